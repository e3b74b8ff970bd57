#include "deririrore/value/gmp_memory.hpp"

#include <gmp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// GMP's own allocation functions, exported by the library: installed until someone replaces them.
extern "C" {
void* __gmp_default_allocate(std::size_t);
void* __gmp_default_reallocate(void*, std::size_t, std::size_t);
void __gmp_default_free(void*, std::size_t);
}

namespace deririrore::value {
namespace {

constexpr std::size_t kReserveBytes = std::size_t{8} << 20;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

// This thread's GMP allocations served by the reserve. Plain data: it needs no per-thread setup.
thread_local std::uint64_t reserve_draws = 0;

// A region handed out from its start: a block freed at the end is taken back at once, the whole
// region once no block is out. A failed build frees everything it drew, so the region is whole
// again for the next.
class Reserve {
public:
    bool map() {
        void* region =
            ::mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) return false;
        base_ = static_cast<unsigned char*>(region);
        return true;
    }
    bool holds(const void* p) const noexcept {
        const auto* byte = static_cast<const unsigned char*>(p);
        return base_ != nullptr && byte >= base_ && byte < base_ + kReserveBytes;
    }
    void* take(std::size_t size) {
        std::lock_guard lock(mutex_);
        const std::size_t rounded = round_up(size);
        if (rounded > kReserveBytes - used_) spent(size);
        unsigned char* block = base_ + used_;
        last_ = used_;
        used_ += rounded;
        ++out_;
        ++reserve_draws;
        return block;
    }
    // Grows the last block handed out where it stands; false for any other block, or no room.
    bool grow(void* p, std::size_t size) {
        std::lock_guard lock(mutex_);
        const auto offset = static_cast<std::size_t>(static_cast<unsigned char*>(p) - base_);
        if (offset != last_ || round_up(size) > kReserveBytes - offset) return false;
        used_ = offset + round_up(size);
        ++reserve_draws;
        return true;
    }
    void give_back(void* p) {
        std::lock_guard lock(mutex_);
        const auto offset = static_cast<std::size_t>(static_cast<unsigned char*>(p) - base_);
        if (offset == last_) used_ = offset;
        if (--out_ == 0) used_ = 0;
        last_ = kNone;
    }

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    static std::size_t round_up(std::size_t size) {
        return (std::max<std::size_t>(size, 1) + kAlignment - 1) / kAlignment * kAlignment;
    }
    [[noreturn]] static void spent(std::size_t size) {
        std::fprintf(stderr, "GNU MP: Cannot allocate memory (size=%zu), and its reserve is spent\n", size);
        std::abort();
    }

    std::mutex mutex_;
    unsigned char* base_ = nullptr;
    std::size_t used_ = 0;
    std::size_t last_ = kNone;
    std::size_t out_ = 0;
};

// Never destroyed: GMP numbers may be freed by other static objects' destructors at exit.
Reserve& reserve = *new Reserve;

void* allocate(std::size_t size) {
    if (void* p = std::malloc(size)) return p;
    return reserve.take(size);
}

void* reallocate(void* p, std::size_t old_size, std::size_t size) {
    if (!reserve.holds(p)) {
        if (void* moved = std::realloc(p, size)) return moved;
        void* moved = reserve.take(size);
        std::memcpy(moved, p, std::min(old_size, size));
        std::free(p);
        return moved;
    }
    if (reserve.grow(p, size)) return p;
    void* moved = std::malloc(size);
    if (moved == nullptr) moved = reserve.take(size);
    std::memcpy(moved, p, std::min(old_size, size));
    reserve.give_back(p);
    return moved;
}

void release(void* p, std::size_t /*size*/) {
    if (reserve.holds(p)) {
        reserve.give_back(p);
    } else {
        std::free(p);
    }
}

// Blocks GMP's default functions allocated are malloc's, so the switch may happen at any time.
bool install() {
    void* (*current_allocate)(std::size_t) = nullptr;
    void* (*current_reallocate)(void*, std::size_t, std::size_t) = nullptr;
    void (*current_free)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(&current_allocate, &current_reallocate, &current_free);
    if (current_allocate != &__gmp_default_allocate || current_reallocate != &__gmp_default_reallocate ||
        current_free != &__gmp_default_free || !reserve.map()) {
        return false;
    }
    mp_set_memory_functions(&allocate, &reallocate, &release);
    return true;
}

}  // namespace

GmpMemoryScope::GmpMemoryScope() noexcept : start_(reserve_draws) {
    [[maybe_unused]] static const bool installed = install();
}

void GmpMemoryScope::check() const {
    if (reserve_draws != start_) throw std::bad_alloc();
}

}  // namespace deririrore::value
