"""FastAPI's form union `Union[list[int], Literal["all"]]`, as a form and as a multipart field of a
real application, recorded through its test client: the application's answer and the map's verdict
on the field agree. (FastAPI reads a union holding a list as a list always, so it refuses `v=all`,
which its own document allows; that request is left out, as the map follows the document.)"""

import functools
import json
import warnings
from typing import Annotated, Literal, Union

import pytest

fastapi = pytest.importorskip("fastapi", reason="scripts/setup installs fastapi")
pytest.importorskip("python_multipart", reason="scripts/setup installs python-multipart")
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from fastapi.testclient import TestClient

from test_union_members import PLACES, whole_verdict
from vantorel_community import CoverageMap

pydantic = pytest.importorskip("pydantic", reason="fastapi installs pydantic")


def application():
    app = fastapi.FastAPI()

    @app.post("/form")
    def form(v: Annotated[Union[list[int], Literal["all"]], fastapi.Form()]):
        return {"v": v}

    @app.post("/upload")
    def upload(
        v: Annotated[Union[list[int], Literal["all"]], fastapi.Form()],
        f: Annotated[Union[fastapi.UploadFile, None], fastapi.File()] = None,
    ):
        return {"v": v}

    return app


def field_verdict(coverage, path):
    report = json.loads(coverage.generate_json_report())
    [operation] = [op for op in report["operations"] if op["path"] == path]
    [body] = operation["parameters"]
    rows = {row["schema_path"].rpartition("/properties/")[2]: row for row in body.get("keywords", [])}
    row = rows.get("v/anyOf")
    assert row is not None, "the field's union was not reached"
    return "invalid" if row.get("invalid", 0) else "valid"


VALUES = [["5"], ["1", "2"], ["some"], ["1", "a"]]


@pytest.mark.parametrize("media", ["form", "multipart"])
@pytest.mark.parametrize("values", VALUES, ids="-".join)
def test_fastapi_form_union_answer_and_verdict_agree(media, values):
    app = application()
    coverage = CoverageMap.from_dict(app.openapi())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        client = coverage.httpx.track_client(TestClient(app))
    if media == "form":
        body = "&".join(f"v={value}" for value in values)
        answer = client.post("/form", content=body, headers={"content-type": "application/x-www-form-urlencoded"})
        path = "/form"
    else:
        answer = client.post("/upload", files=[("v", (None, value)) for value in values])
        path = "/upload"
    assert answer.status_code in (200, 422)
    assert field_verdict(coverage, path) == ("valid" if answer.status_code == 200 else "invalid")


# FastAPI's optional union of form models, `TextForm | ListForm | None = Form()`, whose models read the
# member `value` differently (a text, a list of texts): the request taking either model is read by that
# model's own members, wherever the union of models sits. The outer unions: FastAPI's own (an allOf of an
# anyOf beside a `not` of the members), a null branch, an empty-object branch, and a one-branch oneOf with
# a discriminator; the flat union besides. Each on a form and a multipart body, an exploded query object
# and a deepObject parameter, with the models in either order. FastAPI answers the bodies; the query
# roads carry the same fields, which the server reads by the same models.
class TextForm(pydantic.BaseModel):
    kind: Literal["text"]
    value: str


class ListForm(pydantic.BaseModel):
    kind: Literal["list"]
    value: list[str]


@functools.cache
def models_application(order):
    first, second = (TextForm, ListForm) if order == "text-first" else (ListForm, TextForm)
    app = fastapi.FastAPI()

    @app.post("/models")
    def models(data: Annotated[Union[first, second, None], fastapi.Form()] = None):
        return {"kind": data.kind if data else None}

    return app


def refs(order):
    names = ["TextForm", "ListForm"] if order == "text-first" else ["ListForm", "TextForm"]
    return [{"$ref": f"#/components/schemas/{name}"} for name in names]


OUTER_UNIONS = {
    "fastapi": None,  # the application's own body schema
    "null": lambda models: {"anyOf": [{"type": "null"}, {"anyOf": models}]},
    "empty-object": lambda models: {"anyOf": [{"maxProperties": 0}, {"anyOf": models}]},
    "typed-empty-object": lambda models: {"anyOf": [{"type": "object", "maxProperties": 0}, {"anyOf": models}]},
    "discriminated": lambda models: {"oneOf": [{"anyOf": models}], "discriminator": {"propertyName": "kind"}},
    "flat": lambda models: {"anyOf": models},
}
MODEL_BODIES = [
    [("kind", "text"), ("value", "a")],
    [("kind", "list"), ("value", "a"), ("value", "b")],
    [("kind", "list"), ("value", "a")],
    [("kind", "text"), ("value", "a"), ("value", "b")],
    [("kind", "list")],
    [("kind", "text")],
    [("kind", "other"), ("value", "a")],
]


@functools.cache
def models_answer(order, media, pairs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        client = TestClient(models_application(order))
    if media == "multipart":
        answer = client.post("/models", files=[(name, (None, value)) for name, value in pairs])
    else:
        body = "&".join(f"{name}={value}" for name, value in pairs)
        answer = client.post("/models", content=body, headers={"content-type": "application/x-www-form-urlencoded"})
    assert answer.status_code in (200, 422)
    return "valid" if answer.status_code == 200 else "invalid"


def models_document(order, outer, place):
    document = models_application(order).openapi()
    body = document["paths"]["/models"]["post"]["requestBody"]["content"]["application/x-www-form-urlencoded"]
    schema = body["schema"] if OUTER_UNIONS[outer] is None else OUTER_UNIONS[outer](refs(order))
    made = PLACES[place][0](schema)
    made["components"] = document["components"]
    return made


def model_rows():
    for place in ("form", "multipart", "query-exploded", "deepObject"):
        for outer in OUTER_UNIONS:
            # A parameter whose schema names no type at all is read one way (and an exploded one as a
            # list): the untyped empty-object branch is a body's alone.
            if outer == "empty-object" and place not in ("form", "multipart"):
                continue
            for order in ("text-first", "list-first"):
                for pairs in MODEL_BODIES:
                    sent = "&".join(f"{k}={v}" for k, v in pairs)
                    yield pytest.param(place, outer, order, pairs, id=f"{place}-{outer}-{order}-{sent}")


@pytest.mark.parametrize(("place", "outer", "order", "pairs"), list(model_rows()))
def test_a_union_of_form_models_in_an_outer_union_reads_each_models_members(place, outer, order, pairs):
    members = [(name, [value for n, value in pairs if n == name]) for name in dict(pairs)]
    answer = models_answer(order, "multipart" if place == "multipart" else "form", tuple(pairs))
    if place == "deepObject" and pairs[0] == ("kind", "text") and len(members[-1][1]) > 1:
        answer = "invalid"  # a deepObject member sent twice is the list of both, which TextForm refuses
    assert whole_verdict(models_document(order, outer, place), *PLACES[place][1](members)) == (answer, [])
