/*
 * Checks that registries built with one SharedTreeWalks object kept across builds come out the
 * same as builds made without one. outcome turns a build into text: its error message, or each
 * registered resource and anchor, followed by every retriever request in order. Each document is
 * assembled with Value::shared, so the same tree objects sit at several places and under several
 * base URIs. The test first builds every case alone, then builds all cases twice with one walks
 * object and compares the texts.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deririrore/referencing/registry.hpp"
#include "helpers.hpp"

namespace deririrore::referencing {
namespace {

using testing::json;

// Serves every document with a reference of its own, and records the requests in order.
class EchoRetriever final : public Retriever {
public:
    // Records every request, including ones that fail, so the compared order covers failures too.
    // Any URI containing "missing" fails with "not served", and every other URI gets the same
    // document, whose x refers to y within it.
    Result<Value, ErrorSource> retrieve(const Uri& u) const override {
        requests.push_back(u.text());
        if (u.text().find("missing") != std::string::npos) return make_unexpected(ErrorSource::text("not served"));
        return json(R"({"$defs": {"x": {"$ref": "#/$defs/y"}, "y": {"type": "integer"}}})");
    }
    // Mutable because retrieve is const; it holds the requests of one build only, since outcome
    // makes a new retriever for each call.
    mutable std::vector<std::string> requests;
};

// What a build shows: its failure, or the resources and anchors it registered, and what it asked
// the retriever for, in order.
std::string outcome(const Value& document, std::string_view at, const std::shared_ptr<SharedTreeWalks>& walks) {
    // A fresh retriever per build keeps one build's requests out of the next build's text.
    auto retriever = std::make_shared<EchoRetriever>();
    RegistryOptions options;
    options.retriever = retriever;
    // A null walks pointer makes this a build alone, which is the baseline the shared builds must
    // equal.
    options.shared_tree_walks = walks;
    // The result of parse_uri is dereferenced without a check, so `at` must parse as a URI.
    options.insert_resource(*parse_uri(at), RegistryInput::borrowed(document));
    auto built = build_registry(std::move(options));
    std::string out;
    if (!built) {
        out = "error: " + built.error().message();
    } else {
        // Lines follow the order in which the registry yields resources and anchors, so the string
        // comparison also checks that order.
        for (const auto& [uri, entry] : (*built)->resources()) out += "resource " + std::string(uri) + "\n";
        for (const auto& [uri, anchors] : (*built)->anchors()) {
            for (const auto& [name, anchor] : anchors)
                out += "anchor " + std::string(uri) + "#" + std::string(name) + "\n";
        }
    }
    for (const std::string& request : retriever->requests) out += "\nasked " + request;
    return out;
}

// Wraps parsed JSON in a shared_ptr, so that one tree object can be placed into several documents
// through Value::shared.
std::shared_ptr<const Value> tree(std::string_view text) { return std::make_shared<const Value>(json(text)); }

// Documents holding the same shared trees at several places, under several bases, built with
// walks kept across builds, must come out as each built alone: the same registrations, requests
// in the same order, and the same failures.
TEST(SharedTreeWalks, BuildsKeepingWalksMatchBuildsAlone) {
    // Leaf refers to the relative leaf.json and to #/components/schemas/Other, which resolves only
    // inside whichever document holds it.
    const auto leaf = tree(R"({"$ref": "leaf.json", "items": {"$ref": "#/components/schemas/Other"}})");
    const auto other = tree(R"({"properties": {"a": {"$ref": "other.json#/$defs/x"}, "b": {"$anchor": "here"}}})");
    const auto with_id = tree(R"({"$id": "http://inner.example/dir/s.json", "properties": {"p": {"$ref": "p.json"},
                 "q": {"$id": "sub/", "$ref": "q.json"}}, "items": {"$ref": "#/components/schemas/Leaf"}})");
    // The malformed $id is the case expected to fail the build, as checked on alone[6] below.
    const auto broken = tree(R"({"properties": {"p": {"$id": "http://[oops", "$ref": "x.json"}}})");
    const auto unretrievable = tree(R"({"items": {"$ref": "missing.json"}, "$schema": "https://example.com/meta"})");
    const auto urn = tree(R"({"$id": "urn:example:thing", "items": {"$ref": "never.json"}})");

    // Builds a {"schemas": {name: tree, ...}} section; a name given twice keeps the later tree
    // because of insert_or_assign.
    const auto components = [&](std::initializer_list<std::pair<const char*, std::shared_ptr<const Value>>> items) {
        Value schemas = Value::object();
        for (const auto& [name, target] : items) schemas.insert_or_assign(name, Value::shared(target));
        Value section = Value::object();
        section.insert_or_assign("schemas", std::move(schemas));
        return section;
    };
    // The string_views point at the string literals passed to add.
    struct Case {
        std::string_view name;
        std::string_view at;
        Value document;
    };
    std::vector<Case> cases;
    // Puts the section under "components", so that #/components/schemas/... pointers in the text
    // reach the shared trees.
    const auto add = [&](std::string_view name, std::string_view at, std::string_view text, Value section) {
        Value document = json(text);
        document.insert_or_assign("components", std::move(section));
        cases.push_back(Case{name, at, std::move(document)});
    };
    add("reference to a shared tree reaching another", "http://a.example/api.json",
        R"({"$ref": "#/components/schemas/Leaf"})", components({{"Leaf", leaf}, {"Other", other}}));
    add("same trees, another base", "http://b.example/v2/api.json",
        R"({"properties": {"x": {"$ref": "#/components/schemas/Leaf"}}})",
        components({{"Leaf", leaf}, {"Other", other}}));
    add("tree met by the crawl before the reference", "http://a.example/api.json",
        R"({"$ref": "#/components/schemas/Leaf", "$defs": {"o": {"$ref": "#/components/schemas/Other"}}})",
        components({{"Leaf", leaf}, {"Other", other}}));
    add("tree under a keyword, crawled before it is referred to", "http://a.example/api.json",
        R"({"$ref": "#/components/schemas/Leaf"})", components({{"Leaf", leaf}, {"Other", other}}));
    // as_object()[0].value is the section's only member, the schemas object, so $defs becomes
    // {"o": Other}: Other then sits at two places, and the crawl meets the one under $defs before
    // anything refers to it.
    cases.back().document.insert_or_assign("$defs", components({{"o", other}}).as_object()[0].value);
    add("identifiers inside the tree", "http://a.example/api.json", R"({"$ref": "#/components/schemas/WithId"})",
        components({{"WithId", with_id}, {"Leaf", leaf}, {"Other", other}}));
    add("identifiers inside the tree, another base", "http://c.example/api.json",
        R"({"anyOf": [{"$ref": "#/components/schemas/WithId"}, {"$ref": "#/components/schemas/Leaf"}]})",
        components({{"WithId", with_id}, {"Leaf", leaf}, {"Other", other}}));
    add("identifier that does not resolve", "http://a.example/api.json", R"({"$ref": "#/components/schemas/Broken"})",
        components({{"Broken", broken}}));
    add("retrieval that fails", "http://a.example/api.json", R"({"$ref": "#/components/schemas/Unretrievable"})",
        components({{"Unretrievable", unretrievable}}));
    add("urn base inside the tree", "http://a.example/api.json", R"({"$ref": "#/components/schemas/Urn"})",
        components({{"Urn", urn}, {"Leaf", leaf}}));
    add("whole document as the target", "http://a.example/api.json",
        R"({"properties": {"self": {"$ref": "#"}}, "$ref": "#/components/schemas/Leaf"})",
        components({{"Leaf", leaf}, {"Other", other}}));

    // The baseline: each case built alone, with no walks object.
    std::vector<std::string> alone;
    for (const Case& c : cases) alone.push_back(outcome(c.document, c.at, nullptr));
    const auto walks = make_shared_tree_walks();
    // One walks object serves every case in both rounds, so the second round meets walks already
    // recorded for each tree, under other bases.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + ", round " + std::to_string(round));
            EXPECT_EQ(outcome(cases[i].document, cases[i].at, walks), alone[i]);
        }
    }
    EXPECT_NE(alone[6].find("error: "), std::string::npos) << alone[6];
    EXPECT_NE(alone[7].find("error: "), std::string::npos) << alone[7];
    EXPECT_NE(alone[0].find("asked http://a.example/other.json"), std::string::npos) << alone[0];
}

}  // namespace
}  // namespace deririrore::referencing
