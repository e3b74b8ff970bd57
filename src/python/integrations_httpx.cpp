#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "python/exchange.hpp"
#include "python/integrations.hpp"
#include "python/integrations_shared.hpp"
#include "python/kept_body.hpp"
#include "python/python_helpers.hpp"
#include "python/readers.hpp"
#include "python/record_step.hpp"

// httpx: a response event hook records each exchange, once the body the test reads is known.

namespace vantorel::python {
namespace {

constexpr const char* kAwaitableParams[] = {"coverage", "request", "response", "result"};
// The hooks of httpx take the response alone.
constexpr std::span<const char* const> kResponseOnly(kResponseParams, 1);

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

// The client's event hooks as track_client checks them, left as they are: a dict, whose "response"
// item, where there is one, is a list; false with the exception set.
bool check_response_hooks(PyObject* client) {
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(client, "event_hooks"));
    if (!hooks) {
        return false;
    }
    if (!PyDict_Check(hooks.get())) {
        PyErr_SetString(PyExc_TypeError, "Client event_hooks must be a dictionary");
        return false;
    }
    PyRef list = PyRef::steal(PyObject_GetItem(hooks.get(), response_key()));
    if (!list) {
        PyErr_Clear();
        return true;
    }
    if (!PyList_Check(list.get())) {
        PyErr_SetString(PyExc_TypeError, "Client response hooks must be a list");
        return false;
    }
    return true;
}

bool is_tracking_hook(PyObject* item) {
    return Py_TYPE(item) == get_sync_response_hook_type() || Py_TYPE(item) == get_async_response_hook_type();
}

// True when the client's response hooks hold a hook of `coverage` (one the test registered with
// `response_hook()`), which records the exchange itself.
bool holds_own_httpx_hook(PyObject* client, PyObject* coverage) {
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(client, "event_hooks"));
    PyRef list =
        hooks && PyDict_Check(hooks.get()) ? PyRef::steal(PyObject_GetItem(hooks.get(), response_key())) : PyRef();
    PyRef iterator = list && PyList_Check(list.get()) ? PyRef::steal(PyObject_GetIter(list.get())) : PyRef();
    bool found = false;
    if (iterator) {
        while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
            if (is_tracking_hook(item.get()) && coverage_of(item.get()) == coverage) {
                found = true;
                break;
            }
        }
    }
    PyErr_Clear();
    return found;
}

bool record_hooked_httpx_exchange(PyObject* coverage, PyObject* request, PyObject* response);

// step(request, response, client), bound to the map: records one exchange a tracked client sent,
// as its transport handed it back. What cannot be read is counted among the dropped requests;
// nothing raises into the test's call.
PyObject* httpx_step(PyObject* coverage, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        if (nargs != 3) {
            PyErr_SetString(PyExc_TypeError, "step() takes a request, a response and a client");
            return nullptr;
        }
        if (args[2] != Py_None && holds_own_httpx_hook(args[2], coverage)) {
            Py_RETURN_NONE;
        }
        if (!record_hooked_httpx_exchange(coverage, args[0], args[1])) {
            PyErr_Clear();
            if (!count_dropped_request(coverage)) {
                PyErr_Clear();
            }
        }
        Py_RETURN_NONE;
    });
}

PyMethodDef httpx_step_def = {"step", fastcall(httpx_step), METH_FASTCALL, nullptr};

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
        if (!check_response_hooks(client)) {
            return nullptr;
        }
        // The tracking runs in the method through which the client sends each exchange, as the transport
        // hands the response back and before the client hands it to its hooks: the hook lists and the
        // transports stay the test's own, whatever it does to them or they allow.
        PyObject* track = python_helper("track_httpx_client");
        PyRef step = track != nullptr ? PyRef::steal(PyCFunction_New(&httpx_step_def, coverage_of(self))) : PyRef();
        PyRef tracked = step ? PyRef::steal(PyObject_CallFunctionObjArgs(track, client, coverage_of(self), step.get(),
                                                                         is_async == 1 ? Py_True : Py_False, nullptr))
                             : PyRef();
        if (!tracked) {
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

// Puts a recording stream in place of the response's `stream` (its public attribute, through which
// httpx reads and closes the body), passing everything through to the stream the client gave it.
// False where that stream is none of httpx's byte streams; `failed` with the exception set when one
// could not be put in place.
bool install_recording_stream(PyObject* coverage, PyObject* response, http::Interaction& interaction, bool& failed) {
    PyObject* type_for = python_helper("recording_stream_type");
    PyRef stream = type_for != nullptr ? PyRef::steal(PyObject_GetAttrString(response, "stream")) : PyRef();
    PyRef recording_type =
        stream ? PyRef::steal(PyObject_CallFunctionObjArgs(type_for, stream.get(), response, nullptr)) : PyRef();
    if (!recording_type) {
        failed = true;
        return false;
    }
    if (recording_type.get() == Py_None) {
        return false;
    }
    PyRef kept = new_kept_body();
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
    PyRef recording = keep && finish
                          ? PyRef::steal(PyObject_CallFunctionObjArgs(recording_type.get(), stream.get(), response,
                                                                      keep.get(), finish.get(), nullptr))
                          : PyRef();
    if (!recording) {
        failed = true;
        return false;
    }
    if (PyObject_SetAttrString(response, "stream", recording.get()) < 0) {
        // A response that refuses the stand-in is recorded now, without the body it has yet to read.
        PyErr_Clear();
        PyRef done = PyRef::steal(PyObject_CallFunctionObjArgs(finish.get(), Py_None, Py_False, nullptr));
        if (!done) {
            failed = true;
            return false;
        }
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

}  // namespace

VC_TYPE_GETTER(get_httpx_plugin_type, httpx_plugin_spec, "HttpxPlugin")
VC_TYPE_GETTER(get_sync_response_hook_type, sync_hook_spec, "SyncResponseHook")
VC_TYPE_GETTER(get_async_response_hook_type, async_hook_spec, "AsyncResponseHook")
VC_TYPE_GETTER(get_async_response_hook_awaitable_type, hook_awaitable_spec, "AsyncResponseHookAwaitable")

PyObject* coverage_map_httpx(PyObject* self, void* /*closure*/) { return plugin_for(self, get_httpx_plugin_type()); }

}  // namespace vantorel::python
