"""FastAPI's form union `Union[list[int], Literal["all"]]`, as a form and as a multipart field of a
real application, recorded through its test client: the application's answer and the map's verdict
on the field agree. (FastAPI reads a union holding a list as a list always, so it refuses `v=all`,
which its own document allows; that request is left out, as the map follows the document.)"""

import json
import warnings
from typing import Annotated, Literal, Union

import pytest

fastapi = pytest.importorskip("fastapi", reason="scripts/setup installs fastapi")
pytest.importorskip("python_multipart", reason="scripts/setup installs python-multipart")
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from fastapi.testclient import TestClient

from vantorel_community import CoverageMap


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
