/*
 * Counts one coverage map into per-dimension statistics in a single walk. compute_statistics
 * visits every route and method not in the unmeasured set. It hands each parameter target to
 * count_parameter and each response (the listed ones, then the default) to the response counters,
 * and records the time each target became covered as a timeline point. Timelines are collected
 * unsorted, one point per covered target, and normalised only at the end, so their order during
 * the walk does not matter. dimension_coverage and coverage_percent turn the finished counts into
 * percentages, which check_thresholds compares against the per-dimension minimums.
 */
#include "vantorel/reports/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantorel/reports/operation_report.hpp"
#include "vantorel/reports/orderings.hpp"
#include "zavova/coverage_state.hpp"

namespace vantorel::reports {
namespace {

using zavova::EntryTag;
using zavova::KeywordEntry;
using zavova::Polarity;

// A time of exactly 0 adds no point, so a target with no recorded time stays out of the timeline
// while still counting in its totals.
void add_point(Timeline& timeline, double time) {
    if (time != 0) timeline.push_back({time, 1});
}

// The moment an entry became fully covered is the first time of the only side its polarity asks
// for. When both sides count, it is the later of the two first times: first passed at 10 and first
// failed at 12 gives 12.
double covered_at(const KeywordEntry& entry) noexcept {
    switch (entry.kind.polarity()) {
        case Polarity::ValidOnly:
            return entry.first_passed;
        case Polarity::InvalidOnly:
            return entry.first_failed;
        default:
            return std::fmax(entry.first_passed, entry.first_failed);  // a NaN operand is ignored
    }
}

// Adds one parameter target to the parameter, keyword and example counts. A target without a
// coverage state still counts in parameters.total, with zero counted keywords.
void count_parameter(const model::ParameterTarget& target, Statistics& stats) {
    stats.parameters.total += 1;
    std::uint64_t counted = 0;
    std::uint64_t fully = 0;
    bool root_passed = false;
    bool root_failed = false;
    if (const zavova::CoverageState* state = target.holder.state.get()) {
        const zavova::EntryMap& entries = state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const KeywordEntry& entry = entries.entry(i);
            const std::string_view location = entries.location(i);
            switch (entry.kind.tag) {
                case EntryTag::Keyword: {
                    // Entries at the root reference count toward neither the keyword figures nor
                    // counted.
                    if (location == kRootReference) break;
                    stats.keywords.total += 1;
                    counted += 1;
                    if (entry.passed > 0) stats.keywords.positive += 1;
                    if (entry.failed > 0) stats.keywords.negative += 1;
                    if (entry_fully_covered(entry)) {
                        stats.keywords.full += 1;
                        fully += 1;
                        add_point(stats.keywords.timeline, covered_at(entry));
                    } else if ((entry.passed > 0) != (entry.failed > 0)) {
                        stats.keywords.partial += 1;
                    }
                    break;
                }
                case EntryTag::Example:
                    stats.examples.total += 1;
                    if (entry.passed > 0) {
                        stats.examples.seen += 1;
                        add_point(stats.examples.timeline, entry.first_passed);
                    }
                    break;
                case EntryTag::Subschema:
                    // Only the Subschema entry at the empty location, the root of the parameter's
                    // schema, decides whether the parameter itself was seen passing or failing.
                    if (location.empty()) {
                        root_passed |= entry.passed > 0;
                        root_failed |= entry.failed > 0;
                    }
                    break;
                default:
                    break;
            }
        }
    }
    if (root_passed) stats.parameters.positive += 1;
    if (root_failed) stats.parameters.negative += 1;
    // A parameter with no counted keywords also meets this, so it adds a point at the holder's
    // covered_at unless that time is 0.
    if (fully == counted) add_point(stats.parameters.timeline, target.holder.covered_at);
    // The grade every report shows comes from the one standing rule.
    ParameterTally tally;
    tally.counted = counted;
    tally.covered = fully;
    tally.root_passed = root_passed;
    tally.root_failed = root_failed;
    // Only full and partial are counted here; Unreached adds to neither. Positive, negative and
    // the timeline above are set independently of the standing.
    switch (tally.standing()) {
        case ParameterStanding::Covered:
            stats.parameters.full += 1;
            break;
        case ParameterStanding::Partial:
            stats.parameters.partial += 1;
            break;
        case ParameterStanding::Unreached:
            break;
    }
}

// Visits the listed responses in order, then the default response only when the operation has one,
// so both response passes see the same targets.
template <class Visit>
void for_each_response(const model::OperationRecord& op, Visit&& visit) {
    for (const model::ResponseTarget& response : op.responses) visit(response);
    if (op.has_default_response) visit(op.default_response);
}

// Counts the keyword entries of every body schema of one response, skipping bodies without a state
// and entries at the empty location or the root reference. Reached means seen on either side, so a
// keyword seen failing counts in both reached and violated.
void count_response_keywords(const model::ResponseTarget& response, ResponseKeywordStatistics& out) {
    for (const model::ResponseBody& body : response.bodies) {
        const zavova::CoverageState* state = body.holder.state.get();
        if (state == nullptr) continue;
        const zavova::EntryMap& entries = state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const KeywordEntry& entry = entries.entry(i);
            const std::string_view location = entries.location(i);
            if (entry.kind.tag != EntryTag::Keyword || location.empty() || location == kRootReference) continue;
            out.total += 1;
            if (entry.passed > 0 || entry.failed > 0) out.reached += 1;
            if (entry.failed > 0) out.violated += 1;
        }
    }
}

}  // namespace

// An out-of-range enum value falls through the switch and gets an empty name.
std::string_view dimension_name(Dimension dimension) noexcept {
    switch (dimension) {
        case Dimension::Operations:
            return "operations";
        case Dimension::Parameters:
            return "parameters";
        case Dimension::Keywords:
            return "keywords";
        case Dimension::Examples:
            return "examples";
        case Dimension::Responses:
            return "responses";
        case Dimension::ResponseKeywords:
            return "response_keywords";
    }
    return "";
}

// An out-of-range value gives 0 of 0, which coverage_percent reports as none.
Coverage dimension_coverage(const Statistics& stats, Dimension dimension) noexcept {
    switch (dimension) {
        case Dimension::Operations:
            return {stats.operations.seen, stats.operations.total};
        case Dimension::Parameters:
            return {stats.parameters.full, stats.parameters.total};
        case Dimension::Keywords:
            return {stats.keywords.full, stats.keywords.total};
        case Dimension::Examples:
            return {stats.examples.seen, stats.examples.total};
        case Dimension::Responses:
            return {stats.responses.seen, stats.responses.total};
        case Dimension::ResponseKeywords:
            return {stats.response_keywords.reached, stats.response_keywords.total};
    }
    return {};
}

std::optional<double> coverage_percent(Coverage coverage) noexcept {
    if (coverage.total == 0) return std::nullopt;
    // For example, 3 covered of 8 gives 37.5.
    return static_cast<double>(coverage.covered) * 100.0 / static_cast<double>(coverage.total);
}

// Operations no request URL can reach, because their template does not parse or an earlier
// equivalent one takes their method, count in no figure until something reaches them.
UnmeasuredSet unmeasured_operations(const recorders::CoverageMap& map) {
    UnmeasuredSet set;
    const auto& unroutable = map.routes.unroutable_templates;
    for (const auto& entry : map.routes.paths) {
        const bool whole = unroutable.contains(entry.route);
        for (const auto item : entry.methods) {
            // Only never-hit operations are set aside, either because their whole template is
            // unroutable or because another operation shadows this method.
            if (item.record.hits == 0 && (whole || item.record.shadowed_by)) set.insert({entry.route, item.method});
        }
    }
    return set;
}

bool is_unmeasured(const UnmeasuredSet& set, std::string_view path, http::HttpMethod method) {
    // An empty set answers without building the std::string key the lookup needs.
    if (set.empty()) return false;
    return set.contains(UnmeasuredOperation{std::string(path), method});
}

void normalise_timeline(Timeline& timeline) {
    // Stable, so points at equal times keep their collection order before being merged.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimelinePoint& a, const TimelinePoint& b) { return total_order_less(a.time, b.time); });
    // out is the write index of the compacted prefix; each point either merges into the last kept
    // one or moves down to out. Equality is ==, so NaN times never merge.
    std::size_t out = 0;
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        if (out > 0 && timeline[out - 1].time == timeline[i].time) {
            std::uint64_t& count = timeline[out - 1].count;
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - count;
            // Saturating sum: a count of max − 1 plus 5 finds room 1 and becomes max rather than
            // wrapping.
            count = timeline[i].count > room ? std::numeric_limits<std::uint64_t>::max() : count + timeline[i].count;
        } else {
            timeline[out++] = timeline[i];
        }
    }
    timeline.resize(out);
}

Statistics compute_statistics(const recorders::CoverageMap& map, const UnmeasuredSet& unmeasured) {
    Statistics stats;
    std::uint64_t elapsed_nanos = 0;
    for (const auto& entry : map.routes.paths) {
        for (const auto item : entry.methods) {
            // Unmeasured operations add to no figure at all, neither totals, hits nor elapsed
            // time.
            if (is_unmeasured(unmeasured, entry.route, item.method)) continue;
            const model::OperationRecord& op = item.record;
            for (const model::ParameterTarget& target : op.parameters) count_parameter(target, stats);
            for_each_response(op, [&](const model::ResponseTarget& response) {
                if (response.hits != 0) {
                    stats.responses.seen += 1;
                    add_point(stats.responses.timeline, response.first_seen);
                }
                stats.responses.total += 1;
                // The elapsed time of every response, seen or not, is summed in integral
                // nanoseconds and converted once at the end.
                model::add_elapsed(elapsed_nanos, response.elapsed_nanos);
            });
            if (op.hits != 0) {
                stats.operations.seen += 1;
                add_point(stats.operations.timeline, op.first_seen);
            }
            stats.operations.total += 1;
            // A second pass over the same responses feeds the response keyword counts, which carry
            // no timeline.
            for_each_response(op, [&](const model::ResponseTarget& response) {
                count_response_keywords(response, stats.response_keywords);
            });
        }
    }
    // Five timelines are normalised, because response keywords have none.
    normalise_timeline(stats.operations.timeline);
    normalise_timeline(stats.parameters.timeline);
    normalise_timeline(stats.keywords.timeline);
    normalise_timeline(stats.examples.timeline);
    normalise_timeline(stats.responses.timeline);
    // Nanoseconds are converted to seconds in double precision, then narrowed to float; 1500000000
    // becomes 1.5.
    stats.responses.elapsed_total = static_cast<float>(static_cast<double>(elapsed_nanos) / 1e9);
    return stats;
}

std::vector<ThresholdFailure> check_thresholds(const Statistics& stats, const Thresholds& thresholds) {
    std::vector<ThresholdFailure> failures;
    for (std::size_t i = 0; i < kDimensionCount; ++i) {
        // A dimension without a threshold is never a failure.
        if (!thresholds[i]) continue;
        const auto dimension = static_cast<Dimension>(i);
        const std::optional<double> actual = coverage_percent(dimension_coverage(stats, dimension));
        // A dimension with no targets has no percentage and cannot fail.
        if (!actual) continue;
        // For example, 37.5 against a minimum of 40 fails, while a percentage equal to the minimum
        // passes.
        if (*actual < *thresholds[i]) failures.push_back({dimension, *actual, *thresholds[i]});
    }
    return failures;
}

}  // namespace vantorel::reports
