/*
 * Validates a schema document against the meta-schema of its draft. Drafts 4, 6 and 7 go to the
 * legacy checkers, 2019-09 goes to its own checker, and every other draft goes to the 2020-12
 * checker. When a member value of the root object holds a nested "$schema", the document is walked
 * for embedded resources: subschemas that declare a different draft and carry an id. Each such
 * resource is swapped for {} in a copy, and the copy is checked under the outer draft. Each
 * resource is then checked on its own, recursively, under its declared draft, and its errors are
 * relocated to its place in the outer document.
 */
#include <memory>
#include <utility>
#include <vector>

#include "deririrore/core/validator.hpp"
#include "deririrore/metaschema/draft2019.hpp"
#include "deririrore/metaschema/draft2020.hpp"
#include "deririrore/metaschema/legacy.hpp"
#include "deririrore/metaschema/metaschema.hpp"
#include "deririrore/metaschema/modes.hpp"
#include "deririrore/referencing/resource.hpp"

namespace deririrore::metaschema {

namespace {

using detail::Legacy;

// Only the three legacy drafts map to a Legacy value; nullopt sends the caller on to the 2019-09
// or 2020-12 checker.
std::optional<Legacy> legacy_of(Draft draft) noexcept {
    switch (draft) {
        case Draft::Draft4:
            return Legacy::D4;
        case Draft::Draft6:
            return Legacy::D6;
        case Draft::Draft7:
            return Legacy::D7;
        default:
            return std::nullopt;
    }
}

// An embedded resource found by collect_embedded. It holds the address of the subschema inside the
// checked document, which detach matches by identity, and the draft its "$schema" names.
struct Embedded {
    const Value* subschema;
    Draft draft;
};

// An embedded resource cut out by detach. It holds where the resource sat in the outer document,
// which later prefixes its errors, together with its draft and its subschema.
struct Detached {
    core::Location location;
    Draft draft;
    const Value* subschema;
};

// An unknown draft is walked with 2020-12 rules, the same draft whose checker check_meta_schema
// picks for it.
Draft walk_rules(Draft draft) noexcept { return draft == Draft::Unknown ? Draft::Draft202012 : draft; }

// False when the document is nested deeper than the checkers go.
bool collect_embedded(Draft walk, Draft root, const Value& schema, std::vector<Embedded>& records, unsigned depth) {
    // The caller starts at depth 0, so a document more than kMaxMetaCheckDepth subresource levels
    // deep fails the whole walk.
    if (depth > kMaxMetaCheckDepth) return false;
    bool ok = true;
    referencing::subresources_of(walk_rules(walk), schema, [&](const Value& sub) {
        // Once one branch has hit the depth bound, each later sibling returns at once and ok stays
        // false.
        if (!ok) return;
        // A subresource takes its draft from its own "$schema", else it inherits walk. If its
        // draft is unknown or equals root, it stays part of the root check and the walk goes on
        // inside it. If its draft differs and it has an id, it is recorded and not entered,
        // because its own recursive check later covers its contents. If its draft differs but it
        // has no id, the walk enters it under the new draft's rules.
        Draft d = walk;
        if (auto schema_text = referencing::string_member(sub, "$schema"))
            d = referencing::draft_from_url(*schema_text);
        if (d == Draft::Unknown || d == root) {
            ok = collect_embedded(d, root, sub, records, depth + 1);
            return;
        }
        // The id is looked up under the enclosing walk's rules first, then under the declared
        // draft's rules, so either draft's id keyword marks a resource.
        auto id = referencing::draft_id_of(walk, sub);
        if (!id) id = referencing::draft_id_of(d, sub);
        if (id) {
            records.push_back({&sub, d});
            return;
        }
        ok = collect_embedded(d, root, sub, records, depth + 1);
    });
    return ok;
}

// A copy of the value with every embedded resource replaced by {}; the resources come out in
// document order. The depth is already bounded by collect_embedded's walk over the same value.
Value detach(const Value& value, const std::vector<Embedded>& records, const core::Location& location,
             std::vector<Detached>& detached) {
    // Records hold addresses inside the original document, so a match happens only when detach
    // walks that same value, not a copy of it. Each node is compared with every record.
    for (const auto& r : records) {
        if (r.subschema == &value) {
            detached.push_back({location, r.draft, &value});
            // The outer checker sees an empty schema here and none of the resource's contents.
            return Value::object();
        }
    }
    if (value.is_array()) {
        Value::Array items;
        items.reserve(value.as_array().size());
        // Each index or key is appended to the location, so every Detached location is the
        // resource's path from the document root.
        std::uint64_t i = 0;
        for (const auto& item : value.as_array())
            items.push_back(detach(item, records, core::append_index_to_location(location, i++), detached));
        return Value::array(std::move(items));
    }
    if (value.is_object()) {
        Value::Object members;
        members.reserve(value.as_object().size());
        for (const auto& m : value.as_object())
            members.push_back({m.key, detach(m.value, records, core::location_join_key(location, m.key), detached)});
        return Value::object(std::move(members));
    }
    // Scalars are copied unchanged.
    return value;
}

// Embedded resources sit below the root, so the copy is at most one level shallower than the
// checked document: bounding the walk bounds the copy too.
std::optional<ValidationError> relocate(ValidationError error, const core::Location& prefix) {
    // The error is rebuilt from an owned copy. Its instance path gets the resource's location as
    // prefix, its evaluation path is emptied, and its instance goes into a new shared value; kind
    // and schema path carry over. For example, a resource at /properties/a that fails at /type
    // yields /properties/a joined with /type.
    ValidationError owned = core::error_into_owned(std::move(error));
    core::Location joined = core::join_locations(prefix, owned.instance_path().view());
    ValidationError moved(core::EvaluationPath{}, std::move(owned.kind()),
                          std::make_shared<const Value>(owned.instance()), std::move(joined), owned.schema_path());
    return moved;
}

}  // namespace

std::optional<ValidationError> check_meta_schema(Draft draft, const Value& document) {
    // Every draft other than 4, 6, 7 and 2019-09, Unknown included, falls through to the 2020-12
    // checker. The two functions below dispatch the same way.
    if (auto legacy = legacy_of(draft)) return detail::legacy_first_error(*legacy, document);
    if (draft == Draft::Draft201909) return detail::draft201909_first_error(document);
    return draft2020_first_error(document);
}

bool is_valid_meta_schema(Draft draft, const Value& document) {
    if (auto legacy = legacy_of(draft)) return detail::legacy_is_valid(*legacy, document);
    if (draft == Draft::Draft201909) return detail::draft201909_is_valid(document);
    return draft2020_is_valid(document);
}

std::vector<ValidationError> collect_meta_schema_errors(Draft draft, const Value& document) {
    if (auto legacy = legacy_of(draft)) return detail::legacy_errors(*legacy, document);
    if (draft == Draft::Draft201909) return detail::draft201909_errors(document);
    return draft2020_errors(document);
}

bool contains_nested_schema_keyword(const Value& value) {
    // An explicit stack keeps deep documents from growing the call stack. Children are pushed in
    // reverse, so they are popped in document order.
    std::vector<const Value*> stack{&value};
    while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            // Any object holding the key counts, whatever its value.
            if (v->contains("$schema")) return true;
            const auto& members = v->as_object();
            for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(&it->value);
        } else if (v->is_array()) {
            const auto& items = v->as_array();
            for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
        }
    }
    return false;
}

std::optional<ValidationError> validate_against_meta_schema(Draft draft, const Value& document) {
    // A boolean document and an empty object are accepted at once, for any draft, without running
    // a checker.
    if (document.is_bool()) return std::nullopt;
    if (document.is_object() && document.as_object().empty()) return std::nullopt;

    std::vector<Embedded> records;
    // Only member values are scanned, so the root's own "$schema" never triggers the walk. The
    // first member holding a nested one starts a single walk over the whole document, and then the
    // loop stops.
    if (document.is_object()) {
        for (const auto& m : document.as_object()) {
            if (!contains_nested_schema_keyword(m.value)) continue;
            if (!collect_embedded(draft, draft, document, records, 0)) {
                core::LazyLocation root;
                // A document too deep to walk yields the depth error at the root location.
                return core::error_into_owned(detail::depth_error(document, root));
            }
            break;
        }
    }
    // Without embedded resources, the document is checked in place and no copy is made.
    if (records.empty()) {
        auto error = check_meta_schema(draft, document);
        if (!error) return std::nullopt;
        return core::error_into_owned(std::move(*error));
    }

    std::vector<Detached> detached;
    Value copy = detach(document, records, core::Location(), detached);
    // The outer copy is checked first. Only if it passes are the detached resources checked, in
    // document order, each under its own draft, and the first error found is returned.
    if (auto error = check_meta_schema(draft, copy)) return core::error_into_owned(std::move(*error));
    for (const auto& d : detached) {
        // The recursive call repeats the whole procedure on the resource, so any resources
        // embedded inside it are split off in turn.
        if (auto error = validate_against_meta_schema(d.draft, *d.subschema))
            return relocate(std::move(*error), d.location);
    }
    return std::nullopt;
}

}  // namespace deririrore::metaschema
