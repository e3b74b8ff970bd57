#pragma once
// Compiling a hydrated measured schema (a parameter's, a request body's or a response body's) into
// the validator recorded traffic is traced with. The schema is first adapted: `xml` annotations
// are dropped, the properties that cannot occur in this direction of traffic are dropped (marked
// "readOnly" for requests, "writeOnly" for responses), and `nullable` becomes a `type` that admits
// null for the compilation only. A `pattern` that is not a regular expression is taken out,
// remembered, and the compilation tried once more; the caller gets it back in the schema.
//
//   MeasuredSchemaCache cache;                                  // one per build
//   auto measured = compile_measured_schema(schema, draft, "readOnly", true, &cache);
//   if (!measured) record(measured.error());                    // "invalid_schema"
//
// Identical adapted schemas share one compiled validator through the cache, and the components
// they refer to are compiled once and shared between validators, so a component used by a
// thousand operations is compiled once. Every walk uses an explicit stack.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "deririrore/core/validator.hpp"
#include "deririrore/referencing/draft.hpp"
#include "deririrore/value/result.hpp"
#include "deririrore/value/value.hpp"
#include "vantorel/model/problems.hpp"

namespace vantorel::model {

using deririrore::Result;
using deririrore::referencing::Draft;
using deririrore::value::Member;

inline constexpr std::string_view kReadOnlyMarker = "readOnly";
inline constexpr std::string_view kWriteOnlyMarker = "writeOnly";

// A `type` replaced by the nullable rewrite while the schema is compiled.
struct TypeRewrite {
    std::string location;  // JSON pointer of the schema object, relative to the schema
    Value saved_type;
    // `saved_type` is the whole shared value that stood at `location` instead.
    bool whole = false;
};

// Adapted copies of shared values (see Value::shared), made once for every shared value and
// adapting step: a step that would change a shared value swaps in the kept copy instead, so the
// shared value is never written and a schema that reaches a component again costs no copy.
class SharedAdaptations {
public:
    // The shared value `holder` adapted by `step` (a name that, with `positions`, says everything
    // the change depends on): `change` runs once on a private copy; the result is shared too, or is
    // `holder` again when nothing changed.
    Value adapted(const Value& holder, std::string step, std::vector<const Value*> positions,
                  const std::function<void(Value&)>& change);

private:
    using Key = std::tuple<const void*, std::string, std::vector<const Value*>>;
    struct Kept {
        Value source;  // a share of the value adapted: keeps the address in the key from being reused
        Value adapted;
    };
    std::map<Key, Kept> kept_;
};

// A `pattern` member left out of the validator.
struct RemovedPattern {
    std::string location;  // JSON pointer of the member; ends with "/pattern"
    Value value;
};

struct MeasuredSchema {
    deririrore::core::Validator validator;
    std::vector<RemovedPattern> removed_patterns;  // in the order removed
    // The schema as the caller holds it after the call, shared by every identical one compiled
    // through the same cache: a target may keep this instead of its own copy.
    std::shared_ptr<const Value> schema;
};

// The content hash of each shared value met, by the address of what it stands for; the value is
// kept, so that the address is not reused.
using SharedHashes = std::unordered_map<const void*, std::pair<Value, std::uint64_t>>;

// Compiled validators of one build, keyed by the adapted schema's value with its draft and
// nullable source. Failures are kept too, so an invalid schema is compiled once as well.
class MeasuredSchemaCache {
public:
    // How many times the engine was asked to compile (retries after a removed pattern included).
    std::size_t compilations() const noexcept { return compilations_; }
    std::size_t size() const noexcept { return size_; }
    // How many placed components are held once for several kept schemas.
    std::size_t shared_components() const noexcept { return shared_components_; }
    // How many references took a component another schema of the build had compiled.
    std::size_t shared_targets_reused() const noexcept {
        std::size_t total = 0;
        for (const auto& [options, shared] : shared_targets_) total += shared.reused();
        return total;
    }

private:
    friend Result<MeasuredSchema, SpecProblem> compile_measured_schema(Value&, Draft, std::string_view, bool,
                                                                       MeasuredSchemaCache*);
    friend Result<MeasuredSchema, SpecProblem> compile_shared_measured_schema(Value, Draft, std::string_view, bool,
                                                                              MeasuredSchemaCache&);
    struct Entry {
        std::shared_ptr<const Value> key;
        Draft draft;
        bool is_body;
        std::optional<deririrore::core::Validator> validator;
        std::vector<RemovedPattern> removed_patterns;  // on failure: the patterns that stay removed
        std::optional<deririrore::core::ValidationError> error;
        std::shared_ptr<const Value> checked;  // on failure: the schema as checked, where the error points
    };
    // Keyed by the schema's hash alone, so that identical schemas compiled under another draft or
    // for the other side of traffic find, and share, the value already kept.
    std::unordered_map<std::uint64_t, std::vector<Entry>> entries_;
    // Components compiled once and shared by every schema that reaches them, one table per set of
    // compile options (draft and side of the nullable rule).
    std::map<std::pair<Draft, bool>, deririrore::core::SharedTargets> shared_targets_;
    // Placed components of the kept schemas, by pointer: a kept schema holds each one as a share
    // of an identical one kept before at the same pointer, so that a component that a thousand
    // schemas reach is held once per distinct content.
    std::unordered_map<std::string, std::vector<std::shared_ptr<const Value>>> components_;
    std::size_t shared_components_ = 0;
    void share_components(Value& schema);
    SharedAdaptations adaptations_;
    SharedHashes shared_hashes_;

    std::size_t compilations_ = 0;
    std::size_t size_ = 0;
};

// `schema` is the hydrated schema, changed in place: `xml` members and marked properties are
// removed for good; rewritten types are put back; removed patterns are put back on success and
// stay removed after a failure. `excluded_marker` is "readOnly" for parameters and request bodies,
// "writeOnly" for response bodies. `is_body` decides whether the string "null" counts as null
// for `nullable` (no for bodies). The internal unknown draft is compiled as 2020-12.
Result<MeasuredSchema, SpecProblem> compile_measured_schema(Value& schema, Draft draft,
                                                            std::string_view excluded_marker, bool is_body,
                                                            MeasuredSchemaCache* cache = nullptr);

// compile_measured_schema for a caller that hands the schema over and keeps the result's `schema`
// instead: every identical prepared schema compiled through `cache` is one shared value, kept by
// the cache and the callers alike, so a large schema is held once however often it is measured.
// On failure the schema is dropped.
Result<MeasuredSchema, SpecProblem> compile_shared_measured_schema(Value schema, Draft draft,
                                                                   std::string_view excluded_marker, bool is_body,
                                                                   MeasuredSchemaCache& cache);

// The adapting steps below never write a shared value: they swap in an adapted copy kept by
// `adaptations` (or by one of their own for the call when it is null).

// Removes `xml` members below the keywords that hold schemas (and "components"/"schemas").
void strip_xml_keywords(Value& value, SharedAdaptations* adaptations = nullptr);

// Removes every property whose own schema sets `marker` to true, from "properties" and
// "required", wherever a schema stands: below the keywords that hold schemas, the root's
// "components"/"schemas", and the local targets of `$ref`s. Values of `enum`, `const`, `default`,
// `example`, `examples` and extensions are never touched.
void drop_marked_properties(Value& value, std::string_view marker, SharedAdaptations* adaptations = nullptr);

// `type` T of an object whose `nullable` (else `x-nullable`) is true becomes [T, "null"], a type
// array gains "null"; a type that already admits null is left alone. Appends one TypeRewrite
// per change; `path` is the location of `value` and is restored before returning.
void rewrite_nullable_types(Value& value, std::string& path, std::vector<TypeRewrite>& rewrites,
                            SharedAdaptations* adaptations = nullptr);

// Puts every saved type back where its location still leads to an object.
void restore_saved_types(Value& schema, std::vector<TypeRewrite> rewrites);

}  // namespace vantorel::model
