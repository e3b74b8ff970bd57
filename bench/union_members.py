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

Three shapes where choosing the members' readings searched a product of them:

- "nested": a union nested through references (`u0` an integer, `u(k+1)` a list of `u(k)` or `u(k)`
  itself), depth 10 to 30, as a form field, a multipart field, an exploded query object's member, a
  deepObject member and a plain query parameter, one value `5`;
- "weighed": 8 to 200 members typed `[array, string]` with integer items under an object-level `not`,
  `if`/`then` or `dependentSchemas`, in a form body and a deepObject parameter, every member sent `x`
  (so each member's own schema leaves it one reading), and a valid object under `if`/`then`/`else: false`
  (m0 `5`, the last `7`: valid only with both read as lists);
- "brackets": a form field `o` that is an object of 10 to 200 members sent in brackets
  (`k=1&o[m0]=5&...`), each a list of integers or an integer (`5` reads both ways) or FastAPI's union,
  one member `x`, with and without `encoding: {o: {style: deepObject}}`.

Two shapes whose choice grew faster than the members and branches:

- "list-brackets": a form field that is a list of objects of two members each, every member an
  integer or a list of at least two integers, sent in brackets (`arr[0][m0]=5&arr[0][m1]=5&...`), k
  members across the list (`--sizes`, default 8 to 64), in a form and a multipart body and under
  `encoding: {arr: {style: deepObject}}`; every member `5` (valid);
- "branches": a `oneOf` of K object branches (`--sizes`, default 10 to 200), each typing 8 members as
  `[array, string]` or `[integer, string]` by position, with a `const` kind and a `not` over one member,
  in a form body and a deepObject parameter, every member and the kind sent `x` (invalid).

`--calls N` records the exchange N times on one map: the first call is timed apart from the later
ones (their median). `--instructions` runs each case under valgrind's callgrind, collection on inside
the module's `record()` alone, once with one call and once with three, and prints the first call's
instructions and a later call's ((three less one) / 2).

    PYTHONPATH=build/py/python .venv/bin/python bench/union_members.py [--rounds 3] [--only 400-fields]
    PYTHONPATH=build/py/python .venv/bin/python bench/union_members.py --only nested --calls 3 --instructions

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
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


def nested_union(depth):
    """u0 an integer, u(k+1) = anyOf [a list of u(k), u(k)]: a 1-2 KB document at depth 30."""
    schemas = {"u0": {"type": "integer"}}
    for k in range(depth):
        below = {"$ref": f"#/components/schemas/u{k}"}
        schemas[f"u{k + 1}"] = {"anyOf": [{"type": "array", "items": below}, below]}
    return schemas


def nested_case(where, depth):
    components = nested_union(depth)
    top = {"$ref": f"#/components/schemas/u{depth}"}
    if where == "query":
        parameter = {"name": "f", "in": "query", "schema": top}
        return document({"parameters": [parameter]}, components), Request("/x/1?f=5", {}, None)
    schema = {"type": "object", "properties": {"f": top}}
    doc, request = place(where, schema, [("f", "5")])
    doc["components"] = {"schemas": components}
    return doc, request


LIST_OR_TEXT = {"type": ["array", "string"], "items": {"type": "integer"}}


def weighed_schema(keyword, n):
    last = f"m{n - 1}"
    # Each refuses the members all read as text: the choice must look further before it can say invalid.
    weighing = {
        "not": {"not": {"properties": {"m0": {"type": "string"}}}},
        "if": {"if": {"properties": {"m0": {"type": "string"}}},
               "then": {"properties": {last: {"type": "array"}}, "required": [last]}},
        "dependentSchemas": {"dependentSchemas": {"m0": {"properties": {last: {"type": "array"}}, "required": [last]}}},
        # Valid only with m0 and the last read as lists together.
        "if-else": {"if": {"properties": {"m0": {"type": "array"}}},
                    "then": {"properties": {last: {"type": "array"}}, "required": [last]}, "else": False},
    }[keyword]
    return {"type": "object", "properties": {f"m{i}": LIST_OR_TEXT for i in range(n)}, **weighing}


def weighed_pairs(n, values):
    if values == "valid":
        return [(f"m{i}", "5" if i == 0 else "7" if i == n - 1 else "x") for i in range(n)]
    return [(f"m{i}", "x") for i in range(n)]


LIST_OR_INTEGER = {"anyOf": [INTEGERS, {"type": "integer"}]}


def brackets_case(n, deep, member):
    members = members_schema(n) if member == "fastapi" else {"type": "object", "properties": {f"m{i}": LIST_OR_INTEGER for i in range(n)}}
    schema = {"type": "object", "properties": {"k": {"type": "integer"}, "o": members}}
    media = {"schema": schema}
    if deep:
        media["encoding"] = {"o": {"style": "deepObject"}}
    body = "k=1&" + "&".join(f"o%5Bm{i}%5D={'x' if i == n // 2 else '5'}" for i in range(n))
    return document({"requestBody": {"content": {FORM: media}}}), Request("/x/1", {"Content-Type": FORM}, body.encode())


LIST_MEMBER = {"anyOf": [{"type": "array", "items": {"type": "integer"}, "minItems": 2}, {"type": "integer"}]}


def list_brackets_case(k, where):
    item = {"type": "object", "properties": {"m0": LIST_MEMBER, "m1": LIST_MEMBER}}
    schema = {"type": "object", "properties": {"arr": {"type": "array", "items": item}}}
    pairs = [(f"arr[{i}][m{j}]", "5") for i in range(k // 2) for j in range(2)]
    doc, request = place("multipart" if where == "multipart" else "form", schema, pairs)
    if where == "deepObject":
        doc["paths"]["/x/{p}"]["post"]["requestBody"]["content"][FORM]["encoding"] = {"arr": {"style": "deepObject"}}
    return doc, request


INTEGER_OR_TEXT = {"type": ["integer", "string"]}


def branches_case(count, where):
    def branch(i):
        members = {f"m{j}": LIST_OR_TEXT if (i + j) % 2 == 0 else INTEGER_OR_TEXT for j in range(8)}
        return {"type": "object", "properties": {"kind": {"const": f"k{i}"}, **members}, "required": ["kind"],
                "not": {"properties": {"m1": {"type": "integer"}}, "required": ["m1"]}}

    pairs = [("kind", "x")] + [(f"m{j}", "x") for j in range(8)]
    return place(where, {"oneOf": [branch(i) for i in range(count)]}, pairs)


def cases(only, depths=(10, 14, 16, 18, 20, 30), sizes=None):
    if only == "list-brackets":
        for where in ("form", "multipart", "deepObject"):
            for k in sizes or (8, 10, 12, 16, 64):
                yield f"list-brackets-{k} {where}", "valid", list_brackets_case(k, where)
        return
    if only == "branches":
        for where in ("form", "deepObject"):
            for count in sizes or (10, 50, 100, 200):
                yield f"branches-{count} {where}", "invalid", branches_case(count, where)
        return
    if only == "nested":
        for where in ("form", "multipart", "query-exploded", "deepObject", "query"):
            for depth in depths:
                yield f"nested-{depth} {where}", "valid", nested_case(where, depth)
        return
    if only == "weighed":
        for keyword in ("not", "if", "dependentSchemas"):
            for where in ("form", "deepObject"):
                for n in (8, 14, 16, 24, 64, 200):
                    yield f"weighed-{keyword}-{n} {where}", "invalid", place(where, weighed_schema(keyword, n), weighed_pairs(n, "invalid"))
        for where in ("form", "deepObject"):
            for n in (8, 16, 24, 64, 200):
                yield f"weighed-if-else-{n} {where}", "valid", place(where, weighed_schema("if-else", n), weighed_pairs(n, "valid"))
        return
    if only == "brackets":
        for member in ("list-or-integer", "fastapi"):
            for deep in (False, True):
                for n in (10, 20, 64, 200):
                    yield f"brackets-{member}-{n}{' deep' if deep else ''}", "invalid", brackets_case(n, deep, member)
        return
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


RECORD = "vantorel::python::coverage_map_record(_object*, _object* const*, long, _object*)"


def name_depth(name):
    """The depth a nested case's name carries ("nested-14 form"), else the default's first."""
    return name.split()[0].split("-")[1] if name.startswith("nested-") else "10"


def name_size(name):
    """The size a list-brackets or branches case's name carries ("branches-200 form")."""
    return name.split()[0].rsplit("-", 1)[1]


def instructions(only, name, values, calls):
    """Instructions inside record() of `calls` calls of one case, under callgrind."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
                   f"--toggle-collect={RECORD}", sys.executable, __file__, "--only", str(only), "--case", name,
                   "--values", values, "--calls", str(calls), "--rounds", "1", "--depths", name_depth(name)]
        if only in ("list-brackets", "branches"):
            command += ["--sizes", name_size(name)]
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in out.read_text().splitlines():
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    return 0


WHOLE = ("/not/properties", "/if/properties", "/then/properties", "/dependentSchemas", "/properties/o/properties", "/properties",
         "/oneOf")


def verdicts(coverage):
    """What the report says of the traced value: the rows over the whole object it counted (valid,
    invalid; under `not` its subschema's, which the whole inverts), and any cut."""
    import json

    (operation,) = json.loads(coverage.generate_json_report())["operations"]
    out = []
    for target in operation.get("parameters", []):
        if target.get("name") == "p":
            continue
        rows = {row["schema_path"]: (row.get("valid", 0), row.get("invalid", 0)) for row in target.get("keywords", [])}
        shown = [f"{path} {rows[path]}" for path in WHOLE if path in rows and rows[path] != (0, 0)][:2]
        out.append(f"{', '.join(shown)}{' cut' if target.get('cut_short') else ''}")
    return " ".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["64-members", "400-fields", "4-fields", "one-field", "nested", "weighed",
                                           "brackets", "list-brackets", "branches"])
    parser.add_argument("--calls", type=int, default=1, help="record the exchange this many times on one map")
    parser.add_argument("--instructions", action="store_true", help="also count instructions under callgrind")
    parser.add_argument("--case", help="only the case of this name (as printed)")
    parser.add_argument("--values", help="only the cases sent with these values")
    parser.add_argument("--depths", help="the depths of the nested union, as 10,14 (a build that reads it in time "
                                         "exponential in the depth takes seconds past 16)")
    parser.add_argument("--sizes", help="the sizes of the list-brackets (members) or branches (branches) cases, as "
                                        "8,12 (a build that reads them in time exponential or quadratic in the size "
                                        "takes seconds past 12 members or 100 branches)")
    args = parser.parse_args()
    header = f"{'case':34} {'values':8} {'KB':>6} {'first ms':>9} {'later ms':>9}"
    if args.instructions:
        header += f" {'first instr':>14} {'later instr':>14}"
    print(header + "  verdict")
    depths = tuple(int(d) for d in args.depths.split(",")) if args.depths else (10, 14, 16, 18, 20, 30)
    sizes = tuple(int(n) for n in args.sizes.split(",")) if args.sizes else None
    for name, values, (doc, request) in cases(args.only, depths, sizes):
        if (args.case and name != args.case) or (args.values and values != args.values):
            continue
        first, later = [], []
        verdict = ""
        for _ in range(args.rounds):
            coverage = vantorel_community.CoverageMap.from_dict(doc)
            for call in range(args.calls):
                start = time.process_time()
                coverage.record(request, Response())
                (first if call == 0 else later).append(time.process_time() - start)
            verdict = verdicts(coverage)
        size = len(request.body or b"") + len(request.url) + sum(len(v) for v in request.headers.values())
        line = f"{name:34} {values:8} {size / 1000:6.0f} {statistics.median(first) * 1000:9.2f}"
        line += f" {statistics.median(later) * 1000:9.2f}" if later else f" {'':9}"
        if args.instructions:
            one = instructions(args.only, name, values, 1)
            three = instructions(args.only, name, values, 3)
            line += f" {one:14,} {(three - one) // 2:14,}"
        print(line + f"  {verdict}", flush=True)


if __name__ == "__main__":
    main()
