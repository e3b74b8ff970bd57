/*
 * Converts JSON number text between decimal strings and exact rationals, so bounds and divisors
 * can be compared without floating-point rounding. split_number cuts a text into sign, integer,
 * fraction and exponent digits. canonicalize_number_text rebuilds one spelling from those parts
 * and falls back to an exponent form when the plain form would be too long.
 * exact_value_of_number_text and decimal_text_of_exact_value convert between plain canonical text
 * and terminating fractions, and each is checked by a round trip. Most divisor and bound helpers
 * below build on those exact values and give up when a value is absent or not finite.
 */
#include "deririrore/canonical/numbers.hpp"

#include <algorithm>

#include "deririrore/canonical/order.hpp"
#include "deririrore/value/gmp_memory.hpp"

namespace deririrore::canonical {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct SplitNumber {
    bool negative = false;
    std::string_view int_digits;
    std::string_view frac_digits;
    bool exp_negative = false;
    std::string_view exp_digits;
};

// Accepts only an optional '-', one or more digits, optionally '.' with one or more digits,
// optionally 'e' or 'E' with an optional sign and one or more digits, and nothing after that.
// '+1', '.5', '1.', '1e' and '1 ' all give none, while leading zeros stay in int_digits.
std::optional<SplitNumber> split_number(std::string_view t) {
    SplitNumber s;
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') {
        s.negative = true;
        ++i;
    }
    const std::size_t int_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    s.int_digits = t.substr(int_start, i - int_start);
    if (s.int_digits.empty()) return std::nullopt;
    if (i < t.size() && t[i] == '.') {
        const std::size_t f = ++i;
        while (i < t.size() && is_digit(t[i])) ++i;
        s.frac_digits = t.substr(f, i - f);
        if (s.frac_digits.empty()) return std::nullopt;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            s.exp_negative = t[i] == '-';
            ++i;
        }
        const std::size_t e = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        s.exp_digits = t.substr(e, i - e);
        if (s.exp_digits.empty()) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    return s;
}

// The exponent as a machine integer, or none when it is beyond 10^17 in magnitude.
std::optional<int64_t> small_exponent(const SplitNumber& s) {
    std::string_view d = s.exp_digits;
    while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
    if (d.size() > 17) return std::nullopt;
    int64_t e = 0;
    for (char c : d) e = e * 10 + (c - '0');
    return s.exp_negative ? -e : e;
}

BigInt exact_exponent(const SplitNumber& s) {
    if (s.exp_digits.empty()) return BigInt(0);
    std::string_view d = s.exp_digits;
    while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
    BigInt e(std::string(d), 10);
    return s.exp_negative ? BigInt(-e) : e;
}

// Builds the scientific form: the first significant digit, the rest of trimmed after a point, then
// the exponent. trimmed must be non-empty, and m counts the significant digits before trailing
// zeros were cut.
std::string exponent_form(const SplitNumber& s, std::string_view trimmed, std::size_t m) {
    std::string out;
    if (s.negative) out += '-';
    out += trimmed[0];
    if (trimmed.size() > 1) {
        out += '.';
        out.append(trimmed.substr(1));
    }
    out += 'e';
    // An exponent may be written with any number of digits.
    const value::GmpRoom room(value::gmp_room_for_digits(s.exp_digits.size()));
    // The value is the m-digit integer times 10^(exp - f), so the first digit's power is exp + m -
    // f - 1. For '123.45e20', m is 5 and f is 2, which prints '1.2345e22'.
    const BigInt e = exact_exponent(s) + BigInt(static_cast<unsigned long>(m)) -
                     BigInt(static_cast<unsigned long>(s.frac_digits.size())) - 1;
    out += e.get_str();
    room.check();
    return out;
}

std::optional<ExactValue> finite_value(const std::optional<ExactValue>& v) {
    if (v && v->is_finite()) return v;
    return std::nullopt;
}

}  // namespace

// Gives one spelling per value: no leading zeros, no trailing fractional zeros and '0' for every
// zero. The exponent form is used only when the exponent exceeds 10^17 or the plain form needs
// more than kCanonicalDigitLimit integer digits or decimal places. Text that split_number rejects
// comes back unchanged.
std::string canonicalize_number_text(std::string_view text) {
    auto split = split_number(text);
    if (!split) return std::string(text);
    const SplitNumber& s = *split;
    std::string all;
    all.reserve(s.int_digits.size() + s.frac_digits.size());
    all.append(s.int_digits);
    all.append(s.frac_digits);
    const std::size_t first = all.find_first_not_of('0');
    // Every digit is zero, so the sign is dropped too and '-0.00e5' becomes '0'.
    if (first == std::string::npos) return "0";
    const std::string_view digits = std::string_view(all).substr(first);
    const std::size_t m = digits.size();
    const std::size_t f = s.frac_digits.size();
    // digits begins with a non-zero digit, so trimming never empties it; m still counts the
    // trailing zeros for the exponent.
    std::string_view trimmed = digits;
    while (trimmed.back() == '0') trimmed.remove_suffix(1);
    const std::string sign = s.negative ? "-" : "";

    const auto e = small_exponent(s);
    if (!e) return exponent_form(s, trimmed, m);
    // o is the power of ten on the integer digits; 128-bit arithmetic keeps exponent minus
    // fraction length from overflowing.
    const __int128 o = static_cast<__int128>(*e) - static_cast<__int128>(f);
    if (o >= 0) {
        // Here the value is an integer with t digits. '1.5e3' has digits '15', f 1 and e 3, so o
        // is 2, t is 4 and the text is '1500'.
        const __int128 t = static_cast<__int128>(m) + o;
        if (t > static_cast<__int128>(kCanonicalDigitLimit)) return exponent_form(s, trimmed, m);
        std::string out = sign;
        out.append(digits);
        out.append(static_cast<std::size_t>(o), '0');
        return out;
    }
    // The point sits u digits from the right of digits. If those u digits are all zeros the value
    // is an integer: '12.00' has digits '1200', u 2 and two trailing zeros, giving '12'.
    const __int128 u = -o;
    const std::size_t trailing = m - trimmed.size();
    if (u <= static_cast<__int128>(m) && static_cast<__int128>(trailing) >= u) {
        return sign + std::string(digits.substr(0, m - static_cast<std::size_t>(u)));
    }
    const std::size_t v = trimmed.size();
    const __int128 w = u - static_cast<__int128>(trailing);
    if (w > static_cast<__int128>(kCanonicalDigitLimit)) return exponent_form(s, trimmed, m);
    const std::size_t wn = static_cast<std::size_t>(w);
    std::string out = sign;
    // w counts the decimal places left once trailing zeros are gone. '0012.3400' has digits
    // '123400', u 4 and trailing 2, so w is 2, v is 4 and the text is '12.34'. '5e-3' has w 3 and
    // v 1, takes the other branch and gives '0.005'.
    if (v > wn) {
        out.append(trimmed.substr(0, v - wn));
        out += '.';
        out.append(trimmed.substr(v - wn));
    } else {
        out += "0.";
        out.append(wn - v, '0');
        out.append(trimmed);
    }
    return out;
}

// Gives an exact value only for plain text that is already canonical, because the fraction built
// from the digits must print back as the very same text. '012' prints as '12' and '-0' prints as
// '0', so both give none.
std::optional<ExactValue> exact_value_of_number_text(std::string_view text) {
    auto split = split_number(text);
    // An exponent form has no exact value; neither has a plain text that no canonical text matches.
    if (!split || !split->exp_digits.empty() || split->frac_digits.size() > kCanonicalDigitLimit) return std::nullopt;
    if (split->frac_digits.empty() && split->int_digits.size() > kCanonicalDigitLimit) return std::nullopt;
    std::string digits(split->int_digits);
    digits.append(split->frac_digits);
    BigInt num(digits, 10);
    if (split->negative) num = -num;
    BigInt den;
    mpz_ui_pow_ui(den.get_mpz_t(), 10, static_cast<unsigned long>(split->frac_digits.size()));
    ExactValue v = ExactValue::finite(BigRational(num, den));
    auto back = decimal_text_of_exact_value(v);
    if (!back || *back != text) return std::nullopt;
    return v;
}

// Prints a fraction as a terminating decimal. It gives none when the denominator has a prime
// factor other than 2 and 5, or when it needs more than kCanonicalDigitLimit decimal places.
std::optional<std::string> decimal_text_of_exact_value(const ExactValue& v) {
    if (!v.is_finite()) return std::nullopt;
    const BigInt& num = v.fraction.get_num();
    BigInt rest = v.fraction.get_den();
    std::size_t twos = 0;
    if (rest != 0 && sgn(rest) > 0) {
        // mpz_scan1 from bit 0 returns the index of the lowest set bit, which is the number of
        // factors of two.
        twos = mpz_scan1(rest.get_mpz_t(), 0);
        if (twos > kCanonicalDigitLimit) return std::nullopt;
        rest >>= twos;
    }
    std::size_t fives = 0;
    while (mpz_divisible_ui_p(rest.get_mpz_t(), 5)) {
        if (++fives > kCanonicalDigitLimit) return std::nullopt;
        mpz_divexact_ui(rest.get_mpz_t(), rest.get_mpz_t(), 5);
    }
    if (rest != 1) return std::nullopt;
    // A denominator 2^a·5^b divides 10^max(a,b), so k decimal places suffice. For 3/8, k is 3 and
    // product is 3·1000/8 = 375; that has only k digits, so the text is '0.375'. For 5/2, k is 1,
    // product is 25 and the text is '2.5'.
    const std::size_t k = std::max(twos, fives);
    BigInt scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(k));
    BigInt product = abs(num) * scale / v.fraction.get_den();
    std::string digits = product.get_str();
    std::string out = sgn(num) < 0 ? "-" : "";
    if (k == 0) {
        out += digits;
    } else if (digits.size() > k) {
        out.append(digits, 0, digits.size() - k);
        out += '.';
        out.append(digits, digits.size() - k, std::string::npos);
    } else {
        out += "0.";
        out.append(k - digits.size(), '0');
        out += digits;
    }
    return out;
}

// Returns the canonical text and its exact value when it has one. A canonical text in exponent
// form still yields a BoundRational with an empty value, provided read_finite_f64_text accepts it.
std::optional<BoundRational> parse_canonical_number(std::string_view text) {
    std::string canonical = canonicalize_number_text(text);
    if (!value::read_finite_f64_text(canonical)) return std::nullopt;
    auto v = exact_value_of_number_text(canonical);
    return BoundRational{std::move(canonical), std::move(v)};
}

// Tests whether b is an integer multiple of a by checking that b/a has denominator 1. 0.5 divides
// 1.5 (quotient 3) but not 1.25 (quotient 5/2). Equal bounds count even without exact values;
// otherwise both need finite ones.
bool number_divides(const BoundRational& a, const BoundRational& b) {
    if (bound_rationals_equal(a, b)) return true;
    const auto av = finite_value(a.value);
    const auto bv = finite_value(b.value);
    if (!av || !bv) return false;
    // Only zero is a multiple of zero: answering true for every b would let a
    // zero divisor swallow the divisors after it.
    if (sgn(av->fraction) == 0) return sgn(bv->fraction) == 0;
    BigRational q = bv->fraction / av->fraction;
    q.canonicalize();
    return q.get_den() == 1;
}

// Sorts the list, drops duplicates, then keeps an entry only when no already-kept entry divides
// it. Dropping such an entry loses nothing, because every multiple of it is also a multiple of the
// divisor that covers it. If 2 is kept before 4 and 6 are reached, both of those go.
std::vector<BoundRational> normalize_excluded_divisors(std::vector<BoundRational> list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const BoundRational& a, const BoundRational& b) { return compare_bound_rationals(a, b) < 0; });
    list.erase(std::unique(list.begin(), list.end(), bound_rationals_equal), list.end());
    std::vector<BoundRational> kept;
    kept.reserve(list.size());
    for (auto& entry : list) {
        const bool covered =
            std::any_of(kept.begin(), kept.end(), [&](const BoundRational& k) { return number_divides(k, entry); });
        if (!covered) kept.push_back(std::move(entry));
    }
    return kept;
}

std::vector<BoundRational> extend_excluded_divisors(std::vector<BoundRational> list, std::vector<BoundRational> more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return normalize_excluded_divisors(std::move(list));
}

bool bound_admits_number(const BoundNumber& bound, std::string_view number, bool is_upper) {
    const auto limit = value::NumericLimit::from_text(bound.limit, value::make_bound_mode(bound.inclusive, !is_upper));
    return value::compare_number_with_bound(limit, number);
}

// Returns the floor or ceiling of x / |d|, computed in integers as (x.num·d.den) /
// (x.den·|d.num|). For x 7/2 and d 1 this is 3 with floor and 4 without. A zero or non-finite
// divisor gives none.
std::optional<BigInt> rounded_quotient(const ExactValue& x, const ExactValue& d, bool floor) {
    if (!x.is_finite() || !d.is_finite() || sgn(d.fraction) == 0) return std::nullopt;
    return std::optional<BigInt>(value::with_gmp_room(value::limbs_of(x.fraction) + value::limbs_of(d.fraction), [&] {
        const BigInt n = x.fraction.get_num() * d.fraction.get_den();
        const BigInt m = x.fraction.get_den() * abs(d.fraction.get_num());
        BigInt r;
        if (floor)
            mpz_fdiv_q(r.get_mpz_t(), n.get_mpz_t(), m.get_mpz_t());
        else
            mpz_cdiv_q(r.get_mpz_t(), n.get_mpz_t(), m.get_mpz_t());
        return r;
    }));
}

std::optional<ExactValue> multiply_ratio_by_integer(const ExactValue& d, const BigInt& k) {
    if (!d.is_finite()) return std::nullopt;
    return value::with_gmp_room(value::limbs_of(d.fraction) + value::limbs_of(k),
                                [&] { return ExactValue::finite(BigRational(abs(d.fraction)) * BigRational(k)); });
}

// Moves a bound inward onto the nearest multiple of the divisor and makes it inclusive: an upper
// bound rounds down and a lower bound rounds up. Divisor 0.3 with maximum 1 gives 3·0.3 = 0.9. The
// limit must be canonical plain text, or there is no exact value to start from.
std::optional<BoundNumber> snap_bound_to_divisor(const BoundRational& divisor, const BoundNumber& bound,
                                                 bool is_upper) {
    const auto d = finite_value(divisor.value);
    // A zero divisor has no multiples to snap onto but zero itself.
    if (!d || sgn(d->fraction) == 0) return std::nullopt;
    const auto l = exact_value_of_number_text(bound.limit);
    if (!l) return std::nullopt;
    auto k = rounded_quotient(*l, *d, is_upper);
    if (!k) return std::nullopt;
    auto m = multiply_ratio_by_integer(*d, *k);
    if (!m) return std::nullopt;
    // An exclusive bound that lands exactly on a multiple steps one more multiple inward, so
    // exclusive maximum 0.9 with divisor 0.3 gives 0.6.
    if (!bound.inclusive && cmp(m->fraction, l->fraction) == 0) {
        *k += is_upper ? -1 : 1;
        m = multiply_ratio_by_integer(*d, *k);
        if (!m) return std::nullopt;
    }
    auto text = decimal_text_of_exact_value(*m);
    if (!text) return std::nullopt;
    std::string canonical = canonicalize_number_text(*text);
    auto back = exact_value_of_number_text(canonical);
    if (!back || cmp(back->fraction, m->fraction) != 0) return std::nullopt;
    return BoundNumber{std::move(canonical), true};
}

// Returns the integer value of text whose canonical form is only digits with an optional '-'.
// '1.0e2' canonicalizes to '100' and gives 100; '2.5' and exponent forms give none.
std::optional<BigInt> parse_integer_text(std::string_view text) {
    const std::string canonical = canonicalize_number_text(text);
    std::string_view digits = canonical;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    return BigInt(canonical, 10);
}

// An integer limit moves one step inward when the bound is exclusive, so exclusive maximum 3 gives
// 2. A non-integer limit is rounded inward, floor for an upper bound and ceiling for a lower one,
// so 2.5 gives 2 as a maximum and 3 as a minimum whatever its exclusiveness.
std::optional<BigInt> integer_bound_from_number_bound(const BoundNumber& bound, bool is_upper) {
    if (auto n = parse_integer_text(bound.limit)) {
        if (!bound.inclusive) *n += is_upper ? -1 : 1;
        return n;
    }
    std::optional<BigRational> q;
    if (auto v = exact_value_of_number_text(canonicalize_number_text(bound.limit)))
        q = v->fraction;
    else
        q = value::parse_exact_number(bound.limit);
    if (!q) return std::nullopt;
    return value::with_gmp_room(value::limbs_of(*q), [&] {
        BigInt r;
        if (is_upper)
            mpz_fdiv_q(r.get_mpz_t(), q->get_num_mpz_t(), q->get_den_mpz_t());
        else
            mpz_cdiv_q(r.get_mpz_t(), q->get_num_mpz_t(), q->get_den_mpz_t());
        return std::optional<BigInt>(std::move(r));
    });
}

std::optional<Bounds> integer_bounds_from_number_bounds(const NumberLeaf& leaf) {
    Bounds out;
    if (leaf.minimum) {
        out.minimum = integer_bound_from_number_bound(*leaf.minimum, false);
        if (!out.minimum) return std::nullopt;
    }
    if (leaf.maximum) {
        out.maximum = integer_bound_from_number_bound(*leaf.maximum, true);
        if (!out.maximum) return std::nullopt;
    }
    return out;
}

}  // namespace deririrore::canonical
