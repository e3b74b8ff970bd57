"""Every piece of work one exchange does draws on its one pool: the readings tried before a value is
traced, the failures a response body takes back, the names propertyNames checks; and a value whose
check ran out is named as cut on every road it can take. What one exchange held back is gone when it
ends: a later one counts as it would on a fresh thread."""

import json
import random
import re
import threading

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

BOUNDARY = "b0undary"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
MULTIPART = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}


def fan_out(depth, leaf=None, combinator="allOf", loop=False):
    """s0..s_depth, each level a combinator of two references to the one below (and, with `loop`, one
    back to itself). A trace walks s0 once per value; a check without the trace's memo 2^depth times."""
    schemas = {"s0": leaf or {"type": "integer"}}
    for i in range(1, depth + 1):
        branches = [{"$ref": f"#/components/schemas/s{i - 1}"}] * 2
        if loop:
            branches.append({"$ref": f"#/components/schemas/s{i}"})
        schemas[f"s{i}"] = {combinator: branches}
    return schemas


def top(depth):
    return {"$ref": f"#/components/schemas/s{depth}"}


def openapi(operation, schemas, path="/x"):
    operation.setdefault("responses", {"200": {"description": "ok"}})
    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {path: {"post": operation}},
        "components": {"schemas": schemas},
    }


def multipart(fields):
    lines = []
    for name, value in fields:
        lines += [f"--{BOUNDARY}", f'Content-Disposition: form-data; name="{name}"', "", value]
    lines.append(f"--{BOUNDARY}--")
    return ("\r\n".join(lines) + "\r\n").encode()


def partial_counts(coverage):
    return [(d["at"]["in"], d["values"]) for d in coverage.diagnostics() if d["kind"] == "partial_counts"]


def cut_short(coverage):
    (operation,) = coverage.operation_reports()
    return [p.get("cut_short") for p in operation.get("parameters", [])] + [
        b.get("cut_short") for r in operation["responses"] for b in r.get("bodies", [])
    ]


# Union models whose branches type the member n differently, so that a value reads one way per branch
# and each reading is asked before one is traced: the integer reading first, through the fan-out
# chain, which the trace walks once but a reading's check 2^depth times over; then the string one.
def kinds(depth, other):
    def branch(n):
        return {"type": "object", "properties": {"kind": {"type": "string"}, "n": n}, "required": ["kind", "n"]}

    return {"anyOf": [branch({"type": "integer", "allOf": [top(depth)]}), branch(other)]}


def reading_rows():
    """(id, operation of (depth, other branch's n), path template, url, headers, body)."""

    def parameter(where, **fields):
        return lambda d, o: {"parameters": [{"name": "f", "in": where, "schema": kinds(d, o),
                                             "required": where == "path", **fields}]}

    def body(media_type):
        return lambda d, o: {"requestBody": {"content": {media_type: {"schema": kinds(d, o)}}}}

    pairs = [("kind", "a"), ("n", "5")]
    form = "&".join(f"{k}={v}" for k, v in pairs).encode()
    yield "query-exploded", parameter("query"), "/x", "/x?kind=a&n=5", {}, None
    yield "query-deepObject", parameter("query", style="deepObject"), "/x", "/x?f[kind]=a&f[n]=5", {}, None
    yield "query-joined", parameter("query", explode=False), "/x", "/x?f=kind,a,n,5", {}, None
    yield "header", parameter("header"), "/x", "/x", {"f": "kind,a,n,5"}, None
    yield "cookie", parameter("cookie", explode=False), "/x", "/x", {"Cookie": "f=kind,a,n,5"}, None
    yield "path-simple", parameter("path"), "/x/{f}", "/x/kind,a,n,5", {}, None
    yield "path-label", parameter("path", style="label"), "/x/{f}", "/x/.kind,a,n,5", {}, None
    yield "path-matrix", parameter("path", style="matrix"), "/x/{f}", "/x/;f=kind,a,n,5", {}, None
    yield "form-body", body("application/x-www-form-urlencoded"), "/x", "/x", FORM, form
    yield "multipart-body", body("multipart/form-data"), "/x", "/x", MULTIPART, multipart(pairs)

    # A text read as each scalar type its schema admits: the integer first.
    def scalars(depth, other):
        schema = {"anyOf": [{"type": "integer", "allOf": [top(depth)]}, other]}
        return {"parameters": [{"name": "v", "in": "query", "schema": schema}]}

    yield "query-scalar-candidates", scalars, "/x", "/x?v=5", {}, None


READINGS = [pytest.param(*row[1:], id=row[0]) for row in reading_rows()]


def union_failures(coverage):
    """How often the value's top anyOf failed (a covered keyword has no row)."""
    (operation,) = coverage.operation_reports()
    (target,) = operation["parameters"]
    return sum(row.get("invalid", 0) for row in target["keywords"] if row["schema_path"] == "/anyOf")


@pytest.mark.parametrize(("operation", "path", "url", "headers", "body"), READINGS)
@pytest.mark.parametrize(
    ("chain", "other", "cut", "failures"),
    [
        # The integer reading's check is cut; the string reading is accepted and traced: no cut.
        pytest.param(fan_out(30), {"type": "string"}, [None], 0, id="later-accepted"),
        # The integer reading's check is cut and the string one refused: the first is traced, which
        # finds it valid after all.
        pytest.param(fan_out(30), {"type": "string", "minLength": 3}, [None], 0, id="first-valid"),
        # None accepted and one cut: the first is traced, and the cut is said.
        pytest.param(fan_out(30, {"type": "integer", "minimum": 10}, "anyOf"), {"type": "string", "minLength": 3},
                     [1], 1, id="none-accepted"),
    ],
)
def test_a_reading_whose_check_is_cut_is_neither_taken_nor_refused(
    operation, path, url, headers, body, chain, other, cut, failures
):
    coverage = CoverageMap.from_dict(openapi(operation(30, other), chain, path))
    coverage.record(Request("http://h" + url, "POST", body, headers))
    assert cut_short(coverage) == cut
    assert [where for where, _ in partial_counts(coverage)] == (["parameter"] if cut == [1] else [])
    assert union_failures(coverage) == failures


@pytest.mark.parametrize(("operation", "path", "url", "headers", "body"), READINGS)
def test_a_reading_checked_within_the_pool_is_taken(operation, path, url, headers, body):
    coverage = CoverageMap.from_dict(openapi(operation(4, {"type": "string"}), fan_out(4), path))
    coverage.record(Request("http://h" + url, "POST", body, headers))
    assert cut_short(coverage) == [None]
    assert partial_counts(coverage) == []
    (operation_report,) = coverage.operation_reports()
    (target,) = operation_report["parameters"]
    rows = {row["schema_path"]: (row["valid"], row["invalid"]) for row in target["keywords"]}
    # The chain's leaf passed: the value traced is the reading the schema accepts (n the integer 5).
    assert rows["/components/schemas/s0/type"] == (1, 0)


def anyof_loop(depth=20):
    """The looping anyOf chain: each level anyOf [below, allOf [below, itself]] and not {not: below}."""
    schemas = {"s0": {"type": "string"}}
    for i in range(1, depth + 1):
        below = {"$ref": f"#/components/schemas/s{i - 1}"}
        itself = {"$ref": f"#/components/schemas/s{i}"}
        schemas[f"s{i}"] = {"anyOf": [below, {"allOf": [below, itself]}], "not": {"not": below}}
    return schemas


@pytest.mark.parametrize(
    ("depth", "items", "cut"),
    [
        pytest.param(20, 1, True, id="chain-20-one-item"),
        pytest.param(20, 8000, True, id="chain-20-8000-items"),
        # A short chain is checked in full, as the same body is on the request road: the failures
        # answered directly or from a search already made draw nothing more.
        pytest.param(6, 1, False, id="chain-6-one-item"),
    ],
)
def test_a_response_whose_checks_take_back_their_failures_draws_on_the_pool(depth, items, cut):
    """Items that fail every branch of the looping chain: each anyOf and not takes back the failures
    below it; the searches through references draw on the exchange's pool like the checks themselves."""
    array = {"type": "array", "items": top(depth)}
    responses = {"200": {"description": "ok", "content": {"application/json": {"schema": array}}}}
    coverage = CoverageMap.from_dict(openapi({"responses": responses}, anyof_loop(depth)))
    coverage.record(Request("http://h/x", "POST"), Response(200, body=json.dumps([1] * items).encode()))
    assert partial_counts(coverage) == ([("response_body", 1)] if cut else [])
    assert cut_short(coverage) == ([1] if cut else [None])


# A member whose first branch is a reference: its failures are held and taken back through it.
TAKEN_BACK = {"anyOf": [{"$ref": "#/components/schemas/count"}, {"type": "string"}]}
TAKEN_BACK_SCHEMAS = {"count": {"type": "integer", "minimum": 0}}
LARGE_MEMBERS = 2000


def members(count, schema=TAKEN_BACK, **others):
    return {"type": "object", "properties": {**{f"m{i}": schema for i in range(count)}, **others}}


def texts(count, **others):
    return json.dumps({**{f"m{i}": "x" for i in range(count)}, **others}).encode()


def response_map(schema, schemas=TAKEN_BACK_SCHEMAS):
    responses = {"200": {"description": "ok", "content": {"application/json": {"schema": schema}}}}
    return CoverageMap.from_dict(openapi({"responses": responses}, schemas))


def record_large(body, schema=members(LARGE_MEMBERS), schemas=TAKEN_BACK_SCHEMAS, fail_allocation=None):
    """Records one large response on this thread into a map of its own, dropped after; its cut_short."""
    coverage = response_map(schema, schemas)

    def record():
        coverage.record(Request("http://h/x", "POST"), Response(200, body=body))

    if fail_allocation is None:
        record()
    else:
        with pytest.raises(MemoryError):
            coverage._fail_allocation(fail_allocation, record)
    return cut_short(coverage)


hooks = pytest.mark.skipif(not hasattr(CoverageMap, "_fail_allocation"), reason="built without the test hooks")
# What the large response leaves behind: its failures taken back, or counted; its trace cut by the pool
# after its members held theirs; the call stopped by a failed allocation midway.
LARGE_RESPONSES = [
    pytest.param(lambda: record_large(texts(LARGE_MEMBERS)), [None], id="taken-back"),
    pytest.param(lambda: record_large(texts(LARGE_MEMBERS, m0=1.5)), [None], id="breached"),
    pytest.param(
        lambda: record_large(
            texts(LARGE_MEMBERS, z=1), members(LARGE_MEMBERS, z=top(20)), {**TAKEN_BACK_SCHEMAS, **anyof_loop(20)}
        ),
        [1],
        id="cut",
    ),
    *[
        pytest.param(lambda n=n: record_large(texts(LARGE_MEMBERS), fail_allocation=n), [None], id=f"stopped-at-{n}",
                     marks=hooks)
        for n in (6000, 20000)
    ],
]
CONTAINED = {"not": {"$ref": "#/components/schemas/count"}, "if": {"$ref": "#/components/schemas/count"},
             "then": {"minimum": 0}, "else": {"type": "array", "contains": {"$ref": "#/components/schemas/count"}}}
LATER_RESPONSES = [
    pytest.param(members(1), texts(1), id="taken-back-through-a-reference"),
    pytest.param({"anyOf": [{"type": "integer"}, {"type": "string"}]}, b'"x"', id="taken-back-directly"),
    pytest.param(members(1), b'{"m0": 1.5}', id="breached"),
    pytest.param(CONTAINED, b'["x", 3]', id="not-if-contains"),
    pytest.param(members(100), texts(100), id="many-taken-back"),
    pytest.param(members(100), texts(100, m7=-1), id="many-one-breached"),
]


def later_counts(schema, body):
    coverage = response_map(schema)
    coverage.record(Request("http://h/x", "POST"), Response(200, body=body), timestamp=5.0, labels="t")
    return coverage.operation_reports(), coverage.statistic()["response_keywords"], coverage.label_summary("t")


def on_fresh_thread(call, *args):
    result = []
    thread = threading.Thread(target=lambda: result.append(call(*args)))
    thread.start()
    thread.join()
    return result[0]


@pytest.mark.parametrize(("large", "large_cut"), LARGE_RESPONSES)
@pytest.mark.parametrize(("schema", "body"), LATER_RESPONSES)
def test_a_response_after_a_large_one_counts_as_on_a_fresh_thread(large, large_cut, schema, body):
    expected = on_fresh_thread(later_counts, schema, body)
    assert large() == large_cut
    assert later_counts(schema, body) == expected


def names_document(depth, leaf):
    body = {"type": "object", "propertyNames": top(depth)}
    return openapi({"requestBody": {"content": {"application/json": {"schema": body}}}}, fan_out(depth, leaf))


def test_a_chain_below_property_names_is_walked_once_per_name():
    coverage = CoverageMap.from_dict(names_document(40, {"type": "string", "maxLength": 8}))
    body = json.dumps({"ab": 1, "abc": 2, "x": 3}).encode()
    coverage.record(Request("http://h/x", "POST", body, {"Content-Type": "application/json"}))
    assert partial_counts(coverage) == []
    (operation,) = coverage.operation_reports()
    rows = {row["schema_path"]: (row["valid"], row["invalid"]) for row in operation["parameters"][0]["keywords"]}
    # One check per name: reached 2^40 times over at each, walked once.
    assert rows["/components/schemas/s0/maxLength"] == (3, 0)


def cut_parameter(coverage):
    """A query parameter whose readings' checks are cut and whose first reading is refused."""
    schema = {"anyOf": [{"type": "integer", "allOf": [top(30)]}, {"type": "string", "minLength": 3}]}
    operation = {"parameters": [{"name": "v", "in": "query", "schema": schema}]}
    coverage = CoverageMap.from_dict(openapi(operation, fan_out(30, {"type": "integer", "minimum": 10}, "anyOf")))
    coverage.record(Request("http://h/x?v=5", "POST"), labels="t")
    return coverage, {"location": "query", "name": "v"}


def cut_response(coverage):
    """A response body whose trace the pool cuts."""
    array = {"type": "array", "items": top(20)}
    responses = {"200": {"description": "ok", "content": {"application/json": {"schema": array}}}}
    coverage = CoverageMap.from_dict(openapi({"responses": responses}, anyof_loop(20)))
    coverage.record(Request("http://h/x", "POST"), Response(200, body=b"[1]"), labels="t")
    return coverage, {"status": "200", "keyword": "/components/schemas/s0/type"}


@pytest.mark.parametrize("recorded", [cut_parameter, cut_response])
def test_a_value_whose_trace_was_cut_is_neither_valid_nor_invalid(recorded):
    coverage, element = recorded(None)
    assert cut_short(coverage) == [1]
    # No verdict counted for the value: nothing reached on the invalid side, nothing violated.
    assert "invalid" not in coverage.covered_by("POST", "/x", **element).values()
    assert "both" not in coverage.covered_by("POST", "/x", **element).values()
    assert coverage.statistic()["response_keywords"]["violated"] == 0
    assert coverage.label_summary("t")["response_keywords"]["violated"] == 0


# Members that a keyword over the whole object weighs together (here `not`) are chosen jointly: each by
# its own subschema (all as text), then each member's other reading alone, then all alike, then every
# combination of the members' readings (the first member's the fastest to change), as far as half of
# what the call has left pays for them. A whole that accepts only m0 as a list beside m5 as text is one
# member away from the members' own readings; one that also wants m1 as a list is found among the
# combinations of six members (64), and of twenty members as the branches of `not` name them (even four
# of twenty). Among two thousand members even asking each member's other reading alone costs more than
# the pool pays (each check of the whole reads every member): the value is named cut, not invalid.
@pytest.mark.parametrize(
    ("count", "texts_refused", "cut", "inside_not"),
    [
        # Found: the whole is valid, so the check inside `not` fails.
        pytest.param(6, ["m0"], None, (0, 1), id="one-member-off-is-found"),
        pytest.param(6, ["m0", "m1"], None, (0, 1), id="two-members-off-is-found"),
        pytest.param(20, ["m0", "m1"], None, (0, 1), id="two-of-twenty-off-is-found"),
        pytest.param(20, ["m0", "m1", "m18", "m19"], None, (0, 1), id="four-of-twenty-off-is-found"),
        # Cut: the members' own readings are traced, which `not` refuses.
        pytest.param(2000, ["m0", "m1"], 1, (1, 0), id="two-of-two-thousand-off-is-cut"),
    ],
)
def test_a_joint_choice_the_pool_cannot_pay_for_is_named_cut(count, texts_refused, cut, inside_not):
    union = {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "string"}]}
    members = [f"m{i}" for i in range(count)]
    refused = [{"properties": {m: {"type": "string"}}} for m in texts_refused]
    mixed = {"anyOf": [*refused, {"properties": {"m5": {"type": "array"}}}]}
    schema = {"type": "object", "properties": {m: union for m in members}, "not": mixed}
    operation = {"requestBody": {"content": {"application/x-www-form-urlencoded": {"schema": schema}}}}
    document = {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {"/x": {"post": {**operation, "responses": {"200": {"description": "ok"}}}}},
    }
    coverage = CoverageMap.from_dict(document)
    body = "&".join(f"{m}=5" for m in members)
    coverage.record(Request("http://api.test/x", "POST", body.encode(), FORM), Response(200))
    (operation_report,) = coverage.operation_reports()
    (body_report,) = operation_report["parameters"]
    assert body_report.get("cut_short") == cut
    counts = {row["schema_path"]: (row.get("valid"), row.get("invalid")) for row in body_report["keywords"]}
    assert counts["/not/anyOf"] == inside_not


# A member that reads two ways, whose first reading its subschema refuses, is asked which reading it
# takes by an evaluation of its subschema; under anyOf levels that evaluation walks every branch, 2^depth
# of them (depth 20 took 24 s and 3.7 GB before it drew on the pool). Form fields and deepObject
# members alike.
@pytest.mark.parametrize(
    ("operation", "url", "headers", "body"),
    [
        (
            lambda schema: {"requestBody": {"content": {"application/x-www-form-urlencoded": {"schema": schema}}}},
            "http://api.test/x",
            FORM,
            b"v=5&w=6",
        ),
        (
            lambda schema: {
                "parameters": [{"name": "f", "in": "query", "style": "deepObject", "explode": True, "schema": schema}]
            },
            "http://api.test/x?f[v]=5&f[w]=6",
            {},
            None,
        ),
    ],
    ids=["form", "deepObject"],
)
def test_the_choice_of_a_member_reading_draws_on_the_pool(operation, url, headers, body):
    member = {"anyOf": [{"type": "array", "items": {"type": "integer"}}, top(20)]}
    schemas = fan_out(20, leaf={"type": "integer", "minimum": 10}, combinator="anyOf")
    schema = {"type": "object", "properties": {"v": member, "w": member}}
    coverage = CoverageMap.from_dict(openapi(operation(schema), schemas))
    coverage.record(Request(url, "POST", body, headers), Response(200))
    assert cut_short(coverage) == [1]


# A list-or-text member sent once (`sel=3`, as FastAPI's Union[list[int], Literal["all"]]) beside a
# list of 300,000 items that the pool traces in full alone. Choosing the member's reading asks only what
# the member carries (or, where a keyword weighs members together, one check of the whole): the list is
# still traced in full, and nothing is said cut. Checking the whole value per reading tried left the
# trace a pool that stopped at 266,661 items (692 where the members are chosen jointly).
BIG = 300_000
# Where the whole refuses the member's own reading, its other reading costs a second check of the whole,
# within one check's share beside SOME items (a second check of BIG items is beyond it, and said cut).
SOME = 200_000


def multipart_parts(parts):
    lines = []
    for name, media_type, value in parts:
        lines += [f"--{BOUNDARY}", f'Content-Disposition: form-data; name="{name}"']
        lines += [f"Content-Type: {media_type}", "", value]
    lines.append(f"--{BOUNDARY}--")
    return ("\r\n".join(lines) + "\r\n").encode()


def big_sibling_rows():
    """(id, operation of the object schema, url, headers, body) for each size of the sibling."""
    sizes = {size for _, _, size in MEMBER_SHAPES.values()}
    return {size: [pytest.param(*row[1:], id=row[0]) for row in big_sibling_row(size)] for size in sizes}


def big_sibling_row(size):
    items = "&".join(f"big={i}" for i in range(size))
    deep = "&".join(f"f[big]={i}" for i in range(size))
    parts = [("sel", "application/json", "3"), ("big", "application/json", json.dumps(list(range(size))))]
    yield "form", lambda s: {"requestBody": {"content": {FORM["Content-Type"]: {"schema": s}}}}, "/x", FORM, (
        f"sel=3&{items}".encode()
    )
    yield "multipart-json-parts", lambda s: {
        "requestBody": {"content": {"multipart/form-data": {"schema": s}}}
    }, "/x", MULTIPART, multipart_parts(parts)
    yield "query-exploded", lambda s: {"parameters": [{"name": "f", "in": "query", "schema": s}]}, (
        f"/x?sel=3&{items}"
    ), {}, None
    yield "query-deepObject", lambda s: {
        "parameters": [{"name": "f", "in": "query", "style": "deepObject", "schema": s}]
    }, f"/x?f[sel]=3&{deep}", {}, None


# FastAPI's Union[list[int], Literal["all"]], and a list-or-text member read first as the text.
LIST_OR_ALL = {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "string", "enum": ["all"]}]}
LIST_OR_TEXT = {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "string"}]}
# name: (member, keywords over the whole, items of the sibling).
MEMBER_SHAPES = {
    "members-alone": (LIST_OR_ALL, {}, BIG),
    # `not` over the whole weighs the members together: the choice checks the whole once.
    "members-jointly": (LIST_OR_ALL, {"not": {"required": ["absent"]}}, BIG),
    # ... and where it refuses the member's own reading (the text), once more with the list.
    "jointly-second-reading": (LIST_OR_TEXT, {"not": {"properties": {"sel": {"type": "string"}}, "required": ["sel"]}}, SOME),
}
SIBLING_ROWS = big_sibling_rows()


@pytest.mark.parametrize(
    ("member", "weighed", "size", "operation", "url", "headers", "body"),
    [
        pytest.param(member, weighed, size, *row.values, id=f"{row.id}-{shape}")
        for shape, (member, weighed, size) in MEMBER_SHAPES.items()
        for row in SIBLING_ROWS[size]
    ],
)
def test_a_member_choice_leaves_a_large_sibling_its_full_trace(member, weighed, size, operation, url, headers, body):
    big = {"type": "array", "items": {"anyOf": [{"type": "integer"}, {"type": "string"}]}}
    schema = {"type": "object", "properties": {"sel": member, "big": big}, **weighed}
    coverage = CoverageMap.from_dict(openapi(operation(schema), {}))
    coverage.record(Request("http://h" + url, "POST", body, headers), Response(200))
    (operation_report,) = coverage.operation_reports()
    (target,) = operation_report["parameters"]
    counts = {row["schema_path"]: (row.get("valid"), row.get("invalid")) for row in target["keywords"]}
    assert target.get("cut_short") is None and partial_counts(coverage) == []
    assert counts["/properties/big/items/anyOf/0/type"] == (size, 0)
    assert counts["/properties/sel/anyOf/0/type"] == (1, 0)


# A member that no `properties` names is read by the subschema of the pattern its name matches: each
# name is matched as it is decoded, drawing on the pool as the tracer's own matches do. Names of one
# letter the pool matches in full; 5,000 names that match none of 1,000 patterns take it past its pool,
# which is said.
NAME_PATTERNS = {
    "type": "object",
    "patternProperties": {f"^p{i}_[a-z]+$": {"type": "integer"} for i in range(1000)},
    "additionalProperties": False,
}


def letters(i):
    return "".join("abcdefghijklmnopqrstuvwxyz"[(i // 26**k) % 26] for k in range(3))


@pytest.mark.parametrize("where", ["form", "multipart", "query-exploded"])
@pytest.mark.parametrize(("names", "cut"), [([f"p{i}_{letters(i)}" for i in range(0, 1000, 20)], False), ([f"q_{letters(i)}" for i in range(5000)], True)])
def test_undeclared_names_are_matched_within_the_pool(where, names, cut):
    fields = [(name, str(i)) for i, name in enumerate(names)]
    if where == "query-exploded":
        operation = {"parameters": [{"name": "f", "in": "query", "schema": NAME_PATTERNS}]}
        url, headers, body = "/x?" + "&".join(f"{k}={v}" for k, v in fields), {}, None
    else:
        media = {"form": "application/x-www-form-urlencoded", "multipart": "multipart/form-data"}[where]
        operation = {"requestBody": {"content": {media: {"schema": NAME_PATTERNS}}}}
        url = "/x"
        headers, body = (FORM, "&".join(f"{k}={v}" for k, v in fields).encode()) if where == "form" else (MULTIPART, multipart(fields))
    coverage = CoverageMap.from_dict(openapi(operation, {}))
    coverage.record(Request("http://h" + url, "POST", body, headers), Response(200))
    assert cut_short(coverage) == ([1] if cut else [None])
    if not cut:
        (operation_report,) = coverage.operation_reports()
        keywords = operation_report["parameters"][0]["keywords"]
        counts = {row["schema_path"]: (row.get("valid", 0), row.get("invalid", 0)) for row in keywords}
        assert counts["/patternProperties/^p0_[a-z]+$/type"] == (1, 0)


def patterns_document(pattern):
    items = {"type": "array", "items": {"type": "string", "pattern": pattern}}
    return openapi({"requestBody": {"content": {"application/json": {"schema": items}}}}, {})


HOSTS = r"^([a-z0-9]{1,63}\.?){1,127}$"


def labels_and_dots(count):
    """`count` values of 100 letters and dots, each placed at random, followed by a byte HOSTS refuses."""
    values = []
    for i in range(count):
        r = random.Random(i)
        values.append("".join(r.choice("abcdefgh.") for _ in range(100)) + "!")
    return values


def word_runs(count):
    """`count` values of six runs of 15 to 40 letters, cut at 99 bytes: each splits its own ways."""
    values = []
    for i in range(count):
        r = random.Random(i)
        values.append(" ".join("a" * r.randint(15, 40) for _ in range(6))[:99])
    return values


LOOKAHEAD = r"^(?=(a|aa)*$)"
SCANS = r"^(?:(?=[^.]*\.)[a-z])*$"


@pytest.mark.parametrize(
    ("pattern", "value", "count", "cut"),
    [
        # Short values the machine stops on, each of which would build states that no value before
        # it built, but ends with a byte no label holds: refused on their face, each for a small
        # multiple of its reading, and nine thousand stay within the pool.
        pytest.param(HOSTS, labels_and_dots, 9000, False, id="short-values-split-many-ways"),
        # Short values the pattern allows, each splitting in ways no value before it did: the
        # automaton's states are built anew for each, charged that, and three thousand take the call
        # past its pool. (The optional end keeps the copies from being counted alone, which would answer
        # them without the automaton.)
        pytest.param(r"^(\w{1,20}\s?){1,2000}\.?$", word_runs, 3000, True, id="short-allowed-values-split-many-ways"),
        # Without it the copies are counted: each value answered for about its reading, none cut.
        pytest.param(r"^(\w{1,20}\s?){1,2000}$", word_runs, 3000, False, id="short-allowed-values-counted"),
        # The same value again and again: its states are built once, and the rest cost next to nothing.
        pytest.param(HOSTS, "ab" * 50 + "!", 3000, False, id="short-values-built-before"),
        # The machine's search of look-around below its own match limit, each value over a hundred
        # thousand of its units, beyond its first run (the look-ahead does not follow ^ at once, so no
        # automaton answers it).
        pytest.param("^x?" + LOOKAHEAD[1:], "a" * 24 + "b", 1000, True, id="machine-below-its-limit"),
        # The same look-ahead right after ^: its automaton answers each value in time linear in it.
        pytest.param(LOOKAHEAD, "a" * 24 + "b", 3000, False, id="look-ahead-after-start"),
        # The same patterns on ordinary values: a search costs about a check, and nothing is cut.
        pytest.param(HOSTS, "api.example.com", 3000, False, id="host-names"),
        pytest.param(LOOKAHEAD, "aaaa", 3000, False, id="look-around-values"),
        # Ordinary short values end within the machine's first run, which their reading pays for.
        pytest.param(r"^(?!-)[a-z0-9-]{1,63}(?<!-)$", "abcdef", 60000, False, id="host-labels"),
        # Look-arounds that read the rest of the value, which the machine's match limit does not count:
        # charged what they read beyond an ordinary search, which ordinary values stay within.
        pytest.param(r"^(?=.*[a-z])(?=.*[0-9]).{8,}$", "secret123", 60000, False, id="password-rules"),
        pytest.param(SCANS, "a" * 2000 + ".", 1, False, id="look-ahead-scans-within-the-pool"),
        # Refused on their face: no letter is a dot.
        pytest.param(SCANS, "a" * 1000 + ".", 1000, False, id="look-ahead-scans-refused"),
        pytest.param(
            SCANS.replace("[a-z]", "[a-z.]"),
            lambda count: ["a" * (1000 + i) + "." for i in range(count)],
            1000,
            True,
            id="look-ahead-scans-beyond-the-pool",
        ),
        # The same value again: what its first search learnt answers the others, which cost nothing.
        pytest.param(SCANS.replace("[a-z]", "[a-z.]"), "a" * 1000 + ".", 1000, False, id="look-ahead-scans-sent-again"),
        # Ordinary short values under patterns whose automaton states may grow: the automaton answers
        # them as it answers any short text, for their reading.
        pytest.param(r"[a-z]{0,999}[a-y]{0,999}z", "a" * 249 + "z", 2000, False, id="growing-states"),
        pytest.param(r".{0,1000}x.{0,1000}y", "q" * 50 + "x" + "q" * 48 + "y", 3000, False, id="beyond-static-bound"),
    ],
)
def test_a_search_draws_on_the_pool_in_proportion_to_its_work(pattern, value, count, cut):
    coverage = CoverageMap.from_dict(patterns_document(pattern))
    values = value(count) if callable(value) else [value] * count
    body = json.dumps(values).encode()
    coverage.record(Request("http://h/x", "POST", body, {"Content-Type": "application/json"}))
    assert cut_short(coverage) == ([1] if cut else [None])
    assert bool(partial_counts(coverage)) == cut


def cut_report_lines(recorded, names=("a", "b")):
    """The detail lines of the costly-schema entries in the text, Markdown and HTML reports."""
    parameters = [{"name": name, "in": "query", "schema": {"allOf": [top(30)]}} for name in names]
    coverage = CoverageMap.from_dict(openapi({"parameters": parameters}, fan_out(30, combinator="anyOf", loop=True)))
    for query in recorded:
        coverage.record(Request(f"http://h/x?{query}", "POST"), Response(200))
    text = coverage.generate_text_report(width=200, colored=False)
    markdown = coverage.generate_markdown_report()
    html = coverage.generate_html_report()
    return {
        "text": [line.strip() for line in text.splitlines() if "recorded value" in line or "of this kind" in line],
        "markdown": [line.split("`")[1] for line in markdown.splitlines() if "recorded value" in line],
        "html": re.findall(r'class="detail" title="([^"]*)">\1<', html),
    }


# A figure on a report line means what its name says: two entries with one value cut each are not
# "1 recorded value" between them.
@pytest.mark.parametrize(
    ("recorded", "line"),
    [
        pytest.param(["a=5"], "1 recorded value", id="one-value"),
        pytest.param(["a=5", "a=6"], "2 recorded values", id="two-values-of-one-parameter"),
        pytest.param(["a=5&b=5"], "1 recorded value each", id="one-value-of-each-of-two-parameters"),
        pytest.param(["a=5&b=5", "a=6&b=6"], "2 recorded values each", id="two-values-of-each"),
    ],
)
def test_the_cut_lines_of_every_report_count_what_they_list(recorded, line):
    assert cut_report_lines(recorded) == {"text": [line], "markdown": [line], "html": [line]}


# The text report shows three count lines of a group; what it leaves out is counted in entries, as the
# group's own figure is: here two entries under one hidden line.
def test_the_entries_a_report_leaves_out_are_counted_as_entries():
    names = ("a", "b", "c", "d1", "d2")
    recorded = ["&".join(f"{name}=5" for name in names[i:]) for i in range(4)]
    lines = cut_report_lines(recorded, names)["text"]
    assert lines == [
        "1 recorded value",
        "2 recorded values",
        "3 recorded values",
        "... and 2 more of this kind",
    ]


def alike(i):
    """An object whose first members (in name order) every other one shares."""
    return {"kind": "widget", "status": "active", "version": 3, "zid": i}


OBJECTS = [alike(i) for i in range(1400)]
PICKED = [alike((i * 7919) % 1400) for i in range(12000)]
NUMBERS = list(range(2000))
NAMES = [f"name{i:05d}" for i in range(4000)]
NUMBER = "$vantorel_number"


def with_last(items, last):
    return items[:-1] + [last]


class Imported:
    """An interaction of the API-testing tool, whose import names every entry it moved."""

    def __init__(self, body):
        self.request = Request("http://h/x", "POST", body, {"Content-Type": "application/json"})
        self.response = None
        self.timestamp = 1.0


# The values of `enum` and `const` are compared with the instance within the exchange's pool, by what the
# comparison reads: many options are looked up rather than compared one by one, and a comparison the pool
# cannot pay for is cut (and said), never answered after all of it was done. `items` are the enum's
# items that a passing value credits: the first equal one.
@pytest.mark.parametrize(
    ("schema", "body", "counts", "items"),
    [
        # 12,000 objects, each one of 1,400 options (or none: each differs in its last member).
        pytest.param({"type": "array", "items": {"enum": OBJECTS}}, PICKED, {"/items/enum": (12000, 0)},
                     {f"/items/enum/{(i * 7919) % 1400}" for i in range(12000)}, id="enum-objects"),
        pytest.param({"type": "array", "items": {"enum": OBJECTS}}, [dict(o, zid=-1) for o in PICKED],
                     {"/items/enum": (0, 12000)}, set(), id="enum-objects-refused"),
        pytest.param({"type": "array", "items": {"enum": [alike(7)] + OBJECTS}}, [alike(7), alike(7.0), alike(8)],
                     {"/items/enum": (3, 0)}, {"/items/enum/0", "/items/enum/9"}, id="enum-objects-first-equal"),
        # Exact numbers, however they are written, in every form of enum and const (the report lists a
        # keyword until it has both passed and failed: each row has the one or the other).
        pytest.param({"type": "array", "items": {"type": "object", "const": {"a": [1, 0.5], "b": 100}}},
                     [{"b": {NUMBER: "1e2"}, "a": [{NUMBER: "10E-1"}, {NUMBER: "5e-1"}]}, {"a": [1.0, 0.50], "b": 100}],
                     {"/items/const": (2, 0)}, set(), id="const-object-equal-numbers"),
        pytest.param({"type": "array", "items": {"type": "object", "const": {"a": [1, 0.5], "b": 100}}},
                     [{"a": [1, 0.5], "b": 100.5}, {"a": [1, 0.5]}, {"a": [1, 0.5], "b": 100, "c": 1}],
                     {"/items/const": (0, 3)}, set(), id="const-object-unequal"),
        pytest.param({"type": "array", "items": {"type": "array", "const": [1, {NUMBER: "1e400"}]}},
                     [[{NUMBER: "1.0"}, {NUMBER: "10e399"}], [{NUMBER: "1e0"}, {NUMBER: "0.1e401"}]],
                     {"/items/const": (2, 0)}, set(), id="const-array-equal-numbers"),
        pytest.param({"type": "array", "items": {"type": "array", "const": [1, {NUMBER: "1e400"}]}},
                     [[1, {NUMBER: "1e399"}], [1, {NUMBER: "1e400"}, 1], [{NUMBER: "1e400"}, 1]],
                     {"/items/const": (0, 3)}, set(), id="const-array-unequal"),
        pytest.param({"type": "array", "items": {"type": "number", "enum": list(range(1000))}},
                     [{NUMBER: "5.0"}, {NUMBER: "5e0"}, {NUMBER: "-0.0"}, {NUMBER: "9.99e2"}, {NUMBER: "0.5e1"}],
                     {"/items/enum": (5, 0)}, {"/items/enum/5", "/items/enum/0", "/items/enum/999"},
                     id="integer-enum-other-spellings"),
        pytest.param({"type": "array", "items": {"type": "number", "enum": list(range(1000))}},
                     [{NUMBER: "5.5"}, {NUMBER: "1e1000000"}, {NUMBER: "1e" + "9" * 300}, {NUMBER: "-1.0"},
                      {NUMBER: "1000.0"}, {NUMBER: "9223372036854775808.0"}],
                     {"/items/enum": (0, 6)}, set(), id="integer-enum-other-numbers"),
        pytest.param({"type": "array", "items": {"minLength": 0, "enum": [[i] for i in range(20)] + [{NUMBER: "2.50"}, "a", None]}},
                     [[{NUMBER: "3.0"}], {NUMBER: "2.5"}, {NUMBER: "25e-1"}, "a", None],
                     {"/items/enum": (5, 0)}, {"/items/enum/3", "/items/enum/20", "/items/enum/21", "/items/enum/22"},
                     id="long-enum-equal-numbers"),
        pytest.param({"type": "array", "items": {"minLength": 0, "enum": [[i] for i in range(20)] + [{NUMBER: "2.50"}, "a", None]}},
                     [[{NUMBER: "3.5"}], "b", [1, 2], {NUMBER: "2.49"}, {NUMBER: "2.5e" + "0" * 100 + "1"}],
                     {"/items/enum": (0, 5)}, set(), id="long-enum-unequal"),
        # Fifty arrays of 2,000 numbers that differ from each item of the body in its last: five items
        # are compared in full within the pool, a hundred are more than it has.
        pytest.param({"type": "array", "items": {"allOf": [{"const": with_last(NUMBERS, k)} for k in range(50)]}},
                     [NUMBERS] * 5, {"/items/allOf/0/const": (0, 5)}, set(), id="const-arrays-within-the-pool"),
        pytest.param({"type": "array", "items": {"allOf": [{"const": with_last(NUMBERS, k)} for k in range(50)]}},
                     [NUMBERS] * 100, "cut", None, id="const-arrays-beyond-the-pool"),
        pytest.param({"type": "array", "items": {"allOf": [{"enum": [with_last(NUMBERS, k), 1]} for k in range(50)]}},
                     [NUMBERS] * 100, "cut", None, id="enum-arrays-beyond-the-pool"),
        # A long text compared again and again: its reading is charged each time.
        pytest.param({"allOf": [{"enum": [f"{k}" + "a" * 199_999] + [str(i) for i in range(20)]} for k in range(200)]},
                     "a" * 200_000, "cut", None, id="long-text-string-set"),
        # Many ordinary values, each found at the end of a short list: a comparison stops at the first byte
        # that differs, so none of them is cut.
        *[pytest.param({"type": "array", "items": {"enum": opts}}, [opts[-1]] * n, {"/items/enum": (n, 0)},
                       {f"/items/enum/{len(opts) - 1}"}, id=name)
          for name, opts, n in (
              ("enum-strings-300-bytes", [chr(97 + i) * 300 for i in range(10)], 20_000),
              ("enum-strings-100-bytes", [chr(97 + i) * 100 for i in range(10)], 100_000),
              ("enum-strings-300-bytes-3", [chr(97 + i) * 300 for i in range(3)], 100_000),
              ("enum-numbers-27-digits", [10**26 + i for i in range(10)], 100_000),
              ("enum-objects-27-digits", [{"a": 10**26 + i} for i in range(10)], 60_000))],
        # 4,000 names, each one of 4,000 options: each passing name credits its item.
        pytest.param({"type": "object", "propertyNames": {"enum": NAMES}}, {n: 1 for n in reversed(NAMES)},
                     {"/propertyNames/enum": (4000, 0)}, {f"/propertyNames/enum/{i}" for i in range(4000)},
                     id="enum-names"),
    ],
)
def test_enum_and_const_comparisons_draw_on_the_pool(schema, body, counts, items):
    operation = {"requestBody": {"content": {"application/json": {"schema": schema}}}}
    # Number spellings the JSON encoder would not keep.
    text = re.sub(r'\{"\$vantorel_number": "([^"]*)"\}', r"\1", json.dumps(body)).encode()
    coverage = CoverageMap.from_dict(openapi(operation, {}))
    coverage.record(Request("http://h/x", "POST", text, {"Content-Type": "application/json"}))
    if counts == "cut":
        assert cut_short(coverage) == [1]
        assert partial_counts(coverage) == [("parameter", 1)]
        return
    assert cut_short(coverage) == [None]
    (report,) = coverage.operation_reports()
    counted = {row["schema_path"]: (row["valid"], row["invalid"]) for row in report["parameters"][0]["keywords"]}
    assert {path: counted.get(path) for path in counts} == counts
    imported = CoverageMap.from_dict(openapi(operation, {}))
    events = imported.record_drovanterial_interactions("POST", "/x", [Imported(text)])
    moved = {event.rsplit("|", 1)[1] for event, outcome in events if outcome == "valid"}
    assert {path for path in moved if re.search(r"/enum/\d+$", path)} == items


# Digits that stay text (a digit pattern beside a type list) ask whether an enum reached through a
# reference fan-out names their number: its members are gathered once for the map, each subschema read
# once however many roads reach it, then asked in one look a value; the gathering draws on the pool,
# and many small subschemas are gathered whole where the pool pays for them (no count of subschemas
# stops it, nor reads some of them before others).
def named_fan_out(depth, size):
    schemas = fan_out(depth, {"enum": list(range(size))}, combinator="anyOf")
    return {"type": ["integer", "string"], "pattern": "^[0-9]+$", "allOf": [top(depth)]}, schemas, "/components/schemas/s0/enum"


def named_spread(count, keyword="enum"):
    """An anyOf of `count` distinct enums (or consts) of one number each, as a generated code list."""
    one = (lambda i: {"enum": [i]}) if keyword == "enum" else (lambda i: {"const": i, "title": f"t{i}"})
    schema = {"type": ["integer", "string"], "pattern": "^[0-9]+$", "anyOf": [one(i) for i in range(count)]}
    return schema, {}, "/anyOf"


@pytest.mark.parametrize(
    ("shape", "value", "verdict", "cut"),
    [
        pytest.param(named_fan_out(10, 10_000), "9999", (1, 0), None, id="fan-out-named"),
        pytest.param(named_fan_out(10, 10_000), "10001", (0, 1), None, id="fan-out-unnamed"),
        pytest.param(named_fan_out(20, 10), "7", (1, 0), None, id="deep-fan-out-named"),
        pytest.param(named_spread(2000), "5", (1, 0), None, id="spread-first-named"),
        pytest.param(named_spread(1100, "const"), "5", (1, 0), None, id="const-spread-first-named"),
        pytest.param(named_spread(1100, "const"), "1050", (1, 0), None, id="const-spread-last-named"),
        pytest.param(named_spread(1100, "const"), "2000", (0, 1), None, id="const-spread-unnamed"),
    ],
)
@pytest.mark.parametrize("where", ["query", "header", "query-list"])
def test_named_numbers_behind_a_fan_out_are_asked_within_the_pool(where, shape, value, verdict, cut):
    schema, schemas, keyword = shape
    if where == "query-list":
        parameter = {"name": "v", "in": "query", "schema": {"type": "array", "items": schema}}
        url = f"/x?v={value}&v={value}"
    else:
        parameter = {"name": "v", "in": where, "schema": schema}
        url = f"/x?v={value}" if where == "query" else "/x"
    headers = {"v": value} if where == "header" else {}
    coverage = CoverageMap.from_dict(openapi({"parameters": [parameter]}, schemas))
    for _ in range(2):  # the second call asks what the first gathered
        coverage.record(Request("http://h" + url, "POST", None, headers), Response(200))
    assert cut_short(coverage) == [cut and 2]
    (operation,) = coverage.operation_reports()
    [target] = operation["parameters"]
    counts = {row["schema_path"]: (row.get("valid", 0), row.get("invalid", 0)) for row in target["keywords"]}
    prefix = "/items" if where == "query-list" and not keyword.startswith("/components/") else ""
    values = 4 if where == "query-list" else 2  # two calls, of two items each in the list
    assert counts[prefix + keyword] == (values * verdict[0], values * verdict[1])


# Swagger 2.0 parameters read their values as every other road does: what the schema names is
# gathered once for it, kept for later calls and charged to the call (a later call is not cut).
LONG_ENUM = {"type": ["integer", "string"], "pattern": "^[0-9]+$", "enum": [*range(100_000), "x"]}


@pytest.mark.parametrize(
    ("schema", "value", "verdict"),
    [
        pytest.param(LONG_ENUM, "99999", (1, 0), id="long-enum-named"),
        pytest.param(LONG_ENUM, "100001", (0, 1), id="long-enum-unnamed"),
    ],
)
@pytest.mark.parametrize("where", ["query", "header", "query-csv", "query-multi"])
def test_swagger2_parameters_ask_named_numbers_within_the_pool(where, schema, value, verdict):
    parameter = {"name": "v", "in": "header" if where == "header" else "query"}
    if where.startswith("query-"):
        parameter.update(type="array", items=schema, collectionFormat=where[len("query-") :])
    else:
        parameter.update(schema)
    operation = {"parameters": [parameter], "responses": {"200": {"description": "ok"}}}
    document = {"swagger": "2.0", "info": {"title": "t", "version": "1"}, "paths": {"/x": {"post": operation}}}
    coverage = CoverageMap.from_dict(document)
    url = {
        "query": f"/x?v={value}",
        "header": "/x",
        "query-csv": f"/x?v={value},{value}",
        "query-multi": f"/x?v={value}&v={value}",
    }[where]
    headers = {"v": value} if where == "header" else {}
    for _ in range(2):  # the second call asks what the first gathered
        coverage.record(Request("http://h" + url, "POST", None, headers), Response(200))
    assert cut_short(coverage) == [None]
    assert partial_counts(coverage) == []
    (operation,) = coverage.operation_reports()
    [target] = operation["parameters"]
    counts = {row["schema_path"]: (row.get("valid", 0), row.get("invalid", 0)) for row in target["keywords"]}
    keyword = ("/items" if where.startswith("query-") else "") + "/enum"
    values = 4 if where.startswith("query-") else 2
    assert counts[keyword] == (values * verdict[0], values * verdict[1])
