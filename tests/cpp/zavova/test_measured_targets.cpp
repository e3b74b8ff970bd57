/*
 * Tests the measured side of target collection. measure_path_parameter and build_coverage_state
 * turn a schema into a CoverageState whose entries, after polarities are lifted from keywords to
 * their enclosing subschemas, are compared as golden lines. The readers those builds rely on are
 * also checked on their own: compute_schema_type_mask, declared_properties and declared_part,
 * expects_digit_strings, add_root_string_type_targets and NamedNumbers with its step budget.
 * declared_properties and declared_part share a Readings object that a do/while loop steps through
 * one branch combination at a time. Test subclasses of SatisfiabilityAnalysis and NamePatterns
 * plug fixed answers into the builder and into the member lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/engine_test_support.hpp"
#include "golden.hpp"
#include "zavova/measured_targets.hpp"

namespace {

using namespace zavova;
using enginetest::json;
using zavovatest::golden;
using Lines = std::vector<std::string>;

// Measures a schema as a path parameter and returns the golden lines of the state's entries;
// removed is passed through unchanged. A failed measurement records a failure naming the schema
// and returns no lines, so the caller's comparison fails too instead of dereferencing an empty
// result.
Lines path_entries(const char* schema, Draft draft = Draft::Draft202012, std::vector<std::string> removed = {}) {
    const auto value = json(schema);
    auto measured = measure_path_parameter(value, draft, removed);
    EXPECT_TRUE(measured) << schema;
    if (!measured) return {};
    return golden(measured->holder.state->entries);
}

// Polarity here depends on what one path segment may hold. As the rows show, minLength 1 and the
// patterns ^[^/]+$, [^/]* and [^\/]+ read K:V and lift the root to S:V. minLength 2, [^/]{1,}, a
// pattern needing a trailing x, and minItems written as the string "1" read K:B, and the root
// stays S:B.
TEST(MeasuredTargets, PathParameterEntries) {
    struct Case {
        const char* schema;
        Lines expected;
    } cases[] = {
        {R"({"type": "string", "minLength": 1})", {"/minLength|K:V", "/type|K:V", "|S:V"}},
        {R"({"type": "string", "minLength": 2})", {"/type|K:V", "/minLength|K:B", "|S:B"}},
        {R"({"type": "string", "pattern": "^[^/]+$"})", {"/pattern|K:V", "/type|K:V", "|S:V"}},
        {R"({"type": "string", "pattern": "[^/]*"})", {"/pattern|K:V", "/type|K:V", "|S:V"}},
        {R"({"type": "string", "pattern": "[^\\/]+"})", {"/pattern|K:V", "/type|K:V", "|S:V"}},
        {R"({"type": "string", "pattern": "[^/]{1,}"})", {"/type|K:V", "/pattern|K:B", "|S:B"}},
        {R"({"type": "string", "pattern": "^[^/]+x$"})", {"/type|K:V", "/pattern|K:B", "|S:B"}},
        {R"({"$ref": "#/$defs/id", "$defs": {"id": {"type": "string", "minLength": 1}}})",
         // Lifting follows locations, and the reference's target is not below "/$ref".
         {"/$defs/id/minLength|K:V", "/$defs/id/type|K:V", "/$defs/id|S:V", "/$ref|K:B", "|S:B"}},
        {R"({"$ref": "#/$defs/missing", "minLength": 1})", {"/$ref|K:B", "/minLength|K:B", "|S:B"}},
        // A reference to its own schema checks nothing: no target.
        {R"({"$ref": "#", "minLength": 1})", {"/$ref|U:reference_loop", "/minLength|K:B", "|S:B"}},
        {R"({"type": "string", "nullable": false})", {"/type|K:V", "/nullable|K:V", "|S:V"}},
        {R"({"type": "array", "minItems": 1, "items": {"type": "integer"}})",
         {"/type|K:V", "/minItems|K:V", "/items/type|K:B", "/items|S:B", "|S:B"}},
        {R"({"type": "array", "minItems": "1"})", {"/type|K:V", "/minItems|K:B", "|S:B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(path_entries(c.schema), c.expected) << c.schema;
}

// With /pattern listed as removed, the invalid pattern ( is recorded as U:invalid_pattern. The
// root is still S:B because maxLength 3 reads K:B.
TEST(MeasuredTargets, RemovedPatternTakesItsEntrysPlace) {
    const Lines lines =
        path_entries(R"({"type": "string", "pattern": "(", "maxLength": 3})", Draft::Draft202012, {"/pattern"});
    EXPECT_EQ(lines, (Lines{"/type|K:V", "/maxLength|K:B", "/pattern|U:invalid_pattern", "|S:B"}));
}

// The schema is measured under Draft4 although $schema names 2020-12: state.draft keeps the draft
// passed in, and declared_dialect keeps the $schema text. use_count of 1 shows the holder shares
// its state with no other owner.
TEST(MeasuredTargets, StateFields) {
    const auto schema = json(R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "integer"})");
    auto measured = measure_path_parameter(schema, Draft::Draft4, {});
    ASSERT_TRUE(measured);
    const CoverageState& state = *measured->holder.state;
    EXPECT_EQ(state.declared_dialect, "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(state.draft, Draft::Draft4);
    EXPECT_FALSE(state.unsatisfiable);
    EXPECT_FALSE(state.analysis_error);
    EXPECT_EQ(state.covered_prefix, 0u);
    EXPECT_FALSE(state.all_covered);
    EXPECT_EQ(measured->holder.state.use_count(), 1);
    EXPECT_EQ(measured->holder.label_slot_base, kNoLabelSlot);
    EXPECT_EQ(measured->decode_spec, (DecodeSpec{0, 1, DecodeMode::Typed, 0, 4}));

    // The draft-04 URI, which matches the requested draft, and an unknown URI both leave
    // declared_dialect empty.
    for (const char* same : {R"({"$schema": "http://json-schema.org/draft-04/schema#"})",
                             R"({"$schema": "https://example.com/custom"})"}) {
        const auto other = json(same);
        EXPECT_FALSE(measure_path_parameter(other, Draft::Draft4, {})->holder.state->declared_dialect) << same;
    }
    // A type given as a number makes the measurement fail with WrongTypeField instead of producing
    // a state.
    const auto bad = json(R"({"type": 5})");
    auto failed = measure_path_parameter(bad, Draft::Draft202012, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), WrongTypeField{});
}

// The rows fix the mask bits: null 1, boolean 2, integer 4, number 8, string 16, array 32, and 127
// for a schema that admits everything. Worked rows: ["string","null"] is 16+1 = 17; enum [1,"a"]
// is 8+16 = 24; allOf of string and integer meet in nothing, 0; oneOf [] gives 0. nullable or
// x-nullable true adds the null bit, so integer becomes 5. A bad type anywhere, even inside one
// anyOf branch, fails the whole computation.
TEST(MeasuredTargets, TypeMask) {
    struct Case {
        const char* schema;
        int mask;  // -1: fails
    } cases[] = {
        {R"({"type": "integer"})", 4},
        {R"({"type": ["string", "null"]})", 17},
        {R"({"type": ["integer", "file"]})", 16},
        {R"({"type": "file"})", 16},
        {R"({"anyOf": [{"type": "integer"}, {"type": "string"}]})", 20},
        {R"({"oneOf": []})", 0},
        {R"({"anyOf": {}})", 127},
        // Number admits integers: the two meet in integer.
        {R"({"allOf": [{"type": "number"}, {"type": "integer"}]})", 4},
        {R"({"allOf": [{"type": "integer"}, {"type": ["number", "string"]}]})", 4},
        {R"({"allOf": [{"type": "number"}]})", 8},
        {R"({"allOf": [{"type": "string"}, {"type": "integer"}]})", 0},
        {R"({"enum": [1, "a"]})", 24},
        {R"({"const": null})", 1},
        {"{}", 127},
        {"true", 127},
        {R"({"type": 5})", -1},
        {R"({"anyOf": [{"type": "string"}, {"type": {}}]})", -1},
        {R"({"$ref": "#/$defs/a", "$defs": {"a": {"type": "boolean"}}})", 2},
        // The compile's null marker, read beside the `type` it restored.
        {R"({"type": "integer", "nullable": true})", 5},
        {R"({"type": ["string"], "x-nullable": true})", 17},
        {R"({"allOf": [{"type": "integer", "nullable": true}, {"type": ["integer", "null"]}]})", 5},
    };
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        // The document is passed twice, once as the root that references resolve against and once
        // as the schema to read.
        auto mask = compute_schema_type_mask(v, v);
        if (c.mask < 0) {
            EXPECT_FALSE(mask) << c.schema;
        } else {
            ASSERT_TRUE(mask) << c.schema;
            EXPECT_EQ(*mask, c.mask) << c.schema;
        }
    }
    // A reference chain that never ends, and branches that double at every level, stay bounded.
    std::string text = R"({"$defs": {)";
    for (int i = 0; i < 40; ++i) {
        const std::string next = "\"#/$defs/d" + std::to_string(i + 1) + "\"";
        text += "\"d" + std::to_string(i) + "\": {\"anyOf\": [{\"$ref\": " + next + "}, {\"$ref\": " + next + "}]},";
    }
    text += R"("d40": {"type": "string"}}, "$ref": "#/$defs/d0"})";
    const auto doubling = json(text);
    EXPECT_EQ(*compute_schema_type_mask(doubling, doubling), 127);  // cut at depth 32
    // A schema whose $ref points at its own root admits everything, and follow_local_refs on it
    // stops at the root pointer instead of looping.
    const auto loop = json(R"({"$ref": "#"})");
    EXPECT_EQ(*compute_schema_type_mask(loop, loop), 127);
    EXPECT_EQ(follow_local_refs(loop, loop).pointer, "");
}

// A branch that declares no members imposes nothing on them: the others still agree.
TEST(MeasuredTargets, DeclaredPropertiesSkipBranchesWithoutMembers) {
    struct Case {
        const char* schema;
        std::vector<std::string> names;
    } cases[] = {
        {R"({"anyOf": [{"not": {"required": ["a"]}}, {"properties": {"a": {"type": "integer"}}}]})", {"a"}},
        {R"({"oneOf": [{}, {"maxProperties": 2}, {"$ref": "#/$defs/n"}, {"properties": {"a": {}, "b": {}}}],
             "$defs": {"n": {"properties": {"a": {}}}}})",
         {"a", "b"}},
    };
    // First row: the branch under not declares no members, so only the second branch's a counts.
    // Second row: the empty branch, the maxProperties branch, the reference resolving to
    // properties {a} and the branch with {a, b} together give a and b, in name order.
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        Readings readings;
        const DeclaredProperties declared = declared_properties(v, v, readings);
        std::vector<std::string> names;
        for (const auto& member : declared.members) names.emplace_back(member.first);
        EXPECT_TRUE(declared.declares) << c.schema;
        EXPECT_EQ(names, c.names) << c.schema;
        EXPECT_FALSE(readings.branched()) << c.schema;  // written alike: no choice to make
    }
}

// Each reading of a schema's members, as "name:type-mask" entries in name order.
static std::vector<std::vector<std::string>> member_readings(const Value& v) {
    std::vector<std::vector<std::string>> out;
    Readings readings;
    // Each pass reads members under the current combination; next moves to the following one and
    // the loop ends when it returns false, so a schema without disagreeing branches is read once.
    do {
        std::vector<std::string> reading;
        for (const auto& [name, schema] : declared_properties(v, v, readings).members)
            reading.push_back(std::string(name) + ":" + std::to_string(*compute_schema_type_mask(v, *schema)));
        out.push_back(reading);
    } while (readings.next());
    return out;
}

// Where union branches type a member differently, each reading takes one branch's; readings of two
// such unions combine. Members that only one branch declares are declared in every reading.
TEST(MeasuredTargets, DeclaredPropertiesReadingsOfDisagreeingBranches) {
    using Reading = std::vector<std::string>;
    // Third row: the outer properties keep t as string in every reading, so the branch typing t as
    // integer opens no choice, while v (boolean or integer) and w (null or string) each split in
    // two, giving 2×2 = 4 readings in the listed order. Last row: both readings print m:127,
    // because the two m schemas differ even though their masks agree.
    struct Case {
        const char* schema;
        std::vector<Reading> readings;
    } cases[] = {
        {R"({"anyOf": [{"properties": {"k": {"type": "string"}, "v": {"type": "array"}}},
                       {"properties": {"k": {"type": "string"}, "v": {"type": "string"}}}]})",
         {{"k:16", "v:32"}, {"k:16", "v:16"}}},
        {R"({"oneOf": [{"properties": {"a": {"type": "integer"}}}, {"properties": {"b": {"type": "integer"}}},
                       {"type": "null"}]})",
         {{"a:4", "b:4"}}},
        {R"({"properties": {"t": {"type": "string"}},
             "allOf": [{"anyOf": [{"properties": {"t": {"type": "integer"}, "v": {"type": "boolean"}}},
                                  {"properties": {"v": {"type": "integer"}}}]},
                       {"anyOf": [{"properties": {"w": {"type": "null"}}}, {"properties": {"w": {"type": "string"}}}]}]})",
         {{"t:16", "v:2", "w:1"}, {"t:16", "v:2", "w:16"}, {"t:16", "v:4", "w:1"}, {"t:16", "v:4", "w:16"}}},
        // Branches that agree keep one reading.
        {R"({"anyOf": [{"properties": {"a": {"type": "integer"}}}, {"properties": {"a": {"type": "integer"}}},
                       {"type": "null"}]})",
         {{"a:4"}}},
        // Objects of the same type that are not one schema may type their own members differently.
        {R"({"anyOf": [{"properties": {"m": {"properties": {"n": {"type": "integer"}}}}},
                       {"properties": {"m": {"properties": {"n": {"type": "string"}}}}}]})",
         {{"m:127"}, {"m:127"}}},
    };
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        EXPECT_EQ(member_readings(v), c.readings) << c.schema;
    }
}

TEST(MeasuredTargets, DeclaredPropertiesReadEveryCombination) {
    // Five unions of two disagreeing branches read 32 ways, each made: no count of them ends the
    // readings (the recorder charges each to the call instead).
    std::string text = R"({"allOf": [)";
    // Member i is an anyOf whose branches type mi as integer and as string; the ternary puts
    // commas only between members.
    for (int i = 0; i < 5; ++i) {
        const std::string n = "m" + std::to_string(i);
        text += std::string(i ? "," : "") + R"({"anyOf": [{"properties": {")" + n +
                R"(": {"type": "integer"}}}, {"properties": {")" + n + R"(": {"type": "string"}}}]})";
    }
    text += "]}";
    const auto v = json(text.c_str());
    EXPECT_EQ(member_readings(v).size(), 32u);
}

// The subschema of a member, an item or the other members, through references and composition.
TEST(MeasuredTargets, DeclaredPartThroughComposition) {
    struct Case {
        const char* schema;
        InstancePart part;
        std::vector<int> masks;  // of the schema found in each reading, distinct ones in order; -1: none
        // True when any reading's lookup reports a positional match: prefixItems, or items written
        // as an array with additionalItems.
        bool positional;
    } cases[] = {
        {R"({"items": {"type": "integer"}})", InstancePart::item(3), {4}, false},
        {R"({"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "null"}]})",
         InstancePart::item(0),
         {4},
         false},
        {R"({"oneOf": [{"$ref": "#/$defs/l"}, {"nullable": true, "enum": [null]}],
             "$defs": {"l": {"type": "array", "items": {"type": "boolean"}}}})",
         InstancePart::item(0),
         {2},
         false},
        {R"({"allOf": [{"$ref": "#/$defs/l"}], "nullable": true, "$defs": {"l": {"items": {"type": "string"}}}})",
         InstancePart::item(0),
         {16},
         false},
        {R"({"anyOf": [{"items": {"type": "integer"}}, {"items": {"type": "boolean"}}, {"type": "null"}]})",
         InstancePart::item(0),
         {4, 2},
         false},
        {R"({"anyOf": [{"type": "object", "additionalProperties": {"type": "integer"}}, {"type": "null"}]})",
         InstancePart::other_members(),
         {4},
         false},
        {R"({"type": "string"})", InstancePart::item(0), {-1}, false},
        // Tuples: prefixItems and items past them; the older array form and additionalItems.
        {R"({"prefixItems": [{"type": "integer"}, {"type": "string"}], "items": {"type": "boolean"}})",
         InstancePart::item(1),
         {16},
         true},
        {R"({"prefixItems": [{"type": "integer"}, {"type": "string"}], "items": {"type": "boolean"}})",
         InstancePart::item(2),
         {2},
         true},
        {R"({"prefixItems": [{"type": "integer"}]})", InstancePart::item(1), {-1}, true},
        {R"({"items": [{"type": "integer"}], "additionalItems": {"type": "string"}})",
         InstancePart::item(0),
         {4},
         true},
        {R"({"items": [{"type": "integer"}], "additionalItems": {"type": "string"}})",
         InstancePart::item(5),
         {16},
         true},
        {R"({"anyOf": [{"prefixItems": [{"type": "integer"}, {"type": "integer"}]}, {"items": {"type": "string"}}]})",
         InstancePart::item(1),
         {4, 16},
         true},
    };
    // Gathers the distinct masks over all readings in first-seen order; a missing schema counts as
    // -1. Worked rows: prefixItems of integer and string gives item 1 mask 16 and item 2 the items
    // schema, 2; with prefixItems alone, item 1 finds nothing.
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        std::vector<int> masks;
        bool positional = false;
        Readings readings;
        do {
            const DeclaredPart found = declared_part(v, v, c.part, readings);
            const int mask = found.schema == nullptr ? -1 : int(*compute_schema_type_mask(v, *found.schema));
            if (std::find(masks.begin(), masks.end(), mask) == masks.end()) masks.push_back(mask);
            positional = positional || found.positional;
        } while (readings.next());
        EXPECT_EQ(masks, c.masks) << c.schema;
        EXPECT_EQ(positional, c.positional) << c.schema;
    }
}

// Names matched as the validator would: a pattern "^x" matches the names starting with x, "cut" is
// one the call cannot pay for.
class PrefixPatterns final : public NamePatterns {
public:
    // Takes the patternProperties key at index, drops its first character and matches names by
    // prefix, counting every call in asked. The key cut answers Cut and sets cut_.
    Answer match(const Value& patterns, std::size_t index, std::string_view name) override {
        ++asked;
        const std::string_view pattern = patterns.as_object()[index].key;
        if (pattern == "cut") {
            cut_ = true;
            return Answer::Cut;
        }
        return name.starts_with(pattern.substr(1)) ? Answer::Match : Answer::NoMatch;
    }
    bool cut() const noexcept override { return cut_; }
    // Adds the reported count to charged and returns false once any match has answered Cut.
    bool charge(std::uint64_t schemas_read) override {
        charged += schemas_read;
        return !cut_;
    }
    // Both number hooks answer nothing: null and nullopt.
    const NamedNumbers* named_numbers(const Value&, const Value&, NumberReach) override { return nullptr; }
    std::optional<bool> names_directly(const Value&, const Value&, NumberReach, const Value&) override {
        return std::nullopt;
    }
    bool cut_ = false;
    std::uint64_t charged = 0;
    int asked = 0;
};

TEST(MeasuredTargets, DeclaredPartOfUndeclaredMembers) {
    // Worked row: for the name abc, ^a matches a schema with only minimum (mask 127), ^ab matches
    // integer or null (4+1 = 5) and ^b misses, so 5 is picked after three calls. The object
    // additionalProperties row asks nothing, and the cut row finds no schema and reports
    // found.cut.
    struct Case {
        const char* schema;
        const char* name;
        int mask;  // of the schema found; -1: none
        int asked;
        // Defaults to false so that rows without a cut can leave it out.
        bool cut = false;
    } cases[] = {
        {R"({"patternProperties": {"^a": {"type": "integer"}}, "additionalProperties": {"type": "boolean"}})", "ab", 4,
         1},
        {R"({"patternProperties": {"^a": {"type": "integer"}}, "additionalProperties": {"type": "boolean"}})", "zz", 2,
         1},
        // Of several patterns the name matches, the subschema admitting fewest types; one type ends the search.
        {R"({"patternProperties": {"^a": {"minimum": 1}, "^ab": {"type": ["integer", "null"]}, "^b": {}}})", "abc", 5,
         3},
        {R"({"patternProperties": {"^a": {"type": "integer"}, "^ab": {"type": "string"}}})", "abc", 4, 1},
        {R"({"patternProperties": {"^q": {"type": "integer"}}})", "abc", -1, 1},
        {R"({"allOf": [{"$ref": "#/$defs/p"}], "$defs": {"p": {"patternProperties": {"^a": {"type": "string"}}}}})",
         "a1", 16, 1},
        {R"({"anyOf": [{"type": "object", "additionalProperties": {"type": "integer"}}, {"type": "null"}]})", "a", 4,
         0},
        {R"({"patternProperties": {"cut": {"type": "integer"}}, "additionalProperties": {"type": "boolean"}})", "a", -1,
         1, true},
    };
    // patterns is declared before readings, so the matcher handed over by match_names_by outlives
    // the Readings within each row.
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        PrefixPatterns patterns;
        Readings readings;
        readings.match_names_by(&patterns);
        const DeclaredPart found = declared_part(v, v, InstancePart::undeclared(c.name), readings);
        const int mask = found.schema == nullptr ? -1 : int(*compute_schema_type_mask(v, *found.schema));
        EXPECT_EQ(mask, c.mask) << c.schema << " " << c.name;
        EXPECT_EQ(patterns.asked, c.asked) << c.schema << " " << c.name;
        EXPECT_EQ(found.cut, c.cut) << c.schema << " " << c.name;
    }
    // Without a matcher names meet no pattern: `additionalProperties` alone reads them.
    const auto v =
        json(R"({"patternProperties": {"^a": {"type": "integer"}}, "additionalProperties": {"type": "boolean"}})");
    Readings readings;
    const DeclaredPart found = declared_part(v, v, InstancePart::undeclared("ab"), readings);
    ASSERT_NE(found.schema, nullptr);
    EXPECT_EQ(*compute_schema_type_mask(v, *found.schema), 2);
}

TEST(MeasuredTargets, DigitStrings) {
    struct Case {
        const char* schema;
        bool digits;
    } cases[] = {
        {R"({"pattern": "^\\d{3}$"})", true},
        {R"({"pattern": "^[0-9]+$"})", true},
        {R"({"pattern": "^[a-z]+$", "enum": [1]})", false},
        {R"({"enum": ["+12", "x"]})", true},
        {R"({"enum": ["12a"]})", false},
        {R"({"enum": ["-9223372036854775808"]})", true},
        {R"({"enum": ["99999999999999999999"]})", false},
        {R"({"enum": []})", false},
        {R"({"const": 7})", true},
        {R"({"const": "7"})", false},
        {R"({"$ref": "#/$defs/a%20b", "$defs": {"a b": {"const": 1}}})", true},
    };
    // The last row's reference writes the space in a b as %20, so the key is found only after
    // percent-decoding.
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        EXPECT_EQ(expects_digit_strings(v, v), c.digits) << c.schema;
    }
}

// As the rows show, a title beside type string still adds the root, while minLength 3 limits the
// result to /type. A oneOf branch false adds the oneOf keyword and the root, but true, {} or a
// maxLength branch does not. A plain string definition reached by two $refs marks the definition
// and each reference, but not allOf or the root.
TEST(MeasuredTargets, StringTypeTargets) {
    struct Case {
        const char* schema;
        Lines expected;
    } cases[] = {
        {R"({"type": "string", "title": "t"})", {"/type|K:V", "|S:V"}},
        {R"({"type": "string", "minLength": 3})", {"/type|K:V"}},
        {R"({"anyOf": [{"type": "string"}, {"type": "integer"}]})",
         {"/anyOf|K:V", "|S:V", "/anyOf/0/type|K:V", "/anyOf/0|S:V"}},
        {R"({"oneOf": [{"type": "string"}, {"type": "string", "maxLength": 2}]})",
         {"/oneOf/0/type|K:V", "/oneOf/0|S:V", "/oneOf/1/type|K:V"}},
        {R"({"oneOf": [{"type": "string"}, false]})", {"/oneOf|K:V", "|S:V", "/oneOf/0/type|K:V", "/oneOf/0|S:V"}},
        {R"({"oneOf": [{"type": "string"}, true]})", {"/oneOf/0/type|K:V", "/oneOf/0|S:V"}},
        {R"({"oneOf": [{"type": "string"}, {}]})", {"/oneOf/0/type|K:V", "/oneOf/0|S:V"}},
        {R"({"$defs": {"s": {"type": "string", "description": "d"}}, "allOf": [{"$ref": "#/$defs/s"}, {"$ref": "#/$defs/s"}]})",
         {"/$defs/s/type|K:V", "/$defs/s|S:V", "/allOf/0/$ref|K:V", "/allOf/1/$ref|K:V"}},
    };
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        EntryMap entries;
        add_root_string_type_targets(v, entries);
        EXPECT_EQ(golden(entries), c.expected) << c.schema;
    }
}

// Row one: the pre-set valid-only type lifts p, properties and the root to V. Row two: maxLength 3
// reads B, so every ancestor stays B. Row three: the enum literals are V, but the enum keyword and
// the root read B.
TEST(MeasuredTargets, LiftingPolarities) {
    struct Case {
        const char* schema;
        Lines expected;
    } cases[] = {
        {R"({"properties": {"p": {"type": "string"}}})",
         {"/properties/p/type|K:V", "/properties/p|S:V", "/properties|K:V", "|S:V"}},
        {R"({"properties": {"p": {"type": "string", "maxLength": 3}}})",
         {"/properties/p/type|K:V", "/properties/p/maxLength|K:B", "/properties/p|S:B", "/properties|K:B", "|S:B"}},
        {R"({"enum": [1, 2]})", {"/enum/0|L:V", "/enum/1|L:V", "/enum|K:B", "|S:B"}},
    };
    for (const auto& c : cases) {
        const auto v = json(c.schema);
        EntryMap entries;
        entries.set("/properties/p/type", EntryKind::keyword(Polarity::ValidOnly));
        // Rows without properties start from an empty map, so the pre-set entry is used only where
        // its location exists.
        if (!v.contains("properties")) entries = EntryMap{};
        // entries is moved into the build and not used afterwards.
        CoverageHolder holder = build_coverage_state(v, Draft::Draft202012, std::move(entries));
        EXPECT_EQ(golden(holder.state->entries), c.expected) << c.schema;
    }
    // A fail-only keyword keeps its polarity and stops its ancestors.
    EntryMap entries;
    entries.ensure("/not", EntryKind::keyword(Polarity::InvalidOnly));
    entries.ensure("/a/b", EntryKind::keyword(Polarity::ValidOnly));
    entries.ensure("", EntryKind::subschema(Polarity::Both));
    lift_polarities(entries);
    EXPECT_EQ(golden(entries), (Lines{"/not|K:I", "/a/b|K:V", "|S:B"}));
}

// One reading serves builders with different entries of their own: each gets its entries first,
// then the walk's, lifted on its own copy; the reading itself stays as walked.
TEST(BuildCoverageState, OneReadingServesSeveralBuilders) {
    const auto v = json(R"({"properties": {"p": {"type": "string"}, "q": {"minimum": 1}}})");
    const SchemaReading reading = read_measured_schema(v, Draft::Draft202012);
    const Lines walked = golden(reading.walked);
    EntryMap own;
    own.set("/properties/q/minimum", EntryKind::keyword(Polarity::ValidOnly));
    own.set("/extra", EntryKind::example());
    // The walk reads q's minimum as B; the builder's own valid-only entry for it is kept, so
    // /properties/q lifts to S:V, while /properties stays B because p's type is B. /extra, given
    // as an example entry, passes through unchanged.
    const CoverageHolder with_own = build_coverage_state(reading, Draft::Draft202012, std::move(own));
    const CoverageHolder plain = build_coverage_state(reading, Draft::Draft202012, EntryMap{});
    EXPECT_EQ(golden(with_own.state->entries),
              (Lines{"/properties/q/minimum|K:V", "/extra|E", "/properties/p/type|K:B", "/properties/p|S:B",
                     "/properties/q|S:V", "/properties|K:B", "|S:B"}));
    EXPECT_EQ(golden(plain.state->entries),
              (Lines{"/properties/p/type|K:B", "/properties/p|S:B", "/properties/q/minimum|K:B", "/properties/q|S:B",
                     "/properties|K:B", "|S:B"}));
    EXPECT_EQ(golden(reading.walked), walked);
    // Building straight from the value gives the same entries as building from a reading with no
    // entries of its own.
    EXPECT_EQ(golden(build_coverage_state(v, Draft::Draft202012, EntryMap{}).state->entries),
              golden(plain.state->entries));
}

// Reports the root as unsatisfiable through allOf and /allOf/1 through type, names /allOf/1 as the
// origin, and describes any location with one type:"string" cause.
class OneUnsatisfiable final : public SatisfiabilityAnalysis {
public:
    SatisfiabilityResult analyse_satisfiability(const Value&, std::optional<Draft>) const override {
        UnsatisfiableMap map;
        map.emplace("", UnsatisfiableCauses{CanonicalCause{"", {"allOf"}}});
        map.emplace("/allOf/1", UnsatisfiableCauses{CanonicalCause{"/allOf/1", {"type"}}});
        return map;
    }
    std::optional<UnsatisfiableOrigin> find_unsatisfiable_origin(const UnsatisfiableMap& map,
                                                                 const Value&) const override {
        const auto inner = map.find("/allOf/1");
        return UnsatisfiableOrigin{inner->first, &inner->second};
    }
    UnsatisfiableCause collect_unsatisfiable_causes(std::string_view location, const UnsatisfiableCauses&, const Value&,
                                                    Draft) const override {
        return SingleCause{DescribedCause{std::string(location), {{"type", "\"string\""}}}};
    }
};

// The analysis fails with an unresolvable pointer; the other two hooks return nullopt and
// Unexplained.
class FailingAnalysis final : public SatisfiabilityAnalysis {
public:
    SatisfiabilityResult analyse_satisfiability(const Value&, std::optional<Draft>) const override {
        return AnalysisFailure{UnresolvablePointer{"/nowhere"}};
    }
    std::optional<UnsatisfiableOrigin> find_unsatisfiable_origin(const UnsatisfiableMap&, const Value&) const override {
        return std::nullopt;
    }
    UnsatisfiableCause collect_unsatisfiable_causes(std::string_view, const UnsatisfiableCauses&, const Value&,
                                                    Draft) const override {
        return Unexplained{};
    }
};

TEST(MeasuredTargets, SatisfiabilityPlugsIn) {
    const auto schema = json(R"({"allOf": [{"minimum": 1}, {"type": "string", "minimum": 2}]})");
    // Without an analysis, nothing is marked unsatisfiable and /allOf/1 keeps both polarities.
    CoverageHolder none = build_coverage_state(schema, Draft::Draft202012, {});
    EXPECT_FALSE(none.state->unsatisfiable);
    EXPECT_FALSE(none.state->analysis_error);
    EXPECT_EQ(none.state->entries.find("/allOf/1")->kind, EntryKind::subschema(Polarity::Both));

    // With the plugged analysis, the state keeps its causes, the first flattened cause is at
    // /allOf/1, and both that subschema and the root become invalid-only.
    CoverageHolder found = build_coverage_state(schema, Draft::Draft202012, {}, OneUnsatisfiable{});
    ASSERT_TRUE(found.state->unsatisfiable);
    EXPECT_EQ(flatten_unsatisfiable_causes(*found.state->unsatisfiable)[0]->location, "/allOf/1");
    EXPECT_EQ(found.state->entries.find("/allOf/1")->kind, EntryKind::subschema(Polarity::InvalidOnly));
    EXPECT_EQ(found.state->entries.find("")->kind, EntryKind::subschema(Polarity::InvalidOnly));

    // A failing analysis is recorded as analysis_error holding the pointer failure, and polarities
    // stay as they would be without an analysis.
    CoverageHolder failed = build_coverage_state(schema, Draft::Draft202012, {}, FailingAnalysis{});
    ASSERT_TRUE(failed.state->analysis_error);
    EXPECT_TRUE(std::holds_alternative<UnresolvablePointer>(*failed.state->analysis_error));
    EXPECT_EQ(failed.state->entries.find("")->kind, EntryKind::subschema(Polarity::Both));
}

}  // namespace

// The numbers a schema's enums name are gathered with each subschema read once, however many
// references reach it: a fan-out of 2^20 roads onto one enum reads each level and its two references
// (64 subschemas) and the enum once.
TEST(MeasuredTargets, NamedNumbersReadEachSubschemaOnce) {
    // s0's enum holds 1, 5, a string, 1e2 and a long integer. s1 to s20 each hold anyOf of two
    // $refs to the level below, and top reaches s20 through allOf while holding const 7 under not.
    std::string schemas = R"("s0": {"enum": [1, 5, "x", 1e2, 12345678901234567890123]})";
    for (int i = 1; i <= 20; ++i)
        schemas += ", \"s" + std::to_string(i) + "\": {\"anyOf\": [{\"$ref\": \"#/s" + std::to_string(i - 1) +
                   "\"}, {\"$ref\": \"#/s" + std::to_string(i - 1) + "\"}]}";
    const Value root = json("{" + schemas + R"(, "top": {"allOf": [{"$ref": "#/s20"}], "not": {"const": 7}}})");
    const Value& top = *root.find("top");
    // The budget is a million steps, yet steps() must stay within 70, which only a single read per
    // subschema allows.
    const NamedNumbers admitted(top, root, NumberReach::Admitted, 1'000'000);
    EXPECT_FALSE(admitted.incomplete());
    EXPECT_LE(admitted.steps(), 70u);
    // Numbers compare by value: 5.0 matches 5, and 100 matches 1e2. The long integer matches only
    // itself and not the next integer up, so its digits are compared beyond double precision.
    for (const char* named : {"5", "5.0", "100", "100.0", "12345678901234567890123"})
        EXPECT_TRUE(admitted.names(json(named))) << named;
    for (const char* other : {"6", "7", "0", "-5", "12345678901234567890124"})
        EXPECT_FALSE(admitted.names(json(other))) << other;
    // Under `not` only where asked.
    EXPECT_TRUE(NamedNumbers(top, root, NumberReach::Applied, 1'000'000).names(json("7")));
    // A schema of many small subschemas is gathered whole where the steps pay for it, in document
    // order: asked directly, an early member is found in few steps.
    std::string spread = R"({"anyOf": [)";
    // 1101 anyOf branches, each an enum holding its own index, 0 to 1100.
    for (std::size_t i = 0; i <= 1100; ++i)
        spread += (i ? ", {\"enum\": [" : "{\"enum\": [") + std::to_string(i) + "]}";
    const Value wide = json(spread + "]}");
    const NamedNumbers whole(wide, wide, NumberReach::Admitted, 1'000'000);
    EXPECT_FALSE(whole.incomplete());
    EXPECT_TRUE(whole.names(json("0")) && whole.names(json("1100")));
    std::uint64_t steps = 0;
    // steps is reset before each call so that each bound check sees that call's count alone. 5 is
    // found within 20 steps, giving true; 1100 lies past the 20-step budget, giving nullopt; 2000,
    // with ample budget, gives false.
    EXPECT_EQ(NamedNumbers::names_directly(wide, wide, NumberReach::Admitted, json("5"), 20, steps), true);
    EXPECT_LE(steps, 20u);
    steps = 0;
    EXPECT_EQ(NamedNumbers::names_directly(wide, wide, NumberReach::Admitted, json("1100"), 20, steps), std::nullopt);
    steps = 0;
    EXPECT_EQ(NamedNumbers::names_directly(wide, wide, NumberReach::Admitted, json("2000"), 1'000'000, steps), false);
    // Three steps cannot cover the fan-out under top, so the gathering is reported incomplete.
    const NamedNumbers stopped(top, root, NumberReach::Admitted, 3);
    EXPECT_TRUE(stopped.incomplete());
}
