/*
 * Builds validators from a JSON Schema value and runs their validation entry points. build
 * resolves the draft, optionally checks the schema against its meta-schema, fixes a base URI,
 * registers the schema in a registry, checks required vocabularies, compiles the root and the
 * queued reference targets, and packs every node into one CompiledSchema that each Validator
 * shares. Each validate, iter_errors and evaluate call makes a fresh context with the compiled
 * depth and step limits, so calls share no walk state. When that context records that the depth
 * limit was passed, the call reports the root depth error or an invalid result instead of the
 * walk's answer.
 */
#include "deririrore/core/validator.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "deririrore/core/compile_internal.hpp"
#include "deririrore/core/internal_error.hpp"
#include "deririrore/metaschema/metaschema.hpp"
#include "deririrore/referencing/registry.hpp"
#include "deririrore/referencing/resolver.hpp"
#include "deririrore/referencing/vocabulary.hpp"

namespace deririrore::core {

using referencing::ReferenceError;
using referencing::Uri;
using referencing::UriRef;

CompiledSchema::~CompiledSchema() = default;

// A walk cut short by the depth limit has no trustworthy answer (a `not` or `anyOf` around the cut
// would turn it around): every entry point then reports the limit.
namespace {

// Recognises the depth-limit error by its shape: a Custom kind with an empty keyword and exactly
// the message limit_message gives for this context, so a Custom error that names a keyword never
// matches.
bool is_depth_limit_error(const ValidationError& error, const ValidationContext& ctx) {
    const auto* custom = std::get_if<kinds::Custom>(&error.kind());
    return custom != nullptr && custom->keyword.empty() && custom->message == limit_message(ctx);
}

ValidationError root_depth_error(const CompiledSchema& compiled, const Value& instance, const ValidationContext& ctx) {
    return depth_limit_error(compiled.root->location(), instance, LazyLocation(), nullptr, ctx);
}

}  // namespace

std::optional<ValidationError> Validator::validate(const Value& instance) const {
    ValidationContext ctx(compiled_->max_depth, compiled_->max_steps);
    ctx.name_stopped_searches();
    auto error = compiled_->root->validate(instance, LazyLocation(), nullptr, ctx);
    // The walk may pass the limit deep inside yet return some other error, or none; unless the
    // returned error already is the limit error, the root limit error replaces it.
    if (ctx.depth_exceeded() && !(error && is_depth_limit_error(*error, ctx))) {
        return root_depth_error(*compiled_, instance, ctx);
    }
    return error;
}

std::vector<ValidationError> Validator::iter_errors(const Value& instance) const {
    ValidationContext ctx(compiled_->max_depth, compiled_->max_steps);
    ctx.name_stopped_searches();
    std::vector<ValidationError> errors;
    compiled_->root->iter_errors(instance, LazyLocation(), nullptr, ctx, errors);
    // Keeps every collected error and adds the root limit error only when no collected error
    // already is one, so the limit is reported once.
    if (ctx.depth_exceeded()) {
        const bool reported = std::any_of(errors.begin(), errors.end(), [&](const ValidationError& e) {
            return is_depth_limit_error(e, ctx);
        });
        if (!reported) errors.push_back(root_depth_error(*compiled_, instance, ctx));
    }
    return errors;
}

// Built here rather than in the header so that trace_within, which is inlined, only calls out to
// make the error.
ValidationError Validator::limit_error(const Value& instance, const ValidationContext& ctx) const {
    return root_depth_error(*compiled_, instance, ctx);
}

namespace {

Evaluation evaluate_in(EvaluationContext& ctx, const SchemaNode& root, const Value& instance) {
    const LazyLocation root_path;
    EvaluationNode node = evaluate_child_node(root, instance, root_path, Location(), nullptr, ctx);
    // A root node that reports valid still gives an invalid evaluation when the depth limit was
    // passed anywhere in the walk.
    const bool valid = node.valid && !ctx.depth_exceeded();
    // The root node is pushed after the walk, and its id becomes the Evaluation's root.
    const std::uint32_t id = ctx.push_node(std::move(node));
    // The output is moved out of the context, which is not used again.
    return Evaluation{std::move(ctx.output()), id, valid};
}

}  // namespace

Evaluation Validator::evaluate(const Value& instance) const {
    EvaluationContext ctx(compiled_->max_depth, compiled_->max_steps);
    ctx.name_stopped_searches();
    return evaluate_in(ctx, *compiled_->root, instance);
}

std::optional<Evaluation> Validator::evaluate_within(const Value& instance, std::uint64_t max_steps,
                                                     std::uint64_t& spent) const {
    // The call's budget is the smaller of the caller's and the validator's: a caller asking 1000
    // steps of a validator built with 500 gets 500.
    EvaluationContext ctx(compiled_->max_depth, std::min(max_steps, compiled_->max_steps));
    Evaluation evaluation = evaluate_in(ctx, *compiled_->root, instance);
    // Set before the cut check, so a cut call still reports the steps it used.
    spent = ctx.steps();
    // Unlike evaluate, which returns a cut walk as an invalid evaluation, a cut call here gives no
    // evaluation at all.
    if (ctx.cut()) return std::nullopt;
    return evaluation;
}

namespace {

ValidationError referencing_error(ReferenceError error) { return reference_error_to_validation_error(std::move(error)); }

// Removes every trailing '#', not just one: "a#" and "a##" both give "a", and a text of only '#'
// gives an empty string.
std::string strip_trailing_hashes(std::string_view text) {
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    return std::string(text);
}

Result<Uri, ValidationError> parse_uri_text(std::string_view text) {
    auto parsed = referencing::parse_uri(text);
    if (!parsed) return make_unexpected(referencing_error(ReferenceError(std::move(parsed).error())));
    return std::move(*parsed);
}

// The base URI text of the build: the options' base URI, else the document's id, else the default.
std::string base_uri_text(const Value& schema, const ValidationOptions& options, Draft draft) {
    // An explicit base URI in the options wins even over the document's own id.
    if (options.base_uri()) return *options.base_uri();
    if (auto id = referencing::draft_id_of(draft, schema)) return strip_trailing_hashes(*id);
    return std::string(referencing::kDefaultBaseUri);
}

// The root resource's URI in the registry: the base, or the base without its empty fragment.
Result<UriRef, ValidationError> registry_root_uri(const referencing::Registry& registry, const Uri& base) {
    // The base is tried as written first; if it ends in '#' and is not stored, only that one '#'
    // is dropped and the lookup is repeated.
    if (registry.find_resource(base.text())) return std::make_shared<const Uri>(base);
    const std::string& text = base.text();
    if (!text.empty() && text.back() == '#') {
        auto without = parse_uri_text(std::string_view(text).substr(0, text.size() - 1));
        if (without && registry.find_resource(without->text())) return std::make_shared<const Uri>(std::move(*without));
    }
    // Reachable with a base URI whose text the registry stores differently: an error, not a stop.
    return make_unexpected(ValidationError(
        EvaluationPath{Location()}, kinds::Custom{"", "generated registry is missing root URI '" + text + "'"},
        std::make_shared<const Value>(), Location(), Location()));
}

}  // namespace

// Precedence: the options' draft, then "$schema"; a document with no "$schema" gets 2020-12, and
// an unrecognised "$schema" is returned as Unknown when no base registry is given to follow it.
Result<Draft, ValidationError> resolve_draft(const Value& schema, const ValidationOptions& options) {
    if (options.draft()) return *options.draft();
    auto declared = referencing::string_member(schema, "$schema");
    if (!declared) return Draft::Draft202012;
    Draft draft = referencing::draft_from_url(*declared);
    if (draft != Draft::Unknown || !options.registry()) return draft;
    // Follow the chain of custom meta-schemas in the base registry to a known draft.
    std::set<std::string> visited;
    std::string text = strip_trailing_hashes(*declared);
    while (true) {
        // The visited set ends a loop of meta-schemas: if A's "$schema" names B and B's names A,
        // the second visit to A gives CircularMetaschema.
        if (!visited.insert(text).second) {
            return make_unexpected(referencing_error(ReferenceError(ReferenceError::CircularMetaschema{text})));
        }
        auto uri = referencing::parse_uri(text);
        if (!uri) return make_unexpected(referencing_error(ReferenceError(std::move(uri).error())));
        // A resolver on the base registry with the default base is made on each round, and each
        // meta-schema is looked up by the parsed URI's text.
        referencing::Resolver resolver(*options.registry(), referencing::default_base_uri());
        auto found = referencing::resolver_lookup(resolver, uri->text());
        if (!found) return make_unexpected(referencing_error(std::move(found).error()));
        auto next = referencing::string_member(*found->contents, "$schema");
        // A meta-schema with no "$schema" of its own ends the chain at 2020-12.
        if (!next) return Draft::Draft202012;
        draft = referencing::draft_from_url(*next);
        if (draft != Draft::Unknown) return draft;
        text = std::string(*next);
    }
}

// The table is created with the object, so table() and reused() always have one to read.
SharedTargets::SharedTargets() : table_(std::make_unique<SharedTargetTable>()) {}
SharedTargets::~SharedTargets() = default;
std::size_t SharedTargets::reused() const noexcept { return table_->reused; }

namespace {

// shared is null for a plain build; otherwise compiled targets are drawn from and published to
// that table.
Result<Validator, ValidationError> build(const Value& schema, const ValidationOptions& options,
                                         SharedTargetTable* shared) {
    auto draft = resolve_draft(schema, options);
    if (!draft) return make_unexpected(std::move(draft).error());
    // A document that breaks its draft's meta-schema is refused before anything is compiled.
    if (options.validate_schema()) {
        if (auto error = metaschema::validate_against_meta_schema(*draft, schema)) {
            error->mark_schema_error();
            return make_unexpected(std::move(*error));
        }
    }

    // The base keeps its trailing '#' while the registry entry uses the stripped text;
    // registry_root_uri reconciles the two.
    const std::string base_text = base_uri_text(schema, options, *draft);
    auto base = parse_uri_text(base_text);
    if (!base) return make_unexpected(std::move(base).error());
    auto registry_uri = parse_uri_text(strip_trailing_hashes(base_text));
    if (!registry_uri) return make_unexpected(std::move(registry_uri).error());

    referencing::RegistryOptions registry_options = options.registry()
                                                        ? referencing::registry_options_with_base(options.registry())
                                                        : referencing::registry_options_default();
    // The schema is inserted borrowed, so it must stay alive for the whole build; a retriever
    // gated by scheme is used when the options give none.
    registry_options.insert_resource(std::move(*registry_uri), referencing::RegistryInput::borrowed(schema));
    registry_options.retriever = options.retriever() ? options.retriever() : make_scheme_gated_retriever();
    registry_options.draft = *draft;
    auto registry = referencing::build_registry(std::move(registry_options));
    if (!registry) return make_unexpected(referencing_error(std::move(registry).error()));

    auto root_uri = registry_root_uri(**registry, *base);
    if (!root_uri) return make_unexpected(std::move(root_uri).error());
    auto vocabularies = referencing::find_vocabularies(**registry, *draft, schema);
    // A required vocabulary the options do not allow refuses the build before compiling, as a
    // schema error.
    if (auto error = check_required_vocabularies(options, vocabularies)) {
        error->mark_schema_error();
        return make_unexpected(std::move(*error));
    }

    CompileState state;
    auto& tables = state.tables();
    tables.keyword_table = &builtin_keyword_table();
    tables.shared = shared;
    // Keeps the root document's URI without its fragment.
    tables.root_document = std::string((*root_uri)->without_fragment_view());
    auto scope = std::make_shared<ContextScope>(ContextScope{referencing::Resolver(**registry, *root_uri),
                                                             std::move(vocabularies), Location(), 0, *draft});
    const CompileContext root_ctx(&options, &state, &schema, std::move(scope), Location());

    // Every error from here on is about a keyword of the schema (or of a resource it refers to).
    auto schema_error = [](ValidationError error) {
        // Made owned so that the returned error does not borrow parts of the schema or the
        // registry.
        error = error_into_owned(std::move(error));
        error.mark_schema_error();
        return error;
    };
    auto root = compile_subschema(root_ctx, schema, *draft);
    if (!root) return make_unexpected(schema_error(std::move(root).error()));
    // Remembered to count the targets the queue compiles: an epoch of 7 before the queue and 12
    // after gives 5 queued targets.
    const std::uint64_t epoch_before = tables.epoch;
    // Compiles the reference targets deferred while the root was compiled; until it finishes, some
    // slots are still empty.
    auto queued = run_compile_queue(root_ctx);
    if (!queued) return make_unexpected(schema_error(std::move(queued).error()));
    // Every slot is filled now: the references' targets are known.
    mark_trace_fan_out(**root, tables.nodes);

    auto compiled = std::make_shared<CompiledSchema>();
    compiled->nodes = std::move(tables.nodes);
    compiled->slots = std::move(tables.slots);
    compiled->root = *root;
    compiled->draft = *draft;
    compiled->max_depth = options.max_depth();
    compiled->max_steps = options.max_steps();
    compiled->queued_targets = static_cast<std::size_t>(tables.epoch - epoch_before);
    // Holds earlier builds whose shared targets these nodes point into, so those nodes stay alive
    // as long as this validator.
    compiled->borrowed = std::move(tables.borrowed);
    std::shared_ptr<const CompiledSchema> owner = std::move(compiled);
    // Published only after the owner exists, so a later build that takes these targets can keep
    // this one alive through its own borrowed list.
    if (shared != nullptr) publish_shared_targets(tables, owner);
    return Validator(std::move(owner));
}

}  // namespace

// Builds without sharing targets with any other build.
Result<Validator, ValidationError> build_validator(const Value& schema, const ValidationOptions& options) {
    return build(schema, options, nullptr);
}

Result<Validator, ValidationError> build_validator(const Value& schema, const ValidationOptions& options,
                                                   SharedTargets& shared) {
    // Every build through one SharedTargets reads and extends the same table, one build at a time.
    return build(schema, options, &shared.table());
}

}  // namespace deririrore::core
