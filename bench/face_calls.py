"""Cost of each record() of one value, call by call, against costly patterns whose values are refused
on their face, sent again, or cut.

Each row is a fresh map of one operation and one value (a query parameter, or a JSON body of many
items), recorded --calls times. The figures are the CPU time of the first call, of the second, and the
median of the calls after those, each with how many of its checks were cut short. Instructions per
call: run a row under callgrind with --calls 1 and --calls 2 (the second call is their difference):

    valgrind --tool=callgrind --callgrind-out-file=/dev/null \\
        --toggle-collect='vantorel::python::coverage_map_record(_object*, _object* const*, long, _object*)' \\
        .venv/bin/python bench/face_calls.py --only NAME --calls 1

    PYTHONPATH=build/py/python .venv/bin/python bench/face_calls.py [--calls 6] [--only NAME]
"""

import argparse
import json
import statistics
import time
import urllib.parse

import vantorel_community

WORDS = r"^(\w{1,20}\s?){1,%d}$"
IPV4S = r"^((25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3},?){1,5000}$"
UUIDS = r"^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,2000}$"
IAM = r"^([^/]([!-~]+/){1,511})?[A-Za-z0-9_+=,.@-]{1,64}$"
# Eight classes of their own, a character of each.
CLASSES = r"\p{Lu}\p{Ll}\p{N}\p{Lo}\p{Sm}\p{Pd}\p{Mn}\p{Sc}"
OF_EACH = "Aa1\u4e2d+-\u0301$"


def runs(size, count, separator):
    return ("x" * max(size // count - 1, 1) + separator) * count


def ipv4s(size):
    return ",".join(f"{i % 256}.{i * 7 % 256}.25{i % 6}.{i % 200}" for i in range(max(size // 14, 1)))


def upper_uuids(count, start):
    """`count` UUIDs from `start`, their hexadecimal letters upper-case (which the pattern refuses)."""
    return ",".join(f"{i:08X}-0000-4000-8000-{i:012X}" for i in range(start, start + count))


def cut_uuid_lists(call):
    """300 lists of UUIDs of 600 bytes, each cut short in its last UUID, new on every call."""
    lists = []
    for k in range(300):
        base = (call * 300 + k) * 17
        lists.append(",".join(f"{base + i:08x}-0000-4000-8000-{base + i:012x}" for i in range(17))[:600])
    return lists


def chain(patterns):
    """An if/else chain: each pattern's `if` leads to the next in its `else`."""
    schema = {"type": "string", "pattern": patterns[-1]}
    for pattern in reversed(patterns[:-1]):
        schema = {"if": {"pattern": pattern}, "then": {"type": "string"}, "else": schema}
    return schema


# name: (query schema or None, value for the query, or (body schema, body) for a JSON body; a body may
# be a function of the call's index, for new values on every call)
ROWS = {
    "anyOf of 20 word patterns, 8 KB refused by its '!'": (
        {"anyOf": [{"type": "string", "pattern": WORDS % (2000 + i)} for i in range(20)]},
        "word " * 1638 + "!",
    ),
    "if/else chain of 40 word patterns, 40 KB of letters refused by its '!'": (
        chain([WORDS % (2000 + i) for i in range(40)]),
        "ab" * 20000 + "!",
    ),
    "3,000 upper-case UUID lists of 10 (body items)": (
        None,
        ({"type": "array", "items": {"type": "string", "pattern": UUIDS}}, [upper_uuids(10 + i % 3, 0xABC000 + 16 * i) for i in range(3000)]),
    ),
    "two runs of letters, 8 KB refused": ({"type": "string", "pattern": r"[a-z]{0,999}[a-y]{0,999}z"}, "ab" * 4096),
    "two runs of letters, 8 KB allowed": ({"type": "string", "pattern": r"[a-z]{0,999}[a-y]{0,999}z"}, "ab" * 4095 + "az"),
    "two runs of any character, 8 KB refused": ({"type": "string", "pattern": r".{0,1000}x.{0,1000}y"}, "ab" * 4096),
    "copies of one run, 8 KB refused": ({"type": "string", "pattern": r"(a{1,30}){1,30}b"}, "a" * 8192),
    "IAM path, 64 KB refused": ({"type": "string", "pattern": IAM}, "a" + runs(65536, 511, "/") + "name "),
    "IPv4 list, 64 KB allowed": ({"type": "string", "pattern": IPV4S}, ipv4s(65536)),
    "IPv4 list, 64 KB refused by its last byte": ({"type": "string", "pattern": IPV4S}, ipv4s(65536) + "!"),
    "runs of 21 letters, 22 KB (two copies each)": (
        {"type": "string", "pattern": WORDS % 2000},
        ("a" * 21 + " ") * 1000 + "a" * 21,
    ),
    # One run fewer: 2,000 copies, which the pattern allows; only the splits among them tell.
    "runs of 21 letters, 22 KB, 2,000 copies (cut)": (
        {"type": "string", "pattern": WORDS % 2000},
        ("a" * 21 + " ") * 999 + "a" * 21,
    ),
    "words anchored at the end only, 8 KB allowed": ({"type": "string", "pattern": r"(\w{1,20}\s?){1,2000}!$"}, "word " * 1638 + "!"),
    "words anchored at the end only, 64 KB allowed": ({"type": "string", "pattern": r"(\w{1,20}\s?){1,2000}!$"}, "word " * 13107 + "!"),
    "words anchored at both ends, 1 KB allowed": (
        {"type": "string", "pattern": WORDS % 2000},
        " ".join(["abcdefghijklmnopqrst"] * 50),
    ),
    "300 UUID lists of 600 bytes cut short, new each call (body items)": (
        None,
        ({"type": "array", "items": {"type": "string", "pattern": UUIDS}}, cut_uuid_lists),
    ),
    "base64 with padding, 80 KB allowed": (
        {"type": "string", "pattern": r"^(?:[A-Za-z0-9+/]{4}){1,20000}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"},
        "QUJD" * 19999 + "QQ==",
    ),
    "0x and 32,768 hex pairs, 64 KB allowed": ({"type": "string", "pattern": r"^0x(?:[0-9a-fA-F]{2}){1,32768}$"}, "0x" + "ab" * 32768),
    "pairs or triples, 60 KB allowed": ({"type": "string", "pattern": r"^(?:a{2}|a{3}){1,30000}$"}, "a" * 60000),
    "words anchored at both ends, 40 KB allowed": ({"type": "string", "pattern": WORDS % 2000}, "abcdefghijklmnopqrst" * 2000),
    "anyOf of 20 words anchored at both ends, 64 KB of letters": (
        {"anyOf": [{"type": "string", "pattern": WORDS % (2000 + i)} for i in range(20)]},
        "a" * 65536,
    ),
    # Classes of their own and few copies or none: the face test answers, with no automaton made.
    "eight classes, five copies, 40 characters allowed": ({"type": "string", "pattern": f"^(?:{CLASSES}){{1,5}}$"}, OF_EACH * 5),
    "eight classes, five copies, refused by its last": ({"type": "string", "pattern": f"^(?:{CLASSES}){{1,5}}$"}, OF_EACH[:-1] + "!"),
    "128 classes, seven copies, refused by its last": (
        {"type": "string", "pattern": f"^(?:{CLASSES * 16}){{1,7}}$"},
        OF_EACH * 15 + OF_EACH[:-1] + "!",
    ),
    "32 classes, no copies, one character refused": ({"type": "string", "pattern": f"^(?:{CLASSES * 4})$"}, "a"),
}


def document(query, body):
    operation = {"responses": {"200": {"description": "ok"}}}
    if query is not None:
        operation["parameters"] = [{"name": "q", "in": "query", "schema": query}]
    if body is not None:
        operation["requestBody"] = {"content": {"application/json": {"schema": body}}}
    return {"openapi": "3.1.0", "info": {"title": "faces", "version": "1"}, "paths": {"/items": {"post": operation}}}


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, url, body):
        self.method = "POST"
        self.url = url
        self.headers = {"Content-Type": "application/json"} if body is not None else {}
        self.body = body


def cut_count(coverage):
    (operation,) = coverage.operation_reports()
    return sum(entry.get("cut_short", 0) for entry in operation["parameters"])


def measure(name, calls):
    query, value = ROWS[name]
    if query is None:
        body_schema, body = value
        coverage = vantorel_community.CoverageMap.from_dict(document(None, body_schema))
        bodies = body if callable(body) else lambda call: body
        requests = [Request("http://localhost/items", json.dumps(bodies(call)).encode()) for call in range(calls)]
    else:
        coverage = vantorel_community.CoverageMap.from_dict(document(query, None))
        requests = [Request("http://localhost/items?q=" + urllib.parse.quote(value, safe=""), None)] * calls
    times, cuts = [], []
    for request in requests:
        before = cut_count(coverage)
        start = time.process_time()
        coverage.record(request)
        times.append(time.process_time() - start)
        cuts.append(cut_count(coverage) - before)
    figures = [f"call 1 {times[0] * 1e3:8.2f} ms{' cut' if cuts[0] else ''}"]
    if calls > 1:
        figures.append(f"call 2 {times[1] * 1e3:8.2f} ms{' cut' if cuts[1] else ''}")
    if calls > 2:
        later = times[2:]
        figures.append(f"later {statistics.median(later) * 1e3:8.2f} ms ({sum(1 for c in cuts[2:] if c)} of {len(later)} cut)")
    print(f"{name:62s} " + "   ".join(figures), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=6)
    parser.add_argument("--only", choices=sorted(ROWS))
    args = parser.parse_args()
    for name in [args.only] if args.only else ROWS:
        measure(name, args.calls)


if __name__ == "__main__":
    main()
