/*
 * Reads a request or response object's attributes into the values of one recorded exchange. Text
 * comes from UTF-8 views of strs, headers from a dict or an items() sequence, and the body as
 * lent, copied or stringified bytes. Elapsed time, status and timestamps are read as range-checked
 * numbers. Each reader fails with nullopt or false and a Python exception set, and the method and
 * status readers also mark an Unholdable exchange. LabelTexts holds references to label strs so
 * the views it hands out stay valid while recording runs.
 */
#include "python/readers.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "http/interaction.hpp"

namespace vantorel::python {
namespace {

// The view points into the str's own cached UTF-8 buffer, so it is valid only while the str lives;
// nullopt leaves the encode error for lone surrogates set for the caller to inspect.
std::optional<std::string_view> utf8_view(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

void set_value_error(const std::string& message) {
    // Decoding with "replace" keeps a message that embeds non-UTF-8 request text from failing; if
    // the decode fails anyway, its own exception stays set in place of the ValueError.
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (text) {
        PyErr_SetObject(PyExc_ValueError, text.get());
    }
}

// The bytes a bytearray or memoryview holds, copied in C order whatever the view's strides.
bool buffer_bytes(PyObject* obj, std::optional<http::BodyBytes>& out) {
    Py_buffer view;
    // PyBUF_FULL_RO accepts strided and read-only exporters, such as a memoryview sliced with a
    // step.
    if (PyObject_GetBuffer(obj, &view, PyBUF_FULL_RO) < 0) {
        return false;
    }
    // view.len is the byte count of the data seen, not of the underlying buffer:
    // memoryview(b"abcdef")[::2] has len 3, and the copy flattens it to three bytes.
    std::string bytes(static_cast<std::size_t>(view.len), '\0');
    const int copied = PyBuffer_ToContiguous(bytes.data(), &view, view.len, 'C');
    // The view is released before the result is checked so the exporter's buffer is let go on both
    // paths.
    PyBuffer_Release(&view);
    if (copied < 0) {
        return false;
    }
    out.emplace(std::move(bytes));
    return true;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    // Bytes 61 FF 62 come back as "a", U+FFFD, "b".
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
    if (text) {
        if (auto view = utf8_view(text.get())) {
            return std::string(*view);
        }
    }
    // Every failure is cleared here, so callers get plain text: an empty string rather than a
    // pending exception.
    PyErr_Clear();
    return std::string();
}

namespace {

// A header name or value: a str's UTF-8 text, or bytes (as clients such as requests accept them)
// decoded as UTF-8 with invalid sequences replaced. A lone surrogate (text decoded with
// surrogateescape) is replaced too: the exchange has happened, and a header is no reason to lose it.
std::optional<std::string> header_text(PyObject* item) {
    if (PyUnicode_Check(item)) {
        if (auto text = utf8_view(item)) {
            return std::string(*text);
        }
        // Only the encode error caused by lone surrogates is recovered; any other error stays set
        // and fails the header.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            return std::nullopt;
        }
        PyErr_Clear();
        // surrogatepass writes each surrogate as bytes that are not valid UTF-8, which the lossy
        // decode below then replaces with U+FFFD.
        PyRef encoded = PyRef::steal(PyUnicode_AsEncodedString(item, "utf-8", "surrogatepass"));
        if (!encoded) {
            return std::nullopt;
        }
        return decode_utf8_lossy(std::string_view(PyBytes_AS_STRING(encoded.get()),
                                                  static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))));
    }
    if (PyBytes_Check(item)) {
        return decode_utf8_lossy(
            std::string_view(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item))));
    }
    // Any other type, bytearray included, fails with the not-an-instance error naming str.
    set_not_instance_error(item, "str");
    return std::nullopt;
}

// Walks the dict in its order inside its critical section: another thread may change it meanwhile.
bool read_header_dict(PyObject* dict, http::HeaderMap& out) {
    CriticalSection section(dict);
    Py_ssize_t pos = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &name, &value)) {
        auto name_text = header_text(name);
        if (!name_text) {
            return false;
        }
        auto value_text = header_text(value);
        if (!value_text) {
            return false;
        }
        // On an early return, out may already hold the headers appended so far; the caller
        // discards it.
        out.append(std::move(*name_text), *value_text);
    }
    return true;
}

// The pairs an `items()` method gives, in their order, repeated names kept (a dict built from
// them would keep only the last); a malformed pair fails as updating a dict from it would.
bool read_header_pairs(PyObject* pairs, http::HeaderMap& out) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(pairs));
    if (!iterator) {
        return false;
    }
    Py_ssize_t index = 0;
    // PyIter_Next returns null both at the end and on error, so the PyErr_Occurred check at the
    // end tells the two apart.
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        // The message is left empty because a TypeError is rewritten below in the wording
        // dict.update uses; other errors from the conversion pass through unchanged.
        PyRef pair = PyRef::steal(PySequence_Fast(item.get(), ""));
        if (!pair) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Format(PyExc_TypeError, "cannot convert dictionary update sequence element #%zd to a sequence",
                             index);
            }
            return false;
        }
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(pair.get());
        // A pair such as ("A", "b", "c") has size 3 and fails here, numbered by its zero-based
        // position.
        if (size != 2) {
            PyErr_Format(PyExc_ValueError, "dictionary update sequence element #%zd has length %zd; 2 is required",
                         index, size);
            return false;
        }
        auto name_text = header_text(PySequence_Fast_GET_ITEM(pair.get(), 0));
        if (!name_text) {
            return false;
        }
        auto value_text = header_text(PySequence_Fast_GET_ITEM(pair.get(), 1));
        if (!value_text) {
            return false;
        }
        out.append(std::move(*name_text), *value_text);
        ++index;
    }
    return PyErr_Occurred() == nullptr;
}

}  // namespace

std::optional<http::HttpMethod> read_request_method(PyObject* request, Unholdable* unholdable) {
    PyRef holder;
    // holder keeps the str alive, so the text stays valid through parsing and through the error
    // message.
    auto text = read_str_attribute(request, "method", holder);
    if (!text) {
        return std::nullopt;
    }
    const http::HttpMethod method = http::parse_method_name(*text);
    if (method == http::HttpMethod::None) {
        set_invalid_method_error(*text);
        // Only an unknown method marks the exchange unholdable; a missing or non-str attribute is
        // an unreadable object and leaves the flag alone.
        if (unholdable != nullptr) unholdable->exchange = true;
        return std::nullopt;
    }
    return method;
}

std::optional<std::string_view> read_str_attribute(PyObject* obj, const char* attribute, PyRef& holder) {
    holder = PyRef::steal(PyObject_GetAttrString(obj, attribute));
    if (!holder) {
        return std::nullopt;
    }
    if (!PyUnicode_Check(holder.get())) {
        set_not_instance_error(holder.get(), "str");
        return std::nullopt;
    }
    return utf8_view(holder.get());
}

std::optional<http::HeaderMap> extract_headers(PyObject* obj) {
    PyRef headers = PyRef::steal(PyObject_GetAttrString(obj, "headers"));
    if (!headers) {
        return std::nullopt;
    }
    // Only an exact dict is walked directly; a dict subclass goes through its items(), so an
    // overridden items() is honored.
    if (!PyDict_CheckExact(headers.get())) {
        PyRef items = PyRef::steal(PyObject_GetAttrString(headers.get(), "items"));
        if (!items) {
            // Only a missing items attribute becomes the TypeError about a dictionary; any other
            // error raised while getting it passes through.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                return std::nullopt;
            }
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "Expected a dictionary for `headers` attribute");
            return std::nullopt;
        }
        // The result need only iterate over pairs, so a list of tuples with a repeated name
        // reaches read_header_pairs intact.
        PyRef pairs = PyRef::steal(PyObject_CallNoArgs(items.get()));
        http::HeaderMap out;
        if (!pairs || !read_header_pairs(pairs.get(), out)) {
            return std::nullopt;
        }
        return out;
    }
    http::HeaderMap out;
    if (!read_header_dict(headers.get(), out)) {
        return std::nullopt;
    }
    return out;
}

bool get_body(PyObject* obj, std::optional<http::BodyBytes>& out) {
    // out is reset first, so a failed read leaves no value from an earlier call.
    out.reset();
    PyRef body = PyRef::steal(PyObject_GetAttrString(obj, "body"));
    if (!body) {
        return false;
    }
    if (body.get() == Py_None) {
        return true;
    }
    if (PyBytes_Check(body.get())) {
        // Bytes never change: the record reads them in place, holding a reference until it is dropped.
        const std::string_view bytes(PyBytes_AS_STRING(body.get()),
                                     static_cast<std::size_t>(PyBytes_GET_SIZE(body.get())));
        // release hands the owned reference to the shared_ptr, whose deleter drops it when the
        // last holder of the lent bytes goes away.
        out = http::BodyBytes::lent(bytes, std::shared_ptr<const void>(body.release(), [](const void* held) {
                                        Py_DECREF(static_cast<PyObject*>(const_cast<void*>(held)));
                                    }));
        return true;
    }
    if (PyByteArray_Check(body.get()) || PyMemoryView_Check(body.get())) {
        return buffer_bytes(body.get(), out);
    }
    // Bools are checked before str(), so True is recorded as "true" rather than "True"; a nullopt
    // here is either no bool or a failure, which the next check separates.
    if (std::optional<bool> flag = boolean_value(body.get())) {
        out.emplace(*flag ? "true" : "false");
        return true;
    }
    if (PyErr_Occurred() != nullptr) {
        return false;
    }
    // Anything else, for example the int 42, is recorded as its str() text, "42".
    PyRef text = PyRef::steal(PyObject_Str(body.get()));
    if (!text) {
        return false;
    }
    auto view = utf8_view(text.get());
    if (!view) {
        return false;
    }
    out.emplace(*view);
    return true;
}

std::optional<float> get_elapsed_seconds(PyObject* response) {
    PyRef elapsed = PyRef::steal(PyObject_GetAttrString(response, "elapsed"));
    if (!elapsed) {
        return std::nullopt;
    }
    return elapsed_from_number(elapsed.get());
}

std::optional<float> elapsed_from_number(PyObject* elapsed) {
    double seconds = 0;
    if (PyFloat_CheckExact(elapsed)) {
        seconds = PyFloat_AS_DOUBLE(elapsed);
    } else {
        // PyFloat_AsDouble goes through the object's __float__ or __index__, so ints work too;
        // -1.0 is also a legal result, hence the PyErr_Occurred check.
        seconds = PyFloat_AsDouble(elapsed);
        if (seconds == -1.0 && PyErr_Occurred() != nullptr) {
            return std::nullopt;
        }
    }
    // Durations are summed per response: one NaN, infinite or negative value would spoil the
    // total for good, and narrowing a double beyond the float range is undefined.
    if (!(seconds >= 0) || seconds > std::numeric_limits<float>::max()) {
        // The double is wrapped again so %R shows the value as a float repr, such as nan or -1.0,
        // whatever the input type.
        PyRef repr = PyRef::steal(PyFloat_FromDouble(seconds));
        PyErr_Format(PyExc_ValueError, "elapsed must be a finite, non-negative number of seconds, got %R", repr.get());
        return std::nullopt;
    }
    return static_cast<float>(seconds);
}

std::optional<std::uint16_t> get_status_code(PyObject* response, Unholdable* unholdable) {
    PyRef status = PyRef::steal(PyObject_GetAttrString(response, "status_code"));
    if (!status) {
        return std::nullopt;
    }
    // PyNumber_Index accepts int and objects with __index__ but raises TypeError for a float such
    // as 200.0 or for a str.
    PyRef index = PyRef::steal(PyNumber_Index(status.get()));
    if (!index) {
        return std::nullopt;
    }
    int overflow = 0;
    // The overflow flag reports values outside long long without setting an error: -1 below the
    // range, +1 above it.
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) {
        return std::nullopt;
    }
    // 70000 gives overflow 0 and a value above 65535, so it is too large; -5 is too small; 2**70
    // sets overflow to 1.
    const bool too_small = overflow < 0 || (overflow == 0 && value < 0);
    if (too_small || overflow > 0 || value > 65535) {
        PyErr_SetString(PyExc_OverflowError, too_small ? "number too small to fit in target type"
                                                       : "number too large to fit in target type");
        if (unholdable != nullptr) unholdable->exchange = true;
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<double> extract_timestamp(PyObject* value) {
    double seconds = 0;
    // Only exact float and int pass; bool is an int subclass, so True is rejected along with every
    // other subclass.
    if (PyFloat_CheckExact(value)) {
        seconds = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_CheckExact(value)) {
        // PyLong_AsDouble raises OverflowError for ints beyond the double range, such as 10**400.
        seconds = PyLong_AsDouble(value);
        if (seconds == -1.0 && PyErr_Occurred() != nullptr) {
            return std::nullopt;
        }
    } else {
        set_not_instance_error(value, "int");
        return std::nullopt;
    }
    // First-seen times are written into every report; NaN or an infinity is no time.
    if (!std::isfinite(seconds)) {
        PyErr_Format(PyExc_ValueError, "timestamp must be a finite number of seconds since the Unix epoch, got %R",
                     value);
        return std::nullopt;
    }
    return seconds;
}

double now_unix_seconds() {
    // Wall-clock time, on the same epoch-seconds scale that extract_timestamp accepts;
    // system_clock moves when the clock is set.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

bool LabelTexts::add(PyObject* label) {
    if (!PyUnicode_Check(label)) {
        set_not_instance_error(label, "str");
        return false;
    }
    auto text = utf8_view(label);
    if (!text) {
        return false;
    }
    if (size_ < kInline) {
        // The reference keeps the str, and with it the UTF-8 buffer the view points into, alive as
        // long as this object.
        inline_refs_[size_] = PyRef::borrow(label);
        inline_texts_[size_] = *text;
        ++size_;
        return true;
    }
    // On the fifth label the four inline views are copied over first, so texts() switches to the
    // vector and still lists labels in order; with six labels the vector holds six views and
    // overflow_refs_ two references.
    if (overflow_texts_.empty()) {
        overflow_texts_.assign(inline_texts_.begin(), inline_texts_.end());
    }
    overflow_refs_.push_back(PyRef::borrow(label));
    overflow_texts_.push_back(*text);
    return true;
}

bool LabelTexts::collect(PyObject* labels) {
    // A null pointer counts as None: no labels.
    if (labels == nullptr || labels == Py_None) {
        return true;
    }
    if (PyUnicode_Check(labels)) {
        return add(labels);
    }
    // A tuple cannot change, so it is walked without a lock; a list is walked inside its critical
    // section, with its size read again at each step.
    if (PyTuple_Check(labels)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(labels); ++i) {
            if (!add(PyTuple_GET_ITEM(labels, i))) {
                return false;
            }
        }
        return true;
    }
    if (PyList_Check(labels)) {
        CriticalSection section(labels);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(labels); ++i) {
            if (!add(PyList_GET_ITEM(labels, i))) {
                return false;
            }
        }
        return true;
    }
    // Any other container, such as a set, fails here with its type named.
    PyErr_Format(PyExc_TypeError, "labels must be a str, a list or a tuple of str, not '%s'", Py_TYPE(labels)->tp_name);
    return false;
}

void set_invalid_method_error(std::string_view text) {
    std::string message;
    http::fmt_invalid_method_error(text, message);
    set_value_error(message);
}

void set_invalid_url_error(std::string_view url, http::UrlError error) {
    std::string message = "Invalid request URL `";
    message += url;
    message += "`: ";
    message += http::url_error_text(error);
    // Only MissingScheme gets the hint, so "/users" reads: Invalid request URL `/users`: the error
    // text, then the absolute example.
    if (error == http::UrlError::MissingScheme) {
        message += "; pass an absolute URL such as http://localhost/users";
    }
    set_value_error(message);
}

std::optional<std::string> read_str_lossy(PyObject* obj) {
    if (!PyUnicode_Check(obj)) {
        set_not_instance_error(obj, "str");
        return std::nullopt;
    }
    if (auto text = utf8_view(obj)) {
        return std::string(*text);
    }
    // As in header_text, only the surrogate encode error is recovered.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return std::nullopt;
    }
    PyErr_Clear();
    // Only lone surrogates refuse to encode: write every other code point as UTF-8 and each
    // surrogate as U+FFFD.
    std::string out;
    // Reading code points from the str's own storage needs no encoding, so it cannot fail on
    // surrogates.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(obj);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(obj, i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Encodes by code point range: below 0x80 one byte, below 0x800 two, below 0x10000 three,
        // else four; U+00E9 becomes 0xC0|(0xE9>>6)=0xC3 then 0x80|(0xE9&0x3F)=0xA9, and U+FFFD
        // becomes EF BF BD.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace vantorel::python
