#pragma once
// Protocol objects that only Python code can make: a native coroutine (the one kind of awaitable
// that asyncio.run, asyncio.create_task and inspect.iscoroutine all accept) and the stand-ins that
// pass a response's byte stream through. They live in the Python module _vantorel_community_helpers.py,
// installed beside the extension module.
#include "python/py.hpp"

namespace vantorel::python {

inline constexpr const char* kPythonHelpersModule = "_vantorel_community_helpers";

// A borrowed reference to the helper `name` of that module, imported on first use and kept for the
// process; nullptr with the exception set when it cannot be had.
PyObject* python_helper(const char* name);

}  // namespace vantorel::python
