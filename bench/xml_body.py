"""One record() of an XML body, request and response alike, by the shape of the body: many attributes
or namespace declarations on one tag (which the parser checks against each other), the same spread
over many tags, many child elements, an unwrapped array of pretty-printed integers, and internal
entities expanded up to their bound.

    PYTHONPATH=build/py/python .venv/bin/python bench/xml_body.py [--rounds 3] [--only TEXT]

Prints the CPU time of the best round per shape, the body's size, and whether the body was read,
said cut (cut_short) or left unread without a word. --only keeps the shapes whose name holds TEXT.
"""

import argparse
import time
from types import SimpleNamespace

from vantorel_community import CoverageMap

SCHEMA = {
    "type": "object",
    "xml": {"name": "o"},
    "properties": {"a": {"type": "string", "maxLength": 5}, "v": {"type": "array", "items": {"type": "integer"}}},
}
DOCUMENT = {
    "openapi": "3.0.3",
    "info": {"title": "t", "version": "1"},
    "paths": {
        "/x": {
            "post": {
                "requestBody": {"content": {"application/xml": {"schema": SCHEMA}}},
                "responses": {"200": {"description": "ok", "content": {"application/xml": {"schema": SCHEMA}}}},
            }
        }
    },
}


def attributes(n, template='x{}="1"'):
    return " ".join(template.format(i) for i in range(n))


NAMESPACE = 'xmlns:p{0}="urn:{0}"'


def shapes():
    for n in (2000, 8000, 32000):
        yield f"one tag, {n} attributes", f"<o {attributes(n)}><a>x</a></o>"
        yield f"one tag, {n} namespace declarations", "<o " + attributes(n, NAMESPACE) + "><a>x</a></o>"
    yield "130 tags of 250 attributes", "<o>" + f"<a {attributes(250)}/>" * 130 + "</o>"
    yield "250 namespaces, 30000 prefixed attributes", (
        "<o " + attributes(250, NAMESPACE) + ">" + "".join(f'<a p7:x="{i}"/>' for i in range(30000)) + "</o>"
    )
    yield "60000 child elements", "<o>" + "<a>x</a>" * 60000 + "</o>"
    yield "unwrapped array of 30000 pretty-printed integers", "<o>" + "<v>\n  7\n</v>\n" * 30000 + "</o>"
    yield "entity of 1 KB expanded 1000 times", (
        '<!DOCTYPE o [<!ENTITY k "' + "k" * 1024 + '">]><o><a>' + "&k;" * 1000 + "</a></o>"
    )
    yield "entity of 1 KB expanded 1100 times (cut)", (
        '<!DOCTYPE o [<!ENTITY k "' + "k" * 1024 + '">]><o><a>' + "&k;" * 1100 + "</a></o>"
    )


def record_once(body):
    coverage = CoverageMap.from_dict(DOCUMENT)
    headers = {"Content-Type": "application/xml"}
    request = SimpleNamespace(method="POST", url="http://h/x", headers=headers, body=body)
    response = SimpleNamespace(status_code=200, headers=headers, body=body, elapsed=0.001)
    start = time.process_time()
    coverage.record(request, response)
    spent = time.process_time() - start
    target = coverage.operation_report("POST", "/x")["parameters"][0]
    if target.get("cut_short"):
        return spent, "cut"
    read = any(k.get("valid") or k.get("invalid") for k in target["keywords"]) or target["coverage"]["covered"]
    return spent, "read" if read else "unread"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    for name, text in shapes():
        if args.only not in name:
            continue
        body = text.encode()
        runs = [record_once(body) for _ in range(args.rounds)]
        best = min(spent for spent, _ in runs)
        said = runs[0][1]
        print(f"{name:52} {len(body) / 1024:8.0f} KB {best * 1000:9.1f} ms  {said}", flush=True)


if __name__ == "__main__":
    main()
