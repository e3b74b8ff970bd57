// Nodes with no step (`true`, annotations alone) and nodes whose one step checks the instance's kind are
// traced without the step loop, and a run of hand-overs walks its target in its own frame, whatever
// the target's shape. The events, their order, the nodes counted and where a limit cuts must stay
// those of the loop over the steps.
#include <gtest/gtest.h>

#include "deririrore/keywords/applicators.hpp"
#include "support.hpp"

namespace deririrore::core {
namespace {

using testing::build;
using testing::json;
using testing::RecordingTracer;
using Event = enginetest::Event;

using testing::TraceEventCase;

const TraceEventCase kEventCases[] = {
    {"no step below members",
     R"({"properties": {"a": {"description": "anything"}, "b": true}})",
     R"({"a": 1, "b": [2]})",
     true,
     {{"", "/properties/a", 0}, {"", "/properties/b", 0}, {"", "/properties", 0}}},
    {"a kind check alone as each branch",
     R"({"anyOf": [{"type": "string"}, {"type": "integer"}]})",
     "5",
     true,
     {{"", "/anyOf/0/type", 1}, {"", "/anyOf/0", 1}, {"", "/anyOf/1/type", 0}, {"", "/anyOf/1", 0}, {"", "/anyOf", 0}}},
    {"no step and a kind check alone as branches, two valid",
     R"({"oneOf": [true, {"type": "null"}]})",
     "null",
     false,
     {{"", "/oneOf/0", 0}, {"", "/oneOf/1/type", 0}, {"", "/oneOf/1", 0}, {"", "/oneOf", 1}}},
    {"a kind check alone at the root", R"({"type": ["string", "null"]})", "1.5", false, {{"", "/type", 1}}},
    // Each reference hands its member over to a target of another shape.
    {"hand-overs to targets of every shape",
     R"({"properties": {"a": {"$ref": "#/$defs/none"}, "b": {"$ref": "#/$defs/kind"},
                        "c": {"$ref": "#/$defs/one"}, "d": {"$ref": "#/$defs/typed"},
                        "e": {"allOf": [{"$ref": "#/$defs/walk"}]}},
         "$defs": {"none": {}, "kind": {"type": "string"}, "one": {"minLength": 2},
                   "typed": {"type": "string", "minLength": 2},
                   "walk": {"type": "string", "minLength": 2, "pattern": "^w"}}})",
     R"({"a": 1, "b": "x", "c": "xyz", "d": 7, "e": "vw"})",
     false,
     {{"/a", "/properties/a/$ref", 0},
      {"/a", "/$defs/none", 0},
      {"", "/properties/a", 0},
      {"/b", "/$defs/kind/type", 0},
      {"/b", "/properties/b/$ref", 0},
      {"/b", "/$defs/kind", 0},
      {"", "/properties/b", 0},
      {"/c", "/$defs/one/minLength", 0},
      {"/c", "/properties/c/$ref", 0},
      {"/c", "/$defs/one", 0},
      {"", "/properties/c", 0},
      {"/d", "/$defs/typed/type", 1},
      {"/d", "/$defs/typed/minLength", 2},
      {"/d", "/properties/d/$ref", 1},
      {"/d", "/$defs/typed", 1},
      {"", "/properties/d", 1},
      {"/e", "/$defs/walk/type", 0},
      {"/e", "/$defs/walk/minLength", 0},
      {"/e", "/$defs/walk/pattern", 1},
      {"/e", "/properties/e/allOf/0/$ref", 1},
      {"/e", "/$defs/walk", 1},
      {"/e", "/properties/e/allOf/0", 1},
      {"", "/properties/e", 1},
      {"", "/properties", 1}}},
};

TEST(TraceNodeShapes, EventsInStepOrder) { testing::expect_trace_events(kEventCases); }

// A node of each shape as the root, and as the target of a hand-over: under the smallest limits the
// trace cuts where validate does, and counts the same nodes where neither cuts.
TEST(TraceNodeShapes, LimitsCutAsValidate) {
    const char* const schemas[] = {
        "true",
        R"({"title": "annotations alone"})",
        R"({"type": "integer"})",
        R"({"$ref": "#/$defs/t", "$defs": {"t": true}})",
        R"({"$ref": "#/$defs/t", "$defs": {"t": {"type": "integer"}}})",
        R"({"allOf": [{"$ref": "#/$defs/t"}], "$defs": {"t": {"type": "integer", "minimum": 0}}})",
        R"({"allOf": [{"$ref": "#/$defs/t"}], "$defs": {"t": {"type": "integer", "minimum": 0, "maximum": 9}}})",
    };
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        const Validator v = build(json(schema));
        for (const char* text : {"3", "\"s\""}) {
            SCOPED_TRACE(text);
            const Value instance = json(text);
            RecordingTracer full;
            ASSERT_TRUE(v.trace(instance, full).has_value());
            for (std::uint32_t depth = 0; depth <= 4; ++depth) {
                for (std::uint64_t steps = 0; steps <= 4; ++steps) {
                    SCOPED_TRACE("depth " + std::to_string(depth) + ", steps " + std::to_string(steps));
                    const testing::LimitedWalks w(v, instance, depth, steps);
                    ASSERT_EQ(w.traced.depth_exceeded(), w.walked.depth_exceeded());
                    ASSERT_EQ(w.traced.steps_exceeded(), w.walked.steps_exceeded());
                    ASSERT_EQ(w.traced.steps(), w.walked.steps());
                    ASSERT_EQ(w.traced.depth(), 0u);
                    if (w.walked.depth_exceeded()) {
                        ASSERT_FALSE(w.traced_valid);
                    } else {
                        ASSERT_EQ(w.traced_valid, w.walked_valid);
                        ASSERT_EQ(w.tracer.events, full.events);
                    }
                }
            }
        }
    }
}

// A list keyword traces a branch that only checks the instance's kind itself. Under every small limit it
// emits and counts what the branches' own traces do, walked one after another, each followed by its
// event; then comes the keyword's event.
TEST(TraceNodeShapes, KindOnlyBranchesTraceAsTheirNodes) {
    const char* const schemas[] = {
        R"({"anyOf": [{"type": "string"}, {"type": "integer", "minimum": 0}, {"type": "integer"}]})",
        R"({"oneOf": [{"minimum": 5}, {"type": "integer"}, {"type": ["string", "null"]}]})",
        R"({"allOf": [{"type": "integer"}, {"type": ["integer", "string"]}]})",
    };
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        const Validator v = build(json(schema));
        const auto* list =
            dynamic_cast<const keywords::BranchListValidator*>(v.root().entries().front().validator.get());
        ASSERT_NE(list, nullptr);
        for (const char* text : {"3", "\"s\"", "null"}) {
            SCOPED_TRACE(text);
            const Value instance = json(text);
            for (std::uint32_t depth = 0; depth <= 3; ++depth) {
                for (std::uint64_t steps = 0; steps <= 5; ++steps) {
                    SCOPED_TRACE("depth " + std::to_string(depth) + ", steps " + std::to_string(steps));
                    TraceContext by_keyword(depth, nullptr, steps);
                    RecordingTracer keyword_events;
                    list->trace(instance, LazyLocation(), keyword_events, by_keyword);
                    TraceContext by_nodes(depth, nullptr, steps);
                    RecordingTracer node_events;
                    for (const SchemaNode* branch : list->branches()) {
                        const bool valid = branch->trace(instance, LazyLocation(), node_events, by_nodes);
                        node_events.emit(LazyLocation(), branch->location(), outcome_of(valid));
                    }
                    ASSERT_EQ(keyword_events.events.size(), node_events.events.size() + 1);
                    keyword_events.events.pop_back();
                    EXPECT_EQ(keyword_events.events, node_events.events);
                    EXPECT_EQ(by_keyword.steps(), by_nodes.steps());
                    EXPECT_EQ(by_keyword.depth_exceeded(), by_nodes.depth_exceeded());
                    EXPECT_EQ(by_keyword.steps_exceeded(), by_nodes.steps_exceeded());
                }
            }
        }
    }
}

}  // namespace
}  // namespace deririrore::core
