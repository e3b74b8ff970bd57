"""Memory and CPU time of loading a document of many large patterns, and of the exchanges after it.

The document has one operation whose N parameters (or N `patternProperties` beside 20 named properties
of a JSON body, with --shape members) each carry a pattern of one shape, no two alike: "words"
`^(\\w{1,20}\\s?){1,1000+i}$`, whose automaton holds 100,000 to 300,000 instructions, or "lists"
`^([a-z]{2,10},?){1,200+i}$`, which the backtracking engine answers first. It prints, as one JSON line,
the CPU time of the process (all its threads) to build the map and of the first and the last of
--exchanges exchanges (each gives every parameter "hello big world foo bar", or posts a body of one
named member and one that the patterns match), the peak and resident size after the build and after the
exchanges (from /proc/self/status, so that the native heap counts), and how many values were cut.

    PYTHONPATH=build/py/python .venv/bin/python bench/pattern_load.py --count 200 --shape words

Run one shape per process: a peak size is the process's own.
"""

import argparse
import json
import time
import urllib.parse

import vantorel_community

SHAPES = {"words": lambda i: rf"^(\w{{1,20}}\s?){{1,{1000 + i}}}$", "lists": lambda i: rf"^([a-z]{{2,10}},?){{1,{200 + i}}}$"}


class Request:
    def __init__(self, url, method="GET", body=None, headers=None):
        self.method, self.url, self.body, self.headers = method, url, body, headers or {}


def memory():
    sizes = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                sizes["peak_mb" if key == "VmHWM" else "resident_mb"] = int(value.split()[0]) // 1024
    return sizes


def document_and_request(count, shape, members):
    patterns = [SHAPES[shape](i) for i in range(count)]
    if not members:
        operation = {"parameters": [{"name": f"q{i}", "in": "query", "schema": {"type": "string", "pattern": p}}
                                    for i, p in enumerate(patterns)]}
        value = urllib.parse.quote("hello big world foo bar")
        request = Request("http://h/items?" + "&".join(f"q{i}={value}" for i in range(count)))
        method = "get"
    else:
        schema = {"type": "object", "properties": {f"name{i}": {"type": "string"} for i in range(20)},
                  "patternProperties": {p: {"type": "string"} for p in patterns}, "additionalProperties": False}
        operation = {"requestBody": {"content": {"application/json": {"schema": schema}}}}
        body = json.dumps({"name1": "x", "hello big world": "y"}).encode()
        request = Request("http://h/items", "POST", body, {"Content-Type": "application/json"})
        method = "post"
    operation["responses"] = {"200": {"description": "ok"}}
    document = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}, "paths": {"/items": {method: operation}}}
    return document, request


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--shape", choices=[*SHAPES, "members"], default="words")
    parser.add_argument("--exchanges", type=int, default=10)
    args = parser.parse_args()
    document, request = document_and_request(args.count, "words" if args.shape == "members" else args.shape,
                                             args.shape == "members")
    out = {"count": args.count, "shape": args.shape, "document_kb": len(json.dumps(document)) // 1024}
    started = time.process_time()
    coverage = vantorel_community.CoverageMap.from_dict(document)
    out["load_s"] = round(time.process_time() - started, 3)
    out["after_load"] = memory()
    for n in range(args.exchanges):
        started = time.process_time()
        coverage.record(request)
        spent = round(time.process_time() - started, 3)
        if n == 0:
            out["first_s"] = spent
            out["after_first"] = memory()
    out["last_s"] = spent if args.exchanges else None
    out["after_last"] = memory()
    out["cut"] = sum(d.get("values", 0) for d in coverage.diagnostics() if d["kind"] == "partial_counts")
    print(json.dumps(out))


if __name__ == "__main__":
    main()
