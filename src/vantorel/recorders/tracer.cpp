#include "vantorel/recorders/tracer.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "deririrore/core/internal_error.hpp"
#include "deririrore/keywords/type.hpp"
#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/cmp.hpp"
#include "deririrore/value/percent.hpp"
#include "deririrore/value/thread_state.hpp"
#include "vantorel/recorders/times.hpp"

namespace vantorel::recorders {

namespace {

using deririrore::referencing::pointer_lookup;
using deririrore::value::json_values_equal;
using zavova::EntryKind;
using zavova::EntryTag;
using zavova::KeywordEntry;
using zavova::Polarity;

constexpr std::string_view kExamplesSuffix = "/examples";

bool ends_with(std::string_view text, std::string_view tail) noexcept {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void add_one(std::uint64_t& counter) noexcept {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// (index << 1) | failed in 32 bits: the index must leave room for the failed bit.
std::uint32_t event_code(std::size_t index, bool failed) {
    if (index > (std::numeric_limits<std::uint32_t>::max() >> 1)) zavova::stop_entry_count();
    return static_cast<std::uint32_t>(index << 1) | (failed ? 1u : 0u);
}

// The prefix rule: a Keyword entry by its polarity, every other kind counts as covered.
bool covered_for_prefix(const KeywordEntry& entry) noexcept {
    if (entry.kind.tag != EntryTag::Keyword) return true;
    switch (entry.kind.polarity()) {
        case Polarity::Both:
            return entry.passed > 0 && entry.failed > 0;
        case Polarity::ValidOnly:
            return entry.passed > 0;
        case Polarity::InvalidOnly:
            return entry.failed > 0;
    }
    return false;
}

// The index of the first string item of `list` equal to `name`.
const Value* first_string_item(const Value& list, std::string_view name, std::size_t& index) noexcept {
    const auto& items = list.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].is_string() && items[i].as_string() == name) {
            index = i;
            return &items[i];
        }
    }
    return nullptr;
}

constexpr std::size_t kEntryCacheBits = 10;
// The index of an entry cache slot that holds a location without an entry.
constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// The failures of one entry held back at one instance location (`at`) and at the items of the
// array there (`items`, runs of consecutive indexes), so that the failing items of an array, however
// many, take one run and no memory each.
struct IndexRun {
    std::uint64_t first;
    std::uint64_t count;
};
struct HeldGroup {
    std::uint64_t at = 0;
    std::vector<IndexRun> items;

    std::uint64_t total() const noexcept {
        std::uint64_t n = at;
        for (const IndexRun& run : items) n += run.count;
        return n;
    }
    void add_item(std::uint64_t index) {
        if (!items.empty() && items.back().first + items.back().count == index) {
            ++items.back().count;
        } else {
            items.push_back(IndexRun{index, 1});
        }
    }
    // Takes every failure held at item `index` out; how many there were.
    std::uint64_t take_item(std::uint64_t index) {
        std::uint64_t taken = 0;
        for (std::size_t i = items.size(); i-- > 0;) {
            IndexRun& run = items[i];
            if (index < run.first || index - run.first >= run.count) continue;
            ++taken;
            const IndexRun after{index + 1, run.first + run.count - index - 1};
            run.count = index - run.first;
            if (after.count != 0) items.insert(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
            if (run.count == 0) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return taken;
    }
    bool empty() const noexcept { return at == 0 && items.empty(); }
};

// Held failures ordered by instance location text, then entry: the failures at or below one
// location form a range.
struct HeldKey {
    std::string location;
    std::size_t entry;
};
struct HeldOrder {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::size_t>;
    static View view(const HeldKey& k) noexcept { return {k.location, k.entry}; }
    static View view(const View& v) noexcept { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return view(a) < view(b);
    }
};
using HeldFailures = std::map<HeldKey, HeldGroup, HeldOrder>;

// Whether a location may end in anyOf, oneOf, if, not or contains, by its last two bytes: the test
// every event of a response body takes, so that only these reach the full comparison.
inline bool may_absorb(std::string_view keyword) noexcept {
    if (keyword.size() < 3) return false;
    const char a = keyword[keyword.size() - 2];
    const char b = keyword.back();
    return (b == 'f' && (a == 'O' || a == 'i')) || (b == 't' && a == 'o') || (b == 's' && a == 'n');
}

// Schemas read at most to find the reference targets below one absorbing check.
constexpr std::size_t kReachBudget = 1 << 20;

}  // namespace

// The local reference targets that the schema at an absorbing check leads to, directly or through
// other references, found only as far as the failures asked about need: most of them sit in a target
// the check names itself (an expandable field's anyOf of an id and a $ref), while the whole closure of
// such a target may be most of the document. `pending` holds the schemas not read yet, nearest first,
// so that the targets the check names come before the closures of the ones read earlier.
struct HitRecorder::Reach {
    std::set<std::string, std::less<>> targets;
    std::deque<const Value*> pending;
    std::size_t budget = kReachBudget;
};

// Reused by every call on a thread, so that building an item location or walking an instance path
// allocates only until the longest one seen. The entry cache maps the address of a keyword
// location's text to the entry index last found for it; a slot is used only when the entry at
// that index has the same text, so a stale slot (another state, a freed text) is merely a miss.
// A slot may also say that the location has no entry, for the call that found it (`call`).
struct HitRecorder::Scratch {
    struct Slot {
        const char* text = nullptr;
        std::size_t index = 0;
        std::uint64_t call = 0;       // the call that read `list`, or found no entry
        const Value* list = nullptr;  // valid during that call only
    };
    std::string item_location;
    std::vector<const LazyLocation*> path;
    // The failures held back in one call, by location and entry; the instance location last written.
    HeldFailures held;
    std::string instance_text;
    // Reference targets below an absorbing check, by its location, found at most once per call.
    std::map<std::string, Reach, std::less<>> reaches;
    // Whether the absorbing check at a location (by its text's address, which stays put during a
    // call) covers the failures of an entry: asked again at every event of that check, answered once.
    struct CoverKey {
        const char* absorber;
        std::size_t entry;
        friend bool operator==(const CoverKey&, const CoverKey&) = default;
    };
    struct CoverHash {
        std::size_t operator()(const CoverKey& k) const noexcept {
            return std::hash<const void*>{}(k.absorber) ^ (k.entry * 0x9E3779B97F4A7C15ull);
        }
    };
    using Covers = std::unordered_map<CoverKey, bool, CoverHash>;
    Covers covers;
    // Two slots per set, the one found or filled last first: a direct-mapped table lost a tenth of
    // its lookups to pairs of texts whose addresses shared a slot, more or fewer as allocations fell.
    std::vector<Slot> entry_cache = std::vector<Slot>(std::size_t{2} << kEntryCacheBits);
    std::uint64_t calls = 0;

    // Empties what one call held back, at a cost in proportion to what that call used: clearing a
    // hash map empties its whole bucket array, which keeps the size of its largest use, so a map
    // grown past a few buckets is given back by the call that grew it instead of being kept.
    void release_held() noexcept {
        constexpr std::size_t kKeptCoverBuckets = 64;
        held.clear();
        reaches.clear();
        if (covers.bucket_count() > kKeptCoverBuckets) {
            Covers().swap(covers);
        } else if (!covers.empty()) {
            covers.clear();
        }
    }
};

HitRecorder::HitRecorder(zavova::CoverageState& state, const Value& schema, const Value& instance, double time)
    : state_(state),
      schema_(schema),
      instance_(instance),
      time_(time),
      time_known_(is_known_time(time)),
      scratch_([]() -> Scratch& { return deririrore::value::thread_state([] { return Scratch(); }); }()),
      call_(++scratch_.calls) {
    deliver_directly<HitRecorder>();
}

std::optional<std::size_t> HitRecorder::find_entry(std::string_view keyword) {
    const auto address = reinterpret_cast<std::uintptr_t>(keyword.data());
    Scratch::Slot* set = &scratch_.entry_cache[((address * 0x9E3779B97F4A7C15ull) >> (64 - kEntryCacheBits)) * 2];
    const auto& entries = state_.entries;
    for (Scratch::Slot* slot = set; slot != set + 2; ++slot) {
        if (slot->text != keyword.data()) continue;
        if (slot->index < entries.size() && entries.location(slot->index) == keyword) {
            slot_ = slot;
            return slot->index;
        }
        // A location with no entry is known as such for the rest of this call only: within one call
        // every location text stays where it is, and the state keeps its entries.
        if (slot->index == kNoEntry && slot->call == call_) {
            slot_ = nullptr;
            return std::nullopt;
        }
    }
    const std::optional<std::size_t> found = entries.index_of(keyword);
    set[1] = set[0];
    if (found) {
        set[0] = Scratch::Slot{keyword.data(), *found, 0, nullptr};
        slot_ = set;
    } else {
        set[0] = Scratch::Slot{keyword.data(), kNoEntry, call_, nullptr};
        slot_ = nullptr;
    }
    return found;
}

const Value* HitRecorder::schema_list(std::string_view keyword) {
    auto* slot = static_cast<Scratch::Slot*>(slot_);
    if (slot != nullptr && slot->call == call_) return slot->list;
    const Value* list = pointer_lookup(schema_, keyword);
    if (list != nullptr && !list->is_array()) list = nullptr;
    if (slot != nullptr) {
        slot->call = call_;
        slot->list = list;
    }
    return list;
}

void HitRecorder::credit_pass(std::size_t index) {
    KeywordEntry& entry = state_.entries.mutable_entry(index);
    keep_first(entry.first_passed);
    add_one(entry.passed);
    if (state_.events_enabled) state_.events.push_back(event_code(index, false));
}

void HitRecorder::credit_failure(std::size_t index) {
    KeywordEntry& entry = state_.entries.mutable_entry(index);
    keep_first(entry.first_failed);
    add_one(entry.failed);
    if (state_.events_enabled) state_.events.push_back(event_code(index, true));
}

void HitRecorder::credit_not_applicable(std::size_t index) {
    add_one(state_.entries.mutable_entry(index).not_applicable);
}

void HitRecorder::call_mut(const LazyLocation& instance, const Location& keyword_location, TraceOutcome outcome) {
    const std::string_view keyword = keyword_location.view();
    const std::optional<std::size_t> found = find_entry(keyword);
    if (!found) {
        // The items of `examples` have entries; the keyword itself has none.
        if (keyword.size() >= kExamplesSuffix.size() && ends_with(keyword, kExamplesSuffix)) {
            examples_event(keyword, instance, outcome);
        }
        if (holding_ && may_absorb(keyword)) note_absorber(keyword, instance, outcome);
        return;
    }
    const std::size_t index = *found;
    switch (outcome) {
        case TraceOutcome::Passed: {
            credit_pass(index);
            const std::string_view last = keyword.substr(keyword.rfind('/') + 1);
            if (last == "enum" || last == "type") {
                if (const Value* list = schema_list(keyword)) {
                    if (last == "enum") {
                        credit_enum_item(keyword, *list, index, instance);
                    } else {
                        credit_type_items(keyword, *list, instance);
                    }
                }
            }
            credit_special_keywords(index);
            break;
        }
        case TraceOutcome::Failed:
            if (holding_) {
                hold_failure(index, instance);
            } else {
                credit_failure(index);
            }
            break;
        case TraceOutcome::NotApplicable:
            credit_not_applicable(index);
            break;
    }
    if (holding_ && may_absorb(keyword)) note_absorber(keyword, instance, outcome);
    advance_covered_prefix();
}

HitRecorder::~HitRecorder() {
    // A call that stopped midway (an entry missing) leaves nothing behind for the next one.
    if (holding_) scratch_.release_held();
}

void HitRecorder::hold_failures() { holding_ = true; }

const std::string& HitRecorder::instance_text(const LazyLocation& instance) {
    std::vector<const LazyLocation*>& path = scratch_.path;
    path.clear();
    for (const LazyLocation* at = &instance; !at->is_root(); at = at->parent()) path.push_back(at);
    std::string& text = scratch_.instance_text;
    text.clear();
    char digits[24];
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        text += '/';
        if ((*it)->is_index()) {
            const auto r = std::to_chars(digits, digits + sizeof digits, (*it)->index());
            text.append(digits, r.ptr);
            continue;
        }
        deririrore::referencing::push_pointer_segment(text, (*it)->name());
    }
    return text;
}

void HitRecorder::hold_failure(std::size_t index, const LazyLocation& instance) {
    // A failure at an item is held with its array's location and its index.
    const bool item = !instance.is_root() && instance.is_index();
    const std::string& location = instance_text(item ? *instance.parent() : instance);
    HeldFailures& held = scratch_.held;
    auto it = held.find(HeldOrder::View{location, index});
    if (it == held.end()) it = held.emplace(HeldKey{location, index}, HeldGroup{}).first;
    if (item) {
        it->second.add_item(instance.index());
    } else {
        ++it->second.at;
    }
}

void HitRecorder::note_absorber(std::string_view keyword, const LazyLocation& instance, TraceOutcome outcome) {
    const bool passed = outcome == TraceOutcome::Passed;
    bool condition = false;
    switch (keyword.back()) {
        case 'f':
            condition = ends_with(keyword, "/if");
            if (!condition && !(passed && (ends_with(keyword, "/anyOf") || ends_with(keyword, "/oneOf")))) return;
            break;
        case 't':
            if (!ends_with(keyword, "/not")) return;
            break;
        case 's':
            if (!(passed && ends_with(keyword, "/contains"))) return;
            break;
        default:
            return;
    }
    // A member named like the keyword ("/properties/if") is a subschema, not the keyword.
    const std::string_view parent = keyword.substr(0, keyword.rfind('/'));
    const std::string_view map = parent.substr(parent.rfind('/') + 1);
    if (map == "properties" || map == "patternProperties" || map == "$defs" || map == "definitions" ||
        map == "dependentSchemas" || map == "dependencies") {
        return;
    }
    if (scratch_.held.empty()) return;
    absorb(keyword, instance_text(instance), condition);
}

namespace {

// `text` is `base` or lies below it, segment-wise.
bool at_or_below(std::string_view text, std::string_view base) noexcept {
    return text.size() >= base.size() && text.substr(0, base.size()) == base &&
           (text.size() == base.size() || text[base.size()] == '/');
}

// Whether `failed` is one of the targets found so far or lies below one.
bool below_found_target(const std::set<std::string, std::less<>>& targets, std::string_view failed) {
    for (std::size_t end = 0; end <= failed.size(); ++end) {
        if (end < failed.size() && failed[end] != '/') continue;
        if (targets.find(failed.substr(0, end)) != targets.end()) return true;
    }
    return false;
}

// Reads the pending schemas until a target holding `failed` turns up or none is left.
bool reach_until(const Value& schema, std::set<std::string, std::less<>>& targets, std::deque<const Value*>& pending,
                 std::size_t& budget, std::string_view failed) {
    while (!pending.empty() && budget > 0) {
        --budget;
        const Value* node = pending.front();
        pending.pop_front();
        if (node->is_array()) {
            for (const Value& item : node->as_array()) pending.push_back(&item);
            continue;
        }
        if (!node->is_object()) continue;
        bool found = false;
        for (const auto& member : node->as_object()) {
            if (member.key == "$ref" && member.value.is_string()) {
                const std::string& ref = member.value.as_string();
                if (ref.empty() || ref.front() != '#') continue;
                std::string pointer = deririrore::value::percent_decode_lossy(std::string_view(ref).substr(1));
                if (targets.find(pointer) != targets.end()) continue;
                if (const Value* target = pointer_lookup(schema, pointer)) {
                    found = found || at_or_below(failed, pointer);
                    targets.insert(std::move(pointer));
                    pending.push_back(target);
                }
            } else {
                pending.push_back(&member.value);
            }
        }
        // The rest of this schema's members are read already: the next question resumes below them.
        if (found) return true;
    }
    return false;
}

}  // namespace

bool HitRecorder::absorbs(std::string_view absorber, bool covers_itself, std::size_t entry) {
    const std::string_view failed = state_.entries.location(entry);
    if (failed == absorber) return covers_itself;
    if (at_or_below(failed, absorber)) return true;
    // Through references the answer takes a search: the keyword's text stays where it is during the
    // call, and a location covers the same entries at every instance, so each pair is searched once.
    const auto [known, added] = scratch_.covers.try_emplace(Scratch::CoverKey{absorber.data(), entry}, false);
    if (added) known->second = covers_by_reference(absorber, failed);
    return known->second;
}

bool HitRecorder::covers_by_reference(std::string_view absorber, std::string_view failed) {
    // The checks of a `$ref` target sit at the target's own location.
    auto reach = scratch_.reaches.find(absorber);
    if (reach == scratch_.reaches.end()) {
        reach = scratch_.reaches.emplace(std::string(absorber), Reach{}).first;
        if (const Value* start = pointer_lookup(schema_, absorber)) reach->second.pending.push_back(start);
    }
    Reach& found = reach->second;
    if (below_found_target(found.targets, failed)) return true;
    const std::size_t budget = found.budget;
    const bool below = reach_until(schema_, found.targets, found.pending, found.budget, failed);
    // Each schema read on the way is a step of the call's.
    charge(budget - found.budget);
    return below;
}

// Looks at held failures that stay held, per step of the trace's budget (a look is a prefix compare).
constexpr std::uint64_t kHeldLooksPerStep = 16;

void HitRecorder::absorb(std::string_view keyword, std::string_view at, bool covers_itself) {
    // Absorbed now, a failure counts as passed whatever becomes of the value; the others stay held.
    // Only the failures held so far are below this check, as its event comes after theirs.
    HeldFailures& held = scratch_.held;
    // A group is answered directly, or through references by a search done once per call and pair
    // (which charges its reads, covers_by_reference): each look costs about what the failing check
    // already paid, and draws nothing more.
    auto absorbed_by = [&](const HeldKey& key) { return absorbs(keyword, covers_itself, key.entry); };
    auto credit_passes = [&](std::size_t entry, std::uint64_t count) {
        for (; count > 0; --count) credit_pass(entry);
    };
    // A group looked at and left held is looked at again by every later check above it: such looks
    // draw on the trace's budget, one step per kHeldLooksPerStep over all the checks of the trace, so
    // that checks over many held failures stay within the call's pool, however few each one looks at.
    std::uint64_t kept = 0;
    // Held at `at` or below it: the whole group.
    for (auto it = held.lower_bound(HeldOrder::View{at, 0}); it != held.end() && it->first.location.starts_with(at);) {
        if (!at_or_below(it->first.location, at) || !absorbed_by(it->first)) {
            ++kept;
            ++it;
            continue;
        }
        credit_passes(it->first.entry, it->second.total());
        it = held.erase(it);
    }
    // `at` an item of an array: what is held at that item.
    const std::size_t slash = at.rfind('/');
    const std::optional<std::uint64_t> index = slash == std::string_view::npos
                                                   ? std::nullopt
                                                   : deririrore::referencing::parse_strict_index(at.substr(slash + 1));
    if (index) {
        const std::string_view array = at.substr(0, slash);
        for (auto it = held.lower_bound(HeldOrder::View{array, 0}); it != held.end() && it->first.location == array;) {
            if (!absorbed_by(it->first)) {
                ++kept;
                ++it;
                continue;
            }
            credit_passes(it->first.entry, it->second.take_item(*index));
            it = it->second.empty() ? held.erase(it) : std::next(it);
        }
    }
    held_looks_ += kept;
    if (held_looks_ >= kHeldLooksPerStep) [[unlikely]] {
        charge(held_looks_ / kHeldLooksPerStep);
        held_looks_ %= kHeldLooksPerStep;
    }
}

void HitRecorder::settle_failures(std::optional<bool> violated) {
    for (const auto& [key, group] : scratch_.held) {
        if (!violated) break;
        for (std::uint64_t n = group.total(); n > 0; --n) {
            if (*violated) {
                credit_failure(key.entry);
            } else {
                credit_pass(key.entry);
            }
        }
    }
    scratch_.release_held();
    holding_ = false;
    advance_covered_prefix();
}

void HitRecorder::examples_event(std::string_view keyword, const LazyLocation& instance, TraceOutcome outcome) {
    const Value* list = pointer_lookup(schema_, keyword);
    if (list == nullptr || !list->is_array()) return;
    const Value* value = instance_at(instance);
    const auto& items = list->as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t index = item_entry(keyword, i);
        if (outcome == TraceOutcome::NotApplicable) {
            credit_not_applicable(index);
        } else if (value != nullptr && json_values_equal(*value, items[i])) {
            credit_pass(index);
        } else {
            credit_failure(index);
        }
    }
}

std::shared_ptr<const deririrore::value::EqualValueIndex> HitRecorder::list_index(const Value& list,
                                                                                  std::uint64_t& weight) {
    using deririrore::value::EqualValueIndex;
    // Kept by the list's address, two bytes past it: the readers' other sets there are keyed by their
    // nodes' first two (a value is larger than that).
    const void* key = reinterpret_cast<const char*>(&list) + 2;
    if (kept_ != nullptr) {
        std::lock_guard lock(kept_->reader_sets_mutex);
        if (kept_->reader_sets_of == nullptr) kept_->reader_sets_of = &schema_;
        if (kept_->reader_sets_of != &schema_) {
            kept_ = nullptr;
        } else if (const auto found = kept_->reader_sets.find(key); found != kept_->reader_sets.end()) {
            return std::static_pointer_cast<const EqualValueIndex>(found->second);
        }
    }
    auto made = std::make_shared<const EqualValueIndex>(list.as_array(), &weight);
    if (kept_ != nullptr) {
        std::lock_guard lock(kept_->reader_sets_mutex);
        kept_->reader_sets.try_emplace(key, made);
    }
    return made;
}

std::optional<std::size_t> HitRecorder::find_item(const Value& list, const Value* value, std::string_view name,
                                                  bool& stopped) {
    using deririrore::value::ComparisonWork;
    using deririrore::value::EqualValueIndex;
    const auto& items = list.as_array();
    ComparisonWork work{.limit = comparable_weight()};
    const EqualValueIndex* index = nullptr;
    if (items.size() >= EqualValueIndex::kWorthFrom) {
        // The first lookup of a call scans: most lists are looked up once, and find early.
        if (!item_lookups_) item_lookups_ = std::make_unique<std::unordered_map<const Value*, ItemLookups>>();
        // The items of one list meet its enum one after another: its lookups are found once for them.
        if (last_lookups_of_ != &list) {
            last_lookups_ = &(*item_lookups_)[&list];
            last_lookups_of_ = &list;
        }
        ItemLookups& lookups = *last_lookups_;
        if (!lookups.index && ++lookups.made >= 2) lookups.index = list_index(list, work.weight);
        index = lookups.index.get();
    }
    std::optional<std::size_t> found;
    if (index != nullptr) {
        found = value != nullptr ? index->find_first(items, *value, work) : index->find_first_text(items, name, work);
    } else if (value != nullptr) {
        // A short list's comparisons are each as cheap as a check where they read little, as the engine's are;
        // a long list's first scan is weighed whole.
        found = deririrore::value::find_first_compared(
            items, *value, work, items.size() < EqualValueIndex::kWorthFrom ? deririrore::core::kChargedTextBytes : 0);
    } else {
        for (std::size_t i = 0; i < items.size() && !work.stopped(); ++i) {
            bool equal = false;
            work.weight += ComparisonWork::kPartWeight;
            if (items[i].is_string() && items[i].as_string().size() == name.size()) {
                work.weight += name.size();
                equal = items[i].as_string() == name;
            }
            if (equal) {
                found = i;
                break;
            }
        }
    }
    charge_compared(work.weight);
    stopped = work.stopped();
    return stopped ? std::nullopt : found;
}

void HitRecorder::credit_enum_item(std::string_view keyword, const Value& list, std::size_t entry,
                                   const LazyLocation& instance) {
    const Value* value = instance_at(instance);
    if (value == nullptr) return;
    const auto& items = list.as_array();
    using deririrore::value::ValueKind;
    const ValueKind kind = value->kind();
    if (kind != ValueKind::Array && kind != ValueKind::Object &&
        items.size() < deririrore::value::EqualValueIndex::kWorthFrom) {
        // A scalar against a short list, the usual case, compared as the engine compared it and charged as
        // its reading.
        if (kind == ValueKind::String || kind == ValueKind::Number) {
            // Below this, a comparison with a short item reads less than a text read free.
            constexpr std::size_t kFreeText =
                deririrore::core::kChargedTextBytes / deririrore::value::EqualValueIndex::kWorthFrom -
                deririrore::value::ComparisonWork::kPartWeight;
            const std::size_t text =
                kind == ValueKind::Number ? value->number_text().size() : value->as_string().size();
            if (text >= kFreeText) [[unlikely]] {
                credit_enum_item_found(keyword, list, entry, *value);
                return;
            }
        }
        std::size_t i = 0;
        while (i < items.size() && !json_values_equal(items[i], *value)) ++i;
        if (i < items.size()) credit_pass(item_entry(keyword, i));
        return;
    }
    credit_enum_item_found(keyword, list, entry, *value);
}

void HitRecorder::credit_enum_item_found(std::string_view keyword, const Value& list, std::size_t entry,
                                         const Value& found) {
    const Value* value = &found;
    bool stopped = false;
    if (const std::optional<std::size_t> item = find_item(list, value, {}, stopped)) {
        credit_pass(item_entry(keyword, *item));
        return;
    }
    if (stopped || !value->is_object()) return;
    // Under `propertyNames` each passing name sends one event with the object's location: the
    // n-th such event of the call goes to the n-th member name that some string item equals.
    auto cursor = std::find_if(name_cursors_.begin(), name_cursors_.end(),
                               [&](const NameCursor& c) { return c.entry == entry && c.object == value; });
    if (cursor == name_cursors_.end()) {
        name_cursors_.push_back(NameCursor{entry, value, 0});
        cursor = name_cursors_.end() - 1;
    }
    const auto& members = value->as_object();
    for (std::size_t m = cursor->next; m < members.size(); ++m) {
        const std::optional<std::size_t> item = find_item(list, nullptr, members[m].key, stopped);
        if (stopped) return;
        if (!item) continue;
        cursor->next = m + 1;
        credit_pass(item_entry(keyword, *item));
        return;
    }
    cursor->next = members.size();
}

void HitRecorder::credit_type_items(std::string_view keyword, const Value& list, const LazyLocation& instance) {
    const Value* value = instance_at(instance);
    if (value == nullptr) return;
    std::string_view names[2];
    std::size_t count = 1;
    switch (value->kind()) {
        case deririrore::value::ValueKind::Null:
            names[0] = "null";
            break;
        case deririrore::value::ValueKind::Boolean:
            names[0] = "boolean";
            break;
        case deririrore::value::ValueKind::Number:
            // The engine's own integer test, so that 1.0 and integers beyond 64 bits credit
            // "integer" exactly when they pass it.
            if (deririrore::keywords::value_matches_type(*value, deririrore::value::JsonType::Integer,
                                                         state_.draft == deririrore::referencing::Draft::Draft4)) {
                names[0] = "integer";
                names[1] = "number";
                count = 2;
            } else {
                names[0] = "number";
            }
            break;
        case deririrore::value::ValueKind::String:
            names[0] = "string";
            break;
        case deririrore::value::ValueKind::Array:
            names[0] = "array";
            break;
        case deririrore::value::ValueKind::Object: {
            // A `type` under `propertyNames` judges the names, and its events carry the object.
            std::size_t unused = 0;
            names[0] = first_string_item(list, "object", unused) != nullptr ? "object" : "string";
            break;
        }
    }
    for (std::size_t n = 0; n < count; ++n) {
        std::size_t item = 0;
        if (first_string_item(list, names[n], item) != nullptr) credit_pass(item_entry(keyword, item));
    }
}

void HitRecorder::credit_special_keywords(std::size_t parent) {
    auto& index = state_.special_index;
    if (!index || index->entry_count != state_.entries.size()) index = zavova::index_special_keywords(state_.entries);
    const std::uint32_t key = zavova::checked_entry_index(parent);
    const auto& refs = index->refs;
    auto it = std::lower_bound(refs.begin(), refs.end(), key,
                               [](const zavova::SpecialKeywordRef& r, std::uint32_t p) { return r.parent < p; });
    for (; it != refs.end() && it->parent == key; ++it) {
        KeywordEntry& target = state_.entries.mutable_entry(it->entry);
        if (target.kind != EntryKind::keyword(Polarity::ValidOnly)) continue;
        // Credited at most once: the parent's passes are what count.
        if (target.passed == 0) target.passed = 1;
        keep_first(target.first_passed);
        if (state_.events_enabled) state_.events.push_back(event_code(it->entry, false));
    }
}

void HitRecorder::advance_covered_prefix() {
    if (state_.all_covered) return;
    const std::size_t count = state_.entries.size();
    std::size_t i = state_.covered_prefix;
    while (i < count && covered_for_prefix(state_.entries.entry(i))) ++i;
    if (i < count) {
        state_.covered_prefix = i;
    } else {
        state_.all_covered = true;
    }
}

std::size_t HitRecorder::item_entry(std::string_view keyword, std::size_t index) {
    std::string& location = scratch_.item_location;
    location.assign(keyword);
    location += '/';
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, index);
    location.append(digits, r.ptr);
    const std::optional<std::size_t> found = state_.entries.index_of(location);
    if (!found) throw deririrore::InternalError(std::string(kCoverageEntryMissing) + location);
    return *found;
}

const Value* HitRecorder::instance_at(const LazyLocation& location) {
    std::vector<const LazyLocation*>& path = scratch_.path;
    path.clear();
    for (const LazyLocation* at = &location; !at->is_root(); at = at->parent()) path.push_back(at);
    const Value* value = &instance_;
    char digits[24];
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const LazyLocation& segment = **it;
        if (value->is_array()) {
            std::uint64_t i = 0;
            if (segment.is_index()) {
                i = segment.index();
            } else if (auto parsed = deririrore::referencing::parse_strict_index(segment.name())) {
                i = *parsed;
            } else {
                return nullptr;
            }
            if (i >= value->size()) return nullptr;
            value = &value->as_array()[i];
        } else if (value->is_object()) {
            std::string_view name = segment.name();
            if (segment.is_index()) {
                const auto r = std::to_chars(digits, digits + sizeof digits, segment.index());
                name = std::string_view(digits, static_cast<std::size_t>(r.ptr - digits));
            }
            value = value->find(name);
            if (value == nullptr) return nullptr;
        } else {
            return nullptr;
        }
    }
    return value;
}

namespace {

// The checks the bytes of a text are worth.
std::uint64_t text_steps(std::size_t bytes) noexcept { return bytes / kValueTextBytesPerStep; }

// What a scalar carries besides its part: its text.
std::uint64_t scalar_text_steps(const Value& value) noexcept {
    if (value.is_string()) return text_steps(value.as_string().size());
    if (value.is_number()) return text_steps(value.number_text().size());
    return 0;
}

std::uint64_t step_limit(std::uint64_t allowance, std::uint64_t pool) noexcept {
    return std::min(allowance + pool, deririrore::core::kDefaultMaxSteps);
}

}  // namespace

std::uint64_t value_step_allowance(const Value& value) {
    // No value's share of the call is larger: the walk stops there, with what it holds.
    constexpr std::uint64_t kMax = kCallCarriedSteps;
    std::uint64_t allowance = kValueStepsPerPart + scalar_text_steps(value);
    // Most traced values (parameters) are scalars: they need no walk and no stack.
    if (!value.is_array() && !value.is_object()) return std::min(allowance, kMax);
    // Only arrays and objects are stacked; a scalar member or item is counted where it stands, so
    // that a large array of numbers costs no stack of its own.
    std::vector<const Value*> stack{&value};
    auto add_part = [&](const Value& part) {
        allowance += kValueStepsPerPart + scalar_text_steps(part);
        if (part.is_array() || part.is_object()) stack.push_back(&part);
    };
    while (!stack.empty() && allowance < kMax) {
        const Value* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            for (const Value& item : v->as_array()) {
                add_part(item);
                if (allowance >= kMax) break;
            }
        } else {
            for (const auto& member : v->as_object()) {
                allowance += text_steps(member.key.size());
                add_part(member.value);
                if (allowance >= kMax) break;
            }
        }
    }
    return std::min(allowance, kMax);
}

std::uint64_t CallStepPool::limit_for(std::uint64_t allowance) const noexcept {
    return step_limit(std::min(allowance, carried_left_), left_);
}

void CallStepPool::spend(std::uint64_t allowance, std::uint64_t used) noexcept {
    const std::uint64_t share = std::min(allowance, carried_left_);
    carried_left_ -= std::min(used, share);
    if (used > share) left_ -= std::min(used - share, left_);
}

namespace {

// Runs `walk(limit, spent)` over `value` within what the value carries and what is left in the
// pool, and draws what it spent: every trace of a call's values alike.
template <class Walk>
auto walk_within_pool(const Value& value, CallStepPool& pool, Walk&& walk) {
    const std::uint64_t allowance = value_step_allowance(value);
    std::uint64_t spent = 0;
    const std::uint64_t limit = pool.limit_for(allowance);
    auto result = walk(limit, spent);
    pool.spend(allowance, spent);
    return result;
}

// The same for a check that chooses how a value is read: it draws on the shared pool alone (one of
// `shares` equal parts of what is left, and no more than `budget` where given), so that what the
// value carries stays whole for its trace however many readings were asked.
template <class Walk>
auto check_within_pool(CallStepPool& pool, std::size_t shares, Walk&& walk, std::uint64_t* budget) {
    std::uint64_t spent = 0;
    std::uint64_t limit = std::min(pool.left(), deririrore::core::kDefaultMaxSteps) / std::max<std::size_t>(shares, 1);
    if (budget != nullptr) limit = std::min(limit, *budget);
    auto result = walk(limit, spent);
    pool.draw(std::min(spent, pool.left()));
    if (budget != nullptr) *budget -= std::min(spent, *budget);
    return result;
}

bool trace_into(zavova::CoverageHolder& holder, const Value& schema, const Value& value, const Validator& validator,
                double time, CallStepPool& pool, bool hold_failures, bool choice_cut) {
    zavova::CoverageState& state = zavova::make_state_unique(holder);
    HitRecorder recorder(state, schema, value, time);
    recorder.keep_indexes_with(validator.compiled());
    if (hold_failures) recorder.hold_failures();
    const auto traced = walk_within_pool(value, pool, [&](std::uint64_t limit, std::uint64_t& spent) {
        return validator.trace(value, recorder, limit, spent);
    });
    const bool valid = traced.has_value() && *traced;
    // A value whose trace or choice of reading was cut is neither valid nor invalid: what was counted
    // before the cut stays, its verdict is not counted.
    const bool cut = !traced.has_value() || (choice_cut && !valid);
    if (cut) add_one(holder.cut_short);
    if (hold_failures) recorder.settle_failures(cut ? std::nullopt : std::optional<bool>(!valid));
    if (!cut) {
        const LazyLocation root;
        recorder.record_keyword_hit(TraceEvent{root, Location(), deririrore::core::outcome_of(valid)});
    }
    return valid;
}

}  // namespace

namespace {

thread_local ReadingMemo* t_reading_memo = nullptr;

// The values a memo keeps: small enough that comparing one costs little beside a check, few enough
// (and their evaluations' nodes) that a call's memory stays bounded.
constexpr std::uint64_t kMemoValueParts = 4096;
constexpr std::size_t kMemoValues = 1024;
constexpr std::uint64_t kMemoNodes = 1u << 20;

// What finding a value in the memo costs: hashing and comparing it, a check per part.
std::uint64_t memo_lookup_steps(const Value& value) { return 1 + value_step_allowance(value) / kValueStepsPerPart; }

// Charges a lookup to the pool (and the choice's budget): a value asked again costs its comparison.
void charge_lookup(const Value& value, CallStepPool& pool, std::uint64_t* budget) {
    const std::uint64_t steps = memo_lookup_steps(value);
    pool.draw(std::min(steps, pool.left()));
    if (budget != nullptr) *budget -= std::min(steps, *budget);
}

}  // namespace

ReadingMemo::ReadingMemo() noexcept : outer_(t_reading_memo) { t_reading_memo = this; }

ReadingMemo::~ReadingMemo() { t_reading_memo = outer_; }

ReadingMemo* ReadingMemo::current() noexcept { return t_reading_memo; }

bool ReadingMemo::keeps(std::uint64_t nodes) noexcept {
    if (kept_nodes_ + nodes > kMemoNodes) return false;
    kept_nodes_ += nodes;
    return true;
}

ReadingMemo::Known* ReadingMemo::find(const Value& value, const Validator& validator, bool make) {
    // A memo full of values never found again asks no more: the readings meet values once each.
    if ((!make && known_.empty()) || (known_.size() >= kMemoValues && found_ == 0) ||
        value_step_allowance(value) > kMemoValueParts * kValueStepsPerPart)
        return nullptr;
    const std::uint64_t hash = deririrore::value::JsonValueHash{}(value);
    const auto [from, to] = known_.equal_range(hash);
    for (auto at = from; at != to; ++at)
        if (at->second.validator == &validator && deririrore::value::json_values_equal(at->second.value, value)) {
            ++found_;
            return &at->second;
        }
    if (!make || known_.size() >= kMemoValues) return nullptr;
    return &known_.emplace(hash, Known{value, &validator, std::nullopt, nullptr})->second;
}

ReadingVerdict check_reading(const Value& value, const Validator& validator, CallStepPool& pool, std::size_t shares,
                             std::uint64_t* budget) {
    const std::optional<bool> valid = check_within_pool(
        pool, shares,
        [&](std::uint64_t limit, std::uint64_t& spent) { return validator.is_valid_within(value, limit, spent); },
        budget);
    if (!valid) return ReadingVerdict::Cut;
    return *valid ? ReadingVerdict::Accepted : ReadingVerdict::Refused;
}

SharedEvaluation evaluate_reading(const Value& value, const Validator& validator, CallStepPool& pool,
                                  std::size_t shares) {
    ReadingMemo* memo = ReadingMemo::current();
    ReadingMemo::Known* known = memo != nullptr ? memo->find(value, validator, true) : nullptr;
    if (known != nullptr && known->evaluation) {
        charge_lookup(value, pool, nullptr);
        return known->evaluation;
    }
    std::optional<deririrore::core::Evaluation> evaluation = check_within_pool(
        pool, shares,
        [&](std::uint64_t limit, std::uint64_t& spent) { return validator.evaluate_within(value, limit, spent); },
        nullptr);
    if (!evaluation) return nullptr;
    auto shared = std::make_shared<const deririrore::core::Evaluation>(std::move(*evaluation));
    if (known != nullptr) {
        known->valid = shared->valid;
        if (memo->keeps(shared->output.size())) known->evaluation = shared;
    }
    return shared;
}

bool trace_value(zavova::CoverageHolder& holder, const Value& schema, const Value& value, const Validator& validator,
                 double time, CallStepPool& pool, bool choice_cut) {
    return trace_into(holder, schema, value, validator, time, pool, false, choice_cut);
}

bool trace_response_value(zavova::CoverageHolder& holder, const Value& schema, const Value& value,
                          const Validator& validator, double time, CallStepPool& pool) {
    return trace_into(holder, schema, value, validator, time, pool, true, false);
}

void mark_covered_at(zavova::CoverageHolder& holder, bool was_all_covered, double time) noexcept {
    if (!holder.state || !holder.state->all_covered) return;
    // Only a known time can make an entry's first time earlier.
    if (was_all_covered && !is_known_time(time)) return;
    // Read from the entries' earliest times, as the merge reads it, whatever order traffic came in.
    if (const auto covered = keyword_covering_time(*holder.state))
        holder.covered_at = *covered;
    else
        keep_earliest(holder.covered_at, time);
}

std::optional<double> keyword_covering_time(const zavova::CoverageState& state) noexcept {
    std::optional<double> latest;
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        const KeywordEntry& e = state.entries.entry(i);
        if (e.kind.tag != EntryTag::Keyword) continue;
        if (!state.all_covered) return 0.0;
        double at = e.first_passed;
        if (e.kind.polarity() == Polarity::InvalidOnly) at = e.first_failed;
        if (e.kind.polarity() == Polarity::Both) at = std::max(e.first_passed, e.first_failed);
        if (!latest || at > *latest) latest = at;
    }
    return latest;
}

void note_reading_cut(zavova::CoverageHolder& holder) noexcept { add_one(holder.cut_short); }

void rescan_covered_prefix(zavova::CoverageState& state) noexcept {
    state.covered_prefix = 0;
    state.all_covered = false;
    const std::size_t count = state.entries.size();
    std::size_t i = 0;
    while (i < count && covered_for_prefix(state.entries.entry(i))) ++i;
    if (i < count) {
        state.covered_prefix = i;
    } else {
        state.all_covered = true;
    }
}

}  // namespace vantorel::recorders
