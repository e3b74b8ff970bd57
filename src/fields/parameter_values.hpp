#pragma once
// Decoders of path, header and cookie parameter texts and of Swagger 2.0 collections, beside the
// query decoder of field_values.hpp: the same scalar recognition, then each location's list and
// object rules. Like the query decoder they never fail; a text that spells nothing admitted is a
// string for the schema to judge.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_values.hpp"

namespace fields {

enum class PathStyle : std::uint8_t { Simple = 0, Label = 1, Matrix = 2 };
// Swagger 2.0 array encodings, numbered as the document model numbers them.
enum class CollectionFormat : std::uint8_t { Csv = 0, Ssv = 1, Tsv = 2, Pipes = 3, Multi = 4 };

// The character a delimited format splits on (',' for Csv, and for Multi, whose values come apart
// already).
char collection_delimiter(CollectionFormat format) noexcept;

struct PathStyleContext {
    PathStyle style = PathStyle::Simple;
    bool explode = false;
};

enum class CollectionShape : std::uint8_t { Array, Object };

using ValueCandidates = std::vector<Value>;

// How a list text comes apart: `Exact` cuts at every delimiter byte; `Header` also drops the
// optional white space (spaces and tabs) around the items of a comma list, so that header fields
// joined with ", " read as the list they were sent as.
enum class ListItems : std::uint8_t { Exact, Header };
std::vector<std::string_view> list_items(std::string_view text, char delimiter, ListItems items);

// Every scalar reading the mask admits, in the order null, boolean, integer, number, then the
// text as a string when strings are admitted; a number also where digits stay text, when `schema`
// names it (recognize_scalar).
void scalar_candidates(std::string_view text, const DecodeSpec& spec, const Value& schema, const Value& root,
                       ValueCandidates& out, zavova::Readings* readings = nullptr);

Value decode_path_value(std::string_view text, const DecodeSpec& spec, PathStyleContext context, const Value& schema,
                        const Value& root, zavova::Readings* readings = nullptr);
Value decode_path_collection(std::string_view text, PathStyleContext context, CollectionShape shape,
                             const Value& schema, const Value& root, zavova::Readings* readings = nullptr);
Value decode_header_value(std::string_view text, const DecodeSpec& spec, bool explode, const Value& schema,
                          const Value& root, zavova::Readings* readings = nullptr);
Value decode_cookie_value(std::string_view text, const DecodeSpec& spec, bool explode, const Value& schema,
                          const Value& root, zavova::Readings* readings = nullptr);
Value decode_query_collection(std::string_view text, QueryStyleContext context, CollectionShape shape,
                              const Value& schema, const Value& root, zavova::Readings* readings = nullptr);

// Every reading of the texts one name carries in a query string or a form or multipart body, in the
// order they are tried: the scalars a lone text spells, then the list, then the pair object. Where
// the name is exploded (form fields by default, deepObject members) repeated texts are the list's
// items, and a lone text is both a scalar and a one-item list; otherwise the list and the object
// are the first text cut at the style's delimiter. The one place such a value is read, so that
// query parameters, form fields, multipart parts and the members of exploded and deepObject
// objects read alike.
void field_candidates(std::span<const std::string> texts, const DecodeSpec& spec, QueryStyleContext context,
                      const Value& schema, const Value& root, zavova::Readings* readings, ValueCandidates& out);
// Whether field_candidates reads repeated texts as one list (else it reads the first alone).
bool gathers_texts(const DecodeSpec& spec, QueryStyleContext context) noexcept;
// Where one value is wanted (a member, a body field): the candidate the reading takes, `key`
// naming where the texts lie so that every reading of the body meets the same choice there.
// `member`, where given, names the value as a member of an object whose readings defer the choice
// of members (zavova::Readings::defer_members): the member is read by each branch of the unions
// below it in readings of its own, which multiply nothing of the other members' (each further one
// charged to the call, Readings::charge), and its distinct candidates wait there instead (`owner`
// naming the member that object is, where it is not the whole).
Value field_value(std::span<const std::string> texts, const DecodeSpec& spec, QueryStyleContext context,
                  const Value& schema, const Value& root, zavova::Readings* readings, const void* key,
                  std::string_view member = {}, std::string_view owner = {});
// The candidate of a value that reads several ways which the reading takes (field_value's choice,
// its candidates made elsewhere).
Value taken_candidate(ValueCandidates candidates, zavova::Readings* readings, const void* key,
                      std::string_view member = {}, std::string_view owner = {});
// Whether an object `schema` checks each member by that member's own subschema alone (`properties`,
// `patternProperties`, `additionalProperties`, no keyword that weighs members together such as a
// union, `not`, a condition, a dependency, `enum` or `const` over the whole object, also beside a
// reference), so that each member's reading may be chosen on its own.
bool members_checked_alone(const Value& schema, const Value& root);

// `readings`, where given, says which branch a list's items or an object's members are read by
// where union branches declare them differently (fields::decode_query_value).

// Header and cookie collections: a list of items, or key/value pairs (`assignments`: "k=v"
// pieces; otherwise keys and values alternate), all cut at `delimiter`.
Value decode_header_collection(std::string_view text, bool explode, CollectionShape shape, const Value& schema,
                               const Value& root, zavova::Readings* readings = nullptr);
Value decode_cookie_collection(std::string_view text, CollectionShape shape, const Value& schema, const Value& root,
                               zavova::Readings* readings = nullptr);

// Swagger 2.0: Multi leaves the text whole (repeated values are gathered by the caller).
// `readings`, where given, are the call's: what the schemas name is gathered once and charged to it.
Value decode_collection_value(std::string_view text, const DecodeSpec& spec, CollectionFormat format,
                              const Value& schema, const Value& root, zavova::Readings* readings = nullptr);
Value decode_collection_item(std::string_view text, const DecodeSpec& spec, CollectionFormat format,
                             const Value& schema, const Value& root, ListItems items = ListItems::Exact,
                             zavova::Readings* readings = nullptr);
Value split_collection_value(std::string_view text, CollectionFormat format, const Value& schema, const Value& root,
                             zavova::Readings* readings = nullptr);
Value decode_collection_item_list(std::string_view text, char delimiter, const Value& schema, const Value& root,
                                  ListItems items = ListItems::Exact, zavova::Readings* readings = nullptr);
// The inner format of an item schema that is itself an array (csv unless it names another).
std::optional<CollectionFormat> nested_collection_format(const Value& item_schema);

// Nested Swagger 2.0 lists deeper than this keep their innermost pieces as strings.
inline constexpr int kMaxNestedCollectionDepth = 64;

}  // namespace fields
