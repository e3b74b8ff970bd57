"""A name that a parameter or body field declares exactly is that one's alone: a deepObject parameter
does not read "filter[status]" where the operation also declares a parameter of that very name (as
JSON:API-style documents declare `filter` beside `filter[status]`, `page` beside `page[size]`), nor
"ids[]" beside an `ids[]` parameter; a form or multipart field literally named "meta[name]" beside an
object field `meta` is that field, in both encodings. A bracketed name that nothing declares as it
stands is still read into its base, in both encodings alike.

Each row is a document, one request, what every named target then shows (its hits and the verdict
of the keyword: "untraced" when nothing reached it), and the status connexion answers the same
request with where it reads every name involved (None where it cannot judge: it reads no free-form
query objects and no bracketed form names)."""

import json
import warnings

import pytest

from exchange_objects import Request, Response
from test_parameter_reading import FORM, INTEGER, INTEGERS, MULTIPART, multipart, openapi
from test_query_names import verdict
from vantorel_community import CoverageMap

STRING = {"type": "string", "minLength": 2}
STRINGS = {"type": "array", "items": STRING}


def query(name, schema, **fields):
    return {"name": name, "in": "query", "schema": schema, **fields}


def deep(name, schema):
    return query(name, schema, style="deepObject", explode=True)


FILTER = deep("filter", {"type": "object", "properties": {"status": INTEGER, "kind": INTEGER}})
FILTER_STATUS = query("filter[status]", STRING)
PAGE = deep("page", {"type": "object", "properties": {"size": INTEGER, "number": INTEGER}})
PAGE_SIZE = query("page[size]", STRING)
IDS = deep("ids", INTEGERS)
IDS_BRACKETS = query("ids[]", STRINGS)
FREE = query("o", {"type": "object", "additionalProperties": INTEGER})
DECLARING = query("o", {"type": "object", "properties": {"filter[status]": STRING}})

META = {"type": "object", "properties": {"name": INTEGER, "id": INTEGER}}
BODY_DECLARED = {"type": "object", "properties": {"meta": META, "meta[name]": STRING}}
BODY_OPEN = {"type": "object", "properties": {"meta": META}, "additionalProperties": STRING}
BODY_PATTERN = {"type": "object", "properties": {"meta": META}, "patternProperties": {"^meta\\[": STRING}}


def parameters(*declared):
    return openapi({"parameters": list(declared)}, version="3.0.3")


def body(media_type, schema):
    return openapi({"requestBody": {"content": {media_type: {"schema": schema}}}}, version="3.0.3")


QUERY_ROWS = [
    (
        "deepObject-declared-member",
        parameters(FILTER, FILTER_STATUS),
        "filter[status]=closed",
        {("filter", "/properties/status/type"): (0, "untraced"), ("filter[status]", "/minLength"): (1, "valid")},
        200,
    ),
    (
        "deepObject-declared-and-own-member",
        parameters(FILTER, FILTER_STATUS),
        "filter[status]=closed&filter[kind]=x",
        {
            ("filter", "/properties/status/type"): (1, "untraced"),
            ("filter", "/properties/kind/type"): (1, "invalid"),
            ("filter[status]", "/minLength"): (1, "valid"),
        },
        400,
    ),
    (
        "deepObject-page-size",
        parameters(PAGE, PAGE_SIZE),
        "page[size]=abc&page[number]=2",
        {
            ("page", "/properties/size/type"): (1, "untraced"),
            ("page", "/properties/number/type"): (1, "valid"),
            ("page[size]", "/minLength"): (1, "valid"),
        },
        200,
    ),
    # Declared in the other order, the same.
    (
        "deepObject-page-size-first",
        parameters(PAGE_SIZE, PAGE),
        "page[size]=abc",
        {("page", "/properties/size/type"): (0, "untraced"), ("page[size]", "/minLength"): (1, "valid")},
        200,
    ),
    (
        "deepObject-list-beside-empty-brackets",
        parameters(IDS, IDS_BRACKETS),
        "ids[]=ab&ids[]=cd",
        {("ids", "/items/type"): (0, "untraced"), ("ids[]", "/items/minLength"): (1, "valid")},
        200,
    ),
    # Indexed brackets are no other parameter's name ("ids[0]": connexion fails on it).
    (
        "deepObject-list-indexed",
        parameters(IDS, IDS_BRACKETS),
        "ids[0]=1&ids[1]=2",
        {("ids", "/items/type"): (1, "valid"), ("ids[]", "/items/minLength"): (0, "untraced")},
        None,
    ),
    # A deepObject parameter alone still reads every bracketed name of its own.
    (
        "deepObject-alone",
        parameters(FILTER),
        "filter[status]=closed",
        {("filter", "/properties/status/type"): (1, "invalid")},
        400,
    ),
    (
        "free-form-beside-deepObject-and-member",
        parameters(FREE, FILTER, FILTER_STATUS),
        "filter[status]=closed&n=5",
        {
            ("o", "/additionalProperties/type"): (1, "valid"),
            ("filter", "/properties/status/type"): (0, "untraced"),
            ("filter[status]", "/minLength"): (1, "valid"),
        },
        None,
    ),
    (
        "free-form-beside-member",
        parameters(FREE, PAGE_SIZE),
        "page[size]=abc",
        {("o", "/additionalProperties/type"): (0, "untraced"), ("page[size]", "/minLength"): (1, "valid")},
        None,
    ),
    # An exploded object's own property of the bracketed name is that name's reader too.
    (
        "object-property-beside-deepObject",
        parameters(DECLARING, FILTER),
        "filter[status]=closed",
        {("o", "/properties/filter[status]/minLength"): (1, "valid"), ("filter", "/properties/status/type"): (0, "untraced")},
        None,
    ),
]


def body_rows():
    for encoding, media_type in (("form", FORM), ("multipart", MULTIPART)):
        content_type = media_type["Content-Type"].split(";")[0]

        def send(pairs):
            if encoding == "form":
                return FORM, "&".join(f"{k}={v}" for k, v in pairs).encode()
            return MULTIPART, multipart(pairs)

        declared, open_ = body(content_type, BODY_DECLARED), body(content_type, BODY_OPEN)
        yield (
            f"{encoding}-declared-field",
            declared,
            send([("meta[name]", "abc")]),
            {
                (content_type, "/properties/meta[name]/minLength"): (1, "valid"),
                (content_type, "/properties/meta/properties/name/type"): (1, "untraced"),
            },
            200,
        )
        yield (
            f"{encoding}-declared-field-beside-member",
            declared,
            send([("meta[name]", "abc"), ("meta[id]", "7")]),
            {
                (content_type, "/properties/meta[name]/minLength"): (1, "valid"),
                (content_type, "/properties/meta/properties/name/type"): (1, "untraced"),
                (content_type, "/properties/meta/properties/id/type"): (1, "valid"),
            },
            None,
        )
        # Undeclared as it stands, the name is the member of its declared base in both encodings,
        # before any `additionalProperties`.
        yield (
            f"{encoding}-undeclared-bracket-name",
            open_,
            send([("meta[name]", "x")]),
            {
                (content_type, "/properties/meta/properties/name/type"): (1, "invalid"),
                (content_type, "/additionalProperties/minLength"): (1, "untraced"),
            },
            None,
        )
        # A name a pattern matches is declared as it stands, as a `properties` name is.
        yield (
            f"{encoding}-pattern-declared-name",
            body(content_type, BODY_PATTERN),
            send([("meta[name]", "abc")]),
            {
                (content_type, "/patternProperties/^meta\\[/minLength"): (1, "valid"),
                (content_type, "/properties/meta/properties/name/type"): (1, "untraced"),
            },
            None,  # connexion refuses patternProperties in a 3.0 document and reads no 3.1 one
        )
    querystring = openapi(
        {
            "parameters": [
                {"name": "q", "in": "querystring", "content": {"application/x-www-form-urlencoded": {"schema": BODY_DECLARED}}}
            ]
        },
        version="3.2.0",
    )
    yield (
        "querystring-form-declared-field",
        querystring,
        "meta[name]=abc",
        {("q", "/properties/meta[name]/minLength"): (1, "valid"), ("q", "/properties/meta/properties/name/type"): (1, "untraced")},
        None,
    )


ROWS = QUERY_ROWS + list(body_rows())


def sent(request):
    """(url, headers, body) of a row's request: a query string, or (headers, body) of a body."""
    if isinstance(request, str):
        return "/x?" + request, {}, None
    headers, data = request
    return "/x", headers, data


def counted(document, request):
    url, headers, data = sent(request)
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test" + url, "POST", data, headers), Response(200, headers={}))
    [operation] = json.loads(coverage.generate_json_report())["operations"]
    return {target.get("name", target.get("media_type")): target for target in operation["parameters"]}


@pytest.mark.parametrize(("document", "request_", "expected"), [pytest.param(d, r, e, id=i) for i, d, r, e, _ in ROWS])
def test_a_declared_name_is_its_own(document, request_, expected):
    targets = counted(document, request_)
    seen = {(name, keyword): (targets[name]["hits"], verdict(targets[name], keyword)) for name, keyword in expected}
    assert seen == expected


def connexion_status(document, request):
    """The status connexion answers the request with, its operation answering 200 with whatever it
    was handed."""
    connexion = pytest.importorskip("connexion")
    from connexion.resolver import Resolver

    document = json.loads(json.dumps(document))
    for operation in document["paths"]["/x"].values():
        operation["operationId"] = "handler"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        app = connexion.AsyncApp(__name__)
        app.add_api(document, resolver=Resolver(function_resolver=lambda name: lambda **kwargs: ({}, 200)))
        url, headers, data = sent(request)
        return app.test_client().post(url, headers=headers, content=data).status_code


@pytest.mark.parametrize(
    ("document", "request_", "status"),
    [pytest.param(d, r, s, id=i) for i, d, r, _, s in ROWS if s is not None],
)
def test_connexion_reads_the_rows_alike(document, request_, status):
    """Where connexion reads every name a row involves, it answers 200 exactly where the row counts
    nothing invalid."""
    assert connexion_status(document, request_) == status
