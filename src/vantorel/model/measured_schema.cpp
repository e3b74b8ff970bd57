#include "vantorel/model/measured_schema.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "deririrore/canonical/dialect.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/cmp.hpp"
#include "vantorel/dialect/options.hpp"
#include "vantorel/model/reference_paths.hpp"

namespace vantorel::model {

namespace {

using deririrore::make_unexpected;
using deririrore::core::ValidationError;
using deririrore::referencing::push_pointer_segment;

Value* pointer_lookup_mut(Value& root, std::string_view pointer) {
    return const_cast<Value*>(deririrore::referencing::pointer_lookup(root, pointer));
}

// What tells shared containers apart: the address of the items or members they stand for.
const void* shared_identity(const Value& value) noexcept {
    if (value.is_object()) return &value.as_object();
    if (value.is_array()) return &value.as_array();
    return nullptr;
}

// Follows a JSON pointer from `root`: `step` answers the child of a value under one unescaped
// segment, or null; the answer is the value reached, or null.
template <typename Step>
Value* follow_pointer(Value& root, std::string_view pointer, Step&& step) {
    if (pointer.empty()) return &root;
    if (pointer.front() != '/') return nullptr;
    Value* current = &root;
    std::string scratch;
    std::string_view rest = pointer.substr(1);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view key = deririrore::referencing::unescape_pointer_segment(rest.substr(0, slash), scratch);
        current = step(*current, key);
        if (current == nullptr || slash == std::string_view::npos) return current;
        rest.remove_prefix(slash + 1);
    }
}

// The item index a pointer segment names in an array, if it names one there.
std::optional<std::size_t> item_index(const Value& array, std::string_view key) {
    const auto index = deririrore::referencing::parse_strict_index(key);
    if (!index || *index >= array.size()) return std::nullopt;
    return static_cast<std::size_t>(*index);
}

// The value at a JSON pointer, for changing it: every shared value on the way becomes a copy of
// its own first, so that the change stays in this schema.
Value* pointer_lookup_own(Value& root, std::string_view pointer) {
    return follow_pointer(root, pointer, [](Value& value, std::string_view key) -> Value* {
        if (value.is_object()) return value.find_mut(key);
        if (!value.is_array()) return nullptr;
        const auto index = item_index(value, key);
        return index ? &value.mutable_array()[*index] : nullptr;
    });
}

// The value at a JSON pointer, for reading, with the first shared value the way passes through
// (the value itself when it is shared), or null.
std::pair<Value*, Value*> pointer_lookup_with_share(Value& root, std::string_view pointer) {
    Value* share = root.is_shared() ? &root : nullptr;
    Value* found = follow_pointer(root, pointer, [&share](Value& value, std::string_view key) -> Value* {
        const Value& reading = value;
        const Value* child = nullptr;
        if (reading.is_object()) {
            child = reading.find(key);
        } else if (reading.is_array()) {
            if (const auto index = item_index(reading, key)) child = &reading.as_array()[*index];
        }
        if (child == nullptr) return nullptr;
        Value* reached = const_cast<Value*>(child);
        if (share == nullptr && reached->is_shared()) share = reached;
        return reached;
    });
    if (found == nullptr) return {nullptr, nullptr};
    return {found, share};
}

// Members of a schema object are only ever replaced in place here, never added or removed, so
// their addresses stay put.
Value& member_value(const Member& member) { return const_cast<Value&>(member.value); }

bool is_data_keyword(std::string_view key) noexcept {
    return key == "enum" || key == "const" || key == "default" || key == "example" || key == "examples";
}

// Keywords whose value is one schema, a list of schemas, or a map from names to schemas, under
// any draft.
bool holds_one_schema(std::string_view key) noexcept {
    return key == "not" || key == "if" || key == "then" || key == "else" || key == "contains" ||
           key == "additionalProperties" || key == "additionalItems" || key == "propertyNames" ||
           key == "unevaluatedItems" || key == "unevaluatedProperties" || key == "contentSchema" || key == "items";
}
bool holds_schema_list(std::string_view key) noexcept {
    return key == "allOf" || key == "anyOf" || key == "oneOf" || key == "prefixItems" || key == "items";
}
bool holds_schema_map(std::string_view key) noexcept {
    return key == "properties" || key == "patternProperties" || key == "definitions" || key == "$defs" ||
           key == "dependentSchemas" || key == "dependencies";
}

std::size_t pointer_depth(std::string_view pointer) noexcept {
    return static_cast<std::size_t>(std::count(pointer.begin(), pointer.end(), '/'));
}

// The failure a compilation attempt ended with, and where a `pattern` keyword caused it.
struct AttemptFailure {
    ValidationError error;
    std::optional<std::string> pattern_location;
};

constexpr std::string_view kPatternSuffix = "/pattern";

// `location` is a pointer ending in "/pattern" whose prefix names an object holding "pattern".
bool names_pattern_member(std::string_view location, const Value& schema) {
    if (location.size() < kPatternSuffix.size() || !location.ends_with(kPatternSuffix)) return false;
    const Value* holder =
        deririrore::referencing::pointer_lookup(schema, location.substr(0, location.size() - kPatternSuffix.size()));
    return holder != nullptr && holder->is_object() && holder->find("pattern") != nullptr;
}

// A refusal inside an `anyOf` of the meta-schema (draft 4 to 7 `items`, say) is found in the
// branch lists of the anyOf error: the first refused pattern is taken out, and the next attempt
// tells whether that was all.
const ValidationError* refused_pattern(const ValidationError& error, const Value& schema, unsigned depth) {
    if (error.schema_path().view().starts_with("/properties/pattern/") &&
        names_pattern_member(error.instance_path().view(), schema))
        return &error;
    const auto* any = std::get_if<deririrore::core::kinds::AnyOf>(&error.kind());
    if (any == nullptr || depth > 64) return nullptr;
    for (const auto& branch : any->context) {
        for (const auto& inner : branch) {
            if (const ValidationError* found = refused_pattern(inner, schema, depth + 1)) return found;
        }
    }
    return nullptr;
}

// `location` when it names a `pattern` member whose value is a string.
std::optional<std::string> string_pattern_at(std::string_view location, const Value& schema) {
    if (!names_pattern_member(location, schema)) return std::nullopt;
    const Value* holder =
        deririrore::referencing::pointer_lookup(schema, location.substr(0, location.size() - kPatternSuffix.size()));
    if (!holder->find("pattern")->is_string()) return std::nullopt;
    return std::string(location);
}

// The location of the `pattern` member a failed attempt is blamed on, if any:
// - the meta-schema check refused the value of a `pattern` keyword (under drafts 4, 6 and 7 an
//   invalid regular expression, under every draft a value that is not a string): the error sits
//   at the member's instance location and at the keyword's path in the meta-schema, so a
//   property that is merely named "pattern" (whose error path is the schema's own) never
//   qualifies;
// - under every draft the engine refused, at the keyword's location, a valid regular expression
//   whose compiled form exceeds the size limits of both engines: no fault of the
//   schema's, so it alone is left out;
// - under drafts 4, 6 and 7 the engine refused, at the keyword's location, a regular expression
//   that passed the meta-schema's "regex" test.
std::optional<std::string> invalid_pattern_location(const ValidationError& error, const Value& schema, Draft draft) {
    using deririrore::core::kinds::PatternEngineError;
    if (const ValidationError* refused = refused_pattern(error, schema, 0))
        return std::string(refused->instance_path().view());
    const std::string_view location = error.schema_path().view();
    if (const auto* engine = std::get_if<PatternEngineError>(&error.kind());
        engine != nullptr && engine->stage == PatternEngineError::Stage::Compile)
        return string_pattern_at(location, schema);
    if (draft > Draft::Draft7) return std::nullopt;
    const auto* format = std::get_if<deririrore::core::kinds::Format>(&error.kind());
    if (format == nullptr || format->format != "regex") return std::nullopt;
    return string_pattern_at(location, schema);
}

Result<deririrore::core::Validator, AttemptFailure> attempt(const Value& schema, Draft draft, bool is_body,
                                                            std::size_t& compilations,
                                                            deririrore::core::SharedTargets* shared) {
    auto options = dialect::measured_schema_options(
        draft, is_body ? dialect::NullableSource::MediaType : dialect::NullableSource::Parameter);
    // The options keep the meta-schema check on: the build refuses a schema that breaks its
    // draft's meta-schema before compiling it, at the failing member's place in the schema.
    ++compilations;
    auto built = shared != nullptr ? deririrore::core::build_validator(schema, options, *shared)
                                   : deririrore::core::build_validator(schema, options);
    if (built) return std::move(*built);
    ValidationError error = std::move(built).error();
    auto location = invalid_pattern_location(error, schema, draft);
    return make_unexpected(AttemptFailure{std::move(error), std::move(location)});
}

struct Outcome {
    std::optional<deririrore::core::Validator> validator;
    std::vector<RemovedPattern> removed;
    std::optional<ValidationError> error;
    std::shared_ptr<const Value> checked;  // on failure: the schema as the last attempt checked it
};

void restore_patterns(Value& schema, const std::vector<RemovedPattern>& removed) {
    constexpr std::size_t kSuffix = 8;  // "/pattern"
    for (const auto& pattern : removed) {
        const std::string_view location =
            std::string_view(pattern.location).substr(0, pattern.location.size() - kSuffix);
        // A shared value put back whole holds the pattern already: it is not copied for nothing.
        const Value* present = deririrore::referencing::pointer_lookup(schema, location);
        const Value* member = present != nullptr ? present->find("pattern") : nullptr;
        if (member != nullptr && identical(*member, pattern.value)) continue;
        Value* holder = pointer_lookup_own(schema, location);
        if (holder != nullptr && holder->is_object()) holder->insert_or_assign("pattern", pattern.value);
    }
}

void remove_patterns(Value& schema, const std::vector<RemovedPattern>& removed) {
    constexpr std::size_t kSuffix = 8;
    for (const auto& pattern : removed) {
        const std::string_view location =
            std::string_view(pattern.location).substr(0, pattern.location.size() - kSuffix);
        const Value* present = deririrore::referencing::pointer_lookup(schema, location);
        if (present == nullptr || present->find("pattern") == nullptr) continue;
        Value* holder = pointer_lookup_own(schema, location);
        if (holder != nullptr && holder->is_object()) holder->erase("pattern");
    }
}

Outcome compile_adapted(Value& schema, Draft draft, bool is_body, std::size_t& compilations,
                        SharedAdaptations* adaptations, deririrore::core::SharedTargets* shared = nullptr) {
    std::string path;
    std::vector<TypeRewrite> rewrites;
    rewrite_nullable_types(schema, path, rewrites, adaptations);
    Outcome outcome;
    while (true) {
        auto built = attempt(schema, draft, is_body, compilations, shared);
        if (built) {
            outcome.validator = std::move(*built);
            break;
        }
        AttemptFailure failure = std::move(built).error();
        if (!failure.pattern_location) {
            // Nothing between attempts would change: the failure is final at once.
            outcome.error = std::move(failure.error);
            outcome.checked = std::make_shared<const Value>(schema);
            break;
        }
        const std::string& location = *failure.pattern_location;
        Value* holder = pointer_lookup_own(schema, std::string_view(location).substr(0, location.size() - 8));
        Value* member = holder->find_mut("pattern");
        outcome.removed.push_back(RemovedPattern{location, std::move(*member)});
        holder->erase("pattern");
    }
    restore_saved_types(schema, std::move(rewrites));
    if (outcome.validator) {
        restore_patterns(schema, outcome.removed);
    } else {
        // A shared value put back whole brought its patterns back with it.
        remove_patterns(schema, outcome.removed);
    }
    return outcome;
}

// A hash of the value's content in which a shared container counts by the hash of what it stands
// for, computed once per shared value: equal contents hash alike, shared or not, and a schema that
// is mostly shared components costs little more than its own part.
std::uint64_t cache_hash(const Value& schema, SharedHashes& shared) {
    using deririrore::value::Hasher;
    using deririrore::value::ValueKind;
    const auto scalar = [](const Value& value) {
        Hasher hasher;
        hasher.write_u8(static_cast<std::uint8_t>(value.kind()));
        switch (value.kind()) {
            case ValueKind::Boolean:
                hasher.write_u8(value.as_bool() ? 1 : 0);
                break;
            case ValueKind::Number:
                hasher.write_bytes(value.number_text());
                break;
            case ValueKind::String:
                hasher.write_u64(value.as_string().size());
                hasher.write_bytes(value.as_string());
                break;
            default:
                break;
        }
        return hasher.finish();
    };
    struct Frame {
        const Value* value;
        std::size_t next;
        Hasher hasher;
    };
    std::vector<Frame> stack;
    std::uint64_t result = 0;
    // The hash of `value` when it is known at once; else a frame is opened for it.
    const auto enter = [&](const Value& value) -> std::optional<std::uint64_t> {
        if (!value.is_object() && !value.is_array()) return scalar(value);
        if (value.is_shared()) {
            if (auto found = shared.find(shared_identity(value)); found != shared.end()) return found->second.second;
        }
        Frame frame{&value, 0, Hasher()};
        frame.hasher.write_u8(static_cast<std::uint8_t>(value.kind()));
        frame.hasher.write_u64(value.size());
        stack.push_back(std::move(frame));
        return std::nullopt;
    };
    if (auto known = enter(schema)) return *known;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.value->size()) {
            const std::uint64_t hash = top.hasher.finish();
            if (top.value->is_shared()) shared.emplace(shared_identity(*top.value), std::make_pair(*top.value, hash));
            stack.pop_back();
            if (stack.empty()) {
                result = hash;
            } else {
                stack.back().hasher.write_u64(hash);
            }
            continue;
        }
        const Value* child = nullptr;
        if (top.value->is_object()) {
            const Member& member = top.value->as_object()[top.next];
            top.hasher.write_u64(member.key.size());
            top.hasher.write_bytes(member.key);
            child = &member.value;
        } else {
            child = &top.value->as_array()[top.next];
        }
        ++top.next;
        // `top` may move when a frame is opened: the hash goes in through the stack.
        if (auto known = enter(*child)) stack.back().hasher.write_u64(*known);
    }
    return result;
}

}  // namespace

Value SharedAdaptations::adapted(const Value& holder, std::string step, std::vector<const Value*> positions,
                                 const std::function<void(Value&)>& change) {
    const void* identity = shared_identity(holder);
    Value own = holder;
    if (identity == nullptr) {
        own.unshare();
        change(own);
        return own;
    }
    Key key{identity, std::move(step), std::move(positions)};
    if (auto found = kept_.find(key); found != kept_.end()) return found->second.adapted;
    own.unshare();
    change(own);
    Value result = identical(own, holder) ? holder : Value::shared(std::make_shared<const Value>(std::move(own)));
    kept_.emplace(std::move(key), Kept{holder, result});
    return result;
}

void strip_xml_keywords(Value& value, SharedAdaptations* adaptations) {
    SharedAdaptations local;
    SharedAdaptations& memo = adaptations != nullptr ? *adaptations : local;
    std::vector<Value*> work{&value};
    const auto push_items = [&](Value& array) {
        for (auto& item : array.mutable_array()) work.push_back(&item);
    };
    const auto push_members = [&](Value& object) {
        object.unshare();
        for (const auto& member : object.as_object()) work.push_back(&member_value(member));
    };
    while (!work.empty()) {
        Value* current = work.back();
        work.pop_back();
        if (current->is_shared()) {
            // What is stripped below a value depends on that value alone: one copy serves all.
            *current = memo.adapted(*current, "xml", {}, [&memo](Value& own) { strip_xml_keywords(own, &memo); });
            continue;
        }
        if (current->is_array()) {
            push_items(*current);
            continue;
        }
        if (!current->is_object()) continue;
        current->erase("xml");
        for (const auto& member : current->as_object()) {
            Value& child = member_value(member);
            const std::string_view key = member.key;
            if (key == "if" || key == "not" || key == "then" || key == "else" || key == "contains" ||
                key == "additionalProperties") {
                work.push_back(&child);
            } else if (key == "items") {
                if (child.is_array() || child.is_object()) work.push_back(&child);
            } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
                if (child.is_array()) push_items(child);
            } else if (key == "properties" || key == "definitions" || key == "patternProperties") {
                if (child.is_object()) push_members(child);
            } else if (key == "components") {
                Value* schemas = child.is_object() ? child.find_mut("schemas") : nullptr;
                if (schemas != nullptr && schemas->is_object()) push_members(*schemas);
            }
        }
    }
}

namespace {

// The names of the properties whose own schema sets `marker` to true.
void marked_properties(const Value& position, std::string_view marker, std::vector<std::string>& marked) {
    marked.clear();
    const Value* properties = position.find("properties");
    if (properties == nullptr || !properties->is_object()) return;
    for (const auto& member : properties->as_object()) {
        if (!member.value.is_object()) continue;
        const Value* flag = member.value.find(marker);
        if (flag != nullptr && flag->is_bool() && flag->as_bool()) marked.push_back(member.key);
    }
}

void remove_marked_properties(Value& position, std::string_view marker, std::vector<std::string>& marked) {
    marked_properties(position, marker, marked);
    if (marked.empty()) return;
    Value* properties = position.find_mut("properties");
    for (const auto& name : marked) properties->erase(name);
    Value* required = position.find_mut("required");
    if (required == nullptr || !required->is_array() || required->empty()) return;
    auto& items = required->mutable_array();
    std::erase_if(items, [&](const Value& item) {
        return item.is_string() && std::find(marked.begin(), marked.end(), item.as_string()) != marked.end();
    });
    // An empty list is refused by the drafts before 2019-09: with every name gone, nothing is required.
    if (items.empty()) position.erase("required");
}

struct MarkedPosition {
    Value* node;
    std::size_t depth;
};

// Removals from the deepest position up, so that no removal moves a position still waiting.
void remove_marked_at(std::vector<MarkedPosition>& positions, std::string_view marker) {
    std::stable_sort(positions.begin(), positions.end(),
                     [](const MarkedPosition& a, const MarkedPosition& b) { return a.depth > b.depth; });
    std::vector<std::string> marked;
    for (const auto& position : positions) remove_marked_properties(*position.node, marker, marked);
}

// The nodes of `own`, a private copy of `source`, that stand where `wanted` (nodes of `source`,
// sorted; null for `source` itself) stand, with their depth below it.
std::vector<MarkedPosition> corresponding_positions(const Value& source, Value& own,
                                                    const std::vector<const Value*>& wanted) {
    std::vector<MarkedPosition> out;
    const auto is_wanted = [&](const Value* node) { return std::binary_search(wanted.begin(), wanted.end(), node); };
    if (is_wanted(nullptr)) out.push_back({&own, 0});
    struct Pair {
        const Value* source;
        Value* own;
        std::size_t depth;
    };
    std::vector<Pair> work{{&source, &own, 0}};
    while (!work.empty() && out.size() < wanted.size()) {
        const Pair current = work.back();
        work.pop_back();
        const auto visit = [&](const Value& from, Value& to) {
            if (!from.is_object() && !from.is_array()) return;
            if (is_wanted(&from)) out.push_back({&to, current.depth + 1});
            work.push_back({&from, &to, current.depth + 1});
        };
        if (current.source->is_array()) {
            const auto& from = current.source->as_array();
            auto& to = current.own->mutable_array();
            for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) visit(from[i], to[i]);
        } else if (current.source->is_object()) {
            const auto& from = current.source->as_object();
            const auto& to = current.own->as_object();
            for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) visit(from[i].value, member_value(to[i]));
        }
    }
    return out;
}

}  // namespace

void drop_marked_properties(Value& value, std::string_view marker, SharedAdaptations* adaptations) {
    // First every schema position is found without changing anything; then the removals run.
    // A position inside a shared value is only read: that value is swapped for a copy kept with
    // the same removals made, once for every set of positions it is reached at.
    struct Position {
        Value* node;
        std::size_t depth;
        Value* share;  // the shared value the node lies in (or is), else null
    };
    const auto share_of = [](Value* outer, Value& node) {
        return outer != nullptr ? outer : node.is_shared() ? &node : nullptr;
    };
    std::vector<Position> positions;
    std::unordered_set<const Value*> seen;
    std::vector<Position> work{{&value, 0, value.is_shared() ? &value : nullptr}};
    bool at_root = true;
    while (!work.empty()) {
        Position current = work.back();
        work.pop_back();
        if (!current.node->is_object() || !seen.insert(current.node).second) continue;
        positions.push_back(current);
        for (const auto& member : current.node->as_object()) {
            Value& child = member_value(member);
            const std::string_view key = member.key;
            Value* const child_share = share_of(current.share, child);
            if (key == "$ref") {
                if (!child.is_string() || !child.as_string().starts_with("#/")) continue;
                auto pointer = percent_decode_utf8(std::string_view(child.as_string()).substr(1));
                if (!pointer) continue;
                const auto [target, share] = pointer_lookup_with_share(value, *pointer);
                if (target != nullptr) work.push_back({target, pointer_depth(*pointer), share});
                continue;
            }
            if (child.is_object() && holds_one_schema(key)) work.push_back({&child, current.depth + 1, child_share});
            if (child.is_array() && holds_schema_list(key)) {
                for (const auto& item : child.as_array()) {
                    Value& node = const_cast<Value&>(item);
                    work.push_back({&node, current.depth + 2, share_of(child_share, node)});
                }
            }
            if (child.is_object() && holds_schema_map(key)) {
                for (const auto& inner : child.as_object()) {
                    Value& node = member_value(inner);
                    work.push_back({&node, current.depth + 2, share_of(child_share, node)});
                }
            }
            if (at_root && key == "components" && child.is_object()) {
                const Value* schemas = child.find("schemas");
                if (schemas != nullptr && schemas->is_object()) {
                    Value* const schemas_share = share_of(child_share, const_cast<Value&>(*schemas));
                    for (const auto& inner : schemas->as_object()) {
                        Value& node = member_value(inner);
                        work.push_back({&node, 3, share_of(schemas_share, node)});
                    }
                }
            }
        }
        at_root = false;
    }
    std::vector<MarkedPosition> own;
    // Per shared value: the positions inside it that lose properties (null for the value itself).
    std::map<Value*, std::vector<const Value*>> in_shares;
    std::vector<std::string> marked;
    for (const auto& position : positions) {
        if (position.share == nullptr) {
            own.push_back({position.node, position.depth});
            continue;
        }
        marked_properties(*position.node, marker, marked);
        if (marked.empty()) continue;
        in_shares[position.share].push_back(position.node == position.share ? nullptr : position.node);
    }
    // Shared values are swapped first: a swap moves nothing, a removal may move a member.
    if (!in_shares.empty()) {
        SharedAdaptations local;
        SharedAdaptations& memo = adaptations != nullptr ? *adaptations : local;
        std::string step = "drop ";
        step += marker;
        for (auto& entry : in_shares) {
            // Plain names, not a structured binding: clang before 16 cannot capture a binding.
            const auto share = entry.first;
            auto& nodes = entry.second;
            std::sort(nodes.begin(), nodes.end());
            const Value& source = *share;
            *share = memo.adapted(*share, step, nodes, [&](Value& copy) {
                std::vector<MarkedPosition> found = corresponding_positions(source, copy, nodes);
                remove_marked_at(found, marker);
            });
        }
    }
    remove_marked_at(own, marker);
}

void rewrite_nullable_types(Value& value, std::string& path, std::vector<TypeRewrite>& rewrites,
                            SharedAdaptations* adaptations) {
    SharedAdaptations local;
    SharedAdaptations& memo = adaptations != nullptr ? *adaptations : local;
    // Depth first over one path buffer: an item's location is its parent's (the first
    // `parent_length` bytes of the buffer when it is taken) followed by its own segments.
    struct Item {
        Value* node;
        std::size_t parent_length;
        std::string_view keyword;  // empty for an array item
        std::string_view name;     // the member of a map keyword, or empty
        std::size_t index;
    };
    const std::size_t start = path.size();
    std::vector<Item> work{{&value, start, {}, {}, 0}};
    std::vector<Item> children;
    bool root = true;
    while (!work.empty()) {
        const Item current = work.back();
        work.pop_back();
        path.resize(current.parent_length);
        if (!root) {
            path.push_back('/');
            if (current.keyword.empty()) {
                path.append(std::to_string(current.index));
            } else {
                push_pointer_segment(path, current.keyword);
                if (!current.name.empty() || current.index == 1) {
                    path.push_back('/');
                    push_pointer_segment(path, current.name);
                }
            }
        }
        root = false;
        Value& node = *current.node;
        children.clear();
        if (node.is_shared()) {
            // What is rewritten below a value depends on that value alone: one copy serves all,
            // and putting the shared value back restores it.
            Value rewritten = memo.adapted(node, "nullable", {}, [&memo](Value& own) {
                std::string own_path;
                std::vector<TypeRewrite> own_rewrites;
                rewrite_nullable_types(own, own_path, own_rewrites, &memo);
            });
            if (shared_identity(rewritten) != shared_identity(node)) {
                rewrites.push_back(TypeRewrite{path, std::move(node), true});
                node = std::move(rewritten);
            }
            continue;
        }
        if (node.is_array()) {
            auto& items = node.mutable_array();
            for (std::size_t i = 0; i < items.size(); ++i) children.push_back({&items[i], path.size(), {}, {}, i});
        } else if (node.is_object()) {
            Value* type = node.find_mut("type");
            if (type != nullptr && deririrore::canonical::openapi_nullable_widens(node)) {
                std::optional<Value> replacement;
                if (type->is_string()) {
                    // "null" already admits null; ["null", "null"] would be a schema error.
                    if (type->as_string() != "null") {
                        Value::Array both;
                        both.push_back(*type);
                        both.push_back(Value::string("null"));
                        replacement = Value::array(std::move(both));
                    }
                } else if (type->is_array()) {
                    const auto& items = type->as_array();
                    const bool has_null = std::any_of(items.begin(), items.end(), [](const Value& item) {
                        return item.is_string() && item.as_string() == "null";
                    });
                    if (!has_null) {
                        Value copy = *type;
                        copy.push_back(Value::string("null"));
                        replacement = std::move(copy);
                    }
                }
                if (replacement) {
                    rewrites.push_back(TypeRewrite{path, std::move(*type)});
                    *type = std::move(*replacement);
                }
            }
            for (const auto& member : node.as_object()) {
                const std::string_view key = member.key;
                if (is_data_keyword(key) || key.starts_with("x-")) continue;
                Value& child = member_value(member);
                if (key == "properties" || key == "definitions" || key == "$defs" || key == "dependentSchemas" ||
                    key == "patternProperties") {
                    if (!child.is_object()) continue;
                    // Its members are changed in place below.
                    child.unshare();
                    // index 1 marks a map member, whose name may be empty.
                    for (const auto& inner : child.as_object()) {
                        children.push_back({&member_value(inner), path.size(), key, inner.key, 1});
                    }
                    continue;
                }
                if (!child.is_array() && !child.is_object()) continue;
                children.push_back({&child, path.size(), key, {}, 0});
            }
        }
        // Reversed, so that children are visited in key order and rewrites come in document order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(*it);
    }
    path.resize(start);
}

void restore_saved_types(Value& schema, std::vector<TypeRewrite> rewrites) {
    for (auto& rewrite : rewrites) {
        if (rewrite.whole) {
            if (Value* slot = pointer_lookup_mut(schema, rewrite.location)) *slot = std::move(rewrite.saved_type);
            continue;
        }
        Value* holder = pointer_lookup_mut(schema, rewrite.location);
        if (holder != nullptr && holder->is_object()) holder->insert_or_assign("type", std::move(rewrite.saved_type));
    }
}

// Hydration places what references reach at their own pointers: "/definitions/NAME" and
// "/components/SECTION/NAME". Each is kept once per content and pointer, so a schema never holds
// one kept value at two places (walks that tell subschemas apart by address stay exact).
void MeasuredSchemaCache::share_components(Value& schema) {
    if (!schema.is_object()) return;
    std::vector<std::string> names;
    const auto share_members = [&](Value& container, std::string prefix) {
        if (!container.is_object()) return;
        names.clear();
        for (const auto& member : container.as_object()) {
            if ((member.value.is_object() || member.value.is_array()) && !member.value.is_shared())
                names.push_back(member.key);
        }
        const std::size_t base = prefix.size();
        for (const std::string& name : names) {
            Value& component = *container.find_mut(name);
            prefix.resize(base);
            deririrore::referencing::push_pointer_segment(prefix, name);
            // A pointer holds a few contents at most (one per side of traffic, say), and values
            // that differ mostly differ early, so they are compared without hashing.
            auto& kept = components_[prefix];
            const std::shared_ptr<const Value>* same = nullptr;
            for (const auto& candidate : kept) {
                if (identical(*candidate, component)) {
                    same = &candidate;
                    break;
                }
            }
            if (same != nullptr) {
                component = Value::shared(*same);
                ++shared_components_;
            } else {
                auto value = std::make_shared<const Value>(std::move(component));
                component = Value::shared(value);
                kept.push_back(std::move(value));
            }
        }
    };
    if (Value* definitions = schema.find_mut("definitions")) share_members(*definitions, "/definitions/");
    Value* components = schema.find_mut("components");
    if (components == nullptr || !components->is_object()) return;
    std::vector<std::string> sections;
    for (const auto& member : components->as_object()) sections.push_back(member.key);
    for (const std::string& section : sections) {
        std::string prefix = "/components/";
        deririrore::referencing::push_pointer_segment(prefix, section);
        prefix.push_back('/');
        share_members(*components->find_mut(section), std::move(prefix));
    }
}

Result<MeasuredSchema, SpecProblem> compile_measured_schema(Value& schema, Draft draft,
                                                            std::string_view excluded_marker, bool is_body,
                                                            MeasuredSchemaCache* cache) {
    if (draft == Draft::Unknown) draft = Draft::Draft202012;
    SharedAdaptations* adaptations = cache != nullptr ? &cache->adaptations_ : nullptr;
    strip_xml_keywords(schema, adaptations);
    drop_marked_properties(schema, excluded_marker, adaptations);

    std::size_t local_compilations = 0;
    if (cache == nullptr) {
        Outcome outcome = compile_adapted(schema, draft, is_body, local_compilations, nullptr);
        if (!outcome.validator)
            return make_unexpected(SpecProblem::invalid_schema(std::move(*outcome.error), std::move(outcome.checked)));
        return MeasuredSchema{std::move(*outcome.validator), std::move(outcome.removed),
                              std::make_shared<const Value>(schema)};
    }

    const std::uint64_t hash = cache_hash(schema, cache->shared_hashes_);
    auto& bucket = cache->entries_[hash];
    for (const auto& entry : bucket) {
        if (entry.draft != draft || entry.is_body != is_body || !identical(*entry.key, schema)) continue;
        if (entry.validator) return MeasuredSchema{*entry.validator, entry.removed_patterns, entry.key};
        remove_patterns(schema, entry.removed_patterns);
        return make_unexpected(SpecProblem::invalid_schema(*entry.error, entry.checked));
    }
    // After a success the caller's schema is back to this value: types and patterns are restored.
    auto key = std::make_shared<const Value>(schema);
    Outcome outcome = compile_adapted(schema, draft, is_body, cache->compilations_, adaptations,
                                      &cache->shared_targets_[{draft, is_body}]);
    MeasuredSchemaCache::Entry entry{key,           draft,          is_body, outcome.validator, outcome.removed,
                                     outcome.error, outcome.checked};
    bucket.push_back(std::move(entry));
    ++cache->size_;
    if (!outcome.validator)
        return make_unexpected(SpecProblem::invalid_schema(std::move(*outcome.error), std::move(outcome.checked)));
    return MeasuredSchema{std::move(*outcome.validator), std::move(outcome.removed), std::move(key)};
}

Result<MeasuredSchema, SpecProblem> compile_shared_measured_schema(Value schema, Draft draft,
                                                                   std::string_view excluded_marker, bool is_body,
                                                                   MeasuredSchemaCache& cache) {
    if (draft == Draft::Unknown) draft = Draft::Draft202012;
    strip_xml_keywords(schema, &cache.adaptations_);
    drop_marked_properties(schema, excluded_marker, &cache.adaptations_);

    auto& bucket = cache.entries_[cache_hash(schema, cache.shared_hashes_)];
    // An identical value kept for another draft or side: compiled anew, but not kept twice.
    std::shared_ptr<const Value> same_value;
    for (const auto& entry : bucket) {
        if (entry.key != same_value && !identical(*entry.key, schema)) continue;
        if (same_value == nullptr) same_value = entry.key;
        if (entry.draft != draft || entry.is_body != is_body) continue;
        if (entry.validator) return MeasuredSchema{*entry.validator, entry.removed_patterns, entry.key};
        return make_unexpected(SpecProblem::invalid_schema(*entry.error, entry.checked));
    }
    Outcome outcome = compile_adapted(schema, draft, is_body, cache.compilations_, &cache.adaptations_,
                                      &cache.shared_targets_[{draft, is_body}]);
    // After a success the schema is back to the value it came with (types and patterns restored);
    // after a failure the removed patterns go back too, so that the key stands for that value.
    if (!outcome.validator) restore_patterns(schema, outcome.removed);
    if (same_value == nullptr) cache.share_components(schema);
    std::shared_ptr<const Value> key = same_value ? same_value : std::make_shared<const Value>(std::move(schema));
    bucket.push_back(MeasuredSchemaCache::Entry{key, draft, is_body, outcome.validator, outcome.removed, outcome.error,
                                                outcome.checked});
    ++cache.size_;
    if (!outcome.validator)
        return make_unexpected(SpecProblem::invalid_schema(std::move(*outcome.error), std::move(outcome.checked)));
    return MeasuredSchema{std::move(*outcome.validator), std::move(outcome.removed), std::move(key)};
}

}  // namespace vantorel::model
