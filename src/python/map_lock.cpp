#include "python/map_lock.hpp"

#include <pthread.h>

#include <memory>

namespace vantorel::python {
// The live map locks, for the fork handlers. Constant-initialised and trivially destructible: maps
// may be released while the process exits.
class MapLockRegistry {
public:
    static void add(MapLock& lock) {
        std::lock_guard registered(mutex_);
        lock.next_ = head_;
        if (head_ != nullptr) {
            head_->previous_ = &lock;
        }
        head_ = &lock;
    }

    static void remove(MapLock& lock) {
        std::lock_guard registered(mutex_);
        (lock.previous_ != nullptr ? lock.previous_->next_ : head_) = lock.next_;
        if (lock.next_ != nullptr) {
            lock.next_->previous_ = lock.previous_;
        }
    }

    static void before_fork() {
        pause_native_work_for_fork();
        mutex_.lock();
    }

    static void after_fork_in_parent() {
        mutex_.unlock();
        resume_native_work_after_fork(false);
    }

    static void after_fork_in_child() {
        for (MapLock* lock = head_; lock != nullptr; lock = lock->next_) {
            lock->reset_in_child();
        }
        mutex_.unlock();
        resume_native_work_after_fork(true);
    }

private:
    static std::mutex mutex_;
    static MapLock* head_;
};

constinit std::mutex MapLockRegistry::mutex_;
constinit MapLock* MapLockRegistry::head_ = nullptr;

MapLock::MapLock() { MapLockRegistry::add(*this); }

MapLock::~MapLock() { MapLockRegistry::remove(*this); }

void MapLock::reset_in_child() noexcept {
    // The forking thread, the child's only one, keeps what it holds itself: it unlocks that on its way.
    if (held_by_this_thread()) {
        return;
    }
    if (working_.load()) {
        cut_by_fork_ = true;
        return;
    }
    std::destroy_at(&mutex_);
    std::construct_at(&mutex_);
    owner_.store(std::thread::id());
}

namespace {

PyObject* before_fork(PyObject* /*module*/, PyObject* /*unused*/) {
    pause_native_work_before_fork();
    Py_RETURN_NONE;
}

PyObject* after_fork_in_parent(PyObject* /*module*/, PyObject* /*unused*/) {
    resume_native_work_if_no_fork();
    Py_RETURN_NONE;
}

PyMethodDef before_fork_def = {"_before_fork", before_fork, METH_NOARGS, nullptr};
PyMethodDef after_fork_in_parent_def = {"_after_fork_in_parent", after_fork_in_parent, METH_NOARGS, nullptr};

// os.register_at_fork(before=..., after_in_parent=...): the interpreter runs the before step attached
// and before it stops its other threads, so that waiting there can let them run.
bool register_interpreter_fork_steps() {
    PyRef os = PyRef::steal(PyImport_ImportModule("os"));
    if (!os) return false;
    PyRef register_at_fork = PyRef::steal(PyObject_GetAttrString(os.get(), "register_at_fork"));
    PyRef before = PyRef::steal(PyCFunction_New(&before_fork_def, nullptr));
    PyRef after = PyRef::steal(PyCFunction_New(&after_fork_in_parent_def, nullptr));
    PyRef args = PyRef::steal(PyTuple_New(0));
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!register_at_fork || !before || !after || !args || !kwargs ||
        PyDict_SetItemString(kwargs.get(), "before", before.get()) < 0 ||
        PyDict_SetItemString(kwargs.get(), "after_in_parent", after.get()) < 0) {
        return false;
    }
    PyRef done = PyRef::steal(PyObject_Call(register_at_fork.get(), args.get(), kwargs.get()));
    return static_cast<bool>(done);
}

}  // namespace

bool install_exit_and_fork_handlers() {
    // Called from the module's execution, which the import system runs once at a time.
    static bool installed = false;
    if (installed) {
        return true;
    }
    if (!register_interpreter_fork_steps()) {
        return false;
    }
    installed = true;
    Py_AtExit(wait_for_native_work_at_exit);
    pthread_atfork(MapLockRegistry::before_fork, MapLockRegistry::after_fork_in_parent,
                   MapLockRegistry::after_fork_in_child);
    return true;
}

}  // namespace vantorel::python
