// Declared-name lookup of the large `properties` forms: every declared name is found with its own
// subschema, near misses (same length, same first and last eight bytes, one byte apart in the
// middle) are undeclared, and growing the table keeps every earlier name reachable.
#include <string>
#include <vector>

#include "keyword_test_support.hpp"

namespace kwtest {
namespace {

// Names that share their ends so that only the middle bytes tell them apart, mixed with short ones.
std::vector<std::string> tricky_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 4) {
            case 0:
                names.push_back("prefix__" + std::to_string(100000 + i) + "__suffix");
                break;
            case 1:
                names.push_back("n" + std::to_string(i));
                break;
            case 2:
                names.push_back("abcdefgh" + std::string(i % 9, 'm') + std::to_string(i) + "12345678");
                break;
            default:
                names.push_back(std::string(1 + i % 17, static_cast<char>('a' + i % 26)) + std::to_string(i));
        }
    }
    return names;
}

// A name of the same length and ends with one middle byte changed, or with a byte appended.
std::string near_miss(const std::string& name) {
    std::string other = name;
    if (other.size() > 16) {
        other[other.size() / 2] = other[other.size() / 2] == '~' ? '!' : '~';
    } else {
        other.push_back('~');
    }
    return other;
}

// Every declared name i must hold the integer i.
std::string schema_for(const std::vector<std::string>& names, const std::string& tail) {
    std::string properties;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) properties += ", ";
        properties += "\"" + names[i] + "\": {\"const\": " + std::to_string(i) + "}";
    }
    return "{\"properties\": {" + properties + "}" + tail + "}";
}

std::string object_of(const std::vector<std::pair<std::string, std::size_t>>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + members[i].first + "\": " + std::to_string(members[i].second);
    }
    return out + "}";
}

TEST(LargePropertyMap, EveryNameFindsItsOwnSubschemaAndNearMissesAreUndeclared) {
    for (std::size_t count : {15u, 33u, 200u}) {
        const auto names = tricky_names(count);
        struct Form {
            std::string tail;
            bool closed;
        };
        const std::vector<Form> forms = {
            {"", false},
            {", \"additionalProperties\": false", true},
            {", \"required\": [\"" + names[0] + "\"], \"additionalProperties\": false", true},
            {", \"additionalProperties\": {\"type\": \"string\"}", false},
        };
        for (const auto& form : forms) {
            SCOPED_TRACE(std::to_string(count) + " names" + form.tail);
            Validator v = build(schema_for(names, form.tail));
            std::vector<std::pair<std::string, std::size_t>> all;
            for (std::size_t i = 0; i < names.size(); ++i) all.emplace_back(names[i], i);
            EXPECT_TRUE(v.is_valid(json(object_of(all))));
            for (std::size_t i = 0; i < names.size(); ++i) {
                // Each name with its own value passes, with a neighbour's value fails.
                const std::vector<std::pair<std::string, std::size_t>> own = {{names[0], 0}, {names[i], i}};
                const std::vector<std::pair<std::string, std::size_t>> wrong = {{names[0], 0}, {names[i], i + 1}};
                ASSERT_TRUE(v.is_valid(json(object_of(own)))) << names[i];
                ASSERT_FALSE(v.is_valid(json(object_of(wrong)))) << names[i];
                // An undeclared near miss with a number: rejected when closed (by `false` or by
                // the string-only additional schema), ignored otherwise.
                const std::vector<std::pair<std::string, std::size_t>> missed = {{names[0], 0},
                                                                                 {near_miss(names[i]), i}};
                const bool open = !form.closed && form.tail.find("string") == std::string::npos;
                ASSERT_EQ(v.is_valid(json(object_of(missed))), open) << near_miss(names[i]);
                ASSERT_EQ(!v.validate(json(object_of(missed))).has_value(), open) << near_miss(names[i]);
            }
        }
    }
}

TEST(AdditionalProperties, ClosedObjectsAnswerAlikeWhicheverMemberFailsFirst) {
    // Scalars are checked before nested members; the answer and the reported error must not
    // depend on where the failing member sits.
    const std::string schema = R"({"properties": {"a": {"type": "array", "items": {"const": 1}},
        "k": {"const": "x"}, "z": {"type": "object", "properties": {"q": {"const": 2}}}},
        "additionalProperties": false})";
    Validator v = build(schema);
    struct Row {
        const char* instance;
        bool valid;
        const char* error_path;
    };
    const Row rows[] = {
        {R"({"a": [1, 1], "k": "x", "z": {"q": 2}})", true, ""},
        {R"({"a": [1, 2], "k": "x", "z": {"q": 2}})", false, "/a/1"},
        {R"({"a": [1, 2], "k": "y", "z": {"q": 2}})", false, "/a/1"},
        {R"({"a": [1, 1], "k": "y", "z": {"q": 3}})", false, "/k"},
        {R"({"a": [1, 1], "k": "x", "z": {"q": 3}})", false, "/z/q"},
        {R"({"a": [1, 1], "zz": 1})", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.instance);
        const Value instance = json(row.instance);
        EXPECT_EQ(v.is_valid(instance), row.valid);
        auto error = v.validate(instance);
        ASSERT_EQ(error.has_value(), !row.valid);
        if (error) {
            EXPECT_EQ(error->instance_path().view(), row.error_path);
        }
    }
}

// The walk of the declared names in name order, for the list and the map forms (merged or looked
// up): names at both ends of the byte order (the empty name, names of 0xFF bytes only, which no
// JSON text can hold but a built value can) and names sharing their first eight bytes are met or
// passed over in order, whether the object's members run out before them or not.
TEST(DeclaredPropertyWalk, TraceMeetsEveryNameInOrderAtBothEndsOfTheByteOrder) {
    const std::string top(8, '\xff');
    const std::vector<std::string> names = {"", "a", "ab", top, top + "a", top + "\xff", "\x7f"};
    auto schema_of = [&](std::size_t fillers) {
        Value::Object properties;
        auto add = [&](const std::string& name, std::size_t value) {
            properties.push_back(
                {name, Value::object({{"const", Value::number_from_int(static_cast<int64_t>(value))}})});
        };
        for (std::size_t i = 0; i < names.size(); ++i) add(names[i], i);
        for (std::size_t i = 0; i < fillers; ++i) add("f" + std::to_string(10 + i), 100 + i);
        return Value::object({{"properties", Value::object(std::move(properties))}});
    };
    // Members by name with the value each gets; a value other than the name's own fails it.
    using Members = std::vector<std::pair<std::string, std::size_t>>;
    const std::vector<Members> objects = {
        {},
        {{"", 0}},
        {{top, 3}},
        {{top + "\xff", 5}},
        {{top, 3}, {top + "a", 4}, {top + "\xff", 5}},
        {{"", 0}, {"a", 1}, {"ab", 2}, {top, 3}, {top + "a", 4}, {top + "\xff", 5}, {"\x7f", 6}},
        {{"a", 9}, {top + "a", 4}, {"zz", 1}, {std::string(9, '\xff'), 0}},
        {{"ab", 2}, {"f10", 100}, {"f11", 100}, {"f12", 102}, {"f13", 103}, {top + "\xff", 0}},
    };
    for (std::size_t fillers : {0u, 12u}) {
        const Value schema = schema_of(fillers);
        auto built = core::build_validator(schema, options_for(Draft::Draft202012));
        ASSERT_TRUE(built) << built.error().message();
        std::vector<std::pair<std::string, std::size_t>> declared;
        for (std::size_t i = 0; i < names.size(); ++i) declared.emplace_back(names[i], i);
        for (std::size_t i = 0; i < fillers; ++i) declared.emplace_back("f" + std::to_string(10 + i), 100 + i);
        std::sort(declared.begin(), declared.end());
        for (const Members& members : objects) {
            Value::Object object;
            for (const auto& [name, v] : members) {
                object.push_back({name, Value::number_from_int(static_cast<int64_t>(v))});
            }
            const Value instance = Value::object(std::move(object));
            std::vector<Event> expected;
            bool valid = true;
            for (const auto& entry : declared) {
                const std::string& name = entry.first;
                const auto member =
                    std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
                if (member == members.end()) {
                    expected.push_back({"", "/properties/" + name, 2});
                    continue;
                }
                const int outcome = member->second == entry.second ? 0 : 1;
                valid = valid && outcome == 0;
                expected.push_back({"/" + name, "/properties/" + name + "/const", outcome});
                expected.push_back({"", "/properties/" + name, outcome});
            }
            const bool any = std::any_of(members.begin(), members.end(), [&](const auto& m) {
                return std::any_of(declared.begin(), declared.end(), [&](const auto& d) { return d.first == m.first; });
            });
            expected.push_back({"", "/properties", any ? (valid ? 0 : 1) : 2});
            SCOPED_TRACE(std::to_string(fillers) + " fillers, " + std::to_string(members.size()) + " members");
            const Traced traced = trace(*built, instance);
            EXPECT_EQ(traced.valid, valid);
            EXPECT_EQ(built->is_valid(instance), valid);
            EXPECT_EQ(traced.events, expected);
        }
    }
}

}  // namespace
}  // namespace kwtest
