/*
 * Tests the JSON value tree of deririrore::value: object member order and duplicates, the tagged
 * union's copy, move and assignment over every kind, and number factories that keep their texts.
 * It also checks that deep trees are copied, compared, written and released without recursion.
 * Further cases cover JSON type names and sets, value types (whole numbers count as integers), and
 * structural equality with exact numbers. The rest covers array uniqueness, the two hashes, and
 * shared values that read as their target but copy themselves before any change. The unique hash
 * agrees with numeric equality, while the canonical hash tells number spellings apart. Helpers
 * parse test JSON, compute each hash and build deep arrays in code.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "deririrore/value/cmp.hpp"
#include "deririrore/value/json.hpp"
#include "deririrore/value/numeric.hpp"
#include "deririrore/value/types.hpp"
#include "deririrore/value/value.hpp"

namespace dv = deririrore::value;
using dv::JsonType;
using dv::JsonTypeSet;
using dv::Value;

namespace {

// Throws on a parse failure, so a mistyped fixture fails the test loudly instead of yielding some
// default value.
Value json(std::string_view text) {
    auto r = dv::parse_json(text);
    if (!r) throw std::runtime_error("test JSON does not parse: " + r.error().message);
    return std::move(*r);
}

// Hash used for array uniqueness; the tests expect numerically equal numbers such as 1 and 1.0 to
// hash alike.
uint64_t unique_hash(const Value& v) {
    dv::Hasher h;
    dv::hash_json_value_for_unique(v, h);
    return h.finish();
}

// Canonical hash; the tests expect it to tell number spellings such as 1 and 1.0 apart but to
// ignore object member order.
uint64_t canonical_hash(const Value& v) {
    dv::Hasher h;
    dv::hash_json_value(v, h);
    return h.finish();
}

// A chain of `depth` arrays, built by code rather than read.
Value deep_array(std::size_t depth) {
    // Each step wraps the previous array, so depth 0 gives [] and depth 2 gives [[[]]]. The JSON
    // text therefore has 2 * (depth + 1) characters.
    Value v = Value::array();
    for (std::size_t i = 0; i < depth; ++i) {
        Value outer = Value::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

}  // namespace

TEST(ValueTree, ObjectMembersAreSortedByKeyBytesAndLaterDuplicateWins) {
    Value obj = Value::object({{"ba", Value::number("1")},
                               {"b", Value::number("2")},
                               {"a", Value::number("3")},
                               {"b", Value::string("late")},
                               {"\xc3\xa9", Value::null()},
                               {"B", Value::boolean(true)}});
    std::vector<std::string> keys;
    for (const auto& m : obj.as_object()) keys.push_back(m.key);
    // Byte order puts uppercase before lowercase and a key before its extensions (b before ba),
    // with the non-ASCII key last. Of the two b members, the later one is kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "ba", "\xc3\xa9"}));
    ASSERT_NE(obj.find("b"), nullptr);
    EXPECT_EQ(obj.find("b")->as_string(), "late");
    EXPECT_EQ(obj.find("c"), nullptr);
    // find on a non-object returns null instead of throwing.
    EXPECT_EQ(Value::number("1").find("a"), nullptr);

    // insert_or_assign adds a new key in its sorted place and replaces the value of an existing
    // key, as the written JSON shows.
    obj.insert_or_assign("aa", Value::number("4"));
    obj.insert_or_assign("a", Value::number("5"));
    EXPECT_EQ(dv::to_json(obj), R"({"B":true,"a":5,"aa":4,"b":"late","ba":1,"é":null})");
    // erase reports whether a member was removed, so a second erase of the same key returns false.
    EXPECT_TRUE(obj.erase("aa"));
    EXPECT_FALSE(obj.erase("aa"));
    EXPECT_EQ(obj.size(), 5u);

    // The builder also lets a later duplicate win and emits keys in sorted order; build consumes
    // it as an rvalue.
    dv::ObjectBuilder builder;
    builder.add("z", Value::null()).add("y", Value::number("1")).add("z", Value::number("2"));
    EXPECT_EQ(dv::to_json(std::move(builder).build()), R"({"y":1,"z":2})");
}

TEST(ValueTree, EveryKindSurvivesCopiesMovesAndAssignmentsOverEveryOtherKind) {
    // Values hold their contents in a hand-made tagged union: each kind must be built, moved, assigned
    // over each other kind and released exactly once (the sanitizer build sees a leak or a double
    // free), and an accessor of another kind must throw.
    const auto target = std::make_shared<const Value>(json(R"({"t":[1]})"));
    // Builds a fresh set with one value of each kind, including a short and a long string and a
    // long key. Each assignment below thus gets new values to overwrite.
    auto kinds = [&] {
        std::vector<Value> v;
        v.push_back(Value::null());
        v.push_back(Value::boolean(true));
        v.push_back(Value::number("-1.50e3"));
        v.push_back(Value::string("short"));
        v.push_back(Value::string(std::string(40, 'L')));
        v.push_back(json(R"([1,"two",[3],{"four":4}])"));
        v.push_back(json(R"({"a":{"b":[null]},"long key past the short buffer":"v"})"));
        v.push_back(Value::shared(target));
        return v;
    };
    const std::vector<Value> originals = kinds();
    for (std::size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(dv::to_json(originals[i]));
        Value copied(originals[i]);
        EXPECT_TRUE(dv::identical(copied, originals[i]));
        Value moved(std::move(copied));
        EXPECT_TRUE(dv::identical(moved, originals[i]));
        // Self-move-assignment through an alias must leave the value intact.
        Value& same = moved;
        moved = std::move(same);
        EXPECT_TRUE(dv::identical(moved, originals[i]));
        // For every pair of kinds, the value is moved over and then copied over a value of the
        // other kind. It is then moved back into moved so the next round starts from it.
        for (std::size_t j = 0; j < originals.size(); ++j) {
            std::vector<Value> fresh = kinds();
            Value over = std::move(fresh[j]);
            over = std::move(moved);
            EXPECT_TRUE(dv::identical(over, originals[i])) << "moved over kind " << j;
            Value copy_over = kinds()[j];
            copy_over = over;
            EXPECT_TRUE(dv::identical(copy_over, originals[i])) << "copied over kind " << j;
            moved = std::move(over);
        }
        const Value& v = originals[i];
        EXPECT_EQ(v.is_bool(), i == 1);
        if (!v.is_bool()) EXPECT_THROW((void)v.as_bool(), std::bad_variant_access);
        if (!v.is_number()) EXPECT_THROW((void)v.number_text(), std::bad_variant_access);
        if (!v.is_string()) EXPECT_THROW((void)v.as_string(), std::bad_variant_access);
        if (!v.is_array()) EXPECT_THROW((void)v.as_array(), std::bad_variant_access);
        if (!v.is_object()) EXPECT_THROW((void)v.as_object(), std::bad_variant_access);
    }
    // Only target itself and the share in originals still hold the target, so every temporary copy
    // must have dropped its count.
    EXPECT_EQ(target.use_count(), 2);
}

TEST(ValueTree, NumberFactoriesKeepTexts) {
    EXPECT_EQ(Value::number("1.0").number_text(), "1.0");
    EXPECT_EQ(Value::number_from_int(-42).number_text(), "-42");
    // The largest uint64 keeps its exact decimal text.
    EXPECT_EQ(Value::number_from_uint64(18446744073709551615ULL).number_text(), "18446744073709551615");
    EXPECT_EQ(Value::number_from_double(0.1).number_text(), "0.1");
    // The text of a huge double is not fixed here, but it must still be valid JSON number text.
    EXPECT_TRUE(dv::is_json_number_text(Value::number_from_double(1e300).number_text()));
    // Each rejected text breaks JSON number grammar: empty, a plus sign, a leading zero, a dot
    // missing a digit on one side, an empty exponent, a name, hex, or a trailing space.
    for (const char* bad : {"", "+1", "01", "1.", ".5", "1e", "NaN", "0x10", "1 "}) {
        EXPECT_THROW(Value::number(bad), std::invalid_argument) << bad;
    }
}

TEST(ValueTree, DeepValuesBuiltByCodeCopyCompareWriteAndDieWithoutRecursion) {
    // Deep enough that copying, comparing, hashing, writing and destroying must each work without
    // recursing once per level.
    constexpr std::size_t kDepth = 200000;
    Value a = deep_array(kDepth);
    Value b = a;
    EXPECT_TRUE(dv::identical(a, b));
    EXPECT_TRUE(dv::json_values_equal(a, b));
    EXPECT_EQ(unique_hash(a), unique_hash(b));
    EXPECT_EQ(canonical_hash(a), canonical_hash(b));
    std::string text = dv::to_json(a);
    // Each level adds one [ and one ], and the innermost empty array adds two more, giving 2 *
    // (200000 + 1).
    EXPECT_EQ(text.size(), 2 * (kDepth + 1));
    EXPECT_EQ(text.substr(0, 3), "[[[");
    // Assigning over a deep value releases the old tree iteratively as well.
    b = Value::null();
    EXPECT_TRUE(b.is_null());
    // Trees one level apart must compare unequal, which needs the comparison to reach the bottom.
    EXPECT_FALSE(dv::json_values_equal(a, deep_array(kDepth - 1)));
}

TEST(JsonTypes, NamesAndSets) {
    struct Case {
        std::string_view name;
        std::optional<JsonType> type;
    };
    const std::vector<Case> cases = {
        {"null", JsonType::Null},     {"boolean", JsonType::Boolean}, {"integer", JsonType::Integer},
        {"number", JsonType::Number}, {"string", JsonType::String},   {"array", JsonType::Array},
        {"object", JsonType::Object}, {"Integer", std::nullopt},      {"int", std::nullopt},
        {"", std::nullopt},           {"null ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dv::json_type_from_name(c.name), c.type) << c.name;
        if (c.type) {
            EXPECT_EQ(dv::json_type_name(*c.type), c.name);
        }
    }

    // Sets print their members in type order, not insertion order, in parentheses with comma
    // separators; the empty set prints ().
    EXPECT_EQ(dv::fmt_json_type_set(JsonTypeSet()), "()");
    EXPECT_EQ(dv::fmt_json_type_set(JsonTypeSet(JsonType::String).with(JsonType::Null)), "(null, string)");
    EXPECT_EQ(dv::fmt_json_type_set(JsonTypeSet(JsonType::Number) | JsonTypeSet(JsonType::Integer)), "(integer, number)");
    std::vector<JsonType> order;
    // The seven low bits cover every type, and iteration yields them in enum order.
    for (JsonType t : JsonTypeSet::from_bits(0x7F)) order.push_back(t);
    EXPECT_EQ(order, (std::vector<JsonType>{JsonType::Null, JsonType::Boolean, JsonType::Integer, JsonType::Number,
                                            JsonType::String, JsonType::Array, JsonType::Object}));
    // Bit 7 names no type, so formatting such a set throws logic_error carrying the bit's value
    // 128.
    try {
        (void)dv::fmt_json_type_set(JsonTypeSet::from_bits(0x81));
        FAIL() << "a set with bit 7 must not display";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Invalid JsonType representation: 128");
    }
}

TEST(JsonTypes, TypeOfValues) {
    struct Case {
        std::string_view json;
        JsonType type;
    };
    // A number is Integer whenever its value is whole, whatever its spelling. For example, 1.5e1
    // is 15, 1e400 is whole though no finite double holds it, and 2^64 is still Integer.
    const std::vector<Case> cases = {
        {"null", JsonType::Null},          {"false", JsonType::Boolean},    {"\"1\"", JsonType::String},
        {"[]", JsonType::Array},           {"{}", JsonType::Object},        {"1", JsonType::Integer},
        {"1.0", JsonType::Integer},        {"1e2", JsonType::Integer},      {"-0", JsonType::Integer},
        {"1.5e1", JsonType::Integer},      {"1.5", JsonType::Number},       {"1e-1", JsonType::Number},
        {"1e400", JsonType::Integer},      {"1e-2000000", JsonType::Integer}, {"1e2000000", JsonType::Number},
        {"18446744073709551616", JsonType::Integer},
    };
    for (const auto& c : cases) EXPECT_EQ(dv::json_type_of(json(c.json)), c.type) << c.json;

    // value_has_type lets Integer values satisfy Number and whole-valued texts like 3.0 satisfy
    // Integer. A set matches when any of its members does, but a string never matches a numeric
    // type.
    EXPECT_TRUE(dv::value_has_type(json("3"), JsonType::Number));
    EXPECT_TRUE(dv::value_has_type(json("3.0"), JsonType::Integer));
    EXPECT_FALSE(dv::value_has_type(json("3.5"), JsonType::Integer));
    EXPECT_TRUE(dv::value_has_type(json("3.5"), JsonTypeSet(JsonType::Integer).with(JsonType::Number)));
    EXPECT_FALSE(dv::value_has_type(json("\"3\""), JsonTypeSet(JsonType::Integer).with(JsonType::Number)));
}

TEST(ValueEquality, StructuralWithExactNumbers) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // Numbers compare by exact value, not by double. 9007199254740993 and 9007199254740992 round
    // to one double yet differ, while 10e-1 equals 1 and huge exponents compare exactly.
    const std::vector<Case> cases = {
        {"[1, 2]", "[1.0, 2e0]", true},
        {R"({"a": 1})", R"({"a": 1.0})", true},
        {R"({"a": 1, "b": [true, null]})", R"({"b": [true, null], "a": 10e-1})", true},
        {"1", "\"1\"", false},
        {"[]", "{}", false},
        {"true", "1", false},
        {"null", "null", true},
        {"false", "false", true},
        {"false", "true", false},
        {"\"abc\"", "\"abc\"", true},
        {"\"abc\"", "\"ab\"", false},
        {"[1, 2]", "[2, 1]", false},
        {"[1]", "[1, 1]", false},
        {R"({"a": 1})", R"({"b": 1})", false},
        {R"({"a": 1})", R"({"a": 1, "b": 1})", false},
        {"9007199254740993", "9007199254740992", false},
        {"[[[]]]", "[[[]]]", true},
        {"[[[]]]", "[[[1]]]", false},
        {"1e2000000", "1e2000000", true},
        {"[1e2000000]", "[10e1999999]", true},
    };
    // Each pair is checked both ways, and every equal pair must also share the unique hash.
    for (const auto& c : cases) {
        Value a = json(c.a);
        Value b = json(c.b);
        EXPECT_EQ(dv::json_values_equal(a, b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(dv::json_values_equal(b, a), c.equal) << c.b << " vs " << c.a;
        if (c.equal) {
            EXPECT_EQ(unique_hash(a), unique_hash(b)) << c.a << " vs " << c.b;
        }
    }
}

TEST(ValueEquality, NumberTextsEqualRejectsNonNumbers) {
    // A string holding a number text does not count as a number; number values compare by value
    // with the text, so 5.0 matches 5.
    EXPECT_FALSE(dv::number_texts_equal(Value::string("5"), "5"));
    EXPECT_TRUE(dv::number_texts_equal(Value::number("5.0"), "5"));
    EXPECT_FALSE(dv::number_texts_equal(Value::number("5.5"), "5"));
}

TEST(Uniqueness, SmallAndLargeLists) {
    // Builds the JSON text of an array of n items made by make(i), for the longer lists below.
    auto many = [](std::size_t n, auto make) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i) {
            if (i) text += ',';
            text += make(i);
        }
        return text + "]";
    };
    struct Case {
        std::string json;
        bool unique;
    };
    // Duplicates are found by numeric equality across spellings and by object content regardless
    // of member order. Examples are 0 and -0, 1 and 1e0, and reordered objects with respelled
    // numbers.
    const std::vector<Case> cases = {
        {"[]", true},
        {"[1]", true},
        {"[1, 1.0]", false},
        {"[0, -0]", false},
        {"[1, \"1\", true, null, [], {}]", true},
        {R"([{"a": 1, "b": 2}, {"b": 2, "a": 1.0}])", false},
        {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1e0]", false},
        {many(16, [](std::size_t i) { return "\"s" + std::to_string(i) + "\""; }), true},
        {many(16, [](std::size_t i) { return i == 15 ? std::string("0.0") : std::to_string(i); }), false},
        {many(40, [](std::size_t i) { return std::to_string(i) + ".5"; }), true},
        {many(40, [](std::size_t i) { return i == 39 ? std::string("{\"k\":[1,2]}") : std::to_string(i); }), true},
        {many(20,
              [](std::size_t i) {
                  // Every item is an object that differs only in its array number. The last item
                  // reorders members and writes 1e0, so it equals item 1.
                  return i == 19 ? std::string("{\"b\":[1e0],\"a\":null}")
                                 : "{\"a\":null,\"b\":[" + std::to_string(i) + "]}";
              }),
         false},
        // 1e-2000000 is beyond the limits of built numbers, and still not 0 (its double).
        {many(16,
              [](std::size_t i) {
                  // The first list pairs 1e-2000000 with 0 and must stay unique; the next pairs it
                  // with 0.1e-1999999, which is the same value.
                  return i == 0 ? std::string("1e-2000000") : i == 15 ? std::string("0") : std::to_string(i + 100);
              }),
         true},
        {many(16,
              [](std::size_t i) {
                  return i == 0    ? std::string("1e-2000000")
                         : i == 15 ? std::string("0.1e-1999999")
                                   : std::to_string(i + 100);
              }),
         false},
        // Numbers with no finite double are still told apart, and 1e400 = 10e399.
        {many(32, [](std::size_t i) { return std::to_string(i + 1) + "e400"; }), true},
        {many(32, [](std::size_t i) { return i == 31 ? std::string("10e399") : std::to_string(i + 1) + "e400"; }),
         false},
    };
    for (const auto& c : cases) {
        Value v = json(c.json);
        EXPECT_EQ(dv::is_unique_array(v.as_array()), c.unique) << c.json;
    }
}

TEST(Uniqueness, HostileListsStayCorrect) {
    // Empty arrays nested to different depths feed different hashes.
    Value nested = Value::array();
    // 800 chains of depths 0 to 799 are all distinct; adding a depth-567 chain again creates one
    // duplicate.
    for (std::size_t i = 0; i < 800; ++i) nested.push_back(deep_array(i));
    EXPECT_TRUE(dv::is_unique_array(nested.as_array()));
    nested.push_back(deep_array(567));
    EXPECT_FALSE(dv::is_unique_array(nested.as_array()));

    // Many numbers whose doubles are infinite, or which share one double.
    Value big = Value::array();
    // 3000 numbers with infinite doubles and 3000 integers from 2^53 upward, many of which share a
    // double, must all stay distinct. 17.00e999999 then equals the entry 17e999999.
    for (int i = 1; i <= 3000; ++i) big.push_back(Value::number(std::to_string(i) + "e999999"));
    for (int i = 0; i < 3000; ++i) big.push_back(Value::number_from_uint64(9007199254740992ULL + static_cast<uint64_t>(i)));
    EXPECT_TRUE(dv::is_unique_array(big.as_array()));
    big.push_back(Value::number("17.00e999999"));
    EXPECT_FALSE(dv::is_unique_array(big.as_array()));

    // Numbers beyond the limits of built numbers, bare and wrapped, told apart by their exponents
    // alone (as doubles they were all infinite), and equal where digits and exponent are.
    Value far_out = Value::array();
    // Even indices are wrapped in one-element arrays and odd ones are bare. Because of this,
    // 10e2000000 duplicates 1e2000001, the bare entry at i = 1.
    for (int i = 0; i < 20000; ++i) {
        Value number = Value::number("1e" + std::to_string(2000000 + i));
        if (i % 2 == 0) {
            Value wrapped = Value::array();
            wrapped.push_back(std::move(number));
            far_out.push_back(std::move(wrapped));
        } else {
            far_out.push_back(std::move(number));
        }
    }
    EXPECT_TRUE(dv::is_unique_array(far_out.as_array()));
    far_out.push_back(Value::number("10e2000000"));
    EXPECT_FALSE(dv::is_unique_array(far_out.as_array()));
    EXPECT_FALSE(dv::is_unique_array(json("[1e2000000, 1e2000000]").as_array()));
}

TEST(Hashing, UniqueHashAgreesWithEquality) {
    // Each inner list is one equivalence class; every ordered pair within it, each value with
    // itself included, must be equal and share the unique hash.
    const std::vector<std::vector<std::string_view>> classes = {
        {"1", "1.0", "1e0", "10e-1", "0.1e1", "100e-2"},
        {"0", "-0", "0.0", "-0.0", "0e5", "0e99999999999999999999999999999999999999999"},
        {"1e-2000000", "10e-2000001", "0.1e-1999999"},
        {"-3e99999999999999999999999999999999999999999", "-30e99999999999999999999999999999999999999998"},
        {"9007199254740993", "9007199254740993.0", "9.007199254740993e15"},
        {"18446744073709551615", "1.8446744073709551615e19"},
        {"-9223372036854775808", "-9.223372036854775808e18"},
        {"0.1", "1e-1", "0.10"},
        {"1e400", "10e399", "0.1e401"},
        {"-2.5e-400", "-25e-401"},
    };
    for (const auto& cls : classes) {
        for (auto a : cls) {
            for (auto b : cls) {
                Value va = Value::number(std::string(a));
                Value vb = Value::number(std::string(b));
                EXPECT_TRUE(dv::json_values_equal(va, vb)) << a << " = " << b;
                EXPECT_EQ(unique_hash(va), unique_hash(vb)) << a << " ~ " << b;
            }
        }
    }
    Value arr_a = json(R"([{"x": 1, "y": [0.5]}, 2])");
    Value arr_b = json(R"([{"y": [5e-1], "x": 1.00}, 2.0])");
    EXPECT_EQ(unique_hash(arr_a), unique_hash(arr_b));
    // Nesting depth and item count must both reach the hash, so [[]] differs from [[[]]] and from
    // [[], []].
    EXPECT_NE(unique_hash(json("[[]]")), unique_hash(json("[[[]]]")));
    EXPECT_NE(unique_hash(json("[[], []]")), unique_hash(json("[[[]]]")));
}

TEST(Hashing, CanonicalHashClassifiesNumberTexts) {
    // Unlike the unique hash, this one separates 1 from 1.0, 0 from -0, and 1e400 from 10e399. Yet
    // 1.0 and 1.00 are expected to agree, member order is ignored, and adjacent strings do not
    // merge.
    auto h = [](std::string_view text) { return canonical_hash(json(text)); };
    EXPECT_NE(h("1"), h("1.0"));
    EXPECT_EQ(h("1.0"), h("1.00"));
    EXPECT_NE(h("0"), h("-0"));
    EXPECT_NE(h("0.0"), h("-0.0"));
    EXPECT_EQ(h("1e400"), h("1e400"));
    EXPECT_NE(h("1e400"), h("10e399"));
    EXPECT_EQ(h(R"({"b": 1, "a": 2})"), h(R"({"a": 2, "b": 1})"));
    EXPECT_NE(h(R"(["a", "b"])"), h(R"(["ab"])"));
    EXPECT_NE(h("[1]"), h("[[1]]"));
    EXPECT_NE(h("\"1\""), h("1"));
}

TEST(SharedValues, ReadAsTheirTargetEverywhere) {
    const std::string text = R"({"a":[1,"x",{"b":null}],"c":1.50,"d":true})";
    auto target = std::make_shared<const Value>(json(text));
    const Value share = Value::shared(target);
    const Value plain = json(text);
    EXPECT_TRUE(share.is_shared());
    EXPECT_TRUE(share.is_object());
    EXPECT_EQ(share.size(), 3u);
    EXPECT_EQ(dv::to_json(share), dv::to_json(plain));
    EXPECT_TRUE(dv::identical(share, plain));
    EXPECT_TRUE(dv::identical(plain, share));
    EXPECT_TRUE(dv::json_values_equal(share, plain));
    EXPECT_EQ(canonical_hash(share), canonical_hash(plain));
    EXPECT_EQ(unique_hash(share), unique_hash(plain));
    // Readers reach the target's own children.
    EXPECT_EQ(share.find("a"), target->find("a"));
    EXPECT_EQ(&share.as_object(), &target->as_object());
    // A share of a share stands for the first target, and so do copies.
    const Value again = Value::shared(std::make_shared<const Value>(share));
    EXPECT_EQ(again.find("c"), target->find("c"));
    const Value copy = share;
    EXPECT_EQ(copy.find("c"), target->find("c"));
    // identical compares number texts as written, so 1.50 against 1.5 is not identical.
    EXPECT_FALSE(dv::identical(share, json(R"({"a":[1,"x",{"b":null}],"c":1.5,"d":true})")));
}

TEST(SharedValues, ChangesMakeAPrivateCopyFirst) {
    const std::string text = R"({"items":[1,2],"keep":{"k":1}})";
    using Change = void (*)(Value&);
    struct Case {
        const char* name;
        Change change;
        const char* after;
    };
    // Each case changes the share through a different mutating path: insert, erase, find_mut at
    // one and two levels, mutable_array and push_back.
    const std::vector<Case> cases = {
        {"insert", [](Value& v) { v.insert_or_assign("new", Value::boolean(true)); },
         R"({"items":[1,2],"keep":{"k":1},"new":true})"},
        {"erase", [](Value& v) { v.erase("keep"); }, R"({"items":[1,2]})"},
        {"find_mut", [](Value& v) { *v.find_mut("keep") = Value::null(); }, R"({"items":[1,2],"keep":null})"},
        {"nested", [](Value& v) { v.find_mut("keep")->find_mut("k")->operator=(Value::number_from_int(9)); },
         R"({"items":[1,2],"keep":{"k":9}})"},
        {"array", [](Value& v) { v.find_mut("items")->mutable_array().clear(); }, R"({"items":[],"keep":{"k":1}})"},
        {"push_back", [](Value& v) { v.find_mut("items")->push_back(Value::string("z")); },
         R"({"items":[1,2,"z"],"keep":{"k":1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = std::make_shared<const Value>(json(text));
        // The shared value sits inside a tree, as a placed component does, and the tree is copied.
        Value tree = Value::object();
        tree.insert_or_assign("component", Value::shared(target));
        // other copies the tree before the change, so it keeps the share.
        Value other = tree;
        // Mutating through find_mut must first turn the share into a private copy. The target and
        // other's copy stay unchanged.
        c.change(*tree.find_mut("component"));
        EXPECT_EQ(dv::to_json(*tree.find("component")), c.after);
        EXPECT_FALSE(tree.find("component")->is_shared());
        EXPECT_EQ(dv::to_json(*target), text);
        EXPECT_EQ(dv::to_json(*other.find("component")), text);
        // other's component still reads the target's own storage after tree's change.
        EXPECT_EQ(other.find("component")->find("keep"), target->find("keep"));
    }
}

TEST(SharedValues, UnshareCopiesEveryKindAndKeepsInnerShares) {
    // Every kind of target, texts kept as written; "inner" is replaced by a shared value below.
    const std::vector<std::string> texts = {
        "null", "true", "1.50", R"("text")", R"([1,{"a":[]}])", R"({"a":1,"inner":null})"};
    auto inner = std::make_shared<const Value>(json(R"({"deep":[true]})"));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Value built = json(text);
        // Only object targets get a shared inner member, so the inner-share checks below apply to
        // them alone.
        if (built.is_object()) built.insert_or_assign("inner", Value::shared(inner));
        auto target = std::make_shared<const Value>(std::move(built));
        const std::string target_json = dv::to_json(*target);
        Value value = Value::shared(target);
        // unshare gives the value its own copy of the target's top level, while any inner share
        // stays a share of the same target.
        value.unshare();
        EXPECT_FALSE(value.is_shared());
        EXPECT_EQ(value.kind(), target->kind());
        EXPECT_EQ(dv::to_json(value), target_json);
        // The value no longer holds the target, nor reads its storage.
        EXPECT_EQ(target.use_count(), 1);
        if (value.is_array()) {
            EXPECT_NE(&value.as_array(), &target->as_array());
        }
        if (value.is_object()) {
            EXPECT_NE(&value.as_object(), &target->as_object());
            EXPECT_TRUE(value.find("inner")->is_shared());
            EXPECT_EQ(&value.find("inner")->as_object(), &inner->as_object());
        }
        // On a value of its own it changes nothing.
        const Value* first_item = value.is_array() ? &value.as_array().front() : nullptr;
        value.unshare();
        EXPECT_EQ(dv::to_json(value), target_json);
        if (first_item != nullptr) {
            EXPECT_EQ(&value.as_array().front(), first_item);
        }
    }
}

TEST(SharedValues, OutliveTheirFirstHolderAndDieWithoutRecursion) {
    Value holder;
    {
        auto target = std::make_shared<const Value>(deep_array(100000));
        holder = Value::array();
        holder.push_back(Value::shared(target));
        holder.push_back(Value::shared(target));
    }
    // The deep target is still readable through the second share, giving 2 * (100000 + 1)
    // characters.
    EXPECT_EQ(dv::to_json(holder.as_array()[1]).size(), 2 * (100000 + 1));
    // A deep tree whose innermost array is shared: released without recursion on either side.
    auto inner = std::make_shared<const Value>(deep_array(100000));
    Value deep = Value::shared(inner);
    // 100000 plain arrays wrap the share, so both the outer chain and the shared target are deep.
    for (int i = 0; i < 100000; ++i) {
        Value outer = Value::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Value deep_copy = deep;
    EXPECT_TRUE(dv::identical(deep, deep_copy));
    // Releasing one copy drops its share, leaving inner and deep_copy's share for a count of 2.
    deep = Value::null();
    EXPECT_EQ(inner.use_count(), 2);
    deep_copy = Value::null();
    EXPECT_EQ(inner.use_count(), 1);
    holder = Value::null();
}
