#pragma once
// Turning one field text into the JSON value its schema is traced with: scalar recognition by the
// schema's type mask, lists and key/value pairs by the query styles, and the arrays of repeated
// fields. Shared by the form and multipart decoders and by parameter tracing. Decoding never
// fails: a text that spells no admitted type is a string, and the schema then judges it.
//
// Numbers keep their written value exactly: a decimal text becomes a JSON number text of the same
// value (its sign, leading zeros and a bare decimal point normalised), never a double's rounding.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deririrore/value/cmp.hpp"
#include "deririrore/value/value.hpp"
#include "zavova/measured_targets.hpp"

namespace http {
struct MediaType;
}

namespace fields {

using deririrore::value::Value;
using zavova::DecodeMode;
using zavova::DecodeSpec;

enum class QueryStyle : std::uint8_t { Form = 0, SpaceDelimited = 1, PipeDelimited = 2, DeepObject = 3 };

struct QueryStyleContext {
    QueryStyle style = QueryStyle::Form;
    bool explode = true;
};

// The text cut at every delimiter byte, empty pieces kept ('' gives one empty piece).
std::vector<std::string_view> split_all(std::string_view text, char delimiter);

// The empty schema `{}`, standing for an absent item or member schema.
const Value& default_schema();

// `Text`: the text as a string. `Json`: the text read as one JSON document, else a string.
Value decode_untyped_value(std::string_view text, DecodeMode mode);

// The first of null, boolean, integer and number that the mask admits and the text spells. Where
// digits stay text, a number is still read where `schema` (its references followed in `root`)
// admits that very number by its `enum` or `const` (zavova::NamedNumbers, gathered once for the
// measured schema where `readings` reads within a call): a value the schema allows is read as that
// value.
std::optional<Value> recognize_scalar(std::string_view text, const DecodeSpec& spec, const Value& schema,
                                      const Value& root, zavova::Readings* readings = nullptr);

// A `digits_stay_text` that says the schema's named numbers were asked already (by ItemSpecs, for
// one text): the digits stay text, and recognize_scalar asks nothing more.
inline constexpr std::uint8_t kNamedNumbersAsked = 2;

// A decimal text ([+-] digits [. digits] [e [+-] digits], a bare leading or trailing point
// allowed) as a JSON number text of the same value, with ".0" added to a text that has neither
// fraction nor exponent; none for anything else (infinity and not-a-number words included).
std::optional<std::string> decimal_number_text(std::string_view text);

// A query value or form field: scalars first, then the style's list or pair rules. `readings`
// says which branch a list's items or an object's members are read by where union branches
// declare them differently; none reads by the first branch.
Value decode_query_value(std::string_view text, const DecodeSpec& spec, QueryStyleContext context, const Value& schema,
                         const Value& root, zavova::Readings* readings = nullptr);

// A query text cut at the style's delimiter, each piece an item (decode_query_value's list rule).
Value decode_query_list(std::string_view text, QueryStyleContext context, const Value& schema, const Value& root,
                        zavova::Readings* readings);

struct SchemaDecodeSpec {
    const Value* schema;  // inside the root, or default_schema()
    DecodeSpec spec;
};
// Item and member schemas are found through references and composition (zavova::declared_part),
// so that `anyOf: [{type: array, items: T}, {type: null}]` reads its items as T.
// A declared property of that name, else the subschema of the `patternProperties` its name matches
// (where `readings` matches names), else the `additionalProperties` schema; none without any.
const Value* find_member_schema(const Value& schema, const Value& root, std::string_view name,
                                zavova::Readings* readings = nullptr);
SchemaDecodeSpec member_decode_spec(const Value& schema, const Value& root, std::string_view name,
                                    zavova::Readings* readings = nullptr);
DecodeSpec schema_decode_spec(const Value& schema, const Value& root);

// The schema and decoding of each item of a list, by position: a tuple's `prefixItems` (or the
// older array form of `items`) at theirs, `items` (or `additionalItems`) past them. `Item` derives
// as the items of a delimited list are read (no array or object, digits kept as text where strings
// are admitted); `Whole` as a value of its own (the items of repeated fields and values). Derived
// once per schema met, not per item.
class ItemSpecs {
public:
    enum class Derive : std::uint8_t { Item, Whole };
    ItemSpecs(const Value& list_schema, const Value& root, zavova::Readings* readings, Derive derive);
    const SchemaDecodeSpec& at(std::size_t index);
    // The same for the item `text`. An item whose text both strings and numbers admit reads as a
    // number in one reading and as its text in a later one (zavova::Readings::text_reading), the
    // number first: where digits stay text, only where its schema names that number
    // (zavova::NamedNumbers, asked in one look); otherwise wherever the text spells one. The schema
    // judges which it allows, and the later reading is made only where it refuses the first.
    SchemaDecodeSpec at(std::size_t index, std::string_view text);

private:
    const Value& list_schema_;
    const Value& root_;
    zavova::Readings own_readings_;
    zavova::Readings& readings_;
    Derive derive_;
    bool positional_ = false;
    SchemaDecodeSpec current_{nullptr, DecodeSpec{}};
    const Value* numbers_of_ = nullptr;
    const zavova::NamedNumbers* numbers_ = nullptr;
    bool through_union_ = false;  // the current item schema was a union branch's (DeclaredPart)
};

// The values of one repeated field in arrival order: raw texts still to decode, or values
// already decoded (an array among them counts as an already built list).
using RepeatedEntry = std::variant<std::string, Value>;
using RepeatedFields = std::map<std::string, std::vector<RepeatedEntry>, std::less<>>;
// An object under construction (a sorted Value object costs a shift per insertion).
using Members = std::map<std::string, Value, std::less<>>;
Value object_from(Members members);

// For each field that `properties` declares, the array of its decoded values goes into `object`
// (replacing a member of that name); other fields are dropped.
void assemble_repeated_fields(RepeatedFields& fields, const zavova::DeclaredProperties::Members& properties,
                              const Value& root, Members& object, zavova::Readings* readings = nullptr);

// A multipart part whose own Content-Type is JSON-like, decoded by `decode_json_body` (the body
// decoder of the recording side, which knows byte-order marks and charsets, and sets `cut` where
// its reader's limit or the charset stopped it); none otherwise.
using JsonBodyDecoder = std::optional<Value> (*)(std::string_view body, const http::MediaType& media_type, bool* cut);
std::optional<Value> decode_json_part(const std::optional<std::string>& content_type, std::string_view body,
                                      JsonBodyDecoder decode_json_body, bool* cut);

}  // namespace fields
