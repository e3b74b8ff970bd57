/*
 * Registers the coverage targets of a schema according to the place it serves, then builds its
 * coverage state. media_type_recipe and body_parameter_recipe pick a TargetRecipe from a media
 * type. register_entries maps each recipe to an ordered run of zavova target adders, and
 * measure_target reads the schema only where a state is built from that reading, then adjusts the
 * result for managed headers and removed patterns. Form and multipart bodies also get per-member
 * decode specs and JSON part media types from their declared properties and encoding object.
 * mark_untraceable_media_type rewrites a measured state for a body that is not read, and
 * move_array_enum_into_items shifts an array's enum onto its items.
 */
#include "vantorel/model/target_builders.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include "deririrore/value/utf8.hpp"
#include "http/media_type.hpp"
#include "zavova/keyword_targets.hpp"
#include "zavova/measured_targets.hpp"
#include "zavova/pass_only_targets.hpp"
#include "zavova/satisfiability.hpp"
#include "zavova/schema_predicates.hpp"

namespace vantorel::model {

namespace {

using deririrore::referencing::Draft;
using deririrore::value::ascii_iequals;
using deririrore::value::Value;
using zavova::EntryMap;

// False for a non-object schema or a missing, non-string and non-array type; {"type": ["string",
// "null"]} names both "string" and "null".
bool type_names(const Value& schema, std::string_view name) {
    const Value* type = schema.is_object() ? schema.find("type") : nullptr;
    if (type == nullptr) return false;
    if (type->is_string()) return type->as_string() == name;
    if (type->is_array()) {
        for (const Value& item : type->as_array()) {
            if (item.is_string() && item.as_string() == name) return true;
        }
    }
    return false;
}

// A fresh visited set is made per call, so a node walked by one call is not skipped by the next.
void add_string_types_at(const Value& root, const Value& node, EntryMap& entries, std::string location) {
    std::unordered_set<const Value*> visited;
    zavova::add_string_type_targets(root, node, entries, std::move(location), visited);
}

// The end of the root's chain of local references and its pointer ("" for no reference).
std::pair<const Value*, std::string> resolved_root(const Value& schema) {
    zavova::FollowedRef followed = zavova::follow_local_refs(schema, schema);
    return {followed.node, followed.pointer.value_or(std::string())};
}

void add_resolved_container_targets(const Value& schema, EntryMap& entries) {
    auto [node, pointer] = resolved_root(schema);
    // The targets go at the resolved node's pointer, so a root "$ref" places them under the
    // definition it leads to.
    zavova::add_container_type_targets(*node, pointer, entries);
}

// The members of an exploded query object arrive as query fields of their own, each as text.
void add_exploded_object_targets(const Value& schema, EntryMap& entries) {
    auto [node, pointer] = resolved_root(schema);
    // A resolved root that is not an object adds nothing.
    if (!node->is_object()) return;
    if (const Value* properties = node->find("properties"); properties != nullptr && properties->is_object()) {
        for (const auto& [name, property] : properties->as_object()) {
            // Member locations hang under the resolved pointer, so they name places in the
            // definition a root reference leads to.
            std::string location = zavova::child_location(pointer + "/properties", name);
            add_string_types_at(schema, property, entries, location);
            // type_names reads only the property's own "type", so an array type reached through a
            // reference inside the property gets no container targets here.
            if (property.is_object() && type_names(property, "array")) {
                zavova::add_container_type_targets(property, location, entries);
            }
        }
    }
    // additionalProperties is passed on whatever its kind, a boolean included.
    if (const Value* additional = node->find("additionalProperties")) {
        add_string_types_at(schema, *additional, entries, pointer + "/additionalProperties");
    }
}

// Each recipe runs its adders in the order listed, all into one map. For Response, string type
// targets are collected only when add_binary_schema_targets returns false.
void register_entries(const Value& schema, TargetRecipe recipe, EntryMap& entries) {
    switch (recipe) {
        case TargetRecipe::Response:
            if (!zavova::add_binary_schema_targets(schema, entries))
                zavova::collect_string_type_targets(schema, entries);
            break;
        case TargetRecipe::Parameter:
        case TargetRecipe::ManagedHeader:
            add_resolved_container_targets(schema, entries);
            zavova::add_root_string_type_targets(schema, entries);
            break;
        case TargetRecipe::ExplodedQuery:
            // ExplodedQuery is the Parameter run followed by the exploded members' own targets.
            add_resolved_container_targets(schema, entries);
            zavova::add_root_string_type_targets(schema, entries);
            add_exploded_object_targets(schema, entries);
            break;
        case TargetRecipe::FormData:
            zavova::add_root_string_type_targets(schema, entries);
            add_resolved_container_targets(schema, entries);
            break;
        case TargetRecipe::MediaText:
            zavova::add_root_string_type_targets(schema, entries);
            zavova::collect_string_type_targets(schema, entries);
            break;
        case TargetRecipe::BodyText:
            zavova::add_root_string_type_targets(schema, entries);
            break;
        case TargetRecipe::MediaForm:
            add_form_object_targets(schema, entries);
            zavova::collect_string_type_targets(schema, entries);
            break;
        case TargetRecipe::BodyForm:
            add_form_object_targets(schema, entries);
            add_resolved_container_targets(schema, entries);
            break;
        case TargetRecipe::MediaXml:
            zavova::add_xml_string_type_targets(schema, entries);
            zavova::add_binary_schema_targets(schema, entries);
            zavova::collect_string_type_targets(schema, entries);
            break;
        case TargetRecipe::BodyXml:
            zavova::add_xml_string_type_targets(schema, entries);
            zavova::add_binary_schema_targets(schema, entries);
            break;
        case TargetRecipe::MediaMultipart:
            zavova::add_binary_schema_targets(schema, entries);
            add_form_object_targets(schema, entries);
            zavova::collect_string_type_targets(schema, entries);
            break;
        case TargetRecipe::BodyMultipart:
            zavova::add_binary_schema_targets(schema, entries);
            add_form_object_targets(schema, entries);
            add_resolved_container_targets(schema, entries);
            break;
        case TargetRecipe::MediaOther:
            zavova::add_binary_schema_targets(schema, entries);
            zavova::collect_string_type_targets(schema, entries);
            break;
        // These add nothing here: measure_target answers Path itself and first tries file or
        // binary targets for FormDataFile and BodyOther, arriving here only when those add none.
        case TargetRecipe::Path:
        case TargetRecipe::FormDataFile:
        case TargetRecipe::BodyOther:
            break;
    }
}

}  // namespace

// Builds a state from ready entries without reading the schema; only the root, at location "", is
// checked for an unknown dialect.
zavova::CoverageHolder entries_only_state(const Value& schema, Draft draft, EntryMap entries) {
    auto state = std::make_shared<zavova::CoverageState>();
    state->entries = std::move(entries);
    state->draft = draft;
    if (auto note = zavova::find_unknown_dialect(schema, draft, ""))
        state->unknown_dialects.push_back(std::move(*note));
    zavova::CoverageHolder holder;
    holder.state = std::move(state);
    return holder;
}

// Compared ASCII case-insensitively, so "HOST" and "Content-Length" match as well.
bool is_client_managed_header(std::string_view name) noexcept {
    return ascii_iequals(name, "host") || ascii_iequals(name, "content-length") ||
           ascii_iequals(name, "Transfer-Encoding");
}

// The first matching check wins, and the form type is compared as exact text, so a value carrying
// parameters does not become MediaForm here.
TargetRecipe media_type_recipe(std::string_view media_type) {
    if (http::is_text_media_type(media_type)) return TargetRecipe::MediaText;
    if (media_type == "application/x-www-form-urlencoded") return TargetRecipe::MediaForm;
    if (http::is_xml_media_type(media_type)) return TargetRecipe::MediaXml;
    if (media_type.starts_with("multipart/")) return TargetRecipe::MediaMultipart;
    return TargetRecipe::MediaOther;
}

bool body_media_range_read(std::string_view key) {
    const auto parsed = http::parse_media_type(key);
    if (!parsed) return true;
    const auto [type, subtype] = http::split_media_type(*parsed);
    if (type == "*" || subtype == "*") return true;
    return http::is_json_media_type(type, subtype) || type == "multipart" || type == "text" || subtype == "xml" ||
           subtype.ends_with("+xml") ||
           (type == "application" && (subtype == "x-www-form-urlencoded" || subtype == "octet-stream"));
}

// Every measured entry of the state is rewritten; entries already Unmeasured keep their reason.
void mark_untraceable_media_type(zavova::CoverageHolder& holder, MeasureQueue* queue, bool arrival_counts) {
    using zavova::EntryKind;
    using zavova::EntryTag;
    using zavova::UnmeasuredReason;
    // The entries are rewritten from the measured ones, which must be there first.
    if (queue != nullptr) queue->settle(holder);
    zavova::CoverageState& state = zavova::make_state_unique(holder);
    zavova::EntryMap& entries = state.entries;
    const EntryKind root = EntryKind::subschema(zavova::Polarity::ValidOnly);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryTag tag = entries.kind(i).tag;
        if (tag == EntryTag::Unmeasured) continue;
        const std::string_view location = entries.location(i);
        // With arrival_counts the root location stays a target, as a valid-only subschema; without
        // it the root falls to UnreadPlace like the other places.
        if (arrival_counts && location.empty()) {
            entries.reset(i, root);
        } else if (tag == EntryTag::Keyword && location != "/$ref") {
            // The schema's own reference hop is no check the user wrote: no report lists it.
            entries.reset(i, EntryKind::unmeasured(UnmeasuredReason::UntraceableMediaType));
        } else {
            // Reached by non-keyword entries, by the "/$ref" keyword, and by the root when
            // arrival_counts is false.
            entries.reset(i, EntryKind::unmeasured(UnmeasuredReason::UnreadPlace));
        }
    }
    // A missing root entry is added, so with arrival_counts the state always ends with one.
    if (arrival_counts && !entries.index_of("")) entries.set("", root);
    state.special_index.reset();
}

// No media type gives BodyOther; the form and multipart checks run before the text and XML ones.
TargetRecipe body_parameter_recipe(const std::optional<std::string>& media_type) {
    if (!media_type) return TargetRecipe::BodyOther;
    if (*media_type == "application/x-www-form-urlencoded") return TargetRecipe::BodyForm;
    if (media_type->starts_with("multipart/")) return TargetRecipe::BodyMultipart;
    if (http::is_text_media_type(*media_type)) return TargetRecipe::BodyText;
    if (http::is_xml_media_type(*media_type)) return TargetRecipe::BodyXml;
    return TargetRecipe::BodyOther;
}

// The keyword entry is set only when "type" is exactly the string "object"; an array form such as
// ["object", "null"] sets none, while the properties still get their string type targets.
void add_form_object_targets(const Value& schema, EntryMap& entries) {
    auto [node, pointer] = resolved_root(schema);
    if (!node->is_object()) return;
    if (const Value* type = node->find("type"); type != nullptr && type->is_string() && type->as_string() == "object") {
        zavova::set_keyword_entry(entries, pointer + "/type", zavova::EntryKind::keyword(zavova::Polarity::ValidOnly));
    }
    const Value* properties = node->find("properties");
    if (properties == nullptr || !properties->is_object()) return;
    for (const auto& [name, property] : properties->as_object()) {
        add_string_types_at(schema, property, entries, zavova::child_location(pointer + "/properties", name));
    }
}

zavova::CoverageHolder measure_target(const Value& schema, Draft draft,
                                      const std::vector<std::string>& removed_patterns, TargetRecipe recipe,
                                      zavova::KeywordWalkMemo* memo) {
    const zavova::SatisfiabilityAnalysis& analysis = zavova::canonical_satisfiability_analysis();
    // Read only where a state is built from it, and once where a builder falls back.
    std::optional<zavova::SchemaReading> read;
    // However often a branch calls it, read_measured_schema runs at most once; the file and binary
    // branches never call it.
    const auto reading = [&]() -> const zavova::SchemaReading& {
        if (!read) read = zavova::read_measured_schema(schema, draft, analysis, memo);
        return *read;
    };
    zavova::CoverageHolder holder;
    // A measured path parameter is answered as is, skipping the header and removed-pattern steps
    // below; removed_patterns has already been passed into that measure.
    if (recipe == TargetRecipe::Path) {
        // The type mask it also reads was checked before this measure.
        auto measured = zavova::measure_path_parameter(schema, draft, removed_patterns, reading());
        if (measured) return std::move(measured->holder);
        holder = zavova::build_coverage_state(reading(), draft, EntryMap{});
    } else if (EntryMap file; recipe == TargetRecipe::FormDataFile && zavova::add_file_schema_targets(schema, file)) {
        holder = entries_only_state(schema, draft, std::move(file));
    } else if (EntryMap binary;
               recipe == TargetRecipe::BodyOther && zavova::add_binary_schema_targets(schema, binary)) {
        holder = entries_only_state(schema, draft, std::move(binary));
    } else {
        EntryMap entries;
        register_entries(schema, recipe, entries);
        holder = zavova::build_coverage_state(reading(), draft, std::move(entries));
    }
    zavova::CoverageState& state = zavova::make_state_unique(holder);
    // Keyword, list item and subschema targets of a managed header are all made valid-only and
    // covered_prefix is set to 0; other tags keep their payload.
    if (recipe == TargetRecipe::ManagedHeader) {
        for (std::size_t i = 0; i < state.entries.size(); ++i) {
            zavova::EntryKind kind = state.entries.kind(i);
            switch (kind.tag) {
                case zavova::EntryTag::Keyword:
                case zavova::EntryTag::ListItem:
                case zavova::EntryTag::Subschema:
                    kind.payload = static_cast<std::uint8_t>(zavova::Polarity::ValidOnly);
                    state.entries.set_kind(i, kind);
                    break;
                default:
                    break;
            }
        }
        state.covered_prefix = 0;
    }
    // Applied last, so a removed pattern's location ends up unmeasured whatever the recipe set
    // there.
    for (const std::string& location : removed_patterns) {
        state.entries.set(location, zavova::EntryKind::unmeasured(zavova::UnmeasuredReason::InvalidPattern));
    }
    state.special_index.reset();
    return holder;
}

// A style takes its index in kStyles: form 0, spaceDelimited 1, pipeDelimited 2, deepObject 3,
// with 0 also when none is given. explode defaults to true only for style 0, so a "deepObject"
// member without explode decodes with explode 0. The first unknown style or non-boolean explode
// fails the whole call, and no partial specs are returned.
deririrore::Result<FormFieldSpecs, SpecProblem> build_form_field_specs(const Value& schema, const Value* encoding) {
    static constexpr std::array<std::string_view, 4> kStyles = {"form", "spaceDelimited", "pipeDelimited",
                                                                "deepObject"};
    FormFieldSpecs specs;
    // Members that only some branches of a union declare, or type differently, get their style
    // and explode too: each branch's reading of the body types them itself.
    zavova::Readings first;
    for (const auto& [name, declared] : zavova::declared_properties(schema, schema, first).members) {
        const Value& property = *declared;
        std::uint8_t style = 0;
        std::optional<bool> explode;
        const Value* member = encoding != nullptr && encoding->is_object() ? encoding->find(name) : nullptr;
        if (member != nullptr && member->is_object()) {
            if (const Value* text = member->find("style"); text != nullptr && text->is_string()) {
                std::size_t i = 0;
                while (i < kStyles.size() && kStyles[i] != text->as_string()) ++i;
                if (i == kStyles.size()) {
                    return deririrore::make_unexpected(SpecProblem::unexpected_value(*text, "style", kStyles));
                }
                style = static_cast<std::uint8_t>(i);
            }
            if (const Value* flag = member->find("explode")) {
                if (!flag->is_bool())
                    return deririrore::make_unexpected(SpecProblem::unexpected_type("explode", JsonType::Boolean));
                explode = flag->as_bool();
            }
        }
        auto types = zavova::compute_schema_type_mask(schema, property);
        // A member whose type mask cannot be computed gets no spec.
        if (!types) continue;
        specs.emplace(name,
                      zavova::DecodeSpec{static_cast<std::uint8_t>(zavova::expects_digit_strings(schema, property)),
                                         static_cast<std::uint8_t>(explode.value_or(style == 0) ? 1 : 0),
                                         zavova::DecodeMode::Typed, style, *types});
    }
    return specs;
}

namespace {

// Bits of the compute_schema_type_mask result that the checks below test.
constexpr std::uint8_t kString = 16, kArray = 32, kObject = 64;

// Admits an array or an object and no string: a value no plain text part could carry.
bool structured_only(const Value& root, const Value& schema) {
    const auto types = zavova::compute_schema_type_mask(root, schema);
    return types && (*types & (kArray | kObject)) && !(*types & kString);
}

// An object, or an array whose items are objects or arrays.
bool json_by_default(const Value& root, const Value& property) {
    const auto types = zavova::compute_schema_type_mask(root, property);
    if (!types || (*types & kString)) return false;
    if (*types & kObject) return true;
    if (!(*types & kArray)) return false;
    zavova::Readings first;
    const Value* items = zavova::declared_part(root, property, zavova::InstancePart::item(0), first).schema;
    return items != nullptr && structured_only(root, *items);
}

// The first JSON-like entry of a comma-separated contentType list.
std::optional<std::string> declared_json_media_type(std::string_view declared) {
    // Entries are tried in order and unparsable ones skipped: "text/plain,application/json"
    // answers "application/json", and a list without a JSON entry answers nullopt.
    while (true) {
        const std::size_t comma = declared.find(',');
        const std::string_view entry = declared.substr(0, comma);
        if (const auto parsed = http::parse_media_type(entry)) {
            const auto [type, subtype] = http::split_media_type(*parsed);
            if (http::is_json_media_type(type, subtype)) return std::string(entry);
        }
        if (comma == std::string_view::npos) return std::nullopt;
        declared.remove_prefix(comma + 1);
    }
}

}  // namespace

// A string contentType decides alone: when it lists no JSON type the member gets no entry, even if
// its schema would default to JSON. Only a missing or non-string contentType falls back to
// json_by_default.
PartMediaTypes build_part_media_types(const Value& schema, const Value* encoding) {
    PartMediaTypes media_types;
    zavova::Readings first;
    for (const auto& [name, property] : zavova::declared_properties(schema, schema, first).members) {
        const Value* member = encoding != nullptr && encoding->is_object() ? encoding->find(name) : nullptr;
        const Value* declared = member != nullptr && member->is_object() ? member->find("contentType") : nullptr;
        if (declared != nullptr && declared->is_string()) {
            if (auto json = declared_json_media_type(declared->as_string())) media_types.emplace(name, *json);
        } else if (json_by_default(schema, *property)) {
            media_types.emplace(name, "application/json");
        }
    }
    return media_types;
}

// Acts only on an object whose "type" is the string "array", whose enum is an array holding no
// arrays, and whose items is absent or an object; any other schema is left as it is.
void move_array_enum_into_items(Value& schema) {
    if (!schema.is_object()) return;
    const Value* type = schema.find("type");
    const Value* values = schema.find("enum");
    const Value* items = schema.find("items");
    if (type == nullptr || !type->is_string() || type->as_string() != "array") return;
    if (values == nullptr || !values->is_array()) return;
    if (items != nullptr && !items->is_object()) return;
    for (const Value& value : values->as_array()) {
        if (value.is_array()) return;
    }
    // The enum is copied before "items" is inserted, and the items schema is then fetched afresh
    // through find_mut.
    Value moved = *values;
    if (items == nullptr) schema.insert_or_assign("items", Value::object());
    Value& item_schema = *schema.find_mut("items");
    // An existing items enum is narrowed to the outer values it also holds, in outer order: outer
    // ["a","b","c"] with items ["b","c","d"] leaves items ["b","c"]. A non-array items enum is
    // replaced whole.
    if (const Value* inner = item_schema.find("enum"); inner != nullptr && inner->is_array()) {
        Value::Array kept;
        for (const Value& value : moved.as_array()) {
            for (const Value& allowed : inner->as_array()) {
                if (identical(value, allowed)) {
                    kept.push_back(value);
                    break;
                }
            }
        }
        moved = Value::array(std::move(kept));
    }
    item_schema.insert_or_assign("enum", std::move(moved));
    // The outer enum is dropped once its values sit on the items schema.
    schema.erase("enum");
}

}  // namespace vantorel::model
