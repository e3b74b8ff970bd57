/*
 * Builds and searches a trie of path templates. insert walks from root node 0 and makes or reuses
 * one child per segment: literal edges sit in a seeded open-addressing table keyed by parent and
 * text, mixed segments sit in a per-node ranked chain, and whole parameters share one child per
 * node. Entries at the final node are chained by query-condition count. match splits the path into
 * segments and walks an explicit frame stack, trying the literal child, then the mixed children,
 * then the parameter child. On backing up it truncates captures to what the frame held on entry,
 * and take decides whether an entry at full depth accepts the request. All links are u32 indices,
 * with kNone meaning absent.
 */
#include "vantorel/model/route_table.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "deririrore/core/internal_error.hpp"
#include "vantorel/model/seeded_hash.hpp"

namespace vantorel::model {

namespace {

// Multiplies to 128 bits and XORs the halves, so high product bits reach the low bits that the
// table mask keeps.
std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Copies n (at most 8) bytes into a zeroed word; memcpy avoids unaligned reads, and bytes past n
// stay zero.
std::uint64_t load_bytes(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
}

}  // namespace

// Eight bytes at a time through a folded multiply with per-table random seeds, so that the keys
// of a document cannot be chosen to collide.
std::uint64_t RouteTable::edge_hash(std::uint32_t parent, std::string_view segment) const noexcept {
    // Mixing in the parent keeps equal text under different parents apart. Mixing in the length
    // separates tails that differ only by zero bytes, since a short tail is zero-padded by
    // load_bytes.
    std::uint64_t h = fold_mul(seed0_ ^ parent, seed1_ ^ segment.size());
    const char* p = segment.data();
    std::size_t n = segment.size();
    while (n >= 8) {
        h = fold_mul(h ^ load_bytes(p, 8), seed1_);
        p += 8;
        n -= 8;
    }
    // The tail uses a different multiplier from full words.
    if (n > 0) h = fold_mul(h ^ load_bytes(p, n), seed1_ ^ 0x9e3779b97f4a7c15ull);
    // The final multiplier is forced odd, so it is never zero and cannot collapse every hash to 0.
    return fold_mul(h, seed0_ | 1);
}

// Node 0 is the root. edges_ starts at 64 slots because the probing masks need a power of two, and
// seed1_ is made odd for the same non-zero reason as in edge_hash.
RouteTable::RouteTable() : nodes_(1), edges_(64) {
    const deririrore::value::HashSeeds seeds = fresh_text_hash_seeds();
    seed0_ = seeds.k0;
    seed1_ = seeds.k1 | 1;
}

namespace {

// The same literal text and parameters in the same places, whatever the parameters' names.
std::string shape_key(const std::vector<SegmentPart>& parts) {
    // The length prefix keeps literal text containing 'P' or 'L' from aliasing a parameter;
    // {id}.pdf and {x}.pdf both give "PL4:.pdf".
    std::string key;
    for (const SegmentPart& part : parts) {
        if (const auto* lit = std::get_if<segment_parts::Literal>(&part)) {
            key += 'L';
            key += std::to_string(lit->text.size());
            key += ':';
            key += lit->text;
        } else {
            key += 'P';
        }
    }
    return key;
}

// The sum of literal bytes, the key by which mixed children are ranked.
std::size_t literal_length(const std::vector<SegmentPart>& parts) {
    std::size_t n = 0;
    for (const SegmentPart& part : parts) {
        if (const auto* lit = std::get_if<segment_parts::Literal>(&part)) n += lit->text.size();
    }
    return n;
}

// Names starting with '*' are exempt from kMaxRouteParameters; an empty name still counts.
bool counts_as_parameter(std::string_view name) noexcept { return name.empty() || name.front() != '*'; }

// What a mixed segment needs at both ends of the piece, checked before the search of its middle.
bool ends_can_match(const std::vector<SegmentPart>& parts, std::string_view piece) noexcept {
    // Expects a non-empty parts list, since it reads front() and back().
    if (const auto* first = std::get_if<segment_parts::Literal>(&parts.front())) {
        if (!piece.starts_with(first->text)) return false;
    }
    if (const auto* last = std::get_if<segment_parts::Literal>(&parts.back())) {
        if (!piece.ends_with(last->text)) return false;
    }
    return true;
}

}  // namespace

std::uint32_t RouteTable::literal_child(std::uint32_t node, std::string_view segment) const {
    // Linear probing stops only at a free slot, which exists because add_edge keeps the table at
    // most half full.
    const std::uint64_t h = edge_hash(node, segment);
    const std::size_t mask = edges_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
        const Edge& e = edges_[i];
        if (e.parent == kNone) return kNone;
        // The hash, parent and length are compared first, so the byte comparison runs only on
        // likely hits.
        if (e.hash == h && e.parent == node && e.text_length == segment.size() &&
            std::memcmp(texts_.data() + e.text_offset, segment.data(), segment.size()) == 0) {
            return e.child;
        }
    }
}

void RouteTable::add_edge(std::uint32_t parent, std::string_view segment, std::uint32_t child) {
    // Grows before the slot is taken: with 64 slots and 32 edges held, (32 + 1) * 2 = 66 > 64, so
    // the 33rd edge doubles the table to 128.
    if ((edge_count_ + 1) * 2 > edges_.size()) grow_edges();
    // Offsets and lengths are stored as u32, so texts_ must stay below kNone bytes.
    if (texts_.size() + segment.size() >= kNone) throw deririrore::InternalError("route table exceeds u32 text");
    Edge edge{edge_hash(parent, segment), parent, child, static_cast<std::uint32_t>(texts_.size()),
              static_cast<std::uint32_t>(segment.size())};
    texts_.append(segment);
    const std::size_t mask = edges_.size() - 1;
    std::size_t i = static_cast<std::size_t>(edge.hash) & mask;
    while (edges_[i].parent != kNone) i = (i + 1) & mask;
    edges_[i] = edge;
    ++edge_count_;
}

void RouteTable::grow_edges() {
    // The doubled, empty vector is swapped into edges_, and the old slots are reinserted using
    // their stored hashes without hashing the text again.
    std::vector<Edge> old(edges_.size() * 2);
    old.swap(edges_);
    const std::size_t mask = edges_.size() - 1;
    for (const Edge& e : old) {
        if (e.parent == kNone) continue;
        std::size_t i = static_cast<std::size_t>(e.hash) & mask;
        while (edges_[i].parent != kNone) i = (i + 1) & mask;
        edges_[i] = e;
    }
}

std::uint32_t RouteTable::new_node() {
    // Indices must stay below kNone, which marks an absent node.
    if (nodes_.size() >= kNone - 1) throw deririrore::InternalError("route table exceeds u32 nodes");
    nodes_.emplace_back();
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// A literal segment's child, under the segment's canonical spelling.
std::uint32_t RouteTable::literal_step(std::uint32_t node, std::string_view text) {
    // Escaped and unescaped spellings of one text share an edge, because match walks escaped paths
    // in the same canonical form.
    const std::string canonical = canonical_path_text(text);
    std::uint32_t child = literal_child(node, canonical);
    if (child != kNone) return child;
    child = new_node();
    add_edge(node, canonical, child);
    return child;
}

std::uint32_t RouteTable::mixed_step(std::uint32_t node, std::vector<SegmentPart> parts) {
    for (SegmentPart& part : parts) {
        if (auto* lit = std::get_if<segment_parts::Literal>(&part)) lit->text = canonical_path_text(lit->text);
    }
    // A node's mixed_ slot is made only when its first mixed child arrives.
    if (nodes_[node].mixed == kNone) {
        if (mixed_.size() >= kNone) throw deririrore::InternalError("route table exceeds u32 nodes");
        nodes_[node].mixed = static_cast<std::uint32_t>(mixed_.size());
        mixed_.emplace_back();
    }
    MixedChildren& mixed = mixed_[nodes_[node].mixed];
    // Equivalent shapes reuse the existing child, so {a}.pdf and {b}.pdf lead to one node. The 0
    // is only a placeholder until index is known.
    auto [shape, fresh] = mixed.by_shape.try_emplace(shape_key(parts), 0);
    if (!fresh) return mixed.list[shape->second].child;
    if (mixed.list.size() >= kNone - 1) throw deririrore::InternalError("route table exceeds u32 nodes");
    const auto index = static_cast<std::uint32_t>(mixed.list.size());
    shape->second = index;
    const std::size_t length = literal_length(parts);
    const auto* lit = std::get_if<segment_parts::Literal>(&parts.front());
    // A leading parameter, or an empty leading literal, lets any first byte through may_match.
    if (lit == nullptr || lit->text.empty()) {
        mixed.any_first = true;
    } else {
        const auto c = static_cast<unsigned char>(lit->text.front());
        // A 256-bit set: '.' (46) sets bit 46 of word 0, and 'f' (102) sets bit 38 of word 1.
        mixed.first_bytes[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    const std::uint32_t child = new_node();
    mixed.list.push_back(MixedChild{std::move(parts), length, child, kNone});
    // More literal text is more specific; equals keep their insertion order: the new child goes
    // after the last one of its length, else after the last one of the nearest greater length.
    std::uint32_t after = kNone;
    // Keys are ordered greatest first, so lower_bound finds the first length at most equal to the
    // new one. For held lengths 5 and 1, a new length 3 lands at key 1, and prev gives key 5, so
    // the child goes after the last child of length 5.
    auto at = mixed.last_of_length.lower_bound(length);
    if (at != mixed.last_of_length.end() && at->first == length) {
        after = at->second;
    } else if (at != mixed.last_of_length.begin()) {
        after = std::prev(at)->second;
    }
    // Nothing longer is held, so the child becomes the new head.
    if (after == kNone) {
        mixed.list[index].next = mixed.head;
        mixed.head = index;
    } else {
        mixed.list[index].next = mixed.list[after].next;
        mixed.list[after].next = index;
    }
    // The new child is now the last of its length, so later equals go after it.
    mixed.last_of_length[length] = index;
    return child;
}

RouteInsertResult RouteTable::insert(std::string_view route) {
    auto segments = parse_path_template(route);
    if (!segments) return {RouteInsertStatus::Refused, {}, {}, 0};
    RouteEntry entry;
    entry.text = route;
    return insert(*segments, std::move(entry), true);
}

RouteInsertResult RouteTable::insert(const std::vector<PathSegment>& segments, RouteEntry entry, bool limit) {
    // This first pass refuses adjacent parameters and counts the rest before any node is made, so
    // Refused and TooManyParameters leave the trie untouched.
    std::size_t counted = 0;
    for (const PathSegment& s : segments) {
        if (const auto* p = std::get_if<path_segments::Parameter>(&s)) {
            counted += counts_as_parameter(p->name) ? 1 : 0;
        } else if (const auto* c = std::get_if<path_segments::Composite>(&s)) {
            for (const SegmentPart& part : c->parts) {
                if (std::holds_alternative<segment_parts::AdjacentParameters>(part)) {
                    return {RouteInsertStatus::Refused, {}, {}, 0};
                }
                const auto* p2 = std::get_if<segment_parts::Parameter>(&part);
                counted += p2 != nullptr && counts_as_parameter(p2->name) ? 1 : 0;
            }
        }
    }
    if (limit && counted > kMaxRouteParameters) return {RouteInsertStatus::TooManyParameters, {}, {}, counted};
    if (entries_.size() >= kNone) {
        throw deririrore::InternalError("route table exceeds u32 nodes");
    }

    std::uint32_t node = 0;
    // Names are rebuilt in template order, including names starting with '*'; this is the order in
    // which match pushes captures, and take relies on it.
    entry.parameter_names.clear();
    for (const PathSegment& s : segments) {
        if (const auto* lit = std::get_if<path_segments::Literal>(&s)) {
            node = literal_step(node, lit->text);
        } else if (const auto* p = std::get_if<path_segments::Parameter>(&s)) {
            entry.parameter_names.push_back(p->name);
            // One parameter child per node, shared by every template with a whole parameter here,
            // whatever its name.
            if (nodes_[node].parameter_child == kNone) {
                const std::uint32_t child = new_node();
                nodes_[node].parameter_child = child;
            }
            node = nodes_[node].parameter_child;
        } else {
            const auto& parts = std::get<path_segments::Composite>(s).parts;
            for (const SegmentPart& part : parts) {
                if (const auto* p2 = std::get_if<segment_parts::Parameter>(&part))
                    entry.parameter_names.push_back(p2->name);
            }
            node = mixed_step(node, parts);
        }
    }
    const bool plain = entry.conditions.empty() && entry.fixed_parameters.empty();
    const auto is_plain = [](const RouteEntry& e) { return e.conditions.empty() && e.fixed_parameters.empty(); };
    // A plain entry whose text is already held as plain at this node is not added; the existing
    // text is reported as the conflict.
    for (std::uint32_t i = nodes_[node].entries; i != kNone; i = entries_[i].next) {
        if (plain && is_plain(entries_[i]) && entries_[i].text == entry.text) {
            return {RouteInsertStatus::Conflict, entries_[i].text, {entries_[i].text}, counted};
        }
    }
    // Ranked behind every entry with as many query conditions or more.
    const std::size_t conditions = entry.conditions.size();
    const auto added = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(std::move(entry));
    // The link pointer is taken after push_back, because push_back may reallocate entries_.
    std::uint32_t* link = &nodes_[node].entries;
    while (*link != kNone && entries_[*link].conditions.size() >= conditions) link = &entries_[*link].next;
    entries_[added].next = *link;
    *link = added;

    RouteInsertResult result{RouteInsertStatus::Inserted, {}, {}, counted};
    // Only plain entries report conflicts; every other plain entry at this node is listed, such as
    // ones differing only in parameter names.
    if (!plain) return result;
    for (std::uint32_t i = nodes_[node].entries; i != kNone; i = entries_[i].next) {
        if (i != added && is_plain(entries_[i])) result.earlier.push_back(entries_[i].text);
    }
    if (!result.earlier.empty()) {
        result.status = RouteInsertStatus::Conflict;
        result.owner = result.earlier.front();
    }
    return result;
}

bool RouteTable::take(const RouteEntry& entry, MethodBits bit, std::optional<std::string_view> raw_query,
                      SegmentCaptures& captures, RouteMatch& result) const {
    // Captures held so far are the path's. Query conditions may append more, and a failed check
    // truncates back to this count.
    const std::size_t path_count = captures.size();
    if (!entry.conditions.empty() && !match_query_conditions(entry.conditions, raw_query, captures)) {
        captures.resize(path_count);
        return false;
    }
    // Recorded before the method test, so a path that matches under another method still yields
    // nearest.
    if (result.nearest == nullptr) result.nearest = &entry;
    // Bit 0 (HttpMethod::None) skips the method test.
    if (bit != 0 && (entry.methods & bit) == 0) {
        captures.resize(path_count);
        return false;
    }
    if (entry.parameter_names.size() != path_count) {
        throw deririrore::InternalError("route captures differ from its parameters");
    }
    // Path captures carry empty names until an entry takes them; the names come from that entry.
    for (std::size_t i = 0; i < path_count; ++i) captures[i].first = entry.parameter_names[i];
    for (const auto& [name, value] : entry.fixed_parameters) captures.emplace_back(name, value);
    result.entry = &entry;
    return true;
}

RouteMatch RouteTable::match(std::string_view path, RouteLookup& lookup, http::HttpMethod method,
                             std::optional<std::string_view> raw_query) const {
    auto& segments = lookup.segments_;
    auto& frames = lookup.frames_;
    auto& captures = lookup.captures_;
    segments.clear();
    frames.clear();
    captures.clear();

    // Literal text is held in canonical spelling; a path without escapes already is in it.
    const std::string_view raw = path;
    // Only paths containing '%' are rewritten; otherwise the path is already canonical and
    // raw_values does nothing.
    const bool escaped = path.find('%') != std::string_view::npos;
    if (escaped) {
        // raw_at_ holds u32 positions, so longer escaped paths get an empty match.
        if (path.size() >= kNone) return {};
        canonical_path_text(path, lookup.canonical_, &lookup.raw_at_);
        path = lookup.canonical_;
    }
    // The captured path values as the request spells them.
    const auto raw_values = [&](std::size_t count) {
        if (!escaped) return;
        for (std::size_t i = 0; i < count; ++i) {
            std::string_view& value = captures[i].second;
            // Each value views the canonical path. raw_at_ at its start and one past its end gives
            // the span in the raw path.
            const auto from = static_cast<std::size_t>(value.data() - path.data());
            const std::size_t begin = lookup.raw_at_[from];
            value = raw.substr(begin, lookup.raw_at_[from + value.size()] - begin);
        }
    };

    // A leading slash yields an empty first segment: "/a/b" gives (0,0), (1,1), (3,1), and an
    // empty path gives one empty segment.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        segments.emplace_back(start, end - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    // Depth-first, most specific child first. A node of the trie sits at one depth only and is
    // entered from its one parent, so each node is entered at most once per lookup: the walk is
    // bounded by the trie.
    const MethodBits bit = method_bit(method);
    RouteMatch result;
    // Root frame: node 0, literal stage, no captures.
    frames.push_back({0, 0, 0});
    while (!frames.empty()) {
        const std::size_t depth = frames.size() - 1;
        RouteLookup::Frame& frame = frames.back();
        const Node& node = nodes_[frame.node];
        // At full depth only entries at this node count, and the first one take accepts ends the
        // lookup.
        if (depth == segments.size()) {
            for (std::uint32_t i = node.entries; i != kNone; i = entries_[i].next) {
                if (take(entries_[i], bit, raw_query, captures, result)) {
                    raw_values(entries_[i].parameter_names.size());
                    return result;
                }
            }
            // Backing up discards the captures made at or below this frame.
            captures.resize(frame.captured);
            frames.pop_back();
            continue;
        }
        const auto [offset, length] = segments[depth];
        const std::string_view piece(path.data() + offset, length);
        if (frame.stage == 0) {
            // The stage is advanced before push_back, which may reallocate frames and invalidate
            // frame.
            frame.stage = kMixedStage;
            const std::uint32_t child = literal_child(frame.node, piece);
            if (child != kNone) frames.push_back({child, 0, static_cast<std::uint32_t>(captures.size())});
            continue;
        }
        // Only when the literal branch found nothing: the mixed children (stage: 1 + the next one's
        // index), when any can take the piece.
        if (frame.stage == kMixedStage) {
            // A stage below kMixedStage holds the next mixed index plus 1, so stage 0 still means
            // the literal child.
            frame.stage = node.mixed != kNone && mixed_[node.mixed].may_match(piece) ? mixed_[node.mixed].head + 1
                                                                                     : kParameterStage;
        }
        if (frame.stage < kMixedStage) {
            const MixedChild& m = mixed_[node.mixed].list[frame.stage - 1];
            // Advanced before the push for the same reason as above.
            frame.stage = m.next != kNone ? m.next + 1 : kParameterStage;
            // The frame pushed for the mixed child records this count, so backing up drops
            // whatever match_mixed_segment appended.
            const auto held = static_cast<std::uint32_t>(captures.size());
            if (ends_can_match(m.parts, piece) && match_mixed_segment(m.parts, piece, captures))
                frames.push_back({m.child, 0, held});
            continue;
        }
        if (frame.stage == kParameterStage) {
            frame.stage = kStagesDone;
            // An empty piece, such as that of a trailing slash, never binds a whole parameter.
            if (node.parameter_child != kNone && length > 0) {
                const auto held = static_cast<std::uint32_t>(captures.size());
                captures.emplace_back(std::string_view(), piece);
                frames.push_back({node.parameter_child, 0, held});
            }
            continue;
        }
        // Every stage is tried, so the frame is popped.
        captures.resize(frame.captured);
        frames.pop_back();
    }
    // No template took the request; nearest may still be set.
    captures.clear();
    return result;
}

}  // namespace vantorel::model
