/*
 * Fetches the text of an http or https URL by GET, following up to ten redirects, within a time
 * limit per stage and a cap on the body size. fetch_text builds a Route for each hop (target,
 * proxy from the environment, shared Deadline) and runs exchange, which drives a cpp-httplib
 * client. That client's socket creation and stream are overridden by Client and Transport, so
 * connecting, proxy handshakes and every read and write go through this file's own non-blocking
 * code bounded by the Deadline. An HTTPS proxy is reached through a detached relay thread that
 * bridges a local socket pair to the TLS connection. Failures come back as readable error texts,
 * with URL credentials redacted.
 */
#include "http/fetch.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "deririrore/value/percent.hpp"
#include "deririrore/value/thread_state.hpp"
#include "deririrore/value/utf8.hpp"
#include "http/url.hpp"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// fetch_text follows a Location while its count is below this, so ten redirects are followed and
// the eleventh fails.
constexpr int kMaxRedirects = 10;
// Built once and shared by every stage that gives up because the deadline passed, so each timeout
// reads the same.
const std::string kTimedOut = "timed out after " + std::to_string(kFetchTimeoutSeconds) + " seconds";

// The time left for the exchange: first for the answer to arrive (across redirects), then, once the final
// answer's head is read, for its body.
class Deadline {
public:
    // A Deadline starts counting when it is built; exchange calls restart once the final answer's
    // head has arrived, so the body gets a full period of its own.
    Deadline() { restart(); }
    void restart() { at_ = Clock::now() + std::chrono::seconds(kFetchTimeoutSeconds); }
    // Milliseconds left, at least 0; marks the deadline passed when none are.
    int left_ms() {
        // Steady clock, so changes to the wall clock neither extend nor cut short the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
        if (left <= 0) passed_ = true;
        // Clamped to the full timeout so that the cast to int, which poll and wait_for expect,
        // cannot overflow.
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000LL * kFetchTimeoutSeconds));
    }
    bool passed() const noexcept { return passed_; }

private:
    Clock::time_point at_;
    // Sticky: once left_ms has seen no time left, passed stays true, which lets callers tell a
    // timeout apart from other failures after the fact.
    bool passed_ = false;
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Deadline& deadline) {
    // Loops so that a poll interrupted by a signal (EINTR) retries with the time that is left
    // rather than failing.
    for (;;) {
        const int left = deadline.left_ms();
        // A deadline already past returns false without polling, since poll with 0 ms would only
        // check readiness once.
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Flag changes keep the other file-status flags; Transport uses this to make sure its socket never
// blocks outside wait_for.
void set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

std::string base64(std::string_view bytes) {
    // Base64 turns every 3 input bytes, the last group padded, into 4 characters: 5 bytes give 4 *
    // ((5 + 2) / 3) = 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return out;
}

// ASCII only: 'A' to 'Z' become lower case by adding 32, other bytes, UTF-8 ones included, stay as
// they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// A host and port to reach; the host without the brackets of an IPv6 address.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    // The text used in error messages, for example "example.org port 443".
    std::string shown() const { return host + " port " + std::to_string(port); }
};

// What parse_proxy reads from a proxy URL; `user` is set whenever the URL has a userinfo part,
// even an empty one, and `password` stays empty without a colon in it.
struct Proxy {
    enum class Kind : std::uint8_t { Http, Https, Socks4, Socks4a, Socks5, Socks5h };
    Kind kind = Kind::Http;
    Endpoint at;
    std::optional<std::string> user;
    std::string password;
};

// An empty variable counts as unset, so `HTTPS_PROXY=` falls through to the next name as if it
// were missing.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// "[scheme://][user[:password]@]host[:port][/]"; no scheme is an HTTP proxy, no port 443 for HTTPS and
// 1080 for the others.
deririrore::Result<Proxy, std::string> parse_proxy(std::string_view text) {
    // The proxy text in errors goes through redact_url_credentials, so a password in it is not
    // shown.
    const auto fail = [&](std::string_view why) {
        return deririrore::make_unexpected("the proxy `" + redact_url_credentials(text) + "` " + std::string(why));
    };
    Proxy proxy;
    std::string_view rest = text;
    if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
        const std::string scheme = lower(rest.substr(0, sep));
        static constexpr std::pair<const char*, Proxy::Kind> kKinds[] = {
            {"http", Proxy::Kind::Http},       {"https", Proxy::Kind::Https},   {"socks4", Proxy::Kind::Socks4},
            {"socks4a", Proxy::Kind::Socks4a}, {"socks5", Proxy::Kind::Socks5}, {"socks5h", Proxy::Kind::Socks5h},
        };
        const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                        [&](const auto& entry) { return scheme == entry.first; });
        if (kind == std::end(kKinds))
            return fail("has a scheme that is not supported (http, https, socks4, socks4a, socks5, socks5h)");
        proxy.kind = kind->second;
        rest.remove_prefix(sep + 3);
    }
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    // rfind, so an '@' in the user name or password still splits at the last one before the host.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        proxy.user = deririrore::value::percent_decode(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.password = deririrore::value::percent_decode(userinfo.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    std::string_view port;
    // A bracketed IPv6 host: "[::1]:9050" gives host "::1" and port "9050"; text after ']' that
    // does not start with ':' is ignored.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return fail("has an unclosed IPv6 address");
        proxy.at.host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (rest.starts_with(':')) port = rest.substr(1);
    } else {
        // The last colon splits host from port; without one the whole text is the host and
        // substr(0, npos) keeps it all.
        const std::size_t colon = rest.rfind(':');
        proxy.at.host = rest.substr(0, colon);
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    }
    if (proxy.at.host.empty()) return fail("names no host");
    // The default applies only when no port digits were given, "host:" included; a given port
    // starts from 0 and is built digit by digit.
    unsigned value = !port.empty() ? 0 : proxy.kind == Proxy::Kind::Https ? 443 : 1080;
    for (char c : port) {
        // The check runs after each digit, so "70000" fails once the value reaches 70000 and an
        // overlong string cannot wrap the unsigned; "0" fails below.
        if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535)
            return fail("has an invalid port");
    }
    if (value == 0) return fail("has an invalid port");
    proxy.at.port = static_cast<std::uint16_t>(value);
    return proxy;
}

// The proxy for a scheme, from the environment; no exclusion list.
deririrore::Result<std::optional<Proxy>, std::string> proxy_for(std::string_view scheme) {
    const char* text = nullptr;
    // For https only the HTTPS variables are read before the ALL_PROXY fallback, upper case before
    // lower case; every other scheme reads the HTTP ones.
    if (scheme == "https") {
        text = env("HTTPS_PROXY");
        if (text == nullptr) text = env("https_proxy");
    } else {
        // A CGI request can set HTTP_PROXY through its Proxy header: not to be trusted then.
        if (env("REQUEST_METHOD") == nullptr) text = env("HTTP_PROXY");
        // The lower-case name is still read under CGI, since a request header cannot set it.
        if (text == nullptr) text = env("http_proxy");
    }
    if (text == nullptr) text = env("ALL_PROXY");
    if (text == nullptr) text = env("all_proxy");
    // No variable set: an empty optional, meaning a direct connection; a set but unparsable one is
    // an error rather than being ignored.
    if (text == nullptr) return std::optional<Proxy>();
    auto proxy = parse_proxy(text);
    if (!proxy) return deririrore::make_unexpected(std::move(proxy.error()));
    return std::optional<Proxy>(std::move(*proxy));
}

// The public roots of the machine: the bundle SSL_CERT_FILE names, else the first of the places
// distributions keep theirs (a wheel's OpenSSL was built for one of them only).
std::optional<std::string> ca_bundle() {
    // A named bundle is returned without checking it exists; a load failure then surfaces as a
    // certificate-bundle error.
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
        // Only a regular file counts, so a directory or a missing path moves on to the next
        // candidate; with none found the caller falls back to OpenSSL's default paths.
        if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) return std::string(path);
    }
    return std::nullopt;
}

using Addresses = std::vector<sockaddr_storage>;

// Name resolution on a thread of its own, so that a resolver that does not answer cannot hold the call
// past its deadline; a late answer is dropped by the thread.
deririrore::Result<Addresses, std::string> resolve(const Endpoint& endpoint, int family, Deadline& deadline) {
    // Shared between the waiting caller and the lookup; `done` under `mutex` is the only signal
    // the caller trusts, so a spurious wakeup cannot read half-filled results.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        int code = 0;
        Addresses addresses;
    };
    // Captures nothing, so it can be copied into the thread; it records the getaddrinfo code and
    // copies each address, since the addrinfo list is freed before returning.
    const auto run = [](Lookup& lookup, const std::string& host, int family, int flags) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags;
        addrinfo* found = nullptr;
        const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::lock_guard lock(lookup.mutex);
        lookup.code = code;
        try {
            for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
                sockaddr_storage address{};
                // The copy is bounded by sockaddr_storage, which is large enough for any address
                // family getaddrinfo returns.
                std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
                lookup.addresses.push_back(address);
            }
        } catch (const std::bad_alloc&) {
            // On the resolving thread nothing may escape: the lookup fails for want of memory.
            lookup.code = EAI_MEMORY;
            lookup.addresses.clear();
        }
        // Freed while the lock is still held, before `done` is set, so the waiter never sees
        // `done` before the C library's list is released.
        if (found != nullptr) ::freeaddrinfo(found);
        lookup.done = true;
        lookup.done_cv.notify_all();
    };
    Lookup numeric;
    run(numeric, endpoint.host, family, AI_NUMERICHOST);
    Lookup* lookup = &numeric;
    // If the caller times out and returns, the thread's copy of this pointer keeps the Lookup
    // alive until getaddrinfo returns.
    std::shared_ptr<Lookup> by_name;  // shared with the thread, which may outlive the call
    if (numeric.code != 0) {
        by_name = std::make_shared<Lookup>();
        lookup = by_name.get();
        try {
            // Host and run are captured by value, since the endpoint may be gone by the time the
            // thread runs.
            std::thread([by_name, host = endpoint.host, family, run] {
                // The lookup runs the C library's name plugins, whose storage is theirs to make.
                if (deririrore::value::prepare_thread(true)) {
                    run(*by_name, host, family, AI_ADDRCONFIG);
                    return;
                }
                // When the thread cannot be prepared, the waiter is still woken with a failure
                // instead of waiting out the whole deadline.
                const std::lock_guard lock(by_name->mutex);
                by_name->code = EAI_MEMORY;
                by_name->done = true;
                by_name->done_cv.notify_all();
            }).detach();
        } catch (const std::system_error& error) {
            return deririrore::make_unexpected("could not resolve host `" + endpoint.host +
                                               "`: no thread to look the name up on (" + error.what() + ")");
        }
        std::unique_lock lock(lookup->mutex);
        // With no time left, left_ms gives 0 and the wait only checks `done` once before reporting
        // the timeout.
        if (!lookup->done_cv.wait_for(lock, std::chrono::milliseconds(deadline.left_ms()),
                                      [&] { return lookup->done; }))
            return deririrore::make_unexpected(kTimedOut);
    }
    std::lock_guard lock(lookup->mutex);
    if (lookup->code != 0 || lookup->addresses.empty())
        return deririrore::make_unexpected("could not resolve host `" + endpoint.host +
                                           "`: " + gai_strerror(lookup->code));
    // getaddrinfo was given no service, so the port is written into each address here, in network
    // byte order.
    for (auto& address : lookup->addresses) {
        const auto port = htons(endpoint.port);
        if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(address).sin_port = port;
        if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(address).sin6_port = port;
    }
    // Moving out under the lock is fine even for the shared Lookup: the thread has already set
    // `done` and touches it no more.
    return std::move(lookup->addresses);
}

// A connected TCP socket to the first address of the endpoint that answers, with keep-alive probes.
deririrore::Result<int, std::string> connect_to(const Endpoint& endpoint, Deadline& deadline) {
    auto addresses = resolve(endpoint, AF_UNSPEC, deadline);
    if (!addresses) return deririrore::make_unexpected(std::move(addresses.error()));
    int last_error = 0;
    for (const sockaddr_storage& address : *addresses) {
        // Non-blocking from the start so the connect below can be bounded by the deadline instead
        // of by the kernel's own timeout.
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        // Only IPv4 and IPv6 addresses are expected here, so the length is one of the two sizes.
        const socklen_t size = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 ? 0 : errno;
        // EINPROGRESS means the connect goes on in the background; writability signals its end,
        // and SO_ERROR gives its outcome, 0 on success.
        if (error == EINPROGRESS) {
            socklen_t length = sizeof error;
            error = wait_for(fd, POLLOUT, deadline) ? 0 : ETIMEDOUT;
            if (error == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        if (error == 0) {
            // Keep-alive probes start after 15 s idle, repeat every 15 s and give up after 3, so a
            // dead peer is noticed on connections that go quiet.
            const int on = 1, idle = 15, count = 3;
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
            return fd;
        }
        ::close(fd);
        // After a failure the next address is tried unless the deadline has passed; the error
        // shown at the end is the last address's.
        last_error = error;
        if (deadline.passed()) return deririrore::make_unexpected(kTimedOut);
    }
    return deririrore::make_unexpected("could not connect to " + endpoint.shown() + ": " + std::strerror(last_error));
}

bool send_all(int fd, std::string_view data, Deadline& deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes writing to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!wait_for(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

bool receive_exactly(int fd, char* out, std::size_t size, Deadline& deadline) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n > 0) {
            out += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        } else if (!wait_for(fd, POLLIN, deadline)) {
            return false;
        }
    }
    return true;
}

// Opens the way to the target through a proxy that has accepted the connection `fd`; an error text on failure.
std::optional<std::string> open_tunnel(int fd, const Proxy& proxy, const Endpoint& target, Deadline& deadline) {
    const std::string name = "the proxy " + proxy.at.shown();
    // Each handshake failure reports a timeout if the deadline caused it, else a closed
    // connection.
    const auto lost = [&] {
        return deadline.passed() ? kTimedOut : name + " closed the connection during its handshake";
    };
    std::string request;
    if (proxy.kind == Proxy::Kind::Http || proxy.kind == Proxy::Kind::Https) {
        // An IPv6 target is put back in brackets: "::1" port 443 gives "[::1]:443".
        std::string authority = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
        authority += ":" + std::to_string(target.port);
        request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (proxy.user) request += "Proxy-Authorization: Basic " + base64(*proxy.user + ":" + proxy.password) + "\r\n";
        request += "\r\n";
        if (!send_all(fd, request, deadline)) return lost();
        // The answer's head, byte by byte: what follows it belongs to the tunnel.
        std::string head;
        // Reading one byte at a time stops exactly at the blank line, so no tunnel bytes (the
        // target's TLS greeting, say) are consumed; a head over 64 KiB fails.
        while (!head.ends_with("\r\n\r\n")) {
            char c = 0;
            if (head.size() > 65536 || !receive_exactly(fd, &c, 1, deadline)) return lost();
            head += c;
        }
        const std::size_t space = head.find(' ');
        // The three characters after the first space: "HTTP/1.1 200 Connection established" gives
        // "200"; any 2xx opens the tunnel.
        const std::string status = space == std::string::npos ? "" : head.substr(space + 1, 3);
        if (!status.starts_with('2'))
            return name + " refused the tunnel to " + target.shown() + " (status " + status + ")";
        return std::nullopt;
    }
    // socks4a and socks5h send the host name for the proxy to resolve; socks4 and socks5 resolve
    // it here, socks4 to IPv4 only since its request holds a 4-byte address.
    const bool by_name = proxy.kind == Proxy::Kind::Socks4a || proxy.kind == Proxy::Kind::Socks5h;
    Addresses addresses;
    if (!by_name) {
        auto resolved = resolve(target, proxy.kind == Proxy::Kind::Socks4 ? AF_INET : AF_UNSPEC, deadline);
        if (!resolved) return std::move(resolved.error());
        addresses = std::move(*resolved);
    }
    // The target port in network byte order: 8080 gives bytes 0x1F and 0x90.
    const char port[2] = {static_cast<char>(target.port >> 8), static_cast<char>(target.port & 0xFF)};
    if (proxy.kind == Proxy::Kind::Socks4 || proxy.kind == Proxy::Kind::Socks4a) {
        request = std::string("\x04\x01", 2) + std::string(port, 2);
        if (by_name) {
            // The host name follows the user name, each ended by a NUL byte.
            request += std::string("\0\0\0\x01", 4) + proxy.user.value_or("") + '\0' + target.host + '\0';
        } else {
            // resolve never returns an empty list, so front is always an IPv4 address here.
            const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(addresses.front());
            request += std::string(reinterpret_cast<const char*>(&ipv4.sin_addr), 4) + proxy.user.value_or("") + '\0';
        }
        char answer[8];
        // The SOCKS4 answer is always 8 bytes; only its second byte is checked.
        if (!send_all(fd, request, deadline) || !receive_exactly(fd, answer, sizeof answer, deadline)) return lost();
        if (answer[1] != 90)
            return name + " refused the connection to " + target.shown() + " (SOCKS4 reply " +
                   std::to_string(static_cast<unsigned char>(answer[1])) + ")";
        return std::nullopt;
    }
    // SOCKS5: no authentication, or a user name and password when the proxy's URL has them.
    request = proxy.user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    char method[2];
    if (!send_all(fd, request, deadline) || !receive_exactly(fd, method, 2, deadline)) return lost();
    // The user name and password step runs only when the proxy chose it and the URL has a user;
    // any other choice but the first is refused.
    if (method[1] == 2 && proxy.user) {
        // Each length travels in a single byte, hence the 255 limit.
        if (proxy.user->size() > 255 || proxy.password.size() > 255)
            return name + "'s user name or password is too long";
        request = std::string(1, '\x01') + static_cast<char>(proxy.user->size()) + *proxy.user +
                  static_cast<char>(proxy.password.size()) + proxy.password;
        char status[2];
        if (!send_all(fd, request, deadline) || !receive_exactly(fd, status, 2, deadline)) return lost();
        if (status[1] != 0) return name + " refused the user name and password";
    } else if (method[1] != 0) {
        return name + " accepts none of the offered authentication methods";
    }
    request = std::string("\x05\x01\x00", 3);
    // The address as the target is reached: a name with a one-byte length, or the first resolved
    // IPv4 or IPv6 address.
    if (by_name) {
        if (target.host.size() > 255) return "the host name is too long for a SOCKS5 proxy";
        request += std::string(1, '\x03') + static_cast<char>(target.host.size()) + target.host;
    } else if (addresses.front().ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(addresses.front());
        request += std::string(1, '\x01') + std::string(reinterpret_cast<const char*>(&ipv4.sin_addr), 4);
    } else {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(addresses.front());
        request += std::string(1, '\x04') + std::string(reinterpret_cast<const char*>(&ipv6.sin6_addr), 16);
    }
    request.append(port, 2);
    char answer[5];
    // Five bytes are read first, because the fifth is either the first byte of the bound address
    // or the length of a bound name.
    if (!send_all(fd, request, deadline) || !receive_exactly(fd, answer, sizeof answer, deadline)) return lost();
    if (answer[1] != 0)
        return name + " refused the connection to " + target.shown() + " (SOCKS5 reply " +
               std::to_string(static_cast<unsigned char>(answer[1])) + ")";
    // The bound address: 4 or 16 bytes, or a name whose length was the fifth byte, then the port.
    const std::size_t rest = answer[3] == 1   ? 4 + 2 - 1
                             : answer[3] == 4 ? 16 + 2 - 1
                                              : static_cast<unsigned char>(answer[4]) + 2;
    // Read and dropped so that the next bytes on the socket are the tunnel's. IPv4: 4 + 2 - 1 = 5
    // more bytes; a 9-byte name: 9 + 2 = 11.
    std::string skipped(rest, '\0');
    if (!receive_exactly(fd, skipped.data(), rest, deadline)) return lost();
    return std::nullopt;
}

// Writes all of `data` over TLS on the non-blocking socket `fd`, waiting within the deadline.
bool ssl_send_all(SSL* ssl, int fd, std::string_view data, Deadline& deadline) {
    while (!data.empty()) {
        // Each write is capped at 1 GiB so the size fits SSL_write's int.
        const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int why = SSL_get_error(ssl, n);
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) return false;
        // TLS may need to read before it can write, so the wait follows what OpenSSL asks for, not
        // always writability.
        if (!wait_for(fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return false;
    }
    return true;
}

std::string tls_error_text() {
    // The reason of the most recent error is taken, then the queue is cleared so stale errors do
    // not show up in later messages.
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? reason : "the connection was closed";
}

// Moves bytes between the TLS connection to an HTTPS proxy and the local socket the client uses, until either
// side closes or stays silent longer than the whole exchange may last; then frees the connection.
void relay(SSL_CTX* context, SSL* ssl, int proxy_fd, int local_fd) {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{proxy_fd, POLLIN, 0}, {local_fd, POLLIN, 0}};
        // Bytes OpenSSL has already decrypted are served without polling; otherwise the wait is
        // twice the timeout in milliseconds, and silence or a poll error ends the relay.
        if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 2000 * kFetchTimeoutSeconds) <= 0) break;
        // A fresh deadline per pass, bounding each forwarding write on its own.
        Deadline deadline;
        if (SSL_pending(ssl) > 0 || fds[0].revents != 0) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            const int why = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, n);
            if (n > 0 && !send_all(local_fd, std::string_view(buffer, static_cast<std::size_t>(n)), deadline)) break;
            // WANT_READ and WANT_WRITE just mean no full record yet; any other error, a clean
            // close included, ends the relay.
            if (why != SSL_ERROR_NONE && why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) break;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::recv(local_fd, buffer, sizeof buffer, 0);
            // The client closing its end (recv 0) ends the relay, which then closes both sockets.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0 && !ssl_send_all(ssl, proxy_fd, std::string_view(buffer, static_cast<std::size_t>(n)), deadline))
                break;
        }
    }
    // The relay owns the TLS objects and both descriptors handed to it by connect_over_tls, and
    // frees them all when it ends.
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(proxy_fd);
    ::close(local_fd);
}

// A connection to an HTTPS proxy: TLS to the proxy (its certificate checked as a server's), relayed by a
// thread of its own to a local socket, over which forwarded requests, a CONNECT tunnel and the target's own
// TLS inside it run as over any other connection to a proxy.
deririrore::Result<int, std::string> connect_over_tls(const Endpoint& proxy, Deadline& deadline) {
    auto fd = connect_to(proxy, deadline);
    // A failed connect is returned as it is: nothing has been allocated yet.
    if (!fd) return fd;
    const std::string name = "the proxy " + proxy.shown();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = context != nullptr ? SSL_new(context) : nullptr;
    // Frees whatever part of the TLS setup exists and closes the proxy socket, so every early
    // return leaves nothing open.
    const auto fail = [&](std::string message) {
        if (ssl != nullptr) SSL_free(ssl);
        if (context != nullptr) SSL_CTX_free(context);
        ::close(*fd);
        return deririrore::make_unexpected(std::move(message));
    };
    if (ssl == nullptr) return fail("the TLS connection to " + name + " could not be set up");
    const std::optional<std::string> bundle = ca_bundle();
    if (bundle ? SSL_CTX_load_verify_locations(context, bundle->c_str(), nullptr) != 1
               : SSL_CTX_set_default_verify_paths(context) != 1)
        return fail("the certificate bundle `" + bundle.value_or("") + "` could not be loaded");
    // SSL_VERIFY_PEER makes the handshake fail when the chain does not verify, and
    // SSL_get_verify_result below says why.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    // in6_addr is large enough for either family, so it serves both inet_pton checks.
    in6_addr address{};
    const bool is_address = ::inet_pton(AF_INET, proxy.host.c_str(), &address) == 1 ||
                            ::inet_pton(AF_INET6, proxy.host.c_str(), &address) == 1;
    // A literal IP is matched against the certificate's IP addresses; a name is sent as SNI and
    // matched against the certificate's host names.
    if (is_address) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), proxy.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, proxy.host.c_str());
        SSL_set1_host(ssl, proxy.host.c_str());
    }
    SSL_set_fd(ssl, *fd);
    // The socket is non-blocking, so SSL_connect is repeated after each wait until the handshake
    // completes or fails.
    for (;;) {
        const int done = SSL_connect(ssl);
        if (done == 1) break;
        const int why = SSL_get_error(ssl, done);
        if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) &&
            wait_for(*fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
            continue;
        // Timeouts are reported first, so a handshake cut short by the deadline does not read as a
        // certificate or TLS error.
        if (deadline.passed()) return fail(kTimedOut);
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            return fail("the certificate of " + name +
                        " could not be verified: " + X509_verify_cert_error_string(verified));
        return fail("the TLS handshake with " + name + " failed: " + tls_error_text());
    }
    int local[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, local) != 0)
        return fail(std::string("the relay to the proxy could not be set up: ") + std::strerror(errno));
    // The relay thread takes ownership of context, ssl, the proxy socket and one end of the pair;
    // the caller gets the other end and treats it as a plain connection to the proxy.
    std::thread(relay, context, ssl, *fd, local[1]).detach();
    return local[0];
}

// The request's route: straight to the target, or through a proxy.
struct Route {
    Endpoint target;
    std::optional<Proxy> proxy;
    Deadline* deadline = nullptr;
    // The client only learns that connecting failed; the text kept here lets exchange report the
    // real reason.
    std::optional<std::string> error;  // why the connection failed

    // An HTTP(S) proxy takes plain requests for the target's absolute URL; every other way is a tunnel.
    bool forwards_requests(bool tls) const {
        // With TLS to the target even an HTTP(S) proxy must tunnel, since the proxy cannot see
        // inside the encrypted request.
        return proxy && (proxy->kind == Proxy::Kind::Http || proxy->kind == Proxy::Kind::Https) && !tls;
    }

    // Connects directly, to the proxy in plain TCP, or to an HTTPS proxy over TLS, then opens a
    // tunnel unless the proxy forwards requests; on failure `error` holds why.
    std::optional<int> open(bool tls) {
        auto fd = !proxy                              ? connect_to(target, *deadline)
                  : proxy->kind == Proxy::Kind::Https ? connect_over_tls(proxy->at, *deadline)
                                                      : connect_to(proxy->at, *deadline);
        if (!fd) {
            error = std::move(fd.error());
            return std::nullopt;
        }
        if (proxy && !forwards_requests(tls)) {
            if (auto failed = open_tunnel(*fd, *proxy, target, *deadline)) {
                ::close(*fd);
                error = std::move(*failed);
                return std::nullopt;
            }
        }
        return *fd;
    }
};

// The connection as the client reads and writes it: every wait bounded by the deadline, and the request's
// head without the User-Agent line the client adds to every request (we send none).
class Transport final : public httplib::Stream {
public:
    // Reads and writes rely on the socket being non-blocking, so every wait is a wait_for bounded
    // by the shared deadline.
    Transport(int fd, SSL* ssl, Deadline& deadline) : fd_(fd), ssl_(ssl), deadline_(deadline) {
        set_nonblocking(fd, true);
    }

    // Always ready: readiness is handled inside read and write, which wait themselves.
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }

    ssize_t read(char* out, std::size_t size) override {
        for (;;) {
            if (ssl_ != nullptr) {
                const int n = SSL_read(ssl_, out, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
                if (n > 0) return n;
                const int why = SSL_get_error(ssl_, n);
                // A clean TLS close counts as end of stream, like recv returning 0.
                if (why == SSL_ERROR_ZERO_RETURN) return 0;
                if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) return -1;
                if (!wait_for(fd_, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline_)) return -1;
            } else {
                const ssize_t n = ::recv(fd_, out, size, 0);
                if (n >= 0) return n;
                if (errno != EAGAIN && errno != EINTR) return -1;
                if (!wait_for(fd_, POLLIN, deadline_)) return -1;
            }
        }
    }

    ssize_t write(const char* data, std::size_t size) override {
        std::string_view rest(data, size);
        std::string head;
        // Only the first write is checked, which is where the client writes the request head;
        // later writes pass through unchanged.
        if (!head_sent_) {
            head_sent_ = true;
            static const std::string kAgent = "\r\nUser-Agent: cpp-httplib/" CPPHTTPLIB_VERSION "\r\n";
            if (const std::size_t at = rest.find(kAgent); at != std::string_view::npos) {
                head = std::string(rest.substr(0, at + 2)) + std::string(rest.substr(at + kAgent.size()));
                rest = head;
            }
        }
        if (ssl_ != nullptr ? !ssl_send_all(ssl_, fd_, rest, deadline_) : !send_all(fd_, rest, deadline_)) return -1;
        // Reports the caller's size even when the head was shortened, since the client expects all
        // it handed over to be written.
        return static_cast<ssize_t>(size);
    }

    // No addresses are reported: the descriptor may be a local socket pair rather than the network
    // connection.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    SSL* ssl_;
    Deadline& deadline_;
    bool head_sent_ = false;
};

// The HTTP client over our own connection (route, proxies, deadline) and transport.
template <class Base>
class Client final : public Base {
public:
    static constexpr bool kTls = std::is_same_v<Base, httplib::SSLClient>;

    // Redirects are left to fetch_text, so that it can count them and keep credentials to the
    // first origin; bodies are kept as received and paths are sent unencoded.
    explicit Client(Route& route) : Base(route.target.host, route.target.port), route_(route) {
        this->set_keep_alive(false);
        this->set_follow_location(false);
        this->set_decompress(false);
        this->set_url_encode(false);
    }

private:
    bool create_and_connect_socket(httplib::ClientImpl::Socket& socket, httplib::Error& error) override {
        if constexpr (kTls) {
            // For TLS, a client whose setup failed is refused before any connection is made.
            if (!this->is_valid()) {
                error = httplib::Error::SSLConnection;
                return false;
            }
        }
        const std::optional<int> fd = route_.open(kTls);
        if (!fd) {
            error = httplib::Error::Connection;
            return false;
        }
        socket.sock = *fd;
        // The TLS handshake that follows gets what is left of the deadline.
        const int left = route_.deadline->left_ms();
        // Split into seconds and microseconds: 12345 ms left gives 12 s and 345000 µs.
        this->set_connection_timeout(left / 1000, (left % 1000) * 1000);
        return true;
    }

    bool process_socket(const httplib::ClientImpl::Socket& socket,
                        std::function<bool(httplib::Stream& strm)> callback) override {
        // Every request and response on this connection passes through a Transport built on the
        // socket (and its TLS session, if any) and the route's deadline.
        Transport transport(socket.sock, socket.ssl, *route_.deadline);
        return callback(transport);
    }

    Route& route_;
};

struct Answer {
    int status = 0;
    // Set only for a redirect status that carries a Location header.
    std::optional<std::string> location;
    std::string body;
};

bool is_redirect(int status) {
    // 300 and 304 are not followed; they end as non-2xx answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET of `url` along `route`: the answer's status, its Location when it redirects, and the body of
// any other 2xx answer; an error text when no answer arrived.
template <class Base>
deririrore::Result<Answer, std::string> exchange(
    const Url& url, Route& route, const std::optional<std::pair<std::string, std::string>>& credentials) {
    Client<Base> client(route);
    if constexpr (Client<Base>::kTls) {
        // Without a bundle found, the client's own default trust is used.
        if (const auto bundle = ca_bundle()) client.set_ca_cert_path(*bundle);
    }
    if (credentials) client.set_basic_auth(credentials->first, credentials->second);
    std::string target(url.path());
    if (const auto query = url.query()) target += "?" + std::string(*query);
    httplib::Headers headers{{"Accept", "*/*"}};
    if (route.forwards_requests(Client<Base>::kTls)) {
        // The absolute URL the proxy fetches, without credentials (the Authorization header carries them).
        target = std::string(url.scheme()) + "://" + std::string(url.host_and_port()) + target;
        if (route.proxy->user)
            headers.emplace("Proxy-Authorization", "Basic " + base64(*route.proxy->user + ":" + route.proxy->password));
    }
    Answer answer;
    bool stopped = false, too_large = false;
    auto result = client.Get(
        target, headers,
        [&](const httplib::Response& response) {
            answer.status = response.status;
            if (is_redirect(response.status) && response.has_header("Location")) {
                answer.location = response.get_header_value("Location");
            }
            // Returning false from the head callback stops the client before reading the body,
            // which makes it report an error; `stopped` marks that case as an answer.
            if (answer.location || response.status < 200 || response.status > 299) {
                stopped = true;  // no need for the body
                return false;
            }
            // The final 2xx head has arrived, so the body gets a full new period.
            route.deadline->restart();
            return true;
        },
        [&](const char* data, std::size_t size) {
            // The body is refused as soon as it would pass the limit, before appending, so memory
            // never grows past it.
            if (answer.body.size() + size > kMaxFetchBytes) {
                too_large = true;
                return false;
            }
            answer.body.append(data, size);
            return true;
        });
    if (result) {
        answer.status = result->status;
        return answer;
    }
    if (stopped) return answer;
    const auto fail = [](std::string message) { return deririrore::make_unexpected(std::move(message)); };
    if (too_large) return fail("the response body is larger than 256 MiB");
    // Timeouts are checked before other causes, since a timeout shows up as a read, write or
    // connect error in the client.
    if (route.deadline->passed()) return fail(kTimedOut);
    if (route.error) return fail(std::move(*route.error));
    const std::string server = "server " + route.target.shown();
    switch (result.error()) {
        case httplib::Error::SSLConnection:
            return fail("the TLS handshake with " + server + " failed: " + tls_error_text());
        case httplib::Error::SSLLoadingCerts:
            return fail("the certificate bundle `" + ca_bundle().value_or("") + "` could not be loaded");
        case httplib::Error::SSLServerVerification:
            // An OpenSSL verification failure gives the chain's reason; otherwise the chain was
            // fine and only the host name did not match.
            if constexpr (Client<Base>::kTls) {
                const long verified = client.get_openssl_verify_result();
                if (verified != X509_V_OK)
                    return fail("the certificate of " + server +
                                " could not be verified: " + X509_verify_cert_error_string(verified));
            }
            return fail("the certificate of " + server + " is not for the host `" + route.target.host + "`");
        case httplib::Error::Write:
            return fail("the request could not be sent to " + server);
        case httplib::Error::Read:
            return fail("the " + server + " closed the connection before its answer was complete");
        default:
            return fail("the HTTP client failed: " + httplib::to_string(result.error()));
    }
}

}  // namespace

std::string redact_url_credentials(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::string(url);
    const std::size_t start = colon + 3;
    // The authority ends at the first '/', '?', '#' or '\\', so an '@' in the path or query is not
    // taken as userinfo.
    const std::size_t end = std::min(url.find_first_of("/?#\\", start), url.size());
    // rfind keeps an '@' inside the password hidden as well.
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    out += "***";
    out += url.substr(start + at);
    return out;
}

deririrore::Result<std::string, FetchError> fetch_text(std::string_view url) {
    const auto fail = [](std::string message) { return deririrore::make_unexpected(FetchError{std::move(message)}); };
    const std::size_t colon = url.find("://");
    const std::string scheme = colon == std::string_view::npos ? "" : lower(url.substr(0, colon));
    // Checked before parsing so the error names an unsupported scheme rather than a parse failure.
    if (scheme != "http" && scheme != "https") {
        return fail(scheme.empty() ? "not an absolute http or https URL"
                                   : "the scheme `" + scheme + "` is not fetched (only http and https)");
    }
    auto parsed = parse_url(url);
    if (!parsed) return fail("not a valid URL: " + std::string(url_error_text(parsed.error())));
    Url current = std::move(*parsed);
    // Credentials go to the URL's own origin only, never to the hosts it redirects to.
    std::optional<std::pair<std::string, std::string>> credentials;
    if (!current.username().empty() || !current.password().empty()) {
        credentials.emplace(deririrore::value::percent_decode(current.username()),
                            deririrore::value::percent_decode(current.password()));
    }
    const auto origin = [](const Url& of) {
        return std::string(of.scheme()) + "://" + std::string(of.host_and_port());
    };
    const std::string credentials_origin = origin(current);
    // One deadline for the whole chain of redirects until the final head arrives.
    Deadline deadline;
    for (int redirects = 0;; ++redirects) {
        const bool tls = current.scheme() == "https";
        Route route;
        route.deadline = &deadline;
        route.target.host = current.host();
        // The URL keeps IPv6 hosts in brackets; the endpoint holds them bare, as getaddrinfo and
        // the proxy handshakes expect.
        if (route.target.host.starts_with('['))
            route.target.host = route.target.host.substr(1, route.target.host.size() - 2);
        route.target.port = current.port().value_or(tls ? 443 : 80);
        // Read again for each hop, since a redirect may change the scheme and so the proxy.
        auto proxy = proxy_for(current.scheme());
        if (!proxy) return fail(std::move(proxy.error()));
        route.proxy = std::move(*proxy);
        // Credentials go only when scheme, host and port match the first URL's, so a redirect back
        // to that origin gets them again.
        const auto& sent = origin(current) == credentials_origin ? credentials : std::nullopt;
        auto answer = tls ? exchange<httplib::SSLClient>(current, route, sent)
                          : exchange<httplib::ClientImpl>(current, route, sent);
        if (!answer) return fail(std::move(answer.error()));
        if (answer->location) {
            if (redirects == kMaxRedirects) return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
            // Relative locations are resolved against the current URL.
            auto next = parse_url(*answer->location, &current);
            if (!next)
                return fail("the redirect to `" + redact_url_credentials(*answer->location) +
                            "` is not an http or https URL: " + std::string(url_error_text(next.error())));
            current = std::move(*next);
            continue;
        }
        if (answer->status < 200 || answer->status > 299)
            return fail("the server answered with status " + std::to_string(answer->status) + ", not a document");
        // Non-UTF-8 bytes in the body are passed through utf8_lossy instead of failing the fetch.
        return deririrore::value::utf8_lossy(answer->body);
    }
}

}  // namespace http
