#include "fields/form_body.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <set>
#include <variant>

#include "deririrore/value/cmp.hpp"
#include "deririrore/value/percent.hpp"
#include "fields/multipart.hpp"
#include "fields/parameter_values.hpp"

namespace fields {

namespace {

constexpr std::uint8_t kArrayType = 32;

DecodeSpec default_field_spec() {
    DecodeSpec spec;
    spec.digits_stay_text = 1;
    spec.types = 127;
    return spec;
}

Value decode_default(std::string_view text) {
    return decode_query_value(text, default_field_spec(), QueryStyleContext{}, default_schema(), default_schema());
}

// A field's decoding. Where the body's union branches declare its fields differently, the field
// specifications (made from the first branch's) give only the style and explode: the branch the
// reading takes types its fields itself.
DecodeSpec field_spec(const FieldSpecs& specs, std::string_view name, const Value& property, const Value& root,
                      bool own_types) {
    const auto it = specs.find(name);
    if (it == specs.end()) return schema_decode_spec(property, root);
    if (!own_types) return it->second;
    DecodeSpec spec = schema_decode_spec(property, root);
    spec.explode = it->second.explode;
    spec.style = it->second.style;
    spec.mode = it->second.mode;
    return spec;
}

// A part's own Content-Type, else the one its property's parts are read by.
std::optional<std::string> part_content_type(const MultipartPart& part, const PartMediaTypes& media_types) {
    if (part.content_type || !part.name) return part.content_type;
    if (auto it = media_types.find(*part.name); it != media_types.end()) return it->second;
    return std::nullopt;
}

// The subschema each field of a body is read by: its declared property, else the subschemas that
// apply to a member that no `properties` names (`patternProperties` whose pattern matches its name,
// else `additionalProperties`: zavova::InstancePart::undeclared), looked up once per name. A field
// that none types reads by the default decoding.
class FieldSchemas {
public:
    FieldSchemas(const Value& schema, zavova::Readings& readings)
        : schema_(schema), readings_(readings), declared_(zavova::declared_properties(schema, schema, readings)) {}

    // The properties as declared (bracket names nest below these alone).
    const zavova::DeclaredProperties& declared() const noexcept { return declared_; }
    // Whether any field may have a subschema.
    bool types_fields() { return declared_.declares || types_others(); }

    // The field's subschema; none where the default decoding reads it.
    const Value* find(std::string_view name) {
        if (const Value* property = declared_.find(name)) return property;
        if (!types_others()) return nullptr;
        if (auto it = others_.find(name); it != others_.end()) return it->second;
        // Once a match was cut every later one is: the field reads as one of no subschema.
        if (const zavova::NamePatterns* patterns = readings_.name_patterns(); patterns != nullptr && patterns->cut())
            return nullptr;
        if (untyped_.contains(name)) return nullptr;
        const Value* other = nullptr;
        if (name_free_) {
            other = *name_free_;
        } else {
            const zavova::DeclaredPart found =
                zavova::declared_part(schema_, schema_, zavova::InstancePart::undeclared(name), readings_);
            if (found.schema != nullptr && found.schema->is_object()) other = found.schema;
            if (other != nullptr && found.by_pattern) by_pattern_.emplace(name);
            // Where no pattern was asked on the way, every other name finds the same: one walk serves all.
            if (!found.by_name && !found.cut) name_free_ = other;
        }
        if (other == nullptr) {
            if (!name_free_) untyped_.emplace(name);
            return nullptr;
        }
        others_.emplace(*names_.emplace(name).first, other);
        return other;
    }

    // Whether the schema names the field as it stands: by `properties`, or by a `patternProperties`
    // pattern its name matches. A name only `additionalProperties` takes is not named so.
    bool names(std::string_view name) {
        if (declared_.find(name) != nullptr) return true;
        return find(name) != nullptr && by_pattern_.contains(name);
    }

    // Every field found to have a subschema, by name.
    const zavova::DeclaredProperties::Members& fields() {
        if (others_.empty()) return declared_.members;
        zavova::DeclaredProperties::Members& all = all_.emplace(declared_.members);
        all.insert(others_.begin(), others_.end());
        return all;
    }

private:
    // Where the schema has neither patterns nor `additionalProperties`, nor composes any, no
    // undeclared field has a subschema: nothing is looked up. Asked at the first such field.
    bool types_others() {
        if (!others_typed_) {
            const Value& node = *zavova::follow_local_refs(schema_, schema_).node;
            others_typed_ = false;
            for (const std::string_view keyword :
                 {"patternProperties", "additionalProperties", "allOf", "anyOf", "oneOf"})
                if (node.is_object() && node.contains(keyword)) others_typed_ = true;
        }
        return *others_typed_;
    }

    const Value& schema_;
    zavova::Readings& readings_;
    zavova::DeclaredProperties declared_;
    std::optional<bool> others_typed_;
    zavova::DeclaredProperties::Members others_;  // undeclared fields with a subschema, keyed in `names_`
    std::set<std::string, std::less<>> names_;
    std::set<std::string, std::less<>> untyped_;     // names found to have none
    std::set<std::string, std::less<>> by_pattern_;  // names a pattern found a subschema for
    std::optional<zavova::DeclaredProperties::Members> all_;
    std::optional<const Value*> name_free_;  // what every undeclared name finds, where no pattern decides
};

QueryStyleContext context_of(const DecodeSpec& spec) {
    return QueryStyleContext{static_cast<QueryStyle>(spec.style & 3), spec.explode != 0};
}

// The texts of each declared field whose texts are the items of one list, in arrival order.
using FieldTexts = std::map<std::string_view, std::vector<std::string>, std::less<>>;

// Those fields' values, each read every way its schema allows (field_value).
void insert_fields(const FieldTexts& texts, FieldSchemas& fields, const FieldSpecs& field_specs, const Value& schema,
                   bool own_types, zavova::Readings& reading, Members& result) {
    for (const auto& [name, values] : texts) {
        const Value* property = fields.find(name);
        const DecodeSpec spec = field_spec(field_specs, name, *property, schema, own_types);
        result[std::string(name)] =
            field_value(values, spec, context_of(spec), *property, schema, &reading, property, name);
    }
}

std::string form_decode(std::string_view text) { return utf8_lossy(deririrore::value::percent_decode(text, true)); }

std::optional<std::uint64_t> numeric_segment(std::string_view s) noexcept {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Base and segments of a name in bracket form, or false.
bool split_brackets(std::string_view name, std::string_view& base, std::vector<std::string_view>& segments) {
    const std::size_t open = name.find('[');
    if (open == std::string_view::npos) return false;
    base = name.substr(0, open);
    segments.clear();
    std::size_t pos = open;
    while (pos < name.size()) {
        if (name[pos] != '[') return false;
        const std::size_t close = name.find(']', pos + 1);
        if (close == std::string_view::npos) return false;
        segments.push_back(name.substr(pos + 1, close - pos - 1));
        pos = close + 1;
    }
    return true;
}

// A bracket name's texts, read when the tree is converted: a leaf named again gathers its texts,
// which its schema reads as a list or, a later one replacing an earlier, as one value. Its schema is
// found then, by the reading the tree is converted in.
struct BracketLeaf {
    std::vector<std::string> texts;
    const Value* property;  // the schema of the field the tree is
    std::string_view name;  // the whole bracket name, which outlives the tree
    const void* key;        // where its first text lies in the body, the same in every reading
};

struct BracketNode {
    using Indexed = std::map<std::uint64_t, std::unique_ptr<BracketNode>>;
    using Named = std::map<std::string, std::unique_ptr<BracketNode>, std::less<>>;
    std::variant<BracketLeaf, Indexed, Named> content;

    // An index, or an empty segment ("v[]", "v[][price]"), makes a list.
    static std::unique_ptr<BracketNode> for_segment(std::string_view segment) {
        auto node = std::make_unique<BracketNode>();
        if (segment.empty() || numeric_segment(segment))
            node->content.emplace<Indexed>();
        else
            node->content.emplace<Named>();
        return node;
    }
};

void place(std::unique_ptr<BracketNode>& root, const std::vector<std::string_view>& segments, BracketLeaf leaf) {
    if (!root) root = BracketNode::for_segment(segments[0]);
    BracketNode* current = root.get();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::unique_ptr<BracketNode>* slot = nullptr;
        if (auto* indexed = std::get_if<BracketNode::Indexed>(&current->content)) {
            std::optional<std::uint64_t> index = numeric_segment(segments[i]);
            if (segments[i].empty()) {
                // An empty index adds an item; one with members goes on filling the last item until
                // that one already has the member named next.
                index = indexed->empty() ? 0 : indexed->rbegin()->first + 1;
                if (!indexed->empty() && i + 1 < segments.size()) {
                    const auto* last = std::get_if<BracketNode::Named>(&indexed->rbegin()->second->content);
                    if (last != nullptr && !last->contains(segments[i + 1])) index = indexed->rbegin()->first;
                }
            }
            if (!index) return;
            slot = &(*indexed)[*index];
        } else if (auto* named = std::get_if<BracketNode::Named>(&current->content)) {
            slot = &(*named)[std::string(segments[i])];
        } else {
            return;
        }
        if (i + 1 == segments.size()) {
            if (*slot) {
                if (auto* same = std::get_if<BracketLeaf>(&(*slot)->content)) {
                    same->texts.push_back(std::move(leaf.texts.front()));
                    return;
                }
            }
            auto node = std::make_unique<BracketNode>();
            node->content.emplace<BracketLeaf>(std::move(leaf));
            *slot = std::move(node);
            return;
        }
        if (!*slot) *slot = BracketNode::for_segment(segments[i + 1]);
        current = slot->get();
    }
}

// A segment's member or item is found as the top-level fields are, through composition; a member
// that no `properties` names, by the patterns its name matches or `additionalProperties`.
const Value& leaf_schema(const Value& property, const std::vector<std::string_view>& segments, const Value& root,
                         zavova::Readings& readings) {
    const Value* current = zavova::follow_local_refs(root, property).node;
    for (std::string_view segment : segments) {
        if (!current->is_object()) break;
        const auto index = segment.empty() ? std::optional<std::uint64_t>(0) : numeric_segment(segment);
        const zavova::InstancePart part =
            index ? zavova::InstancePart::item(static_cast<std::size_t>(std::min<std::uint64_t>(*index, SIZE_MAX)))
                  : zavova::InstancePart::member(segment);
        const Value* next = zavova::declared_part(root, *current, part, readings).schema;
        if (next == nullptr && !index) {
            next = zavova::declared_part(root, *current, zavova::InstancePart::undeclared(segment), readings).schema;
            if (next != nullptr && !next->is_object()) next = nullptr;
        }
        if (next == nullptr) break;
        current = zavova::follow_local_refs(root, *next).node;
    }
    return *current;
}

// Depth is bounded by kMaxBracketSegments.
// `owner`, where given, names the field whose object this node is, its members each checked alone,
// so that a member's reading is chosen by its own subschema (zavova::Readings::defer_members). The
// items of a list are read as the items of repeated fields are, each by the first reading its schema
// gives it: an item that read several ways would make every combination of them a reading.
Value convert(BracketNode& node, const Value& root, zavova::Readings& reading, std::string_view owner = {},
              std::string_view member = {}, bool item = false) {
    if (auto* leaf = std::get_if<BracketLeaf>(&node.content)) {
        std::string_view base;
        std::vector<std::string_view> segments;
        split_brackets(leaf->name, base, segments);
        const Value& schema = leaf_schema(*leaf->property, segments, root, reading);
        const DecodeSpec spec = schema_decode_spec(schema, root);
        const QueryStyleContext context{};
        const std::span<const std::string> texts = gathers_texts(spec, context)
                                                       ? std::span<const std::string>(leaf->texts)
                                                       : std::span(&leaf->texts.back(), 1);
        if (!item) return field_value(texts, spec, context, schema, root, &reading, leaf->key, member, owner);
        ValueCandidates candidates;
        field_candidates(texts, spec, context, schema, root, &reading, candidates);
        if (candidates.empty()) return Value::string(std::string());
        // An item that reads as a number and as its text is the number in one reading and the text
        // in another, as the items of every other list are (ItemSpecs::at).
        if (candidates.size() > 1 && candidates.front().is_number() && candidates.back().is_string()) {
            const zavova::NamedNumbers* numbers =
                spec.digits_stay_text != 0 ? nullptr
                                           : reading.named_numbers(schema, root, zavova::NumberReach::Admitted);
            if ((spec.digits_stay_text != 0 || (numbers != nullptr && numbers->names_digit_text())) &&
                reading.text_reading())
                return std::move(candidates.back());
        }
        return std::move(candidates.front());
    }
    if (auto* indexed = std::get_if<BracketNode::Indexed>(&node.content)) {
        Value out = Value::array();
        for (auto& [index, child] : *indexed) out.push_back(convert(*child, root, reading, {}, {}, true));
        return out;
    }
    Value::Object members;
    for (auto& [key, child] : std::get<BracketNode::Named>(node.content)) {
        const bool leaf = !owner.empty() && std::holds_alternative<BracketLeaf>(child->content);
        members.push_back(deririrore::value::Member{
            key, leaf ? convert(*child, root, reading, owner, key) : convert(*child, root, reading)});
    }
    return Value::object(std::move(members));
}

using BracketTrees = std::map<std::string, std::unique_ptr<BracketNode>, std::less<>>;

enum class Bracketed { No, Placed, TooDeep };

// A field named in brackets ("v[0]", "v[]", "p[t][0]") whose base the schema declares goes into
// that field's tree, its text moved there; `key` names where it lies in the body. A name the schema
// names as it stands ("meta[name]" beside "meta", by `properties` or a matching pattern) is that
// field, in both encodings alike.
Bracketed place_bracketed(std::string_view name, std::string& text, const void* key, FieldSchemas& fields,
                          BracketTrees& trees) {
    const zavova::DeclaredProperties& properties = fields.declared();
    std::string_view base;
    std::vector<std::string_view> segments;
    if (properties.members.empty() || name.find('[') == std::string_view::npos || !split_brackets(name, base, segments))
        return Bracketed::No;
    const Value* property = properties.find(base);
    if (property == nullptr || fields.names(name)) return Bracketed::No;
    if (segments.size() > kMaxBracketSegments) return Bracketed::TooDeep;
    place(trees[std::string(base)], segments, BracketLeaf{{std::move(text)}, property, name, key});
    return Bracketed::Placed;
}

// The parts of a tree: what converting it once reads.
std::uint64_t tree_parts(const BracketNode& node) {
    if (const auto* leaf = std::get_if<BracketLeaf>(&node.content)) return leaf->texts.size();
    std::uint64_t parts = 1;
    if (const auto* indexed = std::get_if<BracketNode::Indexed>(&node.content)) {
        for (const auto& [index, child] : *indexed) parts += tree_parts(*child);
    } else {
        for (const auto& [key, child] : std::get<BracketNode::Named>(node.content)) parts += tree_parts(*child);
    }
    return parts;
}

// The most readings of one item of a list: an item whose members' unions make more stands at the
// readings made.
constexpr std::size_t kItemReadings = 64;

// A list of a body's member, read by each branch of the unions below it (as a member's texts are,
// fields::field_value). The items are read apart, each by every combination of the unions below it
// alone, in readings of its own: `items` checks each item by itself, so the items' unions multiply
// nothing of one another's (k unions across the list would make 2^k combinations of the whole). Its
// lists, in the order they are tried, are each item's n-th reading together (an item with fewer
// standing at its last); they wait to be chosen by its subschema, where each item may take its own
// (zavova::Readings::DeferredMember::items_apart). Each further reading of an item is charged what
// converting it reads, so that reading the list costs about what reading each part once per branch costs.
ValueCandidates list_readings(BracketNode& tree, const Value& schema, zavova::Readings& reading) {
    auto& indexed = std::get<BracketNode::Indexed>(tree.content);
    std::vector<ValueCandidates> items;
    items.reserve(indexed.size());
    std::size_t rounds = 1;
    for (auto& [index, child] : indexed) {
        zavova::Readings own;
        own.match_names_by(reading.name_patterns());
        ValueCandidates& item = items.emplace_back();
        const std::uint64_t steps = 1 + tree_parts(*child);
        const auto keep = [&](Value value) {
            const auto same = [&](const Value& known) { return deririrore::value::json_values_equal(known, value); };
            if (std::none_of(item.begin(), item.end(), same)) item.push_back(std::move(value));
        };
        for (bool more = true; more && item.size() < kItemReadings; more = own.next()) {
            if (!item.empty() && !reading.charge(steps)) {
                reading.note_members_cut();
                break;
            }
            keep(convert(*child, schema, own, {}, {}, true));
        }
        rounds = std::max(rounds, item.size());
    }
    ValueCandidates candidates;
    for (std::size_t round = 0; round < rounds; ++round) {
        Value list = Value::array();
        for (const ValueCandidates& item : items) list.push_back(item[std::min(round, item.size() - 1)]);
        candidates.push_back(std::move(list));
    }
    return candidates;
}

void convert_trees(BracketTrees& trees, const Value& schema, zavova::Readings& reading, Members& result) {
    for (auto& [name, tree] : trees) {
        if (reading.defers_members() && std::holds_alternative<BracketNode::Indexed>(tree->content)) {
            // A list the body's member is: read by each branch of the unions below it in readings of
            // its own, as a member's texts are (fields::field_value), its distinct lists waiting to be
            // chosen by its subschema.
            ValueCandidates lists = list_readings(*tree, schema, reading);
            result[name] = lists.front();
            if (lists.size() > 1) reading.defer({}, name, std::move(lists), true);
            continue;
        }
        if (std::holds_alternative<BracketNode::Indexed>(tree->content)) {
            result[name] = convert(*tree, schema, reading);
            continue;
        }
        // The members of a nested object wait to be chosen too; the body's choice weighs them as
        // members of an object that need not check them alone.
        result[name] =
            convert(*tree, schema, reading, reading.defers_members() ? std::string_view(name) : std::string_view());
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) amp = body.size();
        const std::string_view piece = body.substr(pos, amp - pos);
        pos = amp + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            pairs.emplace_back(form_decode(piece), std::string());
        else
            pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    return pairs;
}

std::optional<Value> decode_multipart_body(std::string_view body, std::string_view boundary, const Value& schema,
                                           const FieldSpecs& field_specs, JsonBodyDecoder decode_json_body,
                                           const PartMediaTypes& part_media_types, zavova::Readings* readings,
                                           bool* cut) {
    auto parts = parse_multipart(body, boundary, cut);
    if (!parts) return std::nullopt;
    zavova::Readings first;
    zavova::Readings& reading = readings != nullptr ? *readings : first;
    FieldSchemas fields(schema, reading);
    const zavova::DeclaredProperties& properties = fields.declared();
    const bool own_types = reading.branched();
    Members result;
    RepeatedFields groups;
    FieldTexts texts;
    BracketTrees trees;
    for (const MultipartPart& part : *parts) {
        if (!part.name) continue;
        const std::string& name = *part.name;
        bool json_cut = false;
        std::optional<Value> json =
            decode_json_part(part_content_type(part, part_media_types), part.body, decode_json_body, &json_cut);
        // A JSON part its reader stopped is not read as text instead: the body counts nothing.
        if (json_cut) {
            if (cut != nullptr) *cut = true;
            return std::nullopt;
        }
        // As in a form body: a declared name first, then a bracketed name of a declared field, then
        // the subschemas that apply to other names.
        if (!json && name.find('[') != std::string::npos && properties.find(name) == nullptr) {
            std::string text = utf8_lossy(part.body);
            const Bracketed bracketed = place_bracketed(name, text, part.body.data(), fields, trees);
            if (bracketed == Bracketed::TooDeep) {
                if (cut != nullptr) *cut = true;
                return std::nullopt;
            }
            if (bracketed == Bracketed::Placed) continue;
        }
        if (const Value* property = fields.find(name)) {
            const DecodeSpec spec = field_spec(field_specs, name, *property, schema, own_types);
            const QueryStyleContext context = context_of(spec);
            if (!gathers_texts(spec, context)) {
                // A later part of the same name replaces an earlier one.
                if (json) {
                    result[name] = std::move(*json);
                } else {
                    const std::string text = utf8_lossy(part.body);
                    result[name] =
                        field_value(std::span(&text, 1), spec, context, *property, schema, &reading, property, name);
                }
            } else if (json || groups.contains(name)) {
                // A JSON part among a list's parts: the list is built of values and texts alike.
                auto& group = groups[name];
                if (auto it = texts.find(name); it != texts.end()) {
                    for (std::string& text : it->second) group.emplace_back(std::move(text));
                    texts.erase(it);
                }
                if (json)
                    group.emplace_back(std::move(*json));
                else
                    group.emplace_back(utf8_lossy(part.body));
            } else {
                texts[name].push_back(utf8_lossy(part.body));
            }
        } else if (json) {
            result[name] = std::move(*json);
        } else {
            result[name] = decode_default(utf8_lossy(part.body));
        }
    }
    insert_fields(texts, fields, field_specs, schema, own_types, reading, result);
    convert_trees(trees, schema, reading, result);
    // A lone JSON part of a field that admits more than a list reads as its JSON value and as the
    // list of that one item.
    for (auto it = groups.begin(); it != groups.end();) {
        Value* json = it->second.size() == 1 ? std::get_if<Value>(&it->second.front()) : nullptr;
        if (json != nullptr && !json->is_array()) {
            const Value* property = fields.find(it->first);
            const DecodeSpec spec = field_spec(field_specs, it->first, *property, schema, own_types);
            if ((spec.types & ~kArrayType) != 0) {
                ValueCandidates candidates;
                candidates.push_back(*json);
                candidates.push_back(Value::array());
                candidates.back().push_back(std::move(*json));
                result[it->first] = taken_candidate(std::move(candidates), &reading, property, it->first);
                it = groups.erase(it);
                continue;
            }
        }
        ++it;
    }
    assemble_repeated_fields(groups, fields.fields(), schema, result, &reading);
    return object_from(std::move(result));
}

std::optional<Value> decode_form_body(std::string_view body, const Value& schema, const FieldSpecs& field_specs,
                                      zavova::Readings* readings, bool* cut) {
    zavova::Readings first;
    zavova::Readings& reading = readings != nullptr ? *readings : first;
    FieldSchemas fields(schema, reading);
    const bool own_types = reading.branched();
    auto pairs = parse_form_urlencoded(body);
    Members result;
    if (!fields.types_fields()) {
        for (const auto& [name, value] : pairs) result[name] = decode_default(value);
        return object_from(std::move(result));
    }
    FieldTexts texts;
    BracketTrees trees;
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        auto& [name, value] = pairs[at];
        // Each pair holds a byte of its own in the body, so the pair's position names it there.
        const Bracketed bracketed = place_bracketed(name, value, body.data() + at, fields, trees);
        if (bracketed == Bracketed::TooDeep) {
            if (cut != nullptr) *cut = true;
            return std::nullopt;
        }
        if (bracketed == Bracketed::Placed) continue;
        if (const Value* property = fields.find(name)) {
            const DecodeSpec spec = field_spec(field_specs, name, *property, schema, own_types);
            const QueryStyleContext context = context_of(spec);
            if (gathers_texts(spec, context))
                texts[name].push_back(std::move(value));
            else
                result[name] =
                    field_value(std::span(&value, 1), spec, context, *property, schema, &reading, property, name);
        } else {
            result[name] = decode_default(value);
        }
    }
    insert_fields(texts, fields, field_specs, schema, own_types, reading, result);
    convert_trees(trees, schema, reading, result);
    return object_from(std::move(result));
}

}  // namespace fields
