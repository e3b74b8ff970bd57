/*
 * Checks the HTML coverage page by rendering it and searching the markup for exact fragments.
 * `map_of` parses an inline OpenAPI document and builds a `CoverageMap`. Tests may then change
 * records through `operation`, such as hits, response timings, errors, `shadowed_by`, unmatched
 * requests and thresholds. `page_of` renders the map at the fixed time `kNoon`, and `has` and
 * `count` test substrings. The cases cover the empty page, escaping of document text, anchor ids
 * and group order, operation panels, summary cards, inline and page-wide diagnostics, unmatched
 * requests, the size and escaping of the shared schema table, and the text helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "deririrore/value/json.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/reports/html_report.hpp"

namespace {

using deririrore::value::Value;
using vantorel::recorders::build_coverage_map;
using vantorel::recorders::CoverageMap;
using namespace vantorel::reports;

// Fixed render time passed to `write_html_report_at`, so the timestamp markup checked in
// `EmptyMap` is the same on every run.
constexpr std::int64_t kNoon = 1765454400;  // 2025-12-11 12:00:00 UTC

// `base_path` is passed through to `build_coverage_map`; `ProblemsAndUnmatched` passes "/api" and
// expects the operation to be shown and linked as `/api/pets`.
CoverageMap map_of(std::string_view text, std::optional<std::string_view> base_path = std::nullopt) {
    auto parsed = deririrore::value::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return build_coverage_map(parsed.value(), base_path, std::nullopt);
}

std::string page_of(const CoverageMap& map, HtmlReportOptions options = {}) {
    return write_html_report_at(map, options, kNoon);
}

// Restarts the search one character after each hit, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

bool has(std::string_view page, std::string_view needle) { return page.find(needle) != std::string_view::npos; }

// Returns a reference into the map, so tests can change hits, responses or errors before
// rendering; the path and method must both exist in the map.
vantorel::model::OperationRecord& operation(CoverageMap& map, std::string_view path, http::HttpMethod method) {
    vantorel::model::MethodMap* methods = map.routes.paths.find(path);
    EXPECT_NE(methods, nullptr) << path;
    return *methods->get(method);
}

// With no paths, five summary cards show "—" and "not declared", four filter counts show 0, and
// the Deprecated filter, the diagnostics section and the unmatched section are all left out.
TEST(HtmlReport, EmptyMap) {
    const std::string page = page_of(map_of(R"J({"openapi": "3.0.0", "paths": {}})J"));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
    EXPECT_EQ(
        count(page, "<span class=\"big\">—<span class=\"unit\">%</span></span><span class=\"sub\">not declared</span>"),
        5u);
    EXPECT_EQ(count(page, "<span class=\"ct\">0</span>"), 4u);
    EXPECT_FALSE(has(page, "data-filter=\"deprecated\""));
    EXPECT_TRUE(has(page, "<div class=\"operation-list\">\n</div>"));
    EXPECT_TRUE(has(page, "<div id=\"empty-state\" class=\"empty-state\" hidden>"));
    EXPECT_FALSE(has(page, "id=\"diagnostics\""));
    EXPECT_FALSE(has(page, "<details class=\"unmatched-section\""));
    EXPECT_TRUE(has(page,
                    "data-iso=\"2025-12-11T12:00:00Z\"><span class=\"rel\"></span><span class=\"abs\">2025-12-11 "
                    "12:00:00</span>"));
    EXPECT_TRUE(has(page, "<title>Vantorel Report</title>"));
}

// Document text reaches the page in the title, the heading, the tags, the path, the response
// descriptions and the operation errors. All of it must come out HTML-escaped, and backtick spans
// in errors become `<code>`. The page's own script is left as the only literal `<script>`.
TEST(HtmlReport, DocumentTextsAreEscaped) {
    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {"/x/{<b>}": {"get": {
        "tags": ["<img src=x onerror=alert(1)>"],
        "responses": {"200": {"description": "<script>alert(2)</script>"}}}}}})J");
    operation(map, "/x/{<b>}", http::HttpMethod::Get).errors.insert("bad `<i>` here");
    HtmlReportOptions options;
    options.title = "Pets <script>alert(3)</script> & co";
    const std::string page = page_of(map, options);
    EXPECT_TRUE(has(page, "<title>Pets &lt;script&gt;alert(3)&lt;/script&gt; &amp; co</title>"));
    EXPECT_TRUE(has(page, "</svg>Pets &lt;script&gt;alert(3)&lt;/script&gt; &amp; co</h1>"));
    EXPECT_FALSE(has(page, "<script>alert"));
    EXPECT_FALSE(has(page, "<img"));
    EXPECT_FALSE(has(page, "<b>}"));
    EXPECT_TRUE(
        has(page, "title=\"&lt;script&gt;alert(2)&lt;/script&gt;\">&lt;script&gt;alert(2)&lt;/script&gt;</span>"));
    EXPECT_TRUE(has(page, "<div class=\"op-errors\">bad <code>&lt;i&gt;</code> here</div>"));
    EXPECT_EQ(count(page, "<script>"), 1u);
}

// Anchor ids come from the method and the path with punctuation turned into '-', so `/users/{id}`
// and `/users/(id)` both become `op-get--users--id-`. The later one in key order gets the `-2`
// suffix.
TEST(HtmlReport, AnchorsGroupsAndOrder) {
    const std::string page = page_of(map_of(R"J({"openapi": "3.0.0", "paths": {
        "/users/{id}": {"get": {"responses": {}}},
        "/users/(id)": {"get": {"responses": {}}},
        "/api/v2/{id}/orders": {"get": {"responses": {}}},
        "/v1/{id}": {"get": {"responses": {}}},
        "/zoo": {"get": {"tags": ["  ", "Pets"], "responses": {}}, "post": {"tags": ["Store Orders!"], "responses": {}}},
        "/zzz": {"get": {"tags": ["Store-Orders"], "responses": {}}}
    }})J"));
    // Paths come in the document's key order: "/api...", "/users/(id)", "/users/{id}", "/v1...".
    EXPECT_TRUE(has(page, "class=\"accordion\" id=\"op-get--users--id-\""));
    EXPECT_TRUE(has(page, "class=\"accordion\" id=\"op-get--users--id--2\""));
    EXPECT_LT(page.find("id=\"op-get--users--id-\""), page.find("id=\"op-get--users--id--2\""));
    EXPECT_TRUE(has(page,
                    "<span class=\"operation path\" data-search=\"/users/{id}\" title=\"/users/{id}\">/users/<span "
                    "class=\"var\">{id}</span></span>"));

    // Group slugs are lowercased with punctuation and spaces turned into '-'. "Store Orders!" and
    // "Store-Orders" collide, so the second gets `store-orders-2`. Untagged operations are named
    // from a path segment ("orders", "users") or fall back to "other", which is sorted last. The
    // blank tag is skipped, so `/zoo` GET goes to Pets.
    const std::string_view order[] = {"data-group=\"orders\"",       "data-group=\"pets\"",
                                      "data-group=\"store-orders\"", "data-group=\"store-orders-2\"",
                                      "data-group=\"users\"",        "data-group=\"other\""};
    std::size_t last = 0;
    for (const auto needle : order) {
        const std::size_t at = page.find(needle);
        ASSERT_NE(at, std::string::npos) << needle;
        EXPECT_GT(at, last) << needle;
        last = at;
    }
    EXPECT_TRUE(has(page, "<span class=\"group-name\">Pets</span>"));
    // A group header shows its operation count and covered, partial and uncovered badges; a badge
    // whose count is zero also gets the `zero` class.
    EXPECT_TRUE(has(page,
                    "<span class=\"ops\">2 operations</span><span class=\"b ok zero\">0 covered</span><span "
                    "class=\"b wn zero\">0 partial</span><span class=\"b bd\">2 uncovered</span>"));
}

// The first render has no calls: every section is marked not covered, and responses show "never
// seen" (or "-" for `default`). The deprecated DELETE is flagged and counted in the Deprecated
// filter.
TEST(HtmlReport, OperationEntries) {
    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {
        "/pets/{id}": {
            "get": {"parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}}],
                    "responses": {"200": {"description": "ok"}, "404": {"description": "gone"}, "default": {"description": "d"}}},
            "delete": {"deprecated": true, "responses": {"204": {"description": "deleted"}}}
        }}})J");
    auto& get = operation(map, "/pets/{id}", http::HttpMethod::Get);
    std::string page = page_of(map);
    EXPECT_TRUE(has(page, "id=\"op-get--pets--id-\" data-covered=\"uncovered\""));
    EXPECT_TRUE(has(page, "<span class=\"op-section-meta bad\">not covered</span>"));
    EXPECT_TRUE(has(page, "<span class=\"op-item-meta bad\">no coverage data</span>"));
    EXPECT_TRUE(has(page,
                    "<span>Expected Responses</span><span class=\"op-section-meta bad\"><b>0 of 3</b> documented "
                    "received</span>"));
    EXPECT_TRUE(has(page, "<div class=\"op-resp-row client never\"><span class=\"code\">404</span>"));
    EXPECT_TRUE(has(page, "<span class=\"hits\">0</span><span class=\"avg\">never seen</span>"));
    EXPECT_TRUE(has(page, "<div class=\"op-resp-row default\"><span class=\"code\">default</span>"));
    EXPECT_TRUE(has(page, "<span class=\"avg\">-</span>"));
    EXPECT_FALSE(has(page, "<span>Examples</span>"));
    EXPECT_TRUE(has(page, "data-covered=\"uncovered\" data-deprecated=\"true\""));
    EXPECT_TRUE(
        has(page, "data-filter=\"deprecated\"><span class=\"dot\"></span>Deprecated<span class=\"ct\">1</span>"));
    EXPECT_TRUE(
        has(page, "<div class=\"stat-stack\"><span class=\"n\">1</span><span class=\"l\">parameter</span></div>"));

    // Called: measured sections, received responses with their average time, undocumented statuses.
    get.hits = 2;
    get.responses[0].hits = 2;
    // 12.5 ms over 2 hits averages 6.25 ms, which the response row shows as "6" ms.
    get.responses[0].elapsed_nanos = 12'500'000;
    // Statuses not in the document appear as undocumented rows: 418 has no reason phrase, so its
    // description is empty, while 429 shows "Too Many Requests".
    get.unexpected_responses.push_back({418, 1, 2'000'000, 1.0});
    get.unexpected_responses.push_back({429, 3, 0, 1.0});
    // A CRLF inside an error is rendered as `<br>`.
    get.errors.insert("a\r\nb");
    page = page_of(map);
    EXPECT_TRUE(
        has(page, "<span>Responses</span><span class=\"op-section-meta\"><b>1 of 3</b> documented received</span>"));
    EXPECT_TRUE(has(page, "<span class=\"hits\">2</span><span class=\"avg\">6<span class=\"unit\">ms</span></span>"));
    EXPECT_TRUE(has(page,
                    "<div class=\"op-resp-row undocumented client\"><span class=\"code\">418</span><span "
                    "class=\"desc\" title=\"\"></span>"));
    EXPECT_TRUE(has(page, "<span class=\"desc\" title=\"Too Many Requests\">Too Many Requests</span>"));
    EXPECT_TRUE(has(page, "<div class=\"op-errors\">a<br>b</div>"));
    EXPECT_TRUE(has(page, "<span class=\"dg-flag\"><svg><use href=\"#icon-diag-error\"/></svg></span>"));
    EXPECT_TRUE(
        has(page, "keywords covered</span></div><div class=\"op-item\"><span class=\"op-item-name\">id</span>"));
    EXPECT_TRUE(has(page, "<div class=\"sv-head\">"));
}

// An operation shadowed by `/{x}` is marked unmeasurable while it has no hits.
TEST(HtmlReport, ShadowedAndKeywordlessOperations) {
    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {"/a": {"get": {"responses": {}}}}})J");
    auto& op = operation(map, "/a", http::HttpMethod::Get);
    op.shadowed_by = "/{x}";
    // No request URL reaches it: it is not measured until something (an import) does.
    EXPECT_TRUE(has(page_of(map), "data-covered=\"unmeasurable\""));
    // Hits mark it covered even while `shadowed_by` is still set.
    op.hits = 1;
    EXPECT_TRUE(has(page_of(map), "data-covered=\"covered\""));
    op.shadowed_by.reset();
    const std::string page = page_of(map);
    EXPECT_TRUE(has(page, "data-covered=\"covered\""));
    // With no keywords there is no progress figure, only "—"; the bar still reads 100 and the row
    // shows the check icon, because the operation was called.
    EXPECT_TRUE(has(page, "<span class=\"progress-text\">—</span>"));
    EXPECT_TRUE(has(page, "<div class=\"stat-stack dim\"><span class=\"n\">0</span><span class=\"l\">keywords</span>"));
    EXPECT_TRUE(has(page, "style=\"--pct: 100\"><span class=\"row-status\"><svg><use href=\"#icon-check\"/>"));
}

// A card's state comes from covered versus total: 0 of 0 is neutral, 0 of n is uncovered, n of n
// is covered, and anything between is partial. The shown percent is cut to one decimal place (2/3
// gives 66.6, and 12345/67890, about 18.18, gives 18.1) and is 0 in the other states. Five-digit
// figures set `long_figures`, but 9999 does not.
TEST(HtmlReport, SummaryCards) {
    struct Case {
        std::uint64_t covered, total;
        SummaryCard::State state;
        double shown;
        bool long_figures;
    } cases[] = {
        {0, 0, SummaryCard::State::Neutral, 0, false},           {0, 5, SummaryCard::State::Uncovered, 0, false},
        {5, 5, SummaryCard::State::Covered, 0, false},           {2, 3, SummaryCard::State::Partial, 66.6, false},
        {12345, 67890, SummaryCard::State::Partial, 18.1, true}, {9999, 9999, SummaryCard::State::Covered, 0, false},
    };
    for (const auto& c : cases) {
        const SummaryCard card = build_summary_card(c.covered, c.total, "covered", "none covered");
        EXPECT_EQ(card.state, c.state) << c.covered << "/" << c.total;
        EXPECT_DOUBLE_EQ(card.shown_percent, c.shown) << c.covered << "/" << c.total;
        EXPECT_EQ(card.long_figures, c.long_figures) << c.covered << "/" << c.total;
    }

    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {
        "/a": {"get": {"responses": {}}}, "/b": {"get": {"responses": {}}}, "/c": {"get": {"responses": {}}}}})J");
    operation(map, "/a", http::HttpMethod::Get).hits = 1;
    operation(map, "/b", http::HttpMethod::Get).hits = 1;
    HtmlReportOptions options;
    // The operations card has a minimum of 80 while 2 of 3 operations are called, so it is marked
    // `t-miss`. It carries the unrounded `--pct` and `--req: 80`, and the verdict reports "1 of 2
    // thresholds missed". The keywords card, with no figure given, stays neutral and passes.
    options.thresholds.push_back({Dimension::Operations, 80.0, 200.0 / 3.0});
    options.thresholds.push_back({Dimension::Keywords, 50.0, std::nullopt});
    const std::string page = page_of(map, options);
    EXPECT_TRUE(has(page,
                    "<div class=\"mc magnitude state-partial t-miss\" style=\"--pct: 66.66666666666667; --req: "
                    "80\">"));
    EXPECT_TRUE(has(page,
                    "<span class=\"big\">66.6<span class=\"unit\">%</span></span><span class=\"sub\">2 of 3 "
                    "called</span>"));
    EXPECT_TRUE(has(page, "<span class=\"mc-min\">min 80%</span>"));
    EXPECT_TRUE(has(page,
                    "<span class=\"tv fail\"><svg class=\"tv-glyph\"><use href=\"#icon-x\"/></svg> 1 of 2 "
                    "thresholds missed</span>"));
    EXPECT_TRUE(has(page, "state-neutral t-pass\" style=\"--pct: 0; --req: 50\">"));
}

// A keyword expected only to pass that only failed is not covered, in the parameter section as in
// the operation's row: one page shows one figure for one parameter.
TEST(HtmlReport, ParameterSectionCountsCoveredAsTheRowDoes) {
    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {"/s": {"get": {
        "parameters": [{"name": "q", "in": "query", "schema": {"type": "string", "minLength": 0, "maxLength": 5}}],
        "responses": {"200": {"description": "ok"}}}}}})J");
    auto& get = operation(map, "/s", http::HttpMethod::Get);
    get.hits = 1;
    auto& holder = get.parameters[0].holder;
    holder.hits = 1;
    // Marks every keyword entry except the `/$ref` one as failed. Keywords expected only to pass
    // get no pass as well, so they stay uncovered; all others also pass and are covered. The
    // section must then show covered = counted minus pass-only.
    zavova::CoverageState& state = zavova::make_state_unique(holder);
    std::size_t counted = 0;
    std::size_t pass_only = 0;
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        auto& e = state.entries.mutable_entry(i);
        if (e.kind.tag != zavova::EntryTag::Keyword || state.entries.location(i) == "/$ref") continue;
        ++counted;
        e.failed = 1;
        if (e.kind.polarity() == zavova::Polarity::ValidOnly) {
            ++pass_only;
        } else {
            e.passed = 1;
        }
    }
    ASSERT_GE(pass_only, 1u) << "minLength 0 is expected only to pass";
    const std::string page = page_of(map);
    // For example, with 4 keywords counted, one of them pass-only, the expected figure is "<b>3 of
    // 4</b>".
    const std::string figure = "<b>" + std::to_string(counted - pass_only) + " of " + std::to_string(counted) + "</b>";
    EXPECT_TRUE(has(
        page, "<span>Query Parameters</span><span class=\"op-section-meta\">" + figure + " keywords covered</span>"));
    EXPECT_TRUE(has(page, "<span class=\"op-item-name\">q</span><span class=\"op-item-meta bad\">"));
    EXPECT_TRUE(has(page, "id=\"op-get--s\" data-covered=\"partial\""));
}

TEST(HtmlReport, ProblemsAndUnmatched) {
    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {
        "/pets": {"get": {"responses": {"2yx": {"description": "x"}}}}}})J",
                             std::string_view("/api"));
    // Requests dropped before matching are reported in a separate note, even when no unmatched
    // group exists.
    map.dropped_requests = 2;
    std::string page = page_of(map);
    EXPECT_TRUE(has(page, "<details id=\"diagnostics\" class=\"dg-collected\">"));
    EXPECT_TRUE(has(page, "<span class=\"dg-count err\">1 error</span>"));
    EXPECT_TRUE(has(page, "<details class=\"dg-kind error\" open>"));
    EXPECT_TRUE(has(page,
                    "<a class=\"at\" href=\"#op-get--api-pets\"><span class=\"m\">GET </span><span "
                    "class=\"p\">/api/pets</span>"));
    EXPECT_LT(page.find("id=\"diagnostics\""), page.find("<div class=\"operation-list\""));
    EXPECT_TRUE(has(page, "<span class=\"unmatched-title\">0 unmatched requests</span>"));
    EXPECT_TRUE(has(page,
                    "<p class=\"unmatched-note\">2 requests dropped before matching: unparsable URL or unknown "
                    "method.</p>"));

    using vantorel::recorders::UnmatchedReason;
    // Eleven unmatched groups with hits 11 down to 1 add up to 66 requests. Only 10 rows are
    // listed, and the eleventh is summed up as "... and 1 more groups"; the host is escaped in
    // each row.
    for (int i = 0; i < 11; ++i) {
        map.unmatched.record(http::HttpMethod::Get, "h<ost>", "/p/" + std::to_string(i) + "/{x}",
                             UnmatchedReason::NoMatchingPath, 11 - i, 1.0);
    }
    page = page_of(map);
    EXPECT_TRUE(has(page, "<span class=\"unmatched-title\">66 unmatched requests</span>"));
    EXPECT_EQ(count(page, "<td class=\"unmatched-host\">h&lt;ost&gt;</td>"), 10u);
    EXPECT_TRUE(has(page, "<p class=\"unmatched-note\">... and 1 more groups</p>"));
    EXPECT_TRUE(has(page, "<span title=\"/p/0/{x}\">/p/0/<span class=\"var\">{x}</span></span>"));
    EXPECT_LT(page.find("<div class=\"operation-list\""), page.find("<details class=\"unmatched-section\""));

    // Requests beyond the group cap are counted, and the note names the cap recording uses.
    map.unmatched.add_overflow(5);
    page = page_of(map);
    EXPECT_TRUE(has(page, "<p class=\"unmatched-note\">5 further requests not tracked (" +
                              std::to_string(vantorel::recorders::kMaxUnmatchedGroups) + " distinct groups max).</p>"));
}

// The parameter `q`x`, with an unusable `style`, is not measured and is listed under "Not
// measured" with its error inline. The response key `abc` gives an operation-level error shown
// before the query parameters. The measured parameter `p`, with the pattern "(", carries a
// warning-only block after its name and before its schema view.
TEST(HtmlReport, DiagnosticsBesideTheirOperation) {
    CoverageMap map = map_of(R"J({"openapi": "3.0.0", "paths": {"/s": {"get": {
        "parameters": [
            {"name": "q`x", "in": "query", "style": "bogus", "schema": {"type": "string"}},
            {"name": "p", "in": "query", "schema": {"type": "string", "pattern": "(", "minLength": 1}}
        ],
        "responses": {"abc": {"description": "x"}, "200": {"description": "ok"}}}}}})J");
    operation(map, "/s", http::HttpMethod::Get).hits = 1;
    const std::string page = page_of(map);
    // `panel` runs from this operation's entry to the end of the page, so later searches may also
    // find text after the entry; the checks rely on order within it.
    const std::size_t entry = page.find("<div class=\"accordion\" id=\"op-get--s\"");
    ASSERT_NE(entry, std::string::npos);
    const std::string_view panel = std::string_view(page).substr(entry);
    EXPECT_TRUE(has(panel, "<span class=\"dg-flag\"><svg><use href=\"#icon-diag-error\"/></svg></span>"));
    // The parameter left out and the unreadable response key are the operation's own.
    const std::size_t not_measured = panel.find("<span>Not measured</span>");
    ASSERT_NE(not_measured, std::string::npos);
    EXPECT_TRUE(has(panel,
                    "<div class=\"op-item\"><span class=\"op-item-name\">q`x</span><span class=\"op-item-meta "
                    "muted\">query</span></div><div class=\"dg-inline\"><div class=\"dg error\">"));
    EXPECT_LT(panel.find("Bad character in status code"), panel.find("<span>Query Parameters</span>"));
    // Backticks of the fixed wording become code spans; a value's text is code as it stands.
    EXPECT_TRUE(has(panel, "Use only digits and an uppercase <code>X</code> in the key"));
    EXPECT_TRUE(has(panel, "Query parameter <code>q`x</code> is not measured"));
    // The measured parameter carries its own warning, after its name and before its schema.
    const std::size_t p_item = panel.find("<span class=\"op-item-name\">p</span>");
    ASSERT_NE(p_item, std::string::npos);
    EXPECT_GT(p_item, not_measured);
    const std::size_t warning = panel.find("<div class=\"dg-inline warnonly\"><div class=\"dg warning\">", p_item);
    ASSERT_NE(warning, std::string::npos);
    EXPECT_LT(warning, panel.find("<div class=\"sv\">", p_item));
    // The page-wide section links each position to the operation.
    EXPECT_TRUE(has(page,
                    "<a class=\"at\" href=\"#op-get--s\"><span class=\"m\">GET </span><span class=\"p\">/s</span><span "
                    "class=\"q\">query</span><span class=\"q\">q`x</span></a>"));
    // The page-wide count adds up the two errors, style and response key, and the one pattern
    // warning.
    EXPECT_TRUE(has(page, "<span class=\"dg-count err\">2 errors</span><span class=\"dg-count wrn\">1 warning</span>"));
}

// N operations whose request bodies reach the same chain of M components.
std::string chain_document(int operations, int components) {
    std::string text = R"J({"openapi": "3.0.3", "paths": {)J";
    for (int i = 0; i < operations; ++i) {
        if (i > 0) text += ',';
        text +=
            "\"/items" + std::to_string(i) +
            R"J(": {"post": {"requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/C0"}}}}, "responses": {"200": {"description": "ok"}}}})J";
    }
    text += R"J(}, "components": {"schemas": {)J";
    for (int k = 0; k < components; ++k) {
        if (k > 0) text += ',';
        text += "\"C" + std::to_string(k) +
                R"J(": {"type": "object", "properties": {"name": {"type": "string", "minLength": )J" +
                std::to_string(1000 + k) + "}";
        if (k + 1 < components)
            text += R"J(, "next": {"$ref": "#/components/schemas/C)J" + std::to_string(k + 1) + "\"}";
        text += "}}";
    }
    return text + "}}}";
}

TEST(HtmlReport, ComponentsAreWrittenOncePerPage) {
    // The page grows with operations plus components: what one more operation costs does not
    // depend on how many components it reaches, nor what one more component costs on how many
    // operations reach it.
    auto size = [](int operations, int components) {
        return page_of(map_of(chain_document(operations, components))).size();
    };
    const std::size_t small = size(10, 4), more_operations = size(20, 4), more_components = size(10, 16),
                      both = size(20, 16);
    const auto per_operation_few = static_cast<double>(more_operations - small) / 10;
    const auto per_operation_many = static_cast<double>(both - more_components) / 10;
    EXPECT_LT(per_operation_many, per_operation_few * 1.05) << per_operation_few << " " << per_operation_many;
    const auto per_component_few = static_cast<double>(more_components - small) / 12;
    const auto per_component_many = static_cast<double>(both - more_operations) / 12;
    EXPECT_LT(per_component_many, per_component_few * 1.05) << per_component_few << " " << per_component_many;

    const std::string page = page_of(map_of(chain_document(20, 16)));
    // Listing texts sit in the table as JSON strings.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(count(page, "minLength\\\": " + std::to_string(1000 + k)), 1u) << k;
    EXPECT_EQ(count(page, "<div class=\"sv-lazy\" data-sv=\"[1,"), 0u);
    // All 20 operations get a lazy schema placeholder beginning with `[2,`, none begin with `[1,`,
    // and the page holds exactly one `sv-data` table.
    EXPECT_EQ(count(page, "<div class=\"sv-lazy\" data-sv=\"[2,"), 20u);
    EXPECT_EQ(count(page, "<script type=\"application/json\" id=\"sv-data\">"), 1u);
}

// The schema name and property hold script tags, quotes, a comment opener and a control character.
// The page must keep exactly one literal `<script>` (the page script), two `</script>` tags and no
// `<!--`, and the table text must contain no '<' at all.
TEST(HtmlReport, SharedTableStaysInItsElement) {
    // Names and texts from the document reach the table as JSON inside a script element: nothing
    // in them may close that element or open another.
    const std::string page = page_of(map_of(R"J({"openapi": "3.0.3", "paths": {"/a": {"post": {
        "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/%3Cscript%3E%22x%22"}}}},
        "responses": {"200": {"description": "ok"}}}}},
        "components": {"schemas": {"<script>\"x\"": {"properties": {"</script>": {"enum": ["<!--", "\u0001"]}}}}}})J"));
    EXPECT_EQ(count(page, "</script>"), 2u);
    EXPECT_EQ(count(page, "<script>"), 1u);
    EXPECT_FALSE(has(page, "<!--"));
    const std::size_t table = page.find("id=\"sv-data\">");
    ASSERT_NE(table, std::string::npos);
    // Takes the text from the table's opening tag up to its first `</script>`, which is the table
    // content when nothing inside closed it early.
    const std::string_view data = std::string_view(page).substr(table, page.find("</script>", table) - table);
    EXPECT_EQ(count(data, "<"), 0u);
    // The name is escaped for an attribute, where the page's script puts it (and in text); an
    // escape in the schema's text stays text.
    EXPECT_TRUE(has(data, R"(["&lt;script&gt;&quot;x&quot;",)")) << data;
    EXPECT_TRUE(has(data, R"(\"&lt;/script&gt;\": {)")) << data;
    EXPECT_TRUE(has(data, R"(\"\\u0001\")")) << data;
}

TEST(HtmlReport, TextHelpers) {
    struct Source {
        std::string_view location, source;
    } sources[] = {
        {"/example", "example"},
        {"/default", "example"},
        {"/properties/user/properties/name/example", "user.name.example"},
        {"/examples/1", "examples[1]"},
        {"/properties/a/examples/0", "a.examples[0]"},
        {"/components/schemas/Pet/properties/id/default", "Pet.id.default"},
        {"/items/enum", "enum"},
        {"/items/", "example"},
    };
    // Example source names drop `/properties/` and a `/components/schemas/` prefix, write
    // `/examples/N` as `examples[N]`, and join the rest with dots. A location of only `/default`,
    // or one with an empty last segment, reads "example".
    for (const auto& s : sources) EXPECT_EQ(body_example_source(s.location), s.source) << s.location;

    struct Status {
        std::string_view text, cls;
    } statuses[] = {{"200", "success"},  {" 404 ", "client"}, {"DeFault", "default"}, {"1XX", "info"},
                    {"3XX", "redirect"}, {"500", "server"},   {"6XX", "default"},     {"", "default"}};
    // Response classes ignore surrounding spaces and the case of `default`, and are taken from the
    // first digit from 1 to 5; any other text, including the empty string, is "default".
    for (const auto& s : statuses) EXPECT_EQ(response_class(s.text), s.cls) << s.text;
    EXPECT_EQ(reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(reason_phrase(418), "");

    struct Group {
        std::vector<std::string> tags;
        std::string_view path, name;
    } groups[] = {
        {{"  ", "Pets"}, "/x", "Pets"}, {{}, "/api/v2/{id}/orders", "orders"}, {{}, "/v1/{id}", "other"},
        {{}, "/API/V3/Users", "users"}, {{" \xC2\xA0"}, "", "other"},
    };
    // The first tag that is not blank names the group, where blank includes a no-break space. With
    // no tags, a path segment is used, lowercased and skipping version and parameter segments.
    // Otherwise the name is "other".
    for (const auto& g : groups) EXPECT_EQ(operation_group_name(g.tags, g.path), g.name) << g.path;
}

}  // namespace
