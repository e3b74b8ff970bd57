/*
 * Shared helpers for the schema algebra: wrapping a body in a typed group, normalizing and reading
 * value sets, following reference chains through target tables, and clipping array leaves to a
 * length. Each function stands alone and keeps no state. Cases that should not occur throw
 * InternalError carrying the node's debug string.
 */
#include "deririrore/canonical/algebra.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "deririrore/canonical/admission.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/core/internal_error.hpp"
#include "deririrore/value/numeric.hpp"

namespace deririrore::canonical {

namespace {

// Being noreturn lets callers such as value_set_members end on this call without a return
// statement.
[[noreturn]] void internal_stop(const char* what, const Schema& node) {
    throw InternalError(std::string(what) + ": " + debug_string(node));
}

}  // namespace

Schema typed_group(JsonType ty, Schema body) {
    // A False body is returned as is, so a group that admits nothing stays plain False.
    if (is_false(body)) return body;
    return make_schema(kind::TypedGroup{ty, std::move(body)});
}

std::vector<CanonicalJson> normalize_value_set(std::vector<CanonicalJson> values) {
    // The sort must come first, because std::unique removes only adjacent repeats.
    std::stable_sort(values.begin(), values.end(),
                     [](const CanonicalJson& a, const CanonicalJson& b) { return compare_canonical_json(*a, *b) < 0; });
    values.erase(
        std::unique(values.begin(), values.end(),
                    [](const CanonicalJson& a, const CanonicalJson& b) { return a == b || canonical_json_eq(*a, *b); }),
        values.end());
    return values;
}

std::vector<CanonicalJson> value_set_members(const Schema& node) {
    if (const auto* c = node->as<kind::Const>()) return {c->value};
    if (const auto* e = node->as<kind::Enum>()) return e->values;
    internal_stop("value-set kind expected", node);
}

std::optional<std::vector<Schema>> resolve_branch_references(const std::vector<Schema>& branches,
                                                             const TargetTable& first, const TargetTable* second,
                                                             bool& unresolved) {
    std::vector<Schema> out;
    out.reserve(branches.size());
    for (const auto& branch : branches) {
        Schema node = branch;
        // The seen set is kept per branch. In a chain A→B→A, A is met a second time, so the result
        // is none and `unresolved` is left unchanged.
        std::set<std::string, std::less<>> seen;
        while (const auto* r = node->as<kind::Reference>()) {
            if (!seen.insert(*r->name).second) return std::nullopt;
            // A name found in `first` is never looked up in `second`.
            auto it = first.find(*r->name);
            if (it != first.end()) {
                node = it->second;
                continue;
            }
            if (second) {
                auto jt = second->find(*r->name);
                if (jt != second->end()) {
                    node = jt->second;
                    continue;
                }
            }
            unresolved = true;
            return std::nullopt;
        }
        out.push_back(std::move(node));
    }
    return out;
}

bool bounds_contain_count(const Bounds& window, const BigInt& count) {
    // A missing bound leaves that side open, and both bounds are inclusive. With minimum 2 and
    // maximum 5, a count of 5 is contained.
    return (!window.minimum || *window.minimum <= count) && (!window.maximum || count <= *window.maximum);
}

void restrict_array_leaf(ArrayLeaf& leaf, const BigInt& n) {
    // The maximum is only ever lowered. A smaller existing maximum is kept.
    if (!leaf.lengths.maximum || *leaf.lengths.maximum > n) leaf.lengths.maximum = n;
    const BigInt& max = *leaf.lengths.maximum;
    // With a prefix of 4 and a maximum of 2, the prefix keeps its first 2 entries. Here the
    // maximum is below the prefix size, so get_ui can hold it.
    if (sgn(max) <= 0)
        leaf.prefix.clear();
    else if (max < BigInt(static_cast<unsigned long>(leaf.prefix.size())))
        leaf.prefix.erase(leaf.prefix.begin() + static_cast<std::ptrdiff_t>(max.get_ui()), leaf.prefix.end());
    leaf.items.reset();
}

}  // namespace deririrore::canonical
