/*
 * Walks a schema once, depth first, and stores an XmlHint for each place from its `type` and `xml`
 * keywords. Walk::visit records a node's own hint, then visits its properties, items and
 * allOf/anyOf/oneOf branches. After each child is walked, it reads that child's hint back to fill
 * the parent's name maps, items flags or merged types, so a child must be visited before those
 * reads. Local references are followed in place, at the referring location. One shared budget and
 * a depth limit bound the walk, and reaching either discards every hint.
 */
#include "xml/hints.hpp"

#include <set>
#include <vector>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/types.hpp"

namespace xml {

namespace {

constexpr std::uint8_t kArray = 32;
// Nested visits (properties, items, branches and references) beyond this count as exhausting
// the budget: the walk recurses, and the stack must stay bounded.
constexpr std::size_t kMaxVisitDepth = 512;

// A string or an array of strings becomes the OR of their type bits. Non-strings and names
// json_type_from_name does not know add nothing, and a missing keyword gives 0.
std::uint8_t types_of(const Value* type) {
    if (type == nullptr) return 0;
    std::uint8_t bits = 0;
    const auto add = [&](const Value& v) {
        if (!v.is_string()) return;
        if (auto t = deririrore::value::json_type_from_name(v.as_string())) bits |= static_cast<std::uint8_t>(*t);
    };
    if (type->is_string())
        add(*type);
    else if (type->is_array())
        for (const Value& item : type->as_array()) add(item);
    return bits;
}

struct Walk {
    const Value& root;
    XmlHints hints;
    // Pointers of the references being expanded on the current path: one met again is a cycle and
    // is skipped. Each is erased on return, so the same reference is expanded again wherever else
    // it is used.
    std::set<std::string, std::less<>> followed;
    std::size_t budget = kXmlHintVisitBudget;
    bool exhausted = false;

    const XmlHint* find(std::string_view location) const {
        auto it = hints.find(location);
        return it == hints.end() ? nullptr : &it->second;
    }

    void visit(const Value& node, const std::string& location, std::size_t depth) {
        if (!node.is_object() || exhausted) return;
        // Either limit ends the whole walk, not just this branch: exhausted makes every caller
        // return, and xml_hints_from_schema then yields no hints.
        if (budget == 0 || depth > kMaxVisitDepth) {
            exhausted = true;
            return;
        }
        --budget;

        // A node with a string $ref is only that reference, and its other keywords are not read.
        // Only '#'-local references are followed, and their target's hints land at this same
        // location.
        if (const Value* ref = node.find("$ref"); ref != nullptr && ref->is_string()) {
            const std::string& text = ref->as_string();
            if (text.empty() || text[0] != '#') return;
            const std::string pointer = text.substr(1);
            if (followed.count(pointer) != 0) return;
            followed.insert(pointer);
            if (const Value* target = deririrore::referencing::pointer_lookup(root, pointer); target != nullptr)
                visit(*target, location, depth + 1);
            followed.erase(pointer);
            return;
        }

        const std::uint8_t types = types_of(node.find("type"));
        std::optional<std::string> name;
        bool attribute = false, wrapped = false;
        if (const Value* x = node.find("xml"); x != nullptr && x->is_object()) {
            if (const Value* n = x->find("name"); n != nullptr && n->is_string()) name = n->as_string();
            if (const Value* a = x->find("attribute"); a != nullptr && a->is_bool()) attribute = a->as_bool();
            if (const Value* w = x->find("wrapped"); w != nullptr && w->is_bool()) wrapped = w->as_bool();
        }
        if (name || attribute || wrapped || types != 0) {
            XmlHint hint;
            hint.name = std::move(name);
            hint.attribute = attribute;
            hint.wrapped = wrapped;
            hint.types = types;
            hints.insert_or_assign(location, std::move(hint));
        }

        if (const Value* properties = node.find("properties"); properties != nullptr && properties->is_object()) {
            std::map<std::string, std::string, std::less<>> elements, attributes;
            bool unwrapped_items = false;
            for (const auto& member : properties->as_object()) {
                const std::string at = child_location(location, member.key);
                visit(member.value, at, depth + 1);
                if (exhausted) return;
                const XmlHint* hint = find(at);
                if (hint == nullptr) continue;
                if ((hint->types & kArray) && !hint->wrapped && !hint->attribute && hint->items_hinted)
                    unwrapped_items = true;
                // An unwrapped element array appears in XML as repeated item elements, so its XML
                // name is the items' name, not the property's. For example, property tags whose
                // items have xml.name "tag" maps elements["tag"] = "tags"; without an items hint
                // nothing is mapped.
                const std::optional<std::string>* xml_name = &hint->name;
                if (!hint->attribute && (hint->types & kArray) && !hint->wrapped) {
                    const XmlHint* items = find(child_location(at, "[]"));
                    static const std::optional<std::string> none;
                    xml_name = items != nullptr ? &items->name : &none;
                }
                // A name equal to the key needs no mapping. When two properties claim one XML
                // name, the later one wins.
                if (!*xml_name || **xml_name == member.key) continue;
                (hint->attribute ? attributes : elements).insert_or_assign(**xml_name, member.key);
            }
            // hints[] creates a default hint here when the node recorded none of its own.
            if (!elements.empty() || !attributes.empty() || unwrapped_items) {
                XmlHint& hint = hints[location];
                hint.element_names = std::move(elements);
                hint.attribute_names = std::move(attributes);
                hint.unwrapped_items = unwrapped_items;
            }
        }

        if (const Value* items = node.find("items"); items != nullptr) {
            // A larger map means the items walk added some hint. The flag is set only when this
            // place already holds a hint.
            const std::size_t before = hints.size();
            visit(*items, child_location(location, "[]"), depth + 1);
            if (exhausted) return;
            if (hints.size() != before)
                if (auto own = hints.find(location); own != hints.end()) own->second.items_hinted = true;
        }

        for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
            const Value* branches = node.find(keyword);
            if (branches == nullptr || !branches->is_array()) continue;
            std::vector<std::string> at;
            for (std::size_t i = 0; i < branches->as_array().size(); ++i) {
                at.push_back(child_location(location, std::string(keyword) + "/" + std::to_string(i)));
                visit(branches->as_array()[i], at.back(), depth + 1);
                if (exhausted) return;
            }
            const XmlHint* own = find(location);
            // Branch types are merged only when this place has no types of its own; for example,
            // anyOf [{type: string}, {type: integer}] gives the union of both bits. Once one
            // keyword has set them, later keywords in allOf, anyOf, oneOf order are skipped.
            if ((own != nullptr && own->types != 0) || at.empty()) continue;
            std::uint8_t merged = 0;
            for (const std::string& branch : at)
                if (const XmlHint* h = find(branch)) merged |= h->types;
            if (merged != 0) hints[location].types = merged;
        }
    }
};

}  // namespace

XmlHints xml_hints_from_schema(const Value& schema) {
    Walk walk{schema, {}, {}};
    walk.visit(schema, std::string(), 0);
    // All or nothing: a cut walk would leave only part of the hints, so none are returned.
    if (walk.exhausted) return {};
    return std::move(walk.hints);
}

std::string child_location(std::string_view location, std::string_view step) {
    // The root's children take the bare step: ("", "pet") gives "pet", and ("pet", "tags") gives
    // "pet/tags".
    if (location.empty()) return std::string(step);
    std::string out;
    out.reserve(location.size() + 1 + step.size());
    out.append(location).push_back('/');
    out.append(step);
    return out;
}

const XmlHint& hint_at(const XmlHints& hints, std::string_view location) {
    // One shared default, so a place without a hint still yields a reference that stays valid
    // after the call.
    static const XmlHint none;
    auto it = hints.find(location);
    return it == hints.end() ? none : it->second;
}

}  // namespace xml
