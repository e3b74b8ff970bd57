// Schema hydration: targets in the API document and in referenced files copied into the measured
// schema, references rewritten, failures, and the draft a hydrated schema is compiled with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../../support/engine_test_support.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/json.hpp"
#include "vantorel/model/document_text.hpp"
#include "vantorel/model/hydration.hpp"
#include "vantorel/model/measured_schema.hpp"

namespace {

using namespace vantorel::model;
using deririrore::referencing::Draft;
using deririrore::value::Member;
using deririrore::value::to_json;
using enginetest::json;
namespace fs = std::filesystem;

// Builds the minimal state the in-document tests need; only the document's address is stored, so
// the document must outlive the state, and no file options are given.
HydrationState record(const Value& document, Draft draft = Draft::Draft4) {
    return HydrationState{&document, std::nullopt, draft, nullptr};
}

// Parses the schema text and hydrates it against the document with null options, so any reference
// that names a file fails instead of reading one.
Result<Value, ReferenceFailure> hydrate(std::string_view schema, const Value& document, Draft draft = Draft::Draft4) {
    auto state = record(document, draft);
    return hydrate_openapi_document(json(schema), state, nullptr);
}

// On failure the mismatch is recorded without stopping the test and an empty string is returned,
// so the following comparison also fails and shows the input schema.
std::string hydrated_text(std::string_view schema, const Value& document, Draft draft = Draft::Draft4) {
    auto result = hydrate(schema, document, draft);
    EXPECT_TRUE(result) << schema;
    return result ? to_json(*result) : std::string();
}

TEST(Hydration, PlacesTargetsAtTheirOwnPointers) {
    // A and B refer to each other to form a cycle; L puts its target behind an array index; the
    // path item checks that targets outside "components" are copied too.
    const Value document = json(R"({
        "components": {"schemas": {
            "A": {"properties": {"b": {"$ref": "#/components/schemas/B"}, "x": {"type": "string"}}},
            "B": {"properties": {"a": {"$ref": "#/components/schemas/A"}}},
            "L": {"allOf": [{"type": "string"}, {"minLength": 1}]},
            "Plain": {"type": "integer"}
        }},
        "paths": {"/p": {"get": {"x-body": {"type": "boolean"}}}}
    })");
    // Expected texts list object members sorted by key whatever the input order: the data-member
    // case below is written example, enum, x-ext, default, const, examples and comes out const,
    // default, enum, example, examples, x-ext, and "components" lands before "properties".
    const struct {
        std::string_view schema;
        std::string_view hydrated;
    } cases[] = {
        // Nothing to place: no "components" member is added.
        {R"({"type": "string"})", R"({"type":"string"})"},
        // A cycle: each of A and B placed once, references unchanged.
        {R"({"$ref": "#/components/schemas/A"})",
         R"({"$ref":"#/components/schemas/A","components":{"schemas":{"A":{"properties":{"b":{"$ref":"#/components/schemas/B"},"x":{"type":"string"}}},"B":{"properties":{"a":{"$ref":"#/components/schemas/A"}}}}}})"},
        // A deep pointer and its ancestor, in either order, give the whole ancestor.
        {R"({"allOf": [{"$ref": "#/components/schemas/A/properties/x"}, {"$ref": "#/components/schemas/A"}]})",
         R"({"allOf":[{"$ref":"#/components/schemas/A/properties/x"},{"$ref":"#/components/schemas/A"}],"components":{"schemas":{"A":{"properties":{"b":{"$ref":"#/components/schemas/B"},"x":{"type":"string"}}},"B":{"properties":{"a":{"$ref":"#/components/schemas/A"}}}}}})"},
        {R"({"allOf": [{"$ref": "#/components/schemas/A"}, {"$ref": "#/components/schemas/A/properties/x"}]})",
         R"({"allOf":[{"$ref":"#/components/schemas/A"},{"$ref":"#/components/schemas/A/properties/x"}],"components":{"schemas":{"A":{"properties":{"b":{"$ref":"#/components/schemas/B"},"x":{"type":"string"}}},"B":{"properties":{"a":{"$ref":"#/components/schemas/A"}}}}}})"},
        // Through an array: the items before the target are empty objects.
        {R"({"$ref": "#/components/schemas/L/allOf/1"})",
         R"({"$ref":"#/components/schemas/L/allOf/1","components":{"schemas":{"L":{"allOf":[{},{"minLength":1}]}}}})"},
        // Anywhere in the document, escaped tokens included.
        {R"({"$ref": "#/paths/~1p/get/x-body"})",
         R"({"$ref":"#/paths/~1p/get/x-body","paths":{"/p":{"get":{"x-body":{"type":"boolean"}}}}})"},
        // A "%" without two hexadecimal digits stays as written.
        {R"({"$ref": "#/components/schemas/Pl%61in"})",
         R"({"$ref":"#/components/schemas/Pl%61in","components":{"schemas":{"Plain":{"type":"integer"}}}})"},
        // Values of data members are data: their "$ref" is never followed.
        {R"({"example": {"$ref": "#/components/schemas/Missing"}, "enum": [{"$ref": "#/x"}], "x-ext": {"$ref": "#/y"},
             "default": {"$ref": "#/z"}, "const": {"$ref": "#/w"}, "examples": [{"$ref": "#/v"}]})",
         R"({"const":{"$ref":"#/w"},"default":{"$ref":"#/z"},"enum":[{"$ref":"#/x"}],"example":{"$ref":"#/components/schemas/Missing"},"examples":[{"$ref":"#/v"}],"x-ext":{"$ref":"#/y"}})"},
        // ... but a property that is merely named like one is a schema.
        {R"({"properties": {"example": {"$ref": "#/components/schemas/Plain"}}})",
         R"({"components":{"schemas":{"Plain":{"type":"integer"}}},"properties":{"example":{"$ref":"#/components/schemas/Plain"}}})"},
        // A "$ref" that is not a string is no reference (a property named "$ref").
        {R"({"properties": {"$ref": {"type": "string"}}})", R"({"properties":{"$ref":{"type":"string"}}})"},
        // An anchor nobody indexed stays as it is.
        {R"({"$ref": "#nowhere"})", R"({"$ref":"#nowhere"})"},
    };
    // Each case runs against the same document; streaming the schema names the failing case.
    for (const auto& c : cases) EXPECT_EQ(hydrated_text(c.schema, document), c.hydrated) << c.schema;
}

TEST(Hydration, FailuresNameTheReference) {
    // "A" is a string schema and "Arr" an array, so pointers can be tried through an array and
    // into a string value.
    const Value document = json(R"({"components": {"schemas": {"A": {"type": "string"}, "Arr": [1]}}})");
    namespace rf = reference_failures;
    const auto failure_of = [&](std::string_view schema) {
        auto result = hydrate(schema, document);
        EXPECT_FALSE(result) << schema;
        return result ? ReferenceFailure(rf::Unsupported{"<none>"}) : result.error();
    };
    // A reference to the whole document is refused as Unsupported, not resolved to the document
    // root.
    EXPECT_EQ(std::get<rf::Unsupported>(failure_of(R"({"$ref": "#"})")).reference, "#");
    EXPECT_EQ(std::get<rf::Unresolvable>(failure_of(R"({"$ref": "#/components/schemas/Missing"})")).target,
              "#/components/schemas/Missing");
    // The index token "01" has a leading zero and is not read as item 1, so the target is
    // unresolvable even though "Arr" has an item.
    EXPECT_EQ(std::get<rf::Unresolvable>(failure_of(R"({"$ref": "#/components/schemas/Arr/01"})")).target,
              "#/components/schemas/Arr/01");
    // A pointer that goes on past a string value cannot resolve; the failure carries the full
    // target as written.
    EXPECT_EQ(std::get<rf::Unresolvable>(failure_of(R"({"$ref": "#/components/schemas/A/type/x"})")).target,
              "#/components/schemas/A/type/x");
    // A percent escape the decoder refuses is its own failure kind and keeps the reference exactly
    // as written.
    const auto encoding = std::get<rf::PercentEncoding>(failure_of(R"({"$ref": "#/components/%FF"})"));
    EXPECT_EQ(encoding.reference, "#/components/%FF");
    // Without options no file can be read; a scheme is never followed.
    EXPECT_EQ(std::get<rf::Unsupported>(failure_of(R"({"$ref": "other.yaml#/A"})")).reference, "other.yaml#/A");
    // An empty reference counts as Unsupported, with the empty string kept as its reference.
    EXPECT_EQ(std::get<rf::Unsupported>(failure_of(R"({"$ref": ""})")).reference, "");
    // The first failure ends the call, whatever else the schema holds.
    EXPECT_TRUE(std::holds_alternative<rf::Unresolvable>(
        failure_of(R"({"allOf": [{"$ref": "#/components/schemas/A"}, {"$ref": "#/components/schemas/B"}]})")));
}

TEST(Hydration, AnchorsAndEmbeddedResources) {
    // "openapi" 3.1.0 and Draft202012 are used together so that "$anchor" and "$id" are
    // recognised; "Own" declares its own id and so is treated as a resource.
    const Value document = json(R"({
        "openapi": "3.1.0",
        "components": {"schemas": {
            "Named": {"properties": {"code": {"$anchor": "code", "type": "string"}}},
            "Own": {"$id": "https://example.com/own", "$anchor": "own", "$defs": {"d": {"type": "integer"}},
                    "properties": {"a": {"$ref": "#/$defs/d"}, "b": {"$ref": "#"}, "c": {"$ref": "#own"},
                                   "e": {"$ref": "#/$defs/missing"}}}
        }}
    })");
    // An indexed anchor is renamed to its pointer and its target placed.
    EXPECT_EQ(
        hydrated_text(R"({"$ref": "#code"})", document, Draft::Draft202012),
        R"({"$ref":"#/components/schemas/Named/properties/code","components":{"schemas":{"Named":{"properties":{"code":{"$anchor":"code","type":"string"}}}}}})");
    // A member with its own id is a resource: its internal references become document pointers
    // (one that leads nowhere in the document stays).
    auto own = hydrate(R"({"$ref": "#/components/schemas/Own"})", document, Draft::Draft202012);
    // Stop here if hydration failed, since the pointer lookups below dereference the result.
    ASSERT_TRUE(own);
    // Looks inside the copy of Own placed in the output rather than in the input document.
    const Value* properties = deririrore::referencing::pointer_lookup(*own, "/components/schemas/Own/properties");
    ASSERT_NE(properties, nullptr);
    // Inside the resource "#/$defs/d" becomes Own's pointer plus "/$defs/d", "#" and "#own" both
    // become Own's own pointer, and "#/$defs/missing" is left unchanged because Own has no such
    // member.
    EXPECT_EQ(
        to_json(*properties),
        R"({"a":{"$ref":"#/components/schemas/Own/$defs/d"},"b":{"$ref":"#/components/schemas/Own"},"c":{"$ref":"#/components/schemas/Own"},"e":{"$ref":"#/$defs/missing"}})");
    // A nested object with an id in the hydration document is not walked.
    EXPECT_EQ(hydrated_text(R"({"properties": {"n": {"$id": "https://example.com/n", "$ref": "#/nowhere"}}})", document,
                            Draft::Draft202012),
              R"({"properties":{"n":{"$id":"https://example.com/n","$ref":"#/nowhere"}}})");
}

// A schema nested 100000 levels deep must still hydrate; a walk that used one stack frame per
// level would risk overflowing the stack here.
TEST(Hydration, DeepSchemasDoNotExhaustTheStack) {
    const Value document = json(R"({"components": {"schemas": {"A": {"type": "string"}}}})");
    Value schema = json(R"({"$ref": "#/components/schemas/A"})");
    // Each pass wraps the previous schema as the value of a new "not" member, so the single
    // reference ends up 100000 objects down.
    for (int i = 0; i < 100000; ++i) {
        Value::Object members;
        members.push_back(Member{"not", std::move(schema)});
        schema = Value::object(std::move(members));
    }
    auto state = record(document);
    // The deep value is moved into the call, and the call returns Ok only if that innermost
    // reference was found and A was placed.
    auto result = hydrate_openapi_document(std::move(schema), state, nullptr);
    ASSERT_TRUE(result);
    EXPECT_NE(deririrore::referencing::pointer_lookup(*result, "/components/schemas/A"), nullptr);
}

// Across these cases: Swagger 2.0 gives Draft4 even with a 2020-12 "$schema"; a schema's string
// "$schema" wins next; otherwise a recognised "jsonSchemaDialect" decides, and an unknown dialect
// or a non-string "$schema" falls back to the draft held in the state.
TEST(OpenApiDocumentDraft, SchemaThenDocumentDialect) {
    const Value swagger = json(R"({"swagger": "2.0"})");
    const Value unknown_dialect = json(R"({"openapi": "3.1.0", "jsonSchemaDialect": "https://example.com/mine"})");
    const Value draft7_dialect =
        json(R"({"openapi": "3.1.0", "jsonSchemaDialect": "http://json-schema.org/draft-07/schema#"})");
    const struct {
        const Value* document;
        Draft record_draft;
        std::string_view schema;
        Draft expected;
    } cases[] = {
        {&swagger, Draft::Draft4, R"({"$schema": "https://json-schema.org/draft/2020-12/schema"})", Draft::Draft4},
        {&unknown_dialect, Draft::Draft202012, R"({"$schema": "http://json-schema.org/draft-07/schema#"})",
         Draft::Draft7},
        {&unknown_dialect, Draft::Draft202012, R"({})", Draft::Draft202012},
        {&unknown_dialect, Draft::Draft202012, R"({"$schema": 7})", Draft::Draft202012},
        {&draft7_dialect, Draft::Draft202012, R"({})", Draft::Draft7},
        {&draft7_dialect, Draft::Draft202012, R"({"$schema": "https://spec.openapis.org/oas/3.1/dialect/base"})",
         Draft::Draft202012},
    };
    for (const auto& c : cases) {
        // The state is rebuilt for each case because each case has its own document and recorded
        // draft.
        const HydrationState state{c.document, std::nullopt, c.record_draft, nullptr};
        EXPECT_EQ(openapi_document_draft(state, json(c.schema)), c.expected) << c.schema;
    }
}

// Each test gets a fresh temporary tree whose "api" directory holds the API document's path, so
// relative references resolve against files written there.
class HydrationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name make the directory unique across concurrent runs and
        // across tests.
        dir_ = fs::temp_directory_path() / ("vc-hydration-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that stopped before TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "api");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Creates any missing parent directories and writes in binary mode, so the text lands byte for
    // byte with no newline translation.
    void write(const std::string& name, std::string_view text) {
        const auto path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Only this path is handed to the context and no file is written there; references resolve
    // from its directory, "api".
    std::string api() const { return (dir_ / "api" / "openapi.json").string(); }
    fs::path dir_;
};

TEST_F(HydrationFiles, PlacesFilesUnderTheComponentRootByRelativeName) {
    // The document already holds a component named "clash.yaml", so the file of that name must be
    // placed under a different key ("./clash.yaml" below).
    const Value document = json(R"({"openapi": "3.0.3", "components": {"schemas": {"clash.yaml": {"type": "null"}}}})");
    // pet.yaml carries a root "$id", points at a fragment of its sibling tag.yaml, climbs two
    // levels to common/err.json, and refers to one of its own properties.
    write("api/schemas/pet.yaml",
          "$id: https://example.com/pet\ntype: object\nproperties:\n  tag: {$ref: 'tag.yaml#/definitions/Tag'}\n"
          "  err: {$ref: '../../common/err.json'}\n  self: {$ref: '#/properties/tag'}\n");
    write("api/schemas/tag.yaml", "definitions:\n  Tag: {type: string, maxLength: 8}\n  Other: {type: integer}\n");
    // A draft 4 style string "id" at the root, which is stripped when the file is placed.
    write("common/err.json", R"({"id": "urn:err", "type": "object", "required": ["code"]})");
    write("api/clash.yaml", "type: string\n");
    // A file name with a space, referenced below as "my%20pet.yaml#".
    write("api/my pet.yaml", "type: boolean\n");

    // Resolution follows OpenAPI 3.0 rules, placing files under "#/components/schemas" keyed by
    // their path relative to the API document's directory.
    auto context = new_reference_context(document, SpecVersion::OpenApi30, api());
    auto hydrated = hydrate_schema_in_scope(
        context, json(R"({"properties": {"pet": {"$ref": "schemas/pet.yaml"}, "c": {"$ref": "clash.yaml"},
                                         "space": {"$ref": "my%20pet.yaml#"}}})"));
    // Stops the test on failure, printing the kind of problem that was returned.
    ASSERT_TRUE(hydrated) << spec_problem_kind(hydrated.error());
    const Value* schemas = deririrore::referencing::pointer_lookup(*hydrated, "/components/schemas");
    ASSERT_NE(schemas, nullptr);
    // Keys become pointer tokens with "/" escaped as "~1": "schemas/pet.yaml" gives
    // "schemas~1pet.yaml". The space file keeps "%20" in its pointer while its key (checked below)
    // is "my pet.yaml".
    EXPECT_EQ(
        to_json(*hydrated->find("properties")),
        R"({"c":{"$ref":"#/components/schemas/.~1clash.yaml"},"pet":{"$ref":"#/components/schemas/schemas~1pet.yaml"},"space":{"$ref":"#/components/schemas/my%20pet.yaml"}})");
    // The root "$id" of a placed file is removed, a string "id" too.
    EXPECT_EQ(
        to_json(*schemas->find("schemas/pet.yaml")),
        R"({"properties":{"err":{"$ref":"#/components/schemas/..~1common~1err.json"},"self":{"$ref":"#/components/schemas/schemas~1pet.yaml/properties/tag"},"tag":{"$ref":"#/components/schemas/schemas~1tag.yaml/definitions/Tag"}},"type":"object"})");
    // Only the fragment that was named is placed.
    EXPECT_EQ(to_json(*schemas->find("schemas/tag.yaml")),
              R"({"definitions":{"Tag":{"maxLength":8,"type":"string"}}})");
    // Seen from api/schemas, "../../common/err.json" is the tree's common/err.json, which relative
    // to "api" is "../common/err.json"; the string "id" is gone.
    EXPECT_EQ(to_json(*schemas->find("../common/err.json")), R"({"required":["code"],"type":"object"})");
    // The clashing file gets a "./" prefix, and the existing "clash.yaml" component keeps its
    // place.
    EXPECT_EQ(to_json(*schemas->find("./clash.yaml")), R"({"type":"string"})");
    EXPECT_NE(schemas->find("my pet.yaml"), nullptr);

    // The hydrated schema is self-contained: it compiles and checks through the placed files.
    Value schema = std::move(*hydrated);
    // A cache owned by the test and passed by pointer into the compile call.
    MeasuredSchemaCache cache;
    // Compiled as draft 4; every reference now points inside the schema itself, so no file is read
    // here.
    auto measured = compile_measured_schema(schema, Draft::Draft4, kReadOnlyMarker, true, &cache);
    ASSERT_TRUE(measured) << to_json(schema) << ": "
                          << std::get<problems::InvalidSchema>(measured.error().data).error.message();
    // "short" meets maxLength 8 from tag.yaml and err has its required "code".
    EXPECT_TRUE(measured->validator.is_valid(json(R"({"pet": {"tag": "short", "err": {"code": 1}}})")));
    // "far too long" is 12 characters, beyond the maxLength of 8 that was followed into tag.yaml.
    EXPECT_FALSE(measured->validator.is_valid(json(R"({"pet": {"tag": "far too long"}})")));
    // err.json's "required": ["code"] is enforced through the placed copy.
    EXPECT_FALSE(measured->validator.is_valid(json(R"({"pet": {"err": {}}})")));
}

TEST_F(HydrationFiles, FileFailures) {
    const Value document = json(R"({"openapi": "3.0.3"})");
    // The file declares a draft 4 style "id" anchor "#there" on a nested subschema.
    write("api/anchored.json", R"({"definitions": {"a": {"id": "#there", "type": "string"}}})");
    // Text that cannot be parsed, to show that a parse failure is reported even when a fragment is
    // given.
    write("api/broken.json", "{[");
    // A context with a local document path, so relative file references are read from disk.
    auto context = new_reference_context(document, SpecVersion::OpenApi30, api());
    namespace rf = reference_failures;
    // Wraps the reference in a one-member schema and unwraps the reference failure carried by the
    // returned Reference problem.
    const auto failure_of = [&](std::string_view reference) {
        Value schema = Value::object({{"$ref", Value::string(std::string(reference))}});
        auto result = hydrate_schema_in_scope(context, std::move(schema));
        EXPECT_FALSE(result) << reference;
        if (result) return ReferenceFailure(rf::Unsupported{"<none>"});
        return std::get<problems::Reference>(result.error().data).failure;
    };
    // A drive-letter path and a URN both come back Unsupported with the reference as written, and
    // no file is read.
    EXPECT_EQ(std::get<rf::Unsupported>(failure_of("C:/specs/a.yaml")).reference, "C:/specs/a.yaml");
    EXPECT_EQ(std::get<rf::Unsupported>(failure_of("urn:x")).reference, "urn:x");
    // A file that does not exist gives Retrieval with the can't-open message.
    const auto missing = std::get<rf::Retrieval>(failure_of("missing.json"));
    EXPECT_EQ(missing.message, kCantOpenFile);
    // A file that exists but does not parse gives the invalid-file message, even when a fragment
    // follows.
    EXPECT_EQ(std::get<rf::Retrieval>(failure_of("broken.json#/a")).message, kInvalidReferencedFile);
    // Missing anchors and missing pointers in a file both report the full reference, file name
    // included.
    EXPECT_EQ(std::get<rf::Unresolvable>(failure_of("anchored.json#nope")).target, "anchored.json#nope");
    EXPECT_EQ(std::get<rf::Unresolvable>(failure_of("anchored.json#/definitions/b")).target,
              "anchored.json#/definitions/b");
    // A bad percent escape in the file part fails in the same way as in a fragment.
    EXPECT_TRUE(std::holds_alternative<rf::PercentEncoding>(failure_of("anchored%FF.json")));
    // A draft 4 anchor in the file resolves to the subschema that declares it.
    auto anchored = hydrate_schema_in_scope(context, json(R"({"$ref": "anchored.json#there"})"));
    ASSERT_TRUE(anchored);
    EXPECT_EQ(
        to_json(*anchored),
        R"({"$ref":"#/components/schemas/anchored.json/definitions/a","components":{"schemas":{"anchored.json":{"definitions":{"a":{"id":"#there","type":"string"}}}}}})");
    // A document that came from a URL reads no file at all.
    auto remote = new_reference_context(document, SpecVersion::OpenApi30, "https://example.com/openapi.json");
    // Relative to a URL base the reference would name a remote resource, which is refused as
    // Unsupported.
    auto refused = hydrate_schema_in_scope(remote, json(R"({"$ref": "anchored.json"})"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<rf::Unsupported>(std::get<problems::Reference>(refused.error().data).failure));
}

// The split multi-file examples: the Swagger 2.0 pet store with its schemas in files beside the
// document and in a sibling directory.
TEST(HydrationExamples, SplitPetStoreHydratesAcrossItsFiles) {
    // VC_TESTDATA is a macro giving the test-data root; the two variants are the same pet store
    // written in YAML and in JSON.
    const fs::path root = fs::path(VC_TESTDATA) / "openapi/oai-examples/examples/v2.0";
    for (const char* variant :
         {"yaml/petstore-separate/spec/swagger.yaml", "json/petstore-separate/spec/swagger.json"}) {
        const fs::path path = root / variant;
        // Skips rather than fails when the example files are not present.
        if (!fs::exists(path)) GTEST_SKIP() << "no test data at " << path;
        SCOPED_TRACE(variant);
        auto document = read_document_file(path.string());
        ASSERT_TRUE(document);
        // A Swagger 2.0 context, so placed files go under "#/definitions", as the expectations
        // below show.
        auto context = new_reference_context(*document, SpecVersion::Swagger20, path.string());
        // The same extension is used to name the sibling files in the references built below.
        const std::string ext = path.extension() == ".yaml" ? ".yaml" : ".json";
        // Checks that the expected path item exists before the walk below.
        const Value* pets = deririrore::referencing::pointer_lookup(*document, "/paths/~1pets");
        ASSERT_NE(pets, nullptr);
        std::size_t hydrated_schemas = 0;
        MeasuredSchemaCache cache;
        std::vector<const Value*> schemas;
        // Collects every response schema and every parameter schema from each operation of each
        // path item.
        for (const auto& path_item : document->find("paths")->as_object()) {
            for (const auto& operation : path_item.value.as_object()) {
                // A path-item member that is not an object is not an operation and is skipped.
                if (!operation.value.is_object()) continue;
                if (const Value* responses = operation.value.find("responses")) {
                    for (const auto& response : responses->as_object()) {
                        if (const Value* schema = response.value.find("schema")) schemas.push_back(schema);
                    }
                }
                // Parameters are read only when they form an array.
                if (const Value* parameters = operation.value.find("parameters");
                    parameters && parameters->is_array()) {
                    for (const auto& parameter : parameters->as_array()) {
                        if (const Value* schema = parameter.find("schema")) schemas.push_back(schema);
                    }
                }
            }
        }
        // Each collected schema must hydrate and then compile as draft 4; the cache is shared
        // across all of them.
        for (const Value* source : schemas) {
            auto hydrated = hydrate_schema_in_scope(context, *source);
            ASSERT_TRUE(hydrated) << to_json(*source) << " " << spec_problem_kind(hydrated.error());
            ++hydrated_schemas;
            Value schema = std::move(*hydrated);
            auto measured = compile_measured_schema(schema, Draft::Draft4, kWriteOnlyMarker, true, &cache);
            ASSERT_TRUE(measured) << to_json(schema);
        }
        // The walk must have found more than a handful of schemas, so an empty walk cannot pass.
        EXPECT_GT(hydrated_schemas, 5u);

        // NewPet is allOf Pet.yaml and an object with an id; the error lives in ../common.
        auto new_pet = hydrate_schema_in_scope(context, json(R"({"$ref": "NewPet)" + ext + R"("})"));
        ASSERT_TRUE(new_pet);
        const Value* definitions = new_pet->find("definitions");
        ASSERT_NE(definitions, nullptr);
        EXPECT_NE(definitions->find("NewPet" + ext), nullptr);
        EXPECT_NE(definitions->find("Pet" + ext), nullptr);
        const Value* all_of =
            deririrore::referencing::pointer_lookup(*definitions->find("NewPet" + ext), "/allOf/0/$ref");
        ASSERT_NE(all_of, nullptr);
        // NewPet's reference to its sibling is rewritten to Pet's key under "#/definitions".
        EXPECT_EQ(all_of->as_string(), "#/definitions/Pet" + ext);

        // Error sits in a sibling directory, so its key is "../common/Error" plus the extension,
        // with each "/" escaped as "~1" in the pointer.
        auto error = hydrate_schema_in_scope(context, json(R"({"$ref": "../common/Error)" + ext + R"("})"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->find("$ref")->as_string(), "#/definitions/..~1common~1Error" + ext);
        Value error_schema = std::move(*error);
        // Compiled without a cache, since this is a single schema.
        auto measured = compile_measured_schema(error_schema, Draft::Draft4, kWriteOnlyMarker, true);
        ASSERT_TRUE(measured);
        EXPECT_TRUE(measured->validator.is_valid(json(R"({"code": 1, "message": "m"})")));
        // Missing "message" fails, so Error's required list came through the placed copy.
        EXPECT_FALSE(measured->validator.is_valid(json(R"({"code": 1})")));
    }
}

}  // namespace
