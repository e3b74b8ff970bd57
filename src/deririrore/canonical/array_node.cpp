/*
 * Normalizes an array leaf into its canonical node. Contains facets are sorted, merged and partly
 * folded into lengths, and items and prefix entries that add nothing are dropped. Lengths implied
 * by the facets and by uniqueness are then derived, and any contradiction collapses the leaf to
 * the false schema. A leaf whose maximum length is zero becomes the constant empty array. The
 * steps run in this order because each later one reads bounds that the earlier ones tightened.
 */
#include "deririrore/canonical/array_node.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "deririrore/canonical/admission.hpp"
#include "deririrore/canonical/algebra.hpp"
#include "deririrore/canonical/divisors.hpp"
#include "deririrore/canonical/leaf_union.hpp"
#include "deririrore/canonical/order.hpp"

namespace deririrore::canonical {

namespace {

// A facet without a minimum needs at least one match, hence 1.
BigInt facet_min(const ContainsFacet& f) { return f.minimum ? *f.minimum : BigInt(1); }

BigInt count_of(std::uint64_t n) { return BigInt(static_cast<unsigned long>(n)); }

// Identity is checked first, as a cheap shortcut before structural equality.
bool same_node(const Schema& a, const Schema& b) { return a.same(b) || schema_eq(a, b); }

}  // namespace

Schema array_leaf_node(ArrayLeaf leaf, CanonicalContext& context) {
    // Facets: sorted by schema, equal schemas merged, then resolved or kept.
    if (!leaf.contains.empty()) {
        // Sorting by schema makes equal schemas adjacent, so one pass can merge them; the stable
        // sort keeps ties in input order.
        std::stable_sort(leaf.contains.begin(), leaf.contains.end(),
                         [](const ContainsFacet& a, const ContainsFacet& b) {
                             return compare_canonical_nodes(a.schema, b.schema) < 0;
                         });
        std::vector<ContainsFacet> merged;
        for (auto& f : leaf.contains) {
            if (!merged.empty() && same_node(merged.back().schema, f.schema)) {
                auto& m = merged.back();
                // Two facets on one schema keep the larger minimum and the smaller maximum, e.g.
                // min 2 max 5 with min 3 max 4 gives min 3 max 4.
                m.minimum = std::max(facet_min(m), facet_min(f));
                m.maximum = min_upper_bound(m.maximum, f.maximum);
                continue;
            }
            f.minimum = facet_min(f);
            merged.push_back(std::move(f));
        }
        std::vector<ContainsFacet> kept;
        for (auto& f : merged) {
            const BigInt min = *f.minimum;
            if (f.maximum && *f.maximum < min) return false_schema();
            // A facet on the true schema counts every element, so it turns into plain length
            // bounds and is not kept.
            if (is_true(f.schema)) {
                if (sgn(min) > 0) leaf.lengths.minimum = max_lower_bound(leaf.lengths.minimum, min);
                if (f.maximum) leaf.lengths.maximum = min_upper_bound(leaf.lengths.maximum, f.maximum);
                continue;
            }
            if (is_false(f.schema)) {
                // No element matches the false schema, so only a zero minimum is satisfiable, and
                // then the facet says nothing.
                if (sgn(min) == 0) continue;
                return false_schema();
            }
            // A zero minimum with no maximum constrains nothing; a minimum of 1 is the default and
            // is stored as absent.
            if (sgn(min) == 0 && !f.maximum) continue;
            if (min == 1) f.minimum.reset();
            kept.push_back(std::move(f));
        }
        leaf.contains = std::move(kept);
    }

    // Items and prefix.
    if (leaf.items && is_false(*leaf.items)) {
        // False items forbids every element past the prefix, so the leaf is restricted at the
        // prefix's length.
        restrict_array_leaf(leaf, count_of(leaf.prefix.size()));
    } else if (leaf.items && is_true(*leaf.items)) {
        leaf.items.reset();
    }
    for (std::size_t i = 0; i < leaf.prefix.size(); ++i) {
        // A false prefix entry at index i forbids any element there, so the leaf is restricted at
        // i; e.g. a false third entry restricts at 2.
        if (is_false(leaf.prefix[i])) {
            restrict_array_leaf(leaf, count_of(i));
            break;
        }
    }
    if (leaf.lengths.maximum && *leaf.lengths.maximum < count_of(leaf.prefix.size())) {
        // Prefix entries past the maximum length never apply; a maximum of 3 with five entries
        // keeps three, and a maximum of 0 or less keeps none.
        const auto keep = sgn(*leaf.lengths.maximum) <= 0 ? 0 : leaf.lengths.maximum->get_ui();
        leaf.prefix.erase(leaf.prefix.begin() + static_cast<std::ptrdiff_t>(keep), leaf.prefix.end());
    }
    // Items only governs indices past the prefix, so it is dropped when no such index fits under
    // the maximum.
    if (leaf.items && leaf.lengths.maximum && *leaf.lengths.maximum <= count_of(leaf.prefix.size())) leaf.items.reset();
    while (!leaf.prefix.empty()) {
        const Schema& last = leaf.prefix.back();
        // A trailing prefix entry equal to items, or true when there is no items, adds nothing and
        // is popped.
        const bool says_nothing = leaf.items ? same_node(last, *leaf.items) : is_true(last);
        if (!says_nothing) break;
        leaf.prefix.pop_back();
    }

    // Lengths implied by the facets.
    if (!leaf.contains.empty()) {
        std::vector<const ContainsFacet*> order;
        for (const auto& f : leaf.contains) order.push_back(&f);
        // Facets are tried from the largest minimum down. Among pairwise disjoint facets
        // (intersection false) no element counts twice, so their minimums add up to a lower bound
        // on length.
        std::stable_sort(order.begin(), order.end(),
                         [](const ContainsFacet* a, const ContainsFacet* b) { return facet_min(*a) > facet_min(*b); });
        std::vector<const ContainsFacet*> picked;
        BigInt total = 0;
        for (const auto* f : order) {
            if (sgn(facet_min(*f)) == 0) continue;
            const bool disjoint = std::all_of(picked.begin(), picked.end(), [&](const ContainsFacet* p) {
                return is_false(intersect(p->schema, f->schema, context));
            });
            if (!disjoint) continue;
            picked.push_back(f);
            total += facet_min(*f);
        }
        if (!picked.empty()) {
            // E.g. disjoint facets with minimums 2 and 3 need 5 elements: a maximum of 4 is
            // unsatisfiable, and a stated minimum of 5 or less is already implied.
            if (leaf.lengths.maximum && *leaf.lengths.maximum < total) return false_schema();
            if (leaf.lengths.minimum && *leaf.lengths.minimum <= total) leaf.lengths.minimum.reset();
        }
        for (const auto& f : leaf.contains) {
            const BigInt min = facet_min(f);
            if (min < 1) continue;
            // When no element past the prefix can match the facet, only prefix positions can, so
            // at least its minimum of them must intersect its schema.
            const bool only_prefix = (leaf.lengths.maximum && *leaf.lengths.maximum <= count_of(leaf.prefix.size())) ||
                                     is_false(intersect(leaf.items ? *leaf.items : true_schema(), f.schema, context));
            if (!only_prefix) continue;
            std::size_t meeting = 0;
            for (const auto& p : leaf.prefix)
                if (!is_false(intersect(p, f.schema, context))) ++meeting;
            if (count_of(meeting) < min) return false_schema();
        }
    }

    // Distinctness.
    if (leaf.distinctness == Distinctness::SomeRepeated)
        leaf.lengths.minimum = max_lower_bound(leaf.lengths.minimum, BigInt(2));
    if (leaf.distinctness == Distinctness::AllDistinct) {
        for (const auto& f : leaf.contains) {
            // Under uniqueness, a facet schema that admits only n distinct values can be matched
            // by at most n elements.
            const auto n = value_count_bound(deref_schema(f.schema, context)->kind);
            if (n && count_of(*n) < facet_min(f)) return false_schema();
        }
        if (leaf.items) {
            const Schema items = deref_schema(*leaf.items, context);
            if (const auto n = value_count_bound(items->kind)) {
                // The items value bound caps the elements past the prefix, and each prefix entry
                // not contained in items adds one more possible element; the sum saturates at the
                // largest uint64.
                std::uint64_t outside = 0;
                for (const auto& p : leaf.prefix)
                    if (!same_node(intersect(p, items, context), p)) ++outside;
                const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
                const BigInt cap = count_of(*n > most - outside ? most : *n + outside);
                leaf.lengths.maximum = leaf.lengths.maximum ? smaller_count(*leaf.lengths.maximum, cap) : cap;
            }
        }
    }
    // With at most one element uniqueness always holds, so the flag is cleared.
    if (leaf.distinctness == Distinctness::AllDistinct && leaf.lengths.maximum && *leaf.lengths.maximum <= 1)
        leaf.distinctness = Distinctness::Unconstrained;

    if (leaf.lengths.minimum && leaf.lengths.maximum && *leaf.lengths.minimum > *leaf.lengths.maximum)
        return false_schema();
    if (leaf.lengths.maximum && sgn(*leaf.lengths.maximum) < 0) return false_schema();
    // A maximum of 0 leaves only the empty array, given as a constant.
    if (leaf.lengths.maximum && sgn(*leaf.lengths.maximum) == 0)
        return make_schema(kind::Const{std::make_shared<const value::Value>(value::Value::array())});
    return make_schema(kind::Array{std::move(leaf)});
}

}  // namespace deririrore::canonical
