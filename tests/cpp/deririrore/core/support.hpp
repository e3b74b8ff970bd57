#pragma once
// Shared helpers of the compiler core tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../support/engine_test_support.hpp"
#include "deririrore/core/validator.hpp"
#include "deririrore/value/json.hpp"

namespace deririrore::core::testing {

using enginetest::json;

inline ValidationOptions options_for(std::optional<Draft> draft) {
    ValidationOptions options;
    if (draft) options.with_draft(*draft);
    return options;
}

inline Validator build(const value::Value& schema, const ValidationOptions& options = ValidationOptions()) {
    auto built = build_validator(schema, options);
    if (!built) throw std::runtime_error("schema did not compile: " + built.error().message());
    return std::move(*built);
}

// A build error's full message: the wording followed by the keyword's schema location.
inline std::string located(std::string_view wording, std::string_view pointer) {
    return std::string(wording) + " (at schema location \"" + std::string(pointer) + "\")";
}

using enginetest::Event;
using enginetest::RecordingTracer;

// A schema traced on an instance: the answer and every event, in order.
struct TraceEventCase {
    const char* name;
    const char* schema;
    const char* instance;
    bool valid;
    std::vector<Event> events;
};

// Traces each case and compares its answer and events with the expected ones.
template <std::size_t N>
void expect_trace_events(const TraceEventCase (&cases)[N]) {
    for (const TraceEventCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Validator v = build(json(c.schema));
        RecordingTracer tracer;
        auto traced = v.trace(json(c.instance), tracer);
        ASSERT_TRUE(traced.has_value());
        EXPECT_EQ(*traced, c.valid);
        EXPECT_EQ(tracer.events, c.events);
    }
}

// One instance walked by trace and by validate under the same depth and step limits, to compare
// where each cuts and what each counts.
struct LimitedWalks {
    LimitedWalks(const Validator& v, const value::Value& instance, std::uint32_t depth, std::uint64_t steps)
        : traced(depth, nullptr, steps), walked(depth, steps) {
        traced_valid = v.root().trace(instance, LazyLocation(), tracer, traced);
        walked_valid = !v.root().validate(instance, LazyLocation(), nullptr, walked);
    }
    TraceContext traced;
    ValidationContext walked;
    RecordingTracer tracer;
    bool traced_valid = false;
    bool walked_valid = false;
};

}  // namespace deririrore::core::testing
