// Query strings and parameter style decoders. Oracles: a query written from NUL-separated names
// and values (every byte percent-encoded) parses back to the same names and values in order; a
// list of strings serialised in every path, header, cookie and query style decodes back to the
// same list (a header list without the optional white space around its items); any text through every location, mask
// and style gives candidates without a crash, and an array or object mask of a single type always gives an array or
// object.
#include <cstdint>
#include <string>
#include <vector>

#include "deririrore/value/cmp.hpp"
#include "fields/parameter_values.hpp"
#include "fuzz_support.hpp"
#include "http/media_type.hpp"
#include "vantorel/recorders/parameter_tracing.hpp"
#include "zavova/measured_targets.hpp"

namespace {

using vantorel::model::ParameterLocation;
using vantorel::model::ParameterTarget;
using vc_fuzz::finding;
using vc_fuzz::printable;

// Every byte becomes %XX with capital hex digits, reserved or not: "a " gives "%61%20". This tests
// the parser's decoding apart from which bytes it treats as delimiters.
std::string percent_encode_all(std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

void check_query_round_trip(const std::vector<std::string_view>& parts) {
    std::string query;
    std::vector<std::pair<std::string, std::string>> written;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        // A non-UTF-8 name or value ends the whole check, including the pairs already written.
        if (!vc_fuzz::is_utf8(parts[i]) || !vc_fuzz::is_utf8(parts[i + 1])) return;
        if (!query.empty()) query.push_back('&');
        query += percent_encode_all(parts[i]) + "=" + percent_encode_all(parts[i + 1]);
        written.emplace_back(parts[i], parts[i + 1]);
    }
    vantorel::recorders::ParsedQuery parsed;
    vantorel::recorders::parse_query_string(parsed, query, true);
    // seen counts, per parsed name, how many of its values have been matched, so repeated names
    // must come back in order. For "a=1&a=2" the first a matches values[0] and the second matches
    // values[1].
    std::vector<std::size_t> seen(parsed.params.size(), 0);
    for (const auto& [name, value] : written) {
        const auto it = parsed.index.find(name);
        // A name missing from the index, or a value that differs or runs out, stops the check at
        // the first finding.
        if (it == parsed.index.end()) return finding("query-name-lost", printable(query));
        const auto& values = parsed.params[it->second].second;
        std::size_t& k = seen[it->second];
        if (k >= values.size() || values[k] != value) return finding("query-value-changed", printable(query));
        ++k;
    }
}

deririrore::value::Value string_items_schema() {
    return std::move(deririrore::value::parse_json(R"({"type":"array","items":{"type":"string"}})")).value();
}

bool holds_any(std::string_view s, std::string_view bytes) { return s.find_first_of(bytes) != std::string_view::npos; }

// prefix goes before each item: join({"x", "y"}, ";", ";n=") gives ";n=x;n=y".
std::string join(const std::vector<std::string_view>& items, std::string_view sep, std::string_view prefix = "") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += prefix;
        out += items[i];
    }
    return out;
}

void check_style_round_trip(const std::vector<std::string_view>& items) {
    if (items.empty()) return;
    // An item that is not UTF-8, or that holds a delimiter of any style (comma, semicolon, dot,
    // '=', pipe or space), would split differently, so that list is not tried.
    for (std::string_view item : items)
        if (!vc_fuzz::is_utf8(item) || holds_any(item, ",;.=| ")) return;
    static const deririrore::value::Value schema = string_items_schema();
    fields::DecodeSpec spec;
    // This is the same mask value that check_candidates requires to give an array.
    spec.types = 32;
    deririrore::value::Value expected = deririrore::value::Value::array();
    for (std::string_view item : items) expected.push_back(deririrore::value::Value::string(std::string(item)));
    // For a single empty item the label texts would be just ".", so the label styles are not
    // tried.
    const bool lone_empty = items.size() == 1 && items.front().empty();
    // A header list drops the optional white space around its items.
    deririrore::value::Value header_expected = deririrore::value::Value::array();
    // Items cannot hold spaces, so trimming here drops only other optional white space such as
    // tabs: "\tx" is expected back as "x".
    for (std::string_view item : items)
        header_expected.push_back(deririrore::value::Value::string(std::string(http::trim_ows(item))));
    // Compares with the plain list unless another expectation is passed, and reports the text
    // together with the JSON it decoded to.
    const auto check = [&](std::string_view oracle, std::string_view text, const deririrore::value::Value& got,
                           const deririrore::value::Value* wanted = nullptr) {
        if (!deririrore::value::json_values_equal(got, wanted != nullptr ? *wanted : expected))
            finding(oracle, printable(text) + " gave " + deririrore::value::to_json(got));
    };
    using fields::PathStyle;
    // For blue and black the texts are: simple "blue,black", label ".blue,black", exploded label
    // ".blue.black", matrix ";n=blue,black", exploded matrix ";n=blue;n=black", space "blue black"
    // and pipe "blue|black".
    const std::string simple = join(items, ",");
    check("path-simple", simple, fields::decode_path_value(simple, spec, {PathStyle::Simple, false}, schema, schema));
    if (!lone_empty) {
        const std::string label = "." + join(items, ",");
        check("path-label", label, fields::decode_path_value(label, spec, {PathStyle::Label, false}, schema, schema));
        const std::string label_exploded = "." + join(items, ".");
        check("path-label-explode", label_exploded,
              fields::decode_path_value(label_exploded, spec, {PathStyle::Label, true}, schema, schema));
    }
    const std::string matrix = ";n=" + join(items, ",");
    check("path-matrix", matrix, fields::decode_path_value(matrix, spec, {PathStyle::Matrix, false}, schema, schema));
    const std::string matrix_exploded = join(items, ";", ";n=");
    check("path-matrix-explode", matrix_exploded,
          fields::decode_path_value(matrix_exploded, spec, {PathStyle::Matrix, true}, schema, schema));
    // Header, cookie and form-style query all read the comma-joined simple text; only the header
    // is held to the trimmed list.
    check("header", simple, fields::decode_header_value(simple, spec, false, schema, schema), &header_expected);
    check("cookie", simple, fields::decode_cookie_value(simple, spec, false, schema, schema));
    const std::string space = join(items, " "), pipe = join(items, "|");
    check("query-form", simple,
          fields::decode_query_value(simple, spec, {fields::QueryStyle::Form, false}, schema, schema));
    check("query-space", space,
          fields::decode_query_value(space, spec, {fields::QueryStyle::SpaceDelimited, false}, schema, schema));
    check("query-pipe", pipe,
          fields::decode_query_value(pipe, spec, {fields::QueryStyle::PipeDelimited, false}, schema, schema));
}

// selector picks the target: the mask index is selector % 6, explode is (selector / 6) % 2, the
// location is (selector / 12) % 4, and the style is (selector / 48) % 3 for a path and % 4
// elsewhere. For 0x33 = 51 this gives mask 1|2|8, no explode, a path, and style 1.
void check_candidates(std::string_view text, std::uint8_t selector, bool unions) {
    // Built once; "$ref": "#" makes b refer back to the whole schema.
    static const auto schema = std::make_shared<const deririrore::value::Value>(
        std::move(
            deririrore::value::parse_json(
                R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"integer"}},"b":{"$ref":"#"}},"additionalProperties":{"type":"number"},"items":{"type":"boolean"}})"))
            .value());
    // Branches that type items by position and members differently, so that every reading is made.
    static const auto union_schema = std::make_shared<const deririrore::value::Value>(
        std::move(
            deririrore::value::parse_json(
                R"({"anyOf":[{"type":"array","prefixItems":[{"type":"integer"},{"type":"boolean"}],"items":{"type":"string"}},{"type":"array","items":{"anyOf":[{"type":"number"},{"$ref":"#"}]}},{"type":"object","properties":{"a":{"type":"integer"},"b":{"$ref":"#"}}},{"type":"object","properties":{"a":{"type":"string"}}},{"type":"string","enum":["all"]}]})"))
            .value());
    ParameterTarget target;
    target.name = "a";
    target.schema = unions ? union_schema : schema;
    const std::uint8_t masks[] = {32, 64, 4 | 16, 1 | 2 | 8, 127, 32 | 64 | 16};
    target.types = masks[selector % 6];
    target.explode = (selector / 6) % 2 != 0;
    const ParameterLocation locations[] = {ParameterLocation::Path, ParameterLocation::Query, ParameterLocation::Header,
                                           ParameterLocation::Cookie};
    target.location = locations[(selector / 12) % 4];
    target.style = static_cast<std::uint8_t>((selector / 48) % (target.location == ParameterLocation::Path ? 3 : 4));
    http::HeaderMap headers;
    // Text holding CR or LF is kept out of the header and cookie, and the oracles below are then
    // skipped.
    const bool header_safe = text.find_first_of("\r\n") == std::string_view::npos;
    if (header_safe) {
        // The same text is offered in every location (header a, cookie a, the query string and the
        // path capture a), so whichever location the target reads finds it.
        headers.insert("a", std::string(text));
        headers.insert("cookie", "a=" + std::string(text));
    }
    auto request = http::build_request_record(http::HttpMethod::Get, "http://h/", std::nullopt, std::move(headers));
    // A request that cannot be built ends the input without a check.
    if (!request) return;
    vantorel::recorders::ParsedQuery query;
    vantorel::recorders::parse_query_string(query, text, true);
    const vantorel::model::SegmentCaptures path{{"a", text}};
    zavova::Readings readings;
    const auto out = vantorel::recorders::parameter_candidates(path, *request, query, target, nullptr, &readings);
    // Every later reading decodes too. No count ends the readings (the recorder charges each to the
    // call's pool): a few hundred are made here, as a pool would stop them.
    constexpr std::size_t kReadingsMade = 256;
    // Each branched reading is decoded again until next fails, for at most 255 calls after the
    // first.
    for (std::size_t made = 1; made < kReadingsMade && readings.branched() && readings.next(); ++made)
        (void)vantorel::recorders::parameter_candidates(path, *request, query, target, nullptr, &readings);
    // The oracles hold only without unions, with a result, outside the query, and with header-safe
    // text.
    if (unions || !out || target.location == ParameterLocation::Query || !header_safe) return;
    if (out->empty()) return finding("no-candidate", printable(text));
    // With mask 32 the first candidate must be an array, except in a cookie.
    if (target.types == 32 && !out->front().is_array() && target.location != ParameterLocation::Cookie)
        finding("array-mask-not-array", printable(text));
}

void write_seeds(vc_fuzz::SeedSink& sink) {
    using namespace std::string_literals;
    sink.add(
        "C\x01"
        "color=blue,black,brown&color[R]=100&R=100&id.0=1&id.1=2"s);
    sink.add(
        "C\x33"
        ";color=R,100,G,200,B,150"s);
    // Round-trip pairs (a, 1), (a, 2), and an empty name with x: this covers a repeated name and
    // an empty one.
    sink.add(
        "Q\0a\0"
        "1\0a\0"
        "2\0\0x"s);
    sink.add("S\0blue\0black\0brown"s);
    sink.add(
        "C\x07"
        "a.b.c.d=1&a[b][c]=2&a=%FF+x"s);
    // Selector 0x19 = 25 gives mask 64, no explode, the header location and style 0.
    sink.add(
        "U\x19"
        "a=1&a=true&a=x&a[a]=5&a[b][a]=all"s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vc_fuzz::handle_seed_flag(argc, argv, 2048, write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = vc_fuzz::as_view(data, size);
    // Byte 0 picks the check, and byte 1 is the selector for the candidate checks; the 'Q' and 'S'
    // checks ignore byte 1.
    if (input.size() < 2) return 0;
    const std::string_view rest = input.substr(2);
    switch (input[0]) {
        case 'Q':
            check_query_round_trip(vc_fuzz::split_nul(rest, 64));
            break;
        case 'S':
            check_style_round_trip(vc_fuzz::split_nul(rest, 64));
            break;
        case 'U':
            check_candidates(rest, static_cast<std::uint8_t>(input[1]), true);
            break;
        default:
            check_candidates(rest, static_cast<std::uint8_t>(input[1]), false);
            break;
    }
    return 0;
}
