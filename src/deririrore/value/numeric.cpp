/*
 * Reads JSON number texts exactly and uses those readings to answer four questions: how a text
 * compares with a stored bound, whether two texts denote the same value, whether one is a multiple
 * of another, and whether a text is an integer. A text is tried as a machine integer first. Next
 * come plan_integer_exact or plan_exact_number, which decide without allocating whether it has an
 * exact GMP integer or rational reading, and only last does it become a double. Decimal normal
 * forms, made of views into the text plus a wide exponent, settle huge or tiny magnitudes and
 * equalities without building any number. Exact values are built under a GmpRoom sized from the
 * text's length and checked once the value exists.
 */
#include "deririrore/value/numeric.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/numeric_internal.hpp"
#include "deririrore/value/value.hpp"

namespace deririrore::value {

namespace {

// 2^53, 2^63 and 2^64 as doubles, each exact: the first bounds the range in which every integer is
// a double, the others bound int64_t and uint64_t.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool has_char(std::string_view text, char c) noexcept { return text.find(c) != std::string_view::npos; }
bool has_exponent_mark(std::string_view text) noexcept { return text.find_first_of("eE") != std::string_view::npos; }

// Digits without a sign; up to 16 digits cannot overflow, so they skip the checks.
std::optional<uint64_t> read_digits_u64(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    // The largest 16-digit text, 9999999999999999, lies far below 2^64, while a 20-digit text such
    // as 18446744073709551616 can overflow.
    if (digits.size() <= 16) {
        for (char c : digits) {
            if (!is_digit(c)) return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return v;
    }
    // Both the multiply and the add are checked: for "18446744073709551616" the last multiply
    // still fits, but adding the final 6 overflows and gives nullopt.
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(v, uint64_t{10}, &v)) return std::nullopt;
        if (__builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) return std::nullopt;
    }
    return v;
}

// Collapses any int to -1, 0 or 1, since GMP's cmp only promises the sign of its result.
int sign_of(int c) noexcept { return (c > 0) - (c < 0); }

// Number of trailing '0' characters of the digit string.
std::size_t trailing_zero_digits(const DecomposedNumber& d) noexcept {
    // "1200.00" counts 4: both fraction zeros, then the two at the end of the integer part; an
    // all-zero digit string counts every digit.
    std::size_t n = 0;
    for (auto it = d.frac_digits.rbegin(); it != d.frac_digits.rend(); ++it) {
        if (*it != '0') return n;
        ++n;
    }
    for (auto it = d.int_digits.rbegin(); it != d.int_digits.rend(); ++it) {
        if (*it != '0') return n;
        ++n;
    }
    return n;
}

// The significand without its point, so the value is these digits times 10^(exponent - scale):
// "12.50" gives "1250" with scale 2.
std::string digit_string(const DecomposedNumber& d) {
    std::string s;
    s.reserve(d.digit_count());
    s.append(d.int_digits);
    s.append(d.frac_digits);
    return s;
}

// Leading zeros are stripped but the last digit is kept, so "000" becomes "0"; an empty view gives
// zero without reaching the string constructor.
BigInt big_from_digits(std::string_view digits) {
    std::size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0') ++i;
    std::string s(digits.substr(i));
    if (s.empty()) return BigInt(0);
    return BigInt(s, 10);
}

// mpz_ui_pow_ui takes an unsigned long exponent, so k is narrowed to that type.
BigInt pow10_big(uint64_t k) {
    BigInt r;
    mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(k));
    return r;
}

// The power of ten applied to the digit string: "1.25e1" has exponent 1 and scale 2, so shift -1
// and value 125 / 10. An int64 overflow of the difference is reported through `overflow`, and the
// shift then means nothing.
int64_t shift_of(const DecomposedNumber& d, bool& overflow) noexcept {
    int64_t shift = 0;
    overflow = __builtin_sub_overflow(d.exponent, d.scale, &shift);
    return shift;
}

// Which exact integer reading applies, decided without building anything.
enum class IntegerRoute : uint8_t { None, Plain, Zero, Strip, Append, AsIs };

// Carries the decomposition and shift from the plan to parse_integer_exact, so the text is split
// once; `d` holds views into the text, so a plan must not outlive its text.
struct IntegerPlan {
    IntegerRoute route = IntegerRoute::None;
    DecomposedNumber d;
    int64_t shift = 0;
};

// Chooses the route. Plain is a bare digit string; Zero is all-zero digits under a negative shift;
// Strip is a negative shift that only removes trailing zeros ("1200e-2" gives 12). Append is a
// positive shift that adds zeros ("12e3" gives 12000); AsIs is a point and exponent that cancel
// ("1.5e1" gives 15). Anything else, such as "1.5", gets None.
IntegerPlan plan_integer_exact(std::string_view text) noexcept {
    IntegerPlan plan;
    if (auto v = read_i64_text(text)) {
        // Integers within kMaxSafeInteger in magnitude get None, so has_integer_exact is false for
        // "5"; callers read such texts through read_i64_text or read_u64_text instead.
        if (*v >= -kMaxSafeInteger && *v <= kMaxSafeInteger) return plan;
    }
    // A text with neither point nor exponent that is not a safe machine integer must be a signed
    // digit string; a lone "-" or any other character leaves None.
    if (!has_char(text, '.') && !has_exponent_mark(text)) {
        std::string_view digits = text;
        if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
        if (digits.empty()) return plan;
        for (char c : digits)
            if (!is_digit(c)) return plan;
        plan.route = IntegerRoute::Plain;
        return plan;
    }
    auto d = decompose_number_text(text);
    if (!d) return plan;
    plan.d = *d;
    bool overflow = false;
    int64_t shift = shift_of(*d, overflow);
    if (overflow) return plan;
    plan.shift = shift;
    if (shift < 0) {
        if (d->all_zero()) {
            plan.route = IntegerRoute::Zero;
            return plan;
        }
        // Texts whose exponent is below -kMaxDecimalShift are refused even when their trailing
        // zeros would cover the shift.
        if (d->exponent < -kMaxDecimalShift) return plan;
        // Negating through __int128 keeps a shift of INT64_MIN from overflowing. "1.5" (shift -1,
        // no trailing zero) fails here, while "1.0" (digits "10") passes and strips to 1.
        if (trailing_zero_digits(*d) < static_cast<uint64_t>(-static_cast<__int128>(shift))) return plan;
        plan.route = IntegerRoute::Strip;
    } else if (shift > 0) {
        // Bounds the zeros Append adds, which also bounds the room parse_integer_exact asks for.
        if (shift > kMaxDecimalShift) return plan;
        plan.route = IntegerRoute::Append;
    } else {
        plan.route = IntegerRoute::AsIs;
    }
    return plan;
}

// Which exact fraction reading applies, decided without building anything.
enum class FractionRoute : uint8_t { None, PointOnly, Exponent };

// Like IntegerPlan, it holds views into the text through `d`.
struct FractionPlan {
    FractionRoute route = FractionRoute::None;
    DecomposedNumber d;
    int64_t shift = 0;
};

// Picks the exact fraction reading. PointOnly is a point and no exponent, with denominator
// 10^scale ("12.5" gives 125 / 10). Exponent is a negative shift within
// kMaxFractionDenominatorExponent. Machine integers, and exponent texts with a shift of zero or
// more, get None and are left to the integer readings.
FractionPlan plan_exact_number(std::string_view text) noexcept {
    FractionPlan plan;
    if (read_i64_text(text)) return plan;
    bool has_point = false;
    bool has_exp = false;
    for (char c : text) {
        // The scan stops at the exponent mark, so only a point before it counts.
        if (c == 'e' || c == 'E') {
            has_exp = true;
            break;
        }
        if (c == '.') has_point = true;
    }
    // Texts with neither point nor exponent are left to the integer readings.
    if (!has_exp && !has_point) return plan;
    auto d = decompose_number_text(text);
    if (!d) return plan;
    plan.d = *d;
    if (!has_exp) {
        plan.route = FractionRoute::PointOnly;
        plan.shift = -d->scale;
        return plan;
    }
    bool overflow = false;
    int64_t shift = shift_of(*d, overflow);
    // A shift of zero or more gives a whole number, which belongs to the integer route.
    if (overflow || shift >= 0) return plan;
    if (d->exponent < -kMaxDecimalShift) return plan;
    // Negation through __int128 again avoids overflow on INT64_MIN; the limit caps the digit count
    // of the denominator 10^(-shift).
    if (static_cast<uint64_t>(-static_cast<__int128>(shift)) > kMaxFractionDenominatorExponent) return plan;
    plan.route = FractionRoute::Exponent;
    plan.shift = shift;
    return plan;
}

// Builds the signed digits over 10^(-shift), canonicalized to lowest terms with a positive
// denominator: "12.50" builds 1250 / 100 and ends as 25 / 2.
BigRational build_fraction(const FractionPlan& plan) {
    BigInt num = big_from_digits(digit_string(plan.d));
    if (plan.d.negative) num = -num;
    BigRational q(num, pow10_big(static_cast<uint64_t>(-plan.shift)));
    q.canonicalize();
    return q;
}

// Exact order of an integer and a double; the double is never NaN.
int cmp_i64_f64(int64_t v, double c) noexcept {
    // A double at or above 2^63 lies above every int64_t, and one below -2^63 lies under every
    // one; any other finite c has a floor that converts without overflow.
    if (c >= kTwo63) return -1;
    if (c < -kTwo63) return 1;
    double fl = std::floor(c);
    int64_t ic = static_cast<int64_t>(fl);
    if (v < ic) return -1;
    if (v > ic) return 1;
    // Equal integer parts with a fractional c put v below c: v = 3 and c = 3.5 give -1, and v = -4
    // and c = -3.5 (floor -4) give -1 too.
    return fl == c ? 0 : -1;
}

int cmp_u64_f64(uint64_t v, double c) noexcept {
    if (c >= kTwo64) return -1;
    if (c < 0) return 1;
    double fl = std::floor(c);
    uint64_t ic = static_cast<uint64_t>(fl);
    if (v < ic) return -1;
    if (v > ic) return 1;
    return fl == c ? 0 : -1;
}

// Both unordered and equivalent give 0, so a NaN on either side reads as a tie.
int order_to_int(std::partial_ordering o) noexcept {
    if (o == std::partial_ordering::less) return -1;
    if (o == std::partial_ordering::greater) return 1;
    return 0;
}

// `cmp` is the sign of the number against the limit; the mode says which signs satisfy the bound,
// e.g. Less admits only -1.
bool admitted(int cmp, BoundMode mode) noexcept {
    switch (mode) {
        case BoundMode::Less: return cmp < 0;
        case BoundMode::LessOrEqual: return cmp <= 0;
        case BoundMode::Greater: return cmp > 0;
        case BoundMode::GreaterOrEqual: return cmp >= 0;
    }
    return false;
}

// The last resort for texts with no finite or exact reading, which then count as an infinity of
// their sign.
bool text_is_negative(std::string_view text) noexcept { return !text.empty() && text.front() == '-'; }

// 10^k as the nearest double, for k in [0, 308]; beyond that the result is infinite.
double pow10_f64(int k) noexcept {
    // The table is filled once, on first use, by parsing "1e0" through "1e308" with from_chars,
    // which rounds correctly, so each entry is the nearest double rather than a product of
    // repeated multiplications.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        char buf[8];
        for (int i = 0; i < 309; ++i) {
            int n = std::snprintf(buf, sizeof buf, "1e%d", i);
            std::from_chars(buf, buf + n, t[static_cast<std::size_t>(i)]);
        }
        return t;
    }();
    // A negative k gives 1.0, not a fraction.
    if (k < 0) return 1.0;
    if (k > 308) return std::numeric_limits<double>::infinity();
    return table[static_cast<std::size_t>(k)];
}

}  // namespace

// Plain digits only: a sign of either kind is refused, while leading zeros are accepted ("007"
// gives 7).
std::optional<uint64_t> read_u64_text(std::string_view text) noexcept { return read_digits_u64(text); }

// A leading minus allows a magnitude up to 2^63, whose unsigned negation gives INT64_MIN; "-0"
// gives 0, and a lone "-" gives nullopt.
std::optional<int64_t> read_i64_text(std::string_view text) noexcept {
    bool neg = !text.empty() && text.front() == '-';
    if (neg) text.remove_prefix(1);
    auto mag = read_digits_u64(text);
    if (!mag) return std::nullopt;
    if (neg) {
        if (*mag > uint64_t{1} << 63) return std::nullopt;
        return static_cast<int64_t>(0 - *mag);
    }
    if (*mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*mag);
}

// Only texts that decompose reach from_chars, so "inf", "nan", hex forms and a leading '+' are
// refused; from_chars must then consume the whole text.
std::optional<double> read_f64_text(std::string_view text) noexcept {
    auto d = decompose_number_text(text);
    if (!d) return std::nullopt;
    double x = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::general);
    if (ec == std::errc() && ptr == text.data() + text.size()) return x;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: the decimal magnitude tells overflow from underflow.
    std::size_t first_nonzero = 0;
    bool found = false;
    std::size_t idx = 0;
    // first_nonzero is a position counted across the integer and fraction digits together.
    d->for_each_digit([&](char c) {
        if (!found && c != '0') {
            found = true;
            first_nonzero = idx;
        }
        ++idx;
    });
    if (!found) return d->negative ? -0.0 : 0.0;
    // The power of ten just above the leading significant digit: "1e400" has one digit and
    // exponent 400, so 401 and infinity, while "1e-400" gives -399 and zero.
    __int128 magnitude = static_cast<__int128>(d->exponent) - d->scale +
                         static_cast<__int128>(d->digit_count() - first_nonzero);
    double r = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return d->negative ? -r : r;
}

// A text that overflows is refused, while one that underflows to zero is kept as a signed zero.
std::optional<double> read_finite_f64_text(std::string_view text) noexcept {
    auto x = read_f64_text(text);
    if (x && std::isfinite(*x)) return x;
    return std::nullopt;
}

// Empty digit pieces count as all zero.
bool DecomposedNumber::all_zero() const noexcept {
    for (char c : int_digits)
        if (c != '0') return false;
    for (char c : frac_digits)
        if (c != '0') return false;
    return true;
}

// Accepts an optional '-', one or more integer digits, an optional point with one or more digits,
// and an optional e or E with optional sign and digits, and the pattern must cover the whole text.
// Unlike JSON it allows leading zeros such as "007". "-12.50e+3" gives int "12", frac "50", scale
// 2 and exponent 3, so -1250 times 10^1. The digit pieces are views into `text`.
std::optional<DecomposedNumber> decompose_number_text(std::string_view text) noexcept {
    DecomposedNumber d;
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::size_t start = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == start) return std::nullopt;
    d.int_digits = text.substr(start, i - start);
    if (i < n && text[i] == '.') {
        ++i;
        start = i;
        while (i < n && is_digit(text[i])) ++i;
        if (i == start) return std::nullopt;
        d.frac_digits = text.substr(start, i - start);
    }
    d.scale = static_cast<int64_t>(d.frac_digits.size());
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg_exp = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            neg_exp = text[i] == '-';
            ++i;
        }
        start = i;
        int64_t e = 0;
        while (i < n && is_digit(text[i])) {
            // An exponent beyond int64_t makes the whole text fail, so such texts have no
            // decomposed reading.
            if (__builtin_mul_overflow(e, int64_t{10}, &e)) return std::nullopt;
            if (__builtin_add_overflow(e, int64_t{text[i] - '0'}, &e)) return std::nullopt;
            ++i;
        }
        if (i == start) return std::nullopt;
        d.exponent = neg_exp ? -e : e;
    }
    if (i != n) return std::nullopt;
    return d;
}

// False for texts the plan leaves to machine integers, such as "42".
bool has_integer_exact(std::string_view text) noexcept {
    return plan_integer_exact(text).route != IntegerRoute::None;
}

// The room covers the text's digits plus the zeros Append will add. It is taken before the switch
// and checked only once a value is built, so the Zero route returns without a check.
std::optional<BigInt> parse_integer_exact(std::string_view text) {
    IntegerPlan plan = plan_integer_exact(text);
    const bool append = plan.route == IntegerRoute::Append;
    const GmpRoom room(gmp_room_for_digits(text.size() + (append ? static_cast<std::size_t>(plan.shift) : 0)));
    switch (plan.route) {
        case IntegerRoute::None: return std::nullopt;
        case IntegerRoute::Zero: return BigInt(0);
        case IntegerRoute::Plain: {
            bool neg = text.front() == '-';
            // The Plain route already checked for a signed digit string, so `front()` is the sign
            // or a digit.
            BigInt v = big_from_digits(neg ? text.substr(1) : text);
            if (neg) v = -v;
            room.check();
            return v;
        }
        default: break;
    }
    std::string digits = digit_string(plan.d);
    BigInt v;
    if (plan.route == IntegerRoute::Strip) {
        // Drops exactly the trailing zeros the negative shift removes: "1200e-2" keeps "12".
        digits.resize(digits.size() - static_cast<std::size_t>(-plan.shift));
        v = big_from_digits(digits);
    } else if (plan.route == IntegerRoute::Append) {
        v = big_from_digits(digits);
        // A zero significand skips computing 10^shift: "0e5" is no machine integer (the 'e' stops
        // read_i64_text), so it takes Append with value 0.
        if (v != 0) v *= pow10_big(static_cast<uint64_t>(plan.shift));
    } else {
        v = big_from_digits(digits);
    }
    if (plan.d.negative) v = -v;
    room.check();
    return v;
}

bool has_exact_number(std::string_view text) noexcept {
    return plan_exact_number(text).route != FractionRoute::None;
}

// The exact rational of a text with a fractional reading; machine integers and whole-number
// exponent texts give nullopt.
std::optional<BigRational> parse_exact_number(std::string_view text) {
    FractionPlan plan = plan_exact_number(text);
    if (plan.route == FractionRoute::None) return std::nullopt;
    // The denominator's zeros count: 10^k has as many digits.
    const std::size_t shift = plan.route == FractionRoute::Exponent ? static_cast<std::size_t>(-plan.shift) : 0;
    const GmpRoom room(gmp_room_for_digits(text.size() + shift));
    BigRational q = build_fraction(plan);
    room.check();
    return q;
}

// Tries, in order: machine integers; a point with only zeros after it and no exponent ("12.000");
// the exact integer route; the exact fraction route; and last the double, which counts as an
// integer when trunc leaves it unchanged.
bool is_integer_text(std::string_view text) noexcept {
    if (read_i64_text(text) || read_u64_text(text)) return true;
    std::size_t point = text.find('.');
    if (point != std::string_view::npos && text.find_first_of("eE", point) == std::string_view::npos) {
        for (std::size_t i = 0; i < point; ++i)
            if (!is_digit(text[i]) && text[i] != '-') return false;
        for (std::size_t i = point + 1; i < text.size(); ++i)
            if (text[i] != '0') return false;
        return true;
    }
    if (has_integer_exact(text)) return true;
    FractionPlan fp = plan_exact_number(text);
    // For example "1.20e-1" has digits "120" and shift -3 but only one trailing zero, so it is not
    // an integer (0.12).
    if (fp.route != FractionRoute::None) {
        // digits / 10^k reduces to a whole number exactly when the digits end in k zeros.
        return fp.d.all_zero() || trailing_zero_digits(fp.d) >= static_cast<uint64_t>(-fp.shift);
    }
    auto x = read_f64_text(text);
    if (!x || !std::isfinite(*x)) return false;
    return std::trunc(*x) == *x;
}

// Integer when the exact integer route applies. NotInteger when only a fraction route does, since
// whole texts with a point take the integer route first ("5.0" strips to 5). Otherwise the double
// decides: integral values up to 2^53 are integers, while larger ones may have rounded and are
// Undecidable, like non-finite values.
IntegerClass classify_integer_text(std::string_view text) noexcept {
    if (has_integer_exact(text)) return IntegerClass::Integer;
    if (has_exact_number(text)) return IntegerClass::NotInteger;
    auto x = read_f64_text(text);
    if (!x || !std::isfinite(*x)) return IntegerClass::Undecidable;
    if (std::trunc(*x) != *x) return IntegerClass::NotInteger;
    if (std::fabs(*x) <= kTwo53) return IntegerClass::Integer;
    return IntegerClass::Undecidable;
}

// Imports one 64-bit word in native byte order, so all 64 bits arrive whatever the width of
// unsigned long.
ExactFraction ExactFraction::from_u64(uint64_t v) {
    BigInt i;
    mpz_import(i.get_mpz_t(), 1, -1, sizeof v, 0, 0, &v);
    return ExactFraction(i);
}

ExactFraction ExactFraction::from_i64(int64_t v) {
    // Negating in unsigned arithmetic turns INT64_MIN into 2^63 without overflow.
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    ExactFraction f = from_u64(mag);
    if (v < 0) f.value_ = -f.value_;
    return f;
}

namespace detail {

// Finds the least k for which x times 10^k, computed in doubles, is integral, and returns that
// integer over 10^k. 0.5 gives 5 / 10^1, and 0.1 gives 1 / 10^1 because 0.1 * 10 rounds to exactly
// 1.0, so the result is the decimal as written, not the binary value. The sign is kept apart
// through signbit, so -0.0 is recorded as negative.
DoubleDecimal double_as_written(double x) {
    DoubleDecimal r;
    r.negative = std::signbit(x);
    if (x == 0) return r;
    for (int k = 0;; ++k) {
        double c = x * pow10_f64(k);
        // The loop ends once the product, or pow10_f64 past 10^308, becomes infinite, as happens
        // for tiny values such as 1e-320.
        if (!std::isfinite(c)) break;
        if (std::trunc(c) == c) {
            r.numerator = BigInt(std::fabs(c));
            r.pow10 = static_cast<uint64_t>(k);
            return r;
        }
    }
    // The products overflowed first: read the shortest decimal text exactly.
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double; only the magnitude is
    // written.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x));
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    auto d = decompose_number_text(s);
    r.numerator = big_from_digits(digit_string(*d));
    // "1e-320" gives numerator 1 and pow10 320; a shift of zero or more is multiplied into the
    // numerator instead.
    int64_t shift = d->exponent - d->scale;
    if (shift >= 0) {
        r.numerator *= pow10_big(static_cast<uint64_t>(shift));
        r.pow10 = 0;
    } else {
        r.pow10 = static_cast<uint64_t>(-shift);
    }
    return r;
}

}  // namespace detail

// NaN and the infinities become the special forms; a finite x becomes the canonical fraction
// numerator / 10^pow10 from double_as_written, so 0.1 is exactly 1/10.
ExactFraction ExactFraction::from_f64(double x) {
    if (std::isnan(x)) return nan();
    if (std::isinf(x)) return infinity(x < 0);
    detail::DoubleDecimal dd = detail::double_as_written(x);
    BigRational q(dd.numerator, pow10_big(dd.pow10));
    q.canonicalize();
    if (dd.negative) q = -q;
    return ExactFraction(std::move(q));
}

// NaN on either side is unordered. Negative infinity ranks below every finite value and positive
// infinity above, equal infinities are equivalent, and two finite values compare by their
// fractions.
std::partial_ordering operator<=>(const ExactFraction& a, const ExactFraction& b) {
    using F = ExactFraction::Form;
    if (a.form_ == F::NaN || b.form_ == F::NaN) return std::partial_ordering::unordered;
    auto rank = [](F f) { return f == F::NegInfinity ? -1 : (f == F::PosInfinity ? 1 : 0); };
    int ra = rank(a.form_);
    int rb = rank(b.form_);
    if (ra != rb) return ra < rb ? std::partial_ordering::less : std::partial_ordering::greater;
    if (ra != 0) return std::partial_ordering::equivalent;
    int c = sign_of(cmp(a.value_, b.value_));
    return c < 0 ? std::partial_ordering::less
                 : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

// The double counts as the decimal it is written as (through from_f64), not as its binary value.
bool exact_number_gt_f64(const BigRational& q, double x) { return ExactFraction(q) > ExactFraction::from_f64(x); }
bool exact_number_ge_f64(const BigRational& q, double x) { return ExactFraction(q) >= ExactFraction::from_f64(x); }
bool exact_number_lt_f64(const BigRational& q, double x) { return ExactFraction(q) < ExactFraction::from_f64(x); }
bool exact_number_le_f64(const BigRational& q, double x) { return ExactFraction(q) <= ExactFraction::from_f64(x); }

// Rounds a GMP integer to a double. Up to 64 bits, the magnitude is exported (mpz_export ignores
// the sign) and converted with one rounding; above 2000 bits the value is far past the largest
// double, so the result is infinity.
double big_integer_to_f64(const BigInt& i) noexcept {
    const mpz_srcptr z = i.get_mpz_t();
    int s = mpz_sgn(z);
    if (s == 0) return 0.0;
    std::size_t bits = mpz_sizeinbase(z, 2);
    double r;
    if (bits <= 64) {
        uint64_t mag = 0;
        mpz_export(&mag, nullptr, -1, sizeof mag, 0, 0, z);
        r = static_cast<double>(mag);
    } else if (bits > 2000) {
        r = std::numeric_limits<double>::infinity();
    } else {
        // The top 64 bits with a sticky bit for the rest round exactly as the whole would.
        std::size_t drop = bits - 64;
        mpz_t top;
        mpz_init(top);
        // Truncating division followed by the absolute value leaves the top 64 bits of |z|.
        mpz_tdiv_q_2exp(top, z, drop);
        mpz_abs(top, top);
        uint64_t t = 0;
        mpz_export(&t, nullptr, -1, sizeof t, 0, 0, top);
        mpz_clear(top);
        mpz_t mag;
        mpz_init(mag);
        mpz_abs(mag, z);
        // If any dropped bit is set, bit 0 of t becomes 1. That bit lies below the position at
        // which a 64-bit value rounds to a double's 53 bits. It only turns an exact half into just
        // above half, so rounding t matches rounding the whole; ldexp then scales exactly or
        // overflows to infinity.
        if (mpz_scan1(mag, 0) < drop) t |= 1;
        mpz_clear(mag);
        r = std::ldexp(static_cast<double>(t), static_cast<int>(drop));
    }
    return s < 0 ? -r : r;
}

// These compare x with the integer as rounded by big_integer_to_f64.
bool f64_lt_big_integer(double x, const BigInt& i) noexcept { return x < big_integer_to_f64(i); }
bool f64_le_big_integer(double x, const BigInt& i) noexcept { return x <= big_integer_to_f64(i); }
bool big_integer_lt_f64(const BigInt& i, double x) noexcept { return big_integer_to_f64(i) < x; }
bool f64_ge_big_integer(double x, const BigInt& i) noexcept { return x >= big_integer_to_f64(i); }

// Answers only where doubles cannot: when the text's double x lies outside the int64/uint64 range
// or ties the limit c. It returns nullopt otherwise, and when no exact reading fits, leaving the
// caller to compare doubles.
std::optional<int> compare_number_text_with_f64(std::string_view text, double x, double c) {
    if (!(x <= -kTwo63 || x >= kTwo64 || x == c)) return std::nullopt;
    if (std::isnan(c)) return std::nullopt;
    if (auto i = parse_integer_exact(text)) {
        // An infinite limit lies beyond every integer text.
        if (std::isinf(c)) return c > 0 ? -1 : 1;
        if (std::trunc(c) != c) return std::nullopt;
        // Any integral double is an exact integer: compare exactly, whatever its range.
        return with_gmp_room(limbs_of(*i) + 20, [&] { return sign_of(cmp(*i, BigInt(c))); });
    }
    if (auto f = parse_exact_number(text)) {
        // An exact fraction is compared only against an integral limit in [-2^63, 2^64), which
        // BigInt takes from the double exactly.
        if (!std::isfinite(c) || std::trunc(c) != c || c < -kTwo63 || c >= kTwo64) return std::nullopt;
        return with_gmp_room(limbs_of(*f) + 2, [&] { return sign_of(cmp(*f, BigRational(BigInt(c)))); });
    }
    return std::nullopt;
}

// Chooses how a bound text is stored. A DecimalLimit keeps the text itself when its exact
// reading's magnitude exceeds kMaxBuiltLimitDigits either way. Otherwise it is an exact BigInt, a
// BigInt from a safe machine integer (which parse_integer_exact leaves), an exact BigRational, or
// a finite double. Failing all of those, it is infinity of the text's sign.
NumericLimit NumericLimit::from_text(std::string_view text, BoundMode mode) {
    // Only texts with an exact reading: the others are read as doubles, as they always were.
    if (auto nf = detail::decimal_normal_form(text);
        nf && !nf->zero && (has_integer_exact(text) || has_exact_number(text))) {
        // The exponent plus the significant digit count: "1.5e3" has digits "15" and exponent 2,
        // so 4, and 10^3 <= 1500 < 10^4.
        const __int128 m = nf->magnitude();
        if (m > kMaxBuiltLimitDigits || m < -kMaxBuiltLimitDigits)
            return NumericLimit{DecimalLimit{std::string(text)}, mode};
    }
    if (auto i = parse_integer_exact(text)) return NumericLimit{std::move(*i), mode};
    if (auto i = read_i64_text(text)) return NumericLimit{BigInt(static_cast<long>(*i)), mode};
    if (auto f = parse_exact_number(text)) return NumericLimit{std::move(*f), mode};
    auto x = read_finite_f64_text(text);
    if (!x) {
        double inf = std::numeric_limits<double>::infinity();
        return NumericLimit{text_is_negative(text) ? -inf : inf, mode};
    }
    return NumericLimit{*x, mode};
}

namespace {

// The exact order of a text with an exact reading and an exact fraction;
// none when the text has no exact reading.
std::optional<int> cmp_exact_text_with_fraction(std::string_view text, const BigRational& q) {
    // Machine readings need no room and come first; the exact integer and fraction readings get
    // room for both operands.
    if (auto u = read_u64_text(text)) return sign_of(cmp(ExactFraction::from_u64(*u).value(), q));
    if (auto v = read_i64_text(text)) return sign_of(cmp(ExactFraction::from_i64(*v).value(), q));
    if (auto i = parse_integer_exact(text)) {
        return with_gmp_room(limbs_of(*i) + limbs_of(q), [&] { return sign_of(cmp(BigRational(*i), q)); });
    }
    if (auto f = parse_exact_number(text)) {
        return with_gmp_room(limbs_of(*f) + limbs_of(q), [&] { return sign_of(cmp(*f, q)); });
    }
    return std::nullopt;
}

// The order of the big integer against u; building u through from_u64 keeps all 64 bits.
int cmp_big_with_u64(const BigInt& i, uint64_t u) {
    return sign_of(cmp(i, ExactFraction::from_u64(u).value().get_num()));
}

// A zero form counts as 0 whatever its sign.
int sign_of_form(const detail::DecimalNormalForm& f) noexcept { return f.zero ? 0 : (f.negative ? -1 : 1); }

// The exact order of two numbers given by their decimal normal forms.
int compare_normal_forms(const detail::DecimalNormalForm& a, const detail::DecimalNormalForm& b) noexcept {
    // Orders by sign, then magnitude, then digit by digit across head and tail, then digit count,
    // with the result flipped for negatives through sa. 120 (digits "12", magnitude 3) lies above
    // 15 (magnitude 2); 0.25 and 0.3 share magnitude 0 and differ at '2' < '3'.
    const int sa = sign_of_form(a);
    const int sb = sign_of_form(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    const __int128 ma = a.magnitude();
    const __int128 mb = b.magnitude();
    if (ma != mb) return ma < mb ? -sa : sa;
    auto at = [](const detail::DecimalNormalForm& f, std::size_t k) {
        return k < f.head.size() ? f.head[k] : f.tail[k - f.head.size()];
    };
    const std::size_t na = a.head.size() + a.tail.size();
    const std::size_t nb = b.head.size() + b.tail.size();
    for (std::size_t k = 0; k < std::min(na, nb); ++k) {
        const char da = at(a, k);
        const char db = at(b, k);
        if (da != db) return da < db ? -sa : sa;
    }
    // Normal forms end in a non-zero digit, so the longer one is larger in magnitude.
    if (na != nb) return na < nb ? -sa : sa;
    return 0;
}

// Bounds with 10^lo <= |limit| < 10^hi, the sign of the limit (0 for zero);
// none for non-finite and decimal limits.
struct LimitMagnitude {
    int sign = 0;
    int64_t lo = 0;
    int64_t hi = 0;
};

// With true digit count t reported as d = t or t + 1, lo = d - 2 and hi = d keep 10^lo <= |i| <
// 10^hi: 999 reported as 4 gives 10^2 <= 999 < 10^4. A fraction's bounds widen by two on each side
// to cover both counts' slack.
std::optional<LimitMagnitude> limit_magnitude(const NumericLimit& limit) {
    // mpz_sizeinbase counts the decimal digits exactly or one too many.
    auto digits = [](const BigInt& i) { return static_cast<int64_t>(mpz_sizeinbase(i.get_mpz_t(), 10)); };
    if (const BigInt* i = std::get_if<BigInt>(&limit.limit)) {
        if (sgn(*i) == 0) return LimitMagnitude{};
        return LimitMagnitude{sgn(*i), digits(*i) - 2, digits(*i)};
    }
    if (const BigRational* q = std::get_if<BigRational>(&limit.limit)) {
        if (sgn(*q) == 0) return LimitMagnitude{};
        const int64_t dn = digits(q->get_num());
        const int64_t dd = digits(q->get_den());
        return LimitMagnitude{sgn(*q), dn - dd - 2, dn - dd + 2};
    }
    if (const double* c = std::get_if<double>(&limit.limit)) {
        if (!std::isfinite(*c)) return std::nullopt;
        if (*c == 0) return LimitMagnitude{};
        // Finite doubles lie within 4.9e-324 .. 1.8e308.
        return LimitMagnitude{*c < 0 ? -1 : 1, -325, 309};
    }
    return std::nullopt;
}

// The order of a text of huge or tiny magnitude (or zero, with any exponent)
// and the limit, when the text has an exact reading: settled by magnitudes
// alone, so that the text is never written out; none when the magnitudes are
// too close to settle it. A text without an exact reading is left to its double.
std::optional<int> order_by_magnitude(std::string_view text, const NumericLimit& limit) {
    // Only a text with an exponent can reach such magnitudes, so others return at once.
    if (!has_exponent_mark(text)) return std::nullopt;
    auto nf = detail::decimal_normal_form(text);
    if (!nf || !(has_integer_exact(text) || has_exact_number(text))) return std::nullopt;
    const __int128 m = nf->zero ? 0 : nf->magnitude();
    constexpr int64_t reach = kMaxBuiltLimitDigits + 8;
    // A non-zero text within reach of the built limits is left to the exact comparisons.
    if (!nf->zero && m <= reach && m >= -reach) return std::nullopt;
    auto lm = limit_magnitude(limit);
    if (!lm) return std::nullopt;
    // A zero limit is settled by the text's sign, and a zero text by the opposite of the limit's
    // sign. If 10^(m-1) is at least 10^hi, the text lies farther from zero and its own sign
    // decides. If 10^m is at most 10^lo, the limit's sign decides.
    if (lm->sign == 0) return sign_of_form(*nf);
    if (nf->zero) return -lm->sign;
    // 10^(m-1) <= |text| < 10^m.
    if (m - 1 >= lm->hi) return sign_of_form(*nf);
    if (m <= lm->lo) return -lm->sign;
    return std::nullopt;
}

}  // namespace

// Whether the number text satisfies the bound. Each form of limit tries its own readings, cheapest
// first, and falls back to the text's sign, so an unreadable text counts as an infinity of its
// sign.
bool compare_number_with_bound(const NumericLimit& limit, std::string_view text) {
    const BoundMode mode = limit.mode;
    const int by_sign = text_is_negative(text) ? -1 : 1;

    if (const DecimalLimit* dec = std::get_if<DecimalLimit>(&limit.limit)) {
        auto nl = detail::decimal_normal_form(dec->text);
        // A stored text that does not decompose leaves the number's sign to decide.
        if (!nl) return admitted(by_sign, mode);
        if (detail::has_any_exact_form(text)) {
            if (auto nt = detail::decimal_normal_form(text)) return admitted(compare_normal_forms(*nt, *nl), mode);
        }
        // A text without an exact reading counts as its double, as against a built limit: every
        // finite double lies below a huge limit in magnitude, and a non-zero one above a tiny limit.
        auto x = read_finite_f64_text(text);
        if (!x) return admitted(by_sign, mode);
        const int limit_sign = sign_of_form(*nl);
        // A DecimalLimit is built only for magnitudes beyond kMaxBuiltLimitDigits, so a positive
        // magnitude means huge and a non-positive one tiny.
        if (nl->magnitude() > 0 || *x == 0) return admitted(-limit_sign, mode);
        return admitted(*x < 0 ? -1 : 1, mode);
    }
    if (auto r = order_by_magnitude(text, limit)) return admitted(*r, mode);

    if (const BigInt* lim = std::get_if<BigInt>(&limit.limit)) {
        if (auto i = parse_integer_exact(text)) return admitted(sign_of(cmp(*i, *lim)), mode);
        // cmp_big_with_u64 orders the limit against the text, so its sign is flipped; the next
        // line flips in the same way.
        if (auto u = read_u64_text(text)) return admitted(-cmp_big_with_u64(*lim, *u), mode);
        if (auto v = read_i64_text(text)) return admitted(-sign_of(cmp(*lim, static_cast<long>(*v))), mode);
        if (auto x = read_finite_f64_text(text)) {
            // Doubles settle every case but a tie, since rounding is monotonic.
            double lim_x = big_integer_to_f64(*lim);
            // Rounding to double never reverses an order, so differing doubles give the true one.
            if (*x != lim_x) return admitted(*x < lim_x ? -1 : 1, mode);
        }
        // A tie of doubles, or no finite double: exact when the text has an exact form.
        if (auto f = parse_exact_number(text)) {
            return admitted(
                with_gmp_room(limbs_of(*f) + limbs_of(*lim), [&] { return sign_of(cmp(*f, BigRational(*lim))); }),
                mode);
        }
        if (auto x = read_finite_f64_text(text)) {
            return admitted(
                with_gmp_room(limbs_of(*lim) + 40,
                              [&] { return order_to_int(ExactFraction::from_f64(*x) <=> ExactFraction(*lim)); }),
                mode);
        }
        return admitted(by_sign, mode);
    }

    if (const double* lim = std::get_if<double>(&limit.limit)) {
        const double c = *lim;
        if (auto u = read_u64_text(text)) return admitted(cmp_u64_f64(*u, c), mode);
        if (auto v = read_i64_text(text)) return admitted(cmp_i64_f64(*v, c), mode);
        if (auto x = read_finite_f64_text(text)) {
            // Out-of-range or tied doubles get the exact answer; every other case is settled by
            // the doubles.
            if (auto r = compare_number_text_with_f64(text, *x, c)) return admitted(*r, mode);
            return admitted(*x < c ? -1 : (*x > c ? 1 : 0), mode);
        }
        // Reached when the text's double is not finite: its exact reading, if any, is compared
        // with the limit as written.
        if (auto f = parse_exact_number(text)) {
            return admitted(
                with_gmp_room(limbs_of(*f) + 40,
                              [&] { return order_to_int(ExactFraction(*f) <=> ExactFraction::from_f64(c)); }),
                mode);
        }
        return admitted(by_sign, mode);
    }

    // The remaining form of limit, an exact fraction.
    const BigRational& q = std::get<BigRational>(limit.limit);
    if (auto r = cmp_exact_text_with_fraction(text, q)) return admitted(*r, mode);
    if (auto x = read_finite_f64_text(text)) {
        // The helpers compare the limit with x, so each mode is turned around: Greater (text above
        // the limit) asks whether q lies below x.
        return with_gmp_room(limbs_of(q) + 40, [&] {
            switch (mode) {
                case BoundMode::Greater:
                    return exact_number_lt_f64(q, *x);
                case BoundMode::GreaterOrEqual:
                    return exact_number_le_f64(q, *x);
                case BoundMode::LessOrEqual:
                    return exact_number_ge_f64(q, *x);
                case BoundMode::Less:
                    break;
            }
            return exact_number_gt_f64(q, *x);
        });
    }
    return admitted(by_sign, mode);
}

namespace detail {

// Whether any reading other than the double applies: a machine integer, or an exact integer or
// fraction route.
bool has_any_exact_form(std::string_view text) noexcept {
    return read_u64_text(text) || read_i64_text(text) || has_integer_exact(text) || has_exact_number(text);
}

// Strips leading and trailing zeros across the point and keeps the significant digits as views,
// with the exponent of the last kept digit. "120.50e1" has digits "12050", and the last kept '5'
// sits one place from the end, so the exponent is 1 - 2 + 1 = 0. That gives head "120", tail "5",
// magnitude 4, value 1205. An all-zero text gives the zero form.
std::optional<DecimalNormalForm> decimal_normal_form(std::string_view text) noexcept {
    auto d = decompose_number_text(text);
    if (!d) return std::nullopt;
    DecimalNormalForm nf;
    const std::size_t total = d->digit_count();
    auto digit_at = [&](std::size_t k) {
        return k < d->int_digits.size() ? d->int_digits[k] : d->frac_digits[k - d->int_digits.size()];
    };
    std::size_t first = 0;
    while (first < total && digit_at(first) == '0') ++first;
    if (first == total) {
        nf.zero = true;
        return nf;
    }
    std::size_t last = total - 1;
    while (digit_at(last) == '0') --last;
    nf.negative = d->negative;
    // __int128 keeps exponent minus scale plus dropped zeros from overflowing at int64 extremes.
    nf.exponent = static_cast<__int128>(d->exponent) - d->scale + static_cast<__int128>(total - 1 - last);
    // The significant digits as at most two pieces of the text.
    std::size_t int_len = d->int_digits.size();
    if (first < int_len) {
        std::size_t end = std::min(last + 1, int_len);
        nf.head = d->int_digits.substr(first, end - first);
        if (last >= int_len) nf.tail = d->frac_digits.substr(0, last + 1 - int_len);
    } else {
        nf.head = d->frac_digits.substr(first - int_len, last + 1 - first);
    }
    return nf;
}

// Two zero forms are equal whatever their signs, and zero never equals a non-zero form. Otherwise
// sign, exponent and digit count must agree, and then each digit.
bool DecimalNormalForm::same_value(const DecimalNormalForm& o) const noexcept {
    if (zero || o.zero) return zero == o.zero;
    if (negative != o.negative || exponent != o.exponent) return false;
    if (head.size() + tail.size() != o.head.size() + o.tail.size()) return false;
    auto at = [](const DecimalNormalForm& f, std::size_t k) {
        return k < f.head.size() ? f.head[k] : f.tail[k - f.head.size()];
    };
    // Compare piecewise; the split points of the two may differ.
    const std::size_t n = head.size() + tail.size();
    // With no tails the heads are the whole digit strings and compare at once.
    if (tail.empty() && o.tail.empty()) return head == o.head;
    for (std::size_t k = 0; k < n; ++k)
        if (at(*this, k) != at(o, k)) return false;
    return true;
}

__int128 DecimalNormalForm::magnitude() const noexcept {
    return exponent + static_cast<__int128>(head.size() + tail.size());
}

// Like decimal_normal_form, but the exponent is read apart from the mantissa, so exponents past
// int64 still get a form. Up to 37 digits (below 10^37, well within __int128) are added into the
// form's exponent. Longer ones stay as text in exp_digits, with the mantissa's own exponent moved
// to `adjust` and the form's exponent set to zero.
std::optional<WideNormalForm> wide_normal_form(std::string_view text) noexcept {
    const std::size_t e = text.find_first_of("eE");
    std::optional<DecimalNormalForm> mantissa = decimal_normal_form(text.substr(0, e));
    if (!mantissa) return std::nullopt;
    WideNormalForm w;
    w.form = *mantissa;
    if (e == std::string_view::npos) return w;
    std::size_t i = e + 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        w.exp_negative = text[i] == '-';
        ++i;
    }
    // An e with no digits after it is refused, as is any non-digit.
    if (i == text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (!is_digit(text[k])) return std::nullopt;
    }
    while (i + 1 < text.size() && text[i] == '0') ++i;
    // Leading zeros of the exponent are skipped but one digit is kept, so "1e00" reads exponent 0.
    const std::string_view digits = text.substr(i);
    if (digits.size() > 37) {
        w.wide = true;
        w.exp_digits = digits;
        w.adjust = w.form.exponent;
        w.form.exponent = 0;
        return w;
    }
    __int128 written = 0;
    for (const char c : digits) written = written * 10 + (c - '0');
    w.form.exponent += w.exp_negative ? -written : written;
    return w;
}

namespace {

// An exponent as sign, magnitude digits (no leading zeros, empty for zero) and a small addend.
struct SplitExponent {
    bool negative = false;
    std::string_view digits;
    __int128 addend = 0;
};

// Whether the digits `a` denote the value of the digits `b` plus `d`; neither has leading zeros.
// Read from the last digit, as the sum is written, so that nothing is built.
bool digits_equal_sum(std::string_view a, std::string_view b, unsigned __int128 d) noexcept {
    // "1002" equals "998" plus 4. 8 + 4 gives digit 2 and carry 1; 9 + 1 twice gives 0 with carry
    // 1; the carry alone gives the final '1'. Both strings then run out together.
    std::size_t ia = a.size();
    std::size_t ib = b.size();
    // The next digit of the sum, checked against the next of `a`; false where `a` has none left.
    const auto next = [&](auto& carry) {
        const auto t = carry + (ib > 0 ? static_cast<unsigned>(b[--ib] - '0') : 0u);
        if (ia == 0 || static_cast<unsigned>(a[--ia] - '0') != static_cast<unsigned>(t % 10)) return false;
        carry = t / 10;
        return true;
    };
    // A carry beyond 64 bits lasts a few digits; the rest are summed in machine words.
    while (d > UINT64_MAX / 2) {
        // Each step divides the carry by ten, so a 128-bit d shrinks into 64 bits within a few
        // digits; a carry of at most UINT64_MAX / 2 can take a digit without overflow.
        if (!next(d)) return false;
    }
    std::uint64_t carry = static_cast<std::uint64_t>(d);
    while (carry != 0) {
        if (!next(carry)) return false;
    }
    // Without a carry the rest of the sum is the rest of `b`.
    return ia == ib && a.substr(0, ia) == b.substr(0, ib);
}

}  // namespace

// Compares two values whose exponents may be too long for any integer type: digits and signs
// first, then the exponents, without building them.
bool same_wide_value(const WideNormalForm& a, const WideNormalForm& b) noexcept {
    if (!a.wide && !b.wide) return a.form.same_value(b.form);
    // Digits and sign first, the exponents aside.
    DecimalNormalForm da = a.form;
    DecimalNormalForm db = b.form;
    da.exponent = db.exponent = 0;
    if (!da.same_value(db)) return false;
    if (da.zero) return true;
    // Each exponent as sign x digits + addend: a wide one is its written digits (at least 10^37)
    // and the mantissa's adjustment (less than a text's length); one that fits, its own digits.
    char a_buffer[40];
    char b_buffer[40];
    // A fitting exponent writes its magnitude into the caller's 40-byte buffer, enough for any
    // __int128; an exponent of zero gives empty digits and counts as positive.
    const auto split = [](const WideNormalForm& f, char(&buffer)[40]) {
        SplitExponent e;
        if (f.wide) {
            e.negative = f.exp_negative;
            e.digits = f.exp_digits;
            e.addend = f.adjust;
            return e;
        }
        e.negative = f.form.exponent < 0;
        unsigned __int128 m = e.negative ? -static_cast<unsigned __int128>(f.form.exponent)
                                         : static_cast<unsigned __int128>(f.form.exponent);
        std::size_t at = sizeof buffer;
        for (; m != 0; m /= 10) buffer[--at] = static_cast<char>('0' + static_cast<unsigned>(m % 10));
        e.digits = std::string_view(buffer + at, sizeof buffer - at);
        return e;
    };
    const SplitExponent ea = split(a, a_buffer);
    const SplitExponent eb = split(b, b_buffer);
    // Of opposite signs, the magnitudes would have to sum to the addends' difference, and the wide
    // one alone is far larger. (A zero magnitude counts as positive, and is never the wide one.)
    if (ea.negative != eb.negative) return false;
    // s x A + p = s x B + q: A - B = s x (q - p).
    __int128 d = eb.addend - ea.addend;
    // For negative exponents s is -1, so the difference of the addends turns sign.
    if (ea.negative) d = -d;
    // The larger magnitude goes first, since digits_equal_sum only adds a non-negative amount.
    if (d >= 0) return digits_equal_sum(ea.digits, eb.digits, static_cast<unsigned __int128>(d));
    return digits_equal_sum(eb.digits, ea.digits, -static_cast<unsigned __int128>(d));
}

// The exponent only when it is not wide and lies strictly within plus or minus 10^36, the bound
// built as 10^18 times 10^18.
std::optional<__int128> moderate_exponent(const WideNormalForm& f) noexcept {
    // A wide exponent is at least 10^37 less what a text in memory can adjust it by.
    constexpr __int128 kBound = static_cast<__int128>(1'000'000'000'000'000'000) * 1'000'000'000'000'000'000;
    if (f.wide || f.form.exponent >= kBound || f.form.exponent <= -kBound) return std::nullopt;
    return f.form.exponent;
}

}  // namespace detail

namespace {

// The exact value of a text that has an exact form.
BigRational exact_value(std::string_view text) {
    if (auto u = read_u64_text(text)) return ExactFraction::from_u64(*u).value();
    if (auto v = read_i64_text(text)) return ExactFraction::from_i64(*v).value();
    if (auto i = parse_integer_exact(text)) return BigRational(*i);
    return *parse_exact_number(text);
}

}  // namespace

namespace {

// An integer written as JSON writes it: "-"? then "0" or digits not starting with "0".
bool plain_integer_text(std::string_view t) noexcept {
    // "01" is refused, while "0" and "-0" pass.
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty() || (t[0] == '0' && t.size() > 1)) return false;
    for (const char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Whether two number texts denote the same value, cheapest test first. "10" and "1e1" are not both
// plain, and "1e1" is no machine integer, so their wide normal forms decide: both are digit 1 with
// exponent 1.
bool number_text_values_equal(std::string_view left, std::string_view right) {
    // Integers written plainly, the items of most enums, are equal only where written alike (but "-0"):
    // no digit is read as a number.
    if (plain_integer_text(left) && plain_integer_text(right))
        return left == right || ((left == "0" || left == "-0") && (right == "0" || right == "-0"));
    // Machine integers settle the common case without any allocation.
    if (auto a = read_i64_text(left)) {
        if (auto b = read_i64_text(right)) return *a == *b;
    }
    // Decimals, however long their exponents: equal values have equal normal forms, so nothing
    // is built.
    auto wl = detail::wide_normal_form(left);
    auto wr = detail::wide_normal_form(right);
    // wide_normal_form reads every text that decomposes, and also texts whose exponent is too long
    // to decompose.
    if (wl && wr) return detail::same_wide_value(*wl, *wr);
    const bool exact_l = detail::has_any_exact_form(left);
    const bool exact_r = detail::has_any_exact_form(right);
    if (exact_l && exact_r) {
        const BigRational l = exact_value(left);
        const BigRational r = exact_value(right);
        return l == r;  // limb by limb: nothing is allocated
    }
    // A text without an exact form (beyond the limits) stands for its double,
    // which must be finite; the double counts as the decimal it was written as.
    std::optional<double> xl;
    std::optional<double> xr;
    if (!exact_l && !(xl = read_finite_f64_text(left))) return false;
    if (!exact_r && !(xr = read_finite_f64_text(right))) return false;
    // Two texts with only doubles compare as the decimals they are written as.
    if (xl && xr) return ExactFraction::from_f64(*xl) == ExactFraction::from_f64(*xr);
    std::string_view exact_text = xl ? right : left;
    double x = xl ? *xl : *xr;
    auto nf = detail::decimal_normal_form(exact_text);
    // A zero double matches only a zero text.
    if (x == 0) return nf && nf->zero;
    // A finite non-zero double, as written, lies within 10^-345 .. 10^310.
    if (nf && (nf->zero || nf->magnitude() > 400 || nf->magnitude() < -400)) return false;
    // Reached only with an exact text of moderate magnitude, so building its value stays small.
    const BigRational exact = exact_value(exact_text);
    return with_gmp_room(limbs_of(exact) + 40, [&] { return ExactFraction(exact) == ExactFraction::from_f64(x); });
}

// An instance that is not a number never matches a number constant.
bool number_texts_equal(const Value& instance, std::string_view constant_text) {
    if (!instance.is_number()) return false;
    return number_text_values_equal(instance.number_text(), constant_text);
}

// Zero is a multiple of everything, zero included; a zero divisor admits nothing else.
bool is_multiple_of_big_integer(const BigInt& value, const BigInt& divisor) noexcept {
    if (sgn(value) == 0) return true;
    if (sgn(divisor) == 0) return false;
    return mpz_divisible_p(value.get_mpz_t(), divisor.get_mpz_t()) != 0;
}

// Special forms never refuse: a NaN or infinite value, or a NaN or infinite divisor, counts as a
// multiple. A GMP rational quotient is canonical, so denominator 1 means a whole quotient.
bool is_multiple_of_rational(const ExactFraction& value, const ExactFraction& divisor) {
    if (value.is_zero()) return true;
    if (divisor.is_zero()) return false;
    if (value.is_special() || divisor.is_nan()) return true;
    if (divisor.is_special()) return true;
    return with_gmp_room(limbs_of(value.value()) + limbs_of(divisor.value()), [&] {
        const BigRational q = value.value() / divisor.value();
        return q.get_den() == 1;
    });
}

namespace {

// The value mantissa times 10^-scale.
struct Decimal128 {
    __int128 mantissa = 0;
    int64_t scale = 0;
};

std::optional<Decimal128> shortest_decimal128(double x) noexcept {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    Decimal128 r;
    bool neg = false;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        neg = true;
        ++i;
    }
    int64_t frac_digits = 0;
    bool after_point = false;
    for (; i < s.size() && s[i] != 'e'; ++i) {
        if (s[i] == '.') {
            after_point = true;
            continue;
        }
        __int128 next;
        if (__builtin_mul_overflow(r.mantissa, static_cast<__int128>(10), &next)) return std::nullopt;
        if (__builtin_add_overflow(next, static_cast<__int128>(s[i] - '0'), &next)) return std::nullopt;
        r.mantissa = next;
        if (after_point) ++frac_digits;
    }
    int64_t exponent = 0;
    if (i < s.size() && s[i] == 'e') {
        ++i;
        bool neg_exp = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            neg_exp = s[i] == '-';
            ++i;
        }
        for (; i < s.size(); ++i) {
            exponent = exponent * 10 + (s[i] - '0');
            if (exponent > std::numeric_limits<int32_t>::max()) return std::nullopt;
        }
        if (neg_exp) exponent = -exponent;
    }
    if (neg) r.mantissa = -r.mantissa;
    r.scale = frac_digits - exponent;
    return r;
}

// 10^39 already exceeds __int128, so 64 or more steps are refused without looping, and each step
// checks for overflow.
std::optional<__int128> scale_up(__int128 m, int64_t d) noexcept {
    if (d >= 64) return std::nullopt;
    for (int64_t k = 0; k < d; ++k) {
        if (__builtin_mul_overflow(m, static_cast<__int128>(10), &m)) return std::nullopt;
    }
    return m;
}

// Tells a written zero such as "0.0e5" from a text that underflowed to zero such as "1e-400".
bool text_has_nonzero_before_exponent(std::string_view text) noexcept {
    for (char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

}  // namespace

// Compares the doubles as their shortest decimals: 0.3 and 0.1 become 3 and 1 at scale 1, so Yes,
// though 0.3 / 0.1 in binary is not exactly 3. Both mantissas are brought to the larger scale. A
// zero divisor, or a rescale that overflows, leaves the answer Undecided.
MultipleAnswer is_exact_multiple_of(double a, double b) noexcept {
    if (!std::isfinite(a) || !std::isfinite(b)) return MultipleAnswer::Undecided;
    auto da = shortest_decimal128(a);
    auto db = shortest_decimal128(b);
    if (!da || !db) return MultipleAnswer::Undecided;
    if (db->mantissa == 0) return MultipleAnswer::Undecided;
    int64_t common = std::max(da->scale, db->scale);
    auto ma = scale_up(da->mantissa, common - da->scale);
    auto mb = scale_up(db->mantissa, common - db->scale);
    if (!ma || !mb) return MultipleAnswer::Undecided;
    // A truncating remainder is zero for the same pairs whatever the signs.
    return (*ma % *mb == 0) ? MultipleAnswer::Yes : MultipleAnswer::No;
}

// The value is read as a double, and a zero value is a multiple only when it is written as zero. A
// non-zero value smaller in magnitude than the divisor cannot be a multiple. Otherwise the
// shortest decimals decide, or else the exact as-written fractions.
bool is_multiple_of_float(std::string_view text, double divisor) {
    auto v = read_f64_text(text);
    if (!v || !std::isfinite(*v)) return false;
    if (*v == 0) return !text_has_nonzero_before_exponent(text);
    // A zero divisor admits only zero values, which were answered above.
    if (divisor == 0) return false;
    if (std::fabs(*v) < std::fabs(divisor)) return false;
    switch (is_exact_multiple_of(*v, divisor)) {
        case MultipleAnswer::Yes: return true;
        case MultipleAnswer::No: return false;
        case MultipleAnswer::Undecided: break;
    }
    ExactFraction fv = ExactFraction::from_f64(*v);
    ExactFraction fd = ExactFraction::from_f64(divisor);
    if (fv.is_special() || fd.is_special()) return true;
    BigRational q = fv.value() / fd.value();
    return q.get_den() == 1;
}

// Dispatches on the divisor's reading. An exact integer divisor (beyond the safe range; smaller
// ones take the double branch) accepts only integer readings of the value. An exact fraction
// divisor tries the value's fraction, integer, unsigned and signed readings. Any other divisor is
// read as a double.
bool number_text_is_multiple_of(std::string_view divisor_text, std::string_view value_text) {
    if (auto d = parse_integer_exact(divisor_text)) {
        if (auto v = parse_integer_exact(value_text)) return is_multiple_of_big_integer(*v, *d);
        if (auto u = read_u64_text(value_text)) return is_multiple_of_big_integer(ExactFraction::from_u64(*u).value().get_num(), *d);
        if (auto s = read_i64_text(value_text)) return is_multiple_of_big_integer(BigInt(static_cast<long>(*s)), *d);
        return false;
    }
    if (auto f = parse_exact_number(divisor_text)) {
        std::optional<BigRational> v = parse_exact_number(value_text);
        if (!v) {
            if (auto i = parse_integer_exact(value_text)) v = BigRational(*i);
            else if (auto u = read_u64_text(value_text)) v = ExactFraction::from_u64(*u).value();
            else if (auto s = read_i64_text(value_text)) v = ExactFraction::from_i64(*s).value();
        }
        if (v) return is_multiple_of_rational(ExactFraction(*v), ExactFraction(*f));
        // A zero divisor admits only zero values.
        if (sgn(*f) == 0) {
            auto x = read_f64_text(value_text);
            return x && *x == 0 && !text_has_nonzero_before_exponent(value_text);
        }
        // With no exact value reading, the divisor's magnitude becomes a double and the float test
        // decides.
        double m = f->get_num().get_d() / f->get_den().get_d();
        return is_multiple_of_float(value_text, std::fabs(m));
    }
    auto m = read_f64_text(divisor_text);
    // A divisor with no finite double admits every value.
    if (!m || !std::isfinite(*m)) return true;
    if (*m == 0) {
        // Only a zero divisor written as a small integer ("0", "-0") gets here.
        auto x = read_f64_text(value_text);
        return x && *x == 0 && !text_has_nonzero_before_exponent(value_text);
    }
    const double am = std::fabs(*m);
    if (std::trunc(am) != am) return is_multiple_of_float(value_text, am);
    // An integral divisor up to 2^53 fits a uint64_t exactly and, being non-zero, is at least 1,
    // so the remainders are defined; the value's sign does not matter.
    if (am <= kTwo53) {
        const uint64_t mu = static_cast<uint64_t>(am);
        if (auto u = read_u64_text(value_text)) return *u % mu == 0;
        if (auto s = read_i64_text(value_text)) {
            uint64_t mag = *s < 0 ? 0 - static_cast<uint64_t>(*s) : static_cast<uint64_t>(*s);
            return mag % mu == 0;
        }
    }
    if (auto i = parse_integer_exact(value_text)) return is_multiple_of_big_integer(*i, BigInt(am));
    if (auto u = read_u64_text(value_text)) return is_multiple_of_big_integer(ExactFraction::from_u64(*u).value().get_num(), BigInt(am));
    if (auto s = read_i64_text(value_text)) return is_multiple_of_big_integer(BigInt(static_cast<long>(*s)), BigInt(am));
    // An exact non-integer is never a multiple of an integer, however close its double.
    if (has_exact_number(value_text)) return false;
    auto t = read_f64_text(value_text);
    if (!t) return false;
    // With only a double reading, the value must be integral with no fmod remainder; an
    // underflowed zero does not count.
    if (std::isfinite(*t)) {
        if (*t == 0 && text_has_nonzero_before_exponent(value_text)) return false;
        return std::trunc(*t) == *t && std::fmod(*t, am) == 0;
    }
    if (auto i = parse_integer_exact(value_text)) return is_multiple_of_big_integer(*i, BigInt(am));
    return false;
}

// Normalizes a number text: an optional '+' or '-', digits on either side of a point (one side may
// be empty), and an optional exponent. Leading integer zeros go, an empty integer part becomes
// "0", and a text with neither fraction nor exponent gains ".0". The exponent is written with a
// lowercase e and no '+': "+007" gives "7.0", ".5E+3" gives "0.5e3", "5." gives "5.0".
std::optional<std::string> decimal_number_text(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const std::size_t int_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    std::string_view int_digits = t.substr(int_start, i - int_start);
    std::string_view frac_digits;
    if (i < t.size() && t[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < t.size() && is_digit(t[i])) ++i;
        frac_digits = t.substr(frac_start, i - frac_start);
    }
    if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
    std::string_view exponent;
    bool exponent_negative = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) exponent_negative = t[i++] == '-';
        const std::size_t exp_start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        exponent = t.substr(exp_start, i - exp_start);
        if (exponent.empty()) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    while (int_digits.size() > 1 && int_digits[0] == '0') int_digits.remove_prefix(1);
    std::string out;
    out.reserve(t.size() + 3);
    if (negative) out.push_back('-');
    out.append(int_digits.empty() ? std::string_view("0") : int_digits);
    if (!frac_digits.empty()) {
        out.push_back('.');
        out.append(frac_digits);
    } else if (exponent.empty()) {
        out.append(".0");
    }
    if (!exponent.empty()) {
        out.push_back('e');
        if (exponent_negative) out.push_back('-');
        out.append(exponent);
    }
    return out;
}

// Normalizes a signed digit string: a leading '+' is dropped, leading zeros are removed, and the
// minus is kept except on zero, so "-000" gives "0" and "+012" gives "12". Any non-digit, or no
// digits at all, gives nullopt.
std::optional<std::string> integer_number_text(std::string_view t) {
    const bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    for (const char c : t)
        if (!is_digit(c)) return std::nullopt;
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    std::string out;
    out.reserve(t.size() + 1);
    if (negative && t != "0") out.push_back('-');
    out.append(t);
    return out;
}

}  // namespace deririrore::value
