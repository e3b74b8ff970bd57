#pragma once
// Recorded bodies to values by their media type, and the tracing of the value into the body
// target's coverage: JSON-like bodies through the JSON body decoder, multipart and form bodies
// field by field, XML through the XML decoder, text and octet streams as one string; anything
// else (YAML, images, ...) is not traced.
//
//   BodyTarget target{&*validator, &holder, &*schema, &field_specs, &xml_hints};
//   if (auto media = parse_media_type(content_type))
//       trace_body_by_media_type(body, *media, target, timestamp);
#include <optional>
#include <string_view>
#include <vector>

#include "deririrore/core/validator.hpp"
#include "deririrore/value/value.hpp"
#include "fields/form_body.hpp"
#include "http/media_type.hpp"
#include "vantorel/recorders/json_body.hpp"
#include "vantorel/recorders/reading_choice.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "xml/hints.hpp"
#include "zavova/coverage_state.hpp"

namespace vantorel::recorders {

using deririrore::value::Value;

// What a body's measured target lends to one recording: the compiled schema, the coverage it
// counts into, the prepared schema document (the root its entries and local references point
// into), and the decoding hints of form fields and XML elements (null: none).
struct BodyTarget {
    const deririrore::core::Validator* validator = nullptr;
    zavova::CoverageHolder* coverage = nullptr;
    const Value* schema = nullptr;
    const fields::FieldSpecs* field_specs = nullptr;
    const xml::XmlHints* xml_hints = nullptr;
    const fields::PartMediaTypes* part_media_types = nullptr;
};

// An object whose `type` is "string", whose `format` is "binary" and whose other members are all
// annotations: such a body is a file of any content, taken whole.
bool is_plain_binary_schema(const Value& schema);

// The body decoded as its media type calls for (see the file comment); none when the media type
// is not decoded here or the body does not decode, and cut where a reader's limit or a charset it
// does not read stopped it (BodyReading). A form or multipart body reads its fields by the union
// branches `readings` takes (fields::decode_form_body); none takes the first everywhere.
BodyReading decode_body_by_media_type(std::string_view body, const http::MediaType& media_type,
                                      const BodyTarget& target, zavova::Readings* readings = nullptr);

// The choice of the members the readings of a body or a parameter deferred, alike on both roads and
// for every reading of the whole.
class MemberChoice {
public:
    // Chooses the readings of the members `readings` deferred in `object` (the reading's object; none:
    // nothing to choose), placed in `object`: each member the first of its candidates its own
    // subschemas accept, else its first. Its own subschemas are those the object's schema checks it by,
    // in the union branches the reading took where union branches declare the object's members: each
    // member is chosen by that branch's subschema for it, whatever the others hold, so that the choice
    // costs about what checking the members once costs, however many there are. Where keywords over the
    // whole weigh the members together, readings of the whole are tried besides, and on every reading
    // (each branch of the object's own unions) every combination of the readings the members' own
    // subschemas leave them (a candidate those refuse where every valid object must satisfy them is
    // refused in any whole), as far as half of what the call has left pays. The deferred list is emptied.
    void choose(const deririrore::core::Validator& validator, Value* object, zavova::Readings& readings,
                const Value& schema, CallStepPool& pool);
    // Once the reading is chosen: notes on `choice` a member choice the pool cut.
    static void settle(ReadingChoice& choice, const zavova::Readings& readings) {
        if (readings.members_cut()) choice.cut = true;
    }

private:
    bool first_ = true;
};

// The XML branch of the decoding: the body through the XML decoder with the target's hints and
// the media type's charset; none when it is malformed, refused, too deep or stopped by a bound of the
// decoder (the last two cut, which the caller says).
BodyReading decode_xml_body(std::string_view body, const http::MediaType& media_type, const BodyTarget& target);

// Decodes and traces the body into the target's coverage at `time`; answers whether a value was
// traced. A body that a reader's limit or its charset stopped adds one to the holder's `cut_short`:
// nothing of it is counted, and the reports say so. Of several readings of a form body, the first that the schema
// accepts is traced, once (the first when none is: choose_reading).
bool trace_body_by_media_type(std::string_view body, const http::MediaType& media_type, const BodyTarget& target,
                              double time, CallStepPool& pool);

// Whether a request of `media_type` belongs to the body target declared with `own_range`: the
// range fits (absent, a key that did not parse, fits nothing) and none of the more specific
// ranges declared beside it does.
bool select_content_media(const http::MediaType& media_type, const std::optional<http::MediaType>& own_range,
                          const std::vector<http::MediaType>& competing_ranges);

// Traces a request body into its target, sets covered_at when the target has just become all
// covered, and counts the target's hit whether or not a value was traced.
void trace_content_value(std::string_view body, const http::MediaType& media_type, const BodyTarget& target,
                         double time, CallStepPool& pool);

}  // namespace vantorel::recorders
