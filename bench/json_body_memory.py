"""Peak memory of one record() whose request or response carries a large JSON body.

Each shape runs in a process of its own: the map is built and the body made, then one record() with
the body; the figure is the process's peak resident size during that record() above its resident size
just before it, in MB (10^6 bytes) and as a multiple of the body's size, and the record()'s CPU time.

    PYTHONPATH=build/py/python .venv/bin/python bench/json_body_memory.py [--mb 25] [--shapes numbers,...]

Shapes: "numbers", a request body that is an array of small numbers (one digit each, 2 bytes a number
with its comma); "objects", an array of small objects ({"id":1234,"name":"pet-1234","ok":true});
"numbers-response", the numbers as the response of an operation whose body is an array of integers
(every item passes); "failing-items", the numbers as the response of the bundled pet shop's
GET /v1/pets, an array of Pet objects through $ref (every item fails); "failing-inline-items", the
same against an array whose item schema, like Pet's, is written inline.
"""

import argparse
import json
import pathlib
import resource
import subprocess
import sys
import time

DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "bodies", "version": "1"},
    "paths": {
        "/items": {
            "post": {
                "requestBody": {
                    "content": {
                        "application/json": {
                            "schema": {
                                "type": "array",
                                "items": {
                                    "anyOf": [
                                        {"type": "integer", "minimum": 0},
                                        {"type": "object", "properties": {"id": {"type": "integer"}}},
                                    ]
                                },
                            }
                        }
                    }
                },
                "responses": {"200": {"description": "ok"}},
            }
        }
    },
}


PET = {
    "type": "object",
    "required": ["id", "name", "species", "status"],
    "properties": {
        "id": {"type": "integer", "minimum": 1},
        "name": {"type": "string", "minLength": 1, "maxLength": 40},
        "species": {"type": "string", "enum": ["dog", "cat", "bird", "fish"]},
        "status": {"type": "string", "enum": ["available", "pending", "sold"]},
    },
}


def response_operation(items):
    schema = {"type": "array", "items": items}
    return {"get": {"responses": {"200": {"description": "ok", "content": {"application/json": {"schema": schema}}}}}}


RESPONSE_DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "bodies", "version": "1"},
    "paths": {"/items": response_operation({"type": "integer"}), "/pets": response_operation(PET)},
}

PET_SHOP = pathlib.Path(__file__).resolve().parent.parent / "examples" / "petstore" / "openapi.yaml"


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, body, method="POST", url="http://localhost/items"):
        self.method = method
        self.url = url
        self.headers = {"Content-Type": "application/json"} if body is not None else {}
        self.body = body


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self, body):
        self.status_code = 200
        self.elapsed = 0.001
        self.headers = {"Content-Type": "application/json"}
        self.body = body


def make_body(shape, size):
    if shape != "objects":
        unit = b"1,2,3,4,5,6,7,8,9,0,"
    else:
        unit = b'{"id":1234,"name":"pet-1234","ok":true},'
    body = bytearray(b"[")
    body += unit * (size // len(unit))
    body[-1:] = b"]"
    return bytes(body)


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 1e6


def child(shape, mb):
    import vantorel_community

    body = make_body(shape, int(mb * 1e6))
    if shape == "failing-items":
        coverage = vantorel_community.CoverageMap.from_path(str(PET_SHOP))
        exchange = (Request(None, "GET", "http://localhost/v1/pets"), Response(body))
    elif shape in ("numbers-response", "failing-inline-items"):
        coverage = vantorel_community.CoverageMap.from_dict(RESPONSE_DOCUMENT)
        url = "http://localhost/items" if shape == "numbers-response" else "http://localhost/pets"
        exchange = (Request(None, "GET", url), Response(body))
    else:
        coverage = vantorel_community.CoverageMap.from_dict(DOCUMENT)
        exchange = (Request(body),)
    before = resident_mb()
    start = time.process_time()
    coverage.record(*exchange)
    seconds = time.process_time() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3
    over = peak - before
    print(json.dumps({"shape": shape, "body_mb": len(body) / 1e6, "peak_over_mb": over, "seconds": seconds}))


SHAPES = ["numbers", "objects", "numbers-response", "failing-items", "failing-inline-items"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=25.0)
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--child", choices=SHAPES)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.mb)
        return
    for shape in args.shapes.split(","):
        out = subprocess.run([sys.executable, __file__, "--child", shape, "--mb", str(args.mb)], check=True,
                             capture_output=True, text=True).stdout
        r = json.loads(out)
        print(f"{shape:16s} body {r['body_mb']:6.1f} MB  peak over baseline {r['peak_over_mb']:8.1f} MB "
              f"({r['peak_over_mb'] / r['body_mb']:5.1f} x the body)  {r['seconds']:6.2f} s")


if __name__ == "__main__":
    main()
