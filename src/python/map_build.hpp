#pragma once
// The one place where the Python module builds the core map of a document.
#include <optional>
#include <string_view>

#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/value.hpp"
#include "vantorel/recorders/coverage_map.hpp"

namespace vantorel::python {

using CoreMap = vantorel::recorders::CoverageMap;

// Runs detached: touches no Python object. Problems of the document are kept in the map; only
// exhausted memory fails it (std::bad_alloc), the half-built map then dropped.
inline CoreMap build_core_map(const deririrore::value::Value& document, std::optional<std::string_view> base_path,
                              std::optional<std::string_view> location) {
    const deririrore::value::GmpMemoryScope scope;
    CoreMap map = vantorel::recorders::build_coverage_map(document, base_path, location);
    scope.check();
    return map;
}

}  // namespace vantorel::python
