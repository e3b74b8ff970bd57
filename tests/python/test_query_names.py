"""A query parameter is read by its own name: "ids[]" is another name than "ids", as the frameworks
hand them to an application (connexion and FastAPI give a parameter `ids` nothing of "ids[]=1").
Brackets are read only where a style reads them: deepObject's "name[member]" and "name[]" (and a
form or multipart body's field names, which other tests cover). Swagger 2's `collectionFormat:
multi` gathers the repeated plain name alone.

Each row is the parameters an operation declares, one query string, and what every parameter then
shows: its hits and the verdict of its keyword ("untraced" when nothing reached it)."""

import json

import pytest

from exchange_objects import Request, Response
from test_parameter_reading import INTEGER, INTEGERS, openapi, swagger
from vantorel_community import CoverageMap


def query(name, schema, **fields):
    return {"name": name, "in": "query", "schema": schema, **fields}


IDS = query("ids", INTEGERS)
IDS_BRACKETS = query("ids[]", INTEGERS)
INTEGER_OR_LIST = query("v", {"anyOf": [INTEGER, INTEGERS]})
INTEGER_OR_LIST_TYPES = query("v", {"type": ["integer", "array"], "items": INTEGER})
OBJECT = query("o", {"type": "object", "properties": {"ids": INTEGERS}})
FREE_OBJECT = query("o", {"type": "object", "additionalProperties": INTEGERS})
SWAGGER_MULTI = {"name": "ids", "in": "query", "type": "array", "items": INTEGER, "collectionFormat": "multi"}


def declared(*parameters, swagger_2=False):
    if swagger_2:
        return swagger(list(parameters))
    return openapi({"parameters": list(parameters)}, version="3.1.0")


# (id, document, query string, {(target, keyword): (hits, verdict)})
ROWS = [
    # Style form, exploded (the default): the plain name, repeated, is the list; "ids[]" is not it.
    ("form-plain", declared(IDS), "ids=1&ids=2", {("ids", "/items/type"): (1, "valid")}),
    ("form-empty-brackets", declared(IDS), "ids[]=1&ids[]=2", {("ids", "/items/type"): (0, "untraced")}),
    ("form-empty-brackets-wrong", declared(IDS), "ids[]=1&ids[]=x", {("ids", "/items/type"): (0, "untraced")}),
    ("form-escaped-brackets", declared(IDS), "ids%5B%5D=1", {("ids", "/items/type"): (0, "untraced")}),
    ("form-indexed-brackets", declared(IDS), "ids[0]=1&ids[1]=2", {("ids", "/items/type"): (0, "untraced")}),
    # The dotted spelling of an exploded list stays read where the plain name is absent.
    ("form-dotted", declared(IDS), "ids.0=1&ids.1=x", {("ids", "/items/type"): (1, "both")}),
    # Every exploded style alike.
    (
        "pipeDelimited-exploded",
        declared(query("ids", INTEGERS, style="pipeDelimited", explode=True)),
        "ids[]=1",
        {("ids", "/items/type"): (0, "untraced")},
    ),
    (
        "form-joined",
        declared(query("ids", INTEGERS, explode=False)),
        "ids[]=1,2",
        {("ids", "/items/type"): (0, "untraced")},
    ),
    # A document that declares both names gets each request counted for the one it names.
    (
        "both-declared-brackets",
        declared(IDS, IDS_BRACKETS),
        "ids[]=1&ids[]=2",
        {("ids", "/items/type"): (0, "untraced"), ("ids[]", "/items/type"): (1, "valid")},
    ),
    (
        "both-declared-plain",
        declared(IDS, IDS_BRACKETS),
        "ids=1&ids=x",
        {("ids", "/items/type"): (1, "both"), ("ids[]", "/items/type"): (0, "untraced")},
    ),
    (
        "both-declared-each",
        declared(IDS, IDS_BRACKETS),
        "ids=1&ids[]=x",
        {("ids", "/items/type"): (1, "valid"), ("ids[]", "/items/type"): (1, "invalid")},
    ),
    # "v[]=5" is no value of `v`, neither the scalar 5 nor the list of it.
    ("scalar-or-list-brackets", declared(INTEGER_OR_LIST), "v[]=5", {("v", "/anyOf"): (0, "untraced")}),
    ("scalar-or-list-plain", declared(INTEGER_OR_LIST), "v=5", {("v", "/anyOf"): (1, "valid")}),
    ("type-list-brackets", declared(INTEGER_OR_LIST_TYPES), "v[]=5", {("v", "/type"): (0, "untraced")}),
    # An exploded object's members are read by their own names too.
    (
        "object-member-brackets",
        declared(OBJECT),
        "ids[]=1",
        {("o", "/properties/ids/items/type"): (0, "untraced")},
    ),
    ("object-member-plain", declared(OBJECT), "ids=1&ids=2", {("o", "/properties/ids/items/type"): (1, "valid")}),
    # A free-form object takes every other name as written: "ids[]" is a member of that name.
    (
        "free-object-brackets",
        declared(FREE_OBJECT),
        "ids[]=1&ids[]=x",
        {("o", "/additionalProperties/items/type"): (1, "both")},
    ),
    # Beside a list that does not read "ids[]", the free-form object does, or the value counts nowhere.
    (
        "free-object-beside-ids",
        declared(query("o", {"type": "object", "additionalProperties": INTEGER}), IDS),
        "ids[]=1",
        {("o", "/additionalProperties/type"): (1, "valid"), ("ids", "/items/type"): (0, "untraced")},
    ),
    (
        "pattern-object-beside-ids",
        declared(
            query("o", {"type": "object", "patternProperties": {"^ids\\[": INTEGER}, "additionalProperties": False}),
            IDS,
        ),
        "ids[]=x",
        {("o", "/patternProperties/^ids\\[/type"): (1, "invalid"), ("ids", "/items/type"): (0, "untraced")},
    ),
    # A deepObject parameter keeps every bracketed name that begins with its own.
    (
        "free-object-beside-deepObject",
        declared(
            query("o", {"type": "object", "additionalProperties": INTEGER}),
            query("ids", INTEGERS, style="deepObject"),
        ),
        "ids[]=1&n=2",
        {("o", "/additionalProperties/type"): (1, "valid"), ("ids", "/items/type"): (1, "valid")},
    ),
    # deepObject reads its brackets: indexed, empty and named.
    (
        "deepObject-empty-brackets",
        declared(query("ids", INTEGERS, style="deepObject")),
        "ids[]=1&ids[]=2",
        {("ids", "/items/type"): (1, "valid")},
    ),
    (
        "deepObject-indexed-brackets",
        declared(query("ids", INTEGERS, style="deepObject")),
        "ids[0]=1&ids[1]=x",
        {("ids", "/items/type"): (1, "both")},
    ),
    # Swagger 2's multi gathers the plain name alone.
    ("swagger-multi-plain", declared(SWAGGER_MULTI, swagger_2=True), "ids=1&ids=2", {("ids", "/items/type"): (1, "valid")}),
    (
        "swagger-multi-brackets",
        declared(SWAGGER_MULTI, swagger_2=True),
        "ids[]=1&ids[]=2",
        {("ids", "/items/type"): (0, "untraced")},
    ),
]


def readings(document, query_string):
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test/x?" + query_string, "POST"), Response(200, headers={}))
    [operation] = json.loads(coverage.generate_json_report())["operations"]
    return {target["name"]: target for target in operation["parameters"]}


def verdict(target, keyword):
    """The JSON report leaves out a keyword that both passed and failed (the rows hold keywords that
    expect both); one not reached is a miss."""
    for row in target.get("keywords", []):
        if row["schema_path"] == keyword:
            if row["state"] == "miss":
                return "untraced"
            return "valid" if row.get("invalid", 0) == 0 else "invalid"
    return "both"


@pytest.mark.parametrize(
    ("document", "query_string", "expected"), [pytest.param(d, q, e, id=i) for i, d, q, e in ROWS]
)
def test_a_query_parameter_reads_its_own_name(document, query_string, expected):
    targets = readings(document, query_string)
    seen = {(name, keyword): (targets[name]["hits"], verdict(targets[name], keyword)) for name, keyword in expected}
    assert seen == expected
