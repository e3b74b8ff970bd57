#pragma once
// The keyword-hit tracer: a decoded value (parameter, request body, response body) is traced
// through its target's compiled schema, and every keyword check the engine reports is counted on
// the coverage entry at the check's schema location. Beyond one entry per event it credits the
// items of `examples` (by equality with the value), of `enum` and of a `type` list (when the
// keyword passes), and the pass-only keywords the special index ties to a passing parent.
//
//   zavova::CoverageHolder& holder = target.holder;
//   const bool was_covered = holder.state->all_covered;
//   trace_value(holder, *target.schema, value, *target.validator, interaction.timestamp);
//   mark_covered_at(holder, was_covered, interaction.timestamp);
//
// The trace path allocates nothing per event or per keyword check: entries are found by the
// location text the event carries, values are read in place through the schema document and the
// instance, and the few texts built (item locations) reuse one buffer per thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deririrore/core/keyword.hpp"
#include "deririrore/core/validator.hpp"
#include "deririrore/value/cmp.hpp"
#include "deririrore/value/value.hpp"
#include "zavova/coverage_state.hpp"

namespace vantorel::recorders {

using deririrore::core::LazyLocation;
using deririrore::core::Location;
using deririrore::core::TraceEvent;
using deririrore::core::TraceOutcome;
using deririrore::core::Validator;
using deririrore::value::Value;

// The start of the message that stops a call when an item of `examples`, `enum` or a `type` list
// has no entry of its own: the target builders and the tracer disagree.
inline constexpr std::string_view kCoverageEntryMissing = "Coverage entry missing for: ";

// The Tracer of one trace_value call: counts each event into the state.
class HitRecorder final : public deririrore::core::Tracer {
public:
    // `schema` is the measured schema document the entry locations point into; `instance` the
    // root of every instance location of the events.
    HitRecorder(zavova::CoverageState& state, const Value& schema, const Value& instance, double time);
    ~HitRecorder() override;
    HitRecorder(const HitRecorder&) = delete;
    HitRecorder& operator=(const HitRecorder&) = delete;

    // Counts one event. The engine's calls land here directly, with the parts still in registers.
    void call_mut(const LazyLocation& instance, const Location& keyword, TraceOutcome outcome) override;

    // The same for an event the recorders make themselves (a whole trace's outcome, a default `type`).
    // Keeps the indexes of long lists made for this call with `compiled` (the validator of `schema`)
    // for every later call, as what the schema's lists name is the same each time.
    void keep_indexes_with(const deririrore::core::CompiledSchema& compiled) noexcept { kept_ = &compiled; }

    void record_keyword_hit(const TraceEvent& event) {
        call_mut(event.instance_location, event.keyword_location, event.outcome);
    }
    // The `ListItem` entry of the item of `list` (the enum at `keyword`) equal to the value at
    // `instance`, or (under `propertyNames`, whose events carry the object's location) of the
    // next matching name.
    void credit_enum_item(std::string_view keyword, const Value& list, std::size_t entry, const LazyLocation& instance);
    // The `ListItem` entries of the type names in `list` (the `type` at `keyword`) that the
    // value at `instance` has.
    void credit_type_items(std::string_view keyword, const Value& list, const LazyLocation& instance);

    // From here on failed checks are held back instead of counted, until settle_failures says
    // whether the value as a whole broke its schema.
    void hold_failures();
    // Counts the held-back failures. In a value that broke its schema (`violated`) a failure
    // counts as one unless a check that passed absorbed it; every other held failure counts as a
    // pass, being no breach of the schema. Unknown (`std::nullopt`, a trace that was cut): the
    // held failures count as neither, what the checks that passed took back stays counted.
    void settle_failures(std::optional<bool> violated);

private:
    struct NameCursor {
        std::size_t entry;    // the enum keyword's entry
        const Value* object;  // the object whose names the enum judged
        std::size_t next;     // the member after the name credited last
    };
    // A long enum list's items by hash, made by its second lookup in the call.
    struct ItemLookups {
        std::size_t made = 0;
        std::shared_ptr<const deririrore::value::EqualValueIndex> index;
    };

    struct Reach;
    struct Scratch;

    // The entry at a keyword location: first from a cache of the locations seen on this thread,
    // keyed by the text's address and confirmed by the text itself, else by the hash lookup.
    std::optional<std::size_t> find_entry(std::string_view keyword);
    // The array a passing `enum` or `type` names in the schema document, or nullptr: read once
    // per call and location (most `type`s are a single name, which needs no item credit).
    const Value* schema_list(std::string_view keyword);
    void credit_pass(std::size_t index);
    void credit_failure(std::size_t index);
    // keep_earliest of the call's time into an entry's first time, with the test of the call's own
    // time made once per call: most credits compare one time and store nothing.
    void keep_first(double& first) const noexcept {
        if ((time_ < first || first == 0) && time_known_) first = time_;
    }
    void credit_not_applicable(std::size_t index);
    void credit_special_keywords(std::size_t parent);
    void advance_covered_prefix();
    void examples_event(std::string_view keyword, const LazyLocation& instance, TraceOutcome outcome);
    void hold_failure(std::size_t index, const LazyLocation& instance);
    // Notes a check whose outcome makes failures below it no breach: a passing anyOf, oneOf or
    // contains, every not and if. The failures held so far that it covers count as passed at once.
    void note_absorber(std::string_view keyword, const LazyLocation& instance, TraceOutcome outcome);
    void absorb(std::string_view keyword, std::string_view at, bool covers_itself);
    // Whether the failures of `entry` are below the absorbing check at `absorber`.
    bool absorbs(std::string_view absorber, bool covers_itself, std::size_t entry);
    // Whether a failure at the location `failed` lies below a reference target the absorbing check at
    // `absorber` leads to.
    bool covers_by_reference(std::string_view absorber, std::string_view failed);
    // The instance location as JSON Pointer text, in a buffer reused until the next call.
    const std::string& instance_text(const LazyLocation& instance);
    // keyword + "/" + index, in the reusable buffer; stops the call when it has no entry.
    std::size_t item_entry(std::string_view keyword, std::size_t index);
    // The value an instance location names, or nullptr when the instance has none there.
    const Value* instance_at(const LazyLocation& location);
    // credit_enum_item beyond a scalar and a short list: an array or object, or a long list.
    [[gnu::noinline]] void credit_enum_item_found(std::string_view keyword, const Value& list, std::size_t entry,
                                                  const Value& value);
    // The first item of the enum `list` equal to `value`, or with `value` null the first string item
    // equal to `name`; its reading charged to the trace, which a reading it cannot pay cuts
    // (`stopped`, and none).
    // The index of a long list, made once for the call, or for every call where it is kept.
    std::shared_ptr<const deririrore::value::EqualValueIndex> list_index(const Value& list, std::uint64_t& weight);
    [[gnu::noinline]] std::optional<std::size_t> find_item(const Value& list, const Value* value, std::string_view name,
                                                           bool& stopped);

    zavova::CoverageState& state_;
    const Value& schema_;
    const Value& instance_;
    double time_;
    bool time_known_;
    Scratch& scratch_;
    std::uint64_t call_;
    void* slot_ = nullptr;  // the cache slot of the event being recorded, when it has one
    bool holding_ = false;
    // Looks at held failures left held, not yet drawn on the budget (fewer than kHeldLooksPerStep).
    std::uint64_t held_looks_ = 0;
    std::vector<NameCursor> name_cursors_;
    // Made by the first long list looked up: most calls look up none.
    std::unique_ptr<std::unordered_map<const Value*, ItemLookups>> item_lookups_;
    const Value* last_lookups_of_ = nullptr;
    ItemLookups* last_lookups_ = nullptr;
    const deririrore::core::CompiledSchema* kept_ = nullptr;
};

// The work one call may spend on tracing, in schema checks: a node entered is one, and a keyword
// counts the work it does on the instance besides (see ValidationContext::read). Each traced
// value may spend what it carries: kValueStepsPerPart for every part (member value, item, the value
// itself) and one check per kValueTextBytesPerStep bytes of its texts (strings, names, number
// texts), so that one request costs in proportion to what it carries, up to kCallCarriedSteps for
// all the values of one call. Beyond that, the values of one call share a pool of kValueStepBase
// checks, which any sensible schema leaves unused; a value that finds its own share and the pool
// spent is cut short. So one call takes at most kCallCarriedSteps + kValueStepBase checks, about a
// second where each check costs the most (a node whose keywords each report to the tracer), however
// large the exchange and whatever the schema.
inline constexpr std::uint64_t kValueStepBase = 1'000'000;
inline constexpr std::uint64_t kValueStepsPerPart = 16;
inline constexpr std::uint64_t kValueTextBytesPerStep = 8;
inline constexpr std::uint64_t kCallCarriedSteps = 1'000'000;

// What `value` carries, in checks: its parts and its text bytes, as above, up to what the values of
// one call may carry in all (kCallCarriedSteps), where the walk stops.
std::uint64_t value_step_allowance(const Value& value);

// The pool of one whole call (a recorded exchange, an imported one, a suggestions() search): made
// by the call and handed to every trace_value of its values, which draw on it.
class CallStepPool {
public:
    explicit CallStepPool(std::uint64_t steps = kValueStepBase, std::uint64_t carried = kCallCarriedSteps) noexcept
        : left_(steps), carried_left_(carried), carried_(carried) {}
    CallStepPool(const CallStepPool&) = delete;
    CallStepPool& operator=(const CallStepPool&) = delete;

    // The shared checks not spent yet.
    std::uint64_t left() const noexcept { return left_; }
    // The budget of a value that carries `allowance`: its share of what the call may carry, and the
    // shared checks left (at most the engine's limit).
    std::uint64_t limit_for(std::uint64_t allowance) const noexcept;
    // Draws what a trace that spent `used` checks took: from the value's share first, then the pool.
    void spend(std::uint64_t allowance, std::uint64_t used) noexcept;
    // Draws `steps` of work done for no value yet (decoding a reading) from the pool, when it has them;
    // answers whether it had.
    bool draw(std::uint64_t steps) noexcept {
        if (steps > left_) return false;
        left_ -= steps;
        return true;
    }
    // Every check charged so far, from what the values carried and from a pool that began with `steps`.
    std::uint64_t charged(std::uint64_t steps) const noexcept {
        return (carried_ - carried_left_) + (steps - std::min(left_, steps));
    }

private:
    std::uint64_t left_;
    std::uint64_t carried_left_;
    std::uint64_t carried_;
};

// What the schema says of one reading of a value (see reading_choice.hpp), asked within the call's
// shared pool, within one of `shares` equal parts of what is left of it: accepted, refused, or
// neither, when a limit cut the check. What the value carries is not drawn on: it stays for the
// trace of the reading chosen, however many were asked. `budget`, where given, is what a choice of
// several checks may still spend in all: the check spends no more and draws what it spent from it.
enum class ReadingVerdict : std::uint8_t { Refused, Accepted, Cut };
ReadingVerdict check_reading(const Value& value, const Validator& validator, CallStepPool& pool, std::size_t shares,
                             std::uint64_t* budget = nullptr);

// The evaluation of a reading, within the same share of the pool as check_reading; nothing where
// the pool (or nesting) cut it.
using SharedEvaluation = std::shared_ptr<const deririrore::core::Evaluation>;
SharedEvaluation evaluate_reading(const Value& value, const Validator& validator, CallStepPool& pool,
                                  std::size_t shares);

// While one is open on this thread, the readings of one value (a parameter's or a body's readings and
// the choices of their members) are asked of its validator once each: a reading asked again (another
// union branch that reads the members alike, a member choice meeting the same object) is answered
// from what was found, charged the comparison that finds it. Within bounds on the values kept.
class ReadingMemo {
public:
    ReadingMemo() noexcept;
    ~ReadingMemo();
    ReadingMemo(const ReadingMemo&) = delete;
    ReadingMemo& operator=(const ReadingMemo&) = delete;

    struct Known {
        Value value;
        const Validator* validator;
        std::optional<bool> valid;
        SharedEvaluation evaluation;
    };
    // The entry of `value` under `validator`, made where there is room; none where there is not.
    Known* find(const Value& value, const Validator& validator, bool make);
    static ReadingMemo* current() noexcept;
    // Whether an evaluation of `nodes` more may be kept.
    bool keeps(std::uint64_t nodes) noexcept;

private:
    ReadingMemo* outer_;
    std::unordered_multimap<std::uint64_t, Known> known_;
    std::uint64_t kept_nodes_ = 0;
    std::uint64_t found_ = 0;  // values found again
};

// Traces `value` into the holder's state (copied first when other holders share it): every root
// keyword runs, then the root schema location counts passed when the value is valid and failed
// otherwise. The trace may spend the value's allowance and what is left in the call's `pool`. A
// trace that a limit cuts short (that budget, or nesting) keeps the outcomes counted until then,
// counts the root as neither passed nor failed (its verdict is not known) and adds one to the
// holder's `cut_short`, which the reports show; so does a value whose reading was left open because
// a limit cut the choice (`choice_cut`) and whose trace does not find it valid, once.
// Answers whether the value was valid.
bool trace_value(zavova::CoverageHolder& holder, const Value& schema, const Value& value, const Validator& validator,
                 double time, CallStepPool& pool, bool choice_cut = false);

// trace_value for a response body, where a failed check counts only when it makes the body
// invalid: a body that conforms counts its failed checks (branches of anyOf or oneOf that did not
// match, `if` conditions, checks under `not`) as passed, so that "failed" on a response entry
// always means the API broke its contract there.
bool trace_response_value(zavova::CoverageHolder& holder, const Value& schema, const Value& value,
                          const Validator& validator, double time, CallStepPool& pool);

// Sets the holder's covered_at while its state is all covered: the state's keyword covering time,
// read again after every trace with a known time because entries keep their earliest times; or,
// when it has no Keyword entry, the earliest known `time` of a trace that left it all covered.
void mark_covered_at(zavova::CoverageHolder& holder, bool was_all_covered, double time) noexcept;

// When an all-covered state became covered: the latest of its Keyword entries' covering times
// (the first pass, the first failure, or the later of both, by polarity). 0 while some entry is not
// covered; nothing when the state has no Keyword entry. Entries keep their earliest times, so this is
// the time of the exchange that completed the coverage as if the traffic had come in time order;
// merged counts compute it the same way.
std::optional<double> keyword_covering_time(const zavova::CoverageState& state) noexcept;

// Sets covered_prefix and all_covered from the first entry on, as tracing advances them.
void rescan_covered_prefix(zavova::CoverageState& state) noexcept;

// A value its reader stopped at one of its limits (nesting, a multipart part's header lines, a
// form field name's brackets) or in a charset it does not read: nothing of it is counted, and the
// holder's `cut_short` says so, as for a trace cut short.
void note_reading_cut(zavova::CoverageHolder& holder) noexcept;

}  // namespace vantorel::recorders
