/*
 * Tests how coverage statistics are computed from a coverage map. Each test first builds a map
 * from an OpenAPI paths fragment with map_of. It then either records HTTP interactions through
 * record or replaces a schema holder's entries through set_entries. Finally it calls statistics_of
 * and checks the per-dimension counts and timelines. Statistics reflect the map at the moment they
 * are computed, so every mutation must happen before that call. The last two tests call
 * normalise_timeline, check_thresholds and coverage_percent directly on hand-built values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deririrore/value/json.hpp"
#include "report_fixtures.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/record.hpp"
#include "vantorel/reports/statistics.hpp"
#include "zavova/coverage_state.hpp"

namespace {

using http::HttpMethod;
using report_fixtures::map_of;
using report_fixtures::operation;
using vantorel::model::OperationRecord;
using vantorel::recorders::CoverageMap;
using vantorel::reports::Dimension;
using vantorel::reports::Statistics;
using vantorel::reports::Thresholds;
using vantorel::reports::Timeline;
using vantorel::reports::TimelinePoint;
using zavova::EntryKind;
using zavova::Polarity;

// When a status is given, the interaction gets a JSON response with a fixed elapsed of 0.25, so a
// test expects elapsed_total to be 0.25 times the number of answered requests. Without a status,
// the interaction is recorded with no response. ASSERT_TRUE in a void helper only returns from the
// helper, so a URL that fails to build leaves the calling test running.
void record(CoverageMap& map, HttpMethod method, const std::string& url, std::optional<std::uint16_t> status,
            double time, std::optional<std::string> body = std::nullopt) {
    auto request = http::build_request_record(method, url, std::nullopt, {});
    ASSERT_TRUE(request.has_value()) << url;
    // The time given here is the one that appears on the operations and responses timelines, as
    // the traffic test's expected points at 50 and 60 show.
    http::Interaction interaction{std::move(request).value(), std::nullopt, time};
    if (status) {
        http::ResponseRecord response;
        response.status = *status;
        response.elapsed = 0.25f;
        response.body = std::move(body);
        response.headers.insert("Content-Type", "application/json");
        interaction.response = std::move(response);
    }
    vantorel::recorders::record_interaction(map, interaction);
}

// Uses the map's own unmeasured operations, so operations on unroutable templates that were never
// hit are excluded. The unroutable-template test calls compute_statistics itself to control that
// set.
Statistics statistics_of(const CoverageMap& map) {
    return vantorel::reports::compute_statistics(map, vantorel::reports::unmeasured_operations(map));
}

// One entry to install into a holder, with its pass and fail counts and the time each side was
// first seen. Zero counts mean that side was never seen.
struct Entry {
    std::string location;
    EntryKind kind;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    double first_passed = 0;
    double first_failed = 0;
};

// Replaces a holder's state with one holding exactly these entries.
void set_entries(zavova::CoverageHolder& holder, const std::vector<Entry>& entries) {
    // A fresh state discards whatever entries the map built for this holder, so only the listed
    // entries are graded. The entry is set first so that mutable_find is sure to find it before
    // its counts are written.
    auto state = std::make_shared<zavova::CoverageState>();
    for (const Entry& e : entries) {
        state->entries.set(e.location, e.kind);
        zavova::KeywordEntry& k = *state->entries.mutable_find(e.location);
        k.passed = e.passed;
        k.failed = e.failed;
        k.first_passed = e.first_passed;
        k.first_failed = e.first_failed;
    }
    holder.state = std::move(state);
}

// Has exactly one parameter, q, and one JSON 200 response, so parameters.at(0) and responses.at(0)
// in later tests always mean those two.
constexpr std::string_view kQueryOperation =
    R"("/items": {"get": {"parameters": [{"name": "q", "in": "query", "schema": {"type": "string"}}],
                          "responses": {"200": {"description": "ok", "content": {"application/json":
                              {"schema": {"type": "object"}}}}}}})";

// kRoot marks a parameter's root subschema when placed at the empty location. The other three are
// keywords that expect both outcomes, only passing or only failing.
const EntryKind kRoot = EntryKind::subschema(Polarity::Both);
const EntryKind kBoth = EntryKind::keyword(Polarity::Both);
const EntryKind kValidOnly = EntryKind::keyword(Polarity::ValidOnly);
const EntryKind kInvalidOnly = EntryKind::keyword(Polarity::InvalidOnly);

// With nothing to count, a 100 percent threshold on any dimension reports no failure, so a
// dimension without items cannot fail.
TEST(Statistics, EmptyMapCountsNothing) {
    CoverageMap map = map_of("");
    const Statistics stats = statistics_of(map);
    EXPECT_EQ(stats.operations.total, 0u);
    EXPECT_EQ(stats.parameters.total, 0u);
    EXPECT_EQ(stats.keywords.total, 0u);
    EXPECT_EQ(stats.examples.total, 0u);
    EXPECT_EQ(stats.responses.total, 0u);
    EXPECT_EQ(stats.responses.elapsed_total, 0.0f);
    EXPECT_EQ(stats.response_keywords.total, 0u);
    EXPECT_TRUE(stats.operations.timeline.empty() && stats.parameters.timeline.empty() &&
                stats.keywords.timeline.empty() && stats.examples.timeline.empty() && stats.responses.timeline.empty());
    for (std::size_t i = 0; i < vantorel::reports::kDimensionCount; ++i) {
        Thresholds thresholds{};
        thresholds[i] = 100.0;
        EXPECT_TRUE(vantorel::reports::check_thresholds(stats, thresholds).empty()) << i;
    }
}

// There are three operations: GET and DELETE on /pets/{id}, and GET on /owners. Five responses are
// declared across them.
TEST(Statistics, RecordedTrafficCountsOperationsResponsesAndParameters) {
    CoverageMap map = map_of(
        R"("/pets/{id}": {"get": {"parameters": [
                {"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": 1}},
                {"name": "limit", "in": "query", "schema": {"type": "integer"}}],
              "responses": {"200": {"description": "ok"}, "404": {"description": "missing"},
                            "default": {"description": "other"}}},
            "delete": {"responses": {"204": {"description": "gone"}}}},
          "/owners": {"get": {"responses": {"200": {"description": "ok"}}}})");
    const Statistics before = statistics_of(map);
    EXPECT_EQ(before.operations.total, 3u);
    EXPECT_EQ(before.operations.seen, 0u);
    EXPECT_EQ(before.parameters.total, 3u);  // DELETE measures its undeclared `id` too
    EXPECT_EQ(before.parameters.positive + before.parameters.negative + before.parameters.full, 0u);
    EXPECT_EQ(before.responses.total, 5u);  // 200, 404 and default of GET, 204, 200

    // Both GETs on /pets/{id} hit one operation, so two operations are seen, both first at 50. The
    // 500 reaches the GET's default response, so responses are first seen as 200 and 200 at 50 and
    // default at 60. The elapsed total is 3 × 0.25 = 0.75.
    record(map, HttpMethod::Get, "http://h/pets/3", 200, 50.0);
    record(map, HttpMethod::Get, "http://h/pets/0", 500, 60.0);  // fails minimum, reaches default
    record(map, HttpMethod::Get, "http://h/owners", 200, 50.0);
    const Statistics after = statistics_of(map);
    EXPECT_EQ(after.operations.seen, 2u);
    EXPECT_EQ(after.operations.timeline, (Timeline{{50.0, 2}}));
    EXPECT_EQ(after.responses.seen, 3u);
    EXPECT_EQ(after.responses.timeline, (Timeline{{50.0, 2}, {60.0, 1}}));
    EXPECT_FLOAT_EQ(after.responses.elapsed_total, 0.75f);
    // `id` passed and failed; `limit` was never sent.
    EXPECT_EQ(after.parameters.positive, 1u);
    EXPECT_EQ(after.parameters.negative, 1u);
    // Only `id` is graded, so exactly one parameter is either full or partial.
    EXPECT_EQ(after.parameters.full + after.parameters.partial, 1u);
    EXPECT_GT(after.keywords.total, 0u);
    EXPECT_GE(after.keywords.positive, 1u);
}

// Positive counts entries that passed at least once and negative those that failed at least once.
// Full means every side the polarity expects was seen; partial means something was seen but not
// everything expected. The timeline point is at the later first time among the expected sides, so
// passes at 5 and fails at 7 give {7, 1}. Root `/$ref`, list items, subschemas and unmeasured
// entries are left out of the total.
TEST(Statistics, KeywordEntriesByPolarityLocationAndKind) {
    struct Case {
        std::string_view name;
        std::vector<Entry> entries;
        std::uint64_t total, positive, negative, partial, full;
        Timeline timeline;
    };
    // The NaN goes in as the first-passed time, so only the failing side's time of 4 is plotted.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"both sides seen", {{"/type", kBoth, 1, 1, 5, 7}}, 1, 1, 1, 0, 1, {{7, 1}}},
        {"only passing, both expected", {{"/type", kBoth, 1, 0, 5}}, 1, 1, 0, 1, 0, {}},
        {"only passing, passing expected", {{"/type", kValidOnly, 2, 0, 5}}, 1, 1, 0, 0, 1, {{5, 1}}},
        {"only failing, failing expected", {{"/not", kInvalidOnly, 0, 3, 0, 9}}, 1, 0, 1, 0, 1, {{9, 1}}},
        {"only failing, passing expected", {{"/type", kValidOnly, 0, 3, 0, 9}}, 1, 0, 1, 1, 0, {}},
        {"never seen", {{"/type", kBoth}}, 1, 0, 0, 0, 0, {}},
        {"root $ref skipped", {{"/$ref", kBoth, 1, 1, 5, 7}}, 0, 0, 0, 0, 0, {}},
        {"deeper $ref counted", {{"/properties/a/$ref", kBoth, 1, 1, 5, 7}}, 1, 1, 1, 0, 1, {{7, 1}}},
        {"NaN time ignored", {{"/type", kBoth, 1, 1, nan, 4}}, 1, 1, 1, 0, 1, {{4, 1}}},
        {"list items, subschemas and unmeasured not keywords",
         {{"/enum/0", EntryKind::list_item(Polarity::Both), 1, 1},
          {"/items", EntryKind::subschema(Polarity::Both), 1, 1},
          {"/pattern", EntryKind::unmeasured(zavova::UnmeasuredReason::InvalidPattern), 1, 1}},
         0,
         0,
         0,
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverageMap map = map_of(kQueryOperation);
        // Keyword statistics are read from parameter holders, so the entries go on q's holder.
        set_entries(operation(map, "/items").parameters.at(0).holder, c.entries);
        const Statistics stats = statistics_of(map);
        EXPECT_EQ(stats.keywords.total, c.total);
        EXPECT_EQ(stats.keywords.positive, c.positive);
        EXPECT_EQ(stats.keywords.negative, c.negative);
        EXPECT_EQ(stats.keywords.partial, c.partial);
        EXPECT_EQ(stats.keywords.full, c.full);
        EXPECT_EQ(stats.keywords.timeline, c.timeline);
    }
}

// A parameter is graded from its root entry at the empty location. With no keywords, a passed root
// makes it full. With keywords, it follows their grade, so one partial keyword makes the parameter
// partial. Example entries do not count against full, and a subschema root below the empty
// location does not grade the parameter.
TEST(Statistics, ParameterGradesFromRootAndKeywords) {
    struct Case {
        std::string_view name;
        std::vector<Entry> entries;
        double covered_at;
        std::uint64_t positive, negative, partial, full;
        Timeline timeline;
    };
    const Case cases[] = {
        {"no keywords, root never seen", {{"", kRoot}}, 0, 0, 0, 0, 0, {}},
        {"no keywords, root passed", {{"", kRoot, 1, 0, 3}}, 3, 1, 0, 0, 1, {{3, 1}}},
        {"no root entry at all", {}, 0, 0, 0, 0, 0, {}},
        {"keyword partial", {{"", kRoot, 2, 0, 3}, {"/minimum", kBoth, 2, 0, 3}}, 0, 1, 0, 1, 0, {}},
        {"keyword full, root both",
         {{"", kRoot, 2, 1, 3, 4}, {"/minimum", kBoth, 2, 1, 3, 4}},
         4,
         1,
         1,
         0,
         1,
         {{4, 1}}},
        {"examples do not hold back full",
         {{"", kRoot, 1, 0, 3}, {"/examples/0", EntryKind::example()}},
         3,
         1,
         0,
         0,
         1,
         {{3, 1}}},
        {"inner subschema is no root", {{"/items", kRoot, 1, 1, 3, 3}}, 0, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverageMap map = map_of(kQueryOperation);
        auto& holder = operation(map, "/items").parameters.at(0).holder;
        set_entries(holder, c.entries);
        // In each full case, the expected timeline point equals covered_at rather than an entry
        // time.
        holder.covered_at = c.covered_at;
        const Statistics stats = statistics_of(map);
        // The total stays 1 in every case, even without a root entry, so grading only moves q
        // between the grade counters.
        EXPECT_EQ(stats.parameters.total, 1u);
        EXPECT_EQ(stats.parameters.positive, c.positive);
        EXPECT_EQ(stats.parameters.negative, c.negative);
        EXPECT_EQ(stats.parameters.partial, c.partial);
        EXPECT_EQ(stats.parameters.full, c.full);
        EXPECT_EQ(stats.parameters.timeline, c.timeline);
    }
}

// Examples count as seen once passed. Response keywords count as reached when passed or failed,
// and as violated when failed.
TEST(Statistics, ExamplesAndResponseKeywords) {
    CoverageMap map = map_of(kQueryOperation);
    OperationRecord& op = operation(map, "/items");
    set_entries(op.parameters.at(0).holder, {{"/examples/0", EntryKind::example(), 1, 0, 8},
                                             {"/examples/1", EntryKind::example()},
                                             {"/examples/2", EntryKind::example(), 1, 0, 0}});
    // Indexing bodies.at(0) below relies on the 200 response's JSON content having produced a
    // body.
    ASSERT_FALSE(op.responses.at(0).bodies.empty());
    set_entries(op.responses.at(0).bodies.at(0).holder, {{"", kBoth, 1, 1},
                                                         {"/$ref", kBoth, 1, 1},
                                                         {"/type", kBoth, 1, 0},
                                                         {"/required", kBoth, 0, 2},
                                                         {"/maxProperties", kBoth},
                                                         {"/properties", kRoot, 1, 1}});
    // Of the response entries, the root at the empty location, the root `/$ref` and the
    // `/properties` subschema are not counted. That leaves type, required and maxProperties as the
    // total of 3. Type and required are reached, and only required failed.
    const Statistics stats = statistics_of(map);
    EXPECT_EQ(stats.examples.total, 3u);
    EXPECT_EQ(stats.examples.seen, 2u);
    EXPECT_EQ(stats.examples.timeline, (Timeline{{8, 1}}));  // a time of 0 counts but is never plotted
    EXPECT_EQ(stats.response_keywords.total, 3u);
    EXPECT_EQ(stats.response_keywords.reached, 2u);
    EXPECT_EQ(stats.response_keywords.violated, 1u);
}

// The unclosed brace makes `/broken/{id` unroutable. While never hit, both of its operations are
// unmeasured, so only /fine's operation and its one response are counted.
TEST(Statistics, UnroutableTemplatesLeaveNeverHitOperationsOut) {
    CoverageMap map = map_of(
        R"("/broken/{id": {"get": {"parameters": [{"name": "q", "in": "query", "schema": {"type": "string"}}],
                                   "responses": {"200": {"description": "ok"}}},
                           "post": {"responses": {"201": {"description": "made"}}}},
          "/fine": {"get": {"responses": {"200": {"description": "ok"}}}})");
    ASSERT_TRUE(map.routes.unroutable_templates.contains("/broken/{id"));
    auto unmeasured = vantorel::reports::unmeasured_operations(map);
    EXPECT_EQ(unmeasured.size(), 2u);
    EXPECT_TRUE(vantorel::reports::is_unmeasured(unmeasured, "/broken/{id", HttpMethod::Get));
    EXPECT_FALSE(vantorel::reports::is_unmeasured(unmeasured, "/fine", HttpMethod::Get));
    Statistics stats = vantorel::reports::compute_statistics(map, unmeasured);
    EXPECT_EQ(stats.operations.total, 1u);
    EXPECT_EQ(stats.parameters.total, 0u);
    EXPECT_EQ(stats.responses.total, 1u);

    OperationRecord& get = operation(map, "/broken/{id");
    // Once GET has a hit it is measured again. The unmeasured list must be recomputed before
    // compute_statistics, otherwise the old list would still exclude it.
    get.hits = 1;
    get.first_seen = 12;
    unmeasured = vantorel::reports::unmeasured_operations(map);
    EXPECT_EQ(unmeasured.size(), 1u);
    stats = vantorel::reports::compute_statistics(map, unmeasured);
    EXPECT_EQ(stats.operations.total, 2u);
    EXPECT_EQ(stats.operations.seen, 1u);
    EXPECT_EQ(stats.operations.timeline, (Timeline{{12, 1}}));
    EXPECT_EQ(stats.parameters.total, 2u);  // `q` and the template's undeclared `id`
    EXPECT_EQ(stats.responses.total, 2u);
}

// Normalising sorts stably by time and merges runs of equal times by adding their counts. The two
// zeros merge into a count of 2, the ones give 2 + 3 = 5, and 1 + (max − 1) at time 5 lands
// exactly on max. Each NaN stays its own point at the end.
TEST(Statistics, TimelinesSortStablyAndMergeEqualTimes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    Timeline t{{5, 1}, {-0.0, 1}, {1, 2}, {0.0, 1}, {5, max - 1}, {nan, 1}, {1, 3}, {nan, 1}};
    vantorel::reports::normalise_timeline(t);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_TRUE(std::signbit(t[0].time));  // -0 sorts before +0 and the run keeps its first time
    EXPECT_EQ(t[0].count, 2u);
    EXPECT_EQ(t[1], (TimelinePoint{1, 5}));
    EXPECT_EQ(t[2], (TimelinePoint{5, max}));                     // saturates instead of wrapping
    EXPECT_TRUE(std::isnan(t[3].time) && std::isnan(t[4].time));  // NaN equals nothing
}

// The fixture gives operations 50 percent, parameters 3/4 = 75, keywords 1/3, examples 0/2 = 0,
// responses no data because the total is 0, and response keywords 100. Thresholds are positional
// in dimension order, so {nullopt, 80} sets only Parameters. A dimension fails only when it is
// strictly below its minimum, which is why 50 against 50 passes. Responses never fail because they
// have no data, and NaN or 0 minimums never fail.
TEST(Statistics, ThresholdsCompareStrictlyInDimensionOrder) {
    Statistics stats;
    stats.operations = {1, 2, {}};
    stats.parameters.full = 3;
    stats.parameters.total = 4;
    stats.keywords.full = 1;
    stats.keywords.total = 3;
    stats.examples = {0, 2, {}};
    stats.responses.total = 0;
    stats.response_keywords = {5, 0, 5};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string_view name;
        Thresholds thresholds;
        std::vector<std::pair<Dimension, double>> failures;  // dimension, actual
    };
    const Case cases[] = {
        {"none set", {}, {}},
        {"3 of 4 below 80", {std::nullopt, 80.0}, {{Dimension::Parameters, 75.0}}},
        {"exactly at minimum", {50.0}, {}},
        {"zero never fails", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {}},
        {"above 100 fails where there is data",
         {101.0, 101.0, 101.0, 101.0, 101.0, 101.0},
         {{Dimension::Operations, 50.0},
          {Dimension::Parameters, 75.0},
          {Dimension::Keywords, 100.0 / 3.0},
          {Dimension::Examples, 0.0},
          {Dimension::ResponseKeywords, 100.0}}},
        {"NaN never fails", {nan, nan, nan, nan, nan, nan}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failures = vantorel::reports::check_thresholds(stats, c.thresholds);
        ASSERT_EQ(failures.size(), c.failures.size());
        for (std::size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].dimension, c.failures[i].first);
            EXPECT_EQ(failures[i].actual, c.failures[i].second);
            // Casting a dimension to an index must give back its own threshold, so Dimension
            // values and Thresholds positions share one order.
            EXPECT_EQ(failures[i].minimum, *c.thresholds[static_cast<std::size_t>(failures[i].dimension)]);
        }
    }
    // With a zero total there is no percentage. That is why responses, with a total of 0, are
    // absent from the above-100 failures.
    EXPECT_EQ(vantorel::reports::coverage_percent({1, 3}), 33.333333333333336);
    EXPECT_EQ(vantorel::reports::coverage_percent({0, 0}), std::nullopt);
    EXPECT_EQ(vantorel::reports::dimension_name(Dimension::ResponseKeywords), "response_keywords");
}

}  // namespace
