"""A request body (or a querystring parameter) whose media type no reader reads (YAML, images) is
counted, never checked: its rows are its keywords, each `unsupported` for `untraceable_media_type`
(not its subschemas or list items), none of them counts as missed, and once such a value arrives
every report says the same of it: reached and covered, nothing left to exercise.

The rows cross the media types no reader reads with every report, each read before and after one
such value was sent."""

import json
import re

import pytest

from exchange_objects import Request, Response
from test_parameter_reading import openapi
from vantorel_community import CoverageMap

# FastAPI's `Item` model under its `application/x-yaml` tutorial: six keyword checks.
ITEM = {
    "properties": {
        "name": {"title": "Name", "type": "string"},
        "tags": {"items": {"type": "string"}, "title": "Tags", "type": "array"},
    },
    "required": ["name", "tags"],
    "title": "Item",
    "type": "object",
}
UNSUPPORTED = [
    (path, "unsupported", "untraceable_media_type")
    for path in ["/properties", "/properties/name/type", "/properties/tags/items/type", "/properties/tags/type", "/required", "/type"]
]
MEDIA = ["application/x-yaml", "application/yaml", "image/png", "application/vnd.ms-excel"]


def body_map(media, schema=ITEM, version="3.1.0", schemas=None):
    operation = {"requestBody": {"content": {media: {"schema": schema}}}}
    return CoverageMap.from_dict(openapi(operation, schemas=schemas, version=version)), media


def querystring_map(media, schema=ITEM):
    parameter = {"name": "q", "in": "querystring", "content": {media: {"schema": schema}}}
    return CoverageMap.from_dict(openapi({"parameters": [parameter]}, version="3.2.0")), "q"


def send(coverage, media, where):
    if where == "body":
        request = Request("http://api.test/x", "POST", b"name: a\ntags: [b]\n", {"Content-Type": media})
    else:
        request = Request("http://api.test/x?name=a", "POST")
    coverage.record(request, Response(200, headers={}), labels="suite")


def own_rows(target):
    return sorted((row["schema_path"], row["state"], row.get("reason")) for row in target.get("keywords", []))


def report_rows(coverage, name):
    (target,) = coverage.operation_report("POST", "/x")["parameters"]
    return own_rows(target)


def json_rows(coverage, name):
    [operation] = json.loads(coverage.generate_json_report())["operations"]
    (target,) = operation["parameters"]
    return own_rows(target)


def statistics(coverage, name):
    figures = coverage.statistic()
    return figures["parameters"]["full"], figures["parameters"]["total"], figures["keywords"]["total"]


def thresholds(coverage, name):
    return [failure["dimension"] for failure in coverage.check_thresholds(parameters=100, keywords=100)]


def gaps(coverage, name):
    return [gap["kind"] for gap in coverage.coverage_gaps() if gap.get("parameter") == name]


def suggestions(coverage, name):
    return [gap["pointer"] for s in coverage.suggestions() for gap in s["gaps"] if gap["parameter"] == name]


def text_line(coverage, name):
    line = next(l for l in coverage.generate_text_report(colored=False, width=100).splitlines() if l.startswith("POST"))
    return line.split()[2:]  # parameters, missed, partial, cover


def markdown(coverage, name):
    return re.search(r"Parameters\s+\S+\s+(\S+)", coverage.generate_markdown_report()).group(1)


def html(coverage, name):
    page = coverage.generate_html_report()
    return re.search(r'Parameters</span>.*?<span class="sub">([^<]*)</span>', page).group(1)


def label(coverage, name):
    summary = coverage.label_summary("suite")
    return None if summary is None else summary["parameters"]["covered"]


# (report, reader, what it says before the value is sent, what it says after)
REPORTS = [
    ("operation-report-rows", report_rows, UNSUPPORTED, UNSUPPORTED),
    ("json-report-rows", json_rows, UNSUPPORTED, UNSUPPORTED),
    ("statistics", statistics, (0, 1, 0), (1, 1, 0)),
    ("thresholds", thresholds, ["parameters"], []),
    ("coverage-gaps", gaps, ["parameter_uncovered"], []),
    ("suggestions", suggestions, [], []),
    ("text-report", text_line, ["1", "1", "0", "0.00%"], ["1", "0", "0", "100.00%"]),
    ("markdown-report", markdown, "0/1", "1/1"),
    ("html-report", html, "no parameters covered", "1 of 1 covered"),
    ("label-summary", label, None, 1),
]


@pytest.mark.parametrize("where", ["body", "querystring"])
@pytest.mark.parametrize("media", MEDIA)
@pytest.mark.parametrize(
    ("reader", "before", "after"), [pytest.param(r, b, a, id=name) for name, r, b, a in REPORTS]
)
def test_every_report_says_the_same_of_a_value_no_reader_reads(where, media, reader, before, after):
    coverage, name = (body_map if where == "body" else querystring_map)(media)
    assert reader(coverage, name) == before
    send(coverage, media, where)
    assert reader(coverage, name) == after


# A body's counts merged into another process's map of the same document say what they said there.
def test_an_unread_body_merges_as_recorded():
    coverage, media = body_map("application/x-yaml")
    send(coverage, media, "body")
    merged, _ = body_map("application/x-yaml")
    merged.merge_counts(coverage.export_counts())
    assert statistics(merged, media) == (1, 1, 0) and gaps(merged, media) == []


# What the schema itself gets wrong is still said: a pattern that does not compile, a loop of
# references. Only the keyword checks are left unmeasured, not the mistakes of the document.
LOOP = {"A": {"$ref": "#/components/schemas/B"}, "B": {"$ref": "#/components/schemas/A"}}


@pytest.mark.parametrize(
    ("schema", "schemas", "kind", "row"),
    [
        (
            {"type": "object", "properties": {"a": {"type": "string", "pattern": "^(a|b$"}}},
            None,
            "uncompilable_pattern",
            ("/properties/a/pattern", "unsupported", "invalid_pattern"),
        ),
        (
            {"allOf": [{"$ref": "#/components/schemas/A"}, {"type": "object"}]},
            LOOP,
            "reference_loop",
            ("/components/schemas/A/$ref", "unsupported", "reference_loop"),
        ),
    ],
)
def test_the_schema_of_an_unread_body_keeps_its_diagnostics(schema, schemas, kind, row):
    coverage, media = body_map("application/x-yaml", schema, "3.0.3", schemas)
    assert [d["kind"] for d in coverage.diagnostics()] == [kind]
    assert row in report_rows(coverage, media)
