/*
 * Prints a JSON value as indented lines, one per element, each paired with the coverage entry
 * registered at the JSON pointer that line belongs to. Listing walks the value with its own stack
 * of frames. It builds the current line in pending_ and the current pointer in location_, keeping
 * both in step with path_. flush() alone decides whether a line is kept or dropped. The four
 * public functions differ only in whether locations are collected, where the walk starts, and
 * whether the root's component maps are skipped.
 */
#include "zavova/annotated_listing.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/json.hpp"

namespace zavova {
namespace {

using deririrore::value::Value;
using deririrore::value::ValueKind;

// One step of the path: an array index when is_index is set, otherwise a member name in key; the
// other field is left unused.
struct Segment {
    bool is_index = false;
    std::string key;
    std::size_t index = 0;
};

bool is_key(const Segment& s, std::string_view key) { return !s.is_index && s.key == key; }

// "x-nullable" is excluded, so it is not hidden as a vendor extension and stays listed.
bool is_vendor_key(std::string_view key) { return key.size() >= 2 && key.starts_with("x-") && key != "x-nullable"; }

// Keywords whose members are named subschemas (and the component schemas a measured schema
// carries at its root): a member named like a vendor extension, "discriminator" or a
// documentation keyword there is a property or definition, not documentation.
bool is_name_map_keyword(const std::vector<Segment>& path, std::size_t position) {
    // A root member has no parent keyword, so it is never a name.
    if (position == 0) return false;
    const Segment& before = path[position - 1];
    if (before.is_index) return false;
    // Only /components/schemas/<name> counts. For /components/schemas/x-a the check sees position
    // 2 with path[0] "components", so x-a is a schema name; a "schemas" key anywhere else makes no
    // name map.
    if (before.key == "schemas") return position == 2 && is_key(path[0], "components");
    return before.key == "$defs" || before.key == "properties" || before.key == "definitions" ||
           before.key == "dependentSchemas" || before.key == "patternProperties";
}

class Listing {
public:
    // locations, when not null, receives one pointer per kept line, in line order. The example
    // locations are gathered once so that settle_top can test each new location with one set
    // lookup.
    Listing(const CoverageState& state, std::vector<std::string>* locations, bool without_component_maps = false)
        : entries_(state.entries), locations_(locations), without_component_maps_(without_component_maps) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_.kind(i).tag == EntryTag::Example) example_locations_.emplace(entries_.location(i));
        }
        lines_.reserve(32);
        pending_.reserve(64);
        location_.reserve(16);
        // Depth 0: the empty path.
        prefix_length_.push_back(0);
        hidden_below_.push_back(false);
        // The root itself may be an example's value, and then every line is dropped.
        in_example_.push_back(example_locations_.count(std::string()) != 0);
    }

    // Starts the walk below the root: the value run() lists sits at `path`.
    void enter(const std::vector<std::string>& path) {
        // Each key extends location_ and the per-depth flags exactly as a walk from the root
        // would, while indent_ stays 0, so the value's own lines start unindented.
        for (const std::string& key : path) push_segment(Segment{false, key, 0});
    }

    // The lines are moved out at the end, so one Listing serves one run.
    std::vector<AnnotatedLine> run(const Value& root) {
        // A container still being listed, and the index of its next child.
        struct Frame {
            const Value* container;
            std::size_t next;
        };
        std::vector<Frame> stack;
        // Scalars only extend the current line. A non-empty container also ends the line with its
        // opening bracket. That line is flushed under the container's own pointer before the first
        // child's segment is pushed, and then a frame is pushed so the loop lists the children.
        auto write_value = [&](const Value& v) {
            switch (v.kind()) {
                case ValueKind::Null:
                    pending_ += "null";
                    return;
                case ValueKind::Boolean:
                    pending_ += v.as_bool() ? "true" : "false";
                    return;
                case ValueKind::Number:
                    pending_ += v.number_text();
                    return;
                case ValueKind::String:
                    deririrore::value::append_json_string(pending_, v.as_string());
                    return;
                case ValueKind::Array:
                    if (v.as_array().empty()) {
                        pending_ += "[]";
                        return;
                    }
                    pending_ += '[';
                    ++indent_;
                    flush();
                    push_segment(Segment{true, {}, 0});
                    stack.push_back({&v, 0});
                    return;
                case ValueKind::Object:
                    if (v.as_object().empty()) {
                        pending_ += "{}";
                        return;
                    }
                    pending_ += '{';
                    ++indent_;
                    flush();
                    // The first member's name becomes the segment now; the loop replaces it for
                    // each later member.
                    push_segment(Segment{false, v.as_object().front().key, 0});
                    stack.push_back({&v, 0});
                    return;
            }
        };

        write_value(root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const Value& container = *top.container;
            if (top.next == container.size()) {
                const char bracket = container.is_array() ? ']' : '}';
                // When the last member was skipped, the line before it was already flushed with
                // its comma and pending_ is empty, so flushing here would add a blank line.
                const bool after_left_out = skipped_;
                skipped_ = false;
                stack.pop_back();
                --indent_;
                if (!after_left_out) flush();
                // The last child's final line was flushed while its segment was still on the path.
                // After the pop, the bracket waits in pending_ under the container's pointer until
                // the next comma or the end.
                pop_segment();
                indent();
                pending_ += bracket;
                continue;
            }
            // next is advanced before write_value, because a push onto stack may move the frame
            // that top refers to.
            const std::size_t i = top.next++;
            if (container.is_array()) {
                // The comma goes on the previous element's last line, which is flushed under that
                // element's pointer before the top segment moves to index i. Index 0 was set when
                // the array was opened.
                if (i > 0) {
                    pending_ += ',';
                    flush();
                    replace_top(Segment{true, {}, i});
                }
                indent();
                write_value(container.as_array()[i]);
            } else {
                const auto& member = container.as_object()[i];
                if (i > 0) {
                    // The line before a member left out keeps its comma, as in the whole listing.
                    if (!skipped_) {
                        pending_ += ',';
                        flush();
                    }
                    replace_top(Segment{false, member.key, 0});
                }
                // Only members of the root object are skipped, and only when no enter() path was
                // given: path_ then holds just the member's own segment.
                skipped_ = without_component_maps_ && stack.size() == 1 && path_.size() == 1 &&
                           (member.key == "components" || member.key == "definitions");
                if (skipped_) continue;
                indent();
                deririrore::value::append_json_string(pending_, member.key);
                pending_ += ": ";
                write_value(member.value);
            }
        }
        // The last line, usually the root's closing bracket or a scalar root, is flushed under the
        // starting pointer.
        flush();
        return std::move(lines_);
    }

private:
    // Two spaces per level: at indent_ 3 the line starts with 6 spaces.
    void indent() { pending_.append(2 * indent_, ' '); }

    void push_segment(Segment s) {
        path_.push_back(std::move(s));
        prefix_length_.push_back(0);
        hidden_below_.push_back(false);
        in_example_.push_back(false);
        settle_top();
    }

    void replace_top(Segment s) {
        path_.back() = std::move(s);
        settle_top();
    }

    void pop_segment() {
        path_.pop_back();
        prefix_length_.pop_back();
        hidden_below_.pop_back();
        in_example_.pop_back();
        // Cutting location_ back to the parent's recorded length undoes the popped segment without
        // rebuilding the text.
        location_.resize(prefix_length_.back());
    }

    // Extends the location text and the running flags by the top segment, so that each line
    // costs one segment of work, whatever the depth.
    void settle_top() {
        const std::size_t depth = path_.size();
        // For example, with prefix lengths 0 and 11 for "/properties", settling key "name" gives
        // "/properties/name" and records 16 at depth 2.
        location_.resize(prefix_length_[depth - 1]);
        location_ += '/';
        const Segment& top = path_.back();
        if (top.is_index) {
            location_ += std::to_string(top.index);
        } else {
            deririrore::referencing::push_pointer_segment(location_, top.key);
        }
        prefix_length_[depth] = location_.size();

        bool hides = false;
        if (!top.is_index) {
            // A key named "discriminator" or like a vendor extension hides its whole subtree,
            // unless it is a name inside a name map, as in /properties/x-id.
            hides = (top.key == "discriminator" || is_vendor_key(top.key)) && !is_name_map_keyword(path_, depth - 1);
        } else if (depth >= 2 && is_key(path_[depth - 2], "examples")) {
            hides = true;
        }
        hidden_below_[depth] = hidden_below_[depth - 1] || hides;
        // The set lookup is skipped when no example entries exist, which saves a hash per segment.
        in_example_[depth] =
            in_example_[depth - 1] || (!example_locations_.empty() && example_locations_.count(location_) != 0);
    }

    void flush() {
        // The line belongs to the current location_. It is dropped when location_ holds an Example
        // entry, or is a documentation keyword without an entry, or lies in a hidden subtree
        // without an entry, or lies anywhere inside an example's value.
        std::optional<KeywordEntry> entry = entries_.find(location_);
        if (entry && entry->kind.tag == EntryTag::Example) return drop();
        if (!entry && !path_.empty()) {
            const Segment& last = path_.back();
            // A property or definition named like a documentation keyword is still a schema.
            if (!last.is_index &&
                (last.key == "title" || last.key == "examples" || last.key == "deprecated" ||
                 last.key == "description") &&
                !is_name_map_keyword(path_, path_.size() - 1)) {
                return drop();
            }
            // Inside a hidden subtree, a line with its own registered entry is kept unless it lies
            // in an example.
            if (hidden_below_.back()) return drop();
        }
        if (in_example_.back()) return drop();
        lines_.push_back(AnnotatedLine{pending_, entry});
        // Lines and locations grow together, so there is exactly one location per kept line.
        if (locations_ != nullptr) locations_->push_back(location_);
        pending_.clear();
    }

    // Only the text is discarded; path_ and the flags stay as they are.
    void drop() { pending_.clear(); }

    const EntryMap& entries_;
    std::vector<std::string>* locations_;
    bool without_component_maps_ = false;
    bool skipped_ = false;  // the member just passed was left out
    std::unordered_set<std::string> example_locations_;
    std::vector<AnnotatedLine> lines_;
    std::string pending_;
    std::string location_;
    std::size_t indent_ = 0;
    std::vector<Segment> path_;
    // Per path depth (index 0 the empty path): the location text's length, whether a segment up
    // to there hides everything under it, and whether an example's value holds this location.
    std::vector<std::size_t> prefix_length_;
    std::vector<bool> hidden_below_;
    std::vector<bool> in_example_;
};

}  // namespace

std::vector<AnnotatedLine> write_annotated_schema(const deririrore::value::Value& schema, const CoverageState& state) {
    return Listing(state, nullptr).run(schema);
}

LocatedListing write_located_schema(const deririrore::value::Value& schema, const CoverageState& state) {
    LocatedListing out;
    // The Listing writes into out.locations while run() builds the lines.
    out.lines = Listing(state, &out.locations).run(schema);
    return out;
}

LocatedListing write_located_member(const deririrore::value::Value& value, const CoverageState& state,
                                    const std::vector<std::string>& path) {
    LocatedListing out;
    Listing listing(state, &out.locations);
    // enter must come before run, so that every location and flag starts from path.
    listing.enter(path);
    out.lines = listing.run(value);
    return out;
}

LocatedListing write_located_schema_without_component_maps(const deririrore::value::Value& schema,
                                                           const CoverageState& state) {
    LocatedListing out;
    // true switches on skipping of the root's "components" and "definitions" members.
    out.lines = Listing(state, &out.locations, true).run(schema);
    return out;
}

}  // namespace zavova
