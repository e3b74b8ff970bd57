#pragma once
// A pattern's search of a text as keywords read it: the engine may spend what the call has left,
// what it measured is charged to the call, and a search it stopped at a limit cuts the call's
// answer short, which every keyword that counts the search then reports (`pattern`,
// `patternProperties`, the `additionalProperties` forms beside it, `propertyNames` through the
// keywords of its subschema), in is_valid and trace alike; validate, iter_errors and evaluate name
// such a search in an error of its own instead (see ValidationContext::cuts_stopped_searches).
#include <string_view>

#include "deririrore/core/keyword.hpp"
#include "deririrore/regex/engine.hpp"

namespace deririrore::keywords {

// A long text's search, which the engine may measure: given what the call has left, and charged
// what it measured.
template <class Regex>
[[gnu::noinline]] regex::BacktrackingMatch budgeted_match(const Regex& regex, std::string_view text,
                                                          core::ValidationContext& ctx) {
    regex::EngineWork work{ctx.steps_remaining()};
    const regex::BacktrackingMatch m = regex.match(text, work);
    ctx.charge_engine_work(work.spent);
    return m;
}

// The text's reading is charged by the caller, as the keyword reads it (a property name is read
// once for every pattern it is matched against). A short text, whose reading is not charged either,
// is first searched within the engine's own bound (kUncountedEngineSteps), so that the usual check
// passes no budget.
template <class Regex>
regex::BacktrackingMatch read_match(const Regex& regex, std::string_view text, core::ValidationContext& ctx) {
    // A call already cut answers nothing more: its later texts (the other items of an array, say) are
    // not searched, each of which could take the engine to its own limit.
    if (ctx.cut()) [[unlikely]]
        return {regex::MatchOutcome::EngineError, regex::RegexErrorKind::BacktrackLimitExceeded};
    const bool short_text = text.size() < core::kChargedTextBytes;
    regex::BacktrackingMatch m = short_text ? regex.match(text) : budgeted_match(regex, text, ctx);
    if (m.outcome == regex::MatchOutcome::EngineError) [[unlikely]] {
        // A short text that the engine's own bound stopped is searched again within what the call
        // has left: it is cut only where the call cannot pay for its search, as a long text is.
        if (short_text) m = budgeted_match(regex, text, ctx);
        if (m.outcome == regex::MatchOutcome::EngineError && ctx.cuts_stopped_searches()) ctx.cut_by_match_limit();
    }
    return m;
}

}  // namespace deririrore::keywords
