/*
 * Creates type objects on first use and builds and frees instances of BoundObject, whose one field
 * is an owned reference to a coverage map. bound_new_with binds the coverage argument, passes it
 * through extract_coverage_argument and hands it to new_bound, which takes its own reference.
 */
#include "python/bound_object.hpp"

#include "python/integrations.hpp"
#include "python/py.hpp"

namespace vantorel::python {

PyTypeObject* type_once(std::atomic<PyObject*>& cell, PyType_Spec& spec, const char* name) {
    PyObject* type = install_once(cell, [&] { return PyType_FromSpec(&spec); });
    if (type == nullptr) {
        // The creation error is printed and cleared, then replaced by one that names the type.
        PyErr_WriteUnraisable(nullptr);
        PyObject* panic = panic_exception_type();
        PyErr_Format(panic != nullptr ? panic : PyExc_SystemError, "failed to create type object for `%s`", name);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

void bound_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(reinterpret_cast<BoundObject*>(self)->coverage);
    type->tp_free(self);
    // Instances of heap types own a reference to their type, so the type is read before freeing
    // and released last.
    Py_DECREF(type);
}

PyObject* new_bound(PyTypeObject* type, PyObject* coverage) {
    if (type == nullptr) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<BoundObject*>(self)->coverage = Py_NewRef(coverage);
    return self;
}

PyObject* bound_new_with(const Signature& signature, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(signature, args, kwargs, bound)) {
            return nullptr;
        }
        PyRef map = PyRef::steal(extract_coverage_argument(bound[0]));
        if (!map) return nullptr;
        return new_bound(type, map.get());
    });
}

}  // namespace vantorel::python
