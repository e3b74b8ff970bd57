#pragma once
// The road of one recorded exchange: the request path is split from its URL and normalised
// (fragments of "#" path keys, trailing "/", alternative server bases), the documented template
// is found in the route table or else among the templates it cannot hold, the operation's
// parameters and body are traced, its response recorded and its hit counted. A request that
// reaches no documented operation is filed as unmatched instead.
//
//   // with the map's lock held
//   const RecordResult result = record_interaction(map, interaction);
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/interaction.hpp"
#include "http/url.hpp"
#include "vantorel/model/path_templates.hpp"
#include "vantorel/model/routes.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/responses_recording.hpp"
#include "vantorel/recorders/tracer.hpp"

namespace vantorel::recorders {

enum class RecordOutcome : std::uint8_t {
    Recorded,             // the operation's hit counted
    NoMatchingPath,       // filed as unmatched: no template
    MethodNotDocumented,  // filed as unmatched: the template has no operation for the method
};

struct RecordResult {
    RecordOutcome outcome = RecordOutcome::NoMatchingPath;
    // The template text (base path prefixed) the request reached; empty for NoMatchingPath.
    std::string route;
    // What became of the response; None when the interaction has none or was not recorded.
    ResponseOutcome response = ResponseOutcome::None;
    // The checks the call's shared pool had left when it ended (its whole pool where nothing was
    // traced): a call that says a value was cut with much of it left was not stopped by its pool.
    std::uint64_t pool_left = 0;
    // Every check the call was charged: what its values carried and what it drew from the pool.
    std::uint64_t steps_charged = 0;
};

// Records one interaction into the map. The caller holds the map's lock for the whole call. Never
// fails on traffic: an unusual request or response is filed or counted, not refused; only a broken
// internal invariant stops the call (deririrore::InternalError). With labels, what the
// interaction reached is added to each label's set (a label the full table refuses is skipped).
// `pool_steps` is the call's shared pool (kValueStepBase): a tool may give a call more, to compare its
// counts with those of the bounded call.
RecordResult record_interaction(CoverageMap& map, const http::Interaction& interaction,
                                std::span<const std::string_view> labels = {},
                                std::uint64_t pool_steps = kValueStepBase);

// The operation's hit for an exchange at `time`: the first one sets its first-seen time. Counted
// after the exchange is traced, so that running out of memory while tracing leaves both as they were.
void count_operation_hit(model::OperationRecord& operation, double time) noexcept;

// The request path as routing sees it: with "#" path keys in the document, a non-empty fragment is
// put back behind "#" and otherwise every "%23" becomes "#"; percent-escapes of non-ASCII bytes are
// decoded (when they spell UTF-8), ASCII escapes stay.
std::string split_request_path(const http::Url& url, bool has_fragment_keys);

// The split path made ready for the route table: trailing "/" resolved against the templates, an
// alternative server base at its start replaced by the primary base path.
std::string normalise_request_path(const CoverageMap& map, http::HttpMethod method, std::string path,
                                   std::optional<std::string_view> raw_query = std::nullopt);

// 2 nothing routes, 1 a template documenting the method routes, 0 only templates that do not.
int route_method_state(const CoverageMap& map, http::HttpMethod method, std::string_view path,
                       std::optional<std::string_view> raw_query = std::nullopt);

// The route table's template for the path that documents `method` (any template for None); when
// nothing routes and `slash_variants`, the path is tried once more without its trailing "/"
// (longer than one byte), or else with one appended.
const std::string* lookup_route_slash_variant(const CoverageMap& map, std::string_view path, bool slash_variants,
                                              http::HttpMethod method = http::HttpMethod::None);

// The path with a matching alternative server base replaced by the primary base path: a base under
// which a template documents the method first, longest base first whatever the servers' order.
std::string rewrite_server_base(const CoverageMap& map, std::string path, bool slash_variants,
                                http::HttpMethod method = http::HttpMethod::None);

// A matched template and its path parameters (name, raw value), views into the map and the path.
struct MatchedRoute {
    const std::string* route = nullptr;  // the most specific template documenting the method
    // Without such a template: the most specific one the path (and query) reaches all the same.
    const std::string* nearest = nullptr;
    model::SegmentCaptures captures;
};

// The most specific template for the path whose query conditions hold for the raw query text and
// which documents the method (see RouteTable::match). Empty route when none does.
MatchedRoute find_route(const CoverageMap& map, std::string_view path, http::HttpMethod method,
                        std::optional<std::string_view> raw_query);

using model::find_raw_query_value;
using model::match_query_conditions;

// A path a person wrote, in the path index's form: a text not beginning with "/" is read as a URL
// or path first, then the primary base path is put in front unless it is already there.
std::string resolve_operation_path(const CoverageMap& map, std::string_view path);

}  // namespace vantorel::recorders
