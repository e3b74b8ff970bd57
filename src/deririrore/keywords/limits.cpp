#include "deririrore/keywords/limits.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "deririrore/keywords/decimal.hpp"

namespace deririrore::keywords {

using core::ValidationError;
namespace kinds = core::kinds;

namespace {

// Bytes in memory order from the lowest byte up, on every machine.
std::uint64_t load_le64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

std::uint64_t load_le32(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

// The r bytes of p[0, r), 1 <= r <= 7, from the lowest byte up, zero above. The loads read some
// bytes twice, always into the same place, so or-ing them together changes nothing.
std::uint64_t load_le_short(const char* p, std::size_t r) noexcept {
    if (r >= 4) return load_le32(p) | load_le32(p + r - 4) << (8 * (r - 4));
    const auto byte = [p](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k); };
    return byte(0) | byte(r >> 1) | byte(r - 1);
}

// Continuation bytes (top bits 10) among eight: bit 6 shifted onto bit 7 of the same byte clears
// every mark but theirs, and the multiply adds the marks up in the top byte. Zero bytes count as
// characters, so padding a word with them leaves the count of continuation bytes as it is.
std::uint64_t continuation_bytes(std::uint64_t word) noexcept {
    const std::uint64_t marks = word & ~(word << 1) & 0x8080808080808080ull;
    return ((marks >> 7) * 0x0101010101010101ull) >> 56;
}

std::uint64_t count_up_to(std::string_view text, std::uint64_t cap) noexcept {
    const char* p = text.data();
    const std::size_t size = text.size();
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        n += 8 - continuation_bytes(load_le64(p + i));
        if (n >= cap) return cap;
    }
    // The last one to seven bytes make one word too: the final eight bytes without those already
    // counted, or, in a text under eight bytes, the whole text.
    if (const std::size_t r = size - i; r != 0) {
        const std::uint64_t word = size >= 8 ? load_le64(p + size - 8) >> (8 * (8 - r)) : load_le_short(p, r);
        n += r - continuation_bytes(word);
    }
    return std::min(n, cap);
}

// A cap of 1 (minLength 1, the usual limit) is reached at the first byte when that is not a
// continuation byte.
bool first_reaches_cap(std::string_view text, std::uint64_t cap) noexcept {
    return cap == 1 && !text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) != 0x80;
}

std::uint64_t count_with_shortcut(std::string_view text, std::uint64_t cap) noexcept {
    return first_reaches_cap(text, cap) ? 1 : count_up_to(text, cap);
}

}  // namespace

std::uint64_t count_characters_up_to(std::string_view text, std::uint64_t cap) noexcept {
    return count_with_shortcut(text, cap);
}

std::uint64_t count_characters(std::string_view text) noexcept { return count_characters_up_to(text, UINT64_MAX); }

namespace {

template <SizeKeyword K>
constexpr bool is_minimum_keyword() {
    return K == SizeKeyword::MinLength || K == SizeKeyword::MinItems || K == SizeKeyword::MinProperties;
}

// How far a string must be counted to compare it with a maximum: past `maximum + 1` characters the
// answer is settled.
constexpr std::uint64_t maximum_count_cap(std::uint64_t maximum) noexcept {
    return maximum == UINT64_MAX ? maximum : maximum + 1;
}

template <SizeKeyword K>
constexpr bool is_length_keyword() {
    return K == SizeKeyword::MinLength || K == SizeKeyword::MaxLength;
}

// A string's characters are counted only as far as the limit needs: past `limit` (minLength) or
// `limit + 1` (maxLength) the answer is the same, so a long text is not read to its end.
template <SizeKeyword K>
constexpr std::uint64_t length_cap(std::uint64_t limit) noexcept {
    return K == SizeKeyword::MinLength ? limit : maximum_count_cap(limit);
}

// The count of an instance in the keyword's domain, none outside it.
template <SizeKeyword K>
std::optional<std::uint64_t> count_of(const Value& instance, std::uint64_t limit) noexcept {
    if constexpr (is_length_keyword<K>()) {
        if (!instance.is_string()) return std::nullopt;
        return count_with_shortcut(instance.as_string(), length_cap<K>(limit));
    } else if constexpr (K == SizeKeyword::MinItems || K == SizeKeyword::MaxItems) {
        if (!instance.is_array()) return std::nullopt;
        return instance.as_array().size();
    } else {
        if (!instance.is_object()) return std::nullopt;
        return instance.as_object().size();
    }
}

template <SizeKeyword K>
core::ValidationErrorKind error_kind(std::uint64_t limit) {
    if constexpr (K == SizeKeyword::MinLength) return kinds::MinLength{limit};
    if constexpr (K == SizeKeyword::MaxLength) return kinds::MaxLength{limit};
    if constexpr (K == SizeKeyword::MinItems) return kinds::MinItems{limit};
    if constexpr (K == SizeKeyword::MaxItems) return kinds::MaxItems{limit};
    if constexpr (K == SizeKeyword::MinProperties) return kinds::MinProperties{limit};
    if constexpr (K == SizeKeyword::MaxProperties) return kinds::MaxProperties{limit};
}

// The event of a check, and whether it lets the instance pass (every outcome but Failed). Out of
// line on purpose: a trace that ends by returning this call jumps here instead of keeping its
// answer, and the registers it used, alive across the tracer's virtual call, which would cost it
// saving and restoring them on every event.
[[gnu::noinline]] bool emit_outcome(core::Tracer& tracer, const core::LazyLocation& instance_path,
                                    const Location& keyword, core::TraceOutcome outcome) {
    tracer.emit(instance_path, keyword, outcome);
    return outcome != core::TraceOutcome::Failed;
}

bool emit_checked(core::Tracer& tracer, const core::LazyLocation& instance_path, const Location& keyword, bool valid) {
    return emit_outcome(tracer, instance_path, keyword, core::outcome_of(valid));
}

template <SizeKeyword K>
bool holds(std::uint64_t count, std::uint64_t limit) noexcept {
    if constexpr (is_minimum_keyword<K>()) {
        return count >= limit;
    } else {
        return count <= limit;
    }
}

// Counting stops at the cap: at least that many bytes are read, at most the text. Out of line, so that
// the usual short text pays one comparison.
template <SizeKeyword K>
[[gnu::noinline, gnu::cold]] void charge_long_count(core::ValidationContext& ctx, std::string_view text,
                                                    std::uint64_t limit) noexcept {
    ctx.read(text.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), length_cap<K>(limit)))));
}

// A long text's check, charged for its reading; out of line, apart from the usual short text's.
template <SizeKeyword K>
[[gnu::noinline, gnu::cold]] bool long_text_holds(core::ValidationContext& ctx, std::string_view text,
                                                  std::uint64_t limit) noexcept {
    charge_long_count<K>(ctx, text, limit);
    return holds<K>(count_up_to(text, length_cap<K>(limit)), limit);
}

template <SizeKeyword K>
void charge_counted_text(core::ValidationContext& ctx, std::string_view text, std::uint64_t limit) noexcept {
    if (text.size() >= core::kChargedTextBytes) [[unlikely]]
        charge_long_count<K>(ctx, text, limit);
}

// The event of a string that needs counting. Out of line, and like every path of the trace below
// a jump to the emitting call, so that the strings settled by their first byte save no registers.
template <SizeKeyword K>
[[gnu::noinline]] bool trace_counted_length(std::string_view text, std::uint64_t limit,
                                            const core::LazyLocation& instance_path, const Location& location,
                                            core::Tracer& tracer) {
    return emit_checked(tracer, instance_path, location, holds<K>(count_up_to(text, length_cap<K>(limit)), limit));
}

// The same for a text long enough to be charged for its reading. Out of line and called last, so
// that the short texts' trace keeps its jumps and saves no registers.
template <SizeKeyword K>
[[gnu::noinline, gnu::cold]] bool trace_charged_length(core::ValidationContext& ctx, const std::string& text,
                                                       std::uint64_t limit, const core::LazyLocation& instance_path,
                                                       const Location& location, core::Tracer& tracer) {
    charge_long_count<K>(ctx, text, limit);
    return trace_counted_length<K>(text, limit, instance_path, location, tracer);
}

}  // namespace

template <SizeKeyword K>
bool SizeLimitValidator<K>::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if constexpr (is_length_keyword<K>()) {
        if (instance.is_string() && instance.as_string().size() >= core::kChargedTextBytes) [[unlikely]]
            return long_text_holds<K>(ctx, instance.as_string(), limit_);
    }
    auto n = count_of<K>(instance, limit_);
    return !n || holds<K>(*n, limit_);
}

template <SizeKeyword K>
std::optional<ValidationError> SizeLimitValidator<K>::validate(const Value& instance,
                                                               const core::LazyLocation& instance_path,
                                                               const core::RefChain* chain,
                                                               core::ValidationContext&) const {
    auto n = count_of<K>(instance, limit_);
    if (!n || holds<K>(*n, limit_)) return std::nullopt;
    return ValidationError::make(error_kind<K>(limit_), instance, instance_path, location_, chain);
}

template <SizeKeyword K>
bool SizeLimitValidator<K>::applies_to(const Value& instance) const {
    return count_of<K>(instance, limit_).has_value();
}

template <SizeKeyword K>
bool SizeLimitValidator<K>::trace(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
                                  core::TraceContext& ctx) const {
    if constexpr (is_length_keyword<K>()) {
        if (!instance.is_string()) {
            return emit_outcome(tracer, instance_path, location_, core::TraceOutcome::NotApplicable);
        }
        const std::string& text = instance.as_string();
        if (first_reaches_cap(text, length_cap<K>(limit_))) {
            return emit_checked(tracer, instance_path, location_, holds<K>(1, limit_));
        }
        if (text.size() >= core::kChargedTextBytes) [[unlikely]]
            return trace_charged_length<K>(ctx, text, limit_, instance_path, location_, tracer);
        return trace_counted_length<K>(text, limit_, instance_path, location_, tracer);
    } else {
        auto n = count_of<K>(instance, limit_);
        if (!n) return emit_outcome(tracer, instance_path, location_, core::TraceOutcome::NotApplicable);
        return emit_checked(tracer, instance_path, location_, holds<K>(*n, limit_));
    }
}

template class SizeLimitValidator<SizeKeyword::MinLength>;
template class SizeLimitValidator<SizeKeyword::MaxLength>;
template class SizeLimitValidator<SizeKeyword::MinItems>;
template class SizeLimitValidator<SizeKeyword::MaxItems>;
template class SizeLimitValidator<SizeKeyword::MinProperties>;
template class SizeLimitValidator<SizeKeyword::MaxProperties>;

ValidationError LengthRangeValidator::min_error(const Value& instance, const core::LazyLocation& instance_path,
                                                const core::RefChain* chain) const {
    return ValidationError::make(kinds::MinLength{minimum_}, instance, instance_path, min_location_, chain);
}

ValidationError LengthRangeValidator::max_error(const Value& instance, const core::LazyLocation& instance_path,
                                                const core::RefChain* chain) const {
    ValidationError error =
        ValidationError::make(kinds::MaxLength{maximum_}, instance, instance_path, max_location_, chain);
    error.attach_absolute_location(max_absolute_);
    return error;
}

void LengthRangeValidator::iter_errors(const Value& instance, const core::LazyLocation& instance_path,
                                       const core::RefChain* chain, core::ValidationContext&,
                                       core::ErrorSink& sink) const {
    if (!instance.is_string()) return;
    const std::uint64_t n = count_characters(instance.as_string());
    if (n < minimum_) sink.push_back(min_error(instance, instance_path, chain));
    if (n > maximum_) sink.push_back(max_error(instance, instance_path, chain));
}

bool LengthRangeValidator::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if (!instance.is_string()) return true;
    charge_counted_text<SizeKeyword::MaxLength>(ctx, instance.as_string(), maximum_);
    const std::uint64_t n = count_characters_up_to(instance.as_string(), maximum_count_cap(maximum_));
    return minimum_ <= n && n <= maximum_;
}

std::optional<ValidationError> LengthRangeValidator::validate(const Value& instance,
                                                              const core::LazyLocation& instance_path,
                                                              const core::RefChain* chain,
                                                              core::ValidationContext&) const {
    if (!instance.is_string()) return std::nullopt;
    const std::uint64_t n = count_characters(instance.as_string());
    if (n < minimum_) return min_error(instance, instance_path, chain);
    if (n > maximum_) return max_error(instance, instance_path, chain);
    return std::nullopt;
}

core::EvaluationResult LengthRangeValidator::evaluate(const Value& instance, const core::LazyLocation& instance_path,
                                                      const core::RefChain* chain,
                                                      core::EvaluationContext& ctx) const {
    if (!instance.is_string()) return core::EvaluationResult::empty_valid();
    const std::uint64_t n = count_characters(instance.as_string());
    core::EvaluationResult result = core::EvaluationResult::empty_valid();
    // The absorbed maxLength reports as a child unit of its own; minLength is this unit's keyword.
    if (n > maximum_) {
        core::EvaluationNode child = core::build_failed_output_unit(
            instance_path, chain, max_location_, max_absolute_,
            core::error_keyword_and_message(max_error(instance, instance_path, chain)), ctx);
        const std::uint32_t id = ctx.push_node(std::move(child));
        core::SiblingLinker children;
        children.link(ctx.output(), id);
        result.valid = false;
        children.fill(result);
        result.children_valid = false;
    }
    if (n < minimum_) {
        result.push_error_description(core::error_keyword_and_message(min_error(instance, instance_path, chain)));
    }
    return result;
}

bool LengthRangeValidator::trace(const Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
                                 core::TraceContext& ctx) const {
    if (!instance.is_string()) {
        tracer.emit(instance_path, min_location_, core::TraceOutcome::NotApplicable);
        tracer.emit(instance_path, max_location_, core::TraceOutcome::NotApplicable);
        return true;
    }
    const std::uint64_t n = count_characters(ctx.read(instance.as_string()));
    const bool min_ok = n >= minimum_;
    const bool max_ok = n <= maximum_;
    tracer.emit(instance_path, min_location_, core::outcome_of(min_ok));
    tracer.emit(instance_path, max_location_, core::outcome_of(max_ok));
    return min_ok && max_ok;
}

std::optional<std::uint64_t> read_size_limit(const Value& value, referencing::Draft draft) {
    if (!value.is_number()) return std::nullopt;
    const std::string_view text = value.number_text();
    if (auto u = read_plain_unsigned(text)) return *u;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) return UINT64_MAX;
    if (draft == referencing::Draft::Draft4) return std::nullopt;
    // Whole numbers written otherwise (2.0, 1e2, -0.0) are decided on their digits, so that
    // 2.0000000000000000001 is refused and 1e400 saturates like a long digit string.
    auto d = read_decimal(text);
    if (!d || !d->is_integer() || (d->negative && !d->is_zero())) return std::nullopt;
    if (auto m = decimal_magnitude_u64(*d)) return *m;
    return UINT64_MAX;
}

ValidationError build_limit_value_error(const Value& value, const Location& keyword_location) {
    if (value.is_number() && read_plain_signed(value.number_text())) {
        return ValidationError::compile_error(kinds::Minimum{Value::number("0")}, value, keyword_location);
    }
    return ValidationError::compile_error(core::type_kind_single(core::JsonType::Integer), value, keyword_location);
}

namespace {

template <SizeKeyword K>
KeywordCompileResult compile_size_limit(const CompileContext& ctx, const Value& value, std::string_view keyword) {
    Location location = ctx.keyword_location(keyword);
    auto limit = read_size_limit(value, ctx.draft());
    if (!limit) return make_unexpected(build_limit_value_error(value, location));
    return std::make_unique<SizeLimitValidator<K>>(std::move(location), *limit);
}

// The partner's limit when the pair can fuse: present, not taken by a custom keyword, readable.
std::optional<std::uint64_t> fusable_partner(const CompileContext& ctx, const Value& parent,
                                             std::string_view partner) {
    const Value* value = parent.find(partner);
    if (value == nullptr || ctx.is_custom_keyword(partner)) return std::nullopt;
    return read_size_limit(*value, ctx.draft());
}

}  // namespace

KeywordCompileResult compile_min_length(const CompileContext& ctx, const Value& parent, const Value& value) {
    Location location = ctx.keyword_location("minLength");
    auto minimum = read_size_limit(value, ctx.draft());
    if (!minimum) return make_unexpected(build_limit_value_error(value, location));
    if (auto maximum = fusable_partner(ctx, parent, "maxLength")) {
        Location max_location = ctx.keyword_location("maxLength");
        core::AbsoluteLocation max_absolute = ctx.absolute_location(max_location);
        return std::make_unique<LengthRangeValidator>(std::move(location), std::move(max_location), *minimum,
                                                      *maximum, std::move(max_absolute));
    }
    return std::make_unique<MinLengthValidator>(std::move(location), *minimum);
}

KeywordCompileResult compile_max_length(const CompileContext& ctx, const Value& parent, const Value& value) {
    Location location = ctx.keyword_location("maxLength");
    auto maximum = read_size_limit(value, ctx.draft());
    if (!maximum) return make_unexpected(build_limit_value_error(value, location));
    // minLength builds the fused validator for both.
    if (fusable_partner(ctx, parent, "minLength")) return core::no_validator();
    return std::make_unique<MaxLengthValidator>(std::move(location), *maximum);
}

KeywordCompileResult compile_min_items(const CompileContext& ctx, const Value&, const Value& value) {
    return compile_size_limit<SizeKeyword::MinItems>(ctx, value, "minItems");
}

KeywordCompileResult compile_max_items(const CompileContext& ctx, const Value&, const Value& value) {
    return compile_size_limit<SizeKeyword::MaxItems>(ctx, value, "maxItems");
}

KeywordCompileResult compile_min_properties(const CompileContext& ctx, const Value&, const Value& value) {
    return compile_size_limit<SizeKeyword::MinProperties>(ctx, value, "minProperties");
}

KeywordCompileResult compile_max_properties(const CompileContext& ctx, const Value&, const Value& value) {
    return compile_size_limit<SizeKeyword::MaxProperties>(ctx, value, "maxProperties");
}

}  // namespace deririrore::keywords
