/*
 * Builds the compiled patterns that the object keywords match property names against, and turns a
 * failed engine match into the error and the evaluation unit reported for it. A CompiledPattern
 * holds one of three shared matchers, and the factory that creates it sets its kind. match
 * dispatches on that kind and hands back any engine answer other than matched or not matched
 * through the caller's failure slot. compile_pattern_list classifies every key of a
 * patternProperties object first, then compiles each key's matcher and, optionally, its subschema,
 * stopping at the first refusal or compile error. The failure builders read the entry's node, so
 * that node must not be null.
 */
#include "deririrore/keywords/object_patterns.hpp"

#include <optional>

#include "deririrore/keywords/read_match.hpp"
#include "deririrore/keywords/regex_cache.hpp"

namespace deririrore::keywords {

// The shape is moved into a shared const object, so copies of this CompiledPattern share it. Only
// the pointer that matches kind_ is set, and the other two stay null.
CompiledPattern CompiledPattern::fast(regex::FastPattern shape) {
    CompiledPattern p;
    p.kind_ = Kind::Fast;
    p.fast_ = std::make_shared<const regex::FastPattern>(std::move(shape));
    return p;
}

CompiledPattern CompiledPattern::automaton(std::shared_ptr<const regex::AutomatonRegex> regex) {
    CompiledPattern p;
    p.kind_ = Kind::Automaton;
    p.automaton_ = std::move(regex);
    return p;
}

CompiledPattern CompiledPattern::backtracking(std::shared_ptr<const regex::BacktrackingRegex> regex) {
    CompiledPattern p;
    p.kind_ = Kind::Backtracking;
    p.backtracking_ = std::move(regex);
    return p;
}

// Without a context, a Fast shape answers directly and never fails. The engines go through
// engine_answer, which writes `failure` only on a Failed result, so `failure` is meaningful only
// then.
PatternMatch CompiledPattern::match(std::string_view name, regex::BacktrackingMatch& failure) const {
    switch (kind_) {
        case Kind::Fast:
            return fast_->matches(name) ? PatternMatch::Match : PatternMatch::NoMatch;
        case Kind::Automaton:
            return engine_answer(automaton_->match(name), failure);
        case Kind::Backtracking:
            return engine_answer(backtracking_->match(name), failure);
    }
    // Reached only for a kind_ value outside the three enumerators.
    return PatternMatch::NoMatch;
}

// Reached only for the two engine kinds, because the inline match answers a Fast shape before
// calling here.
regex::BacktrackingMatch CompiledPattern::search_in_call(std::string_view name, ValidationContext& ctx) const {
    // A member name is searched again where unevaluatedProperties' walk goes over the keywords that
    // evaluated it: there a costly search the call kept is answered as it was.
    if (ctx.evaluated_walks() != 0) [[unlikely]] {
        if (kind_ == Kind::Automaton) return read_match_again(*automaton_, name, ctx);
        return read_match_again(*backtracking_, name, ctx);
    }
    if (kind_ == Kind::Automaton) return read_match(*automaton_, name, ctx);
    return read_match(*backtracking_, name, ctx);
}

namespace {

// The two engine limits get their execute-stage messages. Any other engine error, and any
// evaluation failure, get the message built from the pattern text.
core::ValidationErrorKind failure_kind(const PatternEntry& entry, const regex::BacktrackingMatch& failure) {
    using Stage = core::kinds::PatternEngineError::Stage;
    if (failure.outcome == regex::MatchOutcome::EngineError) {
        switch (failure.error) {
            case regex::RegexErrorKind::BacktrackLimitExceeded:
                return core::kinds::PatternEngineError{Stage::Execute, 0, "Max limit for backtracking count exceeded"};
            case regex::RegexErrorKind::StackLimitExceeded:
                return core::kinds::PatternEngineError{Stage::Execute, 0, "Max stack size exceeded for backtracking"};
            default: break;
        }
    }
    return core::kinds::PatternEvaluationFailed{regex::pattern_evaluation_failed_message(entry.text)};
}

}  // namespace

// The error is placed at the property's path with the pattern's Location as schema path. The
// subschema node's absolute location is attached, so entry.node must be set.
ValidationError pattern_failure_error(const PatternEntry& entry, const regex::BacktrackingMatch& failure,
                                      const Value& value, const LazyLocation& property_path, const RefChain* chain) {
    ValidationError error = ValidationError::make(failure_kind(entry, failure), value, property_path,
                                                  entry.location(), chain);
    error.attach_absolute_location(entry.node->absolute_location());
    return error;
}

// The same error, reduced to keyword and message, becomes a failed output unit at the pattern's
// relative and absolute locations.
core::EvaluationNode pattern_failure_unit(const PatternEntry& entry, const regex::BacktrackingMatch& failure,
                                          const Value& value, const LazyLocation& property_path,
                                          const RefChain* chain, EvaluationContext& ctx) {
    return core::build_failed_output_unit(
        property_path, chain, entry.location(), entry.node->absolute_location(),
        core::error_keyword_and_message(pattern_failure_error(entry, failure, value, property_path, chain)), ctx);
}

Result<std::vector<PatternEntry>, ValidationError> compile_pattern_list(const CompileContext& ctx,
                                                                        const Value& patterns, PatternShapes shapes,
                                                                        bool with_subschemas) {
    // Members are walked in their stored order, which fixes both the order of the entries and
    // which failure is reported first.
    const auto& members = patterns.as_object();
    // Every pattern is classified before any subschema is compiled, so that no subschema is ever
    // compiled twice: a second pass per nesting level would make compile time exponential.
    std::vector<std::optional<regex::FastPattern>> fast;
    fast.reserve(members.size());
    bool all_fast = true;
    for (const auto& m : members) {
        fast.push_back(regex::classify_fast_pattern_owned(m.key));
        all_fast = all_fast && fast.back().has_value();
    }
    // Take two keys, one with a fast shape and one without. With AllOrNone, both go to the engine.
    // With PerPattern, the first uses its fast shape and the second uses the engine.
    const bool use_fast_shapes = shapes == PatternShapes::PerPattern || all_fast;
    // The options choose a single engine, automaton or backtracking, for every pattern in the list
    // that does not use a fast shape.
    const bool automaton = ctx.config().pattern_options().engine == core::PatternOptions::Engine::Automaton;

    // Locations nest as patternProperties/<key>. Errors and subschemas use pattern_ctx, while the
    // regex caches are reached through the outer ctx.
    const CompileContext keyword_ctx = ctx.at_keyword("patternProperties");
    std::vector<PatternEntry> entries;
    entries.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        const CompileContext pattern_ctx = keyword_ctx.at_keyword(m.key);
        std::optional<CompiledPattern> compiled;
        regex::RegexError refusal;
        // fast[i] is moved from here, and each index is read only once.
        if (use_fast_shapes && fast[i]) {
            compiled = CompiledPattern::fast(std::move(*fast[i]));
        } else if (automaton) {
            if (auto regex = try_compile_regex_cached(ctx, m.key)) {
                compiled = CompiledPattern::automaton(std::move(*regex));
            } else {
                refusal = std::move(regex).error();
            }
        } else {
            if (auto regex = try_compile_backtracking_regex_cached(ctx, m.key)) {
                compiled = CompiledPattern::backtracking(std::move(*regex));
            } else {
                refusal = std::move(regex).error();
            }
        }
        // A refusal ends the whole list. Subschemas of earlier keys are already compiled, but no
        // later key is tried.
        if (!compiled) return make_unexpected(build_pattern_refusal_error(pattern_ctx.location(), m.key, refusal));
        const SchemaNode* node = nullptr;
        // Without with_subschemas, node stays null, so such entries must not reach location() or
        // the failure builders, which dereference it.
        if (with_subschemas) {
            auto sub = core::compile_subschema(pattern_ctx, m.value);
            if (!sub) return make_unexpected(std::move(sub).error());
            node = *sub;
        }
        entries.push_back(PatternEntry{std::move(*compiled), m.key, node});
    }
    return entries;
}

}  // namespace deririrore::keywords
