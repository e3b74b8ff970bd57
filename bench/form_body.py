"""Recording cost of plain form bodies: CoverageMap.record of a form-urlencoded and a multipart body.

A POST of an ordinary form (a name, an age, a list of tags, a flag) as application/x-www-form-urlencoded
and as multipart/form-data, against a document whose body schema composes nothing: what every form
body pays for reading its fields; and (`union`) one field of a list-or-text union sent as `v=5`.
Under callgrind, two counts give the instructions per interaction:

    PYTHONPATH=build/py/python PYTHONHASHSEED=0 valgrind --tool=callgrind --callgrind-out-file=/tmp/a \\
        .venv/bin/python bench/form_body.py --kind form --count 3000   # and --count 1000; (a - b) / 2000

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import time

import vantorel_community

BOUNDARY = "B0undary"
FIELDS = [("name", "Rex"), ("age", "7"), ("tags", "good"), ("tags", "dog"), ("vaccinated", "true")]
SCHEMA = {
    "type": "object",
    "properties": {
        "name": {"type": "string", "maxLength": 40},
        "age": {"type": "integer", "minimum": 0},
        "tags": {"type": "array", "items": {"type": "string"}},
        "vaccinated": {"type": "boolean"},
    },
    "required": ["name"],
}
# FastAPI's Union[list[int], Literal["all"]] as a form field: a lone value reads both as a list and as
# a text, and the body is read once more when the first reading is refused.
UNION = {"type": "object", "properties": {"v": {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "string", "const": "all"}]}}}
DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "forms", "version": "1"},
    "paths": {
        "/pets": {
            "post": {
                "requestBody": {
                    "content": {
                        "application/x-www-form-urlencoded": {"schema": SCHEMA},
                        "multipart/form-data": {"schema": SCHEMA},
                    }
                },
                "responses": {"201": {"description": "made"}},
            }
        },
        "/choices": {
            "post": {
                "requestBody": {"content": {"application/x-www-form-urlencoded": {"schema": UNION}}},
                "responses": {"201": {"description": "made"}},
            }
        },
    },
}


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, headers, body, url="http://localhost/pets"):
        self.method = "POST"
        self.url = url
        self.headers = headers
        self.body = body


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self):
        self.status_code = 201
        self.elapsed = 0.001
        self.headers = {}
        self.body = None


def multipart_body():
    lines = []
    for name, value in FIELDS:
        lines += [f"--{BOUNDARY}", f'Content-Disposition: form-data; name="{name}"', "", value]
    lines.append(f"--{BOUNDARY}--")
    return ("\r\n".join(lines) + "\r\n").encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=100_000)
    parser.add_argument("--kind", choices=["form", "multipart", "union"], help="only this body (one run per kind under callgrind)")
    args = parser.parse_args()

    form = Request({"Content-Type": "application/x-www-form-urlencoded"}, "&".join(f"{k}={v}" for k, v in FIELDS).encode())
    multipart = Request({"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}, multipart_body())
    union = Request({"Content-Type": "application/x-www-form-urlencoded"}, b"v=5", "http://localhost/choices")
    response = Response()
    coverage = vantorel_community.CoverageMap.from_dict(DOCUMENT)
    record = coverage.record
    for kind, request in (("form", form), ("multipart", multipart), ("union", union)):
        if args.kind not in (None, kind):
            continue
        start = time.perf_counter()
        for _ in range(args.count):
            record(request, response)
        elapsed = time.perf_counter() - start
        print(f"{kind:10} {elapsed / args.count * 1e6:8.2f} us per interaction ({args.count} interactions)")


if __name__ == "__main__":
    main()
