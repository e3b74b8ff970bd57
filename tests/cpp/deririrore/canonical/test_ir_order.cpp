/*
 * Checks the canonical schema nodes: that equality, hashing and the total order
 * `compare_canonical_nodes` agree on nodes built separately, and which fields each one ignores. It
 * also checks how type masks and value sets collapse into the simplest node, the exact text
 * `debug_string` produces, and how JSON values, bounds, exact values and format kinds sort. The
 * last tests confirm that comparison copes with very deep nesting and with shared graphs whose
 * path count grows exponentially. The helpers parse JSON into shared `CanonicalJson` values and
 * reduce `std::strong_ordering` to a sign, so antisymmetry can be checked with plain integers.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deririrore/canonical/ir.hpp"
#include "deririrore/canonical/numbers.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/value/json.hpp"

namespace {

using namespace deririrore;
using namespace deririrore::canonical;

// A parse failure is reported with its text, and a default `Value` is returned so the test can go
// on.
value::Value parse(std::string_view text) {
    auto v = value::parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.has_value() ? std::move(*v) : value::Value();
}

// Maps less, equal and greater to -1, 0 and 1, so a result can be negated and compared with the
// reversed call.
int sgn_of(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

CanonicalJson cj(std::string_view text) { return std::make_shared<const value::Value>(parse(text)); }

// Callers pass only valid canonical number text, because the result is dereferenced without a
// check.
BoundRational rat(std::string_view text) { return *parse_canonical_number(text); }

// Members and folded are set independently, with no call to `fold_divisors`, so tests can build
// leaves whose two lists disagree.
Schema number_leaf(std::vector<std::string> members, std::vector<std::string> folded) {
    NumberLeaf leaf;
    for (auto& m : members) leaf.multiple_of.members.push_back(rat(m));
    for (auto& f : folded) leaf.multiple_of.folded.push_back(rat(f));
    return make_schema(kind::Number{std::move(leaf)});
}

Schema string_with_format(FormatKind f) {
    StringLeaf leaf;
    leaf.formats.push_back(std::move(f));
    return make_schema(kind::String{std::move(leaf)});
}

// Two builds share no pointers, so `same` (identity) is false. Hash, data equality and ordering
// must still all report them equal.
TEST(CanonicalNodes, SeparatelyBuiltEqualNodesAreEqualWithEqualHashes) {
    auto build = [] {
        ArrayLeaf leaf;
        leaf.lengths.minimum = BigInt(1);
        leaf.prefix.push_back(make_schema(kind::Const{cj("\"x\"")}));
        leaf.items = schema_from_type_mask(JsonTypeSet(value::JsonType::String));
        leaf.contains.push_back(ContainsFacet{true_schema(), BigInt(2), std::nullopt});
        return make_schema(
            kind::AnyOf{{make_schema(kind::Array{std::move(leaf)}), make_schema(kind::Reference{share("#")})}});
    };
    const Schema a = build();
    const Schema b = build();
    EXPECT_FALSE(a.same(b));
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_TRUE(schema_data_eq(*a, *b));
    EXPECT_EQ(compare_canonical_nodes(a, b), std::strong_ordering::equal);
}

TEST(CanonicalNodes, DivisorsCompareByTheirFoldedSetAlone) {
    // Members {2,3} and {6} with the same folded {6} are equal in hash, data and order. Adding an
    // entry to folded makes the leaves differ.
    const Schema a = number_leaf({"2", "3"}, {"6"});
    const Schema b = number_leaf({"6"}, {"6"});
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_TRUE(schema_data_eq(*a, *b));
    EXPECT_EQ(compare_canonical_nodes(a, b), std::strong_ordering::equal);
    const Schema c = number_leaf({"6"}, {"1.5e-2000000", "6"});
    EXPECT_FALSE(schema_data_eq(*a, *c));
    EXPECT_NE(compare_canonical_nodes(a, c), std::strong_ordering::equal);
}

TEST(CanonicalNodes, RawNodesIgnoreReasonAndPointer) {
    auto v = std::make_shared<const value::Value>(parse(R"({"x": 1})"));
    // These differ only in the reason and the pointer, and equal value contents are enough for
    // them to compare equal.
    const Schema a = make_schema(kind::Raw{RawJson{v, RawReason::Unmodeled, share("/a")}});
    const Schema b = make_schema(kind::Raw{
        RawJson{std::make_shared<const value::Value>(parse(R"({"x": 1})")), RawReason::OutgrewCases, nullptr}});
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_TRUE(schema_data_eq(*a, *b));
    EXPECT_EQ(compare_canonical_nodes(a, b), std::strong_ordering::equal);
}

TEST(CanonicalNodes, TypeMasksAndValueSets) {
    using value::JsonType;
    // The full mask collapses to True, and so does the full mask minus Integer. The empty mask
    // collapses to False.
    EXPECT_TRUE(is_true(schema_from_type_mask(JsonTypeSet::from_bits(0x7f))));
    EXPECT_TRUE(
        is_true(schema_from_type_mask(JsonTypeSet::from_bits(0x7f & ~static_cast<uint8_t>(JsonType::Integer)))));
    EXPECT_TRUE(is_false(schema_from_type_mask(JsonTypeSet())));
    // Integer together with Number collapses to a Number-only MultiType. Null alone becomes a
    // Const null, and Boolean alone becomes a two-value Enum.
    const Schema numbers = schema_from_type_mask(JsonTypeSet(JsonType::Integer).with(JsonType::Number));
    ASSERT_NE(numbers->as<kind::MultiType>(), nullptr);
    EXPECT_EQ(numbers->as<kind::MultiType>()->types, JsonTypeSet(JsonType::Number));
    const Schema null_only = schema_from_type_mask(JsonTypeSet(JsonType::Null));
    ASSERT_NE(null_only->as<kind::Const>(), nullptr);
    EXPECT_TRUE(null_only->as<kind::Const>()->value->is_null());
    const Schema booleans = schema_from_type_mask(JsonTypeSet(JsonType::Boolean));
    ASSERT_NE(booleans->as<kind::Enum>(), nullptr);

    // A repeated true is dropped. {true, null, false} becomes a MultiType of Null and Boolean,
    // because those values cover both types completely.
    const Schema three = schema_from_value_set({cj("true"), cj("null"), cj("false"), cj("true")});
    ASSERT_NE(three->as<kind::MultiType>(), nullptr);
    EXPECT_EQ(three->as<kind::MultiType>()->types, JsonTypeSet(JsonType::Null).with(JsonType::Boolean));
    EXPECT_TRUE(schema_eq(schema_from_value_set({cj("true"), cj("false")}), booleans));
    EXPECT_TRUE(schema_eq(schema_from_value_set({cj("null")}), null_only));
    EXPECT_TRUE(is_false(schema_from_value_set({})));
    // Mixed values are de-duplicated to three and sorted by the canonical JSON order, so 1 comes
    // first and "a" last.
    const Schema many = schema_from_value_set({cj("3"), cj("\"a\""), cj("1"), cj("3")});
    ASSERT_NE(many->as<kind::Enum>(), nullptr);
    ASSERT_EQ(many->as<kind::Enum>()->values.size(), 3u);
    EXPECT_EQ(value::to_json(*many->as<kind::Enum>()->values[0]), "1");
    EXPECT_EQ(value::to_json(*many->as<kind::Enum>()->values[2]), "\"a\"");
}

TEST(CanonicalNodes, DebugRenderingNamesTheStructure) {
    const Schema s =
        make_schema(kind::TypedGroup{value::JsonType::String, make_schema(kind::Reference{share("#/$defs/a")})});
    const std::string text = debug_string(s);
    // The rendering prints variant names with nested fields in braces, and a reference target as a
    // quoted string.
    EXPECT_NE(text.find("TypedGroup { ty: String, body: Schema(SchemaData { kind: Reference(\"#/$defs/a\")"),
              std::string::npos)
        << text;
    ObjectLeaf leaf;
    leaf.violations.push_back(violation::PatternValueFails{share("^x"), false_schema()});
    const std::string object = debug_string(make_schema(kind::Object{leaf}));
    EXPECT_NE(object.find("violations: [PatternValueFails { pattern: \"^x\", schema: Schema(SchemaData { kind: False"),
              std::string::npos)
        << object;
    EXPECT_NE(debug_string(schema_from_type_mask(JsonTypeSet(value::JsonType::Null).with(value::JsonType::Array)))
                  .find("MultiType((null, array))"),
              std::string::npos);
}

// Renders n in lowercase hexadecimal with no prefix. 17 chars is room for the 16 digits a 64-bit
// value can need.
std::string hex(std::uint64_t n) {
    char digits[17];
    const auto r = std::to_chars(digits, digits + sizeof digits, n, 16);
    return std::string(digits, r.ptr);
}

TEST(CanonicalNodes, DebugRenderingsOnOneLineAndOnMany) {
    const DebugOptions lines{.multi_line = true};
    const Schema f = false_schema();
    const std::string f_hash = std::to_string(f->hash);

    IntegerLeaf integers;
    integers.bounds.minimum = BigInt(-3);
    integers.multiple_of.members = {rat("4"), rat("6")};
    integers.multiple_of.folded = {rat("12")};
    integers.not_multiple_of.members = {rat("0.5")};
    NumberLeaf numbers;
    numbers.maximum = BoundNumber{"2.5", false};
    // These cover every exact-value form: `infinite(true)` prints as Infinite(Minus), NaN prints
    // as NotANumber, and a missing exact value prints as None. The limit texts "x" and "y" are
    // echoed as written.
    numbers.not_multiple_of.members = {rat("-1.5"), BoundRational{"1e999999", ExactValue::infinite(true)},
                                       BoundRational{"x", ExactValue::nan()}, BoundRational{"y", std::nullopt}};
    numbers.excludes_integers = true;
    ObjectLeaf objects;
    objects.properties.entries = {{share("a"), f}};
    StringLeaf strings;
    strings.lengths.maximum = BigInt(8);
    strings.formats = {FormatKind::builtin(formats::BuiltinFormat::HostnameDraft4)};
    strings.excluded_formats = {FormatKind::unknown(share("x-mine"))};
    strings.excluded = {share("a\"b")};
    RawJson raw{std::make_shared<const value::Value>(parse(R"({"x": [1]})")), RawReason::OutgrewCases, share("/p")};

    const struct {
        const char* name;
        SchemaKind kind;
        DebugOptions options;
        std::string expected;
    } cases[] = {
        {"a bare variant", kind::True{}, {}, "True"},
        {"a bare variant, many lines", kind::True{}, lines, "True"},
        {"divisors with their members and reduced set",
         kind::Integer{integers},
         {},
         "Integer(NonEmpty(IntegerLeaf { bounds: Bounds { minimum: Some(-3), maximum: None }, multiple_of: Divisors { "
         "members: [BoundRational { limit: Number(4), value: Some(Finite { sign: Plus, numerator: 4, denominator: 1 "
         "}) }, BoundRational { limit: Number(6), value: Some(Finite { sign: Plus, numerator: 6, denominator: 1 }) }], "
         "folded: [BoundRational { limit: Number(12), value: Some(Finite { sign: Plus, numerator: 12, denominator: 1 "
         "}) }] }, not_multiple_of: ExcludedDivisors { members: [BoundRational { limit: Number(0.5), value: "
         "Some(Finite { sign: Plus, numerator: 1, denominator: 2 }) }] } }))"},
        {"exact values of every form",
         kind::Number{numbers},
         {},
         "Number(NonEmpty(NumberLeaf { minimum: None, maximum: Some(BoundNumber { limit: Number(2.5), inclusive: "
         "false }), multiple_of: Divisors { members: [], folded: [] }, not_multiple_of: ExcludedDivisors { members: "
         "[BoundRational { limit: Number(-1.5), value: Some(Finite { sign: Minus, numerator: 3, denominator: 2 }) }, "
         "BoundRational { limit: Number(1e999999), value: Some(Infinite(Minus)) }, BoundRational { limit: Number(x), "
         "value: Some(NotANumber) }, BoundRational { limit: Number(y), value: None }] }, excludes_integers: true }))"},
        {"two values stored as Two, many lines", kind::Enum{{cj("1"), cj("\"a\"")}}, lines,
         "Enum(\n    Two(\n        [\n            1,\n            \"a\",\n        ],\n    ),\n)"},
        {"three branches stored as Many",
         kind::AnyOf{{f, f, f}},
         {},
         "AnyOf(Many([Schema(SchemaData { kind: False, hash: " + f_hash +
             " }), Schema(SchemaData { kind: False, hash: " + f_hash +
             " }), Schema(SchemaData { kind: False, hash: " + f_hash + " })]))"},
        {"formats by their variant names",
         kind::String{strings},
         {},
         "String(NonEmpty(StringLeaf { lengths: Bounds { minimum: None, maximum: Some(8) }, patterns: [], "
         "excluded_patterns: [], formats: [Builtin(HostnameDraft4)], excluded_formats: [Unknown(\"x-mine\")], "
         "content_media_types: [], content_encodings: [], excluded: [\"a\\\"b\"] }))"},
        {"a kept part with its reason and pointer",
         kind::Raw{raw},
         {},
         "Raw(RawJson { value: {\"x\":[1]}, reason: OutgrewCases, pointer: Some(\"/p\") })"},
        {"a property map, many lines, hash in hexadecimal",
         kind::Object{objects},
         {.multi_line = true, .hex_hash = true},
         "Object(\n"
         "    NonEmpty(\n"
         "        ObjectLeaf {\n"
         "            sizes: Bounds {\n"
         "                minimum: None,\n"
         "                maximum: None,\n"
         "            },\n"
         "            required: [],\n"
         "            property_names: None,\n"
         "            properties: One(\n"
         "                [\n"
         "                    (\n"
         "                        \"a\",\n"
         "                        Schema(\n"
         "                            SchemaData {\n"
         "                                kind: False,\n"
         "                                hash: " +
             hex(f->hash) +
             ",\n"
             "                            },\n"
             "                        ),\n"
             "                    ),\n"
             "                ],\n"
             "            ),\n"
             "            pattern_properties: Empty(\n"
             "                [],\n"
             "            ),\n"
             "            additional: None,\n"
             "            violations: [],\n"
             "        },\n"
             "    ),\n"
             ")"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_string(c.kind, c.options), c.expected) << c.name;

    // A Schema renders as its node's kind and hash. `hex_hash` switches only the hash to
    // hexadecimal.
    EXPECT_EQ(debug_string(f), "Schema(SchemaData { kind: False, hash: " + f_hash + " })");
    EXPECT_EQ(debug_string(f, {.hex_hash = true}), "Schema(SchemaData { kind: False, hash: " + hex(f->hash) + " })");
    EXPECT_EQ(debug_string(f, lines),
              "Schema(\n    SchemaData {\n        kind: False,\n        hash: " + f_hash + ",\n    },\n)");
}

TEST(CanonicalOrder, JsonValuesOrderByClassAndBits) {
    struct Case {
        const char* less;
        const char* greater;
    };
    // Classes order null < false < true < numbers < strings < arrays < objects. Strings compare
    // bytewise, with a prefix first. Numbers do not follow numeric order: 5 sorts before -3, -3
    // before 0.5, and 0.5 before -0.5. 1 and 1.0 are distinct, with 1 first.
    const Case cases[] = {
        {"5", "-3"},
        {"-3", "0.5"},
        {"0.5", "-0.5"},
        {"\"abc\"", "\"abd\""},
        {"\"ab\"", "\"abc\""},
        {"[]", "[0]"},
        {"null", "false"},
        {"false", "true"},
        {"true", "0"},
        {"0", "\"\""},
        {"\"\"", "[]"},
        {"[]", "{}"},
        {R"({"a":1,"b":2})", R"({"a":1,"c":0})"},
        {"1", "1.0"},
        {"18446744073709551615", "-1"},
        {"1e400", "1e401"},
    };
    for (const auto& c : cases) {
        const auto a = parse(c.less);
        const auto b = parse(c.greater);
        EXPECT_EQ(compare_canonical_json(a, b), std::strong_ordering::less) << c.less << " < " << c.greater;
        EXPECT_EQ(compare_canonical_json(b, a), std::strong_ordering::greater) << c.greater << " > " << c.less;
    }
    EXPECT_FALSE(canonical_json_eq(parse("1"), parse("1.0")));
    EXPECT_TRUE(canonical_json_eq(parse(R"({"a":[1,"x"]})"), parse(R"({"a":[1,"x"]})")));
}

TEST(CanonicalOrder, KindsOrderByVariantThenPayload) {
    const Schema multi = schema_from_type_mask(JsonTypeSet(value::JsonType::String).with(value::JsonType::Null));
    const Schema group = make_schema(kind::TypedGroup{value::JsonType::Null, true_schema()});
    const Schema raw =
        make_schema(kind::Raw{RawJson{std::make_shared<const value::Value>(), RawReason::Unmodeled, nullptr}});
    // Different variants order by variant before payload: MultiType before TypedGroup, True before
    // False, and False before Raw.
    EXPECT_LT(sgn_of(compare_canonical_nodes(multi, group)), 0);
    EXPECT_LT(sgn_of(compare_canonical_nodes(false_schema(), raw)), 0);
    EXPECT_LT(sgn_of(compare_canonical_nodes(true_schema(), false_schema())), 0);
    EXPECT_EQ(sgn_of(compare_canonical_nodes(true_schema(), make_schema(kind::True{}))), 0);

    // A two-value enum sorts before a three-value one with the same leading items.
    const Schema short_enum = schema_from_value_set({cj("1"), cj("2")});
    const Schema long_enum = schema_from_value_set({cj("1"), cj("2"), cj("3")});
    EXPECT_LT(sgn_of(compare_canonical_nodes(short_enum, long_enum)), 0);
    // A Two and a Many holding the same items are one list.
    const Schema as_many = make_schema(kind::Enum{{cj("1"), cj("2")}});
    EXPECT_TRUE(schema_eq(short_enum, as_many));
}

TEST(CanonicalOrder, BoundNumbersOrderNumericallyThenByText) {
    struct Case {
        BoundNumber less;
        BoundNumber greater;
    };
    // At the same limit, an exclusive bound sorts before an inclusive one. Across limits the order
    // is numeric, not textual: 9.5 before 10, and it holds even for -1e400 and 1e-2000000.
    const Case cases[] = {
        {{"5", false}, {"5", true}},      {{"1", true}, {"1.5", true}},          {{"9.5", true}, {"10", true}},
        {{"-1e400", true}, {"-5", true}}, {{"1e-2000000", true}, {"0.1", true}},
    };
    for (const auto& c : cases) {
        EXPECT_LT(sgn_of(compare_bound_numbers(c.less, c.greater)), 0) << c.less.limit << " " << c.greater.limit;
        EXPECT_GT(sgn_of(compare_bound_numbers(c.greater, c.less)), 0) << c.less.limit << " " << c.greater.limit;
    }
}

TEST(CanonicalOrder, ExactValuesAndRationals) {
    const ExactValue nan = ExactValue::nan();
    const ExactValue minus_inf = ExactValue::infinite(true);
    const ExactValue plus_inf = ExactValue::infinite(false);
    const ExactValue half = ExactValue::finite(BigRational(1, 2));
    const ExactValue minus_half = ExactValue::finite(BigRational(-1, 2));
    // NaN sorts below minus infinity, and infinities bracket every finite value. NaN equals NaN,
    // and zero equals negated zero.
    EXPECT_LT(sgn_of(compare_exact_values(nan, minus_inf)), 0);
    EXPECT_LT(sgn_of(compare_exact_values(minus_inf, minus_half)), 0);
    EXPECT_LT(sgn_of(compare_exact_values(minus_half, half)), 0);
    EXPECT_LT(sgn_of(compare_exact_values(half, plus_inf)), 0);
    EXPECT_EQ(sgn_of(compare_exact_values(nan, ExactValue::nan())), 0);
    EXPECT_EQ(sgn_of(compare_exact_values(ExactValue::finite(BigRational(0)), ExactValue::finite(BigRational(-0)))), 0);
    // A divisor without exact value sorts first.
    EXPECT_LT(sgn_of(compare_bound_rationals(rat("1.5e-2000000"), rat("0.001"))), 0);
    EXPECT_LT(sgn_of(compare_bound_rationals(rat("2"), rat("10"))), 0);
}

// Builtin Hostname differs from HostnameDraft4, and builtin Date differs from an unknown "date".
// The order must call each pair unequal, with opposite signs when the arguments are swapped.
TEST(CanonicalOrder, FormatKindOrderAgreesWithEquality) {
    const Schema hostname = string_with_format(FormatKind::builtin(formats::BuiltinFormat::Hostname));
    const Schema hostname4 = string_with_format(FormatKind::builtin(formats::BuiltinFormat::HostnameDraft4));
    const Schema date = string_with_format(FormatKind::builtin(formats::BuiltinFormat::Date));
    const Schema unknown_date = string_with_format(FormatKind::unknown(share("date")));
    for (const auto& [a, b] : {std::pair{hostname, hostname4}, std::pair{date, unknown_date}}) {
        EXPECT_FALSE(schema_eq(a, b));
        EXPECT_NE(sgn_of(compare_canonical_nodes(a, b)), 0);
        EXPECT_EQ(sgn_of(compare_canonical_nodes(a, b)), -sgn_of(compare_canonical_nodes(b, a)));
    }
    // The name still decides first.
    EXPECT_LT(sgn_of(compare_canonical_nodes(date, hostname)), 0);
    EXPECT_LT(sgn_of(compare_canonical_nodes(unknown_date, hostname4)), 0);
}

TEST(CanonicalOrder, DeepNestingNeitherOverflowsNorCallsUnequalNodesEqual) {
    // Builds 5000 nested Not nodes above True and above False. Comparison and rendering must
    // finish on this depth, and the True and False leaves keep the two chains unequal.
    Schema a = true_schema();
    Schema b = false_schema();
    for (int i = 0; i < 5000; ++i) {
        a = make_schema(kind::Not{a});
        b = make_schema(kind::Not{b});
    }
    EXPECT_FALSE(schema_eq(a, b));
    EXPECT_NE(sgn_of(compare_canonical_nodes(a, b)), 0);
    Schema c = true_schema();
    // An independently built chain of the same shape must reproduce the hash exactly.
    for (int i = 0; i < 5000; ++i) c = make_schema(kind::Not{c});
    EXPECT_EQ(a->hash, c->hash);
    (void)debug_string(a);
}

TEST(CanonicalOrder, SharedGraphsAreComparedWithinABudget) {
    // Each level is an AllOf holding the previous node twice, so `levels` + 1 nodes carry 2^levels
    // paths to the leaf.
    auto chain = [](int levels) {
        Schema s = make_schema(kind::MultiType{JsonTypeSet(value::JsonType::String).with(value::JsonType::Null)});
        for (int i = 0; i < levels; ++i) s = make_schema(kind::AllOf{{s, s}});
        return s;
    };
    // Small shared graphs still compare exactly.
    EXPECT_TRUE(schema_eq(chain(8), chain(8)));
    EXPECT_EQ(sgn_of(compare_canonical_nodes(chain(8), chain(8))), 0);
    // 2^60 paths: the answer comes back (unequal is the safe one) instead of never.
    const Schema a = chain(60), b = chain(60);
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_FALSE(schema_eq(a, b));
    // When the budget cuts the comparison short, repeated calls must still return the same sign.
    EXPECT_EQ(sgn_of(compare_canonical_nodes(a, b)), sgn_of(compare_canonical_nodes(a, b)));
}

}  // namespace
