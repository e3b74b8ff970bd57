"""Building a map from a document file or a dict: argument binding, reading, parsing, conversion."""

import pathlib

import pytest

from vantorel_community import CoverageMap

TESTDATA = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "testdata"
OAI_EXAMPLES = TESTDATA / "openapi" / "oai-examples" / "examples"
MARKER = "$vantorel_number"

MINIMAL_JSON = '{"openapi": "3.0.0", "info": {"title": "t", "version": "1"}, "paths": {}}'
MINIMAL_YAML = "openapi: 3.0.0\ninfo:\n  title: t\n  version: '1'\npaths: {}\n"


@pytest.fixture
def xdist(monkeypatch):
    """Keeps the document in the map, as inside a pytest-xdist worker, so tests can read it back."""
    monkeypatch.setenv("_VANTOREL_XDIST", "1")


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: CoverageMap.from_path(), "CoverageMap.from_path() missing 1 required positional argument: 'path'"),
        (
            lambda: CoverageMap.from_path("a", "b"),
            "CoverageMap.from_path() takes 1 positional arguments but 2 were given",
        ),
        (
            lambda: CoverageMap.from_path(path="a", basepath="/"),
            "CoverageMap.from_path() got an unexpected keyword argument 'basepath'",
        ),
        (
            lambda: CoverageMap.from_path("a", path="b"),
            "CoverageMap.from_path() got multiple values for argument 'path'",
        ),
        (lambda: CoverageMap.from_dict(), "CoverageMap.from_dict() missing 1 required positional argument: 'schema'"),
        (
            lambda: CoverageMap.from_dict({}, "/v1"),
            "CoverageMap.from_dict() takes 1 positional arguments but 2 were given",
        ),
        (
            lambda: CoverageMap.from_path(b"api.yaml"),
            "path must be a string or pathlib.Path object, got bytes",
        ),
        (lambda: CoverageMap.from_path(42), "path must be a string or pathlib.Path object, got int"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize(
    ("call", "message", "parameter"),
    [
        (lambda: CoverageMap.from_dict(5), "'int' object is not an instance of 'dict'", "schema"),
        (lambda: CoverageMap.from_dict({}, base_path=1), "'int' object is not an instance of 'str'", "base_path"),
        (lambda: CoverageMap.from_dict({}, location=b"x"), "'bytes' object is not an instance of 'str'", "location"),
        (lambda: CoverageMap.from_path("x.json", base_path=[]), "'list' object is not an instance of 'str'", "base_path"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(call, message, parameter):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


def test_base_path_is_converted_before_path():
    with pytest.raises(TypeError) as info:
        CoverageMap.from_path(42, base_path=42)
    assert info.value.__notes__ == ["while processing 'base_path'"]


@pytest.mark.parametrize(
    ("name", "text"),
    [
        ("api.yaml", MINIMAL_JSON),  # YAML first, which reads JSON too
        ("api.json", MINIMAL_YAML),  # JSON fails, then YAML
        ("api.YAML", MINIMAL_JSON),
        (".yaml", MINIMAL_YAML),
        ("api.yml", MINIMAL_YAML),
    ],
)
def test_from_path_reads_json_and_yaml(tmp_path, xdist, name, text):
    path = tmp_path / name
    path.write_text(text)
    coverage = CoverageMap.from_path(str(path))
    assert coverage.get_schema()["info"] == {"title": "t", "version": "1"}
    assert coverage.get_options() == {"base_path": None, "location": str(path)}


def test_from_path_takes_a_pathlib_path(tmp_path, xdist):
    path = tmp_path / "api.json"
    path.write_text(MINIMAL_JSON)
    coverage = CoverageMap.from_path(path, base_path="/v1")
    assert coverage.get_options() == {"base_path": "/v1", "location": str(path)}


def test_from_dict_of_parsed_yaml_equals_from_path(tmp_path, xdist):
    # PyYAML makes ints and bools of keys such as `200:` and `true:`; our reader keeps their text.
    yaml = pytest.importorskip("yaml", reason="vcrpy, which scripts/setup installs, brings PyYAML")
    path = tmp_path / "api.yaml"
    path.write_text(
        "openapi: 3.0.3\ninfo: {title: t, version: '1'}\npaths:\n  /pets:\n    get:\n      responses:\n"
        "        200: {description: ok}\n        404: {description: missing}\n"
        "      x-keys: {true: a, false: b, -1: c}\n"
    )
    from_file = CoverageMap.from_path(str(path)).get_schema()
    assert CoverageMap.from_dict(yaml.safe_load(path.read_text())).get_schema() == from_file
    operation = from_file["paths"]["/pets"]["get"]
    assert (list(operation["responses"]), list(operation["x-keys"])) == (["200", "404"], ["-1", "false", "true"])


def test_yaml_merge_key_through_an_alias(tmp_path, xdist):
    path = tmp_path / "api.yaml"
    path.write_text("base: &b {a: 1, b: 2}\nuse:\n  <<: *b\n  b: 3\n")
    assert CoverageMap.from_path(str(path)).get_schema()["use"] == {"a": {MARKER: "1"}, "b": {MARKER: "3"}}


def test_missing_file_raises_file_not_found(tmp_path):
    path = tmp_path / "missing.yaml"
    with pytest.raises(FileNotFoundError) as info:
        CoverageMap.from_path(str(path))
    assert info.value.filename == str(path)
    assert info.value.strerror == "No such file or directory"


def test_invalid_utf8_raises_os_error_naming_the_path(tmp_path):
    path = tmp_path / "api.json"
    path.write_bytes(b'{"a": "\xff"}')
    with pytest.raises(OSError) as info:
        CoverageMap.from_path(str(path))
    assert str(info.value).endswith(f": {path}")


@pytest.mark.parametrize(
    "load",
    [
        CoverageMap.from_path,
        lambda path: CoverageMap.from_dict({"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {}})
        .har.record_from_path(path),
    ],
)
def test_a_nul_in_the_path_is_named_whole(tmp_path, load):
    with pytest.raises(OSError) as info:
        load(f"{tmp_path}/a\0b.json")
    assert str(info.value) == f"the path contains a NUL byte: {tmp_path}/a\\x00b.json"


def test_unparsable_text_names_both_readers(tmp_path):
    path = tmp_path / "api.yaml"
    path.write_text("{]: [")
    with pytest.raises(ValueError) as info:
        CoverageMap.from_path(str(path))
    text = str(info.value)
    assert text.startswith(f"Failed to parse schema `{path}`: Parse error:\n  JSON: ")
    assert "\n  YAML: " in text


def test_xdist_data_is_dropped_outside_a_worker(tmp_path, monkeypatch):
    for value in (None, "", "true", "01"):
        if value is None:
            monkeypatch.delenv("_VANTOREL_XDIST", raising=False)
        else:
            monkeypatch.setenv("_VANTOREL_XDIST", value)
        coverage = CoverageMap.from_dict({"openapi": "3.1.0"}, base_path="/v1", location="x.json")
        assert coverage.get_options() == {"base_path": None, "location": None}
        assert coverage.get_schema() is None


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (2**128 - 1, {MARKER: str(2**128 - 1)}),
        (-(2**127), {MARKER: str(-(2**127))}),
        # Any int is read exactly, as the JSON reader reads the same document from its file.
        (2**128, {MARKER: str(2**128)}),
        (-(2**127) - 1, {MARKER: str(-(2**127) - 1)}),
        (10**40, {MARKER: "1" + "0" * 40}),
        (-(2**600) + 1, {MARKER: str(-(2**600) + 1)}),
        (7 * 10**1000, {MARKER: "7" + "0" * 1000}),
        (1.0, {MARKER: "1.0"}),
        (1e100, {MARKER: "1e+100"}),
        (float("inf"), None),
        (float("nan"), None),
        (True, True),
        ((1, "a"), [{MARKER: "1"}, "a"]),
        (frozenset(), []),
        ({MARKER: "1.50"}, {MARKER: "1.50"}),
        ({MARKER: "1", "x": 1}, {MARKER: "1", "x": {MARKER: "1"}}),
    ],
)
def test_from_dict_values(xdist, value, expected):
    assert CoverageMap.from_dict({"v": value}).get_schema() == {"v": expected}


@pytest.mark.parametrize("number", [2**128, 10**40, -(2**127) - 1, 3**400])
def test_from_dict_reads_an_enum_of_big_integers_as_from_path(tmp_path, number):
    """A document with an enum of integers past 128 bits loads from a dict as from its file: the
    value the enum names is valid both ways, its neighbour invalid."""
    import json

    from exchange_objects import Request, Response

    document = {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/x": {
                "get": {
                    "parameters": [{"name": "q", "in": "query", "schema": {"type": "integer", "enum": [number]}}],
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }
    path = tmp_path / "api.json"
    path.write_text(json.dumps(document))
    for coverage in (CoverageMap.from_dict(document), CoverageMap.from_path(str(path))):
        for sent in (number, number + 1):
            coverage.record(Request(f"http://api.test/x?q={sent}", "GET"), Response(200, headers={}))
        [operation] = json.loads(coverage.generate_json_report())["operations"]
        [target] = operation["parameters"]
        rows = {row["schema_path"]: row for row in target.get("keywords", [])}
        # Both outcomes met: the report leaves the enum out as fully covered.
        assert "/enum" not in rows


class _Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        # int and bool keys read as YAML keys do; keys of other types stay refused.
        ({1.5: "ok"}, TypeError, "dict keys must be str, not 'float'"),
        (b"bytes", Exception, None),
        (object(), TypeError, "unsupported type object"),
        (_Index, TypeError, "unsupported type type"),
        ({MARKER: "01"}, ValueError, None),
    ],
)
def test_from_dict_refuses(value, error, message):
    with pytest.raises(error) as info:
        CoverageMap.from_dict({"paths": {"a": [value]}})
    if message is not None:
        assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


def test_int_subclass_goes_through_index(xdist):
    class Flag(int):
        pass

    assert CoverageMap.from_dict({"v": Flag(3)}).get_schema() == {"v": {MARKER: "3"}}


def test_self_reference_and_deep_nesting_are_errors_not_crashes():
    looped = {}
    looped["a"] = looped
    with pytest.raises(ValueError, match="contains itself"):
        CoverageMap.from_dict(looped)
    listed = []
    listed.append(listed)
    with pytest.raises(ValueError, match="contains itself"):
        CoverageMap.from_dict({"x": listed})
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(ValueError, match="deeper than"):
        CoverageMap.from_dict({"x": deep})


def test_a_value_shared_by_two_members_is_no_cycle(xdist):
    shared = {"type": "string"}
    assert CoverageMap.from_dict({"a": shared, "b": [shared, shared]}).get_schema()["b"][1] == {"type": "string"}


def test_round_trip_keeps_number_texts(tmp_path, xdist):
    path = tmp_path / "api.json"
    path.write_text('{"a": 1.50, "b": 1e400, "c": [0.1, -0]}')
    first = CoverageMap.from_path(str(path))
    again = CoverageMap.from_dict(first.get_schema(), **first.get_options())
    assert again.get_schema() == first.get_schema()
    assert again.get_schema()["b"] == {MARKER: "1e400"}


def _oai_documents():
    if not OAI_EXAMPLES.is_dir():
        return []
    return sorted(p for p in OAI_EXAMPLES.rglob("*") if p.suffix in (".json", ".yaml", ".yml"))


@pytest.mark.skipif(not OAI_EXAMPLES.is_dir(), reason="../shared/testdata is absent")
@pytest.mark.parametrize("path", _oai_documents(), ids=lambda p: str(p.relative_to(OAI_EXAMPLES)))
def test_oai_examples_load_from_path_and_dict(xdist, path):
    from_path = CoverageMap.from_path(str(path))
    schema = from_path.get_schema()
    assert isinstance(schema, dict) and schema
    from_dict = CoverageMap.from_dict(schema, location=str(path))
    assert from_dict.get_schema() == schema


def test_maps_built_from_many_threads_at_once(tmp_path, xdist):
    from concurrent.futures import ThreadPoolExecutor

    path = tmp_path / "api.yaml"
    path.write_text(MINIMAL_YAML)

    def build(i):
        if i % 2:
            return CoverageMap.from_path(str(path)).get_schema()
        return CoverageMap.from_dict({"openapi": "3.0.0", "n": i}).get_schema()

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(build, range(64)))
    assert all(r["openapi"] == "3.0.0" for r in results)
    assert [r["n"] for r in results[::2]] == [{MARKER: str(i)} for i in range(0, 64, 2)]


class _Request:
    def __init__(self, url):
        self.method, self.url, self.headers, self.body = "GET", url, {}, None


def test_parameter_mistakes_are_diagnostics_and_the_rest_is_counted():
    coverage = CoverageMap.from_dict(
        {
            "openapi": "3.2.0",
            "paths": {
                "/a": {
                    "get": {
                        "parameters": [
                            {"name": "q", "in": "querystring", "schema": {"type": "object"}, "content": {}},
                            {"name": "s", "in": "query", "style": 5, "schema": {"type": "integer"}},
                            {"name": "t", "in": "query", "schema": {"type": 5}},
                        ],
                        "responses": {"200": {"description": "ok"}},
                    }
                },
                "/b": {
                    "get": {
                        "parameters": [
                            {"name": "qs", "in": "querystring", "content": {"application/json": {"schema": {"type": "object"}}}}
                        ],
                        "responses": {"200": {"description": "ok"}},
                    }
                },
            },
        }
    )
    found = [(d["kind"], d["at"]["name"]) for d in coverage.diagnostics()]
    assert found == [("unexpected_value", "q"), ("invalid_schema", "t")]
    coverage.record(_Request("http://h/a?s=3"))
    coverage.record(_Request("http://h/b?%7B%22n%22%3A1%7D"))
    [s] = coverage.operation_report("GET", "/a")["parameters"]
    assert (s["name"], s["hits"]) == ("s", 1)
    [qs] = coverage.operation_report("GET", "/b")["parameters"]
    assert (qs["name"], qs["hits"]) == ("qs", 1)
    assert qs["keywords"] == [{"schema_path": "/type", "state": "partial", "valid": 1, "invalid": 0}]


hooks = pytest.mark.skipif(
    not hasattr(CoverageMap, "_fail_allocation"),
    reason="the module was built without -DVC_PYTHON_TEST_HOOKS=ON",
)

def memory_document(paths, variant, parameters=1):
    # Each variant's schemas differ, and each path's, so that no cache of an earlier load, nor of
    # another path, spares the work.
    def item(i):
        return {
            "type": "object",
            "required": ["n"],
            "properties": {
                "n": {"type": "integer", "maximum": {MARKER: f"{variant + 1}{'0' * 40}{i}"}, "multipleOf": {MARKER: "0.5"}},
                "s": {"type": "string", "pattern": f"^[a-z]{{{variant},{variant + i}}}$", "format": "email"},
                "tags": {"type": "array", "items": {"type": "string", "maxLength": i}, "uniqueItems": True},
            },
        }

    def operation(i):
        return {
            "parameters": [
                {"name": f"q{k}", "in": "query", "schema": {"type": "integer", "minimum": variant + i + k}}
                for k in range(parameters)
            ],
            "requestBody": {"content": {"application/json": {"schema": {"$ref": f"#/components/schemas/Item{i}"}}}},
            "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": item(i + 1000)}}}},
        }

    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "components": {"schemas": {f"Item{i}": item(i) for i in range(paths)}},
        "paths": {f"/items{i}/{{id}}": {"post": operation(i)} for i in range(paths)},
    }


def report_without_time(coverage):
    import json

    report = json.loads(coverage.generate_json_report())
    report.pop("generated_at")
    return report


@hooks
@pytest.mark.parametrize(
    ("threads", "paths", "parameters", "step"),
    # One thread: every allocation of the load fails in turn. Several: enough parameters for the
    # workers to start, and every fourth allocation fails, which meets one of the four in a row
    # that starting three workers makes (the workers' own allocations are not counted).
    [("1", 1, 1, 1), ("4", 1, 24, 4)],
    ids=["one thread", "workers"],
)
def test_out_of_memory_while_loading_raises_memory_error(monkeypatch, threads, paths, parameters, step):
    monkeypatch.setenv("VANTOREL_MAP_THREADS", threads)
    # The libraries' state made on first use is made here, outside the failures injected below.
    CoverageMap.from_dict(memory_document(paths, 0, parameters))
    probe = CoverageMap.from_dict({"openapi": "3.1.0", "paths": {}})
    failures = successes = 0
    n = 0
    # Until well past the load's last allocation: a success before it is a failure absorbed on the
    # way (a cache left unfilled), which must leave the map as a load without it builds it.
    while successes < 20:
        n += step
        document = memory_document(paths, n, parameters)
        try:
            built = probe._fail_allocation(n, lambda: CoverageMap.from_dict(document))
        except MemoryError:
            failures += 1
            successes = 0
            continue
        successes += 1
        assert report_without_time(built) == report_without_time(CoverageMap.from_dict(document)), f"allocation {n}"
    assert failures > 300



UNDER_AN_ADDRESS_SPACE_LIMIT = """
import json, resource, sys
import test_loading as t

document = t.memory_document(40, 0, 24)
road, megabytes = sys.argv[1], int(sys.argv[2])
if road == "file":
    def plain(value):
        if isinstance(value, dict):
            if list(value) == [t.MARKER]:
                return json.loads(value[t.MARKER])
            return {key: plain(item) for key, item in value.items()}
        return [plain(item) for item in value] if isinstance(value, list) else value
    with open(sys.argv[3], "w") as file:
        json.dump(plain(document), file)
t.CoverageMap.from_dict({"openapi": "3.0.0", "info": {"title": "t", "version": "1"}, "paths": {}})
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + megabytes * 2**20, resource.RLIM_INFINITY))
try:
    if road == "file":
        t.CoverageMap.from_path(sys.argv[3])
    else:
        t.CoverageMap.from_dict(document)
    print("built")
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.parametrize("road", ["dict", "file"])
def test_a_load_under_an_address_space_limit_raises_memory_error_or_builds(road, tmp_path):
    """Forty limits, from where nothing fits to where everything does: the conversion, the build, the
    workers' start, their thread-local storage and their failures all meet one of them somewhere. Runs
    ended with SIGABRT (an exception that could not be made) or status 127 (thread-local storage)."""
    import concurrent.futures
    import os
    import subprocess
    import sys

    env = {
        **os.environ,
        "PYTHONPATH": os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path]),
        "VANTOREL_MAP_THREADS": "8",
    }

    def load(megabytes):
        path = tmp_path / f"api-{megabytes}.json"
        result = subprocess.run(
            [sys.executable, "-c", UNDER_AN_ADDRESS_SPACE_LIMIT, road, str(megabytes), str(path)],
            capture_output=True,
            text=True,
            timeout=120,
            env=env,
        )
        return megabytes, result.returncode, result.stderr, result.stdout

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(load, range(1, 81, 2)))
    ended = [(megabytes, code, stderr) for megabytes, code, stderr, _ in outcomes if (code, stderr) != (0, "")]
    assert ended == []
    assert {stdout for *_, stdout in outcomes} == {"built\n", "MemoryError\n"}
