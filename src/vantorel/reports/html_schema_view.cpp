/*
 * Splits a coverage-annotated listing of a JSON schema into an HTML view in which each component
 * under "components/schemas" or "definitions" appears as its own re-indented block, with the
 * root's referenced component or the remaining listing first. build_schema_view uses each listing
 * line's pointer location to route it into a per-component Builder, then picks one of the
 * SchemaView forms, and write_schema_view renders that form as rows of valid/invalid cells and
 * code, with "$ref" values linked to component anchors. SharedListings removes duplicate listings,
 * components and component lists across many views and keeps them in one JSON table that
 * write_table emits; write_view writes small placeholders that refer to that table by number. Its
 * memo is keyed by the addresses of schema and state, and it keeps views into their data, so both
 * must outlive the SharedListings unchanged.
 */
#include "vantorel/reports/html_schema_view.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/percent.hpp"
#include "deririrore/value/utf8.hpp"
#include "vantorel/reports/html_text.hpp"

namespace vantorel::reports {

using deririrore::value::Value;
using zavova::AnnotatedLine;
using zavova::EntryTag;

// Accepts only local refs into the two component maps and splits them into first segment and rest.
// For "#/components/schemas/Pet/properties/id" the remainder "Pet/properties/id" is
// percent-decoded, the name becomes "Pet" after pointer unescaping, and rest becomes
// "/properties/id". Refs whose first segment is empty, such as "#/definitions/" or
// "#/definitions//x", and refs whose decoded text is not UTF-8 yield nullopt.
std::optional<ComponentRef> parse_component_ref(std::string_view text) {
    std::string_view remainder;
    if (text.starts_with("#/definitions/")) {
        remainder = text.substr(14);
    } else if (text.size() > 20 && text.starts_with("#/components/schemas/")) {
        remainder = text.substr(21);
    } else {
        return std::nullopt;
    }
    // Decoding happens before the split, so an encoded slash "%2F" separates segments just as a
    // literal one does.
    const std::string decoded = deririrore::value::percent_decode(remainder);
    if (!deririrore::value::is_valid_utf8(decoded)) return std::nullopt;
    const std::size_t slash = decoded.find('/');
    const std::string_view head = std::string_view(decoded).substr(0, slash);
    if (head.empty()) return std::nullopt;
    ComponentRef ref;
    ref.name = deririrore::referencing::unescape_pointer_segment(head);
    // rest keeps its leading slash, so it is either empty or a pointer such as "/properties/id".
    if (slash != std::string::npos) ref.rest = decoded.substr(slash);
    return ref;
}

namespace {

constexpr std::string_view kComponentsPrefix = "/components/schemas/";
constexpr std::string_view kDefinitionsPrefix = "/definitions/";

// Counts the spaces and tabs at the start of a line; a tab counts as one column, the same as a
// space.
std::size_t leading_blanks(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && (text[n] == ' ' || text[n] == '\t')) ++n;
    return n;
}

// Decides whether a keyword line is fully exercised from the entry's payload. With payload 1 one
// passing run is enough, with payload 2 one failing run is enough, and any other payload needs
// both; payload 0 with passed 3 and failed 0 is therefore incomplete. These are the same payload
// values that line_class maps to ValidOnly and InvalidOnly.
bool line_complete(const zavova::KeywordEntry& e) {
    switch (e.kind.payload) {
        case 1:
            return e.passed > 0;
        case 2:
            return e.failed > 0;
        default:
            return e.passed > 0 && e.failed > 0;
    }
}

// A component map of the schema: which map and the component's pointer token.
struct ComponentKey {
    // True for the "definitions" map and false for "components/schemas"; token is the escaped
    // pointer segment and is compared as text.
    bool definitions = false;
    std::string token;
    friend bool operator==(const ComponentKey&, const ComponentKey&) = default;
};
// XOR-ing a fixed constant when definitions is set makes the same token in the two maps hash
// differently; equality still compares both fields.
struct ComponentKeyHash {
    std::size_t operator()(const ComponentKey& k) const noexcept {
        return std::hash<std::string>()(k.token) ^ (k.definitions ? 0x9e3779b97f4a7c15ull : 0);
    }
};

// A location inside a component map: which map, the component's pointer token, and what follows
// the token (empty for the component's own lines).
struct ComponentSpot {
    bool definitions = false;
    // token and rest view into the string passed to component_of, so a spot is usable only while
    // that string lives.
    std::string_view token;
    std::string_view rest;
};

// Splits a location inside the maps into map, token and tail: "/components/schemas/Pet/type" gives
// token "Pet" and rest "/type", and "/definitions/Pet" gives an empty rest. Locations that are
// inside the maps but not inside a component, such as "/components", "/components/schemas" or
// "/components/responses/x", yield nullopt.
std::optional<ComponentSpot> component_of(std::string_view location) {
    ComponentSpot spot;
    if (location.starts_with(kComponentsPrefix)) {
        location.remove_prefix(kComponentsPrefix.size());
    } else if (location.starts_with(kDefinitionsPrefix)) {
        location.remove_prefix(kDefinitionsPrefix.size());
        spot.definitions = true;
    } else {
        return std::nullopt;
    }
    const std::size_t slash = location.find('/');
    spot.token = location.substr(0, slash);
    if (slash != std::string_view::npos) spot.rest = location.substr(slash);
    return spot;
}

// True for "/components" and "/definitions" themselves and for anything below them. The check on
// the character after the root is what rejects a sibling such as "/componentsX".
bool in_component_maps(std::string_view location) {
    for (const std::string_view root : {std::string_view("/components"), std::string_view("/definitions")}) {
        if (location.starts_with(root) && (location.size() == root.size() || location[root.size()] == '/')) return true;
    }
    return false;
}

// Collects one component's lines in the order build_schema_view or list_component meets them.
// covered and total count the Keyword lines of the block and feed the component's "N of M
// keywords" summary.
struct Builder {
    std::string name;
    std::optional<AnnotatedLine> key_line;
    std::size_t key_indent = 0;
    std::vector<AnnotatedLine> block;
    std::uint64_t covered = 0;
    std::uint64_t total = 0;

    // A line of the component's map entry: `own` for the entry's own lines (its key line, then its
    // closing line), the others belong to the block.
    void add(AnnotatedLine& line, bool own) {
        // The first own line becomes the key line and sets the reference indent. Later own lines,
        // such as the closing line, are ignored, because finish writes its own braces.
        if (own) {
            if (!key_line) {
                key_indent = leading_blanks(line.text);
                key_line = line;
            }
            return;
        }
        // Inner lines that arrive before any key line are dropped.
        if (!key_line) return;
        const std::size_t own_blanks = leading_blanks(line.text);
        // Re-indents each inner line relative to the key line, with at least two spaces. With the
        // key line at 4 blanks, a line at 8 blanks keeps 4, and a line at 4 blanks or fewer gets
        // 2.
        const std::size_t width = std::max<std::size_t>(own_blanks > key_indent ? own_blanks - key_indent : 0, 2);
        line.text.replace(0, own_blanks, width, ' ');
        if (line.entry && line.entry->kind.tag == EntryTag::Keyword) {
            ++total;
            if (line_complete(*line.entry)) ++covered;
        }
        // Moves from the caller's line, which is left moved-from.
        block.push_back(std::move(line));
    }
};

// Requires key_line to be set, and every call site checks this first. The block is wrapped in "{"
// and "}" lines that carry the key line's entry, so the component reads as a standalone object
// whose brace rows report the key's counts. Name and lines are moved out, so each builder can be
// finished only once.
ComponentView finish(Builder& b) {
    ComponentView view;
    view.name = std::move(b.name);
    view.covered = b.covered;
    view.total = b.total;
    view.lines.reserve(b.block.size() + 2);
    view.lines.push_back(AnnotatedLine{"{", b.key_line->entry});
    for (auto& line : b.block) view.lines.push_back(std::move(line));
    view.lines.push_back(AnnotatedLine{"}", b.key_line->entry});
    return view;
}

// The component maps a schema carries and their names in listing order; a name in both maps is
// shown once, from the first.
struct ComponentMaps {
    const Value* c1 = nullptr;  // "components"/"schemas"
    const Value* c2 = nullptr;  // "definitions"
    // map and member point into the schema given to the constructor, so a ComponentMaps is valid
    // only while that schema lives.
    struct Name {
        const Value* map;
        const deririrore::value::Member* member;
        std::string token;  // the name as a pointer segment
    };
    std::vector<Name> names;

    // A map is taken only when it and its parent are objects. Names are gathered from components
    // first and definitions second, and seen skips any key already met, so a name present in both
    // maps refers to its components member. The keys in seen are views into the schema's member
    // keys.
    explicit ComponentMaps(const Value& schema) {
        if (schema.is_object()) {
            if (const Value* components = schema.find("components"); components && components->is_object()) {
                if (const Value* schemas = components->find("schemas"); schemas && schemas->is_object()) c1 = schemas;
            }
            if (const Value* definitions = schema.find("definitions"); definitions && definitions->is_object()) {
                c2 = definitions;
            }
        }
        std::unordered_map<std::string_view, bool> seen;
        for (const Value* map : {c1, c2}) {
            if (map == nullptr) continue;
            for (const auto& member : map->as_object()) {
                if (!seen.emplace(member.key, true).second) continue;
                std::string token;
                // Writing the key as a pointer segment lets it be compared with the segments of
                // listing locations.
                deririrore::referencing::push_pointer_segment(token, member.key);
                names.push_back(Name{map, &member, std::move(token)});
            }
        }
    }

    // The name of the component the schema's root refers to, when it carries it.
    std::optional<std::string> root(const Value& schema) const {
        // The root counts as a reference only when "$ref" is a string that parse_component_ref
        // accepts and its name is a key of one of the maps; the returned name is the unescaped
        // key.
        if (!schema.is_object()) return std::nullopt;
        const Value* ref = schema.find("$ref");
        if (ref == nullptr || !ref->is_string()) return std::nullopt;
        auto parsed = parse_component_ref(ref->as_string());
        if (!parsed) return std::nullopt;
        const bool known = (c1 && c1->contains(parsed->name)) || (c2 && c2->contains(parsed->name));
        if (!known) return std::nullopt;
        return std::move(parsed->name);
    }
};

}  // namespace

// Builds the builders in map-name order. It indexes them by (map, token) to route listing lines
// and by plain name to find the root.
SchemaView build_schema_view(zavova::LocatedListing listing, const Value& schema) {
    SchemaView view;
    const ComponentMaps maps(schema);
    std::vector<Builder> builders;
    std::unordered_map<ComponentKey, std::size_t, ComponentKeyHash> by_key;
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (const ComponentMaps::Name& name : maps.names) {
        by_key.emplace(ComponentKey{name.map == maps.c2, name.token}, builders.size());
        by_name.emplace(name.member->key, builders.size());
        builders.push_back(Builder{name.member->key, std::nullopt, 0, {}, 0, 0});
    }
    // Without any component there is nothing to split, so the listing passes through unchanged and
    // the form keeps its default.
    if (builders.empty()) {
        view.lines = std::move(listing.lines);
        return view;
    }

    std::vector<std::size_t> kept;  // positions of the lines outside the component maps
    // A component's lines come one after another: the component of the line before is tried first.
    ComponentKey last_key;
    // looked_up tells the first line apart from a cached miss, because last is also null when the
    // cached key has no builder.
    Builder* last = nullptr;
    bool looked_up = false;
    for (std::size_t i = 0; i < listing.lines.size(); ++i) {
        const std::string& location = listing.locations[i];
        // Lines outside the maps are remembered by position and are used only by the
        // WithComponents form.
        if (!in_component_maps(location)) {
            kept.push_back(i);
            continue;
        }
        const auto component = component_of(location);
        // Lines inside the maps that are not inside a component, such as the map lines themselves,
        // are dropped from every form.
        if (!component) continue;
        if (!looked_up || component->definitions != last_key.definitions || component->token != last_key.token) {
            looked_up = true;
            last_key = ComponentKey{component->definitions, std::string(component->token)};
            const auto found = by_key.find(last_key);
            // A token without a builder routes its lines nowhere. An example is a definitions
            // entry whose name the components map already holds.
            last = found == by_key.end() ? nullptr : &builders[found->second];
        }
        // An empty rest means the location is the component's own pointer, which marks its key
        // line or its closing line.
        if (last != nullptr) last->add(listing.lines[i], component->rest.empty());
    }

    if (const auto root_name = maps.root(schema)) {
        // at cannot throw here: root only returns keys found in one of the maps, and every such
        // key is in by_name.
        const std::size_t root = by_name.at(*root_name);
        // If the referenced component printed no key line, there is nothing to show in its place,
        // so the unsplit listing is kept.
        if (!builders[root].key_line) {
            view.lines = std::move(listing.lines);
            return view;
        }
        // With a root reference the lines outside the maps are not shown. The root comes first and
        // the other components follow in name order, skipping those that printed nothing.
        // SingleReference is chosen by the number of names in the maps, not by the number of
        // components shown.
        view.form = builders.size() == 1 ? SchemaView::Form::SingleReference : SchemaView::Form::MultiReference;
        view.components.push_back(finish(builders[root]));
        for (std::size_t i = 0; i < builders.size(); ++i) {
            if (i != root && builders[i].key_line) view.components.push_back(finish(builders[i]));
        }
        return view;
    }
    // Without a root reference, the lines outside the maps form the main listing, and each
    // component that printed a key line is listed after it.
    view.form = SchemaView::Form::WithComponents;
    view.lines.reserve(kept.size());
    for (const std::size_t i : kept) view.lines.push_back(std::move(listing.lines[i]));
    for (auto& b : builders) {
        if (b.key_line) view.components.push_back(finish(b));
    }
    return view;
}

namespace {

enum class Cell : std::uint8_t { Hit, Miss, Na, Empty };

// Writes one cell span with the classes "cell", the side letter ('v' or 'i') and the state. Only
// Hit shows the count; Miss always shows 0, and Empty shows nothing.
void write_cell(std::string& out, char side, Cell cell, std::uint64_t count) {
    out += "<span class=\"cell ";
    out += side;
    switch (cell) {
        case Cell::Hit:
            out += " hit\">";
            append_decimal(out, count);
            break;
        case Cell::Miss:
            out += " miss\">0";
            break;
        case Cell::Na:
            out += " na\">n/a";
            break;
        case Cell::Empty:
            out += " empty\">";
            break;
    }
    out += "</span>";
}

// The line's text, a `$ref` value to a component written as a link to it; `counter` is the view's
// number as the link's target writes it.
void write_code(std::string& out, std::string_view text, std::string_view counter) {
    // Only the first "\"$ref\":" on a line is examined. Its value is the text between the next two
    // quotes, searched from 7 characters past the match. A line without both quotes, or with a
    // value parse_component_ref rejects, is escaped as plain text.
    const std::size_t ref = text.find("\"$ref\":");
    if (ref != std::string_view::npos) {
        const std::size_t open = text.find('"', ref + 7);
        const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
        if (close != std::string_view::npos) {
            const std::string_view value = text.substr(open + 1, close - open - 1);
            if (auto parsed = parse_component_ref(value)) {
                std::string label(value);
                const std::string_view name = parsed->name;
                // The label is the ref as written, unless the last slash-separated part of the
                // name has a yml, yaml or json extension in any case. In that case the label is
                // the decoded name, plus "#" and the rest when a rest exists. Example:
                // "#/definitions/pet.JSON/properties" gives name "pet.JSON", extension "json" and
                // label "pet.JSON#/properties". A dot at index 0, as in ".json", does not count as
                // an extension.
                const std::string_view last =
                    name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
                const std::size_t dot = last.rfind('.');
                if (dot != std::string_view::npos && dot != 0) {
                    std::string ext(last.substr(dot + 1));
                    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                    if (ext == "yml" || ext == "yaml" || ext == "json") {
                        label = parsed->rest.empty() ? parsed->name : parsed->name + "#" + parsed->rest;
                    }
                }
                escape_html_text(out, text.substr(0, open + 1));
                // The href points at "acc<counter>-ref-<name>", the id that write_heading or
                // write_component_list gives that component in the same view. Because the counter
                // is part of the id, anchors of different views on one page stay apart.
                out += "<a class=\"ref-link\" href=\"#acc";
                out += counter;
                out += "-ref-";
                escape_html_attribute(out, percent_encode_fragment(parsed->name));
                out += "\">";
                escape_html_text(out, label);
                out += "</a>";
                escape_html_text(out, text.substr(close));
                return;
            }
        }
    }
    escape_html_text(out, text);
}

// What a line's cells can show, by its entry's kind: both outcomes, one of them, neither (n/a),
// or nothing at all (no entry, or a kind the viewer does not show).
enum class LineClass : std::uint8_t { None = 0, NotApplicable = 1, Both = 2, ValidOnly = 3, InvalidOnly = 4 };

// Worked through the numbers: tag 2 always gives Both. For tags 0 to 3, the payload decides: 1
// gives ValidOnly, 2 gives InvalidOnly, and 0 or anything above 2 gives Both. Tag 4 gives
// NotApplicable, and any other tag gives None. The shared table stores these enum values as
// digits, so their numbers must stay stable.
LineClass line_class(const std::optional<zavova::KeywordEntry>& entry) {
    if (!entry) return LineClass::None;
    const auto tag = static_cast<std::uint8_t>(entry->kind.tag);
    const std::uint8_t polarity = entry->kind.payload;
    if (tag == 2 || (tag <= 3 && (polarity == 0 || polarity > 2))) return LineClass::Both;
    if (tag <= 3 && polarity == 1) return LineClass::ValidOnly;
    if (tag <= 3 && polarity == 2) return LineClass::InvalidOnly;
    if (tag == 4) return LineClass::NotApplicable;
    return LineClass::None;
}

// Writes one listing as rows numbered from 1, each with a valid cell, an invalid cell and the
// code. The header row is optional and is left out for component listings inside a list.
void write_listing(std::string& out, const std::vector<AnnotatedLine>& lines, bool show_header, std::uint64_t counter) {
    out += "\n    <div class=\"sv\"><div class=\"sc\">";
    if (show_header) {
        out +=
            "\n      <div class=\"sv-head\"><span class=\"h-ln\">#</span><span class=\"h-v\">valid</span><span "
            "class=\"h-i\">invalid</span><span class=\"h-code\">schema</span></div>";
    }
    // The counter is turned into text once here, and every row's links reuse it.
    std::string counter_text;
    append_decimal(counter_text, counter);
    std::uint64_t number = 0;
    for (const AnnotatedLine& line : lines) {
        ++number;
        const std::uint64_t p = line.entry ? line.entry->passed : 0;
        const std::uint64_t f = line.entry ? line.entry->failed : 0;
        Cell valid = Cell::Empty;
        Cell invalid = Cell::Empty;
        std::string_view row;
        switch (line_class(line.entry)) {
            case LineClass::Both:
                valid = p > 0 ? Cell::Hit : Cell::Miss;
                invalid = f > 0 ? Cell::Hit : Cell::Miss;
                // "l-f" means every shown cell hit, "l-p" means one of the two hit, and "l-n"
                // means none hit. Example: with passed 3 and failed 0, the valid cell shows "3",
                // the invalid cell shows "0", and the row class is "l-p". None rows get no class
                // and two empty cells.
                row = (p > 0 && f > 0) ? "l-f" : (p > 0 || f > 0) ? "l-p" : "l-n";
                break;
            case LineClass::ValidOnly:
                valid = p > 0 ? Cell::Hit : Cell::Miss;
                invalid = Cell::Na;
                row = p > 0 ? "l-f" : "l-n";
                break;
            case LineClass::InvalidOnly:
                valid = Cell::Na;
                invalid = f > 0 ? Cell::Hit : Cell::Miss;
                row = f > 0 ? "l-f" : "l-n";
                break;
            case LineClass::NotApplicable:
                valid = Cell::Na;
                invalid = Cell::Na;
                row = "l-na";
                break;
            case LineClass::None:
                break;
        }
        if (row.empty()) {
            out += "<div class=\"sv-row\"><span class=\"ln\">";
        } else {
            out += "<div class=\"sv-row ";
            out += row;
            out += "\"><span class=\"ln\">";
        }
        append_decimal(out, number);
        out += "</span>";
        write_cell(out, 'v', valid, p);
        write_cell(out, 'i', invalid, f);
        out += "<span class=\"cl\">";
        write_code(out, line.text, counter_text);
        out += "</span></div>";
    }
    out += "</div></div>";
}

// Opens an "ic" div carrying the component's anchor id and its name. The caller writes the listing
// and then closes the div.
void write_heading(std::string& out, std::string_view name, std::uint64_t counter) {
    out += "<div class=\"ic\" id=\"acc";
    append_decimal(out, counter);
    out += "-ref-";
    escape_html_attribute(out, name);
    out +=
        "\"><div class=\"ic-h\"><svg class=\"ic-i\" width=\"14\" height=\"14\"><use href=\"#icon-ref\"/></svg><span "
        "class=\"ic-n\">";
    escape_html_text(out, name);
    out += "</span></div>";
}

// Finishes a class attribute the caller left open, so it always writes the closing quote. With
// covered 3 of total 4 it adds "magnitude partial" and a --pct style of the percentage, 75. With
// total 0 it writes only the quote.
void write_magnitude(std::string& out, std::uint64_t covered, std::uint64_t total) {
    if (total == 0) {
        out += "\"";
        return;
    }
    out += covered == total ? " magnitude\"" : " magnitude partial\"";
    out += " style=\"--pct: ";
    append_shortest(out, static_cast<double>(covered) * 100.0 / static_cast<double>(total));
    out += "\"";
}

// Writes a collapsible list whose summary sums covered and total over the whole range; an empty
// range writes nothing. Each component gets a details element whose id is the anchor that ref
// links target, and its listing is written without a header.
void write_component_list(std::string& out, const ComponentView* begin, const ComponentView* end,
                          std::uint64_t counter) {
    if (begin == end) return;
    std::uint64_t covered = 0;
    std::uint64_t total = 0;
    for (const ComponentView* v = begin; v != end; ++v) {
        covered += v->covered;
        total += v->total;
    }
    out += "<details class=\"ref-components-section\"><summary class=\"ref-components-toggle";
    write_magnitude(out, covered, total);
    out += "><span>Referenced Components (";
    append_decimal(out, static_cast<std::uint64_t>(end - begin));
    out += ")</span><span class=\"ref-components-summary\">";
    append_decimal(out, covered);
    out += " of ";
    append_decimal(out, total);
    out +=
        " keywords</span><span class=\"ref-component-bar\"><span class=\"fill\"></span></span><svg "
        "class=\"toggle-icon\" width=\"12\" height=\"12\"><use href=\"#icon-arrow\"/></svg></summary><div "
        "class=\"ref-components-list\">";
    for (const ComponentView* v = begin; v != end; ++v) {
        out += "<details class=\"ref-component\" id=\"acc";
        append_decimal(out, counter);
        out += "-ref-";
        escape_html_attribute(out, v->name);
        out += "\"><summary class=\"ref-component-header";
        write_magnitude(out, v->covered, v->total);
        out += "><span class=\"ref-component-name\">";
        escape_html_text(out, v->name);
        out += "</span><span class=\"ref-component-stats\">";
        append_decimal(out, v->covered);
        out += " of ";
        append_decimal(out, v->total);
        out +=
            " keywords</span><span class=\"ref-component-bar\"><span class=\"fill\"></span></span><svg "
            "class=\"toggle-icon\" width=\"10\" height=\"10\"><use href=\"#icon-arrow\"/></svg></summary><div "
            "class=\"ref-component-content\">";
        write_listing(out, v->lines, false, counter);
        out += "</div></details>";
    }
    out += "</div></details>";
}

}  // namespace

// The two reference forms read the root from the front of components, so they need at least one
// component. build_schema_view always pushes one for those forms. In SingleReference the final
// "</div>" closes the div opened by write_heading; in MultiReference the first one does that and
// the last closes the wrapper.
void write_schema_view(std::string& out, const SchemaView& view, bool show_header, std::uint64_t counter) {
    const ComponentView* components = view.components.data();
    const ComponentView* end = components + view.components.size();
    switch (view.form) {
        case SchemaView::Form::Plain:
            write_listing(out, view.lines, show_header, counter);
            return;
        case SchemaView::Form::SingleReference:
            write_heading(out, components->name, counter);
            write_listing(out, components->lines, show_header, counter);
            out += "</div>";
            return;
        case SchemaView::Form::MultiReference:
            out += "<div class=\"multi-ref-schema\">";
            write_heading(out, components->name, counter);
            write_listing(out, components->lines, show_header, counter);
            out += "</div>";
            write_component_list(out, components + 1, end, counter);
            out += "</div>";
            return;
        case SchemaView::Form::WithComponents:
            out += "<div class=\"with-components-schema\">";
            write_listing(out, view.lines, show_header, counter);
            write_component_list(out, components, end, counter);
            out += "</div>";
            return;
    }
}

namespace {

// A JSON string that can stand inside a script element: "<" is escaped too, so that no "</script"
// or "<!--" ends or bends the element.
void append_script_json_string(std::string& out, std::string_view text) {
    // Only '"' and backslash get a backslash. Bytes from 0x80 upward pass through unchanged, so
    // UTF-8 text stays as it is.
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == '<') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Counts beyond what a double holds exactly travel as text, so the page shows every digit.
void append_count(std::string& out, std::uint64_t n) {
    // 2^53 itself is exact and is written bare. From 2^53 + 1 upward the number is wrapped in
    // "&quot;", which reads as a quote inside the data-sv attribute, so the number reaches the
    // page as a JSON string.
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    if (n > kExact) out += "&quot;";
    append_decimal(out, n);
    if (n > kExact) out += "&quot;";
}

// The placeholder of a line's counter in the table's code texts; printed schema text never holds
// it raw, since the listing writes control characters as JSON escapes.
constexpr std::string_view kCounterMark = "\x01";

}  // namespace

// Entries are numbered in the order they are first met; each is keyed by what makes it differ.
struct SharedListings::Table {
    // Each map takes a key text to its index, in the order the key was first added; the matching
    // *_data strings hold the entries in that same order.
    std::unordered_map<std::string, std::uint32_t> listings;
    std::unordered_map<std::string, std::uint32_t> components;
    std::unordered_map<std::string, std::uint32_t> sets;
    std::string listing_data;  // JSON arrays, comma-separated
    std::string component_data;
    std::string set_data;
    // key and data are scratch buffers shared by the methods below, so their contents last only
    // until the next method call.
    std::string key;
    std::string data;

    // A view as every target with its schema and state shows it: the placeholder's data after its
    // number and header flag, and, for a plain view whose listing the page has not shown yet, the
    // view to write in full once.
    struct Written {
        // form is a single digit; data starts with a comma so that it can follow the counter and
        // header flag directly.
        char form = '0';
        std::string data;
        std::optional<SchemaView> full;
    };
    // Indexed by listing number; set once a Plain view has taken that listing for full writing.
    std::vector<bool> shown_in_full;  // by listing
    struct PairHash {
        std::size_t operator()(const std::pair<const void*, const void*>& p) const noexcept {
            // Multiplying one hash by 31 before adding makes the pair order matter.
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };
    // Memo of computed views, keyed by the addresses of schema and state.
    std::unordered_map<std::pair<const void*, const void*>, Written, PairHash> views;

    // A listing as its view shows it; in a component's listing, the keyword lines between its braces
    // are marked, since the component's keyword count is theirs.
    std::uint32_t listing(const std::vector<AnnotatedLine>& lines, bool component) {
        // The key holds each line's tag, payload and text, plus the component flag. Listings that
        // differ only in counts therefore share one entry, and the counts travel separately in the
        // placeholder.
        key.clear();
        key += component ? 'c' : 'm';
        for (const AnnotatedLine& line : lines) {
            // 255 stands for a line that has no entry.
            key += static_cast<char>(line.entry ? static_cast<std::uint8_t>(line.entry->kind.tag) : 255);
            key += static_cast<char>(line.entry ? line.entry->kind.payload : 0);
            key += line.text;
            key += '\n';
        }
        const auto [it, added] = listings.try_emplace(key, static_cast<std::uint32_t>(listings.size()));
        if (!added) return it->second;
        if (!listing_data.empty()) listing_data += ',';
        listing_data += '[';
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const AnnotatedLine& line = lines[i];
            // Only Keyword lines strictly between the first and last lines are counted, which
            // leaves out the braces that finish adds.
            const bool counted =
                component && i > 0 && i + 1 < lines.size() && line.entry && line.entry->kind.tag == EntryTag::Keyword;
            data.clear();
            // Each line is stored as one digit, its line_class plus 5 when counted, followed by
            // its HTML code with kCounterMark in place of the counter. A Both keyword line inside
            // a component's braces starts with '7'.
            data += static_cast<char>('0' + static_cast<int>(line_class(line.entry)) + (counted ? 5 : 0));
            write_code(data, line.text, kCounterMark);
            if (i > 0) listing_data += ',';
            append_script_json_string(listing_data, data);
        }
        listing_data += ']';
        return it->second;
    }

    std::uint32_t component(const ComponentView& view) {
        // listing runs before key is rebuilt, because it writes into the shared key buffer. The
        // component key is name, NUL and listing index, so the same name with a different listing
        // becomes a new component; its data entry is [escaped name, listing index].
        const std::uint32_t lines = listing(view.lines, true);
        key = view.name;
        key += '\0';
        append_decimal(key, lines);
        const auto [it, added] = components.try_emplace(key, static_cast<std::uint32_t>(components.size()));
        if (!added) return it->second;
        if (!component_data.empty()) component_data += ',';
        component_data += '[';
        data.clear();
        escape_html_attribute(data, view.name);
        append_script_json_string(component_data, data);
        component_data += ',';
        append_decimal(component_data, lines);
        component_data += ']';
        return it->second;
    }

    // The components of a view's list, in order; -1 for an empty list.
    std::int64_t set(const std::vector<std::uint32_t>& members) {
        // Members 3 and 5 give the key "3,5,". The stored data drops the trailing comma to form
        // [3,5], and the same ordered list always maps to the same index.
        if (members.empty()) return -1;
        key.clear();
        for (const std::uint32_t m : members) {
            append_decimal(key, m);
            key += ',';
        }
        const auto [it, added] = sets.try_emplace(key, static_cast<std::uint32_t>(sets.size()));
        if (!added) return it->second;
        if (!set_data.empty()) set_data += ',';
        set_data += '[';
        set_data.append(key, 0, key.size() - 1);
        set_data += ']';
        return it->second;
    }

    // Appends the count of a line that shows one: part, line, passed, failed.
    static void add_count(std::string& counts, std::size_t part, std::size_t line,
                          const std::optional<zavova::KeywordEntry>& entry) {
        // Lines without counts are skipped, and so are None and NotApplicable lines, which show no
        // numbers. part numbers the view's listings with the main or root listing first, and line
        // is the row index from 0.
        if (!entry || (entry->passed == 0 && entry->failed == 0)) return;
        const LineClass cls = line_class(entry);
        if (cls == LineClass::None || cls == LineClass::NotApplicable) return;
        counts += ',';
        append_decimal(counts, part);
        counts += ',';
        append_decimal(counts, line);
        counts += ',';
        append_count(counts, entry->passed);
        counts += ',';
        append_count(counts, entry->failed);
    }

    Written placeholder(SchemaView::Form form, std::uint32_t first, const std::vector<std::uint32_t>& members,
                        std::string_view counts) {
        Written w;
        // The form is encoded as one digit of its enum value. With first 2, no members and counts
        // ",0,4,5,0", data becomes ",2,-1,0,4,5,0".
        w.form = "0123"[static_cast<int>(form)];
        const std::int64_t list = set(members);
        w.data += ',';
        append_decimal(w.data, first);
        w.data += ',';
        if (list < 0) {
            w.data += "-1";
        } else {
            append_decimal(w.data, static_cast<std::uint64_t>(list));
        }
        w.data += counts;
        return w;
    }

    Written defer(SchemaView view) {
        // The view's parts: its own listing or referenced component first, then the component list.
        std::vector<const std::vector<AnnotatedLine>*> parts;
        // first is the number of the main listing for Plain and WithComponents, and the root's
        // component number otherwise. listed_from skips the root in the list.
        std::uint32_t first = 0;
        std::size_t listed_from = 0;
        if (view.form == SchemaView::Form::Plain || view.form == SchemaView::Form::WithComponents) {
            first = listing(view.lines, false);
            parts.push_back(&view.lines);
        } else {
            first = component(view.components.front());
            parts.push_back(&view.components.front().lines);
            listed_from = 1;
        }
        std::vector<std::uint32_t> members;
        for (std::size_t i = listed_from; i < view.components.size(); ++i) {
            members.push_back(component(view.components[i]));
            parts.push_back(&view.components[i].lines);
        }
        std::string counts;
        for (std::size_t part = 0; part < parts.size(); ++part) {
            for (std::size_t i = 0; i < parts[part]->size(); ++i) add_count(counts, part, i, (*parts[part])[i].entry);
        }
        Written w = placeholder(view.form, first, members, counts);
        // A plain listing is written in full where the page first shows it, readable without the
        // script; the views that show it again name it in the table.
        if (view.form == SchemaView::Form::Plain) {
            // Only the first Plain view that uses a listing keeps the full view. Later views with
            // the same listing become placeholders that refer to it.
            if (shown_in_full.size() <= first) shown_in_full.resize(first + 1, false);
            if (!shown_in_full[first]) {
                shown_in_full[first] = true;
                w.full = std::move(view);
            }
        }
        return w;
    }

    // A component's listing depends on the component's value and on the entries the state holds
    // inside it (their locations and kinds decide which lines show and how); the counts come from
    // the entries. Listings are kept per value and pointer for each such set of entries, so a
    // component that a thousand schemas carry is listed once per distinct set, not a thousand times.
    struct Variant {
        std::vector<std::pair<std::string_view, zavova::EntryKind>> entries;  // locations stay in the states
        bool shown = false;                                                   // its key line is listed
        // The component's number in the table; it has meaning only when shown is true.
        std::uint32_t component = 0;
        std::vector<std::int32_t> positions;  // per line of the listing, its entry among `entries`, or -1
    };
    struct VariantKey {
        // The address of the component value's object or array, used as its identity across
        // schemas.
        const void* value;
        std::string pointer;
        friend bool operator==(const VariantKey&, const VariantKey&) = default;
    };
    struct VariantKeyHash {
        std::size_t operator()(const VariantKey& k) const noexcept {
            // The two hashes are combined with XOR.
            return std::hash<const void*>()(k.value) ^ std::hash<std::string>()(k.pointer);
        }
    };
    std::unordered_map<VariantKey, std::vector<Variant>, VariantKeyHash> variants;

    // Compares entries in order, by kind first and then by location, so the same entries in a
    // different order form a different variant. When two locations share a data pointer they are
    // equal, and the text comparison is skipped.
    static bool same_entries(const Variant& v, const zavova::EntryMap& entries, const std::vector<std::size_t>& mine) {
        if (v.entries.size() != mine.size()) return false;
        for (std::size_t k = 0; k < mine.size(); ++k) {
            const std::string_view location = entries.location(mine[k]);
            if (v.entries[k].second != entries.kind(mine[k])) return false;
            if (v.entries[k].first.data() != location.data() && v.entries[k].first != location) return false;
        }
        return true;
    }

    Variant list_component(const ComponentMaps& maps, const ComponentMaps::Name& name, const std::string& pointer,
                           const zavova::CoverageState& state, const std::vector<std::size_t>& mine) {
        // Lists one component on its own through write_located_member at its path, then feeds the
        // lines through a Builder in the same way build_schema_view does. A component that prints
        // no key line comes back with shown set to false.
        Variant v;
        v.entries.reserve(mine.size());
        // Maps a location to its index in mine; emplace keeps the first index when two entries
        // share a location.
        std::unordered_map<std::string_view, std::int32_t> position;
        for (std::size_t k = 0; k < mine.size(); ++k) {
            const std::string_view location = state.entries.location(mine[k]);
            v.entries.emplace_back(location, state.entries.kind(mine[k]));
            position.emplace(location, static_cast<std::int32_t>(k));
        }
        const bool definitions = name.map == maps.c2;
        const std::vector<std::string> path = definitions
                                                  ? std::vector<std::string>{"definitions", name.member->key}
                                                  : std::vector<std::string>{"components", "schemas", name.member->key};
        zavova::LocatedListing sub = zavova::write_located_member(name.member->value, state, path);
        Builder b{name.member->key, std::nullopt, 0, {}, 0, 0};
        std::vector<std::int32_t> block;
        for (std::size_t i = 0; i < sub.lines.size(); ++i) {
            // A line is the component's own when its location equals the component pointer, just
            // as an empty rest does in component_of.
            const bool own = sub.locations[i] == pointer;
            // Positions follow Builder::add: an inner line gets a slot only after the key line is
            // set, and own lines get none, so block lines up with the block finish writes.
            if (!own && b.key_line) {
                const auto found = position.find(sub.locations[i]);
                block.push_back(found == position.end() ? -1 : found->second);
            }
            b.add(sub.lines[i], own);
        }
        if (!b.key_line) return v;
        v.shown = true;
        // Registering the component here lets every later view sharing this variant reuse its
        // component number.
        v.component = component(finish(b));
        const auto own = position.find(pointer);
        // The key entry's position is used for both brace lines that finish adds.
        const std::int32_t key = own == position.end() ? -1 : own->second;
        v.positions.reserve(block.size() + 2);
        v.positions.push_back(key);
        v.positions.insert(v.positions.end(), block.begin(), block.end());
        v.positions.push_back(key);
        return v;
    }

    // As defer(build_schema_view(...)), listing each component the schema carries through the
    // variants; falls back to the whole listing where an example above the component maps hides them.
    Written defer(const Value& schema, const zavova::CoverageState& state) {
        // With no names in the maps, nothing can be shared, so the whole listing is built.
        const ComponentMaps maps(schema);
        auto whole = [&] { return defer(build_schema_view(zavova::write_located_schema(schema, state), schema)); };
        if (maps.names.empty()) return whole();
        const zavova::EntryMap& entries = state.entries;
        // Each component's entries in entry order, by its pointer ("/components/schemas/N", "/definitions/N").
        std::unordered_map<std::string_view, std::vector<std::size_t>> inside;
        // last_prefix and last cache the previous component's vector, since consecutive entries
        // usually fall in the same component.
        std::string_view last_prefix;
        std::vector<std::size_t>* last = nullptr;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string_view location = entries.location(i);
            std::size_t start = 0;
            if (location.starts_with(kComponentsPrefix)) {
                start = kComponentsPrefix.size();
            } else if (location.starts_with(kDefinitionsPrefix)) {
                start = kDefinitionsPrefix.size();
            } else {
                // An Example entry on the root or on a map container triggers the whole-listing
                // path. Any other entry outside the maps is not needed for the component parts.
                if (entries.kind(i).tag == EntryTag::Example &&
                    (location.empty() || location == "/components" || location == "/components/schemas" ||
                     location == "/definitions")) {
                    return whole();
                }
                continue;
            }
            // "/definitions/Pet/properties" is cut at the slash after the name, giving
            // "/definitions/Pet"; "/components/schemas/Pet" has no further slash and stays whole.
            const std::string_view prefix = location.substr(0, location.find('/', start));
            if (last == nullptr || prefix != last_prefix) {
                last_prefix = prefix;
                last = &inside[prefix];
            }
            last->push_back(i);
        }

        const std::vector<std::size_t> none;
        struct Part {
            const Variant* variant = nullptr;
            const std::vector<std::size_t>* mine = nullptr;
        };
        std::vector<Part> parts(maps.names.size());
        // The reserve makes sure no push_back reallocates, so the pointers to unkept.back() stored
        // in parts stay valid; each name adds at most one variant.
        std::vector<Variant> unkept;  // variants of values without an address of their own
        unkept.reserve(maps.names.size());
        std::string pointer;
        for (std::size_t n = 0; n < maps.names.size(); ++n) {
            const ComponentMaps::Name& name = maps.names[n];
            pointer = name.map == maps.c2 ? kDefinitionsPrefix : kComponentsPrefix;
            pointer += name.token;
            const auto found = inside.find(pointer);
            const std::vector<std::size_t>& mine = found == inside.end() ? none : found->second;
            const Value& value = name.member->value;
            // Only objects and arrays give an address that can identify the value; any other value
            // is listed afresh and not cached.
            const void* address = value.is_object()  ? static_cast<const void*>(&value.as_object())
                                  : value.is_array() ? static_cast<const void*>(&value.as_array())
                                                     : nullptr;
            parts[n].mine = &mine;
            if (address == nullptr) {
                unkept.push_back(list_component(maps, name, pointer, state, mine));
                parts[n].variant = &unkept.back();
                continue;
            }
            // The first lookup creates the key's vector. Within this call each name has its own
            // pointer and so its own key, so no later push_back moves a vector that parts already
            // points into.
            std::vector<Variant>& kept = variants[VariantKey{address, pointer}];
            for (const Variant& v : kept) {
                if (same_entries(v, entries, mine)) {
                    parts[n].variant = &v;
                    break;
                }
            }
            if (parts[n].variant == nullptr) {
                kept.push_back(list_component(maps, name, pointer, state, mine));
                parts[n].variant = &kept.back();
            }
        }

        // The view's parts in order: the root component or the own listing, then the list.
        std::vector<std::size_t> order;
        SchemaView::Form form = SchemaView::Form::WithComponents;
        std::uint32_t first = 0;
        std::string counts;
        std::optional<std::size_t> root;
        if (const auto root_name = maps.root(schema)) {
            for (std::size_t n = 0; n < maps.names.size() && !root; ++n) {
                if (maps.names[n].member->key == *root_name) root = n;
            }
        }
        if (root) {
            // As in build_schema_view, a root component that printed no key line leads to the
            // whole listing.
            if (!parts[*root].variant->shown) return whole();
            form = maps.names.size() == 1 ? SchemaView::Form::SingleReference : SchemaView::Form::MultiReference;
            first = parts[*root].variant->component;
            order.push_back(*root);
        } else {
            // With no root, the main listing is the schema printed without its component maps, and
            // it counts as part 0.
            zavova::LocatedListing own = zavova::write_located_schema_without_component_maps(schema, state);
            first = listing(own.lines, false);
            for (std::size_t i = 0; i < own.lines.size(); ++i) add_count(counts, 0, i, own.lines[i].entry);
        }
        std::vector<std::uint32_t> members;
        for (std::size_t n = 0; n < maps.names.size(); ++n) {
            if (parts[n].variant->shown && (!root || n != *root)) {
                members.push_back(parts[n].variant->component);
                order.push_back(n);
            }
        }
        // offset shifts component parts to start at 1 when part 0 is the main listing.
        const std::size_t offset = root ? 0 : 1;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Part& part = parts[order[k]];
            const std::vector<std::int32_t>& positions = part.variant->positions;
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (positions[i] < 0) continue;
                // positions index into mine, so a shared listing's rows take their counts from
                // this state's own entries.
                add_count(counts, k + offset, i, entries.entry((*part.mine)[static_cast<std::size_t>(positions[i])]));
            }
        }
        return placeholder(form, first, members, counts);
    }
};

SharedListings::SharedListings() : table_(std::make_unique<Table>()) {}
SharedListings::~SharedListings() = default;

// The first call for a (schema, state) pair computes its Written, and later calls reuse it. A full
// view is written as HTML once and then reset, so later calls for the pair write a placeholder.
// For form 3, counter 7, header on, listing 2 and no list, data-sv is "[3,7,1,2,-1]" followed by
// any counts.
void SharedListings::write_view(std::string& out, const Value& schema, const zavova::CoverageState& state,
                                bool show_header, std::uint64_t counter) {
    Table& t = *table_;
    auto [found, added] = t.views.try_emplace(std::make_pair(&schema, &state));
    Table::Written& written = found->second;
    if (added) {
        written = t.defer(schema, state);
    }
    if (written.full) {
        write_schema_view(out, *written.full, show_header, counter);
        written.full.reset();
        return;
    }
    out += "<div class=\"sv-lazy\" data-sv=\"[";
    out += written.form;
    out += ',';
    append_decimal(out, counter);
    out += show_header ? ",1" : ",0";
    out += written.data;
    out += "]\"></div>";
}

// Writes the shared table with "l" holding listings, "c" holding [name, listing] pairs and "s"
// holding sets; it writes nothing when no listing was registered. Placeholders refer to indexes in
// this table, so it must be written after the last write_view.
void SharedListings::write_table(std::string& out) const {
    const Table& t = *table_;
    if (t.listings.empty()) return;
    out += "\n<script type=\"application/json\" id=\"sv-data\">{\"l\":[";
    out += t.listing_data;
    out += "],\"c\":[";
    out += t.component_data;
    out += "],\"s\":[";
    out += t.set_data;
    out += "]}</script>";
}

}  // namespace vantorel::reports
