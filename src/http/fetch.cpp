#include "http/fetch.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "deririrore/value/percent.hpp"
#include "deririrore/value/utf8.hpp"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

struct UrlParts {
    std::string without_credentials;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string scheme;  // lower case
};

// Splits the userinfo off the authority ("scheme://user:password@host..."): the last "@" before
// the path, query or fragment ends it.
UrlParts split_credentials(std::string_view url) {
    UrlParts parts;
    parts.without_credentials = url;
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return parts;
    for (char c : url.substr(0, colon)) parts.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const std::size_t start = colon + 3;
    const std::size_t end = std::min(url.find_first_of("/?#\\", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return parts;
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t sep = userinfo.find(':');
    parts.user = deririrore::value::percent_decode(userinfo.substr(0, sep));
    if (sep != std::string_view::npos) parts.password = deririrore::value::percent_decode(userinfo.substr(sep + 1));
    parts.without_credentials = std::string(url.substr(0, start));
    parts.without_credentials += url.substr(start + at + 1);
    return parts;
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The proxy for a scheme, from the environment; no exclusion list.
std::string proxy_for(std::string_view scheme) {
    const char* proxy = nullptr;
    if (scheme == "https") {
        proxy = env("HTTPS_PROXY");
        if (proxy == nullptr) proxy = env("https_proxy");
    } else if (scheme == "http") {
        // A CGI request can set HTTP_PROXY through its Proxy header: not to be trusted then.
        if (env("REQUEST_METHOD") == nullptr) proxy = env("HTTP_PROXY");
        if (proxy == nullptr) proxy = env("http_proxy");
    }
    if (proxy == nullptr) proxy = env("ALL_PROXY");
    if (proxy == nullptr) proxy = env("all_proxy");
    return proxy != nullptr ? proxy : "";
}

// The public roots of the machine: the bundle SSL_CERT_FILE names, else the first of the places
// distributions keep theirs (a wheel's libcurl was built for one of them only).
std::optional<std::string> ca_bundle() {
    if (const char* named = env("SSL_CERT_FILE")) return std::string(named);
    static constexpr const char* kBundles[] = {
        "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
        "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",                             // openSUSE
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
        "/etc/ssl/cert.pem",                                  // Alpine, macOS
    };
    for (const char* path : kBundles) {
        struct stat info {};
        if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) return std::string(path);
    }
    return std::nullopt;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    bool too_large = false;
    bool answered = false;  // a header line has arrived: the body's own timeout runs from then
    Clock::time_point deadline;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer->body.size() + n > kMaxFetchBytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.append(data, n);
    return n;
}

std::size_t on_header(char* /*data*/, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->answered) {
        transfer->answered = true;
        transfer->deadline = Clock::now() + std::chrono::seconds(kFetchTimeoutSeconds);
    }
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    return Clock::now() > transfer->deadline ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

}  // namespace

std::string redact_url_credentials(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::string(url);
    const std::size_t start = colon + 3;
    const std::size_t end = std::min(url.find_first_of("/?#\\", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    out += "***";
    out += url.substr(start + at);
    return out;
}

deririrore::Result<std::string, FetchError> fetch_text(std::string_view url) {
    const auto fail = [](std::string message) { return deririrore::make_unexpected(FetchError{std::move(message)}); };
    const UrlParts parts = split_credentials(url);
    if (parts.scheme != "http" && parts.scheme != "https") {
        return fail(parts.scheme.empty() ? "not an absolute http or https URL"
                                         : "the scheme `" + parts.scheme + "` is not fetched (only http and https)");
    }
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("the HTTP client could not be created");
    CURL* c = curl.get();
    Transfer transfer;
    transfer.deadline = Clock::now() + std::chrono::seconds(kFetchTimeoutSeconds);
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));
    const std::string proxy = proxy_for(parts.scheme);
    const std::optional<std::string> bundle = ca_bundle();

    curl_easy_setopt(c, CURLOPT_URL, parts.without_credentials.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (bundle) curl_easy_setopt(c, CURLOPT_CAINFO, bundle->c_str());
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 15L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Both timeouts together bound the whole transfer as well.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 2 * kFetchTimeoutSeconds);
    if (parts.user) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, parts.user->c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, parts.password ? parts.password->c_str() : "");
    }

    const CURLcode code = curl_easy_perform(c);
    if (transfer.too_large) return fail("the response body is larger than 256 MiB");
    if (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_OPERATION_TIMEDOUT)
        return fail("timed out after " + std::to_string(kFetchTimeoutSeconds) + " seconds");
    if (code != CURLE_OK) {
        std::string message = error[0] != '\0' ? error : curl_easy_strerror(code);
        // The client's own text may quote the URL it was given; it never held the credentials.
        return fail(std::move(message));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return fail("the server answered with status " + std::to_string(status) + ", not a document");
    return deririrore::value::utf8_lossy(transfer.body);
}

}  // namespace http
