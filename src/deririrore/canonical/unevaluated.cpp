/*
 * Rewrites unevaluatedProperties and unevaluatedItems into properties, patternProperties,
 * additionalProperties, items, prefixItems or additionalItems. rewrite_unevaluated_object first
 * gathers what the object evaluates unconditionally. collect_cases then walks dependentSchemas,
 * if/then/else, allOf and $ref to find subschemas whose evaluation that summary does not cover.
 * Expansion turns those cases into variants, each a list of conditions under which one choice of
 * branches applies. Each variant is rewritten by rewrite_unevaluated_members and the variants are
 * joined under anyOf, while a false answer anywhere marks the whole object unsupported.
 */
#include "deririrore/canonical/unevaluated.hpp"

#include <algorithm>

#include "deririrore/referencing/resolver.hpp"

namespace deririrore::canonical {

namespace {

using value::Member;
using value::Value;

Value object_with(std::string key, Value v) {
    Value::Object members;
    members.push_back(Member{std::move(key), std::move(v)});
    return Value::object(std::move(members));
}

Value strings_array(std::initializer_list<std::string> texts) {
    Value::Array items;
    for (const auto& t : texts) items.push_back(Value::string(t));
    return Value::array(std::move(items));
}

Value type_object() { return object_with("type", Value::string("object")); }

// Builds {"type":"object","required":[name]}, which holds for an object that has the member name.
Value requires_name(const std::string& name) {
    Value v = type_object();
    v.insert_or_assign("required", strings_array({name}));
    return v;
}

Value negation(Value v) { return object_with("not", std::move(v)); }

// Discriminator constants are null, booleans or strings: identity of text is equality.
bool same_json(const Value& a, const Value& b) { return identical(a, b); }

// A then/else/dependent subschema and the cases found inside it.
struct RewrittenSubschema {
    std::optional<Value> value;
    std::vector<UnevaluatedCase> cases;
};

// A null pointer stands for an absent then or else and succeeds with no value and no cases. A
// present subschema is walked with fresh walk options, and a false walk gives an empty optional,
// which callers treat as unsupported. The value kept is the whole subschema; the cases found
// inside it are kept apart for further expansion.
Result<std::optional<RewrittenSubschema>, CanonicalError> rewrite_optional_subschema(const Value* v,
                                                                                     CanonicalContext& context,
                                                                                     const Scope& scope,
                                                                                     const EvaluatedSets& summary) {
    RewrittenSubschema out;
    if (v == nullptr) return std::optional<RewrittenSubschema>(std::move(out));
    EvaluationWalkOptions options;
    CollectedCases found;
    auto answer = rewrite_subschema_in_scope(*v, context, scope, false, summary, options, found);
    if (!answer) return make_unexpected(std::move(answer).error());
    if (!*answer) return std::optional<RewrittenSubschema>();
    out.value = *v;
    out.cases = std::move(found.cases);
    return std::optional<RewrittenSubschema>(std::move(out));
}

// Expands cases into variants depth first: each case splits the current condition list into
// alternative branches, and each finished list is appended to variants_. variants_ is shared by
// the whole expansion, so kMaxVariants caps the total number of variants, not the number per
// branch.
class Expansion {
public:
    Expansion(const EvaluatedSets& summary, CanonicalContext& context, Variants& variants)
        : summary_(summary), context_(context), variants_(variants) {}

    CollectAnswer run(std::vector<Value> conditions, std::vector<UnevaluatedCase> cases) {
        // With no cases left, the conditions form one variant. Otherwise the first case is
        // expanded and each of its branches recurses on the rest, so three independent
        // conditionals give up to 2^3 = 8 variants.
        if (cases.empty()) {
            if (variants_.size() >= kMaxVariants) return false;
            variants_.push_back(std::move(conditions));
            return true;
        }
        // A condition list longer than kMaxConditions, or a variant list already at kMaxVariants,
        // makes the expansion unsupported.
        if (conditions.size() > kMaxConditions) return false;
        UnevaluatedCase first = std::move(cases.front());
        std::vector<UnevaluatedCase> rest(std::make_move_iterator(cases.begin() + 1),
                                          std::make_move_iterator(cases.end()));
        if (first.kind == UnevaluatedCase::Kind::Dependent) return dependent(first, conditions, rest);
        // A conditional whose if carries a const discriminator is grouped with later conditionals
        // on the same member name.
        if (auto discriminator = const_discriminator(*first.if_schema))
            return group(std::move(first), discriminator->first, conditions, std::move(rest));
        return conditional(first, conditions, rest);
    }

private:
    using Rewritten = Result<std::optional<RewrittenSubschema>, CanonicalError>;

    Rewritten rewrite(const Value* v, const Scope& scope) {
        return rewrite_optional_subschema(v, context_, scope, summary_);
    }

    // Recurses with the conditions extended and the cases found inside the
    // added subschemas ahead of the remaining ones.
    CollectAnswer choose(const std::vector<Value>& conditions, std::vector<Value> added,
                         std::vector<UnevaluatedCase> inner, const std::vector<UnevaluatedCase>& rest) {
        std::vector<Value> next = conditions;
        for (auto& v : added) next.push_back(std::move(v));
        inner.insert(inner.end(), rest.begin(), rest.end());
        return run(std::move(next), std::move(inner));
    }

    // An absent subschema has no value, so it adds no condition and no cases.
    static void add(std::vector<Value>& added, std::vector<UnevaluatedCase>& inner, RewrittenSubschema& r) {
        if (r.value) added.push_back(std::move(*r.value));
        inner.insert(inner.end(), r.cases.begin(), r.cases.end());
    }

    // Takes first the branch where the instance is not an object holding the member, which adds no
    // cases. Only if that branch succeeds is the dependent subschema rewritten. The branch where
    // the member is present then adds that subschema as a condition, and its inner cases are
    // expanded before rest.
    CollectAnswer dependent(const UnevaluatedCase& c, const std::vector<Value>& conditions,
                            const std::vector<UnevaluatedCase>& rest) {
        auto absent = choose(conditions, {negation(requires_name(c.name))}, {}, rest);
        if (!absent || !*absent) return absent;
        auto r = rewrite(c.subschema, c.scope);
        if (!r) return make_unexpected(std::move(r).error());
        // An unsupported dependent subschema makes the whole expansion unsupported.
        if (!r->has_value()) return false;
        std::vector<Value> added{requires_name(c.name)};
        std::vector<UnevaluatedCase> inner;
        add(added, inner, **r);
        return choose(conditions, std::move(added), std::move(inner), rest);
    }

    CollectAnswer conditional(const UnevaluatedCase& c, const std::vector<Value>& conditions,
                              const std::vector<UnevaluatedCase>& rest) {
        // Both then and else are rewritten before either branch is taken, so if either is
        // unsupported, no variant is added for this case.
        auto then_r = rewrite(c.then_schema, c.scope);
        if (!then_r) return make_unexpected(std::move(then_r).error());
        if (!then_r->has_value()) return false;
        auto else_r = rewrite(c.else_schema, c.scope);
        if (!else_r) return make_unexpected(std::move(else_r).error());
        if (!else_r->has_value()) return false;
        std::vector<Value> added{*c.if_schema};
        std::vector<UnevaluatedCase> inner;
        add(added, inner, **then_r);
        auto holds = choose(conditions, std::move(added), std::move(inner), rest);
        if (!holds || !*holds) return holds;
        // The second branch reuses the vectors for not(if) and the else subschema.
        added = {negation(*c.if_schema)};
        inner.clear();
        add(added, inner, **else_r);
        return choose(conditions, std::move(added), std::move(inner), rest);
    }

    // Gathers this conditional with every later conditional whose if is a const discriminator on
    // the same member. It then splits on the distinct constants instead of on each if: one branch
    // per distinct constant, one where no if holds, and one for non-objects. Members with
    // constants "a", "a" and "b" give 2 + 1 + 1 = 4 branches, where separate expansion would give
    // 8.
    CollectAnswer group(UnevaluatedCase first, const std::string& name, const std::vector<Value>& conditions,
                        std::vector<UnevaluatedCase> rest) {
        struct Member {
            UnevaluatedCase c;
            Value constant;
            RewrittenSubschema then_r;
            RewrittenSubschema else_r;
        };
        std::vector<Member> members;
        std::vector<UnevaluatedCase> others;
        auto join = [&](UnevaluatedCase c) -> CollectAnswer {
            // d is read unchecked: the first case reached group only with a discriminator, and
            // later cases join only after a discriminator on the same name is found.
            auto d = const_discriminator(*c.if_schema);
            auto then_r = rewrite(c.then_schema, c.scope);
            if (!then_r) return make_unexpected(std::move(then_r).error());
            if (!then_r->has_value()) return false;
            auto else_r = rewrite(c.else_schema, c.scope);
            if (!else_r) return make_unexpected(std::move(else_r).error());
            if (!else_r->has_value()) return false;
            members.push_back(Member{std::move(c), std::move(d->second), std::move(**then_r), std::move(**else_r)});
            return true;
        };
        auto joined = join(std::move(first));
        if (!joined || !*joined) return joined;
        // Dependent cases and conditionals on another member stay in others and are expanded after
        // the group.
        for (auto& c : rest) {
            std::optional<std::pair<std::string, Value>> d;
            if (c.kind == UnevaluatedCase::Kind::Conditional) d = const_discriminator(*c.if_schema);
            if (d && d->first == name) {
                joined = join(std::move(c));
                if (!joined || !*joined) return joined;
            } else {
                others.push_back(std::move(c));
            }
        }
        // Distinct constants in first-seen order, compared with same_json.
        std::vector<const Value*> values;
        for (const auto& m : members) {
            bool seen = false;
            for (const Value* v : values) seen = seen || same_json(*v, m.constant);
            if (!seen) values.push_back(&m.constant);
        }
        // In each value branch the instance is an object: members whose constant matches add their
        // if and then, and all other members add only their else.
        for (const Value* v : values) {
            std::vector<Value> added{type_object()};
            std::vector<UnevaluatedCase> inner;
            for (auto& m : members) {
                RewrittenSubschema branch;
                if (same_json(m.constant, *v)) {
                    added.push_back(*m.c.if_schema);
                    branch = m.then_r;
                } else {
                    branch = m.else_r;
                }
                add(added, inner, branch);
            }
            auto answer = choose(conditions, std::move(added), std::move(inner), others);
            if (!answer || !*answer) return answer;
        }
        {
            // Branch where no member's if holds: each if is negated and each else applies.
            std::vector<Value> added;
            std::vector<UnevaluatedCase> inner;
            for (auto& m : members) {
                added.push_back(negation(*m.c.if_schema));
                RewrittenSubschema branch = m.else_r;
                add(added, inner, branch);
            }
            auto answer = choose(conditions, std::move(added), std::move(inner), others);
            if (!answer || !*answer) return answer;
        }
        // Branch for instances that are not objects: no if is added, and each member's then
        // applies.
        std::vector<Value> added{negation(type_object())};
        std::vector<UnevaluatedCase> inner;
        for (auto& m : members) {
            RewrittenSubschema branch = m.then_r;
            add(added, inner, branch);
        }
        return choose(conditions, std::move(added), std::move(inner), others);
    }

    const EvaluatedSets& summary_;
    CanonicalContext& context_;
    Variants& variants_;
};

// These identifier and definition keywords stay on the rewritten object itself rather than being
// copied into each variant.
bool is_top_member(std::string_view key) {
    for (auto name : {"id", "$id", "$defs", "$schema", "$anchor", "$vocabulary", "definitions", "$dynamicAnchor",
                      "$recursiveAnchor"}) {
        if (key == name) return true;
    }
    return false;
}

// These keywords are left out of each variant's copied members: their content reaches the variants
// as conditions, and allOf is rebuilt for each variant.
bool is_dropped_member(std::string_view key) {
    for (auto name : {"if", "then", "else", "allOf", "dependentSchemas"}) {
        if (key == name) return true;
    }
    return false;
}

}  // namespace

// Merges what the object's own keywords evaluate with the given summaries. Any
// additionalProperties marks all properties evaluated, an items array sets the prefix to its
// length, a boolean or object items marks every item, and prefixItems can only raise the prefix.
// Names and patterns are passed through sort_unique, so properties {b,a} and summary names {a,c}
// give the single list a, b, c.
EvaluatedSets unconditional_summary(const Value& object, const std::optional<EvaluatedProperties>& properties,
                                    const std::optional<EvaluatedItems>& items) {
    EvaluatedSets out;
    if (const Value* p = object.find("properties"); p && p->is_object()) {
        for (const auto& m : p->as_object()) out.names.push_back(m.key);
    }
    if (const Value* p = object.find("patternProperties"); p && p->is_object()) {
        for (const auto& m : p->as_object()) out.patterns.push_back(m.key);
    }
    out.all_properties = object.contains("additionalProperties");
    if (const Value* it = object.find("items")) {
        if (it->is_array()) out.prefix = it->as_array().size();
        if (it->is_bool() || it->is_object()) out.all_items = true;
    }
    if (const Value* prefix = object.find("prefixItems"); prefix && prefix->is_array())
        out.prefix = std::max<uint64_t>(out.prefix, prefix->as_array().size());
    if (properties) {
        out.names.insert(out.names.end(), properties->names.begin(), properties->names.end());
        out.patterns.insert(out.patterns.end(), properties->patterns.begin(), properties->patterns.end());
        out.all_properties = out.all_properties || properties->all;
    }
    if (items) {
        out.all_items = out.all_items || items->all;
        out.prefix = std::max(out.prefix, items->prefix);
    }
    sort_unique(out.names);
    sort_unique(out.patterns);
    return out;
}

CollectAnswer collect_cases(const Value& object, const EvaluatedSets& summary, CanonicalContext& context,
                            const Scope& scope, EvaluationWalkOptions& options, bool carries_identifier,
                            CollectedCases& out) {
    DepthStep step(options);
    // A walk past the depth limit answers false.
    if (step.too_deep()) return false;
    const Draft draft = context.draft;
    if (const Value* dependent = object.find("dependentSchemas"); dependent && dependent->is_object()) {
        for (const auto& m : dependent->as_object()) {
            // A subschema that holds identifiers is not rewritten, so any such subschema makes the
            // object unsupported.
            if (!is_free_of_identifiers(m.value, carries_identifier, draft)) return false;
            auto covered = subschema_evaluation_covered(m.value, summary, context, scope, options);
            if (!covered) return make_unexpected(std::move(covered).error());
            // A dependent subschema whose evaluation the summary already covers is kept as a plain
            // condition in its own dependentSchemas wrapper; otherwise it becomes a Dependent case
            // naming the member.
            if (*covered) {
                out.plain.push_back(object_with("dependentSchemas", object_with(m.key, m.value)));
            } else {
                UnevaluatedCase c{UnevaluatedCase::Kind::Dependent, m.key, &m.value, nullptr, nullptr, nullptr, scope};
                out.cases.push_back(std::move(c));
            }
        }
    }
    if (const Value* if_schema = object.find("if")) {
        const Value* then_schema = object.find("then");
        const Value* else_schema = object.find("else");
        // The if/then/else is kept plain only when every present part is covered; one uncovered
        // part makes the whole set a Conditional case, in which a missing then or else stays a
        // null pointer.
        bool all_covered = true;
        for (const Value* v : {if_schema, then_schema, else_schema}) {
            if (v == nullptr) continue;
            if (!is_free_of_identifiers(*v, carries_identifier, draft)) return false;
            auto covered = subschema_evaluation_covered(*v, summary, context, scope, options);
            if (!covered) return make_unexpected(std::move(covered).error());
            all_covered = all_covered && *covered;
        }
        if (all_covered) {
            Value plain = object_with("if", *if_schema);
            if (then_schema) plain.insert_or_assign("then", *then_schema);
            if (else_schema) plain.insert_or_assign("else", *else_schema);
            out.plain.push_back(std::move(plain));
        } else {
            UnevaluatedCase c{
                UnevaluatedCase::Kind::Conditional, {}, nullptr, if_schema, then_schema, else_schema, scope};
            out.cases.push_back(std::move(c));
        }
    }
    if (const Value* all = object.find("allOf"); all && all->is_array()) {
        // Each allOf entry is walked into the same out, so nested cases and plain parts end up in
        // one flat list; any false or failed entry stops the walk.
        for (const Value& item : all->as_array()) {
            auto answer = rewrite_subschema_in_scope(item, context, scope, false, summary, options, out);
            if (!answer || !*answer) return answer;
        }
    }
    if (const Value* ref = object.find("$ref"); ref && ref->is_string()) {
        // Each followed $ref spends reference_budget. A reference already being followed, keyed by
        // its resolved URI, answers false instead of looping, and the key is released afterwards
        // so another path may follow it again.
        if (options.reference_budget == 0) return false;
        --options.reference_budget;
        auto uri = referencing::resolve_uri_cached(scope.registry(), *scope.base(), ref->as_string());
        if (!uri) return make_unexpected(reference_failed(std::move(uri).error()));
        std::string key = (*uri)->text();
        if (!options.references_in_progress.insert(key).second) return false;
        auto answer = rewrite_reference_target(ref->as_string(), context, scope, carries_identifier,
                                               scope.base()->text(), summary, options, out);
        options.references_in_progress.erase(key);
        return answer;
    }
    return true;
}

CollectAnswer rewrite_subschema_in_scope(const Value& v, CanonicalContext& context, const Scope& scope,
                                         bool forced_identifier, const EvaluatedSets& summary,
                                         EvaluationWalkOptions& options, CollectedCases& out) {
    // A boolean schema has nothing to collect, and any other non-object is unsupported. The
    // object's own $id, if any, moves the scope before collecting and marks the contents as
    // carrying an identifier.
    if (v.is_bool()) return true;
    if (!v.is_object()) return false;
    auto inner = referencing::resolve_schema_id(scope, v, engine_draft(context.draft));
    if (!inner) return make_unexpected(reference_failed(std::move(inner).error()));
    return collect_cases(v, summary, context, *inner, options, forced_identifier || v.contains("$id"), out);
}

CollectAnswer rewrite_reference_target(std::string_view reference, CanonicalContext& context, const Scope& scope,
                                       bool forced_identifier, std::string_view comparison_uri,
                                       const EvaluatedSets& summary, EvaluationWalkOptions& options,
                                       CollectedCases& out) {
    auto target = referencing::resolver_lookup(scope, reference);
    if (!target) return make_unexpected(reference_failed(std::move(target).error()));
    // A target written for another draft is unsupported. The contents count as carrying an
    // identifier when the target's base URI differs from comparison_uri, the base of the scope
    // that held the $ref.
    if (target->draft != engine_draft(context.draft)) return false;
    const Value& contents = *target->contents;
    if (contents.is_bool()) return true;
    if (!contents.is_object()) return false;
    const bool identifier = forced_identifier || target->resolver.base()->text() != comparison_uri;
    return collect_cases(contents, summary, context, target->resolver, options, identifier, out);
}

CollectAnswer expand_cases(std::vector<Value> conditions, std::vector<UnevaluatedCase> cases,
                           const EvaluatedSets& summary, CanonicalContext& context, Variants& variants) {
    Expansion expansion(summary, context, variants);
    return expansion.run(std::move(conditions), std::move(cases));
}

Result<std::optional<Value>, CanonicalError> rewrite_unevaluated_members(Value object, CanonicalContext& context,
                                                                         const Scope& scope,
                                                                         EvaluationWalkOptions& options) {
    using Answer = Result<std::optional<Value>, CanonicalError>;
    const bool modern = context.draft == Draft::Draft202012;
    if (const Value* u = object.find("unevaluatedProperties")) {
        Value rest = *u;
        object.erase("unevaluatedProperties");
        // When additionalProperties is already present, unevaluatedProperties is only removed and
        // nothing is added.
        if (!object.contains("additionalProperties")) {
            auto summary = evaluated_properties_summary(object, context, scope, options);
            if (!summary) return make_unexpected(std::move(summary).error());
            if (!summary->has_value()) return Answer(std::optional<Value>());
            const EvaluatedProperties& evaluated = **summary;
            // When all properties are evaluated the keyword is only dropped. Otherwise each
            // evaluated name and pattern is added with a true schema, and rest moves to
            // additionalProperties. If the summary names a and b while properties holds only a,
            // then b: true is added and additionalProperties takes the old unevaluatedProperties
            // value.
            if (!evaluated.all) {
                // Members this rewrite cannot extend leave the object to the parser's own verdict.
                for (auto key : {"properties", "patternProperties"}) {
                    const Value* existing = object.find(key);
                    if (existing && !existing->is_object()) return Answer(std::optional<Value>());
                    if (!existing) object.insert_or_assign(key, Value::object());
                }
                Value* properties = object.find_mut("properties");
                for (const auto& name : evaluated.names) {
                    if (!properties->contains(name)) properties->insert_or_assign(name, Value::boolean(true));
                }
                Value* patterns = object.find_mut("patternProperties");
                for (const auto& pattern : evaluated.patterns) {
                    if (!patterns->contains(pattern)) patterns->insert_or_assign(pattern, Value::boolean(true));
                }
                // Containers that are still empty are removed again.
                if (properties->empty()) object.erase("properties");
                if (patterns->empty()) object.erase("patternProperties");
                object.insert_or_assign("additionalProperties", std::move(rest));
            }
        }
    }
    if (const Value* u = object.find("unevaluatedItems")) {
        Value rest = *u;
        object.erase("unevaluatedItems");
        // The unevaluatedItems schema is widened to anyOf [contains, schema]; a contains that is
        // neither boolean nor object makes the object unsupported.
        if (const Value* contains = object.find("contains")) {
            if (!contains->is_bool() && !contains->is_object()) return Answer(std::optional<Value>());
            Value::Array either;
            either.push_back(*contains);
            either.push_back(std::move(rest));
            rest = object_with("anyOf", Value::array(std::move(either)));
        }
        auto summary = evaluated_items_summary(object, context.draft, context, scope, options);
        if (!summary) return make_unexpected(std::move(summary).error());
        if (!summary->has_value()) return Answer(std::optional<Value>());
        const EvaluatedItems& evaluated = **summary;
        const Value* items = object.find("items");
        const bool tuple_items = items != nullptr && items->is_array();
        // The object comes back without unevaluatedItems when every item is evaluated, when a
        // 2020-12 items is present, or when an older items is not an array.
        if (evaluated.all || (items != nullptr && (modern || !tuple_items)))
            return Answer(std::optional<Value>(object));
        const char* target = "items";
        // The schema goes to items, or to additionalItems when items is an array or, before
        // 2020-12, when some prefix is evaluated. In 2020-12 with prefix 2 and no items,
        // prefixItems goes through pad_prefix_items with 2 and items takes the schema; in an older
        // draft with items [A] and prefix 3, additionalItems takes it.
        if (tuple_items || (!modern && evaluated.prefix > 0)) target = "additionalItems";
        if (object.contains(target)) {
            // Before 2020-12 `additionalItems` without an `items` array evaluates
            // nothing, so it cannot stand in for the unevaluated items.
            if (!tuple_items) return Answer(std::optional<Value>());
            return Answer(std::optional<Value>(object));
        }
        const char* tuple = modern ? "prefixItems" : "items";
        // A tuple keyword that is present but not an array makes the rewrite unsupported.
        if (const Value* existing = object.find(tuple); existing && !existing->is_array())
            return Answer(std::optional<Value>());
        pad_prefix_items(object, modern, evaluated.prefix);
        object.insert_or_assign(target, std::move(rest));
    }
    return Answer(std::optional<Value>(std::move(object)));
}

Result<std::optional<Value>, CanonicalError> rewrite_unevaluated_object(const Value& object, CanonicalContext& context,
                                                                        const Scope& scope) {
    using Answer = Result<std::optional<Value>, CanonicalError>;
    const Answer unsupported{std::optional<Value>()};
    // Objects with any of these keywords are not rewritten.
    for (auto name : {"$recursiveRef", "dependencies", "$dynamicRef"}) {
        if (object.contains(name)) return unsupported;
    }
    EvaluationWalkOptions summary_options;
    summary_options.conditionals_tolerated = true;
    auto properties = evaluated_properties_summary(object, context, scope, summary_options);
    if (!properties) return make_unexpected(std::move(properties).error());
    EvaluationWalkOptions items_options;
    items_options.conditionals_tolerated = true;
    auto items = evaluated_items_summary(object, context.draft, context, scope, items_options);
    if (!items) return make_unexpected(std::move(items).error());
    // The summaries are taken with conditionals tolerated and merged with the object's own
    // keywords.
    const EvaluatedSets summary = unconditional_summary(object, *properties, *items);

    EvaluationWalkOptions collect_options;
    CollectedCases collected;
    auto answer = collect_cases(object, summary, context, scope, collect_options, false, collected);
    if (!answer) return make_unexpected(std::move(answer).error());
    if (!*answer) return unsupported;

    // Without uncovered cases the object is rewritten once; conditionals are tolerated there only
    // when some plain condition was collected.
    if (collected.cases.empty()) {
        EvaluationWalkOptions options;
        options.conditionals_tolerated = !collected.plain.empty();
        return rewrite_unevaluated_members(object, context, scope, options);
    }

    Variants variants;
    answer = expand_cases({}, std::move(collected.cases), summary, context, variants);
    if (!answer) return make_unexpected(std::move(answer).error());
    if (!*answer) return unsupported;
    // Each variant costs one unit of parse budget, and too little budget left makes the object
    // unsupported.
    if (context.parse_budget < variants.size()) return unsupported;
    context.parse_budget -= variants.size();

    Value::Object top;
    Value::Object copied;
    for (const auto& m : object.as_object()) {
        if (is_top_member(m.key))
            top.push_back(m);
        else if (!is_dropped_member(m.key))
            copied.push_back(m);
    }
    Value::Array rewritten;
    // Each variant keeps the copied members and gets an allOf of the original allOf entries, then
    // the plain conditions, then its own conditions, before its unevaluated keywords are
    // rewritten. One unsupported variant makes the whole object unsupported.
    for (auto& conditions : variants) {
        Value::Array all;
        if (const Value* own = object.find("allOf"); own && own->is_array()) {
            for (const Value& item : own->as_array()) all.push_back(item);
        }
        for (const Value& plain : collected.plain) all.push_back(plain);
        for (Value& condition : conditions) all.push_back(std::move(condition));
        Value variant = Value::object(copied);
        variant.insert_or_assign("allOf", Value::array(std::move(all)));
        EvaluationWalkOptions options;
        options.conditionals_tolerated = true;
        auto one = rewrite_unevaluated_members(std::move(variant), context, scope, options);
        if (!one) return make_unexpected(std::move(one).error());
        if (!one->has_value()) return unsupported;
        rewritten.push_back(std::move(**one));
    }
    // The result holds the top-level identifier members plus an anyOf over the rewritten variants.
    Value result = Value::object(std::move(top));
    result.insert_or_assign("anyOf", Value::array(std::move(rewritten)));
    return Answer(std::optional<Value>(std::move(result)));
}

}  // namespace deririrore::canonical
