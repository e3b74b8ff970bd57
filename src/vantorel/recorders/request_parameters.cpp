/*
 * Walks an operation's parameter targets once, in order, and sends each to the Swagger 2.0 tracer,
 * the request-body tracer or the general parameter tracer. State built once per call is shared by
 * all targets: the parsed query (deep objects parsed only when some query target uses that style),
 * a cache of form parts, and the request content type, read lazily. All traces draw on the
 * caller's step pool.
 */
#include "vantorel/recorders/request_parameters.hpp"

#include <limits>

#include "vantorel/recorders/body_dispatch.hpp"
#include "vantorel/recorders/json_body.hpp"
#include "vantorel/recorders/parameter_tracing.hpp"
#include "vantorel/recorders/swagger2_parameters.hpp"

namespace vantorel::recorders {

namespace {

bool is_request_body(const model::ParameterTarget& target) noexcept {
    // Body targets are recognised by a tag equal to one of the four body forms, cast to the tag's
    // integer type.
    return target.tag == static_cast<std::int64_t>(model::BodyForm::Json) ||
           target.tag == static_cast<std::int64_t>(model::BodyForm::Form) ||
           target.tag == static_cast<std::int64_t>(model::BodyForm::Multipart) ||
           target.tag == static_cast<std::int64_t>(model::BodyForm::Other);
}

// Deep-object parsing of the query is requested only when some query target uses that style.
bool wants_deep_objects(const model::OperationRecord& operation) noexcept {
    for (const auto& target : operation.parameters) {
        if (target.tag == model::kQueryTag && target.style == static_cast<std::uint8_t>(model::QueryStyle::DeepObject))
            return true;
    }
    return false;
}

// The request's content type, parsed at the first body target that asks for it.
class RequestMediaType {
public:
    explicit RequestMediaType(const http::RequestRecord& request) : request_(request) {}
    const std::optional<http::MediaType>& get() {
        // The flag is set even when the header is missing or does not parse, so a failed read is
        // never retried and the value stays empty.
        if (!read_) {
            read_ = true;
            if (auto text = http::find_header_ignore_case(request_.headers, "content-type")) value_ = parse_media_type(*text);
        }
        return value_;
    }

private:
    // A reference: the request must outlive this reader, which it does within
    // `trace_request_parameters`.
    const http::RequestRecord& request_;
    std::optional<http::MediaType> value_;
    bool read_ = false;
};

void trace_request_body(model::ParameterTarget& target, const http::RequestRecord& request,
                        RequestMediaType& media_type, double time, CallStepPool& pool) {
    // Without a body, or with a target lacking validator, schema or holder state, nothing is
    // counted and the content type is not read.
    if (!request.body || !target.validator || !target.schema || !target.holder.state) return;
    const auto& media = media_type.get();
    // A missing or unparsable content type, or one the target's media type and its narrower ones
    // do not select, counts nothing.
    if (!media || !select_content_media(*media, target.media_type, target.narrower_media_types)) return;
    // An unread media type counts the arrival and a saturating hit without decoding the body.
    if (target.unread_media_type) {
        record_unread_arrival(target.holder, time);
        if (target.holder.hits != std::numeric_limits<std::uint64_t>::max()) ++target.holder.hits;
        return;
    }
    const BodyTarget body{target.validator.get(), &target.holder,         target.schema.get(),
                          &target.field_specs,    target.xml_hints.get(), &target.part_media_types};
    trace_content_value(*request.body, *media, body, time, pool);
}

}  // namespace

void trace_request_parameters(model::OperationRecord& operation, const http::RequestRecord& request,
                              const model::SegmentCaptures& path_params, double time, CallStepPool& pool,
                              const ParameterNameMap* names) {
    // With no targets, the query is not even parsed.
    if (operation.parameters.empty()) return;
    ParsedQuery query;
    parse_query_string(query, request.url.query(), wants_deep_objects(operation));
    FormPartCache form_parts;
    RequestMediaType media_type(request);
    for (auto& target : operation.parameters) {
        if (target.tag == model::kSwagger2Tag) {
            trace_swagger2_parameter(path_params, request, query, form_parts, target, names, time, pool);
        } else if (is_request_body(target)) {
            trace_request_body(target, request, media_type, time, pool);
        } else {
            trace_parameter(path_params, request, query, target, names, time, pool);
        }
    }
}

}  // namespace vantorel::recorders
