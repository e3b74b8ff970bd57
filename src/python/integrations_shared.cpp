/*
 * Shared machinery for the Python extension's HTTP-client integrations: argument readers,
 * coroutine stepping, context-scoped calls and the wrapper objects that stand in for client
 * methods. wrap_owner_method reads an owner's current attribute, builds a WrapperObject holding
 * the coverage map, the wrapped callable, the owner and the name, and installs a bound method in
 * its place (for async, the as_method helper does the installing). wrapper_behind and tracked_by
 * follow chains of such wrappers, and untracked_method recovers what the owner would resolve if
 * the wrapper were not there. CountedExchanges records (coverage, response) pairs, while
 * EnteredCall points a context variable at a capsule owning a ClientCall for one C++ scope and
 * resets it afterwards. Hooks and wrappers pickle to forms that record nothing.
 */
#include "python/integrations_shared.hpp"

#include <atomic>
#include <new>

#include "python/coverage_map.hpp"
#include "python/integrations.hpp"
#include "python/python_helpers.hpp"
#include "python/readers.hpp"

namespace vantorel::python {
// The difference of two monotonic readings in seconds, 0 when the later one lies before.
float elapsed_between(Clock::time_point earlier, Clock::time_point later) {
    // A later reading that lies before the earlier one yields 0 rather than a negative span.
    if (later < earlier) {
        return 0.0f;
    }
    const auto span = later - earlier;
    // Whole seconds and the sub-second remainder are converted separately and then summed: a 3.25
    // s span gives 3 s and 250000000 ns, so 0.25f + 3.0f.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - seconds);
    return static_cast<float>(nanos.count()) / 1e9f + static_cast<float>(seconds.count());
}
namespace {

// A hook pickles as the session or client that holds it does: its copy cannot reach the map in
// another process (or after the map is gone), so it unpickles as a hook of the same kind that
// records nothing.
PyObject* hook_reduce(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        PyTypeObject* map_type = get_coverage_map_type();
        if (map_type == nullptr) {
            return nullptr;
        }
        // Unpickling calls the map type's _unpickled_hook with this hook's type name, so the copy
        // is rebuilt by kind and never refers to the original map.
        PyRef restore = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(map_type), "_unpickled_hook"));
        PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(self)));
        if (!restore || !name) {
            return nullptr;
        }
        // "(O(O))" builds (callable, (name,)), the callable-and-arguments pair that __reduce__
        // returns; Py_BuildValue takes its own references, so the PyRefs may drop theirs.
        return Py_BuildValue("(O(O))", restore.get(), name.get());
    });
}
}  // namespace

// Gives the hook types their __reduce__; the all-null entry ends the table.
PyMethodDef hook_methods[] = {
    {"__reduce__", hook_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The key "response", created on first use and kept for the process; nullptr with the exception
// set when it cannot be created.
PyObject* response_key() {
    // The interned string lives in a process-wide atomic cell, so every call after the first
    // returns the same object.
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyUnicode_InternFromString("response"); });
}

// Reads `attribute` of the module `module`; nullptr with the exception set.
PyRef module_attribute(const char* module, const char* attribute) {
    // Goes through the import system, so a module already imported is returned as it is and not
    // reloaded.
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
    // Any lookup failure is cleared and replaced by a fresh empty list that is not put into
    // `hooks` here, so a caller that fills it must also store it under the key.
    list = PyRef::steal(PyObject_GetItem(hooks.get(), key));
    if (!list) {
        PyErr_Clear();
        list = PyRef::steal(PyList_New(0));
        // On this path false means only that allocating the list failed.
        return static_cast<bool>(list);
    }
    if (!PyList_Check(list.get())) {
        PyErr_SetString(PyExc_TypeError, not_list);
        return false;
    }
    return true;
}

// elapsed=None is 0.0; anything else through float(), with the note naming `elapsed`.
bool read_elapsed_argument(PyObject* value, float& out) {
    // Reset first, so every return leaves a defined value, 0.0 on failure.
    out = 0.0f;
    if (value == nullptr || value == Py_None) {
        return true;
    }
    std::optional<float> seconds = elapsed_from_number(value);
    if (!seconds) {
        // The argument's name is passed to add_processing_note while the exception from the
        // conversion is still pending.
        add_processing_note("elapsed");
        return false;
    }
    out = *seconds;
    return true;
}

// Turns a success flag into a Python return: a new reference to None on true, nullptr on false so
// the pending exception propagates.
PyObject* none_or_null(bool ok) {
    if (!ok) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Sets StopIteration carrying `value` (a tuple stays one value).
void set_stop_iteration(PyObject* value) {
    // The value is first wrapped in a StopIteration instance, and that instance is what gets
    // raised: a tuple (1, 2) becomes StopIteration((1, 2)) with .value == (1, 2) instead of being
    // spread into constructor arguments. If the constructor call fails, its exception stays set.
    PyRef stop = PyRef::steal(PyObject_CallOneArg(PyExc_StopIteration, value));
    if (stop) {
        PyErr_SetObject(PyExc_StopIteration, stop.get());
    }
}

// Raises `exc` (an exception instance or class) as `throw()` does.
void raise_thrown(PyObject* exc) {
    // An instance is raised with its own type; a class is raised with no value and instantiated
    // when normalized; anything else becomes a TypeError.
    if (PyExceptionInstance_Check(exc)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    } else if (PyExceptionClass_Check(exc)) {
        PyErr_SetNone(exc);
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException");
    }
}

// Steps `coroutine` with send(value) or throw(value): 1 with `out` yielded, 0 with `out` returned,
// -1 with the exception set.
int step_coroutine(PyObject* coroutine, StepKind kind, PyObject* value, PyRef& out) {
    if (kind == StepKind::Send) {
        PyObject* result = nullptr;
        // A null value means send(None). PyIter_Send hands back a new reference both for a yield
        // and for a return, and nullptr on error, so `out` owns whatever came back.
        const PySendResult sent = PyIter_Send(coroutine, value == nullptr ? Py_None : value, &result);
        out = PyRef::steal(result);
        if (sent == PYGEN_NEXT) {
            return 1;
        }
        return sent == PYGEN_RETURN ? 0 : -1;
    }
    // Through throw(), a yield comes back as the call's result.
    out = PyRef::steal(PyObject_CallMethod(coroutine, "throw", "O", value));
    if (out) {
        return 1;
    }
    // A coroutine that returns while handling throw() raises StopIteration; only that case turns
    // into 0, and every other error stays set and gives -1.
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) {
        return -1;
    }
    PyObject* type = nullptr;
    PyObject* exc = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &exc, &traceback);
    // Normalizing makes `exc` an instance even when StopIteration was set as a bare class or with
    // raw arguments, so its value attribute can be read.
    PyErr_NormalizeException(&type, &exc, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_exc = PyRef::steal(exc);
    PyRef owned_traceback = PyRef::steal(traceback);
    // With no instance, the returned value is taken to be None.
    out = owned_exc ? PyRef::steal(PyObject_GetAttrString(owned_exc.get(), "value")) : PyRef::borrow(Py_None);
    return out ? 0 : -1;
}

PyObject* new_wrapper(PyTypeObject* type, PyObject* coverage, PyObject* wrapped, const char* request_attr,
                      WrapperRole role, PathArgument path_argument, PyObject* client) {
    if (type == nullptr) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    WrapperObject* obj = wrapper(self);
    // coverage may be null and wrapped may not; request_attr is kept as a pointer, not copied, and
    // client is stored without a new reference and is neither visited nor cleared by
    // wrapper_traverse or wrapper_clear.
    obj->coverage = Py_XNewRef(coverage);
    obj->wrapped = Py_NewRef(wrapped);
    obj->request_attr = request_attr;
    obj->role = role;
    obj->path_argument = path_argument;
    obj->replaced_instance = false;
    obj->client = client;
    obj->owner = nullptr;
    obj->name = nullptr;
    return self;
}

PyObject* wrap_owner_method(PyObject* coverage, PyObject* owner, const char* name, WrapperRole role, PyTypeObject* type,
                            bool is_async, PathArgument path_argument, const char* request_attr) {
    PyObject* as_method = python_helper("as_method");
    PyRef key = PyRef::steal(PyUnicode_InternFromString(name));
    // A missing as_method helper, a failed interning or a failed attribute read each leave
    // `current` empty, so the function returns nullptr.
    PyRef current = as_method != nullptr && key ? PyRef::steal(PyObject_GetAttr(owner, key.get())) : PyRef();
    if (!current) {
        return nullptr;
    }
    PyRef dict = PyRef::steal(PyObject_GetAttrString(owner, "__dict__"));
    // `own` tells whether the attribute sits in the owner's own __dict__ rather than coming from
    // its class; untracked_method relies on it. Errors from reading or searching __dict__ are
    // cleared, since they only mean "not own".
    const bool own = dict && PyDict_Check(dict.get()) && PyDict_Contains(dict.get(), key.get()) == 1;
    PyErr_Clear();
    // With no type given, the wrapper is a MethodWrapper.
    PyRef wrapped = PyRef::steal(new_wrapper(type != nullptr ? type : get_method_wrapper_type(), coverage,
                                             current.get(), request_attr, role, path_argument, owner));
    if (!wrapped) {
        return nullptr;
    }
    WrapperObject* obj = wrapper(wrapped.get());
    obj->replaced_instance = own;
    obj->owner = Py_NewRef(owner);
    // The interned key's reference moves into the wrapper; wrapper_clear releases it.
    obj->name = key.release();
    // A sync method is the wrapper bound to the owner, as as_method would bind it.
    PyRef method;
    if (is_async) {
        // For async methods, as_method gets owner, name, wrapper and True and is relied on to
        // install the method, since no SetAttr follows on this path.
        method =
            PyRef::steal(PyObject_CallFunctionObjArgs(as_method, owner, obj->name, wrapped.get(), Py_True, nullptr));
    } else {
        // For sync methods, the wrapper bound to owner is set on the owner, which shadows the
        // class attribute for that instance.
        method = PyRef::steal(PyMethod_New(wrapped.get(), owner));
        if (method && PyObject_SetAttr(owner, obj->name, method.get()) < 0) {
            method = PyRef();
        }
    }
    // The method holds the wrapper, and the owner the method.
    return method ? wrapped.get() : nullptr;
}

WrapperObject* wrapper_behind(PyObject* method) {
    // Only a bound method can carry a wrapper; anything else gives nullptr.
    if (!PyMethod_Check(method)) {
        return nullptr;
    }
    PyObject* found = PyMethod_GET_FUNCTION(method);
    PyRef held;
    // When the method's function is a plain function, the wrapper is read from its
    // _vantorel_tracker attribute, and a missing attribute's error is cleared.
    if (PyFunction_Check(found)) {
        // An async method's function holds its wrapper among its attributes.
        held = PyRef::steal(PyObject_GetAttrString(found, "_vantorel_tracker"));
        PyErr_Clear();
        found = held.get();
        if (found == nullptr) {
            return nullptr;
        }
    }
    PyTypeObject* type = Py_TYPE(found);
    // An exact type match against the three wrapper types, so subclasses of them are not
    // recognized.
    if (type != get_method_wrapper_type() && type != get_open_wrapper_type() &&
        type != get_async_method_wrapper_type()) {
        return nullptr;
    }
    return wrapper(found);
}

bool tracked_by(PyObject* method, PyObject* coverage) {
    // Each step looks behind the previous wrapper's wrapped method, so a method wrapped for map A
    // and then again for map B counts as tracked by both; the walk stops at the first object that
    // is not a method over a wrapper.
    for (WrapperObject* tracking = wrapper_behind(method); tracking != nullptr;
         tracking = wrapper_behind(tracking->wrapped)) {
        if (tracking->coverage == coverage) {
            return true;
        }
    }
    return false;
}

PyRef untracked_method(const WrapperObject& obj) {
    // When the wrapper replaced an instance attribute, or has no owner, the wrapped object is
    // itself what the owner holds without it.
    if (obj.replaced_instance || obj.owner == nullptr) {
        return PyRef::borrow(obj.wrapped);
    }
    PyTypeObject* type = Py_TYPE(obj.owner);
    PyObject* mro = type->tp_mro;
    // Otherwise the class MRO is searched in order, which skips the instance __dict__ where the
    // wrapper's method sits. The first class whose __dict__ holds the name wins: a function found
    // on a base class comes back bound to owner. Errors other than KeyError give nullptr, and if
    // no class holds the name the result falls back to wrapped.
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
    // Heap types must visit their own type; name is not visited, since an interned string cannot
    // take part in a cycle.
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
    // The metadata getters forward to the wrapped object, so introspection sees the original
    // method's name, module and doc.
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__name__"); });
}

PyObject* wrapper_qualname(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__qualname__"); });
}

PyObject* wrapper_module(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__module__"); });
}

PyObject* wrapper_doc(PyObject* self, void* /*closure*/) {
    return boundary([&] { return PyObject_GetAttrString(wrapper(self)->wrapped, "__doc__"); });
}

// The function of the method it replaced, as functools.wraps would give it: the wrapper is itself a
// method's function, so that its signature (and a mock's autospec) is that method's.
PyObject* wrapper_wrapped(PyObject* self, void* /*closure*/) {
    PyObject* wrapped = wrapper(self)->wrapped;
    // For a bound method this is its underlying function, not the bound object.
    return Py_NewRef(PyMethod_Check(wrapped) ? PyMethod_GET_FUNCTION(wrapped) : wrapped);
}

// A wrapper pickles as the method it wraps: a copy of the client that holds it is an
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
    {"__qualname__", wrapper_qualname, nullptr, nullptr, nullptr},
    {"__module__", wrapper_module, nullptr, nullptr, nullptr},
    {"__doc__", wrapper_doc, nullptr, nullptr, nullptr},
    {"__wrapped__", wrapper_wrapped, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

PyObject* method_wrapper_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        WrapperObject* obj = wrapper(self);
        // Dispatch follows the role fixed at construction; any role other than the four requests
        // roles goes to django_method_call.
        if (obj->role == WrapperRole::RequestsSend) {
            return requests_send_call(obj, args, kwargs);
        }
        if (obj->role == WrapperRole::RequestsRequest) {
            return requests_request_call(obj, args, kwargs);
        }
        if (obj->role == WrapperRole::RequestsPrepare) {
            return requests_prepare_call(obj, args, kwargs);
        }
        if (obj->role == WrapperRole::RequestsGetAdapter) {
            return requests_get_adapter_call(obj, args, kwargs);
        }
        return django_method_call(obj, args, kwargs);
    });
}

// The basic size is WrapperObject, so tp_alloc in new_wrapper reserves room for all its fields.
PyType_Spec method_wrapper_spec = {"vantorel_community.MethodWrapper", sizeof(WrapperObject), 0, kHiddenGcFlags,
                                   wrapper_slots<method_wrapper_call>};

}  // namespace

VC_TYPE_GETTER(get_method_wrapper_type, method_wrapper_spec, "MethodWrapper")

bool CountedExchanges::holds(PyObject* coverage, PyObject* response) const {
    // A linear scan that compares both objects by identity, not by equality.
    for (const auto& [map, seen] : pairs_) {
        if (map.get() == coverage && seen.get() == response) {
            return true;
        }
    }
    return false;
}

void CountedExchanges::add(PyObject* coverage, PyObject* response) noexcept {
    // Being noexcept, a failed allocation is swallowed: the pair simply goes unrecorded, and
    // holds() later reports false for it.
    try {
        pairs_.emplace_back(PyRef::borrow(coverage), PyRef::borrow(response));
    } catch (const std::bad_alloc&) {
    }
}

void CountedExchanges::hand_to(CountedExchanges& outer) noexcept {
    // Pairs move to `outer` one by one; if growth fails partway, the pairs not yet moved are
    // dropped by the clear below.
    try {
        for (auto& pair : pairs_) {
            outer.pairs_.push_back(std::move(pair));
        }
    } catch (const std::bad_alloc&) {
    }
    pairs_.clear();
}

namespace {

constexpr const char* kClientCallCapsule = "vantorel_community.client_call";

void client_call_destructor(PyObject* capsule) {
    // The capsule owns the ClientCall, and its destructor deletes it.
    delete static_cast<ClientCall*>(PyCapsule_GetPointer(capsule, kClientCallCapsule));
}

}  // namespace

PyRef hold_client_call(std::unique_ptr<ClientCall> call) {
    // Ownership passes to the capsule only once it exists; if creation fails, the unique_ptr still
    // frees the call on return.
    PyRef capsule = PyRef::steal(PyCapsule_New(call.get(), kClientCallCapsule, client_call_destructor));
    if (capsule) {
        call.release();
    }
    return capsule;
}

ClientCall* client_call(PyObject* capsule) {
    // Never touches an exception being raised.
    if (PyCapsule_IsValid(capsule, kClientCallCapsule) == 0) {
        return nullptr;
    }
    return static_cast<ClientCall*>(PyCapsule_GetPointer(capsule, kClientCallCapsule));
}

EnteredCall::EnteredCall(PyObject* var, PyObject* capsule) : var_(var) {
    // With no variable or no valid capsule, nothing is entered and token_ stays empty, so the
    // destructor does nothing.
    ClientCall* call = var != nullptr ? client_call(capsule) : nullptr;
    if (call == nullptr) {
        return;
    }
    PyObject* outer = nullptr;
    // An unset variable with no default still returns 0 and leaves outer null, so call->outer may
    // be empty.
    if (PyContextVar_Get(var, nullptr, &outer) < 0) {
        PyErr_Clear();
        return;
    }
    call->outer = PyRef::steal(outer);
    // Errors from the Set are cleared; an empty token_ then skips the reset.
    token_ = PyRef::steal(PyContextVar_Set(var, capsule));
    PyErr_Clear();
}

EnteredCall::~EnteredCall() {
    // A thread the finalizing interpreter ends unwinds through here without it.
    if (!token_ || !thread_attached()) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // The pending exception is set aside so the reset runs with none set, and it is restored so an
    // exception already propagating survives the scope's exit.
    PyErr_Fetch(&type, &value, &traceback);
    if (PyContextVar_Reset(var_, token_.get()) < 0) {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

PyObject* plugin_for(PyObject* self, PyTypeObject* type) {
    return boundary([&] { return new_bound(type, self); });
}

PyObject* extract_coverage_argument(PyObject* coverage) {
    PyTypeObject* type = get_coverage_map_type();
    if (type == nullptr) {
        return nullptr;
    }
    // Instances of CoverageMap or any subclass pass and come back as a new reference; anything
    // else gets the not-instance error with "coverage" as its note.
    if (Py_TYPE(coverage) != type && !PyType_IsSubtype(Py_TYPE(coverage), type)) {
        set_not_instance_error(coverage, "CoverageMap");
        add_processing_note("coverage");
        return nullptr;
    }
    return Py_NewRef(coverage);
}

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
