/*
 * Hands one finished exchange, or one dropped request, to a CoverageMap's core map from outside
 * `CoverageMap.record`. Both functions change the map only inside `with_map_detached`, so the map
 * lock is held with the interpreter released.
 */
#include "python/record_step.hpp"

#include <cstdint>
#include <limits>

#include "python/coverage_map.hpp"
#include "python/map_record.hpp"
#include "python/readers.hpp"

namespace vantorel::python {

bool record_into_map(PyObject* coverage, const http::Interaction& interaction, std::string_view note) {
    LabelTexts labels;
    // A null source yields the default labels. They are read here, while still attached, because
    // the locked step below runs detached and must not touch Python objects.
    if (!labels.collect(nullptr)) {
        return false;
    }
    CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(coverage)->content;
    auto done = with_map_detached(content.map_lock, content.map, [&](CoreMap& map) {
        record_into_map(map, interaction, labels.texts(), note);
        return true;
    });
    return done.has_value();
}

bool count_dropped_request(PyObject* coverage) {
    CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(coverage)->content;
    auto done = with_map_detached(content.map_lock, content.map, [](CoreMap& map) {
        // The counter saturates at the largest `uint64_t` value instead of wrapping back to zero.
        if (map.dropped_requests != std::numeric_limits<std::uint64_t>::max()) {
            ++map.dropped_requests;
        }
        return true;
    });
    return done.has_value();
}

}  // namespace vantorel::python
