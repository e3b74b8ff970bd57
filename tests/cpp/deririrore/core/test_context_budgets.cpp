// The depth and step budgets of a validation context: where each limit cuts, which limit is reported,
// and how many steps are counted, including entries tried past the step limit and limits too large to
// count down to in a lifetime.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "deririrore/core/keyword.hpp"

namespace deririrore::core {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

struct BudgetCase {
    const char* name;
    std::uint32_t max_depth;
    std::uint64_t max_steps;
    // 'e' enters one level, 'l' leaves one, a digit enters that many levels at once ('L' leaves the
    // last such run), 's' skips a failing walk of two steps one level deep.
    const char* ops;
    // What each operation answered ('1' or '0'; leaving answers '-').
    const char* answers;
    std::uint64_t steps;
    std::uint32_t depth;
    bool depth_exceeded;
    bool steps_exceeded;
};

const BudgetCase kCases[] = {
    {"no budget at all: the depth limit is reported", 0, 0, "ee", "00", 0, 0, true, false},
    {"steps run out: each entry past the limit counts", 4, 2, "eleleee", "1-1-000", 5, 0, true, true},
    {"the depth cuts before the steps", 1, 1, "ee", "10", 1, 1, true, false},
    {"the depth cuts, then the steps once left", 1, 2, "eele", "10-1", 2, 1, true, false},
    {"levels at once within both limits", 3, 5, "3Le", "1-1", 4, 1, false, false},
    {"levels at once past the depth change nothing", 2, 9, "3e", "01", 1, 1, false, false},
    {"levels at once past the steps change nothing", 9, 2, "3ee", "011", 2, 2, false, false},
    {"a skipped walk counts its steps", 4, 3, "se", "11", 3, 1, false, false},
    {"a skipped walk past the steps is walked", 4, 1, "se", "01", 1, 1, false, false},
    {"no skipping or levels past a step cut", 9, 1, "ee2s", "1000", 2, 1, true, true},
    {"a limit too large to reach counts from zero", 5, kHuge, "eel3L", "11-1-", 5, 1, false, false},
    {"just past where counting stops", 5, (std::uint64_t{1} << 62) + 3, "ele", "1-1", 2, 1, false, false},
};

TEST(ContextBudgets, CutsAndCounts) {
    for (const BudgetCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ValidationContext ctx(c.max_depth, c.max_steps);
        std::string answers;
        std::uint32_t last_levels = 0;
        for (const char* op = c.ops; *op != '\0'; ++op) {
            if (*op == 'e') {
                answers += ctx.enter() ? '1' : '0';
            } else if (*op == 'l') {
                ctx.leave();
                answers += '-';
            } else if (*op == 'L') {
                ctx.leave_levels(last_levels);
                answers += '-';
            } else if (*op == 's') {
                answers += ctx.skip_failing_walk(2, 1) ? '1' : '0';
            } else {
                last_levels = static_cast<std::uint32_t>(*op - '0');
                answers += ctx.enter_levels(last_levels) ? '1' : '0';
            }
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(ctx.steps(), c.steps);
        EXPECT_EQ(ctx.depth(), c.depth);
        EXPECT_EQ(ctx.depth_exceeded(), c.depth_exceeded);
        EXPECT_EQ(ctx.steps_exceeded(), c.steps_exceeded);
        EXPECT_EQ(ctx.max_steps(), c.max_steps);
    }
}

// A trace context counts as a validation context does.
TEST(ContextBudgets, TraceContextCountsAlike) {
    TraceContext traced(2, nullptr, 1);
    ValidationContext walked(2, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(traced.enter(), walked.enter());
    EXPECT_EQ(traced.steps(), walked.steps());
    EXPECT_EQ(traced.steps_exceeded(), walked.steps_exceeded());
    EXPECT_EQ(traced.depth(), walked.depth());
}

}  // namespace
}  // namespace deririrore::core
