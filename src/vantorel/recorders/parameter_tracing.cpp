#include "vantorel/recorders/parameter_tracing.hpp"

#include <algorithm>
#include <charconv>

#include "deririrore/core/location.hpp"
#include "deririrore/value/percent.hpp"
#include "deririrore/value/utf8.hpp"
#include "fields/form_body.hpp"
#include "fields/multipart.hpp"
#include "fields/text.hpp"
#include "vantorel/recorders/body_dispatch.hpp"
#include "vantorel/recorders/name_patterns.hpp"
#include "vantorel/recorders/reading_choice.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

namespace {

using fields::CollectionShape;
using fields::DecodeSpec;
using fields::PathStyle;
using fields::QueryStyle;
using fields::QueryStyleContext;
using model::ParameterLocation;

constexpr std::uint8_t kString = 16, kArray = 32, kObject = 64;

bool single(std::uint8_t mask) noexcept { return (mask & (mask - 1)) == 0; }

Value text_value(std::string_view text) { return Value::string(std::string(text)); }

const Value& root_of(const model::ParameterTarget& target) {
    return target.schema ? *target.schema : fields::default_schema();
}

// The scalar part of a path capture by style: label drops its ".", matrix its ";name=".
std::optional<std::string_view> path_scalar_text(std::string_view text, PathStyle style, std::string_view name) {
    switch (style) {
        case PathStyle::Label:
            if (text.empty() || text.front() != '.') return std::nullopt;
            return text.substr(1);
        case PathStyle::Matrix: {
            if (text.empty() || text.front() != ';') return std::nullopt;
            const std::string_view rest = text.substr(1);
            const std::size_t eq = rest.find('=');
            if (eq == std::string_view::npos) return rest == name ? std::optional(std::string_view()) : std::nullopt;
            if (rest.substr(0, eq) != name) return std::nullopt;
            return rest.substr(eq + 1);
        }
        case PathStyle::Simple:
        default:
            return text;
    }
}

void path_candidates(std::string_view text, const model::ParameterTarget& target, const DecodeSpec& spec,
                     zavova::Readings& readings, ValueCandidates& out) {
    const Value& schema = root_of(target);
    const fields::PathStyleContext context{static_cast<PathStyle>(target.style), target.explode};
    const std::uint8_t mask = spec.types;
    const std::optional<std::string_view> scalar = path_scalar_text(text, context.style, target.name);
    if (single(mask)) {
        if ((mask & (kArray | kObject)) != 0) {
            out.push_back(fields::decode_path_value(text, spec, context, schema, schema, &readings));
        } else if (scalar) {
            out.push_back(fields::decode_path_value(*scalar, spec, context, schema, schema, &readings));
        } else {
            out.push_back(text_value(text));
        }
        return;
    }
    if (scalar) fields::scalar_candidates(*scalar, spec, schema, schema, out, &readings);
    if (mask & kArray) {
        out.push_back(fields::decode_path_collection(text, context, CollectionShape::Array, schema, schema, &readings));
    }
    if (mask & kObject) {
        out.push_back(
            fields::decode_path_collection(text, context, CollectionShape::Object, schema, schema, &readings));
    }
    if (out.empty()) out.push_back(text_value(text));
}

// The leaf and group rules of dotted names, bounded in depth; false when too deep.
using DottedPair = std::pair<std::string_view, std::string_view>;  // (rest of the name, value)

bool nested_value_from_pairs(const std::vector<DottedPair>& pairs, const Value& schema, const Value& root,
                             zavova::Readings& readings, std::size_t depth, Value& out);

Value dotted_leaf(std::string_view value, const Value& schema, const Value& root, zavova::Readings& readings) {
    return fields::decode_query_value(value, fields::schema_decode_spec(schema, root),
                                      QueryStyleContext{QueryStyle::Form, true}, schema, root, &readings);
}

bool nested_group_value(const std::vector<DottedPair>& group, const Value& schema, const Value& root,
                        zavova::Readings& readings, std::size_t depth, Value& out) {
    if (group.size() == 1 && group.front().first.empty()) {
        out = dotted_leaf(group.front().second, schema, root, readings);
        return true;
    }
    std::vector<DottedPair> nested;
    for (const DottedPair& pair : group)
        if (!pair.first.empty()) nested.push_back(pair);
    if (nested.empty()) {
        out = dotted_leaf(group.front().second, schema, root, readings);
        return true;
    }
    return nested_value_from_pairs(nested, schema, root, readings, depth + 1, out);
}

std::pair<std::string_view, std::string_view> first_segment(std::string_view rest) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return {rest, std::string_view()};
    return {rest.substr(0, dot), rest.substr(dot + 1)};
}

std::optional<std::uint32_t> read_index(std::string_view segment) {
    if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
    if (segment.empty()) return std::nullopt;
    for (char c : segment)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t index = 0;
    const auto [ptr, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (ec != std::errc() || ptr != segment.data() + segment.size()) return std::nullopt;
    return index;
}

bool nested_value_from_pairs(const std::vector<DottedPair>& pairs, const Value& schema, const Value& root,
                             zavova::Readings& readings, std::size_t depth, Value& out) {
    if (depth >= kMaxDottedDepth) return false;
    const Value* node = zavova::follow_local_refs(root, schema).node;
    const Value* type = node != nullptr && node->is_object() ? node->find("type") : nullptr;
    std::string_view type_name = type != nullptr && type->is_string() ? std::string_view(type->as_string()) : "";
    // An optional object or list (a type list with "null", a union with a null branch) nests as
    // the object or list it is.
    if (type_name.empty() && node != nullptr && node->is_object()) {
        const auto mask = zavova::compute_schema_type_mask(root, *node);
        if (mask && (*mask & (kArray | kObject)) == kObject) type_name = "object";
        if (mask && (*mask & (kArray | kObject)) == kArray) type_name = "array";
    }
    if (type_name == "object") {
        std::map<std::string_view, std::vector<DottedPair>> groups;
        for (const auto& [rest, value] : pairs) {
            const auto [segment, remainder] = first_segment(rest);
            groups[segment].push_back({remainder, value});
        }
        fields::Members members;
        for (const auto& [segment, group] : groups) {
            const Value* member =
                zavova::declared_part(root, *node, zavova::InstancePart::member(segment), readings).schema;
            Value value;
            if (!nested_group_value(group, member != nullptr ? *member : fields::default_schema(), root, readings,
                                    depth, value))
                return false;
            members[std::string(segment)] = std::move(value);
        }
        out = fields::object_from(std::move(members));
        return true;
    }
    if (type_name == "array") {
        std::map<std::uint32_t, std::vector<DottedPair>> groups;
        for (const auto& [rest, value] : pairs) {
            const auto [segment, remainder] = first_segment(rest);
            if (auto index = read_index(segment)) groups[*index].push_back({remainder, value});
        }
        Value array = Value::array();
        for (const auto& [index, group] : groups) {
            // The position in the list read, gaps closed up, picks a tuple's item schema.
            const Value* item =
                zavova::declared_part(root, *node, zavova::InstancePart::item(array.size()), readings).schema;
            Value value;
            if (!nested_group_value(group, item != nullptr && item->is_object() ? *item : fields::default_schema(),
                                    root, readings, depth, value))
                return false;
            array.push_back(std::move(value));
        }
        out = std::move(array);
        return true;
    }
    out = dotted_leaf(pairs.front().second, schema, root, readings);
    return true;
}

// Exploded values whose own name is absent, from "name.rest" entries; none when there are none.
std::optional<ValueCandidates> dotted_fallback(const ParsedQuery& query, const model::ParameterTarget& target,
                                               zavova::Readings& readings) {
    const std::string_view name = target.name;
    std::vector<DottedPair> pairs;
    for (const auto& [key, values] : query.params) {
        if (key.size() > name.size() + 1 && key.compare(0, name.size(), name) == 0 && key[name.size()] == '.')
            pairs.push_back({std::string_view(key).substr(name.size() + 1), values.front()});
    }
    if (pairs.empty()) return std::nullopt;
    ValueCandidates out;
    Value value;
    const Value& schema = root_of(target);
    if (nested_value_from_pairs(pairs, schema, schema, readings, 0, value)) out.push_back(std::move(value));
    return out;
}

// An entry ending in '[' is a deepObject parameter's prefix: every name it begins is that parameter's.
// Any other entry is a name, with the "name.rest" spellings its exploded value reads.
bool reserved(std::string_view name, const std::vector<std::string>& reserved_names) {
    for (const std::string& r : reserved_names) {
        if (name == r) return true;
        const bool prefix = !r.empty() && r.back() == '[';
        if (name.size() > r.size() && name.compare(0, r.size(), r) == 0 && (prefix || name[r.size()] == '.'))
            return true;
    }
    return false;
}

std::optional<ValueCandidates> exploded_object(const ParsedQuery& query, const model::ParameterTarget& target,
                                               zavova::Readings& readings) {
    const Value& root = root_of(target);
    fields::Members members;
    const auto add_member = [&](std::string_view name, const Value& schema) {
        const std::vector<std::string>* values = query.find(name);
        if (values == nullptr) return;
        members[std::string(name)] =
            fields::field_value(*values, fields::schema_decode_spec(schema, root),
                                QueryStyleContext{QueryStyle::Form, true}, schema, root, &readings, values, name);
    };
    // An object written through composition (allOf of references, an optional object, a union of
    // objects) declares its members in its parts, each read by the branch the reading takes.
    const zavova::DeclaredProperties declared = zavova::declared_properties(root, root, readings);
    for (const auto& [name, schema] : declared.members) add_member(name, *schema);
    // Every other name of the query string that is no other parameter's is a member where a subschema
    // applies to it (a pattern its name matches, else `additionalProperties` other than false), read by
    // that subschema, as form fields are; one whose match was cut, as a field of no subschema, for the
    // schema to judge (the cut said where it refuses the value).
    // Where no pattern was asked on the way, every name finds the same: one walk serves all.
    std::optional<const Value*> name_free;
    for (const auto& [name, values] : query.params) {
        if (declared.find(name) != nullptr || reserved(name, target.excluded_query_names)) continue;
        zavova::DeclaredPart found;
        if (name_free) {
            found.schema = *name_free;
        } else {
            found = zavova::declared_part(root, root, zavova::InstancePart::undeclared(name), readings);
            if (!found.by_name && !found.cut) name_free = found.schema;
        }
        const Value* other = found.cut ? &fields::default_schema() : found.schema;
        if (other == nullptr || (other->is_bool() && !other->as_bool())) continue;
        DecodeSpec spec = fields::schema_decode_spec(*other, root);
        if (found.cut) spec.digits_stay_text = 1;  // the default decoding of a field: digits stay text
        members[name] = fields::field_value(values, spec, QueryStyleContext{QueryStyle::Form, true}, *other, root,
                                            &readings, &values, name);
    }
    if (members.empty()) return dotted_fallback(query, target, readings);
    ValueCandidates out;
    out.push_back(fields::object_from(std::move(members)));
    return out;
}

using DeepMembers = std::map<std::string, std::vector<std::string>, std::less<>>;

// The object of "name[member]=value" pairs, as it always was read ("name[]" names no member).
std::optional<Value> deep_object_value(const DeepMembers& entry, const Value& root, zavova::Readings& readings) {
    fields::Members members;
    for (const auto& [member, values] : entry) {
        if (member.empty()) continue;
        const fields::SchemaDecodeSpec found = fields::member_decode_spec(root, root, member, &readings);
        const bool has_schema = found.schema != &fields::default_schema();
        DecodeSpec spec;
        if (has_schema) {
            spec = fields::schema_decode_spec(*found.schema, root);
        } else {
            spec.types = kString;
            spec.digits_stay_text = 1;
        }
        const QueryStyleContext context{QueryStyle::DeepObject, true};
        if (has_schema && (values.size() == 1 || (spec.types & kArray))) {
            members[member] =
                fields::field_value(values, spec, context, *found.schema, root, &readings, &values, member);
        } else if (values.size() == 1) {
            members[member] = fields::decode_query_value(values.front(), spec, context, *found.schema, root, &readings);
        } else {
            Value array = Value::array();
            for (const std::string& v : values)
                array.push_back(fields::decode_query_value(v, spec, context, *found.schema, root, &readings));
            members[member] = std::move(array);
        }
    }
    if (members.empty()) return std::nullopt;
    return fields::object_from(std::move(members));
}

// The texts of a list written in brackets, "name[0]=a&name[1]=b" (in index order) or
// "name[]=a&name[]=b"; none when a member is neither an index nor empty.
std::optional<std::vector<std::string>> bracket_list_texts(const DeepMembers& entry) {
    std::map<std::uint32_t, const std::vector<std::string>*> indexed;
    const std::vector<std::string>* unindexed = nullptr;
    for (const auto& [member, values] : entry) {
        if (member.empty()) {
            unindexed = &values;
        } else if (const auto index = read_index(member)) {
            indexed.emplace(*index, &values);
        } else {
            return std::nullopt;
        }
    }
    std::vector<std::string> texts;
    for (const auto& [index, values] : indexed) texts.insert(texts.end(), values->begin(), values->end());
    if (unindexed != nullptr) texts.insert(texts.end(), unindexed->begin(), unindexed->end());
    return texts;
}

// A deepObject parameter reads as the object of its bracketed members; where its schema admits a
// list, also as the list its indexed or empty brackets (or its repeated plain name) spell, and
// where it admits a scalar, as the scalar its plain name carries.
std::optional<ValueCandidates> deep_object(const ParsedQuery& query, const model::ParameterTarget& target,
                                           const DecodeSpec& spec, zavova::Readings& readings) {
    const Value& root = root_of(target);
    const QueryStyleContext context{QueryStyle::DeepObject, true};
    ValueCandidates out;
    const auto entry = query.deep_params.find(target.name);
    const DeepMembers* members = entry != query.deep_params.end() ? &entry->second : nullptr;
    // A bracketed name that another parameter declares as it stands ("filter[status]", "ids[]") is
    // that parameter's value alone.
    DeepMembers own;
    if (members != nullptr && !target.excluded_query_names.empty()) {
        const std::vector<std::string>& declared = target.excluded_query_names;
        for (const auto& [member, values] : *members) {
            const std::string name = target.name + "[" + member + "]";
            if (std::find(declared.begin(), declared.end(), name) == declared.end()) own.emplace(member, values);
        }
        members = own.empty() ? nullptr : &own;
    }
    if (members != nullptr) {
        std::optional<std::vector<std::string>> texts;
        if (spec.types & kArray) texts = bracket_list_texts(*members);
        // A list's schema that admits no object reads indexed brackets as the list alone.
        if (!texts || (spec.types & kObject)) {
            if (auto object = deep_object_value(*members, root, readings)) out.push_back(std::move(*object));
        }
        if (texts) {
            DecodeSpec list = spec;
            list.types = kArray;
            fields::field_candidates(*texts, list, context, root, root, &readings, out);
        }
    }
    if (const std::vector<std::string>* values = query.find(target.name)) {
        DecodeSpec plain = spec;
        plain.types = static_cast<std::uint8_t>(spec.types & ~kObject);
        if (plain.types != 0) fields::field_candidates(*values, plain, context, root, root, &readings, out);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<ValueCandidates> query_candidates(const ParsedQuery& query, const model::ParameterTarget& target,
                                                const DecodeSpec& spec, zavova::Readings& readings) {
    const auto style = static_cast<QueryStyle>(target.style);
    const bool typed = spec.mode == fields::DecodeMode::Typed;
    const std::uint8_t mask = spec.types;
    const Value& root = root_of(target);
    if (typed && style == QueryStyle::DeepObject) return deep_object(query, target, spec, readings);
    const bool exploded_list = typed && target.explode && (mask & kArray);
    if (!exploded_list && typed && target.explode && style == QueryStyle::Form && (mask & kObject))
        return exploded_object(query, target, readings);
    // A query parameter of every style but deepObject is read by its own name alone: "name[]" is
    // another name, which the frameworks hand to no parameter called "name" (a document may even
    // declare both).
    const std::vector<std::string>* values = query.find(target.name);
    if (values == nullptr) {
        if (exploded_list) return dotted_fallback(query, target, readings);
        return std::nullopt;
    }
    ValueCandidates out;
    fields::field_candidates(*values, spec, QueryStyleContext{style, target.explode}, root, root, &readings, out);
    return out;
}

void header_candidates(std::string_view text, const model::ParameterTarget& target, const DecodeSpec& spec,
                       zavova::Readings& readings, ValueCandidates& out) {
    const Value& root = root_of(target);
    const std::uint8_t mask = spec.types;
    if (single(mask)) {
        out.push_back(fields::decode_header_value(text, spec, target.explode, root, root, &readings));
        return;
    }
    fields::scalar_candidates(text, spec, root, root, out, &readings);
    if (mask & kArray)
        out.push_back(
            fields::decode_header_collection(text, target.explode, CollectionShape::Array, root, root, &readings));
    if (mask & kObject)
        out.push_back(
            fields::decode_header_collection(text, target.explode, CollectionShape::Object, root, root, &readings));
    if (out.empty()) out.push_back(text_value(text));
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    for (std::string_view piece : fields::split_all(header, ';')) {
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = piece.substr(0, eq);
        key = fields::trim_unicode_white_space_end(key.substr(fields::skip_unicode_white_space(key, 0)));
        if (key != name) continue;
        std::string_view value = piece.substr(eq + 1);
        return fields::trim_unicode_white_space_end(value.substr(fields::skip_unicode_white_space(value, 0)));
    }
    return std::nullopt;
}

void cookie_candidates(std::string_view text, const model::ParameterTarget& target, const DecodeSpec& spec,
                       zavova::Readings& readings, ValueCandidates& out) {
    const Value& root = root_of(target);
    const std::uint8_t mask = spec.types;
    if (single(mask)) {
        out.push_back(fields::decode_cookie_value(text, spec, target.explode, root, root, &readings));
        return;
    }
    fields::scalar_candidates(text, spec, root, root, out, &readings);
    if (mask & kArray)
        out.push_back(target.explode
                          ? text_value(text)
                          : fields::decode_cookie_collection(text, CollectionShape::Array, root, root, &readings));
    if (mask & kObject)
        out.push_back(target.explode
                          ? text_value(text)
                          : fields::decode_cookie_collection(text, CollectionShape::Object, root, root, &readings));
    if (out.empty()) out.push_back(text_value(text));
}

}  // namespace

const std::vector<std::string>* ParsedQuery::find(std::string_view name) const {
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &params[it->second].second;
}

void parse_query_string(ParsedQuery& parsed, std::optional<std::string_view> query, bool collect_deep_objects) {
    if (!query) return;
    for (auto& [name, value] : fields::parse_form_urlencoded(*query)) {
        if (collect_deep_objects) {
            const std::size_t open = name.find('[');
            // "a[]" is kept under the empty member: where the schema admits a list, its items.
            if (open != std::string::npos && open > 0 && name.back() == ']' && name.size() - open >= 2) {
                parsed.deep_params[name.substr(0, open)][name.substr(open + 1, name.size() - open - 2)].push_back(
                    value);
            }
        }
        const auto [it, inserted] = parsed.index.try_emplace(name, parsed.params.size());
        if (inserted) parsed.params.emplace_back(std::move(name), std::vector<std::string>{});
        parsed.params[it->second].second.push_back(std::move(value));
    }
}

std::optional<std::string_view> path_param_value(const PathParams& params, std::string_view name,
                                                 const ParameterNameMap* names) {
    if (names != nullptr) {
        if (auto it = names->find(name); it != names->end()) name = it->second;
    }
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return std::nullopt;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
    return deririrore::value::utf8_lossy(deririrore::value::percent_decode(text, plus_as_space));
}

DecodeSpec target_decode_spec(const model::ParameterTarget& target) {
    DecodeSpec spec;
    spec.types = target.types;
    spec.digits_stay_text = target.digit_strings ? 1 : 0;
    spec.explode = target.explode ? 1 : 0;
    spec.style = target.style;
    switch (target.non_json_content) {
        case model::ContentSource::Json:
            spec.mode = fields::DecodeMode::Json;
            break;
        case model::ContentSource::Other:
            spec.mode = fields::DecodeMode::Text;
            break;
        case model::ContentSource::Unset:
            break;
    }
    return spec;
}

std::optional<ValueCandidates> parameter_candidates(const PathParams& path_params, const http::RequestRecord& request,
                                                    const ParsedQuery& query, const model::ParameterTarget& target,
                                                    const ParameterNameMap* names, zavova::Readings* readings) {
    const DecodeSpec spec = target_decode_spec(target);
    zavova::Readings first;
    zavova::Readings& reading = readings != nullptr ? *readings : first;
    const bool typed = spec.mode == fields::DecodeMode::Typed;
    ValueCandidates out;
    switch (target.location) {
        case ParameterLocation::Path: {
            const std::optional<std::string_view> raw = path_param_value(path_params, target.name, names);
            if (!raw) return std::nullopt;
            const std::string text = percent_decode(*raw, false);
            if (!typed) {
                out.push_back(fields::decode_untyped_value(text, spec.mode));
            } else {
                path_candidates(text, target, spec, reading, out);
            }
            return out;
        }
        case ParameterLocation::Query:
            return query_candidates(query, target, spec, reading);
        case ParameterLocation::Header: {
            const std::optional<std::string_view> raw = http::find_header_ignore_case(request.headers, target.name);
            if (!raw) return std::nullopt;
            if (!typed) {
                out.push_back(fields::decode_untyped_value(*raw, spec.mode));
            } else {
                header_candidates(*raw, target, spec, reading, out);
            }
            return out;
        }
        case ParameterLocation::Cookie: {
            const std::optional<std::string_view> header = http::find_header_ignore_case(request.headers, "cookie");
            if (!header) return std::nullopt;
            const std::optional<std::string_view> raw = cookie_value(*header, target.name);
            if (!raw) return std::nullopt;
            if (!typed) {
                out.push_back(fields::decode_untyped_value(*raw, spec.mode));
            } else {
                cookie_candidates(*raw, target, spec, reading, out);
            }
            return out;
        }
        default:
            return std::nullopt;
    }
}

namespace {

// A schema that names no type at all gives its readings nothing to choose by: each would dodge the
// keywords of the others (a list escapes `minLength`, a text `minimum`). Its value is read one way,
// as the first reading, the one a single value decodes to.
const deririrore::core::Validator* chooser_of(const model::ParameterTarget& target) {
    return target.types == 127 ? nullptr : target.validator.get();
}

// Traces the candidate the choice took (the first when it took none) and counts the hit.
void trace_chosen(model::ParameterTarget& target, ValueCandidates& candidates, const ReadingChoice& choice, double time,
                  CallStepPool& pool) {
    zavova::CoverageHolder& holder = target.holder;
    const bool was_covered = holder.state && holder.state->all_covered;
    if (target.schema && target.validator && holder.state && !candidates.empty()) {
        trace_value(holder, *target.schema, candidates[choice.index()], *target.validator, time, pool,
                    choice.left_open());
    }
    holder.hits += 1;
    mark_covered_at(holder, was_covered, time);
}

// A schema that names no type but whose `enum` or `const` names the number its text reads as, also
// under `not` or `if` ({not: {const: 5}}): the number and the text read differently by what it names
// alone, and the schema judges which it allows.
bool names_first_reading(const model::ParameterTarget& target, const ValueCandidates& candidates,
                         zavova::Readings& readings) {
    if (!target.schema || candidates.size() < 2 || !candidates.front().is_number()) return false;
    return readings.names_number(*target.schema, *target.schema, zavova::NumberReach::Applied, candidates.front());
}

// The choice among the candidates of one reading: a single candidate is taken unasked.
ReadingChoice choose_candidate(const model::ParameterTarget& target, const deririrore::core::Validator* chooser,
                               const ValueCandidates& candidates, const zavova::Readings* readings,
                               CallStepPool& pool) {
    const bool branched = readings != nullptr && readings->branched();
    if (chooser == nullptr || !target.schema || !target.holder.state || (candidates.size() < 2 && !branched))
        return ReadingChoice{};
    return first_accepted(*chooser, candidates, branched ? readings->still_to_make() : 0, pool);
}

}  // namespace

void trace_candidates(model::ParameterTarget& target, ValueCandidates& candidates, double time, CallStepPool& pool,
                      bool cut) {
    ReadingChoice choice = choose_candidate(target, chooser_of(target), candidates, nullptr, pool);
    if (cut) choice.cut = true;
    trace_chosen(target, candidates, choice, time, pool);
}

void trace_parameter(const PathParams& path_params, const http::RequestRecord& request, const ParsedQuery& query,
                     model::ParameterTarget& target, const ParameterNameMap* names, double time, CallStepPool& pool) {
    if (target.location == ParameterLocation::Querystring) {
        const std::optional<std::string_view> raw = request.url.query();
        if (!raw || raw->empty() || !target.media_type || !target.schema || !target.validator) return;
        if (target.unread_media_type) {
            record_unread_arrival(target.holder, time);
            target.holder.hits += 1;
            return;
        }
        const auto [type, subtype] = http::split_media_type(*target.media_type);
        const bool form = type == "application" && subtype == "x-www-form-urlencoded";
        // The bytes go on unchecked: the body decoders read their own charsets.
        const std::string bytes = form ? std::string() : deririrore::value::percent_decode(*raw, false);
        zavova::CoverageHolder& holder = target.holder;
        const bool was_covered = holder.state && holder.state->all_covered;
        const BodyTarget body{target.validator.get(), &holder,
                              target.schema.get(),    &target.field_specs,
                              target.xml_hints.get(), &target.part_media_types};
        trace_body_by_media_type(form ? *raw : std::string_view(bytes), *target.media_type, body, time, pool);
        holder.hits += 1;
        mark_covered_at(holder, was_covered, time);
        return;
    }
    CompiledNamePatterns member_names(target.validator.get(), pool);
    // Each union branch's reading and each member choice asks a value the branches read alike once.
    ReadingMemo memo;
    zavova::Readings readings;
    readings.match_names_by(&member_names);
    // The members of an object whose schema checks each alone are each read by their own
    // subschema (exploded and deepObject objects), not as one choice of the whole.
    const deririrore::core::Validator* chooser = chooser_of(target);
    if (chooser != nullptr && target.location == ParameterLocation::Query && (target.types & kObject))
        readings.defer_members();
    // The first object among a reading's candidates, whose members the reading may have deferred.
    const auto object_of = [](std::optional<ValueCandidates>& made) -> Value* {
        if (!made) return nullptr;
        for (Value& candidate : *made) {
            if (candidate.is_object()) return &candidate;
        }
        return nullptr;
    };
    std::optional<ValueCandidates> candidates =
        parameter_candidates(path_params, request, query, target, names, &readings);
    MemberChoice members;
    // Members are deferred only where there is a chooser.
    if (chooser != nullptr) members.choose(*chooser, object_of(candidates), readings, root_of(target), pool);
    if (!candidates) return;
    if (chooser == nullptr && names_first_reading(target, *candidates, readings)) chooser = target.validator.get();
    // Where a union made the reading a choice and the schema accepts none of its candidates, the
    // other readings are tried.
    ReadingChoice choice = choose_candidate(target, chooser, *candidates, &readings, pool);
    if (readings.branched() && choice.open() && chooser != nullptr) {
        auto later = accepted_later_reading(
            *chooser, readings,
            [&](ValueCandidates& out) {
                std::optional<ValueCandidates> other =
                    parameter_candidates(path_params, request, query, target, names, &readings);
                members.choose(*chooser, object_of(other), readings, root_of(target), pool);
                if (other) out = std::move(*other);
                return other.has_value();
            },
            reading_decode_steps(*candidates), pool, choice, &root_of(target));
        if (later) {
            candidates->clear();
            candidates->push_back(std::move(*later));
        }
    }
    members.settle(choice, readings);
    if (member_names.cut()) choice.cut = true;
    trace_chosen(target, *candidates, choice, time, pool);
}

namespace {

void record_pass_at(zavova::CoverageHolder& holder, const deririrore::core::Location& at, double time) {
    if (!holder.state) return;
    zavova::CoverageState& state = zavova::make_state_unique(holder);
    if (!state.entries.index_of(at.view())) return;
    const bool was_covered = state.all_covered;
    // Through the tracer's own recorder, so that the pass, its event and the covered prefix follow
    // the one rule every trace follows.
    static const Value no_instance = Value::null();
    HitRecorder recorder(state, fields::default_schema(), no_instance, time);
    const deririrore::core::LazyLocation root;
    recorder.record_keyword_hit(deririrore::core::TraceEvent{root, at, TraceOutcome::Passed});
    mark_covered_at(holder, was_covered, time);
}

}  // namespace

void record_type_pass(zavova::CoverageHolder& holder, double time) {
    static const deririrore::core::Location type_location("/type");
    record_pass_at(holder, type_location, time);
}

void record_unread_arrival(zavova::CoverageHolder& holder, double time) {
    static const deririrore::core::Location root_location;
    record_pass_at(holder, root_location, time);
}

}  // namespace vantorel::recorders
