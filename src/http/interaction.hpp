#pragma once
// One recorded exchange as the coverage core reads it: built once from the caller's objects,
// read while recording, then dropped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "deririrore/value/result.hpp"
#include "http/header_map.hpp"
#include "http/method.hpp"
#include "http/url.hpp"

namespace http {

// A message body's bytes: a text of its own, or the bytes of a buffer that the record's maker lends
// with a handle that keeps them alive and unchanged until the record is dropped (the module lends a
// Python bytes object's own bytes, so that a large body is not copied). The record must then be
// dropped where the handle may be released (the module: with the interpreter attached).
class BodyBytes {
public:
    BodyBytes() = default;
    BodyBytes(std::string bytes) noexcept : own_(std::move(bytes)) {}
    BodyBytes(const char* bytes) : own_(bytes) {}
    BodyBytes(const char* bytes, std::size_t size) : own_(bytes, size) {}
    explicit BodyBytes(std::string_view bytes) : own_(bytes) {}
    static BodyBytes lent(std::string_view bytes, std::shared_ptr<const void> keeper) noexcept {
        BodyBytes body;
        body.lent_ = bytes;
        body.keeper_ = std::move(keeper);
        return body;
    }

    std::string_view view() const noexcept { return keeper_ ? lent_ : std::string_view(own_); }
    operator std::string_view() const noexcept { return view(); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return view().empty(); }
    friend bool operator==(const BodyBytes& a, std::string_view b) noexcept { return a.view() == b; }

private:
    std::string own_;
    std::string_view lent_;
    std::shared_ptr<const void> keeper_;
};

struct RequestRecord {
    Url url;
    std::optional<BodyBytes> body;  // absent differs from present and empty
    HeaderMap headers;
    HttpMethod method = HttpMethod::None;
};

struct ResponseRecord {
    std::optional<BodyBytes> body;
    HeaderMap headers;
    float elapsed = 0;  // seconds between request and response
    std::uint16_t status = 0;
};

struct Interaction {
    RequestRecord request;
    std::optional<ResponseRecord> response;
    double timestamp = 0;  // seconds since the Unix epoch
};

// Parses the URL on its own (no base): a relative reference, an empty host or a bad port fail,
// and the body and headers are dropped with the failure.
deririrore::Result<RequestRecord, UrlError> build_request_record(HttpMethod method, std::string_view url,
                                                                 std::optional<BodyBytes> body, HeaderMap headers);

// Appends "Invalid HTTP method: TEXT. Possible values: GET, PUT, ..., QUERY" to `out`; QUERY comes
// last there, unlike in the byte order.
void fmt_invalid_method_error(std::string_view text, std::string& out);

}  // namespace http
