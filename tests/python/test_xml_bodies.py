"""XML bodies as their documents allow them, on the request and the response road alike: unwrapped
arrays of scalars, white space around typed scalars, the Content-Type's charset, internal entities,
and the tags whose attributes or namespace declarations the reader refuses to take (said cut).

Each case sends one exchange whose request and response bodies are the same bytes under the same
schema, and reads the request body's keyword counts and the response body's coverage back.
"""

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

INFO = {"title": "t", "version": "1"}


def exchange(schema, body, content_type="application/xml", components=None, version="3.0.3"):
    media = {content_type.split(";")[0]: {"schema": schema}}
    document = {
        "openapi": version,
        "info": INFO,
        "paths": {
            "/x": {
                "post": {
                    "requestBody": {"content": media},
                    "responses": {"200": {"description": "ok", "content": media}},
                }
            }
        },
        "components": {"schemas": components or {}},
    }
    coverage = CoverageMap.from_dict(document)
    headers = {"Content-Type": content_type}
    coverage.record(
        Request("http://h/x", "POST", body=body, headers=headers), Response(200, body=body, headers=headers)
    )
    operation = coverage.operation_report("POST", "/x")
    request = operation["parameters"][0]
    response = operation["responses"][0]["bodies"][0]
    return request, response


def failing(request):
    return sorted(k["schema_path"] for k in request["keywords"] if k.get("invalid"))


def counted(request):
    return sum(k.get("valid", 0) + k.get("invalid", 0) for k in request["keywords"])


def assert_valid(request, response):
    assert failing(request) == []
    assert counted(request) > 0, "the body was not read"
    assert response["coverage"]["violated"] == 0
    assert response["coverage"]["reached"] > 0, "the response body was not read"


def holder(items, xml=None, version_types=False):
    array = {"type": ["array", "null"] if version_types else "array", "items": items}
    if xml:
        array["xml"] = xml
    return {"type": "object", "xml": {"name": "o"}, "properties": {"v": array}}


UNWRAPPED = [
    ("integers named by items", holder({"type": "integer", "xml": {"name": "n"}}), None, b"<o><n>1</n><n>2</n></o>"),
    ("integers", holder({"type": "integer"}), None, b"<o><v>1</v><v>2</v></o>"),
    ("one integer", holder({"type": "integer"}), None, b"<o><v>7</v></o>"),
    ("numbers through $ref", holder({"$ref": "#/components/schemas/N"}), {"N": {"type": "number"}},
     b"<o><v>1.5</v><v>2</v></o>"),
    ("booleans", holder({"type": "boolean"}), None, b"<o><v>true</v><v>0</v></o>"),
    ("type lists", holder({"type": ["integer", "null"]}, version_types=True), None, b"<o><v>1</v><v>null</v></o>"),
    ("objects whose texts are strings", holder({"type": "object", "properties": {"k": {"type": "string",
     "pattern": "^0"}}}), None, b"<o><v><k>007</k></v><v><k>01</k></v></o>"),
    ("objects with typed attributes", holder({"type": "object", "properties": {"id": {"type": "string",
     "maxLength": 3, "xml": {"attribute": True}}}}), None, b'<o><v id="007"/><v id="1e5"/></o>'),
    ("items without a type", holder({"enum": ["1", "2"]}), None, b"<o><v>1</v><v>2</v></o>"),
    ("wrapped integers", holder({"type": "integer", "xml": {"name": "n"}}, {"wrapped": True}), None,
     b"<o><v><n>1</n><n>2</n></v></o>"),
]


@pytest.mark.parametrize("schema, components, body", [c[1:] for c in UNWRAPPED], ids=[c[0] for c in UNWRAPPED])
def test_unwrapped_array_elements_are_items(schema, components, body):
    version = "3.1.0" if "null" in str(schema["properties"]["v"]["type"]) else "3.0.3"
    assert_valid(*exchange(schema, body, components=components, version=version))


@pytest.mark.parametrize(
    "items, body, path",
    [
        ({"type": "integer"}, b"<o><v>1</v><v>x</v></o>", "/properties/v/items/type"),
        ({"type": "boolean"}, b"<o><v>yes</v></o>", "/properties/v/items/type"),
        ({"type": "integer", "maximum": 5}, b"<o><v>7</v></o>", "/properties/v/items/maximum"),
    ],
)
def test_unwrapped_array_items_that_break_their_schema(items, body, path):
    request, response = exchange(holder(items), body)
    assert failing(request) != []
    assert path in [k["schema_path"] for k in response["keywords"] if k["invalid"]]


def scalar(type_, attribute=False, **more):
    n = {"type": type_, **more}
    if attribute:
        n["xml"] = {"attribute": True}
    return {"type": "object", "xml": {"name": "o"}, "properties": {"n": n}}


@pytest.mark.parametrize(
    "schema, body, valid",
    [
        (scalar("integer"), b"<o>\n  <n>\n    5\n  </n>\n</o>", True),
        (scalar("boolean"), b"<o><n>true\n</n></o>", True),
        (scalar("number", attribute=True), b'<o n=" 1.5 "/>', True),
        (scalar("integer", attribute=True), b'<o n="&#9;7&#10;"/>', True),
        (scalar("integer"), b"<o><n> 5 x </n></o>", False),
        # A string keeps its white space.
        (scalar("string", maxLength=1), b"<o><n> 5 </n></o>", False),
        (scalar("string", pattern="^ 5 $"), b"<o><n> 5 </n></o>", True),
        # An integer past 64 bits is that integer.
        (scalar("integer", enum=[123456789012345678901234567890]), b"<o><n>123456789012345678901234567890</n></o>", True),
        (scalar("integer", attribute=True, enum=[-9223372036854775809]), b'<o n="-9223372036854775809"/>', True),
    ],
)
def test_white_space_around_typed_scalars(schema, body, valid):
    request, response = exchange(schema, body)
    assert (failing(request) == []) == valid
    assert (response["coverage"]["violated"] == 0) == valid
    assert counted(request) > 0


def header_document(parameter):
    return {"openapi": "3.0.3", "info": INFO, "paths": {"/h": {"get": {"parameters": [parameter],
            "responses": {"200": {"description": "ok"}}}}}}


@pytest.mark.parametrize(
    "document, value, valid",
    [
        (header_document({"name": "X-N", "in": "header", "schema": {"type": "integer"}}), "  7  ", True),
        (header_document({"name": "X-N", "in": "header", "schema": {"type": "integer"}}), "\t7 x ", False),
        (header_document({"name": "X-N", "in": "header", "schema": {"type": "array", "items": {"type": "integer"},
                                                                     "maxItems": 2}}), " 1,2 ", True),
        (header_document({"name": "X-N", "in": "header", "schema": {"type": "string", "pattern": "^a"}}), " ab", True),
        ({"swagger": "2.0", "info": INFO, "paths": {"/h": {"get": {"parameters": [
            {"name": "X-N", "in": "header", "type": "integer"}], "responses": {"200": {"description": "ok"}}}}}},
         " 7 ", True),
    ],
)
def test_header_values_without_their_optional_white_space(document, value, valid):
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://h/h", "GET", headers={"X-N": value}), Response(200, headers={}))
    request = coverage.operation_report("GET", "/h")["parameters"][0]
    assert counted(request) > 0
    assert (failing(request) == []) == valid


TEXT = "<o><s>café</s></o>"
STRING = {"type": "object", "xml": {"name": "o"}, "properties": {"s": {"type": "string", "maxLength": 4}}}


@pytest.mark.parametrize(
    "content_type, body",
    [
        ("application/xml; charset=iso-8859-1", TEXT.encode("latin-1")),
        ("application/xml; charset=ISO-8859-1", ('<?xml version="1.0" encoding="UTF-8"?>' + TEXT).encode("latin-1")),
        ("application/xml; charset=utf-16le", TEXT.encode("utf-16le")),
        ("application/xml; charset=utf-16", TEXT.encode("utf-16-be")),
        ("application/xml; charset=utf-16", TEXT.encode("utf-16-le")),
        ("text/xml; charset=utf-8", b"\xff\xfe" + TEXT.encode("utf-16le")),  # the mark decides
        ("application/atom+xml; charset=us-ascii", b"<o><s>caf&#233;</s></o>"),
        ("application/xml", ('<?xml version="1.0" encoding="ISO-8859-1"?>' + TEXT).encode("latin-1")),
    ],
)
def test_charset_of_xml_bodies(content_type, body):
    assert_valid(*exchange(STRING, body, content_type))


@pytest.mark.parametrize("content_type", ["application/xml; charset=x-unheard-of", "application/xml; charset=utf-8"])
def test_bytes_the_charset_cannot_read_are_not_read(content_type):
    request, response = exchange(STRING, TEXT.encode("latin-1"), content_type)
    assert counted(request) == 0
    assert response["coverage"]["reached"] == 0


ENTITY = '<!DOCTYPE o [<!ENTITY c "caf&#233;"><!ENTITY w "&c;">]>'


@pytest.mark.parametrize(
    "body",
    [ENTITY + "<o><s>&w;</s></o>", ENTITY + "<o s='&c;'/>"],
    ids=["in text", "in an attribute"],
)
def test_internal_entities_are_read(body):
    schema = {"type": "object", "xml": {"name": "o"}, "properties": {"s": {"type": "string", "const": "café"}}}
    assert_valid(*exchange(schema, body.encode()))


def test_entity_expansion_past_its_bound_is_said_cut():
    body = '<!DOCTYPE o [<!ENTITY k "' + "k" * 4096 + '">]><o><s>' + "&k;" * 300 + "</s></o>"
    request, response = exchange(STRING, body.encode())
    assert counted(request) == 0
    assert request["cut_short"] == 1 and response["cut_short"] == 1


@pytest.mark.parametrize(
    "attributes, cut",
    [
        (" ".join(f'a{i}="1"' for i in range(256)), False),
        (" ".join(f'a{i}="1"' for i in range(257)), True),
        (" ".join(f'xmlns:p{i}="urn:{i}"' for i in range(257)), True),
    ],
    ids=["256 attributes", "257 attributes", "257 namespace declarations"],
)
def test_tags_of_many_attributes_are_cut_and_said(attributes, cut):
    request, response = exchange(STRING, f"<o {attributes}><s>ab</s></o>".encode())
    assert (request.get("cut_short", 0) == 1) == cut
    assert (response.get("cut_short", 0) == 1) == cut
    assert (counted(request) == 0) == cut


def test_swagger_2_xml_bodies_read_the_same_way():
    schema = {"type": "object", "xml": {"name": "o"}, "properties": {
        "v": {"type": "array", "items": {"type": "integer", "xml": {"name": "n"}}},
        "f": {"type": "boolean", "xml": {"attribute": True}}}}
    document = {"swagger": "2.0", "info": INFO, "consumes": ["application/xml"], "produces": ["application/xml"],
                "paths": {"/x": {"post": {"parameters": [{"name": "b", "in": "body", "schema": schema}],
                                          "responses": {"200": {"description": "ok", "schema": schema}}}}}}
    coverage = CoverageMap.from_dict(document)
    body = b'<o f=" true ">\n  <n>\n    1\n  </n>\n  <n>2</n>\n</o>'
    headers = {"Content-Type": "application/xml; charset=utf-8"}
    coverage.record(
        Request("http://h/x", "POST", body=body, headers=headers), Response(200, body=body, headers=headers)
    )
    operation = coverage.operation_report("POST", "/x")
    request = operation["parameters"][0]
    assert failing(request) == [] and counted(request) > 0
    assert operation["responses"][0]["bodies"][0]["coverage"]["violated"] == 0
