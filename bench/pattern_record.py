"""Cost of one record() whose query parameter is checked against a costly or a large pattern.

Each shape is a document with one operation whose query parameter `q` carries the pattern, and a
value of 8 KB and of 64 KB recorded against it (a matching value where the pattern allows one that
long, else the longest it allows followed by a byte it refuses; the patterns of real documents also
with a byte it refuses after a value it allows). The figures are the CPU time of the first record()
of the value (in parentheses: the automaton builds its states then) and the median of --repeat
calls after it; a pattern the map refuses is named with its diagnostic instead, and the calls whose
check was cut short (the engine's match limit reached) are counted.

    PYTHONPATH=build/py/python .venv/bin/python bench/pattern_record.py [--repeat 5] [--only NAME]

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo).
"""

import argparse
import statistics
import time
import urllib.parse

import vantorel_community

WORDS = [f"word{i:04d}" for i in range(2000)]

HOST = r"[A-Za-z0-9]((\.|-+)?[A-Za-z0-9]){0,252}"


def host(size):
    """252 labels joined by runs of dashes, about `size` bytes: a host name the pattern allows."""
    return "a" + ("-" * max(size // 252 - 1, 1) + "b") * 252


def runs(size, count, separator):
    """`count` runs of letters, each followed by `separator`, about `size` bytes."""
    return ("x" * max(size // count - 1, 1) + separator) * count


UUIDS = r"^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,2000}$"
IPV4S = r"^((25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3},?){1,5000}$"


def uuids(size):
    """Comma-separated UUIDs, about `size` bytes."""
    return ",".join(f"{i:08x}-0000-4000-8000-{i:012x}" for i in range(max(size // 37, 1)))


def ipv4s(size):
    """Comma-separated IPv4 addresses, about `size` bytes."""
    return ",".join(f"{i % 256}.{i * 7 % 256}.25{i % 6}.{i % 200}" for i in range(max(size // 14, 1)))


# name: (pattern, value of about `size` bytes)
SHAPES = {
    "nested counts": (r"^(a{1,100}){1,100}(a{1,100}){1,100}$", lambda size: "a" * size),
    "nested counts x4": (r"^(a{1,100}){1,100}(a{1,100}){1,100}(a{1,100}){1,100}(a{1,100}){1,100}$",
                         lambda size: "a" * size),
    "nested counts, letters": (r"^([ab]{1,100}c?){1,100}$", lambda size: "ab" * (size // 2)),
    "copies of one run": (r"(a{1,30}){1,30}b", lambda size: "a" * size),
    "host name": (r"^(([a-z0-9]|[a-z0-9][a-z0-9-]{0,61}[a-z0-9])\.){0,126}([a-z0-9]|[a-z0-9][a-z0-9-]{0,61}[a-z0-9])$",
                  lambda size: ".".join(["label-" + "x" * 50] * (size // 58))),
    "base64 of 10 KB": (r"^([A-Za-z0-9+/]{4}){0,3413}([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$",
                        lambda size: "QUJD" * (size // 4)),
    "2000 words": ("^(" + "|".join(WORDS) + ")(,(" + "|".join(WORDS) + "))*$",
                   lambda size: ",".join(WORDS[i % len(WORDS)] for i in range(size // 9))),
    # Patterns of real API documents, each with a value it allows and the same followed by a byte it
    # refuses (a list longer than the pattern allows for the last two).
    "host name, dashes": ("^" + HOST + "$", host),
    "host name, dashes, refused": ("^" + HOST + "$", lambda size: host(size) + "!"),
    "https path": (r"^https://([.\-_a-zA-Z0-9]+/?){3,1016}$", lambda size: "https://" + runs(size, 1016, "/")),
    "https path, refused": (r"^https://([.\-_a-zA-Z0-9]+/?){3,1016}$",
                            lambda size: "https://" + runs(size, 1016, "/") + " "),
    "IAM path": (r"^([^/]([!-~]+/){1,511})?[A-Za-z0-9_+=,.@-]{1,64}$", lambda size: "a" + runs(size, 511, "/") + "name"),
    "IAM path, refused": (r"^([^/]([!-~]+/){1,511})?[A-Za-z0-9_+=,.@-]{1,64}$",
                          lambda size: "a" + runs(size, 511, "/") + "name "),
    "https host/name": (r"^https:\/\/" + HOST + r"\/[a-z0-9](-?[a-z0-9]){2,62}$",
                        lambda size: "https://" + host(size) + "/abc"),
    "https host/name, refused": (r"^https:\/\/" + HOST + r"\/[a-z0-9](-?[a-z0-9]){2,62}$",
                                 lambda size: "https://" + host(size) + "/abc!"),
    "word list, refused": (r"^([a-z]{2,10},?){1,200}$", lambda size: "abcdefghij," * (size // 11)),
    "words and blanks, refused": (r"^([a-zA-Z]{1,20} ?){1,50}$", lambda size: "word " * (size // 5)),
    # Lists of a fixed shape, the shape finder does not flag: a value of one item too many.
    "UUID list": (UUIDS, lambda size: uuids(size)),
    "UUID list, refused": (UUIDS, lambda size: uuids(size) + "!"),
    "IPv4 list": (IPV4S, lambda size: ipv4s(size)),
    "IPv4 list, refused": (IPV4S, lambda size: ipv4s(size) + "!"),
    # Patterns the automaton alone takes (too large for the machine, or not flagged by the shape
    # finder) whose states hold a position per way of splitting the value: cut short by the gauge.
    "words, any split": (r"^(\w{1,20}\s?){1,2000}$", lambda size: "ab" * (size // 2) + "!"),
    "words, any split, anchored at the end": (r"(\w{1,20}\s?){1,2000}!$", lambda size: "ab" * (size // 2) + "!"),
    "two runs of letters": (r"[a-z]{0,999}[a-y]{0,999}z", lambda size: "ab" * (size // 2)),
    "two runs of any character": (r".{0,1000}x.{0,1000}y", lambda size: "ab" * (size // 2)),
    # The same patterns on values they allow, of the sizes from which a fixed bound once cut them
    # (the size column then reads 0 KB; both columns are the same value).
    "words, any split, 64 words": (r"^(\w{1,20}\s?){1,2000}$", lambda size: " ".join(["abcde"] * 64)),
    "two runs of any character, 512 bytes": (r".{0,1000}x.{0,1000}y", lambda size: "ab" * 255 + "xy"),
    "two runs of letters, 768 bytes": (r"[a-z]{0,999}[a-y]{0,999}z", lambda size: "ab" * 383 + "az"),
    # Counted copies of an astral character (four bytes each), beside the same of a letter; a class of
    # two such characters, which the backtracking machine cannot hold in 2,216 copies; optional copies
    # whose automaton takes its compiler seconds (the size column reads 0 KB: a value of one letter).
    "astral copies": (r"(?:\u{1F600}{1,44}){5,2216}", lambda size: "\U0001F600" * (size // 4)),
    "astral copies, letters": (r"(?:a{1,44}){5,2216}", lambda size: "a" * size),
    "astral copies, anchored, refused": (r"^(?:\u{1F600}{1,44}){5,2216}$",
                                         lambda size: "\U0001F600" * (size // 4) + "!"),
    "astral copies, letters, anchored, refused": (r"^(?:a{1,44}){5,2216}$", lambda size: "a" * size + "!"),
    "astral class copies": ("(?:[\U0001F600\U0001F601]{1,44}){5,2216}", lambda size: "\U0001F600" * (size // 4)),
    "anchor copies": (r"^(?:^|a){1,100000}$", lambda size: "a"),
}


def document(pattern):
    return {
        "openapi": "3.0.3",
        "info": {"title": "patterns", "version": "1"},
        "paths": {
            "/items": {
                "get": {
                    "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "pattern": pattern}}],
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, url):
        self.method = "GET"
        self.url = url
        self.headers = {}
        self.body = None


def measure(name, repeat):
    pattern, make = SHAPES[name]
    coverage = vantorel_community.CoverageMap.from_dict(document(pattern))
    refused = [d for d in coverage.diagnostics() if d.get("kind") == "uncompilable_pattern"]
    if refused:
        print(f"{name:38s} refused: {refused[0]['pattern'][:60]}")
        return
    figures = []
    for size in (8 * 1024, 64 * 1024):
        value = make(size)
        request = Request("http://localhost/items?q=" + urllib.parse.quote(value, safe=""))
        start = time.process_time()
        coverage.record(request)
        first = time.process_time() - start
        times = []
        for _ in range(repeat):
            start = time.process_time()
            coverage.record(request)
            times.append(time.process_time() - start)
        figures.append(f"{len(value) // 1024:3d} KB ({first * 1e3:8.2f}) {statistics.median(times) * 1e3:8.2f} ms")
    (operation,) = coverage.operation_reports()
    cut = operation["parameters"][0].get("cut_short", 0)
    print(f"{name:38s} " + "   ".join(figures) + (f"   ({cut} of {2 * (repeat + 1)} cut short)" if cut else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", choices=sorted(SHAPES))
    args = parser.parse_args()
    for name in [args.only] if args.only else SHAPES:
        measure(name, args.repeat)


if __name__ == "__main__":
    main()
