/*
 * Sets up the working state of one build and reads referenced files at most once per build.
 * new_reference_context picks the base directory from the document's location and the schema draft
 * from the spec version. retrieve_external_ref looks the normalised path up in loaded_documents
 * before reading anything and stores failures as well as successes, so each later reference to a
 * failed file gets a new problem from the stored detail and message with its own reference text.
 * ReferencedFileRetriever passes that call through and returns the loaded document's value, which
 * the context keeps alive.
 */
#include "vantorel/model/reference_context.hpp"

#include <filesystem>
#include <system_error>

#include "vantorel/model/document_text.hpp"
#include "vantorel/model/reference_paths.hpp"

namespace vantorel::model {

namespace {

using deririrore::make_unexpected;
using deririrore::referencing::Draft;

// A "://" anywhere marks a URL, so nullopt follows and no references leave the document; without a
// location the working directory is the base, or the empty text if it cannot be read.
std::optional<std::string> base_directory_of(std::optional<std::string_view> location) {
    if (!location) {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        return ec ? std::string() : cwd.string();
    }
    if (location->find("://") != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; such a path falls
    // through to its parent directory.
    if (std::filesystem::is_directory(std::filesystem::path(std::string(*location)), ec)) return std::string(*location);
    return parent_directory(*location);
}

// Built fresh for each reference, so every reference that meets a stored failure reports its own
// reference text and path.
SpecProblem remembered_problem(const LoadedFile& file, std::string_view path, std::string_view reference) {
    return SpecProblem::retrieval(std::string(reference), std::string(path), file.detail, file.message);
}

}  // namespace

// Only the first call for a (document, pointer) pair copies `source`; later calls ignore `source`
// and return the same shared value.
std::shared_ptr<const Value> ComponentShares::get(const Value* document, std::string_view pointer,
                                                  const Value& source) {
    auto& kept = kept_[document][std::string(pointer)];
    if (kept == nullptr) kept = std::make_shared<const Value>(source);
    return kept;
}

ReferenceContext new_reference_context(const Value& document, SpecVersion version,
                                       std::optional<std::string_view> location) {
    ReferenceContext context;
    context.base_directory = base_directory_of(location);
    context.hydration.document = &document;
    // OpenAPI 3.1 and 3.2 are read with Draft 2020-12; every other version, Swagger 2.0 and
    // OpenAPI 3.0 included, with Draft 4.
    context.hydration.draft =
        version == SpecVersion::OpenApi31 || version == SpecVersion::OpenApi32 ? Draft::Draft202012 : Draft::Draft4;
    context.hydration.shares = std::make_shared<ComponentShares>();
    context.document = &document;
    context.version = version;
    return context;
}

void leave_reference(ReferenceContext& context) noexcept {
    if (context.scope_stack.empty()) return;
    context.current_scope = std::move(context.scope_stack.back());
    context.scope_stack.pop_back();
}

Result<SharedDocument, SpecProblem> retrieve_external_ref(ReferenceContext& context, std::string_view path,
                                                          std::string_view reference) {
    // The lookup uses the normalised key, but the file is read through `path` as given.
    std::string key = normalize_reference_path(path);
    if (auto it = context.loaded_documents.find(key); it != context.loaded_documents.end()) {
        if (it->second.document) return it->second.document;
        return make_unexpected(remembered_problem(it->second, path, reference));
    }
    LoadedFile file;
    auto text = read_text_file(path);
    if (!text) {
        file.detail = std::move(text.error().message);
        file.message = kCantOpenFile;
    } else if (auto parsed = parse_schema_text(*text, is_yaml_path(path)); !parsed) {
        file.message = kInvalidReferencedFile;
    } else {
        file.document = std::make_shared<const LoadedDocument>(LoadedDocument{parent_directory(path), std::move(*parsed)});
    }
    // The lookup above missed, so this emplace always inserts, and the reference it yields stays
    // valid because std::map never moves its nodes.
    const auto& stored = context.loaded_documents.emplace(std::move(key), std::move(file)).first->second;
    if (stored.document) return stored.document;
    return make_unexpected(remembered_problem(stored, path, reference));
}

Result<const Value*, SpecProblem> ReferencedFileRetriever::retrieve(std::string_view path, std::string_view reference) {
    auto loaded = retrieve_external_ref(*context_, path, reference);
    if (!loaded) return make_unexpected(std::move(loaded.error()));
    // The pointer is into a LoadedDocument owned by the shared pointer held in loaded_documents,
    // so it stays valid for the rest of the build.
    return &(*loaded)->document;
}

}  // namespace vantorel::model
