/*
 * Implements the test-only hooks: two thread-local countdowns, armed around a Python callable,
 * make the global operator new or the GMP allocators installed here fail on a chosen allocation.
 * The remaining hooks reach the map lock's held and detached paths, the report save's sync point
 * and the count of set-aside GMP memory. Each fail hook arms its counter, calls the callable with
 * no arguments and disarms the counter afterwards, whether the call raised or not. A static object
 * writes to stderr if static destruction begins while native work is still running.
 */
#include "python/test_hooks.hpp"

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "deririrore/value/gmp_memory.hpp"
#include "python/coverage_map.hpp"
#include "vantorel/reports/report_file.hpp"

namespace {

// Counts down the C++ allocations of this thread while `_fail_allocation` runs; 0 is disarmed.
thread_local std::size_t allocations_until_failure = 0;

// Counts down GMP's allocations of this thread while `_fail_big_number_allocation` runs; from the
// one that reaches 1 on, every allocation fails, as memory that stays exhausted would.
thread_local std::size_t big_number_allocations_until_failure = 0;

// Example with n = 3, stored as 4: calls one and two lower it to 3 and then 2 and pass; call three
// lowers it to 1 and fails. From then on it stays at 1, so every later call fails too until the
// hook disarms it.
bool big_number_allocation_fails() {
    if (big_number_allocations_until_failure == 0) return false;
    if (big_number_allocations_until_failure > 1) --big_number_allocations_until_failure;
    return big_number_allocations_until_failure == 1;
}

// A failing allocation gives nullptr without calling malloc or realloc, so the block passed to
// realloc is left as it was.
void* big_number_malloc(std::size_t size) { return big_number_allocation_fails() ? nullptr : std::malloc(size); }

void* big_number_realloc(void* p, std::size_t size) {
    return big_number_allocation_fails() ? nullptr : std::realloc(p, size);
}

// Says so on stderr when the process destroys its static objects while native work still runs,
// which the exit must never do.
struct DestroyedUnderRunningWork {
    DestroyedUnderRunningWork() = default;
    DestroyedUnderRunningWork(const DestroyedUnderRunningWork&) = delete;
    DestroyedUnderRunningWork& operator=(const DestroyedUnderRunningWork&) = delete;
    ~DestroyedUnderRunningWork() {
        if (vantorel::python::native_work_running()) {
            constexpr std::string_view text = "static destructors ran while native work was running\n";
            // The write's result is ignored: nothing more can be done if stderr does not take the
            // message.
            [[maybe_unused]] const auto written = ::write(2, text.data(), text.size());
        }
    }
};
// A namespace-scope object, so its destructor runs during static destruction and makes the check
// above.
const DestroyedUnderRunningWork destroyed_under_running_work;

}  // namespace

// The test build's allocation: the armed thread's N-th allocation fails as exhausted memory would.
void* operator new(std::size_t size) {
    // Unlike the GMP countdown, this one reaches 0 on the armed allocation, which disarms it, so
    // only that allocation throws: with n = 2 the first succeeds, the second throws and later ones
    // succeed.
    if (allocations_until_failure != 0 && --allocations_until_failure == 0) {
        throw std::bad_alloc();
    }
    // As the standard allocation does: the new-handler may free memory for another try.
    for (;;) {
        // A zero-byte request still asks malloc for one byte so that a distinct non-null pointer
        // comes back.
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

namespace {

// The count `n` of a `_fail_...(n, callable)` hook's arguments, or none with the Python error set.
std::optional<std::size_t> failure_count(PyObject* const* args, Py_ssize_t nargs, const char* usage) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, usage);
        return std::nullopt;
    }
    // PyLong_AsSize_t reports a negative or non-integer argument as (size_t)-1 with an exception
    // set; the PyErr_Occurred check keeps the genuine largest value apart from that.
    const std::size_t n = PyLong_AsSize_t(args[0]);
    if (n == static_cast<std::size_t>(-1) && PyErr_Occurred() != nullptr) return std::nullopt;
    return n;
}

}  // namespace

namespace vantorel::python {

PyObject* coverage_map_fail_allocation(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        const std::optional<std::size_t> n =
            failure_count(args, nargs, "_fail_allocation(n, callable) takes two arguments");
        if (!n) return nullptr;
        allocations_until_failure = *n;
        PyObject* result = PyObject_CallNoArgs(args[1]);
        // Disarmed as soon as the callable returns or raises, so allocations made on the way back
        // to Python succeed.
        allocations_until_failure = 0;
        return result;
    });
}

PyObject* coverage_map_fail_big_number_allocation(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        const std::optional<std::size_t> n =
            failure_count(args, nargs, "_fail_big_number_allocation(n, callable) takes two arguments");
        if (!n) return nullptr;
        // The counting allocators are installed on every call; at a count of 0 they pass straight
        // through to malloc and realloc.
        deririrore::value::set_gmp_system_allocator(big_number_malloc, big_number_realloc);
        // Stored as n + 1 because big_number_allocation_fails fails once the count is 1; n = 0
        // stays 0 and leaves it disarmed.
        big_number_allocations_until_failure = *n == 0 ? 0 : *n + 1;
        PyObject* result = PyObject_CallNoArgs(args[1]);
        big_number_allocations_until_failure = 0;
        return result;
    });
}

PyObject* coverage_map_big_number_memory_set_aside(PyObject* /*self*/, PyObject* /*unused*/) {
    return PyLong_FromSize_t(deririrore::value::gmp_memory_set_aside_in_use());
}

PyObject* coverage_map_save_text_and_call_when_synced(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> PyObject* {
        if (nargs != 3 || !PyUnicode_Check(args[0]) || !PyUnicode_Check(args[1])) {
            PyErr_SetString(PyExc_TypeError, "_save_text_and_call_when_synced(output_file, text, callable)");
            return nullptr;
        }
        Py_ssize_t path_size = 0;
        Py_ssize_t text_size = 0;
        const char* path = PyUnicode_AsUTF8AndSize(args[0], &path_size);
        // The text is converted only when the path converted, so a null text covers both failures,
        // each with its Python error already set.
        const char* text = path == nullptr ? nullptr : PyUnicode_AsUTF8AndSize(args[1], &text_size);
        if (text == nullptr) return nullptr;
        // The callback cannot return an error through write_report_file, so it records whether the
        // callable raised; that exception then wins over any write error.
        bool raised = false;
        const auto error =
            vantorel::reports::write_report_file(std::string_view(path, static_cast<std::size_t>(path_size)),
                                                 std::string_view(text, static_cast<std::size_t>(text_size)), {}, [&] {
                                                     PyObject* result = PyObject_CallNoArgs(args[2]);
                                                     raised = result == nullptr;
                                                     Py_XDECREF(result);
                                                 });
        if (raised) return nullptr;
        if (error) {
            PyErr_SetString(PyExc_OSError, error->c_str());
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

PyObject* coverage_map_hold_lock_and_call(PyObject* self, PyObject* callable) {
    return boundary([&]() -> PyObject* {
        CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        auto result =
            with_map_attached(content.map_lock, content.map, [&](CoreMap&) { return PyObject_CallNoArgs(callable); });
        // An empty result from with_map_attached gives nullptr; otherwise the callable's own
        // result is returned, which is nullptr if it raised.
        return result ? *result : nullptr;
    });
}

PyObject* coverage_map_hold_lock_to_change_and_call(PyObject* self, PyObject* callable) {
    return boundary([&]() -> PyObject* {
        CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        PyObject* result = nullptr;
        const auto done = with_map_detached(content.map_lock, content.map, [&](CoreMap&) {
            // Attached again only for the callable: the lock stays held and the map marked as changing.
            const PyGILState_STATE state = PyGILState_Ensure();
            result = PyObject_CallNoArgs(callable);
            PyGILState_Release(state);
            return true;
        });
        // When with_map_detached reports failure, any result the callable produced is released
        // before returning nullptr.
        if (!done) {
            Py_XDECREF(result);
            return nullptr;
        }
        return result;
    });
}

PyObject* coverage_map_stop_under_lock(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* {
        CoverageMapContent& content = *reinterpret_cast<CoverageMapObject*>(self)->content;
        // The lambda never returns: its throw leaves the detached section while the lock is held,
        // and a falsy result from with_map_detached returns nullptr.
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
