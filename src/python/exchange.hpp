#pragma once
// Turns one exchange of a Python HTTP client or test client into an Interaction and records it.
// Every read happens attached and before the map is locked; the first failure leaves its Python
// exception set and records nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/header_map.hpp"
#include "http/interaction.hpp"
#include "python/py.hpp"

namespace vantorel::python {

// What a converter does with an exchange no map can hold (a method outside the nine, a URL that
// does not parse, a status outside 0..65535): the plugins' `record` methods raise, as
// `CoverageMap.record` does; the hooks and wrappers on tracked clients count it among the dropped
// requests and let the client's call go on, so that tracking never fails a test.
enum class OnUnholdable : unsigned char { Raise, CountDropped };

// What a response keeps of its body for recording, for every client: a body that is (or decodes to)
// more is recorded as absent rather than held twice in memory.
inline constexpr std::size_t kKeptBodyBytes = std::size_t{64} << 20;

// `response` and `timestamp` may be nullptr or None (no response, the current time). `elapsed`
// belongs to the response and is ignored without one.
bool convert_werkzeug_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                               float elapsed, OnUnholdable unholdable = OnUnholdable::Raise);
// `written_path` is the path argument the test gave the client, still percent-encoded as written;
// it is the exchange's path when it decodes to the request's own (decoded) path.
bool convert_django_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                             float elapsed, OnUnholdable unholdable = OnUnholdable::Raise,
                             const std::optional<std::string>& written_path = std::nullopt);
bool convert_httpx_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                            OnUnholdable unholdable = OnUnholdable::Raise);
// Without `read_body` the response is recorded without its body (one the caller streams).
bool convert_requests_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                               bool read_body = true, OnUnholdable unholdable = OnUnholdable::Raise);
// A requests exchange carried by an adapter: `request` as sent, `response` as received with `body`
// as its body (absent: recorded without one), at `timestamp`. `out` stays empty when it was one no
// map can hold, counted dropped.
bool read_requests_exchange(PyObject* coverage, PyObject* request, PyObject* response, std::optional<std::string> body,
                            double timestamp, std::optional<http::Interaction>& out);
// The hooks' road for an httpx response that is still open: everything but its elapsed time and
// body, read now (`out` stays empty when the exchange was one no map can hold, counted dropped).
// The body is the test's to read; the rest is recorded when the response closes.
bool read_pending_httpx_exchange(PyObject* coverage, PyObject* request, PyObject* response,
                                 std::optional<http::Interaction>& out);
// Records what read_pending_httpx_exchange read, with the elapsed time `response` (may be None)
// holds by now and `body` (absent when the test did not read the body to its end).
bool record_pending_httpx_exchange(PyObject* coverage, http::Interaction interaction, PyObject* response,
                                   std::optional<std::string> body);
// The attribute `is_closed` under the boolean rule; a non-boolean is a TypeError.
std::optional<bool> read_is_closed(PyObject* response);

// A decoded request path made safe to append to a base URL: "%", "?", "#", "\" and control
// characters are percent-encoded, so the parsed URL has exactly this path, decoded once.
std::string escape_decoded_path(std::string_view path);
// A raw query text made safe to append after "?": "#" and control characters are percent-encoded.
std::string escape_raw_query(std::string_view query);

// Werkzeug's request headers: pairs of str from headers.items(); other items are skipped.
std::optional<http::HeaderMap> read_header_items(PyObject* request);
// Django's request headers from META: HTTP_* keys, CONTENT_TYPE and CONTENT_LENGTH.
std::optional<http::HeaderMap> read_meta_headers(PyObject* request);
// bytes, a bytearray, or a sequence of integers 0..255. False with an exception set otherwise.
bool extract_byte_buffer(PyObject* value, std::string& out);

}  // namespace vantorel::python
