#pragma once
// `type: "array"` with `items` and the optional `minItems`/`maxItems` of one schema object,
// checked in one pass by one validator that stands at the place of `items` in keyword order.
// Errors, trace events and evaluation output still name the four keywords' own Locations.
#include <cstdint>
#include <memory>
#include <optional>

#include "deririrore/core/keyword.hpp"
#include "deririrore/core/node.hpp"
#include "deririrore/keywords/compile.hpp"
#include "deririrore/keywords/items_of_type.hpp"
#include "deririrore/keywords/subschema_call.hpp"

namespace deririrore::keywords {

class FusedArrayValidator final : public core::KeywordValidator {
public:
    // Item kinds: 0 number, 1 string, 2 boolean, 3 integer by literal form (draft 4),
    // 4 integer by value, 5 any other items schema.
    enum class ItemKind : std::uint8_t { Number = 0, String = 1, Boolean = 2, Draft4Integer = 3, Integer = 4, Node = 5 };

    // An item type checked without a subschema.
    FusedArrayValidator(std::unique_ptr<ItemsOfTypeValidator> items, std::shared_ptr<const core::FusedArrayInfo> info);
    // A general items subschema.
    FusedArrayValidator(const SchemaNode* items, std::shared_ptr<const core::FusedArrayInfo> info);

    void iter_errors(const Value& instance, const core::LazyLocation& instance_path, const core::RefChain* chain,
                     core::ValidationContext& ctx, core::ErrorSink& sink) const override;
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override;
    std::optional<ValidationError> validate(const Value& instance, const core::LazyLocation& instance_path,
                                            const core::RefChain* chain, core::ValidationContext& ctx) const override;
    // Only the item evaluation: the node reports `type` and the bounds from the shared record.
    core::EvaluationResult evaluate_at(const Value& instance, const core::LazyLocation& instance_path,
                                       const Location& instance_location, const core::RefChain* chain,
                                       core::EvaluationContext& ctx) const override;
    core::EvaluationResult evaluate(const Value& instance, const core::LazyLocation& instance_path,
                                    const core::RefChain* chain, core::EvaluationContext& ctx) const override;
    const Location& location() const override { return info_->type.location; }
    bool trace(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
               core::TraceContext& ctx) const override;
    void visit_subschemas(core::SubschemaVisitor& visitor) const override {
        if (node_ != nullptr) visitor.at_any_item(*node_);
    }

    ItemKind item_kind() const noexcept { return item_kind_; }
    std::uint64_t min_items() const noexcept { return min_items_; }
    std::uint64_t max_items() const noexcept { return max_items_; }
    const core::FusedArrayInfo& info() const noexcept { return *info_; }

private:
    // The ways of tracing, one chosen when the validator is built; each emits the events of all four
    // keywords. `trace_node`: any items subschema, through the item call; `trace_typed`: the items
    // validator of one type; `trace_checked`: a subschema of a kind check and a const or enum form
    // `Check`, whose walk is made here (the node's kind event, the form's check and event).
    using TraceFn = bool (*)(const FusedArrayValidator&, const Value&, const core::LazyLocation&, core::Tracer&,
                             core::TraceContext&);
    static bool trace_node(const FusedArrayValidator& self, const Value& instance,
                           const core::LazyLocation& instance_path, core::Tracer& tracer, core::TraceContext& ctx);
    static bool trace_typed(const FusedArrayValidator& self, const Value& instance,
                            const core::LazyLocation& instance_path, core::Tracer& tracer, core::TraceContext& ctx);
    template <class Check>
    static bool trace_checked(const FusedArrayValidator& self, const Value& instance,
                              const core::LazyLocation& instance_path, core::Tracer& tracer, core::TraceContext& ctx);
    // The events of an instance that is not an array; false.
    bool trace_not_array(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
                         core::TraceContext& ctx) const;
    // The events of the bounds of an array of `n` items; whether both hold.
    bool trace_bounds(std::size_t n, const core::LazyLocation& instance_path, core::Tracer& tracer) const;
    void take_checked_items() noexcept;

    bool length_ok(std::size_t n) const noexcept { return min_items_ <= n && n <= max_items_; }
    bool items_valid(const Value& array, core::ValidationContext& ctx) const;
    ValidationError type_error(const Value& instance, const core::LazyLocation& instance_path,
                               const core::RefChain* chain) const;
    ValidationError min_items_error(const Value& instance, const core::LazyLocation& instance_path,
                                    const core::RefChain* chain) const;
    ValidationError max_items_error(const Value& instance, const core::LazyLocation& instance_path,
                                    const core::RefChain* chain) const;

    ItemKind item_kind_;
    std::unique_ptr<ItemsOfTypeValidator> of_type_;
    const SchemaNode* node_ = nullptr;
    // The same items subschema, for the trace of each item.
    SubschemaCall item_call_;
    std::shared_ptr<const core::FusedArrayInfo> info_;
    std::uint64_t min_items_;
    std::uint64_t max_items_;
    // What the trace reads on every array, taken out of the shared record: the bounds' Locations
    // (null for an absent bound) and the one of `items`.
    const core::Location* min_location_ = nullptr;
    const core::Location* max_location_ = nullptr;
    const core::Location* items_location_ = nullptr;
    TraceFn trace_ = &trace_node;
    // For trace_checked: the items subschema's kind check and its const or enum form.
    std::uint8_t item_kinds_ = 0;
    const core::Location* item_kind_location_ = nullptr;
    const core::KeywordValidator* item_keyword_ = nullptr;
};

// The compile step the node compiler calls when it fuses an array schema; `info` holds the
// Locations and limits of `type`, `minItems` and `maxItems`.
KeywordCompileResult compile_fused_array(const CompileContext& ctx, const Value& parent, const Value& items,
                                         const std::shared_ptr<const core::FusedArrayInfo>& info);

}  // namespace deririrore::keywords
