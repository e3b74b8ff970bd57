/*
 * Decides from syntax alone whether a schema accepts every instance (vacuous) or none (never
 * valid), answering false whenever it cannot tell. SchemaPredicates walks keyword by keyword under
 * a depth bound, memoising answers by node address. The document variant also follows local $ref
 * targets: targets reached through references are grouped into strongly connected components by an
 * iterative Tarjan walk and each component is settled by a least fixed point, so cyclic references
 * still get an answer. resolve_local_ref resolves pointer and anchor fragments against the root,
 * building its anchor table on first use, and the free functions at the end wrap a one-off
 * SchemaPredicates.
 */
#include "zavova/schema_predicates.hpp"

#include <algorithm>

#include "deririrore/canonical/dialect.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/referencing/walk.hpp"
#include "deririrore/value/numeric.hpp"
#include "zavova/text_util.hpp"

namespace zavova {

namespace {

using deririrore::referencing::pointer_lookup;

// Keywords that never constrain an instance; "x-" extensions are treated the same way by
// is_annotation_keyword.
constexpr std::string_view kAnnotationKeywords[] = {
    "$id",      "title",    "$defs",     "example",    "default",     "$schema",     "$anchor",     "$comment",
    "examples", "readOnly", "writeOnly", "deprecated", "description", "definitions", "$vocabulary",
};

// The JsonTypeMask bits of a `type` value, when every name is known; none otherwise.
std::optional<std::uint8_t> type_set(const Value& type) {
    if (type.is_string()) {
        const std::uint8_t bit = type_bit(type.as_string());
        // An unknown type name makes the whole set unknown rather than empty, so callers skip the
        // type-based rules.
        if (bit == 0) return std::nullopt;
        return bit;
    }
    // Any other non-array value, like an array holding a non-string, also leaves the set unknown.
    if (!type.is_array()) return std::nullopt;
    std::uint8_t mask = 0;
    for (const Value& item : type.as_array()) {
        if (!item.is_string()) return std::nullopt;
        const std::uint8_t bit = type_bit(item.as_string());
        if (bit == 0) return std::nullopt;
        mask |= bit;
    }
    return mask;
}

}  // namespace

bool is_annotation_keyword(std::string_view keyword) noexcept {
    if (keyword.size() >= 2 && keyword.substr(0, 2) == "x-") return true;
    return std::find(std::begin(kAnnotationKeywords), std::end(kAnnotationKeywords), keyword) !=
           std::end(kAnnotationKeywords);
}

// Unknown is treated as 2020-12. The >= comparisons need the Draft enumerators declared oldest
// first; keywords not listed count as present in every draft.
bool keyword_in_draft(Draft draft, std::string_view keyword) noexcept {
    const Draft d = draft == Draft::Unknown ? Draft::Draft202012 : draft;
    if (keyword == "$recursiveRef") return d == Draft::Draft201909;
    if (keyword == "const" || keyword == "contains" || keyword == "propertyNames") return d >= Draft::Draft6;
    if (keyword == "if" || keyword == "then" || keyword == "else") return d >= Draft::Draft7;
    if (keyword == "contentSchema" || keyword == "dependentSchemas" || keyword == "dependentRequired" ||
        keyword == "unevaluatedItems" || keyword == "unevaluatedProperties")
        return d >= Draft::Draft201909;
    if (keyword == "prefixItems" || keyword == "$dynamicRef") return d >= Draft::Draft202012;
    return true;
}

// "/a" and "b" give "/a/b", with the key added through push_pointer_segment.
std::string child_location(std::string_view parent, std::string_view key) {
    std::string out;
    out.reserve(parent.size() + key.size() + 1);
    out.append(parent);
    out.push_back('/');
    deririrore::referencing::push_pointer_segment(out, key);
    return out;
}

// Unknown names give 0, which callers read as "not a type".
std::uint8_t type_bit(std::string_view name) noexcept {
    auto t = deririrore::value::json_type_from_name(name);
    return t ? static_cast<std::uint8_t>(*t) : 0;
}

// An integer-valued number gets 12, the number bit 8 plus the integer bit 4, so it matches both
// "number" and "integer"; other numbers get only 8. All seven bits together make 127.
std::uint8_t value_type_bits(const Value& v) noexcept {
    switch (v.kind()) {
        case deririrore::value::ValueKind::Null:
            return 1;
        case deririrore::value::ValueKind::Boolean:
            return 2;
        case deririrore::value::ValueKind::Number:
            return deririrore::value::is_integer_text(v.number_text()) ? 12 : 8;
        case deririrore::value::ValueKind::String:
            return 16;
        case deririrore::value::ValueKind::Array:
            return 32;
        case deririrore::value::ValueKind::Object:
            return 64;
    }
    return 0;
}

// Whether keyword k with value v constrains nothing: a never-valid not, a vacuous item or property
// applicator, or empty properties. Any other keyword counts as constraining.
bool SchemaPredicates::inert_at(std::string_view k, const Value& v, std::size_t depth) {
    if (k == "not") return never_valid_at(v, depth + 1);
    if (k == "items" || k == "additionalItems" || k == "unevaluatedItems" || k == "additionalProperties" ||
        k == "unevaluatedProperties")
        return vacuous_at(v, depth + 1);
    if (k == "properties" || k == "patternProperties") return v.is_object() && v.empty();
    return false;
}

// Requires every member except left_out and annotations to be inert; callers use this to check
// that the rest of a schema adds no constraint.
bool SchemaPredicates::other_inert_at(const Value& s, std::string_view left_out, std::size_t depth) {
    for (const auto& m : s.as_object()) {
        if (m.key == left_out || is_annotation_keyword(m.key)) continue;
        if (!inert_at(m.key, m.value, depth)) return false;
    }
    return true;
}

// Only branches made of a single string type beside inert or annotation members add their type
// bit; other branches are ignored.
bool SchemaPredicates::branches_cover_all_types(std::span<const Value> branches) {
    std::uint8_t mask = 0;
    for (const Value& branch : branches) {
        if (!branch.is_object()) continue;
        const Value* type = branch.find("type");
        if (type == nullptr || !type->is_string()) continue;
        bool plain = true;
        for (const auto& m : branch.as_object()) {
            if (m.key == "type" || is_annotation_keyword(m.key)) continue;
            if (!inert_at(m.key, m.value, 0)) {
                plain = false;
                break;
            }
        }
        if (plain) mask |= type_bit(type->as_string());
    }
    // The number bit implies integer: 8 >> 1 is 4. Example: null, boolean, number, string, array
    // and object give 123, and the shift adds 4 to reach 127; "integer" alone never sets 8.
    mask |= (mask >> 1) & 4;
    return mask == 127;
}

// A schema is never valid when it is false, negates a vacuous schema with nothing else
// constraining, has an empty enum, or its enum items or const all fall outside a known type set.
// Memo entries are keyed by address and answered whatever depth they were computed at.
bool SchemaPredicates::never_valid_at(const Value& s, std::size_t depth) {
    if (s.is_bool()) return !s.as_bool();
    // Non-schemas and the empty object are treated as not never valid.
    if (!s.is_object() || s.empty()) return false;
    // Past the bound the answer is false, meaning unknown, and is not memoised.
    if (depth > kPredicateDepthLimit) return false;
    if (auto it = never_valid_memo_.find(&s); it != never_valid_memo_.end()) return it->second;
    bool answer = false;
    const Value* type = s.find("type");
    std::optional<std::uint8_t> types = type != nullptr ? type_set(*type) : std::nullopt;
    // A true `nullable` widens the written type by null, as the engine reads it.
    if (types && deririrore::canonical::openapi_nullable_widens(s)) *types |= 1;
    // When not is vacuous the other members alone decide; enum and const are then not examined.
    if (const Value* n = s.find("not"); n != nullptr && vacuous_at(*n, depth + 1)) {
        answer = other_inert_at(s, "not", depth);
    } else {
        if (const Value* e = s.find("enum"); e != nullptr && e->is_array()) {
            if (e->empty()) {
                answer = true;
            } else if (types) {
                answer = std::none_of(e->as_array().begin(), e->as_array().end(),
                                      [&](const Value& item) { return (value_type_bits(item) & *types) != 0; });
            }
        }
        if (!answer && types) {
            if (const Value* c = s.find("const")) answer = (value_type_bits(*c) & *types) == 0;
        }
    }
    never_valid_memo_.emplace(&s, answer);
    return answer;
}

namespace {

// The nullable marker rule: `nullable` true (or, without it, `x-nullable` true) beside
// annotations only.
bool nullable_only(const Value& s) {
    // The marker widens the type only when openapi_nullable_widens says so; any member other than
    // the markers and annotations disqualifies it.
    if (!deririrore::canonical::openapi_nullable_widens(s)) return false;
    for (const auto& m : s.as_object()) {
        if (m.key == "nullable" || m.key == "x-nullable" || is_annotation_keyword(m.key)) continue;
        return false;
    }
    return true;
}

}  // namespace

// true and the empty object are vacuous. Otherwise the first rule whose keyword is present
// decides, even when it then fails because other members constrain: false not, anyOf, allOf,
// oneOf, the nullable marker, and finally all members inert.
bool SchemaPredicates::vacuous_at(const Value& s, std::size_t depth) {
    if (s.is_bool()) return s.as_bool();
    if (!s.is_object()) return false;
    if (s.empty()) return true;
    if (depth > kPredicateDepthLimit) return false;
    if (auto it = vacuous_memo_.find(&s); it != vacuous_memo_.end()) return it->second;
    auto answer = [&]() -> bool {
        if (const Value* n = s.find("not"); n != nullptr && n->is_bool() && !n->as_bool())
            return other_inert_at(s, "not", depth);
        if (const Value* any = s.find("anyOf"); any != nullptr && any->is_array()) {
            const auto& items = any->as_array();
            // anyOf is vacuous when one branch is, or when plain typed branches together cover all
            // seven types.
            if (std::any_of(items.begin(), items.end(), [&](const Value& i) { return vacuous_at(i, depth + 1); }) ||
                branches_cover_all_types(items))
                return other_inert_at(s, "anyOf", depth);
        }
        if (const Value* all = s.find("allOf"); all != nullptr && all->is_array()) {
            const auto& items = all->as_array();
            // Every branch must be vacuous; an empty allOf passes this test.
            if (std::all_of(items.begin(), items.end(), [&](const Value& i) { return vacuous_at(i, depth + 1); }))
                return other_inert_at(s, "allOf", depth);
        }
        // Exactly one vacuous branch with all others never valid: oneOf [{}, false] qualifies,
        // oneOf [{}, {}] does not because two branches match.
        if (const Value* one = s.find("oneOf"); one != nullptr && one->is_array() && !one->empty()) {
            std::size_t vacuous_items = 0;
            bool others_never = true;
            for (const Value& i : one->as_array()) {
                if (vacuous_at(i, depth + 1)) {
                    ++vacuous_items;
                } else if (!never_valid_at(i, depth + 1)) {
                    others_never = false;
                }
            }
            if (vacuous_items == 1 && others_never) return other_inert_at(s, "oneOf", depth);
        }
        if (nullable_only(s)) return true;
        return other_inert_at(s, "", depth);
    }();
    vacuous_memo_.emplace(&s, answer);
    return answer;
}

// The rule applies only to a string $ref beside annotation members. Leading '#' characters are
// stripped and the rest is percent-decoded and looked up as a pointer from the root, so a rule
// that applies can still yield no target.
const Value* SchemaPredicates::ref_rule_target(const Value& s, bool& applies) {
    applies = false;
    const Value* ref = s.find("$ref");
    if (ref == nullptr || !ref->is_string()) return nullptr;
    for (const auto& m : s.as_object()) {
        if (m.key != "$ref" && !is_annotation_keyword(m.key)) return nullptr;
    }
    applies = true;
    std::string_view text = ref->as_string();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    auto decoded = percent_decode_utf8(text);
    if (!decoded) return nullptr;
    return pointer_lookup(*root_, *decoded);
}

// Like inert_at, but an items array is inert when every item is vacuous, and properties or
// patternProperties when each subschema is vacuous rather than only when empty. not still goes
// through never_valid_at, which does not follow references.
bool SchemaPredicates::doc_inert_at(std::string_view k, const Value& v, std::size_t depth) {
    if (k == "not") return never_valid_at(v, depth + 1);
    if (k == "items") {
        if (v.is_bool() || v.is_object()) return doc_vacuous_at(v, depth + 1);
        if (v.is_array()) {
            return std::all_of(v.as_array().begin(), v.as_array().end(),
                               [&](const Value& i) { return doc_vacuous_at(i, depth + 1); });
        }
        return false;
    }
    if (k == "additionalItems" || k == "unevaluatedItems" || k == "additionalProperties" ||
        k == "unevaluatedProperties")
        return doc_vacuous_at(v, depth + 1);
    if (k == "properties" || k == "patternProperties") {
        if (!v.is_object()) return false;
        return std::all_of(v.as_object().begin(), v.as_object().end(),
                           [&](const auto& m) { return doc_vacuous_at(m.value, depth + 1); });
    }
    return false;
}

bool SchemaPredicates::doc_other_inert_at(const Value& s, std::string_view left_out, std::size_t depth) {
    for (const auto& m : s.as_object()) {
        if (m.key == left_out || is_annotation_keyword(m.key)) continue;
        if (!doc_inert_at(m.key, m.value, depth)) return false;
    }
    return true;
}

// Same rule order as vacuous_at, with the $ref rule tried first. Results are not memoised here;
// reference targets are memoised through target_vacuous.
bool SchemaPredicates::doc_vacuous_at(const Value& s, std::size_t depth) {
    if (s.is_bool()) return s.as_bool();
    if (!s.is_object()) return false;
    if (s.empty()) return true;
    if (depth > kPredicateDepthLimit) return false;
    bool ref_applies = false;
    // A $ref-only schema is exactly as vacuous as its target; an unresolved target counts as not
    // vacuous.
    if (const Value* target = ref_rule_target(s, ref_applies); ref_applies) {
        return target != nullptr && target_vacuous(target);
    }
    if (const Value* n = s.find("not"); n != nullptr && n->is_bool() && !n->as_bool())
        return doc_other_inert_at(s, "not", depth);
    if (const Value* any = s.find("anyOf"); any != nullptr && any->is_array()) {
        const auto& items = any->as_array();
        if (std::any_of(items.begin(), items.end(), [&](const Value& i) { return doc_vacuous_at(i, depth + 1); }) ||
            branches_cover_all_types(items))
            return doc_other_inert_at(s, "anyOf", depth);
    }
    if (const Value* all = s.find("allOf"); all != nullptr && all->is_array()) {
        const auto& items = all->as_array();
        if (std::all_of(items.begin(), items.end(), [&](const Value& i) { return doc_vacuous_at(i, depth + 1); }))
            return doc_other_inert_at(s, "allOf", depth);
    }
    if (const Value* one = s.find("oneOf"); one != nullptr && one->is_array() && !one->empty()) {
        std::size_t vacuous_items = 0;
        bool others_never = true;
        for (const Value& i : one->as_array()) {
            if (doc_vacuous_at(i, depth + 1)) {
                ++vacuous_items;
            } else if (!never_valid_at(i, depth + 1)) {
                others_never = false;
            }
        }
        if (vacuous_items == 1 && others_never) return doc_other_inert_at(s, "oneOf", depth);
    }
    if (nullable_only(s)) return true;
    return doc_other_inert_at(s, "", depth);
}

// Collects the reference targets reachable through the applicators doc_vacuous_at descends into,
// not into not. A $ref-only node contributes its target and is not searched further, matching the
// rule in doc_vacuous_at.
void SchemaPredicates::scan_references(const Value& s, std::vector<const Value*>& out, std::size_t depth) {
    if (!s.is_object() || depth > kPredicateDepthLimit) return;
    bool ref_applies = false;
    if (const Value* target = ref_rule_target(s, ref_applies); ref_applies) {
        if (target != nullptr) out.push_back(target);
        return;
    }
    for (const auto& m : s.as_object()) {
        const std::string_view k = m.key;
        const Value& v = m.value;
        if (k == "anyOf" || k == "allOf" || k == "oneOf" || k == "items") {
            if (v.is_array()) {
                for (const Value& i : v.as_array()) scan_references(i, out, depth + 1);
            } else if (k == "items") {
                scan_references(v, out, depth + 1);
            }
        } else if (k == "additionalItems" || k == "unevaluatedItems" || k == "additionalProperties" ||
                   k == "unevaluatedProperties") {
            scan_references(v, out, depth + 1);
        } else if ((k == "properties" || k == "patternProperties") && v.is_object()) {
            for (const auto& p : v.as_object()) scan_references(p.value, out, depth + 1);
        }
    }
}

// A settled answer comes first, then the current guess of a component being settled. While
// settling, any other target lies past the scan's depth bound; outside settling, a fresh settle
// starts from this target.
bool SchemaPredicates::target_vacuous(const Value* target) {
    if (auto it = target_memo_.find(target); it != target_memo_.end()) return it->second;
    if (auto it = pending_.find(target); it != pending_.end()) return it->second;
    // Everything a settling component can reach was settled before it; anything else met here is
    // beyond the depth bound of the scan, and not vacuous.
    if (settling_) return false;
    settle_targets(target);
    auto it = target_memo_.find(target);
    return it != target_memo_.end() && it->second;
}

// Tarjan's strongly connected components walk with an explicit frame stack instead of recursion;
// each node's successors are its scan_references targets. Components finish successors first, so
// any target outside a component is already in target_memo_ when the component is evaluated.
void SchemaPredicates::settle_targets(const Value* start) {
    struct Info {
        std::size_t index;
        std::size_t low;
        bool on_stack;
        bool self_loop;
    };
    struct Frame {
        const Value* node;
        std::vector<const Value*> successors;
        std::size_t next = 0;
    };
    std::unordered_map<const Value*, Info> info;
    std::vector<const Value*> component_stack;
    std::vector<Frame> calls;
    std::size_t counter = 0;
    auto enter = [&](const Value* node) {
        info.emplace(node, Info{counter, counter, true, false});
        ++counter;
        component_stack.push_back(node);
        Frame frame{node, {}, 0};
        scan_references(*node, frame.successors, 0);
        calls.push_back(std::move(frame));
    };
    settling_ = true;
    enter(start);
    while (!calls.empty()) {
        Frame& frame = calls.back();
        if (frame.next < frame.successors.size()) {
            const Value* next = frame.successors[frame.next++];
            // Targets settled in earlier calls or components are not revisited.
            if (target_memo_.count(next) != 0) continue;
            auto it = info.find(next);
            if (it == info.end()) {
                enter(next);
                continue;
            }
            Info& mine = info.at(frame.node);
            // A self reference makes a single node cyclic, so it needs the fixed point below.
            if (next == frame.node) mine.self_loop = true;
            // A successor still on the stack belongs to this component; one off the stack is
            // already finished and does not lower the low link.
            if (it->second.on_stack) mine.low = std::min(mine.low, it->second.index);
            continue;
        }
        const Value* node = frame.node;
        calls.pop_back();
        Info& mine = info.at(node);
        // This node roots a component: its members are everything above it on the component stack.
        if (mine.low == mine.index) {
            std::vector<const Value*> members;
            while (true) {
                const Value* m = component_stack.back();
                component_stack.pop_back();
                info.at(m).on_stack = false;
                members.push_back(m);
                if (m == node) break;
            }
            // Every member starts as false, which is the guess target_vacuous hands out during
            // evaluation.
            for (const Value* m : members) pending_[m] = false;
            if (members.size() == 1 && !mine.self_loop) {
                // An acyclic single node needs one evaluation.
                pending_[node] = doc_vacuous_at(*node, 0);
            } else {
                // Least fixed point: answers only turn from false to true, so this ends.
                bool changed = true;
                // Example: A = {"$ref": B} and B = {"$ref": A} both stay false, since neither can
                // turn true first.
                while (changed) {
                    changed = false;
                    for (const Value* m : members) {
                        if (!pending_[m] && doc_vacuous_at(*m, 0)) {
                            pending_[m] = true;
                            changed = true;
                        }
                    }
                }
            }
            for (const Value* m : members) {
                target_memo_[m] = pending_[m];
                pending_.erase(m);
            }
        }
        // After a child returns, its low link lowers the parent's.
        if (!calls.empty()) {
            Info& parent = info.at(calls.back().node);
            parent.low = std::min(parent.low, mine.low);
        }
    }
    settling_ = false;
}

// s is settled as a reference target, so references it reaches are followed; the answer is
// memoised by its address.
bool SchemaPredicates::vacuous_in_document(const Value& s) { return target_vacuous(&s); }

// Leading '#' characters are stripped. An empty rest or one starting with '/' is a percent-decoded
// JSON pointer: "#/a" resolves to "/a". Any other rest is an anchor name, tried only when the text
// began with '#', so "#foo" looks up "foo" while "foo" gives nothing.
std::optional<LocalRef> SchemaPredicates::resolve_local_ref(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '/') {
        auto decoded = percent_decode_utf8(rest);
        if (!decoded) return std::nullopt;
        const Value* target = pointer_lookup(*root_, *decoded);
        if (target == nullptr) return std::nullopt;
        return LocalRef{std::move(*decoded), target};
    }
    if (text.empty() || text.front() != '#') return std::nullopt;
    // The anchor table is built once per SchemaPredicates from the subresource walk of the root
    // under draft_.
    if (!anchors_) {
        anchors_.emplace();
        for (auto& anchor : deririrore::referencing::walk_subresources_with_paths(*root_, draft_))
            anchors_->emplace(anchor.name, std::move(anchor.pointer));
    }
    auto it = anchors_->find(rest);
    if (it == anchors_->end()) return std::nullopt;
    const Value* target = pointer_lookup(*root_, it->second);
    if (target == nullptr) return std::nullopt;
    return LocalRef{it->second, target};
}

// The schema is its own root and draft 2020-12 is assumed, here and in is_never_valid_schema.
bool is_vacuous_schema(const Value& s) {
    SchemaPredicates p(s, Draft::Draft202012);
    return p.vacuous(s);
}

bool is_never_valid_schema(const Value& s) {
    SchemaPredicates p(s, Draft::Draft202012);
    return p.never_valid(s);
}

bool is_vacuous_in_document(const Value& s, const Value& root, Draft draft) {
    SchemaPredicates p(root, draft);
    return p.vacuous_in_document(s);
}

}  // namespace zavova
