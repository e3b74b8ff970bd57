#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "deririrore/regex/automaton_gauge.hpp"
#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/parser.hpp"
#include "deririrore/value/json.hpp"

namespace deririrore::regex {
namespace {

using detail::AutomatonGauge;

constexpr uint64_t kUnlimited = UINT64_MAX;

std::unique_ptr<AutomatonGauge> gauge_of(std::string_view pattern, uint64_t cache_bytes = 8u << 20) {
    return AutomatonGauge::of(*detail::analyze_pattern(pattern), cache_bytes);
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// The gauge walks the automaton's program as the automaton searches: where it finishes, its verdict
// is the automaton's. Anchored at the start, at the end (read backwards), at both or neither; with
// word and line assertions, classes beyond ASCII, empty groups and branches, and counted repetitions
// of every form, including those the writer copies out in pieces (counts above the automaton's
// limit, nested counts, optional copies nested one inside the next, lazy or not).
TEST(AutomatonGauge, WalksAsTheAutomatonSearches) {
    const char* const patterns[] = {
        "abc",
        "^abc",
        "abc$",
        "^abc$",
        "^(a|ab)(c|bcd)(d*)$",
        "a{2,4}b?",
        "^(ab){1,3}$",
        "(x{2}|y{1,}){2,}z$",
        "\\bfoo\\b",
        "\\Boo\\B",
        "^[a-f0-9]{4}(-[a-f0-9]{4})*$",
        "[^abc]+$",
        "^\\w+@\\w+\\.com$",
        "é+ü",
        "^[α-ω]{2,3}$",
        "\\d{3}-\\d{4}",
        ".{0,3}x.{0,3}y",
        "^(?:a|b)*c(?:a|b){3}$",
        "^$",
        "a*",
        "(^a|b$)",
        "^\\s*$",
        "[\\s\\S]{5}$",
        "(|a)\\b(?:)$",
        "^a{1,2500}b$",
        "^(?:a|bc){2,1200}?$",
        "^(x{2}y?){0,1001}$",
        "(?:(?:ab){1,40}){1,30}c",
        "^(a{1,3}){2,900}$",
    };
    const std::string alphabet[] = {"a", "b", "c", "d", "x",  "y", "z", "f", "o", "-", "0",
                                    "9", "@", ".", " ", "\n", "é", "ü", "α", "δ", "_", "\xff"};
    std::mt19937 rng(7);
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        const auto gauge = gauge_of(pattern);
        ASSERT_NE(gauge, nullptr);
        auto engine = build_automaton_regex(pattern);
        ASSERT_TRUE(engine);
        for (int round = 0; round < 400; ++round) {
            std::string text;
            const size_t length = rng() % 12;
            for (size_t i = 0; i < length; ++i) text += alphabet[rng() % std::size(alphabet)];
            const AutomatonGauge::Reading reading = gauge->read(text, kUnlimited);
            ASSERT_FALSE(reading.over);
            EXPECT_EQ(reading.matched, (*engine)->match(text).matched()) << "text: " << text;
            // Its verdict stands for the automaton's only on well-formed UTF-8 it read to the end.
            if (text.find('\xff') == std::string::npos) EXPECT_TRUE(reading.exact) << "text: " << text;
        }
    }
}

struct ExactCase {
    const char* pattern;
    std::string text;
    uint64_t limit;
    bool exact;
    uint64_t cache_bytes = 8u << 20;
};

// The walk's verdict is taken in place of the automaton's search only where it is exact: read to its
// end on well-formed UTF-8, neither stopped at its limit nor given up as the automaton would.
TEST(AutomatonGauge, SaysWhereItsVerdictIsExact) {
    const ExactCase cases[] = {
        {"^abc$", "abc", kUnlimited, true},
        {"^abc$", "ab\xff", kUnlimited, false},
        {"^abc$", "abc", 0, false},
        {"abc", "xxabcd\xff", kUnlimited, true},  // matched before the byte
        {"abc$", std::string("\xff") + "abc", kUnlimited, false},
        // Its states fill the cache again and again: the automaton would search without them.
        {"[a-z]{0,999}[a-y]{0,999}z", repeat("ab", 32768), kUnlimited, false, 1u << 16},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + std::to_string(c.text.size()) + " bytes");
        const auto gauge = gauge_of(c.pattern, c.cache_bytes);
        ASSERT_NE(gauge, nullptr);
        const AutomatonGauge::Reading reading = gauge->read(c.text, c.limit);
        EXPECT_EQ(reading.exact, c.exact);
        if (c.cache_bytes != (8u << 20)) EXPECT_TRUE(reading.given_up);
    }
}

std::string uuids(size_t size) {
    std::string out;
    for (size_t i = 0; out.size() + 37 <= size; ++i) {
        char item[40];
        std::snprintf(item, sizeof item, "%s%08zx-0000-4000-8000-%012zx", i == 0 ? "" : ",", i, i);
        out += item;
    }
    return out;
}

std::string ipv4s(size_t size) {
    std::string out;
    for (size_t i = 0; out.size() + 16 <= size; ++i) {
        out += (i == 0 ? "" : ",") + std::to_string(i % 256) + "." + std::to_string(i * 7 % 256) + ".25" +
               std::to_string(i % 6) + "." + std::to_string(i % 200);
    }
    return out;
}

const std::string kUuids = R"(^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,2000}$)";
const std::string kIpv4s = R"(^((25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3},?){1,5000}$)";

struct CostCase {
    std::string pattern;
    std::string text;
    bool cut;      // the text costs the automaton more than it is given
    bool matches;  // where it is not cut
};

// Texts of 64 KiB: lists whose automaton states stay small are matched, and patterns whose states
// hold thousands of positions that change with every character are cut short, whichever engine the
// pattern was given to and whatever the shape finder makes of it.
TEST(AutomatonGauge, BoundsEveryPatternOnTheAutomaton) {
    const CostCase cases[] = {
        {kUuids, uuids(65536), false, true},
        {kUuids, uuids(65536) + "!", false, false},
        {kIpv4s, ipv4s(65536), false, true},
        {kIpv4s, ipv4s(65536) + "!", false, false},
        {"^[a-z]{1,64}(,[a-z]{1,64})*$", repeat("abcdefgh,", 7000) + "x", false, true},
        {"a.{0,1000}b", repeat("ab", 32768), false, true},
        // Any letter may open the next run: each state holds a position for every way of splitting. With
        // 2,000 copies at the fewest it is allowed, which the numbers of copies each position is reached
        // with tell; with 2,002 it is refused by the copies its runs take.
        {"^(\\w{1,20}\\s?){1,2000}$", repeat(std::string(21, 'a') + " ", 999) + std::string(21, 'a'), false, true},
        {"^(\\w{1,20}\\s?){1,2000}$", repeat(std::string(21, 'a') + " ", 1000) + std::string(21, 'a'), false, false},
        {"^(\\w{1,20}\\s?){1,2000}$", repeat("ab", 20500), false, false},
        // Longer than any match, or ending with a byte no word holds: refused on their face.
        {"^(\\w{1,20}\\s?){1,2000}$", repeat("ab", 32768) + "!", false, false},
        {"^(\\w{1,20}\\s?){1,2000}$", repeat("ab ", 21845), false, false},
        // Without the letters the pattern needs: refused on their face.
        {".{0,1000}x.{0,1000}y", repeat("ab", 32768), false, false},
        {"[a-z]{0,999}[a-y]{0,999}z", repeat("ab", 32768), false, false},
        // Read backwards from the end, the same pattern anchored there dies at once.
        {"[a-z]{0,999}[a-y]{0,999}z$", repeat("ab", 32768) + "!", false, false},
        // Read backwards, its first match ends the search: the last letters and the "!".
        {"(\\w{1,20}\\s?){1,2000}!$", repeat("ab", 32768) + "!", false, true},
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        for (const bool automaton_chosen : {false, true}) {
            // A call's budget, which pays for making the large automata on first need.
            EngineWork work{2'000'000};
            const BacktrackingMatch m = automaton_chosen ? (*build_automaton_regex(c.pattern))->match(c.text, work)
                                                         : (*build_backtracking_regex(c.pattern))->match(c.text, work);
            if (c.cut) {
                EXPECT_EQ(m.outcome, MatchOutcome::EngineError);
                EXPECT_EQ(m.error, RegexErrorKind::BacktrackLimitExceeded);
            } else {
                EXPECT_EQ(m.outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
            }
        }
    }
}

struct BudgetCase {
    std::string pattern;
    std::string text;
    uint64_t allowed;  // the steps the call has left
    bool cut;
    bool matches;  // where it is not cut
};

// A text is given what the call has left, not a fixed figure far below it: values the automaton
// answers in milliseconds are answered within a call's budget, and cut short only where the call
// has too little left; texts on which it would take seconds (its states outgrow its cache, and it
// searches again without them) are cut whatever the call has left. What the gauge measured is spent.
TEST(AutomatonGauge, GivesATextWhatTheCallHasLeft) {
    constexpr uint64_t kCall = 2'000'000;
    const std::string words = R"(^(\w{1,20}\s?){1,2000}$)";
    const BudgetCase cases[] = {
        {words, repeat("abcde ", 63) + "abcde", kCall, false, true},
        // Answered from the numbers of its copies, for a small multiple of its reading.
        {words, repeat("abcde ", 63) + "abcde", 1000, false, true},
        {".{0,1000}x.{0,1000}y", repeat("ab", 255) + "xy", kCall, false, true},
        {"[a-z]{0,999}[a-y]{0,999}z", repeat("ab", 383) + "az", kCall, false, true},
        {"[a-z]{0,999}[a-y]{0,999}z", repeat("ab", 383) + "az", 1000, true, false},
        // Runs of 21 letters take two copies each, more than it has: refused by its count of copies.
        {words, repeat(std::string(21, 'a') + " ", 1000) + std::string(21, 'a'), kCall, false, false},
        {"[a-z]{0,999}[a-y]{0,999}z", repeat("ab", 32768) + "z", kCall, true, false},
        // Under the engine's default memory this automaton's states cannot start (it would step every
        // position at every byte, a second for 64 KiB): the walk, exact, is the search.
        {".{0,1000}x.{0,1000}y", repeat("ab", 32768) + "xy", kCall, false, true},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + std::to_string(c.text.size()) + " bytes, " + std::to_string(c.allowed));
        for (const bool automaton_chosen : {false, true}) {
            EngineWork work{c.allowed};
            const BacktrackingMatch m = automaton_chosen ? (*build_automaton_regex(c.pattern))->match(c.text, work)
                                                         : (*build_backtracking_regex(c.pattern))->match(c.text, work);
            if (c.cut) {
                EXPECT_EQ(m.outcome, MatchOutcome::EngineError);
                EXPECT_GE(work.spent, std::min<uint64_t>(c.allowed, 1000));
            } else {
                EXPECT_EQ(m.outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
                EXPECT_GT(work.spent, 0u);
                EXPECT_LE(work.spent, c.allowed);
            }
        }
    }
}

// The automaton keeps the states it built across searches, and the gauge with it: a text is charged
// the states no text built before it. Ordinary values after the first of their shape are answered
// within what a short value carries, whichever engine answers first (the backtracking machine's first
// run leaves these open); values that each build states of thousands of positions anew draw on the
// call as long ones do, and are cut short once it has nothing left, unless the numbers of their copies
// answer them.
TEST(AutomatonGauge, ChargesTheStatesNoTextBuiltBefore) {
    struct Case {
        std::string pattern;
        std::string (*value)(size_t i);
        bool matches;
        bool cut;  // within kPool, before the last value
    };
    constexpr uint64_t kCarried = 64;  // what a value of up to 300 bytes carries
    constexpr uint64_t kPool = 1'000'000;
    const Case cases[] = {
        {".{0,1000}x.{0,1000}y", [](size_t i) { return repeat("ab", 150) + "x" + std::to_string(i) + "y"; }, true,
         false},
        {"^(\\w{1,30}[ .,-]?){1,500}$",
         [](size_t i) { return "Hello world from test suite " + std::to_string(i) + "!"; }, false, false},
        {"^([a-z0-9]{1,63}\\.?){1,127}$",
         [](size_t i) { return "backendservice" + std::to_string(i) + "_prod.example.com"; }, false, false},
        {"^(\\w{1,20}\\s?){1,2000}$", [](size_t i) { return repeat("ab", 48) + std::to_string(i) + "!"; }, false,
         false},
        {"^(\\w{1,20}\\s?){1,2000}$",
         [](size_t i) {
             // Word runs of lengths no value before it ran in that order: each answered from the numbers
             // of its copies, which build no state.
             std::string out;
             for (size_t k = 0; out.size() < 99; ++k) out += repeat("a", 15 + (i * 7 + k * 13 + i / 3 * k) % 26) + " ";
             return out.substr(0, 99);
         },
         true, false},
        // The same ending with a byte no word holds: refused on their face, each for a small multiple
        // of its reading.
        {"^(\\w{1,20}\\s?){1,2000}$",
         [](size_t i) {
             std::string out;
             for (size_t k = 0; out.size() < 99; ++k) out += repeat("a", 15 + (i * 7 + k * 13 + i / 3 * k) % 26) + " ";
             return out.substr(0, 99) + "!";
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.value(0));
        for (const bool automaton_chosen : {false, true}) {
            const auto automaton = *build_automaton_regex(c.pattern);
            const auto machine = *build_backtracking_regex(c.pattern);
            uint64_t pool = kPool;
            bool cut = false;
            for (size_t i = 0; i < 1000 && !cut; ++i) {
                // The first value may build every state it reads, from the call's pool.
                EngineWork work{i == 0 ? kPool : kCarried + pool};
                const BacktrackingMatch m =
                    automaton_chosen ? automaton->match(c.value(i), work) : machine->match(c.value(i), work);
                cut = m.outcome == MatchOutcome::EngineError;
                if (!cut) {
                    EXPECT_EQ(m.outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
                    if (i != 0) pool -= std::min(pool, work.spent - std::min(work.spent, kCarried));
                }
            }
            EXPECT_EQ(cut, c.cut);
            if (!c.cut) EXPECT_GT(pool, kPool / 2);
        }
    }
}

// The looser test refuses a text by its length where the pattern spans the text (in characters, of
// one to four bytes each; counted exactly on well-formed UTF-8 only), or by the walk of the pattern
// with its long counted repetitions read as any number of copies; where it cannot tell, it refuses
// nothing. Every text it refuses, the automaton refuses.
TEST(LooseGauge, RefusesOnlyWhatThePatternRefuses) {
    struct Case {
        std::string pattern;
        std::string text;
        bool refused;
    };
    const std::string nested = "^(a{1,100}){1,100}(a{1,100}){1,100}$";
    const std::string words = R"(^(\w{1,20}\s?){1,2000}$)";
    const Case cases[] = {
        {nested, std::string(20001, 'a'), true},
        {nested, std::string(20000, 'a'), false},
        {nested, "a", true},
        {nested, std::string(8191, 'a') + "b", true},
        {words, repeat("ab", 20500), true},  // more letters than its copies read
        {words, repeat("ab", 20000), false},
        // Runs of 21 letters take two copies each: 2,002 are more than it has, 2,000 are not.
        {words, repeat(std::string(21, 'a') + " ", 1000) + std::string(21, 'a'), true},
        {words, repeat(std::string(21, 'a') + " ", 999) + std::string(21, 'a'), false},
        {words, repeat(std::string(40, 'a') + " ", 1000), false},
        {words, repeat(std::string(41, 'a') + " ", 667), true},
        // The copies counted only in the repetition counted; a boundary inside the copies.
        {"^x(ab|a){2,30}y$", "x" + repeat("a", 30) + "y", false},
        {"^x(ab|a){2,30}y$", "x" + repeat("a", 31) + "y", true},
        {"^x(ab|a){2,30}y$", "x" + repeat("ab", 30) + "y", false},
        {R"(^(\b\w{1,5}\b ?){1,20}$)", repeat("abcde ", 20), false},
        {R"(^(\b\w{1,5}\b ?){1,20}$)", repeat("abcdef ", 10), true},
        // Of one kind of character only: at least a letter, at most 100 blanks.
        {"^([a-z]{1,100} ?){1,100}$", std::string(101, ' '), true},
        {"^ {0,3}[a-z]{1,100}$", "   abc", false},
        {"^ {0,3}[a-z]{1,100}$", "    abc", true},
        {words, "hello  world", true},
        {words, repeat("ab", 4096) + "!", true},
        {".{0,1000}x.{0,1000}y", repeat("ab", 1000), true},
        {".{0,1000}x.{0,1000}y", repeat("ab", 1000) + "xy", false},
        // Characters, not bytes: three of two bytes each fit, four do not.
        {"^é{1,3}$", "ééé", false},
        {"^é{1,3}$", "éééé", true},
        {"^[α-ω]{20,30}$", repeat("α", 30), false},
        {"^[α-ω]{20,30}$", repeat("α", 31), true},
        // Not spanning the text: an alternation at the top, a line anchor, no anchor at the start.
        {"^a{1,50}$|^b$", std::string(60, 'a'), false},
        {"a{1,50}$", std::string(60, 'a'), false},
        // A byte that begins no character is not counted, and the looser walk tells nothing on it.
        {"^a{1,50}$", std::string(120, '\xff'), false},
        // Repetitions of what reads nothing, and word boundaries inside copies.
        {"^(\\b){1,100}a{1,100}$", std::string(100, 'a'), false},
        {"^(\\bab\\b ?){1,100}$", repeat("ab ", 100), false},
        {"^(\\bab\\b ?){1,100}$", repeat("ab", 3), true},
        {"^(?:a{1,30}){1,30}?b$", repeat("a", 900) + "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + std::to_string(c.text.size()) + " bytes");
        const auto loose = detail::LooseGauge::of(*detail::analyze_pattern(c.pattern));
        ASSERT_TRUE(loose);
        EXPECT_EQ(loose->refuses(c.text, uint64_t{1} << 24).refused, c.refused);
        const auto automaton = build_automaton_regex(c.pattern);
        ASSERT_TRUE(automaton);
        EngineWork work{uint64_t{1} << 40};
        if (c.refused) EXPECT_EQ((*automaton)->match(c.text, work).outcome, MatchOutcome::NotMatched);
    }
    // Random texts over the letters of a few patterns: a refusal is always the automaton's.
    const char* const patterns[] = {"^(a{1,20}b?){2,40}$",       "(ab|a{1,30}){3,60}c$",    "^([ab]{2,25},?){1,50}$",
                                    "x(a{1,17}){2,9}y",          "^(\\w{1,20}\\s?){1,50}$", "^(a{1,3}b?){1,9}c?$",
                                    "^x?(ab|a|b,){3,12}c{0,2}$", "^(\\ba{1,4}\\b ?){2,10}$"};
    std::mt19937 random(7);
    for (const char* pattern : patterns) {
        const auto loose = detail::LooseGauge::of(*detail::analyze_pattern(pattern));
        const auto automaton = build_automaton_regex(pattern);
        ASSERT_TRUE(loose && automaton);
        for (int i = 0; i < 300; ++i) {
            std::string text;
            const size_t length = random() % 400;
            for (size_t k = 0; k < length; ++k) text.push_back("aaab,cxy !"[random() % 10]);
            EngineWork work{uint64_t{1} << 40};
            if (loose->refuses(text, uint64_t{1} << 24).refused) {
                EXPECT_EQ((*automaton)->match(text, work).outcome, MatchOutcome::NotMatched)
                    << pattern << " on " << text;
            }
        }
    }
}

// The states of a walk that answered its text are kept for the next; what a walk cut short or given
// up built is dropped (many patterns whose values were cut would each hold it for the map's life),
// and the next text builds its own again.
TEST(AutomatonGauge, KeepsWhatAnsweredWalksBuilt) {
    struct Case {
        std::string pattern;
        std::string text;
        uint64_t limit;
        bool kept;
    };
    const std::string words = R"(^(\w{1,20}\s?){1,2000}$)";
    const Case cases[] = {
        {".{0,1000}x.{0,1000}y", repeat("ab", 150) + "xy", kUnlimited, true},
        {".{0,1000}x.{0,1000}y", repeat("ab", 150) + "xy", 1000, false},
        {words, repeat("ab ", 100), kUnlimited, true},
        {words, repeat("ab ", 100), 1000, false},
        // Its states fill the cache again and again: the automaton would give up on them.
        {words, repeat("ab", 32768) + "!", kUnlimited, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + std::to_string(c.text.size()) + " bytes, " + std::to_string(c.limit));
        const std::string next = c.text.substr(0, 60);
        const uint64_t cold = gauge_of(c.pattern)->read(next, kUnlimited).work;
        const auto gauge = gauge_of(c.pattern);
        EXPECT_EQ(gauge->read(c.text, c.limit).exact, c.kept);
        const AutomatonGauge::Reading again = gauge->read(next, kUnlimited);
        // Kept, only the last state (before the text's end) may be new.
        if (c.kept) {
            EXPECT_LT(again.work * 10, cold);
        } else {
            EXPECT_EQ(again.work, cold);
        }
        EXPECT_EQ(again.known > 0, c.kept);
    }
}

// A text the pattern refuses on its face (its lengths, its kinds of characters or the looser walk) is
// answered before the automaton of a pattern made on first need is made: only a text whose verdict
// needs the automaton makes it. A long text's verdict is kept: the same text again spends nothing.
TEST(AutomatonGauge, MakesNoAutomatonForATextRefusedOnItsFace) {
    struct Case {
        std::string pattern;
        std::string refused;
        std::string allowed;
    };
    std::string uuids;
    for (int i = 0; i < 200; ++i) {
        char one[40];
        std::snprintf(one, sizeof one, "%s%08X-0000-4000-8000-%012X", i == 0 ? "" : ",", i, i);
        uuids += one;
    }
    std::string lower = uuids;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const Case cases[] = {
        {R"(^(\w{1,20}\s?){1,2000}$)", repeat("word ", 1600) + "!", repeat("a ", 400)},
        {R"(^(\w{1,20}\s?){1,2021}$)", repeat("word ", 1600) + "!", repeat("a ", 400)},
        // Runs of 21 letters: two copies each, more than it has.
        {R"(^(\w{1,20}\s?){1,2000}$)", repeat(std::string(21, 'a') + " ", 1000) + std::string(21, 'a'),
         repeat("a ", 400)},
        {"^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,2000}$", uuids, lower},
        {"^(a{1,100}){1,100}(a{1,100}){1,100}$", std::string(8191, 'a') + "b", std::string(8192, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        for (const bool automaton_chosen : {false, true}) {
            const auto automaton = *build_automaton_regex(c.pattern);
            const auto machine = *build_backtracking_regex(c.pattern);
            const auto match = [&](const std::string& text, EngineWork& work) {
                return automaton_chosen ? automaton->match(text, work) : machine->match(text, work);
            };
            const uint64_t made = detail::automata_made_on_first_need();
            for (int call = 0; call < 3; ++call) {
                EngineWork work{2'000'000};
                EXPECT_EQ(match(c.refused, work).outcome, MatchOutcome::NotMatched);
                if (call > 0) EXPECT_EQ(work.spent, 0u);
            }
            EXPECT_EQ(detail::automata_made_on_first_need(), made);
            EngineWork work{2'000'000};
            EXPECT_EQ(match(c.allowed, work).outcome, MatchOutcome::Matched);
            EngineWork again{2'000'000};
            EXPECT_EQ(match(c.allowed, again).outcome, MatchOutcome::Matched);
            EXPECT_EQ(again.spent, 0u);
        }
    }
}

// A long list of literal words, counted a few times: its automaton copies the list and is made on
// first need, though its looser walk is not worth making first. A text its lengths or kinds of
// characters refuse makes no automaton all the same; a text they leave open makes it.
TEST(AutomatonGauge, MakesNoAutomatonForATextOfTheWrongLengthOrKind) {
    std::string words;
    uint32_t seed = 7;
    for (int i = 0; i < 700; ++i) {
        if (i > 0) words += '|';
        for (int k = 0; k < 6; ++k) {
            seed = seed * 1103515245u + 12345u;
            words += static_cast<char>('a' + (seed >> 16) % 10);
        }
    }
    const std::string first = words.substr(0, 6);
    for (const int most : {3, 12}) {
        const std::string texts[] = {std::string(600, 'a'), std::string(10, 'z'), repeat(first, most + 1), ""};
        const std::string pattern = "^(?:" + words + "){1," + std::to_string(most) + "}$";
        for (const bool automaton_chosen : {false, true}) {
            SCOPED_TRACE(testing::Message() << most << (automaton_chosen ? " automaton" : " machine"));
            const auto automaton = *build_automaton_regex(pattern);
            const auto machine = *build_backtracking_regex(pattern);
            const auto match = [&](const std::string& text, EngineWork& work) {
                return automaton_chosen ? automaton->match(text, work) : machine->match(text, work);
            };
            const uint64_t made = detail::automata_made_on_first_need();
            for (const std::string& text : texts) {
                EngineWork work{2'000'000};
                EXPECT_EQ(match(text, work).outcome, MatchOutcome::NotMatched) << text.size();
            }
            EXPECT_EQ(detail::automata_made_on_first_need(), made);
            EngineWork work{2'000'000};
            EXPECT_EQ(match(repeat(first, 2), work).outcome, MatchOutcome::Matched);
            EXPECT_EQ(detail::automata_made_on_first_need(), made + 1);
        }
    }
}

// The states all gauges keep are bounded in all: a document of many such patterns whose values each
// build states of their own keeps some megabytes, not megabytes per pattern; past the bound a gauge
// keeps nothing and walks cold.
TEST(AutomatonGauge, KeepsBoundedStatesOverManyPatterns) {
    const std::string text = repeat("ab", 150) + "xy";
    std::vector<std::unique_ptr<AutomatonGauge>> gauges;
    size_t warm = 0;
    bool cold = false;
    while (!cold && gauges.size() < 4000) {
        gauges.push_back(gauge_of(".{0,1000}x.{0,1000}y"));
        ASSERT_TRUE(gauges.back()->read(text, kUnlimited).exact);
        if (gauges.back()->read(text, kUnlimited).known > 0) {
            ++warm;
        } else {
            cold = true;
        }
    }
    EXPECT_TRUE(cold);
    EXPECT_GT(warm, 8u);
    // Freed gauges give their share back.
    gauges.clear();
    const auto again = gauge_of(".{0,1000}x.{0,1000}y");
    again->read(text, kUnlimited);
    EXPECT_GT(again->read(text, kUnlimited).known, 0u);
}

// The backtracking machine's match limit counts its backtracking, not what a look-around or a
// back-reference reads at each step: such a search is charged what it read, beyond what an ordinary
// search reads, and stopped where the call has no more left.
TEST(MachineBudget, ChargesWhatItsItemsRead) {
    const std::string scans = R"(^(?:(?=[^.]*\.)[a-z])*$)";
    // The same whose letters take the dot too: what the look-ahead alone refuses.
    const std::string scans_dots = R"(^(?:(?=[^.]*\.)[a-z.])*$)";
    const std::string rules = R"(^(?=.*[a-z])(?=.*[0-9]).{8,}$)";
    const std::string echo = R"(^(a*)\1*$)";
    struct Case {
        std::string pattern;
        std::string text;
        uint64_t allowed;
        bool cut;
        bool matches;
        bool charged;
    };
    const Case cases[] = {
        {scans_dots, repeat("a", 40000) + ".", 1'000'000, true, false, true},
        {scans_dots, repeat("a", 4000) + ".", 1'000'000, false, true, true},
        {scans_dots, repeat("a", 4000) + ".", 1000, true, false, true},
        // No letter is a dot: refused on its face, for the counted program's first stretch and the test.
        {scans, repeat("a", 40000) + ".", 1'000'000, false, false, true},
        {scans, repeat("a", 4000) + ".", 1000, false, false, false},
        {scans, "abc.", 0, false, false, false},
        {rules, "secret123", 0, false, true, false},
        {rules, repeat("x", 200) + "1", 0, false, true, false},
        {echo, repeat("a", 20000) + "b", 1000, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + std::to_string(c.text.size()) + " bytes, " + std::to_string(c.allowed));
        EngineWork work{c.allowed};
        const BacktrackingMatch m = (*build_backtracking_regex(c.pattern))->match(c.text, work);
        if (c.cut) {
            EXPECT_EQ(m.outcome, MatchOutcome::EngineError);
        } else {
            EXPECT_EQ(m.outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
        }
        EXPECT_EQ(work.spent != 0, c.charged);
        EXPECT_LE(work.spent, c.allowed);
    }
}

void collect_patterns(const value::Value& v, std::vector<std::string>& out) {
    if (v.is_object()) {
        for (const value::Member& member : v.as_object()) {
            if (member.key == "pattern" && member.value.is_string()) out.push_back(member.value.as_string());
            collect_patterns(member.value, out);
        }
    } else if (v.is_array()) {
        for (const auto& item : v.as_array()) collect_patterns(item, out);
    }
}

// The gauge has a program for every pattern of real documents that the automaton takes; one without
// would leave long values of that pattern cut short.
TEST(AutomatonGauge, HasAProgramForRealPatterns) {
    const auto folder = std::filesystem::path(VC_TESTDATA) / "openapi" / "real-sample";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no real documents at " << folder;
    std::vector<std::string> patterns;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = value::parse_json(text);
        if (parsed) collect_patterns(*parsed, patterns);
    }
    ASSERT_GT(patterns.size(), 1000u);
    size_t engine_patterns = 0;
    for (const std::string& pattern : patterns) {
        const auto analysis = detail::analyze_pattern(pattern);
        if (!analysis->engine_ok || analysis->tree.has_lookaround || analysis->tree.has_backref) continue;
        const auto text = detail::engine_text(*analysis, false);
        if (!text || text->size() > (1u << 20)) continue;
        ++engine_patterns;
        EXPECT_NE(AutomatonGauge::of(*analysis, 8u << 20), nullptr) << pattern << "\nwritten as " << *text;
    }
    EXPECT_GT(engine_patterns, 500u);
}

}  // namespace
}  // namespace deririrore::regex
