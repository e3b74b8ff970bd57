// Content types and JSON bodies: the lenient content-type parse, encodings by byte-order mark and
// charset, exact numbers, and bodies that must not decode.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deririrore/value/json.hpp"
#include "vantorel/recorders/json_body.hpp"

namespace {

using namespace vantorel::recorders;
using namespace std::string_literals;

// Each case gives the text, the expected lowercased essence and the charset as written, or nullopt
// where the whole parse must fail.
TEST(ContentType, ParsesLeniently) {
    struct Case {
        std::string text;
        std::optional<std::string> essence;
        std::optional<std::string> charset;
    };
    // Leading characters before the type and a trailing newline are dropped, the type is
    // lowercased, and a quoted charset loses its quotes. A semicolon inside a quoted value doesn't
    // split parameters. A parameter with no value, or an unterminated quote, rejects the whole
    // type.
    const Case cases[] = {
        {"application/json", "application/json", std::nullopt},
        {"text/plain ; charset=utf-8", "text/plain", "utf-8"},
        {"text/plain\xC2\xA0; charset=UTF-8", "text/plain", "UTF-8"},  // NO-BREAK SPACE before ";"
        {"\xE2\x80\x83 Application/JSON; charset=\"utf-16\"\n", "application/json", "utf-16"},
        {"text/plain; a=\"x ;\"; charset=utf-8", "text/plain", "utf-8"},
        {"application/vnd.api+json", "application/vnd.api+json", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"json", std::nullopt, std::nullopt},
        {"text/plain; charset", std::nullopt, std::nullopt},
        {"text/plain; a=\"unterminated", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_media_type(c.text);
        // A parse either fails or yields the expected essence; cases without an essence stop here.
        ASSERT_EQ(parsed.has_value(), c.essence.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->essence(), *c.essence);
        const std::string* charset = parsed->parameter("charset");
        ASSERT_EQ(charset != nullptr, c.charset.has_value());
        if (charset != nullptr) {
            EXPECT_EQ(*charset, *c.charset);
        }
    }
}

TEST(ContentType, JsonLikeAndXml) {
    struct Case {
        const char* text;
        bool json;
        bool xml;
    };
    // Subtypes with a +json suffix and text/json count as JSON, and YAML doesn't. XML needs
    // subtype xml or a +xml suffix; a subtype that merely starts with xml, like xml-dtd, doesn't
    // count.
    const Case cases[] = {
        {"application/json", true, false},
        {"application/vnd.api+json", true, false},
        {"application/problem+json", true, false},
        {"text/json", true, false},
        {"application/yaml", false, false},
        {"text/yaml", false, false},
        {"application/xml", false, true},
        {"image/svg+xml", false, true},
        {"text/xml", false, true},
        {"application/xml-dtd", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_media_type(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(is_json_media_type(parsed->type, parsed->subtype), c.json);
        EXPECT_EQ(is_xml_subtype(parsed->subtype), c.xml);
    }
}

// Writes each UTF-16 code unit as two bytes, high byte first when big_endian. No mark is added,
// and surrogate pairs come from the u16string itself.
std::string utf16(std::u16string_view text, bool big_endian) {
    std::string out;
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

// Writes each code point as four bytes, most significant first when big_endian and reversed
// otherwise.
std::string utf32(std::u32string_view text, bool big_endian) {
    std::string out;
    for (char32_t u : text) {
        char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
        if (big_endian) {
            out.append(b, 4);
        } else {
            for (int i = 3; i >= 0; --i) out += b[i];
        }
    }
    return out;
}

// Dereferences the parse without a check, so only texts known to parse may be passed.
http::MediaType media(const char* text) { return *parse_media_type(text); }

// Byte-order marks. The UTF-32 ones use the s suffix so their zero bytes stay in the std::string
// instead of ending the C literal.
const std::string kBomUtf8 = "\xEF\xBB\xBF";
const std::string kBomUtf16Le = "\xFF\xFE";
const std::string kBomUtf16Be = "\xFE\xFF";
const std::string kBomUtf32Le = "\xFF\xFE\x00\x00"s;
const std::string kBomUtf32Be = "\x00\x00\xFE\xFF"s;

// Every spelling decodes to {"k":"é😀","n":1.50}: the numbers and text exactly as written.
TEST(JsonBody, DecodesEveryUnicodeEncoding) {
    // The same text in three code-unit widths. t8 is also the expected output of to_json, so 1.50
    // must survive decoding unchanged.
    const std::u16string t16 = u"{\"k\":\"\u00e9\U0001F600\",\"n\":1.50}";
    const std::u32string t32 = U"{\"k\":\"\u00e9\U0001F600\",\"n\":1.50}";
    const std::string t8 = "{\"k\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"n\":1.50}";
    struct Case {
        const char* name;
        std::string body;
        const char* content_type;
        std::string read = "";  // empty: t8
    };
    // Plain utf-16 or utf-32 with no mark is read big-endian, and a mark decides the byte order
    // over any charset. An unknown charset falls back to UTF-8, as does latin1 on bytes that are
    // valid UTF-8. Only the last case is transcoded from Latin-1, so its expected text is given in
    // read.
    const Case cases[] = {
        {"utf-8", t8, "application/json"},
        {"utf-8 mark and trailing newline", kBomUtf8 + t8 + "\r\n", "application/json"},
        {"utf-16le by charset", utf16(t16, false), "application/json; charset=UTF-16LE"},
        {"utf-16 by charset is big-endian", utf16(t16, true), "application/json; charset=utf-16"},
        {"utf-16be by charset", utf16(t16, true), "application/json; charset=Utf-16BE"},
        {"utf-16le mark", kBomUtf16Le + utf16(t16, false), "application/json"},
        {"utf-16be mark wins over the charset", kBomUtf16Be + utf16(t16, true), "application/json; charset=utf-16le"},
        {"utf-32le by charset", utf32(t32, false), "application/json; charset=utf-32le"},
        {"utf-32 by charset is big-endian", utf32(t32, true), "application/json; charset=UTF-32"},
        {"utf-32le mark", kBomUtf32Le + utf32(t32, false), "application/json"},
        {"utf-32be mark", kBomUtf32Be + utf32(t32, true), "application/json"},
        {"an unknown charset is utf-8", t8, "application/json; charset=windows-1252"},
        {"latin1 on text that is utf-8 is utf-8", t8, "application/json; charset=latin1"},
        {"latin1", "{\"k\":\"\xE9\"}", "application/json; charset=ISO-8859-1", "{\"k\":\"\xC3\xA9\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = decode_json_body(c.body, media(c.content_type));
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(deririrore::value::to_json(*value), c.read.empty() ? t8 : c.read);
    }
}

TEST(JsonBody, RefusesWhatDoesNotDecode) {
    // 600 nested arrays. The UTF-16 case below checks that the same limit holds after transcoding.
    std::string too_deep(600, '[');
    too_deep += std::string(600, ']');
    struct Case {
        const char* name;
        std::string body;
        const char* content_type;
    };
    // The surrogate and out-of-range cases splice raw units between properly encoded quotes, so
    // only that one unit is at fault. Each case must give no value at all, not a partial one.
    const Case cases[] = {
        {"two JSON texts", "{} {}", "application/json"},
        {"nothing", "", "application/json"},
        {"a mark and nothing", kBomUtf8, "application/json"},
        {"invalid utf-8 in a string", "\"\xC3\x28\"", "application/json"},
        {"a lone continuation byte", "[\"\x80\"]", "application/json"},
        {"an encoded surrogate", "\"\xED\xA0\x80\"", "application/json"},
        {"a second mark is not white space", kBomUtf8 + kBomUtf8 + "{}", "application/json"},
        {"odd utf-16 length", utf16(u"{}", false) + "x", "application/json; charset=utf-16le"},
        {"lone high surrogate", utf16(u"\"", true) + "\xD8\x3D" + utf16(u"\"", true),
         "application/json; charset=utf-16"},
        {"lone low surrogate", utf16(u"\"", true) + "\xDE\x00" + utf16(u"\"", true),
         "application/json; charset=utf-16"},
        {"utf-32 length not a multiple of 4", utf32(U"{}", true) + "\x00"s, "application/json; charset=utf-32"},
        {"utf-32 beyond U+10FFFF", utf32(U"\"", true) + "\x00\x11\x00\x00"s + utf32(U"\"", true),
         "application/json; charset=utf-32"},
        {"utf-32 surrogate", utf32(U"\"", true) + "\x00\x00\xD8\x00"s + utf32(U"\"", true),
         "application/json; charset=utf-32"},
        {"deeper than the reader's limit", too_deep, "application/json"},
        {"utf-16 deeper than the reader's limit", utf16(std::u16string(600, u'['), false),
         "application/json; charset=utf-16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_json_body(c.body, media(c.content_type)).has_value());
    }
}

TEST(JsonBody, KeepsNumbersExactly) {
    // Values a double can't hold exactly: an integer past 2^53, 0.1, an overflowing exponent,
    // negative zero and a long decimal. number_text must give each back as written.
    const std::string body =
        R"([9007199254740993, 0.1, 1e400, -0, 123456789012345678901234567890.000000000000000000001])";
    const auto value = decode_json_body(body, media("application/json"));
    ASSERT_TRUE(value);
    std::vector<std::string> texts;
    for (const auto& item : value->as_array()) texts.emplace_back(item.number_text());
    EXPECT_EQ(texts, (std::vector<std::string>{"9007199254740993", "0.1", "1e400", "-0",
                                               "123456789012345678901234567890.000000000000000000001"}));
}

TEST(JsonBody, DetectsEncodings) {
    struct Case {
        std::string body;
        const char* content_type;
        BodyEncoding encoding;
        std::size_t mark;
    };
    // kBomUtf32Le begins with kBomUtf16Le, so four bytes are needed before UTF-32 wins; with only
    // three, the two-byte mark counts. A mark overrides the charset. Without one the charset
    // decides: US-ASCII maps to Utf8, both latin1 spellings to Latin1, and an unrecognised name to
    // Unknown unless a UTF-8 mark is present.
    const Case cases[] = {
        {"\xFF\xFE\x00\x00"s, "application/json", BodyEncoding::Utf32Le, 4},
        {"\xFF\xFE\x00"s, "application/json", BodyEncoding::Utf16Le, 2},  // too short for the UTF-32 mark
        {"\x00\x00\xFE\xFF"s, "application/json; charset=utf-16le", BodyEncoding::Utf32Be, 4},
        {"\x00\x00\xFE"s, "application/json; charset=utf-16le", BodyEncoding::Utf16Le, 0},
        {"{}", "application/json; charset=UTF-32LE", BodyEncoding::Utf32Le, 0},
        {"{}", "application/json; charset=utf-8", BodyEncoding::Utf8, 0},
        {"{}", "application/json; charset=US-ASCII", BodyEncoding::Utf8, 0},
        {"{}", "text/plain; charset=ISO-8859-1", BodyEncoding::Latin1, 0},
        {"{}", "text/plain; charset=latin1", BodyEncoding::Latin1, 0},
        {"{}", "text/plain; charset=shift_jis", BodyEncoding::Unknown, 0},
        {"\xEF\xBB\xBF{}", "text/plain; charset=shift_jis", BodyEncoding::Utf8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type);
        // mark_length is the number of leading bytes the mark takes, and 0 when the encoding came
        // from the charset or the default.
        const DetectedEncoding d = detect_body_encoding(c.body, media(c.content_type));
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.mark_length, c.mark);
    }
}

// body_as_string makes a string Value from raw bytes, putting the replacement character in place
// of the malformed byte. Valid UTF-8 and the empty body pass through unchanged.
TEST(JsonBody, BodyAsStringReplacesMalformedBytes) {
    EXPECT_EQ(body_as_string("a\xFF"
                             "b")
                  .as_string(),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(body_as_string("").as_string(), "");
    EXPECT_EQ(body_as_string("\xC3\xA9").as_string(), "\xC3\xA9");
}

}  // namespace
