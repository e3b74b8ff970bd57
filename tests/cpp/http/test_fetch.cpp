#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/fetch.hpp"

namespace {

// A server on 127.0.0.1 that answers each connection it accepts with the next of its answers, after
// reading the request's head; an answer that begins with "SOCKS5 " first plays a SOCKS5 proxy's part of
// the handshake and then serves the rest as the target. Each request head it read is kept, a SOCKS
// request as "SOCKS5 host:port".
class Server {
public:
    explicit Server(std::vector<std::string> answers) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answers = std::move(answers)] {
            for (std::string answer : answers) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 20000) != 1) return;  // the client gave up: no hang
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (answer.starts_with("SOCKS5 ")) {
                    answer.erase(0, 7);
                    read_bytes(fd, 3);  // version 5, one method: none
                    ::send(fd, "\x05\x00", 2, MSG_NOSIGNAL);
                    const std::string request = read_bytes(fd, 5);
                    if (request.size() < 5) return;
                    // A name (type 3) of the length in the fifth byte, then the port.
                    const std::string rest = read_bytes(fd, static_cast<unsigned char>(request[4]) + 2);
                    if (rest.size() < 2) return;
                    heads_.push_back("SOCKS5 " + rest.substr(0, rest.size() - 2) + ":" +
                                     std::to_string((static_cast<unsigned char>(rest[rest.size() - 2]) << 8) |
                                                    static_cast<unsigned char>(rest.back())));
                    ::send(fd, "\x05\x00\x00\x01\0\0\0\0\0\0", 10, MSG_NOSIGNAL);
                }
                std::string head;
                while (!head.ends_with("\r\n\r\n")) {
                    const std::string byte = read_bytes(fd, 1);
                    if (byte.empty()) break;
                    head += byte;
                }
                heads_.push_back(head);
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
        });
    }
    ~Server() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // The request heads read, once the server has given its last answer.
    std::vector<std::string> finish() {
        thread_.join();
        return std::move(heads_);
    }
    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    static std::string read_bytes(int fd, std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }

    int listener_ = -1;
    int port_ = 0;
    std::vector<std::string> heads_;
    std::thread thread_;
};

// Unsets the proxy variables for a test, and sets one of them when asked.
class ProxyEnvironment {
public:
    ProxyEnvironment(const char* name = nullptr, const std::string& value = "") {
        clear();
        if (name != nullptr) ::setenv(name, value.c_str(), 1);
    }
    ~ProxyEnvironment() { clear(); }

private:
    static void clear() {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }
};

TEST(Fetch, AnswersAndRequests) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /next?q=1\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string text_or_error;  // the body, or the end of the error's message
        bool fetched;
        std::vector<std::string> heads_begin;  // the start of each request head, in order
    };
    const Case cases[] = {
        {"length", {ok}, "hello", true, {"GET /doc?a=b HTTP/1.1\r\n"}},
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"},
         "abcde",
         true,
         {"GET /doc?a=b "}},
        {"until close", {"HTTP/1.1 200 OK\r\n\r\nall of it"}, "all of it", true, {"GET /doc?a=b "}},
        {"redirect", {moved, ok}, "hello", true, {"GET /doc?a=b ", "GET /next?q=1 "}},
        {"404",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}"},
         "the server answered with status 404, not a document",
         false,
         {"GET /doc?a=b "}},
        {"cut body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         "closed the connection before its answer was complete",
         false,
         {"GET /doc?a=b "}},
        {"11 redirects", std::vector<std::string>(11, moved), "more than 10 redirects", false,
         std::vector<std::string>(11, "GET ")},
    };
    const ProxyEnvironment no_proxy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(c.answers);
        const auto fetched = http::fetch_text(server.url("/doc?a=b#frag"));
        const std::vector<std::string> heads = server.finish();
        if (c.fetched) {
            ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
            EXPECT_EQ(*fetched, c.text_or_error);
        } else {
            ASSERT_FALSE(fetched.has_value());
            EXPECT_TRUE(fetched.error().message.ends_with(c.text_or_error)) << fetched.error().message;
        }
        ASSERT_EQ(heads.size(), c.heads_begin.size());
        for (std::size_t i = 0; i < heads.size(); ++i) {
            EXPECT_TRUE(heads[i].starts_with(c.heads_begin[i])) << heads[i];
            // Accept */*, and neither a User-Agent nor a request for compressed bodies.
            EXPECT_NE(heads[i].find("\r\nAccept: */*\r\n"), std::string::npos) << heads[i];
            EXPECT_EQ(heads[i].find("User-Agent"), std::string::npos) << heads[i];
            EXPECT_EQ(heads[i].find("Accept-Encoding"), std::string::npos) << heads[i];
        }
    }
}

TEST(Fetch, ProxiesTakeTheRequest) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    {
        // An HTTP proxy gets the absolute URL, and its own credentials.
        Server proxy({ok});
        const ProxyEnvironment environment("http_proxy", "u:p%40@127.0.0.1:" + std::to_string(proxy.port()));
        const auto fetched = http::fetch_text("http://example.invalid:81/x?y");
        const auto heads = proxy.finish();
        ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_TRUE(heads[0].starts_with("GET http://example.invalid:81/x?y HTTP/1.1\r\n")) << heads[0];
        EXPECT_NE(heads[0].find("\r\nProxy-Authorization: Basic dTpwQA==\r\n"), std::string::npos) << heads[0];
        EXPECT_NE(heads[0].find("\r\nHost: example.invalid:81\r\n"), std::string::npos) << heads[0];
    }
    {
        // socks5h hands the proxy the host's name; the request inside is the origin's.
        Server proxy({"SOCKS5 " + ok});
        const ProxyEnvironment environment("ALL_PROXY", "socks5h://127.0.0.1:" + std::to_string(proxy.port()));
        const auto fetched = http::fetch_text("http://example.invalid/x");
        const auto heads = proxy.finish();
        ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
        EXPECT_EQ(*fetched, "ok");
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0], "SOCKS5 example.invalid:80");
        EXPECT_TRUE(heads[1].starts_with("GET /x HTTP/1.1\r\n")) << heads[1];
    }
    {
        const ProxyEnvironment environment("https_proxy", "gopher://127.0.0.1:70");
        const auto fetched = http::fetch_text("https://example.invalid/x");
        ASSERT_FALSE(fetched.has_value());
        EXPECT_EQ(fetched.error().message,
                  "the proxy `gopher://127.0.0.1:70` has a scheme that is not supported (http, https, socks4, socks4a, "
                  "socks5, socks5h)");
    }
}

TEST(Fetch, CredentialsAreRedacted) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://user:secret@example.com/openapi.yaml", "https://***@example.com/openapi.yaml"},
        {"http://user@example.com:8080/a", "http://***@example.com:8080/a"},
        {"http://a%40b:p%3Aw@h/x?y=@z#@", "http://***@h/x?y=@z#@"},
        {"http://u:p@w@h/", "http://***@h/"},  // the last "@" of the authority ends the credentials
        {"http://example.com/a@b", "http://example.com/a@b"},
        {"http://example.com?q=a@b", "http://example.com?q=a@b"},
        {"not a url @ all", "not a url @ all"},
    };
    for (const auto& [url, redacted] : cases) EXPECT_EQ(http::redact_url_credentials(url), redacted) << url;
}

TEST(Fetch, OnlyHttpAndHttpsAreFetched) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"file:///etc/passwd", "the scheme `file` is not fetched (only http and https)"},
        {"FTP://example.com/x", "the scheme `ftp` is not fetched (only http and https)"},
        {"/openapi.json", "not an absolute http or https URL"},
    };
    for (const auto& [url, message] : cases) {
        const auto fetched = http::fetch_text(url);
        ASSERT_FALSE(fetched.has_value()) << url;
        EXPECT_EQ(fetched.error().message, message);
    }
}

}  // namespace
