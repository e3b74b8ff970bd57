"""The README's conftest, copied as it stands into a fresh project with the fixture it shows for each
client: a run whose tests all pass and call every operation ends with status 0, the summary and the
reports; one that leaves an operation uncalled ends with status 1 and says which dimension fell short."""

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


def readme_blocks():
    """The conftest of "Using it in a test suite" and its client fixtures, as written."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Using it in a test suite\n", 1)[1].split("\n## ", 1)[0]
    conftest, *fixtures = re.findall(r"```python\n(.*?)```", section, re.S)
    assert conftest.startswith("# conftest.py\n")
    return conftest, fixtures


def test_the_readme_shows_a_fixture_for_each_client_tested_here():
    _, fixtures = readme_blocks()
    starts = [param.values[0] for param in CLIENTS]
    assert [next(s for s in starts if block.startswith(s)) for block in fixtures] == starts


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
    (tmp_path / "openapi.yaml").write_text(json.dumps(DOCUMENT))  # JSON is YAML
    (tmp_path / "conftest.py").write_text(conftest + "\n\n" + fixture)
    for name, text in files.items():
        (tmp_path / name).write_text(textwrap.dedent(text))
    (tmp_path / "test_pets.py").write_text(tests)

    module_dir = pathlib.Path(vantorel_community.__file__).parent
    # This test may itself run inside an xdist worker whose identity the run must not take.
    environment = {k: v for k, v in os.environ.items() if not k.startswith(("PYTEST_", "_VANTOREL_", "DJANGO_"))}
    environment["PYTHONPATH"] = os.pathsep.join([str(module_dir), str(tmp_path), environment.get("PYTHONPATH", "")])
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
