/*
 * Reads and writes UTF-8 one sequence at a time. read_utf8_sequence judges the bytes at a single
 * position, and every checker, decoder and lossy copier here is built on it, so the rules for lead
 * bytes and their allowed second bytes live in one place. Validation walks the text sequence by
 * sequence. The lossy copy appends runs of well-formed text and puts U+FFFD in place of each
 * broken span. append_utf8 encodes in the other direction.
 */
#include "deririrore/value/utf8.hpp"

namespace deririrore::value {

// The lead byte sets how many continuation bytes follow and narrows only the first one's range:
// after E0 it must be A0..BF (no overlong forms), after ED 80..9F (no surrogates), after F0
// 90..BF, and after F4 80..8F (nothing past U+10FFFF). C0, C1 and F5..FF are never lead bytes.
Utf8Sequence read_utf8_sequence(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {1, true, false};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Running out of text is truncation, not a bad byte. k counts the bytes present, so E2 82
        // at the end gives length 2.
        if (i + k >= s.size()) return {k, false, true};
        const auto d = static_cast<unsigned char>(s[i + k]);
        // The span stops before the breaking byte: for E2 41, k is 1, so the length is 1 and 41 is
        // read again as its own sequence.
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return {k, false, false};
    }
    return {need + 1, true, false};
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
    const Utf8Sequence seq = read_utf8_sequence(s, i);
    return seq.valid ? seq.length : 0;
}

std::size_t decode_utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) noexcept {
    const Utf8Sequence seq = read_utf8_sequence(s, i);
    if (!seq.valid) return 0;
    static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    // The mask drops the lead byte's length bits, and each continuation adds six bits: for E2 82
    // AC this gives ((2 << 6 | 0x02) << 6) | 0x2C = 0x20AC.
    char32_t v = static_cast<unsigned char>(s[i]) & kLeadMask[seq.length - 1];
    for (std::size_t k = 1; k < seq.length; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    cp = v;
    return seq.length;
}

bool is_valid_utf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::optional<Utf8Error> check_utf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Sequence seq = read_utf8_sequence(s, i);
        // The index is where the broken sequence starts, so everything before it is whole
        // characters. A truncated sequence gets no error length.
        if (seq.truncated) return Utf8Error{i, std::nullopt};
        if (!seq.valid) return Utf8Error{i, static_cast<std::uint8_t>(seq.length)};
        i += seq.length;
    }
    return std::nullopt;
}

// The size of cp picks the byte count: 0x20AC is below 0x10000 and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t j = i;
        char32_t cp = 0;
        std::size_t n = 0;
        while (j < bytes.size() && (n = decode_utf8_sequence(bytes, j, cp)) != 0) j += n;
        out.append(bytes.substr(i, j - i));
        if (j == bytes.size()) break;
        out.append("\xEF\xBF\xBD");
        // This skips the span read_utf8_sequence measured, which is at least one byte, so the loop
        // always advances. Each broken or truncated sequence yields one U+FFFD: F0 9F 41 becomes
        // U+FFFD, then A.
        i = j + read_utf8_sequence(bytes, j).length;
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Adding 32 folds only A..Z. Bytes from 0x80 up are left unchanged and compare exactly.
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace deririrore::value
