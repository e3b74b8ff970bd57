// A map built with measuring on worker threads is the map a single-threaded build gives: the
// same targets in the same order, each with the same entries, causes and notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "deririrore/value/json.hpp"
#include "vantorel/recorders/coverage_map.hpp"

namespace {

using deririrore::value::parse_json;
using vantorel::recorders::build_coverage_map;
using vantorel::recorders::CoverageMap;
using vantorel::recorders::Value;

// Components the operations share in different combinations: an unsatisfiable one, patterns
// (one of them refused), enums, branches, a cycle and an unknown dialect.
constexpr std::string_view kComponents = R"({
  "S0": {"type": "string", "pattern": "^[a-z]+$", "minLength": 2},
  "S1": {"type": "integer", "minimum": 5, "maximum": 1},
  "S2": {"type": "string", "enum": ["a", "b", "c"]},
  "S3": {"type": "array", "items": {"$ref": "#/components/schemas/S0"}},
  "S4": {"type": "string", "pattern": "(", "format": "date"},
  "S5": {"type": "object", "properties": {"n": {"$ref": "#/components/schemas/S5"}, "m": {"type": "number"}}},
  "Item0": {"type": "object", "required": ["id"], "properties": {"id": {"type": "integer"}, "tag": {"$ref": "#/components/schemas/S2"}}},
  "Item1": {"allOf": [{"type": "string"}, {"type": "integer"}]},
  "Item2": {"oneOf": [{"$ref": "#/components/schemas/S0"}, {"$ref": "#/components/schemas/S3"}, {"type": "null"}]},
  "Item3": {"type": "object", "additionalProperties": {"$ref": "#/components/schemas/S5"}, "readOnly": true},
  "Item4": {"$schema": "https://example.com/unknown", "type": "object", "properties": {"x": {"const": 1}}},
  "Item5": {"anyOf": [{"type": "object", "properties": {"a": {"type": "string", "maxLength": 0, "minLength": 1}}}, {"type": "boolean"}]},
  "Item6": {"type": "object", "properties": {"w": {"type": "string", "writeOnly": true}, "r": {"type": "string", "readOnly": true}}},
  "Item7": {"not": {"type": "object"}, "type": "object"}
})";

// Builds an OpenAPI 3.1.0 document with one path per operation, each path having a get and a post.
// Every schema picks a component or limit from the operation's index, so the operations differ.
// For example, i = 7 gives query S1, header maxLength 7, JSON body Item7, PDF body Item2
// ((7+3)%8), form body Item4 ((7+5)%8) and multipleOf 4 (7%4+1).
std::string document_text(int operations) {
    std::string paths;
    for (int i = 0; i < operations; ++i) {
        const std::string n = std::to_string(i);
        // A comma goes before every path but the first, so the members join into valid JSON for
        // any count, 1 included.
        if (i > 0) paths += ",";
        paths += R"("/items)" + n + R"(/{id}": {)";
        paths += R"("get": {"operationId": "get)" + n + R"(", "parameters": [)";
        // The path parameter's minimum is the index itself, so no two operations share this
        // schema.
        paths +=
            R"({"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "minimum": )" + n + "}},";
        // i % 6 cycles through S0 to S5 and the response and request references through Item0 to
        // Item7, so 60 operations reach every component several times over.
        paths += R"({"name": "q", "in": "query", "schema": {"$ref": "#/components/schemas/S)" + std::to_string(i % 6) +
                 R"("}},)";
        paths +=
            R"({"name": "h", "in": "header", "schema": {"type": "array", "items": {"type": "string", "maxLength": )" +
            std::to_string(i % 9) + "}}}],";
        paths +=
            R"("responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Item)" +
            std::to_string(i % 8) + R"("}}, "application/pdf": {"schema": {"$ref": "#/components/schemas/Item)" +
            std::to_string((i + 3) % 8) +
            R"("}}}}, "default": {"description": "no", "content": {"text/plain": {"schema": {"type": "string", "maxLength": )" +
            n + "}}}}}},";
        paths +=
            R"("post": {"requestBody": {"content": {"application/x-www-form-urlencoded": {"schema": {"$ref": "#/components/schemas/Item)" +
            std::to_string((i + 5) % 8) +
            R"("}}, "multipart/form-data": {"schema": {"type": "object", "properties": {"f": {"type": "string", "format": "binary"}, "k": {"type": "integer", "multipleOf": )" +
            std::to_string(i % 4 + 1) + R"(}}}}}}, "responses": {"201": {"description": "made"}}}})";
    }
    // The components go under components/schemas, where every "$ref" above points.
    return R"({"openapi": "3.1.0", "paths": {)" + paths + R"(}, "components": {"schemas": )" +
           std::string(kComponents) + "}}";
}

// Writes everything the comparison must cover for one holder: draft, declared dialect, analysis
// error, unsatisfiable causes, unknown dialects and every entry's location, tag and payload. Any
// difference between builds therefore changes the text.
void describe_state(const zavova::CoverageHolder& holder, std::string& out) {
    // A holder without a state prints a marker line, so a missing state also shows up as a
    // difference.
    if (holder.state == nullptr) {
        out += "   no state\n";
        return;
    }
    const zavova::CoverageState& state = *holder.state;
    out += "   draft " + std::to_string(static_cast<int>(state.draft));
    out += " dialect " + state.declared_dialect.value_or("-");
    // Only the index of the analysis error is written, not its contents.
    out += " analysis " + std::string(state.analysis_error ? std::to_string(state.analysis_error->index()) : "-");
    out += " unsatisfiable ";
    if (state.unsatisfiable) {
        // Each flattened cause is written with its location and every keyword with its preview, in
        // the order flatten_unsatisfiable_causes returns them.
        for (const zavova::DescribedCause* cause : zavova::flatten_unsatisfiable_causes(*state.unsatisfiable)) {
            out += cause->location + "(";
            for (const auto& keyword : cause->keywords) out += keyword.keyword + "=" + keyword.preview + ";";
            out += ")";
        }
    } else {
        out += "-";
    }
    for (const auto& note : state.unknown_dialects) out += " unknown " + note.location + " " + note.dialect;
    out += "\n";
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        const auto& entry = state.entries.entry(i);
        out += "    " + std::string(state.entries.location(i)) + " " +
               std::to_string(static_cast<int>(entry.kind.tag)) + " " + std::to_string(entry.kind.payload) + "\n";
    }
}

// Turns a whole map into text that keeps route, method, parameter, response and body order. Two
// maps compare equal here only if their order matches as well as their contents.
std::string describe(const CoverageMap& map) {
    std::string out;
    for (const auto& route : map.routes.paths) {
        out += route.route + "\n";
        for (auto op : route.methods) {
            out += " method " + std::to_string(static_cast<int>(op.method)) + "\n";
            for (const auto& parameter : op.record.parameters) {
                out += "  parameter " + parameter.name + " " + std::to_string(parameter.tag) + "\n";
                describe_state(parameter.holder, out);
            }
            // One printer serves both the listed responses and the default, so both are written
            // the same way.
            const auto response = [&out](const vantorel::model::ResponseTarget& target) {
                out += "  response " + target.description + "\n";
                for (const auto& body : target.bodies) {
                    out += "  body " + body.media_type.essence() + (body.count_undecoded ? " undecoded\n" : "\n");
                    describe_state(body.holder, out);
                }
            };
            for (const auto& target : op.record.responses) response(target);
            // The default response is printed after the listed ones, and only when the record says
            // it has one.
            if (op.record.has_default_response) response(op.record.default_response);
        }
    }
    // Spec problems are appended last, so problems the build reports are compared too.
    for (const auto& problem : map.problems)
        out +=
            "problem " + problem.path + " " + std::string(vantorel::model::spec_problem_kind(problem.problem)) + "\n";
    return out;
}

// Saves VANTOREL_MAP_THREADS on construction and puts it back on destruction, so the test leaves
// the process environment as it found it.
class ThreadSetting {
public:
    ThreadSetting() {
        if (const char* saved = std::getenv("VANTOREL_MAP_THREADS")) kept_ = saved;
    }
    // If the variable was unset before the test, it is unset again rather than left holding the
    // last thread count.
    ~ThreadSetting() {
        if (kept_) {
            ::setenv("VANTOREL_MAP_THREADS", kept_->c_str(), 1);
        } else {
            ::unsetenv("VANTOREL_MAP_THREADS");
        }
    }
    // The variable is overwritten before every build (the final argument of setenv is 1), so each
    // build runs with the thread count asked for, not one left over from an earlier call.
    std::string build(const Value& document, const char* threads) const {
        ::setenv("VANTOREL_MAP_THREADS", threads, 1);
        return describe(build_coverage_map(document, std::nullopt, std::nullopt));
    }

private:
    // Kept as an optional, so an absent variable is told apart from one set to an empty string.
    std::optional<std::string> kept_;
};

TEST(ThreadedMapBuild, SameMapAsOneThread) {
    const ThreadSetting setting;
    // The test covers a single operation, a few, and enough operations for every component to be
    // referenced.
    for (int operations : {1, 5, 60}) {
        SCOPED_TRACE(operations);
        auto document = parse_json(document_text(operations));
        ASSERT_TRUE(document.has_value());
        // The single-threaded build is the reference that every threaded build must match
        // character for character.
        const std::string alone = setting.build(*document, "1");
        // Only at 60 operations is every component reached, so only there can each kind of output
        // be required to appear.
        if (operations == 60) {
            // Something of each kind was measured, or the comparison proves little.
            EXPECT_NE(alone.find("unsatisfiable /"), std::string::npos) << alone;
            EXPECT_NE(alone.find(" undecoded\n"), std::string::npos);
            EXPECT_NE(alone.find("/pattern "), std::string::npos);
            EXPECT_NE(alone.find(" unknown "), std::string::npos);
        }
        // The count 4 is run twice, so a threaded build must also repeat its own result, not just
        // match the reference once.
        for (const char* threads : {"2", "4", "8", "4"}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(setting.build(*document, threads), alone);
        }
    }
}

}  // namespace
