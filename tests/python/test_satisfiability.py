"""Constraints no value can satisfy are reported as impossible, not as untested: the JSON report and
the diagnostics explain them, and the keyword counts stop asking for a value that cannot exist."""

import json

import pytest

from exchange_objects import Request, Response
from vantorel_community import CoverageMap


IMPOSSIBLE = {"type": "integer", "minimum": 5, "maximum": 3}
POSSIBLE = {"type": "integer", "minimum": 3, "maximum": 5}


def document(schema):
    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/count": {
                "post": {
                    "requestBody": {"required": True, "content": {"application/json": {"schema": schema}}},
                    "responses": {"204": {"description": "stored"}},
                }
            }
        },
    }


def recorded(schema, bodies):
    coverage = CoverageMap.from_dict(document(schema))
    for body in bodies:
        coverage.record(
            Request("http://api.test/count", "POST", json.dumps(body).encode(), {"Content-Type": "application/json"}),
            Response(204),
        )
    return coverage


def unsatisfiable(diagnostics):
    return [d for d in diagnostics if d["kind"] == "unsatisfiable"]


def test_the_impossible_constraint_is_explained():
    coverage = recorded(IMPOSSIBLE, [4])
    [found] = unsatisfiable(coverage.diagnostics())
    assert found["at"]["method"] == "POST" and found["at"]["path"] == "/count"
    keywords = {k for cause in found["causes"] for k in cause["keywords"]}
    assert {"minimum", "maximum"} <= keywords
    assert all(cause["pointer"] == "" for cause in found["causes"])

    report = json.loads(coverage.generate_json_report())
    [in_report] = unsatisfiable(report["diagnostics"])
    assert in_report["causes"] == [{"pointer": c["pointer"], "keywords": c["keywords"]} for c in found["causes"]]


def test_a_possible_constraint_is_not_explained():
    coverage = recorded(POSSIBLE, [4])
    assert unsatisfiable(coverage.diagnostics()) == []
    assert unsatisfiable(json.loads(coverage.generate_json_report()).get("diagnostics", [])) == []


@pytest.mark.parametrize("bodies", [[2, 6, "x"], [2, 6, "x", 2.5]])
def test_the_impossible_constraint_is_not_counted_uncovered(bodies):
    # Every keyword passed and failed; only the schema as a whole never passed, and it never can.
    coverage = recorded(IMPOSSIBLE, bodies)
    assert coverage.uncovered_keywords() == []
    keywords = coverage.statistic()["keywords"]
    assert (keywords["full"], keywords["partial"], keywords["total"]) == (3, 0, 3)
    assert [g for g in coverage.coverage_gaps() if g["kind"] != "example_unseen"] == []
    # The explanation stays, whatever the traffic.
    assert len(unsatisfiable(coverage.diagnostics())) == 1


def test_an_unresolvable_schema_is_analysed_no_further():
    coverage = recorded({"$ref": "#/components/schemas/Missing"}, [1])
    assert unsatisfiable(coverage.diagnostics()) == []


def test_the_example_shows_its_impossible_parameter():
    import pathlib

    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "petstore" / "openapi.yaml"
    coverage = CoverageMap.from_path(str(example))
    found = unsatisfiable(coverage.diagnostics())
    assert [(d["at"]["method"], d["at"]["path"], d["at"].get("name")) for d in found] == [("GET", "/v1/pets", "page")]
    assert {k for c in found[0]["causes"] for k in c["keywords"]} >= {"minimum", "maximum"}


def versioned_document(version, schema):
    if version == "2.0":
        return {
            "swagger": "2.0",
            "info": {"title": "t", "version": "1"},
            "consumes": ["application/json"],
            "paths": {
                "/count": {
                    "post": {
                        "parameters": [{"in": "body", "name": "count", "required": True, "schema": schema}],
                        "responses": {"204": {"description": "stored"}},
                    }
                }
            },
        }
    return dict(document(schema), openapi=version)


def recorded_in(version, schema, body):
    coverage = CoverageMap.from_dict(versioned_document(version, schema))
    coverage.record(
        Request("http://api.test/count", "POST", json.dumps(body).encode(), {"Content-Type": "application/json"}),
        Response(204),
    )
    return coverage


# `nullable` (Swagger's `x-nullable`) true admits null beside the written type, so a schema whose
# other constraints leave only null is satisfiable; false refuses null.
@pytest.mark.parametrize(
    ("version", "schema", "impossible"),
    [
        ("3.0.3", {"type": "string", "nullable": True, "enum": [None]}, None),
        ("3.0.3", {"type": "integer", "nullable": True, "minimum": 5, "maximum": 3}, None),
        ("2.0", {"type": "string", "x-nullable": True, "enum": [None]}, None),
        ("2.0", {"type": "integer", "x-nullable": True, "minimum": 5, "maximum": 3}, None),
        ("3.0.3", {"type": "null", "nullable": False}, ["type", "nullable"]),
    ],
)
def test_nullable_decides_what_null_can_satisfy(version, schema, impossible):
    coverage = recorded_in(version, schema, None)
    found = unsatisfiable(coverage.diagnostics())
    null_failed = coverage.statistic()["keywords"]["negative"] > 0
    if impossible is None:
        assert found == []
        assert not null_failed
    else:
        [explained] = found
        assert [c["keywords"] for c in explained["causes"]] == [impossible]
        assert null_failed


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
def test_an_unknown_root_dialect_is_analysed_under_the_assumed_draft(version):
    schema = dict(IMPOSSIBLE, **{"$schema": "https://example.com/mine"})
    [found] = unsatisfiable(recorded_in(version, schema, 4).diagnostics())
    assert {k for cause in found["causes"] for k in cause["keywords"]} == {"minimum", "maximum"}


def test_an_unknown_dialect_below_the_root_says_the_analysis_was_skipped():
    inner = dict(IMPOSSIBLE, **{"$schema": "https://example.com/mine"})
    schema = {"type": "object", "properties": {"a": inner}, "required": ["a"]}
    diagnostics = recorded_in("3.0.3", schema, {"a": 4}).diagnostics()
    assert unsatisfiable(diagnostics) == []
    # Which dialect, where, and that the analysis is incomplete for the schema.
    assert [(d["kind"], d.get("schema_path")) for d in diagnostics] == [
        ("unknown_dialect", "/properties/a"),
        ("unsupported", None),
    ]
