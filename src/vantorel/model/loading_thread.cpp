#include "vantorel/model/loading_thread.hpp"

#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "deririrore/value/gmp_memory.hpp"
#include "deririrore/value/json.hpp"
#include "zavova/satisfiability.hpp"

// The C library's entry for a module's thread-local block: made for this thread on first use.
extern "C" void* __tls_get_addr(void* index);

namespace vantorel::model {

namespace {

// The ids of the loaded modules with thread-local storage that this thread has no block of yet.
struct MissingBlocks {
    static constexpr std::size_t kMost = 64;
    std::size_t ids[kMost];
    std::size_t count = 0;
};

int note_missing_block(dl_phdr_info* info, std::size_t, void* data) {
    auto* missing = static_cast<MissingBlocks*>(data);
    if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr && missing->count < MissingBlocks::kMost) {
        missing->ids[missing->count++] = info->dlpi_tls_modid;
    }
    return 0;
}

// Every loaded library's thread-local block for this thread, made now rather than at its first
// use (a library's exception state, a regex library's context), where the process would end.
void make_thread_local_blocks() {
    MissingBlocks missing;
    dl_iterate_phdr(note_missing_block, &missing);
    // Outside the walk, which holds the loader's lock.
    for (std::size_t i = 0; i < missing.count; ++i) {
        struct {
            unsigned long module;
            unsigned long offset;
        } index{missing.ids[i], 0};
        static_cast<void>(__tls_get_addr(&index));
    }
}

}  // namespace

bool prepare_loading_thread() {
    // Trivial, so that the flag itself records no destructor.
    thread_local bool prepared = false;
    if (prepared) return true;
    // Room for what is made below, given back just before so that it is at hand.
    constexpr std::size_t kRoom = std::size_t{64} << 10;
    void* room = std::malloc(kRoom);
    if (room == nullptr) return false;
    std::free(room);
    make_thread_local_blocks();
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
        // A pattern: the regex engines keep per-thread state of their own.
        static_cast<void>(
            zavova::analyse_satisfiability(*deririrore::value::parse_json(R"({"pattern": "^a+$"})"), std::nullopt));
    } catch (const std::bad_alloc&) {
        return false;
    }
    prepared = true;
    return true;
}

}  // namespace vantorel::model
