#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "deririrore/regex/engine.hpp"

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

    const auto anchored = compiled("^(?:" + pair + "{1,44}){5,2216}$");
    ASSERT_NE(anchored, nullptr);
    // A valid value whose walk holds a position for every split of the copies: what a small call has
    // left does not pay for it, and the value is cut, having spent what was left.
    constexpr uint64_t kSmall = 20'000;
    EXPECT_EQ(search(*anchored, repeat(kEmoji, 40), kPool).outcome, MatchOutcome::Matched);
    const Verdict cut = search(*anchored, repeat(kEmoji, 2000), kSmall);
    EXPECT_EQ(cut.outcome, MatchOutcome::EngineError);
    EXPECT_GE(cut.spent, kSmall);
    EXPECT_EQ(search(*anchored, repeat(kEmoji, 2000) + "!").outcome, MatchOutcome::NotMatched);
}

struct CompileCase {
    std::string pattern;
    std::string text;
    bool answered;  // else cut
};

// Optional copies of a group cost the automaton's compiler time that grows with their square, which
// its instructions do not show: the compile made on first need is weighed by that time before it
// begins, and a call that cannot pay for it is cut without making it (12 s of compile, charged as
// 0.25 M steps, on the first value of ^(?:^|a){1,100000}$). A call that can pay is charged that time.
TEST(CompileRoads, ACompileIsWeighedByItsTimeBeforeItBegins) {
    const CompileCase cases[] = {
        {"^(?:^|a){1,100000}$", "a", false},  {"^(?:a|b){0,300000}$", "ab", false}, {"^(?:a?){1,100000}$", "", false},
        {"^(?:^|a){1,30000}$", "aaa", false}, {"^(?:^|a){1,10000}$", "aaa", true},
    };
    for (const CompileCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto regex = compiled(c.pattern);
        ASSERT_NE(regex, nullptr);
        for (int call = 0; call < 2; ++call) {
            const Verdict v = search(*regex, c.text);
            if (c.answered) {
                EXPECT_EQ(v.outcome, MatchOutcome::Matched);
                // The first call pays for the compile, its time included (10,000 optional copies:
                // some 390,000 instructions' time beyond the 48,000 it makes).
                if (call == 0) EXPECT_GT(v.spent, 200'000u);
                EXPECT_LE(v.spent, kPool);
            } else {
                EXPECT_EQ(v.outcome, MatchOutcome::EngineError);
                EXPECT_GT(v.spent, kPool);  // cut by the call's pool, and said so
            }
        }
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

}  // namespace
}  // namespace deririrore::regex
