#pragma once
// The branch discriminator of `anyOf` and `oneOf`: when every branch requires one property and
// pins it to a string of its own (`const`, or a one-element `enum`), the property's value names
// the only branch that can hold, and an object instance is checked against that branch alone.
// The analysis is a speed-up only: it never makes compilation fail, and where it cannot prove
// that a property tells the branches apart it builds nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deririrore/keywords/compile.hpp"
#include "deririrore/keywords/property_map.hpp"
#include "deririrore/value/cmp.hpp"

namespace deririrore::keywords {

// Hashes texts with the process's random seeds.
struct SeededTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        value::Hasher h;
        h.write_bytes(s);
        return static_cast<std::size_t>(h.finish());
    }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

struct DiscriminatorLookup {
    enum class Kind : std::uint8_t { NotAnObject, Branch, NoBranch };
    Kind kind;
    std::size_t index = 0;
};

class BranchDiscriminator {
public:
    BranchDiscriminator(std::string property, std::size_t branch_count);

    const std::string& property() const noexcept { return property_; }
    std::size_t size() const noexcept { return table_.size(); }
    // The branch a pinned value selects.
    std::optional<std::size_t> branch_of(std::string_view value) const;
    // False when the value is already taken by another branch.
    bool insert(std::string value, std::size_t branch);

    DiscriminatorLookup lookup(const Value& instance) const;

private:
    std::string property_;
    std::unordered_map<std::string, std::size_t, SeededTextHash, TextEqual> table_;
};

inline DiscriminatorLookup discriminator_branch_for(const BranchDiscriminator& discriminator, const Value& instance) {
    return discriminator.lookup(instance);
}

// Which branches of an `anyOf`/`oneOf` can hold for an object instance, read from one member that
// branches require and restrict to strings (`const`, `enum`, or `not` of either), several values
// per branch allowed. A branch the member's value rules out fails whatever else the object holds,
// so `is_valid` need not enter it. Like the discriminator, a speed-up only: where it cannot prove
// a restriction, the branch stays a candidate.
class BranchFilter {
public:
    using Mask = std::uint64_t;
    static constexpr std::size_t kMaxBranches = 64;

    const std::string& property() const noexcept { return property_.text; }
    // Bit i set: branch i may hold for this object.
    Mask candidates(const Value& object) const;

private:
    friend std::optional<BranchFilter> find_branch_filter(const CompileContext&, std::span<const Value* const>);

    FastStringKey property_;
    // The strings some branch lists, each with its candidates, found through a seeded slot table.
    std::vector<FastStringKey> values_;
    std::vector<Mask> masks_;
    std::vector<std::uint32_t> slots_;
    value::HashSeeds seeds_{};
    // Strings that no branch lists; values of another kind; the member missing.
    Mask unlisted_ = 0;
    Mask non_string_ = 0;
    Mask missing_ = 0;
};

// `ctx` is the context at the `anyOf`/`oneOf` keyword; `branches` its array's elements in order.
// None unless at least two branches are restricted by the same member.
std::optional<BranchFilter> find_branch_filter(const CompileContext& ctx, std::span<const Value* const> branches);

// `ctx` is the context at the `anyOf`/`oneOf` keyword; `branches` its array's elements in order.
std::optional<BranchDiscriminator> find_branch_discriminator(const CompileContext& ctx,
                                                             std::span<const Value* const> branches);

}  // namespace deririrore::keywords
