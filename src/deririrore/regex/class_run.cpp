#include "deririrore/regex/class_run.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deririrore/regex/charset.hpp"
#include "deririrore/regex/parser.hpp"
#include "deririrore/regex/unicode.hpp"

namespace deririrore::regex::detail {
namespace {

bool single_character(NodeKind kind) {
    return kind == NodeKind::Literal || kind == NodeKind::Dot || kind == NodeKind::PerlClass ||
           kind == NodeKind::UnicodeClass || kind == NodeKind::Bracketed;
}

// Plain groups change nothing about what a single item matches.
uint32_t unwrap(const Tree& t, uint32_t id) {
    for (;;) {
        const Node& node = t.nodes[id];
        if (node.kind != NodeKind::Group || static_cast<GroupKind>(node.sub) > GroupKind::NonCapturing ||
            node.children.size() != 1) {
            return id;
        }
        id = node.children[0];
    }
}

enum class Anchor : unsigned char { None, Start, End };

Anchor anchor_of(const Node& node) {
    if (node.kind != NodeKind::Assertion) return Anchor::None;
    const bool multi = (node.flags & kMultiLine) != 0;
    switch (static_cast<AssertionKind>(node.sub)) {
        case AssertionKind::StartLine: return multi ? Anchor::None : Anchor::Start;
        case AssertionKind::EndLine: return multi ? Anchor::None : Anchor::End;
        case AssertionKind::StartText: return Anchor::Start;
        case AssertionKind::EndText: return Anchor::End;
        default: return Anchor::None;
    }
}

// Whether `c` is a member of a class kept as a bitmap of its ASCII members and its sorted ranges at
// or above U+0080.
bool in_class(const std::array<uint64_t, 2>& ascii, const std::pair<char32_t, char32_t>* wide, size_t wide_count,
              char32_t c) {
    if (c < 0x80) return (ascii[c >> 6] >> (c & 63)) & 1u;
    const auto* end = wide + wide_count;
    const auto* it =
        std::upper_bound(wide, end, c, [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    return it != wide && c <= std::prev(it)->second;
}

// A single-character item with or without a quantifier: its counts and its members, the ASCII ones
// as a bitmap and the rest as sorted ranges.
struct RepeatedClass {
    uint32_t min = 1;
    uint32_t max = 1;
    bool bounded = true;
    icu::UnicodeSet set;
    std::array<uint64_t, 2> ascii{};
    std::vector<std::pair<char32_t, char32_t>> wide;
};

std::optional<RepeatedClass> repeated_class_of(const Tree& t, uint32_t item) {
    RepeatedClass out;
    if (t.nodes[item].kind == NodeKind::Repetition) {
        const Node& rep = t.nodes[item];
        out.min = rep.min;
        out.max = rep.max;
        out.bounded = rep.has_max;
        item = unwrap(t, rep.children[0]);
    }
    const Node& atom = t.nodes[item];
    if (!single_character(atom.kind)) return std::nullopt;
    std::string error;
    if (!node_charset(t, atom, out.set, error)) return std::nullopt;
    for (int32_t r = 0; r < out.set.getRangeCount(); ++r) {
        auto lo = static_cast<char32_t>(out.set.getRangeStart(r));
        const auto hi = static_cast<char32_t>(out.set.getRangeEnd(r));
        for (; lo <= hi && lo < 0x80; ++lo) out.ascii[lo >> 6] |= uint64_t{1} << (lo & 63);
        if (lo <= hi) out.wide.emplace_back(lo, hi);
    }
    return out;
}

}  // namespace

// A run's size is measured against configured limits; the eight-byte scan's fields fit in what
// would be padding, so that size does not depend on them.
static_assert(sizeof(void*) != 8 || sizeof(ClassRun) == 56);

bool ClassRun::contains(char32_t c) const { return in_class(ascii_, wide_.get(), wide_count_, c); }

size_t ClassRun::size_bytes() const noexcept { return sizeof(ClassRun) + wide_count_ * sizeof(wide_[0]); }

namespace {

#if !defined(__SSE2__)
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;
#endif

uint64_t load8(const char* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

uint64_t load4(const char* p) {
    uint32_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Every byte of p[0, r) for 4 <= r < 8, some twice, and no other byte: whether all are members
// is then one test of the word.
uint64_t load_short(const char* p, size_t r) { return load4(p) | load4(p + r - 4) << 32; }

#if defined(__SSE2__)
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The eight bytes of p[0, 8) in the low half and those of q[0, 8) in the high half.
__m128i load8_pair(const char* p, const char* q) {
    return _mm_set_epi64x(static_cast<long long>(load8(q)), static_cast<long long>(load8(p)));
}
#endif

#if !defined(__SSE2__)
// Index of the first byte in memory order whose high bit is set in `bytes`.
size_t first_byte(uint64_t bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(std::countr_zero(bytes)) >> 3;
    } else {
        return static_cast<size_t>(std::countl_zero(bytes)) >> 3;
    }
}
#endif

}  // namespace

// Which bytes of a word are not ASCII members. x + (0x80 - lo) sets the high bit of a byte
// x >= lo, x + (0x7f - hi) that of a byte x > hi, in every byte at once; the number of ranges and
// whether they are those of members are fixed, so that the constants are worked out once per text
// and kept in registers.
template <size_t Ranges, bool ByMembers>
class AsciiTest {
public:
    explicit AsciiTest(const std::array<std::pair<uint8_t, uint8_t>, 4>& ranges) {
#if defined(__SSE2__)
        // The eight bytes of the ranges read at once, each spread over four lanes, then each group
        // of four over all sixteen.
        if constexpr (Ranges > 0) {
            static_assert(sizeof ranges == sizeof(uint64_t));
            uint64_t packed = 0;
            std::memcpy(&packed, ranges.data(), sizeof packed);
            const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(packed));
            const __m128i twice = _mm_unpacklo_epi8(bytes, bytes);
            const __m128i low = _mm_unpacklo_epi16(twice, twice);
            const __m128i high = _mm_unpackhi_epi16(twice, twice);
            sums_[0] = {_mm_shuffle_epi32(low, 0x00), _mm_shuffle_epi32(low, 0x55)};
            if constexpr (Ranges > 1) sums_[1] = {_mm_shuffle_epi32(low, 0xaa), _mm_shuffle_epi32(low, 0xff)};
            if constexpr (Ranges > 2) sums_[2] = {_mm_shuffle_epi32(high, 0x00), _mm_shuffle_epi32(high, 0x55)};
            if constexpr (Ranges > 3) sums_[3] = {_mm_shuffle_epi32(high, 0xaa), _mm_shuffle_epi32(high, 0xff)};
        }
#else
        for (size_t r = 0; r < Ranges; ++r) {
            from_[r] = ranges[r].first * kOnes;
            past_[r] = ranges[r].second * kOnes;
        }
#endif
    }

#if defined(__SSE2__)
    // Sixteen bytes, as a mask with bit t for byte t. Lanes do not carry into each other, so the
    // high bits need no clearing: a byte with its high bit set is outside whatever its sums say.
    unsigned outsiders(__m128i w) const {
        __m128i in = _mm_setzero_si128();
        for (const Sums& sum : sums_) {
            in = _mm_or_si128(in, _mm_andnot_si128(_mm_add_epi8(w, sum.past), _mm_add_epi8(w, sum.from)));
        }
        if constexpr (ByMembers) in = _mm_xor_si128(in, _mm_set1_epi8(static_cast<char>(0x80)));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(w, in)));
    }
#else
    // Eight bytes, as their high bits. With the high bits cleared no byte carries into its
    // neighbour.
    uint64_t outsiders(uint64_t w) const {
        const uint64_t x = w & ~kHigh;
        uint64_t in = 0;
        for (size_t r = 0; r < Ranges; ++r) in |= (x + from_[r]) & ~(x + past_[r]);
        in &= kHigh;
        return (w & kHigh) | (ByMembers ? in ^ kHigh : in);
    }
#endif

private:
#if defined(__SSE2__)
    struct Sums {
        __m128i from;
        __m128i past;
    };
    std::array<Sums, Ranges> sums_{};
#else
    std::array<uint64_t, Ranges> from_{};
    std::array<uint64_t, Ranges> past_{};
#endif
};

// How many bytes at the start of a text of at least four bytes are ASCII members, or fewer (never
// more) where finding the first byte that is not one would cost more than the scan that follows
// gains: the text is read in whole words, its last word overlapping the one before, a text under
// one word in two overlapping halves. No byte outside the text is read.
template <size_t Ranges, bool ByMembers>
[[gnu::always_inline]] inline size_t ascii_member_prefix(const AsciiTest<Ranges, ByMembers>& test,
                                                         std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
#if defined(__SSE2__)
    unsigned out = 0;
    size_t at = 0;
    if (n >= 16) {
        for (; at + 16 < n; at += 16) {
            out = test.outsiders(load16(p + at));
            if (out != 0) return at + static_cast<size_t>(std::countr_zero(out));
        }
        // The last sixteen bytes, without those already passed.
        out = test.outsiders(load16(p + n - 16)) >> (16 - (n - at));
    } else if (n >= 8) {
        // Byte t in lane t below eight, in lane t + 16 - n from n - 8 on.
        const unsigned both = test.outsiders(load8_pair(p, p + n - 8));
        out = (both & 0xffu) | ((both >> (16 - n)) & 0xff00u);
    } else {
        // Byte t in lane t below four, in lane t + 8 - n from n - 4 on; the lanes above are empty.
        const unsigned both = test.outsiders(_mm_cvtsi64_si128(static_cast<long long>(load_short(p, n))));
        out = (both & 0xfu) | ((both >> (8 - n)) & 0xf0u);
    }
    return out == 0 ? n : at + static_cast<size_t>(std::countr_zero(out));
#else
    if (n < 8) return test.outsiders(load_short(p, n)) == 0 ? n : 0;
    size_t at = 0;
    for (; at + 8 < n; at += 8) {
        const uint64_t out = test.outsiders(load8(p + at));
        if (out != 0) return at + first_byte(out);
    }
    return test.outsiders(load8(p + n - 8)) == 0 ? n : at;
#endif
}

template <bool Words, size_t Ranges, bool ByMembers>
bool ClassRun::match(std::string_view text, size_t known) const {
    [[maybe_unused]] const AsciiTest<Ranges, ByMembers> test(ranges_);
    size_t i = known;
    const size_t n = text.size();
    // Whether the character at i is a member; moves i past it.
    const auto next = [&]() -> bool {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            return (ascii_[byte >> 6] >> (byte & 63)) & 1u;
        }
        char32_t cp = 0;
        const size_t len = decode_one(text, i, cp);
        if (len == 0) {
            ++i;
            return false;
        }
        i += len;
        return contains(cp);
    };
#if defined(__SSE2__)
    // Moves i past ASCII members, each a character of its own, read sixteen bytes at a time, and
    // answers how many: up to the first byte that is not one or to the end, or once `room` are
    // passed (the caller has its answer then). The last bytes are read in one overlapping load with
    // those already passed shifted out, the last eight to fifteen of a shorter text in two
    // overlapping halves, four to seven in one word. Whatever it stops at goes through `next`, as
    // do the last one to three bytes of a text under sixteen.
    const auto skip = [&](uint64_t room) -> uint64_t {
        const char* p = text.data();
        uint64_t skipped = 0;
        while (n - i >= 16) {
            const unsigned out = test.outsiders(load16(p + i));
            if (out != 0) {
                const auto k = static_cast<size_t>(std::countr_zero(out));
                i += k;
                return skipped + k;
            }
            i += 16;
            skipped += 16;
            if (skipped >= room) return skipped;
        }
        const size_t left = n - i;
        unsigned out = 0;  // bit t: whether byte i + t is outside, for t < left
        if (n >= 16) {
            out = test.outsiders(load16(p + n - 16)) >> (16 - left);
        } else if (left >= 8) {
            const unsigned both = test.outsiders(load8_pair(p + i, p + n - 8));
            out = (both & 0xffu) | ((both >> (16 - left)) & 0xff00u);
        } else if (left >= kWordScanFrom) {
            const unsigned both = test.outsiders(_mm_cvtsi64_si128(static_cast<long long>(load_short(p + i, left))));
            out = (both & 0xfu) | ((both >> (8 - left)) & 0xf0u);
        } else {
            return skipped;
        }
        if (out == 0) {
            i = n;
            return skipped + left;
        }
        const auto k = static_cast<size_t>(std::countr_zero(out));
        i += k;
        return skipped + k;
    };
#else
    // Moves i past ASCII members, each a character of its own, read eight bytes at a time, and
    // answers how many: up to the first byte that is not one, or to the end when the last four to
    // seven bytes all are, or once `room` are passed (the caller has its answer then). Whatever
    // it stops at goes through `next`, as do texts' last one to three bytes.
    const auto skip = [&](uint64_t room) -> uint64_t {
        uint64_t skipped = 0;
        while (n - i >= 8) {
            const uint64_t out = test.outsiders(load8(text.data() + i));
            if (out != 0) {
                const size_t k = first_byte(out);
                i += k;
                return skipped + k;
            }
            i += 8;
            skipped += 8;
            if (skipped >= room) return skipped;
        }
        const size_t left = n - i;
        if (left >= kWordScanFrom && test.outsiders(load_short(text.data() + i, left)) == 0) {
            i = n;
            skipped += left;
        }
        return skipped;
    };
#endif
    constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();
    // The `known` bytes passed are members, each a character: a run of that many so far.
    if (at_start_ && at_end_) {
        const uint64_t upper = bounded_ ? max_ : kNoStop;
        // At `upper + 1` characters the text has too many; unbounded, the room never runs out.
        const uint64_t stop = bounded_ ? uint64_t{max_} + 1 : kNoStop;
        uint64_t count = known;
        if (count > upper) return false;
        while (i < n) {
            if constexpr (Words) {
                count += skip(stop - count);
                if (count > upper) return false;
                if (i == n) break;
            }
            if (!next() || ++count > upper) return false;
        }
        return count >= min_;
    }
    if (min_ == 0) return true;
    uint64_t run = known;
    if (at_start_) {
        if (run >= min_) return true;
        while (i < n) {
            if constexpr (Words) {
                run += skip(min_ - run);
                if (run >= min_) return true;
                if (i == n) break;
            }
            if (!next()) return false;
            if (++run >= min_) return true;
        }
        return false;
    }
    if (at_end_) {
        while (i < n) {
            if constexpr (Words) {
                run += skip(kNoStop);
                if (i == n) break;
            }
            run = next() ? run + 1 : 0;
        }
        return run >= min_;
    }
    if (run >= min_) return true;
    while (i < n) {
        if constexpr (Words) {
            run += skip(min_ - run);
            if (run >= min_) return true;
            if (i == n) break;
        }
        if (!next()) {
            run = 0;
        } else if (++run >= min_) {
            return true;
        }
    }
    return false;
}

template bool ClassRun::match<false, 0, false>(std::string_view text, size_t known) const;

template <size_t Ranges, bool ByMembers>
inline bool ClassRun::match_ascii_first(std::string_view text) const {
    const AsciiTest<Ranges, ByMembers> test(ranges_);
    const size_t known = ascii_member_prefix(test, text);
    // Every byte a character and a member: a run as long as the text from its start to its end,
    // which each anchoring asks only to be long enough, and short enough when both ends are held.
    if (known == text.size()) return known >= min_ && !(at_start_ && at_end_ && bounded_ && known > max_);
    return match<true, Ranges, ByMembers>(text, known);
}

bool ClassRun::match_by_words(std::string_view text) const {
    static_assert(kMaxRanges == 4, "a case for every number of ranges");
    const bool by_members = scan_ == Scan::Members;
    switch (range_count_) {
        // Every ASCII byte a member: no ASCII byte is outside.
        case 0:
            return match_ascii_first<0, false>(text);
        case 1:
            return by_members ? match_ascii_first<1, true>(text) : match_ascii_first<1, false>(text);
        case 2:
            return by_members ? match_ascii_first<2, true>(text) : match_ascii_first<2, false>(text);
        case 3:
            return by_members ? match_ascii_first<3, true>(text) : match_ascii_first<3, false>(text);
        default:
            return by_members ? match_ascii_first<4, true>(text) : match_ascii_first<4, false>(text);
    }
}

bool ClassChain::Link::contains(char32_t c) const { return in_class(ascii, wide.data(), wide.size(), c); }

bool ClassChain::is_match(std::string_view text) const {
    size_t i = 0;
    const size_t n = text.size();
    // How many bytes the character at i takes when it is a member of `link`, else 0.
    const auto member = [&](const Link& link) -> size_t {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) return (link.ascii[byte >> 6] >> (byte & 63)) & 1u;
        char32_t cp = 0;
        const size_t len = decode_one(text, i, cp);
        return len != 0 && link.contains(cp) ? len : 0;
    };
    for (const Link& link : links_) {
        if (link.bounded && link.min == link.max) {
            for (uint32_t k = 0; k < link.min; ++k) {
                const size_t len = i < n ? member(link) : 0;
                if (len == 0) return false;
                i += len;
            }
            continue;
        }
        // The run ends where its characters do: the next run (or the end anchor) cannot take one.
        uint64_t count = 0;
        for (size_t len = 0; i < n && (len = member(link)) != 0; i += len) ++count;
        if (count < link.min || (link.bounded && count > link.max)) return false;
    }
    return i == n;
}

namespace {

// Links beyond this many are left to the engines; a chain's memory stays small.
constexpr size_t kMaxLinks = 64;

// The items of a pattern's top level, without empty items and flag settings, each unwrapped.
std::vector<uint32_t> top_level_items(const Tree& t) {
    std::vector<uint32_t> items;
    const Node& root = t.nodes[unwrap(t, t.root)];
    if (root.kind == NodeKind::Concat) {
        for (uint32_t child : root.children) {
            const NodeKind kind = t.nodes[child].kind;
            if (kind == NodeKind::Empty || kind == NodeKind::SetFlags) continue;
            items.push_back(unwrap(t, child));
        }
    } else {
        items.push_back(unwrap(t, t.root));
    }
    return items;
}

}  // namespace

std::optional<ClassChain> class_chain_of(const Analysis& a) {
    const Tree& t = a.tree;
    if (!a.engine_ok || t.has_lookaround || t.has_backref || t.nodes.empty()) return std::nullopt;
    const std::vector<uint32_t> items = top_level_items(t);
    if (items.size() < 4 || items.size() - 2 > kMaxLinks) return std::nullopt;
    if (anchor_of(t.nodes[items.front()]) != Anchor::Start || anchor_of(t.nodes[items.back()]) != Anchor::End) {
        return std::nullopt;
    }
    ClassChain chain;
    std::vector<icu::UnicodeSet> sets;
    for (size_t k = 1; k + 1 < items.size(); ++k) {
        std::optional<RepeatedClass> item = repeated_class_of(t, items[k]);
        if (!item) return std::nullopt;
        ClassChain::Link link;
        link.min = item->min;
        link.max = item->max;
        link.bounded = item->bounded;
        link.ascii = item->ascii;
        link.wide = std::move(item->wide);
        chain.links_.push_back(std::move(link));
        sets.push_back(std::move(item->set));
    }
    for (size_t k = 0; k + 1 < chain.links_.size(); ++k) {
        const ClassChain::Link& link = chain.links_[k];
        if (link.bounded && link.min == link.max) continue;
        if (chain.links_[k + 1].min == 0 || !sets[k].containsNone(sets[k + 1])) return std::nullopt;
    }
    return chain;
}

std::optional<ClassRun> class_run_of(const Analysis& a) {
    const Tree& t = a.tree;
    if (!a.engine_ok || t.has_lookaround || t.has_backref || t.nodes.empty()) return std::nullopt;
    const std::vector<uint32_t> items = top_level_items(t);
    ClassRun run;
    size_t first = 0;
    size_t last = items.size();
    if (first < last && anchor_of(t.nodes[items[first]]) == Anchor::Start) {
        run.at_start_ = true;
        ++first;
    }
    if (first < last && anchor_of(t.nodes[items[last - 1]]) == Anchor::End) {
        run.at_end_ = true;
        --last;
    }
    if (last - first != 1) return std::nullopt;
    const std::optional<RepeatedClass> item = repeated_class_of(t, items[first]);
    if (!item) return std::nullopt;
    run.min_ = item->min;
    run.max_ = item->max;
    run.bounded_ = item->bounded;
    run.ascii_ = item->ascii;
    const std::vector<std::pair<char32_t, char32_t>>& wide = item->wide;
    if (!wide.empty()) {
        run.wide_ = std::make_unique<std::pair<char32_t, char32_t>[]>(wide.size());
        std::copy(wide.begin(), wide.end(), run.wide_.get());
        run.wide_count_ = static_cast<uint32_t>(wide.size());
    }
    // The ASCII ranges of members and of the bytes outside; the fewer serve the eight-byte scan.
    std::array<std::vector<std::pair<uint8_t, uint8_t>>, 2> ranges;  // [0] outside, [1] members
    for (unsigned c = 0; c < 0x80; ++c) {
        const bool member = run.contains(c);
        auto& list = ranges[member ? 1 : 0];
        if (c > 0 && run.contains(c - 1) == member) {
            list.back().second = static_cast<uint8_t>(c);
        } else {
            list.emplace_back(static_cast<uint8_t>(c), static_cast<uint8_t>(c));
        }
    }
    // Without an ASCII member every ASCII byte ends a run at once; the byte-by-byte test is as quick.
    if (!ranges[1].empty()) {
        const bool by_members = ranges[1].size() <= ranges[0].size();
        const auto& chosen = ranges[by_members ? 1 : 0];
        if (chosen.size() <= ClassRun::kMaxRanges) {
            run.scan_ = by_members ? ClassRun::Scan::Members : ClassRun::Scan::Outsiders;
            run.range_count_ = static_cast<uint8_t>(chosen.size());
            for (size_t r = 0; r < chosen.size(); ++r) {
                run.ranges_[r] = {static_cast<uint8_t>(0x80u - chosen[r].first),
                                  static_cast<uint8_t>(0x7fu - chosen[r].second)};
            }
        }
    }
    return run;
}

}  // namespace deririrore::regex::detail
