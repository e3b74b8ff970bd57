// Writing out templates with adjacent parameters over their string enumerations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deririrore/value/json.hpp"
#include "vantorel/model/template_analysis.hpp"

namespace {

using namespace vantorel::model;
using deririrore::value::parse_json;
using Fixed = std::vector<std::pair<std::string, std::string>>;

// One expected written-out entry. The text is parsed with parse_path_template for the expected
// segments, and fixed lists the parameter values that entry pins, in the order they are compared.
struct Expected {
    std::string_view text;  // parsed for the expected segments
    Fixed fixed;
};

// The schema text is parsed and dereferenced unchecked, so it must be valid JSON; callers can
// reset the schema afterwards to model a parameter without one.
ParameterTarget path_parameter(std::string name, std::string_view schema) {
    ParameterTarget t;
    t.tag = 3;
    t.name = std::move(name);
    t.location = ParameterLocation::Path;
    t.schema = std::make_shared<const Value>(*parse_json(schema));
    return t;
}

// An index holding `key` (with a GET carrying `params`), between two plain fallback templates.
RouteIndex index_with(std::string_view key, std::vector<ParameterTarget> params) {
    // Insertion order is list order, so the fallback list reads "/before", then key's entries,
    // then "/after".
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    insert_route(index, std::nullopt, "/before/{a}.{b}", problems);
    MethodMap& methods = insert_route(index, std::nullopt, key, problems);
    insert_route(index, std::nullopt, "/after/{a}{b}", problems);
    // The parameters go on the GET operation of key, which is where the analysis finds the
    // enumerations.
    OperationRecord* op = insert_operation_slot(methods, HttpMethod::Get, key, problems);
    op->parameters = std::move(params);
    return index;
}

// The entries between the two plain ones.
void expect_entries(const RouteIndex& index, std::string_view key, const std::vector<Expected>& expected) {
    const auto& list = index.segment_templates;
    // The brackets must stay first and last, so written-out entries take key's place without
    // disturbing their neighbours.
    ASSERT_EQ(list.size(), expected.size() + 2) << key;
    EXPECT_EQ(list.front().template_text, "/before/{a}.{b}");
    EXPECT_EQ(list.back().template_text, "/after/{a}{b}");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The offset of one skips the "/before" entry.
        const SegmentTemplate& s = list[i + 1];
        EXPECT_EQ(s.template_text, key) << key << " entry " << i;
        EXPECT_EQ(s.segments, *parse_path_template(expected[i].text))
            << key << " entry " << i << " " << expected[i].text;
        EXPECT_EQ(s.fixed_parameters, expected[i].fixed) << key << " entry " << i;
    }
}

// The values are ordered by length: ".xml.gz" (7 chars), then ".json" (5), then ".csv" (4). The
// last entry replaces the adjacent pair with one placeholder named after the enumerated parameter,
// fixing nothing.
TEST(TemplateAnalysis, ExpandsStringEnumerationsLongestFirst) {
    const std::string key = "/files/{name}{ext}";
    RouteIndex index = index_with(key, {path_parameter("ext", R"({"enum": [".json", ".csv", ".xml.gz"]})")});
    analyse_path_templates(index);
    expect_entries(index, key,
                   {{"/files/{name}.xml.gz", {{"ext", ".xml.gz"}}},
                    {"/files/{name}.json", {{"ext", ".json"}}},
                    {"/files/{name}.csv", {{"ext", ".csv"}}},
                    {"/files/{ext}", {}}});
    // The written-out entries match, and lead to the template's operations.
    SegmentCaptures captures;
    // Index 2 is the ".json" entry, because index 1 holds ".xml.gz"; "report" fills the remaining
    // name placeholder.
    EXPECT_TRUE(match_pattern_segments(index.segment_templates[2].segments, "/files/report.json", captures));
    // The entry keeps the original key as template_text, so the lookup in paths reaches the GET
    // operation.
    EXPECT_NE(index.paths.find(index.segment_templates[2].template_text)->get(HttpMethod::Get), nullptr);
}

// In every case below, the only entry left between the brackets is the original template,
// unexpanded.
TEST(TemplateAnalysis, LeavesTemplatesItCannotExpand) {
    const std::string key = "/files/{name}{ext}";
    const std::vector<Expected> unchanged{{"/files/{name}{ext}", {}}};
    struct Case {
        std::string_view why;
        std::vector<ParameterTarget> params;
    };
    std::vector<Case> cases;
    cases.push_back({"numbers", {path_parameter("ext", R"({"enum": [1, 2]})")}});
    cases.push_back({"a later item not a string", {path_parameter("ext", R"({"enum": [".a", 2]})")}});
    cases.push_back({"a single number", {path_parameter("ext", R"({"enum": [7]})")}});
    cases.push_back({"empty enum", {path_parameter("ext", R"({"enum": []})")}});
    cases.push_back({"enum not an array", {path_parameter("ext", R"({"enum": ".json"})")}});
    cases.push_back({"schema not an object", {path_parameter("ext", R"(true)")}});
    cases.push_back({"no such placeholder", {path_parameter("format", R"({"enum": [".json"]})")}});
    // 8 × 9 = 72 combinations, which is above the 64 accepted in SixtyFourCombinationsAreTheLimit.
    cases.push_back({"72 combinations",
                     {path_parameter("name", R"({"enum": ["a","b","c","d","e","f","g","h"]})"),
                      path_parameter("ext", R"({"enum": ["1","2","3","4","5","6","7","8","9"]})")}});
    {
        // The enum is usable, but the location is Query, so the parameter does not take part.
        ParameterTarget query = path_parameter("ext", R"({"enum": [".json"]})");
        query.location = ParameterLocation::Query;
        cases.push_back({"not a path parameter", {std::move(query)}});
    }
    {
        // The schema pointer is null, modelling a parameter whose schema was never built.
        ParameterTarget unbuilt = path_parameter("ext", "{}");
        unbuilt.schema.reset();
        cases.push_back({"no schema", {std::move(unbuilt)}});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        RouteIndex index = index_with(key, std::move(c.params));
        analyse_path_templates(index);
        expect_entries(index, key, unchanged);
    }
}

// One enumerated parameter with one value gives one written-out entry plus the reduced entry.
TEST(TemplateAnalysis, SingleValueNeedsNoStringCheckOfOthers) {
    const std::string key = "/v/{major}{minor}";
    RouteIndex index = index_with(key, {path_parameter("minor", R"({"enum": [".0"]})")});
    analyse_path_templates(index);
    expect_entries(index, key, {{"/v/{major}.0", {{"minor", ".0"}}}, {"/v/{minor}", {}}});
}

// The first parameter varies slowest, giving x1, x2, x3 and then y1, y2, y3.
TEST(TemplateAnalysis, TwoEnumeratedParametersVaryFirstSlowest) {
    const std::string key = "/r/{a}{b}";
    RouteIndex index = index_with(
        key, {path_parameter("a", R"({"enum": ["x", "y"]})"), path_parameter("b", R"({"enum": ["1", "2", "3"]})")});
    analyse_path_templates(index);
    // The group holds two enumerated parameters, so the reduced entry keeps it as written.
    expect_entries(index, key,
                   {{"/r/x1", {{"a", "x"}, {"b", "1"}}},
                    {"/r/x2", {{"a", "x"}, {"b", "2"}}},
                    {"/r/x3", {{"a", "x"}, {"b", "3"}}},
                    {"/r/y1", {{"a", "y"}, {"b", "1"}}},
                    {"/r/y2", {{"a", "y"}, {"b", "2"}}},
                    {"/r/y3", {{"a", "y"}, {"b", "3"}}},
                    {"/r/{a}{b}", {}}});
}

// 8 × 8 = 64 is accepted: 64 written-out entries, the reduced entry and the two brackets make 67.
// Index 1 holds the first combination, index 64 the last, and index 65 the template as written.
TEST(TemplateAnalysis, SixtyFourCombinationsAreTheLimit) {
    const std::string key = "/c/{a}{b}";
    RouteIndex index = index_with(key, {path_parameter("a", R"({"enum": ["1","2","3","4","5","6","7","8"]})"),
                                        path_parameter("b", R"({"enum": ["a","b","c","d","e","f","g","h"]})")});
    analyse_path_templates(index);
    ASSERT_EQ(index.segment_templates.size(), 64u + 1 + 2);
    EXPECT_EQ(index.segment_templates[1].fixed_parameters, (Fixed{{"a", "1"}, {"b", "a"}}));
    EXPECT_EQ(index.segment_templates[64].fixed_parameters, (Fixed{{"a", "8"}, {"b", "h"}}));
    EXPECT_EQ(index.segment_templates[65].segments, *parse_path_template("/c/{a}{b}"));
}

// The middle value splits the group into {a} and {c}. The reduced entry keeps only {b}.
TEST(TemplateAnalysis, GroupOfThreeWithTheMiddleEnumerated) {
    const std::string key = "/g/{a}{b}{c}/end/";
    RouteIndex index = index_with(key, {path_parameter("b", R"({"enum": ["-", "+"]})")});
    analyse_path_templates(index);
    // A trailing "/" stays in the parsed entries, as in every template the table holds.
    expect_entries(index, key,
                   {{"/g/{a}-{c}/end/", {{"b", "-"}}}, {"/g/{a}+{c}/end/", {{"b", "+"}}}, {"/g/{b}/end/", {}}});

    // Only empty values: the parameters stay adjacent, nothing changes.
    RouteIndex empty = index_with(key, {path_parameter("b", R"({"enum": ["", ""]})")});
    // Every value is empty, so writing one in would leave the placeholders adjacent; only the
    // original entry remains.
    analyse_path_templates(empty);
    expect_entries(empty, key, {{"/g/{a}{b}{c}/end/", {}}});
}

// Both POST and GET enumerate fmt, but only POST's ".csv" is written out. One operation's
// parameters decide, and GET's ".json" and ".xml" are not used.
TEST(TemplateAnalysis, FirstOperationInSlotOrderDecides) {
    const std::string key = "/d/{id}{fmt}";
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    insert_route(index, std::nullopt, "/before/{a}.{b}", problems);
    MethodMap& methods = insert_route(index, std::nullopt, key, problems);
    insert_route(index, std::nullopt, "/after/{a}{b}", problems);
    insert_operation_slot(methods, HttpMethod::Post, key, problems)
        ->parameters.push_back(path_parameter("fmt", R"({"enum": [".csv"]})"));
    insert_operation_slot(methods, HttpMethod::Get, key, problems)
        ->parameters.push_back(path_parameter("fmt", R"({"enum": [".json", ".xml"]})"));
    analyse_path_templates(index);
    expect_entries(index, key, {{"/d/{id}.csv", {{"fmt", ".csv"}}}, {"/d/{fmt}", {}}});
}

// "/e" has a route but no operations, and "/ghost" sits in the fallback list without being in
// paths. Both entries stay in their order, unexpanded.
TEST(TemplateAnalysis, EveryEntryOfAShadowedTemplateIsKept) {
    // A template reaching the fallback list twice cannot happen; a template with no operations,
    // or not in the index at all, is passed over.
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    insert_route(index, std::nullopt, "/e/{a}{b}", problems);
    // The entry has the parsed segments, no fixed parameters, and the template text.
    index.segment_templates.push_back(SegmentTemplate{*parse_path_template("/ghost/{a}{b}"), {}, "/ghost/{a}{b}"});
    analyse_path_templates(index);
    ASSERT_EQ(index.segment_templates.size(), 2u);
    EXPECT_EQ(index.segment_templates[0].template_text, "/e/{a}{b}");
    EXPECT_EQ(index.segment_templates[1].template_text, "/ghost/{a}{b}");
}

}  // namespace
