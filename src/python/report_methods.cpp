/*
 * Implements the CoverageMap report methods, which render the map as HTML, JSON, Markdown, full
 * text or a text summary, and collect its coverage gaps. Each method binds its arguments, then
 * reads and checks them into a `ReportJob` before touching the map. A bad argument therefore fails
 * without taking the lock. `run_report` renders with the lock held and the interpreter released.
 * It then returns the text as a str, or writes it to a file in a separate detached step that runs
 * Python signal handlers when a write is interrupted. `coverage_gaps` collects its gaps detached,
 * then converts them to dicts attached.
 */
#include "python/report_methods.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/value/utf8.hpp"
#include "python/convert.hpp"
#include "python/coverage_map.hpp"
#include "vantorel/reports/coverage_gaps.hpp"
#include "vantorel/reports/diagnostics.hpp"
#include "vantorel/reports/html_report.hpp"
#include "vantorel/reports/json_report.hpp"
#include "vantorel/reports/markdown_report.hpp"
#include "vantorel/reports/report_file.hpp"
#include "vantorel/reports/text_report.hpp"

namespace vantorel::python {
namespace {

// `parse_format` only produces Html, Json and Markdown. Text and Summary are set only by their own
// methods.
enum class ReportFormat : std::uint8_t { Html, Json, Markdown, Text, Summary };

constexpr std::uint8_t kAllColumns = vantorel::reports::kAllColumns;
// The names of all Markdown columns, pasted into the `%s` of the column error messages.
constexpr const char* kColumnList = vantorel::reports::kMarkdownColumnNames.data();

struct MarkdownArgs {
    std::optional<std::string> report_url;
    std::optional<std::string> sub_text;
    // These defaults match what the readers give for absent arguments: a weak threshold of 1.0 and
    // every column.
    double weak_threshold = 1.0;
    std::uint8_t columns = kAllColumns;
    bool is_pull_request = false;
};

struct TextArgs {
    std::uint64_t width = 0;
    bool colored = true;
    bool skip_covered = false;
    bool skip_empty = false;
    bool show_missing = false;
};

// Everything a report needs, converted and checked before the map is touched.
struct ReportJob {
    // Html is the default, so the HTML methods never set `format`. `title` is replaced only when a
    // title is passed.
    ReportFormat format = ReportFormat::Html;
    std::string title = "Vantorel Report";
    MarkdownArgs markdown;
    TextArgs text;
};

// Runs under the map's lock with the interpreter released.
std::string render(const CoreMap& map, const ReportJob& job) {
    // Every enumerator returns from the switch.
    switch (job.format) {
        case ReportFormat::Json:
            return vantorel::reports::write_json_report(map);
        case ReportFormat::Markdown: {
            vantorel::reports::MarkdownOptions options;
            options.report_url = job.markdown.report_url;
            options.sub_text = job.markdown.sub_text;
            options.weak_threshold = job.markdown.weak_threshold;
            options.columns = job.markdown.columns;
            options.is_pull_request = job.markdown.is_pull_request;
            return vantorel::reports::write_markdown_report(map, options);
        }
        case ReportFormat::Text: {
            vantorel::reports::TextReportOptions options;
            options.width = job.text.width;
            options.show_missing = job.text.show_missing;
            options.colored = job.text.colored;
            options.skip_covered = job.text.skip_covered;
            options.skip_empty = job.text.skip_empty;
            return vantorel::reports::write_text_report(map, options);
        }
        case ReportFormat::Summary:
            return vantorel::reports::write_text_summary(map, job.text.colored);
        case ReportFormat::Html:
            // The title is the only HTML option passed in. The first member is value-initialized.
            return vantorel::reports::write_html_report(map, {{}, job.title});
    }
    // Reached only if `format` holds a value outside the enumerators.
    throw deririrore::InternalError("a report format without a renderer was not refused");
}

const char* default_output_file(ReportFormat format) {
    switch (format) {
        case ReportFormat::Json:
            return "coverage.json";
        case ReportFormat::Markdown:
            return "coverage.md";
        // Only Html, Json and Markdown reach this function, via the save methods, so the default
        // branch covers Html.
        default:
            return "coverage.html";
    }
}

CoverageMapContent& content_of(PyObject* self) { return *reinterpret_cast<CoverageMapObject*>(self)->content; }

PyObject* text_to_python(std::string_view text) {
    // The `"replace"` error handler turns invalid UTF-8 into U+FFFD, so the conversion fails only
    // on allocation.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Called detached, when a system call was cut short by a signal: attaches `state` (this thread's)
// to run the Python signal handlers, then detaches again. True when a handler raised; its
// exception stays set for the caller. A finalizing interpreter takes no thread back: the call is
// then made again.
bool run_signal_handlers(PyThreadState* state) {
    // Returning false means no handler raised, and the file writer goes on.
    if (interpreter_finalizing()) return false;
    PyEval_RestoreThread(state);
    const bool raised = PyErr_CheckSignals() != 0;
    // The thread is detached again before returning. The returned state is not kept, because
    // `state` is reused on the next call.
    PyEval_SaveThread();
    return raised;
}

// The one road of every report method: render under the lock, then hand the text back or write
// it to `output` in a second step that holds neither the lock nor the interpreter.
PyObject* run_report(PyObject* self, const ReportJob& job, const std::optional<std::string>& output) {
    CoverageMapContent& content = content_of(self);
    // The rendered text is an owned `std::string`. It outlives the lock and is written after the
    // lock is released.
    auto text = with_map_detached(content.map_lock, content.map, [&](CoreMap& map) { return render(map, job); });
    if (!text) return nullptr;
    // With no output path, the report is returned as a str.
    if (!output) return text_to_python(*text);
    // A signal that cuts a blocked write short runs its Python handler, as the interpreter's own
    // file writes do: Ctrl-C on a save to a pipe nobody reads raises KeyboardInterrupt. Blocking
    // I/O (a pipe nobody reads holds it for good): the exit does not wait for it.
    PyThreadState* const attached = PyThreadState_Get();
    bool stopped = false;
    const std::optional<std::string> error = run_detached_io([&] {
        return vantorel::reports::write_report_file(*output, *text,
                                                    [&] { return stopped = run_signal_handlers(attached); });
    });
    // Checked before `error`, so a handler's exception, such as KeyboardInterrupt, is the one that
    // propagates instead of an OSError.
    if (stopped) return nullptr;
    if (error) {
        PyRef message = PyRef::steal(text_to_python(*error));
        // If the message itself cannot be built, that conversion's exception stays set in place of
        // the OSError.
        if (message) PyErr_SetObject(PyExc_OSError, message.get());
        return nullptr;
    }
    Py_RETURN_NONE;
}

bool read_text(PyObject* obj, const char* name, const char* fallback, std::string& out) {
    // A null object means the argument was not passed. None does not count as absent here: it
    // fails the str check.
    if (obj == nullptr) {
        out = fallback;
        return true;
    }
    if (!PyUnicode_Check(obj)) {
        set_not_instance_error(obj, "str");
        add_processing_note(name);
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
        add_processing_note(name);
        return false;
    }
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

// None (absent) or a sequence of str; a single str is refused rather than read letter by letter.
bool read_text_list(PyObject* obj, const char* name, std::optional<std::vector<std::string>>& out) {
    // Cleared first, so a failure partway through leaves `out` empty.
    out.reset();
    if (obj == nullptr || obj == Py_None) return true;
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError,
                        "a single str cannot be taken as a list of texts; pass a list, e.g. [\"...\"]");
        add_processing_note(name);
        return false;
    }
    if (!PySequence_Check(obj)) {
        set_not_instance_error(obj, "Sequence");
        add_processing_note(name);
        return false;
    }
    // `PySequence_Fast` gives a list or tuple, so items can be read by index. A plain sequence is
    // copied into one.
    PyRef items = PyRef::steal(PySequence_Fast(obj, "expected a sequence"));
    if (!items) {
        add_processing_note(name);
        return false;
    }
    std::vector<std::string> texts;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    texts.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::string text;
        // Items are never null here, so the fallback is unused. A non-str item fails with the note
        // naming the list argument.
        if (!read_text(PySequence_Fast_GET_ITEM(items.get(), i), name, "", text)) return false;
        texts.push_back(std::move(text));
    }
    // `out` is set only once every item has been read.
    out = std::move(texts);
    return true;
}

bool read_width(PyObject* obj, std::uint64_t& out) {
    // `PyNumber_Index` accepts ints and objects that define `__index__`, and refuses floats.
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (index) {
        const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
        // -1 is the failure value, so it counts as an error only when an exception is set. This
        // happens for negative values and for values above the unsigned range. The allowed range
        // is checked later by `text_report_width_error`.
        if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            out = value;
            return true;
        }
    }
    add_processing_note("width");
    return false;
}

// None gives 1.0; an exact float is taken as it is, anything else through the float protocol.
// Not range-checked: the renderer gets what the caller gave.
bool read_weak_threshold(PyObject* obj, double& out) {
    if (obj == nullptr || obj == Py_None) {
        out = 1.0;
        return true;
    }
    // Exact floats skip the protocol call. Subclasses, ints and other objects go through
    // `PyFloat_AsDouble`.
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double value = PyFloat_AsDouble(obj);
    // -1.0 can be a real threshold, so only a pending exception marks failure.
    if (value == -1.0 && PyErr_Occurred()) {
        add_processing_note("weak_threshold");
        return false;
    }
    out = value;
    return true;
}

bool parse_format(const std::string& text, ReportFormat& out) {
    // Matching is exact and case-sensitive, so `"HTML"` raises ValueError, as do `"text"` and
    // `"summary"`.
    if (text == "html") {
        out = ReportFormat::Html;
    } else if (text == "json") {
        out = ReportFormat::Json;
    } else if (text == "markdown") {
        out = ReportFormat::Markdown;
    } else {
        PyErr_Format(PyExc_ValueError, "Unknown format `%s`; expected one of: html, json, markdown", text.c_str());
        return false;
    }
    return true;
}

bool parse_markdown_columns(const std::optional<std::vector<std::string>>& items, std::uint8_t& out) {
    // An absent list selects every column. An empty list is refused rather than read as no
    // columns.
    if (!items) {
        out = kAllColumns;
        return true;
    }
    if (items->empty()) {
        PyErr_Format(PyExc_ValueError, "`columns` is empty; expected one or more of: %s", kColumnList);
        return false;
    }
    out = 0;
    for (const std::string& item : *items) {
        // `markdown_column` returns 0 for an unknown name. Known names OR their bits together, so
        // a duplicate name is harmless.
        const std::uint8_t column = vantorel::reports::markdown_column(item);
        if (column == 0) {
            PyErr_Format(PyExc_ValueError, "Unknown column `%s`; expected one of: %s", item.c_str(), kColumnList);
            return false;
        }
        out |= column;
    }
    return true;
}

bool parse_show_missing(const std::optional<std::vector<std::string>>& items, bool& out) {
    // The only accepted item is `parameter`, compared ASCII case-insensitively. An empty list
    // leaves the flag false.
    out = false;
    if (!items) return true;
    for (const std::string& item : *items) {
        if (!deririrore::value::ascii_iequals(item, "parameter")) {
            PyErr_Format(PyExc_ValueError, "Unknown report item `%s`; expected one of: parameter", item.c_str());
            return false;
        }
        out = true;
    }
    return true;
}

// report_url, weak_threshold, is_pull_request, sub_text, columns: the Markdown arguments in
// signature order, starting at `bound`.
bool read_markdown_args(PyObject* const* bound, MarkdownArgs& out) {
    std::optional<std::vector<std::string>> columns;
    // `&&` stops at the first reader that fails and keeps its exception. The columns are read as
    // texts, then turned into the bit mask.
    return read_optional_text(bound[0], "report_url", out.report_url) &&
           read_weak_threshold(bound[1], out.weak_threshold) &&
           read_flag(bound[2], "is_pull_request", false, out.is_pull_request) &&
           read_optional_text(bound[3], "sub_text", out.sub_text) && read_text_list(bound[4], "columns", columns) &&
           parse_markdown_columns(columns, out.columns);
}

// In each keyword array, the order fixes the index in `bound` where its argument lands. The
// methods below read `bound` in that same order.
constexpr KeywordParam kReportKeywords[] = {{"format", false}, {"title", false}};
constexpr Signature kGenerateReportSignature{"CoverageMap.generate_report()", {}, 0, kReportKeywords};
constexpr KeywordParam kSaveReportKeywords[] = {{"output_file", false}, {"format", false}, {"title", false}};
constexpr Signature kSaveReportSignature{"CoverageMap.save_report()", {}, 0, kSaveReportKeywords};
constexpr KeywordParam kHtmlKeywords[] = {{"title", false}};
constexpr Signature kGenerateHtmlSignature{"CoverageMap.generate_html_report()", {}, 0, kHtmlKeywords};
constexpr KeywordParam kSaveHtmlKeywords[] = {{"output_file", false}, {"title", false}};
constexpr Signature kSaveHtmlSignature{"CoverageMap.save_html_report()", {}, 0, kSaveHtmlKeywords};
constexpr KeywordParam kSaveJsonKeywords[] = {{"output_file", false}};
constexpr Signature kSaveJsonSignature{"CoverageMap.save_json_report()", {}, 0, kSaveJsonKeywords};
constexpr KeywordParam kMarkdownKeywords[] = {{"report_url", false},
                                              {"weak_threshold", false},
                                              {"is_pull_request", false},
                                              {"sub_text", false},
                                              {"columns", false}};
constexpr Signature kGenerateMarkdownSignature{"CoverageMap.generate_markdown_report()", {}, 0, kMarkdownKeywords};
// `output_file` is placed first, so the Markdown arguments start at `bound + 1` in the same order
// as `kMarkdownKeywords`.
constexpr KeywordParam kSaveMarkdownKeywords[] = {{"output_file", false},    {"report_url", false},
                                                  {"weak_threshold", false}, {"is_pull_request", false},
                                                  {"sub_text", false},       {"columns", false}};
constexpr Signature kSaveMarkdownSignature{"CoverageMap.save_markdown_report()", {}, 0, kSaveMarkdownKeywords};
constexpr KeywordParam kTextKeywords[] = {
    {"width", true}, {"colored", false}, {"skip_covered", false}, {"skip_empty", false}, {"show_missing", false}};
constexpr Signature kTextSignature{"CoverageMap.generate_text_report()", {}, 0, kTextKeywords};
constexpr KeywordParam kSummaryKeywords[] = {{"colored", false}};
constexpr Signature kSummarySignature{"CoverageMap.generate_text_summary()", {}, 0, kSummaryKeywords};

// Stores a new reference under `key`; false with the Python error set when either failed.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // The value is owned even when it is null. Null means its constructor failed, and that
    // exception is left set.
    PyRef owned = PyRef::steal(value);
    return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

PyObject* gap_to_python(const vantorel::reports::CoverageGap& gap) {
    using vantorel::reports::GapKind;
    PyRef dict = PyRef::steal(PyDict_New());
    // Every gap has `kind`, `method` and `path`. The switch adds the fields that depend on its
    // kind.
    if (!dict || !put(dict.get(), "kind", text_to_python(vantorel::reports::gap_kind_name(gap.kind))) ||
        !put(dict.get(), "method", text_to_python(http::method_name(gap.method))) ||
        !put(dict.get(), "path", text_to_python(gap.path))) {
        return nullptr;
    }
    switch (gap.kind) {
        // An unseen operation needs nothing beyond the common keys.
        case GapKind::OperationUnseen:
            break;
        case GapKind::ResponseUncovered:
            if (!put(dict.get(), "status_code", text_to_python(gap.status))) return nullptr;
            break;
        // Every other kind is tied to a parameter. Example gaps add the example value, and keyword
        // kinds add `schema_path` and `satisfiability`. A bare uncovered parameter adds neither.
        default:
            if (!put(dict.get(), "location", text_to_python(vantorel::reports::location_name(gap.location))) ||
                !put(dict.get(), "parameter", text_to_python(gap.parameter))) {
                return nullptr;
            }
            if (gap.kind == GapKind::ExampleUnseen) {
                if (!put(dict.get(), "example", json_to_python(gap.example))) return nullptr;
            } else if (gap.kind != GapKind::ParameterUncovered) {
                if (!put(dict.get(), "schema_path", text_to_python(gap.schema_path)) ||
                    !put(dict.get(), "satisfiability",
                         text_to_python(vantorel::reports::satisfiability_name(gap.satisfiability)))) {
                    return nullptr;
                }
            }
    }
    return dict.release();
}

}  // namespace

PyObject* coverage_map_generate_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_arguments(kGenerateReportSignature, args, nargs, kwnames, bound)) return nullptr;
        std::string format;
        std::optional<std::string> title;
        // `format` defaults to `"html"`. An absent title keeps the job's default title.
        if (!read_text(bound[0], "format", "html", format) || !read_optional_text(bound[1], "title", title)) {
            return nullptr;
        }
        ReportJob job;
        if (!parse_format(format, job.format)) return nullptr;
        if (title) job.title = std::move(*title);
        return run_report(self, job, std::nullopt);
    });
}

PyObject* coverage_map_save_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[3];
        if (!bind_arguments(kSaveReportSignature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> output;
        std::string format;
        std::optional<std::string> title;
        if (!read_optional_text(bound[0], "output_file", output) || !read_text(bound[1], "format", "html", format) ||
            !read_optional_text(bound[2], "title", title)) {
            return nullptr;
        }
        ReportJob job;
        if (!parse_format(format, job.format)) return nullptr;
        if (title) job.title = std::move(*title);
        // The default file name is chosen after the format is parsed. For example, `format="json"`
        // with no `output_file` writes `coverage.json`.
        if (!output) output = default_output_file(job.format);
        return run_report(self, job, output);
    });
}

PyObject* coverage_map_generate_html_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kGenerateHtmlSignature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> title;
        if (!read_optional_text(bound[0], "title", title)) return nullptr;
        ReportJob job;
        // The job keeps its default format of Html.
        if (title) job.title = std::move(*title);
        return run_report(self, job, std::nullopt);
    });
}

PyObject* coverage_map_save_html_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_arguments(kSaveHtmlSignature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> output;
        std::optional<std::string> title;
        if (!read_optional_text(bound[0], "output_file", output) || !read_optional_text(bound[1], "title", title)) {
            return nullptr;
        }
        ReportJob job;
        if (title) job.title = std::move(*title);
        if (!output) output = default_output_file(job.format);
        return run_report(self, job, output);
    });
}

PyObject* coverage_map_generate_json_report(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        ReportJob job;
        job.format = ReportFormat::Json;
        return run_report(self, job, std::nullopt);
    });
}

PyObject* coverage_map_save_json_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kSaveJsonSignature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> output;
        if (!read_optional_text(bound[0], "output_file", output)) return nullptr;
        ReportJob job;
        job.format = ReportFormat::Json;
        // With no `output_file`, the report goes to `coverage.json`.
        if (!output) output = default_output_file(job.format);
        return run_report(self, job, output);
    });
}

PyObject* coverage_map_generate_markdown_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_arguments(kGenerateMarkdownSignature, args, nargs, kwnames, bound)) return nullptr;
        ReportJob job;
        job.format = ReportFormat::Markdown;
        // All five bound slots hold the Markdown arguments, in signature order.
        if (!read_markdown_args(bound, job.markdown)) return nullptr;
        return run_report(self, job, std::nullopt);
    });
}

PyObject* coverage_map_save_markdown_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[6];
        if (!bind_arguments(kSaveMarkdownSignature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> output;
        if (!read_optional_text(bound[0], "output_file", output)) return nullptr;
        ReportJob job;
        job.format = ReportFormat::Markdown;
        // Slot 0 was `output_file`, so the Markdown arguments are read from the next slot on.
        if (!read_markdown_args(bound + 1, job.markdown)) return nullptr;
        if (!output) output = default_output_file(job.format);
        return run_report(self, job, output);
    });
}

PyObject* coverage_map_generate_text_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_arguments(kTextSignature, args, nargs, kwnames, bound)) return nullptr;
        ReportJob job;
        job.format = ReportFormat::Text;
        std::optional<std::vector<std::string>> show_missing;
        if (!read_width(bound[0], job.text.width) || !read_flag(bound[1], "colored", true, job.text.colored) ||
            !read_flag(bound[2], "skip_covered", false, job.text.skip_covered) ||
            !read_flag(bound[3], "skip_empty", false, job.text.skip_empty) ||
            !read_text_list(bound[4], "show_missing", show_missing) ||
            !parse_show_missing(show_missing, job.text.show_missing)) {
            return nullptr;
        }
        // The width is checked after every argument has been read, and before the map is locked.
        if (auto error = vantorel::reports::text_report_width_error(job.text.width)) {
            PyErr_SetString(PyExc_ValueError, error->c_str());
            return nullptr;
        }
        return run_report(self, job, std::nullopt);
    });
}

PyObject* coverage_map_generate_text_summary(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kSummarySignature, args, nargs, kwnames, bound)) return nullptr;
        ReportJob job;
        job.format = ReportFormat::Summary;
        // `colored` is the only option a summary takes. `text_summary` reads it from `job.text`.
        if (!read_flag(bound[0], "colored", true, job.text.colored)) return nullptr;
        return run_report(self, job, std::nullopt);
    });
}

PyObject* coverage_map_coverage_gaps(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        CoverageMapContent& content = content_of(self);
        // The gaps are collected while locked and detached. They are turned into dicts after the
        // lock is released and the interpreter is attached again.
        auto gaps = with_map_detached(content.map_lock, content.map,
                                      [](CoreMap& map) { return vantorel::reports::collect_coverage_gaps(map); });
        if (!gaps) return nullptr;
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(gaps->size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < gaps->size(); ++i) {
            PyObject* dict = gap_to_python((*gaps)[i]);
            // A failed gap returns early and drops the list, including its still-NULL slots. The
            // error from the failed conversion stays set.
            if (dict == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
        }
        return list.release();
    });
}

}  // namespace vantorel::python
