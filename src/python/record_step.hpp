#pragma once
// The last step of every recording made outside `CoverageMap.record`: the client integrations and
// the archive importers hand one finished exchange to it.
#include <string_view>

#include "http/interaction.hpp"
#include "python/py.hpp"

namespace vantorel::python {

// Records `interaction` into the CoverageMap object `coverage` (borrowed; must be a CoverageMap)
// with the labels that `CoverageMap.record` applies when it is given none. The labels are read
// attached; the map is locked only detached. False with a Python exception set on failure, with
// nothing recorded. A non-empty `note` joins the error messages of the operation the exchange
// reached: how a converter tells the reports of a part it could not read.
bool record_into_map(PyObject* coverage, const http::Interaction& interaction, std::string_view note = {});

// Counts one request that a tracked client made but no map can hold among the map's dropped
// requests. False with a Python exception set on failure.
bool count_dropped_request(PyObject* coverage);

}  // namespace vantorel::python
