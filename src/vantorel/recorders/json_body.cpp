/*
 * Turns recorded bodies and their content types into values. It parses media types leniently and
 * detects the charset from a byte-order mark or the charset parameter. It transcodes UTF-16,
 * UTF-32 and ISO-8859-1 into UTF-8 and reads JSON or text bodies. read_json_body and
 * read_text_body both call detect_body_encoding, skip the mark it found, and transcode only when
 * the encoding is neither UTF-8 nor Unknown.
 */
#include "vantorel/recorders/json_body.hpp"

#include "deririrore/value/json.hpp"
#include "deririrore/value/utf8.hpp"
#include "fields/text.hpp"

namespace vantorel::recorders {

namespace {

using deririrore::value::append_utf8;

// Skips leading Unicode white space, then trims the trailing.
std::string_view trim_unicode_white_space(std::string_view text) noexcept {
    text.remove_prefix(fields::skip_unicode_white_space(text, 0));
    return fields::trim_unicode_white_space_end(text);
}

// Drops the white space before each ";" that stands outside a quoted string.
std::string clean_media_type_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            out += c;
            // Inside quotes a backslash copies the next character too, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == ';') {
            // e.g. `text/plain ; charset=x` becomes `text/plain; charset=x`: the white space
            // already copied is cut before the ';' is appended.
            out.resize(fields::trim_unicode_white_space_end(out).size());
        } else if (c == '"') {
            quoted = true;
        }
        out += c;
    }
    return out;
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters of `charset` only; `lower_name` must already be lowercase.
bool charset_is(std::string_view charset, std::string_view lower_name) noexcept {
    if (charset.size() != lower_name.size()) return false;
    for (std::size_t i = 0; i < charset.size(); ++i)
        if (ascii_lower(charset[i]) != lower_name[i]) return false;
    return true;
}

bool starts_with_bytes(std::string_view body, std::string_view mark) noexcept {
    return body.size() >= mark.size() && body.substr(0, mark.size()) == mark;
}


std::uint32_t byte_at(std::string_view s, std::size_t i) noexcept { return static_cast<unsigned char>(s[i]); }

// Odd length gives none. A high surrogate must be followed by a low one, e.g. units D83D DE00 give
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a low surrogate first, or a high one last, gives none.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) -> char32_t {
        return big_endian ? (byte_at(bytes, i) << 8) | byte_at(bytes, i + 1)
                          : byte_at(bytes, i) | (byte_at(bytes, i + 1) << 8);
    };
    std::string out;
    // Each 2-byte unit becomes at most 3 UTF-8 bytes and each 4-byte pair 4, so one and a half
    // times the input suffices.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The length is even, so a unit at i + 2 exists whenever i + 2 is below the size.
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
            continue;
        }
        append_utf8(out, u);
    }
    return out;
}

std::optional<std::string> utf32_to_utf8(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    // A scalar value takes at most 4 UTF-8 bytes, so the input size suffices.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t u = big_endian ? (byte_at(bytes, i) << 24) | (byte_at(bytes, i + 1) << 16) |
                                            (byte_at(bytes, i + 2) << 8) | byte_at(bytes, i + 3)
                                      : byte_at(bytes, i) | (byte_at(bytes, i + 1) << 8) |
                                            (byte_at(bytes, i + 2) << 16) | (byte_at(bytes, i + 3) << 24);
        // Values above U+10FFFF and surrogate values are no scalar values and give none.
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
        append_utf8(out, u);
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // Each byte becomes the code point of the same value; bytes from 0x80 take two UTF-8 bytes,
    // e.g. 0xE9 becomes C3 A9.
    for (std::size_t i = 0; i < bytes.size(); ++i) append_utf8(out, byte_at(bytes, i));
    return out;
}

// A failed parse is cut only when it stopped at the nesting limit or the charset was Unknown; a
// successful one is never cut.
BodyReading read_one_json_text(std::string_view text, bool unknown_charset) {
    auto value = deririrore::value::parse_json(text);
    if (!value) return {std::nullopt, value.error().too_deep || unknown_charset};
    return {std::move(*value), false};
}

// The charset names read as UTF-8 (ASCII is a subset of it).
bool utf8_charset(std::string_view charset) noexcept {
    return charset_is(charset, "utf-8") || charset_is(charset, "utf8") || charset_is(charset, "us-ascii") ||
           charset_is(charset, "ascii");
}

}  // namespace

std::optional<http::MediaType> parse_media_type(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (auto parsed = http::parse_media_type(trimmed)) return std::move(*parsed);
    if (auto parsed = http::parse_media_type(clean_media_type_text(trimmed))) return std::move(*parsed);
    return std::nullopt;
}

bool is_xml_subtype(std::string_view subtype) noexcept {
    return subtype == "xml" || (subtype.size() >= 4 && subtype.substr(subtype.size() - 4) == "+xml");
}

DetectedEncoding detect_body_encoding(std::string_view body, const http::MediaType& media_type) noexcept {
    using namespace std::string_view_literals;
    // The UTF-32LE mark is tested before the UTF-16LE one because FF FE also begins FF FE 00 00;
    // swapping them would read UTF-32LE bodies as UTF-16LE.
    if (starts_with_bytes(body, "\xEF\xBB\xBF"sv)) return {BodyEncoding::Utf8, 3};
    if (starts_with_bytes(body, "\xFF\xFE\x00\x00"sv)) return {BodyEncoding::Utf32Le, 4};
    if (starts_with_bytes(body, "\x00\x00\xFE\xFF"sv)) return {BodyEncoding::Utf32Be, 4};
    if (starts_with_bytes(body, "\xFF\xFE"sv)) return {BodyEncoding::Utf16Le, 2};
    if (starts_with_bytes(body, "\xFE\xFF"sv)) return {BodyEncoding::Utf16Be, 2};
    const std::string* charset = media_type.parameter("charset");
    // No charset, or a UTF-8 name, gives the default: UTF-8 with no mark to skip.
    if (charset == nullptr || utf8_charset(*charset)) return {};
    if (charset_is(*charset, "utf-16") || charset_is(*charset, "utf-16be")) return {BodyEncoding::Utf16Be, 0};
    if (charset_is(*charset, "utf-16le")) return {BodyEncoding::Utf16Le, 0};
    if (charset_is(*charset, "utf-32") || charset_is(*charset, "utf-32be")) return {BodyEncoding::Utf32Be, 0};
    if (charset_is(*charset, "utf-32le")) return {BodyEncoding::Utf32Le, 0};
    if (charset_is(*charset, "iso-8859-1") || charset_is(*charset, "latin1")) return {BodyEncoding::Latin1, 0};
    return {BodyEncoding::Unknown, 0};
}

std::optional<std::string> transcode_to_utf8(std::string_view bytes, BodyEncoding encoding) {
    switch (encoding) {
        case BodyEncoding::Utf8:
        case BodyEncoding::Unknown:
            return std::string(bytes);
        case BodyEncoding::Latin1:
            // Text that is UTF-8 is read as UTF-8 whatever its label says (a label the client set by
            // default); only bytes that are not UTF-8 are read as ISO-8859-1.
            if (deririrore::value::is_valid_utf8(bytes)) return std::string(bytes);
            return latin1_to_utf8(bytes);
        case BodyEncoding::Utf16Le:
            return utf16_to_utf8(bytes, false);
        case BodyEncoding::Utf16Be:
            return utf16_to_utf8(bytes, true);
        case BodyEncoding::Utf32Le:
            return utf32_to_utf8(bytes, false);
        case BodyEncoding::Utf32Be:
            return utf32_to_utf8(bytes, true);
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

BodyReading read_json_body(std::string_view body, const http::MediaType& media_type) {
    const DetectedEncoding detected = detect_body_encoding(body, media_type);
    body.remove_prefix(detected.mark_length);
    const bool unknown = detected.encoding == BodyEncoding::Unknown;
    // UTF-8 and Unknown bodies are parsed in place without copying; an Unknown one that does not
    // parse is reported as cut.
    if (detected.encoding == BodyEncoding::Utf8 || unknown) return read_one_json_text(body, unknown);
    const std::optional<std::string> text = transcode_to_utf8(body, detected.encoding);
    // Bytes that do not transcode give no value and are not marked cut.
    if (!text) return {};
    return read_one_json_text(*text, false);
}

std::optional<Value> decode_json_body(std::string_view body, const http::MediaType& media_type, bool* cut) {
    BodyReading read = read_json_body(body, media_type);
    if (cut != nullptr) *cut = read.cut;
    return std::move(read.value);
}

Value body_as_string(std::string_view body) { return Value::string(deririrore::value::utf8_lossy(body)); }

BodyReading read_text_body(std::string_view body, const http::MediaType& media_type) {
    const DetectedEncoding detected = detect_body_encoding(body, media_type);
    body.remove_prefix(detected.mark_length);
    switch (detected.encoding) {
        case BodyEncoding::Utf8:
            // Ill-formed sequences are replaced rather than refused, so a UTF-8 body always gives
            // a string.
            return {body_as_string(body), false};
        case BodyEncoding::Unknown:
            // An Unknown charset is kept only when the bytes are already valid UTF-8; otherwise
            // the reading is cut.
            if (!deririrore::value::is_valid_utf8(body)) return {std::nullopt, true};
            return {Value::string(std::string(body)), false};
        default:
            break;
    }
    std::optional<std::string> text = transcode_to_utf8(body, detected.encoding);
    // Unlike read_json_body, a body that does not transcode is marked cut here.
    if (!text) return {std::nullopt, true};
    return {Value::string(std::move(*text)), false};
}

}  // namespace vantorel::recorders
