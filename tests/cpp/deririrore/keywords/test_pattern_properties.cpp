// patternProperties alone, and additionalProperties beside it (with and without properties):
// name matching, the error, evaluation and trace orders, engine failures, and compile cost.
#include <algorithm>
#include <string>
#include <vector>

#include "deririrore/keywords/additional_patterns.hpp"
#include "deririrore/keywords/pattern_properties.hpp"
#include "keyword_test_support.hpp"

namespace {

using namespace kwtest;
namespace kw = deririrore::keywords;

// Tests for patternProperties alone and for additionalProperties compiled beside it. Table-driven
// helpers compare iter_errors, validate and trace output against expected strings and events.
// Other tests look inside compiled validators through `root_keyword` to see which form each
// pattern took, which validator holds the patterns when additionalProperties is present, and what
// `evaluate` records as annotations and children. The engine-failure tests set a match limit of
// 50, so a look-ahead pattern exceeds it on a twelve-letter name; they check that the property
// then fails instead of passing as unmatched. A compile-cost test bounds the node count of a
// 20-level nested schema. `backtrack_limit` returns Draft 2020-12 options with default pattern
// options except for the match limit it is given.
ValidationOptions backtrack_limit(std::uint64_t limit) {
    ValidationOptions options = options_for(Draft::Draft202012);
    core::PatternOptions patterns;
    patterns.backtrack_limit = limit;
    options.with_pattern_options(patterns);
    return options;
}

// Draft 2020-12 options with the automaton engine, used to show that patterns which need an engine
// then all take the Automaton form.
ValidationOptions automaton() {
    ValidationOptions options = options_for(Draft::Draft202012);
    options.with_pattern_options(core::PatternOptions::automaton());
    return options;
}

// Expected output for one schema and instance: every error iter_errors gives, in order, and the
// single error validate returns.
struct Case {
    std::string schema;
    std::string instance;
    std::vector<std::string> errors;  // described(iter_errors)
    std::string first;                // described(validate), empty when valid
};

// For each case, builds the validator and compares the described iter_errors list with validate's
// first error (the empty string when valid). `expect_consistent` then cross-checks the validator
// on the same instance.
void check_errors(const std::vector<Case>& cases, const ValidationOptions& options = options_for(Draft::Draft202012)) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema + " on " + c.instance);
        Validator v = build(c.schema, options);
        Value instance = json(c.instance);
        EXPECT_EQ(described(v.iter_errors(instance)), c.errors);
        auto first = v.validate(instance);
        // validate yields an optional error. `described` takes a list, so the one error is wrapped
        // and its only string taken.
        EXPECT_EQ(first ? described({*first}).front() : std::string(), c.first);
        expect_consistent(v, instance, false);
    }
}

TEST(PatternProperties, Errors) {
    // Names that match no pattern are unconstrained, such as y, or ab and xabc under ^abc. ^\S*$
    // leaves names containing a whitespace character alone but catches the empty name.
    // ^(red|green)$ catches red but not greenish. In these rows validate reports the first failing
    // name in sorted order, b before xa.
    check_errors({
        {R"({"patternProperties": {}})", R"({"a": 1})", {}, ""},
        {R"({"patternProperties": {"^x-": {"type": "integer"}}})", R"({"x-a": "s", "y": "t"})",
         {"/x-a @ /patternProperties/^x-/type: \"s\" is not of type \"integer\""},
         "/x-a @ /patternProperties/^x-/type: \"s\" is not of type \"integer\""},
        // A name that two patterns match is checked against both.
        {R"({"patternProperties": {"a": {"type": "integer"}, "b": {"minimum": 10}}})", R"({"ab": 3})",
         {"/ab @ /patternProperties/b/minimum: 3 is less than the minimum of 10"},
         "/ab @ /patternProperties/b/minimum: 3 is less than the minimum of 10"},
        // validate goes property by property, iter_errors pattern by pattern.
        {R"({"patternProperties": {"a": false, "b": false}})", R"({"b": 1, "xa": 2})",
         {"/xa @ /patternProperties/a: False schema does not allow 2", "/b @ /patternProperties/b: False schema does not allow 1"},
         "/b @ /patternProperties/b: False schema does not allow 1"},
        {R"({"patternProperties": {"^\\S*$": false}})", "{\"a b\": 1, \"c\u00a0d\": 2, \"e\u3000f\": 3}", {}, ""},
        {R"({"patternProperties": {"^\\S*$": false}})", R"({"": 1})", {"/ @ /patternProperties/^\\S*$: False schema does not allow 1"},
         "/ @ /patternProperties/^\\S*$: False schema does not allow 1"},
        {R"({"patternProperties": {"^(red|green)$": false}})", R"({"greenish": 1, "red": 2})",
         {"/red @ /patternProperties/^(red|green)$: False schema does not allow 2"},
         "/red @ /patternProperties/^(red|green)$: False schema does not allow 2"},
        {R"({"patternProperties": {"^abc": false}})", R"({"ab": 1, "xabc": 2})", {}, ""},
    });
}

// Each event is instance location, keyword location and status: 0 pass, 1 fail, 2 not applicable.
// A non-object, or an object where no name matches, gives one not-applicable event. With one
// pattern that event names the pattern; with no patterns or several patterns it names
// /patternProperties. When everything passes, the last per-pattern event appears twice. When a
// pattern fails, its event repeats and a /patternProperties failure closes the keyword.
TEST(PatternProperties, TraceSequences) {
    check_trace_sequences({
        {R"({"patternProperties": {}})", R"({"a": 1})", true, {{"", "/patternProperties", 2}}},
        {R"({"patternProperties": {"^x-": {"type": "integer"}}})", "[1]", true, {{"", "/patternProperties/^x-", 2}}},
        {R"({"patternProperties": {"a": {}, "b": {}}})", "\"s\"", true, {{"", "/patternProperties", 2}}},
        {R"({"patternProperties": {"^x-": {"type": "integer"}}})", R"({"x-a": 1, "y": 2})", true,
         {{"/x-a", "/patternProperties/^x-/type", 0}, {"", "/patternProperties/^x-", 0}, {"", "/patternProperties/^x-", 0}}},
        {R"({"patternProperties": {"^x-": {"type": "integer"}}})", R"({"y": 2})", true, {{"", "/patternProperties/^x-", 2}}},
        {R"({"patternProperties": {"a": {"type": "integer"}, "b": false}})", R"({"ab": 1, "b": 2})", false,
         {{"/ab", "/patternProperties/a/type", 0},
          {"", "/patternProperties/a", 0},
          {"", "/patternProperties/b", 1},
          {"", "/patternProperties/b", 1},
          {"", "/patternProperties", 1}}},
    });
}

TEST(PatternProperties, EvaluationListsEachMatch) {
    // Two patterns, a and b, both match the name ab, while c matches neither.
    Validator v = build(R"({"patternProperties": {"a": {}, "b": {}}})");
    auto e = v.evaluate(json(R"({"ab": 1, "c": 2})"));
    const auto* unit = keyword_unit(e, "/patternProperties");
    ASSERT_NE(unit, nullptr);
    // The annotation lists a matched name once per matching pattern, so ab appears twice, and
    // there is one child per match.
    EXPECT_EQ(annotation_json(unit->annotations), R"(["ab","ab"])");
    EXPECT_EQ(children_of(e, *unit).size(), 2u);
    // With no patterns the annotation is an empty list, not absent.
    auto empty = build(R"({"patternProperties": {}})").evaluate(json(R"({"a": 1})"));
    EXPECT_EQ(annotation_json(keyword_unit(empty, "/patternProperties")->annotations), "[]");
}

TEST(PatternProperties, FormsAndStandingDown) {
    // Both patterns have an engine-free form, so every entry stays Fast.
    Validator fast = build(R"({"patternProperties": {"^a": {}, "^(x|y)$": {}}})");
    const auto* all_fast = root_keyword<kw::PatternPropertiesValidator>(fast, "patternProperties");
    ASSERT_NE(all_fast, nullptr);
    for (const auto& e : all_fast->entries()) EXPECT_EQ(e.pattern.kind(), kw::CompiledPattern::Kind::Fast);
    // One pattern that needs an engine sends every pattern of the keyword to it.
    Validator mixed = build(R"({"patternProperties": {"^a": {}, "b+": {}}})");
    for (const auto& e : root_keyword<kw::PatternPropertiesValidator>(mixed, "patternProperties")->entries()) {
        EXPECT_EQ(e.pattern.kind(), kw::CompiledPattern::Kind::Backtracking);
    }
    // With the automaton option the same mix goes to Automaton, again for both entries.
    Validator with_automaton = build(R"({"patternProperties": {"^a": {}, "b+": {}}})", automaton());
    for (const auto& e : root_keyword<kw::PatternPropertiesValidator>(with_automaton, "patternProperties")->entries()) {
        EXPECT_EQ(e.pattern.kind(), kw::CompiledPattern::Kind::Automaton);
    }
    // With additionalProperties false or a schema, no PatternPropertiesValidator sits at the root;
    // the tests further down find the patterns on the additionalProperties validator instead.
    for (const char* ap : {"false", "{}"}) {
        Validator v = build(std::string(R"({"patternProperties": {"^a": {}}, "additionalProperties": )") + ap + "}");
        EXPECT_EQ(root_keyword<kw::PatternPropertiesValidator>(v, "patternProperties"), nullptr);
    }
    // With additionalProperties true, the patternProperties validator stays in place.
    Validator open = build(R"({"patternProperties": {"^a": {}}, "additionalProperties": true})");
    EXPECT_NE(root_keyword<kw::PatternPropertiesValidator>(open, "patternProperties"), nullptr);
}

TEST(PatternProperties, CompileErrors) {
    struct Row {
        std::string schema;
        std::string message;
        std::string path;
    };
    // Each row is a schema with the first compile error expected: its message and its schema path.
    // The slash in "a/b(" is written as ~1 in the path, as JSON Pointer requires. The later rows
    // show errors in key order and "Unexpected type" for a non-object properties before the
    // additional subschema is compiled.
    for (const Row& r : std::vector<Row>{
             {R"({"patternProperties": []})", "[] is not of type \"object\"", "/patternProperties"},
             {R"({"patternProperties": {"(": {}}})", "\"(\" is not a \"regex\"", "/patternProperties/("},
             {R"({"patternProperties": {"a/b(": {}}})", "\"a/b(\" is not a \"regex\"", "/patternProperties/a~1b("},
             // A valid pattern beyond the engines' size limits is too large, not "not a regex".
             {R"({"patternProperties": {"(ab){99999999}": {}}})",
              "Error compiling regex: pattern too large: its compiled form would exceed the size limit of both regex "
              "engines",
              "/patternProperties/(ab){99999999}"},
             // Pattern errors and subschema errors in key order.
             {R"({"patternProperties": {"^a": {"properties": 1}, "b(": {}}})", "1 is not of type \"object\"",
              "/patternProperties/^a/properties"},
             {R"({"patternProperties": {"(": {}}, "additionalProperties": true})", "\"(\" is not a \"regex\"",
              "/patternProperties/("},
             {R"({"patternProperties": [], "additionalProperties": true})", "[] is not of type \"object\"", "/patternProperties"},
             {R"({"patternProperties": [], "additionalProperties": false})", "[] is not of type \"object\"", "/patternProperties"},
             {R"({"patternProperties": {"^a": {"properties": 1}}, "additionalProperties": true})", "1 is not of type \"object\"",
              "/patternProperties/^a/properties"},
             {R"({"properties": 5, "patternProperties": {}, "additionalProperties": false})", "Unexpected type", "/properties"},
             // "Unexpected type" before the additional subschema is compiled.
             {R"({"properties": 5, "patternProperties": {}, "additionalProperties": {"properties": 1}})", "Unexpected type",
              "/properties"},
             // With properties an object, the additional subschema's error comes before the declared ones'.
             {R"({"properties": {"a": {"properties": 2}}, "patternProperties": {}, "additionalProperties": {"properties": 1}})",
              "1 is not of type \"object\"", "/additionalProperties/properties"},
         }) {
        SCOPED_TRACE(r.schema);
        auto error = compile_error(r.schema);
        // The message carries the path through `located`, and the same path is also checked on its
        // own.
        EXPECT_EQ(error.message(), kwtest::located(r.message, r.path));
        EXPECT_EQ(error.schema_path().str(), r.path);
    }
}

TEST(AdditionalBesidePatterns, Errors) {
    // closed: names starting with a must be strings, and any other name is an additional property
    // and not allowed.
    const std::string closed = R"({"patternProperties": {"^a": {"type": "string"}}, "additionalProperties": false})";
    // declared: p and ab have their own subschemas, and ab also matches ^a, so it must satisfy
    // both but is never additional.
    const std::string declared = R"({"properties": {"p": {"type": "integer"}, "ab": {"minLength": 2}},
                                    "patternProperties": {"^a": {"type": "string"}}, "additionalProperties": false})";
    // In iter_errors the unexpected names in the additionalProperties message are sorted. With no
    // patterns, validate's message names only the first, 'a'. As in the earlier rows, validate
    // reports the first failing name in sorted order, so '0' comes before a1 but a1 comes before
    // b.
    check_errors({
        {closed, R"({"b": 1, "a1": 2, "c": 3})",
         {"/a1 @ /patternProperties/^a/type: 2 is not of type \"string\"",
          " @ /additionalProperties: Additional properties are not allowed ('b', 'c' were unexpected)"},
         "/a1 @ /patternProperties/^a/type: 2 is not of type \"string\""},
        {closed, R"({"0": 1, "a1": 2})",
         {"/a1 @ /patternProperties/^a/type: 2 is not of type \"string\"",
          " @ /additionalProperties: Additional properties are not allowed ('0' was unexpected)"},
         " @ /additionalProperties: Additional properties are not allowed ('0' was unexpected)"},
        {closed, "{}", {}, ""},
        {R"({"patternProperties": {}, "additionalProperties": false})", R"({"b": 1, "a": 2})",
         {" @ /additionalProperties: Additional properties are not allowed ('a', 'b' were unexpected)"},
         " @ /additionalProperties: Additional properties are not allowed ('a' was unexpected)"},
        {R"({"patternProperties": {"^a": {"type": "string"}}, "additionalProperties": {"type": "integer"}})",
         R"({"b": "x", "a": 1})",
         {"/a @ /patternProperties/^a/type: 1 is not of type \"string\"", "/b @ /additionalProperties/type: \"x\" is not of type \"integer\""},
         "/a @ /patternProperties/^a/type: 1 is not of type \"string\""},
        // A declared name that a pattern also matches: its own subschema first, then the
        // pattern's; never additional.
        {declared, R"({"ab": 5})",
         {"/ab @ /patternProperties/^a/type: 5 is not of type \"string\""},
         "/ab @ /patternProperties/^a/type: 5 is not of type \"string\""},
        {declared, R"({"ab": "x"})",
         {"/ab @ /properties/ab/minLength: \"x\" is shorter than 2 characters"},
         "/ab @ /properties/ab/minLength: \"x\" is shorter than 2 characters"},
        {declared, R"({"p": "s", "q": 1})",
         {"/p @ /properties/p/type: \"s\" is not of type \"integer\"",
          " @ /additionalProperties: Additional properties are not allowed ('q' was unexpected)"},
         "/p @ /properties/p/type: \"s\" is not of type \"integer\""},
        {R"({"properties": {"p": {}}, "patternProperties": {"^a": {"type": "string"}}, "additionalProperties": {"type": "integer"}})",
         R"({"p": "s", "q": "t"})",
         {"/q @ /additionalProperties/type: \"t\" is not of type \"integer\""},
         "/q @ /additionalProperties/type: \"t\" is not of type \"integer\""},
    });
}

TEST(AdditionalBesidePatterns, TraceSequences) {
    // Two patterns that both match names starting with ab, with different subschemas.
    const std::string patterns = R"("patternProperties": {"^a": {"type": "string"}, "^ab": {"minLength": 3}})";
    const std::string schema_form = "{" + patterns + R"(, "additionalProperties": {"type": "integer"}})";
    const std::string false_form = "{" + patterns + R"(, "additionalProperties": false})";
    const std::string declared_schema =
        R"({"properties": {"p": {"type": "integer"}}, )" + patterns + R"(, "additionalProperties": {"type": "integer"}})";
    const std::string declared_false = R"({"properties": {"p": {"type": "integer"}}, )" + patterns +
                                       R"(, "additionalProperties": false})";
    // On an empty object, additionalProperties false passes (0) while the schema form is not
    // applicable (2), and declared properties add a leading /properties event. A non-object gives
    // only a single not-applicable additionalProperties event. In the failing declared_schema row,
    // the additional member b adds only its /additionalProperties/type event, and the keyword
    // itself still passes.
    check_trace_sequences({
        {schema_form, "{}", true, {{"", "/patternProperties", 2}, {"", "/additionalProperties", 2}}},
        {false_form, "{}", true, {{"", "/patternProperties", 2}, {"", "/additionalProperties", 0}}},
        {declared_schema, "{}", true,
         {{"", "/properties", 2}, {"", "/patternProperties", 2}, {"", "/additionalProperties", 2}}},
        {declared_false, "{}", true, {{"", "/properties", 2}, {"", "/patternProperties", 2}, {"", "/additionalProperties", 0}}},
        {declared_false, "[]", true, {{"", "/additionalProperties", 2}}},
        {schema_form, "7", true, {{"", "/additionalProperties", 2}}},
        {false_form, R"({"abc": "xyz"})", true,
         {{"/abc", "/patternProperties/^a/type", 0},
          {"/abc", "/patternProperties/^a", 0},
          {"/abc", "/patternProperties/^ab/minLength", 0},
          {"/abc", "/patternProperties/^ab", 0},
          {"", "/patternProperties", 0},
          {"", "/additionalProperties", 0}}},
        // Members b, ab and p, visited as ab, b, p.
        {declared_schema, R"({"b": 1, "ab": "x", "p": 2})", false,
         {{"/ab", "/patternProperties/^a/type", 0},
          {"/ab", "/patternProperties/^a", 0},
          {"/ab", "/patternProperties/^ab/minLength", 1},
          {"/ab", "/patternProperties/^ab", 1},
          {"/b", "/additionalProperties/type", 0},
          {"/p", "/properties/p/type", 0},
          {"/p", "/properties/p", 0},
          {"", "/properties", 0},
          {"", "/patternProperties", 1},
          {"", "/additionalProperties", 0}}},
        {declared_false, R"({"b": 1, "ab": "xyz", "p": "s"})", false,
         {{"/ab", "/patternProperties/^a/type", 0},
          {"/ab", "/patternProperties/^a", 0},
          {"/ab", "/patternProperties/^ab/minLength", 0},
          {"/ab", "/patternProperties/^ab", 0},
          {"/p", "/properties/p/type", 1},
          {"/p", "/properties/p", 1},
          {"", "/properties", 1},
          {"", "/patternProperties", 0},
          {"", "/additionalProperties", 1}}},
        {R"({"patternProperties": {"^a": true, "^b": false}, "additionalProperties": false})", R"({"a": 1, "b": 2})", false,
         {{"/a", "/patternProperties/^a", 0}, {"/b", "/patternProperties/^b", 1}, {"", "/patternProperties", 1},
          {"", "/additionalProperties", 0}}},
        {R"({"patternProperties": {}, "additionalProperties": false})", R"({"x": 1})", false,
         {{"", "/patternProperties", 2}, {"", "/additionalProperties", 1}}},
    });
}

TEST(AdditionalBesidePatterns, EvaluationOutput) {
    // Without declared properties: every member matched gives no result annotation and a
    // patternProperties annotation node listing each match.
    Validator schema_form = build(R"({"patternProperties": {"a": {}, "b": {}}, "additionalProperties": {"type": "integer"}})");
    // ab matches both patterns, so nothing is additional.
    auto e = schema_form.evaluate(json(R"({"ab": 1})"));
    const auto* unit = keyword_unit(e, "/additionalProperties");
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->valid);
    EXPECT_EQ(annotation_json(unit->annotations), "<none>");
    auto kids = children_of(e, *unit);
    // The additionalProperties unit has three children: one per pattern match, then the
    // patternProperties annotation node last, listing ab twice.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0]->evaluation_path.str(), "/patternProperties/a");
    EXPECT_EQ(kids[1]->evaluation_path.str(), "/patternProperties/b");
    EXPECT_EQ(kids[2]->evaluation_path.str(), "/patternProperties");
    EXPECT_EQ(annotation_json(kids[2]->annotations), R"(["ab","ab"])");

    // The unmatched names x and y become the additionalProperties annotation.
    auto additional = schema_form.evaluate(json(R"({"x": 1, "y": 2})"));
    EXPECT_EQ(annotation_json(keyword_unit(additional, "/additionalProperties")->annotations), R"(["x","y"])");

    Validator declared = build(R"({"properties": {"p": {}}, "patternProperties": {"^p": {}}, "additionalProperties": {}})");
    auto d = declared.evaluate(json(R"({})"));
    // With declared properties, an empty object still gets an empty annotation list.
    EXPECT_EQ(annotation_json(keyword_unit(d, "/additionalProperties")->annotations), "[]");
    auto dp = declared.evaluate(json(R"({"p": 1})"));
    // p is declared and also matches ^p, so there are two children, the declared subschema first
    // and the pattern second, and no separate annotation node.
    auto dkids = children_of(dp, *keyword_unit(dp, "/additionalProperties"));
    ASSERT_EQ(dkids.size(), 2u);
    EXPECT_EQ(dkids[0]->evaluation_path.str(), "/properties/p");
    EXPECT_EQ(dkids[1]->evaluation_path.str(), "/patternProperties/^p");

    Validator closed = build(R"({"patternProperties": {"^a": {}}, "additionalProperties": false})");
    auto c = closed.evaluate(json(R"({"b": 1, "a": 2, "0": 3})"));
    const auto* cu = keyword_unit(c, "/additionalProperties");
    // Only the names 0 and b are rejected, listed sorted in one error. a is matched by ^a and
    // allowed.
    EXPECT_FALSE(cu->valid);
    ASSERT_EQ(cu->errors.size(), 1u);
    EXPECT_EQ(cu->errors[0].message, "Additional properties are not allowed ('0', 'b' were unexpected)");
}

TEST(AdditionalBesidePatterns, AnnotationNodeNamesThePatternsKeyword) {
    Validator v = build(R"({"$id": "https://example.com/s.json", "patternProperties": {"^a": {}},
                            "additionalProperties": false})");
    // a matches ^a, so the second child of the additionalProperties unit is the patternProperties
    // annotation node.
    auto e = v.evaluate(json(R"({"a": 1})"));
    auto kids = children_of(e, *keyword_unit(e, "/additionalProperties"));
    ASSERT_EQ(kids.size(), 2u);
    const auto* node = kids[1];
    EXPECT_EQ(node->evaluation_path.str(), "/patternProperties");
    // The node carries patternProperties' own location under the schema's $id, not the location of
    // additionalProperties, in both its absolute and its resolved form.
    ASSERT_TRUE(node->absolute_location);
    EXPECT_EQ(*node->absolute_location, "https://example.com/s.json#/patternProperties");
    EXPECT_EQ(node->resolved_location.str(), "https://example.com/s.json#/patternProperties");
    EXPECT_EQ(annotation_json(node->annotations), R"(["a"])");
}

TEST(AdditionalBesidePatterns, DeclaredPatternMatchesAreBuiltOnce) {
    Validator v = build(R"({"properties": {"ab": {}, "c": {}}, "patternProperties": {"a": {}, "b": {}},
                            "additionalProperties": false})");
    using Closed = kw::DeclaredPatternAdditionalFalseValidator<kw::SmallPropertyMap>;
    // With two declared names, the closed validator uses the SmallPropertyMap variant;
    // root_keyword must find exactly that class.
    const auto* closed = root_keyword<Closed>(v, "additionalProperties");
    ASSERT_NE(closed, nullptr);
    const auto& matches = closed->declared_matches();
    // Only ab is matched by any pattern, so the precomputed table has one entry. c matches neither
    // a nor b.
    ASSERT_EQ(matches.size(), 1u);
    const auto& refs = matches.at("ab");
    // ab matches both patterns, so it holds two references, indices 0 and 1 in key order.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].index, 0u);
    EXPECT_EQ(refs[1].index, 1u);
    // Beside additionalProperties each pattern keeps its engine-free shape where it has one.
    Validator mixed = build(R"({"patternProperties": {"^a": {}, "b+": {}}, "additionalProperties": false})");
    const auto* m = root_keyword<kw::PatternAdditionalFalseValidator>(mixed, "additionalProperties");
    ASSERT_NE(m, nullptr);
    // Here ^a stays Fast and b+ alone goes to Backtracking, unlike patternProperties alone, where
    // one engine pattern sends every entry to the engine.
    EXPECT_EQ(m->patterns()[0].pattern.kind(), kw::CompiledPattern::Kind::Fast);
    EXPECT_EQ(m->patterns()[1].pattern.kind(), kw::CompiledPattern::Kind::Backtracking);
}

TEST(AdditionalBesidePatterns, FourteenAndFifteenNamesAgree) {
    // Two tails: additionalProperties false and additionalProperties as a string schema, each
    // beside ^p0 requiring minimum 5.
    const std::vector<std::string> tails = {R"("patternProperties": {"^p0": {"minimum": 5}}, "additionalProperties": false)",
                                            R"("patternProperties": {"^p0": {"minimum": 5}}, "additionalProperties": {"type": "string"})"};
    const std::vector<std::string> instances = {"{}", R"({"p00": 7, "p13": 2})", R"({"p00": 1, "p05": "x", "zz": 3})",
                                                R"({"q": "s", "p07": 9})", "[]"};
    for (const auto& tail : tails) {
        // `declared(n)`, from the test support, supplies the properties object. The 14- and
        // 15-name schemas must agree on validity, errors and trace events for every instance,
        // whichever form each size compiles to.
        Validator small = build("{\"properties\": " + declared(14) + ", " + tail + "}");
        Validator large = build("{\"properties\": " + declared(15) + ", " + tail + "}");
        for (const auto& text : instances) {
            SCOPED_TRACE(tail + " on " + text);
            Value instance = json(text);
            EXPECT_EQ(small.is_valid(instance), large.is_valid(instance));
            EXPECT_EQ(described(small.iter_errors(instance)), described(large.iter_errors(instance)));
            EXPECT_EQ(trace(small, instance).events, trace(large, instance).events);
        }
    }
}

// Look-ahead runs on the backtracking machine, where the match limit applies; on this name, which only
// the look-ahead refuses, the pattern needs far more than the limit of 50 steps (and does not match
// with the default).
constexpr const char* kHeavy = "^((a|aa)(?=a))+$";

TEST(EngineFailure, PatternPropertiesFailsTheProperty) {
    Validator v = build(std::string(R"({"patternProperties": {")") + kHeavy + R"(": {"type": "integer"}}})",
                        backtrack_limit(50));
    // Twelve a with a string value. With the low limit the name's match fails as an engine error.
    Value instance = json(R"({"aaaaaaaaaaaa": "not an integer"})");  // twelve a
    EXPECT_FALSE(v.is_valid(instance));
    auto error = v.validate(instance);
    ASSERT_TRUE(error);
    // The error carries keyword pattern, the patternProperties path of the heavy pattern, and the
    // member's instance path.
    EXPECT_EQ(error->keyword(), "pattern");
    EXPECT_EQ(error->schema_path().str(), std::string("/patternProperties/") + kHeavy);
    EXPECT_EQ(error->instance_path().str(), "/aaaaaaaaaaaa");
    // The trace is cut short at the match, which decided nothing: no event of the keyword follows.
    kwtest::RecordingTracer tracer;
    const auto traced = v.trace(instance, tracer);
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error().message(), "A pattern's match exceeded the regex engine's match limit");
    EXPECT_EQ(tracer.events, (std::vector<Event>{}));
    // `evaluate` also reports the instance invalid.
    EXPECT_FALSE(v.evaluate(instance).valid);
    // With the default limit the same pattern simply does not match the name.
    EXPECT_TRUE(build(std::string(R"({"patternProperties": {")") + kHeavy + R"(": {"type": "integer"}}})").is_valid(instance));
}

// Four shapes: additionalProperties as a schema or false, with the name itself declared in
// properties, and with only another name declared. The value "s" satisfies {}, so if the failed
// match counted as unmatched, the instance would pass.
TEST(EngineFailure, AdditionalPropertiesBesidePatternsDoesNotLetTheNameEscape) {
    const std::string name = "aaaaaaaaaaaa";
    const std::string patterns = std::string(R"("patternProperties": {")") + kHeavy + R"(": {"type": "integer"}})";
    for (const std::string& schema :
         {"{" + patterns + R"(, "additionalProperties": {})" + "}", "{" + patterns + R"(, "additionalProperties": false})",
          R"({"properties": {")" + name + R"(": {}}, )" + patterns + R"(, "additionalProperties": {}})",
          R"({"properties": {"q": {}}, )" + patterns + R"(, "additionalProperties": {}})"}) {
        SCOPED_TRACE(schema);
        Validator v = build(schema, backtrack_limit(50));
        Value instance = json("{\"" + name + "\": \"s\"}");
        EXPECT_FALSE(v.is_valid(instance));
        auto errors = v.iter_errors(instance);
        // Each shape gives exactly one error, and it is the pattern engine error at the member,
        // not a type or additionalProperties error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].keyword(), "pattern");
        EXPECT_EQ(errors[0].instance_path().str(), "/" + name);
        kwtest::RecordingTracer tracer;
        const auto traced = v.trace(instance, tracer);
        ASSERT_FALSE(traced);
        EXPECT_EQ(traced.error().message(), "A pattern's match exceeded the regex engine's match limit");
        // The cut match is neither a pass nor a failure, of the keyword or of additionalProperties.
        for (const Event& event : tracer.events) {
            EXPECT_EQ(event.keyword.find("/patternProperties"), std::string::npos) << event.keyword;
            EXPECT_EQ(event.keyword.find("/additionalProperties"), std::string::npos) << event.keyword;
        }
        EXPECT_FALSE(v.evaluate(instance).valid);
        // validate's single error has the same message as the one iter_errors gave.
        auto first = v.validate(instance);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->message(), errors[0].message());
    }
}

// Nested patternProperties: each level's subtree must be compiled once.
std::string nested(int levels, const std::string& wrap_head, const std::string& wrap_tail) {
    // Wraps the schema levels times around an innermost {}; with levels 2 the result is
    // head+head+{}+tail+tail.
    std::string schema = "{}";
    for (int i = 0; i < levels; ++i) schema = wrap_head + schema + wrap_tail;
    return schema;
}

TEST(CompileCost, NestedPatternPropertiesCompileEachSubtreeOnce) {
    const int levels = 20;
    struct Shape {
        std::string head;
        std::string tail;
    };
    // A fast pattern before one that needs an engine; and a pattern beside additionalProperties
    // true, which checks the patterns without building anything.
    for (const Shape& s : std::vector<Shape>{{R"({"patternProperties": {"^a": )", R"(, "b+": {}}})"},
                                             {R"({"additionalProperties": true, "patternProperties": {"^a": )", "}}"},
                                             {R"({"additionalProperties": {}, "patternProperties": {"^a": )", R"(, "b+": {}}})"}}) {
        SCOPED_TRACE(s.head);
        // The second shape has no engine pattern, and its tail "}}" closes both the
        // patternProperties object and the schema. With 20 levels the bound below is 4*20+4 = 84
        // nodes, so compiling a subtree again per pattern or per keyword would push each shape
        // past it.
        Validator v = build(nested(levels, s.head, s.tail));
        // One node per schema object of the document and a few per level at most: linear.
        EXPECT_LE(v.compiled().nodes.size(), static_cast<std::size_t>(4 * levels + 4));
    }
}

}  // namespace
