#pragma once
// Memory for the large buffers a walk over a text builds and drops within one call (the gauge's states,
// the marks of its positions). From kMappedFrom bytes on, a block is mapped from the system and unmapped
// when freed, so that it goes back as soon as its call is done with it, whichever thread used it.
// From the C library's allocator it would stay with that thread's arena: an arena other than the
// main one gives back the top of its heap only past the trim threshold, which grows with the largest
// block the allocator once mapped and freed (up to 64 MiB), and `malloc_trim` leaves those tops alone,
// so that every thread that once walked a long text kept what its walk took (tens of MB) after it ended.
#include <cstddef>
#include <new>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace deririrore::regex::detail {

// Smaller blocks come and go by the thousand in short walks; a mapping costs a system call.
inline constexpr std::size_t kMappedFrom = std::size_t{128} << 10;

template <class T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() noexcept = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
#if defined(__unix__)
        if (bytes >= kMappedFrom) {
            // As the standard allocation does: the new-handler may free memory for another try.
            for (;;) {
                void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (block != MAP_FAILED) return static_cast<T*>(block);
                const std::new_handler handler = std::get_new_handler();
                if (handler == nullptr) throw std::bad_alloc();
                handler();
            }
        }
#endif
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* p, std::size_t n) noexcept {
#if defined(__unix__)
        if (n * sizeof(T) >= kMappedFrom) {
            ::munmap(p, n * sizeof(T));
            return;
        }
#endif
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const MappedAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace deririrore::regex::detail
