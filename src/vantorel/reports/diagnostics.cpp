/*
 * Turns a coverage map into the ordered list of diagnostics that reports show, and indexes that
 * list by place. collect_diagnostics emits the document's unknown-dialect warning first, then
 * walks the routes in order: for each template come its unroutable and adjacent-parameter
 * findings, then the parser problems recorded under that template, then for each method a
 * shadowed-operation error and the findings of every measured parameter and response body. Parser
 * problems are grouped by template text beforehand and converted through problem_data and
 * problem_severity; those whose template matches no route come last, in first-appearance order.
 * DiagnosticIndex then maps each diagnostic's path and method back to its positions in the list.
 */
#include "vantorel/reports/diagnostics.hpp"

#include <string>
#include <utility>

#include "deririrore/canonical/describe.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/overloaded.hpp"
#include "deririrore/value/utf8.hpp"
#include "vantorel/model/method_map.hpp"
#include "vantorel/model/parameters.hpp"
#include "vantorel/model/path_templates.hpp"
#include "vantorel/model/reference_paths.hpp"
#include "vantorel/reports/operation_report.hpp"

namespace vantorel::reports {

namespace {

namespace k = diagnostic_kinds;
using deririrore::value::Overloaded;
using model::ParameterLocation;

// Counts the map inserts and lookups made while grouping parser problems and matching them to
// routes. collect_diagnostics resets it and diagnostics_grouping_comparisons reads it; being
// thread_local, each thread sees only its own calls.
thread_local std::uint64_t grouping_comparisons = 0;

// Copies the bytes, putting U+FFFD (the bytes EF BF BD) in place of each sequence the UTF-8 reader
// rejects, so a file path can be shown as text.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const deririrore::value::Utf8Sequence seq = deririrore::value::read_utf8_sequence(bytes, i);
        if (seq.valid) {
            out.append(bytes.substr(i, seq.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        // When the reader reports no length, one byte is skipped so the loop always advances;
        // without this a zero length would spin forever on the same byte.
        i += seq.length == 0 ? 1 : seq.length;
    }
    return out;
}

// The text before the first ":" is a scheme: a letter, then letters, digits, "+", "-", ".".
bool has_uri_scheme(std::string_view text) noexcept {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}

DiagnosticData reference_or_unsupported(std::string reference) {
    if (has_uri_scheme(reference)) return k::UnsupportedReference{std::move(reference)};
    return k::UnresolvableReference{std::move(reference)};
}

// Returns the name of the lowest set bit among the flags 1 to 64, so a set of several expected
// types is shown as one. For example, with bits 4 and 16 set, the name of type 4 is returned. With
// none of these bits set, the name falls back to "object".
std::string_view lowest_type_name(deririrore::value::JsonType expected) {
    const auto bits = static_cast<std::uint8_t>(expected);
    for (std::uint8_t bit = 1; bit != 0 && bit <= 64; bit = static_cast<std::uint8_t>(bit << 1)) {
        if (bits & bit) return deririrore::value::json_type_name(static_cast<deririrore::value::JsonType>(bit));
    }
    return "object";
}

// A schema that failed to compile, by what its validation error says.
DiagnosticData schema_error_data(const deririrore::core::ValidationError& error) {
    namespace ck = deririrore::core::kinds;
    using RE = deririrore::referencing::ReferenceError;
    // Referencing errors map to the reference, pointer or anchor they name. Every other validation
    // error becomes InvalidSchema with the failing schema path and the described expectation.
    if (const auto* referencing = std::get_if<ck::Referencing>(&error.kind())) {
        return std::visit(
            Overloaded{
                [](const RE::Unretrievable& e) -> DiagnosticData { return reference_or_unsupported(e.uri); },
                [](const RE::InvalidUri& e) -> DiagnosticData {
                    // Every alternative of the InvalidUri data carries a uri, so one generic
                    // lambda reads it whichever alternative is held.
                    return reference_or_unsupported(std::visit([](const auto& d) { return d.uri; }, e.error.data));
                },
                [](const RE::PointerToNowhere& e) -> DiagnosticData { return k::UnresolvablePointer{e.pointer}; },
                [](const RE::InvalidPercentEncoding& e) -> DiagnosticData { return k::UnresolvablePointer{e.pointer}; },
                [](const RE::InvalidArrayIndex& e) -> DiagnosticData { return k::UnresolvablePointer{e.pointer}; },
                [](const RE::NoSuchAnchor& e) -> DiagnosticData { return k::UnresolvableAnchor{e.anchor}; },
                [](const RE::InvalidAnchor& e) -> DiagnosticData { return k::UnresolvableAnchor{e.anchor}; },
                [](const RE::UnknownSpecification&) -> DiagnosticData { return k::Unsupported{}; },
                [](const RE::CircularMetaschema&) -> DiagnosticData { return k::Unsupported{}; },
            },
            referencing->error.data);
    }
    return k::InvalidSchema{error.schema_path().str(), deririrore::canonical::describe_expectation(error)};
}

DiagnosticData invalid_schema_data(const model::problems::InvalidSchema& problem) {
    // Only the InvalidSchema case is described again, and only when the schema it was found in is
    // known. Reference kinds keep what schema_error_data gave.
    DiagnosticData data = schema_error_data(problem.error);
    // Read through the schema the error was found in, a member named "200" stays a name.
    if (auto* invalid = std::get_if<k::InvalidSchema>(&data); invalid != nullptr && problem.schema != nullptr)
        invalid->message = deririrore::canonical::describe_expectation(problem.error, *problem.schema);
    return data;
}

// Maps each reference failure the model records to the diagnostic kind that names the same
// reference.
DiagnosticData reference_failure_data(const model::ReferenceFailure& failure) {
    namespace rf = model::reference_failures;
    return std::visit(
        Overloaded{
            [](const rf::PercentEncoding& f) -> DiagnosticData { return k::InvalidPercentEncoding{f.reference}; },
            [](const rf::Unresolvable& f) -> DiagnosticData { return k::UnresolvableReference{f.target}; },
            [](const rf::Unsupported& f) -> DiagnosticData { return k::UnsupportedReference{f.reference}; },
            [](const rf::Retrieval& f) -> DiagnosticData {
                std::string message(f.message);
                // The system's reason tells a missing file from a forbidden one; a parse failure
                // keeps the fixed sentence the texts recognise.
                if (f.detail && f.message != model::kInvalidReferencedFile) message += ": " + *f.detail;
                // The path may hold bytes that are not UTF-8; lossy_utf8 keeps it displayable
                // rather than passing raw bytes to renderers.
                return k::UnreadableReference{f.reference, lossy_utf8(f.path), std::move(message)};
            },
        },
        failure);
}

// One diagnostic kind for each kind of parser problem, carrying the field, value or key the
// problem names.
DiagnosticData problem_data(const model::SpecProblem& problem) {
    namespace p = model::problems;
    return std::visit(
        Overloaded{
            [](const p::Reference& r) -> DiagnosticData { return reference_failure_data(r.failure); },
            [](const p::MissingField& m) -> DiagnosticData { return k::MissingField{std::string(m.field)}; },
            [](const p::UnexpectedType& t) -> DiagnosticData {
                // The set of expected types is reduced to one name by lowest_type_name.
                return k::UnexpectedType{std::string(t.field), lowest_type_name(t.expected)};
            },
            [](const p::UnexpectedValue& v) -> DiagnosticData {
                return k::UnexpectedValue{std::string(v.field), v.value, v.allowed};
            },
            [](const p::QuerystringConflict& q) -> DiagnosticData { return k::QuerystringConflict{q.beside}; },
            [](const p::ReferenceLoop& r) -> DiagnosticData { return k::ReferenceLoop{r.reference}; },
            [](const p::UnresolvableReference& r) -> DiagnosticData { return k::UnresolvableReference{r.reference}; },
            [](const p::ReferenceNotText&) -> DiagnosticData {
                // A $ref that is not text reads as a wrong type of the field "$ref", expected
                // "string". problem_severity tells it apart by the underlying problem kind.
                return k::UnexpectedType{"$ref", "string"};
            },
            [](const p::ReferenceNotFollowed& r) -> DiagnosticData { return k::UnsupportedReference{r.reference}; },
            [](const p::InvalidStatusCode& s) -> DiagnosticData { return k::InvalidStatusCode{s.key}; },
            [](const p::InvalidStatusCodeCharacter& s) -> DiagnosticData {
                std::string character;
                // Only Unicode scalar values are encoded: below 0x110000 and outside the
                // surrogates D800 to DFFF. For example, 0xD800 or 0x110000 becomes U+FFFD instead.
                if (s.character < 0x110000 && !(s.character >= 0xD800 && s.character <= 0xDFFF)) {
                    deririrore::value::append_utf8(character, s.character);
                } else {
                    character = "\xEF\xBF\xBD";
                }
                return k::InvalidStatusCodeCharacter{s.key, std::move(character)};
            },
            [](const p::StatusCodeOutOfRange& s) -> DiagnosticData { return k::StatusCodeOutOfRange{s.key}; },
            [](const p::InvalidSchema& s) -> DiagnosticData { return invalid_schema_data(s); },
            [](const p::TooManyRouteParameters& t) -> DiagnosticData {
                return k::TooManyRouteParameters{t.count, t.limit};
            },
            [](const p::DuplicateOperation&) -> DiagnosticData { return k::DuplicateOperation{}; },
        },
        problem.data);
}

// Every problem is an error except these cases, which the report still measures around. The
// querystring conflict and route parameter limit always warn; the other two depend on where the
// problem sits.
Severity problem_severity(const model::ProblemEntry& entry, const DiagnosticData& data) {
    if (std::holds_alternative<k::QuerystringConflict>(data)) return Severity::Warning;
    // Still measured segment by segment: nothing is lost.
    if (std::holds_alternative<k::TooManyRouteParameters>(data)) return Severity::Warning;
    if (const auto* t = std::get_if<k::UnexpectedType>(&data)) {
        // Warns only for a "deprecated" field of the wrong type on the operation itself (a method,
        // no position), coming from an UnexpectedType problem. A ReferenceNotText also maps to
        // UnexpectedType, but with field "$ref", and stays an error.
        if (entry.method != 0 && !entry.position && entry.problem.is<model::problems::UnexpectedType>() &&
            t->field == "deprecated")
            return Severity::Warning;
    }
    if (const auto* v = std::get_if<k::UnexpectedValue>(&data)) {
        // A bad additionalOperations value at path-item level (method 0) warns; any other
        // unexpected value is an error.
        if (entry.method == 0 && v->field == "additionalOperations") return Severity::Warning;
    }
    return Severity::Error;
}

// Returns the key named by the three status-code problem kinds, or null for every other kind.
const std::string* status_key_of(const model::SpecProblem& problem) {
    namespace p = model::problems;
    if (const auto* a = problem.get_if<p::InvalidStatusCode>()) return &a->key;
    if (const auto* b = problem.get_if<p::InvalidStatusCodeCharacter>()) return &b->key;
    if (const auto* c = problem.get_if<p::StatusCodeOutOfRange>()) return &c->key;
    return nullptr;
}

// A method of 0 marks a problem of the path item. Otherwise the number is taken as the HttpMethod,
// and the recorded position, if any, picks the place.
DiagnosticPosition problem_position(const model::ProblemEntry& entry, std::string path) {
    DiagnosticPosition at;
    at.path = std::move(path);
    if (entry.method == 0) {
        at.place = PositionPlace::PathItem;
        return at;
    }
    at.method = static_cast<http::HttpMethod>(entry.method);
    if (!entry.position) {
        // A bad response key is recorded for the operation; it names its response all the same.
        if (const std::string* key = status_key_of(entry.problem)) {
            at.place = PositionPlace::Response;
            at.name_or_status = *key;
            return at;
        }
        at.place = PositionPlace::Operation;
        return at;
    }
    std::visit(Overloaded{
                   [&](const model::positions::RequestBody&) { at.place = PositionPlace::RequestBody; },
                   [&](const model::positions::RequestBodyMediaType& b) {
                       // A request body media type is shown as a parameter in the Body location,
                       // named by its media type.
                       at.place = PositionPlace::Parameter;
                       at.location = ParameterLocation::Body;
                       at.name_or_status = b.media_type;
                   },
                   [&](const model::positions::Response& r) {
                       at.place = PositionPlace::Response;
                       at.name_or_status = r.status;
                   },
                   [&](const model::positions::ResponseBody& r) {
                       at.place = PositionPlace::ResponseBody;
                       at.name_or_status = r.status;
                       at.media_type = r.media_type;
                   },
                   [&](const model::ParameterPosition& p) {
                       at.place = PositionPlace::Parameter;
                       at.location = p.location;
                       at.name_or_status = p.name;
                   },
               },
               *entry.position);
    return at;
}

// Converts one recorded problem to its data, its severity (which depends on that data) and its
// position. The path passed in is the grouped template text, base path included.
Diagnostic convert_problem(const model::ProblemEntry& entry, const std::string& path) {
    Diagnostic d;
    d.data = problem_data(entry.problem);
    d.severity = problem_severity(entry, d.data);
    // A problem of no path (a server URL the parser refused) belongs to the whole document.
    if (entry.path.empty() && entry.method == 0 && !entry.position) {
        d.at = DiagnosticPosition::document();
    } else {
        d.at = problem_position(entry, path);
    }
    return d;
}

// Keeps the note's dialect, location and skipped-analysis flag, and turns its assumed draft into
// the metaschema identifier readers recognise.
k::UnknownDialect unknown_dialect_data(const zavova::UnknownDialectNote& note) {
    return k::UnknownDialect{note.dialect, assumed_draft_identifier(note.assumed), note.location,
                             note.analysis_skipped};
}

// With a fixed dialect (map.draft4_schemas), a declared dialect is reported as ignored, as are
// unknown-dialect notes without a location. Notes with a location stay UnknownDialect. Without a
// fixed dialect, each note becomes an UnknownDialect warning. All of these are warnings.
void dialect_diagnostics(const zavova::CoverageState& state, bool fixed_dialect, const DiagnosticPosition& at,
                         std::vector<Diagnostic>& out) {
    if (fixed_dialect) {
        if (state.declared_dialect) {
            out.push_back({Severity::Warning,
                           k::IgnoredDialect{*state.declared_dialect, assumed_draft_identifier(state.draft)}, at});
        }
        for (const zavova::UnknownDialectNote& note : state.unknown_dialects) {
            if (note.location.empty()) {
                out.push_back(
                    {Severity::Warning, k::IgnoredDialect{note.dialect, assumed_draft_identifier(note.assumed)}, at});
            } else {
                out.push_back({Severity::Warning, unknown_dialect_data(note), at});
            }
        }
        return;
    }
    for (const zavova::UnknownDialectNote& note : state.unknown_dialects) {
        out.push_back({Severity::Warning, unknown_dialect_data(note), at});
    }
}

void schema_failure_diagnostics(const deririrore::value::Value* schema, const zavova::CoverageState& state,
                                const DiagnosticPosition& at, std::vector<Diagnostic>& out) {
    // Patterns already reported per entry, with their schema paths, are kept here so the analysis
    // error below is not reported a second time.
    std::vector<std::pair<std::string_view, std::string_view>> uncompilable;  // pattern, schema path
    const zavova::EntryMap& entries = state.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zavova::KeywordEntry& entry = entries.entry(i);
        // Only entries left unmeasured are scanned. Without a schema nothing can be looked up, so
        // no entry is reported, though the analysis error still is.
        if (entry.kind.tag != zavova::EntryTag::Unmeasured || schema == nullptr) continue;
        const auto reason = static_cast<zavova::UnmeasuredReason>(entry.kind.payload);
        if (reason != zavova::UnmeasuredReason::InvalidPattern && reason != zavova::UnmeasuredReason::ReferenceLoop)
            continue;
        // The keyword value at the entry's location is read from the schema. Both reasons need a
        // string there (the pattern or the $ref), otherwise the entry is skipped.
        const deririrore::value::Value* found = deririrore::referencing::pointer_lookup(*schema, entries.location(i));
        if (found == nullptr || !found->is_string()) continue;
        if (reason == zavova::UnmeasuredReason::ReferenceLoop) {
            out.push_back({Severity::Warning, k::ReferenceLoop{found->as_string()}, at});
            continue;
        }
        out.push_back(
            {Severity::Warning, k::UncompilablePattern{found->as_string(), std::string(entries.location(i))}, at});
        uncompilable.emplace_back(found->as_string(), entries.location(i));
    }
    // States without an analysis error end here, after the per-entry warnings.
    if (!state.analysis_error) return;
    auto reported_pattern = [&](std::string_view pattern) {
        for (const auto& [p, s] : uncompilable)
            if (p == pattern) return true;
        return false;
    };
    auto reported_path = [&](std::string_view path) {
        for (const auto& [p, s] : uncompilable)
            if (s == path) return true;
        return false;
    };
    std::optional<DiagnosticData> data =
        std::visit(Overloaded{
                       [&](const zavova::UncompilablePattern& f) -> std::optional<DiagnosticData> {
                           // An uncompilable pattern whose text was already reported from an entry
                           // is dropped.
                           if (reported_pattern(f.message)) return std::nullopt;
                           return k::InvalidPattern{f.message};
                       },
                       [](const zavova::UnresolvableReference& f) -> std::optional<DiagnosticData> {
                           return reference_or_unsupported(f.uri);
                       },
                       [](const zavova::UnresolvablePointer& f) -> std::optional<DiagnosticData> {
                           return k::UnresolvablePointer{f.pointer};
                       },
                       [](const zavova::UnresolvableAnchor& f) -> std::optional<DiagnosticData> {
                           return k::UnresolvableAnchor{f.anchor};
                       },
                       [&](const zavova::InvalidSchema& f) -> std::optional<DiagnosticData> {
                           // An invalid schema at a path already reported as an uncompilable
                           // pattern is dropped, so one bad pattern yields one warning.
                           if (reported_path(f.location.view())) return std::nullopt;
                           return k::InvalidSchema{f.location.str(), f.message};
                       },
                       [](const zavova::Unsupported&) -> std::optional<DiagnosticData> { return k::Unsupported{}; },
                   },
                   *state.analysis_error);
    if (data) out.push_back({Severity::Warning, std::move(*data), at});
}

// Warns when no value can satisfy the whole schema. This is read from the root entry (empty
// location) being a subschema whose polarity is InvalidOnly.
void unsatisfiable_diagnostic(const zavova::CoverageState& state, const DiagnosticPosition& at,
                              std::vector<Diagnostic>& out) {
    const zavova::EntryMap& entries = state.entries;
    std::optional<zavova::KeywordEntry> root;
    // With one entry, it is the root only if its location is empty; with several, the root is
    // looked up by "". An empty map has no root and yields nothing.
    if (entries.size() == 1) {
        if (entries.location(0).empty()) root = entries.entry(0);
    } else if (const auto found = entries.find("")) {
        root = *found;
    }
    if (!root || root->kind.tag != zavova::EntryTag::Subschema ||
        root->kind.polarity() != zavova::Polarity::InvalidOnly)
        return;
    k::Unsatisfiable data;
    // Causes are attached only when the state explains them; without an explanation the warning
    // still goes out with none.
    if (state.unsatisfiable) {
        std::vector<zavova::DescribedCause> causes;
        for (const zavova::DescribedCause* cause : zavova::flatten_unsatisfiable_causes(*state.unsatisfiable)) {
            causes.push_back(*cause);
        }
        data.causes = std::move(causes);
        // Unexplained is shown as a false schema. A cause list is shown as sides, with one branch
        // count per entry: for example, entries [BranchCauses with 3 causes, a plain cause] give
        // side_branches {3, 0}.
        if (std::holds_alternative<zavova::Unexplained>(*state.unsatisfiable)) {
            data.shape = k::CauseShape::FalseSchema;
        } else if (const auto* list = std::get_if<zavova::CauseList>(&*state.unsatisfiable)) {
            data.shape = k::CauseShape::Sides;
            for (const zavova::CauseEntry& entry : list->entries) {
                const auto* branches = std::get_if<zavova::BranchCauses>(&entry);
                data.side_branches.push_back(branches ? branches->causes.size() : 0);
            }
        }
    }
    out.push_back({Severity::Warning, std::move(data), at});
}

// Values whose check a limit cut short leave the target's counts partial: the reader is told where.
void partial_counts_diagnostic(const zavova::CoverageHolder& holder, const DiagnosticPosition& at,
                               std::vector<Diagnostic>& out) {
    // cut_short counts values whose check a limit stopped; zero means the counts are whole.
    if (holder.cut_short == 0) return;
    out.push_back({Severity::Warning, diagnostic_kinds::PartialCounts{holder.cut_short}, at});
}

// Parameters get dialect, failure, unsatisfiable and partial-count findings. Response bodies get
// all but the unsatisfiable check. Targets with no coverage state are skipped.
void target_diagnostics(const recorders::CoverageMap& map, std::string_view path, http::HttpMethod method,
                        const model::OperationRecord& record, std::vector<Diagnostic>& out) {
    for (const model::ParameterTarget& target : record.parameters) {
        const zavova::CoverageState* state = target.holder.state.get();
        if (state == nullptr) continue;
        DiagnosticPosition at;
        at.path = std::string(path);
        at.place = PositionPlace::Parameter;
        at.method = method;
        at.location = model::target_location(target);
        at.name_or_status = target.name;
        dialect_diagnostics(*state, map.draft4_schemas, at, out);
        schema_failure_diagnostics(target.schema.get(), *state, at, out);
        unsatisfiable_diagnostic(*state, at, out);
        partial_counts_diagnostic(target.holder, at, out);
    }
    auto response_bodies = [&](const model::ResponseTarget& response, std::string_view status) {
        for (const model::ResponseBody& body : response.bodies) {
            const zavova::CoverageState* state = body.holder.state.get();
            if (state == nullptr) continue;
            DiagnosticPosition at;
            at.path = std::string(path);
            at.place = PositionPlace::ResponseBody;
            at.method = method;
            at.name_or_status = std::string(status);
            // The position keeps the media type's essence, so parameters of one media type share a
            // position.
            at.media_type = body.media_type.essence();
            dialect_diagnostics(*state, map.draft4_schemas, at, out);
            schema_failure_diagnostics(body.schema.get(), *state, at, out);
            partial_counts_diagnostic(body.holder, at, out);
        }
    };
    for (const model::ResponseTarget& response : record.responses) {
        // Each response's status pattern is formatted to the text the position shows.
        response_bodies(response, format_status_pattern(response.status));
    }
    // The `default` response's schema is measured like any other: its dialect and compile
    // problems are just as real.
    if (record.has_default_response) response_bodies(record.default_response, "default");
}

// True when any composite segment has a part with parameters side by side.
bool has_adjacent_parameters(const std::vector<model::PathSegment>& segments) {
    for (const model::PathSegment& segment : segments) {
        const auto* composite = std::get_if<model::path_segments::Composite>(&segment);
        if (composite == nullptr) continue;
        for (const model::SegmentPart& part : composite->parts) {
            if (std::holds_alternative<model::segment_parts::AdjacentParameters>(part)) return true;
        }
    }
    return false;
}

// Templates every one of whose route patterns has parameters side by side.
model::TextSet adjacent_parameter_templates(const model::RouteIndex& routes) {
    model::TextSet marked;
    model::TextSet unmarked;
    for (const model::SegmentTemplate& t : routes.segment_templates) {
        (has_adjacent_parameters(t.segments) ? marked : unmarked).insert(t.template_text);
    }
    for (const model::QueryTemplate& t : routes.query_templates) {
        (has_adjacent_parameters(t.segments) ? marked : unmarked).insert(t.template_text);
    }
    for (const std::string& text : unmarked) marked.erase(text);
    return marked;
}

// by_path maps template text to an index into groups; groups keep the problems' indices in
// first-appearance order; taken marks the groups already emitted under a route.
struct ProblemGroups {
    model::TextMap<std::size_t> by_path;                                   // template text -> group
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;  // first-appearance order
    std::vector<bool> taken;
};

ProblemGroups group_problems(const recorders::CoverageMap& map) {
    ProblemGroups out;
    for (std::size_t i = 0; i < map.problems.size(); ++i) {
        const model::ProblemEntry& entry = map.problems[i];
        // Problems name the key as written; templates carry the base path in front.
        std::string path = map.base_path && !entry.path.empty() ? *map.base_path + entry.path : entry.path;
        ++grouping_comparisons;
        // A repeated template keeps its first group index, so later problems join it. The group
        // stores the key text as inserted into the map.
        auto [it, inserted] = out.by_path.try_emplace(std::move(path), out.groups.size());
        if (inserted) out.groups.emplace_back(it->first, std::vector<std::size_t>{});
        out.groups[it->second].second.push_back(i);
    }
    out.taken.assign(out.groups.size(), false);
    return out;
}

// Every problem of the group is converted with the group's template text as its path, in recorded
// order.
void append_group(const recorders::CoverageMap& map, const std::pair<std::string, std::vector<std::size_t>>& group,
                  std::vector<Diagnostic>& out) {
    for (std::size_t i : group.second) out.push_back(convert_problem(map.problems[i], group.first));
}

}  // namespace

std::string_view severity_name(Severity severity) noexcept { return severity == Severity::Error ? "error" : "warning"; }

std::string_view position_place_name(PositionPlace place) noexcept {
    switch (place) {
        case PositionPlace::PathItem:
            return "path_item";
        case PositionPlace::Operation:
            return "operation";
        case PositionPlace::RequestBody:
            return "request_body";
        case PositionPlace::Parameter:
            return "parameter";
        case PositionPlace::Response:
            return "response";
        case PositionPlace::ResponseBody:
            return "response_body";
        case PositionPlace::Document:
            return "document";
    }
    // Reached only for a value outside the enumerators; it falls back to the document.
    return "document";
}

std::string_view location_name(model::ParameterLocation location) noexcept {
    return model::parameter_location_key(location);
}

DiagnosticPosition DiagnosticPosition::path_item(std::string path) {
    DiagnosticPosition at;
    at.path = std::move(path);
    at.place = PositionPlace::PathItem;
    return at;
}

std::string_view diagnostic_kind_name(DiagnosticKind kind) noexcept {
    // The names are indexed by the enum's value, so their order must match the declaration order
    // of DiagnosticKind.
    static constexpr std::string_view names[kDiagnosticKindCount] = {
        "invalid_pattern",
        "unresolvable_reference",
        "unresolvable_pointer",
        "unresolvable_anchor",
        "invalid_schema",
        "unsupported_reference",
        "reference_loop",
        "uncompilable_pattern",
        "unexpected_type",
        "unexpected_value",
        "invalid_percent_encoding",
        "unreadable_reference",
        "missing_field",
        "querystring_conflict",
        "invalid_status_code",
        "invalid_status_code_character",
        "status_code_out_of_range",
        "unknown_dialect",
        "unknown_document_dialect",
        "ignored_dialect",
        "unsatisfiable",
        "unsupported",
        "unroutable",
        "adjacent_path_parameters",
        "too_many_route_parameters",
        "duplicate_operation",
        "partial_counts",
    };
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the table gives an empty name rather than reading past the array.
    return index < kDiagnosticKindCount ? names[index] : std::string_view();
}

std::string_view assumed_draft_identifier(deririrore::referencing::Draft draft) noexcept {
    using deririrore::referencing::Draft;
    switch (draft) {
        case Draft::Draft4:
            return "http://json-schema.org/draft-04/schema#";
        case Draft::Draft6:
            return "http://json-schema.org/draft-06/schema#";
        case Draft::Draft7:
            return "http://json-schema.org/draft-07/schema#";
        case Draft::Draft201909:
            return "https://json-schema.org/draft/2019-09/schema";
        // Any draft not listed, 2020-12 included, is shown as the 2020-12 metaschema.
        default:
            return "https://json-schema.org/draft/2020-12/schema";
    }
}

std::vector<Diagnostic> collect_diagnostics(const recorders::CoverageMap& map) {
    // Reset per call so the count read afterwards covers this collection only.
    grouping_comparisons = 0;
    std::vector<Diagnostic> out;
    if (map.unknown_dialect) {
        out.push_back({Severity::Warning,
                       k::UnknownDocumentDialect{map.unknown_dialect->first,
                                                 assumed_draft_identifier(map.unknown_dialect->second)},
                       DiagnosticPosition::document()});
    }
    ProblemGroups groups = group_problems(map);
    const model::TextSet adjacent = adjacent_parameter_templates(map.routes);
    for (const auto& entry : map.routes.paths) {
        const std::string& path = entry.route;
        if (map.routes.unroutable_templates.contains(path)) {
            std::string_view key = path;
            // The base path is stripped so the flag judges the key as written. For example, base
            // "/v1" and route "/v1pets" give key "pets", which lacks a leading "/", so the flag is
            // true.
            if (map.base_path && key.starts_with(*map.base_path)) key.remove_prefix(map.base_path->size());
            out.push_back({Severity::Error, k::Unroutable{!key.starts_with('/')}, DiagnosticPosition::path_item(path)});
        }
        if (adjacent.contains(path)) {
            out.push_back({Severity::Warning, k::AdjacentPathParameters{}, DiagnosticPosition::path_item(path)});
        }
        // Problems recorded for this template follow its path-level findings. taken ensures a
        // group is emitted once even if the template appears again in routes.paths.
        if (!groups.by_path.empty()) {
            ++grouping_comparisons;
            auto found = groups.by_path.find(path);
            if (found != groups.by_path.end() && !groups.taken[found->second]) {
                groups.taken[found->second] = true;
                append_group(map, groups.groups[found->second], out);
            }
        }
        for (const auto item : entry.methods) {
            // An earlier equivalent template takes this method's requests: the operation is never
            // reached by URL.
            if (item.record.shadowed_by) {
                DiagnosticPosition at;
                at.path = path;
                at.place = PositionPlace::Operation;
                at.method = item.method;
                out.push_back({Severity::Error, k::DuplicateOperation{*item.record.shadowed_by}, std::move(at)});
            }
            // Runs after the shadowed-operation error, so an operation's findings follow that
            // error in the list.
            target_diagnostics(map, path, item.method, item.record, out);
        }
    }
    // Groups not taken name templates that match no route; they are appended in the order their
    // first problem was recorded.
    for (std::size_t g = 0; g < groups.groups.size(); ++g) {
        if (!groups.taken[g]) append_group(map, groups.groups[g], out);
    }
    return out;
}

std::uint64_t diagnostics_grouping_comparisons() noexcept { return grouping_comparisons; }

// Diagnostics at document level are left out of the index. The stored numbers are positions in the
// vector passed in, so lookups are only meaningful against that same vector.
DiagnosticIndex::DiagnosticIndex(const std::vector<Diagnostic>& diagnostics) {
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        const DiagnosticPosition& at = diagnostics[i].at;
        if (at.place == PositionPlace::Document) continue;
        // The first diagnostic on a path creates its bucket.
        Bucket& bucket = buckets_[at.path];
        if (at.place == PositionPlace::PathItem) {
            bucket.path_item.push_back(i);
            continue;
        }
        auto slot = bucket.operations.begin();
        while (slot != bucket.operations.end() && slot->first != at.method) ++slot;
        if (slot == bucket.operations.end()) {
            bucket.operations.emplace_back(at.method, std::vector<std::size_t>{});
            slot = bucket.operations.end() - 1;
        }
        slot->second.push_back(i);
    }
}

// Gives an empty span when the path or the method has no diagnostics. The span views the index's
// own storage and lasts as long as the index.
std::span<const std::size_t> DiagnosticIndex::of_operation(std::string_view path, http::HttpMethod method) const {
    const auto found = buckets_.find(path);
    if (found == buckets_.end()) return {};
    for (const auto& [m, positions] : found->second.operations) {
        if (m == method) return positions;
    }
    return {};
}

// Diagnostics placed on the path item itself, in list order; empty when the path has none.
std::span<const std::size_t> DiagnosticIndex::of_path_item(std::string_view path) const {
    const auto found = buckets_.find(path);
    if (found == buckets_.end()) return {};
    return found->second.path_item;
}

}  // namespace vantorel::reports
