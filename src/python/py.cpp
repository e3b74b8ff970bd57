#include "python/py.hpp"

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::python {

void add_processing_note(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyRef note = PyRef::steal(PyUnicode_FromFormat("while processing '%s'", name));
        PyRef result;
        if (note) {
            result = PyRef::steal(PyObject_CallMethod(value, "add_note", "O", note.get()));
        }
        if (!result) {
            // A failing note must not replace the conversion error itself.
            PyErr_Clear();
        }
    }
    PyErr_Restore(type, value, traceback);
}

void raise_file_read_error(int error_number, std::string_view message, std::string_view path) {
    if (error_number != 0) {
        PyRef args =
            PyRef::steal(Py_BuildValue("(is#s#)", error_number, message.data(), static_cast<Py_ssize_t>(message.size()),
                                       path.data(), static_cast<Py_ssize_t>(path.size())));
        if (args) PyErr_SetObject(PyExc_OSError, args.get());
        return;
    }
    std::string text(message);
    text += ": ";
    for (char c : path) {
        if (c == '\0') {
            text += "\\x00";
        } else {
            text += c;
        }
    }
    PyRef value = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (value) PyErr_SetObject(PyExc_OSError, value.get());
}

PyObject* panic_exception_type() {
    static std::atomic<PyObject*> cell{nullptr};
    PyObject* type = install_once(cell, [] {
        return PyErr_NewExceptionWithDoc(
            "vantorel_community.PanicException",
            "Raised when native code called from Python stops unexpectedly.\n\n"
            "It derives from BaseException, so it usually propagates all the way up and ends the "
            "interpreter.",
            PyExc_BaseException, nullptr);
    });
    if (type == nullptr) {
        PyErr_WriteUnraisable(nullptr);
    }
    return type;
}

void raise_panic_from_current_exception() noexcept {
    try {
        std::string message = "native code stopped unexpectedly";
        try {
            throw;
        } catch (const std::exception& e) {
            if (e.what() != nullptr && *e.what() != '\0') {
                message = e.what();
            }
        } catch (...) {
        }
        PyObject* type = panic_exception_type();
        if (type == nullptr) {
            PyErr_SetString(PyExc_SystemError, message.c_str());
            return;
        }
        PyErr_SetString(type, message.c_str());
    } catch (...) {
        std::fputs("uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
}

void set_interpreter_exiting_error() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* type = PyExc_PythonFinalizationError;
#else
    PyObject* type = PyExc_RuntimeError;
#endif
    PyErr_SetString(type, "the interpreter is exiting: the call came too late to begin");
}

namespace {

// How long the exit, and a fork, wait for the native work that is running when they begin.
constexpr auto kExitWait = std::chrono::seconds(10);
constexpr auto kForkWait = kExitWait;

// Trivially destructible, so that a thread ending its work while the process exits finds them whole.
std::atomic<int> native_work{0};
std::atomic<bool> exit_waiting{false};
std::atomic<int> fork_pending{0};  // forks under way
thread_local bool detached_while_finalizing = false;
// Set when the interpreter's own before-fork step already paused native work for the fork that
// this thread is making, so that the C library's step does not pause it a second time.
// A thread's first fork step may come with memory exhausted: the flag needs no thread-local storage.
const deririrore::value::ThreadWord fork_paused_by_interpreter;

// Waits for the running native work to end, at most until the deadline; false when some still runs.
bool wait_for_native_work_until(std::chrono::steady_clock::time_point deadline) {
    for (int running = native_work.load(); running != 0; running = native_work.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Polled, so that the deadline bounds the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

bool exit_begun_for_this_thread() noexcept {
    return exit_waiting.load() || (interpreter_finalizing() && !detached_while_finalizing);
}

bool enter_detached() noexcept { return std::exchange(detached_while_finalizing, interpreter_finalizing()); }

void leave_detached(bool previous) noexcept { detached_while_finalizing = previous; }

bool begin_native_work() noexcept {
    for (;;) {
        // Counted before the checks, as the exit and the fork raise their flags before they count:
        // either the work sees the flag or they see the work.
        native_work.fetch_add(1);
        if (exit_begun_for_this_thread()) {
            end_native_work();
            return false;
        }
        const int forks = fork_pending.load();
        if (forks == 0) {
            return true;
        }
        end_native_work();
        fork_pending.wait(forks);
    }
}

void end_native_work() noexcept {
    if (native_work.fetch_sub(1) == 1) {
        native_work.notify_all();
    }
}

bool native_work_running() noexcept { return native_work.load() != 0; }

#ifdef __GLIBC__
// glibc's list of the streams it has open and its lock, which the C library exports for its own use.
extern "C" {
extern std::FILE* _IO_list_all;
void _IO_list_lock() noexcept;
void _IO_list_unlock() noexcept;
}
#endif

namespace {

// Every stream the C library has open but those another thread holds locked: one that the cut work
// holds would stall the flush for good, and with it every stream after it. Where the list of streams
// cannot be walked (a C library other than glibc), fflush(NULL) flushes them all, stalling at such
// a stream.
void flush_unheld_streams() {
#ifdef __GLIBC__
    _IO_list_lock();
    for (std::FILE* stream = _IO_list_all; stream != nullptr; stream = stream->_chain) {
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
    }
    _IO_list_unlock();
#else
    std::fflush(nullptr);
#endif
}

// How long the end of the process waits for the C library to flush every stream it has open.
constexpr auto kFlushWait = std::chrono::seconds(2);

// Set once the flush of every C stream has ended; trivially destructible, as the thread that sets
// it may outlive the wait.
std::atomic<bool> all_streams_flushed{false};

// Run by exit() before the static destructors (registered last, it runs first), with the status the
// process exits with. Native work still running past the exit's wait would use what they destroy,
// and what the C library's and other libraries' exit handlers tear down: the process ends here
// instead, without them, its C output flushed. Standard output and error first, each only if no
// other thread holds it locked; then every other stream no thread holds (another library's log
// file), on a thread of its own, waited for a bounded time, as the list of streams that the cut
// work may hold locked would stall the flush for good.
void end_without_destructors(int status, void* /*unused*/) {
    if (!native_work_running()) {
        return;
    }
    for (std::FILE* stream : {stdout, stderr}) {
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
    }
    try {
        std::thread([] {
            flush_unheld_streams();
            all_streams_flushed.store(true);
        }).detach();
        const auto deadline = std::chrono::steady_clock::now() + kFlushWait;
        while (!all_streams_flushed.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        // No thread to be had: the streams but standard output and error stay unflushed.
    }
    _exit(status);
}

}  // namespace

void wait_for_native_work_at_exit() {
    exit_waiting.store(true);
    // Python's own files were flushed as the interpreter finalized.
    if (!wait_for_native_work_until(std::chrono::steady_clock::now() + kExitWait)) {
        on_exit(end_without_destructors, nullptr);
    }
}

void pause_native_work_before_fork() {
    // Where the flag cannot be set, the C library's step pauses the work instead.
    if (!fork_paused_by_interpreter.set(1)) return;
    // Counted: threads may fork at the same time.
    fork_pending.fetch_add(1);
    Py_BEGIN_ALLOW_THREADS;
    wait_for_native_work_until(std::chrono::steady_clock::now() + kForkWait);
    Py_END_ALLOW_THREADS;
}

void pause_native_work_for_fork() {
    if (fork_paused_by_interpreter.get() != 0) {
        fork_paused_by_interpreter.set(0);
        return;
    }
    fork_pending.fetch_add(1);
    wait_for_native_work_until(std::chrono::steady_clock::now() + kForkWait);
}

void resume_native_work_after_fork(bool in_child) {
    if (in_child) {
        // The child has only the forking thread: no work of other threads is its own.
        native_work.store(0);
        fork_pending.store(0);
        fork_paused_by_interpreter.set(0);
        return;
    }
    fork_pending.fetch_sub(1);
    fork_pending.notify_all();
}

void resume_native_work_if_no_fork() {
    // The interpreter's before-fork step ran, but no fork came through the C library's steps.
    if (fork_paused_by_interpreter.get() != 0) {
        fork_paused_by_interpreter.set(0);
        resume_native_work_after_fork(false);
    }
}

void wait_for_process_end() noexcept {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

namespace {

std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += names.size() > 2 ? ", " : " ";
            if (i + 1 == names.size()) {
                out += "and ";
            }
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// One binding for both calling conventions: `next_keyword(name, value)` hands out the keyword
// arguments one by one (false when there are no more), `extra` collects unknown ones when given.
template <typename NextKeyword>
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, NextKeyword&& next_keyword,
          std::span<PyObject*> out, PyObject* extra) {
    const std::size_t npos = sig.positional.size();
    for (PyObject*& slot : out) {
        slot = nullptr;
    }
    if (static_cast<std::size_t>(nargs) > npos) {
        const char* verb = nargs == 1 ? "was" : "were";
        if (sig.required_positional == npos) {
            PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", sig.qualified_name,
                         npos, nargs, verb);
        } else {
            PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                         sig.qualified_name, sig.required_positional, npos, nargs, verb);
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        out[static_cast<std::size_t>(i)] = args[i];
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (next_keyword(key, value)) {
        const char* name = PyUnicode_AsUTF8(key);
        if (name == nullptr) {
            return false;
        }
        bool found = false;
        for (std::size_t j = 0; j < sig.keyword_only.size(); ++j) {
            if (std::strcmp(sig.keyword_only[j].name, name) == 0) {
                out[npos + j] = value;
                found = true;
                break;
            }
        }
        for (std::size_t j = 0; !found && j < npos; ++j) {
            if (std::strcmp(sig.positional[j], name) == 0) {
                if (out[j] != nullptr) {
                    PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", sig.qualified_name, name);
                    return false;
                }
                out[j] = value;
                found = true;
            }
        }
        if (found) {
            continue;
        }
        if (extra == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", sig.qualified_name, name);
            return false;
        }
        if (PyDict_SetItem(extra, key, value) < 0) {
            return false;
        }
    }
    std::vector<const char*> missing;
    for (std::size_t j = 0; j < sig.required_positional; ++j) {
        if (out[j] == nullptr) {
            missing.push_back(sig.positional[j]);
        }
    }
    const char* kind = "positional";
    if (missing.empty()) {
        kind = "keyword";
        for (std::size_t j = 0; j < sig.keyword_only.size(); ++j) {
            if (sig.keyword_only[j].required && out[npos + j] == nullptr) {
                missing.push_back(sig.keyword_only[j].name);
            }
        }
    }
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s missing %zu required %s %s: %s", sig.qualified_name, missing.size(), kind,
                     missing.size() == 1 ? "argument" : "arguments", quoted_list(missing).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out) {
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    Py_ssize_t k = 0;
    auto next_keyword = [&](PyObject*& key, PyObject*& value) {
        if (k == nkw) {
            return false;
        }
        key = PyTuple_GET_ITEM(kwnames, k);
        value = args[nargs + k];
        ++k;
        return true;
    };
    return bind(sig, args, nargs, next_keyword, out, nullptr);
}

bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out, PyRef* extra) {
    if (extra != nullptr) {
        *extra = PyRef::steal(PyDict_New());
        if (!*extra) {
            return false;
        }
    }
    // The interpreter hands a slot a tuple and a dict of its own, which no other code changes.
    Py_ssize_t pos = 0;
    auto next_keyword = [&](PyObject*& key, PyObject*& value) {
        return kwargs != nullptr && PyDict_Next(kwargs, &pos, &key, &value) != 0;
    };
    const Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
    PyObject* const* positional = nargs == 0 ? nullptr : &PyTuple_GET_ITEM(args, 0);
    return bind(sig, positional, nargs, next_keyword, out, extra != nullptr ? extra->get() : nullptr);
}

namespace {

bool is_numpy_bool_type(PyTypeObject* type) {
    const std::string_view full = type->tp_name;
    const std::size_t dot = full.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? full : full.substr(dot + 1);
    if (name != "bool" && name != "bool_") {
        return false;
    }
    if (dot != std::string_view::npos) {
        return full.substr(0, dot) == "numpy";
    }
    // A type made at run time keeps its module apart from its name.
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

std::optional<bool> boolean_value(PyObject* value) {
    if (PyBool_Check(value)) {
        return value == Py_True;
    }
    if (!is_numpy_bool_type(Py_TYPE(value))) {
        return std::nullopt;
    }
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        return std::nullopt;
    }
    return truth == 1;
}

bool read_flag(PyObject* obj, const char* name, bool fallback, bool& out) {
    if (obj == nullptr) {
        out = fallback;
        return true;
    }
    std::optional<bool> value = boolean_value(obj);
    if (!value) {
        if (PyErr_Occurred() == nullptr) {
            set_not_instance_error(obj, "bool");
        }
        add_processing_note(name);
        return false;
    }
    out = *value;
    return true;
}

bool read_optional_text(PyObject* obj, const char* name, std::optional<std::string>& out) {
    out.reset();
    if (obj == nullptr || obj == Py_None) {
        return true;
    }
    if (!PyUnicode_Check(obj)) {
        set_not_instance_error(obj, "str");
        add_processing_note(name);
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
        add_processing_note(name);
        return false;
    }
    out.emplace(text, static_cast<std::size_t>(size));
    return true;
}

}  // namespace vantorel::python
