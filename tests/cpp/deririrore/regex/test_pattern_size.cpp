#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deririrore/regex/cache.hpp"
#include "deririrore/regex/class_run.hpp"
#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/matcher.hpp"
#include "deririrore/regex/parser.hpp"

namespace deririrore::regex {
namespace {

std::string times(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

bool is_class_run(std::string_view pattern) { return detail::class_run_of(*detail::analyze_pattern(pattern)).has_value(); }

TEST(ClassRun, RecognisesOneRepeatedClass) {
    for (const char* pattern : {"^.{0,262144}$", "^[a-z0-9]{1,64}$", "^\\d{3,}$", "\\d{3}", "^\\S{1,3}", "[^a]+$",
                                "^\\p{L}*$", "a{99999999}", "^(\\d{2})$", "^(?:[a-f]{4})$", "(?i)^[a-c]{2}$", ".",
                                "^\\u0041{3}$", "x+"}) {
        EXPECT_TRUE(is_class_run(pattern)) << pattern;
    }
    for (const char* pattern : {"", "^$", "^a{2}b$", "(?:)^.{0,3}$", "^(?:ab){2}$", "(?m)^a+$", "^a+$(?=)", "\\ba+",
                                "^(?:a{2}){3}$", "a|b", "(a)\\1", "^[a-z]+\\.$"}) {
        EXPECT_FALSE(is_class_run(pattern)) << pattern;
    }
}

// The scan answers what the engines answer: "(?:)" in front of a pattern keeps its meaning and
// sends it to an engine.
TEST(ClassRun, AgreesWithTheEngines) {
    struct Case {
        std::string pattern;
        std::vector<std::string> texts;
    };
    const std::vector<std::string> common = {"", "a", "ab", "abc", "abcd", "a\nb", "\r", "\xe2\x80\xa8",
                                             "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "12", "123",
                                             "x1234y", "\xd9\xa1\xd9\xa2\xd9\xa3", "AB", "h\xc3\xa9llo", "\xc2\xa0",
                                             "a b", "\n\n", "\xff", "ab\xff", "\xe2\x82"};
    const char* patterns[] = {"^.{0,3}$", "^.{1,2}", ".{2}$", ".{3}", "^[a-z0-9]{1,4}$", "^\\d{3,}$", "\\d{3}",
                              "^\\d{2}", "\\d{2}$", "(?i)^[a-c]{2}$", "^\\p{L}+$", "^[^a]{2}$", "^\\S{1,3}$",
                              "\\s{1}", "^\\w*$", "^\\D+$", "(?s)^.{2}$", "^\\u{1F600}{2,}$", "^[^\\s\\S]{0}$",
                              "^a*", "b?$", "^(x)$"};
    for (const char* pattern : patterns) {
        ASSERT_TRUE(is_class_run(pattern)) << pattern;
        auto scan = build_backtracking_regex(pattern);
        auto scan_automaton = build_automaton_regex(pattern);
        auto engine = build_automaton_regex(std::string("(?:)") + pattern);
        ASSERT_TRUE(scan && scan_automaton && engine) << pattern;
        for (const std::string& text : common) {
            SCOPED_TRACE(std::string(pattern) + " ~ " + text);
            EXPECT_EQ((*scan)->match(text).matched(), (*engine)->is_match(text));
            EXPECT_EQ((*scan_automaton)->is_match(text), (*engine)->is_match(text));
        }
    }
}

// Runs of ASCII members are counted a word at a time: whatever character breaks a run, at any
// position around the word edges, and at counts on either side of a word, the scan answers what an
// engine answers, with every anchor.
TEST(ClassRun, WordScanAgreesWithTheEnginesAtEveryPosition) {
    struct Class {
        const char* atom;
        const char* fill;  // ASCII members, repeated to make a run
    };
    // Tested by the ASCII bytes outside, by the members (each with one to four ranges, none
    // outside for the whole of ASCII), by neither (too many ranges for one word).
    const Class classes[] = {{".", "a.Z~ 0\x7f"},       {"[^a\\n]", "b\t~!\x01"}, {"[\\s\\S]", "a\n\r\x01"},
                             {"[a-z0-9]", "az09m"},     {"\\w", "aZ_09"},         {"[a-zA-Z0-9_.|@#-]", "a.|@#-Z_"},
                             {"[a-z]", "azqm"},         {"[^x]", "ab\x01~"},      {"[a-zA-Z0-9]", "aZ09q"},
                             {"[^\\n\\r ]", "a~\t\x01"}};
    const char* const counts[] = {"{7}", "{8}", "{9}", "{1,16}", "+"};
    const std::pair<const char*, const char*> anchors[] = {{"", ""}, {"^", ""}, {"", "$"}, {"^", "$"}};
    // ASCII members and outsiders of the classes, a two-byte character, a byte that is not UTF-8.
    const std::string breaks[] = {"\n", "-", "a", "\xc3\xa9", "\xff"};
    size_t failures = 0;
    for (const Class& c : classes) {
        const std::string fill = c.fill;
        std::vector<std::string> texts;
        for (size_t length = 0; length <= 40; ++length) {
            std::string run;
            for (size_t i = 0; i < length; ++i) run += fill[i % fill.size()];
            texts.push_back(run);
            for (size_t at = 0; at < length; ++at) {
                for (const std::string& b : breaks) texts.push_back(run.substr(0, at) + b + run.substr(at + 1));
            }
        }
        for (const char* count : counts) {
            for (const auto& [start, end] : anchors) {
                const std::string pattern = std::string(start) + c.atom + count + end;
                ASSERT_TRUE(is_class_run(pattern)) << pattern;
                auto scan = build_backtracking_regex(pattern);
                auto scan_automaton = build_automaton_regex(pattern);
                auto engine = build_automaton_regex("(?:)" + pattern);
                ASSERT_TRUE(scan && scan_automaton && engine) << pattern;
                for (const std::string& text : texts) {
                    const bool expected = (*engine)->is_match(text);
                    if ((*scan)->match(text).matched() != expected || (*scan_automaton)->is_match(text) != expected) {
                        if (++failures <= 10) {
                            ADD_FAILURE() << pattern << " ~ \"" << text << "\": expected " << expected;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

// A text's leading ASCII members are passed many bytes at a time and a text of nothing else is
// answered by its length; where that stops, the scan goes on from there. Two breaks anywhere in
// texts around one, two and three such steps (a character that needs decoding and one outside,
// either way round, or two of a kind) leave its answers those of an engine.
TEST(ClassRun, TwoBreaksAroundTheSteps) {
    const char* const atoms[] = {".", "[a-z0-9]", "[^x]", "\\w", "[^\\n\\r ]"};
    const char* const counts[] = {"{3}", "{1,20}", "+", "*"};
    const std::pair<const char*, const char*> anchors[] = {{"", ""}, {"^", ""}, {"", "$"}, {"^", "$"}};
    const std::pair<std::string, std::string> breaks[] = {
        {"\xc3\xa9", "\n"}, {"\n", "\xc3\xa9"}, {"\xff", "-"}, {"\xc3\xa9", "\xc3\xa9"}};
    const std::string fill = "abc0129qz";  // members of every atom
    std::vector<std::string> texts;
    for (size_t length : {5, 15, 16, 17, 33, 47}) {
        std::string run;
        for (size_t i = 0; i < length; ++i) run += fill[i % fill.size()];
        texts.push_back(run);
        for (size_t first = 0; first < length; ++first) {
            for (size_t second = first + 1; second < length; ++second) {
                // Close to the first break, and close to the end of the text.
                if (second > first + 3 && second + 3 < length) continue;
                for (const auto& [a, b] : breaks) {
                    texts.push_back(run.substr(0, first) + a + run.substr(first + 1, second - first - 1) + b +
                                    run.substr(second + 1));
                }
            }
        }
    }
    size_t failures = 0;
    for (const char* atom : atoms) {
        for (const char* count : counts) {
            for (const auto& [start, end] : anchors) {
                const std::string pattern = std::string(start) + atom + count + end;
                ASSERT_TRUE(is_class_run(pattern)) << pattern;
                auto scan = build_backtracking_regex(pattern);
                auto engine = build_automaton_regex("(?:)" + pattern);
                ASSERT_TRUE(scan && engine) << pattern;
                for (const std::string& text : texts) {
                    const bool expected = (*engine)->is_match(text);
                    if ((*scan)->match(text).matched() != expected && ++failures <= 10) {
                        ADD_FAILURE() << pattern << " ~ \"" << text << "\": expected " << expected;
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

bool is_class_chain(std::string_view pattern) {
    return detail::class_chain_of(*detail::analyze_pattern(pattern)).has_value();
}

// A chain needs both anchors, and each run whose count is not fixed must be ended by the next
// run's first character: one that run cannot take, in a run that cannot be empty.
TEST(ClassChain, RecognisesRunsWhoseEndsAreFixed) {
    for (const char* pattern :
         {"^[a-z][a-z0-9_]+$", "^[a-z_]+\\.[a-z_]+$", "^\\d{4}-\\d{2}-\\d{2}$", "^ab$", "^\\p{Lu}+\\d{2,}$",
          "(?i)^[a-c]+x$", "^(?:[a-z]){2}[0-9]*$", "^.{2}.+$", "^[0-9a-f]{8}-[0-9a-f]{4}$"}) {
        EXPECT_TRUE(is_class_chain(pattern)) << pattern;
    }
    for (const char* pattern :
         {"^[a-z]+[a-z0-9]$", "^a+a?b$", "^a*b*$", "[a-z]+\\.[a-z]+", "^a+b+", "a+b+$", "(?m)^a+b$", "^a+$",
          "^(?:ab)+c$", "^a+(?=b)b$", "^.+\\.x$", "^(a)+b$\\1", "(?i)^[a-c]+C$", "^a+|b+$", "(?:)^a+b$"}) {
        EXPECT_FALSE(is_class_chain(pattern)) << pattern;
    }
}

// The chain answers what the engines answer, on texts that end runs early or late, break them with
// characters that need decoding or are not UTF-8, and put line breaks where `$` might be taken.
TEST(ClassChain, AgreesWithTheEngines) {
    const char* const patterns[] = {"^[a-z][a-z0-9_]+$",  "^[a-z_]+\\.[a-z_]+$", "^\\d{4}-\\d{2}-\\d{2}$", "^a{1,2}b$",
                                    "^\\d{2,3}-x*$",      "^\\p{L}+\\d$",        "(?i)^[a-c]+x$",          "^.{2}.+$",
                                    "^[^.]+\\.[^.]{0,3}$"};
    // Runs cut short or run on, in ASCII.
    std::vector<std::string> texts = {"",           "a",         "ab",  "a1",     "a_1",    "1a",   "ab.cd",
                                      "ab..cd",     ".ab",       "ab.", "a.b.c",  "aab",    "aaab", "b",
                                      "2024-01-02", "2024-1-02", "12-", "123-xx", "1234-x", "ABCX", "abx"};
    // Line breaks, characters that need decoding, bytes that are not UTF-8.
    for (const char* text :
         {"abcX\n", "ab\n", "ab\r", "\u00e9\u00e91", "\xc3\xa9", "a\xc3\xa9", "ab.c\xc3\xa9", "\xff", "ab\xff.cd",
          "a\xff", "\xe2\x80\xa8xy", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80x", "\xe2\x82", "abc.\xe2\x82"}) {
        texts.emplace_back(text);
    }
    for (const char* pattern : patterns) {
        ASSERT_TRUE(is_class_chain(pattern)) << pattern;
        auto chained = build_backtracking_regex(pattern);
        auto chained_automaton = build_automaton_regex(pattern);
        auto engine = build_automaton_regex(std::string("(?:)") + pattern);
        ASSERT_TRUE(chained && chained_automaton && engine) << pattern;
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(pattern) + " ~ " + text);
            EXPECT_EQ((*chained)->match(text).matched(), (*engine)->is_match(text));
            EXPECT_EQ((*chained_automaton)->is_match(text), (*engine)->is_match(text));
        }
    }
}

// A chain stands in for the automaton only: a chain too large for the automaton runs on the
// backtracking machine, whose limit still stops it.
TEST(ClassChain, LeavesTheBacktrackingMachineItsLimits) {
    const char* pattern = "^x[0-9]{0,200000}y$";
    ASSERT_TRUE(is_class_chain(pattern));
    BacktrackingLimits one_step;
    one_step.backtrack_limit = 1;
    auto machine = build_backtracking_regex(pattern, one_step);
    ASSERT_TRUE(machine) << machine.error().message();
    ASSERT_TRUE((*machine)->backtracks());
    EXPECT_EQ((*machine)->match("x1y").outcome, MatchOutcome::EngineError);
}

// Counts far beyond what an engine would expand are a length check: they compile under small size
// limits and count exactly.
TEST(ClassRun, LargeCountsAreALengthCheck) {
    BacktrackingLimits small;
    small.size_limit = 4096;
    auto any_line = build_backtracking_regex("^.{0,262144}$", small);
    ASSERT_TRUE(any_line) << any_line.error().message();
    EXPECT_TRUE((*any_line)->match(std::string(262144, 'a')).matched());
    EXPECT_FALSE((*any_line)->match(std::string(262145, 'a')).matched());
    EXPECT_FALSE((*any_line)->match("a\nb").matched());

    auto prefix = build_backtracking_regex("^.{1,2097152}");
    ASSERT_TRUE(prefix) << prefix.error().message();
    EXPECT_TRUE((*prefix)->match(std::string(3000000, 'a')).matched());
    EXPECT_FALSE((*prefix)->match("").matched());

    auto letters = build_automaton_regex("\\p{L}{1000}");
    ASSERT_TRUE(letters) << letters.error().message();
    EXPECT_TRUE((*letters)->is_match("1" + times("\xc3\xa9", 1000)));
    EXPECT_FALSE((*letters)->is_match(times("\xc3\xa9", 999) + "1"));

    ASSERT_TRUE(build_backtracking_regex("^a{0,4294967295}$"));
    auto many = build_backtracking_regex("a{99999999}");
    ASSERT_TRUE(many);
    EXPECT_FALSE((*many)->match(std::string(1000, 'a')).matched());
}

// A pattern whose repetitions would expand past every engine's limits is refused from its syntax
// tree, as too large; a valid pattern one engine cannot take goes to the other.
TEST(PatternSize, TooLargeIsRefusedAsTooLarge) {
    for (const char* pattern : {"(ab){99999999}", "(ab){470000000}", "(?=x)(ab){99999999}", "(?:(?:ab){60000}){60000}",
                                "(ab){2}(ab){99999999}",
                                // ECMA-262 allows any count; one the engines cannot even count is too large.
                                "a{99999999999}", "x{1,99999999999999999999}", "(?=x)a{4294967296}"}) {
        SCOPED_TRACE(pattern);
        auto backtracking = build_backtracking_regex(pattern);
        ASSERT_FALSE(backtracking);
        EXPECT_EQ(backtracking.error().kind(), RegexErrorKind::TooLarge);
        EXPECT_NE(backtracking.error().message().find("too large"), std::string::npos);
        EXPECT_EQ(backtracking.error().message().rfind("Error compiling regex: ", 0), 0u);
        BacktrackingLimits openapi;
        openapi.size_limit = 134217728;
        openapi.dfa_size_limit = 134217728;
        auto roomy = build_backtracking_regex(pattern, openapi);
        ASSERT_FALSE(roomy);
        EXPECT_EQ(roomy.error().kind(), RegexErrorKind::TooLarge);
    }
    auto automaton = build_automaton_regex("(ab){99999999}");
    ASSERT_FALSE(automaton);
    EXPECT_EQ(automaton.error().kind(), RegexErrorKind::TooLarge);
    // Not a size matter: still an ordinary refusal.
    auto unknown = build_backtracking_regex("x\\p{Foo}{99999999}");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), RegexErrorKind::Compile);
}

TEST(PatternSize, OneEngineTakesWhatTheOtherCannot) {
    const std::string letters = "x" + times("\xc3\xa9", 1000);
    for (const char* pattern : {"x\\p{L}{1000}", "^x\\p{L}{1000}$", "(?:x\\p{L}{1000})", "x[a-z]{0,200000}y"}) {
        SCOPED_TRACE(pattern);
        auto backtracking = build_backtracking_regex(pattern);
        ASSERT_TRUE(backtracking) << backtracking.error().message();
        auto automaton = build_automaton_regex(pattern);
        ASSERT_TRUE(automaton) << automaton.error().message();
        if (std::string_view(pattern).find('y') == std::string_view::npos) {
            EXPECT_TRUE((*backtracking)->match(letters).matched());
            EXPECT_TRUE((*automaton)->match(letters).matched());
            EXPECT_FALSE((*backtracking)->match("x" + times("\xc3\xa9", 999)).matched());
            EXPECT_FALSE((*automaton)->is_match("x" + times("\xc3\xa9", 999) + "1"));
        } else {
            EXPECT_TRUE((*backtracking)->match("x" + std::string(150000, 'q') + "y").matched());
            EXPECT_FALSE((*automaton)->is_match("x" + std::string(1000, 'q') + "1y"));
        }
    }
    // The backtracking machine that took it keeps its limits.
    auto machine = build_backtracking_regex("x\\p{L}{1000}");
    ASSERT_TRUE(machine);
    EXPECT_TRUE((*machine)->backtracks());
}

// A pattern the automaton compiles slowly goes to the backtracking machine only where the options
// chose backtracking: under the automaton option matching stays linear.
TEST(PatternSize, TheAutomatonOptionKeepsLinearMatching) {
    const std::string pattern = "^(?:a|aa)*b[a-z]{0,8000}$";
    const std::string hostile = std::string(60, 'a') + "cb";
    auto automaton = build_automaton_regex(pattern);
    ASSERT_TRUE(automaton) << automaton.error().message();
    // Within a call's budget, which pays for making the automaton on first need.
    EngineWork work{2'000'000};
    EXPECT_EQ((*automaton)->match(hostile, work).outcome, MatchOutcome::NotMatched);
    EXPECT_TRUE((*automaton)->match("aab" + std::string(8000, 'z'), work).matched());
    auto backtracking = build_backtracking_regex(pattern);
    ASSERT_TRUE(backtracking) << backtracking.error().message();
    EXPECT_TRUE((*backtracking)->backtracks());
    EXPECT_EQ((*backtracking)->match(hostile).outcome, MatchOutcome::EngineError);
    EXPECT_TRUE((*backtracking)->match("aab" + std::string(8000, 'z')).matched());
}

// Copies of a part whose split among them is ambiguous would cost the automaton seconds per
// match. Such patterns are taken under either engine's options: the machine answers first, within
// its match limit; where the limit stops it, the automaton answers a text whose states stay within
// its work limit, and another ends with the limit's error. Large patterns without that ambiguity
// (host names, base64, word lists) keep being checked by the automaton alone.
TEST(PatternSize, AmbiguouslySplitCopiesAreMatchedWithinTheMatchLimit) {
    struct Bounded {
        const char* pattern;
        std::string matching;
        std::string refused;  // decided within the limit, or by the automaton after it
        std::string hostile;  // long, with more splits than the limit allows
        bool cut = true;      // false: refused on its face, or the automaton's states for it stay small
    };
    const std::vector<Bounded> bounded = {
        // Longer than any match, or ending with a byte no copy reads: refused on their face.
        {"^(a{1,100}){1,100}(a{1,100}){1,100}$", std::string(15000, 'a'), "ab", std::string(65536, 'a'), false},
        {"^([ab]{1,100}c?){1,100}$", times("ab", 4000), "abd", times("ab", 6000) + "!", false},
        {"^(a{1,100}b?){1,100}$", std::string(9000, 'a'), "b", std::string(20000, 'a') + "!", false},
        // More letters than the copies read in all: refused on their face too.
        {"^([ab]{1,100}c?){1,100}$", times("ab", 4000), "abd", times("ab", 5000) + "a", false},
        {"^(a{1,100}b?){1,100}$", std::string(9000, 'a'), "b", std::string(10001, 'a'), false},
        // Not anchored: searched from the start alone, so that the limit bounds the whole text.
        {"((a{1,10}){1,10}){1,10}b", std::string(990, 'a') + "b", "aaac", "b" + std::string(65536, 'a'), false},
        {"^([a-z]+,?){1,1000}$", "abc,def", "abcdefghijklmnopqrstuvwxyz!", times("abcdefghij", 500) + "!", false},
        {"(ab?|a{1,50}){2,100}c", "aac", "aab", "c" + std::string(65536, 'a'), false},
        {"^(a{1,100}b?){1,100}$", std::string(9000, 'a'), "b", std::string(9000, 'a') + "!", false},
    };
    for (const Bounded& c : bounded) {
        SCOPED_TRACE(c.pattern);
        auto backtracking = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(backtracking) << backtracking.error().message();
        EXPECT_TRUE((*backtracking)->backtracks());
        auto automaton = build_automaton_regex(c.pattern);
        ASSERT_TRUE(automaton) << automaton.error().message();
        const auto check = [&](const auto& re) {
            EXPECT_EQ(re.match(c.matching).outcome, MatchOutcome::Matched);
            EXPECT_EQ(re.match(c.refused).outcome, MatchOutcome::NotMatched);
            const BacktrackingMatch hostile = re.match(c.hostile);
            if (c.cut) {
                EXPECT_EQ(hostile.outcome, MatchOutcome::EngineError);
                EXPECT_EQ(hostile.error, RegexErrorKind::BacktrackLimitExceeded);
            } else {
                EXPECT_EQ(hostile.outcome, MatchOutcome::NotMatched);
            }
        };
        check(**backtracking);
        check(**automaton);
    }
    struct Case {
        const char* pattern;
        std::string matching;
        std::string failing;
    };
    std::string words = "^(w0";
    for (int i = 1; i < 2000; ++i) words += "|w" + std::to_string(i);
    words += ")(,(w0";
    for (int i = 1; i < 2000; ++i) words += "|w" + std::to_string(i);
    words += "))*$";
    const std::string label = "label-" + std::string(50, 'x');
    const std::vector<Case> kept = {
        {"^(([a-z0-9]|[a-z0-9][a-z0-9-]{0,61}[a-z0-9])\\.){0,126}([a-z0-9]|[a-z0-9][a-z0-9-]{0,61}[a-z0-9])$",
         times(label + ".", 100) + "com", times(label + ".", 127) + "com"},
        {"^([A-Za-z0-9+/]{4}){0,2560}([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$",
         times("QUJD", 2560) + "QQ==", times("QUJD", 2561)},
        {words.c_str(), "w1,w1999,w7", "w1,w2000"},
        {"(a{1,10}){1,50}b", std::string(600, 'a') + "b", std::string(600, 'a')},
        {"^([a-z]+,){1,1000}$", times("abc,", 1000), times("abc,", 1001)},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(std::string(c.pattern).substr(0, 80));
        auto backtracking = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(backtracking) << backtracking.error().message();
        EXPECT_FALSE((*backtracking)->backtracks());
        EXPECT_TRUE((*backtracking)->match(c.matching).matched());
        EXPECT_EQ((*backtracking)->match(c.failing).outcome, MatchOutcome::NotMatched);
        auto automaton = build_automaton_regex(c.pattern);
        ASSERT_TRUE(automaton) << automaton.error().message();
        EXPECT_TRUE((*automaton)->is_match(c.matching));
        EXPECT_FALSE((*automaton)->is_match(c.failing));
    }
}

// Copies of one repeated character or class are one run where the lengths they allow leave no gap:
// checked in one pass, and exactly. The rest stay copies.
TEST(PatternSize, CopiesOfOneRunAreOneRun) {
    struct Case {
        const char* pattern;
        std::vector<size_t> matching;  // numbers of 'a's before a 'b'
        std::vector<size_t> failing;
    };
    const std::vector<Case> cases = {
        {"^(a{1,10}){1,50}(a{1,10}){1,50}b$", {2, 900, 1000}, {0, 1, 1001}},
        {"(a{1,30}){1,30}b", {1, 900}, {0}},
        {"^(a?){0,900}b$", {0, 1, 900}, {901}},
        {"^(a{1,10}){100,}b$", {100, 5000}, {99}},
        {"^(?:a{2,3})+b$", {2, 3, 4, 7}, {0, 1}},
        // Lengths with gaps: multiples of three; nothing between 0 and 2; not 6, 7 or 11.
        {"^(?:a{3}){1,5}b$", {3, 6, 15}, {4, 5, 16}},
        {"^(?:a{2,3}){0,5}b$", {0, 2, 15}, {1, 16}},
        {"^(?:a{4,5}){1,3}b$", {4, 5, 8, 10, 12, 15}, {6, 7, 11, 16}},
        // Not one run: copies of a group beyond the automaton's count limit of 1000.
        {"^(?:(?:ab){1,50}){1,40}b$", {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto backtracking = build_backtracking_regex(c.pattern);
        ASSERT_TRUE(backtracking) << backtracking.error().message();
        auto automaton = build_automaton_regex(c.pattern);
        ASSERT_TRUE(automaton) << automaton.error().message();
        for (size_t n : c.matching) {
            EXPECT_TRUE((*backtracking)->match(std::string(n, 'a') + "b").matched()) << n;
            EXPECT_TRUE((*automaton)->is_match(std::string(n, 'a') + "b")) << n;
        }
        for (size_t n : c.failing) {
            EXPECT_EQ((*backtracking)->match(std::string(n, 'a') + "b").outcome, MatchOutcome::NotMatched) << n;
            EXPECT_FALSE((*automaton)->is_match(std::string(n, 'a') + "b")) << n;
        }
    }
    auto group_copies = build_automaton_regex("^(?:(?:ab){5}){1,400}$");
    ASSERT_TRUE(group_copies);
    EXPECT_TRUE((*group_copies)->is_match(times("ab", 2000)));
    EXPECT_FALSE((*group_copies)->is_match(times("ab", 2005)));
    // Copies of copies, each of which may end where the next begins: the automaton's states hold a
    // position per way of splitting the text, some hundred milliseconds for 4 KB, so where a part besides
    // the copies leaves the face test without a verdict, it is cut short; alone, they are 1 to 2,000
    // copies of `ab`, answered from those.
    auto split_copies = build_automaton_regex("^(?:(?:ab){1,50}){1,40}c?$");
    ASSERT_TRUE(split_copies);
    EXPECT_TRUE((*split_copies)->is_match(times("ab", 100)));
    EXPECT_EQ((*split_copies)->match(times("ab", 2000)).outcome, MatchOutcome::EngineError);
    auto copies_alone = build_automaton_regex("^(?:(?:ab){1,50}){1,40}$");
    ASSERT_TRUE(copies_alone);
    EXPECT_EQ((*copies_alone)->match(times("ab", 2000)).outcome, MatchOutcome::Matched);
    EXPECT_EQ((*copies_alone)->match(times("ab", 2001)).outcome, MatchOutcome::NotMatched);
    EXPECT_EQ((*copies_alone)->match(times("ab", 1999) + "a").outcome, MatchOutcome::NotMatched);
}

TEST(PatternSize, SizeLimitsStillBound) {
    BacktrackingLimits tiny;
    tiny.size_limit = 10;
    for (const char* pattern : {"^.{0,262144}$", "x\\p{L}{1000}", "abc"}) {
        auto re = build_backtracking_regex(pattern, tiny);
        ASSERT_FALSE(re) << pattern;
        EXPECT_EQ(re.error().kind(), RegexErrorKind::TooLarge) << pattern;
    }
}

TEST(PatternSize, CacheAndMatcherReportTheReason) {
    RegexCache cache;
    auto refused = cache.try_backtracking("(ab){99999999}", PatternOptions::backtracking());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RegexErrorKind::TooLarge);
    auto unreadable = cache.try_automaton("(", PatternOptions::automaton());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), RegexErrorKind::Parse);
    auto matcher = PatternMatcher::build(cache, "(ab){99999999}", PatternOptions::automaton());
    ASSERT_FALSE(matcher);
    EXPECT_EQ(matcher.error().kind(), RegexErrorKind::TooLarge);
    auto run = PatternMatcher::build(cache, "^.{0,262144}$", PatternOptions::automaton());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->form(), PatternMatcher::Form::ClassRun);
    EXPECT_TRUE(run->is_match("abc"));
    EXPECT_FALSE(run->is_match("a\xe2\x80\xa8"));
}

}  // namespace
}  // namespace deririrore::regex
