#pragma once
// Form bodies (application/x-www-form-urlencoded and multipart/form-data) turned into the one JSON
// object that the body schema describes, field by field: declared properties decoded by their
// field specifications, repeated array fields gathered, and in form bodies names in bracket form
// ("a[b][0]") building nested objects and arrays.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fields/field_values.hpp"

namespace fields {

// A form field's decoding specification by property name, as the body target was built with.
using FieldSpecs = std::map<std::string, DecodeSpec, std::less<>>;
// The JSON media type a multipart part without its own Content-Type is read by, by property name.
using PartMediaTypes = std::map<std::string, std::string, std::less<>>;

// More bracket segments than this in one form field name make the body undecodable: the tree
// they would build is bounded in depth.
inline constexpr std::size_t kMaxBracketSegments = 128;

// The WHATWG application/x-www-form-urlencoded parser: pieces between "&" (empty ones skipped),
// split at the first "=", "+" as space, percent-escapes decoded, UTF-8 with replacement.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view body);

// None when the body is not a well-formed multipart body for `boundary`. `schema` is the body
// schema and the root its local references resolve in; `decode_json_body` reads JSON parts: those
// whose own Content-Type is JSON-like and, without one, those `part_media_types` names.
//
// `readings` says which branch each union takes where the body schema's branches declare a field,
// or a field's items or members, differently (zavova::Readings): the caller decodes the body once
// per reading it wants. None reads by the first branch everywhere. `cut`, where given, is set when
// the body gives none because a part has more header fields than are read (kMaxPartHeaderFields), a
// field name more bracket segments (kMaxBracketSegments), or the reader of a JSON part stopped.
std::optional<Value> decode_multipart_body(std::string_view body, std::string_view boundary, const Value& schema,
                                           const FieldSpecs& field_specs, JsonBodyDecoder decode_json_body,
                                           const PartMediaTypes& part_media_types = {},
                                           zavova::Readings* readings = nullptr, bool* cut = nullptr);

// Always an object, except that a field name nested deeper than kMaxBracketSegments gives none
// (`cut`, where given, then set). Readings as for multipart bodies.
std::optional<Value> decode_form_body(std::string_view body, const Value& schema, const FieldSpecs& field_specs,
                                      zavova::Readings* readings = nullptr, bool* cut = nullptr);

}  // namespace fields
