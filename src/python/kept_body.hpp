#pragma once
// The body a test reads of a response, kept for recording as the client hands it over in pieces:
// the requests and httpx integrations pass the pieces through their own stream stand-ins.
#include <mutex>
#include <optional>
#include <string>

#include "python/exchange.hpp"
#include "python/py.hpp"

namespace vantorel::python {

// The body a test reads of a response, built here once from the pieces its client hands over, for
// recording: held up to the cap, dropped (and every later piece ignored) past it.
struct KeptBody {
    std::mutex lock{};  // the test may read on one thread and close or collect on another
    std::string body{};
    bool keeping = true;  // false once the body is past the cap or a piece could not be read
};

// A new empty body in a capsule that owns it; nullptr with the exception set.
PyRef new_kept_body();

// The body held by a capsule of new_kept_body().
KeptBody* kept_of(PyObject* capsule);

// The body kept whole, taken out; absent when it was dropped.
std::optional<std::string> take_kept(KeptBody& kept);

// A body sent as it is with a Content-Length within the cap is built in one allocation (only the
// pages the body fills are ever touched); without the memory for it, the body grows as it comes.
void reserve_declared_length(KeptBody& kept, const std::optional<http::ResponseRecord>& response);

// keep(piece), bound to a capsule of new_kept_body(): appends the next piece of the decoded body (any
// bytes-like object) and answers whether the body is still kept; past the cap, or given None (a
// piece that did not decode), the body is dropped and every later piece ignored.
extern PyMethodDef kept_keep_def;

}  // namespace vantorel::python
