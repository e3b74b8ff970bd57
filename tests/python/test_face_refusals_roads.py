"""Long values against patterns whose search the gauge measures, on every road a pattern is read on:
a value the pattern matches is never called invalid, one it refuses never valid, and neither is cut
where the engine can answer it from the text's length or a looser pattern. Each row's expected verdict
is the pattern's own (checked against the automaton's library on the written engine text).
"""

import json
import urllib.parse

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

NESTED = r"^(a{1,100}){1,100}$"
ASTRAL = "^(\U0001F600{1,100}){1,100}$"
WORDS_END = r"(\w{1,20}\s?){1,2000}!$"

# (id, pattern, value, road, verdict, cut allowed)
# A value given as bytes is percent-encoded byte by byte (query roads only).
ROWS = [
    # Lengths: the pattern's fewest and most characters, in characters and not bytes.
    ("nested, longest", NESTED, "a" * 10000, "query", "valid", False),
    ("nested, one too many", NESTED, "a" * 10001, "query", "invalid", False),
    ("nested, empty", NESTED, "", "query", "invalid", False),
    ("astral, longest", ASTRAL, "\U0001F600" * 10000, "query", "valid", False),
    ("astral, one too many", ASTRAL, "\U0001F600" * 10001, "query", "invalid", False),
    ("two-byte, longest", r"^(é{1,100}){1,100}$", "é" * 10000, "query", "valid", False),
    ("two-byte, 4x bytes", r"^(é{1,100}){1,100}$", "é" * 5001 + "a" * 10, "query", "invalid", False),
    ("mixed widths", r"^([aé\u4e00\U0001F600]{1,100}){1,100}$", "aé\u4e00\U0001F600" * 2500, "query", "valid", False),
    # Word boundaries in and around the counted parts.
    ("boundaries", r"^(\b\w{1,30}\b\s?){1,1000}$", "word " * 1000, "query", "valid", False),
    ("boundaries, one too many", r"^(\b\w{1,30}\b\s?){1,1000}$", "word " * 1001, "query", "invalid", False),
    ("not a boundary", r"^(a\B){1,5000}a$", "a" * 5001, "query", "valid", False),
    ("not a boundary, too many", r"^(a\B){1,5000}a$", "a" * 5002, "query", "invalid", False),
    # Anchored at the end only (see below): searched backwards to the text's start, past what a call has.
    ("boundary before the end", r"(\w{1,20}\s?){1,2000}\b$", "word " * 2000 + "end", "query", "valid", True),
    ("boundary before the end, blank", r"(\w{1,20}\s?){1,2000}\b$", "word " * 2000, "query", "invalid", False),
    # Alternatives at the root, each anchored.
    ("root alternatives", r"^a{1,3000}$|^b{1,70000}$", "b" * 60000, "query", "valid", False),
    ("root alternatives, neither", r"^a{1,3000}$|^b{1,70000}$", "a" * 3001, "query", "invalid", False),
    # Empty-width repeats, optional copies, lazy counts, counts split into pieces.
    # Cut at b2cf212 too, after a millisecond: the machine's first run stops and the automaton of
    # 3,000 copies of an empty alternative is more than the call may make.
    ("empty-width copies", r"^(?:(?:)|a){1,3000}b{1,40000}$", "a" * 10 + "b" * 30000, "query", "valid", True),
    ("optional copies", r"^(a?){1,2000}b$", "a" * 2000 + "b", "query", "valid", False),
    ("optional copies, too many", r"^(a?){1,2000}b$", "a" * 2001 + "b", "query", "invalid", False),
    # Cut at b2cf212 too: the machine's lazy search of the splits passes its limit, and the automaton's
    # walk over them what the call has left.
    ("lazy counts", r"^(a{1,100}?){1,100}?$", "a" * 9999, "query", "valid", True),
    ("split counts", r"^((a{1,50}b){1,1500}c){1,3}$", ("a" * 40 + "b") * 1500 + "c", "query", "valid", False),
    ("split counts, too many", r"^((a{1,50}b){1,1500}c){1,3}$", ("a" * 40 + "b") * 1501 + "c", "query", "invalid", False),
    ("trailing newline", NESTED, "a" * 5000 + "\n", "query", "invalid", False),
    ("bytes not UTF-8", NESTED, b"a" * 5000 + b"\xff", "query", "invalid", True),
    ("bytes not UTF-8, short", NESTED, b"\xff\xfe", "query", "invalid", True),
    ("bytes not UTF-8, unanchored", r"(a{1,100}b){1,100}", b"\xff" + b"a" * 6000 + b"b", "query", "valid", True),
    # Anchored at the end only: the gauge walks backwards to the text's start, as the automaton whose
    # backwards program does not fit its memory searches the whole text forwards; an allowed value of
    # many splits costs more than a call has and is cut, as at b2cf212. A refused one is answered.
    ("end only, words", WORDS_END, "word " * 13000 + "!", "query", "valid", True),
    ("end only, words, refused", WORDS_END, "word " * 13000 + "?", "query", "invalid", False),
    ("end only, letters", r"([a-z]{1,20} ?){1,500}$", "word " * 13000, "query", "valid", False),
    ("end only, list", r"(a{9,52}1,?){1,3919}$", ("a" * 20 + "1,") * 300, "query", "valid", True),
    ("end only, list, refused", r"(a{9,52}1,?){1,3919}$", ("a" * 20 + "1,") * 300 + "!", "query", "invalid", False),
    ("end only, UUIDs", r"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,5000}$",
     ",".join(f"{i:08x}-0000-4000-8000-{i:012x}" for i in range(1770)), "query", "valid", True),
    # The other roads.
    ("header", NESTED, "a" * 8000, "header", "valid", False),
    ("header, refused", NESTED, "a" * 8000 + "b", "header", "invalid", False),
    ("path", NESTED, "a" * 8000, "path", "valid", False),
    ("JSON array item", NESTED, "a" * 10000, "json item", "valid", False),
    ("JSON array item, refused", NESTED, "a" * 10001, "json item", "invalid", False),
    ("property name", NESTED, "a" * 10000, "propertyNames", "valid", False),
    ("property name, refused", NESTED, "a" * 10001, "propertyNames", "invalid", False),
    ("pattern property name", NESTED, "a" * 10000, "patternProperties", "valid", False),
    ("pattern property name, other", NESTED, "a" * 10001, "patternProperties", "invalid", False),
    ("form member", NESTED, "a" * 10000, "form", "valid", False),
    ("form member, refused", NESTED, "a" * 9999 + "b", "form", "invalid", False),
    ("response body", NESTED, "a" * 10000, "response", "valid", False),
    ("response body, refused", NESTED, "a" * 10001, "response", "invalid", False),
    ("response body, end only", WORDS_END, "word " * 13000 + "!", "response", "valid", True),
]


def document(pattern, road):
    string = {"type": "string", "pattern": pattern}
    if road in ("query", "header", "path"):
        name = "X-Q" if road == "header" else "q"
        parameter = {"name": name, "in": road, "schema": string, **({"required": True} if road == "path" else {})}
        path = "/items/{q}" if road == "path" else "/items"
        return path, {"get": {"parameters": [parameter], "responses": {"200": {"description": "ok"}}}}
    if road == "json item":
        schema = {"type": "array", "items": string}
    elif road == "propertyNames":
        schema = {"type": "object", "propertyNames": {"pattern": pattern}}
    elif road == "patternProperties":
        schema = {"type": "object", "patternProperties": {pattern: {"type": "integer"}}, "additionalProperties": False}
    elif road == "form":
        schema = {"type": "object", "properties": {"f": string}}
    else:
        schema = string
    media = "application/x-www-form-urlencoded" if road == "form" else "application/json"
    content = {media: {"schema": schema}}
    if road == "response":
        return "/items", {"post": {"responses": {"200": {"description": "ok", "content": content}}}}
    return "/items", {"post": {"requestBody": {"content": content}, "responses": {"200": {"description": "ok"}}}}


def exchange(value, road):
    quoted = urllib.parse.quote(value, safe="")
    if road == "query":
        return (Request("http://h/items?q=" + quoted),)
    if road == "path":
        return (Request("http://h/items/" + quoted),)
    if road == "header":
        return (Request("http://h/items", headers={"X-Q": value}),)
    json_headers = {"Content-Type": "application/json"}
    if road == "response":
        return Request("http://h/items", method="POST"), Response(body=json.dumps(value).encode())
    if road == "form":
        body = urllib.parse.urlencode({"f": value}).encode()
        return (Request("http://h/items", method="POST", body=body,
                        headers={"Content-Type": "application/x-www-form-urlencoded"}),)
    body = {"json item": [value], "propertyNames": {value: 1}, "patternProperties": {value: 1}}[road]
    return (Request("http://h/items", method="POST", body=json.dumps(body).encode(), headers=json_headers),)


def verdict(pattern, value, road):
    """"valid", "invalid" or "cut": the pattern's verdict on one recorded value."""
    path, item = document(pattern, road)
    coverage = CoverageMap.from_dict({"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {path: item}})
    assert not [d for d in coverage.diagnostics() if d["kind"] == "uncompilable_pattern"]
    coverage.record(*exchange(value, road))
    if [d for d in coverage.diagnostics() if d["kind"] == "partial_counts"]:
        return "cut"
    (operation,) = coverage.operation_reports()
    if road == "response":
        return "invalid" if operation["coverage"]["response_keywords"]["violated"] else "valid"
    rows = [row for parameter in operation["parameters"] for row in parameter.get("keywords", [])]
    if road == "patternProperties":
        # Only a name the pattern matches reaches the member's subschema.
        (row,) = [r for r in rows if r["schema_path"].endswith("/type") and r["schema_path"] != "/type"]
        return "valid" if row.get("valid") else "invalid"
    (row,) = [r for r in rows if r["schema_path"].endswith("pattern")]
    return "valid" if row.get("valid") else "invalid"


def query_bytes(value):
    """A query of raw bytes, percent-encoded one by one."""
    return "".join(f"%{b:02X}" if not chr(b).isalnum() else chr(b) for b in value)


def row_verdict(pattern, value, road):
    if isinstance(value, bytes):
        coverage = CoverageMap.from_dict({"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
                                          "paths": dict([document(pattern, "query")])})
        coverage.record(Request("http://h/items?q=" + query_bytes(value)))
        if [d for d in coverage.diagnostics() if d["kind"] == "partial_counts"]:
            return "cut"
        rows = coverage.operation_reports()[0]["parameters"][0].get("keywords", [])
        (row,) = [r for r in rows if r["schema_path"].endswith("pattern")]
        return "valid" if row.get("valid") else "invalid"
    return verdict(pattern, value, road)


@pytest.mark.parametrize(("pattern", "value", "road", "expected", "cut_allowed"),
                         [row[1:] for row in ROWS], ids=[row[0] for row in ROWS])
def test_a_long_value_gets_the_patterns_verdict(pattern, value, road, expected, cut_allowed):
    got = row_verdict(pattern, value, road)
    assert got == expected or (cut_allowed and got == "cut")
