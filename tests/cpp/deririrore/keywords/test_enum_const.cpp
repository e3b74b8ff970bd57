// const and enum: every form answers by value equality with exact numbers, reports its options,
// and traces exactly one event whatever the instance's type.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "keyword_test_support.hpp"

namespace {

using kwtest::Compiled;
using kwtest::Draft;
using kwtest::Event;

// One table row: the schema text, the instance as JSON text, and the verdict the compiled schema
// must give for it.
struct MatchCase {
    const char* schema;
    const char* instance;
    bool valid;
};

// Both the Const and the Enum tables below instantiate this one fixture, so every row goes through
// the same checks.
class EnumConstMatch : public ::testing::TestWithParam<MatchCase> {};

// Each row is compiled under Draft 7 and must compile. The helper then checks the verdict and the
// single trace event. Finally the message count is checked: none when valid, exactly one when
// invalid, whatever the number of options.
TEST_P(EnumConstMatch, AnswersAndTracesOnce) {
    const MatchCase& c = GetParam();
    Compiled compiled(c.schema, Draft::Draft7);
    ASSERT_TRUE(compiled.ok());
    // The trace is set after the ASSERT, so only failures in the two checks below are labelled
    // with the schema text.
    SCOPED_TRACE(c.schema);
    expect_one_event_verdict(compiled, c.instance, c.valid);
    // A failing const or enum yields one message in total, not one per option it missed.
    EXPECT_EQ(compiled.messages(c.instance).size(), c.valid ? 0u : 1u);
}

// Numbers are equal by value across spellings: "1", "1.0", "1e0" and "10E-1" all equal 1, and
// "-0.0" equals 0. Values of different types are never equal, so "1", true and false are all
// refused. 9007199254740993 is 2^53+1, which a double cannot tell from 2^53, so that pair shows
// the comparison is exact. Objects ignore key order but need the same key set. Arrays need the
// same order and the same length, and [] is not {}.
INSTANTIATE_TEST_SUITE_P(
    Const, EnumConstMatch,
    ::testing::Values(
        MatchCase{R"({"const": 1})", "1", true}, MatchCase{R"({"const": 1})", "1.0", true},
        MatchCase{R"({"const": 1})", "1e0", true}, MatchCase{R"({"const": 1})", "10E-1", true},
        MatchCase{R"({"const": 1})", R"("1")", false}, MatchCase{R"({"const": 1})", "true", false},
        MatchCase{R"({"const": 0})", "false", false}, MatchCase{R"({"const": 0})", "-0.0", true},
        MatchCase{R"({"const": 9007199254740993})", "9007199254740992", false},
        MatchCase{R"({"const": 9007199254740993})", "9.007199254740993e15", true},
        MatchCase{R"({"const": null})", "null", true}, MatchCase{R"({"const": null})", "false", false},
        MatchCase{R"({"const": false})", "false", true}, MatchCase{R"({"const": false})", "0", false},
        MatchCase{R"({"const": "a"})", R"("a")", true}, MatchCase{R"({"const": "a"})", R"("A")", false},
        MatchCase{R"({"const": {"a": 1, "b": 2}})", R"({"b": 2.0, "a": 1})", true},
        MatchCase{R"({"const": {"a": 1, "b": 2}})", R"({"a": 1})", false},
        MatchCase{R"({"const": {"a": 1, "b": 2}})", R"({"a": 1, "b": 2, "c": 3})", false},
        MatchCase{R"({"const": [1, 2]})", "[1.0, 2e0]", true}, MatchCase{R"({"const": [1, 2]})", "[2, 1]", false},
        MatchCase{R"({"const": [1, 2]})", "[1, 2, 3]", false}, MatchCase{R"({"const": []})", "{}", false}));

// An empty enum refuses everything, and duplicate options are allowed. -9223372036854775808 is the
// int64 minimum and 9223372036854775808 is one past the int64 maximum. The last rows use eleven
// string options; a string option never matches a number instance, so the number 11 is refused by
// the string "11".
INSTANTIATE_TEST_SUITE_P(
    Enum, EnumConstMatch,
    ::testing::Values(
        // empty, single
        MatchCase{R"({"enum": []})", "null", false}, MatchCase{R"({"enum": []})", R"("")", false},
        MatchCase{R"({"enum": [null]})", "null", true}, MatchCase{R"({"enum": [null]})", "0", false},
        MatchCase{R"({"enum": [null, null]})", "null", true}, MatchCase{R"({"enum": [null, null]})", R"("")", false},
        MatchCase{R"({"enum": [{"a": [1]}]})", R"({"a": [1.0]})", true},
        MatchCase{R"({"enum": ["a"]})", R"("a")", true}, MatchCase{R"({"enum": ["a"]})", R"("a ")", false},
        MatchCase{R"({"enum": ["a"]})", R"(["a"])", false}, MatchCase{R"({"enum": [""]})", R"("")", true},
        MatchCase{R"({"enum": [""]})", "null", false}, MatchCase{R"({"enum": [1]})", "1.0", true},
        // integers, with and without null
        MatchCase{R"({"enum": [1, 2, 3]})", "3", true}, MatchCase{R"({"enum": [1, 2, 3]})", "1", true},
        MatchCase{R"({"enum": [1, 2, 3]})", "2.0", true}, MatchCase{R"({"enum": [1, 2, 3]})", "3e0", true},
        MatchCase{R"({"enum": [1, 2, 3]})", R"("2")", false}, MatchCase{R"({"enum": [1, 2, 3]})", "null", false},
        MatchCase{R"({"enum": [1, 2, 3]})", "4", false}, MatchCase{R"({"enum": [1, 2, 3]})", "2.5", false},
        MatchCase{R"({"enum": [3, -9223372036854775808, 1]})", "-9223372036854775808", true},
        MatchCase{R"({"enum": [1, 2, 3, null]})", "null", true}, MatchCase{R"({"enum": [1, 2, 3, null]})", "2", true},
        // general: mixed types and numbers that are not plain 64-bit integers
        MatchCase{R"({"enum": [1, 2.5]})", "2.50", true}, MatchCase{R"({"enum": [1, 2.5]})", "1.0", true},
        MatchCase{R"({"enum": ["a", 1]})", "1", true}, MatchCase{R"({"enum": ["a", 1]})", R"("1")", false},
        MatchCase{R"({"enum": ["a", 1]})", "true", false},
        MatchCase{R"({"enum": [9223372036854775808, 1]})", "9223372036854775808.0", true},
        MatchCase{R"({"enum": [9223372036854775808, 1]})", "9223372036854775807", false},
        MatchCase{R"({"enum": [[1], {"a": 1}]})", R"({"a": 1e0})", true},
        // strings, list and set forms
        MatchCase{R"({"enum": ["a", "b"]})", R"("b")", true}, MatchCase{R"({"enum": ["a", "b"]})", "null", false},
        MatchCase{R"({"enum": ["a", null]})", "null", true},
        MatchCase{R"({"enum": ["abcdefgh-1-ijklmnop", "x"]})", R"("abcdefgh-2-ijklmnop")", false},
        MatchCase{R"({"enum": ["abcdefgh-1-ijklmnop", "x"]})", R"("abcdefgh-1-ijklmnop")", true},
        MatchCase{R"({"enum": ["1","2","3","4","5","6","7","8","9","10"]})", R"("10")", true},
        MatchCase{R"({"enum": ["1","2","3","4","5","6","7","8","9","10","11"]})", R"("11")", true},
        MatchCase{R"({"enum": ["1","2","3","4","5","6","7","8","9","10","11"]})", R"("12")", false},
        MatchCase{R"({"enum": ["1","2","3","4","5","6","7","8","9","10","11"]})", "null", false},
        MatchCase{R"({"enum": ["1","2","3","4","5","6","7","8","9","10",null]})", "null", true},
        MatchCase{R"({"enum": ["1","2","3","4","5","6","7","8","9","10","11"]})", "11", false}));

// Options of the set form that share lengths and end bytes, so that only middle bytes differ.
TEST(Enum, StringSetFormFindsEveryMember) {
    // These sizes are all eleven or more, so every run uses the set form.
    for (int n : {11, 12, 40, 300}) {
        std::vector<std::string> options;
        for (int i = 0; i < n; ++i) {
            // Odd i gives texts with the same prefix and suffix and a four-digit middle, e.g.
            // "option-prefix-1001-option-suffix". Even i gives i%7 'q' bytes followed by i, so
            // lengths vary; i=0 yields "0".
            options.push_back(i % 2 ? "option-prefix-" + std::to_string(1000 + i) + "-option-suffix"
                                    : std::string(static_cast<std::size_t>(i % 7), 'q') + std::to_string(i));
        }
        // The empty string and a copy of the first option make n+2 options in total. The set must
        // accept both an empty member and a duplicate.
        options.push_back("");
        options.push_back(options.front());
        std::string list;
        // No option contains a quote or a backslash, so plain quoting is enough to build the JSON
        // list.
        for (const auto& o : options) list += (list.empty() ? "\"" : ", \"") + o + "\"";
        Compiled compiled(R"({"enum": [)" + list + "]}", Draft::Draft7);
        for (const auto& o : options) {
            EXPECT_TRUE(compiled.is_valid("\"" + o + "\"")) << o << " of " << n;
            std::string changed = o;
            // Texts longer than 16 bytes keep their length and both ends and lose only a middle
            // byte. For "option-prefix-1001-option-suffix" (32 bytes), index 16 turns it into
            // "option-prefix-10#1-option-suffix". Shorter texts get '#' appended. No option
            // contains '#', so the changed text is never a member.
            if (changed.size() > 16) {
                changed[changed.size() / 2] = '#';
            } else {
                changed += "#";
            }
            EXPECT_FALSE(compiled.is_valid("\"" + changed + "\"")) << changed << " of " << n;
        }
        // The string "0" is an option, but the number 0 must still be refused because its type
        // differs.
        EXPECT_FALSE(compiled.is_valid("0"));
    }
}

// The list form looks options up by length first (each length below 32 on its own, longer ones
// together), and const and single-option enums compare by length and end words: options of every
// length around those edges, several of one length, each found, and each with one byte changed or
// one added refused.
TEST(Enum, StringListFormAndConstFindEveryMember) {
    // These lengths sit on both sides of 8, 16 and 32 bytes. The repeats of 40, 8, 31 and 32 put
    // several options of one length in the same list.
    const std::size_t lengths[] = {0, 1, 3, 4, 7, 8, 9, 16, 17, 31, 32, 33, 40, 40, 8, 31, 32};
    std::vector<std::string> all;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        std::string o;
        // Byte k of text i is 'a' + (i+k)%26, so two texts of one length start at different
        // letters and differ, e.g. the two 40-byte texts at i=12 and i=13.
        for (std::size_t k = 0; k < lengths[i]; ++k) o += static_cast<char>('a' + (i + k) % 26);
        all.push_back(o);
    }
    const auto quote = [](const std::string& o) { return "\"" + o + "\""; };
    // Replaces the middle byte with '#'. The empty text becomes "#", and "a" also becomes "#".
    const auto changed = [](std::string o) {
        if (o.empty()) return std::string("#");
        o[o.size() / 2] = '#';
        return o;
    };
    // Two to ten options keep every run in the list form. Window starts step by 3, so consecutive
    // windows overlap.
    for (std::size_t n = 2; n <= 10; ++n) {
        for (std::size_t first = 0; first + n <= all.size(); first += 3) {
            const std::vector<std::string> options(all.begin() + first, all.begin() + first + n);
            std::string list;
            for (const auto& o : options) list += (list.empty() ? "" : ", ") + quote(o);
            Compiled compiled(R"({"enum": [)" + list + "]}", Draft::Draft7);
            for (const auto& o : options) {
                EXPECT_TRUE(compiled.is_valid(quote(o))) << o << " in " << list;
                // The refusal is only expected when the altered text is not itself one of the
                // options.
                if (std::find(options.begin(), options.end(), changed(o)) == options.end()) {
                    EXPECT_FALSE(compiled.is_valid(quote(changed(o)))) << changed(o) << " in " << list;
                }
                if (std::find(options.begin(), options.end(), o + "#") == options.end()) {
                    EXPECT_FALSE(compiled.is_valid(quote(o + "#"))) << o << "# in " << list;
                }
            }
            // 50 bytes is longer than every option (the longest is 40), so this text matches none.
            EXPECT_FALSE(compiled.is_valid(quote(std::string(50, 'a')))) << list;
        }
    }
    // Each text is also tried alone, as a const and as a single-option enum.
    for (const auto& o : all) {
        for (const char* form : {R"({"const": )", R"({"enum": [)"}) {
            // form[2] is 'e' only for the enum form ({"e...), which needs "]}" to close. The const
            // form closes with "}".
            const std::string schema = form + quote(o) + (form[2] == 'e' ? "]}" : "}");
            Compiled compiled(schema, Draft::Draft7);
            EXPECT_TRUE(compiled.is_valid(quote(o))) << schema;
            EXPECT_FALSE(compiled.is_valid(quote(changed(o)))) << schema;
            EXPECT_FALSE(compiled.is_valid(quote(o + "#"))) << schema;
            if (!o.empty()) {
                // Dropping the first byte gives a text one byte shorter whose bytes are shifted by
                // one. It is skipped for the empty text.
                EXPECT_FALSE(compiled.is_valid(quote(o.substr(1)))) << schema;
            }
        }
    }
}

// Texts longer than 16 bytes are compared by their end words and then the words between them: a
// text that differs from an option in any one byte, wherever it falls among those words, is
// refused by every string form, and the option itself is found.
TEST(Enum, LongTextsDifferingInAnyOneByteAreRefused) {
    // The lengths fall just past 16 and around the multiples of 8 up to 64.
    const auto quote = [](const std::string& o) { return "\"" + o + "\""; };
    for (std::size_t length : {17u, 23u, 24u, 25u, 31u, 32u, 33u, 40u, 41u, 64u}) {
        std::string option;
        for (std::size_t k = 0; k < length; ++k) option += static_cast<char>('a' + k % 26);
        std::string other = option;
        // other has the same length as option and differs only in its first byte.
        other[0] = 'Z';
        // Four schemas: a const, a single-option enum, two options of one length, and eleven
        // options.
        const std::string schemas[] = {
            R"({"const": )" + quote(option) + "}",
            R"({"enum": [)" + quote(option) + "]}",
            R"({"enum": [)" + quote(option) + ", " + quote(other) + "]}",
            R"({"enum": [)" + quote(option) + R"(, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]})",
        };
        for (const std::string& schema : schemas) {
            Compiled compiled(schema, Draft::Draft7);
            EXPECT_TRUE(compiled.is_valid(quote(option))) << schema;
            // Every position is tried in turn. Since no option holds '#', each changed text must
            // be refused.
            for (std::size_t at = 0; at < length; ++at) {
                std::string changed = option;
                changed[at] = '#';
                EXPECT_FALSE(compiled.is_valid(quote(changed))) << schema << " changed at " << at;
            }
        }
    }
}

// For each n, the options are the multiples of 3 from 3n down to 3, e.g. n=3 gives "9,6,3". So
// i*3+1 and 0 are never members. n up to 40 runs through list sizes on both sides of eleven.
TEST(Enum, IntegerFormFindsEveryMember) {
    for (int n = 2; n <= 40; ++n) {
        std::string options;
        for (int i = n; i >= 1; --i) options += (options.empty() ? "" : ",") + std::to_string(i * 3);
        Compiled compiled(R"({"enum": [)" + options + "]}", Draft::Draft7);
        for (int i = 1; i <= n; ++i) {
            EXPECT_TRUE(compiled.is_valid(std::to_string(i * 3))) << "member " << i * 3 << " of " << n;
            EXPECT_FALSE(compiled.is_valid(std::to_string(i * 3 + 1)));
        }
        EXPECT_FALSE(compiled.is_valid("0"));
    }
}

// An instance text with its expected verdict.
struct Spelled {
    std::string instance;
    bool valid;
};

// From eleven options on, an instance is looked up by its hash: every spelling of an equal value is
// found, and a value equal to none is refused, whatever its type and however its numbers are written.
TEST(Enum, ManyOptionsAreFoundByValueEquality) {
    // 17 options, "a" among them twice. 1e400 is beyond double range. 18446744073709551616 is
    // 2^64, one past the uint64 maximum. The last option's exponent is sixty nines, wider than any
    // fixed-width integer.
    const std::string options = R"([1, 2.5, "a", null, true, [1, [2]], {"a": 1, "b": [1.0]}, {}, [], "",
        1e400, -0.0, 18446744073709551616, {"x": {"y": "z"}}, [1, 2], "a", 1e)" +
                                std::string(60, '9') + "]";
    // Some of these rows need exact arithmetic. "10e399" equals 1e400, but "1e399" does not. "0"
    // equals -0.0. "0.1e1" followed by sixty zeros is 0.1×10^(10^60) = 10^(10^60−1), which is the
    // last option. "1e1" with sixty zeros is ten times larger. 18446744073709551615 is 2^64−1, so
    // it is refused.
    const Spelled cases[] = {
        {"1", true},
        {"1.0", true},
        {"10e-1", true},
        {"2.50", true},
        {"25e-1", true},
        {R"("a")", true},
        {R"("b")", false},
        {"null", true},
        {"false", false},
        {"true", true},
        {"[1, [2.0]]", true},
        {"[1, [2, 3]]", false},
        {"[[2], 1]", false},
        {R"({"b": [1], "a": 1e0})", true},
        {R"({"a": 1})", false},
        {"{}", true},
        {"[]", true},
        {R"("")", true},
        {"10e399", true},
        {"1e399", false},
        {"0", true},
        {"0.0e7", true},
        {"18446744073709551616.0", true},
        {"18446744073709551615", false},
        {R"({"x": {"y": "z"}})", true},
        {R"({"x": {"y": "Z"}})", false},
        {"[1, 2.0]", true},
        {"[2, 1]", false},
        {"3", false},
        {"0.1e1" + std::string(60, '0'), true},
        {"1e1" + std::string(60, '0'), false},
    };
    Compiled compiled(R"({"enum": )" + options + "}", Draft::Draft7);
    for (const Spelled& c : cases) {
        SCOPED_TRACE(c.instance);
        expect_one_event_verdict(compiled, c.instance, c.valid);
    }
}

// A number written otherwise than as a plain 64-bit integer is read once and found among integer
// options by its value.
TEST(Enum, IntegerOptionsFindOtherSpellingsByValue) {
    // The options include both int64 ends. The rows check that each bound is matched exactly and
    // that a value one past either bound is refused.
    Compiled compiled(R"({"enum": [-9223372036854775808, -1, 0, 7, 1000, 9223372036854775807]})", Draft::Draft7);
    // Huge positive or negative exponents are refused instead of being rounded: a tiny positive
    // value must not collapse to the option 0. "7." followed by 300 zeros equals 7, but a trailing
    // 1 makes it a non-integer.
    const Spelled cases[] = {
        {"7.0", true},
        {"0.7e1", true},
        {"700e-2", true},
        {"7.5", false},
        {"-0.0", true},
        {"-1e0", true},
        {"1e3", true},
        {"1e4", false},
        {"-9.223372036854775808e18", true},
        {"-9.223372036854775809e18", false},
        {"9.223372036854775807e18", true},
        {"9.223372036854775808e18", false},
        {"1e99999999999999999999999999999999999999999", false},
        {"1e-99999999999999999999999999999999999999999", false},
        {"7." + std::string(300, '0'), true},
        {"7." + std::string(300, '0') + "1", false},
    };
    for (const Spelled& c : cases) {
        SCOPED_TRACE(c.instance);
        expect_one_event_verdict(compiled, c.instance, c.valid);
    }
}

// The expected messages show the format. With no options, the list after "of " is empty. Two
// options are joined by "or", and three are written "1, 2 or 3". From four options on, only the
// first two are named, followed by "or N other candidates" with N = count−2 (4 gives 2, 5 gives
// 3). Instances are printed compactly, while const values keep their written spelling (1.50, 1e2).
TEST(Enum, Messages) {
    struct Case {
        const char* schema;
        const char* instance;
        const char* message;
    };
    const Case cases[] = {
        {R"({"enum": []})", "5", "5 is not one of "},
        {R"({"enum": [1]})", "5", "5 is not one of 1"},
        {R"({"enum": [1, "a"]})", "5", R"(5 is not one of 1 or "a")"},
        {R"({"enum": [1, 2, 3]})", "5", "5 is not one of 1, 2 or 3"},
        {R"({"enum": [1, 2, 3, 4]})", "5", "5 is not one of 1, 2 or 2 other candidates"},
        {R"({"enum": ["a", "b", null, "c", "d"]})", R"({"x":[]})", R"({"x":[]} is not one of "a", "b" or 3 other candidates)"},
        {R"({"const": {"a": [1.50]}})", "5", R"({"a":[1.50]} was expected)"},
        {R"({"const": 1e2})", "5", "1e2 was expected"},
    };
    for (const Case& c : cases) {
        Compiled compiled(c.schema, Draft::Draft202012);
        auto error = compiled.first_error(kwtest::json(c.instance));
        ASSERT_TRUE(error.has_value()) << c.schema;
        EXPECT_EQ(error->message(), c.message);
        // Every case fails at the root instance, so the instance path is empty.
        EXPECT_EQ(error->instance_path().str(), "");
    }
}

// Draft 4 has no const keyword, so the schema accepts anything and records no trace event.
TEST(Const, NotAKeywordOfDraft4) {
    Compiled compiled(R"({"const": null})", Draft::Draft4);
    EXPECT_TRUE(compiled.is_valid("1"));
    EXPECT_TRUE(compiled.trace("1").first.empty());
}

// An enum value that is not an array is a compile error; under Draft 4 the error points at /enum.
TEST(Enum, ValueMustBeAnArray) {
    EXPECT_EQ(kwtest::compile_message(R"({"enum": {"a": 1}})", Draft::Draft7), R"({"a":1} is not of type "array")");
    EXPECT_EQ(kwtest::compile_error_path(R"({"enum": 1})", Draft::Draft4), "/enum");
}

// Errors come in the order of the properties, a then b, and each carries its nested schema and
// instance path.
TEST(EnumConst, ErrorsAtNestedLocations) {
    Compiled compiled(R"({"properties": {"a": {"enum": ["x", "y"]}, "b": {"const": 2}}})", Draft::Draft7);
    auto errors = compiled.errors(kwtest::json(R"({"a": "z", "b": 3})"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].schema_path().str(), "/properties/a/enum");
    EXPECT_EQ(errors[0].instance_path().str(), "/a");
    EXPECT_EQ(errors[1].schema_path().str(), "/properties/b/const");
    EXPECT_EQ(errors[1].message(), "2 was expected");
}

}  // namespace
