#pragma once
// The small RAII layer over the CPython C API: owned references and a no-op
// stand-in for the free-threading critical sections on interpreters without them.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/thread_state.hpp"

namespace vantorel::python {

// True when this thread holds its interpreter thread state. A thread that asks the finalizing
// interpreter for it back is ended there (pthread_exit) and unwinds through our frames without
// one; nothing on that way may touch a Python object.
inline bool thread_attached() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    // Before 3.12 the current thread state is the interpreter's, whichever thread holds it.
    const PyThreadState* current = _PyThreadState_UncheckedGet();
    return current != nullptr && current->thread_id == PyThread_get_thread_ident();
#endif
}

// An owned (strong) reference; releases it on destruction, except on a thread that the
// finalizing interpreter is ending, whose references stay with the ending process.
class PyRef {
public:
    PyRef() = default;
    static PyRef steal(PyObject* o) { return PyRef(o); }
    static PyRef borrow(PyObject* o) {
        Py_XINCREF(o);
        return PyRef(o);
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    ~PyRef() {
        if (obj_ != nullptr && thread_attached()) {
            Py_DECREF(obj_);
        }
    }

    PyObject* get() const noexcept { return obj_; }
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit PyRef(PyObject* o) : obj_(o) {}
    PyObject* obj_ = nullptr;
};

// Holds a per-object critical section where the interpreter has them (free-threaded
// builds); elsewhere the interpreter lock already serialises access.
class CriticalSection {
public:
    explicit CriticalSection([[maybe_unused]] PyObject* o) {
#ifdef Py_GIL_DISABLED
        PyCriticalSection_Begin(&cs_, o);
#endif
    }
    ~CriticalSection() {
#ifdef Py_GIL_DISABLED
        if (thread_attached()) {
            PyCriticalSection_End(&cs_);
        }
#endif
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection cs_;
#endif
};

// A process-wide object created on first use. Creating it runs Python code, so first callers
// do not wait for each other on a native lock while attached: each may create one, the first
// install wins and the others drop theirs. nullptr with a Python exception set when creating fails.
template <typename F>
PyObject* install_once(std::atomic<PyObject*>& cell, F&& create) {
    PyObject* existing = cell.load(std::memory_order_acquire);
    if (existing != nullptr) {
        return existing;
    }
    PyObject* created = create();
    if (created == nullptr) {
        return nullptr;
    }
    if (!cell.compare_exchange_strong(existing, created, std::memory_order_acq_rel)) {
        Py_DECREF(created);
        return existing;
    }
    return created;
}

// "'{type}' object is not an instance of '{expected}'", the TypeError of every argument check.
inline void set_not_instance_error(PyObject* obj, const char* expected) {
    if (obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(obj)->tp_name, expected);
}

// Adds "while processing '{name}'" to the exception being raised, as every argument
// conversion failure carries it.
void add_processing_note(const char* name);

// The OSError of a file that could not be read. With an error number: OSError(number, message,
// path), which the interpreter turns into FileNotFoundError and its kin. Without one: "{message}:
// {path}", the whole path shown, a NUL in it written as "\x00".
void raise_file_read_error(int error_number, std::string_view message, std::string_view path);

// The exception for an unexpected internal stop: derived from BaseException, so that
// ordinary `except Exception` handlers do not swallow it. Borrowed; nullptr only if the
// class cannot be created (a Python exception is then set).
PyObject* panic_exception_type();

// Turns the C++ exception being handled into a PanicException (a Python error marker follows).
void raise_panic_from_current_exception() noexcept;

// The error of a call that came too late to begin its native work: the interpreter is exiting.
void set_interpreter_exiting_error() noexcept;

// True once the interpreter has begun to finalize; callable without the thread state.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Native work that uses the library's state: a map, the process-wide caches, the static objects of
// the libraries it calls. A daemon thread may still be inside such work when the interpreter has
// finalized and the process goes on to destroy those static objects; the exit waits for the work
// that is running then, for a bounded time (wait_for_native_work_at_exit). Work that has not begun
// when the exit begins never begins, so that the exit waits at most for the calls already running:
// NativeWork throws InterpreterExiting instead. Blocking I/O (a report written to a pipe, a document
// fetched) holds none of that state and is not native work: nothing waits for it.
//
// A fork waits for the native work that is running and holds back the work that would begin, so
// that the child finds every map and cache as the work left it, not halfway through a change.
struct InterpreterExiting {};

// True when the calling thread, detached, may no longer begin native work: the process is past the
// interpreter's finalization, or the interpreter is finalizing and this is not the finalizing thread
// (which runs finalizers and may still use maps; the other threads are ended when they come back).
bool exit_begun_for_this_thread() noexcept;

// False when the work may not begin (see above). Waits while a fork is under way.
bool begin_native_work() noexcept;
void end_native_work() noexcept;

class NativeWork {
public:
    NativeWork() {
        if (!begin_native_work()) {
            throw InterpreterExiting{};
        }
    }
    ~NativeWork() { end_native_work(); }
    NativeWork(const NativeWork&) = delete;
    NativeWork& operator=(const NativeWork&) = delete;
};

// Called by Detached while attached: notes whether this thread detaches during the interpreter's
// finalization (so is the finalizing thread). Returns the note it replaces, for leave_detached.
bool enter_detached() noexcept;
void leave_detached(bool previous) noexcept;

// True while native work runs in some thread.
bool native_work_running() noexcept;

// The at-exit wait for native work, and the fork's pause of it (prepare, then parent or child). Past
// the wait's bound, exit() ends the process with its status before any static destructor runs, C
// output flushed.
void wait_for_native_work_at_exit();
// os.fork() pauses native work in the interpreter's before-fork step, detached, so that other threads
// run while it waits; the C library's prepare step then finds it paused. A fork made otherwise waits
// in the prepare step, as it cannot detach there. Either waits at most as long as the exit does.
void pause_native_work_before_fork();
void pause_native_work_for_fork();
void resume_native_work_after_fork(bool in_child);
// The interpreter's after-fork step in the parent: resumes what its before-fork step paused when no
// fork came through the C library's steps in between.
void resume_native_work_if_no_fork();

// Blocks the calling thread for good: for a thread that may neither return to the finalizing
// interpreter nor be ended by it.
[[noreturn]] void wait_for_process_end() noexcept;

// Runs a member body at the boundary: a C++ exception escaping it (a broken invariant)
// becomes PanicException; locks held by the body are released by their guards on the way out.
// The forced unwind that ends a thread the finalizing interpreter will not take back passes on:
// swallowing it aborts the process.
template <typename F>
PyObject* boundary(F&& body) {
    // Before anything thread-local is touched: a thread's first call makes its state here, where
    // memory lacking for it is a MemoryError rather than the end of the process.
    if (!deririrore::value::prepare_thread()) {
        PyErr_NoMemory();
        return nullptr;
    }
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const InterpreterExiting&) {
        // Only a thread that the exiting interpreter takes back gets here.
        set_interpreter_exiting_error();
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Out of memory is no broken invariant: the ordinary MemoryError, which `except Exception` sees.
        PyErr_NoMemory();
        return nullptr;
    } catch (...) {
        raise_panic_from_current_exception();
        return nullptr;
    }
}

// Releases the thread state for the lifetime of the guard: native work runs while other
// Python threads (and the garbage collector) proceed. No Python object may be touched inside.
// Taking the thread state back may end the thread (see thread_attached): that forced unwind
// passes through the destructor. Started while another exception unwinds, it would abort the
// process instead, so such a thread waits there for the exiting process to end.
class Detached {
public:
    Detached() : exceptions_(std::uncaught_exceptions()), previous_(enter_detached()) { state_ = PyEval_SaveThread(); }
    ~Detached() noexcept(false) {
        const bool stranded = std::uncaught_exceptions() > exceptions_ && exit_begun_for_this_thread();
        leave_detached(previous_);
        if (stranded) {
            wait_for_process_end();
        }
        PyEval_RestoreThread(state_);
    }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    PyThreadState* state_ = nullptr;
    int exceptions_;
    bool previous_;
};

// Ends native work with std::bad_alloc where big-number arithmetic in it ran out of memory and no
// step of the work raised it itself: checked as the work returns, not while it unwinds.
class BigNumberMemoryCheck {
public:
    BigNumberMemoryCheck() = default;
    BigNumberMemoryCheck(const BigNumberMemoryCheck&) = delete;
    BigNumberMemoryCheck& operator=(const BigNumberMemoryCheck&) = delete;
    ~BigNumberMemoryCheck() noexcept(false) {
        if (std::uncaught_exceptions() == exceptions_) scope_.check();
    }
    bool failed() const noexcept { return scope_.failed(); }

private:
    deririrore::value::GmpMemoryScope scope_;
    int exceptions_ = std::uncaught_exceptions();
};

// Runs `work`, native work on the library's state, detached and returns its result; throws
// InterpreterExiting when it comes too late to begin.
template <typename F>
auto run_detached(F&& work) {
    Detached detached;
    NativeWork native;
    const BigNumberMemoryCheck big_numbers;
    return work();
}

// Runs `work`, blocking I/O that uses none of the library's state, detached: the exit does not
// wait for it.
template <typename F>
auto run_detached_io(F&& work) {
    Detached detached;
    return work();
}

// The parameters of one member, for binding a fast call with keywords.
struct KeywordParam {
    const char* name;
    bool required;
};
struct Signature {
    const char* qualified_name;  // "CoverageMap.from_path()", "RequestsPlugin.__new__()"
    std::span<const char* const> positional;
    std::size_t required_positional;
    std::span<const KeywordParam> keyword_only;
};

// Binds a vectorcall's arguments to `sig`: `out` receives positional then keyword-only
// parameters in order, borrowed, nullptr where absent. False with TypeError set on failure,
// with the interpreter's own messages.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out);

// The same binding for a slot called with an arguments tuple and a keyword dict (constructors and
// calls). With `extra`, keywords that name no parameter are collected into a new dict there
// instead of being refused.
bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out,
                    PyRef* extra = nullptr);

// True or False for a bool or a NumPy boolean scalar (a type named bool or bool_ of the module
// numpy, through its own truth); nullopt for anything else, with an exception set only when that
// truth failed.
std::optional<bool> boolean_value(PyObject* value);

// A flag argument: absent is `fallback`; a boolean (as above) its truth; anything else the
// not-an-instance TypeError naming bool, with the note for `name`.
bool read_flag(PyObject* obj, const char* name, bool fallback, bool& out);

// `None`/absent to nullopt, a str to its UTF-8 text; else TypeError with the note for `name`.
bool read_optional_text(PyObject* obj, const char* name, std::optional<std::string>& out);

}  // namespace vantorel::python
