/*
 * Records one HTTP exchange into a coverage map. The request path is split from its URL, made
 * ready for the route table (trailing "/" handling and server-base rewriting), and looked up for
 * the request's method. A request that reaches no operation is filed in `map.unmatched`. Otherwise
 * the operation's parameters and response are traced against one shared step pool, and the hit is
 * counted only after the big-number memory check. Label events are added last. The map is changed
 * only inside `record_interaction`; the other functions only read it.
 */
#include "vantorel/recorders/record.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "deririrore/value/gmp_memory.hpp"
#include "vantorel/model/base_paths.hpp"
#include "vantorel/model/method_map.hpp"
#include "vantorel/model/route_table.hpp"
#include "vantorel/recorders/request_parameters.hpp"
#include "vantorel/recorders/times.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "vantorel/recorders/unmatched.hpp"

namespace vantorel::recorders {

namespace {

// Fragment paths are templates keyed with "#", so a URL fragment can belong to the path.
bool has_fragment_keys(const CoverageMap& map) noexcept { return !map.routes.fragment_paths.empty(); }

bool ends_with_slash(std::string_view path) noexcept { return !path.empty() && path.back() == '/'; }

// Whether `path` is `prefix` or continues it with "/".
bool starts_with_base(std::string_view path, std::string_view prefix) noexcept {
    if (!path.starts_with(prefix)) return false;
    // With prefix "/api", "/api" and "/api/x" pass, but "/apix" fails.
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// How much of `path` a server base takes, compared by the bytes both spell (escapes decoded);
// nothing when the path does not begin with it.
std::optional<std::size_t> server_base_length(std::string_view path, std::string_view base) {
    const auto cut = model::canonical_prefix_length(path, base);
    // The cut must end the path or stop just before a "/", so base "/v1" does not take "/v10/x".
    // The length is counted in `path`'s own bytes.
    if (!cut || (*cut != path.size() && path[*cut] != '/')) return std::nullopt;
    return cut;
}

std::string_view primary_base(const CoverageMap& map) noexcept {
    // With no primary base path, the rewritten path keeps only what follows the server base.
    return map.base_path ? std::string_view(*map.base_path) : std::string_view();
}

// One pass, so that a path made of escapes costs no more than its length.
std::string escapes_as_hash(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t found = path.find("%23", at);
        // When nothing is found, `found - at` is huge, and `substr` clamps it to the rest of the
        // path before the return below.
        out.append(path.substr(at, found - at));
        if (found == std::string_view::npos) return out;
        out += '#';
        at = found + 3;
    }
}

}  // namespace

std::string split_request_path(const http::Url& url, bool fragment_keys) {
    std::string path;
    const auto fragment = url.fragment();
    // The fragment is put back only when it is present and non-empty; otherwise encoded "%23"
    // stands for the "#". Without fragment keys, the fragment is dropped.
    if (fragment_keys && fragment && !fragment->empty()) {
        path.reserve(url.path().size() + 1 + fragment->size());
        path.append(url.path()).append("#").append(*fragment);
    } else if (fragment_keys) {
        path = escapes_as_hash(url.path());
    } else {
        path = url.path();
    }
    // When decoding yields nothing, the split path is kept as it is.
    if (auto decoded = model::decode_non_ascii_escapes(path)) return std::move(*decoded);
    return path;
}

const std::string* lookup_route_slash_variant(const CoverageMap& map, std::string_view path, bool slash_variants,
                                              http::HttpMethod method) {
    model::RouteLookup lookup;
    const auto find = [&](std::string_view p) {
        // Both tries share one lookup, and only the template text is returned; its captures are
        // discarded.
        const model::RouteEntry* entry = map.routes.routes.match(p, lookup, method).entry;
        return entry != nullptr ? &entry->text : nullptr;
    };
    if (const std::string* found = find(path)) return found;
    if (!slash_variants) return nullptr;
    // "/users/" is retried as "/users", and "/users" as "/users/". The size check keeps "/" from
    // becoming empty, so "/" is retried as "//".
    if (path.size() > 1 && path.back() == '/') return find(path.substr(0, path.size() - 1));
    std::string with_slash(path);
    with_slash += '/';
    return find(with_slash);
}

int route_method_state(const CoverageMap& map, http::HttpMethod method, std::string_view path,
                       std::optional<std::string_view> raw_query) {
    model::RouteLookup lookup;
    const model::RouteMatch match = map.routes.routes.match(path, lookup, method, raw_query);
    if (match.entry != nullptr) return 1;
    // `nearest` set means a template reaches the path, but none documents the method.
    return match.nearest != nullptr ? 0 : 2;
}

std::string rewrite_server_base(const CoverageMap& map, std::string path, bool slash_variants,
                                http::HttpMethod method) {
    // A path that already routes under the primary layout is never rewritten.
    if (map.server_bases.empty() || lookup_route_slash_variant(map, path, slash_variants, method) != nullptr)
        return path;
    const std::string_view base = primary_base(map);
    const auto rewritten = [&](std::size_t cut) {
        std::string out(base);
        out += std::string_view(path).substr(cut);
        // Primary base "/api", server base "/v2", path "/v2/users": the cut is 3, giving
        // "/api/users". With no primary base and path "/v2", the result is "" and so becomes "/".
        if (out.empty()) out = "/";
        return out;
    };
    // The bases are kept longest first, so the answer does not depend on the order of the servers.
    const auto under_base = [&](http::HttpMethod wanted) -> std::optional<std::string> {
        for (const model::ServerBase& server : map.server_bases) {
            const auto cut = server_base_length(path, server.base);
            if (!cut) continue;
            std::string candidate = rewritten(*cut);
            const std::string* route = lookup_route_slash_variant(map, candidate, slash_variants, wanted);
            if (route == nullptr) continue;
            // A server without path keys accepts any candidate that routes. With keys, the
            // template found, stripped of the primary base, must equal one of them: route
            // "/api/pets", base "/api", key "/pets".
            if (!server.path_keys) return candidate;
            for (const auto& key : *server.path_keys) {
                // Path keys are kept as written; routes carry the primary base in front.
                if (route->size() == base.size() + key.size() && route->starts_with(base) &&
                    std::string_view(*route).substr(base.size()) == key)
                    return candidate;
            }
        }
        return std::nullopt;
    };
    // A base under which a template documents the method first; then one under which the path
    // reaches a template at all, so that a request for an undocumented method is still placed.
    if (method != http::HttpMethod::None) {
        if (auto candidate = under_base(method)) return std::move(*candidate);
        // If no base suits the method but the unrewritten path reaches some template, the path
        // stays as it is.
        if (lookup_route_slash_variant(map, path, slash_variants) != nullptr) return path;
    }
    if (auto candidate = under_base(http::HttpMethod::None)) return std::move(*candidate);
    for (const model::ServerBase& server : map.server_bases) {
        if (server.path_keys) continue;
        // Last resort: the first keyless server whose base prefixes the path rewrites it, even
        // though nothing routes there.
        if (const auto cut = server_base_length(path, server.base)) return rewritten(*cut);
    }
    return path;
}

std::string normalise_request_path(const CoverageMap& map, http::HttpMethod method, std::string path,
                                   std::optional<std::string_view> raw_query) {
    if (!map.routes.has_trailing_slash_templates) {
        // Without trailing-slash templates, a trailing "/" is always dropped, except for "/"
        // itself.
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        return rewrite_server_base(map, std::move(path), false, method);
    }
    std::string p1 = rewrite_server_base(map, std::move(path), true, method);
    const int r1 = route_method_state(map, method, p1, raw_query);
    // The path as rewritten, documenting the method, wins outright.
    if (r1 == 1) return p1;
    if (!ends_with_slash(p1)) {
        std::string p2 = p1 + "/";
        const int r2 = route_method_state(map, method, p2, raw_query);
        // GET "/items" with only a GET template "/items/" gives r1 = 2 and r2 = 1, so "/items/" is
        // returned. A slashed path that only reaches a template is still taken when the bare one
        // reaches nothing.
        if (r2 == 1 || (r2 == 0 && r1 == 2)) return p2;
        return p1;
    }
    if (p1.size() == 1) return p1;
    // Nothing routes with the slash, so it is dropped.
    if (r1 == 2) {
        p1.pop_back();
        return p1;
    }
    const std::string_view shorter = std::string_view(p1).substr(0, p1.size() - 1);
    // Here r1 is 0: the slash is dropped only if the shorter path documents the method; otherwise
    // the slashed path keeps its nearest template.
    if (route_method_state(map, method, shorter, raw_query) == 1) p1.pop_back();
    return p1;
}

MatchedRoute find_route(const CoverageMap& map, std::string_view path, http::HttpMethod method,
                        std::optional<std::string_view> raw_query) {
    MatchedRoute matched;
    model::RouteLookup lookup;
    const model::RouteMatch match = map.routes.routes.match(path, lookup, method, raw_query);
    if (match.entry != nullptr) {
        matched.route = &match.entry->text;
        // Captures are views into `path`, so `path` must outlive the result; `record_interaction`
        // keeps it as a local for the whole call.
        matched.captures = lookup.captures();
    } else if (match.nearest != nullptr) {
        matched.nearest = &match.nearest->text;
    }
    return matched;
}

void count_operation_hit(model::OperationRecord& operation, double time) noexcept {
    keep_earliest(operation.first_seen, time);
    // Hits saturate at the maximum instead of wrapping to zero.
    if (operation.hits != std::numeric_limits<std::uint64_t>::max()) ++operation.hits;
}

RecordResult record_interaction(CoverageMap& map, const http::Interaction& interaction,
                                std::span<const std::string_view> labels, std::uint64_t pool_steps) {
    const http::RequestRecord& request = interaction.request;
    const double time = stored_time(interaction.timestamp);
    RecordResult result;
    // Early returns below report the whole pool as left.
    result.pool_left = pool_steps;
    const LabelIds label_ids = resolve_label_ids(map, labels);

    // `split` is kept apart from the normalised path, because an unmatched path is filed from it.
    const std::string split = split_request_path(request.url, has_fragment_keys(map));
    const std::string path = normalise_request_path(map, request.method, split, request.url.query());
    const MatchedRoute matched = find_route(map, path, request.method, request.url.query());

    // A template reaches the path but not for this method: it is filed under that template's text,
    // which also becomes the result's route.
    if (matched.route == nullptr && matched.nearest != nullptr) {
        map.unmatched.record(request.method, request.url.host(), *matched.nearest, UnmatchedReason::MethodNotDocumented,
                             1, time);
        result.route = *matched.nearest;
        result.outcome = RecordOutcome::MethodNotDocumented;
        return result;
    }
    // Nothing reaches the path: `route` stays empty.
    if (matched.route == nullptr) {
        map.unmatched.record(request.method, request.url.host(), cut_unmatched_path(split),
                             UnmatchedReason::NoMatchingPath, 1, time);
        result.outcome = RecordOutcome::NoMatchingPath;
        return result;
    }
    result.route = *matched.route;
    model::MethodMap* methods = map.routes.paths.find(*matched.route);
    model::OperationRecord* operation = methods != nullptr ? model::get_operation(*methods, request.method) : nullptr;
    // Even a matched template may lack a method map or an operation for the method; it is filed
    // under the matched route.
    if (operation == nullptr) {
        map.unmatched.record(request.method, request.url.host(), *matched.route, UnmatchedReason::MethodNotDocumented,
                             1, time);
        result.outcome = RecordOutcome::MethodNotDocumented;
        return result;
    }

    result.outcome = RecordOutcome::Recorded;
    LabelEventsScope label_events(*operation, !label_ids.empty());
    // Every value this exchange traces (parameters, bodies) draws on one pool, so that the work of the
    // whole call is bounded, however many values it carries.
    CallStepPool pool(pool_steps);
    // Big-number arithmetic that ran out of memory fails the exchange before its hit.
    const deririrore::value::GmpMemoryScope big_numbers;
    // Parameters are traced before the response, both drawing on the same pool.
    trace_request_parameters(*operation, request, matched.captures, time, pool);

    if (interaction.response) {
        const http::ResponseRecord& response = *interaction.response;
        ResponseInfo info;
        if (response.body) info.body = std::string_view(*response.body);
        info.content_type = http::find_header_ignore_case(response.headers, "content-type");
        info.timestamp = time;
        info.elapsed = response.elapsed;
        info.status = response.status;
        result.response = record_response(*operation, info, pool);
    }
    // The check runs after all tracing and before the hit, so a memory failure leaves the hit
    // count and first-seen time untouched.
    big_numbers.check();
    result.pool_left = pool.left();
    result.steps_charged = pool.charged(pool_steps);
    count_operation_hit(*operation, time);
    if (!label_ids.empty()) {
        // The map's event buffer is borrowed and returned below, so its storage is reused across
        // calls.
        std::vector<std::uint32_t> events = std::move(map.labels.event_buffer);
        const model::ResponseTarget* response =
            interaction.response ? matched_response_target(*operation, interaction.response->status) : nullptr;
        collect_label_events(*operation, response, events);
        label_events.taken();
        add_label_events(map.labels, label_ids, events);
        map.labels.event_buffer = std::move(events);
    }
    return result;
}

std::string resolve_operation_path(const CoverageMap& map, std::string_view text) {
    std::string path;
    // A text starting with "/" is taken as a path. Otherwise it is derived as a URL or path,
    // falling back to the raw text.
    if (text.starts_with('/')) {
        path = text;
    } else if (auto derived = model::derive_base_path(text)) {
        path = std::move(*derived);
    } else {
        path = text;
    }
    const std::string_view base = primary_base(map);
    // With base "/api": "/users" becomes "/api/users", "/api/users" stays, and "/apiary" becomes
    // "/api/apiary".
    if (!base.empty() && !starts_with_base(path, base)) path.insert(0, base);
    return path;
}

}  // namespace vantorel::recorders
