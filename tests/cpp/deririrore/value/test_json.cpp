/*
 * Checks the JSON reader and writer against each other. parse_json returns either a Value tree or
 * an error holding a message and a byte offset, and to_json writes a tree back in compact form.
 * Objects come out sorted by key bytes, with the last of duplicate keys kept. Number texts keep
 * their source spelling, and escapes are decoded on reading and re-escaped only where needed on
 * writing. Nesting is capped at 512 levels unless a depth is passed as the second argument. Most
 * cases feed a text through parse_json and then check the tree through accessors, through to_json
 * output or through identical() after a second parse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "deririrore/value/json.hpp"
#include "deririrore/value/value.hpp"

namespace dv = deririrore::value;
using dv::Value;

TEST(JsonReader, ReadsTreesWithSortedMembersAndExactNumberTexts) {
    // Four members are written and three come back: "b" appears twice and keeps its later string.
    // The array it first held, with a 23-digit integer and an exponent of minus two million, still
    // has to parse without a range error.
    auto r = dv::parse_json(R"( {"b": [1.0, -0, 1E+2, 12345678901234567890123, 1e-2000000],
                                 "a": {"y": true, "x": null}, "ba": "s", "b": "later wins"} )");
    ASSERT_TRUE(r) << r.error().message;
    const Value& v = *r;
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.size(), 3u);
    // Members are ordered by key bytes, so "b" sorts before "ba" and "a" before both, whatever
    // order the text gives them.
    EXPECT_EQ(v.as_object()[0].key, "a");
    EXPECT_EQ(v.as_object()[1].key, "b");
    EXPECT_EQ(v.as_object()[2].key, "ba");
    EXPECT_EQ(v.find("b")->as_string(), "later wins");
    EXPECT_EQ(dv::to_json(v), R"({"a":{"x":null,"y":true},"b":"later wins","ba":"s"})");

    auto nums = dv::parse_json("[1.0, -0, 1E+2, 12345678901234567890123, 1e-2000000, 0.1]");
    ASSERT_TRUE(nums);
    std::vector<std::string_view> texts;
    // number_text gives back the spelling from the source. So "1E+2" keeps its capital E and sign,
    // "-0" keeps its minus, and "1.0" keeps its fraction digit.
    for (const Value& n : nums->as_array()) texts.push_back(n.number_text());
    EXPECT_EQ(texts, (std::vector<std::string_view>{"1.0", "-0", "1E+2", "12345678901234567890123", "1e-2000000", "0.1"}));
}

TEST(JsonReader, ScalarsAndStrings) {
    struct Case {
        std::string text;
        std::string json_out;
    };
    const std::vector<Case> cases = {
        {"  7  ", "7"},
        {"null", "null"},
        {"true", "true"},
        {R"("a\u0000b\n\t\"\\\/\u00e9\ud83d\ude00")", "\"a\\u0000b\\n\\t\\\"\\\\/\xc3\xa9\xf0\x9f\x98\x80\""},
        {R"("\u001F\b\f\r")", R"("\u001f\b\f\r")"},
        {R"({"\u0062":1,"a":2})", R"({"a":2,"b":1})"},
        {"[[], {}, [[]], \"\"]", R"([[],{},[[]],""])"},
    };
    for (const auto& c : cases) {
        auto r = dv::parse_json(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(dv::to_json(*r), c.json_out) << c.text;
    }
    auto s = dv::parse_json(R"("\ud83d\ude00")");
    ASSERT_TRUE(s);
    // The surrogate pair is joined into one four-byte UTF-8 sequence rather than two three-byte
    // halves.
    EXPECT_EQ(s->as_string(), "\xf0\x9f\x98\x80");
}

TEST(JsonReader, RejectsInvalidTexts) {
    const std::vector<std::string> cases = {
        "",
        "   ",
        "[1] x",
        "[1]]",
        "{} {}",
        "1 2",
        "+1",
        "01",
        "-01",
        "1.",
        ".5",
        "1e",
        "-",
        "NaN",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{1:2}",
        "[",
        "{\"a\":",
        "tru",
        "nulll",
        R"("\x")",
        R"("\u12")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"({"\ud800":1})",
        "\"tab\there\"",
        "\"\xff\"",
        "[\"\xc3\x28\"]",
        "\"unterminated",
        // A string value followed by ":" and a closing bracket once read as if the rest were absent.
        R"({"a":"b":}})",
        R"({"type":"string":},"extra":1})",
        R"(["a":]])",
        R"({"":"":}})",
        R"({"a":"b":1})",
        R"({"a"x:1})",
    };
    for (const auto& text : cases) {
        auto r = dv::parse_json(text);
        EXPECT_FALSE(r) << "accepted: " << text;
        // error() is read only when parsing failed, because an accepted result holds no error.
        if (!r) {
            EXPECT_FALSE(r.error().message.empty());
        }
    }
    auto trailing = dv::parse_json("[1] x");
    ASSERT_FALSE(trailing);
    // The offset points at the first byte that cannot follow a complete value. In "[1] x" the
    // bytes are '[' at 0, '1' at 1, ']' at 2, a space at 3 and 'x' at 4.
    EXPECT_EQ(trailing.error().offset, 4u);
    auto escape = dv::parse_json(R"(["ok", "\q"])");
    ASSERT_FALSE(escape);
    EXPECT_NE(escape.error().message.find("escape"), std::string::npos);
    // In ["ok", "\q"] the backslash of the bad escape sits at byte 8, and that is where the error
    // is placed.
    EXPECT_EQ(escape.error().offset, 8u);

    // Each way an escape fails is named, at the escape's backslash.
    struct EscapeCase {
        const char* text;
        const char* message;
    };
    const EscapeCase escapes[] = {
        {R"(["\x"])", "invalid escape in string (at byte 2)"},
        {R"(["\u12G4"])", "invalid \\u escape in string (at byte 2)"},
        {R"(["\u12"])", "invalid \\u escape in string (at byte 2)"},
        {R"(["\uDC00"])", "lone surrogate in string (at byte 2)"},
        {R"(["\uD800x"])", "lone surrogate in string (at byte 2)"},
        {R"(["\uD800\u0041"])", "lone surrogate in string (at byte 2)"},
        {R"(["\uD800\uZZZZ"])", "lone surrogate in string (at byte 2)"},
    };
    for (const auto& c : escapes) {
        auto r = dv::parse_json(c.text);
        ASSERT_FALSE(r) << "accepted: " << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_EQ(r.error().offset, 2u) << c.text;
    }
}

TEST(JsonReader, StringsFindEscapesAndControlsAtEveryPositionOfAWord) {
    // Strings and keys of up to 40 bytes with one special byte at each position: words of eight
    // bytes are skipped at once, so a miss at any offset would misread the string.
    struct Special {
        std::string written;
        std::string decoded;  // empty: the text is refused at the special byte
    };
    const std::vector<Special> specials = {
        {"\\n", "\n"},    {"\\\"", "\""}, {"\\\\", "\\"}, {"\\u0041", "A"}, {"\xc3\xa9", "\xc3\xa9"},
        {"\x7f", "\x7f"}, {" ", " "},     {"!", "!"},     {"\x01", ""},     {"\x1f", ""},
        {"\t", ""},
    };
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const auto& special : specials) {
                std::string plain(length, 'x');
                // The filler cycles through 'a' to 'z', so it holds no byte that needs escaping.
                // Only the inserted special byte can change how the text is read.
                for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<char>('a' + i % 26);
                const std::string written = plain.substr(0, at) + special.written + plain.substr(at);
                const std::string decoded = plain.substr(0, at) + special.decoded + plain.substr(at);
                // The same text is tried both as a string value and as an object key, so both
                // readings are checked at every position.
                auto as_string = dv::parse_json("\"" + written + "\"");
                auto as_key = dv::parse_json("{\"" + written + "\": 1}");
                // An empty decoded form marks raw control bytes below 0x20, which the reader
                // refuses. 0x7f and non-ASCII bytes are not controls here and pass through
                // unchanged.
                if (special.decoded.empty()) {
                    EXPECT_FALSE(as_string) << written;
                    EXPECT_FALSE(as_key) << written;
                } else {
                    ASSERT_TRUE(as_string) << written << ": " << as_string.error().message;
                    EXPECT_EQ(as_string->as_string(), decoded) << written;
                    ASSERT_TRUE(as_key) << written << ": " << as_key.error().message;
                    EXPECT_EQ(as_key->as_object().at(0).key, decoded) << written;
                }
            }
        }
    }
}

TEST(JsonReader, ConsecutiveDocumentsOfEverySizeReadAlike) {
    // Small documents share the thread's parser and buffer; one over a megabyte (far past the reuse
    // limit) gets its own. A long document before a short one must leave nothing behind, nor a deep
    // limit a shallow one.
    std::string big = "[";
    // Each element is a quoted number followed by "abcdef", about a dozen bytes, so 120000 of them
    // exceed the 1 MiB that is asserted next.
    for (int i = 0; i < 120000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "abcdef\"";
    big += "]";
    ASSERT_GT(big.size(), std::size_t{1} << 20);
    const std::string long_small = "[\"" + std::string(5000, 'q') + "\", {\"k\": [1, 2, 3]}]";
    const std::string near_limit = "[\"" + std::string(200000, 'm') + "\"]";
    struct Step {
        std::string text;
        std::size_t depth;
        bool ok;
        std::string written;
    };
    // The order matters. A long document comes before short ones, a truncated "[1" fails between
    // successes, and the large document is followed by small ones. The same three-deep text then
    // fails at depth 2 and passes at depth 3, so a limit from one call must not carry into the
    // next. For the duplicate keys, the last values win: a ends as 4 and b as 5.
    const std::vector<Step> steps = {
        {long_small, 512, true, ""},
        {"[1]", 512, true, "[1]"},
        {near_limit, 512, true, ""},
        {"[1", 512, false, ""},
        {big, 512, true, ""},
        {"{\"b\": 1, \"a\": 2, \"b\": 3, \"a\": 4, \"b\": 5}", 512, true, R"({"a":4,"b":5})"},
        {"[[[1]]]", 2, false, ""},
        {"[[[1]]]", 3, true, "[[[1]]]"},
        {"true", 512, true, "true"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text.substr(0, 40));
        auto r = dv::parse_json(step.text, step.depth);
        ASSERT_EQ(r.has_value(), step.ok);
        if (!r) continue;
        // An empty written text means only the size checks below apply to that step.
        if (!step.written.empty()) {
            EXPECT_EQ(dv::to_json(*r), step.written);
        }
        if (step.text == big) {
            EXPECT_EQ(r->size(), 120000u);
        }
        if (step.text == near_limit) {
            EXPECT_EQ(r->as_array().at(0).as_string().size(), 200000u);
        }
        if (step.text == long_small) {
            EXPECT_EQ(r->as_array().at(0).as_string().size(), 5000u);
        }
    }
}

TEST(JsonReader, NestingBeyondTheLimitIsAnErrorNotACrash) {
    const std::size_t n = 100000;
    const std::string deep = std::string(n, '[') + std::string(n, ']');
    // A hundred thousand nested arrays must come back as an error whose message names the nesting
    // limit and the number 512, instead of running out of stack.
    auto r = dv::parse_json(deep);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("nesting"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("512"), std::string::npos) << r.error().message;

    std::string objects;
    // Six hundred nested objects cross the same limit through object members instead of arrays.
    for (int i = 0; i < 600; ++i) objects += "{\"a\":";
    objects += "1" + std::string(600, '}');
    EXPECT_FALSE(dv::parse_json(objects));
    EXPECT_FALSE(dv::parse_json(std::string(n, '[')));

    // The limit counts container levels inclusively. With the default, 512 levels pass and 513
    // fail; with a limit of 10, 10 levels pass and 11 fail.
    EXPECT_TRUE(dv::parse_json(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(dv::parse_json(std::string(513, '[') + std::string(513, ']')));
    EXPECT_TRUE(dv::parse_json(std::string(10, '[') + std::string(10, ']'), 10));
    EXPECT_FALSE(dv::parse_json(std::string(11, '[') + std::string(11, ']'), 10));
}

TEST(JsonWriter, RoundTripsAndEscapes) {
    const std::vector<std::string> texts = {
        R"({"a":[1,2.50,-0.0,1E+2,{"":"x"}],"b":{"c":null,"d":false}})",
        R"(["\"\\\n\u0001","/\u007f\u00ff"])",
        "[]",
        "{}",
    };
    for (const auto& t : texts) {
        auto r = dv::parse_json(t);
        ASSERT_TRUE(r) << t;
        std::string once = dv::to_json(*r);
        auto again = dv::parse_json(once);
        ASSERT_TRUE(again) << once;
        // A written tree read back must be identical to the first one, including number texts such
        // as "2.50", "-0.0" and "1E+2".
        EXPECT_TRUE(dv::identical(*r, *again)) << once;
    }
    std::string out;
    dv::append_json_string(out, std::string("q\"b\\c\x01\x1f\x7f/\xc3\xa9", 11));
    EXPECT_EQ(out, "\"q\\\"b\\\\c\\u0001\\u001f\x7f/\xc3\xa9\"");
}

TEST(JsonReader, MembersOrderByKeyBytesWhenKeysShareLongBeginningsOrHoldZeroBytes) {
    // Keys are first ordered by their first eight bytes: keys equal there, keys shorter than eight
    // bytes against longer ones that go on with zero bytes, and keys that end right at the end of
    // the text must still come out in bytewise order, each once, the last given winning.
    using namespace std::string_literals;
    struct Key {
        std::string json;  // as written in the text
        std::string bytes;
    };
    const std::vector<Key> keys = {
        {"", ""},
        {"a", "a"},
        {"a\\u0000", "a\0"s},
        {"a\\u0000b", "a\0b"s},
        {"a\\u0001", "a\1"s},
        {"ab", "ab"},
        {"abcdefg", "abcdefg"},
        {"abcdefgh", "abcdefgh"},
        {"abcdefgh\\u0000", "abcdefgh\0"s},
        {"abcdefghi", "abcdefghi"},
        {"abcdefgg~", "abcdefgg~"},
        {"abcdefgi", "abcdefgi"},
        {"zzzzzzzzzzzzzzzzzzzz1", "zzzzzzzzzzzzzzzzzzzz1"},
        {"zzzzzzzzzzzzzzzzzzzz0", "zzzzzzzzzzzzzzzzzzzz0"},
        {"\\u00e9", "\xc3\xa9"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xc3\xa8\xc3\xa9", "\xc3\xa8\xc3\xa9"},
        {"b", "b"},
    };
    // Orders of the keys given: as listed, reversed, interleaved, and repeated so that an object
    // holds more than a small sort's share and each key comes twice.
    std::vector<std::vector<std::size_t>> orders(4);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        orders[0].push_back(i);
        orders[1].push_back(keys.size() - 1 - i);
        // Multiplying by 7 modulo 18 visits each of the 18 keys once, because 7 and 18 share no
        // factor. This gives an order unlike both the listed and the reversed one.
        orders[2].push_back((i * 7) % keys.size());
    }
    orders[3] = orders[1];
    // The fourth order is the reversed order followed by the interleaved one: 36 entries, with
    // every key written twice.
    orders[3].insert(orders[3].end(), orders[2].begin(), orders[2].end());
    // Only keys with an index below size are written, so every prefix of the key list is tried in
    // all four orders.
    for (std::size_t size = 1; size <= keys.size(); ++size) {
        for (const auto& order : orders) {
            std::string text = "{";
            std::vector<std::pair<std::string, std::size_t>> expected;  // bytes, last position
            std::size_t position = 0;
            for (std::size_t k : order) {
                if (k >= size) continue;
                // Each member's value is its position in the text, so the value read back shows
                // which occurrence of a duplicate survived.
                text += (position ? "," : "") + ("\"" + keys[k].json + "\":") + std::to_string(position);
                // Duplicates are matched on decoded bytes, so two spellings of the same key merge,
                // and the entry keeps the last position seen.
                auto same = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& e) { return e.first == keys[k].bytes; });
                if (same == expected.end()) {
                    expected.emplace_back(keys[k].bytes, position);
                } else {
                    same->second = position;
                }
                ++position;
            }
            text += "}";
            // std::string compares its chars as unsigned bytes, which gives the bytewise key order
            // the reader is expected to produce. Keys are unique by this point, so the position
            // never breaks a tie.
            std::sort(expected.begin(), expected.end());
            auto r = dv::parse_json(text);
            ASSERT_TRUE(r) << text;
            const Value::Object& members = r->as_object();
            ASSERT_EQ(members.size(), expected.size()) << text;
            for (std::size_t i = 0; i < members.size(); ++i) {
                EXPECT_EQ(members[i].key, expected[i].first) << text;
                EXPECT_EQ(members[i].value.number_text(), std::to_string(expected[i].second)) << text;
            }
            // The same object as the last value of an array: its keys now lie near the end of the text.
            auto nested = dv::parse_json("[" + text + "]");
            ASSERT_TRUE(nested) << text;
            EXPECT_TRUE(dv::identical(nested->as_array()[0], *r)) << text;
        }
    }
}

TEST(JsonReader, MembersSortAndDeduplicateAtEverySizeAndWithEscapedKeys) {
    // Objects past a few members are ordered by another sort than small ones; keys with escapes are
    // decoded into storage that inner objects share with the outer ones and give back on closing.
    for (int n : {2, 15, 16, 17, 40}) {
        std::string text = "{";
        std::string expected = "{";
        for (int i = n - 1; i >= 0; --i) {
            // Indices below 10 get a leading zero, so for these sizes the string order of the keys
            // matches their numeric order.
            const std::string key = "k" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            text += "\"" + key + "\": " + std::to_string(i) + ", ";
        }
        for (int i = 0; i < n; ++i) {
            const std::string key = "k" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            // Every third key is written a second time with "late", and k00 then gets a third
            // value, "last". The expected text's first "late" belongs to k00 and is replaced
            // accordingly.
            if (i % 3 == 0) text += "\"" + key + "\": \"late\", ";
            expected += (i ? ",\"" : "\"") + key + "\":" + (i % 3 == 0 ? "\"late\"" : std::to_string(i));
        }
        text += "\"k00\": \"last\"}";
        expected += "}";
        expected.replace(expected.find("\"late\""), 6, "\"last\"");
        auto r = dv::parse_json(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(dv::to_json(*r), expected) << n;

        Value::Object members;
        for (const auto& m : r->as_object()) members.push_back(m);
        std::reverse(members.begin(), members.end());
        members.push_back(dv::Member{"k01", Value::null()});
        // Value::object is given the members in reverse order plus a second "k01" at the end. It
        // has to sort them, keep the later null for k01, and keep n members.
        Value rebuilt = Value::object(std::move(members));
        EXPECT_EQ(rebuilt.find("k01")->kind(), dv::ValueKind::Null);
        EXPECT_EQ(rebuilt.size(), static_cast<std::size_t>(n));
        EXPECT_TRUE(std::is_sorted(rebuilt.as_object().begin(), rebuilt.as_object().end(),
                                   [](const dv::Member& a, const dv::Member& b) { return a.key < b.key; }));
    }
    auto escaped = dv::parse_json(
        R"({"\u0062x": {"\u0064": 1, "c": [{"\u00e9": true}], "\u0063": 2}, "\u0061": 3, "ay": {"z\"": null}})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(dv::to_json(*escaped), R"({"a":3,"ay":{"z\"":null},"bx":{"c":2,"d":1}})");

    // A container is built where its first value lay; that value may be a container itself, or one
    // a later duplicate key drops, and an empty container has no first value at all.
    const std::pair<const char*, const char*> nested[] = {
        {R"({"a":[[1],{"b":[]}],"c":{},"a":{"d":[[]]}})", R"({"a":{"d":[[]]},"c":{}})"},
        {R"({"a":{"x":[{}]},"a":[],"a":{"y":[1,[2]]}})", R"({"a":{"y":[1,[2]]}})"},
        {R"([[],[[]],{},[{"a":[]}],"s"])", R"([[],[[]],{},[{"a":[]}],"s"])"},
        {R"([{"b":1,"a":[2]},[{}]])", R"([{"a":[2],"b":1},[{}]])"},
    };
    for (const auto& [text, expected] : nested) {
        auto r = dv::parse_json(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(dv::to_json(*r), expected) << text;
    }
}
