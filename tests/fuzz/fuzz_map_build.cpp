// Coverage maps built from API documents (JSON shaped like Swagger 2.0 and OpenAPI 3.0 to 3.2),
// then a few requests recorded against them. Oracles: the build and the recording never stop
// (nothing thrown, no crash, no hang); a mistake in the document is one of the map's problems;
// two builds of the same document decide the same map, digest for digest; and the same requests
// recorded into both export the same counts.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deririrore/value/json.hpp"
#include "fuzz_support.hpp"
#include "http/media_type.hpp"
#include "vantorel/model/document_text.hpp"
#include "vantorel/model/parameters.hpp"
#include "vantorel/recorders/counts.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/map_summary.hpp"
#include "vantorel/recorders/record.hpp"

namespace {

using deririrore::value::Value;
using vantorel::model::OperationRecord;
using vantorel::model::ParameterLocation;
using vantorel::model::ParameterTarget;
using vantorel::recorders::CoverageMap;

// Requests recorded per map: a few operations are enough to reach every decoder.
constexpr std::size_t kRequests = 4;

// Documents that once went wrong, and one of each kind of parameter and body.
constexpr std::string_view kBuiltInSeeds[] = {
    R"({"openapi": "3.2.0", "paths": {"/a": {"get": {"parameters": [
        {"name": "q", "in": "querystring", "schema": {"type": "object"}, "content": {}},
        {"name": "r", "in": "querystring", "content": {"application/json": {}, "text/plain": {}}},
        {"name": "s", "in": "querystring", "content": {"application/x-www-form-urlencoded": {
            "schema": {"properties": {"n": {"type": "integer"}}}, "encoding": {"n": {"style": "pipeDelimited"}}}}}],
        "responses": {"200": {"description": "ok"}}}}}})",
    R"({"openapi": "3.1.0", "paths": {"/a/{p}": {"get": {"parameters": [
        {"name": "p", "in": "path", "style": 5, "schema": {"type": "integer"}},
        {"name": "q", "in": "query", "style": true, "explode": false, "schema": {"type": "array"}},
        {"name": "d", "in": "query", "style": "deepObject", "schema": {"type": "object",
            "properties": {"x": {"type": "string"}}, "additionalProperties": {"type": "integer"}}},
        {"name": "h", "in": "header", "schema": {"type": 5}},
        {"name": "c", "in": "cookie", "content": {"application/json": {"schema": {"const": 1}}}}],
        "requestBody": {"content": {"application/json": {"schema": {"type": 5}},
            "multipart/form-data": {"schema": {"properties": {"f": {"type": "string", "format": "binary"}}}},
            "application/xml": {"schema": {"xml": {"name": "A"}, "properties": {"b": {"type": "integer"}}}}}},
        "responses": {"2XX": {"description": "ok", "content": {"*/*": {"schema": {"type": "object"}}}}}}}}})",
    R"({"swagger": "2.0", "basePath": "/v1", "consumes": ["application/json", "application/xml"],
        "definitions": {"F": {"type": "file"}, "P": {"type": "object", "xml": {"name": "Pet"},
            "properties": {"id": {"type": "integer", "xml": {"attribute": true}}}}},
        "paths": {"/a/{id}": {"post": {"parameters": [
            {"name": "id", "in": "path", "type": "integer", "collectionFormat": 1},
            {"name": "t", "in": "query", "type": "array", "items": {"type": "string", "collectionFormat": {}},
             "collectionFormat": "multi"},
            {"name": "b", "in": "body", "schema": {"$ref": "#/definitions/P"}}],
            "responses": {"200": {"description": "ok", "schema": {"$schema": "http://example.com/x", "type": "file"}},
                          "201": {"description": "ok", "schema": {"$ref": "#/definitions/F"}}}},
          "put": {"consumes": ["multipart/form-data"], "parameters": [
            {"name": "f", "in": "formData", "type": "file"},
            {"name": "n", "in": "formData", "type": "array", "items": {"type": "integer"}, "collectionFormat": 2}],
            "responses": {"default": {"description": "any"}}}}}})",
};

// Paths of a large document go out a few at a time, with the members they may refer to when the
// whole still fits.
void add_document_seeds(vc_fuzz::SeedSink& sink, const Value& document) {
    // A document that fits within the seed size limit is added whole. Only larger documents are
    // split by path.
    const std::string whole = deririrore::value::to_json(document);
    if (whole.size() <= sink.max_len()) {
        sink.add(whole);
        return;
    }
    // A non-object document, or one without a "paths" object, gives no seeds.
    const Value* paths = document.is_object() ? document.find("paths") : nullptr;
    if (paths == nullptr || !paths->is_object()) return;
    // The post-increment lets exactly six paths through; the seventh breaks out of the loop.
    constexpr std::size_t kPathsPerDocument = 6;
    std::size_t taken = 0;
    for (const auto& item : paths->as_object()) {
        if (taken++ == kPathsPerDocument) break;
        // First tries a part that keeps every other top-level member, so references into
        // components or definitions still resolve. If that is too large, it tries a part with only
        // the header-like members. The first part that fits is added, and the break skips the
        // second.
        for (const bool with_components : {true, false}) {
            deririrore::value::ObjectBuilder part;
            for (const auto& member : document.as_object()) {
                // "paths" is replaced by an object holding just the current path.
                if (member.key == "paths") {
                    deririrore::value::ObjectBuilder one;
                    one.add(item.key, item.value);
                    part.add("paths", std::move(one).build());
                } else if (member.key == "openapi" || member.key == "swagger" || member.key == "basePath" ||
                           member.key == "servers" || member.key == "consumes" || member.key == "produces" ||
                           member.key == "jsonSchemaDialect" || with_components) {
                    part.add(member.key, member.value);
                }
            }
            const std::string text = deririrore::value::to_json(std::move(part).build());
            // If neither part fits, this path contributes no seed.
            if (text.size() <= sink.max_len()) {
                sink.add(text);
                break;
            }
        }
    }
}

void write_seeds(vc_fuzz::SeedSink& sink) {
    for (std::string_view seed : kBuiltInSeeds) {
        // Built-in seeds are reparsed and reserialized, so they reach the corpus in to_json's
        // form. A seed that fails to parse is dropped.
        if (auto parsed = deririrore::value::parse_json(seed)) sink.add(deririrore::value::to_json(*parsed));
    }
    const auto openapi = vc_fuzz::fs::path(vc_fuzz::testdata_dir()) / "openapi";
    for (std::string_view suffix : {".json", ".yaml", ".yml"}) {
        for (const auto& file : vc_fuzz::files_under(openapi, suffix)) {
            std::error_code ec;
            // Files over 64 MiB are skipped. A failed size query also skips the file, since
            // file_size then returns the largest unsigned value.
            if (vc_fuzz::fs::file_size(file, ec) > (64u << 20) || ec) continue;
            auto document = vantorel::model::read_document_file(file.string());
            if (document.has_value()) add_document_seeds(sink, document.value());
        }
    }
}

// A request body for the declared media type: JSON, a form, XML or text.
std::string body_for(std::string_view essence) {
    // The tests run in order, so "text/xml" ends with "xml" and gets the XML body before the
    // "text/" rule is checked. Any other type gets the JSON body.
    if (essence == "application/x-www-form-urlencoded") return "id=1&name=x&tags=a&tags=b";
    if (essence.ends_with("xml")) return R"(<Pet id="1"><name>x</name><tags><tag>a</tag></tags></Pet>)";
    if (essence.starts_with("text/")) return "text";
    return R"({"id": 1, "name": "x", "tags": ["a", 2], "n": null})";
}

// The route with every "{name}" filled, and the query, headers and body the operation declares.
std::optional<http::Interaction> request_for(std::string_view route, http::HttpMethod method,
                                             const OperationRecord& record) {
    std::string url = "http://h";
    for (std::size_t i = 0; i < route.size(); ++i) {
        if (route[i] != '{') {
            url += route[i];
            continue;
        }
        const std::size_t close = route.find('}', i);
        if (close == std::string_view::npos) break;
        url += "1";
        i = close;
    }
    http::HeaderMap headers;
    std::string query;
    std::string cookies;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    // Each parameter adds its part by location. A query parameter q adds "q=1,q", a comma list. A
    // querystring adds the fixed "n=1&id=2". A header gets "1,2", and cookies are joined with ";
    // ". FormData switches to a form body. A body parameter uses its own media type when it has
    // one, otherwise the current type. A later body parameter overwrites an earlier one.
    for (const ParameterTarget& target : record.parameters) {
        switch (vantorel::model::target_location(target)) {
            case ParameterLocation::Query:
                query += (query.empty() ? "" : "&") + target.name + "=1," + target.name;
                break;
            case ParameterLocation::Querystring:
                query += (query.empty() ? "" : "&") + std::string("n=1&id=2");
                break;
            case ParameterLocation::Header:
                headers.insert(target.name, "1,2");
                break;
            case ParameterLocation::Cookie:
                cookies += (cookies.empty() ? "" : "; ") + target.name + "=1";
                break;
            case ParameterLocation::FormData:
                content_type = "application/x-www-form-urlencoded";
                body = target.name + "=1";
                break;
            case ParameterLocation::Body:
                if (target.media_type) content_type = target.media_type->essence();
                body = body_for(content_type);
                break;
            default:
                break;
        }
    }
    // The query is appended with "?", or with "&" if the route already held a "?".
    if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    if (!cookies.empty()) headers.insert("Cookie", cookies);
    // Content-Type is set only when some parameter produced a body.
    if (body) headers.insert("Content-Type", content_type);
    auto request = http::build_request_record(method, url, std::move(body), std::move(headers));
    // A request that build_request_record cannot make is skipped, not recorded.
    if (!request) return std::nullopt;
    http::Interaction interaction{std::move(*request), std::nullopt, 100.0};
    http::ResponseRecord response;
    response.status = 200;
    std::string response_type = "application/json";
    // The documented response is the first listed status, else the default response, else none.
    // The status stays 200 unless the first digit position is present; then digits 2, 0 and 1 give
    // 201.
    const vantorel::model::ResponseTarget* documented =
        !record.responses.empty() ? &record.responses.front()
                                  : (record.has_default_response ? &record.default_response : nullptr);
    if (documented != nullptr) {
        const auto& status = documented->status.positions;
        if (status[0].present) {
            response.status =
                static_cast<std::uint16_t>(status[0].digit * 100 + status[1].digit * 10 + status[2].digit);
        }
        // The response body matches the first documented media type, or JSON when none is
        // documented.
        if (!documented->bodies.empty()) response_type = documented->bodies.front().media_type.essence();
    }
    response.body = body_for(response_type);
    response.headers.insert("Content-Type", response_type);
    response.elapsed = 0.25f;
    interaction.response = std::move(response);
    return interaction;
}

// The same few requests recorded into both maps.
void record_requests(CoverageMap& first, CoverageMap& second) {
    // Requests are taken from the first map's routes only, up to kRequests over all paths. The
    // inner break stops within a path, and the outer one stops the path loop.
    std::vector<http::Interaction> interactions;
    for (const auto& entry : first.routes.paths) {
        for (auto operation : entry.methods) {
            if (interactions.size() == kRequests) break;
            if (auto interaction = request_for(entry.route, operation.method, operation.record))
                interactions.push_back(std::move(*interaction));
        }
        if (interactions.size() == kRequests) break;
    }
    // Each interaction goes into both maps in the same order, so their exported counts must match.
    for (const http::Interaction& interaction : interactions) {
        vantorel::recorders::record_interaction(first, interaction);
        vantorel::recorders::record_interaction(second, interaction);
    }
}

}  // namespace

// Seeds are limited to 8192 bytes.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vc_fuzz::handle_seed_flag(argc, argv, 8192, write_seeds);
    return 0;
}

// Input that does not parse as JSON is ignored, so every run starts from a JSON value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = vc_fuzz::as_view(data, size);
    auto document = deririrore::value::parse_json(input);
    if (!document) return 0;
    try {
        // Two independent builds of the same document must decide the same map, and their
        // summaries are compared before anything is recorded.
        CoverageMap first = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
        CoverageMap second = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
        const std::string summary = vantorel::recorders::map_summary(first, true);
        // The run stops after reporting a mismatch, since counts recorded into maps that already
        // differ would prove nothing.
        if (summary != vantorel::recorders::map_summary(second, true)) {
            vc_fuzz::finding("two-builds-differ", vc_fuzz::printable(input));
            return 0;
        }
        record_requests(first, second);
        // The same requests recorded into equal maps must export equal counts.
        if (vantorel::recorders::export_counts_writer(first) != vantorel::recorders::export_counts_writer(second))
            vc_fuzz::finding("same-requests-count-differently", vc_fuzz::printable(input));
    } catch (const std::exception& e) {
        vc_fuzz::finding("build-or-record-threw", std::string(e.what()) + ": " + vc_fuzz::printable(input));
    }
    return 0;
}
