/*
 * Maps a dialect text to a draft, with draft 2020-12 for the listed OpenAPI identifiers and the
 * registry's detection for anything else, and reads OpenAPI's nullable flags on a schema object.
 */
#include "deririrore/canonical/dialect.hpp"

#include <array>

namespace deririrore::canonical {

namespace {

constexpr std::array<std::string_view, 5> kOpenApiDialects = {
    "https://spec.openapis.org/oas/3.1/dialect/base",       "https://spec.openapis.org/oas/3.1/dialect/2024-10-25",
    "https://spec.openapis.org/oas/3.1/dialect/2024-11-10", "https://spec.openapis.org/oas/3.2/dialect/2025-09-17",
    "https://spec.openapis.org/oas/3.2/dialect/2026-02-26",
};

}  // namespace

referencing::Draft openapi_dialect_draft(std::string_view text) noexcept {
    std::string_view trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '#') trimmed.remove_suffix(1);
    for (std::string_view id : kOpenApiDialects) {
        if (trimmed == id) return referencing::Draft::Draft202012;
    }
    return referencing::draft_from_url(text);
}

bool openapi_nullable_widens(const value::Value& object) noexcept {
    const value::Value* flag = object.find("nullable");
    // x-nullable is read only when nullable is absent, so a non-boolean nullable gives false
    // without looking at x-nullable.
    if (flag == nullptr) flag = object.find("x-nullable");
    return flag != nullptr && flag->is_bool() && flag->as_bool();
}

}  // namespace deririrore::canonical
