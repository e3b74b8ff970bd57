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

// A search given what the call has left and charged what the engine measured: a long text's, and a
// short one's that needs a budget (the machine's, the automaton's where its work is not known small),
// so that every search draws on the call's pool in proportion to its work and is cut only where the
// call cannot pay for it. A call already cut answers nothing more: its later texts (the
// other items of an array, say) are not searched, each of which could take the engine to its limit.
template <class Regex>
[[gnu::noinline]] regex::BacktrackingMatch search_within_call(const Regex& regex, std::string_view text,
                                                              core::ValidationContext& ctx) {
    if (ctx.cut()) return {regex::MatchOutcome::EngineError, regex::RegexErrorKind::BacktrackLimitExceeded};
    regex::EngineWork work{ctx.steps_remaining()};
    const regex::BacktrackingMatch m = regex.match(text, work);
    ctx.charge_engine_work(work.spent);
    if (m.outcome == regex::MatchOutcome::EngineError && ctx.cuts_stopped_searches()) ctx.cut_by_match_limit();
    return m;
}

// Whether the usual search may answer the text: a short text's, whose reading is not charged either,
// in a call not cut.
inline bool searched_as_usual(std::string_view text, const core::ValidationContext& ctx) noexcept {
    return text.size() < core::kChargedTextBytes && !ctx.depth_exceeded();
}

// The usual search, given no budget: the engine answers what needs none (a scan, the automaton where
// its work is known small) and stops at once where the search would need one.
template <class Regex>
[[gnu::always_inline]] inline regex::BacktrackingMatch unbudgeted_match(const Regex& regex, std::string_view text) {
    regex::EngineWork none{0};
    return regex.match(text, none);
}

// The text's reading is charged by the caller, as the keyword reads it (a property name is read
// once for every pattern it is matched against). `budgeted`: the regex's needs_budget, kept by the
// keyword.
template <class Regex>
[[gnu::always_inline]] inline regex::BacktrackingMatch read_match(const Regex& regex, std::string_view text,
                                                                  core::ValidationContext& ctx, bool budgeted) {
    if (budgeted || !searched_as_usual(text, ctx)) [[unlikely]]
        return search_within_call(regex, text, ctx);
    const regex::BacktrackingMatch m = unbudgeted_match(regex, text);
    if (m.outcome == regex::MatchOutcome::EngineError) [[unlikely]]
        return search_within_call(regex, text, ctx);
    return m;
}

}  // namespace deririrore::keywords
