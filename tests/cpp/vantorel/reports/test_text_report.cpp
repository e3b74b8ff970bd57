/*
 * Tests the plain-text coverage report and its short summary. Each test builds a CoverageMap from
 * inline paths JSON through report_fixtures::map_of and marks targets as covered or half covered.
 * Some tests also feed recorded requests in through record_interaction. The output of
 * write_text_report or write_text_summary is then checked against exact golden text or key
 * substrings. The tests pin the cell formatters, the column widths, the colour thresholds, the
 * skip options, how document text is escaped, the capped list of specification problems, the
 * unmatched-requests section and the width cap. All state lives in the map that each test builds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "deririrore/value/json.hpp"
#include "http/interaction.hpp"
#include "report_fixtures.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/record.hpp"
#include "vantorel/reports/text_report.hpp"
#include "vantorel/reports/text_table.hpp"
#include "zavova/coverage_state.hpp"

namespace {

using http::HttpMethod;
using report_fixtures::cover;
using report_fixtures::map_of;
using report_fixtures::operation;
using vantorel::model::OperationRecord;
using vantorel::recorders::CoverageMap;
using vantorel::reports::TextReportOptions;
using vantorel::reports::write_text_report;
using vantorel::reports::write_text_summary;

// Reached, with one keyword that passed but never failed.
void half_cover(vantorel::model::ParameterTarget& target) {
    // Builds a coverage state by hand. The root subschema entry and a /type keyword entry each get
    // passed = 1 and no failures, while both expect Polarity::Both. hits = 1 marks the target as
    // reached, so the target counts as partial rather than covered or missed.
    auto state = std::make_shared<zavova::CoverageState>();
    state->entries.set("", zavova::EntryKind::subschema(zavova::Polarity::Both));
    state->entries.mutable_find("")->passed = 1;
    state->entries.set("/type", zavova::EntryKind::keyword(zavova::Polarity::Both));
    state->entries.mutable_find("/type")->passed = 1;
    target.holder.hits = 1;
    target.holder.state = std::move(state);
}

// Emits count comma-separated query parameters named q0, q1 and so on, each with a string schema.
// A count of 0 yields an empty string, so the operation has an empty parameters array.
std::string query_parameters(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        // For i = 2 this appends {"name": "q2", "in": "query", ...}. The raw strings are split
        // around the index so that the digits land inside the name.
        out += R"({"name": "q)" + std::to_string(i) + R"(", "in": "query", "schema": {"type": "string"}})";
    }
    return out;
}

// Returns one "path": {"get": ...} member with a single 200 response. Callers join several members
// with commas before handing them to map_of.
std::string get_with_query(std::string_view path, int parameters) {
    return "\"" + std::string(path) + R"(": {"get": {"parameters": [)" + query_parameters(parameters) +
           R"(], "responses": {"200": {"description": "ok"}}}})";
}

// ASSERT_TRUE inside a void helper returns only from this helper. A URL that the request builder
// rejects is reported, and nothing is recorded, but the test goes on.
void record_get(CoverageMap& map, const std::string& url) {
    auto request = http::build_request_record(HttpMethod::Get, url, std::nullopt, {});
    ASSERT_TRUE(request.has_value()) << url;
    http::Interaction interaction{std::move(request).value(), std::nullopt, 1.0};
    vantorel::recorders::record_interaction(map, interaction);
}

// Right-pads with spaces to width. Text that is already longer is kept whole, because the size
// never drops below text.size().
std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    out.resize(std::max(width, text.size()), ' ');
    return out;
}

TEST(CellFormats, RoundExactlyAndPaintOnlyWithAColour) {
    using vantorel::reports::format_count_cell;
    using vantorel::reports::format_cover_cell;
    using vantorel::reports::format_tenths_percent;
    // 200/3 is 66.666…, which rounds to 66.67 at two places. Colour 0 adds no escape codes, while
    // 32 wraps the cell in that SGR code and a reset.
    EXPECT_EQ(format_cover_cell(true, 200.0 / 3.0, 0), "66.67%");
    EXPECT_EQ(format_cover_cell(true, 100.0, 32), "\x1b[32m100.00%\x1b[0m");
    // A false first argument means there is nothing to measure, and it prints the dash used for
    // such cells.
    EXPECT_EQ(format_cover_cell(false, 0, 0), "-");
    // 0.125 is exact in binary: a true tie goes to the even digit; 0.135 is slightly above.
    EXPECT_EQ(format_cover_cell(true, 0.125, 0), "0.12%");
    EXPECT_EQ(format_cover_cell(true, 0.135, 0), "0.14%");
    EXPECT_EQ(format_count_cell(0, 31), "\x1b[31m0\x1b[0m");
    // The argument is in tenths of a percent: 833 prints as 83.3%, and an empty optional prints
    // the dash.
    EXPECT_EQ(format_tenths_percent(833), "83.3%");
    EXPECT_EQ(format_tenths_percent(0), "0.0%");
    EXPECT_EQ(format_tenths_percent(std::nullopt), "-");
}

// Two GET operations with three parameters in all, and none covered. Every row therefore shows
// 0.00%, and show_missing appends the list of uncovered parameters.
TEST(TextReport, GoldenReportShortensLongOperationsToTheFirstColumn) {
    CoverageMap map = map_of(
        R"("/api/v1/organizations/{org}/members/{member}/roles": {"get": {"parameters": [
                {"name": "org", "in": "path", "required": true, "schema": {"type": "string"}},
                {"name": "member", "in": "path", "required": true, "schema": {"type": "string"}}],
              "responses": {"200": {"description": "ok"}}}},
          "/pets": {"get": {"parameters": [{"name": "limit", "in": "query", "schema": {"type": "integer"}}],
                            "responses": {"200": {"description": "ok"}}}})");
    // The four number columns take 36 columns, which leaves exactly 30 for the operation.
    const std::string text = write_text_report(map, {.width = 66, .show_missing = true, .colored = false});
    // A full-width rule sits under the header and another above the total.
    const std::string rule(66, '-');
    // The long operation is cut to exactly 30 characters: "GET " (4) + ".../" (4) + "members/" (8)
    // + "{member}/" (9) + "roles" (5). The Uncovered Parameters list still shows the full name,
    // grouped by location.
    const std::string expected = pad("Operation", 30) + "   Params   Missed   Partial   Cover\n" + rule + "\n" +
                                 "GET .../members/{member}/roles        2        2         0   0.00%\n" +
                                 pad("GET /pets", 30) + "        1        1         0   0.00%\n" + rule + "\n" +
                                 pad("TOTAL", 30) + "        3        3         0   0.00%" +
                                 "\n\nUncovered Parameters:"
                                 "\nGET /api/v1/organizations/{org}/members/{member}/roles:\n    path: org, member"
                                 "\nGET /pets:\n    query: limit";
    EXPECT_EQ(text, expected);
}

// With width 0 the operation column shrinks to its 9-character heading, so the rule is 9 + 36 = 45
// long. A total with no parameters prints a dash and gets no colour, even though colour is on by
// default.
TEST(TextReport, EmptyMapHasOneRuleAndAnUnpaintedTotal) {
    CoverageMap map = map_of("");
    EXPECT_EQ(write_text_report(map, {.width = 0}), "Operation   Params   Missed   Partial   Cover\n" +
                                                        std::string(45, '-') +
                                                        "\nTOTAL            0        0         0       -");
}

// The coverage per operation is: /all 1 of 1, /four 4 of 5, /none 0 of 1, /bare with no
// parameters, and /half with its only parameter partial.
TEST(TextReport, RowsArePaintedByTheirPercentage) {
    CoverageMap map =
        map_of(get_with_query("/all", 1) + "," + get_with_query("/four", 5) + "," + get_with_query("/none", 1) + "," +
               get_with_query("/bare", 0) + "," + get_with_query("/half", 1));
    cover(operation(map, "/all").parameters[0]);
    for (int i = 0; i < 4; ++i) cover(operation(map, "/four").parameters[i]);
    half_cover(operation(map, "/half").parameters[0]);
    const std::string text = write_text_report(map, {.width = 80});
    // Returns the line that starts at the first match of start, up to the next newline. A prefix
    // that is not found fails through EXPECT_NE.
    const auto line_of = [&](std::string_view start) {
        const std::size_t at = text.find(start);
        EXPECT_NE(at, std::string::npos) << start;
        return text.substr(at, text.find('\n', at) - at);
    };
    const std::string green = "\x1b[32m";
    const std::string yellow = "\x1b[33m";
    const std::string red = "\x1b[31m";
    const std::string reset = "\x1b[0m";
    // A fully covered row paints both its Missed count 0 and its 100.00% green.
    EXPECT_NE(line_of("GET /all ").find(green + "0" + reset), std::string::npos);
    EXPECT_NE(line_of("GET /all ").find(green + "100.00%" + reset), std::string::npos);
    // 4 of 5 is 80.00%, and that row's Missed count of 1 is painted yellow.
    EXPECT_NE(line_of("GET /four ").find(yellow + "1" + reset), std::string::npos);
    EXPECT_NE(line_of("GET /four ").find(yellow + "80.00%" + reset), std::string::npos);
    EXPECT_NE(line_of("GET /none ").find(red + "0.00%" + reset), std::string::npos);
    EXPECT_NE(line_of("GET /half ").find(red + "1" + reset), std::string::npos);  // partial
    // A row with no parameters carries no escape codes at all and prints a dash for its cover.
    EXPECT_EQ(line_of("GET /bare ").find('\x1b'), std::string::npos);
    EXPECT_NE(line_of("GET /bare ").find("   -"), std::string::npos);
    // 5 of 8 targets covered in all.
    EXPECT_NE(line_of("TOTAL").find(red + "62.50%" + reset), std::string::npos);
    // Every line of the table is exactly as wide as asked, colour codes aside.
    std::size_t start = 0;
    // There are nine lines: header, rule, five rows, rule and total. display_width skips the
    // escape codes, so painted cells still add up to 80 columns.
    for (int i = 0; i < 9; ++i) {
        const std::size_t end = text.find('\n', start);
        EXPECT_EQ(vantorel::reports::display_width(text.substr(start, end - start)), 80u) << i;
        start = end + 1;
    }
}

// Coverage here is /covered 1 of 1, /missed 0 of 1, and /bare with no parameters. Per the table
// below, skip_covered hides /covered and /bare, and skip_empty hides /missed and /bare.
TEST(TextReport, SkipOptionsHideRowsButNeverChangeTheTotal) {
    CoverageMap map =
        map_of(get_with_query("/covered", 1) + "," + get_with_query("/missed", 1) + "," + get_with_query("/bare", 0));
    cover(operation(map, "/covered").parameters[0]);
    // Each case pairs a set of options with whether each of the three rows should appear.
    const struct {
        TextReportOptions options;
        bool covered, missed, bare;
    } cases[] = {
        {{.width = 80, .colored = false}, true, true, true},
        {{.width = 80, .colored = false, .skip_covered = true}, false, true, false},
        {{.width = 80, .colored = false, .skip_empty = true}, true, false, false},
    };
    for (const auto& c : cases) {
        const std::string text = write_text_report(map, c.options);
        EXPECT_EQ(text.find("GET /covered") != std::string::npos, c.covered) << text;
        EXPECT_EQ(text.find("GET /missed") != std::string::npos, c.missed) << text;
        EXPECT_EQ(text.find("GET /bare") != std::string::npos, c.bare) << text;
        const std::string total = text.substr(text.find("TOTAL"));
        // Whatever is hidden, the total stays 2 parameters, 1 missed, 0 partial and 50.00%.
        EXPECT_NE(total.find("        2        1         0"), std::string::npos) << text;
        EXPECT_NE(total.find("50.00%"), std::string::npos) << text;
    }
}

// The path template and the parameter name carry escape and bell control characters. With colour
// off, neither byte may reach the output, and the parameter name shows its escape byte as the four
// printable characters \x1b.
TEST(TextReport, DocumentTextsCannotSendEscapeSequences) {
    CoverageMap map = map_of(R"("/a\u001b]0;owned\u0007/{id}": {"get": {"parameters": [
        {"name": "x\u001b[2J", "in": "query", "schema": {"type": "string"}}],
        "responses": {"200": {"description": "ok"}}}})");
    // No template matches this URL, so the escape byte in its path reaches the unmatched-requests
    // table instead.
    record_get(map, "http://h/\x1b[31mred");
    const std::string text = write_text_report(map, {.width = 120, .show_missing = true, .colored = false});
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_NE(text.find("x\\x1b[2J"), std::string::npos) << text;
}

// 53 operations each reference their own components parameter, and each one yields a specification
// error of the same kind.
TEST(TextReport, SpecificationProblemsAreGroupedAndCapped) {
    std::string paths;
    for (int i = 0; i < 53; ++i) {
        if (i > 0) paths += ",";
        paths += "\"/p" + std::to_string(i) + R"(": {"get": {"parameters": [{"$ref": "#/components/parameters/m)" +
                 std::to_string(i) + R"("}], "responses": {"200": {"description": "ok"}}}})";
    }
    CoverageMap map = map_of(paths);
    const std::string text = write_text_report(map, {.width = 40, .colored = false});
    // The heading counts all 53 errors and is followed by a rule at the report width of 40.
    const std::size_t heading = text.find("\n\nSpecification problems (53 errors)\n" + std::string(40, '-') + "\n");
    ASSERT_NE(heading, std::string::npos) << text;
    EXPECT_NE(text.find(" (53)\n    "), std::string::npos) << text;
    EXPECT_NE(text.find("\n        GET /p0\n"), std::string::npos) << text;
    // The group shows its count (53), then lists 3 operations, GET /p0 among them, and sums up the
    // other 50 in one line.
    EXPECT_NE(text.find("\n    ... and 50 more of this kind\n"), std::string::npos) << text;
    // A report with a trailing section ends in a newline, whereas a table alone does not, as the
    // empty-map test shows.
    EXPECT_EQ(text.back(), '\n');
}

// Group i gets i + 1 requests to its own unknown path, so there are 11 groups with counts 1 to 11.
// Ten groups are listed and the eleventh is summed up in one line.
TEST(TextReport, UnmatchedRequestsTable) {
    CoverageMap map = map_of(get_with_query("/known", 0));
    for (int i = 0; i < 11; ++i) {
        for (int n = 0; n <= i; ++n)
            record_get(map, "http://api.test/unknown/" + std::to_string(i) + "/" + std::string(30, 'x'));
    }
    // Requests dropped before matching are counted on the map directly and reported in a note
    // after the table.
    map.dropped_requests = 2;
    const std::string text = write_text_report(map, {.width = 70, .colored = false});
    const std::size_t start = text.find("\n\nUnmatched requests (not counted in coverage above)\n");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string section = text.substr(start);
    // Method 6 + Host 8 + Reason 16 + Count 5 + 8 gaps leave 27 columns for the path: long paths are cut.
    EXPECT_NE(section.find("\nMethod  Host      Path                         Reason            Count\n"),
              std::string::npos)
        << section;
    // The 42-character path "/unknown/10/" plus 30 x's is cut to 24 characters followed by "...",
    // which fills the 27-column path cell exactly.
    EXPECT_NE(section.find("\nGET     api.test  /unknown/10/xxxxxxxxxxxx...  no matching path     11\n"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("\n... and 1 more groups\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\n(2 requests dropped before matching: unparsable URL or unknown method)\n"),
              std::string::npos)
        << section;
}

// Even an empty map gets the unmatched section when a request was dropped.
TEST(TextReport, OnlyDroppedRequestsStillGiveTheSection) {
    CoverageMap map = map_of("");
    map.dropped_requests = 1;
    const std::string text = write_text_report(map, {.width = 10, .colored = false});
    const std::string rule(10, '-');
    // At width 10 the columns keep their heading widths, so the header line runs to 33 characters
    // while both rules stay 10 long.
    EXPECT_TRUE(text.ends_with("\n\nUnmatched requests (not counted in coverage above)\n" + rule +
                               "\nMethod  Host  Path  Reason  Count\n" + rule +
                               "\n(1 requests dropped before matching: unparsable URL or unknown method)\n"))
        << text;
}

TEST(TextReport, AbsurdWidthIsCappedNotAllocated) {
    CoverageMap map = map_of(get_with_query("/a", 0));
    map.dropped_requests = 1;
    // The requested width is capped at kMaxTextReportWidth, so no rule 2^62 characters long is
    // built.
    const std::string text = write_text_report(map, {.width = std::uint64_t{1} << 62, .colored = false});
    EXPECT_EQ(vantorel::reports::text_report_width_error(std::uint64_t{1} << 62),
              "`width` must be at most 65535 columns, got 4611686018427387904");
    // 65535 is the largest width that is accepted, and the check returns an empty optional for it.
    EXPECT_FALSE(vantorel::reports::text_report_width_error(65535));
    // Header, two rows and four rules at most that wide.
    EXPECT_LT(text.size(), 8 * vantorel::reports::kMaxTextReportWidth);
}

// Builds total parameterless GET operations named /o0, /o1 and so on, as one paths object.
std::string operations_map(int total) {
    std::string paths;
    for (int i = 0; i < total; ++i) {
        if (i > 0) paths += ",";
        paths += get_with_query("/o" + std::to_string(i), 0);
    }
    return paths;
}

// 5 of 5 is green and exactly 80.0% is yellow. 167/209 is 79.904%, which shows as 79.9 and is
// painted red. The percentage is right-aligned to six characters, as in " 80.0%".
TEST(TextSummary, ColoursAtOneHundredEightyAndBelow) {
    const struct {
        int total;
        int hit;
        std::string_view cell;
    } cases[] = {
        {5, 5, "\x1b[32m100.0%\x1b[0m"},
        {5, 4, "\x1b[33m 80.0%\x1b[0m"},
        {209, 167, "\x1b[31m 79.9%\x1b[0m"},  // 167/209 is 79.904%
    };
    for (const auto& c : cases) {
        CoverageMap map = map_of(operations_map(c.total));
        int hit = 0;
        // Marks the first c.hit operations as hit, walking every path and then every method under
        // it.
        for (auto& entry : map.routes.paths) {
            for (auto item : entry.methods) {
                if (hit < c.hit) item.record.hits = 1;
                ++hit;
            }
        }
        // The flag turns colour on. The first line carries the Operations row, and the summary has
        // no trailing newline.
        const std::string summary = write_text_summary(map, true);
        const std::string first = summary.substr(0, summary.find('\n'));
        EXPECT_TRUE(first.starts_with("Operations        ")) << first;
        EXPECT_TRUE(first.ends_with(std::string(c.cell))) << first;
        EXPECT_FALSE(summary.ends_with("\n"));
    }
}

TEST(TextSummary, FourRowsWithoutExamplesAndTrailingBlock) {
    CoverageMap map = map_of(get_with_query("/a", 2));
    cover(operation(map, "/a").parameters[0]);
    operation(map, "/a").hits = 1;
    // With colour off the four rows are plain text. One operation was hit and one of its two
    // parameters is covered, which gives 1/1 and 1/2. Nothing here hits a keyword or a response.
    EXPECT_EQ(write_text_summary(map, false),
              "Operations          1/1  100.0%\n"
              "Parameters          1/2   50.0%\n"
              "Keywords            0/1    0.0%\n"
              "Responses           0/1    0.0%");
    // Dropped requests append a blank line and a count line after the Responses row.
    map.dropped_requests = 3;
    EXPECT_TRUE(write_text_summary(map, false).ends_with("0.0%\n\nUnmatched requests  3 (not counted above)"));
}

}  // namespace
