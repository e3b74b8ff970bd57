/*
 * Turns an operation's parameter objects and request-body `content` entries into measured
 * ParameterTarget records. build_parameter_targets checks a parameter's `name`, `in` and boolean
 * flags, then hands it to the OpenAPI 3 builder (build_v3) or the Swagger 2.0 builder (build_v2).
 * Both builders pass the schema through prepare_schema, which either finds an equal schema already
 * measured or hydrates it, and then through measured_target, which compiles, measures and stores
 * it. add_parameter_list and build_request_body_targets follow `$ref`s and collect failures as
 * position and problem pairs in OperationProblems, and add_parameter_target lets a later target
 * replace an earlier one with the same location and name. The path-template helpers line up path
 * targets with the template, and flush_operation_problems moves the collected problems into the
 * context, tagged with the path and the method.
 */
#include "vantorel/model/parameters.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "deririrore/value/json.hpp"
#include "http/media_type.hpp"
#include "vantorel/model/reference_resolution.hpp"
#include "vantorel/model/target_builders.hpp"
#include "xml/hints.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::model {

namespace {

using deririrore::make_unexpected;

// The allowed `in` values named in the problem for an unknown location. Only OpenAPI 3.2 accepts
// "querystring" (build_v3), so the list without it serves the other OpenAPI 3 versions.
constexpr std::array<std::string_view, 4> kInV3 = {"query", "header", "path", "cookie"};
constexpr std::array<std::string_view, 5> kInV32 = {"query", "header", "path", "cookie", "querystring"};
constexpr std::array<std::string_view, 5> kInV2 = {"query", "header", "path", "formData", "body"};
// read_choice returns an index that is cast straight to PathStyle, QueryStyle or CollectionFormat,
// so each list must keep its enum's numbering.
constexpr std::array<std::string_view, 3> kPathStyles = {"simple", "label", "matrix"};
constexpr std::array<std::string_view, 4> kQueryStyles = {"form", "spaceDelimited", "pipeDelimited", "deepObject"};
constexpr std::array<std::string_view, 5> kCollectionFormats = {"csv", "ssv", "tsv", "pipes", "multi"};
// "multi" is left out for headers and path parameters; it is the last CollectionFormat, so the
// indexes of the other four still match the enum.
constexpr std::array<std::string_view, 4> kHeaderCollectionFormats = {"csv", "ssv", "tsv", "pipes"};

// Copied from a Swagger 2.0 query, path or header parameter into its schema, in this order.
constexpr std::array<std::string_view, 16> kKeywordsH = {
    "type",      "format",  "items",    "maximum",  "exclusiveMaximum", "minimum", "exclusiveMinimum", "maxLength",
    "minLength", "pattern", "maxItems", "minItems", "uniqueItems",      "enum",    "multipleOf",       "x-nullable"};
// The same for formData, with `collectionFormat` in place of `type`.
constexpr std::array<std::string_view, 16> kKeywordsF = {
    "format",           "items",     "collectionFormat", "maximum",   "exclusiveMaximum", "minimum",
    "exclusiveMinimum", "maxLength", "minLength",        "pattern",   "maxItems",         "minItems",
    "uniqueItems",      "enum",      "multipleOf",       "x-nullable"};

// describe_parameter_position casts the index found here to ParameterLocation, so this order has
// to follow that enum's numbering.
constexpr std::array<std::string_view, 7> kLocationNames = {"path", "query",    "header",     "cookie",
                                                            "body", "formData", "querystring"};

// Swagger 2.0 and OpenAPI 3.0 schemas compile as draft 4. add_template_path_parameters uses draft
// 2020-12 for the later versions.
bool is_draft4_version(SpecVersion v) noexcept { return v == SpecVersion::Swagger20 || v == SpecVersion::OpenApi30; }

// Response and every recipe numbered at or after MediaText count as bodies: they compile with the
// body flag set and skip the text-decoding type mask.
bool is_body_recipe(TargetRecipe recipe) noexcept {
    return recipe == TargetRecipe::Response || recipe >= TargetRecipe::MediaText;
}

// A schema on its way to a target: measured already for an equal one, or hydrated now.
struct PendingSchema {
    // Set only when services carry shared measures, so an empty key also tells measured_target not
    // to store its result.
    std::string key;  // empty when the build shares no measures
    // When this is set, `hydrated` and `draft` are left at their defaults and measured_target
    // copies everything from it instead.
    const SharedMeasure* shared = nullptr;
    Value hydrated;
    Draft draft = Draft::Draft4;
    bool xml_hints = false;  // learn XML hints from the hydrated schema before it is compiled
};

// A body of this media type (or range) may arrive as XML, and then decodes with the schema's hints.
bool may_carry_xml(std::string_view media_type) {
    // A key that does not parse never gets hints.
    const auto parsed = http::parse_media_type(media_type);
    if (!parsed) return false;
    const auto [type, subtype] = http::split_media_type(*parsed);
    return type == "*" || subtype == "*" || subtype == "xml" || subtype.ends_with("+xml");
}

// The schema's text, the kind of target, what else shapes the schema, and the scope it is
// hydrated in (loaded files live as long as the build, so their addresses name them).
std::string measure_key(const ReferenceContext& context, const Value& source, TargetRecipe recipe,
                        std::string_view variant) {
    // The key is binary and may hold NUL bytes; it is only compared for equality. For example, the
    // same `{"type":"string"}` gives two different keys as a Path recipe and as a Parameter
    // recipe, and two more in two different loaded files.
    std::string key = deririrore::value::to_json(source);
    key += '\0';
    key += static_cast<char>(recipe);
    key += variant;
    key += '\0';
    const void* scope = context.current_scope.get();
    // The raw bytes of the scope pointer are appended, so the key's length depends on the pointer
    // width.
    key.append(reinterpret_cast<const char*>(&scope), sizeof scope);
    return key;
}

// Hydrates `source` in the current scope unless an equal one was measured for the same kind of
// target; `fixed_draft` for Swagger 2.0, whose schemas are all draft 4; `form_type` is the "type"
// a Swagger 2.0 formData parameter puts into its hydrated schema; `xml_hints` for a body whose
// media type may carry XML.
Result<PendingSchema, SpecProblem> prepare_schema(ReferenceContext& context, const OperationServices& services,
                                                  Value source, TargetRecipe recipe,
                                                  std::optional<Draft> fixed_draft = std::nullopt,
                                                  const Value* form_type = nullptr, bool xml_hints = false) {
    PendingSchema pending;
    pending.xml_hints = xml_hints;
    // Without shared measures there is no lookup and no key, and every schema is hydrated and
    // compiled on its own.
    if (services.shared_measures) {
        // The formData type is not among kKeywordsF, so it goes into the variant. Without it, a
        // "file" field and a "string" field with otherwise equal keywords would share one measure.
        std::string variant = form_type != nullptr ? deririrore::value::to_json(*form_type) : std::string();
        // The XML flag is part of the variant too, because a target built with hints stores them
        // in the shared measure.
        if (xml_hints) variant += "\x01xml";
        pending.key = measure_key(context, source, recipe, variant);
        pending.shared = services.shared_measures->find(pending.key);
        // On a hit, hydration is skipped. A later insert under the same key never runs, because
        // measured_target sees `shared` first.
        if (pending.shared != nullptr) return pending;
    }
    auto hydrated = hydrate_in_scope(services, context, std::move(source));
    // A hydration failure, such as an unresolvable `$ref` inside the schema, becomes the target's
    // problem.
    if (!hydrated) return make_unexpected(std::move(hydrated.error()));
    if (form_type != nullptr) {
        // The hydrated form of a schema built as an object is an object.
        if (!hydrated->is_object()) throw std::logic_error("Schema is an object");
        // Set after hydration, so the formData type is present in the hydrated schema that the
        // draft is read from and that gets compiled.
        hydrated->insert_or_assign("type", *form_type);
    }
    // Swagger 2.0 callers fix draft 4; the other callers let services.draft choose from the
    // hydrated schema.
    pending.draft = fixed_draft ? *fixed_draft : services.draft(context, *hydrated);
    pending.hydrated = std::move(*hydrated);
    return pending;
}

// Compiles and measures one parameter or body schema into a target of the given form.
Result<ParameterTarget, SpecProblem> measured_target(std::int64_t tag, ParameterLocation location, std::string name,
                                                     PendingSchema pending, TargetRecipe recipe,
                                                     const OperationServices& services) {
    ParameterTarget target;
    target.tag = tag;
    target.location = location;
    target.name = std::move(name);
    // A shared hit takes the earlier equal build's schema, validator, holder, draft, type mask and
    // hints. The caller still sets style, explode and the other per-parameter fields afterwards.
    if (const SharedMeasure* shared = pending.shared) {
        target.draft = shared->draft;
        target.types = shared->types;
        target.digit_strings = shared->digit_strings;
        target.schema = shared->schema;
        target.validator = shared->validator;
        target.holder = shared->holder;
        target.xml_hints = shared->xml_hints;
        return target;
    }
    Value schema = std::move(pending.hydrated);
    const Draft draft = pending.draft;
    target.draft = draft;
    // A Swagger 2.0 file field compiles without its "file" type, which no draft knows, and keeps it
    // for its two file entries.
    const Value* type = recipe == TargetRecipe::FormData && schema.is_object() ? schema.find("type") : nullptr;
    // Only a formData recipe can turn into a file field, and only when `type` is the text "file".
    const bool file = type != nullptr && type->is_string() && type->as_string() == "file";
    if (file) {
        // Erased before the XML hints and before compiling, so that neither sees the "file" type.
        schema.erase("type");
        recipe = TargetRecipe::FormDataFile;
    }
    if (pending.xml_hints) target.xml_hints = std::make_shared<const xml::XmlHints>(xml::xml_hints_from_schema(schema));
    // The compilation adapts the schema in place; the target keeps and measures what it compiled.
    auto compiled = services.compile(schema, draft, "readOnly", is_body_recipe(recipe));
    if (!compiled) return make_unexpected(std::move(compiled.error()));
    std::shared_ptr<const Value> shared = std::move(compiled->schema);
    // A null compiled schema means the target keeps its own schema. For a file field, a copy gets
    // `"type":"file"` back; for example `{"type":"file"}` compiles as `{}` and is stored as
    // `{"type":"file"}`.
    if (shared == nullptr || file) {
        Value own = shared != nullptr ? Value(*shared) : std::move(schema);
        if (file && own.is_object()) own.insert_or_assign("type", Value::string("file"));
        shared = std::make_shared<const Value>(std::move(own));
    }
    // How a parameter's text decodes, read from what was compiled, so that a schema the compiler
    // refuses is reported as such; a body decodes by its media type instead.
    if (!is_body_recipe(recipe)) {
        // The mask is read from the stored schema, so a file field's "file" type takes part. A
        // mask that cannot be computed is reported against `type`, with text as the expected type.
        auto types = zavova::compute_schema_type_mask(*shared, *shared);
        if (!types) return make_unexpected(SpecProblem::unexpected_type("type", JsonType::String));
        target.types = *types;
        target.digit_strings = zavova::expects_digit_strings(*shared, *shared);
    }
    // The holder is measured from the schema the target keeps, under the recipe, which may now be
    // FormDataFile.
    target.holder = services.measure(shared, draft, *compiled, recipe);
    target.validator = std::move(compiled->validator);
    target.schema = std::move(shared);
    // Inserted with the fields that a later shared hit copies back in measured_target.
    if (!pending.key.empty()) {
        services.shared_measures->insert(
            std::move(pending.key), SharedMeasure{target.schema, target.validator, target.holder, draft, target.types,
                                                  target.digit_strings, target.xml_hints});
    }
    return target;
}

// An absent flag passes; only a value that is not a boolean is a problem.
std::optional<SpecProblem> check_flag(const Value& parameter, std::string_view field) {
    const Value* v = parameter.find(field);
    if (v != nullptr && !v->is_bool()) return SpecProblem::unexpected_type(field, JsonType::Boolean);
    return std::nullopt;
}

// Absent or non-boolean values give `fallback`. The checked fields have already been rejected by
// build_parameter_targets when they are not booleans.
bool flag(const Value& parameter, std::string_view field, bool fallback) {
    const Value* v = parameter.find(field);
    return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

// The index of the member's text among `allowed`; a member that is absent or no text leaves the
// first (the default) in place, so that such a mistake never costs the parameter its target.
template <std::size_t N>
Result<std::size_t, SpecProblem> read_choice(const Value& parameter, std::string_view field,
                                             const std::array<std::string_view, N>& allowed) {
    // Examples with kPathStyles: "matrix" gives 2, a missing `style` or `"style": 5` gives 0
    // (simple), and "bogus" is an unexpected_value problem that lists the allowed texts.
    const Value* v = parameter.find(field);
    if (v == nullptr || !v->is_string()) return std::size_t{0};
    for (std::size_t i = 0; i < N; ++i) {
        if (v->as_string() == allowed[i]) return i;
    }
    return make_unexpected(SpecProblem::unexpected_value(*v, field, allowed));
}

// Only the listed keywords present on the parameter are copied, in the list's order. Anything else
// on the parameter, such as `name` or `description`, stays out of the schema.
Value parameter_schema_v2(const Value& parameter, std::span<const std::string_view> keywords) {
    deririrore::value::ObjectBuilder schema;
    for (std::string_view keyword : keywords) {
        if (const Value* v = parameter.find(keyword)) schema.add(std::string(keyword), *v);
    }
    Value built = std::move(schema).build();
    move_array_enum_into_items(built);
    return built;
}

// The single entry of a parameter's `content`: its key, its media type object (a `$ref` there is
// followed in the current scope, which is not entered) and how a value under the key decodes.
struct ContentEntry {
    // Points into the `content` object, so it lives only as long as that object.
    std::string_view key;
    // After a `$ref` this is the resolved media type object, not the member in `content`.
    const Value* media = nullptr;
    // Stays Other for every key that is not a JSON media type.
    ContentSource source = ContentSource::Other;
};

Result<ContentEntry, SpecProblem> single_content_entry(ReferenceContext& context, const Value& content) {
    // Zero entries and two or more entries are both problems. For `{"application/json":…,
    // "text/plain":…}` the text is "application/json, text/plain", and for `{}` it is "{}".
    if (content.size() != 1) {
        std::string keys;
        for (const auto& member : content.as_object()) {
            if (!keys.empty()) keys += ", ";
            keys += member.key;
        }
        return make_unexpected(SpecProblem::unexpected_value_text(keys.empty() ? "{}" : keys, "content"));
    }
    const auto& only = content.as_object().front();
    // A key that is not a media type tells no way to read the value: said, not measured.
    if (!http::parse_media_type(only.key))
        return make_unexpected(SpecProblem::unexpected_value_text(only.key, "content"));
    ContentEntry entry{only.key, &only.value};
    // The `$ref` is resolved without entering its scope, so no scope guard is needed here.
    if (const Value* ref = entry.media->is_object() ? entry.media->find("$ref") : nullptr) {
        auto resolved = resolve_in_current_scope(context, *ref);
        if (!resolved) return make_unexpected(std::move(resolved.error()));
        entry.media = resolved->first;
    }
    // The key was already checked to parse above; this second parse only classifies it as JSON or
    // not.
    if (auto parsed = http::parse_media_type(entry.key)) {
        auto [type, subtype] = http::split_media_type(*parsed);
        if (http::is_json_media_type(type, subtype)) entry.source = ContentSource::Json;
    }
    return entry;
}

// The media type object's `schema`, or the empty schema when it has none.
Value content_schema(const ContentEntry& entry) {
    // A media type object that is not an object, or that has no `schema`, gives `{}`, which admits
    // any value.
    const Value* schema = entry.media->is_object() ? entry.media->find("schema") : nullptr;
    return schema != nullptr ? *schema : Value::object();
}

Result<ParameterTarget, SpecProblem> build_v3(ReferenceContext& context, const Value& parameter, std::string name,
                                              std::string_view in, const OperationServices& services) {
    // In OpenAPI 3.0 and 3.1, "querystring" falls through to the unknown-location problem below.
    if (in == "querystring" && context.version == SpecVersion::OpenApi32) {
        // The whole query is one value of the `content` media type; a `schema` beside it is not read.
        const Value* content = parameter.find("content");
        if (content == nullptr || !content->is_object()) return make_unexpected(SpecProblem::missing_field("content"));
        auto entry = single_content_entry(context, *content);
        if (!entry) return make_unexpected(std::move(entry.error()));
        // The recipe comes from the media type key and is part of the measure key, so the same
        // schema under two media types is measured twice.
        const TargetRecipe recipe = media_type_recipe(entry->key);
        auto pending = prepare_schema(context, services, content_schema(*entry), recipe, std::nullopt, nullptr,
                                      may_carry_xml(entry->key));
        if (!pending) return make_unexpected(std::move(pending.error()));
        auto target = measured_target(kQuerystringTag, ParameterLocation::Querystring, std::move(name),
                                      std::move(*pending), recipe, services);
        if (!target) return target;
        // Left Unset on the other OpenAPI 3 forms when their schema comes from `schema`.
        target->non_json_content = entry->source;
        // The media type object's `encoding`, whatever the media type.
        const Value* encoding = entry->media->is_object() ? entry->media->find("encoding") : nullptr;
        // An `encoding` that is not an object is ignored rather than reported.
        if (encoding != nullptr && !encoding->is_object()) encoding = nullptr;
        // Field specs and part media types are read from the compiled, stored schema, not from the
        // written one.
        auto specs = build_form_field_specs(*target->schema, encoding);
        if (!specs) return make_unexpected(std::move(specs.error()));
        target->field_specs = std::move(*specs);
        target->part_media_types = build_part_media_types(*target->schema, encoding);
        // A media range that no reader reads is marked untraceable, so its keywords are counted
        // but never reported as missed.
        if (!body_media_range_read(entry->key)) {
            mark_untraceable_media_type(target->holder, services.measure_queue.get(), true);
            target->unread_media_type = true;
        }
        // Recording decodes the query by this media type; a key that does not parse leaves it untraced.
        if (auto parsed = http::parse_media_type(entry->key)) target->media_type = std::move(*parsed);
        return target;
    }
    // The tag and location are chosen before the schema is looked up, so an unknown `in` fails
    // without hydrating anything.
    std::int64_t tag = 0;
    ParameterLocation location{};
    if (in == "path")
        tag = kPathTag, location = ParameterLocation::Path;
    else if (in == "query")
        tag = kQueryTag, location = ParameterLocation::Query;
    else if (in == "header")
        tag = kHeaderTag, location = ParameterLocation::Header;
    else if (in == "cookie")
        tag = kCookieTag, location = ParameterLocation::Cookie;
    else {
        const bool v32 = context.version == SpecVersion::OpenApi32;
        return make_unexpected(SpecProblem::unexpected_value_text(
            std::string(in), "in",
            v32 ? std::span<const std::string_view>(kInV32) : std::span<const std::string_view>(kInV3)));
    }
    // A `schema` member is preferred; `content` is only read when no `schema` is present.
    auto found = find_parameter_schema(context, parameter);
    if (!found) return make_unexpected(std::move(found.error()));
    TargetRecipe recipe = TargetRecipe::Parameter;
    if (tag == kPathTag) {
        recipe = TargetRecipe::Path;
    } else if (tag == kQueryTag) {
        // The members of an exploded object are fields of the query, each of them text. A style
        // that does not parse fails the parameter below, after hydration, whatever this says.
        const auto s = parse_query_style(parameter);
        // A parameter defined through `content` decodes as one value of its media type, so it
        // never gets the exploded-object recipe.
        const bool typed = !found->content.has_value();
        if (s && typed &&
            ((*s == QueryStyle::Form && flag(parameter, "explode", true)) || *s == QueryStyle::DeepObject))
            recipe = TargetRecipe::ExplodedQuery;
    } else if (tag == kHeaderTag && is_client_managed_header(name)) {
        recipe = TargetRecipe::ManagedHeader;
    }
    // Prepared only after the recipe is final, because the recipe is part of the measure key.
    auto pending = prepare_schema(context, services, std::move(found->schema), recipe);
    if (!pending) return make_unexpected(std::move(pending.error()));
    std::uint8_t style = 0;
    bool explode = false;
    if (tag == kPathTag) {
        // The style is parsed again after hydration, so an unknown style fails the parameter here
        // even though the recipe choice above ignored it.
        auto s = parse_path_style(parameter);
        if (!s) return make_unexpected(std::move(s.error()));
        style = static_cast<std::uint8_t>(*s);
        explode = flag(parameter, "explode", false);
    } else if (tag == kQueryTag) {
        auto s = parse_query_style(parameter);
        if (!s) return make_unexpected(std::move(s.error()));
        style = static_cast<std::uint8_t>(*s);
        // Only form explodes unless told; the delimited styles carry their list in one value.
        explode = flag(parameter, "explode", *s == QueryStyle::Form);
    } else {
        // Headers and cookies keep style 0. Cookies explode by default and headers do not.
        explode = flag(parameter, "explode", tag == kCookieTag);
    }
    auto target = measured_target(tag, location, std::move(name), std::move(*pending), recipe, services);
    if (!target) return target;
    target->style = style;
    target->explode = explode;
    // Only set when the schema came from `content`; otherwise it stays Unset.
    if (found->content) target->non_json_content = *found->content;
    return target;
}

Result<ParameterTarget, SpecProblem> build_v2(ReferenceContext& context, const Value& parameter, std::string name,
                                              std::string_view in, const OperationServices& services) {
    // A body parameter keeps its whole `schema`; the keyword copying of the other locations does
    // not apply.
    if (in == "body") {
        const Value* schema = parameter.find("schema");
        if (schema == nullptr) return make_unexpected(SpecProblem::missing_field("schema"));
        // The recipe depends on the non-JSON media type recorded in the context, so the same body
        // schema can be measured differently in different operations.
        const TargetRecipe recipe = body_parameter_recipe(context.non_json_body_media_type);
        // Hints always: any consumed type may be XML, whichever type picks the branch.
        auto pending = prepare_schema(context, services, *schema, recipe, Draft::Draft4, nullptr, true);
        if (!pending) return make_unexpected(std::move(pending.error()));
        auto target = measured_target(kSwagger2Tag, ParameterLocation::Body, std::move(name), std::move(*pending),
                                      recipe, services);
        if (!target) return target;
        // Swagger 2.0 has no `encoding`, so field specs and part media types come from the schema
        // alone.
        auto specs = build_form_field_specs(*target->schema, nullptr);
        if (!specs) return make_unexpected(std::move(specs.error()));
        target->field_specs = std::move(*specs);
        target->part_media_types = build_part_media_types(*target->schema, nullptr);
        // Both media types are copied from the context as it stands when this parameter is built.
        target->body_media_type = context.body_media_type;
        target->non_json_body_media_type = context.non_json_body_media_type;
        return target;
    }
    ParameterLocation location{};
    if (in == "query")
        location = ParameterLocation::Query;
    else if (in == "path")
        location = ParameterLocation::Path;
    else if (in == "header")
        location = ParameterLocation::Header;
    else if (in == "formData")
        location = ParameterLocation::FormData;
    else
        return make_unexpected(SpecProblem::unexpected_value_text(std::string(in), "in", kInV2));
    const bool form = location == ParameterLocation::FormData;
    TargetRecipe recipe = TargetRecipe::Parameter;
    if (location == ParameterLocation::Path)
        recipe = TargetRecipe::Path;
    else if (form)
        recipe = TargetRecipe::FormData;
    else if (location == ParameterLocation::Header && is_client_managed_header(name))
        recipe = TargetRecipe::ManagedHeader;
    // formData copies `collectionFormat` into the schema and gets its `type` through form_type;
    // the other locations copy `type` directly.
    auto pending = prepare_schema(context, services,
                                  parameter_schema_v2(parameter, form ? std::span(kKeywordsF) : std::span(kKeywordsH)),
                                  recipe, Draft::Draft4, form ? parameter.find("type") : nullptr);
    if (!pending) return make_unexpected(std::move(pending.error()));
    // On a shared hit nothing was hydrated, so the nested formats are read from the stored schema
    // instead.
    const Value& schema = pending->shared != nullptr ? *pending->shared->schema : pending->hydrated;
    // Only query and formData parameters accept "multi"; for path and header parameters it is an
    // unexpected_value problem.
    const bool multi = location == ParameterLocation::Query || form;
    auto format = multi ? read_collection_format(parameter) : read_header_collection_format(parameter);
    if (!format) return make_unexpected(std::move(format.error()));
    // Formats under `items` are read with the header list, so a nested "multi" is rejected even in
    // query and formData parameters.
    if (auto nested = read_items_collection_formats(schema)) return make_unexpected(std::move(*nested));
    auto target = measured_target(kSwagger2Tag, location, std::move(name), std::move(*pending), recipe, services);
    // The format is set only when the target was built; a failure returns the problem unchanged.
    if (target) target->collection_format = *format;
    return target;
}

}  // namespace

// OpenAPI 3 targets get their location from the tag. Swagger 2.0 targets (tag -1) and any other
// tag fall back to the stored `location`.
ParameterLocation target_location(const ParameterTarget& target) noexcept {
    switch (target.tag) {
        case 0:
        case 1:
        case 2:
        case 7:
            return ParameterLocation::Body;
        case kPathTag:
            return ParameterLocation::Path;
        case kQueryTag:
            return ParameterLocation::Query;
        case kHeaderTag:
            return ParameterLocation::Header;
        case kCookieTag:
            return ParameterLocation::Cookie;
        case kQuerystringTag:
            return ParameterLocation::Querystring;
        default:
            return target.location;
    }
}

Result<PathStyle, SpecProblem> parse_path_style(const Value& parameter) {
    auto i = read_choice(parameter, "style", kPathStyles);
    if (!i) return make_unexpected(std::move(i.error()));
    return static_cast<PathStyle>(*i);
}

Result<QueryStyle, SpecProblem> parse_query_style(const Value& parameter) {
    auto i = read_choice(parameter, "style", kQueryStyles);
    if (!i) return make_unexpected(std::move(i.error()));
    return static_cast<QueryStyle>(*i);
}

Result<CollectionFormat, SpecProblem> read_collection_format(const Value& parameter) {
    auto i = read_choice(parameter, "collectionFormat", kCollectionFormats);
    if (!i) return make_unexpected(std::move(i.error()));
    return static_cast<CollectionFormat>(*i);
}

Result<CollectionFormat, SpecProblem> read_header_collection_format(const Value& parameter) {
    auto i = read_choice(parameter, "collectionFormat", kHeaderCollectionFormats);
    if (!i) return make_unexpected(std::move(i.error()));
    return static_cast<CollectionFormat>(*i);
}

// The walk stops at the first `items` that is absent or not an object, and at the first format
// problem it meets.
std::optional<SpecProblem> read_items_collection_formats(const Value& schema) {
    // A chain of `items` is walked iteratively, so a deep one costs no stack.
    const Value* current = schema.is_object() ? schema.find("items") : nullptr;
    while (current != nullptr && current->is_object()) {
        auto format = read_header_collection_format(*current);
        if (!format) return std::move(format.error());
        current = current->find("items");
    }
    return std::nullopt;
}

// With neither `schema` nor an object `content`, the problem names `schema` as missing.
Result<ParameterSchema, SpecProblem> find_parameter_schema(ReferenceContext& context, const Value& parameter) {
    if (const Value* schema = parameter.find("schema")) return ParameterSchema{*schema, std::nullopt};
    const Value* content = parameter.find("content");
    if (content == nullptr || !content->is_object()) return make_unexpected(SpecProblem::missing_field("schema"));
    auto entry = single_content_entry(context, *content);
    if (!entry) return make_unexpected(std::move(entry.error()));
    return ParameterSchema{content_schema(*entry), entry->source};
}

Result<ParameterTarget, SpecProblem> build_parameter_targets(ReferenceContext& context, const Value& parameter,
                                                             const OperationServices& services) {
    // A parameter that is not an object has no name to read, so it is reported as missing `name`.
    if (!parameter.is_object()) return make_unexpected(SpecProblem::missing_field("name"));
    const Value* name = parameter.find("name");
    if (name == nullptr) return make_unexpected(SpecProblem::missing_field("name"));
    if (!name->is_string()) return make_unexpected(SpecProblem::unexpected_type("name", JsonType::String));
    const Value* in = parameter.find("in");
    if (in == nullptr) return make_unexpected(SpecProblem::missing_field("in"));
    if (!in->is_string()) return make_unexpected(SpecProblem::unexpected_type("in", JsonType::String));
    // OpenAPI 3 checks all five flags; Swagger 2.0 checks only `required` and `allowEmptyValue`.
    // The first flag that is not a boolean ends the build.
    const bool v3 = context.version != SpecVersion::Swagger20;
    for (std::string_view field : {"required", "deprecated", "allowEmptyValue", "explode", "allowReserved"}) {
        if (!v3 && field != "required" && field != "allowEmptyValue") continue;
        if (auto problem = check_flag(parameter, field)) return make_unexpected(std::move(*problem));
    }
    return v3 ? build_v3(context, parameter, name->as_string(), in->as_string(), services)
              : build_v2(context, parameter, name->as_string(), in->as_string(), services);
}

// Gives a position only when `name` and `in` are both text and `in` is one of the seven location
// names. Otherwise the problem is recorded without a position.
std::optional<ParameterPosition> describe_parameter_position(const Value& parameter) {
    if (!parameter.is_object()) return std::nullopt;
    const Value* name = parameter.find("name");
    const Value* in = parameter.find("in");
    if (name == nullptr || !name->is_string() || in == nullptr || !in->is_string()) return std::nullopt;
    for (std::size_t i = 0; i < kLocationNames.size(); ++i) {
        if (in->as_string() == kLocationNames[i]) {
            return ParameterPosition{name->as_string(), static_cast<ParameterLocation>(i)};
        }
    }
    return std::nullopt;
}

// Targets match on location and name, compared exactly. A match is replaced in place, so the
// earlier target's position in the vector is kept. Request bodies are named by their media type
// key, so each key gets its own target.
void add_parameter_target(std::vector<ParameterTarget>& targets, ParameterTarget target) {
    const ParameterLocation location = target_location(target);
    for (ParameterTarget& stored : targets) {
        if (target_location(stored) == location && stored.name == target.name) {
            stored = std::move(target);
            return;
        }
    }
    targets.push_back(std::move(target));
}

void add_parameter_list(ReferenceContext& context, OperationRecord& record, std::span<const Value> parameters,
                        OperationProblems& problems, const OperationServices& services) {
    for (const Value& element : parameters) {
        // Any element without a `$ref`, including one that is not an object, goes to
        // build_parameter_targets directly and is reported there if it fails.
        const Value* ref = element.is_object() ? element.find("$ref") : nullptr;
        if (ref == nullptr) {
            auto built = build_parameter_targets(context, element, services);
            if (built)
                add_parameter_target(record.parameters, std::move(*built));
            else
                problems.emplace_back(describe_parameter_position(element), std::move(built.error()));
            continue;
        }
        // The guard is made before the failure check, so it runs on every way out of the
        // iteration, including the `continue` below.
        auto target = enter_reference(context, *ref, true, [](ReferenceContext& c, const Value& r, SharedDocument& s) {
            return resolve_reference(c, r, s);
        });
        ReferenceScopeGuard guard(context);
        if (!target) {
            // Nothing about the unresolved element is known, so the problem has no position.
            problems.emplace_back(std::nullopt, std::move(target.error()));
            continue;
        }
        auto built = build_parameter_targets(context, **target, services);
        if (built)
            add_parameter_target(record.parameters, std::move(*built));
        else
            problems.emplace_back(describe_parameter_position(**target), std::move(built.error()));
    }
}

void add_operation_parameters(ReferenceContext& context, OperationRecord& record, const Value& operation,
                              OperationProblems& problems, const OperationServices& services) {
    // A missing or non-array `parameters` adds nothing and reports nothing.
    const Value* parameters = operation.is_object() ? operation.find("parameters") : nullptr;
    if (parameters == nullptr || !parameters->is_array()) return;
    add_parameter_list(context, record, parameters->as_array(), problems, services);
}

// Two or more querystring targets give a conflict at the querystring location. Exactly one
// together with any query target, OpenAPI 3 or Swagger 2.0, gives a conflict at the query
// location. Otherwise nothing is reported.
void check_querystring_parameters(const OperationRecord& record, OperationProblems& problems) {
    std::size_t querystrings = 0;
    bool query = false;
    for (const ParameterTarget& target : record.parameters) {
        if (target.tag == kQuerystringTag) ++querystrings;
        if (target.tag == kQueryTag || (target.tag == kSwagger2Tag && target.location == ParameterLocation::Query)) {
            query = true;
        }
    }
    if (querystrings >= 2) {
        problems.emplace_back(std::nullopt, SpecProblem{problems::QuerystringConflict{ParameterLocation::Querystring}});
    } else if (querystrings == 1 && query) {
        problems.emplace_back(std::nullopt, SpecProblem{problems::QuerystringConflict{ParameterLocation::Query}});
    }
}

namespace {

// An OpenAPI 3 path target is known by its tag; a Swagger 2.0 one by its stored location.
bool is_path_target(const ParameterTarget& t) noexcept {
    return t.tag == kPathTag || (t.tag == kSwagger2Tag && t.location == ParameterLocation::Path);
}

// Calls `each` with every "{name}" of the template, an unclosed "{name" at the end included, "{}"
// not.
template <class Each>
void for_each_template_name(std::string_view path_template, Each&& each) {
    std::size_t i = 0;
    // Example: "/a/{id}/{}/b/{x" calls `each` with "id" and "x". For "{a{b}" the name is "a{b",
    // because the search looks only for the next '}'.
    while ((i = path_template.find('{', i)) != std::string_view::npos) {
        const std::size_t close = path_template.find('}', i + 1);
        const std::string_view name =
            path_template.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
        // An unclosed brace takes the rest of the template and ends the loop.
        i = close == std::string_view::npos ? path_template.size() : close + 1;
        if (!name.empty()) each(name);
    }
}

}  // namespace

// A path target whose name appears in neither template is removed and reported at its path
// position as an unexpected `name`. An empty base_template adds no names.
void drop_unplaced_path_parameters(OperationRecord& record, std::string_view path_template, OperationProblems& problems,
                                   std::string_view base_template) {
    std::erase_if(record.parameters, [&](const ParameterTarget& t) {
        if (!is_path_target(t)) return false;
        bool placed = false;
        // Keeps `placed` true once any name matches, across both templates.
        const auto place = [&](std::string_view name) { placed = placed || name == t.name; };
        for_each_template_name(path_template, place);
        for_each_template_name(base_template, place);
        if (!placed) {
            problems.emplace_back(ParameterPosition{t.name, ParameterLocation::Path},
                                  SpecProblem::unexpected_value_text(t.name, "name"));
        }
        return !placed;
    });
}

// Every template name without a declared path target gets an implicit `{"type":"string"}` target.
// For example, "/users/{id}" with no `id` parameter gains a string `id` path target.
void add_template_path_parameters(ReferenceContext& context, OperationRecord& record, std::string_view path_template,
                                  const OperationServices& services) {
    for_each_template_name(path_template, [&](std::string_view name) {
        bool declared = false;
        for (const ParameterTarget& t : record.parameters) {
            if (is_path_target(t) && t.name == name) {
                declared = true;
                break;
            }
        }
        if (declared) return;
        deririrore::value::ObjectBuilder string_schema;
        string_schema.add("type", Value::string("string"));
        Value schema = std::move(string_schema).build();
        const bool swagger = context.version == SpecVersion::Swagger20;
        const Draft draft = is_draft4_version(context.version) ? Draft::Draft4 : Draft::Draft202012;
        // The schema is built directly rather than through prepare_schema. It is never hydrated,
        // and with an empty key it is never stored as a shared measure.
        PendingSchema pending;
        pending.hydrated = std::move(schema);
        pending.draft = draft;
        auto built = measured_target(swagger ? kSwagger2Tag : kPathTag, ParameterLocation::Path, std::string(name),
                                     std::move(pending), TargetRecipe::Path, services);
        // A build failure drops the implicit target without reporting a problem.
        if (!built) return;
        // Swagger 2.0 targets keep the default style of 0.
        if (!swagger) built->style = static_cast<std::uint8_t>(PathStyle::Simple);
        add_parameter_target(record.parameters, std::move(*built));
    });
}

// Each problem is tagged with the path template and the method number, and the list is emptied so
// the next operation starts with none.
void flush_operation_problems(ReferenceContext& context, http::HttpMethod method, std::string_view path_template,
                              OperationProblems& problems) {
    for (auto& [position, problem] : problems) {
        context.problems.push_back(ProblemEntry{std::string(path_template), std::move(position), std::move(problem),
                                                static_cast<std::uint8_t>(method)});
    }
    problems.clear();
}

void build_request_body_targets(ReferenceContext& context, OperationRecord& record, const Value& request_body,
                                OperationProblems& problems, const OperationServices& services) {
    // A body without an object `content` adds no target and reports nothing.
    const Value* content = request_body.is_object() ? request_body.find("content") : nullptr;
    if (content == nullptr || !content->is_object()) return;
    // Every key that parses is gathered first, so that each entry can find the narrower keys
    // declared beside it.
    std::vector<http::MediaType> declared;
    for (const auto& [key, value] : content->as_object()) {
        if (auto parsed = http::parse_media_type(key)) declared.push_back(std::move(*parsed));
    }
    for (const auto& [key, declared_value] : content->as_object()) {
        const Value* value = &declared_value;
        if (const Value* ref = value->is_object() ? value->find("$ref") : nullptr) {
            // References here are entered with the flag false and without a scope guard, unlike
            // parameter references.
            auto target = enter_reference(
                context, *ref, false,
                [](ReferenceContext& c, const Value& r, SharedDocument& s) { return resolve_reference(c, r, s); });
            if (!target) {
                problems.emplace_back(positions::RequestBodyMediaType{key}, std::move(target.error()));
                continue;
            }
            value = *target;
        }
        const Value* schema = value->is_object() ? value->find("schema") : nullptr;
        // An entry without a `schema` is skipped without a problem.
        if (schema == nullptr) continue;
        // A key that is not a media type never matches a request's Content-Type: said, not measured.
        if (!http::parse_media_type(key)) {
            problems.emplace_back(positions::RequestBodyMediaType{key},
                                  SpecProblem::unexpected_value_text(key, "content"));
            continue;
        }
        std::optional<Value> encoding;
        // A part's content type is declared for multipart bodies in every OpenAPI 3 version.
        std::optional<Value> part_encoding;
        if (const Value* e = value->find("encoding"); e != nullptr && e->is_object()) {
            // Part media types use `encoding` for any media type.
            part_encoding = *e;
            const bool multipart_too =
                context.version == SpecVersion::OpenApi31 || context.version == SpecVersion::OpenApi32;
            // Field specs take `encoding` only for a key that is exactly
            // "application/x-www-form-urlencoded", or for "multipart/form-data" in 3.1 and 3.2. In
            // 3.0, a multipart `encoding` reaches only the part media types.
            if (key == "application/x-www-form-urlencoded" || (multipart_too && key == "multipart/form-data")) {
                encoding = *e;
            }
        }
        const TargetRecipe recipe = media_type_recipe(key);
        auto pending = prepare_schema(context, services, *schema, recipe, std::nullopt, nullptr, may_carry_xml(key));
        if (!pending) {
            problems.emplace_back(positions::RequestBodyMediaType{key}, std::move(pending.error()));
            continue;
        }
        std::optional<http::MediaType> parsed;
        std::vector<http::MediaType> narrower;
        BodyForm form = BodyForm::Other;
        if (auto p = http::parse_media_type(key)) {
            parsed = std::move(*p);
            const int specificity = media_range_specificity(*parsed);
            for (const http::MediaType& other : declared) {
                if (media_range_specificity(other) > specificity && http::media_range_matches(*parsed, other)) {
                    narrower.push_back(other);
                }
            }
            auto [type, subtype] = http::split_media_type(*parsed);
            // JSON is checked first, so a JSON-like multipart subtype would still count as Json.
            // Keys that match none of the checks stay Other (tag 7).
            if (http::is_json_media_type(type, subtype))
                form = BodyForm::Json;
            else if (parsed->essence() == "application/x-www-form-urlencoded")
                form = BodyForm::Form;
            else if (type == "multipart")
                form = BodyForm::Multipart;
        }
        // The BodyForm value becomes the tag that target_location maps back to Body.
        auto built = measured_target(static_cast<std::int64_t>(form), ParameterLocation::Body, key, std::move(*pending),
                                     recipe, services);
        if (!built) {
            problems.emplace_back(positions::RequestBodyMediaType{key}, std::move(built.error()));
            continue;
        }
        auto specs = build_form_field_specs(*built->schema, encoding ? &*encoding : nullptr);
        if (!specs) {
            problems.emplace_back(positions::RequestBodyMediaType{key}, std::move(specs.error()));
            continue;
        }
        built->field_specs = std::move(*specs);
        built->part_media_types = build_part_media_types(*built->schema, part_encoding ? &*part_encoding : nullptr);
        // A body no decoder reads is counted, never checked: its keywords are not presented as missed.
        if (!body_media_range_read(key)) {
            mark_untraceable_media_type(built->holder, services.measure_queue.get(), true);
            built->unread_media_type = true;
        }
        built->media_type = std::move(parsed);
        built->narrower_media_types = std::move(narrower);
        built->encoding = std::move(encoding);
        // The target is added only after every step above has succeeded; any failure skips this
        // key alone and moves on to the next.
        add_parameter_target(record.parameters, std::move(*built));
    }
}

}  // namespace vantorel::model
