"""A value is read every way its schema allows, in every location, style and media type alike, and
traced once by the reading the schema accepts. The rows are generated: every place a value can be
sent (location, style, media type) crossed with every schema shape that place can carry (list,
scalar, list-or-scalar, list-or-restricted-string, tuple, object with typed members, deepObject
lists), each with requests a framework accepts and requests it refuses. A row's verdict is that of
the shape's own keyword: "valid" when it only passed, "invalid" when it only failed."""

import pytest

from test_parameter_reading import FORM, INTEGER, INTEGERS, KINDS, MULTIPART, keyword_counts, multipart, openapi

ALL = {"type": "string", "enum": ["all"]}

# FastAPI's Union[list[int], Literal["all"]] and the ways it is also written.
RESTRICTED = {
    "oneOf": ({"oneOf": [INTEGERS, ALL]}, "3.1.0", None, "/oneOf"),
    "anyOf": ({"anyOf": [INTEGERS, ALL]}, "3.1.0", None, "/anyOf"),
    "swapped": ({"oneOf": [ALL, INTEGERS]}, "3.1.0", None, "/oneOf"),
    "minLength": ({"anyOf": [INTEGERS, {"type": "string", "minLength": 3, "pattern": "^a"}]}, "3.1.0", None, "/anyOf"),
    "format": ({"anyOf": [INTEGERS, {"type": "string", "format": "password", "enum": ["all"]}]}, "3.1.0", None, "/anyOf"),
    "ref": ({"oneOf": [{"$ref": "#/components/schemas/L"}, ALL]}, "3.1.0", {"L": INTEGERS}, "/oneOf"),
    "nullable-3.0": ({"oneOf": [INTEGERS, ALL], "nullable": True}, "3.0.3", None, "/oneOf"),
}
RESTRICTED_CASES = [(["all"], "valid"), (["5"], "valid"), (["1", "2"], "valid"), (["some"], "invalid")]

# (schema, version, components, keyword, [(texts, verdict)]): a shape and what it must make of each
# list of texts sent as the value.
SHAPES = {
    "list": (INTEGERS, "3.1.0", None, "/items/type", [(["5"], "valid"), (["1", "2"], "valid"), (["1", "a"], "both")]),
    "scalar": (INTEGER, "3.1.0", None, "/type", [(["5"], "valid"), (["a"], "invalid")]),
    "list-or-scalar": (
        {"anyOf": [{**INTEGERS, "minItems": 2}, INTEGER]},
        "3.1.0",
        None,
        "/anyOf",
        [(["5"], "valid"), (["1", "2"], "valid"), (["a"], "invalid")],
    ),
    "tuple": (
        {"type": "array", "prefixItems": [INTEGER, INTEGER], "minItems": 2, "maxItems": 2},
        "3.1.0",
        None,
        "/prefixItems",
        [(["1", "0"], "valid"), (["1", "a"], "invalid")],
    ),
    **{f"list-or-restricted-{k}": (*v, RESTRICTED_CASES) for k, v in RESTRICTED.items()},
}

# A text is read as the number the schema's own `enum` or `const` names, also where strings are
# admitted beside it (a type list, pydantic's Literal[5, "all"]), and so are list items, by their
# own schema, through references and union branches.
FIVE = {"Five": {"const": 5}, "Typed": {"type": ["integer", "string"], "const": 5}}
NAMED_NUMBERS = {
    "type-list-const": ({"type": ["integer", "string"], "const": 5}, "3.1.0", None, "/const"),
    "type-list-enum": ({"type": ["integer", "string"], "enum": [5]}, "3.1.0", None, "/enum"),
    "mixed-enum": ({"enum": [5, "all"]}, "3.1.0", None, "/enum"),
    "mixed-enum-3.0": ({"enum": [5, "all"]}, "3.0.3", None, "/enum"),
    "ref": ({"$ref": "#/components/schemas/Typed"}, "3.1.0", FIVE, "/components/schemas/Typed/const"),
}
NAMED_CASES = [(["5"], "valid"), (["6"], "invalid")]
SHAPES.update({f"named-{k}": (*v, NAMED_CASES) for k, v in NAMED_NUMBERS.items()})
SHAPES.update(
    {
        "named-mixed-enum-all": ({"enum": [5, "all"]}, "3.1.0", None, "/enum", [(["all"], "valid"), (["al"], "invalid")]),
        "named-items": (
            {"type": "array", "items": {"enum": [5, "all"]}},
            "3.1.0",
            None,
            "/items/enum",
            [(["5", "all"], "valid"), (["5", "6"], "both")],
        ),
        "named-items-union-ref": (
            {"type": "array", "items": {"anyOf": [{"$ref": "#/components/schemas/Five"}, {"type": "string", "pattern": "^a"}]}},
            "3.1.0",
            FIVE,
            "/items/anyOf",
            [(["5", "all"], "valid"), (["5", "6"], "both")],
        ),
        # An item the named number's reading makes invalid keeps the text reading its schema allows
        # (the text fails the `type` below `not`, and the integer branch's).
        "named-items-text-allowed": (
            {"type": "array", "items": {"type": ["integer", "string"], "enum": [5, "5"], "not": {"type": "integer"}}},
            "3.1.0",
            None,
            "/items/not/type",
            [(["5", "5"], "invalid")],
        ),
        "named-items-branch-refuses": (
            {
                "type": "array",
                "items": {
                    "type": ["integer", "string"],
                    "pattern": "^[0-9]+$",
                    "anyOf": [{"type": "integer", "enum": [5], "minimum": 10}, {"type": "string"}],
                },
            },
            "3.1.0",
            None,
            "/items/anyOf/0/type",
            [(["5", "5"], "invalid")],
        ),
        # An item schema that refuses every text, found in a union's branch: the branch that declares no
        # items admits the text, which is read so (the branch's enum refuses it).
        "named-items-union-refuses-texts": (
            {
                "type": "array",
                "anyOf": [
                    {"items": {"type": ["integer", "string"], "enum": [500], "maximum": 100}},
                    {"not": {"items": {"type": "integer"}}},
                ],
            },
            "3.1.0",
            None,
            "/anyOf/0/items/enum",
            [(["500"], "invalid")],
        ),
        # Integers past 64 bits are those integers; every member of a long enum is read.
        "named-big-integer": (
            {"type": ["integer", "string"], "enum": [123456789012345678901234567890, "x"]},
            "3.1.0",
            None,
            "/enum",
            [(["123456789012345678901234567890"], "valid"), (["123456789012345678901234567891"], "invalid")],
        ),
        "big-integer": (
            {"type": "integer", "enum": [-9223372036854775809]},
            "3.1.0",
            None,
            "/enum",
            [(["-9223372036854775809"], "valid"), (["-9223372036854775808"], "invalid")],
        ),
        "named-long-enum": (
            {"enum": [*range(1100), "all"]},
            "3.1.0",
            None,
            "/enum",
            [(["1023"], "valid"), (["1099"], "valid"), (["1100"], "invalid")],
        ),
    }
)

# A text whose number an `enum` or `const` under `not` or `if` names reads as its text too, which the
# schema allows, and so does a list item whose schema admits the text as well as the number: the
# `const` checked under `not` and `if` fails for the text, the item's passes.
SHAPES.update(
    {
        "not-const": ({"not": {"const": 5}}, "3.1.0", None, "/not/const", [(["5"], "invalid"), (["6"], "invalid")]),
        "not-enum": ({"not": {"enum": [5]}}, "3.1.0", None, "/not/enum", [(["5"], "invalid")]),
        "if-const": ({"if": {"const": 5}, "then": {"maximum": 3}}, "3.1.0", None, "/if/const", [(["5"], "invalid")]),
        "text-const-items": (
            {"type": "array", "items": {"type": ["integer", "string"], "const": "5"}},
            "3.1.0",
            None,
            "/items/const",
            [(["5", "5"], "valid"), (["6", "6"], "invalid")],
        ),
    }
)


# Where a value goes: (location, the parameter's or field's own style fields, how texts are spelled).
def joined(separator, prefix=""):
    return lambda name, texts: prefix + separator.join(texts)


PLACES = {
    "query-form": ("query", {}, "repeated"),
    "query-form-joined": ("query", {"explode": False}, joined(",")),
    "query-spaceDelimited": ("query", {"style": "spaceDelimited"}, joined("%20")),
    "query-pipeDelimited": ("query", {"style": "pipeDelimited"}, joined("|")),
    "query-deepObject-indexed": ("query", {"style": "deepObject"}, "indexed"),
    "query-deepObject-empty": ("query", {"style": "deepObject"}, "empty"),
    "query-deepObject-plain": ("query", {"style": "deepObject"}, "repeated"),
    "header": ("header", {}, joined(", ")),
    "cookie": ("cookie", {"explode": False}, joined(",")),
    "path-simple": ("path", {}, joined(",")),
    "path-label": ("path", {"style": "label"}, joined(",", ".")),
    "path-matrix": ("path", {"style": "matrix"}, lambda name, texts: f";{name}=" + ",".join(texts)),
    # A form-style query reads its own name only: "v[]" is another parameter's name.
    "query-form-empty": ("query", {}, "empty"),
    "form": ("form", {}, "repeated"),
    "form-indexed": ("form", {}, "indexed"),
    "form-empty": ("form", {}, "empty"),
    "multipart-indexed": ("multipart", {}, "indexed"),
    "multipart-empty": ("multipart", {}, "empty"),
    "form-joined": ("form", {"style": "form", "explode": False}, joined(",")),
    "form-pipeDelimited": ("form", {"style": "pipeDelimited", "explode": False}, joined("|")),
    "multipart": ("multipart", {}, "repeated"),
}
BODY_MEDIA = {"form": "application/x-www-form-urlencoded", "multipart": "multipart/form-data"}
# Places whose spelling names no value of the parameter: nothing is read there.
UNREAD_PLACES = ("query-form-empty",)


def place(where, fields, schema, version, components, name="v"):
    """The document holding `schema` as parameter or field `name`, and the target counting it."""
    if where in BODY_MEDIA:
        content = {"schema": {"type": "object", "properties": {name: schema}}}
        if fields:
            content["encoding"] = {name: fields}
        document = openapi({"requestBody": {"content": {BODY_MEDIA[where]: content}}}, schemas=components, version=version)
        return document, BODY_MEDIA[where], f"/properties/{name}"
    parameter = {"name": name, "in": where, "schema": schema, **fields}
    if where == "path":
        parameter["required"] = True
    path = f"/x/{{{name}}}" if where == "path" else "/x"
    return openapi({"parameters": [parameter]}, path=path, schemas=components, version=version), name, ""


def pairs_of(spelling, name, texts):
    if spelling == "repeated":
        return [(name, t) for t in texts]
    if spelling == "indexed":
        return [(f"{name}[{i}]", t) for i, t in enumerate(texts)]
    if spelling == "empty":
        return [(f"{name}[]", t) for t in texts]
    return [(name, spelling(name, texts))]


def request(where, spelling, texts, name="v"):
    """(url, headers, body) carrying `texts` as the value of `name`."""
    pairs = pairs_of(spelling, name, texts)
    if where == "query":
        return "/x?" + "&".join(f"{k}={v}" for k, v in pairs), {}, None
    if where == "path":
        return "/x/" + pairs[0][1], {}, None
    if where == "header":
        return "/x", {name: pairs[0][1]}, None
    if where == "cookie":
        return "/x", {"Cookie": f"{name}={pairs[0][1]}"}, None
    if where == "form":
        return "/x", FORM, "&".join(f"{k}={v}" for k, v in pairs).encode()
    return "/x", MULTIPART, multipart(pairs)


def applies(spelling, shape, texts):
    """Whether the place can spell the texts for the shape: a list in brackets ("v[0]", "v[]") is
    always a list, so a scalar, or a lone text of a shape that admits one, is written by its plain
    name alone."""
    if spelling not in ("indexed", "empty"):
        return True
    return shape != "scalar" and not (len(texts) == 1 and shape != "list")


def value_rows():
    for place_name, (where, fields, spelling) in PLACES.items():
        for shape, (schema, version, components, keyword, cases) in SHAPES.items():
            for texts, expected in cases:
                if not applies(spelling, shape, texts):
                    continue
                document, target, prefix = place(where, fields, schema, version, components)
                yield pytest.param(
                    document,
                    target,
                    request(where, spelling, texts),
                    keyword if keyword.startswith("/components/") else prefix + keyword,
                    "untraced" if place_name in UNREAD_PLACES else expected,
                    id=f"{place_name}-{shape}-{'-'.join(texts)}",
                )


# Objects whose members are typed per union branch, and an object whose member is itself a
# list-or-restricted-string, each in every place an object can be written.
MEMBER_UNION = {"type": "object", "properties": {"m": {"oneOf": [INTEGERS, ALL]}}}
OBJECT_SHAPES = {
    "kinds": (
        KINDS,
        "/anyOf",
        [([("kind", "a"), ("n", "5")], "valid"), ([("kind", "b"), ("n", "abc")], "valid"), ([("kind", "a"), ("n", "abc")], "invalid")],
    ),
    "member-union": (
        MEMBER_UNION,
        "/properties/m/oneOf",
        [
            ([("m", "all")], "valid"),
            ([("m", "5")], "valid"),
            ([("m", "1"), ("m", "2")], "valid"),
            ([("m", "some")], "invalid"),
        ],
    ),
    # Each member's reading is its own: five list-or-restricted-string members each sent once
    # (more readings than are tried of one whole), and a valid member beside an invalid one.
    "five-unions": (
        {"type": "object", "properties": {f"m{i}": {"oneOf": [INTEGERS, ALL]} for i in range(5)}},
        "/properties/m0/oneOf",
        [([(f"m{i}", "5") for i in range(5)], "valid"), ([("m0", "5"), *((f"m{i}", "all") for i in range(1, 5))], "valid")],
    ),
    "beside-invalid": (
        {"type": "object", "properties": {"m": {"oneOf": [INTEGERS, ALL]}, "n": INTEGER}},
        "/properties/m/oneOf",
        [([("m", "5"), ("n", "x")], "valid")],
    ),
}


# A member read as the number its `enum` or `const` names (members named a: m carries lists).
for name, (schema, _, _, keyword) in NAMED_NUMBERS.items():
    if name != "ref":
        OBJECT_SHAPES[f"named-{name}"] = (
            {"type": "object", "properties": {"a": schema}},
            "/properties/a" + keyword,
            [([("a", "5")], "valid"), ([("a", "6")], "invalid")],
        )


# Members that no `properties` names are read by the subschema that applies to them: that of the
# `patternProperties` pattern their name matches, else `additionalProperties`, through references and
# composition, beside declared properties too. Members named m carry lists (no delimited place holds
# one), those named a scalars.
LIST_OR_EMPTY = {"anyOf": [INTEGERS, {"type": "string", "maxLength": 0}]}
OBJECT_SHAPES.update(
    {
        "additional-integer": (
            {"type": "object", "additionalProperties": INTEGER},
            "/additionalProperties/type",
            [([("a", "5")], "valid"), ([("a", "5"), ("a2", "-7")], "valid"), ([("a", "x")], "invalid")],
        ),
        "additional-boolean": (
            {"type": "object", "additionalProperties": {"type": "boolean"}},
            "/additionalProperties/type",
            [([("a", "true")], "valid"), ([("a", "maybe")], "invalid")],
        ),
        "additional-list": (
            {"type": "object", "additionalProperties": INTEGERS},
            "/additionalProperties/items/type",
            [([("m", "1"), ("m", "2")], "valid"), ([("m", "5")], "valid"), ([("m", "1"), ("m", "x")], "both")],
        ),
        "additional-list-or-empty": (
            {"type": "object", "additionalProperties": LIST_OR_EMPTY},
            "/additionalProperties/anyOf",
            [([("m", "1"), ("m", "2")], "valid"), ([("m", "")], "valid"), ([("m", "x")], "invalid")],
        ),
        "pattern-integer": (
            {"type": "object", "patternProperties": {"^a": INTEGER}},
            "/patternProperties/^a/type",
            [([("a", "5")], "valid"), ([("a", "x")], "invalid")],
        ),
        "pattern-list": (
            {"type": "object", "patternProperties": {"^m": INTEGERS, "^z": {"type": "string"}}},
            "/patternProperties/^m/items/type",
            [([("m", "1"), ("m", "2")], "valid")],
        ),
        # Of the subschemas whose patterns a name matches, the one admitting fewest types reads it.
        "patterns-overlapping": (
            {"type": "object", "patternProperties": {".": {"minLength": 0}, "^a": INTEGER}},
            "/patternProperties/^a/type",
            [([("a", "5")], "valid")],
        ),
        "properties-and-additional": (
            {"type": "object", "properties": {"b": {"type": "string"}}, "additionalProperties": INTEGER},
            "/additionalProperties/type",
            [([("b", "x"), ("a", "5")], "valid"), ([("b", "x"), ("a", "y")], "invalid")],
        ),
        # A name no pattern matches is refused beside the patterns, whose members still read by them.
        "properties-patterns-closed": (
            {
                "type": "object",
                "properties": {"b": {"type": "string"}},
                "patternProperties": {"^a": INTEGER},
                "additionalProperties": False,
            },
            "/patternProperties/^a/type",
            [([("b", "x"), ("a", "5")], "valid"), ([("a", "y")], "invalid")],
        ),
        "additional-ref": (
            {"type": "object", "additionalProperties": {"$ref": "#/components/schemas/Count"}},
            "/components/schemas/Count/type",
            [([("a", "5")], "valid"), ([("a", "x")], "invalid")],
        ),
        "allOf-patterns": (
            {"allOf": [{"type": "object"}, {"patternProperties": {"^a": INTEGER}}]},
            "/allOf/1/patternProperties/^a/type",
            [([("a", "5")], "valid"), ([("a", "x")], "invalid")],
        ),
        "anyOf-null-additional": (
            {"anyOf": [{"type": "object", "additionalProperties": INTEGERS}, {"type": "null"}]},
            "/anyOf/0/additionalProperties/items/type",
            [([("m", "1"), ("m", "2")], "valid")],
        ),
    }
)


# Keywords over the whole object that weigh members together: the members are still each read by
# their own subschema first, so that no reading limit and no sibling decides a member's verdict. The
# shapes above whose members are written as lists carry each of them (`prefix` is where the
# shape's own keywords then stand).
WHOLE_KEYWORDS = {
    "allOf-required": (lambda schema: {**schema, "allOf": [{"required": [next(iter(schema["properties"]))]}]}, ""),
    "allOf-ref": (lambda schema: {"allOf": [{"$ref": "#/components/schemas/Base"}, schema]}, "/allOf/1"),
    "unevaluated": (lambda schema: {**schema, "unevaluatedProperties": False}, ""),
    "if-then": (lambda schema: {**schema, "if": {"required": ["z"]}, "then": {"required": ["y"]}}, ""),
}
COMPONENTS = {
    "Base": {"type": "object", "properties": {"z": INTEGER}},
    "Count": INTEGER,
    "Texts": {"type": "object", "properties": {"m": {"anyOf": [{"type": "array", "items": {"type": "string"}}, {"type": "string"}]}}},
}
for shape in ("member-union", "five-unions", "beside-invalid"):
    schema, keyword, cases = OBJECT_SHAPES[shape]
    for name, (wrap, prefix) in WHOLE_KEYWORDS.items():
        OBJECT_SHAPES[f"{shape}-{name}"] = (wrap(schema), prefix + keyword, cases)
# The whole object's own `enum` and `const`, and in 3.1 the keywords beside a reference to it, accept
# a member only as a list although its own subschema takes the text too.
TEXTS = COMPONENTS["Texts"]
AS_LIST = [([("m", "x")], "valid")]
OBJECT_SHAPES.update(
    {
        "whole-enum": ({**TEXTS, "enum": [{"m": ["x"]}]}, "/enum", AS_LIST),
        "whole-const": ({**TEXTS, "const": {"m": ["x"]}}, "/const", AS_LIST),
        # `not` holds when its check of m as a text fails: m is read as the list.
        "ref-beside-not": (
            {"$ref": "#/components/schemas/Texts", "not": {"properties": {"m": {"type": "string"}}, "required": ["m"]}},
            "/not/properties/m/type",
            [([("m", "x")], "invalid")],
        ),
        "ref-beside-dependent": ({"$ref": "#/components/schemas/Texts", "dependentSchemas": {"m": {"properties": {"m": {"type": "array"}}}}}, "/dependentSchemas", AS_LIST),
    }
)
# The same keywords beside a reference partway down a chain of references weigh the members too.
MIDDLES = {
    "not": ({"not": {"properties": {"m": {"type": "string"}}, "required": ["m"]}}, "/not/properties/m/type", "invalid"),
    "dependent": ({"dependentSchemas": {"m": {"properties": {"m": {"type": "array"}}}}}, "/dependentSchemas", "valid"),
    "const": ({"const": {"m": ["x"]}}, "/const", "valid"),
    "if-then": ({"if": {"properties": {"m": {"type": "string"}}, "required": ["m"]}, "then": False}, "/if/properties/m/type", "invalid"),
}
for middle, (keywords, keyword, expected) in MIDDLES.items():
    COMPONENTS[f"Mid-{middle}"] = {"$ref": "#/components/schemas/Texts", **keywords}
    OBJECT_SHAPES[f"ref-to-ref-beside-{middle}"] = (
        {"$ref": f"#/components/schemas/Mid-{middle}"},
        f"/components/schemas/Mid-{middle}{keyword}",
        [([("m", "x")], expected)],
    )
LIST_ONLY = {"whole-enum", "whole-const", "ref-beside-not", "ref-beside-dependent", *(f"ref-to-ref-beside-{m}" for m in MIDDLES)}


# Places that write a member's value as one piece of a delimited list, which holds no list.
PIECES = ("query-joined", "header", "header-exploded", "cookie", "path-simple")


def object_request(spelling, members):
    """How an object's members are written at each place (None: the place cannot write a list member)."""
    listed = len({k for k, _ in members}) < len(members) or any(v.isdigit() for k, v in members if k.startswith("m"))
    flat = ",".join(f"{k},{v}" for k, v in members)
    query = lambda pairs: ("/x?" + "&".join(f"{k}={v}" for k, v in pairs), {}, None)
    if spelling == "query-exploded":
        return query(members)
    if spelling == "query-deepObject":
        return query([(f"v[{k}]", v) for k, v in members])
    if spelling == "form-bracket":
        return "/x", FORM, "&".join(f"v[{k}]={v}" for k, v in members).encode()
    if spelling == "multipart-bracket":
        return "/x", MULTIPART, multipart([(f"v[{k}]", v) for k, v in members])
    if spelling == "form-body":
        return "/x", FORM, "&".join(f"{k}={v}" for k, v in members).encode()
    if spelling == "multipart-body":
        return "/x", MULTIPART, multipart(members)
    if listed and spelling in PIECES:
        return None
    if spelling == "query-joined":
        return query([("v", flat)])
    if spelling == "header":
        return "/x", {"v": flat}, None
    if spelling == "header-exploded":
        return "/x", {"v": ",".join(f"{k}={v}" for k, v in members)}, None
    if spelling == "cookie":
        return "/x", {"Cookie": "v=" + flat}, None
    return "/x/" + flat, {}, None


OBJECT_PLACES = {
    "query-exploded": ("query", {}),
    "query-deepObject": ("query", {"style": "deepObject"}),
    "query-joined": ("query", {"explode": False}),
    "header": ("header", {}),
    "header-exploded": ("header", {"explode": True}),
    "cookie": ("cookie", {"explode": False}),
    "path-simple": ("path", {}),
    "form-bracket": ("form", {}),
    "multipart-bracket": ("multipart", {}),
    "form-body": ("form", None),
    "multipart-body": ("multipart", None),
}


def object_rows():
    for place_name, (where, fields) in OBJECT_PLACES.items():
        for shape, (schema, keyword, cases) in OBJECT_SHAPES.items():
            for members, expected in cases:
                sent = object_request(place_name, members)
                if sent is None or (shape in LIST_ONLY and place_name in PIECES):
                    continue
                if fields is None:  # the object is the body itself
                    content = {BODY_MEDIA[where]: {"schema": schema}}
                    document = openapi({"requestBody": {"content": content}}, schemas=COMPONENTS, version="3.1.0")
                    target, prefix = BODY_MEDIA[where], ""
                else:
                    document, target, prefix = place(where, fields, schema, "3.1.0", COMPONENTS)
                name = "-".join(f"{k}{v}" for k, v in members)
                # Keywords reached through a reference are counted where they are written.
                at = keyword if keyword.startswith("/components/") else prefix + keyword
                yield pytest.param(document, target, sent, at, expected, id=f"{place_name}-{shape}-{name}")


# deepObject parameters that admit a list (Stripe's `expand`, a list of strings, and an object or
# a list), and one that admits an object or a scalar (Stripe's `created`).
EXPANDS = {"type": "array", "items": {"type": "string", "enum": ["a", "b"]}}
OBJECT_OR_LIST = {"anyOf": [{"type": "object", "properties": {"x": INTEGER}}, EXPANDS]}
CREATED = {"anyOf": [{"type": "object", "properties": {"gt": INTEGER}, "additionalProperties": False}, INTEGER]}
DEEP_ROWS = [
    ("expand-indexed", EXPANDS, "v[0]=a&v[1]=b", "/items/enum", "valid"),
    ("expand-indexed-wrong", EXPANDS, "v[0]=a&v[1]=c", "/items/enum", "both"),
    ("expand-empty", EXPANDS, "v[]=a&v[]=b", "/items/enum", "valid"),
    ("expand-plain", EXPANDS, "v=a&v=b", "/items/enum", "valid"),
    ("expand-named", EXPANDS, "v[x]=a", "/type", "invalid"),
    ("object-or-list-indexed", OBJECT_OR_LIST, "v[0]=a", "/anyOf", "valid"),
    ("object-or-list-object", OBJECT_OR_LIST, "v[x]=1", "/anyOf", "valid"),
    ("created-scalar", CREATED, "v=1600000000", "/anyOf", "valid"),
    ("created-object", CREATED, "v[gt]=1600000000", "/anyOf", "valid"),
    ("created-wrong", CREATED, "v=soon", "/anyOf", "invalid"),
]


def deep_rows():
    for name, schema, query, keyword, expected in DEEP_ROWS:
        document, target, _ = place("query", {"style": "deepObject"}, schema, "3.1.0", None)
        yield pytest.param(document, target, ("/x?" + query, {}, None), keyword, expected, id=f"deepObject-{name}")


# A list of objects in a form body written with empty brackets ("li[][price]=p"): a member named
# again starts the next item, other members fill the last one.
ITEMS = {"type": "array", "maxItems": 1, "items": {"type": "object", "properties": {"price": {"type": "string"}, "qty": INTEGER}}}
FORM_ITEMS = [
    ("one-item", "li[][price]=p&li[][qty]=1", "valid"),
    ("two-items", "li[][price]=p&li[][price]=q", "invalid"),
    ("indexed", "li[0][price]=p&li[1][price]=q", "invalid"),
]


def form_item_rows():
    for name, body, expected in FORM_ITEMS:
        document, target, prefix = place("form", {}, ITEMS, "3.1.0", None, name="li")
        yield pytest.param(document, target, ("/x", FORM, body.encode()), prefix + "/maxItems", expected, id=f"form-items-{name}")


# A multipart part whose media type is JSON is its JSON value: a scalar is not made a one-item list
# where the field admits the scalar (only a list-only field takes it as its one item).
JSON_PARTS = [
    ("list-or-all", {"oneOf": [INTEGERS, ALL]}, '"all"', "/oneOf", "valid"),
    ("list-or-all-list", {"oneOf": [INTEGERS, ALL]}, "[1, 2]", "/oneOf", "valid"),
    ("list-or-scalar", {"anyOf": [{**INTEGERS, "minItems": 2}, INTEGER]}, "5", "/anyOf", "valid"),
    ("list", INTEGERS, "5", "/items/type", "valid"),
    # A lone scalar also reads as the list of it (an object-or-list field's parts are JSON by default).
    ("object-or-list", {"anyOf": [{"type": "object", "properties": {"a": INTEGER}}, INTEGERS]}, "5", "/anyOf", "valid"),
]


def json_part_rows():
    for name, schema, text, keyword, expected in JSON_PARTS:
        # A part without a media type is JSON by default only where its field admits an object.
        for how in ("part", "encoding", *(("default",) if name.startswith("object") else ())):
            content = {"schema": {"type": "object", "properties": {"v": schema}}}
            header = "Content-Type: application/json\r\n" if how == "part" else ""
            if how == "encoding":
                content["encoding"] = {"v": {"contentType": "application/json"}}
            document = openapi({"requestBody": {"content": {BODY_MEDIA["multipart"]: content}}}, version="3.1.0")
            boundary = MULTIPART["Content-Type"].split("boundary=")[1]
            body = f'--{boundary}\r\nContent-Disposition: form-data; name="v"\r\n{header}\r\n{text}\r\n--{boundary}--\r\n'
            sent = ("/x", MULTIPART, body.encode())
            yield pytest.param(document, BODY_MEDIA["multipart"], sent, "/properties/v" + keyword, expected, id=f"json-{how}-{name}")


# Readings these places keep on purpose, each with its reason; a framework may read them otherwise.
KEPT = [
    (
        "cookie-exploded-list",
        place("cookie", {}, INTEGERS, "3.1.0", None),
        ("/x", {"Cookie": "v=1; v=2"}, None),
        "/type",
        "invalid",
        "a cookie's later pieces of the same name are not read, and an exploded cookie list is its text",
    ),
    (
        "deepObject-nested",
        place("query", {"style": "deepObject"}, ITEMS, "3.1.0", None),
        ("/x?v[0][price]=p", {}, None),
        "/type",
        "invalid",
        "a deepObject member is the text between the first '[' and the last ']' ('0][price'), traced as it stands",
    ),
    (
        "header-object-member-list",
        place("header", {}, MEMBER_UNION, "3.1.0", None),
        ("/x", {"v": "m,5"}, None),
        "/properties/m/oneOf",
        "invalid",
        "a member of an object in a delimited header is one piece, which holds no list",
    ),
]


def kept_rows():
    for name, (document, target, prefix), sent, keyword, expected, reason in KEPT:
        yield pytest.param(document, target, sent, prefix + keyword, expected, id=f"kept-{name}")


def verdict(document, target, sent, keyword):
    url, headers, body = sent
    counts = keyword_counts(document, url, headers, body).get((target, keyword))
    if counts is None:
        return "both"  # the report leaves out a keyword that both passed and failed
    return {(0, 0): "untraced"}.get(counts, "valid" if counts[1] == 0 else "invalid")


@pytest.mark.parametrize(
    ("document", "target", "sent", "keyword", "expected"), [*value_rows(), *object_rows(), *deep_rows(), *json_part_rows(), *form_item_rows(), *kept_rows()]
)
def test_every_place_reads_every_reading(document, target, sent, keyword, expected):
    assert verdict(document, target, sent, keyword) == expected
