/*
 * Builds the declared responses of one operation from its "responses" object.
 * extract_operation_responses parses each status key into a StatusPattern, follows a "$ref" on the
 * response and on each media entry, and builds one ResponseBody per distinct media essence through
 * build_response_targets. A Swagger 2.0 response with no "content" uses the operation's produced
 * media types. Bodies go through context.schema_cache, so equal schema text with the same XML
 * classification and scope is hydrated, compiled and measured only once. A bad key, reference or
 * body adds a problem and skips just that item; afterwards bodies are ordered most specific media
 * range first and responses most fixed digits first, with "default" kept apart.
 */
#include "vantorel/model/responses.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/cmp.hpp"
#include "deririrore/value/json.hpp"
#include "deririrore/value/utf8.hpp"
#include "vantorel/model/reference_paths.hpp"
#include "vantorel/model/reference_resolution.hpp"
#include "vantorel/model/target_builders.hpp"
#include "zavova/pass_only_targets.hpp"

namespace vantorel::model {

namespace {

using deririrore::make_unexpected;

// The character starting at `i` and its length; a byte that starts no UTF-8 sequence stands for
// itself, so a broken key still names something.
std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t i) {
    // The lead byte fixes the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4, and
    // any other byte gives 1.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 1;
    // A sequence cut short by the end of the text reads as its single lead byte.
    if (i + length > text.size()) length = 1;
    if (length == 1) return {lead, 1};
    // The mask 0x7f >> length keeps the lead's payload bits. For "é" (0xC3 0xA9): 0xC3 & 0x1f = 3,
    // then (3 << 6) | (0xA9 & 0x3f) = 0xC0 | 0x29 = 0xE9.
    char32_t c = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // A byte that is not a continuation (10xxxxxx) makes the lead stand alone as one byte.
        if ((b & 0xc0) != 0x80) return {lead, 1};
        c = (c << 6) | (b & 0x3f);
    }
    return {c, length};
}

// Media types are compared by essence with ASCII case ignored, so "application/json" and
// "application/json; charset=utf-8" are the same body.
bool same_essence(const http::MediaType& a, const http::MediaType& b) {
    return deririrore::value::ascii_iequals(a.essence(), b.essence());
}

struct Classification {
    bool may_be_xml = false;
    bool undecoded = false;
};

Classification classify(std::span<const http::MediaType> types) {
    Classification c;
    bool decodable = false;
    for (const http::MediaType& t : types) {
        auto [type, subtype] = http::split_media_type(t);
        if (type == "*" || subtype == "*" || subtype == "xml" || subtype.ends_with("+xml")) c.may_be_xml = true;
        if (http::is_json_media_type(type, subtype) || type == "*" ||
            (subtype == "*" && (type == "text" || type == "application"))) {
            decodable = true;
        }
    }
    c.undecoded = !c.may_be_xml && !decodable;
    return c;
}

}  // namespace

Result<StatusPattern, SpecProblem> parse_status_pattern(std::string_view key) {
    // The size counts bytes, so a key must be exactly three bytes; a multi-byte character then
    // fails at the character test below. The loop takes at most three steps, because each step
    // eats at least one byte.
    if (key.size() != 3) return make_unexpected(SpecProblem{problems::InvalidStatusCode{std::string(key)}});
    StatusPattern pattern;
    std::size_t i = 0;
    for (int position = 0; i < key.size(); ++position) {
        auto [c, length] = next_character(key, i);
        // Only an upper-case "X" is a wildcard, so "2xx" is rejected with the character 'x'.
        if (c == U'X') {
            pattern.positions[position] = {false, 0};
        } else if (c >= U'0' && c <= U'9') {
            pattern.positions[position] = {true, static_cast<std::uint8_t>(c - U'0')};
        } else {
            return make_unexpected(SpecProblem{problems::InvalidStatusCodeCharacter{std::string(key), c}});
        }
        i += length;
    }
    const auto& first = pattern.positions[0];
    // Only a fixed hundreds digit is range-checked: "6XX" and "099" fail, while "XXX" passes and
    // matches every status, like the default response.
    if (first.present && (first.digit < 1 || first.digit > 5)) {
        return make_unexpected(SpecProblem{problems::StatusCodeOutOfRange{std::string(key)}});
    }
    return pattern;
}

void sort_responses_by_specificity(std::vector<ResponseTarget>& responses) {
    // "200" (3 digits) comes before "2X0" (2) and "2XX" (1). Equal counts keep the order in which
    // the document declared them.
    std::stable_sort(responses.begin(), responses.end(), [](const ResponseTarget& a, const ResponseTarget& b) {
        return a.status.digit_count() > b.status.digit_count();
    });
}

int media_range_specificity(const http::MediaType& media_type) noexcept {
    return int(media_type.type != "*") + int(media_type.subtype != "*");
}

void sort_media_entries_by_specificity(std::vector<ResponseBody>& bodies) {
    std::stable_sort(bodies.begin(), bodies.end(), [](const ResponseBody& a, const ResponseBody& b) {
        return media_range_specificity(a.media_type) > media_range_specificity(b.media_type);
    });
}

bool is_file_schema(const Value& schema) {
    // Only local "#" references inside `schema` itself are followed. `met` stops a cycle such as A
    // to B to A, which then counts as not a file.
    std::set<std::string> met;
    const Value* current = &schema;
    while (current->is_object()) {
        const Value* type = current->find("type");
        if (type != nullptr && type->is_string() && type->as_string() == "file") return true;
        const Value* ref = current->find("$ref");
        if (ref == nullptr || !ref->is_string() || !ref->as_string().starts_with('#')) return false;
        if (!met.insert(ref->as_string()).second) return false;
        // The pointer text is percent-decoded before the lookup; a decoding failure or a missing
        // target gives false.
        auto pointer = percent_decode_utf8(std::string_view(ref->as_string()).substr(1));
        if (!pointer) return false;
        current = deririrore::referencing::pointer_lookup(schema, *pointer);
        if (current == nullptr) return false;
    }
    return false;
}

Result<ResponseBody, SpecProblem> build_response_targets(const http::MediaType& media_type,
                                                         std::vector<http::MediaType> media_types, const Value& schema,
                                                         ReferenceContext& context, const LoadedDocument* scope,
                                                         bool swagger2, const OperationServices& services) {
    const Classification classification = classify(media_types);
    // The key is the schema serialised as written, not hydrated, together with the XML
    // classification and the referenced file it came from.
    ResponseBodyCache::Key key{deririrore::value::to_json(schema), classification.may_be_xml, scope};
    const ResponseBodyCache::Entry* entry = context.schema_cache.find(key);
    if (entry == nullptr) {
        auto hydrated = services.hydrate(context, schema, scope);
        if (!hydrated) return make_unexpected(std::move(hydrated.error()));
        Value h = std::move(*hydrated);
        const Draft draft = services.draft(context, h);
        // In Swagger 2.0 a schema that reaches "type": "file" only through local references gets
        // that type set at its top, so its hints and the later file test see it directly.
        const bool file = swagger2 && is_file_schema(h);
        if (file) {
            const Value* type = h.find("type");
            if (type == nullptr || !type->is_string() || type->as_string() != "file") {
                h.insert_or_assign("type", Value::string("file"));
            }
        }
        // Hints come from the schema as written; the compilation then adapts it in place (a file
        // body compiles the empty schema instead and keeps its own).
        ResponseBodyCache::Entry fresh;
        fresh.xml_hints = std::make_shared<const xml::XmlHints>(
            classification.may_be_xml ? xml::xml_hints_from_schema(h) : xml::XmlHints{});
        Value empty = Value::object();
        // A file body compiles the empty object schema and keeps its own hydrated schema instead;
        // any other body keeps the compiled schema if the compilation returned one.
        auto compiled = services.compile(file ? empty : h, draft, "writeOnly", true);
        if (!compiled) return make_unexpected(std::move(compiled.error()));
        std::shared_ptr<const Value> shared = !file && compiled->schema != nullptr
                                                  ? std::move(compiled->schema)
                                                  : std::make_shared<const Value>(std::move(h));
        zavova::EntryMap file_entries;
        // If no file entries can be added, the file body falls back to normal measurement.
        if (file && zavova::add_file_schema_targets(*shared, file_entries)) {
            // A file body is counted, never decoded: its file entries are all it measures.
            fresh.holder = entries_only_state(*shared, draft, std::move(file_entries));
        } else {
            fresh.holder = services.measure(shared, draft, *compiled, TargetRecipe::Response);
        }
        fresh.validator = std::move(compiled->validator);
        fresh.schema = std::move(shared);
        // The cache hands back a reference to its stored entry; references into an unordered_map
        // survive later insertions.
        entry = &context.schema_cache.insert(std::move(key), std::move(fresh));
    }
    ResponseBody body;
    body.media_type = media_type;
    body.media_types = std::move(media_types);
    // These fields come from the cached entry, while the media types and the undecoded flag are
    // worked out on every call, hit or miss.
    body.holder = entry->holder;
    body.schema = entry->schema;
    body.xml_hints = entry->xml_hints;
    body.validator = entry->validator;
    // For a Swagger 2.0 file body this test is true, because the cached schema got "type": "file"
    // above.
    body.count_undecoded = classification.undecoded || (swagger2 && is_file_schema(*entry->schema));
    // Every keyword entry of a body counted without decoding is unmeasured; it counts once the body passes.
    if (body.count_undecoded) mark_untraceable_media_type(body.holder, services.measure_queue.get(), false);
    return body;
}

void extract_operation_responses(ReferenceContext& context, OperationRecord& record, const Value& operation,
                                 OperationProblems& problems, bool swagger2, std::span<const http::MediaType> produced,
                                 const OperationServices& services) {
    const Value* responses = operation.is_object() ? operation.find("responses") : nullptr;
    // Without "responses" the record is left unchanged, including its default response.
    if (responses == nullptr) return;
    if (!responses->is_object()) {
        problems.emplace_back(std::nullopt, SpecProblem::unexpected_type("responses", JsonType::Object));
        return;
    }
    std::vector<ResponseTarget> targets;
    // An undeclared default still gets the description "Default" and an all-wildcard status;
    // has_default tells whether it was declared.
    ResponseTarget default_response;
    default_response.description = "Default";
    bool has_default = false;
    for (const auto& [key, declared] : responses->as_object()) {
        // Extension keys are not responses.
        if (key.starts_with("x-")) continue;
        const bool is_default = key == "default";
        StatusPattern status;
        if (!is_default) {
            auto parsed = parse_status_pattern(key);
            if (!parsed) {
                problems.emplace_back(std::nullopt, std::move(parsed.error()));
                continue;
            }
            status = *parsed;
        }
        const Value* value = &declared;
        // A resolved "$ref" replaces the scope with the referenced file that holds the target, so
        // the schemas under it resolve in that file.
        SharedDocument scope = context.current_scope;
        if (const Value* ref = value->is_object() ? value->find("$ref") : nullptr) {
            auto resolved = resolve_in_current_scope(context, *ref);
            if (!resolved) {
                problems.emplace_back(positions::Response{key}, std::move(resolved.error()));
                continue;
            }
            value = resolved->first;
            scope = std::move(resolved->second);
        }
        ResponseTarget target;
        target.status = status;
        // A description that is not a string leaves the text empty.
        if (const Value* d = value->is_object() ? value->find("description") : nullptr; d && d->is_string()) {
            target.description = d->as_string();
        }
        // The `schema` each body was built from, as written, for the duplicate test.
        std::vector<const Value*> written;
        const Value* content = value->is_object() ? value->find("content") : nullptr;
        if (content != nullptr && content->is_object()) {
            for (const auto& [media_key, declared_media] : content->as_object()) {
                const Value* media = &declared_media;
                SharedDocument media_scope = scope;
                if (const Value* ref = media->is_object() ? media->find("$ref") : nullptr) {
                    auto resolved = resolve_in_current_scope(context, *ref);
                    if (!resolved) {
                        problems.emplace_back(positions::ResponseBody{key, media_key}, std::move(resolved.error()));
                        continue;
                    }
                    media = resolved->first;
                    media_scope = std::move(resolved->second);
                }
                const Value* schema = media->is_object() ? media->find("schema") : nullptr;
                // A media entry without "schema" gives no body and no problem.
                if (schema == nullptr) continue;
                auto parsed = http::parse_media_type(media_key);
                if (!parsed) {
                    problems.emplace_back(positions::ResponseBody{key, media_key},
                                          SpecProblem::unexpected_value_text(media_key, "content"));
                    continue;
                }
                auto same = std::find_if(target.bodies.begin(), target.bodies.end(),
                                         [&](const ResponseBody& b) { return same_essence(b.media_type, *parsed); });
                // A second media key with the same essence only joins the earlier body if its
                // schema is equal by value; otherwise it is reported as "X duplicates Y".
                if (same != target.bodies.end()) {
                    const std::size_t index = static_cast<std::size_t>(same - target.bodies.begin());
                    // Equal by value, as the engine compares: 1 and 1.0 are the same schema.
                    if (deririrore::value::json_values_equal(*written[index], *schema)) {
                        same->media_types.push_back(std::move(*parsed));
                    } else {
                        problems.emplace_back(positions::ResponseBody{key, media_key},
                                              SpecProblem::unexpected_value_text(
                                                  media_key + " duplicates " + same->media_type.essence(), "content"));
                    }
                    continue;
                }
                // A copy is taken first, because `parsed` is moved into the vector argument in the
                // same call, and the order of argument evaluation is unspecified.
                http::MediaType first = *parsed;
                auto body = build_response_targets(first, {std::move(*parsed)}, *schema, context, media_scope.get(),
                                                   swagger2, services);
                if (!body) {
                    problems.emplace_back(positions::ResponseBody{key, media_key}, std::move(body.error()));
                    continue;
                }
                target.bodies.push_back(std::move(*body));
                // Pushed only after a body was built, so `written[i]` stays paired with
                // `target.bodies[i]`; the sort below runs after the loop.
                written.push_back(schema);
            }
        } else if (swagger2 && !produced.empty()) {
            if (const Value* schema = value->is_object() ? value->find("schema") : nullptr) {
                // A Swagger 2.0 schema stands for every produced type at once: the first is the
                // body's main media type, and a failure is reported under its essence.
                auto body = build_response_targets(produced.front(), {produced.begin(), produced.end()}, *schema,
                                                   context, scope.get(), true, services);
                if (body)
                    target.bodies.push_back(std::move(*body));
                else {
                    problems.emplace_back(positions::ResponseBody{key, produced.front().essence()},
                                          std::move(body.error()));
                }
            }
        }
        if (target.bodies.size() > 1) sort_media_entries_by_specificity(target.bodies);
        if (is_default) {
            default_response = std::move(target);
            has_default = true;
        } else {
            targets.push_back(std::move(target));
        }
    }
    // Only the non-default targets are sorted; the default response is stored separately.
    sort_responses_by_specificity(targets);
    record.responses = std::move(targets);
    record.default_response = std::move(default_response);
    record.has_default_response = has_default;
}

}  // namespace vantorel::model
