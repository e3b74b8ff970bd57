/*
 * Decides whether a JSON value is admitted by a canonical schema, answering Accepted, Rejected or
 * Undecided. There are two routes. Evaluator, used by evaluate_canonical_value, walks the schema
 * against the value directly, within depth and step budgets. node_admits_value instead intersects
 * the schema with a Const of the canonicalized value and reads the reduced result. The leaf
 * checkers for numbers, integers, strings, distinctness and contains facets serve the Evaluator
 * and are also exported. The reference helpers resolve names through the CanonicalContext, and
 * unchecked_names memoizes its answers in that context. Throughout, any step that cannot decide
 * and does not reject leaves the whole answer Undecided.
 */
#include "deririrore/canonical/admission.hpp"

#include <algorithm>
#include <unordered_set>

#include "deririrore/canonical/algebra.hpp"
#include "deririrore/canonical/children.hpp"
#include "deririrore/canonical/divisors.hpp"
#include "deririrore/canonical/numbers.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/formats/content.hpp"
#include "deririrore/value/numeric.hpp"
#include "deririrore/value/utf8.hpp"

namespace deririrore::canonical {

namespace {

// Value nesting and reference chains deeper than this are answered "undecided".
constexpr std::size_t kMaxValueDepth = 256;
// Bounds how many reference hops deref_schema follows in one chain.
constexpr std::size_t kMaxDerefSteps = 64;
// Node visits of one evaluation; shared subgraphs are visited once per path,
// so past this the answer is undecided rather than exponential.
constexpr std::size_t kMaxEvaluationSteps = 1 << 16;

// Deep copy in which every number text is canonicalized. Strings, booleans and null are copied as
// they are, and object keys and member order are kept. Nesting deeper than 256 gives nullopt,
// which callers treat as undecided.
std::optional<value::Value> canonical_copy(const value::Value& v, std::size_t depth) {
    if (depth > kMaxValueDepth) return std::nullopt;
    switch (v.kind()) {
        case value::ValueKind::Number:
            return value::Value::number(canonicalize_number_text(v.number_text()));
        case value::ValueKind::Array: {
            value::Value::Array items;
            items.reserve(v.as_array().size());
            for (const auto& item : v.as_array()) {
                auto c = canonical_copy(item, depth + 1);
                if (!c) return std::nullopt;
                items.push_back(std::move(*c));
            }
            return value::Value::array(std::move(items));
        }
        case value::ValueKind::Object: {
            value::Value::Object members;
            members.reserve(v.as_object().size());
            for (const auto& m : v.as_object()) {
                auto c = canonical_copy(m.value, depth + 1);
                if (!c) return std::nullopt;
                members.push_back(value::Member{m.key, std::move(*c)});
            }
            return value::Value::object(std::move(members));
        }
        default:
            return v;
    }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the code point count
// for valid UTF-8. For example, "é" is two bytes but counts as one. String length bounds are
// checked against this count.
std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    return n;
}

// A missing bound leaves that side open, and both bounds are inclusive.
bool count_in(const Bounds& b, const BigInt& n) {
    return (!b.minimum || n >= *b.minimum) && (!b.maximum || n <= *b.maximum);
}

// Only records whether something stayed open. Rejections are returned early by the callers and are
// never stored here, so finish answers only Accepted or Undecided.
struct Tally {
    bool undecided = false;
    Admission finish() const { return undecided ? Admission::Undecided : Admission::Accepted; }
};

// Undecided stays Undecided, so a Not never turns an open answer into a decided one.
Admission invert(Admission a) {
    if (a == Admission::Accepted) return Admission::Rejected;
    if (a == Admission::Rejected) return Admission::Accepted;
    return Admission::Undecided;
}

bool integral_number(const value::Value& v) { return v.is_number() && value::is_integer_text(v.number_text()); }

class Evaluator {
public:
    explicit Evaluator(CanonicalContext& context) : context_(context) {}

    // Every call uses one step. The depth grows with schema nesting too, because combinators pass
    // depth + 1 while keeping the same value.
    Admission node(const Schema& s, const value::Value& v, std::size_t depth) {
        if (depth > kMaxValueDepth || ++steps_ > kMaxEvaluationSteps) return Admission::Undecided;
        switch (s->index()) {
            case KindIndex::MultiType: {
                const auto types = s->as<kind::MultiType>()->types;
                return type_in(types, v) ? Admission::Accepted : Admission::Rejected;
            }
            case KindIndex::TypedGroup: {
                const auto* g = s->as<kind::TypedGroup>();
                if (!type_in(JsonTypeSet(g->ty), v)) return Admission::Rejected;
                return node(g->body, v, depth + 1);
            }
            case KindIndex::String: {
                if (!v.is_string()) return Admission::Rejected;
                const auto& leaf = s->as<kind::String>()->leaf;
                // Patterns are compiled through the context on each visit. A null entry makes the
                // string answer undecided. unknown_is_undecided is false here, so unknown formats
                // pass, but an unknown excluded format rejects.
                const auto p = compile_patterns(leaf.patterns, context_);
                const auto e = compile_patterns(leaf.excluded_patterns, context_);
                return string_leaf_accepts(leaf, p, e, v.as_string(), false);
            }
            case KindIndex::Integer:
                return integer_leaf_accepts(s->as<kind::Integer>()->leaf, v) ? Admission::Accepted
                                                                             : Admission::Rejected;
            case KindIndex::Number:
                return number_leaf_accepts(s->as<kind::Number>()->leaf, v) ? Admission::Accepted : Admission::Rejected;
            case KindIndex::Array:
                return array(s->as<kind::Array>()->leaf, v, depth);
            case KindIndex::Object:
                return object(s->as<kind::Object>()->leaf, v, depth);
            case KindIndex::Const:
                // The value is compared exactly as given, so callers must pass it already
                // canonical.
                return canonical_json_eq(*s->as<kind::Const>()->value, v) ? Admission::Accepted : Admission::Rejected;
            case KindIndex::Enum: {
                for (const auto& e : s->as<kind::Enum>()->values)
                    if (canonical_json_eq(*e, v)) return Admission::Accepted;
                return Admission::Rejected;
            }
            case KindIndex::Not:
                return invert(node(s->as<kind::Not>()->operand, v, depth + 1));
            // The first Rejected branch decides, even after Undecided branches. Otherwise any
            // Undecided branch keeps the answer open.
            case KindIndex::AllOf: {
                Tally t;
                for (const auto& b : s->as<kind::AllOf>()->branches) {
                    const auto a = node(b, v, depth + 1);
                    if (a == Admission::Rejected) return a;
                    t.undecided |= a == Admission::Undecided;
                }
                return t.finish();
            }
            // The first Accepted branch decides. The answer is Rejected only when every branch
            // surely rejects.
            case KindIndex::AnyOf: {
                bool undecided = false;
                for (const auto& b : s->as<kind::AnyOf>()->branches) {
                    const auto a = node(b, v, depth + 1);
                    if (a == Admission::Accepted) return a;
                    undecided |= a == Admission::Undecided;
                }
                return undecided ? Admission::Undecided : Admission::Rejected;
            }
            // Every branch is evaluated. Two sure matches reject, whatever the other branches say.
            // With one sure match and one undecided branch the answer is Undecided, because the
            // open branch could be a second match.
            case KindIndex::OneOf: {
                int accepted = 0;
                bool undecided = false;
                for (const auto& b : s->as<kind::OneOf>()->branches) {
                    const auto a = node(b, v, depth + 1);
                    accepted += a == Admission::Accepted;
                    undecided |= a == Admission::Undecided;
                }
                if (accepted > 1) return Admission::Rejected;
                if (undecided) return Admission::Undecided;
                return accepted == 1 ? Admission::Accepted : Admission::Rejected;
            }
            case KindIndex::Reference: {
                // An unresolvable name is Undecided. Reference cycles are stopped only by the
                // depth and step budgets.
                auto target = lookup_reference_target(context_, *s->as<kind::Reference>()->name);
                if (!target) return Admission::Undecided;
                return node(*target, v, depth + 1);
            }
            case KindIndex::True:
                return Admission::Accepted;
            case KindIndex::False:
                return Admission::Rejected;
            case KindIndex::Raw:
                return Admission::Undecided;
        }
        // Reached only for an index that the switch does not list.
        return Admission::Undecided;
    }

private:
    static bool type_in(JsonTypeSet types, const value::Value& v) {
        switch (v.kind()) {
            case value::ValueKind::Null:
                return types.contains(JsonType::Null);
            case value::ValueKind::Boolean:
                return types.contains(JsonType::Boolean);
            case value::ValueKind::Number:
                // Integer accepts a number only when its text is integral. Number accepts every
                // number.
                return types.contains(JsonType::Number) ||
                       (types.contains(JsonType::Integer) && value::is_integer_text(v.number_text()));
            case value::ValueKind::String:
                return types.contains(JsonType::String);
            case value::ValueKind::Array:
                return types.contains(JsonType::Array);
            case value::ValueKind::Object:
                return types.contains(JsonType::Object);
        }
        return false;
    }

    Admission array(const ArrayLeaf& leaf, const value::Value& v, std::size_t depth) {
        if (!v.is_array()) return Admission::Rejected;
        const auto& items = v.as_array();
        // The cheap length and distinctness checks reject before any item schema is visited.
        if (!count_in(leaf.lengths, BigInt(static_cast<unsigned long>(items.size())))) return Admission::Rejected;
        if (!distinctness_accepts(leaf.distinctness, items)) return Admission::Rejected;
        Tally t;
        for (std::size_t i = 0; i < items.size(); ++i) {
            Admission a = Admission::Accepted;
            // Items past the prefix use leaf.items. When neither applies, the item is
            // unconstrained and counts as Accepted.
            if (i < leaf.prefix.size())
                a = node(leaf.prefix[i], items[i], depth + 1);
            else if (leaf.items)
                a = node(*leaf.items, items[i], depth + 1);
            if (a == Admission::Rejected) return a;
            t.undecided |= a == Admission::Undecided;
        }
        // For each facet, definite counts the items that surely match and possible counts those
        // that do not surely fail. The minimum defaults to 1. For example, with minimum 2, one
        // Accepted item and two Undecided items give definite 1 and possible 3, so the answer is
        // Undecided.
        for (const auto& f : leaf.contains) {
            BigInt definite = 0, possible = 0;
            for (const auto& item : items) {
                const auto a = node(f.schema, item, depth + 1);
                if (a == Admission::Accepted) definite += 1;
                if (a != Admission::Rejected) possible += 1;
            }
            const BigInt min = f.minimum ? *f.minimum : BigInt(1);
            if (possible < min) return Admission::Rejected;
            if (f.maximum && *f.maximum < definite) return Admission::Rejected;
            if (definite < min || (f.maximum && *f.maximum < possible)) t.undecided = true;
        }
        return t.finish();
    }

    Admission object(const ObjectLeaf& leaf, const value::Value& v, std::size_t depth) {
        if (!v.is_object()) return Admission::Rejected;
        const auto& members = v.as_object();
        const Bounds sizes = object_size_bounds(leaf);
        if (!count_in(sizes, BigInt(static_cast<unsigned long>(members.size())))) return Admission::Rejected;
        // Missing required names reject before any member is visited.
        for (const auto& r : leaf.required)
            if (!v.contains(*r)) return Admission::Rejected;
        Tally t;
        // Records an Undecided answer and reports whether the caller must reject.
        auto fold = [&](Admission a) {
            t.undecided |= a == Admission::Undecided;
            return a == Admission::Rejected;
        };
        for (const auto& m : members) {
            const value::Value name = value::Value::string(m.key);
            if (leaf.property_names && fold(node(*leaf.property_names, name, depth + 1))) return Admission::Rejected;
            bool covered = false;
            // The binary search relies on properties.entries being sorted by name.
            auto prop = std::lower_bound(leaf.properties.entries.begin(), leaf.properties.entries.end(), m.key,
                                         [](const auto& e, const std::string& k) { return *e.first < k; });
            if (prop != leaf.properties.entries.end() && *prop->first == m.key) {
                covered = true;
                if (fold(node(prop->second, m.value, depth + 1))) return Admission::Rejected;
            }
            // Every matching pattern applies, on top of any named property. An undecided match
            // counts as covered, so additional is not applied to that member, and the answer is
            // left open.
            for (const auto& [pattern, schema] : leaf.pattern_properties.entries) {
                const auto match = match_name(*pattern, m.key);
                if (match == Admission::Undecided) {
                    t.undecided = true;
                    covered = true;
                    continue;
                }
                if (match == Admission::Rejected) continue;
                covered = true;
                if (fold(node(schema, m.value, depth + 1))) return Admission::Rejected;
            }
            // additional applies only to members that no property or pattern covered.
            if (!covered && leaf.additional && fold(node(*leaf.additional, m.value, depth + 1)))
                return Admission::Rejected;
        }
        // Each violation must be met by some member. A violation that surely no member meets
        // rejects the object.
        for (const auto& viol : leaf.violations) {
            const auto a = violation(viol, members, depth);
            if (fold(a)) return Admission::Rejected;
        }
        return t.finish();
    }

    // Accepted: the pattern matches; Rejected: it does not.
    Admission match_name(const std::string& pattern, std::string_view name) {
        // A pattern with no compiled form in the context, or a search that neither matches nor
        // misses, is Undecided.
        auto compiled = lookup_compiled_pattern(context_, pattern);
        if (!compiled) return Admission::Undecided;
        switch (search_pattern(*compiled, name)) {
            case PatternMatch::Matched:
                return Admission::Accepted;
            case PatternMatch::NotMatched:
                return Admission::Rejected;
            default:
                return Admission::Undecided;
        }
    }

    // Accepted when some member breaks the condition, as the violation requires.
    Admission violation(const ObjectViolation& viol, const value::Value::Object& members, std::size_t depth) {
        // For each member, breaks is Accepted when that member surely breaks the condition. A
        // member that is skipped or only possibly breaks leaves the search going.
        bool undecided = false;
        for (const auto& m : members) {
            Admission breaks = Admission::Rejected;
            if (const auto* n = std::get_if<violation::NameFails>(&viol)) {
                // Breaks when the member name, taken as a string value, fails the schema.
                breaks = invert(node(n->schema, value::Value::string(m.key), depth + 1));
            } else if (const auto* u = std::get_if<violation::UndeclaredValueFails>(&viol)) {
                // Members named outright or surely matched by a pattern are declared and are
                // skipped. For any other member, the break is checked on its value against
                // additional. If a pattern match was undecided, the member might be declared, so a
                // break is only Undecided.
                if (std::any_of(u->names.begin(), u->names.end(), [&](const SharedString& s) { return *s == m.key; }))
                    continue;
                bool matched = false, unsure = false;
                for (const auto& p : u->patterns) {
                    const auto a = match_name(*p, m.key);
                    matched |= a == Admission::Accepted;
                    unsure |= a == Admission::Undecided;
                }
                if (matched) continue;
                breaks = invert(node(u->additional, m.value, depth + 1));
                if (unsure && breaks == Admission::Accepted) breaks = Admission::Undecided;
            } else {
                // Members whose name surely misses the pattern are skipped. An undecided match
                // weakens a break to Undecided.
                const auto& p = std::get<violation::PatternValueFails>(viol);
                const auto match = match_name(*p.pattern, m.key);
                if (match == Admission::Rejected) continue;
                breaks = invert(node(p.schema, m.value, depth + 1));
                if (match == Admission::Undecided && breaks == Admission::Accepted) breaks = Admission::Undecided;
            }
            if (breaks == Admission::Accepted) return Admission::Accepted;
            undecided |= breaks == Admission::Undecided;
        }
        return undecided ? Admission::Undecided : Admission::Rejected;
    }

    CanonicalContext& context_;
    std::size_t steps_ = 0;
};

// A media type or encoding with no builtin check passes, and also marks the tally undecided when
// unknown_is_undecided is set. A known one passes or fails by its own check of the text.
Admission check_content(std::string_view name, std::string_view text, bool media_type, bool unknown_is_undecided,
                        Tally& t) {
    bool ok = true;
    bool found = false;
    if (media_type) {
        if (const auto* m = formats::find_builtin_content_media_type(name)) {
            found = true;
            ok = m->check(text);
        }
    } else if (const auto* e = formats::find_builtin_content_encoding(name)) {
        found = true;
        ok = e->check(text);
    }
    if (!found) {
        if (unknown_is_undecided) t.undecided = true;
        return Admission::Accepted;
    }
    return ok ? Admission::Accepted : Admission::Rejected;
}

}  // namespace

std::optional<value::Value> canonical_json_from_value(const value::Value& v) { return canonical_copy(v, 0); }

bool number_leaf_accepts(const NumberLeaf& leaf, const value::Value& v) {
    if (!v.is_number()) return false;
    const std::string_view text = v.number_text();
    // Bounds are compared on the number text. bound_admits_number gets false for the minimum and
    // true for the maximum.
    if (leaf.minimum && !bound_admits_number(*leaf.minimum, text, false)) return false;
    if (leaf.maximum && !bound_admits_number(*leaf.maximum, text, true)) return false;
    // Each multipleOf divisor must divide the text, and no not-multiple-of divisor may.
    for (const auto& d : leaf.multiple_of.members)
        if (!value::number_text_is_multiple_of(d.limit, text)) return false;
    for (const auto& d : leaf.not_multiple_of.members)
        if (value::number_text_is_multiple_of(d.limit, text)) return false;
    if (leaf.excludes_integers && value::is_integer_text(text)) return false;
    return true;
}

bool integer_leaf_accepts(const IntegerLeaf& leaf, const value::Value& v) {
    if (!integral_number(v)) return false;
    const std::string_view text = v.number_text();
    // Integer bounds are turned into BoundNumber from their decimal strings, so the same text
    // comparison serves both leaf kinds.
    if (leaf.bounds.minimum && !bound_admits_number(BoundNumber{leaf.bounds.minimum->get_str(), true}, text, false))
        return false;
    if (leaf.bounds.maximum && !bound_admits_number(BoundNumber{leaf.bounds.maximum->get_str(), true}, text, true))
        return false;
    for (const auto& d : leaf.multiple_of.members)
        if (!value::number_text_is_multiple_of(d.limit, text)) return false;
    for (const auto& d : leaf.not_multiple_of.members)
        if (value::number_text_is_multiple_of(d.limit, text)) return false;
    return true;
}

Admission string_leaf_accepts(const StringLeaf& leaf, std::span<const SharedPattern> patterns,
                              std::span<const SharedPattern> excluded_patterns, std::string_view text,
                              bool unknown_is_undecided) {
    Tally t;
    // Length is counted in code points, through scalar_count.
    if (!count_in(leaf.lengths, BigInt(static_cast<unsigned long>(scalar_count(text))))) return Admission::Rejected;
    // The patterns reject a text they do not match, the excluded ones a text they match. An
    // engine that gives up (a match limit) has not said "no match": the answer stays open.
    const auto rejected_by = [&](std::span<const SharedPattern> list, PatternMatch rejecting) {
        for (const auto& p : list) {
            // A pattern with no compiled form cannot reject, so it leaves the answer open.
            if (!p) {
                t.undecided = true;
                continue;
            }
            const auto m = search_pattern(*p, text);
            if (m == rejecting) return true;
            t.undecided |= m == PatternMatch::EngineError;
        }
        return false;
    };
    // Included patterns are checked first. The excluded ones run only when no included pattern
    // rejected.
    if (rejected_by(patterns, PatternMatch::NotMatched) || rejected_by(excluded_patterns, PatternMatch::Matched))
        return Admission::Rejected;
    for (const auto& e : leaf.excluded)
        if (*e == text) return Admission::Rejected;
    // A format without a builtin check passes, or leaves the answer open when unknown_is_undecided
    // is set.
    for (const auto& f : leaf.formats) {
        if (f.is_builtin()) {
            if (!formats::check_builtin(std::get<formats::BuiltinFormat>(f.kind), text)) return Admission::Rejected;
        } else if (unknown_is_undecided) {
            t.undecided = true;
        }
    }
    // An excluded format without a builtin check rejects when unknown_is_undecided is false, and
    // is undecided when it is true.
    for (const auto& f : leaf.excluded_formats) {
        if (f.is_builtin()) {
            if (formats::check_builtin(std::get<formats::BuiltinFormat>(f.kind), text)) return Admission::Rejected;
        } else if (unknown_is_undecided) {
            t.undecided = true;
        } else {
            return Admission::Rejected;
        }
    }
    for (const auto& m : leaf.content_media_types)
        if (check_content(*m, text, true, unknown_is_undecided, t) == Admission::Rejected) return Admission::Rejected;
    for (const auto& e : leaf.content_encodings)
        if (check_content(*e, text, false, unknown_is_undecided, t) == Admission::Rejected) return Admission::Rejected;
    return t.finish();
}

// Compares every pair with canonical_json_eq and stops at the first repeat. AllDistinct accepts
// only when no repeat exists. The other constrained case accepts only when one does. For example,
// [1, 2, 1] repeats at i = 2, j = 0.
bool distinctness_accepts(Distinctness d, std::span<const value::Value> items) {
    if (d == Distinctness::Unconstrained) return true;
    bool repeated = false;
    for (std::size_t i = 1; i < items.size() && !repeated; ++i)
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = canonical_json_eq(items[i], items[j]);
    return d == Distinctness::AllDistinct ? !repeated : repeated;
}

// Same counting as the Evaluator's contains, but each item is judged by intersection. Under Draft4
// an item also counts as possible when its intersection does not reduce to False.
Admission contains_facets_accept(const std::vector<ContainsFacet>& facets, std::span<const value::Value> items,
                                 bool unknown_is_undecided, CanonicalContext& context) {
    bool undecided = false;
    for (const auto& f : facets) {
        BigInt definite = 0, possible = 0;
        for (const auto& item : items) {
            const auto a = node_admits_value(f.schema, item, unknown_is_undecided, context);
            if (a == Admission::Accepted) definite += 1;
            if (a == Admission::Accepted || a == Admission::Undecided ||
                (context.draft == Draft::Draft4 && !node_rejects_value(f.schema, item, context)))
                possible += 1;
        }
        const BigInt min = f.minimum ? *f.minimum : BigInt(1);
        if (possible < min) return Admission::Rejected;
        if (f.maximum && *f.maximum < definite) return Admission::Rejected;
        if (definite < min || (f.maximum && *f.maximum < possible)) undecided = true;
    }
    return undecided ? Admission::Undecided : Admission::Accepted;
}

// Wraps the canonical value in a Const and intersects it with the node. A result equal to that
// Const accepts, False rejects, and anything else is undecided. A node that reaches any unresolved
// reference is undecided before any intersection.
Admission node_admits_value(const Schema& node, const value::Value& v, bool unknown_is_undecided,
                            CanonicalContext& context) {
    if (has_unresolved_reference(node, context)) return Admission::Undecided;
    auto canonical = canonical_json_from_value(v);
    if (!canonical) return Admission::Undecided;
    const Schema constant = make_schema(kind::Const{std::make_shared<const value::Value>(std::move(*canonical))});
    // The flag is cleared so that only exhaustion during this intersection counts. When this
    // intersection exhausts, the function returns with the flag still set. Otherwise the caller's
    // value is put back.
    const bool saved = context.exhausted;
    context.exhausted = false;
    const Schema met = intersect(node, constant, context);
    if (context.exhausted) return Admission::Undecided;
    context.exhausted = saved;
    const Schema result = deref_schema(met, context);
    if (result.same(constant) || schema_eq(result, constant)) {
        // With unknown_is_undecided, reaching any format or content name that has no builtin check
        // turns an acceptance into Undecided.
        if (unknown_is_undecided && unchecked_names(node, context)->count != 0) return Admission::Undecided;
        return Admission::Accepted;
    }
    // Only False rejects: anything else is an intersection that could not be
    // reduced, which says nothing about the value.
    if (is_false(result)) return Admission::Rejected;
    return Admission::Undecided;
}

// True only when the intersection is literally False. An unresolved reference or a value that
// cannot be canonicalized answers false, which claims no rejection.
bool node_rejects_value(const Schema& node, const value::Value& v, CanonicalContext& context) {
    if (has_unresolved_reference(node, context)) return false;
    auto canonical = canonical_json_from_value(v);
    if (!canonical) return false;
    const Schema constant = make_schema(kind::Const{std::make_shared<const value::Value>(std::move(*canonical))});
    return is_false(intersect(node, constant, context));
}

// Follows a chain of references until it reaches a non-reference, an unresolved name, a name
// already passed, or 64 hops. For example, for A→B→A it returns the reference to A that it reached
// second.
Schema deref_schema(const Schema& node, const CanonicalContext& context) {
    Schema current = node;
    // A chain that comes back to a name it passed stays the reference it is.
    std::vector<SharedString> visited;
    for (std::size_t step = 0; step < kMaxDerefSteps; ++step) {
        const auto* r = current->as<kind::Reference>();
        if (!r) return current;
        if (std::any_of(visited.begin(), visited.end(), [&](const SharedString& n) { return *n == *r->name; }))
            return current;
        visited.push_back(r->name);
        auto target = lookup_reference_target(context, *r->name);
        if (!target) return current;
        current = *target;
    }
    return current;
}

// Walks every child depth-first and follows each name once. It answers true at the first reference
// that has no target.
bool has_unresolved_reference(const Schema& node, const CanonicalContext& context) {
    std::unordered_set<std::string> visited_names;
    std::unordered_set<const SchemaData*> visited_nodes;
    std::vector<Schema> stack{node};
    while (!stack.empty()) {
        Schema s = std::move(stack.back());
        stack.pop_back();
        // Deduplicating by node pointer visits each shared subgraph only once.
        if (!visited_nodes.insert(s.get()).second) continue;
        if (const auto* r = s->as<kind::Reference>()) {
            if (visited_names.count(*r->name)) continue;
            auto target = lookup_reference_target(context, *r->name);
            if (!target) return true;
            visited_names.insert(*r->name);
            stack.push_back(*target);
            continue;
        }
        for_each_child(s, [&](const Schema& c) { stack.push_back(c); });
    }
    return false;
}

// Gathers the names of formats, media types and encodings without a builtin check, reachable from
// node through references. The memo buckets are keyed by the node hash, and entries match by
// identity or schema_eq. Once the memo reaches kUncheckedNamesMemoCap, further results are still
// computed but no longer stored.
SharedNameSet unchecked_names(const Schema& node, CanonicalContext& context) {
    auto& bucket = context.unchecked_names_memo[node->hash];
    for (const auto& [key, names] : bucket)
        if (key.same(node) || schema_eq(key, node)) return names;
    auto out = std::make_shared<NameSet>();
    std::unordered_set<std::string> visited_names;
    std::unordered_set<const SchemaData*> visited_nodes;
    std::vector<Schema> stack{node};
    while (!stack.empty()) {
        Schema s = std::move(stack.back());
        stack.pop_back();
        if (!visited_nodes.insert(s.get()).second) continue;
        if (const auto* str = s->as<kind::String>()) {
            for (const auto* list : {&str->leaf.formats, &str->leaf.excluded_formats})
                for (const auto& f : *list)
                    if (!f.is_builtin()) out->names.insert(std::string(f.name()));
            for (const auto& m : str->leaf.content_media_types)
                if (!formats::find_builtin_content_media_type(*m)) out->names.insert(*m);
            for (const auto& e : str->leaf.content_encodings)
                if (!formats::find_builtin_content_encoding(*e)) out->names.insert(*e);
            // The names of a string node are complete, so its children are not visited.
            continue;
        }
        if (const auto* r = s->as<kind::Reference>()) {
            if (!visited_names.insert(*r->name).second) continue;
            if (auto target = lookup_reference_target(context, *r->name)) stack.push_back(*target);
            continue;
        }
        for_each_child(
            s, [&](const Schema& c) { stack.push_back(c); }, false);
    }
    out->count = out->names.size();
    SharedNameSet shared = std::move(out);
    if (context.unchecked_names_memo_size < kUncheckedNamesMemoCap) {
        context.unchecked_names_memo[node->hash].emplace_back(node, shared);
        ++context.unchecked_names_memo_size;
    }
    return shared;
}

// Looks through children only, without following names, and answers true at the first Reference
// node.
bool contains_reference(const Schema& node) {
    std::unordered_set<const SchemaData*> visited;
    std::vector<Schema> stack{node};
    while (!stack.empty()) {
        Schema s = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(s.get()).second) continue;
        if (s->index() == KindIndex::Reference) return true;
        for_each_child(s, [&](const Schema& c) { stack.push_back(c); });
    }
    return false;
}

// Descends only through OneOf branches. Any other non-reference node ends that path. For example,
// OneOf[Integer, Ref X] answers true exactly when X resolves.
bool is_resolvable_reference(const Schema& node, const CanonicalContext& context) {
    std::vector<Schema> stack{node};
    std::unordered_set<const SchemaData*> visited;
    while (!stack.empty()) {
        Schema s = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(s.get()).second) continue;
        if (const auto* r = s->as<kind::Reference>()) {
            if (lookup_reference_target(context, *r->name)) return true;
        } else if (const auto* o = s->as<kind::OneOf>()) {
            for (const auto& b : o->branches) stack.push_back(b);
        }
    }
    return false;
}

// A fresh Evaluator per call gives each call its own budget of 65536 steps.
Admission evaluate_canonical_value(const Schema& node, const value::Value& canonical, CanonicalContext& context) {
    return Evaluator(context).node(node, canonical, 0);
}

}  // namespace deririrore::canonical
