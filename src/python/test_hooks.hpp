#pragma once
// Methods that only a build for the module's own tests has (VC_PYTHON_TEST_HOOKS): they reach the
// map lock's failure paths and exhausted memory, which no ordinary call can, so that pytest can
// check them.
#include "python/py.hpp"

namespace vantorel::python {

// _hold_lock_and_call(callable): calls it attached while this thread holds the map's lock, as a
// finaliser or tracer callback run under the lock would be.
PyObject* coverage_map_hold_lock_and_call(PyObject* self, PyObject* callable);
// _hold_lock_to_change_and_call(callable): calls it while this thread holds the map's lock as a change
// of the map does, detached and marked as changing the map (so as native work that a fork waits for);
// the thread attaches again only to call it. A fork made meanwhile finds the map halfway through a change.
PyObject* coverage_map_hold_lock_to_change_and_call(PyObject* self, PyObject* callable);
// _stop_under_lock(): a broken invariant while the lock is held, detached.
PyObject* coverage_map_stop_under_lock(PyObject* self, PyObject* unused);
// _fail_allocation(n, callable): calls it with this thread's n-th C++ allocation from now on failing
// with std::bad_alloc (n = 0: none), as exhausted memory would.
PyObject* coverage_map_fail_allocation(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
// _fail_big_number_allocation(n, callable): calls it with this thread's GMP allocations failing in
// malloc from the n-th from now on (n = 0: none), as memory that stays exhausted would.
PyObject* coverage_map_fail_big_number_allocation(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
// _big_number_memory_set_aside(): bytes of GMP blocks living in memory set aside for exhaustion.
PyObject* coverage_map_big_number_memory_set_aside(PyObject* self, PyObject* unused);
// _save_text_and_call_when_synced(output_file, text, callable): saves the text as a report is saved,
// calling it (attached) when a new file that is to replace the old one is on the disk, just before it
// takes the name: where another process may change the old file.
PyObject* coverage_map_save_text_and_call_when_synced(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

}  // namespace vantorel::python
