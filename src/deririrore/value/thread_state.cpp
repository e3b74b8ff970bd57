#include "deririrore/value/thread_state.hpp"

#include <link.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <exception>

// The C library's entry for a module's thread-local block: made for this thread on first use.
extern "C" void* __tls_get_addr(void* index);

namespace deririrore::value {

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

// Every loaded library's thread-local block for this thread, made now rather than at its first use.
void make_thread_local_blocks() noexcept {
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

// A POSIX thread key for the notes of destructors, run as the thread ends. Made once; never
// deleted, as threads may still end later.
struct NotesKey {
    pthread_key_t key{};
    bool made = false;
    NotesKey() noexcept;
};

struct Note {
    void* slot;
    thread_state_detail::Destroy destroy;
    Note* next;
};

void run_notes(void* head) noexcept {
    // Newest first, as the objects were made. A destructor that makes new state notes it again
    // under the key, and the C library runs the key's destructor once more.
    for (Note* note = static_cast<Note*>(head); note != nullptr;) {
        Note* next = note->next;
        note->destroy(note->slot);
        delete note;
        note = next;
    }
}

NotesKey::NotesKey() noexcept { made = pthread_key_create(&key, run_notes) == 0; }

const NotesKey& notes_key() {
    static const NotesKey key;
    return key;
}

const ThreadFlag& prepared() {
    static const ThreadFlag flag;
    return flag;
}

}  // namespace

ThreadFlag::ThreadFlag() noexcept { made_ = pthread_key_create(&key_, nullptr) == 0; }

bool ThreadFlag::get() const noexcept { return made_ && pthread_getspecific(key_) != nullptr; }

bool ThreadFlag::set(bool on) const noexcept {
    static constexpr char kOn = 1;
    if (!made_) return !on;
    return pthread_setspecific(key_, on ? &kOn : nullptr) == 0;
}

bool prepare_thread() noexcept {
    if (prepared().get()) return true;
    // Nothing thread-local is touched before this check: room for what is made below, given back
    // just before so that it is at hand.
    constexpr std::size_t kRoom = std::size_t{64} << 10;
    void* room = std::malloc(kRoom);
    if (room == nullptr) return false;
    std::free(room);
    make_thread_local_blocks();
    // The C++ runtime's exception state. Declared pure: only a result that is kept makes the call.
    [[maybe_unused]] volatile int kept = std::uncaught_exceptions();
    // Where the flag cannot be set, the next call prepares again.
    static_cast<void>(prepared().set(true));
    return true;
}

namespace thread_state_detail {

bool note_destructor(void* slot, Destroy destroy) noexcept {
    const NotesKey& key = notes_key();
    // Without a key (the process has used them all) the state lives to the process's end.
    if (!key.made) return true;
    auto* head = static_cast<Note*>(pthread_getspecific(key.key));
    auto* note = new (std::nothrow) Note{slot, destroy, head};
    if (note == nullptr) return false;
    // Setting a key may allocate its page of values; that fails with an error, not an abort.
    if (pthread_setspecific(key.key, note) != 0) {
        delete note;
        return false;
    }
    return true;
}

}  // namespace thread_state_detail

}  // namespace deririrore::value
