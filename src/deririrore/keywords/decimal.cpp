/*
 * Parses JSON number text into a normalised DecimalView and answers exact questions on it:
 * ordering, whether one value is a whole multiple of another, and whether it fits a 64-bit
 * integer. read_decimal drops leading and trailing significand zeros and folds them into an
 * exponent adjustment, so equal values compare digit by digit. Exponents of more than 36 digits
 * are marked huge and handled as GMP integers under a GmpRoom budget that is checked after each
 * big computation. OwnedDecimal copies a view's digits into its own strings and repoints the view
 * at them.
 */
#include "deririrore/keywords/decimal.hpp"

#include <gmpxx.h>

#include <charconv>

#include "deririrore/value/gmp_memory.hpp"

namespace deririrore::keywords {
namespace {

// Exponents with more digits than this are handled with big integers; 36 digits stay well
// inside __int128 even after adding any adjustment a text in memory can produce.
constexpr std::size_t kMaxMachineExponentDigits = 36;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Joins the significand's head and tail; an empty join gives 0 instead of going to the string
// constructor.
mpz_class mpz_from_digits(std::string_view a, std::string_view b = {}) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a);
    s.append(b);
    if (s.empty()) return mpz_class(0);
    return mpz_class(s, 10);
}

// mpz_class has no 128-bit constructor, so the magnitude is built from two 64-bit halves. The
// negation is done in unsigned arithmetic so the most negative value does not overflow.
mpz_class mpz_from_i128(Exponent v) {
    const bool neg = v < 0;
    unsigned __int128 m = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                              : static_cast<unsigned __int128>(v);
    mpz_class hi(static_cast<unsigned long>(static_cast<uint64_t>(m >> 64)));
    mpz_class lo(static_cast<unsigned long>(static_cast<uint64_t>(m)));
    mpz_class r = (hi << 64) + lo;
    return neg ? mpz_class(-r) : r;
}

// The value's exponent as a big integer (written exponent + adjustment).
mpz_class big_exponent(const DecimalView& v) {
    if (!v.huge) return mpz_from_i128(v.exponent);
    mpz_class e(std::string(v.exp_digits), 10);
    if (v.exp_negative) e = -e;
    e += mpz_from_i128(v.exp_adjust);
    return e;
}

int sign_of(const DecimalView& v) noexcept { return v.is_zero() ? 0 : (v.negative ? -1 : 1); }

// Order of |a| and |b|, both non-zero.
int compare_magnitudes(const DecimalView& a, const DecimalView& b) {
    // Because neither significand has leading zeros, p = exponent + digit count places |v| in
    // [10^(p-1), 10^p). For example, 123 (p = 3) and 5e2 (p = 3) tie here, and the first digits 1
    // < 5 decide.
    const std::size_t na = a.digit_count();
    const std::size_t nb = b.digit_count();
    // The leading digit's position decides first: |v| lies in [10^(p-1), 10^p).
    if (!a.huge && !b.huge) {
        const Exponent pa = a.exponent + static_cast<Exponent>(na);
        const Exponent pb = b.exponent + static_cast<Exponent>(nb);
        if (pa != pb) return pa < pb ? -1 : 1;
    } else {
        const value::GmpRoom room(value::gmp_room_for_digits(a.exp_digits.size() + b.exp_digits.size()));
        const mpz_class pa = big_exponent(a) + mpz_from_i128(static_cast<Exponent>(na));
        const mpz_class pb = big_exponent(b) + mpz_from_i128(static_cast<Exponent>(nb));
        const int c = cmp(pa, pb);
        room.check();
        if (c != 0) return c < 0 ? -1 : 1;
    }
    const std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i) {
        const char da = a.digit(i);
        const char db = b.digit(i);
        if (da != db) return da < db ? -1 : 1;
    }
    // Equal prefixes: the longer significand has a non-zero digit more.
    if (na == nb) return 0;
    // With no trailing zeros, 12 against 125e-1 (12.5) share the prefix "12", and the longer one
    // is larger.
    return na < nb ? -1 : 1;
}

// The significand modulo m (m > 0).
uint64_t significand_mod(const DecimalView& v, uint64_t m) noexcept {
    unsigned __int128 r = 0;
    const std::size_t n = v.digit_count();
    // Horner's rule reduced at every step. r stays below m < 2^64, so r*10+9 fits in 128 bits.
    for (std::size_t i = 0; i < n; ++i) r = (r * 10 + static_cast<unsigned>(v.digit(i) - '0')) % m;
    return static_cast<uint64_t>(r);
}

std::optional<uint64_t> significand_u64(const DecimalView& v) noexcept {
    const std::size_t n = v.digit_count();
    // Any value of 21 or more digits exceeds UINT64_MAX. A value of 20 digits or fewer fits in 128
    // bits and is range-checked below.
    if (n > 20) return std::nullopt;
    unsigned __int128 r = 0;
    for (std::size_t i = 0; i < n; ++i) r = r * 10 + static_cast<unsigned>(v.digit(i) - '0');
    if (r > UINT64_MAX) return std::nullopt;
    return static_cast<uint64_t>(r);
}

// 10^k modulo m (m > 1).
uint64_t pow10_mod(unsigned __int128 k, uint64_t m) noexcept {
    // Square-and-multiply. Both factors are below m, so each product fits in 128 bits.
    unsigned __int128 result = 1 % m;
    unsigned __int128 base = 10 % m;
    while (k > 0) {
        if (k & 1) result = result * base % m;
        base = base * base % m;
        k >>= 1;
    }
    return static_cast<uint64_t>(result);
}

}  // namespace

std::optional<DecimalView> read_decimal(std::string_view text) noexcept {
    DecimalView v;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Grammar: optional sign, at least one integer digit, an optional fraction of at least one
    // digit, and an optional exponent of at least one digit.
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        v.negative = text[i] == '-';
        ++i;
    }
    const std::size_t int_begin = i;
    while (i < n && is_digit(text[i])) ++i;
    std::string_view int_part = text.substr(int_begin, i - int_begin);
    if (int_part.empty()) return std::nullopt;
    std::string_view frac_part;
    if (i < n && text[i] == '.') {
        const std::size_t frac_begin = ++i;
        while (i < n && is_digit(text[i])) ++i;
        frac_part = text.substr(frac_begin, i - frac_begin);
        if (frac_part.empty()) return std::nullopt;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) {
            v.exp_negative = text[i] == '-';
            ++i;
        }
        const std::size_t exp_begin = i;
        while (i < n && is_digit(text[i])) ++i;
        if (i == exp_begin) return std::nullopt;
        std::size_t first = exp_begin;
        while (first < i && text[first] == '0') ++first;
        v.exp_digits = text.substr(first, i - first);
    }
    if (i != n) return std::nullopt;

    const int64_t frac_len = static_cast<int64_t>(frac_part.size());
    std::size_t lead = 0;
    while (lead < int_part.size() && int_part[lead] == '0') ++lead;
    std::string_view head = int_part.substr(lead);
    std::string_view tail = frac_part;
    // When the integer part is all zeros, the fraction's leading zeros go too. For example,
    // "0.0300" becomes digits "3" with adjust 2 - 4 = -2.
    if (head.empty()) {
        std::size_t flead = 0;
        while (flead < tail.size() && tail[flead] == '0') ++flead;
        tail = tail.substr(flead);
    }
    int64_t trailing = 0;
    while (!tail.empty() && tail.back() == '0') {
        tail.remove_suffix(1);
        ++trailing;
    }
    // Integer-part zeros are trailing only when the whole fraction was zeros, so "1200.0" becomes
    // 12 with adjust 3 - 1 = 2.
    if (tail.empty()) {
        while (!head.empty() && head.back() == '0') {
            head.remove_suffix(1);
            ++trailing;
        }
    }
    // Every zero, signed or not, becomes the default view, so "-0.0" and "0" are the same.
    if (head.empty() && tail.empty()) return DecimalView{};
    v.head = head;
    v.tail = tail;
    v.exp_adjust = trailing - frac_len;
    // An exponent written as all zeros, such as "e-00", is not negative.
    if (v.exp_digits.empty()) v.exp_negative = false;
    if (v.exp_digits.size() > kMaxMachineExponentDigits) {
        v.huge = true;
        return v;
    }
    Exponent e = 0;
    // At most 36 digits stays below 10^36 < 2^127, leaving room for exp_adjust, which is bounded
    // by the text length.
    for (char c : v.exp_digits) e = e * 10 + (c - '0');
    v.exponent = (v.exp_negative ? -e : e) + v.exp_adjust;
    return v;
}

OwnedDecimal::OwnedDecimal(const DecimalView& view) : view_(view) {
    // All digits go into one string. rebind then makes head cover all of them and leaves tail
    // empty, which keeps the digit sequence unchanged.
    digits_.reserve(view.digit_count());
    digits_.append(view.head);
    digits_.append(view.tail);
    exp_digits_.assign(view.exp_digits);
    rebind();
}

// The copied view still points into the other object's strings, so rebind must repoint it at this
// object's copies.
OwnedDecimal::OwnedDecimal(const OwnedDecimal& other)
    : digits_(other.digits_), exp_digits_(other.exp_digits_), view_(other.view_) {
    rebind();
}

OwnedDecimal& OwnedDecimal::operator=(const OwnedDecimal& other) {
    if (this != &other) {
        digits_ = other.digits_;
        exp_digits_ = other.exp_digits_;
        view_ = other.view_;
        rebind();
    }
    return *this;
}

void OwnedDecimal::rebind() noexcept {
    view_.head = digits_;
    view_.tail = {};
    view_.exp_digits = exp_digits_;
}

std::optional<OwnedDecimal> OwnedDecimal::from_text(std::string_view text) {
    auto v = read_decimal(text);
    if (!v) return std::nullopt;
    return OwnedDecimal(*v);
}

OwnedDecimal OwnedDecimal::from_u64(uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // 24 bytes hold any 64-bit integer with its sign, and to_chars output is always valid number
    // text, so the dereference has a value.
    return OwnedDecimal(*read_decimal(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf))));
}

OwnedDecimal OwnedDecimal::from_i64(int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return OwnedDecimal(*read_decimal(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf))));
}

int compare_decimals(const DecimalView& a, const DecimalView& b) {
    const int sa = sign_of(a);
    const int sb = sign_of(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    // Both values are zero, whatever sign was written.
    if (sa == 0) return 0;
    const int m = compare_magnitudes(a, b);
    // For negative values, a larger magnitude means a smaller value.
    return sa > 0 ? m : -m;
}

bool is_decimal_multiple(const DecimalView& value, const DecimalView& divisor) {
    // Zero is a multiple of every divisor, including zero. A non-zero value is never a multiple of
    // zero.
    if (value.is_zero()) return true;
    if (divisor.is_zero()) return false;
    // value / divisor = (sv / sd) x 10^k. For k < 0 the quotient would need sv divisible by
    // 10, which a significand without trailing zeros never is.
    bool k_negative;
    unsigned __int128 k_machine = 0;
    std::optional<mpz_class> k_big;
    // With value = sv·10^ev and divisor = sd·10^ed, k = ev - ed, and the value is a multiple
    // exactly when sd divides sv·10^k.
    if (!value.huge && !divisor.huge) {
        const Exponent k = value.exponent - divisor.exponent;
        k_negative = k < 0;
        if (!k_negative) k_machine = static_cast<unsigned __int128>(k);
    } else {
        const value::GmpRoom room(value::gmp_room_for_digits(value.exp_digits.size() + divisor.exp_digits.size()));
        k_big = big_exponent(value) - big_exponent(divisor);
        room.check();
        k_negative = sgn(*k_big) < 0;
    }
    if (k_negative) return false;

    if (auto m = significand_u64(divisor)) {
        // A divisor significand of 1 means the divisor is a power of ten no larger than the
        // value's lowest digit place.
        if (*m == 1) return true;
        const uint64_t r = significand_mod(value, *m);
        if (r == 0) return true;
        uint64_t p;
        if (!k_big) {
            p = pow10_mod(k_machine, *m);
        } else {
            // The power's table for a one-limb modulus, and the exponent's copies.
            const std::size_t exponent_digits = mpz_sizeinbase(k_big->get_mpz_t(), 10);
            const value::GmpRoom scope(value::gmp_room_for_digits(exponent_digits) +
                                       value::gmp_room_for_power(20, exponent_digits));
            mpz_class pm;
            mpz_class mod(static_cast<unsigned long>(*m));
            mpz_powm(pm.get_mpz_t(), mpz_class(10).get_mpz_t(), k_big->get_mpz_t(), mod.get_mpz_t());
            scope.check();
            p = pm.get_ui();
        }
        // Trace for value 1e2 and divisor 4: r = 1 % 4 = 1 and p = 10^2 % 4 = 0, so 1·0 % 4 = 0
        // and 100 is a multiple.
        return static_cast<unsigned __int128>(r) * p % *m == 0;
    }
    // Room for both significands, the exponent difference, what is computed from them, and the
    // modular power's table, which grows with the divisor and the exponent's length.
    const std::size_t exponent_digits = k_big ? mpz_sizeinbase(k_big->get_mpz_t(), 10) : 39;
    const std::size_t numbers =
        value::gmp_room_for_digits(value.digit_count() + divisor.digit_count() + exponent_digits);
    const std::size_t power = value::gmp_room_for_power(divisor.digit_count(), exponent_digits);
    // The sum saturates at SIZE_MAX instead of wrapping.
    const value::GmpRoom room(numbers > SIZE_MAX - power ? SIZE_MAX : numbers + power);
    const mpz_class sd = mpz_from_digits(divisor.head, divisor.tail);
    const mpz_class sv = mpz_from_digits(value.head, value.tail);
    const mpz_class k = k_big ? *k_big : mpz_from_i128(static_cast<Exponent>(k_machine));
    mpz_class p;
    mpz_powm(p.get_mpz_t(), mpz_class(10).get_mpz_t(), k.get_mpz_t(), sd.get_mpz_t());
    const mpz_class r = (sv % sd) * p % sd;
    room.check();
    return sgn(r) == 0;
}

std::optional<uint64_t> decimal_magnitude_u64(const DecimalView& v) noexcept {
    if (v.is_zero()) return 0;
    // A normalised value with a negative exponent has a fractional part. The sign is ignored
    // because only the magnitude is returned.
    if (v.huge || v.exponent < 0) return std::nullopt;
    const std::size_t n = v.digit_count();
    // More than 20 integer digits cannot fit. Up to 20 fit in 128 bits, and the final check
    // catches 2^64 through 10^20 - 1.
    if (static_cast<Exponent>(n) + v.exponent > 20) return std::nullopt;
    unsigned __int128 r = 0;
    for (std::size_t i = 0; i < n; ++i) r = r * 10 + static_cast<unsigned>(v.digit(i) - '0');
    for (Exponent e = 0; e < v.exponent; ++e) r *= 10;
    if (r > UINT64_MAX) return std::nullopt;
    return static_cast<uint64_t>(r);
}

std::optional<uint64_t> read_plain_unsigned(std::string_view text) noexcept {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '+') i = 1;
    if (i == text.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_digit(c)) return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Rejects exactly when v*10+d would pass UINT64_MAX. With v = 1844674407370955161, d = 5
        // is accepted and gives UINT64_MAX, while d = 6 is rejected.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<int64_t> read_plain_signed(std::string_view text) noexcept {
    bool negative = false;
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate the magnitude as unsigned so that the smallest value fits.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_digit(c)) return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (!negative) return static_cast<int64_t>(v);
    // 2^63 cannot be negated as an int64_t, so INT64_MIN is returned directly.
    return v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
}

bool number_text_is_integer(std::string_view text) noexcept {
    // Both plain readers are tried because values above INT64_MAX pass only the unsigned one.
    // Other text, such as fractions or exponents, goes through the full parse.
    if (read_plain_signed(text) || read_plain_unsigned(text)) return true;
    auto v = read_decimal(text);
    return v && v->is_integer();
}

}  // namespace deririrore::keywords
