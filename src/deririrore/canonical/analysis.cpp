/*
 * Runs the canonical analysis for one request. The schema is parsed into a fresh context;
 * reference targets are settled only when the parse allows it; then the document is walked to map
 * each unsatisfiable location's JSON pointer to its causes. Settled causes join the parser's
 * reasons as the sources the walk reads. A missing scope or schema, or an incomplete parse, gives
 * an empty map, and only a parse error comes back as an error.
 */
#include "deririrore/canonical/analysis.hpp"

#include "deririrore/canonical/algebra.hpp"
#include "deririrore/canonical/driver.hpp"
#include "deririrore/canonical/refold.hpp"

namespace deririrore::canonical {

namespace {

// Settling needs reference-dependent objects, a met reference condition, and a root and targets
// that is_settleable all accepts; any one failure skips settling for the whole run.
bool settling_can_run(const ParsedDocument& parsed) {
    const ParseTracker& t = parsed.tracker;
    if (t.reference_dependent.empty() || !t.reference_met) return false;
    if (!is_settleable(parsed.root)) return false;
    for (const auto& [name, node] : t.targets) {
        if (!is_settleable(node)) return false;
    }
    return true;
}

}  // namespace

Result<UnsatisfiableMap, CanonicalError> canonicalize_schema(const AnalysisRequest& request) {
    if (!request.scope || request.schema == nullptr) return UnsatisfiableMap{};
    CanonicalContext context = new_canonical_context(request.pattern_options, request.draft, request.format_asserts);
    context.openapi_dialect = request.openapi_dialect;
    set_shared_patterns(context, request.pattern_cache);
    DriverResult driven = parse_document_into_context(*request.schema, context, *request.scope, CarriedState{});
    if (driven.is_error()) return make_unexpected(std::get<CanonicalError>(std::move(driven.data)));
    if (driven.is_incomplete()) return UnsatisfiableMap{};
    ParsedDocument& parsed = std::get<ParsedDocument>(driven.data);
    ParseTracker& tracker = parsed.tracker;

    SettledCauses settled;
    // Each settling stage can decline (no order found, targets not settled), and then `settled`
    // stays empty, so the walk below reads only the parser's reasons.
    if (settling_can_run(parsed)) {
        if (auto order = settle_order(parsed.root, tracker.targets)) {
            SettlingPair pair = make_settling_pair(context, tracker.targets);
            if (settle_targets(*order, pair, tracker.target_aliases)) {
                settle_schema_objects(*request.schema, tracker.reference_dependent, pair, tracker.parts_by_object,
                                      tracker.target_values, settled);
            }
        }
    }

    // `sources` points into tracker, parsed and settled, so all three must stay alive until the
    // map below is built.
    CauseSources sources{&tracker.reasons, &tracker.target_aliases, &tracker.targets, &parsed.root, &settled};
    const auto cause_objects = collect_cause_objects(sources);
    CausePointers pointers;
    // The walk fills `pointers` for each cause object it passes, which causes_of_location then
    // needs to turn every location's chains into pointers.
    const auto locations = find_unsatisfiable_locations(*request.schema, sources, cause_objects, pointers);
    UnsatisfiableMap map;
    for (const auto& location : locations)
        map.insert_or_assign(location.pointer, causes_of_location(location, pointers));
    return map;
}

}  // namespace deririrore::canonical
