#pragma once
// `properties`: declared properties that the instance has must be valid against their
// subschemas. Three forms: a list (up to 14 names), a hash map (15 or more), and a list that also
// checks a sibling `required` of exactly two names.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "deririrore/keywords/object_common.hpp"
#include "deririrore/keywords/property_map.hpp"

namespace deririrore::keywords {

// The member of an object named by `key`, or null: small objects are scanned by length and end
// words, larger ones searched.
inline const Value* find_member(const Value& object, const Value::Object& members, const FastStringKey& key) noexcept {
    if (members.size() > 8) return object.find(key.text);
    for (const auto& m : members) {
        if (m.key.size() == key.length && key.matches(m.key, text_words(m.key))) return &m.value;
    }
    return nullptr;
}
inline const Value* find_member(const Value& object, const FastStringKey& key) noexcept {
    return find_member(object, object.as_object(), key);
}

// Declared properties that an object instance has, in ascending name order, walking the smaller
// of the two sides. `f(entry, value)` returns false to stop; the result is false when it did.
template <class F>
bool for_each_present_property(const std::vector<DeclaredProperty>& entries, const Value& object, F&& f) {
    const auto& members = object.as_object();
    if (members.size() <= entries.size()) {
        for (const auto& member : members) {
            const TextWords words = text_words(member.key);
            for (const auto& entry : entries) {
                if (entry.key.matches(member.key, words)) {
                    if (!f(entry, member.value)) return false;
                    break;
                }
            }
        }
    } else {
        for (const auto& entry : entries) {
            if (const Value* v = find_member(object, members, entry.key)) {
                if (!f(entry, *v)) return false;
            }
        }
    }
    return true;
}

// `for_each_present_property` for is_valid: scalar members first, then nested ones; `check(entry,
// value)` answers each member's validity. Every member passes either way, so only a failing walk
// gets shorter.
template <class Check>
bool present_properties_valid(const std::vector<DeclaredProperty>& entries, const Value& object, Check&& check) {
    DeferredMembers<> nested;
    const bool scalars_valid =
        for_each_present_property(entries, object, [&](const DeclaredProperty& entry, const Value& value) {
            if (is_nested(value) && nested.put(&entry, &value)) return true;
            return check(entry, value);
        });
    return scalars_valid &&
           nested.all([&](const DeclaredProperty* entry, const Value& value) { return check(*entry, value); });
}

// Every declared property in name order with its value in the object, or null when absent: one
// merge of the two sorted sides. Each member's order prefix is read once; a step compares it with
// the entry's, and only names sharing their first eight bytes are compared further: by their last
// eight bytes against the entry's tail word, and byte by byte only past 16 bytes.
template <class F>
void for_each_declared_property(const std::vector<DeclaredProperty>& entries, const Value& object, F&& f) {
    const auto& members = object.as_object();
    auto it = members.begin();
    const auto end = members.end();
    std::uint64_t order = 0;
    auto read_order = [&] {
        if (it != end) order = order_prefix(it->key.size(), text_words(it->key));
    };
    read_order();
    for (const auto& entry : entries) {
        const Value* found = nullptr;
        while (it != end) {
            if (order > entry.key.order) break;
            if (order == entry.key.order) {
                const std::string& key = it->key;
                const std::size_t n = key.size();
                // Equal prefixes settle names of up to 8 bytes; from 9 on the tail words overlap
                // or follow the prefix, and only the bytes between them are left.
                if (n == entry.key.length &&
                    (n <= 8 || (detail::load_le64(key.data() + n - 8) == entry.key.words.tail &&
                                (n <= 16 || std::memcmp(key.data() + 8, entry.key.text.data() + 8, n - 16) == 0)))) {
                    found = &it->value;
                    ++it;
                    read_order();
                    break;
                }
                if (value::compare_keys(key, entry.key.text) > 0) break;
            }
            ++it;
            read_order();
        }
        f(entry, found);
    }
}

// The same walk for a long declared list beside a few members: each member's entry is found
// through `find` (a DeclaredProperty of `entries`, or null), and the absent entries between two
// found ones are handed over without comparing their names. Answers false, having handed over
// nothing, where the members are many or their entries are not in the list's order: the caller
// then merges.
template <class Find, class F>
bool for_each_declared_property_sparse(const std::vector<DeclaredProperty>& entries, const Value& object, Find&& find,
                                       F&& f) {
    constexpr std::size_t kFewMembers = 16;
    const auto& members = object.as_object();
    if (members.size() > kFewMembers || members.size() * 4 > entries.size()) return false;
    const DeclaredProperty* positions[kFewMembers];
    const Value* values[kFewMembers];
    std::size_t found = 0;
    for (const auto& member : members) {
        const DeclaredProperty* e = find(member.key);
        if (e == nullptr) continue;
        if (found > 0 && e <= positions[found - 1]) return false;
        positions[found] = e;
        values[found] = &member.value;
        ++found;
    }
    // Pointer bounds taken once: `f` is an opaque call, after which the vector's size would
    // otherwise be read again for every absent entry.
    const DeclaredProperty* next = entries.data();
    const DeclaredProperty* const last = next + entries.size();
    for (std::size_t k = 0; k < found; ++k) {
        for (const DeclaredProperty* const at = positions[k]; next != at; ++next) f(*next, nullptr);
        f(*next, values[k]);
        ++next;
    }
    for (; next != last; ++next) f(*next, nullptr);
    return true;
}

class PropertiesListValidator final : public core::KeywordValidator {
public:
    PropertiesListValidator(SmallPropertyMap map, Location location)
        : map_(std::move(map)), location_(std::move(location)) {}

    void iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                     ValidationContext& ctx, core::ErrorSink& sink) const override;
    bool is_valid(const Value& instance, ValidationContext& ctx) const override;
    std::optional<ValidationError> validate(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, ValidationContext& ctx) const override;
    EvaluationResult evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                              EvaluationContext& ctx) const override;
    const Location& location() const override { return location_; }
    bool applies_to(const Value& instance) const override { return instance.is_object(); }
    bool trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
               TraceContext& ctx) const override;

    void visit_subschemas(core::SubschemaVisitor& visitor) const override { visit_declared_properties(map_, visitor); }
    const std::vector<DeclaredProperty>& entries() const noexcept { return map_.entries(); }

private:
    SmallPropertyMap map_;
    Location location_;
};

class PropertiesMapValidator final : public core::KeywordValidator {
public:
    PropertiesMapValidator(LargePropertyMap map, Location location)
        : map_(std::move(map)), location_(std::move(location)) {}

    void iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                     ValidationContext& ctx, core::ErrorSink& sink) const override;
    bool is_valid(const Value& instance, ValidationContext& ctx) const override;
    std::optional<ValidationError> validate(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, ValidationContext& ctx) const override;
    EvaluationResult evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                              EvaluationContext& ctx) const override;
    const Location& location() const override { return location_; }
    bool applies_to(const Value& instance) const override { return instance.is_object(); }
    bool trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
               TraceContext& ctx) const override;

    void visit_subschemas(core::SubschemaVisitor& visitor) const override { visit_declared_properties(map_, visitor); }
    const std::vector<DeclaredProperty>& entries() const noexcept { return map_.entries(); }

private:
    LargePropertyMap map_;
    Location location_;
};

// `properties` (at most 14 names) with a sibling `required` of exactly two names.
class PropertiesRequiredPairValidator final : public core::KeywordValidator {
public:
    PropertiesRequiredPairValidator(SmallPropertyMap map, FastStringKey first, FastStringKey second,
                                    Location required_location, Location location,
                                    core::AbsoluteLocation required_absolute);
    // Holds pointers into its own map.
    PropertiesRequiredPairValidator(const PropertiesRequiredPairValidator&) = delete;
    PropertiesRequiredPairValidator& operator=(const PropertiesRequiredPairValidator&) = delete;

    void iter_errors(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                     ValidationContext& ctx, core::ErrorSink& sink) const override;
    bool is_valid(const Value& instance, ValidationContext& ctx) const override;
    std::optional<ValidationError> validate(const Value& instance, const LazyLocation& instance_path,
                                            const RefChain* chain, ValidationContext& ctx) const override;
    EvaluationResult evaluate(const Value& instance, const LazyLocation& instance_path, const RefChain* chain,
                              EvaluationContext& ctx) const override;
    const Location& location() const override { return location_; }
    bool applies_to(const Value& instance) const override { return instance.is_object(); }
    bool trace(const Value& instance, const LazyLocation& instance_path, Tracer& tracer,
               TraceContext& ctx) const override;

    void visit_subschemas(core::SubschemaVisitor& visitor) const override { visit_declared_properties(map_, visitor); }
    const std::vector<DeclaredProperty>& entries() const noexcept { return map_.entries(); }

private:
    ValidationError missing_property_error(const std::string& name, const Value& object,
                                           const LazyLocation& instance_path, const RefChain* chain) const;

    SmallPropertyMap map_;
    FastStringKey first_;
    FastStringKey second_;
    Location required_location_;
    // required/0 and required/1, the Locations of the two per-name trace events.
    Location required_first_;
    Location required_second_;
    Location location_;
    core::AbsoluteLocation required_absolute_;
    // Both names the same: one present property satisfies both.
    bool same_names_;
    // is_valid checks scalar members before nested ones: some member is held to listed values.
    bool scalar_first_ = false;
    // The declared entries of the two required names, or null for a name not declared. The map's
    // entries stay where they are for the validator's life.
    const DeclaredProperty* first_entry_ = nullptr;
    const DeclaredProperty* second_entry_ = nullptr;
};

KeywordCompileResult compile_properties(const CompileContext& ctx, const Value& parent, const Value& value);

}  // namespace deririrore::keywords
