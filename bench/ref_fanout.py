"""Reference fan-out: the cost of record() and suggestions() on schemas whose references fan out.

A chain of component schemas s0..sD, each an allOf (or anyOf) of two $refs to the one below, reaches
s0 2^D times over at one value. The document uses s_D as a query parameter, as the request body and as
the response body; one exchange with a one-byte body ("1") and ?n=7 is recorded, then suggestions()
is asked for. Figures are milliseconds of CPU time per call (process time, so that other work on the
machine disturbs them little), the best of --repeat calls; each map is new, so that every call does
the whole work. The "loop" shape adds to every level a reference back to itself: a cycle the check
must cut, which keeps the walk from reusing what it found, so that the per-value budget ends it and
the reports mark the counts (partial_counts).

    PYTHONPATH=build/py/python .venv/bin/python bench/ref_fanout.py [--depths 20,22,24,26,28,30] [--repeat 3]

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import time

from vantorel_community import CoverageMap


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self):
        self.method = "POST"
        self.url = "http://localhost/x?n=7"
        self.headers = {"Content-Type": "application/json"}
        self.body = b"1"


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self):
        self.status_code = 200
        self.elapsed = 0.001
        self.headers = {"Content-Type": "application/json"}
        self.body = b"1"


def document(depth, combinator, loop):
    schemas = {"s0": {"type": "integer"}}
    for i in range(1, depth + 1):
        branches = [{"$ref": f"#/components/schemas/s{i - 1}"}] * 2
        if loop:
            branches = branches + [{"$ref": f"#/components/schemas/s{i}"}]
        schemas[f"s{i}"] = {combinator: branches}
    top = {"$ref": f"#/components/schemas/s{depth}"}
    return {
        "openapi": "3.1.0",
        "info": {"title": "fan-out", "version": "1"},
        "paths": {
            "/x": {
                "post": {
                    "parameters": [{"name": "n", "in": "query", "schema": top}],
                    "requestBody": {"content": {"application/json": {"schema": top}}},
                    "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": top}}}},
                }
            }
        },
        "components": {"schemas": schemas},
    }


def cpu_ms(call):
    start = time.process_time()
    call()
    return (time.process_time() - start) * 1e3


def measure(depth, combinator, loop, repeat):
    record_ms = []
    suggestions_ms = []
    partial = False
    for _ in range(repeat):
        coverage = CoverageMap.from_dict(document(depth, combinator, loop))
        record_ms.append(cpu_ms(lambda: coverage.record(Request(), Response())))
        suggestions_ms.append(cpu_ms(coverage.suggestions))
        partial = any(d["kind"] == "partial_counts" for d in coverage.diagnostics())
    return min(record_ms), min(suggestions_ms), partial


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", default="20,22,24,26,28,30")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    depths = [int(d) for d in args.depths.split(",")]
    print(f"{'shape':<12}{'depth':>6}{'record ms':>12}{'suggestions ms':>16}  partial_counts")
    for combinator, loop in (("allOf", False), ("anyOf", False), ("allOf", True)):
        shape = combinator + (" loop" if loop else "")
        for depth in depths:
            record_ms, suggestions_ms, partial = measure(depth, combinator, loop, args.repeat)
            print(f"{shape:<12}{depth:>6}{record_ms:>12.2f}{suggestions_ms:>16.2f}  {'yes' if partial else 'no'}")


if __name__ == "__main__":
    main()
