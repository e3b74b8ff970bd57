/*
 * Parses route templates into path segments and query constraints, then matches request paths and
 * raw query strings against them, collecting named captures. A template is split on '/' into
 * literal, single-parameter or composite segments, and each request piece is matched against the
 * segment at the same index. Escapes are compared by decoded byte, except that %25, and %2F in a
 * path, stay distinct from the bytes they encode. Matchers append to a shared `SegmentCaptures`,
 * and the path matchers cut it back to its starting size when they fail.
 */
#include "vantorel/model/path_templates.hpp"

#include <algorithm>
#include <cstddef>

#include "deririrore/value/percent.hpp"

namespace vantorel::model {

namespace {

// One segment holding "{", or nothing when a "{" is not closed within it.
std::optional<PathSegment> parse_braced_segment(std::string_view seg) {
    // Literal bytes collect in `pending` and are flushed as one Literal when a brace or the end is
    // reached, so no two Literals are ever adjacent.
    std::vector<SegmentPart> parts;
    std::string pending;
    std::size_t i = 0;
    while (i < seg.size()) {
        if (seg[i] != '{') {
            pending.push_back(seg[i]);
            ++i;
            continue;
        }
        if (!pending.empty()) {
            parts.emplace_back(segment_parts::Literal{std::move(pending)});
            pending.clear();
        }
        const std::size_t close = seg.find('}', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view name = seg.substr(i + 1, close - i - 1);
        // A parameter right after another parameter, with no literal between, replaces it with an
        // AdjacentParameters marker. Any further adjacent parameter is absorbed into that marker.
        if (!parts.empty() && std::holds_alternative<segment_parts::Parameter>(parts.back())) {
            parts.back() = segment_parts::AdjacentParameters{};
        } else if (parts.empty() || !std::holds_alternative<segment_parts::AdjacentParameters>(parts.back())) {
            parts.emplace_back(segment_parts::Parameter{std::string(name)});
        }
        i = close + 1;
    }
    if (!pending.empty()) parts.emplace_back(segment_parts::Literal{std::move(pending)});
    // A segment that is exactly "{name}" becomes a plain Parameter, and "{}" gives one with an
    // empty name. Anything else with braces becomes a Composite, e.g. "{id}.json" gives [Parameter
    // id, Literal ".json"].
    if (parts.size() == 1) {
        if (auto* p = std::get_if<segment_parts::Parameter>(&parts.front())) {
            return path_segments::Parameter{std::move(p->name)};
        }
    }
    return path_segments::Composite{std::move(parts)};
}

}  // namespace

// A leading '/' yields an empty first literal, so "/a/{id}" gives ["", "a", Parameter id]. One
// unclosed brace in any segment rejects the whole template.
std::optional<std::vector<PathSegment>> parse_path_template(std::string_view text) {
    std::vector<PathSegment> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view seg =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.find('{') == std::string_view::npos) {
            out.emplace_back(path_segments::Literal{std::string(seg)});
        } else {
            auto parsed = parse_braced_segment(seg);
            if (!parsed) return std::nullopt;
            out.push_back(std::move(*parsed));
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Drops a '#' and everything up to the next '/', joining both sides with a single slash. For
// example, "/a/#x/b" and "/a#x/b" both give "/a/b", and "/a#x" gives "/a". Text without '#' gives
// nothing.
std::optional<std::string> strip_path_fragment(std::string_view text) {
    const std::size_t d = text.find('#');
    if (d == std::string_view::npos) return std::nullopt;
    const std::size_t slash = text.find('/', d);
    if (slash == std::string_view::npos) return std::string(text.substr(0, d));
    std::string_view before = text.substr(0, d);
    if (!before.empty() && before.back() == '/') before.remove_suffix(1);
    std::string out(before);
    out.push_back('/');
    out.append(text.substr(slash + 1));
    return out;
}

// "id" gives Present, "v=1" gives Fixed, and "id={x}" gives Capture of query name "id" into
// parameter "x". A value must be at least "{}" to count as a capture.
QueryConstraint query_constraint_of(std::string_view piece) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return query_constraints::Present{std::string(piece)};
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '{' && piece.back() == '}') {
        return query_constraints::Capture{std::string(name), std::string(value.substr(1, value.size() - 2))};
    }
    return query_constraints::Fixed{std::string(name), std::string(value)};
}

// Each piece between '&' becomes one constraint, empty pieces included.
std::vector<QueryConstraint> parse_query_constraints(std::string_view query) {
    std::vector<QueryConstraint> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        out.push_back(query_constraint_of(
            query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start)));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

namespace {

// One byte of canonical text at `i` and the raw length it takes: a decoded escape, or the byte as
// written; the escapes of '%' and (in a path) '/' come as 0x100 + byte, equal to no written byte.
// `plus_is_space` reads query text.
struct CanonicalUnit {
    int value;
    std::size_t length;
};

CanonicalUnit canonical_unit(std::string_view text, std::size_t i, bool plus_is_space) noexcept {
    const char c = text[i];
    // The escape is only decoded when two more bytes follow. "%41" reads as 65, the same as a
    // written 'A'. A lone or malformed '%' is taken as a plain byte.
    if (c == '%' && i + 2 < text.size()) {
        const int hi = deririrore::value::hex_digit_value(text[i + 1]);
        const int lo = deririrore::value::hex_digit_value(text[i + 2]);
        if (hi >= 0 && lo >= 0) {
            const int byte = hi * 16 + lo;
            // In a query '/' means nothing more than itself.
            const bool kept = byte == '%' || (byte == '/' && !plus_is_space);
            return {kept ? 0x100 + byte : byte, 3};
        }
    }
    if (plus_is_space && c == '+') return {' ', 1};
    return {static_cast<unsigned char>(c), 1};
}

}  // namespace

// Kept escapes are written back in upper case, so "a%41%2fb" gives "aA%2Fb". `raw_at` gets one raw
// offset per output byte plus a final entry for `text.size()`; for that example it holds
// 0,1,4,4,4,7,8.
void canonical_path_text(std::string_view text, std::string& out, std::vector<std::uint32_t>* raw_at) {
    out.clear();
    if (raw_at != nullptr) raw_at->clear();
    for (std::size_t i = 0; i < text.size();) {
        const CanonicalUnit unit = canonical_unit(text, i, false);
        if (unit.value >= 0x100) {
            out += unit.value == 0x100 + '/' ? "%2F" : "%25";
        } else {
            out.push_back(static_cast<char>(unit.value));
        }
        // The bytes of a kept escape all map to its start, so a value never begins inside one.
        if (raw_at != nullptr) raw_at->resize(out.size(), static_cast<std::uint32_t>(i));
        i += unit.length;
    }
    if (raw_at != nullptr) raw_at->push_back(static_cast<std::uint32_t>(text.size()));
}

std::string canonical_path_text(std::string_view text) {
    std::string out;
    canonical_path_text(text, out, nullptr);
    return out;
}

// Returns how many raw bytes of `text` cover `prefix`, compared unit by unit. For example, text
// "%41bc" with prefix "Ab" gives 4. It returns nothing when `text` runs out first or a unit
// differs.
std::optional<std::size_t> canonical_prefix_length(std::string_view text, std::string_view prefix) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (j < prefix.size()) {
        if (i >= text.size()) return std::nullopt;
        const CanonicalUnit a = canonical_unit(text, i, false);
        const CanonicalUnit b = canonical_unit(prefix, j, false);
        if (a.value != b.value) return std::nullopt;
        i += a.length;
        j += b.length;
    }
    return i;
}

// Equal only if both sides are used up together, so a prefix never counts as a match.
bool same_canonical_text(std::string_view a, std::string_view b, bool plus_is_space) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const CanonicalUnit x = canonical_unit(a, i, plus_is_space);
        const CanonicalUnit y = canonical_unit(b, j, plus_is_space);
        if (x.value != y.value) return false;
        i += x.length;
        j += y.length;
    }
    return i == a.size() && j == b.size();
}

// Backtracking matcher for a composite segment. Each parameter that is not last captures the piece
// up to an occurrence of the literal after it, starting from its leftmost possible end. Captures
// are pushed and popped in stack order with the frames.
bool match_mixed_segment(const std::vector<SegmentPart>& parts, std::string_view piece, SegmentCaptures& captures) {
    const std::size_t base = captures.size();
    const std::size_t n = piece.size();
    const std::size_t count = parts.size();

    // A parameter followed by a literal is a choice point; everything else is deterministic.
    struct Frame {
        std::size_t part;
        std::size_t pos;
        std::size_t search;
        bool captured;
    };
    std::vector<Frame> frames;
    // What follows a capture depends only on where the capture ends, and a frame at `pos` tries every
    // end after `pos`: once the frame of part k fails from `pos`, it fails from any later start too.
    // Keeping the smallest failed start per part makes the search linear in the segment per part.
    std::vector<std::size_t> fails_from(count + 1, std::string_view::npos);

    enum class Step { Matched, Failed, Pushed };
    // Consumes literals from part k. It then decides the result at the end of the parts, captures
    // the rest of the piece for a final parameter (which must be non-empty), or pushes a choice
    // frame. An AdjacentParameters part always fails here.
    auto advance = [&](std::size_t k, std::size_t pos) -> Step {
        while (k < count) {
            const auto* lit = std::get_if<segment_parts::Literal>(&parts[k]);
            if (!lit) break;
            if (piece.substr(pos).substr(0, lit->text.size()) != lit->text) return Step::Failed;
            pos += lit->text.size();
            ++k;
        }
        if (k == count) return pos == n ? Step::Matched : Step::Failed;
        const auto* param = std::get_if<segment_parts::Parameter>(&parts[k]);
        if (!param) return Step::Failed;
        if (k + 1 == count) {
            if (pos >= n) return Step::Failed;
            captures.emplace_back(param->name, piece.substr(pos));
            return Step::Matched;
        }
        if (!std::holds_alternative<segment_parts::Literal>(parts[k + 1])) return Step::Failed;
        if (fails_from[k] != std::string_view::npos && pos >= fails_from[k]) return Step::Failed;
        // The search starts at `pos + 1`, so a captured value is never empty.
        frames.push_back({k, pos, pos + 1, false});
        return Step::Pushed;
    };

    Step step = advance(0, 0);
    while (step != Step::Matched) {
        if (frames.empty()) {
            captures.resize(base);
            return false;
        }
        Frame& f = frames.back();
        // Undo this frame's previous capture before trying the next end for it.
        if (f.captured) {
            captures.pop_back();
            f.captured = false;
        }
        const std::string& literal = std::get<segment_parts::Literal>(parts[f.part + 1]).text;
        // A failed find exhausts the frame; popping it sends the loop back to the frame below,
        // which tries its own next end. For example, [a, ".json"] against "x.json.json" first
        // tries a="x", which leaves bytes over, then a="x.json".
        const std::size_t q = f.search <= n ? piece.find(literal, f.search) : std::string_view::npos;
        if (q == std::string_view::npos) {
            fails_from[f.part] = std::min(fails_from[f.part], f.pos);
            frames.pop_back();
            step = Step::Failed;
            continue;
        }
        f.search = q + 1;
        f.captured = true;
        captures.emplace_back(std::get<segment_parts::Parameter>(parts[f.part]).name, piece.substr(f.pos, q - f.pos));
        step = advance(f.part + 2, q + literal.size());
    }
    return true;
}

bool match_pattern_segments(const std::vector<PathSegment>& segments, std::string_view path,
                            SegmentCaptures& captures) {
    // An empty segment list never matches, not even an empty path.
    if (segments.empty()) return false;
    const std::size_t base = captures.size();
    std::size_t start = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        bool ok = i < segments.size();
        if (ok) {
            const PathSegment& seg = segments[i];
            if (const auto* lit = std::get_if<path_segments::Literal>(&seg)) {
                // Literal segments are compared byte for byte; no escape canonicalisation is
                // applied here.
                ok = piece == lit->text;
            } else if (const auto* param = std::get_if<path_segments::Parameter>(&seg)) {
                ok = !piece.empty();
                if (ok) captures.emplace_back(param->name, piece);
            } else {
                ok = match_mixed_segment(std::get<path_segments::Composite>(seg).parts, piece, captures);
            }
        }
        if (!ok) {
            captures.resize(base);
            return false;
        }
        ++i;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Fewer pieces than segments fails, just as extra pieces fail through the `i <
    // segments.size()` check.
    if (i != segments.size()) {
        captures.resize(base);
        return false;
    }
    return true;
}

// The first pair whose key matches canonically, with '+' read as a space, wins. The value is
// returned raw and undecoded, and may be empty. Pairs without '=' are skipped.
std::optional<std::string_view> find_raw_query_value(std::string_view raw_query, std::string_view name) {
    while (true) {
        const std::size_t amp = raw_query.find('&');
        const std::string_view pair = raw_query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && same_canonical_text(pair.substr(0, eq), name, true))
            return pair.substr(eq + 1);
        if (amp == std::string_view::npos) return std::nullopt;
        raw_query.remove_prefix(amp + 1);
    }
}

namespace {

bool query_has_key(std::string_view raw_query, std::string_view name) {
    while (true) {
        const std::size_t amp = raw_query.find('&');
        const std::string_view pair = raw_query.substr(0, amp);
        // A pair without '=' is compared as a whole key, so "flag" in "a=1&flag" is found.
        if (same_canonical_text(pair.substr(0, pair.find('=')), name, true)) return true;
        if (amp == std::string_view::npos) return false;
        raw_query.remove_prefix(amp + 1);
    }
}

struct ConditionCheck {
    std::optional<std::string_view> raw_query;
    SegmentCaptures& captures;

    // Without a query string, every kind of condition fails.
    bool operator()(const query_constraints::Capture& c) const {
        if (!raw_query) return false;
        const auto value = find_raw_query_value(*raw_query, c.query_name);
        if (!value) return false;
        captures.emplace_back(c.parameter, *value);
        return true;
    }
    bool operator()(const query_constraints::Fixed& c) const {
        if (!raw_query) return false;
        const auto value = find_raw_query_value(*raw_query, c.query_name);
        return value && same_canonical_text(*value, c.value, true);
    }
    bool operator()(const query_constraints::Present& c) const {
        return raw_query && query_has_key(*raw_query, c.name);
    }
};

}  // namespace

// All conditions must hold, checked in order. An empty list always matches, and the first failing
// condition ends the check.
bool match_query_conditions(const std::vector<QueryConstraint>& conditions, std::optional<std::string_view> raw_query,
                            SegmentCaptures& captures) {
    const ConditionCheck check{raw_query, captures};
    for (const auto& condition : conditions) {
        if (!std::visit(check, condition)) return false;
    }
    return true;
}

}  // namespace vantorel::model
