#pragma once
// The per-thread state that loading a document needs, made before the load rather than at first
// use. The C library makes a thread's share of the thread-local storage of the libraries loaded
// with the module (the C++ runtime's exception state, the module's own), and records the
// destructors of the per-thread state of the JSON reader and of the analysis, on first use; where
// memory for that is lacking it ends the process (status 127, "failed to register TLS destructor")
// instead of failing an allocation. First use might come when memory is exhausted, and the first
// exception does, so a thread that loads or measures makes it all first thing, right after memory
// for it was there:
//
//   if (!prepare_loading_thread()) throw std::bad_alloc();   // a worker leaves instead
//
// Made once per thread; later calls on it return at once.

namespace vantorel::model {

// False where memory for the state is lacking.
bool prepare_loading_thread();

}  // namespace vantorel::model
