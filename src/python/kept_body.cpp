#include "python/kept_body.hpp"

#include <charconv>
#include <new>

#include "python/bound_object.hpp"

namespace vantorel::python {
namespace {

constexpr const char* kKeptCapsule = "vantorel_community.kept_body";

void kept_destructor(PyObject* capsule) { delete static_cast<KeptBody*>(PyCapsule_GetPointer(capsule, kKeptCapsule)); }

// A body that outgrows its first mebibyte gets room up to the cap at once, of which only the pages
// the body fills are ever touched: growing it by doubling would copy it and touch fresh pages again
// at every step. Without the memory for that, the body grows as it comes.
void grow_body(std::string& body, std::size_t more) {
    constexpr std::size_t kWholeRoomFrom = std::size_t{1} << 20;
    if (body.size() + more > body.capacity() && body.capacity() >= kWholeRoomFrom) {
        try {
            body.reserve(kKeptBodyBytes);
        } catch (const std::bad_alloc&) {
        }
    }
}

}  // namespace

KeptBody* kept_of(PyObject* capsule) { return static_cast<KeptBody*>(PyCapsule_GetPointer(capsule, kKeptCapsule)); }

// A new empty body in a capsule that owns it; nullptr with the exception set.
PyRef new_kept_body() {
    auto* kept = new KeptBody{};
    PyRef capsule = PyRef::steal(PyCapsule_New(kept, kKeptCapsule, kept_destructor));
    if (!capsule) {
        delete kept;
    }
    return capsule;
}

// The body kept whole, taken out; absent when it was dropped.
std::optional<std::string> take_kept(KeptBody& kept) {
    std::lock_guard<std::mutex> guard(kept.lock);
    std::optional<std::string> out;
    if (kept.keeping) {
        out.emplace(std::move(kept.body));
    }
    kept.keeping = false;
    std::string().swap(kept.body);
    return out;
}

// A body sent as it is with a Content-Length within the cap is built in one allocation (only the
// pages the body fills are ever touched); without the memory for it, the body grows as it comes.
void reserve_declared_length(KeptBody& kept, const std::optional<http::ResponseRecord>& response) {
    try {
        if (!response || response->headers.find("content-encoding") != nullptr) {
            return;
        }
        const std::string* length = response->headers.find("content-length");
        std::size_t size = 0;
        if (length != nullptr &&
            std::from_chars(length->data(), length->data() + length->size(), size).ec == std::errc{} &&
            size <= kKeptBodyBytes) {
            kept.body.reserve(size);
        }
    } catch (const std::bad_alloc&) {
    }
}

namespace {

// keep(piece): appends the next piece of the decoded body (any bytes-like object) and answers
// whether the body is still kept; past the cap, or given None (a piece that did not decode), the
// body is dropped and every later piece ignored.
PyObject* kept_keep(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        KeptBody* kept = kept_of(capsule);
        if (kept == nullptr || nargs != 1) {
            PyErr_SetString(PyExc_TypeError, "keep() takes one piece of the body");
            return nullptr;
        }
        Py_buffer view{};
        const bool readable = args[0] != Py_None && PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) == 0;
        PyErr_Clear();
        bool still = false;
        {
            std::lock_guard<std::mutex> guard(kept->lock);
            const auto size = readable ? static_cast<std::size_t>(view.len) : 0;
            if (kept->keeping && readable && size <= kKeptBodyBytes - kept->body.size()) {
                try {
                    grow_body(kept->body, size);
                    kept->body.append(static_cast<const char*>(view.buf), size);
                    still = true;
                } catch (const std::bad_alloc&) {
                    // The test's own read goes on: only the recording loses the body.
                }
            }
            if (!still) {
                kept->keeping = false;
                std::string().swap(kept->body);
            }
        }
        if (readable) {
            PyBuffer_Release(&view);
        }
        return PyBool_FromLong(still ? 1 : 0);
    });
}

}  // namespace

PyMethodDef kept_keep_def = {"keep", fastcall(kept_keep), METH_FASTCALL, nullptr};

}  // namespace vantorel::python
