#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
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

// Wraps the session's `send`, `request`, `prepare_request` and `get_adapter` for `coverage`, unless
// it tracks the session already; false with the exception set.
bool wrap_requests_session(PyObject* coverage, PyObject* session);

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
        // records in its own methods, so that the hook lists the test reads hold only its own hooks
        // and the session, its prepared requests and responses pickle as untracked ones do.
        PyRef hooks;
        PyRef list;
        if (!response_hook_list(session, "hooks", "Session hooks must be a dictionary",
                                "Session response hooks must be a list", hooks, list) ||
            !wrap_requests_session(coverage_of(self), session)) {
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

bool wrap_requests_session(PyObject* coverage, PyObject* session) {
    PyRef send = PyRef::steal(PyObject_GetAttrString(session, "send"));
    if (!send) {
        return false;
    }
    // Tracking a session again for the same map changes nothing: an exchange is counted once.
    if (tracked_by(send.get(), coverage)) {
        return true;
    }
    if (!wrap_owner_method(coverage, session, "send", WrapperRole::RequestsSend)) {
        return false;
    }
    // A session-like object without `request`, `prepare_request` or `get_adapter` sends through `send`
    // alone.
    constexpr std::pair<const char*, WrapperRole> kOthers[] = {{"request", WrapperRole::RequestsRequest},
                                                               {"prepare_request", WrapperRole::RequestsPrepare},
                                                               {"get_adapter", WrapperRole::RequestsGetAdapter}};
    for (const auto& [name, role] : kOthers) {
        if (!wrap_owner_method(coverage, session, name, role)) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                return false;
            }
            PyErr_Clear();
        }
    }
    return true;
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

// One exchange met by a tracked call: the request as sent and the response as received.
struct RequestsExchange {
    PyRef request;
    PyRef response;
    double arrived;
    bool streamed;  // the caller streams the body, which is then its own to read
    // Not a requests Response (a mock's MagicMock, a test's fake): passed on untouched, never read,
    // and counted among the dropped requests.
    bool foreign = false;
    // An exchange of the call's own request (or of a copy of it, which shares its hooks), which the
    // call counts; the others are known only so that an exchange is never counted twice.
    bool of_call = false;
    // A 304 (Not Modified) a cache answered with the response it stored, which the test got in its
    // place: one exchange, counted with that response.
    bool revalidated = false;
    // An adapter's `send` returned it while the call ran (see AdapterSendObject): no store's response.
    bool produced = false;
    // The call's hook met it: its session's `send` handed it to the hooks (an adapter's answer, or a
    // store's where a cache hands those to the hooks as well).
    bool hooked = false;
    std::vector<PyRef> counted_by{};  // the maps that counted it already
};

// A tracked session's call of `send`, or of `request` (which prepares the request, then sends it
// through whatever `send` the session has by then: the tracked one, or one a mock or spy put in its
// place).
//
// One rule counts for every road: an exchange is a response an adapter produced for a request sent to
// the wire (or that a mock of `send`, standing for the wire, returned), and each production is counted
// once, by the tracked call nearest the wire that sees it. A call sees a production
// - through the adapters it reaches (the one its session's `get_adapter` picks, the `connection` of
//   each response its hook meets): while it runs, each holds a stand-in for its class's `send` on the
//   instance, which tells what the adapter returned, to whom (see AdapterSendObject): to a method of
//   its session (requests' `send`, a subclass's, retries included), an exchange of the call; to a hook, an
//   authentication or a worker thread of the test's, a leg, the call's where it returns it or keeps
//   it in a history; to another session's `send`, that session's;
// - where an adapter it reached takes no stand-in (it holds a `send` of the test's own, or has no
//   attribute dictionary), in the responses it built that the call returns or keeps in a history;
// - through a hook it puts first in its request's hooks while it runs, before a hook of the test's
//   can raise (where a mocking library put its own `get_adapter` in place);
// - where it saw none of these (a mock of `send` answered), in what it returned.
// A followed redirect, a request sent again by a hook or handed on to another session is a call of
// its own, inside this one. Calls run one inside another on a context variable: each exchange is
// counted into a map once, by the innermost call of that map that meets it, and handed to the calls
// around it, which count it only into maps that have not counted it.
struct RequestsCall {
    PyObject* coverage;  // held by the wrapper, which outlives the call
    PyObject* session;   // identity only
    bool scope;          // a call of `request`: its request comes from `prepare_request`
    bool streamed;       // the call streams its responses' bodies
    PyRef outer;         // the capsule of the call around this one, or none
    PyRef prepared{};
    PyRef hooks{};      // the prepared request's hooks, which its copies share
    PyRef hook{};       // the call's hook, where it went into the request's hooks
    PyRef hook_list{};  // the list it went into
    bool own_hook = false;
    bool closed = false;
    int preparing = 0;               // calls of `prepare_request` running for this call's request
    bool opened_in_prepare = false;  // opened while the call around it prepared its own request
    std::vector<RequestsExchange> exchanges{};
    // The stand-ins of the adapters the call reached (see AdapterSendObject), which it leaves when it
    // ends.
    std::vector<PyRef> reached{};
    // Weak references to what those adapters returned to a sender other than a session's `send` while
    // the call ran, in any thread (the legs a hook or an authentication sent through
    // `response.connection` or a mounted adapter): the call's where it returns them or keeps them in a
    // history; one it drops stays the adapter's.
    std::vector<PyRef> legs{};
    // The adapters it reached whose sends it cannot see (one that holds a `send` of the test's own, a
    // spy set before the call, or has no attribute dictionary): what they built (a response with a
    // `connection`) is the call's where it returns it or keeps it in a history.
    std::vector<PyRef> unseen{};
    // The thread that runs the call: a context copied into another thread (an executor that runs its
    // jobs in a copy of the caller's) shows the call there, but what runs there is that thread's.
    unsigned long thread = PyThread_get_thread_ident();
};

constexpr const char* kRequestsCallCapsule = "vantorel_community.requests_call";

void requests_call_destructor(PyObject* capsule) {
    delete static_cast<RequestsCall*>(PyCapsule_GetPointer(capsule, kRequestsCallCapsule));
}

RequestsCall* call_of(PyObject* capsule) {
    // Never touches an exception being raised.
    if (PyCapsule_IsValid(capsule, kRequestsCallCapsule) == 0) {
        return nullptr;
    }
    return static_cast<RequestsCall*>(PyCapsule_GetPointer(capsule, kRequestsCallCapsule));
}

// The context variable that holds the innermost tracked call: per thread, and per task or greenlet
// where those switch on one thread.
PyObject* requests_call_var() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyContextVar_New("vantorel_community.requests_call", nullptr); });
}

// The capsule of the innermost tracked call still running in this context, or none.
PyRef current_requests_call() {
    PyObject* var = requests_call_var();
    PyObject* value = nullptr;
    if (var == nullptr || PyContextVar_Get(var, nullptr, &value) < 0) {
        PyErr_Clear();
        return PyRef();
    }
    PyRef holder = PyRef::steal(value);
    RequestsCall* call = holder ? call_of(holder.get()) : nullptr;
    if (call == nullptr || call->closed || call->thread != PyThread_get_thread_ident()) {
        return PyRef();
    }
    return holder;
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

// The request argument of a send (its first parameter, or `request`), borrowed; nullptr without one.
PyObject* request_argument(PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) > 0) {
        return PyTuple_GET_ITEM(args, 0);
    }
    return kwargs != nullptr ? PyDict_GetItemString(kwargs, "request") : nullptr;
}

// The truth of `value` (none is false); one that cannot be told counts as true.
bool truth_of(PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    const int truth = PyObject_IsTrue(value);
    PyErr_Clear();
    return truth != 0;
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

// True when `request` is the call's request or a copy of it (requests' copies share the hooks).
bool is_call_request(const RequestsCall& call, PyObject* request) {
    if (!call.prepared || request == nullptr || request == Py_None) {
        return false;
    }
    if (request == call.prepared.get()) {
        return true;
    }
    if (!call.hooks) {
        return false;
    }
    PyRef hooks = PyRef::steal(PyObject_GetAttrString(request, "hooks"));
    PyErr_Clear();
    return hooks.get() == call.hooks.get();
}

RequestsExchange* find_exchange(RequestsCall& call, PyObject* response) {
    for (RequestsExchange& known : call.exchanges) {
        if (known.response.get() == response) {
            return &known;
        }
    }
    return nullptr;
}

// Joins an exchange of the call's own request, once however many ways it is met; `produced` where an
// adapter's `send` returned it while the call ran. The exchange, or none where it cannot be held.
RequestsExchange* join_exchange(RequestsCall& call, PyObject* request, PyObject* response, bool streamed,
                                bool produced = false) {
    if (RequestsExchange* known = find_exchange(call, response)) {
        known->of_call = true;
        known->produced = known->produced || produced;
        return known;
    }
    try {
        call.exchanges.push_back(RequestsExchange{PyRef::borrow(request), PyRef::borrow(response), now_unix_seconds(),
                                                  streamed, !is_requests_response(response), true});
        call.exchanges.back().produced = produced;
        return &call.exchanges.back();
    } catch (const std::bad_alloc&) {
        // The test's call goes on; only this exchange goes uncounted.
        return nullptr;
    }
}

PyObject* connection_name() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyUnicode_InternFromString("connection"); });
}

// Makes `adapter` tell the call (its capsule) what it returns while the call runs (see
// AdapterSendObject), once per call; leaves it as it is where its class has no `send`, it has no
// attribute dictionary or it holds a `send` of the test's own.
void reach_adapter(RequestsCall& call, PyObject* capsule, PyObject* adapter);

// Leaves the adapters the call reached: the last open call that reached one gives it its class's
// `send` back.
void leave_adapters(RequestsCall& call, PyObject* capsule);

// The step of the hook (a CallHook, which pickles as an inert one) a tracked call puts first in its
// request's response hooks while it runs, bound to the call's capsule. It meets a response only while
// its call is the innermost one, so that a response of a call inside it (a redirect's, whose copy of
// the request shares the hooks) is left to that call.
PyObject* requests_call_hook(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        RequestsCall* call = call_of(capsule);
        PyObject* response = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
        PyRef current = current_requests_call();
        if (call == nullptr || response == nullptr || current.get() != capsule) {
            Py_RETURN_NONE;
        }
        PyRef request =
            is_requests_response(response) ? PyRef::steal(PyObject_GetAttrString(response, "request")) : PyRef();
        PyErr_Clear();
        // requests passes the call's `stream` to its hooks.
        if (RequestsExchange* met = join_exchange(
                *call, request && request.get() != Py_None ? request.get() : call->prepared.get(), response,
                truth_of(kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr))) {
            met->hooked = true;
        }
        // A leg a hook sends through the response's adapter is the call's as well.
        PyObject* name = connection_name();
        PyRef adapter = request && name != nullptr ? PyRef::steal(PyObject_GetAttr(response, name)) : PyRef();
        PyErr_Clear();
        if (adapter && adapter.get() != Py_None) {
            reach_adapter(*call, capsule, adapter.get());
        }
        Py_RETURN_NONE;
    });
}

PyMethodDef requests_call_hook_def = {"response_hook", fastcall(requests_call_hook), METH_VARARGS | METH_KEYWORDS,
                                      nullptr};

// Gives the call its request: the call puts its hook first in the request's response hooks, unless
// they hold the map's own hook, which records the exchanges itself. Where the request has no such
// list, the call meets its exchanges through the response it returns alone.
void attach_request(RequestsCall& call, PyObject* capsule, PyObject* prepared) {
    call.prepared = PyRef::borrow(prepared);
    call.hooks = PyRef::steal(PyObject_GetAttrString(prepared, "hooks"));
    PyErr_Clear();
    call.own_hook = holds_own_hook(prepared, call.coverage);
    if (call.own_hook || !call.hooks || !PyDict_Check(call.hooks.get())) {
        return;
    }
    PyObject* hook_type = python_helper("CallHook");
    PyRef step = hook_type != nullptr ? PyRef::steal(PyCFunction_New(&requests_call_hook_def, capsule)) : PyRef();
    PyRef hook = step ? PyRef::steal(PyObject_CallOneArg(hook_type, step.get())) : PyRef();
    PyRef list = hook ? PyRef::steal(PyObject_GetItem(call.hooks.get(), response_key())) : PyRef();
    if (list && PyList_Check(list.get()) && PyList_Insert(list.get(), 0, hook.get()) == 0) {
        call.hook = std::move(hook);
        call.hook_list = std::move(list);
    }
    PyErr_Clear();
}

// Takes the call's hook out of the list again, so that the request holds the test's hooks alone.
void detach_hook(RequestsCall& call) {
    if (!call.hook_list) {
        return;
    }
    KeptException kept;
    PyObject* list = call.hook_list.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        if (PyList_GET_ITEM(list, i) == call.hook.get()) {
            PySequence_DelItem(list, i);
            break;
        }
    }
    PyErr_Clear();
    call.hook_list = PyRef();
    call.hook = PyRef();
}

// How many responses a call follows through histories at most: requests follows 30 redirects.
constexpr std::size_t kHistoryWalk = 256;

// True when the weak reference `ref` refers to `object`.
bool refers_to(PyObject* ref, PyObject* object) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* referent = nullptr;
    const int alive = PyWeakref_GetRef(ref, &referent);
    Py_XDECREF(referent);
    PyErr_Clear();
    return alive == 1 && referent == object;
#else
    return PyWeakref_GetObject(ref) == object;
#endif
}

bool is_leg(const RequestsCall& call, PyObject* response) {
    return std::any_of(call.legs.begin(), call.legs.end(),
                       [&](const PyRef& leg) { return refers_to(leg.get(), response); });
}

// True when `response` is a copy of an exchange the call knows (a session's `send` that hands back a
// copy, or a Response subclass made of the one received): it answers the same request with the same
// raw stream.
bool copies_known(const RequestsCall& call, PyObject* response, PyObject* request) {
    PyRef raw = PyRef::steal(PyObject_GetAttrString(response, "raw"));
    PyErr_Clear();
    for (const RequestsExchange& known : call.exchanges) {
        if (known.request.get() != request) {
            continue;
        }
        PyRef known_raw = PyRef::steal(PyObject_GetAttrString(known.response.get(), "raw"));
        PyErr_Clear();
        if (known_raw.get() == raw.get()) {
            return true;
        }
    }
    return false;
}

// True when an adapter whose sends the call cannot see built the response (it is the response's
// `connection`), unless it copies an exchange the call knows.
bool built_unseen(const RequestsCall& call, PyObject* response, PyObject* request) {
    if (call.unseen.empty()) {
        return false;
    }
    PyRef connection = PyRef::steal(PyObject_GetAttrString(response, "connection"));
    PyErr_Clear();
    return connection &&
           std::any_of(call.unseen.begin(), call.unseen.end(),
                       [&](const PyRef& adapter) { return adapter.get() == connection.get(); }) &&
           !copies_known(call, response, request);
}

// A request's method, its URL up to the query, and the parameters of its query as written.
struct RequestTarget {
    std::string method;
    std::string address;
    std::vector<std::string> parameters;
};

// The target of a request, or none where it cannot be read.
std::optional<RequestTarget> request_target(PyObject* request) {
    std::optional<RequestTarget> out;
    PyRef method = request != nullptr ? PyRef::steal(PyObject_GetAttrString(request, "method")) : PyRef();
    PyRef url = method ? PyRef::steal(PyObject_GetAttrString(request, "url")) : PyRef();
    const char* method_text = method && PyUnicode_Check(method.get()) ? PyUnicode_AsUTF8(method.get()) : nullptr;
    const char* url_text = url && PyUnicode_Check(url.get()) ? PyUnicode_AsUTF8(url.get()) : nullptr;
    PyErr_Clear();
    if (method_text == nullptr || url_text == nullptr) {
        return out;
    }
    std::string_view address(url_text);
    address = address.substr(0, std::min(address.find('#'), address.size()));
    const std::size_t query = std::min(address.find('?'), address.size());
    try {
        out.emplace(RequestTarget{method_text, std::string(address.substr(0, query)), {}});
        std::string_view rest = address.substr(std::min(query + 1, address.size()));
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('&'), rest.size());
            if (end > 0) {
                out->parameters.emplace_back(rest.substr(0, end));
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    } catch (const std::bad_alloc&) {
        out.reset();
    }
    return out;
}

// True when a stored history was the call's way to what it returns: its first response answers the
// call's own request, the same method and address, with no query parameter the call did not send (a
// store may keep a request without the parameters it ignores, never with others). A store can hand a
// redirect's history back with a later plain request of its target (requests-cache's memory backend
// keeps the object requests gave that history), which that request never followed. One that cannot
// be read counts, as the history the test got.
bool history_starts_at_call(const RequestsCall& call, PyObject* history) {
    PyRef request = PyList_GET_SIZE(history) > 0
                        ? PyRef::steal(PyObject_GetAttrString(PyList_GET_ITEM(history, 0), "request"))
                        : PyRef();
    PyErr_Clear();
    const auto first = request_target(request.get());
    auto own = request_target(call.prepared.get());
    if (!first || !own) {
        return true;
    }
    if (first->method != own->method || first->address != own->address) {
        return false;
    }
    for (const std::string& parameter : first->parameters) {
        const auto sent = std::find(own->parameters.begin(), own->parameters.end(), parameter);
        if (sent == own->parameters.end()) {
            return false;
        }
        own->parameters.erase(sent);  // each parameter the call sent stands for one stored
    }
    return true;
}

// The response the call returned and the responses of its history (and of theirs: a multi-leg
// authentication chains them) join it, unless known:
// - the legs the adapters it reached returned while it ran (a leg a hook or an authentication sent
//   through `response.connection` or a mounted adapter, in any thread, whatever request it built); a
//   response a hook of the test's built is none, nor is another session's answer a hook returned,
//   whatever adapter carried it;
// - the history of an exchange of the call that no adapter returned while it ran (a cache's stored
//   response), where it starts at the call's own request: the test gets it again each time it asks
//   for it;
// - where the call met no exchange of its own otherwise (a mock's `send` answered for the session),
//   what it returned, with the history of it. A call that never held its request (a session whose
//   `request` hands it to a worker thread, whose tracked `send` counts it) sent nothing of its own
//   and counts nothing.
// True when a call of the same map and session for the same request runs around this one (a
// redirect followed, a second tracking, `request` around `send`): what the test gets of the history
// of the response this call returns is up to that call (requests puts the redirects followed in
// place of a stored response's history).
bool returns_through_an_outer_call(const RequestsCall& call) {
    for (PyObject* capsule = call.outer.get(); capsule != nullptr;) {
        const RequestsCall* outer = call_of(capsule);
        if (outer == nullptr || outer->closed) {
            return false;
        }
        if (outer->coverage == call.coverage && outer->session == call.session &&
            is_call_request(*outer, call.prepared.get())) {
            return true;
        }
        capsule = outer->outer.get();
    }
    return false;
}

// True when the response's status is `status`.
bool has_status(PyObject* response, long status) {
    PyRef code = PyRef::steal(PyObject_GetAttrString(response, "status_code"));
    const long value = code && PyLong_Check(code.get()) ? PyLong_AsLong(code.get()) : -1;
    PyErr_Clear();
    return value == status;
}

// A cache that revalidates what it stored sends the call's request with its validators and hands the
// test the stored response in place of the server's 304 (Not Modified): one exchange, which counts
// with the response the test got, as a cache that answers inside its adapter counts it.
// The 304 is one the call met as its session's `send` met it (an adapter returned it, or its hook
// met it); the response the test got stands for it only where no adapter returned it while the call
// ran: a 304 a hook answered with a response sent again is an exchange of its own, whatever the
// adapters set on what they answer.
void fold_revalidations(RequestsCall& call, PyObject* returned) {
    const RequestsExchange* answer = find_exchange(call, returned);
    if (answer == nullptr || !answer->of_call || answer->produced) {
        return;
    }
    PyRef history = PyRef::steal(PyObject_GetAttrString(returned, "history"));
    PyErr_Clear();
    for (RequestsExchange& exchange : call.exchanges) {
        if (!exchange.of_call || !(exchange.produced || exchange.hooked) || exchange.foreign ||
            exchange.response.get() == returned || !is_call_request(call, exchange.request.get()) ||
            !has_status(exchange.response.get(), 304)) {
            continue;
        }
        const int in_history =
            history && PyList_Check(history.get()) ? PySequence_Contains(history.get(), exchange.response.get()) : 0;
        PyErr_Clear();
        exchange.revalidated = exchange.revalidated || in_history == 0;
    }
}

void join_returned(RequestsCall& call, PyObject* returned) {
    const bool any_own = std::any_of(call.exchanges.begin(), call.exchanges.end(),
                                     [](const RequestsExchange& known) { return known.of_call; });
    const bool fallback = !any_own && !find_exchange(call, returned);
    const bool never_held = !call.prepared;
    if (!is_requests_response(returned)) {
        if (fallback && call.prepared) {
            join_exchange(call, call.prepared.get(), returned, call.streamed);
        }
        return;
    }
    // Each response with whether it lies in the history of a stored one, and whether it joins where
    // the call met no exchange of its own.
    struct Pending {
        PyRef response;
        bool of_stored;
        bool may_fall_back;
    };
    std::vector<Pending> pending;
    pending.push_back(Pending{PyRef::borrow(returned), false, fallback});
    std::vector<PyObject*> seen;
    while (!pending.empty() && seen.size() < kHistoryWalk) {
        auto [response, of_stored, may_fall_back] = std::move(pending.back());
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), response.get()) != seen.end() ||
            !is_requests_response(response.get())) {
            continue;
        }
        seen.push_back(response.get());
        PyRef request = PyRef::steal(PyObject_GetAttrString(response.get(), "request"));
        PyErr_Clear();
        const RequestsExchange* known = find_exchange(call, response.get());
        const bool leg = known == nullptr && (is_leg(call, response.get()) ||
                                              built_unseen(call, response.get(), request ? request.get() : Py_None));
        if (known == nullptr && ((may_fall_back && !never_held) || of_stored || leg)) {
            join_exchange(call, request ? request.get() : Py_None, response.get(), call.streamed, leg);
        }
        PyRef history = PyRef::steal(PyObject_GetAttrString(response.get(), "history"));
        if (history && PyList_Check(history.get()) && PyList_GET_SIZE(history.get()) > 0) {
            // The stored history of the response an outer call returns is that call's to count, as
            // the test gets it.
            const bool deferred = response.get() == returned && returns_through_an_outer_call(call);
            const bool stored =
                !deferred &&
                (of_stored || (known != nullptr && known->of_call && !known->produced &&
                               (response.get() != returned || history_starts_at_call(call, history.get()))));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(history.get()); ++i) {
                pending.push_back(
                    Pending{PyRef::borrow(PyList_GET_ITEM(history.get(), i)), stored, may_fall_back && !deferred});
            }
        }
        PyErr_Clear();
    }
    fold_revalidations(call, returned);
}

// The body requests read for the test, as it keeps it; absent when nothing read it (a streamed
// response, a hook of the test's that raised first), when the read failed, and past the cap. What
// the test did not read is never read here: its exception comes as soon as untracked, however slow
// or long the body.
std::optional<std::string> received_body(PyObject* response) {
    PyRef content = PyRef::steal(PyObject_GetAttrString(response, "_content"));
    std::optional<std::string> out;
    if (content && PyBytes_Check(content.get()) &&
        static_cast<std::size_t>(PyBytes_GET_SIZE(content.get())) <= kKeptBodyBytes) {
        out.emplace(PyBytes_AS_STRING(content.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(content.get())));
    }
    PyErr_Clear();
    return out;
}

bool counted_by(const RequestsExchange& exchange, PyObject* coverage) {
    return std::any_of(exchange.counted_by.begin(), exchange.counted_by.end(),
                       [&](const PyRef& map) { return map.get() == coverage; });
}

// Counts the exchanges of a call that ended that its map has not counted, in the order they arrived,
// and hands every exchange it knows to the call around it. An exchange that cannot be read (a mock's
// response, a status or header of the wrong type) is counted among the dropped requests and never
// raises into the test; `strict` (the call returned) raises only a failure of the map to record.
bool finish_requests_call(RequestsCall& call, bool strict) {
    std::vector<std::pair<double, http::Interaction>> read;
    bool ok = true;
    for (RequestsExchange& exchange : call.exchanges) {
        if (!exchange.of_call || exchange.revalidated || counted_by(exchange, call.coverage)) {
            continue;
        }
        try {
            exchange.counted_by.push_back(PyRef::borrow(call.coverage));
        } catch (const std::bad_alloc&) {
        }
        if (call.own_hook) {
            continue;
        }
        std::optional<http::Interaction> interaction;
        if (exchange.foreign ||
            !read_requests_exchange(call.coverage, exchange.request.get(), exchange.response.get(),
                                    exchange.streamed ? std::nullopt : received_body(exchange.response.get()),
                                    exchange.arrived, interaction)) {
            PyErr_Clear();
            if (!count_dropped_request(call.coverage)) {
                PyErr_Clear();
            }
            continue;
        }
        if (interaction) {
            read.emplace_back(exchange.arrived, std::move(*interaction));
        }
    }
    std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [arrived, interaction] : read) {
        if (!record_into_map(call.coverage, interaction)) {
            if (strict) {
                ok = false;
                break;
            }
            PyErr_Clear();
        }
    }
    RequestsCall* outer = call.outer ? call_of(call.outer.get()) : nullptr;
    if (outer != nullptr && !outer->closed) {
        KeptException kept;
        // The exchanges of a call for the same request (a second tracking, a session that hands the
        // request on, a redirect's copy) are the outer call's as well.
        const bool same_request = is_call_request(*outer, call.prepared.get());
        for (RequestsExchange& exchange : call.exchanges) {
            try {
                if (RequestsExchange* known = find_exchange(*outer, exchange.response.get())) {
                    known->of_call = known->of_call || (exchange.of_call && same_request);
                    known->revalidated = known->revalidated || exchange.revalidated;
                    for (PyRef& map : exchange.counted_by) {
                        if (!counted_by(*known, map.get())) {
                            known->counted_by.push_back(std::move(map));
                        }
                    }
                } else {
                    exchange.of_call =
                        (exchange.of_call && same_request) || is_call_request(*outer, exchange.request.get());
                    outer->exchanges.push_back(std::move(exchange));
                }
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (outer != nullptr && !outer->closed) {
        // A leg answered through a view this call lent is the outer call's where it returns it.
        try {
            outer->legs.insert(outer->legs.end(), std::make_move_iterator(call.legs.begin()),
                               std::make_move_iterator(call.legs.end()));
            outer->unseen.insert(outer->unseen.end(), std::make_move_iterator(call.unseen.begin()),
                                 std::make_move_iterator(call.unseen.end()));
        } catch (const std::bad_alloc&) {
        }
    }
    call.exchanges.clear();
    call.legs.clear();
    call.unseen.clear();
    return ok;
}

// Whether a call of `send` (or of `request`, when `scope`) streams: as it says (`stream`, which
// `request` also takes as its thirteenth parameter), or else as its session does. One that cannot be told
// counts as streaming, so that no body is read for it.
bool streams(PyObject* session, PyObject* args, PyObject* kwargs, bool scope) {
    constexpr Py_ssize_t kRequestStream = 12;
    PyObject* stream = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr;
    if (stream == nullptr && scope && PyTuple_GET_SIZE(args) > kRequestStream) {
        stream = PyTuple_GET_ITEM(args, kRequestStream);
    }
    PyRef session_stream;
    // `request` merges a None with the session's setting; `send` takes it as it is.
    if (stream == nullptr || (scope && stream == Py_None)) {
        session_stream = PyRef::steal(PyObject_GetAttrString(session, "stream"));
        stream = session_stream.get();
    }
    const int truth = stream != nullptr ? PyObject_IsTrue(stream) : 1;
    PyErr_Clear();
    return truth != 0;
}

// Runs `method` as a tracked call of the session (a call of `request` when `scope`, waiting for its
// request), with the call's context set while it runs, then counts what it met.
PyObject* run_requests_call(WrapperObject* obj, PyObject* method, PyObject* args, PyObject* kwargs, bool scope,
                            PyObject* prepared) {
    PyObject* var = requests_call_var();
    if (var == nullptr) {
        return nullptr;
    }
    auto* call = new RequestsCall{obj->coverage, obj->owner, scope, streams(obj->owner, args, kwargs, scope),
                                  current_requests_call()};
    if (call->outer) {
        const RequestsCall* outer = call_of(call->outer.get());
        call->opened_in_prepare = outer != nullptr && outer->preparing > 0;
    }
    PyRef capsule = PyRef::steal(PyCapsule_New(call, kRequestsCallCapsule, requests_call_destructor));
    if (!capsule) {
        delete call;
        return nullptr;
    }
    PyRef token = PyRef::steal(PyContextVar_Set(var, capsule.get()));
    if (!token) {
        return nullptr;
    }
    if (prepared != nullptr) {
        attach_request(*call, capsule.get(), prepared);
    }
    PyRef response = PyRef::steal(PyObject_Call(method, args, kwargs));
    detach_hook(*call);
    leave_adapters(*call, capsule.get());
    {
        KeptException kept;
        if (PyContextVar_Reset(var, token.get()) < 0) {
            PyErr_Clear();
        }
    }
    call->closed = true;
    if (!response) {
        KeptException kept;
        finish_requests_call(*call, false);
        return nullptr;
    }
    {
        KeptException kept;
        join_returned(*call, response.get());
    }
    if (!finish_requests_call(*call, true)) {
        return nullptr;
    }
    return response.release();
}

// True when the call waits for its request from a `prepare_request` of `session`.
bool waits_for_request(const RequestsCall* call, PyObject* session) {
    return call != nullptr && !call->closed && call->scope && call->session == session && !call->prepared;
}

// The innermost call of `session` still running in this context, or none.
PyRef innermost_call_of(PyObject* session) {
    PyRef capsule = current_requests_call();
    while (capsule) {
        const RequestsCall* call = call_of(capsule.get());
        if (call == nullptr) {
            return PyRef();
        }
        if (call->session == session && !call->closed) {
            return capsule;
        }
        capsule = PyRef::borrow(call->outer.get());
    }
    return PyRef();
}

PyObject* send_name() {
    static std::atomic<PyObject*> cell{nullptr};
    return install_once(cell, [] { return PyUnicode_InternFromString("send"); });
}

// What a requests adapter a tracked call reached holds as its `send` on the instance while any call
// that reached it runs: it calls the class's `send` as it stands at that moment (a mock of the class's
// holds), and tells what that returned by whom the adapter's `send` was called, as the frame calling
// it shows:
// - a method of a session (requests' `send`, a subclass's or a helper of it, retries included): an
//   exchange of the innermost call of that session running here, or, where none runs, that
//   session's own (an untracked session's token refresh through a shared adapter);
// - anything else (a hook, an authentication, a worker thread the test hands the send to): a leg of
//   every call that reached the adapter, counted by the one that returns it or keeps it in a
//   history, and by none where it is dropped.
// The adapter, its `connection` on the responses and what a test reads of it stay as they are; the
// last call to end takes the stand-in off again. One that outlives its calls (a test kept it, or a
// patch of the adapter's `send` made during a call put it back after) is the bound method it stood
// for: the class's `send` as it was when the last call ended, which it calls; one found on its adapter
// then takes itself off.
struct AdapterSendObject {
    PyObject_HEAD PyObject* adapter;
    std::vector<PyRef>* calls;  // the capsules of the open calls that reached the adapter
    PyObject* closed_send;      // the class's `send` when the last of them ended
};

AdapterSendObject* adapter_send_of(PyObject* self) { return reinterpret_cast<AdapterSendObject*>(self); }

PyTypeObject* get_adapter_send_type();

// The `send` of the adapter's class, bound to the adapter as an attribute read binds it.
PyRef class_send(PyObject* adapter) {
    PyTypeObject* type = Py_TYPE(adapter);
    PyRef send = PyRef::borrow(_PyType_Lookup(type, send_name()));
    if (!send) {
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute 'send'", type->tp_name);
        return send;
    }
    descrgetfunc bind = Py_TYPE(send.get())->tp_descr_get;
    if (bind == nullptr) {
        return send;
    }
    return PyRef::steal(bind(send.get(), adapter, reinterpret_cast<PyObject*>(type)));
}

bool is_requests_session(PyObject* object) {
    static std::atomic<PyObject*> cell{nullptr};
    PyObject* type = install_once(cell, [] { return module_attribute("requests.sessions", "Session").release(); });
    const int is = type != nullptr ? PyObject_IsInstance(object, type) : 0;
    PyErr_Clear();
    return is == 1;
}

// The session whose method is the frame running here (the caller of a native function): its first
// argument, `self` by whatever name, is a requests Session (its `send`, a helper it calls or a
// function it takes as its `send`); a hook or an authentication is no session's method. Or none.
PyRef sending_session() {
    PyFrameObject* frame = PyEval_GetFrame();
    if (frame == nullptr) {
        return PyRef();
    }
    PyCodeObject* code = PyFrame_GetCode(frame);
    PyRef names = PyRef::steal(PyCode_GetVarnames(code));
    // A function of `*args` (a decorator's wrapper) takes its first argument as the first of those.
    const bool first_of_varargs = code->co_argcount == 0 && (code->co_flags & CO_VARARGS) != 0;
    const Py_ssize_t position = first_of_varargs ? code->co_kwonlyargcount : 0;
    const bool takes_one = code->co_argcount > 0 || first_of_varargs;
    Py_DECREF(code);
    if (!takes_one || !names || !PyTuple_Check(names.get()) || PyTuple_GET_SIZE(names.get()) <= position) {
        PyErr_Clear();
        return PyRef();
    }
    PyObject* name = PyTuple_GET_ITEM(names.get(), position);
#if PY_VERSION_HEX >= 0x030C0000
    PyRef self = PyRef::steal(PyFrame_GetVar(frame, name));
#else
    PyRef locals = PyRef::steal(PyFrame_GetLocals(frame));
    PyRef self = locals ? PyRef::steal(PyObject_GetItem(locals.get(), name)) : PyRef();
#endif
    if (self && first_of_varargs) {
        self = PyTuple_Check(self.get()) && PyTuple_GET_SIZE(self.get()) > 0
                   ? PyRef::borrow(PyTuple_GET_ITEM(self.get(), 0))
                   : PyRef();
    }
    PyErr_Clear();
    if (!self || !is_requests_session(self.get())) {
        return PyRef();
    }
    return self;
}

// Tells the calls what the adapter's `send` returned (see AdapterSendObject).
void tell_calls(AdapterSendObject* stand_in, PyObject* args, PyObject* kwargs, PyObject* response) {
    if (PyRef session = sending_session()) {
        PyRef capsule = innermost_call_of(session.get());
        RequestsCall* call = capsule ? call_of(capsule.get()) : nullptr;
        if (call == nullptr) {
            return;
        }
        // The adapter streams as its call says (`stream`, its second parameter); by default it does not.
        PyObject* stream = PyTuple_GET_SIZE(args) > 1 ? PyTuple_GET_ITEM(args, 1) : nullptr;
        if (PyObject* named = kwargs != nullptr ? PyDict_GetItemString(kwargs, "stream") : nullptr) {
            stream = named;
        }
        PyRef request =
            is_requests_response(response) ? PyRef::steal(PyObject_GetAttrString(response, "request")) : PyRef();
        PyErr_Clear();
        PyObject* sent = request && request.get() != Py_None ? request.get() : request_argument(args, kwargs);
        if (sent != nullptr) {
            join_exchange(*call, sent, response, truth_of(stream), true);
        }
        return;
    }
    PyRef leg = PyRef::steal(PyWeakref_NewRef(response, nullptr));
    if (!leg) {
        PyErr_Clear();  // no response of requests' kind: nothing any call reads
        return;
    }
    for (const PyRef& capsule : *stand_in->calls) {
        if (RequestsCall* call = call_of(capsule.get()); call != nullptr && !call->closed) {
            try {
                call->legs.push_back(PyRef::borrow(leg.get()));
            } catch (const std::bad_alloc&) {
            }
        }
    }
}

bool is_open(const AdapterSendObject* stand_in) { return stand_in->calls != nullptr && !stand_in->calls->empty(); }

// The `send` the stand-in stands for, bound to its adapter: the class's as it stands while a call is
// open, else as it stood when the last call ended.
PyRef stood_for(const AdapterSendObject* stand_in) {
    if (stand_in->adapter == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "send");
        return PyRef();
    }
    if (is_open(stand_in) || stand_in->closed_send == nullptr) {
        return class_send(stand_in->adapter);
    }
    descrgetfunc bind = Py_TYPE(stand_in->closed_send)->tp_descr_get;
    return bind == nullptr ? PyRef::borrow(stand_in->closed_send)
                           : PyRef::steal(bind(stand_in->closed_send, stand_in->adapter,
                                               reinterpret_cast<PyObject*>(Py_TYPE(stand_in->adapter))));
}

// Takes the stand-in off its adapter, unless the test put a `send` of its own there.
void take_off(AdapterSendObject* stand_in) {
    KeptException kept;
    PyRef dict = PyRef::steal(PyObject_GenericGetDict(stand_in->adapter, nullptr));
    if (dict && PyDict_Check(dict.get()) &&
        PyDict_GetItemWithError(dict.get(), send_name()) == reinterpret_cast<PyObject*>(stand_in)) {
        PyDict_DelItem(dict.get(), send_name());
    }
    PyErr_Clear();
}

// send(request, *args, **kwargs): the class's, as the adapter's own; never raises for the tracking's
// sake.
PyObject* adapter_send_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    AdapterSendObject* stand_in = adapter_send_of(self);
    PyRef keep = PyRef::borrow(self);
    if (!is_open(stand_in) && stand_in->adapter != nullptr) {
        take_off(stand_in);
    }
    PyRef send = stood_for(stand_in);
    PyRef response = send ? PyRef::steal(PyObject_Call(send.get(), args, kwargs)) : PyRef();
    if (response && is_open(stand_in)) {
        tell_calls(stand_in, args, kwargs, response.get());
    }
    return response.release();
}

// What a test reads of it reads as of the `send` it stands for (`__self__`, `__func__`, `__name__`).
PyObject* adapter_send_getattro(PyObject* self, PyObject* name) {
    PyRef send = stood_for(adapter_send_of(self));
    return send ? PyObject_GetAttr(send.get(), name) : nullptr;
}

PyObject* adapter_send_repr(PyObject* self) {
    PyRef send = stood_for(adapter_send_of(self));
    return send ? PyObject_Repr(send.get()) : nullptr;
}

int adapter_send_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(adapter_send_of(self)->adapter);
    Py_VISIT(adapter_send_of(self)->closed_send);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int adapter_send_clear(PyObject* self) {
    Py_CLEAR(adapter_send_of(self)->adapter);
    Py_CLEAR(adapter_send_of(self)->closed_send);
    delete adapter_send_of(self)->calls;
    adapter_send_of(self)->calls = nullptr;
    return 0;
}

PyType_Slot adapter_send_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(gc_dealloc<adapter_send_clear>)},
    {Py_tp_traverse, reinterpret_cast<void*>(adapter_send_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(adapter_send_clear)},
    {Py_tp_call, reinterpret_cast<void*>(adapter_send_call)},
    {Py_tp_getattro, reinterpret_cast<void*>(adapter_send_getattro)},
    {Py_tp_repr, reinterpret_cast<void*>(adapter_send_repr)},
    {0, nullptr},
};

PyType_Spec adapter_send_spec = {"vantorel_community.AdapterSend", sizeof(AdapterSendObject), 0, kHiddenGcFlags,
                                 adapter_send_slots};

VC_TYPE_GETTER(get_adapter_send_type, adapter_send_spec, "AdapterSend")

// True when the object's class has a `send` (requests' adapters and duck-typed ones): by its type, not
// its `__class__`, since a mock made to look like an adapter answers through its own attributes.
bool class_has_send(PyObject* object) {
    PyObject* name = send_name();
    return name != nullptr && _PyType_Lookup(Py_TYPE(object), name) != nullptr;
}

// Notes an adapter whose sends the call cannot see (see RequestsCall::unseen).
void cannot_see(RequestsCall& call, PyObject* adapter) {
    if (std::none_of(call.unseen.begin(), call.unseen.end(),
                     [&](const PyRef& known) { return known.get() == adapter; })) {
        try {
            call.unseen.push_back(PyRef::borrow(adapter));
        } catch (const std::bad_alloc&) {
        }
    }
}

void reach_adapter(RequestsCall& call, PyObject* capsule, PyObject* adapter) {
    for (const PyRef& known : call.reached) {
        if (adapter_send_of(known.get())->adapter == adapter) {
            return;
        }
    }
    PyTypeObject* type = get_adapter_send_type();
    PyObject* name = send_name();
    if (type == nullptr || name == nullptr || !class_has_send(adapter)) {
        PyErr_Clear();
        return;
    }
    PyRef dict = PyRef::steal(PyObject_GenericGetDict(adapter, nullptr));
    PyObject* present = dict && PyDict_Check(dict.get()) ? PyDict_GetItemWithError(dict.get(), name) : nullptr;
    if (!dict || PyErr_Occurred() != nullptr || (present != nullptr && Py_TYPE(present) != type)) {
        PyErr_Clear();
        cannot_see(call, adapter);
        return;
    }
    // A stand-in of another adapter (a copy of one taken while a call ran holds it) is no `send` of
    // this one's: a stand-in of its own replaces it.
    PyRef stand_in =
        present != nullptr && adapter_send_of(present)->adapter == adapter ? PyRef::borrow(present) : PyRef();
    try {
        call.reached.reserve(call.reached.size() + 1);
        if (!stand_in) {
            stand_in = PyRef::steal(type->tp_alloc(type, 0));
            if (!stand_in) {
                PyErr_Clear();
                return;
            }
            adapter_send_of(stand_in.get())->calls = new std::vector<PyRef>();
            adapter_send_of(stand_in.get())->adapter = Py_NewRef(adapter);
            if (PyDict_SetItem(dict.get(), name, stand_in.get()) < 0) {
                PyErr_Clear();
                return;
            }
        }
        adapter_send_of(stand_in.get())->calls->push_back(PyRef::borrow(capsule));
    } catch (const std::bad_alloc&) {
        return;
    }
    call.reached.push_back(std::move(stand_in));
}

void leave_adapters(RequestsCall& call, PyObject* capsule) {
    if (call.reached.empty()) {
        return;
    }
    KeptException kept;
    for (const PyRef& stand_in : call.reached) {
        AdapterSendObject* object = adapter_send_of(stand_in.get());
        if (object->calls == nullptr || object->adapter == nullptr) {
            continue;
        }
        std::erase_if(*object->calls, [&](const PyRef& open) { return open.get() == capsule; });
        if (!object->calls->empty()) {
            continue;
        }
        Py_XSETREF(object->closed_send, Py_XNewRef(_PyType_Lookup(Py_TYPE(object->adapter), send_name())));
        take_off(object);
    }
    call.reached.clear();
}

}  // namespace

// A tracked session's send: runs the call as the untracked session would (see RequestsCall).
PyObject* requests_send_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    if (!method) {
        return nullptr;
    }
    PyObject* prepared = request_argument(args, kwargs);
    if (prepared == nullptr) {
        return PyObject_Call(method.get(), args, kwargs);
    }
    return run_requests_call(obj, method.get(), args, kwargs, false, prepared);
}

// A tracked session's `request`, through which its request methods send: a call of its own, so
// that its exchanges count whatever `send` the session has by then (requests-mock's Mocker(session=...)
// puts its own in place while it runs; a spy or a wrapper of the test's leads to the tracked one).
PyObject* requests_request_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    if (!method) {
        return nullptr;
    }
    return run_requests_call(obj, method.get(), args, kwargs, true, nullptr);
}

// A tracked session's `prepare_request`: hands the request it prepares to the calls of `request` of
// the session that wait for it: the innermost, and those around it that the same call of the test
// passed through (a second tracking, a spy between two), not a call whose own `prepare_request` is
// running (an authentication that fetches a token through the same session as the request is
// prepared: the token's request is not the request's).
PyObject* requests_prepare_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    if (!method) {
        return nullptr;
    }
    PyRef waiting = current_requests_call();
    RequestsCall* preparing = waiting ? call_of(waiting.get()) : nullptr;
    if (!waits_for_request(preparing, obj->owner)) {
        preparing = nullptr;
        waiting = PyRef();
    } else {
        ++preparing->preparing;
    }
    PyRef prepared = PyRef::steal(PyObject_Call(method.get(), args, kwargs));
    if (preparing != nullptr) {
        --preparing->preparing;
    }
    if (!prepared) {
        return nullptr;
    }
    PyRef capsule = current_requests_call();
    while (capsule) {
        RequestsCall* call = call_of(capsule.get());
        if (!waits_for_request(call, obj->owner)) {
            break;
        }
        attach_request(*call, capsule.get(), prepared.get());
        if (call->opened_in_prepare) {
            break;
        }
        capsule = PyRef::borrow(call->outer.get());
    }
    return prepared.release();
}

// A tracked session's `get_adapter`: the adapter it picks, which a call of the session running here
// reaches (see AdapterSendObject).
PyObject* requests_get_adapter_call(WrapperObject* obj, PyObject* args, PyObject* kwargs) {
    PyRef method = untracked_method(*obj);
    PyRef adapter = method ? PyRef::steal(PyObject_Call(method.get(), args, kwargs)) : PyRef();
    if (!adapter) {
        return nullptr;
    }
    PyRef capsule = innermost_call_of(obj->owner);
    if (RequestsCall* call = capsule ? call_of(capsule.get()) : nullptr) {
        reach_adapter(*call, capsule.get(), adapter.get());
    }
    return adapter.release();
}

VC_TYPE_GETTER(get_requests_plugin_type, requests_plugin_spec, "RequestsPlugin")
VC_TYPE_GETTER(get_response_hook_type, response_hook_spec, "ResponseHook")

PyObject* coverage_map_requests(PyObject* self, void* /*closure*/) {
    return plugin_for(self, get_requests_plugin_type());
}

}  // namespace vantorel::python
