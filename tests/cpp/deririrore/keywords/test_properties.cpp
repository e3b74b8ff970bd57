// properties: the list, map and two-name `required` forms, and the declared-property maps.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "keyword_test_support.hpp"

namespace {

using namespace kwtest;

struct Case {
    std::string schema;
    std::string instance;
    bool valid;
    std::vector<std::string> errors;  // described(iter_errors)
};

TEST(Properties, ValidityAndErrors) {
    const std::vector<Case> cases = {
        {R"({"properties": {"a": {"type": "integer"}}})", R"("x")", true, {}},
        {R"({"properties": {"a": {"type": "integer"}}})", R"({})", true, {}},
        {R"({"properties": {"a": {"type": "integer"}}})", R"({"b": "x"})", true, {}},
        {R"({"properties": {"a": {"type": "integer"}, "b": {"type": "string"}}})",
         R"({"b": 1, "a": "x"})",
         false,
         {"/a @ /properties/a/type: \"x\" is not of type \"integer\"",
          "/b @ /properties/b/type: 1 is not of type \"string\""}},
        {R"({"properties": {"a": false}})", R"({"a": 1})", false, {"/a @ /properties/a: False schema does not allow 1"}},
        {R"({"properties": {"a/b": {"type": "integer"}, "c~d": {"type": "integer"}}})",
         R"({"a/b": "x", "c~d": "y"})",
         false,
         {"/a~1b @ /properties/a~1b/type: \"x\" is not of type \"integer\"",
          "/c~0d @ /properties/c~0d/type: \"y\" is not of type \"integer\""}},
        // More instance properties than declared ones: the other side is walked, same answers.
        {R"({"properties": {"b": {"type": "integer"}}})", R"({"a": 1, "b": "x", "c": 3})", false,
         {"/b @ /properties/b/type: \"x\" is not of type \"integer\""}},
        // Two required names beside at most 14 declared properties: one fused validator.
        {R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})", R"({})", false,
         {" @ /required: \"a\" is a required property", " @ /required: \"b\" is a required property"}},
        {R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})", R"({"a": "x"})", false,
         {" @ /required: \"b\" is a required property", "/a @ /properties/a/type: \"x\" is not of type \"integer\""}},
        {R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})", R"({"a": 1, "b": null})", true, {}},
        // Both names the same: one property satisfies both.
        {R"({"properties": {"a": {}}, "required": ["a", "a"]})", R"({"a": 1})", true, {}},
        {R"({"properties": {"a": {}}, "required": ["a", "a"]})", R"({"b": 1, "c": 2})", false,
         {" @ /required: \"a\" is a required property", " @ /required: \"a\" is a required property"}},
        // Names longer than 16 bytes that differ only in the middle.
        {R"({"properties": {"abcdefgh_X_12345678": {"type": "integer"}}})", R"({"abcdefgh_Y_12345678": "x"})",
         true, {}},
        {R"({"properties": {"abcdefgh_X_12345678": {"type": "integer"}}})", R"({"abcdefgh_X_12345678": "x"})",
         false, {"/abcdefgh_X_12345678 @ /properties/abcdefgh_X_12345678/type: \"x\" is not of type \"integer\""}},
        {R"({"properties": {"": {"type": "integer"}}})", R"({"": "x"})", false,
         {"/ @ /properties//type: \"x\" is not of type \"integer\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema + " on " + c.instance);
        Validator v = build(c.schema);
        Value instance = json(c.instance);
        EXPECT_EQ(v.is_valid(instance), c.valid);
        EXPECT_EQ(described(v.iter_errors(instance)), c.errors);
        expect_consistent(v, instance);
    }
}

TEST(Properties, ValidateReportsMissingNamesBeforePropertyErrors) {
    Validator v = build(R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})");
    auto error = v.validate(json(R"({"a": "x"})"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "\"b\" is a required property");
    EXPECT_EQ(error->schema_path().str(), "/required");
}

TEST(Properties, TraceSequences) {
    const std::vector<TraceSequence> cases = {
        {R"({"properties": {"a": {"type": "integer"}}})", "5", true, {{"", "/properties", 2}}},
        {R"({"properties": {}})", R"({"x": 1})", true, {{"", "/properties", 2}}},
        {R"({"properties": {"a": {"type": "integer"}, "b": true}})",
         R"({"x": 1})",
         true,
         {{"", "/properties/a", 2}, {"", "/properties/b", 2}, {"", "/properties", 2}}},
        {R"({"properties": {"a": {"type": "integer"}, "b": true, "c": false}})",
         R"({"a": "s", "b": 1, "c": 2})",
         false,
         {{"/a", "/properties/a/type", 1},
          {"", "/properties/a", 1},
          {"", "/properties/b", 0},
          {"", "/properties/c", 1},
          {"", "/properties", 1}}},
        {R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})",
         R"({})",
         false,
         {{"", "/properties/a", 2},
          {"", "/properties", 2},
          {"", "/required/0", 1},
          {"", "/required/1", 1},
          {"", "/required", 1}}},
        {R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})",
         "[]",
         true,
         {{"", "/properties", 2}, {"", "/required/0", 2}, {"", "/required/1", 2}, {"", "/required", 2}}},
        {R"({"properties": {"a": {"type": "integer"}}, "required": ["a", "b"]})",
         R"({"a": 1, "b": 2})",
         true,
         {{"/a", "/properties/a/type", 0},
          {"", "/properties/a", 0},
          {"", "/properties", 0},
          {"", "/required/0", 0},
          {"", "/required/1", 0},
          {"", "/required", 0}}},
    };
    check_trace_sequences(cases);
}

TEST(Properties, FourteenAndFifteenNamesAgree) {
    const std::vector<std::string> instances = {
        R"({})", R"({"p00": 1, "p13": 2})", R"({"p00": "x", "p05": 1, "zz": "y"})",
        R"({"p13": "x", "p14": "y", "a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9,
           "j": 10, "k": 11, "l": 12, "m": 13, "n": 14, "o": 15, "q": 16})",
        "7"};
    // The fifteenth name is never present, so both schemas must give the same answers and, apart
    // from its one not-applicable event, the same events.
    Validator small = build("{\"properties\": " + declared(14) + "}");
    Validator large = build("{\"properties\": " + declared(15) + "}");
    for (const auto& text : instances) {
        SCOPED_TRACE(text);
        Value instance = json(text);
        Value without_p14 = instance;
        if (without_p14.is_object()) without_p14.erase("p14");
        EXPECT_EQ(small.is_valid(without_p14), large.is_valid(without_p14));
        EXPECT_EQ(messages(small.iter_errors(without_p14)), messages(large.iter_errors(without_p14)));
        auto large_events = trace(large, without_p14).events;
        std::erase(large_events, Event{"", "/properties/p14", 2});
        EXPECT_EQ(trace(small, without_p14).events, large_events);
        expect_consistent(large, instance);
    }
}

TEST(Properties, EvaluationAnnotatesPresentDeclaredNames) {
    Validator v = build(R"({"properties": {"a": {"type": "integer"}, "b": {}, "c": {}}})");
    struct Row {
        std::string instance;
        bool valid;
        std::string annotation;
    };
    for (const Row& r : std::vector<Row>{{R"({})", true, "[]"},
                                         {R"({"c": 1, "a": 2, "x": 0})", true, R"(["a","c"])"},
                                         {R"({"a": "s"})", false, R"(["a"])"}}) {
        SCOPED_TRACE(r.instance);
        auto e = v.evaluate(json(r.instance));
        const auto* unit = keyword_unit(e, "/properties");
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->valid, r.valid);
        EXPECT_EQ(annotation_json(r.valid ? unit->annotations : unit->dropped_annotations), r.annotation);
    }
    auto non_object = v.evaluate(json("3"));
    const auto* unit = keyword_unit(non_object, "/properties");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(annotation_json(unit->annotations), "<none>");
}

TEST(Properties, MissingRequiredNamesFormOneFailedUnit) {
    Validator v = build(R"({"properties": {"a": {}}, "required": ["a", "b"]})");
    auto e = v.evaluate(json(R"({"a": 1})"));
    const auto* unit = keyword_unit(e, "/properties");
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->valid);
    auto kids = children_of(e, *unit);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->evaluation_path.str(), "/properties/a");
    EXPECT_EQ(kids[1]->evaluation_path.str(), "/required");
    ASSERT_EQ(kids[1]->errors.size(), 1u);
    EXPECT_EQ(kids[1]->errors[0].message, "\"b\" is a required property");
}

TEST(Properties, ClosingAdditionalPropertiesTakesOver) {
    for (const char* ap : {"false", R"({"type": "string"})"}) {
        SCOPED_TRACE(ap);
        Validator v = build(std::string(R"({"properties": {"a": {"type": "integer"}, "b": {}}, "additionalProperties": )") +
                            ap + "}");
        // The fused validator reports a declared property at the property's own location, and
        // nothing for a declared property the object lacks.
        auto events = trace(v, json(R"({"a": 1})")).events;
        EXPECT_NE(std::find(events.begin(), events.end(), Event{"/a", "/properties/a", 0}), events.end());
        for (const auto& e : events) EXPECT_NE(e.keyword, "/properties/b") << e;
        for (const auto& e : events) EXPECT_FALSE(e.instance.empty() && e.keyword == "/properties/a") << e;
    }
    Validator open = build(R"({"properties": {"a": {"type": "integer"}}, "additionalProperties": true})");
    EXPECT_EQ(trace(open, json(R"({"a": 1})")).events,
              (std::vector<Event>{{"/a", "/properties/a/type", 0}, {"", "/properties/a", 0}, {"", "/properties", 0}}));
}

TEST(Properties, CompileErrors) {
    auto error = compile_error(R"({"properties": 5})");
    EXPECT_EQ(error.message(), kwtest::located("5 is not of type \"object\"", "/properties"));
    EXPECT_EQ(error.schema_path().str(), "/properties");
    // The first subschema in name order that fails decides.
    auto sub = compile_error(R"({"properties": {"b": {"properties": 1}, "a": {"properties": 2}}})");
    EXPECT_EQ(sub.schema_path().str(), "/properties/a/properties");
}

TEST(Properties, SubschemaWithItsOwnDraft) {
    // Draft 4 takes 1.0 for no integer; later drafts do.
    Validator v = build(R"({"properties": {"a": {"$schema": "http://json-schema.org/draft-04/schema#",
                                                 "type": "integer"},
                                           "b": {"type": "integer"}}})");
    EXPECT_FALSE(v.is_valid(json(R"({"a": 1.0})")));
    EXPECT_TRUE(v.is_valid(json(R"({"b": 1.0})")));
}

// A tagged shape (properties beside a required pair) answers is_valid from its names and scalar
// members before it walks nested ones, whichever comes first in name order.
TEST(Properties, RequiredPairChecksScalarMembersFirst) {
    std::string deep = "[]";
    for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
    Validator v = build(R"({"$defs": {"nest": {"type": "array", "items": {"$ref": "#/$defs/nest"}}},
        "required": ["op", "args"], "properties": {"args": {"$ref": "#/$defs/nest"}, "op": {"const": "a"}}})");
    struct Case {
        std::string instance;
        bool valid;
        bool short_walk;
    };
    const Case cases[] = {
        {R"({"op": "b", "args": )" + deep + "}", false, true},
        {R"({"args": )" + deep + R"(, "x": 1})", false, true},                     // a required name missing
        {R"({"op": "b", "args": )" + deep + R"(, "x": 1, "y": 2})", false, true},  // more members than names
        {R"({"op": "a", "args": )" + deep + R"(, "x": 1, "y": 2})", true, false},
        {R"({"op": "a", "args": )" + deep + "}", true, false},
        {R"({"op": "a", "args": [[], 1]})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance.substr(0, 40));
        const Value instance = json(c.instance);
        core::ValidationContext ctx;
        EXPECT_EQ(v.root().is_valid(instance, ctx), c.valid);
        EXPECT_EQ(v.is_valid(instance), c.valid);
        EXPECT_EQ(!v.validate(instance).has_value(), c.valid);
        if (c.short_walk) {
            EXPECT_LT(ctx.steps(), 10u);
        }
    }

    // More nested members than are put aside at once: the rest are checked in place.
    std::string properties = R"("z": {"const": "a"})";
    std::string members;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "p" + std::to_string(10 + i);
        properties += ", \"" + name + R"(": {"type": "array", "maxItems": 0})";
        members += "\"" + name + "\": " + (i == 19 ? "%" : "[]") + ", ";
    }
    Validator wide = build(R"({"required": ["z", "p10"], "properties": {)" + properties + "}}");
    auto object = [&](const char* last, const char* z) {
        std::string text = "{" + members + R"("z": ")" + z + "\"}";
        text.replace(text.find('%'), 1, last);
        return json(text);
    };
    EXPECT_TRUE(wide.is_valid(object("[]", "a")));
    EXPECT_FALSE(wide.is_valid(object("[1]", "a")));
    EXPECT_FALSE(wide.is_valid(object("[]", "b")));
    EXPECT_TRUE(wide.validate(object("[1]", "a")).has_value());
}

// A long declared list beside a few members is walked from the members' own entries; the events
// must still follow the names' byte order, with every absent name not applicable, whether the
// members are few (found by lookup) or many (merged name by name).
// A property name as a JSON text, NUL bytes escaped.
std::string json_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out + "\"";
}

// A property name as a JSON pointer segment.
std::string escaped(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return out;
}

// An instance as members: a name, and whether it holds an integer (else a string).
using Members = std::vector<std::pair<std::string, bool>>;

// The instance's JSON text: an integer member holds 1, another the string "x".
std::string object_text(const Members& members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        text += (i ? ", " : "") + json_name(members[i].first) + ": " + (members[i].second ? "1" : "\"x\"");
    return text + "}";
}

// The trace of `properties` whose declared names, each `{"type": "integer"}`, are `in_order` (byte
// order) over `members`, and its overall outcome.
std::pair<std::vector<Event>, int> expected_declared_events(const std::vector<std::string>& in_order,
                                                            const Members& members) {
    std::vector<Event> expected;
    int overall = 2;
    for (const auto& name : in_order) {
        auto member = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
        if (member == members.end()) {
            expected.push_back({"", "/properties/" + escaped(name), 2});
            continue;
        }
        const int outcome = member->second ? 0 : 1;
        expected.push_back({"/" + escaped(name), "/properties/" + escaped(name) + "/type", outcome});
        expected.push_back({"", "/properties/" + escaped(name), outcome});
        overall = outcome == 1 || overall == 1 ? 1 : 0;
    }
    expected.push_back({"", "/properties", overall});
    return {expected, overall};
}

TEST(Properties, LongDeclaredListTracesInByteOrder) {
    std::vector<std::string> names = {"",
                                      "A",
                                      "Z",
                                      "a",
                                      "a/b",
                                      "a~b",
                                      "aa",
                                      "ab",
                                      "b",
                                      "z",
                                      "zz",
                                      "~",
                                      "0",
                                      "10",
                                      "9",
                                      "\xc3\xa9",
                                      "\xc3\xa9t\xc3\xa9",
                                      "p",
                                      "pp",
                                      "ppp",
                                      "long-name-beyond-sixteen-bytes",
                                      "long-name-beyond-sixteen-bytez"};
    for (int i = 0; i < 18; ++i) names.push_back("n" + std::to_string(i / 10) + std::to_string(i % 10));
    ASSERT_EQ(names.size(), 40u);
    std::string schema = R"({"properties": {)";
    for (std::size_t i = 0; i < names.size(); ++i)
        schema += (i ? ", " : "") + json_name(names[i]) + R"(: {"type": "integer"})";
    schema += "}}";
    Validator v = build(schema);
    std::vector<std::string> in_order = names;
    std::sort(in_order.begin(), in_order.end());

    // Each instance as members (name, integer or not); undeclared names are mixed in.
    const std::vector<Members> instances = {
        {},
        {{"", true}},
        {{"\xc3\xa9t\xc3\xa9", false}},
        {{"a", true}, {"a/b", false}, {"a~b", true}},
        {{"0", true}, {"9", false}, {"A", true}, {"a0", true}, {"zzz", false}, {"~", true}},
        {{"long-name-beyond-sixteen-bytes", false}, {"long-name-beyond-sixteen-bytey", true}, {"n17", true}},
        // Ten members: still looked up. Eleven: merged.
        {{"n00", true},
         {"n01", true},
         {"n02", false},
         {"n03", true},
         {"n04", true},
         {"n05", true},
         {"n06", true},
         {"n07", true},
         {"n08", true},
         {"Z", true}},
        {{"n00", true},
         {"n01", true},
         {"n02", false},
         {"n03", true},
         {"n04", true},
         {"n05", true},
         {"n06", true},
         {"n07", true},
         {"n08", true},
         {"Z", true},
         {"b", false}},
    };
    for (const auto& members : instances) {
        const std::string text = object_text(members);
        SCOPED_TRACE(text);
        const auto [expected, overall] = expected_declared_events(in_order, members);
        Traced t = trace(v, json(text));
        EXPECT_EQ(t.valid, overall != 1);
        EXPECT_EQ(t.events, expected);
    }
}

// The merge of declared names with an object's members orders most names by their first eight bytes:
// names that share them, differ only past them, or hold NUL bytes must still be met in byte order,
// and a name equal to a declared one in all but its middle or its last bytes never taken for it,
// in the list form and beside a two-name `required` (declared or not, once or twice).
TEST(Properties, SharedPrefixNamesTraceInByteOrder) {
    const std::vector<std::string> declared = {"",
                                               std::string(1, '\0'),
                                               "ab",
                                               std::string("ab\0", 3),
                                               std::string("ab\0c", 4),
                                               "abcdefgh",
                                               std::string("abcdefgh\0", 9),
                                               "abcdefghi",
                                               "abcdefgi",
                                               "abcdefghij-long-tail",
                                               "abcdefghij-long-taim",
                                               "abcdefgh1234",
                                               "\xc3\xbf",
                                               "b"};
    // "abcdefghik-long-tail" and "abcdefgh1235" have the length and the first eight bytes of a
    // declared name: told apart only by the bytes between or by the last eight.
    const std::vector<std::string> undeclared = {"a",
                                                 std::string("\0\0", 2),
                                                 "abc",
                                                 "abcdefg",
                                                 std::string("abcdefghi\0", 10),
                                                 "abcdefghij-long-tai",
                                                 "abcdefghij-long-tailz",
                                                 "abcdefghik-long-tail",
                                                 "abcdefgh1235",
                                                 "\xc3\xbe"};
    std::string properties = R"("properties": {)";
    for (std::size_t i = 0; i < declared.size(); ++i)
        properties += (i ? ", " : "") + json_name(declared[i]) + R"(: {"type": "integer"})";
    properties += "}";
    std::vector<std::string> in_order = declared;
    std::sort(in_order.begin(), in_order.end());

    struct Form {
        std::vector<std::string> required;  // none, or the two names
    };
    const std::vector<Form> forms = {{{}},
                                     {{std::string("ab\0", 3), "abcdefghij-long-tail"}},
                                     {{"abcdefgh", "abcdefgh"}},
                                     {{"abcdefghi", "abcdefghij-long-tailz"}}};
    std::vector<std::string> pool = declared;
    pool.insert(pool.end(), undeclared.begin(), undeclared.end());
    for (const Form& form : forms) {
        std::string schema = "{" + properties;
        if (!form.required.empty())
            schema += R"(, "required": [)" + json_name(form.required[0]) + ", " + json_name(form.required[1]) + "]";
        schema += "}";
        Validator v = build(schema);
        // Member sets drawn from the pool by a fixed sequence; a member holds an integer or not.
        std::uint32_t state = 12345;
        for (int round = 0; round < 48; ++round) {
            Members members;
            for (const auto& name : pool) {
                state = state * 1103515245u + 12345u;
                const std::uint32_t pick = (state >> 16) % 4;
                if (pick != 0) members.emplace_back(name, pick != 1);
            }
            const std::string text = object_text(members);
            SCOPED_TRACE(schema + " " + text);
            auto present = [&](const std::string& name) {
                return std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
            };
            auto [expected, overall] = expected_declared_events(in_order, members);
            bool valid = overall != 1;
            if (!form.required.empty()) {
                const bool first = present(form.required[0]) != members.end();
                const bool second = present(form.required[1]) != members.end();
                expected.push_back({"", "/required/0", first ? 0 : 1});
                expected.push_back({"", "/required/1", second ? 0 : 1});
                expected.push_back({"", "/required", first && second ? 0 : 1});
                valid = valid && first && second;
            }
            const Value instance = json(text);
            ASSERT_EQ(instance.as_object().size(), members.size());
            Traced t = trace(v, instance);
            EXPECT_EQ(t.valid, valid);
            EXPECT_EQ(t.events, expected);
            EXPECT_EQ(v.is_valid(instance), valid);
        }
    }
}

}  // namespace
