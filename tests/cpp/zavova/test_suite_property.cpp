/*
 * Checks that the entries build_coverage_state collects agree with what the validation engine
 * actually traces. Each schema from the JSON Schema Test Suite, from a few hand-written documents
 * and from the real-world benchmark folders is compiled twice, once into coverage state and once
 * into a validator. Instances are then traced through EntryChecker, which reports any `examples`,
 * `enum` or `type` item the trace reaches without an entry. For suite schemas, SchemaPredicates'
 * vacuous and never-valid verdicts are also checked against each test's expected validity. Tests
 * skip when their test data directory is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/engine_test_support.hpp"
#include "deririrore/core/validator.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "vantorel/dialect/options.hpp"
#include "zavova/keyword_targets.hpp"
#include "zavova/measured_targets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavova;
using deririrore::referencing::pointer_lookup;
using deririrore::value::Value;

// VC_TESTDATA is supplied by the build. The suite's per-draft folders sit under "tests".
const fs::path kSuite = fs::path(VC_TESTDATA) / "json-schema-test-suite" / "tests";

// Checks every trace event against the entries the way the recorder reads them: an event whose
// location has no entry is ignored, but the items of a traced `examples`, and of a passed `enum`
// or `type` list, must each have their own entry, or recording would stop.
class EntryChecker final : public deririrore::core::Tracer {
public:
    // Only references are held, so the schema and the entry map must outlive the checker. The
    // tests build a new checker inside each loop while both are alive.
    EntryChecker(const Value& schema, const EntryMap& entries) : schema_(schema), entries_(entries) {}

    // The keyword location string is used both as the entry key and as a JSON Pointer into the
    // schema. An `examples` without its own entry is checked item by item and returns early. Any
    // other event without an entry is ignored, and for located keywords only a Passed `enum` or
    // `type` triggers the item check.
    void call_mut(const deririrore::core::LazyLocation&, const deririrore::core::Location& keyword,
                  deririrore::core::TraceOutcome outcome) override {
        const std::string location = keyword.str();
        // The size guard keeps compare from being given an offset before the start of the string.
        const auto ends_with = [&](std::string_view tail) {
            return location.size() >= tail.size() &&
                   location.compare(location.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (ends_with("/examples") && !entries_.find(location)) {
            check_items(location);
            return;
        }
        if (!entries_.find(location)) return;
        if (outcome == deririrore::core::TraceOutcome::Passed && (ends_with("/enum") || ends_with("/type")))
            check_items(location);
    }

    // Collects every uncovered item over all events of one trace. The tests print only its first
    // element.
    std::vector<std::string> missing;

private:
    // The list is read from the schema itself. A missing value or a non-array, such as "type":
    // "string", needs no item entries. For "/enum" holding [1, 2, 3], the entries "/enum/0" to
    // "/enum/2" must each exist.
    void check_items(const std::string& location) {
        const Value* list = pointer_lookup(schema_, location);
        if (list == nullptr || !list->is_array()) return;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string item = location + "/" + std::to_string(i);
            if (!entries_.find(item)) missing.push_back(item);
        }
    }

    const Value& schema_;
    const EntryMap& entries_;
};

struct SuiteDraft {
    const char* dir;
    Draft draft;
};

// Pairs each suite directory with the draft its schemas are collected and compiled under. Only
// these five folders are visited.
constexpr SuiteDraft kDrafts[] = {
    {"draft4", Draft::Draft4},
    {"draft6", Draft::Draft6},
    {"draft7", Draft::Draft7},
    {"draft2019-09", Draft::Draft201909},
    {"draft2020-12", Draft::Draft202012},
};

// The walk is recursive, so nested folders such as optional tests are included. Sorting makes the
// visiting order the same on every filesystem.
std::vector<fs::path> suite_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The file is read in binary mode so its bytes reach the JSON reader unchanged.
Value read_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return enginetest::json(text.str());
}

// For every schema of the official suite, in every draft: the collected entries cover every item
// that tracing the suite's instances reaches, and a schema called vacuous (never valid) accepts
// (rejects) every instance listed for it.
TEST(SuiteProperty, CollectionAgreesWithTheEngineAndVacuityIsSound) {
    if (!fs::is_directory(kSuite)) GTEST_SKIP() << "no test suite at " << kSuite;
    std::size_t schemas = 0, traced = 0, vacuous = 0;
    for (const auto& suite : kDrafts) {
        for (const fs::path& file : suite_files(kSuite / suite.dir)) {
            const Value groups = read_json(file);
            for (const Value& group : groups.as_array()) {
                const Value& schema = *group.find("schema");
                const std::string where = file.filename().string() + ": " + group.find("description")->as_string();
                ++schemas;
                // Collection runs with default options. The root location "" must always get an
                // entry.
                CoverageHolder holder = build_coverage_state(schema, suite.draft, {});
                const EntryMap& entries = holder.state->entries;
                ASSERT_TRUE(entries.find("")) << where;

                SchemaPredicates facts(schema, suite.draft);
                const bool alone = facts.vacuous(schema);
                const bool in_document = facts.vacuous_in_document(schema);
                const bool never = facts.never_valid(schema);
                // A schema counts once toward the vacuous total, whichever of the two checks calls
                // it vacuous.
                vacuous += alone || in_document;
                for (const Value& test : group.find("tests")->as_array()) {
                    const bool valid = test.find("valid")->as_bool();
                    const std::string what = where + " / " + test.find("description")->as_string();
                    // A vacuous schema must accept every listed instance, and a never-valid one
                    // must reject them all.
                    if (alone || in_document) {
                        EXPECT_TRUE(valid) << "called vacuous: " << what;
                    }
                    if (never) {
                        EXPECT_FALSE(valid) << "called never valid: " << what;
                    }
                }

                auto options = vantorel::dialect::measured_schema_options(suite.draft,
                                                                          vantorel::dialect::NullableSource::MediaType);
                auto validator = deririrore::core::build_validator(schema, options);
                if (!validator) continue;  // remote references, which the coverage core never fetches
                ++traced;
                for (const Value& test : group.find("tests")->as_array()) {
                    // A fresh checker per instance keeps `missing` specific to that instance.
                    // gtest evaluates the streamed message only on failure, so front() is never
                    // reached on an empty list.
                    EntryChecker checker(schema, entries);
                    (void)validator->trace(*test.find("data"), checker);
                    EXPECT_TRUE(checker.missing.empty()) << where << " / " << test.find("description")->as_string()
                                                         << ": no entry for " << checker.missing.front();
                }
            }
        }
    }
    // The lower bounds make sure the suite was really read: over 1000 schemas, more than half of
    // them compiled, and more than 10 found vacuous.
    std::printf("%zu suite schemas, %zu traced, %zu vacuous\n", schemas, traced, vacuous);
    EXPECT_GT(schemas, 1000u);
    EXPECT_GT(traced, schemas / 2);
    EXPECT_GT(vacuous, 10u);
}

// OpenAPI 3.1 measures with 2020-12, where `examples` is checked; a subschema that declares
// draft 4 is still compiled with the document's keywords, so its `examples` items need entries.
TEST(SuiteProperty, DraftFourSubschemaUnderOpenApi31) {
    const Value schema = enginetest::json(R"({
        "properties": {
            "legacy": {"$schema": "http://json-schema.org/draft-04/schema#", "type": "integer",
                       "examples": [1, 2], "enum": [1, 2, 3]},
            "old": {"$schema": "http://json-schema.org/draft-07/schema#",
                    "$ref": "#/$defs/n", "enum": [9]}
        },
        "$defs": {"n": {"type": ["integer", "string"], "examples": ["a"]}}
    })");
    // The document is collected under 2020-12, yet the draft-4 and draft-7 subschemas must still
    // get item entries for their `examples`.
    CoverageHolder holder = build_coverage_state(schema, Draft::Draft202012, {});
    const EntryMap& entries = holder.state->entries;
    EXPECT_TRUE(entries.find("/properties/legacy/examples/1"));
    EXPECT_TRUE(entries.find("/$defs/n/examples/0"));
    auto options =
        vantorel::dialect::measured_schema_options(Draft::Draft202012, vantorel::dialect::NullableSource::MediaType);
    auto validator = deririrore::core::build_validator(schema, options);
    ASSERT_TRUE(validator);
    // The three instances cover matching values, values of the wrong type, and an empty object
    // that reaches no property.
    for (const char* instance : {R"({"legacy": 2, "old": 5})", R"({"legacy": "x", "old": "a"})", "{}"}) {
        EntryChecker checker(schema, entries);
        (void)validator->trace(enginetest::json(instance), checker);
        EXPECT_TRUE(checker.missing.empty()) << instance << ": " << checker.missing.front();
    }
}

}  // namespace

namespace {

// A reference target that declares another draft than the document's, with a `$ref` beside an
// `enum`: the walk and the engine must read it alike, or the enum's items would be checked
// without entries.
TEST(SuiteProperty, ReferenceTargetWithItsOwnDraft) {
    // The document is draft 4, but target t declares 2020-12, where a `$ref` does not hide its
    // sibling `enum`. The instance {"a": 1} reaches t through a's reference, and the enum passes,
    // so "/definitions/t/enum/0" and "/1" must have entries.
    const Value schema = enginetest::json(R"({
        "definitions": {
            "t": {"$schema": "https://json-schema.org/draft/2020-12/schema", "$ref": "#/definitions/u",
                  "enum": [1, 2]},
            "u": {}
        },
        "properties": {"a": {"$ref": "#/definitions/t"}}
    })");
    CoverageHolder holder = build_coverage_state(schema, Draft::Draft4, {});
    auto options =
        vantorel::dialect::measured_schema_options(Draft::Draft4, vantorel::dialect::NullableSource::MediaType);
    auto validator = deririrore::core::build_validator(schema, options);
    ASSERT_TRUE(validator);
    EntryChecker checker(schema, holder.state->entries);
    (void)validator->trace(enginetest::json(R"({"a": 1})"), checker);
    EXPECT_TRUE(checker.missing.empty()) << checker.missing.front();
}

}  // namespace

namespace {

// The same agreement over the real-world schemas of the test data, with some of their instances.
TEST(SuiteProperty, RealWorldSchemasAgreeWithTheEngine) {
    const fs::path dir = fs::path(VC_TESTDATA) / "schema-benchmark";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no schemas at " << dir;
    constexpr std::size_t kInstancesPerSchema = 25;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (fs::is_regular_file(entry.path() / "schema.json")) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    std::size_t traced = 0;
    for (const fs::path& folder : folders) {
        const Value schema = read_json(folder / "schema.json");
        // The draft is taken from the schema's own `$schema` when recognised, with 2020-12 both as
        // the default and as the fallback for Unknown.
        Draft draft = deririrore::referencing::detect_draft(Draft::Draft202012, schema);
        if (draft == Draft::Unknown) draft = Draft::Draft202012;
        CoverageHolder holder = build_coverage_state(schema, draft, {});
        auto options = vantorel::dialect::measured_schema_options(draft, vantorel::dialect::NullableSource::MediaType);
        auto validator = deririrore::core::build_validator(schema, options);
        if (!validator) continue;
        std::ifstream lines(folder / "instances.jsonl", std::ios::binary);
        std::string line;
        // At most 25 lines per schema are read, stopping early at end of file. A line that fails
        // to parse still counts toward the 25 but is not traced.
        for (std::size_t n = 0; n < kInstancesPerSchema && std::getline(lines, line); ++n) {
            auto instance = deririrore::value::parse_json(line);
            if (!instance) continue;
            EntryChecker checker(schema, holder.state->entries);
            (void)validator->trace(*instance, checker);
            ++traced;
            EXPECT_TRUE(checker.missing.empty()) << folder.filename() << ": no entry for " << checker.missing.front();
        }
    }
    // At least one instance must have been traced overall, or the test checked nothing.
    EXPECT_GT(traced, 0u);
}

}  // namespace
