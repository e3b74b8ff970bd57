/*
 * Turns JSON Schema values into SchemaNode trees owned by the compile state's tables. A
 * CompileContext pairs a location with a shared ContextScope (resolver, vocabularies, draft,
 * resource base); child contexts reuse that scope until a subschema brings its own `$id` or draft,
 * or a reference target starts a new resource. compile_schema_node checks the node cache and the
 * depth limit, opens a target record when it compiles a reference target, and then compiles a
 * boolean or an object. compile_object gathers each member through a custom factory, the fused
 * array path or the built-in keyword table, and builds a node ordered by keyword priority.
 * run_compile_queue then compiles the deferred targets one at a time, starting a new epoch for
 * each.
 */
#include "deririrore/core/compiler.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "deririrore/core/compile_internal.hpp"
#include "deririrore/core/internal_error.hpp"
#include "deririrore/value/numeric.hpp"

namespace deririrore::core {

using referencing::Resolver;
using referencing::VocabularyKind;
using referencing::VocabularySet;

// Compile contexts.

Draft CompileContext::draft() const noexcept { return scope_->draft; }
// These accessors all read the shared ContextScope, so every context made by at_keyword or
// at_index sees the same resolver, vocabularies and resource base until a new scope is put in
// place.
const Location& CompileContext::resource_base() const noexcept { return scope_->resource_base; }
std::size_t CompileContext::resource_offset() const noexcept { return scope_->resource_offset; }
const referencing::Resolver& CompileContext::resolver() const noexcept { return scope_->resolver; }
const referencing::VocabularySet& CompileContext::vocabularies() const noexcept { return scope_->vocabularies; }
const referencing::UriRef& CompileContext::base_uri() const noexcept { return scope_->resolver.base(); }

// The KnownVocabulary value is cast directly to VocabularyKind, so the two enums must keep
// matching enumerator values.
bool CompileContext::has_vocabulary(KnownVocabulary vocabulary) const noexcept {
    return scope_->vocabularies.contains(static_cast<VocabularyKind>(vocabulary));
}

// Only the location changes; config, state, root and the shared scope pointer are passed on as
// they are, so a child context is cheap to make.
CompileContext CompileContext::at_keyword(std::string_view segment) const {
    return CompileContext(config_, state_, root_, scope_, location_join_key(location_, segment));
}

// Same as at_keyword, but it appends an array index segment to the location.
CompileContext CompileContext::at_index(std::uint64_t index) const {
    return CompileContext(config_, state_, root_, scope_, append_index_to_location(location_, index));
}

namespace {

// Under this scheme no absolute keyword locations are produced; the callers below return null for
// it.
bool is_default_scheme(const referencing::Uri& uri) { return uri.scheme() == "json-schema"; }

// Bytes kept as they are in the fragment: ASCII letters and digits, the unreserved marks, the
// sub-delimiters, ':', '@' and '/'. Every other byte is percent-encoded, so a pointer "/a b"
// becomes "/a%20b".
bool is_unreserved_fragment_byte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Builds the text: the base without its fragment, then '#', then the pointer with each byte either
// copied or escaped. A null result means that no absolute location exists.
AbsoluteLocation absolute_location_uri(const referencing::Uri& base, std::string_view pointer) {
    if (is_default_scheme(base)) return nullptr;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(base.without_fragment_view());
    text.reserve(text.size() + 1 + pointer.size());
    text += '#';
    for (char ch : pointer) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved_fragment_byte(c)) {
            text += ch;
        } else {
            text += '%';
            // The high nibble comes first, then the low nibble, in uppercase hex: byte 0x20 gives
            // "%20".
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    // The text is handed out as a shared const string, so many keyword records can point at one
    // copy.
    return std::make_shared<const std::string>(std::move(text));
}

// Only the part of the location inside the current resource goes into the fragment. For a location
// "/properties/a/items" whose resource began at "/properties/a" (offset 13), the pointer is
// "/items". std::min keeps substr in range when the location is shorter than the offset.
AbsoluteLocation CompileContext::absolute_location(const Location& location) const {
    const auto& base = base_uri();
    if (!base || is_default_scheme(*base)) return nullptr;
    std::string_view text = location.view();
    const std::size_t offset = std::min(resource_offset(), text.size());
    return absolute_location_uri(*base, text.substr(offset));
}

// `resolved` holds the absolute URI text when one exists and the plain location otherwise, so
// callers always have a single location to report.
KeywordLocationRecord CompileContext::keyword_location_record(const Location& location) const {
    KeywordLocationRecord record;
    record.location = location;
    record.absolute = absolute_location(location);
    record.resolved = record.absolute ? Location(*record.absolute) : location;
    return record;
}

// Compile state.

CompileState::CompileState() : tables_(std::make_unique<Tables>()) {}
CompileState::~CompileState() = default;

// The key is the URI followed by each dynamic-scope URI, each preceded by a NUL byte. The same URI
// reached under different dynamic scopes therefore gets different keys and is compiled separately.
std::string target_key(std::string_view uri, const referencing::DynamicScope& scope) {
    std::string key(uri);
    scope.for_each([&](const referencing::UriRef& u) {
        key += '\0';
        key += u->text();
    });
    return key;
}

// The built-in keywords.

namespace {

// Draft masks: exists_in tests bit n for the draft whose enumerator value is n. 0x3F sets bits 0
// to 5, 0x3E clears bit 0, 0x3C clears bits 0 and 1, 0x38 keeps bits 3 to 5, 0x08 keeps only bit
// 3, and 0x30 keeps bits 4 and 5.
constexpr std::uint8_t kAll = 0x3F;
constexpr std::uint8_t kFrom6 = 0x3E;
constexpr std::uint8_t kFrom7 = 0x3C;
constexpr std::uint8_t kFrom201909 = 0x38;
constexpr std::uint8_t kOnly201909 = 0x08;
constexpr std::uint8_t kFrom202012 = 0x30;

constexpr BuiltinKeywordInfo info(std::string_view name, std::uint8_t priority, bool pre_check, bool leading,
                                  std::uint8_t drafts, bool has_vocabulary, KnownVocabulary vocabulary) {
    return BuiltinKeywordInfo{name, priority, pre_check, leading, drafts, has_vocabulary, vocabulary};
}

using KV = KnownVocabulary;
// Rows are indexed by BuiltinKeyword value, so their order must follow that enum. Priority orders
// the keywords inside a node, lowest first: "type" (1) comes before "enum" (6) and the applicators
// in the 40s and 50s, and the references (70 to 72) come last.
constexpr std::array<BuiltinKeywordInfo, kBuiltinKeywordCount> kBuiltins = {{
    info("$ref", 70, false, false, kAll, false, KV::Core),
    info("additionalItems", 46, false, false, kAll, true, KV::Applicator),
    info("additionalProperties", 42, false, false, kAll, true, KV::Applicator),
    info("allOf", 50, false, false, kAll, true, KV::Applicator),
    info("anyOf", 51, false, false, kAll, true, KV::Applicator),
    info("dependencies", 48, false, false, kAll, true, KV::Applicator),
    info("enum", 6, true, true, kAll, true, KV::Validation),
    info("format", 31, true, false, kAll, false, KV::Core),
    info("items", 44, false, false, kAll, true, KV::Applicator),
    info("maxItems", 23, true, false, kAll, true, KV::Validation),
    info("maxLength", 21, true, true, kAll, true, KV::Validation),
    info("maxProperties", 25, true, false, kAll, true, KV::Validation),
    info("minItems", 22, true, false, kAll, true, KV::Validation),
    info("minLength", 20, true, true, kAll, true, KV::Validation),
    info("minProperties", 24, true, false, kAll, true, KV::Validation),
    info("multipleOf", 14, true, true, kAll, true, KV::Validation),
    info("not", 53, false, false, kAll, true, KV::Applicator),
    info("oneOf", 52, false, false, kAll, true, KV::Applicator),
    info("pattern", 30, true, false, kAll, true, KV::Validation),
    info("patternProperties", 41, false, false, kAll, true, KV::Applicator),
    info("properties", 40, false, false, kAll, true, KV::Applicator),
    info("required", 26, true, false, kAll, true, KV::Validation),
    info("uniqueItems", 35, true, false, kAll, true, KV::Validation),
    info("maximum", 11, true, true, kAll, true, KV::Validation),
    info("minimum", 10, true, true, kAll, true, KV::Validation),
    info("type", 1, true, true, kAll, true, KV::Validation),
    info("const", 5, true, true, kFrom6, true, KV::Validation),
    info("contains", 47, false, false, kFrom6, true, KV::Applicator),
    info("exclusiveMaximum", 13, true, true, kFrom6, true, KV::Validation),
    info("exclusiveMinimum", 12, true, true, kFrom6, true, KV::Validation),
    info("propertyNames", 43, false, false, kFrom6, true, KV::Applicator),
    info("contentMediaType", 33, true, false, kFrom6, true, KV::Content),
    info("contentEncoding", 32, true, false, kFrom6, true, KV::Content),
    info("contentSchema", 34, false, false, kFrom201909, true, KV::Content),
    info("if", 54, false, false, kFrom7, true, KV::Applicator),
    info("$recursiveRef", 71, false, false, kOnly201909, false, KV::Core),
    info("dependentRequired", 27, true, false, kFrom201909, true, KV::Validation),
    info("dependentSchemas", 49, false, false, kFrom201909, true, KV::Applicator),
    info("prefixItems", 45, false, false, kFrom202012, true, KV::Applicator),
    info("unevaluatedItems", 61, false, false, kFrom201909, true, KV::Unevaluated),
    info("unevaluatedProperties", 60, false, false, kFrom201909, true, KV::Unevaluated),
    info("$dynamicRef", 72, false, false, kFrom202012, false, KV::Core),
}};

// Example: for "const" (mask 0x3E) and a draft with value 0, the shifted bit is 0, so the keyword
// does not exist there and compile_object handles the member as unknown.
bool exists_in(const BuiltinKeywordInfo& row, Draft draft) {
    return (row.drafts >> static_cast<unsigned>(draft)) & 1u;
}

bool vocabulary_active(const CompileContext& ctx, BuiltinKeyword keyword, const BuiltinKeywordInfo& row) {
    // Keywords without a vocabulary, and every keyword under drafts up to 7, are always active.
    // Under 2019-09 the unevaluated keywords depend on the Applicator vocabulary instead of their
    // own.
    if (!row.has_vocabulary || ctx.draft() <= Draft::Draft7) return true;
    if (row.vocabulary == KV::Unevaluated && ctx.draft() == Draft::Draft201909) {
        return ctx.has_vocabulary(KV::Applicator);
    }
    (void)keyword;
    return ctx.has_vocabulary(row.vocabulary);
}

}  // namespace

// Precondition: `keyword` must be a valid enumerator; the array is indexed without a bounds check.
const BuiltinKeywordInfo& builtin_keyword_info(BuiltinKeyword keyword) noexcept {
    return kBuiltins[static_cast<std::size_t>(keyword)];
}

// A linear scan of the table; the index of the matching row is returned as the enum value.
std::optional<BuiltinKeyword> builtin_keyword_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kBuiltins.size(); ++i) {
        if (kBuiltins[i].name == name) return static_cast<BuiltinKeyword>(i);
    }
    return std::nullopt;
}

// Sets the compile function used for drafts newer than any legacy range. Returns the table so that
// calls can be chained.
KeywordTable& KeywordTable::add(BuiltinKeyword keyword, KeywordCompileFn fn) {
    entries_[static_cast<std::size_t>(keyword)].fn = fn;
    return *this;
}

// Registers a second function that lookup prefers for `up_to` and every earlier draft.
KeywordTable& KeywordTable::add_legacy(BuiltinKeyword keyword, Draft up_to, KeywordCompileFn fn) {
    auto& e = entries_[static_cast<std::size_t>(keyword)];
    e.legacy = fn;
    e.legacy_up_to = up_to;
    return *this;
}

KeywordTable& KeywordTable::set_fused_array(FusedArrayCompileFn fn) {
    fused_array_ = fn;
    return *this;
}

KeywordTable& KeywordTable::set_custom_keyword_adapter(CustomKeywordAdapterFn fn) {
    custom_adapter_ = fn;
    return *this;
}

// May return null when neither function is set. compile_object then handles the member as a known
// keyword (dropped) or as an annotation.
KeywordCompileFn KeywordTable::lookup(BuiltinKeyword keyword, Draft draft) const noexcept {
    const auto& e = entries_[static_cast<std::size_t>(keyword)];
    if (e.legacy != nullptr && draft <= e.legacy_up_to) return e.legacy;
    return e.fn;
}

// Plain digit text is read as an unsigned 64-bit integer and saturates to UINT64_MAX when too
// large. Draft 4 accepts nothing else. Later drafts also take whole non-negative values in other
// notations: "1e2" is exactly 100/1, so it gives 100, while "2.5" and "-1" give no limit.
std::optional<std::uint64_t> fused_array_limit(const Value& value, Draft draft) {
    if (!value.is_number()) return std::nullopt;
    const std::string_view text = value.number_text();
    const bool all_digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (all_digits) {
        if (auto n = value::read_u64_text(text)) return *n;
        return UINT64_MAX;
    }
    if (draft == Draft::Draft4) return std::nullopt;
    // A decimal that is not a whole number is never a limit, even when its double is; the
    // separate size keywords refuse it the same way.
    if (auto exact = value::parse_exact_number(text); exact && exact->get_den() != 1) return std::nullopt;
    auto d = value::read_finite_f64_text(text);
    if (!d || *d < 0 || std::trunc(*d) != *d) return std::nullopt;
    // As a double, this literal rounds to 2^64, so the cast below only sees values that fit in
    // uint64_t.
    if (*d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(*d);
}

// Gives a type code for an `items` schema that is exactly {"type": T}: number 0, string 1, boolean
// 2, and integer 3 (4 under draft 4). It gives none when the Validation vocabulary is off in
// 2019-09 or later, when "type" is a custom keyword, or when `items` has other members.
std::optional<std::uint8_t> single_type_items_kind(const CompileContext& ctx, const Value& items) {
    if (ctx.draft() >= Draft::Draft201909 && !ctx.has_vocabulary(KV::Validation)) return std::nullopt;
    if (ctx.is_custom_keyword("type")) return std::nullopt;
    if (!items.is_object() || items.size() != 1) return std::nullopt;
    const Value* type = items.find("type");
    if (type == nullptr || !type->is_string()) return std::nullopt;
    const std::string& name = type->as_string();
    if (name == "number") return 0;
    if (name == "string") return 1;
    if (name == "boolean") return 2;
    if (name == "integer") return ctx.draft() == Draft::Draft4 ? 4 : 3;
    return std::nullopt;
}

// Schema node compilation.

namespace {

// `builtin` is empty for a keyword compiled by a custom factory.
struct CollectedKeyword {
    std::optional<BuiltinKeyword> builtin;
    std::string name;
    KeywordValidatorPtr validator;
};

// All custom keywords share one priority, so their relative order depends on the stable sort
// below.
std::uint8_t priority_of(const CollectedKeyword& k) {
    return k.builtin ? builtin_keyword_info(*k.builtin).priority : kCustomKeywordPriority;
}

// The stable sort keeps the document order among keywords of equal priority. When the array
// validator is fused, `split` counts the leading scalar keywords at the front. For example, enum
// (6), minimum (10) and items (44) give split 2, since "type" itself never enters `collected` on
// that path.
const SchemaNode* build_keywords_node(const CompileContext& ctx, std::vector<CollectedKeyword> collected,
                                      std::shared_ptr<const FusedArrayInfo> fused, SharedValue annotations) {
    std::stable_sort(collected.begin(), collected.end(),
                     [](const CollectedKeyword& a, const CollectedKeyword& b) { return priority_of(a) < priority_of(b); });
    std::size_t split = 0;
    if (fused) {
        while (split < collected.size() && collected[split].builtin &&
               builtin_keyword_info(*collected[split].builtin).leading_scalar) {
            ++split;
        }
    }
    std::vector<CompiledKeyword> entries;
    entries.reserve(collected.size());
    for (auto& k : collected) {
        CompiledKeyword entry;
        entry.location = location_join_key(ctx.location(), k.name);
        entry.absolute_location = ctx.absolute_location(entry.location);
        entry.pre_check = k.builtin ? builtin_keyword_info(*k.builtin).pre_check : false;
        entry.validator = std::move(k.validator);
        // For a reference keyword, the target location and absolute URI point at the referenced
        // schema rather than the keyword itself, and resolved_location follows them.
        if (auto target = entry.validator->ref_target()) {
            entry.target_location = *target->location;
            entry.target_absolute = target->absolute ? *target->absolute : nullptr;
        } else {
            entry.target_location = entry.location;
            entry.target_absolute = entry.absolute_location;
        }
        entry.resolved_location = entry.target_absolute ? Location(*entry.target_absolute) : entry.target_location;
        entries.push_back(std::move(entry));
    }
    return ctx.state().tables().adopt(SchemaNode::keywords(std::move(entries), std::move(annotations),
                                                           std::move(fused), split, ctx.location(),
                                                           ctx.absolute_location(ctx.location())));
}

bool is_false(const Value& v) { return v.is_bool() && !v.as_bool(); }

// Whether `type`, `items` (and the size limits) compile together into one array validator.
bool takes_fused_array_path(const CompileContext& ctx, const Value& object, const KeywordTable& table) {
    // The checks: a fused compiler is installed, `items` is an object or false, "type" is exactly
    // the string "array", both vocabularies are present after draft 7, no other array keyword is
    // present, none of the fused keywords is custom, and every size limit parses through
    // fused_array_limit.
    if (table.fused_array() == nullptr) return false;
    const Value* items = object.find("items");
    if (items == nullptr || !(items->is_object() || is_false(*items))) return false;
    const Value* type = object.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "array") return false;
    if (ctx.draft() > Draft::Draft7 && !(ctx.has_vocabulary(KV::Validation) && ctx.has_vocabulary(KV::Applicator))) {
        return false;
    }
    for (std::string_view k : {"prefixItems", "additionalItems", "contains", "unevaluatedItems", "uniqueItems"}) {
        if (object.contains(k)) return false;
    }
    if (ctx.is_custom_keyword("type") || ctx.is_custom_keyword("items")) return false;
    for (std::string_view k : {"minItems", "maxItems"}) {
        if (const Value* limit = object.find(k)) {
            if (ctx.is_custom_keyword(k) || !fused_array_limit(*limit, ctx.draft())) return false;
        }
    }
    return true;
}

// Each limit was already accepted by takes_fused_array_path, so min_limit and max_limit are set
// whenever their keyword is present.
std::shared_ptr<const FusedArrayInfo> fused_array_info(const CompileContext& ctx, const Value& object) {
    auto info = std::make_shared<FusedArrayInfo>();
    info->type = ctx.keyword_location_record(ctx.keyword_location("type"));
    if (const Value* v = object.find("minItems")) {
        info->min_items = ctx.keyword_location_record(ctx.keyword_location("minItems"));
        info->min_limit = fused_array_limit(*v, ctx.draft());
    }
    if (const Value* v = object.find("maxItems")) {
        info->max_items = ctx.keyword_location_record(ctx.keyword_location("maxItems"));
        info->max_limit = fused_array_limit(*v, ctx.draft());
    }
    return info;
}

// The first node compile an error leaves is the one holding its keyword: there it gets that
// keyword's Location when it was raised without one (reference errors), and the Location's
// absolute URI, in the coordinates of the resource the keyword sits in. Nodes further out leave
// it as it is.
ValidationError located(const CompileContext& ctx, const Location& keyword_location, ValidationError error) {
    // An error already marked as a schema error passes through unchanged, so outer nodes keep the
    // innermost keyword's location.
    if (error.is_schema_error()) return error;
    error.place_at(keyword_location);
    error.attach_absolute_location(ctx.absolute_location(error.schema_path()));
    error.mark_schema_error();
    return error;
}

Result<const SchemaNode*, ValidationError> compile_object(const CompileContext& ctx, const Value& object) {
    auto& tables = ctx.state().tables();
    const KeywordTable& table = *tables.keyword_table;
    const Draft draft = ctx.draft();

    // Under drafts 4, 6 and 7 `$ref` hides every sibling keyword.
    if (draft <= Draft::Draft7) {
        // When `$ref` compiles to no validator, the node is boolean true, so any instance passes.
        // The object's annotations are not collected on this path either.
        if (const Value* ref = object.find("$ref")) {
            auto compiled = compile_ref_keyword(ctx, object, *ref);
            if (!compiled) {
                return make_unexpected(located(ctx, ctx.keyword_location("$ref"), std::move(compiled).error()));
            }
            if (!*compiled) {
                return tables.adopt(
                    SchemaNode::boolean(true, ctx.location(), ctx.absolute_location(ctx.location())));
            }
            std::vector<CollectedKeyword> one;
            one.push_back(CollectedKeyword{BuiltinKeyword::Ref, "$ref", std::move(*compiled)});
            return build_keywords_node(ctx, std::move(one), nullptr, nullptr);
        }
    }

    // Decided once per object. On the fused path "type", "minItems" and "maxItems" are skipped,
    // because the fused validator built at "items" checks them.
    const bool fused = takes_fused_array_path(ctx, object, table);
    std::shared_ptr<const FusedArrayInfo> fused_info;
    std::vector<CollectedKeyword> collected;
    collected.reserve(object.size());
    std::optional<value::ObjectBuilder> annotations;

    for (const auto& member : object.as_object()) {
        const std::string& name = member.key;
        if (fused) {
            if (name == "type" || name == "minItems" || name == "maxItems") continue;
            if (name == "items") {
                fused_info = fused_array_info(ctx, object);
                auto compiled = table.fused_array()(ctx, object, member.value, fused_info);
                if (!compiled) {
                    return make_unexpected(
                        located(ctx, ctx.keyword_location(name), error_into_owned(std::move(compiled).error())));
                }
                if (*compiled) collected.push_back(CollectedKeyword{BuiltinKeyword::Items, name, std::move(*compiled)});
                continue;
            }
        }
        // A registered factory takes precedence over a built-in keyword of the same name, so a
        // custom "type" replaces the built-in one.
        if (const KeywordFactory* factory = ctx.config().keyword_factory(name)) {
            Location location = ctx.keyword_location(name);
            auto custom = factory->init(object, member.value, location, name);
            if (!custom) {
                return make_unexpected(located(ctx, location, error_into_owned(new_custom_validation_error(
                                                                   std::move(custom).error(), member.value, location,
                                                                   name))));
            }
            CustomKeywordAdapterFn adapter = table.custom_keyword_adapter();
            // Without an adapter a custom keyword cannot become a node entry, so compilation fails
            // with a custom error at the keyword's location.
            if (adapter == nullptr) {
                return make_unexpected(located(
                    ctx, location,
                    error_into_owned(ValidationError::compile_error(
                        kinds::Custom{name, "Custom keyword '" + name + "' cannot be compiled: no adapter is installed"},
                        member.value, location))));
            }
            collected.push_back(CollectedKeyword{std::nullopt, name, adapter(name, std::move(*custom), location)});
            continue;
        }
        if (auto builtin = builtin_keyword_from_name(name)) {
            const BuiltinKeywordInfo& row = builtin_keyword_info(*builtin);
            // A built-in keyword whose draft or vocabulary is off, or whose compile function
            // returns no validator, falls through to the known-keyword check below.
            if (exists_in(row, draft) && vocabulary_active(ctx, *builtin, row)) {
                if (KeywordCompileFn fn = table.lookup(*builtin, draft)) {
                    auto compiled = fn(ctx, object, member.value);
                    if (!compiled) {
                        return make_unexpected(
                            located(ctx, ctx.keyword_location(name), error_into_owned(std::move(compiled).error())));
                    }
                    if (*compiled) {
                        collected.push_back(CollectedKeyword{*builtin, name, std::move(*compiled)});
                        continue;
                    }
                }
            }
        }
        // Known keywords that produced no validator are dropped; every other member is kept as an
        // annotation under its own name.
        if (referencing::is_known_keyword(draft, name)) continue;
        if (!annotations) annotations.emplace();
        annotations->add(name, member.value);
    }
    SharedValue annotation_value;
    // The annotation value stays null unless at least one member was kept.
    if (annotations && annotations->size() > 0) {
        annotation_value = std::make_shared<const Value>(std::move(*annotations).build());
    }
    return build_keywords_node(ctx, std::move(collected), std::move(fused_info), std::move(annotation_value));
}

// The key joins the base URI, the location, the raw bytes of the value's address and the dynamic
// scope, separated by NUL bytes. The same location holding a different Value object, or reached
// under another scope, gets a different entry.
std::string node_cache_key(const CompileContext& ctx, const Value& value) {
    std::string key;
    const auto& base = ctx.base_uri();
    key.reserve(64);
    if (base) key += base->text();
    key += '\0';
    key += ctx.location().view();
    key += '\0';
    const auto address = reinterpret_cast<std::uintptr_t>(&value);
    key.append(reinterpret_cast<const char*>(&address), sizeof(address));
    ctx.resolver().scope().for_each([&](const referencing::UriRef& u) {
        key += '\0';
        key += u->text();
    });
    return key;
}

// Decrements in its destructor, so compile_depth goes back down on every return path, including
// errors.
struct CompileDepthGuard {
    explicit CompileDepthGuard(CompileState::Tables& t) : tables(t) { ++tables.compile_depth; }
    ~CompileDepthGuard() { --tables.compile_depth; }
    CompileState::Tables& tables;
};

}  // namespace

Result<CompiledNode, ValidationError> compile_schema_node(const CompileContext& ctx, const Value& value,
                                                          const referencing::UriRef* uri) {
    auto& tables = ctx.state().tables();
    std::string key = node_cache_key(ctx, value);
    if (auto it = tables.node_cache.find(key); it != tables.node_cache.end()) {
        const CachedNode entry = it->second;
        // What such a node reaches was noted by the target that compiled it, not by the open ones.
        if (uri != nullptr || entry.self_contained) {
            if (entry.self_contained) return CompiledNode{entry.node, false};
            tables.shared_node_used = true;
            mark_targets_unshareable(tables);
            return CompiledNode{entry.node, entry.epoch != tables.epoch};
        }
        if (entry.epoch == tables.epoch) {
            tables.shared_node_used = true;
            mark_targets_unshareable(tables);
            return CompiledNode{entry.node, false};
        }
    }
    // At 256 nested compilations the build stops with an error rather than recursing further.
    if (tables.compile_depth >= kMaxCompileDepth) {
        return make_unexpected(error_into_owned(ValidationError::compile_error(
            kinds::Custom{"", "Schema nesting exceeds the maximum depth of " + std::to_string(kMaxCompileDepth)},
            value, ctx.location())));
    }
    CompileDepthGuard depth(tables);

    const bool saved_flag = tables.shared_node_used;
    tables.shared_node_used = false;
    PendingNode* slot = nullptr;
    bool recorded = false;
    // Registering the slot under the target's URI before compiling lets references back to this
    // target, met during its own compile, find the slot instead of compiling it again.
    if (uri != nullptr) {
        slot = tables.new_slot();
        tables.in_progress[(*uri)->text()] = slot;
        recorded =
            open_target_record(tables, target_key((*uri)->text(), ctx.resolver().scope()), (*uri)->text(), ctx, value);
    }

    Result<const SchemaNode*, ValidationError> compiled = static_cast<const SchemaNode*>(nullptr);
    if (value.is_bool()) {
        compiled = tables.adopt(SchemaNode::boolean(value.as_bool(), ctx.location(), ctx.absolute_location(ctx.location())));
    } else if (value.is_object()) {
        compiled = compile_object(ctx, value);
    } else {
        compiled = make_unexpected(located(
            ctx, ctx.location(),
            error_into_owned(ValidationError::compile_error(
                type_kind_multiple(JsonTypeSet(JsonType::Boolean).with(JsonType::Object)), value, ctx.location()))));
    }

    const bool self_contained = !tables.shared_node_used;
    if (saved_flag) tables.shared_node_used = true;
    // The record is closed before an error returns, so the stack of open records stays balanced; a
    // null node marks the failure.
    if (recorded) close_target_record(tables, compiled ? *compiled : nullptr);
    if (!compiled) return make_unexpected(std::move(compiled).error());
    const SchemaNode* node = *compiled;
    // Once compiled, the target's slot is filled, its in-progress entry is removed, and it is
    // remembered by its target key for later references.
    if (uri != nullptr) {
        slot->initialise(node, true);
        tables.in_progress.erase((*uri)->text());
        tables.compiled_targets[target_key((*uri)->text(), ctx.resolver().scope())] =
            CachedNode{node, tables.epoch, self_contained};
    }
    tables.node_cache[std::move(key)] = CachedNode{node, tables.epoch, self_contained};
    return CompiledNode{node, false};
}

Result<const SchemaNode*, ValidationError> compile_subschema(const CompileContext& ctx, const Value& schema,
                                                             Draft draft) {
    // A new scope is made only when the subschema has an `$id` or a different draft. An `$id`
    // rebases the resolver and sets resource_offset to the current location length, so absolute
    // locations below start from here. Vocabularies are recomputed only when the draft changes.
    std::shared_ptr<const ContextScope> scope = ctx.scope();
    const bool has_id = referencing::draft_id_of(draft, schema).has_value();
    if (has_id || draft != ctx.draft()) {
        auto derived = std::make_shared<ContextScope>(*ctx.scope());
        if (has_id) {
            auto rebased = referencing::resolve_schema_id(ctx.resolver(), schema, draft);
            if (!rebased) {
                ValidationError error = reference_error_to_validation_error(std::move(rebased).error());
                // The resolution error is placed at the id keyword: "id" under draft 4 and "$id"
                // otherwise.
                error.place_at(location_join_key(ctx.location(), draft == Draft::Draft4 ? "id" : "$id"));
                return make_unexpected(std::move(error));
            }
            derived->resolver = std::move(*rebased);
            derived->resource_offset = ctx.location().size();
        }
        if (draft != ctx.draft()) {
            derived->vocabularies = referencing::resource_vocabularies(
                derived->resolver.registry(), derived->resolver.base()->text(), draft, schema);
        }
        derived->draft = draft;
        scope = std::move(derived);
    }
    CompileContext sub(&ctx.config(), &ctx.state(), &ctx.root(), std::move(scope), ctx.location());
    auto node = compile_schema_node(sub, schema, nullptr);
    if (!node) return make_unexpected(std::move(node).error());
    return node->node;
}

Result<const SchemaNode*, ValidationError> compile_subschema(const CompileContext& ctx, const Value& schema) {
    // The draft is taken from the schema's own declaration, with the context's draft passed as the
    // fallback.
    return compile_subschema(ctx, schema, referencing::detect_draft(ctx.draft(), schema));
}

// Entries are placed at index segments under the context location (/0, /1, ...), and each target
// location is the entry's own location.
const SchemaNode* schema_node_from_validators(const CompileContext& ctx, std::vector<KeywordValidatorPtr> validators) {
    std::vector<CompiledKeyword> entries;
    entries.reserve(validators.size());
    for (std::size_t i = 0; i < validators.size(); ++i) {
        CompiledKeyword entry;
        entry.location = append_index_to_location(ctx.location(), i);
        entry.absolute_location = ctx.absolute_location(entry.location);
        entry.target_location = entry.location;
        entry.target_absolute = entry.absolute_location;
        entry.resolved_location = entry.absolute_location ? Location(*entry.absolute_location) : entry.location;
        entry.validator = std::move(validators[i]);
        entries.push_back(std::move(entry));
    }
    return ctx.state().tables().adopt(
        SchemaNode::plain(std::move(entries), ctx.location(), ctx.absolute_location(ctx.location())));
}

std::optional<ValidationError> check_required_vocabularies(const CompilerConfig& config,
                                                           const referencing::VocabularySet& vocabularies) {
    // The first custom vocabulary the configuration does not support gives an error with empty
    // locations; later ones are not checked.
    for (const auto& uri : vocabularies.custom()) {
        if (!config.supports_vocabulary(uri)) {
            return ValidationError(
                EvaluationPath{Location()},
                kinds::Custom{"", "Unknown vocabulary: '" + uri +
                                      "' is required by the meta-schema. Adjust configuration to declare support for it"},
                std::make_shared<const Value>(), Location(), Location());
        }
    }
    return std::nullopt;
}

Result<CompileContext, ValidationError> new_resource_compile_context(const CompileContext& parent,
                                                                     referencing::Resolver resolver, Draft draft,
                                                                     referencing::VocabularySet vocabularies,
                                                                     Location location) {
    if (auto error = check_required_vocabularies(parent.config(), vocabularies)) {
        return make_unexpected(std::move(*error));
    }
    // The new resource starts at `location` with resource_offset 0, so its absolute locations are
    // pointers from that place.
    auto scope = std::make_shared<ContextScope>(ContextScope{std::move(resolver), std::move(vocabularies), location, 0, draft});
    return CompileContext(&parent.config(), &parent.state(), &parent.root(), std::move(scope), std::move(location));
}

Result<Ok, ValidationError> run_compile_queue(const CompileContext& root) {
    auto& tables = root.state().tables();
    // Jobs run in first-in, first-out order, and a compile may queue more jobs; the loop ends when
    // the queue is empty or at the first error. Each job bumps the epoch, so nodes cached by
    // earlier jobs that reach other targets are not reused unmarked. It also restores the
    // in-progress map recorded when the job was queued, and clears it afterwards.
    while (!tables.queue.empty()) {
        CompileJob job = std::move(tables.queue.front());
        tables.queue.pop_front();
        tables.deferred.erase(job.key);
        ++tables.epoch;
        tables.in_progress = std::move(job.in_progress);
        auto vocabularies = referencing::resource_vocabularies(job.resolver.registry(), job.resolver.base()->text(),
                                                               job.draft, *job.value);
        auto ctx = new_resource_compile_context(root, job.resolver, job.draft, std::move(vocabularies), job.location);
        if (!ctx) return make_unexpected(error_into_owned(std::move(ctx).error()));
        auto compiled = compile_schema_node(*ctx, *job.value, &job.uri);
        if (!compiled) return make_unexpected(error_into_owned(std::move(compiled).error()));
        // The pending node gets the compiled node and its weak flag, as compile_schema_node
        // reported them.
        job.pending->initialise(compiled->node, compiled->weak);
        tables.in_progress.clear();
    }
    return Ok{};
}

}  // namespace deririrore::core
