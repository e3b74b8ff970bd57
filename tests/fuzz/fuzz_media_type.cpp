// Media-type parser: never crashes, and what it accepts formats into a text that parses back to
// the same media type and formats to the same text. Seeds: the media types the test data's API
// documents declare (content keys, consumes and produces, encodings' contentType).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/media_type.hpp"

namespace {

using vc_fuzz::Value;

using namespace std::string_view_literals;

// Hand-written seeds cover a quoted parameter with an escaped quote and a blank, a structured
// suffix, wildcards, a q parameter, and mixed case with blanks around ';' and '='. The rest come
// from the JSON documents in the test data's openapi directory.
void write_seeds(vc_fuzz::SeedSink& sink) {
    for (std::string_view s : {"text/plain; charset=utf-8"sv, "multipart/form-data; boundary=\"a b\\\"c\""sv,
                               "application/vnd.api+json;ext=\"x\";profile=y"sv, "*/*;q=0.8"sv, "text/*"sv,
                               "Application/XML ; Charset = \"UTF-8\""sv}) {
        sink.add(s);
    }
    for (const auto& file : vc_fuzz::files_under(vc_fuzz::fs::path(vc_fuzz::testdata_dir()) / "openapi", ".json")) {
        // A file that yields no document is skipped; 64u << 20 is 67,108,864 bytes.
        auto doc = vc_fuzz::read_json_file(file, 64u << 20);
        if (!doc) continue;
        vc_fuzz::walk(*doc, [&](std::string_view key, const Value& value) {
            if (key == "content" && value.is_object()) {
                // A property named "content" is a schema: its keys hold no "/".
                for (const auto& member : value.as_object())
                    if (member.key.find('/') != std::string::npos) sink.add(member.key);
            } else if ((key == "consumes" || key == "produces") && value.is_array()) {
                for (const Value& item : value.as_array())
                    if (item.is_string()) sink.add(item.as_string());
            } else if (key == "contentType" && value.is_string()) {
                sink.add(value.as_string());
            }
        });
    }
}

// Aborting turns a broken property into a crash that the fuzzer records together with its input.
void check(bool condition) {
    if (!condition) std::abort();
}

// Holds for a non-empty name with no ASCII capital, no control, blank, DEL or non-ASCII byte, and
// no '/', ';' or '"'. For example "json" passes while "JSON" and "a b" fail, so the parser must
// give lower-cased, bare tokens.
bool is_lower_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F ||
            c == '/' || c == ';' || c == '"')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vc_fuzz::handle_seed_flag(argc, argv, 256, write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)http::is_text_media_type(text);
    // Taken from the raw text before parsing so it can be held against the parse: rejected text is
    // never XML, and accepted text is XML exactly when its subtype is "xml" or ends in "+xml".
    const bool xml = http::is_xml_media_type(text);
    auto parsed = http::parse_media_type(text);
    if (!parsed) {
        // An offset equal to size marks the end of the input.
        check(parsed.error().offset <= size);
        check(!xml);
        return 0;
    }
    check(is_lower_token(parsed->type));
    check(is_lower_token(parsed->subtype));
    for (const auto& p : parsed->parameters) check(is_lower_token(p.name));
    const auto [type, subtype] = http::split_media_type(*parsed);
    (void)http::is_json_media_type(type, subtype);
    // For "atom+xml" the size is 8 and the last four bytes are "+xml". The size test keeps size()
    // - 4 from wrapping for a subtype shorter than four bytes.
    check(xml == (subtype == "xml" || (subtype.size() > 3 && subtype.substr(subtype.size() - 4) == "+xml")));

    const std::string formatted = http::format_media_type(*parsed);
    // Formatting must reach a fixed point: the text reparses to an equal value, formats to the
    // same text, and the range matches itself.
    auto again = http::parse_media_type(formatted);
    check(again.has_value());
    check(*again == *parsed);
    check(http::format_media_type(*again) == formatted);
    check(http::media_range_matches(*parsed, *again));
    return 0;
}
