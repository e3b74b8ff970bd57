/*
 * Checks that an object instance has every name listed by `required`, and passes any other
 * instance. compile_required_list picks one of four forms by the number of names: one, two, three,
 * or a list of any other length, including none. compile_required may compile nothing when a
 * sibling's fused validator already checks the names. The forms share RequiredValidatorBase, which
 * builds one indexed Location per name for the trace and turns a presence mask (bit i set when
 * name i is present) into one error per missing name.
 */
#include "deririrore/keywords/required.hpp"

#include "deririrore/keywords/properties.hpp"

namespace deririrore::keywords {

using core::ValidationError;

namespace {

bool has_property(const Value& object, std::string_view name) noexcept { return object.find(name) != nullptr; }

template <class Keys>
std::size_t count_distinct(const Keys& keys) {
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = keys[j].text == keys[i].text;
        distinct += !seen;
    }
    return distinct;
}

// One walk over the properties, setting the bit of every name a property equals (every, not
// just the first, so that a repeated name is found too). Stops once all bits are set.
template <class Keys>
std::uint64_t walk_properties(const Keys& keys, bool repeated, const Value& object) {
    const std::size_t n = keys.size();
    // The n >= 64 branch avoids shifting by 64, which C++ leaves undefined; for n = 3, `all` is
    // 0b111 = 7.
    const std::uint64_t all = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t mask = 0;
    for (const auto& member : object.as_object()) {
        // Computed once per member and reused for every key it is compared with.
        const TextWords words = text_words(member.key);
        for (std::size_t i = 0; i < n; ++i) {
            if (keys[i].matches(member.key, words)) {
                mask |= std::uint64_t{1} << i;
                // With no repeated names a member can equal only one key, so the inner loop stops
                // there. With ["a","a"], member "a" must set both bit 0 and bit 1, or the mask
                // could never reach `all`.
                if (!repeated) break;
            }
        }
        if (mask == all) break;
    }
    return mask;
}

}  // namespace

// The name is copied into a JSON string value that the error holds.
ValidationError RequiredValidatorBase::missing_error(std::string_view name, const Value& instance,
                                                     const core::LazyLocation& instance_path,
                                                     const core::RefChain* chain) const {
    return ValidationError::make(core::kinds::Required{Value::string(std::string(name))}, instance, instance_path,
                                 location_, chain);
}

// Builds the instance path and evaluation path only when the first missing name is found, so an
// object with every name present costs no Location. A null chain gives an empty evaluation path.
void RequiredValidatorBase::push_missing(std::uint64_t present, const Value& instance,
                                         const core::LazyLocation& instance_path, const core::RefChain* chain,
                                         core::ErrorSink& sink) const {
    const std::size_t n = name_count();
    std::optional<core::EvaluationPath> evaluation_path;
    std::optional<Location> path;
    for (std::size_t i = 0; i < n; ++i) {
        // Parses as (present >> i) & 1: a set bit means name i is present.
        if (present >> i & 1) continue;
        if (!path) {
            path = core::location_from_lazy(instance_path);
            evaluation_path = chain != nullptr ? core::evaluation_path_location(chain, location_) : core::EvaluationPath{};
        }
        sink.emplace_back(*evaluation_path, core::kinds::Required{Value::string(std::string(name_at(i)))}, instance,
                          *path, location_);
    }
}

// indexed_[i] is the keyword's Location with index i appended; trace emits under it for name i.
RequiredValidatorBase::RequiredValidatorBase(Location location, std::size_t count) : location_(std::move(location)) {
    indexed_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) indexed_.push_back(core::append_index_to_location(location_, i));
}

// name_at is virtual, so this must run from each derived constructor, once the form's own names
// exist. clear() makes a second call rebuild the keys rather than append to them.
void RequiredValidatorBase::prepare_trace_keys() {
    trace_keys_.clear();
    for (std::size_t i = 0; i < name_count(); ++i) trace_keys_.push_back(make_fast_string_key(std::string(name_at(i))));
}

// Does not stop at the first missing name: every name gets its own event, then the keyword as a
// whole gets one carrying the combined outcome.
bool RequiredValidatorBase::trace(const Value& instance, const core::LazyLocation& instance_path,
                                  core::Tracer& tracer, core::TraceContext&) const {
    if (!instance.is_object()) {
        tracer.emit(instance_path, location_, core::TraceOutcome::NotApplicable);
        return true;
    }
    bool valid = true;
    const std::size_t n = trace_keys_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool present = find_member(instance, trace_keys_[i]) != nullptr;
        valid = valid && present;
        tracer.emit(instance_path, indexed_[i], core::outcome_of(present));
    }
    tracer.emit(instance_path, location_, core::outcome_of(valid));
    return valid;
}

bool RequiredNameValidator::is_valid(const Value& instance, core::ValidationContext&) const {
    if (!instance.is_object()) return true;
    // An empty object cannot hold the name, so it fails without a lookup.
    return !instance.as_object().empty() && has_property(instance, name_);
}

std::optional<ValidationError> RequiredNameValidator::validate(const Value& instance,
                                                               const core::LazyLocation& instance_path,
                                                               const core::RefChain* chain,
                                                               core::ValidationContext& ctx) const {
    if (is_valid(instance, ctx)) return std::nullopt;
    return missing_error(name_, instance, instance_path, chain);
}

RequiredPairValidator::RequiredPairValidator(std::string first, std::string second, Location location)
    : RequiredValidatorBase(std::move(location), 2), names_{std::move(first), std::move(second)} {
    // Two equal names count once, so an object with one member can still satisfy them.
    distinct_ = names_[0] == names_[1] ? 1 : 2;
    prepare_trace_keys();
}

std::uint64_t RequiredPairValidator::present_mask(const Value& object) const {
    std::uint64_t mask = 0;
    if (has_property(object, names_[0])) mask |= 1;
    if (has_property(object, names_[1])) mask |= 2;
    return mask;
}

bool RequiredPairValidator::is_valid(const Value& instance, core::ValidationContext&) const {
    if (!instance.is_object()) return true;
    // Fewer members than distinct names means one is missing: with distinct_ = 2, {"a":1} fails
    // here without a search.
    if (instance.as_object().size() < distinct_) return false;
    return has_property(instance, names_[0]) && has_property(instance, names_[1]);
}

std::optional<ValidationError> RequiredPairValidator::validate(const Value& instance,
                                                               const core::LazyLocation& instance_path,
                                                               const core::RefChain* chain,
                                                               core::ValidationContext&) const {
    // Only the first missing name, in list order, is reported; iter_errors reports all of them.
    if (!instance.is_object()) return std::nullopt;
    for (const auto& name : names_) {
        if (!has_property(instance, name)) return missing_error(name, instance, instance_path, chain);
    }
    return std::nullopt;
}

void RequiredPairValidator::iter_errors(const Value& instance, const core::LazyLocation& instance_path,
                                        const core::RefChain* chain, core::ValidationContext&,
                                        core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    push_missing(present_mask(instance), instance, instance_path, chain, sink);
}

RequiredTripleValidator::RequiredTripleValidator(std::array<FastStringKey, 3> keys, Location location)
    : RequiredValidatorBase(std::move(location), keys.size()), keys_(std::move(keys)) {
    distinct_ = count_distinct(keys_);
    repeated_ = distinct_ != keys_.size();
    prepare_trace_keys();
}

std::uint64_t RequiredTripleValidator::find_present_names(const Value& object) const {
    // Above 6 members, three direct lookups are used; at 6 or fewer, one walk over the members is
    // used.
    if (object.as_object().size() > 6) {
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            if (has_property(object, keys_[i].text)) mask |= std::uint64_t{1} << i;
        }
        return mask;
    }
    return walk_properties(keys_, repeated_, object);
}

bool RequiredTripleValidator::is_valid(const Value& instance, core::ValidationContext&) const {
    if (!instance.is_object()) return true;
    const std::size_t k = instance.as_object().size();
    // Same early exit as the pair form, using the count of distinct names.
    if (k < distinct_) return false;
    // 7 means all three bits. Repeated names still reach it: for ["a","a","b"] and {"a","b"},
    // member "a" sets bits 0 and 1 and "b" sets bit 2.
    if (k <= 6) return find_present_names(instance) == 7;
    for (const auto& key : keys_) {
        if (!has_property(instance, key.text)) return false;
    }
    return true;
}

std::optional<ValidationError> RequiredTripleValidator::validate(const Value& instance,
                                                                 const core::LazyLocation& instance_path,
                                                                 const core::RefChain* chain,
                                                                 core::ValidationContext&) const {
    if (!instance.is_object()) return std::nullopt;
    const std::uint64_t present = find_present_names(instance);
    // Bits are checked in index order, so the first missing name in the list is the one reported.
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(present >> i & 1)) return missing_error(keys_[i].text, instance, instance_path, chain);
    }
    return std::nullopt;
}

void RequiredTripleValidator::iter_errors(const Value& instance, const core::LazyLocation& instance_path,
                                          const core::RefChain* chain, core::ValidationContext&,
                                          core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    push_missing(find_present_names(instance), instance, instance_path, chain, sink);
}

RequiredListValidator::RequiredListValidator(std::vector<FastStringKey> keys, Location location)
    : RequiredValidatorBase(std::move(location), keys.size()), keys_(std::move(keys)) {
    distinct_ = count_distinct(keys_);
    repeated_ = distinct_ != keys_.size();
    prepare_trace_keys();
}

std::optional<std::uint64_t> RequiredListValidator::has_all_names(const Value& object) const {
    const std::size_t n = keys_.size();
    // Declines the walk for more than 16 names or more than 2n members. For example, with 4 names
    // and 9 members it declines, and the caller falls back to one lookup per name. The 16 limit
    // also keeps each bit within the 64-bit mask.
    if (n > 16 || object.as_object().size() > 2 * n) return std::nullopt;
    return walk_properties(keys_, repeated_, object);
}

bool RequiredListValidator::is_valid(const Value& instance, core::ValidationContext&) const {
    if (!instance.is_object()) return true;
    const std::size_t n = keys_.size();
    if (instance.as_object().size() < distinct_) return false;
    // An empty list accepts every object; distinct_ is 0, so the size check above never fails.
    if (n == 0) return true;
    // n is at most 16 here, so the shift is well defined; 4 names need mask 0b1111 = 15.
    if (auto mask = has_all_names(instance)) return *mask == (std::uint64_t{1} << n) - 1;
    for (const auto& key : keys_) {
        if (!has_property(instance, key.text)) return false;
    }
    return true;
}

std::optional<ValidationError> RequiredListValidator::validate(const Value& instance,
                                                               const core::LazyLocation& instance_path,
                                                               const core::RefChain* chain,
                                                               core::ValidationContext&) const {
    if (!instance.is_object()) return std::nullopt;
    if (auto mask = has_all_names(instance)) {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!(*mask >> i & 1)) return missing_error(keys_[i].text, instance, instance_path, chain);
        }
        return std::nullopt;
    }
    // Fallback when the walk was declined: names are looked up in list order and the first one
    // absent is reported.
    for (const auto& key : keys_) {
        if (!has_property(instance, key.text)) return missing_error(key.text, instance, instance_path, chain);
    }
    return std::nullopt;
}

void RequiredListValidator::iter_errors(const Value& instance, const core::LazyLocation& instance_path,
                                        const core::RefChain* chain, core::ValidationContext&,
                                        core::ErrorSink& sink) const {
    if (!instance.is_object()) return;
    if (auto mask = has_all_names(instance)) {
        push_missing(*mask, instance, instance_path, chain, sink);
        return;
    }
    // More than 64 names do not fit one mask: report name by name.
    std::optional<core::EvaluationPath> evaluation_path;
    std::optional<Location> path;
    // Reached when has_all_names declined the walk. Every name is looked up, errors come in list
    // order, and the two paths are built lazily, as in push_missing.
    for (const auto& key : keys_) {
        if (has_property(instance, key.text)) continue;
        if (!path) {
            path = core::location_from_lazy(instance_path);
            evaluation_path = chain != nullptr ? core::evaluation_path_location(chain, location_) : core::EvaluationPath{};
        }
        sink.emplace_back(*evaluation_path, core::kinds::Required{Value::string(key.text)}, instance, *path, location_);
    }
}

// Every item is checked to be a string before any validator is built; the first non-string item is
// returned in a type error at the keyword's location. Lists of one, two and three names get their
// own forms, while an empty list and lists of four or more names go to the list form.
KeywordCompileResult compile_required_list(const Value& value, const Location& location) {
    if (!value.is_array()) {
        return make_unexpected(
            ValidationError::compile_error(core::type_kind_single(core::JsonType::Array), value, location));
    }
    const Value::Array& items = value.as_array();
    for (const Value& item : items) {
        if (!item.is_string()) {
            return make_unexpected(
                ValidationError::compile_error(core::type_kind_single(core::JsonType::String), item, location));
        }
    }
    switch (items.size()) {
        case 1: return std::make_unique<RequiredNameValidator>(items[0].as_string(), location);
        case 2: return std::make_unique<RequiredPairValidator>(items[0].as_string(), items[1].as_string(), location);
        case 3:
            return std::make_unique<RequiredTripleValidator>(
                std::array<FastStringKey, 3>{make_fast_string_key(items[0].as_string()),
                                             make_fast_string_key(items[1].as_string()),
                                             make_fast_string_key(items[2].as_string())},
                location);
        default: break;
    }
    std::vector<FastStringKey> keys;
    keys.reserve(items.size());
    for (const Value& item : items) keys.push_back(make_fast_string_key(item.as_string()));
    return std::make_unique<RequiredListValidator>(std::move(keys), location);
}

namespace {

// Whether a sibling's fused validator checks these names (properties with additionalProperties
// false for one name; a small properties for two).
bool stands_back(const CompileContext& ctx, const Value& parent, const Value& value) {
    if (!value.is_array()) return false;
    // After Draft 7, without the Applicator vocabulary there is no fused sibling, so `required`
    // compiles on its own.
    if (ctx.draft() > referencing::Draft::Draft7 && !ctx.has_vocabulary(core::KnownVocabulary::Applicator)) {
        return false;
    }
    const Value::Array& names = value.as_array();
    const Value* properties = parent.find("properties");
    const Value* additional = parent.find("additionalProperties");
    const bool has_patterns = parent.contains("patternProperties");
    // With patternProperties present, or properties absent, the fused forms do not take the names.
    if (properties == nullptr || has_patterns) return false;
    if (names.size() == 1 && names[0].is_string()) {
        // For example, {"properties":{...},"additionalProperties":false,"required":["id"]} yields
        // true, as long as additionalProperties is not a custom keyword.
        return additional != nullptr && additional->is_bool() && !additional->as_bool() &&
               !ctx.is_custom_keyword("additionalProperties");
    }
    if (names.size() == 2 && names[0].is_string() && names[1].is_string()) {
        // An object or false additionalProperties leads to a different fused validator, so the two
        // names are then compiled here.
        const bool additional_takes_over =
            additional != nullptr && (additional->is_object() || (additional->is_bool() && !additional->as_bool()));
        // properties must be an object of at most 14 entries and not a custom keyword: with 15
        // entries, `required` compiles its own pair form.
        return properties->is_object() && properties->as_object().size() <= 14 && !ctx.is_custom_keyword("properties") &&
               !additional_takes_over;
    }
    return false;
}

}  // namespace

KeywordCompileResult compile_required(const CompileContext& ctx, const Value& parent, const Value& value) {
    // no_validator means this keyword adds nothing to the schema node, since the sibling reports
    // the missing names.
    if (stands_back(ctx, parent, value)) return core::no_validator();
    return compile_required_list(value, ctx.keyword_location("required"));
}

const core::SchemaNode* build_required_names_validator(const CompileContext& ctx,
                                                       std::vector<core::KeywordValidatorPtr> validators) {
    // Ownership of the validators moves into the node that is returned.
    return core::schema_node_from_validators(ctx, std::move(validators));
}

}  // namespace deririrore::keywords
