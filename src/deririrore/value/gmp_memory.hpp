#pragma once
// Exhausted memory inside GMP without ending the process. GMP aborts when its allocator fails,
// and its functions may not be left by an exception thrown from the allocator: some free a
// result's limbs before allocating the new ones, so unwinding leaves a number whose destructor
// frees them a second time. Its allocations come from malloc instead and, where malloc fails,
// from memory set aside beforehand; GMP never sees a failure. A scope notices, once GMP has
// returned, that its thread had to draw on memory set aside beyond its operation's room, and
// throws std::bad_alloc there:
//
//   const GmpMemoryScope scope;   // also installs the allocator, on first use
//   ... arithmetic ...
//   scope.check();                // std::bad_alloc if a GMP allocation failed meanwhile
//
// Memory set aside is a reserve of 8 MiB shared by all threads, and a room that an operation on
// numbers takes for itself before it begins (GmpRoom), sized by its operands: a share of the
// reserve that no other thread's claim may take, or, where the shares are taken or the operation
// is large, memory of its own. Where the room cannot be had, the operation fails with
// std::bad_alloc before GMP is called; what the room serves was had, and the operation ends
// normally. Blocks drawn go back when GMP frees them, and a room's memory goes back to the system
// once its last block is freed. Only when all of it is spent too does the process end, as GMP's
// own allocator would: rooms are sized so that it does not.
// Where another library installed GMP allocation functions first, they are left in place.
#include <cstddef>
#include <cstdint>

namespace deririrore::value {

// Puts GMP's allocations here; false while the reserve cannot be had (every scope then fails). Done
// once the module starts, while memory is there; each scope tries again until it is done.
bool install_gmp_memory() noexcept;

class GmpMemoryScope {
public:
    GmpMemoryScope() noexcept;
    // Throws std::bad_alloc when a GMP allocation of this thread failed since the scope began.
    void check() const;
    bool failed() const noexcept;

private:
    std::uint64_t start_;
};

// A scope that first sets aside `bytes` for the operation where the reserve alone might not do:
// GMP's allocations of this thread that malloc cannot serve come from it while it lives. Throws
// std::bad_alloc when that memory cannot be had. Rooms nest; the innermost serves first.
class GmpRoom {
public:
    explicit GmpRoom(std::size_t bytes);
    ~GmpRoom();
    GmpRoom(const GmpRoom&) = delete;
    GmpRoom& operator=(const GmpRoom&) = delete;
    void check() const { scope_.check(); }

    // For the allocator: the memory this room mapped, and the room mapped before it on this thread.
    void* region() const noexcept { return region_; }
    GmpRoom* outer() const noexcept { return outer_; }
    // For the allocator: whether `bytes` more of the reserve stay within this room's claim; they
    // count as drawn if so.
    bool draw_on_claim(std::size_t bytes) noexcept;
    // For the allocator: a reserve block of `bytes` freed on this thread while the room lives.
    void give_back_to_claim(std::size_t bytes) noexcept;

private:
    GmpMemoryScope scope_;
    std::size_t claim_ = 0;  // bytes of the reserve claimed instead of a region
    std::size_t drawn_ = 0;  // of the claim
    void* region_ = nullptr;
    GmpRoom* outer_ = nullptr;
};

// The room for reading numbers of `digits` decimal digits in all and computing with them: GMP's
// peak for reading a text, dividing and reducing fractions stays below 8 bytes per digit.
constexpr std::size_t gmp_room_for_digits(std::size_t digits) noexcept {
    return digits > SIZE_MAX / 16 ? SIZE_MAX : digits * 10;
}

// The room for a modular power modulo a number of `modulus_digits` decimal digits, with an
// exponent of `exponent_digits` digits: GMP keeps a table of powers, each the modulus' size, of up
// to 2^9 entries as the exponent grows (about 212 bytes per modulus digit), and a few more numbers
// of that size for its products and reductions.
constexpr std::size_t gmp_room_for_power(std::size_t modulus_digits, std::size_t exponent_digits) noexcept {
    // Exponent bits above which GMP widens its window by one.
    constexpr std::size_t kWindowSteps[] = {7, 25, 81, 241, 673, 1793, 4609, 11521, 28161};
    if (modulus_digits > SIZE_MAX / 4096 || exponent_digits > SIZE_MAX / 8) return SIZE_MAX;
    const std::size_t exponent_bits = exponent_digits * 10 / 3 + 4;
    std::size_t entries = 1;
    for (const std::size_t step : kWindowSteps) {
        if (exponent_bits > step) entries *= 2;
    }
    // A digit takes 0.4152 bytes; a few limbs more for each number.
    const std::size_t modulus_bytes = modulus_digits * 107 / 256 + 64;
    return modulus_bytes * (entries + 16);
}

// The room for arithmetic on numbers of `limbs` limbs in all: copies of them, their products and
// quotients, and GMP's temporaries for these (cross products, remainders, common divisors).
constexpr std::size_t gmp_room_for_limbs(std::size_t limbs) noexcept {
    return limbs > SIZE_MAX / 128 ? SIZE_MAX : limbs * 64 + 256;
}

// `f()`, GMP arithmetic on numbers of `limbs` limbs in all, with its room set aside first: its
// result, or std::bad_alloc where the room cannot be had or GMP had to draw beyond it.
template <class F>
auto with_gmp_room(std::size_t limbs, F&& f) {
    const GmpRoom room(gmp_room_for_limbs(limbs));
    auto result = f();
    room.check();
    return result;
}

// Bytes of GMP blocks held in the reserve and in rooms: 0 whenever no number drawn from them lives.
std::size_t gmp_memory_set_aside_in_use() noexcept;

// For tests: the functions GMP's allocations try first (malloc and realloc when null).
using GmpMalloc = void* (*)(std::size_t);
using GmpRealloc = void* (*)(void*, std::size_t);
void set_gmp_system_allocator(GmpMalloc allocate, GmpRealloc reallocate) noexcept;

}  // namespace deririrore::value
