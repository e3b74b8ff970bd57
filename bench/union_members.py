"""The CPU time of one record() whose object members are unions, by place, shape and size.

Two union shapes: each member FastAPI's Union[list[int], list[bool], Literal["all"]] ("members"), and
two object shapes that type the same members differently, a list of integers or "all" beside a kind
"a", an integer beside a kind "b" ("shapes"). Each is sent in a form body, a multipart body, a
deepObject query parameter and an exploded query object, with 64 members, and at the sizes where
reading every way a schema allows used to cost seconds:

- "400-fields": 400 union members of 320 items each (about 0.9 to 1.3 MB);
- "4-fields": 4 union members of 45,000 items each;
- "one-field": one union member of 130,000 items (about 0.5 to 0.9 MB), also as a header, a cookie
  and a path parameter (one comma list), and in a form body whose schema is behind a `$ref`.

Every value is sent valid (booleans: the first reading, a list of integers, is refused), invalid (the
text "x", refused in every reading) and mixed (integers and "x" alternately). The time of each
record() is the median of `--rounds` runs, each on a fresh map; "cut" is the `cut_short` the body or
parameter was given (none is expected).

    PYTHONPATH=build/py/python .venv/bin/python bench/union_members.py [--rounds 3] [--only 400-fields]

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import statistics
import time

import vantorel_community

BOUNDARY = "B0undary"
INTEGERS = {"type": "array", "items": {"type": "integer"}}
BOOLEANS = {"type": "array", "items": {"type": "boolean"}}
ALL = {"type": "string", "enum": ["all"]}
UNION = {"oneOf": [INTEGERS, BOOLEANS, ALL]}


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, url, headers, body):
        self.method = "POST"
        self.url = "http://localhost" + url
        self.headers = headers
        self.body = body


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self):
        self.status_code = 200
        self.elapsed = 0.001
        self.headers = {}
        self.body = None


def members_schema(n):
    return {"type": "object", "properties": {f"m{i}": UNION for i in range(n)}}


def shapes_schema(n):
    a = {f"m{i}": {"anyOf": [INTEGERS, ALL]} for i in range(n)}
    b = {f"m{i}": {"type": "integer"} for i in range(n)}
    return {
        "anyOf": [
            {"type": "object", "properties": {"kind": {"const": "a"}, **a}, "required": ["kind"]},
            {"type": "object", "properties": {"kind": {"const": "b"}, **b}, "required": ["kind"]},
        ]
    }


def text(values, j):
    return {"valid": "true", "invalid": "x", "mixed": str(j) if j % 2 else "x"}[values]


def fields(n, items, values, shape):
    """[(name, text)]: n members of `items` texts each (shape b's members one integer each)."""
    if shape == "shapes":
        single = {"valid": "5", "invalid": "x", "mixed": None}[values]
        return [("kind", "b")] + [(f"m{i}", single or ("5" if i % 2 else "x")) for i in range(n)]
    return [(f"m{i}", text(values, j)) for i in range(n) for j in range(items)]


def multipart(pairs):
    lines = []
    for name, value in pairs:
        lines += [f"--{BOUNDARY}", f'Content-Disposition: form-data; name="{name}"', "", value]
    lines.append(f"--{BOUNDARY}--")
    return ("\r\n".join(lines) + "\r\n").encode()


def document(operation, components=None):
    operation["responses"] = {"200": {"description": "ok"}}
    out = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/x/{p}": {"post": operation}}}
    if components:
        out["components"] = {"schemas": components}
    return out


FORM = "application/x-www-form-urlencoded"


def place(where, schema, pairs, components=None):
    """(document, request) carrying the members at `where`."""
    joined = "&".join(f"{k}={v}" for k, v in pairs)
    if where == "form":
        return document({"requestBody": {"content": {FORM: {"schema": schema}}}}, components), Request(
            "/x/1", {"Content-Type": FORM}, joined.encode()
        )
    if where == "multipart":
        media = "multipart/form-data"
        return document({"requestBody": {"content": {media: {"schema": schema}}}}), Request(
            "/x/1", {"Content-Type": f"{media}; boundary={BOUNDARY}"}, multipart(pairs)
        )
    parameter = {"name": "q", "in": "query", "schema": schema}
    if where == "deepObject":
        parameter["style"] = "deepObject"
        return document({"parameters": [parameter]}), Request(
            "/x/1?" + "&".join(f"q[{k}]={v}" for k, v in pairs), {}, None
        )
    return document({"parameters": [parameter]}), Request("/x/1?" + joined, {}, None)


def one_value(where, values, items):
    """One union value of `items` texts as a header, a cookie or a path parameter (a comma list)."""
    listed = ",".join(text(values, j) for j in range(items))
    parameter = {"name": "p" if where == "path" else "v", "in": where, "schema": UNION}
    if where == "path":
        parameter["required"] = True
        return document({"parameters": [parameter]}), Request(f"/x/{listed}", {}, None)
    if where == "header":
        return document({"parameters": [parameter]}), Request("/x/1", {"v": listed}, None)
    parameter["explode"] = False
    return document({"parameters": [parameter]}), Request("/x/1", {"Cookie": f"v={listed}"}, None)


def cases(only):
    places = ("form", "multipart", "deepObject", "query-exploded")
    for values in ("valid", "invalid", "mixed"):
        for where in places:
            if only in (None, "64-members"):
                yield f"64-members {where}", values, place(where, members_schema(64), fields(64, 3, values, "members"))
                yield f"64-shapes {where}", values, place(where, shapes_schema(64), fields(64, 1, values, "shapes"))
            if only in (None, "400-fields"):
                yield f"400-fields {where}", values, place(where, members_schema(400), fields(400, 320, values, "members"))
            if only in (None, "4-fields"):
                yield f"4-fields {where}", values, place(where, members_schema(4), fields(4, 45_000, values, "members"))
            if only in (None, "one-field"):
                yield f"one-field {where}", values, place(where, members_schema(1), fields(1, 130_000, values, "members"))
        if only in (None, "one-field"):
            for where in ("header", "cookie", "path"):
                yield f"one-field {where}", values, one_value(where, values, 130_000)
            behind = {"$ref": "#/components/schemas/F"}
            yield "one-field form $ref", values, place(
                "form", behind, fields(1, 130_000, values, "members"), {"F": members_schema(1)}
            )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["64-members", "400-fields", "4-fields", "one-field"])
    args = parser.parse_args()
    print(f"{'case':32} {'values':8} {'KB':>7} {'ms':>9}  cut")
    for name, values, (doc, request) in cases(args.only):
        times = []
        cut = None
        for _ in range(args.rounds):
            coverage = vantorel_community.CoverageMap.from_dict(doc)
            start = time.process_time()
            coverage.record(request, Response())
            times.append(time.process_time() - start)
            (operation,) = coverage.operation_reports()
            cut = [p.get("cut_short") for p in operation.get("parameters", []) if p.get("cut_short")]
        size = len(request.body or b"") + len(request.url) + sum(len(v) for v in request.headers.values())
        print(f"{name:32} {values:8} {size / 1000:7.0f} {statistics.median(times) * 1000:9.1f}  {cut or ''}")


if __name__ == "__main__":
    main()
