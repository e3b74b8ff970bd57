// The keyword-hit tracer: which entries a traced value credits (list items of `enum` and `type`,
// `propertyNames` cursors, `examples`, pass-only keywords under a passing parent, the root), the
// event codes, copy on write, the coverage scan and covered_at.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "deririrore/core/internal_error.hpp"
#include "tracer_fixture.hpp"
#include "vantorel/recorders/reading_choice.hpp"
#include "vantorel/recorders/tracer.hpp"

namespace {

using namespace vantorel::recorders;
using deririrore::referencing::Draft;
using tracertest::json;
using tracertest::Measured;
using zavova::CoverageHolder;
using zavova::CoverageState;
using zavova::EntryKind;
using zavova::Polarity;

// A value traced on its own, with a pool of its own, as one call with one value.
bool trace_alone(CoverageHolder& holder, const Value& schema, const Value& value, const Validator& validator,
                 double time) {
    CallStepPool pool;
    return trace_value(holder, schema, value, validator, time, pool);
}
bool trace_response_alone(CoverageHolder& holder, const Value& schema, const Value& value, const Validator& validator,
                          double time) {
    CallStepPool pool;
    return trace_response_value(holder, schema, value, validator, time, pool);
}

struct Count {
    const char* location;
    std::uint64_t passed;
    std::uint64_t failed;
    std::uint64_t not_applicable;
};

struct CreditCase {
    const char* name;
    const char* schema;
    std::vector<const char*> instances;  // traced in order, each in its own call
    std::vector<Count> expected;
};

const CreditCase kCreditCases[] = {
    {"enum credits the first equal item only",
     R"({"enum": ["a", "b", "a"]})",
     {R"("a")"},
     {{"/enum", 1, 0, 0}, {"/enum/0", 1, 0, 0}, {"/enum/1", 0, 0, 0}, {"/enum/2", 0, 0, 0}}},
    {"enum compares numbers by exact value",
     R"({"enum": [9007199254740993, 1.0, 1e400]})",
     {"9007199254740992", "1", "10e399"},
     {{"/enum", 2, 1, 0}, {"/enum/0", 0, 0, 0}, {"/enum/1", 1, 0, 0}, {"/enum/2", 1, 0, 0}}},
    {"a failed enum credits no item", R"({"enum": ["a"]})", {R"("b")"}, {{"/enum", 0, 1, 0}, {"/enum/0", 0, 0, 0}}},
    // Eleven items or more: the second lookup of a call finds the items by their hash, and still credits
    // the first equal one, whatever the spelling of its numbers.
    {"a long enum credits the first equal item, looked up or scanned",
     R"({"items": {"enum": [1, "a", {"k": [1]}, [2], 2.5, null, true, "a", {"k": [1.0]}, 1.0, "b", "c", 1e40]}})",
     {R"([1, {"k": [1e0]}, "a", 10e-1, {"k": [1]}, 2.50, null, true, "c", 0.1e41, "d"])", R"([{"k": [1.0]}])"},
     {{"/items/enum", 11, 1, 0},
      {"/items/enum/0", 2, 0, 0},
      {"/items/enum/1", 1, 0, 0},
      {"/items/enum/2", 3, 0, 0},
      {"/items/enum/3", 0, 0, 0},
      {"/items/enum/4", 1, 0, 0},
      {"/items/enum/5", 1, 0, 0},
      {"/items/enum/6", 1, 0, 0},
      {"/items/enum/7", 0, 0, 0},
      {"/items/enum/8", 0, 0, 0},
      {"/items/enum/9", 0, 0, 0},
      {"/items/enum/11", 1, 0, 0},
      {"/items/enum/12", 1, 0, 0}}},
    {"propertyNames over a long enum credits each passing name's first item",
     R"({"propertyNames": {"enum": ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "a", 1]}})",
     {R"({"k": 1, "z": 2, "a": 3, "b": 4})", R"({"a": 1, "c": 2})"},
     {{"/propertyNames/enum", 5, 1, 0},
      {"/propertyNames/enum/0", 2, 0, 0},
      {"/propertyNames/enum/1", 1, 0, 0},
      {"/propertyNames/enum/2", 1, 0, 0},
      {"/propertyNames/enum/10", 1, 0, 0},
      {"/propertyNames/enum/11", 0, 0, 0}}},
    {"propertyNames enum credits names in member order",
     R"({"propertyNames": {"enum": ["x", "y"]}})",
     {R"({"y": 1, "x": 2})"},
     {{"/propertyNames/enum", 2, 0, 0}, {"/propertyNames/enum/0", 1, 0, 0}, {"/propertyNames/enum/1", 1, 0, 0}}},
    {"propertyNames enum skips a failing name",
     R"({"propertyNames": {"enum": ["x", "y", "x"]}})",
     {R"({"x": 1, "z": 2, "y": 3})", R"({"x": 1})"},
     {{"/propertyNames/enum", 3, 1, 0},
      {"/propertyNames/enum/0", 2, 0, 0},
      {"/propertyNames/enum/1", 1, 0, 0},
      {"/propertyNames/enum/2", 0, 0, 0}}},
    {"type list: an integer is integer and number",
     R"({"type": ["integer", "number"]})",
     {"5"},
     {{"/type", 1, 0, 0}, {"/type/0", 1, 0, 0}, {"/type/1", 1, 0, 0}}},
    {"type list: a fraction is a number",
     R"({"type": ["integer", "number"]})",
     {"5.5"},
     {{"/type/0", 0, 0, 0}, {"/type/1", 1, 0, 0}}},
    {"type list: integer-valued text with a point passes integer",
     R"({"type": ["integer", "number"]})",
     {"5.0"},
     {{"/type/0", 1, 0, 0}, {"/type/1", 1, 0, 0}}},
    {"type list: beyond 64 bits is still an integer",
     R"({"type": ["integer", "number"]})",
     {"18446744073709551616", "-9223372036854775809", "12345678901234567890123"},
     {{"/type/0", 3, 0, 0}, {"/type/1", 3, 0, 0}}},
    {"type list: the 64-bit extremes are integers",
     R"({"type": ["integer", "number"]})",
     {"18446744073709551615", "-9223372036854775808"},
     {{"/type/0", 2, 0, 0}, {"/type/1", 2, 0, 0}}},
    {"type list: every other JSON type",
     R"({"type": ["null", "boolean", "string", "array", "object"]})",
     {"null", "true", R"("s")", "[]", "{}"},
     {{"/type", 5, 0, 0},
      {"/type/0", 1, 0, 0},
      {"/type/1", 1, 0, 0},
      {"/type/2", 1, 0, 0},
      {"/type/3", 1, 0, 0},
      {"/type/4", 1, 0, 0}}},
    {"type list under propertyNames judges names",
     R"({"propertyNames": {"type": ["string"]}})",
     {R"({"a": 1})"},
     {{"/propertyNames/type/0", 1, 0, 0}}},
    {"examples: equality decides, the event's outcome does not",
     R"({"examples": [1, 2]})",
     {"2", "1.0"},
     {{"/examples/0", 1, 1, 0}, {"/examples/1", 1, 1, 0}}},
    {"a property named examples is an ordinary subschema",
     R"({"properties": {"examples": {"type": "string"}}})",
     {R"({"examples": "x"})", R"({"examples": 1})"},
     {{"/properties/examples/type", 1, 1, 0}}},
    {"the root counts once per call", R"({"type": "object"})", {"{}", "1", "{}"}, {{"", 2, 1, 0}}},
    {"a pass-only keyword is credited once however often its parent passes",
     R"({"properties": {"a": {"type": "string"}}, "additionalProperties": true})",
     {"{}", R"({"b": 1})"},
     {{"", 2, 0, 0}, {"/additionalProperties", 1, 0, 0}}},
    {"not applicable is counted apart", R"({"minLength": 2})", {"1", R"("ab")", R"("a")"}, {{"/minLength", 1, 1, 1}}},
};

TEST(Tracer, CreditsEntries) {
    for (const CreditCase& c : kCreditCases) {
        SCOPED_TRACE(c.name);
        Measured m(c.schema);
        for (const char* instance : c.instances) trace_alone(m.holder, m.schema, json(instance), *m.validator, 1.0);
        for (const Count& want : c.expected) {
            const auto e = m.find(want.location);
            ASSERT_TRUE(e) << "no entry at \"" << want.location << "\"\n" << m.dump();
            EXPECT_EQ(e->passed, want.passed) << want.location << "\n" << m.dump();
            EXPECT_EQ(e->failed, want.failed) << want.location << "\n" << m.dump();
            EXPECT_EQ(e->not_applicable, want.not_applicable) << want.location << "\n" << m.dump();
        }
    }
}

// Outcomes the engine never gives for `examples` (not applicable), and events the state has no
// entry for, delivered straight to the recorder.
TEST(Tracer, DirectEvents) {
    Measured m(R"({"examples": [1, 2], "minimum": 0})");
    CoverageState& state = zavova::make_state_unique(m.holder);
    const Value instance = json("1");
    HitRecorder recorder(state, m.schema, instance, 1.0);
    const LazyLocation root;
    recorder.record_keyword_hit(TraceEvent{root, Location("/examples"), TraceOutcome::NotApplicable});
    recorder.record_keyword_hit(TraceEvent{root, Location("/nowhere"), TraceOutcome::Passed});
    recorder.record_keyword_hit(TraceEvent{root, Location("/nowhere/examples"), TraceOutcome::Passed});
    for (const char* location : {"/examples/0", "/examples/1"}) {
        const auto e = m.find(location);
        ASSERT_TRUE(e) << m.dump();
        EXPECT_EQ(e->not_applicable, 1u) << location;
        EXPECT_EQ(e->passed + e->failed, 0u) << location;
        EXPECT_EQ(e->first_passed, 0.0) << location;
    }
    EXPECT_TRUE(state.events.empty());
}

TEST(Tracer, FirstTimesAreSetOnce) {
    Measured m(R"({"type": "string"})");
    trace_alone(m.holder, m.schema, json(R"("a")"), *m.validator, 10.0);
    trace_alone(m.holder, m.schema, json("1"), *m.validator, 20.0);
    trace_alone(m.holder, m.schema, json(R"("b")"), *m.validator, 30.0);
    trace_alone(m.holder, m.schema, json("2"), *m.validator, 40.0);
    const auto e = m.find("/type");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->passed, 2u);
    EXPECT_EQ(e->failed, 2u);
    EXPECT_EQ(e->first_passed, 10.0);
    EXPECT_EQ(e->first_failed, 20.0);
}

// Event codes in credit order: the entry, its list items, then the pass-only keywords under it.
// `additionalProperties: true` reports no event of its own: its parent's passes credit it, once
// in the counters but with an event on every pass.
TEST(Tracer, EventCodesFollowCreditOrder) {
    Measured m(R"({"additionalProperties": true, "enum": [{"a": 1}, {}]})");
    m.holder.events = true;
    const auto& entries = m.holder.state->entries;
    const auto index = [&](const char* location) {
        auto i = entries.index_of(location);
        EXPECT_TRUE(i.has_value()) << location << "\n" << m.dump();
        return static_cast<std::uint32_t>(i.value_or(0));
    };
    trace_alone(m.holder, m.schema, json("{}"), *m.validator, 1.0);
    trace_alone(m.holder, m.schema, json("{}"), *m.validator, 2.0);
    const CoverageState& state = *m.holder.state;
    ASSERT_TRUE(state.events_enabled);
    std::vector<std::uint32_t> one_call;
    for (const char* location : {"/enum", "/enum/1", "", "/additionalProperties"})
        one_call.push_back(index(location) * 2);
    std::vector<std::uint32_t> expected = one_call;
    expected.insert(expected.end(), one_call.begin(), one_call.end());
    EXPECT_EQ(state.events, expected) << m.dump();
    EXPECT_EQ(m.find("/additionalProperties")->passed, 1u);
    EXPECT_EQ(m.find("/additionalProperties")->first_passed, 1.0);
    EXPECT_EQ(m.find("")->passed, 2u);

    trace_alone(m.holder, m.schema, json("1"), *m.validator, 3.0);
    EXPECT_EQ(state.events.back(), index("") * 2 + 1);  // the root failed
}

TEST(Tracer, SpecialKeywordUnderPassingParentCountsOnce) {
    // The parent passes twice; the pass-only keyword below it sees no event of its own here
    // (an empty `allOf` never reports one), so the parent's passes credit it, at most once.
    Measured m(R"({"properties": {"p": {"uniqueItems": false, "type": "array"}}})");
    m.holder.events = true;
    trace_alone(m.holder, m.schema, json(R"({"p": [1, 1]})"), *m.validator, 5.0);
    trace_alone(m.holder, m.schema, json(R"({"p": [2]})"), *m.validator, 6.0);
    const auto unique = m.find("/properties/p/uniqueItems");
    ASSERT_TRUE(unique) << m.dump();
    EXPECT_EQ(unique->passed, 1u);
    EXPECT_EQ(unique->first_passed, 5.0);
}

TEST(Tracer, CopyOnWriteLeavesOtherHoldersAlone) {
    Measured m(R"({"type": "string"})");
    CoverageHolder other = m.holder;  // a path-level parameter copied into a second operation
    ASSERT_EQ(other.state, m.holder.state);
    trace_alone(m.holder, m.schema, json(R"("a")"), *m.validator, 1.0);
    EXPECT_NE(other.state, m.holder.state);
    EXPECT_EQ(other.state->entries.find("/type")->passed, 0u);
    EXPECT_EQ(m.holder.state->entries.find("/type")->passed, 1u);
    // Now alone, the holder writes in place.
    const CoverageState* mine = m.holder.state.get();
    trace_alone(m.holder, m.schema, json(R"("b")"), *m.validator, 1.0);
    EXPECT_EQ(m.holder.state.get(), mine);
}

TEST(Tracer, CoverageScanAndCoveredAt) {
    Measured m(R"({"type": "string", "minLength": 1})");
    const auto trace_at = [&](const char* instance, double time) {
        const bool was = m.holder.state->all_covered;
        trace_alone(m.holder, m.schema, json(instance), *m.validator, time);
        mark_covered_at(m.holder, was, time);
    };
    trace_at(R"("a")", 1.0);
    EXPECT_FALSE(m.holder.state->all_covered) << m.dump();
    EXPECT_EQ(m.holder.covered_at, 0.0);
    trace_at(R"("")", 2.0);
    trace_at("1", 3.0);
    ASSERT_TRUE(m.holder.state->all_covered) << m.dump();
    EXPECT_EQ(m.holder.covered_at, 3.0);
    const std::uint64_t prefix = m.holder.state->covered_prefix;
    EXPECT_LT(prefix, m.holder.state->entries.size());

    // Covered for good: counters still move, the scan and covered_at do not.
    trace_at(R"("bb")", 4.0);
    EXPECT_EQ(m.holder.covered_at, 3.0);
    EXPECT_EQ(m.holder.state->covered_prefix, prefix);
    EXPECT_EQ(m.find("/type")->passed, 3u);
    // A second holder that covers the same state later keeps its own first time.
    mark_covered_at(m.holder, false, 9.0);
    EXPECT_EQ(m.holder.covered_at, 3.0);
}

TEST(Tracer, CoveredPrefixStopsAtTheFirstUncoveredEntry) {
    Measured m(R"({"maximum": 3, "minimum": 1})");
    trace_alone(m.holder, m.schema, json("2"), *m.validator, 1.0);
    const CoverageState& state = *m.holder.state;
    const auto& entries = state.entries;
    ASSERT_LT(state.covered_prefix, entries.size());
    const auto& first_open = entries.entry(state.covered_prefix);
    EXPECT_EQ(first_open.kind.tag, zavova::EntryTag::Keyword);
    EXPECT_FALSE(first_open.covered()) << m.dump();
    for (std::size_t i = 0; i < state.covered_prefix; ++i) {
        const auto& e = entries.entry(i);
        EXPECT_TRUE(e.kind.tag != zavova::EntryTag::Keyword || e.covered()) << entries.location(i);
    }
}

TEST(Tracer, MissingItemEntryStopsTheCall) {
    const Value schema = json(R"({"enum": ["a", "b"]})");
    auto validator = deririrore::core::build_validator(
        schema,
        vantorel::dialect::measured_schema_options(Draft::Draft202012, vantorel::dialect::NullableSource::MediaType));
    ASSERT_TRUE(validator);
    CoverageHolder holder;
    holder.state = std::make_shared<CoverageState>();
    holder.state->entries.ensure("/enum", EntryKind::keyword(Polarity::Both));
    holder.state->entries.ensure("/enum/0", EntryKind::list_item(Polarity::ValidOnly));
    EXPECT_NO_THROW(trace_alone(holder, schema, json(R"("a")"), *validator, 1.0));
    try {
        trace_alone(holder, schema, json(R"("b")"), *validator, 1.0);
        ADD_FAILURE() << "no stop";
    } catch (const deririrore::InternalError& e) {
        EXPECT_STREQ(e.what(), "Coverage entry missing for: /enum/1");
    }
}

// A recursive schema over an instance deeper than the engine's nesting limit: the trace is cut,
// what was counted stays, and the root counts neither a pass nor a failure (its verdict is not
// known), and no crash.
TEST(Tracer, CutTraceCountsNoVerdict) {
    Measured m(R"({"items": {"$ref": "#"}, "type": "array"})");
    Value deep = Value::array();
    for (int i = 0; i < 3000; ++i) {
        Value::Array items;
        items.push_back(std::move(deep));
        deep = Value::array(std::move(items));
    }
    EXPECT_FALSE(trace_alone(m.holder, m.schema, deep, *m.validator, 1.0));
    const auto root = m.find("");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->failed, 0u);
    EXPECT_EQ(root->passed, 0u);
    EXPECT_EQ(m.holder.cut_short, 1u);
    EXPECT_GT(m.find("/type")->passed, 0u);
}

// What a value carries, in checks: every part and its texts; what the values of one call carry in all
// is capped, so that a large exchange is bounded too.
TEST(Tracer, ValueStepAllowance) {
    EXPECT_EQ(value_step_allowance(json("1")), kValueStepsPerPart);
    EXPECT_EQ(value_step_allowance(Value::string(std::string(8000, 'a'))), kValueStepsPerPart + 1000);
    EXPECT_EQ(value_step_allowance(json(R"({"abcdefgh": [1, "x"]})")), 4 * kValueStepsPerPart + 1);
    Value::Array ones(200'000, Value::number("1"));
    const Value large = Value::array(std::move(ones));
    // Past what one call may carry the walk stops: the allowance is held there.
    EXPECT_EQ(value_step_allowance(large), kCallCarriedSteps);
    Value::Array shorter(50'000, Value::number("1"));
    EXPECT_EQ(value_step_allowance(Value::array(std::move(shorter))), 50'001 * kValueStepsPerPart);
    // A call's values draw on one share of what they carry: a second large value gets what is left.
    CallStepPool pool;
    EXPECT_EQ(pool.limit_for(value_step_allowance(json("1"))), kValueStepBase + kValueStepsPerPart);
    EXPECT_EQ(pool.limit_for(value_step_allowance(large)), kValueStepBase + kCallCarriedSteps);
    pool.spend(value_step_allowance(large), kCallCarriedSteps - 10);
    EXPECT_EQ(pool.limit_for(value_step_allowance(large)), kValueStepBase + 10);
    EXPECT_EQ(pool.left(), kValueStepBase);
}

// A chain whose every level is an allOf of two references to the level below and one back to
// itself: a cycle cut at every level, so that no level's walk can be reused and only the step budget
// ends a check of any value (the references below alone reach the bottom 2^22 times). With `reads`,
// every level checks the string's length and pattern.
std::string looping_chain(bool reads) {
    const std::string checks = reads ? R"(, "maxLength": 2000000, "pattern": "^a*$")" : "";
    std::string text = R"({"$defs": {"s0": {"type": "string")" + checks + "}";
    for (int i = 1; i <= 22; ++i) {
        const std::string below = R"({"$ref": "#/$defs/s)" + std::to_string(i - 1) + R"("})";
        const std::string self = R"({"$ref": "#/$defs/s)" + std::to_string(i) + R"("})";
        text +=
            ", \"s" + std::to_string(i) + R"(": {"allOf": [)" + below + ", " + below + ", " + self + "]" + checks + "}";
    }
    return text + R"(}, "$ref": "#/$defs/s22"})";
}

// The values of one call share one pool beyond what each carries: the first value too costly to
// check spends it, and every later one is cut within its own allowance, so that the call's work is
// bounded however many values it traces. Outside a call each value has a pool of its own.
TEST(Tracer, ValuesOfOneCallShareOnePool) {
    Measured m(looping_chain(false));
    const Value value = json(R"("aaa")");
    {
        CallStepPool pool;
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(trace_value(m.holder, m.schema, value, *m.validator, 1.0, pool));
        EXPECT_EQ(pool.left(), 0u);
    }
    EXPECT_EQ(m.holder.cut_short, 3u);
    EXPECT_EQ(m.find("")->failed, 0u);
    // Cut within their own allowance, the later values walked far less than the first.
    ASSERT_TRUE(m.find("/$defs/s1/allOf")) << m.dump();
    const std::uint64_t walks = m.find("/$defs/s1/allOf")->passed;
    Measured alone(looping_chain(false));
    EXPECT_FALSE(trace_alone(alone.holder, alone.schema, value, *alone.validator, 1.0));
    EXPECT_FALSE(trace_alone(alone.holder, alone.schema, value, *alone.validator, 1.0));
    EXPECT_GT(alone.find("/$defs/s1/allOf")->passed, walks * 3 / 2);
    EXPECT_EQ(alone.holder.cut_short, 2u);
}

// Reading a long text counts as checks in proportion to its length: a schema that reads a long string
// at every level is cut as soon as a node-counted one would be, while one reading of it fits the
// value's own allowance and leaves the pool untouched.
TEST(Tracer, LongTextsCountTheirReading) {
    const Value text = Value::string(std::string(1 << 20, 'a'));
    Measured looping(looping_chain(true));
    Measured plain(R"({"type": "string", "maxLength": 2000000, "minLength": 1, "pattern": "^a*$"})");
    CallStepPool pool;
    EXPECT_TRUE(trace_value(plain.holder, plain.schema, text, *plain.validator, 1.0, pool));
    EXPECT_EQ(plain.holder.cut_short, 0u);
    EXPECT_EQ(pool.left(), kValueStepBase);
    EXPECT_FALSE(trace_value(looping.holder, looping.schema, text, *looping.validator, 1.0, pool));
    EXPECT_EQ(looping.holder.cut_short, 1u);
    // Every walk of a level reads the megabyte twice: a few dozen walks spend the budget, not a million.
    std::uint64_t reads = 0;
    for (int i = 0; i <= 22; ++i) {
        const auto pattern = looping.find("/$defs/s" + std::to_string(i) + "/pattern");
        ASSERT_TRUE(pattern) << looping.dump();
        reads += pattern->passed;
    }
    EXPECT_GT(reads, 0u);
    EXPECT_LT(reads, 100u);
}

// A response body counts a failed check only when the body broke its schema: in a conforming body
// the failures of branches that did not match, of `if` conditions and under `not` count as
// passed; in a body that does not conform the failures count. Request values count both.
TEST(Tracer, ResponseBodiesCountFailuresOnlyWhenTheBodyIsInvalid) {
    struct Case {
        const char* name;
        const char* schema;
        const char* body;
        std::vector<Count> expected;  // for the response body
        const char* request_failure;  // a check that fails for the same value traced as a request
    };
    const char* const loc = R"({"type": "object", "properties": {"loc": {"type": "array",
                                "items": {"anyOf": [{"type": "string"}, {"type": "integer"}]}}}})";
    const char* const one_of = R"({"oneOf": [{"type": "string"}, {"type": "integer", "minimum": 0}]})";
    const char* const conditional = R"({"if": {"type": "string"}, "then": {"minLength": 2}, "else": {"minimum": 0}})";
    const Case cases[] = {
        {"anyOf, conforming",
         loc,
         R"({"loc": ["body", "price"]})",
         {{"/properties/loc/items/anyOf/0/type", 2, 0, 0},
          {"/properties/loc/items/anyOf/1/type", 2, 0, 0},
          {"/properties/loc/items/anyOf", 2, 0, 0},
          {"", 1, 0, 0}},
         "/properties/loc/items/anyOf/1/type"},
        {"anyOf, not conforming",
         loc,
         R"({"loc": [1.5]})",
         {{"/properties/loc/items/anyOf/0/type", 0, 1, 0},
          {"/properties/loc/items/anyOf/1/type", 0, 1, 0},
          {"/properties/loc/items/anyOf", 0, 1, 0},
          {"/properties/loc/items", 0, 1, 0},
          {"", 0, 1, 0}},
         "/properties/loc/items/anyOf"},
        {"anyOf, some items not conforming: only theirs count as failed",
         loc,
         R"({"loc": [1.5, "a", 2, 1.5]})",
         {{"/properties/loc/items/anyOf/0/type", 2, 2, 0},
          {"/properties/loc/items/anyOf/1/type", 2, 2, 0},
          {"/properties/loc/items/anyOf", 2, 2, 0},
          {"", 0, 1, 0}},
         "/properties/loc/items/anyOf"},
        {"oneOf, conforming",
         one_of,
         "3",
         {{"/oneOf/0/type", 1, 0, 0}, {"/oneOf/1/minimum", 1, 0, 0}, {"/oneOf", 1, 0, 0}},
         "/oneOf/0/type"},
        {"oneOf, not conforming",
         one_of,
         "-3",
         {{"/oneOf/1/minimum", 0, 1, 0}, {"/oneOf", 0, 1, 0}, {"", 0, 1, 0}},
         "/oneOf"},
        {"if/then/else, conforming",
         conditional,
         "5",
         {{"/if/type", 1, 0, 0}, {"/else/minimum", 1, 0, 0}, {"", 1, 0, 0}},
         "/if/type"},
        {"if/then/else, not conforming",
         conditional,
         R"("a")",
         {{"/if/type", 1, 0, 0}, {"/then/minLength", 0, 1, 0}, {"", 0, 1, 0}},
         "/then/minLength"},
        {"if/then/else, not conforming through else",
         conditional,
         "-1",
         {{"/if/type", 1, 0, 0}, {"/else/minimum", 0, 1, 0}, {"", 0, 1, 0}},
         "/else/minimum"},
        {"a referenced branch that did not match, in a body broken elsewhere",
         R"({"$defs": {"A": {"type": "object", "required": ["x"]}},
             "properties": {"a": {"anyOf": [{"$ref": "#/$defs/A"}, {"type": "null"}]}, "b": {"type": "integer"}}})",
         R"({"a": null, "b": "s"})",
         {{"/$defs/A/type", 1, 0, 0}, {"/properties/a/anyOf", 1, 0, 0}, {"/properties/b/type", 0, 1, 0}},
         "/$defs/A/type"},
        {"branch failures two references deep, in a body broken elsewhere",
         R"({"$defs": {"A": {"allOf": [{"$ref": "#/$defs/B"}, {"$ref": "#/$defs/C"}]},
                       "B": {"type": "object"}, "C": {"type": "array"}},
             "properties": {"a": {"anyOf": [{"$ref": "#/$defs/A"}, {"type": "null"}]}, "b": {"type": "integer"}}})",
         R"({"a": null, "b": "s"})",
         {{"/$defs/A/allOf", 1, 0, 0},
          {"/$defs/B/type", 1, 0, 0},
          {"/$defs/C/type", 1, 0, 0},
          {"/properties/a/anyOf", 1, 0, 0},
          {"/properties/b/type", 0, 1, 0}},
         "/$defs/C/type"},
        {"a property named like an absorbing keyword absorbs nothing",
         R"({"properties": {"if": {"type": "string"}, "not": {"type": "string"}}})",
         R"({"if": 1, "not": 2})",
         {{"/properties/if/type", 0, 1, 0}, {"/properties/not/type", 0, 1, 0}},
         "/properties/if/type"},
        {"not, conforming",
         R"({"not": {"type": "string", "minLength": 1}})",
         "5",
         {{"/not/type", 1, 0, 0}, {"/not", 1, 0, 0}, {"", 1, 0, 0}},
         "/not/type"},
        {"not, not conforming",
         R"({"not": {"type": "string", "minLength": 1}})",
         R"("a")",
         {{"/not/type", 1, 0, 0}, {"/not/minLength", 1, 0, 0}, {"/not", 0, 1, 0}, {"", 0, 1, 0}},
         "/not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measured response(c.schema);
        response.holder.events = true;
        const bool valid =
            trace_response_alone(response.holder, response.schema, json(c.body), *response.validator, 1.0);
        const auto root = response.find("");
        ASSERT_TRUE(root) << response.dump();
        EXPECT_EQ(valid, root->passed == 1);
        std::uint64_t failed = 0;
        const auto& entries = response.holder.state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) failed += entries.entry(i).failed;
        if (valid) {
            EXPECT_EQ(failed, 0u) << response.dump();
            for (const std::uint32_t code : response.holder.state->events) EXPECT_EQ(code & 1u, 0u) << code;
        }
        for (const Count& want : c.expected) {
            const auto e = response.find(want.location);
            ASSERT_TRUE(e) << "no entry at \"" << want.location << "\"\n" << response.dump();
            EXPECT_EQ(e->passed, want.passed) << want.location << "\n" << response.dump();
            EXPECT_EQ(e->failed, want.failed) << want.location << "\n" << response.dump();
        }
        Measured request(c.schema);
        trace_alone(request.holder, request.schema, json(c.body), *request.validator, 1.0);
        const auto failure = request.find(c.request_failure);
        ASSERT_TRUE(failure) << request.dump();
        EXPECT_GE(failure->failed, 1u) << request.dump();
    }
}

// A response body takes back the failures below a passing anyOf, a not or an if. A failure answered
// directly (its check at or below the taking one) costs what its check paid: the response road spends
// about what the request road does. One below through references takes a search, once per pair of checks in
// a call, whose reads are charged to the trace's budget as checks are; not once per item.
TEST(Tracer, FailuresTakenBackChargeTheirSearchesOnce) {
    const struct {
        const char* schema;
        bool searched;
    } cases[] = {
        {R"({"type": "array", "items": {"anyOf": [{"type": "string"}, {"type": "boolean"}],
                                         "not": {"type": "null"}}})",
         false},
        {R"({"$defs": {"s": {"type": "string"}, "b": {"type": "boolean"}, "n": {"type": "null"}},
             "type": "array", "items": {"anyOf": [{"$ref": "#/$defs/s"}, {"$ref": "#/$defs/b"}],
                                        "not": {"$ref": "#/$defs/n"}}})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        Measured m(c.schema);
        Value::Array ones(200, Value::number("1"));
        const Value body = Value::array(std::move(ones));
        auto spent_by = [&](bool response, std::uint64_t limit) {
            HitRecorder recorder(zavova::make_state_unique(m.holder), m.schema, body, 1.0);
            if (response) recorder.hold_failures();
            std::uint64_t spent = 0;
            const auto traced = m.validator->trace(body, recorder, limit, spent);
            if (response) recorder.settle_failures(!traced.has_value() || !*traced);
            return std::pair{traced.has_value(), spent};
        };
        const auto [request_whole, request_spent] = spent_by(false, deririrore::core::kDefaultMaxSteps);
        const auto [response_whole, response_spent] = spent_by(true, deririrore::core::kDefaultMaxSteps);
        ASSERT_TRUE(request_whole);
        ASSERT_TRUE(response_whole);
        // Far less than a step per item: at most a search or two at the array itself, and a step per 16
        // looks at the failures held for the items before (each item's `not` looks again at the groups
        // the failing anyOf and its branches hold).
        EXPECT_LT(response_spent, request_spent + 20 + 200 / 2);
        if (!c.searched) continue;
        // The searches are charged, once each.
        EXPECT_GT(response_spent, request_spent);
        // Within what the request road spends, the response road is cut.
        EXPECT_TRUE(spent_by(false, request_spent).first);
        EXPECT_FALSE(spent_by(true, request_spent).first);
    }
}

// A failure held at an array (the items that broke `type`) is looked at again by the check that takes
// back failures at every later item (its `not`), one look each time: the looks draw on the trace's
// budget across the checks, however few each one makes.
TEST(Tracer, HeldFailuresLookedAtAgainDrawAcrossChecks) {
    Measured m(R"({"type": "array", "items": {"type": "string", "not": {"type": "null"}}})");
    Value::Array ones(320, Value::number("1"));
    const Value body = Value::array(std::move(ones));
    auto spent_by = [&](bool response) {
        HitRecorder recorder(zavova::make_state_unique(m.holder), m.schema, body, 1.0);
        if (response) recorder.hold_failures();
        std::uint64_t spent = 0;
        const auto traced = m.validator->trace(body, recorder, deririrore::core::kDefaultMaxSteps, spent);
        EXPECT_TRUE(traced.has_value());
        if (response) recorder.settle_failures(true);
        return spent;
    };
    const std::uint64_t request_spent = spent_by(false);
    // About one step per 16 items, each `not` looking at the one group held.
    EXPECT_GE(spent_by(true), request_spent + 320 / 16 - 1);
}

// Each reading after the first is decoded again before it is checked: the decode draws on the pool,
// and where the pool cannot pay no more readings are made and the choice is cut, which the value's
// target then says.
TEST(Tracer, LaterReadingsDrawTheirDecodingOnThePool) {
    Measured m(R"({"type": "string"})");
    const Value branches = json("[1, 2, 3, 4]");
    fields::ValueCandidates first;
    first.push_back(json("1"));
    const std::uint64_t decode_steps = reading_decode_steps(first);
    const struct {
        std::uint64_t pool;
        std::size_t decoded;
        bool cut;
    } cases[] = {
        {1'000, 3, false},        // every later reading made, each refused
        {decode_steps, 1, true},  // one decode spends the pool: its check is cut, no more is made
        {0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool);
        zavova::Readings readings;
        readings.branch(branches, 4);
        CallStepPool pool(c.pool, 0);
        ReadingChoice choice;
        std::size_t decoded = 0;
        const auto later = accepted_later_reading(
            *m.validator, readings,
            [&](fields::ValueCandidates& out) {
                ++decoded;
                out.push_back(json("2"));
                return true;
            },
            decode_steps, pool, choice);
        EXPECT_FALSE(later.has_value());
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(choice.cut, c.cut);
    }
}

}  // namespace
