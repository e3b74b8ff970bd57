// The work a keyword does on the instance counts against a call's step budget where it is read: a
// property name matched against patterns or checked by propertyNames, the digits of a number divided
// or compared. A schema whose nodes are few but whose keywords read much is cut within the budget,
// and the same check with room to spare runs to its end.
#include <gtest/gtest.h>

#include <string>

#include "keyword_test_support.hpp"

namespace {

using kwtest::build;
using kwtest::json;
using kwtest::Value;

std::string many(int count, const std::string& item) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        std::string one = item;
        for (std::size_t at; (at = one.find('#')) != std::string::npos;) one.replace(at, 1, std::to_string(i));
        out += one;
    }
    return out;
}

Value object_of(int names, std::size_t name_length) {
    Value object = Value::object();
    for (int i = 0; i < names; ++i) {
        object.insert_or_assign(std::to_string(i) + std::string(name_length, 'a'), Value::number("1"));
    }
    return object;
}

struct Case {
    const char* what;
    std::string schema;
    Value instance;
};

TEST(ReadCharges, CostlyReadsAreCutWithinTheBudget) {
    const std::string digits(100'000, '7');
    const Case cases[] = {
        {"a long name matched against many patterns",
         R"({"patternProperties": {)" + many(64, R"("^[0-9a-z]*_#$": true)") + "}}", object_of(1, 64 * 1024)},
        {"many short names matched against many patterns",
         R"({"patternProperties": {)" + many(64, R"("^[0-9a-z]*_#$": true)") + "}}", object_of(2000, 4)},
        {"names beside properties and additionalProperties",
         R"({"properties": {"x": true}, "additionalProperties": true, "patternProperties": {)" +
             many(64, R"("^[0-9a-z]*_#$": true)") + "}}",
         object_of(2000, 4)},
        {"long names checked by propertyNames", R"({"propertyNames": {"type": "string"}})", object_of(100, 8 * 1024)},
        {"a long number divided many times", R"({"allOf": [)" + many(50, R"({"multipleOf": 0.07})") + "]}",
         Value::number(digits)},
        {"a long number compared many times", R"({"allOf": [)" + many(50, R"({"minimum": 1})") + "]}",
         Value::number(digits)},
    };
    constexpr std::uint64_t kBudget = 20'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = build(c.schema);
        kwtest::RecordingTracer tracer;
        std::uint64_t spent = 0;
        const auto traced = v.trace(c.instance, tracer, kBudget, spent);
        ASSERT_FALSE(traced);
        EXPECT_EQ(traced.error().message(), "Validation exceeded the limit of 20000 schema checks");
        // Stopped at the read that spent the budget, not after all of them.
        EXPECT_LT(spent, 2 * kBudget);
        kwtest::RecordingTracer unbounded;
        EXPECT_TRUE(v.trace(c.instance, unbounded).has_value());
    }
}

}  // namespace
