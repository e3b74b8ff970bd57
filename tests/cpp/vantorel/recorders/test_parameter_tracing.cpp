/*
 * Exercises how the recorders read parameters from a request. parse_query_string splits a raw
 * query into ordered names with value lists, plus bracketed members when deep reading is on.
 * parameter_candidates turns one ParameterTarget's raw text from a path capture, query, header or
 * cookie into JSON readings. trace_parameter counts a hit and schema coverage on the target's
 * holder. The helpers build a target from schema text and a type mask, and build a GET record with
 * optional headers. They then run the query parse and the candidate lookup in that order,
 * rendering readings as JSON texts. The tracing tests swap in a Measured fixture's schema,
 * validator and holder, so coverage entries can be inspected and dumped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deririrore/value/json.hpp"
#include "tracer_fixture.hpp"
#include "vantorel/recorders/parameter_tracing.hpp"

namespace {

using deririrore::value::to_json;
using tracertest::json;
using vantorel::model::ParameterLocation;
using vantorel::model::ParameterTarget;
using vantorel::recorders::ParsedQuery;
using vantorel::recorders::PathParams;

// Type-mask bits for ParameterTarget::types. The tables OR them together and also pass 4 beside
// integer schemas and 8 beside number schemas.
constexpr std::uint8_t kString = 16, kArray = 32, kObject = 64;

// Fills every field the candidate lookup reads. The schema text goes through the fixture's json
// helper and is shared as an immutable value. Style 0 with explode false is what the header,
// cookie and plain query rows rely on.
ParameterTarget target(ParameterLocation location, std::string name, std::string_view schema, std::uint8_t types,
                       std::uint8_t style = 0, bool explode = false) {
    ParameterTarget t;
    t.location = location;
    t.name = std::move(name);
    t.schema = std::make_shared<const deririrore::value::Value>(json(schema));
    t.types = types;
    t.style = style;
    t.explode = explode;
    return t;
}

// GET with no body. Headers enter the map in the order given. value() is called without a check,
// so every URL passed here must be one build_request_record accepts.
http::RequestRecord request(std::string_view url, std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::HeaderMap map;
    for (auto& [k, v] : headers) map.insert(k, v);
    return std::move(http::build_request_record(http::HttpMethod::Get, url, std::nullopt, std::move(map))).value();
}

// The candidates as JSON texts; "absent" when the request does not carry the parameter.
std::vector<std::string> candidates(const ParameterTarget& t, const http::RequestRecord& req,
                                    const PathParams& path = {}) {
    // Deep bracket reading is switched on only for style 3, the style whose rows use bracketed
    // names. The query is parsed before the lookup, mirroring the order trace_parameter's callers
    // use.
    ParsedQuery query;
    vantorel::recorders::parse_query_string(query, req.url.query(), t.style == 3);
    // The result is optional. Empty means the parameter was not sent; a present but empty list
    // means it was sent yet gave no reading, which DeepNamesAreBoundedNotFatal relies on.
    const auto out = vantorel::recorders::parameter_candidates(path, req, query, t, nullptr);
    // Mapping absence to the single text "absent" keeps it distinct from an empty list in the
    // expectations.
    if (!out) return {"absent"};
    std::vector<std::string> texts;
    for (const auto& v : *out) texts.push_back(to_json(v));
    return texts;
}

TEST(ParsedQuery, NamesValuesAndDeepObjects) {
    ParsedQuery q;
    // Covers a repeated name, an empty pair, a bare name, a nameless value, + and %20, a malformed
    // escape, a lone high byte, and bracketed names with deep reading on.
    vantorel::recorders::parse_query_string(
        q, "a=1&a=2&&b&=x&q=a+b%20c&p=%zz&r=%FF&f[c]=red&f[s]=10&g[]=1&[h]=2&a[b][c]=3", true);
    // Names keep first-seen order and appear once each. The second a joins the first one's list,
    // and the empty pair from && adds no name.
    std::vector<std::string> names;
    for (const auto& [name, values] : q.params) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "", "q", "p", "r", "f[c]", "f[s]", "g[]", "[h]", "a[b][c]"}));
    EXPECT_EQ(*q.find("a"), (std::vector<std::string>{"1", "2"}));
    // A bare name carries one empty value rather than none.
    EXPECT_EQ(*q.find("b"), (std::vector<std::string>{""}));
    EXPECT_EQ(*q.find(""), (std::vector<std::string>{"x"}));
    // Both + and %20 decode to a space in values.
    EXPECT_EQ(q.find("q")->front(), "a b c");
    // An escape whose digits are not hex is kept as written instead of failing the parse.
    EXPECT_EQ(q.find("p")->front(), "%zz");
    // A byte that is not valid UTF-8 on its own comes out as the three bytes given here.
    EXPECT_EQ(q.find("r")->front(), "\xEF\xBF\xBD");
    // "g[]" is kept under the empty member, the items of a list where the schema admits one.
    ASSERT_EQ(q.deep_params.size(), 3u);
    // Three outer names: g, f and a. "[h]", having nothing before its bracket, appears only among
    // the flat params.
    EXPECT_EQ(q.deep_params.at("g").at("").front(), "1");
    EXPECT_EQ(q.deep_params.at("f").at("c").front(), "red");
    // Only the first "[" and the last "]" split the name, so a[b][c] files under a as the single
    // member "b][c".
    EXPECT_EQ(q.deep_params.at("a").at("b][c").front(), "3");
    // An absent query yields no params at all, not one empty name.
    ParsedQuery none;
    vantorel::recorders::parse_query_string(none, std::nullopt, true);
    EXPECT_TRUE(none.params.empty());
}

// The style table's query examples and the other locations through the whole lookup, with
// color = "blue", ["blue","black","brown"] or {"R":100,"G":200,"B":150}.
TEST(ParameterCandidates, StyleExamplesThroughTheRequest) {
    const char* array_schema = R"({"type":"array","items":{"type":"string"}})";
    const char* object_schema =
        R"({"type":"object","properties":{"R":{"type":"integer"},"G":{"type":"integer"},"B":{"type":"integer"}}})";
    // Object readings render members as B, G, R although every request sends R first, so the
    // expected text follows to_json's order, not the request's.
    const std::string array = R"(["blue","black","brown"])";
    const std::string object = R"({"B":150,"G":200,"R":100})";
    // One row per example. Only the slot that the location reads (url, cookie or path) carries the
    // value; the others stay empty.
    struct Case {
        ParameterLocation location;
        std::uint8_t style;
        bool explode;
        bool is_object;
        std::string url;
        std::string cookie;
        std::string path;
        std::string expected;
    };
    const auto Q = ParameterLocation::Query;
    // Style 0 separates by commas, or by repeating the name when exploded, and an exploded object
    // spreads its members as top-level names. Style 1 separates by spaces in a query and starts
    // with a dot in a path. Style 2 uses pipes in a query and semicolon pairs in a path. Style 3
    // is the bracketed object. In the last row an escaped comma still splits the path value.
    const std::vector<Case> cases = {
        {Q, 0, false, false, "/?color=blue,black,brown", "", "", array},
        {Q, 0, true, false, "/?color=blue&color=black&color=brown", "", "", array},
        {Q, 0, false, true, "/?color=R,100,G,200,B,150", "", "", object},
        {Q, 0, true, true, "/?R=100&G=200&B=150", "", "", object},
        {Q, 1, false, false, "/?color=blue%20black%20brown", "", "", array},
        {Q, 1, false, true, "/?color=R%20100%20G%20200%20B%20150", "", "", object},
        {Q, 2, false, false, "/?color=blue|black|brown", "", "", array},
        {Q, 2, false, true, "/?color=R|100|G|200|B|150", "", "", object},
        {Q, 3, true, true, "/?color[R]=100&color[G]=200&color[B]=150", "", "", object},
        {ParameterLocation::Cookie, 0, false, false, "/", "color=blue,black,brown", "", array},
        {ParameterLocation::Cookie, 0, false, true, "/", "color=R,100,G,200,B,150", "", object},
        {ParameterLocation::Path, 1, false, false, "/", "", ".blue,black,brown", array},
        {ParameterLocation::Path, 2, true, true, "/", "", ";R=100;G=200;B=150", object},
        {ParameterLocation::Path, 0, false, false, "/", "", "blue%2Cblack,brown", array},
    };
    for (const Case& c : cases) {
        // The object schema's integer properties are why "100" reads as the number 100 in the
        // expected text.
        const ParameterTarget t = target(c.location, "color", c.is_object ? object_schema : array_schema,
                                         c.is_object ? kObject : kArray, c.style, c.explode);
        std::vector<std::pair<std::string, std::string>> headers;
        // Only cookie rows add a Cookie header. Every row also supplies a path capture, which the
        // non-path locations ignore.
        if (!c.cookie.empty()) headers.push_back({"Cookie", c.cookie});
        const PathParams path{{"color", c.path}};
        // Each row expects exactly one reading. The streamed inputs label a failing row.
        EXPECT_EQ(candidates(t, request("http://h" + c.url, headers), path), std::vector<std::string>{c.expected})
            << c.url << c.cookie << c.path;
    }
}

TEST(ParameterCandidates, ScalarsMatrixLabelCookieAndHeader) {
    const char* integer = R"({"type":"integer"})";
    struct Case {
        ParameterTarget t;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string path;
        std::vector<std::string> expected;
    };
    // Notable rows: ";color" with no "=" reads as the empty string. A matrix value under another
    // name keeps the whole raw text as a string. An integer target with style 1 and no leading dot
    // gets "5" as a string. A target admitting integer and string yields both readings, integer
    // first. A number too long for a double renders with ".0", and "inf" stays a string. A cookie
    // takes the first b with its spaces trimmed. Header names match regardless of case, and
    // leading zeros drop.
    const std::vector<Case> cases = {
        // The style table's primitive row: color = "blue".
        {target(ParameterLocation::Path, "color", R"({"type":"string"})", kString, 0), "/", {}, "blue", {R"("blue")"}},
        {target(ParameterLocation::Path, "color", R"({"type":"string"})", kString, 1), "/", {}, ".blue", {R"("blue")"}},
        {target(ParameterLocation::Path, "color", R"({"type":"string"})", kString, 2),
         "/",
         {},
         ";color=blue",
         {R"("blue")"}},
        {target(ParameterLocation::Path, "color", R"({"type":"string"})", kString, 2), "/", {}, ";color", {R"("")"}},
        {target(ParameterLocation::Query, "color", R"({"type":"string"})", kString, 0, true),
         "/?color=blue",
         {},
         "",
         {R"("blue")"}},
        {target(ParameterLocation::Query, "color", R"({"type":"string"})", kString, 0, true),
         "/?color=",
         {},
         "",
         {R"("")"}},
        {target(ParameterLocation::Header, "color", R"({"type":"string"})", kString),
         "/",
         {{"color", "blue"}},
         "",
         {R"("blue")"}},
        {target(ParameterLocation::Cookie, "color", R"({"type":"string"})", kString),
         "/",
         {{"cookie", "color=blue"}},
         "",
         {R"("blue")"}},
        {target(ParameterLocation::Path, "id", integer, 4, 2), "/", {}, ";id=5", {"5"}},
        {target(ParameterLocation::Path, "id", integer, 4, 2), "/", {}, ";other=5", {R"(";other=5")"}},
        {target(ParameterLocation::Path, "id", integer, 4, 1), "/", {}, "5", {R"("5")"}},
        {target(ParameterLocation::Query, "n", R"({"type":["integer","string"]})", 4 | kString),
         "/?n=5",
         {},
         "",
         {"5", R"("5")"}},
        {target(ParameterLocation::Query, "n", integer, 4), "/?m=5", {}, "", {"absent"}},
        {target(ParameterLocation::Query, "n", R"({"type":"number"})", 8),
         "/?n=12345678901234567890123",
         {},
         "",
         {"12345678901234567890123.0"}},
        {target(ParameterLocation::Query, "n", R"({"type":"number"})", 8), "/?n=0.1", {}, "", {"0.1"}},
        {target(ParameterLocation::Query, "n", R"({"type":"number"})", 8), "/?n=inf", {}, "", {R"("inf")"}},
        {target(ParameterLocation::Cookie, "b", integer, 4), "/", {{"cookie", "a=1; b = 2 ; b=3"}}, "", {"2"}},
        {target(ParameterLocation::Header, "X-N", integer, 4), "/", {{"x-n", "07"}}, "", {"7"}},
        {target(ParameterLocation::Header, "X-N", integer, 4), "/", {{"x-n", "007"}}, "", {"7"}},
        {target(ParameterLocation::Header, "X-N", integer, 4), "/", {}, "", {"absent"}},
    };
    for (const Case& c : cases) {
        // Every row gets a path capture under the target's own name, empty where the row has none.
        const PathParams path{{c.t.name, c.path}};
        EXPECT_EQ(candidates(c.t, request("http://h" + c.url, c.headers), path), c.expected) << c.url << c.path;
    }
}

TEST(ParameterCandidates, ExplodedFormDottedFallbackAndReservedNames) {
    const char* ints = R"({"type":"array","items":{"type":"integer"}})";
    const char* ab = R"({"type":"object","properties":{"a":{"type":"integer"},"b":{"type":"string"}}})";
    // A free-form exploded object, so its lookup has to skip query names that belong to the
    // operation's other parameters.
    auto reserved = target(ParameterLocation::Query, "obj",
                           R"({"type":"object","additionalProperties":{"type":"string"}})", kObject, 0, true);
    // Plain entries claim a name and its dotted forms, as page.size shows. An entry ending in "["
    // additionally claims that name's bracketed forms, which is why deep[a] is skipped while
    // limit[] is kept.
    reserved.excluded_query_names = {"limit", "page", "deep", "deep["};
    struct Case {
        ParameterTarget t;
        std::string url;
        std::vector<std::string> expected;
    };
    // An exploded array gathers repeats, or dotted indexes in index order. Unexploded input splits
    // on commas, while exploded input keeps "1,2" as one string item. An exploded object takes
    // only known properties from top-level names, accepts dotted names under its own name, and is
    // absent when none is known. A deepObject keeps unknown members as strings and types known
    // ones.
    const std::vector<Case> cases = {
        {target(ParameterLocation::Query, "id", ints, kArray, 0, true), "/?id=1&id=2", {"[1,2]"}},
        {target(ParameterLocation::Query, "id", ints, kArray, 0, true), "/?id.1=2&id.0=1", {"[1,2]"}},
        {target(ParameterLocation::Query, "id", ints, kArray, 0, false), "/?id=1,2", {"[1,2]"}},
        {target(ParameterLocation::Query, "id", ints, kArray, 0, true), "/?id=1,2", {R"(["1,2"])"}},
        {target(ParameterLocation::Query, "obj", ab, kObject, 0, true), "/?a=1&c=3", {R"({"a":1})"}},
        {target(ParameterLocation::Query, "obj", ab, kObject, 0, true), "/?obj.a=1", {R"({"a":1})"}},
        {target(ParameterLocation::Query, "obj", ab, kObject, 0, true), "/?c=1", {"absent"}},
        {reserved, "/?limit=5&x=1&page.size=3", {R"({"x":"1"})"}},
        // Brackets after another parameter's name are its own only where it is a deepObject one.
        {reserved, "/?limit[]=5&deep[a]=1&deep=2&pages[]=3", {R"({"limit[]":"5","pages[]":"3"})"}},
        {target(ParameterLocation::Query, "filter", R"({"type":"object","properties":{"size":{"type":"integer"}}})",
                kObject, 3, true),
         "/?filter[color]=red&filter[size]=10",
         {R"({"color":"red","size":10})"}},
    };
    // No headers or path captures, so every row reads the query alone.
    for (const Case& c : cases) EXPECT_EQ(candidates(c.t, request("http://h" + c.url)), c.expected) << c.url;
}

TEST(ParameterCandidates, DeepNamesAreBoundedNotFatal) {
    std::string dotted = "/?obj";
    // A dotted name 100000 levels deep, one member per level.
    for (int i = 0; i < 100000; ++i) dotted += ".a";
    dotted += "=1";
    // Every level of this schema is an object with a member "a" of the same schema.
    const auto deep =
        target(ParameterLocation::Query, "obj",
               R"({"$ref":"#/$defs/n","$defs":{"n":{"type":"object","properties":{"a":{"$ref":"#/$defs/n"}}}}})",
               kObject, 0, true);
    // The nested tree is given up, but the parameter was sent: one hit, nothing traced.
    EXPECT_EQ(candidates(deep, request("http://h" + dotted)), std::vector<std::string>{});

    std::string brackets = "/?f";
    for (int i = 0; i < 100000; ++i) brackets += "[a";
    for (int i = 0; i < 100000; ++i) brackets += "]";
    brackets += "=1";
    // A bracketed name of the same depth, for a deepObject target with no properties.
    const auto deep_object = target(ParameterLocation::Query, "f", R"({"type":"object"})", kObject, 3, true);
    const auto out = candidates(deep_object, request("http://h" + brackets));
    // Unlike the dotted form, this one still yields a reading.
    ASSERT_EQ(out.size(), 1u);
    // Only the first bracket splits, so the rest of the name stays one long member key instead of
    // nested objects.
    EXPECT_EQ(out.front().substr(0, 6), R"({"a[a[)");
}

TEST(ParameterTracing, OneHitPerParameterAndCoveredAt) {
    // Supplies a schema, a validator and a coverage holder whose entries can be dumped when an
    // expectation fails.
    tracertest::Measured measured(R"({"type":"integer","minimum":3})");
    // Admits integer and string, so each value is tried in both readings, as the n=5 scalar row
    // shows.
    ParameterTarget t = target(ParameterLocation::Query, "n", R"({"type":"integer","minimum":3})", 4 | kString);
    // Schema, validator and holder are taken from the fixture, so tracing writes into the holder
    // this test reads through t.holder.
    t.schema = std::make_shared<const deririrore::value::Value>(measured.schema);
    t.validator = std::make_shared<const deririrore::core::Validator>(*measured.validator);
    t.holder = measured.holder;
    const auto req = [](std::string_view url) { return request(url); };
    ParsedQuery q1;
    const auto r1 = req("http://h/?n=5");
    vantorel::recorders::parse_query_string(q1, r1.url.query(), false);
    {
        // Each call gets a pool that lives only for that call's scope.
        vantorel::recorders::CallStepPool pool;
        // Empty path captures, a null final argument, and the interaction time that covered_at
        // takes if this call completes coverage.
        vantorel::recorders::trace_parameter({}, r1, q1, t, nullptr, 10.0, pool);
    }
    EXPECT_EQ(t.holder.hits, 1u);
    ParsedQuery q0;
    const auto r0 = req("http://h/?m=5");
    vantorel::recorders::parse_query_string(q0, r0.url.query(), false);
    {
        vantorel::recorders::CallStepPool pool;
        vantorel::recorders::trace_parameter({}, r0, q0, t, nullptr, 11.0, pool);
    }
    // A request without n leaves hits at 1: only requests carrying the parameter count.
    EXPECT_EQ(t.holder.hits, 1u);
    ParsedQuery q2;
    const auto r2 = req("http://h/?n=1");
    vantorel::recorders::parse_query_string(q2, r2.url.query(), false);
    {
        vantorel::recorders::CallStepPool pool;
        vantorel::recorders::trace_parameter({}, r2, q2, t, nullptr, 12.0, pool);
    }
    // n=1 is below the minimum in every reading, yet it still counts as a hit.
    EXPECT_EQ(t.holder.hits, 2u);
    // '5' reads as the integer the schema accepts; '1' too, as no reading of it is accepted and the
    // first is traced: `type` has not failed.
    EXPECT_FALSE(t.holder.state->all_covered) << measured.dump();
    ParsedQuery q3;
    const auto r3 = req("http://h/?n=x");
    vantorel::recorders::parse_query_string(q3, r3.url.query(), false);
    {
        vantorel::recorders::CallStepPool pool;
        vantorel::recorders::trace_parameter({}, r3, q3, t, nullptr, 13.0, pool);
    }
    EXPECT_EQ(t.holder.hits, 3u);
    // 'x' fails `type`, the last outcome missing: covered at that interaction's time.
    EXPECT_TRUE(t.holder.state->all_covered) << measured.dump();
    // covered_at records the time of the call that completed coverage, not the first hit's 10.0.
    EXPECT_EQ(t.holder.covered_at, 13.0);
}

TEST(ParameterTracing, TypePassCountsAndCoversAtOnce) {
    tracertest::Measured measured(R"({"type":"string"})");
    // A copy of the fixture's holder, whose entries are read through its state pointer.
    zavova::CoverageHolder holder = measured.holder;
    const auto before = holder.state->entries.find("/type");
    // The /type entry has to exist before a pass can be added to it.
    ASSERT_TRUE(before) << measured.dump();
    // Adds one pass to /type and stamps first_passed with the given time.
    vantorel::recorders::record_type_pass(holder, 7.0);
    const auto after = holder.state->entries.find("/type");
    EXPECT_EQ(after->passed, 1u);
    EXPECT_EQ(after->first_passed, 7.0);
    vantorel::recorders::record_type_pass(holder, 8.0);
    EXPECT_EQ(holder.state->entries.find("/type")->passed, 2u);
    // A second pass raises the count but keeps the first time.
    EXPECT_EQ(holder.state->entries.find("/type")->first_passed, 7.0);
}

}  // namespace

namespace {

TEST(ParameterTracing, QuerystringIsABodyOfItsMediaType) {
    tracertest::Measured measured(R"({"type":"object","properties":{"a":{"type":"integer"}}})");
    // A querystring target has no name or style. Its media type decides how the whole query is
    // decoded as one body.
    ParameterTarget t;
    t.location = ParameterLocation::Querystring;
    t.schema = std::make_shared<const deririrore::value::Value>(measured.schema);
    t.validator = std::make_shared<const deririrore::core::Validator>(*measured.validator);
    t.holder = measured.holder;
    // value() is unchecked, so the media type text has to parse.
    t.media_type = http::parse_media_type("application/json").value();
    // The query is a percent-encoded JSON object whose member a the schema checks. Passing
    // /properties/a/type shows it was decoded and validated.
    const auto req = request("http://h/?%7B%22a%22%3A1%7D");
    ParsedQuery q;
    vantorel::recorders::parse_query_string(q, req.url.query(), false);
    {
        vantorel::recorders::CallStepPool pool;
        vantorel::recorders::trace_parameter({}, req, q, t, nullptr, 4.0, pool);
    }
    EXPECT_EQ(t.holder.hits, 1u);
    const auto a = t.holder.state->entries.find("/properties/a/type");
    ASSERT_TRUE(a) << measured.dump();
    EXPECT_EQ(a->passed, 1u);
    const auto empty = request("http://h/?");
    {
        vantorel::recorders::CallStepPool pool;
        // q still holds the previous parse, so the unchanged count shows the target reads this
        // request's own empty query and counts nothing for it.
        vantorel::recorders::trace_parameter({}, empty, q, t, nullptr, 5.0, pool);
    }
    EXPECT_EQ(t.holder.hits, 1u);
}

}  // namespace
