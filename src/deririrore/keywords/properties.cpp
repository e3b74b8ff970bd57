/*
 * Validates the members named in `properties` against their subschemas through three validators
 * chosen at compile time: a list for a small set of names, a map for a large set, and a list fused
 * with a two-name `required` sibling. Each validator offers a bare verdict, the first error, all
 * errors, an evaluation annotated with the present declared names, and a trace. The helpers in the
 * anonymous namespace share the evaluation and trace walks. The fused form also produces the
 * required keyword's errors and trace events at that keyword's own locations.
 */
#include "deririrore/keywords/properties.hpp"

#include "deririrore/core/compiler.hpp"
#include "deririrore/core/node.hpp"
#include "deririrore/keywords/applicators.hpp"
#include "deririrore/keywords/enum_const.hpp"

namespace deririrore::keywords {

namespace {

// Evaluates each present declared property as a child; `each(f)` calls f(name, node, value).
// The annotation lists the present declared names, also when empty or invalid.
template <class Each>
EvaluationResult evaluate_present(const LazyLocation& instance_path, const RefChain* chain, EvaluationContext& ctx,
                                  ChildCollector& children, Each&& each) {
    // Names are collected in the order in which `each` calls f, so the annotation follows the walk
    // that the caller supplies.
    Value::Array names;
    each([&](std::string_view name, const SchemaNode& node, const Value& value) {
        children.add(node, value, instance_path.push(name), chain, ctx);
        names.push_back(Value::string(std::string(name)));
    });
    EvaluationResult result = children.result();
    result.annotations = std::make_shared<const Value>(Value::array(std::move(names)));
    return result;
}

// One declared property's events: its subschema's, then its own at the object's location; not
// applicable when the object lacks it. Inlined into each walk: a call per entry cost as much as its
// own work on the many small objects of a trace.
template <bool Walking = false>
[[gnu::always_inline]] inline void trace_declared_member(const DeclaredProperty& entry, const Value* value,
                                                         const LazyLocation& instance_path, Tracer& tracer,
                                                         TraceContext& ctx, RunningOutcome& overall) {
    // An absent member emits only a not-applicable event at its own location and leaves the
    // running outcome untouched.
    if (value == nullptr) {
        tracer.emit(instance_path, *entry.location, TraceOutcome::NotApplicable);
        return;
    }
    const LazyLocation path = instance_path.push(entry.name());
    // Walking selects trace_walking; the list merge passes true, and the large map's walk uses the
    // default, which is plain trace.
    const bool valid =
        Walking ? entry.call.trace_walking(*value, path, tracer, ctx) : entry.call.trace(*value, path, tracer, ctx);
    tracer.emit(instance_path, *entry.location, core::outcome_of(valid));
    overall.fold(valid);
}

// Trace of the declared properties in name order: each present property's subschema events,
// then its event at the object's location; absent ones not applicable. Then the keyword event.
// `watch(entry, value)` sees every entry as the merge meets it.
template <class Watch>
bool trace_declared(const std::vector<DeclaredProperty>& entries, const Value& object,
                    const LazyLocation& instance_path, Tracer& tracer, TraceContext& ctx, const Location& keyword,
                    Watch&& watch) {
    RunningOutcome overall;
    for_each_declared_property(entries, object, [&](const DeclaredProperty& entry, const Value* value) {
        // watch sees each entry before that entry's events are emitted, for absent entries as well
        // as present ones.
        watch(entry, value);
        trace_declared_member<true>(entry, value, instance_path, tracer, ctx, overall);
    });
    tracer.emit(instance_path, keyword, overall.value);
    return !overall.failed();
}

// The same events for a large map: a few members beside many names are looked up rather than
// merged name by name.
bool trace_declared(const LargePropertyMap& map, const Value& object, const LazyLocation& instance_path, Tracer& tracer,
                    TraceContext& ctx, const Location& keyword) {
    RunningOutcome overall;
    auto each = [&](const DeclaredProperty& entry, const Value* value) {
        trace_declared_member(entry, value, instance_path, tracer, ctx, overall);
    };
    // The finder is made once and then reused for every name lookup in the sparse walk.
    const LargePropertyMap::Finder finder = map.finder();
    if (!for_each_declared_property_sparse(
            map.entries(), object, [&](std::string_view name) { return finder.find_entry(name, text_words(name)); },
            each)) {
        // When the sparse walk returns false, the full name-by-name merge over all entries emits
        // the events instead.
        for_each_declared_property(map.entries(), object, each);
    }
    tracer.emit(instance_path, keyword, overall.value);
    return !overall.failed();
}

// Whether a member subschema holds values to a list or rules listed ones out (`const`, `enum`,
// `not`): the member a tagged shape is told apart by, worth checking before nested members.
bool lists_values(const SchemaNode& node) {
    // Only the node's own keywords are inspected, so a const inside a nested subschema does not
    // count.
    for (const auto& entry : node.entries()) {
        const core::KeywordValidator* v = entry.validator.get();
        if (dynamic_cast<const ConstValidatorBase*>(v) != nullptr ||
            dynamic_cast<const EnumValidatorBase*>(v) != nullptr || dynamic_cast<const NotValidator*>(v) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool PropertiesListValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    // A false return from the callback stops the walk, so the first invalid member settles the
    // result.
    return for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
        return entry.call.is_valid(value, ctx);
    });
}

std::optional<ValidationError> PropertiesListValidator::validate(const Value& instance,
                                                                 const LazyLocation& instance_path,
                                                                 const RefChain* chain, ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    std::optional<ValidationError> error;
    for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
        // This goes through node() rather than call; returning false once an error is set stops
        // the walk at the first failing member.
        error = entry.node()->validate(value, instance_path.push(entry.name()), chain, ctx);
        return !error.has_value();
    });
    return error;
}

void PropertiesListValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                          const RefChain* chain, ValidationContext& ctx,
                                          core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
        entry.node()->iter_errors(value, instance_path.push(entry.name()), chain, ctx, sink);
        // Returning true every time keeps the walk going, so every present member adds its errors.
        return true;
    });
}

EvaluationResult PropertiesListValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                   const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    ChildCollector children;
    return evaluate_present(instance_path, chain, ctx, children, [&](auto&& f) {
        for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
            f(entry.name(), *entry.node(), value);
            return true;
        });
    });
}

bool PropertiesListValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                    TraceContext& ctx) const {
    if (!instance.is_object()) {
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        return true;
    }
    return trace_declared(entries(), instance, instance_path, tracer, ctx, location_,
                          [](const DeclaredProperty&, const Value*) {});
}

bool PropertiesMapValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    // is_valid looks names up through the finder with precomputed words, while validate,
    // iter_errors and evaluate use map_.find; both lookups must agree on which names are declared.
    const LargePropertyMap::Finder finder = map_.finder();
    // Members are visited in the object's own order; a name that is not declared is skipped.
    for (const auto& member : instance.as_object()) {
        if (const DeclaredProperty* e = finder.find_entry(member.key, text_words(member.key));
            e != nullptr && !e->call.is_valid(member.value, ctx)) {
            return false;
        }
    }
    return true;
}

std::optional<ValidationError> PropertiesMapValidator::validate(const Value& instance,
                                                                const LazyLocation& instance_path,
                                                                const RefChain* chain, ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    // The first error in the object's member order is returned, which is not necessarily the first
    // in name order.
    for (const auto& member : instance.as_object()) {
        if (const SchemaNode* node = map_.find(member.key)) {
            if (auto error = node->validate(member.value, instance_path.push(std::string_view(member.key)), chain,
                                            ctx)) {
                return error;
            }
        }
    }
    return std::nullopt;
}

void PropertiesMapValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                         const RefChain* chain, ValidationContext& ctx,
                                         core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    for (const auto& member : instance.as_object()) {
        if (const SchemaNode* node = map_.find(member.key)) {
            node->iter_errors(member.value, instance_path.push(std::string_view(member.key)), chain, ctx, sink);
        }
    }
}

EvaluationResult PropertiesMapValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                  const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    ChildCollector children;
    return evaluate_present(instance_path, chain, ctx, children, [&](auto&& f) {
        for (const auto& member : instance.as_object()) {
            // Here the annotation lists the declared names in the object's member order.
            if (const SchemaNode* node = map_.find(member.key)) f(member.key, *node, member.value);
        }
    });
}

bool PropertiesMapValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                   TraceContext& ctx) const {
    if (!instance.is_object()) {
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        return true;
    }
    // Name order, like the list form: the events do not depend on the form or on a hash seed.
    return trace_declared(map_, instance, instance_path, tracer, ctx, location_);
}

// required_first_ and required_second_ are built from required_location_, so that member must be
// declared before them in the class.
PropertiesRequiredPairValidator::PropertiesRequiredPairValidator(SmallPropertyMap map, FastStringKey first,
                                                                 FastStringKey second, Location required_location,
                                                                 Location location,
                                                                 core::AbsoluteLocation required_absolute)
    : map_(std::move(map)),
      first_(std::move(first)),
      second_(std::move(second)),
      required_location_(std::move(required_location)),
      required_first_(core::append_index_to_location(required_location_, 0)),
      required_second_(core::append_index_to_location(required_location_, 1)),
      location_(std::move(location)),
      required_absolute_(std::move(required_absolute)),
      same_names_(first_.text == second_.text) {
    // scalar_first_ turns on when any member subschema lists values. first_entry_ and
    // second_entry_ point into map_'s own entries, and they stay null when a required name is not
    // declared in properties.
    for (const auto& entry : map_.entries()) {
        scalar_first_ = scalar_first_ || lists_values(*entry.node());
        if (entry.key.text == first_.text) first_entry_ = &entry;
        if (entry.key.text == second_.text) second_entry_ = &entry;
    }
}

ValidationError PropertiesRequiredPairValidator::missing_property_error(const std::string& name, const Value& object,
                                                                        const LazyLocation& instance_path,
                                                                        const RefChain* chain) const {
    // The error sits at the required keyword's location, with its absolute location attached,
    // rather than at properties.
    ValidationError error = ValidationError::make(core::kinds::Required{Value::string(name)}, object, instance_path,
                                                  required_location_, chain);
    error.attach_absolute_location(required_absolute_);
    return error;
}

bool PropertiesRequiredPairValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    if (!instance.is_object()) return true;
    const auto& members = instance.as_object();
    // An object with fewer members than distinct required names cannot hold both. With required
    // ["a","b"], a one-member object fails here, while ["a","a"] needs only one member.
    if (members.size() < (same_names_ ? 1u : 2u)) return false;
    const auto& entries = map_.entries();
    // When the object has no more members than there are declared names, one pass over the members
    // sets the seen flags and checks declared members. For example, 2 members against 5 declared
    // names costs two lookups. A larger object takes the path below.
    if (members.size() <= entries.size()) {
        // The names and scalar members first; nested members once nothing cheap has failed.
        bool seen_first = false;
        bool seen_second = false;
        DeferredMembers<> nested;
        for (const auto& member : members) {
            const TextWords words = text_words(member.key);
            seen_first = seen_first || first_.matches(member.key, words);
            seen_second = seen_second || second_.matches(member.key, words);
            const DeclaredProperty* e = map_.find_entry(member.key, words);
            // With scalar_first_, a nested value is parked in `nested` when put accepts it, so
            // value-listing members can fail first; otherwise the member is checked at once.
            if (e == nullptr || (scalar_first_ && is_nested(member.value) && nested.put(e, &member.value))) continue;
            if (!e->call.is_valid(member.value, ctx)) return false;
        }
        // Because && short-circuits, the deferred nested members are checked only after both
        // required names were seen.
        return seen_first && seen_second &&
               nested.all([&](const DeclaredProperty* e, const Value& value) { return e->call.is_valid(value, ctx); });
    }
    // For a large object, both required names are looked up directly before any member is checked.
    if (find_member(instance, first_) == nullptr || find_member(instance, second_) == nullptr) return false;
    auto check = [&](const DeclaredProperty& entry, const Value& value) { return entry.call.is_valid(value, ctx); };
    // With scalar_first_, present_properties_valid does the member checks; otherwise the plain
    // present-property walk does them.
    return scalar_first_ ? present_properties_valid(entries, instance, check)
                         : for_each_present_property(entries, instance, check);
}

std::optional<ValidationError> PropertiesRequiredPairValidator::validate(const Value& instance,
                                                                         const LazyLocation& instance_path,
                                                                         const RefChain* chain,
                                                                         ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    // Missing names are reported before any property error, the first name before the second.
    if (!instance.contains(first_.text)) return missing_property_error(first_.text, instance, instance_path, chain);
    if (!instance.contains(second_.text)) return missing_property_error(second_.text, instance, instance_path, chain);
    std::optional<ValidationError> error;
    for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
        error = entry.node()->validate(value, instance_path.push(entry.name()), chain, ctx);
        return !error.has_value();
    });
    return error;
}

void PropertiesRequiredPairValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                                  const RefChain* chain, ValidationContext& ctx,
                                                  core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    // Each missing name is reported, and the property errors still follow.
    if (!instance.contains(first_.text)) {
        sink.push_back(missing_property_error(first_.text, instance, instance_path, chain));
    }
    if (!instance.contains(second_.text)) {
        sink.push_back(missing_property_error(second_.text, instance, instance_path, chain));
    }
    for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
        entry.node()->iter_errors(value, instance_path.push(entry.name()), chain, ctx, sink);
        return true;
    });
}

EvaluationResult PropertiesRequiredPairValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                           const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    ChildCollector children;
    Value::Array names;
    for_each_present_property(entries(), instance, [&](const DeclaredProperty& entry, const Value& value) {
        children.add(*entry.node(), value, instance_path.push(entry.name()), chain, ctx);
        names.push_back(Value::string(entry.key.text));
        return true;
    });
    std::vector<core::ErrorDescription> missing;
    // If both required names are the same name and it is absent, two identical errors are
    // gathered.
    for (const FastStringKey* name : {&first_, &second_}) {
        if (!instance.contains(name->text)) {
            missing.push_back(
                core::error_keyword_and_message(missing_property_error(name->text, instance, instance_path, chain)));
        }
    }
    // All missing names go into one failed unit at the required location, with the first as its
    // error and the rest appended. When both names are absent, this gives one unit with two
    // errors.
    if (!missing.empty()) {
        core::EvaluationNode unit = core::build_failed_output_unit(instance_path, chain, required_location_,
                                                                   required_absolute_, std::move(missing.front()), ctx);
        for (std::size_t i = 1; i < missing.size(); ++i) unit.errors.push_back(std::move(missing[i]));
        children.add_node(std::move(unit), ctx);
    }
    EvaluationResult result = children.result();
    result.annotations = std::make_shared<const Value>(Value::array(std::move(names)));
    return result;
}

bool PropertiesRequiredPairValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                            TraceContext& ctx) const {
    if (!instance.is_object()) {
        // A non-object still emits all four events, the same events a checked object produces.
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        tracer.emit(instance_path, required_first_, TraceOutcome::NotApplicable);
        tracer.emit(instance_path, required_second_, TraceOutcome::NotApplicable);
        tracer.emit(instance_path, required_location_, TraceOutcome::NotApplicable);
        return true;
    }
    // A required name that is also declared is settled by the merge itself. Only present entries
    // can set a flag: the walk of the absent ones then has nothing to compare.
    bool has_first = false;
    bool has_second = false;
    // The watch sets a flag only for a present declared entry; valid here covers the member
    // subschemas alone.
    const bool valid = trace_declared(entries(), instance, instance_path, tracer, ctx, location_,
                                      [&](const DeclaredProperty& entry, const Value* value) {
                                          if (value == nullptr) return;
                                          has_first = has_first || &entry == first_entry_;
                                          has_second = has_second || &entry == second_entry_;
                                      });
    // A required name that is not declared in properties is looked up in the object instead.
    if (first_entry_ == nullptr) has_first = find_member(instance, first_) != nullptr;
    if (second_entry_ == nullptr) has_second = find_member(instance, second_) != nullptr;
    // One event is emitted for each required index, then one for the whole required keyword.
    tracer.emit(instance_path, required_first_, core::outcome_of(has_first));
    tracer.emit(instance_path, required_second_, core::outcome_of(has_second));
    tracer.emit(instance_path, required_location_, core::outcome_of(has_first && has_second));
    // The call passes only if every present member's subschema passed and both required names are
    // present.
    return valid && has_first && has_second;
}

KeywordCompileResult compile_properties(const CompileContext& ctx, const Value& parent, const Value& value) {
    if (additional_properties_closes(ctx, parent)) return no_validator();
    Location location = ctx.keyword_location("properties");
    if (!value.is_object()) return make_unexpected(object_type_compile_error(value, location));
    // A large property count always gets the map form, which never fuses the required check.
    if (!is_small_property_count(value.as_object().size())) {
        auto map = build_large_property_map(ctx, value);
        if (!map) return make_unexpected(std::move(map).error());
        return KeywordValidatorPtr(std::make_unique<PropertiesMapValidator>(std::move(*map), std::move(location)));
    }
    auto map = build_small_property_map(ctx, value);
    if (!map) return make_unexpected(std::move(map).error());

    const Value* required = parent.find("required");
    // The fused form needs the validation vocabulary, no patternProperties sibling, required not
    // taken over as a custom keyword, no closing additionalProperties value, and required given as
    // an array of exactly two strings.
    const bool pair = ctx.vocabulary_gate(core::KnownVocabulary::Validation) && !parent.contains("patternProperties") &&
                      !ctx.is_custom_keyword("required") && !closing_additional_value(parent) &&
                      required != nullptr && required->is_array() && required->as_array().size() == 2 &&
                      required->as_array()[0].is_string() && required->as_array()[1].is_string();
    if (pair) {
        Location required_location = ctx.keyword_location("required");
        core::AbsoluteLocation required_absolute = ctx.absolute_location(required_location);
        return KeywordValidatorPtr(std::make_unique<PropertiesRequiredPairValidator>(
            std::move(*map), make_fast_string_key(required->as_array()[0].as_string()),
            make_fast_string_key(required->as_array()[1].as_string()), std::move(required_location),
            std::move(location), std::move(required_absolute)));
    }
    // Any other small properties keyword gets the plain list form, which checks only the declared
    // members.
    return KeywordValidatorPtr(std::make_unique<PropertiesListValidator>(std::move(*map), std::move(location)));
}

}  // namespace deririrore::keywords
