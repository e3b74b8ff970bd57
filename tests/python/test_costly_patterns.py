"""Patterns whose counted repetitions repeat a part of several lengths, as real API documents write
them, are measured; the work of one value is bounded by the engine's match limit, and a check the
limit stops is cut short and said so. A pattern still too large for the engines is left out, and the
reports say why instead of calling it wrong."""

import json
import random
import string
import urllib.parse

import pytest
from exchange_objects import Request, Response

from vantorel_community import CoverageMap

HOST = r"[A-Za-z0-9]((\.|-+)?[A-Za-z0-9]){0,252}"


def document(pattern, version="3.0.3"):
    return {
        "openapi": version,
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/items": {
                "get": {
                    "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "pattern": pattern}}],
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }


def record(coverage, *values):
    for value in values:
        coverage.record(Request("http://h/items?q=" + urllib.parse.quote(value, safe="")))


def diagnostics_of(kind, coverage):
    return [d for d in coverage.diagnostics() if d["kind"] == kind]


def query_parameter(coverage):
    (operation,) = coverage.operation_reports()
    (parameter,) = operation["parameters"]
    return parameter


def pattern_counts(coverage):
    """(valid, invalid) of the parameter's `pattern` keyword while it lacks one side, "covered" once it
    has both (the report then lists it no more), None when it is not measured."""
    parameter = query_parameter(coverage)
    for row in parameter.get("keywords", []):
        if row["schema_path"] == "/pattern":
            return row["valid"], row["invalid"]
    counts = parameter["coverage"]
    return "covered" if counts["total"] == 2 and counts["covered"] == 2 else None


@pytest.mark.parametrize(
    ("pattern", "allowed", "refused"),
    [
        ("^" + HOST + "$", "api.example-host--1.com", "api..example.com"),
        (r"^https://([.\-_a-zA-Z0-9]+/?){3,1016}$", "https://example.com/a/b", "https://example.com/a b"),
        (r"^([^/]([!-~]+/){1,511})?[A-Za-z0-9_+=,.@-]{1,64}$", "division_abc/subdivision_xyz/name", "/division_abc/name"),
        (
            r"^https:\/\/" + HOST + r"\/[a-z0-9](-?[a-z0-9]){2,62}$",
            "https://registry.example.com/my-repo",
            "https://registry.example.com/My-Repo",
        ),
        (r"^([a-z]{2,10},?){1,200}$", "read,write,admin", "read,,write"),
        (r"^([a-zA-Z]{1,20} ?){1,50}$", "Hello big World", "Hello  World"),
        # A refused value whose splits among the copies outnumber the match limit: the automaton
        # answers in the machine's place, as the value is short.
        (r"^([a-z]+,?){1,1000}$", "abc,def", "abcdefghijklmnopqrstuvwxyz!"),
        # Automata larger than a load compiles, made by the first value that needs them: one that the
        # automaton alone takes, one that the machine answers first, one whose copies cannot split.
        (r"^(\w{1,20}\s?){1,1000}$", "hello big world foo bar", "hello  world"),
        (r"^([a-z]{2,10},?){1,1199}$", "read,write,admin", "read,write admin"),
        (r"^(\w-){1,1000}$", "a-b-c-", "a-bc-"),
    ],
)
def test_patterns_of_real_documents_are_measured(pattern, allowed, refused):
    coverage = CoverageMap.from_dict(document(pattern))
    assert diagnostics_of("uncompilable_pattern", coverage) == []
    record(coverage, allowed)
    assert pattern_counts(coverage) == (1, 0)
    record(coverage, refused)
    assert pattern_counts(coverage) == "covered"
    assert "cut_short" not in query_parameter(coverage)
    assert diagnostics_of("partial_counts", coverage) == []


NESTED = "^(a{1,100}){1,100}(a{1,100}){1,100}$"


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
def test_a_value_past_the_match_limit_is_cut_short(version):
    coverage = CoverageMap.from_dict(document(NESTED, version))
    assert diagnostics_of("uncompilable_pattern", coverage) == []
    # 300 letters split among the copies at once; 30,000 are more than the copies allow, on which the
    # machine tries splits until its limit stops it and the automaton's states would hold thousands of
    # positions: refused on their face, by their length, and never cut.
    record(coverage, "a" * 300)
    assert pattern_counts(coverage) == (1, 0)
    record(coverage, "a" * 30000)
    assert pattern_counts(coverage) == "covered"
    assert "cut_short" not in query_parameter(coverage)
    assert diagnostics_of("partial_counts", coverage) == []


def test_a_value_past_the_call_is_cut_short():
    coverage = CoverageMap.from_dict(document(HOSTILE_PATTERN))
    record(coverage, "hello world")
    # Runs of 21 letters between blanks, each taking two copies, as many as it has: only the automaton's
    # walk over every split tells, which costs more than a call has.
    record(coverage, HOSTILE_TEXT)
    # The cut check is neither a pass nor a failure.
    assert pattern_counts(coverage) == (1, 0)
    assert query_parameter(coverage)["cut_short"] == 1
    [partial] = diagnostics_of("partial_counts", coverage)
    assert partial["values"] == 1
    for text in (coverage.generate_markdown_report(), coverage.generate_text_report(width=200)):
        assert "match limit" in text
    # 41,000 letters are more than its 2,000 copies of 20 read: refused on their face, not cut.
    record(coverage, "ab" * 20500)
    assert pattern_counts(coverage) == "covered"
    assert query_parameter(coverage)["cut_short"] == 1


# Patterns the automaton alone takes (too large for the backtracking machine, or not flagged as costly
# by their shape), with a value of 64 KB on which its states would hold a position for every way of
# splitting the value: seconds each, unless the check is cut short. The two whose states the map's
# automaton keeps (its cache holds them) are answered within the call's budget instead.
@pytest.mark.parametrize(
    ("pattern", "value", "cut"),
    [
        # Longer than the pattern's longest match: refused on its face.
        (r"^(\w{1,20}\s?){1,2000}$", "ab" * 32768 + "!", False),
        (r"^(\w{1,20}\s?){1,2000}$", "ab " * 21845, False),
        # More letters than its copies read, in all: refused on their face.
        (r"^(\w{1,20}\s?){1,2000}$", "ab" * 20500, False),
        # Within its longest match and its counts of letters and blanks, refused by the copies its runs
        # of 21 letters take at the fewest, two each: 2,002 of its 2,000.
        (r"^(\w{1,20}\s?){1,2000}$", ("a" * 21 + " ") * 1000 + "a" * 21, False),
        # 2,000 of them, which it allows: with a part besides the copies, only the splits among its
        # copies tell.
        (r"^(\w{1,20}\s?){1,2000}\.?$", ("a" * 21 + " ") * 999 + "a" * 21, True),
        (r"[a-z]{0,999}[a-y]{0,999}z", "ab" * 32768, False),
        (r".{0,1000}x.{0,1000}y", "ab" * 32768, False),
        # A back-reference compared at every position reads up to the first byte that differs from its
        # group each time, which the machine's match limit does not count.
        (r"^([a-z]+),(?:\1c|[a-z])*$", "a" * 20000 + "," + ("a" * 19999 + "b") * 4, True),
    ],
)
def test_every_pattern_is_bounded_per_value(pattern, value, cut):
    coverage = CoverageMap.from_dict(document(pattern))
    assert diagnostics_of("uncompilable_pattern", coverage) == []
    record(coverage, value)
    if not cut:
        assert pattern_counts(coverage) == (0, 1)
        assert diagnostics_of("partial_counts", coverage) == []
        return
    assert query_parameter(coverage)["cut_short"] == 1
    [partial] = diagnostics_of("partial_counts", coverage)
    assert partial["values"] == 1
    report = coverage.generate_markdown_report()
    assert "match limit" in report
    if "\\1" in pattern:
        assert "back-reference" in report


# A pattern that is ^, look-aheads and a rest that neither looks around nor refers back: its values are
# answered whatever the machine's backtracking inside the look-ahead would have taken, and never cut.
LOOKAHEAD_BODY = r"^(?=(a|aa)*$)"
SENTENCE = r"^(?=.*[a-z])(?:[a-z0-9]+[ ,.]?)*$"
PASSWORD = r"^(?=.*[A-Z])(?=.*\d)(?!.*\s).{8,}$"


@pytest.mark.parametrize(
    ("pattern", "value", "matched"),
    [
        (SENTENCE, "lorem ipsum dolor sit amet, consectetur adipiscing elit", False),
        (SENTENCE, "lorem ipsum dolor sit amet consectetur adipiscing elit.", True),
        (LOOKAHEAD_BODY, "a" * 40 + "b", False),
        (LOOKAHEAD_BODY, "a" * 40, True),
        (r"^(?=(?:[a-z0-9]+-?)*$).{1,100}$", "mypostitlewithoutdashes12_", False),
        (PASSWORD, "Passw0rdXY", True),
        (PASSWORD, "Passw0rd XY", False),
        (PASSWORD, "password1", False),
        (r"^(?!abc)\w+$", "abcd", False),
        (r"^(?!abc)\w+$", "abd", True),
        # Look-behinds before a final $, unanchored or not.
        (r"[a-z]+(?<!-)$", "ab-" * 1000, False),
        (r"[a-z]+(?<!-)$", "ab-" * 1000 + "c", True),
        (r"^(?=\w{3})(?!.*_).*(?<![.])$", "abcd.", False),
    ],
)
def test_leading_look_aheads_are_answered_in_full(pattern, value, matched):
    coverage = CoverageMap.from_dict(document(pattern))
    record(coverage, value)
    assert pattern_counts(coverage) == ((1, 0) if matched else (0, 1))
    assert "cut_short" not in query_parameter(coverage)
    assert diagnostics_of("partial_counts", coverage) == []


def random_texts(alphabet, count, size):
    rng = random.Random(7)
    return ["".join(rng.choice(alphabet) for _ in range(size)) for _ in range(count)]


# Bodies of many values under a look-around at the pattern's start: ordinary values are answered as
# the machine answers them; values whose automata build new states each time draw on the call and
# are cut and said where it runs out.
@pytest.mark.parametrize(
    ("pattern", "values", "cut"),
    [
        (LOOKAHEAD_BODY, ["a" * 16 + "b"] * 3000, False),
        (r"^(?!\s+$)[\p{L}\p{Z}\p{N}_.:/=+\-@]*", random_texts(string.ascii_letters + string.digits, 100, 3000), False),
        # The machine backtracks in the negated look-ahead, whose automaton and the next one's answer
        # every value after the first from the states kept (each automaton is large, its classes many).
        (r"^(?!(?:[^\x01]|[^\x02]|[^\x04]|[^\x05])*\x03)(?=[\p{L}\p{N}\p{P}]{1,30})[\s\S]*$", ["abcdefghijklmnopqrstuvwxyz"] * 300, False),
        # The machine backtracks at every a, and the look-ahead's automaton builds new states for every value.
        (r"^(?=(?:a|[ac])*a[\s\S]{300}b)", random_texts("ac", 1000, 900), True),
    ],
)
def test_many_values_under_a_leading_look_around_in_one_body(pattern, values, cut):
    schema = {"type": "array", "items": {"type": "string", "pattern": pattern}}
    doc = document("x")
    doc["paths"]["/items"]["post"] = {
        "requestBody": {"content": {"application/json": {"schema": schema}}},
        "responses": {"200": {"description": "ok"}},
    }
    coverage = CoverageMap.from_dict(doc)
    body = json.dumps(values).encode()
    coverage.record(Request("http://h/items", method="POST", body=body, headers={"Content-Type": "application/json"}))
    [operation] = [o for o in coverage.operation_reports() if o["method"] == "POST"]
    assert operation["parameters"] != []
    assert any("cut_short" in part for part in operation["parameters"]) == cut
    assert (diagnostics_of("partial_counts", coverage) != []) == cut


# Ordinary values under unanchored patterns with a look-around: every start is tried, and answered
# within what the value carries.
SAGEMAKER = r"(arn:aws[a-z\-]*:sagemaker:[a-z0-9\-]*:[0-9]{12}:[a-z\-]*\/)?([a-zA-Z0-9]([a-zA-Z0-9-]){0,62})(?<!-)$"


@pytest.mark.parametrize(
    ("pattern", "value", "matched"),
    [
        (SAGEMAKER, "x" * 300, True),
        (SAGEMAKER, "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 40, False),
        (SAGEMAKER, "arn:aws:sagemaker:us-east-1:123456789012:model/my-model-1", True),
        (r"(?=[^!]*!)[0-9]", "a" * 500 + "1!", True),
        (r"(?<!_)(?:a|b)*[cd]", "ab" * 200 + "c", True),
        (r"(?<!_)(?:a|b)*[cd]", "_" * 400, False),
    ],
)
def test_ordinary_values_of_unanchored_look_arounds_are_answered(pattern, value, matched):
    coverage = CoverageMap.from_dict(document(pattern))
    record(coverage, value)
    assert pattern_counts(coverage) == ((1, 0) if matched else (0, 1))
    assert diagnostics_of("partial_counts", coverage) == []


def uuids(count):
    return ",".join(f"{i:08x}-0000-4000-8000-{i:012x}" for i in range(count))


def test_long_lists_whose_states_stay_small_are_measured():
    # 1,700 items in one value: every character reaches new positions, a few at a time.
    pattern = r"^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,2000}$"
    coverage = CoverageMap.from_dict(document(pattern))
    record(coverage, uuids(1700))
    assert pattern_counts(coverage) == (1, 0)
    record(coverage, uuids(1700) + "!")
    assert pattern_counts(coverage) == "covered"
    assert "cut_short" not in query_parameter(coverage)
    assert diagnostics_of("partial_counts", coverage) == []


TOO_LARGE = "^(ab){99999999}$"


@pytest.mark.parametrize("version", ["3.0.3", "3.1.0"])
def test_a_pattern_too_large_for_the_engines_is_left_out_with_the_reason(version):
    coverage = CoverageMap.from_dict(document(TOO_LARGE, version))
    [removed] = diagnostics_of("uncompilable_pattern", coverage)
    assert removed["pattern"] == TOO_LARGE
    assert removed["schema_path"].endswith("/pattern")
    reports = [
        coverage.generate_markdown_report(),
        coverage.generate_text_report(width=200),
        coverage.generate_html_report(),
    ]
    for text in reports:
        assert "Correct the regular expression" not in text
        assert "the pattern is valid, but its compiled form would exceed the size limit" in text


def test_an_invalid_pattern_is_still_to_be_corrected():
    coverage = CoverageMap.from_dict(document("^(a|b$"))
    [removed] = diagnostics_of("uncompilable_pattern", coverage)
    assert removed["pattern"] == "^(a|b$"
    for text in (coverage.generate_markdown_report(), coverage.generate_html_report()):
        assert "Correct the regular expression" in text
        assert "the pattern is valid" not in text


# Values the automaton answers in milliseconds, from the shapes above at the sizes where a fixed
# bound far below the call's once cut them (and counted them invalid): each is given what the call
# has left, and counted valid.
@pytest.mark.parametrize(
    ("pattern", "value"),
    [
        (r"^(\w{1,20}\s?){1,2000}$", " ".join(["abcde"] * 64)),
        (r".{0,1000}x.{0,1000}y", "ab" * 255 + "xy"),
        (r"[a-z]{0,999}[a-y]{0,999}z", "ab" * 383 + "az"),
        # Under the length from which a text's reading is charged, the same rule holds.
        (r"^(\w{1,20}\s?){1,2000}$", "ab" * 100),
        (r"^(\w{1,20}\s?){1,2000}$", "ab" * 127),
    ],
)
def test_values_the_automaton_answers_quickly_are_not_cut(pattern, value):
    coverage = CoverageMap.from_dict(document(pattern))
    record(coverage, value)
    assert pattern_counts(coverage) == (1, 0)
    assert "cut_short" not in query_parameter(coverage)
    assert diagnostics_of("partial_counts", coverage) == []


def body_document(pattern):
    return {
        "openapi": "3.1.0",
        "info": {"title": "t", "version": "1"},
        "paths": {
            "/items": {
                "post": {
                    "requestBody": {
                        "content": {
                            "application/json": {
                                "schema": {"type": "array", "items": {"type": "string", "pattern": pattern}}
                            }
                        }
                    },
                    "responses": {"200": {"description": "ok"}},
                }
            }
        },
    }


def word_runs(count):
    """Short values of word runs of varied lengths: each splits in ways no value before it did."""
    import random

    values = []
    for i in range(count):
        r = random.Random(i)
        values.append(" ".join("a" * r.randint(15, 40) for _ in range(6))[:99] + "!")
    return values


def sentences(count):
    """Ordinary sentences of short words, each of its own shape."""
    import random

    r = random.Random(1)
    return [
        " ".join("".join(r.choice("etaoinshrdlu") for _ in range(r.randint(2, 9))) for _ in range(r.randint(10, 18)))
        for _ in range(count)
    ]


# Many values of one body under one pattern. Values whose automaton states the values before them
# built cost next to nothing, however many: long ones (each once cut where the next built the same
# states), ordinary sentences and host names that the backtracking machine's first run leaves open (once
# cut alone, or after a few hundred). Two thousand ordinary sentences, each of a shape of its own, draw
# what their walks cost and are answered (once cut after 900). Short values that each build states of
# thousands of positions anew draw on the call like long ones, and the body is cut and said.
@pytest.mark.parametrize(
    ("pattern", "values", "invalid", "cut"),
    [
        (r".{0,1000}x.{0,1000}y", ["ab" * 150 + f"x{i}y" for i in range(3000)], 0, False),
        (r"^(\w{1,30}[ .,-]?){1,500}$", ["Hello world from the test suite!"], 1, False),
        (r"^(\w{1,30}[ .,-]?){1,500}$", ["configuration_parameter_for_production_env!"], 1, False),
        (r"^([a-z0-9]{1,63}\.?){1,127}$", [f"backendservice{i}_prod.example.com" for i in range(500)], 500, False),
        (r"^(\w{1,20}\s?){1,2000}$", ["ab" * 48 + f"{i}!" for i in range(3000)], 3000, False),
        (r"^(\w{1,20}\s?){1,2000}$", sentences(2000), 0, False),
        # Refused on their face (a final byte no word holds), each for a small multiple of its reading.
        (r"^(\w{1,20}\s?){1,2000}$", word_runs(3000), 3000, False),
        # Without it, answered from the numbers of their copies; with a part besides the copies, each
        # builds states of thousands of positions anew, and the body is cut.
        (r"^(\w{1,20}\s?){1,2000}$", [value[:-1] for value in word_runs(3000)], 0, False),
        (r"^(\w{1,20}\s?){1,2000}\.?$", [value[:-1] for value in word_runs(3000)], None, True),
    ],
)
def test_values_of_one_body_draw_what_they_build(pattern, values, invalid, cut):
    coverage = CoverageMap.from_dict(body_document(pattern))
    body = json.dumps(values).encode()
    coverage.record(Request("http://h/items", "POST", body, {"Content-Type": "application/json"}))
    (operation,) = coverage.operation_reports()
    (part,) = operation["parameters"]
    if cut:
        assert part["cut_short"] == 1
        [partial] = diagnostics_of("partial_counts", coverage)
        assert partial["values"] == 1
        return
    assert "cut_short" not in part
    assert diagnostics_of("partial_counts", coverage) == []
    [row] = [row for row in part["keywords"] if row["schema_path"] == "/items/pattern"]
    assert (row["valid"], row["invalid"]) == (len(values) - invalid, invalid)


HOSTILE_PATTERN = r"^(\w{1,20}\s?){1,2000}\.?$"
# Runs of 21 letters between blanks, each of which takes two copies or more: 2,000 of its 2,000 at the
# fewest, so that the pattern allows the text, and only the automaton's walk over every split of the
# letters tells, which costs more than a call has (one run more is refused by its count of copies).
# Without the part after the copies, the numbers of copies tell it (see test_costly_pattern_roads).
HOSTILE_TEXT = ("a" * 21 + " ") * 999 + "a" * 21

# Searches the call cannot pay for: a pattern that splits the text in many ways, and a look-ahead
# in a repetition, which reads the rest of the text at every character, uncounted by the backtracking
# machine's match limit.
# Unanchored, the machine tries every start under a match limit of its own, each within it; the
# look-ahead of a class of many scattered ranges tests every character it reads against each of them;
# the look-ahead padded with an alternative too long for the program that reports its items.
# Each text is one the pattern without its look-arounds could match (else it is refused on its face,
# see REFUSED_ON_THEIR_FACE).
SCATTERED = "".join(chr(0x100 + 2 * i) for i in range(500))
HOSTILE = {
    "splits": (HOSTILE_PATTERN, HOSTILE_TEXT),
    "look-ahead scans": (r"^(?:(?=[^.]*\.)[a-z.])*$", "a" * 40000 + "."),
    "unanchored look-ahead scans": (r"(?=[^!]*!)[0-9]", "a" * 60000 + "!1"),
    "unanchored look-behind": (r"(?<!_)(?:a|b)*[cd]", "ab" * 6000 + "_c"),
    "unanchored repetition beside a look-ahead": (r"(?!_)[a-z]*[0-9]", "a" * 30000 + "_1"),
    "look-ahead scans a costly class": (rf"^(?:(?=[^{SCATTERED}]*[!?])[^?])*$", "\u0101" * 3000 + "!"),
    "look-ahead scans beside a long alternative": (r"^(?:(?=[^.]*\.)[a-z.])*$|^" + "y" * 12000, "a" * 40000 + "."),
}

# Searches as costly, of texts the pattern refuses on its face: longer than its matches, more of one
# kind of character than they hold, or a character the pattern with its long counted repetitions read
# as any number of copies, its look-arounds as nothing and its back-references as any text, refuses.
# Each is answered, never cut, for a few times what reading it costs.
REFUSED_ON_THEIR_FACE = [
    (HOSTILE_PATTERN, "ab" * 4096 + "!"),
    (HOSTILE_PATTERN, "ab" * 32768 + "!"),
    (HOSTILE_PATTERN, "ab " * 21845),
    (HOSTILE_PATTERN, "ab" * 20500),
    (HOSTILE_PATTERN, ("a" * 21 + " ") * 1000 + "a" * 21),
    (HOSTILE_PATTERN, ("a" * 41 + " ") * 667),
    (r"^x(ab|a){2,3000}y$", "x" + "a" * 3001 + "y"),
    ("^(a{1,100}){1,100}(a{1,100}){1,100}$", "a" * 30000),
    ("^(a{1,100}){1,100}(a{1,100}){1,100}$", "a" * 8191 + "b"),
    (r"^(?:(?=[^.]*\.)[a-z])*$", "a" * 40000 + "."),
    (r"(?=[^!]*!)[0-9]", "a" * 60000 + "!"),
    (r"(?<!_)(?:a|b)*[cd]", "ab" * 6000),
    (r"(?!_)[a-z]*[0-9]", "a" * 30000),
    (rf"^(?:(?=[^{SCATTERED}]*[!?])[^!?])*$", "\u0101" * 3000 + "!"),
    (r"^(?:(?=[^.]*\.)[a-z])*$|^" + "y" * 12000, "a" * 40000 + "."),
    (r"^([a-z]+),(?:\1c|[a-z])*$", "a" * 20000 + "," + ("a" * 19999 + "b") * 4 + "!"),
]


@pytest.mark.parametrize(("pattern", "text"), REFUSED_ON_THEIR_FACE)
def test_a_text_refused_on_its_face_is_answered(pattern, text):
    coverage = CoverageMap.from_dict(document(pattern))
    record(coverage, text)
    assert pattern_counts(coverage) == (0, 1)
    assert "cut_short" not in query_parameter(coverage)
    assert diagnostics_of("partial_counts", coverage) == []


def keyword_schemas(pattern):
    """The schema of each keyword that matches a text against a pattern: a string's own, a member name's."""
    return {
        "pattern": {"type": "string", "pattern": pattern},
        "patternProperties": {"type": "object", "patternProperties": {pattern: {}}},
        "additionalProperties beside patternProperties": {
            "type": "object",
            "patternProperties": {pattern: {}},
            "additionalProperties": False,
        },
        "propertyNames": {"type": "object", "propertyNames": {"pattern": pattern}},
    }


def parameter_road(location, hostile):
    """A parameter `q` in `location`, and how a request carries a string or an object of one member."""

    def request(keyword):
        text = hostile if keyword == "pattern" else hostile + ",1"
        quoted = urllib.parse.quote(text, safe=",")
        if location == "query" and keyword == "pattern":
            return Request("http://h/items?q=" + quoted)
        if location == "query":
            return Request(f"http://h/items?q[{hostile}]=1")
        if location == "path":
            return Request("http://h/items/" + quoted)
        if location == "header":
            return Request("http://h/items", headers={"X-Q": text})
        return Request("http://h/items", headers={"Cookie": "q=" + quoted})

    def operation(schema):
        parameter = {"name": "X-Q" if location == "header" else "q", "in": location, "schema": schema}
        if location == "path":
            parameter["required"] = True
        if location == "query" and schema["type"] == "object":
            parameter.update(style="deepObject", explode=True)
        if location == "cookie" and schema["type"] == "object":
            parameter["explode"] = False
        path = "/items/{q}" if location == "path" else "/items"
        return path, {"get": {"parameters": [parameter], "responses": {"200": {"description": "ok"}}}}

    return operation, request


def body_road(media_type, response, hostile):
    """A request or response body of `media_type`: a string is the member `f` of a form body."""
    boundary = "b0undary"

    def content(keyword, schema):
        if media_type != "application/json" and keyword == "pattern":
            schema = {"type": "object", "properties": {"f": schema}}
        return {media_type: {"schema": schema}}

    def body(keyword):
        if media_type == "application/json":
            return json.dumps(hostile if keyword == "pattern" else {hostile: 1}).encode()
        name, value = ("f", hostile) if keyword == "pattern" else (hostile, "1")
        if media_type == "application/x-www-form-urlencoded":
            return urllib.parse.urlencode({name: value}).encode()
        return (
            f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n--{boundary}--\r\n'
        ).encode()

    content_type = media_type + (f"; boundary={boundary}" if media_type == "multipart/form-data" else "")

    def operation_of(keyword):
        def operation(schema):
            body_content = content(keyword, schema)
            responses = {"200": {"description": "ok", "content": body_content} if response else {"description": "ok"}}
            op = {"responses": responses}
            if not response:
                op["requestBody"] = {"content": body_content}
            return "/items", {"post": op}

        return operation

    def request(keyword):
        if response:
            return Request("http://h/items", method="POST"), Response(body=body(keyword), headers={"Content-Type": content_type})
        return Request("http://h/items", method="POST", body=body(keyword), headers={"Content-Type": content_type}), None

    return operation_of, request


ROADS = [f"{location} parameter" for location in ("query", "path", "header", "cookie")] + [
    f"{media_type} {side} body"
    for side in ("request", "response")
    for media_type in ("application/json", "application/x-www-form-urlencoded", "multipart/form-data")
    if side == "request" or media_type == "application/json"
]


@pytest.mark.parametrize("shape", list(HOSTILE))
@pytest.mark.parametrize("keyword", list(keyword_schemas("")))
@pytest.mark.parametrize("road", ROADS)
def test_a_cut_search_is_said_on_every_road(road, keyword, shape):
    pattern, text = HOSTILE[shape]
    if road == "cookie parameter" and (not text.isascii() or " " in text):
        pytest.skip("a cookie's value is read as written: its percent-encoded bytes and blanks are ASCII")
    schema = keyword_schemas(pattern)[keyword]
    if road.endswith("parameter"):
        operation, request = parameter_road(road.split()[0], text)
        path, item = operation(schema)
        exchange = (request(keyword), None)
    else:
        media_type, side, _ = road.split()
        operation_of, request = body_road(media_type, side == "response", text)
        path, item = operation_of(keyword)(schema)
        exchange = request(keyword)
    coverage = CoverageMap.from_dict(
        {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {path: item}}
    )
    coverage.record(*[part for part in exchange if part is not None])
    [partial] = diagnostics_of("partial_counts", coverage)
    assert partial["values"] == 1
    assert "match limit" in coverage.generate_markdown_report()


# A text the pattern matches, on which the search is cut all the same; as a member's value and as a
# member's name, under every keyword that would read the cut check's answer.
MATCHED_TEXT = "ab" * 4096
CUT_UNDER = {
    "pattern": {"properties": {"f": {"pattern": HOSTILE_PATTERN}}},
    "not": {"properties": {"f": {"not": {"pattern": HOSTILE_PATTERN}}}},
    "anyOf": {"properties": {"f": {"anyOf": [{"pattern": HOSTILE_PATTERN}, {"type": "integer"}]}}},
    "oneOf": {"properties": {"f": {"oneOf": [{"pattern": HOSTILE_PATTERN}, {"type": "integer"}]}}},
    "if": {"properties": {"f": {"if": {"pattern": HOSTILE_PATTERN}, "then": {"minLength": 1}}}},
    "additionalProperties beside patternProperties": {
        "patternProperties": {HOSTILE_PATTERN: {"type": "integer"}},
        "additionalProperties": False,
    },
    "not propertyNames": {"not": {"propertyNames": {"pattern": HOSTILE_PATTERN}}},
}


@pytest.mark.parametrize("side", ["request", "response"])
@pytest.mark.parametrize("keyword", list(CUT_UNDER))
def test_a_cut_check_is_neither_a_pass_nor_a_failure(keyword, side):
    schema = {"type": "object", **CUT_UNDER[keyword]}
    content = {"application/json": {"schema": schema}}
    op = {"responses": {"200": {"description": "ok", **({"content": content} if side == "response" else {})}}}
    if side == "request":
        op["requestBody"] = {"content": content}
    coverage = CoverageMap.from_dict(
        {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/items": {"post": op}}}
    )
    member = {"f": MATCHED_TEXT} if keyword in ("pattern", "not", "anyOf", "oneOf", "if") else {MATCHED_TEXT: 1}
    body = json.dumps(member).encode()
    headers = {"Content-Type": "application/json"}
    if side == "request":
        coverage.record(Request("http://h/items", method="POST", body=body, headers=headers))
    else:
        coverage.record(Request("http://h/items", method="POST"), Response(body=body, headers=headers))
    [partial] = diagnostics_of("partial_counts", coverage)
    assert partial["values"] == 1
    (operation,) = coverage.operation_reports()
    # Only the object's `type`, checked before the cut, is counted: nothing at or above the cut check.
    if side == "request":
        (parameter,) = operation["parameters"]
        assert parameter["cut_short"] == 1
        counted = [row["schema_path"] for row in parameter["keywords"] if row.get("valid") or row.get("invalid")]
        assert counted == ["/type"]
    else:
        (body_report,) = operation["responses"][0]["bodies"]
        assert body_report["cut_short"] == 1
        assert (body_report["coverage"]["reached"], body_report["coverage"]["violated"]) == (1, 0)


# Names the patterns answer within the call, each at a cost well above its reading: one name, names
# searched one after another, and one name that two patterns search.
KEPT_SEARCHES = {
    "one name": ([HOSTILE_PATTERN], 1, 1000),
    "two names": ([HOSTILE_PATTERN], 2, 999),
    "four names": ([HOSTILE_PATTERN], 4, 700),
    "two patterns": ([HOSTILE_PATTERN, r"^(\w{1,19}\s?){1,2000}$"], 1, 999),
}


@pytest.mark.parametrize("case", list(KEPT_SEARCHES))
@pytest.mark.parametrize("side", ["request", "response"])
def test_unevaluated_properties_reads_the_names_its_patterns_matched_at_no_second_cost(side, case):
    """Costly names are counted as short names are, with unevaluatedProperties beside the
    patternProperties that matched them."""
    patterns, names, longest = KEPT_SEARCHES[case]
    schema = {
        "type": "object",
        "allOf": [{"patternProperties": {pattern: {"type": "integer"} for pattern in patterns}}],
        "unevaluatedProperties": False,
    }
    content = {"application/json": {"schema": schema}}
    op = {"responses": {"200": {"description": "ok", **({"content": content} if side == "response" else {})}}}
    if side == "request":
        op["requestBody"] = {"content": content}
    document = {"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/items": {"post": op}}}
    figures = []
    for length in (20, 600, longest):
        coverage = CoverageMap.from_dict(document)
        body = json.dumps({(f"abc{i} " * length)[:length].strip(): 1 for i in range(names)}).encode()
        headers = {"Content-Type": "application/json"}
        if side == "request":
            coverage.record(Request("http://h/items", method="POST", body=body, headers=headers))
        else:
            coverage.record(Request("http://h/items", method="POST"), Response(body=body, headers=headers))
        assert diagnostics_of("partial_counts", coverage) == []
        (operation,) = coverage.operation_reports()
        figures.append(operation["coverage"]["response_keywords" if side == "response" else "keywords"])
    assert figures[1] == figures[0]
    assert figures[2] == figures[0]


LOAD_CHILD = """
import json
import sys
import urllib.parse
from exchange_objects import Request
from vantorel_community import CoverageMap

def peak_kib():
    return int(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))

road, count = sys.argv[1], int(sys.argv[2])
patterns = [rf"^(\\w{{1,20}}\\s?){{1,{1000 + i}}}\\.?$" for i in range(count)]
if road == "query":
    operation = {"parameters": [{"name": f"q{i}", "in": "query", "schema": {"type": "string", "pattern": p}}
                                for i, p in enumerate(patterns)]}
    request = Request("http://h/items?" + "&".join(f"q{i}=" + urllib.parse.quote("hello big world foo bar")
                                                   for i in range(count)))
else:
    # Member names that the document's analysis matches against every pattern as it loads.
    schema = {"type": "object", "properties": {f"name{i}": {"type": "string"} for i in range(20)},
              "patternProperties": {p: {"type": "string"} for p in patterns}, "additionalProperties": False}
    operation = {"requestBody": {"content": {"application/json": {"schema": schema}}}}
    body = json.dumps({"name1": "x", "hello big world": "y"}).encode()
    request = Request("http://h/items", method="POST", body=body, headers={"Content-Type": "application/json"})
method = "get" if road == "query" else "post"
document = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"},
            "paths": {"/items": {method: {**operation, "responses": {"200": {"description": "ok"}}}}}}
before = peak_kib()
coverage = CoverageMap.from_dict(document)
loaded = peak_kib()
coverage.record(request)
(report,) = coverage.operation_reports()
targets = report["parameters"] + report.get("request_bodies", [])
# A parameter whose pattern met a valid value and no other lists it as partial with its counts.
counted = [
    (next((k.get("valid", 0) for k in t.get("keywords", []) if k["schema_path"] == "/pattern"), 1), t.get("cut_short", 0))
    for t in targets
]
partial = [d["values"] for d in coverage.diagnostics() if d["kind"] == "partial_counts"]
print(json.dumps({"load": loaded - before, "counted": counted, "partial": sum(partial),
                  "refused": [d for d in coverage.diagnostics() if d["kind"] == "uncompilable_pattern"]}))
"""


def run_child(script, *args):
    import os
    import subprocess
    import sys

    if not os.path.exists("/proc/self/status"):
        pytest.skip("reads the resident size from /proc")
    # The module this process imported, wherever it was found.
    import vantorel_community

    module = os.path.dirname(vantorel_community.__file__)
    path = [os.path.dirname(__file__), module, os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def load_in_child(road, count):
    return run_child(LOAD_CHILD, road, str(count))


def test_a_document_of_many_large_patterns_loads_in_bounded_memory():
    """200 patterns whose automata each hold about a megabyte once compiled, and each take some tens of
    milliseconds to compile: loading the document compiles none of them (it once peaked at about a
    gigabyte), and one exchange reaching all of them compiles those its pool pays for and cuts the
    others, each cut said."""
    result = load_in_child("query", 200)
    assert result["load"] < 64 << 10, result["load"]
    assert result["refused"] == []
    # Every value is either answered (valid, as it is) or cut and said: none is passed or failed unread.
    assert all(cut == 1 - valid for valid, cut in result["counted"]), result["counted"]
    answered = sum(valid for valid, _ in result["counted"])
    assert 0 < answered < 200
    assert result["partial"] == 200 - answered


def test_large_patterns_that_the_analysis_matches_as_the_document_loads_stay_bounded():
    """The same patterns as `patternProperties` beside named properties, which the document's analysis
    matches against each pattern as it loads (it once took a gigabyte and minutes): a search with no
    call to pay makes only what some tens of milliseconds make."""
    result = load_in_child("members", 200)
    assert result["load"] < 96 << 10, result["load"]
    assert result["refused"] == []
    ((valid, cut),) = result["counted"]
    assert result["partial"] == cut


THREADS_CHILD = """
import ctypes
import gc
import json
import sys
import threading
import urllib.parse
from exchange_objects import Request
from vantorel_community import CoverageMap

def resident_mb():
    return int(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmRSS:"))) / 1024

# A block of 30 MB freed, as a host that read a large file once did: the C library then keeps blocks up
# to that size in the arena of the thread that freed them, and gives back an arena's top only past twice it.
block = bytearray(30 << 20)
del block
pattern, count = sys.argv[1], int(sys.argv[2])
document = {"openapi": "3.0.3", "info": {"title": "t", "version": "1"}, "paths": {"/items": {"get": {
    "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "pattern": pattern}}],
    "responses": {"200": {"description": "ok"}}}}}}
coverage = CoverageMap.from_dict(document)
run = "a" * 21 + " "
# Each thread a value of its own that only the splits among the copies tell (cut), then one refused.
values = [[run * 999 + "b" * (i + 1) + "a" * (20 - i), "hello  world" + "x" * i] for i in range(count)]
start = resident_mb()

def record(mine):
    for value in mine:
        coverage.record(Request("http://h/items?q=" + urllib.parse.quote(value, safe="")))

threads = [threading.Thread(target=record, args=(mine,)) for mine in values]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
(parameter,) = coverage.operation_reports()[0]["parameters"]
del coverage
gc.collect()
ctypes.CDLL("libc.so.6").malloc_trim(0)
print(json.dumps({"kept": resident_mb() - start, "hits": parameter["hits"]}))
"""


def test_threads_give_back_what_their_calls_walked():
    """Twelve threads each walk a long text of a pattern whose copies split it in many ways, each walk
    tens of MB of states that the call drops: once the threads have ended, the map is dropped and
    malloc_trim has run, the process keeps what the pattern's first call compiled, not a walk per
    thread (it kept about 35 MB a thread)."""
    result = run_child(THREADS_CHILD, HOSTILE_PATTERN, "12")
    assert result["hits"] == 24
    assert result["kept"] < 160, result["kept"]


@pytest.mark.skipif(not hasattr(CoverageMap, "_fail_allocation"), reason="built without the test hooks")
def test_a_walk_whose_tables_cannot_grow_raises_memory_error_and_counts_nothing():
    """The gauge's tables of a long walk are mapped from the system past 128 KiB: a mapping that fails
    fails as any allocation does, whichever of the call's allocations fails, and the map records the
    value afterwards as it would have."""
    value = ("a" * 21 + " ") * 200 + "a" * 21
    CoverageMap.from_dict(document(HOSTILE_PATTERN)).record(Request("http://h/items?q=" + urllib.parse.quote(value)))
    coverage = CoverageMap.from_dict(document(HOSTILE_PATTERN))
    for n in range(1, 100_000):
        try:
            coverage._fail_allocation(n, lambda: record(coverage, value))
        except MemoryError:
            assert "hits" not in query_parameter(coverage) or query_parameter(coverage)["hits"] == 0, n
            continue
        break
    assert n > 1
    assert query_parameter(coverage)["hits"] == 1
