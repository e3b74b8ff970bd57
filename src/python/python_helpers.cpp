/*
 * Returns a named helper from the helpers module, whose import is kept in a static atomic cell
 * through install_once; the entry is borrowed, and an absent name raises SystemError.
 */
#include "python/python_helpers.hpp"

#include <atomic>

namespace vantorel::python {

PyObject* python_helper(const char* name) {
    static std::atomic<PyObject*> cell{nullptr};
    PyObject* module = install_once(cell, [] { return PyImport_ImportModule(kPythonHelpersModule); });
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* helper = PyDict_GetItemString(PyModule_GetDict(module), name);
    if (helper == nullptr) {
        PyErr_Format(PyExc_SystemError, "%s has no helper named %s", kPythonHelpersModule, name);
    }
    return helper;
}

}  // namespace vantorel::python
