/*
 * Keeps, for one pattern, up to eight long texts with what a search learnt of each, in a ring
 * whose slot next_ is overwritten in turn. Both find and keep only try the lock and give up at
 * once when another thread holds it, so a search never waits here; a miss just means searching
 * again. Bytes kept are counted per object in bytes_ and over the process in kept_bytes_total,
 * which the destructor gives back.
 */
#include "deririrore/regex/known_texts.hpp"

#include <atomic>
#include <cstring>
#include <string>

namespace deririrore::regex::detail {

namespace {
// Texts kept per pattern, and bytes per pattern and over the process: a pattern keeps at most 4 MB of
// texts, and a process whose documents' many patterns are each sent long values at most 64 MB in all.
constexpr uint32_t kTextsPerPattern = 8;
constexpr uint64_t kBytesPerPattern = uint64_t{4} << 20;
constexpr uint64_t kBytesLimit = uint64_t{64} << 20;
// Shared by every KnownTexts: each adds what it keeps and subtracts what it drops, so the 64 MiB
// bound holds across all patterns.
std::atomic<uint64_t> kept_bytes_total{0};
}  // namespace

struct KnownTexts::Entry {
    std::string text;
    Fact fact = Fact::None;
};

KnownTexts::KnownTexts() = default;
KnownTexts::~KnownTexts() { kept_bytes_total.fetch_sub(bytes_, std::memory_order_relaxed); }

KnownTexts::Fact KnownTexts::find(std::string_view text) const {
    if (text.size() < kFrom) return Fact::None;
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !entries_) return Fact::None;
    // Slots whose fact is None are empty or evicted and are skipped even if their old text still
    // compares equal.
    for (uint32_t i = 0; i < kTextsPerPattern; ++i) {
        const Entry& e = entries_[i];
        if (e.fact != Fact::None && e.text.size() == text.size() &&
            std::memcmp(e.text.data(), text.data(), text.size()) == 0)
            return e.fact;
    }
    return Fact::None;
}

void KnownTexts::keep(std::string_view text, Fact fact) const {
    if (text.size() < kFrom || fact == Fact::None || text.size() > kBytesPerPattern) return;
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (!entries_) entries_ = std::make_unique<Entry[]>(kTextsPerPattern);
    for (uint32_t i = 0; i < kTextsPerPattern; ++i) {
        Entry& e = entries_[i];
        if (e.fact != Fact::None && e.text.size() == text.size() &&
            std::memcmp(e.text.data(), text.data(), text.size()) == 0) {
            // A kept text only moves from FacePassed to a verdict; a Matched or Refused entry is
            // never overwritten, and a repeated FacePassed changes nothing.
            if (e.fact == Fact::FacePassed) e.fact = fact;
            return;
        }
    }
    // The oldest texts make room, within the pattern's bytes and the process's.
    for (uint32_t tries = 0; tries < kTextsPerPattern && bytes_ + text.size() > kBytesPerPattern; ++tries) {
        Entry& e = entries_[(next_ + tries) % kTextsPerPattern];
        bytes_ -= e.text.size();
        kept_bytes_total.fetch_sub(e.text.size(), std::memory_order_relaxed);
        std::string().swap(e.text);
        e.fact = Fact::None;
    }
    Entry& slot = entries_[next_];
    // The bytes are reserved before the check, so a concurrent keep of another pattern counts
    // them; the slot's old text is still in the total, hence subtracted when comparing, and the
    // reservation is undone on refusal.
    const uint64_t total = kept_bytes_total.fetch_add(text.size(), std::memory_order_relaxed) + text.size();
    if (total - slot.text.size() > kBytesLimit) {
        kept_bytes_total.fetch_sub(text.size(), std::memory_order_relaxed);
        return;
    }
    // Only now is the slot's old text dropped from both counts; the ring then advances so the next
    // keep replaces the next-oldest slot.
    bytes_ = bytes_ - slot.text.size() + text.size();
    kept_bytes_total.fetch_sub(slot.text.size(), std::memory_order_relaxed);
    slot.text.assign(text);
    slot.fact = fact;
    next_ = (next_ + 1) % kTextsPerPattern;
}

}  // namespace deririrore::regex::detail
