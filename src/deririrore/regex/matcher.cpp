/*
 * Chooses how one pattern is matched: an engine-free shape when classify_fast_pattern_owned
 * recognises one, else the regex of the options' engine from the cache, in the ClassRun form when
 * that regex reports a single-class scan.
 */
#include "deririrore/regex/matcher.hpp"

namespace deririrore::regex {

std::optional<PatternMatcher> PatternMatcher::compile(RegexCache& cache, std::string_view pattern,
                                                      const PatternOptions& options) {
    auto built = build(cache, pattern, options);
    // The refusal's reason is dropped; build keeps it.
    if (!built) return std::nullopt;
    return std::move(*built);
}

Result<PatternMatcher, RegexError> PatternMatcher::build(RegexCache& cache, std::string_view pattern,
                                                         const PatternOptions& options) {
    PatternMatcher m;
    if (auto shape = classify_fast_pattern_owned(pattern)) {
        m.fast_ = std::move(*shape);
        // The shape's kind converts by number to a Form, so the four engine-free Form values
        // follow the kind's order.
        m.form_ = static_cast<Form>(m.fast_.kind);
        return m;
    }
    if (options.engine == PatternOptions::Engine::Automaton) {
        auto built = cache.try_automaton(pattern, options);
        if (!built) return make_unexpected(std::move(built).error());
        m.automaton_ = std::move(*built);
        // The scan is held by the regex, so automaton_ stays set even in the ClassRun form to keep
        // run_ valid.
        m.run_ = m.automaton_->class_run();
        m.form_ = m.run_ != nullptr ? Form::ClassRun : Form::Automaton;
        return m;
    }
    // Every engine choice but Automaton, that is Backtracking, lands here.
    auto built = cache.try_backtracking(pattern, options);
    if (!built) return make_unexpected(std::move(built).error());
    m.backtracking_ = std::move(*built);
    m.run_ = m.backtracking_->class_run();
    m.form_ = m.run_ != nullptr ? Form::ClassRun : Form::Backtracking;
    return m;
}

}  // namespace deririrore::regex
