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


def content_decoder(response):
    """A new decoder of the response's Content-Encoding, made by the response's own library as the
    test's response makes its own, so that the body recorded is the one the test would read."""
    cls = response_class(response)
    if cls is None:
        raise TypeError("not an httpx response")
    decoder = cls(200, headers=response.headers, stream=())._get_content_decoder()
    # Encodings the library does not decode leave the body as it is sent.
    return None if type(decoder).__name__ == "IdentityDecoder" else decoder


def requests_sent_response(traceback, request):
    """The response that requests' Session.send had received to `request` when the exception whose
    traceback this is ended the call, or None when none had come. The first frame of that send is
    the call's own; those past it belong to the redirects it followed, each its own call."""
    while traceback is not None:
        frame = traceback.tb_frame
        if frame.f_code.co_name == "send" and frame.f_globals.get("__name__") == "requests.sessions":
            names = frame.f_locals
            return names.get("r") if names.get("request") is request else None
        traceback = traceback.tb_next
    return None


# A piece of a compressed stream is decoded this many bytes at a time, so that what one step
# produces stays bounded (deflate expands at most about a thousandfold).
DECODED_STEP = 4096


class RecordingStream:
    """Passes the raw byte stream of an httpx response through as it is, hands each piece the test
    reads to `keep` (decoded as the response's Content-Encoding says, a bounded step at a time), and
    records the exchange once, when the response is closed or collected unclosed. `keep` answers
    False once the body is past its cap; the body is recorded only when the test read the stream to
    its end and every piece was kept."""

    def __init__(self, inner, response, keep, finish):
        self._inner = inner
        self._response = response
        self._keep = keep
        self._finish = finish
        self._decoder = None
        self._complete = False
        try:
            if "content-encoding" in response.headers:
                self._decoder = content_decoder(response)
        except Exception:
            self._drop()

    def _drop(self):
        keep, self._keep, self._decoder = self._keep, None, None
        if keep is not None:
            keep(None)

    def _decoded(self, chunk):
        decode, keep = self._decoder.decode, self._keep
        for start in range(0, len(chunk), DECODED_STEP):
            if not keep(decode(chunk[start : start + DECODED_STEP])):
                return False
        return True

    def _take(self, chunk):
        if self._keep is None:
            return
        try:
            kept = self._keep(chunk) if self._decoder is None else self._decoded(chunk)
        except Exception:
            kept = False
        if not kept:
            self._drop()

    def _end(self):
        if self._keep is not None and self._decoder is not None:
            try:
                if not self._keep(self._decoder.flush()):
                    self._drop()
            except Exception:
                self._drop()
        self._complete = True

    def _record(self):
        finish, self._finish = self._finish, None
        if finish is not None:
            complete = self._complete and self._keep is not None
            self._keep = self._decoder = None
            finish(self._response, complete)

    def __iter__(self):
        for chunk in self._inner:
            self._take(chunk)
            yield chunk
        self._end()

    def close(self):
        try:
            self._inner.close()
        finally:
            self._record()

    async def __aiter__(self):
        async for chunk in self._inner:
            self._take(chunk)
            yield chunk
        self._end()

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
