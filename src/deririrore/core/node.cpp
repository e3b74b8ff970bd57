/*
 * Compiles a schema's keywords into a SchemaNode and runs them in several ways: a yes/no is_valid
 * walk, first-error validate, all-errors iter_errors, an event-emitting trace, and an evaluation
 * that builds linked output nodes. The constructor does the work up front. It flattens entries
 * into steps, picks a specialised trace walk for common shapes, folds leading kind checks into a
 * per-kind rejection table, and collapses runs of single forwarding keywords into one jump with a
 * level count. Every entry into a node enters a depth level in the context and leaves it on exit.
 * The forwarding shortcuts enter a whole run's levels in one call. FalseSchemaValidator supplies
 * the failing step of a false boolean schema.
 */
#include "deririrore/core/node.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/core/ref.hpp"

namespace deririrore::core {

std::string depth_limit_message(std::uint32_t limit) {
    return "Maximum validation depth of " + std::to_string(limit) + " exceeded";
}

// Picks which limit stopped the walk. The step count is tested first, then the regex match limit.
// The depth message is used when neither flag is set.
std::string limit_message(const ValidationContext& ctx) {
    if (ctx.steps_exceeded()) {
        return "Validation exceeded the limit of " + std::to_string(ctx.max_steps()) + " schema checks";
    }
    if (ctx.match_limit_reached()) return "A pattern's match exceeded the regex engine's match limit";
    return depth_limit_message(ctx.max_depth());
}

ValidationError depth_limit_error(const Location& schema_location, const Value& instance,
                                  const LazyLocation& instance_path, const RefChain* chain,
                                  const ValidationContext& ctx) {
    // A Custom error with an empty keyword, so the limit reaches the caller as an ordinary
    // validation error at the given schema location.
    return ValidationError::make(kinds::Custom{"", limit_message(ctx)}, instance, instance_path, schema_location,
                                 chain);
}

namespace {

// The level of a node entered, left however its walk ends. Made only once the entry succeeded, so
// that, unlike DepthGuard, it keeps no flag of its own across the walk.
struct EnteredLevel {
    ValidationContext& ctx;
    ~EnteredLevel() { ctx.leave(); }
};

// Longest run of hand-over nodes one node enters at once; longer runs are entered in several hops.
constexpr std::uint32_t kMaxForwardLevels = 64;

// Uses the absolute location when one is set, and otherwise the schema-relative one.
Location resolved_of(const AbsoluteLocation& absolute, const Location& location) {
    return absolute ? Location(*absolute) : location;
}

// The evaluation counterpart of depth_limit_error: an invalid result that carries only the limit
// message and no output children.
EvaluationResult depth_limit_result(const ValidationContext& ctx) {
    return EvaluationResult::invalid({ErrorDescription{"", limit_message(ctx)}});
}

// Copies a result onto its output node. Annotations stay on a valid node. On failure they move to
// dropped_annotations beside the errors, so an invalid node holds them apart from the ones a valid
// node collects.
void fill_node_result(EvaluationNode& node, EvaluationResult& r) {
    node.valid = r.valid;
    node.first_child = r.first_child;
    if (r.valid) {
        node.annotations = std::move(r.annotations);
    } else {
        node.errors = std::move(r.errors);
        node.dropped_annotations = std::move(r.annotations);
    }
}

// Evaluates a node's keywords and records one output node per keyword, linked as siblings. The
// result is valid only if all of them are, and it carries the node's own annotations whatever the
// outcome.
EvaluationResult evaluate_content(const SchemaNode& node, const Value& instance, const LazyLocation& lazy,
                                  const Location& instance_location, const RefChain* chain, EvaluationContext& ctx) {
    DepthGuard guard(ctx);
    // Every evaluation enters a depth level. Past the limit it returns an invalid result instead
    // of going deeper.
    if (!guard) return depth_limit_result(ctx);
    const auto& entries = node.entries();
    // A boolean node adds no output node of its own: true is valid with nothing, and false hands
    // over to its single FalseSchemaValidator.
    if (node.form() == SchemaNode::Form::Boolean) {
        if (entries.empty()) return EvaluationResult::empty_valid();
        return entries.front().validator->evaluate_at(instance, lazy, instance_location, chain, ctx);
    }
    SiblingLinker linker;
    bool all_valid = true;
    // Runs one keyword and pushes its output node. all_valid is read from the result before
    // fill_node_result moves the result's parts away.
    auto evaluate_entry = [&](const CompiledKeyword& entry) {
        EvaluationResult r = entry.validator->evaluate_at(instance, lazy, instance_location, chain, ctx);
        EvaluationNode out;
        out.evaluation_path = evaluation_path_for(ctx, chain, entry.location);
        out.resolved_location = entry.resolved_location;
        out.instance_location = instance_location;
        out.absolute_location = entry.target_absolute;
        all_valid = all_valid && r.valid;
        fill_node_result(out, r);
        linker.link(ctx.output(), ctx.push_node(std::move(out)));
    };
    // Pushes a node for a fused keyword that has no validator of its own. Only a present failure
    // marks it invalid, and clears all_valid with it.
    auto push_record = [&](const KeywordLocationRecord& record, std::optional<ErrorDescription> failure) {
        EvaluationNode out;
        out.evaluation_path = evaluation_path_for(ctx, chain, record.location);
        out.resolved_location = record.resolved;
        out.instance_location = instance_location;
        out.absolute_location = record.absolute;
        if (failure) {
            out.valid = false;
            out.errors.push_back(std::move(*failure));
            all_valid = false;
        }
        linker.link(ctx.output(), ctx.push_node(std::move(out)));
    };
    // With fused array info, the type, minItems and maxItems checks are done inline here. The
    // keywords are split around them: the type record comes first, then entries before split, then
    // the minItems and maxItems records, then the remaining entries.
    const FusedArrayInfo* fused = node.fused_array().get();
    if (fused == nullptr) {
        for (const auto& entry : entries) evaluate_entry(entry);
    } else {
        const std::size_t split = node.split();
        // split counts entries, so it may equal entries.size() but must not exceed it.
        if (split > entries.size()) throw InternalError("fused split beyond the node's keywords");
        const bool is_array = instance.is_array();
        std::optional<ErrorDescription> type_failure;
        // A non-array fails only the type record. The size checks below are tested only on arrays,
        // so they pass for it.
        if (!is_array) {
            type_failure = error_keyword_and_message(ValidationError::make_at(
                type_kind_single(JsonType::Array), instance, instance_location, fused->type.location, chain));
        }
        push_record(fused->type, std::move(type_failure));
        for (std::size_t i = 0; i < split; ++i) evaluate_entry(entries[i]);
        if (fused->min_items) {
            // A minItems record is fused only together with its numeric limit; a record without
            // one is a compiler inconsistency.
            if (!fused->min_limit) throw InternalError("Fails only with its limit");
            std::optional<ErrorDescription> failure;
            // Example: with minItems 2, [1] fails with MinItems{2}, while [1,2] passes and its
            // record stays without errors.
            if (is_array && instance.as_array().size() < *fused->min_limit) {
                failure = error_keyword_and_message(ValidationError::make_at(
                    kinds::MinItems{*fused->min_limit}, instance, instance_location, fused->min_items->location, chain));
            }
            push_record(*fused->min_items, std::move(failure));
        }
        if (fused->max_items) {
            if (!fused->max_limit) throw InternalError("Fails only with its limit");
            std::optional<ErrorDescription> failure;
            if (is_array && instance.as_array().size() > *fused->max_limit) {
                failure = error_keyword_and_message(ValidationError::make_at(
                    kinds::MaxItems{*fused->max_limit}, instance, instance_location, fused->max_items->location, chain));
            }
            push_record(*fused->max_items, std::move(failure));
        }
        for (std::size_t i = split; i < entries.size(); ++i) evaluate_entry(entries[i]);
    }
    EvaluationResult result;
    result.valid = all_valid;
    result.children_valid = all_valid;
    linker.fill(result);
    result.annotations = node.annotations();
    return result;
}

}  // namespace

// Flattens entries into steps and precomputes everything the hot paths read: the trace walk shape,
// any forwarding run, the count of leading kind checks and the per-kind rejection table. resolved_
// is initialised from absolute_ and location_, so those members must be declared before it.
SchemaNode::SchemaNode(Form form, std::vector<CompiledKeyword> entries, Location location, AbsoluteLocation absolute)
    : form_(form),
      entries_(std::move(entries)),
      location_(std::move(location)),
      absolute_(std::move(absolute)),
      resolved_(resolved_of(absolute_, location_)) {
    steps_.reserve(entries_.size());
    for (const auto& entry : entries_) {
        const KeywordValidator* v = entry.validator.get();
        // A reference is flagged once here, so the walks can call RefValidator directly without
        // testing the type on each pass.
        const bool reference = dynamic_cast<const RefValidator*>(v) != nullptr;
        steps_.push_back(Step{v, &v->location(), v->accepted_kinds(), reference});
    }
    // One rejection slot per ValueKind, which requires Object to be the last kind.
    static_assert(static_cast<unsigned>(value::ValueKind::Object) + 1 == std::extent_v<decltype(kind_rejections_)>);
    if (form_ == Form::Boolean) {
        // `false` enters and fails; `true` has nothing to reject.
        if (!entries_.empty()) {
            // {1, 1} marks a kind as rejected by one step at one level. A false schema rejects
            // every kind this way, and returns before the kind-check folding below.
            std::fill(std::begin(kind_rejections_), std::end(kind_rejections_), KindRejection{1, 1});
            set_walk<Walk::Single>();
        } else {
            set_walk<Walk::None>();
        }
        return;
    }
    // Forwarding: a node whose only step is a non-kind keyword that hands over to another node
    // jumps straight to that node. If the next node already forwards with fewer than 64 levels,
    // this node joins its run. Example: for A→B→C, B gets forward_=C with 1 level and A gets
    // forward_=C with 2. At 64 a new run starts, so no run grows longer.
    if (steps_.size() == 1 && steps_.front().accepted_kinds == 0) {
        if (const SchemaNode* next = steps_.front().validator->forwarded_node(); next != nullptr) {
            const bool chained = next->forward_ != nullptr && next->forward_levels_ < kMaxForwardLevels;
            forward_ = chained ? next->forward_ : next;
            forward_levels_ = chained ? next->forward_levels_ + 1 : 1;
            // A run's walk emits at least one event per hop (see trace_forwarded).
            if (const ForwardedTrace hop = steps_.front().validator->forwarded_trace(); hop.plain && hop.count > 0) {
                const bool traced_on =
                    next->trace_forward_ != nullptr && next->trace_forward_levels_ < kMaxForwardLevels;
                trace_forward_ = traced_on ? next->trace_forward_ : next;
                trace_forward_levels_ = traced_on ? next->trace_forward_levels_ + 1 : 1;
                trace_forward_unprefixed_only_ =
                    hop.unprefixed_only || (traced_on && next->trace_forward_unprefixed_only_);
                if (traced_on) trace_forward_events_ = next->trace_forward_events_;
                trace_forward_events_.insert(trace_forward_events_.end(), hop.events, hop.events + hop.count);
            }
        }
    }
    // Picks a specialised trace walk for common shapes: no steps, one kind check, one other
    // keyword, or a kind check followed by one non-reference keyword. Any other shape keeps the
    // walk the node starts with.
    if (steps_.empty()) {
        set_walk<Walk::None>();
    } else if (steps_.size() == 1 && steps_.front().accepted_kinds != 0) {
        set_walk<Walk::KindOnly>();
        kind_only_kinds_ = steps_.front().accepted_kinds;
        kind_only_location_ = steps_.front().location;
    } else if (steps_.size() == 1) {
        set_walk<Walk::Single>();
    } else if (steps_.size() == 2 && steps_[0].accepted_kinds != 0 && steps_[1].accepted_kinds == 0 &&
               !steps_[1].reference) {
        set_walk<Walk::KindThenOne>();
    }
    // Must follow set_walk, which also writes trace_entry_. Only the entry is replaced, so
    // trace_entered_ still walks this node's own steps. The switch turns the target's runtime walk
    // into a template argument, so the run calls the target's walk directly.
    if (trace_forward_ != nullptr) {
        // Entered by a longer run whose hop ends here, it walks its one step: the events of its run.
        // The run walks its target in its own frame when the target's shape is one of the common ones.
        switch (trace_forward_->walk_) {
            case Walk::Steps:
                set_forwarded_entry<Walk::Steps>();
                break;
            case Walk::KindOnly:
                set_forwarded_entry<Walk::KindOnly>();
                break;
            case Walk::Single:
                set_forwarded_entry<Walk::Single>();
                break;
            case Walk::KindThenOne:
                set_forwarded_entry<Walk::KindThenOne>();
                break;
            case Walk::None:
                set_forwarded_entry<Walk::None>();
                break;
            case Walk::Through:
                set_forwarded_entry<Walk::Through>();
                break;
        }
    }
    // Leading kind checks are folded together: accepted is the AND of their kind bits, and
    // first_checked_step_ ends just past them. Example: two checks allowing {object, array} and
    // {object} give accepted = object only and first_checked_step_ = 2.
    std::uint8_t accepted = 0xFF;
    while (first_checked_step_ < steps_.size() && steps_[first_checked_step_].accepted_kinds != 0) {
        accepted &= steps_[first_checked_step_].accepted_kinds;
        ++first_checked_step_;
    }
    // A kind that fails a leading check is rejected at one step and one level. An accepted kind
    // takes the nested rejection that the first later step reports for it. With no later step, the
    // slot keeps its initial value.
    for (unsigned k = 0; k < std::size(kind_rejections_); ++k) {
        if ((accepted & (1u << k)) == 0) {
            kind_rejections_[k] = KindRejection{1, 1};
        } else if (first_checked_step_ < steps_.size()) {
            kind_rejections_[k] = nested_rejection(
                steps_[first_checked_step_].validator->kind_rejection(static_cast<value::ValueKind>(k)));
        }
    }
}

// true compiles to no entries. false compiles to one FalseSchemaValidator whose every location is
// the node's own.
std::unique_ptr<SchemaNode> SchemaNode::boolean(bool value, Location location, AbsoluteLocation absolute) {
    std::vector<CompiledKeyword> entries;
    if (!value) {
        CompiledKeyword entry;
        entry.validator = std::make_unique<FalseSchemaValidator>(location);
        entry.location = location;
        entry.absolute_location = absolute;
        entry.resolved_location = resolved_of(absolute, location);
        entry.target_location = location;
        entry.target_absolute = absolute;
        entries.push_back(std::move(entry));
    }
    return std::unique_ptr<SchemaNode>(new SchemaNode(Form::Boolean, std::move(entries), std::move(location),
                                                      std::move(absolute)));
}

std::unique_ptr<SchemaNode> SchemaNode::keywords(std::vector<CompiledKeyword> entries, SharedValue annotations,
                                                 std::shared_ptr<const FusedArrayInfo> fused, std::size_t split,
                                                 Location location, AbsoluteLocation absolute) {
    // The constructor reads neither annotations, fused data nor split, so setting them after
    // construction is enough.
    auto node = std::unique_ptr<SchemaNode>(
        new SchemaNode(Form::Keywords, std::move(entries), std::move(location), std::move(absolute)));
    node->annotations_ = std::move(annotations);
    node->fused_ = std::move(fused);
    node->split_ = split;
    return node;
}

std::unique_ptr<SchemaNode> SchemaNode::plain(std::vector<CompiledKeyword> entries, Location location,
                                              AbsoluteLocation absolute) {
    // Clearing pre_check makes validate and iter_errors call each keyword's error path directly,
    // without an is_valid pass first.
    for (auto& e : entries) e.pre_check = false;
    return std::unique_ptr<SchemaNode>(
        new SchemaNode(Form::Plain, std::move(entries), std::move(location), std::move(absolute)));
}

// Inline in both of is_valid's ways to it: every node entry runs it.
[[gnu::always_inline]] inline bool SchemaNode::run_steps(const Value& instance, value::ValueKind instance_kind,
                                                         std::size_t first, ValidationContext& ctx) const {
    // A boolean node's steps are its validator (false) or none (true).
    const std::uint8_t kind = KeywordValidator::kind_bit(instance_kind);
    // Stops at the first failing step. A kind check is a bit test against the instance kind. A
    // reference is called through RefValidator's own is_valid, using the flag set in the
    // constructor.
    for (auto it = steps_.begin() + static_cast<std::ptrdiff_t>(first); it != steps_.end(); ++it) {
        const Step& step = *it;
        if (step.accepted_kinds != 0) {
            if ((step.accepted_kinds & kind) == 0) return false;
        } else if (step.reference) {
            if (!static_cast<const RefValidator*>(step.validator)->is_valid(instance, ctx)) return false;
        } else if (!step.validator->is_valid(instance, ctx)) {
            return false;
        }
    }
    return true;
}

bool SchemaNode::is_valid(const Value& instance, ValidationContext& ctx) const {
    const value::ValueKind kind = instance.kind();
    std::size_t first = first_checked_step_;
    // A nonzero rejection means this kind is known to fail. The context may then cut the walk
    // short from the recorded step count and depth, and return false at once. Otherwise the walk
    // restarts at step 0, so the failing step actually runs. A zero entry implies the kind passed
    // every leading kind check, so those checks are skipped.
    if (const KindRejection& rejection = kind_rejections_[static_cast<unsigned>(kind)]; rejection.steps != 0) {
        if (ctx.skip_failing_walk(rejection.steps, rejection.depth)) return false;
        first = 0;
    }
    if (forward_ != nullptr) return is_valid_forwarded(instance, kind, first, ctx);
    // Failing to enter reads as invalid. EnteredLevel leaves the level on every return path.
    if (!ctx.enter()) return false;
    EnteredLevel level{ctx};
    return run_steps(instance, kind, first, ctx);
}

// Out of line, so that the nodes that do their own work keep a lean entry.
bool SchemaNode::is_valid_forwarded(const Value& instance, value::ValueKind kind, std::size_t first,
                                    ValidationContext& ctx) const {
    struct Leave {
        ValidationContext& ctx;
        std::uint32_t levels;
        ~Leave() { ctx.leave_levels(levels); }
    };
    // Entering the target as one more level of the run and walking its steps here, as its own call
    // would once its kind check passed, spares a frame on the way of most schemas' roots.
    const SchemaNode& target = *forward_;
    // Fast path: a target that does not forward further and does not reject this kind is walked
    // here, after entering the whole run plus the target in one call. Example: forward_levels_ 2
    // enters 3 levels and leaves 3.
    if (target.forward_ == nullptr && target.kind_rejections_[static_cast<unsigned>(kind)].steps == 0 &&
        ctx.enter_levels(forward_levels_ + 1)) {
        Leave leave{ctx, forward_levels_ + 1};
        return target.run_steps(instance, kind, target.first_checked_step_, ctx);
    }
    // Otherwise only the run's levels are entered, and the target runs its own is_valid, so its
    // kind table and its own entry apply.
    if (ctx.enter_levels(forward_levels_)) {
        Leave leave{ctx, forward_levels_};
        return target.is_valid(instance, ctx);
    }
    // If even the run's levels do not fit, this node is entered alone and runs its single
    // forwarding step, so the depth limit trips node by node.
    if (!ctx.enter()) return false;
    EnteredLevel level{ctx};
    return run_steps(instance, kind, first, ctx);
}

// Returns the first keyword error in entry order, with that keyword's absolute location attached.
// With pre_check set, a keyword that passes is_valid is skipped without building an error.
std::optional<ValidationError> SchemaNode::validate(const Value& instance, const LazyLocation& instance_path,
                                                    const RefChain* chain, ValidationContext& ctx) const {
    DepthGuard guard(ctx);
    if (!guard) return depth_limit_error(location_, instance, instance_path, chain, ctx);
    if (form_ == Form::Boolean) {
        if (entries_.empty()) return std::nullopt;
        ValidationError error = false_schema_error(location_, instance, instance_path, chain);
        error.attach_absolute_location(absolute_);
        return error;
    }
    for (const auto& entry : entries_) {
        if (entry.pre_check && entry.validator->is_valid(instance, ctx)) continue;
        if (auto error = entry.validator->validate(instance, instance_path, chain, ctx)) {
            error->attach_absolute_location(entry.absolute_location);
            return error;
        }
    }
    return std::nullopt;
}

// Collects every keyword's errors into sink. Only the errors this keyword appended, from index
// before onwards, get the keyword's absolute location, and only where they lack one.
void SchemaNode::iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                             ValidationContext& ctx, ErrorSink& sink) const {
    DepthGuard guard(ctx);
    if (!guard) {
        sink.push_back(depth_limit_error(location_, instance, instance_path, chain, ctx));
        return;
    }
    if (form_ == Form::Boolean) {
        if (entries_.empty()) return;
        const std::size_t before = sink.size();
        entries_.front().validator->iter_errors(instance, instance_path, chain, ctx, sink);
        fill_missing_absolute_location(sink, before, absolute_);
        return;
    }
    for (const auto& entry : entries_) {
        if (entry.pre_check && entry.validator->is_valid(instance, ctx)) continue;
        const std::size_t before = sink.size();
        entry.validator->iter_errors(instance, instance_path, chain, ctx, sink);
        // A keyword may only append. A shrinking sink would leave before pointing past the
        // keyword's own errors.
        if (sink.size() < before) throw InternalError("error sink shrank");
        fill_missing_absolute_location(sink, before, entry.absolute_location);
    }
}

namespace {

// Inline in each way of tracing such a node.
[[gnu::always_inline]] inline bool kind_then_one_walk(const Value& instance, const LazyLocation& instance_path,
                                                      Tracer& tracer, TraceContext& ctx, std::uint8_t accepted_kinds,
                                                      const Location& kind_location, const KeywordValidator& keyword) {
    // A way for each outcome of the check, so that the outcome need not be kept across the two calls.
    if ((accepted_kinds & KeywordValidator::kind_bit(instance.kind())) != 0) {
        tracer.emit(instance_path, kind_location, TraceOutcome::Passed);
        return keyword.trace(instance, instance_path, tracer, ctx);
    }
    // After a failed kind check the keyword is still traced, so its events appear, but its result
    // is ignored.
    tracer.emit(instance_path, kind_location, TraceOutcome::Failed);
    keyword.trace(instance, instance_path, tracer, ctx);
    return false;
}

}  // namespace

// Inline in each way of walking the steps.
[[gnu::always_inline]] inline bool SchemaNode::trace_walk(const Value& instance, const LazyLocation& instance_path,
                                                          Tracer& tracer, TraceContext& ctx) const {
    // Unlike run_steps, this walk never stops early: every step emits or traces. Each call is
    // placed before && valid, so short-circuiting never skips it.
    const std::uint8_t kind = KeywordValidator::kind_bit(instance.kind());
    bool valid = true;
    for (const Step& step : steps_) {
        if (step.accepted_kinds != 0) {
            const bool matched = (step.accepted_kinds & kind) != 0;
            tracer.emit(instance_path, *step.location, outcome_of(matched));
            valid = matched && valid;
        } else if (step.reference) {
            valid =
                static_cast<const RefValidator*>(step.validator)->trace(instance, instance_path, tracer, ctx) && valid;
        } else {
            valid = step.validator->trace(instance, instance_path, tracer, ctx) && valid;
        }
    }
    return valid;
}

// Compile-time dispatch on the walk shape, so each instantiation holds exactly one branch.
template <SchemaNode::Walk W>
[[gnu::always_inline]] inline bool SchemaNode::walk(const SchemaNode& node, const Value& instance,
                                                    const LazyLocation& instance_path, Tracer& tracer,
                                                    TraceContext& ctx) {
    const Step* steps = node.steps_.data();
    if constexpr (W == Walk::Steps) {
        return node.trace_walk(instance, instance_path, tracer, ctx);
    } else if constexpr (W == Walk::None) {
        return true;
    } else if constexpr (W == Walk::KindOnly) {
        // A way for each outcome, so that nothing is kept across the tracer's call.
        if ((steps[0].accepted_kinds & KeywordValidator::kind_bit(instance.kind())) != 0) {
            tracer.emit(instance_path, *steps[0].location, TraceOutcome::Passed);
            return true;
        }
        tracer.emit(instance_path, *steps[0].location, TraceOutcome::Failed);
        return false;
    } else if constexpr (W == Walk::Single) {
        return steps[0].validator->trace(instance, instance_path, tracer, ctx);
    } else if constexpr (W == Walk::KindThenOne) {
        return kind_then_one_walk(instance, instance_path, tracer, ctx, steps[0].accepted_kinds, *steps[0].location,
                                  *steps[1].validator);
    } else {
        // Through defers to the node's own entered-trace pointer.
        return node.trace_entered_(node, instance, instance_path, tracer, ctx);
    }
}

// trace_entry_ enters a level before walking. trace_entered_ is for callers that have already
// entered the node.
template <SchemaNode::Walk W>
void SchemaNode::set_walk() noexcept {
    walk_ = W;
    trace_entry_ = &trace_as<W, true>;
    trace_entered_ = &trace_as<W, false>;
}

// Replaces only the entry. For an unprefixed-only run, the Prefixable variant checks for an active
// prefix and wraps the target's walk in trace_target_once.
template <SchemaNode::Walk W>
void SchemaNode::set_forwarded_entry() noexcept {
    trace_entry_ = trace_forward_unprefixed_only_ ? &trace_forwarded<W, true> : &trace_forwarded<W, false>;
}

template <SchemaNode::Walk W, bool Enter>
bool SchemaNode::trace_as(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path,
                          Tracer& tracer, TraceContext& ctx) {
    // Already entered by the caller, so the walk runs with no level of its own.
    if constexpr (!Enter) {
        return walk<W>(node, instance, instance_path, tracer, ctx);
    } else if constexpr (W == Walk::None || W == Walk::KindOnly) {
        if (!ctx.enter()) return false;
        // No node is entered below, and a tracer never sees the context: leaving before the event
        // instead of after it keeps nothing but the outcome alive across the tracer's call.
        ctx.leave();
        return walk<W>(node, instance, instance_path, tracer, ctx);
    } else {
        if (!ctx.enter()) return false;
        EnteredLevel level{ctx};
        return walk<W>(node, instance, instance_path, tracer, ctx);
    }
}

namespace {

// The events of a run's hops, innermost first, each with the same outcome. Every hop of a run has
// an event of its own: no test before the first. The outcome is a constant of each caller's way,
// so that nothing but the events' range is kept across the tracer's calls.
template <TraceOutcome Outcome>
[[gnu::always_inline]] inline void emit_run(const std::vector<const Location*>& events,
                                            const LazyLocation& instance_path, Tracer& tracer) {
    // A do-while loop, so the list must be non-empty. The constructor sets a trace run only after
    // appending at least one event.
    const Location* const* event = events.data();
    const Location* const* const end = event + events.size();
    do {
        tracer.emit(instance_path, **event, Outcome);
    } while (++event != end);
}

}  // namespace

template <SchemaNode::Walk W, bool Prefixable>
bool SchemaNode::trace_forwarded(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path,
                                 Tracer& tracer, TraceContext& ctx) {
    // The levels are read again when leaving rather than kept across the walk: a register fewer.
    struct Leave {
        ValidationContext& ctx;
        const SchemaNode& node;
        std::uint32_t extra;
        ~Leave() { ctx.leave_levels(node.trace_forward_levels_ + extra); }
    };
    // Entered node by node where a reference of the run would have to apply a prefix.
    if constexpr (Prefixable) {
        // With a prefix in effect, the shortcut is not taken: the node is traced as ordinary
        // steps, entering each node in turn.
        if (ctx.prefix_cell() != nullptr) {
            return trace_as<Walk::Steps, true>(node, instance, instance_path, tracer, ctx);
        }
    }
    const SchemaNode& target = *node.trace_forward_;
    bool valid;
    // Example: a run of 2 hops enters 3 levels and walks the target directly with its walk W.
    // Leave leaves 3 levels at the end of this block, before the run's events are emitted.
    if (ctx.enter_levels(node.trace_forward_levels_ + 1)) {
        // The target entered as one more level of the run, as its own entry would once the run's
        // nodes were: a frame and a limit check fewer.
        Leave leave{ctx, node, 1};
        if constexpr (Prefixable) {
            // A reference's target, which the walk may reach again at this value.
            valid = trace_target_once(target, instance, nullptr, ctx,
                                      [&] { return walk<W>(target, instance, instance_path, tracer, ctx); });
        } else {
            valid = walk<W>(target, instance, instance_path, tracer, ctx);
        }
    } else if (ctx.enter_levels(node.trace_forward_levels_)) {
        // The target's own entry cuts, where it always does.
        Leave leave{ctx, node, 0};
        if constexpr (Prefixable) {
            valid = trace_target_once(target, instance, nullptr, ctx,
                                      [&] { return target.trace(instance, instance_path, tracer, ctx); });
        } else {
            valid = target.trace(instance, instance_path, tracer, ctx);
        }
    } else {
        // A limit cuts on the way: entered node by node.
        return trace_as<Walk::Steps, true>(node, instance, instance_path, tracer, ctx);
    }
    // The run's events come after the target's own, and all share the target's outcome.
    if (valid) {
        emit_run<TraceOutcome::Passed>(node.trace_forward_events_, instance_path, tracer);
        return true;
    }
    emit_run<TraceOutcome::Failed>(node.trace_forward_events_, instance_path, tracer);
    return false;
}

void SchemaNode::visit_subschemas(SubschemaVisitor& visitor) const {
    // Visits only what each keyword exposes; the node itself reports nothing to the visitor.
    for (const CompiledKeyword& entry : entries_) entry.validator->visit_subschemas(visitor);
}

EvaluationResult SchemaNode::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                         const Location& instance_location, const RefChain* chain,
                                         EvaluationContext& ctx) const {
    return evaluate_content(*this, instance, instance_path, instance_location, chain, ctx);
}

// Builds the instance location from the lazy path, where evaluate_at takes the caller's location
// as given.
EvaluationResult SchemaNode::evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                                      EvaluationContext& ctx) const {
    Location instance_location = location_from_lazy(instance_path);
    return evaluate_content(*this, instance, instance_path, instance_location, chain, ctx);
}

// Wraps a subschema's evaluation in its own output node that carries the node's locations and the
// given instance location.
EvaluationNode evaluate_child_node(const SchemaNode& node, const Value& instance, const LazyLocation& instance_path,
                                   const Location& instance_location, const RefChain* chain, EvaluationContext& ctx) {
    EvaluationNode out;
    out.evaluation_path = evaluation_path_for(ctx, chain, node.location());
    out.resolved_location = node.resolved_location();
    out.instance_location = instance_location;
    out.absolute_location = node.absolute_location();
    // The context's current instance location is replaced for the duration of the evaluation and
    // restored afterwards, so item locations built inside extend this one.
    std::optional<Location> saved = ctx.swap_current_instance_location(instance_location);
    EvaluationResult r = evaluate_content(node, instance, instance_path, instance_location, chain, ctx);
    ctx.swap_current_instance_location(std::move(saved));
    fill_node_result(out, r);
    return out;
}

EvaluationResult evaluate_array_items(const SchemaNode& item_node, const Value& instance,
                                      const LazyLocation& instance_path, const RefChain* chain,
                                      EvaluationContext& ctx) {
    // Non-arrays pass with no children and no annotation.
    if (!instance.is_array()) return EvaluationResult::empty_valid();
    const auto& items = instance.as_array();
    SiblingLinker linker;
    bool all_valid = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        LazyLocation item_path = instance_path.push(static_cast<std::uint64_t>(i));
        const auto& current = ctx.current_instance_location();
        // When the context has a current location, the item's location extends it by the index.
        // Otherwise it is built from the lazy path.
        Location item_location =
            current ? append_index_to_location(*current, i) : location_from_lazy(item_path);
        EvaluationNode child = evaluate_child_node(item_node, items[i], item_path, item_location, chain, ctx);
        all_valid = all_valid && child.valid;
        linker.link(ctx.output(), ctx.push_node(std::move(child)));
    }
    EvaluationResult result;
    result.valid = all_valid;
    result.children_valid = all_valid;
    linker.fill(result);
    // The annotation is true whenever any item was evaluated, regardless of validity: [] gives
    // false and [1] gives true.
    result.annotations = std::make_shared<const Value>(Value::boolean(!items.empty()));
    return result;
}

void FalseSchemaValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                       const RefChain* chain, ValidationContext& ctx, ErrorSink& sink) const {
    if (auto error = validate(instance, instance_path, chain, ctx)) sink.push_back(std::move(*error));
}

std::optional<ValidationError> FalseSchemaValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                              const RefChain* chain, ValidationContext&) const {
    // Fails for every instance; the context is not consulted.
    return false_schema_error(location_, instance, instance_path, chain);
}

EvaluationResult FalseSchemaValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                   const Location&, const RefChain* chain,
                                                   EvaluationContext& ctx) const {
    return evaluate(instance, instance_path, chain, ctx);
}

EvaluationResult FalseSchemaValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                const RefChain* chain, EvaluationContext& ctx) const {
    // validate always returns an error here, so *error always holds a value.
    auto error = validate(instance, instance_path, chain, ctx);
    return EvaluationResult::invalid({error_keyword_and_message(*error)});
}

}  // namespace deririrore::core
