"""What one large response leaves a thread's later small responses to pay.

A response body whose members each hold an `anyOf` of a `$ref` and a string, sent with strings, holds
back the failures of the referenced schema's checks and takes them back when the `anyOf` passes: the
tracer answers once per check and entry whether the `anyOf` covers them, in a scratch space kept per
thread. The script records small responses on a fresh thread's state, then one response of --members
members, then the same small responses again, and prints the CPU time (time.process_time) per small
`record()` before and after, the median of --rounds rounds of --count calls; the two small kinds are a
body of one such `anyOf` member ("anyOf") and one whose schema composes nothing ("plain").

With --instructions it also runs itself under valgrind's callgrind, collection on inside the module's
`record()` alone, and prints the instructions of the large response and per small `record()` before and
after it (by difference of runs that record the large one or not, with the small ones or without):

    PYTHONPATH=build/py/python .venv/bin/python bench/response_after_large.py [--instructions]

Build the module without sanitizers (scripts/configure-py's RelWithDebInfo) for figures worth quoting.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

from record import Request, Response

MEMBER = {"anyOf": [{"$ref": "#/components/schemas/Count"}, {"type": "string"}]}
HEADERS = {"Content-Type": "application/json"}
KINDS = ("anyOf", "plain")


def document(members):
    def body(schema):
        return {"200": {"description": "ok", "content": {"application/json": {"schema": schema}}}}

    large = {"type": "object", "properties": {f"m{i}": MEMBER for i in range(members)}}
    small = {"type": "object", "properties": {"a": MEMBER}}
    plain = {"type": "object", "properties": {"a": {"type": "string", "maxLength": 10}}}
    return {
        "openapi": "3.1.0",
        "info": {"title": "large response", "version": "1"},
        "paths": {
            "/large": {"get": {"responses": body(large)}},
            "/anyOf": {"get": {"responses": body(small)}},
            "/plain": {"get": {"responses": body(plain)}},
        },
        "components": {"schemas": {"Count": {"type": "integer", "minimum": 0}}},
    }


def exchange(path, body):
    return Request("GET", f"http://localhost/{path}", {}, None), Response(200, HEADERS, body)


def exchanges(members):
    large = exchange("large", json.dumps({f"m{i}": "x" for i in range(members)}).encode())
    small = {kind: exchange(kind, b'{"a": "x"}') for kind in KINDS}
    return large, small


def per_call(record, pair, count, rounds):
    """Median over rounds of the CPU seconds per record() of `pair`."""
    figures = []
    for _ in range(rounds):
        start = time.process_time()
        for _ in range(count):
            record(*pair)
        figures.append((time.process_time() - start) / count)
    return statistics.median(figures)


def cpu(args, vantorel_community):
    coverage = vantorel_community.CoverageMap.from_dict(document(args.members))
    large, small = exchanges(args.members)
    for pair in small.values():
        coverage.record(*pair)
    before = {kind: per_call(coverage.record, small[kind], args.count, args.rounds) for kind in KINDS}
    start = time.process_time()
    coverage.record(*large)
    large_s = time.process_time() - start
    after = {kind: per_call(coverage.record, small[kind], args.count, args.rounds) for kind in KINDS}
    print(f"large response of {args.members:,} members: {large_s * 1e3:,.1f} ms CPU")
    for kind in KINDS:
        print(f"small {kind:>5}: {before[kind] * 1e6:6.2f} us before, {after[kind] * 1e6:6.2f} us after "
              f"({after[kind] / before[kind]:.2f} x)")


def worker(args, vantorel_community):
    """Under callgrind: one small response of each kind, then (--large) the large one, then --count of
    the small kind given."""
    coverage = vantorel_community.CoverageMap.from_dict(document(args.members))
    large, small = exchanges(args.members)
    for pair in small.values():
        coverage.record(*pair)
    if args.large:
        coverage.record(*large)
    for _ in range(args.count):
        coverage.record(*small[args.worker])


def callgrind(args, kind, large, count):
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
                   "--toggle-collect=vantorel::python::coverage_map_record(_object*, _object* const*, long, _object*)",
                   sys.executable, __file__, "--worker", kind, "--members", str(args.members), "--count", str(count)]
        if large:
            command.append("--large")
        environment = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in out.read_text().splitlines():
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise RuntimeError("callgrind wrote no totals")


def instructions(args):
    count = args.callgrind_count
    for kind in KINDS:
        alone, with_large = callgrind(args, kind, False, 0), callgrind(args, kind, True, 0)
        before = (callgrind(args, kind, False, count) - alone) / count
        after = (callgrind(args, kind, True, count) - with_large) / count
        if kind == KINDS[0]:
            print(f"large response: {with_large - alone:,} instructions")
        print(f"small {kind:>5}: {before:,.0f} instructions before, {after:,.0f} after ({after / before:.2f} x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=20_000)
    parser.add_argument("--count", type=int, default=20_000, help="small responses per round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--instructions", action="store_true", help="also count instructions under callgrind")
    parser.add_argument("--callgrind-count", type=int, default=200, help="small responses per callgrind run")
    parser.add_argument("--worker", choices=KINDS, help=argparse.SUPPRESS)
    parser.add_argument("--large", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    import vantorel_community

    if args.worker:
        worker(args, vantorel_community)
        return
    cpu(args, vantorel_community)
    if args.instructions:
        instructions(args)


if __name__ == "__main__":
    main()
