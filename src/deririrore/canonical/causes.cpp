/*
 * Turns the analysis's unsatisfiability results into located causes. collect_cause_objects gathers
 * every schema object named along any cause chain. find_unsatisfiable_locations then walks the
 * document depth first: it records a JSON pointer for each such object and a location for each
 * object with settled causes, set pending causes, or a reference leading to a false node.
 * causes_of_location finally turns each location's chains into cause records using those pointers,
 * and a cause group picks which keywords of an object are reported.
 */
#include "deririrore/canonical/causes.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "deririrore/core/internal_error.hpp"

namespace deririrore::canonical {

namespace {

using value::Value;

// Indexed by CauseGroup value; a group past the end reports no keywords.
const std::vector<std::vector<std::string_view>> kGroupKeywords = {
    {"type", "enum", "const", "nullable", "x-nullable"},
    {"minLength", "maxLength", "pattern", "format", "contentEncoding", "contentMediaType", "contentSchema"},
    {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf"},
    {"items", "prefixItems", "additionalItems", "contains", "minContains", "maxContains", "minItems", "maxItems",
     "uniqueItems", "unevaluatedItems"},
    {"properties", "patternProperties", "additionalProperties", "required", "propertyNames", "minProperties",
     "maxProperties", "unevaluatedProperties"},
    {"anyOf"},
    {"oneOf"},
    {"not"},
    {"if", "then", "else"},
    {"dependencies"},
    {"dependentRequired"},
    {"dependentSchemas"},
    {"$ref", "$dynamicRef", "$recursiveRef"},
    {"allOf"},
};

template <class F>
void for_each_chain(const PendingCauses& causes, F&& f) {
    // PendingCauses holds one chain, a list of chains, or neither; with neither, f is never
    // called.
    if (const auto* one = std::get_if<CauseChain>(&causes.data)) f(*one);
    if (const auto* list = std::get_if<std::vector<CauseChain>>(&causes.data)) {
        for (const auto& chain : *list) f(chain);
    }
}

}  // namespace

// Escapes as JSON Pointer requires, '~' to ~0 and '/' to ~1, e.g. token a/b~ appends /a~1b~0.
void append_pointer_token(std::string& pointer, std::string_view token) {
    pointer += '/';
    for (char c : token) {
        if (c == '~')
            pointer += "~0";
        else if (c == '/')
            pointer += "~1";
        else
            pointer += c;
    }
}

std::unordered_set<ValueId> collect_cause_objects(const CauseSources& sources) {
    std::unordered_set<ValueId> out;
    auto add = [&out](const PendingCauses& causes) {
        for_each_chain(causes, [&out](const CauseChain& chain) {
            // Every link of each chain is added, not only its head.
            for (const CauseChain* link = &chain; link != nullptr; link = link->next.get()) out.insert(link->object);
        });
    };
    if (sources.reasons) {
        for (const auto& [id, reason] : *sources.reasons) {
            if (const auto* causes = std::get_if<PendingCauses>(&reason.data)) add(*causes);
        }
    }
    if (sources.settled) {
        for (const auto& [id, causes] : *sources.settled) add(causes);
    }
    return out;
}

// Follows aliases and reference nodes from a name until a non-reference node, which counts when it
// is false. An alias with no target counts as unsatisfiable; an unknown name, or a name revisited
// in a cycle, does not.
bool reference_leads_to_unsatisfiable(std::string name, const CauseSources& sources) {
    std::unordered_set<std::string> visited;
    // Each step visits a new name, so the loop ends within the number of names.
    while (visited.insert(name).second) {
        if (sources.target_aliases) {
            if (auto it = sources.target_aliases->find(name); it != sources.target_aliases->end()) {
                if (!it->second) return true;
                name = **it->second;
                continue;
            }
        }
        const Schema* node = nullptr;
        // "#" names the document root rather than a target.
        if (name == "#") {
            node = sources.root_node;
        } else if (sources.targets) {
            if (auto it = sources.targets->find(name); it != sources.targets->end()) node = &it->second;
        }
        if (node == nullptr) return false;
        if (const auto* reference = (*node)->as<kind::Reference>()) {
            name = *reference->name;
            continue;
        }
        return is_false(*node);
    }
    return false;
}

std::vector<UnsatisfiableLocation> find_unsatisfiable_locations(const Value& root, const CauseSources& sources,
                                                                const std::unordered_set<ValueId>& cause_objects,
                                                                CausePointers& pointers) {
    std::vector<UnsatisfiableLocation> out;
    struct Frame {
        const Value* value;
        std::size_t next_child;
        std::size_t pointer_length;
    };
    std::string pointer;
    // One answer per target name, so many references into one long chain of
    // aliases cost the chain once.
    std::unordered_map<std::string, bool> leads;
    auto leads_to_unsatisfiable = [&](const std::string& name) {
        auto it = leads.find(name);
        if (it == leads.end()) it = leads.emplace(name, reference_leads_to_unsatisfiable(name, sources)).first;
        return it->second;
    };
    auto visit = [&](const Value& v) {
        // The pointer is recorded before the early returns, so a cause object that is also a
        // location still gets its pointer.
        if (cause_objects.count(&v)) pointers[&v] = pointer;
        // Settled causes take precedence over the parser's reasons for the same object.
        if (sources.settled) {
            if (auto it = sources.settled->find(&v); it != sources.settled->end()) {
                out.push_back(UnsatisfiableLocation{pointer, &v, &it->second});
                return;
            }
        }
        if (!sources.reasons) return;
        auto it = sources.reasons->find(&v);
        if (it == sources.reasons->end()) return;
        // A reason is either pending causes, reported only when set, or a reference name, reported
        // without a chain when it leads to a false node.
        if (const auto* causes = std::get_if<PendingCauses>(&it->second.data)) {
            if (!causes->is_unset()) out.push_back(UnsatisfiableLocation{pointer, &v, causes});
        } else if (leads_to_unsatisfiable(*std::get<SharedString>(it->second.data))) {
            out.push_back(UnsatisfiableLocation{pointer, &v, nullptr});
        }
    };
    // An explicit stack: documents may nest deeper than the call stack allows.
    std::vector<Frame> stack;
    visit(root);
    stack.push_back(Frame{&root, 0, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Value& v = *top.value;
        // Scalars have no children, so their frame pops at once.
        const std::size_t count = v.is_array() || v.is_object() ? v.size() : 0;
        if (top.next_child >= count) {
            // Leaving a value trims the pointer back to what it was before that value's token was
            // appended.
            pointer.resize(top.pointer_length);
            stack.pop_back();
            continue;
        }
        const std::size_t i = top.next_child++;
        const std::size_t length = pointer.size();
        pointer.resize(length);
        const Value* child;
        if (v.is_array()) {
            pointer += '/';
            pointer += std::to_string(i);
            child = &v.as_array()[i];
        } else {
            const auto& member = v.as_object()[i];
            append_pointer_token(pointer, member.key);
            child = &member.value;
        }
        visit(*child);
        // `length` is the pointer length before this child's token, which its frame restores when
        // it pops.
        stack.push_back(Frame{child, 0, length});
    }
    return out;
}

std::vector<std::string> cause_keywords(CauseGroup group, const Value& object) {
    // Raises an InternalError on a non-object, as every cause must name a schema object.
    if (!object.is_object()) throw InternalError("a cause names a schema object");
    std::vector<std::string> out;
    if (group >= kGroupKeywords.size()) return out;
    for (std::string_view keyword : kGroupKeywords[group]) {
        if (object.contains(keyword)) out.emplace_back(keyword);
    }
    return out;
}

// Reports the first link the walk gave a pointer to; an allOf-branch link names its object with no
// keywords. When no link has a pointer, the cause falls back to the location itself, with an
// allOf-branch group read as the allOf item group.
CanonicalCause build_cause_record(const CauseChain& chain, const std::string& location_pointer,
                                  const Value& location_value, const CausePointers& pointers) {
    const CauseChain* last = &chain;
    for (const CauseChain* link = &chain; link != nullptr; link = link->next.get()) {
        last = link;
        auto it = pointers.find(link->object);
        if (it == pointers.end()) continue;
        if (link->group == cause_group::kAllOfBranch) return CanonicalCause{it->second, {}};
        return CanonicalCause{it->second, cause_keywords(link->group, *link->object)};
    }
    const CauseGroup group = last->group == cause_group::kAllOfBranch ? cause_group::kAllOfItem : last->group;
    return CanonicalCause{location_pointer, cause_keywords(group, location_value)};
}

UnsatisfiableCauses causes_of_location(const UnsatisfiableLocation& location, const CausePointers& pointers) {
    const Value& value = *location.value;
    // A null causes marks a location found through a reference, so the reference keywords of the
    // object are reported.
    if (location.causes == nullptr)
        return UnsatisfiableCauses{CanonicalCause{location.pointer, cause_keywords(cause_group::kReference, value)}};
    const auto& data = location.causes->data;
    if (const auto* one = std::get_if<CauseChain>(&data))
        return UnsatisfiableCauses{build_cause_record(*one, location.pointer, value, pointers)};
    if (const auto* list = std::get_if<std::vector<CauseChain>>(&data)) {
        std::vector<CanonicalCause> causes;
        causes.reserve(list->size());
        for (const auto& chain : *list) causes.push_back(build_cause_record(chain, location.pointer, value, pointers));
        return UnsatisfiableCauses{std::move(causes)};
    }
    // Causes holding neither one chain nor a list give a location without causes.
    return UnsatisfiableCauses{UnsatisfiableCauses::NoCause{}};
}

}  // namespace deririrore::canonical
