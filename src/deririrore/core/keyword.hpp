#pragma once
// The interface every compiled keyword implements, the per-call contexts passed down through
// the validator tree, and the tracing protocol.
//
// Keyword authors: implement `is_valid`, `validate`, `location` and `trace`; the defaults of
// `iter_errors` (the one error of `validate`), `evaluate` (error descriptions of `iter_errors`,
// no children) and `evaluate_at` (forwards to `evaluate`) fit keywords without subschemas.
// Subschemas are `const SchemaNode*` owned by the compiled validator; call their operations
// directly. `trace` reports every check to the tracer (subschemas' events first) and returns
// what `is_valid` returns.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deririrore/core/evaluation.hpp"
#include "deririrore/core/location.hpp"
#include "deririrore/core/validation_error.hpp"
#include "deririrore/value/value.hpp"

namespace deririrore::core {

class SchemaNode;

enum class TraceOutcome : std::uint8_t { Passed = 0, Failed = 1, NotApplicable = 2 };

inline TraceOutcome outcome_of(bool valid) noexcept { return valid ? TraceOutcome::Passed : TraceOutcome::Failed; }

// One event as a value, for code that hands events on (the recorder's own entry points); it refers
// to the locations of one tracer call and lives no longer. The instance value is not passed.
struct TraceEvent {
    const LazyLocation& instance_location;
    const Location& keyword_location;
    TraceOutcome outcome;
};

// Receives every check a trace reports. `call_mut` takes the event's three parts as arguments
// rather than a TraceEvent: the engine emits at well over a hundred places, and arguments travel in
// registers where an event would first be stored to the stack and read back by the tracer. The
// locations are valid only during the call; a tracer that keeps them copies them.
class ValidationContext;

class Tracer {
public:
    virtual ~Tracer() = default;
    virtual void call_mut(const LazyLocation& instance, const Location& keyword, TraceOutcome outcome) = 0;

    // Nothing is reported once the call is cut (a limit reached, the budget spent, a search stopped):
    // a check whose answer is open is neither a pass nor a failure, and neither is any check above it
    // that would read that answer (`not`, `anyOf`, `properties`, ...). What was reported before stays.
    // The context that cuts mutes its tracer (see watch), so that an event pays nothing for the cut
    // where none happens: one indirect call, as a virtual one would be.
    void emit(const LazyLocation& instance, const Location& keyword, TraceOutcome outcome) {
        deliver_(*this, instance, keyword, outcome);
    }

    // Counts work the tracer does on an event beyond taking it (in steps, as a node entered is one)
    // against the budget of the trace that emitted it, which a charge past its limit cuts as the step
    // limit does. Nothing outside a trace with a budget.
    void charge(std::uint64_t steps) noexcept;
    // The same for comparing values on an event (an item of `enum` found by equality), weighed as the
    // keywords' comparisons are (ValidationContext::charge_compared), and what such a comparison may
    // weigh before it cuts the trace (no bound outside a trace with a budget).
    void charge_compared(std::uint64_t weight) noexcept;
    std::uint64_t comparable_weight() noexcept;

    using Deliver = void (*)(Tracer&, const LazyLocation&, const Location&, TraceOutcome);
    // What a trace changes of its tracer for its length (see Validator::trace), put back when it ends,
    // so that a trace nested in another's leaves the outer one's as it found them.
    struct Watch {
        ValidationContext* budget;
        Deliver deliver;
    };
    // The trace whose budget is charged and whose cut mutes the tracer from now on.
    Watch watch(ValidationContext* trace) noexcept {
        const Watch before{budget_, deliver_};
        budget_ = trace;
        deliver_ = live_;
        return before;
    }
    void unwatch(Watch before) noexcept {
        budget_ = before.budget;
        deliver_ = before.deliver;
    }
    // The watched call was cut: events are dropped until its trace ends.
    void mute() noexcept { deliver_ = &drop; }

protected:
    // For a final class: its events reach its call_mut without the virtual call. Called from its
    // constructor.
    template <class Final>
    void deliver_directly() noexcept {
        live_ = &by_final_call<Final>;
        deliver_ = live_;
    }

private:
    static void by_virtual_call(Tracer& tracer, const LazyLocation& instance, const Location& keyword,
                                TraceOutcome outcome) {
        tracer.call_mut(instance, keyword, outcome);
    }
    template <class Final>
    static void by_final_call(Tracer& tracer, const LazyLocation& instance, const Location& keyword,
                              TraceOutcome outcome) {
        static_cast<Final&>(tracer).Final::call_mut(instance, keyword, outcome);
    }
    static void drop(Tracer&, const LazyLocation&, const Location&, TraceOutcome) noexcept {}

    Deliver deliver_ = &by_virtual_call;
    Deliver live_ = &by_virtual_call;
    ValidationContext* budget_ = nullptr;
};

// How deep schema nodes may nest along one validation path. Recursive schemas over deep
// instances stop here with an error instead of exhausting the stack.
inline constexpr std::uint32_t kDefaultMaxDepth = 1024;
// Schema nodes one call may enter in all. Shared reference targets make the number of paths through a
// schema grow exponentially with its depth; past this budget the call ends with an error, not a stall.
inline constexpr std::uint64_t kDefaultMaxSteps = 100'000'000;

// Keywords count the work they do on the instance besides the nodes they enter as schema checks too,
// so that a step budget bounds their work and not only the nodes entered: reading a long text (a
// pattern's search, a length count, a format or content check, a property name matched or checked,
// decoded content, the digits of a number compared or divided) one per kTextBytesPerStep bytes from
// kChargedTextBytes on, every match of a property name against a pattern one, and what a pattern
// engine measured of its own work (see ValidationContext::read).
inline constexpr std::size_t kChargedTextBytes = 256;
inline constexpr std::size_t kTextBytesPerStep = 32;

// The evaluated positions (members or items) the unevaluated keywords worked out during one call,
// by collection and instance, kept so that nested schemas whose unevaluated keywords each walk the
// collections below them reuse what an inner keyword already found instead of walking (and
// validating) the same subschemas again on every path, twice as often per level. Callers keep
// only results that did not depend on the path that reached them (see `path_cuts`).
class EvaluatedMemo {
public:
    struct Key {
        const void* collection;
        const Value* instance;
        std::uint8_t tag;
        friend bool operator==(const Key&, const Key&) = default;
    };

    const std::vector<std::uint8_t>* find(const Key& key) const {
        auto it = positions_.find(key);
        return it == positions_.end() ? nullptr : &it->second;
    }
    void keep(const Key& key, const std::vector<std::uint8_t>& flags) { positions_.emplace(key, flags); }

private:
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    std::unordered_map<Key, std::vector<std::uint8_t>, KeyHash> positions_;
};

// Per-call state of is_valid, validate and iter_errors: the stack of reference targets in
// progress (cuts cycles), the validity memo of weakly held targets, and the depth guard.
// Setting one up is a handful of stores and tearing it down one test: whatever only some calls
// need (deep cycle stacks, the memos, the regex cache) lives apart and is made on first use.
class ValidationContext {
public:
    explicit ValidationContext(std::uint32_t max_depth = kDefaultMaxDepth, std::uint64_t max_steps = kDefaultMaxSteps)
        : steps_word_(kStepsSign + counted_limit(max_steps)),
          depth_left_(max_depth),
          max_steps_(max_steps),
          max_depth_(max_depth) {}
    ValidationContext(const ValidationContext&) = delete;
    ValidationContext& operator=(const ValidationContext&) = delete;
    ~ValidationContext() = default;

    struct CycleEntry {
        const void* content;
        const Value* instance;
        std::uint8_t kind;
    };
    // True when the pair is in progress; the caller then cuts the cycle, which counts as a path cut.
    bool cycle_contains(const void* content, const Value* instance, std::uint8_t kind) noexcept {
        if (cycle_position(content, instance, kind) == kNotInCycle) return false;
        ++path_cuts_;
        return true;
    }
    static constexpr std::size_t kNotInCycle = static_cast<std::size_t>(-1);
    // Where the pair stands on the stack (0 at the bottom), or kNotInCycle; counts no cut.
    std::size_t cycle_position(const void* content, const Value* instance, std::uint8_t kind) const noexcept {
        for (std::size_t i = 0; i < cycle_size_; ++i) {
            const auto& e = i < kInlineCycleEntries ? cycle_inline_[i] : rare_->cycle_spill[i - kInlineCycleEntries];
            if (e.content == content && e.instance == instance && e.kind == kind) return i;
        }
        return kNotInCycle;
    }
    void cycle_push(const void* content, const Value* instance, std::uint8_t kind) {
        if (cycle_size_ < kInlineCycleEntries) {
            cycle_inline_[cycle_size_] = CycleEntry{content, instance, kind};
        } else {
            rare().cycle_spill.push_back(CycleEntry{content, instance, kind});
        }
        ++cycle_size_;
    }
    void cycle_pop() noexcept {
        --cycle_size_;
        if (cycle_size_ >= kInlineCycleEntries) rare_->cycle_spill.pop_back();
    }
    std::size_t cycle_depth() const noexcept { return cycle_size_; }

    // How many cycles were cut so far. A result computed while this count stayed the same did not
    // depend on what was in progress around it, and may be kept in the evaluated memo.
    std::uint64_t path_cuts() const noexcept { return path_cuts_; }
    void note_path_cut() noexcept { ++path_cuts_; }
    // Collection walks of the unevaluated keywords running now; a walk that starts inside another
    // (through a subschema the outer one validates) makes the memo.
    std::uint32_t evaluated_walks() const noexcept { return evaluated_walks_; }
    void evaluated_walk_started() noexcept { ++evaluated_walks_; }
    void evaluated_walk_ended() noexcept { --evaluated_walks_; }
    EvaluatedMemo& evaluated_memo() {
        Rare& r = rare();
        if (!r.evaluated_memo) r.evaluated_memo = std::make_unique<EvaluatedMemo>();
        return *r.evaluated_memo;
    }
    EvaluatedMemo* evaluated_memo_if_made() noexcept { return rare_ ? rare_->evaluated_memo.get() : nullptr; }

    std::optional<bool> memo_get(const void* content, const Value* instance) const;
    void memo_put(const void* content, const Value* instance, bool valid);

    // Depth guard: `enter` answers false (and records it) when the limit is reached.
    // Both limits count down, each tested by a branch on the flags of its own decrement in memory:
    // the step word's sign bit stays set while steps are left, and the depth borrows when none is.
    // (Written in C++, compilers load, decrement, store and test each value, and keep the outcome.)
    bool enter() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        asm goto("subq $1, %0\n\tjns %l[steps_spent]" : "+m"(steps_word_) : : "cc" : steps_spent);
        asm goto("subl $1, %0\n\tjb %l[no_depth]" : "+m"(depth_left_) : : "cc" : no_depth);
#else
        if (static_cast<std::int64_t>(--steps_word_) >= 0) goto steps_spent;
        if (depth_left_-- == 0) goto no_depth;
#endif
        return true;
    steps_spent:
        // Reported through the same cut as the depth limit, with its own message. The node still
        // counts as a step, as every entry tried past the limit does, unless the depth limit cuts
        // it first.
        if (depth_left_ == 0) ++steps_word_;
        mark_cut();
        return false;
    no_depth:
        ++depth_left_;
        ++steps_word_;
        mark_cut();
        return false;
    }
    // What a keyword checks of the instance is read through these, which charge the reading to the
    // call (see kTextBytesPerStep); a budget a reading overruns cuts the walk as the step limit does,
    // at the next node entered and in the call's answer. A text, or the part of it a check reads:
    std::string_view read(std::string_view text) noexcept {
        charge_text(text.size());
        return text;
    }
    const std::string& read(const std::string& text) noexcept {
        charge_text(text.size());
        return text;
    }
    // A number's digits, as its text holds them.
    std::string_view read_digits(const Value& number) noexcept { return read(number.number_text()); }
    // What comparing values read (const, enum: value::ComparisonWork's weight, in text bytes), charged
    // as a text of that many bytes is: a comparison reads the instance as other keywords read a text.
    void charge_compared(std::uint64_t weight) noexcept { charge_text(weight); }
    // The most a comparison may weigh before its charge spends the call's budget: the free reading
    // below kChargedTextBytes, or kTextBytesPerStep for each step left.
    std::uint64_t comparable_weight() noexcept {
        if (cut()) return kChargedTextBytes - 1;
        const std::uint64_t left = steps_left_uncut();
        if (left >= (UINT64_MAX - kTextBytesPerStep) / kTextBytesPerStep) return UINT64_MAX;
        return std::max<std::uint64_t>(kChargedTextBytes - 1, left * kTextBytesPerStep + kTextBytesPerStep - 1);
    }
    // A pattern's search of a text is read through `read_match` (keywords/read_match.hpp), which
    // gives the engine what the call has left and charges what it measured with these:
    // the steps left, where `cut()` has just answered false (which leaves the word's sign bit set);
    std::uint64_t steps_left_uncut() const noexcept { return steps_word_ & ~kStepsSign; }
    // one more check, as matching a property name against a pattern is (a step taken here past the
    // limit leaves the word's sign bit clear, as `enter` finds it);
    void count_check() noexcept { --steps_word_; }
    // what an engine measured it did on a text beyond reading it, in steps.
    void charge_engine_work(std::uint64_t steps) noexcept {
        if (steps != 0) [[unlikely]]
            charge_steps(steps);
    }
    // The last kKeptSearches searches of the call that cost more than their reading, kept with their
    // answers: a search made again (unevaluatedProperties' walk over the names patternProperties
    // matched, see read_match_again) is answered without a second search or a second charge.
    static constexpr std::size_t kKeptSearches = 8;
    std::optional<bool> recall_search(const void* pattern, std::string_view text) const noexcept {
        if (kept_searches_ == 0) [[likely]]
            return std::nullopt;
        return recalled_search(pattern, text);
    }
    void keep_search(const void* pattern, std::string_view text, bool matched);
    // What a tracer did on the events of the call beyond taking them, in steps (Tracer::charge).
    void charge_tracer_work(std::uint64_t steps) noexcept { charge_steps(steps); }
    // Whether a limit has cut the call, or the charges so far spent its budget, which then cuts it: a
    // keyword that reads on in a loop asks before each read and stops there.
    bool cut() noexcept {
        if (static_cast<std::int64_t>(steps_word_) >= 0) mark_cut();
        return depth_exceeded_;
    }
    void leave() noexcept { ++depth_left_; }
    // Enters `levels` schema nodes at once, as that many `enter` calls in a row would, when all of
    // them succeed; otherwise changes nothing and answers false, so that the caller enters them one
    // by one and a limit cuts at the node where it always does. (`levels` is at least one: past the
    // step limit no budget is left, so it always answers false there.)
    bool enter_levels(std::uint32_t levels) noexcept {
        // The sign bit stays set exactly when that many steps are left.
        const std::uint64_t steps = steps_word_ - levels;
        if (levels > depth_left_ || static_cast<std::int64_t>(steps) >= 0) return false;
        steps_word_ = steps;
        depth_left_ -= levels;
        return true;
    }
    void leave_levels(std::uint32_t levels) noexcept { depth_left_ += levels; }
    // Accounts for a walk known to fail that would enter `steps` schema nodes nesting `depth` deep, when
    // it stays within both limits: then the walk changes nothing else and the caller may answer at once.
    // Otherwise nothing is counted and the caller walks, so that the limits cut where they always do.
    bool skip_failing_walk(std::uint32_t steps, std::uint32_t depth) noexcept {
        const std::uint64_t left = steps_word_ - steps;
        if (depth > depth_left_ || static_cast<std::int64_t>(left) >= 0) return false;
        steps_word_ = left;
        return true;
    }
    std::uint32_t depth() const noexcept { return max_depth_ - depth_left_; }
    std::uint32_t max_depth() const noexcept { return max_depth_; }
    bool depth_exceeded() const noexcept { return depth_exceeded_; }
    // A pattern's match stopped at the engine's match limit leaves the call's answer open, as the two
    // limits do.
    void cut_by_match_limit() noexcept {
        match_limit_reached_ = true;
        mark_cut();
    }
    // Whether such a match cuts the call (is_valid and trace, whose answer it leaves open), or is
    // named in an error of its own (validate, iter_errors and evaluate, which report every failure).
    bool cuts_stopped_searches() const noexcept { return cuts_stopped_searches_; }
    void name_stopped_searches() noexcept { cuts_stopped_searches_ = false; }
    bool match_limit_reached() const noexcept { return match_limit_reached_; }
    bool steps_exceeded() const noexcept { return steps_left() < 0; }
    std::uint64_t max_steps() const noexcept { return max_steps_; }
    // Schema nodes (and evaluated collections) entered so far in this call.
    std::uint64_t steps() const noexcept {
        return counted_limit(max_steps_) - static_cast<std::uint64_t>(steps_left());
    }

    // Per-run cache of the `regex` format: pattern text to validity.
    std::unordered_map<std::string, bool>& regex_cache() { return rare().regex_cache; }

private:
    friend class TraceContext;
    // One entry of the validity memo's open-addressing table; an empty slot has no content.
    struct MemoSlot {
        const void* content;
        const Value* instance;
        bool valid;
    };
    // What only some calls use: cycle entries beyond the inline ones, the memos, the regex cache.
    struct Rare {
        std::vector<CycleEntry> cycle_spill;
        std::vector<MemoSlot> memo;
        std::size_t memo_used = 0;
        std::unordered_map<std::string, bool> regex_cache;
        std::unique_ptr<EvaluatedMemo> evaluated_memo;
        struct KeptSearch {
            const void* pattern = nullptr;
            std::string text;
            bool matched = false;
        };
        // Made by the first search kept: most calls that need the rare part keep none.
        std::unique_ptr<std::array<KeptSearch, kKeptSearches>> kept;
    };
    // Out of line, so that a context that never needed its rare part costs one test to destroy.
    struct RareDeleter {
        void operator()(Rare* rare) const noexcept;
    };
    Rare& rare() {
        if (!rare_) make_rare();
        return *rare_;
    }
    // Sets the cut, and mutes the tracer that watches it. Out of line: the paths that cut are cold, and
    // kept small where they are inlined.
    [[gnu::cold, gnu::noinline]] void mark_cut() noexcept;
    // Counts reading a text of `bytes` as steps, from kChargedTextBytes on.
    void charge_text(std::uint64_t bytes) noexcept {
        if (bytes >= kChargedTextBytes) [[unlikely]]
            charge_steps(bytes / kTextBytesPerStep);
    }
    void charge_steps(std::uint64_t steps) noexcept;
    std::optional<bool> recalled_search(const void* pattern, std::string_view text) const noexcept;
    void make_rare();
    std::size_t memo_index(const void* content, const Value* instance) const noexcept;

    // The bottom of the stack of targets in progress lives in the context itself, so that most
    // calls never allocate for it; deeper entries spill into the rare part.
    static constexpr std::size_t kInlineCycleEntries = 16;
    // The step word: kStepsSign plus the steps left, which go below zero by the entries tried past
    // the limit (they count as steps too).
    static constexpr std::uint64_t kStepsSign = std::uint64_t{1} << 63;
    std::int64_t steps_left() const noexcept { return static_cast<std::int64_t>(steps_word_ - kStepsSign); }
    // The step limit as counted: limits no walk reaches in a lifetime count as this one.
    static constexpr std::uint64_t counted_limit(std::uint64_t max_steps) noexcept {
        return std::min(max_steps, std::uint64_t{1} << 62);
    }

    // What every node entry reads comes first, in one cache line with the object's start.
    // The budgets left: a limit cuts the entry that finds its budget at zero.
    std::uint64_t steps_word_;
    std::uint32_t depth_left_;
    bool depth_exceeded_ = false;
    bool match_limit_reached_ = false;
    bool cuts_stopped_searches_ = true;
    // A trace's context, whose cut mutes its tracer (see TraceContext::mute_on_cut): a flag beside the
    // others rather than the tracer itself, which every is_valid would store.
    bool mutes_tracer_ = false;
    std::uint32_t evaluated_walks_ = 0;
    std::uint64_t path_cuts_ = 0;
    std::size_t kept_searches_ = 0;
    std::uint64_t max_steps_;
    std::uint32_t max_depth_;
    std::size_t cycle_size_ = 0;
    std::unique_ptr<Rare, RareDeleter> rare_;
    CycleEntry cycle_inline_[kInlineCycleEntries];
};

inline void Tracer::charge(std::uint64_t steps) noexcept {
    if (budget_ != nullptr && steps != 0) budget_->charge_tracer_work(steps);
}

inline void Tracer::charge_compared(std::uint64_t weight) noexcept {
    if (budget_ != nullptr) budget_->charge_compared(weight);
}

inline std::uint64_t Tracer::comparable_weight() noexcept {
    return budget_ != nullptr ? budget_->comparable_weight() : UINT64_MAX;
}

// Scoped entry into one more level of nesting.
class DepthGuard {
public:
    explicit DepthGuard(ValidationContext& ctx) noexcept : ctx_(ctx), entered_(ctx.enter()) {}
    ~DepthGuard() {
        if (entered_) ctx_.leave();
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    explicit operator bool() const noexcept { return entered_; }

private:
    ValidationContext& ctx_;
    bool entered_;
};

// Per-call state of trace: besides the validation parts, the reference prefix used while
// tracing inside a reference target (see the reference validators).
// Prefix + keyword Locations joined for trace events inside reference targets, kept for the life
// of a compiled validator so that tracing allocates each joined text once, not once per event.
// Shared by the threads that trace with the same validator.
class JoinedLocationCache {
public:
    Location join(const Location& prefix, const Location& keyword);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Inner = std::unordered_map<std::string, Location, TextHash, std::equal_to<>>;
    std::shared_mutex mutex_;
    std::unordered_map<std::string, Inner, TextHash, std::equal_to<>> joined_;
};

class TraceContext : public ValidationContext {
public:
    explicit TraceContext(std::uint32_t max_depth = kDefaultMaxDepth, JoinedLocationCache* joined = nullptr,
                          std::uint64_t max_steps = kDefaultMaxSteps)
        : ValidationContext(max_depth, max_steps), joined_(joined) {}
    ~TraceContext() {
        if (traced_inline_used_ == kInTable) release_table();
    }

    // The tracer this call's cut mutes (see Tracer::watch).
    void mute_on_cut(Tracer* tracer) noexcept {
        muted_on_cut_ = tracer;
        mutes_tracer_ = true;
    }
    Tracer* muted_on_cut() const noexcept { return muted_on_cut_; }

    // Reference targets this call has already traced at an instance value, under a reference prefix
    // (the prefix's text, null for none): their validity. Schemas whose references fan out (allOf or
    // anyOf of references to one target, nested) reach the same target at the same value twice as
    // often per level; traced once, the work stays proportionate to the schema and the value.
    // Inline for the few targets most traces keep; the table of a trace that keeps more is out of line.
    std::optional<bool> traced_before(const void* node, const Value* instance, const char* prefix) const {
        if (instance == name_slot_) instance = static_cast<const Value*>(name_key_);
        if (traced_inline_used_ == kInTable) return traced_in_table(node, instance, prefix);
        for (std::uint32_t i = 0; i < traced_inline_used_; ++i) {
            const TracedSlot& slot = traced_inline_[i];
            if (slot.node == node && slot.instance == instance && slot.prefix == prefix) return slot.valid;
        }
        return std::nullopt;
    }
    void keep_traced(const void* node, const Value* instance, const char* prefix, bool valid) {
        if (instance == name_slot_) instance = static_cast<const Value*>(name_key_);
        // A target is kept only after a walk that found it missing, and a walk of a target never keeps
        // the same one again (that would be a cycle, which is cut and so kept by no one).
        if (traced_inline_used_ < kInlineTraced) {
            traced_inline_[traced_inline_used_++] = TracedSlot{node, instance, prefix, 0, valid};
            return;
        }
        keep_in_table(node, instance, prefix, valid);
    }
    // propertyNames walks one value for every name in turn (`slot`): in the memo it stands for the
    // name it holds now, by an address of that name's own in the instance (`key`), so that a target
    // reached twice at one name is walked once, and never answers for another name. Answers the
    // slot and key before, which the walk puts back when it ends.
    struct NameAlias {
        const Value* slot;
        const void* key;
    };
    NameAlias alias_name(const Value* slot, const void* key) noexcept {
        const NameAlias before{name_slot_, name_key_};
        name_slot_ = slot;
        name_key_ = key;
        return before;
    }
    void restore_name_alias(NameAlias before) noexcept {
        name_slot_ = before.slot;
        name_key_ = before.key;
    }

    // The prefix cell: present only while a reference validator traces a target below the first
    // reference that needed a prefix.
    Location* prefix_cell() const noexcept { return prefix_cell_; }
    void set_prefix_cell(Location* cell) noexcept { prefix_cell_ = cell; }

    // `prefix` followed by `keyword`, from the validator's cache when the walk has one.
    Location join(const Location& prefix, const Location& keyword) const {
        return joined_ != nullptr ? joined_->join(prefix, keyword) : join_locations(prefix, keyword.view());
    }

private:
    struct TracedSlot {
        const void* node;
        const Value* instance;
        const char* prefix;
        std::uint32_t generation;  // in the table, the call that kept it; other slots are empty
        bool valid;
    };
    struct TracedTable;
    std::size_t traced_index(const void* node, const Value* instance, const char* prefix) const noexcept;
    std::optional<bool> traced_in_table(const void* node, const Value* instance, const char* prefix) const;
    void keep_in_table(const void* node, const Value* instance, const char* prefix, bool valid);
    void insert_in_table(TracedSlot slot);
    void release_table() noexcept;

    // Most traces keep few targets: the first ones live in the context itself, so that a trace
    // allocates nothing for them; beyond, all of them move to a hash table.
    static constexpr std::size_t kInlineTraced = 16;
    // traced_inline_used_ once the table is taken: only then are traced_ and traced_used_ set, so that
    // a call that keeps nothing initialises one word for the memo.
    static constexpr std::uint32_t kInTable = ~std::uint32_t{0};

    Location* prefix_cell_ = nullptr;
    Tracer* muted_on_cut_ = nullptr;
    JoinedLocationCache* joined_;
    const Value* name_slot_ = nullptr;
    const void* name_key_ = nullptr;
    std::uint32_t traced_inline_used_ = 0;
    std::size_t traced_used_;
    // Taken when the inline slots are full: the thread's table, kept from call to call so that its
    // memory is reused (a new generation empties it), or one of this call's own while the thread's
    // is in use.
    TracedTable* traced_;
    TracedSlot traced_inline_[kInlineTraced];
};

// The memo's name for the reference prefix `prefix` (null for none): copies of one Location share it.
inline const char* trace_prefix_key(const Location& prefix) noexcept {
    return prefix.empty() ? nullptr : prefix.data();
}

// Per-call state of evaluate: the output arena, the current instance location and the
// evaluation-path memo.
class EvaluationContext : public ValidationContext {
public:
    using ValidationContext::ValidationContext;

    EvaluationOutput& output() noexcept { return output_; }
    const EvaluationOutput& output() const noexcept { return output_; }
    std::uint32_t push_node(EvaluationNode node) { return output_.push(std::move(node)); }

    const std::optional<Location>& current_instance_location() const noexcept { return current_; }
    std::optional<Location> swap_current_instance_location(std::optional<Location> loc) {
        std::swap(loc, current_);
        return loc;
    }

    // The finished evaluation path of a keyword under a chain, memoised after 4096 computations.
    Location evaluation_path_for(const RefChain& hop, const Location& keyword);
    std::uint32_t evaluation_path_computations() const noexcept { return counter_; }
    std::size_t evaluation_path_memo_size() const noexcept { return memo_ ? memo_->size() : 0; }

private:
    struct PathKey {
        std::uint64_t hop;
        const char* keyword;
        friend bool operator==(const PathKey&, const PathKey&) = default;
    };
    struct HopKey {
        std::uint64_t parent;
        const char* reference;
        friend bool operator==(const HopKey&, const HopKey&) = default;
    };
    struct PairHash {
        template <class K>
        std::size_t operator()(const K& k) const noexcept;
    };
    std::uint64_t hop_identity(const RefChain& hop);

    EvaluationOutput output_;
    std::optional<Location> current_;
    std::uint32_t counter_ = 0;
    std::unique_ptr<std::unordered_map<PathKey, Location, PairHash>> memo_;
    std::unique_ptr<std::unordered_map<HopKey, std::uint64_t, PairHash>> hops_;
};

// The evaluation path of a keyword for output: joined under a chain, else the keyword itself.
inline Location evaluation_path_for(EvaluationContext& ctx, const RefChain* hop, const Location& keyword) {
    return hop != nullptr ? ctx.evaluation_path_for(*hop, keyword) : keyword;
}

// What an is_valid call costs when a check of the instance's kind alone makes it fail: the schema nodes
// it enters and how deep they nest below the caller; no steps where the kind does not decide.
struct KindRejection {
    std::uint16_t steps = 0;
    std::uint8_t depth = 0;
};

// The rejection of a node that enters itself and then walks `inner`; none when it would not fit.
inline KindRejection nested_rejection(KindRejection inner) noexcept {
    if (inner.steps == 0 || inner.steps == UINT16_MAX || inner.depth == UINT8_MAX) return {};
    return {static_cast<std::uint16_t>(inner.steps + 1), static_cast<std::uint8_t>(inner.depth + 1)};
}

// Walks that fail one after another at the same depth: all or none of them decided by the kind.
inline KindRejection sequence_rejection(KindRejection a, KindRejection b) noexcept {
    if (a.steps == 0 || b.steps == 0 || a.steps + b.steps >= UINT16_MAX) return {};
    return {static_cast<std::uint16_t>(a.steps + b.steps), std::max(a.depth, b.depth)};
}

// How the `trace` of a keyword that hands the instance over to one node (see forwarded_node) goes, when
// it is nothing but that node's trace followed by `count` events at fixed Locations, each with the
// node's outcome. `unprefixed_only`: so only while no reference prefix applies (see TraceContext).
struct ForwardedTrace {
    bool plain = false;
    bool unprefixed_only = false;
    std::uint8_t count = 0;
    const Location* events[2] = {};
};

struct RefTarget {
    const Location* location;
    const AbsoluteLocation* absolute;  // null when the target has none
};

// Where a keyword's trace applies its subschemas, for the analysis of a compiled schema that finds
// the nodes one trace may reach twice at one value (see mark_trace_fan_out): to the instance itself
// (applicators, a reference's target), or to a member or an item of it.
class SubschemaVisitor {
public:
    virtual ~SubschemaVisitor() = default;
    virtual void at_instance(const SchemaNode& node) = 0;
    virtual void at_member(std::string_view name, const SchemaNode& node) = 0;
    // The members the schema's own `properties` does not declare (additionalProperties).
    virtual void at_undeclared_members(const SchemaNode& node) = 0;
    // Any member (patternProperties, unevaluatedProperties).
    virtual void at_any_member(const SchemaNode& node) = 0;
    virtual void at_item(std::uint64_t index, const SchemaNode& node) = 0;
    // Any item (items from some index on, additionalItems, contains, unevaluatedItems).
    virtual void at_any_item(const SchemaNode& node) = 0;
    // Values that are not parts of the instance (propertyNames' names): each a place of its own,
    // which the trace memo keeps by the name it stands for.
    virtual void at_other_value(const SchemaNode& node) = 0;
};

class KeywordValidator {
public:
    virtual ~KeywordValidator() = default;

    virtual void iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                             ValidationContext& ctx, ErrorSink& sink) const;
    virtual bool is_valid(const Value& instance, ValidationContext& ctx) const = 0;
    virtual std::optional<ValidationError> validate(const Value& instance, const LazyLocation& instance_path,
                                                    const RefChain* chain, ValidationContext& ctx) const = 0;
    virtual EvaluationResult evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                         const Location& instance_location, const RefChain* chain,
                                         EvaluationContext& ctx) const;
    virtual EvaluationResult evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                                      EvaluationContext& ctx) const;
    virtual std::optional<RefTarget> ref_target() const { return std::nullopt; }
    // Asked once, when the node holding this keyword is built: whether is_valid fails for every
    // instance of `kind` after a fixed walk, and what that walk costs (see KindRejection).
    virtual KindRejection kind_rejection(value::ValueKind) const { return {}; }
    // Asked once, when the node holding this keyword is built: the node whose `is_valid` this
    // keyword's `is_valid` is, with nothing else checked or counted (a reference to a target known at
    // compile time, a one-branch applicator); null for every other keyword.
    virtual const SchemaNode* forwarded_node() const { return nullptr; }
    // Asked once, when the node holding this keyword is built, of a keyword with a forwarded node.
    virtual ForwardedTrace forwarded_trace() const { return {}; }
    virtual const Location& location() const = 0;
    virtual bool applies_to(const Value&) const { return true; }
    virtual bool trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                       TraceContext& ctx) const = 0;
    // Asked once the compilation is complete: every subschema `trace` may apply, and where. A keyword
    // that traces no subschema reports none. One that has subschemas and says nothing of them (this
    // default) costs only time: the analysis marks every node of the build it did not meet, with
    // everything below, as reached twice (see mark_trace_fan_out).
    virtual void visit_subschemas(SubschemaVisitor&) const {}

    // For a keyword whose whole check is its instance's kind: the kinds it accepts, one bit per
    // ValueKind (see kind_bit); 0 for every other keyword. Nodes make such a check themselves,
    // with the one event `trace` would emit at `location()`, instead of calling the keyword.
    std::uint8_t accepted_kinds() const noexcept { return accepted_kinds_; }
    static constexpr std::uint8_t kind_bit(value::ValueKind kind) noexcept {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
    }

protected:
    void set_accepted_kinds(std::uint8_t kinds) noexcept { accepted_kinds_ = kinds; }

private:
    std::uint8_t accepted_kinds_ = 0;
};

using KeywordValidatorPtr = std::unique_ptr<KeywordValidator>;

// A node reached through a child: the child's evaluation node for the caller to push and link.
EvaluationNode evaluate_child_node(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path,
                                   const Location& instance_location, const RefChain* chain, EvaluationContext& ctx);
// Evaluation of an items-style keyword: one child per item.
EvaluationResult evaluate_array_items(const SchemaNode& item_node, const Value& instance,
                                      const LazyLocation& instance_path, const RefChain* chain,
                                      EvaluationContext& ctx);

// A child evaluation unit standing for one failed keyword inside a validator that checks several.
EvaluationNode build_failed_output_unit(const LazyLocation& instance_path, const RefChain* chain,
                                        const Location& keyword, const AbsoluteLocation& absolute,
                                        ErrorDescription description, EvaluationContext& ctx);

}  // namespace deririrore::core
