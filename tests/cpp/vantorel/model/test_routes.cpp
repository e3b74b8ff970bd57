// The route table's ranking and conflict rules, where path keys go, and the parsed templates
// the route table does not hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/model/routes.hpp"

namespace {

using namespace vantorel::model;
using Captures = std::vector<std::pair<std::string, std::string>>;

// Tests the route table that maps concrete request paths to an API document's path templates, and
// the helpers that feed it. Templates go in as text or as parsed segments, and insert reports
// Inserted, Conflict, Refused or TooManyParameters. find and match walk the table with a reusable
// RouteLookup that holds the captures of the last match; match also filters by documented method
// and query conditions. insert_route spreads each document key over a RouteIndex of method maps,
// routable templates, shadowing records and mixed-segment, query and fragment lists. Both helpers
// here copy captures into owned string pairs so they compare directly with expected Captures
// vectors.
Captures captures_of(const RouteLookup& lookup) {
    Captures out;
    for (const auto& [name, value] : lookup.captures()) out.emplace_back(name, value);
    return out;
}

// Converts each name/value pair of a SegmentCaptures into std::string so the result compares with
// the expected Captures.
Captures owned(const SegmentCaptures& captures) {
    Captures out;
    for (const auto& [n, v] : captures) out.emplace_back(n, v);
    return out;
}

// All templates go into one table before any path is looked up. A literal segment is preferred
// over a parameter at the same position, and the walk backs up when a literal branch fails deeper
// down. A parameter never takes an empty segment, and the empty path or one without a leading '/'
// matches nothing. Empty segments from '//' or a trailing '/' are literal, so /items does not
// reach /items/.
TEST(RouteTable, LiteralSegmentsRankBeforeParameters) {
    RouteTable table;
    for (std::string_view t : {"/users", "/users/{id}", "/users/me", "/users/me/settings", "/users/{id}/posts",
                               "/users/{uid}/posts/{postId}", "/files/{name}/raw", "/files/latest/{part}", "/a/b/c",
                               "/a/{x}/d", "/", "/items/", "/x//y", "/{first}/{second}/{third}"}) {
        // A Conflict here would put one template behind another and change the expected winners,
        // so every insert must succeed.
        ASSERT_EQ(table.insert(t).status, RouteInsertStatus::Inserted) << t;
    }
    struct Case {
        std::string_view path;
        std::optional<std::string_view> route;
        Captures captures;
    };
    // A missing route means find must return nullptr, and captures are compared only when a route
    // is expected. /users/%7Bid%7D shows that a capture keeps percent-encoding as written.
    const Case cases[] = {
        {"/users", "/users", {}},
        {"/users/me", "/users/me", {}},
        {"/users/42", "/users/{id}", {{"id", "42"}}},
        {"/users/me/settings", "/users/me/settings", {}},
        // The literal branch "me" leads nowhere for /posts: the walk backs up to {id}.
        {"/users/me/posts", "/users/{id}/posts", {{"id", "me"}}},
        // Same position, other template: names come from the template that matched.
        {"/users/7/posts/9", "/users/{uid}/posts/{postId}", {{"uid", "7"}, {"postId", "9"}}},
        // Both templates match; the first differing segment decides, and a literal wins there.
        {"/files/latest/raw", "/files/latest/{part}", {{"part", "raw"}}},
        {"/files/other/raw", "/files/{name}/raw", {{"name", "other"}}},
        {"/a/b/c", "/a/b/c", {}},
        {"/a/b/d", "/a/{x}/d", {{"x", "b"}}},
        {"/", "/", {}},
        {"/items/", "/items/", {}},
        {"/items", std::nullopt, {}},
        {"/x//y", "/x//y", {}},
        // A parameter stands for one non-empty segment.
        {"/users/", std::nullopt, {}},
        {"//posts", std::nullopt, {}},
        {"/users/1/2/3/4", std::nullopt, {}},
        {"/p/q/r", "/{first}/{second}/{third}", {{"first", "p"}, {"second", "q"}, {"third", "r"}}},
        {"/users/%7Bid%7D", "/users/{id}", {{"id", "%7Bid%7D"}}},
        {"", std::nullopt, {}},
        {"users", std::nullopt, {}},
    };
    // One RouteLookup serves every case, so each successful find must replace the previous
    // captures rather than add to them; otherwise /users/7/posts/9 would still carry id from
    // /users/me/posts.
    RouteLookup lookup;
    for (const Case& c : cases) {
        const std::string* found = table.find(c.path, lookup);
        if (!c.route) {
            // gtest evaluates the streamed message only when the expectation fails, and that
            // happens only when found is non-null, so dereferencing it here is reached only in
            // that case.
            EXPECT_EQ(found, nullptr) << c.path << " matched " << *found;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_EQ(*found, *c.route) << c.path;
        EXPECT_EQ(captures_of(lookup), c.captures) << c.path;
    }
}

// Each row uses a fresh table: the first template must insert, then the status of the second is
// checked. Templates conflict when they differ only in parameter names, including an empty name
// and one starting with '*'. Letter case, a trailing '/', extra segments or different literal text
// keep templates apart. Mixed segments such as {name}.json are held, but an open '{' or two
// parameters side by side are refused.
TEST(RouteTable, ConflictsAreTemplatesDifferingOnlyInParameterNames) {
    struct Case {
        std::string_view first;
        std::string_view second;
        RouteInsertStatus status;
    };
    const Case cases[] = {
        {"/users/{id}", "/users/{userId}", RouteInsertStatus::Conflict},
        {"/users/{id}", "/users/{id}", RouteInsertStatus::Conflict},
        {"/a/{x}/b/{y}", "/a/{p}/b/{q}", RouteInsertStatus::Conflict},
        {"/a/{}", "/a/{x}", RouteInsertStatus::Conflict},
        {"/{*rest}", "/{x}", RouteInsertStatus::Conflict},
        {"/users/{id}", "/users/me", RouteInsertStatus::Inserted},
        {"/users/me", "/users/{id}", RouteInsertStatus::Inserted},
        {"/a/{x}/b", "/a/{y}/c", RouteInsertStatus::Inserted},
        {"/a/{x}", "/a/{x}/", RouteInsertStatus::Inserted},
        {"/a/{x}", "/a/{x}/{y}", RouteInsertStatus::Inserted},
        {"/a", "/a/", RouteInsertStatus::Inserted},
        {"/a", "/A", RouteInsertStatus::Inserted},
        // Mixed segments are held; equivalent ones whatever their names.
        {"/a", "/files/{name}.json", RouteInsertStatus::Inserted},
        {"/files/{id}", "/files/{name}.json", RouteInsertStatus::Inserted},
        {"/files/{x}.json", "/files/{name}.json", RouteInsertStatus::Conflict},
        {"/files/{x}.{y}", "/files/{name}.json", RouteInsertStatus::Inserted},
        {"/a", "/files/v{major}", RouteInsertStatus::Inserted},
        {"/a", "/reports/{a}}", RouteInsertStatus::Inserted},
        {"/a", "/reports/{a{b}", RouteInsertStatus::Inserted},
        // Segments it cannot hold: an unclosed brace, parameters side by side.
        {"/a", "/reports/{id", RouteInsertStatus::Refused},
        {"/a", "/reports/{", RouteInsertStatus::Refused},
        {"/a", "/files/{name}{ext}", RouteInsertStatus::Refused},
        // A "}" without "{" is plain text.
        {"/a", "/reports/}b", RouteInsertStatus::Inserted},
    };
    for (const Case& c : cases) {
        RouteTable table;
        ASSERT_EQ(table.insert(c.first).status, RouteInsertStatus::Inserted) << c.first;
        const RouteInsertResult r = table.insert(c.second);
        EXPECT_EQ(r.status, c.status) << c.first << " then " << c.second;
        // A conflict names the template that already owns that shape.
        if (c.status == RouteInsertStatus::Conflict) {
            EXPECT_EQ(r.owner, c.first);
        }
        // A refused template is not held; a conflicting one is, behind the first.
        const bool held = c.status != RouteInsertStatus::Refused && c.first != c.second;
        EXPECT_EQ(table.size(), held ? 2u : 1u) << c.second;
    }
}

// Templates with their methods; a lookup names the method and, for templates with a query part,
// the raw query.
TEST(RouteTable, MostSpecificTemplateWithTheMethodTakesThePath) {
    using http::HttpMethod;
    // Pairs a template with the methods it documents as a bitmask, which set_methods later finds
    // by text.
    struct Held {
        std::string_view text;
        MethodBits methods;
    };
    // Templates that document several methods combine these bits with |, and the static_cast turns
    // the result back into MethodBits.
    const MethodBits get = method_bit(HttpMethod::Get), put = method_bit(HttpMethod::Put),
                     post = method_bit(HttpMethod::Post), del = method_bit(HttpMethod::Delete);
    const Held held[] = {
        {"/v1/{name}", get},
        {"/v1/{name}:cancel", post},
        {"/v1/{resource}:getIamPolicy", get},
        {"/b/{bid}", get},
        {"/b/{x}.{y}", get},
        {"/b/{bid}.pdf", get},
        {"/p/{id}/services/asana", static_cast<MethodBits>(put | del)},
        {"/p/{id}/services/{slug}", get},
        {"/users/{id}", get},
        {"/users/{userId}", put},
        {"/users/{name}", static_cast<MethodBits>(get | del)},
        {"/r/{id}/full text", get},
        {"/r/{id}/{section}", get},
        {"/q/{x}", get},
        {"/o/f(s='{s}')", get},
        {"/o/{id}", get},
    };
    RouteTable table;
    // The equivalent /users templates come back as conflicts rather than refusals, so only Refused
    // stops the test.
    for (const Held& h : held) ASSERT_NE(table.insert(h.text).status, RouteInsertStatus::Refused) << h.text;
    // The lambda answers a template text with its documented methods, and zero for any text not
    // listed in held.
    table.set_methods([&](std::string_view text) {
        for (const Held& h : held) {
            if (h.text == text) return h.methods;
        }
        return MethodBits{0};
    });
    // route is the entry match picks for the method. nearest is the most specific template the
    // path reaches whatever the method. DELETE /v1/op:cancel therefore has a nearest but no route,
    // while /q reaches nothing and has neither.
    struct Case {
        HttpMethod method;
        std::string_view path;
        std::optional<std::string_view> route;    // the template that takes it
        std::optional<std::string_view> nearest;  // the most specific template the path reaches
        Captures captures;
    };
    // For GET /v1/op:cancel, {name}:cancel is nearest but lacks GET, so plain {name} takes the
    // path and captures all of op:cancel. On the services path, GET falls to the {slug} template,
    // which captures the literal text. %20 reaches a literal space in a template, but the doubly
    // encoded %2520 does not and is captured unchanged. With None, the most specific template
    // wins.
    const Case cases[] = {
        {HttpMethod::Post, "/v1/op:cancel", "/v1/{name}:cancel", "/v1/{name}:cancel", {{"name", "op"}}},
        {HttpMethod::Get, "/v1/op:cancel", "/v1/{name}", "/v1/{name}:cancel", {{"name", "op:cancel"}}},
        {HttpMethod::Delete, "/v1/op:cancel", std::nullopt, "/v1/{name}:cancel", {}},
        {HttpMethod::Get,
         "/v1/p:getIamPolicy",
         "/v1/{resource}:getIamPolicy",
         "/v1/{resource}:getIamPolicy",
         {{"resource", "p"}}},
        // More literal text first among mixed segments, then the whole parameter.
        {HttpMethod::Get, "/b/7.pdf", "/b/{bid}.pdf", "/b/{bid}.pdf", {{"bid", "7"}}},
        {HttpMethod::Get, "/b/7.csv", "/b/{x}.{y}", "/b/{x}.{y}", {{"x", "7"}, {"y", "csv"}}},
        {HttpMethod::Get, "/b/7", "/b/{bid}", "/b/{bid}", {{"bid", "7"}}},
        {HttpMethod::Get,
         "/p/1/services/asana",
         "/p/{id}/services/{slug}",
         "/p/{id}/services/asana",
         {{"id", "1"}, {"slug", "asana"}}},
        {HttpMethod::Put, "/p/1/services/asana", "/p/{id}/services/asana", "/p/{id}/services/asana", {{"id", "1"}}},
        // Equivalent templates: the first that documents the method, each with its own names.
        {HttpMethod::Get, "/users/7", "/users/{id}", "/users/{id}", {{"id", "7"}}},
        {HttpMethod::Put, "/users/7", "/users/{userId}", "/users/{id}", {{"userId", "7"}}},
        {HttpMethod::Delete, "/users/7", "/users/{name}", "/users/{id}", {{"name", "7"}}},
        {HttpMethod::Patch, "/users/7", std::nullopt, "/users/{id}", {}},
        // Literal text clients percent-encode is reached both ways.
        {HttpMethod::Get, "/r/1/full%20text", "/r/{id}/full text", "/r/{id}/full text", {{"id", "1"}}},
        {HttpMethod::Get, "/r/1/full text", "/r/{id}/full text", "/r/{id}/full text", {{"id", "1"}}},
        {HttpMethod::Get,
         "/r/1/full%2520text",
         "/r/{id}/{section}",
         "/r/{id}/{section}",
         {{"id", "1"}, {"section", "full%2520text"}}},
        {HttpMethod::Get, "/o/f(s='on')", "/o/f(s='{s}')", "/o/f(s='{s}')", {{"s", "on"}}},
        {HttpMethod::Get, "/o/f(s='on'", "/o/{id}", "/o/{id}", {{"id", "f(s='on'"}}},
        {HttpMethod::Get, "/q", std::nullopt, std::nullopt, {}},
        // Any method: the most specific template, documented or not.
        {HttpMethod::None, "/v1/op:cancel", "/v1/{name}:cancel", "/v1/{name}:cancel", {{"name", "op"}}},
    };
    // As above, one lookup is shared, so each case's captures must come from its own match alone.
    RouteLookup lookup;
    for (const Case& c : cases) {
        // match returns the chosen entry and the nearest template separately, and either may be
        // null.
        const RouteMatch m = table.match(c.path, lookup, c.method);
        const std::string label = std::string(http::method_name(c.method)) + " " + std::string(c.path);
        // Checking null-ness first keeps the later reads of entry and nearest from dereferencing a
        // null pointer.
        ASSERT_EQ(m.entry != nullptr, c.route.has_value()) << label;
        ASSERT_EQ(m.nearest != nullptr, c.nearest.has_value()) << label;
        if (c.nearest) EXPECT_EQ(m.nearest->text, *c.nearest) << label;
        if (!c.route) continue;
        EXPECT_EQ(m.entry->text, *c.route) << label;
        EXPECT_EQ(captures_of(lookup), c.captures) << label;
    }
}

// Three entries share the /search segments and differ only in their query conditions, and match
// takes the raw query apart from the path. With no query, or a query meeting no condition, the
// unconditioned entry wins. type=book anywhere in the query satisfies the Fixed condition, and
// adding lang also captures its value. The final check sees only the last match's captures.
TEST(RouteTable, QueryConditionsComeFirstWhereTheyHold) {
    RouteTable table;
    const auto held = [&](std::string_view path, std::string_view text, std::string_view query) {
        RouteEntry entry;
        entry.text = text;
        if (!query.empty()) entry.conditions = parse_query_constraints(query);
        // The entry's text keeps the query part so the test can tell which of the three same-path
        // entries matched. insert's status is not checked here.
        table.insert(*parse_path_template(path), std::move(entry), false);
    };
    held("/search", "/search", "");
    held("/search", "/search?type=book", "type=book");
    held("/search", "/search?type=book&lang={lang}", "type=book&lang={lang}");
    const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
        {std::nullopt, "/search"},
        {"type=film", "/search"},
        {"x=1&type=book", "/search?type=book"},
        {"type=book&lang=en", "/search?type=book&lang={lang}"},
    };
    RouteLookup lookup;
    for (const auto& [query, route] : cases) {
        const RouteMatch m = table.match("/search", lookup, http::HttpMethod::Get, query);
        ASSERT_NE(m.entry, nullptr) << route;
        EXPECT_EQ(m.entry->text, route);
    }
    EXPECT_EQ(captures_of(lookup), (Captures{{"lang", "en"}}));
}

// Builds n whole-segment parameters named prefix plus index: parameters_template(2) is /{p0}/{p1}.
std::string parameters_template(std::size_t n, std::string_view prefix = "p") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "/{" + std::string(prefix) + std::to_string(i) + "}";
    return out;
}

// 25 counted parameters insert, and 26 give TooManyParameters with the count reported. The /x and
// /y prefixes give each template its own shape, so none of them conflicts with the first.
TEST(RouteTable, ParameterLimit) {
    RouteTable table;
    EXPECT_EQ(table.insert(parameters_template(25)).status, RouteInsertStatus::Inserted);
    const RouteInsertResult over = table.insert("/x" + parameters_template(26));
    EXPECT_EQ(over.status, RouteInsertStatus::TooManyParameters);
    EXPECT_EQ(over.parameters, 26u);
    // Names beginning with "*" do not count.
    EXPECT_EQ(table.insert("/y" + parameters_template(25) + "/{*rest}").status, RouteInsertStatus::Inserted);
}

// With 20000 template segments and a 100000-segment path, a walk that recursed once per segment
// could exhaust the stack; the test only checks results. deep + /t fails because no template goes
// one segment further, and the long /x path is longer than every held template.
TEST(RouteTable, DeepAndLongPathsAreWalkedWithoutRecursion) {
    RouteTable table;
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "/s";
    ASSERT_EQ(table.insert(deep).status, RouteInsertStatus::Inserted);
    ASSERT_EQ(table.insert(parameters_template(20)).status, RouteInsertStatus::Inserted);
    EXPECT_NE(table.find(deep), nullptr);
    EXPECT_EQ(table.find(deep + "/t"), nullptr);
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "/x";
    EXPECT_EQ(table.find(many), nullptr);
}

// Ten keys go into one index with no base path and add no problems, even the conflicting,
// unclosed, adjacent-parameter and fragment keys. Each part of the index is then checked in turn,
// from the method maps and routable templates through shadowing, mixed segments, query parts,
// unroutable keys, fragments and the trailing-slash flag.
TEST(InsertRoute, WhereEachKeyGoes) {
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    const std::optional<std::string> none;
    for (std::string_view key :
         {"/users/{id}", "/users/{userId}", "/files/{name}.{ext}", "/files/{name}{ext}",
          "/items?kind=book&id={itemId}&flag", "/items/?x=1", "/?x=1", "/reports/{id", "/pets#beta", "/"}) {
        insert_route(index, none, key, problems);
    }
    EXPECT_TRUE(problems.empty());

    // Every key has its method map, in insertion order.
    std::vector<std::string> keys;
    for (const auto& e : index.paths) keys.push_back(e.route);
    EXPECT_EQ(keys, (std::vector<std::string>{"/users/{id}", "/users/{userId}", "/files/{name}.{ext}",
                                              "/files/{name}{ext}", "/items?kind=book&id={itemId}&flag", "/items/?x=1",
                                              "/?x=1", "/reports/{id", "/pets#beta", "/"}));

    // Every key a path can match: all but the unclosed brace and the parameters side by side.
    EXPECT_EQ(index.routes.size(), 8u);
    EXPECT_NE(index.routes.find("/pets#beta"), nullptr);
    // routes maps a concrete path to a template's text: /files/a.b reaches the mixed template
    // {name}.{ext}.
    EXPECT_EQ(*index.routes.find("/files/a.b"), "/files/{name}.{ext}");

    ASSERT_EQ(index.shadowing_templates.size(), 1u);
    const Shadowing& s = index.shadowing_templates.at("/users/{userId}");
    EXPECT_EQ(s.owner, "/users/{id}");
    ASSERT_EQ(s.renames.size(), 1u);
    // The shadowed template's parameter userId is renamed to the owner's name id.
    EXPECT_EQ(s.renames.at("userId"), "id");

    std::vector<std::string> segment_keys;
    for (const auto& t : index.segment_templates) segment_keys.push_back(t.template_text);
    EXPECT_EQ(segment_keys, (std::vector<std::string>{"/files/{name}.{ext}", "/files/{name}{ext}"}));
    using namespace path_segments;
    // Adjacent parameters parse into a Composite holding a single AdjacentParameters part.
    EXPECT_EQ(index.segment_templates[1].segments.back(),
              PathSegment(Composite{{segment_parts::AdjacentParameters{}}}));

    ASSERT_EQ(index.query_templates.size(), 3u);
    const QueryTemplate& items = index.query_templates[0];
    EXPECT_EQ(items.template_text, "/items?kind=book&id={itemId}&flag");
    // The query part is split off: segments are those of /items, and constraints keep their order,
    // with a bare name becoming Present.
    EXPECT_EQ(items.segments, *parse_path_template("/items"));
    EXPECT_EQ(items.constraints, (std::vector<QueryConstraint>{query_constraints::Fixed{"kind", "book"},
                                                               query_constraints::Capture{"id", "itemId"},
                                                               query_constraints::Present{"flag"}}));
    // The "/" before a query part stays, as in any template the table holds.
    EXPECT_EQ(index.query_templates[1].segments, *parse_path_template("/items/"));
    // /?x=1 keeps the segments of /, which are an empty leading segment and an empty last one.
    EXPECT_EQ(index.query_templates[2].segments, (std::vector<PathSegment>{Literal{""}, Literal{""}}));

    EXPECT_EQ(index.unroutable_templates, (TextSet{"/reports/{id"}));
    ASSERT_EQ(index.fragment_paths.size(), 1u);
    EXPECT_EQ(index.fragment_paths.at("/pets"), (std::vector<std::string>{"/pets#beta"}));
    // "/items/?x=1" ends its path part in "/"; "/" alone does not count.
    EXPECT_TRUE(index.has_trailing_slash_templates);
    // A fresh index per key makes the flag reflect that key alone. / and /?x=1 leave it false,
    // while a plain or mixed template ending in '/' sets it. The shared problems vector is not
    // checked here.
    for (std::string_view key : {"/", "/?x=1", "/reports/{id}/", "/f/{a}.{b}/"}) {
        RouteIndex alone;
        insert_route(alone, none, key, problems);
        EXPECT_EQ(alone.has_trailing_slash_templates, key.size() > 1 && key.back() == '/') << key;
    }
}

// The base path is prepended to the key in paths, routes and fragment_paths, so /users is found
// only as /api/users. An empty base string leaves /orders unprefixed.
TEST(InsertRoute, BasePathPrefixesTheKey) {
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    insert_route(index, std::string("/api"), "/users", problems);
    insert_route(index, std::string("/api"), "/users#v2", problems);
    EXPECT_NE(index.paths.find("/api/users"), nullptr);
    EXPECT_EQ(index.paths.find("/users"), nullptr);
    EXPECT_NE(index.routes.find("/api/users"), nullptr);
    EXPECT_EQ(index.fragment_paths.at("/api/users"), (std::vector<std::string>{"/api/users#v2"}));
    // An empty base path is no prefix.
    insert_route(index, std::string(""), "/orders", problems);
    EXPECT_NE(index.routes.find("/orders"), nullptr);
}

// A key with 30 parameters under /api gives one too_many_route_parameters problem, with count 30,
// limit 25 and method 0. The key is still held and kept parsed in segment_templates. A 30-segment
// concrete path therefore reaches its GET operation through routes and paths.
TEST(InsertRoute, TooManyParametersIsAProblemAndStillMatches) {
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    const std::string key = "/deep" + parameters_template(30);
    // insert_route returns the key's method map, and insert_operation_slot adds to it the GET
    // record that is read back at the end.
    MethodMap& methods = insert_route(index, std::string("/api"), key, problems);
    OperationRecord* op = insert_operation_slot(methods, HttpMethod::Get, key, problems);
    ASSERT_NE(op, nullptr);
    op->operation_id = "deep";

    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, key);  // as written, without the base path
    EXPECT_EQ(problems[0].method, 0);
    EXPECT_EQ(spec_problem_kind(problems[0].problem), "too_many_route_parameters");
    const auto* p = problems[0].problem.get_if<problems::TooManyRouteParameters>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 30u);
    EXPECT_EQ(p->limit, 25u);

    // Kept parsed, and held by the table all the same: its operation is reachable from a concrete path.
    EXPECT_EQ(index.routes.size(), 1u);
    ASSERT_EQ(index.segment_templates.size(), 1u);
    std::string path = "/api/deep";
    // Builds /api/deep/v0 through /v29, one value per parameter, so capture 29 pairs p29 with v29.
    for (int i = 0; i < 30; ++i) path += "/v" + std::to_string(i);
    SegmentCaptures captures;
    ASSERT_TRUE(match_pattern_segments(index.segment_templates[0].segments, path, captures));
    ASSERT_EQ(captures.size(), 30u);
    EXPECT_EQ(captures[29].first, "p29");
    ASSERT_NE(index.routes.find(path), nullptr);
    EXPECT_EQ(*index.routes.find(path), "/api" + key);
    EXPECT_EQ(captures[29].second, "v29");
    const MethodMap* found = index.paths.find(index.segment_templates[0].template_text);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->get(HttpMethod::Get), nullptr);
    EXPECT_EQ(found->get(HttpMethod::Get)->operation_id, "deep");

    // 26 parameters of which two share a segment never reach the table: no problem.
    problems.clear();
    // A nullopt base path uses the key unprefixed.
    insert_route(index, std::nullopt, "/pair/{a}{b}" + parameters_template(24), problems);
    EXPECT_TRUE(problems.empty());
}

// The second template has the same shape as the first, so it is recorded as shadowed, with renames
// from its parameter names to the owner's. mark_shadowed_operations sets shadowed_by on a shadowed
// template's operation only when the owner documents the same method. The owner's own operations
// stay unmarked.
TEST(InsertRoute, ShadowingRenamesAndMarks) {
    RouteIndex index;
    std::vector<ProblemEntry> problems;
    MethodMap& first = insert_route(index, std::nullopt, "/users/{id}/posts/{post}", problems);
    ASSERT_NE(insert_operation_slot(first, HttpMethod::Get, "/users/{id}/posts/{post}", problems), nullptr);
    MethodMap& second = insert_route(index, std::nullopt, "/users/{name}/posts/{post}", problems);
    ASSERT_NE(insert_operation_slot(second, HttpMethod::Get, "/users/{name}/posts/{post}", problems), nullptr);
    ASSERT_NE(insert_operation_slot(second, HttpMethod::Delete, "/users/{name}/posts/{post}", problems), nullptr);

    const Shadowing& s = index.shadowing_templates.at("/users/{name}/posts/{post}");
    EXPECT_EQ(s.owner, "/users/{id}/posts/{post}");
    EXPECT_EQ(s.renames.size(), 1u);  // post equals post: no entry
    EXPECT_EQ(s.renames.at("name"), "id");

    // Called after every operation slot exists; the DELETE result shows that marking depends on
    // which methods the owner has.
    mark_shadowed_operations(index);
    const MethodMap* shadowed = index.paths.find("/users/{name}/posts/{post}");
    EXPECT_EQ(shadowed->get(HttpMethod::Get)->shadowed_by, "/users/{id}/posts/{post}");
    EXPECT_FALSE(shadowed->get(HttpMethod::Delete)->shadowed_by.has_value());  // the owner has no DELETE
    EXPECT_FALSE(index.paths.find("/users/{id}/posts/{post}")->get(HttpMethod::Get)->shadowed_by.has_value());

    // Pairs the parameters in template order, those of mixed segments too; the owner may be shorter.
    struct Case {
        std::string_view route, owner;
        std::vector<std::pair<std::string, std::string>> renames;
    };
    // shadowing_renames pairs parameters by their order in each template. In /a/{x}/{x} against
    // /a/{p}/{q}, the later pairing wins, giving x to q. A shorter owner leaves the extra y
    // unpaired, a literal owner pairs nothing, and an empty name maps from the empty string.
    const Case cases[] = {
        {"/a/{x}/{y}", "/a/{p}", {{"x", "p"}}},
        {"/a/{x}/{x}", "/a/{p}/{q}", {{"x", "q"}}},
        {"/a/{x}", "/a/b", {}},
        {"/a/{x}.json", "/a/{p}.json", {{"x", "p"}}},
        {"/q/v{c}", "/q/v{a}", {{"c", "a"}}},
        {"/q/{c}-{d}", "/q/{a}-{b}", {{"c", "a"}, {"d", "b"}}},
        {"/q/{c}/x{d}", "/q/{a}/x{b}", {{"c", "a"}, {"d", "b"}}},
        {"/{}", "/{p}", {{"", "p"}}},
    };
    for (const Case& c : cases) {
        const auto renames = shadowing_renames(c.route, c.owner);
        EXPECT_EQ(renames.size(), c.renames.size()) << c.route;
        for (const auto& [from, to] : c.renames) {
            ASSERT_TRUE(renames.contains(from)) << c.route << " " << from;
            EXPECT_EQ(renames.at(from), to) << c.route;
        }
    }
}

// parse_path_template splits on '/'. A rooted path keeps an empty leading segment, '//' and a
// trailing '/' give empty segments, and the empty string gives one empty literal. A whole-segment
// {name} becomes Parameter, text mixed with parameters becomes Composite, and side-by-side
// parameters collapse into one AdjacentParameters part. An open '{' or a '/' inside braces gives
// nullopt, while a stray '}' or an inner '{' stays as text, and non-ASCII bytes pass through.
TEST(PathTemplates, Parse) {
    using namespace path_segments;
    namespace sp = segment_parts;
    struct Case {
        std::string_view text;
        std::optional<std::vector<PathSegment>> segments;
    };
    const Case cases[] = {
        {"/a/{}", std::vector<PathSegment>{Literal{""}, Literal{"a"}, Parameter{""}}},
        {"", std::vector<PathSegment>{Literal{""}}},
        {"/", std::vector<PathSegment>{Literal{""}, Literal{""}}},
        {"a//b/", std::vector<PathSegment>{Literal{"a"}, Literal{""}, Literal{"b"}, Literal{""}}},
        {"/a/v{major}/x{", std::nullopt},
        {"/a/{b/c}", std::nullopt},
        {"/f/{name}.{ext}",
         std::vector<PathSegment>{Literal{""}, Literal{"f"},
                                  Composite{{sp::Parameter{"name"}, sp::Literal{"."}, sp::Parameter{"ext"}}}}},
        {"/f/{name}{ext}", std::vector<PathSegment>{Literal{""}, Literal{"f"}, Composite{{sp::AdjacentParameters{}}}}},
        {"/f/x{a}{b}{c}y",
         std::vector<PathSegment>{Literal{""}, Literal{"f"},
                                  Composite{{sp::Literal{"x"}, sp::AdjacentParameters{}, sp::Literal{"y"}}}}},
        {"/{a{b}", std::vector<PathSegment>{Literal{""}, Parameter{"a{b"}}},
        {"/}{a}", std::vector<PathSegment>{Literal{""}, Composite{{sp::Literal{"}"}, sp::Parameter{"a"}}}}},
        {"/{a}}", std::vector<PathSegment>{Literal{""}, Composite{{sp::Parameter{"a"}, sp::Literal{"}"}}}}},
        {"/caf\xc3\xa9/{n\xc3\xa4me}",
         std::vector<PathSegment>{Literal{""}, Literal{"caf\xc3\xa9"}, Parameter{"n\xc3\xa4me"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_path_template(c.text), c.segments) << c.text;
}

// strip_path_fragment gives nullopt when there is no '#'. Otherwise it cuts from the first '#' up
// to, but not including, the next '/', or to the end: /a#beta/b becomes /a/b. Only the first
// fragment goes, so /a#b/c#d/e keeps #d, and a lone # becomes empty.
TEST(PathTemplates, StripFragment) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/pets", std::nullopt},    {"/pets#beta", "/pets"}, {"/a#beta/b", "/a/b"},
        {"/a/#beta/b", "/a/b"},     {"#beta/b", "/b"},       {"/a#beta/", "/a/"},
        {"/a/#beta", "/a/"},        {"/a#b#c/d", "/a/d"},    {"#", ""},
        {"/a#b/c#d/e", "/a/c#d/e"},
    };
    for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_path_fragment(text), stripped) << text;
}

// query_constraint_of splits at the first '='. A value that is exactly {name} becomes a Capture,
// any other value, even a lone '{' or nothing, becomes Fixed, and a piece with no '=' becomes
// Present. parse_query_constraints splits on '&' and keeps empty pieces, so '' gives one empty
// Present and '&&' gives three.
TEST(PathTemplates, QueryConstraints) {
    using namespace query_constraints;
    const std::pair<std::string_view, QueryConstraint> pieces[] = {
        {"sort={order}", Capture{"sort", "order"}},
        {"sort={}", Capture{"sort", ""}},
        {"sort={", Fixed{"sort", "{"}},
        {"sort=asc", Fixed{"sort", "asc"}},
        {"sort=", Fixed{"sort", ""}},
        {"=x", Fixed{"", "x"}},
        {"a=b=c", Fixed{"a", "b=c"}},
        {"flag", Present{"flag"}},
        {"", Present{""}},
    };
    for (const auto& [piece, constraint] : pieces) EXPECT_EQ(query_constraint_of(piece), constraint) << piece;
    EXPECT_EQ(parse_query_constraints(""), (std::vector<QueryConstraint>{Present{""}}));
    EXPECT_EQ(parse_query_constraints("a=1&"), (std::vector<QueryConstraint>{Fixed{"a", "1"}, Present{""}}));
    EXPECT_EQ(parse_query_constraints("&&"), (std::vector<QueryConstraint>{Present{""}, Present{""}, Present{""}}));
}

// The captures start with a kept pair. This shows that a match appends after existing entries and
// a failed match leaves them as they were. Each parameter in a mixed segment takes the shortest
// non-empty value that lets the rest match: a.b.c gives name a and ext b.c, and 1-2-3-4 leaves 3-4
// in c. Empty values (.txt, a., v) fail, and adjacent parameters match nothing.
TEST(PathTemplates, MatchSegments) {
    struct Case {
        std::string_view template_text;
        std::string_view path;
        std::optional<Captures> captures;
    };
    const Case cases[] = {
        {"/files/{name}.{ext}", "/files/a.b.c", Captures{{"name", "a"}, {"ext", "b.c"}}},
        {"/files/{name}.{ext}", "/files/.txt", std::nullopt},
        {"/files/{name}.{ext}", "/files/a.", std::nullopt},
        {"/files/{name}.json", "/files/x.json", Captures{{"name", "x"}}},
        {"/files/{name}.json", "/files/x.json.json", Captures{{"name", "x.json"}}},
        {"/files/v{major}", "/files/v2", Captures{{"major", "2"}}},
        {"/files/v{major}", "/files/v", std::nullopt},
        {"/f/{a}-{b}-{c}", "/f/1-2-3-4", Captures{{"a", "1"}, {"b", "2"}, {"c", "3-4"}}},
        {"/f/{a}x", "/f/xx", Captures{{"a", "x"}}},
        {"/files/{name}{ext}", "/files/ab", std::nullopt},
        {"/u/{id}", "/u/", std::nullopt},
        {"/u/{id}", "/u/1/", std::nullopt},
        {"/u/{id}", "/u", std::nullopt},
        {"/", "/", Captures{}},
    };
    for (const Case& c : cases) {
        auto segments = parse_path_template(c.template_text);
        ASSERT_TRUE(segments) << c.template_text;
        SegmentCaptures captures{{"kept", "before"}};
        const bool matched = match_pattern_segments(*segments, c.path, captures);
        EXPECT_EQ(matched, c.captures.has_value()) << c.template_text << " " << c.path;
        Captures expected{{"kept", "before"}};
        if (c.captures) expected.insert(expected.end(), c.captures->begin(), c.captures->end());
        EXPECT_EQ(owned(captures), expected) << c.template_text << " " << c.path;
    }
    SegmentCaptures none;
    // An empty segment list does not match /.
    EXPECT_FALSE(match_pattern_segments({}, "/", none));
}

TEST(PathTemplates, MixedSegmentSearchIsBounded) {
    // Twenty parameters each followed by "x", against a piece of x's that fails only at its end:
    // plain backtracking would try every way of cutting 600 x's into twenty values.
    std::string segment;
    for (int i = 0; i < 20; ++i) segment += "{p" + std::to_string(i) + "}x";
    segment += "y";
    auto segments = parse_path_template("/" + segment);
    ASSERT_TRUE(segments);
    SegmentCaptures captures;
    // The failed attempt leaves captures empty, so the successful match below fills it from
    // scratch.
    EXPECT_FALSE(match_pattern_segments(*segments, "/" + std::string(600, 'x') + "z", captures));
    EXPECT_TRUE(captures.empty());
    const std::string path = "/" + std::string(600, 'x') + "y";  // the captures view it
    EXPECT_TRUE(match_pattern_segments(*segments, path, captures));
    ASSERT_EQ(captures.size(), 20u);
    EXPECT_EQ(captures[0].second, "x");  // shortest first
    // Nineteen values of one x, each followed by an x separator, use 38 characters, and the x
    // before y uses one more, so p19 holds 600 - 38 - 1 = 561.
    EXPECT_EQ(captures[19].second.size(), 600u - 2 * 19 - 1);
}

TEST(PathTemplates, LongSegmentAgainstDottedTemplate) {
    // Each start of {ext} used to rescan the rest of the piece for ".json": a long hostile segment
    // cost the square of its length. A start after one that failed is now refused at once.
    auto segments = parse_path_template("/files/{name}.{ext}.json");
    ASSERT_TRUE(segments);
    std::string dots;
    for (int i = 0; i < 100000; ++i) dots += "a.";
    SegmentCaptures captures;
    // 100000 'a.' pairs followed by x never end in .json, so the match fails and captures stay
    // empty.
    EXPECT_FALSE(match_pattern_segments(*segments, "/files/" + dots + "x", captures));
    EXPECT_TRUE(captures.empty());
    const std::string path = "/files/" + dots + "tar.json";
    ASSERT_TRUE(match_pattern_segments(*segments, path, captures));
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].second, "a");
    // name takes the shortest value, a, and ext takes everything from the second pair up to .json:
    // dots without its first two characters, then tar.
    EXPECT_EQ(captures[1].second, dots.substr(2) + "tar");
}

}  // namespace
