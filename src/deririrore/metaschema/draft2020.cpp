// Checker of the draft 2020-12 meta-schema. Each resource (the dialect and its seven vocabulary
// meta-schemas) is one template over the mode (modes.hpp), entered either as an entry form, which
// pushes its own "meta" scope entries while it runs, or as an anchor form, which does not (what a
// "#meta" resolution calls). A resolution takes the outermost "meta" entry of its mode's stack;
// from the dialect's root that is always the dialect, so every subschema is checked against the
// whole dialect.
#include "deririrore/metaschema/draft2020.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

#include "deririrore/metaschema/modes.hpp"
#include "deririrore/metaschema/nodes.hpp"
#include "deririrore/value/cmp.hpp"
#include "deririrore/value/numeric.hpp"
#include "deririrore/value/thread_state.hpp"

namespace deririrore::metaschema {

namespace {

using core::LazyLocation;
using detail::CollectMode;
using detail::descend;
using detail::FirstErrorMode;
using detail::IsValidMode;
using detail::meta_error;
using detail::type_error;
using value::JsonType;
using Resource = Draft2020Resource;
namespace kinds = core::kinds;

// The anchor carried by every entry that scope_push creates, so each stack entry compares equal to
// it in scope_outermost.
constexpr std::string_view kMetaAnchor = "meta";
// Used only as the text of a pattern error; the matching itself is done by matches_anchor_pattern.
constexpr std::string_view kAnchorPattern = "^[A-Za-z_][-A-Za-z0-9._]*$";
// Used only as the text of a pattern error; the matching itself is done by matches_id_pattern.
constexpr std::string_view kIdPattern = "^[^#]*#?$";

// Which scope stack a mode uses.
template <class Out>
constexpr int kStack = std::is_same_v<Out, IsValidMode>      ? 0
                       : std::is_same_v<Out, FirstErrorMode> ? 1
                                                             : 2;
// Stack 0 gets an entry for every mode. This lets the is-valid probe that meta_ref runs under a
// collecting check resolve "#meta" to the same resource as the collecting check.
constexpr int kIsValidStack = 0;

// One scope entry. The anchor is always kMetaAnchor because scope_push is the only writer, and the
// resource is the checker that a "#meta" resolution would pick.
struct ScopeEntry {
    std::string_view anchor;
    Resource resource;
};

// A resolution in progress. It is identified by resource, stack index and the address of the
// value, so equal values at different addresses count as distinct.
struct VisitedEntry {
    Resource resource;
    int stack;
    const Value* value;
};

// Per-thread scope bookkeeping, with the stacks indexed by kStack. pushes and pops count both
// scope entries and visited entries. deepest is the largest size reached by any single stack, not
// the total across stacks.
struct ScopeState {
    std::vector<ScopeEntry> stacks[3];
    std::vector<VisitedEntry> visited;
    std::size_t pushes = 0;
    std::size_t pops = 0;
    std::size_t deepest = 0;
};

// The single access point for the state, built empty by the factory given to value::thread_state.
ScopeState& scope_state() {
    return value::thread_state([] { return ScopeState(); });
}

// push_back can throw on allocation; the guard classes below catch that so that no partial set of
// entries is left behind. Example: stack 1 reaching 3 entries leaves deepest unchanged if it is
// already 5.
void scope_push(int stack, Resource resource) {
    ScopeState& s = scope_state();
    s.stacks[stack].push_back({kMetaAnchor, resource});
    ++s.pushes;
    s.deepest = std::max(s.deepest, s.stacks[stack].size());
}

// An extra pop on an empty stack does nothing and is not counted. This keeps the counters equal to
// the real number of removals.
void scope_pop(int stack) noexcept {
    ScopeState& s = scope_state();
    if (s.stacks[stack].empty()) return;
    s.stacks[stack].pop_back();
    ++s.pops;
}

// The earliest pushed entry still present whose anchor is "meta"; the dialect when there is none,
// which only a resource entered on its own without pushing could meet.
Resource scope_outermost(int stack) noexcept {
    // The search runs from the front, so the first entry pushed wins over any entries pushed later
    // for nested resources.
    for (const ScopeEntry& entry : scope_state().stacks[stack]) {
        if (entry.anchor.size() == kMetaAnchor.size() && entry.anchor == kMetaAnchor) return entry.resource;
    }
    // When the stack is empty, the result falls back to the dialect.
    return Resource::Dialect;
}

// The entries of one resource while a checker of mode Out runs: the is-valid entry always, the
// mode's own entry for the other two modes. Popped in reverse order on every path.
template <class Out>
class ScopeEntries {
public:
    // The is-valid entry is pushed first. If the mode's own push then throws, the is-valid entry
    // is popped before rethrowing, so no entry outlives the failed construction.
    explicit ScopeEntries(Resource resource) {
        scope_push(kIsValidStack, resource);
        // For IsValidMode both pushes would target stack 0, so only one entry is made.
        if constexpr (kStack<Out> != kIsValidStack) {
            try {
                scope_push(kStack<Out>, resource);
            } catch (...) {
                scope_pop(kIsValidStack);
                throw;
            }
        }
    }
    // Pops in the reverse order of the pushes.
    ~ScopeEntries() {
        if constexpr (kStack<Out> != kIsValidStack) scope_pop(kStack<Out>);
        scope_pop(kIsValidStack);
    }
    // Copying would pop the same entries twice, so copying is disabled.
    ScopeEntries(const ScopeEntries&) = delete;
    ScopeEntries& operator=(const ScopeEntries&) = delete;
};

// The root's entries: the dialect on all three stacks, so that a collecting resolution below a
// first-error check (the branch lists of an `anyOf` error) finds the dialect too.
class RootEntries {
public:
    // pushed counts only the stacks that succeeded. If stack 2 throws, stacks 1 and 0 are popped
    // and nothing else.
    RootEntries() {
        int pushed = 0;
        try {
            for (; pushed < 3; ++pushed) scope_push(pushed, Resource::Dialect);
        } catch (...) {
            while (pushed > 0) scope_pop(--pushed);
            throw;
        }
    }
    // Pops stacks 2, 1, 0, the reverse of the push order.
    ~RootEntries() {
        for (int stack = 2; stack >= 0; --stack) scope_pop(stack);
    }
    RootEntries(const RootEntries&) = delete;
    RootEntries& operator=(const RootEntries&) = delete;
};

// False when the pair is already being resolved (nothing is pushed then).
bool visited_enter(Resource resource, int stack, const Value* value) {
    // A linear scan over the resolutions in progress. The list holds one entry per nested
    // resolution, so its length follows the nesting depth.
    ScopeState& s = scope_state();
    for (const VisitedEntry& e : s.visited) {
        if (e.resource == resource && e.stack == stack && e.value == value) return false;
    }
    // Recorded before the check descends, so the same value reached again under the same target
    // and stack stops at the guard in dynamic_meta.
    s.visited.push_back({resource, stack, value});
    // This shares the pushes counter with the scope stacks. As a result, pushes minus pops equals
    // all live scope entries plus live visited entries.
    ++s.pushes;
    return true;
}

// Pops the newest visited entry. It must be created only after visited_enter has returned true;
// otherwise it would remove an entry pushed by an outer resolution.
class VisitedLeave {
public:
    VisitedLeave() = default;
    ~VisitedLeave() {
        ScopeState& s = scope_state();
        if (s.visited.empty()) return;
        s.visited.pop_back();
        ++s.pops;
    }
    VisitedLeave(const VisitedLeave&) = delete;
    VisitedLeave& operator=(const VisitedLeave&) = delete;
};

// Both patterns of the core vocabulary are plain byte classes anchored at both ends, so they are
// tested directly: the same answers as the regular expressions, with no engine to fail.
bool matches_anchor_pattern(std::string_view text) noexcept {
    // The first byte must be an ASCII letter or '_'. Examples: "a-1" passes, while "1a" and ""
    // fail.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (text.empty() || !letter(text.front())) return false;
    // The later bytes may also be ASCII digits, '-' or '.'. Any other byte, including every byte
    // of a non-ASCII character, fails the match.
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// No "#", or a single one as the last character. "#" is one byte that never occurs inside
// another character's UTF-8 encoding.
bool matches_id_pattern(std::string_view text) noexcept {
    // Only the first '#' is looked for. A second '#' means the first one is not last, so the text
    // fails anyway.
    std::size_t hash = text.find('#');
    // Examples: "urn:x#" has hash 5 and size 6 and passes; "a#b" fails; "" passes because npos is
    // returned.
    return hash == std::string_view::npos || hash + 1 == text.size();
}

// Shared by vocabulary_body and dialect_own for a value that is neither an object nor a boolean.
// The error reports both accepted types under "/type".
[[gnu::noinline]] ValidationError object_or_boolean_error(const Value& v, const LazyLocation& loc) {
    return meta_error(core::type_kind_multiple(value::JsonTypeSet(JsonType::Boolean).with(JsonType::Object)), v, loc,
                      "/type");
}

template <class Out>
bool expect(Out& out, bool ok, JsonType type, const Value& v, const LazyLocation& loc, std::string_view path) {
    if (ok) return true;
    return out.fail([&] { return type_error(type, v, loc, path); });
}

// Declared ahead because dispatch and dynamic_meta call back into these, which makes the checkers
// mutually recursive.
template <class Out>
bool dialect(const Value& v, const LazyLocation& loc, Out& out);
template <Resource R, bool Entry, class Out>
bool vocabulary(const Value& v, const LazyLocation& loc, Out& out);

// Every vocabulary is entered in its anchor form (Entry false), so a resolution pushes nothing for
// vocabularies. The dialect case goes through dialect, which does push its own entries.
template <class Out>
bool dispatch(Resource resource, const Value& v, const LazyLocation& loc, Out& out) {
    switch (resource) {
        case Resource::Dialect:
            return dialect(v, loc, out);
        case Resource::Core:
            return vocabulary<Resource::Core, false>(v, loc, out);
        case Resource::Applicator:
            return vocabulary<Resource::Applicator, false>(v, loc, out);
        case Resource::Unevaluated:
            return vocabulary<Resource::Unevaluated, false>(v, loc, out);
        case Resource::Validation:
            return vocabulary<Resource::Validation, false>(v, loc, out);
        case Resource::MetaData:
            return vocabulary<Resource::MetaData, false>(v, loc, out);
        case Resource::FormatAnnotation:
            return vocabulary<Resource::FormatAnnotation, false>(v, loc, out);
        case Resource::Content:
            return vocabulary<Resource::Content, false>(v, loc, out);
    }
    // Reached only for a value outside the listed enumerators; it is treated as the dialect.
    return dialect(v, loc, out);
}

// `{"$dynamicRef": "#meta"}`: the outermost "meta" entry of the mode's stack decides the checker;
// a value already being checked by that checker passes at once. Each resolution is one level of
// nesting, bounded like the other checkers.
template <class Out>
[[gnu::noinline]] bool dynamic_meta(const Value& v, const LazyLocation& loc, Out& out) {
    // Each mode reads its own stack, so a first-error check and a collecting check running nested
    // pick their targets independently.
    const Resource target = scope_outermost(kStack<Out>);
    // A pair that is already being resolved passes at once instead of recursing again on the same
    // value.
    if (!visited_enter(target, kStack<Out>, &v)) return true;
    // Declared after the guard, so it pops only the entry that visited_enter pushed just above.
    VisitedLeave leave;
    return descend(out, v, loc,
                   [target](const Value& x, const LazyLocation& l, auto& o) { return dispatch(target, x, l, o); });
}

// A subschema position. Collecting first asks whether the value is valid at all, so that a valid
// subschema builds nothing.
template <class Out>
bool meta_ref(const Value& v, const LazyLocation& loc, Out& out) {
    // The probe starts at the collecting mode's depth, so it is held to the same nesting bound. It
    // runs on stack 0, which ScopeEntries keeps in step.
    if constexpr (std::is_same_v<Out, CollectMode>) {
        IsValidMode probe{out.depth};
        if (dynamic_meta(v, loc, probe)) return true;
    }
    // Reached when the mode is not collecting, or when the probe has failed and the errors must
    // now be gathered.
    return dynamic_meta(v, loc, out);
}

// type_path is the caller's keyword path for a non-object value. The members' values are all
// subschemas, checked in member order until out stops the loop.
template <class Out>
bool schema_map(const Value& v, const LazyLocation& loc, Out& out, std::string_view type_path) {
    if (!v.is_object()) return out.fail([&] { return type_error(JsonType::Object, v, loc, type_path); });
    for (const auto& m : v.as_object()) {
        LazyLocation child = loc.push(m.key);
        if (!meta_ref(m.value, child, out)) return false;
    }
    return true;
}

template <class Out>
bool schema_array(const Value& v, const LazyLocation& loc, Out& out) {
    // Each element is resolved as a subschema through meta_ref; the array checks themselves are
    // done by schema_array_check.
    return schema_array_check(v, loc, out, "/$defs/schemaArray",
                              [](const Value& x, const LazyLocation& l, Out& o) { return meta_ref(x, l, o); });
}

template <class Out>
bool anchor_string(const Value& v, const LazyLocation& loc, Out& out) {
    // The type is checked first, so a pattern error is only ever reported for a string.
    if (!v.is_string())
        return out.fail([&] { return type_error(JsonType::String, v, loc, "/$defs/anchorString/type"); });
    if (matches_anchor_pattern(v.as_string())) return true;
    return out.fail(
        [&] { return meta_error(kinds::Pattern{std::string(kAnchorPattern)}, v, loc, "/$defs/anchorString/pattern"); });
}

// Only the type is checked; the text of the reference is not parsed.
template <class Out>
bool uri_reference_string(const Value& v, const LazyLocation& loc, Out& out) {
    return expect(out, v.is_string(), JsonType::String, v, loc, "/$defs/uriReferenceString/type");
}

// Validation's $defs/stringArray, which the dialect's `dependencies` shares.
template <class Out>
bool string_array(const Value& v, const LazyLocation& loc, Out& out) {
    // Used both by `required` and by each value of `dependentRequired`.
    return string_array_check(v, loc, out, "/$defs/stringArray", false);
}

// $defs/nonNegativeInteger (and nonNegativeIntegerDefault0, which only refers to it).
template <class Out>
bool non_negative_integer(const Value& v, const LazyLocation& loc, Out& out) {
    // Shared by all eight counting keywords in validation_member.
    return counter_check(v, loc, out, "/$defs/nonNegativeInteger", value::is_integer_text);
}

// A generic lambda, so the same object serves every mode as an any_of branch and inside
// type_array_branch.
constexpr auto simple_types_branch = [](const Value& v, const LazyLocation& loc, auto& out) {
    return simple_type_check(v, loc, out, "/$defs/simpleTypes/enum");
};

constexpr auto type_array_branch = [](const Value& v, const LazyLocation& loc, auto& out) {
    return type_array_check(v, loc, out, simple_types_branch);
};

// Member names that match none of the keywords below pass. Each keyword reports under its own
// meta-schema path.
template <class Out>
bool core_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out) {
    if (name == "$anchor" || name == "$dynamicAnchor") return anchor_string(m, lm, out);
    if (name == "$comment") return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/$comment/type");
    if (name == "$defs") return schema_map(m, lm, out, "/properties/$defs/type");
    if (name == "$dynamicRef" || name == "$ref") return uri_reference_string(m, lm, out);
    if (name == "$id") {
        // A non-string value is sent to uri_reference_string, which reports the type error under
        // uriReferenceString.
        if (!m.is_string()) return uri_reference_string(m, lm, out);
        if (matches_id_pattern(m.as_string())) return true;
        return out.fail(
            [&] { return meta_error(kinds::Pattern{std::string(kIdPattern)}, m, lm, "/properties/$id/pattern"); });
    }
    // The path names uriString, the definition that `$schema` refers to, rather than a property
    // path.
    if (name == "$schema") return expect(out, m.is_string(), JsonType::String, m, lm, "/$defs/uriString/type");
    // Boolean values are skipped. Each non-boolean value gets its own error at its key's location,
    // and the loop stops only when out.fail says so.
    if (name == "$vocabulary") {
        if (!m.is_object())
            return out.fail([&] { return type_error(JsonType::Object, m, lm, "/properties/$vocabulary/type"); });
        for (const auto& entry : m.as_object()) {
            if (entry.value.is_bool()) continue;
            LazyLocation child = lm.push(entry.key);
            if (!out.fail([&] {
                    return type_error(JsonType::Boolean, entry.value, child,
                                      "/properties/$vocabulary/additionalProperties/type");
                }))
                return false;
        }
    }
    return true;
}

// entry is true only while the Applicator resource runs in its entry form; dispatch always passes
// false.
template <class Out>
bool applicator_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out, bool entry) {
    // Keywords whose value is a single subschema.
    if (name == "additionalProperties" || name == "contains" || name == "else" || name == "if" || name == "items" ||
        name == "not" || name == "propertyNames" || name == "then")
        return meta_ref(m, lm, out);
    // Keywords whose value is an array of subschemas.
    if (name == "allOf" || name == "anyOf" || name == "oneOf" || name == "prefixItems") {
        if (!entry) return schema_array(m, lm, out);
        // Pushes Applicator entries for the array check. Because scope_outermost takes the
        // earliest entry, these later entries change the target only on a stack with no earlier
        // entry.
        ScopeEntries<Out> again(Resource::Applicator);
        return schema_array(m, lm, out);
    }
    // Each of these three maps has arbitrary keys, and every value is a subschema.
    if (name == "dependentSchemas") return schema_map(m, lm, out, "/properties/dependentSchemas/type");
    if (name == "patternProperties") return schema_map(m, lm, out, "/properties/patternProperties/type");
    if (name == "properties") return schema_map(m, lm, out, "/properties/properties/type");
    return true;
}

template <class Out>
bool unevaluated_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out) {
    // Both of these keywords take a single subschema.
    if (name == "unevaluatedItems" || name == "unevaluatedProperties") return meta_ref(m, lm, out);
    return true;
}

template <class Out>
bool validation_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out) {
    // Every value must be a string array. Each value is checked at its own key's location so that
    // errors point at the offending entry.
    if (name == "dependentRequired") {
        if (!m.is_object())
            return out.fail([&] { return type_error(JsonType::Object, m, lm, "/properties/dependentRequired/type"); });
        for (const auto& entry : m.as_object()) {
            LazyLocation child = lm.push(entry.key);
            if (!string_array(entry.value, child, out)) return false;
        }
        return true;
    }
    // Only the container type is checked; the elements of `enum` may be any JSON values.
    if (name == "enum") return expect(out, m.is_array(), JsonType::Array, m, lm, "/properties/enum/type");
    if (name == "exclusiveMaximum")
        return expect(out, m.is_number(), JsonType::Number, m, lm, "/properties/exclusiveMaximum/type");
    if (name == "exclusiveMinimum")
        return expect(out, m.is_number(), JsonType::Number, m, lm, "/properties/exclusiveMinimum/type");
    if (name == "maximum") return expect(out, m.is_number(), JsonType::Number, m, lm, "/properties/maximum/type");
    if (name == "minimum") return expect(out, m.is_number(), JsonType::Number, m, lm, "/properties/minimum/type");
    // All eight counting keywords share the nonNegativeInteger check.
    if (name == "maxContains" || name == "maxItems" || name == "maxLength" || name == "maxProperties" ||
        name == "minContains" || name == "minItems" || name == "minLength" || name == "minProperties")
        return non_negative_integer(m, lm, out);
    // The type error comes first. A number is then tested with is_positive_number on its text, and
    // a failure is reported as an exclusive minimum of 0.
    if (name == "multipleOf") {
        if (!m.is_number())
            return out.fail([&] { return type_error(JsonType::Number, m, lm, "/properties/multipleOf/type"); });
        if (is_positive_number(m.number_text())) return true;
        return out.fail([&] {
            return meta_error(kinds::ExclusiveMinimum{Value::number("0")}, m, lm,
                              "/properties/multipleOf/exclusiveMinimum");
        });
    }
    if (name == "pattern") return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/pattern/type");
    if (name == "required") return string_array(m, lm, out);
    // Accepts either a single simple type name or an array of them, with both branches reported
    // under the anyOf path.
    if (name == "type")
        return detail::any_of(out, m, lm, "/properties/type/anyOf", simple_types_branch, type_array_branch);
    if (name == "uniqueItems")
        return expect(out, m.is_bool(), JsonType::Boolean, m, lm, "/properties/uniqueItems/type");
    return true;
}

template <class Out>
bool meta_data_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out) {
    // The meta-data keywords only have their types checked.
    if (name == "deprecated") return expect(out, m.is_bool(), JsonType::Boolean, m, lm, "/properties/deprecated/type");
    if (name == "description")
        return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/description/type");
    if (name == "examples") return expect(out, m.is_array(), JsonType::Array, m, lm, "/properties/examples/type");
    if (name == "readOnly") return expect(out, m.is_bool(), JsonType::Boolean, m, lm, "/properties/readOnly/type");
    if (name == "title") return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/title/type");
    if (name == "writeOnly") return expect(out, m.is_bool(), JsonType::Boolean, m, lm, "/properties/writeOnly/type");
    return true;
}

template <class Out>
bool content_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out) {
    if (name == "contentEncoding")
        return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/contentEncoding/type");
    if (name == "contentMediaType")
        return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/contentMediaType/type");
    // contentSchema is the only subschema position in this vocabulary.
    if (name == "contentSchema") return meta_ref(m, lm, out);
    return true;
}

template <Resource R, class Out>
[[gnu::noinline]] bool member_of(std::string_view name, const Value& m, const LazyLocation& lm, Out& out, bool entry) {
    if constexpr (R == Resource::Core) return core_member(name, m, lm, out);
    if constexpr (R == Resource::Applicator) return applicator_member(name, m, lm, out, entry);
    if constexpr (R == Resource::Unevaluated) return unevaluated_member(name, m, lm, out);
    if constexpr (R == Resource::Validation) return validation_member(name, m, lm, out);
    if constexpr (R == Resource::MetaData) return meta_data_member(name, m, lm, out);
    // Format-annotation has the single keyword `format`, checked inline; any other member name
    // passes.
    if constexpr (R == Resource::FormatAnnotation) {
        if (name == "format") return expect(out, m.is_string(), JsonType::String, m, lm, "/properties/format/type");
        return true;
    }
    if constexpr (R == Resource::Content) return content_member(name, m, lm, out);
    return true;
}

// Every vocabulary meta-schema has `"type": ["object", "boolean"]` and keywords checked in the
// members' (ascending byte) order, which is also the order in which collected errors come.
template <Resource R, class Out>
bool vocabulary_body(const Value& v, const LazyLocation& loc, Out& out, bool entry) {
    // A boolean schema passes with no member checks.
    if (v.is_bool()) return true;
    if (!v.is_object()) return out.fail([&] { return object_or_boolean_error(v, loc); });
    // The loop stops at the first member for which out says to stop.
    for (const auto& m : v.as_object()) {
        LazyLocation child = loc.push(m.key);
        if (!member_of<R>(m.key, m.value, child, out, entry)) return false;
    }
    return true;
}

template <Resource R, bool Entry, class Out>
bool vocabulary(const Value& v, const LazyLocation& loc, Out& out) {
    // The entry form keeps R's entries pushed for the whole body, so that with nothing earlier on
    // a stack, resolutions inside target R. Example: running Core alone on {"$defs":{"a":{}}}
    // resolves "a" to Core.
    if constexpr (Entry) {
        ScopeEntries<Out> own(R);
        return vocabulary_body<R>(v, loc, out, true);
    } else {
        return vocabulary_body<R>(v, loc, out, false);
    }
}

// The dialect's own keywords: the deprecated ones it keeps from 2019-09.
template <class Out>
[[gnu::noinline]] bool dialect_member(std::string_view name, const Value& m, const LazyLocation& lm, Out& out) {
    // These deprecated keywords reuse the core vocabulary's anchor and reference checks.
    if (name == "$recursiveAnchor") return anchor_string(m, lm, out);
    if (name == "$recursiveRef") return uri_reference_string(m, lm, out);
    if (name == "definitions") return schema_map(m, lm, out, "/properties/definitions/type");
    if (name == "dependencies") {
        if (!m.is_object())
            return out.fail([&] { return type_error(JsonType::Object, m, lm, "/properties/dependencies/type"); });
        for (const auto& entry : m.as_object()) {
            LazyLocation child = lm.push(entry.key);
            // Each dependency is either a whole subschema or a string array. The subschema branch
            // calls dynamic_meta directly, without meta_ref's probe, because any_of drives the
            // branches itself.
            bool go_on = detail::any_of(
                out, entry.value, child, "/properties/dependencies/additionalProperties/anyOf",
                [](const Value& x, const LazyLocation& l, auto& o) { return dynamic_meta(x, l, o); },
                [](const Value& x, const LazyLocation& l, auto& o) { return string_array(x, l, o); });
            // Stops the loop only when the anyOf failure tells the caller to stop.
            if (!go_on) return false;
        }
    }
    return true;
}

template <class Out>
bool dialect_own(const Value& v, const LazyLocation& loc, Out& out) {
    if (v.is_bool()) return true;
    if (!v.is_object()) return out.fail([&] { return object_or_boolean_error(v, loc); });
    for (const auto& m : v.as_object()) {
        LazyLocation child = loc.push(m.key);
        if (!dialect_member(m.key, m.value, child, out)) return false;
    }
    return true;
}

// The vocabularies in the dialect's `allOf` order, each entered with the dialect's entries
// pushed again around it.
template <Resource R, class Out>
bool dialect_vocabulary(const Value& v, const LazyLocation& loc, Out& out) {
    // The dialect's entries sit below R's entries. When the stacks were empty on entry,
    // scope_outermost therefore still returns the dialect inside every vocabulary.
    ScopeEntries<Out> again(Resource::Dialect);
    return vocabulary<R, true>(v, loc, out);
}

template <class Out>
bool dialect_vocabularies(const Value& v, const LazyLocation& loc, Out& out) {
    // The && short-circuits, so once one vocabulary returns false the later ones are not run.
    return dialect_vocabulary<Resource::Core>(v, loc, out) && dialect_vocabulary<Resource::Applicator>(v, loc, out) &&
           dialect_vocabulary<Resource::Unevaluated>(v, loc, out) &&
           dialect_vocabulary<Resource::Validation>(v, loc, out) &&
           dialect_vocabulary<Resource::MetaData>(v, loc, out) &&
           dialect_vocabulary<Resource::FormatAnnotation>(v, loc, out) &&
           dialect_vocabulary<Resource::Content>(v, loc, out);
}

// Is-valid tests the dialect's own keywords first (cheap, and usually decisive); the other modes
// report the vocabularies' errors first.
template <class Out>
bool dialect_body(const Value& v, const LazyLocation& loc, Out& out) {
    // probe is a compile-time flag of the mode. The two orders reach the same verdict but report
    // errors in a different sequence.
    if constexpr (Out::probe) {
        return dialect_own(v, loc, out) && dialect_vocabularies(v, loc, out);
    } else {
        if (!dialect_vocabularies(v, loc, out)) return false;
        return dialect_own(v, loc, out);
    }
}

template <class Out>
bool dialect(const Value& v, const LazyLocation& loc, Out& out) {
    // Used when a resolution targets the dialect. The root instead uses RootEntries with
    // dialect_body, so the dialect is not pushed twice there.
    ScopeEntries<Out> own(Resource::Dialect);
    return dialect_body(v, loc, out);
}

template <class Out>
bool run_resource(Resource resource, const Value& document, Out& out) {
    // Every check starts at the empty root location.
    LazyLocation root;
    switch (resource) {
        case Resource::Dialect: {
            // Pushes the dialect on all three stacks for the whole run, before dialect_body adds
            // its per-vocabulary entries.
            RootEntries entries;
            return dialect_body(document, root, out);
        }
        case Resource::Core:
            // Each vocabulary runs in its entry form, so its own entries make it the target of
            // every "#meta" resolution below it.
            return vocabulary<Resource::Core, true>(document, root, out);
        case Resource::Applicator:
            return vocabulary<Resource::Applicator, true>(document, root, out);
        case Resource::Unevaluated:
            return vocabulary<Resource::Unevaluated, true>(document, root, out);
        case Resource::Validation:
            return vocabulary<Resource::Validation, true>(document, root, out);
        case Resource::MetaData:
            return vocabulary<Resource::MetaData, true>(document, root, out);
        case Resource::FormatAnnotation:
            return vocabulary<Resource::FormatAnnotation, true>(document, root, out);
        case Resource::Content:
            return vocabulary<Resource::Content, true>(document, root, out);
    }
    // Reached only for a resource outside the listed enumerators.
    return false;
}

}  // namespace

std::optional<ValidationError> draft2020_resource_first_error(Draft2020Resource resource, const Value& document) {
    FirstErrorMode out;
    // The boolean result is not needed because the mode keeps the error itself. Moving the error
    // out leaves out empty as it goes out of scope.
    run_resource(resource, document, out);
    return std::move(out.error);
}

bool draft2020_resource_is_valid(Draft2020Resource resource, const Value& document) {
    IsValidMode out;
    // The boolean result of is-valid mode is the answer itself.
    return run_resource(resource, document, out);
}

std::vector<ValidationError> draft2020_resource_errors(Draft2020Resource resource, const Value& document) {
    std::vector<ValidationError> list;
    // Starts collecting at depth 0, appending every reported error to list in the order the
    // checkers reach them.
    CollectMode out{0, &list};
    run_resource(resource, document, out);
    return list;
}

std::optional<ValidationError> draft2020_first_error(const Value& document) {
    // The whole dialect is the resource checked by all three plain entry points.
    return draft2020_resource_first_error(Resource::Dialect, document);
}

bool draft2020_is_valid(const Value& document) { return draft2020_resource_is_valid(Resource::Dialect, document); }

std::vector<ValidationError> draft2020_errors(const Value& document) {
    return draft2020_resource_errors(Resource::Dialect, document);
}

Draft2020ScopeStats draft2020_scope_stats() noexcept {
    // The stats read only the calling thread's state.
    const ScopeState& s = scope_state();
    Draft2020ScopeStats stats;
    // live_entries sums all three stacks. Since every counted push is matched by a guard's counted
    // pop, pushes minus pops equals live_entries plus live_visited.
    for (const auto& stack : s.stacks) stats.live_entries += stack.size();
    stats.live_visited = s.visited.size();
    stats.pushes = s.pushes;
    stats.pops = s.pops;
    stats.deepest = s.deepest;
    return stats;
}

}  // namespace deririrore::metaschema
