/*
 * Builds the plain-text coverage report and the short text summary from a coverage map, skipping
 * every operation that unmeasured_operations marks as unmeasured. write_text_report sorts each
 * parameter target into missed, partial or covered and turns each operation's counts into a row
 * with a cover percentage and an optional colour. It lays the rows out in a TextTable whose first
 * column is shortened to fit the width, then appends uncovered parameters, grouped specification
 * diagnostics and unmatched requests, in that order. write_text_summary takes its figures from
 * compute_statistics and prints aligned covered/total lines with tenths of a percent. Widths are
 * counted in Unicode scalar values, so padding stays aligned for non-ASCII names.
 */
#include "vantorel/reports/text_report.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/value/utf8.hpp"
#include "vantorel/reports/diagnostic_texts.hpp"
#include "vantorel/reports/diagnostics.hpp"
#include "vantorel/reports/operation_report.hpp"
#include "vantorel/reports/report_model.hpp"
#include "vantorel/reports/statistics.hpp"
#include "vantorel/reports/text_table.hpp"
#include "zavova/coverage_state.hpp"

namespace vantorel::reports {
namespace {

using model::ParameterLocation;

// The class of one parameter target in this report: Unreached targets count as Missed, and only
// fully covered ones count as Covered.
enum class TargetClass : std::uint8_t { Missed, Partial, Covered };

// The one standing rule every report and statistic shares.
TargetClass classify(const model::ParameterTarget& target) {
    // The standing comes from tallying the target's coverage state. Covered breaks out of the
    // switch to the shared return after it, so every path returns a value.
    switch (tally_parameter(target.holder.state.get()).standing()) {
        case ParameterStanding::Unreached:
            return TargetClass::Missed;
        case ParameterStanding::Partial:
            return TargetClass::Partial;
        case ParameterStanding::Covered:
            break;
    }
    return TargetClass::Covered;
}

// Tallies of targets by class for one operation, or for all of them in the TOTAL row. total()
// feeds both the Params cell and the percentage.
struct Counts {
    std::uint64_t missed = 0;
    std::uint64_t partial = 0;
    std::uint64_t covered = 0;
    std::uint64_t total() const noexcept { return missed + partial + covered; }
};

// One table line, either an operation or the TOTAL row. path is a view assigned from the map's
// route, so a Row must not outlive the map.
struct Row {
    bool has_percent = false;
    double percent = 0;
    std::uint8_t colour = 0;
    bool is_total = false;
    http::HttpMethod method = http::HttpMethod::None;
    std::string_view path;
    Counts counts;
};

// The percentage is covered over all targets. For example, 3 of 4 gives 75.00, which is red, and 4
// of 5 gives 80.00, which is yellow. With no targets there is no percentage, and the colour stays
// 0.
Row make_row(const Counts& counts, bool colored) {
    Row row;
    row.counts = counts;
    const std::uint64_t total = counts.total();
    if (total > 0) {
        row.has_percent = true;
        row.percent = static_cast<double>(counts.covered) * 100.0 / static_cast<double>(total);
        if (colored) {
            // Only a full row is green. The 2^-52 tolerance absorbs any rounding in covered × 100
            // / total when covered equals total.
            if (std::fabs(row.percent - 100.0) < 0x1p-52) {
                row.colour = kGreen;
            } else if (row.percent >= 80.0) {
                row.colour = kYellow;
            } else {
                row.colour = kRed;
            }
        }
    }
    return row;
}

std::string operation_label(http::HttpMethod method, std::string_view path) {
    std::string label(http::method_name(method));
    label += ' ';
    label += path;
    // Paths come from the specification, so the joined "METHOD path" label is made terminal-safe
    // before it is printed.
    return terminal_safe(label);
}

// Characters (Unicode scalar values; a stray byte counts as one).
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // Each step advances by one decoded sequence, and n grows in the loop increment. So a valid
    // sequence and a stray byte each count as exactly one character.
    for (std::size_t i = 0; i < text.size(); ++n) i += deririrore::value::read_utf8_sequence(text, i).length;
    return n;
}

// Cuts after `count` characters at a sequence boundary, so a multi-byte character is never split.
// A count beyond the text returns the whole text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n)
        i += deririrore::value::read_utf8_sequence(text, i).length;
    return text.substr(0, i);
}

// Pads to `width` characters.
void append_padded(std::string& out, std::string_view text, std::size_t width, bool right) {
    // Width is measured in characters, not bytes. Text already wider than `width` gets no fill and
    // is not truncated.
    const std::size_t n = char_count(text);
    const std::size_t fill = n < width ? width - n : 0;
    if (right) out.append(fill, ' ');
    out += text;
    if (!right) out.append(fill, ' ');
}

struct UnmatchedCells {
    std::string method, host, path, reason, count;
};

void write_unmatched_row(std::string& out, const UnmatchedCells& cells, const std::array<std::size_t, 5>& widths) {
    // start marks where this row begins, so the trailing-blank trim below can never eat into
    // earlier output.
    const std::size_t start = out.size();
    append_padded(out, cells.method, widths[0], false);
    out += "  ";
    append_padded(out, cells.host, widths[1], false);
    out += "  ";
    append_padded(out, cells.path, widths[2], false);
    out += "  ";
    append_padded(out, cells.reason, widths[3], false);
    out += "  ";
    // Count is the only right-aligned column. Trailing padding from it, or from an empty cell, is
    // trimmed before the newline.
    append_padded(out, cells.count, widths[4], true);
    while (out.size() > start && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    out += '\n';
}

// Any reason code other than MethodNotDocumented reads as "no matching path".
std::string_view reason_text(std::uint8_t reason) {
    return reason == static_cast<std::uint8_t>(UnmatchedReason::MethodNotDocumented) ? "method not documented"
                                                                                     : "no matching path";
}

// The plural is added for every count except 1: 1 gives "1 error", while 0 and 2 give "0 errors"
// and "2 errors".
std::string plural_count(std::uint64_t n, std::string_view noun) {
    std::string out = std::to_string(n);
    out += ' ';
    out += noun;
    if (n != 1) out += 's';
    return out;
}

// Returns an empty string when both counts are zero. For example, 2 errors and 1 warning give "2
// errors, 1 warning".
std::string severity_counts(const DiagnosticGroups& groups) {
    std::string out;
    if (groups.error_count > 0) out += plural_count(groups.error_count, "error");
    if (groups.warning_count > 0) {
        if (!out.empty()) out += ", ";
        out += plural_count(groups.warning_count, "warning");
    }
    return out;
}

std::string diagnostic_location(const Diagnostic& diagnostic) {
    const PositionTrail trail = position_trail(diagnostic.at);
    std::string words;
    // The trail parts are joined with " / ". When the trail also names a path, the line becomes
    // the method (if any), the path, two spaces, then the joined words.
    for (std::size_t i = 0; i < trail.parts.size(); ++i) {
        if (i > 0) words += " / ";
        words += trail.parts[i];
    }
    // Without a path, only the joined words are returned, and these may be empty.
    if (!trail.path) return words;
    std::string out;
    if (trail.method != http::HttpMethod::None) {
        out += http::method_name(trail.method);
        out += ' ';
    }
    out += *trail.path;
    if (!words.empty()) {
        out += "  ";
        out += words;
    }
    return out;
}

void write_problems(std::string& out, const recorders::CoverageMap& map, std::uint64_t width) {
    const std::vector<Diagnostic> diagnostics = collect_diagnostics(map);
    const DiagnosticGroups groups = group_diagnostics(diagnostics);
    // The section is written only when there is at least one group. Its heading carries the
    // severity counts and a rule of `width` dashes.
    if (groups.groups.empty()) return;
    out += "\n\nSpecification problems (";
    out += severity_counts(groups);
    out += ")\n";
    out.append(width, '-');
    out += '\n';
    for (std::size_t g = 0; g < groups.groups.size(); ++g) {
        const DiagnosticGroup& group = groups.groups[g];
        if (g > 0) out += '\n';
        out += group.text.title;
        out += " - ";
        out += group.text.impact;
        out += " (";
        out += std::to_string(group.count);
        out += ")\n    ";
        out += terminal_safe(group.text.fix);
        out += '\n';
        // Each group prints its title, impact, count and fix. Then it shows at most three members,
        // each with at most three locations and an "and N more" line for the rest.
        const std::size_t shown = std::min<std::size_t>(group.members.size(), 3);
        for (std::size_t m = 0; m < shown; ++m) {
            const GroupMember& member = group.members[m];
            if (!member.subject.empty()) {
                out += "    ";
                out += terminal_safe(member.subject);
                out += '\n';
            }
            const std::size_t n = member.diagnostics.size();
            for (std::size_t d = 0; d < std::min<std::size_t>(n, 3); ++d) {
                out += "        ";
                out += terminal_safe(diagnostic_location(*member.diagnostics[d]));
                out += '\n';
            }
            if (n > 3) {
                out += "        ... and ";
                out += std::to_string(n - 3);
                out += " more\n";
            }
        }
        // Entries, as the group's own figure counts them, not the lines they would stand under.
        std::uint64_t more = group.hidden;
        // Members past the third add all their diagnostics to the count. For example, hidden 4
        // plus two such members of 2 diagnostics each prints "8 more". Extra locations of the
        // members already shown are counted on their own lines instead.
        for (std::size_t m = 3; m < group.members.size(); ++m) more += group.members[m].diagnostics.size();
        if (more != 0) {
            out += "    ... and ";
            out += std::to_string(more);
            out += " more of this kind\n";
        }
    }
}

void write_unmatched(std::string& out, const recorders::CoverageMap& map, std::uint64_t width) {
    const std::vector<UnmatchedGroup> groups = collect_unmatched_requests(map);
    // The section appears when any group exists, or when requests were dropped before matching
    // even though no group was recorded.
    if (groups.empty() && map.dropped_requests == 0) return;
    out += "\n\nUnmatched requests (not counted in coverage above)\n";
    out.append(width, '-');
    out += '\n';
    const std::size_t shown = std::min<std::size_t>(groups.size(), 10);
    std::vector<UnmatchedCells> rows;
    rows.reserve(shown);
    // The minimum widths are the header lengths. Reason starts at 0 because both reason texts are
    // longer than "Reason", but with no rows shown it needs 6 for the header itself.
    std::array<std::size_t, 5> widths{6, 4, 4, shown == 0 ? std::size_t{6} : std::size_t{0}, 5};
    for (std::size_t i = 0; i < shown; ++i) {
        const UnmatchedGroup& group = groups[i];
        UnmatchedCells cells{std::string(http::method_name(group.method)), terminal_safe(group.host),
                             terminal_safe(group.path), std::string(reason_text(group.reason)),
                             std::to_string(group.count)};
        widths[0] = std::max(widths[0], char_count(cells.method));
        widths[1] = std::max(widths[1], char_count(cells.host));
        widths[2] = std::max(widths[2], char_count(cells.path));
        widths[3] = std::max(widths[3], char_count(cells.reason));
        // A count is all digits, so its byte size equals its character count.
        widths[4] = std::max(widths[4], cells.count.size());
        rows.push_back(std::move(cells));
    }
    // The 8 is the four two-space separators, and Path gets whatever width remains. For example,
    // width 80 with Method 6, Host 20, Reason 16 and Count 5 leaves Path at most 25; if the other
    // columns exceed the width, Path can shrink to 0.
    const std::uint64_t others = widths[0] + widths[1] + widths[3] + widths[4] + 8;
    const std::uint64_t room = width > others ? width - others : 0;
    widths[2] = static_cast<std::size_t>(std::min<std::uint64_t>(widths[2], room));
    write_unmatched_row(out, {"Method", "Host", "Path", "Reason", "Count"}, widths);
    out.append(width, '-');
    out += '\n';
    for (UnmatchedCells& cells : rows) {
        // Paths are truncated only in a column at least 8 wide, leaving room for text plus "...".
        // For example, a 40-character path in a 25-wide column keeps 22 characters followed by
        // "...". In narrower columns the path simply overflows.
        if (widths[2] >= 8 && char_count(cells.path) > widths[2]) {
            cells.path = std::string(first_chars(cells.path, widths[2] - 3)) + "...";
        }
        write_unmatched_row(out, cells, widths);
    }
    // Counts the groups beyond the first ten that were listed.
    if (groups.size() > 10) {
        out += "... and ";
        out += std::to_string(groups.size() - 10);
        out += " more groups\n";
    }
    // overflow() counts requests the unmatched tracker received but did not keep as groups.
    if (map.unmatched.overflow() > 0) {
        out += "(";
        out += std::to_string(map.unmatched.overflow());
        out += " further requests not tracked)\n";
    }
    if (map.dropped_requests > 0) {
        out += "(";
        out += std::to_string(map.dropped_requests);
        out += " requests dropped before matching: unparsable URL or unknown method)\n";
    }
}

std::string_view location_kind_name(ParameterLocation location) { return location_name(location); }

void write_missing(std::string& out, const recorders::CoverageMap& map, const UnmeasuredSet& unmeasured,
                   bool skip_empty) {
    // The heading is written lazily, once, before the first operation that has a missed target.
    // When nothing is missed, the section is absent altogether.
    bool heading = false;
    for (const auto& entry : map.routes.paths) {
        for (const auto item : entry.methods) {
            if (is_unmeasured(unmeasured, entry.route, item.method)) continue;
            const model::OperationRecord& op = item.record;
            // skip_empty drops operations that no request ever hit, matching the same filter used
            // in the table.
            if (skip_empty && std::none_of(op.parameters.begin(), op.parameters.end(),
                                           [](const model::ParameterTarget& t) { return t.holder.hits > 0; })) {
                continue;
            }
            // Location kinds in the order each first occurs; at most seven.
            std::vector<std::pair<ParameterLocation, std::vector<std::string_view>>> groups;
            for (const model::ParameterTarget& target : op.parameters) {
                if (classify(target) != TargetClass::Missed) continue;
                // A request body is listed by its media type, which is its name.
                const ParameterLocation location = target.location;
                const std::string_view name = target.name;
                auto it =
                    std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == location; });
                if (it == groups.end()) {
                    groups.push_back({location, {}});
                    it = std::prev(groups.end());
                }
                it->second.push_back(name);
            }
            if (groups.empty()) continue;
            if (!heading) {
                out += "\n\nUncovered Parameters:";
                heading = true;
            }
            out += '\n';
            out += operation_label(item.method, entry.route);
            out += ':';
            for (const auto& [location, names] : groups) {
                // A group is created only together with a name pushed into it, so an empty list
                // means an internal inconsistency.
                if (names.empty()) throw deririrore::InternalError("Parameters list is never empty");
                out += "\n    ";
                out += location_kind_name(location);
                out += ": ";
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += terminal_safe(names[i]);
                }
            }
        }
    }
}

// The digit count of n: 0 and 9 give 1, 10 gives 2, and the largest uint64 gives 20.
std::size_t decimal_digits(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

std::optional<std::string> text_report_width_error(std::uint64_t width) {
    // A width at or below kMaxTextReportWidth is accepted; anything larger produces an error
    // message naming both numbers.
    if (width <= kMaxTextReportWidth) return std::nullopt;
    return "`width` must be at most " + std::to_string(kMaxTextReportWidth) + " columns, got " + std::to_string(width);
}

std::string format_count_cell(std::uint64_t n, std::uint8_t colour) { return paint_text(std::to_string(n), colour); }

std::string format_cover_cell(bool has_percent, double percent, std::uint8_t colour) {
    if (!has_percent) return paint_text("-", colour);
    char buffer[400];
    // Fixed notation with two decimals, so 87.5 becomes "87.50%". Even the largest double needs
    // about 313 characters here, which fits in the 400-byte buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    text += '%';
    return paint_text(text, colour);
}

std::string format_tenths_percent(std::optional<std::uint64_t> tenths) {
    if (!tenths) return "-";
    // Integer tenths avoid floating-point output: 875 becomes "87.5%", and 1000 becomes "100.0%".
    return std::to_string(*tenths / 10) + "." + std::to_string(*tenths % 10) + "%";
}

std::string write_text_report(const recorders::CoverageMap& map, const TextReportOptions& options) {
    // An oversized width is clamped here rather than rejected; text_report_width_error is the
    // check that reports it.
    const std::uint64_t width = std::min(options.width, kMaxTextReportWidth);
    const UnmeasuredSet unmeasured = unmeasured_operations(map);

    std::vector<Row> rows;
    Counts totals;
    for (const auto& entry : map.routes.paths) {
        for (const auto item : entry.methods) {
            if (is_unmeasured(unmeasured, entry.route, item.method)) continue;
            Counts counts;
            bool any_seen = false;
            for (const model::ParameterTarget& target : item.record.parameters) {
                switch (classify(target)) {
                    case TargetClass::Missed:
                        counts.missed += 1;
                        break;
                    case TargetClass::Partial:
                        counts.partial += 1;
                        break;
                    case TargetClass::Covered:
                        counts.covered += 1;
                        break;
                }
                // any_seen records whether any target of the operation was ever hit, and drives
                // skip_empty for this row.
                any_seen |= target.holder.hits > 0;
            }
            // Totals are added before the skip filters, so the TOTAL row still counts operations
            // whose own rows are hidden.
            totals.missed += counts.missed;
            totals.partial += counts.partial;
            totals.covered += counts.covered;
            // An operation with no targets has no missed or partial targets either, so
            // skip_covered hides it as well.
            if (options.skip_covered && counts.missed == 0 && counts.partial == 0) continue;
            if (options.skip_empty && !any_seen) continue;
            Row row = make_row(counts, options.colored);
            row.method = item.method;
            row.path = entry.route;
            rows.push_back(row);
        }
    }
    Row total_row = make_row(totals, options.colored);
    total_row.is_total = true;
    rows.push_back(total_row);

    TextTable table({{Align::Left, 0}, {Align::Right, 3}, {Align::Right, 3}, {Align::Right, 3}, {Align::Right, 3}});
    table.set_header({"Operation", "Params", "Missed", "Partial", "Cover"});
    for (const Row& row : rows) {
        table.add_row({row.is_total ? std::string("TOTAL") : operation_label(row.method, row.path),
                       std::to_string(row.counts.total()), format_count_cell(row.counts.missed, row.colour),
                       format_count_cell(row.counts.partial, row.colour),
                       format_cover_cell(row.has_percent, row.percent, row.colour)});
    }
    table.add_rule_before(0);
    // rows always ends with the total row, so rows.size() - 1 is its index and the rule sits just
    // above TOTAL.
    table.add_rule_before(rows.size() - 1);

    std::uint64_t right = 0;
    for (std::size_t c = 1; c < 5; ++c) right += table.column_width(c);
    // The first column takes what the four numeric columns leave of the width, but never less than
    // 9. For example, with numeric columns totalling 30, width 80 gives 50, while width 20 gives 9
    // and the table runs past the width.
    const std::size_t first = static_cast<std::size_t>(std::max<std::uint64_t>(width >= right ? width - right : 0, 9));
    auto fit = [&](std::string& cell) {
        // A label wider than the column is shortened first, then padded, so every first cell,
        // including the header, is exactly `first` wide.
        if (display_width(cell) > first) cell = shorten_operation_label(cell, first);
        cell = pad_right(cell, first);
    };
    fit(table.header_cells()[0]);
    for (std::size_t r = 0; r < table.row_count(); ++r) fit(table.row_cells(r)[0]);

    std::string out = table.render();
    // The sections follow the table in a fixed order: uncovered parameters (only if requested),
    // specification problems, then unmatched requests.
    if (options.show_missing) write_missing(out, map, unmeasured, options.skip_empty);
    write_problems(out, map, width);
    write_unmatched(out, map, width);
    return out;
}

std::string write_text_summary(const recorders::CoverageMap& map, bool colored) {
    const UnmeasuredSet unmeasured = unmeasured_operations(map);
    const Statistics stats = compute_statistics(map, unmeasured);
    struct SummaryRow {
        std::string_view label;
        std::uint64_t covered;
        std::uint64_t total;
        std::uint64_t partial;
    };
    std::vector<SummaryRow> rows;
    rows.push_back({"Operations", stats.operations.seen, stats.operations.total, 0});
    rows.push_back({"Parameters", stats.parameters.full, stats.parameters.total, stats.parameters.partial});
    rows.push_back({"Keywords", stats.keywords.full, stats.keywords.total, stats.keywords.partial});
    // The Examples and Response Keywords rows appear only when their totals are nonzero; every
    // other row is always shown.
    if (stats.examples.total > 0) rows.push_back({"Examples", stats.examples.seen, stats.examples.total, 0});
    rows.push_back({"Responses", stats.responses.seen, stats.responses.total, 0});
    if (stats.response_keywords.total > 0) {
        rows.push_back({"Response Keywords", stats.response_keywords.reached, stats.response_keywords.total, 0});
    }
    std::size_t digits = 0;
    // Column width comes from the largest total, which, since covered never exceeds total, also
    // fits every covered figure.
    for (const SummaryRow& row : rows) digits = std::max(digits, decimal_digits(row.total));

    std::string out;
    for (const SummaryRow& row : rows) {
        append_padded(out, row.label, 18, false);
        out += "  ";
        append_padded(out, std::to_string(row.covered), digits, true);
        out += '/';
        append_padded(out, std::to_string(row.total), digits, false);
        out += "  ";
        std::optional<std::uint64_t> tenths;
        if (row.total > 0) {
            // covered ≤ total, so covered × 1000 overflows only past 1.8e16 targets; widen anyway.
            tenths = static_cast<std::uint64_t>(static_cast<unsigned __int128>(row.covered) * 1000 / row.total);
        }
        std::string cell;
        append_padded(cell, format_tenths_percent(tenths), 6, true);
        // Colour follows the truncated figure, so 99.95% shows as 99.9 in yellow. Green needs
        // exactly 100.0.
        if (colored && tenths) {
            const double percent = static_cast<double>(*tenths) / 10.0;
            cell = paint_text(cell, percent == 100.0 ? kGreen : percent >= 80.0 ? kYellow : kRed);
        }
        out += cell;
        if (row.partial > 0) {
            out += "  (";
            out += std::to_string(row.partial);
            out += " partial)";
        }
        out += '\n';
    }
    // A saturating add: the unmatched total stops at the largest uint64 instead of wrapping
    // around.
    const auto add = [](std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    };
    std::uint64_t unmatched = add(map.unmatched.overflow(), map.dropped_requests);
    for (const UnmatchedGroup& group : collect_unmatched_requests(map)) unmatched = add(unmatched, group.count);
    // The summary counts individual diagnostics, not the groups shown in the full report.
    const std::size_t problems = collect_diagnostics(map).size();
    if (unmatched > 0 || problems > 0) {
        out += '\n';
        if (unmatched > 0) {
            append_padded(out, "Unmatched requests", 18, false);
            out += "  ";
            out += std::to_string(unmatched);
            out += " (not counted above)\n";
        }
        if (problems > 0) {
            append_padded(out, "Spec problems", 18, false);
            out += "  ";
            out += std::to_string(problems);
            out += " (see the full report)\n";
        }
    }
    // Removes the final newline, so the summary ends without one; an empty summary stays empty.
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace vantorel::reports
