/*
 * Compiles `const` and `enum` into validators shaped by their expected values, and checks
 * instances against them. compile_const picks a validator from the constant's kind. compile_enum
 * chooses among single-option forms, a sorted integer list, a hash set for 11 or more strings, a
 * length-sorted key list for fewer strings, and a general form with a type pre-test. Reads that
 * may be long are charged to the validation context, and once the context is cut a check answers
 * false. The base validate methods call is_valid and build a Const or Enum error only when it
 * fails.
 */
#include "deririrore/keywords/enum_const.hpp"

#include <algorithm>

#include "deririrore/keywords/decimal.hpp"
#include "deririrore/value/numeric.hpp"

namespace deririrore::keywords {

using core::ValidationError;

namespace {

// The type bit of an instance for the general form's pre-test. Options' numbers count as
// "number" only, so every number instance takes that bit too.
std::uint8_t enum_type_bit(value::ValueKind kind) noexcept {
    // Bit 4 is never returned, so the set built from the options and the instance's bit meet on
    // "number" for any numeric instance.
    switch (kind) {
        case value::ValueKind::Null: return 1;
        case value::ValueKind::Boolean: return 2;
        case value::ValueKind::Number: return 8;
        case value::ValueKind::String: return 16;
        case value::ValueKind::Array: return 32;
        case value::ValueKind::Object: return 64;
    }
    // Reached only for a kind outside the listed cases; bit 0 matches no option type, so the
    // pre-test rejects it.
    return 0;
}

}  // namespace

bool read_long_text(core::ValidationContext& ctx, std::string_view text) noexcept {
    ctx.read(text);
    // The answer is true only if reading the text left the context uncut, so a budget exhausted by
    // this read fails the check.
    return !ctx.cut();
}

bool is_key_text_within(core::ValidationContext& ctx, const FastStringKey& key, std::string_view text) noexcept {
    // The cheap length test runs first, so a wrong-length text is neither charged nor compared
    // word by word.
    return text.size() == key.length && read_within(ctx, text) && same_length_key_text(key, text, text_words(text));
}

bool charged_equal(core::ValidationContext& ctx, const Value& instance, const Value& expected) {
    value::ComparisonWork work{.limit = ctx.comparable_weight()};
    // The comparison stops once its weight reaches the context's comparable limit, and the work
    // done is charged either way.
    const bool equal = value::json_values_equal(instance, expected, work);
    ctx.charge_compared(work.weight);
    // A comparison stopped by the limit counts as unequal even if the parts compared so far
    // matched.
    return equal && !work.stopped();
}

std::optional<ValidationError> ConstValidatorBase::validate(const Value& instance,
                                                            const core::LazyLocation& instance_path,
                                                            const core::RefChain* chain,
                                                            core::ValidationContext& ctx) const {
    if (is_valid(instance, ctx)) return std::nullopt;
    return ValidationError::make(core::kinds::Const{expected_}, instance, instance_path, location_, chain);
}

bool ConstNumberValidator::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if (!instance.is_number()) return false;
    // Both texts are read, the constant's too.
    const std::string_view text = instance.number_text();
    const std::string_view expected = expected_.number_text();
    // Only the combined length of both texts is charged, and only when it reaches the charged
    // threshold; shorter pairs are compared free.
    if (text.size() + expected.size() >= core::kChargedTextBytes) [[unlikely]] {
        ctx.charge_compared(text.size() + expected.size());
        if (ctx.cut()) return false;
    }
    return value::number_text_values_equal(text, expected);
}

ValidationError build_enum_error(const Location& location, const Value& instance,
                                 const core::LazyLocation& instance_path, const core::RefChain* chain,
                                 const Value& options) {
    return ValidationError::make(core::kinds::Enum{options}, instance, instance_path, location, chain);
}

std::optional<ValidationError> EnumValidatorBase::validate(const Value& instance,
                                                           const core::LazyLocation& instance_path,
                                                           const core::RefChain* chain,
                                                           core::ValidationContext& ctx) const {
    if (is_valid(instance, ctx)) return std::nullopt;
    return build_enum_error(location_, instance, instance_path, chain, options_);
}

GeneralEnumValidator::GeneralEnumValidator(Value options, core::JsonTypeSet types, Location location)
    : TracedCheck(std::move(options), std::move(location)), types_(types) {
    const Value::Array& all = options_.as_array();
    // With enough options, lookups go through the equal-value index, and free_text_ is not
    // computed here.
    if (all.size() >= value::EqualValueIndex::kWorthFrom) {
        index_ = std::make_unique<const value::EqualValueIndex>(all);
        return;
    }
    // Each comparison of a scalar instance with an option reads its part and the instance's text at
    // most, and a number option's text; one that reads under kChargedTextBytes is free.
    std::size_t longest_number = 0;
    for (const Value& option : all) {
        if (option.is_number()) longest_number = std::max(longest_number, option.number_text().size());
    }
    // This is the longest instance text whose comparison with any option stays under
    // kChargedTextBytes: one part weight plus the longest number option's text are reserved. It
    // may be negative when a number option is long, and then every number or string instance takes
    // the weighed path.
    free_text_ = static_cast<std::ptrdiff_t>(core::kChargedTextBytes - 1 - value::ComparisonWork::kPartWeight) -
                 static_cast<std::ptrdiff_t>(longest_number);
}

bool GeneralEnumValidator::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    const value::ValueKind kind = instance.kind();
    // This relies on the type pre-test rejecting, before any comparison, an instance whose kind no
    // option has.
    if ((enum_type_bit(kind) & types_.bits()) == 0) return false;
    // Null and booleans read no text; a number or a string is compared at once where its text is short.
    if (kind > value::ValueKind::Boolean) {
        if (kind > value::ValueKind::String) return weighed_lookup(instance, ctx);
        const std::size_t text =
            kind == value::ValueKind::Number ? instance.number_text().size() : instance.as_string().size();
        if (static_cast<std::ptrdiff_t>(text) > free_text_) return weighed_lookup(instance, ctx);
    }
    // This uncharged scan is reached only for null, booleans and short numbers or strings, whose
    // comparisons stay below the charged threshold.
    for (const Value& option : options_.as_array()) {
        if (value::json_values_equal(instance, option)) return true;
    }
    return false;
}

bool GeneralEnumValidator::weighed_lookup(const Value& instance, core::ValidationContext& ctx) const {
    const Value::Array& options = options_.as_array();
    value::ComparisonWork work{.limit = ctx.comparable_weight()};
    bool found = false;
    if (index_) {
        found = index_->find_first(options, instance, work).has_value();
    } else {
        // Without an index, options are scanned in order, and comparisons reading at least
        // kChargedTextBytes add to the work's weight.
        found = value::find_first_compared(options, instance, work, core::kChargedTextBytes).has_value();
    }
    ctx.charge_compared(work.weight);
    // As with charged_equal, a lookup cut short by the limit is a failure even if a match was
    // found.
    return found && !work.stopped();
}

template <bool WithNull>
bool IntegerEnumValidatorT<WithNull>::contains(std::int64_t v) const noexcept {
    // This binary search needs sorted_ ascending, which compile_enum arranges. start ends at the
    // last element not above v. For {1,3,5,7} and v=5: window 4, half 2, sorted_[2]=5 so start=2;
    // window 2, half 1, 7>5 so it stays; window 1, sorted_[2]==5.
    std::size_t start = 0;
    std::size_t window = sorted_.size();
    if (window == 0) return false;
    while (window > 1) {
        const std::size_t half = window / 2;
        if (v >= sorted_[start + half]) start += half;
        window -= half;
    }
    return sorted_[start] == v;
}

template <bool WithNull>
bool IntegerEnumValidatorT<WithNull>::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if (instance.is_null()) return WithNull;
    if (!instance.is_number()) return false;
    const std::string_view text = instance.number_text();
    // The fast path covers texts read_plain_signed accepts; any other spelling is charged and
    // parsed by holds_other_number.
    if (auto v = read_plain_signed(text)) return contains(*v);
    return holds_other_number(text, ctx);
}

template <bool WithNull>
bool IntegerEnumValidatorT<WithNull>::holds_other_number(std::string_view text, core::ValidationContext& ctx) const {
    if (!read_within(ctx, text)) return false;
    // A number as JSON writes it equals an option exactly when its value is that integer.
    if (!text.empty() && text.front() != '+') {
        if (const std::optional<DecimalView> d = read_decimal(text)) {
            // Every option here came from read_plain_signed, so a non-integer value can match none
            // of them.
            if (!d->is_integer()) return false;
            const std::optional<std::uint64_t> magnitude = decimal_magnitude_u64(*d);
            constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
            // A magnitude beyond int64 cannot equal any option: negatives may reach 2^63,
            // positives only 2^63-1.
            if (!magnitude || *magnitude > (d->negative ? kMostNegative : kMostNegative - 1)) return false;
            if (!d->negative) return contains(static_cast<std::int64_t>(*magnitude));
            // Negating 2^63 would overflow int64, so that one magnitude maps straight to
            // INT64_MIN.
            return contains(*magnitude == kMostNegative ? INT64_MIN : -static_cast<std::int64_t>(*magnitude));
        }
    }
    // Any other text, compared with each option as written.
    for (const Value& option : this->options_.as_array()) {
        if (!option.is_number()) continue;
        // Each option comparison reads the instance text again, so the read is charged once per
        // number option.
        if (!read_within(ctx, text)) return false;
        if (value::number_text_values_equal(text, option.number_text())) return true;
    }
    return false;
}

template class IntegerEnumValidatorT<false>;
template class IntegerEnumValidatorT<true>;

template <bool WithNull>
bool StringEnumSetValidatorT<WithNull>::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if (instance.is_null()) return WithNull;
    if (!instance.is_string()) return false;
    const std::string& text = instance.as_string();
    // A string longer than every option fails without being charged for its reading.
    if (text.size() > longest_) return false;
    if (text.size() >= core::kChargedTextBytes) [[unlikely]]
        return holds_long_text(text, ctx);
    return set_.contains(text);
}

template <bool WithNull>
bool StringEnumSetValidatorT<WithNull>::holds_long_text(const std::string& text, core::ValidationContext& ctx) const {
    return read_long_text(ctx, text) && set_.contains(text);
}

template class StringEnumSetValidatorT<false>;
template class StringEnumSetValidatorT<true>;

StringChoices::StringChoices(std::vector<FastStringKey> keys) : keys_(std::move(keys)) {
    // A stable sort keeps options of equal length in their written order.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const FastStringKey& a, const FastStringKey& b) { return a.length < b.length; });
    // starts_[n]: the first key of length n or more (capped at the shared last start).
    std::size_t k = 0;
    // For lengths {3,1,3} sorted to {1,3,3}: starts_[0]=0, starts_[1]=0, starts_[2]=1,
    // starts_[3]=1, and every later entry is 3. The eight-bit cast needs each index to fit in a
    // byte.
    for (std::size_t n = 0; n <= kIndexedLengths; ++n) {
        while (k < keys_.size() && keys_[k].length < n) ++k;
        starts_[n] = static_cast<std::uint8_t>(k);
    }
}

template class StringEnumListValidatorT<false>;
template class StringEnumListValidatorT<true>;
template class StringEnumListValidatorT<false, true>;
template class StringEnumListValidatorT<true, true>;

NameSet collect_string_option_set(const Value::Array& options) {
    NameSet set;
    for (const Value& option : options) {
        // Null options are left out; callers handle null through the WithNull variant, and
        // duplicate strings collapse into one entry.
        if (option.is_string()) set.insert(option.as_string());
    }
    return set;
}

std::vector<std::int64_t> collect_integer_options(const Value::Array& options) {
    std::vector<std::int64_t> out;
    out.reserve(options.size());
    for (const Value& option : options) {
        if (!option.is_number()) continue;
        // Duplicates are kept, and numbers read_plain_signed rejects are dropped, though
        // compile_enum calls this only when every number was accepted.
        if (auto v = read_plain_signed(option.number_text())) out.push_back(*v);
    }
    return out;
}

KeywordCompileResult compile_const(const CompileContext& ctx, const Value&, const Value& value) {
    Location location = ctx.keyword_location("const");
    switch (value.kind()) {
        case value::ValueKind::Null: return std::make_unique<ConstNullValidator>(std::move(location));
        case value::ValueKind::Boolean:
            return std::make_unique<ConstBooleanValidator>(value.as_bool(), std::move(location));
        case value::ValueKind::Number: return std::make_unique<ConstNumberValidator>(value, std::move(location));
        case value::ValueKind::String:
            // Long constants get their own validator, chosen by is_long_key.
            if (is_long_key(value.as_string()))
                return std::make_unique<ConstLongStringValidator>(value, std::move(location));
            return std::make_unique<ConstStringValidator>(value, std::move(location));
        case value::ValueKind::Array: return std::make_unique<ConstArrayValidator>(value, std::move(location));
        case value::ValueKind::Object: return std::make_unique<ConstObjectValidator>(value, std::move(location));
    }
    return core::no_validator();
}

KeywordCompileResult compile_enum(const CompileContext& ctx, const Value&, const Value& value) {
    Location location = ctx.keyword_location("enum");
    if (!value.is_array()) {
        return make_unexpected(
            ValidationError::compile_error(core::type_kind_single(core::JsonType::Array), value, location));
    }
    const Value::Array& options = value.as_array();
    // A one-element array takes a single-option form, before any type analysis.
    if (options.size() == 1) {
        if (options.front().is_string()) {
            if (is_long_key(options.front().as_string())) {
                return std::make_unique<SingleLongStringEnumValidator>(value, std::move(location));
            }
            return std::make_unique<SingleStringEnumValidator>(value, std::move(location));
        }
        return std::make_unique<SingleValueEnumValidator>(value, std::move(location));
    }

    bool has_null = false;
    bool only_strings = true;
    bool only_integers = true;
    core::JsonTypeSet types;
    for (const Value& option : options) {
        types = types | core::JsonTypeSet::from_bits(enum_type_bit(option.kind()));
        // Null sets has_null but leaves only_strings and only_integers untouched, so [null, 1, 2]
        // still counts as integers only.
        if (option.is_null()) {
            has_null = true;
            continue;
        }
        if (!option.is_string()) only_strings = false;
        if (!option.is_number() || !read_plain_signed(option.number_text())) only_integers = false;
    }
    // When every option is null, or the array is empty, both flags stay true and the string branch
    // is taken. An empty array ends in StringEnumListValidator with no keys.
    if (!only_strings) {
        if (only_integers) {
            std::vector<std::int64_t> sorted = collect_integer_options(options);
            std::sort(sorted.begin(), sorted.end());
            if (has_null) return std::make_unique<IntegerOrNullEnumValidator>(value, std::move(sorted), std::move(location));
            return std::make_unique<IntegerEnumValidator>(value, std::move(sorted), std::move(location));
        }
        // Mixed kinds, or a number read_plain_signed rejects such as 1.5, fall to the general
        // form, which gets the type set for its pre-test.
        return std::make_unique<GeneralEnumValidator>(value, types, std::move(location));
    }
    // From 11 strings on, a hash set replaces the linear list of keys.
    if (options.size() >= 11) {
        NameSet set = collect_string_option_set(options);
        if (has_null) return std::make_unique<StringOrNullEnumSetValidator>(value, std::move(set), std::move(location));
        return std::make_unique<StringEnumSetValidator>(value, std::move(set), std::move(location));
    }
    std::vector<FastStringKey> keys;
    keys.reserve(options.size());
    for (const Value& option : options) {
        if (option.is_string()) keys.push_back(make_fast_string_key(option.as_string()));
    }
    // Options long enough to be charged for their reading take the long form.
    const bool long_keys = std::any_of(keys.begin(), keys.end(),
                                       [](const FastStringKey& k) { return k.length >= core::kChargedTextBytes; });
    // One long option is enough to put the whole list on the long form, so every comparison in it
    // may be charged.
    if (long_keys) {
        if (has_null)
            return std::make_unique<LongStringOrNullEnumListValidator>(value, std::move(keys), std::move(location));
        return std::make_unique<LongStringEnumListValidator>(value, std::move(keys), std::move(location));
    }
    if (has_null) return std::make_unique<StringOrNullEnumListValidator>(value, std::move(keys), std::move(location));
    return std::make_unique<StringEnumListValidator>(value, std::move(keys), std::move(location));
}

}  // namespace deririrore::keywords
