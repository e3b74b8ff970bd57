"""Recording through the client integrations: requests and httpx against a live server, Django's,
Werkzeug's and Flask's test clients.

Each integration runs the same few exchanges (query parameters, a JSON body, headers, responses
with bodies) and must reach exactly the figures that `CoverageMap.record` reaches when it is handed
the same exchanges as plain objects. No method reads hit counts back yet, so how many exchanges an
integration recorded is read from a map whose unmatched-request table is full: from then on every
recorded request to an undocumented path raises `unmatched_overflow()` by one.
"""

import asyncio
import datetime
import gzip
import inspect
import json
import pathlib
import pickle
import sys
import threading
import traceback
import tracemalloc
import types
import urllib.parse
import zlib
from unittest import mock

import pytest
from local_server import LocalServer

from vantorel_community import CoverageMap

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "petstore"
GROUPS = 1000


class Optional:
    """A client library imported on first use: a test that uses one that is not installed is
    skipped alone, and the tests that need none still run."""

    def __init__(self, name):
        self.name = name

    def __getattr__(self, attribute):
        if attribute.startswith("__"):
            # Collection looks for markers on every module attribute: that is no use.
            raise AttributeError(attribute)
        return getattr(pytest.importorskip(self.name, reason=f"scripts/setup installs {self.name}"), attribute)


flask = Optional("flask")
requests = Optional("requests")
httpx = Optional("httpx")
django = Optional("django")
sys.path.insert(0, str(EXAMPLE))


def create_app():
    pytest.importorskip("flask", reason="scripts/setup installs flask")
    from app import create_app as example_app

    return example_app()

# (method, path, query, JSON body, headers): a list filtered by two query parameters, a pet created
# from a JSON body, a missing pet asked for with a documented header, a refused delete.
EXCHANGES = [
    ("GET", "/v1/pets", {"status": "available", "limit": "10"}, None, {}),
    ("POST", "/v1/pets", {}, {"name": "Rex", "species": "dog", "age": 3}, {}),
    ("GET", "/v1/pets/999", {}, None, {"X-Request-Id": "r-1"}),
    ("DELETE", "/v1/pets/1", {}, None, {"X-Api-Key": "wrong"}),
]


class Request:
    def __init__(self, method, url, headers, body):
        self.method, self.url, self.headers, self.body = method, url, headers, body


class Response:
    def __init__(self, status_code, headers, body, elapsed=0.0):
        self.status_code, self.headers, self.body, self.elapsed = status_code, headers, body, elapsed


def petstore():
    return CoverageMap.from_path(EXAMPLE / "openapi.yaml")


def figures(coverage):
    """statistic() without what depends on the clock."""

    def strip(value):
        if isinstance(value, dict):
            return {k: strip(v) for k, v in value.items() if k not in ("timeline", "elapsed_total_seconds")}
        return value

    return strip(coverage.statistic())


def fill(coverage):
    for i in range(GROUPS):
        coverage.record(Request("GET", f"http://localhost/fill/{i}", {}, None))
    assert coverage.unmatched_overflow() == 0
    return coverage


def reference_figures(responses):
    """The figures of EXCHANGES recorded through CoverageMap.record, given each response's status,
    content type and body."""
    coverage = petstore()
    for (method, path, query, body, headers), (status, content_type, content) in zip(EXCHANGES, responses):
        url = "http://localhost" + path + ("?" + urllib.parse.urlencode(query) if query else "")
        headers = dict(headers)
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body).encode()
        response_headers = {"Content-Type": content_type} if content_type else {}
        coverage.record(Request(method, url, headers, body), Response(status, response_headers, content))
    return figures(coverage)


def summary(response):
    """status, content type and body of a requests, httpx, Werkzeug or Django response."""
    status = response.status_code
    headers = response.headers
    content_type = headers.get("Content-Type") if hasattr(headers, "get") else headers["Content-Type"]
    body = response.content if hasattr(response, "content") else response.get_data()
    return status, content_type, body


@pytest.fixture
def server():
    """The example's application on 127.0.0.1, fresh for each test."""
    make_server = pytest.importorskip("werkzeug.serving", reason="scripts/setup installs flask").make_server

    app = create_app()

    @app.get("/v1/go")
    def go():
        return flask.redirect("/v1/pets")

    @app.get("/v1/lost")
    def lost():
        return flask.redirect("/v1/pets/999")

    httpd = make_server("127.0.0.1", 0, app, threaded=True)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_port}"
    httpd.shutdown()
    thread.join()


def flask_app():
    app = create_app()
    app.testing = True

    @app.get("/v1/go")
    def go():
        return flask.redirect("/v1/pets")

    @app.get("/v1/boom")
    def boom():
        raise RuntimeError("boom")

    return app


def run_requests(session, base):
    out = []
    for method, path, query, body, headers in EXCHANGES:
        response = session.request(method, base + path, params=query or None, json=body, headers=headers)
        out.append(summary(response))
    return out


def test_requests_records_like_record(server):
    coverage = petstore()
    session = coverage.requests.track_session(requests.Session())
    responses = run_requests(session, server)
    assert [r[0] for r in responses] == [200, 201, 404, 401]
    assert figures(coverage) == reference_figures(responses)


def test_requests_hook_list_and_refusals(server):
    coverage = petstore()
    session = requests.Session()
    existing = session.hooks["response"]
    existing.append(lambda response, **kwargs: None)
    assert coverage.requests.track_session(session) is session
    assert session.hooks["response"] is existing and len(existing) == 1

    session.hooks["response"] = (1,)
    with pytest.raises(TypeError, match="^Session response hooks must be a list$"):
        coverage.requests.track_session(session)
    assert session.hooks["response"] == (1,)
    del session.hooks["response"]
    coverage.requests.track_session(session)
    assert "response" not in session.hooks

    httpx = pytest.importorskip("httpx")
    with pytest.raises(TypeError, match="^Expected a `requests.Session` instance$"):
        coverage.requests.track_session(httpx.Client())

    class MySession(requests.Session):
        pass

    coverage.requests.track_session(MySession())
    hook = coverage.requests.response_hook()
    assert hook is not coverage.requests.response_hook() and type(hook).__name__ == "ResponseHook"


def test_requests_streaming_body_and_bytes_headers_never_break_the_call(server):
    coverage = fill(petstore())
    session = coverage.requests.track_session(requests.Session())

    def chunks():
        yield b'{"name": "Streamy", '
        yield b'"species": "cat"}'

    response = session.post(
        server + "/v1/pets", data=chunks(), headers={"Content-Type": "application/json", "X-Request-Id": b"r-\xc3\xa9"}
    )
    assert response.status_code == 201
    with open(__file__, "rb") as handle:
        response = session.post(server + "/v1/nowhere", data=handle)
    assert response.status_code == 405 or response.status_code == 404
    # The documented create and the undocumented post were both recorded.
    assert figures(coverage)["operations"]["seen"] == 1
    assert coverage.unmatched_overflow() == 1


def test_requests_tracked_twice_records_once(server):
    coverage = fill(petstore())
    session = requests.Session()
    coverage.requests.track_session(session)
    coverage.requests.track_session(session)
    session.get(server + "/v1/nowhere")
    assert coverage.unmatched_overflow() == 1


def pickled(value):
    return pickle.loads(pickle.dumps(value))


def response_view(response):
    """What a test reads of a requests response, but for the clock."""
    headers = {k: v for k, v in response.headers.items() if k != "Date"}
    request = response.request
    return (
        response.status_code,
        response.content,
        response.url,
        headers,
        [r.status_code for r in response.history],
        (request.method, request.url, request.hooks),
    )


def seen_after_pickling_the_session(session, base):
    copy = pickled(session)
    listed = copy.get(base + "/v1/pets")
    return copy.hooks, type(copy.send), response_view(listed)


def seen_after_pickling_a_response(session, base):
    return response_view(pickled(session.get(base + "/v1/pets", params={"limit": 2})))


def seen_after_pickling_a_prepared_request(session, base):
    copy = pickled(session.prepare_request(requests.Request("GET", base + "/v1/pets", params={"limit": 2})))
    return (copy.method, copy.url, dict(copy.headers), copy.body, copy.hooks), response_view(session.send(copy))


def seen_after_pickling_a_redirect_history(session, base):
    followed = session.get(base + "/v1/go")
    return [response_view(r) for r in pickled(followed.history)], response_view(pickled(followed))


def seen_in_the_hook_lists(session, base):
    # requests' own test_session_hooks_are_used_with_no_request_hooks, and what a response shows.
    session.hooks["response"].append(keep_response)
    prepared = session.prepare_request(requests.Request("GET", base + "/v1/pets"))
    response = session.send(prepared)
    return session.hooks, prepared.hooks, response.request.hooks, response_view(response)


def keep_response(response, *args, **kwargs):
    return response


def seen_in_the_methods_and_a_mounted_adapter(session, base):
    import copy

    adapter = requests.adapters.HTTPAdapter()
    session.mount(base, adapter)
    response = session.get(base + "/v1/pets")
    # A mock's autospec and inspect see the session's methods as untracked; the adapter holds nothing
    # of the tracking once the call is over, nor do its copies.
    send = session.send
    methods = (inspect.ismethod(send), send.__self__ is session, send.__name__, str(inspect.signature(send)))
    return methods, sorted(vars(adapter)), sorted(vars(copy.deepcopy(adapter))), response_view(response)


@pytest.mark.parametrize(
    ("scenario", "recorded"),
    [
        # An unpickled session cannot reach the map: its exchange is not recorded.
        (seen_after_pickling_the_session, ({}, [])),
        (seen_after_pickling_a_response, ({"GET /v1/pets": 1}, [])),
        (seen_after_pickling_a_prepared_request, ({"GET /v1/pets": 1}, [])),
        (seen_after_pickling_a_redirect_history, ({"GET /v1/pets": 1}, [("/v1/go", 1)])),
        (seen_in_the_hook_lists, ({"GET /v1/pets": 1}, [])),
        (seen_in_the_methods_and_a_mounted_adapter, ({"GET /v1/pets": 1}, [])),
    ],
    ids=["session", "response", "prepared-request", "redirect-history", "hook-lists", "methods-and-adapter"],
)
def test_tracked_requests_objects_pickle_and_show_their_hooks_as_untracked_ones(server, scenario, recorded):
    coverage = petstore()
    untracked = scenario(requests.Session(), server)
    assert scenario(coverage.requests.track_session(requests.Session()), server) == untracked
    hits = {f"{o['method']} {o['path']}": o["hits"] for o in coverage.operation_reports() if o["hits"]}
    assert (hits, [(u["path"], u["count"]) for u in coverage.unmatched_requests()]) == recorded


def raise_for_status(response, *args, **kwargs):
    response.raise_for_status()


def refuse_redirects(response, *args, **kwargs):
    if response.is_redirect:
        raise RuntimeError("redirected to " + response.headers["Location"])


def raised(call):
    with pytest.raises(Exception) as caught:
        call()
    return caught.value


def seen(error):
    """What the test sees of an exception: its type and text, the response it carries, and the frames
    it passed through."""
    response = getattr(error, "response", None)
    carried = None if response is None else response_view(pickled(response))
    frames = [(f.filename, f.lineno, f.name) for f in traceback.extract_tb(error.__traceback__)]
    return type(error), str(error), carried, frames


def session_hook_raises(session, base):
    session.hooks["response"].append(raise_for_status)
    return seen(raised(lambda: session.get(base + "/v1/pets/999"))), session.hooks


def request_hook_raises(session, base):
    return seen(raised(lambda: session.get(base + "/v1/pets/999", hooks={"response": raise_for_status}))), session.hooks


def streamed_request_hook_raises(session, base):
    error = raised(lambda: session.get(base + "/v1/pets/999", stream=True, hooks={"response": [raise_for_status]}))
    # Whether the body was read comes first: pickling reads it.
    return error.response._content_consumed, seen(error)


def hook_raises_after_a_redirect(session, base):
    session.hooks["response"].append(raise_for_status)
    return seen(raised(lambda: session.get(base + "/v1/lost"))), session.hooks


def hook_raises_on_a_redirect(session, base):
    return seen(raised(lambda: session.get(base + "/v1/go", hooks={"response": refuse_redirects})))


def too_many_redirects(session, base):
    session.max_redirects = 0
    return seen(raised(lambda: session.get(base + "/v1/go")))


@pytest.mark.parametrize(
    ("scenario", "recorded"),
    [
        # (hits, unmatched paths, whether a response body was measured). The hook raises before
        # requests reads the body, and what the test did not read is not read for the tracking.
        (session_hook_raises, ({"GET /v1/pets/{petId}": 1}, [], False)),
        (request_hook_raises, ({"GET /v1/pets/{petId}": 1}, [], False)),
        # The caller streams: the body stays unread, as untracked.
        (streamed_request_hook_raises, ({"GET /v1/pets/{petId}": 1}, [], False)),
        # The hook passes the redirect and raises on the response it leads to: both recorded once.
        (hook_raises_after_a_redirect, ({"GET /v1/pets/{petId}": 1}, [("/v1/lost", 1)], False)),
        # The hook raises on the redirect itself, which is not followed.
        (hook_raises_on_a_redirect, ({}, [("/v1/go", 1)], False)),
        # requests itself raises as it would follow the redirect.
        (too_many_redirects, ({}, [("/v1/go", 1)], False)),
    ],
    ids=["session-hook", "request-hook", "streamed", "after-redirect", "on-redirect", "too-many-redirects"],
)
def test_tracked_requests_record_the_exchange_a_raising_hook_ends(server, scenario, recorded):
    coverage = petstore()
    untracked = scenario(requests.Session(), server)
    assert scenario(coverage.requests.track_session(requests.Session()), server) == untracked
    hits = {f"{o['method']} {o['path']}": o["hits"] for o in coverage.operation_reports() if o["hits"]}
    unmatched = [(u["path"], u["count"]) for u in coverage.unmatched_requests()]
    assert (hits, unmatched, coverage.statistic()["response_keywords"]["reached"] > 0) == recorded


def test_httpx_sync_records_like_record(server):
    coverage = petstore()
    with coverage.httpx.track_client(httpx.Client(base_url=server)) as client:
        # The tracking runs in the client's send: the hook lists stay the test's own.
        assert client.event_hooks["response"] == []
        responses = [
            summary(client.request(m, p, params=q or None, json=b, headers=h)) for m, p, q, b, h in EXCHANGES
        ]
    assert figures(coverage) == reference_figures(responses)


def test_httpx_async_reads_the_body_before_recording(server):
    coverage = petstore()

    async def main():
        async with coverage.httpx.track_client(httpx.AsyncClient(base_url=server)) as client:
            assert client.event_hooks["response"] == []
            assert inspect.iscoroutinefunction(client.send)
            return [
                summary(await client.request(m, p, params=q or None, json=b, headers=h)) for m, p, q, b, h in EXCHANGES
            ]

    responses = asyncio.run(main())
    assert figures(coverage) == reference_figures(responses)


def test_httpx_refusals():
    coverage = petstore()
    with pytest.raises(TypeError, match=r"^Expected a `Client` or `AsyncClient` instance from `httpx2` or `httpx`$"):
        coverage.httpx.track_client(requests.Session())
    client = httpx.Client()
    client.event_hooks = {"request": []}
    coverage.httpx.track_client(client)
    assert client.event_hooks == {"request": [], "response": []}


class ClosedResponse:
    """What the asynchronous hook reads of an httpx response that is already closed."""

    is_closed = True
    status_code = 200
    elapsed = datetime.timedelta(milliseconds=5)
    content = b"[]"
    headers = {"Content-Type": "application/json"}

    def __init__(self, url="http://localhost/v1/pets"):
        self.request = types.SimpleNamespace(
            method="GET", url=url, headers={}, content=b"", read=lambda: None
        )


def test_async_hook_awaitable_completes_once():
    coverage = fill(petstore())
    response = ClosedResponse("http://localhost/v1/nowhere")
    awaitable_type = type(coverage.httpx.async_response_hook()(response))
    result = object()
    awaitable = awaitable_type(coverage, response.request, response, result)
    assert awaitable.__await__() is awaitable
    with pytest.raises(StopIteration) as stop:
        next(awaitable)
    assert stop.value.value is result
    with pytest.raises(RuntimeError, match="already been awaited"):
        next(awaitable)
    assert coverage.unmatched_overflow() == 1


def test_async_hook_conversion_error_raises_from_the_await():
    coverage = petstore()
    response = ClosedResponse()
    response.content = "not bytes"
    awaitable = coverage.httpx.async_response_hook()(response)

    async def main():
        return await awaitable

    with pytest.raises(TypeError, match="^'str' object is not an instance of 'bytes'$"):
        asyncio.run(main())
    with pytest.raises(RuntimeError, match="already been awaited"):
        next(awaitable)
    assert figures(coverage)["operations"]["seen"] == 0


def flask_exchanges(client):
    out = []
    for method, path, query, body, headers in EXCHANGES:
        response = client.open(path, method=method, query_string=query or None, json=body, headers=headers)
        out.append(summary(response))
    return out


@pytest.mark.parametrize("kind", ["flask", "werkzeug"])
def test_flask_and_werkzeug_record_like_record(kind):
    from werkzeug.test import Client

    coverage = petstore()
    app = flask_app()
    client = app.test_client() if kind == "flask" else Client(app)
    original = client.open
    assert coverage.flask.track_client(client) is client
    assert inspect.ismethod(client.open) and client.open.__self__ is client
    assert type(client.open.__func__).__name__ == "OpenWrapper"
    assert client.open.__name__ == "open" and client.open.__wrapped__ is original.__func__
    assert client.open.__doc__ == original.__doc__
    responses = flask_exchanges(client)
    assert [r[0] for r in responses] == [200, 201, 404, 401]
    assert figures(coverage) == reference_figures(responses)


def test_flask_follow_redirects_records_each_hop_once():
    coverage = fill(petstore())
    client = coverage.flask.track_client(flask_app().test_client())
    response = client.get("/v1/go", follow_redirects=True)
    assert response.status_code == 200 and len(response.history) == 1
    # The redirect (history[0], undocumented) once, and the listing it led to.
    assert coverage.unmatched_overflow() == 1
    assert figures(coverage)["operations"]["seen"] == 1


def test_flask_errors_pass_through_and_record_nothing():
    coverage = petstore()
    client = coverage.flask.track_client(flask_app().test_client())
    with pytest.raises(RuntimeError, match="^boom$"):
        client.get("/v1/boom")
    assert figures(coverage) == figures(petstore())

    class NoHistory:
        def open(self, *args, **kwargs):
            return object()

    with pytest.raises(TypeError, match=r"^Expected an instance of `werkzeug.test.Client` or its subclass"):
        coverage.flask.track_client(NoHistory())


class WerkzeugRequest:
    def __init__(self, path, query_string=b"", method="GET", headers=(), data=b""):
        self.method, self.path, self.query_string = method, path, query_string
        self.headers = types.SimpleNamespace(items=lambda: list(headers))
        self.get_data = lambda: data


@pytest.mark.parametrize(
    ("path", "query", "new_group"),
    [
        ("/v1/pets", b"limit=5", False),
        ("/v1/pets/7", b"", False),
        # A "?", "#" or "%" in the decoded path stays in the path: the query is the query text only.
        ("/v1/pets?limit=5", b"", True),
        ("/v1/pets#x", b"", True),
        ("/v1/pets%2F7", b"", True),
        ("/v1/pets\\7", b"", True),
        ("/v1/p ets", b"", True),
        ("/v1/pets", b"limit=5#x", False),
    ],
)
def test_werkzeug_url_keeps_the_decoded_path(path, query, new_group):
    coverage = fill(petstore())
    coverage.flask.record(WerkzeugRequest(path, query))
    assert coverage.unmatched_overflow() == int(new_group)


@pytest.mark.parametrize(
    ("request_", "error", "message"),
    [
        (WerkzeugRequest("/v1/pets", "limit=5"), TypeError, "^'str' object is not an instance of 'bytes'$"),
        (WerkzeugRequest("/v1/pets", method="get "), ValueError, "^Invalid HTTP method: get \\. Possible"),
        (WerkzeugRequest(b"/v1/pets"), TypeError, "^'bytes' object is not an instance of 'str'$"),
    ],
)
def test_werkzeug_request_failures(request_, error, message):
    coverage = petstore()
    with pytest.raises(error, match=message):
        coverage.flask.record(request_)
    assert figures(coverage) == figures(petstore())


def test_werkzeug_headers_skip_odd_items_and_record_elapsed():
    coverage = petstore()
    items = [("X-Request-Id", "a"), ("X", "1", "2"), ("Y", b"bytes"), ("x-request-id", "b")]
    request = WerkzeugRequest("/v1/pets", headers=items)
    response = types.SimpleNamespace(status_code=200, headers={}, get_data=lambda: b"[]")
    coverage.flask.record(request, response, elapsed=2)
    for elapsed, error in [("soon", TypeError), (-1.0, ValueError), (float("nan"), ValueError), (1e300, ValueError)]:
        with pytest.raises(error) as raised:
            coverage.flask.record(request, response, elapsed=elapsed)
        assert "while processing 'elapsed'" in raised.value.__notes__
    stats = coverage.statistic()
    assert stats["responses"]["seen"] == 1
    assert stats["responses"]["elapsed_total_seconds"] == 2.0


class Prepared:
    def __init__(self, method="GET", url="http://localhost/v1/pets", headers=None, body=None):
        self.method, self.url, self.body = method, url, body
        self.headers = {} if headers is None else headers


class Received:
    def __init__(self, status_code=200, content=b"[]", headers=None):
        self.status_code, self.content = status_code, content
        self.headers = {"Content-Type": "application/json"} if headers is None else headers
        self.elapsed = datetime.timedelta(milliseconds=1)


@pytest.mark.parametrize("method", ["get", "Get", "GET"])
def test_method_names_ignore_ascii_case(method):
    coverage = petstore()
    coverage.requests.record(Prepared(method), Received())
    assert figures(coverage)["operations"]["seen"] == 1


@pytest.mark.parametrize(
    ("request_", "response", "error", "message"),
    [
        (Prepared("GET "), None, ValueError, r"^Invalid HTTP method: GET \. Possible values: GET, PUT, POST,"),
        (Prepared("CONNECT"), None, ValueError, "^Invalid HTTP method: CONNECT\\."),
        (
            Prepared(url="/users/1"),
            None,
            ValueError,
            r"^Invalid request URL `/users/1`: relative URL without a base; pass an absolute URL such as "
            r"http://localhost/users$",
        ),
        (Prepared(url="http://a.test:99999/x"), None, ValueError, "^Invalid request URL `http://a.test:99999/x`: "
         "invalid port number$"),
        (Prepared(headers={"A": 1}), None, TypeError, "^'int' object is not an instance of 'str'$"),
        (Prepared(body=bytearray(b"x")), Received(65536), OverflowError, "^number too large to fit in target type$"),
        (Prepared(), Received(-1), OverflowError, "^number too small to fit in target type$"),
        (Prepared(), Received(content="[]"), TypeError, "^'str' object is not an instance of 'bytes'$"),
    ],
)
def test_reader_failures_record_nothing(request_, response, error, message):
    coverage = petstore()
    with pytest.raises(error, match=message):
        coverage.requests.record(request_, response)
    assert figures(coverage) == figures(petstore())


def test_timestamps_and_headers_of_record():
    coverage = petstore()
    headers = {"Accept": "a", "accept": "b", "X-Request-Id": b"r-1"}
    coverage.requests.record(Prepared(headers=headers), Received(), timestamp=1_700_000_000)
    coverage.requests.record(Prepared(), None, 1_700_000_000.5)
    assert coverage.statistic()["operations"]["timeline"] == [(1_700_000_000.0, 1)]
    for bad in (True, FloatSubclass(1.0)):
        with pytest.raises(TypeError, match="is not an instance of 'int'"):
            coverage.requests.record(Prepared(), None, bad)


class FloatSubclass(float):
    pass


def django_urls():
    from django.http import HttpResponse, HttpResponseRedirect, JsonResponse
    from django.urls import path
    from django.views.decorators.csrf import csrf_exempt

    pets = {1: {"id": 1, "name": "Tom", "species": "cat", "age": 4, "status": "available"}}

    @csrf_exempt
    def pet_list(request):
        if request.method == "POST":
            pet = {"id": 2, "status": "available", **json.loads(request.body)}
            return JsonResponse(pet, status=201)
        return JsonResponse([p for p in pets.values() if p["status"] == request.GET.get("status")], safe=False)

    @csrf_exempt
    def pet(request, pet_id):
        if request.method == "DELETE":
            return JsonResponse({"code": "unauthorized", "message": "no"}, status=401)
        return JsonResponse({"code": "not_found", "message": f"no pet {pet_id}"}, status=404)

    def boom(request):
        raise RuntimeError("boom")

    urls = types.ModuleType("integration_urls")
    urls.urlpatterns = [
        path("v1/pets", pet_list),
        path("v1/pets/<int:pet_id>", pet),
        path("v1/go", lambda request: HttpResponseRedirect("/v1/pets")),
        path("v1/boom", boom),
        path("v1/nowhere", lambda request: HttpResponse(b"", status=404)),
    ]
    return urls


@pytest.fixture(scope="module")
def django_ready():
    pytest.importorskip("django", reason="scripts/setup installs django")
    from django.conf import settings

    if not settings.configured:
        settings.configure(
            DEBUG=False,
            SECRET_KEY="integration-tests",
            ALLOWED_HOSTS=["testserver"],
            ROOT_URLCONF=django_urls(),
            MIDDLEWARE=[],
            INSTALLED_APPS=[],
            DATABASES={},
        )
        django.setup()
    return settings


def django_exchanges(client):
    out = []
    for method, path, query, body, headers in EXCHANGES:
        call = getattr(client, method.lower())
        if body is not None:
            response = call(path, data=json.dumps(body), content_type="application/json", headers=headers)
        else:
            response = call(path, data=query or None, headers=headers) if method == "GET" else call(path, headers=headers)
        out.append(response)
    return out


def test_django_records_like_record(django_ready):
    from django.test import Client

    coverage = petstore()
    client = Client()
    original = client.get
    assert coverage.django.track_client(client) is client
    assert inspect.ismethod(client.get) and client.get.__self__ is client
    assert type(client.get.__func__).__name__ == "MethodWrapper"
    assert client.get.__name__ == "get" and client.get.__wrapped__ is original.__func__
    responses = [summary(r) for r in django_exchanges(client)]
    assert [r[0] for r in responses] == [200, 201, 404, 401]
    assert figures(coverage) == reference_figures(responses)


def test_django_async_records_like_record(django_ready):
    from django.test import AsyncClient

    coverage = petstore()
    client = coverage.django.track_client(AsyncClient())
    assert inspect.iscoroutinefunction(client.get) and client.get.__self__ is client
    assert type(client.get.__func__._vantorel_tracker).__name__ == "AsyncMethodWrapper"

    async def main():
        out = []
        for response in django_exchanges(client):
            assert inspect.iscoroutine(response)
            out.append(summary(await response))
        return out

    responses = asyncio.run(main())
    assert figures(coverage) == reference_figures(responses)


@pytest.mark.parametrize("kind", ["sync", "async"])
def test_django_follow_records_each_hop_once(django_ready, kind):
    from django.test import AsyncClient, Client

    coverage = fill(petstore())
    client = coverage.django.track_client(Client() if kind == "sync" else AsyncClient())
    response = client.get("/v1/go", follow=True)
    if kind == "async":
        response = asyncio.run(_await(response))
    assert response.status_code == 200 and response.redirect_chain == [("/v1/pets", 302)]
    # The redirect (undocumented) once, the listing once.
    assert coverage.unmatched_overflow() == 1
    assert figures(coverage)["operations"]["seen"] == 1


async def _await(awaitable):
    return await awaitable


def test_django_errors_pass_through_and_record_nothing(django_ready):
    from django.test import Client

    coverage = petstore()
    client = coverage.django.track_client(Client())
    with pytest.raises(RuntimeError, match="^boom$"):
        client.get("/v1/boom")
    assert figures(coverage) == figures(petstore())
    with pytest.raises(TypeError, match=r"^Expected an instance of `django.test.Client`, `django.test.AsyncClient`"):
        coverage.django.track_client(flask_app().test_client())


def class_patched(cls, name, calls):
    """A test's patch of the class's method, made after tracking began: counts its calls."""
    original = getattr(cls, name)

    def patched(self, *args, **kwargs):
        calls.append(name)
        return original(self, *args, **kwargs)

    return mock.patch.object(cls, name, patched)


def patched_on_class(make, cls, name, plugin):
    """A client whose class's method `name` the test patches after tracking began."""

    def scenario(coverage, tracked):
        client = make()
        if tracked:
            getattr(coverage, plugin).track_client(client)
        calls = []
        with class_patched(cls(), name, calls):
            return client.get("/v1/pets").status_code, calls

    scenario.__name__ = f"{plugin}_{name}_patched_on_class"
    return scenario


def flask_client_class():
    from flask.testing import FlaskClient

    return FlaskClient


def django_client_class():
    from django.test import Client

    return Client


def django_async_get_mocked(coverage, tracked):
    from django.test import AsyncClient

    client = AsyncClient()
    if tracked:
        coverage.django.track_client(client)

    async def call():
        with mock.patch.object(client, "get", return_value="mocked") as mocked:
            return type(mocked).__name__, await client.get("/v1/pets")

    return inspect.iscoroutinefunction(client.get), asyncio.run(call())


@pytest.mark.parametrize(
    ("scenario", "exchanges"),
    [
        (patched_on_class(lambda: flask_app().test_client(), flask_client_class, "open", "flask"), 1),
        (patched_on_class(lambda: django_client_class()(), django_client_class, "generic", "django"), 1),
        (django_async_get_mocked, 0),
    ],
    ids=lambda value: getattr(value, "__name__", None),
)
def test_tracked_test_clients_keep_their_methods_patchable(django_ready, scenario, exchanges):
    untracked = scenario(petstore(), False)
    coverage = petstore()
    assert scenario(coverage, True) == untracked
    assert figures(coverage)["operations"]["seen"] == exchanges


def test_django_record_reads_meta():
    coverage = fill(petstore())
    meta = {"QUERY_STRING": None, "HTTP_X_REQUEST_ID": "r", "CONTENT_TYPE": "text/plain", "SERVER_NAME": "s"}
    request = types.SimpleNamespace(method="GET", path="/v1/pets", META=meta, body=b"")
    coverage.django.record(request, elapsed=None)
    assert figures(coverage)["operations"]["seen"] == 1
    with pytest.raises(KeyError):
        coverage.django.record(types.SimpleNamespace(method="GET", path="/v1/pets", META={}, body=b""))


@pytest.mark.parametrize("kind", ["requests", "httpx", "flask", "django"])
def test_two_threads_through_one_integration_add_up(server, django_ready, kind):
    coverage = fill(petstore())
    counts = [40, 25]
    errors = []
    start = threading.Barrier(len(counts))
    if kind == "requests":
        make = lambda: coverage.requests.track_session(requests.Session())  # noqa: E731
    elif kind == "httpx":
        make = lambda: coverage.httpx.track_client(httpx.Client())  # noqa: E731
    elif kind == "flask":
        tracked = coverage.flask.track_client(flask_app().test_client())
        make = lambda: tracked  # noqa: E731
    else:
        from django.test import Client

        django_plugin = coverage.django
        make = lambda: django_plugin.track_client(Client())  # noqa: E731
    base = server if kind in ("requests", "httpx") else ""

    def work(thread, count):
        try:
            client = make()
            start.wait()
            for i in range(count):
                client.get(f"{base}/thread/{thread}/{i}")
                client.get(f"{base}/v1/pets")
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t, c)) for t, c in enumerate(counts)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert coverage.unmatched_overflow() == sum(counts)


def test_classes_are_reached_through_instances():
    import vantorel_community

    coverage = petstore()
    assert vantorel_community.__all__ == ["CoverageMap"]
    for name, getter in [
        ("RequestsPlugin", "requests"),
        ("HttpxPlugin", "httpx"),
        ("DjangoPlugin", "django"),
        ("FlaskPlugin", "flask"),
    ]:
        plugin = getattr(coverage, getter)
        cls = type(plugin)
        assert cls.__name__ == name and not hasattr(vantorel_community, name)
        assert getattr(coverage, getter) is not plugin
        assert cls.__text_signature__ == "(coverage)"
        assert type(cls(coverage)) is cls
        with pytest.raises(TypeError, match="'int' object is not an instance of 'CoverageMap'") as raised:
            cls(42)
        assert raised.value.__notes__ == ["while processing 'coverage'"]
        with pytest.raises(TypeError):

            class Sub(cls):  # noqa: F841
                pass

    with pytest.raises(AttributeError):
        coverage.requests = None
    wrapper_type = type(coverage.flask.track_client(flask_app().test_client()).open)
    with pytest.raises(TypeError):
        wrapper_type()


def test_stub_lists_the_integration_classes():
    import ast
    import inspect

    stub = pathlib.Path(__file__).resolve().parents[2] / "src" / "python" / "vantorel_community.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    coverage = petstore()
    properties = {
        n.name
        for n in classes["CoverageMap"].body
        if isinstance(n, ast.FunctionDef) and any(getattr(d, "id", None) == "property" for d in n.decorator_list)
    }
    assert {"requests", "httpx", "django", "flask"} <= properties
    plugins = [coverage.requests, coverage.httpx, coverage.django, coverage.flask]
    hooks = [coverage.requests.response_hook(), coverage.httpx.response_hook(), coverage.httpx.async_response_hook()]
    for obj in plugins + hooks:
        cls = type(obj)
        stubbed = classes["_" + cls.__name__]
        assert ast.get_docstring(stubbed).splitlines()[0] == cls.__name__ + cls.__text_signature__
        public = {n.name for n in stubbed.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
        assert public == {name for name in dir(cls) if not name.startswith("_")}
        methods = {n.name: n for n in stubbed.body if isinstance(n, ast.FunctionDef)}
        for name in public:
            runtime = list(inspect.signature(getattr(obj, name)).parameters)
            assert runtime == [a.arg for a in methods[name].args.args[1:]], name


def fake_django_response(path="/v1/pets"):
    request = types.SimpleNamespace(method="GET", path=path, META={"QUERY_STRING": ""}, body=b"")
    return types.SimpleNamespace(
        asgi_request=request, status_code=200, headers={"Content-Type": "application/json"}, content=b"[]"
    )


class Tick:
    def __await__(self):
        return (yield "tick")


def test_django_async_awaitable_delegates_every_step(django_ready):
    from django.test import AsyncClient

    class Stepping(AsyncClient):
        async def get(self, path, *args, **kwargs):
            if path == "/none":
                return None
            try:
                assert await Tick() == "sent"
                await Tick()
            except KeyError:
                pass
            return fake_django_response()

    coverage = fill(petstore())
    client = coverage.django.track_client(Stepping())
    # The method returns a coroutine named as the replaced one's, which awaits the awaitable.
    call = client.get("/v1/pets")
    assert inspect.iscoroutine(call) and call.__qualname__.endswith("Stepping.get")
    assert call.send(None) == "tick"
    # The tracked method awaits the wrapper's coroutine, which awaits the awaitable.
    awaitable = call.cr_await.cr_await
    assert type(awaitable).__name__ == "AsyncMethodCallAwaitable"
    assert awaitable.__await__() is awaitable and iter(awaitable) is awaitable
    assert awaitable.send("sent") == "tick"
    with pytest.raises(StopIteration) as stop:
        call.throw(KeyError("caught inside"))
    assert stop.value.value.status_code == 200
    assert figures(coverage)["operations"]["seen"] == 1

    failing = client.get("/v1/pets")
    failing.send(None)
    with pytest.raises(ZeroDivisionError):
        failing.throw(ZeroDivisionError())

    with pytest.raises(AttributeError, match="asgi_request"):
        asyncio.run(_await(client.get("/none")))
    assert coverage.unmatched_overflow() == 0


@pytest.mark.parametrize(
    ("data", "error", "message"),
    [
        (b"", None, None),
        (bytearray(b"[]"), None, None),
        ([91, 93], None, None),
        ([91, 256], OverflowError, "^number too large to fit in target type$"),
        ([-1], OverflowError, "^number too small to fit in target type$"),
        ("[]", TypeError, "str cannot be read as a byte buffer"),
        (7, TypeError, "^'int' object is not an instance of 'Sequence'$"),
    ],
)
def test_werkzeug_bodies_as_byte_buffers(data, error, message):
    coverage = petstore()
    request = WerkzeugRequest("/v1/pets")
    response = types.SimpleNamespace(status_code=200, headers={"Content-Type": "application/json"}, get_data=lambda: data)
    if error is None:
        coverage.flask.record(request, response)
        assert figures(coverage)["responses"]["seen"] == 1
    else:
        with pytest.raises(error, match=message):
            coverage.flask.record(request, response)
        assert figures(coverage) == figures(petstore())


class Counting:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)
        self.reads = 0

    def read(self):
        self.reads += 1


def test_httpx_record_reads_neither_the_request_nor_the_response():
    coverage = petstore()
    request = Counting(method="GET", url="http://localhost/v1/pets", headers={}, content=b"")
    response = Counting(
        status_code=200,
        headers={"Content-Type": "application/json"},
        content=b"[]",
        elapsed=datetime.timedelta(seconds=1),
    )
    coverage.httpx.record(request, response)
    # Each body is what its object holds: reading it again could take a stream the client sends or
    # one the test is still to read.
    assert (request.reads, response.reads) == (0, 0)
    assert figures(coverage)["responses"]["seen"] == 1
    request.content = "text"
    with pytest.raises(TypeError, match="^'str' object is not an instance of 'bytes'$"):
        coverage.httpx.record(request)


def _send_prepared(session, url):
    return session.send(session.prepare_request(requests.Request("GET", url)))


# A call streams when it says so, or when it leaves `stream` out and its session streams: `send` given a
# prepared request takes the session's own `stream`.
@pytest.mark.parametrize(
    "session_stream, call",
    [
        (False, lambda session, url: session.get(url, stream=True)),
        (True, lambda session, url: session.get(url)),
        (True, _send_prepared),
    ],
    ids=["call-streams", "session-streams", "send-prepared-session-streams"],
)
def test_requests_streamed_response_is_left_to_the_caller(server, session_stream, call):
    coverage = petstore()
    session = requests.Session()
    session.stream = session_stream
    session = coverage.requests.track_session(session)
    response = call(session, server + "/v1/pets")
    assert response._content_consumed is False
    assert response.json()[0]["name"] == "Tom"
    stats = coverage.statistic()
    assert stats["responses"]["seen"] == 1
    assert stats["response_keywords"]["reached"] == 0


@pytest.mark.parametrize("kind", ["requests", "httpx"])
def test_client_errors_pass_through_and_record_nothing(kind):
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        url = f"http://127.0.0.1:{probe.getsockname()[1]}/v1/pets"
    coverage = petstore()
    if kind == "requests":
        client, error = coverage.requests.track_session(requests.Session()), requests.ConnectionError
    else:
        client, error = coverage.httpx.track_client(httpx.Client()), httpx.ConnectError
    with pytest.raises(error):
        client.get(url)
    assert figures(coverage) == figures(petstore())


def test_wrapped_calls_need_the_attributes_they_record_from(django_ready):
    from django.test import Client
    from werkzeug.test import Client as WerkzeugClient

    class Bare(WerkzeugClient):
        def open(self, *args, **kwargs):
            return types.SimpleNamespace(status_code=200)

    class BareDjango(Client):
        def get(self, *args, **kwargs):
            return types.SimpleNamespace(status_code=200)

    coverage = petstore()
    with pytest.raises(AttributeError, match="history"):
        coverage.flask.track_client(Bare(flask_app())).open("/v1/pets")
    with pytest.raises(AttributeError, match="wsgi_request"):
        coverage.django.track_client(BareDjango()).get("/v1/pets")
    assert figures(coverage) == figures(petstore())


def test_tracked_clients_are_collected(django_ready):
    import gc
    import weakref

    from django.test import Client

    coverage = petstore()
    # Each wrapper holds the client's bound method, which holds the client that holds the wrapper.
    refs = [
        weakref.ref(coverage.flask.track_client(flask_app().test_client())),
        weakref.ref(coverage.django.track_client(Client())),
    ]
    gc.collect()
    assert [r() for r in refs] == [None, None]


@pytest.mark.parametrize("plugin", ["requests", "httpx"])
def test_header_names_merge_without_regard_to_case(plugin):
    def delete_with(headers):
        coverage = petstore()
        request = Prepared("DELETE", "http://localhost/v1/pets/1", headers)
        request.content, request.read = b"", lambda: None
        getattr(coverage, plugin).record(request)
        return figures(coverage)

    # The later of two spellings gives the value: here the key that is long enough.
    merged = delete_with({"X-Api-Key": "short", "x-api-key": "long-enough"})
    assert merged == delete_with({"X-Api-Key": "long-enough"})
    assert merged != delete_with({"X-Api-Key": "short"})


# Exchanges no map can hold: a tracked client counts them as dropped and hands the application's
# response back unchanged; only the explicit `record` methods raise for them.


def dav_app():
    """Serves a WebDAV method besides GET, with the status the query names."""
    app = flask.Flask("dav")

    @app.route("/v1/pets", methods=["GET", "PROPFIND"])
    def pets():
        code = int(flask.request.args.get("code", "207"))
        return flask.Response(b"[]", status=code, content_type="application/json")

    return app


def coded(request):
    """A mock transport's answer with the status the query names."""
    return httpx.Response(int(request.url.params.get("code", "207")), json=[])


def unholdable_through_flask(coverage, request, werkzeug=False):
    from werkzeug.test import Client

    app = dav_app()
    client = coverage.flask.track_client(Client(app) if werkzeug else app.test_client())
    calls = [client.open("/v1/pets", method="PROPFIND"), client.get("/v1/pets?code=70000"), client.get("/v1/pets?code=99")]
    return [r.status_code for r in calls]


def unholdable_through_werkzeug(coverage, request):
    return unholdable_through_flask(coverage, request, werkzeug=True)


def unholdable_through_httpx(coverage, request):
    transport = httpx.MockTransport(coded)
    with coverage.httpx.track_client(httpx.Client(transport=transport, base_url="http://localhost")) as client:
        calls = [client.request("PROPFIND", "/v1/pets"), client.get("/v1/pets?code=70000"), client.get("/v1/pets?code=99")]
    return [r.status_code for r in calls]


def unholdable_through_async_httpx(coverage, request):
    async def main():
        transport = httpx.MockTransport(coded)
        async with coverage.httpx.track_client(httpx.AsyncClient(transport=transport, base_url="http://localhost")) as c:
            return [
                (await c.request("PROPFIND", "/v1/pets")).status_code,
                (await c.get("/v1/pets?code=70000")).status_code,
                (await c.get("/v1/pets?code=99")).status_code,
            ]

    return asyncio.run(main())


def unholdable_through_requests(coverage, request):
    class Coded(requests.adapters.BaseAdapter):
        def send(self, prepared, **kwargs):
            response = requests.Response()
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(prepared.url).query)
            response.status_code = int(query.get("code", ["207"])[0])
            response._content = b"[]"
            response.headers["Content-Type"] = "application/json"
            response.request, response.url = prepared, prepared.url
            return response

        def close(self):
            pass

    session = coverage.requests.track_session(requests.Session())
    session.mount("http://", Coded())
    base = "http://localhost/v1/pets"
    calls = [session.request("PROPFIND", base), session.get(base + "?code=70000"), session.get(base + "?code=99")]
    return [r.status_code for r in calls]


def unholdable_through_django(coverage, request):
    request.getfixturevalue("django_ready")
    from django.test import Client

    class Answering(Client):
        def get(self, path, method="GET", code=207):
            wsgi_request = types.SimpleNamespace(method=method, path=path, META={"QUERY_STRING": ""}, body=b"")
            return types.SimpleNamespace(
                wsgi_request=wsgi_request, status_code=code, headers={"Content-Type": "application/json"}, content=b"[]"
            )

    client = coverage.django.track_client(Answering())
    calls = [client.get("/v1/pets", method="PROPFIND"), client.get("/v1/pets", code=70000), client.get("/v1/pets", code=99)]
    return [r.status_code for r in calls]


@pytest.mark.parametrize(
    "through",
    [
        unholdable_through_flask,
        unholdable_through_werkzeug,
        unholdable_through_httpx,
        unholdable_through_async_httpx,
        unholdable_through_requests,
        unholdable_through_django,
    ],
    ids=lambda f: f.__name__.removeprefix("unholdable_through_"),
)
def test_tracked_clients_count_exchanges_no_map_holds_as_dropped(through, request):
    coverage = petstore()
    assert through(coverage, request) == [207, 70000, 99]
    assert coverage.dropped_requests() == 2
    # The status 99 is held: an unexpected response of the listing.
    report = coverage.operation_report("GET", "/v1/pets")
    assert report["hits"] == 1
    assert [r["status"] for r in report["unexpected_responses"]] == ["99"]
    assert coverage.build_json_report()["dropped_requests"] == 2


def test_hooks_count_unparsable_urls_as_dropped():
    coverage = petstore()
    hook = coverage.requests.response_hook()
    response = Received()
    response.request = Prepared(url="http://a.test:99999/v1/pets")
    assert hook(response) is None
    awaitable = coverage.httpx.async_response_hook()(ClosedResponse("/v1/pets"))
    assert asyncio.run(_await(awaitable)) is None
    assert coverage.dropped_requests() == 2
    assert figures(coverage) == figures(petstore())


def test_httpx_transports_without_elapsed_times_record_zero_seconds():
    coverage = petstore()
    listing = lambda request: httpx.Response(200, json=[])  # noqa: E731
    with coverage.httpx.track_client(httpx.Client(transport=httpx.MockTransport(listing))) as client:
        assert client.get("http://localhost/v1/pets").json() == []

    async def main():
        transport = httpx.MockTransport(listing)
        async with coverage.httpx.track_client(httpx.AsyncClient(transport=transport)) as client:
            return (await client.get("http://localhost/v1/pets")).json()

    assert asyncio.run(main()) == []
    stats = coverage.statistic()
    assert stats["responses"]["seen"] == 1
    assert coverage.operation_report("GET", "/v1/pets")["responses"][0]["hits"] == 2
    assert stats["responses"]["elapsed_total_seconds"] == 0.0


STORED_PET = {"id": 2, "name": "Rex", "species": "dog", "age": 3, "status": "available"}


def wsgi_pets(environ, start_response):
    """A bare WSGI application that stores any pet it is sent."""
    environ["wsgi.input"].read()
    start_response("201 Created", [("Content-Type", "application/json")])
    return [json.dumps(STORED_PET).encode()]


def asgi_pets(scope, receive, send):
    """A bare ASGI application that stores any pet it is sent."""

    async def app():
        if scope["type"] != "http":
            return
        more = True
        while more:
            message = await receive()
            more = message.get("more_body", False)
        body = json.dumps(STORED_PET).encode()
        await send({"type": "http.response.start", "status": 201, "headers": [(b"content-type", b"application/json")]})
        await send({"type": "http.response.body", "body": body})

    return app()


def pet_chunks():
    yield b'{"name": "Rex", '
    yield b'"species": "dog", "age": 3}'


async def async_pet_chunks():
    for chunk in pet_chunks():
        yield chunk


@pytest.mark.parametrize(
    ("transport", "content"),
    [
        ("live", "generator"),
        ("live", "async generator"),
        ("live", "multipart"),
        ("wsgi", "generator"),
        ("asgi", "async generator"),
        ("mock", "generator"),
        ("mock", "async generator"),
    ],
)
def test_httpx_streamed_request_bodies_are_never_read_again(server, transport, content):
    coverage = petstore()
    is_async = content == "async generator" or transport == "asgi"
    if transport == "live":
        base, kwargs = server, {}
    elif transport == "wsgi":
        base, kwargs = "http://localhost", {"transport": httpx.WSGITransport(app=wsgi_pets)}
    elif transport == "asgi":
        base, kwargs = "http://localhost", {"transport": httpx.ASGITransport(app=asgi_pets)}
    else:
        respond = lambda request: httpx.Response(201, json=STORED_PET)  # noqa: E731
        base, kwargs = "http://localhost", {"transport": httpx.MockTransport(respond)}
    if content == "multipart":
        send = {"files": {"photo": ("rex.txt", b"woof", "text/plain")}}
    else:
        send = {"content": async_pet_chunks() if is_async else pet_chunks(), "headers": {"Content-Type": "application/json"}}

    if is_async:

        async def main():
            async with coverage.httpx.track_client(httpx.AsyncClient(base_url=base, **kwargs)) as client:
                return await client.post("/v1/pets", **send)

        response = asyncio.run(main())
    else:
        with coverage.httpx.track_client(httpx.Client(base_url=base, **kwargs)) as client:
            response = client.post("/v1/pets", **send)
    assert coverage.dropped_requests() == 0
    assert coverage.operation_report("POST", "/v1/pets")["hits"] == 1
    if content == "multipart":
        # A multipart body httpx renders again from its fields: the application refuses it.
        assert response.status_code == 400
        return
    assert response.status_code == 201
    # The exchange is recorded as if it had carried no body, once a stream the client sent is gone;
    # a body the request holds (the mock and WSGI transports read it before answering) is recorded.
    reference = petstore()
    held = transport in ("mock", "wsgi")
    body = b'{"name": "Rex", "species": "dog", "age": 3}' if held else None
    reference.record(
        Request("POST", "http://localhost/v1/pets", {"Content-Type": "application/json"}, body),
        Response(201, {"Content-Type": "application/json"}, response.content),
    )
    assert figures(coverage) == figures(reference)


# The raw request target, where the framework keeps one, is what the exchange is filed under: the
# URL `record()` is handed with the same request.

ITEMS = {
    "openapi": "3.0.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/items": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/items/{id}": {
            "get": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string", "minLength": 2}}],
                "responses": {"200": {"description": "ok"}},
            }
        },
    },
}


def items_app():
    app = flask.Flask("items")

    @app.get("/items")
    @app.get("/items/<path:item>")
    def items(item=None):
        return flask.Response(b"", status=200)

    return app


def recorded_as(url):
    reference = CoverageMap.from_dict(ITEMS)
    reference.record(Request("GET", url, {}, None), Response(200, {}, None))
    return figures(reference)


@pytest.mark.parametrize("target", ["/items/a%2Fb", "/items/%20", "/items/%41b?x=1", "/items/a%3Fb", "/items"])
def test_werkzeug_exchanges_keep_the_raw_request_target(target):
    coverage = CoverageMap.from_dict(ITEMS)
    client = coverage.flask.track_client(items_app().test_client())
    assert client.get(target).status_code == 200
    assert figures(coverage) == recorded_as("http://localhost" + target)
    assert figures(coverage) != recorded_as("http://localhost/nowhere")


@pytest.mark.parametrize(
    ("meta", "scope", "url"),
    [
        ({"RAW_URI": "/items/a%2Fb"}, None, "http://testserver/items/a%2Fb"),
        ({"REQUEST_URI": "http://example.test/items/%20?x=1"}, None, "http://testserver/items/%20"),
        ({}, {"raw_path": b"/items/a%2Fb"}, "http://testserver/items/a%2Fb"),
        # Without a raw target (Django's test clients keep none) the decoded path is all there is.
        ({}, None, "http://testserver/items/a/b"),
    ],
)
def test_django_exchanges_keep_the_raw_request_target(meta, scope, url):
    coverage = CoverageMap.from_dict(ITEMS)
    request = types.SimpleNamespace(method="GET", path="/items/a/b", META={"QUERY_STRING": "", **meta}, body=b"")
    if scope is not None:
        request.scope = scope
    coverage.django.record(request, types.SimpleNamespace(status_code=200, headers={}, content=b""))
    assert figures(coverage) == recorded_as(url)


# Every class binds its constructor and members through the one binder: argument errors name the
# class and the member.


def awaitable_of(coverage):
    return coverage.httpx.async_response_hook()(ClosedResponse())


BINDING_ERRORS = [
    # (the object called, given the map; its arguments; the TypeError's text)
    *[
        (lambda c, n=name: type(getattr(c, n)), (), {}, f"{cls}.__new__() missing 1 required positional argument: 'coverage'")
        for name, cls in [("requests", "RequestsPlugin"), ("httpx", "HttpxPlugin"), ("django", "DjangoPlugin"),
                          ("flask", "FlaskPlugin"), ("har", "HarPlugin"), ("vcr", "VcrPlugin"), ("postman", "PostmanPlugin")]
    ],
    *[
        (lambda c, m=maker: type(m(c)), (), {"coverage": None, "extra": 1}, f"{cls}.__new__() got an unexpected keyword argument 'extra'")
        for maker, cls in [
            (lambda c: c.requests.response_hook(), "ResponseHook"),
            (lambda c: c.httpx.response_hook(), "SyncResponseHook"),
            (lambda c: c.httpx.async_response_hook(), "AsyncResponseHook"),
        ]
    ],
    (lambda c: type(c.requests), (1, 2), {}, "RequestsPlugin.__new__() takes 1 positional arguments but 2 were given"),
    (lambda c: type(c.har), (1,), {"coverage": 1}, "HarPlugin.__new__() got multiple values for argument 'coverage'"),
    (lambda c: type(awaitable_of(c)), (1,), {}, "AsyncResponseHookAwaitable.__new__() missing 3 required positional "
     "arguments: 'request', 'response', and 'result'"),
    (lambda c: c.requests.track_session, (), {}, "RequestsPlugin.track_session() missing 1 required positional argument: 'session'"),
    (lambda c: c.requests.record, (1, 2, 3, 4), {}, "RequestsPlugin.record() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda c: c.httpx.track_client, (), {"session": 1}, "HttpxPlugin.track_client() got an unexpected keyword argument 'session'"),
    (lambda c: c.httpx.record, (), {}, "HttpxPlugin.record() missing 1 required positional argument: 'request'"),
    (lambda c: c.django.track_client, (1, 2), {}, "DjangoPlugin.track_client() takes 1 positional arguments but 2 were given"),
    (lambda c: c.django.record, (1,), {"request": 1}, "DjangoPlugin.record() got multiple values for argument 'request'"),
    (lambda c: c.flask.track_client, (), {}, "FlaskPlugin.track_client() missing 1 required positional argument: 'client'"),
    (lambda c: c.flask.record, (1, 2, 3, 4, 5), {}, "FlaskPlugin.record() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda c: c.har.record_from_path, (), {}, "HarPlugin.record_from_path() missing 1 required positional argument: 'path'"),
    (lambda c: c.har.record_from_dict, (), {}, "HarPlugin.record_from_dict() missing 1 required positional argument: 'archive'"),
    (lambda c: c.vcr.record_from_path, (), {"file": 1}, "VcrPlugin.record_from_path() got an unexpected keyword argument 'file'"),
    (lambda c: c.vcr.record_from_dict, (), {}, "VcrPlugin.record_from_dict() missing 1 required positional argument: 'cassette'"),
    (lambda c: c.postman.record_from_path, (1, 2), {}, "PostmanPlugin.record_from_path() takes 1 positional arguments but 2 were given"),
    (lambda c: c.postman.record_from_dict, (), {}, "PostmanPlugin.record_from_dict() missing 1 required positional argument: 'data'"),
    (lambda c: c.requests.response_hook(), (), {"timestamp": 1}, "ResponseHook.__call__() missing 1 required positional argument: 'response'"),
    (lambda c: c.requests.response_hook(), (1, 2, 3), {}, "ResponseHook.__call__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda c: c.requests.response_hook(), (1,), {"response": 1}, "ResponseHook.__call__() got multiple values for argument 'response'"),
    (lambda c: c.httpx.response_hook(), (), {}, "SyncResponseHook.__call__() missing 1 required positional argument: 'response'"),
    (lambda c: c.httpx.response_hook(), (1,), {"timestamp": 1}, "SyncResponseHook.__call__() got an unexpected keyword argument 'timestamp'"),
    (lambda c: c.httpx.async_response_hook(), (1, 2), {}, "AsyncResponseHook.__call__() takes 1 positional arguments but 2 were given"),
    (lambda c: awaitable_of(c).send, (), {}, "AsyncResponseHookAwaitable.send() missing 1 required positional argument: 'value'"),
    (lambda c: awaitable_of(c).throw, (), {"value": 1}, "AsyncResponseHookAwaitable.throw() got an unexpected keyword argument 'value'"),
    (lambda c: c.requests.response_hook, (1,), {}, "RequestsPlugin.response_hook() takes no arguments (1 given)"),
    (lambda c: c.httpx.async_response_hook, (1,), {}, "HttpxPlugin.async_response_hook() takes no arguments (1 given)"),
]


@pytest.mark.parametrize(("target", "args", "kwargs", "message"), BINDING_ERRORS, ids=[m for *_, m in BINDING_ERRORS])
def test_binding_errors_name_the_class_and_member(target, args, kwargs, message):
    coverage = petstore()
    with pytest.raises(TypeError) as raised:
        target(coverage)(*args, **kwargs)
    assert str(raised.value) == message


def test_binding_errors_of_the_django_awaitable(django_ready):
    from django.test import AsyncClient

    class Stepping(AsyncClient):
        async def get(self, path, *args, **kwargs):
            await Tick()
            return fake_django_response()

    coverage = petstore()
    call = coverage.django.track_client(Stepping()).get("/v1/pets")
    assert call.send(None) == "tick"
    awaitable = call.cr_await.cr_await
    for member, args, kwargs, message in [
        (awaitable.send, (), {}, "AsyncMethodCallAwaitable.send() missing 1 required positional argument: 'value'"),
        (awaitable.send, (1, 2), {}, "AsyncMethodCallAwaitable.send() takes 1 positional arguments but 2 were given"),
        (awaitable.throw, (), {"exc": 1, "tb": 2}, "AsyncMethodCallAwaitable.throw() got an unexpected keyword argument 'tb'"),
    ]:
        with pytest.raises(TypeError) as raised:
            member(*args, **kwargs)
        assert str(raised.value) == message
    with pytest.raises(StopIteration):
        awaitable.send(value=None)
    assert figures(coverage)["operations"]["seen"] == 1


# Tracking never changes what a test gets: each row runs one scenario through an untracked client
# and through a tracked one, compares what the two returned, and checks what the map counted. The
# event streams send their first event and then wait for the test to end, so a tracker that reads
# a body the test has not read runs into the client's read timeout (or the view's bounded wait)
# instead of hanging.

STREAMS = {
    "openapi": "3.0.0",
    "info": {"title": "streams", "version": "1"},
    "paths": {
        "/items": {
            "get": {
                "responses": {
                    "200": {
                        "description": "ok",
                        "content": {"application/json": {"schema": {"type": "array", "items": {"type": "integer"}}}},
                    }
                }
            },
            "query": {"responses": {"200": {"description": "ok"}}},
        },
        "/items/{id}": {
            "get": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
                "responses": {"200": {"description": "ok"}},
            }
        },
        "/events": {
            "get": {
                "responses": {
                    "200": {"description": "ok", "content": {"text/event-stream": {"schema": {"type": "string"}}}}
                }
            }
        },
    },
}
ITEMS_BODY = b"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"
FIRST_EVENT = b"data: 0\n\n"


class StreamServer:
    """/items (a JSON array), /events (one event, then nothing until the test ends) on 127.0.0.1."""

    def __init__(self):
        self.release = threading.Event()
        release = self.release

        def do_get(handler):
            if handler.path.startswith("/events"):
                handler.send_response(200)
                handler.send_header("Content-Type", "text/event-stream")
                handler.send_header("Transfer-Encoding", "chunked")
                handler.end_headers()
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(FIRST_EVENT), FIRST_EVENT))
                handler.wfile.flush()
                release.wait(5)
                handler.close_connection = True
                return
            handler.send_response(200)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(ITEMS_BODY)))
            handler.end_headers()
            handler.wfile.write(ITEMS_BODY)

        self.server = LocalServer(do_get)
        self.base = self.server.base

    def close(self):
        self.release.set()
        self.server.close()


@pytest.fixture
def streams():
    server = StreamServer()
    yield server
    server.close()


def counts(coverage):
    """Hits per operation, and whether any response body was measured (response keywords reached)."""
    hits = {f"{op['method']} {op['path']}": op["hits"] for op in coverage.operation_reports() if op["hits"]}
    return hits, coverage.statistic()["response_keywords"]["reached"] > 0, coverage.dropped_requests()


def httpx_sync(streams, track):
    client = httpx.Client(base_url=streams.base, timeout=0.5)
    return track(client) if track else client


def httpx_async(streams, track):
    client = httpx.AsyncClient(base_url=streams.base, timeout=0.5)
    return track(client) if track else client


def stream_pieces(client):
    with client.stream("GET", "/items") as r:
        return b"|".join(r.iter_raw(chunk_size=4))


def stream_first_event(client):
    with client.stream("GET", "/events") as r:
        return next(r.iter_lines()), r.headers["content-type"]


def stream_partial_then_close(client):
    r = client.send(client.build_request("GET", "/items"), stream=True)
    first = next(r.iter_bytes(chunk_size=3))
    r.close()
    return first, r.is_closed


async def astream_pieces(client):
    async with client.stream("GET", "/items") as r:
        return b"|".join([chunk async for chunk in r.aiter_raw(chunk_size=4)])


async def astream_first_event(client):
    async with client.stream("GET", "/events") as r:
        async for line in r.aiter_lines():
            return line, r.headers["content-type"]


async def astream_partial_then_close(client):
    r = await client.send(client.build_request("GET", "/items"), stream=True)
    async for chunk in r.aiter_bytes(chunk_size=3):
        break
    await r.aclose()
    return chunk, r.is_closed


ITEMS_HIT = {"GET /items": 1}
EVENTS_HIT = {"GET /events": 1}

HTTPX_ROWS = [
    # (client maker, scenario, hits, whether a response body was measured)
    (httpx_sync, stream_pieces, ITEMS_HIT, True),
    (httpx_sync, stream_first_event, EVENTS_HIT, False),
    (httpx_sync, stream_partial_then_close, ITEMS_HIT, False),
    (httpx_async, astream_pieces, ITEMS_HIT, True),
    (httpx_async, astream_first_event, EVENTS_HIT, False),
    (httpx_async, astream_partial_then_close, ITEMS_HIT, False),
]


@pytest.mark.parametrize(
    ("make", "scenario", "hits", "body"), HTTPX_ROWS, ids=[f"{m.__name__}-{s.__name__}" for m, s, *_ in HTTPX_ROWS]
)
def test_tracked_httpx_streams_behave_as_untracked(streams, make, scenario, hits, body):
    def run(client):
        if inspect.iscoroutinefunction(scenario):

            async def main():
                async with client:
                    return await scenario(client)

            return asyncio.run(main())
        with client:
            return scenario(client)

    coverage = CoverageMap.from_dict(STREAMS)
    untracked = run(make(streams, None))
    assert run(make(streams, coverage.httpx.track_client)) == untracked
    assert counts(coverage) == (hits, body, 0)


def test_an_unclosed_httpx_stream_is_recorded_when_collected(streams):
    import gc

    coverage = CoverageMap.from_dict(STREAMS)
    with coverage.httpx.track_client(httpx.Client(base_url=streams.base, timeout=0.5)) as client:
        response = client.send(client.build_request("GET", "/items"), stream=True)
        assert counts(coverage) == ({}, False, 0)
        del response
        gc.collect()
    assert counts(coverage) == (ITEMS_HIT, False, 0)


KEPT_BODY_CAP = 64 << 20


def deflate(data):
    return zlib.compress(data)


def raw_deflate(data):
    compressor = zlib.compressobj(wbits=-zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


def padded_items(size):
    """A JSON array of integers of exactly `size` bytes, its spaces compressing a thousandfold."""
    return b"[" + b" " * (size - 3) + b"1]"


def read_raw(client):
    with client.stream("GET", "http://localhost/items") as r:
        return b"".join(r.iter_raw(chunk_size=4096))


def read_decoded(client):
    with client.stream("GET", "http://localhost/items") as r:
        return b"".join(r.iter_bytes(chunk_size=5))


async def aread_raw(client):
    async with client.stream("GET", "http://localhost/items") as r:
        return b"".join([chunk async for chunk in r.aiter_raw(chunk_size=4096)])


GZIP_ROWS = [
    # (Content-Encoding, how the body is encoded, the body, how the test reads, whether it is measured)
    ("gzip", gzip.compress, ITEMS_BODY, read_raw, True),
    ("gzip", gzip.compress, ITEMS_BODY, read_decoded, True),
    ("gzip", gzip.compress, ITEMS_BODY, aread_raw, True),
    ("deflate", deflate, ITEMS_BODY, read_raw, True),
    ("deflate", raw_deflate, ITEMS_BODY, read_raw, True),
    ("deflate, gzip", lambda body: gzip.compress(deflate(body)), ITEMS_BODY, read_raw, True),
    ("gzip", lambda body: b"not gzip", ITEMS_BODY, read_raw, False),
    ("gzip", gzip.compress, padded_items(KEPT_BODY_CAP), read_raw, True),
    ("gzip", gzip.compress, padded_items(KEPT_BODY_CAP + 1), read_raw, False),
    ("gzip", gzip.compress, padded_items(KEPT_BODY_CAP + 1), aread_raw, False),
    (None, lambda body: body, padded_items(KEPT_BODY_CAP + 1), read_raw, False),
    ("br", lambda body: brotli_of(body), ITEMS_BODY, read_raw, True),
    ("br", lambda body: brotli_of(body), ITEMS_BODY, read_decoded, True),
    ("zstd", lambda body: zstd_of(body), ITEMS_BODY, aread_raw, True),
    ("zstd", lambda body: zstd_of(body) + zstd_of(b""), ITEMS_BODY, read_raw, True),
    ("zstd", lambda body: zstd_of(body)[:-3], ITEMS_BODY, read_raw, False),
    ("br, gzip", lambda body: gzip.compress(brotli_of(body)), ITEMS_BODY, read_raw, True),
    ("gzip, zstd", lambda body: zstd_of(gzip.compress(body)), ITEMS_BODY, read_raw, True),
    ("br, deflate", lambda body: raw_deflate(brotli_of(body)), ITEMS_BODY, read_raw, True),
    ("zstd", lambda body: zstd_of(body), padded_items(KEPT_BODY_CAP + 1), read_raw, False),
    ("br", lambda body: brotli_of(body), padded_items(KEPT_BODY_CAP), read_raw, True),
    # One small piece that decodes to more than a step: the decoder holds the rest back after it.
    ("br", lambda body: brotli_of(body), padded_items(200_000), read_raw, True),
    ("br", lambda body: brotli_of(body)[:-2], padded_items(200_000), read_raw, False),
]


@pytest.mark.parametrize(
    ("encoding", "encode", "body", "scenario", "measured"),
    GZIP_ROWS,
    ids=[f"{e}-{len(b)}-{s.__name__}-{'kept' if m else 'dropped'}" for e, _, b, s, m in GZIP_ROWS],
)
def test_a_compressed_httpx_stream_is_recorded_decoded_up_to_the_cap(encoding, encode, body, scenario, measured):
    """The body measured is what the bytes the test read decode to, decoded piece by piece as they
    pass, and only when it decodes to at most 64 MiB; beyond that the exchange is counted without
    its body. The chunks reach the test as the untracked client hands them over."""
    wire = encode(body)
    headers = {"Content-Type": "application/json"} | ({"Content-Encoding": encoding} if encoding else {})
    is_async = inspect.iscoroutinefunction(scenario)

    def respond(request):
        starts = range(0, len(wire), 4096)
        if is_async:

            async def chunks():
                for start in starts:
                    yield wire[start : start + 4096]

            return httpx.Response(200, headers=headers, content=chunks())
        return httpx.Response(200, headers=headers, content=(wire[start : start + 4096] for start in starts))

    def run(track):
        client = (httpx.AsyncClient if is_async else httpx.Client)(transport=httpx.MockTransport(respond))
        if track:
            client = track(client)
        tracemalloc.start()
        try:
            if is_async:

                async def main():
                    async with client:
                        return await scenario(client)

                read = asyncio.run(main())
            else:
                with client:
                    read = scenario(client)
            return read, tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    coverage = CoverageMap.from_dict(STREAMS)
    untracked, untracked_peak = run(None)
    tracked, tracked_peak = run(coverage.httpx.track_client)
    assert tracked == untracked
    assert counts(coverage) == (ITEMS_HIT, measured, 0)
    # Decoded a piece at a time: the decoded body is never held whole in a Python object.
    assert tracked_peak - untracked_peak < 16 << 20


def werkzeug_streams_app():
    release = threading.Event()
    app = flask.Flask("streams")

    @app.get("/items")
    def items():
        return flask.Response((part for part in (b"[1, ", b"2]")), mimetype="application/json")

    @app.get("/events")
    def events():
        def stream():
            yield FIRST_EVENT
            if not release.wait(0.5):
                raise RuntimeError("the event stream was read past its first event")
            yield b"data: 1\n\n"

        return flask.Response(stream(), mimetype="text/event-stream")

    return app


def flask_first_event(client):
    response = client.get("/events")
    return response.is_streamed, next(iter(response.response)), response.mimetype


def flask_streamed_items(client):
    response = client.get("/items")
    return response.is_streamed, list(response.response)


FLASK_ROWS = [
    (flask_first_event, EVENTS_HIT, False),
    (flask_streamed_items, ITEMS_HIT, False),
]


@pytest.mark.parametrize(("scenario", "hits", "body"), FLASK_ROWS, ids=[s.__name__ for s, *_ in FLASK_ROWS])
def test_tracked_flask_streams_behave_as_untracked(scenario, hits, body):
    coverage = CoverageMap.from_dict(STREAMS)
    untracked = scenario(werkzeug_streams_app().test_client())
    assert scenario(coverage.flask.track_client(werkzeug_streams_app().test_client())) == untracked
    assert counts(coverage) == (hits, body, 0)


def django_streams_urls():
    from django.http import HttpResponse, StreamingHttpResponse
    from django.urls import path

    release = threading.Event()

    def events(request):
        def stream():
            yield FIRST_EVENT
            if not release.wait(0.5):
                raise RuntimeError("the event stream was read past its first event")

        return StreamingHttpResponse(stream(), content_type="text/event-stream")

    urls = types.ModuleType("stream_urls")
    urls.urlpatterns = [
        path("items", lambda request: HttpResponse(ITEMS_BODY, content_type="application/json")),
        path("items/<path:item>", lambda request, item: HttpResponse(item.encode(), content_type="text/plain")),
        path("events", events),
    ]
    return urls


def django_asyncio(client):
    import gc
    import warnings

    untouched = client.get("/items")
    is_coroutine = inspect.iscoroutine(untouched)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del untouched
        gc.collect()
    never_awaited = [str(w.message) for w in caught]
    first = asyncio.run(client.get("/items"))

    async def main():
        task = asyncio.create_task(client.get("/items"))
        gathered = await asyncio.gather(client.get("/items/a"), client.post("/items"))
        return [(await task).status_code] + [r.status_code for r in gathered]

    return is_coroutine, never_awaited, first.status_code, first.content, asyncio.run(main())


def django_generic_and_request(client):
    queried = client.generic("QUERY", "/items")
    sent = client.request(PATH_INFO="/items", REQUEST_METHOD="GET")
    return queried.status_code, sent.status_code, sent.content


async def adjango_generic_and_request(client):
    queried = await client.generic("QUERY", "/items")
    sent = await client.request(path="/items", method="GET")
    return queried.status_code, sent.status_code, sent.content


def django_raw_paths(client):
    return [client.get(p).content for p in ("/items/%20", "/items/a%2Fb", "http://testserver/items/%41?x=1")]


def run_async(scenario):
    return lambda client: asyncio.run(scenario(client))


DJANGO_ROWS = [
    # (async client?, scenario, hits, whether a response body was measured)
    (True, django_asyncio, {"GET /items": 2, "GET /items/{id}": 1}, True),
    (False, django_generic_and_request, {"GET /items": 1, "QUERY /items": 1}, True),
    (True, run_async(adjango_generic_and_request), {"GET /items": 1, "QUERY /items": 1}, True),
    (False, django_raw_paths, {"GET /items/{id}": 3}, False),
]


@pytest.mark.parametrize(
    ("is_async", "scenario", "hits", "body"),
    DJANGO_ROWS,
    ids=["async-asyncio", "generic-request", "async-generic-request", "raw-paths"],
)
def test_tracked_django_clients_behave_as_untracked(django_ready, is_async, scenario, hits, body):
    from django.test import AsyncClient, Client, override_settings

    make = AsyncClient if is_async else Client
    coverage = CoverageMap.from_dict(STREAMS)
    with override_settings(ROOT_URLCONF=django_streams_urls()):
        untracked = scenario(make())
        assert scenario(coverage.django.track_client(make())) == untracked
    hit_counts, measured, dropped = counts(coverage)
    assert (hit_counts, measured, dropped) == (hits, body, 0)
    if scenario is django_asyncio:
        # The POST reached an undocumented method of /items.
        assert [u["method"] for u in coverage.unmatched_requests()] == ["POST"]


def test_django_paths_are_filed_as_record_files_the_written_url(django_ready):
    from django.test import Client, override_settings

    coverage = CoverageMap.from_dict(STREAMS)
    with override_settings(ROOT_URLCONF=django_streams_urls()):
        django_raw_paths(coverage.django.track_client(Client()))
    reference = CoverageMap.from_dict(STREAMS)
    for url in ("/items/%20", "/items/a%2Fb", "/items/%41?x=1"):
        reference.record(Request("GET", "http://testserver" + url, {}, None), Response(200, {"Content-Type": "text/plain"}, None))
    assert figures(coverage) == figures(reference)


def requests_user_hooks(session, base):
    seen = []
    hooked = session.get(base + "/items", hooks={"response": [lambda r, **kwargs: seen.append(r.status_code)]})
    prepared = session.send(requests.Request("GET", base + "/items").prepare())
    plain = session.get(base + "/items")
    return seen, hooked.content, prepared.content, plain.content


def test_tracked_requests_sessions_record_calls_with_their_own_hooks(streams):
    coverage = CoverageMap.from_dict(STREAMS)
    untracked = requests_user_hooks(requests.Session(), streams.base)
    assert requests_user_hooks(coverage.requests.track_session(requests.Session()), streams.base) == untracked
    assert counts(coverage) == ({"GET /items": 3}, True, 0)


FORMS = {
    "openapi": "3.0.0",
    "info": {"title": "forms", "version": "1"},
    "paths": {
        "/forms": {
            "post": {
                "requestBody": {
                    "content": {
                        "application/x-www-form-urlencoded": {
                            "schema": {"type": "object", "properties": {"gin": {"type": "integer", "minimum": 40}}}
                        }
                    }
                },
                "responses": {"200": {"description": "ok"}},
            }
        }
    },
}


def form_read_after_the_call(client):
    """A view that never reads the form; the test reads it afterwards, from the request it kept."""
    with client:
        client.post("/forms", data={"gin": 43})
        kept = dict(flask.request.form)
    response = client.post("/forms", data={"gin": 44})
    return kept, response.request.environ["wsgi.input"].tell(), response.request.data


def test_tracked_flask_leaves_the_request_body_to_the_application():
    app = flask.Flask("forms")
    app.post("/forms")(lambda: "ok")
    coverage = CoverageMap.from_dict(FORMS)
    untracked = form_read_after_the_call(app.test_client())
    assert form_read_after_the_call(coverage.flask.track_client(app.test_client())) == untracked
    assert untracked[0] == {"gin": "43"}
    # Both bodies are still recorded: 43 and 44 each passed `minimum`.
    [body] = coverage.operation_report("POST", "/forms")["parameters"]
    [minimum] = [k for k in body["keywords"] if k["schema_path"] == "/properties/gin/minimum"]
    assert (body["hits"], minimum["valid"], minimum["invalid"]) == (2, 2, 0)


REDIRECTS = {
    "openapi": "3.0.0",
    "info": {"title": "redirects", "version": "1"},
    "paths": {
        "/redirect": {
            "get": {
                "responses": {
                    "302": {"description": "moved", "content": {"application/json": {"schema": {"type": "object"}}}}
                }
            }
        },
        "/ok": {"get": {"responses": {"200": {"description": "ok"}}}},
        "/broken": {
            "get": {
                "responses": {
                    "200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object"}}}}
                }
            }
        },
    },
}


@pytest.fixture
def broken_gzip_redirect():
    """/redirect: a 302 to /ok whose body is not the gzip its Content-Encoding says; /broken: a 200
    with such a body; /ok: "ok"."""

    def do_get(handler):
        if handler.path in ("/redirect", "/broken"):
            body = b"not gzip"
            if handler.path == "/redirect":
                handler.send_response(302)
                handler.send_header("Location", "/ok")
            else:
                handler.send_response(200)
            handler.send_header("Content-Encoding", "gzip")
            handler.send_header("Content-Type", "application/json")
        else:
            body = b"ok"
            handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    server = LocalServer(do_get)
    yield server.base
    server.close()


def refuse_arrivals(response, *args, **kwargs):
    if not response.is_redirect:
        raise RuntimeError("arrived at " + response.url)


@pytest.mark.parametrize(
    ("path", "hook", "hits"),
    [
        # requests drops such a redirect's body as it follows it; the tracking must too.
        ("/redirect", None, {"GET /redirect": 1, "GET /ok": 1}),
        # The same, in a call that a hook ends on the response the redirect led to.
        ("/redirect", refuse_arrivals, {"GET /redirect": 1, "GET /ok": 1}),
        # requests raises as it reads the body.
        ("/broken", None, {"GET /broken": 1}),
        # A hook raises before requests reads the body; the tracking's own read fails.
        ("/broken", refuse_arrivals, {"GET /broken": 1}),
    ],
    ids=["redirect", "redirect-raising-hook", "response", "response-raising-hook"],
)
def test_tracked_requests_record_a_body_that_does_not_decode_without_it(broken_gzip_redirect, path, hook, hits):
    def follow(session):
        try:
            response = session.get(broken_gzip_redirect + path, timeout=5, hooks={"response": hook} if hook else None)
        except Exception as error:
            return seen(error)
        return response.status_code, response.content, [r.status_code for r in response.history]

    coverage = CoverageMap.from_dict(REDIRECTS)
    untracked = follow(requests.Session())
    assert follow(coverage.requests.track_session(requests.Session())) == untracked
    if path == "/redirect" and hook is None:
        assert untracked == (200, b"ok", [302])
    assert counts(coverage)[0] == hits
    # Recorded without a body: not as an empty body that does not decode.
    [response] = coverage.operation_report("GET", path)["responses"]
    assert (response["hits"], response["bodies"][0]["hits"]) == (1, 0)


# Every exchange a tracked client carries is counted once, with what the test received.

SECRETS = {
    "openapi": "3.0.0",
    "info": {"title": "secrets", "version": "1"},
    "paths": {
        "/secret": {
            "get": {
                "responses": {
                    "200": {
                        "description": "ok",
                        "content": {"application/json": {"schema": {"type": "array", "items": {"type": "integer"}}}},
                    },
                    "401": {
                        "description": "challenge",
                        "content": {"application/json": {"schema": {"type": "object", "required": ["error"]}}},
                    },
                }
            }
        },
        "/items": {
            "get": {"responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "array"}}}}}}
        },
    },
}


@pytest.fixture
def digest_server():
    """/secret: a 401 with a digest challenge unless the request answers one, then the items;
    /items?size=N: a JSON array of exactly N bytes."""

    def do_get(handler):
        if handler.path.startswith("/items"):
            body = padded_items(int(urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)["size"][0]))
            handler.send_response(200)
        elif handler.headers.get("Authorization", "").startswith("Digest "):
            body = ITEMS_BODY
            handler.send_response(200)
        else:
            body = b'{"error": "unauthorized"}'
            handler.send_response(401)
            handler.send_header("WWW-Authenticate", 'Digest realm="pets", nonce="abc", qop="auth", algorithm=MD5')
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    server = LocalServer(do_get)
    yield server.base
    server.close()


def responses_seen(coverage, method, path):
    """(status, hits, whether its body was measured) of each response of one operation."""
    report = coverage.operation_report(method, path)
    return sorted((r["status"], r["hits"], any(b["hits"] for b in r["bodies"])) for r in report["responses"] if r["hits"])


@pytest.mark.parametrize(
    ("stream", "recorded"),
    [
        # The 401 and the 200 that answers it, each once, each with the body requests read.
        (False, [("200", 1, True), ("401", 1, True)]),
        # The caller streams: both counted, the bodies left to it.
        (True, [("200", 1, False), ("401", 1, False)]),
    ],
    ids=["read", "streamed"],
)
def test_tracked_requests_count_both_exchanges_of_digest_authentication(digest_server, stream, recorded):
    def call(session):
        auth = requests.auth.HTTPDigestAuth("user", "secret")
        response = session.get(digest_server + "/secret", auth=auth, stream=stream)
        return response.status_code, response.content, [r.status_code for r in response.history]

    coverage = CoverageMap.from_dict(SECRETS)
    untracked = call(requests.Session())
    assert untracked == (200, ITEMS_BODY, [401])
    assert call(coverage.requests.track_session(requests.Session())) == untracked
    assert responses_seen(coverage, "GET", "/secret") == recorded


@pytest.mark.parametrize(
    ("size", "measured"), [(KEPT_BODY_CAP, True), (KEPT_BODY_CAP + 1, False)], ids=["at-the-cap", "past-the-cap"]
)
def test_tracked_requests_keep_no_body_past_the_cap(digest_server, size, measured):
    coverage = CoverageMap.from_dict(SECRETS)
    session = coverage.requests.track_session(requests.Session())
    assert len(session.get(digest_server + f"/items?size={size}").content) == size
    assert responses_seen(coverage, "GET", "/items") == [("200", 1, measured)]


def raise_for_status_of(response):
    response.raise_for_status()


async def araise_for_status_of(response):
    response.raise_for_status()


@pytest.mark.parametrize("is_async", [False, True], ids=["sync", "async"])
def test_tracked_httpx_count_the_exchange_a_raising_hook_of_the_tests_own_ends(is_async):
    def respond(request):
        return httpx.Response(404, json={"detail": "no such item"})

    def run(track):
        hook = araise_for_status_of if is_async else raise_for_status_of
        client = (httpx.AsyncClient if is_async else httpx.Client)(
            transport=httpx.MockTransport(respond), event_hooks={"response": [hook]}
        )
        if track:
            client = track(client)
        assert hook in client.event_hooks["response"]

        async def acall():
            async with client:
                return await client.get("http://localhost/items/7")

        def call():
            with client:
                return client.get("http://localhost/items/7")

        error = raised(lambda: asyncio.run(acall()) if is_async else call())
        return type(error), str(error), error.response.status_code

    coverage = CoverageMap.from_dict(STREAMS)
    untracked = run(None)
    assert run(coverage.httpx.track_client) == untracked
    assert counts(coverage) == ({"GET /items/{id}": 1}, False, 0)


def test_manual_hooks_pickle_and_their_copies_record_nothing(server):
    coverage = petstore()
    session = requests.Session()
    hook = coverage.requests.response_hook()
    session.hooks["response"].append(hook)
    copy = pickled(session)
    assert [type(h) for h in copy.hooks["response"]] == [type(hook)]
    assert copy.get(server + "/v1/pets").status_code == 200
    assert figures(coverage)["operations"]["seen"] == 0
    assert session.get(server + "/v1/pets").status_code == 200
    assert figures(coverage)["operations"]["seen"] == 1

    response = httpx.Response(200, json=[], request=httpx.Request("GET", "http://localhost/v1/pets/1"))
    sync_copy, async_copy = pickled([coverage.httpx.response_hook(), coverage.httpx.async_response_hook()])
    assert (type(sync_copy).__name__, type(async_copy).__name__) == ("SyncResponseHook", "AsyncResponseHook")
    assert sync_copy(response) is None

    async def main():
        return await async_copy(response)

    assert asyncio.run(main()) is None
    assert figures(coverage)["operations"]["seen"] == 1


# A tracked httpx stream is decoded in steps bounded by their output, whatever the coding expands
# to: the tracking holds at most the kept body (up to the cap) and one step. Each row runs in a
# child process of its own, untracked and tracked, and compares the two peak sizes.
BOMB_SIZE = 512 << 20

DECODING_CHILD = """
import sys
import httpx
from vantorel_community import CoverageMap

wire = open(sys.argv[1], "rb").read()
headers = {"Content-Type": "application/json", "Content-Encoding": sys.argv[2]}
client = httpx.Client(transport=httpx.MockTransport(
    lambda request: httpx.Response(200, headers=headers, content=(wire[i : i + 4096] for i in range(0, len(wire), 4096)))))
coverage = CoverageMap.from_dict({"openapi": "3.0.0", "info": {"title": "t", "version": "1"}, "paths": {}})
if sys.argv[3] == "tracked":
    coverage.httpx.track_client(client)
with client:
    with client.stream("GET", "http://localhost/items") as response:
        read = sum(len(chunk) for chunk in response.iter_raw())
assert read == len(wire)
# The peak of this program's own memory: ru_maxrss would keep the parent's across fork and exec.
print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))
"""


def brotli_of(data):
    return pytest.importorskip("brotli", reason="scripts/setup installs brotli").compress(data, quality=4, lgwin=24)


def zstd_of(data):
    return pytest.importorskip("zstandard", reason="scripts/setup installs zstandard").ZstdCompressor().compress(data)


BOMB_ROWS = [
    ("br", brotli_of),
    ("zstd", zstd_of),
    ("br, gzip", lambda data: gzip.compress(brotli_of(data))),
    ("gzip, zstd", lambda data: zstd_of(gzip.compress(data, compresslevel=9))),
]


@pytest.mark.parametrize(("encoding", "encode"), BOMB_ROWS, ids=[e for e, _ in BOMB_ROWS])
def test_a_tracked_httpx_stream_holds_at_most_the_cap_and_one_step(tmp_path, encoding, encode):
    import os
    import subprocess

    if not os.path.exists("/proc/self/status"):
        pytest.skip("reads the peak size from /proc")
    wire = tmp_path / "wire"
    wire.write_bytes(encode(b" " * BOMB_SIZE))

    def peak_kib(mode):
        done = subprocess.run(
            [sys.executable, "-c", DECODING_CHILD, str(wire), encoding, mode],
            capture_output=True, text=True, timeout=120, env=dict(os.environ),
        )
        assert done.returncode == 0, done.stderr
        return int(done.stdout.split()[-1])

    untracked, tracked = peak_kib("untracked"), peak_kib("tracked")
    assert (tracked - untracked) * 1024 < KEPT_BODY_CAP + (40 << 20), (untracked, tracked)


def canned_response(request):
    response = requests.Response()
    response.status_code, response.url, response.request = 200, request.url, request
    response.headers["Content-Type"] = "application/json"
    response._content = b"[7]"
    return response


def patch_session_send_after_tracking(session, base, monkeypatch):
    # A mocking library that replaces Session.send at the class (requests-mock does).
    monkeypatch.setattr(requests.Session, "send", lambda self, request, **kwargs: canned_response(request))
    return session.get(base + "/items").content


def patch_adapter_send_after_tracking(session, base, monkeypatch):
    # One that replaces HTTPAdapter.send at the class (responses does).
    monkeypatch.setattr(requests.adapters.HTTPAdapter, "send", lambda self, request, **kwargs: canned_response(request))
    return session.get(base + "/items").content


def mount_after_tracking(session, base, monkeypatch):
    class Marking(requests.adapters.HTTPAdapter):
        def send(self, request, **kwargs):
            response = super().send(request, **kwargs)
            response.headers["X-Marked"] = "1"
            return response

    session.mount(base, Marking())
    response = session.get(base + "/items")
    return response.content, response.headers["X-Marked"]


@pytest.mark.parametrize(
    "scenario", [patch_session_send_after_tracking, patch_adapter_send_after_tracking, mount_after_tracking]
)
def test_tracked_requests_sessions_send_through_what_the_test_set_up_after_tracking(streams, monkeypatch, scenario):
    coverage = CoverageMap.from_dict(STREAMS)
    tracked = coverage.requests.track_session(requests.Session())
    with monkeypatch.context() as patched:
        untracked = scenario(requests.Session(), streams.base, patched)
    with monkeypatch.context() as patched:
        assert scenario(tracked, streams.base, patched) == untracked
    assert counts(coverage) == (ITEMS_HIT, True, 0)


@pytest.mark.parametrize(
    ("size", "measured"), [(KEPT_BODY_CAP, True), (KEPT_BODY_CAP + 1, False)], ids=["at-the-cap", "past-the-cap"]
)
def test_tracked_flask_keeps_no_body_past_the_cap(size, measured):
    app = flask.Flask("big")
    app.get("/items")(lambda: flask.Response(padded_items(size), content_type="application/json"))
    coverage = CoverageMap.from_dict(SECRETS)
    assert len(coverage.flask.track_client(app.test_client()).get("/items").data) == size
    assert responses_seen(coverage, "GET", "/items") == [("200", 1, measured)]
