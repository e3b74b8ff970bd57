/*
 * Checks the wording built for diagnostics: titles, fixes, explanations, impact, subject lines,
 * scope sentences, grouping and position trails. Helpers build a `Diagnostic` from a severity, the
 * kind-specific data and a position. Most tests are tables whose cases are compared one by one
 * against the output of `describe_diagnostic`, `scope_sentence` or `subject_line`. The tables show
 * that one kind of data can produce different titles and fixes depending on the field it names,
 * its value, its severity and the place of its position. Separate tests cover how
 * `group_diagnostics` counts, orders and caps, and which parts `position_trail` returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/reports/diagnostic_texts.hpp"

namespace {

namespace dk = vantorel::reports::diagnostic_kinds;
using http::HttpMethod;
using vantorel::model::ParameterLocation;
using vantorel::reports::describe_diagnostic;
using vantorel::reports::Diagnostic;
using vantorel::reports::DiagnosticData;
using vantorel::reports::DiagnosticPosition;
using vantorel::reports::PositionPlace;
using vantorel::reports::Severity;
using vantorel::reports::subject_line;

// Builds a Parameter position on GET `/pets/{id}`; the parameter name goes into `name_or_status`,
// and the location picks the scope wording, such as "Query parameter" for Query or "Form field"
// for FormData.
DiagnosticPosition parameter_at(ParameterLocation location, std::string name) {
    DiagnosticPosition at;
    at.path = "/pets/{id}";
    at.place = PositionPlace::Parameter;
    at.method = HttpMethod::Get;
    at.location = location;
    at.name_or_status = std::move(name);
    return at;
}

// Builds an Operation position on POST `/pets` with no location or name, so scope sentences for it
// must describe the parameter from the diagnostic's own data, such as "The parameter without
// `name`".
DiagnosticPosition operation_at() {
    DiagnosticPosition at;
    at.path = "/pets";
    at.place = PositionPlace::Operation;
    at.method = HttpMethod::Post;
    return at;
}

// The default position is the query parameter `limit`, which is why error explanations built on it
// begin with "Query parameter `limit`".
Diagnostic make(Severity severity, DiagnosticData data,
                DiagnosticPosition at = parameter_at(ParameterLocation::Query, "limit")) {
    return Diagnostic{severity, std::move(data), std::move(at)};
}

// Shared ending of every error scope sentence except the document-level one; expected sentences
// are built as a subject plus a space plus this tail.
constexpr std::string_view kTail = "is not measured; the rest of the operation is.";

// Each case fixes one combination of kind, data, severity and position. The same data gives
// different texts by context: `UnexpectedValue{"name", "id"}` on a path parameter says the
// parameter is missing from its path, but on a query parameter falls back to the generic "Unusable
// value in", and a ReferenceLoop gets a different fix as a warning than as an error.
TEST(DiagnosticTexts, FixesPerKindAndField) {
    // Allowed-value lists for `UnexpectedValue`: three values are joined as "`a`, `b` or `c`", one
    // value stands alone, and an empty list gives the wording that defers to the OpenAPI version.
    static constexpr std::array<std::string_view, 3> kAbc = {"a", "b", "c"};
    static constexpr std::array<std::string_view, 1> kOne = {"form"};
    const struct {
        Diagnostic diagnostic;
        std::string_view title;
        std::string_view fix;
    } cases[] = {
        {make(Severity::Error, dk::InvalidStatusCode{"DEFAULT"}), "Response key is not a status code",
         "Write the key as `default`, in lowercase."},
        // Mistakes that leave a target no request can reach.
        {make(Severity::Error, dk::Unroutable{}), "Path cannot be matched", "Close the `{` with a `}`."},
        {make(Severity::Error, dk::Unroutable{true}), "Path cannot be matched", "Begin the path with `/`."},
        {make(Severity::Error, dk::DuplicateOperation{}, operation_at()), "Method declared twice in one path",
         "Keep one operation per method in the path item."},
        {make(Severity::Error, dk::DuplicateOperation{"/pets/{petId}"}, operation_at()),
         "Path repeats an earlier one under other parameter names",
         "Merge this operation into `/pets/{petId}`, or tell the two paths apart by a literal segment."},
        {make(Severity::Error, dk::UnexpectedValue{"name", "id", {}}, parameter_at(ParameterLocation::Path, "id")),
         "Path parameter is not in its path", "Add `{id}` to the path, or remove the parameter."},
        {make(Severity::Error, dk::UnexpectedValue{"name", "id", {}}, parameter_at(ParameterLocation::Query, "id")),
         "Unusable value in", "Replace `id` with a value this OpenAPI version allows for `name`."},
        {make(Severity::Error, dk::UnexpectedValue{"content", "application json", {}}), "Media type cannot be read",
         "Write `application json` as type/subtype, such as `application/json`."},
        {make(Severity::Error, dk::UnexpectedValue{"content", "a, b", {}}),
         "Parameter content must hold exactly one media type", "Keep exactly one media type under `content`."},
        {make(Severity::Error, dk::UnexpectedValue{"consumes", "application json", {}}, operation_at()),
         "Media type cannot be read", "Write `application json` as type/subtype, such as `application/json`."},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}), "$ref chain loops back on itself",
         "Point one `$ref` of the chain at the definition itself."},
        {make(Severity::Warning, dk::ReferenceLoop{"#/a"}), "$ref chain loops back on itself",
         "Point one `$ref` of the chain at a schema that has keywords, or remove it."},
        {make(Severity::Error, dk::InvalidStatusCode{"abc"}), "Response key is not a status code",
         "Write the key as three characters, such as `200` or `2XX`."},
        {make(Severity::Error, dk::InvalidStatusCodeCharacter{"2xx", "x"}), "Bad character in status code",
         "Write the key as `2XX`."},
        {make(Severity::Error, dk::InvalidStatusCodeCharacter{"2Xx", "x"}), "Bad character in status code",
         "Write the key as `2XX`."},
        {make(Severity::Error, dk::InvalidStatusCodeCharacter{"2yx", "y"}), "Bad character in status code",
         "Use only digits and an uppercase `X` in the key, such as `200` or `2XX`."},
        {make(Severity::Error, dk::UnresolvableReference{"#/components/schemas/My Pet"}),
         "Reference cannot be resolved", "Write ` ` as `%20` in the `$ref`."},
        {make(Severity::Error, dk::UnresolvableReference{"#/a b`c é"}), "Reference cannot be resolved",
         "Write ` ` as `%20`, a backtick as `%60` and `é` as `%C3%A9` in the `$ref`."},
        {make(Severity::Error, dk::UnresolvableReference{"#/components/schemas/Missing"}),
         "Reference cannot be resolved", "Point the `$ref` at a definition that exists."},
        {make(Severity::Error, dk::UnsupportedReference{"#"}), "Reference not followed",
         "Point the `$ref` at the schema's own location, such as `#/components/schemas/Node`."},
        {make(Severity::Error, dk::UnsupportedReference{"other.yaml#/Pet"}), "Reference not followed",
         "Load the specification from its file, or copy the target into this document and point the `$ref` at the "
         "copy."},
        {make(Severity::Error, dk::UnsupportedReference{"https://example.com/pet.json"}), "Reference not followed",
         "Copy the target into this document and point the `$ref` at the copy."},
        {make(Severity::Error, dk::UnexpectedType{"type", "object"}), "Wrong type for", "Change `type` to an object."},
        {make(Severity::Error, dk::UnexpectedType{"type", "string"}), "Wrong type for", "Change `type` to a string."},
        {make(Severity::Error, dk::UnexpectedValue{"style", "x", kAbc}), "Unusable value in",
         "Replace `x` with `a`, `b` or `c`."},
        {make(Severity::Error, dk::UnexpectedValue{"style", "x", kOne}), "Unusable value in",
         "Replace `x` with `form`."},
        {make(Severity::Error, dk::UnexpectedValue{"style", "x", {}}), "Unusable value in",
         "Replace `x` with a value this OpenAPI version allows for `style`."},
        {make(Severity::Error, dk::UnexpectedValue{"content", "{}", {}}),
         "Parameter content must hold exactly one media type", "Add one media type with a `schema` under `content`."},
        {make(Severity::Error, dk::MissingField{"schema"}), "Parameter has no schema", "Add `schema`."},
        {make(Severity::Error, dk::MissingField{"schema"}, parameter_at(ParameterLocation::Body, "pet")),
         "Missing field", "Add `schema`."},
        {make(Severity::Error, dk::MissingField{"in"}), "Missing field", "Add `in`."},
        {make(Severity::Error, dk::UnresolvableAnchor{"node"}), "Reference anchor does not exist",
         "Add `\"$anchor\": \"node\"` to the schema the reference means."},
        {make(Severity::Warning, dk::UnknownDialect{"x", "https://json-schema.org/draft/2020-12/schema", ""}),
         "Unknown JSON Schema dialect", "Set `$schema` to `https://json-schema.org/draft/2020-12/schema`."},
        {make(Severity::Error, dk::Unsupported{}), "Meta-schema cannot be resolved",
         "Set `$schema` to a known dialect, such as `https://json-schema.org/draft/2020-12/schema`."},
        {make(Severity::Warning, dk::AdjacentPathParameters{},
              [] {
                  // A PathItem position whose path holds three adjacent parameters; the fix quotes
                  // them with separators as `{a}-{b}-{c}`, while the document-position case below,
                  // having no path, drops the example.
                  DiagnosticPosition at;
                  at.path = "/files/{a}{b}{c}/x";
                  at.place = PositionPlace::PathItem;
                  return at;
              }()),
         "Path parameters share a segment with no separator",
         "Put a literal between the parameters, such as `{a}-{b}-{c}`."},
        {make(Severity::Warning, dk::AdjacentPathParameters{}, DiagnosticPosition::document()),
         "Path parameters share a segment with no separator", "Put a literal between the parameters."},
        // A valid pattern left out for its size is not to be corrected; an invalid one is.
        {make(Severity::Warning, dk::UncompilablePattern{"^(ab){99999999}$", "/pattern"}), "Pattern cannot be compiled",
         "Lower the repetition bounds, such as `{1,8192}`: the pattern is valid, but its compiled form would exceed "
         "the size limit of both regex engines."},
        {make(Severity::Warning, dk::UncompilablePattern{"^(a|b$", "/pattern"}), "Pattern cannot be compiled",
         "Correct the regular expression."},
    };
    // A title mismatch is reported together with the case's fix, which tells the failing case
    // apart. The last check requires the explanation to end with the fix, so the fix is always its
    // final sentence.
    for (const auto& c : cases) {
        const auto text = describe_diagnostic(c.diagnostic);
        EXPECT_EQ(text.title, c.title) << c.fix;
        EXPECT_EQ(text.fix, c.fix);
        EXPECT_EQ(text.explanation.substr(text.explanation.size() - text.fix.size()), text.fix);
    }
}

// Severity alone changes the impact and the opening of the explanation: a warning opens with
// `kUncertaintySentence`, while an error opens with the scope sentence of its position, here the
// default query parameter `limit`.
TEST(DiagnosticTexts, SeverityDecidesConsequenceAndImpact) {
    const auto warning = describe_diagnostic(make(Severity::Warning, dk::UnresolvablePointer{"/definitions/X"}));
    EXPECT_EQ(warning.impact, "measured, analysis incomplete");
    EXPECT_EQ(warning.explanation,
              std::string(vantorel::reports::kUncertaintySentence) + " Point the reference at a schema that exists.");
    const auto error = describe_diagnostic(make(Severity::Error, dk::UnresolvablePointer{"/definitions/X"}));
    EXPECT_EQ(error.impact, "not measured");
    EXPECT_EQ(error.explanation,
              "Query parameter `limit` " + std::string(kTail) + " Point the reference at a schema that exists.");
    // The subject line of an unresolvable pointer is the pointer itself, with no lead text.
    EXPECT_EQ(subject_line(error.subject), "/definitions/X");

    // For an unsupported remote reference the explanation places one extra sentence, naming the
    // URL that is not fetched, between the uncertainty sentence and the fix.
    const auto unsupported = describe_diagnostic(make(Severity::Warning, dk::UnsupportedReference{"https://x/y"}));
    EXPECT_EQ(unsupported.explanation, std::string(vantorel::reports::kUncertaintySentence) +
                                           " Vantorel never fetches `https://x/y`. Copy the target into this document "
                                           "and point the `$ref` at the copy.");
}

// Scope sentences follow the position's place and location. A Body parameter reads "Request body",
// a Response reads "Response `200`", a ResponseBody adds its media type to the status, and a
// RequestBody without a media type reads "The request body". The document position alone uses a
// sentence without the shared tail.
TEST(DiagnosticTexts, ScopeSentencesFollowThePosition) {
    DiagnosticPosition body = parameter_at(ParameterLocation::Body, "application/json");
    DiagnosticPosition response;
    response.path = "/pets";
    response.place = PositionPlace::Response;
    response.method = HttpMethod::Get;
    response.name_or_status = "200";
    // Copying `response` keeps its path, method and status `200`; only the place and the media
    // type change, so the sentence can name both the body and the status.
    DiagnosticPosition response_body = response;
    response_body.place = PositionPlace::ResponseBody;
    response_body.media_type = "application/json";
    DiagnosticPosition request_body = operation_at();
    request_body.place = PositionPlace::RequestBody;
    const std::string tail(kTail);
    const struct {
        Diagnostic diagnostic;
        std::string sentence;
    } cases[] = {
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, parameter_at(ParameterLocation::Header, "X-Id")),
         "Header `X-Id` " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, parameter_at(ParameterLocation::FormData, "f")),
         "Form field `f` " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, body), "Request body `application/json` " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, response), "Response `200` " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, response_body),
         "The `application/json` body of response `200` " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, request_body), "The request body " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, operation_at()),
         "The parameter this `$ref` stands for " + tail},
        {make(Severity::Error, dk::UnexpectedType{"style", "string"}, operation_at()),
         "The parameter whose `style` is not a string " + tail},
        {make(Severity::Error, dk::UnexpectedType{"$ref", "string"}, operation_at()),
         "The parameter this `$ref` stands for " + tail},
        {make(Severity::Error, dk::UnexpectedValue{"in", "nowhere", {}}, operation_at()),
         "The parameter with `in: nowhere` " + tail},
        {make(Severity::Error, dk::MissingField{"name"}, operation_at()), "The parameter without `name` " + tail},
        {make(Severity::Error, dk::ReferenceLoop{"#/a"}, DiagnosticPosition::document()),
         "The entry that holds it is not measured."},
    };
    for (const auto& c : cases) EXPECT_EQ(vantorel::reports::scope_sentence(c.diagnostic), c.sentence);
}

// Subject lines join the subject's pieces with their leads, such as " — ", " at " and " — read as
// ". An empty schema location reads "(schema root)", a FalseSchema cause reads "false", a cause
// without keywords shows only its location, and Unsatisfiable with no causes gives an empty line.
TEST(DiagnosticTexts, SubjectsWithLeads) {
    const struct {
        Diagnostic diagnostic;
        std::string_view line;
    } cases[] = {
        {make(Severity::Error, dk::InvalidSchema{"", "expected a number"}), "(schema root)"},
        {make(Severity::Error, dk::UnexpectedType{"style", "string"}), "style — expected string"},
        {make(Severity::Error, dk::UnexpectedValue{"style", "x", {}}), "style — x"},
        {make(Severity::Error, dk::UnexpectedValue{"content", "text/plain duplicates text/plain; charset=utf-8", {}},
              DiagnosticPosition::document()),
         "text/plain duplicates text/plain; charset=utf-8"},
        {make(Severity::Warning, dk::UnknownDialect{"urn:x", "https://json-schema.org/draft/2020-12/schema", "/a"}),
         "urn:x — read as https://json-schema.org/draft/2020-12/schema at /a"},
        {make(Severity::Warning, dk::UncompilablePattern{"[", "/properties/a/pattern"}), "[ at /properties/a/pattern"},
        {make(Severity::Warning,
              dk::Unsatisfiable{std::vector<zavova::DescribedCause>{{"/a", {{"minimum", "5"}, {"maximum", "1"}}}},
                                dk::CauseShape::KeywordCause,
                                {}}),
         "minimum: 5 and maximum: 1 at /a"},
        {make(Severity::Warning,
              dk::Unsatisfiable{std::vector<zavova::DescribedCause>{{"", {}}}, dk::CauseShape::FalseSchema, {}}),
         "false"},
        {make(Severity::Warning,
              dk::Unsatisfiable{std::vector<zavova::DescribedCause>{{"/b", {}}}, dk::CauseShape::KeywordCause, {}}),
         "/b"},
        {make(Severity::Warning, dk::Unsatisfiable{std::nullopt, dk::CauseShape::KeywordCause, {}}), ""},
        {make(Severity::Error, dk::Unroutable{}), "unclosed {"},
        {make(Severity::Error, dk::Unroutable{true}), "no leading /"},
        {make(Severity::Error, dk::DuplicateOperation{"/pets/{petId}"}, operation_at()), "/pets/{petId}"},
    };
    for (const auto& c : cases) EXPECT_EQ(subject_line(describe_diagnostic(c.diagnostic).subject), c.line);

    const auto invalid = describe_diagnostic(make(Severity::Error, dk::InvalidSchema{"", "expected a number"}));
    // The single piece has lead "at", yet the expected line above shows no "at", so the lead of
    // the first piece is not written into the subject line.
    ASSERT_EQ(invalid.subject.size(), 1u);
    EXPECT_EQ(invalid.subject[0].lead, "at");
    EXPECT_EQ(invalid.why, "expected a number");
    // `why` is optional: InvalidSchema carries its message there, while MissingField leaves it
    // empty.
    EXPECT_FALSE(describe_diagnostic(make(Severity::Error, dk::MissingField{"in"})).why);
}

// Unsatisfiable causes in the Sides shape are written as two sides joined by " vs ", with the
// alternatives on one side joined by " or ". Up to three branches are listed; after that the rest
// are counted, singular for one ("1 more branch") and plural otherwise ("2 more branches").
TEST(DiagnosticTexts, UnsatisfiableSidesShowBranchesAsAlternatives) {
    using zavova::DescribedCause;
    const DescribedCause low{"/allOf/0", {{"minimum", "5"}}};
    const auto branch = [](int n) {
        // Branch n points at `/anyOf/n` with `const` n, so each alternative can be told apart in
        // the expected lines.
        return DescribedCause{"/anyOf/" + std::to_string(n), {{"const", std::to_string(n)}}};
    };
    const auto sides = [&](std::size_t branches) {
        std::vector<DescribedCause> causes{low};
        for (std::size_t n = 0; n < branches; ++n) causes.push_back(branch(static_cast<int>(n)));
        // The pair gives the shape of the two sides; the last case uses `{2, 0}` with the branches
        // placed before `low`, and the expected line puts the branches on the left of " vs ".
        return dk::Unsatisfiable{causes, dk::CauseShape::Sides, {0, branches}};
    };
    const struct {
        dk::Unsatisfiable data;
        std::string_view line;
    } cases[] = {
        {sides(2), "minimum: 5 at /allOf/0 vs const: 0 at /anyOf/0 or const: 1 at /anyOf/1"},
        {sides(3), "minimum: 5 at /allOf/0 vs const: 0 at /anyOf/0 or const: 1 at /anyOf/1 or const: 2 at /anyOf/2"},
        {sides(4),
         "minimum: 5 at /allOf/0 vs const: 0 at /anyOf/0 or const: 1 at /anyOf/1 or const: 2 at /anyOf/2 or 1 more "
         "branch"},
        {sides(5),
         "minimum: 5 at /allOf/0 vs const: 0 at /anyOf/0 or const: 1 at /anyOf/1 or const: 2 at /anyOf/2 or 2 more "
         "branches"},
        {dk::Unsatisfiable{std::vector<DescribedCause>{branch(0), branch(1), low}, dk::CauseShape::Sides, {2, 0}},
         "const: 0 at /anyOf/0 or const: 1 at /anyOf/1 vs minimum: 5 at /allOf/0"},
    };
    for (const auto& c : cases) {
        // The explanation is the same for every case, however many branches are listed or hidden.
        const auto text = describe_diagnostic(make(Severity::Warning, c.data));
        EXPECT_EQ(subject_line(text.subject), c.line);
        EXPECT_EQ(text.explanation,
                  "No value satisfies both sides shown at once, so every value sent here fails the schema. Change the "
                  "schema so that some value satisfies it.");
    }
}

// The fix pieces flagged as code are, in order, the value `a`|b` and then the field `style`.
// `join_pieces` must rebuild exactly the plain `fix`, so the pieces and the flat text stay in
// step.
TEST(DiagnosticTexts, DocumentValuesStayMarkedAsCode) {
    // A value holding backticks must stay one piece, so that renderers can fence it safely.
    const auto text = describe_diagnostic(make(Severity::Error, dk::UnexpectedValue{"style", "a`|b", {}}));
    std::vector<std::string> code;
    for (const auto& piece : text.fix_pieces) {
        if (piece.code) code.push_back(piece.text);
    }
    EXPECT_EQ(code, (std::vector<std::string>{"a`|b", "style"}));
    EXPECT_EQ(text.fix, vantorel::reports::join_pieces(text.fix_pieces));
}

// Diagnostics are grouped by title and fix. The two `MissingField{"in"}` diagnostics, one at the
// default position and one at the operation, form a single group with count 2 and a single member
// holding both, which shows that the position is not part of the member key.
TEST(GroupDiagnostics, GroupsByTitleAndFixAndCapsMembers) {
    std::vector<Diagnostic> diagnostics;
    diagnostics.push_back(make(Severity::Error, dk::MissingField{"in"}));
    diagnostics.push_back(make(Severity::Error, dk::MissingField{"name"}));
    diagnostics.push_back(make(Severity::Error, dk::MissingField{"in"}, operation_at()));
    // Creates 53 distinct pattern subjects, `p0` to `p52`, which is more than the member cap
    // checked below.
    for (int i = 0; i < 53; ++i) {
        diagnostics.push_back(make(Severity::Warning, dk::InvalidPattern{"p" + std::to_string(i)}));
    }
    // A second `p0` makes 54 warnings but still 53 distinct subjects; it lands in the existing
    // `p0` member rather than adding a new one.
    diagnostics.push_back(make(Severity::Warning, dk::InvalidPattern{"p0"}));

    const auto groups = vantorel::reports::group_diagnostics(diagnostics);
    EXPECT_EQ(groups.error_count, 3u);
    EXPECT_EQ(groups.warning_count, 54u);
    // Three groups: "Add `in`" (count 2), "Add `name`" (count 1), and the pattern warnings (count
    // 54).
    ASSERT_EQ(groups.groups.size(), 3u);
    // Errors first even though the warning group is larger; then larger first.
    EXPECT_EQ(groups.groups[0].text.fix, "Add `in`.");
    EXPECT_EQ(groups.groups[0].count, 2u);
    ASSERT_EQ(groups.groups[0].members.size(), 1u);
    EXPECT_EQ(groups.groups[0].members[0].diagnostics.size(), 2u);
    EXPECT_EQ(groups.groups[1].text.fix, "Add `name`.");
    const auto& patterns = groups.groups[2];
    EXPECT_EQ(patterns.severity, Severity::Warning);
    EXPECT_EQ(patterns.count, 54u);
    // Members are capped at 50 and the rest are counted as hidden: 53 subjects minus 50 shown
    // leaves 3.
    EXPECT_EQ(patterns.members.size(), 50u);
    EXPECT_EQ(patterns.hidden, 3u);
    EXPECT_EQ(patterns.members[0].subject, "p0");
    EXPECT_EQ(patterns.members[0].diagnostics.size(), 2u);
}

// Trails hold a list of parts plus an optional path and a method. A document position gives the
// single part "document" with no path and no method, a FormData parameter gives "form_data"
// followed by its name, and an operation gives no parts but keeps its method.
TEST(PositionTrail, PartsPathAndMethodByPlace) {
    // The trail borrows from its position.
    const DiagnosticPosition document_at = DiagnosticPosition::document();
    const DiagnosticPosition parameter_position = parameter_at(ParameterLocation::FormData, "file");
    const DiagnosticPosition operation_position = operation_at();
    const auto document = vantorel::reports::position_trail(document_at);
    EXPECT_EQ(document.parts, (std::vector<std::string_view>{"document"}));
    EXPECT_FALSE(document.path);
    EXPECT_EQ(document.method, HttpMethod::None);

    const auto parameter = vantorel::reports::position_trail(parameter_position);
    EXPECT_EQ(parameter.parts, (std::vector<std::string_view>{"form_data", "file"}));
    EXPECT_EQ(parameter.path, "/pets/{id}");
    EXPECT_EQ(parameter.method, HttpMethod::Get);

    const auto operation = vantorel::reports::position_trail(operation_position);
    EXPECT_TRUE(operation.parts.empty());
    EXPECT_EQ(operation.method, HttpMethod::Post);
}

}  // namespace
