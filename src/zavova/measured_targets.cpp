#include "zavova/measured_targets.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "deririrore/canonical/dialect.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/cmp.hpp"
#include "zavova/keyword_targets.hpp"
#include "zavova/schema_predicates.hpp"
#include "zavova/text_util.hpp"

namespace zavova {

namespace {

using deririrore::make_unexpected;
using deririrore::referencing::pointer_lookup;

std::string_view without_hashes(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return text;
}

// A number written as the integer 1: digits only after at most one "+", value one.
bool is_written_one(const Value* v) {
    if (v == nullptr || !v->is_number()) return false;
    std::string_view t = v->number_text();
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.back() != '1') return false;
    t.remove_suffix(1);
    return std::all_of(t.begin(), t.end(), [](char c) { return c == '0'; });
}

bool type_names(const Value* type, std::string_view name) {
    if (type == nullptr) return false;
    if (type->is_string()) return type->as_string() == name;
    if (!type->is_array()) return false;
    return std::any_of(type->as_array().begin(), type->as_array().end(),
                       [&](const Value& i) { return i.is_string() && i.as_string() == name; });
}

// The chain of local references that path builders follow: no percent-decoding, and a value met
// twice ends it. Answers the value reached and its pointer, or none.
std::optional<std::pair<const Value*, std::string>> plain_ref_chain(const Value& schema) {
    std::unordered_set<const Value*> passed{&schema};
    const Value* current = &schema;
    std::string pointer;
    while (current->is_object()) {
        const Value* ref = current->find("$ref");
        if (ref == nullptr || !ref->is_string()) break;
        const std::string_view rest = without_hashes(ref->as_string());
        const Value* target = pointer_lookup(schema, rest);
        if (target == nullptr || !passed.insert(target).second) return std::nullopt;
        current = target;
        pointer.assign(rest);
    }
    return std::make_pair(current, std::move(pointer));
}

// The type bits of an enum or const member; a number counts as "number" alone, integral or not.
std::uint8_t value_mask(const Value& v) { return value_type_bits(v) & static_cast<std::uint8_t>(~4u); }

std::uint8_t name_mask(std::string_view name) {
    if (name == "null") return 1;
    if (name.size() == 4) return 0;
    return type_bit(name);
}

class TypeMasks {
public:
    explicit TypeMasks(const Value& root) : root_(root) {}

    // A mask the depth limit played no part in holds at any depth: a schema reached on many paths (a
    // chain of references whose every level is asked about) is read once.
    Result<std::uint8_t, WrongTypeField> mask(const Value& v, int depth) {
        if (auto it = exact_.find(&v); it != exact_.end()) return it->second;
        const auto key = std::make_pair(&v, depth);
        if (auto it = memo_.find(key); it != memo_.end()) {
            ++limited_;
            return it->second;
        }
        const std::size_t limited = limited_;
        auto result = compute(v, depth);
        if (limited_ == limited)
            exact_.emplace(&v, result);
        else
            memo_.emplace(key, result);
        return result;
    }

private:
    Result<std::uint8_t, WrongTypeField> compute(const Value& v, int depth) {
        if (depth > kTypeMaskDepthLimit) {
            ++limited_;
            return std::uint8_t{127};
        }
        const Value& n = *follow_local_refs(root_, v).node;
        if (!n.is_object()) return std::uint8_t{127};
        if (const Value* type = n.find("type")) {
            const std::uint8_t null = deririrore::canonical::openapi_nullable_widens(n) ? 1 : 0;
            if (type->is_string()) {
                if (type->as_string() == "file") return std::uint8_t{16};
                return static_cast<std::uint8_t>(name_mask(type->as_string()) | null);
            }
            if (type->is_array()) {
                std::uint8_t m = null;
                for (const Value& item : type->as_array()) {
                    if (!item.is_string()) continue;
                    if (item.as_string() == "file") return std::uint8_t{16};
                    m |= name_mask(item.as_string());
                }
                return m;
            }
            return make_unexpected(WrongTypeField{});
        }
        const Value* any = n.find("anyOf");
        if (any == nullptr) any = n.find("oneOf");
        if (any != nullptr) {
            if (!any->is_array()) return std::uint8_t{127};
            std::uint8_t m = 0;
            for (const Value& item : any->as_array()) {
                auto r = mask(item, depth + 1);
                if (!r) return r;
                m |= *r;
            }
            return m;
        }
        if (const Value* all = n.find("allOf"); all != nullptr && all->is_array()) {
            std::uint8_t m = 127;
            for (const Value& item : all->as_array()) {
                auto r = mask(item, depth + 1);
                if (!r) return r;
                m = meet(m, *r);
            }
            return m;
        }
        if (const Value* e = n.find("enum"); e != nullptr && e->is_array()) {
            std::uint8_t m = 0;
            for (const Value& item : e->as_array()) m |= value_mask(item);
            return m;
        }
        if (const Value* c = n.find("const")) return value_mask(*c);
        return std::uint8_t{127};
    }

    // Number admits every integer: number with integer meets in integer, not in nothing (an
    // empty mask would read every value as a string).
    static std::uint8_t meet(std::uint8_t a, std::uint8_t b) {
        std::uint8_t m = a & b;
        const auto widen = [](std::uint8_t x) { return static_cast<std::uint8_t>(x | ((x >> 1) & 4)); };
        if (!(m & 8) && (widen(a) & widen(b) & 4)) m |= 4;
        return m;
    }

    const Value& root_;
    std::map<std::pair<const Value*, int>, Result<std::uint8_t, WrongTypeField>> memo_;  // limited by depth
    std::map<const Value*, Result<std::uint8_t, WrongTypeField>> exact_;
    std::size_t limited_ = 0;  // how many answers the depth limit cut so far
};

bool reads_as_decimal_integer(std::string_view t) {
    if (t.empty()) return false;
    const bool negative = t.front() == '-';
    std::string_view digits = (t.front() == '+' || t.front() == '-') ? t.substr(1) : t;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (negative) {
        std::int64_t value = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        return ec == std::errc() && p == t.data() + t.size();
    }
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && p == digits.data() + digits.size();
}

std::string cat(std::string_view a, std::string_view b) {
    std::string out(a);
    out.append(b);
    return out;
}

void string_types(const Value& root, const Value& node, EntryMap& entries, std::string& location,
                  std::unordered_set<const Value*>& visited, std::size_t depth) {
    if (depth > kPredicateDepthLimit || !visited.insert(&node).second || !node.is_object()) return;
    const EntryKind pass_keyword = EntryKind::keyword(Polarity::ValidOnly);
    const EntryKind pass_whole = EntryKind::subschema(Polarity::ValidOnly);
    const std::size_t mark = location.size();
    if (const Value* ref = node.find("$ref"); ref != nullptr && ref->is_string()) {
        const std::string_view pointer = without_hashes(ref->as_string());
        if (const Value* target = pointer_lookup(root, pointer)) {
            std::string target_location(pointer);
            string_types(root, *target, entries, target_location, visited, depth + 1);
            const auto e = entries.index_of(pointer);
            if (e && entries.kind(*e) == pass_whole) entries.set(location + "/$ref", pass_keyword);
        }
        return;
    }
    const auto only_with = [&](std::string_view keyword) {
        return std::all_of(node.as_object().begin(), node.as_object().end(),
                           [&](const auto& m) { return m.key == keyword || is_annotation_keyword(m.key); });
    };
    if (type_names(node.find("type"), "string")) {
        entries.set(location + "/type", pass_keyword);
        if (only_with("type")) entries.set(location, pass_whole);
    }
    if (const Value* items = node.find("items")) {
        location.append("/items");
        string_types(root, *items, entries, location, visited, depth + 1);
        location.resize(mark);
    }
    for (std::string_view k : {"anyOf", "oneOf"}) {
        const Value* list = node.find(k);
        if (list == nullptr || !list->is_array()) continue;
        const auto& items = list->as_array();
        bool passes = false;
        if (k == "anyOf") {
            passes = std::any_of(items.begin(), items.end(), [](const Value& i) { return accepts_every_string(i); });
        } else {
            std::size_t accepting = 0;
            bool others_exclude = true;
            for (const Value& i : items) {
                if (accepts_every_string(i)) {
                    ++accepting;
                    continue;
                }
                const bool excludes = (i.is_bool() && !i.as_bool()) ||
                                      (i.is_object() && i.contains("type") && !type_names(i.find("type"), "string"));
                others_exclude = others_exclude && excludes;
            }
            passes = accepting == 1 && others_exclude;
        }
        if (passes) {
            entries.set(cat(location, "/") + std::string(k), pass_keyword);
            if (only_with(k)) entries.set(location, pass_whole);
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            location.append("/").append(k).append("/").append(std::to_string(i));
            string_types(root, items[i], entries, location, visited, depth + 1);
            location.resize(mark);
        }
    }
    if (const Value* all = node.find("allOf"); all != nullptr && all->is_array()) {
        for (std::size_t i = 0; i < all->size(); ++i) {
            location.append("/allOf/").append(std::to_string(i));
            string_types(root, all->as_array()[i], entries, location, visited, depth + 1);
            location.resize(mark);
        }
    }
}

}  // namespace

FollowedRef follow_local_refs(const Value& root, const Value& v, int steps) {
    FollowedRef out{&v, std::nullopt};
    for (int i = 0; i < steps; ++i) {
        if (!out.node->is_object()) break;
        const Value* ref = out.node->find("$ref");
        if (ref == nullptr || !ref->is_string()) break;
        // Most references are plain ASCII pointers, which decode to themselves.
        const std::string_view text = without_hashes(ref->as_string());
        const bool plain = std::all_of(text.begin(), text.end(),
                                       [](char c) { return c != '%' && static_cast<unsigned char>(c) < 0x80; });
        std::string decoded = plain ? std::string(text) : percent_decode_lossy(text);
        const Value* target = pointer_lookup(root, decoded);
        if (target == nullptr) break;
        out.node = target;
        out.pointer = std::move(decoded);
    }
    return out;
}

namespace {

// Schemas read at most per walk: composed schemas that fan out through shared references would
// otherwise be read once per path.
constexpr int kWalkBudget = 4096;
constexpr int kMembersBudget = 4 * kWalkBudget;
// Unions a reading chooses at, at most: further ones take their first branch.
constexpr std::size_t kMaxChoices = 64;

constexpr std::uint8_t kContainerTypes = 32 | 64;

// Two declarations read a text alike: one schema (or two written the same), or scalars of the same
// types. Other containers may declare their own items or members differently.
bool read_alike(const Value& root, const Value& a, const Value& b, TypeMasks& masks) {
    const Value* fa = follow_local_refs(root, a).node;
    const Value* fb = follow_local_refs(root, b).node;
    if (fa == fb) return true;
    const auto ta = masks.mask(*fa, 0);
    if (!ta) return false;
    const auto tb = masks.mask(*fb, 0);
    if (!tb || *ta != *tb) return false;
    return !(*ta & kContainerTypes) || deririrore::value::json_values_equal(*fa, *fb);
}

bool composes_node(const Value& node) {
    return node.contains("allOf") || node.contains("anyOf") || node.contains("oneOf");
}

// The one walker through references and composition that every question about a part of the
// instance goes through.
class PartWalker {
public:
    PartWalker(const Value& root, InstancePart part, Readings& readings, int& budget)
        : root_(root), part_(part), readings_(readings), budget_(budget) {}

    // A schema met again within one walk (references that fan out reach one schema on many paths)
    // answers as it did the first time, unless first met deeper, where the depth limit may have cut
    // it short; one met again while it is read (a cycle) declares nothing more. So the walk reads
    // each schema about once instead of once per path until its budget runs out.
    // An answer found while branches were only compared stands for a later comparison, not for the
    // branch a reading takes, which is read again so that the unions below it become choices.
    const Value* find(const Value& schema, int depth) {
        if (depth > kTypeMaskDepthLimit || budget_ <= 0) {
            ++dependent_;
            return nullptr;
        }
        if (depth > 0) {
            auto [known, fresh] = seen_.try_emplace(&schema, Seen{depth, nullptr, true, comparing_, false});
            const bool stands = known->second.depth <= depth && (comparing_ || !known->second.compared);
            if (!fresh && stands) {
                ++dependent_;
                if (known->second.reading) return nullptr;
                open_ = open_ || known->second.open;
                return known->second.found;
            }
            if (!fresh) known->second = Seen{depth, nullptr, true, comparing_, false};
        }
        const bool outer_open = std::exchange(open_, false);
        const Value* found = find_once(schema, depth);
        if (depth > 0) {
            Seen& seen = seen_[&schema];
            seen.found = found;
            seen.reading = false;
            seen.open = open_;
        }
        open_ = open_ || outer_open;
        return found;
    }

    bool positional() const { return positional_; }
    bool cut() const { return cut_; }
    bool by_name() const { return by_name_; }
    bool by_pattern() const { return by_pattern_; }
    bool through_union() const { return through_union_; }

private:
    struct Seen {
        int depth;
        const Value* found;
        bool reading;
        bool compared;  // found while comparing branches: the unions below were no choice
        bool open;      // a union below whose branches disagree was compared without a branch taken
    };

    const Value* find_once(const Value& schema, int depth) {
        if (cut_) return nullptr;
        --budget_;
        const Value& node = *follow_local_refs(root_, schema).node;
        if (!node.is_object()) return nullptr;
        if (const Value* own = own_part(node)) return own;
        if (const Value* all_of = node.find("allOf"); all_of != nullptr && all_of->is_array()) {
            for (const Value& member : all_of->as_array())
                if (const Value* found = find(member, depth + 1)) return found;
        }
        for (const std::string_view keyword : {"anyOf", "oneOf"}) {
            const Value* branches = node.find(keyword);
            if (branches == nullptr || !branches->is_array()) continue;
            if (const Value* found = from_branches(*branches, depth + 1)) {
                through_union_ = true;
                return found;
            }
        }
        return nullptr;
    }

    const Value* own_part(const Value& node) {
        switch (part_.kind) {
            case InstancePart::Kind::Member: {
                const Value* properties = node.find("properties");
                return properties != nullptr && properties->is_object() ? properties->find(part_.name) : nullptr;
            }
            case InstancePart::Kind::OtherMembers:
                return node.find("additionalProperties");
            case InstancePart::Kind::Undeclared:
                return undeclared_part(node);
            case InstancePart::Kind::Item:
            default:
                break;
        }
        const Value* items = node.find("items");
        if (const Value* prefix = node.find("prefixItems"); prefix != nullptr && prefix->is_array()) {
            positional_ = true;
            if (part_.index < prefix->size()) return &prefix->as_array()[part_.index];
            return items;
        }
        if (items != nullptr && items->is_array()) {
            positional_ = true;
            if (part_.index < items->size()) return &items->as_array()[part_.index];
            return node.find("additionalItems");
        }
        return items;
    }

    // The subschemas that apply to a member no `properties` names: those of the patterns its name
    // matches, else `additionalProperties`. Of several patterns the one admitting fewest types reads
    // the text: the value must satisfy them all. A match the call cannot pay for ends the walk with
    // none, the member then read as no schema declares it.
    const Value* undeclared_part(const Value& node) {
        const Value* patterns = node.find("patternProperties");
        NamePatterns* matcher = readings_.name_patterns();
        if (patterns != nullptr && patterns->is_object() && matcher != nullptr && !patterns->as_object().empty()) {
            by_name_ = true;
            if (matcher->cut()) {
                cut_ = true;
                return nullptr;
            }
            const Value* chosen = nullptr;
            int chosen_types = 0;
            const Value::Object& members = patterns->as_object();
            for (std::size_t index = 0; index < members.size(); ++index) {
                const auto& member = members[index];
                const NamePatterns::Answer answer = matcher->match(*patterns, index, part_.name);
                if (answer == NamePatterns::Answer::Cut) {
                    cut_ = true;
                    return nullptr;
                }
                if (answer == NamePatterns::Answer::NoMatch) continue;
                if (chosen == nullptr) {
                    chosen = &member.value;
                    // None admits fewer than one type: the other patterns need not be asked.
                    if (admitted_types(*chosen) <= 1) break;
                    continue;
                }
                if (chosen_types == 0) chosen_types = admitted_types(*chosen);
                if (const int types = admitted_types(member.value); types < chosen_types) {
                    chosen = &member.value;
                    chosen_types = types;
                }
            }
            if (chosen != nullptr) {
                by_pattern_ = true;
                return chosen;
            }
        }
        return node.find("additionalProperties");
    }

    int admitted_types(const Value& schema) {
        const auto mask = masks_.mask(schema, 0);
        return mask ? std::popcount(*mask) : 8;
    }

    const Value* from_branches(const Value& branches, int depth) {
        const Value::Array& list = branches.as_array();
        const Value* first = nullptr;
        bool alike = true;
        // A branch that declares nothing reads as the first that does, which the first reading takes
        // (branch 0 reading so too): no other reading takes it.
        std::uint64_t same = 0;
        // The branches are compared as the reading reads them so far, without making the unions below
        // them choices: those below a branch no reading takes multiply the readings for nothing (a
        // union nested through references, each level a branch of the one above, would make 2^depth).
        // A branch whose own unions read the part several ways (a union of object models as one
        // branch of an optional union) is no agreement: each of its readings is one to choose.
        const bool comparing = comparing_;
        std::size_t first_at = 0;
        bool first_open = false;
        // A member's comparison that no reading's choice played a part in is the same in every
        // reading: made once a value, each reading then reads only the branch it takes.
        const bool member = part_.kind == InstancePart::Kind::Member;
        if (const Readings::ComparedBranches* known = member ? readings_.compared(branches, part_.name) : nullptr) {
            --budget_;
            first = known->first;
            first_at = known->first_at;
            same = known->same;
            alike = known->alike;
        } else {
            const std::size_t dependent = dependent_;
            comparing_ = true;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const bool outer_open = std::exchange(open_, false);
                const Value* found = find(list[i], depth);
                const bool open = std::exchange(open_, outer_open);
                const std::uint64_t bit = i < 64 ? std::uint64_t{1} << i : 0;
                if (found == nullptr) {
                    same |= bit;
                    continue;
                }
                if (first == nullptr) {
                    first = found;
                    first_at = i;
                    first_open = open;
                    if (i > 0) same |= bit;
                } else if (alike) {
                    --budget_;  // the comparison reads both schemas' types
                    alike = !first_open && !open && read_alike(root_, *first, *found, masks_);
                }
            }
            comparing_ = comparing;
            if (member && dependent_ == dependent && !first_open)
                readings_.note_compared(branches, part_.name, {first, first_at, same, alike});
        }
        if (alike && first_open) {
            // The one branch declaring the part chooses below: a reading reads it, its unions then
            // choices; a comparison above says the part is read several ways.
            if (comparing) {
                open_ = true;
                return first;
            }
            const Value* chosen = find(list[first_at], depth);
            return chosen != nullptr ? chosen : first;
        }
        if (alike) return first;
        ++dependent_;  // the reading's choice decides what follows
        const std::optional<std::size_t> taken = readings_.taken(branches);
        if (comparing) {
            if (!taken) {
                open_ = true;
                return first;
            }
            const Value* chosen = find(list[*taken], depth);
            return chosen != nullptr ? chosen : first;
        }
        // The chosen branch read again: kept apart, each branch's declaration would cost an
        // allocation at every union, agreeing ones included.
        const Value* chosen = find(list[readings_.branch(branches, list.size(), same)], depth);
        return chosen != nullptr ? chosen : first;
    }

    const Value& root_;
    InstancePart part_;
    Readings& readings_;
    int& budget_;
    bool positional_ = false;
    bool cut_ = false;
    bool by_name_ = false;
    bool comparing_ = false;
    bool open_ = false;          // a union compared on the way reads the part several ways, none taken yet
    std::size_t dependent_ = 0;  // answers a reading's choice or a limit decided, so far
    bool by_pattern_ = false;
    bool through_union_ = false;
    std::unordered_map<const Value*, Seen> seen_;
    // The types of the schemas compared, each read once a walk however many unions compare it.
    TypeMasks masks_{root_};
};

// The names that `properties` declare anywhere in the schema's composition.
class NameCollector {
public:
    explicit NameCollector(const Value& root) : root_(root) {}

    // A schema already read at this depth or above adds no name: each is read about once.
    void collect(const Value& schema, int depth, std::set<std::string_view>& names, bool& declares) {
        if (depth > kTypeMaskDepthLimit || budget_ <= 0) return;
        auto [known, fresh] = seen_.try_emplace(&schema, depth);
        if (!fresh) {
            if (known->second <= depth) return;
            known->second = depth;
        }
        --budget_;
        const Value& node = *follow_local_refs(root_, schema).node;
        if (!node.is_object()) return;
        if (const Value* properties = node.find("properties"); properties != nullptr && properties->is_object()) {
            declares = true;
            for (const auto& member : properties->as_object()) names.insert(member.key);
        }
        for (const std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
            const Value* list = node.find(keyword);
            if (list == nullptr || !list->is_array()) continue;
            for (const Value& member : list->as_array()) collect(member, depth + 1, names, declares);
        }
    }

private:
    const Value& root_;
    int budget_ = kWalkBudget;
    std::unordered_map<const Value*, int> seen_;
};

}  // namespace

namespace {

// The number sets of enums inside shared values, by the enum's address, each entry holding on to
// nothing: an entry whose value is gone is made again (its address may hold another enum by then).
struct SharedNumberSets {
    struct Entry {
        std::weak_ptr<const Value> owner;
        std::shared_ptr<const NamedNumbers::Set> set;
    };
    std::mutex mutex;
    std::unordered_map<const Value*, Entry> sets;
    std::size_t swept_at = 64;
};

SharedNumberSets& shared_number_sets() {
    static SharedNumberSets* sets = new SharedNumberSets();
    return *sets;
}

}  // namespace

namespace {

// A text that a reading of digits gives: an optional sign, then digits.
bool digit_text_of(const Value& text) noexcept {
    std::string_view t = text.as_string();
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

NamedNumbers::Set::Set(std::span<const Value> list) : members(list) {
    std::size_t plain = 0;
    for (const Value& member : members)
        if (member.is_number() && deririrore::value::plain_integer_text(member.number_text())) ++plain;
    if (plain > 0) slots.assign(std::bit_ceil(plain * 2), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < members.size() && i < UINT32_MAX; ++i) {
        const Value& member = members[i];
        if (member.is_string()) {
            any_text = true;
            if (!digit_text) digit_text = digit_text_of(member);
        }
        if (!member.is_number()) continue;
        const std::string_view text = member.number_text();
        if (!deririrore::value::plain_integer_text(text)) {
            others.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        for (std::size_t at = deririrore::value::short_text_hash(text) & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                slots[at] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            if (members[slots[at] - 1].number_text() == text) break;
        }
    }
}

bool NamedNumbers::Set::names_plain(std::string_view text) const {
    if (slots.empty()) return false;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = deririrore::value::short_text_hash(text) & mask; slots[at] != 0; at = (at + 1) & mask)
        if (members[slots[at] - 1].number_text() == text) return true;
    return false;
}

bool NamedNumbers::Set::names(const Value& number) const {
    std::string_view text = number.number_text();
    // The integral readings of a text ("5.0") are the plain integer they equal.
    if (const std::size_t point = text.find('.');
        point != std::string_view::npos && text.find_first_not_of('0', point + 1) == std::string_view::npos)
        text = text.substr(0, point);
    if (text == "-0") text = "0";
    deririrore::value::ComparisonWork work;
    if (!deririrore::value::plain_integer_text(text)) {
        // An exponent's text may equal a plain integer: every member is asked (rare: readings of
        // texts write exponents only past 21 digits).
        if (text.find_first_of("eE") != std::string_view::npos)
            return deririrore::value::find_first_compared(members, number, work, UINT64_MAX).has_value();
    } else if (names_plain(text)) {
        return true;
    }
    for (const std::uint32_t i : others)
        if (deririrore::value::json_values_equal(members[i], number)) return true;
    return false;
}

namespace {

// A subschema whose `enum` and `const` a walk for named numbers reads.
struct NumberVisit {
    const Value* node;
    int depth;
    const std::shared_ptr<const Value>* owner;  // the shared value it lies in, if any
    bool whole;  // every value the schema admits meets this subschema (no union nor condition above)
};

// Calls `read` on each subschema whose `enum` and `const` may name a number (NumberReach), each once
// however many references reach it, in document order (a subschema before those inside it, members in
// their order), until `read` answers false.
template <typename Read>
void walk_number_nodes(const Value& schema, const Value& root, NumberReach reach, Read&& read) {
    std::unordered_set<const Value*> seen;
    std::vector<NumberVisit> stack{{&schema, 0, schema.shared_target(), true}};
    std::vector<NumberVisit> inner;
    const auto push = [&](const Value* node, int depth, const std::shared_ptr<const Value>* owner, bool whole) {
        if (const auto* own = node->shared_target()) owner = own;
        if (node->is_object() && depth <= kTypeMaskDepthLimit) inner.push_back(NumberVisit{node, depth, owner, whole});
    };
    while (!stack.empty()) {
        const NumberVisit visit = stack.back();
        stack.pop_back();
        const Value* node = visit.node;
        if (!seen.insert(node).second) continue;
        if (!read(visit)) return;
        inner.clear();
        for (const std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
            const Value* list = node->find(keyword);
            if (list == nullptr || !list->is_array()) continue;
            for (const Value& member : list->as_array())
                push(&member, visit.depth + 1, visit.owner, visit.whole && keyword == "allOf");
        }
        if (reach == NumberReach::Applied) {
            for (const std::string_view keyword : {"not", "if", "then", "else"})
                if (const Value* sub = node->find(keyword)) push(sub, visit.depth + 1, visit.owner, false);
        }
        // The `enum` or `const` beside a reference apply too. A reference's target lies in the root,
        // outside any value the reference stood in.
        if (node->find("$ref") != nullptr) {
            const Value* next = follow_local_refs(root, *node, 1).node;
            if (next != node) push(next, visit.depth, root.shared_target(), visit.whole);
        }
        stack.insert(stack.end(), inner.rbegin(), inner.rend());
    }
}

}  // namespace

NamedNumbers::NamedNumbers(const Value& schema, const Value& root, NumberReach reach, std::uint64_t max_steps) {
    // Each subschema once, whatever reaches it: a reference fan-out reads its enum once, not once a road.
    // Bounded by the work alone (a check a subschema, one per kMembersPerStep members): a schema of
    // many small subschemas is gathered whole where the pool pays for it.
    std::uint64_t members = 0;
    const auto over = [&](std::uint64_t more) { return steps_ + 1 + (members + more) / kMembersPerStep > max_steps; };
    walk_number_nodes(schema, root, reach, [&](const NumberVisit& visit) {
        const Value* node = visit.node;
        const Value* e = node->find("enum");
        const std::size_t size = e != nullptr && e->is_array() ? e->as_array().size() : 0;
        // Stops before the work it cannot pay for: what it did is all it charges.
        if (over(size)) {
            incomplete_ = true;
            return false;
        }
        ++steps_;
        const std::size_t sets_before = sets_.size();
        if (size == 0) {
        } else if (visit.owner == nullptr) {
            members += size;
            sets_.push_back(std::make_shared<const Set>(e->as_array()));
        } else {
            SharedNumberSets& sets = shared_number_sets();
            std::unique_lock lock(sets.mutex);
            SharedNumberSets::Entry& entry = sets.sets[e];
            if (!entry.set || entry.owner.expired()) {
                lock.unlock();
                members += size;
                auto made = std::make_shared<const Set>(e->as_array());
                lock.lock();
                SharedNumberSets::Entry& fresh = sets.sets[e];
                fresh = SharedNumberSets::Entry{*visit.owner, std::move(made)};
                if (sets.sets.size() >= sets.swept_at) {
                    std::erase_if(sets.sets, [](const auto& kept) { return kept.second.owner.expired(); });
                    sets.swept_at = std::max<std::size_t>(64, sets.sets.size() * 2);
                }
                sets_.push_back(fresh.set);
            } else {
                sets_.push_back(entry.set);
            }
        }
        if (visit.whole && sets_.size() > sets_before && !sets_.back()->any_text) refuses_texts_ = true;
        if (const Value* c = node->find("const"); c != nullptr && c->is_number()) {
            consts_.push_back(*c);
            refuses_texts_ = refuses_texts_ || visit.whole;
        }
        if (const Value* c = node->find("const"); c != nullptr && c->is_string() && digit_text_of(*c))
            digit_text_ = true;
        return true;
    });
    steps_ += members / kMembersPerStep;
    plain_only_ = consts_.empty();
    for (const auto& set : sets_) {
        digit_text_ = digit_text_ || set->digit_text;
        plain_only_ = plain_only_ && set->others.empty();
    }
}

std::optional<bool> NamedNumbers::names_directly(const Value& schema, const Value& root, NumberReach reach,
                                                 const Value& number, std::uint64_t max_steps, std::uint64_t& steps) {
    // One pass over the members until the number is found, charged as the gathering's reading is: a
    // check a subschema and one per kMembersPerStep members compared.
    std::uint64_t members = 0;
    std::optional<bool> named = false;
    walk_number_nodes(schema, root, reach, [&](const NumberVisit& visit) {
        if (++steps + members / kMembersPerStep > max_steps) {
            named.reset();
            return false;
        }
        if (const Value* c = visit.node->find("const");
            c != nullptr && c->is_number() && deririrore::value::json_values_equal(*c, number)) {
            named = true;
            return false;
        }
        const Value* e = visit.node->find("enum");
        if (e == nullptr || !e->is_array()) return true;
        const std::span<const Value> list = e->as_array();
        // What the pool still pays for, in members (steps + members / kMembersPerStep <= max_steps here).
        const std::uint64_t room = max_steps - steps;
        const std::uint64_t left =
            room >= UINT64_MAX / kMembersPerStep ? UINT64_MAX : room * kMembersPerStep + kMembersPerStep - 1 - members;
        const std::span<const Value> paid = list.first(std::min<std::uint64_t>(list.size(), left));
        deririrore::value::ComparisonWork work;
        if (const auto at = deririrore::value::find_first_compared(paid, number, work, UINT64_MAX)) {
            members += *at + 1;
            named = true;
            return false;
        }
        members += paid.size();
        if (paid.size() < list.size()) {
            named.reset();
            return false;
        }
        return true;
    });
    steps += members / kMembersPerStep;
    return named;
}

bool NamedNumbers::names_plain(std::string_view text) const {
    for (const auto& set : sets_)
        if (set->names_plain(text)) return true;
    return false;
}

bool NamedNumbers::names(const Value& number) const {
    for (const auto& set : sets_)
        if (set->names(number)) return true;
    deririrore::value::ComparisonWork work;
    return !consts_.empty() && deririrore::value::find_first_compared(consts_, number, work, UINT64_MAX).has_value();
}

namespace {
// What a reading made outside a call may spend gathering named numbers: what a call's pool holds.
constexpr std::uint64_t kUnchargedNumberSteps = 1'000'000;
}  // namespace

const NamedNumbers* Readings::named_numbers(const Value& schema, const Value& root, NumberReach reach) {
    if (names_ != nullptr) return names_->named_numbers(schema, root, reach);
    const std::pair<const Value*, NumberReach> key{&schema, reach};
    for (const auto& [at, numbers] : own_numbers_)
        if (at == key) return numbers->incomplete() ? nullptr : numbers.get();
    own_numbers_.emplace_back(key, std::make_unique<const NamedNumbers>(schema, root, reach, kUnchargedNumberSteps));
    return own_numbers_.back().second->incomplete() ? nullptr : own_numbers_.back().second.get();
}

bool Readings::names_number(const Value& schema, const Value& root, NumberReach reach, const Value& number) {
    if (const NamedNumbers* numbers = named_numbers(schema, root, reach)) return names_number(*numbers, number);
    if (names_ != nullptr) return names_->names_directly(schema, root, reach, number).value_or(false);
    std::uint64_t steps = 0;
    return NamedNumbers::names_directly(schema, root, reach, number, kUnchargedNumberSteps, steps).value_or(false);
}

bool Readings::names_number(const NamedNumbers& numbers, const Value& number) {
    return !numbers.empty() && looked(numbers, numbers.names(number));
}

bool Readings::names_plain_number(const NamedNumbers& numbers, std::string_view text) {
    return !numbers.empty() && looked(numbers, numbers.names_plain(text));
}

bool Readings::looked(const NamedNumbers& numbers, bool named) {
    looks_ += static_cast<std::uint32_t>(numbers.looks());
    if (looks_ >= kLooksPerStep) {
        charge(looks_ / kLooksPerStep);
        looks_ %= kLooksPerStep;
    }
    return named;
}

std::size_t Readings::branch(const Value& branches, std::size_t count, std::uint64_t same) {
    for (const Choice& choice : choices_)
        if (choice.key == &branches) return choice.index;
    if (count < 2 || choices_.size() >= kMaxChoices) return 0;
    choices_.push_back(Choice{&branches, 0, static_cast<std::uint32_t>(count), same & ~std::uint64_t{1}});
    return 0;
}

std::size_t Readings::take(const void* key, std::size_t count) {
    for (const Choice& choice : choices_)
        if (choice.key == key) return choice.index;
    if (count < 2 || choices_.size() >= kMaxChoices) return 0;
    choices_.push_back(Choice{key, 0, static_cast<std::uint32_t>(count), 0});
    return 0;
}

bool Readings::next() {
    while (!choices_.empty()) {
        Choice& last = choices_.back();
        std::uint32_t index = last.index + 1;
        while (index < last.count && index < 64 && ((last.same >> index) & 1) != 0) ++index;
        if (index < last.count) {
            last.index = index;
            return true;
        }
        choices_.pop_back();
    }
    if (offers_text_ && !takes_text_) {
        takes_text_ = true;
        return true;
    }
    return false;
}

std::optional<std::size_t> Readings::taken(const Value& branches) const noexcept {
    for (const Choice& choice : choices_)
        if (choice.key == &branches) return choice.index;
    return std::nullopt;
}

std::size_t Readings::widest() const noexcept {
    std::size_t widest = 0;
    for (const Choice& choice : choices_) widest = std::max<std::size_t>(widest, choice.count);
    return widest;
}

void Readings::take_all(std::size_t index, std::size_t kept) {
    if (choices_.size() > kept) choices_.resize(kept);
    for (Choice& choice : choices_) {
        const std::size_t at = std::min<std::size_t>(index, choice.count - 1);
        const bool same = at < 64 && ((choice.same >> at) & 1) != 0;
        choice.index = same ? 0 : static_cast<std::uint32_t>(at);
    }
}

void Readings::take_branch(const Value& branches, std::size_t index) {
    for (Choice& choice : choices_)
        if (choice.key == &branches && index < choice.count) choice.index = static_cast<std::uint32_t>(index);
}

const Readings::ComparedBranches* Readings::compared(const Value& branches, std::string_view member) const {
    const auto at = compared_.find(&branches);
    if (at == compared_.end()) return nullptr;
    const auto found = at->second.find(member);
    return found == at->second.end() ? nullptr : &found->second;
}

void Readings::note_compared(const Value& branches, std::string_view member, const ComparedBranches& found) {
    compared_[&branches].insert_or_assign(std::string(member), found);
}

std::size_t Readings::still_to_make() const noexcept {
    // The choices count like the digits of an odometer, the last the fastest; `below` saturates at
    // kReadingShares, past which the answer is kReadingShares.
    constexpr std::size_t cap = kReadingShares;
    std::size_t left = 0;
    std::size_t below = 1;
    for (auto it = choices_.rbegin(); it != choices_.rend() && left < cap; ++it) {
        left += std::min<std::size_t>(it->count - 1 - it->index, cap) * below;
        below = std::min<std::size_t>(below * it->count, cap);
    }
    return std::min(left, cap);
}

DeclaredPart declared_part(const Value& root, const Value& schema, InstancePart part, Readings& readings) {
    int budget = kWalkBudget;
    PartWalker walker(root, part, readings, budget);
    DeclaredPart out;
    out.schema = walker.find(schema, 0);
    out.positional = walker.positional();
    out.cut = walker.cut();
    out.by_name = walker.by_name();
    out.by_pattern = walker.by_pattern();
    out.through_union = walker.through_union();
    // The walk is work of the call's reading whatever the part: each reading walks again.
    if (!out.cut && !readings.charge(static_cast<std::uint64_t>(kWalkBudget - std::max(budget, 0)))) {
        out.cut = true;
        // A member that no `properties` names is then read as one of no subschema; a declared part
        // stays what the walk found, the reading said cut.
        if (part.kind == InstancePart::Kind::Undeclared) out.schema = nullptr;
    }
    return out;
}

DeclaredProperties declared_properties(const Value& root, const Value& v, Readings& readings) {
    DeclaredProperties out;
    const Value& node = *follow_local_refs(root, v).node;
    if (!node.is_object()) return out;
    if (!composes_node(node)) {
        const Value* properties = node.find("properties");
        if (properties == nullptr || !properties->is_object()) return out;
        out.declares = true;
        for (const auto& member : properties->as_object()) out.members.emplace(member.key, &member.value);
        return out;
    }
    std::set<std::string_view> names;
    NameCollector(root).collect(node, 0, names, out.declares);
    // One budget for every name's walk: a composition of thousands of members is read a bounded
    // number of times, not once per name.
    int budget = kMembersBudget;
    for (const std::string_view name : names) {
        if (const Value* found = PartWalker(root, InstancePart::member(name), readings, budget).find(node, 0))
            out.members.emplace(name, found);
    }
    // Charged as each declared part's walk is (a call that cannot pay says its reading was cut).
    readings.charge(static_cast<std::uint64_t>(kMembersBudget - std::max(budget, 0)));
    return out;
}

Result<std::uint8_t, WrongTypeField> compute_schema_type_mask(const Value& root, const Value& v, int depth) {
    TypeMasks masks(root);
    return masks.mask(v, depth);
}

bool expects_digit_strings(const Value& root, const Value& v) {
    const Value& n = *follow_local_refs(root, v).node;
    if (!n.is_object()) return false;
    if (const Value* pattern = n.find("pattern"); pattern != nullptr && pattern->is_string()) {
        const std::string& t = pattern->as_string();
        return t.find("\\d") != std::string::npos || t.find("[0-9]") != std::string::npos;
    }
    if (const Value* e = n.find("enum"); e != nullptr && e->is_array()) {
        return std::any_of(e->as_array().begin(), e->as_array().end(), [](const Value& i) {
            return i.is_number() || (i.is_string() && reads_as_decimal_integer(i.as_string()));
        });
    }
    const Value* c = n.find("const");
    return c != nullptr && c->is_number();
}

void add_container_type_targets(const Value& node, std::string_view pointer, EntryMap& entries) {
    if (!node.is_object()) return;
    const Value* type = node.find("type");
    const bool array = type_names(type, "array");
    if (!array && !type_names(type, "object")) return;
    entries.set(cat(pointer, "/type"), EntryKind::keyword(Polarity::ValidOnly));
    if (array && is_written_one(node.find("minItems")))
        entries.set(cat(pointer, "/minItems"), EntryKind::keyword(Polarity::ValidOnly));
}

void add_path_segment_targets(const Value& schema, EntryMap& entries) {
    auto reached = plain_ref_chain(schema);
    if (!reached || !reached->first->is_object()) return;
    const Value& n = *reached->first;
    const std::string& p = reached->second;
    if (is_written_one(n.find("minLength"))) entries.set(p + "/minLength", EntryKind::keyword(Polarity::ValidOnly));
    if (const Value* pattern = n.find("pattern"); pattern != nullptr && pattern->is_string()) {
        std::string_view t = pattern->as_string();
        if (!t.empty() && t.front() == '^') t.remove_prefix(1);
        if (!t.empty() && t.back() == '$') t.remove_suffix(1);
        std::string_view body;
        if (t.substr(0, 4) == "[^/]") {
            body = t.substr(4);
        } else if (t.substr(0, 5) == "[^\\/]") {
            body = t.substr(5);
        } else {
            return;
        }
        if (body == "*" || body == "+") entries.set(p + "/pattern", EntryKind::keyword(Polarity::ValidOnly));
    }
}

void add_root_string_type_targets(const Value& schema, EntryMap& entries) {
    std::unordered_set<const Value*> visited;
    add_string_type_targets(schema, schema, entries, std::string(), visited);
}

void add_path_text_targets(const Value& schema, EntryMap& entries) {
    add_root_string_type_targets(schema, entries);
    auto reached = plain_ref_chain(schema);
    if (!reached || !reached->first->is_object()) return;
    for (std::string_view k : {"nullable", "x-nullable"}) {
        const Value* marker = reached->first->find(k);
        if (marker != nullptr && marker->is_bool() && !marker->as_bool())
            entries.set(reached->second + "/" + std::string(k), EntryKind::keyword(Polarity::ValidOnly));
    }
}

void add_string_type_targets(const Value& root, const Value& node, EntryMap& entries, std::string location,
                             std::unordered_set<const Value*>& visited) {
    string_types(root, node, entries, location, visited, 0);
}

bool accepts_every_string(const Value& schema) {
    if (schema.is_object()) {
        if (const Value* type = schema.find("type")) {
            if (!type_names(type, "string")) return false;
            Value rest = schema;
            rest.erase("type");
            return is_vacuous_schema(rest);
        }
    }
    return is_vacuous_schema(schema);
}

void lift_polarities(EntryMap& entries) {
    const std::size_t n = entries.size();
    std::vector<std::size_t> order(n);
    std::vector<std::size_t> slashes(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = i;
        const std::string_view l = entries.location(i);
        slashes[i] = static_cast<std::size_t>(std::count(l.begin(), l.end(), '/'));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (slashes[a] != slashes[b]) return slashes[a] > slashes[b];
        return entries.location(a).size() > entries.location(b).size();
    });
    std::vector<char> below(n, 0), only(n, 1);
    for (std::size_t e : order) {
        EntryKind kind = entries.kind(e);
        if (below[e] && only[e] && (kind.tag == EntryTag::Subschema || kind.tag == EntryTag::Keyword) &&
            kind.polarity() == Polarity::Both) {
            kind.payload = static_cast<std::uint8_t>(Polarity::ValidOnly);
            entries.set_kind(e, kind);
        }
        const bool is_keyword = kind.tag == EntryTag::Keyword;
        const bool valid_only = !is_keyword || kind.polarity() == Polarity::ValidOnly;
        std::string_view prefix = entries.location(e);
        std::optional<std::size_t> parent;
        while (true) {
            const std::size_t slash = prefix.rfind('/');
            if (slash == std::string_view::npos) break;
            prefix = prefix.substr(0, slash);
            if ((parent = entries.index_of(prefix))) break;
        }
        if (!parent) continue;
        if (is_keyword || below[e]) below[*parent] = 1;
        if (!(valid_only && only[e])) only[*parent] = 0;
    }
}

SchemaReading read_measured_schema(const Value& schema, Draft draft, const SatisfiabilityAnalysis& analysis,
                                   KeywordWalkMemo* memo) {
    SchemaReading reading;
    if (memo != nullptr) reading.walked = EntryMap(memo->locations);
    KeywordWalkState walk = new_keyword_walk_state(schema, draft);
    walk.memo = memo;
    LocationSet unsatisfiable;
    SatisfiabilityResult outcome = analysis.analyse_satisfiability(schema, draft);
    bool found_nothing = false;
    if (auto* map = std::get_if<UnsatisfiableMap>(&outcome)) {
        found_nothing = map->empty();
        if (auto origin = analysis.find_unsatisfiable_origin(*map, schema))
            reading.unsatisfiable =
                analysis.collect_unsatisfiable_causes(origin->location, *origin->causes, schema, draft);
        for (const auto& [location, causes] : *map) unsatisfiable.insert(location);
    } else if (auto* failure = std::get_if<AnalysisFailure>(&outcome)) {
        reading.analysis_error = std::move(*failure);
    }
    collect_keyword_targets(schema, schema, draft, unsatisfiable, walk, std::string(), reading.walked);
    if (auto dialect = deririrore::referencing::string_member(schema, "$schema")) {
        const Draft declared = openapi_dialect_draft(*dialect);
        if (declared != Draft::Unknown && declared != draft) reading.declared_dialect = std::string(*dialect);
    }
    reading.unknown_dialects = std::move(walk.unknown_dialects);
    // The analysis reads no subschema of an unknown dialect and gives up on the whole schema when
    // it meets one (the root's own `$schema` does not stop it: the root takes the draft). Said,
    // rather than left to look like a schema where nothing is impossible.
    if (found_nothing) {
        for (UnknownDialectNote& note : reading.unknown_dialects) {
            note.analysis_skipped = !note.location.empty();
            if (note.analysis_skipped) reading.analysis_error = Unsupported{};
        }
    }
    return reading;
}

CoverageHolder build_coverage_state(const SchemaReading& reading, Draft draft, EntryMap entries) {
    // Walking with the builder's entries in place would skip exactly the locations they hold, and
    // append the others in walk order: the same as merging the walk's entries afterwards.
    if (entries.empty()) {
        entries = reading.walked;
    } else {
        entries.use_pool(reading.walked.pool());
        for (std::size_t i = 0; i < reading.walked.size(); ++i) entries.ensure_from(reading.walked, i);
    }
    lift_polarities(entries);
    auto state = std::make_shared<CoverageState>();
    state->unsatisfiable = reading.unsatisfiable;
    state->analysis_error = reading.analysis_error;
    state->declared_dialect = reading.declared_dialect;
    state->entries = std::move(entries);
    state->unknown_dialects = reading.unknown_dialects;
    state->draft = draft;
    CoverageHolder holder;
    holder.state = std::move(state);
    return holder;
}

CoverageHolder build_coverage_state(const Value& schema, Draft draft, EntryMap entries,
                                    const SatisfiabilityAnalysis& analysis) {
    return build_coverage_state(read_measured_schema(schema, draft, analysis), draft, std::move(entries));
}

Result<MeasuredParameter, WrongTypeField> measure_path_parameter(const Value& schema, Draft draft,
                                                                 const std::vector<std::string>& removed_patterns,
                                                                 const SatisfiabilityAnalysis& analysis) {
    return measure_path_parameter(schema, draft, removed_patterns, read_measured_schema(schema, draft, analysis));
}

Result<MeasuredParameter, WrongTypeField> measure_path_parameter(const Value& schema, Draft draft,
                                                                 const std::vector<std::string>& removed_patterns,
                                                                 const SchemaReading& reading) {
    EntryMap entries;
    add_path_segment_targets(schema, entries);
    const FollowedRef followed = follow_local_refs(schema, schema);
    add_container_type_targets(*followed.node, followed.pointer.value_or(std::string()), entries);
    add_path_text_targets(schema, entries);
    MeasuredParameter out;
    out.holder = build_coverage_state(reading, draft, std::move(entries));
    CoverageState& state = make_state_unique(out.holder);
    state.special_index.reset();
    for (const std::string& location : removed_patterns)
        state.entries.set(location, EntryKind::unmeasured(UnmeasuredReason::InvalidPattern));
    auto mask = compute_schema_type_mask(schema, schema, 0);
    if (!mask) return make_unexpected(mask.error());
    out.decode_spec =
        DecodeSpec{static_cast<std::uint8_t>(expects_digit_strings(schema, schema)), 1, DecodeMode::Typed, 0, *mask};
    return out;
}

}  // namespace zavova
