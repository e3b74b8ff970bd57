// Which nodes one trace may reach twice at one instance value. A trace walks the schema along the
// instance, so the nodes applied at one place of the instance are those some set of entry nodes
// reaches through applicators and references (in place); the nodes applied at a member or an item
// are the subschemas those nodes apply there. Abstract places are followed instead of instances: a
// place is the set of nodes entered there, each with how many ways it was entered (1, or 2 for
// "more than once"), and the places below it are made from the subschemas of the nodes it reaches,
// by member name, by item index, for the members and items no subschema names, and for the names
// that propertyNames checks. A node reached twice at one place is marked, and so is everything
// below it, since a walk that was not kept (a cycle cut on the way) walks it again. A keyword that
// does not say where its subschemas apply leaves them unmet: every node of the build the walk did
// not meet is marked with everything below it, so that forgetting costs time, never an exponential
// walk.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "deririrore/core/node.hpp"

namespace deririrore::core {

namespace {

// Places followed and entries propagated before the analysis gives up and marks every node: far
// above what documents need (a place per schema object, a few entries each), so that only a
// document built to defeat it pays the memo everywhere.
constexpr std::size_t kMaxPlaces = 1 << 16;
constexpr std::size_t kMaxWork = std::size_t{1} << 22;

using NodeId = std::uint32_t;
// Node and how many ways it was entered there, 1 or 2 (for more).
using Entry = std::pair<NodeId, std::uint8_t>;
using Place = std::vector<Entry>;

struct NodeEdges {
    const SchemaNode* node = nullptr;
    bool scanned = false;
    std::vector<NodeId> in_place;
    std::vector<std::pair<std::string, NodeId>> members;
    std::vector<NodeId> undeclared_members;
    std::vector<NodeId> any_members;
    std::vector<std::pair<std::uint64_t, NodeId>> items;
    std::vector<NodeId> any_items;
    std::vector<NodeId> other_values;
};

class FanOut final : public SubschemaVisitor {
public:
    // False when the walk was given up.
    bool run(const SchemaNode& root) {
        std::vector<Place> pending{Place{Entry{id_of(root), 1}}};
        seen_.insert(pending.back());
        while (!pending.empty()) {
            Place place = std::move(pending.back());
            pending.pop_back();
            if (!reach(place)) return false;
            for (Place& below : places_below()) {
                if (seen_.size() >= kMaxPlaces) return false;
                if (seen_.insert(below).second) pending.push_back(std::move(below));
            }
        }
        return true;
    }

    // Every node the walk met, for the case where it gave up.
    void mark_every_node() {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            scan(static_cast<NodeId>(i));
            nodes_[i].node->mark_trace_memo();
        }
    }

    // The nodes of the build the walk did not meet (a keyword said nothing of them), with everything
    // below them.
    void mark_unmet(const std::vector<std::unique_ptr<SchemaNode>>& arena) {
        // Reading every node met so far meets all that keywords report (nodes_ grows on the way).
        for (std::size_t i = 0; i < nodes_.size(); ++i) scan(static_cast<NodeId>(i));
        std::vector<NodeId> work;
        for (const auto& node : arena) {
            if (!ids_.contains(node.get())) work.push_back(id_of(*node));
        }
        std::vector<bool> marked(nodes_.size(), false);
        while (!work.empty()) {
            const NodeId id = work.back();
            work.pop_back();
            if (marked.size() <= id) marked.resize(nodes_.size(), false);
            if (marked[id]) continue;
            marked[id] = true;
            scan(id);
            nodes_[id].node->mark_trace_memo();
            const NodeEdges& edges = nodes_[id];
            work.insert(work.end(), edges.in_place.begin(), edges.in_place.end());
            for (const auto& member : edges.members) work.push_back(member.second);
            work.insert(work.end(), edges.undeclared_members.begin(), edges.undeclared_members.end());
            work.insert(work.end(), edges.any_members.begin(), edges.any_members.end());
            for (const auto& item : edges.items) work.push_back(item.second);
            work.insert(work.end(), edges.any_items.begin(), edges.any_items.end());
            work.insert(work.end(), edges.other_values.begin(), edges.other_values.end());
        }
    }

    // Each takes the child's id before the edges it adds to: a new id may move the node records.
    void at_instance(const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().in_place.push_back(child);
    }
    void at_member(std::string_view name, const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().members.emplace_back(std::string(name), child);
    }
    void at_undeclared_members(const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().undeclared_members.push_back(child);
    }
    void at_any_member(const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().any_members.push_back(child);
    }
    void at_item(std::uint64_t index, const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().items.emplace_back(index, child);
    }
    void at_any_item(const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().any_items.push_back(child);
    }
    // A name checked by propertyNames: all such subschemas at one place apply to the same names.
    void at_other_value(const SchemaNode& node) override {
        const NodeId child = id_of(node);
        current().other_values.push_back(child);
    }

private:
    NodeEdges& current() { return nodes_[scanning_]; }

    NodeId id_of(const SchemaNode& node) {
        auto [it, added] = ids_.try_emplace(&node, static_cast<NodeId>(nodes_.size()));
        if (added) {
            nodes_.emplace_back();
            nodes_.back().node = &node;
        }
        return it->second;
    }

    // Reads a node's subschemas once. (Ids given out meanwhile grow nodes_: nothing holds a reference
    // into it across the visit.)
    void scan(NodeId id) {
        if (nodes_[id].scanned) return;
        nodes_[id].scanned = true;
        scanning_ = id;
        nodes_[id].node->visit_subschemas(*this);
    }

    // Counts the ways every node is entered at the place, through the nodes that apply in place, and
    // marks those entered more than once.
    bool reach(const Place& place) {
        if (counts_.size() < nodes_.size()) counts_.resize(nodes_.size(), 0);
        reached_.clear();
        std::vector<Entry> work(place.rbegin(), place.rend());
        while (!work.empty()) {
            if (++work_ > kMaxWork) return false;
            const auto [id, ways] = work.back();
            work.pop_back();
            if (counts_.size() <= id) counts_.resize(nodes_.size(), 0);
            const std::uint8_t before = counts_[id];
            const std::uint8_t after = static_cast<std::uint8_t>(std::min(2, before + ways));
            if (after == before) continue;
            if (before == 0) reached_.push_back(id);
            counts_[id] = after;
            scan(id);
            for (const NodeId next : nodes_[id].in_place)
                work.emplace_back(next, static_cast<std::uint8_t>(after - before));
        }
        for (const NodeId id : reached_) {
            if (counts_[id] > 1) nodes_[id].node->mark_trace_memo();
        }
        return true;
    }

    // The places below the one just reached: one for each member name and item index some node there
    // names, with what applies to it besides, and one for the members and one for the items no node
    // names. Counts are reset on the way.
    std::vector<Place> places_below() {
        std::map<std::string_view, std::vector<std::pair<Entry, NodeId>>> named;  // entry, and its parent
        std::vector<std::pair<Entry, NodeId>> undeclared;
        Place any_member;
        std::map<std::uint64_t, Place> indexed;
        Place any_item;
        Place names;
        for (const NodeId id : reached_) {
            const std::uint8_t ways = counts_[id];
            counts_[id] = 0;
            const NodeEdges& edges = nodes_[id];
            for (const auto& [name, child] : edges.members) named[name].push_back({Entry{child, ways}, id});
            for (const NodeId child : edges.undeclared_members) undeclared.push_back({Entry{child, ways}, id});
            for (const NodeId child : edges.any_members) any_member.emplace_back(child, ways);
            for (const auto& [index, child] : edges.items) indexed[index].emplace_back(child, ways);
            for (const NodeId child : edges.any_items) any_item.emplace_back(child, ways);
            for (const NodeId child : edges.other_values) names.emplace_back(child, ways);
        }
        std::vector<Place> out;
        for (const auto& [name, entries] : named) {
            Place place = any_member;
            for (const auto& named_entry : entries) place.push_back(named_entry.first);
            // A parent's additionalProperties skips the names its own properties declares.
            for (const auto& other : undeclared) {
                const bool declared = std::any_of(entries.begin(), entries.end(), [&](const auto& named_entry) {
                    return named_entry.second == other.second;
                });
                if (!declared) place.push_back(other.first);
            }
            out.push_back(std::move(place));
        }
        Place other_members = std::move(any_member);
        for (const auto& other : undeclared) other_members.push_back(other.first);
        out.push_back(std::move(other_members));
        for (auto& [index, entries] : indexed) {
            entries.insert(entries.end(), any_item.begin(), any_item.end());
            out.push_back(std::move(entries));
        }
        out.push_back(std::move(any_item));
        out.push_back(std::move(names));
        std::vector<Place> places;
        for (Place& place : out) {
            if (place.empty()) continue;
            normalise(place);
            places.push_back(std::move(place));
        }
        return places;
    }

    // One entry per node, its ways added up; in node order, so that equal places compare equal.
    static void normalise(Place& place) {
        std::sort(place.begin(), place.end());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < place.size(); ++i) {
            if (kept > 0 && place[kept - 1].first == place[i].first) {
                place[kept - 1].second =
                    static_cast<std::uint8_t>(std::min(2, place[kept - 1].second + place[i].second));
            } else {
                place[kept++] = place[i];
            }
        }
        place.resize(kept);
    }

    std::vector<NodeEdges> nodes_;
    std::unordered_map<const SchemaNode*, NodeId> ids_;
    NodeId scanning_ = 0;
    std::vector<std::uint8_t> counts_;
    std::vector<NodeId> reached_;
    std::set<Place> seen_;
    std::size_t work_ = 0;
};

}  // namespace

void mark_trace_fan_out(const SchemaNode& root, const std::vector<std::unique_ptr<SchemaNode>>& arena) {
    FanOut fan_out;
    if (!fan_out.run(root)) fan_out.mark_every_node();
    fan_out.mark_unmet(arena);
}

}  // namespace deririrore::core
