"""An array whose items is a $ref against the same schema written inline: memory and CPU of one record().

Each run is a process of its own: the map is built from the document in one of two forms, the body
made, then one record() of an exchange carrying it; printed are the process's peak resident size during
that record() above its resident size just before it, in MB (10^6 bytes), and the record()'s CPU time.

Shapes: "pets", the pet shop's GET /v1/pets answered with a list of --pets pets (items: Pet); "objects",
a POST whose body is --mb MB of small objects ({"id":1234,"name":"pet-1234","ok":true}) against
items that are an anyOf of an integer and an object, as in bench/json_body_memory.py.

    PYTHONPATH=build/py/python .venv/bin/python bench/ref_items.py [--pets 100000] [--mb 25] [--repeat 3]

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import copy
import json
import pathlib
import resource
import subprocess
import sys
import time

# The exchange objects record() reads, as the JSON body benchmark beside this one gives them.
from json_body_memory import Request, Response, resident_mb

ROOT = pathlib.Path(__file__).resolve().parent.parent
PETSHOP = ROOT / "examples" / "petstore" / "openapi.yaml"

OBJECT_ITEMS = {
    "anyOf": [
        {"type": "integer", "minimum": 0},
        {"type": "object", "properties": {"id": {"type": "integer"}}},
    ]
}


def petshop(form):
    import yaml

    document = yaml.safe_load(PETSHOP.read_text())
    if form == "inline":
        schema = document["paths"]["/pets"]["get"]["responses"]["200"]["content"]["application/json"]["schema"]
        schema["items"] = copy.deepcopy(document["components"]["schemas"]["Pet"])
    return document


def objects_document(form):
    items = {"$ref": "#/components/schemas/Item"} if form == "ref" else OBJECT_ITEMS
    body = {"content": {"application/json": {"schema": {"type": "array", "items": items}}}}
    return {
        "openapi": "3.0.3",
        "info": {"title": "bodies", "version": "1"},
        "paths": {"/items": {"post": {"requestBody": body, "responses": {"200": {"description": "ok"}}}}},
        "components": {"schemas": {"Item": OBJECT_ITEMS}},
    }


def child(shape, form, pets, mb):
    import vantorel_community

    if shape == "pets":
        coverage = vantorel_community.CoverageMap.from_dict(petshop(form))
        items = [{"id": i + 1, "name": f"pet-{i}", "species": "dog", "age": 3, "tag": "good-boy",
                  "status": "available"} for i in range(pets)]
        body = json.dumps(items).encode()
        del items
        request, response = Request(None, "GET", "http://localhost/v1/pets"), Response(body)
    else:
        coverage = vantorel_community.CoverageMap.from_dict(objects_document(form))
        unit = b'{"id":1234,"name":"pet-1234","ok":true},'
        body = bytearray(b"[")
        body += unit * (int(mb * 1e6) // len(unit))
        body[-1:] = b"]"
        body = bytes(body)
        request, response = Request(body, "POST", "http://localhost/items"), None
    before = resident_mb()
    start = time.process_time()
    coverage.record(request, response)
    cpu = time.process_time() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3
    print(json.dumps({"body_mb": len(body) / 1e6, "peak_over_mb": peak - before, "cpu_ms": cpu * 1e3}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pets", type=int, default=100_000)
    parser.add_argument("--mb", type=float, default=25.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", nargs=2, metavar=("SHAPE", "FORM"))
    args = parser.parse_args()
    if args.child:
        child(args.child[0], args.child[1], args.pets, args.mb)
        return
    for shape in ("pets", "objects"):
        for form in ("ref", "inline"):
            runs = []
            for _ in range(args.repeat):
                out = subprocess.run([sys.executable, __file__, "--child", shape, form, "--pets", str(args.pets),
                                      "--mb", str(args.mb)], check=True, capture_output=True, text=True).stdout
                runs.append(json.loads(out))
            best = min(runs, key=lambda r: r["cpu_ms"])
            peak = min(r["peak_over_mb"] for r in runs)
            print(f"{shape:8s} {form:7s} body {best['body_mb']:6.1f} MB  peak over baseline {peak:7.1f} MB "
                  f"({peak / best['body_mb']:5.1f} x)  record() {best['cpu_ms']:8.1f} ms CPU (best of {args.repeat})")


if __name__ == "__main__":
    main()
