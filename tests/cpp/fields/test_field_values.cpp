/*
 * Checks how fields::decode_query_value turns one query text into a JSON value under a DecodeSpec,
 * a query style and a schema, and how assemble_repeated_fields merges repeated fields into an
 * object. The helpers build a spec from a type mask and render each decoded value as JSON text, so
 * every expectation is a string comparison. Cases cover scalar recognition per mask, the untyped
 * Json and Text modes, list and pair splitting by style, item schemas by position, the readings of
 * a union walked through zavova::Readings, and repeated-field assembly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "fields/field_values.hpp"

namespace {

using deririrore::value::parse_json;
using deririrore::value::to_json;
using fields::DecodeSpec;
using fields::QueryStyle;
using fields::QueryStyleContext;
using fields::Value;

using enginetest::json;

// Sets only the type mask and the flag; every other DecodeSpec member keeps its default, and the
// bool is stored as 1 or 0.
DecodeSpec mask(std::uint8_t types, bool digits_stay_text = false) {
    DecodeSpec spec;
    spec.types = types;
    spec.digits_stay_text = digits_stay_text ? 1 : 0;
    return spec;
}

// The same schema goes in as both schema arguments, the default one when a test names none; the
// decoded value comes back as JSON text.
std::string decode(std::string_view text, const DecodeSpec& spec, QueryStyleContext context = {},
                   const Value& schema = fields::default_schema()) {
    return to_json(fields::decode_query_value(text, spec, context, schema, schema));
}

TEST(FieldValues, ScalarRecognition) {
    struct Case {
        const char* text;
        std::uint8_t types;
        bool digits_stay_text;
        const char* expected;
    };
    // Each case is text, mask, flag and expected JSON. For example "+007" under mask 4 drops sign
    // and leading zeros to 7, while "4.2" under the same mask is not read and comes back as the
    // string; under mask 20 "123" stays a string only with the flag set.
    const std::vector<Case> cases = {
        {"42", 4, false, "42"},
        {"+42", 4, false, "42"},
        {"042", 4, false, "42"},
        {"0042", 4, false, "42"},
        {"0000", 4, false, "0"},
        {"+007", 4, false, "7"},
        {"", 4, false, "\"\""},
        {"4.2", 4, false, "\"4.2\""},
        {"18446744073709551615", 4, false, "18446744073709551615"},
        // Integers are exact at any size, as the numbers they are compared with.
        {"18446744073709551616", 4, false, "18446744073709551616"},
        {"-123456789012345678901234567890", 4, false, "-123456789012345678901234567890"},
        {"-9223372036854775808", 4, false, "-9223372036854775808"},
        {"-9223372036854775809", 4, false, "-9223372036854775809"},
        {"-0", 4, false, "0"},
        {"-007", 4, false, "-7"},
        {"+", 4, false, "\"+\""},
        // Numbers keep the written value exactly, in JSON's grammar.
        {"5", 8, false, "5.0"},
        {"0.5", 8, false, "0.5"},
        {".5", 8, false, "0.5"},
        {"5.", 8, false, "5.0"},
        {"1.50", 8, false, "1.50"},
        {"-1e3", 8, false, "-1e3"},
        {"0.1", 8, false, "0.1"},
        {"12345678901234567890123", 8, false, "12345678901234567890123.0"},
        {"1e999", 8, false, "1e999"},
        {"00.5", 8, false, "0.5"},
        {"007", 8, false, "7.0"},
        {"inf", 8, false, "\"inf\""},
        {"NaN", 9, false, "\"NaN\""},
        {"1e", 8, false, "\"1e\""},
        {"123", 20, true, "\"123\""},
        {"123", 20, false, "123"},
        {"TRUE", 2, false, "true"},
        {"Yes", 2, false, "true"},
        {"oN", 2, false, "true"},
        {"1", 2, false, "true"},
        {"No", 2, false, "false"},
        {"OFF", 2, false, "false"},
        {"0", 2, false, "false"},
        {"2", 2, false, "\"2\""},
        {"y", 2, false, "\"y\""},
        {"NULL", 1, false, "null"},
        {"nul", 1, false, "\"nul\""},
        {"1", 6, false, "true"},  // boolean is tried before integer
    };
    // The mask is printed through int because a uint8_t would stream as a character.
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text, mask(c.types, c.digits_stay_text)), c.expected) << c.text << " mask " << int(c.types);
}

// Json mode trims surrounding space and parses; text that is not one whole JSON value, such as "1
// 2", comes back as the original string, and Text mode never parses.
TEST(FieldValues, UntypedModes) {
    DecodeSpec spec;
    spec.mode = fields::DecodeMode::Json;
    EXPECT_EQ(decode("[1,2]", spec), "[1,2]");
    EXPECT_EQ(decode(" {\"a\":1} ", spec), "{\"a\":1}");
    EXPECT_EQ(decode("abc", spec), "\"abc\"");
    EXPECT_EQ(decode("1 2", spec), "\"1 2\"");
    spec.mode = fields::DecodeMode::Text;
    EXPECT_EQ(decode("[1,2]", spec), "\"[1,2]\"");
}

TEST(FieldValues, ListsAndPairsByStyle) {
    const Value ints = json(R"({"type":"array","items":{"type":"integer"}})");
    const Value object = json(R"({"type":"object","properties":{"b":{"type":"integer"}}})");
    // Form splits on commas, the space- and pipe-delimited styles on their own characters; the
    // schema's item type reads each piece, and an empty piece stays "".
    const QueryStyleContext form{QueryStyle::Form, false};
    EXPECT_EQ(decode("1,2,3", mask(32), form, ints), "[1,2,3]");
    EXPECT_EQ(decode("1,,3", mask(32), form, ints), "[1,\"\",3]");
    // Empty text still yields one empty item, not an empty list.
    EXPECT_EQ(decode("", mask(32), form, ints), "[\"\"]");
    EXPECT_EQ(decode("1 2", mask(32), {QueryStyle::SpaceDelimited, false}, ints), "[1,2]");
    EXPECT_EQ(decode("1|2", mask(32), {QueryStyle::PipeDelimited, false}, ints), "[1,2]");
    // With the context's flag set, and under DeepObject, the text is not split and stays one
    // string.
    EXPECT_EQ(decode("1,2", mask(32), {QueryStyle::Form, true}, ints), "\"1,2\"");
    EXPECT_EQ(decode("1,2", mask(32), {QueryStyle::DeepObject, false}, ints), "\"1,2\"");
    // Object text alternates name and value: the undeclared a stays "1" while declared b reads as
    // 2, an unpaired trailing name is dropped, and a repeated name keeps its last value.
    EXPECT_EQ(decode("a,1,b,2", mask(64), form, object), "{\"a\":\"1\",\"b\":2}");
    EXPECT_EQ(decode("a,1,b", mask(64), form, object), "{\"a\":\"1\"}");
    EXPECT_EQ(decode("a", mask(64), form, object), "{}");
    EXPECT_EQ(decode("a,1,a,2", mask(64), form, object), "{\"a\":\"2\"}");
}

// Each item of a list is read by the schema at its position; a union whose branches type the items
// differently is read by the branch each reading takes.
TEST(FieldValues, ItemsByPositionAndByReading) {
    const QueryStyleContext form{QueryStyle::Form, false};
    // prefixItems types positions 0 and 1 and items the rest, so "1,0,1" reads 1, false, then "1"
    // as text.
    const Value tuple = json(R"({"prefixItems":[{"type":"integer"},{"type":"boolean"}],"items":{"type":"string"}})");
    EXPECT_EQ(decode("1,0,1", mask(32), form, tuple), R"([1,false,"1"])");
    // The array form of items with additionalItems is read the same way: the boolean at position
    // 0, then integers.
    const Value old_tuple = json(R"({"items":[{"type":"boolean"}],"additionalItems":{"type":"integer"}})");
    EXPECT_EQ(decode("1,1", mask(32), form, old_tuple), "[true,1]");
    const Value lists = json(R"({"anyOf":[{"items":{"type":"integer"}},{"items":{"type":"string"}},{"type":"null"}]})");
    std::vector<std::string> readings;
    // chosen records the branch each decoding takes; next() moves to another reading and returning
    // false ends the loop, so one decoding is kept per reading.
    zavova::Readings chosen;
    do {
        readings.push_back(to_json(fields::decode_query_value("1,a", mask(32), form, lists, lists, &chosen)));
    } while (chosen.next());
    // The null branch declares no items: it reads as the first branch, and no reading takes it.
    EXPECT_EQ(readings, (std::vector<std::string>{R"([1,"a"])", R"(["1","a"])"}));
}

// Repeated values replace the existing "n" in object; JSON array values are spliced in (n gets 2
// and 3) unless the items are arrays themselves (nested keeps [1] and [2]); the undeclared name is
// left out; and t, with no item schema, still reads "007" as 7.
TEST(FieldValues, RepeatedFields) {
    const Value schema = json(R"({"properties":{"n":{"type":"array","items":{"type":"integer"}},
                                                  "nested":{"type":"array","items":{"type":"array"}},
                                                  "t":{"type":"array"}}})");
    fields::RepeatedFields fields;
    fields["n"] = {std::string("1"), std::string("x"), json("[2,3]")};
    fields["nested"] = {json("[1]"), json("[2]")};
    fields["t"] = {std::string("007"), std::string("07")};
    fields["undeclared"] = {std::string("1")};
    fields::Members object;
    object["n"] = Value::string("replaced");
    zavova::Readings readings;
    // declared_properties supplies the property schemas that assemble_repeated_fields reads each
    // field by.
    fields::assemble_repeated_fields(fields, zavova::declared_properties(schema, schema, readings).members, schema,
                                     object);
    EXPECT_EQ(to_json(fields::object_from(std::move(object))), R"({"n":[1,"x",2,3],"nested":[[1],[2]],"t":[7,7]})");
}

}  // namespace
