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

// A region with a first-fit list of free blocks in address order, neighbours joined when freed,
// so that the temporaries GMP frees as it goes are used again. Each block starts with its size.
class Reserve {
public:
    bool map() {
        void* region =
            ::mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) return false;
        base_ = static_cast<unsigned char*>(region);
        free_ = header(0);
        free_->size = kReserveBytes;
        free_->next = nullptr;
        return true;
    }
    bool holds(const void* p) const noexcept {
        const auto* byte = static_cast<const unsigned char*>(p);
        return base_ != nullptr && byte >= base_ && byte < base_ + kReserveBytes;
    }
    void* take(std::size_t size) {
        std::lock_guard lock(mutex_);
        const std::size_t need = block_size(size);
        for (Block** link = &free_; *link != nullptr; link = &(*link)->next) {
            Block* block = *link;
            if (block->size < need) continue;
            if (block->size - need >= kMinBlock) {
                Block* rest = at(block, need);
                rest->size = block->size - need;
                rest->next = block->next;
                block->size = need;
                *link = rest;
            } else {
                *link = block->next;
            }
            ++reserve_draws;
            return payload(block);
        }
        spent(size);
    }
    // Grows a block where it stands, into the free block right after it; false where that is not enough.
    bool grow(void* p, std::size_t size) {
        std::lock_guard lock(mutex_);
        Block* block = block_of(p);
        const std::size_t need = block_size(size);
        if (block->size >= need) return true;
        for (Block** link = &free_; *link != nullptr; link = &(*link)->next) {
            Block* next = *link;
            if (next < block) continue;
            if (next != at(block, block->size) || block->size + next->size < need) return false;
            const std::size_t total = block->size + next->size;
            if (total - need >= kMinBlock) {
                Block* rest = at(block, need);
                rest->size = total - need;
                rest->next = next->next;
                *link = rest;
                block->size = need;
            } else {
                *link = next->next;
                block->size = total;
            }
            ++reserve_draws;
            return true;
        }
        return false;
    }
    void give_back(void* p) {
        std::lock_guard lock(mutex_);
        Block* block = block_of(p);
        Block* before = nullptr;
        Block* after = free_;
        while (after != nullptr && after < block) {
            before = after;
            after = after->next;
        }
        block->next = after;
        if (after != nullptr && at(block, block->size) == after) {
            block->size += after->size;
            block->next = after->next;
        }
        if (before != nullptr && at(before, before->size) == block) {
            before->size += block->size;
            before->next = block->next;
        } else if (before != nullptr) {
            before->next = block;
        } else {
            free_ = block;
        }
    }

private:
    struct Block {
        std::size_t size;  // with this header
        Block* next;       // in the free list; a block in use has its data here
    };
    static constexpr std::size_t kHeader = kAlignment;
    static constexpr std::size_t kMinBlock = kHeader + kAlignment;

    static std::size_t block_size(std::size_t size) {
        return kHeader + (std::max<std::size_t>(size, 1) + kAlignment - 1) / kAlignment * kAlignment;
    }
    Block* header(std::size_t offset) const { return reinterpret_cast<Block*>(base_ + offset); }
    static Block* at(Block* block, std::size_t offset) {
        return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(block) + offset);
    }
    static void* payload(Block* block) { return reinterpret_cast<unsigned char*>(block) + kHeader; }
    static Block* block_of(void* p) { return reinterpret_cast<Block*>(static_cast<unsigned char*>(p) - kHeader); }
    [[noreturn]] static void spent(std::size_t size) {
        std::fprintf(stderr, "GNU MP: Cannot allocate memory (size=%zu), and its reserve is spent\n", size);
        std::abort();
    }

    std::mutex mutex_;
    unsigned char* base_ = nullptr;
    Block* free_ = nullptr;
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
