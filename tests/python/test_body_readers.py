"""Bodies the readers give up on: a body past a reader's limit (nesting, a multipart part's header
lines, a form field name's brackets) or in a charset no reader reads counts nothing and says so
(`cut_short` and a partial_counts warning) on the request and the response road; a body just
within the limit is counted in full. Text and JSON bodies are read in the charset they declare,
and a body of a media type no reader reads is not presented as missed checks."""

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

NODE = {"type": "object", "properties": {"a": {"$ref": "#/components/schemas/N"}}}
SCHEMA = {
    "type": "object",
    "xml": {"name": "o"},
    "properties": {"a": {"$ref": "#/components/schemas/N"}, "n": {"type": "integer"}, "z": {"type": "string"}},
}
MEDIA_TYPES = ["application/json", "application/xml", "application/x-www-form-urlencoded", "multipart/form-data"]


def document(media_types, request_schema=SCHEMA, response_schema=SCHEMA):
    content = {media: {"schema": request_schema} for media in media_types}
    responses = {media: {"schema": response_schema} for media in media_types}
    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/x": {
                "post": {
                    "requestBody": {"content": content},
                    "responses": {"200": {"description": "ok", "content": responses}},
                }
            }
        },
        "components": {"schemas": {"N": NODE}},
    }


def json_nested(levels):
    return b'{"n": 1, "a": ' + b'{"a": ' * (levels - 2) + b"{}" + b"}" * (levels - 2) + b"}"


def xml_nested(elements):
    return b"<o><n>1</n>" + b"<a>" * (elements - 1) + b"</a>" * (elements - 1) + b"</o>"


def form_bracketed(segments):
    return b"n=1&a" + b"[a]" * segments + b"=1"


def multipart_with_headers(lines):
    extra = b"".join(b"X-H%d: v\r\n" % i for i in range(lines - 1))
    return (
        b"--B\r\n" + extra + b'Content-Disposition: form-data; name="n"\r\n\r\n1\r\n'
        b'--B\r\nContent-Disposition: form-data; name="z"\r\n\r\nq\r\n--B--\r\n'
    )


def multipart_json_part(levels):
    # Beneath the body's own object: 511 levels are the most a trace follows, 513 more than the reader reads.
    nested = b'{"a": ' * (levels - 1) + b"{}" + b"}" * (levels - 1)
    return (
        b'--B\r\nContent-Disposition: form-data; name="n"\r\n\r\n1\r\n'
        b'--B\r\nContent-Disposition: form-data; name="a"\r\nContent-Type: application/json\r\n\r\n'
        + nested
        + b"\r\n--B--\r\n"
    )


# (name, content type, body within the limit, body past it, roads that read that media type)
READERS = [
    ("json-levels", "application/json", json_nested(512), json_nested(513), ("request", "response")),
    ("xml-elements", "application/xml", xml_nested(128), xml_nested(129), ("request", "response")),
    ("form-brackets", "application/x-www-form-urlencoded", form_bracketed(128), form_bracketed(129), ("request",)),
    ("multipart-header-lines", "multipart/form-data; boundary=B", multipart_with_headers(32), multipart_with_headers(33),
     ("request",)),
    ("multipart-json-part", "multipart/form-data; boundary=B", multipart_json_part(511), multipart_json_part(513),
     ("request",)),
]
LIMITS = [
    pytest.param(road, content_type, within, past, id=f"{road}-{name}")
    for name, content_type, within, past, roads in READERS
    for road in roads
]


def record(road, content_type, body):
    coverage = CoverageMap.from_dict(document(MEDIA_TYPES))
    headers = {"Content-Type": content_type}
    if road == "request":
        coverage.record(Request("http://h/x", "POST", body, headers), Response(200, headers={}))
    else:
        coverage.record(Request("http://h/x", "POST"), Response(200, body=body, headers=headers))
    return coverage


def body_entry(coverage, road):
    (operation,) = coverage.operation_reports()
    if road == "request":
        (entry,) = [p for p in operation["parameters"] if p.get("hits")]
    else:
        (entry,) = [b for r in operation["responses"] for b in r.get("bodies", []) if b["hits"]]
    return entry


def counted(entry):
    if "keywords" in entry:
        return sum(row.get("valid", 0) + row.get("invalid", 0) for row in entry["keywords"])
    return entry["coverage"]["reached"]


@pytest.mark.parametrize("road, content_type, within, past", LIMITS)
def test_a_body_past_a_readers_limit_counts_nothing_and_says_so(road, content_type, within, past):
    full = record(road, content_type, within)
    entry = body_entry(full, road)
    assert counted(entry) > 0 and "cut_short" not in entry
    assert full.diagnostics() == []

    cut = record(road, content_type, past)
    entry = body_entry(cut, road)
    assert counted(entry) == 0
    assert entry["cut_short"] == 1
    assert [(d["kind"], d["values"]) for d in cut.diagnostics()] == [("partial_counts", 1)]
    assert "partial" in cut.generate_text_report(width=120)


TEXT = {"type": "string", "maxLength": 3, "pattern": "^ab.$"}
WORD = {"type": "object", "properties": {"w": {"type": "string", "maxLength": 3, "pattern": "^ab.$"}}}


@pytest.mark.parametrize(
    "content_type, body",
    [
        ("text/plain; charset=utf-8", "abé".encode()),
        ("text/plain", "abé".encode()),
        ("text/plain; charset=ISO-8859-1", "abé".encode("latin-1")),
        ("text/plain; charset=latin1", "abé".encode("latin-1")),
        ("text/plain; charset=utf-16le", "abé".encode("utf-16le")),
        ("text/plain; charset=utf-16be", "abé".encode("utf-16be")),
        ("text/plain; charset=utf-16", "abé".encode("utf-16")),  # with its byte-order mark
        ("text/plain; charset=utf-16", "abé".encode("utf-16be")),  # without: big-endian
        ("text/plain", b"\xef\xbb\xbf" + "abé".encode()),  # a UTF-8 mark is no character of the text
        ("text/plain; charset=us-ascii", b"abc"),
        ("text/plain; charset=windows-1252", b"abc"),  # a charset not read, on a text that is UTF-8 all the same
        ("application/json; charset=iso-8859-1", '{"w": "abé"}'.encode("latin-1")),
        ("application/json; charset=utf-16le", '{"w": "abé"}'.encode("utf-16le")),
        ("application/json; charset=windows-1252", b'{"w": "abc"}'),
    ],
)
def test_text_and_json_bodies_are_read_in_their_charset(content_type, body):
    schema = WORD if content_type.startswith("application/json") else TEXT
    media = content_type.split(";")[0]
    coverage = CoverageMap.from_dict(document([media], request_schema=schema))
    coverage.record(Request("http://h/x", "POST", body, {"Content-Type": content_type}), Response(200, headers={}))
    entry = body_entry(coverage, "request")
    rows = {row["schema_path"].rsplit("/", 1)[-1]: (row["valid"], row["invalid"]) for row in entry["keywords"]}
    assert rows["maxLength"] == (1, 0) and rows["pattern"] == (1, 0)
    assert "cut_short" not in entry and coverage.diagnostics() == []


@pytest.mark.parametrize(
    "road, content_type, body",
    [
        ("request", "text/plain; charset=shift_jis", b"ab\x82\xa0"),
        ("request", "text/plain; charset=utf-16le", b"a\x00b"),  # half a unit left over
        ("request", "application/json; charset=shift_jis", b'{"w": "ab\x82\xa0"}'),
        ("response", "application/json; charset=shift_jis", b'{"w": "ab\x82\xa0"}'),
    ],
)
def test_a_body_its_charset_does_not_decode_counts_nothing_and_says_so(road, content_type, body):
    media = content_type.split(";")[0]
    schema = WORD if media == "application/json" else TEXT
    coverage = CoverageMap.from_dict(document([media], request_schema=schema, response_schema=schema))
    headers = {"Content-Type": content_type}
    if road == "request":
        coverage.record(Request("http://h/x", "POST", body, headers), Response(200, headers={}))
    else:
        coverage.record(Request("http://h/x", "POST"), Response(200, body=body, headers=headers))
    entry = body_entry(coverage, road)
    assert counted(entry) == 0 and entry["cut_short"] == 1
    assert [d["kind"] for d in coverage.diagnostics()] == ["partial_counts"]


@pytest.mark.parametrize(
    "media, measured",
    [
        ("application/yaml", False),
        ("application/x-yaml", False),
        ("image/png", False),
        ("text/yaml", True),  # read as one string
        ("application/*", True),
        ("*/*", True),
        ("image/svg+xml", True),
    ],
)
def test_a_request_body_no_reader_reads_is_not_presented_as_missed(media, measured):
    coverage = CoverageMap.from_dict(document([media], request_schema={"type": "object", "required": ["a"]}))
    coverage.record(Request("http://h/x", "POST", b"a: 1\n", {"Content-Type": media.replace("*", "x")}))
    (operation,) = coverage.operation_reports()
    (entry,) = operation["parameters"]
    states = {row["state"] for row in entry["keywords"]}
    if measured:
        assert "unsupported" not in states and entry["coverage"]["total"] > 0
    else:
        assert states == {"unsupported"}
        assert {row["reason"] for row in entry["keywords"]} == {"untraceable_media_type"}
        assert entry["coverage"]["total"] == 0 and operation["coverage"]["keywords"]["total"] == 0
