/*
 * Implements the `pattern` keyword. compile_pattern requires a string value, builds a
 * PatternMatcher through the compilation's regex cache, and picks the PatternValidator
 * specialization that fits the matcher's form. Each form's match returns a BacktrackingMatch. The
 * literal and class forms compare the text directly and can only match or not, while the automaton
 * and backtracking forms pass on their engine's answer. validate runs check and hands its answer
 * to pattern_match_error, which yields no error, a Pattern error, an engine error or an evaluation
 * failure; trace emits only whether the text matched. Every form is instantiated explicitly here,
 * because the template's members are defined in this file.
 */
#include "deririrore/keywords/pattern.hpp"

#include "deririrore/core/internal_error.hpp"
#include "deririrore/keywords/regex_cache.hpp"
#include "deririrore/regex/fast_pattern.hpp"

namespace deririrore::keywords {

namespace {

// The engine's text for a run-time failure, without the display's "Error executing regex: ".
std::string execution_failure_text(regex::RegexErrorKind kind) {
    // Only a leading prefix is removed, so a message that lacks it passes through unchanged.
    constexpr std::string_view prefix = "Error executing regex: ";
    std::string text = regex::RegexError(kind).message();
    if (std::string_view(text).starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

}  // namespace

std::optional<ValidationError> pattern_match_error(const regex::BacktrackingMatch& outcome, std::string_view pattern,
                                                   const Value& instance, const core::LazyLocation& instance_path,
                                                   const Location& location, const core::RefChain* chain) {
    // Matched gives no error and NotMatched gives a Pattern error naming the pattern. EngineError
    // gives an execute-stage error with the kind's bare text, and EvaluationFailed falls through
    // to the message built from the pattern.
    switch (outcome.outcome) {
        case regex::MatchOutcome::Matched:
            return std::nullopt;
        case regex::MatchOutcome::NotMatched:
            return ValidationError::make(core::kinds::Pattern{std::string(pattern)}, instance, instance_path, location,
                                         chain);
        case regex::MatchOutcome::EngineError:
            return ValidationError::make(
                core::kinds::PatternEngineError{core::kinds::PatternEngineError::Stage::Execute, 0,
                                                execution_failure_text(outcome.error)},
                instance, instance_path, location, chain);
        case regex::MatchOutcome::EvaluationFailed:
            break;
    }
    // Reached for EvaluationFailed, and for any outcome value outside the enumerators.
    return ValidationError::make(core::kinds::PatternEvaluationFailed{regex::pattern_evaluation_failed_message(pattern)},
                                 instance, instance_path, location, chain);
}

template <PatternForm F>
regex::BacktrackingMatch PatternValidator<F>::match(std::string_view text) const {
    using regex::MatchOutcome;
    // Wraps a yes/no answer so the direct forms share the engines' return type. These forms never
    // produce EngineError or EvaluationFailed.
    const auto answer = [](bool matched) {
        return regex::BacktrackingMatch{matched ? MatchOutcome::Matched : MatchOutcome::NotMatched};
    };
    // Because the form is a template argument, each instantiation compiles only its own branch and
    // reads only its form's matcher member. For Prefix with literal "ab", "abc" matches and "xab"
    // does not.
    if constexpr (F == PatternForm::Prefix) {
        return answer(text.starts_with(matcher_.fast()->literal));
    } else if constexpr (F == PatternForm::Exact) {
        return answer(text == matcher_.fast()->literal);
    } else if constexpr (F == PatternForm::Alternatives) {
        // The whole text must equal one alternative; with an empty list, nothing matches.
        for (const std::string& alternative : matcher_.fast()->alternatives) {
            if (text == alternative) return answer(true);
        }
        return answer(false);
    } else if constexpr (F == PatternForm::NoWhitespace) {
        // Matches any text, including the empty string, that contains no ECMAScript whitespace.
        return answer(!regex::contains_ecma_whitespace(text));
    } else if constexpr (F == PatternForm::ClassRun) {
        return answer(matcher_.class_run()->is_match(text));
    } else if constexpr (F == PatternForm::Automaton) {
        return matcher_.automaton()->match(text);
    } else {
        return matcher_.backtracking()->match(text);
    }
}

template <PatternForm F>
std::optional<ValidationError> PatternValidator<F>::validate(const Value& instance,
                                                             const core::LazyLocation& instance_path,
                                                             const core::RefChain* chain,
                                                             core::ValidationContext& ctx) const {
    // Non-strings are not constrained by this keyword and always pass.
    if (!instance.is_string()) return std::nullopt;
    return pattern_match_error(check(instance.as_string(), ctx), pattern_, instance, instance_path, location_, chain);
}

template <PatternForm F>
bool PatternValidator<F>::trace(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
                                core::TraceContext& ctx) const {
    if (!instance.is_string()) {
        tracer.emit(instance_path, location_, core::TraceOutcome::NotApplicable);
        return true;
    }
    // Only whether the outcome counts as matched is emitted. The kind of failure does not reach
    // the tracer.
    const regex::BacktrackingMatch outcome = check(instance.as_string(), ctx);
    const bool valid = outcome.matched();
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

// There is one instantiation for each form that compile_pattern can create. A form missing here
// would leave its validator unlinked.
template class PatternValidator<PatternForm::Prefix>;
template class PatternValidator<PatternForm::Exact>;
template class PatternValidator<PatternForm::Alternatives>;
template class PatternValidator<PatternForm::NoWhitespace>;
template class PatternValidator<PatternForm::Automaton>;
template class PatternValidator<PatternForm::Backtracking>;
template class PatternValidator<PatternForm::ClassRun>;

// The second argument is unused; only the keyword's own value is read.
KeywordCompileResult compile_pattern(const CompileContext& ctx, const Value&, const Value& value) {
    Location location = ctx.keyword_location("pattern");
    if (!value.is_string()) {
        return make_unexpected(
            ValidationError::compile_error(core::type_kind_single(value::JsonType::String), value, location));
    }
    const std::string& pattern = value.as_string();
    // The options and the cache come from the compilation. A refusal becomes a compile error at
    // pattern's location, with the value as written.
    auto matcher = regex::PatternMatcher::build(compilation_regex_cache(ctx), pattern,
                                                regex_pattern_options(ctx.config().pattern_options()));
    if (!matcher) {
        return make_unexpected(ValidationError::compile_error(pattern_refusal_kind(matcher.error()), value, location));
    }
    // A template lambda lets each switch case name its form. It moves the matcher and the
    // location, so only one case may call it.
    const auto make = [&]<PatternForm F>() {
        return KeywordValidatorPtr(std::make_unique<PatternValidator<F>>(pattern, std::move(*matcher), std::move(location)));
    };
    switch (matcher->form()) {
        case PatternForm::Prefix: return make.operator()<PatternForm::Prefix>();
        case PatternForm::Exact: return make.operator()<PatternForm::Exact>();
        case PatternForm::Alternatives: return make.operator()<PatternForm::Alternatives>();
        case PatternForm::NoWhitespace: return make.operator()<PatternForm::NoWhitespace>();
        case PatternForm::Automaton: return make.operator()<PatternForm::Automaton>();
        case PatternForm::Backtracking: return make.operator()<PatternForm::Backtracking>();
        case PatternForm::ClassRun:
            return make.operator()<PatternForm::ClassRun>();
    }
    // Reached only when form() returns a value outside the enumerators.
    throw InternalError("pattern matcher of an unknown form");
}

}  // namespace deririrore::keywords
