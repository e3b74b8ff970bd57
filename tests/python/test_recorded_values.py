"""Values as recording reads them: multipart parts by their declared or default content type,
integer texts with leading zeros, bodies handed in as bytearray or memoryview, and the first-seen
times that one process and merged worker counts must agree on.

Each case records one request against a small document and reads the keyword counts back from
operation_report(), or compares the times statistic(), operation_reports() and
unmatched_requests() show.
"""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

INFO = {"title": "t", "version": "1"}


def openapi(version, operation):
    return {"openapi": version, "info": INFO, "paths": {"/p": {"post": operation}}}


def swagger(operation, consumes):
    return {"swagger": "2.0", "info": INFO, "consumes": [consumes], "paths": {"/p": {"post": operation}}}


def counts(coverage, schema_path, method="POST", path="/p"):
    """(valid, invalid) of one keyword, wherever the operation's targets hold it."""
    for target in coverage.operation_report(method, path)["parameters"]:
        for keyword in target["keywords"]:
            if keyword["schema_path"] == schema_path:
                return keyword["valid"], keyword["invalid"]
    raise AssertionError(f"no keyword at {schema_path}")


def multipart(*parts):
    """A multipart/form-data body with boundary B; each part is (name, bytes), without a Content-Type."""
    out = b""
    for name, value in parts:
        out += b'--B\r\nContent-Disposition: form-data; name="' + name.encode() + b'"\r\n\r\n' + value + b"\r\n"
    return out + b"--B--\r\n"


def multipart_operation(properties, encoding=None):
    media = {"schema": {"type": "object", "properties": properties}}
    if encoding is not None:
        media["encoding"] = encoding
    return {"requestBody": {"content": {"multipart/form-data": media}}, "responses": {"204": {"description": "ok"}}}


META = {"type": "object", "properties": {"a": {"type": "integer"}}}
SHORT_TEXT = {"type": "string", "maxLength": 3}
AS_JSON = {"name": {"contentType": "application/json"}}
AS_JSON_AMONG_OTHERS = {"name": {"contentType": "text/plain; charset=utf-8, application/json"}}


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
@pytest.mark.parametrize(
    ("properties", "encoding", "parts", "keyword", "expected"),
    [
        # An object part without a Content-Type is JSON by default.
        ({"meta": META}, None, [("meta", b'{"a": 1}')], "/properties/meta/type", (1, 0)),
        ({"meta": META}, None, [("meta", b'{"a": 1}')], "/properties/meta/properties/a/type", (1, 0)),
        # So is each part of an array of objects.
        (
            {"tags": {"type": "array", "items": META}},
            None,
            [("tags", b'{"a": 1}'), ("tags", b'{"a": 2}')],
            "/properties/tags/items/type",
            (2, 0),
        ),
        # A declared contentType reads the part as it says: a JSON string of three characters.
        ({"name": SHORT_TEXT}, AS_JSON, [("name", b'"abc"')], "/properties/name/maxLength", (1, 0)),
        ({"name": SHORT_TEXT}, AS_JSON_AMONG_OTHERS, [("name", b'"abc"')], "/properties/name/maxLength", (1, 0)),
        # Its charset too.
        (
            {"name": SHORT_TEXT},
            {"name": {"contentType": "application/json; charset=utf-16le"}},
            [("name", '"abc"'.encode("utf-16-le"))],
            "/properties/name/maxLength",
            (1, 0),
        ),
    ],
)
def test_multipart_parts_without_a_content_type_are_read_by_their_declared_or_default_type(
    version, properties, encoding, parts, keyword, expected
):
    coverage = CoverageMap.from_dict(openapi(version, multipart_operation(properties, encoding)))
    headers = {"Content-Type": "multipart/form-data; boundary=B"}
    coverage.record(Request("http://api.test/p", "POST", multipart(*parts), headers), Response(204))
    assert counts(coverage, keyword) == expected


INTEGER = {"type": "integer"}
NUMBER = {"type": "number"}


def parameter(location, schema, name="n"):
    return {"name": name, "in": location, "required": location == "path", "schema": schema}


def swagger_parameter(location, type_, name="n"):
    return {"name": name, "in": location, "required": location == "path", "type": type_}


def form_operation(properties):
    media = {"schema": {"type": "object", "properties": properties}}
    content = {"application/x-www-form-urlencoded": media}
    return {"requestBody": {"content": content}, "responses": {"204": {"description": "ok"}}}


def with_parameters(*parameters):
    return {"parameters": list(parameters), "responses": {"204": {"description": "ok"}}}


FORM = {"Content-Type": "application/x-www-form-urlencoded"}
MULTIPART = {"Content-Type": "multipart/form-data; boundary=B"}


def swagger_form(*parameters):
    return swagger(with_parameters(*parameters), FORM["Content-Type"])


@pytest.mark.parametrize(
    ("document", "url", "headers", "body", "keyword"),
    [
        (openapi("3.1.0", with_parameters(parameter("query", INTEGER))), "/p?n=007", {}, None, "/type"),
        (openapi("3.1.0", with_parameters(parameter("query", INTEGER))), "/p?n=0000", {}, None, "/type"),
        (openapi("3.0.3", with_parameters(parameter("header", INTEGER, "X-N"))), "/p", {"X-N": "007"}, None, "/type"),
        (openapi("3.0.3", with_parameters(parameter("cookie", INTEGER))), "/p", {"Cookie": "n=0000"}, None, "/type"),
        (openapi("3.1.0", with_parameters(parameter("query", NUMBER))), "/p?n=007.5", {}, None, "/type"),
        (openapi("3.1.0", form_operation({"n": INTEGER})), "/p", FORM, b"n=007", "/properties/n/type"),
        (
            openapi("3.1.0", multipart_operation({"n": INTEGER})),
            "/p",
            MULTIPART,
            multipart(("n", b"0000")),
            "/properties/n/type",
        ),
        (swagger_form(swagger_parameter("query", "integer")), "/p?n=007", {}, None, "/type"),
        (swagger_form(swagger_parameter("formData", "integer")), "/p", FORM, b"n=0000", "/type"),
        (
            swagger(with_parameters(swagger_parameter("formData", "integer")), "multipart/form-data"),
            "/p",
            MULTIPART,
            multipart(("n", b"007")),
            "/type",
        ),
    ],
)
def test_integer_texts_with_leading_zeros_are_the_integers_they_write(document, url, headers, body, keyword):
    coverage = CoverageMap.from_dict(document)
    coverage.record(Request("http://api.test" + url, "POST", body, headers), Response(204))
    assert counts(coverage, keyword) == (1, 0)


OBJECT_BODY = openapi(
    "3.1.0",
    {
        "requestBody": {"content": {"application/json": {"schema": META}}},
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": META}}}},
    },
)
JSON = {"Content-Type": "application/json"}


def released():
    view = memoryview(b'{"a": 1}')
    view.release()
    return view


@pytest.mark.parametrize(
    "make_body",
    [
        lambda: bytearray(b'{"a": 1}'),
        lambda: memoryview(b'{"a": 1}'),
        lambda: memoryview(bytearray(b'{"a": 1}')),
        # A view with a stride is still the bytes it shows.
        lambda: memoryview(b'{ " a " :   1 } ')[::2],
    ],
)
def test_bytearray_and_memoryview_bodies_are_their_bytes(make_body):
    coverage = CoverageMap.from_dict(OBJECT_BODY)
    coverage.record(Request("http://api.test/p", "POST", make_body(), JSON), Response(200, body=make_body()))
    assert counts(coverage, "/properties/a/type") == (1, 0)
    assert coverage.statistic()["response_keywords"]["reached"] > 0


def test_a_released_memoryview_body_raises_and_records_nothing():
    coverage = CoverageMap.from_dict(OBJECT_BODY)
    with pytest.raises(ValueError, match="released"):
        coverage.record(Request("http://api.test/p", "POST", released(), JSON))
    assert coverage.operation_report("POST", "/p")["hits"] == 0


TIMES = {
    "openapi": "3.1.0",
    "info": INFO,
    "paths": {
        "/a": {
            "get": {
                "parameters": [{"name": "n", "in": "query", "schema": {"type": "integer", "examples": [1]}}],
                "responses": {"200": {"description": "ok"}},
            }
        },
    },
}


# (worker, path and query, status, timestamp) in the order one process records them.
@pytest.mark.parametrize(
    ("traffic", "operations_timeline"),
    [
        # The first hit had no time: a later time still puts the operation on the timeline.
        ([(0, "/a?n=1", 200, 0), (0, "/a?n=1", 200, 7)], [(7.0, 1)]),
        ([(0, "/a?n=1", 200, 0), (1, "/a?n=1", 200, 7)], [(7.0, 1)]),
        # Out of order: the earliest time counts, in one worker or across two.
        ([(0, "/a?n=1", 200, 9), (0, "/a?n=1", 200, 4)], [(4.0, 1)]),
        ([(0, "/a?n=1", 200, 9), (1, "/a?n=x", 500, 4), (0, "/a?n=x", 404, 6), (1, "/a?n=2", 200, 2)], [(2.0, 1)]),
        # Unmatched requests and unexpected responses follow the same rule.
        (
            [(0, "/b", 404, 0), (0, "/a?n=1", 500, 8), (0, "/a?n=1", 503, 6), (1, "/b", 404, 3), (1, "/a?n=1", 500, 5)],
            [(5.0, 1)],
        ),
    ],
)
def test_first_seen_times_are_the_earliest_known_in_one_process_and_after_a_merge(traffic, operations_timeline):
    one = CoverageMap.from_dict(TIMES)
    workers = [CoverageMap.from_dict(TIMES), CoverageMap.from_dict(TIMES)]
    for worker, target, status, timestamp in traffic:
        for coverage in (one, workers[worker]):
            coverage.record(Request("http://api.test" + target), Response(status), timestamp=timestamp)
    merged = CoverageMap.from_dict(TIMES)
    for worker in workers:
        merged.merge_counts(worker.export_counts())
    assert one.statistic()["operations"]["timeline"] == operations_timeline
    assert one.statistic() == merged.statistic()
    assert one.operation_reports() == merged.operation_reports()
    assert one.unmatched_requests() == merged.unmatched_requests()


# A boundary of tens of MiB (a broken or hostile client) is searched for without memory of its size:
# under an address-space limit a little above what the process holds, the body is read, not the
# process ended.
def test_a_very_long_boundary_is_searched_for_within_little_memory():
    script = textwrap.dedent(
        """
        import resource
        from exchange_objects import Request, Response
        from vantorel_community import CoverageMap
        properties = {"n": {"type": "integer"}}
        document = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}, "paths": {"/p": {"post": {
            "requestBody": {"content": {"multipart/form-data": {"schema": {"type": "object", "properties": properties}}}},
            "responses": {"204": {"description": "ok"}}}}}}
        coverage = CoverageMap.from_dict(document)
        b = "b" * (24 << 20)
        body = f'--{b}\\r\\nContent-Disposition: form-data; name="n"\\r\\n\\r\\n5\\r\\n--{b}--\\r\\n'.encode()
        headers = {"Content-Type": "multipart/form-data; boundary=" + b}
        pages = int(open("/proc/self/statm").read().split()[0])
        limit = pages * resource.getpagesize() + (96 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        coverage.record(Request("http://api.test/p", "POST", body, headers), Response(204))
        [operation] = coverage.operation_reports()
        print([k.get("valid", 0) for k in operation["parameters"][0]["keywords"] if k["schema_path"] == "/properties/n/type"])
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path]))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "[1]"
