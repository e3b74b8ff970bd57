"""Valid requests are read as the framework reads them: the default `explode` of each style, header
lists trimmed of the white space around their commas, the text "null" for nullable parameters and
fields, form and multipart fields declared through composition, below the top level too, lists and
objects written through composition in every location, union form models read by each branch,
repeated header fields read as one, lists typed by position, and every reading a schema allows tried
with the value traced once, by the first reading the schema accepts.

Each row is a document fragment, one request, and the passed and failed counts that the JSON report
shows for the named keywords afterwards."""

import email.message
import json

import pytest

from exchange_objects import Request, Response
from vantorel_community import CoverageMap

BOUNDARY = "B0undary"


def openapi(operation, path="/x", schemas=None, version="3.0.3"):
    document = {
        "openapi": version,
        "info": {"title": "t", "version": "1"},
        "paths": {path: {"post": {**operation, "responses": {"200": {"description": "ok"}}}}},
    }
    if schemas:
        document["components"] = {"schemas": schemas}
    return document


def swagger(parameters, path="/x", consumes=None, definitions=None):
    operation = {"parameters": parameters, "responses": {"200": {"description": "ok"}}}
    if consumes:
        operation["consumes"] = consumes
    document = {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "paths": {path: {"post": operation}}}
    if definitions:
        document["definitions"] = definitions
    return document


def parameter(name, where, schema, **fields):
    return {"parameters": [{"name": name, "in": where, "schema": schema, **fields}]}


def form_body(schema, media_type="application/x-www-form-urlencoded"):
    return {"requestBody": {"content": {media_type: {"schema": schema}}}}


def multipart(fields):
    lines = []
    for name, value in fields:
        lines += [f"--{BOUNDARY}", f'Content-Disposition: form-data; name="{name}"', "", value]
    lines.append(f"--{BOUNDARY}--")
    return ("\r\n".join(lines) + "\r\n").encode()


FORM = {"Content-Type": "application/x-www-form-urlencoded"}
MULTIPART = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}


def keyword_counts(document, url, headers=None, body=None):
    """The JSON report's keyword rows after one request, as {(parameter name or media type,
    schema_path): (valid, invalid)}. The report leaves out fully covered keywords: one that both
    passed and failed has no row (None below), one not reached shows (0, 0)."""
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test" + url, "POST", body, headers), Response(200, headers={}))
    [operation] = json.loads(coverage.generate_json_report())["operations"]
    return {
        (target.get("name", target.get("media_type")), row["schema_path"]): (row.get("valid", 0), row.get("invalid", 0))
        for target in operation["parameters"]
        for row in target.get("keywords", [])
    }


def check(document, url, headers, body, expected):
    """`expected`: {schema_path: counts} for a single target, or {(target, schema_path): counts}."""
    rows = keyword_counts(document, url, headers, body)
    if all(isinstance(key, str) for key in expected):
        rows = {path: counts for (_, path), counts in rows.items()}
    assert {key: rows.get(key) for key in expected} == expected


INTEGERS = {"type": "array", "items": {"type": "integer"}}
NULLABLE = {"type": "integer", "nullable": True}


def query_pair(**styles):
    """Two array query parameters of integers, `a` and `b`, each with its own style fields."""
    return openapi({"parameters": [{"name": n, "in": "query", "schema": INTEGERS, **f} for n, f in styles.items()]})


# Only style form explodes by default: pipeDelimited and spaceDelimited split their one value, and
# `explode: true` written out keeps each repeated value one item.
EXPLODE_DEFAULTS = [
    pytest.param(
        openapi(parameter("ids", "query", INTEGERS, style="pipeDelimited")),
        "/x?ids=1|2|3",
        {"/items/type": (3, 0)},
        id="pipeDelimited",
    ),
    pytest.param(
        openapi(parameter("ids", "query", INTEGERS, style="pipeDelimited"), version="3.1.0"),
        "/x?ids=4%7C5",
        {"/items/type": (2, 0)},
        id="pipeDelimited-3.1-escaped",
    ),
    pytest.param(
        openapi(parameter("ids", "query", INTEGERS, style="spaceDelimited")),
        "/x?ids=1%202%203",
        {"/items/type": (3, 0)},
        id="spaceDelimited",
    ),
    pytest.param(
        openapi(parameter("ids", "query", INTEGERS, style="spaceDelimited")),
        "/x?ids=1+2",
        {"/items/type": (2, 0)},
        id="spaceDelimited-plus",
    ),
    pytest.param(
        query_pair(a={"style": "pipeDelimited"}, b={"style": "pipeDelimited", "explode": True}),
        "/x?a=1|2&b=3&b=4|5",
        {("a", "/items/type"): (2, 0), ("b", "/items/type"): None},  # b: 3 passed, "4|5" failed
        id="explode-written-out",
    ),
    pytest.param(
        query_pair(a={"style": "spaceDelimited"}, b={}),
        "/x?a=1%202&b=3,4",
        {("a", "/items/type"): (2, 0), ("b", "/items/type"): (0, 1)},  # b: form explodes, "3,4" is one item
        id="form-still-explodes",
    ),
]


@pytest.mark.parametrize(("document", "url", "expected"), EXPLODE_DEFAULTS)
def test_only_form_style_explodes_by_default(document, url, expected):
    check(document, url, None, None, expected)


def header_and_cookie(explode=False):
    return openapi(
        {
            "parameters": [
                {"name": "X-Ids", "in": "header", "schema": INTEGERS, "explode": explode},
                {"name": "ids", "in": "cookie", "schema": INTEGERS, "explode": False},
                {"name": "q", "in": "query", "schema": INTEGERS, "explode": False},
            ]
        }
    )


PAIR = {"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}}}

# A header list is cut at its commas and each piece loses the white space around it (as two
# header fields joined by ", " read); a cookie or a query value keeps its bytes.
HEADER_LISTS = [
    pytest.param(
        openapi(parameter("X-Ids", "header", INTEGERS)),
        {"X-Ids": "1, 2"},
        {"/items/type": (2, 0)},
        id="joined-fields",
    ),
    pytest.param(
        openapi(parameter("X-Ids", "header", INTEGERS)),
        # httpx's headers give a repeated field once, its values joined with ", ".
        lambda: pytest.importorskip("httpx").Headers([("X-Ids", "1"), ("x-ids", "2")]),
        {"/items/type": (2, 0)},
        id="repeated-fields-httpx",
    ),
    pytest.param(
        openapi(parameter("X-Ids", "header", INTEGERS)),
        {"X-Ids": "1 ,\t2 ,  3"},
        {"/items/type": (3, 0)},
        id="tabs-and-spaces",
    ),
    pytest.param(
        openapi(parameter("X-Pair", "header", PAIR, explode=True)),
        {"X-Pair": "a=1, b=2"},
        {"/properties/a/type": (1, 0), "/properties/b/type": (1, 0)},
        id="assignments",
    ),
    pytest.param(
        openapi(parameter("X-Pair", "header", PAIR)),
        {"X-Pair": "a, 1, b, 2"},
        {"/properties/a/type": (1, 0), "/properties/b/type": (1, 0)},
        id="pairs",
    ),
    pytest.param(
        header_and_cookie(),
        {"X-Ids": "1, 2", "Cookie": "ids=1, 2"},
        # The cookie's " 2" stays text: its item type passed once and failed once (no row).
        {("X-Ids", "/items/type"): (2, 0), ("ids", "/items/type"): None},
        id="cookie-keeps-bytes",
    ),
    pytest.param(
        swagger([{"name": "X-Ids", "in": "header", "type": "array", "items": {"type": "integer"}}]),
        {"X-Ids": "1, 2"},
        {"/items/type": (2, 0)},
        id="swagger-csv",
    ),
]


@pytest.mark.parametrize(("document", "headers", "expected"), HEADER_LISTS)
def test_header_list_items_are_trimmed(document, headers, expected):
    check(document, "/x", headers() if callable(headers) else headers, None, expected)


def test_query_list_items_keep_their_spaces():
    # Beside a header that is trimmed, the query's " 2" stays text and fails the item type.
    expected = {("X-Ids", "/items/type"): (2, 0), ("q", "/items/type"): None}
    check(header_and_cookie(), "/x?q=1,%202", {"X-Ids": "1, 2"}, None, expected)


def nullable_field(where, schema=NULLABLE):
    if where == "form":
        return openapi(form_body({"type": "object", "properties": {"n": schema}}))
    if where == "multipart":
        return openapi(form_body({"type": "object", "properties": {"n": schema}}, "multipart/form-data"))
    return openapi(parameter("n", where, schema, required=where == "path"), path="/x/{n}" if where == "path" else "/x")


# The text "null", in any letter case, is null for a parameter or field that `nullable` (3.0) or
# `x-nullable` (2.0) makes nullable, as it is for a type list holding "null".
NULL_TEXTS = [
    pytest.param(nullable_field("query"), "/x?n=null", {}, None, "/type", id="query"),
    pytest.param(nullable_field("query"), "/x?n=NULL", {}, None, "/type", id="query-upper"),
    pytest.param(nullable_field("path"), "/x/Null", {}, None, "/type", id="path"),
    pytest.param(nullable_field("header"), "/x", {"n": "null"}, None, "/type", id="header"),
    pytest.param(nullable_field("cookie"), "/x", {"Cookie": "n=nuLL"}, None, "/type", id="cookie"),
    pytest.param(
        nullable_field("query", {"type": "integer", "x-nullable": True}), "/x?n=null", {}, None, "/type", id="x-nullable"
    ),
    pytest.param(
        nullable_field("query", {"allOf": [{"type": "integer", "nullable": True}]}),
        "/x?n=null",
        {},
        None,
        "/allOf/0/type",
        id="nullable-inside-allOf",
    ),
    pytest.param(nullable_field("form"), "/x", FORM, b"n=null", "/properties/n/type", id="form"),
    pytest.param(
        nullable_field("multipart"), "/x", MULTIPART, multipart([("n", "null")]), "/properties/n/type", id="multipart"
    ),
    pytest.param(
        swagger([{"name": "n", "in": "query", "type": "integer", "x-nullable": True}]),
        "/x?n=null",
        {},
        None,
        "/type",
        id="swagger-query",
    ),
    pytest.param(
        swagger([{"name": "n", "in": "header", "type": "integer", "x-nullable": True}]),
        "/x",
        {"n": "NULL"},
        None,
        "/type",
        id="swagger-header",
    ),
    pytest.param(
        swagger(
            [{"name": "n", "in": "formData", "type": "integer", "x-nullable": True}],
            consumes=["application/x-www-form-urlencoded"],
        ),
        "/x",
        FORM,
        b"n=null",
        "/type",
        id="swagger-formData",
    ),
]


@pytest.mark.parametrize(("document", "url", "headers", "body", "keyword"), NULL_TEXTS)
def test_null_text_is_null_for_nullable_values(document, url, headers, body, keyword):
    check(document, url, headers, body, {keyword: (1, 0)})


def test_nullable_false_decides_over_x_nullable():
    # `nullable` is read first: false there leaves "null" a text that fails the type, while the
    # nullable parameter beside it reads null.
    document = openapi(
        {
            "parameters": [
                {"name": "a", "in": "query", "schema": NULLABLE},
                {"name": "b", "in": "query", "schema": {"type": "integer", "nullable": False, "x-nullable": True}},
            ]
        }
    )
    check(document, "/x?a=null&b=null", {}, None, {("a", "/type"): (1, 0), ("b", "/type"): (0, 1)})


PROFILE = {"type": "object", "properties": {"name": {"type": "string"}, "age": {"type": "integer"}}}
NAMED = {"type": "object", "properties": {"age": {"type": "integer"}}}


def composed_form(schema, media_type="application/x-www-form-urlencoded"):
    return openapi(form_body(schema, media_type), schemas={"Profile": PROFILE, "N": NAMED})


# A form model whose fields may be left out, as FastAPI writes it: an anyOf between "none of these
# fields" and the model.
OPTIONAL_MODEL = {
    "type": "object",
    "properties": {"token": {"type": "string"}},
    "allOf": [
        {
            "anyOf": [
                {"not": {"anyOf": [{"required": ["age"]}, {"required": ["name"]}]}},
                {"anyOf": [{"$ref": "#/components/schemas/Profile"}]},
            ]
        }
    ],
}
PROFILE_AGE = "/components/schemas/Profile/properties/age/type"

# A branch that declares no properties imposes nothing on a field.
COMPOSED_FIELDS = [
    pytest.param(composed_form(OPTIONAL_MODEL), FORM, b"token=secret&name=Rick&age=70", PROFILE_AGE, id="optional-model"),
    pytest.param(
        composed_form(OPTIONAL_MODEL, "multipart/form-data"),
        MULTIPART,
        multipart([("token", "secret"), ("name", "Rick"), ("age", "70")]),
        PROFILE_AGE,
        id="optional-model-multipart",
    ),
    pytest.param(
        composed_form({"anyOf": [{}, {"$ref": "#/components/schemas/Profile"}]}), FORM, b"age=70", PROFILE_AGE, id="empty"
    ),
    pytest.param(
        composed_form({"oneOf": [{"maxProperties": 0}, {"$ref": "#/components/schemas/Profile"}]}),
        FORM,
        b"age=70",
        PROFILE_AGE,
        id="maxProperties",
    ),
    pytest.param(
        composed_form({"anyOf": [{"required": ["age"]}, {"properties": {"age": {"type": "integer"}}}]}),
        FORM,
        b"age=70",
        "/anyOf/1/properties/age/type",
        id="required-only",
    ),
]


@pytest.mark.parametrize(("document", "headers", "body", "keyword"), COMPOSED_FIELDS)
def test_branches_without_properties_impose_nothing_on_fields(document, headers, body, keyword):
    check(document, "/x", headers, body, {keyword: (1, 0)})


# Bracket sub-fields read composed schemas at every depth.
BRACKET_FIELDS = [
    pytest.param(
        {"type": "object", "properties": {"a": {"allOf": [{"$ref": "#/components/schemas/N"}]}}},
        b"a[age]=70",
        "/components/schemas/N/properties/age/type",
        id="allOf-ref",
    ),
    pytest.param(
        {
            "type": "object",
            "properties": {"a": {"allOf": [{"type": "object"}, {"properties": {"age": {"type": "integer"}}}]}},
        },
        b"a[age]=70",
        "/properties/a/allOf/1/properties/age/type",
        id="allOf-properties",
    ),
    pytest.param(
        {"type": "object", "properties": {"a": {"properties": {"b": {"anyOf": [{}, {"$ref": "#/components/schemas/N"}]}}}}},
        b"a[b][age]=1",  # read by the whole object's types, "1" would be true
        "/components/schemas/N/properties/age/type",
        id="second-level",
    ),
    pytest.param(
        {"type": "object", "properties": {"a": {"type": "array", "items": {"allOf": [{"$ref": "#/components/schemas/N"}]}}}},
        b"a[0][age]=70",
        "/components/schemas/N/properties/age/type",
        id="array-item",
    ),
]


@pytest.mark.parametrize(("schema", "body", "keyword"), BRACKET_FIELDS)
def test_bracket_fields_read_composed_schemas(schema, body, keyword):
    check(composed_form(schema), "/x", FORM, body, {keyword: (1, 0)})


def test_swagger_form_body_reads_composed_fields():
    document = swagger(
        [{"name": "body", "in": "body", "schema": {"properties": {"a": {"allOf": [{"$ref": "#/definitions/N"}]}}}}],
        consumes=["application/x-www-form-urlencoded"],
        definitions={"N": NAMED},
    )
    check(document, "/x", FORM, b"a[age]=70", {"/definitions/N/properties/age/type": (1, 0)})


# Form fields that no property names are read by the subschema of the pattern their name matches,
# else by `additionalProperties`, in every document version: a Swagger 2 body read as a form, OpenAPI
# 3.0 and 3.1 request bodies.
UNDECLARED_FIELDS = {
    "additional": ({"type": "object", "additionalProperties": {"type": "integer"}}, "/additionalProperties/type"),
    "patterns": ({"type": "object", "patternProperties": {"^a": {"type": "integer"}}}, "/patternProperties/^a/type"),
}


def undeclared_field_rows():
    for version in ("2.0", "3.0.3", "3.1.0"):
        for shape in UNDECLARED_FIELDS:
            for media_type, headers in (("application/x-www-form-urlencoded", FORM), ("multipart/form-data", MULTIPART)):
                for text, expected in (("5", (2, 0)), ("x", (0, 2))):
                    where = "form" if headers is FORM else "multipart"
                    yield pytest.param(version, shape, media_type, headers, text, expected, id=f"{version}-{shape}-{where}-{text}")


@pytest.mark.parametrize(("version", "shape", "media_type", "headers", "text", "expected"), list(undeclared_field_rows()))
def test_undeclared_fields_read_by_their_subschema_in_every_version(version, shape, media_type, headers, text, expected):
    schema, keyword = UNDECLARED_FIELDS[shape]
    if version == "2.0":
        document = swagger([{"name": "body", "in": "body", "schema": schema}], consumes=[media_type])
    else:
        document = openapi(form_body(schema, media_type), version=version)
    fields = [("a", text), ("ab", text)]
    body = "&".join(f"{k}={v}" for k, v in fields).encode() if headers is FORM else multipart(fields)
    check(document, "/x", headers, body, {keyword: expected})


# Parameters and form fields written through composition decode as their branches declare. A row's
# verdict is that of the schema's root composition keyword: "valid" when it only passed.


def verdict(document, url, headers, body, target, keyword):
    rows = keyword_counts(document, url, headers, body)
    counts = rows.get((target, keyword))
    if counts is None:
        return "both"  # passed and failed: the report leaves the row out
    return {(0, 0): "untraced"}.get(counts, "valid" if counts[1] == 0 else "invalid")


def located(where, schema, version, schemas=None, explode=None):
    """A document whose one parameter or form field `v` has `schema`, and the target it is counted in."""
    if where in ("form", "multipart"):
        media_type = "application/x-www-form-urlencoded" if where == "form" else "multipart/form-data"
        body = {"type": "object", "properties": {"v": schema}}
        return openapi(form_body(body, media_type), schemas=schemas, version=version), media_type
    fields = {"required": True} if where == "path" else {}
    if explode is not None:
        fields["explode"] = explode
    operation = parameter("v", where, schema, **fields)
    path = "/x/{v}" if where == "path" else "/x"
    return openapi(operation, path=path, schemas=schemas, version=version), "v"


def send(where, values):
    """(url, headers, body) carrying the texts `values` as `v`, as clients send a list there."""
    if where == "query":
        return "/x?" + "&".join(f"v={value}" for value in values), {}, None
    if where == "query-joined":
        return "/x?v=" + ",".join(values), {}, None
    if where == "path":
        return "/x/" + ",".join(values), {}, None
    if where == "header":
        return "/x", {"v": ", ".join(values)}, None
    if where == "cookie":
        return "/x", {"Cookie": "v=" + ",".join(values)}, None
    if where == "form":
        return "/x", FORM, "&".join(f"v={value}" for value in values).encode()
    return "/x", MULTIPART, multipart([("v", value) for value in values])


STRINGS = {"type": "string"}
INTEGER = {"type": "integer"}

# pydantic's Optional[List[T]] as FastAPI writes it (3.1), the same through a component, and the
# 3.0 spellings: a branch that only admits null, and a nullable allOf of a reference (apispec's).
OPTIONAL_LISTS = {
    "3.1-anyOf-null": lambda t: ({"anyOf": [{"type": "array", "items": t}, {"type": "null"}]}, "3.1.0", None, "/anyOf"),
    "3.1-anyOf-ref": lambda t: (
        {"anyOf": [{"$ref": "#/components/schemas/L"}, {"type": "null"}]},
        "3.1.0",
        {"L": {"type": "array", "items": t}},
        "/anyOf",
    ),
    "3.0-oneOf-nullable": lambda t: (
        {"oneOf": [{"type": "array", "items": t}, {"nullable": True, "enum": [None]}]},
        "3.0.3",
        None,
        "/oneOf",
    ),
    "3.0-allOf-nullable": lambda t: (
        {"allOf": [{"$ref": "#/components/schemas/L"}], "nullable": True},
        "3.0.3",
        {"L": {"type": "array", "items": t}},
        "/allOf/0/$ref",
    ),
}
LOCATIONS = ["query", "header", "cookie", "path", "form", "multipart"]
# Texts that the item type reads and a list of no item type does not, with the locations where
# that is so (a delimited list of no item type keeps digits as text already).
REPEATED = ("query", "form", "multipart")
LIST_REQUESTS = [
    ("strings-123", STRINGS, ["123"], REPEATED),
    ("strings-true", STRINGS, ["true"], LOCATIONS),
    ("strings-null", STRINGS, ["null"], LOCATIONS),
    ("integers-0", INTEGER, ["0"], LOCATIONS),
    ("integers-1-2", INTEGER, ["1", "2"], LOCATIONS),
]


def optional_list_rows():
    for spelling, make in OPTIONAL_LISTS.items():
        for name, item, values, locations in LIST_REQUESTS:
            for where in locations:
                yield pytest.param(spelling, make, where, item, values, id=f"{spelling}-{where}-{name}")


@pytest.mark.parametrize(("spelling", "make", "where", "item", "values"), list(optional_list_rows()))
def test_optional_lists_read_their_item_type(spelling, make, where, item, values):
    schema, version, schemas, keyword = make(item)
    # A cookie list is one comma-separated value only without explode.
    document, target = located(where, schema, version, schemas, explode=False if where == "cookie" else None)
    url, headers, body = send(where, values)
    if where in ("form", "multipart"):
        keyword = "/properties/v" + keyword
    assert verdict(document, url, headers, body, target, keyword) == "valid"


# Lists whose array branches declare different item types: each branch's reading of the items is
# tried when the list read with no item type is invalid.
BOOLEANS = {"type": "array", "items": {"type": "boolean"}}
INTEGERS_OR_BOOLEANS = {
    "3.1-anyOf-null": ({"anyOf": [INTEGERS, BOOLEANS, {"type": "null"}]}, "3.1.0", "/anyOf"),
    "3.0-oneOf-nullable": ({"oneOf": [INTEGERS, BOOLEANS, {"nullable": True, "enum": [None]}]}, "3.0.3", "/oneOf"),
}


def item_reading_rows():
    for spelling in INTEGERS_OR_BOOLEANS:
        for where in ("query", "header", "cookie", "path"):
            for values in (["5"], ["5", "6"]):
                yield pytest.param(spelling, where, values, id=f"{spelling}-{where}-{'-'.join(values)}")


@pytest.mark.parametrize(("spelling", "where", "values"), list(item_reading_rows()))
def test_lists_of_disagreeing_branches_read_each_branch_items(spelling, where, values):
    schema, version, keyword = INTEGERS_OR_BOOLEANS[spelling]
    # Query and cookie lists as one comma-separated value (repeated query values of no item type
    # read digits as integers already).
    document, target = located(where, schema, version, explode=False if where in ("query", "cookie") else None)
    url, headers, body = send(where if where != "query" else "query-joined", values)
    assert verdict(document, url, headers, body, target, keyword) == "valid"


# Union form models whose branches type one field differently: FastAPI's anyOf of models (3.1), a
# oneOf of the same models with a nullable field (3.0), and the union beside a shared field, as an
# allOf member. The body is valid under one branch's reading of `value`, never under all.
LIST_FORM = {
    "type": "object",
    "properties": {"kind": {"enum": ["list"]}, "value": {"type": "array", "items": {"type": "string"}}},
    "required": ["kind", "value"],
}
TEXT_FORM = {
    "type": "object",
    "properties": {"kind": {"enum": ["text"]}, "value": {"type": "string"}},
    "required": ["kind", "value"],
}
NUMBER_FORM = {
    "type": "object",
    "properties": {"kind": {"enum": ["number"]}, "value": {"type": "integer"}},
    "required": ["kind", "value"],
}
NULLABLE_TEXT_FORM = {**TEXT_FORM, "properties": {**TEXT_FORM["properties"], "value": {"type": "string", "nullable": True}}}
REFS = {"L": LIST_FORM, "T": TEXT_FORM, "N": NUMBER_FORM, "U": NULLABLE_TEXT_FORM}


def ref(name):
    return {"$ref": f"#/components/schemas/{name}"}


UNIONS = {
    "3.1-anyOf": ({"anyOf": [ref("L"), ref("T"), ref("N")]}, "3.1.0", "/anyOf"),
    "3.0-oneOf-nullable": ({"oneOf": [ref("L"), ref("U"), ref("N")]}, "3.0.3", "/oneOf"),
    "3.1-allOf-anyOf": (
        {"properties": {"token": {"type": "string"}}, "allOf": [{"anyOf": [ref("L"), ref("T"), ref("N")]}]},
        "3.1.0",
        "/allOf/0/anyOf",
    ),
}
UNION_REQUESTS = [
    ("list-one", [("kind", "list"), ("value", "red")], "valid"),
    ("list-two", [("kind", "list"), ("value", "red"), ("value", "blue")], "valid"),
    ("list-digits", [("kind", "list"), ("value", "7")], "valid"),
    ("text-true", [("kind", "text"), ("value", "true")], "valid"),
    ("number", [("kind", "number"), ("value", "42")], "valid"),
]


def union_rows():
    for spelling in UNIONS:
        for where in ("form", "multipart"):
            for name, fields, expected in UNION_REQUESTS:
                yield pytest.param(spelling, where, fields, expected, id=f"{spelling}-{where}-{name}")


@pytest.mark.parametrize(("spelling", "where", "fields", "expected"), list(union_rows()))
def test_union_forms_read_each_branch_its_way(spelling, where, fields, expected):
    schema, version, keyword = UNIONS[spelling]
    media_type = "application/x-www-form-urlencoded" if where == "form" else "multipart/form-data"
    document = openapi(form_body(schema, media_type), schemas=REFS, version=version)
    if where == "form":
        headers, body = FORM, "&".join(f"{k}={v}" for k, v in fields).encode()
    else:
        headers, body = MULTIPART, multipart(fields)
    assert verdict(document, "/x", headers, body, media_type, keyword) == expected


def test_the_valid_readings_trace_is_recorded():
    # The list reading is traced: its item type passed, and the text branch's string type failed on
    # the list it was given.
    document = openapi(form_body(UNIONS["3.1-anyOf"][0]), schemas=REFS, version="3.1.0")
    expected = {
        "/components/schemas/L/properties/value/items/type": (2, 0),
        "/components/schemas/T/properties/value/type": (0, 1),
    }
    check(document, "/x", FORM, b"kind=list&value=red&value=blue", expected)


# Object parameters written through composition: members typed in allOf parts, an optional object,
# an optional dict. Each row: the spelling, how the request carries the members a=5 and b=true,
# and the keyword whose verdict is read.
LIMITS = {"type": "object", "properties": {"a": {"type": "integer"}}}
FLAGS = {"type": "object", "properties": {"b": {"type": "boolean"}}}
OBJECT_SPELLINGS = {
    "3.1-allOf-refs": ({"allOf": [ref("A"), ref("B")]}, "3.1.0", "/allOf/0/$ref"),
    "3.1-anyOf-null": (
        {"anyOf": [{"type": "object", "properties": {**LIMITS["properties"], **FLAGS["properties"]}}, {"type": "null"}]},
        "3.1.0",
        "/anyOf",
    ),
    "3.1-dict-anyOf-null": (
        {"anyOf": [{"type": "object", "additionalProperties": {"type": ["integer", "boolean"]}}, {"type": "null"}]},
        "3.1.0",
        "/anyOf",
    ),
    "3.0-allOf-nullable": ({"allOf": [ref("A"), ref("B")], "nullable": True}, "3.0.3", "/allOf/0/$ref"),
}
OBJECT_REQUESTS = [
    ("query-exploded", "query", {}, "/x?a=5&b=true", {}),
    ("query-deepObject", "query", {"style": "deepObject"}, "/x?v[a]=5&v[b]=true", {}),
    ("query-form", "query", {"explode": False}, "/x?v=a,5,b,true", {}),
    ("header", "header", {}, "/x", {"v": "a,5,b,true"}),
    ("header-exploded", "header", {"explode": True}, "/x", {"v": "a=5,b=true"}),
    ("cookie", "cookie", {"explode": False}, "/x", {"Cookie": "v=a,5,b,true"}),
    ("path", "path", {"required": True}, "/x/a,5,b,true", {}),
    ("path-matrix", "path", {"required": True, "style": "matrix", "explode": True}, "/x/;a=5;b=true", {}),
]


def object_rows():
    for spelling in OBJECT_SPELLINGS:
        for name, where, fields, url, headers in OBJECT_REQUESTS:
            yield pytest.param(spelling, where, fields, url, headers, id=f"{spelling}-{name}")


@pytest.mark.parametrize(("spelling", "where", "fields", "url", "headers"), list(object_rows()))
def test_object_parameters_read_composed_members(spelling, where, fields, url, headers):
    schema, version, keyword = OBJECT_SPELLINGS[spelling]
    path = "/x/{v}" if where == "path" else "/x"
    document = openapi(parameter("v", where, schema, **fields), path=path, schemas={"A": LIMITS, "B": FLAGS}, version=version)
    assert verdict(document, url, headers, None, "v", keyword) == "valid"


# Lists in dotted query names and form names in bracket form, and objects in dotted query names,
# nest by their branches' items and members too (bracket form reads composed members already).
NESTED_NAMES = [
    ("query-dotted-list", "query", "/x?v.0=1&v.1=2", None),
    ("form-bracket-list", "form", "/x", b"v[0]=1&v[1]=2"),
]


def nested_name_rows():
    for spelling, make in OPTIONAL_LISTS.items():
        for name, where, url, body in NESTED_NAMES:
            yield pytest.param(make, where, url, body, id=f"{spelling}-{name}")
    for spelling in OBJECT_SPELLINGS:
        if spelling != "3.1-dict-anyOf-null":
            yield pytest.param(spelling, "query", "/x?v.a=5&v.b=true", None, id=f"{spelling}-query-dotted-object")


@pytest.mark.parametrize(("spelling", "where", "url", "body"), list(nested_name_rows()))
def test_nested_names_read_composed_items_and_members(spelling, where, url, body):
    if callable(spelling):
        schema, version, schemas, keyword = spelling(INTEGER)
    else:
        (schema, version, keyword), schemas = OBJECT_SPELLINGS[spelling], {"A": LIMITS, "B": FLAGS}
    document, target = located(where, schema, version, schemas)
    if where == "form":
        keyword = "/properties/v" + keyword
    assert verdict(document, url, FORM if body else {}, body, target, keyword) == "valid"


class PairHeaders:
    """Headers as a list of pairs behind items(), as HTTP libraries keep repeated fields."""

    def __init__(self, pairs):
        self.pairs = pairs

    def items(self):
        return list(self.pairs)


def message_headers(pairs):
    message = email.message.Message()
    for name, value in pairs:
        message[name] = value
    return message


TAGS = {"type": "array", "items": {"type": "string"}, "minItems": 2}
HEADER_SPELLINGS = {
    "3.1-anyOf-null": ({"anyOf": [TAGS, {"type": "null"}]}, "3.1.0", "/anyOf"),
    "3.0-nullable": ({**TAGS, "nullable": True}, "3.0.3", "/minItems"),
}
# Separate fields of one name are one field whose values are joined by commas (Cookie: by "; ").
REPEATED_FIELDS = [
    ("pairs", "header", lambda: PairHeaders([("X-Tag", "red"), ("X-Tag", "blue")])),
    ("pairs-case", "header", lambda: PairHeaders([("X-Tag", "red"), ("x-tag", "blue")])),
    ("dict-case", "header", lambda: {"X-Tag": "red", "x-tag": "blue"}),
    ("email-message", "header", lambda: message_headers([("X-Tag", "red"), ("X-Tag", "blue")])),
    ("cookie-fields", "cookie", lambda: PairHeaders([("Cookie", "X-Tag=red,blue"), ("Cookie", "other=1")])),
]


def repeated_field_rows():
    for spelling in HEADER_SPELLINGS:
        for name, where, headers in REPEATED_FIELDS:
            yield pytest.param(spelling, where, headers, id=f"{spelling}-{name}")


@pytest.mark.parametrize(("spelling", "where", "headers"), list(repeated_field_rows()))
def test_repeated_header_fields_read_as_one(spelling, where, headers):
    schema, version, keyword = HEADER_SPELLINGS[spelling]
    document = openapi(parameter("X-Tag", where, schema, explode=False), version=version)
    assert verdict(document, "/x", headers(), None, "X-Tag", keyword) == "valid"



# Every reading a schema allows is tried, and the value is traced once, by the first reading the
# schema accepts: lists whose items are typed by position (FastAPI's tuple[int, int]), list fields
# whose union branches type their items differently, objects whose branches type a member
# differently, and texts that read both as a list and as a scalar. A row: where the value goes, how
# it is sent, and the verdict (or the counts) of one keyword. Rows of valid requests sit beside rows
# that must stay invalid.
TUPLE = {"type": "array", "prefixItems": [INTEGER, INTEGER], "minItems": 2, "maxItems": 2}
OLD_TUPLE = {"type": "array", "items": [INTEGER, INTEGER], "additionalItems": False}
INTS_OR_STRS = {"anyOf": [INTEGERS, {"type": "array", "items": STRINGS}]}
KINDS = {
    "anyOf": [
        {"type": "object", "properties": {"kind": {"const": "a"}, "n": INTEGER}, "required": ["kind", "n"]},
        {
            "type": "object",
            "properties": {"kind": {"const": "b"}, "n": {"type": "string", "pattern": "^[a-z]+$"}},
            "required": ["kind", "n"],
        },
    ]
}
ALL_OR_INTEGERS = {"oneOf": [INTEGERS, {"type": "string", "enum": ["all"]}]}
TEXTS_OR_NULL = {"oneOf": [{"type": "array", "items": STRINGS}, {"type": "string", "nullable": True, "enum": [None]}]}
LIST_OR_NULL = {"anyOf": [{"type": "array", "items": STRINGS}, {"type": "null"}]}
INTS_MODEL = {
    "type": "object",
    "properties": {"kind": {"enum": ["ints"]}, "value": INTEGERS},
    "required": ["kind", "value"],
}
STRS_MODEL = {
    "type": "object",
    "properties": {"kind": {"enum": ["strs"]}, "value": {"type": "array", "items": STRINGS}},
    "required": ["kind", "value"],
}


def placed(where, schema, version="3.1.0", name="v", **fields):
    """A document whose one parameter or form field `name` has `schema`, and the target counting it.
    `fields` are the parameter's own (style, explode) or, for a form field, its encoding."""
    if where in ("form", "multipart"):
        media_type = "application/x-www-form-urlencoded" if where == "form" else "multipart/form-data"
        content = {"schema": {"type": "object", "properties": {name: schema}}}
        if fields:
            content["encoding"] = {name: fields}
        return openapi({"requestBody": {"content": {media_type: content}}}, version=version), media_type
    if where == "path":
        fields["required"] = True
    operation = parameter(name, where, schema, **fields)
    return openapi(operation, path=f"/x/{{{name}}}" if where == "path" else "/x", version=version), name


def body_of(schema, where, version="3.1.0"):
    media_type = "application/x-www-form-urlencoded" if where == "form" else "multipart/form-data"
    return openapi(form_body(schema, media_type), version=version), media_type


def form_send(where, pairs):
    if where == "form":
        return "/x", FORM, "&".join(f"{k}={v}" for k, v in pairs).encode()
    return "/x", MULTIPART, multipart(pairs)


def reading_rows():
    """(id, [(document, target)], (url, headers, body), keyword, expected verdict or counts)."""
    for where in LOCATIONS:
        fields = {"explode": False} if where == "cookie" else {}
        prefix = "/properties/v" if where in ("form", "multipart") else ""
        for spelling, schema, version, keyword in (
            ("prefixItems", TUPLE, "3.1.0", "/prefixItems"),
            ("items-array", OLD_TUPLE, "3.0.3", "/items"),
        ):
            documents = [placed(where, schema, version, **fields)]
            yield f"tuple-{spelling}-{where}", documents, send(where, ["1", "0"]), prefix + keyword, "valid"
        documents = [placed(where, TUPLE, **fields)]
        yield f"tuple-too-long-{where}", documents, send(where, ["1", "2", "3"]), prefix + "/maxItems", "invalid"
        yield f"tuple-wrong-item-{where}", documents, send(where, ["1", "a"]), prefix + "/prefixItems", "invalid"
    joined = [placed("query", TUPLE, explode=False)]
    yield "tuple-query-joined", joined, send("query-joined", ["1", "0"]), "/prefixItems", "valid"
    yield "tuple-query-dotted", [placed("query", TUPLE)], ("/x?v.0=1&v.1=0", {}, None), "/prefixItems", "valid"
    bracket = [placed("form", TUPLE)]
    yield "tuple-form-bracket", bracket, ("/x", FORM, b"v[0]=1&v[1]=0"), "/properties/v/prefixItems", "valid"
    # list[int] | list[str] as a form field, repeated and delimited; Union[IntList, StrList] as a form
    # model, with either branch first.
    for where in ("form", "multipart"):
        for values in (["1", "2"], ["1", "a"]):
            documents = [placed(where, INTS_OR_STRS)]
            yield f"list-union-{where}-{'-'.join(values)}", documents, send(where, values), "/properties/v/anyOf", "valid"
        delimited = [placed(where, INTS_OR_STRS, style="form", explode=False)]
        yield f"list-union-delimited-{where}", delimited, form_send(where, [("v", "1,a")]), "/properties/v/anyOf", "valid"
        documents = [placed(where, INTEGERS)]
        yield f"list-of-integers-{where}", documents, send(where, ["1", "a"]), "/properties", "invalid"
        both_orders = [body_of({"anyOf": pair}, where) for pair in ([INTS_MODEL, STRS_MODEL], [STRS_MODEL, INTS_MODEL])]
        for name, pairs in (
            ("strs", [("kind", "strs"), ("value", "1")]),
            ("ints", [("kind", "ints"), ("value", "1"), ("value", "2")]),
        ):
            yield f"union-model-{where}-{name}", both_orders, form_send(where, pairs), "/anyOf", "valid"
        mismatch = form_send(where, [("kind", "ints"), ("value", "a")])
        yield f"union-model-{where}-mismatch", both_orders, mismatch, "/anyOf", "invalid"
    # Objects whose branches type the member n differently.
    exploded = [placed("query", KINDS, name="f")]
    yield "kinds-query-exploded-a", exploded, ("/x?kind=a&n=5", {}, None), "/anyOf", "valid"
    yield "kinds-query-exploded-b", exploded, ("/x?kind=b&n=abc", {}, None), "/anyOf", "valid"
    yield "kinds-query-exploded-wrong", exploded, ("/x?kind=a&n=abc", {}, None), "/anyOf", "invalid"
    yield "kinds-query-dotted", exploded, ("/x?f.kind=a&f.n=1", {}, None), "/anyOf", "valid"
    deep = [placed("query", KINDS, name="f", style="deepObject")]
    yield "kinds-deepObject", deep, ("/x?f[kind]=a&f[n]=5", {}, None), "/anyOf", "valid"
    yield "kinds-deepObject-wrong", deep, ("/x?f[kind]=b&f[n]=5", {}, None), "/anyOf", "invalid"
    bracket = [placed("form", KINDS, name="f")]
    yield "kinds-form-bracket", bracket, ("/x", FORM, b"f[kind]=a&f[n]=5"), "/properties/f/anyOf", "valid"
    yield "kinds-form-bracket-wrong", bracket, ("/x", FORM, b"f[kind]=a&f[n]=x"), "/properties/f/anyOf", "invalid"
    joined = [placed("query", KINDS, name="f", explode=False)]
    yield "kinds-query-joined", joined, ("/x?f=kind,a,n,5", {}, None), "/anyOf", "valid"
    yield "kinds-header", [placed("header", KINDS, name="f")], ("/x", {"f": "kind,a,n,5"}, None), "/anyOf", "valid"
    cookie = [placed("cookie", KINDS, name="f", explode=False)]
    yield "kinds-cookie", cookie, ("/x", {"Cookie": "f=kind,a,n,5"}, None), "/anyOf", "valid"
    yield "kinds-path", [placed("path", KINDS, name="f")], ("/x/kind,a,n,5", {}, None), "/anyOf", "valid"
    # Texts that read both as a list and as a scalar, traced once.
    all_or_integers = [placed("query", ALL_OR_INTEGERS)]
    yield "all-or-integers", all_or_integers, ("/x?v=all", {}, None), "/oneOf", "valid"
    yield "all-or-integers-other", all_or_integers, ("/x?v=some", {}, None), "/oneOf", "invalid"
    texts = [placed("header", TEXTS_OR_NULL, "3.0.3")]
    yield "texts-or-null-header", texts, ("/x", {"v": "123"}, None), "/oneOf/1/enum", (0, 1)
    yield "list-or-null-header", [placed("header", LIST_OR_NULL)], ("/x", {"v": "null"}, None), "/anyOf", (1, 0)


@pytest.mark.parametrize(
    ("documents", "request_", "keyword", "expected"), [pytest.param(*row[1:], id=row[0]) for row in reading_rows()]
)
def test_every_reading_the_schema_allows(documents, request_, keyword, expected):
    url, headers, body = request_
    for document, target in documents:
        if isinstance(expected, tuple):
            assert keyword_counts(document, url, headers, body).get((target, keyword)) == expected
        else:
            assert verdict(document, url, headers, body, target, keyword) == expected


# An exploded query object gathers the names no `properties` declares by its patterns and
# `additionalProperties`, but never another parameter's: `limit` is the operation's own.
QUERY_OBJECTS = {
    "additionalProperties": {"type": "object", "additionalProperties": {"type": "integer"}},
    "patternProperties": {"type": "object", "patternProperties": {"^l": {"type": "integer"}}},
    "properties-and-additional": {
        "type": "object",
        "properties": {"k": {"type": "string"}},
        "additionalProperties": {"type": "integer"},
    },
    "allOf": {"allOf": [{"type": "object"}, {"additionalProperties": {"type": "integer"}}]},
}


@pytest.mark.parametrize("schema", QUERY_OBJECTS.values(), ids=QUERY_OBJECTS.keys())
@pytest.mark.parametrize(("url", "object_hits"), [("/x?limit=abc", 0), ("/x?limit=abc&l2=7", 1)])
def test_query_objects_leave_other_parameters_their_names(schema, url, object_hits):
    document = openapi(
        {
            "parameters": [
                {"name": "o", "in": "query", "style": "form", "explode": True, "schema": schema},
                {"name": "limit", "in": "query", "schema": {"type": "string"}},
            ]
        },
        version="3.1.0",
    )
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test" + url, "POST", None, {}), Response(200, headers={}))
    [operation] = json.loads(coverage.generate_json_report())["operations"]
    targets = {target["name"]: target for target in operation["parameters"]}
    assert targets["o"].get("hits", 0) == object_hits
    assert all(row.get("invalid", 0) == 0 for row in targets["o"].get("keywords", []))
    assert targets["limit"]["hits"] == 1
