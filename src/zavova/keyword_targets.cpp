/*
 * Registers the coverage entries of one schema walk. Collector keeps a stack of tasks: each schema
 * visit pushes a Close task and a Members frame, and each member expands into Register, Visit and
 * Reference tasks. The stack runs last-in first-out, so a member's units are pushed reversed above
 * the frame holding the remaining members. Members therefore run in key order, and each
 * subschema's Close entry follows its own keywords. References resolve through the shared
 * SchemaPredicates, each target is walked once per KeywordWalkState at its own pointer, and its
 * entries precede the referring keyword's. add_xml_string_type_targets is a separate walk that
 * marks string-typed subschemas reached through properties, items, compositions and references.
 */
#include "zavova/keyword_targets.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "deririrore/core/ref.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "zavova/pattern_predicates.hpp"
#include "zavova/satisfiability.hpp"

namespace zavova {

namespace {

using deririrore::referencing::detect_draft;

// A number written as 0, +0, 00 ...: digits only after at most one "+", value zero.
bool is_integer_zero(const Value& v) {
    if (!v.is_number()) return false;
    std::string_view t = v.number_text();
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // After one leading '+' is dropped, the text must be non-empty and all zeros: "+00" counts,
    // while "+", "-0" and "0.0" do not, so their keywords stay Both.
    if (t.empty()) return false;
    for (char c : t) {
        if (c != '0') return false;
    }
    return true;
}

// Appends an array index as one pointer step, e.g. "/enum" and 2 give "/enum/2".
std::string item_location(std::string_view parent, std::size_t i) {
    std::string out(parent);
    out.push_back('/');
    out.append(std::to_string(i));
    return out;
}

// One unit of the walk: visit a schema, register an entry, or take a reference's turn.
struct Visit {
    const Value* value;
    Draft draft;
    std::string location;
};
struct Register {
    std::string location;
    EntryKind kind;
};
struct Members {
    const Value* object;
    Draft draft;
    std::string location;
    // Index of the next member to expand; the frame copy pushed in step(Members) is already
    // advanced past the current member and resumes from here.
    std::size_t next = 0;
    // Set for drafts up to 7 when the object holds "$ref", so every other member is skipped.
    bool ref_only = false;
};
// Registers a schema's Subschema entry; pushed beneath its Members frame, it runs after every unit
// its members push.
struct Close {
    const Value* value;
    std::string location;
};
struct Reference {
    std::string text;
    std::string location;  // of the referring keyword
    const Value* owner;    // the schema object holding it
};
using Task = std::variant<Visit, Register, Members, Close, Reference>;

class Collector {
public:
    Collector(const LocationSet& unsatisfiable, KeywordWalkState& walk, EntryMap& entries)
        : unsatisfiable_(unsatisfiable), walk_(walk), facts_(*walk.predicates), entries_(entries) {}

    // Runs tasks until the stack empties, so the depth of the document costs no native recursion.
    void run(const Value& value, Draft draft, std::string location) {
        tasks_.emplace_back(Visit{&value, draft, std::move(location)});
        while (!tasks_.empty()) {
            // Moved out before popping because a step pushes new tasks, which may reallocate the
            // vector under a reference to its back.
            Task task = std::move(tasks_.back());
            tasks_.pop_back();
            std::visit([this](auto& t) { step(t); }, task);
        }
    }

private:
    void step(Visit& v) {
        // Notes are kept once per location across every call that shares this walk state.
        if (auto note = find_unknown_dialect(*v.value, v.draft, v.location)) {
            bool known = false;
            for (const auto& n : walk_.unknown_dialects) known = known || n.location == note->location;
            if (!known) walk_.unknown_dialects.push_back(std::move(*note));
        }
        tasks_.emplace_back(Close{v.value, v.location});
        if (v.value->is_object()) {
            const bool ref_only = v.draft <= Draft::Draft7 && v.value->contains("$ref");
            tasks_.emplace_back(Members{v.value, v.draft, std::move(v.location), 0, ref_only});
        }
    }

    void step(Register& r) { entries_.ensure(std::move(r.location), r.kind); }

    void step(Close& c) {
        Polarity p = Polarity::Both;
        // Vacuity is tested first, so a vacuous schema is ValidOnly even if listed as
        // unsatisfiable; a schema that is neither vacuous nor impossible stays Both.
        if (facts_.vacuous(*c.value)) {
            p = Polarity::ValidOnly;
        } else if (facts_.never_valid(*c.value) || unsatisfiable_.count(c.location) != 0) {
            p = Polarity::InvalidOnly;
        }
        entries_.ensure(std::move(c.location), EntryKind::subschema(p));
    }

    void step(Members& m) {
        const auto& members = m.object->as_object();
        // The loop goes on only past members that push nothing; the first member that pushes units
        // returns, leaving its successors to the copied frame.
        while (m.next < members.size()) {
            const auto& member = members[m.next++];
            if (m.ref_only && member.key != "$ref") continue;
            if (!keyword_in_draft(m.draft, member.key)) continue;
            // The member's units go above this frame, so they run before the next member.
            Members rest = m;
            tasks_.emplace_back(std::move(rest));
            // base marks where this member's units start, just above the frame copy.
            const std::size_t base = tasks_.size();
            // Any Reference task that expand pushes captures this object as its owner.
            owner_ = m.object;
            expand(member.key, member.value, m.draft, m.location);
            // A member that expands to nothing (an unlisted keyword, or "examples" under document
            // draft 4) leaves only the frame copy, which is dropped so the loop continues in
            // place.
            if (tasks_.size() == base) {
                tasks_.pop_back();
                continue;
            }
            // expand pushes in walk order, and reversing makes the first one pop first. For
            // "enum": [a, b] it pushed /enum/0, /enum/1, /enum, which then run in that order
            // before the frame resumes.
            std::reverse(tasks_.begin() + static_cast<std::ptrdiff_t>(base), tasks_.end());
            return;
        }
    }

    enum class BareChain : std::uint8_t { Ends, BackToOwner, Loops };

    // Where the chain of bare references from `target` goes. Back to `owner`: the engine compiles
    // nothing for the reference, so it is no target. Into a loop elsewhere: the loop's closing
    // reference checks nothing, so every value passes this one.
    BareChain follow_bare_chain(const Value* target, const Value* owner) {
        std::vector<const Value*> passed;
        // A chain still going after kMaxBareReferences hops counts as Ends.
        for (int i = 0; i < deririrore::core::kMaxBareReferences; ++i) {
            // This test comes before the bare-reference test, so reaching the owner is BackToOwner
            // even though the owner holds other keywords.
            if (target == owner) return BareChain::BackToOwner;
            const Value* ref = deririrore::core::bare_reference(*target, walk_.document_draft);
            if (ref == nullptr) return BareChain::Ends;
            // A target met a second time before the owner was reached means a cycle among other
            // schemas.
            if (std::find(passed.begin(), passed.end(), target) != passed.end()) return BareChain::Loops;
            passed.push_back(target);
            auto next = facts_.resolve_local_ref(ref->as_string());
            if (!next) return BareChain::Ends;
            target = next->target;
        }
        return BareChain::Ends;
    }

    void step(Reference& r) {
        auto found = facts_.resolve_local_ref(r.text);
        // An unresolved reference skips the chain, stays Both and walks no target.
        const BareChain chain = found ? follow_bare_chain(found->target, r.owner) : BareChain::Ends;
        // A chain back to the owner gets an Unmeasured entry, and its target is not walked from
        // here.
        if (chain == BareChain::BackToOwner) {
            tasks_.emplace_back(
                Register{std::move(r.location), EntryKind::unmeasured(UnmeasuredReason::ReferenceLoop)});
            return;
        }
        Polarity p = Polarity::Both;
        if (found) {
            if (chain == BareChain::Loops || facts_.vacuous_in_document(*found->target)) {
                p = Polarity::ValidOnly;
            } else if (facts_.never_valid(*found->target)) {
                p = Polarity::InvalidOnly;
            }
        }
        // Units pushed in reverse: the target's walk runs before the keyword's own entry.
        tasks_.emplace_back(Register{std::move(r.location), EntryKind::keyword(p)});
        // visited_targets lives in the walk state, so a target reached by many references or by
        // several collect calls is walked once. It is walked under the document draft at its
        // resolved pointer, not under the referring location.
        if (found && walk_.visited_targets.insert(found->target).second) {
            tasks_.emplace_back(Visit{found->target, walk_.document_draft, std::move(found->pointer)});
        }
    }

    void add(std::string location, EntryKind kind) { tasks_.emplace_back(Register{std::move(location), kind}); }
    void recurse(const Value& s, Draft d, std::string location) {
        tasks_.emplace_back(Visit{&s, detect_draft(d, s), std::move(location)});
    }

    // Pushes, in walk order, the units of one member.
    void expand(std::string_view k, const Value& v, Draft d, const std::string& parent) {
        std::string c = child_location(parent, k);
        const auto keyword = [&](Polarity p) { add(c, EntryKind::keyword(p)); };
        // These keywords hold one subschema and get only its Subschema entry, with no Keyword
        // entry of their own.
        if (k == "if" || k == "then" || k == "else" || k == "contains" || k == "propertyNames") {
            recurse(v, d, c);
        } else if (k == "not") {
            // `not: true` and `not: {}` reject every value, so the keyword is InvalidOnly and its
            // subschema is not walked.
            if ((v.is_bool() && v.as_bool()) || (v.is_object() && v.empty())) {
                keyword(Polarity::InvalidOnly);
            } else {
                recurse(v, d, c);
            }
        } else if (k == "enum" || k == "required" || k == "type") {
            // A non-array value is still counted, as Both, with no item entries.
            if (!v.is_array()) {
                keyword(Polarity::Both);
                return;
            }
            // A required name can pass or fail, while each enum or type item is registered
            // ValidOnly.
            const Polarity item_polarity = k == "required" ? Polarity::Both : Polarity::ValidOnly;
            const auto& items = v.as_array();
            for (std::size_t i = 0; i < items.size(); ++i)
                add(item_location(c, i), EntryKind::list_item(item_polarity));
            Polarity p = Polarity::Both;
            if (k == "type") {
                std::uint8_t mask = 0;
                for (const Value& item : items) {
                    if (item.is_string()) mask |= type_bit(item.as_string());
                }
                // The number bit also sets the integer bit, as TypeMasks::meet widens, so a list
                // naming every type but integer still reaches the full mask.
                mask |= (mask >> 1) & 4;
                if (mask == 127) p = Polarity::ValidOnly;
            }
            keyword(p);
        } else if (k == "$ref" || k == "$dynamicRef") {
            if (v.is_string()) {
                // owner_ lets follow_bare_chain spot a chain that leads back to the object holding
                // this reference.
                tasks_.emplace_back(Reference{v.as_string(), std::move(c), owner_});
            } else {
                keyword(Polarity::Both);
            }
        } else if (k == "$recursiveRef") {
            // $recursiveRef is counted but never followed.
            keyword(Polarity::Both);
        } else if (k == "allOf" || k == "anyOf" || k == "oneOf") {
            if (!v.is_array()) {
                keyword(Polarity::Both);
                return;
            }
            const auto& items = v.as_array();
            for (std::size_t i = 0; i < items.size(); ++i) recurse(items[i], d, item_location(c, i));
            Polarity p = Polarity::Both;
            if (k == "allOf") {
                bool all_vacuous = true;
                for (const Value& i : items) all_vacuous = all_vacuous && facts_.vacuous(i);
                // An empty allOf leaves all_vacuous true and is ValidOnly, as is any allOf of
                // exactly one item; oneOf always stays Both.
                if (all_vacuous || items.size() == 1) p = Polarity::ValidOnly;
            } else if (k == "anyOf") {
                bool some_vacuous = false;
                for (const Value& i : items) some_vacuous = some_vacuous || facts_.vacuous(i);
                if (some_vacuous || facts_.branches_cover_all_types(items)) p = Polarity::ValidOnly;
            }
            keyword(p);
        } else if (k == "items" || k == "prefixItems") {
            if (v.is_array()) {
                const auto& items = v.as_array();
                for (std::size_t i = 0; i < items.size(); ++i) recurse(items[i], d, item_location(c, i));
                // In array form each position is walked and the keyword counted; the single-schema
                // items form is walked with no Keyword entry.
                keyword(Polarity::Both);
            } else if (k == "items") {
                recurse(v, d, c);
            } else {
                keyword(Polarity::Both);
            }
        } else if (k == "properties" || k == "patternProperties") {
            if (!v.is_object()) {
                keyword(Polarity::Both);
                return;
            }
            bool all_vacuous = true;
            for (const auto& m : v.as_object()) {
                recurse(m.value, d, child_location(c, m.key));
                all_vacuous = all_vacuous && facts_.vacuous(m.value);
            }
            // An empty object leaves all_vacuous true, so {} here is ValidOnly.
            keyword(all_vacuous ? Polarity::ValidOnly : Polarity::Both);
        } else if (k == "dependencies" || k == "dependentSchemas" || k == "dependentRequired") {
            if (v.is_object()) {
                for (const auto& m : v.as_object()) {
                    std::string q = child_location(c, m.key);
                    // A dependency list gets an entry per name plus one for the list at q, while a
                    // schema value is walked instead. The keyword itself is counted even when its
                    // value is not an object.
                    if (m.value.is_array()) {
                        for (std::size_t i = 0; i < m.value.size(); ++i)
                            add(item_location(q, i), EntryKind::list_item(Polarity::Both));
                        add(std::move(q), EntryKind::list_item(Polarity::Both));
                    } else {
                        recurse(m.value, d, std::move(q));
                    }
                }
            }
            keyword(Polarity::Both);
        } else if (k == "additionalProperties" || k == "additionalItems" || k == "unevaluatedItems" ||
                   k == "unevaluatedProperties") {
            // A constraining subschema is walked with no Keyword entry. A vacuous one is walked
            // only if it is a non-empty object, and the keyword is ValidOnly, so `true` adds just
            // the keyword.
            if (!facts_.vacuous(v)) {
                recurse(v, d, c);
            } else {
                if (v.is_object() && !v.empty()) recurse(v, d, c);
                keyword(Polarity::ValidOnly);
            }
        } else if (k == "minItems" || k == "minLength" || k == "minProperties") {
            keyword(is_integer_zero(v) ? Polarity::ValidOnly : Polarity::Both);
        } else if (k == "maxItems" || k == "maxLength" || k == "maxProperties" || k == "maximum" || k == "minimum" ||
                   k == "multipleOf" || k == "const" || k == "minContains" || k == "maxContains") {
            keyword(Polarity::Both);
        } else if (k == "exclusiveMaximum" || k == "exclusiveMinimum" || k == "uniqueItems") {
            // The boolean false forms impose nothing; numeric or true forms stay Both.
            keyword(v.is_bool() && !v.as_bool() ? Polarity::ValidOnly : Polarity::Both);
        } else if (k == "format") {
            const bool pass_only =
                v.is_string() && (v.as_string() == "byte" || v.as_string() == "password" || v.as_string() == "binary");
            keyword(pass_only ? Polarity::ValidOnly : Polarity::Both);
        } else if (k == "pattern") {
            keyword(v.is_string() ? pattern_polarity(v.as_string()) : Polarity::Both);
        } else if (k == "nullable" || k == "x-nullable") {
            keyword(v.is_bool() && v.as_bool() ? Polarity::ValidOnly : Polarity::Both);
        } else if (k == "example" || k == "default") {
            add(std::move(c), EntryKind::example());
        } else if (k == "examples") {
            // The engine checks `examples` wherever the measured schema's options register it,
            // which they do for every draft of the document but 4, whatever a subschema's own
            // `$schema` says; the entries follow the engine so that every checked item has one.
            if (v.is_array() && walk_.document_draft != Draft::Draft4) {
                for (std::size_t i = 0; i < v.size(); ++i) add(item_location(c, i), EntryKind::example());
            }
        } else if (k == "contentSchema") {
            add(std::move(c), EntryKind::unmeasured(UnmeasuredReason::Annotation));
        } else if (k == "contentEncoding" || k == "contentMediaType") {
            // These are counted in drafts 6 and 7 and registered as annotations elsewhere.
            if (d == Draft::Draft6 || d == Draft::Draft7) {
                keyword(Polarity::Both);
            } else {
                add(std::move(c), EntryKind::unmeasured(UnmeasuredReason::Annotation));
            }
        }
    }

    Polarity pattern_polarity(const std::string& pattern) {
        // With a memo, answers are cached by pattern text for every walk sharing it; the
        // string_view lookup builds no key on a hit.
        if (walk_.memo != nullptr) {
            auto& known = walk_.memo->pattern_polarities;
            if (auto it = known.find(std::string_view(pattern)); it != known.end()) return it->second;
            return known.emplace(pattern, read_pattern_polarity(pattern)).first->second;
        }
        return read_pattern_polarity(pattern);
    }
    static Polarity read_pattern_polarity(const std::string& pattern) {
        // A pattern judged universal is ValidOnly before the unsatisfiable test runs.
        if (is_universal_pattern(pattern)) return Polarity::ValidOnly;
        if (is_unsatisfiable_pattern(pattern)) return Polarity::InvalidOnly;
        return Polarity::Both;
    }

    const LocationSet& unsatisfiable_;
    KeywordWalkState& walk_;
    SchemaPredicates& facts_;
    EntryMap& entries_;
    std::vector<Task> tasks_;
    const Value* owner_ = nullptr;  // the object whose member is being expanded
};

}  // namespace

KeywordWalkState new_keyword_walk_state(const Value& root, Draft document_draft) {
    KeywordWalkState walk;
    walk.document_draft = document_draft;
    // The predicates are tied to root, and collect_keyword_targets rebuilds them when it is handed
    // a different root.
    walk.predicates = std::make_unique<SchemaPredicates>(root, document_draft);
    return walk;
}

void collect_keyword_targets(const Value& root, const Value& value, Draft draft, const LocationSet& unsatisfiable,
                             KeywordWalkState& walk, std::string location, EntryMap& entries) {
    // Roots are compared by address; a rebuild keeps walk.document_draft rather than the draft
    // argument.
    if (!walk.predicates || &walk.predicates->root() != &root)
        walk.predicates = std::make_unique<SchemaPredicates>(root, walk.document_draft);
    Collector collector(unsatisfiable, walk, entries);
    collector.run(value, draft, std::move(location));
}

void add_xml_string_type_targets(const Value& schema, EntryMap& entries) {
    // visited stops reference cycles and shared subschemas: each node is read at most once, at the
    // first location it is popped with.
    std::unordered_set<const Value*> visited;
    std::vector<std::pair<const Value*, std::string>> stack;
    stack.emplace_back(&schema, std::string());
    while (!stack.empty()) {
        auto [value, location] = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(value).second || !value->is_object()) continue;
        // A "$ref" node is replaced by its target, located at the pointer text with leading '#'
        // removed ("#/definitions/A" gives "/definitions/A"), and its sibling keywords are not
        // read. A pointer that resolves to nothing drops the branch.
        if (const Value* ref = value->find("$ref"); ref != nullptr && ref->is_string()) {
            std::string_view text = ref->as_string();
            while (!text.empty() && text.front() == '#') text.remove_prefix(1);
            if (const Value* target = deririrore::referencing::pointer_lookup(schema, text))
                stack.emplace_back(target, std::string(text));
            continue;
        }
        // Only the single string "string" counts here; a type array naming string is not marked.
        if (const Value* type = value->find("type");
            type != nullptr && type->is_string() && type->as_string() == "string")
            entries.set(location + "/type", EntryKind::keyword(Polarity::ValidOnly));
        // Pushed in reverse of the walk order, so that they are walked in it.
        std::vector<std::pair<const Value*, std::string>> children;
        if (const Value* props = value->find("properties"); props != nullptr && props->is_object()) {
            for (const auto& m : props->as_object())
                children.emplace_back(&m.value, child_location(location + "/properties", m.key));
        }
        // items is taken in any form; an array-form items becomes one child, which is skipped when
        // popped because it is no object.
        if (const Value* items = value->find("items")) children.emplace_back(items, location + "/items");
        for (std::string_view k : {"anyOf", "oneOf", "allOf"}) {
            const Value* list = value->find(k);
            if (list == nullptr || !list->is_array()) continue;
            for (std::size_t i = 0; i < list->size(); ++i)
                children.emplace_back(&list->as_array()[i], item_location(child_location(location, k), i));
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
}

}  // namespace zavova
