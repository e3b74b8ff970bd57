#pragma once
// Value equality with exact numbers, the uniqueness test, and value hashing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "deririrore/value/value.hpp"

namespace deririrore::value {

// Structural equality; numbers equal when their texts denote the same value
// (1 = 1.0 = 1e0). Iterative, so any depth is safe.
bool json_values_equal(const Value& a, const Value& b);

// What comparing or hashing values reads, weighed in text bytes: each pair of values compared (or
// value hashed) weighs kPartWeight, each byte of text read one. A walk stops once its weight passes
// `limit`; its answer is then open (`stopped`), and the caller says so.
struct ComparisonWork {
    static constexpr std::uint64_t kPartWeight = 4;
    std::uint64_t weight = 0;
    std::uint64_t limit = UINT64_MAX;
    bool stopped() const noexcept { return weight > limit; }
};

// json_values_equal, its reading weighed into `work`: false once stopped.
bool json_values_equal(const Value& a, const Value& b, ComparisonWork& work);

// The position of the first of `values` equal to `v`, compared one by one, each comparison weighed into
// `work` where it reads `read_free_below` or more (a shorter one is as cheap as any check): none where
// no value is equal, or where the walk stopped.
std::optional<std::size_t> find_first_compared(std::span<const Value> values, const Value& v, ComparisonWork& work,
                                               std::uint64_t read_free_below);

// True when no two items are equal under json_values_equal.
bool is_unique_array(std::span<const Value> items);

// The full 128-bit product of `a` and `b`, its halves folded together: the mixing step of the
// hashes here.
inline uint64_t fold_mul(uint64_t a, uint64_t b) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// The seeds every Hasher starts from: random, created once per process.
struct HashSeeds {
    uint64_t k0;
    uint64_t k1;
};
const HashSeeds& process_hash_seeds();
// Makes the process's seeds derive from `seed` instead of chance, so that two runs of one binary
// hash alike (a benchmark comparing instruction counts). Call it before anything hashes, from
// one thread; false, and no effect, once the seeds are settled.
bool fix_process_hash_seeds(uint64_t seed) noexcept;

// A streaming 64-bit hasher. Writes are buffered into 64-bit words, so the
// result depends on the fed bytes only, not on how they were split.
class Hasher {
public:
    Hasher() noexcept : Hasher(process_hash_seeds()) {}
    explicit Hasher(const HashSeeds& seeds) noexcept;
    void write_u8(uint8_t b) noexcept;
    void write_u64(uint64_t w) noexcept;
    void write_bytes(std::string_view bytes) noexcept;
    uint64_t finish() const noexcept;

private:
    void absorb(uint64_t word) noexcept;
    uint64_t state_;
    uint64_t k1_;
    uint64_t pending_ = 0;
    unsigned pending_len_ = 0;
    uint64_t total_len_ = 0;
};

// Feeds a value with numbers classified by representation (1 and 1.0 hash
// differently; 1.0 and 1.00 alike). For hash sets of values kept as written.
void hash_json_value(const Value& v, Hasher& h);
// Feeds a value so that values equal under json_values_equal hash equally
// (1 and 1.0 alike; objects independent of member order).
void hash_json_value_for_unique(const Value& v, Hasher& h);

// hash_json_value_for_unique, its reading weighed into `work`. Answers whether the value can equal
// anything: one that holds a number equal to nothing cannot (nor can a walk that stopped).
bool hash_json_value_for_unique(const Value& v, Hasher& h, ComparisonWork& work);

// The values of a list, found by value equality in time that does not grow with the list: their
// uniqueness hashes, sorted, and for arrays and objects their sizes, so that an instance of a size no
// value has is not even hashed. Holds positions in the list it was built from, which the finds take.
// An integer written as JSON writes it alone: "-"? then "0" or digits not starting with "0" ("-0" is
// not: it equals "0"). Two such texts are equal numbers exactly where they are equal texts.
inline bool plain_integer_text(std::string_view t) noexcept {
    if (t == "-0") return false;
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty() || (t[0] == '0' && t.size() > 1)) return false;
    for (const char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// A short text's hash for open-addressed tables of such texts.
inline std::uint64_t short_text_hash(std::string_view t) noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : t) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
}

class EqualValueIndex {
public:
    // Shorter lists are scanned faster than a value is hashed.
    static constexpr std::size_t kWorthFrom = 11;
    // Adds what hashing the values read to `weight`, where given.
    explicit EqualValueIndex(std::span<const Value> values, std::uint64_t* weight = nullptr);
    // The position of the first value of `values` equal to `v`, its reading weighed into `work`:
    // none where no value is equal, or where the walk stopped.
    std::optional<std::size_t> find_first(std::span<const Value> values, const Value& v, ComparisonWork& work) const;
    // The same for a string value of `text` (a member name), without making the value.
    std::optional<std::size_t> find_first_text(std::span<const Value> values, std::string_view text,
                                               ComparisonWork& work) const;

private:
    static std::uint64_t shape(const Value& v) noexcept;
    // (hash, position), in that order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed_;
    // Positions of values that can equal nothing (see hash_json_value_for_unique), compared one by
    // one all the same: the hash alone does not decide what equals nothing.
    std::vector<std::uint32_t> unhashed_;
    // shape() of every array and object, sorted.
    std::vector<std::uint64_t> shapes_;
    // The numbers written as plain integers (most enums' items), found by their text in one look: an
    // open-addressed table of the first position + 1 of each text, 0 for none. The other numbers'
    // positions, ascending, are compared one by one before the position found.
    std::vector<std::uint32_t> plain_;
    std::vector<std::uint32_t> other_numbers_;
    std::optional<std::size_t> find_plain(std::span<const Value> values, const Value& v, ComparisonWork& work) const;
};

// Function objects over the uniqueness hash and value equality, for hash
// containers keyed by values.
struct JsonValueHash {
    std::size_t operator()(const Value& v) const {
        Hasher h;
        hash_json_value_for_unique(v, h);
        return static_cast<std::size_t>(h.finish());
    }
};
struct JsonValueEqual {
    bool operator()(const Value& a, const Value& b) const { return json_values_equal(a, b); }
};

}  // namespace deririrore::value
