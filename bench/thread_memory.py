"""Memory that threads leave behind: resident size after threads that each recorded costly pattern values
have ended, the map is dropped and malloc_trim(0) has run.

Each row runs in a process of its own: a map of one query parameter with the row's pattern, then
--threads threads (default 8 and 32) that each record the row's values, every thread values of its own
(a letter or a suffix changed). The figure is the process's resident size after the threads end, the map
is dropped and malloc_trim(0) ran, less its size just after the map was built, in MB (10^6 bytes), and
per thread. Before the map is built the process allocates and frees one 30 MB block, as a host that
read a large file once does: the C library then serves blocks up to that size from the thread's own
arena instead of mapping them, and gives back the top of a thread's arena only past twice that size,
which malloc_trim does not change (--no-raise leaves the block out).

    PYTHONPATH=build/py/python .venv/bin/python bench/thread_memory.py [--threads 8,32] [--rows words-cut,...]
"""

import argparse
import ctypes
import gc
import json
import subprocess
import sys
import threading
import urllib.parse

WORDS = r"^(\w{1,20}\s?){1,2000}$"
RUN = "a" * 21 + " "

# name: (pattern, values of thread i)
ROWS = {
    # A value cut (2,000 runs of 21 letters, two copies each: only the splits tell), then one refused.
    "words-cut": (WORDS, lambda i: [RUN * 999 + "b" * (i % 20 + 1) + "a" * (20 - i % 20), "hello  world" + "x" * i]),
    # 50 words of 20 letters (1 KB), which the pattern allows.
    "words-1kb": (WORDS, lambda i: ["abcdefghijklmnopqrst " * 49 + "abcdefghijklmnopqrs" + chr(97 + i % 26)]),
    # 1,001 runs: refused by the copies its runs take at the fewest.
    "words-copies": (WORDS, lambda i: [RUN * 1000 + "a" * 21 + "b" * i]),
    "two-runs-8kb": (r"[a-z]{0,999}[a-y]{0,999}z", lambda i: ["ab" * 4096 + "c" * i]),
    "any-runs-64kb": (r".{0,1000}x.{0,1000}y", lambda i: ["ab" * 32768 + "c" * i]),
    "nested-counts": ("^(a{1,100}){1,100}(a{1,100}){1,100}$", lambda i: ["a" * (300 + i), "a" * (30000 + i)]),
    "back-reference": (r"^([a-z]+),(?:\1c|[a-z])*$", lambda i: ["a" * 20000 + "," + ("a" * 19999 + "b") * 4 + "c" * i]),
}


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, value):
        self.method = "GET"
        self.url = "http://localhost/items?q=" + urllib.parse.quote(value, safe="")
        self.headers = {}
        self.body = None


def resident_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024 / 1e6
    return 0.0


def child(row, threads, raise_threshold):
    import vantorel_community

    if raise_threshold:
        block = bytearray(30 << 20)
        del block
    pattern, values = ROWS[row]
    document = {
        "openapi": "3.0.3",
        "info": {"title": "threads", "version": "1"},
        "paths": {
            "/items": {
                "get": {
                    "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "pattern": pattern}}],
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }
    coverage = vantorel_community.CoverageMap.from_dict(document)
    requests = [[Request(value) for value in values(i)] for i in range(threads)]
    start = resident_mb()

    def work(mine):
        for request in mine:
            coverage.record(request)

    running = [threading.Thread(target=work, args=(mine,)) for mine in requests]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()
    joined = resident_mb()
    del coverage
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    print(json.dumps({"joined": joined - start, "kept": resident_mb() - start}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", default="8,32")
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("--no-raise", dest="raise_threshold", action="store_false")
    parser.add_argument("--child", choices=sorted(ROWS))
    parser.add_argument("--count", type=int, default=8)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.count, args.raise_threshold)
        return
    for row in args.rows.split(","):
        figures = []
        for count in (int(n) for n in args.threads.split(",")):
            command = [sys.executable, __file__, "--child", row, "--count", str(count)]
            if not args.raise_threshold:
                command.append("--no-raise")
            r = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
            figures.append(f"{count:3d} threads: kept {r['kept']:7.1f} MB ({r['kept'] / count:5.2f} a thread)")
        print(f"{row:16s} " + "   ".join(figures), flush=True)


if __name__ == "__main__":
    main()
