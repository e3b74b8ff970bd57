/*
 * Checks an `items` schema that only fixes the item type by testing each item directly with
 * `conforms`, and calls a nested `type` validator only for items that fail, so its errors and
 * units match those of the general path. The constructor derives the JSON type, the draft 4 flag
 * and a kind bit mask from the kind, then builds the nested validator at the `type` Location.
 * Checking paths first make a cheap pass over the items. Evaluation builds, per item, a `type`
 * unit inside an `items` unit. Tracing emits each item's `type` event before the one `items`
 * event.
 */
#include "deririrore/keywords/items_of_type.hpp"

namespace deririrore::keywords {

using core::EvaluationContext;
using core::EvaluationResult;
using core::LazyLocation;
using core::RefChain;
using core::TraceOutcome;

namespace {

// Both integer kinds map to Integer; draft 4 is told apart by the `draft4_` flag, not by the JSON
// type. The switch covers every enumerator, so the return after it is reached only for a value
// outside the enum.
JsonType json_type_of_kind(ItemTypeKind kind) noexcept {
    switch (kind) {
        case ItemTypeKind::Number: return JsonType::Number;
        case ItemTypeKind::String: return JsonType::String;
        case ItemTypeKind::Boolean: return JsonType::Boolean;
        case ItemTypeKind::Integer:
        case ItemTypeKind::Draft4Integer: return JsonType::Integer;
    }
    return JsonType::Number;
}

// Each kind gets the validator the single-type `type` keyword would use, and Draft4Integer gets
// its own draft 4 integer validator.
KeywordValidatorPtr make_type_validator(ItemTypeKind kind, const Location& location) {
    switch (kind) {
        case ItemTypeKind::Number: return std::make_unique<NumberTypeValidator>(location);
        case ItemTypeKind::String: return std::make_unique<StringTypeValidator>(location);
        case ItemTypeKind::Boolean: return std::make_unique<BooleanTypeValidator>(location);
        case ItemTypeKind::Integer: return std::make_unique<IntegerTypeValidator>(location);
        case ItemTypeKind::Draft4Integer: return std::make_unique<IntegerTypeDraft4Validator>(location);
    }
    return std::make_unique<NumberTypeValidator>(location);
}

}  // namespace

// Members are initialized in declaration order, and several read earlier ones: `kinds_` reads
// `json_type_`, and `type_validator_` reads `type_.location`. Reordering the member declarations
// would let them read uninitialized values. `kinds_` is 0 for Integer, so integer kinds always go
// through `value_matches_type`.
ItemsOfTypeValidator::ItemsOfTypeValidator(ItemTypeKind kind, core::KeywordLocationRecord items,
                                           core::KeywordLocationRecord type)
    : kind_(kind),
      json_type_(json_type_of_kind(kind)),
      draft4_(kind == ItemTypeKind::Draft4Integer),
      kinds_(json_type_ == JsonType::Integer ? 0 : kinds_of(json_type_)),
      items_(std::move(items)),
      type_(std::move(type)),
      type_validator_(make_type_validator(kind, type_.location)) {}

// Any non-array instance is valid.
bool ItemsOfTypeValidator::is_valid(const Value& instance, core::ValidationContext&) const {
    return !instance.is_array() || all_conform(instance);
}

std::optional<ValidationError> ItemsOfTypeValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                              const RefChain* chain,
                                                              core::ValidationContext& ctx) const {
    // A valid array costs one pass and builds nothing.
    if (!instance.is_array() || all_conform(instance)) return std::nullopt;
    const auto& items = instance.as_array();
    // This second pass runs only when some item fails. It returns the first failing item's error,
    // with the nested `type` keyword's absolute location attached.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (conforms(items[i])) continue;
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        // If the nested validator reports nothing for an item, the loop moves on, and the method
        // can still end with no error.
        if (auto error = type_validator_->validate(items[i], item_path, chain, ctx)) {
            error->attach_absolute_location(type_.absolute);
            return error;
        }
    }
    return std::nullopt;
}

void ItemsOfTypeValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                       const RefChain* chain, core::ValidationContext& ctx,
                                       core::ErrorSink& sink) const {
    // A non-array instance adds no errors to the sink.
    if (!instance.is_array()) return;
    const auto& items = instance.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (conforms(items[i])) continue;
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        // The sink size taken here limits the fill to the errors added for this item, so earlier
        // entries keep their own absolute locations.
        const std::size_t before = sink.size();
        type_validator_->iter_errors(items[i], item_path, chain, ctx, sink);
        core::fill_missing_absolute_location(sink, before, type_.absolute);
    }
}

EvaluationResult ItemsOfTypeValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                   const Location& instance_location, const RefChain* chain,
                                                   EvaluationContext& ctx) const {
    if (!instance.is_array()) return EvaluationResult::empty_valid();
    const auto& items = instance.as_array();
    core::SiblingLinker linker;
    bool all_valid = true;
    // The units the general path makes: per item, the nested `type` unit, then the item unit
    // holding it.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        const Location item_location = core::append_index_to_location(instance_location, i);
        // A conforming item still gets a `type` unit, valid and without errors; the nested
        // validator runs only for a failing item.
        const bool valid = conforms(items[i]);

        core::EvaluationNode type_unit;
        type_unit.evaluation_path = core::evaluation_path_for(ctx, chain, type_.location);
        type_unit.resolved_location = type_.resolved;
        type_unit.instance_location = item_location;
        type_unit.absolute_location = type_.absolute;
        if (!valid) {
            EvaluationResult r = type_validator_->evaluate_at(items[i], item_path, item_location, chain, ctx);
            type_unit.valid = false;
            type_unit.errors = std::move(r.errors);
        }
        // The `type` unit is pushed first so that its id can become the item unit's `first_child`.
        const std::uint32_t type_id = ctx.push_node(std::move(type_unit));

        core::EvaluationNode item_unit;
        item_unit.evaluation_path = core::evaluation_path_for(ctx, chain, items_.location);
        item_unit.resolved_location = items_.resolved;
        item_unit.instance_location = item_location;
        item_unit.absolute_location = items_.absolute;
        item_unit.first_child = type_id;
        item_unit.valid = valid;
        // The linker chains the item units as siblings in array order, and `fill` later hands the
        // chain to the result.
        linker.link(ctx.output(), ctx.push_node(std::move(item_unit)));
        all_valid = all_valid && valid;
    }
    EvaluationResult r;
    r.valid = all_valid;
    r.children_valid = all_valid;
    linker.fill(r);
    // The annotation is true for any non-empty array. For `[]` the result is valid, but the
    // annotation is false because no item was checked.
    r.annotations = std::make_shared<const Value>(Value::boolean(!items.empty()));
    return r;
}

EvaluationResult ItemsOfTypeValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                const RefChain* chain, EvaluationContext& ctx) const {
    if (!instance.is_array()) return EvaluationResult::empty_valid();
    // The instance Location is built from the lazy path only after the array test, so non-arrays
    // never build it.
    return evaluate_at(instance, instance_path, core::location_from_lazy(instance_path), chain, ctx);
}

bool ItemsOfTypeValidator::trace(const Value& instance, const LazyLocation& instance_path, core::Tracer& tracer,
                                 core::TraceContext&) const {
    // Both keywords are reported as not applicable, and the instance counts as valid.
    if (!instance.is_array()) {
        tracer.emit(instance_path, items_.location, TraceOutcome::NotApplicable);
        tracer.emit(instance_path, type_.location, TraceOutcome::NotApplicable);
        return true;
    }
    // Bounds taken once: after each opaque tracer call the vector's size would otherwise be read again.
    const auto& items = instance.as_array();
    const Value* const first = items.data();
    const std::size_t count = items.size();
    bool valid = true;
    for (std::size_t i = 0; i < count; ++i) {
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        const bool item_valid = conforms(first[i]);
        tracer.emit(item_path, type_.location, core::outcome_of(item_valid));
        valid = valid && item_valid;
    }
    // The `items` event comes after every item event. For example, `[1, "a"]` with kind Number
    // traces `type` pass at index 0, `type` fail at index 1, then `items` fail at the array.
    tracer.emit(instance_path, items_.location, core::outcome_of(valid));
    return valid;
}

// The nested `type` Location is the `items` keyword Location of this schema object with the key
// `type` joined onto it.
std::unique_ptr<ItemsOfTypeValidator> build_items_of_type(const CompileContext& ctx, ItemTypeKind kind) {
    Location items = ctx.keyword_location("items");
    Location type = core::location_join_key(items, "type");
    return std::make_unique<ItemsOfTypeValidator>(kind, ctx.keyword_location_record(items),
                                                  ctx.keyword_location_record(type));
}

}  // namespace deririrore::keywords
