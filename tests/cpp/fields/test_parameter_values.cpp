/*
 * Checks how parameter texts from path, header, cookie and query locations, and from Swagger 2
 * collection formats, are decoded into values under a type mask and a schema. Each test builds a
 * DecodeSpec through mask and runs one decoder or candidate generator from fields. It then
 * compares the to_json text of the result with an expected string. The candidate tests also fix
 * the order in which readings are offered, so any change to that order fails them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "fields/parameter_values.hpp"

namespace {

using deririrore::value::parse_json;
using deririrore::value::to_json;
using fields::CollectionFormat;
using fields::CollectionShape;
using fields::DecodeSpec;
using fields::PathStyle;
using fields::PathStyleContext;
using fields::Value;

using enginetest::json;

// Builds a DecodeSpec from a bit mask of allowed readings, with digits_stay_text stored as 1 or 0;
// the spec's other fields keep their defaults.
DecodeSpec mask(std::uint8_t types, bool digits_stay_text = false) {
    DecodeSpec spec;
    spec.types = types;
    spec.digits_stay_text = digits_stay_text ? 1 : 0;
    return spec;
}

// Bits for the list and object readings; the tests OR them with the lower bits 1 to 16 (for
// example kArray | 4) to allow scalar readings beside the collection.
constexpr std::uint8_t kArray = 32, kObject = 64;

// The serialised examples of the style table (color = "blue", ["blue","black","brown"] and
// {"R":100,"G":200,"B":150}), decoded back by each location's decoder; label with explode off
// uses the comma form ".blue,black,brown".
TEST(ParameterValues, StyleExamplesDecodeBack) {
    // Items are strings here, so "blue" stays text, while the object's members are integers, so
    // "100" must come back as the number 100.
    const Value array_schema = json(R"({"type":"array","items":{"type":"string"}})");
    const Value object_schema = json(
        R"({"type":"object","properties":{"R":{"type":"integer"},"G":{"type":"integer"},"B":{"type":"integer"}}})");
    const std::string array = R"(["blue","black","brown"])";
    // Every object input lists R first, yet the expected text reads B, G, R, so the comparison
    // depends on the key order to_json prints, not on the input order.
    const std::string object = R"({"B":150,"G":200,"R":100})";
    // Location only chooses which decoder runs; the style field matters only for Path, and header
    // and cookie cases take just the explode flag.
    enum Location { Path, Header, Cookie };
    struct Case {
        Location location;
        PathStyle style;
        bool explode;
        const char* text;
        bool is_object;
        std::string expected;
    };
    // Unexploded objects alternate key and value ("R,100,..."), exploded ones use key=value; a
    // lone "." label or a ";color" matrix with nothing after the name decodes to the empty list
    // [].
    const std::vector<Case> cases = {
        {Path, PathStyle::Simple, false, "blue,black,brown", false, array},
        {Path, PathStyle::Simple, true, "blue,black,brown", false, array},
        {Path, PathStyle::Simple, false, "R,100,G,200,B,150", true, object},
        {Path, PathStyle::Simple, true, "R=100,G=200,B=150", true, object},
        {Path, PathStyle::Label, false, ".blue,black,brown", false, array},
        {Path, PathStyle::Label, true, ".blue.black.brown", false, array},
        {Path, PathStyle::Label, false, ".R,100,G,200,B,150", true, object},
        {Path, PathStyle::Label, true, ".R=100.G=200.B=150", true, object},
        {Path, PathStyle::Label, false, ".", false, "[]"},
        {Path, PathStyle::Matrix, false, ";color=blue,black,brown", false, array},
        {Path, PathStyle::Matrix, true, ";color=blue;color=black;color=brown", false, array},
        {Path, PathStyle::Matrix, false, ";color=R,100,G,200,B,150", true, object},
        {Path, PathStyle::Matrix, true, ";R=100;G=200;B=150", true, object},
        {Path, PathStyle::Matrix, false, ";color", false, "[]"},
        {Header, PathStyle::Simple, false, "blue,black,brown", false, array},
        {Header, PathStyle::Simple, true, "blue,black,brown", false, array},
        {Header, PathStyle::Simple, false, "R,100,G,200,B,150", true, object},
        {Header, PathStyle::Simple, true, "R=100,G=200,B=150", true, object},
        {Cookie, PathStyle::Simple, false, "blue,black,brown", false, array},
        {Cookie, PathStyle::Simple, false, "R,100,G,200,B,150", true, object},
    };
    for (const Case& c : cases) {
        // Each case allows exactly one collection bit, so the only reading left is the expected
        // list or object.
        const Value& schema = c.is_object ? object_schema : array_schema;
        const DecodeSpec spec = mask(c.is_object ? kObject : kArray);
        Value got;
        switch (c.location) {
            case Path:
                // The same schema object is passed for both schema arguments, as in every call in
                // this file.
                got = fields::decode_path_value(c.text, spec, PathStyleContext{c.style, c.explode}, schema, schema);
                break;
            case Header:
                got = fields::decode_header_value(c.text, spec, c.explode, schema, schema);
                break;
            case Cookie:
                got = fields::decode_cookie_value(c.text, spec, c.explode, schema, schema);
                break;
        }
        // The failure message prints the style as its integer value, because PathStyle is an enum.
        EXPECT_EQ(to_json(got), c.expected) << c.text << " style " << int(c.style) << " explode " << c.explode;
    }
}

// Beyond the plain styles: "1,,3" keeps its empty middle piece as "" while its neighbours become
// integers. A 23-digit text under bits 4|8 comes back as the same digits, not rounded. "inf" stays
// a string under both masks 8 and 8|1.
TEST(ParameterValues, PathScalarAndCollectionRules) {
    const Value ints = json(R"({"type":"array","items":{"type":"integer"}})");
    struct Case {
        PathStyle style;
        bool explode;
        const char* text;
        std::uint8_t types;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {PathStyle::Label, false, ".1,2", kArray, "[1,2]"},
        {PathStyle::Label, true, ".1.2", kArray, "[1,2]"},
        {PathStyle::Matrix, false, ";id=1,2", kArray, "[1,2]"},
        {PathStyle::Matrix, true, ";id=1;id=2", kArray, "[1,2]"},
        {PathStyle::Simple, false, "1,,3", kArray, R"([1,"",3])"},
        {PathStyle::Simple, false, "12345678901234567890123", 4 | 8, "12345678901234567890123"},
        {PathStyle::Simple, false, "inf", 8, R"("inf")"},
        {PathStyle::Simple, false, "inf", 8 | 1, R"("inf")"},
    };
    // The braced pair builds the PathStyleContext, and ints serves as both schema arguments.
    for (const Case& c : cases)
        EXPECT_EQ(to_json(fields::decode_path_value(c.text, mask(c.types), {c.style, c.explode}, ints, ints)),
                  c.expected)
            << c.text;
}

// A name's texts read every way the mask allows, in the order they are tried: a lone text's
// scalars, then the list (repeated texts as its items where exploded, else the text cut at the
// style's delimiter), then the pair object; a mask of one type reads one way.
TEST(ParameterValues, FieldCandidatesReadEveryWay) {
    struct Case {
        std::vector<std::string> texts;
        std::uint8_t types;
        fields::QueryStyleContext context;
        std::vector<std::string> expected;
    };
    // Form exploded, form joined and deepObject exploded, enough to show that exploding decides
    // whether repeated texts or one cut text become the list.
    const fields::QueryStyleContext exploded{fields::QueryStyle::Form, true};
    const fields::QueryStyleContext joined{fields::QueryStyle::Form, false};
    const fields::QueryStyleContext deep{fields::QueryStyle::DeepObject, true};
    // Traces: {"5"} under kArray|16 gives the string first, then [5], whose item is an integer
    // from the items schema. Two texts under kArray|4 give only [1,2]. Two texts under bit 4 alone
    // give only 7. Under a joined context, "a,1" read as an object pairs key a with the string
    // "1", because members have no schema.
    const std::vector<Case> cases = {
        {{"5"}, kArray | 16, exploded, {R"("5")", "[5]"}},
        {{"5"}, kArray | 4, exploded, {"5", R"([5])"}},
        {{"1", "2"}, kArray | 4, exploded, {"[1,2]"}},
        {{"5"}, kArray, exploded, {"[5]"}},
        {{"5"}, kArray, deep, {"[5]"}},
        {{"1,2"}, kArray | 16, joined, {R"("1,2")", "[1,2]"}},
        {{"a,1"}, kObject | 16, joined, {R"("a,1")", R"({"a":"1"})"}},
        {{"7", "8"}, 4, exploded, {"7"}},
        {{"all"}, kArray | 16 | 1, deep, {R"("all")", R"(["all"])"}},
    };
    // Items of integers; members of no schema (strings).
    const Value schema = json(R"({"items":{"type":"integer"}})");
    for (const Case& c : cases) {
        // A fresh out per case, so each comparison sees only that call's candidates in the order
        // they were appended.
        fields::ValueCandidates out;
        fields::field_candidates(c.texts, mask(c.types), c.context, schema, schema, nullptr, out);
        std::vector<std::string> got;
        for (const Value& v : out) got.push_back(to_json(v));
        EXPECT_EQ(got, c.expected) << c.texts.front() << " " << int(c.types);
    }
}

// A single text yields each scalar reading the mask allows, in a fixed order: "5" under 4|8 gives
// 5 and then 5.0, and "1" under 2|4 gives true and then 1. A text that fits no allowed reading,
// such as "x" under 4|8, yields nothing.
TEST(ParameterValues, ScalarCandidatesOfferEveryReading) {
    struct Case {
        const char* text;
        std::uint8_t types;
        bool digits_stay_text;
        std::vector<std::string> expected;
        // The default schema "{}" names no number, so with digits_stay_text set only the text
        // reading remains.
        const char* schema = "{}";
    };
    // Digits that stay text are still the number the schema's `enum` or `const` names, wherever it
    // stands: beside a reference, through one, in a union branch.
    const char* named = R"({"anyOf": [{"$ref": "#/$defs/F"}, {"type": "string"}], "$defs": {"F": {"enum": [7, 5]}}})";
    // Traces: "+05" under enum [5.0, "all"] gives 5 and keeps the original "+05" as its text. "6"
    // against named, whose enum holds 7 and 5, stays text only. A number named only under not, or
    // one the text "1e999999999" would overflow to, is not treated as named.
    const std::vector<Case> cases = {
        {"5", 4 | 8, false, {"5", "5.0"}},
        {"5", 4 | 16, false, {"5", R"("5")"}},
        {"5", 4 | 16, true, {R"("5")"}},
        {"1", 2 | 4, false, {"true", "1"}},
        {"NULL", 1 | 16, false, {"null", R"("NULL")"}},
        {"x", 4 | 8, false, {}},
        {"0.1", 8 | 16, false, {"0.1", R"("0.1")"}},
        {"5", 4 | 16, true, {"5", R"("5")"}, R"({"type": ["integer", "string"], "const": 5})"},
        {"+05", 4 | 16, true, {"5", R"("+05")"}, R"({"enum": [5.0, "all"]})"},
        {"5", 8 | 16, true, {"5.0", R"("5")"}, R"({"enum": [5, "all"]})"},
        {"5.0", 8 | 16, true, {"5.0", R"("5.0")"}, R"({"const": 5})"},
        {"5", 4 | 16, true, {"5", R"("5")"}, named},
        {"5", 4 | 16, true, {"5", R"("5")"}, R"({"$ref": "#/$defs/S", "const": 5, "$defs": {"S": {}}})"},
        {"6", 4 | 16, true, {R"("6")"}, named},
        {"5", 4 | 16, true, {R"("5")"}, R"({"enum": ["5", 6]})"},
        {"5", 4 | 16, true, {R"("5")"}, R"({"not": {"const": 5}})"},
        {"1e999999999", 8 | 16, true, {R"("1e999999999")"}, R"({"const": 5})"},
    };
    for (const Case& c : cases) {
        const Value schema = json(c.schema);
        fields::ValueCandidates out;
        // Both schema arguments get the case's schema, so $ref and $defs resolve against the same
        // document.
        fields::scalar_candidates(c.text, mask(c.types, c.digits_stay_text), schema, schema, out);
        std::vector<std::string> got;
        for (const Value& v : out) got.push_back(to_json(v));
        EXPECT_EQ(got, c.expected) << c.text << " mask " << int(c.types) << " " << c.schema;
    }
}

// A list's items are read as the numbers their schema names, the names gathered once for the list
// (indexed from eleven on), also as repeated values; other digits stay text beside admitted strings.
TEST(ParameterValues, ListItemsReadAsTheNumbersTheirSchemaNames) {
    // Builds an items enum of "all" plus the integers 0 to 19, twenty numbers, which passes the
    // eleven from which the names are indexed.
    std::string named = R"({"type":"array","items":{"enum":["all")";
    for (int i = 0; i < 20; ++i) named += "," + std::to_string(i);
    const Value many = json(named + "]}}");
    const Value few = json(R"({"type":"array","items":{"type":["integer","string"],"const":5}})");
    const fields::QueryStyleContext joined{fields::QueryStyle::Form, false};
    // "5" is named and comes back as 5.0, "all" is an admitted string, and 99 is not named, so it
    // stays the text "99".
    EXPECT_EQ(to_json(fields::decode_query_value("5,all,99", mask(kArray), joined, many, many)), R"([5.0,"all","99"])");
    // With const 5 the item "5" becomes 5, but "6" names nothing and stays "6" although the type
    // list admits integers.
    EXPECT_EQ(to_json(fields::decode_query_value("5,6", mask(kArray), joined, few, few)), R"([5,"6"])");
    // The header value is trimmed around the comma, so "19" matches the enum and becomes 19.0,
    // while 20 lies outside 0..19 and stays text.
    EXPECT_EQ(to_json(fields::decode_header_value("19, 20", mask(kArray), false, many, many)), R"([19.0,"20"])");
    const std::vector<std::string> repeated = {"5", "6"};
    fields::ValueCandidates out;
    // The spec is derived from the schema itself, with a default QueryStyleContext, so the
    // repeated texts become the list's items.
    fields::field_candidates(repeated, fields::schema_decode_spec(few, few), fields::QueryStyleContext{}, few, few,
                             nullptr, out);
    // The named number's reading alone: `const: 5` applies to every item and refuses every text, so a
    // reading with the digits kept as text could never pass.
    std::vector<std::string> lists;
    for (const Value& v : out) lists.push_back(to_json(v));
    EXPECT_EQ(lists, (std::vector<std::string>{R"([5,"6"])"}));
    out.clear();
    // Neither 6 nor 7 is named, so the only list offered keeps both as strings.
    const std::vector<std::string> unnamed = {"6", "7"};
    fields::field_candidates(unnamed, fields::schema_decode_spec(few, few), fields::QueryStyleContext{}, few, few,
                             nullptr, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_json(out.front()), R"(["6","7"])");
}

// Header list items lose the optional white space around them; a cookie's items keep their bytes.
TEST(ParameterValues, HeaderPiecesAreTrimmed) {
    const Value ints = json(R"({"type":"array","items":{"type":"integer"}})");
    EXPECT_EQ(to_json(fields::decode_header_value("1, 2", mask(kArray), false, ints, ints)), R"([1,2])");
    // Spaces and tabs around each piece are dropped, a blank piece and the piece after the
    // trailing comma become "", and the integer items still parse.
    EXPECT_EQ(to_json(fields::decode_header_value(" 1 ,\t2\t, ,", mask(kArray), false, ints, ints)), R"([1,2,"",""])");
    // The cookie keeps the space, so " 2" no longer reads as an integer and stays a string.
    EXPECT_EQ(to_json(fields::decode_cookie_value("1, 2", mask(kArray), false, ints, ints)), R"([1," 2"])");
}

TEST(ParameterValues, Swagger2Collections) {
    const Value ints = json(R"({"type":"array","items":{"type":"integer"}})");
    struct Case {
        CollectionFormat format;
        const char* text;
        const char* expected;
    };
    // Csv, Ssv, Tsv and Pipes split at comma, space, tab and pipe. Multi leaves "1,2" whole as one
    // string. An empty Csv text gives a list of one empty string, not an empty list.
    const std::vector<Case> cases = {
        {CollectionFormat::Csv, "1,2", "[1,2]"},      {CollectionFormat::Ssv, "1 2", "[1,2]"},
        {CollectionFormat::Tsv, "1\t2", "[1,2]"},     {CollectionFormat::Pipes, "1|2", "[1,2]"},
        {CollectionFormat::Multi, "1,2", R"("1,2")"}, {CollectionFormat::Csv, "", R"([""])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_json(fields::decode_collection_value(c.text, mask(kArray), c.format, ints, ints)), c.expected)
            << c.text;
    // The outer Csv splits "1|2,3|4" at the commas, then the items' own collectionFormat pipes
    // splits each piece, giving [[1,2],[3,4]].
    const Value nested =
        json(R"({"type":"array","items":{"type":"array","collectionFormat":"pipes","items":{"type":"integer"}}})");
    EXPECT_EQ(to_json(fields::split_collection_value("1|2,3|4", CollectionFormat::Csv, nested, nested)),
              "[[1,2],[3,4]]");
}

TEST(ParameterValues, DeepNestedCollectionFormatsStopAtTheLimit) {
    std::string schema_text;
    // Two hundred array levels are built, then closed by the same number of braces.
    constexpr int depth = 200;  // beyond the nesting limit of the decoder, within the reader's
    for (int i = 0; i < depth; ++i) schema_text += R"({"type":"array","items":)";
    schema_text += R"({"type":"integer"})";
    for (int i = 0; i < depth; ++i) schema_text += "}";
    auto parsed = parse_json(schema_text);
    // Skips rather than fails when parse_json returns no value for this depth.
    if (!parsed) GTEST_SKIP() << "the JSON reader refuses this depth";
    const Value schema = std::move(parsed).value();
    // Only the outermost result is checked: it is still an array, so decoding past the limit
    // yields a value instead of an error.
    const Value out = fields::split_collection_value("7", CollectionFormat::Csv, schema, schema);
    EXPECT_TRUE(out.is_array());
}

}  // namespace
