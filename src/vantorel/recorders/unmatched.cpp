/*
 * Implements the ordering, naming and path-cutting helpers for unmatched-request groups, and the
 * UnmatchedRequests store. record finds a group through a hash index keyed by method, host and
 * path views. For an existing group it adds to the saturating count and keeps the earliest time.
 * Otherwise it appends a new group while the cap allows, or adds the count to the overflow. The
 * index holds positions into groups_, so groups are never removed or reordered.
 */
#include "vantorel/recorders/unmatched.hpp"

#include <functional>
#include <limits>

#include "deririrore/value/utf8.hpp"
#include "vantorel/recorders/times.hpp"

namespace vantorel::recorders {

namespace {

// Clamps instead of wrapping: max-2 plus 5 gives max, so a saturated count stays at max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Bytes of the UTF-8 character at the start of `s`; 1 for a byte that begins no valid sequence.
std::size_t character_length(std::string_view s) noexcept {
    const std::size_t n = deririrore::value::utf8_sequence_length(s, 0);
    // A length of 0 still advances one byte, so cut_unmatched_path always moves forward over
    // invalid bytes.
    return n == 0 ? 1 : n;
}

// Negative, zero or positive as a is before, equal to or after b: methods by their names.
int compare_method_host_path(const UnmatchedKey& a, const UnmatchedKey& b) noexcept {
    // Methods compare by their name text, not by enum value.
    if (const int c = http::method_name(a.method).compare(http::method_name(b.method))) return c;
    if (const int c = a.host.compare(b.host)) return c;
    return a.path.compare(b.path);
}

}  // namespace

bool total_order_less(double a, double b) noexcept { return time_before(a, b); }

bool unmatched_group_less(const UnmatchedKey& a, const UnmatchedKey& b) noexcept {
    // Count descends; equal counts fall through to method, host and path.
    if (a.count != b.count) return a.count > b.count;
    return compare_method_host_path(a, b) < 0;
}

bool unmatched_row_less(const UnmatchedKey& a, const UnmatchedKey& b) noexcept {
    if (time_before(a.first_seen, b.first_seen)) return true;
    // When neither time is before the other, the order falls through to the key comparison.
    if (time_before(b.first_seen, a.first_seen)) return false;
    return compare_method_host_path(a, b) < 0;
}

std::string_view unmatched_reason_name(UnmatchedReason reason) noexcept {
    // Every reason other than MethodNotDocumented is named "no_matching_path".
    return reason == UnmatchedReason::MethodNotDocumented ? "method_not_documented" : "no_matching_path";
}

std::string cut_unmatched_path(std::string_view path) {
    std::size_t offset = 0;
    for (std::size_t characters = 0; offset < path.size(); ++characters) {
        // The cut is taken only with bytes still left. A path of exactly 120 characters ends the
        // loop with offset == size and is returned whole; a path of 121 is cut after its 120th
        // character.
        if (characters == kUnmatchedPathLimit) {
            std::string cut(path.substr(0, offset));
            cut += "...";
            return cut;
        }
        offset += character_length(path.substr(offset));
    }
    return std::string(path);
}

std::size_t UnmatchedRequests::KeyHash::operator()(const KeyView& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.host);
    const std::size_t p = std::hash<std::string_view>{}(k.path);
    return (h * 0x9E3779B97F4A7C15ull) ^ (p + 0x7F4A7C15ull + (h << 6) + (h >> 2)) ^ static_cast<std::size_t>(k.method);
}

void UnmatchedRequests::record(HttpMethod method, std::string_view host, std::string_view path, UnmatchedReason reason,
                               std::uint64_t count, double time) {
    time = stored_time(time);
    // Looks up through the transparent hash and equality with views, so no string is built for an
    // existing group.
    const auto it = index_.find(KeyView{method, host, path});
    if (it != index_.end()) {
        UnmatchedGroup& group = groups_[it->second];
        group.count = saturating_add(group.count, count);
        keep_earliest(group.first_seen, time);
        return;
    }
    // The cap applies only to new groups; existing groups keep counting after it is reached.
    if (groups_.size() >= kMaxUnmatchedGroups) {
        overflow_ = saturating_add(overflow_, count);
        return;
    }
    // The index is taken before push_back, so it equals the new group's position in groups_.
    index_.emplace(Key{method, std::string(host), std::string(path)}, groups_.size());
    groups_.push_back(UnmatchedGroup{std::string(host), std::string(path), count, time, reason, method});
}

void UnmatchedRequests::add_overflow(std::uint64_t count) noexcept { overflow_ = saturating_add(overflow_, count); }

const UnmatchedGroup* UnmatchedRequests::find(HttpMethod method, std::string_view host, std::string_view path) const {
    const auto it = index_.find(KeyView{method, host, path});
    // The pointer refers into groups_, and a later record that appends may reallocate the vector.
    return it == index_.end() ? nullptr : &groups_[it->second];
}

}  // namespace vantorel::recorders
