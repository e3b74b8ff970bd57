#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deririrore/regex/automaton_gauge.hpp"
#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/parser.hpp"

namespace deririrore::regex {
namespace {

// The limits the coverage core compiles its patterns with.
constexpr uint64_t kLimit = uint64_t{128} << 20;
// What one call's values may spend in all.
constexpr uint64_t kPool = 1'000'000;

std::shared_ptr<const BacktrackingRegex> compiled(const std::string& pattern) {
    auto built = build_backtracking_regex(pattern, BacktrackingLimits{std::nullopt, kLimit, kLimit});
    EXPECT_TRUE(built) << pattern;
    return built ? *built : nullptr;
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600

struct Verdict {
    MatchOutcome outcome;
    uint64_t spent;
};

Verdict search(const BacktrackingRegex& regex, const std::string& text, uint64_t allowed = kPool) {
    EngineWork work{allowed};
    const BacktrackingMatch m = regex.match(text, work);
    if (m.outcome == MatchOutcome::EngineError) EXPECT_EQ(m.error, RegexErrorKind::BacktrackLimitExceeded);
    return {m.outcome, work.spent};
}

// Counted copies of a character take the road of their shape whatever the character's encoded length:
// written as itself, as an escape of its code point or of its surrogate pair, or as a class of one, an
// astral character's copies stay with the backtracking machine as a letter's do (they once outgrew
// its 64 KiB and went to an automaton whose states could not start: seconds for 2,000 of them). A
// value is answered by the machine within what reading it and making its machine code cost.
TEST(CompileRoads, AstralCopiesTakeTheRoadOfTheirShape) {
    const std::string characters[] = {
        "a", "\xE4\xB8\xAD", kEmoji, "\\u{1F600}", "\\uD83D\\uDE00", "[" + kEmoji + "]", "[\\u{1F600}]"};
    for (const std::string& c : characters) {
        const std::string text = c.size() == 1 ? "a" : c.starts_with("\xE4") ? c : kEmoji;
        for (const bool anchored : {false, true}) {
            const std::string body = "(?:" + c + "{1,44}){5,2216}";
            const std::string pattern = anchored ? "^" + body + "$" : body;
            SCOPED_TRACE(pattern);
            const auto regex = compiled(pattern);
            ASSERT_NE(regex, nullptr);
            EXPECT_TRUE(regex->backtracks());
            for (const size_t count : {size_t{2000}, size_t{8000}}) {
                const Verdict allowed = search(*regex, repeat(text, count));
                EXPECT_EQ(allowed.outcome, MatchOutcome::Matched);
                EXPECT_LE(allowed.spent, 1000u);  // its machine code, once
            }
            EXPECT_EQ(search(*regex, repeat(text, 4)).outcome, MatchOutcome::NotMatched);
        }
    }
}

// Where the machine cannot hold the copies (a class of several astral characters, as of several
// characters of any length above U+00FF), the automaton answers: made on first need and charged, and
// where its states cannot start under its memory, answered by the gauge's walk, charged what it built,
// and cut where the call cannot pay for that walk.
TEST(CompileRoads, CopiesTheMachineCannotHoldAreAnsweredWithinThePool) {
    const std::string pair = "[" + kEmoji + "\xF0\x9F\x98\x81]";
    const auto unanchored = compiled("(?:" + pair + "{1,44}){5,2216}");
    ASSERT_NE(unanchored, nullptr);
    EXPECT_FALSE(unanchored->backtracks());
    const Verdict first = search(*unanchored, repeat(kEmoji, 2000));
    EXPECT_EQ(first.outcome, MatchOutcome::Matched);
    EXPECT_GT(first.spent, 0u);  // the automaton made on first need
    EXPECT_LE(first.spent, kPool);
    const Verdict later = search(*unanchored, repeat(kEmoji, 8000));
    EXPECT_EQ(later.outcome, MatchOutcome::Matched);
    EXPECT_LE(later.spent, 1000u);

    // Anchored, it is 5 to 97,504 copies of the class: answered from those copies within a small call.
    const auto anchored = compiled("^(?:" + pair + "{1,44}){5,2216}$");
    ASSERT_NE(anchored, nullptr);
    constexpr uint64_t kSmall = 20'000;
    EXPECT_EQ(search(*anchored, repeat(kEmoji, 40), kPool).outcome, MatchOutcome::Matched);
    const Verdict answered = search(*anchored, repeat(kEmoji, 2000), kSmall);
    EXPECT_EQ(answered.outcome, MatchOutcome::Matched);
    EXPECT_LE(answered.spent, kSmall);
    EXPECT_EQ(search(*anchored, repeat(kEmoji, 2000) + "!").outcome, MatchOutcome::NotMatched);
    // Where a part besides the copies leaves the face test without a verdict, a valid value whose walk
    // holds a position for every split of the copies is more than a small call has left: cut, having
    // spent what was left.
    const auto besides = compiled("^x(?:" + pair + "{1,44}){5,2216}$");
    ASSERT_NE(besides, nullptr);
    const Verdict cut = search(*besides, "x" + repeat(kEmoji, 2000), kSmall);
    EXPECT_EQ(cut.outcome, MatchOutcome::EngineError);
    EXPECT_GE(cut.spent, kSmall);
}

struct CompileCase {
    std::string pattern;
    std::string text;
    int cut_calls;  // the calls cut before one answers, of `calls`
    int calls;
};

// Optional copies of a group cost the automaton's compiler time that grows with their square, which
// its instructions do not show: the compile made on first need is weighed by that time before it
// begins. A call that cannot pay for it is cut without making it, having paid what it had left toward
// it, and the call that pays the rest makes it (12 s of compile, charged as 19.5 M steps, for
// ^(?:^|a){1,100000}$: twenty calls; 30,000 copies: 1.8 M steps, the second call). Copies of several
// lengths none of which is none need no automaton: the numbers of copies answer them.
TEST(CompileRoads, ACompileIsPaidAcrossCalls) {
    const CompileCase cases[] = {
        // Written as 300 pieces one after the other, beyond what the copies' walk reads as one count, and
        // beyond the engine's limits: cut by the machine's limit on every call.
        {"^(?:^|a){1,100000}$", "a", 2, 2},  {"^(?:a|bc){0,300000}$", "abc", 2, 2}, {"^(?:a|bc){1,100000}$", "a", 0, 2},
        {"^(?:^|a){1,30000}$", "aaa", 1, 3}, {"^(?:^|a){1,10000}$", "aaa", 0, 2},
    };
    for (const CompileCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto regex = compiled(c.pattern);
        ASSERT_NE(regex, nullptr);
        const uint64_t made = detail::automata_made_on_first_need();
        for (int call = 0; call < c.calls; ++call) {
            const Verdict v = search(*regex, c.text);
            if (call >= c.cut_calls) {
                EXPECT_EQ(v.outcome, MatchOutcome::Matched);
                EXPECT_LE(v.spent, kPool);
            } else {
                EXPECT_EQ(v.outcome, MatchOutcome::EngineError);
            }
        }
        const bool needs_automaton = c.pattern.find('^', 1) != std::string::npos;
        EXPECT_EQ(detail::automata_made_on_first_need() - made, needs_automaton && c.calls > c.cut_calls ? 1u : 0u);
    }
}

// A pattern that is, between its anchors, only copies of one part that reads characters alone, each
// copy of one length L (`[0-9a-f]{2}`, `a|b`, an astral character) or any from none (`a?`), holds a
// text exactly when that part read as any number of copies does and the copies fit: length over L
// within the counts, or the fewest copies within the most. Small counts, where the automaton is made
// at once, tell whether that answer is the engine's own, at and around the bounds.
TEST(CompileRoads, OneCountedPartIsAnsweredFromItsCopies) {
    struct Shape {
        std::string pattern;
        std::vector<std::string> copies;  // copies of the part, and their fewest and most
        uint32_t least;
        uint32_t most;
        bool exact;  // else the face test tells no match
    };
    const Shape shapes[] = {
        {"^(?:[0-9a-f]{2}){1,40}$", {"ab", "09", "f0"}, 1, 40, true},
        {"^(?:a{2}){3,40}$", {"aa"}, 3, 40, true},
        {"^(?:a{2}){3,40}?$", {"aa"}, 3, 40, true},
        {"^(?:\\u{1F600}{2}){3,40}$", {kEmoji + kEmoji}, 3, 40, true},
        {"^(?:\\uD83D\\uDE00{2}){3,40}$", {kEmoji + kEmoji}, 3, 40, true},
        {"^(?:a|b){1,40}$", {"a", "b"}, 1, 40, true},
        {"^(?:[a-c]{3}){0,25}$", {"abc", "ccc"}, 0, 25, true},
        {"^(?:(?:ab){2}){2,30}$", {"abab"}, 2, 30, true},
        {"^(?:ab|cd){2,30}$", {"ab", "cd"}, 2, 30, true},
        {"^(?:a?){1,40}$", {"a", ""}, 1, 40, true},
        {"^(?:a?){5,40}$", {"a", ""}, 5, 40, true},
        {"^(?:\\u{1F600}?){1,40}$", {kEmoji, ""}, 1, 40, true},
        {"^(?:a?b?){2,30}$", {"a", "b", "ab", ""}, 2, 30, true},
        {"^(?:a{0,2}){1,30}$", {"aa", "a", ""}, 1, 30, true},
        // Of several lengths, none of them none: the numbers of copies each position is reached with.
        {"^(?:a|bc){1,40}$", {"a", "bc"}, 1, 40, true},
        {"^(?:a{2}|a{3}){1,40}$", {"aa", "aaa"}, 1, 40, true},
        {"^(?:\\w{1,3}\\s?){1,30}$", {"a", "ab ", "abc", "a "}, 1, 30, true},
        {"^(?:[a-z]{2,3}-){1,30}$", {"ab-", "abc-"}, 1, 30, true},
        // With an anchor inside; with a part besides the copies.
        {"^(?:^|a){1,40}$", {"a", ""}, 1, 40, false},
        {"^(?:a{2}){3,40}b$", {"aa"}, 3, 40, false},
        {"^x(?:a{2}){3,40}$", {"aa"}, 3, 40, false},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.pattern);
        const auto loose = detail::LooseGauge::of(*detail::analyze_pattern(shape.pattern));
        const auto automaton = build_automaton_regex(shape.pattern);
        ASSERT_TRUE(loose && automaton);
        std::vector<std::string> texts{"", "!", kEmoji, "\xff"};
        for (const uint32_t k : {shape.least - std::min(shape.least, 1u), shape.least, shape.least + 1, shape.most - 1,
                                 shape.most, shape.most + 1, shape.most + 2}) {
            for (size_t first = 0; first < shape.copies.size(); ++first) {
                std::string text;
                for (uint32_t i = 0; i < k; ++i) text += shape.copies[(first + i) % shape.copies.size()];
                // The copies, one character more or less, a wrong character in the middle or at the end.
                texts.push_back(text);
                texts.push_back(text + "a");
                texts.push_back(text + "b");
                if (!text.empty()) {
                    texts.push_back(text.substr(0, text.size() - 1));
                    texts.push_back(text.substr(0, text.size() / 2) + "z" + text.substr(text.size() / 2 + 1));
                    texts.push_back(text.substr(0, text.size() - 1) + "!");
                }
            }
        }
        // And random runs of the copies, some with a character changed.
        std::mt19937 random(11);
        for (int i = 0; i < 200; ++i) {
            std::string text;
            for (uint32_t k = random() % (shape.most + 3); k > 0; --k)
                text += shape.copies[random() % shape.copies.size()];
            if (!text.empty() && random() % 3 == 0) text[random() % text.size()] = "ab!"[random() % 3];
            texts.push_back(text);
        }
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes: " + text);
            const detail::LooseGauge::Verdict verdict = loose->refuses(text, uint64_t{1} << 30);
            EngineWork work{uint64_t{1} << 40};
            const MatchOutcome engine = (*automaton)->match(text, work).outcome;
            ASSERT_NE(engine, MatchOutcome::EngineError);
            if (verdict.matched) EXPECT_EQ(engine, MatchOutcome::Matched);
            if (verdict.refused) EXPECT_EQ(engine, MatchOutcome::NotMatched);
            // A character cut in two tells nothing: the text is read as the automaton reads it.
            bool well_formed = true;
            for (size_t i = 0; i < text.size() && well_formed;) {
                const auto lead = static_cast<unsigned char>(text[i]);
                const size_t length = lead < 0x80                   ? 1
                                      : lead >= 0xF0 && lead < 0xF5 ? 4
                                      : lead >= 0xC2 && lead < 0xF0 ? (lead < 0xE0 ? 2 : 3)
                                                                    : 0;
                well_formed = length != 0 && i + length <= text.size();
                for (size_t k = 1; well_formed && k < length; ++k)
                    well_formed = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
                i += std::max<size_t>(length, 1);
            }
            if (shape.exact && well_formed) EXPECT_TRUE(verdict.matched || verdict.refused);
            if (!shape.exact) EXPECT_FALSE(verdict.matched);
        }
    }
}

// With its counts large, such a pattern's automaton would take its compiler seconds (a hex string of
// 32,768 pairs: 1.4 s): its values are answered from the copies, every call, and none is made.
TEST(CompileRoads, OneCountedPartOfManyCopiesMakesNoAutomaton) {
    struct Case {
        std::string pattern;
        std::string allowed;
        std::string refused;
    };
    const Case cases[] = {
        {"^(?:[0-9a-f]{2}){1,32768}$", repeat("ab", 32768), repeat("ab", 32767) + "a"},
        {"^(?:[0-9a-f]{2}){1,32768}$", repeat("09", 100), repeat("ab", 32769)},
        {"^(?:[0-9a-f]{2}){1,32768}$", "ab", repeat("ab", 99) + "ag"},
        {"^(?:a{2}){3,40000}$", std::string(8000, 'a'), std::string(8001, 'a')},
        {"^(?:a{2}){3,40000}$", std::string(6, 'a'), std::string(4, 'a')},
        {"^(?:\\u{1F600}{2}){3,40000}$", repeat(kEmoji, 8000), repeat(kEmoji, 8001)},
        {"^(?:a|b){1,100000}$", repeat("ab", 4000), repeat("ab", 4000) + "c"},
        {"^(?:a?){1,100000}$", std::string(8000, 'a'), std::string(100001, 'a')},
        {"^(?:a?){1,100000}$", "", "b"},
        {"^(?:\\u{1F600}?){1,100000}$", repeat(kEmoji, 8000), repeat(kEmoji, 8000) + "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + std::to_string(c.allowed.size()) + " bytes");
        const auto regex = compiled(c.pattern);
        ASSERT_NE(regex, nullptr);
        const uint64_t made = detail::automata_made_on_first_need();
        for (int call = 0; call < 2; ++call) {
            const Verdict allowed = search(*regex, c.allowed);
            EXPECT_EQ(allowed.outcome, MatchOutcome::Matched);
            EXPECT_LE(allowed.spent, kPool / 10);
            const Verdict refused = search(*regex, c.refused);
            EXPECT_EQ(refused.outcome, MatchOutcome::NotMatched);
            EXPECT_LE(refused.spent, kPool / 10);
        }
        EXPECT_EQ(detail::automata_made_on_first_need(), made);
    }
}

// Calls that meet such a pattern at once are each cut without waiting on a compile.
TEST(CompileRoads, ConcurrentFirstCallsAreCutWithoutACompile) {
    const auto regex = compiled("^(?:^|a){1,100000}$");
    ASSERT_NE(regex, nullptr);
    std::vector<Verdict> verdicts(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < verdicts.size(); ++i) {
        threads.emplace_back([&, i] {
            EngineWork work{kPool};
            verdicts[i] = {regex->match("a", work).outcome, work.spent};
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Verdict& v : verdicts) {
        EXPECT_EQ(v.outcome, MatchOutcome::EngineError);
        EXPECT_GT(v.spent, kPool);
    }
}

// Distinct texts refused after a walk each pay that walk toward the automaton that would answer them in
// its place: none is made for the first of them, one once they have paid for it (a few hundred lists
// of UUIDs cut short), and the searches after it no longer walk. Texts refused by their lengths and
// kinds alone, for less than the automaton's search, pay nothing.
TEST(CompileRoads, RefusedTextsBuyTheAutomatonTheirWalksCost) {
    const std::string pattern = "^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12},?){1,2000}$";
    const auto list = [](size_t first, bool upper) {
        std::string out;
        char id[64];
        for (size_t i = first; i < first + 17; ++i) {
            std::snprintf(id, sizeof id, upper ? "%08zX-0000-4000-8000-%012zX," : "%08zx-0000-4000-8000-%012zx,", i, i);
            out += id;
        }
        return out.substr(0, 600);
    };
    const auto walked = compiled(pattern);
    const auto kinds = compiled(pattern);
    ASSERT_TRUE(walked && kinds);
    const uint64_t made = detail::automata_made_on_first_need();
    size_t bought_at = 0;
    for (size_t i = 0; i < 12000 && bought_at == 0; ++i) {
        EXPECT_EQ(search(*walked, list(i * 17, false)).outcome, MatchOutcome::NotMatched);
        if (detail::automata_made_on_first_need() != made) bought_at = i;
    }
    EXPECT_GT(bought_at, 1000u);
    EXPECT_EQ(detail::automata_made_on_first_need() - made, 1u);
    for (size_t i = 0; i < 12000; ++i) EXPECT_EQ(search(*kinds, list(i * 17, true)).outcome, MatchOutcome::NotMatched);
    EXPECT_EQ(detail::automata_made_on_first_need() - made, 1u);
}

// Patterns of many classes of their own (each a large part of the automaton) between anchors, with
// few copies or none: the face test, which resolves each class once and reads the counts without
// copying them, answers a text too short or of a kind the pattern has no room for, and the copies of
// one part as such, with no automaton made (each once made its automaton first, ten times the test).
TEST(CompileRoads, ATestOnTheFaceAnswersPatternsOfManyClasses) {
    const std::string body = "\\p{Lu}\\p{Ll}\\p{N}\\p{Lo}\\p{Sm}\\p{Pd}\\p{Mn}\\p{Sc}";
    const std::string one = "Aa1\xE4\xB8\xAD+-\xCC\x81$";  // a character of each class
    struct Case {
        std::string pattern;
        std::string text;
        MatchOutcome outcome;
    };
    const Case cases[] = {
        {"^(?:" + body + "){1,5}$", repeat(one, 5), MatchOutcome::Matched},
        {"^(?:" + body + "){1,5}$", one.substr(0, one.size() - 1) + "!", MatchOutcome::NotMatched},
        {"^(?:" + repeat(body, 16) + "){1,7}$", repeat(one, 15) + one.substr(0, one.size() - 1) + "!",
         MatchOutcome::NotMatched},
        {"^(?:" + repeat(body, 4) + ")$", "a", MatchOutcome::NotMatched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40) + " on " + std::to_string(c.text.size()) + " bytes");
        const auto regex = compiled(c.pattern);
        ASSERT_NE(regex, nullptr);
        const uint64_t made = detail::automata_made_on_first_need();
        EXPECT_EQ(search(*regex, c.text).outcome, c.outcome);
        EXPECT_EQ(detail::automata_made_on_first_need(), made);
    }
}

}  // namespace
}  // namespace deririrore::regex
