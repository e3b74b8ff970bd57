"""Mistakes in a document: each is a diagnostic, and what it leaves unreachable counts in no figure."""

import pytest

from vantorel_community import CoverageMap

VERSIONS = ["2.0", "3.0.3", "3.1.0", "3.2.0"]
OK = {"200": {"description": "ok"}}


class _Request:
    def __init__(self, method, url, headers=None, body=None):
        self.method, self.url, self.headers, self.body = method, url, headers or {}, body


def document(version, paths, schemas=None, parameters=None):
    if version == "2.0":
        doc = {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "paths": paths}
        if schemas:
            doc["definitions"] = schemas
        if parameters:
            doc["parameters"] = parameters
        return doc
    doc = {"openapi": version, "info": {"title": "t", "version": "1"}, "paths": paths}
    components = {}
    if schemas:
        components["schemas"] = schemas
    if parameters:
        components["parameters"] = parameters
    if components:
        doc["components"] = components
    return doc


def path_parameter(version, name):
    if version == "2.0":
        return {"name": name, "in": "path", "required": True, "type": "string"}
    return {"name": name, "in": "path", "required": True, "schema": {"type": "string"}}


def schema_ref(version, name):
    return ("#/definitions/" if version == "2.0" else "#/components/schemas/") + name


def ref_target(version, schema):
    """An operation whose one measured value is `schema`: a body in Swagger 2, a query parameter otherwise."""
    if version == "2.0":
        parameter = {"name": "b", "in": "body", "schema": schema}
    else:
        parameter = {"name": "q", "in": "query", "schema": schema}
    return {"/p": {"post" if version == "2.0" else "get": {"parameters": [parameter], "responses": OK}}}


def ref_at(version):
    if version == "2.0":
        return {"path": "/p", "in": "parameter", "method": "POST", "location": "body", "name": "b"}
    return {"path": "/p", "in": "parameter", "method": "GET", "location": "query", "name": "q"}


def operation_parameter(version):
    return {"/a": {"get": {"parameters": [path_parameter(version, "id")], "responses": OK}}}, None


def path_item_parameter(version):
    return {"/a": {"parameters": [path_parameter(version, "id")], "get": {"responses": OK}}}, None


def referenced_parameter(version):
    target = "#/parameters/Id" if version == "2.0" else "#/components/parameters/Id"
    paths = {"/a": {"get": {"parameters": [{"$ref": target}], "responses": OK}}}
    return paths, {"Id": path_parameter(version, "id")}


def build(version, case):
    paths, parameters = case(version)
    return CoverageMap.from_dict(document(version, paths, parameters=parameters))


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("case", [operation_parameter, path_item_parameter, referenced_parameter])
def test_a_path_parameter_missing_from_its_template_is_said_and_not_counted(version, case):
    coverage = build(version, case)
    assert coverage.diagnostics() == [
        {
            "severity": "error",
            "kind": "unexpected_value",
            "field": "name",
            "value": "id",
            "at": {"path": "/a", "in": "parameter", "method": "GET", "location": "path", "name": "id"},
        }
    ]
    # No request can carry it: it is no parameter a test could reach.
    assert coverage.statistic()["parameters"]["total"] == 0
    coverage.record(_Request("GET", "http://h/a"))
    assert coverage.statistic()["operations"]["seen"] == 1


def test_a_path_parameter_the_swagger_base_path_places_is_kept():
    # The router matches the basePath's "{tenant}" as part of every path: a request carries it.
    paths = {"/a": {"get": {"parameters": [path_parameter("2.0", "tenant")], "responses": OK}}}
    doc = document("2.0", paths)
    doc["basePath"] = "/t/{tenant}"
    coverage = CoverageMap.from_dict(doc)
    assert coverage.diagnostics() == []
    assert coverage.statistic()["parameters"]["total"] == 1
    coverage.record(_Request("GET", "http://h/t/acme/a"))
    assert coverage.statistic()["parameters"]["full"] == 1


# (mistake, versions, paths, expected diagnostics as (kind, the field that names it, where), figure, total)
MISTAKES = [
    (
        "template repeating an earlier one",
        VERSIONS,
        lambda v: {
            "/a/{x}": {"get": {"parameters": [path_parameter(v, "x")], "responses": OK}},
            "/a/{y}": {
                "get": {"parameters": [path_parameter(v, "y")], "responses": OK},
                "post": {"parameters": [path_parameter(v, "y")], "responses": OK},
            },
        },
        # The first template takes GET; POST, which it lacks, still reaches the second.
        [("duplicate_operation", "/a/{x}", {"path": "/a/{y}", "in": "operation", "method": "GET"})],
        "operations",
        2,
    ),
    (
        "path without its leading slash",
        VERSIONS,
        lambda v: {"a/b": {"get": {"responses": OK}}, "/c": {"get": {"responses": OK}}},
        [("unroutable", "invalid_param", {"path": "a/b", "in": "path_item"})],
        "operations",
        1,
    ),
    (
        "request body key that is no media type",
        VERSIONS[1:],
        lambda v: {
            "/a": {
                "post": {
                    "requestBody": {"content": {"application json": {"schema": {"type": "object"}}}},
                    "responses": OK,
                }
            }
        },
        [
            (
                "unexpected_value",
                "application json",
                {"path": "/a", "in": "parameter", "method": "POST", "location": "body", "name": "application json"},
            )
        ],
        "parameters",
        0,
    ),
    (
        "response body key that is no media type",
        VERSIONS[1:],
        lambda v: {
            "/a": {
                "get": {
                    "responses": {
                        "200": {"description": "ok", "content": {"text plain": {"schema": {"type": "string"}}}}
                    }
                }
            }
        },
        [
            (
                "unexpected_value",
                "text plain",
                {"path": "/a", "in": "response_body", "method": "GET", "status": "200", "media_type": "text plain"},
            )
        ],
        "response_keywords",
        0,
    ),
    (
        "parameter content key that is no media type",
        VERSIONS[1:],
        lambda v: {
            "/a": {
                "get": {
                    "parameters": [{"name": "q", "in": "query", "content": {"application json": {"schema": {}}}}],
                    "responses": OK,
                }
            }
        },
        [
            (
                "unexpected_value",
                "application json",
                {"path": "/a", "in": "parameter", "method": "GET", "location": "query", "name": "q"},
            )
        ],
        "parameters",
        0,
    ),
    (
        "querystring content key that is no media type",
        ["3.2.0"],
        lambda v: {
            "/a": {
                "get": {
                    "parameters": [{"name": "s", "in": "querystring", "content": {"form data": {"schema": {}}}}],
                    "responses": OK,
                }
            }
        },
        [
            (
                "unexpected_value",
                "form data",
                {"path": "/a", "in": "parameter", "method": "GET", "location": "querystring", "name": "s"},
            )
        ],
        "parameters",
        0,
    ),
    (
        "consumes element that is no media type",
        ["2.0"],
        lambda v: {
            "/a": {
                "post": {
                    "consumes": ["application json", "application/json"],
                    "parameters": [{"name": "b", "in": "body", "schema": {"type": "object"}}],
                    "responses": OK,
                }
            }
        },
        # The body is read by the element that does parse.
        [("unexpected_value", "application json", {"path": "/a", "in": "operation", "method": "POST"})],
        "parameters",
        1,
    ),
]


def _named(diagnostic):
    for field in ("by", "reason", "value", "reference"):
        if field in diagnostic:
            return diagnostic[field]
    return None


@pytest.mark.parametrize(
    ("paths", "expected", "figure", "total", "version"),
    [
        pytest.param(paths, expected, figure, total, version, id=f"{mistake}-{version}")
        for mistake, versions, paths, expected, figure, total in MISTAKES
        for version in versions
    ],
)
def test_a_mistake_is_said_and_its_unreachable_target_counts_in_no_figure(paths, expected, figure, total, version):
    coverage = CoverageMap.from_dict(document(version, paths(version)))
    found = [(d["kind"], _named(d), d["at"]) for d in coverage.diagnostics()]
    assert found == expected
    assert all(d["severity"] == "error" for d in coverage.diagnostics())
    assert coverage.statistic()[figure]["total"] == total


def test_the_shadowed_operation_is_named_in_the_text_report_and_left_out_of_the_figures():
    paths = {
        "/a/{x}": {"get": {"parameters": [path_parameter("3.1.0", "x")], "responses": OK}},
        "/a/{y}": {"get": {"parameters": [path_parameter("3.1.0", "y")], "responses": OK}},
    }
    coverage = CoverageMap.from_dict(document("3.1.0", paths))
    coverage.record(_Request("GET", "http://h/a/1"))
    assert [r["hits"] for r in coverage.operation_reports()] == [1, 0]
    operations = coverage.statistic()["operations"]
    assert (operations["seen"], operations["total"]) == (1, 1)
    text = coverage.generate_text_report(width=160)
    assert "Path repeats an earlier one under other parameter names" in text
    assert "Merge this operation into `/a/{x}`" in text


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize(
    ("loop", "schemas", "closing"),
    [
        ("A->A", {"A": {"$ref": "A"}}, "A"),
        ("A->B->A", {"A": {"$ref": "B"}, "B": {"$ref": "A"}}, "B"),
        ("A->B->C->A", {"A": {"$ref": "B"}, "B": {"$ref": "C"}, "C": {"$ref": "A"}}, "B"),
    ],
)
def test_a_loop_of_bare_references_is_said_and_checks_nothing(version, loop, schemas, closing):
    schemas = {name: {"$ref": schema_ref(version, s["$ref"])} for name, s in schemas.items()}
    schemas["Kept"] = {"type": "integer"}
    schema = {"allOf": [{"$ref": schema_ref(version, "A")}, {"$ref": schema_ref(version, "Kept")}]}
    coverage = CoverageMap.from_dict(document(version, ref_target(version, schema), schemas=schemas))
    [diagnostic] = coverage.diagnostics()
    assert diagnostic["kind"] == "reference_loop"
    assert diagnostic["severity"] == "warning"
    assert diagnostic["reference"].endswith("/" + closing)
    assert diagnostic["at"] == ref_at(version)
    if version == "2.0":
        coverage.record(_Request("POST", "http://h/p", {"Content-Type": "application/json"}, b"1"))
    else:
        coverage.record(_Request("GET", "http://h/p?q=1"))
    [target] = coverage.operation_report(*("POST" if version == "2.0" else "GET", "/p"))["parameters"]
    assert target["hits"] == 1
    keywords = {k["schema_path"]: k for k in target["keywords"]}
    # One pass through the loop's way in, none through the loop itself; the rest is measured.
    looped = [k for path, k in keywords.items() if path.endswith("/A/$ref")]
    assert [k["state"] for k in looped] == ["unsupported"]
    assert "valid" not in looped[0]
    kept = [k for path, k in keywords.items() if path.endswith("/Kept/type")]
    assert [(k["valid"], k["invalid"]) for k in kept] == [(1, 0)]
    # allOf, its two ways in and Kept's type: the way into the loop, which no value fails, is
    # covered by one pass.
    figures = coverage.statistic()["keywords"]
    assert (figures["total"], figures["full"]) == (4, 1)


def test_a_key_without_its_slash_is_said_so_under_a_base_path():
    doc = document("2.0", {"a/b": {"get": {"responses": OK}}})
    doc["basePath"] = "/v1"
    coverage = CoverageMap.from_dict(doc)
    assert [(d["kind"], d["at"]["path"]) for d in coverage.diagnostics()] == [("unroutable", "/v1a/b")]
    assert "Begin the path with `/`." in coverage.generate_text_report(width=160)
