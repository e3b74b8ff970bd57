"""Cost of record() where a text's digits stay text and its schema's `enum` or `const` may name the
number it reads as, by shape: a reference fan-out onto one large enum, long lists against an enum,
a deep allOf chain of enums, many form fields and query parameters referencing one large enum, and
plain integer lists, which name nothing.

Each row is a fresh map of one operation, recorded --calls times with the same exchange. The figures
are the CPU time of the first call, of the second, and the median of the calls after those, with the
places the map's `partial_counts` diagnostics name (work cut short). Instructions per call: run a row under callgrind with
--calls 1 and --calls 2 (the second call is their difference):

    valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \\
        --toggle-collect='vantorel::python::coverage_map_record(_object*, _object* const*, long, _object*)' \\
        .venv/bin/python bench/named_numbers.py --only NAME --calls 1

    PYTHONPATH=build/py/python .venv/bin/python bench/named_numbers.py [--calls 4] [--only NAME]

FastAPI's three-way union over one long list, on every road, is bench/union_members.py's "one-field".
"""

import argparse
import statistics
import time
import urllib.parse

import vantorel_community

INT_OR_TEXT = ["integer", "string"]
FORM = "application/x-www-form-urlencoded"
BOUNDARY = "B0undary"
MULTIPART = f"multipart/form-data; boundary={BOUNDARY}"


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, query, headers, body):
        self.method = "POST"
        self.url = "http://localhost/x" + ("?" + query if query else "")
        self.headers = headers
        self.body = body


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self):
        self.status_code = 200
        self.elapsed = 0.001
        self.headers = {}
        self.body = None


def document(operation, schemas=None):
    doc = {
        "openapi": "3.1.0",
        "info": {"title": "named numbers", "version": "1"},
        "paths": {"/x": {"post": {**operation, "responses": {"200": {"description": "ok"}}}}},
    }
    if schemas:
        doc["components"] = {"schemas": schemas}
    return doc


def fan_out(depth, size):
    """s0 an enum of `size` numbers; each s(k+1) an anyOf of two references to s(k): 2^depth roads."""
    schemas = {"s0": {"enum": list(range(size))}}
    for k in range(1, depth + 1):
        schemas[f"s{k}"] = {"anyOf": [{"$ref": f"#/components/schemas/s{k - 1}"}] * 2}
    # Digits that stay text by the schema's own pattern ask whether the enum names the number.
    return schemas, {"type": INT_OR_TEXT, "pattern": "^[0-9]+$", "allOf": [{"$ref": f"#/components/schemas/s{depth}"}]}


def query_parameters(count, schema, schemas=None, style=None):
    extra = {"style": style["style"], "explode": style["explode"]} if style else {}
    parameters = [{"name": f"p{i}", "in": "query", "schema": schema, **extra} for i in range(count)]
    return document({"parameters": parameters}, schemas)


def exploded(name, items):
    return "&".join(f"{name}={t}" for t in items)


def multipart(fields):
    lines = []
    for name, value in fields:
        lines += [f"--{BOUNDARY}", f'Content-Disposition: form-data; name="{name}"', "", value]
    lines.append(f"--{BOUNDARY}--")
    return ("\r\n".join(lines) + "\r\n").encode()


def body_rows():
    enum = {"type": INT_OR_TEXT, "enum": [*range(100_000), "x"]}
    schema = {"type": "object", "properties": {f"f{i}": {"type": "array", "items": enum} for i in range(200)}}
    pairs = [(f"f{i}", t) for i in range(200) for t in ("100000", "7")]
    body = {"requestBody": {"content": {FORM: {"schema": schema}}}}
    yield "200 form fields, lists of 2 against an enum of 100,000", document(body), "", {"Content-Type": FORM}, urllib.parse.urlencode(pairs).encode()
    body = {"requestBody": {"content": {"multipart/form-data": {"schema": schema}}}}
    yield "200 multipart fields, lists of 2 against an enum of 100,000", document(body), "", {"Content-Type": MULTIPART}, multipart(pairs)


def rows():
    schemas, top = fan_out(10, 10_000)
    for count in (1, 20, 200):
        query = "&".join(f"p{i}=10001" for i in range(count))
        yield f"fan-out 2^10 onto an enum of 10,000, {count} parameters", query_parameters(count, top, schemas), query, {}, None
    lists = {"type": "array", "items": top}
    yield "fan-out 2^10 onto an enum of 10,000, exploded list of 1,000", query_parameters(1, lists, schemas), exploded("p0", ["10001"] * 1000), {}, None

    item = {"type": INT_OR_TEXT, "enum": list(range(100))}
    lists = {"type": "array", "items": item}
    texts = [str(i % 100) for i in range(100)]
    query = "&".join(exploded(f"p{i}", texts) for i in range(200))
    yield "200 exploded lists of 100, items [integer, string] enum of 100", query_parameters(200, lists), query, {}, None
    # The same items typed integer alone, read as numbers on every tree: what tracing valid numbers
    # through their enums costs, which the items of a type list now are too.
    integer_lists = {"type": "array", "items": {"type": "integer", "enum": list(range(100))}}
    yield "200 exploded lists of 100, items integer enum of 100", query_parameters(200, integer_lists), query, {}, None
    query = "&".join(f"p{i}=" + ",".join(texts) for i in range(200))
    joined = {"style": "form", "explode": False}
    yield "200 joined lists of 100, items [integer, string] enum of 100", query_parameters(200, lists, style=joined), query, {}, None

    lists = {"type": "array", "items": {"type": INT_OR_TEXT, "enum": list(range(1000))}}
    yield "exploded list of 20,000 against an enum of 1,000", query_parameters(1, lists), exploded("p0", [str(i % 1000) for i in range(20_000)]), {}, None

    chain = {"type": INT_OR_TEXT, "enum": list(range(300))}
    for level in range(30):
        chain = {"allOf": [chain], "enum": list(range(level, level + 300))}
    yield "allOf chain 30 deep, an enum of 300 at each level", query_parameters(1, {"type": INT_OR_TEXT, **chain}), "p0=150", {}, None
    yield "allOf chain 30 deep, enums of 300, integer alone", query_parameters(1, {"type": "integer", **chain}), "p0=150", {}, None

    yield from body_rows()

    schemas = {"E": {"type": INT_OR_TEXT, "enum": [*range(100_000), "x"]}}
    fields = {f"f{i}": {"type": "array", "items": {"$ref": "#/components/schemas/E"}} for i in range(200)}
    body = {"requestBody": {"content": {FORM: {"schema": {"type": "object", "properties": fields}}}}}
    pairs = [(f"f{i}", t) for i in range(200) for t in ("100000", "7")]
    yield "200 form fields, lists of 2 referencing an enum of 100,000", document(body, schemas), "", {"Content-Type": FORM}, urllib.parse.urlencode(pairs).encode()

    schemas = {"E": {"type": INT_OR_TEXT, "enum": [*range(100_000), "x"]}}
    query = "&".join(f"p{i}=100001" for i in range(2000))
    yield "2,000 query parameters referencing an enum of 100,000", query_parameters(2000, {"$ref": "#/components/schemas/E"}, schemas), query, {}, None

    integers = {"type": "array", "items": {"type": "integer"}}
    for count in (10, 1000):
        header = {"parameters": [{"name": "h", "in": "header", "schema": integers}]}
        yield f"header list of {count} integers", document(header), "", {"h": ",".join(str(i) for i in range(count))}, None
    yield "query list of 10 integers", query_parameters(1, integers), exploded("p0", [str(i) for i in range(10)]), {}, None


def measure(doc, query, headers, body, calls):
    coverage = vantorel_community.CoverageMap.from_dict(doc)
    times = []
    for _ in range(calls):
        request = Request(query, headers, body)
        start = time.process_time()
        coverage.record(request, Response())
        times.append((time.process_time() - start) * 1e3)
    return times, [d["at"]["in"] for d in coverage.diagnostics() if d["kind"] == "partial_counts"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=4)
    parser.add_argument("--only", help="rows whose name contains this text")
    args = parser.parse_args()
    for name, doc, query, headers, body in rows():
        if args.only and args.only not in name:
            continue
        times, partial = measure(doc, query, headers, body, args.calls)
        later = f"{statistics.median(times[2:]):9.3f}" if len(times) > 2 else " " * 9
        second = f"{times[1]:9.3f}" if len(times) > 1 else " " * 9
        print(f"{name:70} first {times[0]:9.3f}  second {second}  later {later} ms  partial {partial}", flush=True)


if __name__ == "__main__":
    main()
