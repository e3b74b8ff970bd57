#include "python/test_hooks.hpp"

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "python/coverage_map.hpp"

namespace {

// Counts down the C++ allocations of this thread while `_fail_allocation` runs; 0 is disarmed.
thread_local std::size_t allocations_until_failure = 0;

}  // namespace

// The test build's allocation: the armed thread's N-th allocation fails as exhausted memory would.
void* operator new(std::size_t size) {
    if (allocations_until_failure != 0 && --allocations_until_failure == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

namespace vantorel::python {

PyObject* coverage_map_fail_allocation(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        if (nargs != 2) {
            PyErr_SetString(PyExc_TypeError, "_fail_allocation(n, callable) takes two arguments");
            return nullptr;
        }
        const std::size_t n = PyLong_AsSize_t(args[0]);
        if (n == static_cast<std::size_t>(-1) && PyErr_Occurred() != nullptr) {
            return nullptr;
        }
        allocations_until_failure = n;
        PyObject* result = PyObject_CallNoArgs(args[1]);
        allocations_until_failure = 0;
        return result;
    });
}

PyObject* coverage_map_hold_lock_and_call(PyObject* self, PyObject* callable) {
    return boundary([&]() -> PyObject* {
        CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        auto result =
            with_map_attached(content.map_lock, content.map, [&](CoreMap&) { return PyObject_CallNoArgs(callable); });
        return result ? *result : nullptr;
    });
}

PyObject* coverage_map_stop_under_lock(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        auto result = with_map_detached(content.map_lock, content.map, [](CoreMap&) -> bool {
            throw std::logic_error("test hook: invariant broken while the map lock is held");
        });
        if (!result) {
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

}  // namespace vantorel::python
