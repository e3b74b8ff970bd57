/*
 * Sorts each recorded response into a declared status target, the default response, or the
 * operation's unexpected-response list, then counts it. A counted target gets its first-seen time,
 * elapsed time and hits, then its body traced by `trace_response_body`. That function picks the
 * first body whose media ranges fit the response content type and decodes JSON or XML. Unexpected
 * entries stay sorted by `unexpected_response_less`, keyed on first-seen time, then status.
 */
#include "vantorel/recorders/responses_recording.hpp"

#include <algorithm>
#include <limits>

#include "vantorel/recorders/body_dispatch.hpp"
#include "vantorel/recorders/json_body.hpp"
#include "vantorel/recorders/times.hpp"
#include "vantorel/recorders/tracer.hpp"

namespace vantorel::recorders {

namespace {

// Statuses from here on have hundreds that do not fit one byte.
constexpr std::uint32_t kFirstUnpatternedStatus = 25600;

// Saturating count: at the maximum it stays there.
template <class Count>
void add_one(Count& count) noexcept {
    if (count != std::numeric_limits<Count>::max()) ++count;
}

bool range_fits(const http::MediaType& range, const http::MediaType& media_type) noexcept {
    // Both sides were parsed, so their type and subtype are already ASCII lower case.
    return (range.type == "*" || range.type == media_type.type) &&
           (range.subtype == "*" || range.subtype == media_type.subtype);
}

bool body_fits(const model::ResponseBody& body, const http::MediaType& media_type) noexcept {
    // With no list of ranges, the body's single media type decides.
    if (body.media_types.empty()) return range_fits(body.media_type, media_type);
    for (const auto& range : body.media_types) {
        if (range_fits(range, media_type)) return true;
    }
    return false;
}

void count_response(model::ResponseTarget& target, const ResponseInfo& response, CallStepPool& pool) {
    keep_earliest(target.first_seen, response.timestamp);
    model::add_elapsed(target.elapsed_nanos, model::nanos_of_seconds(response.elapsed));
    add_one(target.hits);
    trace_response_body(target.bodies, response, pool);
}

void count_unexpected(model::OperationRecord& operation, const ResponseInfo& response) {
    auto& list = operation.unexpected_responses;
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const model::UnexpectedResponse& known) { return known.status == response.status; });
    // Each status has at most one entry; a new status starts at zero counts and is placed below.
    const bool fresh = found == list.end();
    if (fresh) found = list.insert(list.end(), model::UnexpectedResponse{response.status, 0, 0, 0.0});
    add_one(found->hits);
    model::add_elapsed(found->elapsed_nanos, model::nanos_of_seconds(response.elapsed));
    const double before = found->first_seen;
    keep_earliest(found->first_seen, response.timestamp);
    // An existing entry whose first-seen time did not move keeps its place.
    if (!fresh && found->first_seen == before) return;
    // Kept in the order a merge of counts gives them, so that traffic recorded out of time order,
    // or split over workers, reports as one process's does.
    const model::UnexpectedResponse entry = *found;
    list.erase(found);
    // After the erase the list is still sorted, so `upper_bound` is valid. With entries (5, 500)
    // and (9, 502), a new 404 at time 7 lands between them.
    list.insert(std::upper_bound(list.begin(), list.end(), entry, unexpected_response_less), entry);
}

}  // namespace

bool unexpected_response_less(const model::UnexpectedResponse& a, const model::UnexpectedResponse& b) noexcept {
    if (time_before(a.first_seen, b.first_seen)) return true;
    if (time_before(b.first_seen, a.first_seen)) return false;
    // Equal first-seen times are ordered by status, so entries, unique by status, always have one
    // order.
    return a.status < b.status;
}

ResponseOutcome record_response(model::OperationRecord& operation, const ResponseInfo& response, CallStepPool& pool) {
    if (!operation.responses.empty()) {
        // Such statuses skip pattern matching and go to the unexpected list, even when a default
        // response exists.
        if (response.status >= kFirstUnpatternedStatus) {
            count_unexpected(operation, response);
            return ResponseOutcome::Unexpected;
        }
        // The first declared target whose status pattern matches wins, in list order.
        for (auto& target : operation.responses) {
            if (!target.status.matches(response.status)) continue;
            count_response(target, response, pool);
            return ResponseOutcome::Declared;
        }
    }
    // Reached when no declared target matched or none are declared.
    if (operation.has_default_response) {
        count_response(operation.default_response, response, pool);
        return ResponseOutcome::Default;
    }
    count_unexpected(operation, response);
    return ResponseOutcome::Unexpected;
}

void trace_response_body(std::vector<model::ResponseBody>& bodies, const ResponseInfo& response, CallStepPool& pool) {
    // With no body targets, no body or no content type, the response adds no body hit.
    if (bodies.empty() || !response.body || !response.content_type) return;
    const std::optional<http::MediaType> media_type = parse_media_type(*response.content_type);
    if (!media_type) return;

    model::ResponseBody* chosen = nullptr;
    for (auto& body : bodies) {
        if (body_fits(body, *media_type)) {
            chosen = &body;
            break;
        }
    }
    // When no body fits, the response adds no body hit.
    if (chosen == nullptr) return;

    const bool json = is_json_media_type(media_type->type, media_type->subtype);
    const bool xml = !json && is_xml_subtype(media_type->subtype);
    // Bodies that are neither JSON nor XML count only when the body counts undecoded ones.
    if (!json && !xml && !chosen->count_undecoded) return;

    zavova::CoverageHolder& holder = chosen->holder;
    // Without validator, schema or holder state, only the hit below is counted.
    if ((json || xml) && chosen->validator && chosen->schema && holder.state) {
        BodyReading read;
        if (json) {
            read = read_json_body(*response.body, *media_type);
        } else {
            const BodyTarget target{chosen->validator.get(), &holder, chosen->schema.get(), nullptr,
                                    chosen->xml_hints.get()};
            read = decode_xml_body(*response.body, *media_type, target);
        }
        // A body its reader stopped at a limit counts nothing, and says so.
        if (read.cut) note_reading_cut(holder);
        if (read.value) {
            // Coverage state is taken before tracing, so `mark_covered_at` learns whether it held
            // already.
            const bool was_covered = holder.state->all_covered;
            trace_response_value(holder, *chosen->schema, *read.value, *chosen->validator, response.timestamp, pool);
            mark_covered_at(holder, was_covered, response.timestamp);
        }
    }
    // Every body that got this far counts a hit, whether or not it was decoded.
    add_one(holder.hits);
}

}  // namespace vantorel::recorders
