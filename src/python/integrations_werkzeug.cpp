/*
 * Tracks Werkzeug and Flask test clients for a coverage map. FlaskPlugin's track_client replaces a
 * client's `open` with an OpenWrapper bound method, and its record takes exchanges given by hand.
 * Each wrapped call holds a ClientCall in a capsule and makes it the innermost call of the context
 * variable. It then runs the untracked `open` and records one exchange, unless a tracking of the
 * same map nested inside already counted it. As the call ends, HandedOn passes its counted pairs
 * to the call around it, so outer trackings skip them.
 */
#include <atomic>
#include <memory>

#include "python/exchange.hpp"
#include "python/integrations.hpp"
#include "python/integrations_shared.hpp"

// Werkzeug and Flask: the test client's `open` is wrapped, and each call records one exchange.

namespace vantorel::python {
namespace {

constexpr char kFlaskPluginNew[] = "FlaskPlugin.__new__()";
constexpr Signature kFlaskTrackClient{"FlaskPlugin.track_client()", kClientParams, 1, {}};
constexpr Signature kFlaskRecord{"FlaskPlugin.record()", kRecordElapsedParams, 1, {}};

// The innermost tracked call of `open` running in this context (see ClientCall).
PyObject* open_call_var() {
    static std::atomic<PyObject*> cell{nullptr};
    // Created on first use with no default, so a lookup outside any tracked call finds no call.
    return install_once(cell, [] { return PyContextVar_New("vantorel_community.open_call", nullptr); });
}

// As a call of `open` ends, whatever way, it hands what it counted to the call around it.
class HandedOn {
public:
    explicit HandedOn(ClientCall& call) : call_(call) {}
    ~HandedOn() {
        // A thread the finalizing interpreter ends unwinds through here without it.
        if (!thread_attached()) {
            return;
        }
        // The outermost call has no call around it, and what it counted is then dropped with its
        // capsule.
        if (ClientCall* outer = outer_call(call_)) {
            call_.counted.hand_to(outer->counted);
        }
    }
    HandedOn(const HandedOn&) = delete;
    HandedOn& operator=(const HandedOn&) = delete;

private:
    ClientCall& call_;
};

PyObject* open_wrapper_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return boundary([&]() -> PyObject* {
        WrapperObject* obj = wrapper(self);
        PyRef capsule = hold_client_call(std::make_unique<ClientCall>());
        if (!capsule) {
            return nullptr;
        }
        ClientCall& call = *client_call(capsule.get());
        // Declared before the call runs, so that its destructor hands the counted pairs on whether
        // the call returns, fails or unwinds.
        HandedOn handed_on(call);
        CountedExchanges& counted = call.counted;
        const Clock::time_point started = Clock::now();
        PyRef response;
        {
            // Entered only around the call of `open`, so that tracked calls nested in it find this
            // call as the one around them; the recording below runs after the previous innermost
            // call is restored.
            EnteredCall entered(open_call_var(), capsule.get());
            PyRef method = untracked_method(*obj);
            // An empty method leaves the exception of untracked_method set, and the check below
            // returns it.
            response = method ? PyRef::steal(PyObject_Call(method.get(), args, kwargs)) : PyRef();
        }
        if (!response) {
            return nullptr;
        }
        // The time covers the whole of `open`, including any redirects it followed.
        const float elapsed = elapsed_between(started, Clock::now());
        PyRef history = PyRef::steal(PyObject_GetAttrString(response.get(), "history"));
        if (!history) {
            return nullptr;
        }
        const int has_history = PyObject_IsTrue(history.get());
        if (has_history < 0) {
            return nullptr;
        }
        PyRef chosen;
        // With a non-empty history, the exchange recorded is its first entry, not the final
        // response returned to the test.
        if (has_history == 1) {
            chosen = PyRef::steal(PySequence_GetItem(history.get(), 0));
            if (!chosen) {
                return nullptr;
            }
        } else {
            chosen = PyRef::borrow(response.get());
        }
        // A tracking of the same map inside this one (the client tracked twice) counted it already.
        if (counted.holds(obj->coverage, chosen.get())) {
            return response.release();
        }
        PyRef request = PyRef::steal(PyObject_GetAttrString(chosen.get(), "request"));
        if (!request || !convert_werkzeug_exchange(obj->coverage, request.get(), chosen.get(), nullptr, elapsed,
                                                   OnUnholdable::CountDropped)) {
            return nullptr;
        }
        // Added only after a successful conversion, so a failed recording leaves an outer tracking
        // free to count the exchange.
        counted.add(obj->coverage, chosen.get());
        return response.release();
    });
}

PyObject* flask_track_client(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_arguments(kFlaskTrackClient, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        PyObject* client = bound[0];
        PyRef client_type = module_attribute("werkzeug.test", "Client");
        if (!client_type) {
            return nullptr;
        }
        const int is_client = PyObject_IsInstance(client, client_type.get());
        if (is_client < 0) {
            return nullptr;
        }
        if (is_client == 0) {
            PyErr_SetString(PyExc_TypeError,
                            "Expected an instance of `werkzeug.test.Client` or its subclass (e.g., "
                            "`flask.testing.FlaskClient`)");
            return nullptr;
        }
        // Tracking a client again for the same map changes nothing: an exchange is counted once.
        PyRef open = PyRef::steal(PyObject_GetAttrString(client, "open"));
        if (!open) {
            return nullptr;
        }
        // The wrapper is installed only when `open` does not already reach a wrapper of this map.
        if (!tracked_by(open.get(), coverage_of(self)) &&
            wrap_owner_method(coverage_of(self), client, "open", WrapperRole::Call, get_open_wrapper_type()) ==
                nullptr) {
            return nullptr;
        }
        // The client itself, returned with a new reference.
        return Py_NewRef(client);
    });
}

PyObject* flask_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return record_elapsed_with(
        kFlaskRecord, self, args, nargs, kwnames,
        [](PyObject* coverage, PyObject* request, PyObject* response, PyObject* timestamp, float elapsed) {
            return convert_werkzeug_exchange(coverage, request, response, timestamp, elapsed);
        });
}

PyMethodDef flask_plugin_methods[] = {
    {"track_client", fastcall(flask_track_client), METH_FASTCALL | METH_KEYWORDS,
     "track_client($self, client)\n--\n\n"},
    {"record", fastcall(flask_record), METH_FASTCALL | METH_KEYWORDS,
     "record($self, request, response=None, timestamp=None, elapsed=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kFlaskPluginDoc[] = "FlaskPlugin(coverage)\n--\n\n";
PyType_Spec flask_plugin_spec = {"vantorel_community.FlaskPlugin", sizeof(BoundObject), 0, kFlags,
                                 plugin_slots<kFlaskPluginDoc, kFlaskPluginNew, flask_plugin_methods>};

// Hidden and not instantiable from Python: wrappers come only from wrap_owner_method, which fills
// their fields.
PyType_Spec open_wrapper_spec = {"vantorel_community.OpenWrapper", sizeof(WrapperObject), 0, kHiddenGcFlags,
                                 wrapper_slots<open_wrapper_call>};

}  // namespace

// Each type is created once per process on its first use.
VC_TYPE_GETTER(get_flask_plugin_type, flask_plugin_spec, "FlaskPlugin")
VC_TYPE_GETTER(get_open_wrapper_type, open_wrapper_spec, "OpenWrapper")

PyObject* coverage_map_flask(PyObject* self, void* /*closure*/) { return plugin_for(self, get_flask_plugin_type()); }

}  // namespace vantorel::python
