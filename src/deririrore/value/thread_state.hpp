#pragma once
// A thread's share of the state of the libraries loaded with the module, and state kept per thread.
//
// The C library makes a thread's share of the thread-local storage of the libraries loaded with the
// module (the C++ runtime's exception state, the module's own) on first use, and where memory for
// it is lacking it ends the process (status 127, "cannot allocate memory for thread-local data")
// instead of failing an allocation. First use might come when memory is exhausted, and the first
// exception does, so every thread that enters the library (each call from Python, each thread the
// library starts) makes it first thing, right after memory for it was there and before it touches
// anything thread-local:
//
//   if (!deririrore::value::prepare_thread()) throw std::bad_alloc();   // a worker leaves instead
//
// State kept per thread (scratch buffers, caches) whose destructor runs as the thread ends.
//
// A `thread_local` object with a destructor has the C library record that destructor on the
// object's first use in each thread, and where memory for that record is lacking the process ends
// (status 127) instead of an allocation failing. First use can come deep inside work that has
// exhausted memory, so such state is made here instead: the object and the note of its destructor
// are ordinary allocations (std::bad_alloc where they fail), and the destructors run at the thread's
// end from one POSIX thread key. The main thread's state is left to the process's end, as its key
// destructors never run.
//
//   Scratch& scratch = deririrore::value::thread_state([] { return Scratch(); });
//
// Each call site (each lambda type) has its own object per thread.

#include <pthread.h>

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace deririrore::value {

// False where memory for the thread's share is lacking. Made once per thread; later calls return at
// once, reading only the thread's descriptor. `every_library`: the blocks of every library loaded
// now, not only those of the module and the libraries it needs (for a thread that runs the C
// library's name lookup, whose plugins have storage of their own).
bool prepare_thread(bool every_library = false) noexcept;

// What the process makes once, for every thread, on first use inside calls that cannot fail softly
// (the JSON library's choice of its implementation, inside a check that cannot report a failed
// allocation; the C library's link to the unwinder, made when an exception first passes one of its
// frames): made while the module is set up, where memory is there.
void prepare_process() noexcept;

// A per-thread word read and set without the thread's thread-local storage: a POSIX thread key,
// whose values live in the thread's own descriptor. For steps that may run on a thread that never
// entered the library while memory is exhausted (the C library's fork steps). Made once, at
// namespace scope or as a function's static, and never destroyed; 0 in every thread at first.
class ThreadWord {
public:
    ThreadWord() noexcept;
    ThreadWord(const ThreadWord&) = delete;
    ThreadWord& operator=(const ThreadWord&) = delete;
    std::uintptr_t get() const noexcept;
    // False where the word could not be set: no key was to be had, or memory for the page of
    // values that a key past the first ones needs was lacking. Setting 0 always succeeds.
    bool set(std::uintptr_t word) const noexcept;

private:
    pthread_key_t key_{};
    bool made_ = false;
};

namespace thread_state_detail {

using Destroy = void (*)(void* slot) noexcept;

// Notes that `destroy(slot)` is to run when the calling thread ends; false where memory for the
// note is lacking.
bool note_destructor(void* slot, Destroy destroy) noexcept;

template <class T>
void destroy_slot(void* slot) noexcept {
    T*& held = *static_cast<T**>(slot);
    delete std::exchange(held, nullptr);
}

// The slow road of thread_state, out of line so that the ordinary one is a load and a test.
template <class T, class Make>
[[gnu::noinline]] T& make_thread_state(T*& slot, Make& make) {
    T* made = new T(make());
    if (!note_destructor(&slot, &destroy_slot<T>)) {
        delete made;
        throw std::bad_alloc();
    }
    slot = made;
    return *made;
}

}  // namespace thread_state_detail

template <class Make>
[[gnu::always_inline]] inline auto& thread_state(Make make) {
    using T = std::invoke_result_t<Make&>;
    // A plain pointer: the C library records nothing for it.
    thread_local T* slot = nullptr;
    if (slot != nullptr) [[likely]]
        return *slot;
    return thread_state_detail::make_thread_state(slot, make);
}

}  // namespace deririrore::value
