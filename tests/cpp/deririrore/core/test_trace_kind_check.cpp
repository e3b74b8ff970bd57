// A node made of a type check and one other keyword is traced without the step loop; its events must
// stay those of the loop: the type check's first, the keyword traced even when the type is wrong.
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
    {"both pass, nested",
     R"({"type": "object", "properties": {"a": {"type": "string", "const": "x"}}})",
     R"({"a": "x"})",
     true,
     {{"", "/type", 0},
      {"/a", "/properties/a/type", 0},
      {"/a", "/properties/a/const", 0},
      {"", "/properties/a", 0},
      {"", "/properties", 0}}},
    {"wrong type, keyword passes",
     R"({"type": "string", "enum": [1, "x"]})",
     "1",
     false,
     {{"", "/type", 1}, {"", "/enum", 0}}},
    {"right type, keyword fails",
     R"({"type": "string", "const": "x"})",
     R"("y")",
     false,
     {{"", "/type", 0}, {"", "/const", 1}}},
    {"both fail below a passing member check",
     R"({"type": "object", "properties": {"a": {"type": "string", "const": "x"}}})",
     R"({"a": 5})",
     false,
     {{"", "/type", 0},
      {"/a", "/properties/a/type", 1},
      {"/a", "/properties/a/const", 1},
      {"", "/properties/a", 1},
      {"", "/properties", 1}}},
};

TEST(TraceKindCheck, EventsInStepOrder) { testing::expect_trace_events(kEventCases); }

// The node counts as one entered level: the depth limit cuts below it where the loop cut.
TEST(TraceKindCheck, DepthLimitCutsAtTheSameNode) {
    const Validator v = build(json(R"({"type": "object", "properties": {"a": {"type": "string", "const": "x"}}})"));
    const Value instance = json(R"({"a": "x"})");
    for (std::uint32_t depth = 1; depth <= 3; ++depth) {
        SCOPED_TRACE(depth);
        const testing::LimitedWalks w(v, instance, depth, kDefaultMaxSteps);
        EXPECT_EQ(w.traced.depth_exceeded(), w.walked.depth_exceeded());
        EXPECT_EQ(w.traced_valid, w.walked_valid);
        EXPECT_EQ(w.traced.depth(), 0u);
        if (!w.walked.depth_exceeded()) EXPECT_EQ(w.traced.steps(), w.walked.steps());
    }
}

}  // namespace
}  // namespace deririrore::core
