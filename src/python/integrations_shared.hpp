#pragma once
// What the client integrations (requests, httpx, Django, Werkzeug and Flask, each in a file of its
// own) share: the slots of their plugin, hook and wrapper types, the hook lists of a client, the
// record(...) methods, the stepping of awaitables, and the wrapper that replaces a client's method.
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/bound_object.hpp"
#include "python/py.hpp"

namespace vantorel::python {

using Clock = std::chrono::steady_clock;

// The difference of two monotonic readings in seconds, 0 when the later one lies before.
float elapsed_between(Clock::time_point earlier, Clock::time_point later);

// The deallocator of the collected types, which differ only in the references they clear.
template <inquiry Clear>
void gc_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

inline constexpr unsigned long kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
inline constexpr unsigned long kGcFlags = kFlags | Py_TPFLAGS_HAVE_GC;
inline constexpr unsigned long kHiddenGcFlags = kGcFlags | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// The slots of the plugin types: their docstring, the `coverage` constructor and their methods.
template <const char* Doc, const char* New, PyMethodDef* Methods>
PyType_Slot plugin_slots[] = {
    {Py_tp_doc, const_cast<char*>(Doc)},
    {Py_tp_new, reinterpret_cast<void*>(bound_new<New>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(bound_dealloc)},
    {Py_tp_methods, Methods},
    {0, nullptr},
};

// __reduce__ of the response hooks (see hook_reduce in integrations_shared.cpp).
extern PyMethodDef hook_methods[];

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
PyObject* response_key();

// Reads `attribute` of the module `module`; nullptr with the exception set.
PyRef module_attribute(const char* module, const char* attribute);

// The hooks dict of `owner` and the list under its "response" key, created when absent; false
// with the exception set.
bool response_hook_list(PyObject* owner, const char* hooks_attribute, const char* not_dict, const char* not_list,
                        PyRef& hooks, PyRef& list);

// elapsed=None is 0.0; anything else through float(), with the note naming `elapsed`.
bool read_elapsed_argument(PyObject* value, float& out);

// None when `ok`, else nullptr with the exception left set.
PyObject* none_or_null(bool ok);

inline constexpr const char* kRecordParams[] = {"request", "response", "timestamp"};
inline constexpr const char* kRecordElapsedParams[] = {"request", "response", "timestamp", "elapsed"};
inline constexpr const char* kClientParams[] = {"client"};
inline constexpr const char* kResponseParams[] = {"response", "timestamp"};
inline constexpr const char* kValueParams[] = {"value"};
inline constexpr const char* kExcParams[] = {"exc"};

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

// Sets StopIteration carrying `value` (a tuple stays one value).
void set_stop_iteration(PyObject* value);

// Raises `exc` (an exception instance or class) as `throw()` does.
void raise_thrown(PyObject* exc);

enum class StepKind { Send, Throw };

// Steps `coroutine` with send(value) or throw(value): 1 with `out` yielded, 0 with `out` returned,
// -1 with the exception set.
int step_coroutine(PyObject* coroutine, StepKind kind, PyObject* value, PyRef& out);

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

enum class WrapperRole : unsigned char {
    Call,                // records the exchange of each call
    RequestsSend,        // a requests session's send: a tracked call, which counts the exchanges it meets
    RequestsRequest,     // a requests session's request: a tracked call around whatever send the session has
    RequestsPrepare,     // a requests session's prepare_request: gives a call of `request` its request
    RequestsGetAdapter,  // a requests session's get_adapter: shows a call what its adapters produce
};

// Where a wrapped Django method takes the path the test wrote: none (the client's `request`, whose
// environ holds the decoded path), its first argument (the request methods) or its second
// (`generic`, after the method).
enum class PathArgument : signed char { None = -1, First = 0, Second = 1 };

// A client's method replaced by the tracking: Django's request methods, Werkzeug's `open`, a
// requests session's `send`, `request`, `prepare_request` and `get_adapter`.
struct WrapperObject {
    PyObject_HEAD PyObject* coverage;
    PyObject* wrapped;
    const char* request_attr;
    WrapperRole role;
    PathArgument path_argument;
    bool replaced_instance;  // `wrapped` was the owner's own attribute, not its class's
    PyObject* client;        // identity only, for the calls of one client
    PyObject* owner;         // the client whose attribute this is
    PyObject* name;          // that attribute's name
};

inline WrapperObject* wrapper(PyObject* self) { return reinterpret_cast<WrapperObject*>(self); }

PyObject* new_wrapper(PyTypeObject* type, PyObject* coverage, PyObject* wrapped, const char* request_attr,
                      WrapperRole role, PathArgument path_argument = PathArgument::None, PyObject* client = nullptr);

// Sets as the attribute `name` of `owner` (a requests session, a Werkzeug or Django client) a bound method of the owner
// that calls a wrapper of `type` and `role` (and awaits it, when `is_async`): to introspection and mocks a method like
// the one it replaces. Returns the wrapper, borrowed from the method, or nullptr with the exception set.
PyObject* wrap_owner_method(PyObject* coverage, PyObject* owner, const char* name, WrapperRole role,
                            PyTypeObject* type = nullptr, bool is_async = false,
                            PathArgument path_argument = PathArgument::None, const char* request_attr = "request");

// The wrapper behind a method that wrap_owner_method set, borrowed; nullptr for any other object.
WrapperObject* wrapper_behind(PyObject* method);

// True when `method` is, or calls through the methods the tracking replaced, a wrapper of `coverage`.
bool tracked_by(PyObject* method, PyObject* coverage);

// What the owner's attribute is without the tracking: the owner's own attribute it replaced, else
// the class's, looked up at every call and bound to the owner, so that a class attribute patched
// after tracking began (by a mocking library) runs as it would untracked.
PyRef untracked_method(const WrapperObject& obj);

int wrapper_traverse(PyObject* self, visitproc visit, void* arg);
int wrapper_clear(PyObject* self);
extern PyGetSetDef wrapper_getset[];
extern PyMethodDef wrapper_methods[];

// A wrapper is the function of a method bound to its owner: the call drops the owner, which the
// wrapper holds, and calls `Call` with the arguments the test gave.
template <ternaryfunc Call>
PyObject* bound_wrapper_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyRef rest = PyRef::steal(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    return rest ? Call(self, rest.get(), kwargs) : nullptr;
}

// The slots of the wrapper types, which differ only in how they call the wrapped method.
template <ternaryfunc Call>
PyType_Slot wrapper_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(gc_dealloc<wrapper_clear>)},
    {Py_tp_traverse, reinterpret_cast<void*>(wrapper_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(wrapper_clear)},
    {Py_tp_call, reinterpret_cast<void*>(bound_wrapper_call<Call>)},
    {Py_tp_getset, wrapper_getset},
    {Py_tp_methods, wrapper_methods},
    {0, nullptr},
};

// The calls of a MethodWrapper, by role: a requests session's send, request, prepare_request and
// get_adapter (integrations_requests.cpp), a Django client's method (integrations_django.cpp).
PyObject* requests_send_call(WrapperObject* obj, PyObject* args, PyObject* kwargs);
PyObject* requests_request_call(WrapperObject* obj, PyObject* args, PyObject* kwargs);
PyObject* requests_prepare_call(WrapperObject* obj, PyObject* args, PyObject* kwargs);
PyObject* requests_get_adapter_call(WrapperObject* obj, PyObject* args, PyObject* kwargs);
PyObject* django_method_call(WrapperObject* obj, PyObject* args, PyObject* kwargs);

// The exchanges counted inside one tracked call of a Werkzeug or Django client, as (map, response)
// pairs: an exchange is one exchange, counted once into each map by the innermost tracked call that
// meets it, however many trackings of the client (tracked twice, a spy between two) it passes. A call
// hands what it counted to the call around it as it ends.
class CountedExchanges {
public:
    bool holds(PyObject* coverage, PyObject* response) const;
    // Keeps the pair; where memory is lacking, the pair is forgotten (an outer tracking may then count
    // the exchange again) rather than the test's call failing.
    void add(PyObject* coverage, PyObject* response) noexcept;
    void hand_to(CountedExchanges& outer) noexcept;

private:
    std::vector<std::pair<PyRef, PyRef>> pairs_{};
};

// One tracked call of a Werkzeug or Django client. Calls run one inside another in a context variable
// of their integration, which each thread, asyncio task and greenlet has its own value of: calls that
// switch on one thread (greenlets of a gevent-patched application) never meet each other's. Each call
// is held by a capsule and holds the capsule of the call around it, so that no call outlives what it
// refers to, whatever order the calls end in.
struct ClientCall {
    ClientCall() = default;
    ClientCall(const ClientCall&) = delete;
    ClientCall& operator=(const ClientCall&) = delete;
    virtual ~ClientCall() = default;

    PyRef outer{};               // the capsule of the call around this one in its context, or none
    CountedExchanges counted{};  // what trackings inside the call counted, into which maps
};

// A capsule holding `call`; empty with the exception set.
PyRef hold_client_call(std::unique_ptr<ClientCall> call);

// The call a capsule of hold_client_call holds; nullptr for none.
ClientCall* client_call(PyObject* capsule);

// The call around `call` in its context, or nullptr.
inline ClientCall* outer_call(const ClientCall& call) { return call.outer ? client_call(call.outer.get()) : nullptr; }

// Makes the call of `capsule` the innermost of the context variable `var` while it lives, the call
// that was so becoming the one around it. Where the variable cannot be set, the test's call goes on
// as the innermost of none.
class EnteredCall {
public:
    EnteredCall(PyObject* var, PyObject* capsule);
    ~EnteredCall();
    EnteredCall(const EnteredCall&) = delete;
    EnteredCall& operator=(const EnteredCall&) = delete;

private:
    PyObject* var_;
    PyRef token_{};
};

// A new plugin of `type` bound to the map `self`.
PyObject* plugin_for(PyObject* self, PyTypeObject* type);

}  // namespace vantorel::python

// Defines `getter`, which creates the type of `spec` on first use, once per process.
#define VC_TYPE_GETTER(getter, spec, name)           \
    PyTypeObject* getter() {                         \
        static std::atomic<PyObject*> cell{nullptr}; \
        return type_once(cell, spec, name);          \
    }
