/*
 * Settles reference targets and dependent schema objects by running the canonical constructors
 * again over schema graphs that are already built. settle_order ranks targets from the emptiness
 * graph and gives up on any cyclic component. make_settling_pair builds two fresh contexts that
 * share the parse options, plus a private copy of the target table. settle_targets refolds each
 * target in that order with refold_until_stable and writes each result back into the table, so
 * later targets see earlier results through the settling context. settle_schema_objects then
 * refolds the schema objects that depend on targets and records causes for those that fold to
 * false.
 */
#include "deririrore/canonical/refold.hpp"

#include <unordered_map>

#include "deririrore/canonical/admission.hpp"
#include "deririrore/canonical/algebra.hpp"
#include "deririrore/canonical/array_node.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/core/internal_error.hpp"

namespace deririrore::canonical {

namespace {

using value::Value;

// Pointer identity is tried first, as a cheap check before the structural comparison.
bool unchanged(const Schema& a, const Schema& b) { return a.same(b) || schema_eq(a, b); }

bool all_unchanged(const std::vector<Schema>& before, const std::vector<Schema>& after) {
    // Lists of different lengths count as changed; otherwise the lists are compared position by
    // position.
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!unchanged(before[i], after[i])) return false;
    }
    return true;
}

// One bottom-up pass. Shared children are refolded once per pass, so a graph
// of shared nodes costs its size, not the number of its paths.
class Refolder {
public:
    // settling_ serves reference lookups, intersections and the array and object rebuilds, while
    // companion_ serves unions and complements.
    Refolder(const TargetTable& targets, CanonicalContext& settling, CanonicalContext& companion)
        : targets_(targets), settling_(settling), companion_(companion) {}

    // Past kMaxRefoldDepth the node comes back as is and is not memoized. The memo is keyed by the
    // node's raw address, so a child reached along two paths is folded once and both parents get
    // the same result.
    Schema run(const Schema& node, std::size_t depth) {
        if (depth > kMaxRefoldDepth) return node;
        if (auto it = done_.find(node.get()); it != done_.end()) return it->second;
        Schema result = fold(node, depth);
        done_.emplace(node.get(), result);
        return result;
    }

private:
    std::vector<Schema> each(const std::vector<Schema>& nodes, std::size_t depth) {
        std::vector<Schema> out;
        out.reserve(nodes.size());
        for (const auto& n : nodes) out.push_back(run(n, depth + 1));
        return out;
    }

    // Each case folds the children first and returns the original node when nothing changed, so an
    // unchanged subtree keeps its identity and later unchanged() checks succeed on the pointer
    // test.
    Schema fold(const Schema& node, std::size_t depth) {
        switch (node->index()) {
            case KindIndex::Reference: {
                // A reference folds only when its target has already settled to false; any other
                // target, or a missing one, keeps the reference.
                auto target = lookup_reference_target(settling_, *node->as<kind::Reference>()->name);
                if (target && is_false(*target)) return false_schema();
                return node;
            }
            case KindIndex::Not: {
                const Schema& operand = node->as<kind::Not>()->operand;
                Schema folded = run(operand, depth + 1);
                // A complement is tried only when the operand changed; if complement_node gives
                // nothing, the original Not stays.
                if (unchanged(operand, folded)) return node;
                if (auto complement = complement_node(folded, targets_, companion_)) return *complement;
                return node;
            }
            case KindIndex::AllOf: {
                const auto& branches = node->as<kind::AllOf>()->branches;
                std::vector<Schema> folded = each(branches, depth);
                // A branch that is a resolvable reference forces the intersection to be rebuilt
                // even when no branch changed.
                bool resolvable = false;
                for (const auto& b : folded) resolvable = resolvable || is_resolvable_reference(b, settling_);
                if (all_unchanged(branches, folded) && !resolvable) return node;
                // An empty allOf holds for everything. Otherwise the branches are intersected left
                // to right, so [A,B,C] becomes intersect(intersect(A,B),C), all in the settling
                // context and under its intersection budget.
                if (folded.empty()) return true_schema();
                Schema result = folded.front();
                for (std::size_t i = 1; i < folded.size(); ++i) result = intersect(result, folded[i], settling_);
                return result;
            }
            case KindIndex::AnyOf: {
                const auto& branches = node->as<kind::AnyOf>()->branches;
                std::vector<Schema> folded = each(branches, depth);
                // Only a changed branch list is rebuilt, as a union in the companion context.
                if (all_unchanged(branches, folded)) return node;
                return union_of(std::move(folded), companion_);
            }
            case KindIndex::OneOf:
                return fold_one_of(node, depth);
            case KindIndex::Array: {
                const ArrayLeaf& leaf = node->as<kind::Array>()->leaf;
                // The folded copy is compared with the original; array_leaf_node normalizes it
                // only when something changed or an items or contains schema is a resolvable
                // reference.
                ArrayLeaf next = leaf;
                next.prefix = each(leaf.prefix, depth);
                if (leaf.items) next.items = run(*leaf.items, depth + 1);
                bool resolvable = next.items && is_resolvable_reference(*next.items, settling_);
                for (auto& facet : next.contains) {
                    facet.schema = run(facet.schema, depth + 1);
                    resolvable = resolvable || is_resolvable_reference(facet.schema, settling_);
                }
                Schema rebuilt = make_schema(kind::Array{next});
                if (unchanged(node, rebuilt) && !resolvable) return node;
                return array_leaf_node(std::move(next), settling_);
            }
            case KindIndex::Object: {
                const ObjectLeaf& leaf = node->as<kind::Object>()->leaf;
                ObjectLeaf next = leaf;
                // Property, pattern property and additionalProperties schemas are folded in place
                // on the copy; names and patterns are left as they are.
                for (auto& entry : next.properties.entries) entry.second = run(entry.second, depth + 1);
                for (auto& entry : next.pattern_properties.entries) entry.second = run(entry.second, depth + 1);
                if (leaf.additional) next.additional = run(*leaf.additional, depth + 1);
                Schema rebuilt = make_schema(kind::Object{next});
                if (unchanged(node, rebuilt)) return node;
                return object_leaf_node(std::move(next), settling_);
            }
            default:
                return node;
        }
    }

    // Tries these in order: the full oneOf constructor when no branch holds a reference; a plain
    // union when the branches are found disjoint; the original node when nothing changed; and
    // otherwise a pruned, sorted OneOf.
    Schema fold_one_of(const Schema& node, std::size_t depth) {
        const auto& branches = node->as<kind::OneOf>()->branches;
        std::vector<Schema> folded = each(branches, depth);
        bool references = false;
        for (const auto& b : folded) references = references || contains_reference(b);
        if (!references) {
            if (auto built = one_of_node(folded, targets_, settling_)) return *built;
        }
        if (one_of_branches_disjoint(folded, targets_, settling_)) return union_of(folded, settling_);
        if (all_unchanged(branches, folded)) return node;
        // A false branch never holds, so dropping it leaves the count of holding branches the
        // same.
        std::erase_if(folded, [](const Schema& b) { return is_false(b); });
        // Exactly one of no branches holds for nothing; of one branch, for what it holds.
        if (folded.empty()) return false_schema();
        if (folded.size() == 1) return folded.front();
        // Sorting gives equal branch sets one canonical order.
        sort_schemas(folded);
        return make_schema(kind::OneOf{std::move(folded)});
    }

    const TargetTable& targets_;
    CanonicalContext& settling_;
    CanonicalContext& companion_;
    // The memo lasts one pass, because each refold call builds a new Refolder.
    std::unordered_map<const SchemaData*, Schema> done_;
};

}  // namespace

SettlingPair make_settling_pair(const CanonicalContext& parse_context, const TargetTable& targets) {
    // Both contexts copy the parse context's pattern options, draft, format assertions and OpenAPI
    // dialect. Only settling gets the settling intersection budget and the target table, which is
    // a fresh copy, so writes during settling do not reach the caller's table.
    SettlingPair pair{
        new_canonical_context(parse_context.pattern_options, parse_context.draft, parse_context.format_asserts),
        new_canonical_context(parse_context.pattern_options, parse_context.draft, parse_context.format_asserts),
        std::make_shared<TargetTable>(targets),
    };
    pair.settling.openapi_dialect = pair.companion.openapi_dialect = parse_context.openapi_dialect;
    pair.settling.intersection_budget = kSettlingIntersectionBudget;
    set_targets(pair.settling, pair.table);
    return pair;
}

std::optional<std::vector<std::string>> settle_order(const Schema& root, const TargetTable& targets) {
    // Any cyclic component in the emptiness graph makes the whole order unavailable. Otherwise
    // names are listed component by component, in the order reference_components returns them,
    // skipping the root "#" and any name without a target entry.
    ReferenceGraph graph = build_emptiness_graph(root, targets);
    std::vector<ReferenceComponent> components = reference_components(graph);
    for (const auto& component : components) {
        if (is_cyclic_component(component, graph)) return std::nullopt;
    }
    std::vector<std::string> order;
    for (const auto& component : components) {
        for (const auto& name : component) {
            if (name != "#" && targets.count(name)) order.push_back(name);
        }
    }
    return order;
}

Schema refold(const Schema& node, const TargetTable& targets, CanonicalContext& settling, CanonicalContext& companion) {
    return Refolder(targets, settling, companion).run(node, 0);
}

Schema refold_until_stable(const Schema& node, const TargetTable& targets, CanonicalContext& settling,
                           CanonicalContext& companion) {
    Schema current = node;
    // Each pass starts with an empty memo. The loop ends at a fixed point or when either context
    // is spent. After kMaxRefoldPasses passes it returns the last result, even if that result is
    // still changing.
    for (std::size_t pass = 0; pass < kMaxRefoldPasses; ++pass) {
        Schema next = refold(current, targets, settling, companion);
        if (context_spent(settling) || context_spent(companion) || unchanged(current, next)) return next;
        current = std::move(next);
    }
    return current;
}

bool settle_targets(const std::vector<std::string>& order, SettlingPair& pair,
                    std::map<std::string, std::optional<SharedString>, std::less<>>& target_aliases) {
    // The settling context must already hold the targets, as make_settling_pair arranges;
    // otherwise references cannot be looked up.
    if (!pair.settling.targets) throw InternalError("a settling run reads targets");
    for (const auto& name : order) {
        auto it = pair.table->find(name);
        if (it == pair.table->end()) throw InternalError("the order names the map's own keys");
        Schema node = it->second;
        // The result is written back into the shared table, so lookups see it while later names in
        // the order are refolded.
        Schema settled = refold_until_stable(node, *pair.table, pair.settling, pair.companion);
        // Running out of budget abandons settling: false is returned and target_aliases is left
        // untouched, though targets settled so far stay written in the table.
        if (pair.spent()) return false;
        // The table is this pair's own copy, so nodes handed out earlier never change.
        if (!unchanged(node, settled)) it->second = std::move(settled);
    }
    // Every target that is now false, including one that was false before settling, is recorded as
    // an alias to nothing.
    for (const auto& [name, node] : *pair.table) {
        if (is_false(node)) target_aliases[name] = std::nullopt;
    }
    return true;
}

void settle_schema_objects(const Value& root, const std::vector<std::pair<ValueId, Schema>>& dependent,
                           SettlingPair& pair, const std::unordered_map<ValueId, KeywordParts>& parts_by_object,
                           const std::map<std::string, ValueId, std::less<>>& target_values, SettledCauses& settled) {
    std::unordered_map<ValueId, Schema> index;
    // A later entry for the same object replaces an earlier one. When no object depends on a
    // target, nothing is walked.
    for (const auto& [id, node] : dependent) index.insert_or_assign(id, node);
    if (index.empty()) return;
    // Depth-first walk over the JSON document. Children are pushed in reverse so they pop in
    // document order, and an object is visited before its members.
    std::vector<const Value*> stack{&root};
    while (!stack.empty()) {
        // A spent pair leaves this and every later object without settled causes.
        if (pair.spent()) return;
        const Value* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            const auto& items = v->as_array();
            for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
            continue;
        }
        if (!v->is_object()) continue;
        const auto& members = v->as_object();
        for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(&it->value);
        auto found = index.find(v);
        if (found == index.end()) continue;
        Schema node = refold_until_stable(found->second, *pair.table, pair.settling, pair.companion);
        // Only objects whose refolded node is false go on to the cause search.
        if (pair.spent() || !is_false(node)) continue;
        auto kept = parts_by_object.find(v);
        // Every dependent object that settles to false must have its keyword parts recorded.
        if (kept == parts_by_object.end()) throw InternalError("an unsettled node kept its sides");
        KeywordParts parts;
        for (const auto& part : kept->second) {
            // Each part is refolded too; once the pair is spent, the part's unrefolded node is
            // kept instead.
            Schema refolded = refold_until_stable(part.node, *pair.table, pair.settling, pair.companion);
            parts.push_back(KeywordPart{part.group, pair.spent() ? part.node : refolded});
        }
        settled.insert_or_assign(v,
                                 find_unsatisfiable_causes(*v, parts, pair.settling, parts_by_object, target_values));
    }
}

}  // namespace deririrore::canonical
