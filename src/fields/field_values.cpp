/*
 * Turns field texts into JSON values guided by a schema's type mask. recognize_scalar tries null,
 * boolean, integer and number in that order. decode_query_value falls back to the style's list
 * split or key/value pairing, else a string. ItemSpecs caches each list position's schema and
 * spec; its text-taking at() asks the schema's named numbers (cached per schema in
 * numbers_/numbers_of_) and marks digits_stay_text before decode_query_value reads the item.
 * assemble_repeated_fields builds arrays for repeated fields, and decode_json_part decodes a part
 * only where its media type is JSON.
 */
#include "fields/field_values.hpp"

#include "deririrore/value/cmp.hpp"
#include "deririrore/value/json.hpp"
#include "deririrore/value/numeric.hpp"
#include "fields/text.hpp"
#include "http/media_type.hpp"

namespace fields {

namespace {

// Bits of a schema type mask, tested and combined by the decoders; for example kNull | kBoolean |
// kInteger | kNumber | kString is 31, every scalar type.
constexpr std::uint8_t kNull = 1, kBoolean = 2, kInteger = 4, kNumber = 8, kString = 16, kArray = 32, kObject = 64;

// Switching on length first means each case compares at most two words; comparison ignores ASCII
// case, so "YES" and "Off" read, while "y", "2" or "" give none.
std::optional<bool> read_boolean(std::string_view t) noexcept {
    switch (t.size()) {
        case 1:
            if (t == "0") return false;
            if (t == "1") return true;
            return std::nullopt;
        case 2:
            if (ascii_iequals(t, "no")) return false;
            if (ascii_iequals(t, "on")) return true;
            return std::nullopt;
        case 3:
            if (ascii_iequals(t, "off")) return false;
            if (ascii_iequals(t, "yes")) return true;
            return std::nullopt;
        case 4:
            if (ascii_iequals(t, "true")) return true;
            return std::nullopt;
        case 5:
            if (ascii_iequals(t, "false")) return false;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Leading zeros are read as the servers' own integer parsers read them: "007" and "0000" are 7 and 0.
// An integer of any size is that integer (numbers keep their text): a schema that names one past
// 64 bits admits it as sent.
std::optional<Value> read_integer(std::string_view t) {
    // A text already written as its integer's JSON text (most are) is that text: nothing is rewritten.
    if (deririrore::value::plain_integer_text(t))
        return deririrore::value::ValueBuilderAccess::trusted_number(std::string(t));
    // Otherwise the library writes the integer's JSON text (for example "007" becomes "7"); none
    // where the text spells no integer.
    auto text = deririrore::value::integer_number_text(t);
    if (!text) return std::nullopt;
    return deririrore::value::ValueBuilderAccess::trusted_number(std::move(*text));
}

// Callers use only the first byte of the returned text; Form and DeepObject both fall to the
// comma.
std::string_view delimiter_of(QueryStyle style) noexcept {
    switch (style) {
        case QueryStyle::SpaceDelimited:
            return " ";
        case QueryStyle::PipeDelimited:
            return "|";
        default:
            return ",";
    }
}

// The spec for one item of a delimited list: array and object bits are masked off so a piece is
// never split again. Where the schema gives no mask, every scalar type is admitted and digits stay
// text. Example: mask kInteger|kString|kArray (52) becomes 20, and since kString remains,
// digits_stay_text is 1.
DecodeSpec derived_spec(const Value& item_schema, const Value& root) {
    DecodeSpec spec;  // explode 1, mode Typed, style 0
    auto mask = zavova::compute_schema_type_mask(root, item_schema);
    if (!mask) {
        spec.types = kNull | kBoolean | kInteger | kNumber | kString;
        spec.digits_stay_text = 1;
        return spec;
    }
    spec.types = static_cast<std::uint8_t>(*mask & ~(kArray | kObject));
    // Digits stay text where the schema expects digit strings, or wherever strings are admitted at
    // all.
    spec.digits_stay_text = zavova::expects_digit_strings(root, item_schema) || (spec.types & kString) ? 1 : 0;
    return spec;
}

}  // namespace

// Example: "a,,b," cut at ',' gives "a", "", "b", "". The pieces view into `text`, which must
// outlive them.
std::vector<std::string_view> split_all(std::string_view text, char delimiter) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(delimiter, pos);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(pos));
            return pieces;
        }
        pieces.push_back(text.substr(pos, at - pos));
        pos = at + 1;
    }
}

// A function-local static built once, so the returned reference stays valid for the whole program
// and every caller shares it.
const Value& default_schema() {
    static const Value schema = Value::object();
    return schema;
}

// Text mode, and Json text that does not parse, both fall back to the raw text as a string.
Value decode_untyped_value(std::string_view text, DecodeMode mode) {
    if (mode == DecodeMode::Json) {
        auto parsed = deririrore::value::parse_json(text);
        if (parsed) return std::move(parsed).value();
    }
    return Value::string(std::string(text));
}

std::optional<Value> recognize_scalar(std::string_view text, const DecodeSpec& spec, const Value& schema,
                                      const Value& root, zavova::Readings* readings) {
    const std::uint8_t mask = spec.types;
    // "null" is recognised in any ASCII case, and only where the mask admits null.
    if ((mask & kNull) && text.size() == 4 && ascii_iequals(text, "null")) return Value::null();
    if (mask & kBoolean) {
        if (auto b = read_boolean(text)) return Value::boolean(*b);
    }
    // Digits that stay text are a number still where the schema names that number: a string
    // reading would make a value the schema allows invalid.
    const bool digits_stay_text = (mask & kString) && spec.digits_stay_text;
    // A Readings made only on first need when the caller passed none, so both number attempts
    // below share it.
    std::optional<zavova::Readings> own;
    const auto admitted = [&](const Value& number) {
        if (!digits_stay_text) return true;
        // ItemSpecs already asked for this text and found the number not named: the digits stay a
        // string without a second query.
        if (spec.digits_stay_text == kNamedNumbersAsked) return false;
        zavova::Readings& asking = readings != nullptr ? *readings : own.emplace();
        return asking.names_number(schema, root, zavova::NumberReach::Admitted, number);
    };
    if (mask & kInteger) {
        // Integer is tried before number, so "7" is an integer; "7.5" fails read_integer and
        // reaches the number branch.
        if (auto v = read_integer(text); v && admitted(*v)) return v;
    }
    if (mask & kNumber) {
        if (auto number = deririrore::value::decimal_number_text(text)) {
            Value v = Value::number(std::move(*number));
            if (admitted(v)) return v;
        }
    }
    // None: the caller then applies its list or pair rules, or keeps the text as a string.
    return std::nullopt;
}

const Value* find_member_schema(const Value& schema, const Value& root, std::string_view name,
                                zavova::Readings* readings) {
    // Used only when the caller passes no readings, so one lookup's matches are not kept past this
    // call.
    zavova::Readings first;
    zavova::Readings& chosen = readings != nullptr ? *readings : first;
    if (const Value* member = zavova::declared_part(root, schema, zavova::InstancePart::member(name), chosen).schema)
        return member;
    // Fallback for names no property declares; a result that is not an object, such as a boolean
    // schema, counts as none.
    const Value* other = zavova::declared_part(root, schema, zavova::InstancePart::undeclared(name), chosen).schema;
    return other != nullptr && other->is_object() ? other : nullptr;
}

SchemaDecodeSpec member_decode_spec(const Value& schema, const Value& root, std::string_view name,
                                    zavova::Readings* readings) {
    const Value* member = find_member_schema(schema, root, name, readings);
    // A member with no schema is read as a string, digits kept as text, by the empty schema.
    if (member == nullptr) {
        DecodeSpec spec;
        spec.types = kString;
        spec.digits_stay_text = 1;
        return SchemaDecodeSpec{&default_schema(), spec};
    }
    return SchemaDecodeSpec{member, derived_spec(*member, root)};
}

// Unlike derived_spec, array and object bits are kept; without a mask all seven types (127) are
// admitted, and digits stay text only where the schema expects digit strings.
DecodeSpec schema_decode_spec(const Value& schema, const Value& root) {
    DecodeSpec spec;
    auto mask = zavova::compute_schema_type_mask(root, schema);
    if (!mask) {
        spec.types = 127;
        spec.digits_stay_text = 1;
        return spec;
    }
    spec.types = *mask;
    spec.digits_stay_text = zavova::expects_digit_strings(root, schema) ? 1 : 0;
    return spec;
}

// readings_ binds to own_readings_ when none is given; own_readings_ is declared first so it
// exists before the binding. at(0) primes current_ so a non-positional list never looks up again.
ItemSpecs::ItemSpecs(const Value& list_schema, const Value& root, zavova::Readings* readings, Derive derive)
    : list_schema_(list_schema),
      root_(root),
      readings_(readings != nullptr ? *readings : own_readings_),
      derive_(derive) {
    at(0);
}

const SchemaDecodeSpec& ItemSpecs::at(std::size_t index) {
    // A list whose items no position decides reads every item as its first.
    if (current_.schema != nullptr && !positional_) return current_;
    const zavova::DeclaredPart found =
        zavova::declared_part(root_, list_schema_, zavova::InstancePart::item(index), readings_);
    positional_ = found.positional;
    through_union_ = found.through_union;
    const Value* item = found.schema != nullptr ? found.schema : &default_schema();
    // The same schema pointer as before keeps the cached spec, so a tuple repeating one schema
    // derives it once.
    if (item == current_.schema) return current_;
    current_ =
        SchemaDecodeSpec{item, derive_ == Derive::Item ? derived_spec(*item, root_) : schema_decode_spec(*item, root_)};
    return current_;
}

SchemaDecodeSpec ItemSpecs::at(std::size_t index, std::string_view text) {
    SchemaDecodeSpec item = at(index);
    DecodeSpec& spec = item.spec;
    // Only typed items that admit both strings and numbers, and are not already marked asked, need
    // a choice between number and text.
    if (spec.mode != DecodeMode::Typed || !(spec.types & kString) || !(spec.types & (kInteger | kNumber)) ||
        spec.digits_stay_text > 1)
        return item;
    // What the schema names is asked first (once a list): where it names no number nor text of
    // digits, no item is read here, and each is decoded as its spec says.
    if (numbers_of_ != item.schema) {
        numbers_ = readings_.named_numbers(*item.schema, root_, zavova::NumberReach::Admitted);
        numbers_of_ = item.schema;
    }
    // The schema names no number and no digit text, so nothing asked per item could change the
    // outcome; marking the spec asked stops recognize_scalar from asking again.
    if (numbers_ != nullptr && numbers_->empty() && !numbers_->names_digit_text()) {
        if (spec.digits_stay_text != 0) spec.digits_stay_text = kNamedNumbersAsked;
        return item;
    }
    // A plain integer (most items) is asked by its text, where the schema names plain integers alone.
    const bool plain = (spec.types & kInteger) && deririrore::value::plain_integer_text(text);
    std::optional<Value> number;
    if (!plain && (spec.types & kInteger)) number = read_integer(text);
    if (!plain && !number && (spec.types & kNumber)) {
        if (auto written = deririrore::value::decimal_number_text(text)) number = Value::number(std::move(*written));
    }
    // The text spells no number, so it stays text, marked asked.
    if (!plain && !number) {
        if (spec.digits_stay_text != 0) spec.digits_stay_text = kNamedNumbersAsked;
        return item;
    }
    // Where the call could not pay to gather them, this number is asked alone.
    const auto named = [&] {
        if (numbers_ != nullptr && plain && numbers_->plain_only())
            return readings_.names_plain_number(*numbers_, text);
        if (!number) number = read_integer(text);
        if (!number) return false;
        return numbers_ != nullptr
                   ? readings_.names_number(*numbers_, *number)
                   : readings_.names_number(*item.schema, root_, zavova::NumberReach::Admitted, *number);
    };
    // With digits kept as text, the number is read only where the schema names it; with
    // digits_stay_text 0, numbers are read anyway and only named digit text gives a text
    // alternative.
    if (spec.digits_stay_text != 0) {
        if (!named()) {
            spec.digits_stay_text = kNamedNumbersAsked;
            return item;
        }
    } else if (numbers_ == nullptr || !numbers_->names_digit_text()) {
        return item;  // the text reads as the number does by what the schema names
    }
    // The number, or in a later reading the text: none where the item's schema refuses every text.
    if (!through_union_ && numbers_ != nullptr && numbers_->refuses_texts()) {
        spec.digits_stay_text = 0;
        return item;
    }
    // text_reading tells which of the two readings this is: kNamedNumbersAsked keeps the text, 0
    // lets recognize_scalar read the number.
    const bool as_text = readings_.text_reading();
    spec.digits_stay_text = as_text ? kNamedNumbersAsked : 0;
    return item;
}

Value decode_query_list(std::string_view text, QueryStyleContext context, const Value& schema, const Value& root,
                        zavova::Readings* readings) {
    // Item masks never admit array or object, so a piece is never split again.
    ItemSpecs items(schema, root, readings, ItemSpecs::Derive::Item);
    Value out = Value::array();
    for (std::string_view piece : split_all(text, delimiter_of(context.style)[0])) {
        const SchemaDecodeSpec item = items.at(out.size(), piece);
        out.push_back(decode_query_value(piece, item.spec, context, *item.schema, root, readings));
    }
    return out;
}

Value decode_query_value(std::string_view text, const DecodeSpec& spec, QueryStyleContext context, const Value& schema,
                         const Value& root, zavova::Readings* readings) {
    // The mode's low bit picks the untyped reading: an odd mode is read as text, an even one as
    // JSON.
    if (spec.mode != DecodeMode::Typed)
        return decode_untyped_value(text,
                                    (static_cast<std::uint8_t>(spec.mode) & 1) ? DecodeMode::Text : DecodeMode::Json);
    if (auto scalar = recognize_scalar(text, spec, schema, root, readings)) return std::move(*scalar);
    // Only non-exploded values outside deepObject are split; an array mask wins over an object
    // mask below.
    const bool split = !context.explode && context.style != QueryStyle::DeepObject;
    if ((spec.types & kArray) && split) return decode_query_list(text, context, schema, root, readings);
    if ((spec.types & kObject) && !(spec.types & kArray) && split) {
        const std::vector<std::string_view> pieces = split_all(text, delimiter_of(context.style)[0]);
        deririrore::value::ObjectBuilder out(pieces.size() / 2);
        // Pieces pair as key then value; an odd last piece is dropped, so "a,1,b" gives {"a": 1}.
        for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
            const SchemaDecodeSpec member = member_decode_spec(schema, root, pieces[i], readings);
            out.add(std::string(pieces[i]),
                    decode_query_value(pieces[i + 1], member.spec, context, *member.schema, root, readings));
        }
        return std::move(out).build();
    }
    return Value::string(std::string(text));
}

// Keys are copied and values moved; the map's sorted order becomes the object's member order.
Value object_from(Members members) {
    Value::Object out;
    out.reserve(members.size());
    for (auto& [key, value] : members) out.push_back(deririrore::value::Member{key, std::move(value)});
    return Value::object(std::move(out));
}

void assemble_repeated_fields(RepeatedFields& fields, const zavova::DeclaredProperties::Members& properties,
                              const Value& root, Members& object, zavova::Readings* readings) {
    // Fields that `properties` does not declare are skipped and their entries are left untouched.
    for (auto& [name, entries] : fields) {
        const auto declared = properties.find(name);
        if (declared == properties.end()) continue;
        const Value* property = declared->second;
        ItemSpecs specs(*property, root, readings, ItemSpecs::Derive::Whole);
        Value items = Value::array();
        for (RepeatedEntry& entry : entries) {
            const auto* raw = std::get_if<std::string>(&entry);
            // Raw texts use the text-aware at(), which may mark the spec; values already decoded
            // need only the schema.
            const SchemaDecodeSpec item = raw != nullptr ? specs.at(items.size(), *raw) : specs.at(items.size());
            if (raw != nullptr) {
                // An exploded Form context makes `split` false in decode_query_value, so the text
                // is never cut again.
                items.push_back(decode_query_value(*raw, item.spec, QueryStyleContext{QueryStyle::Form, true},
                                                   *item.schema, root, readings));
                continue;
            }
            Value& value = std::get<Value>(entry);
            // A decoded array whose item schema admits no array is spread into the list: entries
            // [1,2] then 3 give [1,2,3].
            if (value.is_array() && !(item.spec.types & kArray)) {
                for (Value& v : value.mutable_array()) items.push_back(std::move(v));
            } else {
                items.push_back(std::move(value));
            }
        }
        // Assignment replaces any member of that name already in the object.
        object[name] = std::move(items);
    }
}

std::optional<Value> decode_json_part(const std::optional<std::string>& content_type, std::string_view body,
                                      JsonBodyDecoder decode_json_body, bool* cut) {
    // None unless a content type and decoder are both present, the type parses, and it is
    // JSON-like; `cut` is only handed on to the decoder.
    if (!content_type || decode_json_body == nullptr) return std::nullopt;
    auto media_type = http::parse_media_type(*content_type);
    if (!media_type) return std::nullopt;
    const auto [type, subtype] = http::split_media_type(*media_type);
    if (!http::is_json_media_type(type, subtype)) return std::nullopt;
    return decode_json_body(body, *media_type, cut);
}

}  // namespace fields
