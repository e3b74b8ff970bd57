"""Bounded calls: the CPU time of one record() and one suggestions() on documents made to be costly.

Every case uses a chain of component schemas s0..s20 in which each level is an allOf of two $refs to
the level below and one back to itself: a loop that the check must cut at every level, so that
nothing it finds can be reused and only a budget ends the walk.

- "params": 1,000 query parameters, each with the chain as its schema (a 76 KB document), one
  exchange carrying all of them with a short value each;
- "params-64k": the same with maxLength and pattern on every level of the chain, and a 64 KiB value
  in every parameter;
- "string-body": a 3.5 KB document whose request body is the chain with maxLength and pattern on
  every level, and one exchange with a 1 MiB string as its body;
- "anyof-params": the loop written with anyOf (each level anyOf [below, allOf [below, itself]] and
  not {not: below}), 1,000 query parameters with it as their schema (an 85 KB document), short
  values;
- "anyof-body": the same document with a request body of an array of the anyOf chain, and one
  exchange carrying the 1,000 parameters and a 1 MB body of short strings;
- "pattern-names": 1,000 patternProperties (a 37 KB document) and a body whose one property name is
  1 MiB long;
- "multipleof-digits": 1,000 multipleOf divisors (a 51 KB document) and a body that is a number of
  100,000 digits;
- "form-readings" and "form-readings-refused": 1,000 patternProperties beside an anyOf whose four
  branches type the members m0..m3 differently (a 40 KB document), and a 0.92 MB form body: every
  reading of the body is a candidate the schema is asked about before one is traced; in the first the
  first reading is accepted, in the second (a required member missing) none is;
- "response-anyof" and "response-anyof-8000": the anyOf chain as the items of a response array, the
  response carrying one item that fails it (the number 1) or 8,000 of them;
- "names-chain-14" .. "names-chain-20": a chain of component schemas each an allOf of two $refs to the
  level below, 14 to 20 levels deep, as the propertyNames of a request body of one member;
- "pattern-name-cut": patternProperties with `^(\\w{1,20}\\s?){1,2000}$` beside additionalProperties
  false, and a body whose one property name is 8 KB of letters the pattern splits in many ways: the
  search would take seconds, so it is cut (and said);
- "patterns-answered": three query parameters whose patterns the automaton answers in milliseconds on
  their values (`^(\\w{1,20}\\s?){1,2000}$` on 64 words, `.{0,1000}x.{0,1000}y` on 512 bytes,
  `[a-z]{0,999}[a-y]{0,999}z` on 768 bytes): answered within the call, not cut;
- "word-lists": eight query parameters with `^([a-z]{2,10},?){1,200}$` and an 8 KB list each, longer
  than the pattern allows;
- "short-values": a request body of 3,000 strings of 101 bytes against `^([a-z0-9]{1,63}\\.?){1,127}$`
  (the backtracking machine stops on each, and the automaton answers it, from the second on with the
  states the first built);
- "lookahead-values": 3,000 strings `a`*24 + `b` against `^(?=(a|aa)*$)`, which the backtracking machine
  answers below its own match limit;
- "lookahead-scans": a query parameter of 60 KB against `^(?:(?=[^!]*!)[a-z])*$`, whose look-ahead reads the
  rest of the value at every character (the machine's match limit does not count that reading);
- "lookaround-values": a request body of 20,000 values `secret12` against `^(?=.*[a-z])(?=.*[0-9]).{8,}$`,
  ordinary values under a look-around that repeats: answered within the call, not cut;
- "unevaluated-names": unevaluatedProperties beside patternProperties (through allOf) with
  `^(\\w{1,20}\\s?){1,2000}$`, and a response whose one member name is 1,000 bytes of words, a search
  that costs well above its reading;
- "form-undeclared" and "query-undeclared": 1,000 patternProperties (a 37 KB document) and 10,000 fields
  or exploded query members that no `properties` names, each matching one pattern (`f00017_17=17`):
  every name is matched as it is decoded, then traced; past the pool, said;
- "member-big" and "member-big-joint": a form body of a list of 300,000 items (`big`, each
  integer or text) beside one list-or-text member sent once (`sel=3`, a 2.1 MB body): choosing the
  member's reading must leave the list its full trace; in the second `not` weighs the members together;
- "prefix-values": a request body of 9,000 strings of 100 bytes (`ab`*48, a number, `!`) against
  `^(\\w{1,20}\\s?){1,2000}$`: the automaton's states of each are those of the value before it, but
  for the last few;
- "run-values": the same pattern and 9,000 strings of 100 bytes of word runs of 15 to 40 letters: each
  value's states are its own, thousands of positions each, and the body is cut (and said);
- "warm-values": 3,000 strings of 300 bytes against `.{0,1000}x.{0,1000}y`, which share their states;
- "idn-labels": a request body of two 960 KB strings of 240,000 non-ASCII labels ("例.") against
  `format` idn-hostname and idn-email: no name of that many labels fits DNS lengths, and the check
  says so without converting it;
- "sentence": one query parameter "Hello world from the test suite!" against
  `^(\\w{1,30}[ .,-]?){1,500}$` (the backtracking machine's first run stops, the automaton answers);
- "host-names": a request body of 500 invalid host names like "backendservice1_prod.example.com"
  against `^([a-z0-9]{1,63}\\.?){1,127}$`;
- "held-looks": a response array of 100,000 numbers whose items are `{"type": "string", "not": {"type":
  "null"}}`: every item's `not` looks again at the failures held for the items before it.
- "enum-objects" and "enum-objects-refused": a request body of 12,000 objects (0.96 MB) against an `enum`
  of 1,400 objects (a 0.11 MB document) whose first three members are alike; in the first every item is
  one of them, in the second none is (each differs in its last member);
- "enum-numbers": 12,000 numbers written `N.0` against an `enum` of 1,000 integers;
- "enum-names": an object of 4,000 members whose names `propertyNames` limits to an `enum` of 4,000
  strings, every name among them (each passing name credits its item);
- "const-arrays-cut": 100 arrays of 2,000 numbers against the `allOf` of 50 `const` arrays that differ
  from them in their last item: comparing them all needs more than the call has, and is cut (and said).

Figures are milliseconds of CPU time per call (process time), the best of --repeat calls, each on a
new map; then whether the map names the cut (a partial_counts diagnostic). With --again, the same
exchange is recorded a second time on each map, and its best is shown beside the first call's: compare
a build's first calls with another's first calls, and second with second.

    PYTHONPATH=build/py/python .venv/bin/python bench/call_budget.py [--params 1000] [--repeat 3] [--again]

Build the module without sanitizers (scripts/test's build/py is RelWithDebInfo) for figures worth
quoting.
"""

import argparse
import json
import random
import time

from vantorel_community import CoverageMap

DEPTH = 20


class Request:
    __slots__ = ("method", "url", "headers", "body")

    def __init__(self, url, body=None, content_type="application/json"):
        self.method = "POST"
        self.url = url
        self.headers = {"Content-Type": content_type} if body is not None else {}
        self.body = body


class Response:
    __slots__ = ("status_code", "elapsed", "headers", "body")

    def __init__(self, body):
        self.status_code = 200
        self.elapsed = 0.001
        self.headers = {"Content-Type": "application/json"}
        self.body = body


def chain(string_checks):
    schemas = {"s0": {"type": "string"}}
    for i in range(1, DEPTH + 1):
        ref = {"$ref": f"#/components/schemas/s{i - 1}"}
        schemas[f"s{i}"] = {"allOf": [ref, ref, {"$ref": f"#/components/schemas/s{i}"}]}
    if string_checks:
        for schema in schemas.values():
            schema.update({"maxLength": 2_000_000, "pattern": "^[a-z]*$"})
    return schemas


def anyof_chain():
    schemas = {"s0": {"type": "string"}}
    for i in range(1, DEPTH + 1):
        below = {"$ref": f"#/components/schemas/s{i - 1}"}
        itself = {"$ref": f"#/components/schemas/s{i}"}
        schemas[f"s{i}"] = {"anyOf": [below, {"allOf": [below, itself]}], "not": {"not": below}}
    return schemas


def document(params, body, string_checks=False, schemas=None, body_schema=None, media="application/json",
             response_schema=None):
    top = {"$ref": f"#/components/schemas/s{DEPTH}"}
    ok = {"description": "ok"}
    if response_schema is not None:
        ok["content"] = {"application/json": {"schema": response_schema}}
    operation = {"responses": {"200": ok}}
    if params:
        operation["parameters"] = [{"name": f"p{i}", "in": "query", "schema": top} for i in range(params)]
    if body:
        operation["requestBody"] = {"content": {media: {"schema": body_schema or top}}}
    return {
        "openapi": "3.1.0",
        "info": {"title": "costly", "version": "1"},
        "paths": {"/x": {"post": operation}},
        "components": {"schemas": chain(string_checks) if schemas is None else schemas},
    }


def pattern_names_schema(count):
    return {"type": "object", "patternProperties": {f"^[a-z0-9_]*_{i}$": {"type": "integer"} for i in range(count)}}


def pattern_params_document(patterns):
    doc = document(0, False, schemas={})
    doc["paths"]["/x"]["post"]["parameters"] = [
        {"name": f"p{i}", "in": "query", "schema": {"type": "string", "pattern": p}} for i, p in enumerate(patterns)
    ]
    return doc


def multiple_of_schema(count):
    return {"type": "number", "allOf": [{"multipleOf": float(f"0.{i + 1:05d}{i % 7 + 1}")} for i in range(count)]}


def form_readings_schema(count):
    # Each branch types the members m0..m3 its own way, so that the body reads as several values.
    types = ["integer", "boolean", "number", "string"]
    branches = [{"properties": {f"m{i}": {"type": types[(i + b) % 4]} for i in range(4)}} for b in range(4)]
    schema = pattern_names_schema(count)
    schema["anyOf"] = branches
    return schema


def form_body(refused):
    # Refused: the last member (in name order) matches the pattern of an integer with a text.
    fields = "&".join(f"f{i:06d}_x=v" for i in range(77_000))
    return ("m0=1&m1=true&m2=2.5&m3=s&" + fields + ("&zz_5=v" if refused else "")).encode()


def names_chain(depth):
    schemas = {"s0": {"type": "string", "maxLength": 10}}
    for i in range(1, depth + 1):
        ref = {"$ref": f"#/components/schemas/s{i - 1}"}
        schemas[f"s{i}"] = {"allOf": [ref, ref]}
    return schemas


def cases(params):
    def query(value):
        return "http://localhost/x?" + "&".join(f"p{i}={value}" for i in range(params))

    yield "params", document(params, False), lambda: Request(query("abc"))
    yield "params-64k", document(params, False, True), lambda: Request(query("a" * 65536))
    body = json.dumps("a" * (1 << 20)).encode()
    yield "string-body", document(0, True, True), lambda: Request("http://localhost/x", body)
    yield "anyof-params", document(params, False, schemas=anyof_chain()), lambda: Request(query("abc"))
    items = {"type": "array", "items": {"$ref": f"#/components/schemas/s{DEPTH}"}}
    strings = json.dumps(["ab"] * 160_000).encode()
    yield ("anyof-body", document(params, True, schemas=anyof_chain(), body_schema=items),
           lambda: Request(query("abc"), strings))
    name = json.dumps({"a" * (1 << 20): 1}).encode()
    yield ("pattern-names", document(0, True, schemas={}, body_schema=pattern_names_schema(1000)),
           lambda: Request("http://localhost/x", name))
    digits = ("7" * 100_000).encode()
    yield ("multipleof-digits", document(0, True, schemas={}, body_schema=multiple_of_schema(1000)),
           lambda: Request("http://localhost/x", digits))
    for name, refused in (("form-readings", False), ("form-readings-refused", True)):
        doc = document(0, True, schemas={}, body_schema=form_readings_schema(1000),
                       media="application/x-www-form-urlencoded")
        form = form_body(refused)
        yield (name, doc,
               lambda form=form: Request("http://localhost/x", form, "application/x-www-form-urlencoded"))
    for name, count in (("response-anyof", 1), ("response-anyof-8000", 8000)):
        doc = document(0, False, schemas=anyof_chain(), response_schema=items)
        body = json.dumps([1] * count).encode()
        yield name, doc, (lambda body=body: (Request("http://localhost/x"), Response(body)))
    for depth in (14, 16, 18, 20):
        names = {"type": "object", "propertyNames": {"$ref": f"#/components/schemas/s{depth}"}}
        yield (f"names-chain-{depth}", document(0, True, schemas=names_chain(depth), body_schema=names),
               lambda: Request("http://localhost/x", b'{"abc": 1}'))
    words = r"^(\w{1,20}\s?){1,2000}$"
    split = {"type": "object", "patternProperties": {words: {"type": "integer"}}, "additionalProperties": False}
    long_name = json.dumps({"ab" * 4096 + "!": 1}).encode()
    yield ("pattern-name-cut", document(0, True, schemas={}, body_schema=split),
           lambda: Request("http://localhost/x", long_name))
    quick = [(words, "+".join(["abcde"] * 64)), (r".{0,1000}x.{0,1000}y", "ab" * 255 + "xy"),
             (r"[a-z]{0,999}[a-y]{0,999}z", "ab" * 383 + "az")]
    yield ("patterns-answered", pattern_params_document([p for p, _ in quick]),
           lambda: Request("http://localhost/x?" + "&".join(f"p{i}={v}" for i, (_, v) in enumerate(quick))))
    for name, pattern, value in (("short-values", r"^([a-z0-9]{1,63}\.?){1,127}$", "ab" * 50 + "!"),
                                 ("lookahead-values", r"^(?=(a|aa)*$)", "a" * 24 + "b")):
        strings = {"type": "array", "items": {"type": "string", "pattern": pattern}}
        values = json.dumps([value] * 3000).encode()
        yield (name, document(0, True, schemas={}, body_schema=strings),
               lambda values=values: Request("http://localhost/x", values))
    scans = r"^(?:(?=[^!]*!)[a-z])*$"
    yield ("lookahead-scans", pattern_params_document([scans]),
           lambda: Request("http://localhost/x?p0=" + "a" * 60000 + "!"))
    rules = {"type": "array", "items": {"type": "string", "pattern": r"^(?=.*[a-z])(?=.*[0-9]).{8,}$"}}
    secrets = json.dumps(["secret12"] * 20000).encode()
    yield ("lookaround-values", document(0, True, schemas={}, body_schema=rules),
           lambda: Request("http://localhost/x", secrets))
    unevaluated = {"type": "object", "allOf": [{"patternProperties": {words: {"type": "integer"}}}],
                   "unevaluatedProperties": False}
    worded = json.dumps({("abcd " * 200)[:999]: 1}).encode()
    yield ("unevaluated-names", document(0, False, schemas={}, response_schema=unevaluated),
           lambda: (Request("http://localhost/x"), Response(worded)))
    undeclared = [f"f{i:05d}_{i % 1000}={i}" for i in range(10_000)]
    yield ("form-undeclared", document(0, True, schemas={}, body_schema=pattern_names_schema(1000),
                                       media="application/x-www-form-urlencoded"),
           lambda: Request("http://localhost/x", "&".join(undeclared).encode(), "application/x-www-form-urlencoded"))
    members = document(0, False, schemas={})
    members["paths"]["/x"]["post"]["parameters"] = [{"name": "f", "in": "query", "schema": pattern_names_schema(1000)}]
    yield ("query-undeclared", members, lambda: Request("http://localhost/x?" + "&".join(undeclared)))
    held = {"type": "array", "items": {"type": "string", "not": {"type": "null"}}}
    numbers = json.dumps([1] * 100_000).encode()
    yield ("held-looks", document(0, False, schemas={}, response_schema=held),
           lambda: (Request("http://localhost/x"), Response(numbers)))
    alike = [{"kind": "widget", "status": "active", "version": 3, "zid": i, "tags": ["a", "b"]} for i in range(1400)]
    picked = [alike[(i * 7919) % 1400] for i in range(12_000)]
    for name, items in (("enum-objects", picked), ("enum-objects-refused", [dict(o, tags=["a"]) for o in picked])):
        body = json.dumps(items).encode()
        yield (name, document(0, True, schemas={}, body_schema={"type": "array", "items": {"enum": alike}}),
               lambda body=body: Request("http://localhost/x", body))
    whole = json.dumps([float(i % 1000) for i in range(12_000)]).encode()
    yield ("enum-numbers", document(0, True, schemas={}, body_schema={"type": "array", "items": {"enum": list(range(1000))}}),
           lambda: Request("http://localhost/x", whole))
    names = [f"name{i:05d}" for i in range(4000)]
    named = json.dumps({n: 1 for n in names}).encode()
    yield ("enum-names", document(0, True, schemas={}, body_schema={"type": "object", "propertyNames": {"enum": names}}),
           lambda: Request("http://localhost/x", named))
    numbers = list(range(2000))
    consts = {"type": "array", "items": {"allOf": [{"const": numbers[:-1] + [k]} for k in range(50)]}}
    arrays = json.dumps([numbers] * 100).encode()
    yield ("const-arrays-cut", document(0, True, schemas={}, body_schema=consts),
           lambda: Request("http://localhost/x", arrays))
    member = {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "string", "enum": ["all"]}]}
    big = {"type": "array", "items": {"anyOf": [{"type": "integer"}, {"type": "string"}]}}
    siblings = ("sel=3&" + "&".join(f"big={i}" for i in range(300_000))).encode()
    for name, weighed in (("member-big", {}), ("member-big-joint", {"not": {"required": ["absent"]}})):
        sibling_schema = {"type": "object", "properties": {"sel": member, "big": big}, **weighed}
        yield (name, document(0, True, schemas={}, body_schema=sibling_schema,
                              media="application/x-www-form-urlencoded"),
               lambda: Request("http://localhost/x", siblings, "application/x-www-form-urlencoded"))
    prefixed = [("ab" * 50)[:100 - len(str(i))] + f"{i}!" for i in range(9000)]
    runs = []
    for i in range(9000):
        r = random.Random(i)
        runs.append(" ".join("a" * r.randint(15, 40) for _ in range(6))[:99] + "!")
    warm = ["ab" * 150 + f"x{i}y" for i in range(3000)]
    hosts = [f"backendservice{i}_prod.example.com" for i in range(500)]
    for name, pattern, values in (("prefix-values", words, prefixed), ("run-values", words, runs),
                                  ("warm-values", r".{0,1000}x.{0,1000}y", warm),
                                  ("host-names", r"^([a-z0-9]{1,63}\.?){1,127}$", hosts)):
        strings = {"type": "array", "items": {"type": "string", "pattern": pattern}}
        body = json.dumps(values).encode()
        yield (name, document(0, True, schemas={}, body_schema=strings),
               lambda body=body: Request("http://localhost/x", body))
    yield ("sentence", pattern_params_document([r"^(\w{1,30}[ .,-]?){1,500}$"]),
           lambda: Request("http://localhost/x?p0=Hello+world+from+the+test+suite%21"))
    labels = "例." * 240_000 + "com"
    idn = {"type": "array", "prefixItems": [{"type": "string", "format": "idn-hostname"},
                                            {"type": "string", "format": "idn-email"}]}
    named = json.dumps([labels, "x@" + labels], ensure_ascii=False).encode()
    yield ("idn-labels", document(0, True, schemas={}, body_schema=idn),
           lambda: Request("http://localhost/x", named))
    lists = pattern_params_document([r"^([a-z]{2,10},?){1,200}$"] * 8)
    yield ("word-lists", lists,
           lambda: Request("http://localhost/x?" + "&".join(f"p{i}={'abcdefghij,' * 745}" for i in range(8))))


def cpu_ms(call):
    start = time.process_time()
    call()
    return (time.process_time() - start) * 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--params", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--again", action="store_true", help="record each exchange a second time on its map")
    parser.add_argument("--cases", default="params,params-64k,string-body,anyof-params,anyof-body,pattern-names,"
                        "multipleof-digits,form-readings,form-readings-refused,response-anyof,response-anyof-8000,"
                        "names-chain-14,names-chain-16,names-chain-18,names-chain-20,pattern-name-cut,patterns-answered,"
                        "word-lists,short-values,lookahead-values,lookahead-scans,lookaround-values,unevaluated-names,held-looks,"
                        "form-undeclared,query-undeclared,member-big,member-big-joint,enum-objects,enum-objects-refused,"
                        "enum-numbers,enum-names,const-arrays-cut,"
                        "prefix-values,run-values,warm-values,sentence,host-names,idn-labels")
    args = parser.parse_args()
    wanted = args.cases.split(",")
    again = f"{'again ms':>10}" if args.again else ""
    print(f"{'case':<18}{'document':>10}{'record ms':>12}{again}{'suggestions ms':>16}  partial_counts")
    for name, doc, make_request in cases(args.params):
        if name not in wanted:
            continue
        size = len(json.dumps(doc))
        record_ms, again_ms, suggestions_ms = [], [], []
        partial = False
        for _ in range(args.repeat):
            coverage = CoverageMap.from_dict(doc)
            exchange = make_request()
            exchange = exchange if isinstance(exchange, tuple) else (exchange,)
            record_ms.append(cpu_ms(lambda: coverage.record(*exchange)))
            if args.again:
                exchange = make_request()
                exchange = exchange if isinstance(exchange, tuple) else (exchange,)
                again_ms.append(cpu_ms(lambda: coverage.record(*exchange)))
            suggestions_ms.append(cpu_ms(coverage.suggestions))
            partial = any(d["kind"] == "partial_counts" for d in coverage.diagnostics())
        second = f"{min(again_ms):>10.1f}" if again_ms else ""
        print(f"{name:<18}{size / 1e3:>8.1f}KB{min(record_ms):>12.1f}{second}{min(suggestions_ms):>16.1f}  "
              f"{'yes' if partial else 'no'}")


if __name__ == "__main__":
    main()
