#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "deririrore/value/cmp.hpp"

namespace dv = deririrore::value;

namespace {

std::uint64_t hash_whole(std::string_view text) {
    dv::Hasher h;
    h.write_bytes(text);
    return h.finish();
}

std::uint64_t hash_bytewise(std::string_view text) {
    dv::Hasher h;
    for (char c : text) h.write_u8(static_cast<std::uint8_t>(c));
    return h.finish();
}

std::uint64_t hash_split(std::string_view text, std::size_t cut) {
    dv::Hasher h;
    h.write_bytes(text.substr(0, cut));
    h.write_bytes(text.substr(cut));
    return h.finish();
}

}  // namespace

// Every length around the word size, every cut: the hash depends on the bytes alone.
TEST(Hasher, SameHashHoweverTheBytesAreSplit) {
    static constexpr char kBytes[] = "abcdefghijklmnopqrstuvwxyz0123456789~\xc3\xa9\x00z";
    const std::string source(kBytes, sizeof kBytes - 1);
    for (std::size_t len = 0; len <= source.size(); ++len) {
        const std::string_view text(source.data(), len);
        const std::uint64_t whole = hash_whole(text);
        EXPECT_EQ(whole, hash_bytewise(text)) << "length " << len;
        for (std::size_t cut = 0; cut <= len; ++cut) {
            EXPECT_EQ(whole, hash_split(text, cut)) << "length " << len << ", cut " << cut;
        }
    }
}

// Texts that differ in one tail byte, or only in length through trailing zero bytes, hash apart.
TEST(Hasher, TailBytesAndLengthCount) {
    EXPECT_NE(hash_whole("abcdefghi"), hash_whole("abcdefghj"));
    EXPECT_NE(hash_whole(std::string_view("ab\0", 3)), hash_whole("ab"));
    EXPECT_NE(hash_whole(std::string_view("abcdefgh\0", 9)), hash_whole("abcdefgh"));
}

// A word written after any number of bytes hashes as its eight bytes, low byte first, written one
// by one; so do texts written after it.
TEST(Hasher, WordAfterAnyPendingBytesIsItsBytes) {
    const std::uint64_t word = 0x8877665544332211ULL;
    static constexpr std::string_view kTexts[] = {"", "x", "0123456", "01234567", "0123456789abcdefXYZ"};
    for (std::size_t before = 0; before <= 17; ++before) {
        for (std::string_view after : kTexts) {
            dv::Hasher words;
            dv::Hasher bytes;
            for (std::size_t i = 0; i < before; ++i) {
                words.write_u8(static_cast<std::uint8_t>(0xA0 + i));
                bytes.write_u8(static_cast<std::uint8_t>(0xA0 + i));
            }
            words.write_u64(word);
            for (int i = 0; i < 8; ++i) bytes.write_u8(static_cast<std::uint8_t>(word >> (8 * i)));
            words.write_bytes(after);
            for (char c : after) bytes.write_u8(static_cast<std::uint8_t>(c));
            EXPECT_EQ(words.finish(), bytes.finish()) << before << " bytes before, then \"" << after << '"';
        }
    }
}
