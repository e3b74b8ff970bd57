// Components held once: hydration places each whole component as a share of one kept value, and
// the adapting steps of a compilation (xml, marked properties, nullable, removed patterns) give
// exactly what they give on private copies while never writing a shared value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../support/engine_test_support.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/json.hpp"
#include "vantorel/model/hydration.hpp"
#include "vantorel/model/measured_schema.hpp"
#include "vantorel/model/reference_context.hpp"

namespace {

using namespace vantorel::model;
using deririrore::referencing::Draft;
using deririrore::referencing::pointer_lookup;
using deririrore::value::Member;
using deririrore::value::to_json;
using enginetest::json;

// One component turned into a share by share_components.
struct Shared {
    // The component's JSON Pointer, such as "/definitions/P" or "/components/schemas/A".
    std::string pointer;
    // The kept value that the schema's slot now shares; tests read it after compiling to show it
    // was never written.
    std::shared_ptr<const Value> target;
    std::string text;  // the target as it was made
};

// `schema` with every "/definitions/NAME" and "/components/SECTION/NAME" turned into a share of
// a value of its own, as hydration places them.
std::vector<Shared> share_components(Value& schema) {
    std::vector<Shared> out;
    // Turns each member of `container` into a share. A missing or non-object container is skipped,
    // so a schema without "definitions" adds nothing for it.
    const auto share_members = [&](Value* container, const std::string& prefix) {
        if (container == nullptr || !container->is_object()) return;
        // Names are collected before any slot changes, so the object is not walked while its
        // members are being replaced.
        std::vector<std::string> names;
        for (const auto& member : container->as_object()) names.push_back(member.key);
        for (const auto& name : names) {
            Value& slot = *container->find_mut(name);
            // The slot's content moves into a new const value and the slot then holds only a share
            // of it, so later adaptations must make a copy instead of writing through the share.
            auto target = std::make_shared<const Value>(std::move(slot));
            slot = Value::shared(target);
            // The text is taken before any compilation and serves as the baseline for the no-write
            // checks.
            out.push_back({prefix + name, target, to_json(*target)});
        }
    };
    // Only direct members of "definitions" and of each "components" section become shares; deeper
    // schemas stay private to the holder.
    share_members(schema.find_mut("definitions"), "/definitions/");
    // Each section, such as "schemas" or "responses", gets its own prefix, such as
    // "/components/responses/".
    if (Value* components = schema.find_mut("components"); components != nullptr && components->is_object()) {
        std::vector<std::string> sections;
        for (const auto& member : components->as_object()) sections.push_back(member.key);
        for (const auto& section : sections)
            share_members(components->find_mut(section), "/components/" + section + "/");
    }
    return out;
}

// What a compilation leaves behind: the adapted schema text and one line for its result, so shared
// and private runs can be compared as strings.
struct Outcome {
    std::string schema;
    std::string result;  // removed patterns, or the error
};

// `schema` is taken by value and adapted in place by compile_measured_schema, so each call works
// on its own top-level value. The schema text returned is that adapted value.
Outcome compile_text(Value schema, Draft draft, std::string_view marker, bool is_body, MeasuredSchemaCache* cache) {
    auto compiled = compile_measured_schema(schema, draft, marker, is_body, cache);
    std::string result;
    if (compiled) {
        // Each removed pattern is appended as its location, "=", its value as JSON and a space, in
        // order; an empty result means nothing was removed.
        for (const auto& removed : compiled->removed_patterns)
            result += removed.location + "=" + to_json(removed.value) + " ";
    } else {
        // Errors other than InvalidSchema print only "other", so only invalid-schema messages are
        // compared exactly.
        const auto* invalid = compiled.error().get_if<problems::InvalidSchema>();
        result = "error: " + (invalid != nullptr ? invalid->error.message() : std::string("other"));
    }
    return {to_json(schema), result};
}

// Each schema is run under two drafts and two sides. It is compiled once from plain JSON to get
// the expected outcome, then from a holder whose components are shares: once alone and twice
// through one cache. All three shared runs must match the plain result, and no share may change.
TEST(ComponentShares, AdaptingSharedComponentsMatchesPrivateCopies) {
    const std::vector<std::string_view> schemas = {
        // xml below a component and below its properties
        R"({"$ref": "#/components/schemas/A", "components": {"schemas": {
              "A": {"xml": {"name": "a"}, "properties": {"b": {"xml": {}, "type": "string"}}}}}})",
        // marked properties and their required names, nullable types, in two components
        R"({"allOf": [{"$ref": "#/components/schemas/A"}, {"$ref": "#/components/schemas/B"}], "components": {"schemas": {
              "A": {"required": ["id", "secret", "n"], "properties": {"id": {"type": "string", "readOnly": true},
                    "secret": {"writeOnly": true}, "n": {"type": "integer", "nullable": true}}},
              "B": {"type": ["string", "integer"], "nullable": true}}}})",
        // Swagger 2 definitions with x-nullable and a marked property
        R"({"items": {"$ref": "#/definitions/P"}, "type": "array", "definitions": {
              "P": {"type": "object", "x-nullable": true, "properties": {"id": {"readOnly": true}, "v": {}}}}})",
        // an invalid pattern inside a component: taken out, then put back (2020-12: refused)
        R"({"$ref": "#/definitions/C", "definitions": {"C": {"type": "string", "pattern": "(", "nullable": true}}})",
        // an invalid pattern beside an error no retry mends: the pattern stays out
        R"({"$ref": "#/definitions/C", "definitions": {"C": {"type": "strnig", "properties": {"a": {"pattern": "("}}}}})",
        // a reference into a place of a component that only the reference makes a schema
        R"({"$ref": "#/components/schemas/A/x-inner", "components": {"schemas": {
              "A": {"x-inner": {"properties": {"p": {"readOnly": true, "writeOnly": true}, "q": {}},
                                "required": ["p", "q"]}}}}})",
        // a component named like a data keyword is not walked by the nullable rewrite
        R"({"$ref": "#/components/schemas/default", "components": {"schemas": {
              "default": {"type": "string", "nullable": true}, "x-n": {"type": "integer", "nullable": true}}}})",
        // another section: reached by a schema reference, and only from an extension
        R"({"properties": {"a": {"$ref": "#/components/responses/R"}, "b": {"x-link": {"$ref": "#/components/responses/S"}}},
            "components": {"responses": {"R": {"properties": {"p": {"readOnly": true}}},
                                         "S": {"properties": {"p": {"readOnly": true}}, "nullable": true, "type": "object"}}}})",
    };
    struct Side {
        std::string_view marker;
        bool is_body;
    };
    // Each side pairs a marker with the is_body flag passed alongside it.
    const Side sides[] = {{kReadOnlyMarker, true}, {kWriteOnlyMarker, false}};
    for (std::size_t i = 0; i < schemas.size(); ++i) {
        for (const Draft draft : {Draft::Draft4, Draft::Draft202012}) {
            for (const Side& side : sides) {
                SCOPED_TRACE(testing::Message()
                             << "schema " << i << " draft " << static_cast<int>(draft) << " " << side.marker);
                // The expected outcome comes from a plain parse with no shares and no cache.
                const Outcome expected = compile_text(json(schemas[i]), draft, side.marker, side.is_body, nullptr);
                MeasuredSchemaCache cache;
                Value holder = json(schemas[i]);
                const auto shared = share_components(holder);
                // Alone, then twice through one cache (the second time from a fresh schema holding
                // the same shares, which the cache answers).
                for (MeasuredSchemaCache* through : {static_cast<MeasuredSchemaCache*>(nullptr), &cache, &cache}) {
                    // holder is copied into each call, so every pass starts from the same
                    // unadapted schema holding the same shares.
                    const Outcome got = compile_text(holder, draft, side.marker, side.is_body, through);
                    EXPECT_EQ(got.schema, expected.schema);
                    EXPECT_EQ(got.result, expected.result);
                }
                // Shows that none of the adapting steps wrote into a kept component.
                for (const auto& component : shared) EXPECT_EQ(to_json(*component.target), component.text);
            }
        }
    }
}

// Two roots are compiled for both sides through one cache. The four results are kept in order: the
// request side with each root, then the other side with each root.
TEST(ComponentShares, OneAdaptedCopyPerComponentAndSide) {
    const std::string components = R"("components": {"schemas": {
        "Pet": {"xml": {"name": "pet"}, "required": ["id"], "properties": {"id": {"type": "integer", "readOnly": true},
                "tag": {"$ref": "#/components/schemas/Tag"}}},
        "Tag": {"type": "string", "nullable": true}}})";
    const std::vector<std::string> roots = {R"("$ref": "#/components/schemas/Pet")",
                                            R"("type": "array", "items": {"$ref": "#/components/schemas/Pet"})"};
    // Only this first document's components become shares; every later schema copies its
    // "components" member and so holds those same shares.
    Value first = json("{" + roots[0] + ", " + components + "}");
    const auto shared = share_components(first);
    MeasuredSchemaCache cache;
    struct Kept {
        std::shared_ptr<const Value> schema;
        bool request;
    };
    std::vector<Kept> kept;
    for (const bool request : {true, false}) {
        for (const auto& root : roots) {
            SCOPED_TRACE(root);
            Value schema = json("{" + root + "}");
            Value* slot = &schema;
            slot->insert_or_assign("components", *first.find("components"));  // the same shares
            const std::string_view marker = request ? kReadOnlyMarker : kWriteOnlyMarker;
            // The schema is moved into compile_shared_measured_schema, which returns the kept
            // schema together with a validator.
            auto compiled = compile_shared_measured_schema(std::move(schema), Draft::Draft4, marker, request, cache);
            ASSERT_TRUE(compiled);
            // The same text compiled privately in place must give the same schema text as the
            // shared compilation.
            Value in_place = json("{" + root + ", " + components + "}");
            ASSERT_TRUE(compile_measured_schema(in_place, Draft::Draft4, marker, request));
            EXPECT_EQ(to_json(*compiled->schema), to_json(in_place));
            // The request side rejects a "tag" that is neither null nor a string. The other side
            // rejects a string "id", which the request side drops as read-only.
            EXPECT_FALSE(compiled->validator.is_valid(json(request ? R"({"tag": 1})" : R"({"id": "x"})")));
            // The first root accepts the object and the second accepts the one-element array, so
            // either form passing is enough.
            EXPECT_TRUE(compiled->validator.is_valid(json(R"({"id": 1, "tag": null})")) ||
                        compiled->validator.is_valid(json(R"([{"id": 1, "tag": null}])")));
            kept.push_back({compiled->schema, request});
        }
    }
    // Returns the address of the component's object storage, so equal addresses mean one shared
    // value rather than two equal copies.
    const auto at = [](const Value& schema, const char* name) {
        return &pointer_lookup(schema, std::string("/components/schemas/") + name)->as_object();
    };
    // "Tag" changes on neither side (its nullable rewrite is for the compilation only): one value.
    for (const auto& one : kept) EXPECT_EQ(at(*one.schema, "Tag"), &shared[1].target->as_object());
    // "Pet" loses its xml on both sides and "id" for requests: one copy per side.
    EXPECT_EQ(at(*kept[0].schema, "Pet"), at(*kept[1].schema, "Pet"));
    // Both roots on the second side share one adapted "Pet".
    EXPECT_EQ(at(*kept[2].schema, "Pet"), at(*kept[3].schema, "Pet"));
    // The two sides adapt "Pet" differently, so their copies are distinct values.
    EXPECT_NE(at(*kept[0].schema, "Pet"), at(*kept[2].schema, "Pet"));
    for (const auto& component : shared) EXPECT_EQ(to_json(*component.target), component.text);
}

// A plain compilation and a compilation of the same text with shared components must land in one
// cache entry. The second call returns the first call's schema pointer and adds no compilation.
TEST(ComponentShares, SharedAndPrivateCopiesAreOneCacheEntry) {
    const std::string_view text =
        R"({"items": {"$ref": "#/definitions/P"}, "definitions": {"P": {"properties": {"n": {"type": "number",
            "enum": [1.0, "x", true, null, [], {}]}, "q": {"items": [{"const": "a"}, {"const": "b"}]}}}}})";
    MeasuredSchemaCache cache;
    auto first = compile_shared_measured_schema(json(text), Draft::Draft4, kReadOnlyMarker, true, cache);
    ASSERT_TRUE(first);
    // An unchanged count after the second call shows that the cache answered it.
    const std::size_t compilations = cache.compilations();
    Value shared = json(text);
    share_components(shared);
    auto second = compile_shared_measured_schema(std::move(shared), Draft::Draft4, kReadOnlyMarker, true, cache);
    ASSERT_TRUE(second);
    // Compares the shared pointers, not the texts, so the very same kept schema must come back.
    EXPECT_EQ(second->schema, first->schema);
    EXPECT_EQ(cache.compilations(), compilations);
    // Contents that differ in a number's text or a key are other entries.
    for (const std::string_view other :
         {R"({"items": {"$ref": "#/definitions/P"}, "definitions": {"P": {"enum": [1]}}})",
          R"({"items": {"$ref": "#/definitions/P"}, "definitions": {"P": {"enum": [1.0]}}})",
          R"({"items": {"$ref": "#/definitions/Q"}, "definitions": {"Q": {"enum": [1.0]}}})"}) {
        Value value = json(other);
        share_components(value);
        auto compiled = compile_shared_measured_schema(std::move(value), Draft::Draft4, kReadOnlyMarker, true, cache);
        ASSERT_TRUE(compiled);
        EXPECT_NE(compiled->schema, first->schema);
    }
    // One entry for the first text plus one for each of the three other texts. [1] and [1.0] are
    // separate entries, and so are P and Q holding equal content.
    EXPECT_EQ(cache.size(), 4u);
}

// Builds a component 100000 levels deep, each level holding "xml" and a "properties" member "p",
// with the nullable, xml and read-only keywords at the bottom. All three adapting steps must
// handle it without recursion, and the share must stay unchanged.
TEST(ComponentShares, DeepSharedComponentsAdaptWithoutRecursion) {
    Value deep = json(R"({"type": "string", "nullable": true, "xml": {}, "properties": {"r": {"readOnly": true}}})");
    for (int i = 0; i < 100000; ++i) {
        Value::Object property;
        property.push_back(Member{"p", std::move(deep)});
        Value::Object members;
        members.push_back(Member{"properties", Value::object(std::move(property))});
        members.push_back(Member{"xml", Value::object()});
        deep = Value::object(std::move(members));
    }
    // The finished chain is moved into one const value, which the schema holds only as a share
    // under "A".
    auto target = std::make_shared<const Value>(std::move(deep));
    Value schema = json(R"({"$ref": "#/components/schemas/A", "components": {"schemas": {}}})");
    schema.find_mut("components")->find_mut("schemas")->insert_or_assign("A", Value::shared(target));
    // One SharedAdaptations record is passed to each step in turn.
    SharedAdaptations adaptations;
    strip_xml_keywords(schema, &adaptations);
    drop_marked_properties(schema, kReadOnlyMarker, &adaptations);
    std::string path;
    std::vector<TypeRewrite> rewrites;
    rewrite_nullable_types(schema, path, rewrites, &adaptations);
    // Exactly one nullable rewrite is found in the whole chain, and it is marked whole.
    ASSERT_EQ(rewrites.size(), 1u);
    EXPECT_TRUE(rewrites[0].whole);
    // Takes the recorded rewrites back after the steps, consuming the vector.
    restore_saved_types(schema, std::move(rewrites));
    const Value& placed = *pointer_lookup(schema, "/components/schemas/A");
    // The placed "A" has lost its xml while the kept target still has it, so the step put an
    // adapted copy in the slot instead of writing into the share.
    EXPECT_EQ(placed.find("xml"), nullptr);
    EXPECT_NE(target->find("xml"), nullptr);
}

// Hydration with a ComponentShares store must give the same text as hydration without one. The
// pointer checks afterwards show which components were placed as one shared value.
TEST(ComponentShares, HydrationPlacesWholeComponentsOncePerPointer) {
    const Value document = json(R"({
        "openapi": "3.1.0",
        "definitions": {"A": {"minimum": 1}},
        "components": {"schemas": {
            "A": {"minimum": 1},
            "Pet": {"properties": {"tag": {"$ref": "#/components/schemas/Tag"}, "code": {"$anchor": "code"}}},
            "Tag": {"type": "string"},
            "Own": {"$id": "https://example.com/own", "$defs": {"d": {}}, "properties": {"a": {"$ref": "#/$defs/d"}}}
        }}
    })");
    const std::vector<std::string_view> schemas = {
        R"({"$ref": "#/components/schemas/Pet"})",
        R"({"items": {"$ref": "#/components/schemas/Pet"}})",
        R"({"allOf": [{"$ref": "#/components/schemas/Pet/properties/tag"}, {"$ref": "#/components/schemas/Pet"}]})",
        R"({"allOf": [{"$ref": "#/definitions/A"}, {"$ref": "#/components/schemas/A"}]})",
        R"({"allOf": [{"$ref": "#code"}, {"$ref": "#/components/schemas/Pet"}]})",
        R"({"$ref": "#/components/schemas/Own"})",
    };
    // `with` is reused across all six schemas, so its store remembers earlier placements;
    // `without` is rebuilt for each schema with no store.
    HydrationState with{&document, std::nullopt, Draft::Draft202012, std::make_shared<ComponentShares>()};
    std::vector<Value> hydrated;
    for (const auto text : schemas) {
        SCOPED_TRACE(text);
        HydrationState without{&document, std::nullopt, Draft::Draft202012, nullptr};
        auto expected = hydrate_openapi_document(json(text), without, nullptr);
        auto got = hydrate_openapi_document(json(text), with, nullptr);
        ASSERT_TRUE(expected);
        ASSERT_TRUE(got);
        EXPECT_EQ(to_json(*got), to_json(*expected));
        hydrated.push_back(std::move(*got));
    }
    const auto at = [](const Value& schema, const char* pointer) {
        return &pointer_lookup(schema, pointer)->as_object();
    };
    // Pet, reached by "$ref" at the root and under "items", is one value in both results.
    EXPECT_EQ(at(hydrated[0], "/components/schemas/Pet"), at(hydrated[1], "/components/schemas/Pet"));
    // A reference into Pet's "tag" still places the whole Tag and Pet components, the same values
    // schema 0 received.
    EXPECT_EQ(at(hydrated[0], "/components/schemas/Tag"), at(hydrated[2], "/components/schemas/Tag"));
    EXPECT_EQ(at(hydrated[0], "/components/schemas/Pet"), at(hydrated[2], "/components/schemas/Pet"));
    // Equal contents at two pointers of one schema stay two values.
    EXPECT_NE(at(hydrated[3], "/definitions/A"), at(hydrated[3], "/components/schemas/A"));
    // Renamed references and resources with an identifier of their own are copies of their own.
    EXPECT_NE(at(hydrated[4], "/components/schemas/Pet"), at(hydrated[0], "/components/schemas/Pet"));
    // A component with its own "$id" is placed as a plain value, not as a share.
    EXPECT_FALSE(pointer_lookup(hydrated[5], "/components/schemas/Own")->is_shared());
}

}  // namespace
