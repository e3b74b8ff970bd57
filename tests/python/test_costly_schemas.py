"""Schemas whose references fan out: a chain of schemas, each an allOf or anyOf of two references to
the one below, is checked in full, once per value; a schema still too costly to check in full is
cut short, and every report says which one and marks its counts as partial."""

import json

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

DEPTH = 30


def chain(combinator, depth=DEPTH, loop=False):
    schemas = {"s0": {"type": "integer"}}
    for i in range(1, depth + 1):
        branches = [{"$ref": f"#/components/schemas/s{i - 1}"}] * 2
        if loop:
            # A reference back to the schema itself: a cycle the check must cut at every level.
            branches = branches + [{"$ref": f"#/components/schemas/s{i}"}]
        schemas[f"s{i}"] = {combinator: branches}
    return schemas


def document(schemas, depth=DEPTH):
    top = {"$ref": f"#/components/schemas/s{depth}"}
    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/x": {
                "post": {
                    "parameters": [{"name": "n", "in": "query", "schema": top}],
                    "requestBody": {"content": {"application/json": {"schema": top}}},
                    "responses": {
                        "200": {"description": "ok", "content": {"application/json": {"schema": top}}}
                    },
                }
            }
        },
        "components": {"schemas": schemas},
    }


def record(coverage, times=1):
    for _ in range(times):
        coverage.record(
            Request("http://h/x?n=7", "POST", b"1", {"Content-Type": "application/json"}), Response(200, body=b"2")
        )


def leaf_counts(coverage):
    """The leaf `type` row of the query parameter and of the request body: (valid, invalid) each."""
    (operation,) = coverage.operation_reports()
    counts = {}
    for parameter in operation["parameters"]:
        for row in parameter.get("keywords", []):
            if row["schema_path"] == "/components/schemas/s0/type":
                counts[parameter["location"]] = (row["valid"], row["invalid"])
    return counts


@pytest.mark.parametrize("combinator", ["allOf", "anyOf"])
def test_a_fan_out_of_references_is_checked_in_full_once_per_value(combinator):
    coverage = CoverageMap.from_dict(document(chain(combinator)))
    record(coverage, times=3)
    assert [d for d in coverage.diagnostics() if d["kind"] == "partial_counts"] == []
    # The leaf is reached 2^30 times over at each value: counted once per recorded value.
    assert leaf_counts(coverage) == {"query": (3, 0), "body": (3, 0)}
    (operation,) = coverage.operation_reports()
    assert all("cut_short" not in p for p in operation["parameters"])
    assert all("cut_short" not in b for r in operation["responses"] for b in r.get("bodies", []))


def cut_map():
    coverage = CoverageMap.from_dict(document(chain("allOf", loop=True)))
    record(coverage, times=2)
    return coverage


def partial_counts(coverage):
    return [(d["at"]["in"], d["at"].get("location"), d["values"]) for d in coverage.diagnostics()
            if d["kind"] == "partial_counts"]


def test_a_schema_too_costly_to_check_in_full_is_named_and_its_counts_marked():
    coverage = cut_map()
    expected = [("parameter", "query", 2), ("parameter", "body", 2), ("response_body", None, 2)]
    assert partial_counts(coverage) == expected
    for d in coverage.diagnostics():
        if d["kind"] == "partial_counts":
            assert d["severity"] == "warning"
    (operation,) = coverage.operation_reports()
    assert [p.get("cut_short") for p in operation["parameters"]] == [2, 2]
    assert [b.get("cut_short") for r in operation["responses"] for b in r["bodies"]] == [2]

    report = json.loads(coverage.generate_json_report())
    assert [(d["kind"], d["values"]) for d in report["diagnostics"] if d["kind"] == "partial_counts"] == [
        ("partial_counts", 2)
    ] * 3
    assert [p["cut_short"] for p in report["operations"][0]["parameters"]] == [2, 2]
    for text in (coverage.generate_markdown_report(), coverage.generate_text_report(width=120)):
        assert "Schema too costly to check in full" in text


def test_the_mark_survives_export_and_merge():
    source = cut_map()
    merged = CoverageMap.from_dict(document(chain("allOf", loop=True)))
    merged.merge_counts(source.export_counts())
    merged.merge_counts(source.export_counts())
    assert partial_counts(merged) == [("parameter", "query", 4), ("parameter", "body", 4), ("response_body", None, 4)]


def test_suggestions_give_up_on_a_schema_too_costly_to_check():
    coverage = cut_map()
    suggestions = coverage.suggestions()
    reasons = {u["reason"] for s in suggestions for u in s["uncovered"]}
    assert reasons == {"heavy"}


def many_parameters_document(count):
    doc = document(chain("allOf", loop=True))
    top = {"$ref": f"#/components/schemas/s{DEPTH}"}
    operation = doc["paths"]["/x"]["post"]
    operation["parameters"] = [{"name": f"p{i}", "in": "query", "schema": top} for i in range(count)]
    del operation["requestBody"]
    return doc


def test_the_values_of_one_exchange_share_one_budget():
    """Every parameter of an exchange is a value of its own, but the work of the whole exchange is
    bounded: the first value too costly to check spends the exchange's shared budget, and the others
    are cut within what they carry, each named as cut."""
    count = 200
    coverage = CoverageMap.from_dict(many_parameters_document(count))
    coverage.record(Request("http://h/x?" + "&".join(f"p{i}=7" for i in range(count)), "POST"))
    (operation,) = coverage.operation_reports()
    assert [p.get("cut_short") for p in operation["parameters"]] == [1] * count
    assert len(partial_counts(coverage)) == count
    # suggestions() is bounded the same way: every target is given up as too costly.
    assert {u["reason"] for s in coverage.suggestions() for u in s["uncovered"]} == {"heavy"}


def test_an_ordinary_long_body_is_checked_in_full():
    """The budget counts the reading of long texts, and a value may read its own texts a few times: a
    megabyte string checked by maxLength and pattern is checked in full, with no mark."""
    schema = {"type": "string", "minLength": 1, "maxLength": 2_000_000, "pattern": "^a*$"}
    doc = {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {"/x": {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}},
                                  "responses": {"200": {"description": "ok"}}}}},
    }
    coverage = CoverageMap.from_dict(doc)
    body = json.dumps("a" * (1 << 20)).encode()
    coverage.record(Request("http://h/x", "POST", body, {"Content-Type": "application/json"}))
    assert partial_counts(coverage) == []
    (operation,) = coverage.operation_reports()
    rows = {r["schema_path"]: (r["valid"], r["invalid"]) for r in operation["parameters"][0]["keywords"]}
    assert rows["/pattern"] == (1, 0)
    assert rows["/maxLength"] == (1, 0)


def body_document(schema):
    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {"/x": {"post": {"requestBody": {"content": {"application/json": {"schema": schema}}},
                                  "responses": {"200": {"description": "ok"}}}}},
    }


@pytest.mark.parametrize(
    "schema, body",
    [
        pytest.param({"type": "object", "patternProperties": {f"^[a-z0-9_]*_{i}$": {"type": "integer"}
                                                               for i in range(300)}},
                     json.dumps({"a" * (1 << 20): 1}).encode(), id="a 1 MiB name and 300 patternProperties"),
        pytest.param({"type": "number", "allOf": [{"multipleOf": float(f"0.{i + 1:04d}7")} for i in range(1000)]},
                     b"7" * 100_000, id="a 100,000-digit number and 1,000 multipleOf"),
    ],
)
def test_a_keyword_that_reads_much_of_a_value_is_cut_and_said_so(schema, body):
    """A few schema nodes that each read much of the value (a long property name matched by every
    pattern, a long number divided by every divisor) spend the call's budget as many nodes would: the
    check is cut short, named and its counts marked, instead of running for seconds."""
    coverage = CoverageMap.from_dict(body_document(schema))
    coverage.record(Request("http://h/x", "POST", body, {"Content-Type": "application/json"}))
    (operation,) = coverage.operation_reports()
    assert [p.get("cut_short") for p in operation["parameters"]] == [1]
    assert partial_counts(coverage) == [("parameter", "body", 1)]
    assert "Schema too costly to check in full" in coverage.generate_text_report(width=120)
