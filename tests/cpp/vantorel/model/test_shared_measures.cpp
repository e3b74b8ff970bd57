// One prepared schema value per distinct measured schema of a build: the compile cache hands it
// out to every caller, and coverage states are shared between the targets given that value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "vantorel/model/measured_schema.hpp"
#include "vantorel/model/operation_services.hpp"
#include "vantorel/model/operations.hpp"
#include "vantorel/model/reference_context.hpp"

namespace {

using namespace vantorel::model;
using deririrore::value::to_json;
using enginetest::json;

TEST(SharedMeasuredSchema, IdenticalPreparedSchemasAreOneValue) {
    // The pattern is refused under draft 4 and 7, so every compilation of it takes two attempts.
    const std::string_view pet =
        R"({"properties": {"name": {"type": "string", "pattern": "("}, "id": {"type": "integer", "readOnly": true}}})";
    const std::string_view pet_reordered =
        R"({"properties": {"id": {"readOnly": true, "type": "integer"}, "name": {"pattern": "(", "type": "string"}}})";
    struct Case {
        std::string_view text;
        Draft draft;
        std::string_view marker;
        bool is_body;
        std::size_t compilations;  // in the cache after the call
        bool first_value;          // the same value as the first call's
    };
    const std::vector<Case> cases = {
        {pet, Draft::Draft4, kReadOnlyMarker, true, 2, true},
        {pet, Draft::Draft4, kReadOnlyMarker, true, 2, true},  // answered from the cache
        {pet_reordered, Draft::Draft4, kReadOnlyMarker, true, 2, true},
        {pet, Draft::Draft7, kReadOnlyMarker, true, 4, true},    // compiled again, value kept once
        {pet, Draft::Draft4, kReadOnlyMarker, false, 6, true},   // the other nullable reading
        {pet, Draft::Draft4, kWriteOnlyMarker, true, 8, false},  // "id" stays: another value
    };
    MeasuredSchemaCache cache;
    const Value* first = nullptr;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        auto shared = compile_shared_measured_schema(json(c.text), c.draft, c.marker, c.is_body, cache);
        ASSERT_TRUE(shared);
        // What the caller would have kept of an in-place compilation without a cache.
        Value in_place = json(c.text);
        auto alone = compile_measured_schema(in_place, c.draft, c.marker, c.is_body);
        ASSERT_TRUE(alone);
        ASSERT_NE(shared->schema, nullptr);
        EXPECT_EQ(to_json(*shared->schema), to_json(in_place));
        ASSERT_EQ(shared->removed_patterns.size(), 1u);
        EXPECT_EQ(shared->removed_patterns[0].location, "/properties/name/pattern");
        EXPECT_EQ(cache.compilations(), c.compilations);
        if (first == nullptr) first = shared->schema.get();
        EXPECT_EQ(shared->schema.get() == first, c.first_value);
        EXPECT_FALSE(shared->validator.is_valid(json(R"({"name": 5})")));
    }
}

TEST(SharedMeasuredSchema, FailuresAreKeptForTheSchemaAsItCame) {
    // The removed pattern does not mend the misspelt type: the compilation gives up with the
    // pattern out, and the same schema again must still find that failure.
    const std::string_view broken = R"({"properties": {"a": {"pattern": "("}, "b": {"type": "strnig"}}})";
    MeasuredSchemaCache cache;
    auto first = compile_shared_measured_schema(json(broken), Draft::Draft7, kReadOnlyMarker, true, cache);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is<problems::InvalidSchema>());
    const std::size_t compilations = cache.compilations();
    auto second = compile_shared_measured_schema(json(broken), Draft::Draft7, kReadOnlyMarker, true, cache);
    ASSERT_FALSE(second);
    EXPECT_EQ(cache.compilations(), compilations);
    EXPECT_EQ(cache.size(), 1u);
    // The schema without its broken pattern is another schema, and the in-place form agrees.
    Value in_place = json(broken);
    ASSERT_FALSE(compile_measured_schema(in_place, Draft::Draft7, kReadOnlyMarker, true, &cache));
    EXPECT_EQ(cache.compilations(), compilations);
    EXPECT_EQ(to_json(in_place), R"({"properties":{"a":{},"b":{"type":"strnig"}}})");
}

TEST(SharedMeasuredSchema, TargetsOfOneBuildShareTheValueAndTheState) {
    // Two response schemas that differ only in `xml`, which the compile drops, and a request body
    // equal to them: three hydrations, one prepared value.
    const Value doc = json(R"({"openapi": "3.1.0", "paths": {
        "/a": {"post": {"requestBody": {"content": {"application/json": {"schema": {"properties": {"n": {"type": "integer"}}}}}},
                        "responses": {"200": {"content": {"application/json": {"schema": {"properties": {"n": {"type": "integer"}}}}}}}}},
        "/b": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"xml": {"name": "b"}, "properties": {"n": {"type": "integer"}}}}}}}}}}})");
    ReferenceContext context = new_reference_context(doc, SpecVersion::OpenApi31, std::nullopt);
    auto cache = std::make_shared<MeasuredSchemaCache>();
    const OperationServices services = default_operation_services(cache);
    MethodMap a;
    MethodMap b;
    extract_path_item(a, "/a", *doc.find("paths")->find("/a"), context, services);
    extract_path_item(b, "/b", *doc.find("paths")->find("/b"), context, services);
    ASSERT_TRUE(context.problems.empty());
    const ParameterTarget& request = a.get(HttpMethod::Post)->parameters.at(0);
    const ResponseBody& response_a = a.get(HttpMethod::Post)->responses.at(0).bodies.at(0);
    const ResponseBody& response_b = b.get(HttpMethod::Get)->responses.at(0).bodies.at(0);
    ASSERT_NE(response_a.schema, nullptr);
    EXPECT_EQ(to_json(*response_a.schema), R"({"properties":{"n":{"type":"integer"}}})");
    EXPECT_EQ(response_a.schema, response_b.schema);
    EXPECT_EQ(request.schema, response_a.schema);
    // Nothing is marked, so the request's "readOnly" and the responses' "writeOnly" prepare alike.
    EXPECT_EQ(cache->compilations(), 1u);
    // One state for the two response bodies; the request body registers other entries.
    EXPECT_EQ(response_a.holder.state, response_b.holder.state);
    EXPECT_NE(request.holder.state, response_a.holder.state);
}

TEST(SharedMeasuredSchema, PlacedComponentsAreHeldOncePerContentAndPointer) {
    // Hydrated schemas as hydration leaves them: the components they reach placed at their own
    // pointers. "Pet" prepares differently for requests (its read-only "id" goes) and responses.
    const std::string pet =
        R"("Pet": {"type": "object", "properties": {"id": {"type": "integer", "readOnly": true}, "tag": {"$ref": "#/components/schemas/Tag"}}})";
    const std::string tag = R"("Tag": {"type": "string", "maxLength": 3})";
    const auto hydrated = [&](std::string_view root) {
        return json("{" + std::string(root) + R"(, "components": {"schemas": {)" + pet + ", " + tag + "}}}");
    };
    struct Case {
        std::string root;
        std::string_view marker;
        const char* invalid;  // an instance the validator must refuse
    };
    const std::vector<Case> cases = {
        {R"("$ref": "#/components/schemas/Pet")", kReadOnlyMarker, R"({"tag": "long"})"},
        {R"("type": "array", "items": {"$ref": "#/components/schemas/Pet"})", kReadOnlyMarker, R"([{"tag": 1}])"},
        {R"("$ref": "#/components/schemas/Pet")", kWriteOnlyMarker, R"({"id": "x"})"},
        {R"("type": "array", "items": {"$ref": "#/components/schemas/Pet"})", kWriteOnlyMarker, R"([{"id": "x"}])"},
    };
    MeasuredSchemaCache cache;
    std::vector<std::shared_ptr<const Value>> kept;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        auto shared = compile_shared_measured_schema(hydrated(c.root), Draft::Draft4, c.marker, false, cache);
        ASSERT_TRUE(shared);
        Value in_place = hydrated(c.root);
        ASSERT_TRUE(compile_measured_schema(in_place, Draft::Draft4, c.marker, false));
        EXPECT_EQ(to_json(*shared->schema), to_json(in_place));
        EXPECT_TRUE(identical(*shared->schema, in_place));
        EXPECT_FALSE(shared->validator.is_valid(json(c.invalid)));
        kept.push_back(shared->schema);
    }
    const auto at = [](const Value& schema, const char* name) {
        return schema.find("components")->find("schemas")->find(name);
    };
    // One "Tag" for all four; one "Pet" per side of traffic.
    for (const auto& schema : kept) EXPECT_EQ(&at(*schema, "Tag")->as_object(), &at(*kept[0], "Tag")->as_object());
    EXPECT_EQ(&at(*kept[1], "Pet")->as_object(), &at(*kept[0], "Pet")->as_object());
    EXPECT_EQ(&at(*kept[3], "Pet")->as_object(), &at(*kept[2], "Pet")->as_object());
    EXPECT_NE(&at(*kept[2], "Pet")->as_object(), &at(*kept[0], "Pet")->as_object());
    EXPECT_EQ(cache.shared_components(), 5u);

    // Equal contents at two pointers of one schema stay two values, so that walks telling
    // subschemas apart by address see two.
    auto twice = compile_shared_measured_schema(
        json(R"({"allOf": [{"$ref": "#/definitions/A"}, {"$ref": "#/components/schemas/A"}],
                 "definitions": {"A": {"minimum": 1}}, "components": {"schemas": {"A": {"minimum": 1}}}})"),
        Draft::Draft4, kReadOnlyMarker, false, cache);
    ASSERT_TRUE(twice);
    EXPECT_NE(&twice->schema->find("definitions")->find("A")->as_object(), &at(*twice->schema, "A")->as_object());
    EXPECT_FALSE(twice->validator.is_valid(json("0")));
}

}  // namespace
