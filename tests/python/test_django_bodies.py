"""Django request bodies that the view has read as a form: request.POST, request.FILES and DRF's
request.data leave `request.body` unreadable, yet the bytes the test client sent are still counted,
as for a view that never touches the body. Where no bytes can be had, the operation's error messages
say so instead of the exchange passing as one without a body."""

import asyncio
import io
import types

import pytest
from django_setup import django_settings  # noqa: F401 - a fixture

from vantorel_community import CoverageMap

django = pytest.importorskip("django", reason="scripts/setup installs django")

DOCUMENT = {
    "openapi": "3.1.0",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/upload": {
            "post": {
                "requestBody": {
                    "required": True,
                    "content": {
                        "multipart/form-data": {
                            "schema": {
                                "type": "object",
                                "required": ["name"],
                                "properties": {
                                    "name": {"type": "string", "minLength": 2},
                                    "count": {"type": "integer", "maximum": 10},
                                    "file": {"type": "string", "maxLength": 4},
                                },
                            }
                        }
                    },
                },
                "responses": {"201": {"description": "made"}},
            }
        }
    },
}

LOST = (
    "request body not recorded: the view read it through request.POST or request.FILES, and the "
    "request's input kept no copy of the bytes sent"
)


def uploaded(content):
    file = io.BytesIO(content)
    file.name = "notes.txt"
    return file


# Form data sent as multipart (the test clients' default): a valid form, one that breaks two
# keywords, and one with a file.
FORMS = [
    lambda: {"name": "ab", "count": "3"},
    lambda: {"name": "a", "count": "30"},
    lambda: {"name": "abc", "file": uploaded(b"too long")},
]


def url_module(view):
    from django.urls import path

    urls = types.ModuleType("body_test_urls")
    urls.urlpatterns = [path("upload", view)]
    return urls


def django_view(reads_form):
    from django.http import JsonResponse
    from django.views.decorators.csrf import csrf_exempt

    @csrf_exempt
    def upload(request):
        if reads_form:
            fields = dict(request.POST.items())
            fields.update({name: f.read().decode() for name, f in request.FILES.items()})
        return JsonResponse({"id": 1}, status=201)

    return upload


def drf_view(reads_form):
    pytest.importorskip("rest_framework", reason="Django REST framework is not installed")
    from rest_framework.renderers import JSONRenderer
    from rest_framework.response import Response
    from rest_framework.views import APIView

    class Upload(APIView):
        authentication_classes = []
        permission_classes = []
        renderer_classes = [JSONRenderer]

        def post(self, request):
            if reads_form:
                dict(request.data.items())
            return Response({"id": 1}, status=201)

    return Upload.as_view()


def send_sync(coverage, make_client, view):
    from django.test import override_settings

    client = coverage.django.track_client(make_client())
    with override_settings(ROOT_URLCONF=url_module(view)):
        for form in FORMS:
            assert client.post("/upload", form()).status_code == 201


def send_async(coverage, make_client, view):
    from django.test import override_settings

    client = coverage.django.track_client(make_client())

    async def main():
        for form in FORMS:
            assert (await client.post("/upload", form())).status_code == 201

    with override_settings(ROOT_URLCONF=url_module(view)):
        asyncio.run(main())


def record_built_requests(coverage, make_client, view):
    """DjangoPlugin.record with requests that the view has already read."""
    from django.test import RequestFactory

    for form in FORMS:
        request = RequestFactory().post("/upload", form())
        response = view(request)
        coverage.django.record(request, response)


def django_client():
    from django.test import Client

    return Client()


def django_async_client():
    from django.test import AsyncClient

    return AsyncClient()


def drf_client():
    from rest_framework.test import APIClient

    return APIClient()


DRF_SETTINGS = {"REST_FRAMEWORK": {"UNAUTHENTICATED_USER": None, "UNAUTHENTICATED_TOKEN": None}}

CLIENTS = {
    "client": (send_sync, django_client, django_view),
    "async client": (send_async, django_async_client, django_view),
    "record": (record_built_requests, None, django_view),
    "drf api client": (send_sync, drf_client, drf_view),
}


def body_report(coverage):
    report = coverage.operation_report("POST", "/upload")
    return {"hits": report["hits"], "errors": report["errors"], "body": report["parameters"]}


@pytest.mark.parametrize("kind", CLIENTS)
def test_a_body_read_as_a_form_counts_as_one_never_touched(django_settings, kind):
    from django.test import override_settings

    send, make_client, view = CLIENTS[kind]
    reports = {}
    with override_settings(**DRF_SETTINGS):
        for reads_form in (True, False):
            coverage = CoverageMap.from_dict(DOCUMENT)
            send(coverage, make_client, view(reads_form))
            reports[reads_form] = body_report(coverage)
    assert reports[True] == reports[False]
    [body] = reports[True]["body"]
    assert reports[True]["hits"] == 3 and reports[True]["errors"] == []
    assert body["hits"] == 3 and body["media_type"] == "multipart/form-data"
    # minLength and maximum both passed and failed, so only the partly covered keywords are listed.
    assert body["coverage"]["covered"] == 6
    outcomes = {k["schema_path"]: (k["valid"], k["invalid"]) for k in body["keywords"]}
    assert outcomes == {"/properties/count/type": (2, 0), "/properties/file/maxLength": (0, 1), "/required": (3, 0)}


class RawPostDataException(Exception):
    """Stands in for Django's: the converter knows it by its name."""


class UnreadBody:
    """A request whose body was read as a form and whose input is nowhere to be found."""

    method = "POST"
    path = "/upload"
    META = {"QUERY_STRING": "", "CONTENT_TYPE": "multipart/form-data; boundary=B"}

    @property
    def body(self):
        raise RawPostDataException("You cannot access body after reading from request's data stream")


def server_request(django_settings):
    """A request read as a form whose input, as on a real server, keeps no copy of the bytes."""
    from django.core.handlers.wsgi import WSGIRequest
    from django.test import RequestFactory

    environ = RequestFactory().post("/upload", FORMS[0]()).environ
    sent = environ["wsgi.input"].read()
    request = WSGIRequest({**environ, "wsgi.input": io.BufferedReader(io.BytesIO(sent))})
    assert request.POST["name"] == "ab"
    return request


@pytest.mark.parametrize("make_request", [lambda settings: UnreadBody(), server_request], ids=["no input", "server"])
def test_a_body_no_input_holds_is_named_in_the_reports(django_settings, make_request):
    from django.http import JsonResponse

    coverage = CoverageMap.from_dict(DOCUMENT)
    coverage.django.record(make_request(django_settings), JsonResponse({"id": 1}, status=201))
    report = coverage.operation_report("POST", "/upload")
    assert report["hits"] == 1 and report["errors"] == [LOST]
    assert report["parameters"][0]["hits"] == 0
    assert LOST in coverage.generate_json_report()
    # The message travels with the counts to a controller.
    merged = CoverageMap.from_dict(DOCUMENT)
    merged.merge_counts(coverage.export_counts())
    assert merged.operation_report("POST", "/upload")["errors"] == [LOST]


def test_an_unrelated_failure_of_body_still_raises(django_settings):
    class Broken(UnreadBody):
        @property
        def body(self):
            raise LookupError("not a form")

    coverage = CoverageMap.from_dict(DOCUMENT)
    with pytest.raises(LookupError, match="^not a form$"):
        coverage.django.record(Broken())
    assert coverage.operation_report("POST", "/upload")["hits"] == 0
