// Measured schema compilation: the adaptations (xml, marked properties, nullable), the pattern
// retry, invalid schemas, and one compilation per distinct schema in a build.
#include <gtest/gtest.h>

#include <string>

#include "../../support/engine_test_support.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/json.hpp"
#include "vantorel/model/hydration.hpp"
#include "vantorel/model/measured_schema.hpp"
#include "vantorel/model/reference_context.hpp"

namespace {

using namespace vantorel::model;
using deririrore::referencing::Draft;
using deririrore::value::Member;
using deririrore::value::to_json;
using enginetest::json;

// Pairs the compiler's result with the schema value that was passed to it by reference, so a test
// can check what the call left in the caller's copy as well as what it produced.
struct Compiled {
    Value schema;  // the caller's schema after the call
    Result<MeasuredSchema, SpecProblem> result;
};

// Parses the text and compiles it with the given draft. The defaults compile a request body
// (read-only marker, body) without a cache. The schema is moved into the returned pair only after
// the call has finished with it.
Compiled compile(std::string_view text, Draft draft, std::string_view marker = kReadOnlyMarker, bool is_body = true,
                 MeasuredSchemaCache* cache = nullptr) {
    Value schema = json(text);
    // The schema is passed as a mutable reference, so any adaptation the compiler does not undo
    // would show up in `Compiled::schema`.
    auto result = compile_measured_schema(schema, draft, marker, is_body, cache);
    return Compiled{std::move(schema), std::move(result)};
}

// Turns any outcome into one string, so it can be streamed into an assertion message and compared.
// A success gives a fixed placeholder, and a problem that is not `InvalidSchema` gives another.
std::string invalid_schema_message(const Compiled& compiled) {
    if (compiled.result) return "<compiled>";
    const auto* invalid = compiled.result.error().get_if<problems::InvalidSchema>();
    return invalid == nullptr ? "<other problem>" : invalid->error.message();
}

// Nullable keywords must change only what the validator accepts. The caller's schema must come
// back unchanged. A parameter (`is_body` false) must also take the string "null" as null, except
// when the type is already "null".
TEST(MeasuredSchema, NullableAdmitsNullForTheCompilationOnly) {
    const struct {
        std::string_view schema;
        bool null_valid;
        bool string_null_valid;  // the string "null", as a parameter
    } cases[] = {
        {R"({"type": "string", "nullable": true})", true, true},
        {R"({"type": ["string", "integer"], "nullable": true})", true, true},
        {R"({"type": ["string", "null"], "nullable": true})", true, true},
        // "null" already admits null: it must not become ["null", "null"].
        {R"({"type": "null", "nullable": true})", true, false},
        {R"({"nullable": true})", true, true},
        {R"({"type": "string", "nullable": false, "x-nullable": true})", false, false},
        {R"({"type": "string", "x-nullable": true})", true, true},
        {R"({"type": "integer", "nullable": false})", false, false},
        {R"({"properties": {"a": {"type": "integer", "nullable": true}}, "required": ["a"]})", true, true},
    };
    // Every case runs under a Draft 4 and a 2020-12 compilation, so the rewrite must hold
    // whichever `type` syntax the draft uses.
    for (const auto& c : cases) {
        for (const Draft draft : {Draft::Draft4, Draft::Draft202012}) {
            auto body = compile(c.schema, draft);
            ASSERT_TRUE(body.result) << c.schema << ": " << invalid_schema_message(body);
            // The text is parsed again and serialised on both sides, so the comparison sees
            // content and not member order.
            EXPECT_EQ(to_json(body.schema), to_json(json(c.schema))) << "caller's schema changed: " << c.schema;
            // Only the nested case starts with "properties"; it puts the null one level down,
            // inside a required member.
            if (std::string_view(c.schema).starts_with(R"({"properties")")) {
                EXPECT_EQ(body.result->validator.is_valid(json(R"({"a": null})")), c.null_valid) << c.schema;
                continue;
            }
            EXPECT_EQ(body.result->validator.is_valid(Value::null()), c.null_valid) << c.schema;
            // A body's string "null" is a string; a parameter's counts as null.
            auto parameter = compile(c.schema, draft, kReadOnlyMarker, false);
            ASSERT_TRUE(parameter.result) << c.schema;
            EXPECT_EQ(parameter.result->validator.is_valid(Value::string("null")), c.string_null_valid) << c.schema;
        }
    }
    // A non-boolean `nullable` is rejected as an invalid schema instead of being ignored, and the
    // message names the keyword.
    EXPECT_TRUE(invalid_schema_message(compile(R"({"type": "string", "nullable": 1})", Draft::Draft4))
                    .starts_with("`nullable` value should be boolean"));
}

// A request (read-only marker) drops each property whose `readOnly` is exactly true, and a
// response (write-only marker) drops `writeOnly` ones. Dropping also applies inside components and
// removes the name from `required`. Example literals and extension values are never touched.
TEST(MeasuredSchema, MarkedPropertiesLeaveOnlyTheirDirection) {
    const std::string_view schema = R"({
        "type": "object", "required": ["id", "name", "other"],
        "properties": {
            "id": {"type": "integer", "readOnly": true},
            "name": {"type": "string"},
            "secret": {"type": "string", "writeOnly": true},
            "text": {"type": "string", "readOnly": "yes"},
            "nested": {"$ref": "#/components/schemas/Inner"},
            "example": {"type": "object", "example": {"properties": {"x": {"readOnly": true}}, "required": ["x"]}}
        },
        "components": {"schemas": {"Inner": {"properties": {"k": {"readOnly": true}, "v": {}}, "required": ["k", "v"]}}},
        "x-doc": {"properties": {"x": {"readOnly": true}}}
    })";
    // With the read-only marker, `id` is removed together with its `required` entry. `secret`
    // stays because it is write-only. `text` stays because "yes" is not the boolean true.
    auto request = compile(schema, Draft::Draft4, kReadOnlyMarker, true);
    ASSERT_TRUE(request.result) << invalid_schema_message(request);
    EXPECT_EQ(to_json(*request.schema.find("required")), R"(["name","other"])");
    EXPECT_EQ(request.schema.find("properties")->find("id"), nullptr);
    EXPECT_NE(request.schema.find("properties")->find("secret"), nullptr);
    EXPECT_NE(request.schema.find("properties")->find("text"), nullptr);
    // The component reached by `$ref` is adapted where it sits in the caller's schema: `k` leaves
    // both its properties and its `required`.
    EXPECT_EQ(to_json(*deririrore::referencing::pointer_lookup(request.schema, "/components/schemas/Inner")),
              R"({"properties":{"v":{}},"required":["v"]})");
    // Data is never altered: neither an example literal nor an extension value.
    EXPECT_EQ(to_json(*deririrore::referencing::pointer_lookup(request.schema, "/properties/example/example")),
              R"({"properties":{"x":{"readOnly":true}},"required":["x"]})");
    EXPECT_EQ(to_json(*request.schema.find("x-doc")), R"({"properties":{"x":{"readOnly":true}}})");
    // `id` holds a string that would fail its integer type, but after the drop no rule reads `id`
    // and nothing forbids extra members, so the object passes.
    EXPECT_TRUE(request.result->validator.is_valid(json(R"({"name": "n", "other": 1, "id": "not checked"})")));

    // The same text with the write-only marker: `secret` goes, and `required` keeps all three
    // names because none of them is write-only.
    auto response = compile(schema, Draft::Draft4, kWriteOnlyMarker, true);
    ASSERT_TRUE(response.result);
    EXPECT_EQ(to_json(*response.schema.find("required")), R"(["id","name","other"])");
    EXPECT_EQ(response.schema.find("properties")->find("secret"), nullptr);
    // The object lacks the required `id` and `other`, which the response compilation still
    // demands.
    EXPECT_FALSE(response.result->validator.is_valid(json(R"({"name": "n"})")));
}

// Under Draft 7, `xml` is removed from the root, from a property and from an array-form `items`
// element. The expected output keeps it under `$defs` and inside the `example` literal, and shows
// the rest of the caller's schema otherwise unchanged.
TEST(MeasuredSchema, XmlAnnotationsAreDroppedBelowSchemaKeywords) {
    auto compiled = compile(R"({"xml": {"name": "a"}, "properties": {"p": {"xml": {"attribute": true}}},
                              "items": [{"xml": {}}], "$defs": {"d": {"xml": {}}}, "example": {"xml": 1}})",
                            Draft::Draft7);
    ASSERT_TRUE(compiled.result);
    EXPECT_EQ(to_json(compiled.schema),
              R"({"$defs":{"d":{"xml":{}}},"example":{"xml":1},"items":[{}],"properties":{"p":{}}})");
}

// A `pattern` that fails to compile is taken out, the schema is compiled again, and the value is
// put back into the caller's schema. The removal is reported in `removed_patterns` with its JSON
// Pointer location and its original value.
TEST(MeasuredSchema, InvalidPatternsAreLeftOutAndPutBack) {
    MeasuredSchemaCache cache;
    auto one = compile(R"({"properties": {"code": {"type": "string", "pattern": "("}}})", Draft::Draft4,
                       kReadOnlyMarker, true, &cache);
    ASSERT_TRUE(one.result) << invalid_schema_message(one);
    // Exactly one pattern was removed; its location is the pointer to the keyword itself, not to
    // the enclosing schema.
    ASSERT_EQ(one.result->removed_patterns.size(), 1u);
    EXPECT_EQ(one.result->removed_patterns[0].location, "/properties/code/pattern");
    EXPECT_EQ(to_json(one.result->removed_patterns[0].value), R"("(")");
    // After the call the caller's schema holds the pattern again, and the schema kept in the
    // result equals it.
    EXPECT_EQ(to_json(one.schema), R"({"properties":{"code":{"pattern":"(","type":"string"}}})");
    EXPECT_EQ(to_json(*one.result->schema), to_json(one.schema));
    // With the pattern left out, the `code` string is no longer constrained by it, so any string
    // passes.
    EXPECT_TRUE(one.result->validator.is_valid(json(R"({"code": "anything"})")));
    // Two compilations: the first attempt that fails on the pattern, and the retry without it.
    EXPECT_EQ(cache.compilations(), 2u);

    // Two patterns, one inside a component reached by reference: three compilations in all.
    MeasuredSchemaCache two_cache;
    // Two bad patterns, one in a definition reached by reference. The pattern under the extension
    // `x-pattern` is data, not a schema, so it is neither removed nor reported.
    auto two = compile(R"({"properties": {"a": {"pattern": "[", "maxLength": 2}, "b": {"$ref": "#/definitions/B"}},
                          "definitions": {"B": {"pattern": "(?<"}}, "x-pattern": {"pattern": "("}})",
                       Draft::Draft4, kReadOnlyMarker, true, &two_cache);
    ASSERT_TRUE(two.result) << invalid_schema_message(two);
    // Only the two schema patterns are listed; the extension's "(" is not among them.
    ASSERT_EQ(two.result->removed_patterns.size(), 2u);
    // One attempt plus one retry per bad pattern: 1 + 2 = 3 compilations.
    EXPECT_EQ(two_cache.compilations(), 3u);
    // Only the last eight characters are compared, which are exactly "/pattern"; the test does not
    // rely on which of the two patterns is listed first.
    EXPECT_EQ(two.result->removed_patterns[0].location.substr(two.result->removed_patterns[0].location.size() - 8),
              "/pattern");
    // `maxLength` 2 still applies after the retry: "abc" has length 3 and fails, so only the
    // pattern was left out.
    EXPECT_FALSE(two.result->validator.is_valid(json(R"({"a": "abc"})")));
    // The pattern inside the referenced definition is put back as well.
    EXPECT_EQ(to_json(*deririrore::referencing::pointer_lookup(two.schema, "/definitions/B")), R"({"pattern":"(?<"})");

    // Under 2020-12 the meta-schema does not assert "regex": the schema is invalid, once.
    MeasuredSchemaCache refused_cache;
    // Under 2020-12 the "(" pattern does not trigger a retry. The schema is refused as invalid
    // after its single compilation.
    auto refused = compile(R"({"properties": {"code": {"type": "string", "pattern": "("}}})", Draft::Draft202012,
                           kReadOnlyMarker, true, &refused_cache);
    EXPECT_FALSE(refused.result);
    EXPECT_TRUE(refused.result.error().is<problems::InvalidSchema>());
    EXPECT_EQ(refused_cache.compilations(), 1u);

    // A property named "pattern" is never taken for the keyword; a failure no retry mends is
    // reported after one compilation.
    MeasuredSchemaCache named_cache;
    // The member named "pattern" under `properties` is a property schema, and 5 is not a valid
    // schema. No pattern is removed, one compilation is made, and the caller's schema is
    // unchanged.
    auto named = compile(R"({"properties": {"pattern": 5}})", Draft::Draft4, kReadOnlyMarker, true, &named_cache);
    EXPECT_FALSE(named.result);
    EXPECT_EQ(named_cache.compilations(), 1u);
    EXPECT_EQ(to_json(named.schema), R"({"properties":{"pattern":5}})");
    MeasuredSchemaCache typo_cache;
    // A misspelled type name is not a pattern problem, so no retry is tried and one compilation is
    // counted.
    auto typo = compile(R"({"type": "strnig"})", Draft::Draft4, kReadOnlyMarker, true, &typo_cache);
    EXPECT_FALSE(typo.result);
    EXPECT_EQ(typo_cache.compilations(), 1u);
}

// The meta-schema check runs before each compilation: a schema that breaks it is invalid with
// the check's error, and a refused `pattern` value is left out and put back, under any draft.
TEST(MeasuredSchema, MetaSchemaCheckDecidesAndTheRetryMendsPatterns) {
    // One table row. An empty `error_path` means the row expects success with one removed pattern
    // at `removed`. Otherwise it expects an `InvalidSchema` whose error points at that meta-schema
    // path.
    struct Case {
        const char* schema;
        Draft draft;
        const char* removed;     // the removed pattern's location, or empty
        const char* error_path;  // the invalid schema's error, or empty
        // How many compilations the cache must count for the row, retries included: 2 for a
        // removed pattern, 1 for a refused schema.
        std::size_t compilations;
    };
    // The pattern rows cover a non-string value under both drafts and patterns nested in `items`,
    // including the array form under Draft 4. The error rows give the meta-schema path of the
    // failing check, which differs between Draft 7 (`definitions`) and 2020-12 (`$defs`).
    const Case cases[] = {
        {R"({"properties": {"code": {"pattern": 5}}})", Draft::Draft202012, "/properties/code/pattern", "", 2},
        {R"({"properties": {"code": {"pattern": 5}}})", Draft::Draft4, "/properties/code/pattern", "", 2},
        // Found in the branch lists of the `items` anyOf error.
        {R"({"items": {"pattern": "[a-"}})", Draft::Draft7, "/items/pattern", "", 2},
        {R"({"items": {"items": [{"pattern": "("}]}})", Draft::Draft4, "/items/items/0/pattern", "", 2},
        {R"({"minLength": -1})", Draft::Draft7, "", "/definitions/nonNegativeInteger/minimum", 1},
        {R"({"minLength": -1})", Draft::Draft202012, "", "/$defs/nonNegativeInteger/minimum", 1},
        {R"({"properties": {"a": {"type": "strnig"}}})", Draft::Draft202012, "", "/properties/type/anyOf", 1},
        // A property named "pattern" is a schema, not the keyword: never taken out.
        {R"({"properties": {"pattern": 5}})", Draft::Draft202012, "", "/type", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        // A fresh cache per row, so each row's compilation count starts at zero.
        MeasuredSchemaCache cache;
        auto compiled = compile(c.schema, c.draft, kReadOnlyMarker, true, &cache);
        EXPECT_EQ(cache.compilations(), c.compilations);
        if (std::string_view(c.error_path).empty()) {
            ASSERT_TRUE(compiled.result) << invalid_schema_message(compiled);
            ASSERT_EQ(compiled.result->removed_patterns.size(), 1u);
            EXPECT_EQ(compiled.result->removed_patterns[0].location, c.removed);
            // Even when the schema succeeds after a retry, the caller's schema ends equal to the
            // original text.
            EXPECT_EQ(to_json(compiled.schema), to_json(json(c.schema)));
            continue;
        }
        ASSERT_FALSE(compiled.result);
        const auto* invalid = compiled.result.error().get_if<problems::InvalidSchema>();
        ASSERT_NE(invalid, nullptr);
        // The error's schema path is a location in the meta-schema, not in the checked schema.
        EXPECT_EQ(invalid->error.schema_path().view(), c.error_path);
    }
}

// A schema with a bad pattern and a bad type. It stays invalid after the pattern is taken out. The
// cached answer must then leave the caller's schema exactly as the first call did.
TEST(MeasuredSchema, GivingUpKeepsTheRemovedPatternsOut) {
    MeasuredSchemaCache cache;
    const std::string_view text = R"({"properties": {"a": {"pattern": "("}, "b": {"type": "strnig"}}})";
    // Draft 7 is used so that the "(" pattern is retried instead of refused outright, and the
    // misspelled type then decides the failure.
    auto first = compile(text, Draft::Draft7, kReadOnlyMarker, true, &cache);
    ASSERT_FALSE(first.result);
    // The same schema again is answered from the cache, with the same change to the caller's schema.
    auto second = compile(text, Draft::Draft7, kReadOnlyMarker, true, &cache);
    ASSERT_FALSE(second.result);
    // Both callers' schemas end up identical, whatever the first call left in them.
    EXPECT_EQ(to_json(first.schema), to_json(second.schema));
    EXPECT_EQ(invalid_schema_message(first), invalid_schema_message(second));
    // One cache entry serves both calls.
    EXPECT_EQ(cache.size(), 1u);
}

// A thousand operations whose request bodies all reference one component. After hydration and
// compilation through one cache they must share a single compiled validator and a single stored
// schema.
TEST(MeasuredSchema, OneComponentUsedByAThousandOperationsCompilesOnce) {
    std::string paths;
    // Builds the `paths` members "/pets/0" to "/pets/999", with a comma before every member but
    // the first.
    for (int i = 0; i < 1000; ++i) {
        if (i != 0) paths += ",";
        paths +=
            R"("/pets/)" + std::to_string(i) +
            R"(": {"post": {"requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Pet"}}}}}})";
    }
    const Value document = json(R"({"openapi": "3.0.3", "paths": {)" + paths + R"(}, "components": {"schemas": {
        "Pet": {"type": "object", "required": ["name"], "properties": {
            "name": {"type": "string", "pattern": "^[a-z]+$"}, "id": {"type": "integer", "readOnly": true},
            "tag": {"$ref": "#/components/schemas/Tag"}}},
        "Tag": {"type": "string", "nullable": true}}}})");
    // The reference context is built from the whole document, so each body's `$ref` can be
    // hydrated into a schema carrying its own components.
    auto context = new_reference_context(document, SpecVersion::OpenApi30, std::nullopt);
    MeasuredSchemaCache cache;
    const deririrore::core::SchemaNode* shared_root = nullptr;
    const Value* shared_schema = nullptr;
    for (const auto& path_item : document.find("paths")->as_object()) {
        // In a JSON Pointer "~1" stands for "/", so the segment reads the "application/json" media
        // type key.
        const Value* schema = deririrore::referencing::pointer_lookup(
            path_item.value, "/post/requestBody/content/application~1json/schema");
        ASSERT_NE(schema, nullptr);
        auto hydrated = hydrate_schema_in_scope(context, *schema);
        ASSERT_TRUE(hydrated);
        // Every measured schema holds its own copy of the components it needs.
        ASSERT_NE(deririrore::referencing::pointer_lookup(*hydrated, "/components/schemas/Tag"), nullptr);
        Value measured_schema = std::move(*hydrated);
        // The draft is chosen from the hydrated schema and the document, as the build does, not
        // fixed by the test.
        const Draft draft = openapi_document_draft(context.hydration, measured_schema);
        auto measured = compile_measured_schema(measured_schema, draft, kReadOnlyMarker, true, &cache);
        ASSERT_TRUE(measured);
        // The first operation's validator root is recorded. Every later one must be the very same
        // object, which is checked by address.
        if (shared_root == nullptr) shared_root = &measured->validator.root();
        EXPECT_EQ(&measured->validator.root(), shared_root);
        // The schema the validator was built from is shared too, and equals the caller's.
        ASSERT_NE(measured->schema, nullptr);
        // The stored schema must equal the caller's adapted schema and must be one shared object
        // for all thousand operations.
        EXPECT_TRUE(identical(*measured->schema, measured_schema));
        if (shared_schema == nullptr) shared_schema = measured->schema.get();
        EXPECT_EQ(measured->schema.get(), shared_schema);
    }
    // A thousand equal schemas: one compilation and one cache entry.
    EXPECT_EQ(cache.compilations(), 1u);
    EXPECT_EQ(cache.size(), 1u);
    // The same schema as a response body differs (nothing dropped by "writeOnly"): one more.
    Value response = *deririrore::referencing::pointer_lookup(document, "/components/schemas/Pet");
    auto hydrated = hydrate_schema_in_scope(context, std::move(response));
    ASSERT_TRUE(hydrated);
    // With the write-only marker the response keeps the read-only `id`, so the adapted schema
    // differs from the request's and is compiled separately.
    ASSERT_TRUE(compile_measured_schema(*hydrated, Draft::Draft4, kWriteOnlyMarker, true, &cache));
    EXPECT_EQ(cache.compilations(), 2u);
}

// A schema nested 100000 levels deep through `properties/p`, with `xml` at every level and a
// nullable string at the bottom. Each adaptation step must walk it without running out of stack.
TEST(MeasuredSchema, DeepSchemasDoNotExhaustTheStack) {
    Value schema = json(R"({"type": "string", "nullable": true, "xml": {}})");
    // Each turn wraps the current schema as property `p` of a new object that also carries an
    // empty `xml`.
    for (int i = 0; i < 100000; ++i) {
        Value::Object property;
        property.push_back(Member{"p", std::move(schema)});
        Value::Object members;
        members.push_back(Member{"properties", Value::object(std::move(property))});
        members.push_back(Member{"xml", Value::object()});
        schema = Value::object(std::move(members));
    }
    // The four steps run directly in the order the compiler uses: strip `xml`, drop marked
    // properties, rewrite nullable types, and restore the saved types.
    strip_xml_keywords(schema);
    drop_marked_properties(schema, kReadOnlyMarker);
    std::string path;
    std::vector<TypeRewrite> rewrites;
    // `path` is the working pointer, extended at each level; `rewrites` collects each rewritten
    // `type` with its location.
    rewrite_nullable_types(schema, path, rewrites);
    ASSERT_EQ(rewrites.size(), 1u);
    // Only the innermost schema has `nullable`. Its location repeats "/properties/p" (13
    // characters) once per level, so 13 × 100000 characters.
    EXPECT_EQ(rewrites[0].location.size(), std::string("/properties/p").size() * 100000);
    // Restoring takes the rewrites by value and puts each saved type back at its location.
    restore_saved_types(schema, std::move(rewrites));
    // The root's `xml` is gone, so stripping reached the outermost level too.
    EXPECT_EQ(schema.find("xml"), nullptr);
}

}  // namespace
