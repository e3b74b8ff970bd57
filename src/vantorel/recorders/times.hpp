#pragma once
// The one rule for the times a map holds (first-seen, first-passed, covered-at): seconds since the
// Unix epoch exactly as recorded, before the epoch included. 0 (of either sign) means no time yet;
// a time that is not finite is never kept. Recording, the counts export and the merge all follow
// this rule, so that merged counts report what one process would have.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantorel::recorders {

// A time worth keeping: finite and not 0.
inline bool is_known_time(double time) noexcept { return std::isfinite(time) && time != 0; }

// The time as the map stores it: an unknown time becomes +0.
inline double stored_time(double time) noexcept { return is_known_time(time) ? time : 0.0; }

// Keeps the earlier of two times, where an unknown time loses to any known one.
inline void keep_earliest(double& current, double incoming) noexcept {
    if (!is_known_time(incoming)) return;
    if (current == 0 || incoming < current) current = incoming;
}

// IEEE total order, for lists sorted by time.
inline bool time_before(double a, double b) noexcept {
    const auto key = [](double value) {
        const auto bits = std::bit_cast<std::int64_t>(value);
        return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
    };
    return key(a) < key(b);
}

}  // namespace vantorel::recorders
