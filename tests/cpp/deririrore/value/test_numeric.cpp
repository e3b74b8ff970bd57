/*
 * Checks the numeric helpers behind number values. These split a number text into parts, read it
 * into machine types, and read it exactly into GMP integers and rationals. Others hold values as
 * ExactFraction, compare texts with doubles and with NumericLimit bounds, and test equality across
 * spellings together with agreement of the uniqueness hash. The GmpMemory cases install a failing
 * system allocator through set_gmp_system_allocator, and restore it with two null pointers before
 * making assertions. GmpBytes swaps GMP's allocation functions to count bytes, so that comparisons
 * with enormous exponents can be shown to stay small.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deririrore/value/cmp.hpp"
#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/numeric.hpp"
#include "deririrore/value/value.hpp"

namespace dv = deririrore::value;
using dv::BigInt;
using dv::BigRational;
using dv::BoundMode;
using dv::ExactFraction;
using dv::NumericLimit;

namespace {

// Returns 10^k as decimal text; for k = 22 that is "1" followed by 22 zeros.
std::string pow10_text(int k) { return "1" + std::string(static_cast<std::size_t>(k), '0'); }

BigInt big(const std::string& s) { return BigInt(s, 10); }

// Builds 2^k exactly as a GMP integer, past any machine width; pow2(1024) already overflows a
// double.
BigInt pow2(unsigned k) {
    BigInt r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
    return r;
}

// Bytes GMP allocates while it is installed (reallocations count their new size).
struct GmpBytes {
    // These are static because the replacement allocators are captureless lambdas converted to
    // function pointers. They reach the saved functions and the counter only through statics, so
    // only one GmpBytes may exist at a time.
    static inline std::size_t total = 0;
    static inline void* (*alloc)(std::size_t) = nullptr;
    static inline void* (*realloc)(void*, std::size_t, std::size_t) = nullptr;
    static inline void (*release)(void*, std::size_t) = nullptr;

    GmpBytes() {
        // The current functions are saved before the counting ones are installed, and the counting
        // ones forward to them. Frees are passed through unchanged and are not counted.
        mp_get_memory_functions(&alloc, &realloc, &release);
        total = 0;
        mp_set_memory_functions(
            [](std::size_t n) {
                total += n;
                return alloc(n);
            },
            [](void* p, std::size_t old_size, std::size_t n) {
                total += n;
                return realloc(p, old_size, n);
            },
            release);
    }
    // Restores the saved functions. Copying is deleted so that restoring happens exactly once.
    ~GmpBytes() { mp_set_memory_functions(alloc, realloc, release); }
    GmpBytes(const GmpBytes&) = delete;
    GmpBytes& operator=(const GmpBytes&) = delete;
};

}  // namespace

TEST(Decompose, GrammarAndParts) {
    // scale is the number of fraction digits, 2 for "50", and it is kept apart from the written
    // exponent 3. Together they give the value -1250/10^2 × 10^3.
    auto d = dv::decompose_number_text("-12.50e+3");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->int_digits, "12");
    EXPECT_EQ(d->frac_digits, "50");
    EXPECT_EQ(d->scale, 2);
    EXPECT_EQ(d->exponent, 3);
    EXPECT_TRUE(d->negative);
    auto e = dv::decompose_number_text("7E-9");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->exponent, -9);
    // Besides the grammar errors, an exponent too long to be held is refused, as is a leading
    // space.
    for (const char* bad : {"", "+1", "-", "1.", ".5", "1e", "1e+", "1.5.2", "1x", "1e99999999999999999999", " 1"}) {
        EXPECT_FALSE(dv::decompose_number_text(bad)) << bad;
    }
}

TEST(MachineReaders, RangesAndOutOfRangeDoubles) {
    // The unsigned reader takes up to 2^64 - 1 and refuses 2^64 and any negative text. The signed
    // reader takes -2^63 but not 2^63, reads "-0" as 0, and refuses a text with a fraction part
    // even when its value is an integer.
    EXPECT_EQ(dv::read_u64_text("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_FALSE(dv::read_u64_text("18446744073709551616"));
    EXPECT_FALSE(dv::read_u64_text("-1"));
    EXPECT_EQ(dv::read_i64_text("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(dv::read_i64_text("9223372036854775808"));
    EXPECT_EQ(dv::read_i64_text("-0"), 0);
    EXPECT_FALSE(dv::read_i64_text("1.0"));

    // The double reader does not fail on range: overflow gives a signed infinity and underflow a
    // zero that keeps its sign. Only read_finite_f64_text refuses the overflow.
    EXPECT_EQ(dv::read_f64_text("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(dv::read_f64_text("-1e400"), -std::numeric_limits<double>::infinity());
    auto tiny = dv::read_f64_text("-1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 0.0);
    EXPECT_TRUE(std::signbit(*tiny));
    EXPECT_EQ(dv::read_f64_text("1e-2000000"), 0.0);
    EXPECT_EQ(dv::read_f64_text("0.1"), 0.1);
    EXPECT_FALSE(dv::read_f64_text("inf"));
    EXPECT_FALSE(dv::read_f64_text("+1"));
    EXPECT_FALSE(dv::read_finite_f64_text("1e400"));
}

TEST(ExactReaders, ParseIntegerExact) {
    struct Case {
        std::string text;
        std::optional<std::string> value;
    };
    // A plain integer text that a double holds exactly, up to 2^53 in magnitude, gives nullopt,
    // and so do non-integers and exponents past the reading limit. Integer values written with a
    // fraction or an exponent, and integers beyond 2^53, give the exact BigInt. For example,
    // "100e-2" is 100 / 10^2 = 1.
    const std::vector<Case> cases = {
        {"9007199254740992", std::nullopt},
        {"-9007199254740992", std::nullopt},
        {"123", std::nullopt},
        {"9007199254740993", "9007199254740993"},
        {"-9007199254740993", "-9007199254740993"},
        {"18446744073709551616", "18446744073709551616"},
        {"2.0", "2"},
        {"1e3", "1000"},
        {"1.5e1", "15"},
        {"-3.000", "-3"},
        {"10e-1", "1"},
        {"100e-2", "1"},
        {"12.50e1", "125"},
        {"0.0e-99999999", "0"},
        {"-0.0", "0"},
        {"1.25e1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e1000001", std::nullopt},
        {"1e-1000001", std::nullopt},
        {"1e400", "1" + std::string(400, '0')},
    };
    for (const auto& c : cases) {
        auto v = dv::parse_integer_exact(c.text);
        EXPECT_EQ(dv::has_integer_exact(c.text), v.has_value()) << c.text;
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(v->get_str(), *c.value) << c.text;
        }
    }
    // An exponent of a million is still inside the reading limit and is built in full, while
    // 1000001 is past it.
    auto huge = dv::parse_integer_exact("1e1000000");
    ASSERT_TRUE(huge);
    BigInt expected;
    mpz_ui_pow_ui(expected.get_mpz_t(), 10, 1000000);
    EXPECT_EQ(*huge, expected);
}

TEST(ExactReaders, ParseExactNumber) {
    struct Case {
        std::string text;
        std::optional<std::string> value;
    };
    // Results are reduced, so 125e-3 becomes 1/8 and 1.25e1 becomes 25/2. Integer texts without a
    // fraction part, and exponent forms that make an integer, such as 1e3 and 1.5e1, give nullopt.
    // Texts written with fraction digits, such as 2.0 and 0.000, still give 2 and 0.
    const std::vector<Case> cases = {
        {"1.25e1", "25/2"},       {"125e-3", "1/8"},         {"1e-1000001", std::nullopt},
        {"5", std::nullopt},      {"-0.5", "-1/2"},          {"1.5", "3/2"},
        {"0.1", "1/10"},          {"1e-1", "1/10"},          {"-2.50", "-5/2"},
        {"2.0", "2"},             {"1e3", std::nullopt},     {"1.5e1", std::nullopt},
        {"7", std::nullopt},      {"-9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"0.000", "0"},
    };
    for (const auto& c : cases) {
        auto v = dv::parse_exact_number(c.text);
        EXPECT_EQ(dv::has_exact_number(c.text), v.has_value()) << c.text;
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(v->get_str(), *c.value) << c.text;
        }
    }
    auto small = dv::parse_exact_number("1e-1000000");
    ASSERT_TRUE(small);
    // The denominator 10^1000000 has 1000001 decimal digits.
    EXPECT_EQ(small->get_den().get_str().size(), 1000001u);
}

TEST(IntegerTexts, IsIntegerAndClassify) {
    struct Case {
        std::string text;
        bool integer;
        dv::IntegerClass cls;
    };
    using C = dv::IntegerClass;
    // In these cases is_integer_text is true exactly where the class is Integer. So the
    // Undecidable 1e2000000 reads as not an integer, while 1e-2000000 is classed as an integer.
    const std::vector<Case> cases = {
        {"1.0", true, C::Integer},
        {"-0", true, C::Integer},
        {"1e2", true, C::Integer},
        {"2.50e1", true, C::Integer},
        {"0.000", true, C::Integer},
        {"100e-2", true, C::Integer},
        {"18446744073709551615", true, C::Integer},
        {"-9223372036854775808", true, C::Integer},
        {"9007199254740993", true, C::Integer},
        {"1e400", true, C::Integer},
        {"1e-2000000", true, C::Integer},
        {"2.5", false, C::NotInteger},
        {"1.5", false, C::NotInteger},
        {"1e-1", false, C::NotInteger},
        {"25e-1", false, C::NotInteger},
        {"1.000001", false, C::NotInteger},
        {"1e2000000", false, C::Undecidable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dv::is_integer_text(c.text), c.integer) << c.text;
        EXPECT_EQ(dv::classify_integer_text(c.text), c.cls) << c.text;
    }
}

TEST(ExactFractions, FromDoubleTakesTheDecimalAsWritten) {
    // Each double is taken through its shortest decimal text, so 0.1 gives exactly 1/10 and not
    // the binary fraction the double stores.
    EXPECT_EQ(ExactFraction::from_f64(0.1).value(), BigRational(1, 10));
    EXPECT_EQ(ExactFraction::from_f64(2.5).value(), BigRational(5, 2));
    EXPECT_EQ(ExactFraction::from_f64(-0.75).value(), BigRational(-3, 4));
    EXPECT_TRUE(ExactFraction::from_f64(-0.0).is_zero());
    EXPECT_EQ(ExactFraction::from_f64(1e22).value(), BigRational(big(pow10_text(22))));
    // The products overflow before an integer shows up: the shortest text "5e-324" is read.
    BigRational min_subnormal(BigInt(5), big(pow10_text(324)));
    min_subnormal.canonicalize();
    EXPECT_EQ(ExactFraction::from_f64(5e-324).value(), min_subnormal);
    EXPECT_TRUE(ExactFraction::from_f64(std::nan("")).is_nan());
    EXPECT_EQ(ExactFraction::from_f64(-INFINITY).form(), ExactFraction::Form::NegInfinity);

    // The infinities sort beyond every finite value, and NaN is unequal even to itself.
    EXPECT_LT(ExactFraction::infinity(true), ExactFraction(BigRational(-1000)));
    EXPECT_GT(ExactFraction::infinity(false), ExactFraction(BigRational(1000)));
    EXPECT_FALSE(ExactFraction::nan() == ExactFraction::nan());

    const BigRational tenth(1, 10);
    // A rational is compared with the double's decimal reading, so 1/10 comes out equal to 0.1:
    // both ge and le hold. 1/3 is still above 0.3333333333333333, and every comparison with NaN is
    // false.
    EXPECT_TRUE(dv::exact_number_ge_f64(tenth, 0.1));
    EXPECT_TRUE(dv::exact_number_le_f64(tenth, 0.1));
    EXPECT_FALSE(dv::exact_number_gt_f64(tenth, 0.1));
    EXPECT_FALSE(dv::exact_number_lt_f64(tenth, 0.1));
    EXPECT_TRUE(dv::exact_number_gt_f64(BigRational(1, 3), 0.3333333333333333));
    EXPECT_TRUE(dv::exact_number_lt_f64(tenth, INFINITY));
    EXPECT_FALSE(dv::exact_number_lt_f64(tenth, std::nan("")));
}

TEST(ExactFractions, BigIntegerToNearestDouble) {
    const BigInt two53 = pow2(53);
    // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2, and ties go to the even mantissa, so it
    // gives 2^53. 2^53 + 3 lies halfway between 2^53 + 2 and 2^53 + 4, so it gives 2^53 + 4.
    EXPECT_EQ(dv::big_integer_to_f64(two53 + 1), 9007199254740992.0);  // tie to even
    EXPECT_EQ(dv::big_integer_to_f64(two53 + 3), 9007199254740996.0);
    EXPECT_EQ(dv::big_integer_to_f64(pow2(64) + 1), 18446744073709551616.0);
    // A tie in the top bits broken by a low bit far below them rounds up.
    EXPECT_EQ(dv::big_integer_to_f64((two53 + 1) * pow2(100) + 1), std::ldexp(9007199254740994.0, 100));
    // Without the low bit this is an exact tie, which goes to the even value 2^53 · 2^100.
    EXPECT_EQ(dv::big_integer_to_f64((two53 + 1) * pow2(100)), std::ldexp(9007199254740992.0, 100));
    EXPECT_EQ(dv::big_integer_to_f64(pow2(1024)), INFINITY);
    EXPECT_EQ(dv::big_integer_to_f64(-pow2(5000)), -INFINITY);
    EXPECT_EQ(dv::big_integer_to_f64(BigInt(-7)), -7.0);

    // The integer 2^53 + 1 rounds to the double 2^53. These comparisons find 2^53 not less than it
    // but less than or equal to it.
    EXPECT_FALSE(dv::f64_lt_big_integer(9007199254740992.0, two53 + 1));
    EXPECT_TRUE(dv::f64_le_big_integer(9007199254740992.0, two53 + 1));
    EXPECT_TRUE(dv::big_integer_lt_f64(two53, 9007199254740994.0));
    EXPECT_TRUE(dv::f64_ge_big_integer(INFINITY, pow2(2000)));
}

TEST(Bounds, CompareNumberTextWithDouble) {
    // In every case the second argument is the text's nearest double. Where that equals the third
    // argument, integer texts are settled exactly: 9007199254740993 against 2^53 gives 1. Fraction
    // texts such as 0.1 against 0.1, and 1.5 against 2.0, come back as nullopt.
    EXPECT_EQ(dv::compare_number_text_with_f64("9007199254740993", 9007199254740992.0, 9007199254740992.0), 1);
    EXPECT_EQ(dv::compare_number_text_with_f64("1e20", 1e20, 1e20), 0);
    // Above 2^64 the tie is still settled exactly.
    EXPECT_EQ(dv::compare_number_text_with_f64("100000000000000000001", 1e20, 1e20), 1);
    EXPECT_EQ(dv::compare_number_text_with_f64("9007199254740992.5", 9007199254740992.0, 9007199254740992.0), 1);
    EXPECT_EQ(dv::compare_number_text_with_f64("1.5", 1.5, 2.0), std::nullopt);
    EXPECT_EQ(dv::compare_number_text_with_f64("0.1", 0.1, 0.1), std::nullopt);
    EXPECT_EQ(dv::compare_number_text_with_f64("1e30", 1e30, INFINITY), -1);
}

TEST(Bounds, CompareNumberWithBound) {
    struct Case {
        NumericLimit limit;
        std::string text;
        bool admitted;
    };
    // from_text picks the representation of the limit: BigInt for an integer value, BigRational
    // for a fraction, and a double once the exponent is past the reading limit. The checks after
    // the loop assert this.
    const auto lim = [](std::string_view text, BoundMode mode) { return NumericLimit::from_text(text, mode); };
    const BigInt two64 = pow2(64);
    const std::vector<Case> cases = {
        {NumericLimit{0.1, BoundMode::GreaterOrEqual}, "0.1", true},
        {NumericLimit{0.1, BoundMode::GreaterOrEqual}, "0.10000000000000000001", true},
        {NumericLimit{0.1, BoundMode::GreaterOrEqual}, "0.09999999999999999", false},
        {NumericLimit{0.1, BoundMode::Greater}, "1", true},
        {NumericLimit{2.5, BoundMode::Less}, "2", true},
        {NumericLimit{2.5, BoundMode::Less}, "3", false},
        {NumericLimit{-2.5, BoundMode::Greater}, "-2", true},
        {NumericLimit{1e300, BoundMode::Less}, "18446744073709551615", true},
        {NumericLimit{two64, BoundMode::Less}, "18446744073709551615", true},
        {NumericLimit{two64, BoundMode::Less}, "1.8446744073709551615e19", true},
        {NumericLimit{two64, BoundMode::Less}, "18446744073709551616", false},
        // Both sides read as 2^64 as doubles; the exact value is below the limit.
        {NumericLimit{two64, BoundMode::Less}, "18446744073709551615.5", true},
        {NumericLimit{two64, BoundMode::LessOrEqual}, "18446744073709551616.5", false},
        {NumericLimit{BigRational(1, 3), BoundMode::Less}, "0.333", true},
        {NumericLimit{BigRational(1, 3), BoundMode::Less}, "0.3334", false},
        {NumericLimit{BigRational(1, 3), BoundMode::Greater}, "1", true},
        {NumericLimit{BigRational(1, 3), BoundMode::Greater}, "1e-2000000", false},
        {lim("9007199254740993", BoundMode::Greater), "9007199254740993", false},
        {lim("9007199254740993", BoundMode::Greater), "9007199254740994", true},
        {lim("9007199254740993", BoundMode::GreaterOrEqual), "9007199254740993.0", true},
        {lim("9007199254740993", BoundMode::Less), "9007199254740992", true},
        {lim("10", BoundMode::LessOrEqual), "10.0", true},
        {lim("10", BoundMode::LessOrEqual), "1e1", true},
        {lim("10", BoundMode::LessOrEqual), "10.000000000000000001", false},
        {lim("10", BoundMode::LessOrEqual), "1e-2000000", true},
        {lim("10", BoundMode::LessOrEqual), "1e2000000", false},
        {lim("10", BoundMode::LessOrEqual), "-1e2000000", true},
        {lim("0.5", BoundMode::Greater), "1e2000000", true},
        {lim("0.5", BoundMode::Greater), "0.5000000000000000000001", true},
        {lim("0.5", BoundMode::Greater), "0.5", false},
        {lim("1e2000000", BoundMode::Less), "1e300", true},
        {lim("-1e2000000", BoundMode::Greater), "-1e300", true},
        // Beyond the reading limits, limits and texts are doubles: the engine reads them so.
        {lim("1e2000000", BoundMode::Less), "1e400", false},
        {lim("1e-2000000", BoundMode::Greater), "2e-2000000", false},
        {lim("1e-2000000", BoundMode::GreaterOrEqual), "0", true},
        {lim("0", BoundMode::GreaterOrEqual), "-1e-2000000", true},
        // Huge and tiny limits with an exact reading compare exactly.
        {lim("1.5e999999", BoundMode::Less), "1.49e999999", true},
        {lim("1.5e999999", BoundMode::Less), "1.5000000000000000000001e999999", false},
        {lim("1.5e999999", BoundMode::Less), "1e2000000", false},
        {lim("1.5e999999", BoundMode::Greater), "1e300", false},
        {lim("-1.5e999999", BoundMode::Greater), "-1e2000000", false},
        {lim("1.5e-999999", BoundMode::Greater), "1e-2000000", false},
        {lim("1.5e-999999", BoundMode::Greater), "1e-300", true},
        {lim("-1.5e-999999", BoundMode::Less), "-1e-300", true},
        {lim("1.5e999999", BoundMode::Less), "-1e999999", true},
        {lim("1.5e-5000", BoundMode::GreaterOrEqual), "15e-5001", true},
        // Texts of huge or tiny magnitude against ordinary limits.
        {lim("10", BoundMode::Less), "1e999999", false},
        {lim("10", BoundMode::Greater), "-1e999999", false},
        {lim("10", BoundMode::Less), "1e-999999", true},
        {lim("-10", BoundMode::Less), "-1e-999999", false},
        {lim("0", BoundMode::Greater), "1e-999999", true},
        {lim("0", BoundMode::Less), "-1e-999999", true},
        {lim("0.5", BoundMode::Greater), "0e999999", false},
        {lim("0.5", BoundMode::Less), "0.0e-999999", true},
        {NumericLimit{BigRational(1, 3), BoundMode::Less}, "1e-999999", true},
        {NumericLimit{0.1, BoundMode::Greater}, "1e-999999", false},
        {NumericLimit{-0.1, BoundMode::Greater}, "-1e-999999", true},
        {NumericLimit{0.0, BoundMode::LessOrEqual}, "1e-999999", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(dv::compare_number_with_bound(c.limit, c.text), c.admitted) << "case " << i << ": " << c.text;
    }
    EXPECT_TRUE(std::holds_alternative<BigInt>(lim("1e3", BoundMode::Less).limit));
    EXPECT_TRUE(std::holds_alternative<BigRational>(lim("1.5", BoundMode::Less).limit));
    // An exponent too long to read gives the limit negative infinity as a double.
    EXPECT_EQ(std::get<double>(lim("-1e99999999999999999999", BoundMode::Less).limit), -INFINITY);
    EXPECT_EQ(dv::make_bound_mode(true, true), BoundMode::GreaterOrEqual);
    EXPECT_EQ(dv::make_bound_mode(false, false), BoundMode::Less);
}

TEST(Bounds, HugeExponentsAreNeverWrittenOut) {
    // bytes is constructed before the limits, so their allocations are counted as well.
    const GmpBytes bytes;
    const NumericLimit huge = NumericLimit::from_text("1e999999", BoundMode::Less);
    const NumericLimit tiny = NumericLimit::from_text("-1.5e-999999", BoundMode::Greater);
    const NumericLimit ten = NumericLimit::from_text("10", BoundMode::Less);
    EXPECT_TRUE(dv::compare_number_with_bound(huge, "1e999998"));
    EXPECT_FALSE(dv::compare_number_with_bound(huge, "1e999999"));
    EXPECT_TRUE(dv::compare_number_with_bound(tiny, "-1.4e-999999"));
    EXPECT_FALSE(dv::compare_number_with_bound(ten, "1.5e999998"));
    EXPECT_TRUE(dv::compare_number_with_bound(ten, "-1.5e999998"));
    // Written out, 10^999999 alone takes over 400 KB.
    EXPECT_LT(GmpBytes::total, std::size_t{16384});
}

TEST(NumberEquality, AcrossRepresentations) {
    // The value is 10^1000001 × 10^-1000001 = 1, but the digit count is past the exact reading
    // limit.
    const std::string one_beyond_limits = "1" + std::string(1000001, '0') + "e-1000001";
    struct Case {
        std::string left;
        std::string right;
        bool equal;
    };
    // In the carried cases the mantissa's digits offset the exponent. For example, 100 × 10^(forty
    // 9s then 8) adds 2 to an exponent of 41 digits, which carries through every 9 to give 10^(1
    // followed by 41 zeros).
    const std::vector<Case> cases = {
        {"1", "1.0", true},
        {"1", "1e0", true},
        {"1.0", "10e-1", true},
        {"10e-1", "0.1e1", true},
        {"1", "100e-2", true},
        {"0", "-0", true},
        {"0", "0.0", true},
        {"-0.0", "0e5", true},
        {"9007199254740993", "9007199254740992", false},
        {"9007199254740993", "9007199254740993.0", true},
        {"9007199254740993", "9.007199254740993e15", true},
        {"18446744073709551615", "1.8446744073709551615e19", true},
        {"18446744073709551616", "18446744073709551615", false},
        {"18446744073709551615", "-1", false},
        {"-9223372036854775808", "-9.223372036854775808e18", true},
        {"0.1", "1e-1", true},
        {"0.1", "0.10", true},
        {"0.1", "0.1000000000000000055511151231257827", false},
        // Beyond the limits of built numbers, digits and exponent decide, however long the exponent
        // (read as doubles, 1e-2000000 equalled 0 and 1e2000000 nothing, itself included).
        {"1e-2000000", "0", false},
        {"1e-2000000", "0.5", false},
        {"1e2000000", "1e2000000", true},
        {"1e2000000", "1", false},
        {"1e9999999", "1e9999999", true},
        {"1e9999999", "10e9999998", true},
        {"-1e9999999", "1e9999999", false},
        {"1e" + std::string(20000, '9'), "1e" + std::string(20000, '9'), true},
        {"1e" + std::string(20000, '9'), "1e" + std::string(19999, '9') + "8", false},
        {"10e" + std::string(40, '9'), "1e1" + std::string(40, '0'), true},
        {"1.5e-" + std::string(50, '7'), "15e-00" + std::string(49, '7') + "8", true},
        {"2e1" + std::string(40, '0'), "1e1" + std::string(40, '0'), false},
        {"0e" + std::string(50, '9'), "-0", true},
        // Long exponents apart by what the mantissas make up, carried through every digit.
        {"1e" + std::string(4000, '9'), "10e" + std::string(3999, '9') + "8", true},
        {"1e" + std::string(4000, '9'), "0.1e1" + std::string(4000, '0'), true},
        {"1e" + std::string(4000, '9'), "1e1" + std::string(4000, '0'), false},
        {"100e" + std::string(40, '9') + "8", "1e1" + std::string(41, '0'), true},
        {"1000e1" + std::string(40, '0'), "1e1" + std::string(39, '0') + "3", true},
        {"1e-1" + std::string(39, '0') + "3", "0.001e-1" + std::string(40, '0'), true},
        {"1e-1" + std::string(39, '0') + "3", "0.01e-1" + std::string(40, '0'), false},
        {"0.5e" + std::string(45, '4'), "5e" + std::string(44, '4') + "3", true},
        {"1e" + std::string(50, '5'), "1e" + std::string(24, '5') + "6" + std::string(25, '5'), false},
        {"1e" + std::string(50, '5'), "1e-" + std::string(50, '5'), false},
        {"-1e" + std::string(50, '5'), "-10e" + std::string(49, '5') + "4", true},
        {"1e" + std::string(40, '1'), "1e00" + std::string(40, '1'), true},
        {"1e" + std::string(40, '1'), "1" + std::string(50, '0') + "e" + std::string(37, '1') + "061", true},
        // Either side of the longest exponent kept as a machine number.
        {"1e1" + std::string(37, '0'), "10e" + std::string(37, '9'), true},
        {"1e999999", "10e999998", true},
        {"1e999999", "1e999998", false},
        {"1e-999999", "0.1e-999998", true},
        {"1e-999999", "0", false},
        {"1e400", pow10_text(400), true},
        {"1e400", "1.0000000000000001e400", false},
        {"-1", "1", false},
        {"1.5", "3e-1", false},
        {"-2.5", "-25e-1", true},
        // No exact form: its double, 1, decides.
        {one_beyond_limits, "1", true},
        {one_beyond_limits, "1.0", true},
        {one_beyond_limits, "2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dv::number_text_values_equal(c.left, c.right), c.equal) << c.left.substr(0, 40) << " vs " << c.right.substr(0, 40);
        // Equality is checked in both directions, because each side may take a different reading
        // path.
        EXPECT_EQ(dv::number_text_values_equal(c.right, c.left), c.equal) << c.right.substr(0, 40) << " vs " << c.left.substr(0, 40);
    }
    // The uniqueness hash agrees wherever the values are equal, long exponents and texts with no
    // exact form included.
    for (const auto& c : cases) {
        // Only equal pairs are hashed, since unequal values are allowed to share a hash.
        if (!c.equal) continue;
        dv::Hasher a;
        dv::Hasher b;
        dv::hash_json_value_for_unique(dv::Value::number(c.left), a);
        dv::hash_json_value_for_unique(dv::Value::number(c.right), b);
        EXPECT_EQ(a.finish(), b.finish()) << c.left.substr(0, 40) << " vs " << c.right.substr(0, 40);
    }
    const std::string long_exponent = "1e" + std::string(20000, '9');
    const dv::Value twice[] = {dv::Value::number(long_exponent), dv::Value::number(long_exponent)};
    // Two copies of a number with a 20000-digit exponent count as duplicates, so the array is not
    // unique.
    EXPECT_FALSE(dv::is_unique_array(twice));
}

TEST(DecimalNumberText, RewritesPlainDecimalsAndRejectsTheRest) {
    // Plain integers gain ".0", a leading '+' and extra leading zeros are dropped, and a missing
    // digit beside the point becomes 0. An exponent form keeps its mantissa and only lowercases E.
    // Whitespace, hex, INF, NaN, and empty digit or exponent parts are refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"42", "42.0"},       {"+1.50", "1.50"},   {"-007", "-7.0"},   {".5", "0.5"},
        {"5.", "5.0"},        {"2E3", "2e3"},      {"-1.5e-07", "-1.5e-07"}, {"000", "0.0"},
        {"", std::nullopt},   {"+", std::nullopt}, {".", std::nullopt},  {"1e", std::nullopt},
        {"1e+", std::nullopt}, {"INF", std::nullopt}, {"NaN", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(dv::decimal_number_text(text), expected) << text;
}

// Where malloc fails inside GMP, a reading is served by the room it took beforehand (a share of
// the reserve for a small number, memory of its own for a large one) and gives all of it back.
TEST(GmpMemory, ExhaustedMemoryIsServedByTheRoomAndGivesBackWhatItDrew) {
    // 2000 digits is the small case, served from the shared reserve, and three million digits is
    // the large one, which gets memory of its own.
    for (const std::size_t digits : {std::size_t{2000}, std::size_t{3'000'000}}) {
        const std::string text = "9" + std::string(digits - 1, '7');
        const BigInt expected(text, 10);
        // Both system functions return null, so every allocation GMP makes through them fails
        // while the number is read. The allocator is restored right after reading, so only the
        // reading runs under failure.
        dv::set_gmp_system_allocator([](std::size_t) -> void* { return nullptr; },
                                     [](void*, std::size_t) -> void* { return nullptr; });
        std::optional<BigInt> read = dv::parse_integer_exact(text);
        dv::set_gmp_system_allocator(nullptr, nullptr);
        EXPECT_EQ(read, expected) << digits;
        // The number is freed first, because memory set aside stays in use for as long as the
        // number built in it lives.
        read.reset();
        EXPECT_EQ(dv::gmp_memory_set_aside_in_use(), 0u) << digits;
    }
    // Arithmetic with no room of its own fails once GMP has returned.
    const dv::GmpMemoryScope scope;
    dv::set_gmp_system_allocator([](std::size_t) -> void* { return nullptr; },
                                 [](void*, std::size_t) -> void* { return nullptr; });
    // This BigInt is built directly, with no exact reader around it, so its digits come from the
    // set-aside memory of the scope.
    std::optional<BigInt> drawn = BigInt("9" + std::string(500, '7'), 10);
    dv::set_gmp_system_allocator(nullptr, nullptr);
    // Building the number did not throw. The shortfall is reported afterwards, through
    // scope.check().
    EXPECT_THROW(scope.check(), std::bad_alloc);
    drawn.reset();
    EXPECT_EQ(dv::gmp_memory_set_aside_in_use(), 0u);
}

// A number drawn from a room that outlives the room's operation keeps the room's memory until it is
// freed, from any thread.
TEST(GmpMemory, ARoomGoesWithItsLastBlock) {
    std::optional<BigInt> kept;
    {
        // The room is 4 MiB, enough for the 100000-digit number built while malloc fails.
        const dv::GmpRoom room(std::size_t{4} << 20);
        dv::set_gmp_system_allocator([](std::size_t) -> void* { return nullptr; },
                                     [](void*, std::size_t) -> void* { return nullptr; });
        kept = BigInt("9" + std::string(100'000, '7'), 10);
        dv::set_gmp_system_allocator(nullptr, nullptr);
        EXPECT_NO_THROW(room.check());
    }
    // The room has gone out of scope, but its memory stays in use because kept still holds a block
    // drawn from it.
    EXPECT_GT(dv::gmp_memory_set_aside_in_use(), 0u);
    // The number is freed on another thread, and the whole room is handed back then.
    std::thread([&] { kept.reset(); }).join();
    EXPECT_EQ(dv::gmp_memory_set_aside_in_use(), 0u);
}

// A room is refused only for want of memory, however many threads hold one at once (the 65th was
// refused as memory lacking, with memory to spare).
TEST(GmpMemory, EveryThreadHasItsRoomAtOnce) {
    constexpr int kThreads = 100;
    std::latch all_hold(kThreads);
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            std::optional<dv::GmpRoom> room;
            try {
                // Each thread asks for a 1 MiB room. The latch keeps every room held until all 100
                // threads have arrived, so they are held at once.
                room.emplace(std::size_t{1} << 20);
            } catch (const std::bad_alloc&) {
                ++refused;
            }
            all_hold.arrive_and_wait();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused, 0);
    // Once every thread has ended, no set-aside memory remains in use.
    EXPECT_EQ(dv::gmp_memory_set_aside_in_use(), 0u);
}

// Arithmetic on numbers read whole, after their reading's room has gone: comparing a long fraction
// with a bound, or dividing it, takes GMP temporaries of the numbers' size, more than the memory set
// aside for all threads together; with malloc failing, that ended the process ("reserve is spent").
TEST(GmpMemory, ArithmeticOnNumbersReadWholeHasItsOwnRoom) {
    const std::string text = "1." + std::string(11'000'000, '7');
    const dv::NumericLimit bound = dv::NumericLimit::from_text("0.5", dv::BoundMode::GreaterOrEqual);
    // value and divisor are parsed before malloc is made to fail, so only the comparison and the
    // division run without it.
    const dv::ExactFraction value(*dv::parse_exact_number(text));
    const dv::ExactFraction divisor(*dv::parse_exact_number("0.25"));
    const struct {
        const char* road;
        std::function<bool()> run;
        bool expected;
    } roads[] = {
        {"bound", [&] { return dv::compare_number_with_bound(bound, text); }, true},
        {"divisor", [&] { return dv::is_multiple_of_rational(value, divisor); }, false},
    };
    for (const auto& road : roads) {
        const dv::GmpMemoryScope scope;
        dv::set_gmp_system_allocator([](std::size_t) -> void* { return nullptr; },
                                     [](void*, std::size_t) -> void* { return nullptr; });
        // result stays empty if bad_alloc escapes, so a throw and a wrong answer fail the check
        // below differently.
        std::optional<bool> result;
        try {
            result = road.run();
        } catch (const std::bad_alloc&) {
        }
        dv::set_gmp_system_allocator(nullptr, nullptr);
        EXPECT_EQ(result, std::optional<bool>(road.expected)) << road.road;
        // The scope reports no shortfall, because the arithmetic drew its temporaries from a room
        // of its own rather than from the set-aside memory.
        EXPECT_NO_THROW(scope.check()) << road.road;
    }
}
