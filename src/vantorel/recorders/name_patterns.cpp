#include "vantorel/recorders/name_patterns.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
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

const CompiledNamePatterns::PatternsByText kNoPatterns;

}  // namespace

bool CompiledNamePatterns::find_compiled() {
    if (validator_ == nullptr) {
        by_text_ = &kNoPatterns;
        return true;
    }
    // Made once for the validator by the first call that needs it, and charged to that call one check
    // a node read: later calls look patterns up without walking the schema again.
    const CompiledSchema& own = validator_->compiled();
    std::uint64_t nodes_read = 0;
    std::call_once(own.reader_index_once, [&] {
        auto index = std::make_shared<PatternsByText>();
        // The build's own nodes and those of the earlier builds it borrows, each build once.
        std::vector<const CompiledSchema*> builds{&own};
        std::unordered_set<const CompiledSchema*> seen{&own};
        while (!builds.empty()) {
            const CompiledSchema& build = *builds.back();
            builds.pop_back();
            nodes_read += build.nodes.size();
            for (const auto& node : build.nodes) {
                for (const auto& keyword : node->entries()) {
                    const std::vector<PatternEntry>* patterns = patterns_of(keyword.validator.get());
                    if (patterns == nullptr) continue;
                    for (const PatternEntry& entry : *patterns) index->try_emplace(entry.text, &entry.pattern);
                }
            }
            for (const auto& borrowed : build.borrowed)
                if (seen.insert(borrowed.get()).second) builds.push_back(borrowed.get());
        }
        own.reader_index = std::move(index);
    });
    by_text_ = static_cast<const PatternsByText*>(own.reader_index.get());
    return nodes_read == 0 || pool_.draw(nodes_read);
}

const std::vector<CompiledNamePatterns::Compiled>& CompiledNamePatterns::compiled(const Value& patterns) {
    auto [it, fresh] = by_object_.try_emplace(&patterns);
    if (fresh) {
        for (const auto& member : patterns.as_object()) {
            const auto found = by_text_->find(member.key);
            it->second.push_back(found == by_text_->end() ? nullptr : found->second);
        }
    }
    return it->second;
}

zavova::NamePatterns::Answer CompiledNamePatterns::match(const Value& patterns, std::size_t index,
                                                         std::string_view name) {
    if (cut_ || (!by_text_ && !find_compiled())) {
        cut_ = true;
        return Answer::Cut;
    }
    const std::vector<Compiled>& list = compiled(patterns);
    if (index >= list.size() || list[index] == nullptr) return Answer::NoMatch;
    deririrore::core::ValidationContext ctx(validator_->max_depth(), pool_.left());
    deririrore::regex::BacktrackingMatch failure;
    const deririrore::keywords::PatternMatch answer = list[index]->match(name, failure, ctx);
    pool_.draw(std::min(ctx.steps(), pool_.left()));
    if (ctx.cut() || answer == deririrore::keywords::PatternMatch::Failed) {
        cut_ = true;
        return Answer::Cut;
    }
    return answer == deririrore::keywords::PatternMatch::Match ? Answer::Match : Answer::NoMatch;
}

const zavova::NamedNumbers* CompiledNamePatterns::named_numbers(const Value& schema, const Value& root,
                                                                zavova::NumberReach reach) {
    if (cut_) return nullptr;
    // Keyed by the node and the reach (a node's first byte past it stands for `Applied`).
    const void* key = reinterpret_cast<const char*>(&schema) + static_cast<int>(reach);
    const CompiledSchema* own = validator_ != nullptr ? &validator_->compiled() : nullptr;
    if (own != nullptr) {
        std::lock_guard lock(own->reader_sets_mutex);
        if (own->reader_sets_of == nullptr) own->reader_sets_of = &root;
        if (own->reader_sets_of == &root) {
            if (const auto found = own->reader_sets.find(key); found != own->reader_sets.end())
                return static_cast<const zavova::NamedNumbers*>(found->second.get());
        } else {
            own = nullptr;  // another value than the one compiled: kept for this call alone
        }
    }
    // The gathering stops before the work the call could not pay for, and is made again by a later
    // call; this call asks each number alone (names_directly), and gathers it no more.
    if (std::find(unpaid_.begin(), unpaid_.end(), key) != unpaid_.end()) return nullptr;
    auto made = std::make_shared<const zavova::NamedNumbers>(schema, root, reach, pool_.left());
    if (!charge(made->steps())) return nullptr;
    if (made->incomplete()) {
        unpaid_.push_back(key);
        return nullptr;
    }
    const zavova::NamedNumbers* numbers = made.get();
    if (own != nullptr) {
        std::lock_guard lock(own->reader_sets_mutex);
        // Another thread may have made it meanwhile: the first made is kept, and this one's set is
        // as good for this call.
        const auto [at, fresh] = own->reader_sets.try_emplace(key, made);
        if (fresh) return numbers;
        return static_cast<const zavova::NamedNumbers*>(at->second.get());
    }
    own_numbers_.push_back(std::move(made));
    return own_numbers_.back().get();
}

std::optional<bool> CompiledNamePatterns::names_directly(const Value& schema, const Value& root,
                                                         zavova::NumberReach reach, const Value& number) {
    if (cut_) return std::nullopt;
    std::uint64_t steps = 0;
    const std::optional<bool> named =
        zavova::NamedNumbers::names_directly(schema, root, reach, number, pool_.left(), steps);
    // Unknown: the value's reading is cut (its verdict left untraced), never guessed.
    if (!named || !charge(steps)) {
        charge(pool_.left() + 1);
        return std::nullopt;
    }
    return named;
}

}  // namespace vantorel::recorders
