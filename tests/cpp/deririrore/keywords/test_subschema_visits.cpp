// Every keyword validator with subschemas says where its trace applies them (visit_subschemas): the
// trace memo is kept only for the nodes that analysis finds reached twice at one value, so a validator
// that says nothing would leave its subschemas to walks that grow exponentially. Walked for every
// registered keyword under every draft it exists in, and for the shapes that compile to fused or
// specialised validators.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "deririrore/core/compiler.hpp"
#include "keyword_test_support.hpp"

namespace kwtest {
namespace {

using core::SchemaNode;

// The nodes a visit reports, wherever it says they apply.
class Collect final : public core::SubschemaVisitor {
public:
    void at_instance(const SchemaNode& node) override { add(node); }
    void at_member(std::string_view, const SchemaNode& node) override { add(node); }
    void at_undeclared_members(const SchemaNode& node) override { add(node); }
    void at_any_member(const SchemaNode& node) override { add(node); }
    void at_item(std::uint64_t, const SchemaNode& node) override { add(node); }
    void at_any_item(const SchemaNode& node) override { add(node); }
    void at_other_value(const SchemaNode& node) override { add(node); }

    std::vector<const SchemaNode*> nodes;

private:
    void add(const SchemaNode& node) { nodes.push_back(&node); }
};

bool at_or_below(std::string_view text, std::string_view base) {
    return text.substr(0, base.size()) == base && (text.size() == base.size() || text[base.size()] == '/');
}

// Fails where a keyword of the compiled schema says nothing of a node compiled below it, or where a
// node of the build is met by no visit from the root.
void expect_every_subschema_visited(std::string_view schema, Draft draft) {
    SCOPED_TRACE(std::string(schema));
    auto built = core::build_validator(json(schema), options_for(draft));
    if (!built) return;  // a form this draft does not take
    const auto& arena = built->compiled().nodes;
    for (const auto& node : arena) {
        for (const core::CompiledKeyword& entry : node->entries()) {
            const core::KeywordValidator& validator = *entry.validator;
            Collect visit;
            validator.visit_subschemas(visit);
            if (!visit.nodes.empty()) continue;
            for (const auto& other : arena) {
                EXPECT_FALSE(at_or_below(other->location().view(), entry.location.view()))
                    << typeid(validator).name() << " at \"" << entry.location.view()
                    << "\" says nothing of the node at \"" << other->location().view() << "\"";
            }
        }
    }
    std::set<const SchemaNode*> met{&built->root()};
    std::vector<const SchemaNode*> work{&built->root()};
    while (!work.empty()) {
        Collect visit;
        work.back()->visit_subschemas(visit);
        work.pop_back();
        for (const SchemaNode* child : visit.nodes) {
            if (met.insert(child).second) work.push_back(child);
        }
    }
    for (const auto& node : arena) {
        EXPECT_TRUE(met.contains(node.get())) << "no visit meets the node at \"" << node->location().view() << "\"";
    }
}

constexpr Draft kDrafts[] = {Draft::Draft4, Draft::Draft6, Draft::Draft7, Draft::Draft201909, Draft::Draft202012};

// A subschema that compiles to a node of its own (more than a check of the instance's kind).
const std::string kSub = R"({"type": "integer", "minimum": 1})";

TEST(SubschemaVisits, EveryRegisteredKeywordSaysWhereItsSubschemasApply) {
    const std::string values[] = {kSub, "[" + kSub + ", " + kSub + "]", R"({"a": )" + kSub + R"(, "b": )" + kSub + "}"};
    for (std::size_t k = 0; k < core::kBuiltinKeywordCount; ++k) {
        const auto& info = core::builtin_keyword_info(static_cast<core::BuiltinKeyword>(k));
        for (const Draft draft : kDrafts) {
            if ((info.drafts & (1u << static_cast<unsigned>(draft))) == 0) continue;
            SCOPED_TRACE(std::string(info.name));
            for (const std::string& value : values) {
                expect_every_subschema_visited(R"({")" + std::string(info.name) + R"(": )" + value + "}", draft);
            }
        }
    }
}

TEST(SubschemaVisits, FusedAndSpecialisedValidatorsSayWhereTheirSubschemasApply) {
    std::string many_properties;
    for (int i = 0; i < 40; ++i) many_properties += (i ? ", " : "") + ("\"p" + std::to_string(i) + "\": ") + kSub;
    const std::string s = kSub;
    const std::string shapes[] = {
        R"({"type": "array", "items": )" + s + "}",
        R"({"type": "array", "items": )" + s + R"(, "minItems": 1, "maxItems": 3})",
        R"({"items": {"type": "integer"}})",
        R"({"type": "array", "items": {"type": "string"}, "maxItems": 2})",
        R"({"items": [)" + s + R"(], "additionalItems": )" + s + "}",
        R"({"prefixItems": [)" + s + R"(], "items": )" + s + "}",
        R"({"contains": )" + s + R"(, "minContains": 2, "maxContains": 3})",
        R"({"anyOf": [)" + s + "]}",
        R"({"oneOf": [)" + s + "]}",
        R"({"allOf": [)" + s + "]}",
        R"({"not": )" + s + "}",
        R"({"anyOf": [{"type": "integer"}, {"type": "string"}]})",
        R"({"oneOf": [{"type": "integer"}, )" + s + "]}",
        R"({"properties": {"a": {"type": "integer"}, "b": )" + s + "}}",
        R"({"properties": {)" + many_properties + "}}",
        R"({"properties": {)" + many_properties + R"(}, "additionalProperties": )" + s + "}",
        R"({"properties": {"a": )" + s + R"(}, "additionalProperties": )" + s + "}",
        R"({"properties": {"a": )" + s + R"(}, "additionalProperties": false})",
        R"({"patternProperties": {"^a": )" + s + R"(}, "additionalProperties": )" + s + "}",
        R"({"properties": {"a": )" + s + R"(}, "patternProperties": {"^b": )" + s + R"(}, "additionalProperties": )" +
            s + "}",
        R"({"type": "object", "properties": {"a": )" + s + R"(}, "required": ["a"]})",
        R"({"allOf": [{"properties": {"a": )" + s + R"(}}], "unevaluatedProperties": )" + s + "}",
        R"({"prefixItems": [)" + s + R"(], "unevaluatedItems": )" + s + "}",
        R"({"if": )" + s + R"(, "then": )" + s + R"(, "else": )" + s + "}",
        R"({"if": )" + s + R"(, "else": )" + s + "}",
        R"({"dependentSchemas": {"a": )" + s + "}}",
        R"({"dependencies": {"a": )" + s + R"(, "b": ["a"]}})",
        R"({"propertyNames": {"maxLength": 3}})",
        R"({"$ref": "#/definitions/a", "definitions": {"a": )" + s + "}}",
        R"({"properties": {"a": {"$ref": "#"}}, "minProperties": 1})",
        R"({"$dynamicAnchor": "x", "properties": {"a": {"$dynamicRef": "#x"}}})",
        R"({"$recursiveAnchor": true, "properties": {"a": {"$recursiveRef": "#"}}})",
    };
    for (const std::string& shape : shapes) {
        for (const Draft draft : kDrafts) expect_every_subschema_visited(shape, draft);
    }
}

}  // namespace
}  // namespace kwtest
