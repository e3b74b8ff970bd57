/*
 * Builds the route index from a document's path keys. insert_route joins each key to the base path
 * and offers its parsed form to the route table. Keys with a query part, two parameters in one
 * segment, too many parameters or a refused insert go through register_unrouted_template into the
 * parsed fallback lists, yet every key still gets a method map in the path index. A conflict with
 * equivalent earlier templates leaves a Shadowing record. Once the templates are analysed,
 * finish_routes completes the table and mark_shadowed_operations reads the Shadowing records
 * against the method maps.
 */
#include "vantorel/model/routes.hpp"

#include <tuple>

namespace vantorel::model {

// A repeated route text answers the map already stored, so all its operations land in one map. A
// new entry is appended first, and its stored route text then keys the index; a deque's push_back
// leaves earlier elements in place, so references handed out before stay valid.
MethodMap& PathIndex::insert(std::string_view route) {
    if (auto it = index_.find(route); it != index_.end()) return entries_[it->second].methods;
    entries_.push_back(Entry{std::string(route), MethodMap{}});
    index_.emplace(entries_.back().route, entries_.size() - 1);
    return entries_.back().methods;
}

MethodMap* PathIndex::find(std::string_view route) noexcept {
    auto it = index_.find(route);
    return it == index_.end() ? nullptr : &entries_[it->second].methods;
}

const MethodMap* PathIndex::find(std::string_view route) const noexcept {
    auto it = index_.find(route);
    return it == index_.end() ? nullptr : &entries_[it->second].methods;
}

namespace {

// Some "/"-separated segment holds a "{" after an earlier "{".
bool has_doubled_brace_segment(std::string_view text) {
    // open_seen resets at each "/" and "}" is never looked at: "/a/{x}{y}" and "/a/{x}-{y}" answer
    // true, "/{x}/{y}" answers false.
    bool open_seen = false;
    for (char c : text) {
        if (c == '/') {
            open_seen = false;
        } else if (c == '{') {
            if (open_seen) return true;
            open_seen = true;
        }
    }
    return false;
}

}  // namespace

namespace {

// The parameter names of a template in order, those of mixed segments included.
std::vector<std::string_view> parameter_names(const std::vector<PathSegment>& segments) {
    std::vector<std::string_view> names;
    for (const PathSegment& segment : segments) {
        if (const auto* p = std::get_if<path_segments::Parameter>(&segment)) {
            names.push_back(p->name);
        } else if (const auto* c = std::get_if<path_segments::Composite>(&segment)) {
            // A Composite segment adds each of its Parameter parts in part order; literal segments
            // and parts add nothing.
            for (const SegmentPart& part : c->parts) {
                if (const auto* p2 = std::get_if<segment_parts::Parameter>(&part)) names.push_back(p2->name);
            }
        }
    }
    return names;
}

}  // namespace

// Answers an empty map when either text fails to parse. Pairing stops at the shorter list and
// equal names are left out: "/u/{id}/p/{pid}" against owner "/u/{user}/p/{pid}" gives only id to
// user.
TextMap<std::string> shadowing_renames(std::string_view route, std::string_view owner) {
    TextMap<std::string> renames;
    // Equivalent templates hold their parameters in the same places, so they pair in order.
    const auto mine = parse_path_template(route);
    const auto theirs = parse_path_template(owner);
    if (!mine || !theirs) return renames;
    const auto a = parameter_names(*mine);
    const auto b = parameter_names(*theirs);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) renames.insert_or_assign(std::string(a[i]), std::string(b[i]));
    }
    return renames;
}

namespace {

// A template held behind equivalent ones: the shadowing pass and the import need to know them.
void note_shadowing(RouteIndex& index, std::string_view route, const RouteInsertResult& inserted) {
    // Any other status leaves no record.
    if (inserted.status != RouteInsertStatus::Conflict) return;
    Shadowing shadowing{std::string(inserted.owner), shadowing_renames(route, inserted.owner), {}};
    for (std::string_view earlier : inserted.earlier) shadowing.earlier.emplace_back(earlier);
    index.shadowing_templates.insert_or_assign(std::string(route), std::move(shadowing));
}

}  // namespace

void register_unrouted_template(RouteIndex& index, std::string_view route) {
    // The path part ends at the first "?" and the rest is read as query constraints; a path part
    // that does not parse leaves only the whole text in unroutable_templates.
    const std::size_t q = route.find('?');
    if (q != std::string_view::npos) {
        // A "/" before the query part is kept, as in any template the table holds.
        const std::string_view path = route.substr(0, q);
        auto segments = parse_path_template(path);
        if (!segments) {
            index.unroutable_templates.emplace(route);
            return;
        }
        // Only the path part is tested: "/a/?x=1" sets the flag, "/?x=1" does not.
        if (path.size() > 1 && path.back() == '/') index.has_trailing_slash_templates = true;
        QueryTemplate& added = index.query_templates.emplace_back(
            QueryTemplate{std::move(*segments), parse_query_constraints(route.substr(q + 1)), std::string(route)});
        RouteEntry entry;
        entry.text = added.template_text;
        entry.conditions = added.constraints;
        // This insert's result is not read, so a query template that conflicts records no
        // shadowing, unlike the segment case below.
        index.routes.insert(added.segments, std::move(entry), false);
        return;
    }
    auto segments = parse_path_template(route);
    if (!segments) {
        index.unroutable_templates.emplace(route);
        return;
    }
    if (route.size() > 1 && route.back() == '/') index.has_trailing_slash_templates = true;
    const SegmentTemplate& added =
        index.segment_templates.emplace_back(SegmentTemplate{std::move(*segments), {}, std::string(route)});
    RouteEntry entry;
    entry.text = added.template_text;
    // Parameters side by side are refused here; their analysed expansions join in finish_routes.
    note_shadowing(index, route, index.routes.insert(added.segments, std::move(entry), false));
}

MethodMap& insert_route(RouteIndex& index, const std::optional<std::string>& base_path, std::string_view path_key,
                        std::vector<ProblemEntry>& problems) {
    // Base path "/v1" and key "/pets/{id}" give "/v1/pets/{id}"; without a base path the route is
    // the key as written.
    std::string route = base_path ? *base_path + std::string(path_key) : std::string(path_key);

    // A request path always begins with "/": a key without one can never match, whatever base path
    // is put in front of it.
    if (!path_key.starts_with('/')) {
        index.unroutable_templates.emplace(route);
        return index.paths.insert(route);
    }

    if (auto stripped = strip_path_fragment(route)) {
        index.fragment_paths[std::move(*stripped)].push_back(route);
    }

    // These texts skip the direct insert, yet still get a method map so that their operations are
    // read.
    if (route.find('?') != std::string::npos || has_doubled_brace_segment(route)) {
        register_unrouted_template(index, route);
        return index.paths.insert(route);
    }

    if (route.size() > 1 && route.back() == '/') index.has_trailing_slash_templates = true;

    auto segments = parse_path_template(route);
    if (!segments) {
        index.unroutable_templates.emplace(route);
        return index.paths.insert(route);
    }
    RouteEntry entry;
    entry.text = route;
    const RouteInsertResult inserted = index.routes.insert(*segments, std::move(entry), true);
    switch (inserted.status) {
        case RouteInsertStatus::Inserted:
            break;
        case RouteInsertStatus::Conflict:
            note_shadowing(index, route, inserted);
            break;
        // The problem names the key as written, without the base path; the template then joins
        // segment_templates just as a refused one does.
        case RouteInsertStatus::TooManyParameters:
            problems.push_back(ProblemEntry{
                std::string(path_key), std::nullopt,
                SpecProblem{problems::TooManyRouteParameters{inserted.parameters, kMaxRouteParameters}}, 0});
            register_unrouted_template(index, route);
            break;
        case RouteInsertStatus::Refused:
            register_unrouted_template(index, route);
            break;
    }
    return index.paths.insert(route);
}

void finish_routes(RouteIndex& index) {
    // Every other segment template was offered to the table when registered; these must wait until
    // the analysis has set the fixed_parameters copied below.
    for (const SegmentTemplate& t : index.segment_templates) {
        // Only the analysis writes entries of a template with parameters side by side.
        if (t.template_text.find("}{") == std::string::npos) continue;
        RouteEntry entry;
        entry.text = t.template_text;
        entry.fixed_parameters = t.fixed_parameters;
        index.routes.insert(t.segments, std::move(entry), false);
    }
    // Each table route gets the OR of the method bits of its path index entry; a route text with
    // no entry gets 0.
    index.routes.set_methods([&](std::string_view route) {
        MethodBits bits = 0;
        if (const MethodMap* methods = index.paths.find(route)) {
            for (const auto& entry : *methods) bits |= method_bit(entry.method);
        }
        return bits;
    });
}

// Notes are gathered with read-only lookups first and shadowed_by is written in a second pass;
// each note's views point into shadowing_templates, which neither pass changes.
void mark_shadowed_operations(RouteIndex& index) {
    std::vector<std::tuple<std::string_view, HttpMethod, std::string_view>> notes;
    for (const auto& [route, shadowing] : index.shadowing_templates) {
        const MethodMap* mine = index.paths.find(route);
        if (mine == nullptr || mine->empty()) continue;
        for (const auto& entry : *mine) {
            // The first equivalent template with the method takes its requests.
            for (const std::string& earlier : shadowing.earlier) {
                // earlier lists the owner first, and the break keeps one note per method: with
                // earlier [A, B], A documenting GET and B POST, a route with GET and POST gets GET
                // shadowed by A and POST by B.
                const MethodMap* theirs = index.paths.find(earlier);
                if (theirs == nullptr || theirs->get(entry.method) == nullptr) continue;
                notes.emplace_back(route, entry.method, earlier);
                break;
            }
        }
    }
    for (const auto& [route, method, owner] : notes) {
        MethodMap* mine = index.paths.find(route);
        if (mine == nullptr) continue;
        if (OperationRecord* op = mine->get(method)) op->shadowed_by = std::string(owner);
    }
}

}  // namespace vantorel::model
