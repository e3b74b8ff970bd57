/*
 * Implements a CoverageMap method that turns a Python list of recorded interactions into
 * `http::Interaction` values and imports them into the map under one HTTP method and path. It
 * returns a list of (name, outcome) str pairs. Arguments are checked in argument order: method,
 * path, interactions, the kind of labels, then the `events` flag; only after that is the method
 * name parsed. Each item's `request`, `response` and `timestamp` attributes are read in turn. A
 * failing item stops the call, and its exception is rewrapped with the item's index. The whole
 * batch is parsed before the label texts are collected and before `import_interactions` runs
 * through `with_map_detached` with the map and its lock.
 */
#include "python/drovanterial.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/interaction.hpp"
#include "python/coverage_map.hpp"
#include "python/readers.hpp"
#include "vantorel/recorders/interaction_import.hpp"

namespace vantorel::python {
namespace {

constexpr const char* kPositional[] = {"method", "path", "interactions", "labels"};
constexpr KeywordParam kKeywords[] = {{"events", false}};
// `bound` receives these four positional names in order, and the `events` keyword at index 4.
constexpr Signature kSignature{"CoverageMap.record_drovanterial_interactions()", kPositional, 3, kKeywords};

// Replaces the exception being raised by ValueError "Error parsing interaction at index {i}: {type}: {text}".
void wrap_item_error(Py_ssize_t index) {
#if PY_VERSION_HEX >= 0x030C0000
    // Python 3.12 and later hand over the already-normalized exception and clear the error
    // indicator.
    PyRef raised = PyRef::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes `value` an exception instance; only that value is kept, and the type and
    // traceback references are released.
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyRef raised = PyRef::steal(value);
#endif
    // A failure that set no exception still becomes a ValueError carrying the index.
    if (!raised) {
        PyErr_Format(PyExc_ValueError, "Error parsing interaction at index %zd: unknown error", index);
        return;
    }
    PyRef text = PyRef::steal(PyObject_Str(raised.get()));
    // str() of the exception can itself raise, so that error is cleared before the fallback text
    // is built.
    if (!text) {
        PyErr_Clear();
        text = PyRef::steal(PyUnicode_FromString("<unprintable>"));
        // If the fallback string cannot be built either, the error from building it stays set.
        if (!text) return;
    }
    // For example, index 2 failing with KeyError('x') raises "Error parsing interaction at index
    // 2: KeyError: 'x'".
    PyErr_Format(PyExc_ValueError, "Error parsing interaction at index %zd: %s: %U", index,
                 Py_TYPE(raised.get())->tp_name, text.get());
}

// Reads one interaction. nullopt with the exception to raise set; `wrap` tells whether it still
// needs the "Error parsing interaction" wrapping (every failure but the URL type check).
std::optional<http::Interaction> read_item(PyObject* item, Py_ssize_t index, http::HttpMethod method, bool& wrap) {
    // Starts true so that every early return except the URL type check below gets wrapped.
    wrap = true;
    PyRef request = PyRef::steal(PyObject_GetAttrString(item, "request"));
    if (!request) return std::nullopt;
    PyRef url = PyRef::steal(PyObject_GetAttrString(request.get(), "url"));
    if (!url) return std::nullopt;
    // Exact check, so a str subclass is refused too; this TypeError names the field itself and is
    // raised unwrapped.
    if (!PyUnicode_CheckExact(url.get())) {
        wrap = false;
        PyErr_Format(PyExc_TypeError, "interactions[%zd].request.url must be a str, got %s", index,
                     Py_TYPE(url.get())->tp_name != nullptr ? Py_TYPE(url.get())->tp_name : "unknown");
        return std::nullopt;
    }
    Py_ssize_t url_size = 0;
    // Encoding fails for a str holding lone surrogates; that error is then wrapped.
    const char* url_text = PyUnicode_AsUTF8AndSize(url.get(), &url_size);
    if (url_text == nullptr) return std::nullopt;
    // The view points into `url`'s UTF-8 buffer, which stays valid while `url` is held until the
    // function returns.
    const std::string_view url_view(url_text, static_cast<std::size_t>(url_size));
    std::optional<http::BodyBytes> body;
    if (!get_body(request.get(), body)) return std::nullopt;
    auto headers = extract_headers(request.get());
    if (!headers) return std::nullopt;
    auto record = http::build_request_record(method, url_view, std::move(body), std::move(*headers));
    // An invalid URL is turned into an exception by `set_invalid_url_error`, which is then
    // wrapped, because `wrap` is still true.
    if (!record) {
        set_invalid_url_error(url_view, record.error());
        return std::nullopt;
    }
    http::Interaction interaction;
    interaction.request = std::move(*record);
    PyRef response = PyRef::steal(PyObject_GetAttrString(item, "response"));
    if (!response) return std::nullopt;
    // A None response leaves `interaction.response` empty: the request is recorded without a
    // response.
    if (response.get() != Py_None) {
        http::ResponseRecord out;
        auto status = get_status_code(response.get());
        if (!status) return std::nullopt;
        out.status = *status;
        auto elapsed = get_elapsed_seconds(response.get());
        if (!elapsed) return std::nullopt;
        out.elapsed = *elapsed;
        if (!get_body(response.get(), out.body)) return std::nullopt;
        auto response_headers = extract_headers(response.get());
        if (!response_headers) return std::nullopt;
        out.headers = std::move(*response_headers);
        interaction.response = std::move(out);
    }
    PyRef timestamp = PyRef::steal(PyObject_GetAttrString(item, "timestamp"));
    if (!timestamp) return std::nullopt;
    auto time = extract_timestamp(timestamp.get());
    if (!time) return std::nullopt;
    interaction.timestamp = *time;
    return interaction;
}

// Item i of the list as a new reference, or nullptr once i reaches its current length.
PyRef list_item(PyObject* list, Py_ssize_t i) {
    // The lock makes the size check and the fetch agree. Reading earlier items can run Python code
    // that shrinks the list, so the bound is checked again on every call.
    CriticalSection section(list);
    if (i >= PyList_GET_SIZE(list)) return PyRef();
    // The borrowed item becomes an owned reference before the lock is released.
    return PyRef::borrow(PyList_GET_ITEM(list, i));
}

PyObject* events_to_python(const std::vector<vantorel::recorders::ImportEvent>& events) {
    PyRef result = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(events.size())));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string_view outcome = vantorel::recorders::import_outcome_name(events[i].outcome);
        PyObject* pair = Py_BuildValue("(s#s#)", events[i].name.data(), static_cast<Py_ssize_t>(events[i].name.size()),
                                       outcome.data(), static_cast<Py_ssize_t>(outcome.size()));
        // On failure, dropping `result` frees the list, including slots not yet filled, which are
        // still NULL.
        if (pair == nullptr) return nullptr;
        // PyList_SET_ITEM steals `pair`.
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return result.release();
}

}  // namespace

PyObject* coverage_map_record_drovanterial_interactions(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                        PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_arguments(kSignature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> method_text = read_str_lossy(bound[0]);
        if (!method_text) {
            add_processing_note("method");
            return nullptr;
        }
        std::optional<std::string> path = read_str_lossy(bound[1]);
        if (!path) {
            add_processing_note("path");
            return nullptr;
        }
        PyObject* list = bound[2];
        if (!PyList_Check(list)) {
            set_not_instance_error(list, "list");
            add_processing_note("interactions");
            return nullptr;
        }
        // The labels' kind is an argument check and comes in argument order, before any item is
        // read; their texts are taken once the batch has been read.
        PyObject* label_arg = bound[3];
        // nullptr means labels were not passed. The item types inside a list or tuple are checked
        // later, by `labels.collect`.
        if (label_arg != nullptr && label_arg != Py_None && !PyUnicode_Check(label_arg) && !PyList_Check(label_arg) &&
            !PyTuple_Check(label_arg)) {
            PyErr_Format(PyExc_TypeError, "labels must be a str, a list or a tuple of str, not '%s'",
                         Py_TYPE(label_arg)->tp_name);
            add_processing_note("labels");
            return nullptr;
        }
        bool events = true;
        if (!read_flag(bound[4], "events", true, events)) return nullptr;
        // The method name is parsed only after every argument-kind check, so a type error is
        // reported before a bad method name.
        const http::HttpMethod method = http::parse_method_name(*method_text);
        if (method == http::HttpMethod::None) {
            set_invalid_method_error(*method_text);
            return nullptr;
        }
        // The length is read once. Items appended later are ignored, and a list that shrinks ends
        // the loop early: if 3 items shrink to 2, items 0 and 1 are read and the loop stops at
        // index 2.
        Py_ssize_t count = 0;
        {
            CriticalSection section(list);
            count = PyList_GET_SIZE(list);
        }
        std::vector<http::Interaction> batch;
        batch.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyRef item = list_item(list, i);
            if (!item) break;
            bool wrap = true;
            auto interaction = read_item(item.get(), i, method, wrap);
            if (!interaction) {
                // Only errors that `read_item` left marked for wrapping get the index prefix.
                if (wrap) wrap_item_error(i);
                return nullptr;
            }
            batch.push_back(std::move(*interaction));
        }
        LabelTexts labels;
        // Label texts are taken after the whole batch is read, so an item error is reported before
        // a bad label.
        if (!labels.collect(bound[3])) return nullptr;
        CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        // Nothing reaches the map unless every item has parsed.
        auto imported = with_map_detached(content.map_lock, content.map, [&](CoreMap& map) {
            return vantorel::recorders::import_interactions(map, method, *path, batch, events, labels.texts());
        });
        if (!imported) return nullptr;
        return events_to_python(*imported);
    });
}

}  // namespace vantorel::python
