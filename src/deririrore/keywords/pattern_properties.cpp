/*
 * Checks each object member whose name a pattern matches against that pattern's subschema, in five
 * modes: a bare verdict, the first error, all errors, an evaluation that annotates the matched
 * names, and a trace of events. Every mode asks entry.pattern.match about each name and treats a
 * Failed outcome, where the engine stopped or broke, as an error rather than as a non-match. Every
 * mode polls ctx.cut() before each match and stops once the call's budget is spent. When a closing
 * additionalProperties sibling is present, compilation builds nothing and that sibling handles the
 * patterns.
 */
#include "deririrore/keywords/pattern_properties.hpp"

namespace deririrore::keywords {

PatternPropertiesValidator::PatternPropertiesValidator(std::vector<PatternEntry> entries, Location location)
    : entries_(std::move(entries)), location_(std::move(location)) {}

bool PatternPropertiesValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    // One failure record is reused for every match of the call; match writes into it, and
    // pattern_failure_error reads it when the outcome is Failed.
    regex::BacktrackingMatch failure;
    // Patterns are the outer loop and members the inner one; the verdict is the same in either
    // order, since any failing name ends the call.
    for (const auto& entry : entries_) {
        for (const auto& m : instance.as_object()) {
            // A spent budget counts as invalid here, whereas validate returns no error on the same
            // cut.
            if (ctx.cut()) [[unlikely]]
                return false;
            switch (entry.pattern.match(m.key, failure, ctx)) {
                case PatternMatch::NoMatch: break;
                // An engine failure on a name fails the object, even though that member's value is
                // never checked.
                case PatternMatch::Failed: return false;
                case PatternMatch::Match:
                    if (!entry.node->is_valid(m.value, ctx)) return false;
                    break;
            }
        }
    }
    return true;
}

std::optional<ValidationError> PatternPropertiesValidator::validate(const Value& instance,
                                                                    const LazyLocation& instance_path,
                                                                    const RefChain* chain,
                                                                    ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    regex::BacktrackingMatch failure;
    // Property by property: the first failing property in name order decides.
    for (const auto& m : instance.as_object()) {
        // The path is built once per member and shared by every pattern tried on that name.
        const LazyLocation path = instance_path.push(std::string_view(m.key));
        for (const auto& entry : entries_) {
            // On a cut, the names not yet checked produce no error.
            if (ctx.cut()) [[unlikely]]
                return std::nullopt;
            switch (entry.pattern.match(m.key, failure, ctx)) {
                case PatternMatch::NoMatch: break;
                // The engine error is returned at once, and no later pattern is tried on this
                // name.
                case PatternMatch::Failed: return pattern_failure_error(entry, failure, m.value, path, chain);
                case PatternMatch::Match:
                    if (auto error = entry.node->validate(m.value, path, chain, ctx)) return error;
                    break;
            }
        }
    }
    return std::nullopt;
}

void PatternPropertiesValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                             const RefChain* chain, ValidationContext& ctx,
                                             core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    regex::BacktrackingMatch failure;
    // Unlike validate, errors are gathered pattern by pattern, so the errors of one member are
    // spread across the patterns' order.
    for (const auto& entry : entries_) {
        for (const auto& m : instance.as_object()) {
            if (ctx.cut()) [[unlikely]]
                return;
            const LazyLocation path = instance_path.push(std::string_view(m.key));
            switch (entry.pattern.match(m.key, failure, ctx)) {
                case PatternMatch::NoMatch: break;
                case PatternMatch::Failed:
                    // An engine failure is recorded as an error, and the walk goes on to the next
                    // member.
                    sink.push_back(pattern_failure_error(entry, failure, m.value, path, chain));
                    break;
                case PatternMatch::Match: entry.node->iter_errors(m.value, path, chain, ctx, sink); break;
            }
        }
    }
}

EvaluationResult PatternPropertiesValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                      const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    ChildCollector children;
    // A name is pushed once for each pattern it matches, so a name matched by two patterns appears
    // twice in the annotation.
    Value::Array matched;
    regex::BacktrackingMatch failure;
    for (const auto& entry : entries_) {
        for (const auto& m : instance.as_object()) {
            // A cut returns the children gathered so far, without the matched-names annotation.
            if (ctx.cut()) [[unlikely]]
                return children.result();
            const LazyLocation path = instance_path.push(std::string_view(m.key));
            switch (entry.pattern.match(m.key, failure, ctx)) {
                case PatternMatch::NoMatch: break;
                case PatternMatch::Failed:
                    children.add_node(pattern_failure_unit(entry, failure, m.value, path, chain, ctx), ctx);
                    break;
                case PatternMatch::Match:
                    matched.push_back(Value::string(m.key));
                    children.add(*entry.node, m.value, path, chain, ctx);
                    break;
            }
        }
    }
    EvaluationResult result = children.result();
    result.annotations = std::make_shared<const Value>(Value::array(std::move(matched)));
    return result;
}

bool PatternPropertiesValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                       TraceContext& ctx) const {
    const Location& own = location();
    // When there is no object or no pattern, one not-applicable event at the keyword is emitted
    // and the call passes.
    if (!instance.is_object() || entries_.empty()) {
        tracer.emit(instance_path, own, TraceOutcome::NotApplicable);
        return true;
    }
    RunningOutcome overall;
    regex::BacktrackingMatch failure;
    for (const auto& entry : entries_) {
        for (const auto& m : instance.as_object()) {
            // A name read past the call's budget is left unchecked: the trace is cut there.
            if (ctx.cut()) [[unlikely]]
                return false;
            bool valid = false;
            switch (entry.pattern.match(m.key, failure, ctx)) {
                // A name this pattern does not match emits no event for it.
                case PatternMatch::NoMatch: continue;
                // An engine failure emits a failing event at the pattern's location, with no
                // subschema events before it.
                case PatternMatch::Failed: valid = false; break;
                case PatternMatch::Match:
                    valid = entry.node->trace(m.value, instance_path.push(std::string_view(m.key)), tracer, ctx);
                    break;
            }
            tracer.emit(instance_path, entry.location(), core::outcome_of(valid));
            overall.fold(valid);
        }
    }
    // With exactly one pattern, location() is that pattern's own location, so this final event
    // repeats it.
    tracer.emit(instance_path, own, overall.value);
    return !overall.failed();
}

KeywordCompileResult compile_pattern_properties(const CompileContext& ctx, const Value& parent, const Value& value) {
    // This check comes before the type check, so even a malformed value builds nothing beside a
    // closing additionalProperties.
    if (additional_properties_closes(ctx, parent)) return no_validator();
    Location location = ctx.keyword_location("patternProperties");
    if (!value.is_object()) return make_unexpected(object_type_compile_error(value, location));
    auto entries = compile_pattern_list(ctx, value, PatternShapes::AllOrNone, true);
    if (!entries) return make_unexpected(std::move(entries).error());
    return KeywordValidatorPtr(std::make_unique<PatternPropertiesValidator>(std::move(*entries), std::move(location)));
}

}  // namespace deririrore::keywords
