#include "python/exchange.hpp"

#include <cstring>
#include <utility>

#include "deririrore/value/percent.hpp"
#include "http/interaction.hpp"
#include "python/exchange_sides.hpp"
#include "python/readers.hpp"
#include "python/record_step.hpp"

namespace vantorel::python {
namespace {

// The default base URLs of the Werkzeug and Django test clients: their requests carry no host of
// their own that the tests chose.
constexpr std::string_view kWerkzeugBase = "http://localhost";
constexpr std::string_view kDjangoBase = "http://testserver";

// Kept among the operation's error messages, so that the reports show a body that was sent but not
// measured instead of an exchange that seems to have had none.
constexpr std::string_view kDjangoBodyLost =
    "request body not recorded: the view read it through request.POST or request.FILES, and the "
    "request's input kept no copy of the bytes sent";

bool given(PyObject* argument) { return argument != nullptr && argument != Py_None; }

// `text` with every byte that `escaped` picks percent-encoded; control characters always are,
// since the URL parser would drop or misread them.
template <typename Escaped>
std::string percent_escaped(std::string_view text, Escaped escaped) {
    return deririrore::value::percent_encode_if(text,
                                                [&](unsigned char c) { return c < 0x20 || c == 0x7F || escaped(c); });
}

std::optional<std::string> str_text(PyObject* value) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) {
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::string bytes_text(PyObject* bytes) {
    return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

// Calls `name` without arguments; nullptr with the exception set on failure.
PyRef call_method(PyObject* obj, const char* name) {
    PyRef method_name = PyRef::steal(PyUnicode_FromString(name));
    if (!method_name) {
        return PyRef();
    }
    return PyRef::steal(PyObject_CallMethodNoArgs(obj, method_name.get()));
}

// Pairs of two str from an iterable of items; items of another shape are skipped.
bool read_str_pairs(PyObject* items, http::HeaderMap& out, bool meta) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(items));
    if (!iterator) {
        return false;
    }
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        PyObject* pair = item.get();
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            continue;
        }
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        PyObject* value = PyTuple_GET_ITEM(pair, 1);
        if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) {
            continue;
        }
        auto key_text = str_text(key);
        auto value_text = key_text ? str_text(value) : std::nullopt;
        if (!key_text || !value_text) {
            PyErr_Clear();
            continue;
        }
        if (!meta) {
            out.insert_header(std::move(*key_text), std::move(*value_text));
            continue;
        }
        std::string name;
        if (key_text->size() >= 5 && key_text->compare(0, 5, "HTTP_") == 0) {
            name = key_text->substr(5);
        } else if (*key_text == "CONTENT_TYPE" || *key_text == "CONTENT_LENGTH") {
            name = *key_text;
        } else {
            continue;
        }
        for (char& c : name) {
            if (c == '_') {
                c = '-';
            }
        }
        out.insert_header(std::move(name), std::move(*value_text));
    }
    return PyErr_Occurred() == nullptr;
}

std::optional<http::HeaderMap> read_items_of_attribute(PyObject* obj, const char* attribute, bool meta) {
    PyRef holder = PyRef::steal(PyObject_GetAttrString(obj, attribute));
    if (!holder) {
        return std::nullopt;
    }
    http::HeaderMap out;
    PyRef items = call_method(holder.get(), "items");
    if (!items) {
        PyErr_Clear();
        return out;
    }
    if (!read_str_pairs(items.get(), out, meta)) {
        return std::nullopt;
    }
    return out;
}

// A body through extract_byte_buffer, where an empty one is no body.
bool byte_buffer_body(PyObject* value, std::optional<std::string>& out) {
    std::string bytes;
    if (!extract_byte_buffer(value, bytes)) {
        return false;
    }
    if (!bytes.empty()) {
        out = std::move(bytes);
    }
    return true;
}

// None is no body; exactly bytes is copied (empty stays present); anything else is refused.
bool exact_bytes_body(PyObject* value, std::optional<std::string>& out) {
    if (value == Py_None) {
        return true;
    }
    if (!PyBytes_CheckExact(value)) {
        set_not_instance_error(value, "bytes");
        return false;
    }
    out = bytes_text(value);
    return true;
}

// True when `value` is a byte string or array past the cap on what a response keeps for recording:
// it is recorded without its body rather than copied.
bool past_kept_cap(PyObject* value) {
    const Py_ssize_t size = PyBytes_Check(value)       ? PyBytes_GET_SIZE(value)
                            : PyByteArray_Check(value) ? PyByteArray_GET_SIZE(value)
                                                       : 0;
    return static_cast<std::size_t>(size) > kKeptBodyBytes;
}

// get_data(); a failure gives no body. A response's body past the cap is left out.
bool werkzeug_body(PyObject* message, std::optional<std::string>& out, bool capped = false) {
    PyRef data = call_method(message, "get_data");
    if (!data) {
        PyErr_Clear();
        return true;
    }
    return (capped && past_kept_cap(data.get())) || byte_buffer_body(data.get(), out);
}

// What a stream holds from its start, without moving it: the buffer inside Django's test-client
// payload, else the stream's own getvalue() (an in-memory buffer such as Werkzeug's input).
bool stream_contents(PyObject* stream, std::optional<std::string>& out) {
    PyRef buffer = PyRef::steal(PyObject_GetAttrString(stream, "_FakePayload__content"));
    if (!buffer) {
        PyErr_Clear();
    }
    PyRef value = call_method(buffer ? buffer.get() : stream, "getvalue");
    if (!value || !PyBytes_Check(value.get())) {
        PyErr_Clear();
        return false;
    }
    if (PyBytes_GET_SIZE(value.get()) > 0) {
        out = bytes_text(value.get());
    }
    return true;
}

// The body a test client sent, after the application has read the request's stream: the client's
// WSGI input is an in-memory payload that still holds it. False when no input holds it.
bool sent_input_body(PyObject* request, std::optional<std::string>& out) {
    PyRef environ = PyRef::steal(PyObject_GetAttrString(request, "environ"));
    PyRef input;
    if (environ) {
        input = PyRef::steal(PyMapping_GetItemString(environ.get(), "wsgi.input"));
    }
    PyErr_Clear();
    return input && stream_contents(input.get(), out);
}

// True when a Werkzeug response's body is one the application produces as it is read: the test
// client hands every body over as an iterator, and only one whose length the application declared
// (as Werkzeug does for a body it holds whole) is known to end.
int werkzeug_body_streams(PyObject* response) {
    PyRef streamed = PyRef::steal(PyObject_GetAttrString(response, "is_streamed"));
    if (!streamed) {
        PyErr_Clear();
        return 0;
    }
    const int is_streamed = PyObject_IsTrue(streamed.get());
    if (is_streamed != 1) {
        return is_streamed;
    }
    PyRef headers = PyRef::steal(PyObject_GetAttrString(response, "headers"));
    PyRef length = headers ? PyRef::steal(PyObject_CallMethod(headers.get(), "get", "s", "Content-Length")) : PyRef();
    if (!length) {
        return -1;
    }
    return length.get() == Py_None ? 1 : 0;
}

// A body the application streams (a generator view, an event stream) is left to the test: reading
// it here would take what the test iterates, and an endless one would never end. It is recorded
// as absent.
bool werkzeug_response_body(PyObject* response, std::optional<std::string>& out) {
    const int streams = werkzeug_body_streams(response);
    if (streams != 0) {
        return streams > 0;
    }
    return werkzeug_body(response, out, true);
}

// The client's in-memory input first, read without moving it: get_data() would consume the stream
// that a request the test keeps (`with client:`, `response.request`) still has to read.
bool werkzeug_request_body(PyObject* request, std::optional<std::string>& out, bool& /*lost*/) {
    if (sent_input_body(request, out)) {
        return true;
    }
    return werkzeug_body(request, out);
}

bool is_raw_post_data_error() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    bool matches = type != nullptr && PyType_Check(type) &&
                   std::strcmp(reinterpret_cast<PyTypeObject*>(type)->tp_name, "RawPostDataException") == 0;
    PyErr_Restore(type, value, traceback);
    return matches;
}

// Django's async test client wraps its payload in a stream that keeps only the payload's bound
// read method, so the payload is that method's owner.
bool asgi_payload_body(PyObject* request, std::optional<std::string>& out) {
    PyRef stream = PyRef::steal(PyObject_GetAttrString(request, "_stream"));
    PyRef read = stream ? PyRef::steal(PyObject_GetAttrString(stream.get(), "_read")) : PyRef();
    PyRef payload = read ? PyRef::steal(PyObject_GetAttrString(read.get(), "__self__")) : PyRef();
    PyErr_Clear();
    return payload && stream_contents(payload.get(), out);
}

// A view that read a multipart body through request.POST (DRF's request.data does) leaves `body`
// unreadable (RawPostDataException); the test client's payload still holds what it sent. Where
// nothing holds it, `lost` is set and the exchange is recorded without its body.
bool django_request_body(PyObject* request, std::optional<std::string>& out, bool& lost) {
    PyRef body = PyRef::steal(PyObject_GetAttrString(request, "body"));
    if (!body) {
        if (!is_raw_post_data_error()) {
            return false;
        }
        PyErr_Clear();
        lost = !sent_input_body(request, out) && !asgi_payload_body(request, out);
        return true;
    }
    return byte_buffer_body(body.get(), out);
}

// A streaming response has no `content`, and reading its stream would take it from the test.
bool django_response_body(PyObject* response, std::optional<std::string>& out) {
    PyRef streaming = PyRef::steal(PyObject_GetAttrString(response, "streaming"));
    if (streaming) {
        const int is_streaming = PyObject_IsTrue(streaming.get());
        if (is_streaming < 0) {
            return false;
        }
        if (is_streaming == 1) {
            return true;
        }
    } else {
        PyErr_Clear();
    }
    PyRef content = PyRef::steal(PyObject_GetAttrString(response, "content"));
    if (!content) {
        return false;
    }
    return past_kept_cap(content.get()) || byte_buffer_body(content.get(), out);
}

bool httpx_content(PyObject* message, std::optional<std::string>& out, bool capped = false) {
    PyRef content = PyRef::steal(PyObject_GetAttrString(message, "content"));
    if (!content) {
        return false;
    }
    return (capped && past_kept_cap(content.get())) || exact_bytes_body(content.get(), out);
}

bool httpx_read_content(PyObject* message, std::optional<std::string>& out) {
    if (!call_method(message, "read")) {
        return false;
    }
    return httpx_content(message, out);
}

// A body requests sends as it is (bytes, or str as UTF-8) is recorded; one it streams (a file, a
// generator, any other iterable) cannot be read again after sending and is recorded as absent.
bool requests_request_body(PyObject* request, std::optional<std::string>& out) {
    PyRef body = PyRef::steal(PyObject_GetAttrString(request, "body"));
    if (!body) {
        return false;
    }
    PyObject* value = body.get();
    if (value == Py_None) {
        return true;
    }
    if (PyBytes_Check(value)) {
        out = bytes_text(value);
        return true;
    }
    if (PyByteArray_Check(value)) {
        CriticalSection section(value);
        out = std::string(PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value)));
        return true;
    }
    if (PyUnicode_Check(value)) {
        auto text = str_text(value);
        if (!text) {
            return false;
        }
        out = std::move(*text);
    }
    return true;
}

// A timedelta's total_seconds() under the float rule.
std::optional<float> total_seconds(PyObject* elapsed) {
    PyRef seconds = call_method(elapsed, "total_seconds");
    if (!seconds) {
        return std::nullopt;
    }
    return elapsed_from_number(seconds.get());
}

std::optional<float> total_seconds_of_elapsed(PyObject* response) {
    PyRef elapsed = PyRef::steal(PyObject_GetAttrString(response, "elapsed"));
    if (!elapsed) {
        return std::nullopt;
    }
    return total_seconds(elapsed.get());
}

}  // namespace

std::optional<bool> read_is_closed(PyObject* response) {
    PyRef closed = PyRef::steal(PyObject_GetAttrString(response, "is_closed"));
    if (!closed) {
        return std::nullopt;
    }
    auto value = boolean_value(closed.get());
    if (!value && PyErr_Occurred() == nullptr) {
        set_not_instance_error(closed.get(), "bool");
    }
    return value;
}

namespace {

bool finish(PyObject* coverage, http::RequestRecord request, std::optional<http::ResponseRecord> response,
            PyObject* timestamp, std::string_view note = {}) {
    http::Interaction interaction;
    interaction.request = std::move(request);
    interaction.response = std::move(response);
    if (given(timestamp)) {
        auto seconds = extract_timestamp(timestamp);
        if (!seconds) {
            return false;
        }
        interaction.timestamp = *seconds;
    } else {
        interaction.timestamp = now_unix_seconds();
    }
    return record_into_map(coverage, interaction, note);
}

// The path of a raw request target as the client sent it, still percent-encoded: the origin form
// up to its query, or the path of the absolute form. None for any other form (no path to take).
std::optional<std::string> raw_target_path(std::string_view target) {
    if (!target.starts_with('/')) {
        const std::size_t scheme_end = target.find("://");
        if (scheme_end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t path_start = target.find_first_of("/?#", scheme_end + 3);
        target = path_start == std::string_view::npos || target[path_start] != '/' ? std::string_view("/")
                                                                                   : target.substr(path_start);
    }
    // A backslash would read as a slash in the URL parser.
    return percent_escaped(target.substr(0, target.find_first_of("?#")), [](unsigned char c) { return c == '\\'; });
}

// The raw request target that a WSGI server (and Werkzeug's test client) keeps in the environ, as
// its text: the environ holds the target's bytes as Latin-1 characters. None when there is none.
std::optional<std::string> environ_target(PyObject* environ) {
    for (const char* key : {"RAW_URI", "REQUEST_URI"}) {
        PyRef value = PyRef::steal(PyMapping_GetItemString(environ, key));
        if (!value) {
            PyErr_Clear();
            continue;
        }
        if (!PyUnicode_Check(value.get())) {
            continue;
        }
        PyRef bytes = PyRef::steal(PyUnicode_AsLatin1String(value.get()));
        if (!bytes) {
            PyErr_Clear();
            continue;
        }
        if (auto path = raw_target_path(decode_utf8_lossy(bytes_text(bytes.get())))) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> werkzeug_target(PyObject* request) {
    PyRef environ = PyRef::steal(PyObject_GetAttrString(request, "environ"));
    if (!environ) {
        PyErr_Clear();
        return std::nullopt;
    }
    return environ_target(environ.get());
}

// Django's test clients keep no raw target (their application sees the decoded path too); a
// request from a server carries one in META, or in the ASGI scope's raw path.
std::optional<std::string> django_target(PyObject* request) {
    PyRef meta = PyRef::steal(PyObject_GetAttrString(request, "META"));
    if (meta) {
        if (auto path = environ_target(meta.get())) {
            return path;
        }
    }
    PyErr_Clear();
    PyRef scope = PyRef::steal(PyObject_GetAttrString(request, "scope"));
    PyRef raw;
    if (scope && PyDict_Check(scope.get())) {
        raw = PyRef::borrow(PyDict_GetItemString(scope.get(), "raw_path"));
    }
    PyErr_Clear();
    if (raw && PyBytes_Check(raw.get())) {
        return raw_target_path(decode_utf8_lossy(bytes_text(raw.get())));
    }
    return std::nullopt;
}

// The path a test wrote, when it spells the request's decoded path: then it says which "/" and
// which characters the test escaped, which decoding lost.
std::optional<std::string> written_target(PyObject* request, const std::optional<std::string>& written) {
    if (!written) {
        return std::nullopt;
    }
    std::optional<std::string> raw = raw_target_path(*written);
    if (!raw) {
        return std::nullopt;
    }
    PyRef holder;
    auto path = read_str_attribute(request, "path", holder);
    if (!path) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (deririrore::value::percent_decode_lossy(*raw) != *path) {
        return std::nullopt;
    }
    return raw;
}

// Base, the path as the test wrote it or the raw target's path where the request keeps one, else
// the escaped decoded path, then "?" and the escaped query when there is one.
std::optional<std::string> test_client_url(std::string_view base, PyObject* request,
                                           std::optional<std::string> (*target_of)(PyObject*),
                                           std::optional<std::string> (*query_of)(PyObject*, bool, bool&),
                                           const std::optional<std::string>& written, bool absent_query_ok) {
    std::optional<std::string> raw = written_target(request, written);
    if (!raw) {
        raw = target_of(request);
    }
    std::string url(base);
    if (raw) {
        url += *raw;
    } else {
        PyRef path_holder;
        auto path = read_str_attribute(request, "path", path_holder);
        if (!path) {
            return std::nullopt;
        }
        url += escape_decoded_path(*path);
    }
    bool failed = false;
    std::optional<std::string> query = query_of(request, absent_query_ok, failed);
    if (failed) {
        return std::nullopt;
    }
    if (query && !query->empty()) {
        url += '?';
        url += escape_raw_query(*query);
    }
    return url;
}

std::optional<std::string> werkzeug_query(PyObject* request, bool /*absent_ok*/, bool& failed) {
    PyRef query = PyRef::steal(PyObject_GetAttrString(request, "query_string"));
    if (!query) {
        failed = true;
        return std::nullopt;
    }
    if (!PyBytes_Check(query.get())) {
        set_not_instance_error(query.get(), "bytes");
        failed = true;
        return std::nullopt;
    }
    return decode_utf8_lossy(bytes_text(query.get()));
}

std::optional<std::string> django_query(PyObject* request, bool absent_ok, bool& failed) {
    PyRef meta = PyRef::steal(PyObject_GetAttrString(request, "META"));
    PyRef key = PyRef::steal(PyUnicode_FromString("QUERY_STRING"));
    PyRef query;
    if (meta && key) {
        query = PyRef::steal(PyObject_GetItem(meta.get(), key.get()));
    }
    if (!query) {
        // WSGI lets an environ without a query leave QUERY_STRING out (the test client's request()
        // does): a tracked call records it without a query rather than fail the test.
        if (absent_ok && meta && key && PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            return std::nullopt;
        }
        failed = true;
        return std::nullopt;
    }
    if (!PyUnicode_Check(query.get())) {
        return std::nullopt;
    }
    auto text = str_text(query.get());
    if (!text) {
        PyErr_Clear();
    }
    return text;
}

std::optional<http::ResponseRecord> framework_response(PyObject* response, float elapsed,
                                                       bool (*body_of)(PyObject*, std::optional<std::string>&),
                                                       Unholdable* unholdable) {
    return read_response_side(
        response, [&](PyObject*) { return std::optional<float>(elapsed); }, body_of, unholdable);
}

}  // namespace

std::string escape_decoded_path(std::string_view path) {
    return percent_escaped(path, [](unsigned char c) { return c == '%' || c == '?' || c == '#' || c == '\\'; });
}

std::string escape_raw_query(std::string_view query) {
    return percent_escaped(query, [](unsigned char c) { return c == '#'; });
}

std::optional<http::HeaderMap> read_header_items(PyObject* request) {
    return read_items_of_attribute(request, "headers", false);
}

std::optional<http::HeaderMap> read_meta_headers(PyObject* request) {
    return read_items_of_attribute(request, "META", true);
}

bool extract_byte_buffer(PyObject* value, std::string& out) {
    out.clear();
    if (PyBytes_Check(value)) {
        out = bytes_text(value);
        return true;
    }
    if (PyByteArray_Check(value)) {
        CriticalSection section(value);
        out.assign(PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value)));
        return true;
    }
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "a str cannot be read as a byte buffer; encode it to bytes first");
        return false;
    }
    if (!PySequence_Check(value)) {
        set_not_instance_error(value, "Sequence");
        return false;
    }
    const Py_ssize_t length = PySequence_Size(value);
    if (length < 0) {
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(length));
    }
    PyRef iterator = PyRef::steal(PyObject_GetIter(value));
    if (!iterator) {
        return false;
    }
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        PyRef index = PyRef::steal(PyNumber_Index(item.get()));
        if (!index) {
            return false;
        }
        int overflow = 0;
        const long long byte = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (byte == -1 && PyErr_Occurred() != nullptr) {
            return false;
        }
        if (overflow < 0 || byte < 0) {
            PyErr_SetString(PyExc_OverflowError, "number too small to fit in target type");
            return false;
        }
        if (overflow > 0 || byte > 255) {
            PyErr_SetString(PyExc_OverflowError, "number too large to fit in target type");
            return false;
        }
        out += static_cast<char>(byte);
    }
    return PyErr_Occurred() == nullptr;
}

namespace {

// How reading an exchange ended: both sides read, a failure with its exception set, or an
// exchange no map can hold that was counted among the dropped requests.
enum class ReadOutcome : unsigned char { Read, Failed, Dropped };

// The common road of every converter up to the record: the request side, then the response side
// when there is a response.
template <typename RequestSide, typename ResponseSide>
ReadOutcome read_exchange(PyObject* coverage, PyObject* response, OnUnholdable on_unholdable,
                          RequestSide&& request_side, ResponseSide&& response_side,
                          std::optional<http::RequestRecord>& record, std::optional<http::ResponseRecord>& out) {
    Unholdable unholdable;
    record = request_side(&unholdable);
    if (record && given(response)) {
        out = response_side(response, &unholdable);
    }
    if (record && (!given(response) || out)) {
        return ReadOutcome::Read;
    }
    if (!unholdable.exchange || on_unholdable == OnUnholdable::Raise) {
        return ReadOutcome::Failed;
    }
    PyErr_Clear();
    return count_dropped_request(coverage) ? ReadOutcome::Dropped : ReadOutcome::Failed;
}

// The common road of every converter: both sides, then the record. An exchange no map can hold
// raises or is counted as dropped.
template <typename RequestSide, typename ResponseSide>
bool convert_exchange(PyObject* coverage, PyObject* response, PyObject* timestamp, OnUnholdable on_unholdable,
                      RequestSide&& request_side, ResponseSide&& response_side,
                      const std::string_view* note = nullptr) {
    std::optional<http::RequestRecord> record;
    std::optional<http::ResponseRecord> out;
    switch (read_exchange(coverage, response, on_unholdable, request_side, response_side, record, out)) {
        case ReadOutcome::Failed:
            return false;
        case ReadOutcome::Dropped:
            return true;
        case ReadOutcome::Read:
            break;
    }
    return finish(coverage, std::move(*record), std::move(out), timestamp,
                  note != nullptr ? *note : std::string_view());
}

// Both sides of an exchange read into `out`, at `timestamp`, for recording later; `out` stays empty
// when it was one no map can hold, counted dropped.
template <typename RequestSide, typename ResponseSide>
bool read_into(PyObject* coverage, PyObject* response, RequestSide&& request_side, ResponseSide&& response_side,
               double timestamp, std::optional<http::Interaction>& out) {
    std::optional<http::RequestRecord> record;
    std::optional<http::ResponseRecord> received;
    const ReadOutcome outcome =
        read_exchange(coverage, response, OnUnholdable::CountDropped, request_side, response_side, record, received);
    if (outcome == ReadOutcome::Read) {
        out.emplace();
        out->request = std::move(*record);
        out->response = std::move(received);
        out->timestamp = timestamp;
    }
    return outcome != ReadOutcome::Failed;
}

}  // namespace

namespace {

// Where the exchanges of the Werkzeug and Django test clients take each value from.
struct TestClientRoad {
    std::string_view base;
    std::optional<std::string> (*target_of)(PyObject*);
    std::optional<std::string> (*query_of)(PyObject*, bool, bool&);
    std::optional<http::HeaderMap> (*headers_of)(PyObject*);
    // Sets its flag when the body was sent but no input holds it any more.
    bool (*request_body)(PyObject*, std::optional<std::string>&, bool&);
    bool (*response_body)(PyObject*, std::optional<std::string>&);
};

constexpr TestClientRoad kWerkzeugRoad{kWerkzeugBase,     werkzeug_target,       werkzeug_query,
                                       read_header_items, werkzeug_request_body, werkzeug_response_body};
constexpr TestClientRoad kDjangoRoad{kDjangoBase,       django_target,       django_query,
                                     read_meta_headers, django_request_body, django_response_body};

bool convert_test_client_exchange(const TestClientRoad& road, PyObject* coverage, PyObject* request, PyObject* response,
                                  PyObject* timestamp, float elapsed, OnUnholdable on_unholdable,
                                  const std::optional<std::string>& written = std::nullopt) {
    bool body_lost = false;
    std::string_view note;
    return convert_exchange(
        coverage, response, timestamp, on_unholdable,
        [&](Unholdable* unholdable) {
            auto record = read_request_side(
                request,
                [&](PyObject* r) {
                    return test_client_url(road.base, r, road.target_of, road.query_of, written,
                                           on_unholdable == OnUnholdable::CountDropped);
                },
                road.headers_of,
                [&](PyObject* r, std::optional<std::string>& body) { return road.request_body(r, body, body_lost); },
                unholdable);
            note = body_lost ? kDjangoBodyLost : std::string_view();
            return record;
        },
        [&](PyObject* r, Unholdable* unholdable) {
            return framework_response(r, elapsed, road.response_body, unholdable);
        },
        &note);
}

}  // namespace

bool convert_werkzeug_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                               float elapsed, OnUnholdable on_unholdable) {
    return convert_test_client_exchange(kWerkzeugRoad, coverage, request, response, timestamp, elapsed, on_unholdable);
}

bool convert_django_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                             float elapsed, OnUnholdable on_unholdable,
                             const std::optional<std::string>& written_path) {
    return convert_test_client_exchange(kDjangoRoad, coverage, request, response, timestamp, elapsed, on_unholdable,
                                        written_path);
}

namespace {

std::optional<std::string> httpx_url(PyObject* request) {
    PyRef url = PyRef::steal(PyObject_GetAttrString(request, "url"));
    if (!url) {
        return std::nullopt;
    }
    PyRef text = call_method(url.get(), "__str__");
    if (!text) {
        return std::nullopt;
    }
    if (!PyUnicode_Check(text.get())) {
        set_not_instance_error(text.get(), "str");
        return std::nullopt;
    }
    return str_text(text.get());
}

std::optional<std::string> requests_url(PyObject* request) {
    PyRef holder;
    auto url = read_str_attribute(request, "url", holder);
    if (!url) {
        return std::nullopt;
    }
    return std::string(*url);
}

// True when `request`'s stream is the multipart body httpx renders from its fields: rendering it
// again gives the same bytes and takes nothing from the client.
bool renders_again(PyObject* request) {
    PyRef stream = PyRef::steal(PyObject_GetAttrString(request, "stream"));
    if (!stream) {
        PyErr_Clear();
        return false;
    }
    PyTypeObject* type = Py_TYPE(stream.get());
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    const char* module_name = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8(module.get()) : nullptr;
    PyErr_Clear();
    const char* dot = std::strrchr(type->tp_name, '.');
    const char* name = dot != nullptr ? dot + 1 : type->tp_name;
    return module_name != nullptr && std::string_view(module_name).starts_with("httpx") &&
           std::strcmp(name, "MultipartStream") == 0;
}

// The body an httpx request or response holds; one it does not hold (httpx's RequestNotRead and
// ResponseNotRead, both RuntimeErrors) is absent, and `unread` says so.
bool httpx_held_content(PyObject* message, std::optional<std::string>& out, bool& unread, bool capped = false) {
    PyRef content = PyRef::steal(PyObject_GetAttrString(message, "content"));
    if (!content) {
        if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) {
            return false;
        }
        PyErr_Clear();
        unread = true;
        return true;
    }
    return (capped && past_kept_cap(content.get())) || exact_bytes_body(content.get(), out);
}

// A streamed request body (an iterator, a generator, an async generator) has been sent by the time
// the exchange is recorded and is never read again here: the request is recorded without it. Only
// a multipart body, which httpx renders anew, is read.
bool httpx_request_body(PyObject* request, std::optional<std::string>& out) {
    bool unread = false;
    if (!httpx_held_content(request, out, unread)) {
        return false;
    }
    return !unread || !renders_again(request) || httpx_read_content(request, out);
}

// httpx sets `elapsed` when the client closes the response it streamed; a response that arrived
// whole (a mock transport's) is never closed that way, and one still open has none yet: 0 seconds.
std::optional<float> httpx_elapsed(PyObject* response) {
    PyRef elapsed = PyRef::steal(PyObject_GetAttrString(response, "elapsed"));
    if (!elapsed) {
        if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) {
            return std::nullopt;
        }
        PyErr_Clear();
        return 0.0f;
    }
    return total_seconds(elapsed.get());
}

// A response body nobody has read yet is left alone, so that a stream stays the test's to read.
bool httpx_response_body(PyObject* response, std::optional<std::string>& out) {
    bool unread = false;
    return httpx_held_content(response, out, unread, true);
}

std::optional<http::RequestRecord> httpx_request_side(PyObject* request, Unholdable* unholdable) {
    return read_request_side(request, httpx_url, extract_headers, httpx_request_body, unholdable);
}

}  // namespace

bool convert_httpx_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                            OnUnholdable on_unholdable) {
    return convert_exchange(
        coverage, response, timestamp, on_unholdable,
        [&](Unholdable* unholdable) { return httpx_request_side(request, unholdable); },
        [](PyObject* r, Unholdable* unholdable) {
            return read_response_side(r, httpx_elapsed, httpx_response_body, unholdable);
        });
}

bool read_pending_httpx_exchange(PyObject* coverage, PyObject* request, PyObject* response,
                                 std::optional<http::Interaction>& out) {
    return read_into(
        coverage, response, [&](Unholdable* unholdable) { return httpx_request_side(request, unholdable); },
        [](PyObject* r, Unholdable* unholdable) {
            return read_response_side(
                r, [](PyObject*) { return std::optional<float>(0.0f); },
                [](PyObject*, std::optional<std::string>&) { return true; }, unholdable);
        },
        now_unix_seconds(), out);
}

bool record_pending_httpx_exchange(PyObject* coverage, http::Interaction interaction, PyObject* response,
                                   std::optional<std::string> body) {
    if (given(response) && interaction.response) {
        std::optional<float> elapsed = httpx_elapsed(response);
        if (!elapsed) {
            return false;
        }
        interaction.response->elapsed = *elapsed;
        interaction.response->body = std::move(body);
    }
    return record_into_map(coverage, interaction);
}

namespace {

// True when the error set is one of requests' body errors (a body that does not decode, or a
// broken chunked stream).
bool is_requests_body_error() {
    PyObject* type = PyErr_Occurred();
    if (type == nullptr || !PyType_Check(type)) {
        return false;
    }
    const char* name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    return std::strcmp(name, "ContentDecodingError") == 0 || std::strcmp(name, "ChunkedEncodingError") == 0;
}

// A response's `content`. The hooks run before requests follows a redirect, and requests itself
// drops a redirect's body that cannot be read: such a redirect is recorded without its body
// instead of failing the call that follows it.
bool requests_response_body(PyObject* response, std::optional<std::string>& out) {
    if (httpx_content(response, out, true)) {
        return true;
    }
    if (!is_requests_body_error()) {
        return false;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef redirect = PyRef::steal(PyObject_GetAttrString(response, "is_redirect"));
    const int is_redirect = redirect ? PyObject_IsTrue(redirect.get()) : -1;
    if (is_redirect == 1) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return true;
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return false;
}

}  // namespace

namespace {

std::optional<http::RequestRecord> requests_request_side(PyObject* request, Unholdable* unholdable) {
    return read_request_side(request, requests_url, extract_headers, requests_request_body, unholdable);
}

}  // namespace

bool read_requests_exchange(PyObject* coverage, PyObject* request, PyObject* response, std::optional<std::string> body,
                            double timestamp, std::optional<http::Interaction>& out) {
    return read_into(
        coverage, response, [&](Unholdable* unholdable) { return requests_request_side(request, unholdable); },
        [&](PyObject* r, Unholdable* unholdable) {
            return read_response_side(
                r, total_seconds_of_elapsed,
                [&](PyObject*, std::optional<std::string>& into) {
                    into = std::move(body);
                    return true;
                },
                unholdable);
        },
        timestamp, out);
}

bool convert_requests_exchange(PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp,
                               bool read_body, OnUnholdable on_unholdable) {
    return convert_exchange(
        coverage, response, timestamp, on_unholdable,
        [&](Unholdable* unholdable) { return requests_request_side(request, unholdable); },
        [&](PyObject* r, Unholdable* unholdable) {
            return read_response_side(
                r, total_seconds_of_elapsed,
                [&](PyObject* from, std::optional<std::string>& body) {
                    return !read_body || requests_response_body(from, body);
                },
                unholdable);
        });
}

}  // namespace vantorel::python
