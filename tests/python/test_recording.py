"""Recording from Python: reading request and response objects, the order of their checks, labels,
record_error, the counters, and several threads recording into one map.

No method reads hit counts back yet. The tests see what was recorded through the unmatched-request
table instead: once it holds its 1000 groups, every request that would start a new group raises
`unmatched_overflow()` by one, while a request that reaches a documented operation, or joins a
group that exists, leaves it unchanged.
"""

import threading

import pytest

from vantorel_community import CoverageMap

DOCUMENT = {
    "openapi": "3.0.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/users": {
            "get": {"responses": {"200": {"description": "ok"}}},
            "post": {"responses": {"201": {"description": "made"}}},
        },
        "/users/{id}": {
            "get": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "ok"}},
            }
        },
    },
}
GROUPS = 1000


class Request:
    def __init__(self, method="GET", url="http://api.test/users", headers=None, body=None):
        self.method = method
        self.url = url
        self.headers = {} if headers is None else headers
        self.body = body


class Response:
    def __init__(self, status_code=200, elapsed=0.25, headers=None, body=None):
        self.status_code = status_code
        self.elapsed = elapsed
        self.headers = {} if headers is None else headers
        self.body = body


class Bare:
    """An object with only the attributes it is given."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def unmatched(i, method="GET"):
    return Request(method, f"http://api.test/nowhere/{i}")


@pytest.fixture
def coverage():
    return CoverageMap.from_dict(DOCUMENT)


@pytest.fixture
def full(coverage):
    """A map whose unmatched-request table is full."""
    for i in range(GROUPS):
        coverage.record(unmatched(i))
    assert coverage.unmatched_overflow() == 0
    return coverage


def test_fresh_map_counters_are_zero(coverage):
    assert (coverage.dropped_requests(), coverage.unmatched_overflow(), coverage.label_overflow()) == (0, 0, 0)


@pytest.mark.parametrize(
    ("request_", "new_group"),
    [
        (unmatched(0, "get"), False),  # joins the GET group
        (unmatched(0, "gEt"), False),
        (unmatched(0, "POST"), True),
        (Request("get"), False),  # the documented GET operation
        (Request("PATCH"), True),  # /users documents no PATCH
        (Request("get", "http://api.test/users/7"), False),
    ],
)
def test_method_is_read_without_regard_to_case(full, request_, new_group):
    assert full.record(request_) is None
    assert full.unmatched_overflow() == int(new_group)


def test_request_alone_and_with_none_response(full):
    full.record(unmatched(1))
    full.record(unmatched(1), None)
    full.record(request=unmatched(1), response=None, timestamp=None, labels=None)
    full.record(Request(), Response(404, headers={"Content-Type": "text/plain"}, body="gone"))
    assert full.unmatched_overflow() == 0


def test_unknown_method_raises_before_the_url_is_read(coverage):
    with pytest.raises(ValueError) as info:
        coverage.record(Bare(method="CONNECT"))
    assert str(info.value) == (
        "Invalid HTTP method: CONNECT. Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH, TRACE, QUERY"
    )
    with pytest.raises(ValueError, match=r"^Invalid HTTP method: get /\. Possible"):
        coverage.record(Bare(method="get /"))


def test_relative_url_names_an_absolute_example(coverage):
    with pytest.raises(ValueError) as info:
        coverage.record(Request(url="/users"))
    message = str(info.value)
    assert message.startswith(
        "Invalid request URL `/users`: relative URL without a base; pass an absolute URL such as "
    )
    assert message.endswith("://localhost/users")


def test_other_url_errors_have_no_hint(coverage):
    with pytest.raises(ValueError) as info:
        coverage.record(Request(url="http://api.test:99999/users"))
    assert str(info.value) == "Invalid request URL `http://api.test:99999/users`: invalid port number"


class Headers:
    def __init__(self, pairs):
        self.pairs = pairs

    def items(self):
        return list(self.pairs)


# Each call fails on a new unmatched path: a call that recorded anything would raise the overflow.
FAILURES = [
    (Bare(), AttributeError, "method"),
    (Bare(method=b"GET"), TypeError, "'bytes' object is not an instance of 'str'"),
    (Bare(method="GET"), AttributeError, "url"),
    (Bare(method="GET", url=5), TypeError, "'int' object is not an instance of 'str'"),
    (Bare(method="GET", url="http://a.test/x"), AttributeError, "headers"),
    (Request(headers=[("a", "b")]), TypeError, "Expected a dictionary for `headers` attribute"),
    (Request(headers={"a": 1}), TypeError, "'int' object is not an instance of 'str'"),
    (Request(headers={1: "a"}), TypeError, "'int' object is not an instance of 'str'"),
    (Request(headers=Headers([("a", 2)])), TypeError, "'int' object is not an instance of 'str'"),
    (Bare(method="GET", url="http://a.test/x", headers={}), AttributeError, "body"),
    (Request(method="GET\ud800"), UnicodeEncodeError, "surrogates not allowed"),
]


@pytest.mark.parametrize(("request_", "error", "message"), FAILURES)
def test_request_failures_record_nothing(full, request_, error, message):
    if isinstance(request_, Request):
        request_.url = "http://api.test/never/seen"
    with pytest.raises(error, match=message):
        full.record(request_)
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize(
    ("response", "error", "message"),
    [
        (Response(status_code=70000), OverflowError, "^number too large to fit in target type$"),
        (Response(status_code=65536), OverflowError, "^number too large to fit in target type$"),
        (Response(status_code=2**70), OverflowError, "^number too large to fit in target type$"),
        (Response(status_code=-1), OverflowError, "^number too small to fit in target type$"),
        (Response(status_code=-(2**70)), OverflowError, "^number too small to fit in target type$"),
        (Response(status_code="200"), TypeError, "cannot be interpreted as an integer"),
        (Response(status_code=200.0), TypeError, "cannot be interpreted as an integer"),
        (Response(elapsed="0.5"), TypeError, "must be real number"),
        (Response(elapsed=None), TypeError, "must be real number"),
        (Response(headers=7), TypeError, "Expected a dictionary for `headers` attribute"),
        (Bare(status_code=200, elapsed=0.1, body=None), AttributeError, "headers"),
        (Bare(status_code=200), AttributeError, "elapsed"),
    ],
)
def test_response_failures_record_nothing(full, response, error, message):
    with pytest.raises(error, match=message):
        full.record(Request(url="http://api.test/never/seen"), response)
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize("status", [0, True, 99, 100, 200, 999, 1000, 25599, 25600, 65535])
def test_status_codes_in_range(full, status):
    full.record(Request(url="http://api.test/never/seen"), Response(status_code=status))
    assert full.unmatched_overflow() == 1


def test_statuses_no_pattern_names_are_unexpected_responses(coverage):
    """Every 16-bit status is held: those that match no declared pattern of the operation are its
    unexpected responses, in order of first appearance, however many digits they have."""
    statuses = [0, 99, 200, 1000, 25600, 65535, 99]
    for status in statuses:
        coverage.record(Request(), Response(status_code=status, elapsed=0.5))
    report = coverage.operation_report("GET", "/users")
    assert report["responses"][0]["hits"] == 1
    assert [(r["status"], r["hits"]) for r in report["unexpected_responses"]] == [
        ("0", 1), ("99", 2), ("1000", 1), ("25600", 1), ("65535", 1)
    ]


class Seconds:
    def __float__(self):
        return 0.5


class FloatSubclass(float):
    pass


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -0.5, -1, 1e300])
def test_elapsed_must_be_finite_and_non_negative(full, value):
    with pytest.raises(ValueError, match="^elapsed must be a finite, non-negative number of seconds, got "):
        full.record(Request(url="http://api.test/never/seen"), Response(elapsed=value))
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize("value", [0.25, 1, 0, Seconds(), 3.0e38])
def test_elapsed_goes_through_float(full, value):
    full.record(Request(), Response(elapsed=value))
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize(
    "body", [None, b"[1, 2]", bytearray(b"x"), memoryview(b"x"), True, False, '{"a": 1}', {"a": 1}, 12]
)
def test_bodies_of_any_kind(full, body):
    full.record(Request("POST", body=body, headers={"Content-Type": "application/json"}), Response(201, body=body))
    assert full.unmatched_overflow() == 0


def test_headers_from_items_and_case_duplicates(full):
    duplicated = {"Content-Type": "text/plain", "content-type": "application/json"}
    full.record(Request("POST", headers=duplicated, body="{}"), Response(201, headers=Headers(duplicated.items())))
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize(
    ("timestamp", "error"),
    [
        (True, "'bool' object is not an instance of 'int'"),
        (FloatSubclass(1.0), "'FloatSubclass' object is not an instance of 'int'"),
        ("5", "'str' object is not an instance of 'int'"),
    ],
)
def test_timestamp_must_be_an_exact_float_or_int(full, timestamp, error):
    with pytest.raises(TypeError) as info:
        full.record(unmatched(GROUPS), timestamp=timestamp)
    assert str(info.value) == error
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize(
    ("timestamp", "error"), [(10**400, OverflowError), (float("nan"), ValueError), (-float("inf"), ValueError)]
)
def test_timestamp_must_be_a_finite_float(full, timestamp, error):
    with pytest.raises(error):
        full.record(unmatched(GROUPS), timestamp=timestamp)
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize("timestamp", [5, 5.0, 1.7e9, 0, -86400.5])
def test_timestamps_accepted(full, timestamp):
    full.record(unmatched(GROUPS), None, timestamp)
    assert full.unmatched_overflow() == 1


@pytest.mark.parametrize("labels", [None, "smoke", [], ["a", "b"], ("a",), [f"l{i}" for i in range(9)], ["é", "a"]])
def test_labels_accepted(full, labels):
    full.record(unmatched(GROUPS), labels=labels)
    assert full.unmatched_overflow() == 1
    assert full.label_overflow() == 0


@pytest.mark.parametrize(
    ("labels", "error"),
    [
        (["a", 1], TypeError),
        (["a", "b", "c", "d", "e", None], TypeError),
        ({"a"}, TypeError),
        (b"a", TypeError),
        (["\udc80"], UnicodeEncodeError),
    ],
)
def test_label_failures_record_nothing(full, labels, error):
    with pytest.raises(error):
        full.record(unmatched(GROUPS), labels=labels)
    assert full.unmatched_overflow() == 0


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda m: m.record(), "CoverageMap.record() missing 1 required positional argument: 'request'"),
        (
            lambda m: m.record(1, 2, 3, 4, 5),
            "CoverageMap.record() takes from 1 to 4 positional arguments but 5 were given",
        ),
        (lambda m: m.record(Request(), label="x"), "CoverageMap.record() got an unexpected keyword argument 'label'"),
        (
            lambda m: m.record(Request(), request=Request()),
            "CoverageMap.record() got multiple values for argument 'request'",
        ),
        (
            lambda m: m.record_error("GET", "/users"),
            "CoverageMap.record_error() missing 1 required positional argument: 'message'",
        ),
        (
            lambda m: m.record_error("GET"),
            "CoverageMap.record_error() missing 2 required positional arguments: 'path' and 'message'",
        ),
        (
            lambda m: m.record_error(),
            "CoverageMap.record_error() missing 3 required positional arguments: 'method', 'path', and 'message'",
        ),
    ],
)
def test_binding_errors(coverage, call, message):
    with pytest.raises(TypeError) as info:
        call(coverage)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args",
    [
        ("get", "/users", "boom"),
        ("GET", "/users", "boom"),  # the same message again
        ("GET", "/users/{id}", "boom"),
        ("GET", "/users/7", "a concrete path names no template"),
        ("PUT", "/users", "no such operation"),
        ("GET", "/nowhere", "no such path"),
        ("GET", "http://api.test/users", "a URL is reduced to its path"),
        ("GET", "/users", "lone \ud800 surrogate"),
        ("QUERY", "", ""),
    ],
)
def test_record_error_never_raises_for_paths(coverage, args):
    assert coverage.record_error(*args) is None
    assert coverage.record_error(method=args[0], path=args[1], message=args[2]) is None


def test_record_error_argument_errors(coverage):
    with pytest.raises(ValueError, match=r"^Invalid HTTP method: CONNECT\. Possible values: GET, PUT, "):
        coverage.record_error("CONNECT", "/users", "x")
    for position, name in enumerate(["method", "path", "message"]):
        args = ["GET", "/users", "x"]
        args[position] = 3
        with pytest.raises(TypeError) as info:
            coverage.record_error(*args)
        assert str(info.value) == "'int' object is not an instance of 'str'"
        assert info.value.__notes__ == [f"while processing '{name}'"]


def test_threads_recording_into_one_map_add_up(full):
    counts = [3, 50, 7, 120, 1, 64, 33, 80]
    errors = []
    start = threading.Barrier(len(counts))

    def work(thread, count):
        try:
            start.wait()
            for i in range(count):
                # Documented traffic between the new groups: it must not disturb the count.
                full.record(Request(), Response(), labels=["threads"])
                full.record(Request("get", f"http://api.test/thread/{thread}/{i}"))
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t, c)) for t, c in enumerate(counts)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert full.unmatched_overflow() == sum(counts)


hooks = pytest.mark.skipif(
    not hasattr(CoverageMap, "_hold_lock_and_call"),
    reason="the module was built without -DVC_PYTHON_TEST_HOOKS=ON",
)


@hooks
@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.record(Request()),
        lambda m: m.record_error("GET", "/users", "x"),
        lambda m: m.unmatched_overflow(),
        lambda m: m._hold_lock_and_call(lambda: None),
    ],
)
def test_reentrant_call_raises_instead_of_deadlocking(full, call):
    with pytest.raises(RuntimeError, match="re-entrantly"):
        full._hold_lock_and_call(lambda: call(full))
    # Nothing was recorded, and the lock is free again.
    assert full.unmatched_overflow() == 0
    full.record(unmatched(GROUPS))
    assert full.unmatched_overflow() == 1


@hooks
def test_reentrant_call_on_another_map_is_allowed(coverage):
    other = CoverageMap.from_dict(DOCUMENT)
    assert coverage._hold_lock_and_call(lambda: other.record(Request())) is None


@hooks
def test_internal_stop_raises_panic_exception_and_releases_the_lock(full):
    with pytest.raises(BaseException) as info:
        full._stop_under_lock()
    assert type(info.value).__name__ == "PanicException"
    assert type(info.value).__module__ == "vantorel_community"
    assert not isinstance(info.value, Exception)
    assert "invariant broken" in str(info.value)
    # The lock is free for this thread and for another one.
    full.record(unmatched(GROUPS))
    other = threading.Thread(target=full.record, args=(unmatched(GROUPS + 1),))
    other.start()
    other.join(timeout=60)
    assert not other.is_alive()
    assert full.unmatched_overflow() == 2


TAGS_SCHEMA = {"type": "object", "properties": {"tags": {"type": "array", "items": {"type": "string"}}}}
MEMORY_DOCUMENT = {
    "openapi": "3.0.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/users/{id}": {
            "post": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}],
                "requestBody": {"content": {"application/json": {"schema": TAGS_SCHEMA}}},
                "responses": {"200": {"description": "ok"}},
            }
        }
    },
}
MEMORY_REQUEST = Request(
    "POST", "http://api.test/users/5", headers={"content-type": "application/json"}, body=b'{"tags": ["a", "b"]}'
)


def record_at(coverage, timestamp):
    coverage.record(MEMORY_REQUEST, timestamp=timestamp)


def import_at(coverage, timestamp):
    interaction = Bare(request=MEMORY_REQUEST, response=None, timestamp=timestamp)
    coverage.record_drovanterial_interactions("POST", "/users/{id}", [interaction], events=False)


@hooks
@pytest.mark.parametrize("call", [record_at, import_at], ids=["record", "import"])
def test_out_of_memory_raises_memory_error_and_leaves_the_hit_uncounted(call):
    # The libraries' state made on first use is made here, outside the failures injected below.
    call(CoverageMap.from_dict(MEMORY_DOCUMENT), 1.0)
    coverage = CoverageMap.from_dict(MEMORY_DOCUMENT)
    # The n-th allocation of the call fails, for every n until the call needs fewer.
    for n in range(1, 100_000):
        try:
            coverage._fail_allocation(n, lambda: call(coverage, 1000.0 + n))
        except MemoryError as error:
            assert isinstance(error, Exception)
            assert coverage.statistic()["operations"]["seen"] == 0, f"allocation {n}"
            continue
        break
    assert coverage._big_number_memory_set_aside() == 0
    operations = coverage.statistic()["operations"]
    assert (operations["seen"], operations["timeline"]) == (1, [(1000.0 + n, 1)])


def big_number_document():
    # A divisor whose digits do not fit 64 bits: the check divides in big numbers.
    schema = {"type": "object", "properties": {"n": {"multipleOf": 2**64 + 1}}}
    document = dict(MEMORY_DOCUMENT)
    document["paths"] = {
        "/users/{id}": {
            "post": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}],
                "requestBody": {"content": {"application/json": {"schema": schema}}},
                "responses": {"200": {"description": "ok"}},
            }
        }
    }
    return document


def big_number_request(digits):
    body = b'{"n": 9' + b"7" * (digits - 1) + b"}"
    return Request("POST", "http://api.test/users/5", headers={"content-type": "application/json"}, body=body)


@hooks
@pytest.mark.parametrize("road", ["record", "import"])
@pytest.mark.parametrize(
    ("digits", "step"),
    # A share of the reserve holds what GMP needs for the first; the second needs more than all of
    # it, in some 500 allocations, of which every 37th is tried, and has a room of its own.
    [(2000, 1), (3_000_000, 37)],
    ids=["reserve", "beyond the reserve"],
)
def test_big_numbers_out_of_memory_are_served_by_their_room_or_raise_and_leave_the_hit_uncounted(road, digits, step):
    request = big_number_request(digits)

    def call(coverage, timestamp):
        if road == "record":
            coverage.record(request, timestamp=timestamp)
        else:
            interaction = Bare(request=request, response=None, timestamp=timestamp)
            coverage.record_drovanterial_interactions("POST", "/users/{id}", [interaction], events=False)

    coverage = CoverageMap.from_dict(big_number_document())
    # Memory stays exhausted from the n-th big-number allocation of the call on, for every n until
    # the call needs fewer: the memory set aside for the number before GMP's work serves it, or the
    # call raises; what it drew on is there again afterwards.
    for n in range(1, 10_000, step):
        try:
            coverage._fail_big_number_allocation(n, lambda: call(coverage, 1000.0 + n))
        except MemoryError:
            assert coverage.statistic()["operations"]["seen"] == 0, f"allocation {n}"
            assert coverage._big_number_memory_set_aside() == 0, f"allocation {n}"
            continue
        break
    assert coverage._big_number_memory_set_aside() == 0
    operations = coverage.statistic()["operations"]
    assert (operations["seen"], operations["timeline"]) == (1, [(1000.0 + n, 1)])
    [_, body] = coverage.operation_report("POST", "/users/{id}")["parameters"]
    [keyword] = [k for k in body["keywords"] if k["schema_path"] == "/properties/n/multipleOf"]
    assert (keyword["valid"], keyword["invalid"]) == (0, 1)


# A number whose exponent has a million digits: comparing it, or dividing by it, takes memory set
# aside for its own arithmetic. 3e111...1 lies above 5, and is a multiple of 5.
LONG_EXPONENT = "3e" + "1" * 1_000_000
BOUND_VERDICTS = {
    "minimum": (5, True),
    "maximum": (5, False),
    "exclusiveMinimum": (-5, True),
    "exclusiveMaximum": (5, False),
    "multipleOf": (5, True),
    "const": (5, False),
    "enum": ([5, "a"], False),
}


def bound_document(keyword, where, schema=None):
    schema = {keyword: BOUND_VERDICTS[keyword][0]} if schema is None else schema
    operation = {"responses": {"200": {"description": "ok"}}}
    if where == "body":
        operation["requestBody"] = {"content": {"application/json": {"schema": schema}}}
    elif where == "header":
        operation["parameters"] = [{"name": "X-N", "in": "header", "schema": schema}]
    else:
        operation["responses"]["200"]["content"] = {"application/json": {"schema": schema}}
    return {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/n": {"post": operation}}}


def record_long_exponent(coverage, where, text=LONG_EXPONENT):
    headers = {"content-type": "application/json"}
    if where == "body":
        coverage.record(Request("POST", "http://api.test/n", headers, text.encode()))
    elif where == "header":
        coverage.record(Request("POST", "http://api.test/n", {"X-N": text}))
    else:
        coverage.record(Request("POST", "http://api.test/n"), Response(200, headers=headers, body=text.encode()))


def counted(coverage, keyword, where):
    """(valid, invalid) of the keyword, and the operation's hits."""
    report = coverage.operation_report("POST", "/n")
    if where == "response":
        # A response body's one keyword: reached, and violated or not.
        [response] = report["responses"]
        [body] = response["bodies"]
        reached, violated = body["coverage"]["reached"], body["coverage"]["violated"]
        return (reached - violated, violated), report["hits"]
    [parameter] = report["parameters"]
    [entry] = [k for k in parameter["keywords"] if k["schema_path"] == f"/{keyword}"]
    return (entry.get("valid", 0), entry.get("invalid", 0)), report["hits"]


@pytest.mark.parametrize("keyword", ["minimum", "exclusiveMaximum", "multipleOf"])
def test_a_long_exponent_checked_on_many_threads_at_once_is_counted_every_time(keyword):
    # Each check sets memory aside for its arithmetic; past 64 at once a check raised MemoryError,
    # or ended the process, with memory to spare.
    maps = [CoverageMap.from_dict(bound_document(keyword, "body")) for _ in range(100)]
    together = threading.Barrier(len(maps))
    failures = []

    def check(coverage):
        together.wait()
        try:
            record_long_exponent(coverage, "body")
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=check, args=(coverage,)) for coverage in maps]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    valid = BOUND_VERDICTS[keyword][1]
    assert {counted(coverage, keyword, "body") for coverage in maps} == {((int(valid), int(not valid)), 1)}


UNDER_AN_ADDRESS_SPACE_LIMIT = """
import json, resource, sys
import test_recording as t

cases = [(k, w) for k in t.BOUND_VERDICTS for w in ("body", "header", "response")]
maps = [t.CoverageMap.from_dict(t.bound_document(k, w)) for k, w in cases]
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[1]) * 2**20, resource.RLIM_INFINITY))
raised = []
for (keyword, where), coverage in zip(cases, maps):
    try:
        t.record_long_exponent(coverage, where)
        raised.append(False)
    except MemoryError:
        raised.append(True)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps([[k, w, r, t.counted(c, k, w)] for (k, w), c, r in zip(cases, maps, raised)]))
"""


@pytest.mark.parametrize("megabytes", [2, 8, 16, 24, 40])
def test_a_long_exponent_under_an_address_space_limit_raises_memory_error_or_is_counted(megabytes):
    """Every road into a bound, a divisor or an equality: MemoryError or the right count, never a signal."""
    import json
    import os
    import pathlib
    import subprocess
    import sys

    result = subprocess.run(
        [sys.executable, "-c", UNDER_AN_ADDRESS_SPACE_LIMIT, str(megabytes)],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "PYTHONPATH": os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])},
    )
    assert (result.returncode, result.stderr) == (0, "")
    for keyword, where, raised, ((valid, invalid), hits) in json.loads(result.stdout):
        if raised:
            assert ((valid, invalid), hits) == ((0, 0), 0), (keyword, where)
        else:
            expected = BOUND_VERDICTS[keyword][1]
            assert ((valid, invalid), hits) == ((int(expected), int(not expected)), 1), (keyword, where)


# A divisor of many digits, ending in 3, and a value with a 9,000-digit exponent: 7 x 10^k is no
# multiple of it. GMP's modular power keeps a table of 512 numbers of the divisor's size (8.5 MB for
# 40,000 digits), more than the memory set aside for all threads together.
POWER_EXPONENT = "7e1" + "0" * 9000


def long_divisor_document(digits, where):
    divisor = {"$vantorel_number": "1" + "3" * (digits - 1)}
    return bound_document("multipleOf", where, {"multipleOf": divisor})


POWER_UNDER_A_LIMIT = """
import json, resource, sys, threading
import test_recording as t

where, digits, megabytes, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
maps = [t.CoverageMap.from_dict(t.long_divisor_document(digits, where)) for _ in range(threads)]
together = threading.Barrier(threads + 1)
raised = {}

def check(i):
    together.wait()
    together.wait()
    try:
        t.record_long_exponent(maps[i], where, t.POWER_EXPONENT)
        raised[i] = False
    except MemoryError:
        raised[i] = True

workers = [threading.Thread(target=check, args=(i,)) for i in range(threads)]
for worker in workers:
    worker.start()
together.wait()
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + megabytes * 2**20, resource.RLIM_INFINITY))
together.wait()
for worker in workers:
    worker.join()
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps([[raised[i], t.counted(c, "multipleOf", where)] for i, c in enumerate(maps)]))
"""


@pytest.mark.parametrize(
    ("where", "digits", "megabytes", "threads", "arenas"),
    [
        # Memory for the table is there: the check is counted (the process aborted).
        ("body", 40_000, 16, 1, None),
        ("header", 40_000, 2, 1, None),
        ("response", 40_000, 2, 1, None),
        # Eight threads at once in one malloc arena (one thread alone got MemoryError, eight aborted).
        ("body", 15_000, 1, 8, "1"),
        ("body", 3_000, 2, 16, None),
    ],
)
def test_a_long_divisor_under_an_address_space_limit_raises_memory_error_or_is_counted(where, digits, megabytes, threads, arenas):
    import json
    import os
    import pathlib
    import subprocess
    import sys

    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])}
    if arenas is not None:
        env["MALLOC_ARENA_MAX"] = arenas
    result = subprocess.run(
        [sys.executable, "-c", POWER_UNDER_A_LIMIT, where, str(digits), str(megabytes), str(threads)],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )
    assert (result.returncode, result.stderr) == (0, "")
    outcomes = json.loads(result.stdout)
    for raised, ((valid, invalid), hits) in outcomes:
        assert ((valid, invalid), hits) == (((0, 0), 0) if raised else ((0, 1), 1))
    if megabytes >= 16:
        assert not any(raised for raised, _ in outcomes)


CONTENDED_UNDER_A_LIMIT = """
import json, random, resource, sys, threading, time
import test_recording as t

road, megabytes = sys.argv[1], int(sys.argv[2])
number = {"$vantorel_number": "1." + "7" * 200_000}
if road == "numbers":
    schema = {"type": "object", "properties": {
        "b": {"minimum": {"$vantorel_number": "0.5"}, "multipleOf": {"$vantorel_number": "0.125"}},
        "c": {"const": number}, "e": {"enum": [number, 1]}, "u": {"uniqueItems": True}}}
    value = "1." + "7" * 200_000
    body = '{"b": %s, "c": %s, "e": %s, "u": [%s, %s, 7e%s]}' % (value, value, value, value, value, "1" * 9000)
else:
    schema = {"type": "object", "properties": {
        f"p{i}": {"pattern": f"[a-{'jklmnopq'[i % 8]}][^u-z]{{{8 + i % 9}}}{'xyz'[i % 3]}{i}$"} for i in range(40)}}
    body = json.dumps({f"p{i}": "abcdefghijklmnopqrst" * 150 + f"x{i}" for i in range(40)})
maps = [t.CoverageMap.from_dict(t.bound_document("const", "body", schema)) for _ in range(4)]
go, stop = threading.Event(), threading.Event()

def take_memory():
    go.wait()
    held = []
    while not stop.is_set():
        try:
            held.append(bytearray(random.choice([512, 4096, 65536])))
        except MemoryError:
            del held[-4:]  # memory stays nearly full: a little given back, taken again at once
            time.sleep(0.0002)

def record(coverage):
    go.wait()
    for _ in range(3):
        try:
            t.record_long_exponent(coverage, "body", body)
        except MemoryError:
            pass

threads = [threading.Thread(target=take_memory) for _ in range(4)]
threads += [threading.Thread(target=record, args=(coverage,)) for coverage in maps]
for thread in threads:
    thread.start()
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + megabytes * 2**20, resource.RLIM_INFINITY))
go.set()
for thread in threads[4:]:
    thread.join()
stop.set()
for thread in threads[:4]:
    thread.join()
"""


@pytest.mark.parametrize("road", ["numbers", "patterns"])
def test_records_under_an_address_space_limit_with_other_threads_taking_memory_never_end_the_process(road):
    """Long fractions through bounds, divisors, equality; many patterns on long texts (the automaton's
    states and reverse programs are made as it searches): while four threads keep memory full."""
    import concurrent.futures
    import os
    import pathlib
    import subprocess
    import sys

    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])}

    def run(megabytes):
        result = subprocess.run(
            [sys.executable, "-c", CONTENDED_UNDER_A_LIMIT, road, str(megabytes)],
            capture_output=True,
            text=True,
            timeout=300,
            env=env,
        )
        return megabytes, result.returncode, result.stderr[-300:]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(run, range(1, 41, 2)))
    assert [(megabytes, code, stderr) for megabytes, code, stderr in outcomes if code != 0] == []


@pytest.mark.parametrize("exponent", ["9999999", "9" * 20000])
def test_numbers_beyond_the_limits_of_built_numbers_equal_themselves(exponent):
    # Read as their infinite doubles, they equalled nothing: the const and enum a document allows
    # were violated, and two equal items passed uniqueItems.
    big = {"$vantorel_number": "1e" + exponent}
    properties = {"c": {"const": big}, "e": {"enum": [big, 2]}, "u": {"type": "array", "uniqueItems": True}}
    schema = {"type": "object", "properties": properties}
    coverage = CoverageMap.from_dict(bound_document("const", "body", schema))
    text = "1e" + exponent
    body = '{"c": %s, "e": %s, "u": [%s, 10e%s]}' % (text, text, text, exponent[:-1] + str(int(exponent[-1]) - 1))
    coverage.record(Request("POST", "http://api.test/n", {"content-type": "application/json"}, body.encode()))
    [parameter] = coverage.operation_report("POST", "/n")["parameters"]
    verdicts = {k["schema_path"]: (k.get("valid", 0), k.get("invalid", 0)) for k in parameter["keywords"]}
    assert verdicts["/properties/c/const"] == (1, 0)
    assert verdicts["/properties/e/enum"] == (1, 0)
    assert verdicts["/properties/u/uniqueItems"] == (0, 1)
    assert coverage.diagnostics() == []


# A number whose exponent has 4,000,000 digits against const and every form of enum, with 8 MiB to spare:
# comparing it reads the exponents' digits and builds nothing, so the check is counted. (It raised
# MemoryError where the mantissas agreed: ten bytes were set aside per exponent digit.)
HUGE_EXPONENT = "1e" + "9" * 4_000_000
SAME_VALUE = {"$vantorel_number": "10e" + "9" * 3_999_999 + "8"}
NEXT_POWER = {"$vantorel_number": "1e1" + "0" * 4_000_000}
EQUALITIES = {
    "const": ("const", {"const": 1}, False),
    "const-same-value": ("const", {"const": SAME_VALUE}, True),
    "const-next-power": ("const", {"const": NEXT_POWER}, False),
    "enum-single": ("enum", {"enum": [1]}, False),
    "enum-integers": ("enum", {"enum": [1, 2]}, False),
    "enum-general": ("enum", {"enum": [1, "a"]}, False),
    "enum-hashed": ("enum", {"enum": [*range(1, 12), "a"]}, False),
    "enum-same-value": ("enum", {"enum": [2, SAME_VALUE]}, True),
    "enum-hashed-same-value": ("enum", {"enum": [*range(1, 12), NEXT_POWER, SAME_VALUE]}, True),
}
EQUALITY_UNDER_A_LIMIT = """
import json, resource, sys
import test_recording as t

keyword, schema, _ = t.EQUALITIES[sys.argv[1]]
coverage = t.CoverageMap.from_dict(t.bound_document(keyword, "body", schema))
request = t.Request("POST", "http://api.test/n", {"content-type": "application/json"}, t.HUGE_EXPONENT.encode())
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + 8 * 2**20, resource.RLIM_INFINITY))
try:
    coverage.record(request)
    raised = False
except MemoryError:
    raised = True
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps([raised, t.counted(coverage, keyword, "body")]))
"""


@pytest.mark.parametrize("case", list(EQUALITIES))
def test_an_equality_with_a_long_exponent_is_counted_at_a_small_memory_limit(case):
    import json
    import os
    import pathlib
    import subprocess
    import sys

    result = subprocess.run(
        [sys.executable, "-c", EQUALITY_UNDER_A_LIMIT, case],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "PYTHONPATH": os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])},
    )
    assert (result.returncode, result.stderr) == (0, "")
    valid = EQUALITIES[case][2]
    assert json.loads(result.stdout) == [False, [[int(valid), int(not valid)], 1]]


@pytest.mark.parametrize(
    ("member", "signature"),
    [
        ("record", "(self, /, request, response=None, timestamp=None, labels=None)"),
        ("record_error", "(self, /, method, path, message)"),
        ("dropped_requests", "(self, /)"),
        ("unmatched_overflow", "(self, /)"),
        ("label_overflow", "(self, /)"),
    ],
)
def test_text_signatures(member, signature):
    import inspect

    assert str(inspect.signature(getattr(CoverageMap, member))) == signature


@pytest.mark.parametrize(("max_length", "side"), [(3, "valid"), (2, "invalid")])
def test_a_lone_surrogate_in_a_header_becomes_three_replacement_characters(max_length, side):
    # Text decoded with surrogateescape carries lone surrogates; the exchange is still recorded,
    # each surrogate read as the three bytes of its encoding, each replaced.
    parameter = {"name": "X-Tag", "in": "header", "schema": {"type": "string", "maxLength": max_length}}
    document = {
        "openapi": "3.0.0",
        "info": {"title": "t", "version": "1"},
        "paths": {"/users": {"get": {"parameters": [parameter], "responses": {"200": {"description": "ok"}}}}},
    }
    request = Request(headers={"X-Tag": "\udc80", "x-\ud800": "a"})
    coverage = CoverageMap.from_dict(document)
    coverage.record(request, labels=["t"])
    found = coverage.covered_by("GET", "/users", location="header", name="X-Tag", keyword="/maxLength")
    assert found == {"t": side}
    through_plugin = CoverageMap.from_dict(document)
    through_plugin.requests.record(request)
    assert through_plugin.statistic()["operations"]["seen"] == 1


def numpy_bool(value, kind):
    """NumPy's boolean scalar, or a stand-in of the same type name and module without NumPy."""
    if kind == "numpy":
        numpy = pytest.importorskip("numpy")
        return numpy.bool_(value)
    stand_in = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: value})
    return stand_in()


FLAGS = {
    "openapi": "3.0.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/flags": {
            "post": {
                "requestBody": {"content": {"application/json": {"schema": {"type": "boolean", "const": True}}}},
                "responses": {"200": {"description": "ok"}},
            }
        },
        "/users/{id}": DOCUMENT["paths"]["/users/{id}"],
    },
}


def figures_of(body):
    coverage = CoverageMap.from_dict(FLAGS)
    coverage.record(Request("POST", "http://api.test/flags", {"Content-Type": "application/json"}, body), None, 1.0)
    return coverage.statistic()


@pytest.mark.parametrize("kind", ["stand-in", "numpy"])
def test_numpy_booleans_are_booleans(kind):
    import types

    assert figures_of(numpy_bool(True, kind)) == figures_of(b"true") != figures_of(b"True")
    assert figures_of(numpy_bool(False, kind)) == figures_of(b"false")
    interaction = types.SimpleNamespace(
        request=types.SimpleNamespace(url="http://api.test/users/5", body=None, headers={}), response=None, timestamp=1.0
    )
    coverage = CoverageMap.from_dict(FLAGS)
    assert coverage.record_drovanterial_interactions("GET", "/users/{id}", [interaction], events=numpy_bool(True, kind))
    assert coverage.record_drovanterial_interactions("GET", "/users/{id}", [interaction], events=numpy_bool(False, kind)) == []
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'bool'") as raised:
        coverage.record_drovanterial_interactions("GET", "/users/{id}", [], events=1)
    assert raised.value.__notes__ == ["while processing 'events'"]



FIRST_RECORD_ON_A_NEW_THREAD = """
import ctypes, json, resource, sys, threading
import test_recording as t

# Another library with large thread-local storage, loaded by the process (a numerical library's
# buffers): not the module's to make.
if len(sys.argv) > 1:
    ctypes.CDLL(sys.argv[1]).touch()

schema = {"type": "object", "propertyNames": {"pattern": "^[a-z]+$"}, "additionalProperties": {"minimum": 5}}
coverage = t.CoverageMap.from_dict(t.bound_document("minimum", "body", schema))
coverage.record(t.Request("POST", "http://api.test/n", {"content-type": "application/json"}, b"{}"))
request = t.Request("POST", "http://api.test/n", {"content-type": "application/json"}, b'{"a": 7}')
cases = [(fill, keep) for fill in (256, 1024, 4096) for keep in (0, 2, 8, 32)]
go = [threading.Event() for _ in cases]
outcomes = [None] * len(cases)

def first_call(i):
    fill, keep = cases[i]
    go[i].wait()
    # Memory taken to the last block, then a little of it given back: the thread's first call
    # into the module finds that little.
    hog = []
    try:
        while True:
            hog.append(bytearray(fill))
    except MemoryError:
        pass
    del hog[len(hog) - keep:]
    try:
        if i % 2:
            t.CoverageMap.from_dict(t.bound_document("minimum", "body", schema))
        else:
            coverage.record(request)
        outcome = "recorded"
    except MemoryError:
        outcome = "MemoryError"
    del hog
    outcomes[i] = outcome

threads = [threading.Thread(target=first_call, args=(i,)) for i in range(len(cases))]
for thread in threads:
    thread.start()
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + 20 * 2**20, resource.RLIM_INFINITY))
for event, thread in zip(go, threads):
    event.set()
    thread.join()
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps([outcomes, coverage.operation_report("POST", "/n")["hits"]]))
"""


@pytest.mark.parametrize("other_library", [False, True])
def test_a_first_call_on_a_new_thread_with_memory_exhausted_raises_memory_error(other_library, tmp_path):
    """A thread's first call (a record, a load) makes its share of the thread-local storage of the
    module and the libraries it needs: where memory for it was lacking, the process ended with status
    127 ("cannot allocate memory for thread-local data"), and so did a first use of per-thread
    scratch state ("failed to register TLS destructor"). Another library's storage is not made: its
    140 KiB ended the process too."""
    import json
    import os
    import pathlib
    import shutil
    import subprocess
    import sys

    arguments = []
    if other_library:
        compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
        if compiler is None:
            pytest.skip("no C compiler")
        source = tmp_path / "large_tls.c"
        source.write_text("__thread char buffers[140 << 10];\nvoid touch(void) { buffers[0] = 1; }\n")
        library = tmp_path / "liblarge_tls.so"
        subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
        arguments.append(str(library))
    result = subprocess.run(
        [sys.executable, "-c", FIRST_RECORD_ON_A_NEW_THREAD, *arguments],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "PYTHONPATH": os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])},
    )
    assert (result.returncode, result.stderr) == (0, "")
    outcomes, hits = json.loads(result.stdout)
    assert set(outcomes) <= {"recorded", "MemoryError"}
    assert hits == 1 + outcomes[::2].count("recorded")
