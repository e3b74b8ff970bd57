/*
 * Turns one operation's record into its report and adds that operation's counts into one shared
 * OperationCoverage. build_operation_report handles, in order, the parameters, the declared
 * responses, the default response and the unexpected responses. parameter_report and
 * response_report each return a row and also add saturating counts into the coverage passed by
 * reference. Percents are filled only once every count is in, because settle_percent reads the
 * final covered and total. The parameter rows and the totals both come from tally_parameter and
 * entry_fully_covered, so the two agree.
 */
#include "vantorel/reports/operation_report.hpp"

#include <algorithm>
#include <string>

#include "vantorel/model/parameters.hpp"

namespace vantorel::reports {

namespace {

using zavova::EntryTag;
using zavova::KeywordEntry;
using zavova::Polarity;

// A stable sort, so rows with the same schema path keep the order in which the entry map gave
// them.
template <class Row>
void sort_rows(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.schema_path < b.schema_path; });
}

// Only a Body location with a non-negative tag counts as a request body; a Body target with a
// negative tag is reported as not a body.
bool is_request_body(const model::ParameterTarget& target) noexcept {
    return model::target_location(target) == model::ParameterLocation::Body && target.tag >= 0;
}

ParameterReport parameter_report(const model::ParameterTarget& target, OperationCoverage& coverage) {
    ParameterReport report;
    report.location = model::target_location(target);
    report.is_body = is_request_body(target);
    report.name = target.name;
    report.hits = target.holder.hits;
    report.cut_short = target.holder.cut_short;
    // The counts come from this tally alone. The loop below only builds the rows and never changes
    // a count.
    const ParameterTally tally = tally_parameter(target.holder.state.get());
    if (const zavova::CoverageState* state = target.holder.state.get()) {
        const zavova::EntryMap& entries = state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const KeywordEntry& entry = entries.entry(i);
            const std::string_view location = entries.location(i);
            if (entry.kind.tag == EntryTag::Keyword) {
                // The root reference hop and fully covered keywords get no row, so the rows list
                // only partial, missing and unsupported checks.
                if (location == kRootReference || entry_fully_covered(entry)) continue;
                // Neither passed nor failed is a miss with no counts. Any other entry that is not
                // fully covered has exactly one of passed or failed above zero, so it is partial.
                if (entry.passed == 0 && entry.failed == 0) {
                    report.keywords.push_back(
                        {std::string(location), KeywordState::Miss, std::nullopt, std::nullopt, std::nullopt});
                } else {
                    report.keywords.push_back(
                        {std::string(location), KeywordState::Partial, entry.passed, entry.failed, std::nullopt});
                }
            } else if (static_cast<std::uint8_t>(entry.kind.tag) >= static_cast<std::uint8_t>(EntryTag::Unmeasured)) {
                // A place of an unread body that is no keyword (a subschema, a list item) has no row.
                if (entry.kind.payload == static_cast<std::uint8_t>(zavova::UnmeasuredReason::UnreadPlace)) continue;
                // Tags are compared by their underlying byte, so every tag from Unmeasured upward
                // gives an Unsupported row, with its reason text taken from the payload.
                report.keywords.push_back(
                    {std::string(location), KeywordState::Unsupported, std::nullopt, std::nullopt,
                     zavova::unmeasured_reason_text(static_cast<zavova::UnmeasuredReason>(entry.kind.payload))});
            }
        }
    }
    sort_rows(report.keywords);
    // The ratio uses the tally's counts, not the number of rows; for example, 3 covered of 4
    // counted gives 75.
    report.coverage = {tally.covered, tally.partial, tally.counted, std::nullopt};
    settle_percent(report.coverage);

    // Saturating adds, so summing many parameters stops at the largest value instead of wrapping
    // to a small one.
    coverage.keywords.covered = saturating_add(coverage.keywords.covered, tally.covered);
    coverage.keywords.partial = saturating_add(coverage.keywords.partial, tally.partial);
    coverage.keywords.total = saturating_add(coverage.keywords.total, tally.counted);
    coverage.examples.covered = saturating_add(coverage.examples.covered, tally.examples_seen);
    coverage.examples.total = saturating_add(coverage.examples.total, tally.examples);
    // standing() is Unreached unless the root subschema passed or failed. A reached parameter is
    // Covered only when every counted keyword is fully covered.
    switch (tally.standing()) {
        case ParameterStanding::Covered:
            coverage.parameters.covered = saturating_add(coverage.parameters.covered, 1);
            break;
        case ParameterStanding::Partial:
            coverage.parameters.partial = saturating_add(coverage.parameters.partial, 1);
            break;
        case ParameterStanding::Unreached:
            break;
    }
    // Every parameter counts in the total, reached or not; for example, one covered, one partial
    // and one unreached give covered 1, partial 1, total 3.
    coverage.parameters.total = saturating_add(coverage.parameters.total, 1);
    return report;
}

// Counts each keyword entry other than the empty and root locations; it is reached when it passed
// or failed, and violated when it failed. Only violated keywords get rows: passed 2 and failed 1
// gives Mixed, passed 0 and failed 3 gives Violating, and passed 5 and failed 0 is reached with no
// row.
BodyReport body_report(const model::ResponseBody& body, ReachRatio& totals) {
    BodyReport report;
    report.media_type = body.media_type.essence();
    report.hits = body.holder.hits;
    report.cut_short = body.holder.cut_short;
    if (const zavova::CoverageState* state = body.holder.state.get()) {
        const zavova::EntryMap& entries = state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const KeywordEntry& entry = entries.entry(i);
            const std::string_view location = entries.location(i);
            if (entry.kind.tag != EntryTag::Keyword || location.empty() || location == kRootReference) continue;
            report.coverage.total += 1;
            if (entry.passed == 0 && entry.failed == 0) continue;
            report.coverage.reached += 1;
            if (entry.failed == 0) continue;
            report.coverage.violated += 1;
            report.keywords.push_back({std::string(location),
                                       entry.passed > 0 ? ResponseKeywordState::Mixed : ResponseKeywordState::Violating,
                                       entry.passed, entry.failed});
        }
    }
    sort_rows(report.keywords);
    settle_percent(report.coverage);
    // Totals here is the operation's response_keywords, so every body of every response adds to
    // one ratio.
    totals.reached = saturating_add(totals.reached, report.coverage.reached);
    totals.violated = saturating_add(totals.violated, report.coverage.violated);
    totals.total = saturating_add(totals.total, report.coverage.total);
    return report;
}

// Each body adds into coverage.response_keywords. The response itself counts as covered once it
// has at least one hit.
ResponseReport response_report(std::string status, const model::ResponseTarget& response, OperationCoverage& coverage) {
    ResponseReport report;
    report.status = std::move(status);
    report.hits = response.hits;
    report.avg_elapsed_ms = average_ms(response.elapsed_nanos, response.hits);
    report.bodies.reserve(response.bodies.size());
    for (const model::ResponseBody& body : response.bodies) {
        report.bodies.push_back(body_report(body, coverage.response_keywords));
    }
    if (response.hits != 0) coverage.responses.covered = saturating_add(coverage.responses.covered, 1);
    coverage.responses.total = saturating_add(coverage.responses.total, 1);
    return report;
}

// The eleven characters a status position can show; index 10 is the wildcard.
constexpr std::string_view kStatusTexts = "0123456789X";

}  // namespace

// For example, 1 of 3 gives 33.33 and is not rounded. A total of 0 gives no percent, so there is
// no division by zero.
std::optional<double> ratio_percent(std::uint64_t covered, std::uint64_t total) noexcept {
    if (total == 0) return std::nullopt;
    return (static_cast<double>(covered) * 100.0) / static_cast<double>(total);
}

void settle_percent(CoverageRatio& ratio) noexcept { ratio.percent = ratio_percent(ratio.covered, ratio.total); }
void settle_percent(PartialCoverageRatio& ratio) noexcept { ratio.percent = ratio_percent(ratio.covered, ratio.total); }
void settle_percent(ReachRatio& ratio) noexcept { ratio.percent = ratio_percent(ratio.reached, ratio.total); }

// Sums counters only, so the caller settles the percents again after the last add.
void add_coverage(OperationCoverage& into, const OperationCoverage& from) noexcept {
    auto add = [](std::uint64_t& a, std::uint64_t b) { a = saturating_add(a, b); };
    add(into.parameters.covered, from.parameters.covered);
    add(into.parameters.partial, from.parameters.partial);
    add(into.parameters.total, from.parameters.total);
    add(into.keywords.covered, from.keywords.covered);
    add(into.keywords.partial, from.keywords.partial);
    add(into.keywords.total, from.keywords.total);
    add(into.examples.covered, from.examples.covered);
    add(into.examples.total, from.examples.total);
    add(into.responses.covered, from.responses.covered);
    add(into.responses.total, from.responses.total);
    add(into.response_keywords.reached, from.response_keywords.reached);
    add(into.response_keywords.violated, from.response_keywords.violated);
    add(into.response_keywords.total, from.response_keywords.total);
}

std::string_view keyword_state_name(KeywordState state) noexcept {
    switch (state) {
        case KeywordState::Full:
            return "full";
        case KeywordState::Partial:
            return "partial";
        case KeywordState::Miss:
            return "miss";
        case KeywordState::Unsupported:
            return "unsupported";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::string_view response_keyword_state_name(ResponseKeywordState state) noexcept {
    switch (state) {
        case ResponseKeywordState::NotReached:
            return "not_reached";
        case ResponseKeywordState::Conforming:
            return "conforming";
        case ResponseKeywordState::Violating:
            return "violating";
        case ResponseKeywordState::Mixed:
            return "mixed";
        case ResponseKeywordState::Unsupported:
            return "unsupported";
        case ResponseKeywordState::Unsatisfiable:
            return "unsatisfiable";
    }
    return "";
}

std::string_view format_status_pattern(const model::StatusPattern& pattern) noexcept {
    // Every three-character text over "0".."9" and "X", built once; no allocation per call.
    static const std::string table = [] {
        std::string all;
        // 11 × 11 × 11 = 1331 triples of 3 characters each, laid out with the first position
        // outermost.
        all.reserve(11 * 11 * 11 * 3);
        for (char a : kStatusTexts)
            for (char b : kStatusTexts)
                for (char c : kStatusTexts) {
                    all.push_back(a);
                    all.push_back(b);
                    all.push_back(c);
                }
        return all;
    }();
    // The positions form a base-11 number, with an absent position or a digit above 9 taken as 10.
    // For example, 2, absent, absent gives 2·121 + 10·11 + 10 = 362, and offset 1086 holds "2XX".
    std::size_t index = 0;
    for (const auto& position : pattern.positions) {
        // A digit above 9 cannot be loaded; shown as the wildcard rather than read out of range.
        const std::size_t code = position.present && position.digit <= 9 ? position.digit : 10;
        index = index * 11 + code;
    }
    return std::string_view(table).substr(index * 3, 3);
}

// For example, 3,000,000 ns over 2 hits gives 1.5 ms. The division is done in double precision and
// only the result is narrowed to float.
std::optional<float> average_ms(std::uint64_t elapsed_nanos, std::uint64_t hits) noexcept {
    if (hits == 0) return std::nullopt;
    return static_cast<float>(static_cast<double>(elapsed_nanos) / 1e6 / static_cast<double>(hits));
}

// With no polarity limit, a keyword needs both a pass and a fail; passed 4 and failed 0 is full
// only for ValidOnly.
bool entry_fully_covered(const KeywordEntry& entry) noexcept {
    const Polarity polarity = entry.kind.polarity();
    return (entry.passed > 0 && entry.failed > 0) || (entry.passed > 0 && polarity == Polarity::ValidOnly) ||
           (entry.failed > 0 && polarity == Polarity::InvalidOnly);
}

// Keywords other than the root hop are counted. A keyword is partial when exactly one side is
// above zero and it is not fully covered; one with neither side is counted but is neither covered
// nor partial.
ParameterTally tally_parameter(const zavova::CoverageState* state) noexcept {
    ParameterTally tally;
    if (state == nullptr) return tally;
    const zavova::EntryMap& entries = state->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const KeywordEntry& entry = entries.entry(i);
        const std::string_view location = entries.location(i);
        switch (entry.kind.tag) {
            case EntryTag::Keyword:
                if (location == kRootReference) break;
                tally.counted += 1;
                if (entry_fully_covered(entry)) {
                    tally.covered += 1;
                } else if ((entry.passed > 0) != (entry.failed > 0)) {
                    tally.partial += 1;
                }
                break;
            case EntryTag::Example:
                tally.examples += 1;
                if (entry.passed > 0) tally.examples_seen += 1;
                break;
            case EntryTag::Subschema:
                // Only the subschema at the empty location, the schema's root, decides whether the
                // parameter was reached at all.
                if (location.empty()) {
                    tally.root_passed |= entry.passed > 0;
                    tally.root_failed |= entry.failed > 0;
                }
                break;
            default:
                break;
        }
    }
    return tally;
}

// Every parameter and response adds into report.coverage as it is built. The percents are settled
// after all of them, and the result is then copied out for summing.
BuiltOperationReport build_operation_report(std::string_view method, std::string_view path,
                                            const model::OperationRecord& record) {
    BuiltOperationReport built;
    OperationReport& report = built.report;
    OperationCoverage& coverage = report.coverage;
    report.method = std::string(method);
    report.path = std::string(path);
    report.operation_id = record.operation_id;
    report.hits = record.hits;

    report.parameters.reserve(record.parameters.size());
    for (const model::ParameterTarget& target : record.parameters) {
        report.parameters.push_back(parameter_report(target, coverage));
    }
    // The reserve leaves room for the default response, which is appended after the declared ones.
    report.responses.reserve(record.responses.size() + (record.has_default_response ? 1 : 0));
    for (const model::ResponseTarget& response : record.responses) {
        report.responses.push_back(
            response_report(std::string(format_status_pattern(response.status)), response, coverage));
    }
    if (record.has_default_response) {
        report.responses.push_back(response_report("default", record.default_response, coverage));
    }
    report.unexpected_responses.reserve(record.unexpected_responses.size());
    // Unexpected responses get a row but have no bodies and add nothing to the coverage counts.
    for (const model::UnexpectedResponse& unexpected : record.unexpected_responses) {
        ResponseReport row;
        row.status = std::to_string(unexpected.status);
        row.hits = unexpected.hits;
        // Such an entry exists only once hit; a zero count read from a merge still gives no
        // division by zero.
        row.avg_elapsed_ms = average_ms(unexpected.elapsed_nanos, unexpected.hits);
        report.unexpected_responses.push_back(std::move(row));
    }
    // The warning is given only when a shadowing route is recorded and the operation never had a
    // hit.
    if (record.shadowed_by && record.hits == 0) report.warnings.push_back({*record.shadowed_by});
    report.errors.assign(record.errors.begin(), record.errors.end());
    // Sorted, so the error order is the same whatever order the record holds them in.
    std::sort(report.errors.begin(), report.errors.end());

    // Settled only now, after every saturating add, so each percent reflects the final counts.
    settle_percent(coverage.parameters);
    settle_percent(coverage.keywords);
    settle_percent(coverage.examples);
    settle_percent(coverage.responses);
    settle_percent(coverage.response_keywords);
    built.coverage = coverage;
    return built;
}

}  // namespace vantorel::reports
