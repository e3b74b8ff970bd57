#include "python/python_helpers.hpp"

#include <atomic>

namespace vantorel::python {
namespace {

constexpr const char* kSource = R"py(
async def await_call(awaitable):
    return await awaitable


def response_class(response):
    for cls in type(response).__mro__:
        if cls.__name__ == "Response" and cls.__module__.partition(".")[0] in ("httpx", "httpx2"):
            return cls
    return None


class RecordingStream:
    """Passes the raw byte stream of an httpx response through as it is, keeps the chunks the test
    reads (up to `limit` bytes), and records the exchange once, when the response is closed or
    collected unclosed. The body is recorded only when the test read the stream to its end."""

    def __init__(self, inner, response, finish, limit):
        self._inner = inner
        self._response = response
        self._finish = finish
        self._limit = limit
        self._chunks = []
        self._size = 0
        self._complete = False

    def _keep(self, chunk):
        if self._chunks is None:
            return
        self._size += len(chunk)
        if self._size > self._limit:
            self._chunks = None
        else:
            self._chunks.append(chunk)

    def _body(self):
        if not self._complete or self._chunks is None:
            return None
        raw = b"".join(self._chunks)
        if "content-encoding" not in self._response.headers:
            return raw
        # Decoded as the test's own response decodes it, by a response of the same library.
        cls = response_class(self._response)
        if cls is None:
            return None
        try:
            return cls(200, headers=self._response.headers, content=raw).content
        except Exception:
            return None

    def _record(self):
        finish, self._finish = self._finish, None
        if finish is not None:
            body = self._body()
            self._chunks = None
            finish(self._response, body)

    def __iter__(self):
        for chunk in self._inner:
            self._keep(chunk)
            yield chunk
        self._complete = True

    def close(self):
        try:
            self._inner.close()
        finally:
            self._record()

    async def __aiter__(self):
        async for chunk in self._inner:
            self._keep(chunk)
            yield chunk
        self._complete = True

    async def aclose(self):
        try:
            await self._inner.aclose()
        finally:
            self._record()

    def __del__(self):
        try:
            self._record()
        except Exception:
            pass
)py";

PyObject* compile_helpers() {
    PyRef globals = PyRef::steal(PyDict_New());
    PyRef name = PyRef::steal(PyUnicode_FromString("vantorel_community"));
    if (!globals || !name || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0 ||
        PyDict_SetItemString(globals.get(), "__name__", name.get()) < 0) {
        return nullptr;
    }
    PyRef code = PyRef::steal(Py_CompileString(kSource, "<vantorel_community>", Py_file_input));
    if (!code) {
        return nullptr;
    }
    PyRef done = PyRef::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
    if (!done) {
        return nullptr;
    }
    return globals.release();
}

}  // namespace

PyObject* python_helper(const char* name) {
    static std::atomic<PyObject*> cell{nullptr};
    PyObject* globals = install_once(cell, compile_helpers);
    if (globals == nullptr) {
        return nullptr;
    }
    PyObject* helper = PyDict_GetItemString(globals, name);
    if (helper == nullptr) {
        PyErr_Format(PyExc_SystemError, "no helper named %s", name);
    }
    return helper;
}

}  // namespace vantorel::python
