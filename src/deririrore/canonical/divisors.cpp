/*
 * Arithmetic helpers for canonical nodes: folding multipleOf divisors, snapping integers to
 * multiples, combining optional bounds, and deriving size and length windows. fold_divisors keeps
 * the sorted distinct members and reduces a working copy, replacing pairs by their representable
 * least common multiple and stripping factors one integer shares with another. It then drops 1
 * beside a true integer. The bound helpers read an absent optional as unbounded on that side.
 */
#include "deririrore/canonical/divisors.hpp"

#include <algorithm>
#include <unordered_set>

#include "deririrore/canonical/numbers.hpp"
#include "deririrore/canonical/order.hpp"
#include "deririrore/value/numeric.hpp"

namespace deririrore::canonical {

namespace {

// After this the list is ordered by compare_bound_rationals and has no members that
// bound_rationals_equal calls equal.
void sort_unique(std::vector<BoundRational>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const BoundRational& a, const BoundRational& b) { return compare_bound_rationals(a, b) < 0; });
    list.erase(std::unique(list.begin(), list.end(), bound_rationals_equal), list.end());
}

bool finite(const BoundRational& r) { return r.value && r.value->is_finite(); }

bool is_exact_integer(const BoundRational& r) { return finite(r) && r.value->fraction.get_den() == 1; }

bool is_exactly_one(const BoundRational& r) { return finite(r) && r.value->fraction == 1; }

// A rational is kept only if it has decimal text that parses back to a number with a value;
// otherwise the merge is skipped.
std::optional<BoundRational> representable(const BigRational& q) {
    auto text = decimal_text_of_exact_value(ExactValue::finite(q));
    if (!text) return std::nullopt;
    auto parsed = parse_canonical_number(*text);
    if (!parsed || !parsed->value) return std::nullopt;
    return parsed;
}

// lcm(p/q, r/s) = lcm(p, r) / gcd(q, s), over magnitudes.
BigRational lcm_of(const BigRational& a, const BigRational& b) {
    // Magnitudes are used, so signs never matter; e.g. 3/2 and 2 give lcm(3,2)/gcd(2,1) = 6, and a
    // zero numerator gives zero.
    const BigInt p = abs(a.get_num()), r = abs(b.get_num());
    BigInt top;
    if (p == 0 || r == 0) {
        top = 0;
    } else {
        mpz_lcm(top.get_mpz_t(), p.get_mpz_t(), r.get_mpz_t());
    }
    BigInt bottom;
    mpz_gcd(bottom.get_mpz_t(), a.get_den_mpz_t(), b.get_den_mpz_t());
    BigRational q(top, bottom);
    q.canonicalize();
    return q;
}

// Replaces the first finite pair whose lcm is representable by that lcm and reports a change; a
// number is a multiple of both exactly when it is a multiple of their lcm.
bool merge_pair(std::vector<BoundRational>& list) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (!finite(list[i]) || !finite(list[j])) continue;
            auto merged = representable(lcm_of(list[i].value->fraction, list[j].value->fraction));
            if (!merged) continue;
            list[i] = std::move(*merged);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
            sort_unique(list);
            return true;
        }
    }
    return false;
}

// For integers a and b, repeated gcds collect in `shared` the part of a built from b's prime
// factors. E.g. a = 12, b = 4: gcd 4 gives shared 4 and rest 3, then gcd(3,4) = 1 stops; since 4
// divides by 4, 12 becomes 3.
bool reduce_coprime(std::vector<BoundRational>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!is_exact_integer(list[i])) continue;
        const BigInt a = abs(list[i].value->fraction.get_num());
        // Zero shares every factor with everything: splitting it would never end.
        if (a == 0) continue;
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (j == i || !is_exact_integer(list[j])) continue;
            const BigInt b = abs(list[j].value->fraction.get_num());
            if (b == 0) continue;
            BigInt rest = a, shared = 1, g;
            for (;;) {
                mpz_gcd(g.get_mpz_t(), rest.get_mpz_t(), b.get_mpz_t());
                if (g == 1) break;
                shared *= g;
                rest /= g;
            }
            // When b is divisible by the shared part, b already demands it, so keeping only the
            // rest of a loses nothing.
            if (shared == 1 || !mpz_divisible_p(b.get_mpz_t(), shared.get_mpz_t())) continue;
            auto reduced = parse_canonical_number(rest.get_str());
            if (!reduced) continue;
            list[i] = std::move(*reduced);
            sort_unique(list);
            return true;
        }
    }
    return false;
}

}  // namespace

Divisors fold_divisors(std::vector<BoundRational> members) {
    sort_unique(members);
    std::vector<BoundRational> work = members;
    // Each merge restarts a scan of all pairs; a longer list stays unfolded,
    // which keeps its meaning and only gives up the reduction.
    if (work.size() > kMaxFoldedDivisors) return Divisors{std::move(members), std::move(work)};
    // Merges and reductions alternate until neither changes the list.
    while (merge_pair(work) || reduce_coprime(work)) {
    }
    // 1 says nothing beside a divisor known to be an integer. Only an exact
    // integer counts: a text whose double merely looks integral (1.5e-2000000
    // reads as 0) is not a multiple of 1.
    const bool has_integer = std::any_of(
        work.begin(), work.end(), [](const BoundRational& r) { return is_exact_integer(r) && !is_exactly_one(r); });
    if (has_integer) work.erase(std::remove_if(work.begin(), work.end(), is_exactly_one), work.end());
    return Divisors{std::move(members), std::move(work)};
}

// Trivial for magnitude 1; Integer only when the limit text reads as an integer, the magnitude is
// at most 2^53 and the denominator is 1; otherwise the default.
IntegerDivisor integer_divisor_of(const BoundRational& divisor) {
    if (!finite(divisor)) return {};
    const BigInt num = abs(divisor.value->fraction.get_num());
    if (num == 1) return IntegerDivisor{IntegerDivisor::Kind::Trivial, {}};
    static const BigInt kTwo53 = BigInt(1) << 53;
    if (value::classify_integer_text(divisor.limit) == value::IntegerClass::Integer && num <= kTwo53 &&
        divisor.value->fraction.get_den() == 1)
        return IntegerDivisor{IntegerDivisor::Kind::Integer, num};
    return {};
}

// Members of magnitude 1 are dropped and the rest folded anew.
Divisors drop_trivial_integer_divisors(Divisors divisors) {
    std::vector<BoundRational> kept;
    for (auto& m : divisors.members)
        if (integer_divisor_of(m).kind != IntegerDivisor::Kind::Trivial) kept.push_back(std::move(m));
    return fold_divisors(std::move(kept));
}

// Rounds x to a multiple of |d|, up or down. The truncating remainder has x's sign: d = 5, x = -7
// gives r = -2, so up yields -5 and down -10; x = 7 gives r = 2, up 10, down 5. A zero d has no
// multiples, hence nullopt.
std::optional<BigInt> snap_integer_to_multiple(const BigInt& d, const BigInt& x, bool down) {
    if (d == 0) return std::nullopt;
    const BigInt m = abs(d);
    BigInt r;
    mpz_tdiv_r(r.get_mpz_t(), x.get_mpz_t(), m.get_mpz_t());
    if (r == 0) return x;
    if (!down) return sgn(r) > 0 ? BigInt(x - r + m) : BigInt(x - r);
    return sgn(r) > 0 ? BigInt(x - r) : BigInt(x - r - m);
}

std::string number_to_text(const BigInt& k) { return k.get_str(); }

// An absent side is unbounded, so the other wins; otherwise the smaller bound does.
std::optional<BigInt> min_upper_bound(const std::optional<BigInt>& a, const std::optional<BigInt>& b) {
    if (!a) return b;
    if (!b) return a;
    return *b < *a ? b : a;
}

std::optional<BigInt> max_lower_bound(const std::optional<BigInt>& a, const std::optional<BigInt>& b) {
    if (!a) return b;
    if (!b) return a;
    return *b > *a ? b : a;
}

bool bounds_include(const Bounds& outer, const Bounds& inner) {
    // An absent outer side admits anything; a present outer side needs a present inner side within
    // it.
    const bool low = !outer.minimum || (inner.minimum && *inner.minimum >= *outer.minimum);
    const bool high = !outer.maximum || (inner.maximum && *inner.maximum <= *outer.maximum);
    return low && high;
}

// With propertyNames a const or enum, the bound starts at its value count and drops one for each
// property with a false schema whose name is among the string values.
std::optional<BigInt> max_properties_from_property_names(const ObjectLeaf& leaf) {
    if (!leaf.property_names) return std::nullopt;
    std::vector<CanonicalJson> values;
    if (const auto* c = (*leaf.property_names)->as<kind::Const>())
        values.push_back(c->value);
    else if (const auto* e = (*leaf.property_names)->as<kind::Enum>())
        values = e->values;
    else
        return std::nullopt;
    std::unordered_set<std::string_view> names;
    for (const auto& v : values)
        if (v->is_string()) names.insert(v->as_string());
    BigInt count(static_cast<unsigned long>(values.size()));
    for (const auto& [name, node] : leaf.properties.entries)
        if (is_false(node) && names.count(*name)) count -= 1;
    return count;
}

Bounds object_size_bounds(const ObjectLeaf& leaf) {
    return Bounds{leaf.sizes.minimum, min_upper_bound(leaf.sizes.maximum, max_properties_from_property_names(leaf))};
}

std::optional<Bounds> format_length_window(const FormatKind& format) {
    using formats::BuiltinFormat;
    if (!format.is_builtin()) return std::nullopt;
    // Formats with no length limit get the largest uint64 as their maximum rather than an absent
    // one.
    static const BigInt kOpen("18446744073709551615");
    auto window = [](long lo, std::optional<long> hi) { return Bounds{BigInt(lo), hi ? BigInt(*hi) : kOpen}; };
    switch (std::get<BuiltinFormat>(format.kind)) {
        case BuiltinFormat::Date:
            return window(10, 10);
        case BuiltinFormat::DateTime:
            return window(20, std::nullopt);
        case BuiltinFormat::Duration:
            return window(3, std::nullopt);
        case BuiltinFormat::Hostname:
        case BuiltinFormat::HostnameDraft4:
            return window(1, 253);
        case BuiltinFormat::Ipv4:
            return window(7, 15);
        case BuiltinFormat::Ipv6:
            return window(2, 45);
        case BuiltinFormat::Time:
            return window(9, std::nullopt);
        case BuiltinFormat::Uuid:
            return window(36, 36);
        default:
            return std::nullopt;
    }
}

bool format_fits_length_window(const Bounds& window, const FormatKind& format) {
    auto own = format_length_window(format);
    if (!own) return true;
    const auto lo = max_lower_bound(window.minimum, own->minimum);
    const auto hi = min_upper_bound(window.maximum, own->maximum);
    // The given window meets the format's own; e.g. a maximum of 5 against date's 10..10 gives 10
    // > 5, so it does not fit.
    return !lo || !hi || *lo <= *hi;
}

std::vector<Bounds> merge_length_windows(std::vector<Bounds> windows) {
    std::stable_sort(windows.begin(), windows.end(),
                     [](const Bounds& a, const Bounds& b) { return compare_bounds(a, b) < 0; });
    std::vector<Bounds> out;
    for (auto& w : windows) {
        if (!out.empty()) {
            Bounds& cur = out.back();
            // After sorting, a window overlapping or touching the current one (its minimum at most
            // the current maximum plus 1) widens it: 1..3 and 4..6 become 1..6, while 1..3 and
            // 5..6 stay apart. An absent side stays absent.
            if (!cur.maximum || !w.minimum || *w.minimum <= *cur.maximum + 1) {
                if (!cur.minimum || !w.minimum)
                    cur.minimum.reset();
                else if (*w.minimum < *cur.minimum)
                    cur.minimum = w.minimum;
                if (!cur.maximum || !w.maximum)
                    cur.maximum.reset();
                else if (*w.maximum > *cur.maximum)
                    cur.maximum = w.maximum;
                continue;
            }
        }
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace deririrore::canonical
