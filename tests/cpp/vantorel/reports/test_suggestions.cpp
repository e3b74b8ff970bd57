/*
 * Tests suggestion collection for a request body. body_map places a JSON schema as the JSON body
 * of POST /items and builds a coverage map from it. collect_suggestions returns one suggestion per
 * target, holding the schema's gaps, proposed request values that cover gaps, and a reason for
 * each gap left uncovered. expect_sound checks those parts against each other and against the
 * compiled validator. The tests cover reported reasons, capped requests with a hidden count,
 * bounded values for extreme constraints, and exceptions from a custom keyword propagating to the
 * caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/core/options.hpp"
#include "deririrore/core/validator.hpp"
#include "deririrore/value/json.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/reports/suggestions.hpp"

namespace {

using vantorel::recorders::CoverageMap;
using vantorel::reports::Suggestion;
using vantorel::reports::SuggestionPolarity;
using vantorel::reports::UncoveredReason;

// A JSON parse failure is reported without stopping the test, and the map is then built from an
// empty Value.
CoverageMap body_map(std::string_view schema) {
    const std::string text =
        R"({"openapi": "3.1.0", "paths": {"/items": {"post": {"requestBody": {"content": {"application/json":
            {"schema": )" +
        std::string(schema) + R"(}}}, "responses": {"200": {"description": "ok"}}}}}})";
    auto v = deririrore::value::parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return vantorel::recorders::build_coverage_map(v.has_value() ? std::move(v).value() : deririrore::value::Value(),
                                                   std::nullopt, std::nullopt);
}

// The request body is the first parameter target of POST /items in a map built by body_map.
const vantorel::model::ParameterTarget& body_target(CoverageMap& map) {
    auto* op = vantorel::model::get_operation(*map.routes.paths.find("/items"), http::HttpMethod::Post);
    return op->parameters.at(0);
}

// Every gap is claimed by a listed request or listed as uncovered (never both) unless requests
// were hidden, and a request's polarity is what the compiled schema says of its value.
void expect_sound(const Suggestion& s, const vantorel::model::ParameterTarget& target) {
    // Gaps are referenced by their index into s.gaps, both in covers and in uncovered.
    std::set<std::uint64_t> claimed;
    for (const auto& request : s.requests) {
        EXPECT_FALSE(request.covers.empty());
        claimed.insert(request.covers.begin(), request.covers.end());
        // A request marked Valid must pass the compiled schema, and any other polarity must fail
        // it.
        EXPECT_EQ(request.polarity == SuggestionPolarity::Valid, target.validator->is_valid(request.value))
            << deririrore::value::to_json(request.value);
    }
    std::set<std::uint64_t> unreached;
    for (const auto& u : s.uncovered) unreached.insert(u.gap);
    for (std::uint64_t g : claimed) EXPECT_FALSE(unreached.contains(g)) << g;
    // Requests that were not shown may claim further gaps, so the totals must match only when
    // nothing is hidden. Matching sizes plus disjoint sets mean each gap appears on exactly one
    // side.
    if (s.hidden == 0) {
        EXPECT_EQ(claimed.size() + unreached.size(), s.gaps.size());
    }
}

TEST(Suggestions, EveryGapIsReachedOrGivenAReason) {
    CoverageMap map = body_map(R"({"type": "object", "required": ["a"],
        "properties": {"a": {"type": "string", "maxLength": 3, "format": "date"},
                       "b": {"type": "number", "multipleOf": 0.5, "exclusiveMinimum": 0}},
        "patternProperties": {"^x": {"minimum": 1}}})");
    const std::vector<Suggestion> suggestions = vantorel::reports::collect_suggestions(map);
    ASSERT_EQ(suggestions.size(), 1u);
    const Suggestion& s = suggestions[0];
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.media_type, std::optional<std::string>("application/json"));
    expect_sound(s, body_target(map));
    std::set<std::pair<std::string, UncoveredReason>> reasons;
    // Pairs each uncovered gap's schema pointer with its reason, so that reasons can be looked up
    // by pointer.
    for (const auto& u : s.uncovered) reasons.insert({s.gaps[u.gap].pointer, u.reason});
    // A keyword under a pattern-named property has no place a value could be built for.
    EXPECT_TRUE(reasons.contains({"/patternProperties/^x/minimum", UncoveredReason::Unsupported}));
    std::set<std::string> reached;
    for (const auto& request : s.requests) {
        for (std::uint64_t g : request.covers) reached.insert(s.gaps[g].pointer);
    }
    for (const char* pointer : {"/properties/a/maxLength", "/properties/b/multipleOf", "/properties/b/exclusiveMinimum",
                                "/required", "/type"}) {
        EXPECT_TRUE(reached.contains(pointer)) << pointer;
    }
}

TEST(Suggestions, RequestsBeyondTheShownOnesAreCountedHidden) {
    // Builds twelve properties, p0 through p11, each with minimum 0, separated by commas.
    std::string properties;
    for (int i = 0; i < 12; ++i) {
        properties += (i ? "," : "") + std::string(R"("p)") + std::to_string(i) + R"(": {"minimum": 0})";
    }
    CoverageMap map = body_map(R"({"type": "object", "properties": {)" + properties + "}}");
    const std::vector<Suggestion> suggestions = vantorel::reports::collect_suggestions(map);
    ASSERT_EQ(suggestions.size(), 1u);
    const Suggestion& s = suggestions[0];
    // The shown requests are capped at kMaxSuggestedRequests, and any needed beyond that cap are
    // only counted in hidden.
    EXPECT_EQ(s.requests.size(), vantorel::reports::kMaxSuggestedRequests);
    // Each failing side needs its own property set below 0: twelve requests at least.
    EXPECT_GE(s.requests.size() + s.hidden, 12u);
    expect_sound(s, body_target(map));
}

// Uses a billion-character minimum length, a maximum length of 1e300 and a nested-quantifier
// pattern. Every suggested value must still serialise to under 10000 characters.
TEST(Suggestions, HostileBoundsBuildNoHugeValues) {
    CoverageMap map =
        body_map(R"({"type": "string", "minLength": 1000000000, "maxLength": 1e300, "pattern": "^(a+)+$"})");
    const std::vector<Suggestion> suggestions = vantorel::reports::collect_suggestions(map);
    ASSERT_EQ(suggestions.size(), 1u);
    for (const auto& request : suggestions[0].requests) {
        EXPECT_LT(deririrore::value::to_json(request.value).size(), 10000u);
    }
    expect_sound(suggestions[0], body_target(map));
}

// A keyword whose check throws, as a broken invariant or exhausted memory would.
template <class Failure>
class Throwing final : public deririrore::core::CustomKeyword {
public:
    // Neither override can return normally, because throw_it is declared noreturn.
    std::optional<deririrore::core::ValidationError> validate(const deririrore::value::Value&,
                                                              const deririrore::core::LazyLocation&) const override {
        throw_it();
    }
    bool is_valid(const deririrore::value::Value&) const override { throw_it(); }

private:
    [[noreturn]] static void throw_it() {
        // std::bad_alloc has no message constructor, so it is thrown separately from the other
        // failure types.
        if constexpr (std::is_same_v<Failure, std::bad_alloc>) {
            throw std::bad_alloc();
        } else {
            throw Failure("stop inside a candidate's trace");
        }
    }
};

template <class Failure>
class ThrowingFactory final : public deririrore::core::KeywordFactory {
public:
    // The factory ignores the schema and location, and every keyword it builds throws on first
    // use.
    deririrore::Result<std::unique_ptr<deririrore::core::CustomKeyword>, deririrore::core::ValidationError> init(
        const deririrore::value::Value&, const deririrore::value::Value&, const deririrore::core::Location&,
        std::string_view) const override {
        return std::unique_ptr<deririrore::core::CustomKeyword>(std::make_unique<Throwing<Failure>>());
    }
};

// Only what a candidate is expected to meet (its schema refusing it, a spent budget) is an answer;
// a stop or a failed allocation while tracing one reaches the caller.
template <class Failure>
void expect_failure_reaches_the_caller() {
    // The validator is rebuilt so that minProperties uses the throwing keyword, then swapped into
    // the target. Any candidate traced against this schema therefore throws Failure, and that
    // exception must leave collect_suggestions unchanged in type.
    CoverageMap map = body_map(R"({"type": "object", "required": ["a"], "minProperties": 1})");
    auto& target =
        vantorel::model::get_operation(*map.routes.paths.find("/items"), http::HttpMethod::Post)->parameters.at(0);
    auto built = deririrore::core::build_validator(*target.schema,
                                                   deririrore::core::ValidationOptions().with_keyword(
                                                       "minProperties", std::make_shared<ThrowingFactory<Failure>>()));
    ASSERT_TRUE(built.has_value());
    target.validator = std::make_shared<const deririrore::core::Validator>(std::move(built).value());
    EXPECT_THROW(vantorel::reports::collect_suggestions(map), Failure);
}

TEST(Suggestions, FailuresOtherThanACandidatesOwnReachTheCaller) {
    // Both an internal error and a failed allocation must propagate out of collect_suggestions.
    expect_failure_reaches_the_caller<deririrore::InternalError>();
    expect_failure_reaches_the_caller<std::bad_alloc>();
}

}  // namespace
