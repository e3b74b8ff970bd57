"""pytest-xdist workers: the README's conftest, run as written with two workers and without any,
reaches the figures of one process; and the stub says what the native docstrings say about when a
map keeps what a controller needs."""

import ast
import inspect
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import vantorel_community
from vantorel_community import CoverageMap

ROOT = pathlib.Path(__file__).resolve().parents[2]

DOCUMENT = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/items": {
            "get": {
                "parameters": [{"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 10}}],
                "responses": {"200": {"description": "ok"}},
            },
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {"type": "object", "properties": {"name": {"type": "string", "minLength": 2}}}
                        }
                    }
                },
                "responses": {"201": {"description": "made"}, "default": {"description": "error"}},
            },
        },
        "/items/{id}": {
            "get": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}],
                "responses": {"200": {"description": "ok"}, "404": {"description": "missing"}},
            }
        },
    },
}

# Every exchange at a fixed time and elapsed time, so that the timelines of two runs can be equal.
SUITE = """
import pytest


class Request:
    def __init__(self, method, url, body=None):
        self.method, self.url, self.body = method, url, body
        self.headers = {"Content-Type": "application/json"} if body is not None else {}


class Response:
    def __init__(self, status_code):
        self.status_code, self.headers, self.body, self.elapsed = status_code, {}, None, 0.25


CASES = [
    ("GET", "/items?limit=3", None, 200),
    ("GET", "/items?limit=30", None, 200),
    ("POST", "/items", b'{"name": "ab"}', 201),
    ("POST", "/items", b'{"name": "a"}', 422),
    ("GET", "/items/1", None, 200),
    ("GET", "/items/x", None, 404),
    ("GET", "/nowhere", None, 404),
    ("DELETE", "/items", None, 405),
]


@pytest.mark.parametrize("case", range(len(CASES)))
def test_exchange(coverage, case):
    method, path, body, status = CASES[case]
    coverage.record(Request(method, "http://api.test" + path, body), Response(status), 1000.0 + case)
"""

# Loaded with -p: writes what the controller's map (or the only process's) holds once the session
# is over, and which workers sent counts.
DUMP = """
import json
import os
import pathlib

import pytest

SENT = []


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    if "vantorel" in getattr(node, "workeroutput", {}):
        SENT.append(node.gateway.id)


def pytest_unconfigure(config):
    if hasattr(config, "workerinput"):
        return
    coverage = config.coverage_map
    out = {
        "sent": sorted(SENT),
        "statistic": coverage.statistic(),
        "operations": coverage.operation_reports(),
        "unmatched": coverage.unmatched_requests(),
    }
    pathlib.Path(os.environ["VANTOREL_DUMP"]).write_text(json.dumps(out))
"""


def readme_recipe():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Parallel workers\n", 1)[1].split("\n## ", 1)[0]
    [block] = re.findall(r"```python\n(.*?)```", section, re.S)
    return block


def run_suite(directory, dump, *arguments):
    module_dir = pathlib.Path(vantorel_community.__file__).parent
    # This test may itself run inside an xdist worker whose identity the suite must not take.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTEST_", "_VANTOREL_"))}
    env["PYTHONPATH"] = os.pathsep.join([str(module_dir), str(directory), env.get("PYTHONPATH", "")])
    env["VANTOREL_DUMP"] = str(dump)
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "vantorel_dump", *arguments],
        cwd=directory,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(dump.read_text()), done.stdout


def test_readme_recipe_merges_two_workers_into_the_figures_of_one_process(tmp_path):
    pytest.importorskip("xdist")
    (tmp_path / "openapi.yaml").write_text(json.dumps(DOCUMENT))
    (tmp_path / "conftest.py").write_text(readme_recipe())
    (tmp_path / "vantorel_dump.py").write_text(textwrap.dedent(DUMP))
    (tmp_path / "test_suite.py").write_text(textwrap.dedent(SUITE))

    serial, serial_out = run_suite(tmp_path, tmp_path / "serial.json")
    assert serial["sent"] == []
    assert (tmp_path / "coverage.html").is_file() and "8 passed" in serial_out
    (tmp_path / "coverage.html").unlink()
    parallel, parallel_out = run_suite(tmp_path, tmp_path / "parallel.json", "-n", "2")
    assert parallel["sent"] == ["gw0", "gw1"]
    assert (tmp_path / "coverage.html").is_file()
    # The summary is printed once, without colour codes: the output is piped here, as in CI logs.
    for out in (serial_out, parallel_out):
        assert re.findall(r"^Operations +3/3 +100\.0%$", out, re.M) == ["Operations          3/3  100.0%"], out
        assert "\x1b[" not in out

    assert parallel["statistic"] == serial["statistic"]
    assert parallel["operations"] == serial["operations"]
    assert parallel["unmatched"] == serial["unmatched"]
    # Something was recorded, with the fixed times: the comparison is not of two empty maps.
    assert serial["statistic"]["operations"]["seen"] == 3
    assert serial["statistic"]["operations"]["timeline"][0][0] == 1000.0


@pytest.mark.parametrize("name", ["get_options", "get_schema", "merge_counts"])
def test_stub_docstring_is_the_native_one(name):
    stub = ROOT / "src" / "python" / "vantorel_community.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    [cls] = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "CoverageMap"]
    methods = {n.name: n for n in cls.body if isinstance(n, ast.FunctionDef)}
    native = inspect.cleandoc(getattr(CoverageMap, name).__doc__)
    assert ast.get_docstring(methods[name]) == native
    if name != "merge_counts":
        assert '`_VANTOREL_XDIST` is\nexactly "1"' in native


def test_counts_of_another_document_with_the_same_layout_merge_without_error():
    def one_operation(path):
        return {
            "openapi": "3.1.0",
            "info": {"title": "t", "version": "1"},
            "paths": {path: {"get": {"responses": {"200": {"description": "ok"}}}}},
        }

    class Request:
        method, url, headers, body = "GET", "http://api.test/a", {}, None

    source = CoverageMap.from_dict(one_operation("/a"))
    source.record(Request())
    target = CoverageMap.from_dict(one_operation("/b"))
    target.merge_counts(source.export_counts())
    assert target.statistic()["operations"]["seen"] == 1
