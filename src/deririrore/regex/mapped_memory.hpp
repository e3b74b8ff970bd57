#pragma once
// Memory for the large tables a walk over a text builds and drops within one call (the gauge's states,
// the marks of its positions). From kMappedFrom bytes on, a table is mapped from the system, grown by
// remapping its pages (nothing copied), and unmapped when freed, so that it goes back as soon as its
// call is done with it, whichever thread used it. From the C library's allocator it would stay with
// that thread's arena: an arena other than the main one gives back the top of its heap only past the
// trim threshold, which grows with the largest block the allocator once mapped and freed (up to
// 64 MiB), and `malloc_trim` leaves those tops alone, so that every thread that once walked a long text
// kept what its walk took (tens of MB) after it ended.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace deririrore::regex::detail {

// Smaller tables come and go by the thousand in short walks, where a mapping would cost a system call.
inline constexpr std::size_t kMappedFrom = std::size_t{128} << 10;

// A growable array of plain values (copied as bytes) in such memory.
template <class T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedArray() = default;
    MappedArray(std::size_t count, const T& value) { assign(count, value); }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    MappedArray(MappedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    MappedArray& operator=(MappedArray&& other) noexcept {
        swap(other);
        return *this;
    }
    ~MappedArray() { release(data_, capacity_); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

    void clear() noexcept { size_ = 0; }
    void swap(MappedArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    void push_back(const T& value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
    }
    void append(const T* first, const T* last) {
        const auto count = static_cast<std::size_t>(last - first);
        if (count > capacity_ - size_) grow(size_ + count);
        if (count != 0) std::memcpy(data_ + size_, first, count * sizeof(T));
        size_ += count;
    }
    void assign(std::size_t count, const T& value) {
        size_ = 0;
        if (count > capacity_) grow(count);
        std::fill(data_, data_ + count, value);
        size_ = count;
    }
    void resize(std::size_t count, const T& value) {
        if (count > capacity_) grow(count);
        if (count > size_) std::fill(data_ + size_, data_ + count, value);
        size_ = count;
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;

    static bool mapped(std::size_t capacity) noexcept { return capacity * sizeof(T) >= kMappedFrom; }

    // Room for at least `need` values, the `size_` first kept. Either way a table that cannot grow fails
    // as any allocation does (std::bad_alloc, after the new-handler's tries), and is counted as one
    // where the process counts them.
    void grow(std::size_t need) {
        if (need > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_alloc();
        const std::size_t capacity = std::max({need, capacity_ * 2, std::size_t{16}});
        const std::size_t bytes = capacity * sizeof(T);
#if defined(__linux__)
        if (mapped(capacity)) {
            // A mapping is an allocation to whatever counts them (the test build fails the n-th one):
            // one more, of a byte, per doubling (volatile: not an allocation the compiler may drop).
            void* volatile counted = ::operator new(1);
            ::operator delete(counted);
            void* fresh = nullptr;
            for (;;) {
                fresh = mapped(capacity_)
                            ? ::mremap(data_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE)
                            : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (fresh != MAP_FAILED) break;
                const std::new_handler handler = std::get_new_handler();
                if (handler == nullptr) throw std::bad_alloc();
                handler();
            }
            if (!mapped(capacity_)) {
                if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(T));
                ::operator delete(data_);
            }
            data_ = static_cast<T*>(fresh);
            capacity_ = capacity;
            return;
        }
#endif
        // Below kMappedFrom, the ordinary allocation (a copy of at most 64 KiB).
        T* fresh = static_cast<T*>(::operator new(bytes));
        if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(T));
        ::operator delete(data_);
        data_ = fresh;
        capacity_ = capacity;
    }

    static void release(T* data, std::size_t capacity) noexcept {
        if (data == nullptr) return;
#if defined(__linux__)
        if (mapped(capacity)) {
            ::munmap(data, capacity * sizeof(T));
            return;
        }
#endif
        ::operator delete(data);
    }
};

}  // namespace deririrore::regex::detail
