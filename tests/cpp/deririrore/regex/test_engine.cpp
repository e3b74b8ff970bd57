#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "deririrore/regex/cache.hpp"
#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/matcher.hpp"

namespace deririrore::regex {
namespace {

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

std::string nested(int depth, std::string_view inner) { return repeat("(", depth) + std::string(inner) + repeat(")", depth); }

struct MatchCase {
    std::string pattern;
    std::string text;
    bool matches;
};

// Patterns without look-around or back-references behave the same on both engines.
TEST(Engines, EcmaSemanticsOnBothEngines) {
    const MatchCase cases[] = {
        {"^a\\d", "a1", true},
        {"^a\\d", "a\xd9\xa1", false},  // U+0661, a digit outside ASCII
        {"\\D", "\xd9\xa1", true},
        {"^\\w+$", "caf\xc3\xa9", false},
        {"\\wcole",
         "\xc3\xa9"
         "cole",
         false},
        {"\\p{Letter}cole",
         "L'\xc3\xa9"
         "cole",
         true},
        {"^\\p{digit}+$", "\xd9\xa1\xd9\xa2", true},
        {"^\\p{Greek}$", "\xce\xb1", true},
        {"^\\p{sc=Greek}$", "a", false},
        {"^\\P{L}$", "1", true},
        {"^\\pN$", "7", true},
        {"\\s", "\xc2\xa0", true},
        {"\\s", "\xef\xbb\xbf", true},
        {"\\s", "\xc2\x85", false},
        {"^\\S$", "\xe2\x80\xa8", false},
        {"^[\\s\\d]+$", "1 2", true},
        {"^[^\\d]$", "x", true},
        {"^[^\\d]$", "5", false},
        {"^.$", "\n", false},
        {"^.$", "\r", false},
        {"^.$", "\xe2\x80\xa8", false},
        {"^.$", "\xf0\x9f\x98\x80", true},
        {"(?s)^.$", "\n", true},
        {"^abc$", "abc\n", false},
        {"^abc$", "abc", true},
        {"(?m)^b$", "a\nb\nc", true},
        {"^b$", "a\nb\nc", false},
        {"(?i)^k$", "K", true},
        {"(?i)^k$", "\xe2\x84\xaa", true},
        {"(?i)^[a-c]+$", "AbC", true},
        {"(?i)^\\P{Lu}$", "A", false},
        {"^\\cC$", "\x03", true},
        {"^\\t\\n\\v\\f\\r$", "\t\n\v\f\r", true},
        {"^\\u0041\\x42\\u{1F600}\\x{43}$",
         "AB\xf0\x9f\x98\x80"
         "C",
         true},
        {"^\\<a\\>$", "<a>", true},
        {"\\bfoo\\b", "a foo.", true},
        {"\\bfoo\\b", "afoo", false},
        {"^[\\]a]+$", "]a", true},
        {"^[[:alpha:]+$", "[:a", true},
        {"^[--a]$", "Z", true},
        {"^[a&&b]+$", "&b", true},
        {"(?x) a b # comment", "ab", true},
        {"", "anything", true},
        {"a|", "", true},
        {"^a{2000}$", repeat("a", 2000), true},
        {"^a{2000}$", repeat("a", 1999), false},
        {"^a{1,2500}$", repeat("a", 2500), true},
        {"^a{1,2500}$", repeat("a", 2501), false},
        {"^a{1500,}$", repeat("a", 1500), true},
        {"^a{1500,}$", repeat("a", 1499), false},
        // Copies of one run that split a text ambiguously, as "^(?:a{1,100}){1,100}$" does, are
        // matched within the machine's match limit: see test_pattern_size.cpp.
        {"^(?:a{1,100}b){1,100}$", repeat("aab", 100), true},
        {"^(?:a{1,100}b){1,100}$", repeat("aab", 101), false},
        {"^(?:(?:b{2}){30}){30}$", repeat("b", 1800), true},
        {"^(\\d{1,3}\\.){3}\\d{1,3}$", "192.168.0.1", true},
        {"^(\\d{1,3}\\.){3}\\d{1,3}$", "192.168.0", false},
        {"^[^\\x{0}-\\x{10FFFF}]", "a", false},
        {"(?U)a+", "aaa", true},
        // "\0" stops the translation but needs no backtracking.
        {"^\\0$", std::string(1, '\0'), true},
        {"^[\\0]$", std::string(1, '\0'), true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 60) + " ~ " + c.text.substr(0, 20));
        auto automaton = build_automaton_regex(c.pattern);
        ASSERT_TRUE(automaton) << automaton.error().message();
        EXPECT_EQ((*automaton)->is_match(c.text), c.matches);
        auto backtracking = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(backtracking) << backtracking.error().message();
        EXPECT_FALSE((*backtracking)->backtracks());
        const auto result = (*backtracking)->is_match(c.text);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.matches);
    }
}

TEST(Engines, LookAroundAndBackReferencesOnTheBacktrackingMachine) {
    const MatchCase cases[] = {
        {"(a)\\1", "aa", true},
        {"(a)\\1", "ab", false},
        {"^\\1(a)$", "a", true},
        {"(?i)(a)\\1", "aA", true},
        {"(?<=a)b", "ab", true},
        {"(?<=a)b", "cb", false},
        {"(?<!a)b", "cb", true},
        {"a(?=b)", "ab", true},
        {"a(?!b)", "ab", false},
        {"(?=x)|(?<n>y)\\k<n>", "yy", true},
        {"^(?<n>a|b)\\k<n>$", "bb", true},
        {"^(?<n>a|b)\\k<n>$", "ab", false},
        {"^\\k<n>(?<n>a)$", "a", true},
        {"(?=a)\\d", "a", false},
        // Class escapes keep their ECMA-262 meaning on this engine too.
        {"^\\d(?=x)", "\xd9\xa1x", false},
        {"^\\d(?=x)", "1x", true},
        {"^\\s(?=x)", "\xc2\xa0x", true},
        {"(?=.)^.$", "\r", false},
        {"(?s)^.(?=x)", "\nx", true},
        {"(?s)^.{3}(?=x)", "\n\xe2\x80\xa8\rx", true},
        {"(?=a)^a{70000}$", repeat("a", 70000), true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 60) + " ~ " + c.text.substr(0, 20));
        auto re = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(re) << re.error().message();
        EXPECT_TRUE((*re)->backtracks());
        const BacktrackingMatch m = backtracking_is_match(**re, c.text);
        EXPECT_EQ(m.outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
        EXPECT_FALSE(build_automaton_regex(c.pattern));
    }
}

TEST(Engines, RefusedPatterns) {
    struct Refusal {
        std::string pattern;
        RegexErrorKind kind;
    };
    const Refusal cases[] = {
        {"[", RegexErrorKind::Parse},
        {"\\e", RegexErrorKind::Parse},
        {"^[]a]+$", RegexErrorKind::Parse},
        {"[[:alpha:]]", RegexErrorKind::Parse},
        {"(?<n>a)\\k<m>", RegexErrorKind::Compile},
        {nested(251, "a"), RegexErrorKind::Parse},
        {"\\p{Foo}", RegexErrorKind::Compile},
        {"\\p{}", RegexErrorKind::Compile},
        {"\\p{Age}", RegexErrorKind::Compile},
        {"(?=a)[", RegexErrorKind::Compile},
        {"(?=a)\\a", RegexErrorKind::Compile},
        {"(a)\\2", RegexErrorKind::Compile},
        {"(?=a)\\k<m>", RegexErrorKind::Compile},
        {"(?<=a+)b", RegexErrorKind::Compile},
        {nested(251, "(?=a)"), RegexErrorKind::Compile},
        {"\\b{start}", RegexErrorKind::Compile},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        auto re = build_backtracking_regex(c.pattern);
        ASSERT_FALSE(re);
        EXPECT_EQ(re.error().kind(), c.kind);
        const std::string message = re.error().message();
        if (c.kind == RegexErrorKind::Parse) {
            EXPECT_EQ(message.rfind("Parsing error at position ", 0), 0u) << message;
        } else {
            EXPECT_EQ(message.rfind("Error compiling regex: ", 0), 0u) << message;
        }
    }
    EXPECT_TRUE(build_backtracking_regex(nested(250, "a")));
    EXPECT_TRUE(build_automaton_regex(nested(250, "a")));
    EXPECT_TRUE(build_backtracking_regex(nested(249, "(?=a)")));
}

TEST(Engines, EmptyAndMalformedSubjects) {
    auto machine = build_backtracking_regex("^(?=)$");
    ASSERT_TRUE(machine);
    EXPECT_EQ((*machine)->match(std::string_view()).outcome, MatchOutcome::Matched);
    // Text that is not UTF-8 is a failed evaluation on the machine, a plain answer elsewhere.
    EXPECT_EQ((*machine)->match("\xff").outcome, MatchOutcome::EvaluationFailed);
    auto automaton = build_automaton_regex("^$");
    ASSERT_TRUE(automaton);
    EXPECT_TRUE((*automaton)->is_match(std::string_view()));
    EXPECT_FALSE((*automaton)->is_match("\xff"));
}

TEST(Engines, ErrorTexts) {
    EXPECT_EQ(RegexError(RegexErrorKind::BacktrackLimitExceeded).message(),
              "Error executing regex: Max limit for backtracking count exceeded");
    EXPECT_EQ(RegexError(RegexErrorKind::StackLimitExceeded).message(),
              "Error executing regex: Max stack size exceeded for backtracking");
    EXPECT_EQ(RegexError(RegexErrorKind::Parse, 3, "unclosed group").message(), "Parsing error at position 3: unclosed group");
    EXPECT_EQ(RegexError(RegexErrorKind::Compile, 0, "too big").message(), "Error compiling regex: too big");
    EXPECT_EQ(pattern_evaluation_failed_message("^a+$"), "Regex engine failed to evaluate pattern '^a+$'");
}

TEST(Engines, HostileInputsEndQuickly) {
    // Without look-around the backtracking engine runs in linear time and reports no limit.
    auto nested_plus = build_backtracking_regex("^(a+)+$");
    ASSERT_TRUE(nested_plus);
    const std::string hostile = repeat("a", 10000) + "b";
    EXPECT_EQ((*nested_plus)->match(hostile).outcome, MatchOutcome::NotMatched);
    EXPECT_EQ((*nested_plus)->match(repeat("a", 10000)).outcome, MatchOutcome::Matched);

    // With look-around the match limit ends the search with the engine's error, where only the
    // look-around refuses the text (else the pattern without it refuses it on its face).
    auto exploding = build_backtracking_regex("^((a|aa)(?=a))+$");
    ASSERT_TRUE(exploding);
    const std::string explodes = repeat("a", 40);
    auto refused = build_backtracking_regex("(?=a)(a|aa)+$");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)->match(repeat("a", 40) + "b").outcome, MatchOutcome::NotMatched);
    const BacktrackingMatch m = (*exploding)->match(explodes);
    EXPECT_EQ(m.outcome, MatchOutcome::EngineError);
    EXPECT_EQ(m.error, RegexErrorKind::BacktrackLimitExceeded);
    const auto as_result = (*exploding)->is_match(explodes);
    ASSERT_FALSE(as_result);
    EXPECT_EQ(as_result.error().message(), "Error executing regex: Max limit for backtracking count exceeded");
    // The regex stays usable.
    EXPECT_EQ((*exploding)->match("b").outcome, MatchOutcome::NotMatched);
    EXPECT_EQ((*refused)->match("baa").outcome, MatchOutcome::Matched);

    // A small configured limit is reached sooner.
    BacktrackingLimits tight;
    tight.backtrack_limit = 50;
    auto limited = build_backtracking_regex("^((a|aa)(?=a))+$", tight);
    ASSERT_TRUE(limited);
    EXPECT_EQ((*limited)->match(repeat("a", 12)).outcome, MatchOutcome::EngineError);
    auto roomy = build_backtracking_regex("^((a|aa)(?=a))+$");
    ASSERT_TRUE(roomy);
    EXPECT_EQ((*roomy)->match(repeat("a", 12)).outcome, MatchOutcome::NotMatched);
}

// Look-aheads after ^ and look-behinds before $ whose parts are plain: where the machine's first run
// stops, their automata answer in full, each look-around negated as written.
TEST(Engines, LookAroundsAtTheEndsAreAnsweredWhereTheMachineStops) {
    const MatchCase cases[] = {
        {"^(?=(a|aa)*$)", repeat("a", 40) + "b", false},
        {"^(?=(a|aa)*$)", repeat("a", 40), true},
        {"^(?!(a|aa)*$)", repeat("a", 40) + "b", true},
        {"^(?=.*[a-z])(?:[a-z0-9]+[ ,.]?)*$", "lorem ipsum dolor sit amet, consectetur adipiscing elit", false},
        {"^(?=.*[a-z])(?:[a-z0-9]+[ ,.]?)*$", "lorem ipsum dolor sit amet consectetur adipiscing elit.", true},
        {"[a-z]+(?<!-)$", repeat("ab-", 1000) + "c", true},
        {"[a-z]+(?<!-)$", repeat("ab-", 1000), false},
        {"^(a|aa)*(?<=b)$", repeat("a", 40) + "b", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.text.substr(0, 20));
        auto re = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(re) << re.error().message();
        EngineWork work{1000};
        EXPECT_EQ((*re)->match(c.text, work).outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
    }
}

// A back-reference compared at every position reads up to its group each time: the call is charged
// what the compares read, and the search stops where the call has no more left.
TEST(Engines, BackReferenceComparesAreCharged) {
    auto re = build_backtracking_regex("^([a-z]+),(?:\\1c|[a-z])*$");
    ASSERT_TRUE(re);
    const std::string text = repeat("a", 20000) + "," + repeat(repeat("a", 19999) + "b", 2);
    EngineWork work{10000};
    const BacktrackingMatch m = (*re)->match(text, work);
    EXPECT_EQ(m.outcome, MatchOutcome::EngineError);
    EXPECT_EQ(work.spent, work.allowed);
    // A short one is answered within its first run.
    EngineWork short_work{10000};
    EXPECT_TRUE((*re)->match("abc,abccxyz", short_work).matched());
    EXPECT_EQ(short_work.spent, 0u);
}

// A compare reads only up to the first byte that differs, and nothing where the text left is shorter
// than its group: long values on which the machine reads little are answered, not cut.
TEST(Engines, BackReferenceComparesAreChargedWhatTheyRead) {
    const MatchCase cases[] = {
        {"(.+)\\1", repeat("abcdefghij", 3000), true},
        {"(.+)\\1", repeat("abcdefghij", 3000) + "k", true},
        {"^((a+)\\2)(?:\\1x|a)*$", repeat("a", 302000), true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + std::to_string(c.text.size()));
        auto re = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(re) << re.error().message();
        EngineWork work{16 + c.text.size() / 8};
        EXPECT_EQ((*re)->match(c.text, work).outcome, c.matches ? MatchOutcome::Matched : MatchOutcome::NotMatched);
    }
}

// The automata of look-arounds at the ends are compiled by the first call that can pay for their
// compile, and charged to it: a call that cannot is cut as the machine cuts it, and leaves the
// compile to a later one; the searches after the compile are charged their searches alone.
TEST(Engines, LookAroundAutomataAreCompiledByACallThatPays) {
    auto re = build_backtracking_regex(
        "^(?!(?:[^\\x01]|[^\\x02]|[^\\x04]|[^\\x05])*\\x03)(?=[\\p{L}\\p{N}\\p{P}]{1,30})[\\s\\S]*$");
    ASSERT_TRUE(re) << re.error().message();
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    EngineWork none{0};
    EXPECT_EQ((*re)->match(text, none).outcome, MatchOutcome::EngineError);
    EngineWork first{1000000};
    EXPECT_TRUE((*re)->match(text, first).matched());
    EngineWork second{1000000};
    EXPECT_TRUE((*re)->match(text, second).matched());
    EXPECT_GT(first.spent, second.spent);
    EXPECT_GT(second.spent, 0u);
}

// Programs too large to make for every pattern of a document as it loads (an automaton of some 100,000
// instructions that answers alone; one that takes over where the machine's first run stops; the
// machine's JIT code of a group copied a thousand times) are made by the first search that can pay for
// them, and charged to it: a call that cannot is cut, needing more than it had, and leaves the compile to
// a later one, whose answers are those of a program made at once.
TEST(Engines, LargeProgramsAreMadeByTheFirstCallThatPays) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
        bool cut_without_budget;  // the automaton answers alone: nothing answers until it is made
        bool made = true;         // the first search makes a program, and pays for it
    };
    const Case cases[] = {
        {R"(^(\w{1,20}\s?){1,1000}!?$)", "hello big world foo bar", true, true},
        // Copies of one part alone: answered from the numbers of copies, with no automaton.
        {R"(^(\w{1,20}\s?){1,1000}$)", "hello big world foo bar", true, false, false},
        // Refused on its face (two blanks in a row): no automaton is needed, and none is made.
        {R"(^(\w{1,20}\s?){1,1000}$)", "hello  world", false, false, false},
        // Copies of one part of one length alone: answered from those copies, with no automaton.
        {R"(^(\w-){1,1000}$)", "a-b-c-", true, false, false},
        // The machine answers first, its JIT code made on first need; the automaton where it stops.
        {R"(^([a-z]{2,10},?){1,1199}$)", "read,write,admin", true, false},
        {R"(^([a-z]{2,10},?){1,1199}$)", repeat("abcdefgh", 40) + " x", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.text);
        auto re = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(re) << re.error().message();
        EngineWork none{100};
        const BacktrackingMatch unpaid = (*re)->match(c.text, none);
        if (c.cut_without_budget) {
            EXPECT_EQ(unpaid.outcome, MatchOutcome::EngineError);
            EXPECT_GT(none.spent, none.allowed);
        }
        EngineWork first{1000000};
        EXPECT_EQ((*re)->match(c.text, first).matched(), c.matches);
        EngineWork second{1000000};
        EXPECT_EQ((*re)->match(c.text, second).matched(), c.matches);
        if (c.made) EXPECT_GT(first.spent, second.spent);
        // The same pattern under the automaton's options, whose automaton is made on first need as well.
        auto eager = build_automaton_regex(c.pattern);
        ASSERT_TRUE(eager) << eager.error().message();
        EngineWork work{1000000};
        EXPECT_EQ((*eager)->match(c.text, work).matched(), c.matches);
    }
}

// Values on which the machine backtracks at every a, and whose look-ahead's automaton builds new
// states for each: every search draws on the call, however short, and a call that cannot pay is cut.
// A text answered once is answered again for nothing, whatever the call has left.
TEST(Engines, LookAroundAutomataSearchesAreCharged) {
    auto re = build_backtracking_regex("^(?=(?:a|[ac])*a[\\s\\S]{300}b)");
    ASSERT_TRUE(re) << re.error().message();
    uint32_t seed = 7;
    for (int value = 0; value < 3; ++value) {
        std::string text;
        for (int i = 0; i < 900; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back((seed >> 16) % 2 == 0 ? 'a' : 'c');
        }
        // A `b` whose 301st character before is no `a`: refused, but not on its face.
        text[600] = 'c';
        text += "cb";
        SCOPED_TRACE(value);
        EngineWork little{16};
        EXPECT_EQ((*re)->match(text, little).outcome, MatchOutcome::EngineError);
        EngineWork work{1000000};
        EXPECT_EQ((*re)->match(text, work).outcome, MatchOutcome::NotMatched);
        EXPECT_GT(work.spent, 900u / 8);
        EngineWork again{16};
        EXPECT_EQ((*re)->match(text, again).outcome, MatchOutcome::NotMatched);
        EXPECT_EQ(again.spent, 0u);
    }
}

// A search tells its call only where it measured work or an engine stopped it, with the pattern's
// identity and the text: what the automaton, a class scan or the machine's first run answer tells
// nothing, and no stop or charge is left untold (a call with nothing left cannot pay even the
// automaton's static bound of a short text).
TEST(Engines, SearchesTellTheirCallWhatTheyMeasuredOrWhereTheyStopped) {
    struct Told {
        int times = 0;
        const void* pattern = nullptr;
        std::string_view text;
        BacktrackingMatch answer;
        uint64_t spent = 0;
    };
    const SearchCall call{
        [](void* into, const void* pattern, std::string_view text, BacktrackingMatch answer, uint64_t spent) {
            auto& told = *static_cast<Told*>(into);
            told = {told.times + 1, pattern, text, answer, spent};
        },
        nullptr};
    std::string scanned;
    uint32_t seed = 7;
    for (int i = 0; i < 900; ++i) {
        seed = seed * 1103515245u + 12345u;
        scanned.push_back((seed >> 16) % 2 == 0 ? 'a' : 'c');
    }
    struct Case {
        std::string pattern;
        std::string text;
        uint64_t allowed;
        bool told;
        MatchOutcome outcome;
    };
    const Case cases[] = {
        {"^[a-z]+$", "abc", 1000000, false, MatchOutcome::Matched},
        {"(foo|bar)baz", "xxfoobaz", 1000000, false, MatchOutcome::Matched},
        {"(foo|bar)baz", "xxfoobaz", 0, true, MatchOutcome::EngineError},
        {"^(?=.*[a-z])(?:[a-z0-9]+[ ,.]?)*$", "lorem ipsum dolor", 1000000, false, MatchOutcome::Matched},
        {"^([a-z]+),(?:\\1c|[a-z])*$", "abc,abccxyz", 10000, false, MatchOutcome::Matched},
        {"^([a-z]+),(?:\\1c|[a-z])*$", repeat("a", 20000) + "," + repeat(repeat("a", 19999) + "b", 2), 10000, true,
         MatchOutcome::EngineError},
        {"^(?=(?:a|[ac])*a[\\s\\S]{300}b)", scanned, 1000000, true, MatchOutcome::NotMatched},
        {"^(?=(?:a|[ac])*a[\\s\\S]{300}b)", scanned, 16, true, MatchOutcome::EngineError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.text.substr(0, 20) + " within " + std::to_string(c.allowed));
        auto re = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(re) << re.error().message();
        Told told;
        SearchCall to_told = call;
        to_told.call = &told;
        EXPECT_EQ((*re)->search(c.text, c.allowed, to_told).outcome, c.outcome);
        EXPECT_EQ(told.times, c.told ? 1 : 0);
        if (!c.told) continue;
        EXPECT_EQ(told.pattern, (*re)->identity());
        EXPECT_EQ(told.text.data(), c.text.data());
        EXPECT_EQ(told.answer.outcome, c.outcome);
        EXPECT_LE(told.spent, c.allowed);
        if (c.outcome != MatchOutcome::EngineError) EXPECT_GT(told.spent, 0u);
    }
}

TEST(Engines, DeepBacktrackingEndsWithTheStackError) {
    BacktrackingLimits generous;
    generous.backtrack_limit = 1000000000;
    auto re = build_backtracking_regex("(?=a)(a|bc)*$", generous);
    ASSERT_TRUE(re);
    const std::string long_text(4000000, 'a');
    const BacktrackingMatch m = (*re)->match(long_text);
    ASSERT_EQ(m.outcome, MatchOutcome::EngineError);
    EXPECT_EQ(m.error, RegexErrorKind::StackLimitExceeded);
    EXPECT_EQ(RegexError(m.error).message(), "Error executing regex: Max stack size exceeded for backtracking");
    EXPECT_TRUE((*re)->match("aaa").matched());
}

TEST(Engines, SizeLimitRefusesLargePrograms) {
    AutomatonLimits small;
    small.size_limit = 1000;
    EXPECT_FALSE(build_automaton_regex("\\p{L}{50}", small));
    EXPECT_TRUE(build_automaton_regex("\\p{L}{50}"));
    BacktrackingLimits tiny;
    tiny.size_limit = 10;
    EXPECT_FALSE(build_backtracking_regex("(?=a)abcdef", tiny));
}

TEST(Engines, SharedAcrossThreads) {
    auto re = build_backtracking_regex("(?<=a)b\\d");
    ASSERT_TRUE(re);
    std::shared_ptr<const BacktrackingRegex> shared = *re;
    std::vector<std::thread> threads;
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) hits[t] += shared->match(i % 2 ? "xab1" : "xcb1").matched() ? 1 : 0;
        });
    }
    for (auto& th : threads) th.join();
    for (int h : hits) EXPECT_EQ(h, 100);
}

TEST(PatternMatcher, ChoosesShapeOrEngine) {
    struct Case {
        std::string pattern;
        PatternOptions options;
        PatternMatcher::Form form;
        std::string yes;
        std::string no;
    };
    using F = PatternMatcher::Form;
    const Case cases[] = {
        {"^abc", PatternOptions::backtracking(), F::Prefix, "abcdef", "xabc"},
        {"^(red|green)$", PatternOptions::backtracking(), F::Alternatives, "green", "greenish"},
        {"^\\S*$", PatternOptions::automaton(), F::NoWhitespace, "", "a\xe2\x80\xa8"},
        {"^a\\d", PatternOptions::backtracking(), F::Backtracking, "a1", "a\xd9\xa1"},
        {"^a\\d", PatternOptions::automaton(), F::Automaton, "a1", "ab"},
        {"(?=a)\\d", PatternOptions::backtracking(), F::Backtracking, "", "a1"},
        // One repeated class: the engine's scan, called without the engine, under either option.
        {"^[a-z]{2,3}$", PatternOptions::backtracking(), F::ClassRun, "abc", "abcd"},
        {"\\d+", PatternOptions::automaton(), F::ClassRun, "x12", "x\xd9\xa1"},
    };
    RegexCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto m = PatternMatcher::compile(cache, c.pattern, c.options);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->form(), c.form);
        if (!c.yes.empty()) {
            EXPECT_TRUE(m->is_match(c.yes));
        }
        EXPECT_FALSE(m->is_match(c.no));
    }
    EXPECT_FALSE(PatternMatcher::compile(cache, "[", PatternOptions::backtracking()));
    EXPECT_FALSE(PatternMatcher::compile(cache, "(?=a)b", PatternOptions::automaton()));
}

TEST(RegexCache, TranslatesOnceAndCompilesOncePerEngine) {
    RegexCache cache;
    const PatternOptions backtracking = PatternOptions::backtracking();
    const PatternOptions automaton = PatternOptions::automaton();
    auto a = cache.backtracking("^\\d+$", backtracking);
    auto b = cache.backtracking("^\\d+$", backtracking);
    auto c = cache.automaton("^\\d+$", automaton);
    auto d = cache.automaton("^\\d+$", backtracking);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    ASSERT_TRUE(c);
    EXPECT_EQ(c, d);
    EXPECT_EQ(cache.stats().translations, 1u);
    EXPECT_EQ(cache.stats().backtracking_compilations, 1u);
    EXPECT_EQ(cache.stats().automaton_compilations, 1u);
    ASSERT_TRUE(cache.translate("^\\d+$"));
    EXPECT_EQ(*cache.translate("^\\d+$"), "^[0-9]+$");
    EXPECT_EQ(*cache.translate("abc"), "abc");
}

TEST(RegexCache, FailuresAreNotRemembered) {
    RegexCache cache;
    EXPECT_FALSE(cache.translate("("));
    EXPECT_FALSE(cache.backtracking("(", PatternOptions::backtracking()));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.stats().translations, 2u);
    // Translatable but refused by the engine: the entry exists, the handle stays absent.
    EXPECT_FALSE(cache.automaton("(?=a)b", PatternOptions::automaton()));
    EXPECT_FALSE(cache.automaton("(?=a)b", PatternOptions::automaton()));
    EXPECT_EQ(cache.stats().automaton_compilations, 2u);
    EXPECT_TRUE(cache.backtracking("(?=a)b", PatternOptions::backtracking()));
}

TEST(RegexCache, EachEngineReadsItsOwnLimits) {
    const PatternOptions automaton_tiny = PatternOptions::automaton(10);
    RegexCache cache;
    // The backtracking entry point ignores the automaton form's size limit.
    EXPECT_TRUE(cache.backtracking("\\p{L}{20}", automaton_tiny));
    EXPECT_FALSE(cache.automaton("\\p{L}{20}", automaton_tiny));
    EXPECT_EQ(PatternOptions::automaton(5).backtracking_limits().size_limit, std::nullopt);
    EXPECT_EQ(PatternOptions::backtracking(7).automaton_limits().size_limit, std::nullopt);
    EXPECT_EQ(PatternOptions::backtracking(7).backtracking_limits().backtrack_limit, 7u);
}

}  // namespace
}  // namespace deririrore::regex
