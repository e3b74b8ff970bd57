// A reference target reached again at the same instance value in one trace is answered from the first
// walk, without its events: references that fan out cost work in proportion to the schema, not to
// the number of paths through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support.hpp"

namespace deririrore::core {
namespace {

using testing::build;
using testing::Event;
using testing::json;
using testing::RecordingTracer;
using testing::TraceEventCase;

const TraceEventCase kEventCases[] = {
    {"two references to one target at one value: its events once, each reference's own events twice",
     R"({"allOf": [{"$ref": "#/$defs/a"}, {"$ref": "#/$defs/a"}], "$defs": {"a": {"type": "integer"}}})",
     "1",
     true,
     {{"", "/$defs/a/type", 0},
      {"", "/allOf/0/$ref", 0},
      {"", "/$defs/a", 0},
      {"", "/allOf/0", 0},
      {"", "/allOf/1/$ref", 0},
      {"", "/$defs/a", 0},
      {"", "/allOf/1", 0},
      {"", "/allOf", 0}}},
    {"the answer kept is the target's own: a failure stays a failure",
     R"({"anyOf": [{"$ref": "#/$defs/a"}, {"$ref": "#/$defs/a"}], "$defs": {"a": {"type": "integer"}}})",
     "1.5",
     false,
     {{"", "/$defs/a/type", 1},
      {"", "/anyOf/0/$ref", 1},
      {"", "/$defs/a", 1},
      {"", "/anyOf/0", 1},
      {"", "/anyOf/1/$ref", 1},
      {"", "/$defs/a", 1},
      {"", "/anyOf/1", 1},
      {"", "/anyOf", 1}}},
};

TEST(TraceOnce, EachTargetWalkedOncePerValue) { testing::expect_trace_events(kEventCases); }

// d0 is allOf of two references to d1, and so on: 2^levels paths to the last one.
std::string fan_out_schema(int levels, const char* combinator) {
    std::string defs;
    for (int i = 0; i < levels; ++i) {
        std::string next = "{\"$ref\": \"#/$defs/d" + std::to_string(i + 1) + "\"}";
        defs += "\"d" + std::to_string(i) + "\": {\"" + combinator + "\": [" + next + ", " + next + "]}, ";
    }
    defs += "\"d" + std::to_string(levels) + "\": {\"type\": \"integer\"}";
    return "{\"$ref\": \"#/$defs/d0\", \"$defs\": {" + defs + "}}";
}

TEST(TraceOnce, FanOutTracesInStepsLinearInItsDepth) {
    for (const char* combinator : {"allOf", "anyOf", "oneOf"}) {
        SCOPED_TRACE(combinator);
        // Far beyond what a walk of every path could do within 2,000 steps.
        const Validator v = build(json(fan_out_schema(40, combinator)), ValidationOptions().with_max_steps(2000));
        for (const char* instance : {"1", "1.5"}) {
            SCOPED_TRACE(instance);
            RecordingTracer tracer;
            const auto traced = v.trace(json(instance), tracer);
            ASSERT_TRUE(traced.has_value()) << traced.error().message();
            // oneOf of two equal branches never passes; anyOf and allOf pass exactly on integers.
            const bool integer = std::string(instance) == "1";
            EXPECT_EQ(*traced, integer && std::string(combinator) != "oneOf");
            const auto type_events = std::count_if(tracer.events.begin(), tracer.events.end(),
                                                   [](const Event& e) { return e.keyword == "/$defs/d40/type"; });
            EXPECT_EQ(type_events, 1);
            // Each level: its applicator's event, and two references with their branches' events.
            EXPECT_LT(tracer.events.size(), 40u * 8u);
        }
    }
}

// propertyNames checks every name as one reused value: a target walked on one name must not answer
// for the next.
TEST(TraceOnce, NamesAreEachWalked) {
    const Validator v = build(json(R"({
        "propertyNames": {"allOf": [{"$ref": "#/$defs/n"}, {"$ref": "#/$defs/n"}]},
        "$defs": {"n": {"maxLength": 1}}})"));
    for (const char* instance : {R"({"a": 1, "bb": 2})", R"({"bb": 1, "a": 2})"}) {
        SCOPED_TRACE(instance);
        RecordingTracer tracer;
        const auto traced = v.trace(json(instance), tracer);
        ASSERT_TRUE(traced.has_value());
        EXPECT_FALSE(*traced);
        int passed = 0;
        int failed = 0;
        for (const Event& e : tracer.events) {
            if (e.keyword != "/$defs/n/maxLength") continue;
            (e.outcome == 0 ? passed : failed) += 1;
        }
        EXPECT_EQ(passed, 2);
        EXPECT_EQ(failed, 2);
    }
}

}  // namespace
}  // namespace deririrore::core
