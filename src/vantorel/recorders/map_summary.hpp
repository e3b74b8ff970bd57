#pragma once
// What a map build decided, as text: routes, methods, targets with their entry counts, response
// bodies and problems, in build order, optionally with a digest of every target's entries and
// schema. The digests do not change between processes, so that two builds, of the same code or
// of different code, that print the same text built the same maps.
//
//   if (map_summary(first, true) != map_summary(second, true)) fail();
#include <string>

#include "vantorel/recorders/coverage_map.hpp"

namespace vantorel::recorders {

std::string map_summary(const CoverageMap& map, bool digests);

}  // namespace vantorel::recorders
