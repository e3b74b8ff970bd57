"""Verdicts of look-around, back-reference and large-count patterns on the texts a looser test might
refuse: a text the pattern matches is counted valid, one it refuses is never counted valid."""

import urllib.parse

import pytest

import vantorel_community


def document(pattern):
    parameter = {"name": "q", "in": "query", "schema": {"type": "string", "pattern": pattern}}
    return {
        "openapi": "3.0.3",
        "info": {"title": "patterns", "version": "1"},
        "paths": {"/items": {"get": {"parameters": [parameter], "responses": {"200": {"description": "ok"}}}}},
    }


class Request:
    def __init__(self, url):
        self.method, self.url, self.headers, self.body = "GET", url, {}, None


def verdict(pattern, text=None, raw=None):
    coverage = vantorel_community.CoverageMap.from_dict(document(pattern))
    assert not coverage.diagnostics()
    query = raw if raw is not None else urllib.parse.quote(text, safe="")
    coverage.record(Request("http://localhost/items?q=" + query))
    row = coverage.operation_reports()[0]["parameters"][0]
    assert row["hits"] == 1
    if row.get("cut_short"):
        return "cut"
    (keyword,) = [k for k in row["keywords"] if k["schema_path"] == "/pattern"]
    return "valid" if keyword["valid"] else "invalid"


A64 = "a" * 64000
MATCHED = [
    # look-arounds at the ends, in the middle, nested in repetitions, holding the only anchor
    (r"^(?=.*[A-Z])(?=.*\d).{8,}$", A64 + "A1"),
    (r"^(?=.*[A-Z])(?=.*\d).{8,}$", "A1" + A64),
    (r"^(?=.{8,}$)(?=.*[A-Z])[\w]+$", A64 + "Z"),
    (r"^(?!.*ab).*$", "b" * 64000 + "a"),
    (r"^(?:(?!ab).)*$", "b" * 64000 + "a"),
    (r"^(\w+\s?)*(?<!\s)$", "word " * 12800 + "end"),
    (r"^(\w+\s?)*(?<=d)$", "word " * 12800 + "end"),
    (r"(?<!a)b$", A64 + "cb"),
    (r"^(?=a)(?:a|aa)*(?<=a)$", A64),
    (r"^(?:a(?=a)|a(?=$))+$", A64),
    (r"(?=^a)a*$", A64),
    (r"(?<=^)a+(?=$)", A64),
    (r"^(?:(?<=a)b|a)*$", "ab" * 32000),
    (r"^(?!$)(?:a{2}|b)*$", "aab" * 21000),
    (r"^(?=.*\u00e9)\p{L}+$", A64 + "é"),
    (r"^(?=.*😀)[\s\S]{1,70000}$", A64 + "😀"),
    (r"^(?=x)[\u{10000}-\u{10FFFF}x]*$", "x" + "😀\U0010ffff" * 8000),
    (r"^(?=.*\u2028)[^\n]*$", A64 + "\u2028"),
    (r"^(?=.*\s)\S*\s\S*$", A64 + "\u3000" + A64),
    (r"^(?:[a-z]{1,64}(?=,|$),?)*$", ",".join(["abc"] * 16000)),
    (r"^(?=.*\d$)[a-z]{1,65535}\d$", "a" * 60000 + "1"),
    # back-references: numbered, named, unset, forward, inside look-arounds
    (r"^(\w+)(?:,\1)*$", ",".join(["abc"] * 16000)),
    (r"^(?<w>[a-z]+)-\k<w>$", "x" * 32000 + "-" + "x" * 32000),
    (r"^(a)?b*\1$", "b" * 64000),
    (r"^(?:(a)|b)*\1$", "b" * 64000),
    (r"^\1(a*)$", A64),
    (r"^(?:\2(a)|(b))*$", "b" * 64000),
    (r"^(?=(a+))\1$", A64),
    (r"^(.)\1*$", A64),
    (r"^(?:(\d)\1)*$", "11" * 32000),
    (r"(.+)\1", "x" + "ab" * 32000),
    (r"^(a{1,20}){1,100}\1$", "a" * 2000),
    (r"^(?:a|b)(?:(a)|(b))*\1\2$", "ab" * 32001),
    (r"(\w+)\s\1$", "ab " * 21000 + "ab"),
    (r"^(?!.*(\w)\1)\w+$", "ab" * 32000),
    # large counts the automaton takes on first need, empty alternatives, {0}, lazy nested counts
    (r"^[a-c]é\n??(?:1{17,}?a.a){0,3000}$", "aé" + "1" * 20 + "aaa"),
    (r"^(?:|a|b){0,3000}(?:x{0}|c)$", "ab" * 1000),
    (r"^(?:(?:ab){1,30}?c){1,300}$", ("ab" * 17 + "c") * 300),
    (r"^(?:[a-zé]{1,40}\s?){1,300}$", ("é" * 30 + "\u3000") * 250),
]

REFUSED = [
    (r"^(?=.*[A-Z])(?=.*\d).{8,}$", A64),
    (r"^(\w+)(?:,\1)*$", ",".join(["abc"] * 16000) + ",abd"),
    (r"^(?:(?!ab).)*$", "b" * 64000 + "ab"),
    (r"^(?=.{8,64}$)(?=.*\d).*$", A64 + "1"),
    (r"^(?!.*(\w)\1)\w+$", "ab" * 32000 + "cc"),
    # cut by the build before, answered on its face by the change
    (r"^(?:)[^\n]{17,} {0}(\d|(?! )|.*)[\u{10000}-\u{10FFFF}]$", "😀 a" * 700 + "😀é"),
    (r"^(?<n>(é|😀)+)(1{0}||\1{0})(?:\s|[^a]|é){17,}?[\u{10000}-\u{10FFFF}]$", "é1\u3000" * 300 + "\U0010ffff\n"),
    (r"^(?:[a-c]?||(?:.|[\s\S]|[\u{10000}-\u{10FFFF}]))*?(?:(?:b|[a-c]|a)(?!\D)|[^\n][\s\S]a1[^\n][^\n]).$",
     "\n😀a😀é\U0010ffffbc" * 80 + " é"),
]

# Bytes that are not UTF-8 in the query value: the verdict both builds give.
INVALID_UTF8 = [
    (r"^[\s\S]{0,5000}$", "%FF", "valid"),
    (r"^[\s\S]{0,5000}$", "%ED%A0%80", "valid"),
    (r"^[\s\S]{0,5000}$", "b" * 9000 + "%FF", "invalid"),
    (r"^(?=.*a)[\s\S]*$", "%FF", "invalid"),
    (r"^(?=.*a)[\s\S]*$", "a%C0%AF", "valid"),
    (r"^[^a]{2,3000}$", "%FF" * 3, "valid"),
    (r"^.{1,3000}$", "%E2%80%A8" * 2, "invalid"),
    (r"(?<!x)[^a]$", "%F4%90%80%80", "valid"),
]


@pytest.mark.parametrize(("pattern", "text"), MATCHED, ids=[f"m{i}" for i in range(len(MATCHED))])
def test_matched_text_is_valid(pattern, text):
    assert verdict(pattern, text) == "valid"


@pytest.mark.parametrize(("pattern", "text"), REFUSED, ids=[f"r{i}" for i in range(len(REFUSED))])
def test_refused_text_is_never_valid(pattern, text):
    assert verdict(pattern, text) in ("invalid", "cut")


@pytest.mark.parametrize(("pattern", "raw", "expected"), INVALID_UTF8, ids=[f"u{i}" for i in range(len(INVALID_UTF8))])
def test_bytes_not_utf8(pattern, raw, expected):
    assert verdict(pattern, raw=raw) == expected
