#pragma once
// The JSON Schema engine's public entry.
//
//   auto built = build_validator(schema, ValidationOptions().with_draft(Draft::Draft7));
//   if (!built) report(built.error().message());        // one ValidationError about the schema
//   const Validator& v = *built;
//   v.is_valid(instance);                                // cheap yes/no, no error built
//   v.validate(instance);                                // first error, or none
//   v.iter_errors(instance);                             // every error, in keyword order
//   v.trace(instance, tracer);                           // one Tracer call per keyword check
//   v.evaluate(instance);                                // structured evaluation output
//
// `schema` is read during the build only: the validator keeps nothing of it, of the registry or
// of the options. A validator is immutable and may be used from several threads at once; copies
// share the compiled nodes.
//
// Errors returned by validate and iter_errors borrow the instance: they must not outlive it
// (`error_into_owned` makes one independent). Every keyword reports each check to the tracer
// with the keyword's Location in the coordinates of the schema given to build_validator, also
// inside `$ref` targets.
//
// Nesting is bounded (`ValidationOptions::with_max_depth`): a recursive schema over an instance
// deeper than the limit gives an error from validate/iter_errors/trace, false from is_valid,
// and an invalid evaluation, never a stack overflow.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "deririrore/core/evaluation.hpp"
#include "deririrore/core/keyword.hpp"
#include "deririrore/core/node.hpp"
#include "deririrore/core/options.hpp"
#include "deririrore/core/validation_error.hpp"
#include "deririrore/value/result.hpp"

namespace deririrore::core {

class PendingNode;
struct SharedTargetTable;

// Everything a build compiled; nodes refer to each other by plain pointers into this arena.
struct CompiledSchema {
    std::vector<std::unique_ptr<SchemaNode>> nodes;
    std::vector<std::unique_ptr<PendingNode>> slots;
    const SchemaNode* root = nullptr;
    Draft draft = Draft::Draft202012;
    std::uint32_t max_depth = kDefaultMaxDepth;
    std::uint64_t max_steps = kDefaultMaxSteps;
    // Reference targets compiled by the compile loop rather than where their reference stands.
    std::size_t queued_targets = 0;
    // Earlier builds whose nodes this one reaches through shared reference targets.
    std::vector<std::shared_ptr<const CompiledSchema>> borrowed;
    // Trace Locations inside reference targets, joined once per validator.
    mutable JoinedLocationCache joined_locations;
    // An index of these nodes that a reader outside the engine makes on its first need and keeps for
    // every later call (the recorder's patterns by their text), made once under `reader_index_once`.
    mutable std::once_flag reader_index_once;
    mutable std::shared_ptr<const void> reader_index;
    // What such a reader gathers from the schema value compiled (`reader_sets_of`, whose nodes key
    // them), each kept for every later call once made, under `reader_sets_mutex`.
    mutable std::mutex reader_sets_mutex;
    mutable const void* reader_sets_of = nullptr;
    mutable std::unordered_map<const void*, std::shared_ptr<const void>> reader_sets;

    CompiledSchema() = default;
    CompiledSchema(const CompiledSchema&) = delete;
    CompiledSchema& operator=(const CompiledSchema&) = delete;
    ~CompiledSchema();
};

// Evaluation output of one instance: the arena and the id of the root unit.
struct Evaluation {
    EvaluationOutput output;
    std::uint32_t root = kNoNode;
    bool valid = true;

    const EvaluationNode& root_node() const { return output.at(root); }
};

class Validator {
public:
    explicit Validator(std::shared_ptr<const CompiledSchema> compiled) : compiled_(std::move(compiled)) {}

    // Inline: a context costs a few stores, and the root node is called directly.
    bool is_valid(const Value& instance) const {
        ValidationContext ctx(compiled_->max_depth, compiled_->max_steps);
        const bool valid = compiled_->root->is_valid(instance, ctx);
        return valid && !ctx.depth_exceeded();
    }
    // is_valid within a step budget of its own for this call (at most the validator's), telling `spent`
    // the steps it took: none when a limit cut the call, whose answer is then not known.
    std::optional<bool> is_valid_within(const Value& instance, std::uint64_t max_steps, std::uint64_t& spent) const {
        ValidationContext ctx(compiled_->max_depth, std::min(max_steps, compiled_->max_steps));
        const bool valid = compiled_->root->is_valid(instance, ctx);
        spent = ctx.steps();
        if (ctx.cut()) return std::nullopt;
        return valid;
    }
    std::optional<ValidationError> validate(const Value& instance) const;
    std::vector<ValidationError> iter_errors(const Value& instance) const;
    // The instance's validity, or the depth-limit error when tracing was cut short. Inline for the same
    // reason as is_valid; the error is built out of line.
    Result<bool, ValidationError> trace(const Value& instance, Tracer& tracer) const {
        return trace_within(instance, tracer, compiled_->max_steps, nullptr);
    }
    // The same within a step budget of its own for this call (at most the validator's).
    Result<bool, ValidationError> trace(const Value& instance, Tracer& tracer, std::uint64_t max_steps) const {
        return trace_within(instance, tracer, std::min(max_steps, compiled_->max_steps), nullptr);
    }
    // The same, telling `spent` the steps the call took (nodes entered and texts read, see ValidationContext::read).
    Result<bool, ValidationError> trace(const Value& instance, Tracer& tracer, std::uint64_t max_steps,
                                        std::uint64_t& spent) const {
        return trace_within(instance, tracer, std::min(max_steps, compiled_->max_steps), &spent);
    }
    Evaluation evaluate(const Value& instance) const;
    // The same within a step budget of its own for this call (at most the validator's), telling
    // `spent` the steps it took; nothing where a limit cut it (the budget, nesting, a search that
    // had to stop), as is_valid_within: the output of a cut call is not the value's.
    std::optional<Evaluation> evaluate_within(const Value& instance, std::uint64_t max_steps,
                                              std::uint64_t& spent) const;

    const SchemaNode& root() const noexcept { return *compiled_->root; }
    Draft draft() const noexcept { return compiled_->draft; }
    std::uint32_t max_depth() const noexcept { return compiled_->max_depth; }
    const CompiledSchema& compiled() const noexcept { return *compiled_; }

private:
    // Inline in every trace, so that the one without a budget of its own stays a call's whole cost
    // where it is inlined itself (a forwarding call kept it out of its callers), and the one that
    // wants no count pays nothing for it.
    [[gnu::always_inline]] Result<bool, ValidationError> trace_within(const Value& instance, Tracer& tracer,
                                                                      std::uint64_t max_steps,
                                                                      std::uint64_t* spent) const {
        TraceContext ctx(compiled_->max_depth, &compiled_->joined_locations, max_steps);
        // The tracer's own work on the events counts against this trace's budget, and the trace's cut
        // mutes it. Put back without a guard object, whose cleanup kept this function out of its
        // callers (a dozen instructions a trace): a trace that throws leaves the tracer with this dead
        // budget, which only a charge made outside a trace would reach, and muted if it was cut.
        const Tracer::Watch outer = tracer.watch(&ctx);
        ctx.mute_on_cut(&tracer);
        const bool valid = compiled_->root->trace(instance, LazyLocation(), tracer, ctx);
        tracer.unwatch(outer);
        if (spent != nullptr) *spent = ctx.steps();
        if (ctx.depth_exceeded()) return make_unexpected(limit_error(instance, ctx));
        return valid;
    }
    // The error of a walk cut by the depth or step limit, at the root.
    ValidationError limit_error(const Value& instance, const ValidationContext& ctx) const;

    std::shared_ptr<const CompiledSchema> compiled_;
};

Result<Validator, ValidationError> build_validator(const Value& schema,
                                                   const ValidationOptions& options = ValidationOptions());

// Reference targets compiled by earlier builds, offered to later ones: a target compiled with no
// cycle and nothing deferred is taken as it is wherever every target it reaches (itself
// included) has the same content at the same URI, so that a component many schemas refer to is
// compiled once. Validators built through it keep the earlier builds' nodes alive. Every build
// given one SharedTargets must use equal options; builds through one are not concurrent.
class SharedTargets {
public:
    SharedTargets();
    ~SharedTargets();
    SharedTargets(const SharedTargets&) = delete;
    SharedTargets& operator=(const SharedTargets&) = delete;

    // How many references took an earlier build's target instead of compiling it.
    std::size_t reused() const noexcept;
    SharedTargetTable& table() noexcept { return *table_; }

private:
    std::unique_ptr<SharedTargetTable> table_;
};

Result<Validator, ValidationError> build_validator(const Value& schema, const ValidationOptions& options,
                                                   SharedTargets& shared);

// The draft a build uses: the options' draft, the document's "$schema", a chain of custom
// meta-schemas in the base registry, or 2020-12.
Result<Draft, ValidationError> resolve_draft(const Value& schema, const ValidationOptions& options);

}  // namespace deririrore::core
