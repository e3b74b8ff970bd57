#pragma once
// The common sequence that turns one prepared, compiled measured schema into counted entries:
// the entries the serialisation guarantees (registered first, pass-only), the satisfiability
// analysis, keyword collection, polarity lifting, and a new CoverageState in a new holder. Also
// the schema readings the parameter builders share: the end of a chain of local references, the
// JSON types a schema admits (how a text value is decoded), and whether it expects digit text.
//
// The caller compiles (the document model's measured-schema compile) and hands over the schema
// value the compile prepared, with the locations of the patterns it had to take out:
//
//   auto measured = measure_path_parameter(prepared, draft, removed_pattern_locations);
//   if (!measured) problem(measured.error());          // "type" of the wrong kind
//
// Every walk here is bounded: reference chains by a count, nesting by a depth limit.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "deririrore/value/cmp.hpp"
#include "deririrore/value/result.hpp"
#include "zavova/coverage_state.hpp"
#include "zavova/keyword_targets.hpp"
#include "zavova/satisfiability.hpp"

namespace zavova {

using deririrore::Result;

enum class DecodeMode : std::uint8_t { Json = 0, Text = 1, Typed = 2 };

// How the value parser turns one text into a JSON value.
struct DecodeSpec {
    std::uint8_t digits_stay_text = 0;
    std::uint8_t explode = 1;
    DecodeMode mode = DecodeMode::Typed;
    std::uint8_t style = 0;
    std::uint8_t types = 127;  // JsonTypeMask
    friend bool operator==(const DecodeSpec&, const DecodeSpec&) = default;
};

// `type` is neither a text nor a list: the wrong-type problem for the field "type", expected a
// string (mask 16), for the document model to record.
struct WrongTypeField {
    std::string field = "type";
    std::uint8_t expected = 16;
    friend bool operator==(const WrongTypeField&, const WrongTypeField&) = default;
};

inline constexpr int kMaxFollowedRefs = 32;
inline constexpr int kTypeMaskDepthLimit = 32;

struct FollowedRef {
    const Value* node;
    std::optional<std::string> pointer;  // decoded pointer of the last reference followed
};
// Follows at most `steps` local references from `v` (one at a time where a walk looks at each).
FollowedRef follow_local_refs(const Value& root, const Value& v, int steps = kMaxFollowedRefs);

// Where a schema's `enum` and `const` are looked for a number: `Admitted`, those that admit it (beside
// and through references, and in `allOf`, `anyOf` and `oneOf` members); `Applied`, also those under
// `not`, `if`, `then` and `else`, which decide the value's verdict without admitting it.
enum class NumberReach : std::uint8_t { Admitted, Applied };

// The numbers a schema's `enum` and `const` name (NumberReach), gathered once, each subschema read
// once however many references reach it, in document order, within a bound on the work; then asked in
// one hashed look a number.
class NamedNumbers {
public:
    // What gathering costs a call: a check for each subschema read and one per this many members.
    static constexpr std::uint64_t kMembersPerStep = 4;
    // Stops before the work that would pass `max_steps` (incomplete()); steps() is the work done.
    NamedNumbers(const Value& schema, const Value& root, NumberReach reach, std::uint64_t max_steps);
    // Whether `number` is named, asked without gathering: one pass over the subschemas and their
    // members until it is found, at the gathering's rate, its work added to `steps`. None where that
    // would pass `max_steps`: the call cannot know.
    static std::optional<bool> names_directly(const Value& schema, const Value& root, NumberReach reach,
                                              const Value& number, std::uint64_t max_steps, std::uint64_t& steps);
    bool names(const Value& number) const;
    // Whether every number named is a plain integer (deririrore::value::plain_integer_text) found by
    // its text: then names_plain answers for a plain integer's text as names does for its number.
    bool plain_only() const noexcept { return plain_only_; }
    bool names_plain(std::string_view text) const;
    bool empty() const noexcept { return consts_.empty() && sets_.empty(); }
    // Whether a text of digits ("5") is named too: its number's reading and its text's then differ by
    // what the schema names.
    bool names_digit_text() const noexcept { return digit_text_; }
    // Whether an `enum` without texts or a number `const` applies to every value the schema admits
    // (beside and through references and in `allOf` members, under no union nor condition): no text
    // is admitted, so a text reading of digits is refused whatever else the schema says.
    bool refuses_texts() const noexcept { return refuses_texts_; }
    // The looks one ask takes: one for the consts, one for each enum.
    std::size_t looks() const noexcept { return sets_.size() + (consts_.empty() ? 0 : 1); }
    // Set where `max_steps` stopped the gathering: a number not found may still be named (another
    // call may pay for it all).
    bool incomplete() const noexcept { return incomplete_; }
    std::uint64_t steps() const noexcept { return steps_; }

    // The members of one `enum`, read where they lie (in the measured schema, or in a value it shares),
    // found in one look.
    // Integers written plainly (most enums') are found by their text in an open-addressed table; the
    // other numbers are compared one by one.
    struct Set {
        std::span<const Value> members;
        std::vector<std::uint32_t> slots;   // a member's position + 1, 0 for none
        std::vector<std::uint32_t> others;  // positions of numbers not written as plain integers
        bool digit_text = false;            // a member is a text of digits
        bool any_text = false;              // a member is a text
        explicit Set(std::span<const Value> list);
        bool names(const Value& number) const;
        bool names_plain(std::string_view text) const;
    };

private:
    std::vector<Value> consts_;
    // Those of the enums inside a value shared by many measured schemas (a component every
    // reference to it stands for) are made once for all of them while that value lives.
    std::vector<std::shared_ptr<const Set>> sets_;
    std::uint64_t steps_ = 0;
    bool incomplete_ = false;
    bool digit_text_ = false;
    bool refuses_texts_ = false;
    bool plain_only_ = false;
};

// Whether a member name matches the pattern at `index` (in key order) of a `patternProperties`
// object of the measured schema, answered as the schema's validator matches it and charged to the
// call that asks. `Cut`: the call could not pay for the search, so the name's subschemas stay unknown.
// Also the call's other readings of the measured schema that are made once for it and kept.
class NamePatterns {
public:
    enum class Answer : std::uint8_t { NoMatch, Match, Cut };
    virtual Answer match(const Value& patterns, std::size_t index, std::string_view name) = 0;
    // The numbers `schema` (inside `root`, the measured schema) names, gathered once for the measured
    // schema and charged to the call that gathers them; none where the call cannot pay for it (the
    // work it did is charged, and nothing is said cut: the call may still ask names_directly).
    virtual const NamedNumbers* named_numbers(const Value& schema, const Value& root, NumberReach reach) = 0;
    // Whether `number` is named, where named_numbers gave none: NamedNumbers::names_directly within
    // what the call has left, charged; none (and cut) where the call cannot pay for it.
    virtual std::optional<bool> names_directly(const Value& schema, const Value& root, NumberReach reach,
                                               const Value& number) = 0;
    // Whether a match was cut: every later one is too.
    virtual bool cut() const noexcept = 0;
    // Charges work done for the call's readings (the schemas a walk for one name read, the further
    // readings of a member); false (and cut from then on) where the call cannot pay for it.
    virtual bool charge(std::uint64_t steps) = 0;

protected:
    ~NamePatterns() = default;
};

// Which branch each union takes in one reading of a schema. Where the branches of an `anyOf` or
// `oneOf` declare a part of the instance differently (a member of other types, list items of other
// types), one text reads several ways. A reading takes one branch at each such union, the same
// wherever it meets that union again; the first reading takes the first branch everywhere, and
// next() moves to the next combination of the unions met, depth first, until every combination was
// made. No count of combinations ends the readings: the caller charges each reading it makes to the
// call and stops where the call cannot pay. Unions whose branches agree are no choice and cost
// nothing here.
// still_to_make() counts at most this many, so that a check of one reading gets a fair share of what
// is left however many readings may follow it.
inline constexpr std::size_t kReadingShares = 16;
class Readings {
public:
    // The branch this reading takes at the union whose branch list is `branches` (count > 1). The
    // branches `same` marks (bit i for branch i, the first 64) read as an earlier one does: no reading
    // takes them.
    std::size_t branch(const Value& branches, std::size_t count, std::uint64_t same = 0);
    // The reading this one takes of a text that reads several ways by its schema's types (a lone
    // value of a list-or-scalar), keyed by where the text lies, which stays put between readings.
    std::size_t take(const void* text, std::size_t count);
    bool next();
    // Whether the reading met a union it had to choose at.
    bool branched() const noexcept { return !choices_.empty() || offers_text_; }
    // Whether an item that reads as a number, where its text is admitted too, is read as its text in
    // this reading: the readings of its number come first, and where a reading had such an item,
    // next() makes them once more with every such item read as its text. That last round counts in no
    // share of still_to_make(): it is asked only where the schema refused all before it.
    bool text_reading() noexcept {
        offers_text_ = true;
        return takes_text_;
    }
    // The branch this reading took at the union whose branch list is `branches`; none where the
    // reading did not choose there (the union was not met, or its branches agree).
    std::optional<std::size_t> taken(const Value& branches) const noexcept;
    // How many readings next() may still make, as far as the unions met so far tell (a later reading
    // may meet more), up to kReadingShares.
    std::size_t still_to_make() const noexcept;
    // The unions met so far, and the most branches any of them has.
    std::size_t choices() const noexcept { return choices_.size(); }
    std::size_t widest() const noexcept;
    // Forgets the unions met after the first `kept` and has every union left take its `index`-th
    // branch (its last where it has fewer, its first where that one reads as an earlier): the readings
    // that next() makes then follow as from the first reading where `index` is 0.
    void take_all(std::size_t index, std::size_t kept);
    // Has the union whose branch list is `branches`, met already, take its `index`-th branch.
    void take_branch(const Value& branches, std::size_t index);

    // Where an object's members are each checked by their own subschema alone, a member whose text
    // reads several ways is not a choice of the whole reading: its candidates wait here, in the
    // order they are tried, to be chosen by its subschema once the object is read (the candidate
    // standing in the object meanwhile is the first).
    // `owner` names the member of the object whose member it is, where that one is an object too.
    struct DeferredMember {
        std::string owner;
        std::string name;
        std::vector<Value> candidates;
        // The candidates are lists whose items were read apart (a bracketed list of a form body): each
        // item may take its own candidate's, as `items` checks each alone.
        bool items_apart = false;
    };
    void defer_members() noexcept { defers_ = true; }
    bool defers_members() const noexcept { return defers_; }
    void defer(std::string_view owner, std::string_view name, std::vector<Value> candidates, bool items_apart = false) {
        deferred_.push_back(DeferredMember{std::string(owner), std::string(name), std::move(candidates), items_apart});
    }
    std::vector<DeferredMember>& deferred() noexcept { return deferred_; }
    // Set where the call's pool could not pay for asking the members which reading each takes: they
    // stand at their first candidates, a choice left open.
    void note_members_cut() noexcept { members_cut_ = true; }
    bool members_cut() const noexcept { return members_cut_; }

    // How the names of members that no `properties` declares are matched against `patternProperties`
    // (InstancePart::undeclared); none: patterns are not matched and such a member is read by
    // `additionalProperties` alone.
    void match_names_by(NamePatterns* patterns) noexcept { names_ = patterns; }
    NamePatterns* name_patterns() const noexcept { return names_; }
    // Charges `steps` of decoding to the call through the name matcher; true without one (a reading
    // made outside a call).
    bool charge(std::uint64_t steps) { return names_ == nullptr || names_->charge(steps); }

    // The numbers `schema` names (NamedNumbers), gathered once for the measured schema and each look
    // charged to the call where the reading is made in one; none where the call cannot pay (cut).
    // Outside a call, gathered once for this reading, within the bound of a call's pool.
    const NamedNumbers* named_numbers(const Value& schema, const Value& root, NumberReach reach);
    // Whether `number` is one of those: one look, charged one check per kLooksPerStep.
    bool names_number(const NamedNumbers& numbers, const Value& number);
    // Whether `schema` names `number`: a look in its gathered numbers, else (where the call cannot
    // pay for the gathering) one pass asking for this number alone; false, and the call's reading said
    // cut, where it cannot pay for that either.
    bool names_number(const Value& schema, const Value& root, NumberReach reach, const Value& number);
    // The same for a plain integer's text, where numbers.plain_only(): no number is made.
    bool names_plain_number(const NamedNumbers& numbers, std::string_view text);
    static constexpr std::uint32_t kLooksPerStep = 16;

    // What comparing a union's branches found for a member, where no reading's choice played a part
    // (no union below them read the member several ways): the same in every reading, kept so that each
    // reading reads only the branch it takes.
    struct ComparedBranches {
        const Value* first = nullptr;
        std::size_t first_at = 0;
        std::uint64_t same = 0;
        bool alike = true;
    };
    const ComparedBranches* compared(const Value& branches, std::string_view member) const;
    void note_compared(const Value& branches, std::string_view member, const ComparedBranches& found);

private:
    std::map<const Value*, std::map<std::string, ComparedBranches, std::less<>>> compared_;
    struct Choice {
        const void* key;
        std::uint32_t index;
        std::uint32_t count;
        std::uint64_t same;
    };
    std::vector<Choice> choices_;
    bool defers_ = false;
    bool members_cut_ = false;
    std::vector<DeferredMember> deferred_;
    NamePatterns* names_ = nullptr;
    bool offers_text_ = false;
    bool takes_text_ = false;
    std::uint32_t looks_ = 0;
    bool looked(const NamedNumbers& numbers, bool named);
    std::vector<std::pair<std::pair<const Value*, NumberReach>, std::unique_ptr<const NamedNumbers>>> own_numbers_;
};

// A part of an instance that a schema may declare a subschema for: a member by name, an item by
// position, the members that no `properties` names, or one such member by name: the subschema of
// the `patternProperties` patterns its name matches (of several, the one admitting fewest types),
// else `additionalProperties`.
struct InstancePart {
    enum class Kind : std::uint8_t { Member, Item, OtherMembers, Undeclared };
    Kind kind = Kind::Member;
    std::string_view name;
    std::size_t index = 0;

    static InstancePart member(std::string_view name) { return {Kind::Member, name, 0}; }
    static InstancePart item(std::size_t index) { return {Kind::Item, {}, index}; }
    static InstancePart other_members() { return {Kind::OtherMembers, {}, 0}; }
    static InstancePart undeclared(std::string_view name) { return {Kind::Undeclared, name, 0}; }
};

// The subschema (a pointer into `root`) that a schema declares for `part`, as validating it sees
// it: its own (at the end of its chain of local references: `properties`[name]; `prefixItems` at
// the position and `items` past them, or the older array form of `items` and `additionalItems`;
// `additionalProperties`), else the first `allOf` member's that declares one, else that of the
// `anyOf` or `oneOf` branches declaring one (a branch such as `{type: null}` or `not` imposes
// nothing): where they agree (one schema, or scalars of the same types) the first, otherwise the
// branch `readings` takes. `positional` is set when a position decided it (a tuple's items).
// Bounded in depth and in the number of subschemas read; where `readings` matches names, the walk for a
// member that no `properties` names is charged to the call one check per subschema read.
struct DeclaredPart {
    const Value* schema = nullptr;
    bool positional = false;
    // Set where a name's match against a pattern was cut (NamePatterns::Answer::Cut), or the call could
    // not pay for the walk: none was found, and none is known not to apply.
    bool cut = false;
    // Set where a member's name was matched against a pattern on the way: the answer may differ by name.
    // Otherwise every member that no `properties` names finds the same.
    bool by_name = false;
    // Set where a `patternProperties` pattern on the way matched the member's name: the schema names
    // that member as surely as `properties` would.
    bool by_pattern = false;
    // Set where a union's branch declared it: other branches may admit the part without it.
    bool through_union = false;
};
DeclaredPart declared_part(const Value& root, const Value& schema, InstancePart part, Readings& readings);

// The members an object schema declares, by name, each with the subschema declared_part finds for
// it in `readings`: the names of its own `properties` and those of every `allOf` member and union
// branch. `declares` is false when nothing there has `properties` at all. A schema that composes
// nothing is read from its own `properties` alone, as cheaply as that. The form and multipart
// decoders and exploded object parameters read their members through it. Bounded as declared_part
// is, the walks of all names sharing one budget.
struct DeclaredProperties {
    using Members = std::map<std::string_view, const Value*, std::less<>>;
    Members members;
    bool declares = false;

    const Value* find(std::string_view name) const {
        auto it = members.find(name);
        return it == members.end() ? nullptr : it->second;
    }
};
DeclaredProperties declared_properties(const Value& root, const Value& v, Readings& readings);

// The types a text value of this schema may be read as.
Result<std::uint8_t, WrongTypeField> compute_schema_type_mask(const Value& root, const Value& v, int depth = 0);
bool expects_digit_strings(const Value& root, const Value& v);

void add_container_type_targets(const Value& node, std::string_view pointer, EntryMap& entries);
void add_path_segment_targets(const Value& schema, EntryMap& entries);
void add_path_text_targets(const Value& schema, EntryMap& entries);
void add_root_string_type_targets(const Value& schema, EntryMap& entries);

// Pass-only entries for the parts of `node` (at `location` inside `root`) that every text value
// satisfies; `visited` holds schema identities already walked.
void add_string_type_targets(const Value& root, const Value& node, EntryMap& entries, std::string location,
                             std::unordered_set<const Value*>& visited);
// Whether every string satisfies the schema, as far as vacuity can tell.
bool accepts_every_string(const Value& schema);

// What the satisfiability analysis and the keyword walk make of one measured schema under one
// draft: the same for every kind of target measuring that schema, with each builder's own entries
// merged in afterwards, so that one reading serves a builder's fallback too.
struct SchemaReading {
    std::optional<UnsatisfiableCause> unsatisfiable;
    std::optional<AnalysisFailure> analysis_error;
    std::optional<std::string> declared_dialect;
    std::vector<UnknownDialectNote> unknown_dialects;
    EntryMap walked;  // the walk's entries in walk order, before any builder's and before lifting
};

// `memo`, when given, is shared by the readings of one build.
SchemaReading read_measured_schema(const Value& schema, Draft draft,
                                   const SatisfiabilityAnalysis& analysis = no_satisfiability_analysis(),
                                   KeywordWalkMemo* memo = nullptr);

// The common core of every target builder. `entries` holds what the builder registered first.
CoverageHolder build_coverage_state(const Value& schema, Draft draft, EntryMap entries,
                                    const SatisfiabilityAnalysis& analysis = no_satisfiability_analysis());
// The same from a reading of the schema under `draft`: the walk's entries after the builder's own
// (a location the builder registered keeps the builder's entry), then polarity lifting.
CoverageHolder build_coverage_state(const SchemaReading& reading, Draft draft, EntryMap entries);

// Children before ancestors; an entry whose subtree holds only pass-only keywords becomes pass-only.
void lift_polarities(EntryMap& entries);

struct MeasuredParameter {
    CoverageHolder holder;
    DecodeSpec decode_spec;
};

// A path parameter's measurement (both document versions): `schema` is the prepared value the
// compile left, `removed_patterns` the locations of the patterns it took out, in order.
Result<MeasuredParameter, WrongTypeField> measure_path_parameter(
    const Value& schema, Draft draft, const std::vector<std::string>& removed_patterns,
    const SatisfiabilityAnalysis& analysis = no_satisfiability_analysis());
// The same from a reading of `schema` under `draft`.
Result<MeasuredParameter, WrongTypeField> measure_path_parameter(const Value& schema, Draft draft,
                                                                 const std::vector<std::string>& removed_patterns,
                                                                 const SchemaReading& reading);

}  // namespace zavova
