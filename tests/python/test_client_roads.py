"""Tracked clients on roads of ordinary test set-ups: redirects, retries, streams, auth flows,
exceptions mid-exchange, concurrency, subclasses, mocking libraries, nesting, copies and the
collector. Each row runs a set-up twice, untracked and tracked, and checks that the test got the
same thing both times and that the map counted each exchange once (hits + unmatched + dropped)."""

import asyncio
import contextlib
import copy
import gc
import http.server
import json
import pickle
import socket
import sys
import threading
import weakref
from unittest import mock

import pytest
from django_setup import django_settings  # noqa: F401 - a fixture

from vantorel_community import CoverageMap

requests = pytest.importorskip("requests")
httpx = pytest.importorskip("httpx")

DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "roads", "version": "1"},
    "paths": {
        "/items/{id}": {
            method: {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
                "responses": {
                    "200": {
                        "description": "ok",
                        "content": {
                            "application/json": {
                                "schema": {"type": "object", "properties": {"id": {"type": "string"}}}
                            }
                        },
                    },
                    "default": {"description": "other"},
                },
            }
            for method in ("get", "post", "put", "delete")
        },
    },
}


def new_map():
    return CoverageMap.from_dict(DOCUMENT)


def counted(m):
    """Every exchange the map counted: hits, unmatched requests and dropped ones."""
    hits = sum(op["hits"] for op in m.operation_reports())
    unmatched = sum(u["count"] for u in m.unmatched_requests())
    return hits + unmatched + m.dropped_requests()


def reached(m):
    """Response keywords reached: nonzero only where a response body was read for recording."""
    return sum(op["coverage"]["response_keywords"]["reached"] for op in m.operation_reports())


# --- a local server --------------------------------------------------------------------------


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body=b"", headers=()):
        self.server.answered += 1
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _handle(self):
        self._body()
        path, _, query = self.path.partition("?")
        parts = path.strip("/").split("/")
        if parts[0] == "items":
            self._send(200, json.dumps({"id": parts[1]}).encode(), [("Content-Type", "application/json")])
        elif parts[0] == "redirect":
            # /redirect/<code>/<hops>: a chain of redirects of that code ending at /items/end
            code, hops = int(parts[1]), int(parts[2])
            target = f"/redirect/{code}/{hops - 1}" if hops > 1 else "/items/end"
            if query.startswith("host="):
                target = f"http://{query[5:]}:{self.server.server_port}{target}"
            self._send(code, b'{"moved": true}', [("Location", target), ("Content-Type", "application/json")])
        elif parts[0] == "loop":
            self._send(302, b"again", [("Location", "/loop")])
        elif parts[0] == "digest":
            if "Authorization" in self.headers:
                self._send(200, b'{"id": "d"}', [("Content-Type", "application/json")])
            else:
                self._send(
                    401,
                    b"no",
                    [("WWW-Authenticate", 'Digest realm="r", nonce="abc", qop="auth", algorithm=MD5')],
                )
        elif parts[0] == "flaky":
            # /flaky/<n>: 503 for the first n requests of the row, then 200
            self.server.flaky += 1
            if self.server.flaky <= int(parts[1]):
                self._send(503, b"busy", [("Retry-After", "0")])
            else:
                self._send(200, b'{"id": "f"}', [("Content-Type", "application/json")])
        elif parts[0] == "big":
            self._send(200, b"x" * 200_000, [("Content-Type", "application/octet-stream")])
        elif parts[0] == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            self._send(404, b"missing")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # a client that hangs up is one of the set-ups
    answered = 0
    flaky = 0

    def reset(self):
        self.answered = 0
        self.flaky = 0


@pytest.fixture(scope="module")
def server():
    srv = Server(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=srv.serve_forever, daemon=True)
    thread.start()
    srv.url = f"http://127.0.0.1:{srv.server_port}"
    yield srv
    srv.shutdown()
    srv.server_close()


class Tracking:
    """How a row's clients are tracked: not at all, once, twice for one map, or for two maps."""

    METHODS = {"requests": "track_session", "httpx": "track_client", "flask": "track_client", "django": "track_client"}

    def __init__(self, plugin=None, mode="once"):
        self.plugin, self.mode = plugin, mode
        self.maps = [] if plugin is None else [new_map()] + ([new_map()] if mode == "two maps" else [])

    SPIED = {"requests": ["send"], "httpx": ["send"], "flask": ["open"], "django": ["get", "post", "generic", "request"]}

    def other(self, plugin, client):
        """Tracks a client of another library as this row tracks its own."""
        for m in self.maps:
            client = getattr(getattr(m, plugin), self.METHODS[plugin])(client)
            if self.mode == "spy between":
                for name in self.SPIED[plugin]:
                    # a spy the test puts on the tracked client, then a second tracking around it
                    setattr(client, name, mock.MagicMock(wraps=getattr(client, name)))
            if self.mode in ("twice", "spy between"):
                client = getattr(getattr(m, plugin), self.METHODS[plugin])(client)
        return client

    def __call__(self, client):
        return client if self.plugin is None else self.other(self.plugin, client)


def outcome_of(call):
    """What a set-up gave the test: its value, or the exception's type and text."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the exception is what is compared
        return ("raised", type(error).__name__, str(error).replace(hex(id(error)), ""))


# --- requests --------------------------------------------------------------------------------
# Each set-up takes the server and `track` (identity, or a map's track_session) and returns what the
# test saw and how many exchanges the client carried.

from requests.adapters import HTTPAdapter  # noqa: E402
from urllib3.util.retry import Retry  # noqa: E402


def resp_view(r):
    return (r.status_code, r.content, [h.status_code for h in r.history], r.url.split(":", 2)[-1])


def rq_redirect(code, hops, method="get", host=None):
    def run(srv, track):
        s = track(requests.Session())
        url = f"{srv.url}/redirect/{code}/{hops}" + (f"?host={host}" if host else "")
        seen = outcome_of(lambda: resp_view(s.request(method, url, data=b"payload" if method == "post" else None)))
        return seen, srv.answered

    return run


def rq_too_many_redirects(srv, track):
    s = track(requests.Session())
    s.max_redirects = 3
    return outcome_of(lambda: s.get(f"{srv.url}/loop")), srv.answered


def rq_redirect_then_stream(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/redirect/302/2", stream=True)
    first = next(r.iter_content(3))
    r.close()
    return (r.status_code, first, [h.status_code for h in r.history]), srv.answered


def rq_no_redirect_then_next(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/redirect/302/1", allow_redirects=False)
    r2 = s.send(r.next)
    return (r.status_code, r2.status_code, r2.content), srv.answered


def rq_retry(total, n503, raise_on_status=True):
    def run(srv, track):
        s = track(requests.Session())
        retry = Retry(total=total, status_forcelist=[503], backoff_factor=0, respect_retry_after_header=False,
                      raise_on_status=raise_on_status, allowed_methods=None)
        s.mount("http://", HTTPAdapter(max_retries=retry))
        seen = outcome_of(lambda: resp_view(s.get(f"{srv.url}/flaky/{n503}")))
        # urllib3 re-sends below the adapter: the client carried one exchange, if any came back
        return seen, 1 if seen[0] == "ok" else 0

    return run


def rq_stream_partial(srv, track):
    s = track(requests.Session())
    with s.get(f"{srv.url}/big", stream=True) as r:
        head = next(r.iter_content(10))
    again = s.get(f"{srv.url}/items/after").json()
    return (head, again), srv.answered


def rq_stream_never_read(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/items/s", stream=True)
    status = r.status_code
    del r
    gc.collect()
    return status, srv.answered


def rq_digest(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/digest", auth=requests.auth.HTTPDigestAuth("u", "p"))
    return resp_view(r), srv.answered


class ThreeLegAuth(requests.auth.AuthBase):
    """Sends the request twice more through the response's adapter, keeping the history."""

    def __call__(self, r):
        r.register_hook("response", self.again)
        self.left = 2
        return r

    def again(self, r, **kwargs):
        if self.left == 0:
            return r
        self.left -= 1
        r.content
        prep = r.request.copy()
        new = r.connection.send(prep, **kwargs)
        new.history.append(r)
        new.request = prep
        return self.again(new, **kwargs)


def rq_three_leg_auth(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/items/a", auth=ThreeLegAuth())
    return resp_view(r), srv.answered


def rq_hook_resends_through_session(srv, track):
    s = track(requests.Session())
    done = []

    def hook(r, **kwargs):
        if done:
            return r
        done.append(1)
        return s.send(r.request, **kwargs)

    r = s.get(f"{srv.url}/items/h", hooks={"response": hook})
    return resp_view(r), srv.answered


def rq_hook_resends_untracked(srv, track):
    # an untracked session, called from the tracked call's hook, sends the tracked call's request
    s = track(requests.Session())
    other = requests.Session()
    seen = []

    def hook(r, **kwargs):
        if seen:
            return r
        seen.append(None)
        seen[0] = other.send(r.request).status_code
        return r

    r = s.get(f"{srv.url}/items/u", hooks={"response": hook})
    return (resp_view(r), seen), srv.answered - len(seen)


def rq_hook_untracked_fresh(srv, track):
    s = track(requests.Session())
    other = requests.Session()
    seen = []

    def hook(r, **kwargs):
        seen.append(other.get(f"{srv.url}/items/x").status_code)

    r = s.get(f"{srv.url}/items/u", hooks={"response": hook})
    return (resp_view(r), seen), srv.answered - len(seen)


def rq_hook_raises(srv, track):
    s = track(requests.Session())

    def hook(r, **kwargs):
        raise ValueError("hook says no")

    return outcome_of(lambda: s.get(f"{srv.url}/items/r", hooks={"response": hook})), srv.answered


def rq_hook_replaces_response(srv, track):
    s = track(requests.Session())

    def hook(r, **kwargs):
        fake = requests.Response()
        fake.status_code = 299
        fake._content = b"{}"
        fake.request = r.request
        return fake

    r = s.get(f"{srv.url}/items/r", hooks={"response": hook})
    return (r.status_code, r.content), srv.answered


def rq_connection_dropped(srv, track):
    s = track(requests.Session())
    seen = outcome_of(lambda: s.get(f"{srv.url}/drop"))
    return seen[:2], srv.answered


class RaisingAdapter(HTTPAdapter):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def send(self, request, **kwargs):
        raise self.error


def rq_adapter_raises(error):
    def run(srv, track):
        s = track(requests.Session())
        s.mount("http://", RaisingAdapter(error))
        return outcome_of(lambda: s.get(f"{srv.url}/items/t")), 0

    return run


class RetryingSession(requests.Session):
    def send(self, request, **kwargs):
        r = super().send(request, **kwargs)
        if r.status_code == 503:
            r = super().send(request, **kwargs)
        return r


def rq_subclass_send(srv, track):
    s = track(RetryingSession())
    r = s.get(f"{srv.url}/flaky/1")
    return resp_view(r), srv.answered


class HeaderSession(requests.Session):
    def request(self, method, url, *args, **kwargs):
        kwargs.setdefault("headers", {})["X-Test"] = "1"
        return super().request(method, url, *args, **kwargs)

    def prepare_request(self, request):
        p = super().prepare_request(request)
        p.headers["X-Prepared"] = "1"
        return p


def rq_subclass_request(srv, track):
    s = track(HeaderSession())
    r = s.get(f"{srv.url}/items/sub")
    return (resp_view(r), r.request.headers.get("X-Test"), r.request.headers.get("X-Prepared")), srv.answered


class FreshPrepareSession(requests.Session):
    """Prepares a request for logging, then another one to send."""

    def request(self, method, url, **kwargs):
        self.prepare_request(requests.Request(method, url))
        return super().request(method, url, **kwargs)


def rq_subclass_prepares_twice(srv, track):
    s = track(FreshPrepareSession())
    r = s.get(f"{srv.url}/items/two")
    return resp_view(r), srv.answered


def rq_context_closed(srv, track):
    with track(requests.Session()) as s:
        a = s.get(f"{srv.url}/items/1").status_code
    b = s.get(f"{srv.url}/items/2").status_code
    return (a, b), srv.answered


def rq_spy_request(srv, track):
    s = track(requests.Session())
    with mock.patch.object(s, "request", wraps=s.request) as spy:
        r = s.get(f"{srv.url}/items/spy")
    return (resp_view(r), spy.call_count), srv.answered


def rq_spy_prepare(srv, track):
    s = track(requests.Session())
    with mock.patch.object(s, "prepare_request", wraps=s.prepare_request) as spy:
        r = s.get(f"{srv.url}/items/spy")
    return (resp_view(r), spy.call_count), srv.answered


def rq_prepare_replaced(srv, track):
    s = track(requests.Session())
    plain = requests.Session.prepare_request
    with mock.patch.object(s, "prepare_request", side_effect=lambda req: plain(s, req)):
        r = s.get(f"{srv.url}/items/rep")
    return resp_view(r), srv.answered


def statuses_from_threads(get, calls, threads=6):
    """The sorted statuses `get(path)` gave `calls` times in each of `threads` threads at once."""
    statuses = []

    def work(i):
        for j in range(calls):
            statuses.append(get(f"/items/{i}-{j}").status_code)

    started = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for t in started:
        t.start()
    for t in started:
        t.join()
    return sorted(statuses)


def rq_threads(srv, track):
    s = track(requests.Session())
    return statuses_from_threads(lambda path: s.get(srv.url + path), 20), srv.answered


def rq_generator_across_threads(srv, track):
    s = track(requests.Session())

    def gen():
        for i in range(3):
            yield s.get(f"{srv.url}/items/g{i}").status_code

    g = gen()
    out = [next(g)]
    t = threading.Thread(target=lambda: out.append(next(g)))
    t.start()
    t.join()
    out.append(next(g))
    return out, srv.answered


def rq_pickle_copy(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/items/p")
    again = pickle.loads(pickle.dumps(s))
    copied = copy.deepcopy(r)
    seen = (
        again.get(f"{srv.url}/items/q").status_code,
        copied.status_code,
        copied.request.hooks,
        pickle.loads(pickle.dumps(r)).request.hooks,
        sorted(vars(again)),
    )
    # the copy is untracked
    return seen, srv.answered - 1


def rq_shared_prepared(srv, track):
    s = track(requests.Session())
    prep = s.prepare_request(requests.Request("GET", f"{srv.url}/items/shared", hooks={"response": []}))
    return (s.send(prep).status_code, s.send(prep).status_code, prep.hooks), srv.answered


def rq_mock_send_magicmock(srv, track):
    s = track(requests.Session())
    fake = mock.MagicMock(spec=requests.Response)
    fake.status_code = 200
    with mock.patch.object(s, "send", return_value=fake):
        got = s.get(f"{srv.url}/items/m")
    return (got is fake, [str(c) for c in fake.mock_calls]), 1


def rq_mock_send_same_response(srv, track):
    # a mock that hands back one response object to every call: each call is an exchange the test got
    s = track(requests.Session())
    base = requests.Session().get(f"{srv.url}/items/one")
    with mock.patch.object(s, "send", return_value=base):
        a = s.get(f"{srv.url}/items/one")
        b = s.get(f"{srv.url}/items/one")
    return (a is base, b is base), 2


class WrappingSession(requests.Session):
    """Hands back its own Response subclass, a copy of the one received."""

    class Wrapped(requests.Response):
        pass

    def send(self, request, **kwargs):
        r = super().send(request, **kwargs)
        out = self.Wrapped()
        out.__dict__.update(r.__dict__)
        return out


def rq_subclass_wraps_response(srv, track):
    s = track(WrappingSession())
    r = s.get(f"{srv.url}/items/w")
    return (type(r).__name__, resp_view(r)), srv.answered


class CopyingSession(requests.Session):
    def send(self, request, **kwargs):
        return copy.copy(super().send(request, **kwargs))


def rq_subclass_copies_response(srv, track):
    s = track(CopyingSession())
    r = s.get(f"{srv.url}/items/c")
    return resp_view(r), srv.answered


class DirectSession(requests.Session):
    """Sends through its adapter itself, once more on a 503, without requests' hooks."""

    def send(self, request, **kwargs):
        adapter = self.get_adapter(request.url)
        r = adapter.send(request, timeout=kwargs.get("timeout"))
        if r.status_code == 503:
            r = adapter.send(request, timeout=kwargs.get("timeout"))
        return r


def rq_subclass_direct_adapter(srv, track):
    s = track(DirectSession())
    r = s.get(f"{srv.url}/flaky/1")
    return resp_view(r), srv.answered


class AdapterMindingSession(requests.Session):
    """Reads and sets attributes of the adapter it sends through itself, and asks what it is."""

    def send(self, request, **kwargs):
        adapter = self.get_adapter(request.url)
        adapter.sent = getattr(adapter, "sent", 0) + 1
        self.seen = (isinstance(adapter, HTTPAdapter), adapter == self.adapters["http://"],
                     adapter.max_retries.total, adapter.sent, "sent" in vars(adapter))
        return adapter.send(request, timeout=kwargs.get("timeout"))


def rq_subclass_minds_its_adapter(srv, track):
    s = track(AdapterMindingSession())
    r = s.get(f"{srv.url}/items/m")
    mounted = s.adapters["http://"]
    return (resp_view(r), s.seen, mounted.sent, s.get_adapter(srv.url) is mounted, r.connection is mounted), 1


def rq_redirect_hook_raises_at_end(srv, track):
    s = track(requests.Session())

    def hook(r, **kwargs):
        if not r.is_redirect:
            raise RuntimeError(f"final {r.status_code}")

    return outcome_of(lambda: s.get(f"{srv.url}/redirect/302/2", hooks={"response": hook})), srv.answered


def rq_responses_lib(srv, track):
    responses = pytest.importorskip("responses")
    s = track(requests.Session())
    with responses.RequestsMock(assert_all_requests_are_fired=False) as rsps:
        rsps.get("http://api.test/items/1", json={"id": "1"})
        rsps.get("http://api.test/items/2", body=requests.exceptions.ConnectionError("mock down"))
        rsps.add_callback("GET", "http://api.test/items/3", callback=lambda req: (_ for _ in ()).throw(KeyError("cb")))
        rsps.get("http://api.test/redir", status=302, headers={"Location": "http://api.test/items/1"})
        rsps.add_passthru(srv.url)
        seen = [
            outcome_of(lambda: resp_view(s.get("http://api.test/items/1"))),
            outcome_of(lambda: s.get("http://api.test/items/2"))[:2],
            outcome_of(lambda: s.get("http://api.test/items/3"))[:2],
            outcome_of(lambda: resp_view(s.get("http://api.test/redir"))),
            outcome_of(lambda: resp_view(s.get(f"{srv.url}/items/pass"))),
        ]
        answered = sum(1 for c in rsps.calls if not isinstance(c.response, Exception)) + srv.answered
    return seen, answered


def rq_requests_mock_lib(srv, track):
    requests_mock = pytest.importorskip("requests_mock")
    s = track(requests.Session())
    with requests_mock.Mocker(real_http=True) as m:
        m.get("http://api.test/items/1", json={"id": "1"})
        m.get("http://api.test/items/2", exc=requests.exceptions.ConnectTimeout)
        m.get("http://api.test/items/3", json=lambda req, ctx: {}["missing"])
        m.get("http://api.test/redir", status_code=301, headers={"Location": "http://api.test/items/1"})
        seen = [
            outcome_of(lambda: resp_view(s.get("http://api.test/items/1"))),
            outcome_of(lambda: s.get("http://api.test/items/2"))[:2],
            outcome_of(lambda: s.get("http://api.test/items/3"))[:2],
            outcome_of(lambda: resp_view(s.get("http://api.test/redir"))),
            outcome_of(lambda: resp_view(s.get(f"{srv.url}/items/real"))),
        ]
    # items/1, the redirect and items/1 after it; items/2 and items/3 raised in the mock
    return seen, 3 + srv.answered


def rq_nested_other_session(srv, track):
    # a requests-mock callback asks another session tracked the same way (or not) for real data
    requests_mock = pytest.importorskip("requests_mock")
    inner = track(requests.Session())
    outer = track(requests.Session())
    adapter = requests_mock.Adapter()
    adapter.register_uri("GET", "mock://api/items/1", json=lambda req, ctx: inner.get(f"{srv.url}/items/in").json())
    outer.mount("mock://", adapter)
    r = outer.get("mock://api/items/1")
    return r.json(), 1 + srv.answered


class GateAdapter(HTTPAdapter):
    """Answers at once; the second thread's send waits in it for the first thread's call to end."""

    def __init__(self, arrived, leave):
        super().__init__()
        self.arrived, self.leave = arrived, leave

    def send(self, request, **kwargs):
        r = requests.Response()
        r.status_code, r._content, r.request, r.url = 200, b'{"id": "t"}', request, request.url
        r.headers["Content-Type"] = "application/json"
        r.connection = self
        if threading.current_thread().name == "second":
            self.arrived.set()
            self.leave.wait(10)
        return r


def rq_prepared_across_threads(srv, track):
    # one prepared request sent from two threads at once: each thread's hooks run once
    s = track(requests.Session())
    arrived, leave = threading.Event(), threading.Event()
    s.mount("http://", GateAdapter(arrived, leave))
    calls = []

    def first_hook(r, **kwargs):
        calls.append((threading.current_thread().name, "first"))
        if threading.current_thread().name == "main-send" and not b.is_alive() and not arrived.is_set():
            b.start()  # the second thread sends while this thread runs the request's hooks
            arrived.wait(10)

    def second_hook(r, **kwargs):
        calls.append((threading.current_thread().name, "second"))

    prep = s.prepare_request(requests.Request("GET", f"{srv.url}/items/t", hooks={"response": [first_hook, second_hook]}))
    b = threading.Thread(target=lambda: s.send(prep), name="second")
    a = threading.Thread(target=lambda: s.send(prep), name="main-send")
    a.start()
    a.join()
    leave.set()
    b.join()
    return sorted(calls), 2


def rq_bad_urls(srv, track):
    s = track(requests.Session())
    return [outcome_of(lambda: s.get(url)) for url in ("not a url", "http://", "ftp://x/y", "http://[::1")], 0


class CachingSession(requests.Session):
    """Serves a URL it already fetched from its own store."""

    def __init__(self):
        super().__init__()
        self.store = {}

    def send(self, request, **kwargs):
        if request.url in self.store:
            return self.store[request.url]
        r = super().send(request, **kwargs)
        self.store[request.url] = r
        return r


def rq_caching_session(srv, track):
    s = track(CachingSession())
    a = s.get(f"{srv.url}/items/c")
    b = s.get(f"{srv.url}/items/c")
    # each time the test gets a response counts, the cached one too
    return (resp_view(a), resp_view(b), a is b), 2


def rq_objects_untouched(srv, track):
    s = track(requests.Session())
    adapter = s.get_adapter(srv.url)
    before = sorted(vars(adapter))
    r = s.get(f"{srv.url}/items/v", hooks={"response": [lambda r, **kw: None]})
    return (
        sorted(vars(r)),
        sorted(vars(r.raw)) if r.raw is not None else None,
        sorted(vars(r.request)),
        len(r.request.hooks["response"]),
        sorted(vars(adapter)) == before,
        s.hooks,
    ), 1


def rq_stream_hook_reads(srv, track):
    s = track(requests.Session())
    r = s.get(f"{srv.url}/items/sh", stream=True, hooks={"response": lambda r, **kw: len(r.content) and None})
    return resp_view(r), 1


class TokenAuth(requests.auth.AuthBase):
    """Fetches a token through the same session as the request is prepared."""

    def __init__(self, session, url):
        self.session, self.url = session, url

    def __call__(self, r):
        if r.url != self.url:
            r.headers["Authorization"] = "Bearer " + self.session.post(self.url).json()["id"]
        return r


def rq_token_auth_same_session(srv, track):
    s = track(requests.Session())
    s.auth = TokenAuth(s, f"{srv.url}/items/token")
    r = s.get(f"{srv.url}/redirect/302/1")
    return (resp_view(r), r.request.headers["Authorization"]), srv.answered


def handmade(request, body):
    r = requests.Response()
    r.status_code, r._content, r.request, r.url = 200, body, request, request.url
    r.headers["Content-Type"] = "application/json"
    return r


def rq_token_auth_mocked_send(srv, track):
    # the test's stand-in for send answers both the token request and the request itself
    s = track(requests.Session())
    s.auth = TokenAuth(s, "http://api.test/items/token")
    with mock.patch.object(s, "send", side_effect=lambda req, **kw: handmade(req, b'{"id": "tok"}')) as send:
        r = s.get("http://api.test/items/1")
    return (r.status_code, r.request.headers["Authorization"], send.call_count), 2


def rq_mocked_send_handmade(srv, track):
    s = track(requests.Session())
    with mock.patch.object(s, "send", side_effect=lambda req, **kw: handmade(req, b'{"id": "1"}')):
        r = s.get("http://api.test/items/1")
    return r.json(), 1


class Stop(BaseException):
    pass


def rq_hook_raises_base_exception(srv, track):
    s = track(requests.Session())

    def hook(r, **kwargs):
        raise Stop("stop here")

    try:
        s.get(f"{srv.url}/items/b", hooks={"response": hook})
        seen = "returned"
    except Stop as stop:
        seen = ("Stop", str(stop))
    return seen, srv.answered


REQUESTS_ROWS = {
    "auth fetches a token, send mocked": rq_token_auth_mocked_send,
    "send mocked with a handmade response": rq_mocked_send_handmade,
    "auth fetches a token through the same session": rq_token_auth_same_session,
    "hook raises a BaseException": rq_hook_raises_base_exception,
    "invalid URLs": rq_bad_urls,
    "session subclass serving a cache": rq_caching_session,
    "response, request, adapter attributes": rq_objects_untouched,
    "stream=True, a hook reads the body": rq_stream_hook_reads,
    "one prepared request, two threads": rq_prepared_across_threads,
    "subclass send hands back a Response subclass": rq_subclass_wraps_response,
    "subclass send hands back a copy": rq_subclass_copies_response,
    "subclass send uses its adapter twice": rq_subclass_direct_adapter,
    "subclass reads and sets the adapter it sends through": rq_subclass_minds_its_adapter,
    "redirect, hook raises on the last": rq_redirect_hook_raises_at_end,
    "responses library": rq_responses_lib,
    "requests-mock library, real_http": rq_requests_mock_lib,
    "mock callback calls another session": rq_nested_other_session,
    "redirect 301 x1": rq_redirect(301, 1),
    "redirect 302 x3": rq_redirect(302, 3),
    "redirect 307 post body": rq_redirect(307, 2, "post"),
    "redirect 308 post": rq_redirect(308, 1, "post"),
    "redirect 303 post": rq_redirect(303, 1, "post"),
    "redirect cross host": rq_redirect(302, 2, host="localhost"),
    "too many redirects": rq_too_many_redirects,
    "redirect then stream": rq_redirect_then_stream,
    "no redirect then next": rq_no_redirect_then_next,
    "Retry recovers": rq_retry(3, 2),
    "Retry exhausted raises": rq_retry(1, 5),
    "Retry exhausted returns": rq_retry(1, 5, raise_on_status=False),
    "stream partly read, closed": rq_stream_partial,
    "stream never read": rq_stream_never_read,
    "digest": rq_digest,
    "three-leg auth": rq_three_leg_auth,
    "hook re-sends via session": rq_hook_resends_through_session,
    "hook: untracked session sends r.request": rq_hook_resends_untracked,
    "hook: untracked session fresh request": rq_hook_untracked_fresh,
    "hook raises": rq_hook_raises,
    "hook replaces response": rq_hook_replaces_response,
    "connection dropped": rq_connection_dropped,
    "adapter raises Timeout": rq_adapter_raises(requests.exceptions.ReadTimeout("slow")),
    "adapter raises ConnectionError": rq_adapter_raises(requests.exceptions.ConnectionError("down")),
    "subclass send retries": rq_subclass_send,
    "subclass request and prepare": rq_subclass_request,
    "subclass prepares twice": rq_subclass_prepares_twice,
    "context manager, closed, reused": rq_context_closed,
    "spy on request": rq_spy_request,
    "spy on prepare_request": rq_spy_prepare,
    "prepare_request replaced": rq_prepare_replaced,
    "threads": rq_threads,
    "generator across threads": rq_generator_across_threads,
    "pickle and deepcopy": rq_pickle_copy,
    "one prepared request sent twice": rq_shared_prepared,
    "send mocked: MagicMock(spec=Response)": rq_mock_send_magicmock,
    "send mocked: one response for every call": rq_mock_send_same_response,
}


# --- httpx -----------------------------------------------------------------------------------


def hx_view(r):
    return (r.status_code, r.content, [h.status_code for h in r.history], str(r.url).split(":", 2)[-1])


def hx_redirect(code, hops, method="GET"):
    def run(srv, track):
        with track(httpx.Client(follow_redirects=True)) as c:
            content = b"payload" if method == "POST" else None
            seen = outcome_of(lambda: hx_view(c.request(method, f"{srv.url}/redirect/{code}/{hops}", content=content)))
        return seen, srv.answered

    return run


def hx_too_many_redirects(srv, track):
    with track(httpx.Client(follow_redirects=True, max_redirects=3)) as c:
        seen = outcome_of(lambda: c.get(f"{srv.url}/loop"))
    return seen, srv.answered


def hx_manual_next(srv, track):
    with track(httpx.Client()) as c:
        r = c.get(f"{srv.url}/redirect/302/1")
        r2 = c.send(r.next_request)
    return (r.status_code, r2.status_code, r2.content), srv.answered


class ThreeLegs(httpx.Auth):
    requires_response_body = True

    def auth_flow(self, request):
        response = yield request
        request.headers["X-Leg"] = "2"
        response = yield request
        request.headers["X-Leg"] = "3"
        yield request


def hx_auth(make_auth):
    def run(srv, track):
        auth = make_auth()
        with track(httpx.Client()) as c:
            path = "digest" if isinstance(auth, httpx.DigestAuth) else "items/a"
            seen = outcome_of(lambda: hx_view(c.get(f"{srv.url}/{path}", auth=auth)))
        return seen, srv.answered

    return run


def hx_hooks(srv, track):
    def add_header(request):
        request.headers["X-Hook"] = "1"

    def check(response):
        response.read()
        response.raise_for_status()

    with track(httpx.Client(event_hooks={"request": [add_header], "response": [check]})) as c:
        seen = [
            outcome_of(lambda: hx_view(c.get(f"{srv.url}/items/ok"))),
            outcome_of(lambda: c.get(f"{srv.url}/nothing"))[:2],
            list(c.event_hooks["response"]) == [check],
        ]
    return seen, srv.answered


def hx_connect_error(srv, track):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    with track(httpx.Client()) as c:
        seen = outcome_of(lambda: c.get(f"http://127.0.0.1:{port}/items/x"))[:2]
    return seen, 0


def hx_mock_raises(error):
    def run(srv, track):
        def handler(request):
            raise error

        with track(httpx.Client(transport=httpx.MockTransport(handler))) as c:
            seen = outcome_of(lambda: c.get("http://api.test/items/1"))
        return seen, 0

    return run


def hx_stream_partial(srv, track):
    with track(httpx.Client()) as c:
        with c.stream("GET", f"{srv.url}/big") as r:
            head = next(r.iter_bytes(10))[:10]
        rest = c.get(f"{srv.url}/items/after").json()
    return (head, rest), srv.answered


def hx_stream_never_closed(srv, track):
    c = track(httpx.Client())
    r = c.send(c.build_request("GET", f"{srv.url}/items/s"), stream=True)
    status = r.status_code
    del r
    gc.collect()
    c.close()
    return status, srv.answered


def hx_transport_retries(srv, track):
    # connection retries below the transport: nothing arrives
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    with track(httpx.Client(transport=httpx.HTTPTransport(retries=2))) as c:
        seen = outcome_of(lambda: c.get(f"http://127.0.0.1:{port}/items/x"))[:2]
    return seen, 0


class SendingClient(httpx.Client):
    def send(self, request, **kwargs):
        r = super().send(request, **kwargs)
        if r.status_code == 503:
            r = super().send(request, **kwargs)
        return r


def hx_subclass_send(srv, track):
    with track(SendingClient()) as c:
        r = c.get(f"{srv.url}/flaky/1")
    return hx_view(r), srv.answered


def hx_threads(srv, track):
    with track(httpx.Client()) as c:
        statuses = statuses_from_threads(lambda path: c.get(srv.url + path), 20)
    return statuses, srv.answered


def hx_async_gather(mocked):
    def run(srv, track):
        async def main():
            if mocked:
                client = httpx.AsyncClient(transport=httpx.MockTransport(lambda req: httpx.Response(200, json={"id": "1"})))
                base = "http://api.test"
            else:
                client = httpx.AsyncClient()
                base = srv.url
            async with track(client) as c:
                rs = await asyncio.gather(*(c.get(f"{base}/items/{i}") for i in range(50)))
            return [r.status_code for r in rs]

        seen = asyncio.run(main())
        return seen, 50 if mocked else srv.answered

    return run


def hx_async_stream_tasks(srv, track):
    async def main():
        async with track(httpx.AsyncClient()) as c:

            async def one(i):
                async with c.stream("GET", f"{srv.url}/items/{i}") as r:
                    return b"".join([chunk async for chunk in r.aiter_bytes()])

            return await asyncio.gather(*(one(i) for i in range(20)))

    return asyncio.run(main()), srv.answered


def hx_respx(srv, track):
    respx = pytest.importorskip("respx")
    with respx.mock(assert_all_called=False) as router:
        router.get("http://api.test/items/1").respond(200, json={"id": "1"})
        router.get("http://api.test/items/2").mock(side_effect=httpx.ConnectTimeout)
        router.get("http://api.test/redir").respond(302, headers={"Location": "http://api.test/items/1"})
        router.route(host="127.0.0.1").pass_through()
        with track(httpx.Client(follow_redirects=True)) as c:
            seen = [
                outcome_of(lambda: hx_view(c.get("http://api.test/items/1"))),
                outcome_of(lambda: c.get("http://api.test/items/2"))[:2],
                outcome_of(lambda: hx_view(c.get("http://api.test/redir"))),
                outcome_of(lambda: hx_view(c.get(f"{srv.url}/items/real"))),
            ]
    return seen, 3 + srv.answered


def hx_nested_other_client(srv, track):
    inner = track(httpx.Client())

    def handler(request):
        return httpx.Response(200, json=inner.get(f"{srv.url}/items/in").json())

    with track(httpx.Client(transport=httpx.MockTransport(handler))) as c:
        seen = c.get("http://api.test/items/1").json()
    inner.close()
    return seen, 1 + srv.answered


def hx_proxy_handler(srv, track):
    # a mock transport hands back what another client (tracked the same way) got: one exchange each
    inner = track(httpx.Client())

    def handler(request):
        r = inner.get(f"{srv.url}/items/in")
        return httpx.Response(r.status_code, headers=r.headers, content=r.content)

    with track(httpx.Client(transport=httpx.MockTransport(handler))) as c:
        seen = c.get("http://api.test/items/1").json()
    return seen, 1 + srv.answered


def hx_starlette_redirects(srv, track):
    starlette = pytest.importorskip("starlette")
    from starlette.applications import Starlette
    from starlette.responses import JSONResponse, RedirectResponse
    from starlette.routing import Route
    from starlette.testclient import TestClient

    app = Starlette(routes=[
        Route("/items/{id}", lambda req: JSONResponse({"id": req.path_params["id"]})),
        Route("/moved", lambda req: RedirectResponse("/items/m", status_code=307)),
        Route("/boom", lambda req: 1 / 0),
    ])
    with track(TestClient(app)) as c:
        seen = [
            outcome_of(lambda: hx_view(c.get("/moved"))),
            outcome_of(lambda: c.get("/boom"))[:2],
        ]
    # the application's 500 arrives before the client raises its exception as the stream closes
    return seen, 3


def hx_stream_raises_inside(srv, track):
    with track(httpx.Client()) as c:

        def body():
            with c.stream("GET", f"{srv.url}/big") as r:
                next(r.iter_bytes(5))
                raise LookupError("test gave up")

        return outcome_of(body), srv.answered


def hx_hook_reads_stream(srv, track):
    with track(httpx.Client(event_hooks={"response": [lambda r: r.read()]})) as c:
        with c.stream("GET", f"{srv.url}/items/hr") as r:
            got = r.read()
    return got, srv.answered


def hx_objects_untouched(srv, track):
    transport = httpx.MockTransport(lambda req: httpx.Response(200, json={"id": "1"}))
    before = sorted(vars(transport))
    with track(httpx.Client(transport=transport)) as c:
        r = c.get("http://api.test/items/1")
    return (sorted(vars(r)), sorted(vars(r.request)), type(r.stream).__mro__[1:], sorted(vars(transport)) == before), 1


def hx_closed_client(srv, track):
    c = track(httpx.Client())
    c.close()
    return outcome_of(lambda: c.get(f"{srv.url}/items/x")), 0


def hx_handler_calls_requests(srv, track):
    # a mock transport's handler asks a requests session tracked the same way: each counts its own
    session = track.other("requests", requests.Session())

    def handler(request):
        return httpx.Response(200, json=session.get(f"{srv.url}/items/in").json())

    with track(httpx.Client(transport=httpx.MockTransport(handler))) as c:
        got = c.get("http://api.test/items/1").json()
    return got, 1 + srv.answered


def hx_async_cancelled(srv, track):
    # tasks cancelled while the transport has not answered: the test gets CancelledError, nothing counts
    async def main():
        entered = asyncio.Event()
        never = asyncio.Event()

        async def handler(request):
            if request.url.path.startswith("/items/wait"):
                entered.set()
                await never.wait()
            return httpx.Response(200, json={"id": "1"})

        async with track(httpx.AsyncClient(transport=httpx.MockTransport(handler))) as c:
            task = asyncio.create_task(c.get("http://api.test/items/wait"))
            await entered.wait()
            task.cancel()
            first = await asyncio.gather(task, return_exceptions=True)
            after = (await c.get("http://api.test/items/after")).status_code
        return [type(x).__name__ for x in first], after

    return asyncio.run(main()), 1


def hx_async_coroutine_dropped(srv, track):
    # a request coroutine created and never awaited, then one awaited
    async def main():
        async with track(httpx.AsyncClient(transport=httpx.MockTransport(
                lambda req: httpx.Response(200, json={"id": "1"})))) as c:
            dropped = c.get("http://api.test/items/never")
            dropped.close()
            return (await c.get("http://api.test/items/1")).status_code

    return asyncio.run(main()), 1


class HxTokenAuth(httpx.Auth):
    def __init__(self, client, url):
        self.client, self.url = client, url

    def auth_flow(self, request):
        request.headers["Authorization"] = "Bearer " + self.client.post(self.url).json()["id"]
        yield request


def hx_token_auth_same_client(srv, track):
    with track(httpx.Client(follow_redirects=True)) as c:
        r = c.get(f"{srv.url}/redirect/302/1", auth=HxTokenAuth(c, f"{srv.url}/items/token"))
    return (hx_view(r), r.request.headers["Authorization"]), srv.answered


HTTPX_ROWS = {
    "auth fetches a token through the same client": hx_token_auth_same_client,
    "async task cancelled mid-exchange": hx_async_cancelled,
    "async request coroutine never awaited": hx_async_coroutine_dropped,
    "mock handler calls a requests session": hx_handler_calls_requests,
    "stream, test raises inside": hx_stream_raises_inside,
    "response hook reads a stream": hx_hook_reads_stream,
    "response, request, transport attributes": hx_objects_untouched,
    "closed client": hx_closed_client,
    "redirect 301 x1": hx_redirect(301, 1),
    "redirect 302 x3": hx_redirect(302, 3),
    "redirect 307 post body": hx_redirect(307, 2, "POST"),
    "redirect 303 post": hx_redirect(303, 1, "POST"),
    "too many redirects": hx_too_many_redirects,
    "redirect by next_request": hx_manual_next,
    "three-leg auth": hx_auth(ThreeLegs),
    "digest": hx_auth(lambda: httpx.DigestAuth("u", "p")),
    "event hooks change request, raise on response": hx_hooks,
    "connection refused": hx_connect_error,
    "mock raises ReadTimeout": hx_mock_raises(httpx.ReadTimeout("slow")),
    "mock raises ValueError": hx_mock_raises(ValueError("bad mock")),
    "stream partly read, closed": hx_stream_partial,
    "stream never closed": hx_stream_never_closed,
    "transport retries connects": hx_transport_retries,
    "subclass send retries": hx_subclass_send,
    "threads": hx_threads,
    "async gather 50, mock": hx_async_gather(True),
    "async gather 50, server": hx_async_gather(False),
    "async streams in tasks": hx_async_stream_tasks,
    "respx": hx_respx,
    "mock handler calls another client": hx_nested_other_client,
    "mock handler copies another client's response": hx_proxy_handler,
    "Starlette TestClient redirect and error": hx_starlette_redirects,
}


# --- Werkzeug and Flask ----------------------------------------------------------------------

flask = pytest.importorskip("flask")
from werkzeug.test import Client as WerkzeugClient, EnvironBuilder  # noqa: E402
from werkzeug.wrappers import Request as WRequest  # noqa: E402


def flask_app(other=None):
    app = flask.Flask("roads")
    app.secret_key = "roads"

    @app.get("/items/<id>")
    def item(id):
        return {"id": id}

    @app.post("/items/<id>")
    def post_item(id):
        return {"id": id, "got": flask.request.get_data(as_text=True)}

    @app.route("/redirect/<int:code>/<int:hops>", methods=["GET", "POST"])
    def redirect(code, hops):
        target = f"/redirect/{code}/{hops - 1}" if hops > 1 else "/items/end"
        return flask.redirect(target, code=code)

    @app.get("/loop")
    def loop():
        return flask.redirect("/loop")

    @app.get("/external")
    def external():
        return flask.redirect("http://elsewhere.test/items/1")

    @app.get("/boom")
    def boom():
        raise KeyError("view failed")

    @app.get("/stream")
    def stream():
        return flask.Response((c for c in [b"a", b"b"]), mimetype="text/plain")

    @app.get("/ask-other")
    def ask_other():
        return other().get("/items/inner").get_json()

    return app


def wz_follow(code, hops, method="GET"):
    def run(track):
        c = track(flask_app().test_client())
        r = c.open(f"/redirect/{code}/{hops}", method=method, data="payload", follow_redirects=True)
        return (r.status_code, r.get_json(), [h.status_code for h in r.history], r.request.path), hops + 1

    return run


def wz_loop(track):
    # the call that raises loses its own exchange; the redirect it followed counts
    c = track(flask_app().test_client())
    return outcome_of(lambda: c.get("/loop", follow_redirects=True))[:2], 1


def wz_external(track):
    c = track(flask_app().test_client())
    return outcome_of(lambda: c.get("/external", follow_redirects=True)), 0


def wz_environ_builder(track):
    c = track(WerkzeugClient(flask_app()))
    builder = EnvironBuilder(path="/items/eb", method="POST", data="x=1", content_type="application/x-www-form-urlencoded")
    r1 = c.open(builder)
    r2 = c.open(EnvironBuilder(path="/redirect/302/2"), follow_redirects=True)
    env = EnvironBuilder(path="/items/env").get_environ()
    r3 = c.open(env)
    r4 = c.open(WRequest(EnvironBuilder(path="/items/req").get_environ()))
    return [(r.status_code, r.get_data()) for r in (r1, r2, r3, r4)], 1 + 3 + 1 + 1


def wz_boom(track):
    app = flask_app()
    app.testing = True
    c = track(app.test_client())
    return outcome_of(lambda: c.get("/boom"))[:2], 0


def wz_boom_untesting(track):
    c = track(flask_app().test_client())
    return c.get("/boom").status_code, 1


def wz_stream(track):
    c = track(flask_app().test_client())
    r = c.get("/stream")
    return (r.is_streamed, r.get_data()), 1


def wz_context(track):
    c = track(flask_app().test_client())
    with c:
        r = c.post("/items/ctx", data={"a": "1"})
        form = dict(flask.request.form)
    with c.session_transaction() as sess:
        sess["k"] = "v"
    return (r.get_json(), form), 1


def wz_nested_other_client(track):
    inner = []
    app = flask_app(other=lambda: inner[0])
    inner.append(track(flask_app().test_client()))
    c = track(app.test_client())
    return c.get("/ask-other").get_json(), 2


def wz_threads(track):
    c = track(flask_app().test_client())
    return statuses_from_threads(c.get, 15), 90


def wz_spy_open(track):
    c = track(flask_app().test_client())
    with mock.patch.object(c, "open", wraps=c.open) as spy:
        r = c.get("/redirect/302/2", follow_redirects=True)
    return (r.status_code, spy.call_count), 3


WERKZEUG_ROWS = {
    "follow 301 x1": wz_follow(301, 1),
    "follow 302 x3": wz_follow(302, 3),
    "follow 307 post": wz_follow(307, 2, "POST"),
    "follow 308 post": wz_follow(308, 1, "POST"),
    "redirect loop": wz_loop,
    "external redirect": wz_external,
    "Client.open with EnvironBuilder, environ, Request": wz_environ_builder,
    "view raises, TESTING": wz_boom,
    "view raises, 500": wz_boom_untesting,
    "streamed body": wz_stream,
    "with client: and session_transaction": wz_context,
    "view calls another tracked client": wz_nested_other_client,
    "threads": wz_threads,
    "spy on open": wz_spy_open,
}


# --- Django ----------------------------------------------------------------------------------

django = pytest.importorskip("django")


def configure_django_alone():
    """Django set up for a process that runs this module's rows alone (the interleaving script); in
    the test run the shared fixture sets it up, and the rows give this module as their URLs."""
    from django.conf import settings

    if not settings.configured:
        settings.configure(
            DEBUG=False,
            SECRET_KEY="roads",
            ALLOWED_HOSTS=["*"],
            ROOT_URLCONF=__name__,
            MIDDLEWARE=[],
            INSTALLED_APPS=[],
            DATABASES={},
        )
        django.setup()


def _dj_item(request, id):
    from django.http import JsonResponse

    return JsonResponse({"id": id})


async def _dj_async_item(request, id):
    from django.http import JsonResponse

    await asyncio.sleep(0)
    return JsonResponse({"id": id})


def _dj_redirect(request, code, hops):
    from django.http import HttpResponse

    r = HttpResponse(b'{"moved": true}', status=code, content_type="application/json")
    r["Location"] = r.url = f"/redirect/{code}/{hops - 1}" if hops > 1 else "/items/end"
    return r


def _dj_boom(request):
    raise KeyError("view failed")


def _dj_ask_other(request):
    from django.http import JsonResponse

    return JsonResponse(_dj_other[0].get("/items/inner").json())


def _dj_yield(request, id):
    from django.http import JsonResponse

    _dj_main[0].switch()
    return JsonResponse({"id": id})


_dj_other = []
_dj_main = []


def _urls():
    from django.urls import path

    return [
        path("items/<str:id>", _dj_item),
        path("aitems/<str:id>", _dj_async_item),
        path("redirect/<int:code>/<int:hops>", _dj_redirect),
        path("boom", _dj_boom),
        path("ask-other", _dj_ask_other),
        path("yield/<str:id>", _dj_yield),
    ]


def __getattr__(name):
    if name == "urlpatterns":  # read by Django once settings name this module
        return _urls()
    raise AttributeError(name)


def dj_follow(code, hops, method="get"):
    def run(track):
        from django.test import Client

        c = track(Client())
        r = getattr(c, method)(f"/redirect/{code}/{hops}", follow=True)
        return (r.status_code, r.content, r.redirect_chain), hops + 1

    return run


def dj_boom(track):
    from django.test import Client

    c = track(Client())
    return outcome_of(lambda: c.get("/boom"))[:2], 0


def dj_boom_caught(track):
    from django.test import Client

    c = track(Client(raise_request_exception=False))
    return c.get("/boom").status_code, 1


def dj_async_gather(track):
    from django.test import AsyncClient

    async def main():
        c = track(AsyncClient())
        rs = await asyncio.gather(*(c.get(f"/aitems/{i}") for i in range(20)))
        return [r.status_code for r in rs]

    return asyncio.run(main()), 20


def dj_nested(track):
    from django.test import Client

    _dj_other[:] = [track(Client())]
    c = track(Client())
    return c.get("/ask-other").json(), 2


def dj_generic_and_request(track):
    from django.test import Client

    c = track(Client())
    a = c.generic("GET", "/items/gen").status_code
    b = c.request(PATH_INFO="/items/req", REQUEST_METHOD="GET").status_code
    d = c.get("/redirect/302/1", follow=True).status_code
    return (a, b, d), 4


def dj_spy(track):
    from django.test import Client

    c = track(Client())
    with mock.patch.object(c, "get", wraps=c.get) as spy:
        r = c.get("/redirect/302/2", follow=True)
    return (r.status_code, spy.call_count), 3


DJANGO_ROWS = {
    "follow 302 x3": dj_follow(302, 3),
    "follow 301 x1": dj_follow(301, 1),
    "follow 307 post": dj_follow(307, 2, "post"),
    "view raises": dj_boom,
    "view raises, not re-raised": dj_boom_caught,
    "AsyncClient gather 20": dj_async_gather,
    "view calls another tracked client": dj_nested,
    "generic, request, follow": dj_generic_and_request,
    "spy on get": dj_spy,
}


# --- every table, untracked against tracked ----------------------------------------------------

TABLES = {
    "requests": (lambda: REQUESTS_ROWS, True),
    "httpx": (lambda: HTTPX_ROWS, True),
    "flask": (lambda: WERKZEUG_ROWS, False),
    "django": (lambda: DJANGO_ROWS, False),
}


# Rows that fail on the commit before as well, each with its reason.
KNOWN = {
    ("requests", "hook: untracked session sends r.request"): "an untracked session that sends the tracked "
    "call's own request from its hook runs the tracking's hook, which counts that session's exchange",
    ("requests", "one prepared request, two threads"): "the tracking's hook goes into the request's own hook "
    "list while a call runs: another thread running that list meanwhile runs one of the test's hooks twice",
}


def cases():
    for plugin, (rows, _) in TABLES.items():
        for name in rows():
            for mode in ("once", "twice", "spy between", "two maps"):
                marks = [pytest.mark.xfail(reason=KNOWN[plugin, name], strict=False)] if (plugin, name) in KNOWN else []
                yield pytest.param(plugin, name, mode, id=f"{plugin}-{name}-{mode}", marks=marks)


@pytest.mark.parametrize("plugin,name,mode", list(cases()))
def test_setup_tracked_as_untracked(server, plugin, name, mode, django_settings):
    rows, needs_server = TABLES[plugin]
    scenario = rows()[name]
    urls = contextlib.nullcontext()
    if plugin == "django":
        from django.test import override_settings

        urls = override_settings(ROOT_URLCONF=sys.modules[__name__], ALLOWED_HOSTS=["*"])

    def run(tracking):
        server.reset()
        with urls:
            return scenario(server, tracking) if needs_server else scenario(tracking)

    plain, _ = run(Tracking())
    tracking = Tracking(plugin, mode)
    seen, exchanges = run(tracking)
    assert seen == plain
    assert [counted(m) for m in tracking.maps] == [exchanges] * len(tracking.maps)


# Two calls of one client interleaved on one thread, as greenlets switch inside a gevent-patched
# application: tracked once, and tracked, spied on and tracked again for the same map. Run apart: a
# fault ends the process.
GREENLET_SCRIPT = """
import sys, greenlet
from unittest import mock
sys.path.insert(0, {here!r})
import test_client_roads as roads
main = greenlet.getcurrent()
if {plugin!r} == "flask":
    app = roads.flask_app()
    @app.get("/yield/<id>")
    def yielding(id):
        main.switch()
        return {{"id": id}}
    client, names = app.test_client(), ["open"]
else:
    roads.configure_django_alone()
    roads._dj_main[:] = [main]
    from django.test import Client
    client, names = Client(), ["get", "generic", "request"]
m = roads.new_map()
plugin = getattr(m, {plugin!r})
plugin.track_client(client)
if {spied!r}:
    for name in names:
        mock.patch.object(client, name, wraps=getattr(client, name)).start()
    plugin.track_client(client)
g1 = greenlet.greenlet(lambda: client.get("/yield/1"))
g2 = greenlet.greenlet(lambda: client.get("/yield/2"))
g1.switch(); g2.switch(); g1.switch()
client.get("/items/after")
g2.switch()
client.get("/items/last")
print(roads.counted(m))
"""


@pytest.mark.parametrize("spied", [False, True], ids=["tracked once", "tracked, spied, tracked again"])
@pytest.mark.parametrize("plugin", ["flask", "django"])
def test_calls_interleaved_on_one_thread(plugin, spied):
    pytest.importorskip("greenlet")
    import os
    import subprocess

    script = GREENLET_SCRIPT.format(here=os.path.dirname(os.path.abspath(__file__)), plugin=plugin, spied=spied)
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", script], capture_output=True, text=True)
    assert (done.returncode, done.stdout.strip()) == (0, "4"), done.stderr[-2000:]


def _requests_client():
    return requests.Session(), lambda m: m.requests.track_session, lambda c: None


def _httpx_client():
    transport = httpx.MockTransport(lambda req: httpx.Response(200, json={"id": "1"}))
    return httpx.Client(transport=transport), lambda m: m.httpx.track_client, lambda c: c.get("http://api.test/items/1")


def _flask_client():
    return flask_app().test_client(), lambda m: m.flask.track_client, lambda c: c.get("/items/1")


@pytest.mark.parametrize("make", [_requests_client, _httpx_client, _flask_client], ids=["requests", "httpx", "flask"])
@pytest.mark.parametrize(
    "collector",
    [
        pytest.param(False, id="freed by its last reference", marks=pytest.mark.xfail(
            reason="the tracked methods set on the client refer to it: a cycle only the collector frees (both "
            "commits)", strict=False)),
        pytest.param(True, id="freed by the collector"),
    ],
)
def test_tracked_client_lives_as_long_as_untracked(make, collector):
    m = new_map()
    client, track, use = make()
    use(track(m)(client))
    ref = weakref.ref(client)
    was = gc.isenabled()
    gc.disable()
    try:
        del client
        if collector:
            gc.collect()
        assert ref() is None
    finally:
        if was:
            gc.enable()

