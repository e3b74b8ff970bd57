// The work a keyword does on the instance counts against a call's step budget where it is read: a
// property name matched against patterns or checked by propertyNames, the digits of a number divided
// or compared. A schema whose nodes are few but whose keywords read much is cut within the budget,
// and the same check with room to spare runs to its end.
#include <gtest/gtest.h>

#include <string>

#include "deririrore/keywords/read_match.hpp"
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
    const std::string text(100'000, 'a');
    // 4,000 numbers, and an object of as many members.
    const std::string numbers = many(4000, "#");
    const std::string members = "{" + many(4000, R"("m#": #)") + "}";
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
        {"a long array compared with many constants",
         R"({"allOf": [)" + many(50, R"({"const": [)" + numbers + R"(, #]})") + "]}",
         kwtest::json("[" + numbers + ", -1]")},
        {"a long array compared with many enums",
         R"({"allOf": [)" + many(50, R"({"enum": [[)" + numbers + R"(, #], "a"]})") + "]}",
         kwtest::json("[" + numbers + ", -1]")},
        {"a long object looked up in many long enums",
         R"({"allOf": [)" + many(50, R"({"enum": [)" + many(12, "#") + ", " + members + "]}") + "]}",
         kwtest::json(members)},
        {"a long text looked up in many string sets",
         R"({"allOf": [)" +
             many(50, R"({"enum": [)" + many(12, R"("#")") + R"(, ")" + std::string(100'000, 'b') + R"("]})") + "]}",
         Value::string(text)},
        {"a long text compared with many string lists",
         R"({"allOf": [)" + many(50, R"({"enum": [")" + text + R"(#", "b"]})") + "]}", Value::string(text + "x")},
        {"a long text compared with many constants",
         R"({"allOf": [)" + many(50, R"({"const": ")" + text + R"(#"})") + "]}", Value::string(text + "x")},
        {"a long number compared with many constants", R"({"allOf": [)" + many(50, R"({"const": 1})") + "]}",
         Value::number("1." + digits)},
        {"a long number looked up in many integer enums", R"({"allOf": [)" + many(50, R"({"enum": [1, 2]})") + "]}",
         Value::number("1." + digits)},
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

// A text whose search the engine had to measure first (a pattern whose automaton states grow with the
// text) is charged the work measured beside its reading, in `pattern` and in patternProperties'
// matching of a long name, in is_valid as in trace; a text the engine runs without measuring is
// charged its reading alone, and so is a measured text searched again by the same pattern (its verdict
// is kept).
TEST(ReadCharges, MeasuredPatternWorkIsCharged) {
    // Texts of the same shape the pattern's face test leaves open (a `z` at the end), one of letters for
    // trace and one of others for is_valid, whose states are not those of the first: the same text
    // again is answered by what its first search learnt.
    const auto text = [](size_t n, char c) { return Value::string(std::string(n - 1, c) + "z"); };
    const auto named = [](size_t n, char c) {
        Value object = Value::object();
        object.insert_or_assign(std::string(100, 'b') + std::string(n - 101, c) + "z", Value::number("1"));
        return object;
    };
    struct Measured {
        std::string schema;
        Value (*instance)(size_t, char);
        bool valid;
        bool measured;
    };
    const Measured cases[] = {
        {R"({"pattern": "[a-z]{0,999}[a-y]{0,999}z"})", text, true, true},
        // Every state of this one fits the work limit, found once: no text is measured.
        {R"({"pattern": "^(aa|bb){1,400}$"})", text, false, false},
        {R"({"pattern": "^a+$"})", text, false, false},
        {R"({"patternProperties": {"[a-z]{0,999}[a-y]{0,999}z": false}})", named, false, true},
        {R"({"patternProperties": {"^b": {"type": "integer"}}})", named, true, false},
    };
    for (const Measured& c : cases) {
        SCOPED_TRACE(c.schema);
        const auto v = build(c.schema);
        kwtest::RecordingTracer tracer;
        std::uint64_t spent = 0;
        const auto traced = v.trace(c.instance(600, 'a'), tracer, UINT64_MAX, spent);
        ASSERT_TRUE(traced);
        EXPECT_EQ(*traced, c.valid);
        deririrore::core::ValidationContext ctx;
        EXPECT_EQ(v.root().is_valid(c.instance(600, 'c'), ctx), c.valid);
        deririrore::core::ValidationContext again;
        EXPECT_EQ(v.root().is_valid(c.instance(600, 'a'), again), c.valid);
        EXPECT_LT(again.steps(), 100u);
        for (const std::uint64_t steps : {spent, ctx.steps()}) {
            // The reading alone charges a step per 32 bytes, some twenty here. The measured walk builds
            // states of hundreds of positions at each letter.
            if (c.measured) {
                EXPECT_GT(steps, 500u);
            } else {
                EXPECT_LT(steps, 100u);
            }
        }
    }
}

// A search stopped at a limit (the call's budget for the automaton's work, or the backtracking machine's
// match limit) leaves the value's answer open on every road that counts it: `pattern`, patternProperties,
// additionalProperties beside patternProperties, propertyNames, the members unevaluatedProperties finds
// evaluated, also below `not`. The trace is cut short with the match limit's message, and is_valid, which
// the readings are chosen by, is cut too rather than answering what `not` makes of a failed match.
TEST(ReadCharges, AStoppedSearchCutsEveryRoad) {
    // Its optional end means the copies alone cannot be counted: only the walk over every split answers.
    const std::string words = R"(^(\\w{1,20}\\s?){1,2000}\\.?$)";
    // Its look-ahead does not follow ^ at once: no automaton answers it in the machine's place.
    const std::string backtracks = R"(^a?(?!(a|aa)+b))";
    struct Road {
        std::string schema;
        bool object;
    };
    std::vector<Road> roads;
    for (const std::string& p : {words, backtracks}) {
        roads.push_back({R"({"pattern": ")" + p + R"("})", false});
        roads.push_back({R"({"not": {"pattern": ")" + p + R"("}})", false});
        roads.push_back({R"({"patternProperties": {")" + p + R"(": true}})", true});
        roads.push_back({R"({"not": {"patternProperties": {")" + p + R"(": false}}})", true});
        roads.push_back({R"({"patternProperties": {")" + p + R"(": true}, "additionalProperties": false})", true});
        roads.push_back({R"({"properties": {"x": true}, "patternProperties": {")" + p +
                             R"(": true}, "additionalProperties": {"type": "string"}})",
                         true});
        roads.push_back({R"({"propertyNames": {"pattern": ")" + p + R"("}})", true});
        roads.push_back(
            {R"({"allOf": [{"patternProperties": {")" + p + R"(": true}}], "unevaluatedProperties": false})", true});
    }
    constexpr std::uint64_t kBudget = 50'000;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.schema);
        const bool machine = road.schema.find("?!") != std::string::npos;
        // 1,000 runs of 21 letters take two copies each, 2,000 of its 2,000: allowed, which only the walk
        // over every split tells (a text with a byte no word holds, or one more run, would be refused on
        // its face).
        std::string runs;
        for (int i = 0; i < 1000; ++i) runs += std::string(21, 'a') + (i < 999 ? " " : "");
        const std::string text = machine ? std::string(40, 'a') : runs;
        Value instance = Value::string(text);
        if (road.object) {
            instance = Value::object();
            instance.insert_or_assign(text, Value::number("1"));
        }
        const auto v = build(road.schema);
        kwtest::RecordingTracer tracer;
        const auto traced = v.trace(instance, tracer, kBudget);
        ASSERT_FALSE(traced);
        // The automaton's measured work spends the call's budget as it is cut, which the message names; so
        // does the machine's search of a look-around that repeats (charged what it read) where a later
        // check of the call (unevaluatedProperties' walk) takes a step past it.
        const bool walks_on = road.schema.find("unevaluated") != std::string::npos;
        EXPECT_EQ(traced.error().message(), machine && !walks_on
                                                ? "A pattern's match exceeded the regex engine's match limit"
                                                : "Validation exceeded the limit of 50000 schema checks");
        deririrore::core::ValidationContext ctx(deririrore::core::kDefaultMaxDepth, kBudget);
        v.root().is_valid(instance, ctx);
        EXPECT_TRUE(ctx.depth_exceeded());
        EXPECT_TRUE(ctx.match_limit_reached());
    }
}

// A call already cut (a search stopped at the match limit, the budget spent) searches no later text:
// each of an array's items could take the machine to its own limit, one call after another.
TEST(ReadCharges, ACutCallSearchesNoMore) {
    auto regex = deririrore::regex::build_backtracking_regex("^(?!(a|aa)+b)x");
    ASSERT_TRUE(regex);
    for (const bool by_match_limit : {true, false}) {
        SCOPED_TRACE(by_match_limit);
        deririrore::core::ValidationContext ctx(deririrore::core::kDefaultMaxDepth, 1);
        EXPECT_TRUE(deririrore::keywords::read_match(**regex, "x", ctx).matched());
        if (by_match_limit) {
            ctx.cut_by_match_limit();
        } else {
            ctx.count_check();
            ctx.count_check();
        }
        EXPECT_EQ(deririrore::keywords::read_match(**regex, "x", ctx).outcome,
                  deririrore::regex::MatchOutcome::EngineError);
        EXPECT_TRUE(ctx.depth_exceeded());
    }
}

}  // namespace
