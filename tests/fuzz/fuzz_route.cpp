// Route tables built from path keys and looked up with request paths. The input is a flags byte,
// then NUL-separated parts: the request path, then path keys, each after a byte choosing its method.
// The keys go in through the map build's own functions (insert_route, the analysis, finish_routes).
// Oracles: nothing is thrown, nothing crashes or hangs; and for every key a path can be written
// from (a parsed template without "?", "#", "%" or parameters side by side, within the parameter
// limit), that path with letters and digits for its parameters, spelled plainly and with every
// literal byte percent-encoded, is taken for the key's method by a template that documents the
// method and is at least as specific, segment by segment from the left.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "http/method.hpp"
#include "vantorel/model/base_paths.hpp"
#include "vantorel/model/path_templates.hpp"
#include "vantorel/model/route_table.hpp"
#include "vantorel/model/routes.hpp"
#include "vantorel/model/template_analysis.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/record.hpp"

namespace {

namespace model = vantorel::model;
using http::HttpMethod;
using vc_fuzz::finding;
using vc_fuzz::printable;

constexpr std::size_t kMaxKeys = 8;

// One rank per segment, compared from the left: a literal before a mixed segment (more literal
// text first), a mixed one before a whole parameter.
using Rank = std::vector<std::pair<int, std::size_t>>;

Rank rank_of(const std::vector<model::PathSegment>& segments) {
    Rank rank;
    for (const model::PathSegment& segment : segments) {
        if (std::holds_alternative<model::path_segments::Literal>(segment)) {
            rank.emplace_back(2, 0);
        } else if (const auto* c = std::get_if<model::path_segments::Composite>(&segment)) {
            std::size_t literal = 0;
            for (const model::SegmentPart& part : c->parts) {
                if (const auto* l = std::get_if<model::segment_parts::Literal>(&part))
                    literal += model::canonical_path_text(l->text).size();
            }
            rank.emplace_back(1, literal);
        } else {
            rank.emplace_back(0, 0);
        }
    }
    return rank;
}

// The segments of a key a path can be written from, if it is one.
std::optional<std::vector<model::PathSegment>> writable_template(std::string_view route) {
    if (route.find_first_of("?#%") != std::string_view::npos || route.find("}{") != std::string_view::npos)
        return std::nullopt;
    auto segments = model::parse_path_template(route);
    if (!segments || segments->empty()) return std::nullopt;
    std::size_t parameters = 0;
    for (const model::PathSegment& segment : *segments) {
        if (std::holds_alternative<model::path_segments::Parameter>(segment)) ++parameters;
        if (const auto* c = std::get_if<model::path_segments::Composite>(&segment)) {
            for (const model::SegmentPart& part : c->parts) {
                if (std::holds_alternative<model::segment_parts::AdjacentParameters>(part)) return std::nullopt;
                if (std::holds_alternative<model::segment_parts::Parameter>(part)) ++parameters;
            }
        }
    }
    if (parameters > model::kMaxRouteParameters) return std::nullopt;
    return segments;
}

// The route text with each "{name}" replaced by a value; literal bytes other than "/" written as
// "%XX" when `encode` (upper or lower hex by `lower`).
std::string write_path(std::string_view route, const std::vector<std::string>& values, bool encode, bool lower) {
    static const char upper_hex[] = "0123456789ABCDEF";
    static const char lower_hex[] = "0123456789abcdef";
    const char* hex = lower ? lower_hex : upper_hex;
    std::string out;
    std::size_t next_value = 0;
    for (std::size_t i = 0; i < route.size(); ++i) {
        const char c = route[i];
        if (c == '{') {
            const std::size_t close = route.find('}', i);
            out += values[next_value++ % values.size()];
            i = close;
        } else if (encode && c != '/') {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The letter-and-digit runs of `text`, or one value when it has none.
std::vector<std::string> simple_values(std::string_view text) {
    std::vector<std::string> values;
    std::string run;
    for (char c : text) {
        const bool simple = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (simple) {
            run.push_back(c);
        } else if (!run.empty()) {
            values.push_back(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) values.push_back(std::move(run));
    if (values.empty()) values.emplace_back("a1");
    return values;
}

HttpMethod method_of(unsigned char selector) { return http::kHttpMethods[selector % http::kHttpMethods.size()]; }

// The path goes the way of a recorded request: its server base and trailing "/" settled first.
void check_written_path(const vantorel::recorders::CoverageMap& map, std::string_view route,
                        const std::vector<model::PathSegment>& segments, HttpMethod method, const std::string& path) {
    const std::string normalised = vantorel::recorders::normalise_request_path(map, method, path, std::nullopt);
    model::RouteLookup lookup;
    const model::RouteMatch match = map.routes.routes.match(normalised, lookup, method);
    const std::string detail = printable(route) + " " + std::string(http::method_name(method)) + " " + printable(path) +
                               " as " + printable(normalised);
    if (match.entry == nullptr) return finding("written-path-unmatched", detail);
    if ((match.entry->methods & model::method_bit(method)) == 0)
        return finding("method-not-documented", detail + " took " + printable(match.entry->text));
    // Expanded templates are held under other segments than their text parses to.
    if (!match.entry->fixed_parameters.empty() || match.entry->text.find('?') != std::string::npos) return;
    const auto taken = model::parse_path_template(match.entry->text);
    if (!taken || taken->size() != segments.size()) return;
    if (rank_of(*taken) < rank_of(segments)) finding("less-specific", detail + " took " + printable(match.entry->text));
}

void run(std::string_view input) {
    if (input.empty()) return;
    const auto flags = static_cast<unsigned char>(input[0]);
    const std::vector<std::string_view> parts = vc_fuzz::split_nul(input.substr(1), kMaxKeys + 1);
    const std::string_view request_path = parts[0];

    const std::optional<std::string_view> base =
        (flags & 1) != 0 ? std::optional<std::string_view>("/api") : std::nullopt;
    auto map = vantorel::recorders::new_coverage_map(parts.size(), base, std::nullopt);
    // A further server base, declared at the root: requests under it are read as under "/api".
    if (base) map.server_bases.push_back(model::ServerBase{"/v2", std::nullopt});
    std::vector<std::pair<std::string_view, HttpMethod>> keys;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const HttpMethod method = method_of(static_cast<unsigned char>(parts[i][0]));
        const std::string_view key = parts[i].substr(1);
        model::MethodMap& methods = model::insert_route(map.routes, map.base_path, key, map.problems);
        (void)methods.insert(method);
        keys.emplace_back(key, method);
    }
    model::analyse_path_templates(map.routes);
    model::finish_routes(map.routes);
    model::mark_shadowed_operations(map.routes);

    // The request path as recorded traffic brings it, by method and by none.
    const HttpMethod method = method_of(flags >> 1);
    const std::optional<std::string_view> query =
        (flags & 0x80) != 0 ? std::optional<std::string_view>(request_path) : std::nullopt;
    const std::string normalised =
        vantorel::recorders::normalise_request_path(map, method, std::string(request_path), query);
    (void)vantorel::recorders::find_route(map, normalised, method, query);
    (void)vantorel::recorders::find_route(map, request_path, HttpMethod::None, std::nullopt);

    const std::vector<std::string> values = simple_values(request_path);
    const bool lower = (flags & 0x40) != 0;
    for (const auto& [key, key_method] : keys) {
        // A key without its leading "/" is a mistake of the document: said, and matched by no request.
        if (!key.starts_with('/')) continue;
        const std::string route = map.base_path ? *map.base_path + std::string(key) : std::string(key);
        const auto segments = writable_template(route);
        if (!segments) continue;
        check_written_path(map, route, *segments, key_method, write_path(route, values, false, false));
        check_written_path(map, route, *segments, key_method, write_path(route, values, true, lower));
        if (!base) continue;
        const std::string under_server = "/v2" + std::string(key);
        check_written_path(map, route, *segments, key_method, write_path(under_server, values, false, false));
        check_written_path(map, route, *segments, key_method, write_path(under_server, values, true, lower));
    }
}

void write_seeds(vc_fuzz::SeedSink& sink) {
    using namespace std::string_literals;
    // flags, request path, then method byte + key (0 GET, 1 PUT, 2 QUERY, 3 POST, 4 DELETE ...).
    sink.add("\x00/users/me\0\x00/users/{id}\0\x00/users/me\0\x03/users/{id}/x"s);
    sink.add("\x01/api/v1/files/a.pdf\0\x00/v1/files/{name}.{ext}\0\x00/v1/files/{bid}.pdf\0\x01/v1/files/{f}"s);
    sink.add("\x02/b/42:cancel\0\x03/b/{name}:cancel\0\x03/b/{name}:verb\0\x00/b/{name}"s);
    sink.add("\x00/People(k='x1')/Trips\0\x00/People(k='{k}')/Trips\0\x00/People({id})/Trips\0\x00/People"s);
    sink.add("\x80/s?kind=a&x\0\x00/s?kind={kind}\0\x00/s?kind=a\0\x00/s?x\0\x00/s"s);
    sink.add("\x40/%61b/c%2Fd\0\x00/ab/{x}\0\x00/a%62/c\0\x00/ab/c%2fd\0\x00/ab/{x}/\0\x00/{a}{b}"s);
    sink.add("\x00/a#frag/b\0\x00/a#frag/b\0\x00/a/{b}#f\0\x00/{a\0\x00/{}/{{x}}"s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vc_fuzz::handle_seed_flag(argc, argv, 1024, write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        run(vc_fuzz::as_view(data, size));
    } catch (const std::exception& e) {
        finding("exception", e.what());
    } catch (...) {
        finding("exception", "not a std::exception");
    }
    return 0;
}
