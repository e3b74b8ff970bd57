// What one recorded exchange costs. The input is a program of choices: its first byte picks a shape
// (one of the costly shapes below, or the free grammar), the rest the shape's sizes and, for the free
// grammar, a document built from the grammar of schemas (types, string and number checks, objects
// with properties, patternProperties and propertyNames, arrays, allOf, anyOf, oneOf, not, if, enum,
// references, chains of references that fan out or loop) with parameters in every location and a
// request and a response body of every media type, and an exchange that carries values from the
// grammar of instances (long numbers, long texts and names, many items and members), and an enum of
// many numbers behind a reference fan-out that digits kept as text ask of. A document
// stays under 100 KB, an exchange under 1 MB. Oracles: recording never throws; it takes at most
// about a second, so that work no limit bounds shows; a call that says no cut (no `cut_short`
// anywhere) counts what the same call counts with a pool four times larger, so that work the pool
// cut shows when its cut went unsaid; and a call that says a cut either spent its pool or is cut
// again with a pool a hundred times larger, so that a cut made while the pool could still pay (a share
// of the pool kept from a check that needed it) shows; where the exchange carries nothing a reader
// stops at, the larger call must have spent much of its pool too, so that a cut by a count shows.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deririrore/value/json.hpp"
#include "fuzz_support.hpp"
#include "vantorel/recorders/counts.hpp"
#include "vantorel/recorders/coverage_map.hpp"
#include "vantorel/recorders/record.hpp"

namespace {

using vantorel::recorders::CoverageMap;

constexpr std::size_t kMaxDocument = 100'000;
constexpr std::size_t kMaxExchange = 1'000'000;
// Fewer parameters and divisors than the benchmarks' 1,000: building such a map takes seconds under the
// sanitizers, while what one exchange costs shows as well with these.
constexpr std::size_t kMaxParameters = 100;
constexpr std::size_t kMaxDivisors = 200;
// What one exchange may take, in CPU seconds, is measured, not guessed: how much slower the
// sanitizers make this work ranges from 3 to 10 times by the kind of check, and the machine's own speed
// varies, so a fixed figure either flags exchanges the pool bounds or misses those it does not. Before
// fuzzing, every seed (each costly shape at its bounds, the costliest spending a call's whole pool, about
// a second without the sanitizers) is recorded once; an exchange may take this many times the slowest.
// Work no limit bounds grows with the input far past that; a bounded call stays within it.
constexpr double kSlowestSeedsPerExchange = 2.5;
// Below this a seed's time is noise, not a measure of the pool.
constexpr double kLeastSecondsPerExchange = 1.0;
double g_seconds_per_exchange = kLeastSecondsPerExchange;
// The pool of the comparison call: large enough that what the bounded call finished, it finishes too,
// and that work its pool cut unsaid goes further; small enough that the comparison, which walks as far
// as its pool lets it (a chain of references fanning out, say), stays within a few seconds.
constexpr std::uint64_t kLargePool = 4 * vantorel::recorders::kValueStepBase;
// The pool of the call that checks a cut: where the bounded call said a cut with more than a hundredth
// of its pool left, a call with a pool a hundred times larger must say it too; one that does not was
// cut for something other than what the call could pay.
constexpr std::uint64_t kCutCheckPool = 100 * vantorel::recorders::kValueStepBase;
constexpr std::uint64_t kPoolSpentBelow = vantorel::recorders::kValueStepBase / 100;
// The work a call does beside what it is charged: its CPU time against the checks it was charged (what
// its values carried and what it drew from the pool), plus one per 8 bytes of the exchange for reading
// it and a constant for a call's scratch. The seconds one check may take are measured on the seeds of
// the shapes whose cost is known (the costliest kind of check there sets it), so that the sanitizers and
// the machine's speed scale both sides alike; an exchange whose work exceeds this many times its charge
// did work no charge paid for, which grows with the input while its charge does not.
constexpr double kWorkPerCharge = 8;
constexpr std::uint64_t kFreeChecks = 5'000;
// What an exchange whose readings cost what reading each member once per union branch costs may be
// charged: this many checks per byte of its document and of the exchange, beside the free checks. A
// choice that reads every combination of its unions, or every branch again for each branch, grows past
// it with the branches and members while the bytes grow linearly.
constexpr std::uint64_t kLinearChecksPerByte = 4;
constexpr std::uint64_t kCalibratingCharge = 100'000;
double g_seconds_per_check = 0;

// The input read as choices; past its end every choice is the first.
class Choices {
public:
    explicit Choices(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t byte() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : byte() % n; }
    bool flag() { return (byte() & 1) != 0; }
    // 0..max from two bytes, or max itself after a first byte 0xff (as the seeds ask for the bounds).
    std::size_t count(std::size_t max) {
        const std::size_t high = byte();
        if (high == 0xff) return max;
        return ((high << 8) | byte()) % (max + 1);
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number(std::size_t n) { return std::to_string(n); }

// Patterns of every cost: plain, anchored, and those whose automaton may split a text many ways.
// Written as the pattern itself: json_string escapes its backslashes for the document. The last ones
// are the costly shapes of counted repetitions: of an astral character, of an anchor, and one anchored
// at its end only.
constexpr std::string_view kPatterns[] = {
    "^[a-z]*$",
    "^[a-z0-9_]*_1$",
    "^(\\w{1,20}\\s?){1,2000}$",
    "[a-z]{0,999}[a-y]{0,999}z",
    ".{0,1000}x.{0,1000}y",
    "^([a-z]{2,10},?){1,200}$",
    "^(a{1,100}){1,100}$",
    "^\\d+$",
    "^([a-z0-9]{1,63}\\.?){1,127}$",
    "^(?=(a|aa)*$)",
    "(?:\\u{1F600}{1,44}){5,2216}",
    "^(?:^|a){1,100000}$",
    "(\\w{1,20}\\s?){1,2000}!$",
};
constexpr std::string_view kTypes[] = {"integer", "number", "string", "boolean", "array", "object", "null"};
constexpr std::string_view kNames[] = {"a", "b", "kind", "n", "m0", "m1", "c"};
constexpr std::string_view kMediaTypes[] = {"application/json", "application/x-www-form-urlencoded",
                                            "multipart/form-data", "application/xml", "text/plain"};
constexpr std::string_view kLocations[] = {"query", "header", "cookie", "path", "querystring"};

struct Generated {
    // Whether the exchange carries nothing a reader stops at (no nesting, no bracket names, no part
    // headers past a limit): a cut of it can only be the pool's.
    bool readers_unbounded = false;
    // Whether the exchange's cost is about what reading each member once per union branch costs:
    // what it is charged (a cut's whole pool included) stays within a few checks per byte of the
    // document and the exchange.
    bool linear = false;
    std::string document;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string body_type;
    std::optional<std::string> response;
    std::string response_type = "application/json";
};

// Schemas from the grammar; `named` schemas s0..s{named-1} exist to refer to.
class SchemaGrammar {
public:
    SchemaGrammar(Choices& choices, std::size_t named) : c_(choices), named_(named) {}

    std::string schema(int depth) {
        if (depth >= 4) return leaf();
        switch (c_.pick(16)) {
            case 0:
                return leaf();
            case 1:
                return R"({"type": ["integer", "string"]})";
            case 2:
                return R"({"type": "string", "minLength": )" + number(c_.count(4)) + R"(, "maxLength": )" +
                       number(c_.count(70000)) + R"(, "pattern": )" + pattern() + "}";
            case 3:
                return R"({"type": "number", "minimum": -5, "multipleOf": 0.)" + std::string(c_.count(40), '0') + "7}";
            case 4: {
                std::string properties;
                for (std::size_t i = 0, n = 1 + c_.pick(3); i < n; ++i)
                    properties +=
                        (i ? ", " : "") + json_string(kNames[c_.pick(std::size(kNames))]) + ": " + schema(depth + 1);
                std::string out = R"({"type": "object", "properties": {)" + properties + "}";
                if (c_.flag()) out += R"(, "required": [)" + json_string(kNames[c_.pick(std::size(kNames))]) + "]";
                if (c_.flag())
                    out += R"(, "additionalProperties": )" + (c_.flag() ? std::string("false") : schema(depth + 1));
                return out + "}";
            }
            case 5:
                return pattern_properties(c_.count(1000), c_.flag());
            case 6:
                return R"({"type": "object", "propertyNames": )" + schema(depth + 1) + "}";
            case 7:
                return R"({"type": "array", "items": )" + schema(depth + 1) +
                       (c_.flag() ? R"(, "contains": )" + schema(depth + 1) : std::string()) + "}";
            case 8:
            case 9:
            case 10: {
                static constexpr std::string_view kCombinators[] = {"allOf", "anyOf", "oneOf"};
                return "{" + json_string(kCombinators[c_.pick(3)]) + ": [" + schema(depth + 1) + ", " +
                       schema(depth + 1) + "]}";
            }
            case 11:
                return R"({"not": )" + schema(depth + 1) + "}";
            case 12:
                return R"({"if": )" + schema(depth + 1) + R"(, "then": )" + schema(depth + 1) + R"(, "else": )" +
                       schema(depth + 1) + "}";
            case 13:
                return reference();
            case 14:
                return R"({"enum": ["a", 1, null, {"x": 1}]})";
            default:
                return "{" + kinds() + "}";
        }
    }

    std::string reference() {
        if (named_ == 0) return leaf();
        return R"({"$ref": "#/components/schemas/s)" + number(c_.pick(named_)) + "\"}";
    }

    std::string last_named() {
        if (named_ == 0) return leaf();
        return R"({"$ref": "#/components/schemas/s)" + number(named_ - 1) + "\"}";
    }

    std::string pattern() { return json_string(kPatterns[c_.pick(std::size(kPatterns))]); }

    // `count` patternProperties, the first a costly pattern when asked, and `more` members besides.
    std::string pattern_properties(std::size_t count, bool costly, const std::string& more = "") {
        std::string out = R"({"type": "object", "patternProperties": {)";
        for (std::size_t i = 0; i < count; ++i) {
            out += (i ? ", " : "");
            out += costly && i == 0 ? pattern() : json_string("^[a-z0-9_]*_" + number(i) + "$");
            out += R"(: {"type": "integer"})";
        }
        return out + "}" + (more.empty() ? "" : ", " + more) + "}";
    }

    // Branches that type the members m0 and m1 differently: a value reads one way per branch; the
    // member c refers to the last named schema (the top of a chain, which a trace walks once).
    std::string kinds() {
        std::string out = R"("anyOf": [)";
        for (std::size_t b = 0, n = 2 + c_.pick(3); b < n; ++b) {
            out += (b ? ", " : "");
            out += R"({"type": "object", "properties": {"m0": {"type": )" + json_string(kTypes[b % 4]) +
                   R"(}, "m1": {"type": )" + json_string(kTypes[(b + 1) % 4]) + R"(}, "c": )" + last_named() + "}}";
        }
        return out + "]";
    }

private:
    std::string leaf() { return R"({"type": )" + json_string(kTypes[c_.pick(std::size(kTypes))]) + "}"; }

    Choices& c_;
    std::size_t named_;
};

// The components: a chain s0..sD (each level a combinator of two references to the level below, and
// one to itself when it loops) or schemas from the grammar, which may refer to each other.
std::string components(Choices& c, std::size_t& named, std::string& top) {
    std::string out = R"({"schemas": {)";
    if (c.flag()) {
        const std::size_t depth = 1 + c.count(30);
        static constexpr std::string_view kCombinators[] = {"allOf", "anyOf"};
        const std::string_view combinator = kCombinators[c.pick(2)];
        const bool loop = c.flag();
        const bool negated = c.flag();
        SchemaGrammar leaf(c, 0);
        // A bottom most values pass makes every level's branches all walked.
        out += R"("s0": )" +
               (c.flag() ? std::string(R"({"type": ["integer", "string"], "maxLength": 64})") : leaf.schema(3));
        for (std::size_t i = 1; i <= depth; ++i) {
            const std::string below = R"({"$ref": "#/components/schemas/s)" + number(i - 1) + "\"}";
            std::string branches = below + ", " + below;
            if (loop) branches += R"(, {"$ref": "#/components/schemas/s)" + number(i) + "\"}";
            out += ", \"s" + number(i) + "\": {" + json_string(combinator) + ": [" + branches + "]";
            if (negated) out += R"(, "not": {"not": )" + below + "}";
            out += "}";
        }
        named = depth + 1;
        top = R"({"$ref": "#/components/schemas/s)" + number(depth) + "\"}";
        return out + "}}";
    }
    named = 1 + c.pick(4);
    SchemaGrammar grammar(c, named);
    for (std::size_t i = 0; i < named; ++i) out += (i ? ", " : "") + ("\"s" + number(i) + "\": ") + grammar.schema(1);
    top = grammar.reference();
    return out + "}}";
}

// Instances from the grammar, as JSON text; `budget` bytes at most.
class ValueGrammar {
public:
    explicit ValueGrammar(Choices& choices) : c_(choices) {}

    std::string value(int depth, std::size_t budget) {
        switch (depth >= 3 ? c_.pick(5) : c_.pick(9)) {
            case 0:
                return number(c_.count(1000));
            case 1:
                return std::string(1 + std::min(budget, c_.count(100000)), static_cast<char>('1' + c_.pick(9)));
            case 2:
                return json_string(std::string(1 + c_.pick(12), static_cast<char>('a' + c_.pick(26))));
            case 3:
                return json_string(text(std::min(budget, c_.count(65536))));
            case 4:
                return c_.flag() ? "true" : "null";
            case 5: {
                const std::string item = value(depth + 1, 64);
                const std::size_t n = std::min(c_.count(8000), budget / (item.size() + 1));
                std::string out = "[";
                for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
                return out + "]";
            }
            case 6: {
                std::string out = "{";
                for (std::size_t i = 0, n = 1 + c_.pick(4); i < n; ++i)
                    out += (i ? ", " : "") + json_string(kNames[c_.pick(std::size(kNames))]) + ": " +
                           value(depth + 1, budget / 4);
                return out + "}";
            }
            case 7:
                return "{" + json_string(text(std::min(budget, c_.count(65536)))) + ": 1}";
            default: {
                const std::size_t n = std::min(c_.count(20000), budget / 16);
                std::string out = "{";
                for (std::size_t i = 0; i < n; ++i)
                    out += (i ? ", " : "") + json_string("f" + number(i) + "_x") + ": 1";
                return out + "}";
            }
        }
    }

    // A text of `size` bytes: one letter repeated, words, or a letter run that ends as the costly
    // patterns want.
    std::string text(std::size_t size) {
        switch (c_.pick(5)) {
            case 0:
                return std::string(size, static_cast<char>('a' + c_.pick(26)));
            case 1: {
                std::string out;
                while (out.size() + 6 <= size) out += "word, ";
                return out;
            }
            case 2: {
                // An astral character repeated (four bytes each).
                std::string out;
                while (out.size() + 4 <= size) out += "\xF0\x9F\x98\x80";
                return out;
            }
            case 3: {
                // Runs of 21 letters between blanks, ending as no word does.
                std::string out;
                while (out.size() + 23 <= size) out += std::string(21, 'w') + " ";
                return out + "!";
            }
            default:
                return std::string(size > 0 ? size - 1 : 0, 'a') + "z";
        }
    }

private:
    Choices& c_;
};

// A JSON text as a form, a multipart body, XML or plain text: members become fields.
std::string encoded_body(std::string_view media_type, const deririrore::value::Value& value, std::string_view json) {
    using deririrore::value::to_json;
    auto scalar = [](const deririrore::value::Value& v) { return v.is_string() ? v.as_string() : to_json(v); };
    if (media_type == "application/json") return std::string(json);
    if (media_type == "text/plain") return scalar(value);
    std::string out;
    const bool object = value.is_object();
    auto each = [&](auto&& add) {
        if (!object) return add(std::string("v"), scalar(value));
        for (const auto& member : value.as_object()) add(member.key, scalar(member.value));
    };
    if (media_type == "application/x-www-form-urlencoded") {
        each([&](const std::string& k, const std::string& v) { out += (out.empty() ? "" : "&") + k + "=" + v; });
    } else if (media_type == "multipart/form-data") {
        each([&](const std::string& k, const std::string& v) {
            out += "--B\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
        });
        out += "--B--\r\n";
    } else {
        out = "<root>";
        each([&](const std::string& k, const std::string& v) {
            const bool name =
                !k.empty() && std::all_of(k.begin(), k.end(), [](char ch) { return std::isalnum(ch) || ch == '_'; });
            const std::string tag = name && !std::isdigit(k.front()) ? k : "v";
            out += "<" + tag + ">" + v + "</" + tag + ">";
        });
        out += "</root>";
    }
    return out;
}

// A value's text in a parameter: a scalar as it is, members and items joined by commas.
std::string parameter_text(const deririrore::value::Value& value) {
    using deririrore::value::to_json;
    auto scalar = [](const deririrore::value::Value& v) { return v.is_string() ? v.as_string() : to_json(v); };
    std::string out;
    if (value.is_array()) {
        for (const auto& item : value.as_array()) out += (out.empty() ? "" : ",") + scalar(item);
    } else if (value.is_object()) {
        for (const auto& member : value.as_object())
            out += (out.empty() ? "" : ",") + member.key + "," + scalar(member.value);
    } else {
        out = scalar(value);
    }
    return out;
}

std::string percent_escaped(std::string_view text) {
    std::string out;
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == ',' || ch == '_' || ch == '.' || ch == '-') {
            out += static_cast<char>(ch);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

std::string document(const std::string& parameters, const std::string& body, const std::string& response,
                     const std::string& schemas) {
    std::string operation = R"({"responses": {"200": {"description": "ok")";
    if (!response.empty()) operation += R"(, "content": )" + response;
    operation += "}}";
    if (!parameters.empty()) operation += R"(, "parameters": [)" + parameters + "]";
    if (!body.empty()) operation += R"(, "requestBody": {"content": )" + body + "}";
    operation += "}";
    return R"({"openapi": "3.1.0", "info": {"title": "t", "version": "1"}, "paths": {"/x/{path}": {"post": )" +
           operation + R"(}}, "components": )" + schemas + "}";
}

// The costly shapes, each with its sizes from the choices, and the free grammar.
enum class Shape : std::uint8_t {
    FormReadings,     // 1,000 patternProperties beside branches typing members differently, a large form
    ResponseChain,    // the looping anyOf chain as the items of a response array
    NamesChain,       // a chain of references below propertyNames
    PatternNames,     // 1,000 patternProperties and one long name
    MultipleOf,       // 1,000 multipleOf divisors and a long number
    CostlyPattern,    // a pattern that may split a long text many ways
    ChainParameters,  // the looping allOf chain as the schema of many query parameters
    ShortValues,      // many short texts against a pattern, each searched on its own
    UnionMembers,     // up to 64 members each a union of lists and a text, or two object shapes typing them
    NestedUnion,      // a member whose union nests through references, each level a list of the one below or it
    WeighedMembers,   // up to 200 list-or-text members under `not`, a condition or `dependentSchemas` of the whole
    BracketMembers,   // a form field that is an object of up to 200 union members written in brackets
    ListMembers,      // a form or multipart field that is a list of up to 16 objects of union members, in brackets
    UnionBranches,    // a oneOf of up to 200 object branches each typing 8 union members its own way
    NamedNumbers,     // digits that stay text asking an enum of up to 9,000 numbers behind a reference fan-out
    Grammar,
    Count
};

std::optional<Generated> generate(std::string_view input) {
    if (input.empty()) return std::nullopt;
    Choices c(input.substr(1));
    const auto shape = static_cast<Shape>(static_cast<std::uint8_t>(input[0]) % static_cast<int>(Shape::Count));
    Generated g;
    g.url = "http://h/x/1";
    // Members sent by their own names: a form or multipart field each, or an exploded or deepObject
    // query object's members.
    const bool by_members = shape == Shape::UnionMembers || shape == Shape::NestedUnion ||
                            shape == Shape::WeighedMembers || shape == Shape::BracketMembers ||
                            shape == Shape::ListMembers || shape == Shape::UnionBranches;
    g.readers_unbounded = by_members;
    g.linear = shape == Shape::ListMembers || shape == Shape::UnionBranches;
    const std::string_view media_type = kMediaTypes[c.pick(std::size(kMediaTypes))];
    const std::string_view location = kLocations[c.pick(std::size(kLocations))];
    std::size_t named = 0;
    std::string top;
    std::string schemas = components(c, named, top);
    SchemaGrammar grammar(c, named);
    ValueGrammar values(c);
    std::string schema;      // of the one value the shape sends
    std::string value_json;  // that value
    bool response = false;
    switch (shape) {
        case Shape::FormReadings: {
            schema = grammar.pattern_properties(c.count(1000), false, grammar.kinds());
            value_json = R"({"c": 7, "m0": 1, "m1": true)";
            for (std::size_t i = 0, n = c.count(77000); i < n; ++i) value_json += R"(, "f)" + number(i) + R"(_x": 1)";
            value_json += "}";
            break;
        }
        case Shape::ResponseChain: {
            schema = R"({"type": "array", "items": )" + top + "}";
            const std::string item = c.flag() ? "1" : R"("a")";
            value_json = "[" + item;
            for (std::size_t i = 0, n = c.count(8000); i < n; ++i) value_json += "," + item;
            value_json += "]";
            response = true;
            break;
        }
        case Shape::NamesChain:
            schema = R"({"type": "object", "propertyNames": )" + top + "}";
            value_json = values.value(2, kMaxExchange / 2);
            break;
        case Shape::PatternNames:
            schema = grammar.pattern_properties(c.count(1000), c.flag());
            value_json = "{" + json_string(values.text(c.count(65535))) + ": 1}";
            break;
        case Shape::MultipleOf: {
            schema = R"({"type": "number", "allOf": [)";
            for (std::size_t i = 0, n = c.count(kMaxDivisors); i < n; ++i)
                schema += (i ? ", " : "") + std::string(R"({"multipleOf": 0.)") + std::string(i % 7, '0') +
                          number(i + 1) + "7}";
            schema += "]}";
            value_json = std::string(1 + c.count(100000), '7');
            break;
        }
        case Shape::CostlyPattern:
            if (c.flag()) {
                // Many distinct costly patterns, any of which a value may satisfy.
                schema = R"({"type": "string", "anyOf": [)";
                for (std::size_t i = 0, n = 1 + c.count(19); i < n; ++i)
                    schema += (i ? ", " : "") + std::string(R"({"pattern": "^(\\w{1,20}\\s?){1,)") + number(2000 + i) +
                              R"(}$"})";
                schema += "]}";
            } else {
                schema = R"({"type": "string", "pattern": )" + grammar.pattern() + "}";
            }
            value_json = json_string(values.text(c.count(65536)));
            break;
        case Shape::ShortValues: {
            schema = R"({"type": "array", "items": {"type": "string", "pattern": )" + grammar.pattern() + "}}";
            const std::string item = json_string(values.text(c.count(255)));
            value_json = "[" + item;
            for (std::size_t i = 0, n = c.count(4000); i < n; ++i) value_json += "," + item;
            value_json += "]";
            break;
        }
        case Shape::UnionMembers: {
            const std::size_t n = 1 + c.count(63);
            const std::string_view union_keyword = c.flag() ? "oneOf" : "anyOf";
            const bool shapes = c.flag();
            static constexpr std::string_view kTexts[] = {"x", "5", "true", "all", "1.5", "-3"};
            std::string members;
            std::string typed_a;
            std::string typed_b;
            value_json = shapes ? R"({"kind": ")" + std::string(c.flag() ? "a" : "b") + "\"" : "{";
            for (std::size_t i = 0; i < n; ++i) {
                const std::string name = json_string("m" + number(i));
                members += (i ? ", " : "") + name + R"(: {)" + json_string(union_keyword) +
                           R"(: [{"type": "array", "items": {"type": "integer"}}, {"type": "array", "items": )"
                           R"({"type": "boolean"}}, {"type": "string", "enum": ["all"]}]})";
                typed_a += ", " + name +
                           R"(: {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": ["all"]}]})";
                typed_b += ", " + name + R"(: {"type": "integer"})";
                value_json += (shapes || i ? ", " : "") + name + ": " + json_string(kTexts[c.pick(std::size(kTexts))]);
            }
            value_json += "}";
            schema = shapes ? "{" + json_string(union_keyword) +
                                  R"(: [{"type": "object", "properties": {"kind": {"const": "a"})" + typed_a +
                                  R"(}}, {"type": "object", "properties": {"kind": {"const": "b"})" + typed_b + "}}]}"
                            : R"({"type": "object", "properties": {)" + members + "}}";
            break;
        }
        case Shape::NestedUnion: {
            // u0 an integer, u(k+1) a list of u(k) or u(k) itself: a text reads as each depth of list.
            const std::size_t depth = 1 + c.count(29);
            schemas = R"({"schemas": {"u0": {"type": "integer"})";
            for (std::size_t k = 1; k <= depth; ++k) {
                const std::string below = R"({"$ref": "#/components/schemas/u)" + number(k - 1) + "\"}";
                schemas +=
                    ", \"u" + number(k) + R"(": {"anyOf": [{"type": "array", "items": )" + below + "}, " + below + "]}";
            }
            schemas += "}}";
            schema = R"({"type": "object", "properties": {"f": {"$ref": "#/components/schemas/u)" + number(depth) +
                     R"("}, "g": {"type": "integer"}}})";
            static constexpr std::string_view kTexts[] = {"5", "x", "-3"};
            value_json = R"({"f": )" + json_string(kTexts[c.pick(std::size(kTexts))]) + R"(, "g": 1})";
            break;
        }
        case Shape::WeighedMembers:
        case Shape::BracketMembers: {
            // Members each read as a list or a text (the lists of integers or booleans or "all", in
            // brackets), one keyword over the whole weighing them: a member sent "x" reads one way.
            const std::size_t n = 1 + c.count(199);
            const std::string last = json_string("m" + number(n - 1));
            const bool brackets = shape == Shape::BracketMembers;
            const std::string member =
                brackets ? R"({"oneOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "array", )"
                           R"("items": {"type": "boolean"}}, {"type": "string", "enum": ["all"]}]})"
                         : R"({"type": ["array", "string"], "items": {"type": "integer"}})";
            std::string members;
            std::string sent;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string name = "m" + number(i);
                members += (i ? ", " : "") + json_string(name) + ": " + member;
                const std::string_view text = c.flag() ? "x" : (i == 0 ? "5" : "7");
                sent += (i ? ", " : "") + json_string(name) + ": " + json_string(text);
            }
            // Each refuses the members all read as text.
            static constexpr std::string_view kWeighing[] = {
                R"("not": {"properties": {"m0": {"type": "string"}}})",
                R"("if": {"properties": {"m0": {"type": "string"}}}, "then": {"properties": )"
                R"({"LAST": {"type": "array"}}, "required": ["LAST"]})",
                R"("dependentSchemas": {"m0": {"properties": {"LAST": {"type": "array"}}, "required": ["LAST"]}})",
            };
            std::string weighing(kWeighing[c.pick(std::size(kWeighing))]);
            for (std::size_t at = weighing.find("\"LAST\""); at != std::string::npos; at = weighing.find("\"LAST\""))
                weighing.replace(at, 6, last);
            const std::string object = R"({"type": "object", "properties": {)" + members + "}, " + weighing + "}";
            if (brackets) {
                schema = R"({"type": "object", "properties": {"k": {"type": "integer"}, "o": )" + object + "}}";
                value_json = R"({"k": 1, "o": {)" + sent + "}}";
            } else {
                schema = object;
                value_json = "{" + sent + "}";
            }
            break;
        }
        case Shape::ListMembers: {
            // arr[0][m0]=5&arr[0][m1]=5&arr[1][m0]=5...: each member an integer or a list of at least two,
            // so that "5" reads two ways at every member of every item.
            const std::size_t items = 1 + c.count(15);
            const std::string member =
                R"({"anyOf": [{"type": "array", "items": {"type": "integer"}, "minItems": 2}, {"type": "integer"}]})";
            schema = R"({"type": "object", "properties": {"arr": {"type": "array", "items": {"type": "object", )"
                     R"("properties": {"m0": )" +
                     member + R"(, "m1": )" + member + "}}}}}";
            const bool wrong = c.flag();
            value_json = R"({"arr": [)";
            for (std::size_t i = 0; i < items; ++i)
                value_json += std::string(i ? ", " : "") + R"({"m0": "5", "m1": )" +
                              (wrong && i == items / 2 ? R"("x")" : R"("5")") + "}";
            value_json += "]}";
            break;
        }
        case Shape::UnionBranches: {
            // Branch i types member m(j) as a list or a text where i + j is even, else an integer or a
            // text; a const kind and a not over m1 besides. Every member "x", the kind none or the last.
            const std::size_t branches = 1 + c.count(199);
            schemas = R"({"schemas": {"L": {"type": ["array", "string"], "items": {"type": "integer"}}, )"
                      R"("I": {"type": ["integer", "string"]}}})";
            schema = R"({"oneOf": [)";
            for (std::size_t i = 0; i < branches; ++i) {
                schema += std::string(i ? "," : "") + R"({"type":"object","properties":{"kind":{"const":"k)" +
                          number(i) + "\"}";
                for (std::size_t j = 0; j < 8; ++j)
                    schema +=
                        ",\"m" + number(j) + R"(":{"$ref":"#/components/schemas/)" + ((i + j) % 2 ? "I" : "L") + "\"}";
                schema += R"(},"required":["kind"],"not":{"properties":{"m1":{"type":"integer"}},"required":["m1"]}})";
            }
            schema += "]}";
            value_json = R"({"kind": ")" + (c.flag() ? "k" + number(branches - 1) : std::string("x")) + "\"";
            for (std::size_t j = 0; j < 8; ++j) value_json += R"(, "m)" + number(j) + R"(": "x")";
            value_json += "}";
            break;
        }
        case Shape::NamedNumbers: {
            // s0 an enum of numbers, each level above it an anyOf of two references to the one below
            // (2^depth roads onto it); the value's digits stay text by its pattern beside a type list,
            // and ask whether the enum names their number: as many query parameters, or as a list.
            const std::size_t size = 1 + c.count(9000);
            const std::size_t depth = 1 + c.count(24);
            schemas = R"({"schemas": {"s0": {"enum": [)";
            for (std::size_t i = 0; i < size; ++i) schemas += (i ? "," : "") + number(i);
            schemas += "]}";
            for (std::size_t k = 1; k <= depth; ++k) {
                const std::string below = R"({"$ref": "#/components/schemas/s)" + number(k - 1) + R"("})";
                schemas += ", \"s" + number(k) + R"(": {"anyOf": [)" + below + ", " + below + "]}";
            }
            schemas += "}}";
            top =
                R"({"type": ["integer", "string"], "pattern": "^[0-9]+$", "allOf": [{"$ref": "#/components/schemas/s)" +
                number(depth) + "\"}]}";
            // A number the enum names, or one past it.
            const std::string text = "\"" + number(c.flag() ? c.pick(size) : size + c.count(1000)) + "\"";
            if (c.flag()) {
                schema = top;
                value_json = text;
            } else {
                schema = R"({"type": "array", "items": )" + top + "}";
                value_json = "[" + text;
                for (std::size_t i = 0, n = c.count(2000); i < n; ++i) value_json += "," + text;
                value_json += "]";
            }
            break;
        }
        case Shape::ChainParameters:
        case Shape::Grammar:
        case Shape::Count:
            schema = shape == Shape::ChainParameters ? top : grammar.schema(0);
            value_json = values.value(0, kMaxExchange / 2);
            response = c.flag();
            break;
    }
    auto value = deririrore::value::parse_json(value_json);
    if (!value) return std::nullopt;

    std::string parameters;
    std::string body;
    std::string response_content;
    if (response) {
        const std::string_view type = c.flag() ? "application/json" : "application/xml";
        response_content = "{" + json_string(type) + R"(: {"schema": )" + schema + "}}";
        g.response_type = std::string(type);
        g.response = encoded_body(type, *value, value_json);
    } else if (shape == Shape::ChainParameters || (shape == Shape::NamedNumbers && schema == top && c.flag())) {
        std::string query;
        for (std::size_t i = 0, n = 1 + c.count(kMaxParameters); i < n; ++i) {
            parameters += (i ? ", " : "") + std::string(R"({"name": "p)") + number(i) +
                          R"(", "in": "query", "schema": )" + top + "}";
            query += (i ? "&p" : "?p") + number(i) + "=" + percent_escaped(parameter_text(*value).substr(0, 64));
        }
        g.url += query;
    } else if (shape == Shape::ListMembers) {
        // The list's members in brackets, "arr[0][m0]=5", in a form or a multipart body.
        const bool form = c.flag();
        body = "{" + json_string(form ? "application/x-www-form-urlencoded" : "multipart/form-data") +
               R"(: {"schema": )" + schema + "}}";
        std::string out;
        const auto& items = value->find("arr")->as_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            for (const auto& member : items[i].as_object()) {
                const std::string name = "arr[" + number(i) + "][" + member.key + "]";
                if (form)
                    out += (out.empty() ? "" : "&") + percent_escaped(name) + "=" + member.value.as_string();
                else
                    out += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                           member.value.as_string() + "\r\n";
            }
        }
        if (!form) out += "--B--\r\n";
        g.body = out;
        g.body_type = form ? "application/x-www-form-urlencoded" : "multipart/form-data; boundary=B";
    } else if (shape == Shape::BracketMembers) {
        // The object's members in brackets, "o[m0]=5", in a form body, read by its field's style or as
        // deepObject's.
        const std::string encoding = c.flag() ? R"(, "encoding": {"o": {"style": "deepObject"}})" : "";
        body = R"({"application/x-www-form-urlencoded": {"schema": )" + schema + encoding + "}}";
        std::string form = "k=1";
        for (const auto& member : value->find("o")->as_object())
            form += "&o%5B" + member.key + "%5D=" + percent_escaped(member.value.as_string());
        g.body = form;
        g.body_type = "application/x-www-form-urlencoded";
    } else if (c.flag() || location == "querystring") {
        body = "{" + json_string(media_type) + R"(: {"schema": )" + schema + "}}";
        g.body = encoded_body(media_type, *value, value_json);
        g.body_type = media_type == "multipart/form-data" ? "multipart/form-data; boundary=B" : std::string(media_type);
    } else {
        std::string fields;
        if (location == "query" && c.flag()) fields = c.flag() ? R"(, "style": "deepObject")" : R"(, "explode": false)";
        if (location == "cookie") fields = R"(, "explode": false)";
        const std::string name = location == "path" ? "path" : "v";
        parameters = R"({"name": )" + json_string(name) + R"(, "in": )" + json_string(location) + R"(, "schema": )" +
                     schema + (location == "path" ? R"(, "required": true)" : "") + fields + "}";
        const std::string text = parameter_text(*value);
        if (location == "query" && by_members && value->is_object()) {
            // Each member by its own name: an exploded object, or deepObject's brackets.
            const bool deep = fields.find("deepObject") != std::string::npos;
            if (!deep) fields.clear();
            parameters = R"({"name": "v", "in": "query", "schema": )" + schema + fields + "}";
            std::string query;
            for (const auto& member : value->as_object()) {
                const std::string member_text = parameter_text(member.value);
                query += (query.empty() ? "?" : "&") + (deep ? "v[" + member.key + "]" : member.key) + "=" +
                         percent_escaped(member_text);
            }
            g.url += query;
        } else if (location == "query") {
            g.url += "?v=" + percent_escaped(text);
        } else if (location == "path") {
            g.url = "http://h/x/" + percent_escaped(text);
        } else if (location == "header") {
            g.headers.emplace_back("v", text);
        } else {
            g.headers.emplace_back("Cookie", "v=" + text);
        }
    }
    g.document = document(parameters, body, response_content, schemas);
    const std::size_t exchange = g.url.size() + (g.body ? g.body->size() : 0) + (g.response ? g.response->size() : 0);
    if (g.document.size() > kMaxDocument || exchange > kMaxExchange) return std::nullopt;
    return g;
}

std::optional<http::Interaction> interaction_of(const Generated& g) {
    http::HeaderMap headers;
    for (const auto& [name, value] : g.headers) headers.insert(name, value);
    if (g.body) headers.insert("Content-Type", g.body_type);
    auto request = http::build_request_record(http::HttpMethod::Post, g.url, g.body, std::move(headers));
    if (!request) return std::nullopt;
    http::Interaction interaction{std::move(*request), std::nullopt, 100.0};
    if (g.response) {
        http::ResponseRecord response;
        response.status = 200;
        response.body = *g.response;
        response.headers.insert("Content-Type", g.response_type);
        interaction.response = std::move(response);
    }
    return interaction;
}

// The values of the map whose counts a limit cut.
std::uint64_t values_cut(const CoverageMap& map) {
    std::uint64_t cut = 0;
    for (const auto& path : map.routes.paths) {
        for (auto [method, record] : path.methods) {
            for (const auto& parameter : record.parameters) cut += parameter.holder.cut_short;
            for (const auto& response : record.responses)
                for (const auto& body : response.bodies) cut += body.holder.cut_short;
            for (const auto& body : record.default_response.bodies) cut += body.holder.cut_short;
        }
    }
    return cut;
}

// This thread's CPU time: other processes on a loaded machine and libFuzzer's own threads do not count.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seeds: each costly shape at the largest sizes its bounds allow, in three locations and media types,
// over schemas of the grammar, a chain of 31 levels of allOf that fans out, or one of anyOf that loops
// and negates.
template <typename Add>
void each_seed(Add&& add) {
    for (int shape = 0; shape < static_cast<int>(Shape::Count); ++shape) {
        for (std::uint8_t variant = 0; variant < 3; ++variant) {
            std::string seed(1, static_cast<char>(shape));
            seed += static_cast<char>(variant);       // media type
            seed += static_cast<char>(variant + 1);   // location
            seed += static_cast<char>(variant != 0);  // a chain, or schemas of the grammar
            if (variant == 1) seed += std::string{'\xff', '\0', '\0', '\0', '\x01'};
            if (variant == 2) seed += std::string{'\xff', '\x01', '\x01', '\x01', '\x01'};
            // Every size at its bound (a first byte 0xff), or, beside the chain that fans out, small
            // enough that the trace (which walks the chain once) finishes where a check would not.
            for (int i = 0; i < 12; ++i) seed += variant == 1 ? std::string{'\0', '\x10'} : std::string(2, '\xff');
            add(seed);
        }
    }
}

// Seeds of the shapes whose cost the oracles ask about, at the sizes where their work outgrew their
// charge: a union nested 12 deep in a form, an exploded query object and a deepObject parameter; 16
// list-or-text members under `not`; 20 union members in brackets; and the costly patterns' values (an
// astral character repeated, a counted anchor on one letter, words anchored at the end, a refused 8 KB
// text, 20 distinct patterns, 20 word patterns on a run of letters). Not measured to calibrate: they
// are what the calibration judges.
template <typename Add>
void each_asked_seed(Add&& add) {
    // After the shape: media type, location, then the smallest components (one integer schema).
    const auto seed = [&](Shape shape, std::uint8_t media, std::uint8_t location, std::string rest) {
        add(std::string{static_cast<char>(shape), static_cast<char>(media), static_cast<char>(location), 0, 0, 0, 0,
                        0} +
            rest);
    };
    seed(Shape::NestedUnion, 1, 0, std::string{0, 11, 0, 1});
    seed(Shape::NestedUnion, 0, 0, std::string{0, 11, 0, 0, 0});
    seed(Shape::NestedUnion, 0, 0, std::string{0, 11, 0, 0, 1, 1});
    seed(Shape::WeighedMembers, 1, 0, std::string{0, 15} + std::string(16, '\x01') + std::string{0, 1});
    // 58 members of an exploded query object under `not`, the first sent `x`: no combination is
    // accepted, and the search stops at its share of the pool, half of what the call has left.
    add(std::string{static_cast<char>(Shape::WeighedMembers), 1, 0, 0} + std::string(13, '\x01') + std::string{0, 1});
    seed(Shape::BracketMembers, 1, 0, std::string{0, 19} + std::string(10, '\0') + '\x01' + std::string(9, '\0'));
    // A list of 6 objects of two union members each in brackets (12 unions), in a form and a multipart
    // body; a oneOf of 200 object branches of union members in a form body and a deepObject parameter.
    seed(Shape::ListMembers, 0, 0, std::string{0, 5, 0, 1});
    seed(Shape::ListMembers, 0, 0, std::string{0, 5, 1, 0});
    seed(Shape::UnionBranches, 1, 0, std::string{'\xff', 0, 1});
    seed(Shape::UnionBranches, 1, 0, std::string{'\xff', 0, 0, 1, 1});
    // An enum of 9,000 numbers behind 2^16 roads, asked a number past it by 101 query parameters, and
    // by a header list of 2,001 such items.
    seed(Shape::NamedNumbers, 0, 0, std::string{'\xff', 0, 15, 0, 1, 1, 1, 1, '\xff'});
    seed(Shape::NamedNumbers, 0, 1, std::string{'\xff', 0, 15, 0, 1, 1, 0, '\xff'});
    seed(Shape::CostlyPattern, 0, 1, std::string{0, 10, 0x20, 0, 2, 1});
    seed(Shape::CostlyPattern, 0, 1, std::string{0, 11, 0, 1, 0, 0, 1});
    seed(Shape::CostlyPattern, 0, 1, std::string{0, 12, 0x20, 0, 3, 1});
    seed(Shape::CostlyPattern, 0, 1, std::string{0, 3, 0x20, 0, 0, 1, 1});
    seed(Shape::CostlyPattern, 0, 1, std::string{1, 0, 19, 0x20, 0, 3, 1});
    // An anyOf of word patterns of 2,000 and more copies anchored at both ends, a 64 KB run of letters:
    // each pattern answers it by the numbers of its copies, once charged far below what that walk costs.
    add(static_cast<char>(Shape::CostlyPattern) +
        std::string("\x00\x01\x00\x00\x00\xff\xff\xff\xff\x96\xff\x00\xff\xff\xff\xff\xff\xff\xff\x96\xff\x00\x03\x20"
                    "\x00\x00\x01\x01",
                    28));
}

void write_seeds(vc_fuzz::SeedSink& sink) {
    each_seed([&](const std::string& seed) { sink.add(seed); });
    each_asked_seed([&](const std::string& seed) { sink.add(seed); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vc_fuzz::handle_seed_flag(argc, argv, 256, write_seeds);
    double slowest = 0;
    each_seed([&](const std::string& seed) {
        // The shapes whose cost the oracles ask about do not measure the checks they are asked against.
        const auto shape = static_cast<Shape>(seed.front());
        if (shape == Shape::NestedUnion || shape == Shape::WeighedMembers || shape == Shape::BracketMembers ||
            shape == Shape::ListMembers || shape == Shape::UnionBranches)
            return;
        const std::optional<Generated> generated = generate(seed);
        if (!generated) return;
        auto document = deririrore::value::parse_json(generated->document);
        const std::optional<http::Interaction> interaction = interaction_of(*generated);
        if (!document || !interaction) return;
        try {
            CoverageMap map = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
            const double start = cpu_seconds();
            const auto result = vantorel::recorders::record_interaction(map, *interaction);
            const double took = cpu_seconds() - start;
            slowest = std::max(slowest, took);
            if (result.steps_charged >= kCalibratingCharge)
                g_seconds_per_check = std::max(g_seconds_per_check, took / static_cast<double>(result.steps_charged));
        } catch (const std::exception&) {
            // The fuzzing run, which records every seed again, reports it.
        }
    });
    g_seconds_per_exchange = std::max(kLeastSecondsPerExchange, kSlowestSeedsPerExchange * slowest);
    // No seed charged enough to measure: a check as the slowest seed's second over a pool.
    if (g_seconds_per_check == 0) g_seconds_per_check = slowest / static_cast<double>(kCalibratingCharge);
    std::fprintf(stderr,
                 "fuzz_record_cost: the slowest seed took %.2f s; an exchange may take %.2f s, and %.2f us a "
                 "check charged\n",
                 slowest, g_seconds_per_exchange, g_seconds_per_check * 1e6);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = vc_fuzz::as_view(data, size);
    const std::optional<Generated> generated = generate(input);
    if (!generated) return 0;
    auto document = deririrore::value::parse_json(generated->document);
    if (!document) {
        vc_fuzz::finding("document-not-json", generated->document.substr(0, 400));
        return 0;
    }
    const std::optional<http::Interaction> interaction = interaction_of(*generated);
    if (!interaction) return 0;
    try {
        CoverageMap bounded = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
        double start = cpu_seconds();
        const auto result = vantorel::recorders::record_interaction(bounded, *interaction);
        double took = cpu_seconds() - start;
        const std::size_t carried = generated->url.size() + (generated->body ? generated->body->size() : 0) +
                                    (generated->response ? generated->response->size() : 0);
        const double paid = kWorkPerCharge * g_seconds_per_check *
                            static_cast<double>(result.steps_charged + carried / 8 + kFreeChecks);
        // A time over either bound is measured twice more on fresh maps and the least taken: one
        // slow run (a page fault, the sanitizer's allocator recycling its quarantine) is no finding.
        for (int again = 0; again < 2 && (took > g_seconds_per_exchange || took > paid); ++again) {
            CoverageMap fresh = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
            start = cpu_seconds();
            vantorel::recorders::record_interaction(fresh, *interaction);
            took = std::min(took, cpu_seconds() - start);
        }
        if (took > g_seconds_per_exchange) {
            vc_fuzz::finding("exchange-too-slow", std::to_string(took) + " s: " + vc_fuzz::printable(input));
            return 0;
        }
        const std::uint64_t linear_charge = kLinearChecksPerByte * (generated->document.size() + carried) + kFreeChecks;
        if (generated->linear && result.steps_charged > linear_charge) {
            vc_fuzz::finding("charge-beyond-linear", std::to_string(result.steps_charged) + " checks charged for " +
                                                         std::to_string(generated->document.size() + carried) +
                                                         " bytes: " + vc_fuzz::printable(input));
            return 0;
        }
        if (took > paid) {
            vc_fuzz::finding("work-uncharged", std::to_string(took) + " s for " + std::to_string(result.steps_charged) +
                                                   " checks charged (" + std::to_string(paid) +
                                                   " s paid): " + vc_fuzz::printable(input));
            return 0;
        }
        if (values_cut(bounded) != 0) {
            if (result.pool_left < kPoolSpentBelow) return 0;
            CoverageMap larger = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
            const auto large = vantorel::recorders::record_interaction(larger, *interaction, {}, kCutCheckPool);
            if (values_cut(larger) == 0) {
                vc_fuzz::finding("false-cut",
                                 std::to_string(result.pool_left) + " checks left: " + vc_fuzz::printable(input));
            } else if (generated->readers_unbounded && large.pool_left > kCutCheckPool / 10 * 6) {
                // Cut again with most of a pool a hundred times larger left, where no reader stops: the
                // cut comes from a count, not from what the call could pay. A search of combinations
                // keeps half of what is left for the rest of the call, so a cut that spent its share
                // leaves at most about half.
                vc_fuzz::finding("cut-without-cost", vc_fuzz::printable(input));
            }
            return 0;
        }
        CoverageMap large = vantorel::recorders::build_coverage_map(*document, std::nullopt, std::nullopt);
        vantorel::recorders::record_interaction(large, *interaction, {}, kLargePool);
        if (vantorel::recorders::export_counts_writer(bounded) != vantorel::recorders::export_counts_writer(large))
            vc_fuzz::finding("cut-unsaid", vc_fuzz::printable(input));
    } catch (const std::exception& e) {
        vc_fuzz::finding("record-threw", std::string(e.what()) + ": " + vc_fuzz::printable(input));
    }
    return 0;
}
