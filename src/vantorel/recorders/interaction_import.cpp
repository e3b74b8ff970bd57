/*
 * Imports a batch of recorded exchanges for one documented method and path into the coverage map.
 * When asked, it also reports which coverage counters each exchange raised. import_interactions
 * first resolves the operation; if there is none, it records every exchange as unmatched.
 * Otherwise, for each exchange it normalises the request path towards the documented template and
 * takes path parameters from the router, or failing that from fallback matchers. It then traces
 * the request and response and counts the operation hit. OperationSnapshot holds each holder's
 * counters before tracing, build_import_events compares them afterwards, and label events are
 * collected once for the whole batch at the end.
 */
#include "vantorel/recorders/interaction_import.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "deririrore/value/gmp_memory.hpp"
#include "http/media_type.hpp"
#include "vantorel/model/method_map.hpp"
#include "vantorel/model/path_templates.hpp"
#include "vantorel/recorders/labels.hpp"
#include "vantorel/recorders/record.hpp"
#include "vantorel/recorders/request_parameters.hpp"
#include "vantorel/recorders/responses_recording.hpp"
#include "vantorel/recorders/times.hpp"
#include "vantorel/recorders/tracer.hpp"

namespace vantorel::recorders {

namespace {

using model::OperationRecord;
using model::ParameterLocation;
using model::ParameterTarget;

// A way of finding path parameter values in a request path that does not route to the template.
struct Matcher {
    // Segments the request path is matched against; matchers_for sets this in every Matcher it
    // builds.
    const std::vector<model::PathSegment>* segments = nullptr;
    // Name-value pairs appended to the captures after a successful match; set only for segment
    // templates.
    const std::vector<std::pair<std::string, std::string>>* fixed = nullptr;
    // Query constraints the raw query must also meet; set only for query templates.
    const std::vector<model::QueryConstraint>* conditions = nullptr;
};

struct Matchers {
    std::vector<Matcher> list;
    // Filled only when matchers_for parses the path itself; the matcher added for that case points
    // at this member.
    std::optional<std::vector<model::PathSegment>> parsed;  // owns the segments of a path as given
};

// Tries segment templates whose text equals `path` first, then query templates, and only when
// neither has one parses `path` itself (fragment stripped) as a template; a path that does not
// parse leaves the list empty.
Matchers matchers_for(const CoverageMap& map, std::string_view path) {
    Matchers out;
    for (const auto& pattern : map.routes.segment_templates) {
        if (pattern.template_text == path) out.list.push_back({&pattern.segments, &pattern.fixed_parameters, nullptr});
    }
    if (!out.list.empty()) return out;
    for (const auto& pattern : map.routes.query_templates) {
        if (pattern.template_text == path) out.list.push_back({&pattern.segments, nullptr, &pattern.constraints});
    }
    if (!out.list.empty()) return out;
    std::string text(path);
    if (auto stripped = model::strip_path_fragment(text)) text = std::move(*stripped);
    out.parsed = model::parse_path_template(text);
    if (out.parsed) out.list.push_back({&*out.parsed, nullptr, nullptr});
    return out;
}

bool ends_with_slash(std::string_view path) noexcept { return !path.empty() && path.back() == '/'; }

// Where a request path routes for the method: the template that takes it, else the nearest one.
const std::string* route_of(const CoverageMap& map, std::string_view candidate, http::HttpMethod method) {
    model::RouteLookup lookup;
    const model::RouteMatch match = map.routes.routes.match(candidate, lookup, method);
    // An exact route wins, otherwise the router's nearest entry is used, so a candidate can route
    // somewhere even when no template takes it; null means there was neither.
    const model::RouteEntry* entry = match.entry != nullptr ? match.entry : match.nearest;
    return entry != nullptr ? &entry->text : nullptr;
}

// True only when the candidate's route, exact or nearest, has exactly the text `path`.
bool routes_to(const CoverageMap& map, std::string_view candidate, std::string_view path, http::HttpMethod method) {
    const std::string* route = route_of(map, candidate, method);
    return route != nullptr && *route == path;
}

// The request path made ready for routing, preferring the spelling that reaches `path`.
std::string normalise_towards(const CoverageMap& map, std::string_view path, http::HttpMethod method,
                              std::string split) {
    // Without trailing-slash templates a trailing slash never matters, so it is dropped; the size
    // check keeps "/" as it is.
    if (!map.routes.has_trailing_slash_templates) {
        if (split.size() > 1 && split.back() == '/') split.pop_back();
        return rewrite_server_base(map, std::move(split), false, method);
    }
    std::string p1 = rewrite_server_base(map, std::move(split), true, method);
    // With trailing-slash templates the spelling as given is kept when it already reaches `path`;
    // otherwise the other spelling is weighed.
    if (routes_to(map, p1, path, method)) return p1;
    const bool p1_routes = route_of(map, p1, method) != nullptr;
    if (ends_with_slash(p1)) {
        if (p1.size() == 1) return p1;
        // The slash is dropped when the slashed form routes nowhere or the unslashed form reaches
        // `path`; e.g. documented "/a" and request "/a/" routing to a "/a/" template: "/a" routes
        // to "/a", so "/a" is returned.
        if (!p1_routes || routes_to(map, std::string_view(p1).substr(0, p1.size() - 1), path, method)) p1.pop_back();
        return p1;
    }
    std::string p2 = p1 + "/";
    const std::string* r2 = route_of(map, p2, method);
    // The slash is added when the slashed form routes somewhere and either the bare form routes
    // nowhere or the slashed form reaches `path`; e.g. documented "/a/" and request "/a": "/a/"
    // routes to "/a/", so it is returned.
    if (r2 != nullptr && (!p1_routes || *r2 == path)) return p2;
    return p1;
}

// The location word used in event texts: Swagger 2 targets take the model's key for their
// location, other targets one fixed word per tag, and any unlisted tag reads as "body".
std::string_view location_name(const ParameterTarget& target) noexcept {
    if (target.tag == model::kSwagger2Tag) return model::parameter_location_key(target.location);
    switch (target.tag) {
        case model::kPathTag:
            return "path";
        case model::kQueryTag:
            return "query";
        case model::kHeaderTag:
            return "header";
        case model::kCookieTag:
            return "cookie";
        case model::kQuerystringTag:
            return "querystring";
        default:
            return "body";
    }
}

// A digit where the pattern fixes one and 'X' elsewhere; e.g. a pattern fixing only the first
// digit as 4 gives "4XX", one fixing 2, 0, 1 gives "201".
std::string status_pattern_text(const model::StatusPattern& pattern) {
    std::string out(3, 'X');
    for (std::size_t i = 0; i < 3; ++i) {
        if (pattern.positions[i].present) out[i] = static_cast<char>('0' + pattern.positions[i].digit);
    }
    return out;
}

// Snapshots of every parameter target and every response body, in the order events are built.
struct OperationSnapshot {
    // One list per entry of operation.parameters, at the same index.
    std::vector<std::vector<CounterSnapshot>> parameters;
    std::vector<std::vector<CounterSnapshot>> responses;  // declared bodies, then `default`'s

    void take_parameters(const OperationRecord& operation) {
        // Resized rather than cleared, since every slot is overwritten below.
        parameters.resize(operation.parameters.size());
        for (std::size_t i = 0; i < operation.parameters.size(); ++i)
            parameters[i] = snapshot_counters(operation.parameters[i].holder);
    }
    // The flattened order here must stay the order response_events walks, because that function
    // indexes this list with a running counter.
    void take_responses(const OperationRecord& operation) {
        responses.clear();
        for (const auto& response : operation.responses) {
            for (const auto& body : response.bodies) responses.push_back(snapshot_counters(body.holder));
        }
        if (operation.has_default_response) {
            for (const auto& body : operation.default_response.bodies)
                responses.push_back(snapshot_counters(body.holder));
        }
    }
};

void parameter_events(const OperationRecord& operation, const OperationSnapshot& snapshot, std::string_view method,
                      std::string_view path, std::vector<ImportEvent>& out) {
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const ParameterTarget& target = operation.parameters[i];
        const std::string_view fields[5] = {"schema", method, path, location_name(target), target.name};
        build_import_events(target.holder, snapshot.parameters[i], fields, out);
    }
}

void response_events(const OperationRecord& operation, const OperationSnapshot& snapshot, std::string_view method,
                     std::string_view path, std::vector<ImportEvent>& out) {
    // Running index into snapshot.responses, advanced once per body in the order take_responses
    // stored them.
    std::size_t at = 0;
    const auto bodies = [&](const model::ResponseTarget& response, std::string_view status) {
        for (const auto& body : response.bodies) {
            const std::string media_type = http::format_media_type(body.media_type);
            const std::string_view fields[5] = {"response", method, path, status, media_type};
            build_import_events(body.holder, snapshot.responses[at++], fields, out);
        }
    };
    for (const auto& response : operation.responses) bodies(response, status_pattern_text(response.status));
    if (operation.has_default_response) bodies(operation.default_response, "default");
}

// Clears `captures` first, and again when the matcher does not match.
bool apply_matcher(const Matcher& matcher, std::string_view path, std::optional<std::string_view> raw_query,
                   model::SegmentCaptures& captures) {
    captures.clear();
    // Query conditions are checked only after the segments match, and may add captures of their
    // own; fixed parameters go after everything captured.
    if (model::match_pattern_segments(*matcher.segments, path, captures) &&
        (matcher.conditions == nullptr || match_query_conditions(*matcher.conditions, raw_query, captures))) {
        if (matcher.fixed != nullptr) {
            for (const auto& [name, value] : *matcher.fixed) captures.emplace_back(name, value);
        }
        return true;
    }
    captures.clear();
    return false;
}

// Requires interaction.response to be set; the body view borrows from the interaction's response,
// so the result must not outlive it.
ResponseInfo response_info(const http::Interaction& interaction) {
    const http::ResponseRecord& response = *interaction.response;
    ResponseInfo info;
    if (response.body) info.body = std::string_view(*response.body);
    info.content_type = http::find_header_ignore_case(response.headers, "content-type");
    info.timestamp = stored_time(interaction.timestamp);
    info.elapsed = response.elapsed;
    info.status = response.status;
    return info;
}

// The operation's hit once for the batch (when it grew), the hit of the response each exchange's
// status selected, then every holder's events.
void add_import_label_events(CoverageMap& map, OperationRecord& operation, std::uint64_t hits_before,
                             std::span<const http::Interaction> interactions, const LabelIds& label_ids) {
    // The map's buffer is moved out here and back at the end, so its storage is reused across
    // calls.
    std::vector<std::uint32_t> label_events = std::move(map.labels.event_buffer);
    // An operation with no holders and no number contributes nothing but the response's hit.
    OperationRecord response_only;
    for (const auto& interaction : interactions) {
        if (!interaction.response) continue;
        // Each exchange with a response adds the hit of the response target its status selects;
        // exchanges without a response, or whose status selects none, add nothing here.
        if (const model::ResponseTarget* target = matched_response_target(operation, interaction.response->status))
            collect_label_events(response_only, target, label_events);
    }
    // If the batch raised the hit count, the operation's events are collected; otherwise each
    // holder's state events are drained without an operation hit.
    if (operation.hits != hits_before) {
        collect_label_events(operation, nullptr, label_events);
    } else {
        for (auto& parameter : operation.parameters) drain_state_events(parameter.holder, label_events);
        for (auto& response : operation.responses) {
            for (auto& body : response.bodies) drain_state_events(body.holder, label_events);
        }
        for (auto& body : operation.default_response.bodies) drain_state_events(body.holder, label_events);
    }
    add_label_events(map.labels, label_ids, label_events);
    map.labels.event_buffer = std::move(label_events);
}

}  // namespace

// Names for the kinds build_import_events emits: 0 for a grown passed count, 1 for failed, 2 and
// anything above for not applicable.
std::string_view import_outcome_name(std::uint8_t outcome) noexcept {
    switch (outcome) {
        case 0:
            return "valid";
        case 1:
            return "invalid";
        default:
            return "skipped";
    }
}

// One snapshot per entry in entry order; a holder with no state gives an empty list, so
// build_import_events then has nothing to compare.
std::vector<CounterSnapshot> snapshot_counters(const zavova::CoverageHolder& holder) {
    std::vector<CounterSnapshot> out;
    if (!holder.state) return out;
    const zavova::EntryMap& entries = holder.state->entries;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zavova::KeywordEntry& e = entries.entry(i);
        out.push_back({e.passed, e.failed, e.not_applicable});
    }
    return out;
}

void build_import_events(const zavova::CoverageHolder& holder, std::span<const CounterSnapshot> snapshot,
                         std::span<const std::string_view, 5> fields, std::vector<ImportEvent>& out) {
    if (!holder.state) return;
    const zavova::EntryMap& entries = holder.state->entries;
    // Only entries present in both are compared, so entries that appeared after the snapshot
    // produce no events.
    const std::size_t n = std::min(entries.size(), snapshot.size());
    std::string prefix = "vantorel";
    // e.g. fields {"schema", "GET", "/pets/{id}", "path", "id"} give
    // "vantorel|schema|GET|/pets/{id}|path|id|", to which each entry's location is appended.
    for (std::string_view field : fields) prefix.append("|").append(field);
    prefix += '|';
    for (std::size_t i = 0; i < n; ++i) {
        const zavova::KeywordEntry& e = entries.entry(i);
        const CounterSnapshot& before = snapshot[i];
        const std::uint64_t now[3] = {e.passed, e.failed, e.not_applicable};
        const std::uint64_t then[3] = {before.passed, before.failed, before.not_applicable};
        // One event per counter that grew, however much: an entry that passed twice in one
        // exchange still yields one kind-0 event.
        for (std::uint8_t kind = 0; kind < 3; ++kind) {
            if (now[kind] > then[kind])
                out.push_back(ImportEvent{std::string(prefix).append(entries.location(i)), kind});
        }
    }
}

std::vector<ImportEvent> import_interactions(CoverageMap& map, http::HttpMethod method, std::string_view path_text,
                                             std::span<const http::Interaction> interactions, bool events,
                                             std::span<const std::string_view> labels) {
    std::vector<ImportEvent> out;
    const LabelIds label_ids = resolve_label_ids(map, labels);
    const std::string path = resolve_operation_path(map, path_text);
    const model::Shadowing* shadow = nullptr;
    if (auto it = map.routes.shadowing_templates.find(path); it != map.routes.shadowing_templates.end())
        shadow = &it->second;
    const Matchers matchers = matchers_for(map, path);
    // Refilled for each shadowed exchange; `names` points into it only for that exchange.
    ParameterNameMap shadow_names;

    model::MethodMap* methods = map.routes.paths.find(path);
    OperationRecord* operation = methods != nullptr ? model::get_operation(*methods, method) : nullptr;
    // Without an operation nothing is traced: each exchange is recorded as unmatched with count 1,
    // the reason telling whether the path or only the method is undocumented, and no events are
    // returned.
    if (operation == nullptr) {
        const UnmatchedReason reason =
            methods == nullptr ? UnmatchedReason::NoMatchingPath : UnmatchedReason::MethodNotDocumented;
        for (const auto& interaction : interactions) {
            map.unmatched.record(method, interaction.request.url.host(), path, reason, 1,
                                 stored_time(interaction.timestamp));
        }
        return out;
    }

    LabelEventsScope label_events(*operation, !label_ids.empty());
    // Read before the loop so add_import_label_events can tell whether the batch counted any hit.
    const std::uint64_t hits_before = operation->hits;
    const std::string_view method_text = http::method_name(method);
    // Request paths keep their fragment for routing only when some template has one.
    const bool fragment_keys = !map.routes.fragment_paths.empty();
    OperationSnapshot snapshot;
    for (const auto& interaction : interactions) {
        const http::RequestRecord& request = interaction.request;
        const double time = stored_time(interaction.timestamp);

        const std::string normalised =
            normalise_towards(map, path, method, split_request_path(request.url, fragment_keys));
        model::RouteLookup lookup;
        model::SegmentCaptures captures;
        const ParameterNameMap* names = nullptr;
        // The query is passed too, so query templates can take the request.
        const model::RouteEntry* entry = map.routes.routes.match(normalised, lookup, method, request.url.query()).entry;
        const bool shadowed_here =
            entry != nullptr && shadow != nullptr &&
            std::find(shadow->earlier.begin(), shadow->earlier.end(), entry->text) != shadow->earlier.end();
        // Router captures are used only when the request routes to the documented template or to
        // one that shadows it; any other route falls back to the matchers.
        if (entry != nullptr && (entry->text == path || shadowed_here)) {
            captures = lookup.captures();
            if (entry->text != path) {
                // The template that took the path names its parameters its own way.
                shadow_names.clear();
                for (const auto& [documented, captured] : model::shadowing_renames(path, entry->text))
                    shadow_names.emplace(documented, captured);
                names = &shadow_names;
            }
        } else {
            // When nothing matches, the exchange is traced without path parameters.
            for (const Matcher& matcher : matchers.list) {
                // The first matcher that matches wins; apply_matcher leaves captures empty after
                // each failure.
                if (apply_matcher(matcher, normalised, request.url.query(), captures)) break;
            }
        }

        // Each exchange's values share one pool, as in record_interaction.
        CallStepPool pool;
        const deririrore::value::GmpMemoryScope big_numbers;
        // Snapshots are taken right before each tracing step and compared right after, so each
        // exchange's events reflect only what it changed.
        if (events) snapshot.take_parameters(*operation);
        trace_request_parameters(*operation, request, captures, time, pool, names);
        if (events) parameter_events(*operation, snapshot, method_text, path, out);

        if (interaction.response) {
            if (events) snapshot.take_responses(*operation);
            record_response(*operation, response_info(interaction), pool);
            if (events) response_events(*operation, snapshot, method_text, path, out);
        }
        // Checked after both request and response tracing, so it covers every value of this
        // exchange.
        big_numbers.check();
        // Counted once per exchange, after tracing, with or without a response.
        count_operation_hit(*operation, time);
    }
    // Label events cover the whole batch at once; the scope is marked taken only after they have
    // been added.
    if (!label_ids.empty()) {
        add_import_label_events(map, *operation, hits_before, interactions, label_ids);
        label_events.taken();
    }
    return out;
}

}  // namespace vantorel::recorders
