// A run of nodes that only hand the instance on (one-branch applicators, references to targets known
// when compiling) is traced by entering the run at once and emitting each hand-over's events after
// the node it reaches. The events, their order, the nodes counted and where a limit cuts must stay
// those of the walk that enters and traces each node itself.
#include <gtest/gtest.h>

#include "support.hpp"

namespace deririrore::core {
namespace {

using testing::build;
using testing::json;
using testing::RecordingTracer;
using Event = enginetest::Event;

using testing::TraceEventCase;

const TraceEventCase kEventCases[] = {
    {"one-branch allOf over a chain of references",
     R"({"$schema": "http://json-schema.org/draft-07/schema#",
         "allOf": [{"$ref": "#/definitions/a"}],
         "definitions": {"a": {"$ref": "#/definitions/b"},
                         "b": {"properties": {"x": {"type": "string"}}}}})",
     R"({"x": 1})",
     false,
     {{"/x", "/definitions/b/properties/x/type", 1},
      {"", "/definitions/b/properties/x", 1},
      {"", "/definitions/b/properties", 1},
      {"", "/definitions/a/$ref", 1},
      {"", "/definitions/b", 1},
      {"", "/allOf/0/$ref", 1},
      {"", "/definitions/a", 1},
      {"", "/allOf/0", 1}}},
    {"one-branch oneOf and anyOf around references",
     R"({"oneOf": [{"anyOf": [{"$ref": "#/$defs/s"}]}], "$defs": {"s": {"type": "string"}}})",
     R"("text")",
     true,
     {{"", "/$defs/s/type", 0},
      {"", "/oneOf/0/anyOf/0/$ref", 0},
      {"", "/$defs/s", 0},
      {"", "/oneOf/0/anyOf", 0},
      {"", "/oneOf/0", 0},
      {"", "/oneOf", 0}}},
    {"reference to the root: no target event",
     R"({"properties": {"a": {"allOf": [{"$ref": "#"}]}}})",
     R"({"a": 1})",
     true,
     {{"/a", "/properties", 2},
      {"/a", "/properties/a/allOf/0/$ref", 0},
      {"/a", "/properties/a/allOf/0", 0},
      {"", "/properties/a", 0},
      {"", "/properties", 0}}},
    {"boolean targets",
     R"({"allOf": [{"$ref": "#/$defs/t"}], "anyOf": [{"$ref": "#/$defs/f"}], "$defs": {"t": true, "f": false}})",
     "1",
     false,
     {{"", "/allOf/0/$ref", 0},
      {"", "/$defs/t", 0},
      {"", "/allOf/0", 0},
      {"", "/anyOf/0/$ref", 1},
      {"", "/$defs/f", 1},
      {"", "/anyOf", 1}}},
    // Inside an embedded resource every event is rebased; a reference back into the root document
    // needs no prefix of its own but must still see the one in effect.
    {"hand-overs below a prefixed reference",
     R"({"$id": "https://example.com/root",
         "$defs": {"r": {"$id": "https://example.com/r",
                         "properties": {"p": {"allOf": [{"$ref": "https://example.com/root#/$defs/s"}]}}},
                   "s": {"allOf": [{"$ref": "#/$defs/t"}]},
                   "t": {"type": "integer"}},
         "properties": {"x": {"$ref": "https://example.com/r"}}})",
     R"({"x": {"p": "no"}})",
     false,
     {{"/x/p", "/$defs/t/type", 1},
      {"/x/p", "/$defs/s/allOf/0/$ref", 1},
      {"/x/p", "/$defs/t", 1},
      {"/x/p", "/$defs/s/allOf/0", 1},
      {"/x/p", "/$defs/r/properties/p/allOf/0/$ref", 1},
      {"/x/p", "/$defs/s", 1},
      {"/x/p", "/$defs/r/properties/p/allOf/0", 1},
      {"/x", "/$defs/r/properties/p", 1},
      {"/x", "/$defs/r/properties", 1},
      {"/x", "/properties/x/$ref", 1},
      {"/x", "/$defs/r", 1},
      {"", "/properties/x", 1},
      {"", "/properties", 1}}},
};

TEST(TraceHandOver, EventsInTheOrderOfTheNodeByNodeWalk) { testing::expect_trace_events(kEventCases); }

// A run longer than one hop may take at once is entered in several; every hop still emits its events.
TEST(TraceHandOver, LongRunsEmitEveryHop) {
    constexpr int kHops = 150;
    std::string defs;
    for (int i = 0; i < kHops; ++i) {
        defs +=
            "\"d" + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"#/$defs/d" + std::to_string(i + 1) + "\"}]},";
    }
    defs += "\"d" + std::to_string(kHops) + "\": {\"type\": \"string\"}";
    const Validator v = build(json(R"({"$ref": "#/$defs/d0", "$defs": {)" + defs + "}}"));
    for (const bool valid : {true, false}) {
        RecordingTracer tracer;
        auto traced = v.trace(valid ? json(R"("s")") : json("1"), tracer);
        ASSERT_TRUE(traced.has_value());
        EXPECT_EQ(*traced, valid);
        // The type check, then per hop a reference (two events) and its allOf (one), then the root's reference.
        ASSERT_EQ(tracer.events.size(), 1u + 3u * kHops + 2u);
        const int outcome = valid ? 0 : 1;
        for (const Event& e : tracer.events) EXPECT_EQ(e.outcome, outcome);
        EXPECT_EQ(tracer.events[0].keyword, "/$defs/d150/type");
        EXPECT_EQ(tracer.events[1].keyword, "/$defs/d149/allOf/0/$ref");
        EXPECT_EQ(tracer.events[2].keyword, "/$defs/d150");
        EXPECT_EQ(tracer.events[3].keyword, "/$defs/d149/allOf/0");
        EXPECT_EQ(tracer.events[3u * kHops].keyword, "/$defs/d0/allOf/0");
        EXPECT_EQ(tracer.events[3u * kHops + 1].keyword, "/$ref");
        EXPECT_EQ(tracer.events[3u * kHops + 2].keyword, "/$defs/d0");
    }
}

// A limit that falls on the node the run reaches cuts there, as the node-by-node walk would: that
// node's events are missing, and every hand-over still emits its events, failed.
TEST(TraceHandOver, LimitAtTheReachedNodeKeepsTheRunsEvents) {
    const Validator v =
        build(json(R"({"allOf": [{"$ref": "#/$defs/t"}], "$defs": {"t": {"type": "string", "minLength": 2}}})"));
    const std::vector<Event> run_events = {{"", "/allOf/0/$ref", 1}, {"", "/$defs/t", 1}, {"", "/allOf/0", 1}};
    std::vector<Event> full = {{"", "/$defs/t/type", 0}, {"", "/$defs/t/minLength", 1}};
    full.insert(full.end(), run_events.begin(), run_events.end());
    struct Case {
        std::uint32_t depth;
        std::uint64_t steps;
        bool cut;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {0, 10, true, {}},
        {1, 10, true, {{"", "/allOf/0", 1}}},
        {2, 10, true, run_events},
        {3, 10, false, full},
        {10, 1, true, {{"", "/allOf/0", 1}}},
        {10, 2, true, run_events},
        {10, 3, false, full},
        {2, 2, true, run_events},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", steps " + std::to_string(c.steps));
        TraceContext ctx(c.depth, nullptr, c.steps);
        RecordingTracer tracer;
        EXPECT_FALSE(v.root().trace(json(R"("a")"), LazyLocation(), tracer, ctx));
        EXPECT_EQ(ctx.depth_exceeded(), c.cut);
        EXPECT_EQ(ctx.depth(), 0u);
        EXPECT_EQ(tracer.events, c.events);
    }
}

const char* const kLimitSchemas[] = {
    R"({"$schema": "http://json-schema.org/draft-07/schema#",
        "allOf": [{"$ref": "#/definitions/a"}],
        "definitions": {
            "a": {"$ref": "#/definitions/b"},
            "b": {"properties": {"x": {"type": "string"}, "y": {"$ref": "#/definitions/c"}}},
            "c": {"oneOf": [{"type": "object", "properties": {"z": {"anyOf": [{"type": "integer"}]}}}]}}})",
    R"({"$ref": "#/$defs/n",
        "$defs": {
            "n": {"allOf": [{"$ref": "#/$defs/m"}]},
            "m": {"type": "object", "properties": {"a": {"$ref": "#/$defs/n"}, "v": {"type": "integer"}}}}})",
};

// Trace and validate enter the same nodes on these instances (no branch is searched): under every pair of
// limits up to one past the walk's needs both are cut or neither, and they count the same nodes.
TEST(TraceHandOver, CountsAndCutsAsValidate) {
    const char* const instances[] = {R"({"x": "s", "y": {"z": 1}})", R"({"v": 1, "a": {"v": 2, "a": {"a": {}}}})",
                                     "{}"};
    for (const char* schema : kLimitSchemas) {
        SCOPED_TRACE(schema);
        const Validator v = build(json(schema));
        for (const char* text : instances) {
            SCOPED_TRACE(text);
            const Value instance = json(text);
            RecordingTracer full;
            ASSERT_TRUE(v.trace(instance, full).has_value());
            ValidationContext counted;
            const bool valid = !v.root().validate(instance, LazyLocation(), nullptr, counted);
            const std::uint64_t need_steps = counted.steps();
            for (std::uint32_t depth = 1; depth <= 12; ++depth) {
                for (std::uint64_t steps = 1; steps <= need_steps + 1; ++steps) {
                    SCOPED_TRACE("depth " + std::to_string(depth) + ", steps " + std::to_string(steps));
                    const testing::LimitedWalks w(v, instance, depth, steps);
                    // Either limit cuts both walks or neither; past a cut the two give up in different places.
                    ASSERT_EQ(w.traced.depth_exceeded(), w.walked.depth_exceeded());
                    ASSERT_EQ(w.traced.depth(), 0u);
                    if (!w.walked.depth_exceeded()) {
                        ASSERT_EQ(w.traced.steps(), w.walked.steps());
                        ASSERT_EQ(w.traced_valid, w.walked_valid);
                        ASSERT_EQ(w.traced_valid, valid);
                        ASSERT_EQ(w.tracer.events, full.events);
                    } else {
                        ASSERT_FALSE(w.traced_valid);
                        ASSERT_LE(w.tracer.events.size(), full.events.size());
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace deririrore::core
