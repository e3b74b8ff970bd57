/*
 * Builds, copies, changes and releases the JSON value tree. Objects stay sorted by compare_keys,
 * with each key once: object() sorts the given members once, insert_or_assign and erase keep the
 * order through lower_bound, and find scans small objects or binary-searches larger ones. A shared
 * value forwards reads through resolved(), and each mutating member here calls unshare() first, so
 * writes never reach the target. Copying and releasing walk the tree with heap work lists or
 * bounded recursion, so deep trees do not exhaust the stack.
 */
#include "deririrore/value/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "deririrore/value/json_internal.hpp"
#include "deririrore/value/key_order.hpp"

namespace deririrore::value {

namespace {

// Through kind(), a shared value counts as a container when its target is one.
bool is_container(const Value& v) noexcept { return v.is_array() || v.is_object(); }

// A container with children of its own to copy or release (a shared value holds none here).
bool owns_children(const Value& v) noexcept { return is_container(v) && !v.is_shared(); }

// The order lower_bound needs to search Members by a bare key. It matches the order object() sorts
// by, which keeps binary search valid.
bool less_key(const Member& m, std::string_view key) noexcept { return compare_keys(m.key, key) < 0; }

// Objects up to this size are searched linearly in find; larger ones by binary search.
constexpr std::size_t kScannedObjectSize = 8;

// Trees are released by recursion to this depth; deeper parts go through a flat list, so that a
// tree of any depth is released without exhausting the stack.
constexpr int kRecursiveReleaseDepth = 64;

}  // namespace

// Trailing bytes make the scanner stop short of the end, so "12 " fails.
bool is_json_number_text(std::string_view t) noexcept {
    const char* end = t.data() + t.size();
    return json_number_end(t.data(), end) == end;
}

// No grammar check; callers here pass checked or generated text.
Value::Value(NumberTag, std::string text) { data_.emplace<2>(std::move(text)); }

Value Value::boolean(bool b) {
    Value v;
    v.data_.emplace<1>(b);
    return v;
}

Value Value::number(std::string text) {
    // The check is made here, unlike in the private constructor.
    if (!is_json_number_text(text)) throw std::invalid_argument("not a JSON number: " + text);
    return Value(NumberTag{}, std::move(text));
}

// Integer text such as -42 always fits the number grammar, so it is not checked.
Value Value::number_from_int(int64_t v) { return Value(NumberTag{}, std::to_string(v)); }

Value Value::number_from_uint64(uint64_t v) { return Value(NumberTag{}, std::to_string(v)); }

Value Value::number_from_double(double v) {
    if (!std::isfinite(v)) throw std::invalid_argument("a JSON number must be finite");
    // 32 bytes hold the longest shortest-form double text, -1.7976931348623157e+308 (24
    // characters).
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, res.ptr);
    // to_chars writes exponents as "e+20", which JSON accepts, and never a bare "inf".
    return Value(NumberTag{}, std::move(text));
}

Value Value::string(std::string s) {
    Value v;
    v.data_.emplace<3>(std::move(s));
    return v;
}

Value Value::shared(std::shared_ptr<const Value> target) {
    Value v;
    // A null target yields a null value. A shared target is unwrapped by copying its pointer, so a
    // shared value never points at another shared value and resolved() needs one step.
    if (target == nullptr) return v;
    if (target->is_shared()) {
        v.data_.emplace<kSharedIndex>(*target->data_.get_if<kSharedIndex>());
    } else {
        v.data_.emplace<kSharedIndex>(std::move(target));
    }
    return v;
}

void Value::unshare() {
    if (!is_shared()) return;
    // The pointer is moved to a local before data_ is reset. This keeps the target alive while
    // copy_from reads it, even when this value held the last reference.
    const std::shared_ptr<const Value> target = std::move(*data_.get_if<kSharedIndex>());
    data_.emplace<0>();
    copy_from(*target);
}

Value Value::array(Array items) {
    Value v;
    v.data_.emplace<4>(std::move(items));
    return v;
}

// Fills order with 0..count-1 for sort_keeping_last. The comparer breaks ties by position, and the
// second lambda marks equal keys, so for keys b, a, b the result is 1, 2.
void order_members(const std::string_view* keys, std::size_t count, std::vector<std::uint32_t>& order) {
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Equal keys sort by position, so the last of a run is the one given last.
    detail::sort_keeping_last(
        order,
        [keys](std::uint32_t x, std::uint32_t y) {
            const int c = compare_keys(keys[x], keys[y]);
            return c < 0 || (c == 0 && x < y);
        },
        [keys](std::uint32_t x, std::uint32_t y) { return keys[x] == keys[y]; });
}

Value Value::object(Object members) {
    Value v;
    bool ascending = true;
    for (std::size_t i = 1; i < members.size() && ascending; ++i)
        ascending = compare_keys(members[i - 1].key, members[i].key) < 0;
    // A strictly ascending input cannot hold duplicates, so it is kept as is. Any tie or descent
    // goes through order_members, which drops earlier duplicates.
    if (ascending) {
        v.data_.emplace<5>(std::move(members));
        return v;
    }
    // Positions are sorted instead of members, so that each member moves once.
    std::vector<std::string_view> keys;
    keys.reserve(members.size());
    for (const Member& m : members) keys.emplace_back(m.key);
    std::vector<std::uint32_t> order;
    order_members(keys.data(), keys.size(), order);
    Object sorted;
    sorted.reserve(order.size());
    // Members not picked stay in `members` and are released with it.
    for (std::uint32_t i : order) sorted.push_back(std::move(members[i]));
    v.data_.emplace<5>(std::move(sorted));
    return v;
}

Value::Value(const Value& other) { copy_from(other); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The copy is made into a temporary, so a throwing copy leaves *this unchanged.
        Value tmp(other);
        *this = std::move(tmp);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // The old contents may be deep: detach them and let the iterative destructor run.
        Value old(std::move(*this));
        // Moving the old tree out first keeps `other` alive when it lies inside that tree (v =
        // std::move(child)): its data is taken before `old` dies at the closing brace.
        data_ = std::move(other.data_);
    }
    return *this;
}

void Value::release_children() noexcept { release_to_depth(0); }

// Empties every container child (and so its subtree) before this container's own vector goes,
// so that no destructor called from here meets a container that still holds anything.
void Value::release_to_depth(int depth) noexcept {
    // The cut applies to each subtree: siblings reaching this depth each start their own flat
    // release.
    if (depth >= kRecursiveReleaseDepth) {
        release_flat();
        return;
    }
    auto drop = [depth](Value& child) {
        const std::size_t index = child.data_.index();
        if (index == 4 || index == 5) {
            child.release_to_depth(depth + 1);
            // Once its subtree is emptied, the child is reset to null. Its vector then dies
            // holding no container with children, so no ~Value meets anything to walk.
            child.data_.emplace<0>();
        } else if (index == kSharedIndex && is_container(child)) {
            // A shared child drops only its pointer. If this was the last holder, the target's own
            // destructor starts its release.
            child.data_.emplace<0>();
        }
    };
    if (auto* arr = data_.get_if<4>()) {
        for (auto& child : *arr) drop(child);
    } else if (auto* obj = data_.get_if<5>()) {
        for (auto& m : *obj) drop(m.value);
    }
}

void Value::release_flat() noexcept {
    // Children are moved into a flat list before they die, so that no
    // destructor ever sees a container that still holds containers.
    std::vector<Value> pending;
    auto take = [&](Value& v) {
        if (auto* arr = v.data_.get_if<4>()) {
            for (auto& child : *arr)
                if (is_container(child)) pending.push_back(std::move(child));
            arr->clear();
        } else if (auto* obj = v.data_.get_if<5>()) {
            for (auto& m : *obj)
                if (is_container(m.value)) pending.push_back(std::move(m.value));
            obj->clear();
        }
    };
    bool nested = false;
    if (auto* arr = data_.get_if<4>()) {
        nested = std::any_of(arr->begin(), arr->end(), is_container);
    } else if (auto* obj = data_.get_if<5>()) {
        nested = std::any_of(obj->begin(), obj->end(), [](const Member& m) { return is_container(m.value); });
    }
    // With no container child, the vector's own destruction meets only scalars and shared
    // pointers.
    if (!nested) return;
    take(*this);
    while (!pending.empty()) {
        // Each popped value has its container children moved out before its vector is cleared, and
        // it dies at the loop's end empty. The list, not the stack, carries the depth.
        Value v = std::move(pending.back());
        pending.pop_back();
        take(v);
    }
}

void Value::copy_from(const Value& other) {
    // Shallow copy of one node: scalars whole, containers empty but sized.
    auto shallow = [](const Value& src, Value& dst) {
        if (src.is_shared()) {
            // Only the pointer is copied. owns_children keeps shared values off the work list, so
            // a target is never walked.
            dst.data_.emplace<kSharedIndex>(*src.data_.get_if<kSharedIndex>());
            return;
        }
        switch (src.kind()) {
            case ValueKind::Null:
                dst.data_.emplace<0>();
                break;
            case ValueKind::Boolean:
                dst.data_.emplace<1>(src.data_.get<1>());
                break;
            case ValueKind::Number:
                dst.data_.emplace<2>(src.data_.get<2>());
                break;
            case ValueKind::String:
                dst.data_.emplace<3>(src.data_.get<3>());
                break;
            case ValueKind::Array:
                dst.data_.emplace<4>().reserve(src.data_.get<4>().size());
                break;
            case ValueKind::Object:
                dst.data_.emplace<5>().reserve(src.data_.get<5>().size());
                break;
        }
    };
    shallow(other, *this);
    // Scalars, shared values and empty containers are complete after the shallow copy.
    if (!owns_children(other)) return;
    std::vector<std::pair<const Value*, Value*>> work;
    work.emplace_back(&other, this);
    while (!work.empty()) {
        auto [src, dst] = work.back();
        work.pop_back();
        if (src->is_array()) {
            auto& out = dst->data_.get<4>();
            for (const Value& child : src->as_array()) {
                out.emplace_back();
                shallow(child, out.back());
            }
            // Reserved above, so these addresses stay put.
            for (std::size_t i = 0; i < out.size(); ++i)
                if (owns_children(out[i])) work.emplace_back(&src->as_array()[i], &out[i]);
        } else if (src->is_object()) {
            auto& out = dst->data_.get<5>();
            for (const Member& m : src->as_object()) {
                // The key is copied with the member. Every member is added before any child is
                // descended, so the vector never grows past its reservation.
                out.push_back(Member{m.key, Value()});
                shallow(m.value, out.back().value);
            }
            for (std::size_t i = 0; i < out.size(); ++i)
                if (owns_children(out[i].value)) work.emplace_back(&src->as_object()[i].value, &out[i].value);
        }
    }
}

void Value::push_back(Value v) {
    unshare();
    // Throws std::bad_variant_access when this is not an array, after a shared array has already
    // become its own copy.
    data_.get<4>().push_back(std::move(v));
}

const Value* Value::find(std::string_view key) const noexcept {
    const auto* obj = resolved().data_.get_if<5>();
    if (obj == nullptr) return nullptr;
    // Small objects, the usual case, are scanned: lengths and first bytes reject most members
    // without a byte compare, where a binary search compares bytes at every step.
    if (obj->size() <= kScannedObjectSize) {
        const std::size_t n = key.size();
        for (const auto& m : *obj) {
            if (m.key.size() != n) continue;
            // n == 0 matches only the empty key, and front() is not read then.
            if (n == 0 || (m.key.front() == key.front() && std::memcmp(m.key.data(), key.data(), n) == 0))
                return &m.value;
        }
        return nullptr;
    }
    // Above eight members, lower_bound under the same compare_keys order finds the first key not
    // below `key`.
    auto it = std::lower_bound(obj->begin(), obj->end(), key, less_key);
    if (it == obj->end() || it->key != key) return nullptr;
    return &it->value;
}

Value* Value::find_mut(std::string_view key) {
    // The kind is checked before unshare, so a non-object, shared or not, is never copied. After
    // unshare, the result points into this value's own members.
    if (!is_object()) return nullptr;
    unshare();
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::insert_or_assign(std::string key, Value v) {
    unshare();
    auto& obj = data_.get<5>();
    // lower_bound gives both the match and the insertion point: inserting "b" into a, c puts it
    // before c.
    auto it = std::lower_bound(obj.begin(), obj.end(), std::string_view(key), less_key);
    if (it != obj.end() && it->key == key) {
        it->value = std::move(v);
    } else {
        obj.insert(it, Member{std::move(key), std::move(v)});
    }
}

bool Value::erase(std::string_view key) {
    unshare();
    auto& obj = data_.get<5>();
    // A binary search finds the key, and vector erase shifts later members down, so the order
    // holds.
    auto it = std::lower_bound(obj.begin(), obj.end(), key, less_key);
    if (it == obj.end() || it->key != key) return false;
    obj.erase(it);
    return true;
}

std::size_t Value::size() const noexcept {
    // Reads through resolved(), so a shared value reports its target's size; null, booleans and
    // numbers give 0.
    const Value& self = resolved();
    switch (self.kind()) {
        case ValueKind::String:
            return self.data_.get<3>().size();
        case ValueKind::Array:
            return self.data_.get<4>().size();
        case ValueKind::Object:
            return self.data_.get<5>().size();
        default: return 0;
    }
}

bool identical(const Value& a, const Value& b) {
    // Pairs wait on a heap list, so depth costs no stack, and the first difference ends the walk.
    std::vector<std::pair<const Value*, const Value*>> work;
    work.emplace_back(&a, &b);
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        x = &x->resolved();
        y = &y->resolved();
        // Values sharing one tree are that tree.
        if (x == y) continue;
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case ValueKind::Null: break;
            case ValueKind::Boolean:
                if (x->as_bool() != y->as_bool()) return false;
                break;
            case ValueKind::Number:
                if (x->number_text() != y->number_text()) return false;
                break;
            case ValueKind::String:
                if (x->as_string() != y->as_string()) return false;
                break;
            case ValueKind::Array: {
                const auto& xa = x->as_array();
                const auto& ya = y->as_array();
                if (xa.size() != ya.size()) return false;
                // Children are pushed in reverse so they are compared first to last.
                for (std::size_t i = xa.size(); i-- > 0;) work.emplace_back(&xa[i], &ya[i]);
                break;
            }
            case ValueKind::Object: {
                const auto& xo = x->as_object();
                const auto& yo = y->as_object();
                if (xo.size() != yo.size()) return false;
                for (std::size_t i = xo.size(); i-- > 0;) {
                    // Comparing keys at equal positions is enough, since both objects keep keys
                    // sorted and unique.
                    if (xo[i].key != yo[i].key) return false;
                    work.emplace_back(&xo[i].value, &yo[i].value);
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace deririrore::value
