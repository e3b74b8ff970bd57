#include "deririrore/value/gmp_memory.hpp"

#include <gmp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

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
// Smaller operations claim a share of the reserve instead, while shares are left; their mapping
// costs more than the operation.
constexpr std::size_t kSmallestRoom = std::size_t{1} << 20;
// Of the reserve, what the claims of rooms may take together: the rest serves operations too small
// for a room (a few blocks each), however many threads run them.
constexpr std::size_t kClaimableBytes = kReserveBytes - (std::size_t{1} << 20);
// Rooms below this neither map nor claim: their operation's blocks are few and small.
constexpr std::size_t kSmallestClaim = 4096;
// Slots made at start-up: more are made as threads need them, so that a room is refused only when
// its memory, or a slot's, cannot be had.
constexpr std::size_t kFirstSlots = 64;

// This thread's GMP allocations that memory set aside served beyond its operations' rooms: the
// operation goes on, and fails once GMP returns. Plain data: no per-thread setup.
thread_local std::uint64_t reserve_draws = 0;
// This thread's innermost room.
thread_local GmpRoom* innermost_room = nullptr;

constinit std::atomic<GmpMalloc> system_allocate{nullptr};
constinit std::atomic<GmpRealloc> system_reallocate{nullptr};

void* try_malloc(std::size_t size) {
    const GmpMalloc allocate = system_allocate.load(std::memory_order_relaxed);
    return allocate != nullptr ? allocate(size) : std::malloc(size);
}

void* try_realloc(void* p, std::size_t size) {
    const GmpRealloc reallocate = system_reallocate.load(std::memory_order_relaxed);
    return reallocate != nullptr ? reallocate(p, size) : std::realloc(p, size);
}

// A mapped region with a first-fit list of free blocks in address order, neighbours joined when
// freed, so that the temporaries GMP frees as it goes are used again. Each block starts with its size.
class Region {
public:
    bool map(std::size_t bytes) {
        const std::size_t page = 4096;
        bytes = (bytes + page - 1) / page * page;
        void* region =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) return false;
        base_ = static_cast<unsigned char*>(region);
        size_ = bytes;
        free_ = header(0);
        free_->size = bytes;
        free_->next = nullptr;
        return true;
    }
    void unmap() noexcept { ::munmap(base_, size_); }
    bool holds(const void* p) const noexcept {
        const auto* byte = static_cast<const unsigned char*>(p);
        return base_ != nullptr && byte >= base_ && byte < base_ + size_;
    }
    std::size_t in_use() {
        std::lock_guard lock(mutex_);
        return in_use_;
    }
    // nullptr where no free block is large enough.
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
            in_use_ += block->size;
            return payload(block);
        }
        return nullptr;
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
            in_use_ -= block->size;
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
            in_use_ += block->size;
            return true;
        }
        return false;
    }
    // The bytes still in use after the block is given back; `freed` gets the block's size.
    std::size_t give_back(void* p, std::size_t* freed = nullptr) {
        std::lock_guard lock(mutex_);
        Block* block = block_of(p);
        if (freed != nullptr) *freed = block->size;
        in_use_ -= block->size;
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
        return in_use_;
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

    std::mutex mutex_;
    unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t in_use_ = 0;
    Block* free_ = nullptr;
};

// The rooms alive, and those whose operation ended while numbers drawn from them still live: a
// block may be freed by any thread, long after. The count lets every free skip the search while
// there are none, which is nearly always.
class Rooms {
public:
    Rooms() { slots_.reserve(kFirstSlots); }

    // nullptr where the memory for the room, or for its slot, cannot be had.
    Region* add(std::size_t bytes) {
        auto region = std::unique_ptr<Region>(new (std::nothrow) Region);
        if (region == nullptr || !region->map(bytes)) return nullptr;
        std::lock_guard lock(mutex_);
        Slot* free_slot = nullptr;
        for (Slot& slot : slots_) {
            if (slot.region == nullptr) {
                free_slot = &slot;
                break;
            }
        }
        if (free_slot == nullptr) {
            try {
                free_slot = &slots_.emplace_back();
            } catch (const std::bad_alloc&) {
                region->unmap();
                return nullptr;
            }
        }
        *free_slot = Slot{region.release(), false};
        count_.fetch_add(1, std::memory_order_relaxed);
        return free_slot->region;
    }
    // The room's operation ended: it goes now if nothing drawn from it lives, else with the last block.
    void retire(Region* region) {
        std::lock_guard lock(mutex_);
        for (Slot& slot : slots_) {
            if (slot.region != region) continue;
            if (region->in_use() == 0) {
                drop(slot);
            } else {
                slot.retired = true;
            }
            return;
        }
    }
    // True when the block was a room's and has gone back to it.
    bool give_back(void* p) {
        if (count_.load(std::memory_order_relaxed) == 0) return false;
        std::lock_guard lock(mutex_);
        for (Slot& slot : slots_) {
            if (slot.region == nullptr || !slot.region->holds(p)) continue;
            if (slot.region->give_back(p) == 0 && slot.retired) drop(slot);
            return true;
        }
        return false;
    }
    // The room holding p, or nullptr. Its slot stays while a block of it lives.
    Region* find(const void* p) {
        if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
        std::lock_guard lock(mutex_);
        for (Slot& slot : slots_) {
            if (slot.region != nullptr && slot.region->holds(p)) return slot.region;
        }
        return nullptr;
    }
    std::size_t in_use() {
        std::lock_guard lock(mutex_);
        std::size_t total = 0;
        for (Slot& slot : slots_) {
            if (slot.region != nullptr) total += slot.region->in_use();
        }
        return total;
    }

private:
    struct Slot {
        Region* region = nullptr;
        bool retired = false;
    };
    void drop(Slot& slot) {
        slot.region->unmap();
        delete slot.region;
        slot = Slot{};
        count_.fetch_sub(1, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::atomic<std::size_t> count_{0};
    // Grows under the mutex, never shrinks; no slot is referred to outside it.
    std::vector<Slot> slots_;
};

// Never destroyed: GMP numbers may be freed by other static objects' destructors at exit.
Region& reserve = *new Region;
Rooms& rooms = *new Rooms;
// Bytes of the reserve claimed by living rooms: their sum, with what the reserve lends to numbers
// that outlived their room, stays within kClaimableBytes, so that no thread's claim is spent by
// another's.
constinit std::atomic<std::size_t> reserve_claims{0};

bool claim_reserve(std::size_t bytes) {
    std::size_t claimed = reserve_claims.load(std::memory_order_relaxed);
    do {
        if (claimed + bytes > kClaimableBytes) return false;
    } while (!reserve_claims.compare_exchange_weak(claimed, claimed + bytes, std::memory_order_relaxed));
    // Blocks lent before (by rooms gone since) count against every claim, conservatively.
    if (claimed + bytes + reserve.in_use() <= kClaimableBytes) return true;
    reserve_claims.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

[[noreturn]] void spent(std::size_t size) {
    std::fprintf(stderr, "GNU MP: Cannot allocate memory (size=%zu), and its reserve is spent\n", size);
    std::abort();
}

// Memory set aside, where malloc failed: this thread's rooms, innermost first, then the reserve.
// What the rooms hold was had for the operation before it began, so the operation may keep it.
void* take_set_aside(std::size_t size) {
    for (GmpRoom* room = innermost_room; room != nullptr; room = room->outer()) {
        if (room->region() != nullptr) {
            if (void* p = static_cast<Region*>(room->region())->take(size)) return p;
        } else if (room->draw_on_claim(size + 2 * kAlignment)) {
            if (void* p = reserve.take(size)) return p;
        }
    }
    if (void* p = reserve.take(size)) {
        ++reserve_draws;
        return p;
    }
    spent(size);
}

// A reserve block grown in place by `bytes`: within a claim of this thread, or a draw beyond.
void note_reserve_growth(std::size_t bytes) {
    for (GmpRoom* room = innermost_room; room != nullptr; room = room->outer()) {
        if (room->region() == nullptr && room->draw_on_claim(bytes)) return;
    }
    ++reserve_draws;
}

void give_back_set_aside(void* p) {
    if (reserve.holds(p)) {
        std::size_t freed = 0;
        reserve.give_back(p, &freed);
        // The temporaries an operation frees as it goes make room in its claim again.
        for (GmpRoom* room = innermost_room; room != nullptr; room = room->outer()) {
            if (room->region() == nullptr) {
                room->give_back_to_claim(freed);
                break;
            }
        }
    } else if (!rooms.give_back(p)) {
        std::free(p);
    }
}

void* allocate(std::size_t size) {
    if (void* p = try_malloc(size)) return p;
    return take_set_aside(size);
}

void* reallocate(void* p, std::size_t old_size, std::size_t size) {
    Region* region = reserve.holds(p) ? &reserve : rooms.find(p);
    if (region == nullptr) {
        if (void* moved = try_realloc(p, size)) return moved;
        void* moved = take_set_aside(size);
        std::memcpy(moved, p, std::min(old_size, size));
        std::free(p);
        return moved;
    }
    if (region->grow(p, size)) {
        if (region == &reserve && size > old_size) note_reserve_growth(size - old_size);
        return p;
    }
    void* moved = try_malloc(size);
    if (moved == nullptr) moved = take_set_aside(size);
    std::memcpy(moved, p, std::min(old_size, size));
    give_back_set_aside(p);
    return moved;
}

void release(void* p, std::size_t /*size*/) { give_back_set_aside(p); }

// Whether GMP's allocations come here: not yet (the reserve could not be mapped so far), here, or
// to another library's functions, installed first.
enum class Installed : int { Not, Here, Elsewhere };
constinit std::atomic<Installed> installed{Installed::Not};
std::mutex& install_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Blocks GMP's default functions allocated are malloc's, so the switch may happen at any time.
// Tried again while the reserve cannot be mapped: until then every big-number operation fails
// before GMP is called, as GMP's own functions end the process on a failed allocation.
Installed install() {
    const Installed state = installed.load(std::memory_order_acquire);
    if (state != Installed::Not) return state;
    const std::lock_guard lock(install_mutex());
    if (installed.load(std::memory_order_relaxed) != Installed::Not) return installed.load(std::memory_order_relaxed);
    void* (*current_allocate)(std::size_t) = nullptr;
    void* (*current_reallocate)(void*, std::size_t, std::size_t) = nullptr;
    void (*current_free)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(&current_allocate, &current_reallocate, &current_free);
    if (current_allocate != &__gmp_default_allocate || current_reallocate != &__gmp_default_reallocate ||
        current_free != &__gmp_default_free) {
        installed.store(Installed::Elsewhere, std::memory_order_release);
        return Installed::Elsewhere;
    }
    if (!reserve.map(kReserveBytes)) return Installed::Not;
    mp_set_memory_functions(&allocate, &reallocate, &release);
    installed.store(Installed::Here, std::memory_order_release);
    return Installed::Here;
}

}  // namespace

bool install_gmp_memory() noexcept {
    try {
        return install() != Installed::Not;
    } catch (const std::system_error&) {
        return false;
    }
}

GmpMemoryScope::GmpMemoryScope() noexcept : start_(install_gmp_memory() ? reserve_draws : reserve_draws - 1) {}

bool GmpMemoryScope::failed() const noexcept { return reserve_draws != start_; }

void GmpMemoryScope::check() const {
    if (failed()) throw std::bad_alloc();
}

GmpRoom::GmpRoom(std::size_t bytes) {
    scope_.check();  // GMP's own functions would end the process
    if (bytes < kSmallestClaim) return;
    if (bytes < kSmallestRoom && claim_reserve(bytes)) {
        claim_ = bytes;
    } else {
        Region* region = rooms.add(bytes);
        if (region == nullptr) throw std::bad_alloc();
        region_ = region;
    }
    outer_ = innermost_room;
    innermost_room = this;
}

GmpRoom::~GmpRoom() {
    if (claim_ == 0 && region_ == nullptr) return;
    innermost_room = outer_;
    if (claim_ != 0) reserve_claims.fetch_sub(claim_, std::memory_order_relaxed);
    if (region_ != nullptr) rooms.retire(static_cast<Region*>(region_));
}

bool GmpRoom::draw_on_claim(std::size_t bytes) noexcept {
    if (claim_ - drawn_ < bytes) return false;
    drawn_ += bytes;
    return true;
}

void GmpRoom::give_back_to_claim(std::size_t bytes) noexcept { drawn_ -= std::min(drawn_, bytes); }

std::size_t gmp_memory_set_aside_in_use() noexcept { return reserve.in_use() + rooms.in_use(); }

void set_gmp_system_allocator(GmpMalloc allocate, GmpRealloc reallocate) noexcept {
    system_allocate.store(allocate, std::memory_order_relaxed);
    system_reallocate.store(reallocate, std::memory_order_relaxed);
}

}  // namespace deririrore::value
