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


# A large bounded count of a group that is more than one counted part of fixed-length copies: its valid
# values are answered, on a later call at the latest (its automaton's compile paid across calls where no
# one call's pool pays for it, or the numbers of copies answered with no automaton), and every invalid
# one at once. (pattern, copy, prefix, suffix, lo, hi): each value is prefix + copies + suffix.
B64 = "QUJD"
COUNTED_PARTS = [
    (r"^(?:[A-Za-z0-9+/]{4}){1,20000}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$", B64, "", "QQ==", 1, 20000),
    (r"^0x(?:[0-9a-fA-F]{2}){1,32768}$", "aB", "0x", "", 1, 32768),
    (r"(?:[0-9a-f]{2}){1,32768}$", "ab", "", "", 1, 32768),
    (r"^[A-Z](?:[a-z]{2}){1,40000}$", "ab", "A", "", 1, 40000),
    (r"^(?:[a-z]{2,3}-){1,30000}[a-z]{2,3}$", "abc-", "", "ab", 1, 30000),
    (r"^ab(?:ab){1,30000}$", "ab", "ab", "", 1, 30000),
    (r"^(?:ab)?(?:ab){1,30000}$", "ab", "", "", 1, 30001),
    (r"^(?:ab){1,30000}(?:ab)?$", "ab", "", "", 1, 30001),
    (r"^(?:a{2}|a{3}){1,30000}$", "aa", "", "", 1, 45000),
    (r"^(\w{1,20}\s?){1,2000}$", "abcdefghijklmnopqrst ", "", "", 1, 2000),
]


def answered(pattern, value, calls=4):
    """The pattern's verdict on the value, recorded on a fresh map until a call is not cut (None where
    every one of `calls` is)."""
    coverage = CoverageMap.from_dict(document(pattern))
    for call in range(calls):
        record(coverage, value)
        counts, cut, _ = outcome(coverage)
        if cut <= call:
            return counts[0] == 1
    return None


@pytest.mark.parametrize("pattern, copy, prefix, suffix, lo, hi", COUNTED_PARTS, ids=[r[0] for r in COUNTED_PARTS])
def test_counted_parts_are_answered_on_a_later_call_at_the_latest(pattern, copy, prefix, suffix, lo, hi):
    # 'a{2}|a{3}' reads 45,000 pairs as 30,000 triples; the "?" suffix and prefix one copy more.
    rows = [(lo, True), (hi, True), (hi + 1, False)] + ([(lo - 1, False)] if not (prefix or suffix) else [])
    if lo + 1 < hi:
        rows.append((lo + 1, True))
        rows.append((hi - 1, True))
    for count, valid in rows:
        value = prefix + copy * count + suffix
        if pattern.startswith("(?:"):  # no "^": any text ending in the copies holds, refused by one byte
            value, valid = (value, True) if count else ("!", False)
        assert answered(pattern, value) is valid, (count, len(value))
    # A byte no copy reads, at the end or (where the copies begin the text) inside: refused, at once.
    inside = [prefix + copy * (lo + 1) + "!" + copy + suffix] if pattern.startswith("^") else []
    for value in [prefix + copy * hi + "!"] + inside:
        coverage = CoverageMap.from_dict(document(pattern))
        record(coverage, value)
        assert outcome(coverage) == ((0, 1), 0, 0), len(value)


# Words of up to 20 letters, a space after each or none: valid values of 1 KB to 20 KB are answered on
# their first call, every later one as well, none cut; a run of 21 letters takes two copies, so 2,000
# such runs are refused.
@pytest.mark.parametrize(
    "value, valid",
    [
        (" ".join(["abcdefghijklmnopqrst"] * 50), True),
        ("abcdefghijklmnopqrst" * 2000, True),
        (" ".join(["abcdefghijklmnopqrstu"] * 1000), True),
        (" ".join(["abcdefghijklmnopqrstu"] * 1001), False),
        (" ".join(["word"] * 2000), True),
        (" ".join(["word"] * 2001), False),
        ("word  word", False),
    ],
)
def test_words_anchored_at_both_ends_are_answered(value, valid):
    coverage = CoverageMap.from_dict(document(r"^(\w{1,20}\s?){1,2000}$"))
    for _ in range(3):
        record(coverage, value)
    assert outcome(coverage) == (((3, 0) if valid else (0, 3)), 0, 0)
