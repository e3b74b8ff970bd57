#pragma once
// XML bodies to JSON values, shaped by the schema's XML hints: elements become objects of their
// attributes and children, repeated elements arrays, wrapped arrays their items, and text null, a
// boolean, a number (its decimal text kept exactly) or a string by the types the schema allows
// at that place (white space around a number or a boolean is no part of it, as XML reads them).
// Repeated elements of an unwrapped array are each one item, read by the items' schema. The
// body's bytes are decoded to UTF-8 first (byte-order mark, else the Content-Type's charset, else
// the XML declaration's encoding label), strictly: nothing malformed is replaced.
//
// Safe on hostile input: no network, no DTD loading, no external entity; a general entity of the
// internal subset is read when its replacement text is text, within kMaxEntityBytes and
// kMaxEntityExpansions for the whole body; nesting beyond 128 elements fails, and so does a tag of
// more than kMaxXmlAttributes attributes or namespace declarations, or more than kMaxXmlNamespaces
// declarations in scope (the parser's work per attribute grows with those).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "deririrore/value/result.hpp"
#include "deririrore/value/value.hpp"
#include "xml/hints.hpp"

namespace xml {

enum class XmlBodyErrorKind : std::uint8_t {
    Syntax,
    AttributeSyntax,
    InvalidUtf8,
    Reference,
    Undecodable,
    UnknownEncoding,
    UnexpectedEnd,
    UnexpectedContent,
    TooDeep,
    // A bound of ours (attributes of a tag, namespaces in scope, entity expansion) stopped the
    // reading: the body is not read, and the caller says it was cut.
    Bounded,
};

struct XmlBodyError {
    XmlBodyErrorKind kind;
    std::string detail;  // the label of an unknown encoding, the parser's message, or empty
};

inline constexpr std::size_t kMaxXmlDepth = 128;
inline constexpr std::size_t kMaxXmlAttributes = 256;
inline constexpr std::size_t kMaxXmlNamespaces = 256;
inline constexpr std::size_t kMaxEntityBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxEntityExpansions = std::size_t{1} << 16;

// `charset` is the Content-Type's charset parameter, when it has one: it decides the encoding of a
// body without a byte-order mark, before the XML declaration; one that names no encoding readable
// here fails the body with UnknownEncoding.
deririrore::Result<Value, XmlBodyError> xml_body_to_json(const XmlHints& hints, std::string_view body,
                                                         std::optional<std::string_view> charset = std::nullopt);

// Text typed by a type mask; an empty mask infers booleans and numbers.
Value typed_scalar(std::string_view text, std::uint8_t types);

// The WHATWG Encoding Standard's name for a label ("latin1" -> "windows-1252"); none when the
// label names no encoding. ASCII white space around it is ignored and letters match in any case.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes in `encoding` (a name encoding_for_label gives) as UTF-8; none at the first malformed
// sequence or for an encoding that cannot be decoded here.
std::optional<std::string> decode_to_utf8(std::string_view bytes, std::string_view encoding);

}  // namespace xml
