"""The README's conftest, copied as it stands into a fresh project with the fixture it shows for each
client: a run whose tests all pass and call every operation ends with status 0, the summary and the
reports; one that leaves an operation uncalled ends with status 1 and says which dimension fell short.
Both conftests (the first and that of parallel workers) through pytest's runs that run no test, a report
that cannot be saved, a failing test and a project whose tests lie in a folder of their own."""

import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import threading
import wsgiref.simple_server

import pytest

import vantorel_community

ROOT = pathlib.Path(__file__).resolve().parents[2]

DOCUMENT = {
    "openapi": "3.1.0",
    "info": {"title": "pets", "version": "1"},
    "paths": {
        "/pets": {
            "get": {
                "parameters": [{"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1}}],
                "responses": {"200": {"description": "the pets"}},
            },
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {"type": "object", "properties": {"name": {"type": "string"}}}
                        }
                    }
                },
                "responses": {"201": {"description": "made"}},
            },
        }
    },
}


def answer(method):
    """The service's answer to a method on /pets: status and JSON body."""
    return (201, {"name": "Rex"}) if method == "POST" else (200, [{"name": "Rex"}])


def wsgi_app(environ, start_response):
    status, body = answer(environ["REQUEST_METHOD"]) if environ["PATH_INFO"] == "/pets" else (404, {})
    data = json.dumps(body).encode()
    start_response(f"{status} X", [("Content-Type", "application/json"), ("Content-Length", str(len(data)))])
    return [data]


class QuietHandler(wsgiref.simple_server.WSGIRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def service():
    """The service under test for the clients that reach it over the network; its URL."""
    server = wsgiref.simple_server.make_server("127.0.0.1", 0, wsgi_app, handler_class=QuietHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}"
    server.shutdown()
    server.server_close()
    thread.join(5)


FLASK_APP = """
import flask


def create_app():
    app = flask.Flask(__name__)

    @app.route("/pets", methods=["GET", "POST"])
    def pets():
        if flask.request.method == "POST":
            return {"name": "Rex"}, 201
        return [{"name": "Rex"}]

    return app
"""

DJANGO_PROJECT = {
    # Django set up as pytest-django sets it up, here by a plugin the run loads with -p.
    "django_configured.py": """
import django
from django.conf import settings

settings.configure(
    SECRET_KEY="readme", ALLOWED_HOSTS=["testserver"], ROOT_URLCONF="urls", MIDDLEWARE=[], INSTALLED_APPS=[]
)
django.setup()
""",
    "urls.py": """
from django.http import JsonResponse
from django.urls import path


def pets(request):
    if request.method == "POST":
        return JsonResponse({"name": "Rex"}, status=201)
    return JsonResponse([{"name": "Rex"}], safe=False)


urlpatterns = [path("pets", pets)]
""",
}

SYNC_TESTS = """
def test_list({name}):
    assert {name}.get({url}"/pets?limit=2").status_code == 200


def test_create({name}):
    assert {name}.post({url}"/pets", json={{"name": "Rex"}}).status_code == 201
"""

ASYNC_TESTS = """
import pytest


@pytest.mark.asyncio
async def test_list(client):
    assert (await client.get("/pets?limit=2")).status_code == 200


@pytest.mark.asyncio
async def test_create(client):
    assert (await client.post("/pets", json={"name": "Rex"})).status_code == 201
"""

DJANGO_TESTS = """
def test_list(client):
    assert client.get("/pets?limit=2").status_code == 200


def test_create(client):
    assert client.post("/pets", {"name": "Rex"}, content_type="application/json").status_code == 201
"""

API_FROM_ENVIRONMENT = 'import os\n\nAPI = os.environ["API_URL"]\n'

# The README's fixture blocks, by the first words of their comment line, with what each needs: the
# libraries, the project's own files, its tests, whether it reaches the service over the network, and
# pytest's further arguments.
REQUESTS_TESTS = API_FROM_ENVIRONMENT + SYNC_TESTS.format(name="session", url='f"{API}" ')
CLIENTS = [
    pytest.param("# Flask or Werkzeug", ["flask"], {"app.py": FLASK_APP}, SYNC_TESTS.format(name="client", url=""),
                 False, [], id="flask"),
    pytest.param("# requests,", ["requests"], {}, REQUESTS_TESTS, True, [], id="requests"),
    pytest.param("# httpx,", ["httpx"], {}, SYNC_TESTS.format(name="client", url=""), True, [], id="httpx"),
    pytest.param("# httpx's AsyncClient", ["httpx", "pytest_asyncio"], {}, ASYNC_TESTS, True, [], id="httpx-async"),
    pytest.param("# Django's test client", ["django"], DJANGO_PROJECT, DJANGO_TESTS, False,
                 ["-p", "django_configured"], id="django"),
]


def readme_blocks(heading="Using it in a test suite"):
    """The conftest of a section of the README and the client fixtures that follow it, as written."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    conftest, *fixtures = re.findall(r"```python\n(.*?)```", section, re.S)
    assert conftest.startswith("# conftest.py\n")
    return conftest, fixtures


def test_the_readme_shows_a_fixture_for_each_client_tested_here():
    _, fixtures = readme_blocks()
    starts = [param.values[0] for param in CLIENTS]
    assert [next(s for s in starts if block.startswith(s)) for block in fixtures] == starts


def make_project(folder, conftest, fixture, files, tests):
    folder.mkdir(exist_ok=True)
    (folder / "openapi.yaml").write_text(json.dumps(DOCUMENT))  # JSON is YAML
    (folder / "conftest.py").write_text(conftest + "\n\n" + fixture)
    for name, text in files.items():
        (folder / name).write_text(textwrap.dedent(text))
    (folder / "test_pets.py").write_text(tests)


def pytest_environment(*folders):
    module_dir = pathlib.Path(vantorel_community.__file__).parent
    # This test may itself run inside an xdist worker whose identity the run must not take.
    environment = {k: v for k, v in os.environ.items() if not k.startswith(("PYTEST_", "_VANTOREL_", "DJANGO_"))}
    environment["PYTHONPATH"] = os.pathsep.join([str(module_dir), *map(str, folders), environment.get("PYTHONPATH", "")])
    return environment


def run_pytest(project, environment, *arguments):
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *arguments],
        cwd=project,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.mark.parametrize(("start", "libraries", "files", "tests", "over_network", "arguments"), CLIENTS)
def test_readme_conftest_runs_as_written(tmp_path, request, start, libraries, files, tests, over_network, arguments):
    for library in libraries:
        pytest.importorskip(library)
    conftest, fixtures = readme_blocks()
    [fixture] = [block for block in fixtures if block.startswith(start)]
    make_project(tmp_path, conftest, fixture, files, tests)
    environment = pytest_environment(tmp_path)
    if over_network:
        environment["API_URL"] = request.getfixturevalue("service")

    every_operation = run_pytest(tmp_path, environment, *arguments)
    output = every_operation.stdout + every_operation.stderr
    assert every_operation.returncode == 0, output
    assert "2 passed" in output
    assert re.search(r"^Operations +2/2 +100\.0%$", output, re.M), output
    assert "below the minimum" not in output
    assert (tmp_path / "coverage.html").is_file() and (tmp_path / "coverage.md").is_file()

    one_left_out = run_pytest(tmp_path, environment, *arguments, "-k", "not create")
    output = one_left_out.stdout + one_left_out.stderr
    assert one_left_out.returncode == 1, output
    assert "1 passed, 1 deselected" in output
    assert re.search(r"^Operations +1/2 +50\.0%$", output, re.M), output
    assert re.findall(r"^API coverage.*$", output, re.M) == [
        "API coverage of operations: 50.0%, below the minimum of 100%"
    ], output


# The Flask fixture as the conftest of parallel workers takes it: from its `coverage` fixture.
WORKERS_FLASK_FIXTURE = """
from app import create_app  # your application's factory


@pytest.fixture
def client(coverage):
    return coverage.flask.track_client(create_app().test_client())
"""

FAILING_TEST = """
def test_broken(client):
    assert client.get("/pets").status_code == 500
"""

SHORT = "API coverage of operations: 50.0%, below the minimum of 100%"
NOT_SAVED = "API coverage report not saved: Failed to create file {reports}/coverage.md: Is a directory (os error 21)"

# The conftest, where its project's files lie ("flat": all in the folder pytest starts in; "tests": the
# conftest, document and tests in tests/ under a pytest.ini; "in tests": the same, pytest started in
# tests/), pytest's arguments, whether a folder stands where coverage.md goes, whether a failing test is
# added; then the status, whether the summary is printed, the lines under it, and the reports: "kept"
# (the last run's stay as they were) or "new".
RUNS = [
    *[
        pytest.param("first", "flat", [option], False, False, 0, False, [], "kept", id=option)
        for option in ["--co", "--collect-only", "--setup-plan", "--setup-only", "--fixtures"]
    ],
    pytest.param("first", "flat", ["-k", "nothing"], False, False, 5, False, [], "kept", id="none-selected"),
    pytest.param("first", "flat", ["-k", "not create"], True, False, 1, True, [SHORT, NOT_SAVED], "new",
                 id="report-blocked"),
    pytest.param("first", "flat", [], True, True, 1, True, [NOT_SAVED], "new", id="failing-test-report-blocked"),
    pytest.param("first", "tests", [], False, False, 0, True, [], "new", id="tests-folder"),
    pytest.param("first", "in tests", ["-k", "not create"], False, False, 1, True, [SHORT], "new",
                 id="started-in-tests-folder"),
    pytest.param("workers", "flat", ["-n", "2"], False, False, 0, True, [], "new", id="workers"),
    pytest.param("workers", "flat", ["-n", "2", "-k", "not create"], False, False, 1, True, [SHORT], "new",
                 id="workers-short"),
    pytest.param("workers", "flat", ["-k", "not create"], False, False, 1, True, [SHORT], "new",
                 id="workers-conftest-without-workers-short"),
    pytest.param("workers", "flat", ["-n", "2", "--co"], False, False, 0, False, [], "kept", id="workers-co"),
    pytest.param("workers", "flat", ["--setup-only"], False, False, 0, False, [], "kept", id="workers-setup-only"),
    pytest.param("workers", "flat", ["-n", "2", "-k", "not create"], True, True, 1, True, [SHORT, NOT_SAVED], "new",
                 id="workers-failing-test-report-blocked"),
    pytest.param("workers", "tests", ["-n", "2"], False, False, 0, True, [], "new", id="workers-tests-folder"),
]


@pytest.mark.parametrize(
    ("conftest", "layout", "arguments", "blocked", "failing", "status", "summary", "lines", "reports"), RUNS
)
def test_readme_conftest_gate_and_reports(tmp_path, conftest, layout, arguments, blocked, failing, status, summary,
                                          lines, reports):
    pytest.importorskip("flask")
    if "-n" in arguments:
        pytest.importorskip("xdist")
    if conftest == "first":
        text, fixtures = readme_blocks()
        [fixture] = [block for block in fixtures if block.startswith("# Flask or Werkzeug")]
    else:
        text, _ = readme_blocks("Parallel workers")
        fixture = WORKERS_FLASK_FIXTURE
    tests = SYNC_TESTS.format(name="client", url="") + (FAILING_TEST if failing else "")
    project = tmp_path if layout == "flat" else tmp_path / "tests"
    make_project(project, text, fixture, {"app.py": FLASK_APP}, tests)
    if layout != "flat":
        (tmp_path / "pytest.ini").write_text("[pytest]\n")
    # The last run's reports, to be kept by a run that runs no test; pytest's rootdir is where they go.
    for name in ["coverage.html", "coverage.md"]:
        (tmp_path / name).write_text("the last run's\n")
    if blocked:
        (tmp_path / "coverage.md").unlink()
        (tmp_path / "coverage.md").mkdir()

    done = run_pytest(tmp_path / "tests" if layout == "in tests" else tmp_path, pytest_environment(project), *arguments)
    output = done.stdout + done.stderr
    assert done.returncode == status, output
    assert "Traceback" not in output and "INTERNALERROR" not in output, output
    if failing:
        assert "FAILURES" in output and re.search(r"^1 failed, [12] passed", output, re.M), output
    assert bool(re.search(r"^Operations +\d/2 ", output, re.M)) == summary, output
    expected = [line.format(reports=tmp_path) for line in lines]
    assert re.findall(r"^API coverage.*$", output, re.M) == expected, output
    html = (tmp_path / "coverage.html").read_text()
    assert (html == "the last run's\n") == (reports == "kept"), output
    if not blocked:
        markdown = (tmp_path / "coverage.md").read_text()
        assert (markdown == "the last run's\n") == (reports == "kept"), output
    assert not (project / "coverage.html").exists() or project == tmp_path


def test_readme_gate_line_gives_the_summarys_figure_and_stands_above_pytests_counts(tmp_path):
    # Two of three operations called: the summary truncates 66.66...% to 66.6%, and so must the gate's
    # line on the same screen; both come after pytest's failures and before its last line of counts.
    pytest.importorskip("flask")
    conftest, fixtures = readme_blocks()
    [fixture] = [block for block in fixtures if block.startswith("# Flask or Werkzeug")]
    make_project(tmp_path, conftest, fixture, {"app.py": FLASK_APP}, SYNC_TESTS.format(name="client", url="")
                 + FAILING_TEST)
    document = json.loads((tmp_path / "openapi.yaml").read_text())
    document["paths"]["/pets"]["delete"] = {"responses": {"204": {"description": "gone"}}}
    (tmp_path / "openapi.yaml").write_text(json.dumps(document))
    done = run_pytest(tmp_path, pytest_environment(tmp_path))
    output = done.stdout + done.stderr
    assert done.returncode == 1, output
    lines = output.splitlines()
    assert re.search(r"^Operations +2/3 +66\.6%$", output, re.M), output
    gate = lines.index("API coverage of operations: 66.6%, below the minimum of 100%")
    counts = next(i for i, line in enumerate(lines) if re.match(r"^1 failed, 2 passed", line))
    failures = next(i for i, line in enumerate(lines) if "FAILURES" in line)
    assert failures < gate < counts, output
