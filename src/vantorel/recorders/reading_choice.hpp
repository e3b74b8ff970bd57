#pragma once
// Which value one parameter or body is traced with. A text may read several ways: as each scalar
// type its schema admits, as a list or an object, and, where union branches declare its items or
// members differently, by each branch (zavova::Readings). Every reading is tried, and the value is
// traced once: the first the schema accepts, else the first made, so that the verdict never
// depends on the order of branches and no count is doubled. Each reading is asked within the
// call's pool, as a trace is, each within a fair share of what is left; a reading whose check a
// limit cut is neither accepted nor refused and the choice goes on. When none is accepted and one
// was cut, the first candidate is traced and its target counts the value as cut.
//
//   zavova::Readings readings;
//   candidates = decode(&readings);                      // the first reading, as ordinary values are read
//   ReadingChoice choice = first_accepted(validator, candidates, readings.still_to_make(), pool);
//   if (readings.branched() && choice.open())
//       if (auto later = accepted_later_reading(validator, readings, decode, steps, pool, choice))
//           candidates = {*later};
//   trace_value(..., candidates[choice.index()], ..., pool, choice.left_open());
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "deririrore/core/validator.hpp"
#include "fields/parameter_values.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

// Where a choice among readings stands: the candidate accepted, or none yet; `cut` once a check was
// cut, which leaves that reading open but does not end the choice.
struct ReadingChoice {
    std::optional<std::size_t> accepted;
    bool cut = false;

    // Whether later readings are still to be asked.
    bool open() const noexcept { return !accepted; }
    // The candidate to trace: the one accepted, else the first.
    std::size_t index() const noexcept { return accepted.value_or(0); }
    // Whether the value's reading stays unknown because a check was cut: said only when none was
    // accepted (and the trace of the first does not find it valid after all).
    bool left_open() const noexcept { return cut && !accepted; }
};

// Asks the validator about each candidate in turn, until one is accepted. Each check may spend a
// fair share of what the call has left: one part for each check still to come (`later` readings
// after these candidates) and one for the trace, so that no reading spends what the others need.
inline void ask_candidates(const deririrore::core::Validator& validator, const fields::ValueCandidates& candidates,
                           std::size_t later, CallStepPool& pool, ReadingChoice& choice) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::size_t shares = candidates.size() - i + later + 1;
        switch (check_reading(candidates[i], validator, pool, shares)) {
            case ReadingVerdict::Accepted:
                choice.accepted = i;
                return;
            case ReadingVerdict::Cut:
                choice.cut = true;
                break;
            case ReadingVerdict::Refused:
                break;
        }
    }
}

inline ReadingChoice first_accepted(const deririrore::core::Validator& validator,
                                    const fields::ValueCandidates& candidates, std::size_t later, CallStepPool& pool) {
    ReadingChoice choice;
    ask_candidates(validator, candidates, later, pool, choice);
    return choice;
}

// What decoding one more reading costs the call's pool, measured on the first reading's candidates:
// a check for each part made and one per kValueStepsPerPart * kValueTextBytesPerStep bytes of texts
// (what the value carries, over kValueStepsPerPart), so that a reading costs what it builds.
inline std::uint64_t reading_decode_steps(const fields::ValueCandidates& first) {
    std::uint64_t carried = 0;
    for (const deririrore::value::Value& candidate : first) carried += value_step_allowance(candidate);
    return 1 + carried / kValueStepsPerPart;
}

// The branch each union of `schema` (the document the evaluation's locations point into) took in the
// reading `readings` stands at, for the unions whose taken branch the evaluation found satisfied; a
// union already in `found` keeps its branch.
void note_satisfied_branches(const deririrore::core::Evaluation& evaluation, const deririrore::value::Value& schema,
                             const zavova::Readings& readings,
                             std::map<const deririrore::value::Value*, std::size_t>& found);

// The first candidate of a reading after the current one that the validator accepts; none when no
// later reading has one. `decode(out)` makes the candidates of the reading `readings` stands at, each
// decode drawing `decode_steps` on the pool: where the pool cannot pay, no more readings are made
// and the choice is cut.
// With `schema`, where the reading met several unions, each union's branch is first chosen on its
// own: the readings taking every union's n-th branch are evaluated (one a branch of the widest union),
// and the reading taking at each union the first branch found satisfied there is asked, before the
// combinations in turn. Where each union weighs its own part of the value (an allOf of unions each
// naming one member), that is the first reading accepted, found at the cost of reading each union
// once a branch instead of every combination of them.
template <class Decode>
std::optional<deririrore::value::Value> accepted_later_reading(const deririrore::core::Validator& validator,
                                                               zavova::Readings& readings, Decode&& decode,
                                                               std::uint64_t decode_steps, CallStepPool& pool,
                                                               ReadingChoice& choice,
                                                               const deririrore::value::Value* schema = nullptr) {
    fields::ValueCandidates other;
    if (schema != nullptr && choice.open() && readings.choices() > 1) {
        const std::size_t met = readings.choices();
        std::map<const deririrore::value::Value*, std::size_t> found;
        bool cut = false;
        for (std::size_t round = 0, rounds = readings.widest(); round < rounds && !cut; ++round) {
            readings.take_all(round, met);
            other.clear();
            if (!pool.draw(decode_steps)) {
                cut = true;
                break;
            }
            if (!decode(other) || other.empty()) continue;
            const SharedEvaluation evaluation =
                evaluate_reading(other.front(), validator, pool, 1 + readings.still_to_make());
            if (!evaluation) {
                cut = true;
                break;
            }
            if (evaluation->valid) {
                choice.accepted = 0;
                return std::move(other.front());
            }
            note_satisfied_branches(*evaluation, *schema, readings, found);
        }
        if (!cut && !found.empty()) {
            readings.take_all(0, met);
            for (const auto& [branches, index] : found) readings.take_branch(*branches, index);
            other.clear();
            if (!pool.draw(decode_steps)) {
                cut = true;
            } else if (decode(other)) {
                ask_candidates(validator, other, readings.still_to_make(), pool, choice);
                if (choice.accepted) {
                    const std::size_t taken = *choice.accepted;
                    choice.accepted = 0;
                    return std::move(other[taken]);
                }
            }
        }
        if (cut) {
            choice.cut = true;
            return std::nullopt;
        }
        // The combinations in turn, from the first reading.
        readings.take_all(0, met);
    }
    while (choice.open() && readings.next()) {
        if (!pool.draw(decode_steps)) {
            choice.cut = true;
            break;
        }
        other.clear();
        if (!decode(other)) continue;
        ask_candidates(validator, other, readings.still_to_make(), pool, choice);
        if (choice.accepted) {
            // The one taken becomes the only candidate traced.
            const std::size_t taken = *choice.accepted;
            choice.accepted = 0;
            return std::move(other[taken]);
        }
    }
    return std::nullopt;
}

}  // namespace vantorel::recorders
