/*
 * Validates an object's members against declared property subschemas, name patterns and a rule for
 * every other name, all in one pass over the members. Compilation picks one of six instantiations:
 * declared properties may be absent, held in a small map or held in a large map, and the other
 * names are either refused outright or checked by a subschema. Each declared name's pattern
 * matches are worked out once when the validator is built. At run time `walk` sorts each member
 * into declared, pattern or additional and calls a visitor, and each of `is_valid`, `validate`,
 * `iter_errors`, `evaluate` and `trace` supplies its own visitor to turn those calls into its
 * output.
 */
#include "deririrore/keywords/additional_patterns.hpp"

#include "deririrore/core/internal_error.hpp"

namespace deririrore::keywords {

using value::Member;

// Maps each declared name to the indices of the patterns it matches, so `walk` never runs a
// pattern against a declared name. A name that no pattern meets gets no entry, and with no
// patterns the map stays empty. A failed match keeps its own copy of the failure, because
// `failure` is reused for the next pattern.
DeclaredPatternMatches build_declared_pattern_matches(const Value& properties,
                                                      const std::vector<PatternEntry>& patterns) {
    DeclaredPatternMatches out(0, SeededNameHash{fresh_hash_seeds()}, NameEqual{});
    if (patterns.empty()) return out;
    regex::BacktrackingMatch failure;
    for (const auto& m : properties.as_object()) {
        std::vector<DeclaredPatternRef> refs;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            switch (patterns[i].pattern.match(m.key, failure)) {
                case PatternMatch::NoMatch: break;
                case PatternMatch::Match:
                    refs.push_back(DeclaredPatternRef{static_cast<std::uint32_t>(i), false, {}});
                    break;
                case PatternMatch::Failed:
                    refs.push_back(DeclaredPatternRef{static_cast<std::uint32_t>(i), true, failure});
                    break;
            }
        }
        if (!refs.empty()) {
            // The vector lives as long as the validator, so its spare capacity is released.
            refs.shrink_to_fit();
            out.emplace(m.key, std::move(refs));
        }
    }
    return out;
}

// Classifies each member in name order and hands it to the visitor: `declared` for a declared
// name, then `pattern` for each pattern it meets (`failure` set when the match attempt failed);
// `additional` for a name that is neither declared nor met by a pattern. Each returns false to
// stop the walk, which then returns false, as it does when the visitor's context is cut.
template <class Map, bool Closed>
template <class Visitor>
bool PatternAdditionalValidator<Map, Closed>::walk(const Value& object, const LazyLocation& instance_path,
                                                   Visitor& visitor) const {
    // One buffer serves every match. The pointer handed to `visitor.pattern` is good only until
    // the next match call, so each visitor uses it at once.
    regex::BacktrackingMatch failure;
    for (const Member& m : object.as_object()) {
        const LazyLocation path = instance_path.push(std::string_view(m.key));
        // In declared forms a declared name skips the pattern loop. Its matches come from the map
        // built at compile time and are visited in pattern index order, after the declared
        // subschema. For example, with `a` declared and the pattern `^x`, the member `a` goes to
        // `declared`, `xy` goes to `pattern` and `z` goes to `additional`.
        if constexpr (kDeclared) {
            if (const SchemaNode* node = p_.map.find(m.key)) {
                if (!visitor.declared(m, *node, path)) return false;
                // Skips the hash lookup when no declared name matched any pattern.
                if (p_.declared_matches.empty()) continue;
                auto it = p_.declared_matches.find(std::string_view(m.key));
                if (it == p_.declared_matches.end()) continue;
                for (const DeclaredPatternRef& ref : it->second) {
                    // Each stored index must name an entry of `p_.patterns`, which the builder
                    // fills from the same list it matched against.
                    if (ref.index >= p_.patterns.size()) throw InternalError("pattern index out of range");
                    // A declared name whose match the build's search stopped is cut as a search now would be.
                    if (ref.failed && ref.failure.outcome == regex::MatchOutcome::EngineError &&
                        visitor.ctx.cuts_stopped_searches())
                        visitor.ctx.cut_by_match_limit();
                    if (!visitor.pattern(m, p_.patterns[ref.index], path, ref.failed ? &ref.failure : nullptr)) {
                        return false;
                    }
                }
                continue;
            }
        }
        // `additional` runs only when no pattern met the name. A match attempt that failed still
        // counts as met, so that name is never also treated as additional.
        bool met = false;
        for (const PatternEntry& entry : p_.patterns) {
            // A name read past the call's budget is left unchecked: the walk is cut there.
            if (visitor.ctx.cut()) [[unlikely]]
                return false;
            const PatternMatch r = entry.pattern.match(m.key, failure, visitor.ctx);
            if (r == PatternMatch::NoMatch) continue;
            met = true;
            if (!visitor.pattern(m, entry, path, r == PatternMatch::Failed ? &failure : nullptr)) return false;
        }
        if (!met && !visitor.additional(m, path)) return false;
    }
    return true;
}

template <class Map, bool Closed>
bool PatternAdditionalValidator<Map, Closed>::is_valid(const Value& instance, ValidationContext& ctx) const {
    // A value that is not an object passes; each entry point below does the same.
    if (!instance.is_object()) return true;
    struct V {
        const PatternAdditionalValidator& self;
        ValidationContext& ctx;
        bool declared(const Member& m, const SchemaNode& node, const LazyLocation&) {
            return node.is_valid(m.value, ctx);
        }
        bool pattern(const Member& m, const PatternEntry& e, const LazyLocation&, const regex::BacktrackingMatch* f) {
            // A failed match attempt makes the member invalid without running its subschema.
            return f == nullptr && e.node->is_valid(m.value, ctx);
        }
        bool additional(const Member& m, const LazyLocation&) {
            // The closed form refuses any name that is neither declared nor met by a pattern.
            if constexpr (Closed) {
                return false;
            } else {
                return self.p_.additional->is_valid(m.value, ctx);
            }
        }
    } v{*this, ctx};
    // A fresh location is passed because this visitor never reads the paths that `walk` builds.
    return walk(instance, LazyLocation(), v);
}

template <class Map, bool Closed>
std::optional<ValidationError> PatternAdditionalValidator<Map, Closed>::validate(const Value& instance,
                                                                                 const LazyLocation& instance_path,
                                                                                 const RefChain* chain,
                                                                                 ValidationContext& ctx) const {
    if (!instance.is_object()) return std::nullopt;
    // Each callback stores its result in `error` and stops the walk at the first failure, so
    // `error` holds the first failing member in member order.
    struct V {
        const PatternAdditionalValidator& self;
        const Value& object;
        const LazyLocation& object_path;
        const RefChain* chain;
        ValidationContext& ctx;
        std::optional<ValidationError> error;
        bool declared(const Member& m, const SchemaNode& node, const LazyLocation& path) {
            error = node.validate(m.value, path, chain, ctx);
            return !error;
        }
        bool pattern(const Member& m, const PatternEntry& e, const LazyLocation& path,
                     const regex::BacktrackingMatch* f) {
            error = f != nullptr ? pattern_failure_error(e, *f, m.value, path, chain)
                                 : e.node->validate(m.value, path, chain, ctx);
            return !error;
        }
        bool additional(const Member& m, const LazyLocation& path) {
            if constexpr (Closed) {
                // Only one name is reported here, the first unexpected one, because the walk stops
                // right after it.
                error = additional_properties_error({m.key}, object, object_path, self.p_.location, chain);
            } else {
                error = self.p_.additional->validate(m.value, path, chain, ctx);
            }
            return !error;
        }
    } v{*this, instance, instance_path, chain, ctx, std::nullopt};
    // The answer is read from `error`, not from the walk's return value.
    walk(instance, instance_path, v);
    return std::move(v.error);
}

template <class Map, bool Closed>
void PatternAdditionalValidator<Map, Closed>::iter_errors(const Value& instance, const LazyLocation& instance_path,
                                                          const RefChain* chain, ValidationContext& ctx,
                                                          core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    // Every callback returns true, so only a cut ends this walk early; until then each member's
    // errors reach the sink.
    struct V {
        const PatternAdditionalValidator& self;
        const RefChain* chain;
        ValidationContext& ctx;
        core::ErrorSink& sink;
        std::vector<std::string> unexpected;
        bool declared(const Member& m, const SchemaNode& node, const LazyLocation& path) {
            node.iter_errors(m.value, path, chain, ctx, sink);
            return true;
        }
        bool pattern(const Member& m, const PatternEntry& e, const LazyLocation& path,
                     const regex::BacktrackingMatch* f) {
            if (f != nullptr) {
                sink.push_back(pattern_failure_error(e, *f, m.value, path, chain));
            } else {
                e.node->iter_errors(m.value, path, chain, ctx, sink);
            }
            return true;
        }
        bool additional(const Member& m, const LazyLocation& path) {
            if constexpr (Closed) {
                // Unexpected names are gathered here and reported after the walk as one error
                // listing them in member order. With `y` and `z` both unexpected, a single error
                // names both.
                unexpected.push_back(m.key);
            } else {
                self.p_.additional->iter_errors(m.value, path, chain, ctx, sink);
            }
            return true;
        }
    } v{*this, chain, ctx, sink, {}};
    walk(instance, instance_path, v);
    if (!v.unexpected.empty()) {
        sink.push_back(additional_properties_error(std::move(v.unexpected), instance, instance_path, p_.location, chain));
    }
}

template <class Map, bool Closed>
EvaluationResult PatternAdditionalValidator<Map, Closed>::evaluate(const Value& instance,
                                                                   const LazyLocation& instance_path,
                                                                   const RefChain* chain,
                                                                   EvaluationContext& ctx) const {
    if (!instance.is_object()) return EvaluationResult::empty_valid();
    // Collects the child results, the names met by patterns and the additional names; the
    // annotations are built from these after the walk.
    struct V {
        const PatternAdditionalValidator& self;
        const RefChain* chain;
        EvaluationContext& ctx;
        ChildCollector children;
        std::vector<std::string> matched;
        // The additional names (schema forms) or the unexpected ones (closed forms).
        std::vector<std::string> additional_names;
        bool declared(const Member& m, const SchemaNode& node, const LazyLocation& path) {
            children.add(node, m.value, path, chain, ctx);
            return true;
        }
        bool pattern(const Member& m, const PatternEntry& e, const LazyLocation& path,
                     const regex::BacktrackingMatch* f) {
            if (f != nullptr) {
                children.add_node(pattern_failure_unit(e, *f, m.value, path, chain, ctx), ctx);
                return true;
            }
            // Matched names are recorded only in forms without declared properties, since only
            // those forms build the patternProperties annotation node below.
            if constexpr (!kDeclared) matched.push_back(m.key);
            children.add(*e.node, m.value, path, chain, ctx);
            return true;
        }
        bool additional(const Member& m, const LazyLocation& path) {
            additional_names.push_back(m.key);
            if constexpr (!Closed) children.add(*self.p_.additional, m.value, path, chain, ctx);
            return true;
        }
    } v{*this, chain, ctx, {}, {}, {}};
    // No list can hold more names than there are members, so one reservation at the member count
    // avoids regrowth.
    if constexpr (!kDeclared) v.matched.reserve(instance.size());
    if constexpr (!(kDeclared && Closed)) v.additional_names.reserve(instance.size());
    walk(instance, instance_path, v);

    if constexpr (!kDeclared) {
        if (!v.matched.empty()) {
            // The patternProperties annotation gets a node of its own. That node's resolved
            // location is the absolute location when the build supplied one, and the keyword
            // location otherwise.
            core::EvaluationNode node;
            node.evaluation_path = p_.pattern_properties_location;
            node.resolved_location =
                p_.pattern_properties_absolute ? Location(*p_.pattern_properties_absolute) : p_.pattern_properties_location;
            node.instance_location = core::location_from_lazy(instance_path);
            node.absolute_location = p_.pattern_properties_absolute;
            node.annotations = names_annotation(std::move(v.matched));
            v.children.add_node(std::move(node), ctx);
        }
    }
    EvaluationResult result = v.children.result();
    // The closed form turns the unexpected names into one error. The declared schema form always
    // sets the annotation, even to an empty list. The form without declared properties sets it
    // only when some name was additional.
    if constexpr (Closed) {
        if (!v.additional_names.empty()) {
            result.push_error_description(core::error_keyword_and_message(additional_properties_error(
                std::move(v.additional_names), instance, instance_path, p_.location, chain)));
        }
    } else if constexpr (kDeclared) {
        result.annotations = names_annotation(std::move(v.additional_names));
    } else {
        if (!v.additional_names.empty()) result.annotations = names_annotation(std::move(v.additional_names));
    }
    return result;
}

template <class Map, bool Closed>
bool PatternAdditionalValidator<Map, Closed>::trace(const Value& instance, const LazyLocation& instance_path,
                                                    Tracer& tracer, TraceContext& ctx) const {
    // A non-object instance is reported as not applicable at the additionalProperties location and
    // counts as passing.
    if (!instance.is_object()) {
        tracer.emit(instance_path, p_.location, TraceOutcome::NotApplicable);
        return true;
    }
    struct V {
        const PatternAdditionalValidator& self;
        Tracer& tracer;
        TraceContext& ctx;
        RunningOutcome declared_outcome;
        RunningOutcome pattern_outcome;
        RunningOutcome additional_outcome;
        bool unexpected = false;
        // Each member's outcome is emitted at its subschema's location and folded into that
        // keyword's running outcome.
        bool declared(const Member& m, const SchemaNode& node, const LazyLocation& path) {
            const bool valid = node.trace(m.value, path, tracer, ctx);
            tracer.emit(path, node.location(), core::outcome_of(valid));
            declared_outcome.fold(valid);
            return true;
        }
        bool pattern(const Member& m, const PatternEntry& e, const LazyLocation& path,
                     const regex::BacktrackingMatch* f) {
            // A failed match attempt is emitted as a failure without tracing the subschema.
            const bool valid = f == nullptr && e.node->trace(m.value, path, tracer, ctx);
            tracer.emit(path, e.location(), core::outcome_of(valid));
            pattern_outcome.fold(valid);
            return true;
        }
        bool additional(const Member& m, const LazyLocation& path) {
            if constexpr (Closed) {
                unexpected = true;
            } else {
                additional_outcome.fold(self.p_.additional->trace(m.value, path, tracer, ctx));
            }
            return true;
        }
    } v{*this, tracer, ctx, {}, {}, {}};
    // Only a cut stops this walk; the trace is cut short there.
    if (!walk(instance, instance_path, v)) return false;
    // After the walk, one summary is emitted per keyword. properties is emitted only in declared
    // forms and patternProperties always. additionalProperties comes from the unexpected flag in
    // the closed form and from the folded outcome otherwise.
    if constexpr (kDeclared) tracer.emit(instance_path, p_.properties_location, v.declared_outcome.value);
    tracer.emit(instance_path, p_.pattern_properties_location, v.pattern_outcome.value);
    if constexpr (Closed) {
        tracer.emit(instance_path, p_.location, core::outcome_of(!v.unexpected));
    } else {
        tracer.emit(instance_path, p_.location, v.additional_outcome.value);
    }
    // The instance passes only when no running outcome failed and no name was unexpected.
    return !v.declared_outcome.failed() && !v.pattern_outcome.failed() && !v.additional_outcome.failed() &&
           !v.unexpected;
}

// The member templates are defined in this file, so every combination the builders below can
// choose is instantiated here.
template class PatternAdditionalValidator<NoDeclaredProperties, true>;
template class PatternAdditionalValidator<NoDeclaredProperties, false>;
template class PatternAdditionalValidator<SmallPropertyMap, true>;
template class PatternAdditionalValidator<SmallPropertyMap, false>;
template class PatternAdditionalValidator<LargePropertyMap, true>;
template class PatternAdditionalValidator<LargePropertyMap, false>;

namespace {

// Builds the form without declared properties. The closed form takes its location from the keyword
// itself. The schema form compiles the subschema first, returns its compile error if there is one,
// and otherwise takes its location from the compiled node.
template <bool Closed>
KeywordCompileResult build_without_declared(const CompileContext& ctx, const Value& value,
                                            std::vector<PatternEntry> patterns) {
    using V = PatternAdditionalValidator<NoDeclaredProperties, Closed>;
    typename V::Parts parts;
    parts.patterns = std::move(patterns);
    parts.pattern_properties_location = ctx.keyword_location("patternProperties");
    parts.pattern_properties_absolute = ctx.absolute_location(parts.pattern_properties_location);
    if constexpr (Closed) {
        parts.location = ctx.keyword_location("additionalProperties");
    } else {
        auto node = core::compile_subschema(ctx.at_keyword("additionalProperties"), value);
        if (!node) return make_unexpected(std::move(node).error());
        parts.additional = *node;
        parts.location = (*node)->location();
    }
    return KeywordValidatorPtr(std::make_unique<V>(std::move(parts)));
}

template <class Map>
Result<Map, ValidationError> build_declared_map(const CompileContext& ctx, const Value& properties) {
    if constexpr (std::is_same_v<Map, SmallPropertyMap>) {
        return build_small_property_map(ctx, properties);
    } else {
        return build_large_property_map(ctx, properties);
    }
}

// The declared matches are built from `patterns` before that list is moved into the parts further
// down. Moving it first would leave nothing to match against, and every declared name would go
// unmatched.
template <class Map, bool Closed>
KeywordCompileResult build_with_declared(const CompileContext& ctx, const Value& value, const Value& properties,
                                         std::vector<PatternEntry> patterns) {
    using V = PatternAdditionalValidator<Map, Closed>;
    typename V::Parts parts;
    parts.declared_matches = build_declared_pattern_matches(properties, patterns);
    if constexpr (Closed) {
        parts.location = ctx.keyword_location("additionalProperties");
    } else {
        // The additional subschema before the declared ones: its compile error is reported first.
        auto node = core::compile_subschema(ctx.at_keyword("additionalProperties"), value);
        if (!node) return make_unexpected(std::move(node).error());
        parts.additional = *node;
        parts.location = (*node)->location();
    }
    // A compile error in a declared subschema is returned here, after any error from the
    // additional subschema has already been reported.
    auto map = build_declared_map<Map>(ctx, properties);
    if (!map) return make_unexpected(std::move(map).error());
    parts.map = std::move(*map);
    parts.patterns = std::move(patterns);
    parts.properties_location = ctx.keyword_location("properties");
    parts.pattern_properties_location = ctx.keyword_location("patternProperties");
    return KeywordValidatorPtr(std::make_unique<V>(std::move(parts)));
}

// Chooses the form. A null `properties` means no declared map, a non-object properties value is a
// compile error at that keyword, and the property count picks the small or the large map.
template <bool Closed>
KeywordCompileResult build_form(const CompileContext& ctx, const Value& value, const Value* properties,
                                std::vector<PatternEntry> patterns) {
    if (properties == nullptr) return build_without_declared<Closed>(ctx, value, std::move(patterns));
    if (!properties->is_object()) {
        return make_unexpected(unexpected_type_compile_error(*properties, ctx.keyword_location("properties")));
    }
    if (is_small_property_count(properties->as_object().size())) {
        return build_with_declared<SmallPropertyMap, Closed>(ctx, value, *properties, std::move(patterns));
    }
    return build_with_declared<LargePropertyMap, Closed>(ctx, value, *properties, std::move(patterns));
}

}  // namespace

// Compiles additionalProperties together with patternProperties, and with properties when
// `properties` is not null. A patternProperties value that is not an object is a compile error.
KeywordCompileResult compile_additional_properties_with_patterns(const CompileContext& ctx, const Value& value,
                                                                 const Value* properties, const Value& patterns) {
    if (!patterns.is_object()) {
        return make_unexpected(object_type_compile_error(patterns, ctx.keyword_location("patternProperties")));
    }
    const bool allows_all = value.is_bool() && value.as_bool();
    // With `true` nothing is built; the patterns are still compiled so that a bad one is
    // reported. Their subschemas are left to `patternProperties`, which compiles them itself:
    // compiling them here as well would double the work at every level of nesting.
    auto list = compile_pattern_list(ctx, patterns, PatternShapes::PerPattern, !allows_all);
    if (!list) return make_unexpected(std::move(list).error());
    // `true` lets every name through, so no validator is made once the patterns have compiled.
    if (allows_all) return no_validator();
    // Here a boolean can only be false, which selects the closed form; any other value is compiled
    // as a subschema.
    if (value.is_bool()) return build_form<true>(ctx, value, properties, std::move(*list));
    return build_form<false>(ctx, value, properties, std::move(*list));
}

}  // namespace deririrore::keywords
