// References: recursion, the compile queue and pending targets, cycle cutting, the empty
// reference, evaluation paths and trace events in the root schema's coordinates.
#include <thread>

#include <gtest/gtest.h>

#include "deririrore/core/ref.hpp"
#include "support.hpp"

namespace deririrore::core {
namespace {

using testing::build;
using testing::Event;
using testing::json;
using testing::located;
using testing::options_for;
using testing::RecordingTracer;

// A value nested `depth` levels deep under "a", with `leaf` at the bottom.
Value nested(std::size_t depth, Value leaf) {
    // Builds from the leaf outward, each pass wrapping the current value as the sole member "a" of
    // a new object: depth 3 with leaf 5 gives {"a": {"a": {"a": 5}}}, and depth 0 returns the leaf
    // unchanged.
    Value v = std::move(leaf);
    for (std::size_t i = 0; i < depth; ++i) {
        value::ObjectBuilder b;
        b.add("a", std::move(v));
        v = std::move(b).build();
    }
    return v;
}

// The root's "a" property refers back to the root, so each level of nesting re-enters the same
// node. The error for a number three levels down carries the root's own "/type" as schema path,
// while the evaluation path records every properties/a/$ref hop taken to reach it.
TEST(Recursion, RecursiveSchemaCompilesOnceAndValidatesNestedInstances) {
    Validator v = build(json(R"({"type": "object", "properties": {"a": {"$ref": "#"}}})"));
    // Twenty levels pass because every level is an object and the innermost one has no "a" to
    // descend into.
    EXPECT_TRUE(v.is_valid(nested(20, json("{}"))));
    auto error = v.validate(nested(3, json("5")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->instance_path().view(), "/a/a/a");
    EXPECT_EQ(error->schema_path().view(), "/type");
    EXPECT_EQ(error->evaluation_path().view(), "/properties/a/$ref/properties/a/$ref/properties/a/$ref/type");
}

TEST(Recursion, LoopThatNeverDescendsAcceptsEveryInstance) {
    // A refers to B and B to A on the same instance value: the loop checks nothing, so A's
    // reference compiles to nothing and only the way in and A are traced, once per value.
    for (const char* loop :
         {R"({"A": {"$ref": "#/$defs/B"}, "B": {"$ref": "#/$defs/A"}})",
          R"({"A": {"$ref": "#/$defs/B"}, "B": {"$ref": "#/$defs/C"}, "C": {"$ref": "#/$defs/A"}})"}) {
        // Each loop is placed under $defs of a root whose own reference enters A, so the
        // two-member and three-member loops are checked the same way.
        Validator v = build(json(std::string(R"({"$ref": "#/$defs/A", "$defs": )") + loop + "}"));
        for (const char* instance : {"1", R"({"a": [1]})", "null"}) {
            EXPECT_TRUE(v.is_valid(json(instance)));
            EXPECT_FALSE(v.validate(json(instance)));
            RecordingTracer tracer;
            auto traced = v.trace(json(instance), tracer);
            ASSERT_TRUE(traced);
            EXPECT_TRUE(*traced);
            // The same two events are expected for a number, an object and null, so the instance's
            // kind plays no part in what is traced.
            const std::vector<Event> expected = {{"", "/$ref", 0}, {"", "/$defs/A", 0}};
            EXPECT_EQ(tracer.events, expected) << loop;
        }
    }
}

// A reaches itself through a one-branch allOf on the same value; that adds no check, so numbers,
// objects and arrays pass under both is_valid and iter_errors.
TEST(Recursion, DefinitionWhoseAllOfRefersBackAcceptsEverything) {
    Validator v = build(json(R"({"$defs": {"A": {"allOf": [{"$ref": "#/$defs/A"}]}}, "$ref": "#/$defs/A"})"));
    for (const char* instance : {"1", R"({"a": [1]})", "[]"}) {
        EXPECT_TRUE(v.is_valid(json(instance)));
        EXPECT_TRUE(v.iter_errors(json(instance)).empty());
    }
}

TEST(Recursion, ReferenceToItsOwnObjectAddsNothing) {
    // A root that is only a reference to itself compiles to a node with no entries, so nothing is
    // checked and 1 is valid.
    Validator root_only = build(json(R"({"$ref": "#"})"));
    EXPECT_TRUE(root_only.root().entries().empty());
    EXPECT_TRUE(root_only.is_valid(json("1")));
}

// The empty reference names the current resource, as the registry crawl reads it.
TEST(EmptyReference, RefersToTheCurrentResource) {
    // Read as the current resource, "" makes "a" a reference to the root: nested objects pass, and
    // a number fails whether it sits one level or two levels down.
    Validator v = build(json(R"({"type": "object", "properties": {"a": {"$ref": ""}}})"));
    EXPECT_TRUE(v.is_valid(json(R"({"a": {"a": {}}})")));
    EXPECT_FALSE(v.is_valid(json(R"({"a": 5})")));
    EXPECT_FALSE(v.is_valid(json(R"({"a": {"a": 5}})")));
}

// S1 .. S8 are compiled on the spot one inside another; the ninth target goes to the queue.
std::string chain_schema(int length) {
    // For length 3 this yields s1 and s2, each holding a property "a" that refers to the next one,
    // and s3 requiring a string; the root refers to s1, so an instance nested length-1 levels
    // under "a" reaches the last definition.
    std::string defs;
    for (int i = 1; i < length; ++i) {
        defs += "\"s" + std::to_string(i) + "\": {\"properties\": {\"a\": {\"$ref\": \"#/$defs/s" + std::to_string(i + 1) +
                "\"}}},";
    }
    defs += "\"s" + std::to_string(length) + "\": {\"type\": \"string\"}";
    return "{\"$defs\": {" + defs + "}, \"$ref\": \"#/$defs/s1\"}";
}

// Returns the first entry of the node whose validator is a RefValidator, or null when the node has
// none.
const RefValidator* reference_in(const SchemaNode& node) {
    for (const auto& e : node.entries()) {
        if (auto* ref = dynamic_cast<const RefValidator*>(e.validator.get())) return ref;
        if (auto* props = dynamic_cast<const KeywordValidator*>(e.validator.get())) (void)props;
    }
    return nullptr;
}

// Ten definitions run the chain past the depth compiled on the spot, so the build reports queued
// targets.
TEST(CompileQueue, TargetsBeyondEightDeepAreQueuedAndReachedThroughSlots) {
    const Value schema = json(chain_schema(10));
    Validator v = build(schema);
    EXPECT_GT(v.compiled().queued_targets, 0u);

    // Find the reference to s9: its target sits in a slot filled by the queue.
    const RefValidator* to_s9 = nullptr;
    for (const auto& node : v.compiled().nodes) {
        if (node->location().view() == "/$defs/s8/properties/a") to_s9 = reference_in(*node);
    }
    ASSERT_NE(to_s9, nullptr);
    // The reference inside s8 holds no direct target; it reaches s9 only through a slot, which the
    // queue must have filled by the time the build returns.
    EXPECT_EQ(to_s9->direct_target(), nullptr);
    ASSERT_NE(to_s9->slot(), nullptr);
    ASSERT_TRUE(to_s9->slot()->initialised());
    EXPECT_EQ(to_s9->slot()->node().location().view(), "/$defs/s9");

    // Nine levels of nesting reach s10, whose type check accepts the string leaf; a number there
    // fails at s10's own location with the full nine-step instance path.
    EXPECT_TRUE(v.is_valid(nested(9, json(R"("leaf")"))));
    auto error = v.validate(nested(9, json("1")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->schema_path().view(), "/$defs/s10/type");
    EXPECT_EQ(error->instance_path().view(), "/a/a/a/a/a/a/a/a/a");

    RecordingTracer tracer;
    ASSERT_TRUE(v.trace(nested(9, json("1")), tracer));
    ASSERT_FALSE(tracer.events.empty());
    // The first event recorded is the failing type check at the deepest point, so events come out
    // innermost first.
    EXPECT_EQ(tracer.events.front(), (Event{"/a/a/a/a/a/a/a/a/a", "/$defs/s10/type", 1}));
}

TEST(CompileQueue, ShortChainsLeaveTheQueueEmpty) {
    // With eight definitions every target is compiled on the spot and none is queued; seven levels
    // of nesting reach s8's string check.
    Validator v = build(json(chain_schema(8)));
    EXPECT_EQ(v.compiled().queued_targets, 0u);
    EXPECT_TRUE(v.is_valid(nested(7, json(R"("leaf")"))));
}

TEST(ReferenceTrace, TargetEventsComeFirstAtTheTargetsLocation) {
    Validator v = build(json(R"({"$defs": {"a": {"type": "string"}}, "properties": {"x": {"$ref": "#/$defs/a"}}})"));
    RecordingTracer tracer;
    auto traced = v.trace(json(R"({"x": 5})"), tracer);
    ASSERT_TRUE(traced);
    EXPECT_FALSE(*traced);
    // The target's keyword event comes first, then the reference's own keyword, then the target
    // node, and last the enclosing property and properties events at the parent's instance path.
    const std::vector<Event> expected = {
        {"/x", "/$defs/a/type", 1},
        {"/x", "/properties/x/$ref", 1},
        {"/x", "/$defs/a", 1},
        {"", "/properties/x", 1},
        {"", "/properties", 1},
    };
    EXPECT_EQ(tracer.events, expected);
}

TEST(ReferenceTrace, EventsInsideEmbeddedResourcesUseRootCoordinates) {
    const Value schema = json(R"({
        "$defs": {"r": {"$id": "http://example.com/r.json",
                        "$defs": {"s": {"type": "string"}},
                        "properties": {"p": {"$ref": "#/$defs/s"}}}},
        "properties": {"x": {"$ref": "http://example.com/r.json"}, "y": {"type": "object"}}})");
    Validator v = build(schema);
    RecordingTracer tracer;
    auto traced = v.trace(json(R"({"x": {"p": 5}, "y": {}})"), tracer);
    ASSERT_TRUE(traced);
    EXPECT_FALSE(*traced);
    // Inside the embedded resource, both its inner "#/$defs/s" reference and its properties are
    // reported with pointers from the document root ("/$defs/r/..."). The passing events for y
    // follow all of x's, and "/properties" closes the list.
    const std::vector<Event> expected = {
        {"/x/p", "/$defs/r/$defs/s/type", 1},
        {"/x/p", "/$defs/r/properties/p/$ref", 1},
        {"/x/p", "/$defs/r/$defs/s", 1},
        {"/x", "/$defs/r/properties/p", 1},
        {"/x", "/$defs/r/properties", 1},
        {"/x", "/properties/x/$ref", 1},
        {"/x", "/$defs/r", 1},
        {"", "/properties/x", 1},
        {"/y", "/properties/y/type", 0},
        {"", "/properties/y", 0},
        {"", "/properties", 1},
    };
    EXPECT_EQ(tracer.events, expected);
}

// Four threads each trace and check one const validator 200 times. A run counts as a mismatch when
// the trace fails, reports valid, gives events that differ from the single-threaded trace, or when
// is_valid accepts the instance; none may occur.
TEST(ReferenceTrace, OneValidatorTracedFromSeveralThreadsGivesTheSameEvents) {
    const Value schema = json(R"({
        "$defs": {"r": {"$id": "http://example.com/r.json",
                        "$defs": {"s": {"type": "string"}},
                        "properties": {"p": {"$ref": "#/$defs/s"}}}},
        "properties": {"x": {"$ref": "http://example.com/r.json"}}})");
    const Validator v = build(schema);
    const Value instance = json(R"({"x": {"p": 5}})");
    RecordingTracer reference;
    ASSERT_TRUE(v.trace(instance, reference));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                RecordingTracer tracer;
                auto traced = v.trace(instance, tracer);
                if (!traced || *traced || tracer.events != reference.events || v.is_valid(instance)) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ReferenceTrace, ReferenceToTheRootEmitsOnlyItsKeywordEvent) {
    Validator v = build(json(R"({"properties": {"a": {"$ref": "#"}}})"));
    RecordingTracer tracer;
    ASSERT_TRUE(v.trace(json(R"({"a": 1})"), tracer));
    // No event for the target node follows the reference's keyword event here. The first event is
    // the root's properties keyword run against 1 at "/a", which the reference re-enters.
    const std::vector<Event> expected = {
        {"/a", "/properties", 2},
        {"/a", "/properties/a/$ref", 0},
        {"", "/properties/a", 0},
        {"", "/properties", 0},
    };
    EXPECT_EQ(tracer.events, expected);
}

TEST(ReferenceErrors, AbsoluteLocationsAndEvaluationPathsThroughReferences) {
    Validator v = build(json(R"({"$id": "https://example.com/s", "$defs": {"a": {"type": "string"}},
                                 "properties": {"x": {"$ref": "#/$defs/a"}}})"));
    const Value instance = json(R"({"x": 1})");
    // The schema path points at the target's type keyword, while the evaluation path goes through
    // the reference. The absolute location joins the root's $id with that schema path.
    auto errors = v.iter_errors(instance);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].schema_path().view(), "/$defs/a/type");
    EXPECT_EQ(errors[0].evaluation_path().view(), "/properties/x/$ref/type");
    ASSERT_TRUE(errors[0].absolute_keyword_location());
    EXPECT_EQ(*errors[0].absolute_keyword_location(), "https://example.com/s#/$defs/a/type");
    // Converting to an owned error keeps the evaluation path, and the result owns its instance.
    ValidationError owned = error_into_owned(std::move(errors[0]));
    EXPECT_EQ(owned.evaluation_path().view(), "/properties/x/$ref/type");
    EXPECT_TRUE(owned.owns_instance());
}

TEST(ReferenceErrors, UnresolvableReferencesFailTheBuild) {
    struct Case {
        const char* schema;
        const char* message;
        const char* pointer;
    };
    const Case cases[] = {
        {R"({"$ref": "#/nowhere"})", "Pointer '/nowhere' does not exist", "/$ref"},
        {R"({"$ref": "#nope"})", "Anchor 'nope' does not exist", "/$ref"},
        {R"({"properties": {"a": {"$ref": "#/properties/b"}}})", "Pointer '/properties/b' does not exist",
         "/properties/a/$ref"},
    };
    // Each build fails, with the message placed at the pointer of the $ref that could not be
    // resolved: a missing pointer, a missing anchor, or a sibling property that does not exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        auto built = build_validator(json(c.schema));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(), located(c.message, c.pointer));
    }
}

TEST(Anchors, TargetInsideEmbeddedResourceIsLocatedInThatResource) {
    const Value schema = json(R"({
        "$defs": {"r": {"$id": "http://example.com/r.json",
                        "$defs": {"n": {"$anchor": "name", "type": "integer"}}}},
        "properties": {"x": {"$ref": "http://example.com/r.json#name"}}})");
    // The anchor is reached through the embedded resource's URI, and its events carry the root
    // pointer "/$defs/r/$defs/n".
    Validator v = build(schema);
    RecordingTracer tracer;
    ASSERT_TRUE(v.trace(json(R"({"x": 1})"), tracer));
    ASSERT_GE(tracer.events.size(), 3u);
    EXPECT_EQ(tracer.events[0], (Event{"/x", "/$defs/r/$defs/n/type", 0}));
    EXPECT_EQ(tracer.events[1], (Event{"/x", "/properties/x/$ref", 0}));
    EXPECT_EQ(tracer.events[2], (Event{"/x", "/$defs/r/$defs/n", 0}));
}

}  // namespace
}  // namespace deririrore::core
