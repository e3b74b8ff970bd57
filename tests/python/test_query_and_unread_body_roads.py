"""Query parameters read by their own name, and bodies of media types no reader reads, on the roads
around them: other styles and locations, names that hold brackets, free-form objects beside a list,
Swagger 2.0, content-typed parameters; media type keys with parameters, several bodies of one
operation, references, unions, every report, labels, merged counts and the JSON report's own schema."""

import json
import pathlib

import pytest

from exchange_objects import Request, Response
from vantorel_community import CoverageMap

INFO = {"title": "t", "version": "1"}
INTS = {"type": "array", "items": {"type": "integer"}}
SHORT_TEXTS = {"type": "array", "items": {"type": "string", "maxLength": 1}}
ITEM = {
    "type": "object",
    "required": ["name"],
    "properties": {"name": {"type": "string"}, "tags": {"type": "array", "items": {"type": "string"}}},
}
YAML = {"Content-Type": "application/x-yaml"}


def query(name, schema, **fields):
    return {"name": name, "in": "query", "schema": schema, **fields}


def openapi(parameters=(), version="3.0.3", body=None, components=None, more_paths=()):
    operation = {"parameters": list(parameters), "responses": {"200": {"description": "ok"}}}
    if body is not None:
        operation["requestBody"] = body
    method = "post" if body is not None else "get"
    document = {"openapi": version, "info": INFO, "paths": {"/x": {method: operation}}}
    for path in more_paths:
        document["paths"][path] = {method: dict(operation)}
    if components:
        document["components"] = components
    return document


def swagger(parameters, consumes=None):
    operation = {"parameters": parameters, "responses": {"200": {"description": "ok"}}}
    if consumes:
        operation["consumes"] = consumes
    method = "post" if any(p["in"] in ("formData", "body") for p in parameters) else "get"
    return {"swagger": "2.0", "info": INFO, "paths": {"/x": {method: operation}}}


def bodies(content, version="3.0.3", components=None, more_paths=()):
    body = {"$ref": content} if isinstance(content, str) else {"required": True, "content": content}
    return openapi(version=version, body=body, components=components, more_paths=more_paths)


def send(coverage, url, method="GET", body=None, headers=None, labels=None, timestamp=None):
    coverage.record(Request(url, method, body, headers or {}), Response(200, body=None, headers={}), timestamp, labels)


def targets(coverage, path="/x"):
    """Each parameter or body of the operation on `path`, by its name or media type."""
    found = {}
    for operation in coverage.operation_reports():
        if operation["path"] == path:
            for target in operation.get("parameters", []):
                found[target.get("name") or target.get("media_type")] = target
    return found


def keyword(target, schema_path):
    for row in target.get("keywords", []):
        if row["schema_path"] == schema_path:
            return row
    return None


def counts(target, schema_path):
    """(valid, invalid) of a keyword row; a row no longer listed means every check of it passed and failed."""
    row = keyword(target, schema_path)
    if row is None:
        return "covered"
    if row["state"] == "miss":
        return (0, 0)
    return (row.get("valid"), row.get("invalid"))


def multipart(fields):
    parts = b"".join(
        b'--b\r\nContent-Disposition: form-data; name="' + n.encode() + b'"\r\n\r\n' + v.encode() + b"\r\n"
        for n, v in fields
    )
    return parts + b"--b--\r\n"


FORM_BODY = {"type": "object", "properties": {"ids": INTS}}

# (document, request (url, method, body, headers), {target: hits}, {(target, schema_path): (valid, invalid)})
QUERY_NAME_ROWS = {
    "form-exploded-brackets-name-no-value": (
        openapi([query("ids", INTS)]), ("?ids[]=1&ids[]=2",), {"ids": 0}, {}),
    "form-exploded-plain-names": (
        openapi([query("ids", INTS)]), ("?ids=1&ids=2",), {"ids": 1}, {("ids", "/items/type"): (2, 0)}),
    "form-exploded-bracket-invalid-item-blames-nothing": (
        openapi([query("ids", INTS)]), ("?ids[]=1&ids[]=x",), {"ids": 0}, {}),
    "percent-encoded-brackets-are-brackets": (
        openapi([query("ids", INTS)]), ("?ids%5B%5D=1&ids%5b%5d=2",), {"ids": 0}, {}),
    "indexed-brackets": (
        openapi([query("ids", INTS)]), ("?ids[0]=1&ids[1]=2",), {"ids": 0}, {}),
    "dotted-names-stay-the-exploded-fallback": (
        openapi([query("ids", INTS)]), ("?ids.0=1&ids.1=2",), {"ids": 1}, {("ids", "/items/type"): (2, 0)}),
    "form-unexploded-brackets": (
        openapi([query("ids", INTS, explode=False)]), ("?ids[]=1,2",), {"ids": 0}, {}),
    "space-delimited-brackets": (
        openapi([query("ids", INTS, style="spaceDelimited", explode=False)]), ("?ids[]=1%202",), {"ids": 0}, {}),
    "pipe-delimited-brackets": (
        openapi([query("ids", INTS, style="pipeDelimited", explode=False)]), ("?ids[]=1|2",), {"ids": 0}, {}),
    "space-delimited-exploded-brackets": (
        openapi([query("ids", INTS, style="spaceDelimited")]), ("?ids[]=1&ids[]=2",), {"ids": 0}, {}),
    "pipe-delimited-exploded-brackets": (
        openapi([query("ids", INTS, style="pipeDelimited")]), ("?ids[]=1&ids[]=2",), {"ids": 0}, {}),
    "declared-bracketed-name-reads-itself": (
        openapi([query("ids[]", INTS)]), ("?ids[]=1&ids[]=x",), {"ids[]": 1}, {("ids[]", "/items/type"): "covered"}),
    "declared-bracketed-name-percent-encoded": (
        openapi([query("ids[]", INTS)]), ("?ids%5B%5D=1",), {"ids[]": 1}, {("ids[]", "/items/type"): (1, 0)}),
    "both-declared-bracketed-sent": (
        openapi([query("ids", INTS), query("ids[]", SHORT_TEXTS)]), ("?ids[]=1&ids[]=22",),
        {"ids": 0, "ids[]": 1}, {("ids[]", "/items/maxLength"): "covered"}),
    "both-declared-plain-sent": (
        openapi([query("ids", INTS), query("ids[]", SHORT_TEXTS)]), ("?ids=1&ids=2",),
        {"ids": 1, "ids[]": 0}, {("ids", "/items/type"): (2, 0)}),
    "scalar-brackets": (
        openapi([query("v", {"type": "integer"})]), ("?v[]=5",), {"v": 0}, {}),
    "list-or-integer-3.1-brackets": (
        openapi([query("v", {"type": ["array", "integer"], "items": {"type": "integer"}})], "3.1.0"),
        ("?v[]=5",), {"v": 0}, {}),
    "list-or-integer-anyOf-brackets": (
        openapi([query("v", {"anyOf": [INTS, {"type": "integer"}]})]), ("?v[]=5",), {"v": 0}, {}),
    "deepObject-members": (
        openapi([query("f", {"type": "object", "properties": {"n": {"type": "integer"}}}, style="deepObject")]),
        ("?f[n]=3&f[n]=x",), {"f": 1}, {}),
    "deepObject-list-brackets": (
        openapi([query("ids", INTS, style="deepObject")]), ("?ids[]=1&ids[]=2",), {"ids": 1},
        {("ids", "/items/type"): (2, 0)}),
    "deepObject-list-indexes": (
        openapi([query("ids", INTS, style="deepObject")]), ("?ids[0]=1&ids[1]=x",), {"ids": 1}, {}),
    "free-form-object-alone-takes-the-bracketed-name": (
        openapi([query("rest", {"type": "object", "additionalProperties": {"type": "integer"}})]),
        ("?ids[]=1",), {"rest": 1}, {("rest", "/additionalProperties/type"): (1, 0)}),
    # The list no longer reads "ids[]": the free-form object beside it must, or the value is lost.
    "free-form-object-beside-the-list-takes-the-bracketed-name": (
        openapi([query("ids", INTS), query("rest", {"type": "object", "additionalProperties": {"type": "integer"}})]),
        ("?ids[]=1",), {"ids": 0, "rest": 1}, {("rest", "/additionalProperties/type"): (1, 0)}),
    "pattern-declaring-bracketed-names-beside-the-list": (
        openapi([query("ids", INTS), query("rest", {"type": "object", "additionalProperties": False,
                                                    "patternProperties": {"^ids\\[": {"type": "integer"}}})], "3.1.0"),
        ("?ids[]=x",), {"ids": 0, "rest": 1}, {("rest", "/patternProperties/^ids\\[/type"): (0, 1)}),
    "exploded-object-property-by-its-own-name": (
        openapi([query("o", {"type": "object", "properties": {"a": INTS}})]), ("?a[]=1&a[]=2",), {"o": 0}, {}),
    "content-json-query-brackets": (
        openapi([{"name": "ids", "in": "query", "content": {"application/json": {"schema": INTS}}}]),
        ("?ids[]=%5B1%5D",), {"ids": 0}, {}),
    "content-json-query-plain": (
        openapi([{"name": "ids", "in": "query", "content": {"application/json": {"schema": INTS}}}]),
        ("?ids=%5B1%5D",), {"ids": 1}, {("ids", "/items/type"): (1, 0)}),
    "header-bracketed-field-name": (
        openapi([{"name": "ids", "in": "header", "schema": INTS}]), ("", "GET", None, {"ids[]": "1,2"}),
        {"ids": 0}, {}),
    "cookie-bracketed-name": (
        openapi([{"name": "ids", "in": "cookie", "schema": INTS}]), ("", "GET", None, {"Cookie": "ids[]=1"}),
        {"ids": 0}, {}),
    "form-body-field-brackets-stay-read": (
        bodies({"application/x-www-form-urlencoded": {"schema": FORM_BODY}}),
        ("", "POST", b"ids[]=1&ids[]=x", {"Content-Type": "application/x-www-form-urlencoded"}),
        {"application/x-www-form-urlencoded": 1}, {("application/x-www-form-urlencoded", "/properties/ids/type"): (1, 0)}),
    "multipart-body-field-brackets-stay-read": (
        bodies({"multipart/form-data": {"schema": FORM_BODY}}),
        ("", "POST", multipart([("ids[]", "1"), ("ids[]", "x")]), {"Content-Type": "multipart/form-data; boundary=b"}),
        {"multipart/form-data": 1}, {("multipart/form-data", "/properties/ids/type"): (1, 0)}),
    "querystring-3.2-form-brackets-stay-read": (
        openapi([{"name": "q", "in": "querystring",
                  "content": {"application/x-www-form-urlencoded": {"schema": FORM_BODY}}}], "3.2.0"),
        ("?ids[]=1&ids[]=x",), {"q": 1}, {("q", "/properties/ids/type"): (1, 0)}),
    "swagger2-multi-brackets": (
        swagger([{"name": "ids", "in": "query", "type": "array", "items": {"type": "integer"},
                  "collectionFormat": "multi"}]), ("?ids[]=1&ids[]=2",), {"ids": 0}, {}),
    "swagger2-multi-plain": (
        swagger([{"name": "ids", "in": "query", "type": "array", "items": {"type": "integer"},
                  "collectionFormat": "multi"}]), ("?ids=1&ids=x",), {"ids": 1}, {("ids", "/items/type"): "covered"}),
    "swagger2-csv-brackets": (
        swagger([{"name": "ids", "in": "query", "type": "array", "items": {"type": "integer"},
                  "collectionFormat": "csv"}]), ("?ids[]=1,2",), {"ids": 0}, {}),
    "swagger2-pipes-brackets": (
        swagger([{"name": "ids", "in": "query", "type": "array", "items": {"type": "integer"},
                  "collectionFormat": "pipes"}]), ("?ids[]=1|2",), {"ids": 0}, {}),
    "swagger2-both-declared-multi": (
        swagger([{"name": "ids[]", "in": "query", "type": "array", "items": {"type": "integer"},
                  "collectionFormat": "multi"},
                 {"name": "ids", "in": "query", "type": "array", "items": {"type": "string", "maxLength": 1},
                  "collectionFormat": "multi"}]),
        ("?ids[]=1&ids[]=x",), {"ids[]": 1, "ids": 0}, {("ids[]", "/items/type"): "covered"}),
}


@pytest.mark.parametrize("document, request_, hits, checks", QUERY_NAME_ROWS.values(), ids=QUERY_NAME_ROWS.keys())
def test_a_query_parameter_reads_its_own_name(document, request_, hits, checks):
    coverage = CoverageMap.from_dict(document)
    tail, method, body, headers = (*request_, "GET", None, None)[:4] if len(request_) == 1 else request_
    send(coverage, "http://h/x" + tail, method, body, headers)
    found = targets(coverage)
    assert {name: found[name]["hits"] for name in hits} == hits
    for (name, schema_path), expected in checks.items():
        assert counts(found[name], schema_path) == expected, (name, schema_path)
    # Nothing read for a parameter leaves no verdict anywhere in its rows.
    for name, count in hits.items():
        if count == 0:
            assert all(row["state"] in ("miss", "unsupported") for row in found[name].get("keywords", []))


def unread_rows(target):
    return [(row["schema_path"], row["state"], row.get("reason")) for row in target.get("keywords", [])]


UNREAD_SCHEMAS = {
    "object": (ITEM, "3.0.3", None),
    "root-reference": ({"$ref": "#/components/schemas/I"}, "3.0.3", None),
    "reference-with-siblings-3.1": ({"$ref": "#/components/schemas/I", "description": "d"}, "3.1.0", None),
    "oneOf-root": ({"oneOf": [ITEM, {"type": "string"}]}, "3.0.3", None),
    "allOf-root": ({"allOf": [ITEM, {"minProperties": 1}]}, "3.0.3", None),
    "recursive-references": ({"$ref": "#/components/schemas/N"}, "3.0.3", None),
    "tuple-and-contains-3.1": (
        {"type": "array", "prefixItems": [{"type": "string"}, {"type": "integer"}], "items": False,
         "contains": {"const": 1}}, "3.1.0", None),
    "conditionals-3.1": (
        {"if": {"properties": {"a": {"const": 1}}}, "then": {"required": ["b"]}, "else": {"not": {"required": ["c"]}}},
        "3.1.0", None),
    "annotations-enum-format": (
        {"type": "string", "enum": ["a", "b"], "format": "date", "description": "d", "examples": ["a"],
         "default": "a"}, "3.1.0", None),
    "example-and-nullable-3.0": ({"type": "string", "nullable": True, "example": "x"}, "3.0.3", None),
    "discriminated-union": (
        {"oneOf": [{"$ref": "#/components/schemas/A"}, {"$ref": "#/components/schemas/B"}],
         "discriminator": {"propertyName": "k"}}, "3.0.3", None),
    "invalid-pattern-3.0": ({"type": "object", "properties": {"p": {"type": "string", "pattern": "(?<=a"}}},
                            "3.0.3", None),
    "reference-loop": ({"$ref": "#/components/schemas/L1"}, "3.0.3", None),
    "empty-schema": ({}, "3.0.3", None),
    "reference-to-empty": ({"$ref": "#/components/schemas/E"}, "3.0.3", None),
}
COMPONENTS = {
    "schemas": {
        "I": ITEM,
        "N": {"type": "object", "properties": {"c": {"$ref": "#/components/schemas/N"},
                                               "d": {"$ref": "#/components/schemas/S"}}},
        "S": {"type": "string"},
        "A": {"type": "object", "properties": {"k": {"const": "A"}}},
        "B": {"type": "object", "properties": {"k": {"const": "B"}}},
        "L1": {"$ref": "#/components/schemas/L2"},
        "L2": {"$ref": "#/components/schemas/L1"},
        "E": {},
    }
}


@pytest.mark.parametrize("schema, version, _", UNREAD_SCHEMAS.values(), ids=UNREAD_SCHEMAS.keys())
@pytest.mark.parametrize("media_type", ["application/x-yaml", "image/png"])
def test_an_unread_body_lists_the_rows_a_json_body_of_its_schema_lists(schema, version, _, media_type):
    coverage = CoverageMap.from_dict(
        bodies({"application/json": {"schema": schema}, media_type: {"schema": schema}}, version, COMPONENTS))
    found = targets(coverage)
    json_rows = [(path, reason) for path, _state, reason in unread_rows(found["application/json"])]
    unread = unread_rows(found[media_type])
    assert [path for path, _state, _reason in unread] == [path for path, _reason in json_rows]
    for (path, state, reason), (_path, json_reason) in zip(unread, json_rows):
        assert state == "unsupported"
        assert reason == (json_reason or "untraceable_media_type"), path
    # The same diagnostics as the JSON body's, each once per body.
    said = [(d["kind"], d["at"].get("name")) for d in coverage.diagnostics()]
    assert sorted(kind for kind, name in said if name == media_type) == sorted(
        kind for kind, name in said if name == "application/json")


def figures(coverage, label="L"):
    statistic = coverage.statistic()
    summary = coverage.label_summary(label)
    return {
        "parameters": (statistic["parameters"]["full"], statistic["parameters"]["total"]),
        "keywords": statistic["keywords"]["total"],
        "label": (summary["parameters"]["covered"], summary["parameters"]["total"]) if summary else None,
        "gaps": sorted(g.get("parameter", "") for g in coverage.coverage_gaps() if g["kind"] == "parameter_uncovered"),
        "thresholds": [f["dimension"] for f in coverage.check_thresholds(parameters=100)],
        "suggested": sorted(s.get("media_type") or s["location"] for s in coverage.suggestions()),
        "markdown": sorted(line.split("|")[4].strip() for line in coverage.generate_markdown_report().splitlines()
                     if "`/x`" in line or "`/y`" in line),
        "summary": [line.split()[1] for line in coverage.generate_text_summary(colored=False).splitlines()
                    if line.startswith("Parameters")],
    }


def covered(count, total, open_=(), suggested=()):
    return {"parameters": (count, total), "keywords": 0 if not suggested else None, "label": (count, total),
            "gaps": sorted(open_), "thresholds": ["parameters"] if count < total else [],
            "suggested": sorted(suggested), "markdown": [f"{count}/{total}"], "summary": [f"{count}/{total}"]}


def qs32(media_type):
    return openapi([{"name": "q", "in": "querystring", "content": {media_type: {"schema": ITEM}}}], "3.2.0")


# (document, requests (url tail, method, body, headers), figures after; "keywords" None: not compared)
UNREAD_ARRIVALS = {
    "yaml-sent": (bodies({"application/x-yaml": {"schema": ITEM}}), [("", "POST", b"name: a", YAML)], covered(1, 1)),
    "yaml-sent-with-charset": (
        bodies({"application/x-yaml": {"schema": ITEM}}),
        [("", "POST", b"name: a", {"Content-Type": "application/x-yaml; charset=utf-8"})], covered(1, 1)),
    "key-with-parameters": (
        bodies({"application/x-yaml; charset=utf-8": {"schema": ITEM}}), [("", "POST", b"name: a", YAML)],
        covered(1, 1)),
    "key-in-capitals": (bodies({"APPLICATION/X-YAML": {"schema": ITEM}}), [("", "POST", b"name: a", YAML)],
                        covered(1, 1)),
    "yaml-suffix": (
        bodies({"application/problem+yaml": {"schema": ITEM}}),
        [("", "POST", b"name: a", {"Content-Type": "application/problem+yaml"})], covered(1, 1)),
    "empty-yaml-body": (bodies({"application/x-yaml": {"schema": ITEM}}), [("", "POST", b"", YAML)], covered(1, 1)),
    "png-binary": (
        bodies({"image/png": {"schema": {"type": "string", "format": "binary"}}}),
        [("", "POST", b"\x89PNG", {"Content-Type": "image/png"})], covered(1, 1)),
    "empty-schema": (bodies({"application/x-yaml": {"schema": {}}}), [("", "POST", b"a", YAML)], covered(1, 1)),
    "no-content-type-reads-nothing": (
        bodies({"application/x-yaml": {"schema": ITEM}}), [("", "POST", b"name: a", {})],
        covered(0, 1, ["application/x-yaml"])),
    "no-body-reads-nothing": (
        bodies({"application/x-yaml": {"schema": ITEM}}), [("", "POST", None, YAML)],
        covered(0, 1, ["application/x-yaml"])),
    "json-sent-to-a-yaml-only-body": (
        bodies({"application/x-yaml": {"schema": ITEM}}),
        [("", "POST", b'{"name": "a"}', {"Content-Type": "application/json"})], covered(0, 1, ["application/x-yaml"])),
    "yaml-beside-json-sent-yaml": (
        bodies({"application/json": {"schema": {"$ref": "#/components/schemas/I"}},
                "application/x-yaml": {"schema": {"$ref": "#/components/schemas/I"}}}, components=COMPONENTS),
        [("", "POST", b"name: a", YAML)], covered(1, 2, ["application/json"], ["application/json"])),
    "yaml-beside-json-sent-json": (
        bodies({"application/json": {"schema": {"$ref": "#/components/schemas/I"}},
                "application/x-yaml": {"schema": {"$ref": "#/components/schemas/I"}}}, components=COMPONENTS),
        [("", "POST", b'{"name": "a", "tags": ["b"]}', {"Content-Type": "application/json"})],
        dict(covered(0, 2, ["application/x-yaml"], ["application/json"]), label=(0, 2))),
    "yaml-beside-a-wildcard": (
        bodies({"application/*": {"schema": ITEM}, "application/x-yaml": {"schema": ITEM}}),
        [("", "POST", b"name: a", YAML)], covered(1, 2, ["application/*"], ["application/*"])),
    "png-beside-yaml-sent-png": (
        bodies({"image/png": {"schema": {"type": "string"}}, "application/x-yaml": {"schema": ITEM}}),
        [("", "POST", b"x", {"Content-Type": "image/png"})], covered(1, 2, ["application/x-yaml"])),
    "referenced-request-body-of-two-operations": (
        bodies("#/components/requestBodies/B", more_paths=["/y"],
               components={"requestBodies": {"B": {"content": {"application/x-yaml": {"schema": ITEM}}}}}),
        [("", "POST", b"name: a", YAML)], dict(covered(1, 2, ["application/x-yaml"]), markdown=["0/1", "1/1"])),
    "querystring-3.2-yaml": (qs32("application/x-yaml"), [("?name%3A%20a", "GET", None, None)], covered(1, 1)),
    "querystring-3.2-yaml-empty-query": (qs32("application/x-yaml"), [("?", "GET", None, None)], covered(0, 1, ["q"])),
}


@pytest.mark.parametrize("document, sent, after", UNREAD_ARRIVALS.values(), ids=UNREAD_ARRIVALS.keys())
def test_every_report_says_the_same_of_an_unread_body_once_it_arrives(document, sent, after):
    coverage = CoverageMap.from_dict(document)
    send(coverage, "http://h/nowhere", labels="L")  # the label exists before anything of the body is sent
    untouched = figures(coverage)
    assert untouched["parameters"][0] == 0 and untouched["thresholds"] == ["parameters"]
    for tail, method, body, headers in sent:
        send(coverage, "http://h/x" + tail, method, body, headers, labels="L")
    got = figures(coverage)
    if after["keywords"] is None:
        got["keywords"] = None
    assert got == after
    # Counts carried to another map say the same.
    merged = CoverageMap.from_dict(document)
    merged.merge_counts(coverage.export_counts())
    assert figures(merged) == figures(coverage)
    assert merged.label_summaries() == coverage.label_summaries()


def test_an_unread_body_is_reached_by_the_labels_that_sent_it_and_first_at_the_earliest_time():
    document = bodies({"application/json": {"schema": ITEM}, "application/x-yaml": {"schema": ITEM}})
    coverage = CoverageMap.from_dict(document)
    send(coverage, "http://h/x", "POST", b"name: a", YAML, labels="A", timestamp=1000.0)
    send(coverage, "http://h/x", "POST", b'{"name": 1}', {"Content-Type": "application/json"}, labels="B",
         timestamp=500.0)
    send(coverage, "http://h/x", "POST", b"name: a", YAML, labels="A", timestamp=700.0)
    by = {"method": "POST", "path": "/x", "location": "body"}
    assert coverage.covered_by(**by, media_type="application/x-yaml") == {"A": "valid"}
    assert coverage.covered_by(**by, media_type="application/json") == {"B": "invalid"}
    assert coverage.check_thresholds(parameters=50, label="A") == []
    assert coverage.statistic()["parameters"]["timeline"] == [(700.0, 1)]
    assert targets(coverage)["application/x-yaml"]["hits"] == 2


REPORT_SCHEMA = json.loads(
    (pathlib.Path(__file__).resolve().parents[1] / "data" / "json_report.schema.json").read_text())


def report_violations(report_text):
    """The keyword checks of the JSON report's own schema that the report fails, as this package's
    own engine finds them on a response body."""
    schema = json.loads(json.dumps(REPORT_SCHEMA).replace('"#/$defs/', '"#/components/schemas/R/$defs/'))
    schema.pop("$id")
    schema.pop("$schema")
    checker = CoverageMap.from_dict({
        "openapi": "3.1.0", "info": INFO, "components": {"schemas": {"R": schema}},
        "paths": {"/r": {"get": {"responses": {"200": {"description": "ok", "content": {
            "application/json": {"schema": {"$ref": "#/components/schemas/R"}}}}}}}}})
    assert checker.diagnostics() == []
    checker.record(Request("http://h/r"), Response(200, body=report_text.encode(),
                                                     headers={"Content-Type": "application/json"}))
    (response,) = checker.operation_reports()[0]["responses"]
    (body,) = response["bodies"]
    assert body["coverage"]["reached"] > 50
    return [row["schema_path"] for row in body.get("keywords", [])]


REPORTED_BODIES = {
    "yaml-unsent": ({"application/x-yaml": {"schema": ITEM}}, False),
    "yaml-sent": ({"application/x-yaml": {"schema": ITEM}}, True),
    "empty-schema-sent": ({"application/x-yaml": {"schema": {}}}, True),
    "reference-to-empty": ({"application/x-yaml": {"schema": {"$ref": "#/components/schemas/E"}}}, False),
    "invalid-pattern": ({"application/x-yaml": {"schema": {"type": "string", "pattern": "(?<=a"}}}, True),
    "reference-loop": pytest.param(
        {"application/x-yaml": {"schema": {"$ref": "#/components/schemas/L1"}}}, True,
        marks=pytest.mark.xfail(strict=True, reason=(
            "the reference_loop diagnostic is written with severity warning, the report schema asks error; "
            "a JSON body fails the same way on both builds, an unread body first reaches it now"))),
}


@pytest.mark.parametrize("content, sent", REPORTED_BODIES.values(), ids=REPORTED_BODIES.keys())
def test_the_json_report_of_an_unread_body_keeps_to_its_schema(content, sent):
    coverage = CoverageMap.from_dict(bodies(content, components=COMPONENTS))
    if sent:
        send(coverage, "http://h/x", "POST", b"name: a", YAML, labels="L")
    assert report_violations(coverage.generate_json_report()) == []


# Roads the change left as they were: not regressions, but the same fault as the one mended.
LEFT_AS_BEFORE = {
    "content-typed-query-parameter-of-yaml": (
        openapi([{"name": "q", "in": "query", "content": {"application/x-yaml": {"schema": ITEM}}}], "3.1.0"),
        ("http://h/x?q=name%3A%20a", "GET", None, {}), "q"),
    "content-typed-header-parameter-of-yaml": (
        openapi([{"name": "q", "in": "header", "content": {"application/x-yaml": {"schema": ITEM}}}], "3.1.0"),
        ("http://h/x", "GET", None, {"q": "name: a"}), "q"),
    "swagger2-body-consuming-yaml-only": (
        {"swagger": "2.0", "info": INFO, "consumes": ["application/x-yaml"], "paths": {"/x": {"post": {
            "parameters": [{"name": "b", "in": "body", "schema": ITEM}],
            "responses": {"200": {"description": "ok"}}}}}},
        ("http://h/x", "POST", b"name: a", YAML), "b"),
}


@pytest.mark.xfail(strict=True, reason=(
    "a value of a media type no reader reads, outside request bodies and 3.2 querystrings, is still traced "
    "as text (its valid YAML counted invalid at /type) or left missed for ever, on both builds"))
@pytest.mark.parametrize("document, request_, name", LEFT_AS_BEFORE.values(), ids=LEFT_AS_BEFORE.keys())
def test_a_yaml_value_elsewhere_is_no_missed_or_invalid_check(document, request_, name):
    coverage = CoverageMap.from_dict(document)
    send(coverage, *request_)
    target = targets(coverage)[name]
    assert target["hits"] == 1
    assert all(row["state"] == "unsupported" for row in target.get("keywords", []))
    assert coverage.statistic()["parameters"]["full"] == 1
