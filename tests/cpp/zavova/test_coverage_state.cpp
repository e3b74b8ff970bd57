/*
 * Checks the coverage bookkeeping. EntryMap numbers locations in insertion order and keeps a kind
 * and counters per entry, while LocationPool interns location texts into records that never move
 * and that several maps may share, even across threads. ensure adds without overwriting, set
 * replaces in place, ensure_from merges another map's entries, and a copied map is written
 * independently of the original. Further tests cover when a KeywordEntry counts as covered, the
 * index of special keywords under their parent entries, copy-on-write sharing of a CoverageState
 * between holders, and flattening nested unsatisfiable causes.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "deririrore/core/internal_error.hpp"
#include "zavova/coverage_state.hpp"

namespace {

using namespace zavova;

TEST(EntryMap, EnsureKeepsAndSetResetsInPlace) {
    EntryMap m;
    // ensure returns true only when it adds a new location.
    EXPECT_TRUE(m.ensure("/type", EntryKind::keyword(Polarity::Both)));
    m.ensure("/enum/0", EntryKind::list_item(Polarity::ValidOnly));
    m.mutable_entry(0).passed = 3;
    // A repeated ensure returns false and keeps the first kind and the passed count of 3.
    EXPECT_FALSE(m.ensure("/type", EntryKind::keyword(Polarity::ValidOnly)));
    EXPECT_EQ(m.entry(0).kind, EntryKind::keyword(Polarity::Both));
    EXPECT_EQ(m.entry(0).passed, 3u);
    // set keeps the index but replaces the kind and zeroes the counters.
    m.set("/type", EntryKind::unmeasured(UnmeasuredReason::InvalidPattern));
    EXPECT_EQ(m.index_of("/type"), 0u);
    EXPECT_EQ(m.entry(0).passed, 0u);
    EXPECT_EQ(m.entry(0).kind, EntryKind::unmeasured(UnmeasuredReason::InvalidPattern));
    // set on an unknown location appends it with the next index, 2.
    m.set("/x", EntryKind::example());
    EXPECT_EQ(m.index_of("/x"), 2u);
    EXPECT_FALSE(m.index_of("/missing"));
    EXPECT_EQ(unmeasured_reason_text(UnmeasuredReason::UntraceableMediaType), "untraceable_media_type");
    EXPECT_EQ(unmeasured_reason_text(UnmeasuredReason::UnreadPlace), "untraceable_media_type");
}

// Enough locations to grow the index several times, with the empty location, locations that are
// prefixes of one another and ones differing only in their last byte: each keeps its number.
TEST(EntryMap, IndexesStayExactThroughGrowthAndCopies) {
    EntryMap m;
    std::vector<std::string> locations = {"", "/", "/a", "/ab", "/a/b", "/a/b/"};
    // Six edge-case locations are followed by 3000 generated ones, and the indexes are assigned in
    // this insertion order.
    for (int i = 0; i < 3000; ++i) locations.push_back("/properties/p" + std::to_string(i) + "/type");
    for (const std::string& l : locations) EXPECT_TRUE(m.ensure(l, EntryKind::keyword(Polarity::Both))) << l;
    // A repeated ensure returns false whatever kind it asks for.
    for (const std::string& l : locations) EXPECT_FALSE(m.ensure(l, EntryKind::example())) << l;
    ASSERT_EQ(m.size(), locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        EXPECT_EQ(m.location(i), locations[i]);
        EXPECT_EQ(m.index_of(locations[i]), i) << locations[i];
    }
    EXPECT_FALSE(m.index_of("/properties/p3000/type"));
    EXPECT_FALSE(m.index_of("/a/b//"));
    // A fresh map holds no locations, not even the empty one.
    EXPECT_FALSE(EntryMap{}.index_of(""));

    // The copy has its own counters and locations: writes to it leave m unchanged, and its new
    // location takes the next index, locations.size().
    EntryMap copy = m;
    copy.mutable_entry(2).passed = 5;
    copy.ensure("/only/in/copy", EntryKind::example());
    EXPECT_EQ(m.entry(2).passed, 0u);
    EXPECT_FALSE(m.index_of("/only/in/copy"));
    EXPECT_EQ(copy.index_of("/only/in/copy"), locations.size());
    EXPECT_EQ(copy.index_of("/ab"), 3u);
}

// Records stay where they are while the pool grows past many chunks and rehashes: the empty
// text, texts one byte apart, and texts longer than a chunk.
TEST(LocationPool, OneRecordPerTextThatNeverMoves) {
    LocationPool pool;
    std::vector<std::string> texts = {"", "/", "/a", "/a/", std::string(100000, 'x'), std::string(100001, 'x')};
    for (int i = 0; i < 20000; ++i) texts.push_back("/components/schemas/S" + std::to_string(i) + "/properties/p");
    // The pool takes a 32-bit hash from the caller; here it is the top 32 bits of TextHash's
    // result.
    const auto hash = [](std::string_view t) { return static_cast<std::uint32_t>(TextHash{}(t) >> 32); };
    std::vector<const PooledLocation*> records;
    // Every record pointer is kept and then checked after all 20006 texts are in, so growth must
    // not move any record.
    for (const std::string& t : texts) records.push_back(pool.intern(t, hash(t)));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(records[i]->text(), texts[i]) << i;
        EXPECT_EQ(pool.intern(texts[i], hash(texts[i])), records[i]) << i;
    }
    EXPECT_EQ(pool.size(), texts.size());
    // A hash shared by different texts still tells them apart.
    const PooledLocation* a = pool.intern("/same-hash-a", 7);
    const PooledLocation* b = pool.intern("/same-hash-b", 7);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->text(), "/same-hash-b");
}

// A map reads alike before and after its first write gives every entry counters, and whichever
// way its entries were merged in (by text from another pool, by record from the same pool).
TEST(EntryMap, UncountedAndCountedMapsReadAlike) {
    // Locations walked into a source map in this order, one of each kind.
    const std::vector<std::pair<std::string, EntryKind>> walked = {
        {"", EntryKind::subschema(Polarity::Both)},
        {"/type", EntryKind::keyword(Polarity::Both)},
        {"/enum/0", EntryKind::list_item(Polarity::ValidOnly)},
        {"/examples/0", EntryKind::example()},
        {"/contentMediaType", EntryKind::unmeasured(UnmeasuredReason::Annotation)},
    };
    auto shared = std::make_shared<LocationPool>();
    EntryMap source(shared);
    for (const auto& [l, k] : walked) source.ensure(l, k);
    EXPECT_EQ(source.pool(), shared);

    struct Case {
        const char* name;
        bool same_pool;
        bool counted_first;
    } cases[] = {{"other pool", false, false}, {"same pool", true, false}, {"counted builder", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryMap builder;
        builder.ensure("/type", EntryKind::keyword(Polarity::ValidOnly));
        builder.ensure("/builder", EntryKind::keyword(Polarity::ValidOnly));
        if (c.counted_first) builder.mutable_entry(0).passed = 2;
        if (c.same_pool) builder.use_pool(shared);
        // /type is already in the builder, so it keeps index 0 and its ValidOnly kind, and the
        // other five source entries are appended after /builder, in source order.
        for (std::size_t i = 0; i < source.size(); ++i) builder.ensure_from(source, i);
        const std::vector<std::string> order = {"/type", "/builder", "", "/enum/0", "/examples/0", "/contentMediaType"};
        ASSERT_EQ(builder.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(builder.location(i), order[i]);
            EXPECT_EQ(builder.index_of(order[i]), i);
        }
        EXPECT_EQ(builder.kind(0), EntryKind::keyword(Polarity::ValidOnly));
        EXPECT_EQ(builder.kind(3), EntryKind::list_item(Polarity::ValidOnly));
        // Counters written before the merge survive it.
        EXPECT_EQ(builder.entry(0).passed, c.counted_first ? 2u : 0u);

        // A copy taken so the writes below can be checked against it.
        const EntryMap before = builder;
        builder.set_kind(4, EntryKind::example());
        builder.mutable_entry(5).failed = 7;
        builder.mutable_entry(5).first_failed = 1.5;
        EXPECT_EQ(builder.kind(4), EntryKind::example());
        EXPECT_EQ(before.kind(4), EntryKind::example());
        const auto found = builder.find("/contentMediaType");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->failed, 7u);
        EXPECT_EQ(found->first_failed, 1.5);
        EXPECT_EQ(found->kind, EntryKind::unmeasured(UnmeasuredReason::Annotation));
        EXPECT_FALSE(builder.find("/missing"));
        EXPECT_EQ(before.entry(5).failed, 0u);
        const auto fresh = before.find("/enum/0");
        ASSERT_TRUE(fresh);
        // An untouched entry of the copy reads as all counters zero, with its kind intact.
        EXPECT_EQ(fresh->passed + fresh->failed + fresh->not_applicable, 0u);
        EXPECT_EQ(fresh->kind, EntryKind::list_item(Polarity::ValidOnly));

        // Entries added after counting started count from zero; set resets one in place.
        EXPECT_TRUE(builder.ensure("/late", EntryKind::keyword(Polarity::Both)));
        EXPECT_EQ(builder.entry(6).passed, 0u);
        builder.set("/contentMediaType", EntryKind::keyword(Polarity::Both));
        // set on /contentMediaType replaced its kind and cleared the failed count of 7.
        EXPECT_EQ(builder.entry(5).failed, 0u);
        EXPECT_EQ(builder.kind(5), EntryKind::keyword(Polarity::Both));
        EXPECT_EQ(builder.index_of("/late"), 6u);
    }
}

// Maps of one pool written from several threads at once, as measuring and recording threads do:
// every map ends with its own locations, each a single record of the pool.
TEST(EntryMap, MapsOfOnePoolGrowOnSeveralThreads) {
    auto pool = std::make_shared<LocationPool>();
    // Four maps share one pool, and each thread writes only its own map.
    std::vector<EntryMap> maps(4, EntryMap(pool));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < maps.size(); ++t) {
        threads.emplace_back([&maps, t] {
            // Since 7 and 2000 share no factor, (i * 7 + t) % 2000 hits each residue once for i =
            // 0..1999, so every map holds /p0../p1999 and the last 1000 ensures are repeats; i = 0
            // puts /p{t} first.
            for (int i = 0; i < 3000; ++i)
                maps[t].ensure("/p" + std::to_string((i * 7 + t) % 2000), EntryKind::keyword(Polarity::Both));
        });
    }
    for (std::thread& t : threads) t.join();
    // The pool holds one record per text across all four maps, 2000 in total.
    EXPECT_EQ(pool->size(), 2000u);
    for (std::size_t t = 0; t < maps.size(); ++t) {
        ASSERT_EQ(maps[t].size(), 2000u);
        EXPECT_EQ(maps[t].location(0), "/p" + std::to_string(t));
        for (std::size_t i = 0; i < maps[t].size(); ++i) EXPECT_EQ(maps[t].index_of(maps[t].location(i)), i);
    }
}

// In these cases an example needs a pass, a Both keyword needs a pass and a fail, ValidOnly needs
// a pass and InvalidOnly a fail, and subschema and list-item entries count as covered at zero.
TEST(KeywordEntry, CoveredByKindAndPolarity) {
    struct Case {
        EntryKind kind;
        std::uint64_t passed, failed;
        bool covered;
    } cases[] = {
        {EntryKind::example(), 1, 0, true},
        {EntryKind::example(), 0, 5, false},
        {EntryKind::keyword(Polarity::Both), 1, 0, false},
        {EntryKind::keyword(Polarity::Both), 1, 1, true},
        {EntryKind::keyword(Polarity::ValidOnly), 1, 0, true},
        {EntryKind::keyword(Polarity::InvalidOnly), 9, 0, false},
        {EntryKind::keyword(Polarity::InvalidOnly), 0, 1, true},
        {EntryKind::subschema(Polarity::Both), 0, 0, true},
        {EntryKind::list_item(Polarity::Both), 0, 0, true},
    };
    for (const auto& c : cases) {
        KeywordEntry e;
        e.kind = c.kind;
        e.passed = c.passed;
        e.failed = c.failed;
        EXPECT_EQ(e.covered(), c.covered) << int(c.kind.tag) << "/" << int(c.kind.payload);
    }
}

TEST(SpecialIndex, ParentsKindsAndOrder) {
    // An empty map gives an index with no entries and no refs.
    EXPECT_EQ(index_special_keywords(EntryMap{}).entry_count, 0u);
    EXPECT_TRUE(index_special_keywords(EntryMap{}).refs.empty());

    EntryMap m;
    const auto pass = EntryKind::keyword(Polarity::ValidOnly);
    m.ensure("", EntryKind::subschema(Polarity::Both));           // 0
    m.ensure("/uniqueItems", pass);                               // 1
    m.ensure("/additionalProperties", pass);                      // 2
    m.ensure("/properties/a/additionalProperties", pass);         // 3: no entry at /properties/a
    m.ensure("/properties", EntryKind::keyword(Polarity::Both));  // 4: not ValidOnly
    m.ensure("/additionalPropertiesX", pass);                     // 5: not a special keyword
    m.ensure("/items/additionalProperties", pass);                // 6
    m.ensure("/items", EntryKind::subschema(Polarity::Both));     // 7
    m.ensure("/items/additionalItems", pass);                     // 8
    // Each ref names a parent entry, the special keyword and the keyword's entry, and the parent
    // is the entry at the location one key up. So entry 3 has no parent, and entry 6 is listed
    // under entry 7 even though 7 was registered after it.
    const SpecialKeywordIndex index = index_special_keywords(m);
    EXPECT_EQ(index.entry_count, m.size());
    const std::vector<SpecialKeywordRef> expected = {
        {0, SpecialKeywordKind::AdditionalProperties, 2},
        {0, SpecialKeywordKind::UniqueItems, 1},
        {7, SpecialKeywordKind::AdditionalProperties, 6},
        {7, SpecialKeywordKind::AdditionalItems, 8},
    };
    // Refs come grouped by parent, with additionalProperties before uniqueItems at the root
    // although uniqueItems was registered first.
    EXPECT_EQ(index.refs, expected);
    // Entry indexes must fit in 32 bits: 2^32 throws InternalError, and 2^32 - 1 is returned
    // unchanged.
    EXPECT_THROW(checked_entry_index(std::size_t{1} << 32), deririrore::InternalError);
    EXPECT_EQ(checked_entry_index(0xffffffffu), 0xffffffffu);
}

TEST(CopyOnWrite, TracingOneHolderLeavesTheOtherAtZero) {
    CoverageHolder first;
    first.state = std::make_shared<CoverageState>();
    first.state->entries.ensure("", EntryKind::subschema(Polarity::Both));
    CoverageHolder second = first;  // a path-level parameter copied into a second operation
    second.events = true;
    // The copy shares the state until one side asks to write.
    EXPECT_EQ(first.state.get(), second.state.get());

    // The state is shared, so make_state_unique gives second a clone whose events_enabled follows
    // second's events flag, and first's state stays as it was.
    CoverageState& mine = make_state_unique(second);
    mine.entries.mutable_entry(0).passed += 1;
    mine.events.push_back(0);
    EXPECT_NE(first.state.get(), second.state.get());
    EXPECT_TRUE(second.state->events_enabled);
    EXPECT_EQ(first.state->entries.entry(0).passed, 0u);
    EXPECT_TRUE(first.state->events.empty());
    EXPECT_FALSE(first.state->events_enabled);

    // Held once: written in place.
    const CoverageState* before = first.state.get();
    make_state_unique(first).entries.mutable_entry(0).failed = 1;
    EXPECT_EQ(first.state.get(), before);
    EXPECT_EQ(second.state->entries.entry(0).failed, 0u);
}

TEST(AnalysisRecords, FlattenListsCausesInEntryOrder) {
    DescribedCause a{"/a", {{"type", "\"string\""}}};
    DescribedCause b{"/oneOf/0", {}};
    DescribedCause c{"/oneOf/1", {}};
    // A plain cause followed by a branch of two causes.
    UnsatisfiableCause list = CauseList{{PlainCause{a}, BranchCauses{{b, c}}}};
    // Flattening gives a, b, c in entry order.
    auto flat = flatten_unsatisfiable_causes(list);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(*flat[0], a);
    EXPECT_EQ(*flat[2], c);
    // An Unexplained cause flattens to its one described cause, which has no keywords.
    UnsatisfiableCause none = Unexplained{DescribedCause{"", {}}};
    ASSERT_EQ(flatten_unsatisfiable_causes(none).size(), 1u);
    EXPECT_TRUE(flatten_unsatisfiable_causes(none)[0]->keywords.empty());
}

}  // namespace
