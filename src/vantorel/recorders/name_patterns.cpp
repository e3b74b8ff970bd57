#include "vantorel/recorders/name_patterns.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "deririrore/keywords/additional_patterns.hpp"
#include "deririrore/keywords/pattern_properties.hpp"

namespace vantorel::recorders {

namespace {

using deririrore::core::CompiledSchema;
using deririrore::core::KeywordValidator;
using deririrore::keywords::PatternEntry;
namespace kw = deririrore::keywords;

// The patterns a keyword holds: `patternProperties`, or `additionalProperties` beside it, which
// then holds them itself.
const std::vector<PatternEntry>* patterns_of(const KeywordValidator* keyword) {
    if (const auto* own = dynamic_cast<const kw::PatternPropertiesValidator*>(keyword)) return &own->entries();
    if (const auto* v = dynamic_cast<const kw::PatternAdditionalFalseValidator*>(keyword)) return &v->patterns();
    if (const auto* v = dynamic_cast<const kw::PatternAdditionalSchemaValidator*>(keyword)) return &v->patterns();
    using Small = kw::SmallPropertyMap;
    using Large = kw::LargePropertyMap;
    if (const auto* v = dynamic_cast<const kw::DeclaredPatternAdditionalFalseValidator<Small>*>(keyword))
        return &v->patterns();
    if (const auto* v = dynamic_cast<const kw::DeclaredPatternAdditionalSchemaValidator<Small>*>(keyword))
        return &v->patterns();
    if (const auto* v = dynamic_cast<const kw::DeclaredPatternAdditionalFalseValidator<Large>*>(keyword))
        return &v->patterns();
    if (const auto* v = dynamic_cast<const kw::DeclaredPatternAdditionalSchemaValidator<Large>*>(keyword))
        return &v->patterns();
    return nullptr;
}

}  // namespace

bool CompiledNamePatterns::index() {
    patterns_.emplace();
    if (validator_ == nullptr) return true;
    // The build's own nodes and those of the earlier builds it borrows, each build once.
    std::vector<const CompiledSchema*> builds{&validator_->compiled()};
    std::unordered_set<const CompiledSchema*> seen{builds.front()};
    while (!builds.empty()) {
        const CompiledSchema& build = *builds.back();
        builds.pop_back();
        if (!pool_.draw(build.nodes.size())) return false;
        for (const auto& node : build.nodes) {
            for (const auto& keyword : node->entries()) {
                const std::vector<PatternEntry>* patterns = patterns_of(keyword.validator.get());
                if (patterns == nullptr) continue;
                for (const PatternEntry& entry : *patterns) patterns_->try_emplace(entry.text, &entry.pattern);
            }
        }
        for (const auto& borrowed : build.borrowed)
            if (seen.insert(borrowed.get()).second) builds.push_back(borrowed.get());
    }
    return true;
}

zavova::NamePatterns::Answer CompiledNamePatterns::match(std::string_view pattern, std::string_view name) {
    if (cut_ || (!patterns_ && !index())) {
        cut_ = true;
        return Answer::Cut;
    }
    const auto found = patterns_->find(pattern);
    // A pattern the validator did not compile is none it checks names against.
    if (found == patterns_->end()) return Answer::NoMatch;
    deririrore::core::ValidationContext ctx(validator_->max_depth(), pool_.left());
    deririrore::regex::BacktrackingMatch failure;
    const deririrore::keywords::PatternMatch answer = found->second->match(name, failure, ctx);
    pool_.draw(std::min(ctx.steps(), pool_.left()));
    if (ctx.cut() || answer == deririrore::keywords::PatternMatch::Failed) {
        cut_ = true;
        return Answer::Cut;
    }
    return answer == deririrore::keywords::PatternMatch::Match ? Answer::Match : Answer::NoMatch;
}

}  // namespace vantorel::recorders
