#pragma once
// `pattern`: a string must contain a match of an ECMA-262 regular expression (an unanchored
// search). Four pattern shapes are matched without an engine, and a repeated class by the scan
// the engine holds for it, called directly; every other pattern runs on the engine the options
// select, compiled once per compilation through the shared pattern cache.
// A failure of the engine while matching makes the string invalid and is reported as an error of
// its own kind; it never lets the string pass.
#include <optional>
#include <string>
#include <string_view>

#include "deririrore/core/keyword.hpp"
#include "deririrore/keywords/compile.hpp"
#include "deririrore/keywords/read_match.hpp"
#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/matcher.hpp"

namespace deririrore::keywords {

using PatternForm = regex::PatternMatcher::Form;

// One class per form so that matching is a direct call.
template <PatternForm F>
class PatternValidator final : public core::KeywordValidator {
public:
    PatternValidator(std::string pattern, regex::PatternMatcher matcher, Location location)
        : pattern_(std::move(pattern)), matcher_(std::move(matcher)), location_(std::move(location)) {}

    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        if (!instance.is_string()) return true;
        return check(instance.as_string(), ctx).matched();
    }
    std::optional<ValidationError> validate(const Value& instance, const core::LazyLocation& instance_path,
                                            const core::RefChain* chain, core::ValidationContext& ctx) const override;
    const Location& location() const override { return location_; }
    bool applies_to(const Value& instance) const override { return instance.is_string(); }
    bool trace(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
               core::TraceContext& ctx) const override;

    // The pattern as written in the schema.
    const std::string& pattern() const noexcept { return pattern_; }
    regex::BacktrackingMatch match(std::string_view text) const;
    // The same as a check of the call: the text's reading and the engine's work are charged to it,
    // and a search stopped at a limit cuts it short (see read_match).
    regex::BacktrackingMatch check(const std::string& text, core::ValidationContext& ctx) const {
        ctx.read(text);
        if constexpr (F == PatternForm::Automaton) {
            return read_match(*matcher_.automaton(), text, ctx);
        } else if constexpr (F == PatternForm::Backtracking) {
            return read_match(*matcher_.backtracking(), text, ctx);
        } else {
            return match(text);
        }
    }

private:
    std::string pattern_;
    regex::PatternMatcher matcher_;
    Location location_;
};

using PrefixPatternValidator = PatternValidator<PatternForm::Prefix>;
using ExactPatternValidator = PatternValidator<PatternForm::Exact>;
using AlternativesPatternValidator = PatternValidator<PatternForm::Alternatives>;
using NoWhitespacePatternValidator = PatternValidator<PatternForm::NoWhitespace>;
using AutomatonPatternValidator = PatternValidator<PatternForm::Automaton>;
using BacktrackingPatternValidator = PatternValidator<PatternForm::Backtracking>;
using ClassRunPatternValidator = PatternValidator<PatternForm::ClassRun>;

// The error of a string that did not match, by outcome: Pattern when not matched,
// PatternEngineError when the engine stopped at a limit, PatternEvaluationFailed when it failed
// otherwise. None for a match.
std::optional<ValidationError> pattern_match_error(const regex::BacktrackingMatch& outcome, std::string_view pattern,
                                                   const Value& instance, const core::LazyLocation& instance_path,
                                                   const Location& location, const core::RefChain* chain);

}  // namespace deririrore::keywords
