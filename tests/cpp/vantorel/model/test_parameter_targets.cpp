// The entries each kind of parameter and body target registers before keyword collection, built
// through the build's own hydration, compilation and measurement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deririrore/value/json.hpp"
#include "vantorel/model/measured_schema.hpp"
#include "vantorel/model/operations.hpp"
#include "vantorel/model/parameters.hpp"
#include "vantorel/model/target_builders.hpp"

namespace {

using namespace vantorel::model;
using deririrore::value::parse_json;
namespace fs = std::filesystem;

// Parses test JSON and throws with the whole text in the message when parsing fails, so a
// malformed literal stops its test and shows the offending text instead of reaching an empty
// result.
Value parsed(std::string_view text) {
    auto v = parse_json(text);
    if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
    return std::move(*v);
}

// Any "swagger" member means Swagger 2.0. Otherwise an "openapi" string starting with "3.2" or
// "3.1" selects that version, and anything else falls back to 3.0, including a missing or
// non-string "openapi". Example: "3.1.0" gives OpenApi31, and "3.0.3" gives OpenApi30.
SpecVersion version_of(const Value& doc) {
    if (doc.contains("swagger")) return SpecVersion::Swagger20;
    const Value* v = doc.find("openapi");
    if (v != nullptr && v->is_string() && v->as_string().starts_with("3.2")) return SpecVersion::OpenApi32;
    if (v != nullptr && v->is_string() && v->as_string().starts_with("3.1")) return SpecVersion::OpenApi31;
    return SpecVersion::OpenApi30;
}

// One operation, POST /op, of a document given as text (or read from a file).
struct Operation {
    // Initialised in the member initialiser list, so it already holds the parsed document when the
    // constructor body builds the context from it.
    Value document;
    // Collects the problems found during extraction; tests read context.problems in recorded order
    // to assert what failed.
    ReferenceContext context;
    // Per-method records filled by extract_path_item; the accessors below only read the POST
    // record.
    MethodMap methods;

    // The location is the path relative references resolve against (the reference test passes
    // dir/api.json to reach files beside it). Each Operation gets a new MeasuredSchemaCache, so
    // measures are shared only between targets of the same document.
    explicit Operation(Value doc, std::optional<std::string> location = std::nullopt) : document(std::move(doc)) {
        context = new_reference_context(document, version_of(document), location);
        const OperationServices services = default_operation_services(std::make_shared<MeasuredSchemaCache>());
        const Value* items = document.find("paths");
        // With no "paths" member nothing is extracted and methods stays empty.
        if (items == nullptr) return;
        // Every path key is extracted. These documents carry one path whose POST operation
        // record() reads.
        for (const auto& [key, item] : items->as_object()) extract_path_item(methods, key, item, context, services);
    }
    // Each test document declares POST. Request-body targets also land in its parameters, keyed by
    // their media type, as the body tests look them up.
    const OperationRecord& record() const { return *methods.get(http::HttpMethod::Post); }
    // Linear search by name, returning the first match. It throws when absent, so a missing target
    // fails the test with its name; body targets are found by media type key such as
    // "application/x-www-form-urlencoded".
    const ParameterTarget& target(std::string_view name) const {
        for (const ParameterTarget& t : record().parameters) {
            if (t.name == name) return t;
        }
        throw std::runtime_error("no target " + std::string(name));
    }
    // Kind names in the order the context recorded the problems; tests compare whole lists, or
    // print the first when an emptiness assertion fails.
    std::vector<std::string> problem_kinds() const {
        std::vector<std::string> out;
        for (const ProblemEntry& p : context.problems) out.emplace_back(spec_problem_kind(p.problem));
        return out;
    }
};

// Builds one POST on /op/{p}, so a path parameter named p matches the template. Example:
// document_v3("[]") yields {"openapi": "3.1.0", "paths": {"/op/{p}": {"post": {"parameters":
// []}}}}; a version argument replaces "3.1.0".
Value document_v3(std::string_view parameters, std::string_view version = "3.1.0") {
    return parsed(R"({"openapi": ")" + std::string(version) + R"(", "paths": {"/op/{p}": {"post": {"parameters": )" +
                  std::string(parameters) + "}}}}");
}
// The caller supplies the whole operation object, so consumes, produces or responses can sit
// beside parameters.
Value document_v2(std::string_view operation) {
    return parsed(R"({"swagger": "2.0", "paths": {"/op/{p}": {"post": )" + std::string(operation) + "}}}");
}

// The locations of the pass-only entries, in the state's order.
std::vector<std::string> valid_only(const ParameterTarget& target) {
    std::vector<std::string> out;
    // Reads the entries of the target's coverage state. The target must have been measured, since
    // holder.state is dereferenced.
    const zavova::EntryMap& entries = target.holder.state->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Example and Unmeasured entries are skipped whatever their polarity, so only checks that
        // can only pass are listed.
        const zavova::EntryKind kind = entries.entry(i).kind;
        if (kind.tag != zavova::EntryTag::Example && kind.tag != zavova::EntryTag::Unmeasured &&
            kind.polarity() == zavova::Polarity::ValidOnly)
            out.emplace_back(entries.location(i));
    }
    return out;
}

// Unlike valid_only this keeps every entry, including the root, whose location is "" (the file
// target's list is {"", "/type"}).
std::vector<std::string> all_locations(const ParameterTarget& target) {
    std::vector<std::string> out;
    const zavova::EntryMap& entries = target.holder.state->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) out.emplace_back(entries.location(i));
    return out;
}

// Example and Unmeasured entries are ignored, so a state with no check entries yields true.
// Example: a Host header with maxLength and enum yields true, and X-Host with the same schema
// yields false.
bool every_check_valid_only(const ParameterTarget& target) {
    const zavova::EntryMap& entries = target.holder.state->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zavova::EntryKind kind = entries.entry(i).kind;
        if (kind.tag == zavova::EntryTag::Example || kind.tag == zavova::EntryTag::Unmeasured) continue;
        if (kind.polarity() != zavova::Polarity::ValidOnly) return false;
    }
    return true;
}

using Locations = std::vector<std::string>;

constexpr std::string_view kPrimitive = R"({"type": "string"})";
// minItems is 1 because only that value is registered as pass-only (see ArrayMinItemsOfOneOnly).
constexpr std::string_view kArray = R"({"type": "array", "items": {"type": "string"}, "minItems": 1})";
// The property "a/b" appears as "a~1b" in entry locations, following JSON Pointer escaping.
// Exploded rows are checked for nested array entries and additionalProperties; the table expects
// the integer R's type entry never to be pass-only.
constexpr std::string_view kObject =
    R"({"type": "object", "properties": {"R": {"type": "integer"}, "a/b": {"type": "string"},
        "list": {"type": "array", "items": {"type": "string"}, "minItems": 1}}, "additionalProperties": {"type": "string"}})";

// The serialisations of the style examples (a primitive "blue", an array of colours, an object of
// R, G, B) for every location and style: the style and explode a target keeps, and which checks
// the text form guarantees. Only an exploded query object (form with explode, or deepObject)
// sends its members as fields of their own.
TEST(ParameterTargets, StyleExamplesTable) {
    struct Case {
        std::string_view in;
        std::string_view style;    // "" for none
        std::string_view explode;  // "" for none
        std::string_view schema;
        // The number the target stores in style, as each row expects it. Path matrix is 2 and
        // label 1; query spaceDelimited is 1, pipeDelimited 2 and deepObject 3.
        std::uint8_t style_code;
        // The explode the target ends with, given or defaulted: query, cookie and header without
        // explode keep true, while path and header styles keep false.
        bool explode_kept;
        // Locations that must be among the pass-only entries; other entries may appear too.
        Locations pass_only;
    };
    // The entries of an object sent as fields of their own. R's entry is absent, matching the
    // check below that it never becomes pass-only.
    const Locations object_fields = {"/type",
                                     "/properties/a~1b/type",
                                     "/properties/list/items/type",
                                     "/properties/list/type",
                                     "/properties/list/minItems",
                                     "/additionalProperties/type"};
    // A query form object without explode defaults to exploded and gets the field entries.
    // deepObject keeps explode false yet still gets them, while form with explode false, label and
    // matrix do not.
    const std::vector<Case> cases = {
        {"path", "", "", kPrimitive, 0, false, {"/type"}},
        {"path", "matrix", "true", kArray, 2, true, {"/type", "/minItems", "/items/type"}},
        {"path", "label", "false", kObject, 1, false, {"/type"}},
        {"query", "", "", kPrimitive, 0, true, {"/type"}},
        {"query", "form", "true", kArray, 0, true, {"/type", "/minItems", "/items/type"}},
        {"query", "form", "false", kObject, 0, false, {"/type"}},
        {"query", "form", "", kObject, 0, true, object_fields},
        {"query", "deepObject", "false", kObject, 3, false, object_fields},
        {"query", "spaceDelimited", "false", kArray, 1, false, {"/type", "/minItems", "/items/type"}},
        {"query", "pipeDelimited", "", kArray, 2, false, {"/type", "/minItems", "/items/type"}},
        {"query", "deepObject", "", kObject, 3, false, object_fields},
        {"header", "matrix", "", kObject, 0, false, {"/type"}},
        {"header", "", "true", kArray, 0, true, {"/type", "/minItems", "/items/type"}},
        {"cookie", "", "", kPrimitive, 0, true, {"/type"}},
        {"cookie", "form", "false", kObject, 0, false, {"/type"}},
    };
    for (const Case& c : cases) {
        // Path parameters are named p to match /op/{p}, the others x. Style and explode are added
        // only when given; explode is inserted unquoted so it stays a JSON boolean, e.g. {"name":
        // "x", "in": "query", "schema": ..., "style": "form", "explode": false}.
        std::string parameter = R"({"name": ")" + std::string(c.in == "path" ? "p" : "x") + R"(", "in": ")" +
                                std::string(c.in) + R"(", "schema": )" + std::string(c.schema);
        if (!c.style.empty()) parameter += R"(, "style": ")" + std::string(c.style) + "\"";
        if (!c.explode.empty()) parameter += R"(, "explode": )" + std::string(c.explode);
        parameter += "}";
        const Operation op(document_v3("[" + parameter + "]"));
        // The streamed message is evaluated only when the assertion fails, so front() runs only on
        // a non-empty list.
        ASSERT_TRUE(op.context.problems.empty()) << parameter << ": " << op.problem_kinds().front();
        const ParameterTarget& t = op.target(c.in == "path" ? "p" : "x");
        EXPECT_EQ(t.style, c.style_code) << parameter;
        EXPECT_EQ(t.explode, c.explode_kept) << parameter;
        Locations got = valid_only(t);
        // Only the entries named here are compared; the collection may lift others.
        for (const std::string& location : c.pass_only) {
            EXPECT_NE(std::find(got.begin(), got.end(), location), got.end()) << parameter << " lacks " << location;
        }
        // Only the object_fields rows list six locations (the others list one or three), so the
        // size marks the exploded-object cases.
        const bool exploded = c.pass_only.size() == object_fields.size();
        // The escaped a~1b entry is pass-only exactly for those rows; it is absent for unexploded
        // objects, primitives and arrays.
        EXPECT_EQ(std::find(got.begin(), got.end(), "/properties/a~1b/type") != got.end(), exploded) << parameter;
        // R's integer type entry is never pass-only, even when the object is exploded.
        EXPECT_EQ(std::find(got.begin(), got.end(), "/properties/R/type") != got.end(), false) << parameter;
    }
}

TEST(ParameterTargets, ContentParametersAreNoExplodedObjects) {
    // Even with style deepObject, a parameter given through content gets none of the per-field
    // pass-only entries.
    const Operation op(document_v3(R"([{"name": "x", "in": "query", "style": "deepObject",
        "content": {"application/json": {"schema": )" +
                                   std::string(kObject) + "}}}]"));
    ASSERT_TRUE(op.context.problems.empty());
    const Locations got = valid_only(op.target("x"));
    EXPECT_EQ(std::find(got.begin(), got.end(), "/properties/a~1b/type"), got.end());
}

TEST(ParameterTargets, ArrayMinItemsOfOneOnly) {
    // Neither array has items. minItems 1 becomes a pass-only entry and minItems 2 does not.
    const Operation op(document_v3(R"([{"name": "one", "in": "query", "schema": {"type": "array", "minItems": 1}},
        {"name": "two", "in": "query", "schema": {"type": "array", "minItems": 2}}])"));
    const Locations one = valid_only(op.target("one"));
    const Locations two = valid_only(op.target("two"));
    EXPECT_NE(std::find(one.begin(), one.end(), "/minItems"), one.end());
    EXPECT_EQ(std::find(two.begin(), two.end(), "/minItems"), two.end());
}

// A client library writes these headers itself: every check on them can only pass.
TEST(ParameterTargets, ClientManagedHeadersAreValidOnly) {
    // maxLength and enum give checks that can fail on an ordinary header, so
    // every_check_valid_only tells managed names from others.
    const std::string schema = R"({"type": "string", "maxLength": 3, "enum": ["a", "bb"]})";
    struct Case {
        std::string_view name;
        bool managed;
    };
    // Covers case differences (CONTENT-LENGTH, transfer-encoding) and near misses: a prefixed name
    // (X-Host) and a shorter one (Hos).
    for (const Case c : {Case{"Host", true}, Case{"CONTENT-LENGTH", true}, Case{"transfer-encoding", true},
                         Case{"X-Host", false}, Case{"Hos", false}}) {
        const std::string v3 =
            R"([{"name": ")" + std::string(c.name) + R"(", "in": "header", "schema": )" + schema + "}]";
        const Operation a(document_v3(v3));
        EXPECT_EQ(every_check_valid_only(a.target(c.name)), c.managed) << c.name;
        // The same keywords in Swagger 2.0 form, written beside the type as that version's
        // parameters carry them.
        const Operation b(
            document_v2(R"({"parameters": [{"name": ")" + std::string(c.name) +
                        R"(", "in": "header", "type": "string", "maxLength": 3, "enum": ["a", "bb"]}]})"));
        EXPECT_EQ(every_check_valid_only(b.target(c.name)), c.managed) << c.name;
        // covered_prefix is 0 for every name, managed or not.
        EXPECT_EQ(a.target(c.name).holder.state->covered_prefix, 0u);
    }
    // Matching ignores letter case but not whitespace: "hOsT" matches, while "host " with a
    // trailing blank does not.
    EXPECT_TRUE(is_client_managed_header("hOsT"));
    EXPECT_FALSE(is_client_managed_header("host "));
}

// Swagger 2.0 writes an array parameter's allowed values beside its type; they are item values.
TEST(Swagger2Targets, ArrayEnumMovesIntoItems) {
    // keywords are the parameter members after name and in; schema is the JSON expected of the
    // target's schema, with keys in alphabetical order in every expected string.
    struct Case {
        std::string_view keywords;
        std::string_view schema;
    };
    // Row one moves enum into items. In row two the items already allow c, x and a, so the result
    // keeps the outer values the items allow, in outer order with the duplicate: a, c, a. Row
    // three creates items to hold the enum.
    const std::vector<Case> cases = {
        {R"("type": "array", "items": {"type": "string"}, "enum": ["a", "b", "c"])",
         R"({"items":{"enum":["a","b","c"],"type":"string"},"type":"array"})"},
        {R"("type": "array", "items": {"type": "string", "enum": ["c", "x", "a"]}, "enum": ["a", "b", "c", "a"])",
         R"({"items":{"enum":["a","c","a"],"type":"string"},"type":"array"})"},
        {R"("type": "array", "enum": [1, 2])", R"({"items":{"enum":[1,2]},"type":"array"})"},
        {R"("type": "array", "items": {"type": "string"}, "enum": [["a", "b"], ["c", "d"]])",
         R"({"enum":[["a","b"],["c","d"]],"items":{"type":"string"},"type":"array"})"},
        {R"("type": ["array"], "enum": ["a"])", R"({"enum":["a"],"type":["array"]})"},
        {R"("type": "string", "enum": ["a"])", R"({"enum":["a"],"type":"string"})"},
        {R"("description": "nothing measured")", R"({})"},
    };
    for (const Case& c : cases) {
        const Operation op(
            document_v2(R"({"parameters": [{"name": "q", "in": "query", )" + std::string(c.keywords) + "}]}"));
        const ParameterTarget& t = op.target("q");
        ASSERT_NE(t.schema, nullptr) << c.keywords;
        EXPECT_EQ(deririrore::value::to_json(*t.schema), c.schema) << c.keywords;
    }
    // `items: true` is no draft 4 schema (the map reports it invalid), but the move leaves it be.
    Value boolean_items = parsed(R"({"type": "array", "items": true, "enum": ["a"]})");
    // Called directly on a schema: with boolean items the enum stays at the top level.
    move_array_enum_into_items(boolean_items);
    EXPECT_EQ(deririrore::value::to_json(boolean_items), R"({"enum":["a"],"items":true,"type":"array"})");
    // An items enum that is no array (5) is replaced by the outer enum rather than combined with
    // it.
    Value schema = parsed(R"({"type": "array", "enum": ["a"], "items": {"enum": 5}})");
    move_array_enum_into_items(schema);
    EXPECT_EQ(deririrore::value::to_json(schema), R"({"items":{"enum":["a"]},"type":"array"})");
}

TEST(Swagger2Targets, FormDataFilesAndTypedFields) {
    // A multipart operation with a file field, an integer field and an array field using
    // collectionFormat multi.
    const Operation op(document_v2(R"({"consumes": ["multipart/form-data"], "parameters": [
        {"name": "f", "in": "formData", "type": "file", "maxLength": 3},
        {"name": "n", "in": "formData", "type": "integer", "minimum": 1},
        {"name": "s", "in": "formData", "type": "array", "items": {"type": "string"}, "collectionFormat": "multi"}]})"));
    ASSERT_TRUE(op.context.problems.empty()) << op.problem_kinds().front();
    const ParameterTarget& file = op.target("f");
    // The file field registers only its root and type entries. maxLength is kept in the schema but
    // gets no entry.
    EXPECT_EQ(all_locations(file), (Locations{"", "/type"}));
    EXPECT_TRUE(every_check_valid_only(file));
    // The types value the build stores for a file field.
    EXPECT_EQ(file.types, 16);
    EXPECT_EQ(deririrore::value::to_json(*file.schema), R"({"maxLength":3,"type":"file"})");
    const ParameterTarget& number = op.target("n");
    EXPECT_EQ(number.schema->find("type")->as_string(), "integer");
    // The validator enforces minimum 1 from the converted Swagger keywords, so 0 is invalid.
    EXPECT_FALSE(number.validator->is_valid(parsed("0")));
    const ParameterTarget& list = op.target("s");
    // The multi format is kept on the target, and the array's item type is pass-only.
    EXPECT_EQ(list.collection_format, CollectionFormat::Multi);
    const Locations got = valid_only(list);
    EXPECT_NE(std::find(got.begin(), got.end(), "/items/type"), got.end());
}

TEST(BodyTargets, MediaTypeBranchesRegisterWhatTheEncodingGuarantees) {
    const std::string object =
        R"({"type": "object", "properties": {"a/b": {"type": "string"}, "n": {"type": "integer"}}})";
    struct Case {
        std::string_view key;
        Locations present;
        Locations absent;
    };
    // Only the exact form type or the lower-case multipart prefix takes the form branch, where the
    // object and property type entries are pass-only. A charset parameter, "Multipart" and JSON
    // all take the other branch, where neither is.
    const std::vector<Case> cases = {
        {"application/x-www-form-urlencoded", {"/type", "/properties/a~1b/type"}, {}},
        // Not the exact form type, nor the lower-case multipart prefix: the other branch.
        {"application/x-www-form-urlencoded; charset=utf-8", {}, {"/type", "/properties/a~1b/type"}},
        {"multipart/form-data", {"/type", "/properties/a~1b/type"}, {}},
        {"Multipart/form-data", {}, {"/type", "/properties/a~1b/type"}},
        {"application/json", {}, {"/type", "/properties/a~1b/type"}},
    };
    for (const Case& c : cases) {
        // The path is /op without a template, as a body needs no path parameter. c.key is spliced
        // in as the content key, and the target is found under it.
        const Operation op(parsed(R"({"openapi": "3.1.0", "paths": {"/op": {"post": {"requestBody": {"content": {")" +
                                  std::string(c.key) + R"(": {"schema": )" + object + "}}}}}}}"));
        ASSERT_TRUE(op.context.problems.empty()) << c.key;
        const Locations got = valid_only(op.target(c.key));
        for (const std::string& l : c.present) EXPECT_NE(std::find(got.begin(), got.end(), l), got.end()) << c.key << l;
        for (const std::string& l : c.absent) EXPECT_EQ(std::find(got.begin(), got.end(), l), got.end()) << c.key << l;
    }
    // A text/plain string body takes the other branch: its type entry is pass-only while maxLength
    // is not.
    const Operation text(parsed(R"({"openapi": "3.1.0", "paths": {"/op": {"post": {"requestBody": {"content": {
        "text/plain": {"schema": {"type": "string", "maxLength": 4}}}}}}}})"));
    const Locations got = valid_only(text.target("text/plain"));
    EXPECT_NE(std::find(got.begin(), got.end(), "/type"), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "/maxLength"), got.end());
}

TEST(BodyTargets, FormBodyThroughAComponentReference) {
    // The form body's schema is only a $ref, so the branch's entries must follow it into the
    // component.
    const Operation op(parsed(R"({"openapi": "3.1.0", "components": {"schemas": {"F": {"type": "object",
        "properties": {"s": {"type": "string"}}}}}, "paths": {"/op": {"post": {"requestBody": {"content": {
        "application/x-www-form-urlencoded": {"schema": {"$ref": "#/components/schemas/F"}}}}}}}})"));
    ASSERT_TRUE(op.context.problems.empty());
    const Locations got = valid_only(op.target("application/x-www-form-urlencoded"));
    bool type = false;
    bool property = false;
    for (const std::string& l : got) {
        // Entries of the referenced schema sit under locations ending in /F/...; the prefix is not
        // asserted. A bare "/type" does not satisfy the type check.
        type = type || (l.ends_with("/F/type") && l != "/type");
        property = property || l.ends_with("/F/properties/s/type");
    }
    EXPECT_TRUE(type && property) << ::testing::PrintToString(got);
}

TEST(BodyTargets, Swagger2BinaryBodyHasOnlyItsThreeEntries) {
    const std::string binary = R"({"type": "string", "format": "binary"})";
    // An octet-stream binary body has exactly root, type and format entries, all pass-only.
    const Operation octets(document_v2(R"({"consumes": ["application/octet-stream"], "parameters": [
        {"name": "b", "in": "body", "schema": )" +
                                       binary + "}]}"));
    const ParameterTarget& t = octets.target("b");
    EXPECT_EQ(all_locations(t), (Locations{"", "/type", "/format"}));
    EXPECT_TRUE(every_check_valid_only(t));
    // The same kind of body consumed as text/plain still registers its type as pass-only.
    const Operation text(document_v2(R"({"consumes": ["text/plain"], "parameters": [
        {"name": "b", "in": "body", "schema": {"type": "string", "maxLength": 2}}]})"));
    const Locations got = valid_only(text.target("b"));
    EXPECT_NE(std::find(got.begin(), got.end(), "/type"), got.end());
}

// Reference chains of parameters: loops in any form are refused, and file names are
// percent-decoded before they are read.
TEST(ParameterReferences, LoopsAndEscapedFileNames) {
    // Naming the directory by process id keeps concurrent test processes from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("vc-ptargets-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The file name has a blank, referenced as %20. P is a query parameter e with an integer
        // schema; Back points to Self in the same file, and Self points to itself. The stream is a
        // temporary, closed at the end of the statement before anything reads the file.
        std::ofstream(dir / "shared params.json")
            << R"({"P": {"name": "e", "in": "query", "schema": {"type": "integer"}},
            "Back": {"$ref": "shared%20params.json#/Self"}, "Self": {"$ref": "#/Self"}})";
    }
    // Six references: P resolves; A and B refer to each other; S refers to itself; Back leads to
    // Self's self-reference; "shared%2" ends in an incomplete escape; "shared%FF.json" decodes to
    // bytes that are not UTF-8.
    const Value doc = parsed(R"({"openapi": "3.1.0", "components": {"parameters": {
        "A": {"$ref": "#/components/parameters/B"}, "B": {"$ref": "#/components/parameters/A"},
        "S": {"$ref": "#/components/parameters/S"}}},
      "paths": {"/op/{p}": {"post": {"parameters": [
        {"$ref": "shared%20params.json#/P"}, {"$ref": "#/components/parameters/A"},
        {"$ref": "#/components/parameters/S"}, {"$ref": "shared%20params.json#/Back"},
        {"$ref": "shared%2"}, {"$ref": "shared%FF.json#/P"}]}}}})");
    // Located as api.json inside dir, so "shared%20params.json" resolves to the file written
    // above.
    const Operation op(doc, (dir / "api.json").string());
    // Removed right after extraction; everything checked afterwards is held by the Operation.
    fs::remove_all(dir);
    EXPECT_EQ(op.target("e").types, 4);  // read from the file with a blank in its name
    // P resolves without a problem, so the five problems follow the order of the remaining
    // references.
    ASSERT_EQ(op.context.problems.size(), 5u) << ::testing::PrintToString(op.problem_kinds());
    EXPECT_TRUE(op.context.problems[0].problem.is<problems::ReferenceLoop>());
    EXPECT_TRUE(op.context.problems[1].problem.is<problems::ReferenceLoop>());
    EXPECT_TRUE(op.context.problems[2].problem.is<problems::ReferenceLoop>());
    EXPECT_FALSE(op.context.problems[3].problem.is<problems::ReferenceLoop>());  // no such file
    EXPECT_TRUE(op.context.problems[4].problem.is<problems::Reference>());       // not UTF-8 once decoded
}

// A 200-hop chain must not be mistaken for a loop however deep it gets.
TEST(ParameterReferences, LongChainsAreNoLoops) {
    std::string components;
    // R0 to R199 each refer to the next; every entry ends with ", ", so R200, appended last,
    // closes the object without a trailing comma.
    for (int i = 0; i < 200; ++i) {
        components +=
            "\"R" + std::to_string(i) + R"(": {"$ref": "#/components/parameters/R)" + std::to_string(i + 1) + "\"}, ";
    }
    // R200 is the only real parameter, with an empty schema.
    components += R"("R200": {"name": "end", "in": "query", "schema": {}})";
    const Operation op(
        parsed(R"({"openapi": "3.1.0", "components": {"parameters": {)" + components +
               R"(}}, "paths": {"/op/{p}": {"post": {"parameters": [{"$ref": "#/components/parameters/R0"}]}}}})"));
    EXPECT_TRUE(op.context.problems.empty());
    EXPECT_EQ(op.target("end").name, "end");
}

}  // namespace

namespace {

// Equal schemas of the same kind of target are hydrated and compiled once and share their state
// until one is written; a schema measured for another kind of target gets a state of its own.
TEST(SharedMeasures, EqualParametersShareOneMeasure) {
    // The same referenced schema N serves two query parameters, the client-managed Host header and
    // the path parameter.
    const Operation op(
        parsed(R"({"openapi": "3.1.0", "components": {"schemas": {"N": {"type": "integer", "minimum": 1}}},
      "paths": {"/op/{p}": {"post": {"parameters": [
        {"name": "a", "in": "query", "schema": {"$ref": "#/components/schemas/N"}},
        {"name": "b", "in": "query", "schema": {"$ref": "#/components/schemas/N"}},
        {"name": "Host", "in": "header", "schema": {"$ref": "#/components/schemas/N"}},
        {"name": "p", "in": "path", "schema": {"$ref": "#/components/schemas/N"}}]}}}})"));
    ASSERT_TRUE(op.context.problems.empty()) << op.problem_kinds().front();
    const ParameterTarget& a = op.target("a");
    const ParameterTarget& b = op.target("b");
    // a and b share the schema, validator, state and types, so N was hydrated and compiled once
    // for both.
    EXPECT_EQ(a.schema, b.schema);
    EXPECT_EQ(a.validator, b.validator);
    EXPECT_EQ(a.holder.state, b.holder.state);
    EXPECT_EQ(a.types, b.types);
    // Host's checks are all pass-only while a's are not, so Host needs a state of its own.
    EXPECT_NE(a.holder.state, op.target("Host").holder.state);
    EXPECT_TRUE(every_check_valid_only(op.target("Host")));
    EXPECT_FALSE(every_check_valid_only(a));
    // The path parameter gets its own state as well, even though its schema equals a's.
    EXPECT_NE(a.holder.state, op.target("p").holder.state);
    // The shared validator still enforces minimum 1 from N.
    EXPECT_FALSE(a.validator->is_valid(parsed("0")));
}

}  // namespace

namespace {

// Form fields decode by their `encoding` member: only its style and explode are read, for
// properties of the body schema; a bad style or explode fails the media type.
TEST(BodyTargets, FormFieldSpecsFromEncoding) {
    // Encoding entries: s spaceDelimited; f form; e a bare text instead of an object; r matrix on
    // a read-only property; nobody names no property. t is a string whose pattern allows digits
    // only.
    const Operation op(parsed(R"({"openapi": "3.1.0", "paths": {"/op": {"post": {"requestBody": {"content": {
        "application/x-www-form-urlencoded": {"schema": {"type": "object", "properties": {
            "s": {"type": "array"}, "f": {"type": "integer"}, "e": {}, "t": {"type": "string", "pattern": "^[0-9]+$"},
            "r": {"type": "string", "readOnly": true}}},
          "encoding": {"s": {"style": "spaceDelimited"}, "f": {"style": "form"}, "e": "text",
                       "r": {"style": "matrix"}, "nobody": {"explode": 1}}}}}}}}})"));
    ASSERT_TRUE(op.context.problems.empty()) << op.problem_kinds().front();
    const FormFieldSpecs& specs = op.target("application/x-www-form-urlencoded").field_specs;
    // Specs exist for s, f, e and t. nobody gets none because the schema has no such property, and
    // e still gets one though its encoding is no object.
    ASSERT_EQ(specs.size(), 4u);  // the read-only property is gone from the prepared schema
    EXPECT_EQ(specs.at("s"), (zavova::DecodeSpec{0, 0, zavova::DecodeMode::Typed, 1, 32}));
    EXPECT_EQ(specs.at("f"), (zavova::DecodeSpec{0, 1, zavova::DecodeMode::Typed, 0, 4}));
    EXPECT_EQ(specs.at("e"), (zavova::DecodeSpec{0, 1, zavova::DecodeMode::Typed, 0, 127}));
    // t's digits-only string pattern sets digits_stay_text.
    EXPECT_EQ(specs.at("t").digits_stay_text, 1);

    // Each media type has one bad encoding member: multipart's explode is the text "true", and the
    // form and JSON types use style matrix.
    const Operation bad(parsed(R"({"openapi": "3.1.0", "paths": {"/op": {"post": {"requestBody": {"content": {
        "multipart/form-data": {"schema": {"properties": {"a": {}}}, "encoding": {"a": {"explode": "true"}}},
        "application/x-www-form-urlencoded": {"schema": {"properties": {"a": {}}}, "encoding": {"a": {"style": "matrix"}}},
        "application/json": {"schema": {"properties": {"a": {}}}, "encoding": {"a": {"style": "matrix"}}}}}}}}})"));
    // Only the two form media types report a problem; the JSON body's encoding is not read.
    EXPECT_EQ(bad.problem_kinds(), (std::vector<std::string>{"unexpected_value", "unexpected_type"}));
    // The two failing media types build no target, leaving the JSON body as the only entry.
    EXPECT_EQ(bad.record().parameters.size(), 1u);  // JSON bodies are handed no encoding
}

}  // namespace

namespace {

// The value of an UnexpectedValue or the field of a MissingField; any other kind gives "", which
// rows with an empty detail never compare.
std::string problem_value(const ProblemEntry& entry) {
    if (const auto* v = entry.problem.get_if<problems::UnexpectedValue>()) return v->value;
    if (const auto* m = entry.problem.get_if<problems::MissingField>()) return std::string(m->field);
    return "";
}

// A querystring parameter is read through its single `content` entry alone; anything else there
// is the parameter's problem, and a `schema` beside it is not read.
TEST(QuerystringTargets, ReadThroughTheirSingleContentEntry) {
    struct Case {
        std::string_view parameter;   // members after name and in
        std::string_view problem;     // kind, empty when the target is built
        std::string_view detail;      // the problem's value or field, or the measured schema
        std::string_view media = "";  // the media type a built target decodes the query by
    };
    // Failing rows: a schema beside an empty content gives "{}", two entries give their names
    // sorted and comma-joined, and missing or array content gives missing field content. A $ref
    // that resolves to nothing is unresolvable.
    const std::vector<Case> cases = {
        {R"("schema": {"type": "object"}, "content": {})", "unexpected_value", "{}"},
        {R"("content": {"text/plain": {}, "application/json": {"schema": {"type": "object"}}})", "unexpected_value",
         "application/json, text/plain"},
        {R"("schema": {"type": "object"})", "missing_field", "content"},
        {R"("schema": {"type": "object"}, "content": [])", "missing_field", "content"},
        {R"("content": {"application/json": {"$ref": "#/nowhere"}})", "unresolvable_reference", ""},
        {R"("schema": {"type": "object"}, "content": {"application/json": {"schema": {"type": "integer"}}})", "",
         R"({"type":"integer"})", "application/json"},
        {R"("content": {"application/x-www-form-urlencoded": {"$ref": "#/components/mediaTypes/Form"}})", "",
         R"({"properties":{"n":{"type":"integer"}}})", "application/x-www-form-urlencoded"},
        {R"("content": {"text/plain": {}})", "", "{}", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        // Each case uses a 3.2.0 document whose components hold the media type object Form, which
        // one row references.
        const Operation op(parsed(R"({"openapi": "3.2.0", "components": {"mediaTypes": {"Form": {
            "schema": {"properties": {"n": {"type": "integer"}}}, "encoding": {"n": {"style": "pipeDelimited"}}}}},
            "paths": {"/op": {"post": {"parameters": [{"name": "q", "in": "querystring", )" +
                                  std::string(c.parameter) + "}]}}}}"));
        if (c.problem.empty()) {
            ASSERT_TRUE(op.context.problems.empty()) << op.problem_kinds().front();
            const ParameterTarget& t = op.target("q");
            EXPECT_EQ(deririrore::value::to_json(*t.schema), c.detail);
            ASSERT_TRUE(t.media_type.has_value());  // recording decodes the query by it
            EXPECT_EQ(t.media_type->essence(), c.media);
        } else {
            // A failing querystring parameter registers no target at all.
            EXPECT_TRUE(op.record().parameters.empty());
            ASSERT_EQ(op.problem_kinds(), std::vector<std::string>{std::string(c.problem)});
            if (!c.detail.empty()) EXPECT_EQ(problem_value(op.context.problems[0]), c.detail);
        }
    }
    // The encoding of a referenced media type object decodes the form fields.
    const Operation form(parsed(R"({"openapi": "3.2.0", "components": {"mediaTypes": {"Form": {
        "schema": {"properties": {"n": {"type": "integer"}}}, "encoding": {"n": {"style": "pipeDelimited"}}}}},
        "paths": {"/op": {"post": {"parameters": [{"name": "q", "in": "querystring",
          "content": {"application/x-www-form-urlencoded": {"$ref": "#/components/mediaTypes/Form"}}}]}}}})"));
    // Form's pipeDelimited encoding reaches n's spec, which differs from the spaceDelimited spec
    // in FormFieldSpecsFromEncoding only in its fourth member.
    EXPECT_EQ(form.target("q").field_specs.at("n"), (zavova::DecodeSpec{0, 0, zavova::DecodeMode::Typed, 2, 4}));
}

// A `style` or `collectionFormat` that is no text is no choice: the default applies and the
// parameter is measured; a text that names nothing known still fails it.
TEST(ParameterTargets, MembersThatAreNoTextTakeTheDefault) {
    struct Case {
        std::string_view document;  // "2" or "3"
        std::string_view parameter;
        std::string_view problem;  // empty when built
        std::uint8_t style = 0;    // style or collection format kept
    };
    // Non-text styles (5, true, ["form"]) fall back to the default. "Form" fails on case, and form
    // fails on a path parameter.
    const std::vector<Case> cases = {
        {"3", R"({"name": "x", "in": "query", "style": 5, "schema": {"type": "object"}})", ""},
        {"3", R"({"name": "p", "in": "path", "style": true, "schema": {}})", ""},
        {"3", R"({"name": "x", "in": "cookie", "style": ["form"], "schema": {}})", ""},
        {"3", R"({"name": "x", "in": "query", "style": "Form", "schema": {}})", "unexpected_value"},
        {"3", R"({"name": "p", "in": "path", "style": "form", "schema": {}})", "unexpected_value"},
        {"2", R"({"name": "x", "in": "query", "type": "array", "collectionFormat": 1})", ""},
        {"2", R"({"name": "x", "in": "header", "type": "array", "collectionFormat": {}})", ""},
        {"2", R"({"name": "x", "in": "formData", "type": "array", "collectionFormat": null})", ""},
        {"2", R"({"name": "p", "in": "path", "type": "array", "items": {"type": "array", "collectionFormat": 7,
                  "items": {"collectionFormat": false}}})",
         ""},
        {"2", R"({"name": "x", "in": "query", "type": "array", "collectionFormat": "ssv"})", "", 1},
        {"2", R"({"name": "x", "in": "query", "type": "array", "collectionFormat": "CSV"})", "unexpected_value"},
        {"2", R"({"name": "x", "in": "query", "type": "array", "items": {"items": {"collectionFormat": "multi"}}})",
         "unexpected_value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        const Operation op(c.document == "3" ? document_v3("[" + std::string(c.parameter) + "]")
                                             : document_v2(R"({"parameters": [)" + std::string(c.parameter) + "]}"));
        // Path rows name their parameter p so it matches the template; the name is found by
        // searching the row's text.
        const std::string name = c.parameter.find(R"("name": "p")") != std::string_view::npos ? "p" : "x";
        if (!c.problem.empty()) {
            EXPECT_EQ(op.problem_kinds(), std::vector<std::string>{std::string(c.problem)});
            continue;
        }
        ASSERT_TRUE(op.context.problems.empty()) << op.problem_kinds().front();
        const ParameterTarget& t = op.target(name);
        // A built target must carry a state, showing the parameter was measured despite the
        // ignored member.
        EXPECT_NE(t.holder.state, nullptr);
        // Version 3 rows compare style and version 2 rows compare the collection format's number;
        // rows without a value expect 0.
        EXPECT_EQ(c.document == "3" ? t.style : static_cast<std::uint8_t>(t.collection_format), c.style);
    }
}

// A schema is compiled before anything reads its types, so that a `type` no draft allows is an
// invalid schema, for parameters and bodies alike.
TEST(ParameterTargets, SchemasAreCompiledBeforeTheirTypesAreRead) {
    struct Case {
        Value document;
        std::size_t problems;  // each an invalid schema
    };
    // First case: type 5, and a type object nested in anyOf, give two invalid schemas. Second:
    // only the JSON body is invalid, not the text body beside it. Third: Swagger's type 5 and a
    // body type [5] give two.
    const std::vector<Case> cases = {
        {document_v3(R"([{"name": "a", "in": "query", "schema": {"type": 5}},
                         {"name": "b", "in": "header", "schema": {"anyOf": [{"type": {"x": 1}}]}}])"),
         2},
        {parsed(R"({"openapi": "3.0.3", "paths": {"/op": {"post": {"requestBody": {"content": {
            "application/json": {"schema": {"type": 5}}, "text/plain": {"schema": {"type": "string"}}}}}}}})"),
         1},
        {document_v2(R"({"parameters": [{"name": "a", "in": "query", "type": 5},
                                        {"name": "b", "in": "body", "schema": {"type": [5]}}]})"),
         2},
    };
    for (const Case& c : cases) {
        // Only the problem kinds are compared, one invalid_schema per expected count.
        const Operation op(c.document);
        EXPECT_EQ(op.problem_kinds(), std::vector<std::string>(c.problems, "invalid_schema"))
            << deririrore::value::to_json(c.document);
    }
}

// A Swagger 2.0 body may be sent as any consumed type, so it always learns how XML maps onto it.
TEST(BodyTargets, Swagger2BodiesAlwaysKeepXmlHints) {
    // Whether consumes lists XML, lists only JSON or is empty, the hints are built the same way.
    for (std::string_view consumes :
         {R"(["application/json", "application/xml"])", R"(["application/json"])", "[]", R"(["application/xml"])"}) {
        SCOPED_TRACE(consumes);
        const Operation op(document_v2(R"({"consumes": )" + std::string(consumes) + R"(, "parameters": [
            {"name": "b", "in": "body", "schema": {"type": "object", "xml": {"name": "Pet"},
              "properties": {"id": {"type": "integer", "xml": {"attribute": true, "name": "ident"}}}}}]})"));
        const ParameterTarget& t = op.target("b");
        ASSERT_NE(t.xml_hints, nullptr);
        // The root hint takes the XML name Pet, and attribute_names maps the XML name ident back
        // to the property id.
        EXPECT_EQ(xml::hint_at(*t.xml_hints, "").name, "Pet");
        EXPECT_EQ(xml::hint_at(*t.xml_hints, "").attribute_names.at("ident"), "id");
    }
}

// A Swagger 2.0 file response measures its file entries only, and still notes a dialect it does
// not know.
TEST(ResponseTargets, Swagger2FileBodiesNoteUnknownDialects) {
    // Response 200 is a file with an unknown $schema, and 201 a plain file.
    const Operation op(document_v2(R"({"produces": ["application/octet-stream"], "responses": {
        "200": {"description": "a file", "schema": {"$schema": "http://example.com/no-such-dialect", "type": "file"}},
        "201": {"description": "a file", "schema": {"type": "file"}}}})"));
    ASSERT_TRUE(op.context.problems.empty()) << op.problem_kinds().front();
    const auto& responses = op.record().responses;
    ASSERT_EQ(responses.size(), 2u);
    const zavova::CoverageState& noted = *responses[0].bodies.at(0).holder.state;
    // Only two entries are measured for the file body; $schema adds none.
    EXPECT_EQ(noted.entries.size(), 2u);
    ASSERT_EQ(noted.unknown_dialects.size(), 1u);
    EXPECT_EQ(noted.unknown_dialects[0].dialect, "http://example.com/no-such-dialect");
    // The unknown dialect is noted at the root location "".
    EXPECT_EQ(noted.unknown_dialects[0].location, "");
    // A file body without $schema notes no dialect.
    EXPECT_TRUE(responses[1].bodies.at(0).holder.state->unknown_dialects.empty());
}

}  // namespace
