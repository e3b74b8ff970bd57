/*
 * Implements JSON value equality, hashing and duplicate search. A seeded Hasher packs written
 * bytes into 64-bit words and mixes each full word into its state. hash_json_value and feed_unique
 * walk a value in pre-order on a SmallStack, feeding kind tags, sizes, keys and texts. feed_unique
 * feeds numbers by their decimal normal form, so values that number equality treats as equal hash
 * alike. equal_walk compares two values without recursion and can charge a ComparisonWork budget,
 * stopping once past its limit. is_unique_array and EqualValueIndex sort (hash, index) pairs so
 * that only values whose hashes match are compared in full.
 */
#include "deririrore/value/cmp.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include "deririrore/value/numeric.hpp"
#include "deririrore/value/numeric_internal.hpp"

namespace deririrore::value {

namespace {

// Final scramble that finish applies: alternating xor-shifts by 33 and multiplications spread high
// bits into low ones and back.
uint64_t fmix64(uint64_t k) noexcept {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// A LIFO stack that lives on the machine stack until it grows past N entries,
// so that walks over ordinary values do not allocate.
template <class T, std::size_t N>
class SmallStack {
public:
    bool empty() const noexcept { return n_ == 0; }
    // The first N entries go into inline_ and later ones go to spill_. n_ counts both, so the
    // entry at position p with p >= N is spill_[p - N].
    void push_back(const T& t) {
        if (n_ < N) {
            inline_[n_] = t;
        } else {
            spill_.push_back(t);
        }
        ++n_;
    }
    // Precondition: not empty. Decrementing first makes n_ the index of the top entry. With N=32
    // and 33 entries, n_ becomes 32, which is at least N, so the top is spill_.back().
    T pop() noexcept {
        --n_;
        if (n_ >= N) {
            T t = spill_.back();
            spill_.pop_back();
            return t;
        }
        return inline_[n_];
    }

private:
    std::array<T, N> inline_{};
    std::size_t n_ = 0;
    std::vector<T> spill_;
};

// Combined with the seeds in the constructor and in finish; kMixA | 1 also keys the hasher that
// derives fixed seeds.
constexpr uint64_t kMixA = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kMixB = 0xA0761D6478BD642FULL;

// The seed asked for before the process seeds were settled; read once, when they are.
struct FixedSeed {
    // asked is set once a requested seed is stored; settled is set when process_hash_seeds first
    // builds the seeds.
    std::atomic<bool> asked{false};
    std::atomic<bool> settled{false};
    uint64_t seed = 0;
};

FixedSeed& fixed_seed() noexcept {
    static FixedSeed fixed;
    return fixed;
}

}  // namespace

// Answers false if the seeds are already settled. Otherwise it stores the seed and marks it asked,
// then answers true only if settling still had not begun at the second check. A later call before
// settling overwrites the seed.
bool fix_process_hash_seeds(uint64_t seed) noexcept {
    FixedSeed& fixed = fixed_seed();
    if (fixed.settled.load(std::memory_order_acquire)) return false;
    fixed.seed = seed;
    fixed.asked.store(true, std::memory_order_release);
    return !fixed.settled.load(std::memory_order_acquire);
}

// The static is initialised once. Settled is stored before asked is read, so a fix that starts
// after this point sees settled and answers false.
const HashSeeds& process_hash_seeds() {
    static const HashSeeds seeds = [] {
        FixedSeed& fixed = fixed_seed();
        fixed.settled.store(true, std::memory_order_release);
        if (fixed.asked.load(std::memory_order_acquire)) {
            // A fixed seed derives k0 by hashing the seed under seeds built from itself, then
            // derives k1 by hashing k0 as well; k1 is always odd.
            Hasher mix(HashSeeds{fixed.seed, kMixA | 1});
            mix.write_u64(fixed.seed);
            const uint64_t k0 = mix.finish();
            mix.write_u64(k0);
            return HashSeeds{k0, mix.finish() | 1};
        }
        std::random_device rd;
        // Each seed word joins two random_device draws, one shifted into the high half.
        auto word = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
        return HashSeeds{word(), word() | 1};
    }();
    return seeds;
}

// state_ starts from k0, and k1_ keys every absorb and the final fold.
Hasher::Hasher(const HashSeeds& seeds) noexcept : state_(seeds.k0 ^ kMixA), k1_(seeds.k1 ^ kMixB) {}

// Each full 64-bit word is mixed in via fold_mul with k1_, plus a rotation of the previous state,
// so the order of words matters.
void Hasher::absorb(uint64_t word) noexcept {
    state_ = fold_mul(state_ ^ word, k1_) + std::rotl(state_, 23);
}

// Bytes pack into pending_ low byte first. After writing 0x01 and then 0x02, pending_ is 0x0201
// and pending_len_ is 2; the eighth byte absorbs the word and empties pending_.
void Hasher::write_u8(uint8_t b) noexcept {
    pending_ |= static_cast<uint64_t>(b) << (8 * pending_len_);
    ++total_len_;
    if (++pending_len_ == 8) {
        absorb(pending_);
        pending_ = 0;
        pending_len_ = 0;
    }
}

void Hasher::write_u64(uint64_t w) noexcept {
    total_len_ += 8;
    if (pending_len_ == 0) {
        absorb(w);
        return;
    }
    // The word's low bytes complete the pending word and its high bytes stay pending: what eight
    // byte writes would leave, in one step.
    const unsigned shift = 8 * pending_len_;
    // pending_len_ is between 1 and 7 here, so both shifts are between 8 and 56 bits and are
    // defined. With 3 bytes pending the shift is 24: the absorbed word is the pending bytes under
    // w's low 5 bytes, pending_ becomes w >> 40, and pending_len_ stays 3.
    absorb(pending_ | (w << shift));
    pending_ = w >> (64 - shift);
}

// Whole 8-byte chunks are read with memcpy and go through write_u64, which also copes with bytes
// already pending.
void Hasher::write_bytes(std::string_view bytes) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        write_u64(w);
    }
    const std::size_t rest = bytes.size() - i;
    // With bytes pending, the tail goes through write_u8 one byte at a time so it merges into the
    // partial word.
    if (rest != 0 && pending_len_ != 0) {
        while (i < bytes.size()) write_u8(static_cast<uint8_t>(bytes[i++]));
        return;
    }
    // The tail (under 8 bytes, none pending) packed at once, as write_u8 would have packed it.
    if (rest != 0) {
        // The word is zeroed first, so the bytes beyond rest stay zero, just as the unwritten high
        // bytes of pending_ are.
        uint64_t w = 0;
        std::memcpy(&w, bytes.data() + i, rest);
        pending_ = w;
        pending_len_ = static_cast<unsigned>(rest);
        total_len_ += rest;
    }
}

// Reads the state without changing it, so writing may go on after a call; process_hash_seeds
// relies on this. A partial word is absorbed with 0xFF in its top byte, which no pending data byte
// reaches. The total length is then mixed in, so trailing zero bytes still change the result.
uint64_t Hasher::finish() const noexcept {
    uint64_t s = state_;
    if (pending_len_ != 0) s = fold_mul(s ^ pending_ ^ (uint64_t{0xFF} << 56), k1_) + std::rotl(s, 23);
    return fmix64(fold_mul(s ^ total_len_, k1_ ^ kMixA) ^ s);
}

namespace {

// How an equality or hash walk weighs what it reads: not at all (the plain walks), or into a
// ComparisonWork, stopping once past its limit.
struct Unweighed {
    // Every member is a no-op or a constant, so the plain walks pay nothing for weighing.
    static constexpr bool part() noexcept { return true; }
    static constexpr void text(std::size_t) noexcept {}
    static constexpr bool stopped() noexcept { return false; }
};
// part charges kPartWeight for each value visited and fails once the weight exceeds the limit.
// text charges the bytes read.
struct Weighed {
    ComparisonWork& work;
    bool part() noexcept {
        work.weight += ComparisonWork::kPartWeight;
        return work.weight <= work.limit;
    }
    void text(std::size_t bytes) noexcept { work.weight += bytes; }
    bool stopped() const noexcept { return work.stopped(); }
};

// Walks the two values depth-first. Child pairs are pushed in reverse, so they are compared first
// to last. A stop on budget returns false just like inequality, and callers tell the two apart
// with work.stopped(). Object members are paired by position, which matches keys only because
// members are stored in key order.
template <class Weigh>
[[gnu::always_inline]] inline bool equal_walk(const Value& a, const Value& b, Weigh weigh) {
    SmallStack<std::pair<const Value*, const Value*>, 32> work;
    const Value* x = &a;
    const Value* y = &b;
    for (;;) {
        if (!weigh.part()) return false;
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case ValueKind::Null: break;
            case ValueKind::Boolean:
                if (x->as_bool() != y->as_bool()) return false;
                break;
            case ValueKind::Number:
                // Numbers are compared by value, not by text, and both texts are charged.
                weigh.text(x->number_text().size() + y->number_text().size());
                if (!number_text_values_equal(x->number_text(), y->number_text())) return false;
                break;
            case ValueKind::String:
                if constexpr (std::is_same_v<Weigh, Unweighed>) {
                    if (x->as_string() != y->as_string()) return false;
                } else {
                    // Texts of one length are read up to their first difference, others not at all.
                    const std::string& xs = x->as_string();
                    const std::string& ys = y->as_string();
                    if (xs.size() != ys.size()) return false;
                    if (std::memcmp(xs.data(), ys.data(), xs.size()) != 0) {
                        // Charges the bytes up to and including the first difference: "abcd"
                        // against "abxd" charges 3.
                        weigh.text(static_cast<std::size_t>(std::mismatch(xs.begin(), xs.end(), ys.begin()).first -
                                                            xs.begin()) +
                                   1);
                        return false;
                    }
                    weigh.text(xs.size());
                }
                break;
            case ValueKind::Array: {
                const auto& xa = x->as_array();
                const auto& ya = y->as_array();
                if (xa.size() != ya.size()) return false;
                for (std::size_t i = xa.size(); i-- > 0;) work.push_back({&xa[i], &ya[i]});
                break;
            }
            case ValueKind::Object: {
                const auto& xo = x->as_object();
                const auto& yo = y->as_object();
                if (xo.size() != yo.size()) return false;
                // Every key is checked before any value is pushed, so a key mismatch ends the walk
                // without descending.
                for (std::size_t i = 0; i < xo.size(); ++i) {
                    weigh.text(xo[i].key.size());
                    if (xo[i].key != yo[i].key) return false;
                }
                for (std::size_t i = xo.size(); i-- > 0;) work.push_back({&xo[i].value, &yo[i].value});
                break;
            }
        }
        if (work.empty()) return true;
        std::tie(x, y) = work.pop();
    }
}

}  // namespace

bool json_values_equal(const Value& a, const Value& b) { return equal_walk(a, b, Unweighed{}); }

bool json_values_equal(const Value& a, const Value& b, ComparisonWork& work) { return equal_walk(a, b, Weighed{work}); }

// Finds the first item equal to v. Each item gets a fresh ComparisonWork whose limit is what
// remains of work's budget. An item's weight is added to work only if it reaches read_free_below
// or the item stopped, so cheap comparisons cost nothing: with read_free_below 100, an item
// weighing 40 is free. nullopt means either no match or a stop.
std::optional<std::size_t> find_first_compared(std::span<const Value> values, const Value& v, ComparisonWork& work,
                                               std::uint64_t read_free_below) {
    if (v.is_number() && plain_integer_text(v.number_text())) {
        // A plain integer (most values an enum is asked) is compared by its text with the numbers
        // written so too, weighed as equal_walk weighs it.
        const std::string_view text = v.number_text();
        for (std::size_t i = 0; i < values.size(); ++i) {
            ComparisonWork one{.limit = work.limit - work.weight};
            one.weight = ComparisonWork::kPartWeight;
            bool equal = false;
            // If the part charge alone is over the remaining limit, the item is left unequal and
            // the stop below ends the search.
            if (one.weight <= one.limit && values[i].is_number()) {
                const std::string_view other = values[i].number_text();
                one.weight += other.size() + text.size();
                // Two different texts that are both plain integers are taken as unequal without
                // the value comparison.
                equal = other == text || (!plain_integer_text(other) && number_text_values_equal(other, text));
            }
            if (one.weight >= read_free_below || one.stopped()) work.weight += one.weight;
            if (one.stopped()) return std::nullopt;
            if (equal) return i;
        }
        return std::nullopt;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        ComparisonWork one{.limit = work.limit - work.weight};
        const bool equal = equal_walk(values[i], v, Weighed{one});
        if (one.weight >= read_free_below || one.stopped()) work.weight += one.weight;
        if (one.stopped()) return std::nullopt;
        if (equal) return i;
    }
    return std::nullopt;
}

namespace {

// The 255 terminator keeps split strings apart: "ab" then "c" feeds a b FF c FF, while "a" then
// "bc" feeds a FF b c FF.
void feed_string(Hasher& h, std::string_view s) {
    h.write_bytes(s);
    h.write_u8(255);
}

// The first reader that accepts the text picks the tag (0, 1, 2, or 3 for raw text), which keeps
// the four classes apart. This hash follows the written class, not number equality.
void feed_number_classified(Hasher& h, std::string_view text) {
    if (auto u = read_u64_text(text)) {
        h.write_u64(0);
        h.write_u64(*u);
    } else if (auto s = read_i64_text(text)) {
        h.write_u64(1);
        h.write_u64(static_cast<uint64_t>(*s));
    } else if (auto x = read_finite_f64_text(text)) {
        h.write_u64(2);
        h.write_u64(std::bit_cast<uint64_t>(*x));
    } else {
        h.write_u64(3);
        feed_string(h, text);
    }
}

// Feeds the value that number equality compares: the decimal normal form of
// an exact text, or of the double (as written) of a text beyond the limits.
// A text that equals nothing feeds itself and answers false.
bool feed_number_for_unique(Hasher& h, std::string_view text) {
    // Zero feeds the single tag 0 whatever its sign, as the double path below does for zero. A
    // nonzero value feeds a sign tag of 1 or 2, then its head and tail digits, a terminator, and
    // the exponent as two 64-bit halves.
    auto feed_form = [&](const detail::WideNormalForm& wf) {
        const detail::DecimalNormalForm& nf = wf.form;
        if (nf.zero) {
            h.write_u64(0);
            return;
        }
        h.write_u64(nf.negative ? 2 : 1);
        h.write_bytes(nf.head);
        h.write_bytes(nf.tail);
        h.write_u8(255);
        // Exponents far out are left out: a long written one can equal one that fits.
        const __int128 exponent = detail::moderate_exponent(wf).value_or(0);
        // Exponents that moderate_exponent declines all feed 0; this only makes hashes collide,
        // and equality still decides.
        h.write_u64(static_cast<uint64_t>(exponent));
        h.write_u64(static_cast<uint64_t>(exponent >> 64));
    };
    if (auto wf = detail::wide_normal_form(text)) {
        feed_form(*wf);
        return true;
    }
    // Reached for texts beyond the wide normal form's limits.
    auto x = read_finite_f64_text(text);
    if (!x) {
        h.write_u64(3);
        feed_string(h, text);
        return false;
    }
    // The double's exact decimal value is rewritten as integer digits times a power of ten and
    // normalised. A numerator of 5 with pow10 1, negative, gives "-5e-1". If that text has no
    // normal form either, only the kind tag stands for the number, and the answer is still true.
    if (*x == 0) {
        h.write_u64(0);
        return true;
    }
    detail::DoubleDecimal dd = detail::double_as_written(*x);
    std::string digits = dd.numerator.get_str(10);
    if (dd.negative) digits.insert(digits.begin(), '-');
    digits += "e-" + std::to_string(dd.pow10);
    if (auto wf = detail::wide_normal_form(digits)) feed_form(*wf);
    return true;
}

// Kind tags and container sizes keep differently nested values apart (an
// array of empty arrays must not hash like its siblings), and members are
// already in key order, so walking them in order is independent of the order
// they were written in. Answers whether the value can equal anything at all:
// one that holds a number equal to nothing cannot.
template <class Weigh>
bool feed_unique(const Value& v, Hasher& h, Weigh weigh) {
    struct Entry {
        const Value* value;
        const std::string* key;
    };
    bool comparable = true;
    SmallStack<Entry, 32> work;
    work.push_back({&v, nullptr});
    while (!work.empty()) {
        if (!weigh.part()) return false;
        Entry e = work.pop();
        if (e.key != nullptr) {
            weigh.text(e.key->size());
            feed_string(h, *e.key);
        }
        const Value& x = *e.value;
        // A u8 tag here, unlike the u64 in hash_json_value; find_first_text reproduces these exact
        // bytes for a string.
        h.write_u8(static_cast<uint8_t>(x.kind()));
        switch (x.kind()) {
            case ValueKind::Null: break;
            case ValueKind::Boolean: h.write_u8(x.as_bool() ? 1 : 0); break;
            case ValueKind::Number:
                weigh.text(x.number_text().size());
                if (!feed_number_for_unique(h, x.number_text())) comparable = false;
                break;
            case ValueKind::String:
                weigh.text(x.as_string().size());
                feed_string(h, x.as_string());
                break;
            case ValueKind::Array: {
                const auto& items = x.as_array();
                h.write_u64(items.size());
                // Pushed in reverse so items are popped, and hashed, first to last.
                for (std::size_t i = items.size(); i-- > 0;) work.push_back({&items[i], nullptr});
                break;
            }
            case ValueKind::Object: {
                const auto& members = x.as_object();
                h.write_u64(members.size());
                for (std::size_t i = members.size(); i-- > 0;) work.push_back({&members[i].value, &members[i].key});
                break;
            }
        }
    }
    return comparable;
}

}  // namespace

// Numbers feed through feed_number_classified, so two numbers equal in value but written in
// different classes can hash differently.
void hash_json_value(const Value& v, Hasher& h) {
    // Pre-order walk; an entry with a key feeds the key before its value.
    struct Entry {
        const Value* value;
        const std::string* key;
    };
    SmallStack<Entry, 32> work;
    work.push_back({&v, nullptr});
    while (!work.empty()) {
        Entry e = work.pop();
        if (e.key != nullptr) feed_string(h, *e.key);
        const Value& x = *e.value;
        h.write_u64(static_cast<uint64_t>(x.kind()));
        switch (x.kind()) {
            case ValueKind::Null: break;
            case ValueKind::Boolean: h.write_u8(x.as_bool() ? 1 : 0); break;
            case ValueKind::Number: feed_number_classified(h, x.number_text()); break;
            case ValueKind::String: feed_string(h, x.as_string()); break;
            case ValueKind::Array: {
                const auto& items = x.as_array();
                h.write_u64(items.size());
                for (std::size_t i = items.size(); i-- > 0;) work.push_back({&items[i], nullptr});
                break;
            }
            case ValueKind::Object: {
                const auto& members = x.as_object();
                h.write_u64(members.size());
                for (std::size_t i = members.size(); i-- > 0;) work.push_back({&members[i].value, &members[i].key});
                break;
            }
        }
    }
}

// The answer about comparability is dropped; only the hash is wanted.
void hash_json_value_for_unique(const Value& v, Hasher& h) { (void)feed_unique(v, h, Unweighed{}); }

bool hash_json_value_for_unique(const Value& v, Hasher& h, ComparisonWork& work) {
    return feed_unique(v, h, Weighed{work});
}

// Under 16 items every pair is compared. Otherwise each item is hashed and the (hash, index) pairs
// are sorted. Hashes [7, 3, 7] sort to (3,1), (7,0), (7,2), and only items 0 and 2, the run of
// hash 7, are compared.
bool is_unique_array(std::span<const Value> items) {
    const std::size_t n = items.size();
    if (n < 2) return true;
    if (n < 16) {
        for (std::size_t i = 0; i + 1 < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (json_values_equal(items[i], items[j])) return false;
        return true;
    }
    // Sorting (hash, index) pairs groups the candidates for equality; only
    // items whose hashes match are compared.
    std::vector<std::pair<uint64_t, std::size_t>> keyed;
    keyed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Hasher h;
        // A value that equals nothing cannot be a duplicate; leaving it out
        // keeps many copies of such a value from being compared pairwise.
        if (feed_unique(items[i], h, Unweighed{})) keyed.emplace_back(h.finish(), i);
    }
    const std::size_t m = keyed.size();
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t start = 0; start < m;) {
        std::size_t end = start + 1;
        while (end < m && keyed[end].first == keyed[start].first) ++end;
        for (std::size_t i = start; i + 1 < end; ++i)
            for (std::size_t j = i + 1; j < end; ++j)
                if (json_values_equal(items[keyed[i].second], items[keyed[j].second])) return false;
        start = end;
    }
    return true;
}

// Builds the lookups that find_first uses. shapes_ holds the sorted distinct kind-and-size shapes
// of containers. keyed_ holds (hash, index) pairs of hashable values, and unhashed_ holds the rest
// in ascending order. When weight is given, hashing is charged to a shared work; once that work
// passes its limit, every later value lands in unhashed_.
EqualValueIndex::EqualValueIndex(std::span<const Value> values, std::uint64_t* weight) {
    keyed_.reserve(values.size());
    ComparisonWork work;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        if (v.is_array() || v.is_object()) shapes_.push_back(shape(v));
        Hasher h;
        if (weight != nullptr ? feed_unique(v, h, Weighed{work}) : feed_unique(v, h, Unweighed{})) {
            keyed_.emplace_back(h.finish(), static_cast<std::uint32_t>(i));
        } else {
            unhashed_.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (weight != nullptr) *weight += work.weight;
    std::size_t plain = 0;
    for (const Value& v : values) plain += v.is_number() && plain_integer_text(v.number_text()) ? 1 : 0;
    // Requiring size below UINT32_MAX keeps i + 1 within uint32; with more values plain_ stays
    // empty and find_first skips the plain path.
    if (plain > 0 && values.size() < UINT32_MAX) {
        // The table holds at least twice as many slots as plain texts, so probes always meet an
        // empty slot. For 3 plain texts, bit_ceil(6) is 8 and the mask is 7. Slots hold index + 1,
        // and 0 means empty.
        plain_.assign(std::bit_ceil(plain * 2), 0);
        const std::size_t mask = plain_.size() - 1;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values[i].is_number()) continue;
            const std::string_view text = values[i].number_text();
            if (!plain_integer_text(text)) {
                other_numbers_.push_back(static_cast<std::uint32_t>(i));
                continue;
            }
            for (std::size_t at = short_text_hash(text) & mask;; at = (at + 1) & mask) {
                if (plain_[at] == 0) {
                    plain_[at] = static_cast<std::uint32_t>(i + 1);
                    break;
                }
                // Indices are inserted in ascending order, so a repeated text keeps its earliest
                // index.
                if (values[plain_[at] - 1].number_text() == text) break;  // the first kept
            }
        }
    }
    // Sorted by hash, then by index, so the first equal value in a hash run has the smallest
    // index.
    std::sort(keyed_.begin(), keyed_.end());
    std::sort(shapes_.begin(), shapes_.end());
    shapes_.erase(std::unique(shapes_.begin(), shapes_.end()), shapes_.end());
}

// Puts the kind in the top 8 bits and the size, clamped to 56 bits, below it. Equal containers
// share kind and size, so a shape missing from shapes_ rules out every match.
std::uint64_t EqualValueIndex::shape(const Value& v) noexcept {
    constexpr std::uint64_t kSizes = (std::uint64_t{1} << 56) - 1;
    return (static_cast<std::uint64_t>(v.kind()) << 56) | std::min<std::uint64_t>(v.size(), kSizes);
}

// Probes the table for the identical text, which gives the earliest plain item written so. It then
// scans the non-plain numbers before that index by value, taking distinct plain texts as unequal.
// The weight charged mirrors hashing the number and comparing it once.
std::optional<std::size_t> EqualValueIndex::find_plain(std::span<const Value> values, const Value& v,
                                                       ComparisonWork& work) const {
    const std::string_view text = v.number_text();
    // Weighed as hashing the number and comparing it with the item found are.
    work.weight += ComparisonWork::kPartWeight + text.size();
    std::size_t found = values.size();
    const std::size_t mask = plain_.size() - 1;
    for (std::size_t at = short_text_hash(text) & mask; plain_[at] != 0; at = (at + 1) & mask) {
        if (values[plain_[at] - 1].number_text() == text) {
            found = plain_[at] - 1;
            work.weight += ComparisonWork::kPartWeight + 2 * text.size();
            break;
        }
    }
    for (const std::uint32_t i : other_numbers_) {
        // other_numbers_ is ascending, so once an index reaches found, nothing later can be
        // earlier.
        if (i >= found || work.stopped()) break;
        if (json_values_equal(v, values[i], work)) found = i;
    }
    if (work.stopped() || found == values.size()) return std::nullopt;
    return found;
}

// Tries four paths in order: the plain integer table, the shape filter, a linear scan for values
// that cannot equal anything, and otherwise the hash run plus unhashed_. kWorthFrom bounds how
// many non-plain numbers the plain path will scan.
std::optional<std::size_t> EqualValueIndex::find_first(std::span<const Value> values, const Value& v,
                                                       ComparisonWork& work) const {
    // A plain integer, where few numbers are written otherwise, is one look.
    if (!plain_.empty() && other_numbers_.size() <= kWorthFrom && v.is_number() && plain_integer_text(v.number_text()))
        return find_plain(values, v, work);
    if ((v.is_array() || v.is_object()) && !std::binary_search(shapes_.begin(), shapes_.end(), shape(v))) {
        return std::nullopt;
    }
    Hasher h;
    // A hash stopped on budget also returns false; the loop then ends at once because work is
    // stopped.
    if (!hash_json_value_for_unique(v, h, work)) {
        // A value that can equal nothing is compared one by one all the same, as the list would be.
        for (std::size_t i = 0; i < values.size() && !work.stopped(); ++i) {
            if (json_values_equal(v, values[i], work)) return i;
        }
        return std::nullopt;
    }
    const std::uint64_t key = h.finish();
    std::size_t found = values.size();
    for (auto it = std::lower_bound(keyed_.begin(), keyed_.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0});
         it != keyed_.end() && it->first == key; ++it) {
        if (json_values_equal(v, values[it->second], work)) {
            found = it->second;
            break;
        }
        if (work.stopped()) return std::nullopt;
    }
    // An unhashed value earlier than the hash match can still be the first equal one, so it is
    // checked up to found.
    for (const std::uint32_t i : unhashed_) {
        if (i >= found || work.stopped()) break;
        if (json_values_equal(v, values[i], work)) found = i;
    }
    if (work.stopped() || found == values.size()) return std::nullopt;
    return found;
}

// Finds a string item from its bare text without building a Value. It hashes the bytes feed_unique
// feeds for a string at the root: the kind tag, the text and the terminator. Each candidate in the
// hash run is charged before it is compared.
std::optional<std::size_t> EqualValueIndex::find_first_text(std::span<const Value> values, std::string_view text,
                                                            ComparisonWork& work) const {
    // Hashed as hash_json_value_for_unique hashes a string. Only numbers leave a value unhashed.
    work.weight += ComparisonWork::kPartWeight + text.size();
    Hasher h;
    h.write_u8(static_cast<uint8_t>(ValueKind::String));
    feed_string(h, text);
    const std::uint64_t key = h.finish();
    for (auto it = std::lower_bound(keyed_.begin(), keyed_.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0});
         it != keyed_.end() && it->first == key && !work.stopped(); ++it) {
        const Value& v = values[it->second];
        work.weight += ComparisonWork::kPartWeight + text.size();
        if (v.is_string() && v.as_string() == text) return it->second;
    }
    return std::nullopt;
}

}  // namespace deririrore::value
