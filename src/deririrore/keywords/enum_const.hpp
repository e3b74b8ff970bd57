#pragma once
// const and enum: the instance must equal the constant, or one of the options, under value
// equality with exact numbers. One check per instance, whatever its type. The forms differ only
// in how fast they find the answer.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "deririrore/core/keyword.hpp"
#include "deririrore/keywords/compile.hpp"
#include "deririrore/keywords/fast_string_key.hpp"
#include "deririrore/keywords/property_map.hpp"
#include "deririrore/value/cmp.hpp"

namespace deririrore::keywords {

using core::Location;
using core::Value;

// What every const form shares: the expected value (for errors), the Location, the one event.
class ConstValidatorBase : public core::KeywordValidator {
public:
    std::optional<core::ValidationError> validate(const Value& instance, const core::LazyLocation& instance_path,
                                                  const core::RefChain* chain,
                                                  core::ValidationContext& ctx) const override;
    const Location& location() const override { return location_; }

    const Value& expected() const noexcept { return expected_; }

protected:
    ConstValidatorBase(Value expected, Location location)
        : expected_(std::move(expected)), location_(std::move(location)) {}

    Value expected_;
    Location location_;
};

// Comparisons read the instance within the call's budget, and charge what they read (see
// ValidationContext::charge_compared): a long text, a long number, or the parts of an array or an
// object. A check whose reading the call cannot pay answers false, the call then being cut.

// Charges reading a text from kChargedTextBytes on; false where that spent the call's budget.
bool read_long_text(core::ValidationContext& ctx, std::string_view text) noexcept;
inline bool read_within(core::ValidationContext& ctx, std::string_view text) noexcept {
    return text.size() < core::kChargedTextBytes || read_long_text(ctx, text);
}

// The bytes of text comparing a scalar reads: a number's or a string's; none for an array or object,
// whose parts are weighed as they are read (value::ComparisonWork).
inline std::size_t scalar_text_size(const Value& v) noexcept {
    if (v.is_number()) return v.number_text().size();
    if (v.is_string()) return v.as_string().size();
    return 0;
}

// Value equality of the instance with `expected`, its reading charged; false where the call cannot pay
// for it. A value of another type, or of another size, is told apart before anything is charged, and
// scalars whose texts are read free are compared at once.
bool charged_equal(core::ValidationContext& ctx, const Value& instance, const Value& expected);
inline bool equal_within(core::ValidationContext& ctx, const Value& instance, const Value& expected) {
    if (instance.kind() != expected.kind()) return false;
    if (instance.is_array() || instance.is_object()) {
        if (instance.size() != expected.size()) return false;
    } else if (scalar_text_size(instance) + scalar_text_size(expected) + value::ComparisonWork::kPartWeight <
               core::kChargedTextBytes) {
        return value::json_values_equal(instance, expected);
    }
    return charged_equal(ctx, instance, expected);
}

// The trace of every const and enum form: the form's own check, called directly rather than
// through the vtable (the form is final), then its one event.
template <class Form, class Base>
class TracedCheck : public Base {
public:
    using Base::Base;
    bool trace(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
               core::TraceContext& ctx) const final {
        const bool valid = static_cast<const Form&>(*this).Form::is_valid(instance, ctx);
        tracer.emit(instance_path, this->location_, core::outcome_of(valid));
        return valid;
    }
};

class ConstNullValidator final : public TracedCheck<ConstNullValidator, ConstValidatorBase> {
public:
    explicit ConstNullValidator(Location location) : TracedCheck(Value::null(), std::move(location)) {}
    bool is_valid(const Value& instance, core::ValidationContext&) const override { return instance.is_null(); }
};

class ConstBooleanValidator final : public TracedCheck<ConstBooleanValidator, ConstValidatorBase> {
public:
    ConstBooleanValidator(bool expected, Location location)
        : TracedCheck(Value::boolean(expected), std::move(location)), value_(expected) {}
    bool is_valid(const Value& instance, core::ValidationContext&) const override {
        return instance.is_bool() && instance.as_bool() == value_;
    }

private:
    bool value_;
};

// The constant's number text is kept as written.
class ConstNumberValidator final : public TracedCheck<ConstNumberValidator, ConstValidatorBase> {
public:
    ConstNumberValidator(Value number, Location location) : TracedCheck(std::move(number), std::move(location)) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override;
};

// Whether the bytes between the end words of two texts of the same length `n` (more than 16) are
// equal. Compared a word at a time rather than through memcmp: a check that calls nothing lets the
// traces that hold it keep their arguments in the registers they came in.
inline bool same_middle_words(const char* a, const char* b, std::size_t n) noexcept {
    for (std::size_t i = 8; i + 8 < n; i += 8) {
        if (detail::load_le64(a + i) != detail::load_le64(b + i)) return false;
    }
    return true;
}

// Whether `text` is the key's text, `words` being its end words; the length must be the key's.
inline bool same_length_key_text(const FastStringKey& key, std::string_view text, const TextWords& words) noexcept {
    if (words != key.words) return false;
    // Up to 16 bytes the two words cover every byte.
    return text.size() <= 16 || same_middle_words(text.data(), key.text.data(), text.size());
}

// Whether `text` is the key's text: a length that differs settles it before the text's words are read.
inline bool is_key_text(const FastStringKey& key, std::string_view text) noexcept {
    return text.size() == key.length && same_length_key_text(key, text, text_words(text));
}

// Whether `text` is the key's text, a text of the key's length read within the call's budget. Only
// the forms whose options are long enough to be charged for their reading take this one: the others'
// checks call nothing, which lets the traces that hold them keep their arguments in registers.
bool is_key_text_within(core::ValidationContext& ctx, const FastStringKey& key, std::string_view text) noexcept;

// A key charged for its reading: from kChargedTextBytes on.
inline bool is_long_key(std::string_view text) noexcept { return text.size() >= core::kChargedTextBytes; }

template <bool LongKey>
class ConstStringValidatorT final : public TracedCheck<ConstStringValidatorT<LongKey>, ConstValidatorBase> {
    using Base = TracedCheck<ConstStringValidatorT, ConstValidatorBase>;

public:
    ConstStringValidatorT(Value string, Location location)
        : Base(std::move(string), std::move(location)), key_(make_fast_string_key(this->expected_.as_string())) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        if constexpr (LongKey) {
            return instance.is_string() && is_key_text_within(ctx, key_, instance.as_string());
        } else {
            return instance.is_string() && is_key_text(key_, instance.as_string());
        }
    }

private:
    FastStringKey key_;
};
using ConstStringValidator = ConstStringValidatorT<false>;
using ConstLongStringValidator = ConstStringValidatorT<true>;

class ConstArrayValidator final : public TracedCheck<ConstArrayValidator, ConstValidatorBase> {
public:
    ConstArrayValidator(Value array, Location location) : TracedCheck(std::move(array), std::move(location)) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        return equal_within(ctx, instance, expected_);
    }
};

class ConstObjectValidator final : public TracedCheck<ConstObjectValidator, ConstValidatorBase> {
public:
    ConstObjectValidator(Value object, Location location) : TracedCheck(std::move(object), std::move(location)) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        return equal_within(ctx, instance, expected_);
    }
};

// What every enum form shares: the options array (for errors), the Location, the one event.
class EnumValidatorBase : public core::KeywordValidator {
public:
    std::optional<core::ValidationError> validate(const Value& instance, const core::LazyLocation& instance_path,
                                                  const core::RefChain* chain,
                                                  core::ValidationContext& ctx) const override;
    const Location& location() const override { return location_; }

    const Value& options() const noexcept { return options_; }

protected:
    EnumValidatorBase(Value options, Location location) : options_(std::move(options)), location_(std::move(location)) {}

    Value options_;
    Location location_;
};

// One option that is not a string.
class SingleValueEnumValidator final : public TracedCheck<SingleValueEnumValidator, EnumValidatorBase> {
public:
    SingleValueEnumValidator(Value options, Location location) : TracedCheck(std::move(options), std::move(location)) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        return equal_within(ctx, instance, options_.as_array().front());
    }
};

// One string option, the usual single option: no general comparison, and (a short option) a check
// that calls nothing.
template <bool LongKey>
class SingleStringEnumValidatorT final : public TracedCheck<SingleStringEnumValidatorT<LongKey>, EnumValidatorBase> {
    using Base = TracedCheck<SingleStringEnumValidatorT, EnumValidatorBase>;

public:
    SingleStringEnumValidatorT(Value options, Location location)
        : Base(std::move(options), std::move(location)),
          key_(make_fast_string_key(this->options_.as_array().front().as_string())) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        if constexpr (LongKey) {
            return instance.is_string() && is_key_text_within(ctx, key_, instance.as_string());
        } else {
            return instance.is_string() && is_key_text(key_, instance.as_string());
        }
    }

private:
    FastStringKey key_;
};
using SingleStringEnumValidator = SingleStringEnumValidatorT<false>;
using SingleLongStringEnumValidator = SingleStringEnumValidatorT<true>;

// Any options; an instance of a type no option has is rejected without a comparison. Many options
// (value::EqualValueIndex::kWorthFrom) are looked up by the instance's hash, not compared one by one.
class GeneralEnumValidator final : public TracedCheck<GeneralEnumValidator, EnumValidatorBase> {
public:
    GeneralEnumValidator(Value options, core::JsonTypeSet types, Location location);
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override;
    core::JsonTypeSet types() const noexcept { return types_; }

private:
    bool weighed_lookup(const Value& instance, core::ValidationContext& ctx) const;
    core::JsonTypeSet types_;
    std::unique_ptr<const value::EqualValueIndex> index_;
    // The longest text of a scalar instance whose comparison with any option is read free (see
    // ValidationContext::charge_compared), negative where none is; options compared one by one only.
    std::ptrdiff_t free_text_ = -1;
};

// Options that are plain 64-bit integers (and, in the or-null form, nulls): a plain integer
// instance is found by binary search; other numbers (2.0, 1e3) by value equality.
template <bool WithNull>
class IntegerEnumValidatorT final : public TracedCheck<IntegerEnumValidatorT<WithNull>, EnumValidatorBase> {
    using Base = TracedCheck<IntegerEnumValidatorT, EnumValidatorBase>;

public:
    IntegerEnumValidatorT(Value options, std::vector<std::int64_t> sorted, Location location)
        : Base(std::move(options), std::move(location)), sorted_(std::move(sorted)) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override;
    // Whether the sorted list holds v.
    bool contains(std::int64_t v) const noexcept;

private:
    // A number not written as a plain 64-bit integer (2.0, 1e3, a long text): its value, read once.
    bool holds_other_number(std::string_view text, core::ValidationContext& ctx) const;

    std::vector<std::int64_t> sorted_;
};
using IntegerEnumValidator = IntegerEnumValidatorT<false>;
using IntegerOrNullEnumValidator = IntegerEnumValidatorT<true>;

// Every option a string (or null in the or-null form), 11 options or more.
template <bool WithNull>
class StringEnumSetValidatorT final : public TracedCheck<StringEnumSetValidatorT<WithNull>, EnumValidatorBase> {
    using Base = TracedCheck<StringEnumSetValidatorT, EnumValidatorBase>;

public:
    StringEnumSetValidatorT(Value options, NameSet set, Location location)
        : Base(std::move(options), std::move(location)), set_(std::move(set)) {
        for (const Value& option : this->options_.as_array()) {
            if (option.is_string()) longest_ = std::max(longest_, option.as_string().size());
        }
    }
    // The set's probe loop inline: with the check's several callers the compiler would keep it apart. A
    // text longer than every option is refused before it is read.
    [[gnu::flatten]] bool is_valid(const Value& instance, core::ValidationContext& ctx) const override;

private:
    // A text whose hashing is charged for its reading.
    [[gnu::noinline]] bool holds_long_text(const std::string& text, core::ValidationContext& ctx) const;
    NameSet set_;
    std::size_t longest_ = 0;
};
using StringEnumSetValidator = StringEnumSetValidatorT<false>;
using StringOrNullEnumSetValidator = StringEnumSetValidatorT<true>;

// Few texts, found by their length first: the texts sorted by length, and where those of each
// length start, so that a text is compared only with the options of its own length.
class StringChoices {
public:
    explicit StringChoices(std::vector<FastStringKey> keys);
    bool contains(std::string_view text) const noexcept {
        const std::size_t n = text.size();
        if (n >= kIndexedLengths) return contains_long(text);
        std::size_t k = starts_[n];
        const std::size_t end = starts_[n + 1];
        if (k == end) return false;
        // Every option here has the text's length.
        const TextWords words = text_words(text);
        for (; k < end; ++k) {
            if (same_length_key_text(keys_[k], text, words)) return true;
        }
        return false;
    }

private:
    // The options of the shared last start, whose lengths differ.
    bool contains_long(std::string_view text) const noexcept {
        const TextWords words = text_words(text);
        for (std::size_t k = starts_[kIndexedLengths]; k < keys_.size(); ++k) {
            if (keys_[k].length == text.size() && same_length_key_text(keys_[k], text, words)) return true;
        }
        return false;
    }

    // Lengths below this have a start of their own; longer texts share the last one.
    static constexpr std::size_t kIndexedLengths = 32;
    std::vector<FastStringKey> keys_;
    std::array<std::uint8_t, kIndexedLengths + 1> starts_{};
};

// Every option a string (or null in the or-null form), at most 10 options; in the long form, some of
// them long enough that comparing a text with them is charged for its reading.
template <bool WithNull, bool LongKeys = false>
class StringEnumListValidatorT final
    : public TracedCheck<StringEnumListValidatorT<WithNull, LongKeys>, EnumValidatorBase> {
    using Base = TracedCheck<StringEnumListValidatorT, EnumValidatorBase>;

public:
    StringEnumListValidatorT(Value options, std::vector<FastStringKey> keys, Location location)
        : Base(std::move(options), std::move(location)), choices_(std::move(keys)) {}
    bool is_valid(const Value& instance, core::ValidationContext& ctx) const override {
        if (instance.is_null()) return WithNull;
        if constexpr (LongKeys) {
            if (instance.is_string() && !read_within(ctx, instance.as_string())) return false;
        }
        // Short options only: a long text differs from each in length, and is not read.
        return instance.is_string() && choices_.contains(instance.as_string());
    }

private:
    StringChoices choices_;
};
using StringEnumListValidator = StringEnumListValidatorT<false>;
using StringOrNullEnumListValidator = StringEnumListValidatorT<true>;
using LongStringEnumListValidator = StringEnumListValidatorT<false, true>;
using LongStringOrNullEnumListValidator = StringEnumListValidatorT<true, true>;

// Calls `f` with the keyword as its own const or enum form (the final class) when it is one, and
// answers whether it was: for walks that run a form's check in their own loop.
template <class... Forms>
struct CheckFormList {
    template <class F>
    static bool visit(const core::KeywordValidator& keyword, F&& f) {
        return ((typeid(keyword) == typeid(Forms) ? (f(static_cast<const Forms&>(keyword)), true) : false) || ...);
    }
};
using CheckForms =
    CheckFormList<ConstNullValidator, ConstBooleanValidator, ConstNumberValidator, ConstStringValidator,
                  ConstLongStringValidator, ConstArrayValidator, ConstObjectValidator, SingleValueEnumValidator,
                  SingleStringEnumValidator, SingleLongStringEnumValidator, GeneralEnumValidator, IntegerEnumValidator,
                  IntegerOrNullEnumValidator, StringEnumSetValidator, StringOrNullEnumSetValidator,
                  StringEnumListValidator, StringOrNullEnumListValidator, LongStringEnumListValidator,
                  LongStringOrNullEnumListValidator>;

// The string options, in a set whose hasher has seeds of its own.
NameSet collect_string_option_set(const Value::Array& options);
// The options that are plain signed 64-bit integers, in order.
std::vector<std::int64_t> collect_integer_options(const Value::Array& options);

core::ValidationError build_enum_error(const Location& location, const Value& instance,
                                       const core::LazyLocation& instance_path, const core::RefChain* chain,
                                       const Value& options);

}  // namespace deririrore::keywords
