/*
 * Keeps a property map as a vector of name/schema pairs sorted by name, so lookup, insertion and
 * removal all binary-search with lower before touching entries. Inserting an existing name
 * replaces its schema and returns the old one, while removal and lookup report a missing name with
 * nullopt or nullptr. Pattern properties whose pattern matches a name are intersected into that
 * name's entry. Three-valued Admission answers test whether a key schema admits a name or whether
 * one node includes another, yielding Undecided where nothing is proven.
 */
#include "deririrore/canonical/property_map.hpp"

#include <algorithm>

#include "deririrore/canonical/algebra.hpp"
#include "deririrore/canonical/divisors.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/core/internal_error.hpp"

namespace deririrore::canonical {

namespace {

template <class Map>
auto lower(Map& map, std::string_view name) {
    // Yields the first entry whose name is not less than the given name, which is correct only
    // while entries stay sorted ascending; callers must still compare for equality.
    return std::lower_bound(map.entries.begin(), map.entries.end(), name,
                            [](const auto& e, std::string_view n) { return std::string_view(*e.first) < n; });
}

// Checks identity first, falling back to structural equality.
bool same_node(const Schema& a, const Schema& b) { return a.same(b) || schema_eq(a, b); }

}  // namespace

void property_map_insert_at(PropertyMap& map, std::size_t position, SharedString name, Schema node) {
    // A position equal to the size appends; the caller must choose a position that keeps names
    // sorted, since nothing here checks order.
    if (position > map.entries.size()) throw InternalError("insertion index beyond the length of a property map");
    map.entries.insert(map.entries.begin() + static_cast<std::ptrdiff_t>(position), {std::move(name), std::move(node)});
}

std::optional<Schema> property_map_insert(PropertyMap& map, SharedString name, Schema node) {
    auto it = lower(map, *name);
    // An existing name is overwritten in place, keeping order. Otherwise the lower bound is the
    // sorted slot: with entries a and c, inserting b lands at index 1.
    if (it != map.entries.end() && *it->first == *name) {
        Schema old = std::move(it->second);
        it->second = std::move(node);
        return old;
    }
    property_map_insert_at(map, static_cast<std::size_t>(it - map.entries.begin()), std::move(name), std::move(node));
    return std::nullopt;
}

std::optional<Schema> property_map_remove(PropertyMap& map, std::string_view name) {
    auto it = lower(map, name);
    if (it == map.entries.end() || *it->first != name) return std::nullopt;
    Schema old = std::move(it->second);
    map.entries.erase(it);
    return old;
}

const Schema* property_map_find(const PropertyMap& map, std::string_view name) {
    auto it = lower(map, name);
    if (it == map.entries.end() || *it->first != name) return nullptr;
    return &it->second;
}

void apply_pattern_properties(PropertyMap& properties, const PropertyMap& pattern_properties, const SharedString& name,
                              CanonicalContext& context) {
    // Every matching pattern narrows the entry further, so two matches give property ∩ p1 ∩ p2; an
    // absent name first receives the pattern schema unchanged. Removing before reinserting yields
    // the old schema needed for the intersection.
    for (const auto& [pattern, schema] : pattern_properties.entries) {
        if (!pattern_matches_name(context, *pattern, *name)) continue;
        auto old = property_map_remove(properties, *name);
        Schema next = old ? intersect(*old, schema, context) : schema;
        property_map_insert(properties, name, std::move(next));
    }
}

Admission schema_rejects_name(const Schema& node, std::string_view name, CanonicalContext& context) {
    // Kinds whose effect on a name is not worked out here (Not, OneOf, Reference) answer Undecided
    // rather than guessing.
    switch (node->index()) {
        case KindIndex::MultiType:
            return node->as<kind::MultiType>()->types.contains(JsonType::String) ? Admission::Accepted
                                                                                 : Admission::Rejected;
        case KindIndex::String: {
            const auto& leaf = node->as<kind::String>()->leaf;
            const auto p = compile_patterns(leaf.patterns, context);
            const auto e = compile_patterns(leaf.excluded_patterns, context);
            return string_leaf_accepts(leaf, p, e, name, true);
        }
        case KindIndex::Const: {
            const auto& v = *node->as<kind::Const>()->value;
            return v.is_string() && v.as_string() == name ? Admission::Accepted : Admission::Rejected;
        }
        case KindIndex::Enum:
            for (const auto& v : node->as<kind::Enum>()->values)
                if (v->is_string() && v->as_string() == name) return Admission::Accepted;
            return Admission::Rejected;
        case KindIndex::Not:
        case KindIndex::OneOf:
        case KindIndex::Reference:
            return Admission::Undecided;
        // One rejecting branch rejects the conjunction; it is accepted only if every branch
        // accepts.
        case KindIndex::AllOf: {
            bool undecided = false;
            for (const auto& b : node->as<kind::AllOf>()->branches) {
                const auto a = schema_rejects_name(b, name, context);
                if (a == Admission::Rejected) return a;
                undecided |= a == Admission::Undecided;
            }
            return undecided ? Admission::Undecided : Admission::Accepted;
        }
        // Dual of AllOf: one accepting branch suffices, and only all-rejecting branches reject.
        case KindIndex::AnyOf: {
            bool undecided = false;
            for (const auto& b : node->as<kind::AnyOf>()->branches) {
                const auto a = schema_rejects_name(b, name, context);
                if (a == Admission::Accepted) return a;
                undecided |= a == Admission::Undecided;
            }
            return undecided ? Admission::Undecided : Admission::Rejected;
        }
        default:
            throw InternalError("a key constraint survives normalization only in the string domain");
    }
}

Admission node_includes(const Schema& outer, const Schema& inner, CanonicalContext& context) {
    const auto outer_names = unchecked_names(outer, context);
    // When outer has unchecked names, inner must have at least as many and contain all of them
    // (std::includes needs both lists sorted); otherwise inclusion is left Undecided.
    if (outer_names->count != 0) {
        const auto inner_names = unchecked_names(inner, context);
        if (inner_names->count < outer_names->count ||
            !std::includes(inner_names->names.begin(), inner_names->names.end(), outer_names->names.begin(),
                           outer_names->names.end()))
            return Admission::Undecided;
    }
    // The flag is cleared so only this intersection's exhaustion is seen, then restored so the
    // caller's state is unaffected.
    const bool saved = context.exhausted;
    context.exhausted = false;
    const Schema met = intersect(outer, inner, context);
    const bool ran_out = context.exhausted;
    context.exhausted = saved;
    if (ran_out) return Admission::Undecided;
    // Inclusion holds when outer ∩ inner equals inner after dereferencing; failure is never proof
    // of exclusion, so it gives Undecided, not Rejected.
    return same_node(deref_schema(met, context), deref_schema(inner, context)) ? Admission::Accepted
                                                                               : Admission::Undecided;
}

void group_string_leaves_by_window(StringLeafGroup group, std::vector<StringLeaf>& out) {
    auto merged = merge_length_windows(std::move(group.windows));
    if (merged.empty()) throw InternalError("a group holds at least one window");
    for (std::size_t i = 0; i < merged.size(); ++i) {
        // Every leaf but the last copies the shape and the last moves it, so three merged windows
        // cost two copies.
        StringLeaf leaf = i + 1 == merged.size() ? std::move(group.shape) : group.shape;
        leaf.lengths = std::move(merged[i]);
        out.push_back(std::move(leaf));
    }
}

}  // namespace deririrore::canonical
