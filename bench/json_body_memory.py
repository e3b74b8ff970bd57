"""Peak memory of one record() whose request carries a large JSON body.

Each shape runs in a process of its own: the map is built and the body made, then one record() of
a POST with the body; the figure is the process's peak resident size during that record() above
its resident size just before it, in MB (10^6 bytes) and as a multiple of the body's size.

    PYTHONPATH=build/py/python .venv/bin/python bench/json_body_memory.py [--mb 25]

Shapes: "numbers", an array of small numbers (one digit each, 2 bytes a number with its comma);
"objects", an array of small objects ({"id":1234,"name":"pet-1234","ok":true}).
"""

import argparse
import json
import resource
import subprocess
import sys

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


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, body):
        self.method = "POST"
        self.url = "http://localhost/items"
        self.headers = {"Content-Type": "application/json"}
        self.body = body


def make_body(shape, size):
    if shape == "numbers":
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

    coverage = vantorel_community.CoverageMap.from_dict(DOCUMENT)
    body = make_body(shape, int(mb * 1e6))
    before = resident_mb()
    coverage.record(Request(body))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3
    over = peak - before
    print(json.dumps({"shape": shape, "body_mb": len(body) / 1e6, "peak_over_mb": over}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=25.0)
    parser.add_argument("--child", choices=["numbers", "objects"])
    args = parser.parse_args()
    if args.child:
        child(args.child, args.mb)
        return
    for shape in ("numbers", "objects"):
        out = subprocess.run([sys.executable, __file__, "--child", shape, "--mb", str(args.mb)], check=True,
                             capture_output=True, text=True).stdout
        r = json.loads(out)
        print(f"{shape:8s} body {r['body_mb']:6.1f} MB  peak over baseline {r['peak_over_mb']:8.1f} MB "
              f"({r['peak_over_mb'] / r['body_mb']:5.1f} x the body)")


if __name__ == "__main__":
    main()
