/*
 * Checks, against golden tables, which locations collect_keyword_targets records for a schema
 * under a given draft, and with what kind and polarity. Each test parses text with json and builds
 * a KeywordWalkState with new_keyword_walk_state from the same value and draft. It then calls
 * collect_keyword_targets with that value as both of its first two arguments and the empty
 * location, filling an EntryMap that golden renders as lines. The walk state is made before the
 * walk and read after it, which is how unknown dialect notes come out. Pre-set entries, forced
 * unsatisfiable locations, deep nesting and add_xml_string_type_targets each get a test of their
 * own.
 */
#include <gtest/gtest.h>

#include "../support/engine_test_support.hpp"
#include "golden.hpp"
#include "zavova/keyword_targets.hpp"

namespace {

using namespace zavova;
using enginetest::json;
using zavovatest::golden;
using Lines = std::vector<std::string>;

// Runs one walk from the root and returns its golden lines. unsatisfiable defaults to empty, so
// nothing is forced; a listed location, as in the dialect test below, comes out invalid-only. When
// notes is not null it gets a copy of the walk's unknown dialect notes, taken after the walk so it
// holds every note the walk made.
Lines collect(const char* schema, Draft draft, const LocationSet& unsatisfiable = {},
              std::vector<UnknownDialectNote>* notes = nullptr) {
    const auto value = json(schema);
    EntryMap entries;
    KeywordWalkState walk = new_keyword_walk_state(value, draft);
    // The empty string is the root's JSON Pointer, so recorded locations are full pointers such as
    // /properties/p.
    collect_keyword_targets(value, value, draft, unsatisfiable, walk, "", entries);
    if (notes != nullptr) *notes = walk.unknown_dialects;
    return golden(entries);
}

// One table row: name is streamed on failure to tell rows apart, and expected is compared whole,
// so order matters as well as content.
struct GoldenCase {
    const char* name;
    Draft draft;
    const char* schema;
    Lines expected;
};

TEST(KeywordTargets, GoldenTables) {
    const GoldenCase cases[] = {
        {"empty object", Draft::Draft202012, "{}", {"|S:V"}},
        {"false", Draft::Draft202012, "false", {"|S:I"}},
        {"draft 7 $ref hides its siblings",
         Draft::Draft7,
         R"({"definitions": {"d": {"type": "string"}}, "properties": {"p": {"$ref": "#/definitions/d", "type": "string"}}})",
         {"/definitions/d/type|K:B", "/definitions/d|S:B", "/properties/p/$ref|K:B", "/properties/p|S:B",
          "/properties|K:B", "|S:B"}},
        {"2020-12 $ref beside its siblings, in key order",
         Draft::Draft202012,
         R"({"$defs": {"d": {"type": "string"}}, "$ref": "#/$defs/d", "type": "string"})",
         {"/$defs/d/type|K:B", "/$defs/d|S:B", "/$ref|K:B", "/type|K:B", "|S:B"}},
        {"two references walk the target once",
         Draft::Draft202012,
         R"({"$defs": {"d": {"minimum": 1}}, "properties": {"a": {"$ref": "#/$defs/d"}, "b": {"$ref": "#/$defs/d"}}})",
         {"/$defs/d/minimum|K:B", "/$defs/d|S:B", "/properties/a/$ref|K:B", "/properties/a|S:B",
          "/properties/b/$ref|K:B", "/properties/b|S:B", "/properties|K:B", "|S:B"}},
        // A loop of bare references checks nothing: its closing reference is no target, and a way
        // into it always passes.
        {"a reference to its own schema",
         Draft::Draft202012,
         R"({"$defs": {"n": {"$ref": "#/$defs/n"}}, "$ref": "#/$defs/n"})",
         {"/$defs/n/$ref|U:reference_loop", "/$defs/n|S:B", "/$ref|K:V", "|S:B"}},
        {"a loop through two bare references",
         Draft::Draft202012,
         R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "properties": {"p": {"$ref": "#/$defs/a"}}})",
         {"/$defs/a/$ref|U:reference_loop", "/$defs/a|S:B", "/properties/p/$ref|K:V", "/properties/p|S:B",
          "/properties|K:B", "|S:B"}},
        {"draft 7 siblings of $ref do not break the loop",
         Draft::Draft7,
         R"({"definitions": {"a": {"$ref": "#/definitions/b", "type": "string"}, "b": {"$ref": "#/definitions/a"}}, "items": {"$ref": "#/definitions/a"}})",
         {"/definitions/a/$ref|U:reference_loop", "/definitions/a|S:B", "/items/$ref|K:V", "/items|S:B", "|S:B"}},
        {"2020-12 siblings of $ref stay checked, the way back to them does not",
         Draft::Draft202012,
         R"({"$defs": {"a": {"$ref": "#/$defs/b", "type": "string"}, "b": {"$ref": "#/$defs/a"}}, "items": {"$ref": "#/$defs/a"}})",
         {"/$defs/a/$ref|U:reference_loop", "/$defs/a/type|K:B", "/$defs/a|S:B", "/items/$ref|K:B", "/items|S:B",
          "|S:B"}},
        {"reference to a vacuous target",
         Draft::Draft202012,
         R"({"$defs": {"e": {}}, "items": {"$ref": "#/$defs/e"}})",
         {"/$defs/e|S:V", "/items/$ref|K:V", "/items|S:B", "|S:B"}},
        {"unresolved reference", Draft::Draft202012, R"({"$ref": "other.json#/x"})", {"/$ref|K:B", "|S:B"}},
        {"enum items",
         Draft::Draft202012,
         R"({"enum": ["a", 1, null]})",
         {"/enum/0|L:V", "/enum/1|L:V", "/enum/2|L:V", "/enum|K:B", "|S:B"}},
        {"type list of every type",
         Draft::Draft202012,
         R"({"type": ["null", "boolean", "number", "string", "array", "object"]})",
         {"/type/0|L:V", "/type/1|L:V", "/type/2|L:V", "/type/3|L:V", "/type/4|L:V", "/type/5|L:V", "/type|K:V",
          "|S:B"}},
        {"type list of some types, items of any kind",
         Draft::Draft202012,
         R"({"type": ["string", 3]})",
         {"/type/0|L:V", "/type/1|L:V", "/type|K:B", "|S:B"}},
        {"type as one string", Draft::Draft202012, R"({"type": "string"})", {"/type|K:B", "|S:B"}},
        {"required names",
         Draft::Draft202012,
         R"({"required": ["a", "b"]})",
         {"/required/0|L:B", "/required/1|L:B", "/required|K:B", "|S:B"}},
        {"examples under draft 6",
         Draft::Draft6,
         R"({"examples": [1, 2, 3]})",
         {"/examples/0|E", "/examples/1|E", "/examples/2|E", "|S:V"}},
        {"examples under draft 4", Draft::Draft4, R"({"examples": [1, 2, 3]})", {"|S:V"}},
        {"example and default", Draft::Draft4, R"({"default": 1, "example": 2})", {"/default|E", "/example|E", "|S:V"}},
        {"additionalProperties false and true",
         Draft::Draft202012,
         R"({"properties": {"a": {"additionalProperties": false}, "b": {"additionalProperties": true}}})",
         {"/properties/a/additionalProperties|S:I", "/properties/a|S:B", "/properties/b/additionalProperties|K:V",
          "/properties/b|S:V", "/properties|K:B", "|S:B"}},
        {"not",
         Draft::Draft202012,
         R"({"allOf": [{"not": {}}, {"not": {"type": "string"}}]})",
         {"/allOf/0/not|K:I", "/allOf/0|S:I", "/allOf/1/not/type|K:B", "/allOf/1/not|S:B", "/allOf/1|S:B", "/allOf|K:B",
          "|S:B"}},
        {"dependencies",
         Draft::Draft7,
         R"({"dependencies": {"a": ["b"], "c": {"required": ["d"]}}})",
         {"/dependencies/a/0|L:B", "/dependencies/a|L:B", "/dependencies/c/required/0|L:B",
          "/dependencies/c/required|K:B", "/dependencies/c|S:B", "/dependencies|K:B", "|S:B"}},
        {"content keywords",
         Draft::Draft7,
         R"({"contentMediaType": "a/b", "contentEncoding": "base64"})",
         {"/contentEncoding|K:B", "/contentMediaType|K:B", "|S:B"}},
        {"content keywords as annotations",
         Draft::Draft202012,
         R"({"contentMediaType": "a/b", "contentSchema": {}})",
         {"/contentMediaType|U:annotation", "/contentSchema|U:annotation", "|S:B"}},
        {"keywords a draft does not know",
         Draft::Draft6,
         R"({"if": {"type": "string"}, "const": 1})",
         {"/const|K:B", "|S:B"}},
        {"pass-only and fail-only values",
         Draft::Draft202012,
         R"({"uniqueItems": false, "exclusiveMinimum": 1, "format": "byte", "pattern": "^[\\s\\S]*$", "nullable": true,
             "maxLength": 3})",
         {"/exclusiveMinimum|K:B", "/format|K:V", "/maxLength|K:B", "/nullable|K:V", "/pattern|K:V", "/uniqueItems|K:V",
          "|S:B"}},
        {"an unsatisfiable pattern", Draft::Draft202012, R"({"pattern": "a^"})", {"/pattern|K:I", "|S:B"}},
        {"anyOf with a vacuous branch",
         Draft::Draft202012,
         R"({"anyOf": [{}, {"type": "string"}]})",
         {"/anyOf/0|S:V", "/anyOf/1/type|K:B", "/anyOf/1|S:B", "/anyOf|K:V", "|S:V"}},
    };
    // Each row builds its own value and entry map, so no entry carries over from one row to the
    // next.
    for (const auto& c : cases) EXPECT_EQ(collect(c.schema, c.draft), c.expected) << c.name;
}

// A YAML document may write the integer zero as +0 or 00; 0.0 is not the integer 0.
TEST(KeywordTargets, MinimumZeroAsWritten) {
    using deririrore::value::Value;
    using deririrore::value::ValueBuilderAccess;
    // b and d start from ordinary numbers that are then overwritten with the number texts +0 and
    // 00 through trusted_number, which JSON text could not hold. The expected lines treat both
    // like a's minLength 0 (K:V), while c's 0.0 stays K:B.
    auto schema = json(R"({"properties": {"a": {"minLength": 0}, "b": {"minItems": 1}, "c": {"minLength": 0.0},
                                          "d": {"minProperties": 1}}})");
    // The properties and both members exist in the text above, so find_mut's results are used
    // without checks.
    schema.find_mut("properties")
        ->find_mut("b")
        ->insert_or_assign("minItems", ValueBuilderAccess::trusted_number("+0"));
    schema.find_mut("properties")
        ->find_mut("d")
        ->insert_or_assign("minProperties", ValueBuilderAccess::trusted_number("00"));
    EntryMap entries;
    KeywordWalkState walk = new_keyword_walk_state(schema, Draft::Draft202012);
    collect_keyword_targets(schema, schema, Draft::Draft202012, {}, walk, "", entries);
    const Lines min_length = golden(entries);
    const Lines expected = {"/properties/a/minLength|K:V",
                            "/properties/a|S:B",
                            "/properties/b/minItems|K:V",
                            "/properties/b|S:B",
                            "/properties/c/minLength|K:B",
                            "/properties/c|S:B",
                            "/properties/d/minProperties|K:V",
                            "/properties/d|S:B",
                            "/properties|K:B",
                            "|S:B"};
    EXPECT_EQ(min_length, expected);
}

// /minLength is set valid-only before the walk. The walk adds /type and the root but leaves that
// entry at K:V, so an existing entry keeps its kind; the root still reads S:B.
TEST(KeywordTargets, EarlierEntriesKeepTheirKind) {
    const auto schema = json(R"({"type": "string", "minLength": 1})");
    EntryMap entries;
    entries.set("/minLength", EntryKind::keyword(Polarity::ValidOnly));
    KeywordWalkState walk = new_keyword_walk_state(schema, Draft::Draft202012);
    collect_keyword_targets(schema, schema, Draft::Draft202012, {}, walk, "", entries);
    EXPECT_EQ(golden(entries), (Lines{"/minLength|K:V", "/type|K:B", "|S:B"}));
}

// /properties/a is forced unsatisfiable and reads S:I, while b, which references the same
// definition, stays S:B, so the forcing follows the location and not the target. The unknown
// $schema at /$defs/d gives a single note carrying the walk's draft, though two references reach
// it. The $schema at c gives no note, and c reads S:V.
TEST(KeywordTargets, UnsatisfiableLocationsAndUnknownDialects) {
    std::vector<UnknownDialectNote> notes;
    const Lines lines = collect(
        R"({"$defs": {"d": {"$schema": "https://example.com/mine", "type": "string"}},
            "properties": {"a": {"$ref": "#/$defs/d"}, "b": {"$ref": "#/$defs/d"},
                           "c": {"$schema": "https://spec.openapis.org/oas/3.1/dialect/base"}}})",
        Draft::Draft202012, LocationSet{"/properties/a"}, &notes);
    EXPECT_EQ(lines,
              (Lines{"/$defs/d/type|K:B", "/$defs/d|S:B", "/properties/a/$ref|K:B", "/properties/a|S:I",
                     "/properties/b/$ref|K:B", "/properties/b|S:B", "/properties/c|S:V", "/properties|K:B", "|S:B"}));
    // ASSERT ends the test here, so notes[0] is never read from an empty vector.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (UnknownDialectNote{"/$defs/d", "https://example.com/mine", Draft::Draft202012}));
}

// 500 nested items wrappers around {} give one subschema entry per level plus the innermost, 501
// in all, and the root's entry is the last in the map.
TEST(KeywordTargets, DeepDocumentsAreWalkedWithoutRecursion) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += R"({"items":)";
    text += "{}";
    for (int i = 0; i < 500; ++i) text += "}";
    const auto schema = json(text);
    EntryMap entries;
    KeywordWalkState walk = new_keyword_walk_state(schema, Draft::Draft202012);
    collect_keyword_targets(schema, schema, Draft::Draft202012, {}, walk, "", entries);
    EXPECT_EQ(entries.size(), 501u);
    EXPECT_EQ(entries.location(entries.size() - 1), "");
}

// add_xml_string_type_targets runs without a walk and marks type keywords valid-only. The member
// a/b is escaped to a~1b as JSON Pointer requires. r's type beside a $ref and the integer branch
// of anyOf get no entry, and no subschema entries appear at all.
TEST(KeywordTargets, XmlStringTypes) {
    const auto schema = json(R"({
        "$defs": {"s": {"type": "string"}},
        "properties": {"a/b": {"type": "string"}, "r": {"$ref": "#/$defs/s", "type": "string"}},
        "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}
    })");
    EntryMap entries;
    add_xml_string_type_targets(schema, entries);
    EXPECT_EQ(golden(entries), (Lines{"/properties/a~1b/type|K:V", "/$defs/s/type|K:V", "/items/anyOf/0/type|K:V"}));
}

}  // namespace
