#pragma once
// The compiled subschemas of a `properties` object by name. Up to 14 names sit in a list that is
// scanned with precomputed end words; from 15 on a hash map with its own random seed is used.
// Both keep their entries in name order as well, so walks over the declared properties (and
// everything reported from them) do not depend on the form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deririrore/keywords/compile.hpp"
#include "deririrore/keywords/fast_string_key.hpp"
#include "deririrore/keywords/subschema_call.hpp"
#include "deririrore/value/cmp.hpp"

namespace deririrore::keywords {

// Arrays and objects: the members `is_valid` checks after every scalar one, since a scalar check
// is cheap and, under `oneOf` or `anyOf`, usually the one that rejects a wrong branch.
inline bool is_nested(const Value& value) noexcept { return value.is_array() || value.is_object(); }

struct DeclaredProperty;

// The nested members a scalar-first walk puts aside, with their declared entries. Those beyond
// its room of `Room` the walk checks at once, in name order.
template <std::size_t Room = 16>
class DeferredMembers {
public:
    bool put(const DeclaredProperty* entry, const Value* value) noexcept {
        if (size_ == Room) return false;
        items_[size_++] = Item{entry, value};
        return true;
    }
    // `check(entry, value)` for each member put aside, in order, until one fails.
    template <class Check>
    bool all(Check&& check) const {
        for (std::size_t i = 0; i < size_; ++i) {
            if (!check(items_[i].entry, *items_[i].value)) return false;
        }
        return true;
    }

private:
    struct Item {
        const DeclaredProperty* entry;
        const Value* value;
    };
    Item items_[Room];
    std::size_t size_ = 0;
};

// The largest `properties` object kept in a SmallPropertyMap.
inline constexpr std::size_t kSmallPropertyMapLimit = 14;

inline bool is_small_property_count(std::size_t count) noexcept { return count <= kSmallPropertyMapLimit; }

// Aligned to a power of two, so that a probe of the large map turns a slot into its entry with a
// shift.
struct alignas(128) DeclaredProperty {
    FastStringKey key;
    // The subschema's Location, named by the member's own trace event: read with the entry, not
    // through the node.
    const Location* location;
    // The subschema, for checks of many values.
    SubschemaCall call;

    const SchemaNode* node() const noexcept { return call.node(); }
    std::string_view name() const noexcept { return key.text; }
};

class SmallPropertyMap {
public:
    const SchemaNode* find(std::string_view name) const noexcept { return find(name, text_words(name)); }
    const SchemaNode* find(std::string_view name, const TextWords& words) const noexcept {
        const DeclaredProperty* e = find_entry(name, words);
        return e != nullptr ? e->node() : nullptr;
    }
    const DeclaredProperty* find_entry(std::string_view name, const TextWords& words) const noexcept {
        for (const auto& e : entries_) {
            if (e.key.matches(name, words)) return &e;
        }
        return nullptr;
    }
    const DeclaredProperty* find_entry(std::string_view name) const noexcept {
        return find_entry(name, text_words(name));
    }
    // In ascending name order.
    const std::vector<DeclaredProperty>& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }

    // find_entry over bounds copied out of the map: a walk that calls a subschema between two
    // lookups keeps them, where the map's own would be read again after every such opaque call.
    class Finder {
    public:
        explicit Finder(const std::vector<DeclaredProperty>& entries) noexcept
            : begin_(entries.data()), end_(entries.data() + entries.size()) {}
        const DeclaredProperty* find_entry(std::string_view name, const TextWords& words) const noexcept {
            for (const DeclaredProperty* e = begin_; e != end_; ++e) {
                if (e->key.matches(name, words)) return e;
            }
            return nullptr;
        }

    private:
        const DeclaredProperty* begin_;
        const DeclaredProperty* end_;
    };
    Finder finder() const noexcept { return Finder(entries_); }

    void reserve(std::size_t n) { entries_.reserve(n); }
    void add(std::string name, const SchemaNode* node) {
        entries_.push_back(
            DeclaredProperty{make_fast_string_key(std::move(name)), &node->location(), SubschemaCall(node)});
    }

private:
    std::vector<DeclaredProperty> entries_;
};

// A seeded hash of a name whose text_words are already known: the words and the bytes between
// them are folded with 128-bit multiplies, so a lookup costs a few instructions for most names.
namespace detail {
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}
}  // namespace detail

inline std::uint64_t seeded_name_hash(std::string_view s, const TextWords& w, const value::HashSeeds& seeds) noexcept {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = detail::fold_multiply(w.head ^ seeds.k0, w.tail ^ seeds.k1);
    const std::size_t n = s.size();
    // The words cover up to 16 bytes; longer names fold their middle in as well.
    for (std::size_t i = 8; i + 8 < n; i += 8)
        h = detail::fold_multiply(h ^ detail::load_le64(s.data() + i), seeds.k1 ^ kOdd);
    return detail::fold_multiply(h ^ n, seeds.k0 ^ kOdd);
}

// Hashes names with a seed of its own, so that no two maps share a collision pattern.
struct SeededNameHash {
    using is_transparent = void;
    value::HashSeeds seeds{};
    std::size_t operator()(std::string_view s) const noexcept {
        return static_cast<std::size_t>(seeded_name_hash(s, text_words(s), seeds));
    }
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Fresh seeds for one map: the process seeds stirred with a per-map counter.
value::HashSeeds fresh_hash_seeds() noexcept;

// Open-addressing tables of positions in a list of keys: a slot holds position + 1, or 0 when
// empty, in a power of two of slots at most half full. A lookup hashes the name once inline and
// settles most candidates by their words without touching their bytes. `key_at(p)` is the
// FastStringKey at position p; the answer is the first position whose key matches, or -1.
template <class KeyAt>
std::ptrdiff_t probe_name_slots(const std::vector<std::uint32_t>& slots, const value::HashSeeds& seeds,
                                std::string_view name, const TextWords& words, KeyAt&& key_at) noexcept {
    if (slots.empty()) return -1;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(seeded_name_hash(name, words, seeds)) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots[i];
        if (slot == 0) return -1;
        if (key_at(slot - 1).matches(name, words)) return static_cast<std::ptrdiff_t>(slot - 1);
    }
}

inline void place_name_slot(std::vector<std::uint32_t>& slots, const value::HashSeeds& seeds, const FastStringKey& key,
                            std::uint32_t position) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(seeded_name_hash(key.text, key.words, seeds)) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = position + 1;
}

// A set of texts with seeds of its own (string `enum` options).
class NameSet {
public:
    NameSet();
    NameSet(NameSet&&) noexcept = default;
    NameSet& operator=(NameSet&&) noexcept = default;

    bool contains(std::string_view name) const noexcept {
        const TextWords words = text_words(name);
        return probe_name_slots(slots_, seeds_, name, words,
                                [&](std::size_t p) -> const FastStringKey& { return keys_[p]; }) >= 0;
    }
    std::size_t size() const noexcept { return keys_.size(); }

    // A text already present is not added again.
    void insert(std::string name);

private:
    std::vector<FastStringKey> keys_;
    std::vector<std::uint32_t> slots_;
    value::HashSeeds seeds_;
};

// The declared properties by name in such a table.
class LargePropertyMap {
public:
    LargePropertyMap();
    LargePropertyMap(LargePropertyMap&&) noexcept = default;
    LargePropertyMap& operator=(LargePropertyMap&&) noexcept = default;

    const SchemaNode* find(std::string_view name) const noexcept { return find(name, text_words(name)); }
    const SchemaNode* find(std::string_view name, const TextWords& words) const noexcept {
        const DeclaredProperty* e = find_entry(name, words);
        return e != nullptr ? e->node() : nullptr;
    }
    const DeclaredProperty* find_entry(std::string_view name, const TextWords& words) const noexcept {
        const std::ptrdiff_t p = probe_name_slots(
            slots_, seeds_, name, words, [&](std::size_t i) -> const FastStringKey& { return entries_[i].key; });
        return p < 0 ? nullptr : &entries_[static_cast<std::size_t>(p)];
    }
    const DeclaredProperty* find_entry(std::string_view name) const noexcept {
        return find_entry(name, text_words(name));
    }
    const std::vector<DeclaredProperty>& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }

    // find_entry over the table's fields copied out of the map (see SmallPropertyMap::Finder).
    class Finder {
    public:
        explicit Finder(const LargePropertyMap& map) noexcept
            : slots_(map.slots_.empty() ? kNoSlots : map.slots_.data()),
              mask_(map.slots_.empty() ? 0 : map.slots_.size() - 1),
              entries_(map.entries_.data()),
              seeds_(map.seeds_) {}
        const DeclaredProperty* find_entry(std::string_view name, const TextWords& words) const noexcept {
            for (std::size_t i = static_cast<std::size_t>(seeded_name_hash(name, words, seeds_)) & mask_;;
                 i = (i + 1) & mask_) {
                const std::uint32_t slot = slots_[i];
                if (slot == 0) return nullptr;
                if (entries_[slot - 1].key.matches(name, words)) return &entries_[slot - 1];
            }
        }

    private:
        // The table of a map without names: one empty slot.
        static constexpr std::uint32_t kNoSlots[1] = {0};

        const std::uint32_t* slots_;
        std::size_t mask_;
        const DeclaredProperty* entries_;
        value::HashSeeds seeds_;
    };
    Finder finder() const noexcept { return Finder(*this); }

    void reserve(std::size_t n) { entries_.reserve(n); }
    void add(std::string name, const SchemaNode* node);

private:
    std::vector<DeclaredProperty> entries_;
    // Entry position + 1, or 0 for an empty slot; a power of two at most half full.
    std::vector<std::uint32_t> slots_;
    value::HashSeeds seeds_;
};

// Each declared subschema at its member, for the analysis of a compiled schema.
template <class Map>
void visit_declared_properties(const Map& map, core::SubschemaVisitor& visitor) {
    for (const DeclaredProperty& entry : map.entries()) {
        if (entry.node() != nullptr) visitor.at_member(entry.name(), *entry.node());
    }
}

// Compile every member of a `properties` object (in name order, each at properties/<name>, under
// the draft its own "$schema" names); the first compile error ends the build.
Result<SmallPropertyMap, ValidationError> build_small_property_map(const CompileContext& ctx,
                                                                   const Value& properties);
Result<LargePropertyMap, ValidationError> build_large_property_map(const CompileContext& ctx,
                                                                   const Value& properties);

}  // namespace deririrore::keywords
