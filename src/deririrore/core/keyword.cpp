/*
 * Keeps the per-call caches that validation, tracing and evaluation share, and the storage behind
 * them. A validation context holds its rarely used state behind one lazily made pointer: a ring of
 * recent pattern searches, a step budget, and an open-addressing memo of results keyed by content
 * and instance addresses. A trace context first keeps its results inline, then spills them into a
 * table that it borrows from the thread and hands back on release. An evaluation context memoises
 * evaluation paths once calls grow many, and evaluation nodes live in a chunked arena addressed by
 * 32-bit ids.
 */
#include "deririrore/core/keyword.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/core/node.hpp"
#include "deririrore/value/cmp.hpp"
#include "deririrore/value/thread_state.hpp"

namespace deririrore::core {

namespace {
std::size_t mix(std::size_t a, std::size_t b) noexcept {
    // Boost-style combination; keys are addresses and small counters.
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}
}  // namespace

// Hashes the collection and instance addresses, then folds in the tag, so equal addresses with
// different tags land apart.
std::size_t EvaluatedMemo::KeyHash::operator()(const Key& k) const noexcept {
    return mix(mix(std::hash<const void*>{}(k.collection), std::hash<const void*>{}(k.instance)), k.tag);
}

void ValidationContext::RareDeleter::operator()(Rare* rare) const noexcept { delete rare; }

void ValidationContext::make_rare() { rare_.reset(new Rare()); }

// Reads only the slots written so far: with three searches kept, only slots 0 to 2 are compared,
// and with none the loop never touches rare_. The pattern is matched by address and the text by
// content.
std::optional<bool> ValidationContext::recalled_search(const void* pattern, std::string_view text) const noexcept {
    const std::size_t kept = std::min(kept_searches_, kKeptSearches);
    for (std::size_t i = 0; i < kept; ++i) {
        const Rare::KeptSearch& search = (*rare_->kept)[i];
        if (search.pattern == pattern && search.text == text) return search.matched;
    }
    return std::nullopt;
}

void ValidationContext::keep_search(const void* pattern, std::string_view text, bool matched) {
    // The oldest gives way: the walk that asks again follows the searches it asks about closely.
    Rare& r = rare();
    if (!r.kept) r.kept = std::make_unique<std::array<Rare::KeptSearch, kKeptSearches>>();
    // The count picks the slot modulo the ring size, so with a ring of 8 the ninth search
    // overwrites slot 0.
    Rare::KeptSearch& search = (*r.kept)[kept_searches_ % kKeptSearches];
    search.pattern = pattern;
    search.text.assign(text);
    search.matched = matched;
    ++kept_searches_;
}

void ValidationContext::mark_cut() noexcept {
    depth_exceeded_ = true;
    // When this context mutes a tracer, a cut also mutes it, reached through the TraceContext view
    // of this same object.
    if (mutes_tracer_) static_cast<TraceContext*>(this)->muted_on_cut()->mute();
}

void ValidationContext::charge_steps(std::uint64_t steps) noexcept {
    // The word keeps far from zero, so that the entries counted past the limit can never wrap it
    // back to a budget left: a charge larger than that takes what is there.
    constexpr std::uint64_t kFloor = kStepsSign / 2;
    // The room above kFloor caps the charge: with the word at kFloor + 10, a charge of 25 takes
    // only 10, which leaves the word at kFloor.
    steps_word_ -= std::min(steps, steps_word_ - kFloor);
    if (steps_left() < 0) mark_cut();
}

// The masking requires a power-of-two table size; memo_put only ever sets sizes of 64 and its
// doublings.
std::size_t ValidationContext::memo_index(const void* content, const Value* instance) const noexcept {
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(content));
    const auto b = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance));
    const unsigned __int128 p = static_cast<unsigned __int128>(a ^ 0x9e3779b97f4a7c15ull) * (b ^ 0xc2b2ae3d27d4eb4full);
    return static_cast<std::size_t>(static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64)) &
           (rare_->memo.size() - 1);
}

std::optional<bool> ValidationContext::memo_get(const void* content, const Value* instance) const {
    // Returning early also keeps memo_index away from an empty table, where size − 1 would wrap.
    // The probe always ends, because the table is never more than half full and so holds an empty
    // slot.
    if (!rare_ || rare_->memo_used == 0) return std::nullopt;
    const std::vector<MemoSlot>& memo = rare_->memo;
    const std::size_t mask = memo.size() - 1;
    for (std::size_t i = memo_index(content, instance);; i = (i + 1) & mask) {
        const MemoSlot& slot = memo[i];
        if (slot.content == nullptr) return std::nullopt;
        if (slot.content == content && slot.instance == instance) return slot.valid;
    }
}

void ValidationContext::memo_put(const void* content, const Value* instance, bool valid) {
    Rare& r = rare();
    // Grows before a put would pass half full: with 64 slots and 32 used, (33)·2 = 66 > 64, so the
    // table becomes 128 slots. The first put grows it from 0 to 64. Reinserting the old slots
    // cannot trigger another growth.
    if ((r.memo_used + 1) * 2 > r.memo.size()) {
        std::vector<MemoSlot> old(std::max<std::size_t>(64, r.memo.size() * 2), MemoSlot{nullptr, nullptr, false});
        old.swap(r.memo);
        r.memo_used = 0;
        for (const MemoSlot& slot : old) {
            if (slot.content != nullptr) memo_put(slot.content, slot.instance, slot.valid);
        }
    }
    const std::size_t mask = r.memo.size() - 1;
    for (std::size_t i = memo_index(content, instance);; i = (i + 1) & mask) {
        MemoSlot& slot = r.memo[i];
        if (slot.content == nullptr) {
            slot = MemoSlot{content, instance, valid};
            ++r.memo_used;
            return;
        }
        if (slot.content == content && slot.instance == instance) {
            slot.valid = valid;
            return;
        }
    }
}

// Open addressing, a power of two in size, at most half full with this generation's slots.
struct TraceContext::TracedTable {
    // A slot counts as empty when its generation differs from the table's, so a new call empties
    // the table without clearing it.
    std::vector<TracedSlot> slots;
    std::uint32_t generation = 0;
    // Set while a context holds the thread's table, so that a second context on the same thread
    // gets a table of its own.
    bool busy = false;
    // Tells release_table to give the table back to the thread rather than delete it.
    bool thread_owned = false;
};

namespace {

// A thread's table keeps at most this many slots between calls.
constexpr std::size_t kKeptTracedSlots = std::size_t{1} << 16;

}  // namespace

std::size_t TraceContext::traced_index(const void* node, const Value* instance, const char* prefix) const noexcept {
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    // The prefix address is multiplied by an odd constant before it is mixed in, so one node and
    // instance under different prefixes hash apart.
    const auto b = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance)) ^
                   (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(prefix)) * 0x94d049bb133111ebull);
    return static_cast<std::size_t>(value::fold_mul(a ^ 0x9e3779b97f4a7c15ull, b ^ 0xc2b2ae3d27d4eb4full)) &
           (traced_->slots.size() - 1);
}

// Probing stops at the first slot of an older generation, because it counts as empty; traced_ must
// already be set by a spill.
std::optional<bool> TraceContext::traced_in_table(const void* node, const Value* instance, const char* prefix) const {
    const std::vector<TracedSlot>& table = traced_->slots;
    const std::uint32_t generation = traced_->generation;
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = traced_index(node, instance, prefix);; i = (i + 1) & mask) {
        const TracedSlot& slot = table[i];
        if (slot.generation != generation) return std::nullopt;
        if (slot.node == node && slot.instance == instance && slot.prefix == prefix) return slot.valid;
    }
}

void TraceContext::keep_in_table(const void* node, const Value* instance, const char* prefix, bool valid) {
    // On the first spill of a call, the thread's table is taken unless it is busy, in which case a
    // private table is made. The inline entries are then copied into it.
    if (traced_inline_used_ != kInTable) {
        TracedTable& kept = value::thread_state([] { return TracedTable(); });
        if (!kept.busy) {
            traced_ = &kept;
            kept.thread_owned = true;
        } else {
            traced_ = new TracedTable();
        }
        TracedTable& t = *traced_;
        t.busy = true;
        if (t.slots.empty()) t.slots.assign(64, TracedSlot{});
        // Slots of earlier calls hold older generations; after a wrap every slot is emptied once.
        if (++t.generation == 0) {
            std::fill(t.slots.begin(), t.slots.end(), TracedSlot{});
            t.generation = 1;
        }
        // Only this generation's slots are counted, and stale slots read as empty, so the count
        // starts over.
        traced_used_ = 0;
        for (std::uint32_t i = 0; i < traced_inline_used_; ++i) insert_in_table(traced_inline_[i]);
        traced_inline_used_ = kInTable;
    }
    insert_in_table(TracedSlot{node, instance, prefix, 0, valid});
}

void TraceContext::insert_in_table(TracedSlot kept) {
    TracedTable& t = *traced_;
    // Follows the same half-full rule as the memo. Only slots of the current generation survive
    // the growth, so entries from earlier calls are dropped.
    if ((traced_used_ + 1) * 2 > t.slots.size()) {
        std::vector<TracedSlot> old(t.slots.size() * 2, TracedSlot{});
        old.swap(t.slots);
        traced_used_ = 0;
        for (const TracedSlot& slot : old) {
            if (slot.generation == t.generation) insert_in_table(slot);
        }
    }
    kept.generation = t.generation;
    const std::size_t mask = t.slots.size() - 1;
    for (std::size_t i = traced_index(kept.node, kept.instance, kept.prefix);; i = (i + 1) & mask) {
        TracedSlot& slot = t.slots[i];
        if (slot.generation != t.generation) {
            slot = kept;
            ++traced_used_;
            return;
        }
        if (slot.node == kept.node && slot.instance == kept.instance && slot.prefix == kept.prefix) {
            slot.valid = kept.valid;
            return;
        }
    }
}

// A thread table that grew past kKeptTracedSlots gives its memory back; the next call then starts
// again from 64 slots at generation 1.
void TraceContext::release_table() noexcept {
    if (!traced_->thread_owned) {
        delete traced_;
        return;
    }
    traced_->busy = false;
    if (traced_->slots.size() > kKeptTracedSlots) {
        std::vector<TracedSlot>().swap(traced_->slots);
        traced_->generation = 0;
    }
}

template <class K>
std::size_t EvaluationContext::PairHash::operator()(const K& k) const noexcept {
    // One functor serves both key types, choosing the fields by type at compile time.
    if constexpr (std::is_same_v<K, PathKey>) {
        return mix(std::hash<std::uint64_t>{}(k.hop), std::hash<const void*>{}(k.keyword));
    } else {
        return mix(std::hash<std::uint64_t>{}(k.parent), std::hash<const void*>{}(k.reference));
    }
}

std::uint64_t EvaluationContext::hop_identity(const RefChain& hop) {
    if (hop.memo_id != 0) return hop.memo_id;
    if (!hops_) hops_ = std::make_unique<std::unordered_map<HopKey, std::uint64_t, PairHash>>();
    // Outermost hops without an identity are numbered first.
    std::vector<const RefChain*> missing;
    for (const RefChain* h = &hop; h != nullptr && h->memo_id == 0; h = h->parent) missing.push_back(h);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const RefChain* h = *it;
        std::uint64_t parent = h->parent != nullptr ? h->parent->memo_id : 0;
        HopKey key{parent, h->reference_location->data()};
        auto found = hops_->find(key);
        if (found == hops_->end()) found = hops_->emplace(key, hops_->size() + 1).first;
        h->memo_id = found->second;
    }
    return hop.memo_id;
}

Location EvaluationContext::evaluation_path_for(const RefChain& hop, const Location& keyword) {
    // The counter saturates instead of wrapping. Calls 1 to 4095 compute the path directly, and
    // from call 4096 on the result is memoised by hop identity and keyword storage address.
    if (counter_ != 0xFFFFFFFFu) ++counter_;
    auto compute = [&] { return join_locations(resolve_ref_chain_location(hop), strip_target_base(hop, keyword)); };
    if (counter_ < 4096) return compute();
    if (!memo_) memo_ = std::make_unique<std::unordered_map<PathKey, Location, PairHash>>();
    PathKey key{hop_identity(hop), keyword.data()};
    auto it = memo_->find(key);
    if (it != memo_->end()) return it->second;
    Location out = compute();
    memo_->emplace(key, out);
    return out;
}

Location JoinedLocationCache::join(const Location& prefix, const Location& keyword) {
    // An empty prefix returns the keyword unchanged and never touches the cache.
    if (prefix.empty()) return keyword;
    {
        std::shared_lock lock(mutex_);
        if (auto outer = joined_.find(prefix.view()); outer != joined_.end()) {
            if (auto inner = outer->second.find(keyword.view()); inner != outer->second.end()) return inner->second;
        }
    }
    // The join is computed outside any lock. If another thread inserts the same pair meanwhile,
    // emplace keeps the first value and both callers return that stored one.
    Location joined = join_locations(prefix, keyword.view());
    std::unique_lock lock(mutex_);
    auto outer = joined_.find(prefix.view());
    if (outer == joined_.end()) outer = joined_.emplace(prefix.str(), Inner{}).first;
    return outer->second.emplace(keyword.str(), joined).first->second;
}

void KeywordValidator::iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                                   ValidationContext& ctx, ErrorSink& sink) const {
    if (auto error = validate(instance, instance_path, chain, ctx)) sink.push_back(std::move(*error));
}

// The location argument is ignored; the result comes from evaluate, which gathers iter_errors,
// whose default wraps validate's single optional error.
EvaluationResult KeywordValidator::evaluate_at(const Value& instance, const LazyLocation& instance_path,
                                               const Location&, const RefChain* chain, EvaluationContext& ctx) const {
    return evaluate(instance, instance_path, chain, ctx);
}

EvaluationResult KeywordValidator::evaluate(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, EvaluationContext& ctx) const {
    ErrorSink errors;
    iter_errors(instance, instance_path, chain, ctx, errors);
    if (errors.empty()) return EvaluationResult::empty_valid();
    return EvaluationResult::invalid(collect_error_descriptions(errors));
}

// Ids are the running count, so the largest id is 0xFFFFFFFE. A chunk is started each time the
// count reaches a multiple of kChunk, and since each chunk is reserved to kChunk, pushes never
// move nodes already stored.
std::uint32_t EvaluationOutput::push(EvaluationNode node) {
    if (total_ >= 0xFFFFFFFFull) throw InternalError("evaluation exceeded u32 nodes");
    if (total_ % kChunk == 0) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
    }
    if (chunks_.empty()) throw InternalError("a chunk was just reserved");
    chunks_.back().push_back(std::move(node));
    return static_cast<std::uint32_t>(total_++);
}

const EvaluationNode& EvaluationOutput::at(std::uint32_t id) const {
    if (id >= total_) throw InternalError("evaluation node id outside the arena");
    // Id n lives in chunk n / kChunk at offset n % kChunk.
    return chunks_[id / kChunk][id % kChunk];
}

EvaluationNode& EvaluationOutput::at(std::uint32_t id) {
    if (id >= total_) throw InternalError("evaluation node id outside the arena");
    return chunks_[id / kChunk][id % kChunk];
}

EvaluationNode build_failed_output_unit(const LazyLocation& instance_path, const RefChain* chain,
                                        const Location& keyword, const AbsoluteLocation& absolute,
                                        ErrorDescription description, EvaluationContext& ctx) {
    EvaluationNode node;
    node.errors.push_back(std::move(description));
    node.evaluation_path = evaluation_path_for(ctx, chain, keyword);
    // Without an absolute location, the keyword location stands in as the resolved one.
    node.resolved_location = absolute ? Location(*absolute) : keyword;
    node.instance_location = location_from_lazy(instance_path);
    node.absolute_location = absolute;
    node.valid = false;
    return node;
}

}  // namespace deririrore::core
