"""Python-side helpers of the vantorel_community extension module, loaded by it on first use.

Only Python code can make some of the objects the client integrations need: a native coroutine (the
one kind of awaitable that asyncio.run, asyncio.create_task and inspect.iscoroutine all accept), an
async method that is a coroutine function, the send of a tracked httpx client with the stand-ins it
puts on the client's transports, and the stand-ins for a response's byte stream, which pass the
pieces through as they come. Nothing here is meant to be imported by tests or users.
"""


import contextvars
import functools
import types


async def await_call(awaitable):
    return await awaitable


class BodyCapture:
    """Stands in for the `stream` method of a requests response's raw stream, through which requests
    reads and decodes the body: passes the pieces through as they come and hands each decoded one to
    `keep`. `complete` tells that the body was read to its end; a read that failed or stopped early
    (a body requests then gives up) leaves it false, and a second read drops what was kept."""

    def __init__(self, stream, keep):
        self._stream = stream
        self._keep = keep
        self.started = False
        self.complete = False

    def __call__(self, *args, **kwargs):
        first = not self.started
        self.started = True
        decoded = kwargs.get("decode_content", args[1] if len(args) > 1 else None) is True
        if not (first and decoded):
            self._keep(None)
        return self._pass(self._stream(*args, **kwargs), first)

    def _pass(self, pieces, first):
        keep = self._keep if first else None
        for piece in pieces:
            if keep is not None and not keep(piece):
                keep = None
            yield piece
        if first:
            self.complete = True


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


def tracker_of(method):
    """The tracking behind a method set by as_method, or None."""
    function = getattr(method, "__func__", None)
    return None if function is None else getattr(function, TRACKER, None)


# --- httpx ------------------------------------------------------------------------------------

# The tracked sends running in this context, innermost last: (client, tracking, step, transports).
_HTTPX_SENDS = contextvars.ContextVar("vantorel_community.httpx_sends", default=())


def httpx_transports(client):
    """The transports a client sends through: its own and those mounted on it. httpx offers no
    public way to read them; should it rename these attributes, the exchanges go uncounted and the
    module's tests of tracked clients fail."""
    found = [client._transport]
    found.extend(transport for transport in client._mounts.values() if transport is not None)
    return found


def _steps_for(transport):
    sends = _HTTPX_SENDS.get()
    if not sends:
        return ()
    client = sends[-1][0]
    steps = []
    for sender, tracking, step, transports in sends:
        if sender is client and transport in transports and step not in steps:
            steps.append(step)
    return steps


def _run_steps(steps, request, response, client):
    for step in steps:
        step(request, response, client)


def _transport_method(transport, name, is_async):
    """Puts a pass-through method on the transport for as long as a tracked send uses it, which runs
    the steps of the innermost tracked send of a client the transport belongs to, before the client
    hands the response to its hooks. Returns the method, or None where one of ours is there."""
    present = vars(transport).get(name, TRACKER)
    if tracker_of(present) is _transport_method:
        present.__func__.users += 1
        return None
    own = present

    def original(self):
        return own if own is not TRACKER else class_attribute(self, name)

    if is_async:

        async def method(self, request, *args, **kwargs):
            response = await original(self)(request, *args, **kwargs)
            _run_steps(_steps_for(self), request, response, _sending_client())
            return response

    else:

        def method(self, request, *args, **kwargs):
            response = original(self)(request, *args, **kwargs)
            _run_steps(_steps_for(self), request, response, _sending_client())
            return response

    # Named as the method it stands in for; nothing more is copied, as it lasts one send.
    method.__name__ = method.__qualname__ = name
    setattr(method, TRACKER, _transport_method)
    method.users = 1
    method.own = own
    bound = types.MethodType(method, transport)
    setattr(transport, name, bound)
    return bound


def _sending_client():
    sends = _HTTPX_SENDS.get()
    return sends[-1][0] if sends else None


def _release_transport(transport, name):
    present = vars(transport).get(name, TRACKER)
    if tracker_of(present) is not _transport_method:
        return
    function = present.__func__
    function.users -= 1
    if function.users == 0:
        if function.own is TRACKER:
            delattr(transport, name)
        else:
            setattr(transport, name, function.own)


class HttpxSend:
    """A tracked client's send: while it runs, every exchange a transport of the client carries goes
    through `step(request, response, client)`, before the client's own hooks see the response. The
    hook lists stay the test's alone."""

    def __init__(self, client, step, is_async):
        self.step = step
        self.is_async = is_async
        own = vars(client).get("send", TRACKER)
        self.own = own
        tracking = self
        name = "handle_async_request" if is_async else "handle_request"

        def enter(client):
            try:
                transports = httpx_transports(client)
            except AttributeError:
                # A client that dropped them since tracking began sends as it would untracked.
                transports = []
            for transport in transports:
                _transport_method(transport, name, is_async)
            token = _HTTPX_SENDS.set(_HTTPX_SENDS.get() + ((client, tracking, step, transports),))
            return token, transports

        def leave(token, transports):
            _HTTPX_SENDS.reset(token)
            for transport in transports:
                _release_transport(transport, name)

        def untracked(client):
            return own if own is not TRACKER else class_attribute(client, "send")

        if is_async:

            async def send(self, *args, **kwargs):
                token, transports = enter(self)
                try:
                    return await untracked(self)(*args, **kwargs)
                finally:
                    leave(token, transports)

        else:

            def send(self, *args, **kwargs):
                token, transports = enter(self)
                try:
                    return untracked(self)(*args, **kwargs)
                finally:
                    leave(token, transports)

        replaced = client.send
        try:
            functools.update_wrapper(send, getattr(replaced, "__func__", replaced))
        except Exception:
            pass
        setattr(send, TRACKER, self)
        client.send = types.MethodType(send, client)


def track_httpx_client(client, step, is_async):
    # Where httpx no longer has the attributes the transports are read from, tracking fails here,
    # loudly, rather than counting nothing.
    httpx_transports(client)
    HttpxSend(client, step, is_async)
    return client
