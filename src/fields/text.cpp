/*
 * Skips Unicode White_Space at the front of UTF-8 text and trims it from the end, decoding one
 * character at a time with decode_utf8_sequence. Both directions stop at the first sequence that
 * fails to decode or is not white space.
 */
#include "fields/text.hpp"

#include <cstdint>

#include "deririrore/value/utf8.hpp"

namespace fields {

namespace {

// The code points listed are the Unicode White_Space set, ASCII controls 09..0D and the space
// included.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

using deririrore::value::decode_utf8_sequence;

}  // namespace

std::size_t skip_unicode_white_space(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t n = decode_utf8_sequence(text, pos, cp);
        if (n == 0 || !is_white_space(cp)) break;
        pos += n;
    }
    return pos;
}

std::string_view trim_unicode_white_space_end(std::string_view text) noexcept {
    while (!text.empty()) {
        // Back up to the start of the last character (at most four bytes).
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes (10xxxxxx), at most three, to reach the lead byte of
        // the last character.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t cp = 0;
        const std::size_t n = decode_utf8_sequence(text, start, cp);
        // A tail that fails to decode, or decodes to fewer bytes than remain, is kept, so a
        // malformed ending is never trimmed.
        if (n != text.size() - start || !is_white_space(cp)) break;
        text = text.substr(0, start);
    }
    return text;
}

}  // namespace fields
