#pragma once
// Which value one parameter or body is traced with. A text may read several ways: as each scalar
// type its schema admits, as a list or an object, and, where union branches declare its items or
// members differently, by each branch (zavova::Readings). Every reading is tried, and the value is
// traced once: the first the schema accepts, else the first made, so that the verdict never
// depends on the order of branches and no count is doubled.
//
//   zavova::Readings readings;
//   candidates = decode(&readings);                      // the first reading, as ordinary values are read
//   if (readings.branched() && !any_accepted(validator, candidates))
//       if (auto later = accepted_later_reading(validator, readings, decode)) candidates = {*later};
//   keep_first_accepted(&validator, candidates);         // then trace candidates.front(), once
#include <cstddef>
#include <optional>
#include <utility>

#include "deririrore/core/validator.hpp"
#include "fields/parameter_values.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

// Leaves the first candidate the validator accepts, else the first, alone in `candidates`. A
// single candidate is left as it is, unvalidated. A candidate whose check was cut is neither
// accepted nor refused: the choice stops there and keeps it, so that its trace says the cut.
inline void keep_first_accepted(const deririrore::core::Validator* validator, fields::ValueCandidates& candidates) {
    if (candidates.size() < 2) return;
    std::size_t chosen = 0;
    if (validator != nullptr) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (validator->verdict(candidates[i]).value_or(true)) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen != 0) candidates.front() = std::move(candidates[chosen]);
    candidates.erase(candidates.begin() + 1, candidates.end());
}

// The first candidate of a reading after the current one that the validator accepts (or whose
// check was cut, see keep_first_accepted); none when no later reading has one. `decode(out)`
// makes the candidates of the reading `readings` stands at.
template <class Decode>
std::optional<deririrore::value::Value> accepted_later_reading(const deririrore::core::Validator& validator,
                                                               zavova::Readings& readings, Decode&& decode) {
    fields::ValueCandidates other;
    while (readings.next()) {
        other.clear();
        if (!decode(other)) continue;
        for (deririrore::value::Value& candidate : other)
            if (validator.verdict(candidate).value_or(true)) return std::move(candidate);
    }
    return std::nullopt;
}

// Whether a candidate is accepted, or its check was cut (no later reading is then tried).
inline bool any_accepted(const deririrore::core::Validator& validator, const fields::ValueCandidates& candidates) {
    for (const deririrore::value::Value& candidate : candidates)
        if (validator.verdict(candidate).value_or(true)) return true;
    return false;
}

}  // namespace vantorel::recorders
