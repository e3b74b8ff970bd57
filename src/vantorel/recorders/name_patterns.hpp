#pragma once
// Member names matched against the `patternProperties` of a measured schema while a request is
// decoded (a form field, a query member that no `properties` names is read by the subschema of the
// pattern its name matches): by the patterns the target's validator compiled, through the entry
// point the keywords use, so that each match is charged to the call's pool as the tracer's own are.
// A match the pool cannot pay for, or that the engine stops, leaves the name's subschemas unknown:
// the name is read as no schema declares it, and the call says its reading was cut.
//
//   CompiledNamePatterns names(target.validator, pool);
//   readings.match_names_by(&names);
//   ... decode ...
//   if (names.cut()) choice.cut = true;
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deririrore/core/validator.hpp"
#include "deririrore/keywords/object_patterns.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "zavova/measured_targets.hpp"

namespace vantorel::recorders {

class CompiledNamePatterns final : public zavova::NamePatterns {
public:
    // `validator` null: no pattern is known, and every name matches none.
    CompiledNamePatterns(const Validator* validator, CallStepPool& pool) noexcept
        : validator_(validator), pool_(pool) {}

    Answer match(const Value& patterns, std::size_t index, std::string_view name) override;
    // Whether a match was cut: some name's subschemas stayed unknown.
    bool cut() const noexcept override { return cut_; }
    // A charge the pool cannot pay spends what it has left: the work was done, and nothing after it
    // is free.
    bool charge(std::uint64_t steps) override {
        if (cut_ || pool_.draw(steps)) return !cut_;
        pool_.draw(pool_.left());
        cut_ = true;
        return false;
    }
    // Gathered once for the validator's schema by the first call that asks (and can pay for it), kept
    // with the compiled schema for every later call: a reference fan-out or a long enum is read once.
    const zavova::NamedNumbers* named_numbers(const Value& schema, const Value& root,
                                              zavova::NumberReach reach) override;
    std::optional<bool> names_directly(const Value& schema, const Value& root, zavova::NumberReach reach,
                                       const Value& number) override;

    using Compiled = const deririrore::keywords::CompiledPattern*;
    using PatternsByText = std::unordered_map<std::string_view, Compiled>;

private:
    // The validator's compiled patterns by their text, found once for the validator by the first call
    // that matches a name, whose walk over its compiled nodes is charged one check a node.
    bool find_compiled();
    // Those of one `patternProperties` object, in its key order (null: one the validator did not
    // compile, which it checks no name against), found once a call.
    const std::vector<Compiled>& compiled(const Value& patterns);

    const Validator* validator_;
    CallStepPool& pool_;
    const PatternsByText* by_text_ = nullptr;
    std::unordered_map<const Value*, std::vector<Compiled>> by_object_;
    // Those gathered for a schema this call was given apart from the validator's (kept for the call).
    std::vector<std::shared_ptr<const zavova::NamedNumbers>> own_numbers_;
    // Those this call could not pay to gather (asked a number at a time instead).
    std::vector<const void*> unpaid_;
    bool cut_ = false;
};

}  // namespace vantorel::recorders
