// Builds that share reference targets through SharedTargets: a validator that borrows an earlier
// build's target behaves exactly as one built alone (trace events, errors and their locations),
// a target is borrowed only when everything it reaches has the same content, and the borrowed
// nodes outlive the build that made them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support.hpp"

namespace deririrore::core {
namespace {

using testing::build;
using testing::json;
using testing::RecordingTracer;

// Holds what one validator shows for one instance: trace events, whether the trace reported valid,
// and each error flattened to message, instance path and schema path, so that two validators can
// be compared by equality.
struct Observed {
    std::vector<testing::Event> events;
    bool valid;
    std::vector<std::string> errors;
};

Observed observe(const Validator& validator, const Value& instance) {
    RecordingTracer tracer;
    auto traced = validator.trace(instance, tracer);
    // valid is false both when the trace returns nothing and when it reports the instance invalid.
    Observed out{std::move(tracer.events), traced && *traced, {}};
    for (const auto& error : validator.iter_errors(instance)) {
        out.errors.push_back(error.message() + " @" + error.instance_path().str() + " " + error.schema_path().str());
    }
    return out;
}

Validator build_shared(const Value& schema, SharedTargets& shared) {
    // Builds against the shared targets and turns a failed build into an exception, so a case
    // stops with the compile message.
    auto built = build_validator(schema, ValidationOptions(), shared);
    if (!built) throw std::runtime_error("schema did not compile: " + built.error().message());
    return std::move(*built);
}

// pet reaches tag through its "tag" property, so a document that holds both makes pet's content
// depend on tag's.
constexpr const char* kPet = R"("pet": {"type": "object", "required": ["name"],
    "properties": {"name": {"type": "string", "maxLength": 3}, "tag": {"$ref": "#/components/schemas/tag"}}})";
constexpr const char* kTag = R"("tag": {"type": "string", "enum": ["a", "b"]})";
// a and b refer to each other, forming a two-member cycle that a root can enter at either end.
constexpr const char* kRing = R"("a": {"type": "object", "properties": {"b": {"$ref": "#/components/schemas/b"}}},
    "b": {"maxProperties": 1, "additionalProperties": {"$ref": "#/components/schemas/a"}})";
// The same kind of cycle, which also reaches tag outside the ring.
constexpr const char* kRingTagged = R"("a": {"properties": {"b": {"$ref": "#/components/schemas/b"}}},
    "b": {"properties": {"a": {"$ref": "#/components/schemas/a"}, "tag": {"$ref": "#/components/schemas/tag"}}})";
// p and q refer to each other through allOf, anyOf and not, all on the same instance, so the ring
// never descends into the value.
constexpr const char* kInPlace = R"("p": {"minimum": 5, "allOf": [{"$ref": "#/components/schemas/q"}]},
    "q": {"maximum": 3, "anyOf": [{"$ref": "#/components/schemas/p"}, {"not": {"$ref": "#/components/schemas/p"}}]})";

std::string document(const std::string& root, const std::string& components) {
    // Wraps root members and component entries into one document: a "type" root with kTag gives
    // {"type": ..., "components": {"schemas": {"tag": ...}}}.
    return "{" + root + R"(, "components": {"schemas": {)" + components + "}}}";
}

// Two schemas built in turn against one SharedTargets, and whether the second is expected to
// borrow anything from the first.
struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool reused;
};

TEST(SharedTargets, BorrowedTargetsBehaveAsCompiledAlone) {
    const std::string both = std::string(kPet) + ", " + kTag;
    const Case cases[] = {
        {"same component under another root", document(R"("$ref": "#/components/schemas/pet")", both),
         document(R"("type": "array", "items": {"$ref": "#/components/schemas/pet"})", both), true},
        {"a target it reaches differs", document(R"("$ref": "#/components/schemas/pet")", both),
         document(R"("type": "array", "items": {"$ref": "#/components/schemas/pet"})",
                  std::string(kPet) + R"(, "tag": {"type": "string", "enum": ["a", "c"]})"),
         false},
        {"a number written otherwise", document(R"("$ref": "#/components/schemas/n")", R"("n": {"maximum": 1.0})"),
         document(R"("items": {"$ref": "#/components/schemas/n"})", R"("n": {"maximum": 1.00})"), false},
        {"a cycle",
         document(R"("$ref": "#/components/schemas/node")",
                  R"("node": {"type": "object", "properties": {"next": {"$ref": "#/components/schemas/node"}}})"),
         document(R"("items": {"$ref": "#/components/schemas/node"})",
                  R"("node": {"type": "object", "properties": {"next": {"$ref": "#/components/schemas/node"}}})"),
         true},
        {"a cycle entered at another of its targets", document(R"("$ref": "#/components/schemas/a")", kRing),
         document(
             R"("items": {"$ref": "#/components/schemas/b"}, "properties": {"x": {"$ref": "#/components/schemas/a"}})",
             kRing),
         true},
        {"a cycle one of whose targets differs", document(R"("$ref": "#/components/schemas/a")", kRing),
         document(R"("items": {"$ref": "#/components/schemas/a"})",
                  R"("a": {"type": "object", "properties": {"b": {"$ref": "#/components/schemas/b"}}},
                     "b": {"minProperties": 2, "additionalProperties": {"$ref": "#/components/schemas/a"}})"),
         false},
        {"a cycle reaching a target outside it that differs",
         document(R"("$ref": "#/components/schemas/a")", std::string(kRingTagged) + ", " + kTag),
         document(R"("items": {"$ref": "#/components/schemas/a"})",
                  std::string(kRingTagged) + R"(, "tag": {"type": "string", "enum": ["a", "c"]})"),
         false},
        // Where compiling enters a ring that stays on one instance decides which target meets
        // it again first, and so which errors are repeated.
        {"a ring of in-place references", document(R"("$ref": "#/components/schemas/p")", kInPlace),
         document(
             R"("items": {"$ref": "#/components/schemas/q"}, "properties": {"x": {"$ref": "#/components/schemas/p"}})",
             kInPlace),
         false},
        {"a cycle through an anchor",
         R"({"$ref": "#/$defs/a", "$defs": {"a": {"properties": {"b": {"$ref": "#/$defs/b"}}},
             "b": {"properties": {"a": {"$ref": "#/$defs/a"}, "t": {"$ref": "#t"}}},
             "t": {"$anchor": "t", "type": "string"}}})",
         R"({"items": {"$ref": "#/$defs/b"}, "$defs": {"a": {"properties": {"b": {"$ref": "#/$defs/b"}}},
             "b": {"properties": {"a": {"$ref": "#/$defs/a"}, "t": {"$ref": "#t"}}},
             "t": {"$anchor": "t", "type": "string"}}})",
         false},
        {"an anchor", R"({"$ref": "#t", "$defs": {"t": {"$anchor": "t", "type": "string"}}})",
         R"({"items": {"$ref": "#t"}, "$defs": {"t": {"$anchor": "t", "type": "string"}}})", false},
    };
    // Each instance suits a different case, but every case runs all of them, so both passing and
    // failing paths are compared.
    const Value instances[] = {
        json(R"({"name": "rex", "tag": "a"})"),
        json(R"({"name": "toolong", "tag": "c"})"),
        json(R"([{"name": "x"}, {"tag": "b"}, 2])"),
        json(R"({"next": {"next": 5}})"),
        json(R"({"b": {"x": {"b": {"y": 1, "z": 2}}}, "x": 4})"),
        json(R"({"b": {"a": {"b": {"tag": "c"}}, "tag": "b"}})"),
        json(R"([{"b": {"a": {"b": {"y": {}}}}}, 4, {"x": 7}])"),
        json("2"),
        json(R"(["s", 1])"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedTargets shared;
        std::optional<Validator> first = build_shared(json(c.first), shared);
        const Value second_schema = json(c.second);
        const Validator second = build_shared(second_schema, shared);
        // Borrowing takes place exactly when the case says it should: not for 1.0 written as 1.00,
        // and not when any target reached differs.
        EXPECT_EQ(shared.reused() > 0, c.reused);
        // The build that compiled the borrowed nodes goes first: the borrower keeps them alive.
        first.reset();
        // The same second schema built without sharing gives the behaviour the borrowing build
        // must match on every instance.
        const Validator alone = build(second_schema);
        for (const Value& instance : instances) {
            const Observed expected = observe(alone, instance);
            const Observed got = observe(second, instance);
            EXPECT_EQ(got.events, expected.events);
            EXPECT_EQ(got.valid, expected.valid);
            EXPECT_EQ(got.errors, expected.errors);
            EXPECT_EQ(second.is_valid(instance), alone.is_valid(instance));
        }
    }
}

// Components that stand for shared trees: another tree under the same pointer is told apart by
// its content, and the same content is borrowed again.
TEST(SharedTargets, ComponentsStandingForSharedTrees) {
    // The two trees differ only by maxProperties 0, and both sit under the same component pointer.
    constexpr const char* kNode =
        R"({"type": "object", "properties": {"next": {"$ref": "#/components/schemas/node"}}})";
    constexpr const char* kOtherNode =
        R"({"type": "object", "properties": {"next": {"$ref": "#/components/schemas/node"}}, "maxProperties": 0})";
    // Parses the document with true as a placeholder for node, then puts the given shared tree in
    // its place, so separate builds carry separate trees under the same pointer.
    const auto with_node = [](const char* root, std::shared_ptr<const Value> tree) {
        Value schema = json(document(root, R"("node": true)"));
        schema.find_mut("components")->find_mut("schemas")->insert_or_assign("node", Value::shared(std::move(tree)));
        return schema;
    };
    const Value instances[] = {json(R"({"next": {"next": {}}})"), json(R"([{"next": 1}, {}])"), json("{}")};
    const auto same_as_alone = [&](const Validator& got, const Value& schema) {
        const Validator alone = build(schema);
        for (const Value& instance : instances) {
            EXPECT_EQ(observe(got, instance).events, observe(alone, instance).events);
            EXPECT_EQ(observe(got, instance).errors, observe(alone, instance).errors);
        }
    };

    SharedTargets shared;
    auto first_tree = std::make_shared<const Value>(json(kNode));
    std::optional<Validator> first =
        build_shared(with_node(R"("$ref": "#/components/schemas/node")", first_tree), shared);
    // The first validator and its tree are both released before the next build, so any later
    // borrowing rests only on what SharedTargets holds.
    first.reset();
    first_tree.reset();
    const Value other =
        with_node(R"("items": {"$ref": "#/components/schemas/node"})", std::make_shared<const Value>(json(kOtherNode)));
    // A different tree under the same pointer is not borrowed, and the count stays 0.
    same_as_alone(build_shared(other, shared), other);
    EXPECT_EQ(shared.reused(), 0u);

    const Value again = with_node(R"("properties": {"n": {"$ref": "#/components/schemas/node"}})",
                                  std::make_shared<const Value>(json(kNode)));
    // A fresh tree with kNode's content is borrowed, which brings the count to exactly one.
    same_as_alone(build_shared(again, shared), again);
    EXPECT_EQ(shared.reused(), 1u);
}

TEST(SharedTargets, FailedBuildsOfferNothing) {
    SharedTargets shared;
    // The tag reference resolves but "#/nowhere" does not, so the build fails after tag could
    // already have been compiled.
    const Value broken =
        json(document(R"("allOf": [{"$ref": "#/components/schemas/tag"}, {"$ref": "#/nowhere"}])", kTag));
    EXPECT_FALSE(build_validator(broken, ValidationOptions(), shared));
    // The later build reuses nothing from the failed one, and it still compiles tag itself: "z" is
    // rejected by the enum while "a" passes.
    const Validator later = build_shared(json(document(R"("$ref": "#/components/schemas/tag")", kTag)), shared);
    EXPECT_EQ(shared.reused(), 0u);
    EXPECT_FALSE(later.is_valid(json(R"("z")")));
    EXPECT_TRUE(later.is_valid(json(R"("a")")));
}

}  // namespace
}  // namespace deririrore::core
