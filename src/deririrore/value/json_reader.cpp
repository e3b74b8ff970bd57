// The one-pass JSON reader: well-formed text straight into a value tree, with no account of faults
// (parse_json asks the diagnosing reader about a text this one refuses). Finished values wait on one
// stack until their container closes, which then allocates its vector once, at its final size.
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "deririrore/value/json_internal.hpp"
#include "deririrore/value/key_order.hpp"
#include "deririrore/value/percent.hpp"
#include "deririrore/value/thread_state.hpp"
#include "deririrore/value/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace deririrore::value {

namespace {

// The scan behind skip_plain_string_bytes, inlined into this reader's string reading, which most
// strings leave after one step.
[[gnu::always_inline]] inline const char* scan_plain_string_bytes(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    // SSE2 is part of every x86-64, so this needs no choice of code at run time.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                             _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
        if (const int mask = _mm_movemask_epi8(special); mask != 0) {
            return p + std::countr_zero(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#else
    // Eight bytes are tested at a time; a word with any candidate is finished byte by byte, so the
    // word test only has to never miss one.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t special =
            has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHigh);
        if (special != 0) break;
        p += 8;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

}  // namespace

const char* skip_plain_string_bytes(const char* p, const char* end) noexcept { return scan_plain_string_bytes(p, end); }

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int read_hex4(const char* p, const char* end) noexcept {
    if (end - p < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_digit_value(p[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

const char* json_number_end(const char* p, const char* end) noexcept {
    if (p < end && *p == '-') ++p;
    if (p == end) return nullptr;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        ++p;
        while (p < end && is_digit(*p)) ++p;
    } else {
        return nullptr;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    return p;
}

const char* decode_escape(const char* p, const char* end, std::string& out, EscapeFault& fault) {
    fault = EscapeFault::Invalid;
    if (end - p < 2) return nullptr;
    switch (p[1]) {
        case '"':
            out += '"';
            return p + 2;
        case '\\':
            out += '\\';
            return p + 2;
        case '/':
            out += '/';
            return p + 2;
        case 'b':
            out += '\b';
            return p + 2;
        case 'f':
            out += '\f';
            return p + 2;
        case 'n':
            out += '\n';
            return p + 2;
        case 'r':
            out += '\r';
            return p + 2;
        case 't':
            out += '\t';
            return p + 2;
        case 'u':
            break;
        default:
            return nullptr;
    }
    int cp = read_hex4(p + 2, end);
    p += 6;
    if (cp < 0) {
        fault = EscapeFault::InvalidUnicode;
        return nullptr;
    }
    fault = EscapeFault::LoneSurrogate;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return nullptr;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
        const int low = read_hex4(p + 2, end);
        if (low < 0xDC00 || low > 0xDFFF) return nullptr;
        p += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return p;
}

namespace {

bool is_space(char c) noexcept {
    // One bit per byte up to the space: tab, line feed, carriage return and space itself.
    constexpr std::uint64_t kSpaces = (1ull << ' ') | (1ull << '\n') | (1ull << '\r') | (1ull << '\t');
    const auto b = static_cast<unsigned char>(c);
    return b <= ' ' && ((kSpaces >> b) & 1) != 0;
}

const char* skip_space(const char* p, const char* end) noexcept {
    while (p < end && is_space(*p)) ++p;
    return p;
}

// The rest of read_string for contents that hold an escape (or are no string): `q` is where the
// scan from `p` stopped.
[[gnu::noinline]] const char* read_escaped_string(const char* p, const char* q, const char* end, std::string& decoded) {
    if (q == end) return nullptr;
    for (;;) {
        decoded.append(p, q);
        if (*q == '"') return q + 1;
        if (*q != '\\') return nullptr;
        EscapeFault fault;
        p = decode_escape(q, end, decoded, fault);
        if (p == nullptr) return nullptr;
        q = skip_plain_string_bytes(p, end);
        if (q == end) return nullptr;
    }
}

// Reads the string whose contents start at `p`; the position after its closing quote, or nullptr.
// Contents without escapes are left in `plain`; otherwise they are decoded onto `decoded` and
// `escaped` is set.
[[gnu::always_inline]] inline const char* read_string(const char* p, const char* end, std::string_view& plain,
                                                      std::string& decoded, bool& escaped) {
    const char* q = scan_plain_string_bytes(p, end);
    if (q != end && *q == '"') [[likely]] {
        plain = std::string_view(p, static_cast<std::size_t>(q - p));
        escaped = false;
        return q + 1;
    }
    escaped = true;
    return read_escaped_string(p, q, end, decoded);
}

// A key of an open object: bytes of the text, or of the decoded keys when it held escapes.
struct KeyRef {
    std::uint32_t offset;
    std::uint32_t size;
    bool decoded;
};

// A key of a closing object: its first eight bytes as a big-endian number, zero-padded, which
// orders most pairs of keys without a look at their bytes.
struct SortedKey {
    std::uint64_t prefix;
    std::string_view text;
    std::uint32_t position;
};

// The prefix of the `size` bytes at `p`; `limit` bounds what may be read.
std::uint64_t key_prefix(const char* p, std::size_t size, const char* limit) noexcept {
    std::uint64_t w = 0;
    if (limit - p >= 8) {
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        if (size < 8) w = size == 0 ? 0 : w & (~std::uint64_t{0} << (8 * (8 - size)));
    } else {
        for (std::size_t i = 0; i < size && i < 8; ++i)
            w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
    }
    return w;
}

// Bytewise key order. Equal prefixes leave it to the bytes: the keys share their first eight, or
// the shorter one ends in padding that matches zero bytes of the other.
bool before(const SortedKey& a, const SortedKey& b) noexcept {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.text.compare(b.text) < 0;
}

// Sorts keys by bytes and, of equal keys, keeps only the one given last.
void order_keys(std::vector<SortedKey>& keys) {
    detail::sort_keeping_last(
        keys,
        [](const SortedKey& a, const SortedKey& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            const int c = a.text.compare(b.text);
            return c < 0 || (c == 0 && a.position < b.position);
        },
        [](const SortedKey& a, const SortedKey& b) { return a.prefix == b.prefix && a.text == b.text; });
}

// Converts to a member of a key and a value that it takes from the value stack; emplace_back builds
// the member from it. (Measured: cheaper than a default member filled in afterwards.)
struct MemberFromStack {
    std::string_view key;
    Value& value;
    operator Member() const { return Member{std::string(key), std::move(value)}; }
};

// The stack of finished values. For a large text its room is reserved once, at the most values
// the text can hold, as address space whose pages become memory only when written, so that it never
// moves its values to grow; and the pages of the values a closing array takes are given back as it
// takes them, so that each value is held once, not on the stack and in its array together.
class ValueStack {
public:
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() { release(); }

    // Texts from this size on get the reserved room: below it a kept buffer costs less.
    static constexpr std::size_t kReservedFrom = std::size_t{4} << 20;

    // Prepares for a text of `text_size` bytes, which holds at most (text_size + 1) / 2 values: each
    // has a first byte of its own, and each but the first a comma, colon or closing bracket of its own.
    void prepare(std::size_t text_size) {
#if defined(__unix__)
        if (text_size < kReservedFrom || size_ != 0) return;
        const std::size_t count = text_size / 2 + 2;
        void* room = ::mmap(nullptr, count * sizeof(Value), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // Refused address space leaves the growing buffer.
        if (room == MAP_FAILED) return;
        release();
        data_ = static_cast<Value*>(room);
        capacity_ = count;
        mapped_ = true;
#else
        (void)text_size;
#endif
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    Value* data() noexcept { return data_; }
    Value& back() noexcept { return data_[size_ - 1]; }

    Value& emplace_back() {
        if (size_ == capacity_) grow();
        return *::new (static_cast<void*>(data_ + size_++)) Value();
    }
    void push_back(Value&& v) { ValueBuilderAccess::move_into_null(emplace_back(), std::move(v)); }

    // Removes the values from `n` on.
    void truncate(std::size_t n) noexcept {
        while (size_ > n) data_[--size_].~Value();
    }

    // Moves the values from `first` on into `items`, which gets room for exactly them, and removes
    // them. Pages of the reserved room that the moved values filled are given back on the way.
    void take_from(std::size_t first, Value::Array& items) {
        items.reserve(size_ - first);
        constexpr std::size_t kBlock = std::size_t{1} << 16;
        char* released = reinterpret_cast<char*>(data_ + first);
        for (std::size_t i = first; i < size_;) {
            const std::size_t stop = std::min(size_, i + kBlock);
            for (; i < stop; ++i) {
                items.emplace_back(std::move(data_[i]));
                data_[i].~Value();
            }
            if (mapped_) released = give_back(released, reinterpret_cast<char*>(data_ + i));
        }
        size_ = first;
    }

    // Empties the stack; a buffer above `kept` values, or reserved room, is given back.
    void reset(std::size_t kept) noexcept {
        truncate(0);
        if (mapped_ || capacity_ > kept) release();
    }

private:
    void grow() {
        const std::size_t capacity = std::max<std::size_t>(16, capacity_ * 2);
        auto* fresh = static_cast<Value*>(::operator new(capacity * sizeof(Value)));
        for (std::size_t i = 0; i < size_; ++i) {
            ::new (static_cast<void*>(fresh + i)) Value(std::move(data_[i]));
            data_[i].~Value();
        }
        const std::size_t size = size_;
        size_ = 0;
        release();
        data_ = fresh;
        capacity_ = capacity;
        size_ = size;
    }

    // Gives back the whole pages in [from, to) of the reserved room; where the next call starts.
    static char* give_back(char* from, char* to) noexcept {
#if defined(__unix__)
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto lo = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
        const auto hi = reinterpret_cast<std::uintptr_t>(to) / page * page;
        if (hi <= lo) return from;
        ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
        return reinterpret_cast<char*>(hi);
#else
        (void)to;
        return from;
#endif
    }

    // Frees the room; the stack must hold no values.
    void release() noexcept {
        if (data_ != nullptr) {
#if defined(__unix__)
            if (mapped_) {
                ::munmap(data_, capacity_ * sizeof(Value));
            } else {
                ::operator delete(data_);
            }
#else
            ::operator delete(data_);
#endif
        }
        data_ = nullptr;
        capacity_ = 0;
        mapped_ = false;
    }

    Value* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

struct OpenContainer {
    bool object;
    std::uint32_t first_value;
    std::uint32_t first_key;
    std::uint32_t first_decoded;
};

// What a reading thread keeps between documents, so that small documents allocate only their values.
struct Scratch {
    ValueStack values;
    std::vector<KeyRef> keys;
    std::vector<OpenContainer> open;
    std::string decoded_keys;
    std::vector<SortedKey> sorted_keys;
    bool busy = false;

    // Empties everything, giving back what a large document made grow.
    void reset() noexcept {
        constexpr std::size_t kKeptEntries = 4096;
        values.reset(kKeptEntries);
        keys.clear();
        open.clear();
        decoded_keys.clear();
        sorted_keys.clear();
        if (keys.capacity() > kKeptEntries) std::vector<KeyRef>().swap(keys);
        if (open.capacity() > kKeptEntries) std::vector<OpenContainer>().swap(open);
        if (decoded_keys.capacity() > kKeptEntries * 16) std::string().swap(decoded_keys);
        if (sorted_keys.capacity() > kKeptEntries) std::vector<SortedKey>().swap(sorted_keys);
    }
};

class OnePassReader {
public:
    OnePassReader(std::string_view text, std::size_t max_depth, Scratch& s)
        : begin_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth), s_(s) {}

    std::optional<Value> read() {
        const char* p = skip_space(begin_, end_);
        for (;;) {
            if (p == end_) return std::nullopt;
            switch (*p) {
                case '{':
                case '[': {
                    const bool object = *p == '{';
                    if (s_.open.size() >= max_depth_) return std::nullopt;
                    s_.open.push_back(OpenContainer{object, static_cast<std::uint32_t>(s_.values.size()),
                                                    static_cast<std::uint32_t>(s_.keys.size()),
                                                    static_cast<std::uint32_t>(s_.decoded_keys.size())});
                    p = skip_space(p + 1, end_);
                    if (p < end_ && *p == (object ? '}' : ']')) {
                        close();
                        ++p;
                        break;
                    }
                    if (object && (p = read_key(p)) == nullptr) return std::nullopt;
                    continue;
                }
                case '"': {
                    std::string_view plain;
                    std::string decoded;
                    bool escaped = false;
                    p = read_string(p + 1, end_, plain, decoded, escaped);
                    if (p == nullptr) return std::nullopt;
                    Value& v = s_.values.emplace_back();
                    if (escaped) {
                        ValueBuilderAccess::set_string(v, std::move(decoded));
                    } else {
                        ValueBuilderAccess::set_string(v, plain);
                    }
                    break;
                }
                case 't':
                    if (!literal(p, "true")) return std::nullopt;
                    s_.values.push_back(Value::boolean(true));
                    p += 4;
                    break;
                case 'f':
                    if (!literal(p, "false")) return std::nullopt;
                    s_.values.push_back(Value::boolean(false));
                    p += 5;
                    break;
                case 'n':
                    if (!literal(p, "null")) return std::nullopt;
                    s_.values.emplace_back();
                    p += 4;
                    break;
                default: {
                    const char* number_end = json_number_end(p, end_);
                    if (number_end == nullptr) return std::nullopt;
                    ValueBuilderAccess::set_number(s_.values.emplace_back(),
                                                   std::string_view(p, static_cast<std::size_t>(number_end - p)));
                    p = number_end;
                    break;
                }
            }
            // A value has ended: what follows must continue or close its container.
            for (;;) {
                p = skip_space(p, end_);
                if (s_.open.empty()) {
                    if (p != end_) return std::nullopt;
                    return std::move(s_.values.back());
                }
                if (p == end_) return std::nullopt;
                const bool object = s_.open.back().object;
                if (*p == ',') {
                    p = skip_space(p + 1, end_);
                    if (object && (p = read_key(p)) == nullptr) return std::nullopt;
                    break;
                }
                if (*p != (object ? '}' : ']')) return std::nullopt;
                close();
                ++p;
            }
        }
    }

private:
    bool literal(const char* p, std::string_view word) const noexcept {
        return static_cast<std::size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
    }

    // Reads `"key"` and the colon after it; the position of the member's value, or nullptr.
    const char* read_key(const char* p) {
        if (p == end_ || *p != '"') return nullptr;
        std::string_view plain;
        bool escaped = false;
        const std::size_t decoded_from = s_.decoded_keys.size();
        p = read_string(p + 1, end_, plain, s_.decoded_keys, escaped);
        if (p == nullptr) return nullptr;
        if (escaped) {
            s_.keys.push_back(KeyRef{static_cast<std::uint32_t>(decoded_from),
                                     static_cast<std::uint32_t>(s_.decoded_keys.size() - decoded_from), true});
        } else {
            s_.keys.push_back(KeyRef{static_cast<std::uint32_t>(plain.data() - begin_),
                                     static_cast<std::uint32_t>(plain.size()), false});
        }
        p = skip_space(p, end_);
        if (p == end_ || *p != ':') return nullptr;
        return skip_space(p + 1, end_);
    }

    // Replaces the values of the innermost open container by the container itself, built in the slot
    // of its first value (or a new one when it has none), so that no finished container is moved again.
    void close() {
        const OpenContainer c = s_.open.back();
        s_.open.pop_back();
        Value* first = s_.values.data() + c.first_value;
        const std::size_t n = s_.values.size() - c.first_value;
        if (!c.object) {
            Value::Array items;
            s_.values.take_from(c.first_value, items);
            ValueBuilderAccess::set_array(slot(c.first_value), std::move(items));
            return;
        }
        auto& keys = s_.sorted_keys;
        keys.clear();
        bool ascending = true;
        for (std::size_t i = 0; i < n; ++i) {
            const KeyRef& k = s_.keys[c.first_key + i];
            const char* base = k.decoded ? s_.decoded_keys.data() : begin_;
            const char* limit = k.decoded ? base + s_.decoded_keys.size() : end_;
            const SortedKey key{key_prefix(base + k.offset, k.size, limit), std::string_view(base + k.offset, k.size),
                                static_cast<std::uint32_t>(i)};
            if (i > 0 && ascending) ascending = before(keys.back(), key);
            keys.push_back(key);
        }
        if (!ascending) order_keys(keys);
        Value::Object members;
        members.reserve(keys.size());
        for (const SortedKey& k : keys) members.emplace_back(MemberFromStack{k.text, first[k.position]});
        ValueBuilderAccess::set_ordered_object(slot(c.first_value), std::move(members));
        s_.keys.resize(c.first_key);
        s_.decoded_keys.resize(c.first_decoded);
    }

    // The first value of a closing container, with the moved-from values after it gone; a new value
    // when the container is empty.
    Value& slot(std::uint32_t first_value) {
        if (s_.values.size() == first_value) return s_.values.emplace_back();
        s_.values.truncate(first_value + std::size_t{1});
        return s_.values.back();
    }

    const char* begin_;
    const char* end_;
    std::size_t max_depth_;
    Scratch& s_;
};

}  // namespace

std::optional<Value> read_well_formed_json(std::string_view text, std::size_t max_depth) {
    // Offsets are kept in 32 bits; the diagnosing reader names the limit for longer texts.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
    Scratch& kept = thread_state([] { return Scratch(); });
    Scratch own;
    Scratch& scratch = kept.busy ? own : kept;
    scratch.busy = true;
    struct Release {
        Scratch& s;
        ~Release() {
            s.reset();
            s.busy = false;
        }
    } release{scratch};
    scratch.values.prepare(text.size());
    return OnePassReader(text, max_depth, scratch).read();
}

}  // namespace deririrore::value
