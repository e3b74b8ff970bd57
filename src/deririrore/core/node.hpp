#pragma once
// A compiled schema: a boolean schema, the compiled keywords of a schema object in priority
// order, or a plain list of validators. A node is itself a keyword validator, so applicators hold
// subschemas as `const SchemaNode*`. Nodes are owned by the compiled validator's arena.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "deririrore/core/keyword.hpp"

namespace deririrore::core {

// Locations of a keyword that a validator keeps for itself (a fused validator's absorbed keywords).
struct KeywordLocationRecord {
    Location location;
    AbsoluteLocation absolute;
    // The absolute location's text when there is one, else the Location.
    Location resolved;
};

// What the fused `type: array` + `items` (+ `minItems`/`maxItems`) validator shares with its node,
// so that evaluation output reports the absorbed keywords where they would have stood.
struct FusedArrayInfo {
    KeywordLocationRecord type;
    std::optional<KeywordLocationRecord> min_items;
    std::optional<std::uint64_t> min_limit;
    std::optional<KeywordLocationRecord> max_items;
    std::optional<std::uint64_t> max_limit;
};

struct CompiledKeyword {
    KeywordValidatorPtr validator;
    Location location;
    AbsoluteLocation absolute_location;
    // Display location for evaluation output: the target's for reference keywords.
    Location resolved_location;
    // The location and absolute location reported for this entry's evaluation node.
    Location target_location;
    AbsoluteLocation target_absolute;
    bool pre_check = false;
};

class SchemaNode final : public KeywordValidator {
public:
    enum class Form : std::uint8_t { Boolean, Keywords, Plain };

    // `true` (no validator) or `false` (the false-schema validator).
    static std::unique_ptr<SchemaNode> boolean(bool value, Location location, AbsoluteLocation absolute);
    static std::unique_ptr<SchemaNode> keywords(std::vector<CompiledKeyword> entries, SharedValue annotations,
                                                std::shared_ptr<const FusedArrayInfo> fused, std::size_t split,
                                                Location location, AbsoluteLocation absolute);
    static std::unique_ptr<SchemaNode> plain(std::vector<CompiledKeyword> entries, Location location,
                                             AbsoluteLocation absolute);

    Form form() const noexcept { return form_; }
    const std::vector<CompiledKeyword>& entries() const noexcept { return entries_; }
    const SharedValue& annotations() const noexcept { return annotations_; }
    const std::shared_ptr<const FusedArrayInfo>& fused_array() const noexcept { return fused_; }
    std::size_t split() const noexcept { return split_; }
    const AbsoluteLocation& absolute_location() const noexcept { return absolute_; }
    const Location& resolved_location() const noexcept { return resolved_; }
    // The boolean schema `true`: no validator at all.
    bool is_true() const noexcept { return form_ == Form::Boolean && entries_.empty(); }
    bool is_false() const noexcept { return form_ == Form::Boolean && !entries_.empty(); }

    void iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                     ValidationContext& ctx, ErrorSink& sink) const override;
    bool is_valid(const Value& instance, ValidationContext& ctx) const override;
    std::optional<ValidationError> validate(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, ValidationContext& ctx) const override;
    EvaluationResult evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                 const Location& instance_location, const RefChain* chain,
                                 EvaluationContext& ctx) const override;
    EvaluationResult evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                              EvaluationContext& ctx) const override;
    const Location& location() const override { return location_; }
    // Straight to the way this node is traced, chosen when it was built: inline, so that a caller
    // holding the node calls that way itself instead of calling a function that jumps to it.
    bool trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
               TraceContext& ctx) const override {
        return trace_entry_(*this, instance, instance_path, tracer, ctx);
    }
    KindRejection kind_rejection(value::ValueKind kind) const override {
        return kind_rejections_[static_cast<unsigned>(kind)];
    }
    // For a node whose one step checks the instance's kind: the kinds it accepts and the Location of
    // its one event, for callers that trace such a node themselves (entered and left, then the
    // event, as `trace` does); 0 for every other node.
    std::uint8_t kind_only_kinds() const noexcept { return kind_only_kinds_; }
    const Location& kind_only_location() const noexcept { return *kind_only_location_; }
    void visit_subschemas(SubschemaVisitor& visitor) const override;

    // Whether one trace may reach this node twice at one instance value (through two references, or
    // through schemas that meet at one member or item): only then does a reference to it keep its walk
    // in the trace memo. Set once compiling is done (mark_trace_fan_out), and only ever to true: a
    // later build that borrows the node may find a fan-out its first build had not.
    bool trace_memo() const noexcept { return trace_memo_.load(std::memory_order_relaxed); }
    void mark_trace_memo() const noexcept { trace_memo_.store(true, std::memory_order_relaxed); }

private:
    SchemaNode(Form form, std::vector<CompiledKeyword> entries, Location location, AbsoluteLocation absolute);
    // One way of tracing a node. `Enter`: the function enters the node itself; without it, the caller
    // has already (a run of hand-overs enters its target together with its own nodes).
    using TraceFn = bool (*)(const SchemaNode&, const Value&, const LazyLocation&, Tracer&, TraceContext&);
    // The shapes of nodes that trace their own way, chosen when the node is built:
    // Steps: the walk of the steps, for any other node.
    // None: no step (`true`, a schema of annotations alone); entering is all it does.
    // KindOnly: one check of the instance's kind; its one event.
    // Single: one keyword that is not a kind check (also the validator of `false`); nothing to keep
    // across the call but the context.
    // KindThenOne: a kind check and one keyword (not a reference), the shape of most typed subschemas.
    // Through: whichever way the node chose, through its trace_entered_ (the target of a run).
    enum class Walk : std::uint8_t { Steps, None, KindOnly, Single, KindThenOne, Through };
    // The walk of an entered node of shape `W`; inline in each way of tracing that reaches it.
    template <Walk W>
    static bool walk(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                     TraceContext& ctx);
    // A node of shape `W`, entered first when `Enter`.
    template <Walk W, bool Enter>
    static bool trace_as(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path,
                         Tracer& tracer, TraceContext& ctx);
    // Traced as shape `W` from now on.
    template <Walk W>
    void set_walk() noexcept;
    // Traced as a run of hand-overs to a target of shape `W`.
    template <Walk W>
    void set_forwarded_entry() noexcept;
    // The loop over the steps.
    bool trace_walk(const Value& instance, const LazyLocation& instance_path, Tracer& tracer, TraceContext& ctx) const;
    // A run of hand-overs (see trace_forward_), entered with its target at once where the limits allow;
    // the target, of shape `W`, walked in the same frame. `Prefixable`: the run holds a reference, so
    // that it is entered node by node while a reference prefix applies.
    template <Walk W, bool Prefixable>
    static bool trace_forwarded(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path,
                                Tracer& tracer, TraceContext& ctx);
    // The is_valid walk of this node's steps from `first`, once the node has been entered.
    bool run_steps(const Value& instance, value::ValueKind kind, std::size_t first, ValidationContext& ctx) const;
    // is_valid of a node that hands the instance over (see forward_), past its kind check.
    bool is_valid_forwarded(const Value& instance, value::ValueKind kind, std::size_t first,
                            ValidationContext& ctx) const;

    // What the is_valid and trace loops read of each entry, packed apart from the entries' other
    // locations: the validator, and for a check of the instance's kind alone the kinds it accepts
    // and the location its event names.
    // References are called by their own class, so the compiler makes those calls direct.
    struct Step {
        const KeywordValidator* validator;
        const Location* location;
        std::uint8_t accepted_kinds;
        bool reference;
    };

    Form form_;
    // The shape behind trace_entered_, for a run that reaches this node to walk it in its own frame.
    Walk walk_ = Walk::Steps;
    // How `trace` goes (by the node's shape, or a run of hand-overs), entering the node; and the walk
    // of its shape once the node has been entered.
    TraceFn trace_entry_ = &trace_as<Walk::Steps, true>;
    TraceFn trace_entered_ = &trace_as<Walk::Steps, false>;
    std::uint8_t kind_only_kinds_ = 0;
    const Location* kind_only_location_ = nullptr;
    std::vector<CompiledKeyword> entries_;
    std::vector<Step> steps_;
    // For each instance kind, the walk of `is_valid` when a check of the kind alone rejects the
    // instance: this node's leading kind checks, else the keyword right after them (a reference, an
    // applicator whose branches all reject the kind). `is_valid` then answers at once with the same
    // step accounting, unless a limit would cut the walk.
    KindRejection kind_rejections_[6] = {};
    // The first step `is_valid` runs when the table has not decided: the leading kind checks passed.
    std::uint32_t first_checked_step_ = 0;
    // For a node whose only work is handing the instance to another node (a reference to a target
    // known at compile time, a one-branch applicator), possibly through more such nodes: the first
    // node that does more, and how many nodes `is_valid` enters on the way to it. `is_valid` enters
    // them all at once and calls that node, unless a limit would cut on the way.
    const SchemaNode* forward_ = nullptr;
    std::uint32_t forward_levels_ = 0;
    // The same for `trace`, through the hand-overs whose trace is their node's followed by events at
    // fixed Locations: the node traced after entering the run at once, and the run's events with that
    // node's outcome, innermost hand-over first. Only with no reference prefix in effect when
    // `trace_forward_unprefixed_only_` (the run holds a reference).
    const SchemaNode* trace_forward_ = nullptr;
    std::uint32_t trace_forward_levels_ = 0;
    bool trace_forward_unprefixed_only_ = false;
    std::vector<const Location*> trace_forward_events_;
    SharedValue annotations_;
    std::shared_ptr<const FusedArrayInfo> fused_;
    std::size_t split_ = 0;
    Location location_;
    AbsoluteLocation absolute_;
    Location resolved_;
    mutable std::atomic<bool> trace_memo_{false};
};

// Traces a reference target through `walk` unless the call already traced it at this value under
// this prefix, then answers its validity without a second walk (and without its events). A result
// is kept only when it cannot depend on the way in: no cycle was cut on the way (a cut answers
// from what is in progress around it) and no limit cut the call. Only a target the trace may reach
// twice at one value is looked up and kept: elsewhere nothing would ever be reused. A null target
// (a slot not filled) is walked, which reports it.
template <class Walk>
bool trace_target_once(const SchemaNode& node, const Value& instance, const char* prefix, TraceContext& ctx,
                       Walk&& walk) {
    if (!node.trace_memo()) return walk();
    if (const std::optional<bool> seen = ctx.traced_before(&node, &instance, prefix)) return *seen;
    const std::uint64_t cuts = ctx.path_cuts();
    const bool valid = walk();
    if (ctx.path_cuts() == cuts && !ctx.depth_exceeded()) ctx.keep_traced(&node, &instance, prefix, valid);
    return valid;
}
template <class Walk>
bool trace_target_once(const SchemaNode* node, const Value& instance, const char* prefix, TraceContext& ctx,
                       Walk&& walk) {
    if (node == nullptr) return walk();
    return trace_target_once(*node, instance, prefix, ctx, walk);
}

// Marks every node of the compiled schema under `root` that one trace may reach twice at one instance
// value (see SchemaNode::trace_memo). Where the schema is too large to tell within a bounded walk,
// every node it reaches is marked. A node of the build (`arena`) that no keyword reported is below a
// keyword that did not say where its subschemas apply: it is marked, with everything below it.
void mark_trace_fan_out(const SchemaNode& root, const std::vector<std::unique_ptr<SchemaNode>>& arena);

// The single validator of a node compiled from the boolean schema false.
class FalseSchemaValidator final : public KeywordValidator {
public:
    explicit FalseSchemaValidator(Location location) : location_(std::move(location)) {}

    void iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                     ValidationContext& ctx, ErrorSink& sink) const override;
    bool is_valid(const Value&, ValidationContext&) const override { return false; }
    std::optional<ValidationError> validate(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, ValidationContext& ctx) const override;
    EvaluationResult evaluate_at(const Value& instance, const LazyLocation& instance_path, const Location&,
                                 const RefChain* chain, EvaluationContext& ctx) const override;
    EvaluationResult evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                              EvaluationContext& ctx) const override;
    const Location& location() const override { return location_; }
    bool trace(const Value&, const LazyLocation&, Tracer&, TraceContext&) const override { return false; }

private:
    Location location_;
};

// The error given where nesting exceeds the context's depth limit.
ValidationError depth_limit_error(const Location& schema_location, const Value& instance,
                                  const LazyLocation& instance_path, const RefChain* chain,
                                  const ValidationContext& ctx);
std::string depth_limit_message(std::uint32_t limit);
// The message of whichever limit cut the call: the nesting depth or the budget of schema nodes entered.
std::string limit_message(const ValidationContext& ctx);

}  // namespace deririrore::core
