"""Python-side helpers of the vantorel_community extension module, loaded by it on first use.

Only Python code can make some of the objects the client integrations need: a native coroutine (the
one kind of awaitable that asyncio.run, asyncio.create_task and inspect.iscoroutine all accept), an
async method that is a coroutine function, the method through which a tracked httpx client sends
each exchange, and the stand-ins for a response's byte stream, which pass the pieces through as they
come. Nothing here is meant to be imported by tests or users.
"""


import contextvars
import functools
import types


async def await_call(awaitable):
    return await awaitable


def inert_hook(response, *args, **kwargs):
    """What the hook of a tracked requests call is in a pickled or copied request: nothing."""
    return None


def _inert_hook():
    return inert_hook


class CallHook:
    """The hook a tracked requests call puts first in its request's response hooks while it runs:
    passes the response to `step`. A hook of the test's own may pickle or copy the response, and
    with it the request and this hook, which then becomes inert_hook."""

    __slots__ = ("_step",)

    def __init__(self, step):
        self._step = step

    def __call__(self, response, *args, **kwargs):
        return self._step(response, *args, **kwargs)

    def __reduce__(self):
        return _inert_hook, ()



# What one decoding step may produce at most: however far an encoding expands (brotli turns a few
# kilobytes into gibibytes), what the tracking holds beside the kept body stays this small.
DECODED_STEP = 1 << 16


class ZlibStage:
    """gzip, or deflate with or without its zlib wrapper (the wrapper tried first, as httpx does)."""

    def __init__(self, wbits, raw_retry=False):
        import zlib

        self._zlib = zlib
        self._decompressor = zlib.decompressobj(wbits)
        self._raw_retry = raw_retry

    def steps(self, data):
        retry, self._raw_retry = self._raw_retry, False
        produced = False
        try:
            for piece in self._drain(data):
                produced = True
                yield piece
        except self._zlib.error:
            if not retry or produced:
                raise
            self._decompressor = self._zlib.decompressobj(-self._zlib.MAX_WBITS)
            yield from self._drain(data)

    def _drain(self, data):
        decompressor = self._decompressor
        while not decompressor.eof:
            piece = decompressor.decompress(data, DECODED_STEP)
            data = decompressor.unconsumed_tail
            if piece:
                yield piece
            if not data and len(piece) < DECODED_STEP:
                break

    def finish(self):
        piece = self._decompressor.flush()
        return [piece] if piece else []


class BrotliStage:
    def __init__(self, module):
        self._decompressor = module.Decompressor()
        self._process = getattr(self._decompressor, "process", None) or self._decompressor.decompress
        self._seen = False

    def steps(self, data):
        if not data:
            return
        self._seen = True
        # The decoder may hold output back even while it would take more input: it is drained, a
        # bounded step at a time, until a step gives nothing, so that no output waits for input
        # that never comes (after the last piece).
        piece = self._process(data, output_buffer_limit=DECODED_STEP)
        while piece:
            yield piece
            if self._finished():
                return
            piece = self._process(b"", output_buffer_limit=DECODED_STEP)

    def _finished(self):
        is_finished = getattr(self._decompressor, "is_finished", None)
        return is_finished is not None and is_finished()

    def finish(self):
        # A stream cut short would otherwise be kept as a whole body.
        if self._seen and hasattr(self._decompressor, "is_finished") and not self._finished():
            raise ValueError("brotli data is incomplete")
        return []


class ZstdStage:
    """zstandard decodes without a bound on its output, but a block decodes to at most 128 KiB and
    takes at least four bytes: fed this much input, a step produces at most about 4 MiB."""

    INPUT = 128

    def __init__(self, module):
        self._module = module
        self._decompressor = module.ZstdDecompressor().decompressobj()
        self._seen = False

    def steps(self, data):
        for start in range(0, len(data), self.INPUT):
            self._seen = True
            piece = self._decode(data[start : start + self.INPUT])
            if piece:
                yield piece

    def _decode(self, data):
        if self._decompressor.eof:
            # A frame ended: the next one is decoded on its own, as httpx does.
            self._decompressor = self._module.ZstdDecompressor().decompressobj()
        out = self._decompressor.decompress(data)
        while self._decompressor.eof and self._decompressor.unused_data:
            unused = self._decompressor.unused_data
            self._decompressor = self._module.ZstdDecompressor().decompressobj()
            out += self._decompressor.decompress(unused)
        return out

    def finish(self):
        if self._seen and not self._decompressor.eof:
            raise ValueError("zstd data is incomplete")
        return []


def optional_module(*names):
    import importlib

    for name in names:
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    return None


class ContentDecoder:
    """Decodes a body as its Content-Encoding says, each coding undone in turn as httpx does (the
    last applied first; identity and codings httpx does not know pass as they are), in steps bounded
    by their output at every stage, so that no step holds more than DECODED_STEP per coding."""

    def __init__(self, response):
        stages = []
        for value in response.headers.get_list("content-encoding", split_commas=True):
            value = value.strip().lower()
            if value == "gzip":
                stages.append(lambda: ZlibStage(31))
            elif value == "deflate":
                stages.append(lambda: ZlibStage(15, raw_retry=True))
            elif value == "br":
                module = optional_module("brotlicffi", "brotli")
                if module is not None:
                    stages.append(lambda module=module: BrotliStage(module))
            elif value == "zstd":
                module = optional_module("zstandard")
                if module is not None:
                    stages.append(lambda module=module: ZstdStage(module))
        self.stages = [make() for make in reversed(stages)]

    def _through(self, index, data):
        if index == len(self.stages):
            if data:
                yield data
            return
        for piece in self.stages[index].steps(data):
            yield from self._through(index + 1, piece)

    def steps(self, data):
        return self._through(0, data)

    def finish(self):
        for index, stage in enumerate(self.stages):
            for piece in stage.finish():
                yield from self._through(index + 1, piece)


class RecordingStream:
    """Stands in for the byte stream of an httpx response (its `stream`): passes the raw pieces
    through as they are, hands each piece the test reads to `keep` (decoded as the response's
    Content-Encoding says, a bounded step at a time), and records the exchange once, when the
    response is closed or collected unclosed. `keep` answers False once the body is past its cap; the
    body is recorded only when the test read the stream to its end and every piece was kept. Made
    through recording_stream_type, as a subclass of httpx's public stream classes."""

    def __init__(self, inner, response, keep, finish):
        self._inner = inner
        self._response = response
        self._keep = keep
        self._finish = finish
        self._decoder = None
        self._complete = False
        try:
            if "content-encoding" in response.headers:
                self._decoder = ContentDecoder(response)
                if not self._decoder.stages:
                    self._decoder = None
        except Exception:
            self._drop()

    def _drop(self):
        keep, self._keep, self._decoder = self._keep, None, None
        if keep is not None:
            keep(None)

    def _decoded(self, pieces):
        keep = self._keep
        for piece in pieces:
            if not keep(piece):
                return False
        return True

    def _take(self, chunk):
        if self._keep is None:
            return
        try:
            kept = self._keep(chunk) if self._decoder is None else self._decoded(self._decoder.steps(chunk))
        except Exception:
            kept = False
        if not kept:
            self._drop()

    def _end(self):
        if self._keep is not None and self._decoder is not None:
            try:
                if not self._decoded(self._decoder.finish()):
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


_RECORDING_TYPES = {}


def recording_stream_type(stream, response):
    """The RecordingStream class that can stand in for `stream`, the byte stream of an httpx (or
    httpx2) response: a subclass of those of the module's public byte stream classes, SyncByteStream
    and AsyncByteStream, that `stream` is an instance of, as httpx checks before it reads one. None
    for any other stream (the exchange is then recorded without its body; the module's tests of
    recorded bodies fail should httpx drop those classes)."""
    import sys

    module = sys.modules.get(type(response).__module__.partition(".")[0])
    bases = tuple(
        base
        for base in (getattr(module, "SyncByteStream", None), getattr(module, "AsyncByteStream", None))
        if isinstance(base, type) and isinstance(stream, base)
    )
    if not bases:
        return None
    made = _RECORDING_TYPES.get(bases)
    if made is None:
        made = _RECORDING_TYPES.setdefault(bases, type("RecordingStream", (RecordingStream, *bases), {}))
    return made


# --- methods the tracking puts on a client ----------------------------------------------------

TRACKER = "_vantorel_tracker"


def class_attribute(owner, name):
    """`name` of the owner's class, bound to the owner as attribute lookup binds it."""
    for klass in type(owner).__mro__:
        found = vars(klass).get(name, TRACKER)
        if found is not TRACKER:
            get = getattr(type(found), "__get__", None)
            return found if get is None else get(found, owner, type(owner))
    raise AttributeError(name)


def as_method(owner, name, tracker, is_async):
    """Sets as the owner's `name` a method bound to the owner whose function is `tracker` (called
    with the owner first), so that introspection and a test's mock or autospec see a method as they
    would untracked; an async one is a coroutine function that awaits what `tracker` returns, with
    the name, docstring and signature of the method it replaces."""
    if is_async:
        replaced = getattr(owner, name)

        async def method(self, *args, **kwargs):
            return await tracker(self, *args, **kwargs)

        try:
            functools.update_wrapper(method, getattr(replaced, "__func__", replaced))
        except Exception:
            pass
        setattr(method, TRACKER, tracker)
    else:
        method = tracker
    bound = types.MethodType(method, owner)
    setattr(owner, name, bound)
    return bound


# --- httpx ------------------------------------------------------------------------------------

# The exchanges counted inside the tracked sends running in this context (a thread, a task): an
# exchange is one exchange, counted once into each map by the tracking nearest the wire that meets it,
# however many trackings of the map (a client tracked twice, a spy put between two) it passes.
_COUNTED = contextvars.ContextVar("vantorel_community.counted_exchanges", default=None)


class _Counted:
    """The (map, response) pairs counted inside one tracked send, handed to the send around it."""

    __slots__ = ("outer", "pairs")

    def __init__(self, outer):
        self.outer = outer
        self.pairs = []

    def holds(self, coverage, response):
        return any(known is coverage and seen is response for known, seen in self.pairs)


def _leave(counted, token):
    _COUNTED.reset(token)
    if counted.outer is not None:
        counted.outer.pairs.extend(counted.pairs)


def _count(counted, coverage, step, request, response, client):
    if not counted.holds(coverage, response):
        step(request, response, client)
        counted.pairs.append((coverage, response))


# httpx sends each exchange (each redirect and authentication leg) through this method of the client,
# which asks the transport, gives the response its request and returns it before the client hands it
# to its hooks. httpx offers no public method at that place; should it rename this one, tracking fails
# at once (track_httpx_client reads it), and the module's tests of tracked clients fail.
_SEND_ONE = "_send_single_request"


def _tracks(method, coverage):
    """True when `method`, or a tracked method it replaced, already tracks the client for `coverage`."""
    for _ in range(64):
        function = getattr(method, "__func__", None)
        tracked = getattr(function, "_vantorel_tracked", None)
        if tracked is None:
            return False
        if tracked[0] is coverage:
            return True
        method = tracked[1]
    return False


def track_httpx_client(client, coverage, step, is_async):
    """Tracks `client` for `coverage`: every exchange the client sends goes through
    `step(request, response, client)` as the transport hands it back, before the client's hooks see it.
    Nothing is set on the transports or the hook lists; a client already tracked for the map is left
    as it is."""
    present = getattr(client, _SEND_ONE)
    if _tracks(present, coverage):
        return client
    own = vars(client).get(_SEND_ONE, TRACKER)

    def untracked(owner):
        return own if own is not TRACKER else class_attribute(owner, _SEND_ONE)

    if is_async:

        async def method(self, request, *args, **kwargs):
            counted = _Counted(_COUNTED.get())
            token = _COUNTED.set(counted)
            try:
                response = await untracked(self)(request, *args, **kwargs)
                _count(counted, coverage, step, request, response, self)
                return response
            finally:
                _leave(counted, token)

    else:

        def method(self, request, *args, **kwargs):
            counted = _Counted(_COUNTED.get())
            token = _COUNTED.set(counted)
            try:
                response = untracked(self)(request, *args, **kwargs)
                _count(counted, coverage, step, request, response, self)
                return response
            finally:
                _leave(counted, token)

    try:
        functools.update_wrapper(method, getattr(present, "__func__", present))
    except Exception:
        pass
    method._vantorel_tracked = (coverage, own if own is not TRACKER else None)
    setattr(client, _SEND_ONE, types.MethodType(method, client))
    return client
