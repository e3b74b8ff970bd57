"""Which documented operation a request counts for: the most specific template that documents the
request's method, compared segment by segment from the left (literal text, then a segment mixing
literal text and parameters, then a whole-segment parameter), whatever kind of template it is.
Then, over the real documents of the test data, that every operation counts a request built from
its own template as its own hit.
"""

import importlib.util
import pathlib

import pytest

from vantorel_community import CoverageMap

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("own_requests", ROOT / "tools" / "own_requests.py")
own_requests = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(own_requests)


Request = own_requests.Request


def document(paths, servers=None):
    doc = {
        "openapi": "3.0.0",
        "info": {"title": "routes", "version": "1"},
        "paths": {
            key: {
                method: {"operationId": f"{method} {key}", "responses": {"200": {"description": "ok"}}}
                for method in methods
            }
            for key, methods in paths.items()
        },
    }
    if servers is not None:
        doc["servers"] = [{"url": url} for url in servers]
    return doc


# (shape, {path key: methods}, request method, request URL, the operation it counts for). Each
# template has a sibling that matches the same path and used to take the request or hide it.
SHAPES = [
    ("custom verb, other method", {"/v1/{name}": ["get"], "/v1/{name}:cancel": ["post"]},
     "POST", "/v1/operations-7:cancel", ("post", "/v1/{name}:cancel")),
    ("custom verb, same method", {"/v1/{name}": ["get"], "/v1/{resource}:getIamPolicy": ["get"]},
     "GET", "/v1/projects-1:getIamPolicy", ("get", "/v1/{resource}:getIamPolicy")),
    ("suffix", {"/billings/{bid}": ["get"], "/billings/{bid}.pdf": ["get"]},
     "GET", "/billings/42.pdf", ("get", "/billings/{bid}.pdf")),
    ("two parameters with a dot", {"/files/{id}": ["get"], "/files/{name}.{ext}": ["get"]},
     "GET", "/files/report.csv", ("get", "/files/{name}.{ext}")),
    ("suffix before two parameters", {"/d/{a}.{b}": ["get"], "/d/{id}.pdf": ["get"]},
     "GET", "/d/x.pdf", ("get", "/d/{id}.pdf")),
    ("two parameters with a dash", {"/range/{id}": ["get"], "/range/{from}-{to}": ["get"]},
     "GET", "/range/1-5", ("get", "/range/{from}-{to}")),
    ("OData function", {"/devices/{id}": ["get"], "/devices/microsoft.graph.count(status='{status}')": ["get"]},
     "GET", "/devices/microsoft.graph.count(status='on')", ("get", "/devices/microsoft.graph.count(status='{status}')")),
    ("fragment in the key, sent as a fragment", {"/{Bucket}": ["get"], "/{Bucket}#list-type=2": ["get"]},
     "GET", "/photos#list-type=2", ("get", "/{Bucket}#list-type=2")),
    ("fragment in the key, sent as %23", {"/{Bucket}": ["get"], "/{Bucket}#list-type=2": ["get"]},
     "GET", "/photos%23list-type=2", ("get", "/{Bucket}#list-type=2")),
    ("query in the key", {"/search": ["get"], "/search?type=book": ["get"]},
     "GET", "/search?type=book&page=2", ("get", "/search?type=book")),
    ("query in the key, other method", {"/search": ["get"], "/search?type=book": ["post"]},
     "POST", "/search?type=book", ("post", "/search?type=book")),
    ("literal sibling without the method",
     {"/projects/{id}/services/asana": ["put", "delete"], "/projects/{id}/services/{service_slug}": ["get"]},
     "GET", "/projects/3/services/asana", ("get", "/projects/{id}/services/{service_slug}")),
    ("equivalent templates with other methods", {"/users/{id}": ["get"], "/users/{userId}": ["put"]},
     "PUT", "/users/7", ("put", "/users/{userId}")),
    ("equivalent mixed templates with other methods", {"/b/{x}.pdf": ["get"], "/b/{y}.pdf": ["delete"]},
     "DELETE", "/b/7.pdf", ("delete", "/b/{y}.pdf")),
    ("space in the template, sent encoded", {"/reports/{id}/full text": ["get"], "/reports/{id}/{section}": ["get"]},
     "GET", "/reports/1/full%20text", ("get", "/reports/{id}/full text")),
    ("quote in a mixed segment, sent encoded", {"/say/{word}": ["get"], '/say/"{word}"': ["get"]},
     "GET", "/say/%22hi%22", ("get", '/say/"{word}"')),
    ("lower-case escape", {"/t/{y}/{x}": ["get"], "/t/a<b/{x}": ["get"]},
     "GET", "/t/a%3cb/1", ("get", "/t/a<b/{x}")),
    ("pipe sent encoded", {"/t/{y}/{x}": ["get"], "/t/a|b/{x}": ["get"]},
     "GET", "/t/a%7Cb/1", ("get", "/t/a|b/{x}")),
    ("backslash sent encoded", {"/t/{y}/{x}": ["get"], "/t/a\\b/{x}": ["get"]},
     "GET", "/t/a%5Cb/1", ("get", "/t/a\\b/{x}")),
    ("escaped template, lower-case request", {"/t/{y}/{x}": ["get"], "/t/%C3%A9/{x}": ["get"]},
     "GET", "/t/%c3%a9/1", ("get", "/t/%C3%A9/{x}")),
    ("OData quotes sent encoded", {"/{entity}": ["get"], "/odata('{k}')": ["get"]},
     "GET", "/odata(%27v%27)", ("get", "/odata('{k}')")),
    ("tilde sent encoded", {"/u/{id}": ["get"], "/u/~{id}": ["get"]},
     "GET", "/u/%7E5", ("get", "/u/~{id}")),
    ("custom verb with an encoded colon", {"/v1/{name}": ["get"], "/v1/{name}:cancel": ["post"]},
     "POST", "/v1/op-1%3Acancel", ("post", "/v1/{name}:cancel")),
    ("query key sent with escapes", {"/s": ["get"], "/s?type=a b": ["get"]},
     "GET", "/s?type=a+b", ("get", "/s?type=a b")),
    ("query value spelled by an escape", {"/s": ["get"], "/s?type=a": ["get"]},
     "GET", "/s?type=%61", ("get", "/s?type=a")),
]


@pytest.mark.parametrize("shape, paths, method, path, expected", SHAPES, ids=[row[0] for row in SHAPES])
def test_the_most_specific_template_with_the_method_takes_the_request(shape, paths, method, path, expected):
    coverage = CoverageMap.from_dict(document(paths))
    coverage.record(Request(method, "http://api.test" + path))
    assert coverage.unmatched_requests() == []
    hits = {(r["method"].lower(), r["path"]): r["hits"] for r in coverage.operation_reports()}
    assert {op: n for op, n in hits.items() if n} == {expected: 1}


def test_adjacent_parameters_expanded_over_their_values_rank_as_mixed_segments():
    doc = document({"/files/{id}": ["get"], "/files/{name}{ext}": ["get"]})
    doc["paths"]["/files/{name}{ext}"]["get"]["parameters"] = [
        {"name": "name", "in": "path", "required": True, "schema": {"type": "string"}},
        {"name": "ext", "in": "path", "required": True, "schema": {"enum": [".json", ".csv"]}},
    ]
    coverage = CoverageMap.from_dict(doc)
    coverage.record(Request("GET", "http://api.test/files/report.csv"))
    coverage.record(Request("GET", "http://api.test/files/7"))
    hits = {r["path"]: r["hits"] for r in coverage.operation_reports()}
    assert hits == {"/files/{id}": 1, "/files/{name}{ext}": 1}


@pytest.mark.parametrize("servers", [["/my api"], ["https://api.test/my api"], ["/api", "/my api"]])
def test_a_server_base_with_a_space_is_reached_encoded_and_raw(servers):
    coverage = CoverageMap.from_dict(document({"/items/{id}": ["get"]}, servers=servers))
    coverage.record(Request("GET", "http://api.test/my%20api/items/1"))
    coverage.record(Request("GET", "http://api.test/my api/items/2"))
    assert coverage.unmatched_requests() == []
    assert [r["hits"] for r in coverage.operation_reports()] == [2]


@pytest.mark.parametrize(
    "first, second, path",
    [
        ("/users/{id}", "/users/{name}", "/users/7"),
        ("/f/{a}.{b}", "/f/{x}.{y}", "/f/7.pdf"),
        ("/p/{a} x", "/p/{b}%20x", "/p/7%20x"),
        ('/p/"{a}"', "/p/%22{b}%22", "/p/%22q%22"),
        ("/p/{a}<", "/p/{b}%3c", "/p/q%3C"),
    ],
)
def test_equivalent_templates_with_one_method_keep_the_first_and_its_warning(first, second, path):
    coverage = CoverageMap.from_dict(document({first: ["get"], second: ["get", "delete"]}))
    coverage.record(Request("GET", "http://api.test" + path))
    coverage.record(Request("DELETE", "http://api.test" + path))
    hits = {(r["method"], r["path"]): r["hits"] for r in coverage.operation_reports()}
    assert hits == {("GET", first): 1, ("GET", second): 0, ("DELETE", second): 1}
    warnings = {
        (op["method"], op["path"]): op.get("warnings", [])
        for op in coverage.build_json_report()["operations"]
    }
    assert [w.get("by") for w in warnings[("GET", second)]] == [first]
    assert warnings[("DELETE", second)] == []


@pytest.mark.parametrize("servers", [["https://api.test", "https://api.test/api"], ["https://api.test/api", "https://api.test"]])
def test_the_server_base_is_the_one_under_which_a_template_documents_the_method(servers):
    coverage = CoverageMap.from_dict(document({"/api/{x}": ["get"], "/{y}": ["post"]}, servers=servers))
    coverage.record(Request("GET", "http://api.test/api/5"))
    coverage.record(Request("POST", "http://api.test/api/5"))
    assert coverage.unmatched_requests() == []
    assert sorted((r["method"], r["hits"]) for r in coverage.operation_reports()) == [("GET", 1), ("POST", 1)]


def test_a_mixed_template_without_the_method_passes_the_request_on_or_files_it_under_itself():
    coverage = CoverageMap.from_dict(document({"/v1/{name}": ["get"], "/v1/{name}:cancel": ["post"]}))
    coverage.record(Request("GET", "http://api.test/v1/op:cancel"))
    assert [(r["path"], r["hits"]) for r in coverage.operation_reports()] == [
        ("/v1/{name}", 1), ("/v1/{name}:cancel", 0)]
    coverage.record(Request("DELETE", "http://api.test/v1/op:cancel"))
    [group] = coverage.unmatched_requests()
    assert (group["path"], group["reason"]) == ("/v1/{name}:cancel", "method_not_documented")


# Equivalent templates (the same segments apart from parameter names) documenting the same method:
# the first in key order takes the requests of both, and the other is marked shadowed by it.
AMBIGUOUS = {
    "loket.nl.json": {
        ("GET", "/providers/employers/employees/employments/{employmentId}/payslips/{payrollrunId}"):
            "2 hits (takes another operation's request)",
        ("GET", "/providers/employers/employees/employments/{employmentId}/payslips/{year}"):
            "no hit",
    },
    "vtex.local__Catalog-API-Seller-Portal.json": {
        ("GET", "/api/catalog-seller-portal/products/{param}"): "2 hits (takes another operation's request)",
        ("GET", "/api/catalog-seller-portal/products/{productId}"): "no hit",
    },
}

DOCUMENTS = own_requests.default_documents()


@pytest.mark.parametrize(
    "path",
    DOCUMENTS or [pytest.param(None, marks=pytest.mark.skip(reason="the real documents of the test data are absent"))],
    ids=[p.name for p in DOCUMENTS] or ["absent"],
)
def test_every_operation_counts_a_request_to_its_own_template(path):
    result = own_requests.check_document(CoverageMap, path)
    missed = {(method, key): what for method, key, what in result["missed"]}
    assert missed == AMBIGUOUS.get(path.name, {})
    assert result["out_of_reach"] == []
