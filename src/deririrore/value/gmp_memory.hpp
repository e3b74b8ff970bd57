#pragma once
// Exhausted memory inside GMP without ending the process. GMP aborts when its allocator fails,
// and its functions may not be left by an exception thrown from the allocator: some free a
// result's limbs before allocating the new ones, so unwinding leaves a number whose destructor
// frees them a second time. Its allocations come from malloc instead and, where malloc fails,
// from a reserve set aside once; GMP never sees a failure. A scope notices, once GMP has returned,
// that its thread had to draw on the reserve, and throws std::bad_alloc there:
//
//   const GmpMemoryScope scope;   // also installs the allocator, on first use
//   ... arithmetic ...
//   scope.check();                // std::bad_alloc if a GMP allocation failed meanwhile
//
// Blocks drawn from the reserve go back to it when GMP frees them. Only when the reserve is spent
// too does the process end, as GMP's own allocator would. Where another library installed GMP
// allocation functions first, they are left in place.
#include <cstdint>

namespace deririrore::value {

class GmpMemoryScope {
public:
    GmpMemoryScope() noexcept;
    // Throws std::bad_alloc when a GMP allocation of this thread failed since the scope began.
    void check() const;

private:
    std::uint64_t start_;
};

}  // namespace deririrore::value
