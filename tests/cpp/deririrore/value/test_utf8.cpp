/*
 * Exercises the UTF-8 helpers of deririrore::value through table-driven cases. The helpers covered
 * are reading one sequence at an offset with its length, validity and truncation flags, encoding
 * scalars, decoding to a scalar, locating the first bad span, lossy replacement, and ASCII-only
 * case-insensitive comparison. Each row is checked against more than one function, so one set of
 * bytes ties the sequence reader to the length helper and the lossy writer to its appending form.
 * Failure messages print the bytes through PrintToString so unprintable input stays readable.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "deririrore/value/utf8.hpp"

namespace dv = deririrore::value;

namespace {

// One row of the sequence table. The expected length counts the bytes accepted before the fault,
// so a bad lead or a bad second byte gives 1, and a sequence broken at its third byte gives 2.
// Truncated is set only when the input ends mid-sequence.
struct SequenceCase {
    std::string bytes;
    std::size_t length;
    bool valid;
    bool truncated;
};

}  // namespace

TEST(Utf8Sequence, WellFormedBoundariesAndEachKindOfFault) {
    const SequenceCase cases[] = {
        {"A", 1, true, false},
        {"\xC2\x80", 2, true, false},
        {"\xE0\xA0\x80", 3, true, false},
        {"\xED\x9F\xBF", 3, true, false},
        {"\xF0\x90\x80\x80", 4, true, false},
        {"\xF4\x8F\xBF\xBF", 4, true, false},
        {"\x80", 1, false, false},          // lone continuation byte
        {"\xC0\xAF", 1, false, false},      // overlong lead
        {"\xF5\x80\x80\x80", 1, false, false},
        {"\xE0\x9F\x80", 1, false, false},  // overlong three-byte form
        {"\xED\xA0\x80", 1, false, false},  // surrogate
        {"\xF4\x90\x80\x80", 1, false, false},  // past U+10FFFF
        {"\xE2\x82\x28", 2, false, false},  // bad third byte
        {"\xE2\x82", 2, false, true},
        {"\xF0\x90", 2, false, true},
    };
    for (const auto& c : cases) {
        const auto seq = dv::read_utf8_sequence(c.bytes, 0);
        EXPECT_EQ(seq.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(seq.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(seq.truncated, c.truncated) << testing::PrintToString(c.bytes);
        // utf8_sequence_length reports the reader's length only for a valid sequence and 0
        // otherwise, so a sequence cut off after two bytes still yields 0.
        EXPECT_EQ(dv::utf8_sequence_length(c.bytes, 0), c.valid ? c.length : 0);
    }
    // An empty string counts as valid, but a string that ends inside a sequence does not, even
    // after a valid prefix.
    EXPECT_TRUE(dv::is_valid_utf8(""));
    EXPECT_TRUE(dv::is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(dv::is_valid_utf8("ok\xE2\x82"));
}

TEST(Utf8Encoding, EachLengthRoundTrips) {
    std::string out;
    // One scalar of each encoded length from one to four bytes, plus the highest scalar, is
    // appended in order into one buffer. Each call must extend the buffer rather than replace it.
    for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) dv::append_utf8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    EXPECT_TRUE(dv::is_valid_utf8(out));
}

TEST(Utf8Decoding, ScalarOfEachLengthAndNoneForMalformed) {
    const std::pair<std::string, char32_t> cases[] = {
        {"A", U'A'}, {"\xC3\xA9", U'\u00E9'}, {"\xE2\x82\xAC", U'\u20AC'}, {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'}};
    for (const auto& [bytes, expected] : cases) {
        char32_t cp = 0;
        // On success the return value is the number of bytes consumed, which for each
        // single-sequence input equals its whole size.
        EXPECT_EQ(dv::decode_utf8_sequence(bytes, 0, cp), bytes.size());
        EXPECT_EQ(cp, expected);
    }
    // cp starts as a sentinel, so the final check shows that a failed decode leaves the output
    // untouched and returns 0. This holds both for the surrogate and for input cut short at offset
    // 2.
    char32_t cp = U'x';
    EXPECT_EQ(dv::decode_utf8_sequence("\xED\xA0\x80", 0, cp), 0u);
    EXPECT_EQ(dv::decode_utf8_sequence("ab\xE2\x82", 2, cp), 0u);
    EXPECT_EQ(cp, U'x');
}

TEST(Utf8Check, ReportsTheValidPrefixAndTheBadSpan) {
    // check_utf8 returns an empty optional for valid input. Otherwise it returns the length of the
    // valid prefix and the length of the bad span, with no span length when the input ends inside
    // a sequence.
    EXPECT_FALSE(dv::check_utf8("plain \xC3\xA9").has_value());
    const struct {
        std::string bytes;
        std::size_t valid_up_to;
        std::optional<std::uint8_t> error_len;
    } cases[] = {
        {"ab\xFF", 2, 1},
        {"a\xE2\x28\xA1", 1, 1},
        {"\xC3\xA9\xF0\x90\x80\x41", 2, 3},
        {"ok\xE2\x82", 2, std::nullopt},
    };
    // The bad span covers the bytes of the broken sequence up to, but not including, the byte that
    // breaks it. In the third row the valid prefix is 2 bytes and the span is 3, and the final
    // plain byte is left out.
    for (const auto& c : cases) {
        const auto err = dv::check_utf8(c.bytes);
        ASSERT_TRUE(err.has_value()) << testing::PrintToString(c.bytes);
        EXPECT_EQ(err->valid_up_to, c.valid_up_to);
        EXPECT_EQ(err->error_len, c.error_len);
    }
}

TEST(Utf8Lossy, EachBadSpanBecomesOneReplacement) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // a truncated sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte
        {"\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},             // the byte that breaks a sequence stays
    };
    // Each case runs through both the returning and the appending form. The appending one must
    // keep the existing "x" prefix and add exactly the same text.
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(dv::utf8_lossy(bytes), text) << testing::PrintToString(std::string(bytes));
        std::string appended = "x";
        dv::append_utf8_lossy(appended, bytes);
        EXPECT_EQ(appended, "x" + std::string(text));
    }
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"NULL", "null", true},
        {"", "", true},
        {"true", "truex", false},
        {"@[`{", "`{@[", false},          // neighbours of the letters stay apart
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
    };
    // Each pair is compared both ways, so the comparison must be symmetric; a proper prefix, as
    // with true and truex, never matches.
    for (const auto& c : cases) {
        EXPECT_EQ(dv::ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(dv::ascii_iequals(c.b, c.a), c.equal) << c.b << " " << c.a;
    }
}
