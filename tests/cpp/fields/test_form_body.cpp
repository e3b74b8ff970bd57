/*
 * Checks how form bodies become one JSON object: decode_form_body for URL-encoded text and
 * decode_multipart_body for multipart parts, both reading each field by the property the schema
 * declares for it. A failed decode is rendered as "none", so failure is compared like any other
 * answer. Cases cover percent and plus decoding, repeated names, per-field DecodeSpecs, bracket
 * names that build lists and objects under a declared property, the bound on bracket depth,
 * JSON-typed parts, and properties reached through $ref, allOf, anyOf and oneOf. The multipart
 * helper turns newlines into CR LF and always uses boundary B.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "fields/form_body.hpp"
#include "http/media_type.hpp"

namespace {

using deririrore::value::parse_json;
using deririrore::value::to_json;
using fields::FieldSpecs;
using fields::Value;

using enginetest::json;

// The recording side's JSON body decoder stands behind this pointer; UTF-8 suffices here.
std::optional<Value> utf8_json(std::string_view body, const http::MediaType&, bool*) {
    // The media type is ignored and the flag never written; text that does not parse gives
    // nullopt, and the JSON parts test shows such a part keeps its raw text.
    auto parsed = parse_json(body);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// A decode that fails is rendered as "none", so tests can expect failure by string.
std::string form(std::string_view body, const Value& schema, const FieldSpecs& specs = {}) {
    auto decoded = fields::decode_form_body(body, schema, specs);
    return decoded ? to_json(*decoded) : "none";
}

const Value& declared_x() {
    // Built once on first use: x is an object with an integer a, list an integer array, n an
    // integer; no other name is declared.
    static const Value schema = json(R"({"type":"object","properties":{
        "x":{"type":"object","properties":{"a":{"type":"integer"}}},
        "list":{"type":"array","items":{"type":"integer"}},
        "n":{"type":"integer"}}})");
    return schema;
}

TEST(FormBody, PairsAndDefaultDecoding) {
    const Value none = json("{}");
    // With an empty schema "1" reads as true and "2" stays text; empty pairs between && are
    // skipped, a name without = gets "", + is a space, an invalid percent byte becomes U+FFFD
    // while a malformed escape stays literal, and the last repeated name wins. Keys print sorted,
    // not in body order.
    EXPECT_EQ(form("", none), "{}");
    EXPECT_EQ(form("a=1&&b=2", none), R"({"a":true,"b":"2"})");
    EXPECT_EQ(form("a", none), R"({"a":""})");
    EXPECT_EQ(form("a+b=c%20d", none), R"({"a b":"c d"})");
    EXPECT_EQ(form("a=%FF%zz", none), "{\"a\":\"\xEF\xBF\xBD%zz\"}");
    EXPECT_EQ(form("y[a]=1&n=null", none), R"({"n":null,"y[a]":true})");
    EXPECT_EQ(form("a=1&a=2", none), R"({"a":"2"})");
}

TEST(FormBody, DeclaredFields) {
    // Declared fields are typed, so "042" reads as 42 and repeated list values collect into [1,2];
    // the undeclared other stays "3".
    EXPECT_EQ(form("n=042&list=1&list=2&other=3", declared_x()), R"({"list":[1,2],"n":42,"other":"3"})");
    // Unexploded array field: one comma-separated value.
    FieldSpecs specs;
    // A spec for list lets one field value carry the whole list, split on commas; with the fourth
    // member 2 instead of 0 the pipe splits it instead.
    specs["list"] = fields::DecodeSpec{0, 0, fields::DecodeMode::Typed, 0, 32};
    EXPECT_EQ(form("list=1,2", declared_x(), specs), R"({"list":[1,2]})");
    specs["list"] = fields::DecodeSpec{0, 0, fields::DecodeMode::Typed, 2, 32};
    EXPECT_EQ(form("list=1|2", declared_x(), specs), R"({"list":[1,2]})");
    // A property not declared is a plain name, brackets and all.
    EXPECT_EQ(form("y[a]=1", declared_x()), R"({"y[a]":true})");
}

TEST(FormBody, BracketTrees) {
    struct Case {
        const char* body;
        const char* x;
    };
    // Numeric segments order the items without keeping gaps: indices 3 (from %2B3) and
    // 18446744073709551615 give two items, and x[1] and x[01] are one index with the later value
    // kept. Whichever kind x takes first decides it: a list drops named segments, an object keeps
    // numbers as member names. At x[a] the plain value outlasts deeper segments in either order,
    // while at x the bracket tree outlasts a plain x.
    const std::vector<Case> cases = {
        {"x[2]=b&x[0]=a", R"(["a","b"])"},
        {"x[1]=a&x[01]=b", R"(["b"])"},
        // A numeric segment looks for `items`, which x lacks: the value is read with x's own schema.
        {"x[a]=1&x[0]=2", R"({"0":"2","a":1})"},
        {"x[0]=1&x[a]=2", R"(["1"])"},
        {"x[a]=1&x[a][b]=2", R"({"a":1})"},
        {"x[a][b]=1&x[a]=2", R"({"a":2})"},
        {"x=1&x[a]=2", R"({"a":2})"},
        {"x[a]=2&x=1", R"({"a":2})"},
        {"x[%2B3]=c&x[18446744073709551615]=d", R"(["c","d"])"},
        {"x[18446744073709551616]=1", R"({"18446744073709551616":"1"})"},
        // Empty brackets add an item; with members they fill the last item until it has the member.
        {"x[]=1&x[]=2", R"(["1","2"])"},
        {"x[][a]=1&x[][b]=2&x[][a]=3", R"([{"a":"1","b":"2"},{"a":"3"}])"},
        {"x[a[b]=1", R"({"a[b":"1"})"},
    };
    // Every case must decode and leave an x in the result; only x's JSON is compared.
    for (const Case& c : cases) {
        auto decoded = fields::decode_form_body(c.body, declared_x(), {});
        ASSERT_TRUE(decoded.has_value()) << c.body;
        const Value* x = decoded->find("x");
        ASSERT_NE(x, nullptr) << c.body;
        EXPECT_EQ(to_json(*x), c.x) << c.body;
    }
    // Not bracket form: a segment must close and run to the end.
    EXPECT_EQ(form("x[a]c=1&x[a=2", declared_x()), R"({"x[a":"2","x[a]c":true})");
}

TEST(FormBody, BracketDepthIsBounded) {
    // Exactly kMaxBracketSegments segments after x still decode, one more fails the whole body,
    // and 100000 segments fail the same way instead of building a deep tree.
    std::string name = "x";
    for (std::size_t i = 0; i < fields::kMaxBracketSegments; ++i) name += "[a]";
    EXPECT_NE(form(name + "=1", declared_x()), "none");
    EXPECT_EQ(form(name + "[a]=1", declared_x()), "none");
    std::string huge = "x";
    for (int i = 0; i < 100000; ++i) huge += "[0]";
    EXPECT_EQ(form(huge + "=1", declared_x()), "none");
}

std::string multipart_body(std::string_view body, const Value& schema) {
    // Converts each \n to CR LF, then decodes with boundary B, no field specs and utf8_json for
    // JSON parts.
    std::string wire;
    for (char c : body) {
        if (c == '\n')
            wire += "\r\n";
        else
            wire.push_back(c);
    }
    auto decoded = fields::decode_multipart_body(wire, "B", schema, {}, utf8_json);
    return decoded ? to_json(*decoded) : "none";
}

TEST(MultipartBody, FieldsToObject) {
    // A body holding only the closing delimiter gives an empty object.
    EXPECT_EQ(multipart_body("--B--", declared_x()), "{}");
    // The last n wins, list collects both values, parts with no disposition or with no name are
    // dropped, and undeclared other reads "1" as true, as in the URL-encoded default.
    EXPECT_EQ(multipart_body("--B\nContent-Disposition: form-data; name=n\n\n1\n"
                             "--B\nContent-Disposition: form-data; name=n\n\n2\n"
                             "--B\nContent-Disposition: form-data; name=list\n\n1\n"
                             "--B\nContent-Disposition: form-data; name=list\n\n2\n"
                             "--B\nContent-Type: text/plain\n\nnameless\n"
                             "--B\nContent-Disposition: form-data\n\nno name\n"
                             "--B\nContent-Disposition: form-data; name=other\n\n1\n"
                             "--B--",
                             declared_x()),
              R"({"list":[1,2],"n":2,"other":true})");
}

// A name the schema declares as it stands is that field in both encodings; a bracketed name it does
// not declare is the member of its declared base in both, before `additionalProperties`.
TEST(FormBody, DeclaredBracketNamesReadAlikeInBothEncodings) {
    // meta[name] is declared whole as a string, so it stays "5" outside meta; meta[id] is not, so
    // it enters meta as integer 7; other[id] has no declared base and stays one name, read as a
    // string by additionalProperties.
    const Value schema = json(R"({"type":"object","properties":{
        "meta":{"type":"object","properties":{"name":{"type":"integer"},"id":{"type":"integer"}}},
        "meta[name]":{"type":"string"}},"additionalProperties":{"type":"string"}})");
    struct Case {
        std::vector<std::pair<const char*, const char*>> fields;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{{"meta[name]", "5"}}, R"({"meta[name]":"5"})"},
        {{{"meta[name]", "5"}, {"meta[id]", "7"}}, R"({"meta":{"id":7},"meta[name]":"5"})"},
        {{{"meta[id]", "7"}, {"other[id]", "7"}}, R"({"meta":{"id":7},"other[id]":"7"})"},
    };
    for (const Case& c : cases) {
        // Each case is written both as URL-encoded pairs and as parts with quoted names, and both
        // must give the same object.
        std::string urlencoded, parts;
        for (const auto& [name, value] : c.fields) {
            urlencoded += std::string(urlencoded.empty() ? "" : "&") + name + "=" + value;
            parts += std::string("--B\nContent-Disposition: form-data; name=\"") + name + "\"\n\n" + value + "\n";
        }
        EXPECT_EQ(form(urlencoded, schema), c.expected) << urlencoded;
        EXPECT_EQ(multipart_body(parts + "--B--", schema), c.expected) << urlencoded;
    }
}

TEST(MultipartBody, JsonParts) {
    // Parts typed application/json or a +json type are parsed: x becomes {"a":5}, the JSON array
    // for list joins the plain part 3, "{bad" fails to parse and stays text, and the text/plain
    // "{}" is never parsed.
    EXPECT_EQ(
        multipart_body("--B\nContent-Disposition: form-data; name=x\nContent-Type: application/json\n\n{\"a\":5}\n"
                       "--B\nContent-Disposition: form-data; name=list\nContent-Type: application/json\n\n[1,2]\n"
                       "--B\nContent-Disposition: form-data; name=list\n\n3\n"
                       "--B\nContent-Disposition: form-data; name=n\nContent-Type: application/json\n\n{bad\n"
                       "--B\nContent-Disposition: form-data; name=meta\nContent-Type: application/vnd.x+json\n\n\"7\"\n"
                       "--B\nContent-Disposition: form-data; name=text\nContent-Type: text/plain\n\n{}\n"
                       "--B--",
                       declared_x()),
        R"({"list":[1,2,3],"meta":"7","n":"{bad","text":"{}","x":{"a":5}})");
}

TEST(MultipartBody, SchemaWithoutProperties) {
    // With only type object, the last a, "yes", reads as true; a body whose last delimiter is not
    // closed fails whole.
    EXPECT_EQ(multipart_body("--B\nContent-Disposition: form-data; name=a\n\n12\n"
                             "--B\nContent-Disposition: form-data; name=a\n\nyes\n--B--",
                             json(R"({"type":"object"})")),
              R"({"a":true})");
    EXPECT_EQ(multipart_body("--B\nContent-Disposition: form-data; name=a\n\n12\n--B", json("{}")), "none");
}

TEST(MultipartBody, PropertiesThroughReferences) {
    // Both the root $ref and n's $ref resolve, so n reads 012 as 12 in either encoding while the
    // undeclared m stays "012".
    const Value schema = json(R"({"$ref":"#/$defs/T","$defs":{"T":{"properties":{"n":{"$ref":"#/$defs/I"}}},
                                  "I":{"type":"integer"}}})");
    EXPECT_EQ(multipart_body("--B\nContent-Disposition: form-data; name=n\n\n012\n--B--", schema), R"({"n":12})");
    EXPECT_EQ(form("n=012&m=012", schema), R"({"m":"012","n":12})");
}

// Fields declared through composition decode as declared: allOf members and the schemas they
// reference add their properties (the first declaration of a name wins), and anyOf or oneOf
// branches add a name only when every branch gives it the same types.
TEST(FormBody, FieldsDeclaredThroughComposition) {
    struct Case {
        const char* name;
        const char* schema;
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"allOf members of a referenced schema",
         R"({"$ref":"#/$defs/Prefs","$defs":{
              "Prefs":{"allOf":[{"$ref":"#/$defs/Base"},{"properties":{"age":{"type":"integer"}}}]},
              "Base":{"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}}}}}})",
         "tags=a&tags=b&age=70", R"({"age":70,"tags":["a","b"]})"},
        {"own properties and nested allOf",
         R"({"properties":{"a":{"type":"integer"}},"allOf":[{"allOf":[{"properties":{"b":{"type":"boolean"}}}]}]})",
         "a=1&b=true&c=1", R"({"a":1,"b":true,"c":true})"},
        {"the first declaration of a name wins",
         R"({"properties":{"a":{"type":"string"}},"allOf":[{"properties":{"a":{"type":"integer"},"b":{"type":"string"}}},
             {"properties":{"b":{"type":"integer"}}}]})",
         "a=1&b=2", R"({"a":"1","b":"2"})"},
        {"anyOf branches that agree on one field's types and not on another's: the first branch reads it",
         R"({"anyOf":[{"properties":{"n":{"type":"integer"},"s":{"type":"string"}}},
                      {"properties":{"n":{"type":"integer"},"s":{"type":"integer"}}}]})",
         "n=5&s=true", R"({"n":5,"s":"true"})"},
        {"a field that one oneOf branch declares is read by its type",
         R"({"oneOf":[{"properties":{"n":{"type":"integer"}}},{"properties":{"m":{"type":"integer"}}}]})", "n=5&m=6",
         R"({"m":6,"n":5})"},
        {"brackets under a field an allOf member declares",
         R"({"allOf":[{"properties":{"x":{"type":"object","properties":{"a":{"type":"integer"}}}}}]})", "x[a]=3",
         R"({"x":{"a":3}})"},
        {"a reference cycle through allOf ends",
         R"({"$ref":"#/$defs/A","$defs":{"A":{"allOf":[{"$ref":"#/$defs/A"},{"properties":{"n":{"type":"integer"}}}]}}})",
         "n=5", R"({"n":5})"},
    };
    // SCOPED_TRACE labels any failure with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value schema = json(c.schema);
        EXPECT_EQ(form(c.body, schema), c.expected);
    }
    // The first case is also run as multipart, so composed properties are reached on that path
    // too.
    const Value prefs = json(cases[0].schema);
    EXPECT_EQ(multipart_body("--B\nContent-Disposition: form-data; name=tags\n\na\n"
                             "--B\nContent-Disposition: form-data; name=tags\n\nb\n"
                             "--B\nContent-Disposition: form-data; name=age\n\n70\n--B--",
                             prefs),
              R"({"age":70,"tags":["a","b"]})");
}

}  // namespace
