#pragma once
// The one place where the Python module changes a core map with recorded traffic. Every function
// here runs detached with the map's lock held, and touches no Python object.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "http/interaction.hpp"
#include "python/map_build.hpp"
#include "vantorel/recorders/record.hpp"

namespace vantorel::python {

// Adds `message` to the error set of the operation of `method` on the path index's template
// `route`; an unknown template or method drops it.
inline void insert_operation_error(CoreMap& map, std::string_view route, http::HttpMethod method, std::string message) {
    model::MethodMap* methods = map.routes.paths.find(route);
    if (methods == nullptr) {
        return;
    }
    if (model::OperationRecord* operation = model::get_operation(*methods, method)) {
        operation->errors.insert(std::move(message));
    }
}

// A non-empty `note` is added to the error set of the operation the interaction reached.
inline void record_into_map(CoreMap& map, const http::Interaction& interaction,
                            std::span<const std::string_view> labels, std::string_view note = {}) {
    const auto result = vantorel::recorders::record_interaction(map, interaction, labels);
    if (!note.empty() && result.outcome == vantorel::recorders::RecordOutcome::Recorded) {
        insert_operation_error(map, result.route, interaction.request.method, std::string(note));
    }
}

// Adds `message` to the error set of the operation of `method` on the path template named by
// `path` (compared as text, never matched as a pattern); an unknown path or method drops it.
inline void add_operation_error(CoreMap& map, http::HttpMethod method, std::string_view path, std::string message) {
    insert_operation_error(map, vantorel::recorders::resolve_operation_path(map, path), method, std::move(message));
}

}  // namespace vantorel::python
