// Nodes whose only work is handing the instance on (a one-branch applicator, a reference to a target
// known when compiling) are entered together by is_valid. The answer, the schema nodes counted and
// the place where a depth or step limit cuts must stay those of validate, which enters them one by one.
#include <gtest/gtest.h>

#include "support.hpp"

namespace deririrore::core {
namespace {

using testing::build;
using testing::json;

struct Case {
    const char* name;
    const char* schema;
    // Valid instances: validate then walks every node is_valid walks.
    std::vector<const char*> valid;
    std::vector<const char*> invalid;
};

const Case kCases[] = {
    {"chain of hand-overs, draft 7",
     R"({"$schema": "http://json-schema.org/draft-07/schema#",
         "allOf": [{"$ref": "#/definitions/a"}],
         "definitions": {
             "a": {"$ref": "#/definitions/b"},
             "b": {"properties": {"x": {"type": "string"}, "y": {"$ref": "#/definitions/c"}}},
             "c": {"allOf": [{"type": "object", "properties": {"z": {"allOf": [{"type": "integer"}]}}}]}}})",
     {R"({"x": "s", "y": {"z": 1}})", R"("s")", "{}"},
     {R"({"x": 1})", R"({"y": {"z": "no"}})", R"({"y": []})"}},
    {"references beside other keywords",
     R"({"$ref": "#/$defs/a", "required": ["k"],
         "$defs": {
             "a": {"$ref": "#/$defs/b"},
             "b": {"type": "object", "properties": {"k": {"$ref": "#/$defs/c", "minimum": 0}}},
             "c": {"allOf": [{"$ref": "#/$defs/d"}]},
             "d": {"type": "integer"}}})",
     {R"({"k": 1})"},
     {R"({"k": -1})", R"({"k": "x"})", "{}", "[]", "null"}},
    {"cycle through hand-overs",
     R"({"$ref": "#/$defs/n",
         "$defs": {
             "n": {"allOf": [{"$ref": "#/$defs/m"}]},
             "m": {"type": "object", "properties": {"a": {"$ref": "#/$defs/n"}, "v": {"type": "integer"}}}}})",
     {R"({"v": 1, "a": {"v": 2, "a": {"v": 3, "a": {}}}})"},
     {R"({"a": {"a": {"a": {"v": "deep"}}}})", R"({"a": {"a": 4}})"}},
    {"dynamic reference",
     R"({"$id": "https://test.example/strict", "$dynamicAnchor": "node",
         "$ref": "tree", "required": ["v"],
         "$defs": {"tree": {"$id": "https://test.example/tree", "$dynamicAnchor": "node",
             "allOf": [{"$ref": "#/$defs/body"}],
             "$defs": {"body": {"type": "object", "properties": {
                 "kids": {"type": "array", "items": {"$dynamicRef": "#node"}},
                 "v": {"type": "integer"}}}}}}})",
     {R"({"v": 1, "kids": [{"v": 2, "kids": []}, {"v": 4, "kids": [{"v": 3}]}]})"},
     {R"({"v": 0, "kids": [{"v": 1, "kids": [{"w": 1}]}]})", R"({"kids": [{"v": "x"}]})",
      R"({"v": 1, "kids": [{"v": 2}, {"kids": [{"v": 3}]}]})"}},
    {"boolean targets and one-branch lists",
     R"({"anyOf": [{"$ref": "#/$defs/t"}], "oneOf": [{"allOf": [{"$ref": "#/$defs/s"}]}],
         "not": {"allOf": [{"$ref": "#/$defs/f"}]},
         "$defs": {"t": true, "f": false, "s": {"type": "string", "minLength": 2}}})",
     {R"("ab")"},
     {R"("a")", "1", "{}"}},
};

// What a full walk of validate needs: schema nodes entered, and the least depth limit it fits in.
struct Need {
    std::uint64_t steps;
    std::uint32_t depth;
};

Need walk_needs(const Validator& v, const Value& instance) {
    ValidationContext ctx;
    EXPECT_FALSE(v.root().validate(instance, LazyLocation(), nullptr, ctx).has_value());
    std::uint32_t depth = 1;
    for (;; ++depth) {
        ValidationContext limited(depth, kDefaultMaxSteps);
        if (!v.root().validate(instance, LazyLocation(), nullptr, limited) && !limited.depth_exceeded()) break;
    }
    return {ctx.steps(), depth};
}

// On a valid instance validate walks every node is_valid walks, entering each itself; is_valid must
// count and cut exactly as it does, under every pair of limits up to one past what the walk needs.
void expect_counts_and_cuts_as_walk(const Case& c) {
    SCOPED_TRACE(c.name);
    const Validator v = build(json(c.schema));
    for (const char* text : c.valid) {
        SCOPED_TRACE(text);
        const Value instance = json(text);
        const Need need = walk_needs(v, instance);
        for (std::uint32_t depth = 1; depth <= need.depth + 1; ++depth) {
            for (std::uint64_t steps = 1; steps <= need.steps + 1; ++steps) {
                SCOPED_TRACE("depth " + std::to_string(depth) + ", steps " + std::to_string(steps));
                ValidationContext fast(depth, steps);
                const bool fast_valid = v.root().is_valid(instance, fast) && !fast.depth_exceeded();
                ValidationContext walked(depth, steps);
                const bool walked_valid =
                    !v.root().validate(instance, LazyLocation(), nullptr, walked) && !walked.depth_exceeded();
                ASSERT_EQ(fast_valid, walked_valid);
                ASSERT_EQ(fast_valid, depth >= need.depth && steps >= need.steps);
                // Either limit cuts both walks or neither. Past a cut the two give up in different
                // places (and may meet the other limit on the way); before one they count alike.
                ASSERT_EQ(fast.depth_exceeded(), walked.depth_exceeded());
                if (!walked.depth_exceeded()) {
                    ASSERT_EQ(fast.steps(), walked.steps());
                }
                ASSERT_EQ(fast.depth(), 0u);
            }
        }
        // The validator's own entry point, with the limits set through its options.
        const auto at = [&](std::uint32_t depth, std::uint64_t steps) {
            return build(json(c.schema), ValidationOptions().with_max_depth(depth).with_max_steps(steps))
                .is_valid(instance);
        };
        EXPECT_TRUE(at(need.depth, need.steps));
        EXPECT_FALSE(at(need.depth - 1, need.steps));
        EXPECT_FALSE(at(need.depth, need.steps - 1));
    }
}

void expect_entry_points_agree(const Case& c) {
    SCOPED_TRACE(c.name);
    Validator v = build(json(c.schema));
    for (const auto* list : {&c.valid, &c.invalid}) {
        for (const char* text : *list) {
            SCOPED_TRACE(text);
            const Value instance = json(text);
            const bool valid = v.is_valid(instance);
            EXPECT_EQ(valid, list == &c.valid);
            EXPECT_EQ(!v.validate(instance).has_value(), valid);
            EXPECT_EQ(v.iter_errors(instance).empty(), valid);
            testing::RecordingTracer tracer;
            auto traced = v.trace(instance, tracer);
            ASSERT_TRUE(traced.has_value());
            EXPECT_EQ(*traced, valid);
            EXPECT_EQ(v.evaluate(instance).valid, valid);
        }
    }
}

TEST(HandOverNodes, CountsAndCutsAsTheWalkThatEntersEachNode) {
    for (const Case& c : kCases) expect_counts_and_cuts_as_walk(c);
}

TEST(HandOverNodes, EntryPointsAgreeUnderDefaultLimits) {
    for (const Case& c : kCases) expect_entry_points_agree(c);
}

// A run of references longer than one hand-over records, so that the node it leads to hands over
// in turn, ending at a node whose leading kind check rejects some instances before its own walk.
TEST(HandOverNodes, RunLongerThanOneHandOverRecords) {
    for (const int links : {63, 64, 65, 70, 130}) {
        std::string schema = R"({"$ref": "#/$defs/d0", "$defs": {)";
        for (int i = 0; i < links; ++i) {
            schema += "\"d" + std::to_string(i) + R"(": {"$ref": "#/$defs/d)" + std::to_string(i + 1) + "\"}, ";
        }
        schema += "\"d" + std::to_string(links) +
                  R"(": {"type": "object", "properties": {"a": {"type": "integer"}, "b": {"$ref": "#/$defs/d0"}}}}})";
        const Case c{"long run",
                     schema.c_str(),
                     {R"({"a": 1})", "{}", R"({"b": {"a": 2}})"},
                     {R"("s")", "[]", R"({"a": "x"})", R"({"b": {"a": "x"}})", R"({"b": 3})"}};
        SCOPED_TRACE(links);
        expect_counts_and_cuts_as_walk(c);
        expect_entry_points_agree(c);
    }
}

}  // namespace
}  // namespace deririrore::core
