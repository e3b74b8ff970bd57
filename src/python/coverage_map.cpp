/*
 * Defines the Python class `CoverageMap` for the extension module and the two constructors
 * implemented here, `from_path` and `from_dict`. Each constructor binds its arguments, turns the
 * path or dict into a document `Value`, builds a `CoreMap` from it inside `run_detached`, and
 * hands the result to `new_coverage_map_object`. That function wraps everything in a
 * heap-allocated `CoverageMapContent` owned by the Python object, which `coverage_map_dealloc`
 * later frees. Whether the build arguments and the document are also kept is decided once, at
 * build time, by `_VANTOREL_XDIST`; `get_options` and `get_schema` only read what was kept then.
 * The type itself is created lazily by `get_coverage_map_type`, which every constructor reaches
 * through `new_coverage_map_object`.
 */
#include "python/coverage_map.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>
#include <variant>

#include "python/archives.hpp"
#include "python/convert.hpp"
#include "python/drovanterial.hpp"
#include "python/from_url.hpp"
#include "python/integrations.hpp"
#include "python/labels.hpp"
#include "python/recording.hpp"
#include "python/report_data.hpp"
#include "python/report_methods.hpp"
#include "python/statistics.hpp"
#include "python/suggestions.hpp"
#ifdef VC_PYTHON_TEST_HOOKS
#include "python/test_hooks.hpp"
#endif
#include "vantorel/model/document_text.hpp"

namespace vantorel::python {
namespace {

// Installed as the class docstring through the `Py_tp_doc` slot in `coverage_map_slots`.
constexpr const char* kCoverageMapDoc =
    "Tracks API test coverage against an `OpenAPI` specification.\n"
    "\n"
    "The main entry point for `Vantorel`. Load your `OpenAPI` spec, record HTTP\n"
    "traffic, and generate coverage reports.\n"
    "\n"
    "Example:\n"
    "```python\n"
    ">>> import vantorel_community\n"
    ">>> import requests\n"
    ">>> coverage = vantorel_community.CoverageMap.from_path(\"openapi.json\")\n"
    ">>> session = coverage.requests.track_session(requests.Session())\n"
    ">>> session.get(\"https://api.example.com/users\")\n"
    ">>> coverage.save_report(output_file=\"coverage.html\")\n"
    "```";

using deririrore::value::Value;

}  // namespace

// The map and the xdist data of a new object. The xdist data is kept only inside a pytest-xdist
// worker, which the controller marks with _VANTOREL_XDIST=1.
PyObject* new_coverage_map_object(CoreMap map, std::optional<std::string> base_path,
                                  std::optional<std::string> location, Value document) {
    // When the type cannot be created, `get_coverage_map_type` has already set the Python error,
    // so returning nullptr is enough here.
    PyTypeObject* type = get_coverage_map_type();
    if (type == nullptr) {
        return nullptr;
    }
    // The content is built before the Python object exists. If allocation fails below, deleting it
    // also destroys the map that was just moved in.
    auto* content = new CoverageMapContent();
    content->map = std::move(map);
    // Only the exact text "1" counts. For example, `_VANTOREL_XDIST=1` keeps the data, while
    // "true", "01" or an unset variable leave all three xdist fields empty. The unmoved arguments
    // are then destroyed on return, and `get_options` and `get_schema` report None.
    const char* flag = std::getenv("_VANTOREL_XDIST");
    if (flag != nullptr && std::string_view(flag) == "1") {
        content->xdist_base_path = std::move(base_path);
        content->xdist_location = std::move(location);
        content->xdist_schema = std::move(document);
    }
    // `tp_alloc` with an item count of 0 matches the spec's item size of 0.
    PyObject* self = type->tp_alloc(type, 0);
    // The object owns `content` only once the pointer is stored in it. Until then this function
    // must free the content itself on failure, or it would leak.
    if (self == nullptr) {
        delete content;
        return nullptr;
    }
    // From here on `coverage_map_dealloc` is responsible for freeing `content`.
    reinterpret_cast<CoverageMapObject*>(self)->content = content;
    return self;
}

namespace {

// Names of the positional parameters for `from_path`. The Signature below counts 1 of them.
constexpr const char* kFromPathPositional[] = {"path"};
// The keyword-only parameters accepted after the positional ones. Their order fixes their slots in
// the bound array, so `base_path` lands in `bound[1]`.
constexpr KeywordParam kFromPathKeywords[] = {{"base_path", false}};
// The bound array a caller passes must hold one slot per positional plus one per keyword: 1 + 1 =
// 2 for `from_path`.
constexpr Signature kFromPathSignature{"CoverageMap.from_path()", kFromPathPositional, 1, kFromPathKeywords};

// `from_dict` takes the schema positionally, so `bound[0]` is the schema object.
constexpr const char* kFromDictPositional[] = {"schema"};
// Two keywords after one positional give 1 + 2 = 3 slots. `base_path` is `bound[1]` and `location`
// is `bound[2]`.
constexpr KeywordParam kFromDictKeywords[] = {{"base_path", false}, {"location", false}};
constexpr Signature kFromDictSignature{"CoverageMap.from_dict()", kFromDictPositional, 1, kFromDictKeywords};

// The path as text: a str, or a pathlib.Path through its __str__. Nothing else, so that a bytes
// path or another path-like object is refused with a clear message.
std::optional<std::string> read_path_argument(PyObject* path) {
    // `PyUnicode_Check` also accepts str subclasses, and their text is read directly without
    // calling `__str__`.
    if (PyUnicode_Check(path)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(path, &size);
        if (text == nullptr) {
            return std::nullopt;
        }
        return std::string(text, static_cast<std::size_t>(size));
    }
    // pathlib is imported on every call that is not a str. The import is served from the module
    // cache after the first time, and any import failure propagates as nullopt.
    PyRef pathlib = PyRef::steal(PyImport_ImportModule("pathlib"));
    if (!pathlib) {
        return std::nullopt;
    }
    PyRef path_type = PyRef::steal(PyObject_GetAttrString(pathlib.get(), "Path"));
    if (!path_type) {
        return std::nullopt;
    }
    // `PyObject_IsInstance` returns -1 with an exception set, 0 for no and 1 for yes, so all three
    // outcomes are handled separately. A `pathlib.PurePath` that is not a `pathlib.Path` gives 0
    // and is refused.
    const int is_path = PyObject_IsInstance(path, path_type.get());
    if (is_path < 0) {
        return std::nullopt;
    }
    // The message names the given type, for example "got bytes" for `b"spec.json"`.
    if (is_path == 0) {
        PyErr_Format(PyExc_TypeError, "path must be a string or pathlib.Path object, got %s", Py_TYPE(path)->tp_name);
        return std::nullopt;
    }
    // A Path subclass may override `__str__`, so its result is checked below rather than assumed
    // to be text.
    PyRef text = PyRef::steal(PyObject_CallMethod(path, "__str__", nullptr));
    if (!text) {
        return std::nullopt;
    }
    // A `__str__` that returns a non-str is reported as not being an instance of str instead of
    // being converted.
    if (!PyUnicode_Check(text.get())) {
        set_not_instance_error(text.get(), "str");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        return std::nullopt;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

// Maps a `SpecLoadError` onto a Python exception, keeping file-system failures apart from parse
// failures.
void raise_load_error(const vantorel::model::SpecLoadError& error, const std::string& path) {
    // A read failure carries an error number and message, so it is raised through
    // `raise_file_read_error` with the path, instead of as a ValueError.
    if (const auto* read = std::get_if<vantorel::model::SpecLoadError::Read>(&error.data)) {
        raise_file_read_error(read->error.error_number, read->error.message, path);
        return;
    }
    // Any other load error becomes a ValueError. For a spec at openapi.json the message starts
    // with "Failed to parse schema `openapi.json`:", followed by the error's own message.
    PyErr_Format(PyExc_ValueError, "Failed to parse schema `%s`: %s", path.c_str(), error.message().c_str());
}

// Class method behind `CoverageMap.from_path`. The class argument is unused because the map type
// comes from `get_coverage_map_type`.
PyObject* coverage_map_from_path(PyObject* /*cls*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Every step runs inside the `boundary` lambda, and each failure path returns nullptr with a
    // Python error already set by the helper that failed.
    return boundary([&]() -> PyObject* {
        // Sized to `kFromPathSignature`: one positional and one keyword.
        PyObject* bound[2];
        if (!bind_arguments(kFromPathSignature, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        std::optional<std::string> base_path;
        // `base_path` is read before the path, so a bad `base_path` is reported even when the path
        // is also bad.
        if (!read_optional_text(bound[1], "base_path", base_path)) {
            return nullptr;
        }
        // A nullopt here means `read_path_argument` has already raised.
        std::optional<std::string> path = read_path_argument(bound[0]);
        if (!path) {
            return nullptr;
        }
        // Carries the detached work's result back out. On failure only `error` is set. On success
        // `document` and `map` are both filled, so `document` is dereferenced only after `error`
        // is checked.
        struct Loaded {
            std::optional<Value> document;
            std::optional<vantorel::model::SpecLoadError> error;
            CoreMap map;
        };
        // The lambda touches no Python object, only `path`, `base_path` and C++ values, so it does
        // not depend on Python state while it runs.
        Loaded loaded = run_detached([&] {
            Loaded out;
            auto read = vantorel::model::read_document_file(*path);
            if (!read) {
                out.error = std::move(read.error());
                return out;
            }
            // The map is built from `*read` before the document is moved out of it. Reversing
            // these two lines would hand `build_core_map` a moved-from value.
            out.map = build_core_map(*read, base_path, *path);
            // The parsed document travels out so it can be kept for xdist workers.
            out.document = std::move(*read);
            return out;
        });
        // The load error is turned into a Python exception only after `run_detached` returns,
        // outside the detached lambda.
        if (loaded.error) {
            raise_load_error(*loaded.error, *path);
            return nullptr;
        }
        // The file path doubles as the map's location, so `get_options` reports it under
        // `location`. `base_path` is still intact here because the lambda only read it.
        return new_coverage_map_object(std::move(loaded.map), std::move(base_path), std::move(path),
                                       std::move(*loaded.document));
    });
}

// Class method behind `CoverageMap.from_dict`. Unlike `from_path`, no file is read, so there is no
// load-error path.
PyObject* coverage_map_from_dict(PyObject* /*cls*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        // Sized to `kFromDictSignature`: one positional and two keywords.
        PyObject* bound[3];
        if (!bind_arguments(kFromDictSignature, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        // `PyDict_Check` also accepts dict subclasses. Any other mapping type is refused.
        if (!PyDict_Check(bound[0])) {
            set_not_instance_error(bound[0], "dict");
            // The failing argument's name is passed to `add_processing_note` after the type error
            // is set.
            add_processing_note("schema");
            return nullptr;
        }
        std::optional<std::string> base_path;
        std::optional<std::string> location;
        // The `||` stops at the first failure, so `location` is not read when `base_path` is
        // invalid.
        if (!read_optional_text(bound[1], "base_path", base_path) ||
            !read_optional_text(bound[2], "location", location)) {
            return nullptr;
        }
        // The dict is converted to a `Value` up front. A nullopt means the conversion has already
        // raised.
        std::optional<Value> document = python_to_json(bound[0]);
        if (!document) {
            return nullptr;
        }
        // `build_core_map` receives a document and strings that are all C++ values, so the
        // detached lambda needs no Python object.
        CoreMap map = run_detached([&] { return build_core_map(*document, base_path, location); });
        return new_coverage_map_object(std::move(map), std::move(base_path), std::move(location), std::move(*document));
    });
}

// Gives None for an empty optional and a new str otherwise. A nullptr result means decoding
// raised.
PyObject* optional_text_to_python(const std::optional<std::string>& text) {
    if (!text) {
        Py_RETURN_NONE;
    }
    // With the "surrogatepass" handler, surrogate code points encoded in the bytes decode back
    // instead of raising.
    return PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "surrogatepass");
}

// Builds a fresh dict `{"base_path": ..., "location": ...}` on each call. Both values are None
// unless the map was built with `_VANTOREL_XDIST` set to "1".
PyObject* coverage_map_get_options(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        // The content pointer is set in `new_coverage_map_object` and cleared only in dealloc, so
        // it is dereferenced without a null check.
        const CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        PyRef result = PyRef::steal(PyDict_New());
        if (!result) {
            return nullptr;
        }
        // Both values are converted before either is stored, so one failed conversion ends the
        // call before the dict is touched.
        PyRef base_path = PyRef::steal(optional_text_to_python(content.xdist_base_path));
        PyRef location = PyRef::steal(optional_text_to_python(content.xdist_location));
        // The checks run in order, and the first failure returns nullptr. The PyRef holders then
        // drop the partly filled dict and both values.
        if (!base_path || !location || PyDict_SetItemString(result.get(), "base_path", base_path.get()) < 0 ||
            PyDict_SetItemString(result.get(), "location", location.get()) < 0) {
            return nullptr;
        }
        // `release` passes the new reference to the caller instead of letting PyRef drop it.
        return result.release();
    });
}

// Returns the kept document converted back into Python objects, which gives a new object on each
// call.
PyObject* coverage_map_get_schema(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        const CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        // An empty `xdist_schema` means the map was built without `_VANTOREL_XDIST` being "1".
        if (!content.xdist_schema) {
            Py_RETURN_NONE;
        }
        // `json_to_python`'s result, including nullptr on failure, is returned as is.
        return json_to_python(*content.xdist_schema);
    });
}

// Method table for the type. Entries not defined in this file come from the headers included
// above. Fast-call functions are cast through `void (*)()` to fit the `PyCFunction` slot.
// `METH_CLASS` passes the class as the first argument, and each "name($self, ...)\n--\n\n"
// docstring prefix supplies the signature Python shows for a builtin. The `#ifdef` entries exist
// only in builds with `VC_PYTHON_TEST_HOOKS`, and the all-null entry ends the table.
PyMethodDef coverage_map_methods[] = {
    {"from_path", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_from_path)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS, "from_path($cls, path, *, base_path=None)\n--\n\n"},
    {"from_dict", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_from_dict)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "from_dict($cls, schema, *, base_path=None, location=None)\n--\n\n"
     "Create a coverage map from a parsed OpenAPI specification.\n\nArgs:\n    schema: The OpenAPI "
     "specification as a dictionary.\n    base_path: Base path prefix for all operations.\n    location: "
     "File path or URL of the specification; `$ref`s to other files resolve\n        against its directory, or "
     "the working directory without it.\n\nReturns:\n    A new `CoverageMap` instance."},
    {"from_url", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_from_url)),
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "from_url($cls, url, *, base_path=None)\n--\n\nCreate a coverage map from an OpenAPI specification URL.\n\n"
     "Fetches the schema from the given URL and parses it as JSON or YAML.\n\nArgs:\n    url: URL to fetch the "
     "OpenAPI specification from.\n    base_path: Base path prefix for all operations.\n\nReturns:\n    A new "
     "`CoverageMap` instance."},
    {"_unpickled_hook", coverage_map_unpickled_hook, METH_O | METH_STATIC, nullptr},
    {"get_options", coverage_map_get_options, METH_NOARGS,
     "get_options($self)\n--\n\nReturn the arguments this map was built with, as a dict with keys "
     "`base_path`\nand location (both str | None).\n\nThe arguments are kept only when the environment "
     "variable `_VANTOREL_XDIST` is\nexactly \"1\" as the map is built: set it in each pytest-xdist "
     "worker before it builds\nits map (the README's \"Parallel workers\" recipe does). Otherwise both "
     "values are None.\n\nUsed by xdist workers so the controller can rebuild an equivalent map."},
    {"get_schema", coverage_map_get_schema, METH_NOARGS,
     "get_schema($self)\n--\n\nReturn the stored `OpenAPI` schema dict, or None when the map keeps "
     "none.\n\nThe document is kept only when the environment variable `_VANTOREL_XDIST` is\nexactly "
     "\"1\" as the map is built: set it in each pytest-xdist worker before it builds\nits map (the "
     "README's \"Parallel workers\" recipe does). Otherwise this returns None.\nNumbers come back as "
     "one-member dicts holding their text, which `from_dict` reads\nback as the same numbers.\n\nUsed by "
     "xdist workers to send the schema to the controller process."},
    {"record", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_record)),
     METH_FASTCALL | METH_KEYWORDS, "record($self, request, response=None, timestamp=None, labels=None)\n--\n\n"},
    {"record_error", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_record_error)),
     METH_FASTCALL | METH_KEYWORDS, "record_error($self, method, path, message)\n--\n\n"},
    {"record_drovanterial_interactions",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_record_drovanterial_interactions)),
     METH_FASTCALL | METH_KEYWORDS,
     "record_drovanterial_interactions($self, method, path, interactions, labels=None, *, events=True)\n--\n\n"},
    {"dropped_requests", coverage_map_dropped_requests, METH_NOARGS,
     "dropped_requests($self)\n--\n\nRequests discarded before matching (unparsable URL or unknown method)."},
    {"unmatched_overflow", coverage_map_unmatched_overflow, METH_NOARGS,
     "unmatched_overflow($self)\n--\n\nRequests dropped after the distinct-group cap of unmatched requests "
     "was reached.\n\nA non-zero value means that `unmatched_requests` is truncated."},
    {"label_overflow", coverage_map_label_overflow, METH_NOARGS,
     "label_overflow($self)\n--\n\nLabels refused because the map already holds the most distinct labels it "
     "keeps."},
    {"statistic", coverage_map_statistic, METH_NOARGS,
     "statistic($self)\n--\n\nReturn the coverage statistics as nested dicts, one per dimension.\n\nKeys, in "
     "order: ``operations`` (seen, total, timeline), ``parameters`` and ``keywords``\n(positive, negative, "
     "partial, full, total, timeline), ``examples`` (seen, total,\ntimeline), ``responses`` (seen, total, "
     "elapsed_total_seconds, timeline) and\n``response_keywords`` (reached, violated, total). A timeline is a "
     "list of\n``(time, count)`` tuples, time in seconds since the Unix epoch, ascending: how many\ntargets "
     "became covered at that instant. Operations on path templates that cannot\nbe routed and were never hit "
     "are left out of every count."},
    {"check_thresholds", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_check_thresholds)),
     METH_FASTCALL | METH_KEYWORDS,
     "check_thresholds($self, *, operations=None, parameters=None, keywords=None, examples=None, "
     "responses=None, response_keywords=None, label=None)\n--\n\nCheck per-dimension coverage thresholds.\n\n"
     "All threshold values are percentages (0-100). Dimensions with no data\n(total == 0) are silently skipped. "
     "An empty list means every configured\nthreshold is met. `response_keywords` is not covered by any\nother "
     "threshold \u2014 it must be set explicitly.\n\nWith `label`, the coverage that traffic recorded with that "
     "label reached is\nchecked: per dimension the label's covered count against the map-wide total,\nas "
     "`label_summary` gives them.\n\nReturns:\n    A list of failures in dimension order, each a "
     "dict with the keys\n    ``dimension`` (str), ``actual`` (float), ``minimum`` (float).\n\nRaises:\n    "
     "ValueError: when `label` names a label no recorded traffic carried."},
    {"export_counts", coverage_map_export_counts, METH_NOARGS,
     "export_counts($self)\n--\n\nEverything this map recorded, as opaque bytes for `merge_counts` on a map of the "
     "same\nspecification in another process."},
    {"merge_counts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_merge_counts)),
     METH_FASTCALL | METH_KEYWORDS,
     "merge_counts($self, counts)\n--\n\nAdd counts another map of the same specification exported, as if "
     "this map had recorded\ntheir traffic too.\n\nWhat is checked is the counter layout, not the document: "
     "the number of counters (one\nset per operation, parameter, body, keyword and response, in the map's "
     "order), that\nevery operation the counts name by number exists here, and that the targets every\nlabel "
     "reached are numbered within this map's. Counts exported from a different document with the\nsame layout "
     "merge without error, onto the operations in the same places.\n\nRaises:\n    ValueError: When "
     "`counts` is malformed, or its counter layout differs from this map's."},
    {"covered_by", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_covered_by)),
     METH_FASTCALL | METH_KEYWORDS, kCoveredByDoc},
    {"label_summary", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_label_summary)),
     METH_FASTCALL | METH_KEYWORDS, kLabelSummaryDoc},
    {"label_summaries", coverage_map_label_summaries, METH_NOARGS, kLabelSummariesDoc},
    {"generate_report", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_generate_report)),
     METH_FASTCALL | METH_KEYWORDS,
     "generate_report($self, *, format=\"html\", title=None)\n--\n\nGenerate a coverage report.\n\nArgs:\n    "
     "format: Output format - \"html\" (default) or \"json\"\n    title: Custom title for HTML reports\n\nReturns: "
     "Report content as a string"},
    {"save_report", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_save_report)),
     METH_FASTCALL | METH_KEYWORDS,
     "save_report($self, *, output_file=None, format=\"html\", title=None)\n--\n\nSave a coverage report to "
     "a file.\n\nArgs:\n    `output_file`: Output file path. Defaults based on format.\n    `format`: Output format - "
     "\"html\" (default) or \"json\"\n    `title`: Custom title for HTML reports"},
    {"generate_html_report",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_generate_html_report)),
     METH_FASTCALL | METH_KEYWORDS, "generate_html_report($self, *, title=None)\n--\n\n"},
    {"generate_json_report", coverage_map_generate_json_report, METH_NOARGS, "generate_json_report($self)\n--\n\n"},
    {"save_html_report", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_save_html_report)),
     METH_FASTCALL | METH_KEYWORDS, "save_html_report($self, *, output_file=None, title=None)\n--\n\n"},
    {"save_json_report", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_save_json_report)),
     METH_FASTCALL | METH_KEYWORDS, "save_json_report($self, *, output_file=None)\n--\n\n"},
    {"generate_markdown_report",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_generate_markdown_report)),
     METH_FASTCALL | METH_KEYWORDS,
     "generate_markdown_report($self, *, report_url=None, weak_threshold=None, is_pull_request=False, "
     "sub_text=None, columns=None)\n--\n\nGenerate a Markdown coverage report.\n\nArgs:\n    `report_url`: Optional "
     "URL "
     "to link to the full HTML report\n    `weak_threshold`: Parameter coverage ratio below which an operation is "
     "flagged (0.0\u20131.0, default 1.0)\n    `columns`: List of columns to include (default: all). Valid values: "
     "parameters, keywords, responses, examples\n\nReturns: Markdown report content as a string"},
    {"save_markdown_report",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_save_markdown_report)),
     METH_FASTCALL | METH_KEYWORDS,
     "save_markdown_report($self, *, output_file=None, report_url=None, weak_threshold=None, "
     "is_pull_request=False, sub_text=None, columns=None)\n--\n\n"},
    {"generate_text_report",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_generate_text_report)),
     METH_FASTCALL | METH_KEYWORDS,
     "generate_text_report($self, *, width, colored=True, skip_covered=False, skip_empty=False, "
     "show_missing=None)\n--\n\n"},
    {"generate_text_summary",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_generate_text_summary)),
     METH_FASTCALL | METH_KEYWORDS,
     "generate_text_summary($self, *, colored=True)\n--\n\nGenerate a compact per-metric coverage "
     "summary for terminal output."},
    {"coverage_gaps", coverage_map_coverage_gaps, METH_NOARGS,
     "coverage_gaps($self)\n--\n\nReturns all coverage gaps as a flat list of dicts.\n\nEach dict has `method`, "
     "`path`, `kind`, and optional fields depending on kind."},
    {"build_json_report", coverage_map_build_json_report, METH_NOARGS,
     "build_json_report($self)\n--\n\nReturns the full coverage report as a Python dict."},
    {"operation_report", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_operation_report)),
     METH_FASTCALL | METH_KEYWORDS,
     "operation_report($self, method, path)\n--\n\nReturns the report for a single operation as a Python dict, or "
     "None if not found."},
    {"operation_reports", coverage_map_operation_reports, METH_NOARGS,
     "operation_reports($self)\n--\n\nReturns per-operation report data for all operations as a Python list.\n\n"
     "A parameter or body entry has `cut_short`, the number of its values whose check a limit (the\n"
     "step budget of the value and its exchange, nesting, or a pattern's match limit) cut before the\n"
     "end, when that number is not 0: its counts are then partial."},
    {"diagnostics", coverage_map_diagnostics, METH_NOARGS,
     "diagnostics($self)\n--\n\nEverything worth telling the reader, as a list of dicts with keys: severity (str),\n"
     "kind (str), the fields that kind carries, and at (dict naming the position). A parameter or\n"
     "body whose schema was too costly to check in full for some value has a `partial_counts`\n"
     "warning whose `values` says for how many."},
    {"unmatched_requests", coverage_map_unmatched_requests, METH_NOARGS,
     "unmatched_requests($self)\n--\n\nRequests that matched no documented operation, most frequent first.\n\n"
     "Returns:\n    A list of dicts with keys ``method``, ``host``, ``path``, ``reason``, ``count`` and\n"
     "    ``first_seen_at``; ``reason`` is ``no_matching_path`` or ``method_not_documented``."},
    {"uncovered_keywords", coverage_map_uncovered_keywords, METH_NOARGS,
     "uncovered_keywords($self)\n--\n\nReturns keywords without full coverage."},
    {"suggestions", coverage_map_suggestions, METH_NOARGS,
     "suggestions($self)\n"
     "--\n"
     "\n"
     "Suggested requests per operation and location, as the JSON report lists them.\n"
     "\n"
     "Returns:\n"
     "    A list of dicts with keys ``method``, ``path``, ``location``, ``media_type`` (body\n"
     "    only), ``gaps``, ``requests``, ``hidden``, ``uncovered``; ``covers`` and\n"
     "    ``uncovered[].gap`` index ``gaps``.\n"
     "\n"
     "A gap is one side of a keyword check that recorded traffic has not reached: ``valid``\n"
     "when the check never passed, ``invalid`` when it never failed (a check that can only\n"
     "pass, or only fail, has one side). Candidate values are built from the schema: its\n"
     "``const``, ``enum``, ``examples``, ``example`` and ``default``; values at and beside its\n"
     "bounds (``minimum``, ``maximum``, their exclusive forms, ``multipleOf``, lengths, item and\n"
     "property counts); the object without each ``required`` property or with an extra one;\n"
     "samples of known ``format``s; a value of every JSON type. Each is placed where the\n"
     "keyword's subschema applies inside an otherwise schema-built value, then traced through\n"
     "the operation's own compiled schema on a scratch copy of its counters: ``covers`` lists\n"
     "only the gaps that trace reached, and ``polarity`` says whether the whole value was valid.\n"
     "Requests are chosen greedily, the one reaching most open gaps first; at most 8 are listed\n"
     "and ``hidden`` counts the further ones needed. For a parameter location a request's\n"
     "``value`` maps one parameter name to its value; for a body it is the body. A gap no\n"
     "candidate reached is in ``uncovered`` with its reason: ``unsatisfiable`` (no value passes\n"
     "the schema), ``unsupported`` (its place in a value cannot be told from the schema path,\n"
     "or the target has no compiled schema), ``heavy`` (more than 256 distinct candidates or\n"
     "20000 counted checks), ``exhausted`` (no candidate reached it)."},
#ifdef VC_PYTHON_TEST_HOOKS
    {"_hold_lock_and_call", coverage_map_hold_lock_and_call, METH_O, nullptr},
    {"_hold_lock_to_change_and_call", coverage_map_hold_lock_to_change_and_call, METH_O, nullptr},
    {"_stop_under_lock", coverage_map_stop_under_lock, METH_NOARGS, nullptr},
    {"_fail_allocation", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_fail_allocation)),
     METH_FASTCALL, nullptr},
    {"_fail_big_number_allocation",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_fail_big_number_allocation)),
     METH_FASTCALL, nullptr},
    {"_big_number_memory_set_aside", coverage_map_big_number_memory_set_aside, METH_NOARGS, nullptr},
    {"_save_text_and_call_when_synced",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coverage_map_save_text_and_call_when_synced)),
     METH_FASTCALL, nullptr},
#endif
    {nullptr, nullptr, 0, nullptr},
};

// Runs when the last reference to a map is dropped. It detaches the content before freeing the
// Python object's memory.
void coverage_map_dealloc(PyObject* self) {
    // The collector may free a map on a thread that never called the library: its thread state is
    // made where memory allows, and the map is freed in any case.
    static_cast<void>(deririrore::value::prepare_thread());
    // The raw object is needed to reach the content pointer that `new_coverage_map_object` stored.
    auto* obj = reinterpret_cast<CoverageMapObject*>(self);
    // The object's pointer is cleared before anything is freed, so it no longer points at the
    // content whether or not the content is deleted below.
    CoverageMapContent* content = std::exchange(obj->content, nullptr);
    // The type is read before `tp_free`, because `self` may not be touched after its memory is
    // released.
    PyTypeObject* type = Py_TYPE(self);
    // A map that a fork cut short may be halfway through a change: the child leaves it alone.
    if (content != nullptr && !content->map_lock.cut_by_fork()) {
        delete content;
    }
    // Frees the memory that `tp_alloc` gave in `new_coverage_map_object`.
    type->tp_free(self);
    // An instance of a type made by `PyType_FromSpec` holds a reference to that type, which is
    // dropped here once the instance is gone.
    Py_DECREF(type);
}

// Each read hands out a new integration object bound to this map.
PyGetSetDef coverage_map_getters[] = {
    {"requests", coverage_map_requests, nullptr, nullptr, nullptr},
    {"httpx", coverage_map_httpx, nullptr, nullptr, nullptr},
    {"django", coverage_map_django, nullptr, nullptr, nullptr},
    {"flask", coverage_map_flask, nullptr, nullptr, nullptr},
    {"har", coverage_map_har, nullptr, nullptr, nullptr},
    {"vcr", coverage_map_vcr, nullptr, nullptr, nullptr},
    {"postman", coverage_map_postman, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type's slots. `PyType_Slot` holds a `void*`, so the const docstring needs the `const_cast`.
PyType_Slot coverage_map_slots[] = {
    {Py_tp_doc, const_cast<char*>(kCoverageMapDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(coverage_map_dealloc)},
    {Py_tp_methods, coverage_map_methods},
    {Py_tp_getset, coverage_map_getters},
    {0, nullptr},
};

// The instance size is the `CoverageMapObject` struct with no variable-size items. The name before
// the last dot becomes the type's `__module__`.
PyType_Spec coverage_map_spec = {
    "vantorel_community.CoverageMap",
    sizeof(CoverageMapObject),
    0,
    // Not subclassable and not instantiable: maps come from the class methods.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    coverage_map_slots,
};

}  // namespace

// Returns the shared type object, creating it through `install_once` if needed. On failure it
// returns nullptr with an error set.
PyTypeObject* get_coverage_map_type() {
    // The cell is static, so every caller and every later call uses the same one.
    static std::atomic<PyObject*> cell{nullptr};
    // `install_once` is given the cell and the builder, and its result is checked for nullptr just
    // below.
    PyObject* type = install_once(cell, [] { return PyType_FromSpec(&coverage_map_spec); });
    if (type == nullptr) {
        // Whatever `PyType_FromSpec` raised is reported as unraisable, which also clears it, so
        // the error set next is the one the caller sees.
        PyErr_WriteUnraisable(nullptr);
        PyObject* panic = panic_exception_type();
        // The module's panic exception is preferred, with SystemError as the fallback when
        // `panic_exception_type` returns nullptr.
        PyErr_SetString(panic != nullptr ? panic : PyExc_SystemError, "failed to create type object for `CoverageMap`");
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace vantorel::python
