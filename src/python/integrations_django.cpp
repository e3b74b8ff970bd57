#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "python/exchange.hpp"
#include "python/integrations.hpp"
#include "python/integrations_shared.hpp"
#include "python/python_helpers.hpp"
#include "python/readers.hpp"

// Django: the test client's request methods are wrapped, and the innermost call of one exchange
// records it.

namespace vantorel::python {
namespace {

constexpr char kDjangoPluginNew[] = "DjangoPlugin.__new__()";
constexpr Signature kDjangoTrackClient{"DjangoPlugin.track_client()", kClientParams, 1, {}};
constexpr Signature kDjangoRecord{"DjangoPlugin.record()", kRecordElapsedParams, 1, {}};
constexpr Signature kCallAwaitableSend{"AsyncMethodCallAwaitable.send()", kValueParams, 1, {}};
constexpr Signature kCallAwaitableThrow{"AsyncMethodCallAwaitable.throw()", kExcParams, 1, {}};

// One tracked Django client call (see ClientCall). A client's request methods reach the client's
// `request` through `generic` (and a followed redirect through the request methods again), so one
// exchange passes several wrappers: the innermost records it and the enclosing calls of the same
// client, up to the nearest enclosing `request`, record nothing of their own.
struct DjangoCall : ClientCall {
    PyObject* client = nullptr;       // identity only: the client outlives its calls
    std::optional<std::string> path;  // the path argument as the test wrote it
    bool is_request = false;          // the client's `request`, which sends exactly one request
    bool recorded = false;            // an exchange of the client was recorded inside the call
};

// The innermost tracked Django call running in this context.
PyObject* django_call_var() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyContextVar_New("vantorel_community.django_call", nullptr); });
}

// The call of a capsule that holds a DjangoCall; every call of django_call_var is one.
DjangoCall* django_call_of(PyObject* capsule) { return static_cast<DjangoCall*>(client_call(capsule)); }

// The path the innermost enclosing call of `call`'s client was given, up to its nearest enclosing
// `request`; marks those calls as having recorded, since the exchange is recorded now.
std::optional<std::string> enclosing_path_and_mark(const DjangoCall& call) {
    std::optional<std::string> path;
    for (auto* around = static_cast<DjangoCall*>(outer_call(call)); around != nullptr;
         around = static_cast<DjangoCall*>(outer_call(*around))) {
        if (around->client != call.client) {
            continue;
        }
        if (around->is_request) {
            break;
        }
        if (!path) {
            path = around->path;
        }
        around->recorded = true;
    }
    return path;
}

// The call of a Django wrapper, held by a capsule: the client it belongs to, the path argument as the
// test wrote it (str() of it, as Django takes it), and whether it is the client's `request`. Empty
// with the exception set.
PyRef django_call(const WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    auto call = std::make_unique<DjangoCall>();
    call->client = obj->client;
    call->is_request = obj->path_argument == PathArgument::None;
    if (!call->is_request) {
        const auto index = static_cast<Py_ssize_t>(obj->path_argument);
        PyObject* path = PyTuple_GET_SIZE(args) > index ? PyTuple_GET_ITEM(args, index) : nullptr;
        if (path == nullptr && kwargs != nullptr) {
            path = PyDict_GetItemString(kwargs, "path");
        }
        PyRef text = path != nullptr ? PyRef::steal(PyObject_Str(path)) : PyRef();
        if (text) {
            Py_ssize_t size = 0;
            if (const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size)) {
                call->path.emplace(data, static_cast<std::size_t>(size));
            }
        }
        PyErr_Clear();
    }
    return hold_client_call(std::move(call));
}

// Records the exchange of a finished call unless a call inside it recorded it already (of the same
// client, or a tracking of the same map: a client tracked twice counts each exchange once), then
// hands what the call counted to the call around it.
bool record_django_call(const WrapperObject& obj, DjangoCall& call, PyObject* response, float elapsed) {
    bool ok = true;
    if (!call.recorded && !call.counted.holds(obj.coverage, response)) {
        std::optional<std::string> enclosing = enclosing_path_and_mark(call);
        PyRef request = PyRef::steal(PyObject_GetAttrString(response, obj.request_attr));
        ok = request && convert_django_exchange(obj.coverage, request.get(), response, nullptr, elapsed,
                                                OnUnholdable::CountDropped, call.path ? call.path : enclosing);
        call.counted.add(obj.coverage, response);
    }
    if (ClientCall* outer = outer_call(call)) {
        call.counted.hand_to(outer->counted);
    }
    return ok;
}

struct CallAwaitableObject {
    PyObject_HEAD const WrapperObject* owner;  // held through `wrapper`
    PyObject* wrapper;
    PyObject* coroutine;
    Clock::time_point started_at;
    PyObject* call;  // the capsule of the DjangoCall, entered while each step runs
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
        PyRef call = django_call(obj, args, kwargs);
        if (!call) {
            return nullptr;
        }
        const Clock::time_point started = Clock::now();
        PyRef coroutine;
        {
            EnteredCall entered(django_call_var(), call.get());
            PyRef method = untracked_method(*obj);
            coroutine = method ? PyRef::steal(PyObject_Call(method.get(), args, kwargs)) : PyRef();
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
        out->call = call.release();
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
    Py_CLEAR(call_awaitable(self)->call);
    return 0;
}

void call_awaitable_dealloc(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) {
        return;
    }
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    call_awaitable_clear(self);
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
    // The capsule outlives the step, whatever the step does to the awaitable.
    PyRef call = PyRef::borrow(obj->call);
    PyRef out;
    int stepped = 0;
    {
        EnteredCall entered(django_call_var(), call.get());
        stepped = step_coroutine(obj->coroutine, kind, value, out);
    }
    if (stepped != 0) {
        return stepped == 1 ? out.release() : nullptr;
    }
    DjangoCall* entered = call ? django_call_of(call.get()) : nullptr;
    if (entered != nullptr &&
        !record_django_call(*obj->owner, *entered, out.get(), elapsed_between(obj->started_at, Clock::now()))) {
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
    // Tracking a client again for the same map changes nothing: an exchange is counted once.
    PyRef request = PyRef::steal(PyObject_GetAttrString(client, "request"));
    if (!request) {
        return false;
    }
    if (tracked_by(request.get(), coverage_of(self))) {
        return true;
    }
    const bool is_async = type == get_async_method_wrapper_type();
    for (const auto& [name, path_argument] : kMethods) {
        if (wrap_owner_method(coverage_of(self), client, name, WrapperRole::Call, type, is_async, path_argument,
                              request_attr) == nullptr) {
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

}  // namespace

PyObject* django_method_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef call = django_call(obj, args, kwargs);
    if (!call) {
        return nullptr;
    }
    const Clock::time_point started = Clock::now();
    PyRef response;
    {
        EnteredCall entered(django_call_var(), call.get());
        PyRef method = untracked_method(*obj);
        response = method ? PyRef::steal(PyObject_Call(method.get(), args, kwargs)) : PyRef();
    }
    if (!response) {
        return nullptr;
    }
    if (!record_django_call(*obj, *django_call_of(call.get()), response.get(),
                            elapsed_between(started, Clock::now()))) {
        return nullptr;
    }
    return response.release();
}

VC_TYPE_GETTER(get_django_plugin_type, django_plugin_spec, "DjangoPlugin")
VC_TYPE_GETTER(get_async_method_wrapper_type, async_method_wrapper_spec, "AsyncMethodWrapper")
VC_TYPE_GETTER(get_async_method_call_awaitable_type, call_awaitable_spec, "AsyncMethodCallAwaitable")

PyObject* coverage_map_django(PyObject* self, void* /*closure*/) { return plugin_for(self, get_django_plugin_type()); }

}  // namespace vantorel::python
