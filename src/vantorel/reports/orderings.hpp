#pragma once
// The orders reports list things in, so that every run prints the same order whatever the hash
// tables hold. Each is a strict less-than for a stable sort: items equal on every key keep the
// order they were produced in.
#include <string_view>

#include "http/method.hpp"
#include "vantorel/recorders/responses_recording.hpp"
#include "vantorel/recorders/unmatched.hpp"

namespace vantorel::reports {

// Byte order; a text before its extensions ("/a" < "/a/b", "B" < "a").
inline bool text_less(std::string_view a, std::string_view b) noexcept { return a < b; }

// The total order of first-seen times and the orders of unmatched-request groups and of the
// counts export's rows live with the unmatched requests, whose export writer sorts by them too.
using recorders::total_order_less;
using recorders::unmatched_group_less;
using recorders::unmatched_row_less;
using recorders::UnmatchedKey;

// An operation's unexpected responses are kept in their order as they are recorded and merged:
// first seen first, then by status.
using recorders::unexpected_response_less;

// Uncovered-keyword rows: path, method name, parameter name, schema path, each ascending.
struct UncoveredKeywordKey {
    std::string_view path;
    std::string_view method;
    std::string_view parameter;
    std::string_view schema_path;
};
bool uncovered_keyword_less(const UncoveredKeywordKey& a, const UncoveredKeywordKey& b) noexcept;

// Coverage gaps: (path, method name, kind rank, first detail, second detail), each ascending.
struct ReportSortKey {
    std::string_view path;
    std::string_view method;
    unsigned kind_rank = 0;
    std::string_view first_detail;
    std::string_view second_detail;
};
bool report_item_less(const ReportSortKey& a, const ReportSortKey& b) noexcept;

// Markdown operation rows: "DELETE" 0, "PATCH" 1, "POST" 2, "GET" 3, any other text 4 (exact
// comparison), lower rank first, then path ascending.
int method_rank(std::string_view method) noexcept;
bool compare_by_method_rank(std::string_view method_a, std::string_view path_a, std::string_view method_b,
                            std::string_view path_b) noexcept;

// HTML groups: one named exactly "other" after every other; else slug, then name ascending.
bool group_order_less(std::string_view slug_a, std::string_view name_a, std::string_view slug_b,
                      std::string_view name_b) noexcept;

}  // namespace vantorel::reports
