/*
 * Traces one Swagger 2.0 parameter of a recorded request: the raw text is found by the parameter's
 * location, decoded into candidate values by its decode spec and collectionFormat, and the
 * candidates are handed to trace_candidates along with the call's step pool. A body parameter
 * takes another road: trace_body_by_media_type traces it, and a hit is counted directly. formData
 * parameters of one request share a FormPartCache, so a multipart body is parsed at most once. A
 * form-urlencoded body is parsed again for each parameter. Every road that decodes carries the
 * same Readings, so the schema's names are compiled once per call.
 */
#include "vantorel/recorders/swagger2_parameters.hpp"

#include "deririrore/value/utf8.hpp"
#include "fields/form_body.hpp"
#include "vantorel/recorders/body_dispatch.hpp"
#include "vantorel/recorders/name_patterns.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

namespace {

using fields::CollectionFormat;
using fields::DecodeSpec;
using model::ParameterLocation;

// Bits of a type mask (spec.types, target.types) that mark array and object types.
constexpr std::uint8_t kArray = 32, kObject = 64;

// True when at most one bit is set, so an empty mask also counts as single: 32 gives 32 & 31 == 0,
// true; 96 gives 96 & 95 == 64, false.
bool single(std::uint8_t mask) noexcept { return (mask & (mask - 1)) == 0; }


// The stored collection_format is read by its numeric value as the fields enum.
CollectionFormat format_of(const model::ParameterTarget& target) {
    return static_cast<CollectionFormat>(target.collection_format);
}

// Fills `out` afresh on each call. A non-typed mode gives one untyped decode, and a single type
// gives one candidate from `single_value`. Several types give the scalar readings, plus one
// candidate from `list` for each of the array and object bits.
template <class Single, class List>
void swagger2_candidates(std::string_view text, const DecodeSpec& spec, const Value& schema, ValueCandidates& out,
                         zavova::Readings* readings, Single&& single_value, List&& list) {
    out.clear();
    if (spec.mode != fields::DecodeMode::Typed) {
        // An odd mode value decodes as text, an even one as JSON.
        out.push_back(fields::decode_untyped_value(
            text, (static_cast<std::uint8_t>(spec.mode) & 1) ? fields::DecodeMode::Text : fields::DecodeMode::Json));
        return;
    }
    if (single(spec.types)) {
        out.push_back(single_value());
        return;
    }
    fields::scalar_candidates(text, spec, schema, schema, out, readings);
    if (spec.types & kArray) out.push_back(list());
    if (spec.types & kObject) out.push_back(list());
    // When no reading applied, the raw text stays as a string candidate, so the value is still
    // traced.
    if (out.empty()) out.push_back(Value::string(std::string(text)));
}

bool is_file_schema(const Value& schema) {
    const Value* type = schema.is_object() ? schema.find("type") : nullptr;
    return type != nullptr && type->is_string() && type->as_string() == "file";
}

// A multi array's repeated occurrences are gathered into one array, not split by a delimiter.
bool multi_array(const model::ParameterTarget& target) {
    return target.collection_format == model::CollectionFormat::Multi && (target.types & kArray);
}

// A type pass is recorded only for a schema of type "file", and only the single-value formData
// roads call this.
void trace_file_pass(model::ParameterTarget& target, double time) {
    if (target.schema && is_file_schema(*target.schema)) record_type_pass(target.holder, time);
}

}  // namespace

// The single reading respects `items` (Exact, or Header for headers); the list reading splits on
// the delimiter of `format`.
void decode_swagger2_value(std::string_view text, const DecodeSpec& spec, CollectionFormat format, const Value& schema,
                           ValueCandidates& out, fields::ListItems items, zavova::Readings* readings) {
    swagger2_candidates(
        text, spec, schema, out, readings,
        [&] { return fields::decode_collection_item(text, spec, format, schema, schema, items, readings); },
        [&] {
            return fields::decode_collection_item_list(text, fields::collection_delimiter(format), schema, schema,
                                                       items, readings);
        });
}

// Same candidate rules as decode_swagger2_value, through the collection-value decoders used for
// query and form-urlencoded text.
void decode_swagger2_item_value(std::string_view text, const DecodeSpec& spec, CollectionFormat format,
                                const Value& schema, ValueCandidates& out, zavova::Readings* readings) {
    swagger2_candidates(
        text, spec, schema, out, readings,
        [&] { return fields::decode_collection_value(text, spec, format, schema, schema, readings); },
        [&] { return fields::split_collection_value(text, format, schema, schema, readings); });
}

Value decode_swagger2_multi_values(const std::vector<std::string>& values, const Value& schema,
                                   zavova::Readings* readings) {
    // Local refs are followed first, so an `items` reached through $ref is still found.
    const Value* node = zavova::follow_local_refs(schema, schema).node;
    const Value* items = node != nullptr && node->is_object() ? node->find("items") : nullptr;
    Value array = Value::array();
    if (items != nullptr) {
        // With a nested collection format on `items`, each repeated value is split by the inner
        // delimiter: values "a,b" and "c" under an inner csv give [["a","b"],["c"]].
        if (auto inner = fields::nested_collection_format(*items)) {
            for (const std::string& value : values)
                array.push_back(fields::decode_collection_item_list(value, fields::collection_delimiter(*inner), *items,
                                                                    schema, fields::ListItems::Exact, readings));
            return array;
        }
    }
    // Otherwise each value takes the spec of its position in the array, decoded as an exploded
    // form-style query value.
    fields::ItemSpecs specs(schema, schema, readings, fields::ItemSpecs::Derive::Whole);
    for (const std::string& value : values) {
        const fields::SchemaDecodeSpec item = specs.at(array.size(), value);
        array.push_back(fields::decode_query_value(value, item.spec,
                                                   fields::QueryStyleContext{fields::QueryStyle::Form, true},
                                                   *item.schema, schema, readings));
    }
    return array;
}

const std::vector<fields::MultipartPart>* get_multipart_parts(FormPartCache& cache, std::string_view body,
                                                              std::string_view boundary) {
    // Only the first caller parses. Later callers get the kept parts, or nullptr at once when the
    // parse failed.
    if (cache.state == FormPartCache::State::NotParsed) {
        if (auto parts = fields::parse_multipart(body, boundary)) {
            cache.parts = std::move(*parts);
            cache.state = FormPartCache::State::Parsed;
        } else {
            cache.state = FormPartCache::State::Failed;
        }
    }
    return cache.state == FormPartCache::State::Parsed ? &cache.parts : nullptr;
}

// Keeps every value of `name` in body order, duplicates included; the result is empty when the
// field is absent.
std::vector<std::string> collect_form_field_values(std::string_view body, std::string_view name) {
    std::vector<std::string> values;
    for (auto& [key, value] : fields::parse_form_urlencoded(body))
        if (key == name) values.push_back(std::move(value));
    return values;
}

void trace_swagger2_parameter(const PathParams& path_params, const http::RequestRecord& request,
                              const ParsedQuery& query, FormPartCache& form_parts, model::ParameterTarget& target,
                              const ParameterNameMap* names, double time, CallStepPool& pool) {
    // A parameter without a schema is neither traced nor counted.
    if (!target.schema) return;
    const Value& schema = *target.schema;
    const DecodeSpec spec = target_decode_spec(target);
    const CollectionFormat format = format_of(target);
    // What the schema names is gathered once for it and charged to this call, as on every other road.
    CompiledNamePatterns numbers(target.validator.get(), pool);
    zavova::Readings readings;
    readings.match_names_by(&numbers);
    ValueCandidates candidates;
    switch (target.location) {
        case ParameterLocation::Path: {
            const std::optional<std::string_view> raw = path_param_value(path_params, target.name, names);
            if (!raw) return;
            // Path text is percent-decoded before any splitting or typing.
            decode_swagger2_value(percent_decode(*raw, false), spec, format, schema, candidates,
                                  fields::ListItems::Exact, &readings);
            break;
        }
        case ParameterLocation::Query: {
            const std::vector<std::string>* values = query.find(target.name);
            // An absent query parameter returns before any hit is counted.
            if (values == nullptr) return;
            if (multi_array(target)) {
                candidates.push_back(decode_swagger2_multi_values(*values, schema, &readings));
            } else {
                // Without multi, only the first occurrence is read.
                decode_swagger2_item_value(values->front(), spec, format, schema, candidates, &readings);
            }
            break;
        }
        case ParameterLocation::Header: {
            const std::optional<std::string_view> raw = http::find_header_ignore_case(request.headers, target.name);
            if (!raw) return;
            // The header name is matched ignoring case.
            decode_swagger2_value(*raw, spec, format, schema, candidates, fields::ListItems::Header, &readings);
            break;
        }
        case ParameterLocation::Body: {
            const std::optional<std::string_view> content_type =
                http::find_header_ignore_case(request.headers, "content-type");
            if (!request.body || !content_type) return;
            zavova::CoverageHolder& holder = target.holder;
            // Taken before the trace, so that mark_covered_at can tell whether this body completed
            // the coverage.
            const bool was_covered = holder.state && holder.state->all_covered;
            // Tracing needs a parsable media type, a validator and a coverage state; the hit below
            // is counted even when one of them is missing.
            if (auto media = http::parse_media_type(*content_type); media && target.validator && holder.state) {
                const BodyTarget body{target.validator.get(), &holder,
                                      target.schema.get(),    &target.field_specs,
                                      target.xml_hints.get(), &target.part_media_types};
                trace_body_by_media_type(*request.body, *media, body, time, pool);
            }
            // An undecodable body was still sent: it counts.
            holder.hits += 1;
            // Records the covered-at time when coverage is now complete, following the rules in
            // times.hpp.
            mark_covered_at(holder, was_covered, time);
            return;
        }
        case ParameterLocation::FormData: {
            const std::optional<std::string_view> content_type =
                http::find_header_ignore_case(request.headers, "content-type");
            if (!request.body || !content_type) return;
            const auto media = http::parse_media_type(*content_type);
            if (!media) return;
            const auto [type, subtype] = http::split_media_type(*media);
            if (type == "multipart") {
                const std::string* boundary = media->parameter("boundary");
                // A multipart body without a boundary parameter cannot be split, so the parameter
                // is skipped.
                if (boundary == nullptr) return;
                const std::vector<fields::MultipartPart>* parts =
                    get_multipart_parts(form_parts, *request.body, *boundary);
                if (parts == nullptr) return;
                if (multi_array(target)) {
                    std::vector<std::string> values;
                    for (const fields::MultipartPart& part : *parts)
                        if (part.name == target.name) values.push_back(deririrore::value::utf8_lossy(part.body));
                    // No part with this name means no candidate and no hit.
                    if (values.empty()) return;
                    candidates.push_back(decode_swagger2_multi_values(values, schema, &readings));
                } else {
                    const fields::MultipartPart* found = nullptr;
                    // Only the first part with the parameter's name is read.
                    for (const fields::MultipartPart& part : *parts) {
                        if (part.name == target.name) {
                            found = &part;
                            break;
                        }
                    }
                    if (found == nullptr) return;
                    candidates.push_back(fields::decode_collection_value(deririrore::value::utf8_lossy(found->body),
                                                                         spec, format, schema, schema, &readings));
                    trace_file_pass(target, time);
                }
            } else if (type == "application" && subtype == "x-www-form-urlencoded") {
                if (multi_array(target)) {
                    // Repeated fields of a multi array become one array candidate.
                    const std::vector<std::string> values = collect_form_field_values(*request.body, target.name);
                    if (values.empty()) return;
                    candidates.push_back(decode_swagger2_multi_values(values, schema, &readings));
                } else {
                    const std::vector<std::string> values = collect_form_field_values(*request.body, target.name);
                    if (values.empty()) return;
                    // Only the first occurrence is decoded, with multi leaving the text whole.
                    decode_swagger2_item_value(values.front(), spec, format, schema, candidates, &readings);
                    trace_file_pass(target, time);
                }
            } else {
                // formData sent as any other media type is neither traced nor counted.
                return;
            }
            break;
        }
        default:
            return;
    }
    // Every candidate collected above is traced in one call, charged to the pool together with the
    // cut name patterns.
    trace_candidates(target, candidates, time, pool, numbers.cut());
}

}  // namespace vantorel::recorders
