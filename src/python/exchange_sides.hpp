#pragma once
// The two sides of an exchange read in one order for every client: the converters of each HTTP
// client and CoverageMap.record() differ only in how they read the URL, headers, body and elapsed
// time.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "http/interaction.hpp"
#include "python/py.hpp"
#include "python/readers.hpp"

namespace vantorel::python {

// A body through `body_of`, which fills either a record's body itself or a text.
template <typename Body>
bool read_body(Body& body_of, PyObject* from, std::optional<http::BodyBytes>& out) {
    if constexpr (std::is_invocable_v<Body&, PyObject*, std::optional<http::BodyBytes>&>) {
        return body_of(from, out);
    } else {
        std::optional<std::string> text;
        if (!body_of(from, text)) {
            return false;
        }
        if (text) out.emplace(std::move(*text));
        return true;
    }
}

// The request side shared by every reader of an exchange, in the order of the common road: method,
// URL text, headers, body, then the record (whose URL failure is raised here). `unholdable` learns
// whether a failure was the method or the URL.
template <typename Url, typename Headers, typename Body>
std::optional<http::RequestRecord> read_request_side(PyObject* request, Url&& url_text, Headers&& headers_of,
                                                     Body&& body_of, Unholdable* unholdable = nullptr) {
    auto method = read_request_method(request, unholdable);
    if (!method) {
        return std::nullopt;
    }
    std::optional<std::string> url = url_text(request);
    if (!url) {
        return std::nullopt;
    }
    std::optional<http::HeaderMap> headers = headers_of(request);
    if (!headers) {
        return std::nullopt;
    }
    std::optional<http::BodyBytes> body;
    if (!read_body(body_of, request, body)) {
        return std::nullopt;
    }
    auto record = http::build_request_record(*method, *url, std::move(body), std::move(*headers));
    if (!record) {
        set_invalid_url_error(*url, record.error());
        if (unholdable != nullptr) unholdable->exchange = true;
        return std::nullopt;
    }
    return std::move(*record);
}

// Status, elapsed time, body, headers, in that order. `unholdable` learns whether a failure was
// the status.
template <typename Elapsed, typename Body>
std::optional<http::ResponseRecord> read_response_side(PyObject* response, Elapsed&& elapsed_of, Body&& body_of,
                                                       Unholdable* unholdable = nullptr) {
    http::ResponseRecord out;
    auto status = get_status_code(response, unholdable);
    if (!status) {
        return std::nullopt;
    }
    out.status = *status;
    std::optional<float> elapsed = elapsed_of(response);
    if (!elapsed) {
        return std::nullopt;
    }
    out.elapsed = *elapsed;
    if (!read_body(body_of, response, out.body)) {
        return std::nullopt;
    }
    auto headers = extract_headers(response);
    if (!headers) {
        return std::nullopt;
    }
    out.headers = std::move(*headers);
    return out;
}

}  // namespace vantorel::python
