/*
 * Converts an XML request body into a JSON-style Value. xml_body_to_json picks the character
 * encoding from a byte-order mark, the Content-Type charset or the XML declaration, and decodes
 * the body to UTF-8. It then returns null for a body without elements, refuses tags whose
 * attribute or namespace counts exceed the limits, and swaps white-space character references for
 * private-use markers before a libxml2 text reader parses the text. Converter pulls nodes from
 * that reader, recursing once per element: attributes and child elements become object members,
 * repeated children become arrays, and text is typed by typed_scalar using the XmlHints looked up
 * under each element's location string. Converter expands entities itself, with one set of
 * counters shared by every expansion in the body, and turns markers back into their white space
 * when it reads text.
 */
#include "xml/decoder.hpp"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "deririrore/value/numeric.hpp"
#include "deririrore/value/utf8.hpp"

namespace xml {

namespace {

using deririrore::make_unexpected;
using deririrore::value::append_utf8;
using deririrore::value::is_valid_utf8;
using deririrore::Result;

// Bit flags combined into a hint's `types` mask. Each is a distinct power of two, so a mask such
// as kString | kArray (48) can be tested for each kind separately with `&`.
constexpr std::uint8_t kNull = 1, kBoolean = 2, kInteger = 4, kNumber = 8, kString = 16, kArray = 32, kObject = 64;
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Only the four characters XML itself treats as white space; NBSP and the other Unicode spaces are
// not included here.
bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using deririrore::value::ascii_iequals;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The result views the same storage as `s`; text made only of XML white space becomes empty.
std::string_view trim_xml_space(std::string_view s) noexcept {
    while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// Unicode White_Space, over UTF-8 text that is known to be valid.
bool is_all_unicode_white_space(std::string_view s) noexcept {
    // The text is valid UTF-8 and `i` advances by whole sequences, so `c` is always a lead byte;
    // an empty string counts as all white space.
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c < 0xE0) {
            // Masking each continuation byte with 0x3F also clears any sign extension from `char`.
            // For example, NBSP is C2 A0: (0x02 << 6) | 0x20 = 0xA0.
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
        } else if (c < 0xF0) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            n = 3;
        } else {
            return false;  // nothing beyond the BMP is white space
        }
        // 0x09 to 0x0D includes VT and FF, so they count here even though no character reference
        // may name them.
        const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                           cp == 0x205F || cp == 0x3000;
        if (!space) return false;
        i += n;
    }
    return true;
}

// An integer of any size, exactly (numbers keep their text).
std::optional<Value> read_integer(std::string_view t) {
    // Returns nothing when integer_number_text rejects the text. Otherwise the number keeps its
    // text, so no precision is lost.
    auto text = deririrore::value::integer_number_text(t);
    if (!text) return std::nullopt;
    return Value::number(std::move(*text));
}

// Whether a place whose mask is `types` accepts `v` as it stands. insert_child_value wraps a first
// child value in an array when this is false and the place allows arrays. With kArray | kInteger,
// for example, the number 1.5 is refused because its text is no integer.
bool type_allows(const Value& v, std::uint8_t types) {
    switch (v.kind()) {
        case deririrore::value::ValueKind::Null:
            return types & kNull;
        case deririrore::value::ValueKind::Boolean:
            return types & kBoolean;
        case deririrore::value::ValueKind::Number:
            return (types & kNumber) ||
                   ((types & kInteger) && deririrore::value::integer_number_text(v.number_text()).has_value());
        case deririrore::value::ValueKind::String:
            return types & kString;
        case deririrore::value::ValueKind::Object:
            return types & kObject;
        case deririrore::value::ValueKind::Array:
            // Arrays are accepted for every mask, so a value that is already an array is never
            // wrapped again.
            return true;
    }
    return false;
}

// Drops everything up to the first colon: "soap:Body" gives "Body" and ":x" gives "x".
std::string_view local_part(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A null libxml2 string becomes an empty view. The view points into libxml2's memory, so it stays
// usable only while that node does.
std::string_view view(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

using Members = std::map<std::string, Value, std::less<>>;

// The map is ordered by key, so members come out in byte order of their names rather than document
// order, and each name appears only once.
Value object_from(Members members) {
    Value::Object out;
    out.reserve(members.size());
    for (auto& [key, value] : members) out.push_back(deririrore::value::Member{key, std::move(value)});
    return Value::object(std::move(out));
}

XmlBodyError error(XmlBodyErrorKind kind, std::string detail = {}) { return XmlBodyError{kind, std::move(detail)}; }

// The encoding label of an XML declaration at the very start, when it has an `encoding`
// pseudo-attribute before any malformed one.
std::optional<std::string_view> declared_encoding(std::string_view text) {
    // The declaration counts only at byte 0 and only as "<?xml" followed by XML white space, so
    // "<?xml-stylesheet" is not taken for it.
    if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !is_xml_space(text[5])) return std::nullopt;
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    // Holds the pseudo-attributes between "<?xml" and the first "?>". For `<?xml version="1.0"
    // encoding='ISO-8859-1'?>` the loop skips version and returns ISO-8859-1.
    const std::string_view decl = text.substr(5, end - 5);
    std::size_t i = 0;
    while (true) {
        while (i < decl.size() && is_xml_space(decl[i])) ++i;
        const std::size_t name_start = i;
        while (i < decl.size() && !is_xml_space(decl[i]) && decl[i] != '=') ++i;
        const std::string_view name = decl.substr(name_start, i - name_start);
        // An empty name also means the end of the declaration was reached, so a declaration
        // without `encoding` returns nothing here.
        if (name.empty()) return std::nullopt;
        while (i < decl.size() && is_xml_space(decl[i])) ++i;
        if (i >= decl.size() || decl[i] != '=') return std::nullopt;
        ++i;
        while (i < decl.size() && is_xml_space(decl[i])) ++i;
        if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
        const char quote = decl[i++];
        const std::size_t close = decl.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        // The label is returned without the quotes or trimming, and it views into `text`.
        if (name == "encoding") return decl.substr(i, close - i);
        i = close + 1;
    }
}

// Only white space, comments and processing instructions (the declaration among them).
bool is_element_free(std::string_view text) {
    // Empty text or text of only white space is element-free. An unterminated comment or
    // processing instruction makes the text count as having content.
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && is_xml_space(text[i])) ++i;
        if (i == text.size()) return true;
        std::string_view close;
        // Any other '<' (an element, DOCTYPE or CDATA section) or any other character means the
        // text has content.
        if (text.compare(i, 4, "<!--") == 0)
            close = "-->";
        else if (text.compare(i, 2, "<?") == 0)
            close = "?>";
        else
            return false;
        const std::size_t end = text.find(close, i + 2);
        if (end == std::string_view::npos) return false;
        i = end + close.size();
    }
}

// White space that a character reference may name in XML 1.0 (not VT nor FF, which are no XML
// characters). The parser resolves references before it reports text, but white space written as
// a reference is content, not layout: such references are handed to the parser as private-use
// stand-ins and put back when the text is read.
constexpr char32_t kReferableWhiteSpace[] = {0x09,   0x0A,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                                             0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
// 23 markers: a marker block holds the references as base + index into the table above, so base +
// 22 is the last one used.
constexpr std::size_t kMarkCount = std::size(kReferableWhiteSpace);


// Decodes the valid UTF-8 sequence at `i`, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The length comes from the lead byte alone, which relies on the input being valid UTF-8. For
    // example, E2 80 A8 gives ((0x2 << 6 | 0x00) << 6) | 0x28 = 0x2028.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

// Entities that name entities: deeper chains are refused, as the parser refuses loops.
constexpr std::size_t kMaxEntityDepth = 32;

// Checked before the document's own entities, so these five always expand to their usual
// characters. The returned strings are literals.
const char* predefined_entity(std::string_view name) noexcept {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "apos") return "'";
    if (name == "quot") return "\"";
    return nullptr;
}

// The character a reference's digits ("65", "x41") name, when it is one XML allows.
std::optional<char32_t> character_reference(std::string_view digits) noexcept {
    const bool hex = !digits.empty() && digits[0] == 'x';
    if (hex) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    char32_t cp = 0;
    for (char c : digits) {
        int d = is_digit(c) ? c - '0' : -1;
        // `c | 0x20` lowercases an ASCII letter, so 'A' and 'a' both give 10. Only a lowercase 'x'
        // marks hexadecimal.
        if (hex && d < 0 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) d = (c | 0x20) - 'a' + 10;
        if (d < 0) return std::nullopt;
        // The clamp at 0x110000 keeps an endless digit string from wrapping char32_t. Any clamped
        // value is then refused as too large: "x110000000" gives nothing.
        cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
    }
    // The XML 1.0 Char production: "9" (tab) and "x41" ('A') pass, while "0", "xB" (VT) and
    // "xFFFE" fail.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return std::nullopt;
    return cp;
}

// The white-space character a reference at `text[i]` ("&#...;") names, with its length.
std::optional<std::pair<std::size_t, std::size_t>> white_space_reference(std::string_view text, std::size_t i) {
    // Returns the table index and the byte length. For "&#x20;" that is index 3 (space) and length
    // 6; "&#65;" names no white space and gives nothing.
    if (text.compare(i, 2, "&#") != 0) return std::nullopt;
    std::size_t k = i + 2;
    if (k < text.size() && text[k] == 'x') ++k;
    while (k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k]))) ++k;
    if (k >= text.size() || text[k] != ';') return std::nullopt;
    const auto cp = character_reference(text.substr(i + 2, k - i - 2));
    if (!cp) return std::nullopt;
    for (std::size_t m = 0; m < kMarkCount; ++m)
        if (kReferableWhiteSpace[m] == *cp) return std::make_pair(m, k + 1 - i);
    return std::nullopt;
}

// A block of private-use code points that the text does not use, or 0.
char32_t free_mark_base(std::string_view text) {
    // Markers come from one of 16 blocks of 256 code points starting at U+F0000. A block any text
    // character already uses is skipped, so unmark can never mistake a real character for a
    // marker.
    bool used[16] = {};
    for (std::size_t i = 0; i < text.size();) {
        // Decodes the text whole, so it must already be valid UTF-8.
        const char32_t cp = next_code_point(text, i);
        if (cp >= 0xF0000 && cp < 0xF0000 + 16 * 0x100) used[(cp - 0xF0000) / 0x100] = true;
    }
    for (int b = 0; b < 16; ++b)
        if (!used[b]) return 0xF0000 + static_cast<char32_t>(b) * 0x100;
    // Zero means all 16 blocks are in use; the caller then leaves references unmarked.
    return 0;
}

// Where the markup at `text[i]` ('<') that is no tag ends: a comment, a CDATA section, a processing
// instruction or the document type declaration (its internal subset with quoted literals and
// comments); none for a start or end tag.
std::optional<std::size_t> end_of_markup(std::string_view text, std::size_t i) {
    // A start or end tag returns nothing, which tells callers to scan it as a tag.
    if (i + 1 >= text.size() || (text[i + 1] != '!' && text[i + 1] != '?')) return std::nullopt;
    const auto after = [&](std::string_view close) {
        const std::size_t end = text.find(close, i);
        // Unterminated markup runs to the end of the text, so callers never loop on it.
        return end == std::string_view::npos ? text.size() : end + close.size();
    };
    if (text.compare(i, 4, "<!--") == 0) return after("-->");
    if (text.compare(i, 9, "<![CDATA[") == 0) return after("]]>");
    if (text.compare(i, 2, "<?") == 0) return after("?>");
    // Anything else after "<!" (normally DOCTYPE) is scanned below for its closing '>'.
    if (text.compare(i, 2, "<!") != 0) return std::nullopt;
    std::size_t k = i + 2;
    char quote = 0;
    int depth = 0;
    while (k < text.size()) {
        const char d = text[k];
        // A quoted literal may hold '>', '[' or ']' without ending the declaration or changing the
        // bracket depth.
        if (quote != 0) {
            if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
            quote = d;
        } else if (text.compare(k, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", k + 4);
            // Stops on the second '-' of "-->", so the shared ++k below steps over the '>' that
            // closes the comment.
            k = end == std::string_view::npos ? text.size() : end + 2;
        } else if (d == '[') {
            ++depth;
        } else if (d == ']') {
            --depth;
        } else if (d == '>' && depth <= 0) {
            ++k;
            break;
        }
        ++k;
    }
    return std::min(k, text.size());
}

// Whether no tag carries more than kMaxXmlAttributes attributes and namespace declarations, and no
// more than kMaxXmlNamespaces declarations are in scope at once: the parser checks each attribute
// against the others of its tag and looks each prefix up through the declarations in scope, so
// beyond these bounds its work grows with their square. Scopes deeper than the nesting limit are
// not followed: the reading stops there.
bool within_attribute_bounds(std::string_view text) {
    // Either bound takes more '=' than it allows: most bodies are answered by counting them.
    std::size_t signs = 0;
    // Counts '=' only up to one past the smaller bound, however large the text.
    for (std::size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1))
        if (++signs > std::min(kMaxXmlAttributes, kMaxXmlNamespaces)) break;
    // Fewer signs than either bound cannot exceed it, since each attribute or declaration needs
    // one '='.
    if (signs <= std::min(kMaxXmlAttributes, kMaxXmlNamespaces)) return true;
    // The bytes the tag scanner below stops on: quotes, '>' and '='.
    static constexpr auto kStops = [] {
        std::array<bool, 256> stops{};
        for (unsigned char c : {'"', '\'', '>', '='}) stops[c] = true;
        return stops;
    }();
    std::vector<std::uint32_t> scopes;  // the declarations of each open element
    std::size_t in_scope = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '!' || next == '?') {
            // Comments, CDATA, processing instructions and DOCTYPE are skipped whole, so a '<' or
            // '=' inside them is not counted.
            i = end_of_markup(text, i).value_or(i + 1);
            continue;
        }
        // `start` is the first byte after '<'; the name walk-back below never crosses it.
        const std::size_t start = ++i;
        std::size_t attributes = 0, namespaces = 0;
        bool empty = false;
        while (i < text.size()) {
            while (i < text.size() && !kStops[static_cast<unsigned char>(text[i])]) ++i;
            if (i == text.size()) break;
            const char c = text[i];
            if (c == '>') {
                // A '/' just before '>' marks a self-closing tag, whose declarations are in scope
                // for that tag only.
                empty = text[i - 1] == '/';
                break;
            }
            // Each '=' outside quotes counts as an attribute.
            if (c == '=') {
                ++attributes;
                std::size_t k = i;
                while (k > start && is_xml_space(text[k - 1])) --k;
                const std::size_t name_end = k;
                while (k > start && !is_xml_space(text[k - 1]) && text[k - 1] != '"' && text[k - 1] != '\'') --k;
                // Both a default declaration (xmlns) and a prefixed one (xmlns:p) begin with
                // "xmlns".
                if (text.substr(k, name_end - k).substr(0, 5) == "xmlns") ++namespaces;
                ++i;
            } else {
                // Skips a quoted value to its closing quote, so '=' or '>' inside it is ignored.
                const std::size_t close = text.find(c, i + 1);
                i = close == std::string_view::npos ? text.size() : close + 1;
            }
        }
        if (attributes > kMaxXmlAttributes) return false;
        // An end tag drops the declarations that its start tag pushed.
        if (next == '/') {
            if (!scopes.empty()) {
                in_scope -= scopes.back();
                scopes.pop_back();
            }
        } else if (!empty && scopes.size() <= kMaxXmlDepth) {
            scopes.push_back(static_cast<std::uint32_t>(namespaces));
            in_scope += namespaces;
        }
        // In-scope declarations plus a self-closing tag's own declarations. For example, 3 in
        // scope and 2 on `<a xmlns:x=".." xmlns:y=".."/>` count as 5.
        if (in_scope + (empty ? namespaces : 0) > kMaxXmlNamespaces) return false;
    }
    return true;
}

// `text` with each white-space character reference in content and attribute values replaced by
// its stand-in from `base`; comments, CDATA sections, processing instructions and the document
// type declaration are copied as they are.
std::string mark_white_space_references(std::string_view text, char32_t base) {
    std::string out;
    out.reserve(text.size());
    // Replaces a white-space reference at `i` with its marker. With base U+F0000, "&#x20;" becomes
    // U+F0003.
    const auto try_mark = [&](std::size_t& i) {
        if (auto ref = white_space_reference(text, i)) {
            append_utf8(out, base + static_cast<char32_t>(ref->first));
            i += ref->second;
            return true;
        }
        return false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '&') {
            // Any other '&' is copied and the rest of its reference follows as plain text, so the
            // parser still resolves it.
            if (!try_mark(i)) out.push_back(text[i++]);
        } else if (c != '<') {
            out.push_back(text[i++]);
        } else if (auto end = end_of_markup(text, i)) {
            out.append(text.substr(i, *end - i));
            i = *end;
        } else {
            // A tag: references inside its quoted attribute values are content too.
            out.push_back(text[i++]);
            char quote = 0;
            while (i < text.size()) {
                const char d = text[i];
                // Only references inside quoted values are marked; the tag's name and the '='
                // signs are copied as they are.
                if (quote != 0 && d == '&' && try_mark(i)) continue;
                out.push_back(d);
                ++i;
                if (quote != 0) {
                    if (d == quote) quote = 0;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '>') {
                    break;
                }
            }
        }
    }
    return out;
}

// Puts back the white space that stand-ins from `base` replaced; whether there was any.
bool unmark(std::string& text, char32_t base) {
    // Base 0 means marking was skipped, so no code point is treated as a marker.
    if (base == 0) return false;
    std::string out;
    bool found = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(text, i);
        if (cp >= base && cp < base + kMarkCount) {
            // The copy is started only at the first marker, so text without markers is neither
            // copied nor changed.
            if (!found) out.assign(text, 0, start);
            found = true;
            // The index is the marker's offset from the base, so U+F0003 turns back into a space.
            append_utf8(out, kReferableWhiteSpace[cp - base]);
        } else if (found) {
            out.append(text, start, i - start);
        }
    }
    if (found) text = std::move(out);
    return found;
}

void init_libxml() {
    // call_once makes xmlInitParser run once even when several threads decode bodies at the same
    // time.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Discards libxml2's structured errors so nothing is printed; failures are seen through
// xmlTextReaderRead's return value.
void ignore_error(void*, xmlErrorPtr) {}

// Turns the nodes of one reader into a Value. `hints_` must outlive the converter, `reader_` stays
// owned by the caller, and the two counters cap entity work for the whole body, so each body needs
// a fresh converter.
class Converter {
public:
    Converter(const XmlHints& hints, xmlTextReaderPtr reader, char32_t mark_base)
        : hints_(hints), reader_(reader), mark_base_(mark_base) {}

    // `text` is the text the reader parses, used to tell a body without elements from a malformed
    // one.
    Result<Value, XmlBodyError> document(std::string_view text) {
        std::optional<Value> root;
        while (true) {
            const int rc = xmlTextReaderRead(reader_);
            if (rc < 0) {
                // A parse error before any root element, in text that holds no element, still
                // gives null.
                if (!root && is_element_free(text)) return Value::null();
                return make_unexpected(error(XmlBodyErrorKind::Syntax, "malformed XML"));
            }
            if (rc == 0) break;
            switch (xmlTextReaderNodeType(reader_)) {
                case XML_READER_TYPE_ELEMENT: {
                    if (root)
                        return make_unexpected(error(XmlBodyErrorKind::UnexpectedContent, "a second root element"));
                    // The root is read with the empty location. A self-closing tag has no end
                    // node, so it goes to empty_element rather than element.
                    auto value = xmlTextReaderIsEmptyElement(reader_) ? empty_element(std::string(), std::string())
                                                                      : element(std::string(), std::string(), 1);
                    if (!value) return value;
                    root = std::move(value).value();
                    break;
                }
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                    // Only XML white space may sit outside the root; any other character, NBSP
                    // included, is refused.
                    for (char c : view(xmlTextReaderConstValue(reader_)))
                        if (!is_xml_space(c))
                            return make_unexpected(error(XmlBodyErrorKind::UnexpectedContent, "text outside the root"));
                    break;
                case XML_READER_TYPE_DOCUMENT_TYPE:
                    // A DOCTYPE is accepted only before the root element.
                    if (root) return make_unexpected(error(XmlBodyErrorKind::UnexpectedContent, "a late DOCTYPE"));
                    break;
                case XML_READER_TYPE_COMMENT:
                case XML_READER_TYPE_PROCESSING_INSTRUCTION:
                case XML_READER_TYPE_XML_DECLARATION:
                    break;
                case XML_READER_TYPE_ENTITY_REFERENCE:
                    // An entity reference outside the root is refused, naming the entity.
                    return make_unexpected(
                        error(XmlBodyErrorKind::Reference, std::string(view(xmlTextReaderConstName(reader_)))));
                default:
                    return make_unexpected(error(XmlBodyErrorKind::UnexpectedContent));
            }
        }
        // A body that parsed without any root element becomes null.
        if (!root) return Value::null();
        return std::move(*root);
    }

private:
    // Hints are looked up by location string, such as a property path or "[]" for items.
    const XmlHint& hint(std::string_view location) const { return hint_at(hints_, location); }
    bool has_hint(std::string_view location) const { return hints_.find(location) != hints_.end(); }

    // Whether a child element whose place has the hint `h` is one item of an unwrapped array, read
    // by the items' hints.
    static bool is_unwrapped_item(const XmlHint& h) {
        // The place must allow arrays, be neither wrapped nor an attribute, and have hints of its
        // own for the items.
        return (h.types & kArray) && !h.wrapped && !h.attribute && h.items_hinted;
    }

    // The reader stands on a start tag that has content. `location` holds the hints that read it;
    // `empty_at` those that type it when it has no content at all (an unwrapped array's own).
    Result<Value, XmlBodyError> element(const std::string& location, const std::string& empty_at, std::size_t depth) {
        // Depth counts from 1 at the root. The check comes before anything is read, so nesting
        // past kMaxXmlDepth fails at the first element too deep.
        if (depth > kMaxXmlDepth) return make_unexpected(error(XmlBodyErrorKind::TooDeep));
        const XmlHint& own = hint(location);
        // In a wrapped array each child is one item, whatever its name.
        const bool wrapped = own.wrapped;
        Members attributes;
        bool nil = false;
        if (auto collected = collect_attributes(location, attributes); !collected)
            return make_unexpected(collected.error());
        else
            nil = *collected;

        Members children;
        std::string text, pending;
        bool pending_has_reference = false;
        // A run of text between children is kept only if it holds a non-white-space character or
        // came partly from a reference or entity. So the layout in "<a>\n  <b/>\n</a>" is dropped,
        // while "<a>&#x20;</a>" keeps a space.
        const auto flush = [&] {
            if (pending_has_reference || !is_all_unicode_white_space(pending)) text += pending;
            pending.clear();
            pending_has_reference = false;
        };
        while (true) {
            const int rc = xmlTextReaderRead(reader_);
            if (rc < 0) return make_unexpected(error(XmlBodyErrorKind::Syntax, "malformed XML"));
            if (rc == 0) return make_unexpected(error(XmlBodyErrorKind::UnexpectedEnd));
            switch (xmlTextReaderNodeType(reader_)) {
                case XML_READER_TYPE_ELEMENT: {
                    // Text before a child is judged on its own, and the kept runs are joined into
                    // `text`.
                    flush();
                    const std::string_view local = local_part(view(xmlTextReaderConstName(reader_)));
                    auto named = own.element_names.find(local);
                    // element_names maps an XML local name to the property it fills; an unmapped
                    // name is used as it stands.
                    const std::string property = named != own.element_names.end() ? named->second : std::string(local);
                    const std::string at =
                        wrapped ? child_location(location, "[]") : child_location(location, property);
                    const XmlHint* at_hint = wrapped ? nullptr : &hint(at);
                    // An unwrapped array's item is read by the hints under its "[]" location. Its
                    // own place `at` still types it when it has no content.
                    const bool item = at_hint != nullptr && own.unwrapped_items && is_unwrapped_item(*at_hint);
                    const std::string item_at = item ? child_location(at, "[]") : std::string();
                    const std::string& read_at = item ? item_at : at;
                    auto value = xmlTextReaderIsEmptyElement(reader_) ? empty_element(read_at, at)
                                                                      : element(read_at, at, depth + 1);
                    if (!value) return value;
                    if (wrapped)
                        push_wrapped_item(children, std::move(value).value());
                    else
                        insert_child_value(children, property, std::move(value).value(), at_hint->types);
                    break;
                }
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
                    std::string piece(view(xmlTextReaderConstValue(reader_)));
                    // Markers are turned back into white space here, and the run is flagged so
                    // that flush keeps it even if it is all white space.
                    if (unmark(piece, mark_base_)) pending_has_reference = true;
                    pending += piece;
                    break;
                }
                case XML_READER_TYPE_CDATA:
                    // A CDATA section is always kept, even when it holds only white space.
                    flush();
                    text += view(xmlTextReaderConstValue(reader_));
                    break;
                case XML_READER_TYPE_ENTITY_REFERENCE:
                    // The entity's text joins the pending run, and the run is then always kept.
                    if (auto failed = expand_entity(xmlTextReaderCurrentNode(reader_), pending, false))
                        return make_unexpected(std::move(*failed));
                    pending_has_reference = true;
                    break;
                case XML_READER_TYPE_END_ELEMENT:
                    flush();
                    // The end tag closes this element. Its text has been flushed, and the parser
                    // has already checked that the names match.
                    return finish(location, empty_at, wrapped, nil, std::move(attributes), std::move(children), text);
                default:
                    break;  // comments, processing instructions
            }
        }
    }

    Result<Value, XmlBodyError> finish(const std::string& location, std::string_view empty_at, bool wrapped, bool nil,
                                       Members attributes, Members children, const std::string& text) {
        // A wrapped array gives only its items, or an empty array. Its attributes and text are
        // dropped.
        if (wrapped) {
            auto items = children.find("__items__");
            if (items == children.end()) return Value::array();
            return std::move(items->second);
        }
        // A child element overwrites an attribute that maps to the same property.
        for (auto& [key, value] : children) attributes[key] = std::move(value);
        if (!attributes.empty()) {
            // Text beside attributes or children is typed by inference, not by this element's
            // hint.
            if (!text.empty()) attributes["#text"] = typed_scalar(text, 0);
            return object_from(std::move(attributes));
        }
        // For example, a place hinted kInteger and the text " 42 " give the number 42, because
        // typed_scalar trims it first.
        if (!text.empty()) return typed_scalar(text, hint(location).types);
        return empty_element_value(nil, empty_at);
    }

    // The reader stands on a self-closing tag, so no child nodes are read.
    Result<Value, XmlBodyError> empty_element(const std::string& location, std::string_view empty_at) {
        Members attributes;
        auto nil = collect_attributes(location, attributes);
        if (!nil) return make_unexpected(nil.error());
        if (!attributes.empty()) return object_from(std::move(attributes));
        return empty_element_value(*nil, empty_at);
    }

    Value empty_element_value(bool nil, std::string_view location) const {
        // xsi:nil, or a place without a hint, gives null. Otherwise string wins over object, which
        // wins over array: kString | kArray gives "".
        if (nil || !has_hint(location)) return Value::null();
        const std::uint8_t types = hint(location).types;
        if (types & kString) return Value::string("");
        if (types & kObject) return Value::object();
        if (types & kArray) return Value::array();
        return Value::null();
    }

    // `types`: those of the child's place.
    static void insert_child_value(Members& children, const std::string& property, Value value, std::uint8_t types) {
        // A repeated name collects its values: the second occurrence turns the first into a
        // two-item array, and later ones are appended.
        if (auto it = children.find(property); it != children.end()) {
            if (it->second.is_array()) {
                it->second.push_back(std::move(value));
            } else {
                Value pair = Value::array();
                pair.push_back(std::move(it->second));
                pair.push_back(std::move(value));
                it->second = std::move(pair);
            }
            return;
        }
        // A first value is wrapped in a one-item array when its place allows arrays but not its
        // kind. With kArray alone, the string "x" becomes ["x"].
        if ((types & kArray) && !type_allows(value, types)) {
            Value single = Value::array();
            single.push_back(std::move(value));
            children.emplace(property, std::move(single));
        } else {
            children.emplace(property, std::move(value));
        }
    }

    static void push_wrapped_item(Members& children, Value value) {
        // Items collect under a reserved key, and finish returns only this entry for a wrapped
        // array.
        Value& items = children["__items__"];
        // A newly inserted entry that reads as null is made an empty array before the first item
        // is added.
        if (items.is_null()) items = Value::array();
        items.push_back(std::move(value));
    }

    // Appends the replacement text of the general entity that `reference` names, its own references
    // expanded in turn. Only an entity of the internal subset whose replacement text is text is
    // read; all the expansions of one body share kMaxEntityBytes and kMaxEntityExpansions. In an
    // attribute value, the white space the replacement text holds becomes spaces.
    std::optional<XmlBodyError> expand_entity(xmlNodePtr reference, std::string& out, bool in_attribute) {
        // A reference without its node fails as an unresolvable reference.
        if (reference == nullptr) return error(XmlBodyErrorKind::Reference);
        return expand_named(reference->doc, view(reference->name), out, in_attribute, 0);
    }

    std::optional<XmlBodyError> expand_named(xmlDocPtr doc, std::string_view name, std::string& out, bool in_attribute,
                                             std::size_t depth) {
        // Predefined names expand without a lookup, without counting and at any depth.
        if (const char* predefined = predefined_entity(name)) {
            out += predefined;
            return std::nullopt;
        }
        // Copied so that libxml2 gets a NUL-terminated name.
        const std::string owned(name);
        xmlEntityPtr entity =
            doc != nullptr ? xmlGetDocEntity(doc, reinterpret_cast<const xmlChar*>(owned.c_str())) : nullptr;
        // External, parameter and unparsed entities, names the document does not declare, and
        // chains deeper than kMaxEntityDepth are all refused, naming the entity.
        if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY || entity->content == nullptr ||
            depth >= kMaxEntityDepth)
            return error(XmlBodyErrorKind::Reference, owned);
        // Each named expansion counts once, across the whole body.
        if (++expansions_ > kMaxEntityExpansions) return error(XmlBodyErrorKind::Bounded, "entity expansions");
        const std::string_view replacement = view(entity->content);
        std::size_t i = 0;
        while (i < replacement.size()) {
            // Literal text runs up to the next reference or '<'.
            const std::size_t mark = replacement.find_first_of("&<", i);
            const std::size_t stop = mark == std::string_view::npos ? replacement.size() : mark;
            // Literal bytes and each character reference add to one byte total for the body. For
            // example, a = "x&b;y" with b = "z" appends "xzy", counts 3 bytes and 2 expansions.
            if ((expanded_ += stop - i) > kMaxEntityBytes) return error(XmlBodyErrorKind::Bounded, "entity expansion");
            const std::size_t start = out.size();
            out.append(replacement.substr(i, stop - i));
            // Normalization applies only to literal text, so a tab written as "&#9;" in the entity
            // stays a tab.
            if (in_attribute)
                for (std::size_t k = start; k < out.size(); ++k)
                    if (out[k] == '\t' || out[k] == '\n' || out[k] == '\r') out[k] = ' ';
            if (mark == std::string_view::npos) break;
            const std::size_t semicolon = replacement.find(';', mark);
            // Markup in an entity is not read.
            if (replacement[mark] == '<' || semicolon == std::string_view::npos)
                return error(XmlBodyErrorKind::Reference, owned);
            const std::string_view inner = replacement.substr(mark + 1, semicolon - mark - 1);
            // "#…" is a character reference; any other name is a nested entity, expanded one level
            // deeper.
            if (!inner.empty() && inner[0] == '#') {
                const auto cp = character_reference(inner.substr(1));
                if (!cp) return error(XmlBodyErrorKind::Reference, owned);
                append_utf8(out, *cp);
                ++expanded_;
            } else if (auto failed = expand_named(doc, inner, out, in_attribute, depth + 1)) {
                return failed;
            }
            // Reading resumes after the ';', so "a&lt;b" expands to "a<b".
            i = semicolon + 1;
        }
        return std::nullopt;
    }

    // The nil flag; the reader is left on the element.
    Result<bool, XmlBodyError> collect_attributes(const std::string& location, Members& out) {
        // The element's attributes are walked in the tree the reader keeps: moving the reader to the
        // i-th attribute walks the i before it.
        const xmlNodePtr node = xmlTextReaderCurrentNode(reader_);
        // The reader must stand on an element, because the attribute list is read from its node.
        if (node == nullptr || node->type != XML_ELEMENT_NODE)
            return make_unexpected(error(XmlBodyErrorKind::AttributeSyntax));
        const XmlHint& own = hint(location);
        bool nil = false;
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            // Namespace declarations are the element's nsDef, not attributes.
            const std::string_view local = local_part(view(attribute->name));
            // Empty when the attribute has no namespace. A prefixed name is matched through the
            // namespace it is bound to, not through its prefix.
            const std::string_view ns = attribute->ns != nullptr ? view(attribute->ns->href) : std::string_view();
            std::string value;
            // A value holds text and entity references only; any other kind of piece is refused.
            for (xmlNodePtr piece = attribute->children; piece != nullptr; piece = piece->next) {
                if (piece->type == XML_TEXT_NODE) {
                    value += view(piece->content);
                } else if (piece->type == XML_ENTITY_REF_NODE) {
                    if (auto failed = expand_entity(piece, value, true)) return make_unexpected(std::move(*failed));
                } else {
                    return make_unexpected(error(XmlBodyErrorKind::AttributeSyntax));
                }
            }
            // Markers in a value are turned back into the white space they replaced.
            unmark(value, mark_base_);
            auto named = own.attribute_names.find(local);
            const std::string property = named != own.attribute_names.end() ? named->second : std::string(local);
            // The attribute's hint sits under its property, beside the child elements' hints.
            const XmlHint& attribute_hint = hint(child_location(location, property));
            // A hint marking this place as an attribute types the value with its own mask and wins
            // over the namespace checks below.
            if (attribute_hint.attribute) {
                out[property] = typed_scalar(value, attribute_hint.types);
                continue;
            }
            if (ns == kXsiNamespace) {
                if (local == "nil") {
                    const std::string_view v = trim_xml_space(value);
                    // Only "true" or "1", after trimming, set nil; other xsi attributes, such as
                    // type, are dropped.
                    if (v == "true" || v == "1") nil = true;
                }
                continue;
            }
            // xml:lang, xml:space and the other xml: attributes are dropped.
            if (ns == kXmlNamespace) continue;
            // A later attribute whose name maps to the same property overwrites an earlier one.
            out[property] = typed_scalar(value, 0);
        }
        return nil;
    }

    const XmlHints& hints_;
    xmlTextReaderPtr reader_;
    char32_t mark_base_;
    std::size_t expanded_ = 0;
    std::size_t expansions_ = 0;
};

}  // namespace

// Types text by a mask of the bit flags. Zero means no hint applies, and the kind is then inferred
// from the text.
Value typed_scalar(std::string_view text, std::uint8_t types) {
    if (types != 0) {
        // A number or a boolean is read with the white space around it collapsed, as XML's own
        // types read them; a string keeps its text as it stands.
        const std::string_view t = (types & kString) ? text : trim_xml_space(text);
        // With kNull, only a four-letter "null" in any case gives null.
        if ((types & kNull) && t.size() == 4 && ascii_iequals(t, "null")) return Value::null();
        if (types & kBoolean) {
            // Boolean is tried before integer, so with kBoolean | kInteger the text "1" gives
            // true.
            if (ascii_iequals(t, "true") || t == "1") return Value::boolean(true);
            if (ascii_iequals(t, "false") || t == "0") return Value::boolean(false);
        }
        const bool lone_sign = t == "+" || t == "-";
        // A lone sign is never an integer, and a place that accepts strings keeps digits as a
        // string.
        if ((types & kInteger) && !(types & kString) && !t.empty() && !lone_sign) {
            if (auto v = read_integer(t)) return std::move(*v);
        }
        if ((types & kNumber) && !(types & kString)) {
            if (auto number = deririrore::value::decimal_number_text(t)) return Value::number(std::move(*number));
        }
        // Nothing matched, so the original text is kept untrimmed.
        return Value::string(std::string(text));
    }
    const std::string_view t = text;
    // Without hints the text is not trimmed, so empty text or a lone sign stays a string.
    if (t.empty() || t == "+" || t == "-") return Value::string(std::string(t));
    if (t.size() == 4 && ascii_iequals(t, "true")) return Value::boolean(true);
    if (t.size() == 5 && ascii_iequals(t, "false")) return Value::boolean(false);
    // "007" is tried as an integer first, then as a decimal such as "1.5e3".
    if (auto v = read_integer(t)) return std::move(*v);
    if (auto number = deririrore::value::decimal_number_text(t)) return Value::number(std::move(*number));
    return Value::string(std::string(t));
}

Result<Value, XmlBodyError> xml_body_to_json(const XmlHints& hints, std::string_view body,
                                             std::optional<std::string_view> charset) {
    std::string_view encoding = "UTF-8";
    std::string_view bytes = body;
    const auto starts = [&](std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; };
    const auto unknown = [](std::string_view label) {
        std::string shown;
        // Bytes outside ASCII in an unknown label are shown as U+FFFD.
        for (unsigned char c : label) shown += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
        return error(XmlBodyErrorKind::UnknownEncoding, std::move(shown));
    };
    // Over HTTP a byte-order mark decides first, then the Content-Type's charset, then the
    // declaration, which only bytes that read as ASCII can carry. A charset that names no encoding
    // known here ("latin-1", "binary") is passed over: clients send such labels on bodies that the
    // declaration, or UTF-8, reads.
    if (starts("\xEF\xBB\xBF")) {
        // A UTF-8 byte-order mark is dropped, and UTF-8 stays the encoding.
        bytes.remove_prefix(3);
    } else if (starts("\xFF\xFE")) {
        encoding = "UTF-16LE";
        bytes.remove_prefix(2);
    } else if (starts("\xFE\xFF")) {
        encoding = "UTF-16BE";
        bytes.remove_prefix(2);
    } else if (const std::optional<std::string_view> named = charset ? encoding_for_label(*charset) : std::nullopt;
               named && *named != "replacement") {
        encoding = *named;
        // "utf-16" names no byte order: the first character, '<' or white space, shows it.
        if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
            // '<' and white space are ASCII, so a NUL first byte means big-endian and a NUL second
            // byte means little-endian. Otherwise the resolved label stands.
            if (starts(std::string_view("\0", 1)))
                encoding = "UTF-16BE";
            else if (body.size() > 1 && body[1] == '\0')
                encoding = "UTF-16LE";
        }
    } else if (auto label = declared_encoding(body)) {
        // An unknown declared label fails, unlike an unknown charset.
        auto named = encoding_for_label(*label);
        if (!named) return make_unexpected(unknown(*label));
        // A declaration that could be read as ASCII cannot be UTF-16, so a declared UTF-16 or
        // "replacement" leaves UTF-8 in place.
        if (*named != "UTF-16LE" && *named != "UTF-16BE" && *named != "replacement") encoding = *named;
    }

    std::string decoded;
    std::string_view text = bytes;
    if (encoding == "UTF-8") {
        // UTF-8 is checked in place; the markers and next_code_point depend on valid UTF-8.
        if (!is_valid_utf8(bytes)) return make_unexpected(error(XmlBodyErrorKind::Undecodable));
    } else {
        auto converted = decode_to_utf8(bytes, encoding);
        if (!converted) return make_unexpected(error(XmlBodyErrorKind::Undecodable, std::string(encoding)));
        decoded = std::move(*converted);
        text = decoded;
    }
    // xmlReaderForMemory takes the length as an int.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return make_unexpected(error(XmlBodyErrorKind::Undecodable));
    // A body of only white space, comments and processing instructions is null before the parser
    // is started.
    if (is_element_free(text)) return Value::null();
    // The counts are checked before parsing, so a body over the limits is never handed to libxml2.
    if (!within_attribute_bounds(text)) return make_unexpected(error(XmlBodyErrorKind::Bounded, "attributes"));

    std::string marked;
    char32_t mark_base = 0;
    // Marking runs only when the text holds "&#" and a free block is left. Otherwise the parser
    // resolves the references itself.
    if (text.find("&#") != std::string_view::npos && (mark_base = free_mark_base(text)) != 0) {
        marked = mark_white_space_references(text, mark_base);
        text = marked;
    }

    init_libxml();
    // No network, no DTD loading, no default attributes, entities left unsubstituted; the text is
    // UTF-8 whatever its declaration says.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
    // The reader borrows `text`, which points into `body`, `decoded` or `marked`, all of which
    // live until this function returns. xmlFreeTextReader frees the reader on every return path.
    std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options), xmlFreeTextReader);
    if (!reader) return make_unexpected(error(XmlBodyErrorKind::Syntax, "the parser could not start"));
    // The handler must be set before the first read so that no message is printed.
    xmlTextReaderSetStructuredErrorHandler(reader.get(), ignore_error, nullptr);
    Converter converter(hints, reader.get(), mark_base);
    // The converter is given the text as the parser sees it, markers included.
    return converter.document(text);
}

}  // namespace xml
