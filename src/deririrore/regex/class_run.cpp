#include "deririrore/regex/class_run.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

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

template <bool Words>
bool ClassRun::match(std::string_view text) const {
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
    // How many bytes from i on, up to eight, are ASCII members, each a character of its own; moves
    // i past them. A full word of them is followed by another look at eight bytes, anything less by
    // the character it stopped at. The last few bytes go one by one.
    const auto skip = [&]() -> size_t {
        const size_t left = n - i;
        if (left < kWordScanFrom) return 0;
        const uint64_t w = left >= 8 ? load8(text.data() + i) : load_short(text.data() + i, left);
        // With the high bits cleared no byte carries into its neighbour: x + (0x80 - lo) sets a
        // byte's high bit when x >= lo, x + (0x7f - hi) when x > hi.
        const uint64_t x = w & ~kHigh;
        uint64_t in = 0;
        for (size_t r = 0; r < range_count_; ++r) {
            in |= (x + (0x80u - ranges_[r].first) * kOnes) & ~(x + (0x7fu - ranges_[r].second) * kOnes);
        }
        in &= kHigh;
        const uint64_t outside = (w & kHigh) | (scan_ == Scan::Members ? in ^ kHigh : in);
        size_t k = 0;
        if (left < 8) {
            k = outside == 0 ? left : 0;
        } else {
            k = outside == 0 ? 8 : first_byte(outside);
        }
        i += k;
        return k;
    };
    if (at_start_ && at_end_) {
        const uint64_t upper = bounded_ ? max_ : std::numeric_limits<uint64_t>::max();
        uint64_t count = 0;
        while (i < n) {
            if constexpr (Words) {
                const size_t k = skip();
                count += k;
                if (count > upper) return false;
                if (k == 8 || i == n) continue;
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
                const size_t k = skip();
                run += k;
                if (run >= min_) return true;
                if (k == 8 || i == n) continue;
            }
            if (!next()) return false;
            if (++run >= min_) return true;
        }
        return false;
    }
    if (at_end_) {
        while (i < n) {
            if constexpr (Words) {
                const size_t k = skip();
                run += k;
                if (k == 8 || i == n) continue;
            }
            run = next() ? run + 1 : 0;
        }
        return run >= min_;
    }
    while (i < n) {
        if constexpr (Words) {
            const size_t k = skip();
            run += k;
            if (run >= min_) return true;
            if (k == 8 || i == n) continue;
        }
        if (!next()) {
            run = 0;
        } else if (++run >= min_) {
            return true;
        }
    }
    return false;
}

template bool ClassRun::match<false>(std::string_view text) const;
template bool ClassRun::match<true>(std::string_view text) const;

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
            std::copy(chosen.begin(), chosen.end(), run.ranges_.begin());
        }
    }
    return run;
}

}  // namespace deririrore::regex::detail
