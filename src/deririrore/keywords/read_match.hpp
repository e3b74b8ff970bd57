#pragma once
// A pattern's search of a text as keywords read it: the engine may spend what the call has left,
// what it measured is charged to the call, and a search it stopped at a limit cuts the call's
// answer short, which every keyword that counts the search then reports (`pattern`,
// `patternProperties`, the `additionalProperties` forms beside it, `propertyNames` through the
// keywords of its subschema), in is_valid and trace alike; validate, iter_errors and evaluate name
// such a search in an error of its own instead (see ValidationContext::cuts_stopped_searches).
#include <cstdint>
#include <string_view>

#include "deririrore/core/keyword.hpp"
#include "deririrore/regex/engine.hpp"

namespace deririrore::keywords {

// What the engine measured beyond the usual search, charged to the call, and a search it stopped,
// which cuts the call; an answer that cost more than its reading is kept for the same search again.
// Told by the engine (see regex::SearchCall): most searches have neither.
inline void settle_search(void* call, const void* pattern, std::string_view text, regex::BacktrackingMatch m,
                          std::uint64_t spent) {
    auto& ctx = *static_cast<core::ValidationContext*>(call);
    ctx.charge_engine_work(spent);
    if (m.outcome == regex::MatchOutcome::EngineError && ctx.cuts_stopped_searches()) ctx.cut_by_match_limit();
    if (m.outcome == regex::MatchOutcome::Matched || m.outcome == regex::MatchOutcome::NotMatched)
        ctx.keep_search(pattern, text, m.matched());
}

// The text's reading is charged by the caller, as the keyword reads it (a property name is read
// once for every pattern it is matched against). The engine is given what the call has left; it
// answers an ordinary text for its reading alone (see AutomatonRegex::match), and charges what it
// measured only where the text's search may cost more. A call already cut answers nothing more: its
// later texts (the other items of an array, say) are not searched, each of which could take the
// engine to its limit.
template <class Regex>
[[gnu::always_inline]] inline regex::BacktrackingMatch read_match(const Regex& regex, std::string_view text,
                                                                  core::ValidationContext& ctx) {
    if (ctx.cut()) [[unlikely]]
        return {regex::MatchOutcome::EngineError, regex::RegexErrorKind::BacktrackLimitExceeded};
    return regex.search(text, ctx.steps_left_uncut(), regex::SearchCall{&settle_search, &ctx});
}

// A search that may have been made already in this call: a member name, which unevaluatedProperties'
// walk searches again. The last few costly ones are answered as they were, at no second charge.
template <class Regex>
regex::BacktrackingMatch read_match_again(const Regex& regex, std::string_view text, core::ValidationContext& ctx) {
    if (const std::optional<bool> known = ctx.recall_search(regex.identity(), text))
        return {*known ? regex::MatchOutcome::Matched : regex::MatchOutcome::NotMatched};
    return read_match(regex, text, ctx);
}

}  // namespace deririrore::keywords
