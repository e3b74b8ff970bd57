/*
 * Checks the annotated listing of a schema: the schema written as indented JSON text, one line per
 * opening, member or closing, with each line carrying the coverage entry registered at its JSON
 * pointer location, if there is one. The tests build a CoverageState from a list of locations and
 * kinds, then compare the text with expected layouts that leave out documentation, vendor
 * extensions and examples covered by an example entry. The located variants add one location per
 * line. Listing the schema without its component maps, or one component on its own, must give the
 * same lines, locations and entries as the matching part of the whole listing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/json.hpp"
#include "zavova/annotated_listing.hpp"

namespace {

using deririrore::value::Value;
using namespace zavova;

// Reports unparsable text as a non-fatal failure that names the text, then unwraps the result.
Value parse(std::string_view text) {
    auto parsed = deririrore::value::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return std::move(parsed).value();
}

// Puts a newline after every line, including the last, so an empty listing compares as the empty
// string, as in the root-example case.
std::string listing_text(const std::vector<AnnotatedLine>& lines) {
    std::string out;
    for (const auto& line : lines) out += line.text + "\n";
    return out;
}

// One entry to register: its JSON pointer location, its kind and the passed count to preset.
struct Registered {
    std::string location;
    EntryKind kind;
    std::uint64_t passed = 0;
};

// ensure registers each location, and then its passed counter is written through mutable_find.
CoverageState state_with(std::initializer_list<Registered> entries) {
    CoverageState state;
    for (const auto& e : entries) {
        state.entries.ensure(e.location, e.kind);
        state.entries.mutable_find(e.location)->passed = e.passed;
    }
    return state;
}

// A keyword entry that needs both polarities, used where the kind does not matter to the test.
const EntryKind kBoth = EntryKind::keyword(Polarity::Both);

TEST(AnnotatedListing, LayoutAndLeftOutLines) {
    struct Case {
        const char* name;
        const char* schema;
        std::initializer_list<Registered> entries;
        const char* expected;
    };
    // Each case compares the whole text. Indentation is two spaces per level and members appear in
    // byte order, so $ref comes before properties and type because $ sorts before letters.
    // Description, x- extensions other than x-nullable, the discriminator value and uncovered
    // titles are left out. A member named like these under properties or components is still
    // listed, and an example entry hides the value at its location and everything under it.
    const Case cases[] = {
        {"boolean root", "true", {}, "true\n"},
        {"empty object", "{}", {}, "{}\n"},
        {"description left out", R"({"type": "string", "description": "d"})", {}, "{\n  \"type\": \"string\"\n}\n"},
        {"a left-out last member leaves the comma of the member before",
         R"({"type": "string", "x-doc": "d"})",
         {},
         "{\n  \"type\": \"string\",\n}\n"},
        {"members in byte order",
         R"({"type": "object", "properties": {}, "$ref": "#/x"})",
         {},
         "{\n  \"$ref\": \"#/x\",\n  \"properties\": {},\n  \"type\": \"object\"\n}\n"},
        {"vendor extension and all under it left out; x-nullable and a property named x-id kept",
         R"({"properties": {"x-id": {"type": "integer"}}, "x-extra": {"a": [1, 2]}, "x-nullable": true})",
         {},
         "{\n  \"properties\": {\n    \"x-id\": {\n      \"type\": \"integer\"\n    }\n  },\n"
         "  \"x-nullable\": true\n}\n"},
        {"discriminator value left out, a property of that name kept",
         R"({"discriminator": {"propertyName": "k"}, "properties": {"discriminator": true}})",
         {},
         "{\n  \"properties\": {\n    \"discriminator\": true\n  }\n}\n"},
        {"examples and its items left out without entries",
         R"({"examples": [1, {"a": 2}], "type": "integer"})",
         {},
         "{\n  \"type\": \"integer\"\n}\n"},
        {"nested arrays indent two more per level",
         R"({"enum": [[1, 2], 3]})",
         {},
         "{\n  \"enum\": [\n    [\n      1,\n      2\n    ],\n    3\n  ]\n}\n"},
        {"example values and default listed when no entry counts examples",
         R"({"default": 1, "example": {"a": 1}})",
         {},
         "{\n  \"default\": 1,\n  \"example\": {\n    \"a\": 1\n  }\n}\n"},
        {"an example entry hides its member and whole value",
         R"({"example": {"a": [1]}, "type": "object"})",
         {{"/example", EntryKind::example()}},
         "{\n  \"type\": \"object\"\n}\n"},
        {"an example entry under properties hides only that value",
         R"({"properties": {"a": {"default": 3, "type": "integer"}}})",
         {{"/properties/a/default", EntryKind::example()}},
         "{\n  \"properties\": {\n    \"a\": {\n      \"type\": \"integer\"\n    }\n  }\n}\n"},
        {"an example entry at the root hides everything", R"({"type": "integer"})", {{"", EntryKind::example()}}, ""},
        {"properties and components named like documentation or extensions are listed",
         R"({"components": {"schemas": {"x-Id": {"type": "integer"}}}, "properties": {"description": {"type": "string"}, "title": true}})",
         {},
         "{\n  \"components\": {\n    \"schemas\": {\n      \"x-Id\": {\n        \"type\": \"integer\"\n      }\n    "
         "}\n  },\n"
         "  \"properties\": {\n    \"description\": {\n      \"type\": \"string\"\n    },\n    \"title\": true\n  "
         "}\n}\n"},
        {"a title with an entry is kept", R"({"title": "t"})", {{"/title", kBoth}}, "{\n  \"title\": \"t\"\n}\n"},
        {"string escapes", "[\"a\\tb\\\"c\\u0001/\\u00e9\"]", {}, "[\n  \"a\\tb\\\"c\\u0001/\xc3\xa9\"\n]\n"},
    };
    for (const auto& c : cases) {
        const Value schema = parse(c.schema);
        const CoverageState state = state_with(c.entries);
        EXPECT_EQ(listing_text(write_annotated_schema(schema, state)), c.expected) << c.name;
    }
}

TEST(AnnotatedListing, LinesCarryTheEntryOfTheirLocation) {
    // Property a/b is written as-is in the text, but its location escapes the slash as ~1, so the
    // entry at /properties/a~1b/minimum lands on the minimum line.
    const Value schema = parse(R"({"items": [{"type": "string"}], "properties": {"a/b": {"minimum": 1}}})");
    const CoverageState state = state_with({
        {"", EntryKind::subschema(Polarity::Both), 1},
        {"/items/0", kBoth, 2},
        {"/items/0/type", kBoth, 3},
        {"/properties/a~1b/minimum", EntryKind::keyword(Polarity::ValidOnly), 4},
    });
    const auto lines = write_annotated_schema(schema, state);
    struct Expect {
        const char* text;
        int passed;  // -1: no entry
    };
    // The opening and closing lines of a value both carry the entry of its location: passed 1 on
    // the root's braces and 2 on those of items/0. Lines whose location has no entry, such as
    // /items and /properties, carry none.
    const Expect expected[] = {
        {"{", 1},
        {"  \"items\": [", -1},
        {"    {", 2},
        {"      \"type\": \"string\"", 3},
        {"    }", 2},
        {"  ],", -1},
        {"  \"properties\": {", -1},
        {"    \"a/b\": {", -1},
        {"      \"minimum\": 1", 4},
        {"    }", -1},
        {"  }", -1},
        {"}", 1},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << listing_text(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        if (expected[i].passed < 0) {
            EXPECT_FALSE(lines[i].entry) << i;
        } else {
            ASSERT_TRUE(lines[i].entry) << i;
            EXPECT_EQ(lines[i].entry->passed, std::uint64_t(expected[i].passed)) << i;
        }
    }
    // Index 8 is the minimum line, and its kind is checked as well as its count.
    EXPECT_EQ(lines[8].entry->kind, EntryKind::keyword(Polarity::ValidOnly));

    // The located listing gives the same lines plus one location per line, and a closing line
    // repeats the location of its opening line.
    const LocatedListing located = write_located_schema(schema, state);
    const std::vector<std::string> locations = {"",
                                                "/items",
                                                "/items/0",
                                                "/items/0/type",
                                                "/items/0",
                                                "/items",
                                                "/properties",
                                                "/properties/a~1b",
                                                "/properties/a~1b/minimum",
                                                "/properties/a~1b",
                                                "/properties",
                                                ""};
    EXPECT_EQ(located.locations, locations);
    EXPECT_EQ(located.lines.size(), lines.size());
}

TEST(AnnotatedListing, DeepNestingIsListedWhole) {
    // Every line repeats its indentation, so the text grows with the square of the depth.
    constexpr int kDepth = 3000;
    // Builds {"not": {"not": ... 1}} 3000 levels deep, from the inside out.
    Value v = Value::number("1");
    for (int i = 0; i < kDepth; ++i) {
        Value wrap = Value::object();
        wrap.insert_or_assign("not", std::move(v));
        v = std::move(wrap);
    }
    const auto lines = write_annotated_schema(v, CoverageState{});
    // There is 1 root opening line, 2999 "not": { lines, 1 innermost "not": 1 line and 3000
    // closing braces, so 6001 = 2 * 3000 + 1 lines, and the innermost line is at index 3000
    // indented 2 * 3000 spaces.
    ASSERT_EQ(lines.size(), std::size_t(2 * kDepth + 1));
    EXPECT_EQ(lines[kDepth].text, std::string(2 * kDepth, ' ') + "\"not\": 1");
}

// True for /components or /definitions itself or any location under them; checking the next byte
// keeps a key such as /componentsX out. All of /components counts, not only its schemas.
bool in_maps(std::string_view location) {
    for (const std::string_view root : {std::string_view("/components"), std::string_view("/definitions")}) {
        if (location.starts_with(root) && (location.size() == root.size() || location[root.size()] == '/')) return true;
    }
    return false;
}

// Listing a component on its own, or the schema without its component maps, gives the lines the
// whole listing gives for them: same lines, entries and locations, texts indented from the value.
TEST(AnnotatedListing, PartsReadAsTheWholeListing) {
    struct Case {
        const char* name;
        const char* schema;
        std::initializer_list<Registered> entries;
    };
    const Case cases[] = {
        {"components between members, documentation and examples left out",
         R"({"allOf": [{"$ref": "#/components/schemas/A"}], "components": {"schemas": {
             "A": {"type": "object", "description": "d", "x-v": 1, "properties": {
                 "title": {"type": "string", "example": "t"}, "n": {"minimum": 1, "examples": [1]}}},
             "B": true, "C": {}}}, "type": "object"})",
         {{"", EntryKind::subschema(Polarity::Both), 1},
          {"/allOf/0", kBoth, 0},
          {"/components/schemas/A", EntryKind::subschema(Polarity::Both), 2},
          {"/components/schemas/A/type", kBoth, 3},
          {"/components/schemas/A/properties/title/example", EntryKind::example(), 1},
          {"/components/schemas/A/properties/n/minimum", EntryKind::keyword(Polarity::InvalidOnly), 4},
          {"/type", kBoth, 5}}},
        {"maps first and last",
         R"({"components": {"schemas": {"A": {"type": "string"}}}, "definitions": {
             "D": {"items": [{"type": "integer"}], "not": {"$ref": "#/definitions/D"}}}})",
         {{"/definitions/D/items/0/type", kBoth, 1}, {"/components/schemas/A/type", kBoth, 2}}},
        {"maps alone, other component sections",
         R"({"components": {"parameters": {"p": {"in": "query"}}, "schemas": {"a~b/c": {"const": 1}}}})",
         {{"/components/schemas/a~0b~1c/const", kBoth, 1}}},
        {"a component's example hides it",
         R"({"$ref": "#/definitions/E", "definitions": {"E": {"type": "string"}}})",
         {{"/definitions/E", EntryKind::example(), 0}, {"/definitions/E/type", kBoth, 1}}},
    };
    for (const auto& c : cases) {
        const Value schema = parse(c.schema);
        const CoverageState state = state_with(c.entries);
        const LocatedListing whole = write_located_schema(schema, state);

        // The listing without maps must equal the whole listing with every map location dropped,
        // in the same order.
        const LocatedListing own = write_located_schema_without_component_maps(schema, state);
        std::vector<std::string> texts, locations;
        for (std::size_t i = 0; i < whole.lines.size(); ++i) {
            if (in_maps(whole.locations[i])) continue;
            texts.push_back(whole.lines[i].text);
            locations.push_back(whole.locations[i]);
        }
        EXPECT_EQ(own.locations, locations) << c.name;
        std::vector<std::string> own_texts;
        for (const auto& line : own.lines) own_texts.push_back(line.text);
        EXPECT_EQ(own_texts, texts) << c.name;

        // Each member of components/schemas and of definitions is then listed on its own with
        // write_located_member, which is given the member's key path.
        for (const std::vector<std::string>& path :
             {std::vector<std::string>{"components", "schemas"}, std::vector<std::string>{"definitions"}}) {
            const Value* map = schema.find(path[0]);
            // Only the two-key path descends into schemas, and a schema that lacks either map
            // skips that path.
            if (map != nullptr && path.size() == 2) map = map->find(path[1]);
            if (map == nullptr) continue;
            for (const auto& member : map->as_object()) {
                std::vector<std::string> at = path;
                at.push_back(member.key);
                // Escapes each key while building the member's pointer, so a~b/c becomes a~0b~1c,
                // as in the whole listing's locations.
                std::string pointer;
                for (const std::string& key : at) {
                    pointer += '/';
                    deririrore::referencing::push_pointer_segment(pointer, key);
                }
                const LocatedListing part = write_located_member(member.value, state, at);
                std::vector<std::size_t> mine;
                // Collects the lines of the whole listing at the member's pointer or below it; the
                // trailing slash keeps a sibling such as /definitions/DE out of /definitions/D.
                for (std::size_t i = 0; i < whole.locations.size(); ++i) {
                    const std::string& l = whole.locations[i];
                    if (l == pointer || l.starts_with(pointer + "/")) mine.push_back(i);
                }
                const std::string label = std::string(c.name) + " " + pointer;
                ASSERT_EQ(part.lines.size(), mine.size()) << label << "\n" << listing_text(part.lines);
                for (std::size_t k = 0; k < mine.size(); ++k) {
                    const AnnotatedLine& expected = whole.lines[mine[k]];
                    EXPECT_EQ(part.locations[k], whole.locations[mine[k]]) << label << " " << k;
                    EXPECT_EQ(part.lines[k].entry.has_value(), expected.entry.has_value()) << label << " " << k;
                    if (part.lines[k].entry && expected.entry) {
                        EXPECT_EQ(part.lines[k].entry->passed, expected.entry->passed) << label << " " << k;
                    }
                    if (part.locations[k] == pointer) continue;  // the value's own lines have no key or comma
                    // A member's text lacks the indentation the whole listing adds for its depth,
                    // two spaces per path key, so a member at components/schemas/A loses six.
                    EXPECT_EQ(part.lines[k].text, expected.text.substr(2 * at.size())) << label << " " << k;
                }
            }
        }
    }
}

}  // namespace
