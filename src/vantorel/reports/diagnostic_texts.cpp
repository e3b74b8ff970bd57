/*
 * Builds the English text of each analysis diagnostic and groups diagnostics for a report.
 * `describe_words` visits the alternative held in a diagnostic's `data` and fills a `Words`
 * record: subject parts, a title, consequence and fix sentences as pieces, and a short impact
 * phrase. `describe_diagnostic` joins those pieces into strings, wrapping code pieces in
 * backticks. `group_diagnostics` describes every diagnostic, merges those with equal severity,
 * title and fix, and collects members by subject line. It then sorts the groups errors first and
 * caps how many members each one shows. `scope_pieces` supplies the sentence naming the entry an
 * error leaves out, and `position_trail` turns a diagnostic position into the parts of its
 * location.
 */
#include "vantorel/reports/diagnostic_texts.hpp"

#include <algorithm>
#include <unordered_map>

#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/syntax.hpp"
#include "deririrore/value/utf8.hpp"
#include "fields/multipart.hpp"
#include "vantorel/dialect/options.hpp"
#include "vantorel/model/reference_paths.hpp"
#include "vantorel/recorders/tracer.hpp"

namespace vantorel::reports {
namespace {

namespace k = diagnostic_kinds;
using model::ParameterLocation;

// Appended after a single space by `scope_pieces`, so each scope sentence ends the same way
// whatever entry it names.
constexpr std::string_view kNotMeasuredTail = "is not measured; the rest of the operation is.";
constexpr std::string_view kNotMeasured = "not measured";
constexpr std::string_view kAnalysisIncomplete = "measured, analysis incomplete";
constexpr std::string_view kCopyTarget = "Copy the target into this document and point the `$ref` at the copy.";
constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

using Pieces = std::vector<TextPiece>;

// A piece's second member marks it as code; `join_pieces` wraps such pieces in backticks and
// leaves literal pieces as they are.
TextPiece lit(std::string_view text) { return {std::string(text), false}; }
TextPiece code(std::string_view text) { return {std::string(text), true}; }

// Chooses the indefinite article from the first character only: "an" for a lowercase vowel,
// otherwise "a". So "object" and "integer" get "an" and "string" gets "a", while an uppercase or
// empty word always gets "a".
std::string_view article(std::string_view word) {
    if (!word.empty()) {
        switch (word.front()) {
            case 'a':
            case 'e':
            case 'i':
            case 'o':
            case 'u':
                return "an";
            default:
                break;
        }
    }
    return "a";
}

// Titles a parameter by where it lives. `Body` breaks out of the switch, so it reaches the final
// return and reads "Request body", as does any value outside the listed enumerators.
std::string_view parameter_location_title(ParameterLocation location) {
    switch (location) {
        case ParameterLocation::Path:
            return "Path parameter";
        case ParameterLocation::Query:
            return "Query parameter";
        case ParameterLocation::Header:
            return "Header";
        case ParameterLocation::Cookie:
            return "Cookie";
        case ParameterLocation::FormData:
            return "Form field";
        case ParameterLocation::Querystring:
            return "Querystring parameter";
        case ParameterLocation::Body:
            break;
    }
    return "Request body";
}

// Names the entry an error leaves unmeasured, chosen by the diagnostic's position. At operation
// level the parameter has no name to show, so it is identified by the field the diagnostic is
// about. `PathItem`, `Document` and any other place fall through to the generic sentence.
Pieces scope_pieces(const Diagnostic& diagnostic) {
    const DiagnosticPosition& at = diagnostic.at;
    // For example, this gives " is not measured; the rest of the operation is." with the leading
    // space, ready to follow a name.
    const std::string tail = std::string(" ") + std::string(kNotMeasuredTail);
    switch (at.place) {
        case PositionPlace::Operation: {
            // A wrong-typed `$ref` is left out here on purpose, so it falls to the closing "this
            // `$ref` stands for" sentence instead of "The parameter whose `$ref`…".
            if (const auto* d = diagnostic.get_if<k::UnexpectedType>(); d && d->field != "$ref") {
                const std::string expected(d->expected);
                // Example: field `in` and expected "string" give "The parameter whose `in` is not
                // a string is not measured; the rest of the operation is."
                return {lit("The parameter whose "), code(d->field),
                        lit(" is not " + std::string(article(expected)) + " " + expected + tail)};
            }
            if (const auto* d = diagnostic.get_if<k::UnexpectedValue>()) {
                return {lit("The parameter with "), code(d->field + ": " + d->value), lit(tail)};
            }
            if (const auto* d = diagnostic.get_if<k::MissingField>()) {
                return {lit("The parameter without "), code(d->field), lit(tail)};
            }
            return {lit("The parameter this `$ref` stands for" + tail)};
        }
        case PositionPlace::RequestBody:
            return {lit("The request body" + tail)};
        case PositionPlace::Parameter:
            // Body-located parameters are titled "Request body" followed by their name. Every
            // other location takes its title from `parameter_location_title`, e.g. "Query
            // parameter `limit` is not measured; …".
            if (at.location == ParameterLocation::Body) {
                return {lit("Request body "), code(at.name_or_status), lit(tail)};
            }
            return {lit(std::string(parameter_location_title(at.location)) + " "), code(at.name_or_status), lit(tail)};
        case PositionPlace::Response:
            return {lit("Response "), code(at.name_or_status), lit(tail)};
        case PositionPlace::ResponseBody:
            return {lit("The "), code(at.media_type), lit(" body of response "), code(at.name_or_status), lit(tail)};
        case PositionPlace::PathItem:
        case PositionPlace::Document:
            break;
    }
    // Reached for path items, the document, or any place the switch does not return for. No name
    // is shown, and the sentence ends without the tail.
    return {lit("The entry that holds it is not measured.")};
}

// Holds for ASCII letters and digits and the listed punctuation. `%` and `#` are among them, so
// existing escapes and fragment marks are not flagged. A character at or above 0x80, including the
// U+FFFD placeholder for bad bytes, is never unreserved.
bool is_unreserved(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?%#";
    return c < 0x80 && kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// The encoding fix of an unresolvable reference: every character a `$ref` must not hold
// unescaped, with its percent-encoding.
Pieces encoding_fix(std::string_view reference) {
    // Holds the raw byte sequences already listed, so a character that appears several times in
    // the reference is named once. The search is linear over the characters listed so far.
    std::vector<std::string> seen;
    Pieces items;  // pieces of all items, with separators added below
    // One entry per distinct character, in order of first appearance, each holding the pieces that
    // describe it.
    std::vector<Pieces> item_list;
    for (std::size_t i = 0; i < reference.size();) {
        char32_t c = 0;
        // Returns how many bytes the sequence at `i` takes and stores the code point in `c`. A
        // return of 0 means the bytes there are not a valid UTF-8 sequence.
        std::size_t length = deririrore::value::decode_utf8_sequence(reference, i, c);
        if (length == 0) {
            // Not UTF-8: the byte alone, shown as U+FFFD would hide what to encode.
            length = 1;
            c = 0xFFFD;
        }
        // These are the original bytes, not the placeholder. So an invalid byte is still
        // percent-encoded as itself, and the duplicate check compares real bytes.
        const std::string_view bytes = reference.substr(i, length);
        i += length;
        if (is_unreserved(c)) continue;
        if (std::find(seen.begin(), seen.end(), bytes) != seen.end()) continue;
        seen.emplace_back(bytes);
        std::string encoded;
        // Each byte becomes `%` and two uppercase hex digits, high nibble first. A space (0x20)
        // gives "%20", and "é", two UTF-8 bytes C3 A9, gives "%C3%A9".
        for (unsigned char b : bytes) {
            constexpr char kHex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 0xf];
        }
        // A backtick cannot sit inside a code piece, because `join_pieces` delimits code with
        // backticks, so it is named in words instead.
        if (c == '`') {
            item_list.push_back({lit("a backtick as "), code(encoded)});
        } else {
            item_list.push_back({code(bytes), lit(" as "), code(encoded)});
        }
    }
    // Every character is already allowed, so encoding is not the problem and the advice turns to
    // the target itself.
    if (item_list.empty()) return {lit("Point the `$ref` at a definition that exists.")};
    Pieces out{lit("Write ")};
    for (std::size_t n = 0; n < item_list.size(); ++n) {
        // Separators: one item gives "Write ` ` as `%20` in the `$ref`."; three items read "A, B
        // and C", with "and" only before the last.
        if (n > 0) out.push_back(lit(n + 1 == item_list.size() ? " and " : ", "));
        out.insert(out.end(), item_list[n].begin(), item_list[n].end());
    }
    out.push_back(lit(" in the `$ref`."));
    return out;
}

// The description under construction. `title` and `impact` are views, and every assignment in this
// file gives them string literals or namespace constants, so they stay valid after the call.
// `subject`, `consequence` and `fix` own their text.
struct Words {
    std::vector<SubjectPart> subject;
    std::string_view title;
    Pieces consequence;
    Pieces fix;
    std::string_view impact;
};

// Shared by the reference and schema kinds whose meaning turns on severity. A warning means the
// analysis is uncertain but measurement went on; an error means the enclosing entry is dropped, as
// `scope_pieces` words it.
void severity_rule(const Diagnostic& diagnostic, Words& w) {
    if (diagnostic.severity == Severity::Warning) {
        w.consequence = {lit(kUncertaintySentence)};
        w.impact = kAnalysisIncomplete;
    } else {
        w.consequence = scope_pieces(diagnostic);
        w.impact = kNotMeasured;
    }
}

// Builds a subject part with the text first and the lead second. `subject_line` prints the lead
// before the text, except for the first part.
SubjectPart part(std::string_view lead, std::string_view text) { return {std::string(text), lead}; }

// A keyword cause's parts: each constraint as "keyword: value", the first with `lead` and the
// others with "and", then the location with "at"; a cause without constraints is its location.
void add_cause_parts(const zavova::DescribedCause& cause, std::string_view lead, std::vector<SubjectPart>& out) {
    if (cause.keywords.empty()) {
        out.push_back(part(lead, cause.location));
        return;
    }
    for (std::size_t i = 0; i < cause.keywords.size(); ++i) {
        // Example: keywords `minimum: 10` and `maximum: 5` at `/x` with lead "—" give the parts
        // (—, "minimum: 10"), (and, "maximum: 5"), (at, "/x").
        out.push_back(part(i == 0 ? lead : "and", cause.keywords[i].keyword + ": " + cause.keywords[i].preview));
    }
    if (!cause.location.empty()) out.push_back(part("at", cause.location));
}

// Explains a schema no value satisfies. `shape` says how `causes` is laid out: one false schema,
// one keyword cause, or sides of flattened causes. Missing or empty causes give a generic sentence
// and no subject.
void describe_unsatisfiable(const k::Unsatisfiable& d, Words& w) {
    w.title = "No value can satisfy this schema";
    w.fix = {lit("Change the schema so that some value satisfies it.")};
    w.impact = "nothing can be valid";
    if (!d.causes || d.causes->empty()) {
        w.consequence = {lit("No value satisfies this schema, so every value sent here fails it.")};
        return;
    }
    const auto& causes = *d.causes;
    // Only the first cause's location is used, since a false schema has no keywords to show.
    if (d.shape == k::CauseShape::FalseSchema) {
        w.subject.push_back(part("— written as", "false"));
        if (!causes.front().location.empty()) w.subject.push_back(part("at", causes.front().location));
        w.consequence = {lit("The schema is `false`, so every value sent here fails it.")};
        return;
    }
    // Only the first cause is shown; any further causes are not read in this shape.
    if (d.shape == k::CauseShape::KeywordCause) {
        add_cause_parts(causes.front(), "—", w.subject);
        w.consequence = {
            lit("No value satisfies the keywords shown together, so every value sent here fails the schema.")};
        return;
    }
    // Sides: the flattened causes are read side by side; a side of alternative branches shows
    // its first three and counts the rest.
    std::size_t next = 0;
    // `side_branches[side]` counts the alternative branches on that side, and 0 means the side is
    // a single cause. Example: `{0, 5}` with six causes shows cause 0 after "—", then causes 1 to
    // 3 after "vs", "or", "or", then "or 2 more branches". The loop also stops once the causes run
    // out.
    for (std::size_t side = 0; side < d.side_branches.size() && next < causes.size(); ++side) {
        const std::string_view lead = side == 0 ? "—" : "vs";
        const std::size_t branches = d.side_branches[side];
        if (branches == 0) {
            add_cause_parts(causes[next++], lead, w.subject);
            continue;
        }
        // Clamping keeps `next` within `causes`. The "more branches" count below still uses the
        // declared `branches`, not how many causes were there.
        const std::size_t available = std::min(branches, causes.size() - next);
        for (std::size_t b = 0; b < std::min<std::size_t>(available, 3); ++b) {
            add_cause_parts(causes[next + b], b == 0 ? lead : "or", w.subject);
        }
        // Exactly four branches leaves one unshown, which takes the singular wording.
        if (branches == 4) {
            w.subject.push_back(part("or", "1 more branch"));
        } else if (branches > 4) {
            w.subject.push_back(part("or", std::to_string(branches - 3) + " more branches"));
        }
        next += available;
    }
    w.consequence = {lit("No value satisfies both sides shown at once, so every value sent here fails the schema.")};
}

// Field-specific cases are checked in order before the generic one. A `$ref` expected to be
// neither string nor object, and a `deprecated` diagnostic that is not a warning, both end in the
// generic "Wrong type for" branch.
void describe_unexpected_type(const Diagnostic& diagnostic, const k::UnexpectedType& d, Words& w) {
    if (d.field == "produces") {
        w.title = "produces is not a list";
        w.consequence = {lit("No response body of this operation is measured.")};
        w.fix = {lit("Write `produces` as a list of media types, such as `[\"application/json\"]`.")};
        w.impact = kNotMeasured;
    } else if (d.field == "$ref" && d.expected == "string") {
        w.title = "$ref is not a string";
        w.consequence = scope_pieces(diagnostic);
        w.fix = {lit("Write the `$ref` as a string, such as `\"#/components/schemas/Pet\"`.")};
        w.impact = kNotMeasured;
    } else if (d.field == "$ref" && d.expected == "object") {
        w.title = "$ref target is not an object";
        w.consequence = scope_pieces(diagnostic);
        w.fix = {lit("Point the `$ref` at a Request Body Object.")};
        w.impact = kNotMeasured;
    } else if (d.field == "responses") {
        w.title = "responses is not an object";
        w.consequence = {lit("No response of this operation is measured.")};
        w.fix = {lit("Write `responses` as an object keyed by status code, such as `{\"200\": {...}}`.")};
        w.impact = kNotMeasured;
    } else if (d.field == "deprecated" && diagnostic.severity == Severity::Warning) {
        w.title = "deprecated is not a boolean";
        // At operation level the method and path name the operation. Elsewhere the sentence names
        // nothing.
        if (diagnostic.at.place == PositionPlace::Operation) {
            w.consequence = {lit("Operation "),
                             code(std::string(http::method_name(diagnostic.at.method)) + " " + diagnostic.at.path),
                             lit(" is measured; `deprecated` is ignored.")};
        } else {
            w.consequence = {lit("It is measured; `deprecated` is ignored.")};
        }
        w.fix = {lit("Change `deprecated` to a boolean.")};
        w.impact = "measured, flag ignored";
    } else {
        // Generic example: field `required` with expected "boolean" gives the subject "required —
        // expected boolean" and the fix "Change `required` to a boolean."
        w.subject = {part("", d.field), part("— expected", d.expected)};
        w.title = "Wrong type for";
        w.consequence = scope_pieces(diagnostic);
        const std::string expected(d.expected);
        w.fix = {lit("Change "), code(d.field), lit(" to " + std::string(article(expected)) + " " + expected + ".")};
        w.impact = kNotMeasured;
    }
}

// Branches are tried in order, so the narrower `content` cases must come before the general
// media-type one. `impact` defaults to "not measured" and only the non-error
// `additionalOperations` branch overrides it.
void describe_unexpected_value(const Diagnostic& diagnostic, const k::UnexpectedValue& d, Words& w) {
    const bool error = diagnostic.severity == Severity::Error;
    w.impact = kNotMeasured;
    // As an error, an `additionalOperations` entry repeats a method already declared. As a
    // warning, it names a method outside the measured list, which is only reported.
    if (d.field == "additionalOperations" && error) {
        w.subject = {part("—", d.value)};
        w.title = "Operation declared twice";
        w.consequence = {
            lit("This `additionalOperations` entry is not measured; the other operation for this method is.")};
        w.fix = {lit("Remove "), code(d.value), lit(" from `additionalOperations`.")};
    } else if (d.field == "additionalOperations") {
        w.subject = {part("—", d.value)};
        w.title = "Method not measured by Vantorel";
        w.consequence = {
            lit("Vantorel measures only GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH, TRACE and QUERY, so this "
                "operation is not measured.")};
        w.fix = {lit("No edit needed.")};
        w.impact = "operation not measured";
    } else if (d.field == "produces") {
        w.subject = {part("in", d.field), part("—", d.value)};
        w.title = "Media type cannot be read";
        w.consequence = {lit("Responses of this media type are not measured.")};
        w.fix = {lit("Write "), code(d.value), lit(" as type/subtype, such as `application/json`.")};
    } else if (d.field == "consumes") {
        w.subject = {part("in", d.field), part("—", d.value)};
        w.title = "Media type cannot be read";
        w.consequence = {lit("Request bodies of this media type are not measured.")};
        w.fix = {lit("Write "), code(d.value), lit(" as type/subtype, such as `application/json`.")};
    } else if (d.field == "name" && diagnostic.at.place == PositionPlace::Parameter &&
               diagnostic.at.location == ParameterLocation::Path) {
        w.subject = {part("—", d.value)};
        w.title = "Path parameter is not in its path";
        w.consequence = {lit("No request URL carries it, so it is not measured; the rest of the operation is.")};
        w.fix = {lit("Add "), code("{" + d.value + "}"), lit(" to the path, or remove the parameter.")};
    } else if (d.field == "content" && diagnostic.at.place == PositionPlace::Parameter &&
               (d.value == "{}" || d.value.find(", ") != std::string::npos)) {
        w.subject = {part("—", d.value)};
        w.title = "Parameter content must hold exactly one media type";
        w.consequence = scope_pieces(diagnostic);
        w.fix = {lit(d.value == "{}" ? "Add one media type with a `schema` under `content`."
                                     : "Keep exactly one media type under `content`.")};
    } else if (const std::size_t sep = d.value.find(" duplicates "); d.field == "content" && sep != std::string::npos) {
        const std::string first = d.value.substr(0, sep);
        const std::string second = d.value.substr(sep + 12);
        w.subject = {part("—", first), part("duplicates", second)};
        w.title = "Response media types overlap";
        w.consequence = scope_pieces(diagnostic);
        w.consequence.push_back(
            lit(" Vantorel matches media types without parameters such as `charset`, so responses of both are "
                "measured against the "));
        w.consequence.push_back(code(second));
        w.consequence.push_back(lit(" schema."));
        w.fix = {lit("Merge "), code(first), lit(" into "), code(second), lit(".")};
    } else if (d.field == "content") {
        w.subject = {part("in", d.field), part("—", d.value)};
        w.title = "Media type cannot be read";
        w.consequence = scope_pieces(diagnostic);
        w.fix = {lit("Write "), code(d.value), lit(" as type/subtype, such as `application/json`.")};
    } else {
        w.subject = {part("", d.field), part("—", d.value)};
        w.title = "Unusable value in";
        w.consequence = scope_pieces(diagnostic);
        // No allowed values gives a general hint. One gives a direct replacement, and several are
        // listed, e.g. {"a", "b", "c"} gives "Replace `x` with `a`, `b` or `c`."
        if (d.allowed.empty()) {
            w.fix = {lit("Replace "), code(d.value), lit(" with a value this OpenAPI version allows for "),
                     code(d.field), lit(".")};
        } else if (d.allowed.size() == 1) {
            w.fix = {lit("Replace "), code(d.value), lit(" with "), code(d.allowed.front()), lit(".")};
        } else {
            w.fix = {lit("Replace "), code(d.value), lit(" with ")};
            for (std::size_t i = 0; i + 1 < d.allowed.size(); ++i) {
                if (i > 0) w.fix.push_back(lit(", "));
                w.fix.push_back(code(d.allowed[i]));
            }
            w.fix.push_back(lit(" or "));
            w.fix.push_back(code(d.allowed.back()));
            w.fix.push_back(lit("."));
        }
    }
}

// Proposes a corrected key only when uppercasing a lowercase `x` changed something and the result
// is three digits or `X`. Example: "2xx" gives "Write the key as `2XX`." A key without `x`, or one
// like "2xy", gets the general rule instead.
Pieces status_key_fix(std::string_view key) {
    std::string corrected(key);
    bool changed = false;
    for (char& c : corrected) {
        if (c == 'x') {
            c = 'X';
            changed = true;
        }
    }
    const bool usable = corrected.size() == 3 && std::all_of(corrected.begin(), corrected.end(),
                                                             [](char c) { return (c >= '0' && c <= '9') || c == 'X'; });
    if (changed && usable) return {lit("Write the key as "), code(corrected), lit(".")};
    return {lit("Use only digits and an uppercase `X` in the key, such as `200` or `2XX`.")};
}

// A valid pattern that the engines refuse only for the size of its compiled form, under the limits
// the measured schemas are compiled with: no fault of the document's. Read again from the pattern,
// as the diagnostic carries no reason; the syntax scan spares the build for an invalid one.
bool refused_for_its_size(std::string_view pattern) {
    // A pattern with bad syntax is rejected here without building it, so the costly build only
    // runs for valid syntax.
    if (!deririrore::regex::scan_pattern_syntax(pattern)) return false;
    // Builds with the same backtrack, size and DFA-size limits the dialect options set for
    // measured schemas, so the outcome matches what compiling them would do.
    const auto built = deririrore::regex::build_backtracking_regex(
        pattern, {dialect::kBacktrackLimit, dialect::kPatternSizeLimit, dialect::kPatternDfaSizeLimit});
    // Only a build failure of kind `TooLarge` counts. Success or any other error leaves the plain
    // "correct the expression" advice.
    return !built && built.error().kind() == deririrore::regex::RegexErrorKind::TooLarge;
}

// Each alternative of `diagnostic.data` fills the parts of `Words` that apply to it. An
// alternative no branch matches returns `Words` with every member empty.
Words describe_words(const Diagnostic& diagnostic) {
    Words w;
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, k::InvalidPattern>) {
                w.subject = {part("—", d.pattern)};
                w.title = "Pattern could not be analysed";
                w.consequence = {lit(kUncertaintySentence)};
                w.fix = {lit("Simplify the pattern: large repetition bounds such as `{1,8192}` are the usual cause.")};
                w.impact = kAnalysisIncomplete;
            } else if constexpr (std::is_same_v<T, k::UnresolvableReference>) {
                w.subject = {part("—", d.reference)};
                w.title = "Reference cannot be resolved";
                // Here `severity_rule` sets both the consequence and the impact, and the fix then
                // lists the characters to percent-encode.
                severity_rule(diagnostic, w);
                w.fix = encoding_fix(d.reference);
            } else if constexpr (std::is_same_v<T, k::UnresolvablePointer>) {
                w.subject = {part("— nothing at", d.pointer)};
                w.title = "Reference target does not exist";
                severity_rule(diagnostic, w);
                w.fix = {lit("Point the reference at a schema that exists.")};
            } else if constexpr (std::is_same_v<T, k::UnresolvableAnchor>) {
                w.subject = {part("— no anchor named", d.anchor)};
                w.title = "Reference anchor does not exist";
                severity_rule(diagnostic, w);
                w.fix = {lit("Add "), code("\"$anchor\": \"" + d.anchor + "\""),
                         lit(" to the schema the reference means.")};
            } else if constexpr (std::is_same_v<T, k::InvalidSchema>) {
                // An empty schema path is shown as "(schema root)", so the subject always has a
                // location.
                w.subject = {part(
                    "at", d.schema_path.empty() ? std::string_view("(schema root)") : std::string_view(d.schema_path))};
                // The severity picks the title here, and `severity_rule` picks the matching
                // consequence and impact.
                w.title =
                    diagnostic.severity == Severity::Error ? "Schema is not valid" : "Schema could not be analysed";
                severity_rule(diagnostic, w);
                w.fix = {lit("Correct the keyword at the location shown.")};
            } else if constexpr (std::is_same_v<T, k::UnsupportedReference>) {
                w.subject = {part("—", d.reference)};
                w.title = "Reference not followed";
                severity_rule(diagnostic, w);
                // The consequence from `severity_rule` gets a space and a reason sentence
                // appended. The reason and fix depend on whether the reference has a URI scheme,
                // starts with `#`, or is a relative file reference.
                Pieces reason;
                if (model::has_uri_scheme(d.reference)) {
                    reason = {lit("Vantorel never fetches "), code(d.reference), lit(".")};
                    w.fix = {lit(kCopyTarget)};
                } else if (!d.reference.empty() && d.reference.front() == '#') {
                    reason = {
                        lit("Inside a schema, Vantorel follows `#/...` locations, `#anchor` anchors and local "
                            "files.")};
                    // A bare "#" gets an example of a schema location instead of the advice to
                    // copy the target.
                    w.fix = {lit(d.reference == "#" ? "Point the `$ref` at the schema's own location, such as "
                                                      "`#/components/schemas/Node`."
                                                    : kCopyTarget)};
                } else {
                    reason = {lit("Vantorel reads other files only for a specification loaded from a file.")};
                    w.fix = {
                        lit("Load the specification from its file, or copy the target into this document and "
                            "point the `$ref` at the copy.")};
                }
                w.consequence.push_back(lit(" "));
                w.consequence.insert(w.consequence.end(), reason.begin(), reason.end());
            } else if constexpr (std::is_same_v<T, k::ReferenceLoop>) {
                w.subject = {part("—", d.reference)};
                w.title = "$ref chain loops back on itself";
                // As an error, the loop drops its whole enclosing entry. As a warning, it sits
                // inside a measured schema, and only the looping reference goes unmeasured.
                if (diagnostic.severity == Severity::Error) {
                    w.consequence = scope_pieces(diagnostic);
                    w.fix = {lit("Point one `$ref` of the chain at the definition itself.")};
                    w.impact = kNotMeasured;
                } else {
                    // Inside a measured schema: only the references of the loop are left out.
                    w.consequence = {
                        lit("This `$ref` leads only to references that come back to its own schema, so it checks "
                            "nothing and is not measured; the rest of the schema is.")};
                    w.fix = {lit("Point one `$ref` of the chain at a schema that has keywords, or remove it.")};
                    w.impact = "reference not measured";
                }
            } else if constexpr (std::is_same_v<T, k::UncompilablePattern>) {
                w.subject = {part("—", d.pattern)};
                if (!d.schema_path.empty()) w.subject.push_back(part("at", d.schema_path));
                w.title = "Pattern cannot be compiled";
                w.consequence = {lit("This `pattern` is not measured; the rest of the schema is.")};
                // `refused_for_its_size` decides between advice on repetition bounds and advice to
                // correct the expression.
                w.fix = {lit(refused_for_its_size(d.pattern)
                                 ? "Lower the repetition bounds, such as `{1,8192}`: the pattern is valid, but its "
                                   "compiled form would exceed the size limit of both regex engines."
                                 : "Correct the regular expression.")};
                w.impact = "pattern not measured";
            } else if constexpr (std::is_same_v<T, k::UnexpectedType>) {
                describe_unexpected_type(diagnostic, d, w);
            } else if constexpr (std::is_same_v<T, k::UnexpectedValue>) {
                describe_unexpected_value(diagnostic, d, w);
            } else if constexpr (std::is_same_v<T, k::InvalidPercentEncoding>) {
                w.subject = {part("—", d.reference)};
                w.title = "Reference is not decodable";
                w.consequence = scope_pieces(diagnostic);
                w.fix = {lit("Fix the percent-encoding in the `$ref` so that it decodes to UTF-8.")};
                w.impact = kNotMeasured;
            } else if constexpr (std::is_same_v<T, k::UnreadableReference>) {
                w.subject = {part("—", d.file)};
                w.title = "Referenced file could not be read";
                w.consequence = scope_pieces(diagnostic);
                if (d.message == model::kInvalidReferencedFile) {
                    w.fix = {lit("Fix the JSON or YAML syntax of "), code(d.file), lit(".")};
                } else {
                    w.fix = {
                        lit("Correct the file path in the `$ref`; it resolves from the directory of the file "
                            "that holds the `$ref`.")};
                }
                w.impact = kNotMeasured;
            } else if constexpr (std::is_same_v<T, k::MissingField>) {
                w.consequence = scope_pieces(diagnostic);
                w.impact = kNotMeasured;
                // A missing `schema` on a non-body parameter gets its own title and no subject.
                // Every other missing field is named in the subject and the fix.
                if (d.field == "schema" && diagnostic.at.place == PositionPlace::Parameter &&
                    diagnostic.at.location != ParameterLocation::Body) {
                    w.title = "Parameter has no schema";
                    w.fix = {lit("Add `schema`.")};
                } else {
                    w.subject = {part("—", d.field)};
                    w.title = "Missing field";
                    w.fix = {lit("Add "), code(d.field), lit(".")};
                }
            } else if constexpr (std::is_same_v<T, k::QuerystringConflict>) {
                w.impact = "measured, overlapping";
                // `beside` tells what the querystring parameter conflicts with: another
                // querystring parameter, or query parameters.
                if (d.beside == ParameterLocation::Querystring) {
                    w.title = "More than one querystring parameter";
                    w.consequence = {
                        lit("Each one is measured against the whole query string, which OpenAPI does not allow.")};
                    w.fix = {lit("Merge them into one `querystring` parameter.")};
                } else {
                    w.title = "querystring parameter beside query parameters";
                    w.consequence = {
                        lit("The `querystring` parameter is measured against the whole query string and each query "
                            "parameter against its own key, which OpenAPI does not allow.")};
                    w.fix = {lit("Move the query parameters into the `querystring` schema.")};
                }
            } else if constexpr (std::is_same_v<T, k::InvalidStatusCode>) {
                w.subject = {part("—", d.key)};
                w.title = "Response key is not a status code";
                w.consequence = {lit("This response is not measured.")};
                // The comparison ignores case, so a key such as "Default" is told to use
                // lowercase. Any other key is told to be three characters.
                w.fix = {lit(deririrore::value::ascii_iequals(d.key, "default")
                                 ? "Write the key as `default`, in lowercase."
                                 : "Write the key as three characters, such as `200` or `2XX`.")};
                w.impact = kNotMeasured;
            } else if constexpr (std::is_same_v<T, k::InvalidStatusCodeCharacter>) {
                w.subject = {part("—", d.key)};
                w.title = "Bad character in status code";
                w.consequence = {lit("This response is not measured.")};
                w.fix = status_key_fix(d.key);
                w.impact = kNotMeasured;
            } else if constexpr (std::is_same_v<T, k::StatusCodeOutOfRange>) {
                w.subject = {part("—", d.key)};
                w.title = "Status code out of range";
                w.consequence = {lit("This response is not measured.")};
                w.fix = {lit("Start the key with a digit from 1 to 5, such as `200` or `2XX`.")};
                w.impact = kNotMeasured;
            } else if constexpr (std::is_same_v<T, k::UnknownDialect>) {
                w.subject = {part("—", d.dialect), part("— read as", d.assumed)};
                if (!d.schema_path.empty()) w.subject.push_back(part("at", d.schema_path));
                w.title = "Unknown JSON Schema dialect";
                w.consequence = {lit("Coverage is measured as if this schema used the draft shown.")};
                // When analysis of the schema was skipped, the consequence gains a sentence and
                // the impact becomes "analysis incomplete" instead of "dialect assumed".
                if (d.analysis_skipped) {
                    w.consequence.push_back(
                        lit(" Vantorel does not look for impossible constraints in the whole schema, since it "
                            "cannot analyse a subschema whose dialect it does not know."));
                }
                w.fix = {lit("Set `$schema` to "), code(d.assumed), lit(".")};
                w.impact = d.analysis_skipped ? kAnalysisIncomplete : "measured, dialect assumed";
            } else if constexpr (std::is_same_v<T, k::UnknownDocumentDialect>) {
                w.subject = {part("—", d.dialect), part("— read as", d.assumed)};
                w.title = "Unknown default JSON Schema dialect";
                w.consequence = {
                    lit("Coverage is measured as if every schema without its own `$schema` used the draft shown.")};
                w.fix = {lit("Set `jsonSchemaDialect` to "), code(d.assumed), lit(".")};
                w.impact = "measured, dialect assumed";
            } else if constexpr (std::is_same_v<T, k::IgnoredDialect>) {
                w.subject = {part("—", d.dialect), part("— read as", d.assumed)};
                w.title = "JSON Schema dialect ignored";
                w.consequence = {
                    lit("OpenAPI 2.0 and 3.0 schemas do not read `$schema`, so coverage is measured "
                        "under the draft shown.")};
                w.fix = {lit("Remove `$schema`.")};
                w.impact = "measured, dialect ignored";
            } else if constexpr (std::is_same_v<T, k::Unsatisfiable>) {
                describe_unsatisfiable(d, w);
            } else if constexpr (std::is_same_v<T, k::Unsupported>) {
                // A warning marks a construct the analysis cannot handle. Otherwise the
                // meta-schema cannot be resolved, and the enclosing entry is left out.
                if (diagnostic.severity == Severity::Warning) {
                    w.title = "Schema construct not supported";
                    w.consequence = {lit(std::string(kUncertaintySentence) +
                                         " Vantorel cannot analyse a construct in this schema.")};
                    w.fix = {lit("No edit needed.")};
                    w.impact = kAnalysisIncomplete;
                } else {
                    w.title = "Meta-schema cannot be resolved";
                    w.consequence = scope_pieces(diagnostic);
                    w.fix = {lit("Set `$schema` to a known dialect, such as `" + std::string(kDraft202012) + "`.")};
                    w.impact = kNotMeasured;
                }
            } else if constexpr (std::is_same_v<T, k::Unroutable>) {
                // Two reasons are told apart by one flag: when the leading slash is not missing,
                // the path has an unclosed brace.
                const bool unclosed = !d.leading_slash_missing;
                w.subject = {part("—", unclosed ? "unclosed {" : "no leading /")};
                w.title = "Path cannot be matched";
                w.consequence = {
                    lit("No request URL matches this path, so traffic recorded by URL never reaches its "
                        "operations.")};
                w.fix = {lit(unclosed ? "Close the `{` with a `}`." : "Begin the path with `/`.")};
                w.impact = "no request URL matches";
            } else if constexpr (std::is_same_v<T, k::AdjacentPathParameters>) {
                w.title = "Path parameters share a segment with no separator";
                w.consequence = {
                    lit("Requests match this path, but nothing marks where one parameter ends, so their "
                        "values are not measured.")};
                w.impact = "parameter values not measured";
                // At document level there is no path to search, so the view stays empty, no
                // segment is found, and the fix has no example.
                const std::string_view path =
                    diagnostic.at.place == PositionPlace::Document ? std::string_view() : diagnostic.at.path;
                std::optional<std::string_view> segment;
                // Walks the path's segments between slashes. Because `start` may equal the size,
                // the last segment (possibly empty) is read too, and the loop ends once `start`
                // passes the end.
                for (std::size_t start = 0; start <= path.size();) {
                    // When no slash remains, `find` returns npos and the clamp makes the segment
                    // run to the end of the path.
                    const std::size_t end = std::min(path.find('/', start), path.size());
                    const std::string_view piece = path.substr(start, end - start);
                    if (piece.find("}{") != std::string_view::npos) {
                        segment = piece;
                        break;
                    }
                    start = end + 1;
                }
                if (segment) {
                    std::string example;
                    for (std::size_t i = 0; i < segment->size(); ++i) {
                        example += (*segment)[i];
                        // A dash goes between every "}{" pair. Example: segment "{x}{y}.json"
                        // gives the example "{x}-{y}.json".
                        if ((*segment)[i] == '}' && i + 1 < segment->size() && (*segment)[i + 1] == '{') example += '-';
                    }
                    w.subject = {part("—", *segment)};
                    w.fix = {lit("Put a literal between the parameters, such as "), code(example), lit(".")};
                } else {
                    w.fix = {lit("Put a literal between the parameters.")};
                }
            } else if constexpr (std::is_same_v<T, k::TooManyRouteParameters>) {
                // The subject states a count, so `describe_diagnostic` marks this kind in
                // `subject_counts_entry`.
                w.subject = {part("—", std::to_string(d.count) + " parameters")};
                w.title = "Path has more parameters than the router takes";
                w.consequence = {
                    lit("Requests are matched segment by segment instead, so the path is still "
                        "measured, more slowly.")};
                w.fix = {lit("Use at most " + std::to_string(d.limit) + " parameters in one path.")};
                w.impact = "measured, matched by segments";
            } else if constexpr (std::is_same_v<T, k::PartialCounts>) {
                // Singular for exactly one value; otherwise the count comes first, e.g. "3
                // recorded values".
                const std::string values =
                    d.values == 1 ? std::string("1 recorded value") : std::to_string(d.values) + " recorded values";
                w.subject = {part("—", values)};
                w.title = "Schema too costly to check in full";
                // The step figures and the multipart header limit come from the recorder and
                // field-reader constants, so the sentence follows them when they change.
                w.consequence = {
                    lit("Checking " + values + " against this schema took more work than one call may take (" +
                        std::to_string(recorders::kValueStepBase) +
                        " schema checks shared by the values of one exchange, and " +
                        std::to_string(recorders::kValueStepsPerPart) +
                        " more per member or item a value carries, more for long texts, up to " +
                        std::to_string(recorders::kCallCarriedSteps) +
                        " for one exchange), nested deeper "
                        "than the limit, or took a `pattern` more steps than its match limit, so the check "
                        "stopped part-way: this schema's counts are partial. A body its reader stops at a "
                        "limit (nesting, a multipart part of more than " +
                        std::to_string(fields::kMaxPartHeaderFields) +
                        " header lines) or sent in a charset it does not read counts nothing, and is one "
                        "of these values.")};
                w.fix = {
                    lit("Make the schema cheaper to check: avoid `allOf`, `anyOf` or `oneOf` branches that "
                        "reach the same schema over and over through `$ref`, recursion without end, and "
                        "repetitions nested in one another in a `pattern`, which reach the regex engine's match "
                        "limit, and in a `pattern` a look-ahead or look-behind that repeats something, a "
                        "back-reference, or repetitions in a pattern that does not begin with `^`, whose "
                        "reading at every position is charged to the call.")};
                w.impact = "measured, counts partial";
            } else if constexpr (std::is_same_v<T, k::DuplicateOperation>) {
                // An empty `by` means the same method appears twice in one path item. Otherwise
                // `by` names the earlier path that takes its requests.
                if (d.by.empty()) {
                    w.title = "Method declared twice in one path";
                    w.consequence = {lit("Only the first operation for this method is measured; this one is not.")};
                    w.fix = {lit("Keep one operation per method in the path item.")};
                } else {
                    w.subject = {part("— matched as", d.by)};
                    w.title = "Path repeats an earlier one under other parameter names";
                    w.consequence = {lit("Requests for this method are matched to "), code(d.by),
                                     lit(", so this operation is never reached and is not measured.")};
                    w.fix = {lit("Merge this operation into "), code(d.by),
                             lit(", or tell the two paths apart by a literal segment.")};
                }
                w.impact = kNotMeasured;
            }
        },
        diagnostic.data);
    return w;
}

}  // namespace

// Concatenates the pieces in order with nothing between them; a code piece is wrapped in
// backticks. Example: pieces "Add ", code "schema", "." give "Add `schema`."
std::string join_pieces(const std::vector<TextPiece>& pieces) {
    std::string out;
    for (const TextPiece& piece : pieces) {
        if (piece.code) out += '`';
        out += piece.text;
        if (piece.code) out += '`';
    }
    return out;
}

// The scope sentence as one string, for callers that need the entry an error leaves out without
// the rest of the description.
std::string scope_sentence(const Diagnostic& diagnostic) { return join_pieces(scope_pieces(diagnostic)); }

// `explanation` is the consequence, a space, then the fix. `why` is set only for the two kinds
// that carry a message. The piece vectors are moved out after the joins that read them.
DiagnosticText describe_diagnostic(const Diagnostic& diagnostic) {
    Words w = describe_words(diagnostic);
    DiagnosticText text;
    text.subject = std::move(w.subject);
    text.fix = join_pieces(w.fix);
    text.explanation = join_pieces(w.consequence) + " " + text.fix;
    text.title = w.title;
    text.impact = w.impact;
    if (const auto* d = diagnostic.get_if<k::InvalidSchema>()) text.why = d->message;
    if (const auto* d = diagnostic.get_if<k::UnreadableReference>()) text.why = d->message;
    text.consequence_pieces = std::move(w.consequence);
    text.fix_pieces = std::move(w.fix);
    // True for the two kinds whose subject states a count, which `group_diagnostics` later adjusts
    // for members holding several diagnostics.
    text.subject_counts_entry =
        diagnostic.get_if<k::PartialCounts>() != nullptr || diagnostic.get_if<k::TooManyRouteParameters>() != nullptr;
    return text;
}

// The first part's lead is never written, and an empty lead adds only the separating space.
// Example: parts (—, "^a+$"), (at, "/p") give "^a+$ at /p".
std::string subject_line(const std::vector<SubjectPart>& subject) {
    std::string out;
    for (std::size_t i = 0; i < subject.size(); ++i) {
        if (i > 0) {
            out += ' ';
            if (!subject[i].lead.empty()) {
                out += subject[i].lead;
                out += ' ';
            }
        }
        out += subject[i].text;
    }
    return out;
}

// Each input diagnostic is counted as an error or, for any other severity, a warning, and is
// placed in a group and member. Members hold pointers into `diagnostics`, so that vector must
// outlive the result and not be changed while the result is used.
DiagnosticGroups group_diagnostics(const std::vector<Diagnostic>& diagnostics) {
    DiagnosticGroups out;
    // Diagnostics match when severity, title and joined fix text all match. The title view is
    // compared by its characters, not by its address.
    struct GroupKey {
        Severity severity;
        std::string_view title;
        std::string fix;
        bool operator==(const GroupKey&) const = default;
    };
    struct GroupKeyHash {
        std::size_t operator()(const GroupKey& key) const noexcept {
            const std::hash<std::string_view> h;
            // Mixes the three fields into one hash. Colliding keys are still told apart by
            // `operator==`.
            return h(key.title) * 31 ^ h(key.fix) ^ static_cast<std::size_t>(key.severity);
        }
    };
    std::unordered_map<GroupKey, std::size_t, GroupKeyHash> group_index;
    // Per group, its members by subject line.
    std::vector<std::unordered_map<std::string, std::size_t>> member_index;
    for (const Diagnostic& diagnostic : diagnostics) {
        (diagnostic.severity == Severity::Error ? out.error_count : out.warning_count) += 1;
        DiagnosticText text = describe_diagnostic(diagnostic);
        std::string subject = subject_line(text.subject);
        GroupKey key{diagnostic.severity, text.title, text.fix};
        // A new key is given the next index in `out.groups`. The group's text is that of the first
        // diagnostic with this key, and later ones add only members.
        auto [it, added] = group_index.try_emplace(std::move(key), out.groups.size());
        if (added) {
            DiagnosticGroup group;
            group.text = std::move(text);
            group.severity = diagnostic.severity;
            out.groups.push_back(std::move(group));
            member_index.emplace_back();
        }
        DiagnosticGroup& group = out.groups[it->second];
        group.count += 1;
        auto& members = member_index[it->second];
        // Diagnostics of one group with the same subject line share a member, in first-seen order,
        // and the member lists each of them.
        auto [m, new_member] = members.try_emplace(subject, group.members.size());
        if (new_member) group.members.push_back(GroupMember{std::move(subject), {}});
        group.members[m->second].diagnostics.push_back(&diagnostic);
    }
    // Errors come before other severities, then larger groups first. The stable sort keeps
    // first-seen order among groups that tie.
    std::stable_sort(out.groups.begin(), out.groups.end(), [](const DiagnosticGroup& a, const DiagnosticGroup& b) {
        if (a.severity != b.severity) return a.severity == Severity::Error;
        return a.count > b.count;
    });
    for (DiagnosticGroup& group : out.groups) {
        // "1 recorded value" above two entries would read as one value between them.
        if (group.text.subject_counts_entry) {
            for (GroupMember& member : group.members) {
                // Appended only to members holding more than one diagnostic whose subject is not
                // empty, e.g. "1 recorded value each".
                if (member.diagnostics.size() > 1 && !member.subject.empty()) member.subject += " each";
            }
        }
        // Members past `kGroupMemberCap` are dropped. `hidden` counts their diagnostics, not the
        // members, so the total stays known.
        if (group.members.size() > kGroupMemberCap) {
            for (std::size_t m = kGroupMemberCap; m < group.members.size(); ++m)
                group.hidden += group.members[m].diagnostics.size();
            group.members.resize(kGroupMemberCap);
        }
    }
    return out;
}

// Document and path-item positions return early without a method. Every other place fills its
// parts, then the path and method; an operation has no parts of its own.
PositionTrail position_trail(const DiagnosticPosition& position) {
    PositionTrail trail;
    switch (position.place) {
        case PositionPlace::Document:
            trail.parts = {"document"};
            return trail;
        case PositionPlace::PathItem:
            trail.path = position.path;
            return trail;
        case PositionPlace::Operation:
            break;
        case PositionPlace::RequestBody:
            trail.parts = {"body"};
            break;
        case PositionPlace::Parameter:
            // A parameter's trail reads its location name and then its name, e.g. "query" then
            // "limit".
            trail.parts = {location_name(position.location), position.name_or_status};
            break;
        case PositionPlace::Response:
            trail.parts = {position.name_or_status};
            break;
        case PositionPlace::ResponseBody:
            trail.parts = {position.name_or_status, position.media_type};
            break;
    }
    trail.path = position.path;
    trail.method = position.method;
    return trail;
}

}  // namespace vantorel::reports
