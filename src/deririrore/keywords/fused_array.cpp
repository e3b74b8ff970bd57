/*
 * Checks an array schema made of `type: "array"`, `items` and the optional `minItems`/`maxItems`
 * in a single validator, built either around an `ItemsOfTypeValidator` for items of one plain type
 * or around a general items subschema. Both constructors read the limits and Locations out of the
 * shared `FusedArrayInfo` once and keep them in members, so each check only compares numbers.
 * Validation always tests the kind first, then the bounds, then the items, and each error is
 * stamped with the absolute location of the keyword it belongs to. Tracing goes through a function
 * pointer fixed at construction: `trace_typed`, `trace_node`, or `trace_checked<Check>` when the
 * items subschema is exactly a kind check followed by a form that `CheckForms::visit` recognizes.
 * Evaluation reports only the items.
 */
#include "deririrore/keywords/fused_array.hpp"

#include <limits>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/keywords/enum_const.hpp"

namespace deririrore::keywords {

using core::EvaluationContext;
using core::EvaluationResult;
using core::LazyLocation;
using core::RefChain;
using core::TraceOutcome;

namespace {

// Stands in as the upper bound when `maxItems` is absent, so `n > max_items_` cannot hold for any
// 64-bit length and no separate "has a maximum" flag is needed.
constexpr std::uint64_t kNoUpperLimit = std::numeric_limits<std::uint64_t>::max();

// Each case returns the enumerator of the same name rather than casting the number across, so the
// two enums may order their values differently.
FusedArrayValidator::ItemKind fused_kind_of(ItemTypeKind kind) noexcept {
    // The selection numbers the integer kinds the other way round.
    switch (kind) {
        case ItemTypeKind::Number: return FusedArrayValidator::ItemKind::Number;
        case ItemTypeKind::String: return FusedArrayValidator::ItemKind::String;
        case ItemTypeKind::Boolean: return FusedArrayValidator::ItemKind::Boolean;
        case ItemTypeKind::Integer: return FusedArrayValidator::ItemKind::Integer;
        case ItemTypeKind::Draft4Integer: return FusedArrayValidator::ItemKind::Draft4Integer;
    }
    // Reached only by a value outside the five named kinds, which falls back to the general
    // subschema kind.
    return FusedArrayValidator::ItemKind::Node;
}

// An absent `minItems` gives 0, so `n < min_items_` never holds. A present `minItems` without a
// parsed limit breaks the record's rule and throws instead of guessing a bound.
std::uint64_t min_limit_of(const core::FusedArrayInfo& info) {
    if (!info.min_items) return 0;
    if (!info.min_limit) throw InternalError("Fails only with its limit");
    return *info.min_limit;
}

// An absent `maxItems` gives `kNoUpperLimit`; a present one without its limit throws, as for the
// minimum.
std::uint64_t max_limit_of(const core::FusedArrayInfo& info) {
    if (!info.max_items) return kNoUpperLimit;
    if (!info.max_limit) throw InternalError("Fails only with its limit");
    return *info.max_limit;
}

// Takes the error by value and returns it, so a freshly made error can be stamped within one
// expression.
ValidationError with_absolute(ValidationError error, const core::AbsoluteLocation& absolute) {
    error.attach_absolute_location(absolute);
    return error;
}

}  // namespace

// Members initialize in header order: `item_kind_` reads `items->kind()` before `of_type_` takes
// ownership of `items`, and `info_` is set before the limits and Locations dereference it. `node_`
// and `items_location_` stay null here, which is why `trace_not_array` and `visit_subschemas` test
// for `of_type_` or `node_` rather than reading them.
FusedArrayValidator::FusedArrayValidator(std::unique_ptr<ItemsOfTypeValidator> items,
                                         std::shared_ptr<const core::FusedArrayInfo> info)
    : item_kind_(fused_kind_of(items->kind())),
      of_type_(std::move(items)),
      info_(std::move(info)),
      min_items_(min_limit_of(*info_)),
      max_items_(max_limit_of(*info_)),
      min_location_(info_->min_items ? &info_->min_items->location : nullptr),
      max_location_(info_->max_items ? &info_->max_items->location : nullptr),
      trace_(&trace_typed) {}

// `trace_` starts as `trace_node`, and `take_checked_items` may replace it once the node is known.
// `item_call_` wraps the same node as `node_`.
FusedArrayValidator::FusedArrayValidator(const SchemaNode* items, std::shared_ptr<const core::FusedArrayInfo> info)
    : item_kind_(ItemKind::Node),
      node_(items),
      item_call_(items),
      info_(std::move(info)),
      min_items_(min_limit_of(*info_)),
      max_items_(max_limit_of(*info_)),
      min_location_(info_->min_items ? &info_->min_items->location : nullptr),
      max_location_(info_->max_items ? &info_->max_items->location : nullptr),
      items_location_(&items->location()) {
    take_checked_items();
}

// Installs `trace_checked<Check>` only for an object-form node with exactly two entries: first a
// kind check (a non-zero kind mask), then a keyword with no kind mask that `CheckForms::visit`
// recognizes. In every other case `trace_` stays `trace_node` and the three item fields stay
// empty.
void FusedArrayValidator::take_checked_items() noexcept {
    const auto& entries = node_->entries();
    if (node_->form() == SchemaNode::Form::Boolean || entries.size() != 2) return;
    const core::KeywordValidator* kind_check = entries.front().validator.get();
    const core::KeywordValidator* keyword = entries.back().validator.get();
    if (kind_check == nullptr || keyword == nullptr || kind_check->accepted_kinds() == 0 ||
        keyword->accepted_kinds() != 0)
        return;
    // The lambda runs only for a recognized form, and its template parameter picks the
    // `trace_checked` instantiation that will cast `item_keyword_` back to that type.
    const bool checked =
        CheckForms::visit(*keyword, [&]<class Check>(const Check&) { trace_ = &trace_checked<Check>; });
    if (!checked) return;
    // The kind bit mask that `trace_checked` tests against each item's kind bit.
    item_kinds_ = kind_check->accepted_kinds();
    item_kind_location_ = &kind_check->location();
    item_keyword_ = keyword;
}

// Called only once `is_valid` has confirmed an array within bounds. The typed path checks the
// whole array at once; the node path stops at the first item that fails.
bool FusedArrayValidator::items_valid(const Value& array, core::ValidationContext& ctx) const {
    if (of_type_) return of_type_->all_conform(array);
    for (const Value& item : array.as_array()) {
        if (!node_->is_valid(item, ctx)) return false;
    }
    return true;
}

// The absorbed keywords' errors carry their own absolute locations: the node would otherwise
// give them the one of `items`, where the validator stands.
ValidationError FusedArrayValidator::type_error(const Value& instance, const LazyLocation& instance_path,
                                                const RefChain* chain) const {
    // The error kind is the single type "array", at the Location of `type` rather than that of
    // `items`.
    return with_absolute(ValidationError::make(core::type_kind_single(JsonType::Array), instance, instance_path,
                                               info_->type.location, chain),
                         info_->type.absolute);
}

ValidationError FusedArrayValidator::min_items_error(const Value& instance, const LazyLocation& instance_path,
                                                     const RefChain* chain) const {
    // Built only when `n < min_items_`, which the zero minimum makes impossible without
    // `minItems`; the throw guards that rule.
    if (!info_->min_items || !info_->min_limit) throw InternalError("Fails only with its limit");
    return with_absolute(ValidationError::make(core::kinds::MinItems{*info_->min_limit}, instance, instance_path,
                                               info_->min_items->location, chain),
                         info_->min_items->absolute);
}

ValidationError FusedArrayValidator::max_items_error(const Value& instance, const LazyLocation& instance_path,
                                                     const RefChain* chain) const {
    if (!info_->max_items || !info_->max_limit) throw InternalError("Fails only with its limit");
    return with_absolute(ValidationError::make(core::kinds::MaxItems{*info_->max_limit}, instance, instance_path,
                                               info_->max_items->location, chain),
                         info_->max_items->absolute);
}

// Length is tested before any item, so an array that is too long fails without walking its items.
bool FusedArrayValidator::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if (!instance.is_array() || !length_ok(instance.as_array().size())) return false;
    return items_valid(instance, ctx);
}

std::optional<ValidationError> FusedArrayValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                             const RefChain* chain,
                                                             core::ValidationContext& ctx) const {
    // Returns the first error in the order kind, minimum, maximum, items. For `[]` with `minItems:
    // 1` the result is the MinItems error, and no item is looked at.
    if (!instance.is_array()) return type_error(instance, instance_path, chain);
    const std::size_t n = instance.as_array().size();
    if (n < min_items_) return min_items_error(instance, instance_path, chain);
    if (n > max_items_) return max_items_error(instance, instance_path, chain);
    // The typed validator builds item errors with their own paths, so the per-item loop below is
    // for the node path only.
    if (of_type_) return of_type_->validate(instance, instance_path, chain, ctx);
    const auto& items = instance.as_array();
    for (std::size_t i = 0; i < n; ++i) {
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        if (auto error = node_->validate(items[i], item_path, chain, ctx)) return error;
    }
    return std::nullopt;
}

void FusedArrayValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                      const RefChain* chain, core::ValidationContext& ctx,
                                      core::ErrorSink& sink) const {
    // A non-array gets only the type error, since the bounds and items do not apply to it.
    if (!instance.is_array()) {
        sink.push_back(type_error(instance, instance_path, chain));
        return;
    }
    const std::size_t n = instance.as_array().size();
    // Unlike `validate`, bound errors do not stop the walk: item errors still follow. With
    // `minItems: 5` and `maxItems: 2`, a 3-item array gets both bound errors.
    if (n < min_items_) sink.push_back(min_items_error(instance, instance_path, chain));
    if (n > max_items_) sink.push_back(max_items_error(instance, instance_path, chain));
    if (of_type_) {
        of_type_->iter_errors(instance, instance_path, chain, ctx, sink);
        return;
    }
    const auto& items = instance.as_array();
    for (std::size_t i = 0; i < n; ++i) {
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        node_->iter_errors(items[i], item_path, chain, ctx, sink);
    }
}

// Every item is evaluated, even after one fails, and each result becomes a child node linked after
// the previous sibling in the context's output.
EvaluationResult FusedArrayValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                  const Location& instance_location, const RefChain* chain,
                                                  EvaluationContext& ctx) const {
    if (of_type_) return of_type_->evaluate_at(instance, instance_path, instance_location, chain, ctx);
    if (!instance.is_array()) return EvaluationResult::empty_valid();
    const auto& items = instance.as_array();
    core::SiblingLinker linker;
    bool all_valid = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        const Location item_location = core::append_index_to_location(instance_location, i);
        core::EvaluationNode child = core::evaluate_child_node(*node_, items[i], item_path, item_location, chain, ctx);
        all_valid = all_valid && child.valid;
        linker.link(ctx.output(), ctx.push_node(std::move(child)));
    }
    EvaluationResult r;
    r.valid = all_valid;
    r.children_valid = all_valid;
    linker.fill(r);
    // The annotation is true when at least one item was evaluated; for `[]` the result is valid
    // with annotation false.
    r.annotations = std::make_shared<const Value>(Value::boolean(!items.empty()));
    return r;
}

EvaluationResult FusedArrayValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                               const RefChain* chain, EvaluationContext& ctx) const {
    // The eager Location is built from the lazy path only for arrays, so non-arrays skip that
    // cost.
    if (!instance.is_array()) return EvaluationResult::empty_valid();
    return evaluate_at(instance, instance_path, core::location_from_lazy(instance_path), chain, ctx);
}

// Inline in each way of tracing.
[[gnu::always_inline]] inline bool FusedArrayValidator::trace_not_array(const Value& instance,
                                                                        const LazyLocation& instance_path,
                                                                        core::Tracer& tracer,
                                                                        core::TraceContext& ctx) const {
    // `type` fails. The present bounds are reported NotApplicable, and the items are either left
    // to the typed validator's own trace or reported NotApplicable at `items`.
    tracer.emit(instance_path, info_->type.location, TraceOutcome::Failed);
    if (min_location_ != nullptr) tracer.emit(instance_path, *min_location_, TraceOutcome::NotApplicable);
    if (max_location_ != nullptr) tracer.emit(instance_path, *max_location_, TraceOutcome::NotApplicable);
    if (of_type_) {
        of_type_->trace(instance, instance_path, tracer, ctx);
    } else {
        tracer.emit(instance_path, *items_location_, TraceOutcome::NotApplicable);
    }
    return false;
}

[[gnu::always_inline]] inline bool FusedArrayValidator::trace_bounds(std::size_t n, const LazyLocation& instance_path,
                                                                     core::Tracer& tracer) const {
    // `type` is reported passed here, because this is called only after the instance proved to be
    // an array.
    tracer.emit(instance_path, info_->type.location, TraceOutcome::Passed);
    bool valid = true;
    // An absent bound emits no event and counts as holding.
    if (min_location_ != nullptr) {
        valid = n >= min_items_;
        tracer.emit(instance_path, *min_location_, core::outcome_of(valid));
    }
    if (max_location_ != nullptr) {
        const bool ok = n <= max_items_;
        tracer.emit(instance_path, *max_location_, core::outcome_of(ok));
        valid = valid && ok;
    }
    return valid;
}

bool FusedArrayValidator::trace(const Value& instance, const LazyLocation& instance_path, core::Tracer& tracer,
                                core::TraceContext& ctx) const {
    // Dispatches through the pointer set at construction, so the choice of path is not made again
    // on each instance.
    return trace_(*this, instance, instance_path, tracer, ctx);
}

bool FusedArrayValidator::trace_typed(const FusedArrayValidator& self, const Value& instance,
                                      const LazyLocation& instance_path, core::Tracer& tracer,
                                      core::TraceContext& ctx) {
    // The event order is `type`, the bounds, then the items' events.
    if (!instance.is_array()) return self.trace_not_array(instance, instance_path, tracer, ctx);
    const bool valid = self.trace_bounds(instance.as_array().size(), instance_path, tracer);
    // The item trace is the left operand, so it runs and emits its events even when a bound
    // already failed.
    return self.of_type_->trace(instance, instance_path, tracer, ctx) && valid;
}

bool FusedArrayValidator::trace_node(const FusedArrayValidator& self, const Value& instance,
                                     const LazyLocation& instance_path, core::Tracer& tracer, core::TraceContext& ctx) {
    // Same event order as `trace_typed`, with the `items` event after all per-item events and at
    // the array's path.
    if (!instance.is_array()) return self.trace_not_array(instance, instance_path, tracer, ctx);
    // The items taken once: the tracer and the subschema trace are opaque to the compiler, which
    // would otherwise read them again after each call.
    const auto& items = instance.as_array();
    const Value* const first = items.data();
    const std::size_t n = items.size();
    const bool valid = self.trace_bounds(n, instance_path, tracer);
    bool items_ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        // The call comes before `&& items_ok`, so every item is traced after an earlier one fails.
        items_ok = self.item_call_.trace_walking(first[i], item_path, tracer, ctx) && items_ok;
    }
    tracer.emit(instance_path, *self.items_location_, core::outcome_of(items_ok));
    return valid && items_ok;
}

template <class Check>
bool FusedArrayValidator::trace_checked(const FusedArrayValidator& self, const Value& instance,
                                        const LazyLocation& instance_path, core::Tracer& tracer,
                                        core::TraceContext& ctx) {
    if (!instance.is_array()) return self.trace_not_array(instance, instance_path, tracer, ctx);
    const auto& items = instance.as_array();
    const Value* const first = items.data();
    const std::size_t n = items.size();
    const bool valid = self.trace_bounds(n, instance_path, tracer);
    // Each item enters the items node and leaves it before the next, one level below here, and the
    // check enters nothing: when the limits allow them all, the items' steps are counted at once,
    // as the item walk would count them one by one, and no item is cut. Otherwise the item call
    // counts them, so that a limit cuts at the item where it always does.
    const bool counted =
        n <= std::numeric_limits<std::uint32_t>::max() && ctx.skip_failing_walk(static_cast<std::uint32_t>(n), 1);
    bool items_ok = true;
    if (counted) {
        // The cast matches the real type: this instantiation was installed only after
        // `CheckForms::visit` matched `item_keyword_` as `Check`.
        const Check& check = static_cast<const Check&>(*self.item_keyword_);
        const std::uint8_t kinds = self.item_kinds_;
        const core::Location& kind_location = *self.item_kind_location_;
        for (std::size_t i = 0; i < n; ++i) {
            const Value& item = first[i];
            const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
            // Each outcome folded in before its event, so that only the running one is kept across
            // the tracer's calls.
            const bool matched = (kinds & core::KeywordValidator::kind_bit(item.kind())) != 0;
            items_ok &= matched;
            tracer.emit(item_path, kind_location, core::outcome_of(matched));
            // The form's own check, as its trace makes it, with its one event.
            const bool checked = check.Check::is_valid(item, ctx);
            items_ok &= checked;
            tracer.emit(item_path, check.location(), core::outcome_of(checked));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
            items_ok = self.item_call_.trace_walking(first[i], item_path, tracer, ctx) && items_ok;
        }
    }
    // As in `trace_node`, the `items` summary follows every item's events, whichever loop ran.
    tracer.emit(instance_path, *self.items_location_, core::outcome_of(items_ok));
    return valid && items_ok;
}

KeywordCompileResult compile_fused_array(const CompileContext& ctx, const Value&, const Value& items,
                                         const std::shared_ptr<const core::FusedArrayInfo>& info) {
    // A schema that `single_type_items_kind` reports as one plain type gets the typed validator,
    // with its kind number cast to `ItemTypeKind`. Anything else is compiled as a subschema under
    // `items`, and a compile failure is returned unchanged.
    if (auto kind = core::single_type_items_kind(ctx, items)) {
        return KeywordValidatorPtr(
            std::make_unique<FusedArrayValidator>(build_items_of_type(ctx, static_cast<ItemTypeKind>(*kind)), info));
    }
    auto node = core::compile_subschema(ctx.at_keyword("items"), items);
    if (!node) return make_unexpected(std::move(node).error());
    return KeywordValidatorPtr(std::make_unique<FusedArrayValidator>(*node, info));
}

}  // namespace deririrore::keywords
