"""Recording cost over real API documents, comparing two builds of the module.

For every document of ../shared/testdata/openapi/real-sample/, Stripe's and Graph beta's
(../shared/testdata/openapi/large/stripe.com.json.gz, graph-beta.json.gz), one valid request and one valid response per
operation are built from the document's schemas: every parameter and every property, required or
optional, present with a small deterministic value (the first enum value, a const, the first branch of
a oneOf or anyOf that yields a valid value, a sample of a known format, a text for a simple pattern,
the least number the bounds allow), serialised as the parameter's style or the body's media type says
(JSON first, then forms, then text); the first 2xx response is answered. Each value is checked against
the schema it was built from before it is kept (a small checker of the keywords such values meet);
an operation none of whose candidate values passes, or whose required value has no serialisation
(an object nested in a query), is left out and counted. Then the map itself says how it read the
traffic: the new build records every exchange once more on a map of its own under one label, and the
requests that matched no operation, the parameters and request bodies it read as invalid as a whole
(`covered_by`) and the response bodies with a failed check are counted (and named with
--list-invalid), so that the figures are known to be those of valid traffic. Each build also counts
the operations reached by their own request: one request per operation, its URL built from the
operation's own template with plain values (tools/own_requests.py, which names the others with
--list-own), counts as that operation's hit and no other's.

Each build runs in a subprocess of its own with its module folder on PYTHONPATH (PYTHONHASHSEED=0).
Per document it prints the CPU time (time.process_time) of recording every exchange once: the sum over
the operations of the median of the calls after the first of --repeat rounds on one map ("ms"), and the
first round alone ("first ms", which also pays what is compiled on first use); then the slowest
operations of each build with both builds' figures. With --instructions, the documents whose file name
contains one of the given texts ("all": every one) are also run under valgrind's callgrind, collection
on inside the module's record() alone, each exchange recorded once on a new map (the exchanges are
built in this process, so that both builds record the same bytes): slow, so name a few documents.

    .venv/bin/python bench/real_documents.py --base /tmp/old41/build/py/python --new build/py/python
    .venv/bin/python bench/real_documents.py --only stripe --instructions stripe --list-invalid 20

Build the modules without sanitizers (scripts/configure-py's RelWithDebInfo) for figures worth quoting.
"""

import argparse
import gzip
import importlib.util
import json
import math
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import warnings

# The exchange objects record() reads, as the recording benchmark beside this one gives them.
from record import Request, Response

ROOT = pathlib.Path(__file__).resolve().parent.parent
# One request per operation built from its own template, as the tests check them.
_spec = importlib.util.spec_from_file_location("own_requests", ROOT / "tools" / "own_requests.py")
own_requests = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(own_requests)

TESTDATA = ROOT.parent / "shared" / "testdata" / "openapi"
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace", "query")
# Header parameters that OpenAPI ignores: the exchange's own fields say them.
IGNORED_HEADERS = {"accept", "content-type", "authorization"}
MAX_DEPTH = 12
# Python reads some ECMA-262 classes as possible future set syntax; its warning says nothing here.
warnings.simplefilter("ignore", FutureWarning)


# ---------------------------------------------------------------------------------------------------
# Documents and references

def load_document(path):
    data = path.read_bytes()
    if path.suffix == ".gz":
        data = gzip.decompress(data)
    return json.loads(data)


def pointer(document, ref):
    if not ref.startswith("#"):
        raise LookupError(ref)
    node = document
    for part in ref[1:].split("/")[1:]:
        part = urllib.parse.unquote(part).replace("~1", "/").replace("~0", "~")
        if isinstance(node, list):
            node = node[int(part)]
        else:
            node = node[part]
    return node


def deref(document, node, limit=32):
    """The object a $ref chain ends at (for parameters, bodies and responses)."""
    while isinstance(node, dict) and isinstance(node.get("$ref"), str) and limit:
        node = pointer(document, node["$ref"])
        limit -= 1
    return node


class Unbuildable(Exception):
    pass


# ---------------------------------------------------------------------------------------------------
# A small checker of the keywords the generated values meet, so that a generator's guess is kept only
# when it holds (a oneOf branch that also matches a sibling is passed over, a pattern it cannot follow
# falls back to another guess).

def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool) or isinstance(value, float) and value.is_integer()


def type_matches(value, name):
    return {
        "null": lambda v: v is None,
        "boolean": lambda v: isinstance(v, bool),
        "integer": is_integer,
        "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
        "string": lambda v: isinstance(v, str),
        "array": lambda v: isinstance(v, list),
        "object": lambda v: isinstance(v, dict),
    }.get(name, lambda v: True)(value)


def search(pattern, text):
    try:
        return re.search(pattern, text) is not None
    except (re.error, RecursionError, OverflowError):
        return True  # not Python's syntax: the map's own check decides


class Checker:
    def __init__(self, document, version31):
        self.document = document
        self.version31 = version31

    def valid(self, schema, value, depth=0):
        if depth > 64 or not isinstance(schema, dict):
            return schema is not False
        if "$ref" in schema and isinstance(schema["$ref"], str):
            try:
                target = pointer(self.document, schema["$ref"])
            except (LookupError, ValueError, IndexError, TypeError):
                return True
            if not self.valid(target, value, depth + 1):
                return False
            if not self.version31:
                return True
        if value is None and schema.get("nullable") is True and not self.version31:
            return "enum" not in schema or None in schema["enum"]
        kind = schema.get("type")
        if isinstance(kind, str) and not type_matches(value, kind):
            return False
        if isinstance(kind, list) and not any(type_matches(value, k) for k in kind if isinstance(k, str)):
            return False
        if "enum" in schema and isinstance(schema["enum"], list) and value not in schema["enum"]:
            return False
        if "const" in schema and value != schema["const"]:
            return False
        for sub in schema.get("allOf", []) if isinstance(schema.get("allOf"), list) else []:
            if not self.valid(sub, value, depth + 1):
                return False
        if isinstance(schema.get("anyOf"), list) and not any(self.valid(s, value, depth + 1) for s in schema["anyOf"]):
            return False
        if isinstance(schema.get("oneOf"), list) and sum(self.valid(s, value, depth + 1) for s in schema["oneOf"]) != 1:
            return False
        if "not" in schema and self.valid(schema["not"], value, depth + 1):
            return False
        if isinstance(value, str):
            if isinstance(schema.get("minLength"), int) and len(value) < schema["minLength"]:
                return False
            if isinstance(schema.get("maxLength"), int) and len(value) > schema["maxLength"]:
                return False
            if isinstance(schema.get("pattern"), str) and not search(schema["pattern"], value):
                return False
        elif isinstance(value, (int, float)) and not isinstance(value, bool):
            if not self.number_valid(schema, value):
                return False
        elif isinstance(value, list):
            if isinstance(schema.get("minItems"), int) and len(value) < schema["minItems"]:
                return False
            if isinstance(schema.get("maxItems"), int) and len(value) > schema["maxItems"]:
                return False
            if schema.get("uniqueItems") is True and len({json.dumps(v, sort_keys=True) for v in value}) != len(value):
                return False
            items = schema.get("items")
            if isinstance(items, dict) and not all(self.valid(items, v, depth + 1) for v in value):
                return False
        elif isinstance(value, dict):
            if not self.object_valid(schema, value, depth):
                return False
        return True

    def number_valid(self, schema, value):
        for key, ok in (("minimum", lambda b: value >= b), ("maximum", lambda b: value <= b)):
            bound = schema.get(key)
            if isinstance(bound, (int, float)) and not isinstance(bound, bool) and not ok(bound):
                return False
        for key, ok in (("exclusiveMinimum", lambda b: value > b), ("exclusiveMaximum", lambda b: value < b)):
            bound = schema.get(key)
            if bound is True:
                bound = schema.get("minimum" if key == "exclusiveMinimum" else "maximum")
            if isinstance(bound, (int, float)) and not isinstance(bound, bool) and not ok(bound):
                return False
        step = schema.get("multipleOf")
        if isinstance(step, (int, float)) and not isinstance(step, bool) and step > 0:
            ratio = value / step
            if abs(ratio - round(ratio)) > 1e-9:
                return False
        return True

    def object_valid(self, schema, value, depth):
        required = schema.get("required")
        if isinstance(required, list) and any(isinstance(r, str) and r not in value for r in required):
            return False
        if isinstance(schema.get("minProperties"), int) and len(value) < schema["minProperties"]:
            return False
        if isinstance(schema.get("maxProperties"), int) and len(value) > schema["maxProperties"]:
            return False
        properties = schema.get("properties") if isinstance(schema.get("properties"), dict) else {}
        patterns = schema.get("patternProperties") if isinstance(schema.get("patternProperties"), dict) else {}
        extra = schema.get("additionalProperties", True)
        for name, item in value.items():
            matched = False
            if name in properties:
                matched = True
                if not self.valid(properties[name], item, depth + 1):
                    return False
            for expression, sub in patterns.items():
                if search(expression, name):
                    matched = True
                    if not self.valid(sub, item, depth + 1):
                        return False
            if not matched and not self.valid(extra, item, depth + 1):
                return False
        return True


# ---------------------------------------------------------------------------------------------------
# Values from schemas

FORMATS = {
    "date": "2024-01-02",
    "date-time": "2024-01-02T03:04:05Z",
    "time": "03:04:05Z",
    "duration": "P1D",
    "email": "a@example.com",
    "idn-email": "a@example.com",
    "hostname": "example.com",
    "idn-hostname": "example.com",
    "ipv4": "192.0.2.1",
    "ipv6": "2001:db8::1",
    "uri": "https://example.com/a",
    "url": "https://example.com/a",
    "iri": "https://example.com/a",
    "uri-reference": "/a",
    "iri-reference": "/a",
    "uri-template": "/a/{b}",
    "uuid": "123e4567-e89b-12d3-a456-426614174000",
    "guid": "123e4567-e89b-12d3-a456-426614174000",
    "byte": "YWJj",
    "base64": "YWJj",
    "json-pointer": "/a",
    "relative-json-pointer": "0/a",
    "regex": "^a$",
}


def pattern_text(pattern):
    """A short text for a simple pattern (literals, classes, escapes, groups with their first
    alternative, quantifiers at their least), or None."""
    out = []
    i = 0
    stack = [out]
    classes = {"d": "1", "w": "a", "s": " ", "D": "a", "W": "-", "S": "a"}

    def last():
        return stack[-1]

    while i < len(pattern):
        c = pattern[i]
        if c in "^$":
            i += 1
            continue
        if c == "\\" and i + 1 < len(pattern):
            n = pattern[i + 1]
            last().append(classes.get(n, n if not n.isalnum() else None))
            if last()[-1] is None:
                return None
            i += 2
        elif c == "[":
            end = i + 1
            negated = end < len(pattern) and pattern[end] == "^"
            end += negated
            if end < len(pattern) and pattern[end] == "]":
                end += 1
            while end < len(pattern) and pattern[end] != "]":
                end += 2 if pattern[end] == "\\" else 1
            body = pattern[i + 1 + negated:end]
            if not body:
                return None
            if negated:
                try:
                    choice = next((x for x in "a0-_" if not re.fullmatch("[" + body + "]", x)), None)
                except re.error:
                    return None
                if choice is None:
                    return None
                last().append(choice)
            elif body[0] == "\\" and len(body) > 1:
                last().append(classes.get(body[1], body[1]))
            else:
                last().append(body[0])
            i = end + 1
        elif c == "(":
            if pattern.startswith("(?:", i):
                i += 3
            elif pattern.startswith("(?", i):
                return None
            else:
                i += 1
            stack.append([])
        elif c == ")":
            if len(stack) < 2:
                return None
            group = "".join(x for x in stack.pop() if x is not None)
            last().append(group.split("\x00")[0])
            i += 1
        elif c == "|":
            if len(stack) < 2:
                out[:] = ["".join(out)]
                return out[0]  # the first alternative of the whole pattern
            last().append("\x00")
            i += 1
        elif c in "*+?{":
            if not last():
                return None
            least = 1
            if c == "{":
                end = pattern.find("}", i)
                if end < 0:
                    return None
                try:
                    least = int(pattern[i + 1:end].split(",")[0])
                except ValueError:
                    return None
                i = end + 1
            else:
                least = 0 if c in "*?" else 1
                i += 1
            if i < len(pattern) and pattern[i] in "?+":
                i += 1
            piece = last().pop()
            last().append(piece * least)
        elif c == ".":
            last().append("a")
            i += 1
        else:
            last().append(c)
            i += 1
    if len(stack) != 1:
        return None
    return "".join(x for x in out if x is not None).split("\x00")[0]


class Generator:
    def __init__(self, document):
        self.document = document
        version = str(document.get("openapi", ""))
        self.version31 = version.startswith("3.1") or version.startswith("3.2")
        self.checker = Checker(document, self.version31)

    def value(self, schema, direction, depth=0, refs=()):
        """A small valid value of `schema`; `direction` is "request" or "response" (readOnly and
        writeOnly properties left out where they do not travel). Raises Unbuildable."""
        for candidate in self.candidates(schema, direction, depth, refs):
            if self.checker.valid(schema, candidate):
                return candidate
        raise Unbuildable("no value")

    def candidates(self, schema, direction, depth, refs):
        if schema is True or schema == {} or schema is None:
            yield "a"
            return
        if not isinstance(schema, dict) or depth > MAX_DEPTH:
            raise Unbuildable("too deep")
        ref = schema.get("$ref")
        if isinstance(ref, str):
            if refs.count(ref) >= 2:
                raise Unbuildable("cycle")
            try:
                target = pointer(self.document, ref)
            except (LookupError, ValueError, IndexError, TypeError):
                raise Unbuildable("dangling reference") from None
            rest = {k: v for k, v in schema.items() if k != "$ref"} if self.version31 else {}
            merged = self.merge([target, rest]) if rest else target
            yield from self.candidates(merged, direction, depth + 1, refs + (ref,))
            return
        if "const" in schema:
            yield schema["const"]
            return
        if isinstance(schema.get("enum"), list) and schema["enum"]:
            yield from (v for v in schema["enum"] if v is not None)
            return
        if isinstance(schema.get("allOf"), list) and schema["allOf"]:
            parts = [self.resolved(s, refs) for s in schema["allOf"]]
            rest = {k: v for k, v in schema.items() if k != "allOf"}
            inner_refs = refs + tuple(s["$ref"] for s in schema["allOf"] if isinstance(s, dict) and isinstance(s.get("$ref"), str))
            yield from self.candidates(self.merge(parts + [rest]), direction, depth + 1, inner_refs)
            return
        for key in ("oneOf", "anyOf"):
            branches = schema.get(key)
            if isinstance(branches, list) and branches:
                rest = {k: v for k, v in schema.items() if k not in (key, "discriminator")}
                found = False
                for branch in branches:
                    merged = self.merge([rest, self.resolved(branch, refs)]) if rest else branch
                    branch_refs = refs + ((branch["$ref"],) if isinstance(branch, dict) and isinstance(branch.get("$ref"), str) else ())
                    try:
                        for candidate in self.candidates(merged, direction, depth + 1, branch_refs):
                            found = True
                            yield candidate
                    except Unbuildable:
                        continue
                if not found:
                    raise Unbuildable(key)
                return
        yield from self.typed(schema, direction, depth, refs)

    def resolved(self, schema, refs):
        """A branch of allOf/oneOf/anyOf with its own $ref followed, for merging."""
        seen = 0
        while isinstance(schema, dict) and isinstance(schema.get("$ref"), str) and seen < 16:
            if refs.count(schema["$ref"]) >= 2:
                raise Unbuildable("cycle")
            try:
                target = pointer(self.document, schema["$ref"])
            except (LookupError, ValueError, IndexError, TypeError):
                raise Unbuildable("dangling reference") from None
            rest = {k: v for k, v in schema.items() if k != "$ref"} if self.version31 else {}
            schema = self.merge([target, rest]) if rest else target
            seen += 1
        return schema if isinstance(schema, dict) else {}

    @staticmethod
    def merge(parts):
        merged = {}
        for part in parts:
            if not isinstance(part, dict):
                continue
            for key, value in part.items():
                if key == "properties" and isinstance(value, dict):
                    merged.setdefault("properties", {})
                    merged["properties"] = {**merged["properties"], **value}
                elif key == "required" and isinstance(value, list):
                    merged["required"] = list(dict.fromkeys(merged.get("required", []) + value))
                elif key == "allOf" and isinstance(value, list) and "allOf" in merged:
                    merged["allOf"] = merged["allOf"] + value
                elif key not in merged:
                    merged[key] = value
        return merged

    def kind(self, schema):
        kind = schema.get("type")
        if isinstance(kind, list):
            kinds = [k for k in kind if k != "null"]
            kind = kinds[0] if kinds else "null"
        if kind is None:
            if "properties" in schema or "additionalProperties" in schema or "required" in schema:
                kind = "object"
            elif "items" in schema:
                kind = "array"
            elif any(k in schema for k in ("minLength", "maxLength", "pattern", "format")):
                kind = "string"
            elif any(k in schema for k in ("minimum", "maximum", "multipleOf")):
                kind = "number"
            else:
                kind = "string"
        return kind

    def typed(self, schema, direction, depth, refs):
        kind = self.kind(schema)
        if kind == "object":
            yield self.object(schema, direction, depth, refs)
        elif kind == "array":
            yield self.array(schema, direction, depth, refs)
        elif kind == "string":
            yield from self.strings(schema)
        elif kind in ("integer", "number"):
            yield from self.numbers(schema, kind)
        elif kind == "boolean":
            yield True
        elif kind == "null":
            yield None
        else:
            yield "a"

    def object(self, schema, direction, depth, refs):
        result = {}
        required = schema.get("required") if isinstance(schema.get("required"), list) else []
        properties = schema.get("properties") if isinstance(schema.get("properties"), dict) else {}
        for name in sorted(properties):
            sub = properties[name]
            needed = name in required
            if not needed and isinstance(sub, dict):
                target = self.resolved(sub, ()) if "$ref" in sub else sub
                if direction == "request" and target.get("readOnly") is True:
                    continue
                if direction == "response" and target.get("writeOnly") is True:
                    continue
            try:
                result[name] = self.value(sub, direction, depth + 1, refs)
            except (Unbuildable, RecursionError):
                if needed:
                    raise
        for name in required:
            if isinstance(name, str) and name not in result:
                extra = schema.get("additionalProperties", True)
                result[name] = self.value(extra if isinstance(extra, dict) else {}, direction, depth + 1, refs)
        extra = schema.get("additionalProperties")
        least = schema.get("minProperties") if isinstance(schema.get("minProperties"), int) else 0
        if not properties and isinstance(extra, dict) or len(result) < least:
            for i in range(max(1, least - len(result))):
                result[f"key{i}"] = self.value(extra if isinstance(extra, dict) else {}, direction, depth + 1, refs)
        return result

    def array(self, schema, direction, depth, refs):
        least = schema.get("minItems") if isinstance(schema.get("minItems"), int) else 0
        most = schema.get("maxItems") if isinstance(schema.get("maxItems"), int) else 1
        count = min(max(least, 1), max(most, least))
        if count == 0:
            return []
        items = schema.get("items", {})
        try:
            first = self.value(items if isinstance(items, (dict, bool)) else {}, direction, depth + 1, refs)
        except (Unbuildable, RecursionError):
            if least:
                raise
            return []
        if count == 1:
            return [first]
        if schema.get("uniqueItems") is True:
            raise Unbuildable("unique items")
        return [first] * count

    def strings(self, schema):
        least = schema.get("minLength") if isinstance(schema.get("minLength"), int) else 0
        most = schema.get("maxLength") if isinstance(schema.get("maxLength"), int) else None
        guesses = []
        form = schema.get("format")
        if isinstance(form, str) and form in FORMATS:
            guesses += [FORMATS[form], FORMATS[form].upper()]
        if isinstance(schema.get("pattern"), str):
            text = pattern_text(schema["pattern"])
            if text is not None:
                guesses.append(text)
        for example in (schema.get("example"), schema.get("default")):
            if isinstance(example, str):
                guesses.append(example)
        if isinstance(schema.get("examples"), list):
            guesses += [e for e in schema["examples"] if isinstance(e, str)]
        guesses += ["a", "abc", "1"]
        for guess in guesses:
            if len(guess) < least:
                guess = guess + "a" * (least - len(guess))
            if most is not None and len(guess) > most:
                guess = guess[:most]
            yield guess

    def numbers(self, schema, kind):
        def bound(key):
            value = schema.get(key)
            return value if isinstance(value, (int, float)) and not isinstance(value, bool) else None

        low, high = bound("minimum"), bound("maximum")
        if schema.get("exclusiveMinimum") is True and low is not None:
            low = low + (1 if kind == "integer" else 0.5)
        elif bound("exclusiveMinimum") is not None:
            low = bound("exclusiveMinimum") + (1 if kind == "integer" else 0.5)
        if schema.get("exclusiveMaximum") is True and high is not None:
            high = high - (1 if kind == "integer" else 0.5)
        elif bound("exclusiveMaximum") is not None:
            high = bound("exclusiveMaximum") - (1 if kind == "integer" else 0.5)
        value = 1
        if low is not None and value < low:
            value = low
        if high is not None and value > high:
            value = high
        step = bound("multipleOf")
        if step:
            value = math.ceil(value / step) * step
        if kind == "integer":
            value = int(math.ceil(value))
        elif isinstance(value, float) and value.is_integer():
            value = int(value)
        yield value
        if kind == "number" and step is None:
            yield 1.5


# ---------------------------------------------------------------------------------------------------
# Exchanges

def text_of(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    if isinstance(value, (int, float, str)):
        return str(value)
    return json.dumps(value, separators=(",", ":"))


def quote(text, safe=""):
    return urllib.parse.quote(text, safe=safe)


def base_url(document):
    """The first server (or Swagger's host and basePath) as a client reaches it."""
    return own_requests.base_url(document)


def media_choice(content):
    """The media type of a content map to send, with its entry: JSON first, then forms, then text."""
    if not isinstance(content, dict) or not content:
        return None, None
    names = sorted(content)
    for test in (
        lambda m: m.split(";")[0].strip().lower() == "application/json",
        lambda m: m.split(";")[0].strip().lower().endswith("+json") or "json" in m.lower(),
        lambda m: m.lower().startswith("application/x-www-form-urlencoded"),
        lambda m: m.lower().startswith("multipart/form-data"),
        lambda m: m.lower().startswith("text/plain"),
        lambda m: m in ("*/*", "application/*"),
        lambda m: m.lower().startswith("application/octet-stream"),
    ):
        for name in names:
            if test(name):
                return name, content[name] if isinstance(content[name], dict) else {}
    return None, None


def concrete(media_type):
    base = media_type.split(";")[0].strip()
    if base in ("*/*", "application/*"):
        return "application/json"
    if "*" in base:
        return base.replace("*", "json") if base.startswith("application/") else "text/plain"
    return media_type


def encode_body(media_type, value, required=()):
    base = media_type.split(";")[0].strip().lower()
    if base.startswith("application/x-www-form-urlencoded"):
        return form_encode(value, required).encode(), media_type
    if base.startswith("multipart/form-data"):
        boundary = "vantorelbench"
        lines = []
        for name, item in (value.items() if isinstance(value, dict) else []):
            for one in item if isinstance(item, list) else [item]:
                lines += [f"--{boundary}", f'Content-Disposition: form-data; name="{name}"', "", text_of(one)]
        lines.append(f"--{boundary}--")
        return ("\r\n".join(lines) + "\r\n").encode(), f"multipart/form-data; boundary={boundary}"
    if "json" in base or base in ("*/*", "application/*"):
        return json.dumps(value, separators=(",", ":")).encode(), concrete(media_type)
    return text_of(value).encode(), concrete(media_type)


def form_encode(value, required=()):
    """A form body: arrays as repeated fields, objects as name[key] (as deepObject writes them). Deeper
    nesting has no form serialisation: a field holding it is left out unless the schema requires it,
    and then written without its nested members (an invalid body, which the check counts)."""
    pairs = []
    for name, item in (value.items() if isinstance(value, dict) else []):
        nested = item.values() if isinstance(item, dict) else item if isinstance(item, list) else ()
        if any(isinstance(sub, (dict, list)) for sub in nested) and name not in required:
            continue
        if isinstance(item, dict):
            pairs += [(f"{name}[{key}]", text_of(sub)) for key, sub in item.items() if not isinstance(sub, (dict, list))]
        elif isinstance(item, list):
            pairs += [(name, text_of(sub)) for sub in item if not isinstance(sub, (dict, list))]
        else:
            pairs.append((name, text_of(item)))
    return "&".join(f"{quote(k, '[]')}={quote(v)}" for k, v in pairs)


def parameter_value(generator, document, parameter):
    schema = parameter.get("schema")
    if schema is None and isinstance(parameter.get("content"), dict):
        media, entry = media_choice(parameter["content"])
        if media is None:
            raise Unbuildable("parameter content")
        return text_of(generator.value(entry.get("schema", {}), "request")), True
    return generator.value(schema if schema is not None else {}, "request"), False


def serialise_query(name, value, parameter):
    style = parameter.get("style", "form")
    explode = parameter.get("explode", style == "form")
    nested = value if isinstance(value, list) else value.values() if isinstance(value, dict) else ()
    if any(isinstance(v, (dict, list)) for v in nested):
        raise Unbuildable("nested query value")  # no style writes it
    if isinstance(value, list):
        texts = [text_of(v) for v in value]
        if style == "form" and explode:
            return [(name, t) for t in texts]
        if style == "deepObject":
            raise Unbuildable("deepObject array")  # deepObject writes objects alone
        separator = {"spaceDelimited": " ", "pipeDelimited": "|"}.get(style, ",")
        return [(name, separator.join(texts))]
    if isinstance(value, dict):
        if style == "deepObject":
            return [(f"{name}[{k}]", text_of(v)) for k, v in value.items() if not isinstance(v, (dict, list))]
        if explode:
            return [(k, text_of(v)) for k, v in value.items()]
        return [(name, ",".join(x for k, v in value.items() for x in (k, text_of(v))))]
    return [(name, text_of(value))]


def serialise_simple(value, explode=False):
    if isinstance(value, list):
        return ",".join(text_of(v) for v in value)
    if isinstance(value, dict):
        if explode:
            return ",".join(f"{k}={text_of(v)}" for k, v in value.items())
        return ",".join(x for k, v in value.items() for x in (k, text_of(v)))
    return text_of(value)


def serialise_path(value, parameter):
    style = parameter.get("style", "simple")
    explode = parameter.get("explode", False)
    if style == "label":
        return "." + serialise_simple(value, explode).replace(",", "." if explode else ",")
    if style == "matrix":
        name = parameter["name"]
        if isinstance(value, list) and explode:
            return "".join(f";{name}={text_of(v)}" for v in value)
        return f";{name}={serialise_simple(value, explode)}"
    return serialise_simple(value, explode)


def exchange(generator, document, base, path, item, method, operation):
    """(request, response) for one operation, both built from the document's schemas."""
    parameters = {}
    for source in (item.get("parameters"), operation.get("parameters")):
        for parameter in source if isinstance(source, list) else []:
            parameter = deref(document, parameter)
            if isinstance(parameter, dict) and isinstance(parameter.get("name"), str):
                parameters[(parameter["name"], parameter.get("in"))] = parameter
    url_path = path
    query = []
    headers = {}
    cookies = []
    for (name, where), parameter in sorted(parameters.items(), key=lambda kv: (str(kv[0][1]), kv[0][0])):
        if where == "header" and name.lower() in IGNORED_HEADERS:
            continue
        try:
            value, raw = parameter_value(generator, document, parameter)
            if where == "query" and not raw:
                pairs = serialise_query(name, value, parameter)
        except (Unbuildable, RecursionError):
            if parameter.get("required") is True or where == "path":
                raise
            continue
        if where == "path":
            text = value if raw else serialise_path(value, parameter)
            url_path = url_path.replace("{" + name + "}", quote(text, "=;,."))
        elif where == "query":
            query += [(name, value)] if raw else pairs
        elif where == "header":
            headers[name] = value if raw else serialise_simple(value, parameter.get("explode", False))
        elif where == "cookie":
            cookies.append(f"{name}={quote(value if raw else serialise_simple(value))}")
    if cookies:
        headers["Cookie"] = "; ".join(cookies)
    # A template variable no parameter declares gets a value all the same; a template's own '#', '?' or
    # blank (AWS writes "/#Action=...") travels percent-encoded.
    url_path = re.sub(r"\{[^{}/]*\}", "a", url_path)
    url = base + quote(url_path, "/:@!$&'()*+,;=-._~%[]")
    if query:
        url += "?" + "&".join(f"{quote(k, '[]')}={quote(v, ',|')}" for k, v in query)
    body = None
    request_body = deref(document, operation.get("requestBody"))
    if isinstance(request_body, dict):
        media, entry = media_choice(request_body.get("content"))
        if media is not None:
            try:
                schema = entry.get("schema", {})
                value = generator.value(schema, "request")
                required = generator.resolved(schema, ()).get("required") if isinstance(schema, dict) else None
                body, content_type = encode_body(media, value, required if isinstance(required, list) else ())
                headers["Content-Type"] = content_type
            except (Unbuildable, RecursionError):
                if request_body.get("required") is True:
                    raise
    request = Request(method.upper(), url, headers, body)

    responses = operation.get("responses") if isinstance(operation.get("responses"), dict) else {}
    codes = sorted(k for k in responses if re.fullmatch(r"[1-5][0-9X]{2}", str(k)))
    chosen = next((c for c in codes if c.startswith("2")), codes[0] if codes else "default" if "default" in responses else None)
    if chosen is None:
        return request, Response(200, {}, None)
    status = int(chosen.replace("X", "0")) if chosen != "default" else 200
    response = deref(document, responses[chosen])
    response_headers = {}
    response_body = None
    if isinstance(response, dict):
        for name, header in sorted((response.get("headers") or {}).items()) if isinstance(response.get("headers"), dict) else []:
            header = deref(document, header)
            if name.lower() == "content-type" or not isinstance(header, dict):
                continue
            try:
                value, raw = parameter_value(generator, document, header)
                response_headers[name] = value if raw else serialise_simple(value, header.get("explode", False))
            except (Unbuildable, RecursionError):
                pass
        media, entry = media_choice(response.get("content"))
        if media is not None and status not in (204, 304):
            try:
                value = generator.value(entry.get("schema", {}), "response")
                response_body, content_type = encode_body(media, value)
                response_headers["Content-Type"] = content_type
            except (Unbuildable, RecursionError):
                pass
    return request, Response(status, response_headers, response_body)


def exchanges(document):
    """[(operation name, request, response)] in path and method order, and the operations left out."""
    generator = Generator(document)
    base = base_url(document)
    built, skipped = [], []
    paths = document.get("paths") if isinstance(document.get("paths"), dict) else {}
    for path in sorted(paths):
        item = deref(document, paths[path])
        if not isinstance(item, dict) or not path.startswith("/"):
            continue
        for method in METHODS:
            operation = item.get(method)
            if not isinstance(operation, dict):
                continue
            name = f"{method.upper()} {path}"
            try:
                request, response = exchange(generator, document, base, path, item, method, operation)
            except (Unbuildable, RecursionError, LookupError, ValueError, TypeError) as error:
                skipped.append((name, str(error) or type(error).__name__))
                continue
            built.append((name, request, response))
    return built, skipped


# ---------------------------------------------------------------------------------------------------
# One build, in a subprocess of its own

def documents(args):
    found = []
    folder = pathlib.Path(args.documents)
    if folder.is_dir():
        found += sorted(p for p in folder.iterdir() if p.suffix in (".json", ".yaml", ".yml", ".gz"))
    for large in (args.stripe, args.graph_beta):
        if large and pathlib.Path(large).is_file():
            found.append(pathlib.Path(large))
    if args.only:
        found = [p for p in found if any(o in p.name for o in args.only)]
    return found


def run_worker(args):
    import vantorel_community

    CoverageMap = vantorel_community.CoverageMap
    results = []
    for path in documents(args):
        entry = {"document": path.name}
        try:
            document = load_document(path)
            started = time.process_time()
            built, skipped = exchanges(document)
            entry["generate_s"] = time.process_time() - started
        except Exception as error:  # a document the generator cannot read is reported, not fatal
            entry["error"] = f"{type(error).__name__}: {error}"
            results.append(entry)
            continue
        entry["operations"] = len(built)
        entry["skipped"] = len(skipped)
        entry["skipped_names"] = skipped[: args.list_skipped]
        started = time.process_time()
        coverage = new_map(CoverageMap, document, path)
        entry["build_s"] = time.process_time() - started
        record = coverage.record
        clock = time.process_time
        per_op = [[] for _ in built]
        rounds = []
        for _ in range(max(1, args.repeat)):
            total = 0.0
            for index, (_, request, response) in enumerate(built):
                started = clock()
                record(request, response)
                spent = clock() - started
                per_op[index].append(spent)
                total += spent
            rounds.append(total)
        entry["first_s"] = rounds[0]
        entry["rounds_s"] = rounds
        later = [statistics.median(times[1:]) if len(times) > 1 else times[0] for times in per_op]
        entry["record_s"] = sum(later)
        entry["per_op"] = {built[i][0]: [t, len(built[i][2].body or b"")] for i, t in enumerate(later)}
        unmatched = sum(g.get("count", 1) for g in coverage.unmatched_requests()) // max(1, args.repeat)
        entry["unmatched"] = unmatched
        entry["dropped"] = coverage.dropped_requests()
        own = own_requests.check_document(CoverageMap, path)
        entry["own"] = own["own"]
        entry["own_of"] = own["operations"]
        entry["own_missed"] = [" ".join(missed) for missed in own["missed"][: args.list_own]]
        entry.update(check_valid(CoverageMap, document, path, built, args))
        results.append(entry)
        print(f"  {path.name}: {len(built)} operations, {entry['record_s'] * 1e3:.1f} ms", file=sys.stderr, flush=True)
    json.dump(results, sys.stdout)


def check_valid(CoverageMap, document, path, built, args):
    """How the map read the exchanges, from a map of its own in which each is recorded once under one
    label: the parameters and request bodies whose value as a whole it found invalid (covered_by), the
    response bodies with a failed check (counted only for a body that broke its schema), and responses
    whose status the operation does not declare; and the values whose check was cut short (the
    `partial_counts` warnings), none in ordinary traffic."""
    if not args.check:
        return {}
    coverage = new_map(CoverageMap, document, path)
    for _, request, response in built:
        coverage.record(request, response, labels="bench")
    bad = []
    for operation in json.loads(coverage.generate_json_report()).get("operations", []):
        method, template = operation["method"], operation["path"]
        for target in operation.get("parameters", []):
            name = {"media_type": target["media_type"]} if "media_type" in target else {"name": target["name"]}
            try:
                side = coverage.covered_by(method, template, location=target["location"], **name).get("bench")
            except ValueError:
                continue
            if side in ("invalid", "both"):
                bad.append(f"{method.upper()} {template} {target['location']} {next(iter(name.values()))}")
        for response in operation.get("responses", []):
            for body in response.get("bodies", []):
                # A response body counts failed checks only when it broke its schema.
                if any(row.get("invalid") for row in body.get("keywords", [])):
                    bad.append(f"{method.upper()} {template} response {response['status']} {body['media_type']}")
        for response in operation.get("unexpected_responses", []):
            bad.append(f"{method.upper()} {template} unexpected response {response['status']}")
    cut = sum(d.get("values", 0) for d in coverage.diagnostics() if d["kind"] == "partial_counts")
    return {"invalid": len(bad), "invalid_names": bad[: args.list_invalid], "cut": cut}


def new_map(CoverageMap, document, path):
    if path.suffix == ".gz":
        return CoverageMap.from_dict(document, location=str(path))
    return CoverageMap.from_path(str(path))


# ---------------------------------------------------------------------------------------------------
# The driver

def worker_command(args, module, extra, check):
    command = [sys.executable, __file__, "--worker", "--documents", args.documents, "--stripe", args.stripe or "",
               "--graph-beta", args.graph_beta or "", "--repeat", str(args.repeat), "--slowest", str(args.slowest),
               "--list-invalid", str(args.list_invalid), "--list-skipped", str(args.list_skipped),
               "--list-own", str(args.list_own)]
    if check:
        command.append("--check")
    for only in args.only or []:
        command += ["--only", only]
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(module).resolve()), PYTHONHASHSEED="0")
    return command + extra, environment


def run_build(args, label, module, cache, check=False):
    print(f"{label}: {module}", file=sys.stderr, flush=True)
    command, environment = worker_command(args, module, [], check)
    done = subprocess.run(command, env=environment, stdout=subprocess.PIPE, check=True)
    results = {entry["document"]: entry for entry in json.loads(done.stdout)}
    if args.instructions:
        for path in documents(args):
            entry = results.get(path.name, {})
            if "error" in entry or not any(o == "all" or o in path.name for o in args.instructions):
                continue
            print(f"  {path.name}: callgrind", file=sys.stderr, flush=True)
            entry["instructions"] = callgrind(args, module, path, cache)
    return results


def run_callgrind_worker(args):
    """Under callgrind: build the map, then record the exchanges the driver wrote, once each."""
    import pickle

    import vantorel_community

    path = pathlib.Path(args.callgrind_document)
    document = load_document(path)
    coverage = new_map(vantorel_community.CoverageMap, document, path)
    with open(args.callgrind_exchanges, "rb") as source:
        built = pickle.load(source)
    for _, request, response in built:
        coverage.record(request, response)


def callgrind(args, module, path, cache):
    """Instructions spent inside the module's record() (collection toggled on there alone) while
    recording every exchange of the document once, on a new map."""
    import pickle

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        if path not in cache:
            cache[path] = exchanges(load_document(path))[0]
        with open(folder / "exchanges.pickle", "wb") as out:
            pickle.dump(cache[path], out)
        out = folder / "callgrind.out"
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
                   "--toggle-collect=vantorel::python::coverage_map_record(_object*, _object* const*, long, _object*)", sys.executable, __file__,
                   "--callgrind-document", str(path), "--callgrind-exchanges", str(folder / "exchanges.pickle")]
        environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(module).resolve()), PYTHONHASHSEED="0")
        subprocess.run(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in out.read_text().splitlines():
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    return None


def milliseconds(seconds):
    return f"{seconds * 1e3:,.1f}"


def report(args, builds):
    labels = list(builds)
    names = sorted(set().union(*(set(b) for b in builds.values())), key=lambda n: (n.endswith(".gz"), n))
    header = ["document", "ops"]
    for label in labels:
        header += [f"{label} ms", f"{label} first ms"] + ([f"{label} instr"] if args.instructions else [])
    if len(labels) == 2:
        header.append("new/base")
    rows = []
    totals = {label: [0.0, 0.0, 0] for label in labels}
    for name in names:
        entries = [builds[label].get(name, {}) for label in labels]
        if any("error" in e or "record_s" not in e for e in entries):
            rows.append([name, "-"] + ["error: " + str(e.get("error"))[:60] for e in entries])
            continue
        row = [name, str(entries[0]["operations"])]
        for label, entry in zip(labels, entries):
            row += [milliseconds(entry["record_s"]), milliseconds(entry["first_s"])]
            if args.instructions:
                row.append(f"{entry['instructions']:,}" if entry.get("instructions") else "")
            if not name.endswith(".gz"):
                totals[label][0] += entry["record_s"]
                totals[label][1] += entry["first_s"]
        if len(labels) == 2:
            a, b = entries[0]["record_s"], entries[1]["record_s"]
            row.append(f"{b / a:.2f}" if a else "")
        rows.append(row)
    widths = [max(len(str(r[i])) for r in [header] + rows if i < len(r)) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
    sample = [n for n in names if not n.endswith(".gz")]
    print()
    for label in labels:
        ok = [builds[label][n] for n in sample if "record_s" in builds[label].get(n, {})]
        print(f"{label}: {len(ok)} sample documents, {sum(e['operations'] for e in ok):,} operations "
              f"({sum(e['skipped'] for e in ok):,} left out), record {milliseconds(totals[label][0])} ms "
              f"(first round {milliseconds(totals[label][1])} ms), map builds {milliseconds(sum(e['build_s'] for e in ok))} ms; "
              f"unmatched {sum(e['unmatched'] for e in ok)}, dropped {sum(e['dropped'] for e in ok)}"
              + (f", invalid targets {sum(e['invalid'] for e in ok)}, cut {sum(e.get('cut', 0) for e in ok)}"
                 if all("invalid" in e for e in ok) else "")
              + f"; reached by their own request {sum(e['own'] for e in ok):,} of "
              f"{sum(e['own_of'] for e in ok):,} operations")
        for name in names:
            entry = builds[label].get(name, {})
            if name.endswith(".gz") and "record_s" in entry:
                print(f"{label}: {name}: {entry['operations']} operations ({entry['skipped']} left out), record "
                      f"{milliseconds(entry['record_s'])} ms (first round {milliseconds(entry['first_s'])} ms), "
                      f"unmatched {entry['unmatched']}"
                      + (f", invalid targets {entry['invalid']}, cut {entry.get('cut', 0)}" if "invalid" in entry else "")
                      + f"; reached by their own request {entry['own']:,} of {entry['own_of']:,}")
        all_ok = [e for e in builds[label].values() if "own" in e]
        print(f"{label}: every document read: reached by their own request {sum(e['own'] for e in all_ok):,} of "
              f"{sum(e['own_of'] for e in all_ok):,} operations")
    for label in labels:
        print(f"\nslowest operations of {label}: median ms per record() of " + ", ".join(labels) + ", response body bytes")
        slow = sorted(((ms, n, op, size) for n, e in builds[label].items()
                       for op, (ms, size) in e.get("per_op", {}).items()), reverse=True)
        for ms, name, op, size in slow[: args.slowest]:
            figures = [builds[other].get(name, {}).get("per_op", {}).get(op, [math.nan])[0] for other in labels]
            print("  " + "  ".join(f"{f * 1e3:8.2f}" for f in figures) + f"  {size:7,d}  {name}  {op}")
    for name, entry in builds[labels[-1]].items():
        for item in entry.get("invalid_names", []):
            print(f"  invalid: {name}: {item}")
        for op, why in entry.get("skipped_names", []):
            print(f"  left out: {name}: {op}: {why}")
        for missed in entry.get("own_missed", []):
            print(f"  not reached by its own request: {name}: {missed}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", help="module directory of the build to compare against")
    parser.add_argument("--new", default=str(ROOT / "build" / "py" / "python"), help="module directory of the build measured")
    parser.add_argument("--documents", default=str(TESTDATA / "real-sample"))
    parser.add_argument("--stripe", default=str(TESTDATA / "large" / "stripe.com.json.gz"), help="empty to leave it out")
    parser.add_argument("--graph-beta", default=str(TESTDATA / "large" / "graph-beta.json.gz"), help="empty to leave it out")
    parser.add_argument("--list-own", type=int, default=0,
                        help="name up to N operations per document not reached by their own request")
    parser.add_argument("--only", action="append", help="documents whose file name contains this text (repeatable)")
    parser.add_argument("--repeat", type=int, default=3, help="rounds of recording every exchange (default 3)")
    parser.add_argument("--slowest", type=int, default=15)
    parser.add_argument("--instructions", action="append", help='callgrind on documents whose name contains this ("all": every one)')
    parser.add_argument("--no-check", dest="check", action="store_false",
                        help="leave out the check of what the new build's map reads as invalid")
    parser.add_argument("--list-invalid", type=int, default=0, help="name up to N invalid targets per document")
    parser.add_argument("--list-skipped", type=int, default=0, help="name up to N operations left out per document")
    parser.add_argument("--save", help="write every figure of both builds to this JSON file")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--check", dest="worker_check", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--callgrind-document", help=argparse.SUPPRESS)
    parser.add_argument("--callgrind-exchanges", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.callgrind_document:
        run_callgrind_worker(args)
        return
    if args.worker:
        args.check = args.worker_check
        run_worker(args)
        return
    builds = {}
    cache = {}
    if args.base:
        builds["base"] = run_build(args, "base", args.base, cache)
    builds["new"] = run_build(args, "new", args.new, cache, args.check)
    if args.save:
        pathlib.Path(args.save).write_text(json.dumps(builds, indent=1))
    report(args, builds)


if __name__ == "__main__":
    main()
