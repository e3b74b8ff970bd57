#pragma once
// The path router behind the route table. A template is split at "/"; each segment is literal
// text, a whole "{name}" standing for one non-empty segment of a request path, or a mixed segment
// of literal text and parameters ({name}:cancel, {bid}.pdf, {a}.{b}, f(x='{x}')). Templates are
// kept in a trie, so that a lookup costs one step per segment of the request path however many
// templates the table holds.
//
// Ranking: the most specific template takes a request, compared segment by segment from the left:
// a literal segment before a mixed one (more literal text first), a mixed one before a whole
// parameter. The walk is depth first in that order and backs up when a branch leads to no template
// that takes the request, so /users/me wins over /users/{id} for /users/me while /users/me/x still
// reaches /users/{id}/x.
//
// A template takes a request only when it documents the request's method and, for a template with
// a query part, when its conditions hold; otherwise the walk goes on to the next most specific one.
// At one place, templates with more query conditions come first, then the rest in insertion order.
//
// Literal text is held and compared in canonical spelling (canonical_path_text): a request path
// holding escapes is walked in that spelling, its captured values taken back from the path as sent.
//
// Conflicts: a template that has the same segments as one held, apart from the names of its
// parameters and the spelling of its literal text, is held behind it; the insertion answers Conflict and names every
// earlier one, the first as owner, so that the caller can tell where both document one method.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/method.hpp"
#include "vantorel/model/path_templates.hpp"

namespace vantorel::model {

enum class RouteInsertStatus : std::uint8_t {
    Inserted,
    // Held, behind templates that differ at most in parameter names: `owner` and `earlier`.
    Conflict,
    // Not held: a "{" not closed within its segment, or parameters side by side in one segment.
    Refused,
    // Not held: more than kMaxRouteParameters parameters, not counting names beginning with "*".
    TooManyParameters,
};

inline constexpr std::size_t kMaxRouteParameters = 25;

struct RouteInsertResult {
    RouteInsertStatus status = RouteInsertStatus::Inserted;
    std::string_view owner;                 // Conflict only; views the table until its next insertion
    std::vector<std::string_view> earlier;  // Conflict only: every equivalent one held, owner first
    std::size_t parameters = 0;             // counted parameters (TooManyParameters and Inserted)
};

// The methods of a template, one bit per method: the method's own byte, QUERY (3) apart. A lookup
// for HttpMethod::None (bit 0) takes any template.
using MethodBits = std::uint16_t;
inline constexpr MethodBits kAllMethods = 0xffff;
constexpr MethodBits method_bit(http::HttpMethod method) noexcept {
    return method == http::HttpMethod::Query ? MethodBits{0x100} : static_cast<MethodBits>(method);
}

// One template held by the table.
struct RouteEntry {
    std::string text;                          // the route text whose operations a match leads to
    std::vector<std::string> parameter_names;  // of the path, in template order
    std::vector<std::pair<std::string, std::string>> fixed_parameters;  // values fixed by expansion
    std::vector<QueryConstraint> conditions;                            // of a template with a query part
    MethodBits methods = kAllMethods;
    std::uint32_t next = 0xffffffffu;  // the entry ranked after it at the same place
};

// Working space of lookups, reused from one lookup to the next so that a lookup allocates
// nothing once it has grown.
class RouteLookup {
public:
    // Of the template that took the request: its path parameters (names view the table, values the
    // path), then its query captures or fixed values.
    const SegmentCaptures& captures() const noexcept { return captures_; }

private:
    friend class RouteTable;
    struct Frame {
        std::uint32_t node;
        std::uint32_t stage;     // literal child, each mixed child, parameter child, done
        std::uint32_t captured;  // captures held when the frame was entered
    };
    std::vector<std::pair<std::size_t, std::size_t>> segments_;  // offset, length
    std::vector<Frame> frames_;
    SegmentCaptures captures_;
    // A path holding escapes is walked in its canonical spelling; `raw_at_` maps each of its bytes
    // back to the path, so that captured values stay as the request sent them.
    std::string canonical_;
    std::vector<std::uint32_t> raw_at_;
};

struct RouteMatch {
    const RouteEntry* entry = nullptr;    // the most specific template that takes the request
    const RouteEntry* nearest = nullptr;  // the most specific one whose path (and query) matches
};

class RouteTable {
public:
    RouteTable();

    // Inserts a template whose value is the text itself; parameters over the limit are refused.
    RouteInsertResult insert(std::string_view route);
    // Inserts parsed segments under an entry; `limit` refuses templates with too many parameters.
    RouteInsertResult insert(const std::vector<PathSegment>& segments, RouteEntry entry, bool limit);

    // The most specific template matching `path` that documents `method` (any template for
    // HttpMethod::None) and whose query conditions hold for `raw_query`; `lookup.captures()` then
    // holds its parameters.
    RouteMatch match(std::string_view path, RouteLookup& lookup, http::HttpMethod method = http::HttpMethod::None,
                     std::optional<std::string_view> raw_query = std::nullopt) const;
    const std::string* find(std::string_view path, RouteLookup& lookup) const {
        const RouteEntry* entry = match(path, lookup).entry;
        return entry != nullptr ? &entry->text : nullptr;
    }
    const std::string* find(std::string_view path) const {
        RouteLookup lookup;
        return find(path, lookup);
    }

    // Gives every entry the methods its route text documents, once the operations are read.
    template <class MethodsOf>
    void set_methods(MethodsOf&& methods_of) {
        for (RouteEntry& entry : entries_) entry.methods = methods_of(std::string_view(entry.text));
    }

    std::size_t size() const noexcept { return entries_.size(); }

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    // Stages of a lookup's frame past its literal child (stage i >= 1 below these is mixed child
    // i - 1).
    static constexpr std::uint32_t kMixedStage = 0xfffffffdu;
    static constexpr std::uint32_t kParameterStage = 0xfffffffeu;
    static constexpr std::uint32_t kStagesDone = 0xffffffffu;
    struct Node {
        std::uint32_t parameter_child = kNone;
        std::uint32_t entries = kNone;  // the first of the entries here, in ranking order
        std::uint32_t mixed = kNone;    // index into mixed_
    };
    struct MixedChild {
        std::vector<SegmentPart> parts;  // literal text in canonical spelling
        std::size_t literal_length = 0;
        std::uint32_t child = kNone;
        std::uint32_t next = kNone;  // the child ranked after it
    };
    // The mixed children of one node in insertion order, chained most literal first (equals in
    // insertion order), and the bytes a piece can begin with to match one of them: most pieces are
    // passed on to the parameter child without a search. Insertion finds equivalents by their shape
    // and its place in the chain by the last child of each literal length, so that a node with
    // many mixed children is built in near-linear time.
    struct MixedChildren {
        std::vector<MixedChild> list;
        std::uint32_t head = kNone;
        std::unordered_map<std::string, std::uint32_t> by_shape;
        std::map<std::size_t, std::uint32_t, std::greater<>> last_of_length;
        std::array<std::uint64_t, 4> first_bytes{};
        bool any_first = false;  // some child begins with a parameter

        bool may_match(std::string_view piece) const noexcept {
            if (any_first) return true;
            if (piece.empty()) return false;
            const auto c = static_cast<unsigned char>(piece.front());
            return (first_bytes[c >> 6] >> (c & 63)) & 1;
        }
    };
    // One literal edge of the trie in an open-addressing table; the segment text sits in `texts_`.
    struct Edge {
        std::uint64_t hash = 0;
        std::uint32_t parent = kNone;  // kNone: a free slot
        std::uint32_t child = kNone;
        std::uint32_t text_offset = 0;
        std::uint32_t text_length = 0;
    };

    std::uint64_t edge_hash(std::uint32_t parent, std::string_view segment) const noexcept;
    void add_edge(std::uint32_t parent, std::string_view segment, std::uint32_t child);
    void grow_edges();
    std::uint32_t literal_child(std::uint32_t node, std::string_view segment) const;
    std::uint32_t new_node();
    std::uint32_t literal_step(std::uint32_t node, std::string_view text);
    std::uint32_t mixed_step(std::uint32_t node, std::vector<SegmentPart> parts);
    bool take(const RouteEntry& entry, MethodBits bit, std::optional<std::string_view> raw_query,
              SegmentCaptures& captures, RouteMatch& result) const;

    std::vector<Node> nodes_;
    std::vector<RouteEntry> entries_;
    std::vector<MixedChildren> mixed_;
    std::vector<Edge> edges_;  // a power of two in size, at most half full
    std::size_t edge_count_ = 0;
    std::string texts_;
    std::uint64_t seed0_ = 0;
    std::uint64_t seed1_ = 0;
};

}  // namespace vantorel::model
