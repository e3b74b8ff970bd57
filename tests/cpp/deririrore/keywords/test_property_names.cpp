// propertyNames: names checked as strings at the object's own location, wrapped errors, and
// the false form.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "keyword_test_support.hpp"

namespace {

using namespace kwtest;

// Each row gives a case name, a schema, a draft, an instance, the expected verdict and the
// expected trace events, and expect_trace checks all of them; an event reads as instance location,
// schema location and outcome, where 0 passes, 1 fails and 2 means not applicable.
class PropertyNamesTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(PropertyNamesTrace, EventsAndVerdict) { expect_trace(GetParam()); }

// Shared by several rows and tests below: a name of four or more characters fails, a name of three
// or fewer passes.
const char* kMax3 = R"({"propertyNames": {"maxLength": 3}})";

// Names are checked in sorted byte order, not instance order: in the first row "ab" passes before
// "abcd" fails, and each name's event sits at the object's location, never below it. The rows for
// true, a number and draft 4 expect no events at all, because no node is built for them.
const std::vector<TraceCase> kTraceCases = {
    {"names_in_key_order_at_object_location",
     kMax3,
     Draft::Draft202012,
     R"({"abcd": 1, "ab": 2})",
     false,
     {{"", "/propertyNames/maxLength", 0}, {"", "/propertyNames/maxLength", 1}, {"", "/propertyNames", 1}}},
    {"nested_object_keeps_its_own_location",
     R"({"properties": {"o": {"propertyNames": {"minLength": 2}}}})",
     Draft::Draft7,
     R"({"o": {"ab": 1, "b": 2}})",
     false,
     {{"/o", "/properties/o/propertyNames/minLength", 0},
      {"/o", "/properties/o/propertyNames/minLength", 1},
      {"/o", "/properties/o/propertyNames", 1},
      {"", "/properties/o", 1},
      {"", "/properties", 1}}},
    // Names in key order ("aaa", 36 a's, 20 a's and b, ...), long after short and short after long:
    // each name is checked as itself, not as what the name before it left behind.
    {"long_and_short_names_each_checked_whole",
     R"({"propertyNames": {"pattern": "^a+$"}})",
     Draft::Draft202012,
     R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": 1, "aaaaaaaaaaaaaaaaaaaab": 2, "aaa": 3, "ab": 4, "b": 5})",
     false,
     {{"", "/propertyNames/pattern", 0},
      {"", "/propertyNames/pattern", 0},
      {"", "/propertyNames/pattern", 1},
      {"", "/propertyNames/pattern", 1},
      {"", "/propertyNames/pattern", 1},
      {"", "/propertyNames", 1}}},
    {"long_names_all_pass",
     R"({"propertyNames": {"pattern": "^a+$", "maxLength": 41}})",
     Draft::Draft202012,
     R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": 1, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": 2})",
     true,
     {{"", "/propertyNames/maxLength", 0},
      {"", "/propertyNames/pattern", 0},
      {"", "/propertyNames/maxLength", 0},
      {"", "/propertyNames/pattern", 0},
      {"", "/propertyNames", 0}}},
    {"empty_object_not_applicable", kMax3, Draft::Draft202012, "{}", true, {{"", "/propertyNames", 2}}},
    {"array_not_applicable", kMax3, Draft::Draft202012, "[1]", true, {{"", "/propertyNames", 2}}},
    {"false_empty_object_passes",
     R"({"propertyNames": false})",
     Draft::Draft202012,
     "{}",
     true,
     {{"", "/propertyNames", 0}}},
    {"false_with_property_fails",
     R"({"propertyNames": false})",
     Draft::Draft202012,
     R"({"a": 1})",
     false,
     {{"", "/propertyNames", 1}}},
    {"false_on_string", R"({"propertyNames": false})", Draft::Draft202012, "\"a\"", true, {{"", "/propertyNames", 2}}},
    {"true_builds_nothing", R"({"propertyNames": true})", Draft::Draft202012, R"({"a": 1})", true, {}},
    {"number_value_builds_nothing", R"({"propertyNames": 3})", Draft::Draft7, R"({"a": 1})", true, {}},
    {"draft4_does_not_know_it", R"({"propertyNames": false})", Draft::Draft4, R"({"a": 1})", true, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, PropertyNamesTrace, ::testing::ValuesIn(kTraceCases), CaseName());

// Two of the three names are too long ("abcd" and "xyzzy"), so iter_errors yields one error for
// each, in key order, while "ab" yields none.
TEST(PropertyNames, WrappedErrorKeepsTheInnerError) {
    Validator v = build(kMax3);
    const Value instance = json(R"({"abcd": 1, "ab": 2, "xyzzy": 3})");
    auto errors = v.iter_errors(instance);
    ASSERT_EQ(errors.size(), 2u);
    const ValidationError& e = errors[0];
    EXPECT_EQ(e.keyword(), "propertyNames");
    EXPECT_EQ(e.message(), "\"abcd\" is longer than 3 characters");
    EXPECT_EQ(e.schema_path().str(), "/propertyNames/maxLength");
    EXPECT_EQ(e.instance_path().str(), "");
    // The outer error's instance is the whole object, serialized with its keys in sorted order,
    // and its instance path is the object's own location.
    EXPECT_EQ(deririrore::value::to_json(e.instance()), R"({"ab":2,"abcd":1,"xyzzy":3})");
    // The kind carries the inner maxLength error, whose instance is the failing name itself as a
    // JSON string rather than the object.
    const auto* wrapped = std::get_if<deririrore::core::kinds::PropertyNames>(&e.kind());
    ASSERT_NE(wrapped, nullptr);
    ASSERT_NE(wrapped->error, nullptr);
    EXPECT_EQ(deririrore::value::to_json(wrapped->error->instance()), "\"abcd\"");
    EXPECT_EQ(errors[1].message(), "\"xyzzy\" is longer than 3 characters");
    // validate stops at the first failing name, so it agrees with the first error of iter_errors.
    auto first = v.validate(instance);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->message(), "\"abcd\" is longer than 3 characters");
}

// The false form has no inner schema, so its message quotes the whole object and its schema path
// ends at the keyword itself.
TEST(PropertyNames, FalseFormMessage) {
    Validator v = build(R"({"propertyNames": false})");
    const Value instance = json(R"({"a": 1})");
    auto e = v.validate(instance);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), "False schema does not allow {\"a\":1}");
    EXPECT_EQ(e->schema_path().str(), "/propertyNames");
}

// keyword_unit finds the evaluation node for the keyword, and sibling_units follows the chain of
// its children from first_child. In sorted order the first child is "ab", which passes, and the
// second is "abcd", which fails.
TEST(PropertyNames, EvaluationOneChildPerName) {
    Validator v = build(kMax3);
    auto e = v.evaluate(json(R"({"abcd": 1, "ab": 2})"));
    const auto* unit = keyword_unit(e, "/propertyNames");
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->valid);
    auto children = sibling_units(e, unit->first_child);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(children[0]->valid);
    EXPECT_FALSE(children[1]->valid);
    EXPECT_EQ(children[1]->instance_location.str(), "");
    // An empty object still gets a valid node, but that node has no children.
    auto empty = v.evaluate(json("{}"));
    const auto* none = keyword_unit(empty, "/propertyNames");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->valid);
    EXPECT_EQ(none->first_child, deririrore::core::kNoNode);
}

// Checks names of another object from inside a name's check, twice, with a validator of its own,
// and answers whether those were all valid and its own instance still holds the name it held
// before: the outer walk's name must not be overwritten by the nested walks.
class OtherNamesKeyword final : public deririrore::core::CustomKeyword {
public:
    // The inner validator is built once per keyword instance and requires every name to match
    // ^b+$.
    OtherNamesKeyword() : inner_(build(R"({"propertyNames": {"pattern": "^b+$"}})")) {}

    // Both of the other object's names (40 and 24 bytes) consist only of b's, so the nested calls
    // pass. The copy taken first lets identical show whether the nested walks overwrote the name
    // this check was given; if they did, the call answers false.
    bool is_valid(const Value& instance) const override {
        const Value before = instance;
        const Value other = json(R"({"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb": 1, "bbbbbbbbbbbbbbbbbbbbbbbb": 2})");
        bool valid = inner_.is_valid(other);
        // The trace call is a second nested walk. Its result must both be present and hold true.
        const auto traced = inner_.trace(other, tracer_);
        valid = valid && traced && *traced;
        return valid && identical(instance, before);
    }
    std::optional<ValidationError> validate(const Value& instance,
                                            const deririrore::core::LazyLocation& path) const override {
        if (is_valid(instance)) return std::nullopt;
        return ValidationError::make(deririrore::core::kinds::Custom{"otherNames", "changed"}, instance, path,
                                     deririrore::core::Location("/otherNames"), nullptr);
    }

private:
    // Discards every event. It is mutable because trace receives it from the const is_valid.
    struct Discard final : deririrore::core::Tracer {
        void call_mut(const deririrore::core::LazyLocation&, const deririrore::core::Location&, TraceOutcome) override {
        }
    };
    Validator inner_;
    mutable Discard tracer_;
};

class OtherNamesFactory final : public deririrore::core::KeywordFactory {
public:
    // The factory ignores every argument and returns a new keyword on each call.
    deririrore::Result<std::unique_ptr<deririrore::core::CustomKeyword>, ValidationError> init(
        const Value&, const Value&, const deririrore::core::Location&, std::string_view) const override {
        return std::unique_ptr<deririrore::core::CustomKeyword>(std::make_unique<OtherNamesKeyword>());
    }
};

// Names of more than fifteen bytes live outside the string's own buffer, in the value the walks
// share while no other walk holds it.
TEST(PropertyNames, NestedWalksKeepTheOuterName) {
    // with_keyword registers the factory under "otherNames". As a result, each name is checked by
    // otherNames and by the pattern ^a.
    Validator v =
        build(R"({"propertyNames": {"otherNames": true, "pattern": "^a"}})",
              options_for(Draft::Draft202012).with_keyword("otherNames", std::make_shared<OtherNamesFactory>()));
    // Two names of 32 and 49 bytes sit around a short one, and all of them start with "a". The
    // only way for this instance to fail is for otherNames to find its name changed.
    const Value instance = json(
        R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": 1, "abc": 2, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": 3})");
    EXPECT_TRUE(v.is_valid(instance));
    const Traced traced = trace(v, instance);
    EXPECT_TRUE(traced.valid);
    // The last event is the propertyNames node itself, and it passes.
    EXPECT_EQ(traced.events.back(), (Event{"", "/propertyNames", 0}));
    EXPECT_TRUE(v.iter_errors(instance).empty());
    // A walk after the nested ones still sees each name whole.
    EXPECT_FALSE(v.is_valid(
        json(R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa": 1, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb": 2})")));
}

// A negative maxLength is refused when the schema is built. The error's schema path points into
// the subschema, not at propertyNames.
TEST(PropertyNames, SubschemaCompileErrorIsReturned) {
    ValidationError e = compile_error(R"({"propertyNames": {"maxLength": -1}})");
    EXPECT_EQ(e.schema_path().str(), "/propertyNames/maxLength");
}

}  // namespace
