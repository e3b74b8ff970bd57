/*
 * Checks the host-related format validators of deririrore::formats against tables of inputs and
 * expected answers: the two ASCII hostname checkers, Punycode decoding, the contextual rules for
 * Unicode labels, the IDN hostname checker (also through the domain part of the IDN email
 * checker), and the IPv4 and IPv6 text forms. Each test builds a vector of cases and loops over it
 * with EXPECT_EQ, streaming the input so that a failure names the case that broke. The decode
 * helper turns punycode_decode's optional count into a u32string, with "<fail>" standing for
 * rejection, so accepted and rejected inputs compare the same way.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "deririrore/formats/email.hpp"
#include "deririrore/formats/host.hpp"

namespace f = deririrore::formats;

namespace {

// Pairs one input with the answers expected from check_legacy_hostname and check_hostname_labels.
// In the table below, the only rows where the two differ are the hyphen and A-label rows: legacy
// accepts them and labels refuses them.
struct HostCase {
    std::string text;
    bool legacy;  // drafts 4 and 6
    bool labels;  // draft 7 and later
};

TEST(HostnameFormat, AsciiAndLabelRules) {
    // Sixty-three bytes is the largest label both checkers accept; label63 + "a" below is one byte
    // over and refused by both.
    const std::string label63(63, 'a');
    std::string name254;
    while (name254.size() < 254) name254 += "abcdefg.";
    // Eight-byte chunks give 256 bytes. Cutting to 254 leaves 31 whole chunks plus "abcdef", so
    // every label is short and only the total length is over.
    name254.resize(254);
    // Keeps the name from ending in a dot, which would make it fail for that reason instead; with
    // this chunk it ends in 'f', so the line changes nothing.
    if (name254.back() == '.') name254.back() = 'x';
    // The rows from "ab--cd.e" on show the labels checker decoding A-labels. A lowercase "xn--"
    // prefix with a payload that decodes cleanly is accepted. A payload that fails to decode or
    // decodes to a control is refused, and so is an uppercase or mixed-case prefix.
    const std::vector<HostCase> cases = {
        {"a", true, true},
        {"a-b.c", true, true},
        {label63, true, true},
        {"EXAMPLE.com", true, true},
        {"1.2.3.4", true, true},
        {"-a.b", false, false},
        {"a-.b", false, false},
        {"a..b", false, false},
        {".a", false, false},
        {"a.", false, false},
        {"a_b.c", false, false},
        {label63 + "a", false, false},
        {name254, false, false},
        {"", false, false},
        {"b\xc3\xbc" "cher", false, false},
        // Hyphens in the third and fourth position are reserved for A-labels.
        {"ab--cd.e", true, false},
        {"xn--bcher-kva", true, true},
        {"xn--bcher-kva.example", true, true},
        {"xn--9", true, false},
        {"xn---abc", true, false},  // "-" where a base-36 digit is needed
        {"xn--a", true, false},      // U+0080, a control
        {"XN--bcher-kva", true, false},
        {"Xn--bcher-kva", true, false},
    };
    // Both checkers run on every row; the streamed prefix tells which one disagreed.
    for (const auto& c : cases) {
        EXPECT_EQ(f::check_legacy_hostname(c.text), c.legacy) << "legacy: " << c.text;
        EXPECT_EQ(f::check_hostname_labels(c.text), c.labels) << "labels: " << c.text;
    }
}

TEST(HostnameFormat, TwoHundredFiftyThreeBytesIsTheLimit) {
    std::string name;
    while (name.size() < 253) name += "a.";
    // 127 copies of "a." make 254 bytes. Dropping the last dot leaves 127 one-byte labels in
    // exactly 253 bytes, and the extra "a" below makes 254 without any label growing past two
    // bytes.
    name.resize(253);  // ends in "a"
    EXPECT_TRUE(f::check_hostname_labels(name));
    EXPECT_FALSE(f::check_hostname_labels(name + "a"));
}

// Sixty-four output slots hold every sample here. A failed decode returns an empty optional and
// becomes "<fail>"; otherwise the count says how many slots were written.
std::u32string decode(std::string_view input) {
    std::array<char32_t, 64> out{};
    const auto n = f::punycode_decode(input, out.data(), out.size());
    if (!n) return U"<fail>";
    return std::u32string(out.data(), *n);
}

TEST(Punycode, DecodesRfc3492Samples) {
    EXPECT_EQ(decode("bcher-kva"), U"b\u00fccher");
    EXPECT_EQ(decode("egbpdaj6bu4bxfgehfvwxn"),
              U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F");
    EXPECT_EQ(decode("ihqwcrb4cv8a8dqg056pqjye"), U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587");
    // With no delimiter the whole input is encoded deltas, and a lone "a" inserts the first code
    // point above the basic range, U+0080.
    EXPECT_EQ(decode("a"), U"\u0080");
}

TEST(Punycode, RejectsMalformedInput) {
    EXPECT_EQ(decode("9"), U"<fail>");          // ends inside a number
    EXPECT_EQ(decode("-abc"), U"<fail>");       // "-" where a digit is needed
    EXPECT_EQ(decode("a_b"), U"<fail>");        // not a base-36 digit
    EXPECT_EQ(decode("99999999999999a"), U"<fail>");  // overflows 32 bits
    // U+48A3C1 fits in 32 bits but lies above U+10FFFF, the largest Unicode code point, so the
    // decoder must still refuse it.
    EXPECT_EQ(decode("99999a"), U"<fail>");           // U+48A3C1
}

// Runs check_ulabel_rules on code points rather than UTF-8. An empty label passes here, unlike in
// the hostname checks. Paired rows change one neighbour of a contextual character to show what its
// rule needs.
TEST(ULabelRules, ContextualRules) {
    struct Case {
        std::u32string label;
        bool valid;
    };
    const std::vector<Case> cases = {
        {U"", true},
        {U"l\u00b7l", true},
        {U"a\u00b7l", false},
        {U"l\u00b7", false},
        {U"\u00b7l", false},
        {U"\u0300a", false},               // starts with a combining mark
        {U"a\u0300", true},
        {U"\u03b1\u0375\u03b2", true},     // keraia before Greek
        {U"\u03b1\u0375S", false},
        {U"\u03b1\u0375", false},
        {U"\u05d0\u05f3\u05d1", true},     // geresh after Hebrew
        {U"A\u05f3\u05d1", false},
        {U"\u05f4\u05d1", false},
        {U"\u094d\u200d", false},          // starts with a mark anyway
        {U"\u0915\u094d\u200d\u0937", true},  // joiner after virama
        {U"\u0915\u200d\u0937", false},
        {U"a\u200c", true},                // non-joiner accepted as is
        {U"\u0661\u06f1", false},          // both kinds of Arabic-Indic digits
        {U"\u0628\u0660\u0661", true},
        {U"\u0628\u06f0\u06f1", true},
        {U"\u30fb", false},                // katakana middle dot alone
        {U"\u30fb\u30a2", true},
        {U"\u30fb\u4e08", true},
        {U"\u30fb\u3041", true},
        {U"a\u0640b", false},              // tatweel
        {U"\u302e", false},
        {U"\u3007", true},
        {U"\u2603", false},                // So, not a letter, mark or digit
        {U"\u00e9", true},
    };
    for (const auto& c : cases) {
        std::string shown;
        // std::to_string writes each code point in decimal after the "U+" prefix, giving a
        // printable name for labels the console may not show.
        for (char32_t cp : c.label) shown += " U+" + std::to_string(static_cast<unsigned>(cp));
        EXPECT_EQ(f::check_ulabel_rules(c.label), c.valid) << shown;
    }
}

TEST(IdnHostnameFormat, Uts46AndLabelRules) {
    std::string long_name;
    while (long_name.size() < 254) long_name += "a.";
    long_name.resize(254);
    // 127 copies of "a." are exactly 254 bytes, so the resize keeps them. Turning the final dot
    // into "a" gives 127 labels in 254 bytes: one byte over the limit, with no label too long.
    long_name.back() = 'a';
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"b\xc3\xbc" "cher", true},
        {"b\xc3\xbc" "cher.example", true},
        {"ABC", true},
        {"xn--bcher-kva", true},
        {"XN--BCHER-KVA.de", true},  // ToASCII lowercases the prefix first
        {"\xe5\xae\x9e\xe4\xbe\x8b.\xe6\xb5\x8b\xe8\xaf\x95", true},  // 实例.测试
        {"l\xc2\xb7l", true},
        {"\xd7\x90\xd7\x91", true},  // right-to-left label
        {"a..b", false},
        {long_name, false},
        {"-abc", false},
        {"ab--c", false},
        {"a_b", false},
        {"", false},
        {"a.", false},
        {"a\xc2\xb7l", false},
        {"\xcc\x80" "a", false},     // leading combining mark
        {"a\xd9\x80" "b", false},    // tatweel
        {"\xe2\x98\x83", false},     // snowman
        {"xn--9", false},
        {"xn--a", false},
        {"a\xd7\x90", false},        // left-to-right label holding Hebrew
    };
    for (const auto& c : cases) EXPECT_EQ(f::check_idn_hostname(c.text), c.valid) << c.text;
}

// A soft hyphen maps to nothing, so "a" and a soft hyphen is a one-byte label: 127 of them fill the
// 253 bytes a name may have, 128 do not fit, whichever of the four separators joins them.
TEST(IdnHostnameFormat, LabelCountAtTheLengthLimit) {
    for (const std::string separator : {".", "\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbd\xa1"}) {
        for (const std::size_t labels : {126, 127, 128, 100000}) {
            // Each label is three input bytes but one byte after mapping, so n labels take n + (n
            // - 1) mapped bytes: 127 labels give 253 and 128 give 255. The count of 100000 checks
            // that a far longer input is refused too.
            std::string name = "a\xc2\xad";
            for (std::size_t i = 1; i < labels; ++i) name += separator + "a\xc2\xad";
            EXPECT_EQ(f::check_idn_hostname(name), labels <= 127) << labels << " labels joined by " << separator;
            // The email check wraps the same name as a domain after "x@", so its answer must
            // follow the same count.
            EXPECT_EQ(f::check_idn_email("x@" + name), labels <= 127) << labels << " labels joined by " << separator;
        }
    }
}

// Exactly four decimal parts of 0 to 255 pass. Leading zeros, hex, a trailing space, empty parts,
// a four-digit part and non-ASCII bytes all fail.
TEST(Ipv4Format, DottedQuad) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"0.0.0.0", true},      {"255.255.255.255", true}, {"192.168.0.1", true},
        {"256.1.1.1", false},   {"01.1.1.1", false},       {"1.1.1", false},
        {"1.1.1.1.1", false},   {"1.1.1.1 ", false},       {"1.1.1.", false},
        {".1.1.1", false},      {"1..1.1", false},         {"1000.1.1.1", false},
        {"0x1.1.1.1", false},   {"", false},               {"1.1.1.\xd9\xa3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(f::check_ipv4(c.text), c.valid) << c.text;
}

TEST(Ipv6Format, TextForms) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7::", true},
        {"::2:3:4:5:6:7:8", true},
        {"::ffff:1.2.3.4", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"FE80::abcd", true},
        {"1::2::3", false},
        {"12345::", false},
        {"[::1]", false},
        {"fe80::1%eth0", false},
        {"::1/128", false},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7:8::", false},   // "::" must stand for at least one group
        {"1:2:3:4::5:6:7:8", false},
        {":1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:", false},
        {":::", false},
        {"1:2:3:4:5:6:7:1.2.3.4", false},
        {"::1.2.3", false},
        {"::1.2.3.4:1", false},
        {"::ffff:01.2.3.4", false},
        {"g::", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(f::check_ipv6(c.text), c.valid) << c.text;
}

}  // namespace
