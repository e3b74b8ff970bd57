/*
 * Compiles `additionalProperties` for schema objects without `patternProperties` and runs the
 * resulting validator; schemas with patterns are handed to the separate pattern branch.
 * `compile_additional_properties` picks the form from the keyword's value and whether `properties`
 * is present: nothing for `true`, a plain rejection or a per-member subschema when `properties` is
 * absent, and declared forms when it is present. The declared forms route each member through a
 * small or a large property map, chosen by the number of declared names. The closed (`false`)
 * forms share walk helpers that take a name-watching callback, so the variant that also absorbs a
 * one-name `required` can track that name during the same walk. Every validator answers the same
 * five questions (errors, validity, first error, evaluation, trace).
 */
#include "deririrore/keywords/additional_properties.hpp"

#include "deririrore/keywords/additional_patterns.hpp"

namespace deririrore::keywords {

// With `false` and no declared names, any member fails, so validity only depends on whether the
// object is empty; non-objects pass.
bool NoAdditionalPropertiesValidator::is_valid(const Value& instance, ValidationContext&) const {
    return !instance.is_object() || instance.empty();
}

std::optional<ValidationError> NoAdditionalPropertiesValidator::validate(const Value& instance,
                                                                         const LazyLocation& instance_path,
                                                                         const RefChain* chain,
                                                                         ValidationContext&) const {
    // One FalseSchema error is raised however many members there are, so an object with three
    // members yields a single error.
    if (!instance.is_object() || instance.empty()) return std::nullopt;
    // The first property's value stands for the object, at the object's own location.
    return ValidationError::make(core::kinds::FalseSchema{}, instance.as_object().front().value, instance_path,
                                 location_, chain);
}

bool NoAdditionalPropertiesValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                            TraceContext&) const {
    // Non-objects are reported as not applicable and count as passing.
    if (!instance.is_object()) {
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        return true;
    }
    const bool valid = instance.empty();
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

// Every member is undeclared here, so each value is checked against the single subschema at the
// path extended by its key, and all errors go to the sink.
void AdditionalSchemaValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, ValidationContext& ctx,
                                            core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    for (const auto& m : instance.as_object()) {
        node_->iter_errors(m.value, instance_path.push(std::string_view(m.key)), chain, ctx, sink);
    }
}

// The fast check goes through `call_` rather than `node_` and stops at the first member that
// fails, in object order.
bool AdditionalSchemaValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    for (const auto& m : instance.as_object()) {
        if (!call_.is_valid(m.value, ctx)) return false;
    }
    return true;
}

// Returns the error of the first failing member in object order; later members are not checked.
std::optional<ValidationError> AdditionalSchemaValidator::validate(const Value& instance,
                                                                   const LazyLocation& instance_path,
                                                                   const RefChain* chain, ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    for (const auto& m : instance.as_object()) {
        if (auto error = node_->validate(m.value, instance_path.push(std::string_view(m.key)), chain, ctx)) {
            return error;
        }
    }
    return std::nullopt;
}

// Because every name is undeclared, the annotation lists all member names: {"a":1,"b":2} gives
// ["a","b"]. An empty object still gets an empty array annotation.
EvaluationResult AdditionalSchemaValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                     const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    ChildCollector children;
    Value::Array names;
    names.reserve(instance.size());
    for (const auto& m : instance.as_object()) {
        children.add(*node_, m.value, instance_path.push(std::string_view(m.key)), chain, ctx);
        names.push_back(Value::string(m.key));
    }
    EvaluationResult result = children.result();
    result.annotations = std::make_shared<const Value>(Value::array(std::move(names)));
    return result;
}

bool AdditionalSchemaValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                      TraceContext& ctx) const {
    if (!instance.is_object()) {
        tracer.emit(instance_path, node_->location(), TraceOutcome::NotApplicable);
        return true;
    }
    // Each member's trace is folded into one outcome, which is emitted once at the subschema's
    // location after all members are traced.
    RunningOutcome overall;
    for (const auto& m : instance.as_object()) {
        overall.fold(call_.trace(m.value, instance_path.push(std::string_view(m.key)), tracer, ctx));
    }
    tracer.emit(instance_path, node_->location(), overall.value);
    return !overall.failed();
}

// Each member goes to its declared subschema when the map knows its name, otherwise to the
// additional subschema; errors of both kinds are streamed.
template <class Map>
void PropertiesAdditionalSchemaValidator<Map>::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                                           const RefChain* chain, ValidationContext& ctx,
                                                           core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    for (const auto& m : instance.as_object()) {
        const SchemaNode* node = map_.find(m.key);
        (node != nullptr ? node : additional_)
            ->iter_errors(m.value, instance_path.push(std::string_view(m.key)), chain, ctx, sink);
    }
}

template <class Map>
bool PropertiesAdditionalSchemaValidator<Map>::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    for (const auto& m : instance.as_object()) {
        // `find_entry` gives the declared entry with its prepared call, so the fast path does not
        // go through the node.
        const DeclaredProperty* e = map_.find_entry(m.key);
        if (!(e != nullptr ? e->call.is_valid(m.value, ctx) : additional_call_.is_valid(m.value, ctx))) return false;
    }
    return true;
}

template <class Map>
std::optional<ValidationError> PropertiesAdditionalSchemaValidator<Map>::validate(const Value& instance,
                                                                                  const LazyLocation& instance_path,
                                                                                  const RefChain* chain,
                                                                                  ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    for (const auto& m : instance.as_object()) {
        const SchemaNode* node = map_.find(m.key);
        // The first error from either a declared or an undeclared member ends the walk.
        if (auto error = (node != nullptr ? node : additional_)
                             ->validate(m.value, instance_path.push(std::string_view(m.key)), chain, ctx)) {
            return error;
        }
    }
    return std::nullopt;
}

template <class Map>
EvaluationResult PropertiesAdditionalSchemaValidator<Map>::evaluate(const Value& instance,
                                                                    const LazyLocation& instance_path,
                                                                    const RefChain* chain,
                                                                    EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    ChildCollector children;
    Value::Array undeclared;
    // Only the names sent to the additional subschema are annotated. With `properties` {a} and
    // instance {"a":1,"b":2}, the annotation is ["b"].
    for (const auto& m : instance.as_object()) {
        const SchemaNode* node = map_.find(m.key);
        if (node == nullptr) {
            node = additional_;
            undeclared.push_back(Value::string(m.key));
        }
        children.add(*node, m.value, instance_path.push(std::string_view(m.key)), chain, ctx);
    }
    EvaluationResult result = children.result();
    // When every member is declared, no annotation is attached at all, not even an empty array.
    if (!undeclared.empty()) result.annotations = std::make_shared<const Value>(Value::array(std::move(undeclared)));
    return result;
}

template <class Map>
bool PropertiesAdditionalSchemaValidator<Map>::trace(const Value& instance, const LazyLocation& instance_path,
                                                     Tracer& tracer, TraceContext& ctx) const {
    // A non-object is reported as not applicable only at the additional subschema's location; no
    // `properties` event is emitted.
    if (!instance.is_object()) {
        tracer.emit(instance_path, additional_->location(), TraceOutcome::NotApplicable);
        return true;
    }
    // Declared and undeclared outcomes are kept apart so that `properties` and
    // `additionalProperties` each get their own event.
    RunningOutcome declared;
    RunningOutcome undeclared;
    for (const auto& m : instance.as_object()) {
        const LazyLocation path = instance_path.push(std::string_view(m.key));
        if (const DeclaredProperty* e = map_.find_entry(m.key)) {
            const bool valid = e->call.trace(m.value, path, tracer, ctx);
            // Each declared member also gets its own event at its entry's location, after its
            // subschema's trace.
            tracer.emit(path, *e->location, core::outcome_of(valid));
            declared.fold(valid);
        } else {
            undeclared.fold(additional_call_.trace(m.value, path, tracer, ctx));
        }
    }
    tracer.emit(instance_path, properties_location_, declared.value);
    tracer.emit(instance_path, additional_->location(), undeclared.value);
    return !declared.failed() && !undeclared.failed();
}

namespace {

// The closed forms walk the members in order: a declared member goes to its subschema, an
// undeclared name is unexpected. `seen` is shown every name first, for the required name.

template <class Map, class Seen>
void closed_iter_errors(const Map& map, const Value& instance, const LazyLocation& instance_path,
                        const RefChain* chain, ValidationContext& ctx, core::ErrorSink& sink, const Location& location,
                        Seen&& seen) {
    // Unexpected names are gathered over the whole walk, so a single error lists all of them,
    // pushed after the errors of the declared members.
    std::vector<std::string> unexpected;
    for (const auto& m : instance.as_object()) {
        seen(m.key);
        if (const SchemaNode* node = map.find(m.key)) {
            node->iter_errors(m.value, instance_path.push(std::string_view(m.key)), chain, ctx, sink);
        } else {
            unexpected.push_back(m.key);
        }
    }
    // With no undeclared member, no keyword error is raised even if declared members failed.
    if (!unexpected.empty()) {
        sink.push_back(additional_properties_error(std::move(unexpected), instance, instance_path, location, chain));
    }
}

template <class Map, class Seen>
std::optional<ValidationError> closed_validate(const Map& map, const Value& instance,
                                               const LazyLocation& instance_path, const RefChain* chain,
                                               ValidationContext& ctx, const Location& location, Seen&& seen) {
    for (const auto& m : instance.as_object()) {
        // `seen` runs before the early returns, so a name after the stopping member is never shown
        // to it. Callers therefore only trust the watch when this returns no error.
        seen(m.key);
        const SchemaNode* node = map.find(m.key);
        if (node == nullptr) {
            // The first undeclared name alone is reported, unlike the collecting helpers, which
            // list every unexpected name.
            return additional_properties_error({m.key}, instance, instance_path, location, chain);
        }
        if (auto error = node->validate(m.value, instance_path.push(std::string_view(m.key)), chain, ctx)) {
            return error;
        }
    }
    return std::nullopt;
}

template <class Map, class Seen>
EvaluationResult closed_evaluate(const Map& map, const Value& instance, const LazyLocation& instance_path,
                                 const RefChain* chain, EvaluationContext& ctx, const Location& location,
                                 Seen&& seen) {
    // Declared members become children; undeclared ones add no child and only feed the single
    // error description below.
    ChildCollector children;
    std::vector<std::string> unexpected;
    unexpected.reserve(instance.size());
    for (const auto& m : instance.as_object()) {
        seen(m.key);
        if (const SchemaNode* node = map.find(m.key)) {
            children.add(*node, m.value, instance_path.push(std::string_view(m.key)), chain, ctx);
        } else {
            unexpected.push_back(m.key);
        }
    }
    EvaluationResult result = children.result();
    if (!unexpected.empty()) {
        result.push_error_description(core::error_keyword_and_message(
            additional_properties_error(std::move(unexpected), instance, instance_path, location, chain)));
    }
    return result;
}

// Traces each declared member followed by its event, then the `properties` and the keyword
// events; answers whether both held. `seen(name, words, entry)` sees every member's name with its
// declared entry, or null.
template <class Map, class Seen>
bool closed_trace(const Map& map, const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                  TraceContext& ctx, const Location& properties_location, const Location& location, Seen&& seen) {
    // `declared` folds only declared members' traces; undeclared members are not traced on their
    // own and show only in the keyword event.
    RunningOutcome declared;
    bool any_unexpected = false;
    // The finder and each name's words are computed once and shared with `seen`, so the required
    // watch can reuse them instead of splitting the name again.
    const typename Map::Finder finder = map.finder();
    for (const auto& m : instance.as_object()) {
        const TextWords words = text_words(m.key);
        const DeclaredProperty* e = finder.find_entry(m.key, words);
        seen(m.key, words, e);
        if (e == nullptr) {
            any_unexpected = true;
            continue;
        }
        const LazyLocation path = instance_path.push(std::string_view(m.key));
        const bool valid = e->call.trace(m.value, path, tracer, ctx);
        tracer.emit(path, *e->location, core::outcome_of(valid));
        declared.fold(valid);
    }
    tracer.emit(instance_path, properties_location, declared.value);
    tracer.emit(instance_path, location, core::outcome_of(!any_unexpected));
    return !declared.failed() && !any_unexpected;
}

// The name watch for forms without a required name; it ignores every name.
constexpr auto kNoNameWatch = [](const std::string&) {};

}  // namespace

template <class Map>
void ClosedPropertiesValidator<Map>::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                                 const RefChain* chain, ValidationContext& ctx,
                                                 core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    closed_iter_errors(map_, instance, instance_path, chain, ctx, sink, location_, kNoNameWatch);
}

template <class Map>
bool ClosedPropertiesValidator<Map>::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    // Undeclared names and scalar values answer cheaply, and under `oneOf` or `anyOf` usually
    // reject a wrong branch at once: nested values are walked only once those have passed.
    const auto& members = instance.as_object();
    const typename Map::Finder finder = map_.finder();
    bool nested = false;
    for (const auto& m : members) {
        // Any undeclared name fails at once, before any nested value is walked.
        const DeclaredProperty* e = finder.find_entry(m.key, text_words(m.key));
        if (e == nullptr) return false;
        if (is_nested(m.value)) {
            nested = true;
        } else if (!e->call.is_valid(m.value, ctx)) {
            return false;
        }
    }
    if (!nested) return true;
    // The second pass only runs when the first saw no undeclared name, so every lookup here finds
    // an entry and is not null.
    for (const auto& m : members) {
        if (is_nested(m.value) && !finder.find_entry(m.key, text_words(m.key))->call.is_valid(m.value, ctx)) {
            return false;
        }
    }
    return true;
}

template <class Map>
std::optional<ValidationError> ClosedPropertiesValidator<Map>::validate(const Value& instance,
                                                                        const LazyLocation& instance_path,
                                                                        const RefChain* chain,
                                                                        ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    return closed_validate(map_, instance, instance_path, chain, ctx, location_, kNoNameWatch);
}

template <class Map>
EvaluationResult ClosedPropertiesValidator<Map>::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                          const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    return closed_evaluate(map_, instance, instance_path, chain, ctx, location_, kNoNameWatch);
}

template <class Map>
bool ClosedPropertiesValidator<Map>::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                           TraceContext& ctx) const {
    if (!instance.is_object()) {
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        return true;
    }
    return closed_trace(map_, instance, instance_path, tracer, ctx, properties_location_, location_,
                        [](const std::string&, const TextWords&, const DeclaredProperty*) {});
}

// The required item location points at index 0 because the fused `required` holds exactly one
// name. The required entry is looked up once here and is null when the name is not declared.
template <class Map>
ClosedRequiredPropertiesValidator<Map>::ClosedRequiredPropertiesValidator(Map map, std::string required,
                                                                          Location properties_location,
                                                                          Location location, Location required_location,
                                                                          core::AbsoluteLocation required_absolute)
    : map_(std::move(map)),
      required_(make_fast_string_key(std::move(required))),
      properties_location_(std::move(properties_location)),
      location_(std::move(location)),
      required_location_(std::move(required_location)),
      required_item_location_(core::append_index_to_location(required_location_, 0)),
      required_absolute_(std::move(required_absolute)),
      required_entry_(map_.find_entry(required_.text)) {}

// The error is placed at `required`'s location, with its absolute location attached, rather than
// at `additionalProperties`.
template <class Map>
ValidationError ClosedRequiredPropertiesValidator<Map>::required_error(const Value& object,
                                                                       const LazyLocation& instance_path,
                                                                       const RefChain* chain) const {
    ValidationError error = ValidationError::make(core::kinds::Required{Value::string(required_.text)}, object,
                                                  instance_path, required_location_, chain);
    error.attach_absolute_location(required_absolute_);
    return error;
}

template <class Map>
void ClosedRequiredPropertiesValidator<Map>::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                                         const RefChain* chain, ValidationContext& ctx,
                                                         core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    bool met = false;
    closed_iter_errors(map_, instance, instance_path, chain, ctx, sink, location_,
                       [&](const std::string& name) { met = met || required_.matches(name); });
    // The required error is added after the walk, whether or not members already produced errors.
    if (!met) sink.push_back(required_error(instance, instance_path, chain));
}

template <class Map>
bool ClosedRequiredPropertiesValidator<Map>::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    // Nested values wait until the cheap answers (an undeclared name, the missing name, scalar
    // values) are known; past four of them the rest are checked at once.
    DeferredMembers<4> pending;
    bool met = false;
    const DeclaredProperty* const required_entry = required_entry_;
    const typename Map::Finder finder = map_.finder();
    for (const auto& m : instance.as_object()) {
        const DeclaredProperty* e = finder.find_entry(m.key, text_words(m.key));
        // An undeclared name is rejected here, before the required name is even considered.
        if (e == nullptr) return false;
        // Every member is declared here, so only the required name's own entry can meet it.
        met = met || e == required_entry;
        // `put` returning false means the deferred slots are full, so this nested value falls
        // through and is checked now.
        if (is_nested(m.value) && pending.put(e, &m.value)) continue;
        if (!e->call.is_valid(m.value, ctx)) return false;
    }
    // `met` is tested first, so deferred nested values are never walked when the required name is
    // missing.
    return met &&
           pending.all([&](const DeclaredProperty* e, const Value& value) { return e->call.is_valid(value, ctx); });
}

template <class Map>
std::optional<ValidationError> ClosedRequiredPropertiesValidator<Map>::validate(const Value& instance,
                                                                                const LazyLocation& instance_path,
                                                                                const RefChain* chain,
                                                                                ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    bool met = false;
    // When the closed walk stops early, `met` may not have seen every name, so the missing-name
    // check is made only after it finishes cleanly.
    if (auto error = closed_validate(map_, instance, instance_path, chain, ctx, location_,
                                     [&](const std::string& name) { met = met || required_.matches(name); })) {
        return error;
    }
    if (!met) return required_error(instance, instance_path, chain);
    return std::nullopt;
}

template <class Map>
EvaluationResult ClosedRequiredPropertiesValidator<Map>::evaluate(const Value& instance,
                                                                  const LazyLocation& instance_path,
                                                                  const RefChain* chain,
                                                                  EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    bool met = false;
    // Unlike `validate`, both the unexpected-names description and the required description can
    // land on the same result.
    EvaluationResult result = closed_evaluate(map_, instance, instance_path, chain, ctx, location_,
                                              [&](const std::string& name) { met = met || required_.matches(name); });
    if (!met) result.push_error_description(core::error_keyword_and_message(required_error(instance, instance_path, chain)));
    return result;
}

template <class Map>
bool ClosedRequiredPropertiesValidator<Map>::trace(const Value& instance, const LazyLocation& instance_path,
                                                   Tracer& tracer, TraceContext& ctx) const {
    if (!instance.is_object()) {
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        return true;
    }
    bool met = false;
    const DeclaredProperty* const required_entry = required_entry_;
    // A declared required name is met through its entry. An undeclared one is matched by text
    // among the undeclared members, which then also fail the closed check through the unexpected
    // flag.
    const bool closed_valid =
        closed_trace(map_, instance, instance_path, tracer, ctx, properties_location_, location_,
                     [&](const std::string& name, const TextWords& words, const DeclaredProperty* entry) {
                         // A declared name is met by its entry; an undeclared one by the name.
                         if (required_entry != nullptr) {
                             met = met || entry == required_entry;
                         } else if (entry == nullptr) {
                             met = met || required_.matches(name, words);
                         }
                     });
    // Two events are emitted for the single name: one at `required`'s index 0 and one at the
    // keyword itself, both with the same outcome.
    tracer.emit(instance_path, required_item_location_, core::outcome_of(met));
    tracer.emit(instance_path, required_location_, core::outcome_of(met));
    return closed_valid && met;
}

// Each declared-property template is instantiated here for both map types, the ones the compile
// helpers below build.
template class PropertiesAdditionalSchemaValidator<SmallPropertyMap>;
template class PropertiesAdditionalSchemaValidator<LargePropertyMap>;
template class ClosedPropertiesValidator<SmallPropertyMap>;
template class ClosedPropertiesValidator<LargePropertyMap>;
template class ClosedRequiredPropertiesValidator<SmallPropertyMap>;
template class ClosedRequiredPropertiesValidator<LargePropertyMap>;

namespace {

// The one required name that the closed form takes over, when the conditions for it hold.
std::optional<std::string> fused_required_name(const CompileContext& ctx, const Value& parent) {
    // Fusion needs a `required` keyword that the Validation vocabulary governs and that is not
    // registered as custom; otherwise `required` stays a separate keyword.
    const Value* required = parent.find("required");
    if (required == nullptr || !ctx.vocabulary_gate(core::KnownVocabulary::Validation) ||
        ctx.is_custom_keyword("required")) {
        return std::nullopt;
    }
    // Only a one-element array holding a string qualifies: ["id"] yields "id", while ["a","b"] or
    // [1] yields nothing and leaves `required` to its own validator.
    if (!required->is_array() || required->as_array().size() != 1 || !required->as_array()[0].is_string()) {
        return std::nullopt;
    }
    return required->as_array()[0].as_string();
}

// Maps a property-map type to its builder, so the compile helpers can be written once per map
// type.
template <class Map>
Result<Map, ValidationError> build_map(const CompileContext& ctx, const Value& properties);
template <>
Result<SmallPropertyMap, ValidationError> build_map<SmallPropertyMap>(const CompileContext& ctx,
                                                                      const Value& properties) {
    return build_small_property_map(ctx, properties);
}
template <>
Result<LargePropertyMap, ValidationError> build_map<LargePropertyMap>(const CompileContext& ctx,
                                                                      const Value& properties) {
    return build_large_property_map(ctx, properties);
}

template <class Map>
KeywordCompileResult compile_closed(const CompileContext& ctx, const Value& parent, const Value& properties) {
    auto map = build_map<Map>(ctx, properties);
    // A failure while building the map ends compilation before any location is computed.
    if (!map) return make_unexpected(std::move(map).error());
    Location properties_location = ctx.keyword_location("properties");
    Location location = ctx.keyword_location("additionalProperties");
    // With a fusable required name, the closed form that also checks that name is built; otherwise
    // the plain closed form is used.
    if (auto name = fused_required_name(ctx, parent)) {
        Location required_location = ctx.keyword_location("required");
        core::AbsoluteLocation required_absolute = ctx.absolute_location(required_location);
        return KeywordValidatorPtr(std::make_unique<ClosedRequiredPropertiesValidator<Map>>(
            std::move(*map), std::move(*name), std::move(properties_location), std::move(location),
            std::move(required_location), std::move(required_absolute)));
    }
    return KeywordValidatorPtr(std::make_unique<ClosedPropertiesValidator<Map>>(
        std::move(*map), std::move(properties_location), std::move(location)));
}

template <class Map>
KeywordCompileResult compile_declared_additional(const CompileContext& ctx, const Value& properties,
                                                 const Value& value) {
    auto map = build_map<Map>(ctx, properties);
    if (!map) return make_unexpected(std::move(map).error());
    // The additional subschema is compiled under the `additionalProperties` keyword, and only
    // after the map built without error.
    auto additional = core::compile_subschema(ctx.at_keyword("additionalProperties"), value);
    if (!additional) return make_unexpected(std::move(additional).error());
    return KeywordValidatorPtr(std::make_unique<PropertiesAdditionalSchemaValidator<Map>>(
        std::move(*map), *additional, ctx.keyword_location("properties")));
}

}  // namespace

KeywordCompileResult compile_additional_properties(const CompileContext& ctx, const Value& parent,
                                                   const Value& value) {
    // `patternProperties` is checked first, so with patterns present even `true` is handed to the
    // pattern branch.
    const Value* properties = parent.find("properties");
    if (const Value* patterns = parent.find("patternProperties")) {
        return compile_additional_properties_with_patterns(ctx, value, properties, *patterns);
    }
    // Without patterns, `true` allows everything and needs no validator; this returns before
    // `properties` is type-checked.
    if (value.is_bool() && value.as_bool()) return no_validator();
    // A `properties` value that is not an object is a compile error here, reported at the schema's
    // location.
    if (properties != nullptr && !properties->is_object()) {
        return make_unexpected(unexpected_type_compile_error(*properties, ctx.location()));
    }
    // The small map is used when `properties` is absent or has few enough names for
    // `is_small_property_count`.
    const bool small = properties == nullptr || is_small_property_count(properties->as_object().size());
    // The only boolean left at this point is `false`.
    if (value.is_bool()) {
        // Without declared names, `false` needs no map, so the plain rejection validator is used.
        if (properties == nullptr) {
            return KeywordValidatorPtr(
                std::make_unique<NoAdditionalPropertiesValidator>(ctx.keyword_location("additionalProperties")));
        }
        return small ? compile_closed<SmallPropertyMap>(ctx, parent, *properties)
                     : compile_closed<LargePropertyMap>(ctx, parent, *properties);
    }
    // A subschema without `properties` applies to every member, so no map is built.
    if (properties == nullptr) {
        auto node = core::compile_subschema(ctx.at_keyword("additionalProperties"), value);
        if (!node) return make_unexpected(std::move(node).error());
        return KeywordValidatorPtr(std::make_unique<AdditionalSchemaValidator>(*node));
    }
    return small ? compile_declared_additional<SmallPropertyMap>(ctx, *properties, value)
                 : compile_declared_additional<LargePropertyMap>(ctx, *properties, value);
}

}  // namespace deririrore::keywords
