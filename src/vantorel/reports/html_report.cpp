/*
 * Renders a recorded coverage map as one HTML page held in a string, with style, icon sprite and
 * script inlined from asset constants. write_html_report_at computes statistics, diagnostics and
 * the unmeasured set, then writes the head, the header with threshold results and five summary
 * cards. It then drives PageWriter: fill_anchors must run before write_operations, which renders
 * each operation row into per-group buffers and tallies page counters. The filter chips, the
 * problem list (linking to those anchors), the grouped operations and the unmatched requests
 * follow. The shared schema listing table comes last, after every schema view has added to it.
 */
#include "vantorel/reports/html_report.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/json.hpp"
#include "deririrore/value/utf8.hpp"
#include "vantorel/model/base_paths.hpp"
#include "vantorel/reports/diagnostic_texts.hpp"
#include "vantorel/reports/diagnostics.hpp"
#include "vantorel/reports/html_assets.hpp"
#include "vantorel/reports/html_schema_view.hpp"
#include "vantorel/reports/html_text.hpp"
#include "vantorel/reports/operation_report.hpp"
#include "vantorel/reports/orderings.hpp"
#include "vantorel/reports/report_model.hpp"
#include "vantorel/reports/statistics.hpp"

namespace vantorel::reports {

using deririrore::value::Value;
using deririrore::value::ValueKind;
using http::HttpMethod;
using model::OperationRecord;
using model::ParameterLocation;
using model::ParameterTarget;

namespace {

// Hosts of the web-font stylesheet and its font files; the head emits a preconnect hint for each
// before the stylesheet link. The two constants below are the footer links.
constexpr std::string_view kFontHost = "https://fonts.googleapis.com";
constexpr std::string_view kFontFileHost = "https://fonts.gstatic.com";
constexpr std::string_view kFeedbackUrl = "https://vantorel.dev/feedback";
constexpr std::string_view kSiteUrl = "https://vantorel.dev";

// Overload so every count, whether 32- or 64-bit, is written as plain decimal digits through
// append_decimal; std::uint32_t arguments widen implicitly.
void append(std::string& out, std::uint64_t n) { append_decimal(out, n); }

// ASCII-only lowercasing of the method name for use as a CSS class, e.g. GET becomes get; bytes
// outside A–Z are left unchanged.
std::string lower_method(HttpMethod method) {
    std::string name(http::method_name(method));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return name;
}

// Key used by anchors_ for one operation: the path, a NUL byte, then the method's enum value cast
// to a single char. fill_anchors and anchor_of must both build keys this way for lookups to hit.
std::string anchor_key(std::string_view path, HttpMethod method) {
    std::string key(path);
    key += '\0';
    key += static_cast<char>(method);
    return key;
}

// An entry counts toward keyword totals only when it is a keyword entry and not the one at
// location /$ref. write_entry and the tally in write_parameter_section both use this, so their
// totals agree.
bool keyword_counted(const zavova::EntryMap& entries, std::size_t i) {
    return entries.entry(i).kind.tag == zavova::EntryTag::Keyword && entries.location(i) != "/$ref";
}

// Lowercase word for where a parameter lives, shown as the item meta beside a parameter
// diagnostic's subject. The empty fallback after the switch is reached only for a value outside
// the listed enumerators.
std::string_view location_word(ParameterLocation location) {
    switch (location) {
        case ParameterLocation::Path:
            return "path";
        case ParameterLocation::Query:
            return "query";
        case ParameterLocation::Header:
            return "header";
        case ParameterLocation::Cookie:
            return "cookie";
        case ParameterLocation::Body:
            return "body";
        case ParameterLocation::FormData:
            return "form";
        case ParameterLocation::Querystring:
            return "query string";
    }
    return "";
}

// Capitalized label used to group examples of non-body parameters; body examples get "Body: " plus
// the target name instead. It uses the same fallback as location_word.
std::string_view example_label_word(ParameterLocation location) {
    switch (location) {
        case ParameterLocation::Path:
            return "Path";
        case ParameterLocation::Query:
            return "Query";
        case ParameterLocation::Header:
            return "Header";
        case ParameterLocation::Cookie:
            return "Cookie";
        case ParameterLocation::Body:
            return "Body";
        case ParameterLocation::FormData:
            return "Form Data";
        case ParameterLocation::Querystring:
            return "Query String";
    }
    return "";
}

// JSON with two-space indentation for arrays and objects; the walk keeps its own stack.
void append_pretty_json(std::string& out, const Value& root) {
    // A frame is a container being printed plus the index of its next child. The stack depth is
    // the indent level, at two spaces per level.
    struct Frame {
        const Value* value;
        std::size_t next;
    };
    // Non-empty arrays and objects print only their opening bracket and get a frame. Scalars and
    // empty containers are written whole, in compact form, by append_json.
    auto scalar_or_open = [&](const Value& v, std::vector<Frame>& stack) {
        if ((v.is_array() || v.is_object()) && !v.empty()) {
            out += v.is_array() ? '[' : '{';
            stack.push_back({&v, 0});
        } else {
            deririrore::value::append_json(out, v);
        }
    };
    std::vector<Frame> stack;
    scalar_or_open(root, stack);
    // Traced on {"a":[1,2]}: {, newline, two spaces, "a": [, newline, four spaces, 1, comma,
    // newline, four spaces, 2, newline, two spaces, ], newline, }. Each line break comes before a
    // child or a closing bracket, so nothing trails the last bracket.
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Value& v = *top.value;
        // Once all children are printed, the frame is popped first so the closing bracket lands on
        // its own line at the parent's indent.
        if (top.next == v.size()) {
            const char close = v.is_array() ? ']' : '}';
            stack.pop_back();
            out += '\n';
            out.append(2 * stack.size(), ' ');
            out += close;
            continue;
        }
        // The comma goes before every child except the first, followed by a newline and the indent
        // for the child's depth.
        if (top.next > 0) out += ',';
        out += '\n';
        out.append(2 * stack.size(), ' ');
        // The index is advanced before scalar_or_open, which may push a frame and reallocate the
        // stack; top must not be touched after that call.
        const std::size_t i = top.next++;
        if (v.is_array()) {
            scalar_or_open(v.as_array()[i], stack);
        } else {
            const auto& member = v.as_object()[i];
            deririrore::value::append_json_string(out, member.key);
            out += ": ";
            scalar_or_open(member.value, stack);
        }
    }
}

// Strips leading and trailing code points that ICU classes as Unicode white space, decoding UTF-8
// rather than looking at bytes. Each scan stops at the first non-white code point or at a sequence
// that fails to decode, so malformed bytes at either end are kept.
std::string_view trim_white(std::string_view text) {
    auto is_white = [](char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; };
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t n = deririrore::value::decode_utf8_sequence(text, begin, cp);
        if (n == 0 || !is_white(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // From the end, the scan steps back over continuation bytes (10xxxxxx) to the lead byte of
        // the last code point, then decodes it. That code point counts only if it decodes and ends
        // exactly at end. For example, a trailing U+00A0 (C2 A0) is removed as one two-byte unit.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        const std::size_t n = deririrore::value::decode_utf8_sequence(text, start, cp);
        if (n == 0 || start + n != end || !is_white(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Aggregate for one group name. text holds the concatenated HTML of its operation rows, and the
// four state counters mirror each row's state. The measured_* counts and keyword sums include only
// operations not flagged not_measured. slug and id feed the sort order and the element id.
struct Group {
    std::string name;
    std::string slug;
    std::string id;
    std::string text;
    std::uint64_t covered_keywords = 0;
    std::uint64_t total_keywords = 0;
    std::uint32_t operations = 0;
    std::uint32_t covered = 0;
    std::uint32_t partial = 0;
    std::uint32_t uncovered = 0;
    std::uint32_t not_measured = 0;
    std::uint32_t measured_operations = 0;
    std::uint32_t covered_measured = 0;
};

// Page-wide tallies kept by write_entry. The state counters feed the filter chips, deprecated
// decides whether a deprecated chip appears, and written numbers each row's checkbox.
struct Counters {
    std::uint32_t written = 0;
    std::uint32_t covered = 0;
    std::uint32_t partial = 0;
    std::uint32_t uncovered = 0;
    std::uint32_t unmeasured = 0;
    std::uint32_t deprecated = 0;
};

// Pieces flagged code are escaped literally inside <code>; the rest are rendered by
// write_inline_code.
void write_pieces(std::string& out, const std::vector<TextPiece>& pieces) {
    for (const TextPiece& piece : pieces) {
        if (piece.code) {
            out += "<code>";
            escape_html_text(out, piece.text);
            out += "</code>";
        } else {
            // Our own wording marks its code spans with backticks; values never pass through here.
            write_inline_code(out, piece.text);
        }
    }
}

// Renders a list of diagnostics as one inline block. The block gets the warnonly class when every
// entry is a warning; callers pass only non-empty lists. Each entry shows its severity icon, title
// and subject parts, and an optional why line. It then shows either the consequence and fix pieces
// joined by a space or, when both are empty, the plain explanation.
void write_diagnostic_block(std::string& out, const std::vector<const Diagnostic*>& list) {
    const bool warn_only =
        std::all_of(list.begin(), list.end(), [](const Diagnostic* d) { return d->severity == Severity::Warning; });
    out += warn_only ? "<div class=\"dg-inline warnonly\">" : "<div class=\"dg-inline\">";
    for (const Diagnostic* d : list) {
        const DiagnosticText text = describe_diagnostic(*d);
        const std::string_view severity = severity_name(d->severity);
        out += "<div class=\"dg ";
        out += severity;
        out += "\"><span class=\"dg-mark\"><svg><use href=\"#icon-diag-";
        out += severity;
        out += "\"/></svg></span><div class=\"dg-body\"><div class=\"dg-line\"><span class=\"what\">";
        escape_html_text(out, text.title);
        out += "</span>";
        for (const SubjectPart& part : text.subject) {
            if (!part.lead.empty()) {
                out += ' ';
                escape_html_text(out, part.lead);
            }
            out += " <code>";
            escape_html_text(out, part.text);
            out += "</code>";
        }
        out += "</div>";
        if (text.why) {
            out += "<div class=\"dg-why\">";
            write_inline_code(out, *text.why);
            out += "</div>";
        }
        out += "<div class=\"dg-fix\">";
        if (!text.consequence_pieces.empty() || !text.fix_pieces.empty()) {
            write_pieces(out, text.consequence_pieces);
            out += ' ';
            write_pieces(out, text.fix_pieces);
        } else {
            write_inline_code(out, text.explanation);
        }
        out += "</div></div></div>";
    }
    out += "</div>";
}

// Writes the per-operation part of the page and keeps what that writing builds up: anchors,
// groups, counters and the shared schema listings. It holds references to the map, the unmeasured
// set and the diagnostics, so these must outlive it. Calls must go fill_anchors, then
// write_operations, then write_groups. counters() and listings() are complete only after
// write_operations.
class PageWriter {
public:
    // index_ is built from the same diagnostics vector, so the indices it yields are positions in
    // diagnostics_.
    PageWriter(const recorders::CoverageMap& map, const UnmeasuredSet& unmeasured,
               const std::vector<Diagnostic>& diagnostics)
        : map_(map), unmeasured_(unmeasured), diagnostics_(diagnostics), index_(diagnostics) {}

    // Assigns one element id per operation in map order. A single IdSet lets unique_id make
    // repeated ids distinct. This must run before write_operations, whose rows throw InternalError
    // when their anchor is absent.
    void fill_anchors() {
        IdSet taken;
        for (const auto& entry : map_.routes.paths) {
            for (const auto op : entry.methods) {
                anchors_.emplace(anchor_key(entry.route, op.method),
                                 unique_id(operation_anchor_id(op.method, entry.route), taken));
            }
        }
    }

    // Returns null when no anchor was recorded; write_problems then falls back to a freshly
    // computed operation_anchor_id.
    const std::string* anchor_of(std::string_view path, HttpMethod method) const {
        const auto found = anchors_.find(anchor_key(path, method));
        return found == anchors_.end() ? nullptr : &found->second;
    }

    // Renders every operation once and puts each row in the group named by its first non-blank tag
    // or by its path. by_name stores indices into groups_ in first-seen order, so groups_ can grow
    // without invalidating the lookup. The state switch adds each operation to exactly one badge
    // count.
    void write_operations() {
        std::unordered_map<std::string, std::size_t> by_name;
        std::string entry;
        for (const auto& path_entry : map_.routes.paths) {
            for (const auto op : path_entry.methods) {
                entry.clear();
                const Outcome outcome = write_entry(entry, path_entry.route, op.method, op.record);
                std::string name = operation_group_name(op.record.tags, path_entry.route);
                // emplace inserts only for a new name; the stored index groups_.size() then points
                // at the group pushed just below.
                auto [it, added] = by_name.emplace(name, groups_.size());
                if (added) {
                    Group g;
                    g.slug = group_slug(name);
                    g.name = std::move(name);
                    groups_.push_back(std::move(g));
                }
                Group& g = groups_[it->second];
                g.text += entry;
                ++g.operations;
                switch (outcome.state) {
                    case State::Covered:
                        ++g.covered;
                        break;
                    case State::Partial:
                        ++g.partial;
                        break;
                    case State::Uncovered:
                        ++g.uncovered;
                        break;
                    case State::Unmeasurable:
                        ++g.not_measured;
                        break;
                }
                // Unmeasured operations, and called ones with no keywords and an error diagnostic,
                // stay out of the bar figures. They still count in operations and in their state
                // badge.
                if (!outcome.not_measured) {
                    ++g.measured_operations;
                    if (outcome.state == State::Covered) ++g.covered_measured;
                    g.covered_keywords += outcome.covered;
                    g.total_keywords += outcome.total;
                }
            }
        }
        // The stable sort keeps first-seen order for groups that compare equal. Ids are assigned
        // only after sorting, so any suffix unique_id adds to a repeated slug follows the
        // displayed order.
        std::stable_sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) {
            return group_order_less(a.slug, a.name, b.slug, b.name);
        });
        IdSet taken;
        for (Group& g : groups_) g.id = unique_id(g.slug, taken);
    }

    void write_groups(std::string& out) const {
        out += "\n<div class=\"operation-list\">";
        for (const Group& g : groups_) {
            // percent drives the --pct style. When measured keywords exist it is the keyword
            // ratio: 7 of 9 gives 77.77 and the label is floored to 77%. Otherwise it is the share
            // of measured operations fully covered, labelled with a dash. With nothing measured it
            // stays 100 and no bar is written.
            double percent = 100;
            std::string bar;
            if (g.measured_operations > 0 && g.total_keywords > 0) {
                percent = static_cast<double>(g.covered_keywords) * 100.0 / static_cast<double>(g.total_keywords);
                append_decimal(bar, static_cast<std::uint64_t>(std::floor(percent)));
                bar += '%';
            } else if (g.measured_operations > 0) {
                percent = static_cast<double>(g.covered_measured) * 100.0 / static_cast<double>(g.measured_operations);
                bar = "—";
            }
            out += "\n<details open id=\"group-";
            escape_html_attribute(out, g.id);
            out += "\" data-group=\"";
            escape_html_attribute(out, g.id);
            out += "\"><summary class=\"group-head magnitude\" style=\"--pct: ";
            append_shortest(out, percent);
            out +=
                "\"><span class=\"group-chev\"><svg><use href=\"#icon-arrow\"/></svg></span><span "
                "class=\"group-name\">";
            escape_html_text(out, g.name);
            out += "</span><span class=\"group-count\"><span class=\"ops\">";
            append(out, g.operations);
            out += g.operations == 1 ? " operation" : " operations";
            out += "</span>";
            // Badge classes and words are parallel arrays in state order. A zero count keeps its
            // badge but adds the zero class.
            const std::pair<std::string_view, std::uint32_t> badges[] = {
                {"b ok", g.covered}, {"b wn", g.partial}, {"b bd", g.uncovered}, {"b na", g.not_measured}};
            const std::string_view words[] = {" covered", " partial", " uncovered", " not measured"};
            for (std::size_t i = 0; i < 4; ++i) {
                out += "<span class=\"";
                out += badges[i].first;
                if (badges[i].second == 0) out += " zero";
                out += "\">";
                append(out, badges[i].second);
                out += words[i];
                out += "</span>";
            }
            out += "</span>";
            // The bar appears only when some operation was measured, matching the branches above
            // that fill bar.
            if (g.measured_operations > 0) {
                out += "<span class=\"group-bar\"><span class=\"fill\"></span><span class=\"group-pct\">";
                out += bar;
                out += "</span></span>";
            }
            out += "</summary><a class=\"anchor\" href=\"#group-";
            escape_html_attribute(out, g.id);
            out += "\" aria-label=\"Link to ";
            escape_html_attribute(out, g.name);
            out += "\">#</a><div class=\"group-body\">";
            out += g.text;
            out += "</div></details>";
        }
        out += "\n</div>";
    }

    const Counters& counters() const { return counters_; }
    const SharedListings& listings() const { return listings_; }

private:
    // The order of this enum matters, because kWords and kIcons in write_entry are indexed by its
    // value.
    enum class State : std::uint8_t { Covered, Partial, Uncovered, Unmeasurable };
    // What write_entry reports back for the group tallies: the row's state, whether it is left out
    // of measured figures, and the covered and total counted keywords across all parameters.
    struct Outcome {
        State state = State::Covered;
        bool not_measured = false;
        std::uint64_t covered = 0;
        std::uint64_t total = 0;
    };

    // True when the record has a target at this location with this name. write_entry uses it to
    // keep diagnostics of a listed parameter out of the operation-level list, because
    // write_parameter_section shows those under the parameter.
    static bool has_target(const OperationRecord& record, ParameterLocation location, std::string_view name) {
        return std::any_of(record.parameters.begin(), record.parameters.end(),
                           [&](const ParameterTarget& t) { return t.location == location && t.name == name; });
    }

    // Writes one operation row (the header label and the collapsible detail) and returns its
    // outcome. Keyword totals sum over all parameter targets that have recorded state; targets
    // without state add nothing. It also bumps the page counters and the checkbox numbering, so it
    // must run once per operation.
    Outcome write_entry(std::string& out, std::string_view path, HttpMethod method, const OperationRecord& record) {
        Outcome outcome;
        for (const ParameterTarget& target : record.parameters) {
            if (!target.holder.state) continue;
            const auto& entries = target.holder.state->entries;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!keyword_counted(entries, i)) continue;
                ++outcome.total;
                if (entry_fully_covered(entries.entry(i))) ++outcome.covered;
            }
        }
        const std::uint64_t K = outcome.total;
        const std::uint64_t F = outcome.covered;
        // Example: 3 of 4 counted keywords covered gives 75. With no keywords the value is 100, so
        // a called operation counts as covered.
        const float keyword_percent = K == 0 ? 100.0f : static_cast<float>(F) * 100.0f / static_cast<float>(K);

        // The diagnostics that concern the operation: at its path item, or at the operation
        // itself or anything inside it.
        std::vector<const Diagnostic*> own;
        bool any_error = !record.errors.empty();
        bool any_warning = false;
        bool error_diagnostic = false;
        // Diagnostics on the path item only raise the flags; they are not listed in this row's
        // detail.
        for (const std::size_t i : index_.of_path_item(path)) {
            const Diagnostic& d = diagnostics_[i];
            (d.severity == Severity::Error ? error_diagnostic : any_warning) = true;
        }
        for (const std::size_t i : index_.of_operation(path, method)) {
            const Diagnostic& d = diagnostics_[i];
            (d.severity == Severity::Error ? error_diagnostic : any_warning) = true;
            const PositionPlace place = d.at.place;
            // Diagnostics at the operation, request body, responses or response bodies are listed
            // at operation level. A parameter diagnostic is listed here only when the record has
            // no matching target; otherwise it appears under that parameter.
            if (place == PositionPlace::Operation || place == PositionPlace::RequestBody ||
                place == PositionPlace::Response || place == PositionPlace::ResponseBody ||
                (place == PositionPlace::Parameter && !has_target(record, d.at.location, d.at.name_or_status))) {
                own.push_back(&d);
            }
        }
        any_error = any_error || error_diagnostic;

        const bool unmeasured = is_unmeasured(unmeasured_, path, method);
        // not_measured can be true while the state is Covered, namely for a called operation with
        // no keywords and an error diagnostic. That row shows "not measured" and stays out of the
        // group's measured figures.
        outcome.not_measured = unmeasured || (K == 0 && error_diagnostic);
        // The checks run in order: unmeasured first, then never called, then all keywords covered
        // (or none exist), then some covered. With hits 5, K 4 and F 1 the percent is 25 and the
        // state Partial. With hits 5, K 4 and F 0 it is Uncovered. Hits 0 is Uncovered whatever F
        // is.
        State state;
        if (unmeasured) {
            state = State::Unmeasurable;
        } else if (record.hits == 0) {
            state = State::Uncovered;
        } else if (K == 0 || F == K) {
            state = State::Covered;
        } else if (keyword_percent > 0) {
            state = State::Partial;
        } else {
            state = State::Uncovered;
        }
        outcome.state = state;
        // Both arrays are indexed by State; Uncovered and Unmeasurable share the x icon. Each word
        // also becomes the row's data-covered value and its state- class, and matches a filter
        // chip's data-filter value.
        static constexpr std::array<std::string_view, 4> kWords = {"covered", "partial", "uncovered", "unmeasurable"};
        static constexpr std::array<std::string_view, 4> kIcons = {"check", "half", "x", "x"};
        const std::string_view word = kWords[static_cast<std::size_t>(state)];
        switch (state) {
            case State::Covered:
                ++counters_.covered;
                break;
            case State::Partial:
                ++counters_.partial;
                break;
            case State::Uncovered:
                ++counters_.uncovered;
                break;
            case State::Unmeasurable:
                ++counters_.unmeasured;
                break;
        }
        if (record.deprecated) ++counters_.deprecated;
        // The pre-increment gives 1-based, page-unique numbers for the acc-toggle checkbox ids
        // that the label's for attribute refers to.
        const std::uint32_t number = ++counters_.written;

        // Width of the row bar: 0 for Uncovered, the keyword percent when keywords exist, and 100
        // for Covered with none. Unmeasurable with no keywords stays at 0.
        float row_percent = 0;
        if (state != State::Uncovered) {
            if (K > 0) {
                row_percent = keyword_percent;
            } else if (state == State::Covered) {
                row_percent = 100;
            }
        }

        const std::string* anchor = anchor_of(path, method);
        // Reached when fill_anchors was not run or did not record this path and method.
        if (anchor == nullptr) throw deririrore::InternalError("no entry found for key");
        out += "\n<div class=\"accordion\" id=\"";
        escape_html_attribute(out, *anchor);
        out += "\" data-covered=\"";
        out += word;
        out += '"';
        if (record.deprecated) out += " data-deprecated=\"true\"";
        out += "><input type=\"checkbox\" id=\"acc-toggle";
        append(out, number);
        out += "\"><label for=\"acc-toggle";
        append(out, number);
        out += "\" class=\"accordion-header magnitude state-";
        out += word;
        if (record.deprecated) out += " deprecated";
        out += "\" style=\"--pct: ";
        append_shortest(out, row_percent);
        out += "\"><span class=\"row-status\"><svg><use href=\"#icon-";
        out += kIcons[static_cast<std::size_t>(state)];
        out += "\"/></svg></span><span class=\"method ";
        out += lower_method(method);
        out += "\">";
        out += http::method_name(method);
        out += "</span><span class=\"operation path\" data-search=\"";
        escape_html_attribute(out, path);
        out += "\" title=\"";
        escape_html_attribute(out, path);
        out += "\">";
        write_path_html(out, path);
        out += "</span>";
        // Writes a count with a singular or plural label; a zero count gets the dim class.
        auto stack = [&](std::uint64_t n, std::string_view one, std::string_view many) {
            out += n == 0 ? "<div class=\"stat-stack dim\"><span class=\"n\">"
                          : "<div class=\"stat-stack\"><span class=\"n\">";
            append(out, n);
            out += "</span><span class=\"l\">";
            out += n == 1 ? one : many;
            out += "</span></div>";
        };
        stack(record.parameters.size(), "parameter", "parameters");
        stack(K, "keyword", "keywords");
        // Recorded errors or any error-severity diagnostic on the path item or operation show the
        // error flag. The warning flag shows only when there is no error. An empty span keeps the
        // cell in place.
        if (any_error) {
            out += "<span class=\"dg-flag\"><svg><use href=\"#icon-diag-error\"/></svg></span>";
        } else if (any_warning) {
            out += "<span class=\"dg-flag warning\"><svg><use href=\"#icon-diag-warning\"/></svg></span>";
        } else {
            out += "<span class=\"dg-flag\"></span>";
        }
        out += "<div class=\"coverage-cell\">";
        if (outcome.not_measured) {
            out += "<span class=\"pct-na\">not measured</span>";
        } else {
            out +=
                "<div class=\"progress-bar\"><div class=\"progress-fill\"></div></div><span class=\"progress-text\">";
            // With no keywords the text is a dash; otherwise it is the floored percent, so 99.9
            // shows as 99.
            if (K == 0) {
                out += "—";
            } else {
                append(out, static_cast<std::uint64_t>(std::floor(keyword_percent)));
                out += "<span class=\"unit\">%</span>";
            }
            out += "</span>";
        }
        out += "</div><span class=\"accordion-arrow\"><svg><use href=\"#icon-arrow\"/></svg></span></label>";

        out += "<div class=\"accordion-content\"><div class=\"op-detail\">";
        write_errors(out, record);
        write_operation_diagnostics(out, own);
        // Only the first schema view of each operation gets first_view true; write_schema clears
        // it after writing a view.
        bool first_view = true;
        // The section order is fixed. A location gets a section only when the record has targets
        // there.
        static constexpr std::pair<ParameterLocation, std::string_view> kSections[] = {
            {ParameterLocation::Path, "Path Parameters"},
            {ParameterLocation::Query, "Query Parameters"},
            {ParameterLocation::Querystring, "Query String"},
            {ParameterLocation::Header, "Headers"},
            {ParameterLocation::Cookie, "Cookies"},
            {ParameterLocation::FormData, "Form Parameters"},
            {ParameterLocation::Body, "Body"},
        };
        for (const auto& [location, title] : kSections) {
            write_parameter_section(out, path, method, record, location, title, first_view);
        }
        write_responses(out, record);
        // Examples are listed only for operations that were called.
        if (record.hits > 0) write_examples(out, record);
        out += "</div></div></div>";
        return outcome;
    }

    // Sorts the messages, then writes every line on its own, with <br> between lines across all
    // messages. A CR before a LF is dropped, so CRLF text splits cleanly. A message ending in a
    // newline adds no empty line, and an empty message adds nothing.
    static void write_errors(std::string& out, const OperationRecord& record) {
        if (record.errors.empty()) return;
        std::vector<std::string_view> messages(record.errors.begin(), record.errors.end());
        std::sort(messages.begin(), messages.end());
        out += "<div class=\"op-errors\">";
        bool first = true;
        for (const std::string_view message : messages) {
            std::string_view rest = message;
            while (!rest.empty()) {
                const std::size_t feed = rest.find('\n');
                std::string_view line = rest.substr(0, feed);
                rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
                if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
                if (!first) out += "<br>";
                first = false;
                write_inline_code(out, line);
            }
        }
        out += "</div>";
    }

    // Names what a non-operation diagnostic is about, as a name and a kind. A 404 response body
    // for application/json gives application/json and "404 response". Operation-level and other
    // places give two empty strings.
    static std::pair<std::string, std::string> subject_of(const Diagnostic& d) {
        switch (d.at.place) {
            case PositionPlace::RequestBody:
                return {"requestBody", "body"};
            case PositionPlace::Parameter:
                return {d.at.name_or_status, std::string(location_word(d.at.location))};
            case PositionPlace::Response:
                return {d.at.name_or_status, "response"};
            case PositionPlace::ResponseBody:
                return {d.at.media_type, d.at.name_or_status + " response"};
            default:
                return {};
        }
    }

    // Errors are listed before warnings, each under its own heading. Within a severity, adjacent
    // diagnostics form runs: operation-level ones together with no header, and the others while
    // subject_of stays equal, under one name and kind line. Only adjacent entries merge, so one
    // subject split by another gets two headers.
    static void write_operation_diagnostics(std::string& out, const std::vector<const Diagnostic*>& own) {
        for (const Severity severity : {Severity::Error, Severity::Warning}) {
            std::vector<const Diagnostic*> list;
            for (const Diagnostic* d : own) {
                if (d->severity == severity) list.push_back(d);
            }
            if (list.empty()) continue;
            out += severity == Severity::Error
                       ? "<div class=\"op-section\"><span>Not measured</span><span class=\"op-section-meta\">declared, "
                         "but could not be read</span></div>"
                       : "<div class=\"op-section\"><span>Measured with problems</span><span "
                         "class=\"op-section-meta\">coverage is recorded</span></div>";
            std::size_t i = 0;
            while (i < list.size()) {
                const bool operation_level = list[i]->at.place == PositionPlace::Operation;
                const auto subject = subject_of(*list[i]);
                std::vector<const Diagnostic*> run;
                while (i < list.size() && (list[i]->at.place == PositionPlace::Operation) == operation_level &&
                       (operation_level || subject_of(*list[i]) == subject)) {
                    run.push_back(list[i++]);
                }
                if (!operation_level) {
                    out += "<div class=\"op-item\"><span class=\"op-item-name\">";
                    escape_html_text(out, subject.first);
                    out += "</span><span class=\"op-item-meta muted\">";
                    escape_html_text(out, subject.second);
                    out += "</span></div>";
                }
                write_diagnostic_block(out, run);
            }
        }
    }

    // Skips targets that lack a schema or recorded state. schema_counter_ is passed to write_view
    // and advanced per view, numbering views across the whole page. listings_ gathers what
    // write_table emits at the end of the page.
    void write_schema(std::string& out, const ParameterTarget& target, bool& first_view) {
        if (!target.schema || !target.holder.state) return;
        listings_.write_view(out, *target.schema, *target.holder.state, first_view, schema_counter_);
        ++schema_counter_;
        first_view = false;
    }

    // Writes one location's section. The heading shows summed keyword figures when the operation
    // was called, or a "not covered" note otherwise. Then each target follows with its own
    // figures, its diagnostics and its schema view.
    void write_parameter_section(std::string& out, std::string_view path, HttpMethod method,
                                 const OperationRecord& record, ParameterLocation location, std::string_view title,
                                 bool& first_view) {
        std::vector<const ParameterTarget*> targets;
        for (const ParameterTarget& t : record.parameters) {
            if (t.location == location) targets.push_back(&t);
        }
        if (targets.empty()) return;
        const bool measured = record.hits > 0;
        // Counts the same way write_entry does, per target, and returns the covered then the total
        // counted keywords. A target without state gives 0 of 0.
        auto tally = [](const ParameterTarget& t) {
            std::pair<std::uint64_t, std::uint64_t> covered_total{0, 0};
            if (!t.holder.state) return covered_total;
            const auto& entries = t.holder.state->entries;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!keyword_counted(entries, i)) continue;
                ++covered_total.second;
                if (entry_fully_covered(entries.entry(i))) ++covered_total.first;
            }
            return covered_total;
        };
        out += "<div class=\"op-section\"><span>";
        escape_html_text(out, title);
        if (measured) {
            std::uint64_t covered = 0;
            std::uint64_t total = 0;
            for (const ParameterTarget* t : targets) {
                const auto [c, n] = tally(*t);
                covered += c;
                total += n;
            }
            out += "</span><span class=\"op-section-meta\"><b>";
            append(out, covered);
            out += " of ";
            append(out, total);
            out += "</b> keywords covered</span></div>";
        } else {
            out += "</span><span class=\"op-section-meta bad\">not covered</span></div>";
        }
        for (const ParameterTarget* t : targets) {
            out += "<div class=\"op-item\"><span class=\"op-item-name\">";
            escape_html_text(out, t->name);
            if (measured) {
                const auto [c, n] = tally(*t);
                out += "</span><span class=\"op-item-meta ";
                // No keywords is muted, all covered is ok, and any shortfall is bad; for example,
                // 2 / 5 is bad.
                out += n == 0 ? "muted" : c == n ? "ok" : "bad";
                out += "\">";
                if (n == 0) {
                    out += "no keywords";
                } else {
                    append(out, c);
                    out += " / ";
                    append(out, n);
                }
                out += "</span></div>";
            } else {
                out += "</span><span class=\"op-item-meta bad\">no coverage data</span></div>";
            }
            // Diagnostics at this exact parameter, matched by location and name. These are the
            // ones write_entry left out of the operation-level list.
            std::vector<const Diagnostic*> mine;
            for (const std::size_t i : index_.of_operation(path, method)) {
                const Diagnostic& d = diagnostics_[i];
                if (d.at.place == PositionPlace::Parameter && d.at.location == t->location &&
                    d.at.name_or_status == t->name) {
                    mine.push_back(&d);
                }
            }
            if (!mine.empty()) write_diagnostic_block(out, mine);
            write_schema(out, *t, first_view);
        }
    }

    // Prints the average in milliseconds rounded to a whole number by printf, so 12.6 gives 13.
    // When average_ms has no value it prints 0, and a negative snprintf result appends nothing.
    static void write_average(std::string& out, std::uint64_t elapsed_nanos, std::uint64_t hits) {
        const float average = average_ms(elapsed_nanos, hits).value_or(0.0f);
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(average));
        out.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        out += "<span class=\"unit\">ms</span>";
    }

    static void write_columns(std::string& out) {
        out +=
            "<div class=\"op-cols\"><span class=\"ch-c\">code</span><span class=\"ch-d\">description</span><span "
            "class=\"ch-h\">hits</span><span class=\"ch-a\">avg</span></div>";
    }

    // The section is skipped only for an operation that was never called and has no documented
    // responses. documented counts the default response as one. received counts each documented
    // response, default included, that has at least one hit. Operations never called get the
    // Expected Responses heading with 0 received.
    static void write_responses(std::string& out, const OperationRecord& record) {
        const std::uint64_t documented = record.responses.size() + (record.has_default_response ? 1 : 0);
        const bool called = record.hits > 0;
        if (!called && documented == 0) return;
        std::uint64_t received = 0;
        for (const auto& r : record.responses) received += r.hits > 0 ? 1 : 0;
        if (record.has_default_response && record.default_response.hits > 0) ++received;
        if (called) {
            out += "<div class=\"op-section\"><span>Responses</span><span class=\"op-section-meta\"><b>";
            append(out, received);
            out += " of ";
            append(out, documented);
            out += "</b> documented received</span></div>";
        } else {
            out +=
                "<div class=\"op-section\"><span>Expected Responses</span><span class=\"op-section-meta "
                "bad\"><b>0 of ";
            append(out, documented);
            out += "</b> documented received</span></div>";
        }
        write_columns(out);
        // Writes a row for a documented response. Status codes with zero hits get the never class.
        // The default row never does, and shows a dash instead of "never seen".
        auto row = [&](const model::ResponseTarget& r, std::string_view status, bool is_default) {
            const bool never = !is_default && r.hits == 0;
            out += "<div class=\"op-resp-row ";
            out += is_default ? std::string_view("default") : response_class(status);
            if (never) out += " never";
            out += "\"><span class=\"code\">";
            escape_html_text(out, status);
            out += "</span><span class=\"desc\" title=\"";
            escape_html_attribute(out, r.description);
            out += "\">";
            escape_html_text(out, r.description);
            out += "</span><span class=\"hits\">";
            append(out, r.hits);
            out += "</span><span class=\"avg\">";
            if (r.hits > 0) {
                write_average(out, r.elapsed_nanos, r.hits);
            } else {
                out += is_default ? "-" : "never seen";
            }
            out += "</span></div>";
        };
        for (const auto& r : record.responses) row(r, format_status_pattern(r.status), false);
        if (record.has_default_response) row(record.default_response, "default", true);
        // Undocumented status codes that were actually received. Their description is the reason
        // phrase, which is empty for codes reason_phrase does not list.
        if (!record.unexpected_responses.empty()) {
            out += "<div class=\"op-subsection\">Undocumented <span class=\"hint\">- not in spec</span></div>";
            write_columns(out);
            for (const auto& u : record.unexpected_responses) {
                const std::string status = std::to_string(u.status);
                out += "<div class=\"op-resp-row undocumented ";
                out += response_class(status);
                out += "\"><span class=\"code\">";
                out += status;
                out += "</span><span class=\"desc\" title=\"";
                escape_html_attribute(out, reason_phrase(u.status));
                out += "\">";
                escape_html_text(out, reason_phrase(u.status));
                out += "</span><span class=\"hits\">";
                append(out, u.hits);
                out += "</span><span class=\"avg\">";
                if (u.hits > 0) {
                    write_average(out, u.elapsed_nanos, u.hits);
                } else {
                    out += "-";
                }
                out += "</span></div>";
            }
        }
    }

    // Lists each example entry of each parameter target and marks it used when that entry passed
    // at least once. The value is looked up in the target's schema at the entry's location. When
    // there is no schema or the lookup fails, both the title and the shown text are empty.
    static void write_examples(std::string& out, const OperationRecord& record) {
        struct Example {
            std::string label;
            std::string source;
            const Value* value;
            bool used;
        };
        std::vector<Example> examples;
        for (const ParameterTarget& t : record.parameters) {
            if (!t.holder.state) continue;
            const auto& entries = t.holder.state->entries;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries.entry(i).kind.tag != zavova::EntryTag::Example) continue;
                Example e;
                const bool body = t.location == ParameterLocation::Body;
                e.label = body ? "Body: " + t.name : std::string(example_label_word(t.location));
                e.source = body ? body_example_source(entries.location(i)) : t.name;
                e.value = t.schema ? deririrore::referencing::pointer_lookup(*t.schema, entries.location(i)) : nullptr;
                e.used = entries.entry(i).passed > 0;
                examples.push_back(std::move(e));
            }
        }
        if (examples.empty()) return;
        // The stable sort by label groups examples while keeping recording order within a label. A
        // group head is written whenever the label differs from the previous one.
        std::stable_sort(examples.begin(), examples.end(),
                         [](const Example& a, const Example& b) { return a.label < b.label; });
        const auto used = static_cast<std::uint64_t>(
            std::count_if(examples.begin(), examples.end(), [](const Example& e) { return e.used; }));
        out += "<div class=\"op-section\"><span>Examples</span><span class=\"op-section-meta";
        // The meta gets ok when every example was used and bad when none was; partial use gets no
        // extra class.
        if (used == examples.size()) {
            out += " ok";
        } else if (used == 0) {
            out += " bad";
        }
        out += "\">";
        append(out, used);
        out += " / ";
        append(out, examples.size());
        out += " used</span></div>";
        const std::string* previous = nullptr;
        for (const Example& e : examples) {
            if (previous == nullptr || *previous != e.label) {
                out += "<div class=\"op-examples-group-head\">";
                if (e.label.starts_with("Body: ")) {
                    out += "Body: <b>";
                    escape_html_text(out, std::string_view(e.label).substr(6));
                } else {
                    out += "<b>";
                    escape_html_text(out, e.label);
                }
                out += "</b></div>";
            }
            previous = &e.label;
            out += e.used ? "<div class=\"op-example\">" : "<div class=\"op-example unused\">";
            out += "<span class=\"dot\"></span><span class=\"value\" title=\"";
            std::string compact;
            std::string pretty;
            if (e.value != nullptr) {
                deririrore::value::append_json(compact, *e.value);
                append_pretty_json(pretty, *e.value);
            }
            escape_html_attribute(out, compact);
            out += "\">";
            escape_html_text(out, pretty);
            out += "</span><span class=\"source\" title=\"";
            escape_html_attribute(out, e.source);
            out += "\">";
            // The shown source drops a trailing .example or .default (8 characters each) and marks
            // the last dotted part as the leaf. For example, user.address.example becomes "user."
            // followed by the leaf "address". The title keeps the full source.
            std::string_view shown = e.source;
            if (shown.ends_with(".example")) {
                shown.remove_suffix(8);
            } else if (shown.ends_with(".default")) {
                shown.remove_suffix(8);
            }
            const std::size_t dot = shown.rfind('.');
            if (dot != std::string_view::npos) {
                escape_html_text(out, shown.substr(0, dot));
                out += ".<span class=\"leaf\">";
                escape_html_text(out, shown.substr(dot + 1));
            } else {
                out += "<span class=\"leaf\">";
                escape_html_text(out, shown);
            }
            out += "</span></span></div>";
        }
    }

    const recorders::CoverageMap& map_;
    const UnmeasuredSet& unmeasured_;
    const std::vector<Diagnostic>& diagnostics_;
    DiagnosticIndex index_;
    // anchors_ maps anchor_key to element id. groups_ is filled by write_operations.
    // schema_counter_ numbers schema views across the page.
    std::unordered_map<std::string, std::string> anchors_;
    std::vector<Group> groups_;
    Counters counters_;
    SharedListings listings_;
    std::uint64_t schema_counter_ = 0;
};

// Brings a diagnostic's path into the form used to look up routes in the map. A path without a
// leading slash goes through derive_base_path when that yields a value. A non-empty base path is
// then prefixed unless it is already present at a segment boundary. With base /api, /api/users
// stays as it is and /apix becomes /api/apix.
std::string map_form_path(const recorders::CoverageMap& map, std::string_view path) {
    std::string result(path);
    if (!path.starts_with('/')) {
        if (auto derived = model::derive_base_path(path)) result = std::move(*derived);
    }
    if (map.base_path && !map.base_path->empty()) {
        const std::string& base = *map.base_path;
        const bool has = result.starts_with(base) && (result.size() == base.size() || result[base.size()] == '/');
        if (!has) result = base + result;
    }
    return result;
}

// Writes the collapsible list of all specification problems, grouped by kind, with error and
// warning counts in the summary. Nothing is written when there are no diagnostics. page supplies
// the operation anchors, so fill_anchors must have run.
void write_problems(std::string& out, const recorders::CoverageMap& map, const PageWriter& page,
                    const std::vector<Diagnostic>& diagnostics) {
    if (diagnostics.empty()) return;
    const DiagnosticGroups groups = group_diagnostics(diagnostics);
    out += groups.error_count == 0 ? "\n<details id=\"diagnostics\" class=\"dg-collected warnonly\">"
                                   : "\n<details id=\"diagnostics\" class=\"dg-collected\">";
    out +=
        "<summary><span class=\"chev\"><svg><use href=\"#icon-arrow\"/></svg></span><span>Specification "
        "problems</span><span class=\"spacer\"></span>";
    if (groups.error_count > 0) {
        out += "<span class=\"dg-count err\">";
        append(out, groups.error_count);
        out += groups.error_count == 1 ? " error" : " errors";
        out += "</span>";
    }
    if (groups.warning_count > 0) {
        out += "<span class=\"dg-count wrn\">";
        append(out, groups.warning_count);
        out += groups.warning_count == 1 ? " warning" : " warnings";
        out += "</span>";
    }
    out += "</summary><div class=\"dg-collected-body\">";
    std::size_t members = 0;
    for (const DiagnosticGroup& g : groups.groups) members += g.members.size();
    // Kind sections start open only when the listed members number 12 or fewer across all groups.
    const bool open = members < 13;
    for (const DiagnosticGroup& g : groups.groups) {
        out += "<details class=\"dg-kind ";
        out += severity_name(g.severity);
        out += open ? "\" open>" : "\">";
        out +=
            "<summary><span class=\"chev\"><svg><use href=\"#icon-arrow\"/></svg></span><span "
            "class=\"dg-kind-dot\"></span><span class=\"dg-kind-name\">";
        escape_html_text(out, g.text.title);
        out += "</span><span class=\"dg-kind-hint\">";
        escape_html_text(out, g.text.impact);
        out += "</span><span class=\"dg-kind-n\">";
        append(out, g.count);
        out += "</span></summary><div class=\"dg-kind-body\"><p class=\"dg-action\">";
        if (!g.text.fix_pieces.empty()) {
            write_pieces(out, g.text.fix_pieces);
        } else {
            write_inline_code(out, g.text.fix);
        }
        out += "</p>";
        for (const GroupMember& member : g.members) {
            out += "<div class=\"dg-loc\"><span class=\"detail\" title=\"";
            escape_html_attribute(out, member.subject);
            out += "\">";
            escape_html_text(out, member.subject);
            out += "</span><span class=\"ats\">";
            for (const Diagnostic* d : member.diagnostics) {
                // Each position becomes a link to its operation when a path and method can be
                // found; otherwise it is a plain span with the trail words.
                const PositionTrail trail = position_trail(d->at);
                auto words = [&] {
                    for (const std::string_view word : trail.parts) {
                        out += "<span class=\"q\">";
                        escape_html_text(out, word);
                        out += "</span>";
                    }
                };
                if (!trail.path) {
                    out += "<span class=\"at\">";
                    words();
                    out += "</span>";
                    continue;
                }
                const std::string path = map_form_path(map, *trail.path);
                HttpMethod method = trail.method;
                // With a path but no method, the link goes to the route's first method in the map,
                // if the route exists and has any.
                if (method == HttpMethod::None) {
                    if (const model::MethodMap* methods = map.routes.paths.find(path); methods && !methods->empty()) {
                        method = (*methods->begin()).method;
                    }
                }
                if (method == HttpMethod::None) {
                    out += "<span class=\"at\"><span class=\"p\">";
                    escape_html_text(out, path);
                    out += "</span>";
                    words();
                    out += "</span>";
                    continue;
                }
                out += "<a class=\"at\" href=\"#";
                // Falls back to the id computed from method and path when the page recorded no
                // anchor for them.
                if (const std::string* anchor = page.anchor_of(path, method)) {
                    escape_html_attribute(out, *anchor);
                } else {
                    escape_html_attribute(out, operation_anchor_id(method, path));
                }
                out += "\"><span class=\"m\">";
                out += http::method_name(method);
                out += " </span><span class=\"p\">";
                escape_html_text(out, path);
                out += "</span>";
                words();
                out += "</a>";
            }
            out += "</span></div>";
        }
        // hidden counts the members of this kind that were not listed.
        if (g.hidden > 0) {
            out += "<div class=\"dg-more\">+";
            append(out, g.hidden);
            out += " more of this kind</div>";
        }
        out += "</div></details>";
    }
    out += "</div></details>";
}

// Lists requests that matched no operation. The total is a saturating sum over all groups, not
// only the ten rows shown. The section also appears when only dropped requests exist, and then
// shows a zero total.
void write_unmatched(std::string& out, const recorders::CoverageMap& map) {
    const std::vector<UnmatchedGroup> groups = collect_unmatched_requests(map);
    if (groups.empty() && map.dropped_requests == 0) return;
    std::uint64_t total = 0;
    for (const auto& g : groups) total = saturating_add(total, g.count);
    out +=
        "\n<details class=\"unmatched-section\" open><summary class=\"unmatched-head\"><span "
        "class=\"unmatched-chev\"><svg><use href=\"#icon-arrow\"/></svg></span><span class=\"unmatched-title\">";
    append(out, total);
    out += total == 1 ? " unmatched request" : " unmatched requests";
    out +=
        "</span><span class=\"unmatched-hint\">Not counted in coverage above</span></summary><div "
        "class=\"unmatched-scroll\"><table class=\"unmatched-table\"><thead><tr><th scope=\"col\">Method</th><th "
        "scope=\"col\">Host</th><th scope=\"col\">Path</th><th scope=\"col\">Reason</th><th "
        "scope=\"col\">Count</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < groups.size() && i < 10; ++i) {
        const UnmatchedGroup& g = groups[i];
        out += "<tr><td><span class=\"method ";
        out += lower_method(g.method);
        out += "\">";
        out += http::method_name(g.method);
        out += "</span></td><td class=\"unmatched-host\">";
        escape_html_text(out, g.host);
        out += "</td><td class=\"unmatched-path\"><span title=\"";
        escape_html_attribute(out, g.path);
        out += "\">";
        write_path_html(out, g.path);
        out += "</span></td><td class=\"unmatched-reason\">";
        // A reason of 0 means no path matched; any other value is reported as the method not being
        // documented.
        out += g.reason == 0 ? "no matching path" : "method not documented";
        out += "</td><td class=\"unmatched-count\">";
        append(out, g.count);
        out += "</td></tr>";
    }
    out += "</tbody></table></div>";
    if (groups.size() > 10) {
        out += "<p class=\"unmatched-note\">... and ";
        append(out, groups.size() - 10);
        out += " more groups</p>";
    }
    // Requests beyond the group limit are counted but not grouped, and the note states that limit.
    if (map.unmatched.overflow() > 0) {
        out += "<p class=\"unmatched-note\">";
        append(out, map.unmatched.overflow());
        out += " further requests not tracked (";
        append(out, recorders::kMaxUnmatchedGroups);
        out += " distinct groups max).</p>";
    }
    if (map.dropped_requests > 0) {
        out += "<p class=\"unmatched-note\">";
        append(out, map.dropped_requests);
        out += " requests dropped before matching: unparsable URL or unknown method.</p>";
    }
    out += "</details>";
}

// Counts decimal digits, with 0 having one digit; for example, 12345 gives 5.
std::size_t digit_count(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Fixed texts of one summary card. unit and empty go to build_summary_card; title and description
// are written without escaping.
struct CardSpec {
    std::string_view title;
    std::string_view description;
    std::string_view unit;
    std::string_view empty;
};

// Writes one summary card. A threshold marks it t-miss only when an actual value exists and is
// below the minimum, so a threshold with no actual value shows as t-pass. --req and the min ring
// show the minimum. The big number depends on the state: a dash, 0, 100 or the one-decimal floored
// percent.
void write_card(std::string& out, const SummaryCard& card, const CardSpec& spec, const ThresholdResult* threshold) {
    out += "\n<div class=\"mc magnitude ";
    out += card.state_class;
    if (threshold) {
        const bool missed = threshold->actual && *threshold->actual < threshold->minimum;
        out += missed ? " t-miss" : " t-pass";
    }
    out += "\" style=\"--pct: ";
    append_shortest(out, card.percent);
    if (threshold) {
        out += "; --req: ";
        append_shortest(out, threshold->minimum);
    }
    out += "\"><div class=\"mc-head\"><span class=\"mc-title\">";
    out += spec.title;
    out += "</span><span class=\"mc-state\"></span></div><div class=\"mc-desc\">";
    out += spec.description;
    out += "</div><div class=\"mc-body\">";
    if (threshold) {
        out += "<div class=\"mc-ring\"><div class=\"mc-arc\"></div><span class=\"mc-min\">min ";
        append_shortest(out, threshold->minimum);
        out += "%</span></div>";
    } else {
        out += "<div class=\"mc-arc\"></div>";
    }
    out += "<div class=\"mc-num\"><span class=\"big\">";
    switch (card.state) {
        case SummaryCard::State::Neutral:
            out += "—";
            break;
        case SummaryCard::State::Uncovered:
            out += "0";
            break;
        case SummaryCard::State::Covered:
            out += "100";
            break;
        case SummaryCard::State::Partial: {
            char buffer[64];
            // shown_percent is already floored to one decimal, so %.1f prints it unchanged, e.g.
            // 66.6.
            const int n = std::snprintf(buffer, sizeof buffer, "%.1f", card.shown_percent);
            out.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            break;
        }
    }
    out += "<span class=\"unit\">%</span></span><span class=\"sub\">";
    if (!card.has_figures) {
        out += card.text;
    } else {
        append(out, card.covered);
        // long_figures switches to the shorter " / " joiner when the numbers are long.
        out += card.long_figures ? " / " : " of ";
        append(out, card.total);
        out += ' ';
        out += card.text;
    }
    out += "</span></div></div><div class=\"mc-accent\"><span class=\"fill\"></span></div></div>";
}

// Formats seconds since the epoch as UTC with strftime into a 64-byte buffer. If the result does
// not fit, strftime returns 0 and the string is empty. gmtime_r is the POSIX reentrant form.
std::string format_utc(std::int64_t unix_seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace

// Derives a card's state and text. A total of zero is Neutral with "not declared". Zero covered is
// Uncovered with the empty text, and percent keeps its default. Otherwise figures are shown: 2 of
// 3 gives percent 66.67 and shown_percent floor(666.67)/10 = 66.6, so Partial; 5 of 5 is Covered.
SummaryCard build_summary_card(std::uint64_t covered, std::uint64_t total, std::string_view unit,
                               std::string_view empty_text) {
    SummaryCard card;
    card.covered = covered;
    card.total = total;
    if (total == 0) {
        card.state = SummaryCard::State::Neutral;
        card.state_class = "state-neutral";
        card.text = "not declared";
        return card;
    }
    if (covered == 0) {
        card.state = SummaryCard::State::Uncovered;
        card.state_class = "state-uncovered";
        card.text = empty_text;
        return card;
    }
    card.has_figures = true;
    card.text = unit;
    card.percent = static_cast<double>(covered) * 100.0 / static_cast<double>(total);
    // long_figures is set when the two numbers have more than 8 digits between them. 12345 and
    // 6789 give (5-1) + (4-1) = 7 > 6, so " / " is used.
    card.long_figures = (digit_count(covered) - 1) + (digit_count(total) - 1) > 6;
    if (covered == total) {
        card.state = SummaryCard::State::Covered;
        card.state_class = "state-covered";
    } else {
        card.state = SummaryCard::State::Partial;
        card.state_class = "state-partial";
        card.shown_percent = std::floor(card.percent * 10) / 10;
    }
    return card;
}

// Picks a CSS class from the first character after trimming spaces and tabs. "2XX" and "201" give
// success. "default" in any letter case gives default, and so do empty text and anything not
// starting with 1 to 5.
std::string_view response_class(std::string_view status) {
    while (!status.empty() && (status.front() == ' ' || status.front() == '\t')) status.remove_prefix(1);
    while (!status.empty() && (status.back() == ' ' || status.back() == '\t')) status.remove_suffix(1);
    if (status.size() == 7) {
        std::string lowered(status);
        for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lowered == "default") return "default";
    }
    if (status.empty()) return "default";
    switch (status.front()) {
        case '1':
            return "info";
        case '2':
            return "success";
        case '3':
            return "redirect";
        case '4':
            return "client";
        case '5':
            return "server";
        default:
            return "default";
    }
}

// Reason phrase for common HTTP status codes. Unlisted codes give an empty string, which
// undocumented rows then show as an empty description.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

namespace {

// Splits on every slash and unescapes each segment as a JSON Pointer token. When no slash remains,
// the substr length is huge and clamps to the rest of the text. There is always at least one
// segment: empty text gives one empty segment, and a//b gives an empty middle one.
std::vector<std::string> split_location(std::string_view text) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        segments.push_back(deririrore::referencing::unescape_pointer_segment(text.substr(start, slash - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// The names on the way: the segment after each "properties" and after "schemas", joined by ".".
std::string property_path(const std::vector<std::string>& segments, std::size_t end) {
    std::string path;
    // The bound i + 1 < end keeps the name read from segments[i + 1] inside the range. The name
    // itself is skipped, so a property actually called properties is not taken as a marker.
    // [components, schemas, User, properties, address] with end 5 gives User.address.
    for (std::size_t i = 0; i + 1 < end; ++i) {
        if (segments[i] == "properties" || segments[i] == "schemas") {
            if (!path.empty()) path += '.';
            path += segments[i + 1];
            ++i;
        }
    }
    return path;
}

// True for non-empty text made only of ASCII digits; used to recognize array indices under
// examples.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Builds a readable source for a body example from its location pointer.
// properties/tags/examples/0 gives tags.examples[0], and
// components/schemas/User/properties/address/example gives User.address.example. A single-segment
// location or an empty last segment gives example; anything else gives its last segment.
// split_location never returns an empty vector, so back() is valid.
std::string body_example_source(std::string_view location) {
    if (location.starts_with('/')) location.remove_prefix(1);
    const std::vector<std::string> segments = split_location(location);
    const std::string& last = segments.back();
    const std::size_t n = segments.size();
    if (n >= 2 && all_digits(last) && segments[n - 2] == "examples") {
        const std::string path = property_path(segments, n - 2);
        return (path.empty() ? std::string("examples[") : path + ".examples[") + last + "]";
    }
    if (location.ends_with("/example") || location.ends_with("/default")) {
        const std::string path = property_path(segments, n - 1);
        return path.empty() ? last : path + "." + last;
    }
    if (location.find('/') == std::string_view::npos || last.empty() || last == "example" || last == "default") {
        return "example";
    }
    return last;
}

// The group name is the first tag that is non-empty after trimming white space, kept as written.
// Otherwise it is the first path segment that is non-empty, is not v1, v2, v3 or api in any case,
// and is not a {template}, lowercased. Otherwise it is "other": /api/v2/Users/{id} gives users,
// while / or /{id} gives other.
std::string operation_group_name(const std::vector<std::string>& tags, std::string_view path) {
    for (const std::string& tag : tags) {
        const std::string_view trimmed = trim_white(tag);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::size_t start = 0;
    // start can reach path.size() after a trailing slash, which yields one final empty segment
    // that is skipped.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        std::string lowered(segment);
        for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const bool version = lowered == "v1" || lowered == "v2" || lowered == "v3";
        const bool templated = segment.starts_with('{') && segment.ends_with('}');
        if (!segment.empty() && !version && lowered != "api" && !templated) return lowered;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return "other";
}

// Stamps the report with the current wall-clock time.
std::string write_html_report(const recorders::CoverageMap& map, const HtmlReportOptions& options) {
    return write_html_report_at(map, options, static_cast<std::int64_t>(std::time(nullptr)));
}

// Takes a fixed timestamp, so identical inputs give identical output.
std::string write_html_report_at(const recorders::CoverageMap& map, const HtmlReportOptions& options,
                                 std::int64_t unix_seconds) {
    const std::string iso = format_utc(unix_seconds, "%Y-%m-%dT%H:%M:%SZ");
    const std::string shown = format_utc(unix_seconds, "%Y-%m-%d %H:%M:%S");
    const UnmeasuredSet unmeasured = unmeasured_operations(map);
    const Statistics stats = compute_statistics(map, unmeasured);
    const std::vector<Diagnostic> diagnostics = collect_diagnostics(map);
    // A title given in the options is used; otherwise the default title.
    const std::string_view title = options.title ? std::string_view(*options.title) : kDefaultHtmlTitle;

    std::size_t operations = 0;
    for (const auto& entry : map.routes.paths) operations += entry.methods.size();
    std::string out;
    // Capacity guess only: a base size plus an allowance per operation.
    out.reserve(32768 + 4096 * operations);

    out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1.0\">\n<title>";
    escape_html_text(out, title);
    out += "</title>\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"";
    out += html_assets::kFavicon;
    out += "\">\n<link rel=\"preconnect\" href=\"";
    out += kFontHost;
    out += "\">\n<link rel=\"preconnect\" href=\"";
    out += kFontFileHost;
    out += "\" crossorigin>\n<link rel=\"stylesheet\" href=\"";
    out += kFontHost;
    out += "/css2?family=Poppins:ital,wght@0,300;0,400;0,500;0,600;0,700;1,400;1,700&amp;display=swap\">\n<style>";
    out += html_assets::kStyle;
    // All four state filters start on, matching the four chips that are written as pressed below.
    out += "</style>\n</head>\n<body data-show-covered data-show-partial data-show-uncovered data-show-unmeasurable>\n";
    out += html_assets::kSprite;

    // A threshold counts as missed only when it has an actual value below its minimum.
    std::size_t missed = 0;
    for (const ThresholdResult& t : options.thresholds) {
        if (t.actual && *t.actual < t.minimum) ++missed;
    }
    out +=
        "\n<header class=\"container\"><div class=\"header-title\"><h1><svg class=\"vl-header-mark\"><use "
        "href=\"#vl-mark\"/></svg>";
    escape_html_text(out, title);
    out += "</h1><div class=\"subtitle\">API Coverage Report</div></div><div class=\"time\" data-iso=\"";
    out += iso;
    out += "\"><span class=\"rel\"></span><span class=\"abs\">";
    out += shown;
    out += "</span>";
    if (!options.thresholds.empty()) {
        const std::size_t n = options.thresholds.size();
        out += missed > 0 ? "<span class=\"tv fail\"><svg class=\"tv-glyph\"><use href=\"#icon-x\"/></svg> "
                          : "<span class=\"tv pass\"><svg class=\"tv-glyph\"><use href=\"#icon-check\"/></svg> ";
        // Wording: 1 of 1 missed gives "1 threshold missed", and all 3 of 3 gives "3 thresholds
        // missed". 1 of 3 gives "1 of 3 thresholds missed". When none are missed it reads "n
        // thresholds met", singular for one.
        if (missed == 1 && n == 1) {
            out += "1 threshold missed";
        } else if (missed > 0 && missed == n) {
            append(out, missed);
            out += " thresholds missed";
        } else if (missed > 0) {
            append(out, missed);
            out += " of ";
            append(out, n);
            out += " thresholds missed";
        } else if (n == 1) {
            out += "1 threshold met";
        } else {
            append(out, n);
            out += " thresholds met";
        }
        out += "</span>";
    }
    out += "</div></header>\n<div class=\"container\">\n<div class=\"charts\">";
    // specs and figures are parallel arrays in dimension order. A threshold applies to card i when
    // its dimension's value equals i, and the first match wins.
    const CardSpec specs[5] = {
        {"Operations", "Operations called at least once", "called", "no operations called"},
        {"Parameters", "Tested with valid and invalid values", "covered", "no parameters covered"},
        {"Keywords", "Constraints tested both ways", "covered", "no keywords covered"},
        {"Examples", "Schema examples sent in tests", "used", "no examples used"},
        {"Responses", "Documented response codes hit", "received", "no responses recorded"},
    };
    const std::pair<std::uint64_t, std::uint64_t> figures[5] = {
        {stats.operations.seen, stats.operations.total}, {stats.parameters.full, stats.parameters.total},
        {stats.keywords.full, stats.keywords.total},     {stats.examples.seen, stats.examples.total},
        {stats.responses.seen, stats.responses.total},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const ThresholdResult* threshold = nullptr;
        for (const ThresholdResult& t : options.thresholds) {
            if (static_cast<std::size_t>(t.dimension) == i) {
                threshold = &t;
                break;
            }
        }
        write_card(out, build_summary_card(figures[i].first, figures[i].second, specs[i].unit, specs[i].empty),
                   specs[i], threshold);
    }
    out += "\n</div>";

    // Rows must be rendered here, because the chips need the counters and write_problems needs the
    // anchors, even though the rows are appended later.
    PageWriter page(map, unmeasured, diagnostics);
    page.fill_anchors();
    page.write_operations();
    const Counters& counters = page.counters();

    // The toolbar is assembled in its own string and then appended after the cards.
    std::string tools;
    tools.reserve(2048);
    tools +=
        "\n<div class=\"coverage-tools\"><div class=\"search-bar\"><svg><use href=\"#icon-search\"/></svg><label "
        "for=\"search-input\" class=\"sr-only\">Search</label><input type=\"text\" id=\"search-input\" "
        "class=\"search-input\" placeholder=\"Search operations...\"><button type=\"button\" class=\"clear-btn\" "
        "aria-label=\"Clear search\"><svg><use href=\"#icon-close\"/></svg></button></div><div "
        "class=\"filter-group\" role=\"group\" aria-label=\"Coverage filters\"><span "
        "class=\"filter-label\">Show</span>";
    auto chip = [&](std::string_view filter, std::string_view label, std::uint32_t count, bool on) {
        tools += on ? "<button type=\"button\" class=\"filter-chip on\" aria-pressed=\"true\" data-filter=\""
                    : "<button type=\"button\" class=\"filter-chip\" aria-pressed=\"false\" data-filter=\"";
        tools += filter;
        tools += "\"><span class=\"dot\"></span>";
        tools += label;
        tools += "<span class=\"ct\">";
        append(tools, count);
        tools += "</span></button>";
    };
    chip("covered", "Covered", counters.covered, true);
    chip("partial", "Partial", counters.partial, true);
    chip("uncovered", "Uncovered", counters.uncovered, true);
    chip("unmeasurable", "Not measured", counters.unmeasured, true);
    // The deprecated chip appears only when some operation is deprecated, and it starts off.
    if (counters.deprecated > 0) {
        tools += "<span class=\"filter-divider\"></span>";
        chip("deprecated", "Deprecated", counters.deprecated, false);
    }
    tools +=
        "</div><button type=\"button\" id=\"toggle-all\" class=\"toggle-all-btn\"><svg id=\"toggle-icon\"><use "
        "href=\"#icon-arrow\"/></svg><span id=\"toggle-text\">Expand all</span></button></div>\n<div "
        "id=\"empty-state\" class=\"empty-state\" hidden><b id=\"empty-state-title\">Nothing to show</b><span "
        "id=\"empty-state-msg\">Turn on at least one filter to see operations.</span></div>";
    out += tools;

    write_problems(out, map, page, diagnostics);
    page.write_groups(out);
    write_unmatched(out, map);

    out += "\n</div>\n<footer class=\"report-footer\"><a href=\"";
    out += kFeedbackUrl;
    out +=
        "\" target=\"_blank\" rel=\"noopener\">Help improve Vantorel: Share feedback</a><a "
        "class=\"report-footer-brand\" href=\"";
    out += kSiteUrl;
    out +=
        "\"><svg class=\"vl-footer-mark\"><use href=\"#vl-mark\"/></svg>Vantorel<span "
        "class=\"report-footer-version\">v";
    out += kVantorelVersion;
    out += "</span></a></footer>";
    // Written after every operation row, so it includes the listings from every schema view.
    page.listings().write_table(out);
    out += "\n<script>";
    out += html_assets::kScript;
    out += "</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace vantorel::reports
