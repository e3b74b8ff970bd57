"""A process whose daemon threads are inside tracked calls when the interpreter exits ends as it
would untracked: status 0 and nothing on stderr.

CPython ends such a thread when it asks for the interpreter back during finalization, by a forced
unwind through the native frames it is in. Each scenario runs in a process of its own, started
with this interpreter; the daemon threads keep the interpreter busy so that they are ended there.
"""

import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import threading
from vantorel_community import CoverageMap

coverage = CoverageMap.from_dict({
    "openapi": "3.0.3",
    "info": {"title": "t", "version": "1"},
    "paths": {"/spin": {"get": {"responses": {"200": {"description": "ok"}}},
                        "post": {"requestBody": {"content": {"application/json": {"schema": {
                                     "type": "object", "properties": {"n": {"type": "integer"}}}}}},
                                 "responses": {"200": {"description": "ok"}}}}},
})
running = threading.Event()

def start(target, count=1):
    for _ in range(count):
        threading.Thread(target=target, daemon=True).start()
    assert running.wait(30), "no daemon thread got going"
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
        class Request:
            method = "POST"
            url = "http://api.test/spin"
            headers = {"content-type": "application/json"}
            body = b'{"n": 1}'

        def loop():
            running.set()
            while True:
                coverage.record(Request())

        start(loop, count=4)
    """,
    # A child forked while other threads record ends as promptly as its parent: their work is not
    # the child's to wait for.
    "forked child": """
        import os, signal, sys, time, warnings
        warnings.simplefilter("ignore", DeprecationWarning)

        class Request:
            method = "GET"
            url = "http://api.test/spin"
            headers = {}
            body = None

        def loop():
            running.set()
            while True:
                coverage.record(Request())

        start(loop, count=4)
        pid = os.fork()
        if pid == 0:
            sys.exit(0)
        deadline = time.monotonic() + 10
        while (ended := os.waitpid(pid, os.WNOHANG)) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                sys.exit("the forked child did not exit")
            time.sleep(0.01)
        if os.waitstatus_to_exitcode(ended[1]) != 0:
            sys.exit(f"the forked child ended with status {ended[1]}")
    """,
}


@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_exit_with_daemon_threads_inside_tracked_calls(scenario):
    script = PRELUDE + textwrap.dedent(SCENARIOS[scenario])
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=dict(os.environ)
    )
    assert (done.returncode, done.stderr) == (0, "")
