/*
 * Parses media type text such as "text/html; charset=utf-8" into a MediaType, formats one back,
 * and answers the content-kind tests the header declares. parse_media_type moves a small Reader
 * cursor over the text: type and subtype are read as tokens and lower-cased, then each
 * ";name=value" parameter is read as a token or a quoted string with its escapes removed. Each
 * failure returns a MediaTypeError from error_at that holds the byte offset where reading stopped.
 * format_media_type quotes and escapes only the values that are not tokens.
 */
#include "http/media_type.hpp"

#include "deririrore/value/utf8.hpp"

namespace http {

namespace {

using deririrore::make_unexpected;

// Token characters are ASCII letters, digits and the fifteen symbols below; any other byte,
// including every byte from 0x80 up, ends a token.
bool is_tchar(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
        case '^': case '_': case '`': case '|': case '~': return true;
        default: return false;
    }
}

// Characters a quoted string may hold unescaped: HTAB, SP, VCHAR but '"' and '\', obs-text.
bool is_qdtext(unsigned char c) noexcept { return c == '\t' || c == ' ' || (c >= 0x21 && c != '"' && c != '\\' && c != 0x7F); }
// Characters a quoted-pair may escape: HTAB, SP, VCHAR, obs-text.
bool is_quotable(unsigned char c) noexcept { return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7F); }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

bool is_token(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_tchar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) noexcept {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// token() reads the longest run of token characters from pos_ and may return an empty view without
// moving. peek() reads text_[pos_] unchecked, so callers test at_end() before it.
class Reader {
public:
    Reader(std::string_view text, std::size_t offset) : text_(text), pos_(offset) {}

    std::string_view token() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_tchar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    void skip_ows() {
        while (pos_ < text_.size() && is_ows(text_[pos_])) ++pos_;
    }
    bool at_end() const noexcept { return pos_ == text_.size(); }
    char peek() const noexcept { return text_[pos_]; }
    void advance() noexcept { ++pos_; }
    std::size_t pos() const noexcept { return pos_; }
    std::string_view text() const noexcept { return text_; }

private:
    std::string_view text_;
    std::size_t pos_;
};

MediaTypeError error_at(std::string_view what, std::size_t offset) {
    return MediaTypeError{"invalid media type: " + std::string(what) + " at byte " + std::to_string(offset), offset};
}

}  // namespace

// The last "+" decides: "vnd.api+json" and "a+b+json" both give "json", and "html" gives an empty
// view. The view points into subtype, so it is valid only while this MediaType lives unchanged.
std::string_view MediaType::suffix() const noexcept {
    const auto plus = subtype.rfind('+');
    return plus == std::string::npos ? std::string_view() : std::string_view(subtype).substr(plus + 1);
}

// Duplicates are kept in written order and a linear scan returns the first match, so
// "charset=a;Charset=b" gives "a". The pointer is into parameters and goes stale when that vector
// changes.
const std::string* MediaType::parameter(std::string_view name) const noexcept {
    for (const auto& p : parameters)
        if (deririrore::value::ascii_iequals(p.name, name)) return &p.value;
    return nullptr;
}

deririrore::Result<MediaType, MediaTypeError> parse_media_type(std::string_view text) {
    // Trailing OWS is cut first so the parameter loop can stop at the end. Only the tail is cut,
    // so every offset the Reader reports still indexes the original text.
    std::size_t end = text.size();
    while (end > 0 && is_ows(text[end - 1])) --end;
    Reader r(text.substr(0, end), 0);
    r.skip_ows();
    MediaType out;
    const auto type = r.token();
    if (type.empty()) return make_unexpected(error_at("expected a type token", r.pos()));
    // A type with no "/" after it fails here: "text" fails at byte 4.
    if (r.at_end() || r.peek() != '/') return make_unexpected(error_at("expected \"/\" after the type", r.pos()));
    r.advance();
    const auto subtype = r.token();
    if (subtype.empty()) return make_unexpected(error_at("expected a subtype token", r.pos()));
    out.type = lowered(type);
    out.subtype = lowered(subtype);
    for (;;) {
        r.skip_ows();
        if (r.at_end()) break;
        if (r.peek() != ';') return make_unexpected(error_at("expected \";\" before a parameter", r.pos()));
        r.advance();
        r.skip_ows();
        // Empty parameters are skipped: "text/plain;;charset=utf-8" yields one parameter and a
        // trailing ";" yields none.
        if (r.at_end() || r.peek() == ';') continue;
        const auto name = r.token();
        if (name.empty()) return make_unexpected(error_at("expected a parameter name", r.pos()));
        if (r.at_end() || r.peek() != '=')
            return make_unexpected(error_at("expected \"=\" after the parameter name", r.pos()));
        r.advance();
        MediaTypeParameter parameter{lowered(name), {}};
        if (!r.at_end() && r.peek() == '"') {
            const std::size_t open = r.pos();
            r.advance();
            for (;;) {
                // An unterminated string is reported at the opening quote's offset, not at the end
                // of the text.
                if (r.at_end()) return make_unexpected(error_at("unterminated quoted string", open));
                const auto c = static_cast<unsigned char>(r.peek());
                if (c == '"') {
                    r.advance();
                    break;
                }
                // After a backslash the next byte must be quotable and is then appended by the
                // shared lines below, so the backslash itself is dropped: a quoted "a\"b" yields
                // a"b.
                if (c == '\\') {
                    r.advance();
                    if (r.at_end() || !is_quotable(static_cast<unsigned char>(r.peek())))
                        return make_unexpected(error_at("invalid escape in a quoted string", r.pos()));
                } else if (!is_qdtext(c)) {
                    return make_unexpected(error_at("invalid character in a quoted string", r.pos()));
                }
                parameter.value += r.peek();
                r.advance();
            }
        } else {
            // An unquoted value must be a non-empty token: "charset=" fails at the end of the
            // text, and in "a=b c" the token stops at the space, so the loop then fails expecting
            // ";".
            const auto value = r.token();
            if (value.empty()) return make_unexpected(error_at("expected a parameter value", r.pos()));
            parameter.value = std::string(value);
        }
        out.parameters.push_back(std::move(parameter));
    }
    return out;
}

std::string format_media_type(const MediaType& media_type) {
    std::string out = media_type.essence();
    for (const auto& p : media_type.parameters) {
        out += ';';
        out += p.name;
        out += '=';
        if (is_token(p.value)) {
            out += p.value;
            continue;
        }
        out += '"';
        for (char c : p.value) {
            // Only the double quote and the backslash get a backslash before them; every other
            // byte is copied as is.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string_view trim_ows(std::string_view text) noexcept {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
    return text;
}

std::pair<std::string_view, std::string_view> split_media_type(const MediaType& media_type) noexcept {
    return {media_type.type, media_type.subtype};
}

// Compares exactly, so callers pass lower-case parts. "application/problem+json" matches through
// the suffix test, the size test lets "+json" itself match, and "text/x-json" does not match.
bool is_json_media_type(std::string_view type, std::string_view subtype) noexcept {
    if (type == "application") {
        return subtype == "json" || subtype == "jwt" || subtype == "x-json" || subtype == "jose+jwe" ||
               (subtype.size() >= 5 && ends_with(subtype, "+json"));
    }
    return type == "text" && subtype == "json";
}

// The type is not looked at, but the text must parse: "image/svg+xml; charset=utf-8" is XML and an
// unparseable text is not.
bool is_xml_media_type(std::string_view text) {
    const auto parsed = parse_media_type(text);
    if (!parsed) return false;
    const std::string_view subtype = parsed->subtype;
    return subtype == "xml" || (subtype.size() > 3 && ends_with(subtype, "+xml"));
}

// Works on the raw bytes without parsing: "Text/plain" fails the case-sensitive prefix test,
// "text/html" passes and "text/vnd.foo+xml" does not.
bool is_text_media_type(std::string_view text) noexcept {
    constexpr std::string_view kPrefix = "text/";
    if (text.substr(0, kPrefix.size()) != kPrefix) return false;
    const auto rest = text.substr(kPrefix.size());
    if (rest == "json" || rest == "yaml" || rest == "xml") return false;
    return !ends_with(rest, "+xml") && !ends_with(rest, "+json") && !ends_with(rest, "+yaml");
}

bool media_range_matches(const MediaType& range, const MediaType& media_type) noexcept {
    return (range.type == "*" || range.type == media_type.type) &&
           (range.subtype == "*" || range.subtype == media_type.subtype);
}

}  // namespace http
