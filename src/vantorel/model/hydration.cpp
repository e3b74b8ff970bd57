/*
 * Inlines the targets of "$ref" strings into a schema so that it no longer depends on the rest of
 * its API document or on other files. Hydration walks the schema with an explicit stack of
 * WalkItems. Each item carries a step into steps_, whose chain of parents spells the item's JSON
 * pointer in the finished schema. A reference is resolved to a document pointer, an anchor or a
 * relative file. take_target then copies the target once, through place: document targets are
 * copied at their own pointer into placements_, and file contents go into files_by_name_. The
 * copied source is walked in turn. After the walk, run merges the placements into the schema root,
 * rewrites references inside components that have their own identifier, and renames anchor
 * references. It then puts the files under the component root and points the recorded "$ref"
 * strings at them.
 */
#include "vantorel/model/hydration.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/referencing/resource.hpp"
#include "deririrore/referencing/walk.hpp"
#include "vantorel/model/dialect_draft.hpp"
#include "vantorel/model/reference_paths.hpp"

namespace vantorel::model {

namespace {

using deririrore::make_unexpected;
using deririrore::referencing::detect_draft;
using deririrore::referencing::Draft;
using deririrore::referencing::draft_id_of;
using deririrore::referencing::push_pointer_segment;

// Origin 0 is the hydration document; a placed file has origin 1 + its index in placed_.
constexpr std::size_t kHydrationDocument = 0;

// Members that hold values, not schemas: a `$ref` inside them is data.
bool is_data_member(std::string_view key) noexcept {
    return key == "example" || key == "examples" || key == "enum" || key == "const" || key == "default" ||
           key.starts_with("x-");
}

// Keywords whose object value maps names to schemas: a member named like a data keyword is a schema there.
bool is_schema_map_keyword(std::string_view key) noexcept {
    return key == "properties" || key == "patternProperties" || key == "definitions" || key == "$defs" ||
           key == "dependentSchemas" || key == "dependencies";
}

// One retrieved file. directory is the base for its relative references; name is its key in
// files_by_name_ and under the component root; placement is the pointer where it lands.
// anchor_index is built only when the first anchor reference into it is resolved.
struct PlacedDocument {
    std::string directory;
    std::string name;
    std::string placement;
    const Value* document = nullptr;
    std::optional<AnchorIndex> anchor_index;
};

// step indexes steps_. resource_root is the step of the nearest walked object in a placed file
// that has its own identifier. walk_anyway skips that identifier check, and take_target sets it
// for the root of a whole file.
struct WalkItem {
    std::size_t origin = kHydrationDocument;  // 0, or 1 + the index of a PlacedDocument
    std::optional<std::size_t> resource_root;
    const Value* value = nullptr;
    std::size_t step = 0;
    bool walk_anyway = false;
    // The object maps names to schemas (the value of `properties` and the like).
    bool names = false;
    std::string_view key;  // the member key this value was reached under; empty for items and roots
};

// pointer is a decoded JSON pointer into the origin document; empty means the whole document.
struct Target {
    std::size_t origin = kHydrationDocument;
    std::string pointer;
};

// "#" and a JSON pointer as a URI fragment: the characters a fragment may not hold (a space in a
// file name, say) are percent-encoded, so that the compiler reads the reference back as written.
std::string fragment_reference(std::string_view pointer) {
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "#";
    out.reserve(pointer.size() + 1);
    for (const char c : pointer) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || kAllowed.find(c) != std::string_view::npos;
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

ReferenceFailure unsupported(std::string_view reference) {
    return reference_failures::Unsupported{std::string(reference)};
}

// try_emplace keeps the first pointer found for each anchor name; every pointer is prefixed so
// that it is absolute in the document where the result is used.
AnchorIndex anchors_of(const Value& root, Draft draft, std::string_view prefix) {
    AnchorIndex index;
    for (const auto& anchor : deririrore::referencing::walk_subresources_with_paths(root, draft)) {
        index.try_emplace(std::string(anchor.name), std::string(prefix) + anchor.pointer);
    }
    return index;
}

// The value at a JSON pointer, for changing it.
Value* pointer_lookup_mut(Value& root, std::string_view pointer) {
    // Only valid because the caller passes a root it may change.
    return const_cast<Value*>(deririrore::referencing::pointer_lookup(root, pointer));
}

// Identities of the subschemas the object's keywords hold, sorted for lookup.
std::vector<const Value*> list_subschemas(const Value& value, Draft draft) {
    std::vector<const Value*> out;
    deririrore::referencing::for_each_keyword_subschema(
        deririrore::referencing::KeywordTable::Crawl, draft, value,
        [&](std::string_view, const Value& child, const deririrore::referencing::SubschemaPosition&) {
            out.push_back(&child);
        });
    std::sort(out.begin(), out.end());
    return out;
}

struct DraftedValue {
    Value* value;
    Draft draft;
};

// A keyword value may be a subschema itself, an array of them, or an object of them (a properties
// map, say). Only values the keyword table reports as subschemas are queued. A subschema with its
// own identifier is not queued, since its "#" references are relative to itself.
void push_child_subschemas(Value& member, const std::vector<const Value*>& subschemas, Draft parent_draft,
                           std::vector<DraftedValue>& work) {
    const auto is_subschema = [&](const Value& v) {
        return std::binary_search(subschemas.begin(), subschemas.end(), &v);
    };
    const auto push = [&](Value& v) {
        const Draft draft = detect_draft(parent_draft, v);
        if (draft_id_of(draft, v)) return;
        work.push_back({&v, draft});
    };
    if (is_subschema(member)) {
        push(member);
    } else if (member.is_array()) {
        for (auto& item : member.mutable_array())
            if (is_subschema(item)) push(item);
    } else if (member.is_object()) {
        // Member values are changed only through their own "$ref" strings, never restructured.
        for (const auto& inner : member.as_object()) {
            // as_object only hands out const members; the caller owns a mutable tree.
            if (is_subschema(inner.value)) push(const_cast<Value&>(inner.value));
        }
    }
}

// One hydration run over one schema. The object is meant for a single run() call, since run()
// moves schema_ out.
class Hydration {
public:
    Hydration(Value& schema, HydrationState& hydration, const HydrationOptions* options)
        : schema_(schema), hydration_(hydration), options_(options) {}

    // The order is needed: placements must be in the schema before embedded resources are
    // rewritten. Shared components must be unshared before rename_references changes strings in
    // place. Files are placed last, so their rewrites_ overwrite "$ref" holders at their final
    // pointers.
    Result<Value, ReferenceFailure> run() {
        steps_.reserve(32);
        stack_.reserve(32);
        steps_.push_back(path_steps::Root{});
        stack_.push_back(WalkItem{kHydrationDocument, std::nullopt, &schema_, 0, false, false, {}});
        while (!stack_.empty()) {
            WalkItem item = stack_.back();
            stack_.pop_back();
            if (auto failure = visit(item)) return make_unexpected(std::move(*failure));
        }
        // seen_ is non-empty exactly when at least one target was placed; a null schema becomes an
        // object to receive them, and any other non-object root receives none.
        if (!seen_.empty()) {
            if (!placements_.is_object()) throw deririrore::InternalError("Should be an object");
            if (schema_.is_null()) schema_ = Value::object();
            if (schema_.is_object()) {
                for (auto& member : placements_.as_object())
                    schema_.insert_or_assign(member.key, std::move(const_cast<Value&>(member.value)));
            }
            rewrite_embedded_resources();
        }
        if (!renames_.empty()) {
            // Renaming changes references inside placed components: each gets a copy of its own.
            unshare_placed_components();
            rename_references();
        }
        if (!placed_.empty()) place_referenced_files();
        return std::move(schema_);
    }

private:
    const Value& origin_root(std::size_t origin) const {
        return origin == kHydrationDocument ? *hydration_.document : *placed_[origin - 1].document;
    }

    // Arrays only queue their object and array items; scalars end here.
    std::optional<ReferenceFailure> visit(const WalkItem& item) {
        const Value& value = *item.value;
        if (value.is_array()) {
            const auto& items = value.as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!items[i].is_array() && !items[i].is_object()) continue;
                steps_.push_back(path_steps::Item{item.step, i});
                stack_.push_back(
                    WalkItem{item.origin, item.resource_root, &items[i], steps_.size() - 1, false, false, {}});
            }
            return std::nullopt;
        }
        if (!value.is_object()) return std::nullopt;
        WalkItem current = item;
        // In the hydration document, a nested schema with its own identifier is skipped whole:
        // neither its "$ref" nor its members are followed. In a placed file it stays walked and
        // becomes the resource_root of everything below it.
        if (!item.names && &value != &schema_ && !item.walk_anyway) {
            const Draft draft = detect_draft(hydration_.draft, value);
            if (draft_id_of(draft, value)) {
                if (item.origin == kHydrationDocument) return std::nullopt;
                current.resource_root = item.step;
            }
        }
        if (!item.names) {
            // A non-string "$ref" is left alone; sibling members are walked either way.
            if (const Value* ref = value.find("$ref"); ref != nullptr && ref->is_string()) {
                if (auto failure = handle_reference(current, ref->as_string())) return failure;
            }
        }
        push_members(current);
        return std::nullopt;
    }

    void push_members(const WalkItem& item) {
        // key holds the member name this object was reached under, so "schemas" directly inside
        // "components" is treated as a map of names.
        const bool components = item.key == "components";
        for (const auto& member : item.value->as_object()) {
            if (!member.value.is_array() && !member.value.is_object()) continue;
            if (!item.names && is_data_member(member.key)) continue;
            // Members of a name map are schemas again, which is why names never passes from a map
            // to its members.
            const bool names = !item.names && member.value.is_object() &&
                               (is_schema_map_keyword(member.key) || (components && member.key == "schemas"));
            steps_.push_back(path_steps::Member{item.step, member.key});
            stack_.push_back(
                WalkItem{item.origin, item.resource_root, &member.value, steps_.size() - 1, false, names, member.key});
        }
    }

    std::optional<ReferenceFailure> handle_reference(const WalkItem& item, const std::string& reference) {
        if (item.origin != kHydrationDocument) return handle_file_reference_in_placed(item, reference);
        // Hydration-document references: "#/..." is a percent-decoded pointer and "#name" is an
        // anchor. A bare "#", any scheme, or a missing options_ is unsupported. Everything else is
        // a file path relative to options_->base.
        if (reference.starts_with("#/")) {
            auto decoded = percent_decode_utf8(std::string_view(reference).substr(1));
            if (!decoded) return reference_failures::PercentEncoding{reference, decoded.error()};
            return take_target(Target{kHydrationDocument, std::move(*decoded)}, reference);
        }
        if (reference.size() > 1 && reference[0] == '#') {
            if (!hydration_.anchor_index) build_document_anchor_index(hydration_);
            auto found = hydration_.anchor_index->find(reference.substr(1));
            // An anchor absent from the index is not an error: the reference stays as written.
            if (found == hydration_.anchor_index->end()) return std::nullopt;
            // The "#name" string itself is later replaced by rename_references with a pointer
            // fragment.
            renames_.try_emplace(reference, fragment_reference(found->second));
            return take_target(Target{kHydrationDocument, found->second}, reference);
        }
        if (reference == "#") return unsupported(reference);
        if (options_ == nullptr || has_uri_scheme(reference)) return unsupported(reference);
        return handle_file_reference(item, reference, options_->base);
    }

    std::optional<ReferenceFailure> handle_file_reference_in_placed(const WalkItem& item,
                                                                    const std::string& reference) {
        const std::size_t index = item.origin - 1;
        // Inside a placed file, a relative path resolves against that file's own directory, not
        // against the hydration base.
        if (!reference.starts_with("#")) {
            if (has_uri_scheme(reference)) return unsupported(reference);
            return handle_file_reference(item, reference, placed_[index].directory);
        }
        auto pointer = resolve_reference_fragment(index, reference, std::string_view(reference).substr(1));
        if (!pointer) return std::move(pointer).error();
        std::string target = std::move(*pointer);
        // "#" and "#/..." under a resource root are relative to that root. With placement P, a
        // root step at P + "/$defs/x" and reference "#/properties/p", the target is
        // "/$defs/x/properties/p". Anchors are not prefixed, because their index spans the whole
        // file.
        if (item.resource_root && (reference.size() == 1 || reference[1] == '/')) {
            std::string root = pointer_from_steps(steps_, *item.resource_root);
            const std::string& placement = placed_[index].placement;
            if (root.starts_with(placement)) root.erase(0, placement.size());
            target = root + target;
        }
        // Records that the "$ref" at this walk position must finally read "#" + placement +
        // target.
        rewrites_.emplace_back(pointer_from_steps(steps_, item.step),
                               fragment_reference(placed_[index].placement + target));
        return take_target(Target{item.origin, std::move(target)}, reference);
    }

    std::optional<ReferenceFailure> handle_file_reference(const WalkItem& item, const std::string& reference,
                                                          std::string_view base) {
        const std::size_t hash = reference.find('#');
        const std::string_view path_part = std::string_view(reference).substr(0, hash);
        const std::string_view fragment =
            hash == std::string::npos ? std::string_view() : std::string_view(reference).substr(hash + 1);
        auto decoded = percent_decode_utf8(path_part);
        if (!decoded) return reference_failures::PercentEncoding{reference, decoded.error()};
        // Normalizing the joined path makes every spelling of the same file share one placed_
        // entry through paths_.
        std::string file = normalize_reference_path(join_reference_path(base, *decoded));
        std::size_t index = 0;
        if (auto known = paths_.find(file); known != paths_.end()) {
            index = known->second;
        } else {
            // options_ is non-null here: the hydration-document path checks it, and placed files
            // exist only after this method has run.
            auto document = options_->retriever->retrieve(file, reference);
            if (!document) {
                // A retriever failure that already names a reference problem is passed on as it
                // is; any other failure becomes Unresolvable.
                if (const auto* failure = document.error().get_if<problems::Reference>()) return failure->failure;
                return reference_failures::Unresolvable{reference};
            }
            PlacedDocument placed;
            placed.directory = parent_directory(file);
            placed.name = placement_name(file);
            placed.placement = placement_pointer(placed.name);
            placed.document = *document;
            placed_.push_back(std::move(placed));
            index = placed_.size() - 1;
            paths_.emplace(std::move(file), index);
        }
        auto pointer = resolve_reference_fragment(index, reference, fragment);
        if (!pointer) return std::move(pointer).error();
        rewrites_.emplace_back(pointer_from_steps(steps_, item.step),
                               fragment_reference(placed_[index].placement + *pointer));
        return take_target(Target{index + 1, std::move(*pointer)}, reference);
    }

    // The file's name relative to the base directory: ".." for each base component it does not share.
    std::string placement_name(std::string_view file) const {
        const std::string base = normalize_reference_path(options_->base_directory);
        if (!file.empty() && file.front() == '/' && (base.empty() || base.front() != '/')) return std::string(file);
        const auto components = [](std::string_view path) {
            std::vector<std::string_view> out;
            if (path.starts_with("/")) {
                out.push_back("/");
                path.remove_prefix(1);
            }
            while (!path.empty()) {
                const std::size_t slash = path.find('/');
                std::string_view part = path.substr(0, slash);
                if (!part.empty()) out.push_back(part);
                if (slash == std::string_view::npos) break;
                path.remove_prefix(slash + 1);
            }
            return out;
        };
        // Example: base "/specs/api" and file "/specs/common/pet.yaml" share "/" and "specs" (k =
        // 2), giving "../common/pet.yaml".
        const auto f = components(file);
        const auto b = components(base);
        std::size_t k = 0;
        while (k < f.size() && k < b.size() && f[k] == b[k]) ++k;
        std::string name;
        const auto add = [&](std::string_view part) {
            if (!name.empty()) name.push_back('/');
            name.append(part);
        };
        for (std::size_t i = k; i < b.size(); ++i) add("..");
        for (std::size_t i = k; i < f.size(); ++i) add(f[i]);
        return name;
    }

    // The name is changed in place: when the hydration document already holds a member of that
    // name under the component root, it becomes "./" + name, so the file cannot overwrite it. The
    // prefixed name is not checked again.
    std::string placement_pointer(std::string& name) const {
        std::string pointer;
        for (const auto& segment : options_->component_root) {
            pointer.push_back('/');
            push_pointer_segment(pointer, segment);
        }
        if (const Value* container = deririrore::referencing::pointer_lookup(*hydration_.document, pointer);
            container != nullptr && container->is_object() && container->contains(name)) {
            name = "./" + name;
        }
        pointer.push_back('/');
        push_pointer_segment(pointer, name);
        return pointer;
    }

    // Empty means the whole file. "/..." is decoded but not checked here; place reports a missing
    // target. Any other text is looked up as an anchor of the whole file, indexed relative to its
    // root.
    Result<std::string, ReferenceFailure> resolve_reference_fragment(std::size_t index, std::string_view reference,
                                                                     std::string_view fragment) {
        PlacedDocument& placed = placed_[index];
        if (fragment.empty()) return std::string();
        if (fragment.front() == '/') {
            auto decoded = percent_decode_utf8(fragment);
            if (!decoded) {
                return make_unexpected(
                    ReferenceFailure(reference_failures::PercentEncoding{std::string(reference), decoded.error()}));
            }
            return std::move(*decoded);
        }
        if (!placed.anchor_index) {
            placed.anchor_index = anchors_of(*placed.document, detect_draft(hydration_.draft, *placed.document), "");
        }
        auto found = placed.anchor_index->find(std::string(fragment));
        if (found == placed.anchor_index->end()) {
            return make_unexpected(
                ReferenceFailure(reference_failures::Unresolvable{placed.name + "#" + std::string(fragment)}));
        }
        return found->second;
    }

    std::string describe_unresolvable_target(const Target& target, std::string_view reference) const {
        if (target.origin == kHydrationDocument) return std::string(reference);
        const std::size_t hash = reference.find('#');
        const std::string_view fragment =
            hash == std::string_view::npos ? std::string_view() : reference.substr(hash + 1);
        return placed_[target.origin - 1].name + "#" + std::string(fragment);
    }

    // Each (origin, pointer) is placed and walked at most once, which also ends reference cycles.
    // The pair is recorded before placing; a failed placement fails the whole run.
    std::optional<ReferenceFailure> take_target(Target target, std::string_view reference) {
        auto key = std::make_pair(target.origin, target.pointer);
        if (seen_.contains(key)) return std::nullopt;
        seen_.insert(std::move(key));
        auto source = place(target, reference);
        if (!source) return std::move(source).error();
        std::string prefix = target.origin == kHydrationDocument
                                 ? target.pointer
                                 : placed_[target.origin - 1].placement + target.pointer;
        // The new root step carries the target's pointer in the final layout, so every pointer
        // built below it names the copy, not the source.
        steps_.push_back(path_steps::Root{std::move(prefix)});
        const bool whole_file = target.origin != kHydrationDocument && target.pointer.empty();
        stack_.push_back(WalkItem{target.origin, std::nullopt, *source, steps_.size() - 1, whole_file, false, {}});
        return std::nullopt;
    }

    // Copies the target into the placements at its pointer; the source value it found.
    Result<const Value*, ReferenceFailure> place(const Target& target, std::string_view reference) {
        const auto unresolvable = [&] {
            return make_unexpected(
                ReferenceFailure(reference_failures::Unresolvable{describe_unresolvable_target(target, reference)}));
        };
        const Value* source = &origin_root(target.origin);
        Value* destination = nullptr;
        if (target.origin == kHydrationDocument) {
            // A document whose root is not an object cannot lend its members to the schema's root.
            if (!source->is_object()) return make_unexpected(unsupported(reference));
            destination = &placements_;
        } else {
            destination = &files_by_name_[placed_[target.origin - 1].name];
        }
        std::string_view pointer = target.pointer;
        const bool whole =
            target.origin == kHydrationDocument && hydration_.shares != nullptr && is_whole_component(target.pointer);
        // Set once the destination lies inside a component already placed whole: the target is
        // there already, as the document holds it.
        bool placed_already = false;
        const std::size_t first = pointer.find('/');
        pointer = first == std::string_view::npos ? std::string_view() : pointer.substr(first + 1);
        const bool has_tokens = first != std::string_view::npos;
        std::string scratch;
        while (has_tokens) {
            const std::size_t slash = pointer.find('/');
            const std::string_view raw = pointer.substr(0, slash);
            const std::string_view token = deririrore::referencing::unescape_pointer_segment(raw, scratch);
            // Once the walk reaches a shared value, nothing more is written: the remaining tokens
            // only locate the source, so the share itself is never modified.
            if (!placed_already && destination->is_shared()) placed_already = true;
            if (placed_already) {
                if (source->is_array()) {
                    auto index = deririrore::referencing::parse_strict_index(token);
                    if (!index || *index >= source->as_array().size()) return unresolvable();
                    source = &source->as_array()[*index];
                } else {
                    source = source->is_object() ? source->find(token) : nullptr;
                    if (source == nullptr) return unresolvable();
                }
            } else if (source->is_array()) {
                auto index = deririrore::referencing::parse_strict_index(token);
                if (!index || *index >= source->as_array().size()) return unresolvable();
                if (!destination->is_array()) *destination = Value::array();
                auto& items = destination->mutable_array();
                while (items.size() < *index + 1) items.push_back(Value::object());
                source = &source->as_array()[*index];
                destination = &items[*index];
            } else if (source->is_object()) {
                const Value* member = source->find(token);
                if (member == nullptr) return unresolvable();
                if (!destination->is_object()) *destination = Value::object();
                Value* slot = destination->find_mut(token);
                if (slot == nullptr) {
                    // A null placeholder that the next token or the final copy fills in.
                    destination->insert_or_assign(std::string(token), Value::null());
                    slot = destination->find_mut(token);
                }
                source = member;
                destination = slot;
            } else {
                return unresolvable();
            }
            if (slash == std::string_view::npos) break;
            pointer.remove_prefix(slash + 1);
        }
        if (placed_already) return source;
        // Whole components of the hydration document are placed as a share from hydration_.shares,
        // not copied member by member, when a share store exists. A schema component with its own
        // identifier is excluded, since rewrite_embedded_resources changes it. placed_shares_
        // records each share for unshare_placed_components.
        if (whole && (source->is_object() || source->is_array()) && !holds_own_resource(target.pointer, *source)) {
            // Whatever deeper targets placed here already are parts of this same value.
            auto kept = hydration_.shares->get(hydration_.document, target.pointer, *source);
            *destination = Value::shared(kept);
            placed_shares_.emplace_back(target.pointer, std::move(kept));
        } else if (source->is_object()) {
            if (!destination->is_object()) *destination = Value::object();
            for (const auto& member : source->as_object()) destination->insert_or_assign(member.key, member.value);
        } else {
            *destination = *source;
        }
        return source;
    }

    // "/definitions/NAME" or "/components/SECTION/NAME".
    static bool is_whole_component(std::string_view pointer) noexcept {
        // Counts separators, not tokens: "/definitions/Pet" has 2 and "/components/schemas/Pet"
        // has 3; an escaped "~1" does not count.
        const auto tokens = std::count(pointer.begin(), pointer.end(), '/');
        return (tokens == 2 && pointer.starts_with("/definitions/")) ||
               (tokens == 3 && pointer.starts_with("/components/"));
    }

    // A member of "/components/schemas" with an identifier of its own has its internal references
    // rewritten once placed, so it is placed as a copy of its own.
    bool holds_own_resource(std::string_view pointer, const Value& source) const {
        if (!pointer.starts_with("/components/schemas/") || !source.is_object()) return false;
        return draft_id_of(detect_draft(hydration_.draft, source), source).has_value();
    }

    void unshare_placed_components() {
        for (const auto& [pointer, kept] : placed_shares_) {
            Value* slot = pointer_lookup_mut(schema_, pointer);
            // A slot that is missing, or no longer shared, is left as it is.
            if (slot != nullptr && slot->is_shared()) *slot = Value(*kept);
        }
        placed_shares_.clear();
    }

    // Members of "/components/schemas" with their own identifier: their internal references
    // become pointers of the hydration document.
    void rewrite_embedded_resources() {
        Value* schemas = pointer_lookup_mut(schema_, "/components/schemas");
        if (schemas == nullptr || !schemas->is_object()) return;
        for (const auto& member : schemas->as_object()) {
            Value& resource = const_cast<Value&>(member.value);
            const Draft draft = detect_draft(hydration_.draft, resource);
            if (!draft_id_of(draft, resource)) continue;
            std::string prefix = "/components/schemas/";
            push_pointer_segment(prefix, member.key);
            const AnchorIndex anchors = anchors_of(resource, draft, prefix);
            std::vector<DraftedValue> work{{&resource, draft}};
            while (!work.empty()) {
                DraftedValue current = work.back();
                work.pop_back();
                if (!current.value->is_object()) continue;
                const auto subschemas = list_subschemas(*current.value, current.draft);
                for (const auto& inner : current.value->as_object()) {
                    Value& value = const_cast<Value&>(inner.value);
                    if (inner.key == "$ref") {
                        if (value.is_string() && value.as_string().starts_with("#")) {
                            value = Value::string(rewritten_embedded_reference(value.as_string(), prefix, anchors));
                        }
                    } else {
                        push_child_subschemas(value, subschemas, current.draft, work);
                    }
                }
            }
        }
    }

    std::string rewritten_embedded_reference(const std::string& reference, const std::string& prefix,
                                             const AnchorIndex& anchors) const {
        // "#" names the component itself; "#/x" becomes prefix + "/x" only when that pointer
        // exists in the hydration document; "#name" uses the component's anchors. Example: prefix
        // "/components/schemas/Pet" and "#/properties/id" give
        // "#/components/schemas/Pet/properties/id". Anything undecodable or unknown stays
        // unchanged.
        if (reference == "#") return fragment_reference(prefix);
        if (reference.starts_with("#/")) {
            auto decoded = percent_decode_utf8(std::string_view(reference).substr(1));
            if (!decoded) return reference;
            std::string combined = prefix + *decoded;
            if (deririrore::referencing::pointer_lookup(*hydration_.document, combined) == nullptr) return reference;
            return fragment_reference(combined);
        }
        auto found = anchors.find(reference.substr(1));
        return found == anchors.end() ? reference : fragment_reference(found->second);
    }

    void rename_reference(Value& value) const {
        if (!value.is_string()) return;
        auto found = renames_.find(value.as_string());
        if (found != renames_.end()) value = Value::string(found->second);
    }

    // Only "components/schemas" members without an identifier are walked under "components"; the
    // others had their references rewritten already. A root "$ref" is renamed directly, and the
    // other root members are entered through the root's subschema list.
    void rename_references() {
        if (!schema_.is_object()) return;
        const Draft root_draft = detect_draft(hydration_.draft, schema_);
        std::vector<DraftedValue> work;
        const auto root_subschemas = list_subschemas(schema_, root_draft);
        for (const auto& member : schema_.as_object()) {
            Value& value = const_cast<Value&>(member.value);
            if (member.key == "components") {
                Value* schemas = value.is_object() ? value.find_mut("schemas") : nullptr;
                if (schemas == nullptr || !schemas->is_object()) continue;
                for (const auto& component : schemas->as_object()) {
                    Value& target = const_cast<Value&>(component.value);
                    const Draft draft = detect_draft(root_draft, target);
                    if (!draft_id_of(draft, target)) work.push_back({&target, draft});
                }
            } else if (member.key == "$ref") {
                rename_reference(value);
            } else {
                push_child_subschemas(value, root_subschemas, root_draft, work);
            }
        }
        while (!work.empty()) {
            DraftedValue current = work.back();
            work.pop_back();
            if (!current.value->is_object()) continue;
            const auto subschemas = list_subschemas(*current.value, current.draft);
            for (const auto& inner : current.value->as_object()) {
                Value& value = const_cast<Value&>(inner.value);
                if (inner.key == "$ref") {
                    rename_reference(value);
                } else {
                    push_child_subschemas(value, subschemas, current.draft, work);
                }
            }
        }
    }

    // Creates the component_root path in the schema as needed; a non-object along the way leaves
    // the files unplaced. A placed file loses its root "$id", and also its root "id" when that is
    // a string.
    void place_referenced_files() {
        Value* container = &schema_;
        for (const auto& segment : options_->component_root) {
            if (!container->is_object()) {
                container = nullptr;
                break;
            }
            Value* next = container->find_mut(segment);
            if (next == nullptr) {
                container->insert_or_assign(segment, Value::object());
                next = container->find_mut(segment);
            }
            container = next;
        }
        if (container != nullptr && container->is_object()) {
            for (auto& [name, value] : files_by_name_) {
                if (value.is_object()) {
                    value.erase("$id");
                    if (const Value* id = value.find("id"); id != nullptr && id->is_string()) value.erase("id");
                }
                container->insert_or_assign(name, std::move(value));
            }
        }
        // Each recorded location is the pointer of a "$ref" holder in the final schema; a location
        // that is missing or not an object is skipped.
        for (const auto& [location, text] : rewrites_) {
            Value* holder = pointer_lookup_mut(schema_, location);
            if (holder != nullptr && holder->is_object()) holder->insert_or_assign("$ref", Value::string(text));
        }
    }

    Value& schema_;
    HydrationState& hydration_;
    const HydrationOptions* options_;
    // A tree of path steps, each naming its parent by index; pointer_from_steps turns a step into
    // its JSON pointer.
    std::vector<PathStep> steps_;
    std::vector<WalkItem> stack_;
    std::set<std::pair<std::size_t, std::string>> seen_;
    // Hydration-document targets laid out at their own pointers, merged into the schema root by
    // run().
    Value placements_ = Value::object();
    // Anchor references ("#name") mapped to the pointer fragments that replace them.
    std::map<std::string, std::string, std::less<>> renames_;
    std::vector<PlacedDocument> placed_;
    // Normalized file path to its index in placed_.
    std::map<std::string, std::size_t, std::less<>> paths_;
    std::map<std::string, Value, std::less<>> files_by_name_;
    // Pairs of (holder pointer, new "$ref" text) applied by place_referenced_files.
    std::vector<std::pair<std::string, std::string>> rewrites_;
    // Components placed as shares, by pointer.
    std::vector<std::pair<std::string, std::shared_ptr<const Value>>> placed_shares_;
};

}  // namespace

// Indexes anchors only in "components/schemas" members that are objects without an identifier of
// their own; when two components use the same anchor name, the first one wins. The index is stored
// even when empty, so handle_reference builds it once.
void build_document_anchor_index(HydrationState& hydration) {
    AnchorIndex index;
    const Value* schemas = hydration.document == nullptr
                               ? nullptr
                               : deririrore::referencing::pointer_lookup(*hydration.document, "/components/schemas");
    if (schemas != nullptr && schemas->is_object()) {
        for (const auto& member : schemas->as_object()) {
            if (!member.value.is_object()) continue;
            const Draft draft = detect_draft(hydration.draft, member.value);
            if (draft_id_of(draft, member.value)) continue;
            std::string prefix = "/components/schemas/";
            push_pointer_segment(prefix, member.key);
            for (auto& [name, pointer] : anchors_of(member.value, draft, prefix)) index.try_emplace(name, pointer);
        }
    }
    hydration.anchor_index = std::move(index);
}

Result<Value, ReferenceFailure> hydrate_openapi_document(Value schema, HydrationState& hydration,
                                                         const HydrationOptions* options) {
    // A missing document becomes an empty object, so origin_root and pointer lookups always have a
    // root.
    static const Value kEmptyDocument = Value::object();
    if (hydration.document == nullptr) hydration.document = &kEmptyDocument;
    return Hydration(schema, hydration, options).run();
}

Result<Value, SpecProblem> hydrate_schema(ReferenceContext& context, Value schema, const LoadedDocument* base) {
    // A loaded base file gets its own state: its document, a fresh anchor index, and the context's
    // draft and shares.
    std::optional<HydrationState> file_record;
    HydrationState* record = &context.hydration;
    if (base != nullptr) {
        file_record.emplace(
            HydrationState{&base->document, std::nullopt, context.hydration.draft, context.hydration.shares});
        record = &*file_record;
    }
    std::optional<ReferencedFileRetriever> retriever;
    std::optional<HydrationOptions> options;
    // File references are possible only with a base directory. Without one, options stays empty,
    // and every reference that is not a fragment is reported as unsupported.
    if (context.base_directory) {
        retriever.emplace(context);
        options.emplace();
        options->retriever = &*retriever;
        options->base_directory = *context.base_directory;
        // Relative references resolve against the base file's directory when there is one,
        // otherwise against the context's base directory.
        options->base = base != nullptr ? base->directory : *context.base_directory;
        if (context.version == SpecVersion::Swagger20) {
            options->component_root = {"definitions"};
        } else {
            options->component_root = {"components", "schemas"};
        }
    }
    auto hydrated = hydrate_openapi_document(std::move(schema), *record, options ? &*options : nullptr);
    if (!hydrated) return make_unexpected(SpecProblem::reference(std::move(hydrated).error()));
    return std::move(*hydrated);
}

// Hydrates relative to the document of the current scope.
Result<Value, SpecProblem> hydrate_schema_in_scope(ReferenceContext& context, Value schema) {
    const SharedDocument scope = context.current_scope;
    return hydrate_schema(context, std::move(schema), scope.get());
}

// Only the 2020-12 default can be narrowed: the schema's "$schema" wins, then the document's
// "jsonSchemaDialect". A dialect that openapi_dialect_draft does not know is ignored.
Draft openapi_document_draft(const HydrationState& hydration, const Value& schema) {
    if (hydration.draft != Draft::Draft202012) return hydration.draft;
    const auto known = [](const Value& holder, std::string_view key) -> std::optional<Draft> {
        auto text = deririrore::referencing::string_member(holder, key);
        if (!text) return std::nullopt;
        const Draft draft = openapi_dialect_draft(*text);
        if (draft == Draft::Unknown) return std::nullopt;
        return draft;
    };
    if (auto draft = known(schema, "$schema")) return *draft;
    if (hydration.document != nullptr) {
        if (auto draft = known(*hydration.document, "jsonSchemaDialect")) return *draft;
    }
    return Draft::Draft202012;
}

}  // namespace vantorel::model
