#pragma once
// The two pattern engines. The automaton engine runs every translatable pattern without
// look-around or back-references in linear time. The backtracking engine runs the same patterns
// the same way, and the ones with look-around or back-references under a match limit and a depth
// limit, so a hostile pattern ends with an engine error instead of a hang.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "deririrore/value/result.hpp"

namespace deririrore::regex {

namespace detail {
struct Analysis;
struct AutomatonShape;
class ClassRun;
}

inline constexpr uint64_t kDefaultBacktrackLimit = 1000000;
// Positions of the automaton's measured work that count as one step of a call's budget, as a
// search reads about one position per byte and a call counts one step per 32 bytes read.
inline constexpr uint64_t kPositionsPerStep = 32;
// The steps a search may spend where no call gives it a budget (a pattern matched while a schema is
// compiled or analysed): some tens of milliseconds of the automaton's work.
inline constexpr uint64_t kUncountedEngineSteps = (uint64_t{1} << 21) / kPositionsPerStep;

// The automaton's work on a text beyond what its static bound lets run unmeasured, in a call's
// steps: what the call has left for it, and what the search measured (also where it cut the text).
struct EngineWork {
    uint64_t allowed = kUncountedEngineSteps;
    uint64_t spent = 0;
    bool pays = true;  // see SearchCall::pays
};

enum class RegexErrorKind : unsigned char {
    Parse,                   // the pattern could not be read
    Compile,                 // the engine refused the pattern
    TooLarge,                // a valid pattern that neither engine takes within its size limits
    BacktrackLimitExceeded,  // run time: the match limit was reached
    StackLimitExceeded,      // run time: the depth, heap or machine-stack limit was reached
    EvaluationFailed,        // run time: any other failure inside the engine
};

// An engine failure. Run-time failures carry no text of their own, so making one allocates nothing.
class RegexError {
public:
    RegexError() = default;
    explicit RegexError(RegexErrorKind kind) : kind_(kind) {}
    RegexError(RegexErrorKind kind, uint32_t position, std::string detail)
        : kind_(kind), position_(position), detail_(std::move(detail)) {}

    RegexErrorKind kind() const noexcept { return kind_; }
    uint32_t position() const noexcept { return position_; }
    const std::string& detail() const noexcept { return detail_; }

    // The displayed text: "Parsing error at position {}: {}", "Error compiling regex: {}" (also for
    // TooLarge) or "Error executing regex: " followed by the run-time failure.
    std::string message() const;

private:
    RegexErrorKind kind_ = RegexErrorKind::EvaluationFailed;
    uint32_t position_ = 0;
    std::string detail_;
};

// "Regex engine failed to evaluate pattern '{}'" for the pattern text as written in the schema.
std::string pattern_evaluation_failed_message(std::string_view pattern);

struct AutomatonLimits {
    std::optional<uint64_t> size_limit;
    std::optional<uint64_t> dfa_size_limit;
};

struct BacktrackingLimits {
    std::optional<uint64_t> backtrack_limit;  // absent: kDefaultBacktrackLimit
    std::optional<uint64_t> size_limit;
    std::optional<uint64_t> dfa_size_limit;
};

// The engine choice of the validation options, with its limits.
struct PatternOptions {
    enum class Engine : unsigned char { Backtracking, Automaton };
    Engine engine = Engine::Backtracking;
    std::optional<uint64_t> backtrack_limit;  // backtracking form only
    std::optional<uint64_t> size_limit;
    std::optional<uint64_t> dfa_size_limit;

    static PatternOptions backtracking(std::optional<uint64_t> backtrack_limit = {},
                                       std::optional<uint64_t> size_limit = {},
                                       std::optional<uint64_t> dfa_size_limit = {}) {
        return PatternOptions{Engine::Backtracking, backtrack_limit, size_limit, dfa_size_limit};
    }
    static PatternOptions automaton(std::optional<uint64_t> size_limit = {},
                                    std::optional<uint64_t> dfa_size_limit = {}) {
        return PatternOptions{Engine::Automaton, std::nullopt, size_limit, dfa_size_limit};
    }
    // Each engine reads only its own form; under the other form all its limits are absent.
    AutomatonLimits automaton_limits() const {
        if (engine != Engine::Automaton) return {};
        return AutomatonLimits{size_limit, dfa_size_limit};
    }
    BacktrackingLimits backtracking_limits() const {
        if (engine != Engine::Backtracking) return {};
        return BacktrackingLimits{backtrack_limit, size_limit, dfa_size_limit};
    }
};

enum class MatchOutcome : unsigned char { Matched, NotMatched, EngineError, EvaluationFailed };

struct BacktrackingMatch {
    MatchOutcome outcome = MatchOutcome::NotMatched;
    RegexErrorKind error = RegexErrorKind::EvaluationFailed;  // for EngineError

    bool matched() const noexcept { return outcome == MatchOutcome::Matched; }
};

// The call a search belongs to, told of a search that measured work beyond the usual search (`spent`
// steps, see EngineWork) or that an engine stopped: `settle(call, pattern, text, answer, spent)`, with
// `pattern` the searched regex's identity(). Most searches are neither and tell nothing, so that
// their answer alone comes back.
// A search with no call's pool behind it (a pattern matched while a schema is compiled or analysed)
// `pays` nothing toward an automaton its pattern's calls buy together.
struct SearchCall {
    void (*settle)(void* call, const void* pattern, std::string_view text, BacktrackingMatch answer, uint64_t spent);
    void* call;
    bool pays = true;
};

class AutomatonRegex {
public:
    ~AutomatonRegex();
    AutomatonRegex(const AutomatonRegex&) = delete;
    AutomatonRegex& operator=(const AutomatonRegex&) = delete;

    // Unanchored search; stops at the earliest match. A pattern too large for the automaton, or
    // one it may take seconds to match, runs on the backtracking machine under the default match
    // limit, where the search can end with an engine error or a failed evaluation; a text on which
    // the automaton's states would grow beyond the work allowed ends with the match limit's error.
    BacktrackingMatch match(std::string_view text) const;
    // The same within `work.allowed` steps of the engines' measured work, adding what they measured
    // to `work.spent`: the positions of the states the automaton builds, one per kPositionsPerStep,
    // where its static bound is more than `work` has left; the machine's runs after its first, whose
    // limit grows with the text and where an ordinary search ends uncharged.
    BacktrackingMatch match(std::string_view text, EngineWork& work) const;
    // The same within `allowed` steps, telling `call` what it measured.
    BacktrackingMatch search(std::string_view text, uint64_t allowed, SearchCall call) const;
    // What a search tells its call the pattern as: its program, which tells its searches as itself.
    const void* identity() const noexcept { return impl_.get(); }
    // Every outcome but a match counts as not matching.
    bool is_match(std::string_view text) const { return match(text).matched(); }
    // The scan the pattern is when it repeats one class, which `match` runs; null otherwise.
    const detail::ClassRun* class_run() const noexcept;

    struct Impl;

private:
    friend struct EngineAccess;
    explicit AutomatonRegex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class BacktrackingRegex {
public:
    ~BacktrackingRegex();
    BacktrackingRegex(const BacktrackingRegex&) = delete;
    BacktrackingRegex& operator=(const BacktrackingRegex&) = delete;

    // Unanchored search with the four outcomes of the backtracking engine.
    BacktrackingMatch match(std::string_view text) const;
    // The same within the work allowed (see AutomatonRegex::match).
    BacktrackingMatch match(std::string_view text, EngineWork& work) const;
    BacktrackingMatch search(std::string_view text, uint64_t allowed, SearchCall call) const;
    const void* identity() const noexcept { return impl_.get(); }

    // The same as a result: true, false, or the engine's error (EvaluationFailed for a caught
    // failure).
    Result<bool, RegexError> is_match(std::string_view text) const;

    // Whether matching runs on the backtracking machine (look-around, back-references, or a
    // pattern too large for the automaton), where the limits apply.
    bool backtracks() const noexcept;
    // The scan the pattern is when it repeats one class, which `match` runs; null otherwise.
    const detail::ClassRun* class_run() const noexcept;

    struct Impl;

private:
    friend struct EngineAccess;
    explicit BacktrackingRegex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

inline BacktrackingMatch backtracking_is_match(const BacktrackingRegex& regex, std::string_view text) {
    return regex.match(text);
}

// Both take the ECMA-262 pattern as written in the schema: translation happens inside, from the
// one parse of the pattern. A pattern that repeats one class is a scan and reaches no engine.
// Otherwise the automaton is tried first (except for look-around and back-references), and the
// backtracking machine takes what is too large for it: for build_automaton_regex, what exceeds
// the automaton's size limits; for build_backtracking_regex, also what the automaton would take
// long to compile (the automaton then gets it back up to its size limits when the machine
// cannot take it either). A pattern whose copies of a repeated part split a text in many ways, on
// which the automaton may take seconds, goes to both: the machine answers first, within its first
// run's limit, and the automaton (compiled on that first need where it is large) answers in its place
// where that run stops and its work on the text stays within what the call has left. An
// untranslatable pattern is a Parse error; an engine refusal a Compile error; a pattern whose
// expansion exceeds both engines' size limits a TooLarge error, found from the syntax tree before any
// copy of a repeated part is made.
Result<std::shared_ptr<const AutomatonRegex>, RegexError> build_automaton_regex(std::string_view pattern,
                                                                               const AutomatonLimits& limits = {});
Result<std::shared_ptr<const BacktrackingRegex>, RegexError> build_backtracking_regex(
    std::string_view pattern, const BacktrackingLimits& limits = {});

namespace detail {
Result<std::shared_ptr<const AutomatonRegex>, RegexError> build_automaton_regex(const Analysis& analysis,
                                                                               const AutomatonLimits& limits);
Result<std::shared_ptr<const BacktrackingRegex>, RegexError> build_backtracking_regex(const Analysis& analysis,
                                                                                     const BacktrackingLimits& limits);
// Why an analysis that cannot go to an engine is refused: Parse for an untranslatable pattern,
// TooLarge for a count beyond what the engines count, Compile otherwise.
RegexError refusal_of(const Analysis& analysis);
// The engine text for one engine, or a Compile error. Exposed for tests and tools. For the automaton,
// `shape` (when given) receives what the text means, part by part.
Result<std::string, RegexError> engine_text(const Analysis& analysis, bool backtracking_machine,
                                            AutomatonShape* shape = nullptr);
// The shape of a pattern that matches every text the given one matches, for the automaton's gauge:
// the pattern itself where the automaton takes it, else with its look-arounds read as nothing and its
// back-references as any text (`loosened` says whether it had any). False where the pattern cannot be
// written so.
bool looser_shape(const Analysis& analysis, AutomatonShape& shape, bool& loosened);
// How many automata the process has compiled on a text's first need (see build_backtracking_regex).
// Exposed for tests.
uint64_t automata_made_on_first_need();
}  // namespace detail

}  // namespace deririrore::regex
