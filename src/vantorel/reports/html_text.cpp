/*
 * Turns report text into HTML-safe fragments and builds the ids that anchor and group parts of the
 * page. The escapers copy each unchanged run of bytes in one append and replace only the special
 * characters; the inline-code and path writers split text on backtick pairs and brace pairs and
 * escape every piece. Anchor ids and group slugs decode the text as UTF-8, keep letters and digits
 * lower-cased through ICU, and turn everything else into hyphens; unique_id then adds a numeric
 * suffix against a set of ids already used. The number helpers write std::to_chars output straight
 * into the string.
 */
#include "vantorel/reports/html_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>

#include "deririrore/value/percent.hpp"
#include "deririrore/value/utf8.hpp"

namespace vantorel::reports {

void escape_html_text(std::string& out, std::string_view text) {
    // `run` is where the bytes not yet copied begin; each replaced character flushes [run, i) and
    // then its entity, so plain stretches cost one append.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string_view entity;
        std::size_t width = 1;
        if (c == '&') {
            entity = "&amp;";
        } else if (c == '<') {
            entity = "&lt;";
        } else if (c == '>') {
            entity = "&gt;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            entity = "&nbsp;";
            width = 2;
        } else {
            continue;
        }
        out.append(text.data() + run, i - run);
        out += entity;
        // Steps over the second byte of the pair; the loop's ++i moves past it. For "a\xC2\xA0b",
        // i goes from 1 to 2, run becomes 3, and the final append copies "b".
        i += width - 1;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Uses the same run scheme as escape_html_text but also escapes the double quote, so the result
// can sit inside a double-quoted attribute; the no-break space stays as raw bytes here.
void escape_html_attribute(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
        }
        out.append(text.data() + run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Text between a pair of backticks goes into a code element and the backticks are dropped; an
// unpaired last backtick ends the loop and is escaped as ordinary text, so "a `b` c `d" gives "a
// <code>b</code> c `d".
void write_inline_code(std::string& out, std::string_view text) {
    while (true) {
        const std::size_t open = text.find('`');
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string_view::npos) break;
        escape_html_text(out, text.substr(0, open));
        out += "<code>";
        escape_html_text(out, text.substr(open + 1, close - open - 1));
        out += "</code>";
        text.remove_prefix(close + 1);
    }
    escape_html_text(out, text);
}

// Each {name} segment, braces included, is wrapped in a var span, so "/pets/{id}" gives
// "/pets/<span class="var">{id}</span>"; a "{" with no "}" after it stays plain text.
void write_path_html(std::string& out, std::string_view path) {
    while (true) {
        const std::size_t open = path.find('{');
        if (open == std::string_view::npos) break;
        const std::size_t close = path.find('}', open + 1);
        if (close == std::string_view::npos) break;
        escape_html_text(out, path.substr(0, open));
        out += "<span class=\"var\">";
        escape_html_text(out, path.substr(open, close - open + 1));
        out += "</span>";
        path.remove_prefix(close + 1);
    }
    escape_html_text(out, path);
}

namespace {

// ASCII is decided by range alone; any other code point counts when ICU gives it the Alphabetic
// property or a decimal, letter or other number category.
bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Full lower-case mapping of one character, which may give several.
void append_lower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        return;
    }
    // A single code point needs at most two UTF-16 units.
    UChar source[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(cp));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // Lowers with the root locale; one character may expand to several units. n reports the needed
    // length even when the buffer is too small, so an error or n > 8 keeps the character
    // unchanged.
    const int32_t n = u_strToLower(lowered, 8, source, length, "", &status);
    if (U_FAILURE(status) || n > 8) {
        deririrore::value::append_utf8(out, cp);
        return;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(lowered, i, n, c);
        deririrore::value::append_utf8(out, static_cast<char32_t>(c));
    }
}

// Calls `visit(code point, alphanumeric)` for each character; a byte that begins no well-formed
// sequence is one non-alphanumeric character.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = deririrore::value::decode_utf8_sequence(text, i, cp);
        if (n == 0) {
            // A byte that starts no valid sequence is reported as U+FFFD, non-alphanumeric, and
            // decoding resumes at the next byte.
            visit(char32_t(0xFFFD), false);
            ++i;
            continue;
        }
        visit(cp, is_alphanumeric(cp));
        i += n;
    }
}

}  // namespace

// Every non-alphanumeric character becomes its own hyphen and runs are not merged: GET
// "/pets/{id}" gives "op-get--pets--id-".
std::string operation_anchor_id(http::HttpMethod method, std::string_view path) {
    std::string id = "op-";
    for (const char c : http::method_name(method)) id += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    id += '-';
    for_each_character(path, [&](char32_t cp, bool alnum) {
        if (alnum) {
            append_lower(id, cp);
        } else {
            id += '-';
        }
    });
    return id;
}

std::string group_slug(std::string_view name) {
    // A non-empty name made only of lower-case ASCII letters and digits is already a slug and is
    // returned as it is.
    bool plain = !name.empty();
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(name);
    std::string slug;
    bool gap = false;
    for_each_character(name, [&](char32_t cp, bool alnum) {
        if (!alnum) {
            gap = true;
            return;
        }
        // A run of non-alphanumerics becomes a single hyphen, written only between kept
        // characters, so gaps at either end add nothing: " Pet Store!" gives "pet-store".
        if (gap && !slug.empty()) slug += '-';
        gap = false;
        append_lower(slug, cp);
    });
    // An empty name, or one with no letters or digits, gets "group".
    return slug.empty() ? std::string("group") : slug;
}

// The first request for an id keeps it; later ones try "-2", "-3" and so on until the insert
// succeeds, which also records the new id. With "x" taken, "x" becomes "x-2".
std::string unique_id(std::string id, IdSet& taken) {
    if (taken.insert(id).second) return id;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = id + "-" + std::to_string(n);
        if (taken.insert(candidate).second) return candidate;
    }
}

void append_shortest(std::string& out, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_shortest(std::string& out, float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_decimal(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Controls, non-ASCII bytes, space and the characters " # % < > ` { } are percent-encoded;
// everything else, "/" and "?" included, passes through.
std::string percent_encode_fragment(std::string_view text) {
    return deririrore::value::percent_encode_if(text, [](unsigned char c) {
        return c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '%' || c == '<' || c == '>' ||
               c == '`' || c == '{' || c == '}';
    });
}

}  // namespace vantorel::reports
