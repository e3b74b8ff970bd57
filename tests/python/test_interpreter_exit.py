"""A process whose daemon threads are inside tracked calls when the interpreter exits ends as it
would untracked: status 0 and nothing on stderr. A child forked while threads use a map can use
that map.

CPython ends such a thread when it asks for the interpreter back during finalization, by a forced
unwind through the native frames it is in. Each scenario runs in a process of its own, started
with this interpreter; the daemon threads keep the interpreter busy so that they are ended there.
"""

import os
import select
import subprocess
import sys
import textwrap

import pytest
from vantorel_community import CoverageMap

PRELUDE = """
import threading
from vantorel_community import CoverageMap

DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "t", "version": "1"},
    "paths": {"/spin": {"get": {"responses": {"200": {"description": "ok"}}},
                        "post": {"requestBody": {"content": {"application/json": {"schema": {
                                     "type": "object", "properties": {"n": {"type": "integer"}}}}}},
                                 "responses": {"200": {"description": "ok"}}}}},
}
coverage = CoverageMap.from_dict(DOCUMENT)
running = threading.Event()

def start(target, count=1):
    for _ in range(count):
        threading.Thread(target=target, daemon=True).start()
    assert running.wait(30), "no daemon thread got going"

def fork_children(child, count=1):
    # Each child runs `child` and exits with its status; each must end within 10 s.
    import os, signal, sys, time, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            sys.exit(child())
        deadline = time.monotonic() + 10
        while (ended := os.waitpid(pid, os.WNOHANG)) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                sys.exit("a forked child did not end")
            time.sleep(0.01)
        if os.waitstatus_to_exitcode(ended[1]) != 0:
            sys.exit(f"a forked child ended with status {ended[1]}")

class Get:
    method = "GET"
    url = "http://api.test/spin"
    headers = {}
    body = None

class Post:
    method = "POST"
    url = "http://api.test/spin"
    headers = {"content-type": "application/json"}
    body = b'{"n": 1}'

def use_the_map():
    # A child's calls on a map that the parent's threads were using when it forked.
    coverage.record(Get())
    coverage.export_counts()
    return 0 if coverage.statistic()["operations"]["seen"] == 2 else "the child's map lost its counts"

def record_for_ever():
    running.set()
    while True:
        coverage.record(Post())

def fork_during(work, child, release=None):
    # Forks while a daemon thread is inside `work` (which sets `running` once it holds the map) and a
    # heartbeat thread counts; returns the beats counted while os.fork() ran. The child runs `child`
    # and exits with its status. `release`, when given, is set by another thread once the heartbeat
    # has beaten 20 times inside os.fork(): only a fork whose wait lets other threads run gets there.
    import os, sys, time, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    beats = [0]
    forking = threading.Event()

    def heartbeat():
        while True:
            beats[0] += 1
            time.sleep(0.001)

    def release_inside_fork():
        forking.wait()
        first = beats[0]
        while beats[0] - first < 20:
            time.sleep(0.001)
        release.set()

    threading.Thread(target=heartbeat, daemon=True).start()
    if release is not None:
        threading.Thread(target=release_inside_fork, daemon=True).start()
    start(work)
    # Run before the module's own step, which waits for the work.
    os.register_at_fork(before=forking.set)
    before = beats[0]
    pid = os.fork()
    if pid == 0:
        os._exit(child())
    during = beats[0] - before
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"a forked child ended with status {status}")
    return during

def change_until(release, done):
    # A new map, and the work that changes it (as far as a fork can tell) until `release` is set,
    # then appends to `done`.
    changed = CoverageMap.from_dict(DOCUMENT)

    def hold():
        running.set()
        release.wait()
        done.append(True)

    return changed, lambda: changed._hold_lock_to_change_and_call(hold)

def refuses(map):
    # In a forked child: whether `map` refuses to be used as one that the fork cut short.
    try:
        map.statistic()
    except RuntimeError as error:
        return "forked while another thread was still changing the map" in str(error)
    return False
"""

SCENARIOS = {
    # The thread is ended inside the application that a tracked test client called: the forced
    # unwind passes the wrapper's boundary.
    "flask view": """
        import flask
        app = flask.Flask("spin")

        @app.get("/spin")
        def spin():
            running.set()
            while True:
                pass

        client = coverage.flask.track_client(app.test_client())
        start(lambda: client.get("/spin"))
    """,
    # Ended while record() iterates headers that Python code produces: references the reader holds
    # (the only ones to the objects it made) are on the unwound frames.
    "record reading headers": """
        class Headers:
            def items(self):
                running.set()
                while True:
                    yield ("x", "y")

        class Request:
            method = "GET"
            url = "http://api.test/spin"
            headers = Headers()
            body = None

        start(lambda: coverage.record(Request()))
    """,
    # Threads recording without pause: ended when re-attaching after native work, or still in
    # that work when the process exits.
    "threads recording": """
        start(record_for_ever, count=4)
    """,
    # A child forked while other threads record ends as promptly as its parent: their work is not
    # the child's to wait for.
    "forked child": """
        start(record_for_ever, count=4)
        fork_children(lambda: 0)
    """,
    # Children forked while threads record find the map's lock free and the map whole.
    "forked children use the map": """
        start(record_for_ever, count=4)
        fork_children(use_the_map, count=10)
    """,
    # A fork waits for the change of a map that another thread is making, and lets other threads run
    # meanwhile (one of them ends the change); the child finds the map whole. No record() lasts long
    # enough to fork inside it (every call's work is bounded): a test hook holds the map as a change
    # does.
    "fork while a change runs": """
        release, done = threading.Event(), []
        changed, change = change_until(release, done)
        during = fork_during(change, lambda: 0 if done and not refuses(changed) else 1, release)
        if during < 10:
            raise SystemExit(f"the heartbeat beat {during} times while the fork waited")
    """,
    # A fork waits at most 10 s: the child refuses the map that another thread was still changing,
    # and uses the others.
    "fork while a change outlasts the fork's wait": """
        release, done = threading.Event(), []
        changed, change = change_until(release, done)

        def child():
            if done or not refuses(changed):
                return 2
            coverage.record(Get())
            return 0 if coverage.statistic()["operations"]["seen"] == 1 else 3

        ended = threading.Event()
        during = fork_during(lambda: change() or ended.set(), child)
        release.set()
        assert ended.wait(30), "the change did not end once released"
        if during < 10:
            raise SystemExit(f"the heartbeat beat {during} times while the fork waited")
    """,
    # The same while a thread holds the lock to read the map (building report data), attached.
    "forked child uses a map held to read": """
        coverage.record(Post())
        release = threading.Event()
        start(lambda: coverage._hold_lock_and_call(lambda: running.set() or release.wait()))
        fork_children(use_the_map)
        release.set()
    """,
}


@pytest.mark.parametrize(
    "scenario",
    [
        pytest.param(
            name,
            marks=pytest.mark.skipif(
                "._hold_lock" in SCENARIOS[name] and not hasattr(CoverageMap, "_hold_lock_and_call"),
                reason="the module was built without -DVC_PYTHON_TEST_HOOKS=ON",
            ),
        )
        for name in SCENARIOS
    ],
)
def test_exit_with_daemon_threads_inside_tracked_calls(scenario):
    script = PRELUDE + textwrap.dedent(SCENARIOS[scenario])
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=dict(os.environ)
    )
    assert (done.returncode, done.stderr) == (0, "")


# The exit waits for the native work that is running when the interpreter finalizes, for a bounded
# time, and for nothing else: not for blocking I/O, nor for calls queued on a map's lock. Each script
# prints "exiting" as its main thread ends; the process must then end within the scenario's bound.
EXIT_PRELUDE = """
import json, os, sys, threading, time
from vantorel_community import CoverageMap

folder = sys.argv[1]

def in_daemon_thread(call):
    called = threading.Event()

    def run():
        called.set()
        call()

    threading.Thread(target=run, daemon=True).start()
    assert called.wait(30), "no daemon thread got going"

def exiting():
    # Time for the daemon threads to block in their call.
    time.sleep(0.5)
    print("exiting", flush=True)

# A record() of about a millisecond per array item: 1000 checks on each.
coverage = CoverageMap.from_dict({
    "openapi": "3.0.3",
    "info": {"title": "t", "version": "1"},
    "paths": {"/slow": {"post": {
        "requestBody": {"content": {"application/json": {"schema": {"type": "array", "items": {"allOf": [
            {"properties": {"n": {"multipleOf": k + 2, "minimum": k}}} for k in range(1000)]}}}}},
        "responses": {"200": {"description": "ok"}}}}},
})

def slow_request(items):
    class Request:
        method = "POST"
        url = "http://api.test/slow"
        headers = {"content-type": "application/json"}
        body = json.dumps([{"n": i} for i in range(items)]).encode()

    return Request()
"""

EXIT_SCENARIOS = {
    # Blocked opening a FIFO that no process opens for reading.
    "save to a FIFO without a reader": (
        """
        fifo = os.path.join(folder, "report.txt")
        os.mkfifo(fifo)
        in_daemon_thread(lambda: coverage.save_report(output_file=fifo))
        exiting()
        """,
        5,
    ),
    # Blocked writing to a pipe whose reader never reads (its buffer already full).
    "save to a pipe nobody reads": (
        """
        fifo = os.path.join(folder, "report.txt")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(writer, b"x" * 65536)
        except BlockingIOError:
            pass
        in_daemon_thread(lambda: coverage.save_report(output_file=fifo))
        exiting()
        """,
        5,
    ),
    # Waiting for a server that accepts the connection and never answers (the fetch gives up after 10 s).
    "from_url of a server that never answers": (
        """
        import socket
        server = socket.create_server(("127.0.0.1", 0))
        url = f"http://127.0.0.1:{server.getsockname()[1]}/openapi.json"
        in_daemon_thread(lambda: CoverageMap.from_url(url))
        exiting()
        """,
        5,
    ),
    # One record() of about a second runs; the others wait for the lock and never begin.
    "records queued on the map's lock": (
        """
        for _ in range(16):
            in_daemon_thread(lambda request=slow_request(1500): coverage.record(request))
        exiting()
        """,
        7,
    ),
    # A change of the map that never ends (no record() lasts that long, as every call's work is
    # bounded: a test hook holds the map as a change does): the exit waits for it at most 10 s, then
    # ends the process with the status it was given and its output flushed (the C library's buffers
    # included, but a stream another thread holds), and without destroying the static objects that
    # the change may still use.
    "a change longer than the exit waits": (
        """
        import ctypes
        libc = ctypes.CDLL(None)
        libc.fopen.restype = ctypes.c_void_p
        libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        libc.setvbuf.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t]
        libc.fputs.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        # Another library's log, in the C library's buffer until it is flushed (_IOFBF is 0).
        log = libc.fopen(os.path.join(folder, "log.txt").encode(), b"w")
        libc.setvbuf(log, None, 0, 65536)
        libc.fputs(b"log line\\n", log)
        # A stream opened later that a logger thread holds locked for good: flushed past it.
        libc.flockfile.argtypes = [ctypes.c_void_p]
        held = libc.fopen(os.path.join(folder, "held.txt").encode(), b"w")
        in_daemon_thread(lambda: (libc.flockfile(held), threading.Event().wait()))
        in_daemon_thread(lambda: coverage._hold_lock_to_change_and_call(threading.Event().wait))
        exiting()
        libc.printf(b"%s", b"C output")
        print("Python output")
        sys.exit(3)
        """,
        20,
        3,
    ),
}


@pytest.mark.parametrize(
    "scenario",
    [
        pytest.param(
            name,
            marks=pytest.mark.skipif(
                "._hold_lock" in EXIT_SCENARIOS[name][0] and not hasattr(CoverageMap, "_hold_lock_and_call"),
                reason="the module was built without -DVC_PYTHON_TEST_HOOKS=ON",
            ),
        )
        for name in EXIT_SCENARIOS
    ],
)
def test_exit_waits_only_for_native_work_already_running(scenario, tmp_path):
    body, bound, *status = EXIT_SCENARIOS[scenario]
    script = EXIT_PRELUDE + textwrap.dedent(body)
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    process = subprocess.Popen(
        [sys.executable, "-c", script, str(tmp_path)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        # Unbuffered: the marker is read byte by byte, and what follows it is left to communicate().
        bufsize=0,
        env=env,
    )
    try:
        ready, _, _ = select.select([process.stdout], [], [], 120)
        marker = process.stdout.readline() if ready else b""
        assert marker == b"exiting\n", "the script did not get to its end"
        try:
            stdout, stderr = process.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the process did not end within {bound} s of its main thread")
        assert (process.returncode, stderr.decode()) == ((status or [0])[0], "")
        if status:
            assert b"C output" in stdout and b"Python output\n" in stdout, stdout
            assert (tmp_path / "log.txt").read_text() == "log line\n"
    finally:
        process.kill()
        process.communicate()
