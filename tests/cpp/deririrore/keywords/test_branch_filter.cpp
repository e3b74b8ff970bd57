// The branch filter of anyOf/oneOf lists: which branches a member's value rules out, and that
// is_valid with it answers as every other entry point does (switched off by registering a custom
// keyword under "allOf"), also under depth and step limits.
#include <gtest/gtest.h>

#include "deririrore/keywords/applicators.hpp"
#include "keyword_test_support.hpp"

namespace {

using namespace kwtest;
namespace kw = deririrore::keywords;
using deririrore::value::Value;

// Scans the root's entries for one at location and returns the filter of the anyOf or oneOf list
// validator found there. It returns null when no entry matches, when the entry is another class,
// or when the list was built without a filter.
const kw::BranchFilter* filter_at(const core::Validator& v, std::string_view location) {
    for (const auto& entry : v.root().entries()) {
        if (entry.location.view() != location) continue;
        if (auto* any = dynamic_cast<const kw::AnyOfListValidator*>(entry.validator.get())) {
            return any->filter() ? &*any->filter() : nullptr;
        }
        if (auto* one = dynamic_cast<const kw::OneOfListValidator*>(entry.validator.get())) {
            return one->filter() ? &*one->filter() : nullptr;
        }
    }
    return nullptr;
}

// Registers a CountingFactory under keyword. The BuiltOnly test shows that doing this under any of
// required, properties, const, enum, not, allOf or $ref leaves the lists without a filter, which
// gives a filterless build to compare against.
core::ValidationOptions without_filter(Draft draft, std::string_view keyword = "allOf") {
    core::ValidationOptions options = options_for(draft);
    options.with_keyword(std::string(keyword), std::make_shared<CountingFactory>());
    return options;
}

// Branches: 0 allows "and"/"or"; 1 allows "=", "<" and "and" too; 2 forbids the operators of 0
// and 1; 3 allows "isNull" and null; 4 is not an object; 5 does not require the member. Every
// branch's `args` is nested, so the member decides before the deep part is walked.
std::string expressions(std::string_view keyword) {
    // The list keyword is spliced in so the same six branches serve both oneOf and anyOf; branch
    // indices 0 to 5 map to mask bits.
    return std::string(R"({
        "$defs": {
            "logic": {"type": "object", "required": ["op", "args"], "properties": {
                "op": {"type": "string", "enum": ["and", "or"]},
                "args": {"type": "array", "items": {"$ref": "#"}}}},
            "compare": {"type": "object", "required": ["args", "op"], "properties": {
                "op": {"$ref": "#/$defs/operator"},
                "args": {"type": "array", "items": {"$ref": "#/$defs/operand"}}}},
            "operator": {"enum": ["=", "<", "and"]},
            "call": {"type": "object", "required": ["op", "args"], "properties": {
                "op": {"type": "string", "not": {"enum": ["and", "or", "=", "<"]}},
                "args": {"type": "array"}}},
            "nullable": {"type": "object", "required": ["op"], "properties": {"op": {"enum": ["isNull", null]}}},
            "operand": {"oneOf": [{"type": "number"}, {"type": "string"}, {"$ref": "#/$defs/call"}]}
        },
        ")") +
           std::string(keyword) + R"(": [
            {"$ref": "#/$defs/logic"}, {"$ref": "#/$defs/compare"}, {"$ref": "#/$defs/call"},
            {"$ref": "#/$defs/nullable"}, {"type": "boolean"}, {"properties": {"op": {"const": "x"}}}]
    })";
}

TEST(BranchFilter, CandidatesByMemberValue) {
    core::Validator v = build(expressions("oneOf"), Draft::Draft202012);
    const kw::BranchFilter* filter = filter_at(v, "/oneOf");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->property(), "op");
    struct Case {
        const char* instance;
        std::vector<int> branches;
    };
    // Branches 4 and 5 stay in every mask, because 4 restricts no member and 5 does not require
    // "op". Branch 2 drops out only for the operators its negation lists, so "avg" keeps it, and
    // "isNull" keeps 3 through its enum.
    const Case cases[] = {
        {R"({"op": "and"})", {0, 1, 4, 5}},         // listed by two branches
        {R"({"op": "or", "args": 1})", {0, 4, 5}},  // the other members play no part
        {R"({"op": "="})", {1, 4, 5}},              // through a reference
        {R"({"op": "isNull"})", {2, 3, 4, 5}},      // listed, and not forbidden by 2
        {R"({"op": "avg"})", {2, 4, 5}},            // outside every list
        {R"({"op": ""})", {2, 4, 5}},
        {R"({"op": 1})", {2, 3, 4, 5}},  // another kind: a negation or a non-string option
        {R"({"op": null})", {2, 3, 4, 5}},
        {R"({"op": ["and"]})", {2, 3, 4, 5}},
        {R"({"args": []})", {4, 5}},  // missing: only branches that do not require it
        {R"({"Op": "and"})", {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        kw::BranchFilter::Mask expected = 0;
        // Sets bit i for each listed branch, so {0, 1, 4, 5} gives 1 + 2 + 16 + 32 = 51.
        for (int i : c.branches) expected |= kw::BranchFilter::Mask{1} << i;
        EXPECT_EQ(filter->candidates(json(c.instance)), expected);
    }
}

TEST(BranchFilter, BuiltOnlyWhereAMemberRestrictsTwoBranches) {
    struct Case {
        const char* name;
        std::string schema;
        Draft draft;
        std::optional<std::string> property;
    };
    // A filter appears only where branches require a member and restrict its value. The rows with
    // no property show it missing in these cases: one restricted branch, no required, a negation
    // with other keywords beside it, const before draft 6, and a reference's siblings before
    // 2019-09. With two candidate members, the one restricting more branches, "b", is chosen.
    const Case cases[] = {
        {"one restricted branch",
         R"({"anyOf": [{"required": ["k"], "properties": {"k": {"const": "a"}}}, {"type": "string"}]})",
         Draft::Draft202012, std::nullopt},
        {"restriction without requirement",
         R"({"anyOf": [{"properties": {"k": {"const": "a"}}}, {"properties": {"k": {"const": "b"}}}]})",
         Draft::Draft202012, std::nullopt},
        {"two branches", R"({"anyOf": [{"required": ["k"], "properties": {"k": {"enum": ["a", "b"]}}},
                                       {"required": ["k"], "properties": {"k": {"const": "c"}}}]})",
         Draft::Draft202012, "k"},
        {"the member restricting most branches",
         R"({"oneOf": [{"required": ["a", "b"], "properties": {"a": {"const": "1"}, "b": {"const": "1"}}},
                       {"required": ["b"], "properties": {"b": {"enum": ["2", "4"]}}},
                       {"required": ["b", "a"], "properties": {"a": {"const": "1"}, "b": {"const": "3"}}}]})",
         Draft::Draft202012, "b"},
        {"a negation with more beside it",
         R"({"anyOf": [{"required": ["k"], "properties": {"k": {"not": {"enum": ["a"], "minLength": 3}}}},
                       {"required": ["k"], "properties": {"k": {"not": {"enum": ["b"], "minLength": 3}}}}]})",
         Draft::Draft202012, std::nullopt},
        {"const before draft 6",
         R"({"anyOf": [{"required": ["k"], "properties": {"k": {"const": "a"}}},
                       {"required": ["k"], "properties": {"k": {"const": "b"}}}]})",
         Draft::Draft4, std::nullopt},
        {"siblings of a reference before 2019-09",
         R"({"definitions": {"o": {"type": "object"}}, "anyOf": [
             {"$ref": "#/definitions/o", "required": ["k"], "properties": {"k": {"const": "a"}}},
             {"$ref": "#/definitions/o", "required": ["k"], "properties": {"k": {"const": "b"}}}]})",
         Draft::Draft7, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Validator v = build(c.schema, options_for(c.draft));
        // The location follows whichever list keyword the schema text contains.
        const char* location = c.schema.find("\"oneOf\"") != std::string::npos ? "/oneOf" : "/anyOf";
        const kw::BranchFilter* filter = filter_at(v, location);
        // A filter must exist exactly when a property is expected.
        ASSERT_EQ(filter != nullptr, c.property.has_value());
        if (filter != nullptr) {
            EXPECT_EQ(filter->property(), *c.property);
        }
    }
    // Overriding any one of these keywords with a custom factory must leave the anyOf list
    // unfiltered.
    for (const char* name : {"required", "properties", "const", "enum", "not", "allOf", "$ref"}) {
        SCOPED_TRACE(name);
        core::Validator v = build(expressions("anyOf"), without_filter(Draft::Draft202012, name));
        EXPECT_EQ(filter_at(v, "/anyOf"), nullptr);
    }
}

// Instances for the agreement tests: valid and invalid expressions, nested operands, missing or
// odd "op" values, and non-objects.
const char* kInstances[] = {
    R"({"op": "and", "args": [true, false]})",
    R"({"op": "and", "args": [1, 2]})",  // both "and" branches hold: oneOf fails, anyOf holds
    R"({"op": "or", "args": [{"op": "<", "args": [1, {"op": "avg", "args": []}]}, true]})",
    R"({"op": "or", "args": [{"op": "<", "args": [1, {"op": "or", "args": []}]}, true]})",
    R"({"op": "=", "args": [[1]]})",
    R"({"op": "avg", "args": [[], {}]})",
    R"({"op": "avg"})",
    R"({"op": "isNull"})",
    R"({"op": null})",
    R"({"op": 1})",
    R"({"op": "x"})",
    R"({"op": "x", "args": []})",
    R"({"args": [{"op": "and", "args": []}]})",
    R"({})",
    R"("and")",
    "true",
    "[]",
    "null",
};

TEST(BranchFilter, EveryEntryPointAgreesWithAndWithout) {
    struct Case {
        const char* name;
        std::string schema;
        Draft draft;
        const char* location = "/oneOf";
    };
    const Case cases[] = {
        {"one_of", expressions("oneOf"), Draft::Draft202012},
        {"any_of", expressions("anyOf"), Draft::Draft202012, "/anyOf"},
        {"one_of_2019", expressions("oneOf"), Draft::Draft201909},
        // A referenced branch with keywords of its own beside the reference.
        {"reference_with_siblings",
         R"({"$defs": {"o": {"type": "object", "required": ["op"]}}, "oneOf": [
             {"$ref": "#/$defs/o", "properties": {"op": {"enum": ["and", "or"]}, "args": {"minItems": 2}}},
             {"$ref": "#/$defs/o", "properties": {"op": {"enum": ["and", "avg"]}, "args": {"maxItems": 1}}},
             {"type": "boolean"}]})",
         Draft::Draft202012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Validator with = build(c.schema, options_for(c.draft));
        // without_filter drops the filter, so the two builds differ only in it; the asserts below
        // make sure of that before any comparing.
        core::Validator without = build(c.schema, without_filter(c.draft));
        ASSERT_NE(filter_at(with, c.location), nullptr);
        ASSERT_EQ(filter_at(without, c.location), nullptr);
        for (const char* text : kInstances) {
            SCOPED_TRACE(text);
            const Value instance = json(text);
            // The unfiltered is_valid is the reference that every entry point of the filtered
            // build must match; iter_errors is compared by count only.
            const bool valid = without.is_valid(instance);
            EXPECT_EQ(with.is_valid(instance), valid);
            EXPECT_EQ(!with.validate(instance).has_value(), valid);
            EXPECT_EQ(with.iter_errors(instance).size(), without.iter_errors(instance).size());
            RecordingTracer a;
            RecordingTracer b;
            // trace returns an optional answer, which must be present here and equal the
            // reference. The recorded events must also match the unfiltered trace one for one, so
            // the filter changes nothing a trace shows.
            auto traced = with.trace(instance, a);
            ASSERT_TRUE(traced.has_value());
            EXPECT_EQ(*traced, valid);
            without.trace(instance, b);
            EXPECT_EQ(a.events, b.events);
        }
    }
}

TEST(BranchFilter, RuledOutBranchesAreNotWalked) {
    // Branch 0's args are 200 levels deep: walking them enters hundreds of nodes.
    std::string deep = "[]";
    // Two hundred wraps of "[]" give 201 nested arrays.
    for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
    const std::string schema = R"({"$defs": {"nest": {"type": "array", "items": {"$ref": "#/$defs/nest"}}},
        "oneOf": [
            {"required": ["op"], "properties": {"op": {"const": "a"}, "args": {"$ref": "#/$defs/nest"}}},
            {"required": ["op"], "properties": {"op": {"const": "b"}, "args": {"$ref": "#/$defs/nest"}}},
            {"required": ["op"], "properties": {"op": {"enum": ["c", "d"]}}}]})";
    for (const char* keyword : {"oneOf", "anyOf"}) {
        std::string text = schema;
        // Swaps the keyword in place; 5 is the length of "oneOf", so the oneOf pass leaves the
        // text unchanged.
        text.replace(text.find("oneOf"), 5, keyword);
        core::Validator v = build(text, Draft::Draft202012);
        ASSERT_NE(filter_at(v, std::string("/") + keyword), nullptr);
        const Value instance = json(R"({"op": "c", "args": )" + deep + "}");
        // With op "c" only branch 2 is a candidate, and it puts no constraint on args, so the
        // check finishes in under 20 steps. The unfiltered build below passes too but takes over
        // 200 steps.
        core::ValidationContext ctx;
        EXPECT_TRUE(v.root().is_valid(instance, ctx));
        EXPECT_LT(ctx.steps(), 20u) << keyword;
        // Without the filter the same answer walks the deep member.
        core::Validator unfiltered = build(text, without_filter(Draft::Draft202012));
        core::ValidationContext full;
        EXPECT_TRUE(unfiltered.root().is_valid(instance, full));
        EXPECT_GT(full.steps(), 200u) << keyword;
    }
}

// Under any limit is_valid never holds where the unlimited answer fails, and validate agrees with
// it once the limits are ample.
TEST(BranchFilter, LimitsNeverTurnARejectionIntoValidity) {
    for (const char* keyword : {"oneOf", "anyOf"}) {
        SCOPED_TRACE(keyword);
        const std::string schema = expressions(keyword);
        core::Validator unlimited = build(schema, Draft::Draft202012);
        std::vector<Value> instances;
        std::vector<bool> valid;
        for (const char* text : kInstances) {
            instances.push_back(json(text));
            valid.push_back(unlimited.is_valid(instances.back()));
        }
        // Tries every pair of depth 1 to 12 and steps 1 to 40, 480 builds per keyword. Whatever
        // the limits cut short, a pass from is_valid or an empty validate must match a pass
        // without limits.
        for (std::uint32_t depth = 1; depth <= 12; ++depth) {
            for (std::uint64_t steps = 1; steps <= 40; ++steps) {
                core::Validator v =
                    build(schema, options_for(Draft::Draft202012).with_max_depth(depth).with_max_steps(steps));
                for (std::size_t i = 0; i < instances.size(); ++i) {
                    if (v.is_valid(instances[i])) {
                        EXPECT_TRUE(valid[i]) << kInstances[i] << ", depth " << depth << ", steps " << steps;
                    }
                    if (!v.validate(instances[i]).has_value()) {
                        EXPECT_TRUE(valid[i]) << kInstances[i] << ", depth " << depth << ", steps " << steps;
                    }
                }
            }
        }
        // Depth 64 and 10000 steps are ample for these instances, so both answers must equal the
        // unlimited ones exactly.
        core::Validator ample =
            build(schema, options_for(Draft::Draft202012).with_max_depth(64).with_max_steps(10'000));
        for (std::size_t i = 0; i < instances.size(); ++i) {
            SCOPED_TRACE(kInstances[i]);
            EXPECT_EQ(ample.is_valid(instances[i]), valid[i]);
            EXPECT_EQ(!ample.validate(instances[i]).has_value(), valid[i]);
        }
    }
}

}  // namespace
