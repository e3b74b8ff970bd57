"""A tracked client counts every exchange however the test configures it, and the test cannot tell.

One table per client of the set-ups a test suite uses: mock libraries, adapters or transports
mounted before and after tracking, adapters that hand a request on, hooks given in every documented
way, multi-leg authentication, redirects. Each row runs twice, on an untracked and on a tracked
client, against a fresh local server or mock, and checks that

- what the test got (status, body, history, or the exception and when it came) is the same, and
- the exchanges the server or mock answered are all in the map: hits + unmatched + dropped; only
  the tracked client's, and a response a cache serves as often as the test gets it.
"""

import collections
import contextlib
import re
import threading
from unittest import mock

import pytest
from django_setup import django_settings  # noqa: F401 - a fixture
from local_server import LocalServer

from vantorel_community import CoverageMap

requests = pytest.importorskip("requests", reason="scripts/setup installs requests")

DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "set-ups", "version": "1"},
    "paths": {
        path: {
            "get": {
                "responses": {
                    "default": {
                        "description": "any",
                        "content": {"application/json": {"schema": {"type": "array"}}},
                    }
                }
            }
        }
        for path in ("/items", "/secret", "/legs", "/error", "/hop/{n}", "/loop", "/slow", "/flaky", "/tagged")
    },
}
ITEMS = b"[1, 2, 3]"
ERROR = b'{"error": "broken"}'
SLOW_SIZE = 1 << 20
CHALLENGE = {"WWW-Authenticate": 'Digest realm="pets", nonce="abc", qop="auth", algorithm=MD5'}
# /tagged: the items under a validator, stale at once, so that a cache revalidates each time.
TAG = '"v1"'
TAGGED = {"ETag": TAG, "Cache-Control": "max-age=0"}


def tagged_status(if_none_match):
    return 304 if if_none_match == TAG else 200


def counted(coverage):
    """Every exchange the map holds: documented, undocumented, and dropped."""
    hits = sum(op["hits"] for op in coverage.operation_reports())
    unmatched = sum(group["count"] for group in coverage.unmatched_requests())
    return hits + unmatched + coverage.dropped_requests()


# --- the server --------------------------------------------------------------------------------


class Server:
    """The paths of DOCUMENT on 127.0.0.1, counting what it answers:

    /items: the items (/items?back=1: a redirect to /items?done=1); /secret: a digest challenge unless the request answers one; /legs: a 401
    until the request's X-Leg is 3; /error: a 500; /hop/N: a redirect to /hop/N-1, /hop/0 to /items;
    /loop: a redirect to itself; /slow: a 500 whose body ends only when the test lets it;
    /flaky: a 503 to every other request, else the items; /tagged: the items under TAGGED, or a 304
    to a request that names their ETag."""

    def __init__(self):
        self.answered = 0
        self.flaky = 0
        self.release = threading.Event()
        self.slow_done = threading.Event()
        self.lock = threading.Lock()
        self.server = LocalServer(self.answer)
        self.base = self.server.base

    def answer(self, handler):
        def reply(status, body=b"", headers=()):
            handler.send_response(status)
            for name, value in headers:
                handler.send_header(name, value)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)

        with self.lock:
            self.answered += 1
        path = handler.path.split("?")[0]
        if path == "/items" and "back=1" in handler.path.split("?")[-1].split("&"):
            reply(302, b"", [("Location", "/items?done=1")])
        elif path == "/items":
            reply(200, ITEMS)
        elif path == "/secret":
            if handler.headers.get("Authorization", "").startswith("Digest "):
                reply(200, ITEMS)
            else:
                reply(401, ERROR, CHALLENGE.items())
        elif path == "/legs":
            reply(200 if handler.headers.get("X-Leg") == "3" else 401, ITEMS)
        elif path == "/error":
            reply(500, ERROR)
        elif path.startswith("/hop/"):
            n = int(path.rsplit("/", 1)[1])
            reply(302, b"", [("Location", f"/hop/{n - 1}" if n else "/items")])
        elif path == "/loop":
            reply(302, b"", [("Location", "/loop")])
        elif path == "/tagged":
            status = tagged_status(handler.headers.get("If-None-Match"))
            reply(status, ITEMS if status == 200 else b"", TAGGED.items())
        elif path == "/flaky":
            with self.lock:
                self.flaky += 1
                fail = self.flaky % 2 == 1
            reply(503 if fail else 200, ITEMS)
        elif path == "/slow":
            handler.send_response(500)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(SLOW_SIZE))
            handler.end_headers()
            handler.wfile.write(b" " * 1024)
            handler.wfile.flush()
            self.release.wait(5)
            self.slow_done.set()
            try:
                handler.wfile.write(b" " * (SLOW_SIZE - 1024))
            except OSError:
                pass
            handler.close_connection = True
        else:
            reply(404, ERROR)

    def close(self):
        self.release.set()
        self.server.close()


@contextlib.contextmanager
def served(session, prepare=lambda base: None):
    server = Server()
    try:
        prepare(server.base)
        yield server.base, lambda: server.answered, server
    finally:
        server.close()


# --- the mocks ---------------------------------------------------------------------------------

MOCK_BASE = "http://mock.test"


@contextlib.contextmanager
def requests_mocked(session, prepare=lambda base: None, on_session=False, track_inside=None):
    requests_mock = pytest.importorskip("requests_mock", reason="scripts/setup installs requests-mock")
    prepare(MOCK_BASE)
    with requests_mock.Mocker(session=session if on_session else None) as mocker:
        if track_inside is not None:
            track_inside(session)
        mocker.get(MOCK_BASE + "/items", content=ITEMS)
        mocker.get(MOCK_BASE + "/items?back=1", status_code=302, headers={"Location": "/items?done=1"})
        mocker.get(MOCK_BASE + "/secret", [{"status_code": 401, "headers": CHALLENGE, "content": ERROR},
                                           {"status_code": 200, "content": ITEMS}])
        mocker.get(MOCK_BASE + "/legs", [{"status_code": 401, "content": ITEMS}] * 2 + [{"content": ITEMS}])
        mocker.get(MOCK_BASE + "/error", status_code=500, content=ERROR)
        for n in range(3):
            mocker.get(MOCK_BASE + f"/hop/{n}", status_code=302,
                       headers={"Location": f"/hop/{n - 1}" if n else "/items"})
        mocker.get(re.compile(re.escape(MOCK_BASE) + "/loop"), status_code=302, headers={"Location": "/loop"})

        def tagged(request, context):
            context.status_code = tagged_status(request.headers.get("If-None-Match"))
            context.headers.update(TAGGED)
            return ITEMS if context.status_code == 200 else b""

        mocker.get(MOCK_BASE + "/tagged", content=tagged)
        yield MOCK_BASE, lambda: mocker.call_count, None


@contextlib.contextmanager
def responses_mocked(session, prepare=lambda base: None):
    responses = pytest.importorskip("responses", reason="scripts/setup installs responses")
    prepare(MOCK_BASE)
    with responses.RequestsMock(assert_all_requests_are_fired=False) as mocked:
        mocked.get(MOCK_BASE + "/items?back=1", status=302, headers={"Location": "/items?done=1"})
        mocked.get(MOCK_BASE + "/items", body=ITEMS)
        mocked.get(MOCK_BASE + "/secret", status=401, headers=CHALLENGE, body=ERROR)
        mocked.get(MOCK_BASE + "/secret", body=ITEMS)
        for _ in range(2):
            mocked.get(MOCK_BASE + "/legs", status=401, body=ITEMS)
        mocked.get(MOCK_BASE + "/legs", body=ITEMS)
        mocked.get(MOCK_BASE + "/error", status=500, body=ERROR)
        for n in range(3):
            mocked.get(MOCK_BASE + f"/hop/{n}", status=302, headers={"Location": f"/hop/{n - 1}" if n else "/items"})
        mocked.get(MOCK_BASE + "/loop", status=302, headers={"Location": "/loop"})

        def tagged(request):
            status = tagged_status(request.headers.get("If-None-Match"))
            return status, TAGGED, ITEMS if status == 200 else b""

        mocked.add_callback("GET", MOCK_BASE + "/tagged", callback=tagged)
        yield MOCK_BASE, lambda: len(mocked.calls), None


# --- what the test does ------------------------------------------------------------------------


class ThreeLegAuth(requests.auth.AuthBase):
    """Answers each 401 with one more leg through the response's adapter, as digest does."""

    def __call__(self, request):
        request.headers["X-Leg"] = "1"
        request.register_hook("response", self.next_leg)
        return request

    def next_leg(self, response, **kwargs):
        if response.status_code != 401:
            return response
        response.content
        response.close()
        again = response.request.copy()
        again.headers["X-Leg"] = str(int(again.headers["X-Leg"]) + 1)
        answer = response.connection.send(again, **kwargs)
        answer.history.append(response)
        answer.request = again
        return self.next_leg(answer, **kwargs)


def raise_for_status(response, *args, **kwargs):
    response.raise_for_status()


def noop_hook(response, *args, **kwargs):
    return None


def got(response):
    return response.status_code, response.content, [r.status_code for r in response.history]


def items(session, base, server=None):
    return got(session.get(base + "/items"))


def digest(session, base, server=None):
    return got(session.get(base + "/secret", auth=requests.auth.HTTPDigestAuth("user", "secret")))


def three_legs(session, base, server=None):
    return got(session.get(base + "/legs", auth=ThreeLegAuth()))


def redirects(session, base, server=None):
    return got(session.get(base + "/hop/2"))


def raising_hook(session, base, server=None):
    session.get(base + "/error", hooks={"response": [raise_for_status]})


def too_many_redirects(session, base, server=None):
    session.max_redirects = 3
    session.get(base + "/loop")


def slow_body_raising_hook(session, base, server):
    # The exception must come while the server still holds the body back: reading it first would
    # wait for the whole body (and hold it), which the untracked call never does.
    try:
        session.get(base + "/slow", hooks={"response": [raise_for_status]})
    except requests.HTTPError as error:
        return type(error).__name__, server.slow_done.is_set()
    finally:
        server.release.set()


def retried_below_the_adapter(session, base, server=None):
    from urllib3.util.retry import Retry

    session.mount(base, requests.adapters.HTTPAdapter(max_retries=Retry(total=2, status_forcelist=[503])))
    return got(session.get(base + "/flaky"))


def resent_by_hook(session, base, server=None):
    # A hook of the test's own sends the same prepared request again, through the tracked session.
    def again(response, **kwargs):
        if response.status_code == 500:
            response.request.url = base + "/items"
            return session.send(response.request, **kwargs)

    return got(session.get(base + "/error", hooks={"response": [again]}))


def pickled_in_hook(session, base, server=None):
    # A hook of the test's own pickles the response, and with it its request and that request's hooks.
    import pickle

    kept = []
    response = session.get(base + "/items", hooks={"response": [lambda r, **kwargs: kept.append(pickle.dumps(r))]})
    return got(response), got(pickle.loads(kept[0]))


# --- how the session is set up -----------------------------------------------------------------


def plain(session, base, track):
    return track(session)


def mounted_before(session, base, track):
    session.mount(base, requests.adapters.HTTPAdapter())
    return track(session)


def mounted_after(session, base, track):
    track(session)
    session.mount(base, requests.adapters.HTTPAdapter())
    return session


class Delegating(requests.adapters.BaseAdapter):
    """Hands every request on to another adapter mounted on the same session."""

    def __init__(self, session):
        super().__init__()
        self.session = session

    def send(self, request, **kwargs):
        return self.session.adapters["http://"].send(request, **kwargs)

    def close(self):
        pass


def delegating(session, base, track):
    track(session)
    session.mount(base, Delegating(session))
    return session


class OwnAdapterSession(requests.Session):
    """A session that sends through an adapter of its own, not one of `adapters`."""

    def __init__(self):
        super().__init__()
        self.own = requests.adapters.HTTPAdapter()

    def get_adapter(self, url):
        return self.own


def hooks_before(session, base, track):
    session.hooks["response"].append(noop_hook)
    return track(session)


def hooks_appended_after(session, base, track):
    track(session)
    session.hooks["response"].append(noop_hook)
    return session


def hooks_assigned_after(session, base, track):
    track(session)
    session.hooks = {"response": [noop_hook]}
    return session


def raising_hook_inserted_after(session, base, track):
    track(session)
    session.hooks["response"].insert(0, raise_for_status)
    return session


class RetryingSession(requests.Session):
    """Sends the same prepared request once more, through its own (tracked) send, after a 500."""

    def send(self, request, **kwargs):
        response = super().send(request, **kwargs)
        if response.status_code == 500 and not getattr(request, "retried", False):
            request.retried = True
            request.url = request.url.replace("/error", "/items")
            return self.send(request, **kwargs)
        return response


class HandingOnSession(requests.Session):
    """Hands every request on to another session, tracked by the same map as this one."""

    def send(self, request, **kwargs):
        return self.inner.send(request, **kwargs)


def inner_session_tracked(session, base, track):
    session.inner = track(requests.Session())
    return track(session)


def run_row(backend, setup, scenario, tracked, make_session=requests.Session):
    coverage = CoverageMap.from_dict(DOCUMENT)
    session = make_session()
    track = coverage.requests.track_session if tracked else (lambda s: s)
    # The session is set up (and tracked) before the mock starts, as a fixture would.
    with backend(session, lambda base: setup(session, base, track)) as (base, answered, server):
        try:
            outcome = scenario(session, base, server)
        except Exception as error:  # what the test got is the exception, as it reads
            outcome = (type(error).__name__, str(error).replace(base, "BASE"))
        return outcome, answered(), coverage


def mocked_on_session(session, prepare):
    return requests_mocked(session, prepare, on_session=True)


REQUESTS_ROWS = [
    # (backend, set-up, scenario, re-sends below the adapter: one exchange to the tracking)
    (served, plain, items, 0),
    (served, plain, digest, 0),
    (served, plain, three_legs, 0),
    (served, plain, redirects, 0),
    (served, plain, raising_hook, 0),
    (served, plain, too_many_redirects, 0),
    (served, plain, slow_body_raising_hook, 0),
    (served, plain, retried_below_the_adapter, 1),
    (served, plain, pickled_in_hook, 0),
    (requests_mocked, plain, pickled_in_hook, 0),
    (served, mounted_before, digest, 0),
    (served, mounted_after, digest, 0),
    (served, mounted_after, three_legs, 0),
    (served, delegating, items, 0),
    (served, delegating, digest, 0),
    (served, delegating, redirects, 0),
    (served, hooks_before, digest, 0),
    (served, hooks_appended_after, three_legs, 0),
    (served, hooks_assigned_after, redirects, 0),
    (served, raising_hook_inserted_after, items, 0),
    (served, raising_hook_inserted_after, slow_body_raising_hook, 0),
    (requests_mocked, plain, items, 0),
    (requests_mocked, plain, digest, 0),
    (requests_mocked, plain, three_legs, 0),
    (requests_mocked, plain, redirects, 0),
    (requests_mocked, plain, raising_hook, 0),
    (requests_mocked, plain, too_many_redirects, 0),
    (requests_mocked, mounted_after, digest, 0),
    (requests_mocked, hooks_appended_after, three_legs, 0),
    (mocked_on_session, plain, items, 0),
    (mocked_on_session, plain, digest, 0),
    (mocked_on_session, plain, three_legs, 0),
    (mocked_on_session, plain, redirects, 0),
    (mocked_on_session, plain, raising_hook, 0),
    (mocked_on_session, plain, too_many_redirects, 0),
    (mocked_on_session, delegating, digest, 0),
    (responses_mocked, plain, items, 0),
    (responses_mocked, plain, digest, 0),
    (responses_mocked, plain, three_legs, 0),
    (responses_mocked, plain, redirects, 0),
    (responses_mocked, plain, raising_hook, 0),
    (responses_mocked, plain, too_many_redirects, 0),
    (responses_mocked, mounted_after, digest, 0),
]


def row_id(row):
    backend, setup, scenario, *_ = row
    return f"{backend.__name__}-{setup.__name__}-{scenario.__name__}"


@pytest.mark.parametrize(("backend", "setup", "scenario", "below"), REQUESTS_ROWS, ids=map(row_id, REQUESTS_ROWS))
def test_tracked_requests_sessions_count_every_exchange_of_every_set_up(backend, setup, scenario, below):
    untracked, answered_untracked, _ = run_row(backend, setup, scenario, tracked=False)
    tracked, answered, coverage = run_row(backend, setup, scenario, tracked=True)
    assert tracked == untracked
    assert answered == answered_untracked
    assert counted(coverage) == answered - below


@pytest.mark.parametrize("scenario", [digest, three_legs, redirects, raising_hook, too_many_redirects])
@pytest.mark.parametrize("backend", [served, requests_mocked], ids=["served", "requests_mocked"])
def test_a_session_that_sends_through_an_adapter_of_its_own_counts_every_exchange(backend, scenario):
    untracked, answered_untracked, _ = run_row(backend, plain, scenario, False, OwnAdapterSession)
    tracked, answered, coverage = run_row(backend, plain, scenario, True, OwnAdapterSession)
    assert (tracked, answered) == (untracked, answered_untracked)
    assert counted(coverage) == answered


@pytest.mark.parametrize(
    ("make_session", "setup", "scenario"),
    [
        (requests.Session, plain, resent_by_hook),
        (RetryingSession, plain, resent_by_hook),
        (HandingOnSession, inner_session_tracked, items),
        (HandingOnSession, inner_session_tracked, digest),
        (HandingOnSession, inner_session_tracked, redirects),
    ],
    ids=lambda value: getattr(value, "__name__", None),
)
def test_a_request_sent_again_or_handed_on_inside_a_tracked_call_counts_once(make_session, setup, scenario):
    untracked, answered_untracked, _ = run_row(served, setup, scenario, False, make_session)
    tracked, answered, coverage = run_row(served, setup, scenario, True, make_session)
    assert (tracked, answered) == (untracked, answered_untracked)
    assert counted(coverage) == answered


class FakeResponse:
    """The stand-in response many tests hand back from a mocked send."""

    status_code = 200

    def json(self):
        return {"ok": True}


class StubAdapter(requests.adapters.BaseAdapter):
    """Answers every request with a response that `spoil` then changes."""

    def __init__(self, spoil):
        super().__init__()
        self.spoil = spoil

    def send(self, request, **kwargs):
        response = requests.Response()
        response.status_code = 200
        response._content = b"[]"
        response.request = request
        response.url = request.url
        response.connection = self
        self.spoil(response)
        return response

    def close(self):
        pass


@contextlib.contextmanager
def stub_mounted(session, spoil):
    session.mount("http://", StubAdapter(spoil))
    yield None


# How the session comes to carry an exchange the tracking cannot read: a mock of its send (what it
# returns is not a response), or an adapter whose response or request is of the wrong types.
UNREADABLE = {
    "send-patched-on-session": lambda s: mock.patch.object(s, "send"),
    "send-autospecced-on-session": lambda s: mock.patch.object(s, "send", autospec=True, return_value="sentinel"),
    "send-patched-on-class": lambda s: mock.patch("requests.Session.send"),
    "send-patched-on-class-fake": lambda s: mock.patch("requests.Session.send", return_value=FakeResponse()),
    "status-none": lambda s: stub_mounted(s, lambda r: setattr(r, "status_code", None)),
    "status-float": lambda s: stub_mounted(s, lambda r: setattr(r, "status_code", 200.0)),
    "header-none": lambda s: stub_mounted(s, lambda r: r.headers.__setitem__("X-None", None)),
    "method-bytes": lambda s: stub_mounted(s, lambda r: setattr(r.request, "method", b"GET")),
}


@pytest.mark.parametrize("name", UNREADABLE)
def test_an_exchange_the_tracking_cannot_read_reaches_the_test_untouched_and_is_counted_dropped(name):
    def run(tracked):
        coverage = CoverageMap.from_dict(DOCUMENT)
        session = requests.Session()
        if tracked:
            coverage.requests.track_session(session)
        with UNREADABLE[name](session) as mocked:
            try:
                response = session.get("http://127.0.0.1:9/items")
                outcome = response.status_code if mocked is None else response is mocked.return_value
            except Exception as error:
                outcome = type(error).__name__
        return outcome, coverage

    untracked, _ = run(False)
    tracked, coverage = run(True)
    assert tracked == untracked
    assert counted(coverage) == coverage.dropped_requests() == 1


@pytest.mark.parametrize("scenario", [items, digest, redirects, raising_hook])
def test_a_session_tracked_inside_a_session_mock_counts_every_exchange(scenario):
    def backend(session, prepare=lambda base: None):
        return requests_mocked(session, prepare, on_session=True, track_inside=tracker)

    coverage = CoverageMap.from_dict(DOCUMENT)
    tracker = lambda s: s  # noqa: E731 - the untracked run first
    untracked, answered_untracked, _ = run_row(backend, plain, scenario, tracked=False)
    tracker = coverage.requests.track_session
    session = requests.Session()
    with backend(session) as (base, answered, _):
        try:
            tracked = scenario(session, base)
        except Exception as error:
            tracked = (type(error).__name__, str(error).replace(base, "BASE"))
        assert (tracked, answered()) == (untracked, answered_untracked)
        assert counted(coverage) == answered()
    # Once the mock is gone the session is still tracked.
    with served(session) as (base, answered, _):
        items(session, base)
        assert counted(coverage) == answered_untracked + answered()


# --- what a call carried, status by status ---------------------------------------------------------

# DOCUMENT with a 200 alone declared, so that the map tells every other status apart.
STATUS_DOCUMENT = {
    **DOCUMENT,
    "paths": {path: {"get": {"responses": {"200": {"description": "ok"}}}} for path in DOCUMENT["paths"]},
}


def counted_statuses(coverage):
    """The exchanges the map counted by status: declared and undeclared."""
    statuses = collections.Counter()
    for operation in coverage.operation_reports():
        for response in operation["responses"] + operation.get("unexpected_responses", []):
            statuses[int(response["status"])] += response["hits"]
    return statuses


def every_response(response):
    return [*response.history, response]


def futures_calls(paths):
    """requests-futures' FuturesSession: `request` hands the call to a worker thread and returns a
    Future; the session's own requests and sends run there."""

    def scenario(track, base):
        sessions = pytest.importorskip("requests_futures.sessions", reason="scripts/setup installs requests-futures")
        with track(sessions.FuturesSession(max_workers=4)) as session:
            responses = [future.result() for future in [session.get(base + path) for path in paths]]
        statuses = collections.Counter(r.status_code for response in responses for r in every_response(response))
        return [got(response) for response in responses], statuses, 0, 0

    return scenario


def token_refreshed_by_another_session(shared_adapter):
    """A hook of the test's answers a 401 with another, untracked session's answer (a lazy token
    refresh), which requests puts in place of the response: that exchange is the other session's."""

    def scenario(track, base):
        session, other = requests.Session(), requests.Session()
        if shared_adapter:
            adapter = requests.adapters.HTTPAdapter()
            session.mount("http://", adapter)
            other.mount("http://", adapter)
        track(session)
        carried = collections.Counter()

        def refresh(response, **kwargs):
            carried[response.status_code] += 1
            if response.status_code == 401:
                return other.get(response.request.url, headers={"Authorization": "Digest fresh"})

        response = session.get(base + "/secret", hooks={"response": [refresh]})
        return got(response), carried, 1, 0

    return scenario


def cached_twice(path, times=2, **expiry):
    """requests-cache's CachedSession asked for `path` twice: the second answer, its history included,
    comes from the cache, and counts as the test gets it. With `urls_expire_after`, what expires at
    once comes from the server each time, and a stored history the session's redirects replace is
    none the test gets."""

    def scenario(track, base):
        requests_cache = pytest.importorskip("requests_cache", reason="scripts/setup installs requests-cache")
        session = track(requests_cache.CachedSession(backend="memory", **expiry))
        responses = [session.get(base + path) for _ in range(times)]
        every = [r for response in responses for r in every_response(response)]
        seen = [(r.status_code, r.content, bool(getattr(r, "from_cache", False))) for r in every]
        return seen, collections.Counter(r.status_code for r in every), 0, sum(stored for *_, stored in seen)

    return scenario


def cached_calls(paths):
    """requests-cache's CachedSession asked for `paths` in turn, /hop/0 redirecting to /items and
    /items?back=1 to /items?done=1: its memory backend keeps the very response requests gave the
    redirect's history, and hands that history back with each later plain GET of the target. The map
    counts what each call got, and the redirect only for the calls that followed it."""

    def scenario(track, base):
        requests_cache = pytest.importorskip("requests_cache", reason="scripts/setup installs requests-cache")
        session = track(requests_cache.CachedSession(backend="memory"))
        seen, statuses, stored = [], collections.Counter(), 0
        for path in paths:
            response = session.get(base + path)
            seen.append(got(response))
            for r in every_response(response) if path.startswith("/hop/") or "back=1" in path else [response]:
                statuses[r.status_code] += 1
                stored += bool(getattr(r, "from_cache", False))
        return seen, statuses, 0, stored

    return scenario


def cache_revalidated(track, base):
    """requests-cache with `cache_control=True` asked three times for /tagged, stale at once: the
    second and third GETs revalidate, the server answers 304, and the test gets the stored 200 in its
    place. The map counts the three 200s the test got; each 304 stands for the stored response it
    revalidated, so nothing is counted past what the server answered."""
    requests_cache = pytest.importorskip("requests_cache", reason="scripts/setup installs requests-cache")
    session = track(requests_cache.CachedSession(backend="memory", cache_control=True))
    responses = [session.get(base + "/tagged") for _ in range(3)]
    seen = [(*got(r), r.from_cache) for r in responses]
    return seen, collections.Counter(r.status_code for r in responses), 0, 0


class SelfTimingAdapter(requests.adapters.HTTPAdapter):
    """Sets `elapsed` on what it answers itself, as adapters that time their responses and test doubles
    do: a leg re-sent through it (`response.connection.send`) is the call's all the same."""

    def send(self, request, **kwargs):
        import datetime

        response = super().send(request, **kwargs)
        response.elapsed = datetime.timedelta(milliseconds=5)
        return response


def through_a_self_timing_adapter(scenario_of_session):
    def scenario(track, base):
        session = requests.Session()
        session.mount("http://", SelfTimingAdapter())
        response = scenario_of_session(track(session), base)
        chain = [response]
        for r in chain:  # a multi-leg authentication keeps each leg in the history of the next
            chain.extend(r.history)
        return got(response), collections.Counter(r.status_code for r in chain), 0, 0

    return scenario


def through_the_connection(session, response):
    return response.connection.send


def through_the_mounted_adapter(session, response):
    if type(response.connection).__module__.startswith("requests_mock"):
        pytest.skip("requests-mock answers through an adapter of its own, never the one mounted")
    return session.adapters["http://"].send


def in_a_worker_thread(copy_context):
    """A send of the response's adapter run in a worker thread that the hook waits for (a timeout
    guard), in a copy of the hook's context or in the thread's own."""

    def send_with(session, response):
        import concurrent.futures
        import contextvars

        def send(*args, **kwargs):
            job = contextvars.copy_context().run if copy_context else (lambda f, *a, **k: f(*a, **k))
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                return pool.submit(job, response.connection.send, *args, **kwargs).result(timeout=30)

        return send

    return send_with


def resent_through_the_adapter(
    build, keep_history=True, make_session=requests.Session, send_with=through_the_connection
):
    """A hook of the test's answers a 500 with a request `build` makes, sent through the response's
    adapter itself (as an authentication's leg is, or as `send_with` reaches it): an exchange the
    tracked call carried, whatever request it sends, whoever prepared it and whichever thread sent it."""

    def scenario(track, base):
        session = track(make_session())
        carried = collections.Counter()

        def resend(response, **kwargs):
            carried[response.status_code] += 1
            if response.status_code == 500:
                answer = send_with(session, response)(build(session, response, base), **kwargs)
                carried[answer.status_code] += 1
                if keep_history:
                    answer.history = [response]
                return answer

        return got(session.get(base + "/error", hooks={"response": [resend]})), carried, 0, 0

    return scenario


class ConnectionlessAdapter(requests.adapters.HTTPAdapter):
    """Leaves `connection` unset on what it answers, as many test doubles do."""

    def send(self, request, **kwargs):
        response = super().send(request, **kwargs)
        response.connection = None
        return response


def not_modified_then_sent_again(track, base):
    """No cache: the server answers a conditional GET with a 304 and a hook of the test's sends the
    request again without its validator through the session's adapter, whose 200 the test gets. Both
    are exchanges the call carried, though the adapter leaves `connection` unset."""
    session = track(mounted(requests.Session(), ConnectionlessAdapter()))
    carried = collections.Counter()

    def fresh(response, **kwargs):
        carried[response.status_code] += 1
        if response.status_code == 304:
            request = response.request.copy()
            del request.headers["If-None-Match"]
            answer = session.get_adapter(response.url).send(request, **kwargs)
            carried[answer.status_code] += 1
            return answer

    response = session.get(base + "/tagged", headers={"If-None-Match": TAG}, hooks={"response": [fresh]})
    return got(response), carried, 0, 0


def what_a_hook_observes(track, base):
    """What a hook and the test read of the adapter that answered, during the call and after it: the
    same tracked and untracked (the response's `connection` is the adapter itself, which a weak
    reference can name)."""
    import weakref

    session = track(requests.Session())
    adapter = session.get_adapter(base + "/items")
    kept, per_adapter = [], weakref.WeakKeyDictionary()

    def observe(response, **kwargs):
        connection = response.connection
        per_adapter[connection] = per_adapter.get(connection, 0) + 1
        kept.append(connection)
        kept.append(
            (
                type(connection).__name__,
                connection is adapter,
                session.get_adapter(response.url) is adapter,
                session.adapters["http://"] is adapter,
                vars(response)["connection"] is adapter,
            )
        )

    response = session.get(base + "/items", hooks={"response": [observe]})
    after = (kept[0] is adapter, response.connection is adapter, per_adapter.get(adapter), "send" in vars(adapter))
    return (got(response), kept[1], after), collections.Counter([response.status_code]), 0, 0


def mounted(session, adapter):
    session.mount("http://", adapter)
    return session


def spied_on_before_the_call(track, base):
    """A spy on the adapter's own `send` (`mock.patch.object(adapter, "send", wraps=...)`) set before
    the call, then HTTPDigestAuth: the call cannot see the adapter's sends, and counts the 401 and the
    200 that answers it by what it returns all the same."""
    session = track(requests.Session())
    adapter = session.get_adapter(base + "/secret")
    with mock.patch.object(adapter, "send", wraps=adapter.send):
        response = session.get(base + "/secret", auth=requests.auth.HTTPDigestAuth("user", "secret"))
    return got(response), collections.Counter(r.status_code for r in every_response(response)), 0, 0


class SelfNamingAdapter(requests.adapters.BaseAdapter):
    """Answers through an HTTPAdapter it holds, naming itself the responses' `connection`; unlike
    HTTPAdapter, a copy of it takes every attribute of its instance."""

    def __init__(self):
        super().__init__()
        self.inner = requests.adapters.HTTPAdapter()

    def send(self, request, **kwargs):
        response = self.inner.send(request, **kwargs)
        response.connection = self
        return response

    def close(self):
        self.inner.close()


class SlottedAdapter:
    """A duck-typed adapter with no attribute dictionary (`__slots__`), as SelfNamingAdapter."""

    __slots__ = ("inner",)
    send, close = SelfNamingAdapter.send, SelfNamingAdapter.close

    def __init__(self):
        self.inner = requests.adapters.HTTPAdapter()


SENT_ON = ("stream", "timeout", "verify", "cert", "proxies")


def through_the_adapter_retrying_an_error(session, request, **kwargs):
    """Sends through the session's adapter itself and retries a 500 once, as /items."""
    adapter = session.get_adapter(request.url)
    kwargs = {key: value for key, value in kwargs.items() if key in SENT_ON}
    response = adapter.send(request, **kwargs)
    if response.status_code == 500:
        retry = request.copy()
        retry.url = retry.url.replace("/error", "/items")
        response = adapter.send(retry, **kwargs)
    return response


class HelperRetryingSession(requests.Session):
    """Its `send` hands the request to a helper method that uses the adapter itself."""

    def send(self, request, **kwargs):
        return self._through_the_adapter(request, **kwargs)

    def _through_the_adapter(self, request, **kwargs):
        return through_the_adapter_retrying_an_error(self, request, **kwargs)


class RenamedSendSession(requests.Session):
    """Its `send` is a function of another name."""

    send = through_the_adapter_retrying_an_error


def retried_by_a_session_that_sends_itself(make_session):
    """A session subclass that uses its adapter itself retries a 500 as /items: both exchanges are
    its call's, whatever its methods are called."""

    def scenario(track, base):
        if requests.Session.send.__module__.startswith("requests_mock"):
            pytest.skip("requests-mock puts its adapter in place inside requests' own send, never called here")
        session = track(make_session())
        carried = collections.Counter()
        response = session.get(base + "/error")
        carried[500] += 1
        carried[response.status_code] += 1
        return got(response), carried, 0, 0

    return scenario


def send_patched_from_a_hook_until_after_the_call(track, base):
    """A hook starts a patch of the adapter's own `send` (a spy), stopped after the call; the test then
    sends through the adapter itself (no call of the session, which nothing counts) and reads its
    attributes: as untracked, the adapter's `send` is its class's again."""
    session = track(requests.Session())
    patches = []

    def spy(response, **kwargs):
        if not patches:
            adapter = response.connection
            patches.append(mock.patch.object(adapter, "send", wraps=adapter.send))
            patches[0].start()

    response = session.get(base + "/items", hooks={"response": [spy]})
    patches[0].stop()
    adapter = response.connection
    later = adapter.send(requests.Request("GET", base + "/items").prepare())
    after = (later.status_code, later.connection is adapter, "send" in vars(adapter))
    return (got(response), after), collections.Counter([response.status_code]), 1, 0


def send_kept_by_a_hook_called_under_a_class_mock(track, base):
    """A hook keeps `response.connection.send`; after the call the test calls it under a mock of the
    adapter class's `send`: a bound method keeps its function, so the real send answers (which no
    call of the session counts)."""
    session = track(requests.Session())
    kept = []
    response = session.get(base + "/items", hooks={"response": [lambda r, **kwargs: kept.append(r.connection.send)]})
    with mock.patch.object(type(response.connection), "send", return_value="the class's mock") as patched:
        later = kept[0](requests.Request("GET", base + "/items").prepare())
    outcome = (got(response), getattr(later, "status_code", later), patched.called)
    return outcome, collections.Counter([response.status_code]), 1, 0


def copy_taken_in_a_hook_then_mounted(track, base):
    """A hook keeps `copy.copy(response.connection)`; after the call the test mounts the copy on a
    second tracked session, whose call goes through the copy, not the adapter it copied."""
    import copy

    if requests.Session.send.__module__.startswith("requests_mock"):
        pytest.skip("requests-mock answers through an adapter of its own, never the one mounted")
    session = track(mounted(requests.Session(), SelfNamingAdapter()))
    copies = []
    first = session.get(base + "/items", hooks={"response": [lambda r, **kwargs: copies.append(copy.copy(r.connection))]})
    other = track(mounted(requests.Session(), copies[0]))
    second = other.get(base + "/items")
    through_copy = (second.connection is copies[0], "send" in vars(copies[0]))
    return (got(first), got(second), through_copy), collections.Counter([200, 200]), 0, 0


def fresh_request(session, response, base):
    return requests.Request("GET", base + "/items").prepare()


def deep_copy(session, response, base):
    import copy

    request = copy.deepcopy(response.request)
    request.url = base + "/items"
    return request


def copy_with_fresh_hooks(session, response, base):
    request = response.request.copy()
    request.url = base + "/items"
    request.hooks = requests.hooks.default_hooks()
    return request


def another_sessions(session, response, base):
    return requests.Session().prepare_request(requests.Request("GET", base + "/items"))


def prepared_in_another_thread(session, response, base):
    prepared = []
    worker = threading.Thread(
        target=lambda: prepared.append(session.prepare_request(requests.Request("GET", base + "/items")))
    )
    worker.start()
    worker.join()
    return prepared[0]


def prepared_before_the_call(track, base):
    kept = []

    def track_and_prepare(session):
        track(session)
        kept.append(session.prepare_request(requests.Request("GET", base + "/items")))
        return session

    return resent_through_the_adapter(lambda session, response, base: kept[0])(track_and_prepare, base)


class TokenAuth(requests.auth.AuthBase):
    """Answers a 401 with a token fetched and the request sent again, each a fresh request sent
    through the response's adapter."""

    def __init__(self, base):
        self.base = base

    def __call__(self, request):
        request.register_hook("response", self.refresh)
        return request

    def refresh(self, response, **kwargs):
        if response.status_code != 401:
            return response
        token = response.connection.send(requests.Request("GET", self.base + "/items").prepare(), **kwargs)
        again = requests.Request("GET", response.url, headers={"Authorization": "Digest fresh"}).prepare()
        answer = response.connection.send(again, **kwargs)
        answer.history = [response, token]
        return answer


def token_fetched_by_an_authentication(track, base):
    session = track(requests.Session())
    response = session.get(base + "/secret", auth=TokenAuth(base))
    return got(response), collections.Counter(r.status_code for r in every_response(response)), 0, 0


def sent_by_another_session_from_a_hook(track, base):
    """A hook sends a request the tracked session prepared through another, untracked session, whose
    answer requests puts in place: the other session carried it."""
    session, other = track(requests.Session()), requests.Session()
    carried = collections.Counter()

    def refresh(response, **kwargs):
        carried[response.status_code] += 1
        if response.status_code == 401:
            return other.send(session.prepare_request(requests.Request("GET", base + "/items")))

    return got(session.get(base + "/secret", hooks={"response": [refresh]})), carried, 1, 0


def request_run_in_a_worker_thread(copy_context):
    """A Session subclass whose `request` runs the session's own in a worker thread and waits for it:
    the worker's `send` carries the exchanges."""

    def scenario(track, base):
        import concurrent.futures
        import contextvars

        with concurrent.futures.ThreadPoolExecutor(2) as pool:

            class Pooled(requests.Session):
                def request(self, *args, **kwargs):
                    job = super().request
                    if copy_context:
                        job = contextvars.copy_context().run
                        args = (super().request, *args)
                    return pool.submit(job, *args, **kwargs).result()

            session = track(Pooled())
            responses = [session.get(base + path) for path in ("/hop/0", "/items")]
        statuses = collections.Counter(r.status_code for response in responses for r in every_response(response))
        return [got(response) for response in responses], statuses, 0, 0

    return scenario


def futures_in_copied_contexts(track, base):
    """requests-futures' FuturesSession on an executor that runs each job in a copy of the caller's
    context (as asyncio's `to_thread` does)."""
    import concurrent.futures
    import contextvars

    sessions = pytest.importorskip("requests_futures.sessions", reason="scripts/setup installs requests-futures")

    class CopyingContext(concurrent.futures.ThreadPoolExecutor):
        def submit(self, fn, *args, **kwargs):
            return super().submit(contextvars.copy_context().run, fn, *args, **kwargs)

    with CopyingContext(3) as pool:
        session = track(sessions.FuturesSession(executor=pool))
        responses = [future.result() for future in [session.get(base + "/hop/0") for _ in range(5)]]
    statuses = collections.Counter(r.status_code for response in responses for r in every_response(response))
    return [got(response) for response in responses], statuses, 0, 0


COUNTED_ROWS = {
    "futures-5-calls": futures_calls(["/items"] * 5),
    "futures-20-calls-with-redirects": futures_calls(["/items", "/hop/0"] * 10),
    "token-refreshed-by-another-session": token_refreshed_by_another_session(False),
    "token-refreshed-by-another-session-sharing-the-adapter": token_refreshed_by_another_session(True),
    "cached-redirect-twice": cached_twice("/hop/0"),
    "cached-twice": cached_twice("/items"),
    "cached-target-of-a-redirect-that-expires-at-once": cached_twice(
        "/hop/0", 3, urls_expire_after={"*/hop/0": 0, "*/items": -1}
    ),
    "hook-resends-a-fresh-request-through-the-adapter": resent_through_the_adapter(fresh_request),
    "hook-resends-a-fresh-request-through-the-adapter-no-history": resent_through_the_adapter(fresh_request, False),
    "hook-resends-a-deep-copy-through-the-adapter": resent_through_the_adapter(deep_copy),
    "hook-resends-a-copy-with-fresh-hooks-through-the-adapter": resent_through_the_adapter(copy_with_fresh_hooks),
    "hook-resends-another-sessions-request-through-the-adapter": resent_through_the_adapter(another_sessions),
    "hook-resends-a-request-prepared-in-another-thread": resent_through_the_adapter(prepared_in_another_thread),
    "hook-resends-the-sessions-request-prepared-before-the-call": prepared_before_the_call,
    "auth-fetches-a-token-and-resends-fresh-requests-through-the-adapter": token_fetched_by_an_authentication,
    "hook-sends-the-sessions-request-through-another-session": sent_by_another_session_from_a_hook,
    "request-run-in-a-worker-thread": request_run_in_a_worker_thread(False),
    "request-run-in-a-worker-thread-in-a-copied-context": request_run_in_a_worker_thread(True),
    "futures-on-an-executor-that-copies-the-context": futures_in_copied_contexts,
    "cached-target-then-redirect-to-it-twice": cached_calls(["/items", "/hop/0", "/items", "/hop/0"]),
    "cached-redirect-then-its-target-three-times": cached_calls(["/items", "/hop/0", "/items", "/items", "/items"]),
    "cache-revalidated-by-its-etag-twice": cache_revalidated,
    "digest-through-an-adapter-that-sets-elapsed": through_a_self_timing_adapter(
        lambda session, base: session.get(base + "/secret", auth=requests.auth.HTTPDigestAuth("user", "secret"))
    ),
    "three-legs-through-an-adapter-that-sets-elapsed": through_a_self_timing_adapter(
        lambda session, base: session.get(base + "/legs", auth=ThreeLegAuth())
    ),
    "hook-resends-a-fresh-request-through-an-adapter-that-sets-elapsed": resent_through_the_adapter(
        fresh_request, make_session=lambda: mounted(requests.Session(), SelfTimingAdapter())
    ),
    "hook-observes-the-adapter-as-untracked": what_a_hook_observes,
    "hook-resends-a-fresh-request-through-the-mounted-adapter": resent_through_the_adapter(
        fresh_request, send_with=through_the_mounted_adapter
    ),
    "hook-resends-a-fresh-request-through-the-adapter-in-a-worker-thread": resent_through_the_adapter(
        fresh_request, send_with=in_a_worker_thread(False)
    ),
    "hook-resends-a-fresh-request-through-the-adapter-in-a-worker-thread-in-a-copied-context": (
        resent_through_the_adapter(fresh_request, send_with=in_a_worker_thread(True))
    ),
    "cached-target-then-a-redirect-to-it-that-differs-in-its-query": cached_calls(
        ["/items?done=1", "/items?back=1", "/items?done=1", "/items?done=1"]
    ),
    "not-modified-sent-again-by-a-hook-through-an-adapter-that-leaves-connection-unset": not_modified_then_sent_again,
    "digest-through-an-adapter-spied-on-before-the-call": spied_on_before_the_call,
    "hook-resends-a-fresh-request-through-an-adapter-without-an-attribute-dictionary": resent_through_the_adapter(
        fresh_request, make_session=lambda: mounted(requests.Session(), SlottedAdapter())
    ),
    "session-whose-send-retries-through-its-adapter-in-a-helper-method": retried_by_a_session_that_sends_itself(
        HelperRetryingSession
    ),
    "session-whose-send-is-a-function-of-another-name": retried_by_a_session_that_sends_itself(RenamedSendSession),
    "hook-patches-the-adapters-send-until-after-the-call": send_patched_from_a_hook_until_after_the_call,
    "hook-keeps-the-adapters-send-called-after-the-call-under-a-class-mock": send_kept_by_a_hook_called_under_a_class_mock,
    "copy-of-the-adapter-taken-in-a-hook-then-mounted-on-a-tracked-session": copy_taken_in_a_hook_then_mounted,
}


@pytest.mark.parametrize("backend", [served, requests_mocked, responses_mocked], ids=lambda b: b.__name__)
@pytest.mark.parametrize("name", COUNTED_ROWS)
def test_a_tracked_requests_call_counts_what_its_session_carried_and_each_stored_response_the_test_got(
    name, backend
):
    # Each row gives what the test got, the statuses the map must hold (what the tracked session
    # carried, and each stored response as often as the test got it), how many of the exchanges the
    # server or mock answered another session carried, and how many responses came from a store.
    def run(tracked):
        coverage = CoverageMap.from_dict(STATUS_DOCUMENT)
        track = coverage.requests.track_session if tracked else (lambda s: s)
        with backend(None) as (base, answered, _):
            outcome = COUNTED_ROWS[name](track, base)
            return outcome, answered(), coverage

    (untracked, *_), answered_untracked, _ = run(False)
    (seen, statuses, elsewhere, stored), answered, coverage = run(True)
    assert seen == untracked
    assert answered == answered_untracked
    assert statuses.total() == answered - elsewhere + stored
    assert counted_statuses(coverage) == statuses
    assert (coverage.dropped_requests(), coverage.unmatched_requests()) == (0, [])


def futures_session():
    sessions = pytest.importorskip("requests_futures.sessions", reason="scripts/setup installs requests-futures")
    return sessions.FuturesSession(max_workers=1)


# How a mock answers for a call no tracked call of the session held: a mock of `request`, on the
# session or its class, and a mock of `send` that a FuturesSession's worker thread calls from the
# session's own `request`, where no tracked call runs.
STANDS_IN = {
    "request-on-session": (requests.Session, lambda s: mock.patch.object(s, "request"), lambda got: got),
    "request-on-class": (requests.Session, lambda s: mock.patch("requests.Session.request"), lambda got: got),
    "futures-send-on-session": (futures_session, lambda s: mock.patch.object(s, "send"), lambda got: got.result()),
}


@pytest.mark.parametrize("name", STANDS_IN)
def test_a_mock_that_answers_for_a_request_no_tracked_call_held_counts_nothing(name):
    # The session neither sent a request nor met a response: the mock's stand-in is no exchange,
    # and nothing is dropped, as a Future that requests-futures hands back for a request its worker
    # thread sends is none.
    make, patch, result = STANDS_IN[name]

    def run(tracked):
        coverage = CoverageMap.from_dict(DOCUMENT)
        session = make()
        if tracked:
            coverage.requests.track_session(session)
        with patch(session) as mocked:
            outcome = result(session.get("http://127.0.0.1:9/items")) is mocked.return_value
        return outcome, coverage

    untracked, _ = run(False)
    tracked, coverage = run(True)
    assert tracked == untracked is True
    assert counted(coverage) == 0


def test_requests_keeps_the_body_it_read_for_the_test_where_the_tracking_reads_it():
    # The tracking records the body requests read for the test as requests keeps it (`_content`),
    # never reading one itself: should requests keep it elsewhere, bodies would go unmeasured without
    # a word, so this fails first.
    import io

    import urllib3

    raw = urllib3.HTTPResponse(body=io.BytesIO(ITEMS), preload_content=False, headers={"Content-Length": "9"})
    response = requests.Response()
    response.raw, response.status_code = raw, 200
    assert response._content is False
    assert response.content == ITEMS
    assert response._content == ITEMS


def reading_through(make_raw):
    """Spoils a stub's response into one whose items requests reads through a raw stream that
    `make_raw` builds, as requests' own tests and many stub adapters build them."""

    def spoil(response):
        response._content = False
        response.raw = make_raw()
        response.headers["Content-Type"] = "application/json"

    return spoil


def urllib3_raw():
    import io

    import urllib3

    return urllib3.HTTPResponse(body=io.BytesIO(ITEMS), preload_content=False, headers={"Content-Length": "9"})


def bytes_io_raw():
    import io

    return io.BytesIO(ITEMS)


class ReadOnlyRaw:
    """A raw stream of the test's own with `read` alone and no room for new attributes."""

    __slots__ = ("data",)

    def __init__(self):
        self.data = ITEMS

    def read(self, size=-1):
        data, self.data = (self.data, b"") if size is None or size < 0 else (self.data[:size], self.data[size:])
        return data


@pytest.mark.parametrize("make_raw", [urllib3_raw, bytes_io_raw, ReadOnlyRaw], ids=lambda make: make.__name__)
def test_the_body_requests_read_through_any_raw_stream_is_recorded(make_raw):
    coverage = CoverageMap.from_dict(DOCUMENT)
    session = requests.Session()
    session.mount("http://", StubAdapter(reading_through(make_raw)))
    coverage.requests.track_session(session)
    assert session.get(MOCK_BASE + "/items").content == ITEMS
    assert counted(coverage) == 1
    # The body was read for the test, so its keywords were reached: the response is an array.
    assert coverage.statistic()["response_keywords"]["reached"] > 0


# --- Werkzeug and Flask --------------------------------------------------------------------------


def redirecting_app():
    flask = pytest.importorskip("flask", reason="scripts/setup installs flask")
    app = flask.Flask("redirects")
    app.testing = True
    app.answered = 0

    @app.after_request
    def count(response):
        app.answered += 1
        return response

    app.add_url_rule("/hop/<int:n>", "hop", lambda n: flask.redirect(f"/hop/{n - 1}" if n else "/items"))
    app.add_url_rule("/items", "items", lambda: flask.Response(ITEMS, content_type="application/json"))
    app.add_url_rule("/broken/<int:n>", "broken", lambda n: flask.redirect(f"/broken/{n - 1}") if n else 1 / 0)
    app.add_url_rule("/loop", "loop", lambda: flask.redirect("/loop"))
    return app


@pytest.mark.parametrize(
    ("path", "lost"),
    [
        ("/hop/2", 0),
        # The call raises: its own exchange (the answer to /broken/2) is lost, the hop it followed
        # (/broken/1) is counted, and the application error answered nothing.
        ("/broken/2", 1),
        # Werkzeug refuses the second visit of /loop after following the first.
        ("/loop", 1),
    ],
)
def test_tracked_werkzeug_clients_count_the_hops_a_call_followed(path, lost):
    def run(tracked):
        app = redirecting_app()
        coverage = CoverageMap.from_dict(DOCUMENT)
        client = app.test_client()
        if tracked:
            coverage.flask.track_client(client)
        try:
            response = client.get(path, follow_redirects=True)
            outcome = response.status_code, response.data, [r.status_code for r in response.history]
        except Exception as error:
            outcome = type(error).__name__, str(error)
        return outcome, app.answered, coverage

    untracked, answered_untracked, _ = run(False)
    tracked, answered, coverage = run(True)
    assert (tracked, answered) == (untracked, answered_untracked)
    assert counted(coverage) == answered - lost


# --- httpx ---------------------------------------------------------------------------------------


def httpx_answer(counter):
    """The server's answers as an httpx handler, for MockTransport and respx, counting each."""
    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")

    json = {"Content-Type": "application/json"}

    def answer(request):
        counter[0] += 1
        path = request.url.path
        if path == "/items":
            return httpx.Response(200, headers=json, content=ITEMS)
        if path == "/secret":
            if request.headers.get("Authorization", "").startswith("Digest "):
                return httpx.Response(200, headers=json, content=ITEMS)
            return httpx.Response(401, headers=CHALLENGE, content=ERROR)
        if path == "/error":
            return httpx.Response(500, content=ERROR)
        if path.startswith("/hop/"):
            n = int(path.rsplit("/", 1)[1])
            return httpx.Response(302, headers={"Location": f"/hop/{n - 1}" if n else "/items"})
        if path == "/loop":
            return httpx.Response(302, headers={"Location": "/loop"})
        return httpx.Response(404, content=ERROR)

    return answer


@contextlib.contextmanager
def httpx_served(is_async):
    server = Server()
    try:
        yield server.base, lambda: server.answered, server, None
    finally:
        server.close()


@contextlib.contextmanager
def httpx_mock_transport(is_async):
    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")
    counter = [0]
    yield MOCK_BASE, lambda: counter[0], None, httpx.MockTransport(httpx_answer(counter))


@contextlib.contextmanager
def respx_mocked(is_async):
    respx = pytest.importorskip("respx", reason="scripts/setup installs respx")
    counter = [0]
    with respx.mock(base_url=MOCK_BASE, assert_all_called=False) as router:
        router.route().mock(side_effect=httpx_answer(counter))
        yield MOCK_BASE, lambda: counter[0], None, None


def at_construction(make, track, hook):
    return track(make(event_hooks={"response": [hook]}))


def appended_after(make, track, hook):
    client = track(make())
    client.event_hooks["response"].append(hook)
    return client


def item_assigned_after(make, track, hook):
    client = track(make())
    client.event_hooks["response"] = [hook]
    return client


def assigned_after(make, track, hook):
    client = track(make())
    client.event_hooks = {"response": [hook]}
    return client


def inserted_after(make, track, hook):
    client = track(make())
    client.event_hooks["response"].insert(0, hook)
    return client


# name: (path, client arguments, request arguments, whether the test's hook raises for status)
HTTPX_SCENARIOS = {
    "items": ("/items", {}, {}, False),
    "digest": ("/secret", {}, {"auth": ("digest",)}, False),
    "redirects": ("/hop/2", {"follow_redirects": True}, {}, False),
    "raising_hook": ("/error", {}, {}, True),
    "too_many_redirects": ("/loop", {"follow_redirects": True, "max_redirects": 3}, {}, False),
    "slow_body_raising_hook": ("/slow", {}, {}, True),
}


def run_httpx(backend, setup, scenario, is_async, tracked):
    import asyncio

    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")
    path, client_arguments, request_arguments, raising = HTTPX_SCENARIOS[scenario]
    coverage = CoverageMap.from_dict(DOCUMENT)
    plugin = coverage.httpx

    def check(response):
        if raising:
            response.raise_for_status()

    async def acheck(response):
        check(response)

    with backend(is_async) as (base, answered, server, transport):
        arguments = dict(client_arguments, base_url=base)
        if transport is not None:
            arguments["transport"] = transport

        def make(**more):
            return (httpx.AsyncClient if is_async else httpx.Client)(**arguments, **more)

        client = setup(make, plugin.track_client if tracked else (lambda c: c), acheck if is_async else check)
        request = dict(request_arguments)
        if "auth" in request:
            request["auth"] = httpx.DigestAuth("user", "secret")

        def seen(response):
            return response.status_code, response.content, [r.status_code for r in response.history]

        async def arun():
            async with client:
                return seen(await client.get(path, **request))

        def run():
            with client:
                return seen(client.get(path, **request))

        try:
            outcome = asyncio.run(arun()) if is_async else run()
        except Exception as error:
            outcome = type(error).__name__, str(error).replace(base, "BASE")
            if server is not None:
                outcome += (server.slow_done.is_set(),)
        finally:
            if server is not None:
                server.release.set()
        return outcome, answered(), coverage


HTTPX_ROWS = [
    (httpx_served, at_construction, "items"),
    (httpx_served, at_construction, "digest"),
    (httpx_served, at_construction, "redirects"),
    (httpx_served, at_construction, "raising_hook"),
    (httpx_served, at_construction, "too_many_redirects"),
    (httpx_served, at_construction, "slow_body_raising_hook"),
    (httpx_served, appended_after, "digest"),
    (httpx_served, item_assigned_after, "items"),
    (httpx_served, item_assigned_after, "redirects"),
    (httpx_served, assigned_after, "digest"),
    (httpx_served, assigned_after, "raising_hook"),
    (httpx_served, inserted_after, "raising_hook"),
    (httpx_served, inserted_after, "slow_body_raising_hook"),
    (httpx_mock_transport, at_construction, "digest"),
    (httpx_mock_transport, appended_after, "redirects"),
    (httpx_mock_transport, item_assigned_after, "digest"),
    (httpx_mock_transport, assigned_after, "too_many_redirects"),
    (httpx_mock_transport, inserted_after, "raising_hook"),
    (respx_mocked, at_construction, "digest"),
    (respx_mocked, appended_after, "redirects"),
    (respx_mocked, item_assigned_after, "raising_hook"),
    (respx_mocked, assigned_after, "items"),
    (respx_mocked, inserted_after, "raising_hook"),
]


@pytest.mark.parametrize("is_async", [False, True], ids=["sync", "async"])
@pytest.mark.parametrize(
    ("backend", "setup", "scenario"), HTTPX_ROWS, ids=[f"{b.__name__}-{s.__name__}-{n}" for b, s, n in HTTPX_ROWS]
)
def test_tracked_httpx_clients_count_every_exchange_of_every_set_up(backend, setup, scenario, is_async):
    untracked, answered_untracked, _ = run_httpx(backend, setup, scenario, is_async, tracked=False)
    tracked, answered, coverage = run_httpx(backend, setup, scenario, is_async, tracked=True)
    assert tracked == untracked
    assert answered == answered_untracked
    assert counted(coverage) == answered


@pytest.mark.parametrize("is_async", [False, True], ids=["sync", "async"])
def test_tracked_httpx_bodies_are_kept_through_the_public_stream_classes(is_async):
    # The tracking stands in for a response's `stream` with a subclass of httpx's public
    # SyncByteStream / AsyncByteStream; should httpx drop or rename them, bodies would go unmeasured,
    # and this fails first.
    import asyncio

    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")
    coverage = CoverageMap.from_dict(DOCUMENT)
    transport = httpx.MockTransport(httpx_answer([0]))
    base = httpx.AsyncByteStream if is_async else httpx.SyncByteStream

    async def aread(client):
        async with client, client.stream("GET", "/items") as response:
            assert isinstance(response.stream, base)
            return await response.aread()

    def read(client):
        with client, client.stream("GET", "/items") as response:
            assert isinstance(response.stream, base)
            return response.read()

    client = coverage.httpx.track_client(
        (httpx.AsyncClient if is_async else httpx.Client)(transport=transport, base_url=MOCK_BASE)
    )
    assert (asyncio.run(aread(client)) if is_async else read(client)) == ITEMS
    assert coverage.statistic()["response_keywords"]["reached"] > 0


# --- what a test does to an httpx client's hook lists and methods --------------------------------


def hook_lists_shared(httpx, coverage, track, make, make_async):
    hooks = [noop_hook]
    first, second = track(make()), track(make())
    first.event_hooks["response"] = hooks
    second.event_hooks["response"] = hooks
    for client in (first, second, first):
        client.get("/items")
    return len(hooks), 0


def own_hook_given(httpx, coverage, track, make, make_async):
    client = track(make(event_hooks={"response": [coverage.httpx.response_hook()]}))
    return client.get("/items").status_code, 0


def hooks_copied(httpx, coverage, track, make, make_async):
    import asyncio

    client = track(make())
    make(event_hooks=client.event_hooks).get("/items")

    async def copied_into_async_client():
        async with make_async(event_hooks=client.event_hooks) as copy:
            return (await copy.get("/items")).status_code

    # Neither copy is tracked: their two exchanges are not the map's.
    return asyncio.run(copied_into_async_client()), 2


def hook_lists_read(httpx, coverage, track, make, make_async):
    fresh = track(make())
    seen = [list(fresh.event_hooks["response"])]
    own = [noop_hook]
    client = track(make())
    client.event_hooks["response"] = own
    client.get("/items")
    seen.append((len(own), own == [noop_hook]))
    client.event_hooks = {"response": (noop_hook,)}
    client.get("/items")
    hooks = client.event_hooks["response"]
    return seen + [(type(hooks).__name__, len(hooks))], 0


def hooks_deleted(httpx, coverage, track, make, make_async):
    client = track(make())
    del client.event_hooks["response"]
    try:
        return client.get("/items").status_code, 0
    except KeyError as error:
        # The exchange went over the wire before the client looked for its hooks.
        return ("KeyError", str(error), "response" in client.event_hooks), 0


def async_send_mocked(httpx, coverage, track, make, make_async):
    import asyncio
    import inspect

    client = track(make_async())

    async def call():
        with mock.patch.object(client, "send", return_value=httpx.Response(200)) as sent:
            return (await client.get("/items")).status_code, type(sent).__name__

    # The mock answers: nothing goes over the wire.
    return (inspect.iscoroutinefunction(client.send), asyncio.run(call())), 0


@pytest.mark.parametrize(
    "scenario",
    [hook_lists_shared, own_hook_given, hooks_copied, hook_lists_read, hooks_deleted, async_send_mocked],
)
def test_tracked_httpx_clients_leave_the_hook_lists_and_methods_the_tests_own(scenario):
    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")

    def run(tracked):
        coverage = CoverageMap.from_dict(DOCUMENT)
        counter = [0]
        transport = httpx.MockTransport(httpx_answer(counter))

        def make(**arguments):
            return httpx.Client(transport=transport, base_url=MOCK_BASE, **arguments)

        def make_async(**arguments):
            return httpx.AsyncClient(transport=transport, base_url=MOCK_BASE, **arguments)

        track = coverage.httpx.track_client if tracked else (lambda c: c)
        seen, uncounted = scenario(httpx, coverage, track, make, make_async)
        return seen, counter[0] - uncounted, coverage

    untracked, _, _ = run(False)
    tracked, answered, coverage = run(True)
    assert tracked == untracked
    assert counted(coverage) == answered


# --- what wraps a tracked client, what it shares, what it refuses ----------------------------------
#
# An exchange is counted once, by the tracking nearest the wire that meets it, whatever the test puts
# around the client (a spy, a wrapper, a mock that hands requests on, a second tracking), and only
# when the tracked client carried it; the tracking needs nothing of the objects the client sends
# through. Each row runs untracked, then tracked, and returns what the test got, what the server and
# the mocks answered, and how many of those answers went to clients that are not tracked.


def spied(owner, name):
    """What pytest-mock's `mocker.spy(owner, name)` puts in place: an autospecced mock whose side
    effect calls the method it replaced."""
    import functools
    import inspect

    method = getattr(owner, name)

    def wrapper(*args, **kwargs):
        return method(*args, **kwargs)

    async def async_wrapper(*args, **kwargs):
        return await method(*args, **kwargs)

    wrapper = functools.update_wrapper(async_wrapper if inspect.iscoroutinefunction(method) else wrapper, method)
    return mock.patch.object(owner, name, side_effect=wrapper, autospec=inspect.ismethod(method))


def wrapped_by_hand(owner, name):
    method = getattr(owner, name)

    def wrapper(*args, **kwargs):
        return method(*args, **kwargs)

    return mock.patch.object(owner, name, wrapper)


# How a test puts something around a tracked client's method: nothing, a spy, a mock that wraps it,
# a function of its own; or it tracks the client a second time, with or without a spy between.
AROUND = {
    "nothing": lambda owner, name, track: contextlib.nullcontext(),
    "spy": lambda owner, name, track: spied(owner, name),
    "mock-wraps": lambda owner, name, track: mock.patch.object(owner, name, wraps=getattr(owner, name)),
    "by-hand": lambda owner, name, track: wrapped_by_hand(owner, name),
    "tracked-twice": lambda owner, name, track: contextlib.nullcontext(track(owner)),
    "spy-then-tracked-again": lambda owner, name, track: contextlib.ExitStack(),
}


@contextlib.contextmanager
def put_around(kind, owner, name, track):
    if kind != "spy-then-tracked-again":
        with AROUND[kind](owner, name, track):
            yield
        return
    with spied(owner, name):
        track(owner)
        yield


def requests_around(kind, scenario):
    def row(coverage):
        session = requests.Session()
        track = coverage.requests.track_session if coverage is not None else (lambda s: s)
        track(session)
        with served(session) as (base, answered, server), put_around(kind, session, "send", track):
            return scenario(session, base, server), answered(), 0

    return row


class FrozenAdapter(requests.adapters.HTTPAdapter):
    """An adapter that refuses new attributes once built, as a frozen dataclass does."""

    def __setattr__(self, name, value):
        if getattr(self, "_frozen", False):
            raise AttributeError(f"cannot assign to field {name!r}")
        super().__setattr__(name, value)

    def freeze(self):
        self._frozen = True
        return self


def requests_frozen_adapter(scenario):
    def row(coverage):
        session = requests.Session()
        session.mount("http://", FrozenAdapter().freeze())
        if coverage is not None:
            coverage.requests.track_session(session)
        with served(session) as (base, answered, server):
            return scenario(session, base, server), answered(), 0

    return row


def requests_adapter_shared_with_an_untracked_session(coverage):
    # The tracked call's hook sends through an untracked session that shares the adapter: that
    # exchange is the untracked session's, not the tracked one's.
    adapter = requests.adapters.HTTPAdapter()
    session, untracked = requests.Session(), requests.Session()
    session.mount("http://", adapter)
    untracked.mount("http://", adapter)
    if coverage is not None:
        coverage.requests.track_session(session)
    with served(session) as (base, answered, _):
        aside = []
        hook = lambda r, **kwargs: aside.append(untracked.get(base + "/items").status_code)  # noqa: E731
        return (got(session.get(base + "/items", hooks={"response": [hook]})), aside), answered(), 1


def requests_hook_sends_through_the_adapter(keeps, aside):
    """The call's hook sends a request of its own through the response's adapter, and returns what
    it got (`keeps`) or drops it. A dropped one is the adapter's alone: nothing of the session meets
    it, and the tracking puts nothing on the adapter, so it is not counted (`aside`)."""

    def row(coverage):
        session = requests.Session()
        if coverage is not None:
            coverage.requests.track_session(session)
        with served(session) as (base, answered, _):

            def hook(response, **kwargs):
                if response.status_code == 500:
                    again = session.prepare_request(requests.Request("GET", base + "/items"))
                    answer = response.connection.send(again, **kwargs)
                    return answer if keeps else None

            return got(session.get(base + "/error", hooks={"response": [hook]})), answered(), aside

    return row


def requests_mocked_with_real_http(threads):
    def row(coverage):
        requests_mock = pytest.importorskip("requests_mock", reason="scripts/setup installs requests-mock")
        session = requests.Session()
        if coverage is not None:
            coverage.requests.track_session(session)
        mocked = [0]

        def answer(request, context):
            mocked[0] += 1
            return ITEMS

        with served(session) as (base, answered, _), requests_mock.Mocker(session=session, real_http=True) as mocker:
            mocker.get(MOCK_BASE + "/items", content=answer)

            def calls(_=None):
                # One request the server answers, handed on by the mock, and one the mock answers.
                return [got(session.get(base + "/items")), got(session.get(MOCK_BASE + "/items"))]

            if threads:
                import concurrent.futures

                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    outcome = [len(result) for result in pool.map(calls, range(threads))]
            else:
                outcome = calls()
            return outcome, answered() + mocked[0], 0

    return row


def httpx_row(is_async, around=None, wrap_transport=None, hook_client=False, auth_client=False):
    """One httpx row: a client on a counting MockTransport (wrapped by `wrap_transport`), with
    `around` put around its `send`; with `hook_client` its response hook, with `auth_client` its auth
    flow, sends through an untracked client that shares the transport."""
    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")

    def row(coverage):
        import asyncio

        counter = [0]
        transport = httpx.MockTransport(httpx_answer(counter))
        if wrap_transport is not None:
            transport = wrap_transport(transport)
        kind = httpx.AsyncClient if is_async else httpx.Client
        untracked = kind(transport=transport, base_url=MOCK_BASE)
        aside = []

        def hook(response):
            aside.append(untracked.get("/error").status_code)

        async def ahook(response):
            aside.append((await untracked.get("/error")).status_code)

        class Auth(httpx.Auth):
            def sync_auth_flow(self, request):
                aside.append(untracked.get("/error").status_code)
                yield request

            async def async_auth_flow(self, request):
                aside.append((await untracked.get("/error")).status_code)
                yield request

        hooks = {"response": [ahook if is_async else hook]} if hook_client else {}
        client = kind(transport=transport, base_url=MOCK_BASE, follow_redirects=True, event_hooks=hooks)
        track = coverage.httpx.track_client if coverage is not None else (lambda c: c)
        track(client)
        auth = {"auth": Auth()} if auth_client else {}

        def seen(response):
            return response.status_code, response.content, [r.status_code for r in response.history]

        async def arun():
            async with client, untracked:
                return seen(await client.get("/hop/1", **auth)), seen(await client.get("/items"))

        def run():
            with client, untracked:
                return seen(client.get("/hop/1", **auth)), seen(client.get("/items"))

        with put_around(around, client, "send", track) if around else contextlib.nullcontext():
            outcome = asyncio.run(arun()) if is_async else run()
        return (outcome, aside), counter[0], len(aside) if (hook_client or auth_client) else 0

    return row


def frozen_transport(transport):
    import dataclasses

    httpx = pytest.importorskip("httpx", reason="scripts/setup installs httpx")

    @dataclasses.dataclass(frozen=True)
    class Frozen(httpx.BaseTransport, httpx.AsyncBaseTransport):
        inner: object

        def handle_request(self, request):
            return self.inner.handle_request(request)

        async def handle_async_request(self, request):
            return await self.inner.handle_async_request(request)

    return Frozen(transport)


class SlottedTransport:
    """A transport of the test's own that has no room for new attributes."""

    __slots__ = ("inner",)

    def __init__(self, inner):
        self.inner = inner

    def handle_request(self, request):
        return self.inner.handle_request(request)

    async def handle_async_request(self, request):
        return await self.inner.handle_async_request(request)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        pass

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc_info):
        pass


def flask_row(around, follow):
    def row(coverage):
        app = redirecting_app()
        client = app.test_client()
        track = coverage.flask.track_client if coverage is not None else (lambda c: c)
        track(client)
        with put_around(around, client, "open", track):
            response = client.get("/hop/1", follow_redirects=follow)
            outcome = response.status_code, response.data, [r.status_code for r in response.history]
        return outcome, app.answered, 0

    return row


def django_row(around, is_async):
    def row(coverage):
        import asyncio

        pytest.importorskip("django", reason="scripts/setup installs django")
        from django.test import AsyncClient, Client, override_settings

        urls, answered = django_urls()
        client = AsyncClient() if is_async else Client()
        track = coverage.django.track_client if coverage is not None else (lambda c: c)
        track(client)
        with override_settings(ROOT_URLCONF=urls), put_around(around, client, "get", track):
            if is_async:

                async def calls():
                    return [(await client.get(path, follow=True)).status_code for path in ("/items", "/hop/1")]

                outcome = asyncio.run(calls())
            else:
                outcome = [client.get(path, follow=True).status_code for path in ("/items", "/hop/1")]
        return outcome, answered[0], 0

    return row


def django_urls():
    """The paths /items and /hop/N of DOCUMENT as a Django URL module, and how many requests its
    views answered."""
    import types

    from django.http import HttpResponse, HttpResponseRedirect
    from django.urls import path

    answered = [0]

    def counting(view):
        def counted_view(request, **kwargs):
            answered[0] += 1
            return view(request, **kwargs)

        return counted_view

    urls = types.ModuleType("client_setups_urls")
    urls.urlpatterns = [
        path("items", counting(lambda request: HttpResponse(ITEMS, content_type="application/json"))),
        path("hop/<int:n>", counting(lambda request, n: HttpResponseRedirect(f"/hop/{n - 1}" if n else "/items"))),
    ]
    return urls, answered


AROUND_ROWS = {
    **{
        f"requests-{kind}-{scenario.__name__}": requests_around(kind, scenario)
        for kind in AROUND
        for scenario in (items, digest, redirects)
    },
    "requests-frozen-adapter-digest": requests_frozen_adapter(digest),
    "requests-frozen-adapter-three-legs": requests_frozen_adapter(three_legs),
    "requests-adapter-shared-with-an-untracked-session": requests_adapter_shared_with_an_untracked_session,
    "requests-hook-sends-through-the-adapter-and-returns-it": requests_hook_sends_through_the_adapter(True, 0),
    "requests-hook-sends-through-the-adapter-and-drops-it": requests_hook_sends_through_the_adapter(False, 1),
    "requests-mocked-with-real-http": requests_mocked_with_real_http(0),
    "requests-mocked-with-real-http-8-threads": requests_mocked_with_real_http(200),
    **{
        f"httpx-{'async' if is_async else 'sync'}-{name}": httpx_row(is_async, **arguments)
        for is_async in (False, True)
        for name, arguments in {
            "transport-shared-with-an-untracked-client-in-a-hook": {"hook_client": True},
            "transport-shared-with-an-untracked-client-in-auth": {"auth_client": True},
            "frozen-transport": {"wrap_transport": frozen_transport},
            "slotted-transport": {"wrap_transport": SlottedTransport},
            **{around: {"around": around} for around in AROUND},
        }.items()
    },
    **{
        f"flask-{around}-{'follow' if follow else 'once'}": flask_row(around, follow)
        for around in AROUND
        for follow in (False, True)
    },
    **{
        f"django-{'async' if is_async else 'sync'}-{around}": django_row(around, is_async)
        for around in ("tracked-twice", "spy", "spy-then-tracked-again")
        for is_async in (False, True)
    },
}


@pytest.mark.parametrize("name", AROUND_ROWS)
def test_an_exchange_counts_once_whatever_wraps_the_client_and_only_for_the_client_that_carried_it(
    name, django_settings
):
    row = AROUND_ROWS[name]
    untracked, answered_untracked, _ = row(None)
    coverage = CoverageMap.from_dict(DOCUMENT)
    tracked, answered, uncounted = row(coverage)
    assert tracked == untracked
    assert answered == answered_untracked
    assert counted(coverage) == answered - uncounted


class TwoMaps:
    """Stands in for a map in a row: tracks each client for both maps, each in its own way."""

    def __init__(self, first, second):
        self.maps = first, second

    def __getattr__(self, integration):
        plugins = [getattr(coverage, integration) for coverage in self.maps]

        class Both:
            def __getattr__(self, method):
                def track(client):
                    for plugin in plugins:
                        getattr(plugin, method)(client)
                    return client

                return track

        return Both()


@pytest.mark.parametrize("name", [name for name in AROUND_ROWS if "-8-threads" not in name])
def test_a_client_tracked_for_two_maps_counts_each_exchange_once_in_each(name, django_settings):
    row = AROUND_ROWS[name]
    untracked, _, _ = row(None)
    first, second = CoverageMap.from_dict(DOCUMENT), CoverageMap.from_dict(DOCUMENT)
    tracked, answered, uncounted = row(TwoMaps(first, second))
    assert tracked == untracked
    assert counted(first) == counted(second) == answered - uncounted

