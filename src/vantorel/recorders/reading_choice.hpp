#pragma once
// Which value one parameter or body is traced with. A text may read several ways: as each scalar
// type its schema admits, as a list or an object, and, where union branches declare its items or
// members differently, by each branch (zavova::Readings). Every reading is tried, and the value is
// traced once: the first the schema accepts, else the first made, so that the verdict never
// depends on the order of branches and no count is doubled.
//
//   zavova::Readings readings;
//   ValueCandidates chosen;
//   if (choose_reading(validator, readings, chosen, [&](ValueCandidates& out) { ... decode with &readings ... }))
//       trace chosen.front() (when there is one)
#include <cstddef>
#include <optional>
#include <utility>

#include "deririrore/core/validator.hpp"
#include "fields/parameter_values.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

// Leaves the first candidate the validator accepts, else the first, alone in `candidates`. A
// single candidate is left as it is, unvalidated.
inline void keep_first_accepted(const deririrore::core::Validator* validator, fields::ValueCandidates& candidates) {
    if (candidates.size() < 2) return;
    std::size_t chosen = 0;
    if (validator != nullptr) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (validator->is_valid(candidates[i])) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen != 0) candidates.front() = std::move(candidates[chosen]);
    candidates.erase(candidates.begin() + 1, candidates.end());
}

// The first candidate of a reading after the current one that the validator accepts; none when no
// later reading has one. `decode(out)` makes the candidates of the reading `readings` stands at.
template <class Decode>
std::optional<deririrore::value::Value> accepted_later_reading(const deririrore::core::Validator& validator,
                                                               zavova::Readings& readings, Decode&& decode) {
    fields::ValueCandidates other;
    while (readings.next()) {
        other.clear();
        if (!decode(other)) continue;
        for (deririrore::value::Value& candidate : other)
            if (validator.is_valid(candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

// `decode(out)` makes the candidates of the reading `readings` stands at, and answers false when
// the request does not carry the value at all. Fills `chosen` with at most one value and answers
// whether the value was carried. Ordinary values (one candidate, no union to choose at) are
// decoded once and not validated here. No validator: the first reading's first candidate.
template <class Decode>
bool choose_reading(const deririrore::core::Validator* validator, zavova::Readings& readings,
                    fields::ValueCandidates& chosen, Decode&& decode) {
    chosen.clear();
    if (!decode(chosen)) return false;
    if (validator == nullptr || (chosen.size() < 2 && !readings.branched())) {
        keep_first_accepted(nullptr, chosen);
        return true;
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!validator->is_valid(chosen[i])) continue;
        if (i != 0) chosen.front() = std::move(chosen[i]);
        chosen.erase(chosen.begin() + 1, chosen.end());
        return true;
    }
    if (auto later = accepted_later_reading(*validator, readings, decode)) {
        chosen.clear();
        chosen.push_back(std::move(*later));
        return true;
    }
    keep_first_accepted(nullptr, chosen);
    return true;
}

}  // namespace vantorel::recorders
