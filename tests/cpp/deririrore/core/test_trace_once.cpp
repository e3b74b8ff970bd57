// A reference target reached again at the same instance value in one trace is answered from the first
// walk, without its events: references that fan out cost work in proportion to the schema, not to
// the number of paths through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Whether the compiled target "#/$defs/t" keeps its walks in the trace memo, and how many times its
// check runs on the instance: once at each place of the instance it applies to, however many ways
// reach that place. Only a target some place is reached by twice pays for the memo.
struct PlaceCase {
    const char* name;
    const char* schema;
    const char* instance;
    bool memo;
    long checks;
};

const PlaceCase kPlaceCases[] = {
    {"two references at one value", R"({"anyOf": [{"$ref": "#/$defs/t"}, {"not": {"$ref": "#/$defs/t"}}]})", "1", true,
     1},
    {"properties and additionalProperties of two branches meet at one member",
     R"({"allOf": [{"properties": {"foo": {"$ref": "#/$defs/t"}}}, {"additionalProperties": {"$ref": "#/$defs/t"}}]})",
     R"({"foo": 1})", true, 1},
    {"a declared name that a pattern also matches", R"({"properties": {"foo": {"$ref": "#/$defs/t"}},
        "patternProperties": {"^f": {"$ref": "#/$defs/t"}}})",
     R"({"foo": 1})", true, 1},
    {"prefixItems and contains at one item",
     R"({"prefixItems": [{"$ref": "#/$defs/t"}], "contains": {"$ref": "#/$defs/t"}})", "[1]", true, 1},
    {"items and unevaluatedItems below two branches",
     R"({"anyOf": [{"items": {"$ref": "#/$defs/t"}}, {"unevaluatedItems": {"$ref": "#/$defs/t"}}]})", "[1, 2]", true,
     2},
    {"if, then and a dependent schema", R"({"if": {"$ref": "#/$defs/t"}, "then": {"$ref": "#/$defs/t"},
        "dependentSchemas": {"a": {"$ref": "#/$defs/t"}}})",
     R"({"a": 1})", true, 1},
    {"a fan-out above reaches every member below",
     R"({"allOf": [{"$ref": "#/$defs/o"}, {"$ref": "#/$defs/o"}], "$defs": {"o": {"properties": {"x": {"$ref": "#/$defs/t"}}}}})",
     R"({"x": 1})", true, 1},
    {"two members", R"({"properties": {"a": {"$ref": "#/$defs/t"}, "b": {"$ref": "#/$defs/t"}}})",
     R"({"a": 1, "b": 2})", false, 2},
    {"a declared member and additionalProperties of the same schema",
     R"({"properties": {"a": {"$ref": "#/$defs/t"}}, "additionalProperties": {"$ref": "#/$defs/t"}})",
     R"({"a": 1, "b": 2})", false, 2},
    {"every item", R"({"type": "array", "items": {"$ref": "#/$defs/t"}})", "[1, 2, 3]", false, 3},
    {"two positions", R"({"prefixItems": [{"$ref": "#/$defs/t"}, {"$ref": "#/$defs/t"}]})", "[1, 2]", false, 2},
    {"a recursive tree", R"({"$ref": "#/$defs/t", "$defs": {"t": {"type": ["integer", "object"],
        "properties": {"l": {"$ref": "#/$defs/t"}, "r": {"$ref": "#/$defs/t"}}}}})",
     R"({"l": {"l": 1, "r": 2}, "r": 3})", false, 5},
};

std::string with_target(const char* schema) {
    std::string text = schema;
    if (text.find("\"$defs\"") != std::string::npos) {
        if (text.find("\"t\": {") == std::string::npos) {
            text.insert(text.rfind("}}"), R"(, "t": {"type": "integer"})");
        }
        return text;
    }
    text.insert(text.rfind('}'), R"(, "$defs": {"t": {"type": "integer"}})");
    return text;
}

TEST(TraceOnce, OnlyTargetsReachedTwiceAtOnePlaceKeepTheirWalks) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.name);
        const Validator v = build(json(with_target(c.schema)));
        const auto& nodes = v.compiled().nodes;
        const auto target =
            std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n->location() == "/$defs/t"; });
        ASSERT_NE(target, nodes.end());
        EXPECT_EQ((*target)->trace_memo(), c.memo);
        RecordingTracer tracer;
        ASSERT_TRUE(v.trace(json(c.instance), tracer).has_value());
        EXPECT_EQ(std::count_if(tracer.events.begin(), tracer.events.end(),
                                [](const Event& e) { return e.keyword == "/$defs/t/type"; }),
                  c.checks);
    }
}

// propertyNames checks every name as one reused value: a target walked on one name must not answer
// for the next, and one reached twice at a name is walked once there.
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
        EXPECT_EQ(passed, 1);
        EXPECT_EQ(failed, 1);
    }
}

// A chain of subschemas below propertyNames, each level two references to the one below, reaches the
// bottom 2^depth times at every name: walked once per name, as below any other keyword.
TEST(TraceOnce, AChainBelowPropertyNamesIsWalkedOncePerName) {
    std::string text = R"({"propertyNames": {"$ref": "#/$defs/s24"}, "$defs": {"s0": {"maxLength": 2})";
    for (int i = 1; i <= 24; ++i) {
        const std::string below = R"({"$ref": "#/$defs/s)" + std::to_string(i - 1) + R"("})";
        text += ", \"s" + std::to_string(i) + R"(": {"allOf": [)" + below + ", " + below + "]}";
    }
    const Validator v = build(json(text + "}}"));
    RecordingTracer tracer;
    const auto traced = v.trace(json(R"({"a": 1, "bb": 2, "ccc": 3})"), tracer);
    ASSERT_TRUE(traced.has_value());
    EXPECT_FALSE(*traced);
    std::vector<int> outcomes;
    for (const Event& e : tracer.events)
        if (e.keyword == "/$defs/s0/maxLength") outcomes.push_back(e.outcome);
    EXPECT_EQ(outcomes, (std::vector<int>{0, 0, 1}));
}

// A keyword applying `node` in place; `says` whether its visit reports it.
class InPlace final : public KeywordValidator {
public:
    InPlace(const SchemaNode* node, bool says) : node_(node), says_(says) {}
    bool is_valid(const Value& instance, ValidationContext& ctx) const override {
        return node_->is_valid(instance, ctx);
    }
    std::optional<ValidationError> validate(const Value&, const LazyLocation&, const RefChain*,
                                            ValidationContext&) const override {
        return std::nullopt;
    }
    const Location& location() const override { return node_->location(); }
    bool trace(const Value& instance, const LazyLocation& path, Tracer& tracer, TraceContext& ctx) const override {
        return node_->trace(instance, path, tracer, ctx);
    }
    void visit_subschemas(SubschemaVisitor& visitor) const override {
        if (says_) visitor.at_instance(*node_);
    }

private:
    const SchemaNode* node_;
    bool says_;
};

std::unique_ptr<SchemaNode> in_place_node(const char* location, const SchemaNode& below, bool says) {
    std::vector<CompiledKeyword> entries;
    entries.push_back(CompiledKeyword{std::make_unique<InPlace>(&below, says), Location(location), nullptr,
                                      Location(location), Location(location), nullptr, false});
    return SchemaNode::plain(std::move(entries), Location(location), nullptr);
}

// A keyword that does not say where its subschemas apply (the default visit) must not leave them to
// walks that the memo does not bound: what lies below it is marked, down to nodes of other builds
// that its subschemas reach. A keyword that says, on a path reached once, marks nothing.
TEST(TraceOnce, SubschemasAKeywordSaysNothingOfAreMarkedWithAllBelow) {
    for (const bool says : {false, true}) {
        SCOPED_TRACE(says ? "the keyword says" : "the keyword says nothing");
        const auto elsewhere = SchemaNode::boolean(true, Location("/elsewhere"), nullptr);
        std::vector<std::unique_ptr<SchemaNode>> arena;
        arena.push_back(in_place_node("/b", *elsewhere, true));
        arena.push_back(in_place_node("", *arena.back(), says));
        mark_trace_fan_out(*arena.back(), arena);
        EXPECT_FALSE(arena[1]->trace_memo());
        EXPECT_EQ(arena[0]->trace_memo(), !says);
        EXPECT_EQ(elsewhere->trace_memo(), !says);
    }
}

}  // namespace
}  // namespace deririrore::core
