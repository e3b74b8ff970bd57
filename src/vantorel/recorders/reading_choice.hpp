#pragma once
// Which value one parameter or body is traced with. A text may read several ways: as each scalar
// type its schema admits, as a list or an object, and, where union branches declare its items or
// members differently, by each branch (zavova::Readings). Every reading is tried, and the value is
// traced once: the first the schema accepts, else the first made, so that the verdict never
// depends on the order of branches and no count is doubled. Each reading is asked within the
// call's pool, as a trace is; a reading whose check a limit cut is neither accepted nor refused:
// the choice stops there, the first candidate is traced, and its target counts the value as cut.
//
//   zavova::Readings readings;
//   candidates = decode(&readings);                      // the first reading, as ordinary values are read
//   ReadingChoice choice = first_accepted(validator, candidates, pool);
//   if (readings.branched() && choice.open())
//       if (auto later = accepted_later_reading(validator, readings, decode, pool, choice)) candidates = {*later};
//   trace_value(..., candidates[choice.index], ..., pool, choice.cut);
#include <cstddef>
#include <optional>
#include <utility>

#include "deririrore/core/validator.hpp"
#include "fields/parameter_values.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

// Where a choice among readings stands: the candidate accepted, or none yet; `cut` once a check was
// cut, which ends the choice.
struct ReadingChoice {
    std::optional<std::size_t> accepted;
    bool cut = false;

    // Whether later readings are still to be asked.
    bool open() const noexcept { return !accepted && !cut; }
    // The candidate to trace: the one accepted, else the first.
    std::size_t index() const noexcept { return accepted.value_or(0); }
};

// Asks the validator about each candidate in turn, until one is accepted or a check is cut.
inline void ask_candidates(const deririrore::core::Validator& validator, const fields::ValueCandidates& candidates,
                           CallStepPool& pool, ReadingChoice& choice) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        switch (check_reading(candidates[i], validator, pool)) {
            case ReadingVerdict::Accepted:
                choice.accepted = i;
                return;
            case ReadingVerdict::Cut:
                choice.cut = true;
                return;
            case ReadingVerdict::Refused:
                break;
        }
    }
}

inline ReadingChoice first_accepted(const deririrore::core::Validator& validator,
                                    const fields::ValueCandidates& candidates, CallStepPool& pool) {
    ReadingChoice choice;
    ask_candidates(validator, candidates, pool, choice);
    return choice;
}

// The first candidate of a reading after the current one that the validator accepts; none when no
// later reading has one, or when a check was cut first (`choice.cut`). `decode(out)` makes the
// candidates of the reading `readings` stands at.
template <class Decode>
std::optional<deririrore::value::Value> accepted_later_reading(const deririrore::core::Validator& validator,
                                                               zavova::Readings& readings, Decode&& decode,
                                                               CallStepPool& pool, ReadingChoice& choice) {
    fields::ValueCandidates other;
    while (choice.open() && readings.next()) {
        other.clear();
        if (!decode(other)) continue;
        ask_candidates(validator, other, pool, choice);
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
