/*
 * Compiles and runs the combining keywords allOf, anyOf, oneOf and not. Each array keyword
 * compiles to a one-branch validator when its array has one element; otherwise anyOf and oneOf
 * become a discriminated validator when find_branch_discriminator finds a discriminator, and a
 * filtered list validator when it does not. Every validator answers in several modes: is_valid for
 * a plain verdict, validate for the first error, iter_errors for every error, evaluate for output
 * nodes chained through a SiblingLinker, and trace for tracer events. The helpers in the anonymous
 * namespace share the branch walking, child linking and error collection that these modes have in
 * common.
 */
#include "deririrore/keywords/applicators.hpp"

#include "deririrore/core/internal_error.hpp"

namespace deririrore::keywords {

using core::ErrorSink;
using core::EvaluationContext;
using core::EvaluationNode;
using core::EvaluationResult;
using core::LazyLocation;
using core::RefChain;
using core::SiblingLinker;
using core::TraceContext;
using core::Tracer;
using core::ValidationContext;
namespace kinds = core::kinds;

namespace {

// Traces every branch, each followed by its event; answers how many were valid. Inline in each list
// keyword's trace: a frame fewer per keyword. The end is taken once and each branch counted before
// its event, so that less stays live across the (opaque) tracer calls. A branch that only checks the
// instance's kind (`{"type": ...}`) is traced here as the node would trace itself: entered and left,
// its one event unless a limit cut the entry; the instance's kind is taken once for all of them.
// `KindOnly`: the list has such branches; lists without them look for none.
template <bool KindOnly>
[[gnu::always_inline]] inline std::size_t trace_every_branch(const std::vector<const SchemaNode*>& branches,
                                                             const Value& instance, const LazyLocation& instance_path,
                                                             Tracer& tracer, TraceContext& ctx) {
    std::size_t valid_count = 0;
    // The kind bit is read once per list. When KindOnly is false it is 0, and it is never read,
    // because `kinds` below is also 0 then.
    const std::uint8_t kind = KindOnly ? core::KeywordValidator::kind_bit(instance.kind()) : 0;
    const SchemaNode* const* const end = branches.data() + branches.size();
    for (const SchemaNode* const* it = branches.data(); it != end; ++it) {
        const SchemaNode& branch = **it;
        bool valid;
        // A nonzero mask marks a branch that only checks the instance's kind. With KindOnly false
        // the mask is forced to 0, so every branch takes the full trace path.
        if (const std::uint8_t kinds = KindOnly ? branch.kind_only_kinds() : 0; kinds != 0) {
            // If enter() refuses, the branch counts as invalid and emits no inner event. The
            // per-branch event after the if still fires, with a failing outcome.
            valid = false;
            if (ctx.enter()) {
                // leave() follows enter() at once because a kind check traces nothing nested; the
                // pair keeps enter and leave balanced, as a real node trace would.
                ctx.leave();
                // The outcome is the branch's kind mask ANDed with the instance's kind bit. For
                // example, a branch allowing strings and numbers, given a number, yields a nonzero
                // result and so is valid.
                valid = (kinds & kind) != 0;
                tracer.emit(instance_path, branch.kind_only_location(), core::outcome_of(valid));
            }
        } else {
            // Every other branch traces itself fully, inner events included.
            valid = branch.trace(instance, instance_path, tracer, ctx);
        }
        valid_count += valid ? 1 : 0;
        // Each branch, whichever path it took, then gets one event at its own location, emitted
        // after its inner events.
        tracer.emit(instance_path, branch.location(), core::outcome_of(valid));
    }
    // Callers read the count differently: allOf needs it equal to the branch count, anyOf needs it
    // above zero, and oneOf needs it exactly one.
    return valid_count;
}

// Every branch traced the way the list needs: see trace_every_branch.
[[gnu::always_inline]] inline std::size_t trace_branches(bool kind_only, const std::vector<const SchemaNode*>& branches,
                                                         const Value& instance, const LazyLocation& instance_path,
                                                         Tracer& tracer, TraceContext& ctx) {
    // The choice is made once, outside the loop, so lists without kind-only branches run a loop
    // with no mask test at all.
    if (kind_only) return trace_every_branch<true>(branches, instance, instance_path, tracer, ctx);
    return trace_every_branch<false>(branches, instance, instance_path, tracer, ctx);
}

EvaluationNode evaluate_branch(const SchemaNode& branch, const Value& instance, const LazyLocation& instance_path,
                               const Location& instance_location, const RefChain* chain, EvaluationContext& ctx) {
    // The instance location is passed in already built, so a keyword builds it once for all its
    // branches instead of once per branch.
    return core::evaluate_child_node(branch, instance, instance_path, instance_location, chain, ctx);
}

// Appends a child unit after the previous one; answers its validity.
bool append_child(EvaluationContext& ctx, SiblingLinker& linker, EvaluationNode node) {
    // Validity is read before the node is moved into the context's storage.
    const bool valid = node.valid;
    // The pushed node is linked after the previously linked sibling; result_of_children later
    // copies the chain into the result.
    linker.link(ctx.output(), ctx.push_node(std::move(node)));
    return valid;
}

// valid and children_valid may differ. A oneOf with several valid branches passes valid false and
// children_valid true; a list with no valid branch passes valid false and the AND of all its
// children.
EvaluationResult result_of_children(const SiblingLinker& linker, bool valid, bool children_valid) {
    EvaluationResult result;
    result.valid = valid;
    result.children_valid = children_valid;
    linker.fill(result);
    return result;
}

EvaluationResult single_child_result(const SchemaNode& branch, const Value& instance,
                                     const LazyLocation& instance_path, const Location& instance_location,
                                     const RefChain* chain, EvaluationContext& ctx) {
    // A fresh linker gives a result holding exactly this one child, whose validity is also the
    // keyword's.
    SiblingLinker linker;
    const bool valid =
        append_child(ctx, linker, evaluate_branch(branch, instance, instance_path, instance_location, chain, ctx));
    return result_of_children(linker, valid, valid);
}

std::vector<ValidationError> errors_of(const SchemaNode& branch, const Value& instance,
                                       const LazyLocation& instance_path, const RefChain* chain,
                                       ValidationContext& ctx) {
    // Collects every error of the branch, not just the first, so that anyOf and oneOf failures can
    // report each branch in full.
    ErrorSink errors;
    branch.iter_errors(instance, instance_path, chain, ctx, errors);
    return errors;
}

}  // namespace

kinds::Context BranchListValidator::branch_errors(const Value& instance, const LazyLocation& instance_path,
                                                  const RefChain* chain, ValidationContext& ctx) const {
    // The context gets one entry per branch, in branch order, so an entry's index matches the
    // branch index.
    kinds::Context context;
    context.reserve(branches_.size());
    for (const SchemaNode* branch : branches_) {
        context.push_back(errors_of(*branch, instance, instance_path, chain, ctx));
    }
    // Independent of the instance, with one copy of it for every branch error that borrows inside.
    core::context_into_owned(context, instance, instance_path);
    return context;
}

core::KindRejection BranchListValidator::every_branch_rejection(value::ValueKind kind) const {
    // An empty list yields a default-constructed rejection.
    if (branches_.empty()) return {};
    // The fold runs left to right from the first branch. With three branches the result is
    // sequence_rejection(sequence_rejection(r0, r1), r2).
    core::KindRejection total = branches_.front()->kind_rejection(kind);
    for (std::size_t i = 1; i < branches_.size(); ++i) {
        total = core::sequence_rejection(total, branches_[i]->kind_rejection(kind));
    }
    return total;
}

bool BranchListValidator::append_every_branch(const Value& instance, const LazyLocation& instance_path,
                                              const Location& instance_location, const RefChain* chain,
                                              EvaluationContext& ctx, SiblingLinker& linker) const {
    bool valid = true;
    for (const SchemaNode* branch : branches_) {
        // The branch is evaluated before `valid` is ANDed in, so every branch is evaluated and
        // appended even after one fails. With the operands swapped, short-circuiting would skip
        // the later branches.
        valid = append_child(ctx, linker,
                             evaluate_branch(*branch, instance, instance_path, instance_location, chain, ctx)) &&
                valid;
    }
    return valid;
}

EvaluationResult SingleBranchValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                    const Location& instance_location, const RefChain* chain,
                                                    EvaluationContext& ctx) const {
    return single_child_result(*node_, instance, instance_path, instance_location, chain, ctx);
}

EvaluationResult SingleBranchValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                                 const RefChain* chain, EvaluationContext& ctx) const {
    // The qualified call binds statically to this class's evaluate_at, so it runs even if a
    // derived class overrides it.
    return SingleBranchValidator::evaluate_at(instance, instance_path, core::location_from_lazy(instance_path), chain,
                                              ctx);
}

// allOf, list form.

bool AllOfListValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    // Stops at the first invalid branch. An empty list is valid.
    for (const SchemaNode* branch : branches_) {
        if (!branch->is_valid(instance, ctx)) return false;
    }
    return true;
}

std::optional<ValidationError> AllOfListValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                            const RefChain* chain, ValidationContext& ctx) const {
    for (const SchemaNode* branch : branches_) {
        // Returns the first error of the first failing branch, in branch order, unwrapped: allOf
        // adds no error of its own.
        if (auto error = branch->validate(instance, instance_path, chain, ctx)) return error;
    }
    return std::nullopt;
}

void AllOfListValidator::iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                                     ValidationContext& ctx, ErrorSink& sink) const {
    // Every branch streams its errors straight into the caller's sink, with no allOf wrapper.
    for (const SchemaNode* branch : branches_) branch->iter_errors(instance, instance_path, chain, ctx, sink);
}

EvaluationResult AllOfListValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                 const Location& instance_location, const RefChain* chain,
                                                 EvaluationContext& ctx) const {
    SiblingLinker linker;
    // Every branch becomes a child node; the keyword is valid only if all of them are.
    const bool valid = append_every_branch(instance, instance_path, instance_location, chain, ctx, linker);
    return result_of_children(linker, valid, valid);
}

EvaluationResult AllOfListValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                              const RefChain* chain, EvaluationContext& ctx) const {
    // The lazy path becomes a Location once here and is then shared by every branch.
    return evaluate_at(instance, instance_path, core::location_from_lazy(instance_path), chain, ctx);
}

bool AllOfListValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                               TraceContext& ctx) const {
    // Every branch is traced, even after one fails. For example, three branches with two valid
    // give a count of 2, which is not 3, so the result is invalid.
    const bool valid =
        trace_branches(kind_only_branches_, branches_, instance, instance_path, tracer, ctx) == branches_.size();
    // After the branch events, allOf emits its own event at the keyword location.
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

// allOf, one branch.

std::optional<ValidationError> AllOfSingleValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                              const RefChain* chain, ValidationContext& ctx) const {
    // The branch's own error is returned as is, with no allOf wrapper.
    return node_->validate(instance, instance_path, chain, ctx);
}

void AllOfSingleValidator::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                       const RefChain* chain, ValidationContext& ctx, ErrorSink& sink) const {
    node_->iter_errors(instance, instance_path, chain, ctx, sink);
}

bool AllOfSingleValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                 TraceContext& ctx) const {
    const bool valid = node_->trace(instance, instance_path, tracer, ctx);
    // Only one event is emitted, at the branch's location; this form has no separate event for the
    // keyword.
    tracer.emit(instance_path, node_->location(), core::outcome_of(valid));
    return valid;
}

// anyOf, list forms.

bool AnyOfValidatorBase::any_branch_valid(const Value& instance, ValidationContext& ctx) const {
    // Returns true at the first valid branch and checks no further branches. An empty list is
    // invalid.
    for (const SchemaNode* branch : branches_) {
        if (branch->is_valid(instance, ctx)) return true;
    }
    return false;
}

bool AnyOfListValidator::any_candidate_valid(const Value& object, ValidationContext& ctx) const {
    // The candidate mask is computed once from the object and then passed along with each index to
    // filtered_branch_valid.
    const BranchFilter::Mask candidates = filter_->candidates(object);
    for (std::size_t i = 0; i < branches_.size(); ++i) {
        if (filtered_branch_valid(i, candidates, object, ctx)) return true;
    }
    return false;
}

std::optional<ValidationError> AnyOfValidatorBase::validate(const Value& instance, const LazyLocation& instance_path,
                                                            const RefChain* chain, ValidationContext& ctx) const {
    // The cheap boolean check runs first. Only on failure does branch_errors collect the full
    // errors of every branch.
    if (is_valid(instance, ctx)) return std::nullopt;
    return ValidationError::make(kinds::AnyOf{branch_errors(instance, instance_path, chain, ctx)}, instance,
                                 instance_path, location_, chain);
}

EvaluationResult AnyOfValidatorBase::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                 const Location& instance_location, const RefChain* chain,
                                                 EvaluationContext& ctx) const {
    // first starts at branches_.size(), a value that means no branch is valid.
    std::size_t first = branches_.size();
    for (std::size_t i = 0; i < branches_.size(); ++i) {
        if (branches_[i]->is_valid(instance, ctx)) {
            first = i;
            break;
        }
    }
    SiblingLinker linker;
    if (first == branches_.size()) {
        // With no valid branch, every branch is evaluated so the output shows why each one failed;
        // the keyword itself is invalid.
        const bool children_valid =
            append_every_branch(instance, instance_path, instance_location, chain, ctx, linker);
        return result_of_children(linker, false, children_valid);
    }
    bool valid = true;
    // Branches before first are skipped because the scan already found them invalid; after it,
    // only the branches is_valid accepts are evaluated. For example, with A invalid, B valid, C
    // invalid and D valid, the children are B and D.
    for (std::size_t i = first; i < branches_.size(); ++i) {
        if (i != first && !branches_[i]->is_valid(instance, ctx)) continue;
        valid = append_child(ctx, linker,
                             evaluate_branch(*branches_[i], instance, instance_path, instance_location, chain, ctx)) &&
                valid;
    }
    return result_of_children(linker, valid, valid);
}

EvaluationResult AnyOfValidatorBase::evaluate(const Value& instance, const LazyLocation& instance_path,
                                              const RefChain* chain, EvaluationContext& ctx) const {
    return evaluate_at(instance, instance_path, core::location_from_lazy(instance_path), chain, ctx);
}

bool AnyOfValidatorBase::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                               TraceContext& ctx) const {
    const bool valid = trace_branches(kind_only_branches_, branches_, instance, instance_path, tracer, ctx) > 0;
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

bool DiscriminatedAnyOfValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    // The discriminator is looked up once, and its kind decides how many branches are checked.
    const DiscriminatorLookup found = discriminator_.lookup(instance);
    switch (found.kind) {
        case DiscriminatorLookup::Kind::NotAnObject:
            // Non-object instances fall back to a scan of every branch.
            return any_branch_valid(instance, ctx);
        case DiscriminatorLookup::Kind::Branch:
            // An index past the list throws InternalError instead of reading out of range.
            if (found.index >= branches_.size()) throw InternalError("discriminator index outside the branches");
            // Only the branch the discriminator selects is checked.
            return branches_[found.index]->is_valid(instance, ctx);
        case DiscriminatorLookup::Kind::NoBranch:
            // An object whose discriminator value maps to no branch is invalid, and no branch is
            // checked.
            return false;
    }
    // Reached only for a kind value outside the enumerators handled above.
    return false;
}

// anyOf, one branch.

std::optional<ValidationError> AnyOfSingleValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                              const RefChain* chain, ValidationContext& ctx) const {
    if (node_->is_valid(instance, ctx)) return std::nullopt;
    // Even one branch is wrapped in an AnyOf error with a single context entry, the same shape the
    // list form produces.
    kinds::Context context;
    context.push_back(errors_of(*node_, instance, instance_path, chain, ctx));
    core::context_into_owned(context, instance, instance_path);
    return ValidationError::make(kinds::AnyOf{std::move(context)}, instance, instance_path, location_, chain);
}

bool AnyOfSingleValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                 TraceContext& ctx) const {
    const bool valid = node_->trace(instance, instance_path, tracer, ctx);
    // The branch traces itself, then only the keyword-level event is emitted; no separate event is
    // emitted at the branch's location.
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

// oneOf, list forms.

OneOfSearch OneOfValidatorBase::search_all(const Value& instance, ValidationContext& ctx) const {
    OneOfSearch found;
    for (std::size_t i = 0; i < branches_.size(); ++i) {
        if (!branches_[i]->is_valid(instance, ctx)) continue;
        // The test checks the optional, not its value, so a first match at index 0 still counts.
        // The second valid branch sets `another` and ends the scan; later branches are not
        // checked.
        if (found.first) {
            found.another = true;
            break;
        }
        found.first = i;
    }
    return found;
}

OneOfSearch OneOfValidatorBase::search(const Value& instance, ValidationContext& ctx) const {
    // The base search is a plain scan; DiscriminatedOneOfValidator replaces it with the
    // discriminator-driven search below.
    return search_all(instance, ctx);
}

bool OneOfValidatorBase::is_valid(const Value& instance, ValidationContext& ctx) const {
    const OneOfSearch found = search(instance, ctx);
    // Valid only when exactly one branch matched: a first was found and no second.
    return found.first.has_value() && !found.another;
}

std::optional<ValidationError> OneOfValidatorBase::validate(const Value& instance, const LazyLocation& instance_path,
                                                            const RefChain* chain, ValidationContext& ctx) const {
    const OneOfSearch found = search(instance, ctx);
    // No valid branch gives OneOfNotValid, carrying the errors of every branch.
    if (!found.first) {
        return ValidationError::make(kinds::OneOfNotValid{branch_errors(instance, instance_path, chain, ctx)},
                                     instance, instance_path, location_, chain);
    }
    if (found.another) {
        // Two or more valid branches give OneOfMultipleValid, which also carries every branch's
        // errors.
        return ValidationError::make(kinds::OneOfMultipleValid{branch_errors(instance, instance_path, chain, ctx)},
                                     instance, instance_path, location_, chain);
    }
    return std::nullopt;
}

EvaluationResult OneOfValidatorBase::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                                 const Location& instance_location, const RefChain* chain,
                                                 EvaluationContext& ctx) const {
    const OneOfSearch found = search(instance, ctx);
    SiblingLinker linker;
    if (!found.first) {
        const bool children_valid =
            append_every_branch(instance, instance_path, instance_location, chain, ctx, linker);
        return result_of_children(linker, false, children_valid);
    }
    const std::size_t first = *found.first;
    if (!found.another) {
        // Exactly one valid branch: the output is that branch alone.
        return single_child_result(*branches_[first], instance, instance_path, instance_location, chain, ctx);
    }
    // Branches before the first valid one were found invalid by the search.
    for (std::size_t i = first; i < branches_.size(); ++i) {
        if (i != first && !branches_[i]->is_valid(instance, ctx)) continue;
        EvaluationNode child = evaluate_branch(*branches_[i], instance, instance_path, instance_location, chain, ctx);
        // A branch that is_valid accepted but whose evaluation reports it invalid is left out, so
        // only succeeding branches appear as children.
        if (!child.valid) continue;
        append_child(ctx, linker, std::move(child));
    }
    // The keyword is invalid while its children are valid, and the description names why.
    EvaluationResult result = result_of_children(linker, false, true);
    result.push_error_description(core::ErrorDescription{"oneOf", "more than one subschema succeeded"});
    return result;
}

EvaluationResult OneOfValidatorBase::evaluate(const Value& instance, const LazyLocation& instance_path,
                                              const RefChain* chain, EvaluationContext& ctx) const {
    return evaluate_at(instance, instance_path, core::location_from_lazy(instance_path), chain, ctx);
}

bool OneOfValidatorBase::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                               TraceContext& ctx) const {
    // All branches are traced, with no stop at the second valid one, so the count is exact and
    // must be 1.
    const bool valid = trace_branches(kind_only_branches_, branches_, instance, instance_path, tracer, ctx) == 1;
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

bool OneOfListValidator::one_candidate_valid(const Value& object, ValidationContext& ctx) const {
    const BranchFilter::Mask candidates = filter_->candidates(object);
    bool found = false;
    for (std::size_t i = 0; i < branches_.size(); ++i) {
        if (!filtered_branch_valid(i, candidates, object, ctx)) continue;
        // A second valid candidate ends the check as invalid at once.
        if (found) return false;
        found = true;
    }
    return found;
}

std::pair<bool, std::size_t> DiscriminatedOneOfValidator::find_first_valid_branch(const Value& instance,
                                                                                  ValidationContext& ctx) const {
    const DiscriminatorLookup found = discriminator_.lookup(instance);
    switch (found.kind) {
        case DiscriminatorLookup::Kind::Branch:
            if (found.index >= branches_.size()) throw InternalError("discriminator index outside the branches");
            // The mapped index is returned even when that branch is invalid; search discards it
            // because the flag is false.
            return {branches_[found.index]->is_valid(instance, ctx), found.index};
        case DiscriminatorLookup::Kind::NoBranch:
            // No mapped branch: invalid, and the index is not used.
            return {false, 0};
        case DiscriminatorLookup::Kind::NotAnObject:
            break;
    }
    // Non-objects are scanned in order. When none is valid, the answer is false with
    // branches_.size() as the index.
    for (std::size_t i = 0; i < branches_.size(); ++i) {
        if (branches_[i]->is_valid(instance, ctx)) return {true, i};
    }
    return {false, branches_.size()};
}

bool DiscriminatedOneOfValidator::has_other_valid_branch(const Value& instance, std::size_t index,
                                                         ValidationContext& ctx) const {
    // The lookup is repeated here. For an object routed to one branch, no other branch is
    // considered, so `another` stays false.
    if (discriminator_.lookup(instance).kind != DiscriminatorLookup::Kind::NotAnObject) return false;
    for (std::size_t i = index + 1; i < branches_.size(); ++i) {
        if (branches_[i]->is_valid(instance, ctx)) return true;
    }
    return false;
}

OneOfSearch DiscriminatedOneOfValidator::search(const Value& instance, ValidationContext& ctx) const {
    const auto [found, index] = find_first_valid_branch(instance, ctx);
    OneOfSearch out;
    if (!found) return out;
    out.first = index;
    // Only called once a first valid branch exists; for non-objects it scans the branches after
    // that one.
    out.another = has_other_valid_branch(instance, index, ctx);
    return out;
}

// oneOf, one branch.

std::optional<ValidationError> OneOfSingleValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                              const RefChain* chain, ValidationContext& ctx) const {
    if (node_->is_valid(instance, ctx)) return std::nullopt;
    // As in anyOf's one-branch form, the single branch's errors are wrapped, here as
    // OneOfNotValid.
    kinds::Context context;
    context.push_back(errors_of(*node_, instance, instance_path, chain, ctx));
    core::context_into_owned(context, instance, instance_path);
    return ValidationError::make(kinds::OneOfNotValid{std::move(context)}, instance, instance_path, location_, chain);
}

bool OneOfSingleValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                                 TraceContext& ctx) const {
    const bool valid = node_->trace(instance, instance_path, tracer, ctx);
    // Two events follow the branch's trace: one at the branch's location and one at the keyword's.
    tracer.emit(instance_path, node_->location(), core::outcome_of(valid));
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

// not.

bool NotValidator::is_valid(const Value& instance, ValidationContext& ctx) const {
    // Inverts the subschema's verdict.
    return !node_->is_valid(instance, ctx);
}

std::optional<ValidationError> NotValidator::validate(const Value& instance, const LazyLocation& instance_path,
                                                      const RefChain* chain, ValidationContext& ctx) const {
    // It is an error when the subschema is valid; the error keeps the raw schema value and points
    // at the subschema's location.
    if (!node_->is_valid(instance, ctx)) return std::nullopt;
    return ValidationError::make(kinds::Not{schema_}, instance, instance_path, node_->location(), chain);
}

EvaluationResult NotValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                        const RefChain* chain, EvaluationContext& ctx) const {
    // The result is built from validate alone, so the subschema's own evaluation appears nowhere
    // in the output.
    auto error = validate(instance, instance_path, chain, ctx);
    if (!error) return EvaluationResult::empty_valid();
    return EvaluationResult::invalid({core::error_keyword_and_message(*error)});
}

EvaluationResult NotValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path, const Location&,
                                           const RefChain* chain, EvaluationContext& ctx) const {
    // The prepared instance location is ignored; evaluate builds its output without it.
    return evaluate(instance, instance_path, chain, ctx);
}

bool NotValidator::trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
                         TraceContext& ctx) const {
    const bool subschema_valid = node_->trace(instance, instance_path, tracer, ctx);
    // One event is emitted, at the subschema's location, with the inverted outcome; there is no
    // separate event for the keyword.
    tracer.emit(instance_path, node_->location(), core::outcome_of(!subschema_valid));
    return !subschema_valid;
}

// Compile functions.

namespace {

ValidationError not_an_array(const CompileContext& ctx, std::string_view keyword, const Value& value) {
    // The error expects an array and is placed at the keyword's location, not at the element's.
    return ValidationError::compile_error(core::type_kind_single(core::JsonType::Array), value,
                                          ctx.keyword_location(keyword));
}

// Each element compiled at keyword/index under its own draft; the first error ends the list.
Result<std::vector<const SchemaNode*>, ValidationError> compile_branches(const CompileContext& keyword_ctx,
                                                                         const Value& array) {
    const auto& elements = array.as_array();
    std::vector<const SchemaNode*> nodes;
    nodes.reserve(elements.size());
    // Elements are compiled in order, each at keyword/index. The first failure returns its error,
    // and the elements after it are not compiled.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto node = core::compile_subschema(keyword_ctx.at_index(i), elements[i]);
        if (!node) return make_unexpected(std::move(node).error());
        nodes.push_back(*node);
    }
    return nodes;
}

// The pointers point into the array itself and stay usable only while that array lives.
std::vector<const Value*> branch_values(const Value& array) {
    const auto& elements = array.as_array();
    std::vector<const Value*> values;
    values.reserve(elements.size());
    for (const Value& element : elements) values.push_back(&element);
    return values;
}

// The list form of `anyOf` or `oneOf`: the discriminated one where a discriminator exists.
template <class Discriminated, class List>
KeywordCompileResult compile_branch_list(const CompileContext& keyword_ctx, const Value& value) {
    auto branches = compile_branches(keyword_ctx, value);
    if (!branches) return make_unexpected(std::move(branches).error());
    const std::vector<const Value*> values = branch_values(value);
    // A discriminator, when found, takes precedence; otherwise the list form receives whatever
    // branch filter find_branch_filter returns.
    if (auto discriminator = find_branch_discriminator(keyword_ctx, values)) {
        return KeywordValidatorPtr(
            std::make_unique<Discriminated>(std::move(*branches), std::move(*discriminator), keyword_ctx.location()));
    }
    return KeywordValidatorPtr(
        std::make_unique<List>(std::move(*branches), keyword_ctx.location(), find_branch_filter(keyword_ctx, values)));
}

}  // namespace

KeywordCompileResult compile_all_of(const CompileContext& ctx, const Value&, const Value& value) {
    // Non-array values fail before any branch is compiled.
    if (!value.is_array()) return make_unexpected(not_an_array(ctx, "allOf", value));
    const CompileContext keyword_ctx = ctx.at_keyword("allOf");
    // A one-element array compiles to AllOfSingleValidator. An empty array takes the list path,
    // whose is_valid accepts every instance.
    if (value.size() == 1) {
        auto node = core::compile_subschema(keyword_ctx.at_index(0), value.as_array().front());
        if (!node) return make_unexpected(std::move(node).error());
        return KeywordValidatorPtr(std::make_unique<AllOfSingleValidator>(*node));
    }
    auto branches = compile_branches(keyword_ctx, value);
    if (!branches) return make_unexpected(std::move(branches).error());
    return KeywordValidatorPtr(std::make_unique<AllOfListValidator>(std::move(*branches), keyword_ctx.location()));
}

KeywordCompileResult compile_any_of(const CompileContext& ctx, const Value&, const Value& value) {
    if (!value.is_array()) return make_unexpected(not_an_array(ctx, "anyOf", value));
    const CompileContext keyword_ctx = ctx.at_keyword("anyOf");
    // A one-element array gets the single form; other sizes, including zero, take
    // compile_branch_list.
    if (value.size() == 1) {
        auto node = core::compile_subschema(keyword_ctx.at_index(0), value.as_array().front());
        if (!node) return make_unexpected(std::move(node).error());
        return KeywordValidatorPtr(std::make_unique<AnyOfSingleValidator>(*node, keyword_ctx.location()));
    }
    return compile_branch_list<DiscriminatedAnyOfValidator, AnyOfListValidator>(keyword_ctx, value);
}

KeywordCompileResult compile_one_of_keyword(const CompileContext& ctx, const Value&, const Value& value) {
    // The single form is chosen only for a one-element array. Every other value, non-arrays
    // included, goes to compile_one_of, which performs the type check.
    if (value.is_array() && value.size() == 1) {
        const CompileContext keyword_ctx = ctx.at_keyword("oneOf");
        auto node = core::compile_subschema(keyword_ctx.at_index(0), value.as_array().front());
        if (!node) return make_unexpected(std::move(node).error());
        return KeywordValidatorPtr(std::make_unique<OneOfSingleValidator>(*node, keyword_ctx.location()));
    }
    return compile_one_of(ctx, value);
}

KeywordCompileResult compile_one_of(const CompileContext& ctx, const Value& value) {
    // Can also be called directly with just a context and a value; it always builds a list or
    // discriminated validator.
    if (!value.is_array()) return make_unexpected(not_an_array(ctx, "oneOf", value));
    const CompileContext keyword_ctx = ctx.at_keyword("oneOf");
    return compile_branch_list<DiscriminatedOneOfValidator, OneOfListValidator>(keyword_ctx, value);
}

KeywordCompileResult compile_not(const CompileContext& ctx, const Value&, const Value& value) {
    // Any value is handed to compile_subschema, which decides whether it is a valid schema; the
    // validator keeps the raw value for its error.
    auto node = core::compile_subschema(ctx.at_keyword("not"), value);
    if (!node) return make_unexpected(std::move(node).error());
    return KeywordValidatorPtr(std::make_unique<NotValidator>(value, *node));
}

}  // namespace deririrore::keywords
