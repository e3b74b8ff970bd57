#pragma once
// Fetching a document over HTTP or HTTPS with one blocking GET: redirects followed (at most 10),
// credentials in the URL sent as Basic authorisation and never shown, proxies from the
// environment, a timeout for the answer and another for the body, a cap on the body's size, and
// a status check (only a 2xx answer is a document).
//
//   auto fetched = fetch_text("https://user:secret@example.com/openapi.yaml");
//   // fetched.error().message names "https://***@example.com/openapi.yaml"
#include <cstddef>
#include <string>
#include <string_view>

#include "deririrore/value/result.hpp"

namespace http {

// The largest body read: 256 MiB, as for API document files.
inline constexpr std::size_t kMaxFetchBytes = std::size_t{256} << 20;
// Seconds allowed for the answer to arrive, and again for the body to be read.
inline constexpr long kFetchTimeoutSeconds = 10;

struct FetchError {
    std::string message;  // the client's error text, or the status the server answered with
};

// The body, decoded as UTF-8 with every invalid sequence replaced by U+FFFD. TLS certificates are
// verified against the bundle SSL_CERT_FILE names, else the system's bundle of public roots.
deririrore::Result<std::string, FetchError> fetch_text(std::string_view url);

// The URL with the user name and password of its authority replaced by "***"; any other text
// unchanged.
std::string redact_url_credentials(std::string_view url);

}  // namespace http
