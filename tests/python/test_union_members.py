"""Objects whose members are unions, in every place an object's members are written one by one (a
form body, a multipart body, either with lists in brackets, a deepObject query parameter, an exploded
query object): each member is read every way its schema allows, and the members' readings are chosen
at the cost of reading each member once per union branch, whatever their number. The rows are
generated: two union shapes (each member a list of integers, a list of booleans or the text "all"; two
object shapes that type the same members differently), written with `oneOf` and with `anyOf`, with 1
to 64 members, sent valid, invalid and half of each. Each row's verdicts are compared with those of a
small model of the readings: every combination of the members' readings for a few members, each
member's reading chosen by each branch's own subschema above that. No row is cut."""

import itertools
import json
import re

import pytest

from exchange_objects import Request, Response
from test_parameter_reading import BOUNDARY, multipart
from vantorel_community import CoverageMap

INTEGERS = {"type": "array", "items": {"type": "integer"}}
BOOLEANS = {"type": "array", "items": {"type": "boolean"}}
ALL = {"type": "string", "enum": ["all"]}
COUNTS = (1, 2, 3, 4, 5, 8, 16, 33, 64)
# Up to this many members the model tries every combination of their readings.
EXHAUSTIVE = 4


def member_unions(union, n, required=False):
    """FastAPI's Union[list[int], list[bool], Literal["all"]] as each of n members, optional or required."""
    schema = {"type": "object", "properties": {f"m{i}": {union: [INTEGERS, BOOLEANS, ALL]} for i in range(n)}}
    return {**schema, "required": [f"m{i}" for i in range(n)]} if required else schema


def object_shapes(union, n, required=True):
    """Shape a types each member as a list of integers or "all", shape b as an integer; each requires
    its kind, or (where a union's other branch may take the members alone) not."""
    a = {f"m{i}": {"anyOf": [INTEGERS, ALL]} for i in range(n)}
    b = {f"m{i}": {"type": "integer"} for i in range(n)}
    kind = {"required": ["kind"]} if required else {}
    return {
        union: [
            {"type": "object", "properties": {"kind": {"const": "a"}, **a}, **kind},
            {"type": "object", "properties": {"kind": {"const": "b"}, **b}, **kind},
        ]
    }


# The texts each member is sent with, cycled over the members: (valid, invalid).
MEMBER_TEXTS = {
    "member-unions": ([["1", "2"], ["true", "false"], ["5"], ["all"], ["true"]], [["x"], ["2", "true"], ["allx"]]),
    "object-shapes": ([["5"], ["-3"]], [["x"], ["1.5"]]),
}


def members_sent(shape, n, values):
    """[(name, texts)] of one request: every member valid, invalid, or alternately."""
    valid, invalid = MEMBER_TEXTS["object-shapes" if shape.startswith("object") else "member-unions"]
    if values == "valid-a":
        valid = [["1", "2"], ["all"], ["7"]]
    cycle = lambda texts, i: texts[i % len(texts)]
    members = [(f"m{i}", cycle(invalid if values == "invalid" or (values == "mixed" and i % 2) else valid, i))
               for i in range(n)]
    if shape.startswith("object"):
        # Shape b's members are integers; shape a's lists and "all" are sent with its kind.
        members.insert(0, ("kind", ["a" if values == "valid-a" else "b"]))
    return members


# The model: a small checker of the keywords these shapes use, and the readings of a member's texts.
def accepts(schema, value):
    if "const" in schema and value != schema["const"]:
        return False
    if "enum" in schema and value not in schema["enum"]:
        return False
    kind = schema.get("type")
    is_integer = isinstance(value, int) and not isinstance(value, bool)
    checks = {"integer": is_integer, "boolean": isinstance(value, bool), "string": isinstance(value, str),
              "array": isinstance(value, list), "object": isinstance(value, dict), None: True}
    if not checks[kind]:
        return False
    if isinstance(value, list) and "items" in schema and not all(accepts(schema["items"], v) for v in value):
        return False
    if isinstance(value, dict):
        if any(name not in value for name in schema.get("required", [])):
            return False
        if any(not accepts(schema["properties"][k], v) for k, v in value.items() if k in schema.get("properties", {})):
            return False
    if "anyOf" in schema and not any(accepts(b, value) for b in schema["anyOf"]):
        return False
    return "oneOf" not in schema or sum(accepts(b, value) for b in schema["oneOf"]) == 1


def typed(text, kind):
    if kind == "integer" and re.fullmatch(r"[+-]?\d+", text):
        return int(text)
    # Booleans are spelled as frameworks read them: true/false, 1/0, yes/no, on/off in any case.
    spellings = {"true": True, "1": True, "yes": True, "on": True, "false": False, "0": False, "no": False, "off": False}
    if kind == "boolean" and text.lower() in spellings:
        return spellings[text.lower()]
    return text


def branches_of(schema):
    return schema.get("anyOf", schema.get("oneOf", [schema]))


def readings(schema, texts):
    """Every value the texts read as by the member's schema: each list its branches type, and where
    one text is sent, each scalar it admits. In the order they are tried: scalars first."""
    out = []
    lists = [[typed(t, b["items"]["type"]) for t in texts] for b in branches_of(schema) if b.get("type") == "array"]
    # Several texts of a member that admits no list: one of them stands (the rows send those only where
    # the object's kind refuses the member's shape anyway).
    if len(texts) == 1 or not lists:
        for branch in branches_of(schema):
            if branch.get("type") in ("integer", "string") and typed(texts[-1], branch["type"]) not in out:
                out.append(typed(texts[-1], branch["type"]))
        if "const" in schema:
            out.append(texts[-1])
    return out + lists


def object_branches(schema):
    return schema["anyOf"] if "anyOf" in schema else schema["oneOf"] if "oneOf" in schema else [schema]


def model_verdicts(schema, members):
    """(whole valid, {member: valid}) by every combination of the members' readings under each object
    branch for a few members, by each member's reading chosen by the branch's own subschema for it above
    that. A member is valid where some reading of it satisfies its own subschema in some branch."""
    own = {}
    whole = False
    for branch in object_branches(schema):
        properties = branch["properties"]
        options = [readings(properties[name], texts) for name, texts in members]
        for (name, _), values in zip(members, options):
            own[name] = own.get(name, False) or any(accepts(properties[name], v) for v in values)
        if len(members) <= EXHAUSTIVE:
            combinations = itertools.product(*options)
        else:
            chosen = [next((v for v in values if accepts(properties[name], v)), values[0])
                      for (name, _), values in zip(members, options)]
            combinations = [chosen]
        whole = whole or any(accepts(schema, dict(zip([n for n, _ in members], c))) for c in combinations)
    return whole, own


# The four places, each as (document of the schema, request carrying the members).
def openapi(operation):
    operation["responses"] = {"200": {"description": "ok"}}
    return {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/x": {"post": operation}}}


def body(media_type):
    return lambda schema: openapi({"requestBody": {"content": {media_type: {"schema": schema}}}})


def query(**fields):
    return lambda schema: openapi({"parameters": [{"name": "q", "in": "query", "schema": schema, **fields}]})


def pairs(members, name=lambda m, texts: m):
    return [(name(m, texts), text) for m, texts in members for text in texts]


def brackets(member, texts):
    """The name of a list member's texts in brackets; a lone text, and the kind, by its plain name."""
    return f"{member}[]" if len(texts) > 1 else member


FORM = "application/x-www-form-urlencoded"
PLACES = {
    "form": (body(FORM), lambda m: ("/x", {"Content-Type": FORM}, "&".join(f"{k}={v}" for k, v in pairs(m)).encode())),
    "multipart": (
        body("multipart/form-data"),
        lambda m: ("/x", {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}, multipart(pairs(m))),
    ),
    # A list written in brackets, as PHP, Rails and qs write one: "m0[]=1&m0[]=2".
    "form-brackets": (
        body(FORM),
        lambda m: ("/x", {"Content-Type": FORM}, "&".join(f"{k}={v}" for k, v in pairs(m, brackets)).encode()),
    ),
    "multipart-brackets": (
        body("multipart/form-data"),
        lambda m: ("/x", {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}, multipart(pairs(m, brackets))),
    ),
    "deepObject": (
        query(style="deepObject"),
        lambda m: ("/x?" + "&".join(f"q[{k}]={v}" for k, v in pairs(m)), {}, None),
    ),
    "query-exploded": (query(), lambda m: ("/x?" + "&".join(f"{k}={v}" for k, v in pairs(m)), {}, None)),
}
SHAPES = {
    "member-unions": member_unions,
    "member-unions-required": lambda union, n: member_unions(union, n, required=True),
    "object-shapes": object_shapes,
    "object-shapes-optional": lambda union, n: object_shapes(union, n, required=False),
}
VALUES = {"member": ("valid", "invalid", "mixed"), "object": ("valid", "valid-a", "invalid", "mixed")}


def recorded(document, url, headers, content):
    """The target's keyword rows {schema_path: (valid, invalid)} and what says it was cut."""
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test" + url, "POST", content, headers), Response(200))
    [operation] = json.loads(coverage.generate_json_report())["operations"]
    [target] = operation["parameters"]
    rows = {row["schema_path"]: (row.get("valid", 0), row.get("invalid", 0)) for row in target.get("keywords", [])}
    cut = [d["kind"] for d in coverage.diagnostics() if d["kind"] == "partial_counts"]
    return rows, target.get("cut_short"), cut


def verdict(counts):
    return {(1, 0): "valid", (0, 1): "invalid"}.get(counts, f"counted {counts}")


def rows():
    for place, (document, request) in PLACES.items():
        for shape, make in SHAPES.items():
            for union in ("oneOf", "anyOf"):
                for n in COUNTS:
                    for values in VALUES[shape.split("-")[0]]:
                        yield pytest.param(place, shape, union, n, values, id=f"{place}-{shape}-{union}-{n}-{values}")


@pytest.mark.parametrize(("place", "shape", "union", "n", "values"), list(rows()))
def test_union_members_are_read_by_each_branch(place, shape, union, n, values):
    document, request = PLACES[place]
    schema = SHAPES[shape](union, n)
    members = members_sent(shape, n, values)
    whole, own = model_verdicts(schema, [(name, texts) for name, texts in members])
    counts, cut_short, partial = recorded(document(schema), *request(members))
    assert cut_short is None and partial == []
    if shape.startswith("member"):
        assert verdict(counts["/properties"]) == ("valid" if whole else "invalid")
        got = {name: verdict(counts[f"/properties/{name}/{union}"]) for name, _ in members}
        assert got == {name: "valid" if ok else "invalid" for name, ok in own.items()}
    else:
        assert verdict(counts[f"/{union}"]) == ("valid" if whole else "invalid")


# Object-level branches that each type a different member: only a mixed reading of the members (one
# member read one way, the rest the other) satisfies exactly one branch.
INTEGER_OR_TEXT = {"type": ["integer", "string"]}
LIST_OR_TEXT = {"oneOf": [INTEGERS, {"type": "string"}]}


def one_member_typed(member, kind, n, required=False):
    names = [f"f{i}" for i in range(n)]
    return {
        "type": "object",
        "properties": {name: member for name in names},
        "oneOf": [{"properties": {name: {"type": kind}}, **({"required": [name]} if required else {})} for name in names],
    }


WEIGHED = {
    "two-integer-or-text": one_member_typed(INTEGER_OR_TEXT, "integer", 2),
    "two-list-or-text": one_member_typed(LIST_OR_TEXT, "array", 2),
    "six-list-or-text-required": one_member_typed(LIST_OR_TEXT, "array", 6, required=True),
    "sixteen-integer-or-text": one_member_typed(INTEGER_OR_TEXT, "integer", 16),
    "400-integer-or-text": one_member_typed(INTEGER_OR_TEXT, "integer", 400),
}


def siblings(member=INTEGER_OR_TEXT, **keywords):
    """Members a, b, c under sibling keywords over the whole, each wanting another member read its other way."""
    return {"type": "object", "properties": {name: member for name in "abc"}, **keywords}


TEXT, INTEGER = {"type": "string"}, {"type": "integer"}
B_INTEGER_C_TEXT = {"properties": {"b": INTEGER, "c": TEXT}}
WEIGHED |= {
    "siblings-oneOf-anyOf": siblings(oneOf=[{"properties": {"a": TEXT}}], anyOf=[B_INTEGER_C_TEXT]),
    "siblings-oneOf-if": siblings(
        oneOf=[{"properties": {"a": TEXT}}], **{"if": {"properties": {"b": INTEGER}}, "then": {"properties": {"c": TEXT}}}
    ),
    "siblings-anyOf-allOf-anyOf": siblings(anyOf=[{"properties": {"a": TEXT}}], allOf=[{"anyOf": [B_INTEGER_C_TEXT]}]),
    "siblings-const": siblings(
        {"type": ["boolean", "integer", "string"]},
        oneOf=[{"properties": {"a": {"const": "1"}}}],
        anyOf=[{"properties": {"b": {"const": 1}, "c": {"const": "1"}}}],
    ),
}


@pytest.mark.parametrize("place", ["form", "multipart", "deepObject", "query-exploded"])
@pytest.mark.parametrize("shape", list(WEIGHED))
def test_members_weighed_by_object_branches_read_mixed(place, shape):
    document, request = PLACES[place]
    schema = WEIGHED[shape]
    members = [(name, ["1"]) for name in schema["properties"]]
    counts, cut_short, partial = recorded(document(schema), *request(members))
    weighing = [keyword for keyword in ("/oneOf", "/anyOf", "/allOf", "/then") if keyword in counts]
    assert ([verdict(counts[k]) for k in weighing], cut_short, partial) == (["valid"] * len(weighing), None, [])


# Many list-or-text members under one keyword over the whole that refuses them all read as text (m0 a
# text; the last not a list), every member sent "x" (each member's own schema leaves it the text alone)
# or m0 "5" and the last "7" (a reading the keyword accepts: m0 or the last as a one-item list). The
# choice answers both, uncut, whatever the number of members.
LIST_OR_INTEGERS = {"type": ["array", "string"], "items": {"type": "integer"}}


def weighing(keyword, last):
    then = {"properties": {last: {"type": "array"}}, "required": [last]}
    return {
        "not": {"not": {"properties": {"m0": {"type": "string"}}}},
        "if": {"if": {"properties": {"m0": {"type": "string"}}}, "then": then},
        "dependentSchemas": {"dependentSchemas": {"m0": then}},
        # Only m0 and the last read as lists together: two members away from their own readings.
        "if-else": {"if": {"properties": {"m0": {"type": "array"}}}, "then": then, "else": False},
    }[keyword]


# The row each keyword's verdict on the whole shows in: (valid, invalid) of the whole valid, and invalid.
WEIGHING_ROWS = {
    "not": ("/not/properties", {(0, 1), (0, 0)}, {(1, 0)}),
    "if": ("/then/properties", {(1, 0), (0, 0)}, {(0, 1)}),
    "dependentSchemas": ("/dependentSchemas", {(1, 0)}, {(0, 1)}),
    "if-else": ("/if/properties", {(1, 0)}, {(0, 1)}),
}


@pytest.mark.parametrize("place", ["form", "multipart", "deepObject", "query-exploded"])
@pytest.mark.parametrize("keyword", list(WEIGHING_ROWS))
@pytest.mark.parametrize("n", [8, 14, 16, 24, 64, 200])
@pytest.mark.parametrize("values", ["all-x", "m0-and-last-read-as-lists"])
def test_members_weighed_by_a_keyword_over_the_whole_are_answered_uncut(place, keyword, n, values):
    document, request = PLACES[place]
    names = [f"m{i}" for i in range(n)]
    schema = {"type": "object", "properties": {name: LIST_OR_INTEGERS for name in names}, **weighing(keyword, names[-1])}
    texts = {name: "x" for name in names}
    if values != "all-x":
        texts |= {"m0": "5", names[-1]: "7"}
    counts, cut_short, partial = recorded(document(schema), *request([(name, [texts[name]]) for name in names]))
    row, valid, invalid = WEIGHING_ROWS[keyword]
    assert (counts.get(row, (0, 0)) in (invalid if values == "all-x" else valid), cut_short, partial) == (True, None, [])


# Each member FastAPI's union, or a list of integers or an integer (every "5" then reads two ways, both
# of which its own schema accepts).
BRACKET_MEMBERS = {
    "fastapi": (lambda union: {union: [INTEGERS, BOOLEANS, ALL]}, ("5", "true", "all")),
    "list-or-integer": (lambda union: {union: [INTEGERS, {"type": "integer"}]}, ("5",)),
}


@pytest.mark.parametrize("n", [8, 10, 20, 64, 200])
@pytest.mark.parametrize("encoding", [None, "deepObject"])
@pytest.mark.parametrize("union", ["oneOf", "anyOf"])
@pytest.mark.parametrize("member", list(BRACKET_MEMBERS))
@pytest.mark.parametrize("bad", [None, 0, "middle"])
def test_a_form_fields_object_of_union_members_in_brackets_is_chosen_per_member(n, encoding, union, member, bad):
    """k=1&o[m0]=5&o[m1]=5&...: each member read by its own union, one member "x" (or none)."""
    make, cycle = BRACKET_MEMBERS[member]
    members = {"type": "object", "properties": {f"m{i}": make(union) for i in range(n)}}
    schema = {"type": "object", "properties": {"k": {"type": "integer"}, "o": members}}
    media = {"schema": schema, **({"encoding": {"o": {"style": encoding}}} if encoding else {})}
    document = openapi({"requestBody": {"content": {FORM: media}}})
    texts = {f"m{i}": cycle[i % len(cycle)] for i in range(n)}
    wrong = {None: None, 0: "m0", "middle": f"m{n // 2}"}[bad]
    if wrong:
        texts[wrong] = "x"
    body = "k=1&" + "&".join(f"o%5B{name}%5D={text}" for name, text in texts.items())
    counts, cut_short, partial = recorded(document, "/x", {"Content-Type": FORM}, body.encode())
    assert (cut_short, partial) == (None, [])
    assert verdict(counts["/properties/o/properties"]) == ("invalid" if wrong else "valid")
    got = {name: verdict(counts[f"/properties/o/properties/{name}/{union}"]) for name in texts}
    assert got == {name: "invalid" if name == wrong else "valid" for name in texts}


# Members a, b, d each an integer or a list of integers, c read by an object-level union (an integer of
# at least 10, or a text), and a keyword over the whole that wants a and b read as lists and d as an
# integer: a=5&b=6&d=7&c=5 is valid only as a=[5], b=[6], d=7, c="5", a reading the union's first
# branch refuses and that two members read away from their own choice make.
INTEGER_OR_INTEGERS = {"type": ["integer", "array"], "items": INTEGER}
WANTED = {"properties": {"a": {"type": "array"}, "b": {"type": "array"}, "d": INTEGER}}
REFUSED = {
    "anyOf": [
        {"properties": {"a": INTEGER}, "required": ["a"]},
        {"properties": {"b": INTEGER}, "required": ["b"]},
        {"properties": {"d": {"type": "array"}}, "required": ["d"]},
    ]
}
OVER_THE_WHOLE = {
    "not": {"not": REFUSED},
    "not-not": {"not": {"not": WANTED}},
    "if-then": {"if": {"required": ["a"]}, "then": WANTED},
    "dependentSchemas": {"dependentSchemas": {"a": WANTED}},
    "allOf-not": {"allOf": [{"not": REFUSED}]},
}


def c_by_union(union, keyword, version):
    member = INTEGER_OR_INTEGERS
    if version == "3.0":
        member = {"anyOf": [INTEGER, {"type": "array", "items": INTEGER}]}
    c = [{"properties": {"c": {"type": "integer", "minimum": 10}}}, {"properties": {"c": TEXT}}]
    return {"type": "object", "properties": {"a": member, "b": member, "d": member}, union: c, **OVER_THE_WHOLE[keyword]}


def union_rows():
    for place in ("form", "multipart", "deepObject", "query-exploded"):
        for union in ("anyOf", "oneOf"):
            for keyword in OVER_THE_WHOLE:
                for version in ("3.1", "3.0"):
                    if version == "3.0" and keyword not in ("not", "allOf-not"):
                        continue  # 3.0 has no conditions nor dependentSchemas
                    for sent, valid in (("5", True), ("x", False)):
                        yield pytest.param(place, union, keyword, version, sent, valid,
                                           id=f"{place}-{union}-{keyword}-{version}-a{sent}")


def whole_verdict(document, url, headers, content):
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test" + url, "POST", content, headers), Response(200))
    counts = coverage.statistic()["parameters"]
    cut = [d["kind"] for d in coverage.diagnostics() if d["kind"] == "partial_counts"]
    return {(1, 0): "valid", (0, 1): "invalid"}.get((counts["positive"], counts["negative"])), cut


@pytest.mark.parametrize(("place", "union", "keyword", "version", "sent", "valid"), list(union_rows()))
def test_members_read_away_from_their_own_choice_under_a_later_branch_of_the_whole(
    place, union, keyword, version, sent, valid
):
    document, request = PLACES[place]
    doc = document(c_by_union(union, keyword, version))
    if version == "3.0":
        doc["openapi"] = "3.0.3"
    members = [("a", [sent]), ("b", ["6"]), ("d", ["7"]), ("c", ["5"])]
    assert whole_verdict(doc, *request(members)) == ("valid" if valid else "invalid", [])


# An allOf of per-member anyOfs (an integer of at least 10, or a list of integers), the odd members sent
# 5 (a one-item list) and the even 50: each anyOf names one member, so the choice is each member's
# (every combination of the branches would be 2^width readings).
@pytest.mark.parametrize("place", ["form", "multipart", "deepObject", "query-exploded"])
@pytest.mark.parametrize("width", [14, 16, 32, 64])
def test_an_allof_of_per_member_unions_is_answered_uncut(place, width):
    document, request = PLACES[place]
    each = [
        {"anyOf": [{"properties": {f"m{i}": {"type": "integer", "minimum": 10}}}, {"properties": {f"m{i}": INTEGERS}}]}
        for i in range(width)
    ]
    members = [(f"m{i}", ["5" if i % 2 else "50"]) for i in range(width)]
    assert whole_verdict(document({"type": "object", "allOf": each}), *request(members)) == ("valid", [])


# A form or multipart field that is a list of objects whose members are unions, sent in brackets
# (arr[0][m0]=5&arr[0][m1]=5&arr[1][m0]=5...): every member "5" reads as an integer or a one-item list
# (which minItems refuses), so k members across the list would make 2^k lists. Valid, invalid with one
# member "x", and valid with one member sent twice (its two texts the list its first branch wants).
LIST_OR_INTEGER_MEMBER = {"anyOf": [{"type": "array", "items": INTEGER, "minItems": 2}, INTEGER]}


@pytest.mark.parametrize("place", ["form", "multipart", "form-deepObject"])
@pytest.mark.parametrize("k", [4, 8, 12, 16, 64])
@pytest.mark.parametrize("sent", ["all-5", "one-x", "one-twice"])
def test_a_bracketed_list_of_objects_of_union_members_is_answered_uncut(place, k, sent):
    item = {"type": "object", "properties": {f"m{j}": LIST_OR_INTEGER_MEMBER for j in range(2)}}
    schema = {"type": "object", "properties": {"arr": {"type": "array", "items": item}}}
    pairs = [(f"arr[{i}][m{j}]", "5") for i in range(k // 2) for j in range(2)]
    if sent == "one-x":
        pairs[len(pairs) // 2] = (pairs[len(pairs) // 2][0], "x")
    if sent == "one-twice":
        pairs.insert(len(pairs) // 2, (pairs[len(pairs) // 2][0], "6"))
    members = [(name, [text]) for name, text in pairs]
    document, request = PLACES["multipart" if place == "multipart" else "form"]
    doc = document(schema)
    if place == "form-deepObject":
        doc["paths"]["/x"]["post"]["requestBody"]["content"][FORM]["encoding"] = {"arr": {"style": "deepObject"}}
    assert whole_verdict(doc, *request(members)) == ("invalid" if sent == "one-x" else "valid", [])


# A oneOf of K object branches, each typing 8 members as a list-or-text or an integer-or-text by its
# position, with a const kind and a not: each branch reads the members its own way (K readings of the
# whole). Every member "x": invalid with a kind no branch names, valid with the last branch's kind.
def branches_of_union_members(count):
    def branch(i):
        members = {f"m{j}": LIST_OR_INTEGERS if (i + j) % 2 == 0 else INTEGER_OR_TEXT for j in range(8)}
        return {"type": "object", "properties": {"kind": {"const": f"k{i}"}, **members}, "required": ["kind"],
                "not": {"properties": {"m1": INTEGER}, "required": ["m1"]}}

    return {"oneOf": [branch(i) for i in range(count)]}


@pytest.mark.parametrize("place", ["form", "multipart", "deepObject", "query-exploded"])
@pytest.mark.parametrize("count", [10, 50, 100, 200])
@pytest.mark.parametrize("kind", ["x", "last"])
def test_branches_of_union_members_are_each_read_once_and_answered(place, count, kind):
    document, request = PLACES[place]
    members = [("kind", ["x" if kind == "x" else f"k{count - 1}"])] + [(f"m{j}", ["x"]) for j in range(8)]
    verdict = whole_verdict(document(branches_of_union_members(count)), *request(members))
    assert verdict == ("invalid" if kind == "x" else "valid", [])


# A bracketed list whose items' members must each take their own union branch: `items` checks each item
# alone, so each member reads the earliest way its own subschema accepts, whatever the others took.
# Z_LIST_OR_TEXT: "z" is text only; "1" a list of integers only. FOUR_WAYS: "5" an integer (minimum 3),
# "1" a one-item list, "z" text, two booleans a list. Each valid by the document.
Z_LIST_OR_TEXT = {"anyOf": [{"type": "array", "items": {"type": "boolean"}, "minItems": 2}, INTEGERS,
                            {"type": "string", "pattern": "^z"}]}
FOUR_WAYS = {"anyOf": [{"type": "array", "items": {"type": "boolean"}, "minItems": 2},
                       {"type": "integer", "minimum": 3}, {"type": "array", "items": INTEGER, "maxItems": 1},
                       {"type": "string", "pattern": "^z"}]}
ITEMS_APART = {
    "z-then-1": (Z_LIST_OR_TEXT, "arr[0][m0]=z&arr[1][m0]=1"),
    "1-then-z": (Z_LIST_OR_TEXT, "arr[1][m0]=1&arr[0][m0]=z"),
    "z-1-z": (FOUR_WAYS, "arr[0][m0]=z&arr[1][m0]=1&arr[2][m0]=z"),
    "two-members-each": (FOUR_WAYS, "arr[0][m0]=z&arr[0][m1]=1&arr[1][m0]=5&arr[1][m1]=z&arr[2][m0]=z&arr[2][m1]=5"),
    "booleans-beside": (FOUR_WAYS, "arr[0][m0]=1&arr[0][m1]=true&arr[0][m1]=false&arr[0][m2]=5"),
    "zz-1-z-z": (FOUR_WAYS, "arr[0][m0]=zz&arr[1][m0]=1&arr[2][m0]=z&arr[3][m0]=z"),
}


@pytest.mark.parametrize("place", ["form", "multipart", "form-deepObject"])
@pytest.mark.parametrize("row", list(ITEMS_APART))
def test_a_bracketed_lists_items_each_take_their_own_reading(place, row):
    member, sent = ITEMS_APART[row]
    item = {"type": "object", "properties": {f"m{j}": member for j in range(3)}}
    schema = {"type": "object", "properties": {"arr": {"type": "array", "items": item}}}
    document, request = PLACES["multipart" if place == "multipart" else "form"]
    doc = document(schema)
    if place == "form-deepObject":
        doc["paths"]["/x"]["post"]["requestBody"]["content"][FORM]["encoding"] = {"arr": {"style": "deepObject"}}
    members = [(name, [text]) for name, text in (pair.split("=") for pair in sent.split("&"))]
    assert whole_verdict(doc, *request(members)) == ("valid", [])


# Each item takes the earliest reading its own subschema accepts: "5" the integer (not the one-item list
# every union's third branch together would make of both), "1" the one-item list.
def test_each_item_takes_its_earliest_accepted_reading():
    item = {"type": "object", "properties": {"m0": FOUR_WAYS}}
    schema = {"type": "object", "properties": {"arr": {"type": "array", "items": item}}}
    document, request = PLACES["form"]
    rows, cut_short, cut = recorded(document(schema), *request([("arr[0][m0]", ["1"]), ("arr[1][m0]", ["5"])]))
    at = "/properties/arr/items/properties/m0/anyOf"
    assert (rows[f"{at}/1/minimum"], rows[f"{at}/2/maxItems"], cut) == ((1, 0), (1, 0), [])


# The oneOf of K object branches of union members, far past what the call's pool pays for on every road:
# each branch's walk of the whole's evaluation is drawn from the pool, so it is answered or cut, and a
# cut is said.
@pytest.mark.parametrize("place", ["form", "deepObject"])
def test_many_branches_of_union_members_are_answered_or_said_cut(place):
    document, request = PLACES[place]
    members = [("kind", ["x"])] + [(f"m{j}", ["x"]) for j in range(8)]
    doc = document(branches_of_union_members(3200))
    rows, cut_short, cut = recorded(doc, *request(members))
    verdict_, said = whole_verdict(doc, *request(members))
    assert verdict_ == "invalid" or (verdict_ is None and cut_short and said == ["partial_counts"])
