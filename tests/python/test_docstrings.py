"""Every example in the module's docstrings runs (each `>>>` statement executed in order).

Outputs are not compared: the examples show calls, and some print objects whose repr varies.
The `requests` module is a stand-in that answers without a network, and the working directory
holds the openapi.json that the examples load.
"""

import ast
import doctest
import gc
import inspect
import json
import pathlib
import sys
import types
import warnings

import pytest

import vantorel_community

DOCUMENT = '{"openapi": "3.0.0", "info": {"title": "t", "version": "1"}, "paths": {"/users": {"get": {"responses": {"200": {"description": "ok"}}}}}}'


def _docstrings():
    found = [("CoverageMap", vantorel_community.CoverageMap.__doc__)]
    for name, member in inspect.getmembers(vantorel_community.CoverageMap):
        doc = getattr(member, "__doc__", None)
        if not name.startswith("_") and doc:
            found.append((f"CoverageMap.{name}", doc))
    return [(name, doc) for name, doc in found if ">>>" in doc]


class _Response:
    status_code = 200
    headers = {"Content-Type": "application/json"}
    content = b"[]"


class _Session:
    hooks = {"response": []}

    def get(self, url, **kwargs):
        return _Response()

    def send(self, request, **kwargs):
        return _Response()


# Members the examples call that are built later; until then their examples are expected to fail.
PENDING: dict[str, str] = {}


def _cases():
    for name, doc in _docstrings():
        marks = [pytest.mark.xfail(raises=(AttributeError, NotImplementedError), strict=True, reason=PENDING[name])] if name in PENDING else []
        yield pytest.param(doc, id=name, marks=marks)


def test_class_example_imports_the_module_by_its_name():
    doc = vantorel_community.CoverageMap.__doc__
    assert ">>> import vantorel_community\n" in doc
    assert "vantorel_community.CoverageMap.from_path(" in doc


@pytest.mark.parametrize("doc", list(_cases()))
def test_docstring_example_runs(doc, tmp_path, monkeypatch):
    (tmp_path / "openapi.json").write_text(DOCUMENT)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setitem(sys.modules, "requests", types.SimpleNamespace(Session=_Session))
    namespace = {}
    for example in doctest.DocTestParser().get_examples(doc):
        exec(compile(example.source, "<docstring>", "exec"), namespace)


# The stub's docstrings against the module's own: where a member has a docstring of its own, the
# stub repeats it word for word. Members whose own docstring is their text signature alone carry
# editor help in the stub; each is listed with why it has none of its own.

STUB = pathlib.Path(__file__).resolve().parents[2] / "src" / "python" / "vantorel_community.pyi"

SIGNATURE_ONLY = {
    "_AsyncResponseHookAwaitable": "its class docstring is its constructor's text signature alone",
    **{
        cls: "`__doc__` of a wrapper is the wrapped method's, read through the instance"
        for cls in ["_MethodWrapper", "_AsyncMethodWrapper", "_OpenWrapper"]
    },
    **{
        f"CoverageMap.{name}": "its own docstring is its text signature alone"
        for name in ["from_path", "record", "record_error", "record_drovanterial_interactions"]
    },
    **{
        f"CoverageMap.{name}": "its own docstring is its text signature alone; the stub's says what it makes"
        for name in [
            "generate_html_report",
            "save_html_report",
            "generate_json_report",
            "save_json_report",
            "save_markdown_report",
            "generate_text_report",
        ]
    },
    **{
        f"CoverageMap.{name}": "a property of a type made from a spec carries no docstring"
        for name in ["requests", "httpx", "django", "flask", "har", "vcr", "postman"]
    },
    **{
        f"_{cls}.{name}": "the integration classes' methods have their text signatures alone"
        for cls, names in [
            ("RequestsPlugin", ["track_session", "record", "response_hook"]),
            ("HttpxPlugin", ["track_client", "record", "response_hook", "async_response_hook"]),
            ("DjangoPlugin", ["track_client", "record"]),
            ("FlaskPlugin", ["track_client", "record"]),
            ("HarPlugin", ["record_from_path", "record_from_dict"]),
            ("VcrPlugin", ["record_from_path", "record_from_dict"]),
            ("PostmanPlugin", ["record_from_path", "record_from_dict"]),
        ]
        for name in names
    },
}


def _native_classes():
    coverage = vantorel_community.CoverageMap.from_dict(json.loads(DOCUMENT))
    hook = coverage.httpx.async_response_hook()
    response = types.SimpleNamespace(request=None)
    classes = {
        "CoverageMap": vantorel_community.CoverageMap,
        "_RequestsPlugin": type(coverage.requests),
        "_ResponseHook": type(coverage.requests.response_hook()),
        "_HttpxPlugin": type(coverage.httpx),
        "_SyncResponseHook": type(coverage.httpx.response_hook()),
        "_AsyncResponseHook": type(hook),
        "_AsyncResponseHookAwaitable": type(hook(response)),
        "_DjangoPlugin": type(coverage.django),
        "_FlaskPlugin": type(coverage.flask),
        "_HarPlugin": type(coverage.har),
        "_VcrPlugin": type(coverage.vcr),
        "_PostmanPlugin": type(coverage.postman),
    }
    return classes


# The wrappers of the Django and Werkzeug integrations exist only around a client of those
# libraries; their docstrings are compared where the libraries are installed.
WRAPPERS = ["_MethodWrapper", "_AsyncMethodWrapper", "_AsyncMethodCallAwaitable", "_OpenWrapper"]


def _wrapper_classes():
    out = {}
    coverage = vantorel_community.CoverageMap.from_dict(json.loads(DOCUMENT))
    try:
        from werkzeug.test import Client
    except ImportError:
        pass
    else:
        out["_OpenWrapper"] = type(coverage.flask.track_client(Client(lambda environ, start: [])).open.__func__)
    try:
        from django.test import AsyncClient
        from django.test import Client as DjangoClient
    except ImportError:
        return out
    # Clients made without their constructor need no configured settings; their methods are only
    # wrapped, never run to the end.
    out["_MethodWrapper"] = type(coverage.django.track_client(DjangoClient.__new__(DjangoClient)).get.__func__)
    calls = coverage.django.track_client(AsyncClient.__new__(AsyncClient))
    tracker = calls.get.__func__._vantorel_tracker
    out["_AsyncMethodWrapper"] = type(tracker)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        # The method returns a coroutine; the awaitable it awaits is its argument.
        pending = tracker(calls, "/")
        out["_AsyncMethodCallAwaitable"] = type(pending.cr_frame.f_locals["awaitable"])
        pending.close()
        del pending
        gc.collect()
    return out


def _stub_docstrings():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or not any(getattr(d, "id", None) == "final" for d in node.decorator_list):
            continue
        yield node.name, None, ast.get_docstring(node)
        for member in node.body:
            # Slots (__call__, __await__, ...) carry the interpreter's own docstrings.
            if isinstance(member, ast.FunctionDef) and not member.name.startswith("__"):
                yield node.name, member.name, ast.get_docstring(member)


def test_every_native_class_of_the_stub_is_compared():
    entries = list(_stub_docstrings())
    assert {cls for cls, member, _ in entries if member is None} == set(_native_classes()) | set(WRAPPERS)
    # Every exception names a member whose stub docstring exists.
    documented = {cls if member is None else f"{cls}.{member}" for cls, member, doc in entries if doc}
    assert set(SIGNATURE_ONLY) <= documented


@pytest.mark.parametrize(
    ("cls", "member", "stub"), [pytest.param(*entry, id=f"{entry[0]}.{entry[1]}") for entry in _stub_docstrings()]
)
def test_stub_docstrings_are_the_native_ones(cls, member, stub):
    classes = {**_native_classes(), **_wrapper_classes()}
    if cls not in classes:
        pytest.skip(f"{cls} exists only around a client of a library that is not installed")
    native_class = classes[cls]
    if member is None:
        native = native_class.__doc__
        signature = getattr(native_class, "__text_signature__", None)
        if stub is not None and signature is not None:
            # The stub's class docstring begins with the constructor's signature, as help() shows it.
            first, _, rest = stub.partition("\n")
            assert first == cls.lstrip("_") + signature
            stub = rest.strip() or None
    else:
        native = inspect.getattr_static(native_class, member).__doc__
    native = inspect.cleandoc(native) if isinstance(native, str) and native else None
    name = cls if member is None else f"{cls}.{member}"
    if name in SIGNATURE_ONLY:
        assert native is None, f"{name} has a docstring of its own now: the stub must repeat it"
        return
    assert stub == native
