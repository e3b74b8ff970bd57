#include "deririrore/regex/class_run.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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

}  // namespace

// A run's size is measured against configured limits; the eight-byte scan's fields fit in what
// would be padding, so that size does not depend on them.
static_assert(sizeof(void*) != 8 || sizeof(ClassRun) == 56);

bool ClassRun::contains(char32_t c) const {
    if (c < 0x80) return (ascii_[c >> 6] >> (c & 63)) & 1u;
    const auto* begin = wide_.get();
    const auto* end = begin + wide_count_;
    const auto* it =
        std::upper_bound(begin, end, c, [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    return it != begin && c <= std::prev(it)->second;
}

size_t ClassRun::size_bytes() const noexcept { return sizeof(ClassRun) + wide_count_ * sizeof(wide_[0]); }

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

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

// Index of the first byte in memory order whose high bit is set in `bytes`.
size_t first_byte(uint64_t bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(std::countr_zero(bytes)) >> 3;
    } else {
        return static_cast<size_t>(std::countl_zero(bytes)) >> 3;
    }
}

}  // namespace

template <bool Words, size_t Ranges, bool ByMembers>
bool ClassRun::match(std::string_view text) const {
    // x + (0x80 - lo) sets the high bit of a byte x >= lo, x + (0x7f - hi) that of a byte x > hi,
    // in every byte of the word at once.
    std::array<uint64_t, Ranges> from{};
    std::array<uint64_t, Ranges> past{};
    for (size_t r = 0; r < Ranges; ++r) {
        from[r] = ranges_[r].first * kOnes;
        past[r] = ranges_[r].second * kOnes;
    }
    size_t i = 0;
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
    // Which bytes of a word are not ASCII members: their high bits. With the high bits cleared no
    // byte carries into its neighbour.
    const auto outsiders = [&](uint64_t w) -> uint64_t {
        const uint64_t x = w & ~kHigh;
        uint64_t in = 0;
        for (size_t r = 0; r < Ranges; ++r) in |= (x + from[r]) & ~(x + past[r]);
        in &= kHigh;
        return (w & kHigh) | (ByMembers ? in ^ kHigh : in);
    };
    // Moves i past ASCII members, each a character of its own, read eight bytes at a time, and
    // answers how many: up to the first byte that is not one, or to the end when the last four to
    // seven bytes all are, or once `room` are passed (the caller has its answer then). Whatever
    // it stops at goes through `next`, as do texts' last one to three bytes.
    const auto skip = [&](uint64_t room) -> uint64_t {
        uint64_t skipped = 0;
        while (n - i >= 8) {
            const uint64_t out = outsiders(load8(text.data() + i));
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
        if (left >= kWordScanFrom && outsiders(load_short(text.data() + i, left)) == 0) {
            i = n;
            skipped += left;
        }
        return skipped;
    };
    constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();
    if (at_start_ && at_end_) {
        const uint64_t upper = bounded_ ? max_ : kNoStop;
        // At `upper + 1` characters the text has too many; unbounded, the room never runs out.
        const uint64_t stop = bounded_ ? uint64_t{max_} + 1 : kNoStop;
        uint64_t count = 0;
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
    uint64_t run = 0;
    if (at_start_) {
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

template bool ClassRun::match<false, 0, false>(std::string_view text) const;

bool ClassRun::match_by_words(std::string_view text) const {
    static_assert(kMaxRanges == 4, "a case for every number of ranges");
    const bool by_members = scan_ == Scan::Members;
    switch (range_count_) {
        // Every ASCII byte a member: no ASCII byte is outside.
        case 0:
            return match<true, 0, false>(text);
        case 1:
            return by_members ? match<true, 1, true>(text) : match<true, 1, false>(text);
        case 2:
            return by_members ? match<true, 2, true>(text) : match<true, 2, false>(text);
        case 3:
            return by_members ? match<true, 3, true>(text) : match<true, 3, false>(text);
        default:
            return by_members ? match<true, 4, true>(text) : match<true, 4, false>(text);
    }
}

std::optional<ClassRun> class_run_of(const Analysis& a) {
    const Tree& t = a.tree;
    if (!a.engine_ok || t.has_lookaround || t.has_backref || t.nodes.empty()) return std::nullopt;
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
    uint32_t item = items[first];
    if (t.nodes[item].kind == NodeKind::Repetition) {
        const Node& rep = t.nodes[item];
        run.min_ = rep.min;
        run.max_ = rep.max;
        run.bounded_ = rep.has_max;
        item = unwrap(t, rep.children[0]);
    }
    const Node& atom = t.nodes[item];
    if (!single_character(atom.kind)) return std::nullopt;
    icu::UnicodeSet set;
    std::string error;
    if (!node_charset(t, atom, set, error)) return std::nullopt;
    std::vector<std::pair<char32_t, char32_t>> wide;
    for (int32_t r = 0; r < set.getRangeCount(); ++r) {
        auto lo = static_cast<char32_t>(set.getRangeStart(r));
        const auto hi = static_cast<char32_t>(set.getRangeEnd(r));
        for (; lo <= hi && lo < 0x80; ++lo) run.ascii_[lo >> 6] |= uint64_t{1} << (lo & 63);
        if (lo <= hi) wide.emplace_back(lo, hi);
    }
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
