"""Cost of tracking an httpx client that reads a large streamed response, against the untracked client.

Two shapes, each served by a transport that streams the body in 64 KiB chunks as a network would:
"whole", a 32 MiB body read whole with `client.get()`; "gzip", a body of about 46 MB sent as about
2 MB of gzip and read in chunks with `iter_bytes()` inside `client.stream()`. For each shape and
client the figures are the median processor time (user and system) of one read over `--repeat` reads,
steadier than the wall-clock time on a shared machine, the median ratio of the tracked to the untracked
time of reads taken in turns, and the peak resident size of a process of its own during one read above
its resident size just before it (MB, 10^6 bytes).

    PYTHONPATH=build/py/python .venv/bin/python bench/httpx_stream.py [--repeat 15]

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import gzip
import json
import statistics
import subprocess
import sys
import time

import httpx

DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "streams", "version": "1"},
    "paths": {"/blob": {"get": {"responses": {"200": {"description": "ok"}}}}},
}
CHUNK = 64 << 10


def make_body(shape):
    if shape == "whole":
        return bytes(range(256)) * ((32 << 20) // 256), {"Content-Type": "application/octet-stream"}
    line = b'{"id": %d, "name": "pet", "tags": ["a", "b"], "status": "available"},\n'
    text = b"".join(line % i for i in range(46_000_000 // 72))
    return gzip.compress(text, 6), {"Content-Type": "application/json", "Content-Encoding": "gzip"}


def make_client(shape, tracked):
    wire, headers = make_body(shape)
    view = memoryview(wire)

    def chunks():
        for start in range(0, len(wire), CHUNK):
            yield bytes(view[start : start + CHUNK])

    def respond(request):
        return httpx.Response(200, headers={**headers, "Content-Length": str(len(wire))}, content=chunks())

    client = httpx.Client(transport=httpx.MockTransport(respond))
    if tracked:
        import vantorel_community

        client = vantorel_community.CoverageMap.from_dict(DOCUMENT).httpx.track_client(client)
    return client


def read(shape, client):
    if shape == "whole":
        return len(client.get("http://localhost/blob").content)
    with client.stream("GET", "http://localhost/blob") as response:
        return sum(len(chunk) for chunk in response.iter_bytes())


def status_mb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024 / 1e6
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak():
    # Making the body takes more memory than reading it: the peak is taken from here on.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child(shape, tracked, repeat):
    if repeat == 0:
        client = make_client(shape, tracked)
        reset_peak()
        before = status_mb("VmRSS")
        size = read(shape, client)
        print(json.dumps({"size_mb": size / 1e6, "peak_over_mb": status_mb("VmHWM") - before}))
        return
    # The two clients take turns, so that a change in the machine's load reaches both alike.
    clients = {False: make_client(shape, False), True: make_client(shape, True)}
    times = {False: [], True: []}
    for _ in range(repeat):
        for kind, client in clients.items():
            start = time.process_time()
            read(shape, client)
            times[kind].append(time.process_time() - start)
    ratios = [t / u for u, t in zip(times[False], times[True])]
    print(json.dumps({"untracked": statistics.median(times[False]), "tracked": statistics.median(times[True]),
                      "ratio": statistics.median(ratios)}))


def run_child(shape, tracked, repeat):
    argv = [sys.executable, __file__, "--child", shape, "--repeat", str(repeat)] + (["--tracked"] if tracked else [])
    return json.loads(subprocess.run(argv, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--child", choices=["whole", "gzip"])
    parser.add_argument("--tracked", action="store_true")
    args = parser.parse_args()
    if args.child:
        child(args.child, args.tracked, args.repeat)
        return
    for shape in ("whole", "gzip"):
        plain, tracked = run_child(shape, False, 0), run_child(shape, True, 0)
        timing = run_child(shape, False, args.repeat)
        size = plain["size_mb"]
        print(f"{shape:5s} body {size:5.1f} MB  untracked {timing['untracked'] * 1e3:6.1f} ms "
              f"{plain['peak_over_mb']:6.1f} MB peak  tracked {timing['tracked'] * 1e3:6.1f} ms "
              f"{tracked['peak_over_mb']:6.1f} MB peak  ({timing['ratio']:4.2f} x the time, "
              f"{(tracked['peak_over_mb'] - plain['peak_over_mb']) / size:4.2f} bodies more)")


if __name__ == "__main__":
    main()
