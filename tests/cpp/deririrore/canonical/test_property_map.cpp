/*
 * Tests ordered property maps and the name-level checks built on them. Plain and positional
 * insertion, replacement and removal come first, then the folding of pattern properties into named
 * entries. Then come the Admission verdicts of schema_rejects_name and node_includes, and the
 * merging of string length windows. Every test that needs a context builds a fresh one, so budget
 * changes stay inside one test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deririrore/canonical/algebra.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/canonical/property_map.hpp"
#include "deririrore/core/internal_error.hpp"
#include "deririrore/value/json.hpp"

namespace {

using namespace deririrore;
using namespace deririrore::canonical;
using A = Admission;

// Each call returns a new context, so a test can lower intersection_budget without touching other
// tests.
CanonicalContext ctx() {
    return new_canonical_context(regex::PatternOptions::backtracking(), Draft::Draft202012, false);
}

// Wraps parsed JSON text in the shared const value that kind::Const and schema_from_value_set
// take.
CanonicalJson cj(std::string_view t) { return std::make_shared<const value::Value>(*value::parse_json(t)); }

// Builds a string schema with exactly one pattern and, when given, one format.
Schema pattern_leaf(const char* pattern, std::optional<FormatKind> format = std::nullopt) {
    StringLeaf leaf;
    leaf.patterns.push_back(share(pattern));
    if (format) leaf.formats.push_back(*format);
    return make_schema(kind::String{std::move(leaf)});
}

// Lists the keys in the map's own order, so the tests can check placement.
std::vector<std::string> names(const PropertyMap& m) {
    std::vector<std::string> out;
    for (const auto& e : m.entries) out.push_back(*e.first);
    return out;
}

TEST(CanonicalPropertyMap, InsertRemoveKeepTheOrder) {
    PropertyMap m;
    property_map_insert_at(m, 0, share("b"), true_schema());
    property_map_insert_at(m, 0, share("a"), false_schema());
    EXPECT_EQ(names(m), (std::vector<std::string>{"a", "b"}));
    // The map holds two entries, so position 3 is past the end and the insert throws instead of
    // appending.
    EXPECT_THROW(property_map_insert_at(m, 3, share("z"), true_schema()), InternalError);
    // An empty result means the name was new; the listing at the end of this test shows that "ab"
    // was placed between "a" and "b" in key order.
    EXPECT_FALSE(property_map_insert(m, share("ab"), true_schema()));
    // Replacing an existing name hands back the schema it displaced, here the false schema set
    // above.
    auto old = property_map_insert(m, share("a"), true_schema());
    ASSERT_TRUE(old);
    EXPECT_TRUE(is_false(*old));
    EXPECT_EQ(names(m), (std::vector<std::string>{"a", "ab", "b"}));
    // Removal reports whether a name was present, so a second removal of the same name gives
    // false.
    EXPECT_TRUE(property_map_remove(m, "ab"));
    EXPECT_FALSE(property_map_remove(m, "ab"));
    EXPECT_EQ(names(m), (std::vector<std::string>{"a", "b"}));
}

TEST(CanonicalPropertyMap, PatternPropertiesFoldIntoMatchingNames) {
    auto c = ctx();
    const Schema own = make_schema(kind::MultiType{JsonTypeSet(JsonType::String)});
    const Schema p1 = pattern_leaf("x");
    const Schema p2 = pattern_leaf("y");
    PropertyMap patterns;
    property_map_insert(patterns, share("^x"), p1);
    property_map_insert(patterns, share("y$"), p2);

    PropertyMap props;
    property_map_insert(props, share("xy"), own);
    // The name "xy" matches both "^x" and "y$", so both pattern schemas fold into its existing
    // entry.
    apply_pattern_properties(props, patterns, share("xy"), c);
    // Every value the result admits is admitted by all three schemas.
    const Schema& xy = *property_map_find(props, "xy");
    for (const auto& s : {own, p1, p2}) EXPECT_NE(node_includes(s, xy, c), A::Rejected);
    for (const char* v : {"\"xy\"", "\"x\"", "\"y\"", "1"}) {
        const auto value = *value::parse_json(v);
        const bool all = node_admits_value(own, value, false, c) == A::Accepted &&
                         node_admits_value(p1, value, false, c) == A::Accepted &&
                         node_admits_value(p2, value, false, c) == A::Accepted;
        // A value all three schemas accept must not be rejected, and a value any of them rejects
        // must not be accepted; Undecided passes either way.
        EXPECT_NE(node_admits_value(xy, value, false, c), all ? A::Rejected : A::Accepted) << v;
    }

    // "xa" matches only "^x" and had no entry, so it gets p1 itself, not a copy.
    apply_pattern_properties(props, patterns, share("xa"), c);
    ASSERT_TRUE(property_map_find(props, "xa"));
    EXPECT_TRUE(property_map_find(props, "xa")->same(p1));
    // A name that matches no pattern gets no new entry.
    apply_pattern_properties(props, patterns, share("zz"), c);
    EXPECT_FALSE(property_map_find(props, "zz"));
}

TEST(CanonicalPropertyMap, NameTests) {
    auto c = ctx();
    const Schema either = make_schema(kind::AnyOf{{make_schema(kind::Const{cj("\"id\"")}), pattern_leaf("^x-")}});
    const Schema unsure = make_schema(
        kind::AnyOf{{make_schema(kind::Const{cj("\"id\"")}), pattern_leaf("^x-", FormatKind::unknown(share("mine")))}});
    struct Case {
        Schema node;
        const char* name;
        A out;
    };
    const Case cases[] = {
        {either, "id", A::Accepted},
        {either, "x-a", A::Accepted},
        {either, "other", A::Rejected},
        {unsure, "x-a", A::Undecided},
        {unsure, "other", A::Rejected},
        {make_schema(kind::Reference{share("#")}), "a", A::Undecided},
        {make_schema(kind::MultiType{JsonTypeSet(JsonType::Number).with(JsonType::Null)}), "a", A::Rejected},
        {schema_from_value_set({cj("\"a\""), cj("1")}), "a", A::Accepted},
        {schema_from_value_set({cj("\"a\""), cj("1")}), "1", A::Rejected},
        {make_schema(kind::AllOf{{either, pattern_leaf("a$")}}), "x-a", A::Accepted},
        {make_schema(kind::AllOf{{either, pattern_leaf("a$")}}), "id", A::Rejected},
    };
    for (const auto& k : cases) EXPECT_EQ(schema_rejects_name(k.node, k.name, c), k.out) << k.name;
    // The test expects a true schema passed as a name test to raise InternalError.
    EXPECT_THROW(schema_rejects_name(true_schema(), "a", c), InternalError);
}

TEST(CanonicalPropertyMap, InclusionComparesUncheckedNamesFirst) {
    auto c = ctx();
    const Schema plain = pattern_leaf("a");
    const Schema with_unknown = pattern_leaf("a", FormatKind::unknown(share("mine")));
    const Schema narrower = make_schema(kind::Const{cj("\"a\"")});
    EXPECT_EQ(node_includes(plain, narrower, c), A::Accepted);
    // The unknown format on the wider side turns a clear inclusion into Undecided.
    EXPECT_EQ(node_includes(with_unknown, narrower, c), A::Undecided);
    EXPECT_EQ(node_includes(plain, plain, c), A::Accepted);
    c.intersection_budget = 0;
    // With no intersection budget left the answer falls back to Undecided, and the test expects
    // exhausted to remain false.
    EXPECT_EQ(node_includes(plain, narrower, c), A::Undecided);
    EXPECT_FALSE(c.exhausted);
}

TEST(CanonicalPropertyMap, StringLeavesRegroupByWindow) {
    StringLeafGroup overlapping;
    overlapping.shape.patterns.push_back(share("a"));
    // Windows [0,3] and [2,5] overlap and merge into [0,5]; [8, unbounded) stays apart, so two
    // leaves come out, each with the group's patterns.
    overlapping.windows = {{BigInt(0), BigInt(3)}, {BigInt(2), BigInt(5)}, {BigInt(8), std::nullopt}};
    std::vector<StringLeaf> out;
    group_string_leaves_by_window(overlapping, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(bounds_equal(out[0].lengths, Bounds{BigInt(0), BigInt(5)}));
    EXPECT_TRUE(bounds_equal(out[1].lengths, Bounds{BigInt(8), std::nullopt}));
    EXPECT_EQ(out[1].patterns.size(), 1u);
    StringLeafGroup empty;
    EXPECT_THROW(group_string_leaves_by_window(empty, out), InternalError);
}

}  // namespace
