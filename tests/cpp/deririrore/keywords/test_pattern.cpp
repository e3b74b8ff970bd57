// pattern: the form each pattern compiles to, matching as a search, non-strings, messages that
// name the pattern as written, compile errors, and engine failures that never let a string pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deririrore/keywords/pattern.hpp"
#include "keyword_test_support.hpp"

namespace {

using deririrore::keywords::PatternForm;
using kwtest::Compiled;
using kwtest::Draft;
using kwtest::Event;
using kwtest::json;
namespace core = deririrore::core;
namespace kw = deririrore::keywords;
namespace value = deririrore::value;

// Tests for the `pattern` keyword. Each parameterized case compiles a one-keyword schema under the
// automaton or the backtracking engine and checks, through `form_of`, which validator class it
// became. It then runs matching, failing and non-string instances through `is_valid`, `trace`,
// `first_error` and `errors`, expecting one trace event at /pattern and a message that quotes the
// instance and the pattern as written. Separate tests cover compile errors, repeat counts too
// large for the engines, nested quantifiers on a long near-miss, and a backtracking match that
// hits its limit and so makes the string invalid instead of letting it pass. `quoted` renders text
// as a JSON string literal, so schemas and expected messages are escaped the way the library
// escapes them.
std::string quoted(const std::string& text) { return value::to_json(value::Value::string(text)); }

// The form of the one `pattern` validator that the schema compiles to.
std::optional<PatternForm> form_of(const core::Validator& validator) {
    // Returns nullopt unless the root holds exactly one entry. A schema that compiled to no
    // keyword validator, or to more than one, therefore fails the form check instead of reporting
    // the class of its first entry.
    const auto& entries = validator.root().entries();
    if (entries.size() != 1) return std::nullopt;
    const core::KeywordValidator* v = entries[0].validator.get();
    // Each dynamic_cast is null unless v is of that class or derives from it, and the first hit
    // returns. An unlisted class falls through to nullopt, which never equals a FormCase form.
    if (dynamic_cast<const kw::PrefixPatternValidator*>(v)) return PatternForm::Prefix;
    if (dynamic_cast<const kw::ExactPatternValidator*>(v)) return PatternForm::Exact;
    if (dynamic_cast<const kw::AlternativesPatternValidator*>(v)) return PatternForm::Alternatives;
    if (dynamic_cast<const kw::NoWhitespacePatternValidator*>(v)) return PatternForm::NoWhitespace;
    if (dynamic_cast<const kw::AutomatonPatternValidator*>(v)) return PatternForm::Automaton;
    if (dynamic_cast<const kw::BacktrackingPatternValidator*>(v)) return PatternForm::Backtracking;
    if (dynamic_cast<const kw::ClassRunPatternValidator*>(v)) return PatternForm::ClassRun;
    return std::nullopt;
}

// Starts from the Draft 2020-12 options and replaces only the pattern engine settings, so the
// forms in these tests differ only by the engine chosen.
core::ValidationOptions with_engine(core::PatternOptions engine) {
    auto options = kwtest::options_for(Draft::Draft202012);
    options.with_pattern_options(engine);
    return options;
}

// One row of the parameterized test: the pattern as written, whether it runs under the automaton
// option (false means backtracking), the form expected, and strings that must match or must fail.
struct FormCase {
    const char* pattern;
    bool automaton;
    PatternForm form;
    std::vector<std::string> matching;
    std::vector<std::string> failing;
    // Lets gtest name a failing parameter by its pattern plus an automaton tag, since the same
    // pattern appears under both engines.
    friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.pattern << (c.automaton ? " (automaton)" : ""); }
};

class PatternForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(PatternForms, CompileToTheirFormAndSearch) {
    const FormCase& c = GetParam();
    // `quoted` escapes the backslashes, so the C++ literal "^\\S*$", which holds ^\S*$, reaches
    // the schema as JSON text that parses back to ^\S*$.
    const std::string schema = R"({"pattern": )" + quoted(c.pattern) + "}";
    const auto options = with_engine(c.automaton ? core::PatternOptions::automaton() : core::PatternOptions::backtracking());
    // Built directly so `form_of` can read the root entries. If compiling fails, the library's
    // message is printed before the test stops.
    auto built = core::build_validator(json(schema), options);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(form_of(*built), c.form) << c.pattern;
    // The same schema and options again, this time through the test helper that drives the
    // validation calls below.
    Compiled compiled(schema, options);
    for (const auto& text : c.matching) {
        const auto instance = value::Value::string(text);
        EXPECT_TRUE(compiled.is_valid(instance)) << c.pattern << " on " << quoted(text);
        // A matching string gives exactly one event, at /pattern with status 0, and an overall
        // result of true.
        EXPECT_EQ(compiled.trace(instance), (std::pair{std::vector<Event>{{"", "/pattern", 0}}, true}));
        EXPECT_FALSE(compiled.first_error(instance));
    }
    for (const auto& text : c.failing) {
        const auto instance = value::Value::string(text);
        EXPECT_FALSE(compiled.is_valid(instance)) << c.pattern << " on " << quoted(text);
        // A failing string gives the same single event with status 1, and an overall result of
        // false.
        EXPECT_EQ(compiled.trace(instance), (std::pair{std::vector<Event>{{"", "/pattern", 1}}, false}));
        const auto errors = compiled.errors(instance);
        ASSERT_EQ(errors.size(), 1u);
        // The pattern as written, never its translation or its literal.
        EXPECT_EQ(errors[0].message(), quoted(text) + " does not match \"" + c.pattern + "\"");
        EXPECT_EQ(errors[0].schema_path().str(), "/pattern");
    }
    // Strings only: everything else passes and is not applicable.
    EXPECT_TRUE(compiled.is_valid("42"));
    EXPECT_TRUE(compiled.errors(json("42")).empty());
    // Status 2 marks the keyword as not applicable: for 42 it neither passes nor fails, and the
    // overall result stays true.
    EXPECT_EQ(compiled.trace("42"), (std::pair{std::vector<Event>{{"", "/pattern", 2}}, true}));
}

// The rows cover several forms: a literal prefix, an exact literal, an anchored alternation, a
// whole-string no-whitespace check, and general patterns. Alternatives is chosen even with the
// automaton option set, so an engine-free form is used whenever the pattern has one. "^abc"
// failing on "ab" and "" shows that the prefix form needs the whole literal.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PatternForms,
    ::testing::Values(FormCase{"^abc", false, PatternForm::Prefix, {"abcdef", "abc"}, {"xabc", "ab", ""}},
                      FormCase{"^abc$", false, PatternForm::Exact, {"abc"}, {"abcd", "xabc"}},
                      FormCase{
                          "^(red|green)$", true, PatternForm::Alternatives, {"green", "red"}, {"greenish", "blue", ""}},
                      FormCase{"^\\S*$",
                               false,
                               PatternForm::NoWhitespace,
                               {"", "abc", "\xC3\xA9"},
                               {"a b",
                                "a\xC2\xA0"
                                "b",
                                "a\xE2\x80\xA8", "\t"}},
                      // "\d" is ASCII only: an Arabic-Indic digit does not count.
                      FormCase{"^a\\d", false, PatternForm::Backtracking, {"a1", "a12x"}, {"a\xD9\xA1", "a", "ba1"}},
                      FormCase{"^a\\d", true, PatternForm::Automaton, {"a1"}, {"a\xD9\xA1"}},
                      // A search, not anchored at either end.
                      FormCase{"b+c", false, PatternForm::Backtracking, {"abbbcd", "bc"}, {"ac", ""}},
                      FormCase{"(?=a)\\w", false, PatternForm::Backtracking, {"xa"}, {"xb"}},
                      FormCase{"^(a+)+$", true, PatternForm::Automaton, {"aaaa"}, {"aaaa!"}}));

// One repeated class is the scan the engine holds for it, called directly under either engine.
INSTANTIATE_TEST_SUITE_P(
    RepeatedClasses, PatternForms,
    ::testing::Values(FormCase{"\\p{Lu}", false, PatternForm::ClassRun, {"a\xC3\x89"}, {"abc"}},
                      FormCase{
                          "^.+$", false, PatternForm::ClassRun, {"a", "\xC3\xA9 b"}, {"", "a\nb", "a\xE2\x80\xA8"}},
                      FormCase{"^[a-z0-9]{2,4}$", true, PatternForm::ClassRun, {"ab", "a1b2"}, {"a", "abcde", "aB"}}));

// An unclosed class and an unclosed named group are both reported as not a regex. A non-string
// pattern is a type error, and the error path follows the nesting, here down to
// /properties/a/pattern.
TEST(Pattern, CompileErrors) {
    EXPECT_EQ(kwtest::compile_message(R"({"pattern": "["})", Draft::Draft7), R"("[" is not a "regex")");
    EXPECT_EQ(kwtest::compile_error_path(R"({"pattern": "["})", Draft::Draft7), "/pattern");
    EXPECT_EQ(kwtest::compile_message(R"({"pattern": "a(?<n>b"})", Draft::Draft202012), R"("a(?<n>b" is not a "regex")");
    EXPECT_EQ(kwtest::compile_message(R"({"pattern": 12})", Draft::Draft7), R"(12 is not of type "string")");
    EXPECT_EQ(kwtest::compile_error_path(R"({"properties": {"a": {"pattern": 12}}})", Draft::Draft7),
              "/properties/a/pattern");
    // Under the automaton option the backreference in (a)\1 makes compiling fail, and the message
    // carries the /pattern location through `kwtest::located`.
    const auto automaton = with_engine(core::PatternOptions::automaton());
    auto built = core::build_validator(json(R"({"pattern": "(a)\\1"})"), automaton);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), kwtest::located(R"("(a)\\1" is not a "regex")", "/pattern"));
}

// Large counts: a repeated class is a length check, a pattern one engine cannot take goes to the
// other, and what neither takes is refused as too large, not as something that is not a regex.
TEST(Pattern, LargeCounts) {
    // The exact text both loop passes expect for (ab){99999999}, which neither engine can hold.
    const std::string too_large =
        "Error compiling regex: pattern too large: its compiled form would exceed the size limit of both regex engines";
    // Runs once with the Draft 7 defaults and once with the automaton option. Under each, the same
    // too-large message and the PatternEngineError kind are expected, not a not-a-regex error.
    for (const auto& options : {kwtest::options_for(Draft::Draft7), with_engine(core::PatternOptions::automaton())}) {
        auto error = kwtest::build_error(R"({"pattern": "(ab){99999999}"})", options);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), kwtest::located(too_large, "/pattern"));
        EXPECT_TRUE(std::holds_alternative<core::kinds::PatternEngineError>(error->kind()));
        EXPECT_EQ(error->schema_path().str(), "/pattern");

        // letters is a 1 followed by 2000 x, 2001 characters in all. Both schemas find the 1000
        // letters in a row they need. A 1 followed by only 999 x cannot supply them, so it fails
        // under both.
        const std::string letters = "1" + std::string(2000, 'x');
        for (const char* schema : {R"({"pattern": "\\p{L}{1000}"})", R"({"pattern": "1\\p{L}{1000}"})"}) {
            Compiled compiled(schema, options);
            EXPECT_TRUE(compiled.is_valid(value::Value::string(letters))) << schema;
            EXPECT_FALSE(compiled.is_valid(value::Value::string("1" + std::string(999, 'x')))) << schema;
        }
        // The upper bound is inclusive: exactly 262144 a passes and 262145 fails. The dot does not
        // match a newline, so "a\nb" fails as well.
        Compiled bounded(R"({"pattern": "^.{0,262144}$"})", options);
        EXPECT_TRUE(bounded.is_valid(value::Value::string(std::string(262144, 'a'))));
        EXPECT_FALSE(bounded.is_valid(value::Value::string(std::string(262145, 'a'))));
        EXPECT_FALSE(bounded.is_valid(value::Value::string("a\nb")));
        // With no end anchor, ^.{1,2097152} needs only one leading character, so "a" passes and
        // the empty string fails.
        Compiled prefix(R"({"pattern": "^.{1,2097152}"})", options);
        EXPECT_TRUE(prefix.is_valid(value::Value::string("a")));
        EXPECT_FALSE(prefix.is_valid(value::Value::string("")));
    }
}

TEST(Pattern, NestedQuantifiersWithoutLookAroundRunInLinearTime) {
    // No look-around: the backtracking option still runs it on the automaton machine, so a long
    // near-miss is answered without backtracking and without hitting any limit.
    Compiled compiled(R"({"pattern": "^(a+)+$"})", Draft::Draft7);
    // 10000 a followed by '!': every a fits a+, but $ can never match. This is the input that
    // makes nested quantifiers blow up under backtracking.
    const auto near_miss = value::Value::string(std::string(10000, 'a') + "!");
    EXPECT_FALSE(compiled.is_valid(near_miss));
    const auto errors = compiled.errors(near_miss);
    ASSERT_EQ(errors.size(), 1u);
    // The single error is the ordinary Pattern kind, not PatternEngineError, which shows that no
    // limit was reached.
    EXPECT_TRUE(std::holds_alternative<core::kinds::Pattern>(errors[0].kind()));
    EXPECT_TRUE(compiled.is_valid(value::Value::string(std::string(10000, 'a'))));
}

TEST(Pattern, EngineFailureMakesTheStringInvalid) {
    // Look-ahead forces the backtracking machine; the repetition explodes on a text only the look-ahead
    // refuses (the pattern without it refuses none of these letters). The look-ahead does not follow ^
    // at once, so no automaton answers in the machine's place.
    const char* schema = R"({"pattern": "^((a|aa)(?=a))+$|^b$"})";
    auto options = with_engine(core::PatternOptions::backtracking());
    Compiled compiled(schema, options);
    ASSERT_TRUE(compiled.ok());
    // Forty a: each way of splitting the run into a and aa gets tried, and that exceeds the
    // backtracking limit of these options.
    const auto exploding = value::Value::string(std::string(40, 'a'));
    // `is_valid` returns false here. An engine failure counts against the string; it is not
    // treated as a pass.
    EXPECT_FALSE(compiled.is_valid(exploding));
    // The match decided nothing: the trace is cut short there, and the check is neither a pass nor a
    // failure, nor is anything above it.
    auto built = core::build_validator(json(schema), options);
    ASSERT_TRUE(built);
    kwtest::RecordingTracer tracer;
    const auto traced = built->trace(exploding, tracer);
    EXPECT_EQ(tracer.events, (std::vector<Event>{}));
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error().message(), "A pattern's match exceeded the regex engine's match limit");
    const auto errors = compiled.errors(exploding);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<core::kinds::PatternEngineError>(errors[0].kind()));
    // `errors` reports the engine's own message under the PatternEngineError kind, while the trace
    // error above uses a different fixed wording.
    EXPECT_EQ(errors[0].message(), "Error executing regex: Max limit for backtracking count exceeded");
    EXPECT_EQ(errors[0].keyword(), "pattern");
    EXPECT_EQ(errors[0].schema_path().str(), "/pattern");
    // `evaluate` marks the whole evaluation invalid and records the engine message on its single
    // entry.
    const auto evaluated = compiled.evaluate(exploding);
    EXPECT_FALSE(evaluated->evaluation.valid);
    ASSERT_EQ(evaluated->entries().size(), 1u);
    EXPECT_EQ(evaluated->entries()[0]->errors,
              (std::vector<core::ErrorDescription>{
                  {"pattern", "Error executing regex: Max limit for backtracking count exceeded"}}));
    // The validator stays usable.
    EXPECT_TRUE(compiled.is_valid(value::Value::string("b")));
    // "baaa" fails the ^b$ branch, so an ordinary non-match still works after the failed run.
    EXPECT_FALSE(compiled.is_valid(value::Value::string("baaa")));
}

// Calls `pattern_match_error` directly with each outcome. NotMatched gives the does-not-match
// message, and EngineError takes its message from the RegexErrorKind. EvaluationFailed names the
// pattern in single quotes, and Matched gives no error. For the NotMatched row, the kind passed
// has no effect on the message.
TEST(Pattern, ErrorKindsByMatchOutcome) {
    const value::Value instance = value::Value::string("text");
    const core::Location location("/pattern");
    const core::LazyLocation root;
    using regex_outcome = deririrore::regex::MatchOutcome;
    using deririrore::regex::RegexErrorKind;
    struct Case {
        deririrore::regex::BacktrackingMatch outcome;
        const char* message;
    };
    const Case cases[] = {
        {{regex_outcome::NotMatched, RegexErrorKind::EvaluationFailed}, R"("text" does not match "^x")"},
        {{regex_outcome::EngineError, RegexErrorKind::BacktrackLimitExceeded},
         "Error executing regex: Max limit for backtracking count exceeded"},
        {{regex_outcome::EngineError, RegexErrorKind::StackLimitExceeded},
         "Error executing regex: Max stack size exceeded for backtracking"},
        {{regex_outcome::EvaluationFailed, RegexErrorKind::EvaluationFailed},
         "Regex engine failed to evaluate pattern '^x'"},
    };
    for (const auto& c : cases) {
        auto error = kw::pattern_match_error(c.outcome, "^x", instance, root, location, nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->keyword(), "pattern");
    }
    EXPECT_FALSE(kw::pattern_match_error({regex_outcome::Matched, RegexErrorKind::EvaluationFailed}, "^x", instance,
                                         root, location, nullptr));
}

// Under items, only the failing second element is reported, with instance path /1 and the schema
// path prefixed by /items.
TEST(Pattern, ErrorsNameTheInstanceLocation) {
    Compiled compiled(R"({"items": {"pattern": "^a"}})", Draft::Draft202012);
    const auto instance = json(R"(["ab", "b"])");
    const auto errors = compiled.errors(instance);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].instance_path().str(), "/1");
    EXPECT_EQ(errors[0].schema_path().str(), "/items/pattern");
}

}  // namespace
