// Measured schemas of one build borrow the reference targets earlier ones compiled, cycles of
// components included: each validator answers exactly as one compiled alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "vantorel/model/hydration.hpp"
#include "vantorel/model/measured_schema.hpp"
#include "vantorel/model/reference_context.hpp"

namespace {

using namespace vantorel::model;
using deririrore::referencing::Draft;
using enginetest::json;

// Flattens each error the validator yields into "message @instance-path schema-path", in iteration
// order. Two validators therefore compare equal as vectors only when they report the same errors
// at the same places in the same order.
std::vector<std::string> errors_of(const deririrore::core::Validator& validator, const Value& instance) {
    std::vector<std::string> out;
    for (const auto& error : validator.iter_errors(instance)) {
        out.push_back(error.message() + " @" + error.instance_path().str() + " " + error.schema_path().str());
    }
    return out;
}

// For each use, the hydrated schema is compiled twice: once through the shared cache, where it may
// borrow targets that earlier uses compiled, and once alone. Both must agree on validity and on
// the full error list for every instance.
TEST(SharedCompile, CyclicComponentsBorrowedAcrossSchemasAnswerAsCompiledAlone) {
    // Node and Edge refer to each other, Tree refers to itself and to Node, and Loop and Knot form
    // a cycle through anyOf and allOf, so every use below reaches some cycle.
    const Value document = json(R"({"openapi": "3.0.3", "paths": {}, "components": {"schemas": {
        "Node": {"type": "object", "required": ["id"], "properties": {
            "id": {"type": "integer"}, "name": {"type": "string", "maxLength": 4},
            "edges": {"type": "array", "items": {"$ref": "#/components/schemas/Edge"}}}},
        "Edge": {"type": "object", "properties": {"to": {"$ref": "#/components/schemas/Node"},
            "weight": {"type": "number", "minimum": 0, "readOnly": true}, "tag": {"$ref": "#/components/schemas/Tag"}}},
        "Tag": {"type": "string", "enum": ["a", "b"], "nullable": true},
        "Tree": {"allOf": [{"$ref": "#/components/schemas/Node"}],
            "properties": {"children": {"type": "array", "items": {"$ref": "#/components/schemas/Tree"}}}},
        "Loop": {"anyOf": [{"$ref": "#/components/schemas/Knot"}, {"type": "string"}], "minLength": 2},
        "Knot": {"allOf": [{"$ref": "#/components/schemas/Loop"}], "maxLength": 3}}}})");
    struct Use {
        const char* schema;
        std::string_view marker;
    };
    // In this order, later schemas find the targets of earlier ones, entering the cycles elsewhere;
    // the two sides of traffic see Node alike but Edge (and so the cycle) otherwise.
    const Use uses[] = {
        {R"({"$ref": "#/components/schemas/Node"})", kReadOnlyMarker},
        {R"({"type": "array", "items": {"$ref": "#/components/schemas/Edge"}})", kReadOnlyMarker},
        {R"({"$ref": "#/components/schemas/Edge"})", kReadOnlyMarker},
        {R"({"properties": {"tree": {"$ref": "#/components/schemas/Tree"}, "node": {"$ref": "#/components/schemas/Node"}}})",
         kReadOnlyMarker},
        {R"({"$ref": "#/components/schemas/Node"})", kWriteOnlyMarker},
        {R"({"$ref": "#/components/schemas/Loop"})", kReadOnlyMarker},
        {R"({"items": {"$ref": "#/components/schemas/Knot"}})", kReadOnlyMarker},
    };
    // The instances fail deep inside the cycles: an overlong name, a negative weight and an
    // unknown tag two levels down, a missing id, and a number where a string is needed. Strings of
    // length 1, 4, 3 and 5 sit on either side of Loop's minLength 2 and Knot's maxLength 3.
    const Value instances[] = {
        json(
            R"({"id": 1, "name": "toolong", "edges": [{"to": {"name": "x", "edges": [{"weight": -1, "tag": "c"}]}}]})"),
        json(R"([{"edges": [{"to": {}}]}, {"to": {"edges": [{"to": {"name": 5}}]}, "tag": null}])"),
        json(R"({"tree": {"id": 2, "children": [{"id": "x", "children": [{}]}]}, "node": {"edges": 3}})"),
        json(R"({"to": {"id": 1, "edges": [{"to": {"id": 2}, "weight": 2, "tag": "a"}]}})"),
        json(R"(["a", "abcd", "abc", 7])"),
        json(R"("abcde")"),
    };
    // One context serves every use, so all hydrations resolve against the same document.
    auto context = new_reference_context(document, SpecVersion::OpenApi30, std::nullopt);
    MeasuredSchemaCache cache;
    for (const Use& use : uses) {
        SCOPED_TRACE(std::string(use.schema) + " " + std::string(use.marker));
        auto hydrated = hydrate_schema_in_scope(context, json(use.schema));
        ASSERT_TRUE(hydrated);
        const Draft draft = openapi_document_draft(context.hydration, *hydrated);
        // The copy is taken before the move because compile_shared_measured_schema consumes the
        // hydrated value, while the alone compile gets its own copy.
        Value alone_schema = *hydrated;
        auto shared = compile_shared_measured_schema(std::move(*hydrated), draft, use.marker, true, cache);
        // A null cache compiles with nothing borrowed, giving the reference answer for the
        // comparison.
        auto alone = compile_measured_schema(alone_schema, draft, use.marker, true, nullptr);
        ASSERT_TRUE(shared);
        ASSERT_TRUE(alone);
        for (const Value& instance : instances) {
            EXPECT_EQ(shared->validator.is_valid(instance), alone->validator.is_valid(instance));
            EXPECT_EQ(errors_of(shared->validator, instance), errors_of(alone->validator, instance));
        }
    }
    // At least one later use must really have borrowed a target; without this, the equalities
    // above could hold with nothing shared.
    EXPECT_GT(cache.shared_targets_reused(), 0u);
}

}  // namespace
