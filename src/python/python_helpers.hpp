#pragma once
// Protocol objects that only Python code can make: a native coroutine (the one kind of awaitable
// that asyncio.run, asyncio.create_task and inspect.iscoroutine all accept) and the generator and
// asynchronous generator that pass a response's byte stream through.
#include "python/py.hpp"

namespace vantorel::python {

// A borrowed reference to the helper `name` of the source in python_helpers.cpp, compiled on first
// use and kept for the process; nullptr with the exception set when it cannot be made.
PyObject* python_helper(const char* name);

}  // namespace vantorel::python
