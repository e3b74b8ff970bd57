#include "deririrore/regex/automaton_gauge.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <tuple>

#include "deririrore/regex/engine.hpp"
#include "deririrore/regex/mapped_memory.hpp"
#include "deririrore/regex/unicode.hpp"
#include "deririrore/value/thread_state.hpp"

namespace deririrore::regex::detail {

namespace {

using enum AutomatonShape::Assertion;

// What the character beside a position is, as far as the assertions tell apart.
enum Side : uint8_t { kEdge, kNewline, kWord, kOther };

// A program of more positions (64 MiB) is not read: beyond the automaton's default size limits,
// only configured ones reach it, and its long values are then cut short.
constexpr size_t kMaxInsts = size_t{1} << 22;
// Code points above the last one stand for bytes that are not UTF-8: no class holds them.
constexpr char32_t kNotUtf8 = 0x110000;

Side side_of(char32_t c) {
    if (c == '\n') return kNewline;
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return word ? kWord : kOther;
}

bool holds(uint8_t assertion, Side before, Side after) {
    switch (assertion) {
        case kStartText:
            return before == kEdge;
        case kEndText:
            return after == kEdge;
        case kStartLine:
            return before == kEdge || before == kNewline;
        case kEndLine:
            return after == kEdge || after == kNewline;
        case kWordBoundary:
            return (before == kWord) != (after == kWord);
        case kNotWordBoundary:
            return (before == kWord) == (after == kWord);
    }
    return true;
}

// One UTF-8 character at `i`, advancing `i`; a byte that begins no well-formed one is kNotUtf8.
char32_t decode(std::string_view s, size_t& i) {
    char32_t c = 0;
    const size_t length = decode_one(s, i, c);
    i += length != 0 ? length : 1;
    return length != 0 ? c : kNotUtf8;
}
}  // namespace

uint32_t AutomatonShape::add(Part::Kind kind, std::vector<uint32_t> list) {
    parts.emplace_back();
    parts.back().kind = kind;
    parts.back().parts = std::move(list);
    return static_cast<uint32_t>(parts.size() - 1);
}

uint32_t AutomatonShape::set(const std::vector<std::pair<char32_t, char32_t>>& set_ranges) {
    sets.emplace_back(static_cast<uint32_t>(ranges.size()), static_cast<uint32_t>(set_ranges.size()));
    ranges.insert(ranges.end(), set_ranges.begin(), set_ranges.end());
    const uint32_t id = add(Part::Set);
    parts[id].set = static_cast<uint32_t>(sets.size() - 1);
    return id;
}

uint32_t AutomatonShape::assertion(Assertion kind) {
    const uint32_t id = add(Part::Assert);
    parts[id].assertion = kind;
    return id;
}

uint32_t AutomatonShape::repeat(uint32_t part, uint32_t min, uint32_t max, bool unbounded) {
    const uint32_t id = add(Part::Repeat, {part});
    parts[id].min = min;
    parts[id].max = max;
    parts[id].unbounded = unbounded;
    return id;
}

uint32_t AutomatonShape::concat(const std::vector<uint32_t>& list) {
    std::vector<uint32_t> flat;
    for (uint32_t part : list) {
        if (part == kNothing) continue;
        const Part& p = parts[part];
        if (p.kind == Part::Concat && p.open) {
            flat.insert(flat.end(), p.parts.begin(), p.parts.end());
        } else {
            flat.push_back(part);
        }
    }
    if (flat.size() <= 1) return flat.empty() ? kNothing : flat[0];
    const uint32_t id = add(Part::Concat, std::move(flat));
    parts[id].open = true;
    return id;
}

uint32_t AutomatonShape::alternation(const std::vector<uint32_t>& branches) {
    std::vector<uint32_t> closed;
    for (uint32_t part : branches) closed.push_back(group(part));
    return add(Part::Alt, std::move(closed));
}

uint32_t AutomatonShape::group(uint32_t part) {
    if (part == kNothing) return add(Part::Empty);
    parts[part].open = false;
    return part;
}

// Writes the shape as a program of positions, with counted repetitions copied out as the automaton
// copies them: the required copies, then the optional ones nested one inside the next.
class GaugeBuilder {
public:
    using Part = AutomatonShape::Part;
    using Inst = AutomatonGauge::Inst;

    GaugeBuilder(const AutomatonShape& shape, AutomatonGauge& g, uint32_t counted = AutomatonShape::kNothing)
        : parts_(shape.parts), g_(g), counted_(counted) {}

    // The split that begins each copy of `counted` where it is first written; none where it is not.
    std::optional<uint32_t> counted_loop() const { return counted_loop_; }

    bool build(uint32_t root) {
        // The automaton takes a leading \A and a trailing \z off as anchors of its search; a pattern
        // anchored at the end only is searched backwards from there, to its last state.
        const bool at_start = anchored_by(root, 0, AutomatonShape::kStartText, false);
        g_.backwards_ = !at_start && anchored_by(root, 0, AutomatonShape::kEndText, true);
        g_.anchored_ = at_start || g_.backwards_;
        const std::optional<uint32_t> start = compile(root, add(Inst::Match, 0));
        g_.start_ = start.value_or(0);
        return start.has_value();
    }

private:
    const std::vector<Part>& parts_;
    AutomatonGauge& g_;
    uint32_t counted_;
    std::optional<uint32_t> counted_loop_;

    // The first (or last) element of the pattern, through concatenations, is `want`.
    bool anchored_by(uint32_t id, int depth, uint8_t want, bool last) const {
        if (depth > 4) return false;
        const Part& p = parts_[id];
        if (p.kind == Part::Concat) return anchored_by(last ? p.parts.back() : p.parts.front(), depth + 1, want, last);
        return p.kind == Part::Assert && p.assertion == want;
    }

    uint32_t add(Inst::Op op, uint32_t out, uint32_t out1 = 0, uint32_t set = 0, uint8_t assertion = 0) {
        Inst inst;
        inst.op = op;
        inst.assertion = assertion;
        inst.out = out;
        inst.out1 = out1;
        inst.set = set;
        g_.insts_.push_back(inst);
        return static_cast<uint32_t>(g_.insts_.size() - 1);
    }
    uint32_t split(uint32_t a, uint32_t b) { return add(Inst::Split, a, b); }

    // The program of `id` followed by `next`; read backwards, a concatenation runs last to first and
    // the assertions swap their sides.
    std::optional<uint32_t> compile(uint32_t id, uint32_t next) {
        if (g_.insts_.size() > kMaxInsts) return std::nullopt;
        const Part& p = parts_[id];
        const bool back = g_.backwards_;
        switch (p.kind) {
            case Part::Empty:
                return next;
            case Part::Set:
                return add(Inst::Char, next, 0, p.set);
            case Part::Assert: {
                using S = AutomatonShape;
                static constexpr uint8_t kMirror[] = {S::kEndText,   S::kStartText,    S::kEndLine,
                                                      S::kStartLine, S::kWordBoundary, S::kNotWordBoundary};
                g_.has_context_ = true;
                return add(Inst::Assert, next, 0, 0, back ? kMirror[p.assertion] : p.assertion);
            }
            case Part::Concat: {
                const size_t k = p.parts.size();
                for (size_t i = 0; i < k; ++i) {
                    const std::optional<uint32_t> c = compile(p.parts[back ? i : k - 1 - i], next);
                    if (!c) return std::nullopt;
                    next = *c;
                }
                return next;
            }
            case Part::Alt: {
                std::optional<uint32_t> rest = compile(p.parts.back(), next);
                for (size_t i = p.parts.size() - 1; rest && i-- > 0;) {
                    const std::optional<uint32_t> branch = compile(p.parts[i], next);
                    if (!branch) return std::nullopt;
                    rest = split(*branch, *rest);
                }
                return rest;
            }
            case Part::Repeat: {
                const uint32_t child = p.parts[0];
                uint32_t cur = next;
                uint32_t copies = p.min;
                if (p.unbounded) {
                    // x* loops through one split; x{n,} is n - 1 copies and then x+.
                    const uint32_t loop = split(0, next);
                    if (id == counted_ && !counted_loop_) counted_loop_ = loop;
                    const std::optional<uint32_t> body = compile(child, loop);
                    if (!body) return std::nullopt;
                    g_.insts_[loop].out = *body;
                    cur = p.min == 0 ? loop : *body;
                    copies = p.min == 0 ? 0 : p.min - 1;
                } else {
                    for (uint32_t k = p.min; k < p.max; ++k) {
                        const std::optional<uint32_t> body = compile(child, cur);
                        if (!body) return std::nullopt;
                        cur = split(*body, next);
                    }
                }
                for (uint32_t k = 0; k < copies; ++k) {
                    const std::optional<uint32_t> body = compile(child, cur);
                    if (!body) return std::nullopt;
                    cur = *body;
                }
                return cur;
            }
        }
        return std::nullopt;
    }
};

std::unique_ptr<AutomatonGauge> AutomatonGauge::of_shape(AutomatonShape& shape, uint64_t cache_bytes, uint32_t counted,
                                                         uint32_t* loop) {
    auto gauge = std::unique_ptr<AutomatonGauge>(new AutomatonGauge());
    gauge->cache_bytes_ = cache_bytes;
    const uint32_t root = shape.group(shape.root);
    GaugeBuilder builder(shape, *gauge, counted);
    if (!builder.build(root)) return nullptr;
    if (loop != nullptr) {
        if (!builder.counted_loop()) return nullptr;
        *loop = *builder.counted_loop();
    }
    gauge->sets_ = std::move(shape.sets);
    gauge->ranges_ = std::move(shape.ranges);
    return gauge;
}

std::unique_ptr<AutomatonGauge> AutomatonGauge::of(const Analysis& analysis, uint64_t cache_bytes,
                                                   uint64_t instructions, bool states_start) {
    AutomatonShape shape;
    if (!engine_text(analysis, false, &shape)) return nullptr;
    auto gauge = of_shape(shape, cache_bytes);
    if (!gauge) return nullptr;
    gauge->gives_up_ = states_start;
    // A state holds the automaton's instructions of its positions, a class several, at 4 bytes
    // each, and its table besides: measured, the automaton gives up on states that hold twice
    // what the instructions alone take (`.{0,1000}x.{0,1000}y` from 1 KiB on).
    const uint64_t per_position = (instructions + gauge->insts_.size() - 1) / std::max<size_t>(gauge->insts_.size(), 1);
    if (instructions != 0) gauge->position_bytes_ = 8 * std::max<uint64_t>(per_position, 1);
    return gauge;
}

// Inline: the walk asks it of every position for every character read.
inline bool AutomatonGauge::contains(uint32_t set, char32_t c) const {
    const auto [first, count] = sets_[set];
    const auto* begin = ranges_.data() + first;
    const auto* end = begin + count;
    if (count <= 4) [[likely]] {
        for (const auto* r = begin; r != end; ++r) {
            if (c >= r->first && c <= r->second) return true;
        }
        return false;
    }
    const auto* it = std::upper_bound(begin, end, c, [](char32_t v, const auto& r) { return v < r.first; });
    return it != begin && c <= (it - 1)->second;
}

// The states built, each a set of positions that read a character, and the transitions between
// them; cleared when it outgrows the automaton's cache, as that cache is. A gauge keeps one across
// its readings, as the automaton keeps its states across its searches.
class StateCache {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct State {
        uint32_t offset;
        uint32_t size;
        bool match;
    };

    StateCache(uint64_t budget, uint64_t position_bytes) : budget_(budget), position_bytes_(position_bytes) { clear(); }

    // The state of these positions, added when new; may clear the cache first. The positions come
    // in any order: a state with as many, each marked `in` (as exactly these are), is the same set.
    uint32_t intern(const std::vector<uint32_t>& positions, bool match, const MappedArray<uint32_t>& marks,
                    uint32_t in) {
        const uint64_t h = hash(positions, match);
        size_t slot = h & (slots_.size() - 1);
        for (; slots_[slot] != kNone; slot = (slot + 1) & (slots_.size() - 1)) {
            const uint32_t id = slots_[slot];
            const State& s = states_[id];
            if (hashes_[id] == h && s.match == match && s.size == positions.size() &&
                std::all_of(arena_.begin() + s.offset, arena_.begin() + s.offset + s.size,
                            [&](uint32_t p) { return marks[p] == in; })) {
                return id;
            }
        }
        const uint64_t cost = position_bytes_ * positions.size() + kStateBytes;
        bytes_ += cost;
        if (bytes_ > budget_ && !states_.empty()) {
            // The automaton gives up on its states when it fills its cache again within ten
            // characters per state it holds, and searches the whole text again without them.
            if (cleared_ && read_ - read_at_clear_ < 10 * states_.size()) (gives_up_ ? given_up_ : outgrown_) = true;
            cleared_ = true;
            read_at_clear_ = read_;
            clear();
            bytes_ = cost;
            slot = h & (slots_.size() - 1);
        }
        const auto id = static_cast<uint32_t>(states_.size());
        states_.push_back({static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(positions.size()), match});
        hashes_.push_back(h);
        arena_.append(positions.data(), positions.data() + positions.size());
        slots_[slot] = id;
        if (2 * states_.size() > slots_.size()) rehash_states();
        return id;
    }

    // The characters read so far in this search, for the rule above.
    void set_read(uint64_t characters) { read_ = characters; }
    bool given_up() const { return given_up_; }
    // Where the rule above does not apply: whether the states filled the cache as fast.
    bool outgrown() const { return outgrown_; }
    // Whether the rule above applies: not where the automaton has no states to give up.
    void set_gives_up(bool gives_up) { gives_up_ = gives_up; }
    // A new search: the rule above counts the clears of one search, with the states kept.
    void begin_search() {
        read_ = 0;
        read_at_clear_ = 0;
        cleared_ = false;
        given_up_ = false;
        outgrown_ = false;
    }
    // The state a search begins in before a character of kind `after`, when known.
    uint32_t& start(uint32_t after) { return starts_[after]; }

    const State& state(uint32_t id) const { return states_[id]; }
    size_t size() const { return states_.size(); }
    uint64_t bytes() const { return bytes_; }
    // What the cache holds in memory: its tables as allocated, which a clear keeps.
    uint64_t footprint() const {
        return states_.capacity() * sizeof(State) + hashes_.capacity() * sizeof(uint64_t) +
               arena_.capacity() * sizeof(uint32_t) + slots_.capacity() * sizeof(uint32_t) +
               edges_.capacity() * sizeof(edges_[0]);
    }
    const uint32_t* positions(uint32_t id) const { return arena_.data() + states_[id].offset; }

    // The state a character leads to, when known.
    uint32_t next(uint32_t from, char32_t c, uint32_t side) const {
        const uint64_t key = edge_key(from, c, side);
        for (size_t slot = mix(key) & (edges_.size() - 1);; slot = (slot + 1) & (edges_.size() - 1)) {
            if (edges_[slot].key == key) return edges_[slot].to;
            if (edges_[slot].key == kNoEdge) return kNone;
        }
    }
    // Transitions are forgotten with the states they join: one found before a clear is dropped.
    void remember(uint32_t from, char32_t c, uint32_t side, uint32_t to, uint32_t generation) {
        if (generation != generation_) return;
        put_edge(edge_key(from, c, side), to);
        if (2 * ++edge_count_ > edges_.size()) {
            MappedArray<Edge> old(edges_.size() * 2, {kNoEdge, 0});
            old.swap(edges_);
            for (const Edge& e : old) {
                if (e.key != kNoEdge) put_edge(e.key, e.to);
            }
        }
    }
    uint32_t generation() const { return generation_; }

private:
    // What a state costs the automaton's cache besides its positions: its table of transitions
    // and bookkeeping.
    static constexpr uint64_t kStateBytes = 320;
    static constexpr uint64_t kNoEdge = UINT64_MAX;

    uint64_t budget_;
    uint64_t position_bytes_;
    uint64_t bytes_ = 0;
    uint64_t read_ = 0;
    uint64_t read_at_clear_ = 0;
    bool cleared_ = false;
    bool given_up_ = false;
    bool gives_up_ = true;
    bool outgrown_ = false;
    uint32_t generation_ = 0;
    size_t edge_count_ = 0;
    // Its tables grow with the positions a walk builds (tens of MB for a long text whose splits
    // multiply), and most caches are dropped at the end of their call: see MappedArray.
    struct Edge {
        uint64_t key;
        uint32_t to;
    };
    MappedArray<State> states_;
    MappedArray<uint64_t> hashes_;
    MappedArray<uint32_t> arena_;
    MappedArray<uint32_t> slots_;
    MappedArray<Edge> edges_;
    std::array<uint32_t, 4> starts_{};

    static uint64_t edge_key(uint32_t from, char32_t c, uint32_t side) {
        return (uint64_t{from} << 23) | (uint64_t{c} << 2) | side;
    }
    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        return x;
    }
    void put_edge(uint64_t key, uint32_t to) {
        size_t slot = mix(key) & (edges_.size() - 1);
        while (edges_[slot].key != kNoEdge && edges_[slot].key != key) slot = (slot + 1) & (edges_.size() - 1);
        edges_[slot] = {key, to};
    }
    void rehash_states() {
        slots_.assign(slots_.size() * 2, kNone);
        for (uint32_t id = 0; id < states_.size(); ++id) {
            size_t slot = hashes_[id] & (slots_.size() - 1);
            while (slots_[slot] != kNone) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = id;
        }
    }

    void clear() {
        states_.clear();
        hashes_.clear();
        arena_.clear();
        slots_.assign(256, kNone);
        edges_.assign(512, {kNoEdge, 0});
        edge_count_ = 0;
        starts_.fill(kNone);
        ++generation_;
    }

    // The same for every order of the positions.
    static uint64_t hash(const std::vector<uint32_t>& positions, bool match) {
        uint64_t h = match ? 0x9E3779B97F4A7C15ull : 0;
        for (uint32_t p : positions) h += mix(uint64_t{p} + 1);
        return mix(h + positions.size());
    }
};

namespace {
// The states all patterns' gauges keep, in bytes, and how much they may keep in all: a document of
// hundreds of patterns whose values each build states of their own would otherwise hold megabytes per
// pattern for the maps' life. A gauge whose keeping would go past it keeps nothing and walks cold.
constexpr uint64_t kKeptBytesLimit = uint64_t{256} << 20;
std::atomic<uint64_t> kept_bytes_total{0};
}  // namespace

AutomatonGauge::AutomatonGauge() = default;
AutomatonGauge::~AutomatonGauge() { kept_bytes_total.fetch_sub(kept_counted_, std::memory_order_relaxed); }

void AutomatonGauge::account_kept() const {
    const uint64_t now = kept_ ? kept_->footprint() : 0;
    const uint64_t total =
        kept_bytes_total.fetch_add(now - kept_counted_, std::memory_order_relaxed) + now - kept_counted_;
    kept_counted_ = now;
    if (now != 0 && total > kKeptBytesLimit) {
        kept_.reset();
        kept_bytes_total.fetch_sub(kept_counted_, std::memory_order_relaxed);
        kept_counted_ = 0;
    }
}

namespace {

// The characters of a text one at a time, from its start or from its end.
class CharReader {
public:
    CharReader(std::string_view s, bool backwards) : s_(s), back_(backwards), at_(backwards ? s.size() : 0) {}
    bool done() const { return back_ ? at_ == 0 : at_ == s_.size(); }
    char32_t next() {
        if (!back_) return decode(s_, at_);
        size_t begin = at_ - 1;
        for (int k = 0; k < 3 && begin > 0 && (static_cast<unsigned char>(s_[begin]) & 0xC0) == 0x80; ++k) --begin;
        size_t end = begin;
        const char32_t c = decode(s_, end);
        if (c != kNotUtf8 && end == at_) {
            at_ = begin;
            return c;
        }
        --at_;
        return kNotUtf8;
    }

private:
    std::string_view s_;
    bool back_;
    size_t at_;
};

}  // namespace

namespace {

// Marks of the positions a walk reached, each with the walk's number, so that a walk need not
// clear what the one before marked. A thread keeps them for the next reading (a long program's
// reading would otherwise clear its marks first, whatever the text's length), up to this many.
constexpr size_t kKeptMarks = size_t{1} << 20;

struct Marks {
    // Kept while its thread lives, and given back as it ends (see MappedArray).
    MappedArray<uint32_t> mark;
    uint32_t generation = 0;

    explicit Marks(size_t size = 0) : mark(size, 0) {}
    uint32_t next() {
        if (++generation == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            generation = 1;
        }
        return generation;
    }
};

// The positions reached without reading from those on `stack`, between a character of kind
// `before` and one of kind `after`, as a state of `cache`; `work` counts the positions visited.
class Closure {
public:
    using Inst = AutomatonGauge::Inst;

    Closure(const std::vector<Inst>& insts, StateCache& cache) : insts_(insts), cache_(cache) {
        if (insts.size() > kKeptMarks) {
            own_ = std::make_unique<Marks>(insts.size());
            marks_ = own_.get();
        } else {
            Marks& kept = value::thread_state([] { return Marks(); });
            if (kept.mark.size() < insts.size()) kept.mark.resize(insts.size(), 0);
            marks_ = &kept;
        }
    }

    std::vector<uint32_t> stack;
    uint64_t work = 0;

    uint32_t operator()(Side before, Side after) {
        const uint32_t generation = marks_->next();
        MappedArray<uint32_t>& mark = marks_->mark;
        found_.clear();
        bool match = false;
        while (!stack.empty()) {
            const uint32_t id = stack.back();
            stack.pop_back();
            if (mark[id] == generation) continue;
            mark[id] = generation;
            ++work;
            const Inst& inst = insts_[id];
            switch (inst.op) {
                case Inst::Char:
                    found_.push_back(id);
                    break;
                case Inst::Split:
                    stack.push_back(inst.out1);
                    stack.push_back(inst.out);
                    break;
                case Inst::Assert:
                    if (holds(inst.assertion, before, after)) stack.push_back(inst.out);
                    break;
                case Inst::Match:
                    match = true;
                    break;
            }
        }
        return cache_.intern(found_, match, mark, generation);
    }

private:
    const std::vector<Inst>& insts_;
    StateCache& cache_;
    std::unique_ptr<Marks> own_;
    Marks* marks_ = nullptr;
    std::vector<uint32_t> found_;
};

}  // namespace

AutomatonGauge::Bound AutomatonGauge::bound_every_text(uint64_t budget) const {
    Bound bound;
    StateCache cache(UINT64_MAX, position_bytes_);
    Closure closure_of(insts_, cache);
    std::vector<uint32_t> pending;
    const auto closure = [&](const std::vector<uint32_t>& from, Side before, Side after) {
        const uint64_t work_before = closure_of.work;
        closure_of.stack = from;
        const size_t known = cache.size();
        const uint32_t id = closure_of(before, after);
        bound.widest = std::max(bound.widest, closure_of.work - work_before);
        const StateCache::State& state = cache.state(id);
        // The search stops at a state that matches, unless it runs to the last one.
        if (cache.size() > known && (!state.match || backwards_) && !(anchored_ && state.size == 0)) {
            pending.push_back(id);
        }
    };
    const uint64_t& work = closure_of.work;
    // The characters that tell the assertions' sides apart.
    static constexpr char32_t kSideBounds[] = {'\n', '\n' + 1, '0', '9' + 1, 'A', 'Z' + 1, '_', '_' + 1, 'a', 'z' + 1};
    const std::vector<Side> afters =
        has_context_ ? std::vector<Side>{kEdge, kNewline, kWord, kOther} : std::vector<Side>{kEdge};
    std::vector<uint32_t> from;
    for (Side after : afters) closure({start_}, kEdge, after);
    std::vector<char32_t> bounds;
    while (!pending.empty()) {
        if (work > budget) return bound;
        const uint32_t state = pending.back();
        pending.pop_back();
        // Characters between two bounds of the classes the state reads lead to the same state.
        bounds.assign({0, kNotUtf8});
        if (has_context_) bounds.insert(bounds.end(), std::begin(kSideBounds), std::end(kSideBounds));
        const std::vector<uint32_t> positions(cache.positions(state), cache.positions(state) + cache.state(state).size);
        for (uint32_t p : positions) {
            const auto [first, count] = sets_[insts_[p].set];
            for (uint32_t r = first; r < first + count; ++r) {
                bounds.push_back(ranges_[r].first);
                bounds.push_back(ranges_[r].second + 1);
            }
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        for (char32_t c : bounds) {
            if (c > kNotUtf8) break;
            from.clear();
            for (uint32_t p : positions) {
                if (contains(insts_[p].set, c)) from.push_back(insts_[p].out);
            }
            if (!anchored_) from.push_back(start_);
            for (Side after : afters) closure(from, side_of(c), after);
            if (work > budget) return bound;
        }
    }
    bound.complete = true;
    // All of them must fit the automaton's cache, or it builds some again.
    bound.total = cache.bytes() <= cache_bytes_ ? work : UINT64_MAX;
    return bound;
}

AutomatonGauge::Reading AutomatonGauge::read(std::string_view text, uint64_t limit, uint64_t pause) const {
    Reading reading;
    CharReader reader(text, backwards_);
    // A reader that finds the kept states in use walks without them, as a search with a cold cache
    // would, rather than wait for another text's walk.
    std::unique_lock<std::mutex> lock(kept_mutex_, std::try_to_lock);
    std::optional<StateCache> own;
    if (!lock.owns_lock()) {
        own.emplace(cache_bytes_, position_bytes_);
    } else if (!kept_) {
        kept_ = std::make_unique<StateCache>(cache_bytes_, position_bytes_);
    }
    StateCache& cache = own ? *own : *kept_;
    cache.begin_search();
    cache.set_gives_up(gives_up_);
    Closure closure(insts_, cache);
    std::vector<uint32_t>& stack = closure.stack;
    bool utf8 = true;
    const auto done = [&] {
        reading.work = closure.work;
        if (!reading.given_up && !cache.given_up()) reading.visited = closure.work;
        reading.exact = utf8 && !reading.over && !reading.given_up && !reading.paused;
        // What a walk cut short or given up built is not kept: a map of many patterns whose values
        // were cut holds little.
        if (!own) {
            // A paused walk's states are kept for the walk that goes on from it.
            if (!reading.exact && !reading.paused) kept_.reset();
            account_kept();
        }
        return reading;
    };

    // One character ahead, for the assertions that look at the next one.
    bool has_ahead = !reader.done();
    char32_t ahead = has_ahead ? reader.next() : 0;
    utf8 = ahead != kNotUtf8;
    const uint32_t first_side = has_context_ && has_ahead ? side_of(ahead) : kEdge;
    uint32_t state = cache.start(first_side);
    if (state == StateCache::kNone) {
        stack.push_back(start_);
        state = closure(kEdge, has_ahead ? side_of(ahead) : kEdge);
        cache.start(first_side) = state;
    } else {
        reading.known += cache.state(state).size;
    }
    // A text is matched once a match is found: read backwards, the automaton would go on to the
    // match's leftmost start, but a search asked only whether there is one has its answer there.
    if (cache.state(state).match) {
        reading.matched = true;
        return done();
    }
    uint64_t read = 0;
    uint32_t widest = cache.state(state).size;
    while (has_ahead) {
        if (anchored_ && cache.state(state).size == 0) break;
        ++read;
        const char32_t c = ahead;
        has_ahead = !reader.done();
        if (has_ahead) {
            ahead = reader.next();
            utf8 = utf8 && ahead != kNotUtf8;
        }
        const Side after = has_ahead ? side_of(ahead) : kEdge;
        const uint32_t side = has_context_ ? after : 0;
        const uint32_t known = cache.next(state, c, side);
        if (known != StateCache::kNone) {
            state = known;
            reading.known += cache.state(state).size;
        } else {
            const uint32_t generation_before = cache.generation();
            const uint32_t* positions = cache.positions(state);
            for (uint32_t k = 0, size = cache.state(state).size; k < size; ++k) {
                const Inst& inst = insts_[positions[k]];
                if (contains(inst.set, c)) stack.push_back(inst.out);
            }
            if (!anchored_) stack.push_back(start_);
            const uint32_t from = state;
            cache.set_read(read);
            state = closure(side_of(c), after);
            cache.remember(from, c, side, state, generation_before);
            widest = std::max(widest, cache.state(state).size);
            if (cache.given_up()) {
                // Its search without states holds about as many positions per character as the
                // widest state so far, over the whole text.
                reading.visited = closure.work;
                closure.work += text.size() * widest;
            } else if (cache.outgrown() && closure.work + (text.size() - read) * widest > limit) {
                // A walk whose states fill its cache that fast, at about the widest so far for every
                // character left, goes past the limit: stopped there rather than walked to it.
                reading.over = true;
                return done();
            }
            if (closure.work > limit) {
                reading.over = true;
                return done();
            }
            if (cache.given_up()) {
                reading.given_up = true;
                return done();
            }
            if (closure.work > pause) {
                reading.paused = true;
                return done();
            }
        }
        if (cache.state(state).match) {
            reading.matched = true;
            return done();
        }
    }
    return done();
}

namespace {

// A counted repetition whose copies hold more positions than this is read as any number of copies.
constexpr uint64_t kLooseCopies = 16;
// The looser walk keeps its states as the gauge does; they are few.
constexpr uint64_t kLooseCacheBytes = uint64_t{8} << 20;
constexpr uint64_t kUnbounded = UINT64_MAX;

uint64_t add_length(uint64_t a, uint64_t b) { return a > kUnbounded - b ? kUnbounded : a + b; }
uint64_t mul_length(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > kUnbounded / b ? kUnbounded : a * b;
}

// The looser copy of a shape's parts, each part written once however many parts refer to it, with
// the positions each holds as the gauge's program copies it out.
class Loosener {
public:
    using Part = AutomatonShape::Part;

    Loosener(const AutomatonShape& from, AutomatonShape& to) : from_(from), to_(to), made_(from.parts.size()) {
        to_.sets = from_.sets;
        to_.ranges = from_.ranges;
    }

    // (part, positions) of the looser `id`.
    std::pair<uint32_t, uint64_t> copy(uint32_t id) {
        if (made_[id]) return *made_[id];
        const Part& p = from_.parts[id];

        Part q = p;
        uint64_t positions = 0;
        switch (p.kind) {
            case Part::Empty:
            case Part::Assert:
                break;
            case Part::Set:
                positions = 1;
                break;
            case Part::Concat:
            case Part::Alt:
                for (uint32_t& child : q.parts) {
                    const auto [part, size] = copy(child);
                    child = part;
                    positions = add_length(positions, size);
                }
                break;
            case Part::Repeat: {
                const auto [part, size] = copy(p.parts[0]);
                q.parts[0] = part;
                const uint64_t copies = p.unbounded ? std::max<uint64_t>(p.min, 1) : p.max;
                positions = mul_length(size, copies);
                if (positions > kLooseCopies) {
                    loosened_ = true;
                    // x{m,n} and x{m,} hold no text that x* (m = 0) or x+ do not.
                    q.min = std::min<uint32_t>(p.min, 1);
                    q.max = 0;
                    q.unbounded = true;
                    positions = size;
                }
                break;
            }
        }
        to_.parts.push_back(std::move(q));
        const auto made = std::make_pair(static_cast<uint32_t>(to_.parts.size() - 1), positions);
        made_[id] = made;
        return made;
    }

    // Whether a counted repetition was read as any number of copies.
    bool loosened() const { return loosened_; }

    // `id` as written, none of its repetitions loosened.
    uint32_t as_written(uint32_t id) {
        if (written_.empty()) written_.resize(from_.parts.size());
        if (written_[id]) return *written_[id];
        Part q = from_.parts[id];
        for (uint32_t& child : q.parts) child = as_written(child);
        to_.parts.push_back(std::move(q));
        written_[id] = static_cast<uint32_t>(to_.parts.size() - 1);
        return *written_[id];
    }

private:
    const AutomatonShape& from_;
    AutomatonShape& to_;
    bool loosened_ = false;
    std::vector<std::optional<std::pair<uint32_t, uint64_t>>> made_;
    std::vector<std::optional<uint32_t>> written_;
};

// The positions the gauge's program writes for `id`, up to kUnbounded.
uint64_t positions_of(const AutomatonShape& shape, uint32_t id, std::vector<std::optional<uint64_t>>& known) {
    if (known[id]) return *known[id];
    const AutomatonShape::Part& p = shape.parts[id];
    uint64_t positions = 0;
    switch (p.kind) {
        case AutomatonShape::Part::Empty:
        case AutomatonShape::Part::Assert:
            break;
        case AutomatonShape::Part::Set:
            positions = 1;
            break;
        case AutomatonShape::Part::Concat:
        case AutomatonShape::Part::Alt:
            for (uint32_t child : p.parts) positions = add_length(positions, positions_of(shape, child, known));
            break;
        case AutomatonShape::Part::Repeat:
            positions =
                mul_length(positions_of(shape, p.parts[0], known), p.unbounded ? std::max<uint64_t>(p.min, 1) : p.max);
            break;
    }
    known[id] = positions;
    return positions;
}

// The most copies of `atom` a match of `id` reads, where `id` reads nothing else (a counted repetition
// as the writer lays it out: a required copy, then pieces of counted and nested optional copies).
std::optional<uint64_t> most_copies(const AutomatonShape& shape, uint32_t id, uint32_t atom, int depth = 0) {
    if (id == atom) return 1;
    const AutomatonShape::Part& p = shape.parts[id];
    if (depth > 256) return std::nullopt;
    switch (p.kind) {
        case AutomatonShape::Part::Empty:
            return 0;
        case AutomatonShape::Part::Repeat: {
            if (p.unbounded) return std::nullopt;
            const std::optional<uint64_t> copy = most_copies(shape, p.parts[0], atom, depth + 1);
            if (!copy) return std::nullopt;
            return mul_length(*copy, p.max);
        }
        case AutomatonShape::Part::Concat:
        case AutomatonShape::Part::Alt: {
            uint64_t most = 0;
            for (uint32_t child : p.parts) {
                const std::optional<uint64_t> copies = most_copies(shape, child, atom, depth + 1);
                if (!copies) return std::nullopt;
                most = p.kind == AutomatonShape::Part::Concat ? add_length(most, *copies) : std::max(most, *copies);
            }
            return most;
        }
        default:
            return std::nullopt;
    }
}

// A counted repetition in the concatenation at the pattern's root, of more copies and positions than
// the looser pattern keeps, at most kCopyPositions a copy: the parts of that concatenation (its own
// ones taken in) it spans, [first, last), its copy, and the most copies it takes.
constexpr uint64_t kCopyPositions = 64;
struct CountedRun {
    size_t first = 0;
    size_t last = 0;
    uint32_t atom = 0;
    uint64_t most = 0;
};
// The copy of the first bounded counted repetition within `id`, where there is one near its top.
std::optional<uint32_t> first_copy(const AutomatonShape& shape, uint32_t id, int depth = 0) {
    const AutomatonShape::Part& p = shape.parts[id];
    if (p.kind == AutomatonShape::Part::Repeat && !p.unbounded && p.max >= 2) return p.parts[0];
    if ((p.kind != AutomatonShape::Part::Concat && p.kind != AutomatonShape::Part::Alt) || depth > 8)
        return std::nullopt;
    for (uint32_t child : p.parts) {
        if (const std::optional<uint32_t> copy = first_copy(shape, child, depth + 1)) return copy;
    }
    return std::nullopt;
}

std::optional<CountedRun> counted_at_root(const AutomatonShape& shape, const std::vector<uint32_t>& list) {
    std::vector<std::optional<uint64_t>> known(shape.parts.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const std::optional<uint32_t> atom = first_copy(shape, list[i]);
        if (!atom || !most_copies(shape, list[i], *atom)) continue;
        const uint64_t copy = positions_of(shape, *atom, known);
        if (copy == 0 || copy > kCopyPositions) continue;
        CountedRun run{i, i, *atom, 0};
        while (run.first > 0 && most_copies(shape, list[run.first - 1], run.atom)) --run.first;
        for (run.last = run.first; run.last < list.size(); ++run.last) {
            const std::optional<uint64_t> copies = most_copies(shape, list[run.last], run.atom);
            if (!copies) break;
            run.most = add_length(run.most, *copies);
        }
        // A run of a few copies (an address's three octets) is left to the automaton, which it does not
        // grow much: counting them would cost a pass for next to no refusal.
        if (run.most > kLooseCopies && mul_length(copy, run.most) > kLooseCopies) return run;
        i = run.last;
    }
    return std::nullopt;
}

// The numbers of copies of `atom` a match of `id` reads, where `id` reads nothing else and they are
// every number from the first to the second: then `id` holds the texts of that many copies of `atom`.
std::optional<std::pair<uint64_t, uint64_t>> copy_span(const AutomatonShape& shape, uint32_t id, uint32_t atom,
                                                       int depth = 0) {
    using Part = AutomatonShape::Part;
    if (id == atom) return std::pair<uint64_t, uint64_t>{1, 1};
    const Part& p = shape.parts[id];
    if (depth > 256) return std::nullopt;
    switch (p.kind) {
        case Part::Empty:
            return std::pair<uint64_t, uint64_t>{0, 0};
        case Part::Repeat: {
            if (p.unbounded) return std::nullopt;
            const auto span = copy_span(shape, p.parts[0], atom, depth + 1);
            if (!span) return std::nullopt;
            const auto [c, d] = *span;
            // k and k + 1 copies of [c, d] leave no number between them from the fewest k on.
            if (p.max > p.min && c > add_length(mul_length(p.min, d - c), 1)) return std::nullopt;
            return std::pair<uint64_t, uint64_t>{mul_length(c, p.min), mul_length(d, p.max)};
        }
        case Part::Concat:
        case Part::Alt: {
            std::optional<std::pair<uint64_t, uint64_t>> all;
            for (uint32_t child : p.parts) {
                const auto span = copy_span(shape, child, atom, depth + 1);
                if (!span) return std::nullopt;
                if (!all) {
                    all = span;
                } else if (p.kind == Part::Concat) {
                    all = {add_length(all->first, span->first), add_length(all->second, span->second)};
                } else {
                    const auto& [low, high] = all->first <= span->first ? *all : *span;
                    const auto& [low2, high2] = all->first <= span->first ? *span : *all;
                    if (low2 > add_length(high, 1)) return std::nullopt;
                    all = {low, std::max(high, high2)};
                }
            }
            return all ? all : std::pair<uint64_t, uint64_t>{0, 0};
        }
        default:
            return std::nullopt;
    }
}

// Whether `id` reads characters only, with no assertion.
bool asserts_nothing(const AutomatonShape& shape, uint32_t id, int depth = 0) {
    const AutomatonShape::Part& p = shape.parts[id];
    if (p.kind == AutomatonShape::Part::Assert || depth > 256) return false;
    for (uint32_t child : p.parts) {
        if (!asserts_nothing(shape, child, depth + 1)) return false;
    }
    return true;
}

// The parts of the concatenation at `id`, its own concatenations taken in.
void root_parts(const AutomatonShape& shape, uint32_t id, std::vector<uint32_t>& list, int depth = 0) {
    const AutomatonShape::Part& p = shape.parts[id];
    if (p.kind != AutomatonShape::Part::Concat || depth > 64) {
        list.push_back(id);
        return;
    }
    for (uint32_t child : p.parts) root_parts(shape, child, list, depth + 1);
}

// The fewest and most characters a match of `id` reads of one kind: each set counts as `weight` gives
// for its index (at least, at most: 1 where all or some of its characters are of the kind).
using Count = std::pair<uint64_t, uint64_t>;
Count count_of(const AutomatonShape& shape, uint32_t id, const std::vector<Count>& weight,
               std::vector<std::optional<Count>>& known) {
    using Part = AutomatonShape::Part;
    if (known[id]) return *known[id];
    const Part& p = shape.parts[id];
    Count count{0, 0};
    switch (p.kind) {
        case Part::Empty:
        case Part::Assert:
            break;
        case Part::Set:
            count = weight[p.set];
            break;
        case Part::Concat:
            for (uint32_t child : p.parts) {
                const auto [lo, hi] = count_of(shape, child, weight, known);
                count = {add_length(count.first, lo), add_length(count.second, hi)};
            }
            break;
        case Part::Alt:
            count = {kUnbounded, 0};
            for (uint32_t child : p.parts) {
                const auto [lo, hi] = count_of(shape, child, weight, known);
                count = {std::min(count.first, lo), std::max(count.second, hi)};
            }
            if (p.parts.empty()) count = {0, 0};
            break;
        case Part::Repeat: {
            const auto [lo, hi] = count_of(shape, p.parts[0], weight, known);
            count.first = mul_length(lo, p.min);
            count.second = p.unbounded ? (hi == 0 ? 0 : kUnbounded) : mul_length(hi, p.max);
            break;
        }
    }
    known[id] = count;
    return count;
}

// Kinds of characters told apart: the characters between two bounds of the pattern's sets are in the
// same sets. A pattern of more kinds is bounded by its length alone.
constexpr size_t kMostKinds = 64;

// The first (or last) part of `id` through its concatenations is the assertion `want`.
bool edge_is(const AutomatonShape& shape, uint32_t id, uint8_t want, bool last) {
    for (int depth = 0; depth < 64; ++depth) {
        const AutomatonShape::Part& p = shape.parts[id];
        if (p.kind == AutomatonShape::Part::Assert) return p.assertion == want;
        if (p.kind != AutomatonShape::Part::Concat || p.parts.empty()) return false;
        id = last ? p.parts.back() : p.parts.front();
    }
    return false;
}

}  // namespace

LooseGauge::LooseGauge() = default;
LooseGauge::~LooseGauge() = default;

std::unique_ptr<LooseGauge> LooseGauge::of(const Analysis& analysis, bool lengths_only) {
    AutomatonShape shape;
    bool loosened = false;
    if (!looser_shape(analysis, shape, loosened)) return nullptr;
    const uint32_t root = shape.group(shape.root);
    auto loose = std::unique_ptr<LooseGauge>(new LooseGauge());
    if (edge_is(shape, root, kStartText, false) && edge_is(shape, root, kEndText, true)) {
        loose->whole_ = true;
        std::vector<std::optional<Count>> known(shape.parts.size());
        std::tie(loose->min_length_, loose->max_length_) =
            count_of(shape, root, std::vector<Count>(shape.sets.size(), {1, 1}), known);
        // A match reads at most so many characters of each kind, and at least so many of a kind that
        // some set holds alone: a long run of one kind refused by the count of copies that read it.
        std::vector<char32_t> bounds{0, kNotUtf8};
        for (const auto& [first, last] : shape.ranges) {
            bounds.push_back(first);
            bounds.push_back(last + 1);
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        while (!bounds.empty() && bounds.back() > kNotUtf8) bounds.pop_back();
        if (bounds.size() - 1 <= kMostKinds) {
            for (size_t kind = 0; kind + 1 < bounds.size(); ++kind) {
                const char32_t lo = bounds[kind];
                const char32_t hi = bounds[kind + 1] - 1;
                std::vector<Count> weight(shape.sets.size());
                for (size_t set = 0; set < shape.sets.size(); ++set) {
                    const auto [first, count] = shape.sets[set];
                    bool some = false;
                    bool only = count != 0;
                    for (uint32_t r = first; r < first + count; ++r) {
                        const auto [from, to] = shape.ranges[r];
                        some = some || (from <= lo && hi <= to);
                        only = only && lo <= from && to <= hi;
                    }
                    weight[set] = {only ? 1 : 0, some ? 1 : 0};
                }
                std::fill(known.begin(), known.end(), std::nullopt);
                const Count count = count_of(shape, root, weight, known);
                loose->kinds_.push_back({lo, count.first, count.second});
            }
            for (char32_t c = 0; c < 0x80; ++c) loose->ascii_kinds_[c] = static_cast<uint8_t>(loose->kind_of(c));
        }
    }
    if (lengths_only) return loose;
    AutomatonShape looser;
    Loosener loosener(shape, looser);
    looser.root = loosener.copy(root).first;
    // A pattern with nothing to loosen would walk as the gauge does: its text is tested by its
    // lengths alone.
    if (!loosened && !loosener.loosened()) return loose;
    loose->walk_ = AutomatonGauge::of_shape(looser, kLooseCacheBytes);
    if (!loose->walk_) return nullptr;
    if (loose->whole_) {
        std::vector<uint32_t> list;
        root_parts(shape, root, list);
        if (const std::optional<CountedRun> run = counted_at_root(shape, list)) {
            // The rest loosened, the run read as any number of its copies as written.
            AutomatonShape copies;
            Loosener counter(shape, copies);
            std::vector<uint32_t> parts;
            for (size_t k = 0; k < run->first; ++k) parts.push_back(counter.copy(list[k]).first);
            const uint32_t counted = copies.repeat(counter.as_written(run->atom), 0, 0, true);
            parts.push_back(counted);
            for (size_t k = run->last; k < list.size(); ++k) parts.push_back(counter.copy(list[k]).first);
            copies.root = copies.concat(parts);
            loose->copies_most_ = run->most;
            std::vector<std::optional<Count>> known(shape.parts.size());
            loose->copy_least_ = count_of(shape, run->atom, std::vector<Count>(shape.sets.size(), {1, 1}), known).first;
            loose->copies_ = AutomatonGauge::of_shape(copies, kLooseCacheBytes, counted, &loose->copies_loop_);
        }
        if (!loosened) loose->exact_of(shape, list);
    }
    return loose;
}

void LooseGauge::exact_of(const AutomatonShape& shape, const std::vector<uint32_t>& list) {
    using Part = AutomatonShape::Part;
    if (list.size() < 3 || !edge_is(shape, list.front(), kStartText, false) ||
        !edge_is(shape, list.back(), kEndText, true))
        return;
    // The copy is sought from the outside in: `(?:a{2}){3,9}` is three to nine copies of `a{2}`, not
    // of `a` (six to eighteen, of which only the even numbers). A copy written as several parts may
    // stand in the list as those parts.
    std::vector<uint32_t> candidates(list.begin() + 1, list.end() - 1);
    constexpr size_t kMostCandidates = 64;
    for (size_t next = 0; next < candidates.size() && next < kMostCandidates; ++next) {
        const uint32_t atom = candidates[next];
        const Part& p = shape.parts[atom];
        if (p.kind == Part::Repeat || p.kind == Part::Concat || p.kind == Part::Alt) {
            for (uint32_t child : p.parts) {
                if (std::find(candidates.begin(), candidates.end(), child) == candidates.end())
                    candidates.push_back(child);
            }
        }
        std::pair<uint64_t, uint64_t> span{0, 0};
        bool spans = true;
        for (size_t k = 1; spans && k + 1 < list.size();) {
            if (const auto part = copy_span(shape, list[k], atom)) {
                span = {add_length(span.first, part->first), add_length(span.second, part->second)};
                ++k;
            } else if (p.kind == Part::Concat && k + p.parts.size() < list.size() &&
                       std::equal(p.parts.begin(), p.parts.end(), list.begin() + static_cast<std::ptrdiff_t>(k))) {
                span = {add_length(span.first, 1), add_length(span.second, 1)};
                k += p.parts.size();
            } else {
                spans = false;
            }
        }
        std::vector<std::optional<uint64_t>> positions(shape.parts.size());
        if (!spans || span.second < span.first || span.second == kUnbounded || !asserts_nothing(shape, atom) ||
            positions_of(shape, atom, positions) > kCopyPositions)
            continue;
        std::vector<std::optional<Count>> known(shape.parts.size());
        const auto [fewest, most] = count_of(shape, atom, std::vector<Count>(shape.sets.size(), {1, 1}), known);
        exact_counts_ = fewest != 0 && (fewest != most || fewest == kUnbounded);
        AutomatonShape copies;
        Loosener counter(shape, copies);
        const uint32_t counted = copies.repeat(counter.as_written(atom), 0, 0, true);
        copies.root = copies.concat({copies.assertion(kStartText), counted, copies.assertion(kEndText)});
        exact_ = AutomatonGauge::of_shape(copies, kLooseCacheBytes, counted, &exact_loop_);
        exact_least_ = span.first;
        exact_most_ = span.second;
        exact_length_ = fewest;
        return;
    }
}

size_t LooseGauge::kind_of(char32_t c) const {
    const auto after =
        std::upper_bound(kinds_.begin(), kinds_.end(), c, [](char32_t v, const Kind& k) { return v < k.first; });
    return static_cast<size_t>(after - kinds_.begin()) - 1;
}

bool LooseGauge::refuses_length(std::string_view text) const {
    if (!whole_) return false;
    // A character is one to four bytes.
    if (text.size() < min_length_) return true;
    if (max_length_ != kUnbounded && text.size() / 4 > max_length_) return true;
    // Counted only where the text is well-formed: a byte that begins no character is read otherwise.
    // An ASCII character is read as itself whatever follows it: where the characters, or its kind's,
    // pass their most, the text is refused there (a character of a kind no match reads, at its first),
    // as the automaton's search stops there; the fewest, and counts of the others, need the whole text.
    uint64_t characters = 0;
    bool over = false;
    std::array<uint64_t, kMostKinds> counts{};
    for (size_t i = 0; i < text.size();) {
        char32_t c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            if (++characters > max_length_) return true;
            const size_t kind = ascii_kinds_[c];
            if (!kinds_.empty() && ++counts[kind] > kinds_[kind].most) return true;
            continue;
        }
        const size_t length = decode_one(text, i, c);
        if (length == 0) return false;
        i += length;
        ++characters;
        if (!kinds_.empty()) {
            const size_t kind = kind_of(c);
            over = ++counts[kind] > kinds_[kind].most || over;
        }
    }
    if (over || characters < min_length_ || characters > max_length_) return true;
    for (size_t k = 0; k < kinds_.size(); ++k) {
        if (counts[k] < kinds_[k].least) return true;
    }
    return false;
}

namespace {

// What the numbers walk is charged a run it carries through a visit: read, merged and passed on to
// two positions, it costs about this many positions of the gauge's walk.
constexpr uint64_t kRunPositions = 4;

}  // namespace

LooseGauge::Verdict LooseGauge::refuses(std::string_view text, uint64_t limit, bool lengths_tested,
                                        uint64_t most) const {
    if (!lengths_tested && refuses_length(text)) return {true, 0, false};
    if (!walk_) return {false, 0, true};
    const AutomatonGauge::Reading reading = walk_->read(text, limit);
    if (!reading.exact || !reading.matched)
        return {reading.exact && !reading.matched, reading.work, false, false, true};
    if (exact_ && exact_counts_) {
        // The fewest copies first, a walk of one number a position: a text whose fewest copies are more
        // than the most is refused, and one whose fewest are within the counts is matched by them. Only
        // fewer than the least leave the numbers of copies to tell (pairs or triples: 2 triples, not 3).
        const uint64_t walk_limit = std::min(most, copies_limit(*exact_, text, limit));
        Verdict fewest = count_copies(*exact_, exact_loop_, exact_most_, text, walk_limit);
        fewest.work = add_length(fewest.work, reading.work);
        fewest.walked = true;
        if (fewest.refused) return fewest;
        if (fewest.passed && fewest.copies >= exact_least_) {
            fewest.matched = true;
            return fewest;
        }
        // Its visits are charged by the runs they carry (see kRunPositions): so is what it may go on to.
        Verdict verdict = count_copy_numbers(
            *exact_, exact_loop_, exact_least_, exact_most_, text,
            std::min(most, add_length(limit, mul_length(copies_limit(*exact_, text, 0), kRunPositions))));
        verdict.work = add_length(verdict.work, fewest.work);
        verdict.walked = true;
        return verdict;
    }
    if (exact_) {
        // The text's verdict itself: it holds k copies for one k within the counted ones, where every
        // copy reads L characters (k is its length over L), or copies may be empty (the fewest copies
        // that read it, and empty ones up to the least).
        Verdict verdict =
            count_copies(*exact_, exact_loop_, exact_most_, text, std::min(most, copies_limit(*exact_, text, limit)));
        verdict.work = add_length(verdict.work, reading.work);
        if (verdict.passed && exact_length_ != 0) {
            uint64_t characters = 0;
            for (const char byte : text) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
            verdict.refused = characters / exact_length_ < exact_least_;
        }
        verdict.matched = verdict.passed && !verdict.refused;
        verdict.passed = verdict.matched;
        verdict.walked = true;
        return verdict;
    }
    // Each copy reads at least copy_least_ characters, and a character is at least a byte.
    if (!copies_ || (copy_least_ != 0 && text.size() / copy_least_ <= copies_most_))
        return {false, reading.work, true, false, true};
    Verdict counted = refuses_copies(text, std::min(most, copies_limit(*copies_, text, limit)));
    counted.work = add_length(counted.work, reading.work);
    counted.walked = true;
    return counted;
}

uint64_t LooseGauge::copies_limit(const AutomatonGauge& copies, std::string_view text, uint64_t limit) {
    // Its positions carry their counts, so that it keeps no states: it visits at most its program per
    // character, a few dozen positions.
    return add_length(limit, mul_length(text.size(), copies.insts_.size()));
}

LooseGauge::Verdict LooseGauge::refuses_copies(std::string_view text, uint64_t limit) const {
    return count_copies(*copies_, copies_loop_, copies_most_, text, limit);
}

LooseGauge::Verdict LooseGauge::count_copies(const AutomatonGauge& gauge, uint32_t loop, uint64_t most_copies,
                                             std::string_view text, uint64_t limit) {
    using Inst = AutomatonGauge::Inst;
    constexpr uint32_t kNone = UINT32_MAX;
    const std::vector<Inst>& insts = gauge.insts_;
    const auto most = static_cast<uint32_t>(std::min<uint64_t>(most_copies, kNone - 1));
    Verdict verdict;
    // The fewest copies each position can be reached with; a position past the most is dropped, as
    // no match through it is the pattern's.
    std::vector<uint32_t> best(insts.size(), kNone);
    std::vector<uint32_t> touched;
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    std::vector<std::pair<uint32_t, uint32_t>> reading;  // (a position that reads a character, copies)
    uint32_t matched = kNone;
    const auto closure = [&](Side before, Side after) {
        reading.clear();
        matched = kNone;
        while (!pending.empty()) {
            const auto [id, copies] = pending.back();
            pending.pop_back();
            if (copies > most || copies >= best[id]) continue;
            if (best[id] == kNone) touched.push_back(id);
            best[id] = copies;
            ++verdict.work;
            const Inst& inst = insts[id];
            switch (inst.op) {
                case Inst::Char:
                case Inst::Match:
                    break;
                case Inst::Split:
                    pending.emplace_back(inst.out1, copies);
                    pending.emplace_back(inst.out, id == loop ? copies + 1 : copies);
                    break;
                case Inst::Assert:
                    if (holds(inst.assertion, before, after)) pending.emplace_back(inst.out, copies);
                    break;
            }
        }
        for (const uint32_t id : touched) {
            if (insts[id].op == Inst::Char) reading.emplace_back(id, best[id]);
            if (insts[id].op == Inst::Match) matched = std::min(matched, best[id]);
            best[id] = kNone;
        }
        touched.clear();
    };
    CharReader reader(text, false);
    bool has_ahead = !reader.done();
    char32_t ahead = has_ahead ? reader.next() : 0;
    if (ahead == kNotUtf8) return verdict;
    pending.emplace_back(gauge.start_, 0);
    closure(kEdge, has_ahead ? side_of(ahead) : kEdge);
    while (has_ahead) {
        const char32_t c = ahead;
        has_ahead = !reader.done();
        if (has_ahead) {
            ahead = reader.next();
            if (ahead == kNotUtf8) return verdict;
        }
        for (const auto& [id, copies] : reading) {
            if (gauge.contains(insts[id].set, c)) pending.emplace_back(insts[id].out, copies);
        }
        // No position reads on: no match of the pattern takes the text.
        if (pending.empty()) {
            verdict.refused = true;
            return verdict;
        }
        closure(side_of(c), has_ahead ? side_of(ahead) : kEdge);
        if (verdict.work > limit) return verdict;
    }
    verdict.refused = matched == kNone;
    verdict.passed = !verdict.refused;
    if (verdict.passed) verdict.copies = matched;
    return verdict;
}

namespace {

// A run of numbers of copies [first, last].
using CopyRun = std::pair<uint32_t, uint32_t>;
// Numbers of copies as sorted runs, apart from one another.
using CopyNumbers = std::vector<CopyRun>;

// Merges the runs of `a` and `b` into `out`; whether that holds a number `a` does not.
bool merge_numbers(const CopyRun* a, size_t a_size, const CopyRun* b, size_t b_size, CopyNumbers& out) {
    out.clear();
    size_t i = 0;
    size_t j = 0;
    while (i < a_size || j < b_size) {
        const CopyRun next = j == b_size || (i < a_size && a[i].first <= b[j].first) ? a[i++] : b[j++];
        if (!out.empty() && uint64_t{next.first} <= uint64_t{out.back().second} + 1) {
            out.back().second = std::max(out.back().second, next.second);
        } else {
            out.push_back(next);
        }
    }
    return !(out.size() == a_size && std::equal(out.begin(), out.end(), a));
}

// Each position's numbers of copies: most hold one run, kept in place; the others a list of runs.
class NumbersTable {
public:
    explicit NumbersTable(size_t positions) : one_(positions), count_(positions, 0), many_(positions) {}

    const CopyRun* data(uint32_t id) const { return count_[id] == 1 ? &one_[id] : many_[id].data(); }
    size_t size(uint32_t id) const { return count_[id] == 1 ? 1 : many_[id].size(); }
    bool empty(uint32_t id) const { return count_[id] == 0; }
    void clear(uint32_t id) {
        if (count_[id] > 1) many_[id].clear();
        count_[id] = 0;
    }
    // Takes `other`'s numbers at `id` in place of its own (which `other` takes).
    void swap(uint32_t id, NumbersTable& other) {
        std::swap(one_[id], other.one_[id]);
        std::swap(count_[id], other.count_[id]);
        many_[id].swap(other.many_[id]);
    }
    // Adds `size` runs at `from` (which may be this table's own at `id`); whether that added any number.
    bool add(uint32_t id, const CopyRun* from, size_t size, CopyNumbers& scratch) {
        if (size == 0) return false;
        if (count_[id] == 0) {
            set(id, from, size);
            return true;
        }
        if (count_[id] == 1 && size == 1) {
            // A run that overlaps or follows on from the one held: joined in place.
            CopyRun& held = one_[id];
            if (uint64_t{from->first} <= uint64_t{held.second} + 1 &&
                uint64_t{held.first} <= uint64_t{from->second} + 1) {
                const CopyRun joined{std::min(held.first, from->first), std::max(held.second, from->second)};
                if (joined == held) return false;
                held = joined;
                return true;
            }
        }
        if (!merge_numbers(data(id), this->size(id), from, size, scratch)) return false;
        set(id, scratch.data(), scratch.size());
        return true;
    }

private:
    std::vector<CopyRun> one_;
    std::vector<uint8_t> count_;  // 0: none; 1: `one_`; 2: `many_`
    std::vector<CopyNumbers> many_;

    void set(uint32_t id, const CopyRun* from, size_t size) {
        if (size == 1) {
            one_[id] = *from;
            if (count_[id] > 1) many_[id].clear();
            count_[id] = 1;
            return;
        }
        many_[id].assign(from, from + size);
        count_[id] = 2;
    }
};

}  // namespace

LooseGauge::Verdict LooseGauge::count_copy_numbers(const AutomatonGauge& gauge, uint32_t loop, uint64_t least,
                                                   uint64_t most_copies, std::string_view text, uint64_t limit) {
    using Inst = AutomatonGauge::Inst;
    // Runs a position may hold before the walk gives up: the numbers of copies of an ordinary part
    // make one run (each copy may take a character more or fewer).
    constexpr size_t kMostRuns = 16;
    const std::vector<Inst>& insts = gauge.insts_;
    const auto most = static_cast<uint32_t>(std::min<uint64_t>(most_copies, UINT32_MAX - 1));
    Verdict verdict;
    // Each position's numbers in the closure being made (`held`), and those of the positions that read
    // the last character (`read`): kept from one character to the next, so that the walk allocates
    // only where a position holds several runs.
    NumbersTable held(insts.size());
    NumbersTable read(insts.size());
    std::vector<uint8_t> queued(insts.size(), 0);
    std::vector<uint32_t> touched;
    std::vector<uint32_t> queue;
    std::vector<uint32_t> reading;  // positions that read a character, their numbers in `read`
    CopyNumbers matched;
    CopyNumbers scratch;
    CopyNumbers passed;
    bool too_many = false;
    const auto offer = [&](uint32_t id, const CopyRun* numbers, size_t size) {
        if (size == 0) return;
        if (held.empty(id)) touched.emplace_back(id);
        if (held.add(id, numbers, size, scratch) && !queued[id]) {
            queued[id] = 1;
            queue.emplace_back(id);
        }
        too_many = too_many || held.size(id) > kMostRuns;
    };
    const auto closure = [&](Side before, Side after) {
        matched.clear();
        while (!queue.empty() && !too_many) {
            const uint32_t id = queue.back();
            queue.pop_back();
            queued[id] = 0;
            verdict.work += kRunPositions * held.size(id);
            const Inst& inst = insts[id];
            switch (inst.op) {
                case Inst::Char:
                case Inst::Match:
                    break;
                case Inst::Split:
                    if (id == loop) {
                        // Entering a copy: one more, none past the most.
                        passed.assign(held.data(id), held.data(id) + held.size(id));
                        offer(inst.out1, passed.data(), passed.size());
                        size_t kept = 0;
                        for (auto& [first, last] : passed) {
                            if (first >= most) break;
                            passed[kept++] = {first + 1, std::min(last, most - 1) + 1};
                        }
                        passed.resize(kept);
                        offer(inst.out, passed.data(), passed.size());
                    } else {
                        // Read again after the first offer, which may have been to this position itself.
                        offer(inst.out1, held.data(id), held.size(id));
                        offer(inst.out, held.data(id), held.size(id));
                    }
                    break;
                case Inst::Assert:
                    if (holds(inst.assertion, before, after)) offer(inst.out, held.data(id), held.size(id));
                    break;
            }
        }
        // The positions that read the character before were read; those of this closure take their place.
        for (const uint32_t id : reading) read.clear(id);
        reading.clear();
        for (const uint32_t id : touched) {
            if (insts[id].op == Inst::Char) {
                read.swap(id, held);
                reading.emplace_back(id);
            }
            if (insts[id].op == Inst::Match &&
                merge_numbers(matched.data(), matched.size(), held.data(id), held.size(id), scratch))
                matched.swap(scratch);
            held.clear(id);
            queued[id] = 0;
        }
        touched.clear();
        queue.clear();
    };
    CharReader reader(text, false);
    bool has_ahead = !reader.done();
    char32_t ahead = has_ahead ? reader.next() : 0;
    if (ahead == kNotUtf8) return verdict;
    const CopyRun none{0, 0};
    offer(gauge.start_, &none, 1);
    closure(kEdge, has_ahead ? side_of(ahead) : kEdge);
    while (has_ahead && !too_many) {
        const char32_t c = ahead;
        has_ahead = !reader.done();
        if (has_ahead) {
            ahead = reader.next();
            if (ahead == kNotUtf8) return verdict;
        }
        for (const uint32_t id : reading) {
            if (gauge.contains(insts[id].set, c)) offer(insts[id].out, read.data(id), read.size(id));
        }
        // No position reads on: no match of the pattern takes the text.
        if (touched.empty()) {
            verdict.refused = true;
            return verdict;
        }
        closure(side_of(c), has_ahead ? side_of(ahead) : kEdge);
        if (verdict.work > limit) return verdict;
    }
    if (too_many) return verdict;
    const bool holds_count = std::any_of(matched.begin(), matched.end(),
                                         [&](const CopyRun& run) { return run.second >= least && run.first <= most; });
    verdict.refused = !holds_count;
    verdict.matched = holds_count;
    verdict.passed = holds_count;
    return verdict;
}

}  // namespace deririrore::regex::detail
