#pragma once
// The JSON value tree that every schema and instance is held in. Numbers keep
// their source text; objects hold each key once, sorted by key bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "deririrore/value/types.hpp"

namespace deririrore::value {

enum class ValueKind : uint8_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct Member;

class Value {
public:
    using Array = std::vector<Value>;
    // Sorted by key, ascending bytewise; each key at most once.
    using Object = std::vector<Member>;

    Value() noexcept = default;
    Value(const Value& other);
    Value(Value&& other) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    // Bounded in depth, so that a deep tree built by code cannot overflow the stack.
    ~Value();

    static Value null();
    static Value boolean(bool b);
    // `text` must follow the JSON number grammar; anything else is a broken
    // invariant and throws std::invalid_argument.
    static Value number(std::string text);
    static Value number_from_int(int64_t v);
    static Value number_from_uint64(uint64_t v);
    // Shortest round-trip text; `v` must be finite (throws std::invalid_argument).
    static Value number_from_double(double v);
    static Value string(std::string s);
    static Value array(Array items = {});
    // Sorts the members by key; of repeated keys the later one wins. No default
    // argument: `Object{}` here would need Member complete, which it is not yet
    // (nor in an inline body of null(); both are defined below Member).
    static Value object(Object members);
    static Value object();

    // A shared value answers with the kind of the value it stands for.
    ValueKind kind() const noexcept {
        const std::size_t index = data_.index();
        if (index == kSharedIndex) [[unlikely]]
            return static_cast<ValueKind>((*data_.get_if<kSharedIndex>())->data_.index());
        return static_cast<ValueKind>(index);
    }
    bool is_null() const noexcept { return kind() == ValueKind::Null; }
    bool is_bool() const noexcept { return kind() == ValueKind::Boolean; }
    bool is_number() const noexcept { return kind() == ValueKind::Number; }
    bool is_string() const noexcept { return kind() == ValueKind::String; }
    bool is_array() const noexcept { return kind() == ValueKind::Array; }
    bool is_object() const noexcept { return kind() == ValueKind::Object; }

    // Accessors require the matching kind (std::bad_variant_access otherwise).
    bool as_bool() const { return resolved().data_.get<1>(); }
    std::string_view number_text() const { return resolved().data_.get<2>(); }
    const std::string& as_string() const { return resolved().data_.get<3>(); }
    const Array& as_array() const { return resolved().data_.get<4>(); }
    const Object& as_object() const { return resolved().data_.get<5>(); }

    // Array items may be changed freely; object members only through the
    // functions below, which keep the key order. A shared value becomes a copy
    // of its own first.
    Array& mutable_array() {
        unshare();
        return data_.get<4>();
    }
    void push_back(Value v);

    // Object member lookup by binary search; nullptr when absent or not an object.
    const Value* find(std::string_view key) const noexcept;
    Value* find_mut(std::string_view key);
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // Object only: sets `key`, replacing an existing member.
    void insert_or_assign(std::string key, Value v);
    // Object only: removes `key`; false when absent.
    bool erase(std::string_view key);

    // Items of an array, members of an object, bytes of a string; 0 otherwise.
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }

    // Exact structural identity: number texts compared as written (1 and 1.0
    // differ). For value equality use json_values_equal.
    friend bool identical(const Value& a, const Value& b);

    // A value that stands for `target` without copying it: readers see `target`'s contents (at
    // `target`'s addresses), and changing it through the functions above first turns it into a
    // copy of its own. Copies of it share `target` too. Whoever holds a value shared this way
    // must not change it by other means (a const_cast).
    static Value shared(std::shared_ptr<const Value> target);
    // Whether this value stands for another one held elsewhere.
    bool is_shared() const noexcept { return data_.index() == kSharedIndex; }
    // The value a shared value stands for (null for any other): whoever keeps it keeps those addresses.
    const std::shared_ptr<const Value>* shared_target() const noexcept { return data_.get_if<kSharedIndex>(); }
    // Turns a shared value into a copy of its own (a deep one, but for shared values inside); no-op if not shared.
    void unshare();

private:
    static constexpr std::size_t kSharedIndex = 6;
    struct NumberTag {};
    Value(NumberTag, std::string text);
    friend class ValueBuilderAccess;

    const Value& resolved() const noexcept {
        if (data_.index() == kSharedIndex) [[unlikely]]
            return **data_.get_if<kSharedIndex>();
        return *this;
    }
    void release_children() noexcept;
    void release_to_depth(int depth) noexcept;
    void release_flat() noexcept;
    void copy_from(const Value& other);

    // The contents, tagged with their index (a ValueKind, or kSharedIndex). Made by hand rather than
    // a std::variant, whose construction, moves and destruction dispatch through an out-of-line
    // table: building and releasing a tree of many small values stays inline this way. A moved-from
    // Data keeps its index and holds its moved-from alternative, as a variant's does.
    class Data {
    public:
        template <std::size_t I>
        using Alt = std::tuple_element_t<
            I, std::tuple<std::monostate, bool, std::string, std::string, Array, Object, std::shared_ptr<const Value>>>;

        Data() noexcept {}
        Data(Data&& other) noexcept { construct_from(std::move(other)); }
        Data& operator=(Data&& other) noexcept;
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        ~Data() { destroy(); }

        std::size_t index() const noexcept { return index_; }
        // Whether this is a container with at least one child.
        bool holds_children() const noexcept {
            return (index_ == 4 && !raw<4>().empty()) || (index_ == 5 && !raw<5>().empty());
        }
        // Takes the contents of `other` into this null Data, with nothing of its own to release.
        void take_into_null(Data&& other) noexcept { construct_from(std::move(other)); }

        template <std::size_t I, typename... Args>
        Alt<I>& emplace(Args&&... args) {
            destroy();
            // Null, should the construction throw.
            index_ = 0;
            Alt<I>* made = ::new (static_cast<void*>(bytes_)) Alt<I>(std::forward<Args>(args)...);
            index_ = I;
            return *made;
        }
        // The alternative `I`; std::bad_variant_access when the contents are another.
        template <std::size_t I>
        Alt<I>& get() {
            if (index_ != I) throw std::bad_variant_access();
            return raw<I>();
        }
        template <std::size_t I>
        const Alt<I>& get() const {
            if (index_ != I) throw std::bad_variant_access();
            return raw<I>();
        }
        template <std::size_t I>
        Alt<I>* get_if() noexcept {
            return index_ == I ? &raw<I>() : nullptr;
        }
        template <std::size_t I>
        const Alt<I>* get_if() const noexcept {
            return index_ == I ? &raw<I>() : nullptr;
        }

    private:
        template <std::size_t I>
        Alt<I>& raw() noexcept {
            return *std::launder(reinterpret_cast<Alt<I>*>(bytes_));
        }
        template <std::size_t I>
        const Alt<I>& raw() const noexcept {
            return *std::launder(reinterpret_cast<const Alt<I>*>(bytes_));
        }
        void construct_from(Data&& other) noexcept;
        void destroy() noexcept;
        void destroy_owner() noexcept;

        static constexpr std::size_t kBytes =
            std::max({sizeof(std::string), sizeof(Array), sizeof(Object), sizeof(std::shared_ptr<const Value>)});
        alignas(std::string) alignas(Array) alignas(Object) alignas(
            std::shared_ptr<const Value>) unsigned char bytes_[kBytes];
        std::uint8_t index_ = 0;
    };

    Data data_;
};

struct Member {
    std::string key;
    Value value;
};

// Bytewise order of two member keys (negative, zero, positive). Most keys met side by side differ
// in their first byte, which settles them without a call into the library's compare.
inline int compare_keys(std::string_view a, std::string_view b) noexcept {
    if (!a.empty() && !b.empty() && a.front() != b.front())
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1 : 1;
    return a.compare(b);
}

// Inline, and below Member, which destroying an object needs complete. Scalars and strings, most
// of a tree, are released in line; containers, whose release recurses, apart.
inline void Value::Data::destroy() noexcept {
    if (index_ < 2) return;
    if (index_ < 4) {
        raw<2>().~basic_string();
        return;
    }
    destroy_owner();
}

inline void Value::Data::destroy_owner() noexcept {
    switch (index_) {
        case 4:
            raw<4>().~vector();
            break;
        case 5:
            raw<5>().~vector();
            break;
        case kSharedIndex:
            raw<kSharedIndex>().~shared_ptr();
            break;
        default:
            break;
    }
}

inline void Value::Data::construct_from(Data&& other) noexcept {
    switch (other.index_) {
        case 1:
            ::new (static_cast<void*>(bytes_)) bool(other.raw<1>());
            break;
        case 2:
        case 3:
            ::new (static_cast<void*>(bytes_)) std::string(std::move(other.raw<2>()));
            break;
        case 4:
            ::new (static_cast<void*>(bytes_)) Array(std::move(other.raw<4>()));
            break;
        case 5:
            ::new (static_cast<void*>(bytes_)) Object(std::move(other.raw<5>()));
            break;
        case kSharedIndex:
            ::new (static_cast<void*>(bytes_)) std::shared_ptr<const Value>(std::move(other.raw<kSharedIndex>()));
            break;
        default:
            break;
    }
    index_ = other.index_;
}

inline Value::Data& Value::Data::operator=(Data&& other) noexcept {
    if (this != &other) {
        destroy();
        construct_from(std::move(other));
    }
    return *this;
}

inline Value::~Value() {
    // Emptied containers (moved from, or released already) have nothing to walk.
    if (const std::size_t index = data_.index(); (index == 4 || index == 5) && data_.holds_children())
        release_children();
}

inline Value Value::null() { return Value(); }
inline Value Value::object() { return object(Object{}); }

// Collects members in any order, then produces a sorted object in one pass.
class ObjectBuilder {
public:
    ObjectBuilder() = default;
    explicit ObjectBuilder(std::size_t expected) { members_.reserve(expected); }
    ObjectBuilder& add(std::string key, Value v) {
        members_.push_back(Member{std::move(key), std::move(v)});
        return *this;
    }
    std::size_t size() const noexcept { return members_.size(); }
    // Later duplicates win.
    Value build() && { return Value::object(std::move(members_)); }

private:
    Value::Object members_;
};

// Builds values from parts the caller has already checked: number texts that follow the JSON number
// grammar, and members already in key order with each key once (the JSON reader does both). The
// set_ functions fill a value in place, so that a reader's value stack needs no moves.
class ValueBuilderAccess {
public:
    static Value trusted_number(std::string text) { return Value(Value::NumberTag{}, std::move(text)); }
    static void set_number(Value& v, std::string_view text) { v.data_.emplace<2>(text); }
    static void set_string(Value& v, std::string_view s) { v.data_.emplace<3>(s); }
    static void set_string(Value& v, std::string&& s) { v.data_.emplace<3>(std::move(s)); }
    // The same, keeping the buffer of a value that already holds a string (one value reused for many texts).
    static void assign_string(Value& v, std::string_view s) {
        if (v.data_.index() == 3) {
            v.data_.get<3>().assign(s.data(), s.size());
        } else {
            v.data_.emplace<3>(s);
        }
    }
    static void set_array(Value& v, Value::Array&& items) { v.data_.emplace<4>(std::move(items)); }
    static void set_ordered_object(Value& v, Value::Object&& members) { v.data_.emplace<5>(std::move(members)); }
    // `null_value` takes the contents of `from`, with none of the assignment's care for an old tree.
    static void move_into_null(Value& null_value, Value&& from) {
        null_value.data_.take_into_null(std::move(from.data_));
    }
};

// Which members an object keeps, and in which order: `order` receives the positions (into `keys`,
// the keys as given) of the members to keep, sorted by key; of equal keys only the last given is kept.
void order_members(const std::string_view* keys, std::size_t count, std::vector<std::uint32_t>& order);

bool identical(const Value& a, const Value& b);

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number_text(std::string_view text) noexcept;

}  // namespace deririrore::value
