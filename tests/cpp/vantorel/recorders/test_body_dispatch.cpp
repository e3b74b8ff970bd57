// Body dispatch: which decoder a media type calls for, the tracing of the decoded value into the
// body target with its exact numbers, hits and covered_at, and the choice among declared ranges.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deririrore/value/json.hpp"
#include "tracer_fixture.hpp"
#include "vantorel/recorders/body_dispatch.hpp"
#include "vantorel/recorders/json_body.hpp"
#include "xml/hints.hpp"

namespace {

using namespace vantorel::recorders;
using namespace std::string_literals;
using tracertest::json;
using tracertest::Measured;

// Bundles a tracer fixture with the XML hints derived from its schema and an empty set of field
// specs. view() hands out raw pointers into these members, so a Target must stay in place and
// alive while any BodyTarget from it is in use.
struct Target {
    Measured measured;
    xml::XmlHints hints;
    fields::FieldSpecs specs;

    // hints reads measured.schema, which is safe only because measured is declared, and so
    // initialised, before hints.
    explicit Target(const char* schema) : measured(schema), hints(xml::xml_hints_from_schema(measured.schema)) {}
    BodyTarget view() {
        return BodyTarget{&*measured.validator, &measured.holder, &measured.schema, &specs, &hints, nullptr};
    }
};

// Concatenates text the given number of times; zero gives an empty string. The table uses it to
// nest XML elements and form-key brackets deeply.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Throws with the offending text when a media type does not parse, so a mistyped case fails loudly
// instead of testing a default type.
http::MediaType media(const char* text) {
    auto parsed = parse_media_type(text);
    if (!parsed) throw std::invalid_argument(text);
    return *parsed;
}

// Every case decodes its body with a fresh target, then traces the same body again. The trace's
// return value, the root entry's outcome count and the holder's cut_short counter must all agree
// with the decoding. Reading the table: JSON and +json types decode as JSON, while
// application/yaml and application/x-yaml yield no value. text/yaml, text/csv, text/plain and
// octet-stream become one string. XML and SVG map child elements to properties. Multipart needs a
// boundary unless the schema is a plain binary string, which takes the whole body as it stands.
TEST(BodyDispatch, ChoosesTheDecoderByMediaType) {
    const char* object_schema = R"({"type": "object", "properties": {"a": {"type": "integer"}}})";
    const char* binary_schema = R"({"type": "string", "format": "binary", "description": "a file"})";
    const std::string multipart_body = "--XYZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n7\r\n--XYZ--\r\n";
    struct Case {
        const char* content_type;
        std::string body;
        const char* schema;
        std::optional<std::string> decoded;  // compact JSON; none: not traced
        bool cut = false;                    // none because a reader's limit or charset stopped it
    };
    const Case cases[] = {
        {"application/json", R"({"a": 1})", object_schema, R"({"a":1})"},
        {"application/vnd.api+json; charset=utf-8", "[1.0]", object_schema, "[1.0]"},
        {"application/json", "{", object_schema, std::nullopt},
        {"application/yaml", "a: 1", object_schema, std::nullopt},
        {"application/x-yaml", "a: 1", object_schema, std::nullopt},
        {"text/yaml", "a: 1", object_schema, R"("a: 1")"},
        {"text/csv", "x,y", object_schema, R"("x,y")"},
        {"text/plain; charset=latin1", "caf\xE9", object_schema, "\"caf\xC3\xA9\""},
        {"text/plain; charset=utf-16le", "c\0a\0f\0\xE9\0"s, object_schema, "\"caf\xC3\xA9\""},
        {"text/plain",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         object_schema, "\"caf\xC3\xA9\""},
        {"text/plain", "caf\xE9", object_schema, "\"caf\xEF\xBF\xBD\""},  // UTF-8, as it is not
        {"text/plain; charset=koi8-r", "caf\xE9", object_schema, std::nullopt, true},
        {"application/json; charset=koi8-r", "[\"\xE9\"]", object_schema, std::nullopt, true},
        {"application/json; charset=iso-8859-1", "[\"\xE9\"]", object_schema, "[\"\xC3\xA9\"]"},
        {"application/json", std::string(513, '[') + std::string(513, ']'), object_schema, std::nullopt, true},
        {"application/xml", repeated("<a>", 129) + repeated("</a>", 129), object_schema, std::nullopt, true},
        {"application/x-www-form-urlencoded", "a" + repeated("[b]", 129) + "=1", object_schema, std::nullopt, true},
        {"application/octet-stream", "\x01", object_schema, R"("\u0001")"},
        {"image/png", "\x89PNG", object_schema, std::nullopt},
        {"application/xml", "<root><a>5</a></root>", object_schema, R"({"a":5})"},
        {"image/svg+xml", "<svg><a>5</a></svg>", object_schema, R"({"a":5})"},
        {"application/xml", "<root><a>5</a>", object_schema, std::nullopt},
        {"multipart/form-data", "anything at all", binary_schema, R"("anything at all")"},
        {"multipart/form-data", multipart_body, object_schema, std::nullopt},  // no boundary
        {"multipart/form-data; boundary=XYZ", multipart_body, object_schema, R"({"a":7})"},
        {"application/x-www-form-urlencoded", "a=3", object_schema, R"({"a":3})"},
    };
    // A new Target per case keeps counters from one case out of the next case's root and cut_short
    // checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content_type) + " / " + c.schema);
        Target target(c.schema);
        const BodyReading read = decode_body_by_media_type(c.body, media(c.content_type), target.view());
        const auto& value = read.value;
        // ASSERT rather than EXPECT, because the comparison below dereferences value; on a
        // mismatch the unexpected decoding is printed.
        ASSERT_EQ(value.has_value(), c.decoded.has_value()) << (value ? deririrore::value::to_json(*value) : "");
        if (value) {
            EXPECT_EQ(deririrore::value::to_json(*value), *c.decoded);
        }
        EXPECT_EQ(read.cut, c.cut);
        // Tracing follows decoding: the root entry counts exactly when a value was decoded.
        CallStepPool pool;
        EXPECT_EQ(trace_body_by_media_type(c.body, media(c.content_type), target.view(), 1.0, pool),
                  c.decoded.has_value());
        // The root location is the empty pointer. Its passed plus failed is 1 after a decoded
        // trace and 0 after an undecoded one, since each case traces exactly once.
        const auto root = target.measured.find("");
        ASSERT_TRUE(root);
        EXPECT_EQ(root->passed + root->failed, c.decoded ? 1u : 0u);
        // cut_short counts traces stopped by a reader's limit or an unreadable charset, and not
        // malformed bodies such as "{" or unclosed XML.
        EXPECT_EQ(target.measured.holder.cut_short, c.cut ? 1u : 0u);
    }
}

// Only a string schema with format binary counts as plain. Annotations like title and example may
// sit beside it, but a constraint such as maxLength, the array form of type, format byte, a
// missing format or a boolean schema make it not plain.
TEST(BodyDispatch, PlainBinarySchemas) {
    struct Case {
        const char* schema;
        bool plain;
    };
    const Case cases[] = {
        {R"({"type": "string", "format": "binary"})", true},
        {R"({"type": "string", "format": "binary", "title": "t", "example": "x"})", true},
        {R"({"type": "string", "format": "binary", "maxLength": 3})", false},
        {R"({"type": ["string"], "format": "binary"})", false},
        {R"({"type": "string", "format": "byte"})", false},
        {R"({"type": "string"})", false},
        {"true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schema);
        EXPECT_EQ(is_plain_binary_schema(json(c.schema)), c.plain);
    }
}

// Nothing on the way from body bytes to the keyword outcome goes through a double: 2^53 + 1 is
// above a maximum of 2^53, and an enum of 2^53 does not take it.
TEST(BodyDispatch, NumbersStayExactFromBytesToOutcomes) {
    // The maximum and the first enum member are 2^53, and the body's n is 2^53 + 1. Read through a
    // double, n would round to 2^53, pass the maximum and match the enum.
    Target target(R"({"properties": {"n": {"maximum": 9007199254740992, "enum": [9007199254740992, 0.3]},
                                      "f": {"multipleOf": 0.1}}})");
    const std::string body = R"({"n": 9007199254740993, "f": 0.3})";
    CallStepPool pool;
    ASSERT_TRUE(trace_body_by_media_type(body, media("application/json"), target.view(), 1.0, pool));
    const Measured& m = target.measured;
    // multipleOf 0.1 passing for 0.3 needs exact decimal arithmetic too, because in binary doubles
    // 0.3 divided by 0.1 is not a whole number.
    EXPECT_EQ(m.find("/properties/n/maximum")->failed, 1u) << m.dump();
    EXPECT_EQ(m.find("/properties/n/enum")->failed, 1u) << m.dump();
    EXPECT_EQ(m.find("/properties/n/enum/0")->passed, 0u) << m.dump();
    EXPECT_EQ(m.find("/properties/f/multipleOf")->passed, 1u) << m.dump();

    // The same body in UTF-16 with its mark traces the same outcomes again.
    std::string utf16 = "\xFF\xFE";
    // The body is all ASCII, so each character followed by a zero byte is its UTF-16LE form. The
    // leading FF FE is the little-endian byte order mark, and it is what lets the decoder detect
    // the encoding under a plain application/json type.
    for (char c : body) {
        utf16 += c;
        utf16 += '\0';
    }
    // Traced into the same target, the second run adds to the first, so each outcome count goes
    // from 1 to 2.
    ASSERT_TRUE(trace_body_by_media_type(utf16, media("application/json"), target.view(), 2.0, pool));
    EXPECT_EQ(m.find("/properties/n/maximum")->failed, 2u);
    EXPECT_EQ(m.find("/properties/f/multipleOf")->passed, 2u);
}

// hits counts every call, including bodies that do not decode, and undecodable bodies leave the
// root with no outcome. With an integer schema, "1" passes the type check and "\"x\"" fails it.
// Coverage is complete only after both, so covered_at takes the time 4.0 of that second call. It
// then stays there when later calls arrive, here at 5.0, and it is 0.0 until then.
TEST(BodyDispatch, ContentValueCountsHitsAndCoveredAt) {
    Target target(R"({"type": "integer"})");
    const auto json_type = media("application/json");
    CallStepPool pool;
    trace_content_value("{not json", json_type, target.view(), 1.0, pool);
    trace_content_value(std::string(1000, '['), json_type, target.view(), 2.0, pool);  // too deep: undecodable
    const auto& holder = target.measured.holder;
    EXPECT_EQ(holder.hits, 2u);
    EXPECT_EQ(target.measured.find("")->passed + target.measured.find("")->failed, 0u);
    trace_content_value("1", json_type, target.view(), 3.0, pool);
    EXPECT_EQ(holder.covered_at, 0.0);
    trace_content_value("\"x\"", json_type, target.view(), 4.0, pool);
    ASSERT_TRUE(holder.state->all_covered) << target.measured.dump();
    EXPECT_EQ(holder.covered_at, 4.0);
    trace_content_value("2", json_type, target.view(), 5.0, pool);
    EXPECT_EQ(holder.covered_at, 4.0);
    EXPECT_EQ(holder.hits, 5u);
}

TEST(BodyDispatch, SelectsTheMostSpecificDeclaredRange) {
    const std::vector<http::MediaType> none;
    const std::vector<http::MediaType> json_declared = {media("application/json")};
    struct Case {
        const char* request;
        std::optional<http::MediaType> own;
        const std::vector<http::MediaType>* competing;
        bool selected;
    };
    const Case cases[] = {
        {"application/json", media("application/json"), &none, true},
        {"Application/JSON; charset=utf-8", media("application/json"), &none, true},
        {"application/json", media("application/*"), &json_declared, false},
        {"application/problem+json", media("application/*"), &json_declared, true},
        {"application/problem+json", media("application/json"), &none, false},
        {"text/plain", media("*/*"), &json_declared, true},
        {"text/plain", std::nullopt, &none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(select_content_media(media(c.request), c.own, *c.competing), c.selected);
    }
}

}  // namespace
