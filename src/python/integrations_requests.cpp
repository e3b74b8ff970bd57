#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "python/exchange.hpp"
#include "python/integrations.hpp"
#include "python/integrations_shared.hpp"
#include "python/kept_body.hpp"
#include "python/python_helpers.hpp"
#include "python/readers.hpp"
#include "python/record_step.hpp"

// requests: a tracked session records in its `send` what the adapters it sends through carried.

namespace vantorel::python {
namespace {

constexpr const char* kSessionParams[] = {"session"};

constexpr char kRequestsPluginNew[] = "RequestsPlugin.__new__()";
constexpr Signature kRequestsTrackSession{"RequestsPlugin.track_session()", kSessionParams, 1, {}};
constexpr Signature kRequestsRecord{"RequestsPlugin.record()", kRecordParams, 1, {}};
constexpr char kResponseHookNew[] = "ResponseHook.__new__()";
constexpr Signature kResponseHookCall{"ResponseHook.__call__()", kResponseParams, 1, {}};

// Wraps the session's `send`, through which the session records, and its `request`, which puts the
// tracking back in front of a `send` replaced after tracking began; false with the exception set.
bool wrap_requests_send(PyObject* coverage, PyObject* session);

PyObject* requests_track_session(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kRequestsTrackSession, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        PyObject* session = bound[0];
        PyRef session_type = module_attribute("requests", "Session");
        if (!session_type) {
            return nullptr;
        }
        const int is_session = PyObject_IsInstance(session, session_type.get());
        if (is_session < 0) {
            return nullptr;
        }
        if (is_session == 0) {
            PyErr_SetString(PyExc_TypeError, "Expected a `requests.Session` instance");
            return nullptr;
        }
        // The hooks are checked as they always were, but left as the test set them: the session
        // records in its `send`, so that the hook lists the test reads hold only its own hooks and
        // the session, its prepared requests and responses pickle as untracked ones do.
        PyRef hooks;
        PyRef list;
        if (!response_hook_list(session, "hooks", "Session hooks must be a dictionary",
                                "Session response hooks must be a list", hooks, list) ||
            !wrap_requests_send(coverage_of(self), session)) {
            return nullptr;
        }
        return Py_NewRef(session);
    });
}

PyObject* requests_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return record_with(kRequestsRecord, self, args, nargs, kwnames,
                       [](PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp) {
                           return convert_requests_exchange(coverage, request, response, timestamp);
                       });
}

PyObject* requests_response_hook(PyObject* self, PyObject* /*unused*/) {
    return boundary([&]() -> PyObject* { return new_bound(get_response_hook_type(), coverage_of(self)); });
}

// response, timestamp=None, **ignored
PyObject* response_hook_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[2];
        PyRef extra;
        if (!bind_arguments(kResponseHookCall, args, kwargs, bound, &extra)) {
            return nullptr;
        }
        PyObject* response = bound[0];
        PyObject* timestamp = bound[1];
        if (coverage_of(self) == nullptr) {
            Py_RETURN_NONE;
        }
        // requests passes the call's `stream` to its hooks: the body of a response the caller
        // streams is the caller's to read, so it is recorded without one.
        bool streamed = false;
        {
            if (PyObject* stream = PyDict_GetItemString(extra.get(), "stream")) {
                const int truth = PyObject_IsTrue(stream);
                if (truth < 0) {
                    return nullptr;
                }
                streamed = truth == 1;
            }
        }
        PyRef request = PyRef::steal(PyObject_GetAttrString(response, "request"));
        if (!request) {
            return nullptr;
        }
        return none_or_null(convert_requests_exchange(coverage_of(self), request.get(), response, timestamp, !streamed,
                                                      OnUnholdable::CountDropped));
    });
}

PyMethodDef requests_plugin_methods[] = {
    {"track_session", fastcall(requests_track_session), METH_FASTCALL | METH_KEYWORDS,
     "track_session($self, session)\n--\n\n"},
    {"record", fastcall(requests_record), METH_FASTCALL | METH_KEYWORDS,
     "record($self, request, response=None, timestamp=None)\n--\n\n"},
    {"response_hook", requests_response_hook, METH_NOARGS, "response_hook($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kRequestsPluginDoc[] = "RequestsPlugin(coverage)\n--\n\n";
PyType_Spec requests_plugin_spec = {"vantorel_community.RequestsPlugin", sizeof(BoundObject), 0, kFlags,
                                    plugin_slots<kRequestsPluginDoc, kRequestsPluginNew, requests_plugin_methods>};

constexpr char kResponseHookDoc[] = "ResponseHook(coverage)\n--\n\n";
PyType_Spec response_hook_spec = {"vantorel_community.ResponseHook", sizeof(BoundObject), 0, kFlags,
                                  hook_slots<kResponseHookDoc, kResponseHookNew, response_hook_call>};

bool wrap_requests_send(PyObject* coverage, PyObject* session) {
    if (!wrap_owner_method(coverage, session, "send", WrapperRole::RequestsSend)) {
        return false;
    }
    // A session-like object without `request` sends through `send` alone.
    PyRef request = PyRef::steal(PyObject_GetAttrString(session, "request"));
    if (!request) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return false;
        }
        PyErr_Clear();
        return true;
    }
    return wrap_owner_method(coverage, session, "request", WrapperRole::RequestsRequest);
}

// True when the prepared request's response hooks hold a hook bound to `coverage` (one the test
// registered with `response_hook()`), which records the exchange itself.
bool holds_own_hook(PyObject* prepared, PyObject* coverage) {
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(prepared, "hooks"));
    PyRef list = hooks ? PyRef::steal(PyObject_GetItem(hooks.get(), response_key())) : PyRef();
    PyRef iterator = list ? PyRef::steal(PyObject_GetIter(list.get())) : PyRef();
    bool found = false;
    if (iterator) {
        while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
            if (Py_TYPE(item.get()) == get_response_hook_type() && coverage_of(item.get()) == coverage) {
                found = true;
                break;
            }
        }
    }
    PyErr_Clear();
    return found;
}

// One exchange a requests adapter carried for a tracked call: the request as sent, the response as
// received, and, unless the caller streams it, the capture of the body requests reads for the test.
struct RequestsExchange {
    PyRef request;
    PyRef response;
    PyRef capture;  // a BodyCapture in place of the raw stream's `stream`, or none
    PyRef kept;     // the body it keeps
    bool streamed;
    double arrived;
    // Reading `content` reads nothing more from the network: the call returned this response (requests
    // read its body unless streamed), or it has no raw stream (a response a mocking adapter built).
    bool content_at_hand = false;
    // Not a requests Response (a mock's MagicMock, a test's fake): passed on untouched, never read,
    // and counted among the dropped requests.
    bool foreign = false;
};

// A tracked session's call of `send`. requests sends through an adapter, and every exchange of the
// call passes one: the response to the call's own request, and those that an auth handler or hook
// re-sends through the response's adapter (digest authentication's answer to the 401). The adapter
// is the one the session's `get_adapter` picks, which a mocking library may replace (requests-mock
// answers through its own), so the call meets each response twice over: where a mounted adapter
// returns it, and in a response hook that the call puts first in its request's hooks while it runs,
// which also makes the adapter that carried the response one of the call's. A followed redirect is a
// call of its own (requests calls `send` again for each hop). The call records what its adapters
// carried once it ends, when requests has read the bodies (or given up on one) and whatever ended
// the call, a hook of the test's own raising included, is known.
struct RequestsCall {
    PyObject* coverage;  // held by the wrapper, which outlives the call
    PyObject* session;   // identity only
    PyObject* prepared;  // identity only
    PyObject* tracker;   // the wrapper that runs the call, identity only
    // The session's adapters and those its responses came from: another session's that a hook calls
    // during the call (sharing an adapter) does not record into this call.
    std::vector<PyRef> adapters;
    bool closed = false;
    // Adapter sends of this call running: one that hands the request on to another of the call's
    // adapters carries one exchange, which the outermost records, as requests receives it.
    int adapter_depth = 0;
    std::vector<RequestsExchange> exchanges{};
    // What the same call's inner tracking read for another map (a session tracked by two maps).
    std::vector<http::Interaction> inherited{};
    // A tracked call of the same map ran inside this one (the same request re-sent, a session that
    // hands the request on to another tracked session) and recorded what it carried.
    bool inner_recorded = false;
};

constexpr const char* kRequestsCallCapsule = "vantorel_community.requests_call";

void requests_call_destructor(PyObject* capsule) {
    delete static_cast<RequestsCall*>(PyCapsule_GetPointer(capsule, kRequestsCallCapsule));
}

// The context variable that holds the innermost tracked call: per thread, and per task or greenlet
// where those switch on one thread.
PyObject* requests_call_var() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyContextVar_New("vantorel_community.requests_call", nullptr); });
}

// The innermost tracked call still running in this context, or nullptr.
RequestsCall* current_requests_call(PyRef& holder) {
    PyObject* var = requests_call_var();
    PyObject* value = nullptr;
    if (var == nullptr || PyContextVar_Get(var, nullptr, &value) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    holder = PyRef::steal(value);
    if (!holder) {
        return nullptr;
    }
    auto* call = static_cast<RequestsCall*>(PyCapsule_GetPointer(holder.get(), kRequestsCallCapsule));
    PyErr_Clear();
    return call != nullptr && !call->closed ? call : nullptr;
}

// Saves the exception being raised and puts it back as it was, whatever ran in between.
class KeptException {
public:
    KeptException() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~KeptException() {
        PyErr_Clear();
        PyErr_Restore(type_, value_, traceback_);
    }
    KeptException(const KeptException&) = delete;
    KeptException& operator=(const KeptException&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// The truth of an adapter call's `stream` (its second parameter); one that cannot be told counts
// as streaming, so that no body is read for it.
bool streams(PyObject* args, PyObject* kwargs) {
    PyObject* stream = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr;
    if (stream == nullptr && PyTuple_GET_SIZE(args) > 1) {
        stream = PyTuple_GET_ITEM(args, 1);
    }
    if (stream == nullptr) {
        return false;
    }
    const int truth = PyObject_IsTrue(stream);
    PyErr_Clear();
    return truth != 0;
}

// The request argument of a send (its first parameter, or `request`), borrowed; nullptr without one.
PyObject* request_argument(PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) > 0) {
        return PyTuple_GET_ITEM(args, 0);
    }
    return kwargs != nullptr ? PyDict_GetItemString(kwargs, "request") : nullptr;
}

// Puts a capture in place of the raw stream's `stream`, through which requests reads and decodes
// the body: the body kept is then the one requests handed the test, and a read that failed (a
// body requests gives up) is known as one. Without a raw stream to capture, `capture` stays empty.
void install_body_capture(PyObject* response, RequestsExchange& exchange) {
    PyObject* capture_type = python_helper("BodyCapture");
    PyRef raw = capture_type != nullptr ? PyRef::steal(PyObject_GetAttrString(response, "raw")) : PyRef();
    exchange.content_at_hand = raw.get() == Py_None;
    PyRef stream = raw && raw.get() != Py_None ? PyRef::steal(PyObject_GetAttrString(raw.get(), "stream")) : PyRef();
    PyRef kept = stream ? new_kept_body() : PyRef();
    PyRef keep = kept ? PyRef::steal(PyCFunction_New(&kept_keep_def, kept.get())) : PyRef();
    PyRef capture =
        keep ? PyRef::steal(PyObject_CallFunctionObjArgs(capture_type, stream.get(), keep.get(), nullptr)) : PyRef();
    if (capture && PyObject_SetAttrString(raw.get(), "stream", capture.get()) >= 0) {
        exchange.capture = std::move(capture);
        exchange.kept = std::move(kept);
    }
    PyErr_Clear();
}

// Takes the capture out of the raw stream again, where it is still the raw stream's own attribute.
void remove_body_capture(PyObject* response, PyObject* capture) {
    PyRef raw = PyRef::steal(PyObject_GetAttrString(response, "raw"));
    PyRef dict = raw ? PyRef::steal(PyObject_GetAttrString(raw.get(), "__dict__")) : PyRef();
    if (dict && PyDict_Check(dict.get()) && PyDict_GetItemString(dict.get(), "stream") == capture) {
        PyDict_DelItemString(dict.get(), "stream");
    }
    PyErr_Clear();
}

// The body to record of a response whose body the caller does not stream: the one requests read
// for the test. Absent when the read failed (requests gave the body up, or it does not decode), when
// the body is past the cap, and when nothing read it: a hook of the test's own raised before
// requests read it, or put another response in its place. What the test did not read is never read
// here: its exception comes as soon as untracked, however slow or long the body.
std::optional<std::string> received_body(RequestsExchange& exchange) {
    if (!exchange.capture) {
        if (!exchange.content_at_hand) {
            return std::nullopt;
        }
        PyRef content = PyRef::steal(PyObject_GetAttrString(exchange.response.get(), "content"));
        std::optional<std::string> out;
        if (content && PyBytes_Check(content.get()) &&
            static_cast<std::size_t>(PyBytes_GET_SIZE(content.get())) <= kKeptBodyBytes) {
            out.emplace(PyBytes_AS_STRING(content.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(content.get())));
        }
        PyErr_Clear();
        return out;
    }
    auto state = [&](const char* name) {
        PyRef value = PyRef::steal(PyObject_GetAttrString(exchange.capture.get(), name));
        const int truth = value ? PyObject_IsTrue(value.get()) : -1;
        PyErr_Clear();
        return truth == 1;
    };
    const bool complete = state("complete");
    remove_body_capture(exchange.response.get(), exchange.capture.get());
    std::optional<std::string> body = take_kept(*kept_of(exchange.kept.get()));
    if (!complete) {
        body.reset();
    }
    return body;
}

bool is_call_adapter(const RequestsCall& call, PyObject* adapter) {
    return std::any_of(call.adapters.begin(), call.adapters.end(),
                       [&](const PyRef& known) { return known.get() == adapter; });
}

// True when `response` is a requests Response (or of a subclass); a mock's MagicMock or a test's
// fake is not, and is never read.
bool is_requests_response(PyObject* response) {
    static std::atomic<PyObject*> cell{nullptr};
    PyObject* type = install_once(cell, [] { return module_attribute("requests.models", "Response").release(); });
    const int is = type != nullptr ? PyObject_IsInstance(response, type) : 0;
    PyErr_Clear();
    return is == 1;
}

// Joins the exchange of `response` to the call, once however many ways it is met.
void join_exchange(RequestsCall& call, PyObject* request, PyObject* response, bool streamed) {
    if (std::any_of(call.exchanges.begin(), call.exchanges.end(),
                    [&](const RequestsExchange& known) { return known.response.get() == response; })) {
        return;
    }
    RequestsExchange exchange{PyRef::borrow(request), PyRef::borrow(response), PyRef(), PyRef(), streamed,
                              now_unix_seconds()};
    exchange.foreign = !is_requests_response(response);
    if (!exchange.streamed && !exchange.foreign) {
        install_body_capture(response, exchange);
    }
    try {
        call.exchanges.push_back(std::move(exchange));
    } catch (const std::bad_alloc&) {
        // The test's call goes on; only this exchange goes unrecorded.
    }
}

// The tracking's wrapper that is the adapter's own `send`, or nullptr; `dict` holds the adapter's
// attributes.
WrapperObject* adapter_wrapper(PyObject* adapter, PyRef& dict) {
    dict = PyRef::steal(PyObject_GetAttrString(adapter, "__dict__"));
    PyObject* send = dict && PyDict_Check(dict.get()) ? PyDict_GetItemString(dict.get(), "send") : nullptr;
    WrapperObject* present = send != nullptr ? wrapper_behind(send) : nullptr;
    PyErr_Clear();
    return present != nullptr && present->role == WrapperRole::RequestsAdapter ? present : nullptr;
}

// Wraps the send of `adapter` for every map while a tracked call uses it: it hands each exchange to
// the tracked call that runs it. Each use is ended by release_adapter.
void use_adapter(PyObject* adapter) {
    PyRef dict;
    if (WrapperObject* present = adapter_wrapper(adapter, dict)) {
        ++present->users;
    } else if (PyObject* placed = wrap_owner_method(nullptr, adapter, "send", WrapperRole::RequestsAdapter)) {
        wrapper(placed)->users = 1;
    }
    PyErr_Clear();
}

// Ends a use of the adapter; the last one puts back what the adapter held, so that an adapter holds
// no trace of the tracking between calls (its copies and pickles are untracked ones).
void release_adapter(PyObject* adapter) {
    KeptException kept;
    PyRef dict;
    WrapperObject* present = adapter_wrapper(adapter, dict);
    if (present != nullptr && --present->users == 0) {
        if (present->replaced_instance) {
            PyDict_SetItemString(dict.get(), "send", present->wrapped);
        } else {
            PyDict_DelItemString(dict.get(), "send");
        }
    }
    PyErr_Clear();
}

// The step of the hook (a CallHook, which pickles as an inert one) a tracked call puts first in its
// request's response hooks while it runs (see RequestsCall), bound to the call's capsule. It runs before any hook of
// the test's own can raise, and ignores a response of another call that shares the request's hooks (a redirect's copy
// of the request shares them with the call that follows it).
PyObject* requests_call_hook(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        auto* call = static_cast<RequestsCall*>(PyCapsule_GetPointer(capsule, kRequestsCallCapsule));
        PyObject* response = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
        PyRef holder;
        if (call == nullptr || response == nullptr || current_requests_call(holder) != call) {
            PyErr_Clear();
            Py_RETURN_NONE;
        }
        if (!is_requests_response(response)) {
            join_exchange(*call, call->prepared, response, true);
            Py_RETURN_NONE;
        }
        PyRef connection = PyRef::steal(PyObject_GetAttrString(response, "connection"));
        PyErr_Clear();
        if (connection && connection.get() != Py_None && !is_call_adapter(*call, connection.get())) {
            use_adapter(connection.get());
            // The call records what this adapter carries from now on (an auth handler's next leg).
            try {
                call->adapters.push_back(std::move(connection));
            } catch (const std::bad_alloc&) {
            }
        }
        PyRef request = PyRef::steal(PyObject_GetAttrString(response, "request"));
        PyErr_Clear();
        if (request && request.get() != Py_None) {
            join_exchange(*call, request.get(), response, streams(args, kwargs));
        }
        Py_RETURN_NONE;
    });
}

PyMethodDef requests_call_hook_def = {"response_hook", fastcall(requests_call_hook), METH_VARARGS | METH_KEYWORDS,
                                      nullptr};

// Puts the call's hook first in the prepared request's response hooks; the list it went into, or
// none where the request has no such list (the adapters alone then meet its exchanges).
PyRef insert_call_hook(PyObject* prepared, PyObject* hook) {
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(prepared, "hooks"));
    PyRef list =
        hooks && PyDict_Check(hooks.get()) ? PyRef::steal(PyObject_GetItem(hooks.get(), response_key())) : PyRef();
    if (!list || !PyList_Check(list.get()) || PyList_Insert(list.get(), 0, hook) < 0) {
        PyErr_Clear();
        return PyRef();
    }
    return list;
}

// Takes the call's hook out of the list again, so that the request holds the test's hooks alone.
void remove_call_hook(PyObject* list, PyObject* hook) {
    KeptException kept;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        if (PyList_GET_ITEM(list, i) == hook) {
            PySequence_DelItem(list, i);
            break;
        }
    }
    PyErr_Clear();
}

}  // namespace

// The adapter's send of a tracked call: the exchange it carried joins the call; a send outside any
// tracked call (the adapter of an untracked session) records nothing.
PyObject* requests_adapter_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    if (!method) {
        return nullptr;
    }
    PyRef holder;
    RequestsCall* call = current_requests_call(holder);
    PyObject* request = request_argument(args, kwargs);
    if (call == nullptr || request == nullptr || !is_call_adapter(*call, obj->owner)) {
        return PyObject_Call(method.get(), args, kwargs);
    }
    const bool outermost = call->adapter_depth == 0;
    ++call->adapter_depth;
    PyRef response = PyRef::steal(PyObject_Call(method.get(), args, kwargs));
    --call->adapter_depth;
    if (response && outermost) {
        join_exchange(*call, request, response.get(), streams(args, kwargs));
    }
    return response.release();
}

namespace {

// Wraps the send of every adapter mounted on the session (those mounted after tracking began
// included, at the next call), once for every map: it hands each exchange to the tracked call that
// runs it. Returns the adapters, whose exchanges are the call's.
std::vector<PyRef> wrap_mounted_adapters(PyObject* session) {
    PyRef adapters = PyRef::steal(PyObject_GetAttrString(session, "adapters"));
    std::vector<PyRef> mounted;
    if (adapters && PyDict_Check(adapters.get())) {
        CriticalSection section(adapters.get());
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(adapters.get(), &position, &key, &value)) {
            mounted.push_back(PyRef::borrow(value));
        }
    }
    // An adapter mounted under several prefixes is used once.
    std::vector<PyRef> distinct;
    for (PyRef& adapter : mounted) {
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&](const PyRef& known) { return known.get() == adapter.get(); })) {
            use_adapter(adapter.get());
            distinct.push_back(std::move(adapter));
        }
    }
    PyErr_Clear();
    return distinct;
}

// The response a call returned without any adapter the tracking reaches having carried it (an
// adapter that a mocking library substitutes inside `send`, a cached response): the first of its
// history when it followed redirects (the answer to the call's own request), with its body unless
// the caller streams it.
void read_returned_response(PyObject* session, PyObject* prepared, PyObject* kwargs, PyObject* response, double started,
                            std::vector<RequestsExchange>& out) {
    if (!is_requests_response(response)) {
        RequestsExchange exchange{PyRef::borrow(prepared), PyRef::borrow(response), PyRef(), PyRef(), true, started};
        exchange.foreign = true;
        out.push_back(std::move(exchange));
        return;
    }
    PyRef chosen = PyRef::borrow(response);
    PyRef history = PyRef::steal(PyObject_GetAttrString(response, "history"));
    if (history && PyList_Check(history.get()) && PyList_GET_SIZE(history.get()) > 0) {
        chosen = PyRef::borrow(PyList_GET_ITEM(history.get(), 0));
    }
    PyErr_Clear();
    // A call that leaves `stream` out streams as its session does.
    PyObject* stream = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr;
    PyRef session_stream;
    if (stream == nullptr) {
        session_stream = PyRef::steal(PyObject_GetAttrString(session, "stream"));
        stream = session_stream.get();
    }
    const bool streamed = stream != nullptr && PyObject_IsTrue(stream) != 0;
    PyErr_Clear();
    PyRef request = PyRef::steal(PyObject_GetAttrString(chosen.get(), "request"));
    if (!request) {
        PyErr_Clear();
        request = PyRef::borrow(prepared);
    }
    out.push_back(RequestsExchange{std::move(request), std::move(chosen), PyRef(), PyRef(), streamed, started, true});
}

// Reads and records the exchanges of a tracked call that ended, in the order they arrived, and
// hands what it read to an outer tracked call. An exchange that cannot be read (a mock's response,
// a status or header of the wrong type) is counted among the dropped requests and never raises into
// the test; `strict` (the call returned) raises only a failure of the map to record.
bool finish_requests_call(RequestsCall& call, RequestsCall* outer, bool hooked, bool strict) {
    std::vector<http::Interaction> read;
    for (RequestsExchange& exchange : call.exchanges) {
        std::optional<std::string> body;
        if (!exchange.streamed && !exchange.foreign) {
            body = received_body(exchange);
        }
        std::optional<http::Interaction> interaction;
        if (exchange.foreign || !read_requests_exchange(call.coverage, exchange.request.get(), exchange.response.get(),
                                                        std::move(body), exchange.arrived, interaction)) {
            PyErr_Clear();
            if (!hooked && !count_dropped_request(call.coverage)) {
                PyErr_Clear();
            }
            continue;
        }
        if (interaction) {
            read.push_back(std::move(*interaction));
        }
    }
    call.exchanges.clear();
    for (http::Interaction& inherited : call.inherited) {
        read.push_back(std::move(inherited));
    }
    call.inherited.clear();
    std::stable_sort(read.begin(), read.end(),
                     [](const http::Interaction& a, const http::Interaction& b) { return a.timestamp < b.timestamp; });
    if (!hooked) {
        for (const http::Interaction& interaction : read) {
            if (!record_into_map(call.coverage, interaction)) {
                if (strict) {
                    return false;
                }
                PyErr_Clear();
            }
        }
    }
    // The same call through a second tracking of the session records what this one read again (a
    // session tracked twice records every exchange twice). Any other outer call of the same map (the
    // same request re-sent through this tracking, a session that hands it on to another) leaves to
    // this one what it recorded.
    if (outer != nullptr && outer->session == call.session && outer->prepared == call.prepared &&
        outer->tracker != call.tracker) {
        for (http::Interaction& interaction : read) {
            outer->inherited.push_back(std::move(interaction));
        }
    } else if (outer != nullptr && outer->coverage == call.coverage) {
        outer->inner_recorded = true;
    }
    return true;
}

}  // namespace

// A tracked session's send: runs the call as the untracked session would, with the call's context
// set for its adapters, then records what they carried (see RequestsCall).
PyObject* requests_send_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyObject* prepared = request_argument(args, kwargs);
    PyObject* var = requests_call_var();
    PyRef method = var != nullptr ? untracked_method(*obj) : PyRef();
    if (!method) {
        return nullptr;
    }
    if (prepared == nullptr) {
        return PyObject_Call(method.get(), args, kwargs);
    }
    const bool hooked = holds_own_hook(prepared, obj->coverage);
    std::vector<PyRef> adapters = wrap_mounted_adapters(obj->owner);
    PyRef outer_holder;
    RequestsCall* outer = current_requests_call(outer_holder);
    auto* call =
        new RequestsCall{obj->coverage, obj->owner, prepared, reinterpret_cast<PyObject*>(obj), std::move(adapters)};
    PyRef capsule = PyRef::steal(PyCapsule_New(call, kRequestsCallCapsule, requests_call_destructor));
    if (!capsule) {
        delete call;
        return nullptr;
    }
    PyObject* hook_type = hooked ? nullptr : python_helper("CallHook");
    PyRef step = hook_type != nullptr ? PyRef::steal(PyCFunction_New(&requests_call_hook_def, capsule.get())) : PyRef();
    PyRef hook = step ? PyRef::steal(PyObject_CallOneArg(hook_type, step.get())) : PyRef();
    if (!hooked && !hook) {
        return nullptr;
    }
    PyRef token = PyRef::steal(PyContextVar_Set(var, capsule.get()));
    if (!token) {
        return nullptr;
    }
    PyRef hook_list = hook ? insert_call_hook(prepared, hook.get()) : PyRef();
    const double started = now_unix_seconds();
    PyRef response = PyRef::steal(PyObject_Call(method.get(), args, kwargs));
    if (hook_list) {
        remove_call_hook(hook_list.get(), hook.get());
    }
    {
        KeptException kept;
        if (PyContextVar_Reset(var, token.get()) < 0) {
            PyErr_Clear();
        }
    }
    call->closed = true;
    for (const PyRef& adapter : call->adapters) {
        release_adapter(adapter.get());
    }
    if (!response) {
        KeptException kept;
        finish_requests_call(*call, outer, hooked, false);
        return nullptr;
    }
    if (call->exchanges.empty() && call->inherited.empty() && !call->inner_recorded) {
        read_returned_response(obj->owner, prepared, kwargs, response.get(), started, call->exchanges);
    }
    if (!finish_requests_call(*call, outer, hooked, true)) {
        return nullptr;
    }
    return response.release();
}

namespace {

// True when `send` is, or calls, the tracked send of `coverage`.
bool sends_into(PyObject* send, PyObject* coverage) {
    for (WrapperObject* tracking = wrapper_behind(send);
         tracking != nullptr && tracking->role == WrapperRole::RequestsSend;
         tracking = wrapper_behind(tracking->wrapped)) {
        if (tracking->coverage == coverage) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A tracked session's `request`, through which its request methods send: where the session's `send`
// is no longer the tracked one (requests-mock's Mocker(session=...) replaces it for as long as it
// runs, and puts back what it found), the tracking goes in front of it for this call, and is taken
// away again afterwards, so that the session holds what the test or the mock left in it.
PyObject* requests_request_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    if (!method) {
        return nullptr;
    }
    PyRef key = PyRef::steal(PyUnicode_InternFromString("send"));
    PyRef send = key ? PyRef::steal(PyObject_GetAttr(obj->owner, key.get())) : PyRef();
    if (!send || sends_into(send.get(), obj->coverage)) {
        PyErr_Clear();
        return PyObject_Call(method.get(), args, kwargs);
    }
    PyRef dict = PyRef::steal(PyObject_GetAttrString(obj->owner, "__dict__"));
    PyErr_Clear();
    PyRef own =
        dict && PyDict_Check(dict.get()) ? PyRef::borrow(PyDict_GetItemWithError(dict.get(), key.get())) : PyRef();
    PyErr_Clear();
    if (!wrap_owner_method(obj->coverage, obj->owner, "send", WrapperRole::RequestsSend)) {
        PyErr_Clear();
        return PyObject_Call(method.get(), args, kwargs);
    }
    PyRef placed = PyRef::steal(PyObject_GetAttr(obj->owner, key.get()));
    PyErr_Clear();
    PyRef response = PyRef::steal(PyObject_Call(method.get(), args, kwargs));
    KeptException kept;
    PyRef now = dict ? PyRef::borrow(PyDict_GetItemWithError(dict.get(), key.get())) : PyRef();
    if (now && now.get() == placed.get()) {
        if (own) {
            PyDict_SetItem(dict.get(), key.get(), own.get());
        } else {
            PyDict_DelItem(dict.get(), key.get());
        }
    }
    PyErr_Clear();
    return response.release();
}

VC_TYPE_GETTER(get_requests_plugin_type, requests_plugin_spec, "RequestsPlugin")
VC_TYPE_GETTER(get_response_hook_type, response_hook_spec, "ResponseHook")

PyObject* coverage_map_requests(PyObject* self, void* /*closure*/) {
    return plugin_for(self, get_requests_plugin_type());
}

}  // namespace vantorel::python
