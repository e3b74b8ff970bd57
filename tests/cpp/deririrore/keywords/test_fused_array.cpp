// The fused array validator (`type: "array"` + `items` + size limits): its own event order at the
// place of `items`, and, against the same keywords compiled separately, the same verdicts, the
// same multiset of trace events, the same errors (in another order) and the same evaluation units.
#include <gtest/gtest.h>

#include <algorithm>

#include "keyword_test_support.hpp"

namespace {

using namespace kwtest;

// Runs each TraceCase through expect_trace, which compares the trace events and the verdict.
class FusedTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(FusedTrace, EventsAndVerdict) { expect_trace(GetParam()); }

// kGeneral has both size bounds and an items subschema with minimum; kNumbers has a lower bound
// only and typed items.
const char* kGeneral = R"({"type": "array", "items": {"minimum": 0}, "minItems": 1, "maxItems": 3})";
const char* kNumbers = R"({"type": "array", "items": {"type": "number"}, "minItems": 1})";

// Each event is {instance location, keyword path, code}. On a non-array instance every absorbed
// keyword still records one event, in the order type, minItems, maxItems, items. Item events
// always come before the event of items. In Draft 4, 1.0 is not an integer, but in Draft 7 it is.
const std::vector<TraceCase> kTraceCases = {
    {"object_instance_general_items", kGeneral, Draft::Draft202012, "{}", false,
     {{"", "/type", 1}, {"", "/minItems", 2}, {"", "/maxItems", 2}, {"", "/items", 2}}},
    {"object_instance_typed_items", kNumbers, Draft::Draft202012, "{}", false,
     {{"", "/type", 1}, {"", "/minItems", 2}, {"", "/items", 2}, {"", "/items/type", 2}}},
    {"empty_array_below_min", kGeneral, Draft::Draft202012, "[]", false,
     {{"", "/type", 0}, {"", "/minItems", 1}, {"", "/maxItems", 0}, {"", "/items", 0}}},
    {"items_after_bounds", kGeneral, Draft::Draft202012, "[1, -1]", false,
     {{"", "/type", 0},
      {"", "/minItems", 0},
      {"", "/maxItems", 0},
      {"/0", "/items/minimum", 0},
      {"/1", "/items/minimum", 1},
      {"", "/items", 1}}},
    {"too_long_typed", R"({"type": "array", "items": {"type": "string"}, "maxItems": 1})", Draft::Draft7,
     "[\"a\", \"b\"]", false,
     {{"", "/type", 0}, {"", "/maxItems", 1}, {"/0", "/items/type", 0}, {"/1", "/items/type", 0}, {"", "/items", 0}}},
    {"no_bounds", R"({"type": "array", "items": {"type": "boolean"}})", Draft::Draft202012, "[true]", true,
     {{"", "/type", 0}, {"/0", "/items/type", 0}, {"", "/items", 0}}},
    {"draft4_integer_literal_form", R"({"type": "array", "items": {"type": "integer"}})", Draft::Draft4, "[1, 1.0]",
     false, {{"", "/type", 0}, {"/0", "/items/type", 0}, {"/1", "/items/type", 1}, {"", "/items", 1}}},
    {"draft7_integer_by_value", R"({"type": "array", "items": {"type": "integer"}})", Draft::Draft7, "[1, 1.0]",
     true, {{"", "/type", 0}, {"/0", "/items/type", 0}, {"/1", "/items/type", 0}, {"", "/items", 0}}},
    // The fused validator stands where `items` stands: after `minLength` (priority 20).
    {"runs_at_the_place_of_items", R"({"type": "array", "items": {"minimum": 0}, "maxItems": 2, "minLength": 1})",
     Draft::Draft202012, "[1]", true,
     {{"", "/minLength", 2},
      {"", "/type", 0},
      {"", "/maxItems", 0},
      {"/0", "/items/minimum", 0},
      {"", "/items", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Table, FusedTrace, ::testing::ValuesIn(kTraceCases), CaseName());

// Items of a kind check and a const or enum form, which the array walks itself.
const std::vector<TraceCase> kCheckedItemCases = {
    // Each item's two events, then the one of `items`.
    {"kind_and_enum_items",
     R"({"type": "array", "items": {"type": "string", "enum": ["a", "b"]}, "minItems": 1})",
     Draft::Draft202012,
     R"(["a", 1, "c"])",
     false,
     {{"", "/type", 0},
      {"", "/minItems", 0},
      {"/0", "/items/type", 0},
      {"/0", "/items/enum", 0},
      {"/1", "/items/type", 1},
      {"/1", "/items/enum", 1},
      {"/2", "/items/type", 0},
      {"/2", "/items/enum", 1},
      {"", "/items", 1}}},
    {"kind_and_const_items_of_a_non_array",
     R"({"type": "array", "items": {"type": "integer", "const": 2}})",
     Draft::Draft202012,
     R"({"a": 2})",
     false,
     {{"", "/type", 1}, {"", "/items", 2}}},
};

INSTANTIATE_TEST_SUITE_P(CheckedItems, FusedTrace, ::testing::ValuesIn(kCheckedItemCases), CaseName());

// Orders events by (instance, keyword, code), so the fused and separate traces can be compared as
// multisets even though their keywords run in different orders.
std::vector<Event> sorted(std::vector<Event> events) {
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return std::tie(a.instance, a.keyword, a.outcome) < std::tie(b.instance, b.keyword, b.outcome);
    });
    return events;
}

// Sorting the described errors makes the comparison ignore the order in which they arrive.
std::vector<std::string> error_set(const std::vector<ValidationError>& errors) {
    std::vector<std::string> out = described(errors);
    std::sort(out.begin(), out.end());
    return out;
}

// Writes one line per child unit of the root: its evaluation path, its validity, each error as
// keyword:message, and its number of children. The lists are compared in order.
std::vector<std::string> root_units(const deririrore::core::Evaluation& e) {
    std::vector<std::string> out;
    for (const auto* unit : sibling_units(e, e.root_node().first_child)) {
        std::string line = unit->evaluation_path.str() + " valid=" + std::to_string(unit->valid);
        for (const auto& d : unit->errors) line += " " + d.keyword + ":" + d.message;
        line += " children=" + std::to_string(sibling_units(e, unit->first_child).size());
        out.push_back(line);
    }
    return out;
}

// `uniqueItems: false` adds no check but keeps the keywords apart.
const std::vector<std::pair<const char*, const char*>> kSchemaPairs = {
    {R"({"type": "array", "items": {"minimum": 0}, "minItems": 1, "maxItems": 3, "minLength": 2})",
     R"({"type": "array", "items": {"minimum": 0}, "minItems": 1, "maxItems": 3, "minLength": 2, "uniqueItems": false})"},
    {R"({"type": "array", "items": {"type": "integer"}, "maxItems": 2})",
     R"({"type": "array", "items": {"type": "integer"}, "maxItems": 2, "uniqueItems": false})"},
    {R"({"type": "array", "items": false, "minItems": 1})",
     R"({"type": "array", "items": false, "minItems": 1, "uniqueItems": false})"},
};

// Arrays of several lengths and item types, plus objects, strings, a number and null, so the
// non-array paths run too.
const std::vector<const char*> kInstances = {"[]",   "[1]", "[1, 2, 3, 4]", "[-1, 2.5, \"a\"]", "[0, 1.0]",
                                             "{}",   "\"\"", "\"abc\"",       "3",               "null"};

// For every pair, draft and instance, the verdict, the sorted trace events, the error set and the
// root units must all match.
TEST(FusedArray, AgreesWithTheSeparateKeywords) {
    for (const auto& [fused_text, separate_text] : kSchemaPairs) {
        for (Draft draft : {Draft::Draft4, Draft::Draft7, Draft::Draft202012}) {
            Validator fused = build(fused_text, draft);
            Validator separate = build(separate_text, draft);
            for (const char* text : kInstances) {
                SCOPED_TRACE(std::string(fused_text) + " " + text + " draft " + std::to_string(int(draft)));
                const Value instance = json(text);
                EXPECT_EQ(fused.is_valid(instance), separate.is_valid(instance));
                Traced f = trace(fused, instance);
                Traced s = trace(separate, instance);
                EXPECT_EQ(f.valid, s.valid);
                EXPECT_EQ(sorted(f.events), sorted(s.events));
                EXPECT_EQ(error_set(fused.iter_errors(instance)), error_set(separate.iter_errors(instance)));
                EXPECT_EQ(root_units(fused.evaluate(instance)), root_units(separate.evaluate(instance)));
                expect_consistent(fused, instance);
            }
        }
    }
}

// An object gets one error, from /type. Short and long arrays get their first error at /minItems
// and /maxItems respectively.
TEST(FusedArray, ErrorsNameTheAbsorbedKeywords) {
    Validator v = build(kGeneral);
    const Value object = json(R"({"a": 1})");
    auto errors = v.iter_errors(object);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message(), "{\"a\":1} is not of type \"array\"");
    EXPECT_EQ(errors[0].schema_path().str(), "/type");
    const Value empty = json("[]");
    auto e = v.validate(empty);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), "[] has less than 1 item");
    EXPECT_EQ(e->schema_path().str(), "/minItems");
    const Value long_array = json("[1, 2, 3, 4]");
    auto m = v.validate(long_array);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->schema_path().str(), "/maxItems");
}

// Each item gets its own error, at /items with path /N. The trace has only the type and items
// events, with no events per item.
TEST(FusedArray, FalseItemSchemaRejectsEveryItem) {
    Validator v = build(R"({"type": "array", "items": false})");
    const Value instance = json("[1, 2]");
    auto first = v.validate(instance);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->message(), "False schema does not allow 1");
    EXPECT_EQ(first->schema_path().str(), "/items");
    EXPECT_EQ(first->instance_path().str(), "/0");
    EXPECT_EQ(v.iter_errors(instance).size(), 2u);
    EXPECT_EQ(trace(v, instance).events, (std::vector<Event>{{"", "/type", 0}, {"", "/items", 1}}));
}

// Both bounds can fail together; the minItems error comes first.
TEST(FusedArray, ContradictoryBoundsGiveBothErrors) {
    Validator v = build(R"({"type": "array", "items": {}, "minItems": 3, "maxItems": 1})");
    const Value instance = json("[1, 2]");
    auto errors = v.iter_errors(instance);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].schema_path().str(), "/minItems");
    EXPECT_EQ(errors[1].schema_path().str(), "/maxItems");
}

// The absolute location joins the $id with the pointer of the keyword that failed, not of the
// fused whole.
TEST(FusedArray, AbsorbedKeywordErrorsCarryTheirOwnAbsoluteLocations) {
    Validator v = build(R"({"$id": "https://example.com/s", "type": "array", "items": {}, "minItems": 2})");
    const Value object = json("{}");
    auto type_error = v.validate(object);
    ASSERT_TRUE(type_error.has_value());
    ASSERT_NE(type_error->absolute_keyword_location(), nullptr);
    EXPECT_EQ(*type_error->absolute_keyword_location(), "https://example.com/s#/type");
    const Value short_array = json("[1]");
    auto min_error = v.validate(short_array);
    ASSERT_TRUE(min_error.has_value());
    ASSERT_NE(min_error->absolute_keyword_location(), nullptr);
    EXPECT_EQ(*min_error->absolute_keyword_location(), "https://example.com/s#/minItems");
}

}  // namespace

namespace {

using namespace kwtest;

// A size limit that is not a whole number is a compile error whether or not `type: "array"` and
// `items` stand beside it: the fused form reads the limit as exactly as the size keyword does.
TEST(FusedArrayLimits, NonWholeLimitRefusedAsByTheSizeKeyword) {
    // 2.0000000000000000001 is not whole, though a double would round it to 2. The fused schema
    // must be refused with the same message the lone minItems gets.
    for (const char* limit : {"2.0000000000000000001", "1.5", "-1"}) {
        SCOPED_TRACE(limit);
        const std::string alone = std::string(R"({"minItems": )") + limit + "}";
        const std::string fused = std::string(R"({"type": "array", "items": {}, "minItems": )") + limit + "}";
        auto expected = compile_message(alone, Draft::Draft7);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(compile_message(fused, Draft::Draft7), expected);
    }
}

}  // namespace

namespace {

using namespace kwtest;

// Items subschemas of a kind check and a const or enum form, one of each form: the array walks
// them itself. Each runs against the same subschema with a keyword that never fails added, which
// makes the item walk call the node: verdicts, nodes counted, the limits' cuts and the events
// (less the added keyword's) must not tell the two apart, wherever a limit cuts the items.
const char* const kCheckedItems[] = {
    R"({"type": "string", "enum": ["a", "bc", "long text of twenty"]})",
    R"({"type": "string", "enum": ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "long text of twenty"]})",
    R"({"type": ["string", "null"], "enum": ["a", null]})",
    R"({"type": ["string", "null"], "enum": ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", null]})",
    R"({"type": "string", "enum": ["a"]})",
    R"({"type": "string", "const": "long text of twenty"})",
    R"({"type": "integer", "enum": [1, 3, 5]})",
    R"({"type": ["integer", "null"], "enum": [1, null]})",
    R"({"type": "integer", "enum": [3]})",
    R"({"type": ["string", "number"], "enum": ["a", 1.5]})",
    // Options the kind check refuses: an item may pass the enum and still fail.
    R"({"type": "string", "enum": ["a", 1, null]})",
    R"({"type": "number", "const": 1.5})",
    R"({"type": "boolean", "const": true})",
    R"({"type": "null", "const": null})",
    R"({"type": "array", "const": [1, "a"]})",
    R"({"type": "object", "const": {"a": 1}})",
};

// The items subschema with `maxProperties` added: it passes every item (and only objects have
// properties to count).
std::string with_extra_keyword(std::string_view items) {
    // Inserts the keyword before the final '}', so items must be an object schema ending in '}'.
    // No object in the instances has anywhere near 100 properties.
    std::string out(items);
    out.insert(out.size() - 1, R"(, "maxProperties": 100)");
    return out;
}

// Replaces the first 'X' in form with the items subschema; each form holds exactly one.
std::string array_form(std::string_view form, std::string_view items) {
    std::string out(form);
    out.replace(out.find('X'), 1, items);
    return out;
}

struct LimitedRun {
    bool valid;
    std::uint64_t steps;
    bool depth_exceeded;
    bool steps_exceeded;
    std::vector<Event> events;
};

// Runs the root trace under the given depth and step limits and collects the verdict, the steps
// counted, both exceeded flags and the events.
LimitedRun trace_limited(const Validator& v, const Value& instance, std::uint32_t max_depth, std::uint64_t max_steps) {
    RecordingTracer tracer;
    core::TraceContext ctx(max_depth, nullptr, max_steps);
    const bool valid = v.root().trace(instance, core::LazyLocation(), tracer, ctx);
    return LimitedRun{valid, ctx.steps(), ctx.depth_exceeded(), ctx.steps_exceeded(), std::move(tracer.events)};
}

TEST(FusedArrayCheckedItems, ActLikeTheItemNodesUnderEveryLimit) {
    const char* const forms[] = {
        R"({"type": "array", "items": X})",
        R"({"type": "array", "items": X, "minItems": 2, "maxItems": 3})",
        R"({"properties": {"p": {"type": "array", "items": X}}})",
    };
    const char* const instances[] = {
        R"([])",
        R"(["a", "bc", "long text of twenty", "long text of twentY", "long text of twenty!"])",
        R"([1, 3, 1.0, 2, 3e0, -1])",
        R"([null, "a", 1.5, true, false, [1, "a"], {"a": 1}, {"a": 1.0, "b": 2}])",
        R"(["a", null, "j", "k", 5])",
        R"(["a", 1, null])",
        R"({"a": 1})",
        R"({"p": ["a", 1, null, 1.5, [1, "a"], {"a": 1}]})",
        R"({"p": [3, "long text of twenty"]})",
        R"("a")",
    };
    struct Limits {
        std::uint32_t depth;
        std::uint64_t steps;
    };
    // The default limits, then depths 0 to 3, then step limits 0 to 10 at depth 64, so a cut can
    // land on every step of a short walk.
    std::vector<Limits> limits = {
        {core::kDefaultMaxDepth, core::kDefaultMaxSteps}, {0, 100}, {1, 100}, {2, 100}, {3, 100}};
    for (std::uint64_t steps = 0; steps <= 10; ++steps) limits.push_back({64, steps});
    for (const char* items : kCheckedItems) {
        for (const char* form : forms) {
            const Validator direct = build(array_form(form, items));
            const Validator with_node = build(array_form(form, with_extra_keyword(items)));
            for (const char* text : instances) {
                const Value instance = json(text);
                for (const Limits& limit : limits) {
                    SCOPED_TRACE(std::string(items) + " in " + form + " " + text + " depth " +
                                 std::to_string(limit.depth) + " steps " + std::to_string(limit.steps));
                    const LimitedRun d = trace_limited(direct, instance, limit.depth, limit.steps);
                    LimitedRun n = trace_limited(with_node, instance, limit.depth, limit.steps);
                    // Only the added keyword's events are removed before comparing. Step counts
                    // and cuts must match even though one walk calls the item node.
                    std::erase_if(n.events, [](const Event& e) { return e.keyword.ends_with("/maxProperties"); });
                    EXPECT_EQ(d.valid, n.valid);
                    EXPECT_EQ(d.steps, n.steps);
                    EXPECT_EQ(d.depth_exceeded, n.depth_exceeded);
                    EXPECT_EQ(d.steps_exceeded, n.steps_exceeded);
                    EXPECT_EQ(d.events, n.events);
                }
                // The consistency check runs once per instance, outside the loop over limits.
                expect_consistent(direct, instance);
            }
        }
    }
}

}  // namespace
