/*
 * Checks that xml_hints_from_schema turns a JSON schema into a map of XML hints keyed by location
 * text, with the root at the empty string and properties and branches at slash-joined paths. Each
 * hint carries an optional XML name, a bit set of types, attribute and wrapped flags, and maps
 * from XML names to property names for attributes and elements. The tests cover how attributes and
 * arrays are named, how local references are followed and cut, how composition keywords give
 * types, and the walk's visit and depth limits, which give an empty map when crossed.
 */
#include <gtest/gtest.h>

#include <string>

#include "../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "xml/hints.hpp"

namespace {

using xml::Value;
using xml::XmlHint;
using xml::XmlHints;

using enginetest::json;

// Parses the JSON text with the shared test helper and runs it through xml_hints_from_schema, so
// each case reads as schema text in and hint map out.
XmlHints hints(std::string_view schema) { return xml::xml_hints_from_schema(json(schema)); }

// Builds an expected hint with only these four fields set and every other member left at its
// default, so EXPECT_EQ compares whole hints.
XmlHint hint(std::optional<std::string> name, std::uint8_t types, bool attribute = false, bool wrapped = false) {
    XmlHint h;
    h.name = std::move(name);
    h.types = types;
    h.attribute = attribute;
    h.wrapped = wrapped;
    return h;
}

TEST(XmlHints, RootNameAndTypes) {
    const XmlHints got = hints(R"({"type":"object","xml":{"name":"Pet"}})");
    ASSERT_EQ(got.size(), 1u);
    // An object type with an xml name gives the root hint name Pet and types 64.
    EXPECT_EQ(got.at(""), hint("Pet", 64));
    // Prefix and namespace alone, beside keywords that carry no type, produce no hint at all.
    EXPECT_TRUE(hints(R"({"xml":{"prefix":"p","namespace":"urn:x"},"description":"d"})").empty());
    // Unknown type names and non-string entries are dropped, so integer and null give 4 | 1 = 5,
    // matching the single integer and null cases elsewhere.
    EXPECT_EQ(hints(R"({"type":["integer","null","bogus",3]})").at(""), hint(std::nullopt, 5));
    // An empty xml name still makes a hint, with name "" and no type bits.
    EXPECT_EQ(hints(R"({"xml":{"name":""}})").at(""), hint("", 0));
}

TEST(XmlHints, AttributesAndElementNames) {
    XmlHints got = hints(R"({"properties":{"id":{"type":"integer","xml":{"attribute":true}}}})");
    // An attribute without an XML name of its own gets a hint at its property location but adds
    // nothing at the root.
    EXPECT_EQ(got.at("id"), hint(std::nullopt, 4, true));
    EXPECT_EQ(got.count(""), 0u);

    got = hints(R"({"properties":{"id":{"xml":{"attribute":true,"name":"ID"}},"plain":{"type":"string"}}})");
    // A renamed attribute maps XML name ID to property id in the root's attribute_names, not in
    // its element_names, and a property with only a type still gets its own hint.
    EXPECT_EQ(got.at("").attribute_names.at("ID"), "id");
    EXPECT_TRUE(got.at("").element_names.empty());
    EXPECT_EQ(got.count("plain"), 1u);

    // An unwrapped array is named by its items' element; a wrapped one by its own name.
    got = hints(R"({"properties":{"tags":{"type":"array","xml":{"name":"ignored"},"items":{"xml":{"name":"tag"}}}}})");
    // Unwrapped, the items' name tag maps to property tags, and the array's own name "ignored" is
    // not used.
    EXPECT_EQ(got.at("").element_names, (decltype(XmlHint::element_names){{"tag", "tags"}}));
    // The items of array property tags are hinted at location tags/[].
    EXPECT_EQ(got.at("tags/[]"), hint("tag", 0));
    got = hints(
        R"({"properties":{"tags":{"type":"array","xml":{"name":"Tags","wrapped":true},"items":{"xml":{"name":"tag"}}}}})");
    EXPECT_EQ(got.at("").element_names, (decltype(XmlHint::element_names){{"Tags", "tags"}}));

    // The same XML name twice: the property sorting last keeps it.
    got = hints(R"({"properties":{"b":{"xml":{"name":"n"}},"a":{"xml":{"name":"n"}}}})");
    EXPECT_EQ(got.at("").element_names.at("n"), "b");
    // Property names are used as written in locations.
    got = hints(R"({"properties":{"a/b":{"properties":{"c~d":{"type":"string"}}}}})");
    EXPECT_EQ(got.at("a/b/c~d"), hint(std::nullopt, 16));
}

TEST(XmlHints, References) {
    XmlHints got = hints(R"({"$ref":"#/components/schemas/Pet","xml":{"name":"ignored"},
                              "components":{"schemas":{"Pet":{"type":"object","xml":{"name":"Pet"},
                                 "properties":{"id":{"type":"integer"}}}}}})");
    EXPECT_EQ(got.at(""), hint("Pet", 64));
    EXPECT_EQ(got.at("id"), hint(std::nullopt, 4));

    // A self-reference is cut where it recurs.
    got = hints(R"({"$ref":"#/$defs/Node","$defs":{"Node":{"type":"object",
                     "properties":{"next":{"$ref":"#/$defs/Node"}}}}})");
    // Node is walked once from the root, so the root keeps Node's object type while next, which
    // refers back to Node, gets no hint.
    EXPECT_EQ(got.at(""), hint(std::nullopt, 64));
    EXPECT_EQ(got.count("next"), 0u);

    // A reference that cannot be resolved inside the document (another file, an empty string or a
    // missing target) leaves no hints, not even for the sibling type.
    EXPECT_TRUE(hints(R"({"$ref":"other.yaml#/Pet","type":"string"})").empty());
    EXPECT_TRUE(hints(R"({"$ref":"","type":"string"})").empty());
    EXPECT_TRUE(hints(R"({"$ref":"#/missing","type":"string"})").empty());
    // A non-string $ref is ignored and the sibling type is read instead.
    EXPECT_EQ(hints(R"({"$ref":5,"type":"string"})").at(""), hint(std::nullopt, 16));
    // The pointer segment a~1b is unescaped to the key a/b before lookup.
    EXPECT_EQ(hints(R"({"$ref":"#/$defs/a~1b","$defs":{"a/b":{"type":"null"}}})").at(""), hint(std::nullopt, 1));
}

TEST(XmlHints, CompositionTypes) {
    XmlHints got = hints(R"({"allOf":[{"type":"integer"}],"anyOf":[{"type":"string"}]})");
    // The root has no type of its own and ends with types 4 here, not 4 | 16, while each branch
    // also keeps its own hint at keyword/index.
    EXPECT_EQ(got.at("").types, 4);
    EXPECT_EQ(got.at("allOf/0").types, 4);
    EXPECT_EQ(got.at("anyOf/0").types, 16);
    // A type of the schema's own wins over what allOf gives.
    EXPECT_EQ(hints(R"({"type":"string","allOf":[{"type":"integer"}]})").at("").types, 16);
    // oneOf branches combine to 4 | 1 = 5, and the empty branch adds no bits.
    EXPECT_EQ(hints(R"({"oneOf":[{"type":"integer"},{"type":"null"},{}]})").at("").types, 5);
    got = hints(R"({"properties":{"p":{"anyOf":[{"xml":{"name":"q"}}]}}})");
    EXPECT_EQ(got.count(""), 0u);  // names inside a branch stay there
    EXPECT_EQ(got.at("p/anyOf/0").name, "q");
}

TEST(XmlHints, VisitBudget) {
    // 2^14 visits through references that fan out: the budget runs out and nothing is kept.
    std::string defs;
    // Each of d0..d13 has two properties that both refer to the next definition, so the paths
    // double at each level and 2^14 of them reach d14.
    for (int i = 0; i < 14; ++i)
        defs += "\"d" + std::to_string(i) + "\":{\"type\":\"object\",\"properties\":{\"a\":{\"$ref\":\"#/$defs/d" +
                std::to_string(i + 1) + "\"},\"b\":{\"$ref\":\"#/$defs/d" + std::to_string(i + 1) + "\"}}},";
    defs += "\"d14\":{\"type\":\"string\"}";
    EXPECT_TRUE(hints("{\"$ref\":\"#/$defs/d0\",\"$defs\":{" + defs + "}}").empty());
    // Just under the budget everything is kept.
    std::string wide = "{\"type\":\"object\",\"properties\":{";
    // 9998 string properties plus the root give 9999 hints, one per visit.
    for (int i = 0; i < 9998; ++i) wide += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":{\"type\":\"string\"}";
    wide += "}}";
    EXPECT_EQ(hints(wide).size(), 9999u);
    // A schema whose depth would overflow the walk is treated as exhausted, not crashed on.
    std::string deep;
    for (int i = 0; i < 3000; ++i) deep += "{\"items\":";
    deep += "{}";
    for (int i = 0; i < 3000; ++i) deep += "}";
    // The document nests 3000 levels, and parse_json is called with 4000 as its second argument,
    // so parsing succeeds, which the assertion checks before the walk.
    auto parsed = deririrore::value::parse_json(deep, 4000);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(xml::xml_hints_from_schema(*parsed).empty());
}

}  // namespace
