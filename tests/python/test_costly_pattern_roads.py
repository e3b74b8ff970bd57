"""A pattern's counted copies cost what their shape costs whatever road their characters take: an astral
character written as itself, as an escape or a surrogate pair, or in a class of one, is checked as a
letter is. And a pattern whose automaton would take seconds to make is weighed before it is made: the
value is answered within the call's pool, or cut there and said so, on every map and every thread."""

import threading

import pytest
from test_costly_patterns import document, record

from vantorel_community import CoverageMap

EMOJI = "\U0001f600"


def outcome(coverage):
    """(valid, invalid, cut) of the parameter's `pattern` keyword and the values said cut."""
    (operation,) = coverage.operation_reports()
    (parameter,) = operation["parameters"]
    rows = [r for r in parameter.get("keywords", []) if r.get("schema_path") == "/pattern"]
    counts = (rows[0].get("valid"), rows[0].get("invalid")) if rows else ("covered",)
    partial = sum(d["values"] for d in coverage.diagnostics() if d["kind"] == "partial_counts")
    return counts, parameter.get("cut_short", 0), partial


ASTRAL = [EMOJI, r"\u{1F600}", r"\uD83D\uDE00", f"[{EMOJI}]", r"[\u{1F600}]"]


@pytest.mark.parametrize("character", ASTRAL + ["a", "中"])
@pytest.mark.parametrize("anchored", [False, True])
def test_astral_copies_are_checked_as_a_letters(character, anchored):
    body = f"(?:{character}{{1,44}}){{5,2216}}"
    coverage = CoverageMap.from_dict(document(f"^{body}$" if anchored else body))
    text = {"a": "a", "中": "中"}.get(character, EMOJI)
    for count in (2000, 8000):
        record(coverage, text * count)
    # Answered every time, none cut; the refused value covers the other side.
    assert outcome(coverage) == ((2, 0), 0, 0)
    record(coverage, text * 4)
    assert outcome(coverage) == (("covered",), 0, 0)


# A class of several characters above U+00FF is more than the backtracking machine holds in 2,216
# copies: the automaton answers, made on the first value and charged to it.
def test_copies_the_machine_cannot_hold_are_answered_by_the_automaton():
    coverage = CoverageMap.from_dict(document(f"(?:[{EMOJI}\U0001f601]{{1,44}}){{5,2216}}"))
    for count in (2000, 8000, 2000):
        record(coverage, EMOJI * count)
    assert outcome(coverage) == ((3, 0), 0, 0)
    record(coverage, EMOJI * 4)
    assert outcome(coverage) == (("covered",), 0, 0)


# Optional copies whose automaton takes its compiler seconds (12 s for the first value of the first):
# a call cannot pay for it, and every value it allows is cut and said, at once; a value with a
# character the pattern has nowhere ("c") is refused on its face, with no automaton made.
@pytest.mark.parametrize("pattern, allowed", [(r"^(?:^|a){1,100000}$", "aa"), (r"^(?:a|bc){0,300000}$", "abc")])
def test_a_compile_the_call_cannot_pay_for_cuts_the_value(pattern, allowed):
    coverage = CoverageMap.from_dict(document(pattern))
    for value in ("a", allowed, "a" * 300):
        record(coverage, value)
    counts, cut, partial = outcome(coverage)
    assert counts in {(0, 0), (None, None), ("covered",)} and (cut, partial) == (3, 3)
    record(coverage, "ac")
    assert outcome(coverage) == ((0, 1), 3, 3)
    text = coverage.generate_text_report(width=200)
    assert "match limit" in text


# A pattern that is only many copies of one part, each of one length or optional, needs no automaton:
# a value is answered from its copies (a hex string of 32,768 pairs: its length in pairs within the
# counts, every pair hex), on every call, valid or not.
HEX = r"^(?:[0-9a-f]{2}){1,32768}$"


@pytest.mark.parametrize(
    "pattern, allowed, refused",
    [
        (HEX, "ab" * 100, "ab" * 99 + "a"),
        (HEX, "0f" * 32768, "0f" * 32767 + "0g"),
        (HEX, "0f" * 32768, "0f" * 32769),
        (r"^(?:a{2}){3,40000}$", "a" * 8000, "a" * 8001),
        (r"^(?:\u{1F600}{2}){3,40000}$", EMOJI * 8000, EMOJI * 8001),
        (r"^(?:a|b){1,100000}$", "ab" * 4000, "ab" * 4000 + "c"),
        (r"^(?:a?){1,100000}$", "a" * 8000, "a" * 100001),
        (r"^(?:\u{1F600}?){1,100000}$", EMOJI * 8000, EMOJI * 8000 + "a"),
    ],
)
def test_copies_of_one_part_are_answered_without_a_cut(pattern, allowed, refused):
    coverage = CoverageMap.from_dict(document(pattern))
    for value in (allowed, allowed, refused, refused):
        record(coverage, value)
    assert outcome(coverage) == (("covered",), 0, 0)
    coverage = CoverageMap.from_dict(document(pattern))
    for value in (allowed, allowed):
        record(coverage, value)
    assert outcome(coverage) == ((2, 0), 0, 0)


def test_concurrent_first_calls_are_each_cut():
    pattern = r"^(?:^|a){1,100000}$"
    maps = [CoverageMap.from_dict(document(pattern)) for _ in range(8)]
    shared = CoverageMap.from_dict(document(pattern))
    threads = [threading.Thread(target=record, args=(m, "a")) for m in maps + [shared] * 8]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [outcome(m)[1:] for m in maps] == [(1, 1)] * 8
    assert outcome(shared)[1:] == (8, 8)
