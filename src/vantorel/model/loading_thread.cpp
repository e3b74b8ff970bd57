#include "vantorel/model/loading_thread.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/json.hpp"
#include "zavova/satisfiability.hpp"

namespace vantorel::model {

bool prepare_loading_thread() {
    // Trivial, so that the flag itself records no destructor.
    thread_local bool prepared = false;
    if (prepared) return true;
    // Room for what is made below, given back just before so that it is at hand.
    constexpr std::size_t kRoom = std::size_t{64} << 10;
    void* room = std::malloc(kRoom);
    if (room == nullptr) return false;
    std::free(room);
    // Declared pure: only a result that is kept makes the call happen.
    [[maybe_unused]] volatile int kept = std::uncaught_exceptions();
    const deririrore::value::GmpMemoryScope touched;
    try {
        // A valid and an invalid text: the reader keeps state for each road.
        static_cast<void>(deririrore::value::parse_json("0"));
        static_cast<void>(deririrore::value::parse_json(""));
        for (const bool schema : {true, false}) {
            static_cast<void>(zavova::analyse_satisfiability(deririrore::value::Value::boolean(schema), std::nullopt));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    prepared = true;
    return true;
}

}  // namespace vantorel::model
