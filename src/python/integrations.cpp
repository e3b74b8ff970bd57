#include "python/integrations.hpp"

#include <algorithm>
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

// A hook pickles as the session or client that holds it does: its copy cannot reach the map in
// another process (or after the map is gone), so it unpickles as a hook of the same kind that
// records nothing.
PyObject* hook_reduce(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        PyTypeObject* map_type = get_coverage_map_type();
        if (map_type == nullptr) {
            return nullptr;
        }
        PyRef restore = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(map_type), "_unpickled_hook"));
        PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(self)));
        if (!restore || !name) {
            return nullptr;
        }
        return Py_BuildValue("(O(O))", restore.get(), name.get());
    });
}

PyMethodDef hook_methods[] = {
    {"__reduce__", hook_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The slots of the response hook types: their docstring, the `coverage` constructor and the call.
template <const char* Doc, const char* New, ternaryfunc Call>
PyType_Slot hook_slots[] = {
    {Py_tp_doc, const_cast<char*>(Doc)},
    {Py_tp_new, reinterpret_cast<void*>(bound_new<New>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(bound_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(Call)},
    {Py_tp_methods, hook_methods},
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

// Puts `hook` before the hooks already in the list and stores the list under "response" again, also
// when it was there. A client stops at the first hook that raises (a hook of the test's own calling
// raise_for_status()), so a hook of the tracking placed after it would never see that exchange.
bool install_first_hook(PyObject* hooks, PyObject* list, PyObject* hook) {
    return PyList_Insert(list, 0, hook) >= 0 && PyObject_SetItem(hooks, response_key(), list) >= 0;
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
        if (coverage_of(self) == nullptr) {
            Py_RETURN_NONE;
        }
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
        if (!hook || !install_first_hook(hooks.get(), list.get(), hook.get())) {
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

// The body a test reads of a response, built here once from the pieces its client hands over, for
// recording: held up to the cap, dropped (and every later piece ignored) past it.
struct KeptBody {
    std::mutex lock{};  // the test may read on one thread and close or collect on another
    std::string body{};
    bool keeping = true;  // false once the body is past the cap or a piece could not be read
};

constexpr const char* kKeptCapsule = "vantorel_community.kept_body";

void kept_destructor(PyObject* capsule) { delete static_cast<KeptBody*>(PyCapsule_GetPointer(capsule, kKeptCapsule)); }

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

PyMethodDef kept_keep_def = {"keep", fastcall(kept_keep), METH_FASTCALL, nullptr};

// An exchange whose response is still open, waiting in a capsule for the response to close, with
// the body the test reads of it kept beside it.
struct PendingExchange {
    PyObject* coverage;
    PyObject* kept;  // a kept-body capsule
    http::Interaction interaction;
    std::atomic<bool> done{false};
};

constexpr const char* kPendingCapsule = "vantorel_community.pending_exchange";

void pending_destructor(PyObject* capsule) {
    auto* pending = static_cast<PendingExchange*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
    if (pending != nullptr) {
        Py_XDECREF(pending->coverage);
        Py_XDECREF(pending->kept);
        delete pending;
    }
}

// finish(response, complete): records the pending exchange once, with the response's elapsed time
// and the body kept, when the test read the stream to its end (`complete` true) and it was kept
// whole; otherwise without a body.
PyObject* pending_finish(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        auto* pending = static_cast<PendingExchange*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
        if (pending == nullptr || nargs != 2) {
            PyErr_SetString(PyExc_TypeError, "finish() takes a response and whether it was read");
            return nullptr;
        }
        const int complete = PyObject_IsTrue(args[1]);
        if (complete < 0) {
            return nullptr;
        }
        if (pending->done.exchange(true)) {
            Py_RETURN_NONE;
        }
        std::optional<std::string> body = take_kept(*kept_of(pending->kept));
        if (complete != 1) {
            body.reset();
        }
        return none_or_null(record_pending_httpx_exchange(pending->coverage, std::move(pending->interaction), args[0],
                                                          std::move(body)));
    });
}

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
    PyRef kept = recording_type != nullptr ? new_kept_body() : PyRef();
    if (!kept) {
        failed = true;
        return false;
    }
    reserve_declared_length(*kept_of(kept.get()), interaction.response);
    auto* pending = new PendingExchange{Py_NewRef(coverage), Py_NewRef(kept.get()), std::move(interaction)};
    PyRef capsule = PyRef::steal(PyCapsule_New(pending, kPendingCapsule, pending_destructor));
    if (!capsule) {
        Py_DECREF(pending->coverage);
        Py_DECREF(pending->kept);
        delete pending;
        failed = true;
        return false;
    }
    PyRef keep = PyRef::steal(PyCFunction_New(&kept_keep_def, kept.get()));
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
        if (coverage_of(self) == nullptr) {
            Py_RETURN_NONE;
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
    obj->coverage = Py_XNewRef(coverage);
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
    if (obj->coverage != nullptr && !record_hooked_httpx_exchange(obj->coverage, obj->request, obj->response)) {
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
    Call,            // records the exchange of each call
    RequestsSend,    // a requests session's send: a tracked call, which records what its adapters carried
    RequestsAdapter  // a requests adapter's send: hands each exchange to the tracked call running it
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
    bool replaced_instance;  // `wrapped` was the owner's own attribute, not its class's
    PyObject* client;        // identity only, for the calls of one client
    PyObject* owner;         // the requests session or adapter whose attribute this is
    PyObject* name;          // that attribute's name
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
    obj->coverage = Py_XNewRef(coverage);
    obj->wrapped = Py_NewRef(wrapped);
    obj->request_attr = request_attr;
    obj->recorder = django_recorder;
    obj->role = role;
    obj->path_argument = path_argument;
    obj->replaced_instance = false;
    obj->client = client;
    obj->owner = nullptr;
    obj->name = nullptr;
    return self;
}

// Sets a wrapper of `role` as the attribute `name` of `owner` (a requests session or adapter);
// false with the exception set.
bool wrap_requests_method(PyObject* coverage, PyObject* owner, const char* name, WrapperRole role) {
    PyRef key = PyRef::steal(PyUnicode_InternFromString(name));
    PyRef current = key ? PyRef::steal(PyObject_GetAttr(owner, key.get())) : PyRef();
    if (!current) {
        return false;
    }
    PyRef dict = PyRef::steal(PyObject_GetAttrString(owner, "__dict__"));
    const bool own = dict && PyDict_Check(dict.get()) && PyDict_Contains(dict.get(), key.get()) == 1;
    PyErr_Clear();
    PyRef wrapped = PyRef::steal(new_wrapper(get_method_wrapper_type(), coverage, current.get(), "request", role));
    if (!wrapped) {
        return false;
    }
    WrapperObject* obj = wrapper(wrapped.get());
    obj->replaced_instance = own;
    obj->owner = Py_NewRef(owner);
    obj->name = key.release();
    return PyObject_SetAttr(owner, obj->name, wrapped.get()) >= 0;
}

bool wrap_requests_send(PyObject* coverage, PyObject* session) {
    return wrap_requests_method(coverage, session, "send", WrapperRole::RequestsSend);
}

// What the owner's attribute is without the tracking: the owner's own attribute it replaced, else
// the class's, looked up at every call and bound to the owner, so that a class attribute patched
// after tracking began (by a mocking library) runs as it would untracked.
PyRef untracked_method(const WrapperObject& obj) {
    if (obj.replaced_instance || obj.owner == nullptr) {
        return PyRef::borrow(obj.wrapped);
    }
    PyTypeObject* type = Py_TYPE(obj.owner);
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
        PyRef dict = PyRef::steal(PyObject_GetAttrString(PyTuple_GET_ITEM(mro, i), "__dict__"));
        if (!dict) {
            return PyRef();
        }
        PyRef found = PyRef::steal(PyObject_GetItem(dict.get(), obj.name));
        if (!found) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
                return PyRef();
            }
            PyErr_Clear();
            continue;
        }
        descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
        if (get == nullptr) {
            return found;
        }
        return PyRef::steal(get(found.get(), obj.owner, reinterpret_cast<PyObject*>(type)));
    }
    return PyRef::borrow(obj.wrapped);
}

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(wrapper(self)->coverage);
    Py_VISIT(wrapper(self)->wrapped);
    Py_VISIT(wrapper(self)->owner);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int wrapper_clear(PyObject* self) {
    Py_CLEAR(wrapper(self)->coverage);
    Py_CLEAR(wrapper(self)->wrapped);
    Py_CLEAR(wrapper(self)->owner);
    Py_CLEAR(wrapper(self)->name);
    return 0;
}

PyObject* wrapper_name(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__name__"); });
}

PyObject* wrapper_doc(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__doc__"); });
}

PyObject* wrapper_wrapped(PyObject* self, void* /*closure*/) { return Py_NewRef(wrapper(self)->wrapped); }

// A wrapper pickles as the method it wraps: a copy of the session or adapter that holds it is an
// untracked one.
PyObject* wrapper_reduce(PyObject* self, PyObject* /*unused*/) {
    return boundary([&] { return PyObject_CallMethod(wrapper(self)->wrapped, "__reduce__", nullptr); });
}

PyMethodDef wrapper_methods[] = {
    {"__reduce__", wrapper_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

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

// One exchange a requests adapter carried for a tracked call: the request as sent, the response as
// received, and, unless the caller streams it, the capture of the body requests reads for the test.
struct RequestsExchange {
    PyRef request;
    PyRef response;
    PyRef capture;  // a BodyCapture in place of the raw stream's `stream`, or none
    PyRef kept;     // the body it keeps
    bool streamed;
    double arrived;
    // Reading `content` reads nothing more from the network: the call returned this response (requests
    // read its body unless streamed), or it has no raw stream (a response a mocking adapter built).
    bool content_at_hand = false;
};

// A tracked session's call of `send`. requests sends through the mounted adapter, and every exchange
// of the call passes it: the response to the call's own request, and those that an auth handler or
// hook re-sends through the response's adapter (digest authentication's answer to the 401). A
// followed redirect is a call of its own (requests calls `send` again for each hop). The call
// records what its adapters carried once it ends, when requests has read the bodies (or given up
// on one) and whatever ended the call, a hook of the test's own raising included, is known.
struct RequestsCall {
    PyObject* coverage;  // held by the wrapper, which outlives the call
    PyObject* session;   // identity only
    PyObject* prepared;  // identity only
    // The session's adapters: another session's that a hook calls during the call (sharing an
    // adapter) does not record into this call.
    std::vector<PyRef> adapters;
    bool closed = false;
    std::vector<RequestsExchange> exchanges{};
    // What the same call's inner tracking read (a session tracked twice records every call twice).
    std::vector<http::Interaction> inherited{};
};

constexpr const char* kRequestsCallCapsule = "vantorel_community.requests_call";

void requests_call_destructor(PyObject* capsule) {
    delete static_cast<RequestsCall*>(PyCapsule_GetPointer(capsule, kRequestsCallCapsule));
}

// The context variable that holds the innermost tracked call: per thread, and per task or greenlet
// where those switch on one thread.
PyObject* requests_call_var() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyContextVar_New("vantorel_community.requests_call", nullptr); });
}

// The innermost tracked call still running in this context, or nullptr.
RequestsCall* current_requests_call(PyRef& holder) {
    PyObject* var = requests_call_var();
    PyObject* value = nullptr;
    if (var == nullptr || PyContextVar_Get(var, nullptr, &value) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    holder = PyRef::steal(value);
    if (!holder) {
        return nullptr;
    }
    auto* call = static_cast<RequestsCall*>(PyCapsule_GetPointer(holder.get(), kRequestsCallCapsule));
    PyErr_Clear();
    return call != nullptr && !call->closed ? call : nullptr;
}

// Saves the exception being raised and puts it back as it was, whatever ran in between.
class KeptException {
public:
    KeptException() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~KeptException() {
        PyErr_Clear();
        PyErr_Restore(type_, value_, traceback_);
    }
    KeptException(const KeptException&) = delete;
    KeptException& operator=(const KeptException&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// The truth of an adapter call's `stream` (its second parameter); one that cannot be told counts
// as streaming, so that no body is read for it.
bool streams(PyObject* args, PyObject* kwargs) {
    PyObject* stream = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr;
    if (stream == nullptr && PyTuple_GET_SIZE(args) > 1) {
        stream = PyTuple_GET_ITEM(args, 1);
    }
    if (stream == nullptr) {
        return false;
    }
    const int truth = PyObject_IsTrue(stream);
    PyErr_Clear();
    return truth != 0;
}

// The request argument of a send (its first parameter, or `request`), borrowed; nullptr without one.
PyObject* request_argument(PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) > 0) {
        return PyTuple_GET_ITEM(args, 0);
    }
    return kwargs != nullptr ? PyDict_GetItemString(kwargs, "request") : nullptr;
}

// Puts a capture in place of the raw stream's `stream`, through which requests reads and decodes
// the body: the body kept is then the one requests handed the test, and a read that failed (a
// body requests gives up) is known as one. Without a raw stream to capture, `capture` stays empty.
void install_body_capture(PyObject* response, RequestsExchange& exchange) {
    PyObject* capture_type = python_helper("BodyCapture");
    PyRef raw = capture_type != nullptr ? PyRef::steal(PyObject_GetAttrString(response, "raw")) : PyRef();
    exchange.content_at_hand = raw.get() == Py_None;
    PyRef stream = raw && raw.get() != Py_None ? PyRef::steal(PyObject_GetAttrString(raw.get(), "stream")) : PyRef();
    PyRef kept = stream ? new_kept_body() : PyRef();
    PyRef keep = kept ? PyRef::steal(PyCFunction_New(&kept_keep_def, kept.get())) : PyRef();
    PyRef capture =
        keep ? PyRef::steal(PyObject_CallFunctionObjArgs(capture_type, stream.get(), keep.get(), nullptr)) : PyRef();
    if (capture && PyObject_SetAttrString(raw.get(), "stream", capture.get()) >= 0) {
        exchange.capture = std::move(capture);
        exchange.kept = std::move(kept);
    }
    PyErr_Clear();
}

// Takes the capture out of the raw stream again, where it is still the raw stream's own attribute.
void remove_body_capture(PyObject* response, PyObject* capture) {
    PyRef raw = PyRef::steal(PyObject_GetAttrString(response, "raw"));
    PyRef dict = raw ? PyRef::steal(PyObject_GetAttrString(raw.get(), "__dict__")) : PyRef();
    if (dict && PyDict_Check(dict.get()) && PyDict_GetItemString(dict.get(), "stream") == capture) {
        PyDict_DelItemString(dict.get(), "stream");
    }
    PyErr_Clear();
}

// The body to record of a response whose body the caller does not stream: the one requests read
// for the test, or, when nothing read it and the call raised (a hook raised first), the one a read
// of `content` gives, as the test's own read would. Absent when the read failed (requests gave the
// body up, or it does not decode), when the body is past the cap, and when a call that returned
// never read it (a hook put another response in its place) and did not return it.
std::optional<std::string> received_body(RequestsExchange& exchange, bool raised) {
    if (!exchange.capture) {
        if (!raised && !exchange.content_at_hand) {
            return std::nullopt;
        }
        PyRef content = PyRef::steal(PyObject_GetAttrString(exchange.response.get(), "content"));
        std::optional<std::string> out;
        if (content && PyBytes_Check(content.get()) &&
            static_cast<std::size_t>(PyBytes_GET_SIZE(content.get())) <= kKeptBodyBytes) {
            out.emplace(PyBytes_AS_STRING(content.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(content.get())));
        }
        PyErr_Clear();
        return out;
    }
    auto state = [&](const char* name) {
        PyRef value = PyRef::steal(PyObject_GetAttrString(exchange.capture.get(), name));
        const int truth = value ? PyObject_IsTrue(value.get()) : -1;
        PyErr_Clear();
        return truth == 1;
    };
    if (raised && !state("started")) {
        PyRef content = PyRef::steal(PyObject_GetAttrString(exchange.response.get(), "content"));
        PyErr_Clear();
    }
    const bool complete = state("complete");
    remove_body_capture(exchange.response.get(), exchange.capture.get());
    std::optional<std::string> body = take_kept(*kept_of(exchange.kept.get()));
    if (!complete) {
        body.reset();
    }
    return body;
}

// The adapter's send of a tracked call: the exchange it carried joins the call; a send outside any
// tracked call (the adapter of an untracked session) records nothing.
PyObject* requests_adapter_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    if (!method) {
        return nullptr;
    }
    PyRef response = PyRef::steal(PyObject_Call(method.get(), args, kwargs));
    if (!response) {
        return nullptr;
    }
    PyRef holder;
    RequestsCall* call = current_requests_call(holder);
    PyObject* request = request_argument(args, kwargs);
    if (call == nullptr || request == nullptr ||
        std::none_of(call->adapters.begin(), call->adapters.end(),
                     [&](const PyRef& adapter) { return adapter.get() == obj->owner; })) {
        return response.release();
    }
    RequestsExchange exchange{
        PyRef::borrow(request), PyRef::borrow(response.get()), PyRef(), PyRef(), streams(args, kwargs),
        now_unix_seconds()};
    if (!exchange.streamed) {
        install_body_capture(response.get(), exchange);
    }
    try {
        call->exchanges.push_back(std::move(exchange));
    } catch (const std::bad_alloc&) {
        // The test's call goes on; only this exchange goes unrecorded.
    }
    return response.release();
}

// Wraps the send of every adapter mounted on the session (those mounted after tracking began
// included, at the next call), once for every map: it hands each exchange to the tracked call that
// runs it. Returns the adapters, whose exchanges are the call's.
std::vector<PyRef> wrap_mounted_adapters(PyObject* session) {
    PyRef adapters = PyRef::steal(PyObject_GetAttrString(session, "adapters"));
    std::vector<PyRef> mounted;
    if (adapters && PyDict_Check(adapters.get())) {
        CriticalSection section(adapters.get());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(adapters.get(), &position, &key, &value)) {
            mounted.push_back(PyRef::borrow(value));
        }
    }
    for (const PyRef& adapter : mounted) {
        PyRef send = PyRef::steal(PyObject_GetAttrString(adapter.get(), "send"));
        if (send && !(Py_TYPE(send.get()) == get_method_wrapper_type() &&
                      wrapper(send.get())->role == WrapperRole::RequestsAdapter)) {
            wrap_requests_method(nullptr, adapter.get(), "send", WrapperRole::RequestsAdapter);
        }
        PyErr_Clear();
    }
    PyErr_Clear();
    return mounted;
}

// The response a call returned without any adapter the tracking reaches having carried it (an
// adapter that a mocking library substitutes inside `send`, a cached response): the first of its
// history when it followed redirects (the answer to the call's own request), with its body unless
// the caller streams it.
void read_returned_response(PyObject* session, PyObject* prepared, PyObject* kwargs, PyObject* response, double started,
                            std::vector<RequestsExchange>& out) {
    PyRef chosen = PyRef::borrow(response);
    PyRef history = PyRef::steal(PyObject_GetAttrString(response, "history"));
    if (history && PyList_Check(history.get()) && PyList_GET_SIZE(history.get()) > 0) {
        chosen = PyRef::borrow(PyList_GET_ITEM(history.get(), 0));
    }
    PyErr_Clear();
    // A call that leaves `stream` out streams as its session does.
    PyObject* stream = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr;
    PyRef session_stream;
    if (stream == nullptr) {
        session_stream = PyRef::steal(PyObject_GetAttrString(session, "stream"));
        stream = session_stream.get();
    }
    const bool streamed = stream != nullptr && PyObject_IsTrue(stream) != 0;
    PyErr_Clear();
    PyRef request = PyRef::steal(PyObject_GetAttrString(chosen.get(), "request"));
    if (!request) {
        PyErr_Clear();
        request = PyRef::borrow(prepared);
    }
    out.push_back(RequestsExchange{std::move(request), std::move(chosen), PyRef(), PyRef(), streamed, started, true});
}

// Reads and records the exchanges of a tracked call that ended, in the order they arrived, and
// hands what it read to the same call's outer tracking. `strict` (the call returned) raises a
// failure to record; after a call that raised, the test's exception goes on unchanged and an
// exchange that cannot be read is counted among the dropped requests.
bool finish_requests_call(RequestsCall& call, RequestsCall* outer, bool hooked, bool strict) {
    std::vector<http::Interaction> read;
    for (RequestsExchange& exchange : call.exchanges) {
        std::optional<std::string> body;
        if (!exchange.streamed) {
            body = received_body(exchange, !strict);
        }
        std::optional<http::Interaction> interaction;
        if (!read_requests_exchange(call.coverage, exchange.request.get(), exchange.response.get(), std::move(body),
                                    exchange.arrived, interaction)) {
            if (strict) {
                return false;
            }
            PyErr_Clear();
            if (!hooked && !count_dropped_request(call.coverage)) {
                PyErr_Clear();
            }
            continue;
        }
        if (interaction) {
            read.push_back(std::move(*interaction));
        }
    }
    call.exchanges.clear();
    for (http::Interaction& inherited : call.inherited) {
        read.push_back(std::move(inherited));
    }
    call.inherited.clear();
    std::stable_sort(read.begin(), read.end(),
                     [](const http::Interaction& a, const http::Interaction& b) { return a.timestamp < b.timestamp; });
    if (!hooked) {
        for (const http::Interaction& interaction : read) {
            if (!record_into_map(call.coverage, interaction)) {
                if (strict) {
                    return false;
                }
                PyErr_Clear();
            }
        }
    }
    if (outer != nullptr && outer->session == call.session && outer->prepared == call.prepared) {
        for (http::Interaction& interaction : read) {
            outer->inherited.push_back(std::move(interaction));
        }
    }
    return true;
}

// A tracked session's send: runs the call as the untracked session would, with the call's context
// set for its adapters, then records what they carried (see RequestsCall).
PyObject* requests_send_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyObject* prepared = request_argument(args, kwargs);
    PyObject* var = requests_call_var();
    PyRef method = var != nullptr ? untracked_method(*obj) : PyRef();
    if (!method) {
        return nullptr;
    }
    if (prepared == nullptr) {
        return PyObject_Call(method.get(), args, kwargs);
    }
    const bool hooked = holds_own_hook(prepared, obj->coverage);
    std::vector<PyRef> adapters = wrap_mounted_adapters(obj->owner);
    PyRef outer_holder;
    RequestsCall* outer = current_requests_call(outer_holder);
    auto* call = new RequestsCall{obj->coverage, obj->owner, prepared, std::move(adapters)};
    PyRef capsule = PyRef::steal(PyCapsule_New(call, kRequestsCallCapsule, requests_call_destructor));
    if (!capsule) {
        delete call;
        return nullptr;
    }
    PyRef token = PyRef::steal(PyContextVar_Set(var, capsule.get()));
    if (!token) {
        return nullptr;
    }
    const double started = now_unix_seconds();
    PyRef response = PyRef::steal(PyObject_Call(method.get(), args, kwargs));
    {
        KeptException kept;
        if (PyContextVar_Reset(var, token.get()) < 0) {
            PyErr_Clear();
        }
    }
    call->closed = true;
    if (!response) {
        KeptException kept;
        finish_requests_call(*call, outer, hooked, false);
        return nullptr;
    }
    if (call->exchanges.empty() && call->inherited.empty()) {
        read_returned_response(obj->owner, prepared, kwargs, response.get(), started, call->exchanges);
    }
    if (!finish_requests_call(*call, outer, hooked, true)) {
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
        if (obj->role == WrapperRole::RequestsAdapter) {
            return requests_adapter_call(obj, args, kwargs);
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
    {Py_tp_methods, wrapper_methods},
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

PyObject* coverage_map_unpickled_hook(PyObject* /*cls*/, PyObject* kind) {
    return boundary([&]() -> PyObject* {
        for (PyTypeObject* (*getter)() :
             {get_response_hook_type, get_sync_response_hook_type, get_async_response_hook_type}) {
            PyTypeObject* type = getter();
            if (type == nullptr) {
                return nullptr;
            }
            PyRef name = PyRef::steal(PyType_GetName(type));
            if (!name) {
                return nullptr;
            }
            const int same = PyObject_RichCompareBool(name.get(), kind, Py_EQ);
            if (same < 0) {
                return nullptr;
            }
            if (same == 1) {
                PyObject* self = type->tp_alloc(type, 0);
                if (self != nullptr) {
                    reinterpret_cast<BoundObject*>(self)->coverage = nullptr;
                }
                return self;
            }
        }
        PyErr_SetString(PyExc_ValueError, "no hook of that kind");
        return nullptr;
    });
}

}  // namespace vantorel::python
