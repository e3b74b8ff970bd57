/*
 * Strict less-than rules for report rows: key tuples compared field by field, a fixed rank for
 * common HTTP methods, and a group named "other" put last.
 */
#include "vantorel/reports/orderings.hpp"

#include <tuple>

namespace vantorel::reports {

bool uncovered_keyword_less(const UncoveredKeywordKey& a, const UncoveredKeywordKey& b) noexcept {
    return std::tie(a.path, a.method, a.parameter, a.schema_path) <
           std::tie(b.path, b.method, b.parameter, b.schema_path);
}

bool report_item_less(const ReportSortKey& a, const ReportSortKey& b) noexcept {
    return std::tie(a.path, a.method, a.kind_rank, a.first_detail, a.second_detail) <
           std::tie(b.path, b.method, b.kind_rank, b.first_detail, b.second_detail);
}

int method_rank(std::string_view method) noexcept {
    if (method == "DELETE") return 0;
    if (method == "PATCH") return 1;
    if (method == "POST") return 2;
    if (method == "GET") return 3;
    return 4;
}

bool compare_by_method_rank(std::string_view method_a, std::string_view path_a, std::string_view method_b,
                            std::string_view path_b) noexcept {
    const int ra = method_rank(method_a);
    const int rb = method_rank(method_b);
    // Unranked methods such as "PUT" and "HEAD" share rank 4, so they are ordered by path alone.
    if (ra != rb) return ra < rb;
    return path_a < path_b;
}

bool group_order_less(std::string_view slug_a, std::string_view name_a, std::string_view slug_b,
                      std::string_view name_b) noexcept {
    const bool other_a = name_a == "other";
    const bool other_b = name_b == "other";
    // When exactly one name is "other", a is less only when b is that one.
    if (other_a != other_b) return other_b;
    return std::tie(slug_a, name_a) < std::tie(slug_b, name_b);
}

}  // namespace vantorel::reports
