/*
 * Exercises JoinSourceStore with the lookups FindAsof and FindNearest, and then JoinEngine itself.
 * An engine test calls Configure first, pushes samples per source with a tag of its choosing, and
 * reads the joined tuples from a TagSink as rows of tags, one column per source. Rows appear
 * during Push when partners are found; samples without a partner may be reported too, during Push
 * or on Flush, depending on the kind of join. Configure can be called again on the same engine and
 * drops the samples held before.
 */
#include "measlib/query/join_engine.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace QvMeasSrv {
namespace {

// Keeps the tags of every emitted tuple (-1 for an empty slot).
class TagSink final : public IJoinMatchSink {
  public:
    // Copies the tags out during the call, so rows can be compared after later pushes, flushes or
    // a new Configure. The value -1 cannot be mistaken for a tag because the tests use small
    // non-negative ones.
    Result OnMatch(const JoinMatch& match) override {
        std::vector<std::int64_t> row;
        for (std::uint32_t i = 0; i < match.SourceCount; ++i)
            row.push_back(match.Samples[i] ? static_cast<std::int64_t>(match.Samples[i]->Tag) : -1);
        rows.push_back(row);
        return Result();
    }
    std::vector<std::vector<std::int64_t>> rows;
};

using Rows = std::vector<std::vector<std::int64_t>>;

Cfg::Symbol KeySymbol(TypeId type, std::uint32_t offset = 0) { return Cfg::Symbol("k", type, offset); }

// Wraps one key in a single KeyBuffer, which the engine takes as buffer 0, the fixed key image.
Result PushValue(JoinEngine& engine, std::uint32_t source, std::int64_t time, std::uint64_t tag, const void* key,
                 std::uint32_t size, IJoinMatchSink& sink) {
    const KeyBuffer buffer{static_cast<const std::uint8_t*>(key), size};
    return engine.Push(source, time, tag, &buffer, 1, sink);
}

TEST(JoinSourceStoreTest, StreamingRingAndRetainedGrowth) {
    JoinSourceStore ring;
    ring.InitStreaming(3, 4096);
    const std::uint8_t byte = 1;
    const KeyBuffer buffer{&byte, 1};
    // Five stores into three slots: times 3 and 4 overwrite 0 and 1 in slots 0 and 1, and time 2
    // stays in slot 2. Arrival order is therefore slot 2, 0, 1, oldest first.
    for (int i = 0; i < 5; ++i)
        ring.Store(i, &buffer, 1, 0, 0);
    EXPECT_EQ(ring.Count(), 3u);
    EXPECT_EQ(ring.ArrivalPosition(0), 2u);
    EXPECT_EQ(ring.ArrivalPosition(1), 0u);
    EXPECT_EQ(ring.ArrivalPosition(2), 1u);
    EXPECT_EQ(ring.Newest()->Position, 1u);
    EXPECT_EQ(ring.Newest()->Timestamp, 4);

    JoinSourceStore limited;
    // The starting capacity of 16 is cut down to the retention limit of 5.
    limited.InitRetained(5, 16, 4096);
    EXPECT_EQ(limited.Capacity(), 5u);
    JoinSourceStore open;
    // A limit of 0 selects the default of 0x100000 records, while the capacity starts at the
    // requested 16 and grows on demand.
    open.InitRetained(0, 16, 4096);
    EXPECT_EQ(open.RetentionLimit(), 0x100000u);
    EXPECT_EQ(open.Capacity(), 16u);
    open.EnableIndex();
    // Seventeen records are one more than the capacity, so the last store doubles it to 32. The
    // index was enabled beforehand, and its chains have to survive that growth.
    for (std::uint64_t i = 0; i < 17; ++i) {
        const std::uint64_t key = i % 4;
        const KeyBuffer k{reinterpret_cast<const std::uint8_t*>(&key), 8};
        open.Store(static_cast<std::int64_t>(i), &k, 1, 0, key);
    }
    EXPECT_EQ(open.Capacity(), 32u);
    // Every record stays findable under its hash after growth.
    std::vector<std::uint32_t> chain;
    // Keys repeat after four records and double as hashes, so hash 3 belongs to positions 3, 7, 11
    // and 15. The walk must meet them oldest first.
    for (std::uint32_t p = open.Index().Head(open.Index().Bucket(3)); p != KeyIndex::kEnd; p = open.Index().NextOf(p))
        chain.push_back(p);
    EXPECT_EQ(chain, (std::vector<std::uint32_t>{3, 7, 11, 15}));
}

TEST(JoinSourceStoreTest, AsofAndNearest) {
    JoinSourceStore store;
    store.InitStreaming(8, 4096);
    const std::uint8_t byte = 0;
    const KeyBuffer buffer{&byte, 1};
    std::uint64_t tag = 0;
    for (std::int64_t t : {10, 20, 20, 30})
        store.Store(t, &buffer, 1, 0, 0).Tag = tag++;
    ASSERT_NE(FindAsof(store, 25, 0), nullptr);
    // The latest time not after 25 is 20. Two records share it, and the first to arrive, tag 1,
    // wins. A tolerance of 0 sets no limit, as the gap of 5 shows.
    EXPECT_EQ(FindAsof(store, 25, 0)->Tag, 1u);
    // Time 5 lies before the first record, so there is nothing to look back to.
    EXPECT_EQ(FindAsof(store, 5, 0), nullptr);
    // The gap 25 - 20 = 5 exceeds the tolerance of 4.
    EXPECT_EQ(FindAsof(store, 25, 4), nullptr);

    JoinSourceStore two;
    two.InitStreaming(8, 4096);
    two.Store(10, &buffer, 1, 0, 0).Tag = 0;
    two.Store(30, &buffer, 1, 0, 0).Tag = 1;
    // At 20 both records are 10 away and the earlier one wins. At 21 the gaps are 11 and 9, so the
    // later one does.
    EXPECT_EQ(FindNearest(two, 20, 0)->Tag, 0u);
    EXPECT_EQ(FindNearest(two, 21, 0)->Tag, 1u);

    // Out of order: scanned; a reset makes the store monotonic again.
    JoinSourceStore unordered;
    unordered.InitStreaming(8, 4096);
    unordered.Store(30, &buffer, 1, 0, 0).Tag = 0;
    unordered.Store(10, &buffer, 1, 0, 0).Tag = 1;
    EXPECT_FALSE(unordered.IsMonotonic());
    // Time 10 is the one not after 20, although it arrived last. For 19 the gaps are 11 to 30 and
    // 9 to 10, which picks the same record.
    EXPECT_EQ(FindAsof(unordered, 20, 0)->Tag, 1u);
    EXPECT_EQ(FindNearest(unordered, 19, 0)->Tag, 1u);
    unordered.Reset();
    EXPECT_TRUE(unordered.IsMonotonic());
    EXPECT_EQ(unordered.Count(), 0u);
}

TEST(JoinEngineTest, ConfigureChecks) {
    // The counts sit on both edges of the accepted range, 2 to 8.
    for (std::uint32_t count : {1u, 2u, 8u, 9u}) {
        JoinEngineConfig config;
        config.SourceCount = count;
        config.StreamingWindow = 4;
        JoinEngine engine;
        Result r = engine.Configure(config);
        EXPECT_EQ(r.IsOk(), count == 2 || count == 8) << count;
        if (!r.IsOk()) {
            EXPECT_EQ(r.Message(), "SourceCount must be between 2 and JOINENGINE_MAX_SOURCES.");
        }
    }

    // A valid two-source setup. Each table entry changes a fresh copy of it, so the reported
    // message belongs to that entry's change.
    JoinEngineConfig base;
    base.SourceCount = 2;
    base.StreamingWindow = 4;
    struct Case {
        const char* name;
        void (*change)(JoinEngineConfig&);
        const char* message;
    } cases[] = {
        {"asof reference",
         [](JoinEngineConfig& c) {
             c.Asof = true;
             // With two sources the valid indexes are 0 and 1.
             c.AsofReferenceSource = 2;
         },
         "AsofReferenceSource out of range."},
        {"sequential three",
         [](JoinEngineConfig& c) {
             c.Sequential = true;
             c.SourceCount = 3;
         },
         "Sequential alignment requires exactly 2 sources."},
        {"tolerance count",
         [](JoinEngineConfig& c) {
             c.EquiJoinOnKeys = true;
             c.LeftSymbols = c.RightSymbols = {Cfg::Symbol("k", TypeId::LREAL, 0)};
             // Two tolerances for one key column.
             c.KeyTolerances = {0.1, 0.1};
         },
         "KeyTolerances size must match the key column count (LeftSymbols/RightSymbols)."},
        {"negative tolerance",
         [](JoinEngineConfig& c) {
             c.EquiJoinOnKeys = true;
             c.LeftSymbols = c.RightSymbols = {Cfg::Symbol("k", TypeId::LREAL, 0)};
             c.KeyTolerances = {-1};
         },
         "Key tolerance must be >= 0."},
        {"tolerance on integers",
         [](JoinEngineConfig& c) {
             c.EquiJoinOnKeys = true;
             c.LeftSymbols = c.RightSymbols = {Cfg::Symbol("k", TypeId::DINT, 0)};
             c.KeyTolerances = {0.5};
         },
         "Key tolerance is only valid on matching REAL32/REAL64 key columns."},
        {"tolerance without hash probe",
         [](JoinEngineConfig& c) {
             // EquiJoinOnKeys stays off, so having key columns does not by itself select the hash
             // probe that a tolerance needs.
             c.LeftSymbols = c.RightSymbols = {Cfg::Symbol("k", TypeId::LREAL, 0)};
             c.KeyTolerances = {0.5};
         },
         "Key tolerance requires an all-\"==\" equi-join (HashProbe) predicate."},
        {"four axes",
         [](JoinEngineConfig& c) {
             // Four LREAL columns, 8 bytes apart, each get a nonzero tolerance and so count as
             // four axes.
             c.EquiJoinOnKeys = true;
             for (std::uint32_t i = 0; i < 4; ++i)
                 c.LeftSymbols.push_back(Cfg::Symbol("k", TypeId::LREAL, 8 * i));
             c.RightSymbols = c.LeftSymbols;
             c.KeyTolerances = {0.1, 0.1, 0.1, 0.1};
         },
         "Too many tolerant float key columns (max JOINENGINE_MAX_TOLERANCE_AXES); use a JoinOn band predicate "
         "instead."},
    };
    for (const Case& c : cases) {
        JoinEngineConfig config = base;
        c.change(config);
        JoinEngine engine;
        Result r = engine.Configure(config);
        EXPECT_EQ(r.Code(), 0x70Bu) << c.name;
        EXPECT_EQ(r.Message(), c.message) << c.name;
    }

    // Three tolerant axes are accepted; zero tolerances make no axes.
    JoinEngineConfig three = base;
    three.EquiJoinOnKeys = true;
    for (std::uint32_t i = 0; i < 3; ++i)
        three.LeftSymbols.push_back(Cfg::Symbol("k", TypeId::LREAL, 8 * i));
    three.RightSymbols = three.LeftSymbols;
    three.KeyTolerances = {0.1, 0.0, 0.1};
    JoinEngine engine;
    QV_EXPECT_OK(engine.Configure(three));
    EXPECT_TRUE(engine.IsHashProbe());

    // Unequal key lists fall back to Latest.
    JoinEngineConfig unequal = base;
    unequal.EquiJoinOnKeys = true;
    // Two left columns cannot be paired with one right column. Configure still succeeds, so a
    // caller has to look at Kind to notice the fallback.
    unequal.LeftSymbols = {KeySymbol(TypeId::DINT), KeySymbol(TypeId::DINT, 4)};
    unequal.RightSymbols = {KeySymbol(TypeId::DINT)};
    QV_ASSERT_OK(engine.Configure(unequal));
    EXPECT_EQ(engine.Kind(), JoinPredicateKind::Latest);

    // "==" and "EQ" with And probe by hash; "<" or Or loop.
    JoinEngineConfig on = base;
    Cfg::Comparison eq{0, KeySymbol(TypeId::DINT), KeySymbol(TypeId::DINT), "==", 0};
    Cfg::Comparison eqWord = eq;
    eqWord.Operator = "EQ";
    on.JoinOn = {eq, eqWord};
    QV_ASSERT_OK(engine.Configure(on));
    EXPECT_EQ(engine.Kind(), JoinPredicateKind::HashProbe);
    // The same two equalities now count as alternatives. One hash over both keys would miss a
    // sample that satisfies just one of them, so stored samples are compared in a loop.
    on.Combinator = 1;
    QV_ASSERT_OK(engine.Configure(on));
    EXPECT_EQ(engine.Kind(), JoinPredicateKind::NestedLoop);
    on.LeftSymbols = on.RightSymbols = {KeySymbol(TypeId::LREAL)};
    on.KeyTolerances = {0.5};
    // The column type and the tolerance are acceptable here. It is the Or predicate that rules out
    // the hash probe, and the tolerance with it.
    EXPECT_EQ(engine.Configure(on).Message(), "Key tolerance requires an all-\"==\" equi-join (HashProbe) predicate.");
}

TEST(JoinEngineTest, PushChecks) {
    JoinEngineConfig config;
    config.SourceCount = 2;
    config.StreamingWindow = 2;
    // Source 1 retains its samples up to a limit of 3, while source 0 keeps a streaming window of
    // 2.
    config.SourceModes[1] = 1;
    config.RetentionLimit[1] = 3;
    JoinEngine engine;
    QV_ASSERT_OK(engine.Configure(config));
    TagSink sink;
    const std::uint8_t byte = 0;
    EXPECT_EQ(PushValue(engine, 2, 0, 0, &byte, 1, sink).Message(), "sourceId exceeds configured SourceCount.");
    EXPECT_EQ(engine.Push(0, 0, 0, nullptr, 1, sink).Message(),
              "buffers must be non-null with 1..JOINENGINE_MAX_KEYBUFFERS entries.");
    KeyBuffer five[5] = {{&byte, 1}, {&byte, 1}, {&byte, 1}, {&byte, 1}, {&byte, 1}};
    EXPECT_EQ(engine.Push(0, 0, 0, five, 5, sink).Message(),
              "buffers must be non-null with 1..JOINENGINE_MAX_KEYBUFFERS entries.");
    EXPECT_EQ(PushValue(engine, 0, 0, 0, &byte, 0, sink).Message(),
              "buffer 0 (fixed key image) must be non-null with size > 0.");
    // The streaming budget: 4096 / (2 * 2) bytes per sample.
    std::vector<std::uint8_t> big(1025);
    // The budget comes to 1024 bytes, so 1025 is the smallest size that fails.
    EXPECT_EQ(PushValue(engine, 0, 0, 0, big.data(), 1025, sink).Message(),
              "key image exceeds the per-sample arena budget (raise LeftKeyStorageBytes/RightKeyStorageBytes).");
    for (int i = 0; i < 3; ++i)
        QV_ASSERT_OK(PushValue(engine, 1, i, i, &byte, 1, sink));
    // A full retained source refuses the fourth sample with its own code instead of overwriting
    // the oldest, and the count stays at 3.
    Result full = PushValue(engine, 1, 3, 3, &byte, 1, sink);
    EXPECT_EQ(full.Code(), 0x800Fu);
    EXPECT_EQ(engine.SampleCount(1), 3u);
    EXPECT_EQ(engine.Flush(2, sink).Message(), "Invalid sourceId in Flush.");
}

TEST(JoinEngineTest, SequentialAndLookups) {
    JoinEngineConfig config;
    config.SourceCount = 2;
    config.StreamingWindow = 8;
    config.Sequential = true;
    JoinEngine engine;
    QV_ASSERT_OK(engine.Configure(config));
    TagSink sink;
    const std::uint8_t byte = 0;
    // Keys and times are all equal, so arrival order alone decides the pairs: first with first,
    // second with second. Tag 12 comes third on its side, has no counterpart and yields no row.
    for (std::uint64_t i = 0; i < 2; ++i)
        QV_ASSERT_OK(PushValue(engine, 0, 0, i, &byte, 1, sink));
    for (std::uint64_t i = 10; i < 13; ++i)
        QV_ASSERT_OK(PushValue(engine, 1, 0, i, &byte, 1, sink));
    EXPECT_EQ(sink.rows, (Rows{{0, 10}, {1, 11}}));

    // As-of with a tolerance of 10.
    for (std::uint8_t joinType : {0, 3}) {
        // The same pushes run under both join types; type 3 also reports samples without a
        // partner. Tag 9 is still stored when the first round ends and would appear in the second
        // round's flush if Configure kept it.
        JoinEngineConfig asof;
        asof.SourceCount = 2;
        asof.StreamingWindow = 8;
        asof.Asof = true;
        asof.AsofTolerance = 10;
        asof.JoinType = joinType;
        QV_ASSERT_OK(engine.Configure(asof));
        TagSink lookups;
        QV_ASSERT_OK(PushValue(engine, 1, 95, 7, &byte, 1, lookups));
        // 95 is within 10 of 100, so tag 1 pairs with tag 7 during this push.
        QV_ASSERT_OK(PushValue(engine, 0, 100, 1, &byte, 1, lookups));
        QV_ASSERT_OK(PushValue(engine, 1, 110, 8, &byte, 1, lookups));
        // The flush empties source 1. Under type 3 it also reports tags 7 and 8 with an empty
        // first column; having been looked up does not exempt tag 7.
        QV_ASSERT_OK(engine.Flush(1, lookups));
        QV_ASSERT_OK(PushValue(engine, 1, 85, 9, &byte, 1, lookups));
        // Had the flush kept 95, it would match again. What remains is 85, which is 15 away and
        // outside the tolerance, so type 3 reports tag 2 alone during the push, without waiting
        // for a flush.
        QV_ASSERT_OK(PushValue(engine, 0, 100, 2, &byte, 1, lookups));
        if (joinType == 0)
            EXPECT_EQ(lookups.rows, (Rows{{1, 7}}));
        else
            EXPECT_EQ(lookups.rows, (Rows{{1, 7}, {-1, 7}, {-1, 8}, {2, -1}}));
    }

    JoinEngineConfig nearest;
    nearest.SourceCount = 2;
    nearest.StreamingWindow = 8;
    nearest.Nearest = true;
    QV_ASSERT_OK(engine.Configure(nearest));
    TagSink near;
    QV_ASSERT_OK(PushValue(engine, 1, 90, 1, &byte, 1, near));
    QV_ASSERT_OK(PushValue(engine, 1, 110, 2, &byte, 1, near));
    // 90 and 110 are both 10 away from 100, and the tie goes to 90, tag 1.
    QV_ASSERT_OK(PushValue(engine, 0, 100, 0, &byte, 1, near));
    EXPECT_EQ(near.rows, (Rows{{0, 1}}));
}

TEST(JoinEngineTest, TolerantHashProbe) {
    JoinEngineConfig config;
    config.SourceCount = 2;
    config.StreamingWindow = 8;
    config.EquiJoinOnKeys = true;
    config.LeftSymbols = config.RightSymbols = {KeySymbol(TypeId::LREAL)};
    config.KeyTolerances = {0.5};
    for (std::uint8_t mode : {0, 1}) {
        // Streaming and retained sources go through the same pushes, so both kinds of store must
        // give the same match.
        config.SourceModes[0] = config.SourceModes[1] = mode;
        JoinEngine engine;
        QV_ASSERT_OK(engine.Configure(config));
        TagSink sink;
        // 1.26 - 1.24 = 0.02 lies within the tolerance of 0.5. 2.0 is 0.74 away from the probe and
        // must not pair, whichever cells are visited.
        const double stored = 1.24, probe = 1.26, far = 2.0;
        QV_ASSERT_OK(PushValue(engine, 1, 0, 5, &stored, 8, sink));
        QV_ASSERT_OK(PushValue(engine, 1, 0, 6, &far, 8, sink));
        QV_ASSERT_OK(PushValue(engine, 0, 0, 1, &probe, 8, sink));
        EXPECT_EQ(sink.rows, (Rows{{1, 5}})) << int(mode);
        // The cells of 1.24 and 1.26 differ; the neighbour probe finds it.
        EXPECT_NE(engine.KeyHash(reinterpret_cast<const std::uint8_t*>(&stored), 8, 1),
                  engine.KeyHash(reinterpret_cast<const std::uint8_t*>(&probe), 8, 0));
    }
}

TEST(JoinEngineTest, EquiJoinFirstMatchOnlyAndFlush) {
    JoinEngineConfig config;
    config.SourceCount = 2;
    config.StreamingWindow = 8;
    config.EquiJoinOnKeys = true;
    config.LeftSymbols = config.RightSymbols = {KeySymbol(TypeId::DINT)};
    config.FirstMatchOnly = true;
    config.JoinType = 1;
    JoinEngine engine;
    QV_ASSERT_OK(engine.Configure(config));
    TagSink sink;
    const std::int32_t key = 7, other = 8;
    for (std::uint64_t i = 0; i < 3; ++i)
        QV_ASSERT_OK(PushValue(engine, 1, 0, 10 + i, &key, 4, sink));
    // FirstMatchOnly uses up a stored sample once it is paired: this push takes tag 10, so the
    // next one with the same key moves on to 11.
    QV_ASSERT_OK(PushValue(engine, 0, 1, 0, &key, 4, sink));
    QV_ASSERT_OK(PushValue(engine, 0, 2, 1, &key, 4, sink));
    // Key 8 has no partner. Under JoinType 1 the sample waits, and no row appears until source 0
    // is flushed.
    QV_ASSERT_OK(PushValue(engine, 0, 3, 2, &other, 4, sink));
    EXPECT_EQ(sink.rows, (Rows{{0, 10}, {1, 11}}));
    TagSink flushed;
    // Tags 0 and 1 were matched and are left out; tag 2 comes with an empty slot. Tag 12 is
    // unmatched too, but it belongs to source 1, which is not flushed here.
    QV_ASSERT_OK(engine.Flush(0, flushed));
    EXPECT_EQ(flushed.rows, (Rows{{2, -1}}));
    EXPECT_EQ(engine.SampleCount(0), 0u);

    // Without FirstMatchOnly every equal stored sample pairs.
    config.FirstMatchOnly = false;
    QV_ASSERT_OK(engine.Configure(config));
    TagSink all;
    for (std::uint64_t i = 0; i < 3; ++i)
        QV_ASSERT_OK(PushValue(engine, 1, 0, 10 + i, &key, 4, all));
    QV_ASSERT_OK(PushValue(engine, 0, 1, 0, &key, 4, all));
    EXPECT_EQ(all.rows.size(), 3u);
}

TEST(JoinEngineTest, ScriptPredicate) {
    JoinEngineConfig config;
    config.SourceCount = 2;
    config.StreamingWindow = 8;
    // Script variables are the key symbol names with a prefix per side: primary_ for source 0 and
    // secondary_ for source 1. Both lists name their column k, so the prefix tells them apart.
    config.Script = "primary_k < secondary_k";
    config.LeftSymbols = config.RightSymbols = {KeySymbol(TypeId::DINT)};
    JoinEngine engine;
    Result configured = engine.Configure(config);
    QV_ASSERT_OK(configured) << configured.ToString();
    EXPECT_EQ(engine.Kind(), JoinPredicateKind::ScriptPredicate);
    TagSink sink;
    const std::int32_t five = 5, three = 3, seven = 7;
    QV_ASSERT_OK(PushValue(engine, 1, 0, 50, &five, 4, sink));
    // 3 < 5 holds and gives the row 30, 50. 7 < 5 does not, so tag 70 yields no row.
    QV_ASSERT_OK(PushValue(engine, 0, 0, 30, &three, 4, sink));
    QV_ASSERT_OK(PushValue(engine, 0, 0, 70, &seven, 4, sink));
    EXPECT_EQ(sink.rows, (Rows{{30, 50}}));

    config.Script = "primary_k <";
    Result bad = engine.Configure(config);
    EXPECT_EQ(bad.Message().rfind("Failed to compile join script.", 0), 0u) << bad.Message();
}

TEST(JoinEngineTest, CrossJoinWithThirdSource) {
    JoinEngineConfig config;
    config.SourceCount = 3;
    config.StreamingWindow = 8;
    config.CrossJoin = true;
    JoinEngine engine;
    QV_ASSERT_OK(engine.Configure(config));
    TagSink sink;
    const std::uint8_t byte = 0;
    QV_ASSERT_OK(PushValue(engine, 1, 0, 10, &byte, 1, sink));
    // Source 2 empty: nothing is emitted.
    QV_ASSERT_OK(PushValue(engine, 0, 0, 0, &byte, 1, sink));
    EXPECT_TRUE(sink.rows.empty());
    // A push to source 2 can complete a tuple as well as one to source 0: it finds tags 0 and 10
    // already stored.
    QV_ASSERT_OK(PushValue(engine, 2, 0, 20, &byte, 1, sink));
    EXPECT_EQ(sink.rows, (Rows{{0, 10, 20}}));
    QV_ASSERT_OK(PushValue(engine, 0, 0, 1, &byte, 1, sink));
    // Stored samples stay available after a match, so tag 1 combines with the same 10 and 20.
    EXPECT_EQ(sink.rows.back(), (std::vector<std::int64_t>{1, 10, 20}));
}

}  // namespace
}  // namespace QvMeasSrv
