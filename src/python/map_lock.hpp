#pragma once
// The per-map lock and the two ways of taking it. No thread waits for it while attached to the
// interpreter: waiting attached could deadlock against a thread that holds the lock and needs the
// interpreter (a stop-the-world pause of the free-threaded build, or the GIL elsewhere).
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "python/py.hpp"

namespace vantorel::python {

class MapLock {
public:
    // Every lock is known to the fork handlers (install_exit_and_fork_handlers).
    MapLock();
    ~MapLock();
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

    // True when the calling thread holds the lock: a finaliser or tracer callback that calls
    // back into the map from inside a method would otherwise wait for itself forever.
    bool held_by_this_thread() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    bool poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            // Unwinding from a stop that began after the lock was taken poisons it; nothing
            // refuses a poisoned map, the flag only records that it happened.
            if (std::uncaught_exceptions() > exceptions_at_lock_) {
                lock_.poisoned_.store(true, std::memory_order_relaxed);
            }
            lock_.owner_.store(std::thread::id(), std::memory_order_relaxed);
            lock_.mutex_.unlock();
        }

    private:
        friend class MapLock;
        explicit Guard(MapLock& lock) : lock_(lock), exceptions_at_lock_(std::uncaught_exceptions()) {
            lock_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        MapLock& lock_;
        int exceptions_at_lock_;
    };

    // Called attached. Tries the lock without waiting; waits only detached.
    Guard lock_attached() {
        // Held by `held` while re-attaching: a thread ended there leaves the lock free.
        std::unique_lock held(mutex_, std::try_to_lock);
        while (!held.owns_lock()) {
            Detached detached;
            held.lock();
            // The exiting interpreter does not take this thread back (it ends it, or parks it for
            // good): it lets the lock go first, for the finalizing thread may still need it.
            if (exit_begun_for_this_thread()) {
                held.unlock();
            }
        }
        held.release();
        return Guard(*this);
    }

    // Called detached: waits as long as needed.
    Guard lock_detached() {
        mutex_.lock();
        return Guard(*this);
    }

    // In a forked child: a lock that a thread of the parent held is free again where that thread
    // had not begun its work, had ended it, or was only reading attached: the map is whole. Where
    // the work still ran when the fork stopped waiting for it (pause_native_work_for_fork), the
    // map may be halfway through a change: the lock stays taken and the map refuses every call.
    void reset_in_child() noexcept;
    // True in a forked child for a map whose work the fork cut short (see above).
    bool cut_by_fork() const noexcept { return cut_by_fork_; }

    // Marks the map as under native work while it lives, for the fork.
    class Working {
    public:
        explicit Working(MapLock& lock) noexcept : lock_(lock) { lock_.working_.store(true); }
        ~Working() { lock_.working_.store(false); }
        Working(const Working&) = delete;
        Working& operator=(const Working&) = delete;

    private:
        MapLock& lock_;
    };

private:
    friend class MapLockRegistry;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<bool> poisoned_{false};
    std::atomic<bool> working_{false};
    bool cut_by_fork_ = false;
    MapLock* previous_ = nullptr;
    MapLock* next_ = nullptr;
};

// Registers, once per process: the wait for native work at the end of the interpreter's finalization
// (before the process's static objects are destroyed), and the fork handlers that pause native work
// and leave the child's map locks free, as the interpreter frees its own locks in a forked child.
// Called attached; false with a Python exception set when os.register_at_fork fails.
bool install_exit_and_fork_handlers();

// Sets the RuntimeError of a method called while this thread already holds the map's lock.
inline void set_reentrant_error() {
    PyErr_SetString(PyExc_RuntimeError,
                    "CoverageMap method called re-entrantly while this thread holds the map's lock "
                    "(from a finaliser or callback run inside another method of the same map)");
}

// Sets the RuntimeError of a method called in a forked child on a map that the fork cut short.
inline void set_cut_by_fork_error() {
    PyErr_SetString(PyExc_RuntimeError,
                    "CoverageMap cannot be used in this process: it was forked while another thread was "
                    "still changing the map, and the fork stopped waiting for it");
}

// False with the error set when the map cannot be used: a re-entrant call, or a map cut by a fork.
inline bool map_usable(const MapLock& lock) {
    if (lock.cut_by_fork()) {
        set_cut_by_fork_error();
        return false;
    }
    if (lock.held_by_this_thread()) {
        set_reentrant_error();
        return false;
    }
    return true;
}

// Path B of every method that reads or changes a map: called attached with the arguments already
// converted; detaches, locks, runs `work` on the map, unlocks and re-attaches. nullopt with the
// RuntimeError set when this thread already holds the lock. A C++ exception from `work` unlocks
// (poisoning the lock) and re-attaches on its way to the boundary, which raises PanicException; so
// does InterpreterExiting, for a call whose turn comes once the exit has begun.
template <typename Map, typename F>
auto with_map_detached(MapLock& lock, Map& map, F&& work) -> std::optional<std::invoke_result_t<F&, Map&>> {
    if (!map_usable(lock)) {
        return std::nullopt;
    }
    Detached detached;
    MapLock::Guard guard = lock.lock_detached();
    // After the lock: a thread queued on it when the exit begins does not begin its work.
    NativeWork native;
    const MapLock::Working working(lock);
    const BigNumberMemoryCheck big_numbers;
    return work(map);
}

// Path A, for the methods that build Python objects from report data: `work` runs attached
// with the lock held; the lock is tried attached and waited for only detached. nullopt with the
// RuntimeError set on a re-entrant call.
template <typename Map, typename F>
auto with_map_attached(MapLock& lock, Map& map, F&& work) -> std::optional<std::invoke_result_t<F&, Map&>> {
    if (!map_usable(lock)) {
        return std::nullopt;
    }
    MapLock::Guard guard = lock.lock_attached();
    const deririrore::value::GmpMemoryScope big_numbers;
    auto result = work(map);
    if (big_numbers.failed()) {
        if constexpr (std::is_same_v<decltype(result), PyObject*>) {
            Py_XDECREF(result);
        }
        throw std::bad_alloc();
    }
    return result;
}

}  // namespace vantorel::python
