"""Whether every documented operation counts a request built from its own template as its own hit.

For each operation of a document, one request: the URL is the document's first server (or Swagger's
host and basePath) followed by the operation's path key with every parameter in braces replaced by a
plain value, percent-encoded as an HTTP client sends it (a "#" in a key travels as "%23", a "?" starts
the query the key names). Every request is recorded once into a map of the document; an operation
counts its request as its own hit when its hit count is then exactly one. The rest are listed with
what became of them: filed as unmatched, or counted for another operation.

    .venv/bin/python tools/own_requests.py [--module DIR] [--list N] [FILE ...]

Without files it reads every document of ../shared/testdata/openapi/real-sample/ and Stripe's and
Graph beta's large documents. bench/real_documents.py and tests/python/test_own_requests.py use the
same requests.
"""

import argparse
import gzip
import json
import pathlib
import re
import subprocess
import sys
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTDATA = ROOT.parent / "shared" / "testdata" / "openapi"
LARGE = ("stripe.com.json.gz", "graph-beta.json.gz")
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace", "query")
VALUE = "v7"
# A parameter stands for one segment: a name holding "/" is not one.
PARAMETER = re.compile(r"\{[^{}/]*\}")
SPANNING = re.compile(r"\{[^{}]*/[^{}]*\}")
# What a client leaves as it is in a path; "%" too, so that an escape written in a key stays one.
SAFE = "/:@!$&'()*+,;=-._~%"


class Request:
    def __init__(self, method, url):
        self.method = method
        self.url = url
        self.headers = {}
        self.body = None


def default_documents():
    sample = TESTDATA / "real-sample"
    found = sorted(p for p in sample.iterdir() if p.suffix in (".json", ".yaml", ".yml")) if sample.is_dir() else []
    return found + [TESTDATA / "large" / name for name in LARGE if (TESTDATA / "large" / name).is_file()]


def load_document(path):
    data = path.read_bytes()
    if path.suffix == ".gz":
        data = gzip.decompress(data)
    return json.loads(data)


def new_map(CoverageMap, document, path):
    if path.suffix == ".gz":
        return CoverageMap.from_dict(document, location=str(path))
    return CoverageMap.from_path(str(path))


def base_url(document):
    """The first server as a client would reach it, without a trailing "/"."""
    if "swagger" in document:
        host = document.get("host") if isinstance(document.get("host"), str) else "api.example.test"
        base = document.get("basePath") if isinstance(document.get("basePath"), str) else ""
        return "http://" + host + quote_path(base.rstrip("/"))
    servers = document.get("servers")
    if not (isinstance(servers, list) and servers and isinstance(servers[0], dict) and isinstance(servers[0].get("url"), str)):
        return "http://api.example.test"
    url = servers[0]["url"]
    variables = servers[0].get("variables") if isinstance(servers[0].get("variables"), dict) else {}
    for name, variable in variables.items():
        if isinstance(variable, dict) and isinstance(variable.get("default"), str):
            url = url.replace("{" + name + "}", variable["default"])
    url = re.sub(r"\{[^}]*\}", "x", url)
    parts = urllib.parse.urlsplit(url)
    if parts.scheme in ("http", "https") and parts.netloc:
        return f"{parts.scheme}://{parts.netloc}{quote_path(parts.path.rstrip('/'))}"
    if url.startswith("//"):
        return "http:" + url.rstrip("/")
    path = url if url.startswith("/") else "/" + url
    return "http://api.example.test" + quote_path(path.rstrip("/"))


def quote_path(text):
    return urllib.parse.quote(text, safe=SAFE)


def request_url(base, key):
    """The URL of a request to the path key, every parameter given a plain value."""
    filled = PARAMETER.sub(VALUE, key)
    path, question, query = filled.partition("?")
    url = base + quote_path(path).replace("#", "%23")
    if question:
        url += "?" + query
    return url


def operations(document):
    """(method, path key) of every operation, in key and method order."""
    paths = document.get("paths") if isinstance(document.get("paths"), dict) else {}
    out = []
    for key in sorted(paths):
        item = paths[key]
        if key.startswith("x-") or not isinstance(item, dict):
            continue
        if isinstance(item.get("$ref"), str) and item["$ref"].startswith("#/"):
            target = document
            for part in item["$ref"][2:].split("/"):
                part = part.replace("~1", "/").replace("~0", "~")
                target = target.get(part) if isinstance(target, dict) else None
            if isinstance(target, dict):
                item = {**target, **item}
        for method in METHODS:
            if isinstance(item.get(method), dict):
                out.append((method, key))
    return out


def check_document(CoverageMap, path):
    """{"operations": n, "own": n, "out_of_reach": [...], "missed": [(method, key, what), ...]}."""
    document = load_document(path)
    coverage = new_map(CoverageMap, document, path)
    base = base_url(document)
    listed = operations(document)
    reachable = [(m, k) for m, k in listed if not SPANNING.search(k)]
    for method, key in reachable:
        coverage.record(Request(method.upper(), request_url(base, key)))
    reports = coverage.operation_reports()
    hits = {(r["method"].lower(), r["path"]): r["hits"] for r in reports}
    # Route texts carry the map's base path in front of the key.
    prefix = ""
    if reports and listed:
        first = next((r["path"] for r in reports if r["path"].endswith(listed[0][1])), "")
        prefix = first[: len(first) - len(listed[0][1])]
    unmatched = {}
    for group in coverage.unmatched_requests():
        unmatched.setdefault((group["method"].lower(), group["path"]), group["reason"])
    missed = []
    for method, key in reachable:
        got = hits.get((method, prefix + key))
        if got == 1:
            continue
        if got is None:
            what = "not in the map"
        elif got == 0:
            reason = unmatched.get((method, prefix + key))
            what = "no hit" + (f" ({reason})" if reason else "")
        else:
            what = f"{got} hits (takes another operation's request)"
        missed.append((method.upper(), key, what))
    return {
        "operations": len(listed),
        "own": len(reachable) - len(missed),
        "out_of_reach": [(m.upper(), k) for m, k in listed if SPANNING.search(k)],
        "missed": missed,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", help="module folder to put first on sys.path (in a subprocess)")
    parser.add_argument("--list", type=int, default=0, help="name up to N missed operations per document")
    parser.add_argument("files", nargs="*", type=pathlib.Path)
    args = parser.parse_args()
    if args.module:
        command = [sys.executable, __file__, "--list", str(args.list)] + [str(f) for f in args.files]
        env = dict(__import__("os").environ, PYTHONPATH=str(pathlib.Path(args.module).resolve()))
        sys.exit(subprocess.run(command, env=env).returncode)
    from vantorel_community import CoverageMap

    total = own = reach = 0
    documents = 0
    for path in args.files or default_documents():
        result = check_document(CoverageMap, path)
        documents += 1
        total += result["operations"]
        own += result["own"]
        reach += len(result["out_of_reach"])
        if result["missed"]:
            print(f"{path.name}: {len(result['missed'])} of {result['operations']} missed")
            for method, key, what in result["missed"][: args.list]:
                print(f"  {method} {key}: {what}")
    print(f"{documents} documents, {total:,} operations: {own:,} reached by their own request, "
          f"{total - own - reach:,} not, {reach:,} out of reach (a parameter spanning segments)")


if __name__ == "__main__":
    main()
