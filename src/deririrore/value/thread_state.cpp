#include "deririrore/value/thread_state.hpp"

#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

// The C library's entry for a module's thread-local block: made for this thread on first use.
extern "C" void* __tls_get_addr(void* index);

namespace deririrore::value {

namespace {

// The modules whose thread-local storage the library's own code touches: the one it is linked into
// and those that one names as needed (the C++ runtime's exception state, the regex library's).
// Others loaded in the process (a numerical library's large per-thread buffers) are not made.
struct OwnModules {
    static constexpr std::size_t kMost = 64;
    std::size_t ids[kMost];
    std::size_t count = 0;
    // While finding them: the names the library's module needs, in its string table.
    const char* needed[kMost];
    std::size_t needed_count = 0;
};

bool holds_address(const dl_phdr_info& info, std::uintptr_t address) {
    for (std::size_t i = 0; i < info.dlpi_phnum; ++i) {
        const auto& header = info.dlpi_phdr[i];
        const std::uintptr_t start = info.dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && address >= start && address - start < header.p_memsz) return true;
    }
    return false;
}

// A pointer of the dynamic section: relocated in place by the loader on most systems, an offset
// from the module's base on others.
std::uintptr_t dynamic_pointer(const dl_phdr_info& info, std::uintptr_t value) {
    return holds_address(info, value) ? value : info.dlpi_addr + value;
}

// A module's dynamic section and its string table; no entries where it has none.
struct DynamicSection {
    const ElfW(Dyn) * entries = nullptr;
    std::uintptr_t strings = 0;
};

DynamicSection dynamic_section(const dl_phdr_info& info) {
    for (std::size_t i = 0; i < info.dlpi_phnum; ++i) {
        const auto& header = info.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC) continue;
        DynamicSection found{reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr), 0};
        for (const ElfW(Dyn)* entry = found.entries; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_STRTAB) found.strings = dynamic_pointer(info, entry->d_un.d_ptr);
        }
        return found.strings != 0 ? found : DynamicSection{};
    }
    return {};
}

int note_needed_names(dl_phdr_info* info, std::size_t, void* data) {
    auto* own = static_cast<OwnModules*>(data);
    if (!holds_address(*info, reinterpret_cast<std::uintptr_t>(&note_needed_names))) return 0;
    if (info->dlpi_tls_modid != 0) own->ids[own->count++] = info->dlpi_tls_modid;
    const DynamicSection dynamic = dynamic_section(*info);
    if (dynamic.entries == nullptr) return 1;
    for (const ElfW(Dyn)* entry = dynamic.entries; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_NEEDED && own->needed_count < OwnModules::kMost) {
            own->needed[own->needed_count++] = reinterpret_cast<const char*>(dynamic.strings + entry->d_un.d_val);
        }
    }
    return 1;
}

// The name a module was linked by (its DT_SONAME), which a needing module names; else its file name.
std::string_view module_name(const dl_phdr_info& info) {
    const DynamicSection dynamic = dynamic_section(info);
    if (dynamic.entries != nullptr) {
        for (const ElfW(Dyn)* entry = dynamic.entries; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_SONAME) return reinterpret_cast<const char*>(dynamic.strings + entry->d_un.d_val);
        }
    }
    std::string_view name(info.dlpi_name == nullptr ? "" : info.dlpi_name);
    name.remove_prefix(name.find_last_of('/') + 1);
    return name;
}

int note_needed_modules(dl_phdr_info* info, std::size_t, void* data) {
    auto* own = static_cast<OwnModules*>(data);
    if (info->dlpi_tls_modid == 0 || own->count == OwnModules::kMost) return 0;
    const std::string_view name = module_name(*info);
    for (std::size_t i = 0; i < own->needed_count; ++i) {
        if (name == own->needed[i]) {
            own->ids[own->count++] = info->dlpi_tls_modid;
            break;
        }
    }
    return 0;
}

const OwnModules& own_modules() {
    // Found once: the module and what it needs stay loaded as long as the library runs.
    static const OwnModules own = [] {
        OwnModules found;
        dl_iterate_phdr(note_needed_names, &found);
        dl_iterate_phdr(note_needed_modules, &found);
        return found;
    }();
    return own;
}

// The own modules that this thread has no block of yet, and the bytes their blocks take.
struct MissingBlocks {
    const OwnModules* own = nullptr;  // none: every library's
    std::size_t ids[OwnModules::kMost];
    std::size_t count = 0;
    std::size_t bytes = 0;
};

int note_missing_block(dl_phdr_info* info, std::size_t, void* data) {
    auto* missing = static_cast<MissingBlocks*>(data);
    if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
    if (const OwnModules* own = missing->own;
        own != nullptr && std::find(own->ids, own->ids + own->count, info->dlpi_tls_modid) == own->ids + own->count)
        return 0;
    if (missing->count == OwnModules::kMost) return 0;
    for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type == PT_TLS) missing->bytes += header.p_memsz + header.p_align;
    }
    missing->ids[missing->count++] = info->dlpi_tls_modid;
    return 0;
}

// The own modules' thread-local blocks for this thread, made now rather than at their first use;
// false where memory for them is lacking.
bool make_thread_local_blocks(bool every_library) noexcept {
    MissingBlocks missing;
    missing.own = every_library ? nullptr : &own_modules();
    dl_iterate_phdr(note_missing_block, &missing);
    if (missing.count == 0) return true;
    // Room for the blocks, for the C library's table of them, which may grow, and for the thread's
    // heap, which its first allocation sets up; given back just before, so that it is at hand.
    constexpr std::size_t kSlack = std::size_t{16} << 10;
    void* room = std::malloc(missing.bytes + kSlack);
    if (room == nullptr) return false;
    std::free(room);
    // Outside the walk, which holds the loader's lock.
    for (std::size_t i = 0; i < missing.count; ++i) {
        struct {
            unsigned long module;
            unsigned long offset;
        } index{missing.ids[i], 0};
        static_cast<void>(__tls_get_addr(&index));
    }
    return true;
}

const ThreadWord& prepared() {
    static const ThreadWord word;
    return word;
}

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

// A POSIX thread key for the notes of destructors, run as the thread ends. Made once; never
// deleted, as threads may still end later.
struct NotesKey {
    pthread_key_t key{};
    bool made = false;
    NotesKey() noexcept { made = pthread_key_create(&key, run_notes) == 0; }
};

const NotesKey& notes_key() {
    static const NotesKey key;
    return key;
}

// Where the process has used up its thread keys: the notes run from a thread-local object's
// destructor instead, which the C library records on the thread's first note.
struct KeylessNotes {
    Note* head = nullptr;
    KeylessNotes() = default;
    KeylessNotes(const KeylessNotes&) = delete;
    KeylessNotes& operator=(const KeylessNotes&) = delete;
    ~KeylessNotes() { run_notes(std::exchange(head, nullptr)); }
};

KeylessNotes& keyless_notes() {
    thread_local KeylessNotes notes;
    return notes;
}

}  // namespace

ThreadWord::ThreadWord() noexcept { made_ = pthread_key_create(&key_, nullptr) == 0; }

std::uintptr_t ThreadWord::get() const noexcept {
    return made_ ? reinterpret_cast<std::uintptr_t>(pthread_getspecific(key_)) : 0;
}

bool ThreadWord::set(std::uintptr_t word) const noexcept {
    if (!made_) return word == 0;
    return pthread_setspecific(key_, reinterpret_cast<const void*>(word)) == 0;
}

bool prepare_thread(bool every_library) noexcept {
    if (!every_library && prepared().get() != 0) return true;
    // One thread at a time: another preparing thread could take the memory just found for the blocks.
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    // Nothing thread-local is touched before the blocks are made.
    if (!make_thread_local_blocks(every_library)) return false;
    // Without thread keys, the C library records the destructor of the thread's owner of its state on
    // first use, and ends the process where memory for that is lacking: recorded here, now that it is.
    if (!notes_key().made) keyless_notes();
    // The C++ runtime's exception state. Declared pure: only a result that is kept makes the call.
    [[maybe_unused]] volatile int kept = std::uncaught_exceptions();
    // Where the mark cannot be set, the next call prepares again.
    static_cast<void>(prepared().set(1));
    return true;
}

void prepare_process() noexcept {
    static_cast<void>(own_modules());
    [[maybe_unused]] const bool chosen = simdjson::validate_utf8("", 0);
    void* frame = nullptr;
    static_cast<void>(::backtrace(&frame, 1));
}

namespace thread_state_detail {

bool note_destructor(void* slot, Destroy destroy) noexcept {
    auto* note = new (std::nothrow) Note{slot, destroy, nullptr};
    if (note == nullptr) return false;
    const NotesKey& key = notes_key();
    if (!key.made) {
        KeylessNotes& notes = keyless_notes();
        note->next = std::exchange(notes.head, note);
        return true;
    }
    note->next = static_cast<Note*>(pthread_getspecific(key.key));
    // Setting a key may allocate its page of values; that fails with an error, not an abort.
    if (pthread_setspecific(key.key, note) != 0) {
        delete note;
        return false;
    }
    return true;
}

}  // namespace thread_state_detail

}  // namespace deririrore::value
