/*
 * Reads the operations of one path item into a MethodMap. Each method key gets a record from
 * insert_operation_slot, and the record is filled with fields, parameters, request body and
 * responses through the OperationServices. Problems are gathered per operation and flushed once
 * with the method and path template. OpenAPI 3 operations read `requestBody` and
 * `additionalOperations`. Swagger 2.0 operations instead derive body media types from `consumes`,
 * keeping them on the context only while parameters are read, and pass `produces` to the
 * responses. A `$ref` path item is resolved and its members extracted under a scope guard. Only
 * the first record per method is kept, so operations met earlier win.
 */
#include "vantorel/model/operations.hpp"

#include <string>
#include <utility>

#include "http/media_type.hpp"
#include "vantorel/model/parameters.hpp"
#include "vantorel/model/reference_resolution.hpp"
#include "vantorel/model/responses.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::model {

namespace {

// Null for a non-object, so callers can probe any value without checking its kind first.
const Value* member(const Value& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

// The record's operationId, tags and deprecated flag; only a deprecated that is no boolean is a
// problem.
void read_operation_fields(OperationRecord& record, const Value& operation, OperationProblems& problems) {
    // An operationId or tag of another type is ignored without a problem; only `deprecated`
    // reports one.
    if (const Value* id = member(operation, "operationId"); id != nullptr && id->is_string()) {
        record.operation_id = id->as_string();
    }
    if (const Value* tags = member(operation, "tags"); tags != nullptr && tags->is_array()) {
        for (const Value& tag : tags->as_array()) {
            if (tag.is_string()) record.tags.push_back(tag.as_string());
        }
    }
    if (const Value* deprecated = member(operation, "deprecated")) {
        if (deprecated->is_bool())
            record.deprecated = deprecated->as_bool();
        else
            problems.emplace_back(std::nullopt, SpecProblem::unexpected_type("deprecated", JsonType::Boolean));
    }
}

// A form-style, exploded query parameter with no non-JSON content, bit 64 of `types` set and a
// schema. query_parameter_names gives such a parameter its schema's property names as query names.
bool is_form_exploded_object_query(const ParameterTarget& target) {
    return target.tag == kQueryTag && target.style == static_cast<std::uint8_t>(QueryStyle::Form) && target.explode &&
           target.non_json_content == ContentSource::Unset && (target.types & 64) != 0 && target.schema != nullptr;
}

// Follows local `$ref`s from the schema's own root, so a referenced object schema counts as an
// object. Needs a non-null `schema`, which is_form_exploded_object_query checks before either
// caller gets here.
const Value& followed_schema(const ParameterTarget& target) {
    return *zavova::follow_local_refs(*target.schema, *target.schema).node;
}

bool is_deep_object_query(const ParameterTarget& target) {
    return target.tag == kQueryTag && target.style == static_cast<std::uint8_t>(QueryStyle::DeepObject);
}

// Fills each excluding parameter's `excluded_query_names` with the names other query parameters
// claim. Example: a form-exploded object "q" beside a plain "page" gets ["page"]. A deepObject
// "filter" keeps only names like "filter[status]", not "page". The early return skips building the
// name table when no parameter can exclude anything.
void link_query_object_exclusions(OperationRecord& record) {
    bool any = false;
    for (ParameterTarget& target : record.parameters)
        any = any || query_object_exclusions(target) != nullptr || is_deep_object_query(target);
    if (!any) return;
    const auto names = query_parameter_names(record.parameters);
    for (std::size_t i = 0; i < record.parameters.size(); ++i) {
        ParameterTarget& target = record.parameters[i];
        std::vector<std::string>* excluded = query_object_exclusions(target);
        // A deepObject parameter leaves the bracketed names another parameter declares exactly
        // ("filter[status]" beside "filter") to that parameter.
        const bool deep = excluded == nullptr && is_deep_object_query(target);
        if (deep) excluded = &target.excluded_query_names;
        if (excluded == nullptr) continue;
        // Cleared first, so computing the links again gives the same list rather than duplicates.
        excluded->clear();
        const std::string prefix = target.name + "[";
        for (const auto& [index, list] : names) {
            // A parameter's own names never exclude themselves.
            if (index == i) continue;
            for (const std::string& name : list)
                if (!deep || (name.starts_with(prefix) && name.back() == ']')) excluded->push_back(name);
        }
    }
}

// A `$ref` request body is resolved, and the guard is made before any branch, so each outcome runs
// under it. A failed resolution or a non-object target is recorded at the RequestBody position. A
// missing or non-object `requestBody` is skipped without a problem.
void extract_request_body(ReferenceContext& context, OperationRecord& record, const Value& operation,
                          OperationProblems& problems, const OperationServices& services) {
    const Value* body = member(operation, "requestBody");
    if (body == nullptr || !body->is_object()) return;
    const Value* ref = body->find("$ref");
    if (ref == nullptr) {
        build_request_body_targets(context, record, *body, problems, services);
        return;
    }
    auto target = enter_reference(context, *ref, true, [](ReferenceContext& c, const Value& r, SharedDocument& s) {
        return resolve_reference(c, r, s);
    });
    ReferenceScopeGuard guard(context);
    if (!target) {
        problems.emplace_back(positions::RequestBody{}, std::move(target.error()));
    } else if (!(*target)->is_object()) {
        problems.emplace_back(positions::RequestBody{}, SpecProblem::unexpected_type("$ref", JsonType::Object));
    } else {
        build_request_body_targets(context, record, **target, problems, services);
    }
}

// An empty span for an absent or non-array value, so loops over it run zero times.
std::span<const Value> array_items(const Value* value) {
    if (value == nullptr || !value->is_array()) return {};
    return value->as_array();
}

// The consumed media types of a Swagger 2.0 operation: the body media type and, when every
// element is a form, multipart, text or XML type, the first of them as the non-JSON one. An
// element that does not read as a media type could never match a request: it is said, and the
// body takes the first one that reads.
std::pair<std::string, std::optional<std::string>> consumed_media_types(const Value& operation, const Value* root,
                                                                        OperationProblems& problems) {
    // The operation's `consumes` is used only when it is an array; otherwise the root's is used,
    // and there is none when `root` is null.
    const Value* consumes = member(operation, "consumes");
    if (consumes == nullptr || !consumes->is_array()) consumes = root != nullptr ? member(*root, "consumes") : nullptr;
    std::span<const Value> list = array_items(consumes);
    std::string body = "application/json";
    bool body_found = false;
    // Example: ["bad type", "text/plain"] records one problem and the body becomes "text/plain".
    // Non-string elements are skipped silently, and with no readable element the body stays
    // "application/json".
    for (const Value& element : list) {
        if (!element.is_string()) continue;
        if (!http::parse_media_type(element.as_string())) {
            problems.emplace_back(std::nullopt, SpecProblem::unexpected_value(element, "consumes"));
            continue;
        }
        if (!body_found) body = element.as_string();
        body_found = true;
    }
    std::optional<std::string> non_json;
    // Example: ["application/x-www-form-urlencoded", "multipart/form-data"] gives the urlencoded
    // type as non-JSON. A single non-string or other element leaves it empty.
    if (!list.empty()) {
        bool all = true;
        for (const Value& element : list) {
            if (!element.is_string()) {
                all = false;
                break;
            }
            const std::string& t = element.as_string();
            if (!(t == "application/x-www-form-urlencoded" || t.starts_with("multipart/") ||
                  http::is_text_media_type(t) || http::is_xml_media_type(t))) {
                all = false;
                break;
            }
        }
        if (all) non_json = list.front().as_string();
    }
    return {std::move(body), std::move(non_json)};
}

std::vector<http::MediaType> produced_media_types(const Value& operation, const Value* root,
                                                  OperationProblems& problems) {
    // Unlike `consumes`, an operation `produces` that is present but not an array does not fall
    // back to the root's. It records a problem and yields no media types.
    const Value* produces = member(operation, "produces");
    if (produces == nullptr && root != nullptr) produces = member(*root, "produces");
    std::vector<http::MediaType> produced;
    // Absent on both the operation and the root: "application/json" alone.
    if (produces == nullptr) {
        produced.push_back(*http::parse_media_type("application/json"));
        return produced;
    }
    if (!produces->is_array()) {
        problems.emplace_back(std::nullopt, SpecProblem::unexpected_type("produces", JsonType::Array));
        return produced;
    }
    for (const Value& element : produces->as_array()) {
        if (!element.is_string()) {
            problems.emplace_back(std::nullopt, SpecProblem::unexpected_value(element, "produces"));
            continue;
        }
        auto parsed = http::parse_media_type(element.as_string());
        if (!parsed) {
            problems.emplace_back(std::nullopt, SpecProblem::unexpected_value(element, "produces"));
            continue;
        }
        // A repeated essence is kept once, at its first position.
        bool seen = false;
        // Parsed essences are lower case already, so byte equality is equality ignoring case.
        for (const http::MediaType& p : produced) seen = seen || p.essence() == parsed->essence();
        if (!seen) produced.push_back(std::move(*parsed));
    }
    return produced;
}

}  // namespace

// Non-null only for a form-exploded query parameter whose followed schema is an object. The
// pointer is the target's own list, so callers fill it in place.
std::vector<std::string>* query_object_exclusions(ParameterTarget& target) {
    if (!is_form_exploded_object_query(target)) return nullptr;
    if (!followed_schema(target).is_object()) return nullptr;
    return &target.excluded_query_names;
}

// One entry per query parameter, keyed by its index in `targets`; other parameters get none. Each
// entry holds the parameter's name, plus "name[" for a deepObject. For a form-exploded object
// parameter it also holds the property names of its followed schema.
std::vector<std::pair<std::size_t, std::vector<std::string>>> query_parameter_names(
    const std::vector<ParameterTarget>& targets) {
    std::vector<std::pair<std::size_t, std::vector<std::string>>> out;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const ParameterTarget& target = targets[i];
        if (target.tag != kQueryTag) continue;
        std::vector<std::string> names{target.name};
        // Only a deepObject parameter reads the bracketed names that begin with its own.
        if (target.style == static_cast<std::uint8_t>(QueryStyle::DeepObject)) names.push_back(target.name + "[");
        if (is_form_exploded_object_query(target)) {
            const Value& schema = followed_schema(target);
            if (const Value* properties = member(schema, "properties");
                properties != nullptr && properties->is_object()) {
                for (const auto& [key, value] : properties->as_object()) names.push_back(key);
            }
        }
        out.emplace_back(i, std::move(names));
    }
    return out;
}

// Path-item parameters are added before the operation's own. Unplaced path parameters are dropped
// and the querystring check runs before the query links are computed. Template path parameters are
// added after the links.
void extract_operation_v3(MethodMap& methods, std::string_view method_key, std::string_view path_template,
                          const Value& operation, ReferenceContext& context, std::span<const Value> path_parameters,
                          const OperationServices& services) {
    const http::HttpMethod method = http::parse_method_name(method_key);
    // Members that are no method, such as "summary", end here with no record and no problem.
    if (method == http::HttpMethod::None) return;
    OperationRecord* record = insert_operation_slot(methods, method, path_template, context.problems);
    if (record == nullptr) return;
    OperationProblems problems;
    read_operation_fields(*record, operation, problems);
    add_parameter_list(context, *record, path_parameters, problems, services);
    add_operation_parameters(context, *record, operation, problems, services);
    drop_unplaced_path_parameters(*record, path_template, problems);
    check_querystring_parameters(*record, problems);
    link_query_object_exclusions(*record);
    add_template_path_parameters(context, *record, path_template, services);
    extract_request_body(context, *record, operation, problems, services);
    extract_operation_responses(context, *record, operation, problems, false, {}, services);
    flush_operation_problems(context, method, path_template, problems);
}

void extract_operation_v2(MethodMap& methods, std::string_view method_key, std::string_view path_template,
                          const Value& operation, ReferenceContext& context, std::span<const Value> path_parameters,
                          const OperationServices& services) {
    const http::HttpMethod method = http::parse_method_name(method_key);
    if (method == http::HttpMethod::None) return;
    OperationRecord* record = insert_operation_slot(methods, method, path_template, context.problems);
    if (record == nullptr) return;
    OperationProblems problems;
    read_operation_fields(*record, operation, problems);
    // The consumed media types stay on the context only while this operation's parameters are
    // read. They are reset to the JSON default below, so template path parameters and later
    // operations never see them.
    auto [body, non_json] = consumed_media_types(operation, context.document, problems);
    context.body_media_type = std::move(body);
    context.non_json_body_media_type = std::move(non_json);
    add_parameter_list(context, *record, path_parameters, problems, services);
    add_operation_parameters(context, *record, operation, problems, services);
    // An absent document or a missing or non-string `basePath` passes an empty string to
    // drop_unplaced_path_parameters.
    const Value* base_path = context.document != nullptr ? context.document->find("basePath") : nullptr;
    drop_unplaced_path_parameters(*record, path_template, problems,
                                  base_path != nullptr && base_path->is_string() ? base_path->as_string() : "");
    context.non_json_body_media_type.reset();
    context.body_media_type = "application/json";
    add_template_path_parameters(context, *record, path_template, services);
    // Without a `responses` member no responses are extracted, and `produces` is not read, so its
    // problems are not reported either.
    if (member(operation, "responses") != nullptr) {
        const auto produced = produced_media_types(operation, context.document, problems);
        extract_operation_responses(context, *record, operation, problems, true, produced, services);
    }
    flush_operation_problems(context, method, path_template, problems);
}

// Each key whose method parses and has no record yet is extracted as an OpenAPI 3 operation; a
// non-object value there is skipped silently. A key naming no method, or a method already present,
// is recorded as a problem carrying the parsed method as a byte.
void extract_additional_operations(MethodMap& methods, std::string_view path_template, const Value& path_item,
                                   ReferenceContext& context, std::span<const Value> path_parameters,
                                   const OperationServices& services) {
    const Value* additional = member(path_item, "additionalOperations");
    if (additional == nullptr || !additional->is_object()) return;
    for (const auto& [key, value] : additional->as_object()) {
        const http::HttpMethod method = http::parse_method_name(key);
        if (method != http::HttpMethod::None && get_operation(methods, method) == nullptr) {
            if (value.is_object()) {
                extract_operation_v3(methods, key, path_template, value, context, path_parameters, services);
            }
            continue;
        }
        context.problems.push_back(ProblemEntry{std::string(path_template), std::nullopt,
                                                SpecProblem::unexpected_value_text(key, "additionalOperations"),
                                                static_cast<std::uint8_t>(method)});
    }
}

// A referenced path item's own `parameters` replace the referencing item's entirely. A non-array
// own `parameters` yields none at all.
std::span<const Value> path_item_parameters(const Value& referenced, std::span<const Value> referencing) {
    if (const Value* own = member(referenced, "parameters")) return array_items(own);
    return referencing;
}

void extract_path_item(MethodMap& methods, std::string_view path_template, const Value& path_item,
                       ReferenceContext& context, const OperationServices& services) {
    // The parameters span and the extract function are fixed once for all members of the item.
    if (!path_item.is_object()) return;
    const bool swagger = context.version == SpecVersion::Swagger20;
    auto extract = swagger ? &extract_operation_v2 : &extract_operation_v3;
    const std::span<const Value> parameters = array_items(path_item.find("parameters"));
    for (const auto& [name, value] : path_item.as_object()) {
        if (name != "$ref") {
            // A non-object member, such as a string description, is skipped.
            if (value.is_object()) extract(methods, name, path_template, value, context, parameters, services);
            continue;
        }
        auto target = enter_reference(context, value, true, [](ReferenceContext& c, const Value& r, SharedDocument& s) {
            return resolve_reference(c, r, s);
        });
        ReferenceScopeGuard guard(context);
        if (!target) {
            // Recorded, not dropped: a path item whose operations all vanish needs a reason.
            context.problems.push_back(
                ProblemEntry{std::string(path_template), std::nullopt, std::move(target.error()), 0});
            continue;
        }
        const Value& referenced = **target;
        // A non-object target is skipped with no problem.
        if (!referenced.is_object()) continue;
        const std::span<const Value> own = path_item_parameters(referenced, parameters);
        for (const auto& [name2, value2] : referenced.as_object()) {
            extract(methods, name2, path_template, value2, context, own, services);
        }
        // The referenced item's `additionalOperations` are read while its scope guard is alive.
        // The path item's own are read after the loop, so methods taken by regular members of both
        // come first.
        if (!swagger) extract_additional_operations(methods, path_template, referenced, context, own, services);
    }
    if (!swagger) extract_additional_operations(methods, path_template, path_item, context, parameters, services);
}

}  // namespace vantorel::model
