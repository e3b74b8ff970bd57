/*
 * Decodes the text of path, header, cookie, query and collection-formatted parameters into values,
 * guided by each parameter's schema and a DecodeSpec. The spec's mode picks an untyped or typed
 * reading, and its type mask admits scalar, string, array and object readings. Each decode_*_value
 * entry tries an untyped reading, then a scalar, an array, an object and finally the raw text. The
 * collection forms split the text at the style's delimiter and feed each piece back through the
 * same location's decoder, with the item or member schema looked up per piece. Query fields may
 * read several ways: the candidates are gathered and one is taken through zavova::Readings, or,
 * for members of an object whose readings defer members, every distinct one is parked in Readings
 * to be chosen later. Readings is passed down every call so that unions met below can record their
 * branching.
 */
#include "fields/parameter_values.hpp"

#include <algorithm>

#include "deririrore/value/cmp.hpp"
#include "http/media_type.hpp"

namespace fields {

namespace {

// Type-mask bits for the string, array and object readings; the four low bits (1, 2, 4, 8) are the
// scalar readings that scalar_candidates hands to recognize_scalar one at a time.
constexpr std::uint8_t kString = 16, kArray = 32, kObject = 64;

bool untyped(const DecodeSpec& spec) noexcept { return spec.mode != DecodeMode::Typed; }

Value untyped_value(std::string_view text, const DecodeSpec& spec) {
    // Only the lowest bit of the mode picks the untyped decoding: set gives Text, clear gives
    // Json.
    return decode_untyped_value(text, (static_cast<std::uint8_t>(spec.mode) & 1) ? DecodeMode::Text : DecodeMode::Json);
}

// The fallback when no typed reading fits: the text copied into a string value.
Value text_value(std::string_view text) { return Value::string(std::string(text)); }

// One location's decoder of a list item or object member, with its style context bound.
// A list's pieces, each decoded by the schema at its position.
template <class Decode>
Value items_of(const std::vector<std::string_view>& pieces, const Value& schema, const Value& root,
               zavova::Readings* readings, Decode&& decode) {
    // Derive::Item asks for list-item specs. The index passed is out.size(), which equals the
    // piece's position because each piece pushes exactly one value.
    ItemSpecs specs(schema, root, readings, ItemSpecs::Derive::Item);
    Value out = Value::array();
    for (std::string_view piece : pieces) {
        const SchemaDecodeSpec item = specs.at(out.size(), piece);
        out.push_back(decode(piece, item.spec, *item.schema));
    }
    return out;
}

template <class Decode>
Value list_at(std::string_view text, char delimiter, const Value& schema, const Value& root, zavova::Readings* readings,
              Decode&& decode, ListItems items = ListItems::Exact) {
    return items_of(list_items(text, delimiter, items), schema, root, readings, decode);
}

template <class Decode>
Value pairs_at(std::string_view text, char delimiter, const Value& schema, const Value& root,
               zavova::Readings* readings, Decode&& decode, ListItems items = ListItems::Exact) {
    Members members;
    // A text without the delimiter holds no key-value pair, so "a" alone gives an empty object
    // rather than a key with no value.
    if (text.find(delimiter) == std::string_view::npos) return object_from(std::move(members));
    const std::vector<std::string_view> pieces = list_items(text, delimiter, items);
    // Pieces are read as alternating keys and values, and an odd last piece has no value and is
    // dropped, so "a,1,b" gives {a: 1}. A repeated key keeps its later value.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        const SchemaDecodeSpec member = member_decode_spec(schema, root, pieces[i], readings);
        members[std::string(pieces[i])] = decode(pieces[i + 1], member.spec, *member.schema);
    }
    return object_from(std::move(members));
}

template <class Decode>
Value assignments_at(std::string_view text, char delimiter, const Value& schema, const Value& root,
                     zavova::Readings* readings, Decode&& decode, ListItems items = ListItems::Exact) {
    Members members;
    for (std::string_view piece : list_items(text, delimiter, items)) {
        // Only the first '=' splits, so "a=b=c" gives key a with value "b=c"; a piece with no '='
        // is skipped.
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = piece.substr(0, eq);
        const SchemaDecodeSpec member = member_decode_spec(schema, root, key, readings);
        members[std::string(key)] = decode(piece.substr(eq + 1), member.spec, *member.schema);
    }
    return object_from(std::move(members));
}

Value collection_list(std::string_view text, char delimiter, const Value& schema, const Value& root, int depth,
                      ListItems items, zavova::Readings* readings);

Value collection_piece(std::string_view piece, const SchemaDecodeSpec& item, const Value& root, int depth,
                       zavova::Readings* readings) {
    // An item schema that is itself an array is split again by its own delimiter one level deeper.
    // At kMaxNestedCollectionDepth nesting stops and the piece is read as a scalar or as text.
    if (auto inner = nested_collection_format(*item.schema); inner && depth < kMaxNestedCollectionDepth)
        return collection_list(piece, collection_delimiter(*inner), *item.schema, root, depth + 1, ListItems::Exact,
                               readings);
    if (untyped(item.spec)) return untyped_value(piece, item.spec);
    if (auto scalar = recognize_scalar(piece, item.spec, *item.schema, root, readings)) return std::move(*scalar);
    return text_value(piece);
}

Value collection_list(std::string_view text, char delimiter, const Value& schema, const Value& root, int depth,
                      ListItems items, zavova::Readings* readings) {
    // Same per-index spec lookup as items_of, but each piece goes through collection_piece so
    // nested arrays can split further.
    ItemSpecs specs(schema, root, readings, ItemSpecs::Derive::Item);
    Value out = Value::array();
    for (std::string_view piece : list_items(text, delimiter, items))
        out.push_back(collection_piece(piece, specs.at(out.size(), piece), root, depth, readings));
    return out;
}

}  // namespace

std::vector<std::string_view> list_items(std::string_view text, char delimiter, ListItems items) {
    std::vector<std::string_view> pieces = split_all(text, delimiter);
    // Only header lists split at commas have optional whitespace trimmed around each item, so "1,
    // 2" gives "1" and "2"; every other list keeps its pieces byte for byte, spaces included.
    if (items != ListItems::Header || delimiter != ',') return pieces;
    for (std::string_view& piece : pieces) piece = http::trim_ows(piece);
    return pieces;
}

void scalar_candidates(std::string_view text, const DecodeSpec& spec, const Value& schema, const Value& root,
                       ValueCandidates& out, zavova::Readings* readings) {
    // Each reading alone, so that every admitted one is offered, not just the first.
    for (std::uint8_t bit : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{8}}) {
        if (!(spec.types & bit)) continue;
        DecodeSpec one = spec;
        // Each admitted scalar bit is tried alone, keeping the string bit when it is set. With
        // types 1|4|16 the text is tried under 1|16 and then under 4|16, and every reading that is
        // recognized is offered, with the raw text last.
        one.types = static_cast<std::uint8_t>(bit | (spec.types & kString));
        if (auto value = recognize_scalar(text, one, schema, root, readings)) out.push_back(std::move(*value));
    }
    if (spec.types & kString) out.push_back(text_value(text));
}

Value decode_path_value(std::string_view text, const DecodeSpec& spec, PathStyleContext context, const Value& schema,
                        const Value& root, zavova::Readings* readings) {
    // Readings are tried in a fixed order: untyped, scalar, array, object, then raw text, so a
    // mask admitting both array and object yields the array here.
    if (untyped(spec)) return untyped_value(text, spec);
    if (auto scalar = recognize_scalar(text, spec, schema, root, readings)) return std::move(*scalar);
    if (spec.types & kArray)
        return decode_path_collection(text, context, CollectionShape::Array, schema, root, readings);
    if (spec.types & kObject)
        return decode_path_collection(text, context, CollectionShape::Object, schema, root, readings);
    return text_value(text);
}

Value decode_path_collection(std::string_view text, PathStyleContext context, CollectionShape shape,
                             const Value& schema, const Value& root, zavova::Readings* readings) {
    // Nested pieces are decoded with the parent's path style context.
    const auto decode = [&](std::string_view piece, const DecodeSpec& spec, const Value& item) {
        return decode_path_value(piece, spec, context, item, root, readings);
    };
    const bool array = shape == CollectionShape::Array;
    switch (context.style) {
        case PathStyle::Label:
            if (array) {
                // For Label arrays an empty text or "." gives an empty list. One leading '.' is
                // dropped, then exploded values split at '.' and the others at ',', so ".1.2"
                // (exploded) and ".1,2" both give [1, 2].
                if (text.empty() || text == ".") return Value::array();
                if (text.front() == '.') text.remove_prefix(1);
                return list_at(text, context.explode ? '.' : ',', schema, root, readings, decode);
            }
            while (!text.empty() && text.front() == '.') text.remove_prefix(1);
            // Label objects drop every leading '.'. The exploded form is key=value pieces split at
            // '.'; otherwise keys and values alternate, split at ','.
            return context.explode ? assignments_at(text, '.', schema, root, readings, decode)
                                   : pairs_at(text, ',', schema, root, readings, decode);
        case PathStyle::Matrix: {
            while (!text.empty() && text.front() == ';') text.remove_prefix(1);
            if (context.explode) {
                // Exploded matrix objects are key=value pieces split at ';', after all leading ';'
                // have been stripped.
                if (!array) return assignments_at(text, ';', schema, root, readings, decode);
                // Exploded matrix arrays repeat the parameter name, and only what follows each '='
                // is kept, so ";id=3;id=4" gives items "3" and "4". The names are not compared,
                // and pieces without '=' are skipped.
                std::vector<std::string_view> values;
                for (std::string_view piece : split_all(text, ';')) {
                    const std::size_t eq = piece.find('=');
                    if (eq != std::string_view::npos) values.push_back(piece.substr(eq + 1));
                }
                return items_of(values, schema, root, readings, decode);
            }
            // An unexploded matrix value has one name, and everything after the first '=' is the
            // list or pair text, so ";id=3,4" gives [3, 4]. With no '=' the result is empty.
            const std::size_t eq = text.find('=');
            if (eq == std::string_view::npos) return array ? Value::array() : Value::object();
            const std::string_view rest = text.substr(eq + 1);
            return array ? list_at(rest, ',', schema, root, readings, decode)
                         : pairs_at(rest, ',', schema, root, readings, decode);
        }
        case PathStyle::Simple:
        default:
            // Simple style, and any style not matched above, splits arrays at ','. Objects are
            // key=value pieces when exploded, and alternating keys and values otherwise.
            if (array) return list_at(text, ',', schema, root, readings, decode);
            return context.explode ? assignments_at(text, ',', schema, root, readings, decode)
                                   : pairs_at(text, ',', schema, root, readings, decode);
    }
}

Value decode_header_value(std::string_view text, const DecodeSpec& spec, bool explode, const Value& schema,
                          const Value& root, zavova::Readings* readings) {
    if (untyped(spec)) return untyped_value(text, spec);
    if (auto scalar = recognize_scalar(text, spec, schema, root, readings)) return std::move(*scalar);
    if (spec.types & kArray)
        return decode_header_collection(text, explode, CollectionShape::Array, schema, root, readings);
    if (spec.types & kObject)
        return decode_header_collection(text, explode, CollectionShape::Object, schema, root, readings);
    return text_value(text);
}

Value decode_header_collection(std::string_view text, bool explode, CollectionShape shape, const Value& schema,
                               const Value& root, zavova::Readings* readings) {
    const auto decode = [&](std::string_view piece, const DecodeSpec& spec, const Value& item) {
        return decode_header_value(piece, spec, explode, item, root, readings);
    };
    // Header collections always split at ',' with ListItems::Header, trimming optional whitespace
    // around every item and pair.
    if (shape == CollectionShape::Array) return list_at(text, ',', schema, root, readings, decode, ListItems::Header);
    return explode ? assignments_at(text, ',', schema, root, readings, decode, ListItems::Header)
                   : pairs_at(text, ',', schema, root, readings, decode, ListItems::Header);
}

Value decode_cookie_value(std::string_view text, const DecodeSpec& spec, bool explode, const Value& schema,
                          const Value& root, zavova::Readings* readings) {
    if (untyped(spec)) return untyped_value(text, spec);
    if (auto scalar = recognize_scalar(text, spec, schema, root, readings)) return std::move(*scalar);
    // Exploded cookies are never split into an array or object here, so the text comes back as a
    // string.
    if (!explode && (spec.types & kArray))
        return decode_cookie_collection(text, CollectionShape::Array, schema, root, readings);
    if (!explode && (spec.types & kObject))
        return decode_cookie_collection(text, CollectionShape::Object, schema, root, readings);
    return text_value(text);
}

Value decode_cookie_collection(std::string_view text, CollectionShape shape, const Value& schema, const Value& root,
                               zavova::Readings* readings) {
    const auto decode = [&](std::string_view piece, const DecodeSpec& spec, const Value& item) {
        // Items inside a cookie collection are decoded as unexploded.
        return decode_cookie_value(piece, spec, false, item, root, readings);
    };
    return shape == CollectionShape::Array ? list_at(text, ',', schema, root, readings, decode)
                                           : pairs_at(text, ',', schema, root, readings, decode);
}

Value decode_query_collection(std::string_view text, QueryStyleContext context, CollectionShape shape,
                              const Value& schema, const Value& root, zavova::Readings* readings) {
    // A mask of exactly the shape sends the query decoder straight to its list or pair rules.
    DecodeSpec spec;
    spec.types = shape == CollectionShape::Array ? kArray : kObject;
    return decode_query_value(text, spec, context, schema, root, readings);
}

namespace {

// The texts as the items of one list, each read as a value of its own.
Value gathered_list(std::span<const std::string> texts, QueryStyleContext context, const Value& schema,
                    const Value& root, zavova::Readings* readings) {
    // Uses Derive::Whole rather than Item. Each text becomes one item and is read through the
    // query decoder with explode forced on.
    ItemSpecs items(schema, root, readings, ItemSpecs::Derive::Whole);
    const QueryStyleContext item_context{context.style, true};
    Value list = Value::array();
    for (const std::string& t : texts) {
        const SchemaDecodeSpec item = items.at(list.size(), t);
        list.push_back(decode_query_value(t, item.spec, item_context, *item.schema, root, readings));
    }
    return list;
}

}  // namespace

// Whether the value is a list alone, cut from one text at the style's delimiter.
bool splits_list(const DecodeSpec& spec, QueryStyleContext context) noexcept {
    // True only for a typed mask that is exactly kArray, without explode and outside deepObject;
    // then the single text is split into a list instead of being read as candidates.
    return spec.mode == DecodeMode::Typed && spec.types == kArray && !context.explode &&
           context.style != QueryStyle::DeepObject;
}

bool gathers_texts(const DecodeSpec& spec, QueryStyleContext context) noexcept {
    // Any typed mask that admits arrays, under explode or deepObject, gathers every text of the
    // field as list items.
    return spec.mode == DecodeMode::Typed && (spec.types & kArray) &&
           (context.explode || context.style == QueryStyle::DeepObject);
}

void field_candidates(std::span<const std::string> texts, const DecodeSpec& spec, QueryStyleContext context,
                      const Value& schema, const Value& root, zavova::Readings* readings, ValueCandidates& out) {
    // No texts offer no candidates.
    if (texts.empty()) return;
    const std::uint8_t mask = spec.types;
    // single holds for a mask with at most one bit set, zero included: kArray alone is single,
    // while 48 (string and array) is not.
    const bool single = (mask & (mask - 1)) == 0;
    const std::string_view text = texts.front();
    if (gathers_texts(spec, context)) {
        // With one text and several admitted types, the scalar and string readings are offered
        // before the gathered list. With several texts only the list is offered.
        if (!single && texts.size() == 1) scalar_candidates(text, spec, schema, root, out, readings);
        out.push_back(gathered_list(texts, context, schema, root, readings));
        return;
    }
    if (splits_list(spec, context)) {
        out.push_back(decode_query_list(text, context, schema, root, readings));
        return;
    }
    // Untyped modes and single-type masks have one reading, which is decoded directly.
    if (spec.mode != DecodeMode::Typed || single) {
        out.push_back(decode_query_value(text, spec, context, schema, root, readings));
        return;
    }
    // Otherwise every admitted reading is offered in order: scalars, string, array, object. If
    // none applied, the raw text keeps the candidate list from being empty.
    scalar_candidates(text, spec, schema, root, out, readings);
    if (mask & kArray)
        out.push_back(decode_query_collection(text, context, CollectionShape::Array, schema, root, readings));
    if (mask & kObject)
        out.push_back(decode_query_collection(text, context, CollectionShape::Object, schema, root, readings));
    if (out.empty()) out.push_back(text_value(text));
}

namespace {

// The readings of one reading of the texts (field_value's), in the order they are tried.
void reading_candidates(std::span<const std::string> texts, const DecodeSpec& spec, QueryStyleContext context,
                        const Value& schema, const Value& root, zavova::Readings* readings, ValueCandidates& out) {
    // A value that reads one way only is read without gathering candidates.
    const std::uint8_t mask = spec.types;
    const bool single = (mask & (mask - 1)) == 0;
    const bool gathers = gathers_texts(spec, context);
    // A gathering mask yields only the list when it is single or when there are several texts.
    // Only a multi-type mask falls through to field_candidates' full set.
    if (single && !gathers && !splits_list(spec, context)) {
        out.push_back(decode_query_value(texts.front(), spec, context, schema, root, readings));
    } else if (gathers && (single || texts.size() > 1)) {
        out.push_back(gathered_list(texts, context, schema, root, readings));
    } else {
        field_candidates(texts, spec, context, schema, root, readings, out);
    }
}

// What one more reading of the texts costs the call: a step for each text and one per 128 bytes of
// them, as a reading of a whole value costs what it builds.
std::uint64_t reading_steps(std::span<const std::string> texts) {
    std::uint64_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    // For example, texts of 100 and 200 bytes cost 1 + 2 + 300/128 = 5 steps.
    return 1 + texts.size() + bytes / 128;
}

// A member of an object whose readings defer its members is read every way its own subschema allows,
// each union below it taking each of its branches in readings of its own: the unions of one member
// multiply nothing of the others', so that reading the members costs what reading each once per branch
// costs. Its distinct candidates, in the order they are tried, wait in `readings` to be chosen once the
// object is read; a further reading the call cannot pay for is not made, and the members' choice is cut.
Value deferred_member(std::span<const std::string> texts, const DecodeSpec& spec, QueryStyleContext context,
                      const Value& schema, const Value& root, zavova::Readings& readings, std::string_view member,
                      std::string_view owner) {
    // A Readings of the member's own records the unions branching below it, matching names the
    // same way as the parent's, so its branch choices do not multiply with other members'.
    zavova::Readings own;
    own.match_names_by(readings.name_patterns());
    // Most members read one way, by a schema of one type that meets no union: read at once.
    const std::uint8_t mask = spec.types;
    const bool single = (mask & (mask - 1)) == 0;
    const bool gathers = gathers_texts(spec, context);
    ValueCandidates candidates;
    // In the cases that read one way, the texts are decoded once, and if no union branched the
    // value stands. Otherwise it becomes the first candidate, and the loop starts at the next
    // branch combination or returns it when there is none.
    if ((single && !gathers && !splits_list(spec, context)) || (gathers && (single || texts.size() > 1))) {
        Value value = single && !gathers ? decode_query_value(texts.front(), spec, context, schema, root, &own)
                                         : gathered_list(texts, context, schema, root, &own);
        if (!own.branched()) return value;
        candidates.push_back(std::move(value));
        if (!own.next()) return std::move(candidates.front());
    }
    ValueCandidates made;
    const std::uint64_t steps = reading_steps(texts);
    // Each pass reads under own's current branch choice, and own.next() moves to the next. The
    // first reading is free and each later one must pass the parent's charge; a refused charge
    // notes the members' choice as cut and keeps what has been gathered.
    for (bool more = true; more; more = own.next()) {
        if (!candidates.empty() && !readings.charge(steps)) {
            readings.note_members_cut();
            break;
        }
        made.clear();
        reading_candidates(texts, spec, context, schema, root, &own, made);
        for (Value& candidate : made) {
            const auto same = [&](const Value& known) {
                return deririrore::value::json_values_equal(known, candidate);
            };
            // Candidates are kept distinct by JSON equality, in the order they were first made, so
            // branches that read the same value offer it once.
            if (std::none_of(candidates.begin(), candidates.end(), same)) candidates.push_back(std::move(candidate));
        }
    }
    // A single distinct reading needs no choice. Otherwise every candidate waits in readings under
    // owner and member, and the first stands in until then.
    if (candidates.size() == 1) return std::move(candidates.front());
    Value first = candidates.front();
    readings.defer(owner, member, std::move(candidates));
    return first;
}

}  // namespace

Value field_value(std::span<const std::string> texts, const DecodeSpec& spec, QueryStyleContext context,
                  const Value& schema, const Value& root, zavova::Readings* readings, const void* key,
                  std::string_view member, std::string_view owner) {
    // A field with no texts reads as the empty string.
    if (texts.empty()) return Value::string(std::string());
    // Only a named member under readings that defer members takes the deferred path; every other
    // field chooses among its candidates now.
    if (readings != nullptr && readings->defers_members() && !member.empty())
        return deferred_member(texts, spec, context, schema, root, *readings, member, owner);
    ValueCandidates candidates;
    reading_candidates(texts, spec, context, schema, root, readings, candidates);
    if (candidates.size() == 1) return std::move(candidates.front());
    return taken_candidate(std::move(candidates), readings, key, member, owner);
}

Value taken_candidate(ValueCandidates candidates, zavova::Readings* readings, const void* key, std::string_view member,
                      std::string_view owner) {
    // A named member under deferring readings parks all its candidates and returns the first.
    if (readings != nullptr && candidates.size() > 1 && !member.empty() && readings->defers_members()) {
        Value first = candidates.front();
        readings->defer(owner, member, std::move(candidates));
        return first;
    }
    std::size_t index = 0;
    if (readings != nullptr && candidates.size() > 1)
        index = std::min(readings->take(key, candidates.size()), candidates.size() - 1);
    return std::move(candidates[index]);
}

bool members_checked_alone(const Value& schema, const Value& root) {
    // The keywords that weigh members together, on every schema of a chain of references (beside a
    // reference, where they apply too), not only its first and last.
    const auto weighs_whole = [](const Value& node) {
        for (const std::string_view keyword :
             {"$dynamicRef", "$recursiveRef", "allOf", "anyOf", "oneOf", "not", "if", "then", "else",
              "dependentSchemas", "dependencies", "unevaluatedProperties", "enum", "const"}) {
            if (node.find(keyword) != nullptr) return true;
        }
        return false;
    };
    const Value* node = &schema;
    // At most kMaxFollowedRefs + 1 schemas are checked. A schema that is not an object, or that
    // carries a keyword weighing members together, makes the answer false.
    for (int step = 0; step <= zavova::kMaxFollowedRefs; ++step) {
        if (!node->is_object() || weighs_whole(*node)) return false;
        // A schema without $ref ends the chain, and then every member can be checked on its own.
        if (node->find("$ref") == nullptr) return true;
        // One reference is followed per step so that each schema along the chain gets checked.
        const Value* next = zavova::follow_local_refs(root, *node, 1).node;
        if (next == node) return false;  // a reference not followed
        node = next;
    }
    return false;  // a chain longer than references are followed
}

char collection_delimiter(CollectionFormat format) noexcept {
    switch (format) {
        case CollectionFormat::Ssv:
            return ' ';
        case CollectionFormat::Tsv:
            return '\t';
        case CollectionFormat::Pipes:
            return '|';
        default:
            // Csv and every other format, Multi included, use ','.
            return ',';
    }
}

Value decode_collection_value(std::string_view text, const DecodeSpec& spec, CollectionFormat format,
                              const Value& schema, const Value& root, zavova::Readings* readings) {
    if (untyped(spec)) return untyped_value(text, spec);
    if (auto scalar = recognize_scalar(text, spec, schema, root, readings)) return std::move(*scalar);
    // Masks admitting arrays or objects both split into a list; objects are not paired here.
    if (spec.types & (kArray | kObject)) return split_collection_value(text, format, schema, root, readings);
    return text_value(text);
}

Value decode_collection_item(std::string_view text, const DecodeSpec& spec, CollectionFormat format,
                             const Value& schema, const Value& root, ListItems items, zavova::Readings* readings) {
    if (untyped(spec)) return untyped_value(text, spec);
    if (auto scalar = recognize_scalar(text, spec, schema, root, readings)) return std::move(*scalar);
    if (spec.types & (kArray | kObject))
        return decode_collection_item_list(text, collection_delimiter(format), schema, root, items, readings);
    return text_value(text);
}

Value split_collection_value(std::string_view text, CollectionFormat format, const Value& schema, const Value& root,
                             zavova::Readings* readings) {
    // A Multi format is not split here: the text stays a string.
    if (format == CollectionFormat::Multi) return text_value(text);
    return collection_list(text, collection_delimiter(format), schema, root, 0, ListItems::Exact, readings);
}

Value decode_collection_item_list(std::string_view text, char delimiter, const Value& schema, const Value& root,
                                  ListItems items, zavova::Readings* readings) {
    // Nesting starts at depth 0, so up to kMaxNestedCollectionDepth further levels may split.
    return collection_list(text, delimiter, schema, root, 0, items, readings);
}

std::optional<CollectionFormat> nested_collection_format(const Value& item_schema) {
    if (!item_schema.is_object()) return std::nullopt;
    const Value* type = item_schema.find("type");
    // Only a schema whose type is the string "array" nests; a type list such as ["array", "null"]
    // does not.
    if (type == nullptr || !type->is_string() || type->as_string() != "array") return std::nullopt;
    const Value* format = item_schema.find("collectionFormat");
    // A missing or non-string collectionFormat, and any name other than ssv, tsv or pipes, reads
    // as Csv.
    if (format == nullptr || !format->is_string()) return CollectionFormat::Csv;
    const std::string_view name = format->as_string();
    if (name == "ssv") return CollectionFormat::Ssv;
    if (name == "tsv") return CollectionFormat::Tsv;
    if (name == "pipes") return CollectionFormat::Pipes;
    return CollectionFormat::Csv;
}

}  // namespace fields
