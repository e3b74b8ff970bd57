#include "vantorel/recorders/body_dispatch.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/cmp.hpp"
#include "vantorel/recorders/json_body.hpp"
#include "vantorel/recorders/name_patterns.hpp"
#include "vantorel/recorders/reading_choice.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "xml/decoder.hpp"
#include "zavova/schema_predicates.hpp"

namespace vantorel::recorders {

namespace {

const fields::FieldSpecs& field_specs_of(const BodyTarget& target) {
    static const fields::FieldSpecs kNone;
    return target.field_specs != nullptr ? *target.field_specs : kNone;
}

const Value& schema_of(const BodyTarget& target) {
    static const Value kEmptySchema = Value::object();
    return target.schema != nullptr ? *target.schema : kEmptySchema;
}

bool member_is_string(const Value& object, std::string_view key, std::string_view text) {
    const Value* v = object.find(key);
    return v != nullptr && v->is_string() && v->as_string() == text;
}

}  // namespace

namespace {

// How a step of the evaluation from one subschema to the next stands to the members' own verdicts.
// Conjunctive: it keeps to what every valid instance satisfies at once (references, `allOf`, a
// member's own subschema). Weighed: a verdict under `not`, `if`, a condition, or a union branch other
// than the one the reading takes is no verdict on the member itself. IntoUnion: the step ends at an
// `anyOf` or `oneOf`, whose branch the next step names.
enum class Step : std::uint8_t { Conjunctive, Weighed, IntoUnion };

// `names` says that the step starts right below `properties` or `patternProperties`, where a token is
// a member's name; it is updated for the next step. `branches`, where given, is the branch list of the
// union whose keyword the step starts at: a step into the branch the reading took is conjunctive.
Step classify_step(std::string_view from, std::string_view to, bool& names, const Value* branches,
                   const zavova::Readings& readings) {
    if (!to.starts_with(from)) return Step::Conjunctive;
    std::string_view rest = to.substr(from.size());
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
        const std::string_view token = rest.substr(0, rest.find('/'));
        rest.remove_prefix(token.size());
        if (branches != nullptr) {
            const std::optional<std::size_t> taken = readings.taken(*branches);
            std::size_t index = 0;
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
            if (!taken || error != std::errc() || end != token.data() + token.size() || index != *taken)
                return Step::Weighed;
            branches = nullptr;
            continue;
        }
        if (names) {
            names = false;
            continue;
        }
        if (token == "anyOf" || token == "oneOf") return rest.empty() ? Step::IntoUnion : Step::Weighed;
        for (const std::string_view weighed :
             {"not", "if", "then", "else", "dependentSchemas", "dependencies", "unevaluatedProperties", "contains"}) {
            if (token == weighed) return Step::Weighed;
        }
        names = token == "properties" || token == "patternProperties";
    }
    return Step::Conjunctive;
}

// The branch list an `anyOf` or `oneOf` node of the evaluation checked, in the schema document.
const Value* union_branches(const deririrore::core::EvaluationNode& node, const Value& schema) {
    std::string_view pointer = node.resolved_location.view();
    if (const std::size_t hash = pointer.find('#'); hash != std::string_view::npos) pointer.remove_prefix(hash + 1);
    const Value* branches = deririrore::referencing::pointer_lookup(schema, pointer);
    return branches != nullptr && branches->is_array() ? branches : nullptr;
}

// Whether the evaluation of a union's keyword holds the branch the reading took: a union satisfied
// by an earlier branch holds the valid branches alone.
bool evaluates_taken(const deririrore::core::Evaluation& evaluation, const deririrore::core::EvaluationNode& keyword,
                     const Value& branches, const zavova::Readings& readings) {
    const std::optional<std::size_t> taken = readings.taken(branches);
    const std::string_view path = keyword.evaluation_path.view();
    for (std::uint32_t child = keyword.first_child; child != deririrore::core::kNoNode;
         child = evaluation.output.at(child).next_sibling) {
        std::string_view rest = evaluation.output.at(child).evaluation_path.view();
        if (!rest.starts_with(path) || rest.size() < path.size() + 2 || rest[path.size()] != '/') continue;
        rest.remove_prefix(path.size() + 1);
        rest = rest.substr(0, rest.find('/'));
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
        if (error == std::errc() && end == rest.data() + rest.size() && index == taken) return true;
    }
    return false;
}

// What a reading's choice of members weighs them by: the schema document and the union branches the
// reading took (see classify_step).
struct ReadingBranches {
    const Value& schema;
    const zavova::Readings& readings;
};

// Whether each member of the instance (and of the nested objects `owners` points to) passed its own
// subschemas: the verdicts of the nodes where the instance location first becomes that member's,
// reached through conjunctive steps only (AND-ed, keyed by its pointer), so that no member answers for
// a keyword that weighs its siblings. Without `branches` every step is conjunctive: no keyword weighs
// members together. Answers whether a union the reading took a branch of was satisfied by another
// branch alone, so that the taken branch's verdicts are not in the evaluation.
// `walked`, where given, counts the nodes the walk reads.
bool part_verdicts(const deririrore::core::Evaluation& evaluation, const ReadingBranches* branches,
                   const std::set<std::string, std::less<>>& owners,
                   std::map<std::string_view, bool, std::less<>>& verdicts, std::uint64_t* walked = nullptr) {
    bool branch_unseen = false;
    struct Entry {
        std::uint32_t id;
        bool below_names;
        const Value* union_list;  // the node is that union's keyword
    };
    std::vector<Entry> stack{{evaluation.root, false, nullptr}};
    while (!stack.empty()) {
        const Entry entry = stack.back();
        const deririrore::core::EvaluationNode& node = evaluation.output.at(entry.id);
        stack.pop_back();
        for (std::uint32_t child = node.first_child; child != deririrore::core::kNoNode;
             child = evaluation.output.at(child).next_sibling) {
            const deririrore::core::EvaluationNode& at = evaluation.output.at(child);
            if (walked != nullptr) ++*walked;
            bool names = entry.below_names;
            const Value* union_list = nullptr;
            if (branches != nullptr) {
                switch (classify_step(node.evaluation_path.view(), at.evaluation_path.view(), names, entry.union_list,
                                      branches->readings)) {
                    case Step::Weighed:
                        continue;
                    case Step::IntoUnion:
                        union_list = union_branches(at, branches->schema);
                        if (union_list == nullptr) continue;
                        if (at.valid && branches->readings.taken(*union_list) &&
                            !evaluates_taken(evaluation, at, *union_list, branches->readings))
                            branch_unseen = true;
                        break;
                    case Step::Conjunctive:
                        break;
                }
            }
            if (!(at.instance_location == node.instance_location)) {
                auto [verdict, fresh] = verdicts.try_emplace(at.instance_location.view(), at.valid);
                if (!fresh) verdict->second = verdict->second && at.valid;
                // A nested owner object's members are judged below it, by the same rule; the parts of a
                // member are not looked into.
                if (!owners.contains(at.instance_location.view())) continue;
                names = false;
            }
            stack.push_back({child, names, union_list});
        }
    }
    return branch_unseen;
}

// part_verdicts, each node it reads drawn from the pool (the evaluation may be one the reading memo
// found again, charged its lookup alone); what the pool cannot pay empties it, so that the work after
// is cut.
bool charged_part_verdicts(const deririrore::core::Evaluation& evaluation, const ReadingBranches* branches,
                           const std::set<std::string, std::less<>>& owners,
                           std::map<std::string_view, bool, std::less<>>& verdicts, CallStepPool& pool) {
    std::uint64_t walked = 0;
    const bool unseen = part_verdicts(evaluation, branches, owners, verdicts, &walked);
    pool.draw(std::min(walked, pool.left()));
    return unseen;
}

void append_token(std::string& out, std::string_view name) {
    out += '/';
    deririrore::referencing::push_pointer_segment(out, name);
}

using Deferred = zavova::Readings::DeferredMember;

Value* slot_of(Value& object, const Deferred& member) {
    Value* owner = member.owner.empty() ? &object : object.find_mut(member.owner);
    return owner != nullptr && owner->is_object() ? owner->find_mut(member.name) : nullptr;
}

// What choosing the deferred members found.
struct MembersChosen {
    bool each_accepted = true;    // every member found a reading its own subschemas accept
    bool whole_accepted = false;  // the schema accepted the whole object as it was left
    bool undecided = false;       // a member no verdict judged took its reading unasked
};

// Where each member is checked alone: the members of `object` that the schema requires, where an
// object of those alone is accepted and no keyword of the schema judges the member names together
// (`propertyNames`, `dependentRequired`, `minProperties`, `maxProperties`). Such an object with one
// more member beside them is then accepted exactly where that member's own subschemas accept it, so
// that a member's reading is asked by a check that stops at its first fault, not by an evaluation that
// reads all of it. None where the required members are not few (their checks would be repeated
// for every member) or one of them is still to be chosen.
std::optional<Value> members_alone_baseline(
    const deririrore::core::Validator& validator, const Value& object, const Value& schema,
    const std::map<std::pair<std::string_view, std::string_view>, Deferred*>& open, CallStepPool& pool) {
    constexpr std::uint64_t kMostCarried = 64 * kValueStepsPerPart;
    const Value& node = *zavova::follow_local_refs(schema, schema).node;
    if (!node.is_object()) return std::nullopt;
    for (const std::string_view keyword : {"propertyNames", "dependentRequired", "minProperties", "maxProperties"})
        if (node.contains(keyword)) return std::nullopt;
    fields::Members required;
    if (const Value* names = node.find("required"); names != nullptr && names->is_array()) {
        for (const Value& name : names->as_array()) {
            if (!name.is_string()) continue;
            if (open.contains({std::string_view(), std::string_view(name.as_string())})) return std::nullopt;
            if (const Value* member = object.find(name.as_string()))
                required.insert_or_assign(name.as_string(), *member);
        }
    }
    Value baseline = fields::object_from(std::move(required));
    if (value_step_allowance(baseline) > kMostCarried) return std::nullopt;
    if (check_reading(baseline, validator, pool, 1) != ReadingVerdict::Accepted) return std::nullopt;
    return baseline;
}

// Chooses the reading of each member `deferred` lists: the first candidate the object's schema finds
// no fault with at that member, else the first, placed in `object`. The members still to choose are
// asked together, one candidate of each a round, in an object of their own, so that the choice costs
// what the members carry however many there are and nothing of the siblings beside them. With
// `branches` (keywords weigh members together), a member is judged by its own subschemas and those of
// the union branches the reading took, whatever the others hold: each member's reading is chosen by
// that branch's own subschema for it. The list is left as it was.
MembersChosen choose_deferred_members(const deririrore::core::Validator& validator, Value& object, const Value& schema,
                                      std::vector<Deferred>& deferred, zavova::Readings& readings, CallStepPool& pool,
                                      const ReadingBranches* branches) {
    MembersChosen chosen;
    if (deferred.empty() || !object.is_object()) return chosen;
    // A member read again (a later multipart part of the same name) is chosen as its last reading.
    std::map<std::pair<std::string_view, std::string_view>, Deferred*> open;
    for (Deferred& member : deferred) open[{member.owner, member.name}] = &member;
    // The candidate each member stands at (its first, as it was read), copied in only when it changes.
    std::map<const Deferred*, std::size_t> placed;
    const auto place = [&](const Deferred& member, std::size_t candidate) {
        Value* slot = slot_of(object, member);
        auto [at, fresh] = placed.try_emplace(&member, 0);
        if (slot != nullptr && at->second != candidate) *slot = member.candidates[candidate];
        at->second = candidate;
        return slot;
    };
    // The members' n-th readings together are first asked by checks of the whole, each refused at its
    // first fault, while they stay within what the members carry: a request whose members read alike
    // (every list of integers, or of booleans) is chosen so. The members' own verdicts, whose evaluation
    // reads every part of them, are asked only where the whole accepts none of those.
    std::size_t whole_checked = 0;
    std::size_t rounds = 0;
    for (const auto& [key, member] : open) rounds = std::max(rounds, member->candidates.size());
    for (; whole_checked < rounds; ++whole_checked) {
        std::uint64_t members_carry = kValueStepsPerPart;
        for (const auto& [key, member] : open) {
            const std::size_t candidate = std::min(whole_checked, member->candidates.size() - 1);
            place(*member, candidate);
            members_carry += value_step_allowance(member->candidates[candidate]);
        }
        const ReadingVerdict verdict = check_reading(object, validator, pool, 1, &members_carry);
        if (verdict == ReadingVerdict::Accepted) {
            chosen.whole_accepted = true;
            return chosen;
        }
        if (verdict == ReadingVerdict::Cut) break;
    }
    // A member open alone whose every reading the whole refused, in an object its schema accepts
    // without it: the member's readings are refused, whatever else they pass, and its own verdicts need
    // no evaluation.
    if (branches == nullptr && open.size() == 1 && whole_checked == rounds) {
        const Deferred& member = *open.begin()->second;
        if (member.owner.empty() && object.find(member.name) != nullptr) {
            Value kept = std::move(*object.find_mut(member.name));
            object.erase(member.name);
            const ReadingVerdict rest = check_reading(object, validator, pool, 1);
            object.insert_or_assign(member.name, std::move(kept));
            if (rest == ReadingVerdict::Accepted) {
                place(member, 0);
                chosen.each_accepted = false;
                return chosen;
            }
        }
    }
    // Members checked alone beside an accepted object of the required ones: each asked on its own.
    const auto owned = [](const auto& entry) { return !entry.second->owner.empty(); };
    if (branches == nullptr && !open.empty() && std::none_of(open.begin(), open.end(), owned)) {
        if (std::optional<Value> baseline = members_alone_baseline(validator, object, schema, open, pool)) {
            for (auto it = open.begin(); it != open.end();) {
                Deferred& member = *it->second;
                std::optional<std::size_t> taken;
                bool cut = false;
                for (std::size_t c = 0; c < member.candidates.size() && !taken && !cut; ++c) {
                    // Lent to the baseline for its check, and given back.
                    std::uint64_t carry = kValueStepsPerPart + value_step_allowance(member.candidates[c]);
                    baseline->insert_or_assign(member.name, std::move(member.candidates[c]));
                    const ReadingVerdict verdict = check_reading(*baseline, validator, pool, 1, &carry);
                    member.candidates[c] = std::move(*baseline->find_mut(member.name));
                    if (verdict == ReadingVerdict::Accepted) taken = c;
                    cut = verdict == ReadingVerdict::Cut;
                }
                baseline->erase(member.name);
                // A check beyond what the member carries leaves it to the evaluation.
                if (cut || slot_of(object, member) == nullptr) {
                    ++it;
                    continue;
                }
                place(member, taken.value_or(0));
                if (!taken) chosen.each_accepted = false;
                it = open.erase(it);
            }
        }
    }
    std::string pointer;
    for (std::size_t round = 0; !open.empty(); ++round) {
        for (auto it = open.begin(); it != open.end();) {
            Deferred& member = *it->second;
            Value* slot = slot_of(object, member);
            if (slot == nullptr || member.candidates.size() <= round) {
                if (slot != nullptr) {
                    place(member, 0);  // none accepted: the first
                    chosen.each_accepted = false;
                }
                it = open.erase(it);
            } else {
                place(member, round);
                ++it;
            }
        }
        if (open.empty()) break;
        // Where the whole so read is accepted within what the open members carry, every open member is,
        // and its check costs less than the probe's evaluation; a whole that needs more is left for the
        // probe, and no cut is said.
        std::uint64_t members_carry = kValueStepsPerPart;
        for (const auto& [key, member] : open) members_carry += value_step_allowance(member->candidates[round]);
        if (round >= whole_checked &&
            check_reading(object, validator, pool, 1, &members_carry) == ReadingVerdict::Accepted) {
            chosen.whole_accepted = true;
            break;
        }
        fields::Members probe;
        std::map<std::string_view, fields::Members, std::less<>> owned;
        for (const auto& [key, member] : open)
            (member->owner.empty() ? probe : owned[member->owner])
                .insert_or_assign(member->name, member->candidates[round]);
        for (auto& [owner, members] : owned)
            probe.insert_or_assign(std::string(owner), fields::object_from(std::move(members)));
        SharedEvaluation evaluation = evaluate_reading(fields::object_from(std::move(probe)), validator, pool, 1);
        std::set<std::string, std::less<>> owners;
        for (const auto& [key, member] : open) {
            if (member->owner.empty()) continue;
            pointer.clear();
            append_token(pointer, member->owner);
            owners.insert(pointer);
        }
        std::map<std::string_view, bool, std::less<>> verdicts;
        if (evaluation && charged_part_verdicts(*evaluation, branches, owners, verdicts, pool)) {
            // The open members alone satisfy a union by a branch other than the reading's, whose own
            // verdicts on them the whole object gives (which then fails that other branch, or needs no
            // other reading).
            verdicts.clear();
            evaluation = evaluate_reading(object, validator, pool, 1);
            if (evaluation && evaluation->valid) {
                chosen.whole_accepted = true;
                break;
            }
            if (evaluation) charged_part_verdicts(*evaluation, branches, owners, verdicts, pool);
        }
        if (!evaluation) {
            // The pool cannot pay for asking: the members still open keep their first readings.
            for (const auto& [key, member] : open) {
                place(*member, 0);
            }
            readings.note_members_cut();
            return chosen;
        }
        for (auto it = open.begin(); it != open.end();) {
            const Deferred& member = *it->second;
            pointer.clear();
            if (!member.owner.empty()) append_token(pointer, member.owner);
            append_token(pointer, member.name);
            const auto verdict = verdicts.find(pointer);
            if (verdict == verdicts.end()) {
                // A member no subschema looks at takes any reading.
                chosen.undecided = true;
                it = open.erase(it);
            } else if (verdict->second) {
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    return chosen;
}

// Whether keywords over the whole object weigh its members together beyond the unions a reading
// chooses branches of (`not`, conditions, dependencies, `unevaluatedProperties`, `enum` or `const` of
// the object, dynamic references), on the object's schema or the schemas it is composed of; a
// composition too large to read counts as weighing.
bool weighs_members(const Value& root, const Value& schema) {
    constexpr int kBudget = 1024;
    int budget = kBudget;
    std::vector<std::pair<const Value*, int>> stack{{&schema, 0}};
    std::vector<const Value*> seen;
    while (!stack.empty()) {
        const auto [at, depth] = stack.back();
        stack.pop_back();
        if (--budget < 0 || depth > zavova::kTypeMaskDepthLimit) return true;
        const Value* node = at;
        for (int step = 0; step <= zavova::kMaxFollowedRefs && node->is_object(); ++step) {
            if (std::find(seen.begin(), seen.end(), node) != seen.end()) break;
            seen.push_back(node);
            for (const std::string_view keyword :
                 {"$dynamicRef", "$recursiveRef", "not", "if", "then", "else", "dependentSchemas", "dependencies",
                  "unevaluatedProperties", "enum", "const"}) {
                if (node->find(keyword) != nullptr) return true;
            }
            for (const std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
                const Value* list = node->find(keyword);
                if (list == nullptr || !list->is_array()) continue;
                for (const Value& branch : list->as_array()) stack.emplace_back(&branch, depth + 1);
            }
            if (node->find("$ref") == nullptr) break;
            const Value* next = zavova::follow_local_refs(root, *node, 1).node;
            if (next == node) return true;  // a reference not followed
            node = next;
        }
    }
    return false;
}

// Where the object-level keyword a member's verdict was given under weighs it against its siblings:
// the evaluation path up to and including the first such keyword (and its branch), empty where every
// step to the member is conjunctive. `oneOf` and `not` need their other branches to fail (`exclusive`);
// a `not` admits what its subschema refuses (`inverse`).
struct BranchKey {
    std::string_view path;
    std::string_view applicator;  // `path` without the branch's index: the keyword its siblings share
    bool exclusive = false;
    bool inverse = false;
};

BranchKey branch_key(std::string_view path) {
    std::size_t at = 0;
    bool after_names = false;
    while (at < path.size() && path[at] == '/') {
        const std::size_t start = at + 1;
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view token = path.substr(start, end - start);
        at = end;
        if (after_names) {
            after_names = false;
            continue;
        }
        after_names = token == "properties" || token == "patternProperties";
        if (token == "allOf") {
            after_names = true;  // its index is conjunctive
            continue;
        }
        const bool indexed =
            token == "oneOf" || token == "anyOf" || token == "dependentSchemas" || token == "dependencies";
        if (indexed || token == "not" || token == "if" || token == "then" || token == "else") {
            const std::size_t keyword = at;
            if (indexed && at < path.size()) at = std::min(path.find('/', at + 1), path.size());
            return {path.substr(0, at), path.substr(0, keyword), token == "oneOf" || token == "not", token == "not"};
        }
    }
    return {};
}

// Each member's verdicts under each branch of the keywords over the whole that weigh it, one evaluation
// of the whole a round of readings (the members' n-th readings together): for each member and candidate,
// 1 where every node of that branch judging it passed, -1 where one failed, 0 where none judged it.
struct BranchVerdicts {
    struct Branch {
        bool exclusive = false;
        bool inverse = false;
        std::string applicator;
        std::map<std::size_t, std::vector<std::int8_t>> members;
    };
    std::map<std::string, Branch, std::less<>> branches;
    std::vector<std::vector<std::int8_t>> own;        // verdicts through conjunctive steps only
    std::vector<std::vector<std::uint32_t>> refused;  // how many branches refuse each candidate
};

// For each deferred member and candidate, whether the member's own subschemas refuse it where every
// valid object must satisfy them (`properties`, `allOf`, references: no union branch, no `not`, no
// condition on the way): a whole holding that candidate is refused whatever its other members hold, so
// that no reading of the whole need take it. One evaluation of the members alone a round (their n-th
// candidates together), as choose_deferred_members asks them, so that the siblings beside them are not
// read; none where the pool cut one.
using Refusals = std::vector<std::vector<bool>>;
const zavova::Readings kNoBranchTaken;

std::optional<Refusals> refused_everywhere(const deririrore::core::Validator& validator, const Value& schema,
                                           const std::vector<Deferred>& kept, CallStepPool& pool) {
    Refusals refused(kept.size());
    std::size_t rounds = 0;
    std::set<std::string, std::less<>> owners;
    std::string pointer;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        refused[i].assign(kept[i].candidates.size(), false);
        rounds = std::max(rounds, kept[i].candidates.size());
        if (kept[i].owner.empty()) continue;
        pointer.clear();
        append_token(pointer, kept[i].owner);
        owners.insert(pointer);
    }
    // No union branch taken: a step into any branch weighs.
    const ReadingBranches conjunctive{schema, kNoBranchTaken};
    for (std::size_t round = 0; round < rounds; ++round) {
        fields::Members probe;
        std::map<std::string_view, fields::Members, std::less<>> owned;
        for (const Deferred& member : kept)
            if (round < member.candidates.size())
                (member.owner.empty() ? probe : owned[member.owner])
                    .insert_or_assign(member.name, member.candidates[round]);
        for (auto& [owner, members] : owned)
            probe.insert_or_assign(std::string(owner), fields::object_from(std::move(members)));
        const SharedEvaluation evaluation = evaluate_reading(fields::object_from(std::move(probe)), validator, pool, 1);
        if (!evaluation) return std::nullopt;
        std::map<std::string_view, bool, std::less<>> verdicts;
        charged_part_verdicts(*evaluation, &conjunctive, owners, verdicts, pool);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (round >= kept[i].candidates.size()) continue;
            pointer.clear();
            if (!kept[i].owner.empty()) append_token(pointer, kept[i].owner);
            append_token(pointer, kept[i].name);
            const auto verdict = verdicts.find(pointer);
            refused[i][round] = verdict != verdicts.end() && !verdict->second;
        }
    }
    return refused;
}

// Whether a member of the evaluated whole that the choice does not read again (read one way only) is
// refused by its own subschemas where every valid object must satisfy them, or by those of the union
// branches the reading took: then no reading of the others mends the whole in this reading (a branch
// is chosen with the readings its own schemas give, and each other branch is asked in its own reading).
// Each node it reads is drawn from the pool (an evaluation found again in the reading memo was charged
// its lookup only, and each reading walks it anew): none where the pool cannot pay.
std::optional<bool> fixed_member_refused(const deririrore::core::Evaluation& evaluation, const Value& schema,
                                         const std::vector<Deferred>& kept, const zavova::Readings& readings,
                                         CallStepPool& pool) {
    std::set<std::string, std::less<>> owners;
    std::set<std::string, std::less<>> open;
    std::string pointer;
    for (const Deferred& member : kept) {
        pointer.clear();
        if (!member.owner.empty()) {
            append_token(pointer, member.owner);
            owners.insert(pointer);
        }
        append_token(pointer, member.name);
        open.insert(pointer);
    }
    const ReadingBranches taken{schema, readings};
    std::map<std::string_view, bool, std::less<>> verdicts;
    std::uint64_t walked = 0;
    part_verdicts(evaluation, &taken, owners, verdicts, &walked);
    if (!pool.draw(walked)) {
        pool.draw(pool.left());
        return std::nullopt;
    }
    for (const auto& [at, valid] : verdicts)
        if (!valid && !open.contains(at) && !owners.contains(at)) return true;
    return false;
}

// Where keywords over the whole weigh the members together: the readings of the whole, from each
// member's own (as choose_deferred_members left `object`), then each member's other readings one at a time
// (a request mostly differs from that in one member), then each branch of the keywords over the whole
// with the members read as it admits them, then every member's n-th reading together: a number of checks that grows
// with the members' readings and the branches, never with their product; no combination is checked
// twice. A candidate `refused` marks is taken by none of these. With `every_combination`, the
// combinations of the candidates left follow, as far as `budget` pays: where each member's own
// subschemas leave it one reading, that is one. Each check draws on `budget`, at least what weighing
// the value costs (a step a part, however soon the check is refused); the first a limit cuts ends the
// search. Answers whether one was accepted (then in `object`); otherwise `object` is left as it was.
bool accepted_joint_reading(const deririrore::core::Validator& validator, const Value& schema, Value& object,
                            const std::vector<Deferred>& kept, bool every_combination, zavova::Readings& readings,
                            CallStepPool& pool, std::uint64_t& budget) {
    Refusals refused;       // found once the members' own reading is refused
    bool hopeless = false;  // a member read one way only is refused: no reading of the others mends it
    // The candidate each member's own subschemas chose, the readings of the whole start from it.
    std::vector<std::size_t> own_index(kept.size(), 0);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Value* slot = slot_of(object, kept[i]);
        for (std::size_t c = 0; slot != nullptr && c < kept[i].candidates.size(); ++c) {
            if (deririrore::value::json_values_equal(*slot, kept[i].candidates[c])) {
                own_index[i] = c;
                break;
            }
        }
    }
    const std::uint64_t weighing = 1 + value_step_allowance(object) / kValueStepsPerPart;
    bool cut = false;
    std::vector<std::size_t> placed = own_index;
    const auto place = [&](const std::vector<std::size_t>& taken) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (taken[i] == placed[i]) continue;
            if (Value* slot = slot_of(object, kept[i])) *slot = kept[i].candidates[taken[i]];
        }
        placed = taken;
    };
    const auto accepted = [&](const std::vector<std::size_t>& taken) {
        if (budget < weighing) {
            cut = true;
            return false;
        }
        place(taken);
        const std::uint64_t before = budget;
        const ReadingVerdict verdict = check_reading(object, validator, pool, 1, &budget);
        if (const std::uint64_t spent = before - budget; spent < weighing) {
            budget -= std::min(weighing - spent, budget);
            pool.draw(std::min(weighing - spent, pool.left()));
        }
        cut = verdict == ReadingVerdict::Cut;
        return verdict == ReadingVerdict::Accepted;
    };
    const auto differs_in_one = [&](const std::vector<std::size_t>& taken) {
        std::size_t differ = 0;
        for (std::size_t i = 0; i < taken.size(); ++i) differ += taken[i] != own_index[i] ? 1 : 0;
        return differ <= 1;
    };
    std::size_t rounds = 0;
    for (const Deferred& member : kept) rounds = std::max(rounds, member.candidates.size());
    // Each branch of the keywords over the whole, with each member read as that branch's own subschema
    // for it admits; under `oneOf` and `not`, a member the branch leaves free takes a reading another
    // branch refuses. One evaluation a round finds those; one check a branch asks each.
    const auto by_branches = [&]() {
        if (cut || rounds < 2) return false;
        std::map<std::string, std::size_t, std::less<>> member_at;
        std::string pointer;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            pointer.clear();
            if (!kept[i].owner.empty()) append_token(pointer, kept[i].owner);
            append_token(pointer, kept[i].name);
            member_at.emplace(pointer, i);
        }
        BranchVerdicts found;
        found.own.resize(kept.size());
        found.refused.resize(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            found.own[i].assign(kept[i].candidates.size(), 0);
            found.refused[i].assign(kept[i].candidates.size(), 0);
            for (std::size_t c = 0; c < kept[i].candidates.size(); ++c)
                if (refused[i][c]) found.own[i][c] = -1;
        }
        const auto mark = [](std::vector<std::int8_t>& states, std::size_t c, bool valid) {
            if (states[c] != -1) states[c] = valid ? 1 : -1;
        };
        for (std::size_t round = 0; round < rounds && !cut; ++round) {
            std::vector<std::size_t> taken(kept.size());
            for (std::size_t i = 0; i < kept.size(); ++i) taken[i] = std::min(round, kept[i].candidates.size() - 1);
            place(taken);
            if (budget < weighing) {
                cut = true;
                break;
            }
            const std::uint64_t before = pool.left();
            SharedEvaluation evaluation = evaluate_reading(object, validator, pool, 1);
            budget -= std::min(before - pool.left(), budget);
            if (!evaluation) {
                cut = true;
                break;
            }
            if (round == 0) {
                const std::optional<bool> refused = fixed_member_refused(*evaluation, schema, kept, readings, pool);
                if (!refused) {
                    cut = true;
                    break;
                }
                if (*refused) {
                    hopeless = true;
                    return false;
                }
            }
            // Each node read is drawn from the pool, as the evaluation may be one found again.
            std::uint64_t walked = 0;
            std::vector<std::uint32_t> stack{evaluation->root};
            while (!stack.empty()) {
                const deririrore::core::EvaluationNode& node = evaluation->output.at(stack.back());
                stack.pop_back();
                for (std::uint32_t child = node.first_child; child != deririrore::core::kNoNode;
                     child = evaluation->output.at(child).next_sibling) {
                    const deririrore::core::EvaluationNode& at = evaluation->output.at(child);
                    ++walked;
                    if (at.instance_location == node.instance_location) {
                        stack.push_back(child);
                        continue;
                    }
                    const auto member = member_at.find(at.instance_location.view());
                    if (member == member_at.end()) {
                        stack.push_back(child);  // a nested owner, whose members lie below
                        continue;
                    }
                    const std::size_t i = member->second;
                    if (round >= kept[i].candidates.size()) continue;
                    const BranchKey key = branch_key(at.evaluation_path.view());
                    if (key.path.empty()) {
                        mark(found.own[i], round, at.valid);
                        continue;
                    }
                    auto branch = found.branches.find(key.path);
                    if (branch == found.branches.end())
                        branch = found.branches.emplace(std::string(key.path), BranchVerdicts::Branch{}).first;
                    branch->second.exclusive = key.exclusive;
                    branch->second.inverse = key.inverse;
                    branch->second.applicator = key.applicator;
                    auto [states, fresh] = branch->second.members.try_emplace(i);
                    if (fresh) states->second.assign(kept[i].candidates.size(), 0);
                    mark(states->second, round, at.valid);
                }
            }
            budget -= std::min(walked, budget);
            if (!pool.draw(walked)) {
                pool.draw(pool.left());
                cut = true;
                break;
            }
        }
        if (!cut) {
            for (const auto& [path, branch] : found.branches)
                for (const auto& [i, states] : branch.members)
                    for (std::size_t c = 0; c < states.size(); ++c)
                        if (states[c] == (branch.inverse ? 1 : -1)) ++found.refused[i][c];
            // The reading a member takes under a branch: the first its own subschemas and the branch's
            // admit, where the branch is exclusive first of those another branch refuses.
            const auto choose = [&](std::size_t i, const std::vector<std::int8_t>* states, bool exclusive,
                                    bool inverse) {
                std::optional<std::size_t> first;
                for (std::size_t c = 0; c < kept[i].candidates.size(); ++c) {
                    if (found.own[i][c] == -1) continue;
                    const std::int8_t state = states != nullptr ? (*states)[c] : 0;
                    if (state == (inverse ? 1 : -1)) continue;
                    if (!exclusive) return c;
                    if (found.refused[i][c] > 0) return c;
                    if (!first) first = c;
                }
                return first.value_or(own_index[i]);
            };
            std::vector<std::size_t> free_exclusive(kept.size());
            for (std::size_t i = 0; i < kept.size(); ++i) free_exclusive[i] = choose(i, nullptr, true, false);
            const auto admits = [](const BranchVerdicts::Branch& branch, std::size_t i, std::size_t c) {
                const auto states = branch.members.find(i);
                return states == branch.members.end() || states->second[c] != (branch.inverse ? 1 : -1);
            };
            // Branches of one keyword sort together: each keyword's run of them.
            using BranchAt = decltype(found.branches)::const_iterator;
            std::vector<std::pair<BranchAt, BranchAt>> keywords;
            for (auto at = found.branches.cbegin(); at != found.branches.cend(); ++at)
                if (keywords.empty() || keywords.back().first->second.applicator != at->second.applicator)
                    keywords.emplace_back(at, std::next(at));
                else
                    keywords.back().second = std::next(at);
            std::set<std::vector<std::size_t>> tried{own_index};
            std::vector<bool> set(kept.size());
            for (const auto& [path, branch] : found.branches) {
                if (cut) break;
                std::vector<std::size_t> taken = branch.exclusive ? free_exclusive : own_index;
                for (const auto& [i, states] : branch.members)
                    taken[i] = choose(i, &states, branch.exclusive, branch.inverse);
                if (tried.insert(taken).second && accepted(taken)) return true;
                // Sibling keywords over the whole weigh other members at once: with each, the first of its
                // branches admitting the members read so far reads the members it alone weighs.
                std::fill(set.begin(), set.end(), false);
                for (const auto& entry : branch.members) set[entry.first] = true;
                for (const auto& [from, to] : keywords) {
                    if (from->second.applicator == branch.applicator) continue;
                    for (auto at = from; at != to; ++at) {
                        const BranchVerdicts::Branch& other = at->second;
                        bool fits = true;
                        for (const auto& entry : other.members)
                            fits = fits && (!set[entry.first] || admits(other, entry.first, taken[entry.first]));
                        if (!fits) continue;
                        for (const auto& [i, states] : other.members) {
                            if (set[i]) continue;
                            taken[i] = choose(i, &states, other.exclusive, other.inverse);
                            set[i] = true;
                        }
                        break;
                    }
                }
                if (tried.insert(taken).second && accepted(taken)) return true;
            }
        }
        return false;
    };
    if (accepted(own_index)) return true;
    if (cut) {
        readings.note_members_cut();
        place(own_index);
        return false;
    }
    // Where the reading took union branches, a member read one way only that their subschemas refuse
    // leaves nothing for the search to find in this reading (each other branch is asked in its own):
    // one evaluation asks, before the search's checks, each of which would read every branch again.
    if (readings.branched()) {
        const std::uint64_t before = pool.left();
        const SharedEvaluation evaluation = evaluate_reading(object, validator, pool, 1);
        budget -= std::min(before - pool.left(), budget);
        const std::optional<bool> refused =
            evaluation ? fixed_member_refused(*evaluation, schema, kept, readings, pool) : std::nullopt;
        if (!refused) readings.note_members_cut();
        if (!refused || *refused) {
            place(own_index);
            return false;
        }
    }
    std::optional<Refusals> found = refused_everywhere(validator, schema, kept, pool);
    if (!found) {
        readings.note_members_cut();
        place(own_index);
        return false;
    }
    refused = std::move(*found);
    for (std::size_t i = 0; i < kept.size() && !cut; ++i) {
        for (std::size_t c = 0; c < kept[i].candidates.size() && !cut; ++c) {
            if (c == own_index[i] || refused[i][c] || slot_of(object, kept[i]) == nullptr) continue;
            std::vector<std::size_t> taken = own_index;
            taken[i] = c;
            if (accepted(taken)) return true;
        }
    }
    if (by_branches()) return true;
    for (std::size_t round = 1; round < rounds && !cut && !hopeless; ++round) {
        std::vector<std::size_t> taken(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            taken[i] = std::min(round, kept[i].candidates.size() - 1);
            if (refused[i][taken[i]]) taken[i] = own_index[i];
        }
        if (differs_in_one(taken)) continue;
        if (accepted(taken)) return true;
    }
    // Every combination of the candidates no member's own subschemas refuse, counted like an odometer
    // over the members left a choice; those differing from the own reading in one member were asked.
    std::vector<std::size_t> open;
    std::vector<std::vector<std::size_t>> left(kept.size());
    for (std::size_t i = 0; i < kept.size() && every_combination && !hopeless; ++i) {
        for (std::size_t c = 0; c < kept[i].candidates.size(); ++c)
            if (!refused[i][c] || c == own_index[i]) left[i].push_back(c);
        if (left[i].size() > 1 && slot_of(object, kept[i]) != nullptr) open.push_back(i);
    }
    if (open.size() > 1) {
        // Half of what the call has left: the rest stays for the trace of the reading taken and for the
        // call's other values, which a search that finds nothing must not leave cut.
        budget = std::min(budget, pool.left() / 2);
        std::vector<std::size_t> digit(open.size(), 0);
        std::vector<std::size_t> taken = own_index;
        for (bool more = true; more && !cut;) {
            for (std::size_t d = 0; d < open.size(); ++d) taken[open[d]] = left[open[d]][digit[d]];
            if (!differs_in_one(taken) && accepted(taken)) return true;
            std::size_t at = 0;
            while (at < open.size() && ++digit[at] == left[open[at]].size()) digit[at++] = 0;
            more = at < open.size();
        }
    }
    if (cut) readings.note_members_cut();
    place(own_index);
    return false;
}

}  // namespace

void note_satisfied_branches(const deririrore::core::Evaluation& evaluation, const Value& schema,
                             const zavova::Readings& readings, std::map<const Value*, std::size_t>& found) {
    for (std::uint64_t id = 0; id < evaluation.output.size(); ++id) {
        const deririrore::core::EvaluationNode& node = evaluation.output.at(static_cast<std::uint32_t>(id));
        const std::string_view path = node.evaluation_path.view();
        if (!node.valid || !(path.ends_with("/anyOf") || path.ends_with("/oneOf"))) continue;
        const Value* branches = union_branches(node, schema);
        if (branches == nullptr || found.contains(branches)) continue;
        const std::optional<std::size_t> taken = readings.taken(*branches);
        if (!taken) continue;
        // A satisfied union's evaluation holds its satisfied branches.
        if (evaluates_taken(evaluation, node, *branches, readings)) found.emplace(branches, *taken);
    }
}

// A list whose items were read apart takes, item by item, the earliest reading its own subschemas
// accept: `items` checks each item alone, so that the earliest valid combination of the items' readings
// is each item's earliest valid one, found in a pass over the lists rather than over their combinations.
// Each list is asked in a probe of its own, every evaluation drawn from the pool; the list so made
// stands first where its own subschemas accept it (keywords that weigh its items together, such as
// `uniqueItems` or `contains`, may refuse it: the lists as read are then tried as before).
void take_items_apart(const deririrore::core::Validator& validator, Value& object, std::vector<Deferred>& deferred,
                      CallStepPool& pool) {
    std::string pointer;
    for (Deferred& member : deferred) {
        if (!member.items_apart || member.candidates.size() < 2) continue;
        const std::size_t size = member.candidates.front().size();
        const auto aligned = [&](const Value& list) { return list.is_array() && list.size() == size; };
        if (size < 2 || !std::all_of(member.candidates.begin(), member.candidates.end(), aligned)) continue;
        const auto probe_of = [&](const Value& list) {
            fields::Members members;
            members.insert_or_assign(member.name, list);
            if (member.owner.empty()) return fields::object_from(std::move(members));
            fields::Members outer;
            outer.insert_or_assign(member.owner, fields::object_from(std::move(members)));
            return fields::object_from(std::move(outer));
        };
        pointer.clear();
        if (!member.owner.empty()) append_token(pointer, member.owner);
        std::set<std::string, std::less<>> owners;
        if (!member.owner.empty()) owners.insert(pointer);
        append_token(pointer, member.name);
        owners.insert(pointer);
        std::vector<std::optional<std::size_t>> taken(size);
        std::size_t open = size;
        std::string item;
        for (std::size_t c = 0; c < member.candidates.size() && open > 0; ++c) {
            const SharedEvaluation evaluation = evaluate_reading(probe_of(member.candidates[c]), validator, pool, 1);
            if (!evaluation) return;
            std::map<std::string_view, bool, std::less<>> verdicts;
            charged_part_verdicts(*evaluation, nullptr, owners, verdicts, pool);
            for (std::size_t i = 0; i < size; ++i) {
                if (taken[i]) continue;
                item = pointer;
                append_token(item, std::to_string(i));
                const auto verdict = verdicts.find(item);
                if (verdict == verdicts.end() || !verdict->second) continue;
                taken[i] = c;
                --open;
            }
        }
        Value mixed = Value::array();
        bool changed = false;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t c = taken[i].value_or(0);
            changed = changed || c != 0;
            mixed.push_back(member.candidates[c].as_array()[i]);
        }
        if (!changed) continue;
        const SharedEvaluation evaluation = evaluate_reading(probe_of(mixed), validator, pool, 1);
        if (!evaluation) return;
        std::map<std::string_view, bool, std::less<>> verdicts;
        charged_part_verdicts(*evaluation, nullptr, owners, verdicts, pool);
        const auto verdict = verdicts.find(pointer);
        if (verdict == verdicts.end() || !verdict->second) continue;
        const auto same = [&](const Value& known) { return deririrore::value::json_values_equal(known, mixed); };
        member.candidates.erase(std::remove_if(member.candidates.begin(), member.candidates.end(), same),
                                member.candidates.end());
        // The object stands at the first candidate.
        if (Value* slot = slot_of(object, member)) *slot = mixed;
        member.candidates.insert(member.candidates.begin(), std::move(mixed));
    }
}

void MemberChoice::choose(const deririrore::core::Validator& validator, Value* object, zavova::Readings& readings,
                          const Value& schema, CallStepPool& pool) {
    const bool first = first_;
    first_ = false;
    auto& deferred = readings.deferred();
    if (deferred.empty()) return;
    if (object == nullptr || !object->is_object()) {
        deferred.clear();
        return;
    }
    take_items_apart(validator, *object, deferred, pool);
    const auto owned = [](const Deferred& member) { return !member.owner.empty(); };
    const bool nested = std::any_of(deferred.begin(), deferred.end(), owned);
    if (!nested && fields::members_checked_alone(schema, schema)) {
        choose_deferred_members(validator, *object, schema, deferred, readings, pool, nullptr);
        deferred.clear();
        return;
    }
    const ReadingBranches branches{schema, readings};
    const MembersChosen chosen =
        choose_deferred_members(validator, *object, schema, deferred, readings, pool, &branches);
    // Where members are judged by their own subschemas alone, the choice is the reading's: a whole it
    // does not accept accepts no other choice of them. Keywords that weigh members together (those of
    // a nested object's own schema too), or a member no verdict judged, leave the readings of the whole
    // to try; a member its own subschemas refuse in every reading fails every reading of the whole too.
    // Unions of object shapes weigh members together too where a branch types one member and another
    // branch another: the first reading tries the readings of the whole once, each branch's among them,
    // and the later readings (the other branches taken) keep their members' own choice.
    const bool weighed = chosen.undecided || nested || weighs_members(schema, schema);
    const bool joint = !chosen.whole_accepted && chosen.each_accepted && !readings.members_cut() && (weighed || first);
    if (!joint) {
        deferred.clear();
        return;
    }
    // Members a keyword over the whole weighs together are a choice of the whole reading, at every
    // reading: a later one (another branch of the object's unions) may accept only a combination of
    // them that the first refused. Every combination of the readings their own subschemas leave them,
    // as far as half of what the call has left pays (the rest kept for the trace). A search the pool
    // cut traces the members' own readings.
    std::uint64_t budget = pool.left();
    accepted_joint_reading(validator, schema, *object, deferred, weighed, readings, pool, budget);
    deferred.clear();
}

bool is_plain_binary_schema(const Value& schema) {
    if (!schema.is_object() || !member_is_string(schema, "type", "string") ||
        !member_is_string(schema, "format", "binary"))
        return false;
    for (const auto& member : schema.as_object()) {
        if (member.key == "type" || member.key == "format") continue;
        if (!zavova::is_annotation_keyword(member.key)) return false;
    }
    return true;
}

BodyReading decode_xml_body(std::string_view body, const http::MediaType& media_type, const BodyTarget& target) {
    static const xml::XmlHints kNoHints;
    std::optional<std::string_view> charset;
    if (const std::string* named = media_type.parameter("charset")) charset = *named;
    auto value = xml::xml_body_to_json(target.xml_hints != nullptr ? *target.xml_hints : kNoHints, body, charset);
    if (!value) {
        const xml::XmlBodyErrorKind kind = value.error().kind;
        return {std::nullopt, kind == xml::XmlBodyErrorKind::TooDeep || kind == xml::XmlBodyErrorKind::Bounded};
    }
    return {std::move(*value), false};
}

BodyReading decode_body_by_media_type(std::string_view body, const http::MediaType& media_type,
                                      const BodyTarget& target, zavova::Readings* readings) {
    const auto [type, subtype] = http::split_media_type(media_type);
    if (is_json_media_type(type, subtype)) return read_json_body(body, media_type);
    BodyReading reading;
    if (type == "multipart") {
        if (is_plain_binary_schema(schema_of(target))) return {body_as_string(body), false};
        const std::string* boundary = media_type.parameter("boundary");
        if (boundary == nullptr) return {};
        static const fields::PartMediaTypes kNoMediaTypes;
        reading.value = fields::decode_multipart_body(
            body, *boundary, schema_of(target), field_specs_of(target), &decode_json_body,
            target.part_media_types != nullptr ? *target.part_media_types : kNoMediaTypes, readings, &reading.cut);
        return reading;
    }
    if (type == "application" && subtype == "x-www-form-urlencoded") {
        reading.value =
            fields::decode_form_body(body, schema_of(target), field_specs_of(target), readings, &reading.cut);
        return reading;
    }
    if (is_xml_subtype(subtype)) return decode_xml_body(body, media_type, target);
    if (type == "text") return read_text_body(body, media_type);
    if (type == "application" && subtype == "octet-stream") return {body_as_string(body), false};
    return {};
}

bool trace_body_by_media_type(std::string_view body, const http::MediaType& media_type, const BodyTarget& target,
                              double time, CallStepPool& pool) {
    if (target.validator == nullptr || target.coverage == nullptr || !target.coverage->state) return false;
    // A body is one value a reading: the first reading stands unless a union made it a choice and
    // the schema refuses it (choose_reading, without a list for the ordinary body).
    CompiledNamePatterns names(target.validator, pool);
    // Each union branch's reading and each member choice asks a value the branches read alike once.
    ReadingMemo memo;
    zavova::Readings readings;
    readings.defer_members();
    readings.match_names_by(&names);
    MemberChoice members;
    BodyReading read = decode_body_by_media_type(body, media_type, target, &readings);
    if (read.cut) note_reading_cut(*target.coverage);
    std::optional<Value> value = std::move(read.value);
    members.choose(*target.validator, value ? &*value : nullptr, readings, schema_of(target), pool);
    if (!value) return false;
    ReadingChoice choice;
    if (readings.branched()) {
        fields::ValueCandidates first;
        first.push_back(std::move(*value));
        choice = first_accepted(*target.validator, first, readings.still_to_make(), pool);
        const std::uint64_t decode_steps = reading_decode_steps(first);
        value = std::move(first.front());
        auto later = accepted_later_reading(
            *target.validator, readings,
            [&](fields::ValueCandidates& out) {
                std::optional<Value> other = decode_body_by_media_type(body, media_type, target, &readings).value;
                members.choose(*target.validator, other ? &*other : nullptr, readings, schema_of(target), pool);
                if (other) out.push_back(std::move(*other));
                return true;
            },
            decode_steps, pool, choice, &schema_of(target));
        if (later) value = std::move(later);
    }
    members.settle(choice, readings);
    if (names.cut()) choice.cut = true;
    trace_value(*target.coverage, schema_of(target), *value, *target.validator, time, pool, choice.left_open());
    return true;
}

bool select_content_media(const http::MediaType& media_type, const std::optional<http::MediaType>& own_range,
                          const std::vector<http::MediaType>& competing_ranges) {
    if (!own_range || !http::media_range_matches(*own_range, media_type)) return false;
    for (const auto& range : competing_ranges) {
        if (http::media_range_matches(range, media_type)) return false;
    }
    return true;
}

void trace_content_value(std::string_view body, const http::MediaType& media_type, const BodyTarget& target,
                         double time, CallStepPool& pool) {
    if (target.coverage == nullptr) return;
    zavova::CoverageHolder& holder = *target.coverage;
    const bool was_all_covered = holder.state && holder.state->all_covered;
    trace_body_by_media_type(body, media_type, target, time, pool);
    mark_covered_at(holder, was_all_covered, time);
    if (holder.hits != std::numeric_limits<std::uint64_t>::max()) ++holder.hits;
}

}  // namespace vantorel::recorders
