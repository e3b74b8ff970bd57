// Size limits: characters, items and properties; the fused minLength/maxLength validator with
// its two events and its evaluation output; the reading of limits and its compile errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "deririrore/keywords/limits.hpp"
#include "keyword_test_support.hpp"

namespace {

using kwtest::Compiled;
using kwtest::Draft;
using kwtest::Event;

struct LimitCase {
    const char* schema;
    const char* instance;
    const char* message;  // empty when valid
};

class SizeLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SizeLimits, DecideAndReport) {
    const LimitCase& c = GetParam();
    Compiled compiled(c.schema, Draft::Draft7);
    ASSERT_TRUE(compiled.ok());
    SCOPED_TRACE(c.schema);
    // Validity comes only from whether the expected message is empty, so each row states the
    // verdict and the message at once.
    const bool valid = std::string_view(c.message).empty();
    if (valid) {
        // A valid instance must produce no messages at all, not just omit the expected one.
        EXPECT_TRUE(compiled.messages(c.instance).empty());
    } else {
        EXPECT_EQ(compiled.messages(c.instance), std::vector<std::string>{c.message});
    }
    // The shared helper receives the same verdict, so the trace path must agree with the message
    // path on every row.
    expect_one_event_verdict(compiled, c.instance, valid);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimits,
    ::testing::Values(
        // characters are scalar values: e-acute and the euro sign are two characters in five bytes
        LimitCase{R"({"maxLength": 2})", "\"\u00e9\u20ac\"", ""},
        LimitCase{R"({"maxLength": 2})", R"("abc")", R"("abc" is longer than 2 characters)"},
        LimitCase{R"({"minLength": 1})", R"("")", R"("" is shorter than 1 character)"},
        LimitCase{R"({"minLength": 2})", "\"\U0001F600\"", "\"\U0001F600\" is shorter than 2 characters"},
        LimitCase{R"({"maxLength": 0})", R"("a")", R"("a" is longer than 0 characters)"},
        LimitCase{R"({"maxLength": 99999999999999999999})", R"("any string at all")", ""},
        LimitCase{R"({"maxItems": 1})", "[1, 2]", "[1,2] has more than 1 item"},
        LimitCase{R"({"minItems": 3})", "[]", "[] has less than 3 items"},
        LimitCase{R"({"minItems": 2.0})", "[1, 2]", ""},
        LimitCase{R"({"maxItems": 1e400})", "[1, 2]", ""},
        LimitCase{R"({"minProperties": 0})", "{}", ""},
        LimitCase{R"({"minProperties": 1})", "{}", "{} has less than 1 property"},
        LimitCase{R"({"maxProperties": 1e1})", R"({"a": 1})", ""},
        LimitCase{R"({"maxProperties": 1})", R"({"a": 1, "b": 2})", R"({"a":1,"b":2} has more than 1 property)"},
        LimitCase{R"({"maxProperties": 0})", R"({"a": 1})", R"({"a":1} has more than 0 properties)"}));

// Each keyword applies to one instance type, so a number passes all three. The trace still holds
// one event per keyword, each with outcome 2, the value the length tests show for a non-string.
TEST(SizeLimits, OtherTypesAreNotApplicable) {
    Compiled compiled(R"({"minItems": 1, "maxProperties": 0, "maxLength": 0})", Draft::Draft7);
    EXPECT_TRUE(compiled.is_valid("5"));
    auto [events, valid] = compiled.trace("5");
    EXPECT_TRUE(valid);
    ASSERT_EQ(events.size(), 3u);
    for (const Event& e : events) EXPECT_EQ(e.outcome, 2) << e;
}

// min and max length share one validator, yet each keyword keeps its own message and its own
// event, minLength's event first. Outcome 0 is pass, 1 is fail and 2 is not applicable.
// first_error on a too-long string names /maxLength, not the fused pair.
TEST(LengthRange, ReportsBothKeywordsSeparately) {
    Compiled compiled(R"({"minLength": 2, "maxLength": 4})", Draft::Draft202012);
    EXPECT_EQ(compiled.messages(R"("a")"), std::vector<std::string>{R"("a" is shorter than 2 characters)"});
    EXPECT_EQ(compiled.messages(R"("abcde")"), std::vector<std::string>{R"("abcde" is longer than 4 characters)"});
    EXPECT_EQ(compiled.trace(R"("a")"),
              (std::pair{std::vector<Event>{{"", "/minLength", 1}, {"", "/maxLength", 0}}, false}));
    EXPECT_EQ(compiled.trace(R"("abc")"),
              (std::pair{std::vector<Event>{{"", "/minLength", 0}, {"", "/maxLength", 0}}, true}));
    EXPECT_EQ(compiled.trace(R"("abcde")"),
              (std::pair{std::vector<Event>{{"", "/minLength", 0}, {"", "/maxLength", 1}}, false}));
    EXPECT_EQ(compiled.trace("7"), (std::pair{std::vector<Event>{{"", "/minLength", 2}, {"", "/maxLength", 2}}, true}));

    auto error = compiled.first_error(kwtest::json(R"("abcde")"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->schema_path().str(), "/maxLength");
}

// With the minimum above the maximum no string can pass. "abc" (3 characters) breaks both limits,
// and the messages list the minimum first, as first_error does.
TEST(LengthRange, CrossedLimitsGiveBothErrorsMinimumFirst) {
    Compiled compiled(R"({"minLength": 5, "maxLength": 2})", Draft::Draft7);
    EXPECT_EQ(compiled.messages(R"("abc")"), (std::vector<std::string>{R"("abc" is shorter than 5 characters)",
                                                                       R"("abc" is longer than 2 characters)"}));
    auto first = compiled.first_error(kwtest::json(R"("abc")"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->schema_path().str(), "/minLength");
}

// In the evaluation tree the fused validator is one entry, recorded at /minLength with minLength's
// error. maxLength's failure hangs beneath it as its only child, with no next sibling.
TEST(LengthRange, MaxLengthFailureIsAChildUnit) {
    Compiled compiled(R"({"minLength": 5, "maxLength": 2})", Draft::Draft7);
    auto evaluation = compiled.evaluate(kwtest::json(R"("abc")"));
    auto entries = evaluation->entries();
    ASSERT_EQ(entries.size(), 1u);  // one validator, recorded under minLength
    const auto* unit = entries[0];
    EXPECT_FALSE(unit->valid);
    EXPECT_EQ(unit->evaluation_path.str(), "/minLength");
    ASSERT_EQ(unit->errors.size(), 1u);
    EXPECT_EQ(unit->errors[0], (deririrore::core::ErrorDescription{"minLength", R"("abc" is shorter than 5 characters)"}));
    ASSERT_NE(unit->first_child, deririrore::core::kNoNode);
    const auto& child = evaluation->node(unit->first_child);
    EXPECT_FALSE(child.valid);
    EXPECT_EQ(child.evaluation_path.str(), "/maxLength");
    EXPECT_EQ(child.errors,
              (std::vector<deririrore::core::ErrorDescription>{{"maxLength", R"("abc" is longer than 2 characters)"}}));
    EXPECT_EQ(child.next_sibling, deririrore::core::kNoNode);
}

// A lone maxLength yields just its own event. When the partner fails to compile, the error names
// the partner's value and path, /maxLength here.
TEST(LengthRange, OnlyAReadablePartnerFuses) {
    // maxLength alone: its own validator and its own event only
    Compiled alone(R"({"maxLength": 2})", Draft::Draft7);
    EXPECT_EQ(alone.trace(R"("abc")").first, (std::vector<Event>{{"", "/maxLength", 1}}));
    // a refused partner leaves the other keyword to compile on its own and reports the error
    EXPECT_EQ(kwtest::compile_message(R"({"minLength": 1, "maxLength": -3})", Draft::Draft7),
              "-3 is less than the minimum of 0");
    EXPECT_EQ(kwtest::compile_error_path(R"({"minLength": 1, "maxLength": -3})", Draft::Draft7), "/maxLength");
}

// Whole-number limits are judged on the written digits, and the rules vary by draft. Draft6 and
// Draft7 accept -0 and 2.0, while Draft4 rejects them as non-integers. 2.0000000000000000001
// becomes 2.0 as a double and 1e-2000000 becomes 0, yet both are refused. Values too large for 64
// bits, such as 2^64 and 1e400, still compile.
TEST(LimitReading, CompileErrors) {
    struct Case {
        Draft draft;
        const char* schema;
        const char* message;  // null when it compiles
    };
    const Case cases[] = {
        {Draft::Draft7, R"({"maxItems": -1})", "-1 is less than the minimum of 0"},
        {Draft::Draft7, R"({"maxItems": -1.0})", R"(-1.0 is not of type "integer")"},
        {Draft::Draft7, R"({"maxItems": 1.5})", R"(1.5 is not of type "integer")"},
        {Draft::Draft7, R"({"maxItems": "3"})", R"("3" is not of type "integer")"},
        {Draft::Draft7, R"({"minLength": -0})", nullptr},
        {Draft::Draft4, R"({"minLength": -0})", "-0 is less than the minimum of 0"},
        {Draft::Draft6, R"({"minItems": 2.0})", nullptr},
        {Draft::Draft4, R"({"minItems": 2.0})", R"(2.0 is not of type "integer")"},
        {Draft::Draft4, R"({"maxProperties": 1e1})", R"(1e1 is not of type "integer")"},
        {Draft::Draft4, R"({"maxLength": 18446744073709551616})", nullptr},
        // whole numbers are judged on their digits, not on their doubles
        {Draft::Draft7, R"({"minItems": 2.0000000000000000001})", R"(2.0000000000000000001 is not of type "integer")"},
        {Draft::Draft7, R"({"minItems": 1e-2000000})", R"(1e-2000000 is not of type "integer")"},
        {Draft::Draft7, R"({"maxItems": 1e400})", nullptr},
        {Draft::Draft7, R"({"minProperties": -1e400})", R"(-1e400 is not of type "integer")"},
    };
    for (const Case& c : cases) {
        auto error = kwtest::compile_message(c.schema, c.draft);
        // A null message means the schema must compile; any unexpected message is streamed to
        // explain the failure.
        if (c.message == nullptr) {
            EXPECT_FALSE(error.has_value()) << c.schema << ": " << error.value_or("");
        } else {
            EXPECT_EQ(error, c.message) << c.schema;
        }
    }
}

// Limits above the 64-bit range saturate, so a 1000-character string and a three-item array both
// pass.
TEST(LimitReading, SaturatedLimitsAcceptEverySize) {
    Compiled compiled(R"({"maxLength": 18446744073709551616, "maxItems": 1e30})", Draft::Draft7);
    EXPECT_TRUE(compiled.is_valid(std::string("\"") + std::string(1000, 'x') + "\""));
    EXPECT_TRUE(compiled.is_valid("[1, 2, 3]"));
}

// Characters are counted eight bytes at a time and only as far as a limit needs; multibyte
// characters on every side of a word boundary must count once, whatever the cap.
TEST(CharacterCount, StopsAtTheCapAndCountsEveryCharacterOnce) {
    // One piece of each UTF-8 width, from 1 to 4 bytes.
    const std::string pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600"};
    // A prefix of 0 to 9 'x' bytes slides the pieces across the eight-byte word edges. With prefix
    // 7, for example, the euro sign's three bytes sit at offsets 7 to 9, straddling the first
    // word.
    for (std::size_t prefix = 0; prefix <= 9; ++prefix) {
        for (const std::string& wide : pieces) {
            std::string text(prefix, 'x');
            for (int i = 0; i < 5; ++i) text += wide + "y";
            std::uint64_t naive = 0;
            // The reference count treats every byte that is not a continuation byte (top bits 10)
            // as the start of one character.
            for (char ch : text) naive += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            SCOPED_TRACE(text);
            EXPECT_EQ(deririrore::keywords::count_characters(text), naive);
            // Caps from 0 to two past the count must give min(count, cap). A cap of UINT64_MAX
            // must behave as no cap.
            for (std::uint64_t cap = 0; cap <= naive + 2; ++cap) {
                EXPECT_EQ(deririrore::keywords::count_characters_up_to(text, cap), std::min(naive, cap)) << cap;
            }
            EXPECT_EQ(deririrore::keywords::count_characters_up_to(text, UINT64_MAX), naive);
        }
    }
}

// The last bytes of a text, and the whole of a text under eight bytes, are counted as one word
// assembled from overlapping loads; a length keyword whose cap is one character looks at the first
// byte only. A character of every width, a stray continuation byte and a lone lead byte at every
// position of texts of 0 to 19 bytes must count as the byte-by-byte rule counts them, at every
// cap, and the length keywords' traces must agree with that count.
TEST(CharacterCount, ShortTextsAndTailsCountAsTheBytesDo) {
    using deririrore::keywords::count_characters_up_to;
    // Besides whole characters, a lone continuation byte adds nothing to the byte rule and a lone
    // lead byte adds one. The expected counts follow the bytes, not well-formed UTF-8.
    const std::string pieces[] = {"\u00e9", "\u20ac", "\U0001F600", "\x80", "\xE2"};
    const char* limits[] = {R"({"minLength": 1})", R"({"minLength": 2})", R"({"maxLength": 0})", R"({"maxLength": 3})"};
    // Each schema is built once, outside the loops, and reused for every generated text.
    std::vector<kwtest::Validator> validators;
    for (const char* schema : limits) validators.push_back(kwtest::build(schema, Draft::Draft7));
    for (const std::string& piece : pieces) {
        // Sizes run from the piece's own length up to 19 bytes. This covers texts shorter than one
        // word, exactly one word, and two words plus a tail, with the piece placed at every
        // offset.
        for (std::size_t size = piece.size(); size <= 19; ++size) {
            for (std::size_t at = 0; at + piece.size() <= size; ++at) {
                std::string text(size, 'x');
                text.replace(at, piece.size(), piece);
                std::uint64_t naive = 0;
                for (char ch : text) naive += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                SCOPED_TRACE(testing::PrintToString(text));
                for (std::uint64_t cap = 0; cap <= naive + 1; ++cap) {
                    EXPECT_EQ(count_characters_up_to(text, cap), std::min(naive, cap)) << cap;
                }
                EXPECT_EQ(count_characters_up_to(text, UINT64_MAX), naive);
                const kwtest::Value instance = kwtest::Value::string(text);
                // Expected verdicts, in the same order as limits: at least 1, at least 2, exactly
                // 0, and at most 3 characters.
                const bool expected[] = {naive >= 1, naive >= 2, naive == 0, naive <= 3};
                for (std::size_t k = 0; k < validators.size(); ++k) {
                    EXPECT_EQ(validators[k].is_valid(instance), expected[k]) << limits[k];
                    const kwtest::Traced traced = kwtest::trace(validators[k], instance);
                    EXPECT_EQ(traced.valid, expected[k]) << limits[k];
                    ASSERT_EQ(traced.events.size(), 1u) << limits[k];
                    // The single event must agree with the verdict: outcome 0 when the text passes
                    // and 1 when it fails.
                    EXPECT_EQ(traced.events[0].outcome, expected[k] ? 0 : 1) << limits[k];
                }
            }
        }
    }
    // Edge cases at cap 1: the empty text counts 0, and a lone continuation byte also counts 0.
    EXPECT_EQ(count_characters_up_to("", 1), 0u);
    EXPECT_EQ(count_characters_up_to("\x80", 1), 0u);
    // Two leading continuation bytes add nothing, so the 'a' behind them is the one character
    // counted under cap 1.
    EXPECT_EQ(count_characters_up_to(std::string("\x80\x80") + "a", 1), 1u);
}

// A 20-character text of 38 bytes, decided by each length keyword at, below and above its count.
TEST(CharacterCount, LengthKeywordsDecideAroundTheCount) {
    // Ten 'a', three runs of 2+3+4 bytes, then 'b'. That is 10+27+1 = 38 bytes and 10+9+1 = 20
    // characters, wrapped in quotes as JSON.
    const std::string text =
        "\"" + std::string(10, 'a') + "\u00e9\u20ac\U0001F600\u00e9\u20ac\U0001F600\u00e9\u20ac\U0001F600b\"";
    struct Case {
        const char* keywords;
        bool valid;
    };
    // Each limit is tried at 19, 20 and 21, alone and paired. minLength 0 with maxLength 0 fails
    // because 20 > 0, and UINT64_MAX as maxLength passes.
    const Case cases[] = {
        {R"("minLength": 19)", true},
        {R"("minLength": 20)", true},
        {R"("minLength": 21)", false},
        {R"("maxLength": 19)", false},
        {R"("maxLength": 20)", true},
        {R"("maxLength": 21)", true},
        {R"("minLength": 20, "maxLength": 20)", true},
        {R"("minLength": 21, "maxLength": 30)", false},
        {R"("minLength": 1, "maxLength": 19)", false},
        {R"("minLength": 0, "maxLength": 0)", false},
        {R"("maxLength": 18446744073709551615)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        // The keywords are wrapped in braces to form the schema. The verdict and the emptiness of
        // the messages must agree.
        Compiled compiled(std::string("{") + c.keywords + "}", Draft::Draft7);
        ASSERT_TRUE(compiled.ok());
        EXPECT_EQ(compiled.is_valid(text), c.valid);
        EXPECT_EQ(compiled.messages(text).empty(), c.valid);
    }
}

}  // namespace
