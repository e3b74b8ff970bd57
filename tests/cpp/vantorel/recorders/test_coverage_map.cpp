/*
 * Tests how build_coverage_map turns a parsed OpenAPI or Swagger document into a CoverageMap. It
 * checks which inputs give an empty map, how the version picks the draft-4 schema dialect, and
 * when a jsonSchemaDialect is flagged as unknown. It also checks how routes get a base path and a
 * key order, and which problems are filed. Each test parses JSON text through doc, builds a map,
 * and inspects its routes, base_path, server_bases, problems and dialect fields. A base argument
 * or a Swagger basePath replaces the servers list. Otherwise the first server URL's path becomes
 * base_path and the rest go to server_bases.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deririrore/value/json.hpp"
#include "vantorel/recorders/coverage_map.hpp"

namespace {

using deririrore::value::parse_json;
using vantorel::recorders::build_coverage_map;
using vantorel::recorders::CoverageMap;
using vantorel::recorders::Value;

// Parses text for a test. On a parse failure the error is recorded as a non-fatal failure and an
// empty Value is returned, so the test goes on and fails on its own expectations.
Value doc(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.has_value() ? std::move(v).value() : Value();
}

// Collects routes in the map's iteration order, so comparing the result also checks the ordering.
std::vector<std::string> routes_of(const CoverageMap& map) {
    std::vector<std::string> out;
    for (const auto& entry : map.routes.paths) out.push_back(entry.route);
    return out;
}

TEST(CoverageMapBuild, UnusableDocumentsGiveEmptyMaps) {
    // Each text is valid JSON without an object-valued paths: a non-object root, no paths key, or
    // paths as an array. Even then base_path comes from the argument with its trailing slash
    // dropped, and location is copied unchanged.
    for (std::string_view text : {R"([])", R"("x")", R"({})", R"({"openapi": "3.1.0"})", R"({"paths": []})"}) {
        const CoverageMap map = build_coverage_map(doc(text), std::string_view("/api/"), std::string_view("here"));
        EXPECT_TRUE(map.routes.paths.empty()) << text;
        EXPECT_TRUE(map.problems.empty()) << text;
        EXPECT_EQ(map.base_path, "/api") << text;
        EXPECT_EQ(map.location, "here") << text;
    }
    // A swagger key counts even when its value is null: the map is marked draft-4. Empty base and
    // location arguments are accepted.
    const CoverageMap swagger = build_coverage_map(doc(R"({"swagger": null, "paths": {}})"), {}, {});
    EXPECT_TRUE(swagger.routes.paths.empty());
    EXPECT_TRUE(swagger.draft4_schemas);
}

TEST(CoverageMapBuild, VersionAndDialect) {
    struct Case {
        std::string_view root;
        bool draft4;
    };
    // Only openapi 3.1 and 3.2, written as a string or a number, leave draft4 off. 3.0.x, 2.0, a
    // bare "3" and a missing version all select draft-4 schemas.
    const Case cases[] = {{R"("openapi": "3.1.0")", false}, {R"("openapi": 3.1)", false},
                          {R"("openapi": "3.2.0")", false}, {R"("openapi": "3.0.1")", true},
                          {R"("openapi": "2.0")", true},    {R"("openapi": "3")", true},
                          {R"("info": {})", true}};
    for (const auto& c : cases) {
        const CoverageMap map = build_coverage_map(doc("{" + std::string(c.root) + R"(, "paths": {}})"), {}, {});
        EXPECT_EQ(map.draft4_schemas, c.draft4) << c.root;
    }
    // jsonSchemaDialect is ignored under 3.0.3. Under 3.1.0 an unrecognised URI is reported as the
    // first member of unknown_dialect, while the base OAS 3.1 dialect URI is accepted.
    const std::string unknown = R"("jsonSchemaDialect": "https://example.com/dialect", "paths": {}})";
    EXPECT_FALSE(build_coverage_map(doc(R"({"openapi": "3.0.3", )" + unknown), {}, {}).unknown_dialect);
    const auto map31 = build_coverage_map(doc(R"({"openapi": "3.1.0", )" + unknown), {}, {});
    ASSERT_TRUE(map31.unknown_dialect);
    EXPECT_EQ(map31.unknown_dialect->first, "https://example.com/dialect");
    const auto known = build_coverage_map(
        doc(R"({"openapi": "3.1.0", "jsonSchemaDialect": "https://spec.openapis.org/oas/3.1/dialect/base", "paths": {}})"),
        {}, {});
    EXPECT_FALSE(known.unknown_dialect);
}

TEST(CoverageMapBuild, PathsInKeyOrderAndShadowing) {
    // The first server's host and trailing slash are dropped, giving base_path /v1; the second
    // server stays in server_bases. The key x-extra, which doesn't start with a slash, produces no
    // route.
    const CoverageMap map = build_coverage_map(doc(R"({"openapi": "3.0.3",
        "servers": [{"url": "https://api.example.com/v1/"}, {"url": "/v2"}],
        "paths": {
            "/b": {}, "/a": {"$ref": "#/nowhere"}, "x-extra": {"get": {}}, "/c": 3,
            "/users/{name}": {"get": {"responses": {}}, "put": {"responses": {}}},
            "/users/{id}": {"get": {"responses": {}}}
        }})"),
                                               {}, {});
    // Routes come out in key order, not document order: /b is written before /a but listed after
    // it.
    EXPECT_EQ(routes_of(map), (std::vector<std::string>{"/v1/a", "/v1/b", "/v1/users/{id}", "/v1/users/{name}"}));
    EXPECT_EQ(map.base_path, "/v1");
    ASSERT_EQ(map.server_bases.size(), 1u);
    EXPECT_EQ(map.server_bases[0].base, "/v2");
    const auto* shadowed = map.routes.paths.find("/v1/users/{name}");
    ASSERT_NE(shadowed, nullptr);
    // /users/{name} and /users/{id} match the same requests. The GET they both have is marked
    // shadowed by /v1/users/{id}, while the PUT that only /users/{name} has stays unshadowed.
    const auto* get = vantorel::model::get_operation(*shadowed, http::HttpMethod::Get);
    const auto* put = vantorel::model::get_operation(*shadowed, http::HttpMethod::Put);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(get->shadowed_by, "/v1/users/{id}");
    EXPECT_FALSE(put->shadowed_by.has_value());
    // The path item whose reference leads nowhere stays a route without operations, and its
    // problem is filed at its key; the item that is no object is passed over without one.
    const auto* missing = map.routes.paths.find("/v1/a");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->empty());
    ASSERT_EQ(map.problems.size(), 1u);
    const vantorel::model::ProblemEntry& problem = map.problems[0];
    EXPECT_EQ(problem.path, "/a");
    // Method 0 and no position attach the problem to the path item as a whole. The path is the
    // document key, without the base path.
    EXPECT_EQ(problem.method, 0u);
    EXPECT_FALSE(problem.position.has_value());
    EXPECT_EQ(vantorel::model::spec_problem_kind(problem.problem), "unresolvable_reference");
    const auto* unresolvable = problem.problem.get_if<vantorel::model::problems::UnresolvableReference>();
    ASSERT_NE(unresolvable, nullptr);
    EXPECT_EQ(unresolvable->reference, "#/nowhere");
}

TEST(CoverageMapBuild, BaseArgumentAndSwaggerBasePathIgnoreServers) {
    const std::string servers = R"("servers": [{"url": "/s1"}, {"url": "/s2"}], "paths": {"/p": {}}})";
    const auto with_argument = build_coverage_map(doc(R"({"openapi": "3.0.0", )" + servers), "/arg/", {});
    EXPECT_EQ(with_argument.base_path, "/arg");
    EXPECT_TRUE(with_argument.server_bases.empty());
    const auto swagger = build_coverage_map(doc(R"({"swagger": "2.0", "basePath": "/v2/", )" + servers), {}, {});
    EXPECT_EQ(swagger.base_path, "/v2");
    EXPECT_TRUE(swagger.server_bases.empty());
    EXPECT_EQ(routes_of(swagger), std::vector<std::string>{"/v2/p"});
}

TEST(CoverageMapBuild, RefusedServerUrlIsAProblemNotAStop) {
    // The second server URL contains a space. It is refused with an unexpected_value problem, yet
    // the build completes and uses the first server's base.
    const auto map =
        build_coverage_map(doc(R"({"openapi": "3.0.0", "servers": [{"url": "/v1"}, {"url": "https://exa mple.com/x"}],
                "paths": {"/p": {"get": {"responses": {"200": {"description": "ok"}}}}}})"),
                           {}, {});
    ASSERT_EQ(map.problems.size(), 1u);
    EXPECT_EQ(vantorel::model::spec_problem_kind(map.problems[0].problem), "unexpected_value");
    EXPECT_EQ(routes_of(map), std::vector<std::string>{"/v1/p"});
}

}  // namespace
