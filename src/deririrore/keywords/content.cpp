/*
 * Checks and compiles `contentMediaType` and `contentEncoding` on string instances; any other
 * instance passes and, when traced, is reported NotApplicable. A lone keyword runs a check
 * function from the configuration on the text. A pair first decodes the text and then checks the
 * media type on the decoded bytes, so a decoding failure is reported at the encoding's Location
 * and a media failure at the media type's. The pair is compiled only from `contentMediaType`;
 * `contentEncoding` then yields no validator. The annotation forms only record the keyword's
 * value.
 */
#include "deririrore/keywords/content.hpp"

#include "deririrore/keywords/format.hpp"

namespace deririrore::keywords {

using core::TraceOutcome;
using formats::DecodeStatus;

// Shared by both lone keywords; the error carries `name_` in the given ErrorKind, at the keyword's
// own Location.
template <class ErrorKind>
std::optional<ValidationError> ContentCheckValidator<ErrorKind>::validate(const Value& instance,
                                                                          const core::LazyLocation& instance_path,
                                                                          const core::RefChain* chain,
                                                                          core::ValidationContext&) const {
    if (!instance.is_string() || check_(instance.as_string())) return std::nullopt;
    return ValidationError::make(ErrorKind{name_}, instance, instance_path, location_, chain);
}

// A non-string gets one NotApplicable event and counts as valid; a string gets one event with the
// check's outcome.
template <class ErrorKind>
bool ContentCheckValidator<ErrorKind>::trace(const Value& instance, const core::LazyLocation& instance_path,
                                             core::Tracer& tracer, core::TraceContext& ctx) const {
    if (!instance.is_string()) {
        tracer.emit(instance_path, location_, TraceOutcome::NotApplicable);
        return true;
    }
    const bool valid = check_(ctx.read(instance.as_string()));
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

// The template's members are defined only in this file, so these two ErrorKinds are the only ones
// it can be used with.
template class ContentCheckValidator<core::kinds::ContentMediaType>;
template class ContentCheckValidator<core::kinds::ContentEncoding>;

// Any status other than Decoded fails here, and the media check is skipped; only `validate` tells
// the failures apart.
bool ContentMediaTypeAndEncodingValidator::is_valid(const Value& instance, core::ValidationContext& ctx) const {
    if (!instance.is_string()) return true;
    const formats::DecodeResult decoded = decode_(ctx.read(instance.as_string()));
    if (decoded.status != DecodeStatus::Decoded) return false;
    return media_check_(ctx.read(decoded.bytes));
}

std::optional<ValidationError> ContentMediaTypeAndEncodingValidator::validate(const Value& instance,
                                                                              const core::LazyLocation& instance_path,
                                                                              const core::RefChain* chain,
                                                                              core::ValidationContext&) const {
    if (!instance.is_string()) return std::nullopt;
    // Not const, because a NotUtf8 result gives its bytes to the error below.
    formats::DecodeResult decoded = decode_(instance.as_string());
    switch (decoded.status) {
        // The text could not be decoded: the error names the encoding.
        case DecodeStatus::Undecodable:
            return ValidationError::make(core::kinds::ContentEncoding{encoding_}, instance, instance_path,
                                         encoding_location_, chain);
        // Decoding worked but the bytes are not UTF-8; the error holds the bytes and the UTF-8
        // error, at the encoding's Location.
        case DecodeStatus::NotUtf8:
            return ValidationError::make(
                core::kinds::ContentNotUtf8{std::move(decoded.bytes), decoded.utf8_error},
                instance, instance_path, encoding_location_, chain);
        case DecodeStatus::Decoded:
            break;
    }
    // Only Decoded gets here, so the media type is checked on the decoded bytes, not on the
    // original text.
    if (media_check_(decoded.bytes)) return std::nullopt;
    return ValidationError::make(core::kinds::ContentMediaType{media_type_}, instance, instance_path,
                                 media_type_location_, chain);
}

bool ContentMediaTypeAndEncodingValidator::trace(const Value& instance, const core::LazyLocation& instance_path,
                                                 core::Tracer& tracer, core::TraceContext& ctx) const {
    if (!instance.is_string()) {
        tracer.emit(instance_path, encoding_location_, TraceOutcome::NotApplicable);
        tracer.emit(instance_path, media_type_location_, TraceOutcome::NotApplicable);
        return true;
    }
    // The encoded text is read by the decoding, the decoded content by the media type's check.
    const formats::DecodeResult decoded = decode_(ctx.read(instance.as_string()));
    // Both events are emitted on every path, so coverage counts both keywords: here encoding
    // Failed, and the media type NotApplicable because it never ran.
    if (decoded.status != DecodeStatus::Decoded) {
        tracer.emit(instance_path, encoding_location_, TraceOutcome::Failed);
        tracer.emit(instance_path, media_type_location_, TraceOutcome::NotApplicable);
        return false;
    }
    tracer.emit(instance_path, encoding_location_, TraceOutcome::Passed);
    const bool valid = media_check_(ctx.read(decoded.bytes));
    tracer.emit(instance_path, media_type_location_, core::outcome_of(valid));
    return valid;
}

namespace {

// A compile error saying the keyword's value must be a string.
ValidationError string_type_error(const Value& value, const Location& location) {
    return ValidationError::compile_error(core::type_kind_single(value::JsonType::String), value, location);
}

// The annotation holds its own shared copy of the keyword's value.
KeywordCompileResult annotation(const Value& value, Location location) {
    return KeywordValidatorPtr(
        std::make_unique<AnnotationValidator>(std::make_shared<const Value>(value), std::move(location)));
}

}  // namespace

// Checks happen in order: a non-string media type is an error, an unknown one gives no validator
// before the encoding is looked at, then a non-string or unknown encoding gives an error or no
// validator. For example, with both values strings and both known to the configuration, the result
// is a single pair validator holding the media check, the decoder and both Locations.
KeywordCompileResult compile_content_media_type(const CompileContext& ctx, const Value& parent, const Value& value) {
    Location location = ctx.keyword_location("contentMediaType");
    if (!value.is_string()) return make_unexpected(string_type_error(value, location));
    core::ContentCheck check = ctx.config().content_media_type_check(value.as_string());
    // A media type no registry knows switches the keyword off, and with it a sibling encoding.
    if (!check) return no_validator();
    const Value* encoding = parent.find("contentEncoding");
    if (encoding == nullptr) {
        return KeywordValidatorPtr(
            std::make_unique<ContentMediaTypeValidator>(value.as_string(), std::move(check), std::move(location)));
    }
    Location encoding_location = ctx.keyword_location("contentEncoding");
    if (!encoding->is_string()) return make_unexpected(string_type_error(*encoding, encoding_location));
    core::ContentDecode decode = ctx.config().content_encoding_converter(encoding->as_string());
    if (!decode) return no_validator();
    return KeywordValidatorPtr(std::make_unique<ContentMediaTypeAndEncodingValidator>(
        value.as_string(), encoding->as_string(), std::move(check), std::move(decode), ctx.location(),
        std::move(encoding_location), std::move(location)));
}

// Skipped beside `contentMediaType` even when that value is not a string or is unknown, so the
// encoding is never checked twice or alone.
KeywordCompileResult compile_content_encoding(const CompileContext& ctx, const Value& parent, const Value& value) {
    // Beside a media type the pair is compiled by `contentMediaType`, whatever either value is.
    if (parent.contains("contentMediaType")) return no_validator();
    Location location = ctx.keyword_location("contentEncoding");
    if (!value.is_string()) return make_unexpected(string_type_error(value, location));
    core::ContentCheck check = ctx.config().content_encoding_check(value.as_string());
    if (!check) return no_validator();
    return KeywordValidatorPtr(
        std::make_unique<ContentEncodingValidator>(value.as_string(), std::move(check), std::move(location)));
}

// In the annotation forms a non-string value is dropped without a compile error.
KeywordCompileResult compile_content_media_type_annotation(const CompileContext& ctx, const Value&,
                                                           const Value& value) {
    if (!value.is_string()) return no_validator();
    return annotation(value, ctx.keyword_location("contentMediaType"));
}

KeywordCompileResult compile_content_encoding_annotation(const CompileContext& ctx, const Value&, const Value& value) {
    if (!value.is_string()) return no_validator();
    return annotation(value, ctx.keyword_location("contentEncoding"));
}

// `contentSchema` is annotated only beside `contentMediaType`, and its value is kept whatever its
// type.
KeywordCompileResult compile_content_schema_annotation(const CompileContext& ctx, const Value& parent,
                                                       const Value& value) {
    if (!parent.contains("contentMediaType")) return no_validator();
    return annotation(value, ctx.keyword_location("contentSchema"));
}

}  // namespace deririrore::keywords
