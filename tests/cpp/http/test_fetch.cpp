#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/fetch.hpp"

namespace {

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
