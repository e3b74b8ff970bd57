/*
 * Tests the decoder that turns an XML body into a JSON value. convert runs xml_body_to_json,
 * optionally with hints taken from a JSON schema, and renders either the JSON text or "error N"
 * from the error kind. The cases cover document-level rules, inferred and typed scalars, repeated
 * children, wrapped and unwrapped arrays, attributes, xsi:nil, limits on depth, entity expansion
 * and attributes, and encodings chosen by byte order mark, declaration or content-type charset.
 * Further cases cover internal entities and check that external entities are never read. Failures
 * are compared either by exact kind through error_of or by the "error" prefix alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "xml/decoder.hpp"

namespace {

using deririrore::value::to_json;
using xml::Value;
using xml::XmlBodyErrorKind;
using xml::XmlHints;

using enginetest::json;

// Error kinds are printed through their integer value, so this matches error_of exactly for the
// same kind. Checking only substr(0, 5) accepts any kind.
std::string convert(std::string_view body, const XmlHints& hints = {}) {
    auto result = xml::xml_body_to_json(hints, body);
    if (!result) return "error " + std::to_string(static_cast<int>(result.error().kind));
    return to_json(*result);
}

std::string error_of(XmlBodyErrorKind kind) { return "error " + std::to_string(static_cast<int>(kind)); }

// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // N - 1 drops the literal's terminating NUL but keeps any embedded NULs, which a const char*
    // constructor would stop at.
    return std::string(literal, N - 1);
}

// Parses the schema text with the test support json helper and derives the XML hints from it.
XmlHints hints_of(std::string_view schema) { return xml::xml_hints_from_schema(json(schema)); }

TEST(XmlBody, DocumentLevel) {
    // A body that is empty, white space only, or nothing but prolog markup gives null rather than
    // an error.
    EXPECT_EQ(convert(""), "null");
    EXPECT_EQ(convert(" \r\n\t"), "null");
    EXPECT_EQ(convert("<?xml version=\"1.0\"?><!-- c --><?pi x?>"), "null");
    // Only the root's content becomes the value, and the root's name is dropped.
    EXPECT_EQ(convert("<a>1</a>"), "1");
    EXPECT_EQ(convert("<b>1</b>"), "1");  // the root's name is not looked at
    EXPECT_EQ(convert("<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<!-- c --><a>x</a><!-- after -->\n"), "\"x\"");
    // These all fail: two roots, text or CDATA outside the root, an unclosed or mismatched tag, a
    // duplicate attribute, and a body with no element at all.
    for (const char* bad : {"<a/><b/>", "<a/>text", "text<a/>", "<a/><![CDATA[x]]>", "<a>", "<a></b>",
                            "<a x='1' x='2'/>", "hello", "<!DOCTYPE a>"}) {
        EXPECT_EQ(convert(bad).substr(0, 5), "error") << bad;
    }
    // An unclosed root is reported specifically as a Syntax error.
    EXPECT_EQ(convert("<a>"), error_of(XmlBodyErrorKind::Syntax));
}

// Without hints, numeric text becomes a number. 1.50 and 1e3 keep their spelling, 007 and -0 are
// normalised, .5 gains its leading zero, and twenty digits stay exact. Booleans match in any case.
// null, inf, NaN, a lone sign and padded text stay strings.
TEST(XmlBody, InferredScalars) {
    struct Case {
        const char* text;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"1", "1"},
        {"1.50", "1.50"},
        {"007", "7"},
        {"-0", "0"},
        {"true", "true"},
        {"TRUE", "true"},
        {"False", "false"},
        {"null", "\"null\""},
        {" 5 ", "\" 5 \""},
        {"+", "\"+\""},
        {"1e3", "1e3"},
        {".5", "0.5"},
        {"inf", "\"inf\""},
        {"NaN", "\"NaN\""},
        {"99999999999999999999", "99999999999999999999"},  // beyond 64 bits, the exact integer
        {"0.1", "0.1"},
        {"1", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert("<r>" + std::string(c.text) + "</r>"), c.value) << c.text;
}

// White space around a number, a boolean or null is no part of it; a string keeps it, and so does
// inference (nothing says the text is no string).
TEST(XmlBody, TypedScalars) {
    // The cases treat types as a bit set. With 8 alone, "5" becomes 5.0, the same as under the
    // number schema below. With 16 alone it stays a string, as under the string schema. Combined
    // masks pick one reading: under 6, "1" is true and "12" is 12; under 20, "7" stays a string.
    struct Case {
        const char* text;
        std::uint8_t types;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"5", 8, "5.0"},        {"5", 16, "\"5\""},     {"1", 2, "true"},         {"0", 2, "false"},
        {"yes", 2, "\"yes\""},  {"NULL", 1, "null"},    {"null", 16, "\"null\""}, {"+7", 4, "7"},
        {"7", 20, "\"7\""},     {"7.5", 4, "\"7.5\""},  {"7.5", 12, "7.5"},       {"", 4, "\"\""},
        {"-", 12, "\"-\""},     {"1", 6, "true"},       {"12", 6, "12"},          {"1e400", 8, "1e400"},
        {"\n  5\n", 4, "5"},    {" 1.5\t", 8, "1.5"},   {"true\r\n", 2, "true"},  {" null ", 1, "null"},
        {" 5 ", 16, "\" 5 \""}, {" 5 ", 20, "\" 5 \""}, {" 5 x", 4, "\" 5 x\""},  {" 5 ", 0, "\" 5 \""},
        {" \t", 4, R"(" \t")"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_json(xml::typed_scalar(c.text, c.types)), c.value) << c.text;
    EXPECT_EQ(convert("<r>5</r>", hints_of(R"({"type":"number"})")), "5.0");
    EXPECT_EQ(convert("<r>5</r>", hints_of(R"({"type":"string"})")), "\"5\"");
}

TEST(XmlBody, ChildrenAndRepeatedElements) {
    // Repeated children with one name collect into an array, while a single child stays a scalar.
    EXPECT_EQ(convert("<r><b>1</b><b>2</b></r>"), R"({"b":[1,2]})");
    EXPECT_EQ(convert("<r><b>1</b></r>"), R"({"b":1})");
    // An array hint turns even a single child into an array. Items without a type stay strings, so
    // "1" becomes ["1"].
    EXPECT_EQ(convert("<r><b>1</b></r>", hints_of(R"({"properties":{"b":{"type":"array"}}})")), R"({"b":["1"]})");
    // An empty child reads as null, and the indentation around it is dropped.
    EXPECT_EQ(convert("<r>\n  <b/>\n</r>"), R"({"b":null})");
    // Text pieces around child elements join under "#text", so "x" and "y" become "xy".
    EXPECT_EQ(convert("<r>x<b/>y</r>"), R"({"#text":"xy","b":null})");
    // White space written as references is content; written literally it is layout.
    EXPECT_EQ(convert("<r>&#32;</r>"), "\" \"");
    // Once a reference adds content, the literal spaces in the same text are kept too. That gives
    // a space, a tab, a space, and then the newline from a character reference written with
    // leading zeros.
    EXPECT_EQ(convert("<r> &#x9; <b/>&#0000000010;</r>"), R"({"#text":" \t \n","b":null})");
    // References inside comments, processing instructions and CDATA are not expanded. CDATA keeps
    // "&#32;" as written, and the literal spaces around them remain layout.
    EXPECT_EQ(convert("<r> <!-- &#32; --> <?p &#32;?><![CDATA[&#32;]]></r>"), "\"&#32;\"");
    // An unused entity declaration is allowed, and so is a quote inside a DTD comment. In the
    // attribute, the referenced space is kept and the literal tab becomes a space. The character
    // from &#xA0; is content, not layout.
    EXPECT_EQ(convert("<!DOCTYPE r [<!ENTITY e '&#32;'><!-- ' -->]><r a='&#32;\t'>&#xA0;</r>"),
              "{\"#text\":\"\xC2\xA0\",\"a\":\"  \"}");
    // A four-byte UTF-8 sequence passes through unchanged next to a referenced space.
    EXPECT_EQ(convert("<r>\xF3\xB0\x80\x80&#32;</r>"), "\"\xF3\xB0\x80\x80 \"");
    // Namespace prefixes are dropped, so p:b and q:b merge under the local name b.
    EXPECT_EQ(convert("<r><p:b xmlns:p='urn:p'>1</p:b><q:b xmlns:q='urn:q'>2</q:b></r>"), R"({"b":[1,2]})");
    EXPECT_EQ(convert("<r><![CDATA[ ]]></r>"), "\" \"");
    EXPECT_EQ(convert("<r>a<![CDATA[<b>]]>c</r>"), "\"a<b>c\"");
    EXPECT_EQ(convert("<r>&amp;&lt;&#65;&#x42;</r>"), "\"&<AB\"");
    // An array may mix scalars and objects, in document order.
    EXPECT_EQ(convert("<r><b>1</b><b><c>2</c></b><b>3</b></r>"), R"({"b":[1,{"c":2},3]})");
}

TEST(XmlBody, WrappedArrays) {
    const XmlHints wrapped = hints_of(R"({"type":"array","xml":{"wrapped":true},"items":{"type":"string"}})");
    // Under a wrapped array hint, every child of the wrapper becomes an item whatever its name.
    // The string item type keeps "1" and "2" as strings.
    EXPECT_EQ(convert("<tags><tag>a</tag><tag>b</tag></tags>", wrapped), R"(["a","b"])");
    EXPECT_EQ(convert("<tags><tag>1</tag><other>2</other></tags>", wrapped), R"(["1","2"])");
    EXPECT_EQ(convert("<tags></tags>", wrapped), "[]");
    // The wrapper's own attributes and text are ignored, which leaves an empty array.
    EXPECT_EQ(convert("<tags a='1'>text</tags>", wrapped), "[]");
    EXPECT_EQ(convert("<tags/>", wrapped), "[]");
    // Without "type":"array", a self-closing wrapper gives null while an empty start and end pair
    // gives [].
    EXPECT_EQ(convert("<tags/>", hints_of(R"({"xml":{"wrapped":true}})")), "null");
    EXPECT_EQ(convert("<tags></tags>", hints_of(R"({"xml":{"wrapped":true}})")), "[]");

    // A wrapped property inside an object, named through the parent's element names.
    const XmlHints pet = hints_of(R"({"type":"object","properties":{
        "id":{"type":"integer","xml":{"attribute":true}},
        "photoUrls":{"type":"array","xml":{"name":"photos","wrapped":true},"items":{"type":"string","xml":{"name":"url"}}},
        "tags":{"type":"array","items":{"type":"string","xml":{"name":"tag"}}}}})");
    // The attribute id "007" reads as the integer 7. photoUrls is read from the element photos,
    // with its url items. Unwrapped tags come from elements named after the items' xml name.
    EXPECT_EQ(convert("<Pet id='007'><photos><url>1</url><url>2</url></photos><tag>x</tag></Pet>", pet),
              R"({"id":7,"photoUrls":["1","2"],"tags":["x"]})");
}

TEST(XmlBody, Attributes) {
    EXPECT_EQ(convert("<r id='5'>x</r>"), R"({"#text":"x","id":5})");
    // A child element wins over an attribute of the same name.
    EXPECT_EQ(convert("<r b='attr'><b>child</b></r>"), R"({"b":"child"})");
    // Namespace declarations and xml:lang are dropped, and a prefixed attribute keeps only its
    // local name c.
    EXPECT_EQ(convert("<r a='1' xmlns='urn:d' xmlns:p='urn:p' p:c='2' xml:lang='en'/>"), R"({"a":1,"c":2})");
    // References in attribute values are expanded, and a literal newline is normalised to a space.
    EXPECT_EQ(convert("<r a='x&#9;y&#xA;z&amp;' b='l1\nl2'/>"), R"({"a":"x\ty\nz&","b":"l1 l2"})");
    const XmlHints named = hints_of(R"({"properties":{"id":{"type":"string","xml":{"attribute":true,"name":"ID"}}}})");
    // The xml name ID maps the attribute onto property id, and the string type keeps "5" as text.
    EXPECT_EQ(convert("<r ID='5'/>", named), R"({"id":"5"})");
    // An attribute whose property is declared as an attribute is kept even in the XSI namespace.
    const XmlHints nil_attribute = hints_of(R"({"properties":{"nil":{"type":"boolean","xml":{"attribute":true}}}})");
    EXPECT_EQ(convert("<r xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:nil='1'/>", nil_attribute),
              R"({"nil":true})");
}

// xsi:nil with true, or with 1 surrounded by spaces, gives null. false leaves the string-typed
// empty element as "".
TEST(XmlBody, Nil) {
    const XmlHints text = hints_of(R"({"type":"string"})");
    const std::string xsi = " xmlns:i='http://www.w3.org/2001/XMLSchema-instance'";
    EXPECT_EQ(convert("<r" + xsi + " i:nil='true'/>", text), "null");
    EXPECT_EQ(convert("<r" + xsi + " i:nil=' 1 '></r>", text), "null");
    EXPECT_EQ(convert("<r" + xsi + " i:nil='false'/>", text), "\"\"");
    // An empty element reads by its hints: "" for string, {} for object, and null with no type or
    // an integer type.
    EXPECT_EQ(convert("<r/>", text), "\"\"");
    EXPECT_EQ(convert("<r/>"), "null");
    EXPECT_EQ(convert("<r/>", hints_of(R"({"type":"object"})")), "{}");
    EXPECT_EQ(convert("<r/>", hints_of(R"({"type":"integer"})")), "null");
    EXPECT_EQ(convert("<r nil='true'/>", text), R"({"nil":true})");  // no namespace: an ordinary attribute
}

TEST(XmlBody, DepthLimit) {
    // Nests depth <e> elements, optionally around one more empty <e/> at the centre.
    const auto nested = [](int depth, bool empty_innermost) {
        std::string body;
        for (int i = 0; i < depth; ++i) body += "<e>";
        if (empty_innermost) body += "<e/>";
        for (int i = 0; i < depth; ++i) body += "</e>";
        return body;
    };
    // 128 levels are accepted. The root itself is dropped, so the output starts with {"e":.
    EXPECT_EQ(convert(nested(128, false)).substr(0, 5), "{\"e\":");
    // One level more fails specifically as TooDeep.
    EXPECT_EQ(convert(nested(129, false)), error_of(XmlBodyErrorKind::TooDeep));
    EXPECT_EQ(convert(nested(128, true)).substr(0, 5), "{\"e\":");  // an empty element at depth 129
    // Very deep input is rejected with an error instead of a result.
    EXPECT_EQ(convert(nested(100000, false)).substr(0, 5), "error");
}

TEST(XmlBody, Encodings) {
    // The declared encoding turns the Latin-1 byte into its two-byte UTF-8 form.
    EXPECT_EQ(convert("<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xE9</r>"), "\"caf\xC3\xA9\"");
    EXPECT_EQ(convert("<?xml version='1.0' encoding=\"latin1\" standalone='yes'?><r>\x80</r>"), "\"\xE2\x82\xAC\"");
    // Without a declaration the body is read as UTF-8, and an invalid byte there is Undecodable.
    EXPECT_EQ(convert("<r>caf\xE9</r>"), error_of(XmlBodyErrorKind::Undecodable));
    EXPECT_EQ(convert("<?xml version='1.0' encoding='no-such-label'?><r/>"),
              error_of(XmlBodyErrorKind::UnknownEncoding));
    // The error detail repeats the unknown label, with its invalid byte replaced by the Unicode
    // replacement character.
    auto unknown = xml::xml_body_to_json({}, "<?xml version='1.0' encoding='x\xFF'?><r/>");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().detail, "x\xEF\xBF\xBD");
    // A declaration naming UTF-16 on a body without a byte order mark reads it as UTF-8.
    EXPECT_EQ(convert("<?xml version='1.0' encoding='UTF-16'?><r>\xC3\xA9</r>"), "\"\xC3\xA9\"");
    // A declaration after white space is not consulted.
    EXPECT_EQ(convert(" <?xml version='1.0' encoding='latin1'?><r>\xE9</r>"), error_of(XmlBodyErrorKind::Undecodable));
    // A malformed pseudo-attribute before the encoding: UTF-8.
    EXPECT_EQ(convert("<?xml version=1.0 encoding='latin1'?><r>\xE9</r>"), error_of(XmlBodyErrorKind::Undecodable));

    // A UTF-16LE byte order mark selects that encoding, with no declaration needed.
    const std::string utf16le = bytes("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0");
    EXPECT_EQ(convert(utf16le), "\"\xC3\xA9\"");
    // One extra byte leaves an incomplete UTF-16 unit, which is Undecodable.
    EXPECT_EQ(convert(utf16le + std::string(1, 'x')), error_of(XmlBodyErrorKind::Undecodable));
    // A big-endian mark selects UTF-16BE.
    EXPECT_EQ(convert(bytes("\xFE\xFF\0<\0r\0>\0"
                            "1\0<\0/\0r\0>")),
              "1");
    EXPECT_EQ(convert(bytes("\xFF\xFE\0\xD8<\0")), error_of(XmlBodyErrorKind::Undecodable));  // lone surrogate
    // A UTF-8 byte order mark wins over a declaration that names latin1.
    EXPECT_EQ(convert("\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><r>\xC3\xA9</r>"), "\"\xC3\xA9\"");
    // Shift_JIS through its label, strictly: a truncated sequence is undecodable.
    EXPECT_EQ(convert("<?xml version='1.0' encoding='shift_jis'?><r>\x82\xA0</r>"), "\"\xE3\x81\x82\"");
    EXPECT_EQ(convert("<?xml version='1.0' encoding='shift_jis'?><r>\x82"), error_of(XmlBodyErrorKind::Undecodable));
}

TEST(XmlBody, EncodingLabels) {
    // Labels are trimmed and matched without regard to case. ISO-8859-1 maps to windows-1252, as
    // the Encoding Standard defines.
    EXPECT_EQ(xml::encoding_for_label(" ISO-8859-1\t"), "windows-1252");
    EXPECT_EQ(xml::encoding_for_label("utf8"), "UTF-8");
    EXPECT_EQ(xml::encoding_for_label("UTF-16"), "UTF-16LE");
    // This label resolves to the "replacement" encoding. Unsupported labels such as utf-7, and the
    // empty label, give an empty optional.
    EXPECT_EQ(xml::encoding_for_label("iso-2022-kr"), "replacement");
    EXPECT_EQ(xml::encoding_for_label("Shift_JIS"), "Shift_JIS");
    EXPECT_FALSE(xml::encoding_for_label("utf-7"));
    EXPECT_FALSE(xml::encoding_for_label(""));
    // Every encoding the table names decodes ASCII here.
    for (const char* label :
         {"866",         "latin2",  "iso-8859-3",  "iso-8859-4",     "cyrillic", "arabic",      "greek",  "hebrew",
          "logical",     "latin6",  "iso-8859-13", "iso-8859-14",    "l9",       "iso-8859-16", "koi8-r", "koi8-u",
          "mac",         "dos-874", "cp1250",      "cp1251",         "cp1252",   "cp1253",      "cp1254", "cp1255",
          "cp1256",      "cp1257",  "cp1258",      "x-mac-cyrillic", "gbk",      "gb18030",     "big5",   "euc-jp",
          "iso-2022-jp", "sjis",    "euc-kr",      "x-user-defined"}) {
        // Each label must resolve to an encoding, and that encoding must leave ASCII bytes
        // unchanged.
        const auto encoding = xml::encoding_for_label(label);
        ASSERT_TRUE(encoding) << label;
        EXPECT_EQ(xml::decode_to_utf8("<r>a</r>", *encoding), "<r>a</r>") << label;
    }
}

TEST(XmlBody, InternalEntities) {
    // w nests c, and nl holds a literal newline. m holds markup, and amp2's value spells a
    // character reference that survives declaration as "&#38;".
    const std::string dtd =
        "<!DOCTYPE r [<!ENTITY c 'caf&#233;'><!ENTITY w '&c;!'><!ENTITY amp2 '&#38;#38;'>"
        "<!ENTITY m '<b/>'><!ENTITY nl 'a\nb'><!ENTITY sp ' '>]>";
    struct Case {
        std::string body;
        std::string value;
    };
    const std::vector<Case> cases = {
        {dtd + "<r>&c;</r>", "\"caf\xC3\xA9\""},
        {dtd + "<r>&w;&w;</r>", "\"caf\xC3\xA9!caf\xC3\xA9!\""},
        {dtd + "<r>&amp2;</r>", "\"&\""},  // a reference the replacement text spells is read again
        {dtd + "<r a='&w;' b='&nl;'/>", "{\"a\":\"caf\xC3\xA9!\",\"b\":\"a b\"}"},
        {dtd + "<r>&sp;<b/></r>", "{\"#text\":\" \",\"b\":null}"},    // a reference is content
        {dtd + "<r>&m;</r>", error_of(XmlBodyErrorKind::Reference)},  // markup in an entity is not read
        {dtd + "<r a='&m;'/>", "error"},
        {"<r>&undeclared;</r>", "error"},
        {"<r>&#xD800;</r>", "error"},
        {"<r>&#0;</r>", "error"},
        {dtd + "&c;<r/>", "error"},
    };
    // Cases that expect "error" compare only the prefix, so any failure kind passes.
    for (const Case& c : cases) {
        const std::string got = convert(c.body);
        EXPECT_EQ(c.value == "error" ? got.substr(0, 5) : got, c.value) << c.body;
    }
    auto markup = xml::xml_body_to_json({}, dtd + "<r>&m;</r>");
    ASSERT_FALSE(markup);
    EXPECT_EQ(markup.error().detail, "m");
}

TEST(XmlBody, EntityExpansionIsBounded) {
    // Each level references the previous one ten times. lol9 would therefore expand to 10^9 copies
    // of "lol", about 3×10^9 bytes.
    std::string laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
    std::string previous = "lol";
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "lol" + std::to_string(i);
        laughs += "<!ENTITY " + name + " '";
        for (int k = 0; k < 10; ++k) laughs += "&" + previous + ";";
        laughs += "'>";
        previous = name;
    }
    laughs += "]><lolz>&lol9;</lolz>";
    // The expansion must fail inside element content.
    EXPECT_EQ(convert(laughs).substr(0, 5), "error");
    EXPECT_EQ(convert(laughs.substr(0, laughs.size() - 17) + "<lolz a='&lol9;'/>").substr(0, 5), "error");

    // Many plain references: what they expand to, and how many they are, are bounded for the body.
    const auto repeated = [](std::string_view value, std::size_t times) {
        // Builds a document that declares e once and references it times times in the root's text.
        std::string body = "<!DOCTYPE r [<!ENTITY e '" + std::string(value) + "'>]><r>";
        for (std::size_t i = 0; i < times; ++i) body += "&e;";
        return body + "</r>";
    };
    const std::string kilobyte(1024, 'k');
    // kMaxEntityBytes / 1024 references of 1 KiB reach the byte limit exactly. The result is that
    // text in quotes, hence the +2.
    EXPECT_EQ(convert(repeated(kilobyte, xml::kMaxEntityBytes / 1024)).size(), xml::kMaxEntityBytes + 2);
    // One more KiB goes past the byte limit and fails as Bounded.
    EXPECT_EQ(convert(repeated(kilobyte, xml::kMaxEntityBytes / 1024 + 1)), error_of(XmlBodyErrorKind::Bounded));
    // Empty replacements add no bytes, but the number of references is capped on its own.
    EXPECT_EQ(convert(repeated("", xml::kMaxEntityExpansions)), "null");
    EXPECT_EQ(convert(repeated("", xml::kMaxEntityExpansions + 1)), error_of(XmlBodyErrorKind::Bounded));
}

TEST(XmlBody, UnwrappedArraysReadTheirElementsAsItems) {
    struct Case {
        const char* schema;
        const char* body;
        const char* value;
    };
    // Items take the elements named by their xml name, or by the property name. A reference
    // through $defs resolves the item type, so 1 becomes 1.0 while x stays a string. Items with no
    // type stay strings, and an empty element gives an empty array.
    const std::vector<Case> cases = {
        {R"({"properties":{"v":{"type":"array","items":{"type":"integer","xml":{"name":"n"}}}}})",
         "<o><n>1</n><n> 2 </n></o>", R"({"v":[1,2]})"},
        {R"({"properties":{"v":{"type":"array","items":{"type":"integer"}}}})", "<o><v>7</v></o>", R"({"v":[7]})"},
        {R"({"properties":{"v":{"type":["array","null"],"items":{"type":["boolean","null"]}}}})",
         "<o><v>1</v><v>null</v></o>", R"({"v":[true,null]})"},
        {R"({"properties":{"v":{"$ref":"#/$defs/A"}},"$defs":{"A":{"type":"array","items":{"$ref":"#/$defs/N"}},
            "N":{"type":"number"}}})",
         "<o><v>1</v><v>x</v></o>", R"({"v":[1.0,"x"]})"},
        // Items that are objects: their children and attributes by the items' hints.
        {R"({"properties":{"v":{"type":"array","items":{"properties":{
            "k":{"type":"string"},"id":{"type":"string","xml":{"attribute":true}}}}}}})",
         "<o><v id='01'><k>007</k></v><v id='2'/></o>", R"({"v":[{"id":"01","k":"007"},{"id":"2"}]})"},
        // Items without hints, and empty elements, read as the array's own.
        {R"({"properties":{"v":{"type":"array","items":{"enum":["1"]}}}})", "<o><v>1</v></o>", R"({"v":["1"]})"},
        {R"({"properties":{"v":{"type":"array","items":{"type":"integer"}}}})", "<o><v/></o>", R"({"v":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.body, hints_of(c.schema)), c.value) << c.schema;
}

// The charset from the content type is passed as a third argument. A byte order mark still wins,
// but the charset outranks the XML declaration.
TEST(XmlBody, CharsetOfTheContentType) {
    struct Case {
        std::string charset;
        std::string body;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"iso-8859-1", "<r>caf\xE9</r>", "\"caf\xC3\xA9\""},
        {" US-ASCII", "<r>\x80</r>", "\"\xE2\x82\xAC\""},  // the Encoding Standard's reading of ASCII
        {"utf-16le", bytes("<\0r\0>\0\xE9\0<\0/\0r\0>\0"), "\"\xC3\xA9\""},
        {"utf-16", bytes("\0<\0r\0>\0\xE9\0<\0/\0r\0>"), "\"\xC3\xA9\""},  // no mark: the first character
        {"utf-16", bytes("<\0r\0>\0\xE9\0<\0/\0r\0>\0"), "\"\xC3\xA9\""},
        {"utf-16be", bytes("\0<\0r\0>\0\xE9\0<\0/\0r\0>"), "\"\xC3\xA9\""},
        // It comes before the declaration, after the byte-order mark.
        {"latin1", "<?xml version='1.0' encoding='utf-8'?><r>\xC3\xA9</r>", "\"\xC3\x83\xC2\xA9\""},
        {"latin1", "\xEF\xBB\xBF<r>\xC3\xA9</r>", "\"\xC3\xA9\""},
        {"utf-8", bytes("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0"), "\"\xC3\xA9\""},
        {"utf-8", "<r>caf\xE9</r>", error_of(XmlBodyErrorKind::Undecodable)},
        // A label naming no encoding known here is passed over: UTF-8 or the declaration reads the body.
        {"x-unheard-of", "<r>caf\xC3\xA9</r>", "\"caf\xC3\xA9\""},
        {"latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xE9</r>", "\"caf\xC3\xA9\""},
        {"iso-2022-kr", "<r>caf\xC3\xA9</r>", "\"caf\xC3\xA9\""},
        {"binary", "<r>caf\xE9</r>", error_of(XmlBodyErrorKind::Undecodable)},
    };
    for (const Case& c : cases) {
        auto result = xml::xml_body_to_json({}, c.body, c.charset);
        EXPECT_EQ(result ? to_json(*result) : error_of(result.error().kind), c.value) << c.charset;
    }
}

TEST(XmlBody, AttributesAndNamespacesOfATagAreBounded) {
    // Returns n attributes named prefix0, prefix1 and so on, each with the value '1'.
    const auto attributes = [](std::size_t n, std::string_view prefix) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += " " + std::string(prefix) + std::to_string(i) + "='1'";
        return out;
    };
    const std::size_t most = xml::kMaxXmlAttributes;
    // Exactly kMaxXmlAttributes attributes are accepted. One more fails as Bounded, and namespace
    // declarations count toward the limit too.
    EXPECT_EQ(convert("<r" + attributes(most, "a") + "/>").substr(0, 10), "{\"a0\":1,\"a");
    EXPECT_EQ(convert("<r" + attributes(most + 1, "a") + "/>"), error_of(XmlBodyErrorKind::Bounded));
    EXPECT_EQ(convert("<r" + attributes(most + 1, "xmlns:p") + "><b/></r>"), error_of(XmlBodyErrorKind::Bounded));
    // Declarations in scope add up through the open elements, and end with them.
    const std::string half = attributes(most / 2 + 1, "xmlns:p");
    const std::string other = attributes(most / 2 + 1, "xmlns:q");
    EXPECT_EQ(convert("<r" + half + "><b" + other + "/></r>"), error_of(XmlBodyErrorKind::Bounded));
    EXPECT_EQ(convert("<r" + half + "><b" + other + "></b></r>"), error_of(XmlBodyErrorKind::Bounded));
    // A closed element's declarations leave scope, so siblings can each carry half the limit.
    EXPECT_EQ(convert("<r><b" + half + "></b><b" + half + "/><b" + half + "></b></r>"), R"({"b":[null,null,null]})");
    // Markup that is no tag, and quoted text, holds no attributes.
    const std::string many = attributes(most + 1, "a");
    // Attribute-like text inside an entity value, a comment, a quoted value or CDATA does not
    // count. The value starts with "#text", taken from the CDATA.
    EXPECT_EQ(convert("<!DOCTYPE r [<!ENTITY e \"<x" + many + ">\">]><!--<r" + many + "/>--><r a=\">" + many +
                      "\"><![CDATA[<r" + many + ">]]></r>")
                  .substr(0, 5),
              "{\"#te");
}

TEST(XmlBody, ExternalEntitiesAreNotRead) {
    // A file whose content would show if it were read; and one that cannot be read at all.
    const auto path = std::filesystem::temp_directory_path() / ("vc-xml-entity-" + std::to_string(::getpid()));
    std::ofstream(path) << "SECRET";
    for (const std::string& system :
         {"file://" + path.string(), std::string("file:///etc/passwd"), std::string("http://127.0.0.1:9/x")}) {
        const std::string body = "<!DOCTYPE r [<!ENTITY x SYSTEM '" + system + "'>]><r>&x;</r>";
        // Referencing an external general entity fails as Reference.
        EXPECT_EQ(convert(body), error_of(XmlBodyErrorKind::Reference)) << system;
        const std::string dtd = "<!DOCTYPE r SYSTEM '" + system + "'><r>1</r>";
        // An external DTD subset is ignored, and the body still parses as 1.
        EXPECT_EQ(convert(dtd), "1") << system;
        const std::string parameter = "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + system + "'> %p;]><r>&x;</r>";
        // An external parameter entity fails with some error.
        EXPECT_EQ(convert(parameter).substr(0, 5), "error") << system;
    }
    // Removes the temporary file after all identifiers have been tried.
    std::filesystem::remove(path);
}

}  // namespace
