/*
 * Keeps coverage bookkeeping: interned JSON pointer texts, an entry map keyed by them, an index of
 * special keywords, and copy-before-write access to shared states. LocationPool stores each text
 * once in word chunks, behind a locked open-addressing table. EntryMap keeps entries in insertion
 * order and finds them through its own table of entry numbers. It uses the same 32-bit location
 * hash as the pool, so maps of one pool can exchange records by pointer. EntryMap stores only
 * kinds until the first mutable access, then gives every entry full counters at once.
 */
#include "zavova/coverage_state.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "deririrore/core/internal_error.hpp"

namespace zavova {

std::string_view unmeasured_reason_text(UnmeasuredReason reason) noexcept {
    switch (reason) {
        case UnmeasuredReason::InvalidPattern:
            return "invalid_pattern";
        case UnmeasuredReason::UntraceableMediaType:
        // UnreadPlace reports under the same text as UntraceableMediaType.
        case UnmeasuredReason::UnreadPlace:
            return "untraceable_media_type";
        case UnmeasuredReason::Annotation:
            return "annotation";
        case UnmeasuredReason::ReferenceLoop:
            return "reference_loop";
    }
    // Reached only for a value that matches no enumerator.
    return "";
}

bool KeywordEntry::covered() const noexcept {
    switch (kind.tag) {
        case EntryTag::Keyword:
            switch (kind.polarity()) {
                case Polarity::Both:
                    // Both needs at least one pass and one fail: passed 3 with failed 0 is not
                    // covered.
                    return passed > 0 && failed > 0;
                case Polarity::ValidOnly:
                    return passed > 0;
                case Polarity::InvalidOnly:
                    return failed > 0;
            }
            // A payload that is no Polarity counts as not covered.
            return false;
        case EntryTag::Example:
            return passed > 0;
        default:
            return true;
    }
}

std::size_t TextHash::operator()(std::string_view s) const noexcept {
    // The process seeds are drawn once, so that a document cannot be written to collide here.
    deririrore::value::Hasher h(deririrore::value::process_hash_seeds());
    h.write_bytes(s);
    return static_cast<std::size_t>(h.finish());
}

namespace {

std::uint32_t location_hash(std::string_view location) noexcept {
    // Pool and map slots use the high 32 bits of a 64-bit text hash. Both tables compare this
    // value before comparing text.
    return static_cast<std::uint32_t>(TextHash{}(location) >> 32);
}

}  // namespace

namespace {

// 8192 words make a 64 KiB chunk.
constexpr std::size_t kChunkWords = 8192;

std::size_t record_words(std::size_t text_size) {
    // One word holds the hash-and-size header, then the text is rounded up to whole words: 13
    // bytes take 1 + 2 = 3 words, and an empty text takes 1. Whole words keep each record 8-byte
    // aligned.
    return 1 + (text_size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
}

}  // namespace

const PooledLocation* LocationPool::store(std::string_view text, std::uint32_t hash) {
    const std::size_t words = record_words(text.size());
    // Whatever is left of a chunk too small for the record stays unused, so a record never spans
    // two chunks.
    if (chunks_.empty() || chunk_size_ - chunk_used_ < words) {
        // A text longer than a chunk gets a chunk of its own size.
        chunk_size_ = std::max(kChunkWords, words);
        // Each chunk is a separate array the vector only points to, so growing chunks_ moves no
        // record.
        chunks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(chunk_size_));
        chunk_used_ = 0;
    }
    std::uint64_t* at = chunks_.back().get() + chunk_used_;
    chunk_used_ += words;
    auto* record = new (at) PooledLocation{hash, static_cast<std::uint32_t>(text.size())};
    // The bytes go right after the header, where PooledLocation::text() reads them.
    if (!text.empty()) std::memcpy(reinterpret_cast<char*>(record + 1), text.data(), text.size());
    return record;
}

void LocationPool::grow() {
    std::vector<const PooledLocation*> old = std::move(slots_);
    // Starts at 64 slots and doubles. The power-of-two size lets hash & mask pick a slot.
    slots_.assign(old.empty() ? 64 : old.size() * 2, nullptr);
    const std::size_t mask = slots_.size() - 1;
    for (const PooledLocation* record : old) {
        if (record == nullptr) continue;
        std::size_t i = record->hash & mask;
        while (slots_[i] != nullptr) i = (i + 1) & mask;
        slots_[i] = record;
    }
}

const PooledLocation* LocationPool::intern(std::string_view text, std::uint32_t hash) {
    // Sizes travel as 32 bits; no document within the reading caps holds a longer location.
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw deririrore::InternalError("a location fits in 4 GiB");
    std::lock_guard lock(mutex_);
    // Keeps the table at most half full, which guarantees the probe below reaches an empty slot.
    // With 64 slots and 32 records, a 33rd gives 66 > 64, so the table doubles to 128; the first
    // call grows it from 0 to 64.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    // A match needs both the same hash and the same text. Otherwise the loop stops at the empty
    // slot where the new record goes.
    for (; slots_[i] != nullptr; i = (i + 1) & mask) {
        if (slots_[i]->hash == hash && slots_[i]->text() == text) return slots_[i];
    }
    const PooledLocation* record = store(text, hash);
    slots_[i] = record;
    ++count_;
    return record;
}

std::size_t LocationPool::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::size_t EntryMap::probe(std::string_view location, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // slots_ is never empty here, because index_of returns early on an empty map and ensure
    // reserves first. The loop ends because the table is at most half full.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) return i;
        const PooledLocation* held = locations_[slot - 1];
        if (held->hash == hash && held->text() == location) return i;
    }
}

std::size_t EntryMap::probe(const PooledLocation* location) const {
    // Every location of the map lives in its pool once, so the record names the text.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = location->hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        // Pointer equality suffices: a pool holds each text once, so equal texts in one pool share
        // one record.
        if (slot == 0 || locations_[slot - 1] == location) return i;
    }
}

void EntryMap::grow() {
    // Starts at 16 slots and doubles, rebuilding from locations_ so that slot value e + 1 still
    // names entry e.
    slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < locations_.size(); ++e) {
        std::size_t i = locations_[e]->hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(e + 1);
    }
}

void EntryMap::reserve_one() {
    // Entry numbers travel as 32 bits, and the slot keeps one more for "empty".
    if (locations_.size() >= std::numeric_limits<std::uint32_t>::max()) stop_entry_count();
    // Growing before the caller probes keeps the slot index it gets valid; a later growth would
    // rehash and strand it.
    if ((locations_.size() + 1) * 2 > slots_.size()) grow();
    // A default-built map creates its pool on the first insertion.
    if (!pool_) pool_ = std::make_shared<LocationPool>();
}

void EntryMap::append(std::size_t slot, const PooledLocation* location, EntryKind kind) {
    locations_.push_back(location);
    // While no entry has counters, only the kind is stored. Once counted_ is in use, new entries
    // arrive there with zero counters.
    if (counted_.empty()) {
        kinds_.push_back(kind);
    } else {
        KeywordEntry e;
        e.kind = kind;
        counted_.push_back(e);
    }
    // The slot holds the new entry's number plus one, which equals the new size.
    slots_[slot] = static_cast<std::uint32_t>(locations_.size());
}

void EntryMap::count_all() {
    // Switches once: afterwards counted_ is non-empty, and an empty map has nothing to switch.
    if (!counted_.empty() || kinds_.empty()) return;
    counted_.resize(kinds_.size());
    for (std::size_t i = 0; i < kinds_.size(); ++i) counted_[i].kind = kinds_[i];
    // Assigning a fresh vector releases kinds_' storage, not only its contents.
    kinds_ = std::vector<EntryKind>();
}

KeywordEntry EntryMap::entry(std::size_t i) const {
    if (!counted_.empty()) return counted_[i];
    KeywordEntry e;
    e.kind = kinds_[i];
    return e;
}

std::optional<std::size_t> EntryMap::index_of(std::string_view location) const {
    // An empty map may have no slots yet, and probe needs at least one.
    if (locations_.empty()) return std::nullopt;
    const std::uint32_t slot = slots_[probe(location, location_hash(location))];
    if (slot == 0) return std::nullopt;
    return slot - 1;
}

std::optional<const KeywordEntry> EntryMap::find(std::string_view location) const {
    const auto i = index_of(location);
    if (!i) return std::nullopt;
    return entry(*i);
}

KeywordEntry* EntryMap::mutable_find(std::string_view location) {
    const auto i = index_of(location);
    return i ? &mutable_entry(*i) : nullptr;
}

bool EntryMap::ensure(std::string_view location, EntryKind kind) {
    // reserve_one runs even for a location already present, so a duplicate may still grow the
    // table.
    reserve_one();
    const std::uint32_t hash = location_hash(location);
    const std::size_t slot = probe(location, hash);
    if (slots_[slot] != 0) return false;
    append(slot, pool_->intern(location, hash), kind);
    return true;
}

bool EntryMap::ensure_from(const EntryMap& other, std::size_t i) {
    // With a different or missing pool the text path is taken, which interns the location into
    // this map's own pool.
    if (other.pool_ != pool_ || !pool_) return ensure(other.location(i), other.kind(i));
    reserve_one();
    const PooledLocation* location = other.locations_[i];
    // With the same pool the record is reused by pointer, with no text hashing and no pool lock.
    const std::size_t slot = probe(location);
    if (slots_[slot] != 0) return false;
    append(slot, location, other.kind(i));
    return true;
}

void EntryMap::reset(std::size_t i, EntryKind kind) {
    if (counted_.empty()) {
        kinds_[i] = kind;
    } else {
        // Counters and first-pass/fail times are zeroed along with the kind.
        counted_[i] = KeywordEntry{};
        counted_[i].kind = kind;
    }
}

void EntryMap::set(std::string_view location, EntryKind kind) {
    if (const auto i = index_of(location)) return reset(*i, kind);
    ensure(location, kind);
}

void EntryMap::use_pool(std::shared_ptr<LocationPool> pool) {
    if (!pool || pool == pool_) return;
    // Each text is interned under its stored hash. Entry numbers and hashes are unchanged, so
    // slots_ needs no rebuild.
    for (const PooledLocation*& location : locations_) location = pool->intern(location->text(), location->hash);
    pool_ = std::move(pool);
}

std::optional<SpecialKeywordKind> special_keyword_kind(std::string_view keyword) noexcept {
    // An enumerator's value is its name's position in this array, so the order must match
    // SpecialKeywordKind.
    static constexpr std::string_view names[] = {
        "additionalProperties", "additionalItems",   "unevaluatedItems", "unevaluatedProperties",
        "uniqueItems",          "exclusiveMaximum",  "exclusiveMinimum", "allOf",
        "properties",           "patternProperties",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == keyword) return static_cast<SpecialKeywordKind>(i);
    }
    return std::nullopt;
}

void stop_entry_count() { throw deririrore::InternalError(std::string(kEntryCountFits)); }

std::uint32_t checked_entry_index(std::size_t index) {
    // Anything above 2^32 - 1 throws instead of wrapping.
    if (index > std::numeric_limits<std::uint32_t>::max()) stop_entry_count();
    return static_cast<std::uint32_t>(index);
}

SpecialKeywordIndex index_special_keywords(const EntryMap& map) {
    SpecialKeywordIndex index;
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Only ValidOnly keyword entries are indexed.
        if (map.kind(i) != EntryKind::keyword(Polarity::ValidOnly)) continue;
        const std::string_view location = map.location(i);
        const std::size_t slash = location.rfind('/');
        if (slash == std::string_view::npos) continue;
        // The last pointer segment names the keyword. "/properties/a/additionalProperties" yields
        // AdditionalProperties with parent "/properties/a", and "/allOf" has the root "" as its
        // parent.
        const auto kind = special_keyword_kind(location.substr(slash + 1));
        if (!kind) continue;
        const auto parent = map.index_of(location.substr(0, slash));
        // A keyword whose parent location has no entry is left out.
        if (!parent) continue;
        index.refs.push_back(SpecialKeywordRef{checked_entry_index(*parent), *kind, checked_entry_index(i)});
    }
    // Stable, so refs that share parent and kind keep their map order.
    std::stable_sort(index.refs.begin(), index.refs.end(), [](const SpecialKeywordRef& a, const SpecialKeywordRef& b) {
        if (a.parent != b.parent) return a.parent < b.parent;
        return a.kind < b.kind;
    });
    // The recorded size lets a reader tell that the index is stale once entries have been added.
    index.entry_count = map.size();
    return index;
}

CoverageState& make_state_unique(CoverageHolder& holder) {
    if (!holder.state) throw deririrore::InternalError("a coverage holder holds a state");
    // A shared state is copied before any write, so the other holders keep the state they had.
    if (holder.state.use_count() > 1) holder.state = std::make_shared<CoverageState>(*holder.state);
    // Only switches event recording on; a false flag leaves the state's setting as it was.
    if (holder.events) holder.state->events_enabled = true;
    return *holder.state;
}

std::vector<const DescribedCause*> flatten_unsatisfiable_causes(const UnsatisfiableCause& cause) {
    // The pointers point into cause and are valid only while it lives. Causes keep their order,
    // with each branch's causes expanded in place.
    std::vector<const DescribedCause*> out;
    if (const auto* u = std::get_if<Unexplained>(&cause)) {
        out.push_back(&u->cause);
    } else if (const auto* s = std::get_if<SingleCause>(&cause)) {
        out.push_back(&s->cause);
    } else {
        for (const CauseEntry& entry : std::get<CauseList>(cause).entries) {
            if (const auto* p = std::get_if<PlainCause>(&entry)) {
                out.push_back(&p->cause);
            } else {
                for (const DescribedCause& c : std::get<BranchCauses>(entry).causes) out.push_back(&c);
            }
        }
    }
    return out;
}

}  // namespace zavova
