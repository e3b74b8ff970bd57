#include "python/integrations.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "python/bound_object.hpp"
#include "python/coverage_map.hpp"
#include "python/exchange.hpp"
#include "python/python_helpers.hpp"
#include "python/readers.hpp"
#include "python/record_step.hpp"

namespace vantorel::python {
namespace {

using Clock = std::chrono::steady_clock;

// The difference of two monotonic readings in seconds, 0 when the later one lies before.
float elapsed_between(Clock::time_point earlier, Clock::time_point later) {
    if (later < earlier) {
        return 0.0f;
    }
    const auto span = later - earlier;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - seconds);
    return static_cast<float>(nanos.count()) / 1e9f + static_cast<float>(seconds.count());
}

// One tracked Django client call running on this thread. A client's request methods reach the
// client's `request` through `generic` (and a followed redirect through the request methods again),
// so one exchange passes several wrappers: the innermost records it and the enclosing calls of the
// same client, up to the nearest enclosing `request`, record nothing of their own.
struct DjangoCall {
    PyObject* client = nullptr;       // identity only: the client outlives its calls
    std::optional<std::string> path;  // the path argument as the test wrote it
    bool is_request = false;          // the client's `request`, which sends exactly one request
    bool recorded = false;            // an exchange of the client was recorded inside the call
};

thread_local std::vector<DjangoCall*> django_calls;

class CallScope {
public:
    explicit CallScope(DjangoCall& call) { django_calls.push_back(&call); }
    ~CallScope() { django_calls.pop_back(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// The path the innermost enclosing call of `client` was given, up to its nearest enclosing
// `request`; marks those calls as having recorded, since the exchange is recorded now.
std::optional<std::string> enclosing_path_and_mark(PyObject* client) {
    std::optional<std::string> path;
    for (auto it = django_calls.rbegin(); it != django_calls.rend(); ++it) {
        DjangoCall& call = **it;
        if (call.client != client) {
            continue;
        }
        if (call.is_request) {
            break;
        }
        if (!path) {
            path = call.path;
        }
        call.recorded = true;
    }
    return path;
}

// The deallocator of the collected types, which differ only in the references they clear.
template <inquiry Clear>
void gc_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

constexpr unsigned long kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
constexpr unsigned long kGcFlags = kFlags | Py_TPFLAGS_HAVE_GC;
constexpr unsigned long kHiddenGcFlags = kGcFlags | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// The slots of the plugin types: their docstring, the `coverage` constructor and their methods.
template <const char* Doc, const char* New, PyMethodDef* Methods>
PyType_Slot plugin_slots[] = {
    {Py_tp_doc, const_cast<char*>(Doc)},
    {Py_tp_new, reinterpret_cast<void*>(bound_new<New>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(bound_dealloc)},
    {Py_tp_methods, Methods},
    {0, nullptr},
};

// The slots of the response hook types: their docstring, the `coverage` constructor and the call.
template <const char* Doc, const char* New, ternaryfunc Call>
PyType_Slot hook_slots[] = {
    {Py_tp_doc, const_cast<char*>(Doc)},
    {Py_tp_new, reinterpret_cast<void*>(bound_new<New>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(bound_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(Call)},
    {0, nullptr},
};

// The key "response", created on first use and kept for the process; nullptr with the exception
// set when it cannot be created.
PyObject* response_key() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyUnicode_InternFromString("response"); });
}

// Reads `attribute` of the module `module`; nullptr with the exception set.
PyRef module_attribute(const char* module, const char* attribute) {
    PyRef imported = PyRef::steal(PyImport_ImportModule(module));
    if (!imported) {
        return PyRef();
    }
    return PyRef::steal(PyObject_GetAttrString(imported.get(), attribute));
}

// The hooks dict of `owner` and the list under its "response" key, created when absent; false
// with the exception set.
bool response_hook_list(PyObject* owner, const char* hooks_attribute, const char* not_dict, const char* not_list,
                        PyRef& hooks, PyRef& list) {
    hooks = PyRef::steal(PyObject_GetAttrString(owner, hooks_attribute));
    if (!hooks) {
        return false;
    }
    if (!PyDict_Check(hooks.get())) {
        PyErr_SetString(PyExc_TypeError, not_dict);
        return false;
    }
    PyObject* key = response_key();
    if (key == nullptr) {
        return false;
    }
    list = PyRef::steal(PyObject_GetItem(hooks.get(), key));
    if (!list) {
        PyErr_Clear();
        list = PyRef::steal(PyList_New(0));
        return static_cast<bool>(list);
    }
    if (!PyList_Check(list.get())) {
        PyErr_SetString(PyExc_TypeError, not_list);
        return false;
    }
    return true;
}

// Appends `hook` to the list and stores the list under "response" again, also when it was there.
bool install_hook(PyObject* hooks, PyObject* list, PyObject* hook) {
    return PyList_Append(list, hook) >= 0 && PyObject_SetItem(hooks, response_key(), list) >= 0;
}

// elapsed=None is 0.0; anything else through float(), with the note naming `elapsed`.
bool read_elapsed_argument(PyObject* value, float& out) {
    out = 0.0f;
    if (value == nullptr || value == Py_None) {
        return true;
    }
    std::optional<float> seconds = elapsed_from_number(value);
    if (!seconds) {
        add_processing_note("elapsed");
        return false;
    }
    out = *seconds;
    return true;
}

PyObject* none_or_null(bool ok) {
    if (!ok) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

constexpr const char* kSessionParams[] = {"session"};
constexpr const char* kRecordParams[] = {"request", "response", "timestamp"};
constexpr const char* kRecordElapsedParams[] = {"request", "response", "timestamp", "elapsed"};
constexpr const char* kClientParams[] = {"client"};
constexpr const char* kResponseParams[] = {"response", "timestamp"};
constexpr const char* kValueParams[] = {"value"};
constexpr const char* kExcParams[] = {"exc"};
constexpr const char* kAwaitableParams[] = {"coverage", "request", "response", "result"};
// The hooks of httpx take the response alone.
constexpr std::span<const char* const> kResponseOnly(kResponseParams, 1);

constexpr char kRequestsPluginNew[] = "RequestsPlugin.__new__()";
constexpr Signature kRequestsTrackSession{"RequestsPlugin.track_session()", kSessionParams, 1, {}};
constexpr Signature kRequestsRecord{"RequestsPlugin.record()", kRecordParams, 1, {}};
constexpr char kResponseHookNew[] = "ResponseHook.__new__()";
constexpr Signature kResponseHookCall{"ResponseHook.__call__()", kResponseParams, 1, {}};
constexpr char kHttpxPluginNew[] = "HttpxPlugin.__new__()";
constexpr Signature kHttpxTrackClient{"HttpxPlugin.track_client()", kClientParams, 1, {}};
constexpr Signature kHttpxRecord{"HttpxPlugin.record()", kRecordParams, 1, {}};
constexpr char kSyncResponseHookNew[] = "SyncResponseHook.__new__()";
constexpr Signature kSyncResponseHookCall{"SyncResponseHook.__call__()", kResponseOnly, 1, {}};
constexpr char kAsyncResponseHookNew[] = "AsyncResponseHook.__new__()";
constexpr Signature kAsyncResponseHookCall{"AsyncResponseHook.__call__()", kResponseOnly, 1, {}};
constexpr Signature kHookAwaitableNew{"AsyncResponseHookAwaitable.__new__()", kAwaitableParams, 4, {}};
constexpr Signature kHookAwaitableSend{"AsyncResponseHookAwaitable.send()", kValueParams, 1, {}};
constexpr Signature kHookAwaitableThrow{"AsyncResponseHookAwaitable.throw()", kExcParams, 1, {}};
constexpr char kDjangoPluginNew[] = "DjangoPlugin.__new__()";
constexpr Signature kDjangoTrackClient{"DjangoPlugin.track_client()", kClientParams, 1, {}};
constexpr Signature kDjangoRecord{"DjangoPlugin.record()", kRecordElapsedParams, 1, {}};
constexpr Signature kCallAwaitableSend{"AsyncMethodCallAwaitable.send()", kValueParams, 1, {}};
constexpr Signature kCallAwaitableThrow{"AsyncMethodCallAwaitable.throw()", kExcParams, 1, {}};
constexpr char kFlaskPluginNew[] = "FlaskPlugin.__new__()";
constexpr Signature kFlaskTrackClient{"FlaskPlugin.track_client()", kClientParams, 1, {}};
constexpr Signature kFlaskRecord{"FlaskPlugin.record()", kRecordElapsedParams, 1, {}};

// Wraps the session's `send`, through which the session records; false with the exception set.
bool wrap_requests_send(PyObject* coverage, PyObject* session);

PyObject* requests_track_session(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kRequestsTrackSession, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        PyObject* session = bound[0];
        PyRef session_type = module_attribute("requests", "Session");
        if (!session_type) {
            return nullptr;
        }
        const int is_session = PyObject_IsInstance(session, session_type.get());
        if (is_session < 0) {
            return nullptr;
        }
        if (is_session == 0) {
            PyErr_SetString(PyExc_TypeError, "Expected a `requests.Session` instance");
            return nullptr;
        }
        // The hooks are checked as they always were, but left as the test set them: the session
        // records in its `send`, so that the hook lists the test reads hold only its own hooks and
        // the session, its prepared requests and responses pickle as untracked ones do.
        PyRef hooks;
        PyRef list;
        if (!response_hook_list(session, "hooks", "Session hooks must be a dictionary",
                                "Session response hooks must be a list", hooks, list) ||
            !wrap_requests_send(coverage_of(self), session)) {
            return nullptr;
        }
        return Py_NewRef(session);
    });
}

// record(request, response=None, timestamp=None) through `convert`.
template <typename Convert>
PyObject* record_with(const Signature& signature, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Convert convert) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[3];
        if (!bind_arguments(signature, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        return none_or_null(convert(coverage_of(self), bound[0], bound[1], bound[2]));
    });
}

// record(request, response=None, timestamp=None, elapsed=None) through `convert`.
template <typename Convert>
PyObject* record_elapsed_with(const Signature& signature, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames, Convert convert) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_arguments(signature, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        float elapsed = 0.0f;
        if (!read_elapsed_argument(bound[3], elapsed)) {
            return nullptr;
        }
        return none_or_null(convert(coverage_of(self), bound[0], bound[1], bound[2], elapsed));
    });
}

PyObject* requests_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return record_with(kRequestsRecord, self, args, nargs, kwnames,
                       [](PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp) {
                           return convert_requests_exchange(coverage, request, response, timestamp);
                       });
}

PyObject* requests_response_hook(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* { return new_bound(get_response_hook_type(), coverage_of(self)); });
}

// response, timestamp=None, **ignored
PyObject* response_hook_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[2];
        PyRef extra;
        if (!bind_arguments(kResponseHookCall, args, kwargs, bound, &extra)) {
            return nullptr;
        }
        PyObject* response = bound[0];
        PyObject* timestamp = bound[1];
        // requests passes the call's `stream` to its hooks: the body of a response the caller
        // streams is the caller's to read, so it is recorded without one.
        bool streamed = false;
        {
            if (PyObject* stream = PyDict_GetItemString(extra.get(), "stream")) {
                const int truth = PyObject_IsTrue(stream);
                if (truth < 0) {
                    return nullptr;
                }
                streamed = truth == 1;
            }
        }
        PyRef request = PyRef::steal(PyObject_GetAttrString(response, "request"));
        if (!request) {
            return nullptr;
        }
        return none_or_null(convert_requests_exchange(coverage_of(self), request.get(), response, timestamp, !streamed,
                                                      OnUnholdable::CountDropped));
    });
}

PyMethodDef requests_plugin_methods[] = {
    {"track_session", fastcall(requests_track_session), METH_FASTCALL | METH_KEYWORDS,
     "track_session($self, session)\n--\n\n"},
    {"record", fastcall(requests_record), METH_FASTCALL | METH_KEYWORDS,
     "record($self, request, response=None, timestamp=None)\n--\n\n"},
    {"response_hook", requests_response_hook, METH_NOARGS, "response_hook($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kRequestsPluginDoc[] = "RequestsPlugin(coverage)\n--\n\n";
PyType_Spec requests_plugin_spec = {"vantorel_community.RequestsPlugin", sizeof(BoundObject), 0, kFlags,
                                    plugin_slots<kRequestsPluginDoc, kRequestsPluginNew, requests_plugin_methods>};

constexpr char kResponseHookDoc[] = "ResponseHook(coverage)\n--\n\n";
PyType_Spec response_hook_spec = {"vantorel_community.ResponseHook", sizeof(BoundObject), 0, kFlags,
                                  hook_slots<kResponseHookDoc, kResponseHookNew, response_hook_call>};

PyObject* httpx_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kHttpxTrackClient, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        PyObject* client = bound[0];
        static constexpr const char* kNotClient =
            "Expected a `Client` or `AsyncClient` instance from `httpx2` or `httpx`";
        PyRef first = PyRef::steal(PyImport_ImportModule("httpx2"));
        const bool from_httpx2 = static_cast<bool>(first);
        if (!first) {
            PyErr_Clear();
            first = PyRef::steal(PyImport_ImportModule("httpx"));
            if (!first) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, kNotClient);
                return nullptr;
            }
        }
        auto instance_of = [&](PyObject* module, const char* name) -> int {
            PyRef type = PyRef::steal(PyObject_GetAttrString(module, name));
            if (!type) {
                return -1;
            }
            return PyObject_IsInstance(client, type.get());
        };
        int is_sync = instance_of(first.get(), "Client");
        if (is_sync < 0) {
            return nullptr;
        }
        int is_async = instance_of(first.get(), "AsyncClient");
        if (is_async < 0) {
            return nullptr;
        }
        if (from_httpx2) {
            PyRef second = PyRef::steal(PyImport_ImportModule("httpx"));
            if (!second) {
                PyErr_Clear();
            } else {
                if (is_sync == 0 && (is_sync = instance_of(second.get(), "Client")) < 0) {
                    return nullptr;
                }
                if (is_async == 0 && (is_async = instance_of(second.get(), "AsyncClient")) < 0) {
                    return nullptr;
                }
            }
        }
        if (is_sync == 0 && is_async == 0) {
            PyErr_SetString(PyExc_TypeError, kNotClient);
            return nullptr;
        }
        PyRef hooks;
        PyRef list;
        if (!response_hook_list(client, "event_hooks", "Client event_hooks must be a dictionary",
                                "Client response hooks must be a list", hooks, list)) {
            return nullptr;
        }
        PyTypeObject* hook_type = is_async == 1 ? get_async_response_hook_type() : get_sync_response_hook_type();
        PyRef hook = PyRef::steal(new_bound(hook_type, coverage_of(self)));
        if (!hook || !install_hook(hooks.get(), list.get(), hook.get())) {
            return nullptr;
        }
        return Py_NewRef(client);
    });
}

PyObject* httpx_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return record_with(kHttpxRecord, self, args, nargs, kwnames,
                       [](PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp) {
                           return convert_httpx_exchange(coverage, request, response, timestamp);
                       });
}

PyObject* httpx_response_hook(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* { return new_bound(get_sync_response_hook_type(), coverage_of(self)); });
}

PyObject* httpx_async_response_hook(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* { return new_bound(get_async_response_hook_type(), coverage_of(self)); });
}

// The response handed to an httpx hook bound by `signature`, and its request; false with the
// exception set.
bool hook_exchange(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject*& response, PyRef& request) {
    PyObject* bound[1];
    if (!bind_arguments(signature, args, kwargs, bound)) {
        return false;
    }
    response = bound[0];
    request = PyRef::steal(PyObject_GetAttrString(response, "request"));
    return static_cast<bool>(request);
}

// What one response may keep of a stream the test reads, for recording its body: a body that
// decodes to more is recorded as absent rather than held twice in memory.
constexpr std::size_t kKeptStreamBytes = std::size_t{64} << 20;

// An exchange whose response is still open, waiting in a capsule for the response to close, and
// the body the test has read of it so far, built here once from the pieces the stream hands over.
struct PendingExchange {
    PyObject* coverage;
    http::Interaction interaction;
    std::mutex body_lock{};  // the test may read on one thread and close or collect on another
    std::string body{};
    bool keeping = true;  // false once the body is past the cap or cannot be decoded
    std::atomic<bool> done{false};
};

constexpr const char* kPendingCapsule = "vantorel_community.pending_exchange";

void pending_destructor(PyObject* capsule) {
    auto* pending = static_cast<PendingExchange*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
    if (pending != nullptr) {
        Py_XDECREF(pending->coverage);
        delete pending;
    }
}

PendingExchange* pending_of(PyObject* capsule, Py_ssize_t nargs, Py_ssize_t expected, const char* usage) {
    auto* pending = static_cast<PendingExchange*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
    if (pending == nullptr || nargs != expected) {
        PyErr_SetString(PyExc_TypeError, usage);
        return nullptr;
    }
    return pending;
}

// A body sent as it is with a Content-Length within the cap is built in one allocation (only the
// pages the body fills are ever touched); without the memory for it, the body grows as it comes.
void reserve_declared_length(PendingExchange& pending) {
    const auto& response = pending.interaction.response;
    try {
        if (!response || response->headers.find("content-encoding") != nullptr) {
            return;
        }
        const std::string* length = response->headers.find("content-length");
        std::size_t size = 0;
        if (length != nullptr &&
            std::from_chars(length->data(), length->data() + length->size(), size).ec == std::errc{} &&
            size <= kKeptStreamBytes) {
            pending.body.reserve(size);
        }
    } catch (const std::bad_alloc&) {
    }
}

// A body that outgrows its first mebibyte gets room up to the cap at once, of which only the pages
// the body fills are ever touched: growing it by doubling would copy it and touch fresh pages again
// at every step. Without the memory for that, the body grows as it comes.
void grow_body(std::string& body, std::size_t more) {
    constexpr std::size_t kWholeRoomFrom = std::size_t{1} << 20;
    if (body.size() + more > body.capacity() && body.capacity() >= kWholeRoomFrom) {
        try {
            body.reserve(kKeptStreamBytes);
        } catch (const std::bad_alloc&) {
        }
    }
}

// keep(piece): appends the next piece of the decoded body (any bytes-like object) and answers
// whether the body is still kept; past the cap, or given None (a piece that did not decode), the
// body is dropped and every later piece ignored.
PyObject* pending_keep(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        PendingExchange* pending = pending_of(capsule, nargs, 1, "keep() takes one piece of the body");
        if (pending == nullptr) {
            return nullptr;
        }
        Py_buffer view{};
        const bool readable = args[0] != Py_None && PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) == 0;
        PyErr_Clear();
        bool kept = false;
        {
            std::lock_guard<std::mutex> guard(pending->body_lock);
            const auto size = readable ? static_cast<std::size_t>(view.len) : 0;
            if (pending->keeping && readable && size <= kKeptStreamBytes - pending->body.size()) {
                try {
                    grow_body(pending->body, size);
                    pending->body.append(static_cast<const char*>(view.buf), size);
                    kept = true;
                } catch (const std::bad_alloc&) {
                    // The test's own read goes on: only the recording loses the body.
                }
            }
            if (!kept) {
                pending->keeping = false;
                std::string().swap(pending->body);
            }
        }
        if (readable) {
            PyBuffer_Release(&view);
        }
        return PyBool_FromLong(kept ? 1 : 0);
    });
}

// finish(response, complete): records the pending exchange once, with the response's elapsed time
// and the body kept, when the test read the stream to its end (`complete` true) and it was kept
// whole; otherwise without a body.
PyObject* pending_finish(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        PendingExchange* pending = pending_of(capsule, nargs, 2, "finish() takes a response and whether it was read");
        if (pending == nullptr) {
            return nullptr;
        }
        const int complete = PyObject_IsTrue(args[1]);
        if (complete < 0) {
            return nullptr;
        }
        if (pending->done.exchange(true)) {
            Py_RETURN_NONE;
        }
        std::optional<std::string> body;
        {
            std::lock_guard<std::mutex> guard(pending->body_lock);
            if (complete == 1 && pending->keeping) {
                body.emplace(std::move(pending->body));
            }
            pending->keeping = false;
            std::string().swap(pending->body);
        }
        return none_or_null(record_pending_httpx_exchange(pending->coverage, std::move(pending->interaction), args[0],
                                                          std::move(body)));
    });
}

PyMethodDef pending_keep_def = {"keep", fastcall(pending_keep), METH_FASTCALL, nullptr};
PyMethodDef pending_finish_def = {"finish", fastcall(pending_finish), METH_FASTCALL, nullptr};

// Puts the recording stream between the client's bound stream and the transport's stream, where
// the client has bound one (httpx does for every response it receives). False without one.
bool install_recording_stream(PyObject* coverage, PyObject* response, http::Interaction& interaction, bool& failed) {
    PyRef stream = PyRef::steal(PyObject_GetAttrString(response, "stream"));
    PyRef inner;
    if (stream) {
        const char* name = Py_TYPE(stream.get())->tp_name;
        if (std::strcmp(name, "BoundSyncStream") == 0 || std::strcmp(name, "BoundAsyncStream") == 0) {
            inner = PyRef::steal(PyObject_GetAttrString(stream.get(), "_stream"));
        }
    }
    if (!inner) {
        PyErr_Clear();
        return false;
    }
    PyObject* recording_type = python_helper("RecordingStream");
    if (recording_type == nullptr) {
        failed = true;
        return false;
    }
    auto* pending = new PendingExchange{Py_NewRef(coverage), std::move(interaction)};
    PyRef capsule = PyRef::steal(PyCapsule_New(pending, kPendingCapsule, pending_destructor));
    if (!capsule) {
        Py_DECREF(pending->coverage);
        delete pending;
        failed = true;
        return false;
    }
    reserve_declared_length(*pending);
    PyRef keep = PyRef::steal(PyCFunction_New(&pending_keep_def, capsule.get()));
    PyRef finish = PyRef::steal(PyCFunction_New(&pending_finish_def, capsule.get()));
    PyRef recording = keep && finish ? PyRef::steal(PyObject_CallFunctionObjArgs(recording_type, inner.get(), response,
                                                                                 keep.get(), finish.get(), nullptr))
                                     : PyRef();
    if (!recording || PyObject_SetAttrString(stream.get(), "_stream", recording.get()) < 0) {
        failed = true;
        return false;
    }
    return true;
}

// Records an exchange handed to an httpx response hook without reading a body the test has not
// read: a closed response is recorded at once, with its body when it was read; an open one is
// recorded when it closes, with the body only when the test read the stream to its end.
bool record_hooked_httpx_exchange(PyObject* coverage, PyObject* request, PyObject* response) {
    auto closed = read_is_closed(response);
    if (!closed) {
        return false;
    }
    if (*closed) {
        return convert_httpx_exchange(coverage, request, response, nullptr, OnUnholdable::CountDropped);
    }
    std::optional<http::Interaction> pending;
    if (!read_pending_httpx_exchange(coverage, request, response, pending)) {
        return false;
    }
    if (!pending) {
        return true;
    }
    bool failed = false;
    if (install_recording_stream(coverage, response, *pending, failed)) {
        return true;
    }
    if (failed) {
        return false;
    }
    return record_pending_httpx_exchange(coverage, std::move(*pending), nullptr, std::nullopt);
}

PyObject* sync_hook_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        PyObject* response = nullptr;
        PyRef request;
        if (!hook_exchange(kSyncResponseHookCall, args, kwargs, response, request)) {
            return nullptr;
        }
        return none_or_null(record_hooked_httpx_exchange(coverage_of(self), request.get(), response));
    });
}

// The awaitable of the asynchronous hook: its first step records as the synchronous hook does and
// completes at once, without ever suspending.
struct HookAwaitableObject {
    PyObject_HEAD PyObject* coverage;
    PyObject* request;
    PyObject* response;
    PyObject* result;         // taken out by the first step
    std::atomic<int> access;  // -1 while a step runs, else the number of shared users
    bool done;
};

HookAwaitableObject* hook_awaitable(PyObject* self) { return reinterpret_cast<HookAwaitableObject*>(self); }

PyObject* new_hook_awaitable(PyObject* coverage, PyObject* request, PyObject* response, PyObject* result) {
    PyTypeObject* type = get_async_response_hook_awaitable_type();
    if (type == nullptr) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    HookAwaitableObject* obj = hook_awaitable(self);
    obj->coverage = Py_NewRef(coverage);
    obj->request = Py_NewRef(request);
    obj->response = Py_NewRef(response);
    obj->result = Py_NewRef(result);
    new (&obj->access) std::atomic<int>(0);
    obj->done = false;
    return self;
}

PyObject* async_hook_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        PyObject* response = nullptr;
        PyRef request;
        if (!hook_exchange(kAsyncResponseHookCall, args, kwargs, response, request)) {
            return nullptr;
        }
        return new_hook_awaitable(coverage_of(self), request.get(), response, Py_None);
    });
}

PyObject* hook_awaitable_new(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[4];
        if (!bind_arguments(kHookAwaitableNew, args, kwargs, bound)) {
            return nullptr;
        }
        PyRef map = PyRef::steal(extract_coverage_argument(bound[0]));
        if (!map) {
            return nullptr;
        }
        return new_hook_awaitable(map.get(), bound[1], bound[2], bound[3]);
    });
}

int hook_awaitable_traverse(PyObject* self, visitproc visit, void* arg) {
    HookAwaitableObject* obj = hook_awaitable(self);
    Py_VISIT(obj->coverage);
    Py_VISIT(obj->request);
    Py_VISIT(obj->response);
    Py_VISIT(obj->result);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int hook_awaitable_clear(PyObject* self) {
    HookAwaitableObject* obj = hook_awaitable(self);
    Py_CLEAR(obj->coverage);
    Py_CLEAR(obj->request);
    Py_CLEAR(obj->response);
    Py_CLEAR(obj->result);
    return 0;
}

// A shared use: fails while a step runs.
PyObject* hook_awaitable_self(PyObject* self) {
    HookAwaitableObject* obj = hook_awaitable(self);
    int current = obj->access.load(std::memory_order_acquire);
    do {
        if (current < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return nullptr;
        }
    } while (!obj->access.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel));
    PyObject* out = Py_NewRef(self);
    obj->access.fetch_sub(1, std::memory_order_acq_rel);
    return out;
}

// Sets StopIteration carrying `value` (a tuple stays one value).
void set_stop_iteration(PyObject* value) {
    PyRef stop = PyRef::steal(PyObject_CallOneArg(PyExc_StopIteration, value));
    if (stop) {
        PyErr_SetObject(PyExc_StopIteration, stop.get());
    }
}

// Raises `exc` (an exception instance or class) as `throw()` does.
void raise_thrown(PyObject* exc) {
    if (PyExceptionInstance_Check(exc)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    } else if (PyExceptionClass_Check(exc)) {
        PyErr_SetNone(exc);
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException");
    }
}

enum class StepKind { Send, Throw };

// Steps `coroutine` with send(value) or throw(value): 1 with `out` yielded, 0 with `out` returned,
// -1 with the exception set.
int step_coroutine(PyObject* coroutine, StepKind kind, PyObject* value, PyRef& out) {
    if (kind == StepKind::Send) {
        PyObject* result = nullptr;
        const PySendResult sent = PyIter_Send(coroutine, value == nullptr ? Py_None : value, &result);
        out = PyRef::steal(result);
        if (sent == PYGEN_NEXT) {
            return 1;
        }
        return sent == PYGEN_RETURN ? 0 : -1;
    }
    out = PyRef::steal(PyObject_CallMethod(coroutine, "throw", "O", value));
    if (out) {
        return 1;
    }
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) {
        return -1;
    }
    PyObject* type = nullptr;
    PyObject* exc = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &exc, &traceback);
    PyErr_NormalizeException(&type, &exc, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_exc = PyRef::steal(exc);
    PyRef owned_traceback = PyRef::steal(traceback);
    out = owned_exc ? PyRef::steal(PyObject_GetAttrString(owned_exc.get(), "value")) : PyRef::borrow(Py_None);
    return out ? 0 : -1;
}

PyObject* hook_awaitable_step(PyObject* self, StepKind kind, PyObject* value) {
    HookAwaitableObject* obj = hook_awaitable(self);
    int idle = 0;
    if (!obj->access.compare_exchange_strong(idle, -1, std::memory_order_acq_rel)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
    }
    struct Release {
        std::atomic<int>& access;
        ~Release() { access.store(0, std::memory_order_release); }
    } release{obj->access};
    if (obj->done) {
        PyErr_SetString(PyExc_RuntimeError,
                        "cannot reuse an AsyncResponseHookAwaitable: it has already been awaited to completion");
        return nullptr;
    }
    obj->done = true;
    PyRef result = PyRef::steal(std::exchange(obj->result, nullptr));
    if (kind == StepKind::Throw) {
        raise_thrown(value);
        return nullptr;
    }
    if (!record_hooked_httpx_exchange(obj->coverage, obj->request, obj->response)) {
        return nullptr;
    }
    set_stop_iteration(result.get());
    return nullptr;
}

PyObject* hook_awaitable_next(PyObject* self) {
    return boundary([&] { return hook_awaitable_step(self, StepKind::Send, nullptr); });
}

// send(value) and throw(exc) of the awaitables: the one argument bound by `Sig`, then one step of
// kind `Kind`.
template <const Signature& Sig, StepKind Kind, PyObject* (*Step)(PyObject*, StepKind, PyObject*)>
PyObject* bound_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(Sig, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        return Step(self, Kind, bound[0]);
    });
}

PyObject* hook_awaitable_iter(PyObject* self) {
    return boundary([&] { return hook_awaitable_self(self); });
}

PyMethodDef httpx_plugin_methods[] = {
    {"track_client", fastcall(httpx_track_client), METH_FASTCALL | METH_KEYWORDS,
     "track_client($self, client)\n--\n\n"},
    {"record", fastcall(httpx_record), METH_FASTCALL | METH_KEYWORDS,
     "record($self, request, response=None, timestamp=None)\n--\n\n"},
    {"response_hook", httpx_response_hook, METH_NOARGS, "response_hook($self)\n--\n\n"},
    {"async_response_hook", httpx_async_response_hook, METH_NOARGS, "async_response_hook($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kHttpxPluginDoc[] = "HttpxPlugin(coverage)\n--\n\n";
PyType_Spec httpx_plugin_spec = {"vantorel_community.HttpxPlugin", sizeof(BoundObject), 0, kFlags,
                                 plugin_slots<kHttpxPluginDoc, kHttpxPluginNew, httpx_plugin_methods>};

constexpr char kSyncResponseHookDoc[] = "SyncResponseHook(coverage)\n--\n\n";
PyType_Spec sync_hook_spec = {"vantorel_community.SyncResponseHook", sizeof(BoundObject), 0, kFlags,
                              hook_slots<kSyncResponseHookDoc, kSyncResponseHookNew, sync_hook_call>};

constexpr char kAsyncResponseHookDoc[] = "AsyncResponseHook(coverage)\n--\n\n";
PyType_Spec async_hook_spec = {"vantorel_community.AsyncResponseHook", sizeof(BoundObject), 0, kFlags,
                               hook_slots<kAsyncResponseHookDoc, kAsyncResponseHookNew, async_hook_call>};

PyMethodDef hook_awaitable_methods[] = {
    {"send", fastcall(bound_step<kHookAwaitableSend, StepKind::Send, hook_awaitable_step>),
     METH_FASTCALL | METH_KEYWORDS, "send($self, value)\n--\n\n"},
    {"throw", fastcall(bound_step<kHookAwaitableThrow, StepKind::Throw, hook_awaitable_step>),
     METH_FASTCALL | METH_KEYWORDS, "throw($self, exc)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot hook_awaitable_slots[] = {
    {Py_tp_doc, const_cast<char*>("AsyncResponseHookAwaitable(coverage, request, response, result)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(hook_awaitable_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(gc_dealloc<hook_awaitable_clear>)},
    {Py_tp_traverse, reinterpret_cast<void*>(hook_awaitable_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(hook_awaitable_clear)},
    {Py_am_await, reinterpret_cast<void*>(hook_awaitable_iter)},
    {Py_tp_iter, reinterpret_cast<void*>(hook_awaitable_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(hook_awaitable_next)},
    {Py_tp_methods, hook_awaitable_methods},
    {0, nullptr},
};
PyType_Spec hook_awaitable_spec = {"vantorel_community.AsyncResponseHookAwaitable", sizeof(HookAwaitableObject), 0,
                                   kGcFlags, hook_awaitable_slots};

using Recorder = bool (*)(PyObject* coverage, PyObject* request, PyObject* response, float elapsed,
                          const std::optional<std::string>& written_path);

bool django_recorder(PyObject* coverage, PyObject* request, PyObject* response, float elapsed,
                     const std::optional<std::string>& written_path) {
    return convert_django_exchange(coverage, request, response, nullptr, elapsed, OnUnholdable::CountDropped,
                                   written_path);
}

enum class WrapperRole : unsigned char {
    Call,         // records the exchange of each call
    RequestsSend  // a requests session's send: records the session's exchanges
};

// Where a wrapped Django method takes the path the test wrote: none (the client's `request`, whose
// environ holds the decoded path), its first argument (the request methods) or its second
// (`generic`, after the method).
enum class PathArgument : signed char { None = -1, First = 0, Second = 1 };

struct WrapperObject {
    PyObject_HEAD PyObject* coverage;
    PyObject* wrapped;
    const char* request_attr;
    Recorder recorder;
    WrapperRole role;
    PathArgument path_argument;
    PyObject* client;  // identity only, for the calls of one client
};

WrapperObject* wrapper(PyObject* self) { return reinterpret_cast<WrapperObject*>(self); }

PyObject* new_wrapper(PyTypeObject* type, PyObject* coverage, PyObject* wrapped, const char* request_attr,
                      WrapperRole role, PathArgument path_argument = PathArgument::None, PyObject* client = nullptr) {
    if (type == nullptr) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    WrapperObject* obj = wrapper(self);
    obj->coverage = Py_NewRef(coverage);
    obj->wrapped = Py_NewRef(wrapped);
    obj->request_attr = request_attr;
    obj->recorder = django_recorder;
    obj->role = role;
    obj->path_argument = path_argument;
    obj->client = client;
    return self;
}

bool wrap_requests_send(PyObject* coverage, PyObject* session) {
    PyRef send = PyRef::steal(PyObject_GetAttrString(session, "send"));
    if (!send) {
        return false;
    }
    PyRef wrapped = PyRef::steal(
        new_wrapper(get_method_wrapper_type(), coverage, send.get(), "request", WrapperRole::RequestsSend));
    return wrapped && PyObject_SetAttrString(session, "send", wrapped.get()) >= 0;
}

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(wrapper(self)->coverage);
    Py_VISIT(wrapper(self)->wrapped);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int wrapper_clear(PyObject* self) {
    Py_CLEAR(wrapper(self)->coverage);
    Py_CLEAR(wrapper(self)->wrapped);
    return 0;
}

PyObject* wrapper_name(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__name__"); });
}

PyObject* wrapper_doc(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__doc__"); });
}

PyObject* wrapper_wrapped(PyObject* self, void* /*closure*/) { return Py_NewRef(wrapper(self)->wrapped); }

PyGetSetDef wrapper_getset[] = {
    {"__name__", wrapper_name, nullptr, nullptr, nullptr},
    {"__doc__", wrapper_doc, nullptr, nullptr, nullptr},
    {"__wrapped__", wrapper_wrapped, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The call of a Django wrapper: the client it belongs to, the path argument as the test wrote it
// (str() of it, as Django takes it), and whether it is the client's `request`.
DjangoCall django_call(const WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    DjangoCall call;
    call.client = obj->client;
    call.is_request = obj->path_argument == PathArgument::None;
    if (call.is_request) {
        return call;
    }
    const auto index = static_cast<Py_ssize_t>(obj->path_argument);
    PyObject* path = PyTuple_GET_SIZE(args) > index ? PyTuple_GET_ITEM(args, index) : nullptr;
    if (path == nullptr && kwargs != nullptr) {
        path = PyDict_GetItemString(kwargs, "path");
    }
    PyRef text = path != nullptr ? PyRef::steal(PyObject_Str(path)) : PyRef();
    if (text) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size)) {
            call.path.emplace(data, static_cast<std::size_t>(size));
        }
    }
    PyErr_Clear();
    return call;
}

// Records the exchange of a finished call unless a call inside it recorded it already.
bool record_django_call(const WrapperObject& obj, DjangoCall& call, PyObject* response, float elapsed) {
    if (call.recorded) {
        return true;
    }
    std::optional<std::string> enclosing = enclosing_path_and_mark(call.client);
    PyRef request = PyRef::steal(PyObject_GetAttrString(response, obj.request_attr));
    return request && obj.recorder(obj.coverage, request.get(), response, elapsed, call.path ? call.path : enclosing);
}

// True when the prepared request's response hooks hold a hook bound to `coverage` (one the test
// registered with `response_hook()`), which records the exchange itself.
bool holds_own_hook(PyObject* prepared, PyObject* coverage) {
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(prepared, "hooks"));
    PyRef list = hooks ? PyRef::steal(PyObject_GetItem(hooks.get(), response_key())) : PyRef();
    PyRef iterator = list ? PyRef::steal(PyObject_GetIter(list.get())) : PyRef();
    bool found = false;
    if (iterator) {
        while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
            if (Py_TYPE(item.get()) == get_response_hook_type() && coverage_of(item.get()) == coverage) {
                found = true;
                break;
            }
        }
    }
    PyErr_Clear();
    return found;
}

// Whether requests began reading the response's body and gave it up (its content stays unset while
// its raw stream was read from or closed): following a redirect it drops a body it cannot read, and
// a call whose read failed ends with that error. What is left to read then is not the body. A raw
// stream that cannot tell counts as read.
bool requests_body_given_up(PyObject* response) {
    PyRef content = PyRef::steal(PyObject_GetAttrString(response, "_content"));
    if (!content || content.get() != Py_False) {
        PyErr_Clear();
        return false;
    }
    PyRef raw = PyRef::steal(PyObject_GetAttrString(response, "raw"));
    PyRef closed = raw ? PyRef::steal(PyObject_GetAttrString(raw.get(), "closed")) : PyRef();
    int touched = closed ? PyObject_IsTrue(closed.get()) : -1;
    if (touched == 0) {
        PyRef position = PyRef::steal(PyObject_CallMethod(raw.get(), "tell", nullptr));
        touched = position ? PyObject_IsTrue(position.get()) : -1;
    }
    PyErr_Clear();
    return touched != 0;
}

// Records the response a call of a tracked send received to its own request, with its body unless
// the caller streams it (the body is then the caller's to read) or requests gave it up.
bool record_sent_response(PyObject* coverage, PyObject* response, PyObject* timestamp, bool streamed) {
    const bool with_body = !streamed && !requests_body_given_up(response);
    PyRef request = PyRef::steal(PyObject_GetAttrString(response, "request"));
    if (request && convert_requests_exchange(coverage, request.get(), response, timestamp, with_body,
                                             OnUnholdable::CountDropped)) {
        return true;
    }
    if (!with_body || !request) {
        return false;
    }
    // A body that cannot be read (a connection lost, a content encoding that does not decode) is
    // left out: requests raises on it as it reads it, the tracking must not.
    PyErr_Clear();
    return convert_requests_exchange(coverage, request.get(), response, timestamp, false, OnUnholdable::CountDropped);
}

// A send that raised after its request was answered, most often in a hook of the test's own
// (raise_for_status), still records that response, at the time the call began: before the
// redirects it followed, which record theirs. The exception is the test's and goes on as it came,
// whatever recording does: an exchange that cannot be read is counted dropped.
void record_raised_send(PyObject* coverage, PyObject* prepared, double started, bool streamed) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* find = python_helper("requests_sent_response");
    PyRef response = find != nullptr ? PyRef::steal(PyObject_CallFunctionObjArgs(
                                           find, traceback != nullptr ? traceback : Py_None, prepared, nullptr))
                                     : PyRef();
    PyRef timestamp = PyRef::steal(PyFloat_FromDouble(started));
    if (response && response.get() != Py_None && timestamp &&
        !record_sent_response(coverage, response.get(), timestamp.get(), streamed)) {
        PyErr_Clear();
        count_dropped_request(coverage);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

// A tracked session records each call of its `send` once it returns, whatever hooks the call ran
// (a call's own hooks replace the session's, and a request prepared outside the session carries
// none of them). requests follows a redirect by calling `send` again for each hop, so a call that
// followed redirects records the first response of its history, the one to its own request, at
// the time the call began: before the hops that followed, as they arrived.
PyObject* requests_send_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyObject* prepared = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    if (prepared == nullptr && kwargs != nullptr) {
        prepared = PyDict_GetItemString(kwargs, "request");
    }
    const bool hooked = prepared == nullptr || holds_own_hook(prepared, obj->coverage);
    // A `stream` whose truth cannot be told is taken as streaming: no body is read for it. A call
    // that leaves it out streams as its session does (`send` takes the session's own `stream`).
    bool streamed = false;
    PyObject* stream = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr;
    PyRef session_stream;
    if (stream == nullptr && PyMethod_Check(obj->wrapped)) {
        session_stream = PyRef::steal(PyObject_GetAttrString(PyMethod_GET_SELF(obj->wrapped), "stream"));
        if (!session_stream) PyErr_Clear();
        stream = session_stream.get();
    }
    if (stream != nullptr) {
        streamed = PyObject_IsTrue(stream) != 0;
        PyErr_Clear();
    }
    const double started = now_unix_seconds();
    PyRef response = PyRef::steal(PyObject_Call(obj->wrapped, args, kwargs));
    if (hooked) {
        return response.release();
    }
    if (!response) {
        record_raised_send(obj->coverage, prepared, started, streamed);
        return nullptr;
    }
    PyRef chosen = PyRef::borrow(response.get());
    PyRef timestamp;
    PyRef history = PyRef::steal(PyObject_GetAttrString(response.get(), "history"));
    if (!history) {
        PyErr_Clear();
    } else if (PyList_Check(history.get()) && PyList_GET_SIZE(history.get()) > 0) {
        chosen = PyRef::borrow(PyList_GET_ITEM(history.get(), 0));
        timestamp = PyRef::steal(PyFloat_FromDouble(started));
        if (!timestamp) {
            return nullptr;
        }
    }
    if (!record_sent_response(obj->coverage, chosen.get(), timestamp.get(), streamed)) {
        return nullptr;
    }
    return response.release();
}

PyObject* method_wrapper_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        WrapperObject* obj = wrapper(self);
        if (obj->role == WrapperRole::RequestsSend) {
            return requests_send_call(obj, args, kwargs);
        }
        DjangoCall call = django_call(obj, args, kwargs);
        const Clock::time_point started = Clock::now();
        PyRef response;
        {
            CallScope scope(call);
            response = PyRef::steal(PyObject_Call(obj->wrapped, args, kwargs));
        }
        if (!response) {
            return nullptr;
        }
        if (!record_django_call(*obj, call, response.get(), elapsed_between(started, Clock::now()))) {
            return nullptr;
        }
        return response.release();
    });
}

struct CallAwaitableObject {
    PyObject_HEAD const WrapperObject* owner;  // held through `wrapper`
    PyObject* wrapper;
    PyObject* coroutine;
    Clock::time_point started_at;
    DjangoCall call;  // pushed while each step runs
    bool stepped;
};

CallAwaitableObject* call_awaitable(PyObject* self) { return reinterpret_cast<CallAwaitableObject*>(self); }

// The awaitable inside a native coroutine that awaits it: a tracked method returns what the
// untracked one does, a coroutine, which asyncio.run, create_task and inspect.iscoroutine accept,
// named as the replaced method's coroutine.
PyObject* as_coroutine(PyObject* awaitable, PyObject* replaced) {
    PyObject* await_call = python_helper("await_call");
    if (await_call == nullptr) {
        return nullptr;
    }
    PyRef coroutine = PyRef::steal(PyObject_CallOneArg(await_call, awaitable));
    if (!coroutine) {
        return nullptr;
    }
    for (const char* name : {"__name__", "__qualname__"}) {
        PyRef value = PyRef::steal(PyObject_GetAttrString(replaced, name));
        if (!value || !PyUnicode_Check(value.get()) || PyObject_SetAttrString(coroutine.get(), name, value.get()) < 0) {
            PyErr_Clear();
        }
    }
    return coroutine.release();
}

PyObject* async_method_wrapper_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        WrapperObject* obj = wrapper(self);
        DjangoCall call = django_call(obj, args, kwargs);
        const Clock::time_point started = Clock::now();
        PyRef coroutine;
        {
            CallScope scope(call);
            coroutine = PyRef::steal(PyObject_Call(obj->wrapped, args, kwargs));
        }
        if (!coroutine) {
            return nullptr;
        }
        PyTypeObject* type = get_async_method_call_awaitable_type();
        if (type == nullptr) {
            return nullptr;
        }
        PyRef awaitable = PyRef::steal(type->tp_alloc(type, 0));
        if (!awaitable) {
            return nullptr;
        }
        CallAwaitableObject* out = call_awaitable(awaitable.get());
        out->owner = obj;
        out->wrapper = Py_NewRef(self);
        out->coroutine = Py_NewRef(coroutine.get());
        new (&out->started_at) Clock::time_point(started);
        new (&out->call) DjangoCall(std::move(call));
        out->stepped = false;
        return as_coroutine(awaitable.get(), coroutine.get());
    });
}

int call_awaitable_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(call_awaitable(self)->coroutine);
    Py_VISIT(call_awaitable(self)->wrapper);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int call_awaitable_clear(PyObject* self) {
    Py_CLEAR(call_awaitable(self)->coroutine);
    Py_CLEAR(call_awaitable(self)->wrapper);
    return 0;
}

void call_awaitable_dealloc(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) {
        return;
    }
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    call_awaitable_clear(self);
    call_awaitable(self)->call.~DjangoCall();
    type->tp_free(self);
    Py_DECREF(type);
}

// A call never awaited closes the coroutine it started, so that only the coroutine the test was
// handed warns that it was never awaited, as the untracked call's does.
void call_awaitable_finalize(PyObject* self) {
    CallAwaitableObject* obj = call_awaitable(self);
    if (obj->stepped || obj->coroutine == nullptr) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef closed = PyRef::steal(PyObject_CallMethod(obj->coroutine, "close", nullptr));
    if (!closed) {
        PyErr_WriteUnraisable(self);
    }
    PyErr_Restore(type, value, traceback);
}

PyObject* call_awaitable_step(PyObject* self, StepKind kind, PyObject* value) {
    CallAwaitableObject* obj = call_awaitable(self);
    if (obj->coroutine == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse an AsyncMethodCallAwaitable after it was cleared");
        return nullptr;
    }
    obj->stepped = true;
    PyRef out;
    int stepped = 0;
    {
        CallScope scope(obj->call);
        stepped = step_coroutine(obj->coroutine, kind, value, out);
    }
    if (stepped != 0) {
        return stepped == 1 ? out.release() : nullptr;
    }
    if (!record_django_call(*obj->owner, obj->call, out.get(), elapsed_between(obj->started_at, Clock::now()))) {
        return nullptr;
    }
    set_stop_iteration(out.get());
    return nullptr;
}

PyObject* call_awaitable_next(PyObject* self) {
    return boundary([&] { return call_awaitable_step(self, StepKind::Send, nullptr); });
}

PyObject* self_iter(PyObject* self) { return Py_NewRef(self); }

// Wraps the eight request methods of a Django client, then `generic` (the only way to send QUERY)
// and `request` (which sends an environ as it is given), through which the others send.
bool wrap_django_client(PyObject* self, PyObject* client, PyTypeObject* type, const char* request_attr) {
    if (type == nullptr) {
        return false;
    }
    constexpr std::pair<const char*, PathArgument> kMethods[] = {
        {"get", PathArgument::First},     {"post", PathArgument::First},   {"put", PathArgument::First},
        {"patch", PathArgument::First},   {"delete", PathArgument::First}, {"head", PathArgument::First},
        {"options", PathArgument::First}, {"trace", PathArgument::First},  {"generic", PathArgument::Second},
        {"request", PathArgument::None},
    };
    for (const auto& [name, path_argument] : kMethods) {
        PyRef method = PyRef::steal(PyObject_GetAttrString(client, name));
        if (!method) {
            return false;
        }
        PyRef wrapped = PyRef::steal(
            new_wrapper(type, coverage_of(self), method.get(), request_attr, WrapperRole::Call, path_argument, client));
        if (!wrapped || PyObject_SetAttrString(client, name, wrapped.get()) < 0) {
            return false;
        }
    }
    return true;
}

PyObject* django_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kDjangoTrackClient, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        PyObject* client = bound[0];
        PyRef async_type = module_attribute("django.test", "AsyncClient");
        if (!async_type) {
            return nullptr;
        }
        PyRef sync_type = module_attribute("django.test", "Client");
        if (!sync_type) {
            return nullptr;
        }
        const int is_async = PyObject_IsInstance(client, async_type.get());
        if (is_async < 0) {
            return nullptr;
        }
        bool ok = false;
        if (is_async == 1) {
            ok = wrap_django_client(self, client, get_async_method_wrapper_type(), "asgi_request");
        } else {
            const int is_sync = PyObject_IsInstance(client, sync_type.get());
            if (is_sync < 0) {
                return nullptr;
            }
            if (is_sync == 0) {
                PyErr_SetString(PyExc_TypeError,
                                "Expected an instance of `django.test.Client`, `django.test.AsyncClient`, or their "
                                "subclasses");
                return nullptr;
            }
            ok = wrap_django_client(self, client, get_method_wrapper_type(), "wsgi_request");
        }
        if (!ok) {
            return nullptr;
        }
        return Py_NewRef(client);
    });
}

PyObject* django_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return record_elapsed_with(
        kDjangoRecord, self, args, nargs, kwnames,
        [](PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp, float elapsed) {
            return convert_django_exchange(coverage, request, response, timestamp, elapsed);
        });
}

PyMethodDef django_plugin_methods[] = {
    {"track_client", fastcall(django_track_client), METH_FASTCALL | METH_KEYWORDS,
     "track_client($self, client)\n--\n\n"},
    {"record", fastcall(django_record), METH_FASTCALL | METH_KEYWORDS,
     "record($self, request, response=None, timestamp=None, elapsed=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kDjangoPluginDoc[] = "DjangoPlugin(coverage)\n--\n\n";
PyType_Spec django_plugin_spec = {"vantorel_community.DjangoPlugin", sizeof(BoundObject), 0, kFlags,
                                  plugin_slots<kDjangoPluginDoc, kDjangoPluginNew, django_plugin_methods>};

// The slots of the wrapper types, which differ only in how they call the wrapped method.
template <ternaryfunc Call>
PyType_Slot wrapper_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(gc_dealloc<wrapper_clear>)},
    {Py_tp_traverse, reinterpret_cast<void*>(wrapper_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(wrapper_clear)},
    {Py_tp_call, reinterpret_cast<void*>(Call)},
    {Py_tp_getset, wrapper_getset},
    {0, nullptr},
};
PyType_Spec method_wrapper_spec = {"vantorel_community.MethodWrapper", sizeof(WrapperObject), 0, kHiddenGcFlags,
                                   wrapper_slots<method_wrapper_call>};

PyType_Spec async_method_wrapper_spec = {"vantorel_community.AsyncMethodWrapper", sizeof(WrapperObject), 0,
                                         kHiddenGcFlags, wrapper_slots<async_method_wrapper_call>};

PyMethodDef call_awaitable_methods[] = {
    {"send", fastcall(bound_step<kCallAwaitableSend, StepKind::Send, call_awaitable_step>),
     METH_FASTCALL | METH_KEYWORDS, "send($self, value)\n--\n\n"},
    {"throw", fastcall(bound_step<kCallAwaitableThrow, StepKind::Throw, call_awaitable_step>),
     METH_FASTCALL | METH_KEYWORDS, "throw($self, exc)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot call_awaitable_slots[] = {
    {Py_tp_doc, const_cast<char*>("Awaitable that delegates to the underlying async Django test client coroutine,\n"
                                  "then records coverage when the coroutine completes.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(call_awaitable_dealloc)},
    {Py_tp_finalize, reinterpret_cast<void*>(call_awaitable_finalize)},
    {Py_tp_traverse, reinterpret_cast<void*>(call_awaitable_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(call_awaitable_clear)},
    {Py_am_await, reinterpret_cast<void*>(self_iter)},
    {Py_tp_iter, reinterpret_cast<void*>(self_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(call_awaitable_next)},
    {Py_tp_methods, call_awaitable_methods},
    {0, nullptr},
};
PyType_Spec call_awaitable_spec = {"vantorel_community.AsyncMethodCallAwaitable", sizeof(CallAwaitableObject), 0,
                                   kHiddenGcFlags, call_awaitable_slots};

PyObject* open_wrapper_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        WrapperObject* obj = wrapper(self);
        const Clock::time_point started = Clock::now();
        PyRef response = PyRef::steal(PyObject_Call(obj->wrapped, args, kwargs));
        if (!response) {
            return nullptr;
        }
        const float elapsed = elapsed_between(started, Clock::now());
        PyRef history = PyRef::steal(PyObject_GetAttrString(response.get(), "history"));
        if (!history) {
            return nullptr;
        }
        const int has_history = PyObject_IsTrue(history.get());
        if (has_history < 0) {
            return nullptr;
        }
        PyRef chosen;
        if (has_history == 1) {
            chosen = PyRef::steal(PySequence_GetItem(history.get(), 0));
            if (!chosen) {
                return nullptr;
            }
        } else {
            chosen = PyRef::borrow(response.get());
        }
        PyRef request = PyRef::steal(PyObject_GetAttrString(chosen.get(), "request"));
        if (!request || !convert_werkzeug_exchange(obj->coverage, request.get(), chosen.get(), nullptr, elapsed,
                                                   OnUnholdable::CountDropped)) {
            return nullptr;
        }
        return response.release();
    });
}

PyObject* flask_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kFlaskTrackClient, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        PyObject* client = bound[0];
        PyRef client_type = module_attribute("werkzeug.test", "Client");
        if (!client_type) {
            return nullptr;
        }
        const int is_client = PyObject_IsInstance(client, client_type.get());
        if (is_client < 0) {
            return nullptr;
        }
        if (is_client == 0) {
            PyErr_SetString(PyExc_TypeError,
                            "Expected an instance of `werkzeug.test.Client` or its subclass (e.g., "
                            "`flask.testing.FlaskClient`)");
            return nullptr;
        }
        PyRef open = PyRef::steal(PyObject_GetAttrString(client, "open"));
        if (!open) {
            return nullptr;
        }
        PyRef wrapped = PyRef::steal(
            new_wrapper(get_open_wrapper_type(), coverage_of(self), open.get(), "request", WrapperRole::Call));
        if (!wrapped || PyObject_SetAttrString(client, "open", wrapped.get()) < 0) {
            return nullptr;
        }
        return Py_NewRef(client);
    });
}

PyObject* flask_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return record_elapsed_with(
        kFlaskRecord, self, args, nargs, kwnames,
        [](PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp, float elapsed) {
            return convert_werkzeug_exchange(coverage, request, response, timestamp, elapsed);
        });
}

PyMethodDef flask_plugin_methods[] = {
    {"track_client", fastcall(flask_track_client), METH_FASTCALL | METH_KEYWORDS,
     "track_client($self, client)\n--\n\n"},
    {"record", fastcall(flask_record), METH_FASTCALL | METH_KEYWORDS,
     "record($self, request, response=None, timestamp=None, elapsed=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kFlaskPluginDoc[] = "FlaskPlugin(coverage)\n--\n\n";
PyType_Spec flask_plugin_spec = {"vantorel_community.FlaskPlugin", sizeof(BoundObject), 0, kFlags,
                                 plugin_slots<kFlaskPluginDoc, kFlaskPluginNew, flask_plugin_methods>};

PyType_Spec open_wrapper_spec = {"vantorel_community.OpenWrapper", sizeof(WrapperObject), 0, kHiddenGcFlags,
                                 wrapper_slots<open_wrapper_call>};

PyObject* plugin_for(PyObject* self, PyTypeObject* type) {
    return boundary([&] { return new_bound(type, self); });
}

}  // namespace

#define VC_TYPE_GETTER(getter, spec, name)           \
    PyTypeObject* getter() {                         \
        static std::atomic<PyObject*> cell{nullptr}; \
        return type_once(cell, spec, name);          \
    }

VC_TYPE_GETTER(get_requests_plugin_type, requests_plugin_spec, "RequestsPlugin")
VC_TYPE_GETTER(get_response_hook_type, response_hook_spec, "ResponseHook")
VC_TYPE_GETTER(get_httpx_plugin_type, httpx_plugin_spec, "HttpxPlugin")
VC_TYPE_GETTER(get_sync_response_hook_type, sync_hook_spec, "SyncResponseHook")
VC_TYPE_GETTER(get_async_response_hook_type, async_hook_spec, "AsyncResponseHook")
VC_TYPE_GETTER(get_async_response_hook_awaitable_type, hook_awaitable_spec, "AsyncResponseHookAwaitable")
VC_TYPE_GETTER(get_django_plugin_type, django_plugin_spec, "DjangoPlugin")
VC_TYPE_GETTER(get_method_wrapper_type, method_wrapper_spec, "MethodWrapper")
VC_TYPE_GETTER(get_async_method_wrapper_type, async_method_wrapper_spec, "AsyncMethodWrapper")
VC_TYPE_GETTER(get_async_method_call_awaitable_type, call_awaitable_spec, "AsyncMethodCallAwaitable")
VC_TYPE_GETTER(get_flask_plugin_type, flask_plugin_spec, "FlaskPlugin")
VC_TYPE_GETTER(get_open_wrapper_type, open_wrapper_spec, "OpenWrapper")

#undef VC_TYPE_GETTER

PyObject* extract_coverage_argument(PyObject* coverage) {
    PyTypeObject* type = get_coverage_map_type();
    if (type == nullptr) {
        return nullptr;
    }
    if (Py_TYPE(coverage) != type && !PyType_IsSubtype(Py_TYPE(coverage), type)) {
        set_not_instance_error(coverage, "CoverageMap");
        add_processing_note("coverage");
        return nullptr;
    }
    return Py_NewRef(coverage);
}

PyObject* coverage_map_requests(PyObject* self, void* /*closure*/) {
    return plugin_for(self, get_requests_plugin_type());
}
PyObject* coverage_map_httpx(PyObject* self, void* /*closure*/) { return plugin_for(self, get_httpx_plugin_type()); }
PyObject* coverage_map_django(PyObject* self, void* /*closure*/) { return plugin_for(self, get_django_plugin_type()); }
PyObject* coverage_map_flask(PyObject* self, void* /*closure*/) { return plugin_for(self, get_flask_plugin_type()); }

}  // namespace vantorel::python
