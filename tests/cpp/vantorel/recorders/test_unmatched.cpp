// Unmatched-request groups: keys, first times, the group cap with its overflow, saturation and
// the cut of long paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vantorel/recorders/unmatched.hpp"

namespace {

using namespace vantorel::recorders;
using http::HttpMethod;

// Both reasons are used on one key so the tests can show that the reason never splits a group.
constexpr auto kNoPath = UnmatchedReason::NoMatchingPath;
constexpr auto kNoMethod = UnmatchedReason::MethodNotDocumented;
// The largest count, used to drive group counts and the overflow to the top of std::uint64_t and
// show that they saturate there instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A group's key is method, host and path: counts add up, first_seen keeps the earliest known time,
// and the reason and method stay as the first record set them.
TEST(UnmatchedRequests, GroupsByMethodHostAndPath) {
    UnmatchedRequests u;
    u.record(HttpMethod::Get, "h", "/x", kNoPath, 1, 10.0);
    u.record(HttpMethod::Get, "h", "/x", kNoMethod, 1, 5.0);
    ASSERT_EQ(u.size(), 1u);
    const UnmatchedGroup* g = u.find(HttpMethod::Get, "h", "/x");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->count, 2u);
    EXPECT_EQ(g->first_seen, 5.0);   // the earliest known time, as a merge keeps it
    EXPECT_EQ(g->reason, kNoPath);   // the key, not the reason, decides the group
    EXPECT_EQ(g->method, HttpMethod::Get);

    // Each of these differs from the first group in one part of the key (host, method, an empty
    // host), so each opens its own group: 1 + 3 = 4, all under the cap.
    u.record(HttpMethod::Get, "other", "/x", kNoPath, 1, 1.0);
    u.record(HttpMethod::Post, "h", "/x", kNoPath, 1, 1.0);
    u.record(HttpMethod::Get, "", "/x", kNoPath, 1, 1.0);
    EXPECT_EQ(u.size(), 4u);
    EXPECT_EQ(u.overflow(), 0u);
}

// Joined with the 0x1F separator, both of these would read "GET\x1F" "a\x1F" "b\x1F/c".
TEST(UnmatchedRequests, SeparatorBytesInHostOrPathNeverMergeGroups) {
    UnmatchedRequests u;
    u.record(HttpMethod::Get,
             "a\x1F"
             "b",
             "/c", kNoPath, 1, 1.0);
    u.record(HttpMethod::Get, "a", "b\x1F/c", kNoPath, 1, 2.0);
    // These two pairs would collide under plain joining too: "" with "\x1F\x1F" and "\x1F" with
    // "\x1F" both give four separator bytes after the method.
    u.record(HttpMethod::Get, "", "\x1F\x1F", kNoPath, 1, 3.0);
    u.record(HttpMethod::Get, "\x1F", "\x1F", kNoPath, 1, 4.0);
    ASSERT_EQ(u.size(), 4u);
    EXPECT_EQ(u.find(HttpMethod::Get,
                     "a\x1F"
                     "b",
                     "/c")
                  ->first_seen,
              1.0);
    EXPECT_EQ(u.find(HttpMethod::Get, "a", "b\x1F/c")->first_seen, 2.0);
    EXPECT_EQ(u.find(HttpMethod::Get, "\x1F", "\x1F")->first_seen, 4.0);
    // A host and path that only appear inside other keys match no group.
    EXPECT_EQ(u.find(HttpMethod::Get, "a", "b"), nullptr);
}

// Each case records count 1 at the existing time, then count 4 at the merged time, so every group
// ends with 5. A time of 0.0 means unknown: a NaN first time is stored as unknown and takes 7, and
// an infinite merged time counts as unknown and leaves 5.
TEST(UnmatchedRequests, MergedTimesKeepTheEarliestKnown) {
    struct Case {
        double existing, merged, expected;
    };
    const Case cases[] = {
        {10.0, 3.0, 3.0},    // an earlier time lowers
        {10.0, 12.0, 10.0},  // a later one does not
        {10.0, 0.0, 10.0},   // unknown leaves it
        {0.0, 7.0, 7.0},     // a group without a time takes one
        {std::nan(""), 7.0, 7.0}, {5.0, std::numeric_limits<double>::infinity(), 5.0},
    };
    for (const Case& c : cases) {
        UnmatchedRequests u;
        u.record(HttpMethod::Put, "h", "/p", kNoPath, 1, c.existing);
        u.record(HttpMethod::Put, "h", "/p", kNoPath, 4, c.merged);
        const UnmatchedGroup* g = u.find(HttpMethod::Put, "h", "/p");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->first_seen, c.expected) << c.existing << " then " << c.merged;
        EXPECT_EQ(g->count, 5u);
    }

    // Times that are not finite are stored as unknown.
    UnmatchedRequests u;
    // NaN and negative infinity both read back as 0.0, the unknown value the merge rule skips.
    u.record(HttpMethod::Get, "h", "/nan", kNoPath, 1, std::nan(""));
    u.record(HttpMethod::Get, "h", "/inf", kNoPath, 1, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(u.find(HttpMethod::Get, "h", "/nan")->first_seen, 0.0);
    EXPECT_EQ(u.find(HttpMethod::Get, "h", "/inf")->first_seen, 0.0);
}

// Fills the table with "/p0", "/p1" and so on up to the cap, so every later new key goes to the
// overflow.
TEST(UnmatchedRequests, CapOverflowAndSaturation) {
    UnmatchedRequests u;
    for (std::size_t i = 0; i < kMaxUnmatchedGroups; ++i) {
        u.record(HttpMethod::Get, "h", "/p" + std::to_string(i), kNoPath, 1, 1.0);
    }
    ASSERT_EQ(u.size(), kMaxUnmatchedGroups);
    // Neither key exists (POST "/p0" differs from GET "/p0" by method), so their counts go to the
    // overflow instead: 1 + 3 = 4.
    u.record(HttpMethod::Get, "h", "/new", kNoPath, 1, 1.0);
    u.record(HttpMethod::Post, "h", "/p0", kNoPath, 3, 1.0);
    EXPECT_EQ(u.size(), kMaxUnmatchedGroups);
    EXPECT_EQ(u.overflow(), 4u);
    EXPECT_EQ(u.find(HttpMethod::Get, "h", "/new"), nullptr);
    // "/p999" is among the filled groups (its count reads 2), so a full table still adds to
    // existing groups and leaves the overflow at 4.
    u.record(HttpMethod::Get, "h", "/p999", kNoPath, 1, 1.0);
    EXPECT_EQ(u.find(HttpMethod::Get, "h", "/p999")->count, 2u);
    EXPECT_EQ(u.overflow(), 4u);

    // 1 + kMax saturates at kMax, and a further 1 leaves it there.
    u.record(HttpMethod::Get, "h", "/p1", kNoPath, kMax, 1.0);
    EXPECT_EQ(u.find(HttpMethod::Get, "h", "/p1")->count, kMax);
    u.record(HttpMethod::Get, "h", "/p1", kNoPath, 1, 1.0);
    EXPECT_EQ(u.find(HttpMethod::Get, "h", "/p1")->count, kMax);
    // The overflow saturates the same way: 4 + kMax stays at kMax, and add_overflow(1) cannot push
    // it past.
    u.record(HttpMethod::Get, "h", "/other", kNoPath, kMax, 1.0);
    EXPECT_EQ(u.overflow(), kMax);
    u.add_overflow(1);
    EXPECT_EQ(u.overflow(), kMax);
}

// Paths of at most 120 characters come back unchanged; longer ones keep their first 120 characters
// and gain "..." (121 characters give 120 plus "...").
TEST(UnmatchedRequests, LongPathsAreCutAt120Characters) {
    const std::string a120(120, 'a');
    EXPECT_EQ(cut_unmatched_path(""), "");
    EXPECT_EQ(cut_unmatched_path(a120), a120);
    EXPECT_EQ(cut_unmatched_path(a120 + "b"), a120 + "...");
    EXPECT_EQ(cut_unmatched_path(std::string(200, 'x')), std::string(120, 'x') + "...");

    // Characters, not bytes: 130 "é" keep 120 of them whole.
    std::string e130, e120;
    // Each "é" is two bytes, so 260 bytes are cut to 240 bytes, 120 whole characters.
    for (int i = 0; i < 130; ++i) e130 += "\xC3\xA9";
    for (int i = 0; i < 120; ++i) e120 += "\xC3\xA9";
    EXPECT_EQ(cut_unmatched_path(e130), e120 + "...");
    // 119 letters and one four-byte emoji make exactly 120 characters, so the emoji stays whole
    // and only "z" is cut.
    EXPECT_EQ(cut_unmatched_path(std::string(119, 'a') + "\xF0\x9F\x98\x80"
                                                         "z"),
              std::string(119, 'a') + "\xF0\x9F\x98\x80...");

    // Stray bytes count one each, so no input escapes the cut.
    EXPECT_EQ(cut_unmatched_path(std::string(300, '\x80')), std::string(120, '\x80') + "...");

    // The reason names are fixed lowercase snake_case strings.
    EXPECT_EQ(unmatched_reason_name(kNoPath), "no_matching_path");
    EXPECT_EQ(unmatched_reason_name(kNoMethod), "method_not_documented");
}

}  // namespace
