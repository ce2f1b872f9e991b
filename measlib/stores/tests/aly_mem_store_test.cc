// The memory store: the stream ring, visibility at sync, keys, reads across
// streams, levels, codec compression, covered ranges and shared use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "measlib/foundation/time_base.h"
#include "measlib/stores/aly_mem_store.h"
#include "measlib/stores/synchronized_store.h"
#include "measlib/testing/test_support.h"
#include "store_test_support.h"

namespace QvMeasSrv {
namespace {
namespace aly_mem_store_test {

using namespace Testing;

// Drives an in-memory sample store through its public calls and checks which samples come back, in
// what order and at what times. The tests build options, open a store in two steps, add samples,
// sync and then read; the sync matters because added samples stay invisible to reads until it has
// run. Samples carry their running index as the count in their image, so a list of counts read
// back tells which samples were kept, dropped or repeated. The tests build their own stores and
// share no state, and the last one puts a wrapped store under two threads.
constexpr std::int64_t kMs = 1000000;

// A maxStreams of 0 sets no limit, so such a store keeps what it is given, while a positive value
// makes a ring. dcTime picks the unit of the stamps and of settings.cycleTime: nanoseconds when
// true, 100 ns file-time ticks when false.
AlyMemStoreOptions OptionsOf(std::uint32_t samplesPerBuffer, std::uint32_t maxStreams, bool dcTime = true) {
    AlyMemStoreOptions options;
    AlyMemStoreOptions::Init(options, dcTime);
    options.settings.samplesPerBuffer = samplesPerBuffer;
    options.maxStreams = maxStreams;
    for (const Cfg::Symbol& s : TwoSymbols())
        options.symbols.emplace_back(s, 0);
    return options;
}

// Opening takes two calls in this order: the first hands over the options and the second, without
// arguments, opens the configured store. Failures are reported without stopping, since a function
// that returns a value can't use the fatal checks, so the caller still gets the store.
std::shared_ptr<AlyMemStore> Make(const AlyMemStoreOptions& options) {
    auto store = std::make_shared<AlyMemStore>();
    Result opened = store->Open(options, nullptr, nullptr);
    QV_EXPECT_OK(opened) << opened.ToString();
    QV_EXPECT_OK(store->Open());
    return store;
}

// Sample i gets the time i * stepNs and the count i, so time and count can be worked out from each
// other. Add(store, 0, 13, 2) writes counts 13 and 14 at 13 ms and 14 ms. Nothing is synced here;
// that is left to the caller.
void Add(IStore& store, std::uint32_t level, int first, int n, std::int64_t stepNs = kMs) {
    for (int i = first; i < first + n; ++i) {
        Result r = store.AddSample(level, TestSample(i * stepNs, {Image(i * 0.5, i)}));
        QV_ASSERT_OK(r) << r.ToString();
    }
}

// Reduces a read to the counts of the samples delivered, in delivery order. A failed read is
// reported as a test failure and not just as an empty list, so an expected empty result also means
// that the read succeeded. The default range starts at 0 and leaves out negative times.
std::vector<std::int32_t> Counts(IStore& store, std::uint32_t level, std::int64_t from = 0, std::int64_t to = INT64_MAX,
                                 std::int32_t step = 1, std::uint32_t include = 0) {
    CollectingSink sink;
    Result r = store.ReadSamples(level, from, to, step, sink, include);
    QV_EXPECT_OK(r) << r.ToString();
    std::vector<std::int32_t> out;
    for (const Collected& c : sink.samples)
        out.push_back(CountOf(c.buffers.at(0)));
    return out;
}

// The second argument is a length, not an end: Range(4, 9) is 4 to 12.
std::vector<std::int32_t> Range(int first, int n) {
    std::vector<std::int32_t> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = first + i;
    return out;
}

TEST(AlyMemStoreTest, RingKeepsTheNewestStreamsAndSyncMakesThemVisible) {
    auto store = Make(OptionsOf(4, 2));
    EXPECT_EQ(store->SampleCount(0), 0u);
    EXPECT_EQ(store->GetFirstTime(0), 0);
    EXPECT_FALSE(store->IsLevelReaderOpen(0));
    // The answer is true for an empty store and even for level 7, although level 1 is already out
    // of range for SyncLevel below.
    EXPECT_TRUE(store->HasLevelData(7));
    EXPECT_TRUE(Counts(*store, 0).empty());

    // With four samples to a stream, 13 samples make 0-3, 4-7, 8-11 and an open stream holding 12.
    // The ring keeps two completed streams, so 0-3 is dropped and the 9 samples from 4 to 12
    // remain.
    Add(*store, 0, 0, 13);
    EXPECT_EQ(store->StreamCount(0), 3u);  // two completed, one open
    EXPECT_EQ(store->SampleCount(0), 0u);  // not yet synced
    QV_ASSERT_OK(store->Sync());
    EXPECT_TRUE(store->IsLevelReaderOpen(0));
    EXPECT_EQ(store->SampleCount(0), 9u);
    EXPECT_EQ(store->GetFirstTime(0), 4 * kMs);
    EXPECT_EQ(store->GetLastTime(0), 12 * kMs);
    EXPECT_EQ(Counts(*store, 0), Range(4, 9));
    // More samples into the open stream continue it after a sync.
    Add(*store, 0, 13, 2);
    // The open stream now holds 12, 13 and 14, one short of full, so no stream completes and the
    // ring drops nothing: 4 to 14 are 11 samples.
    QV_ASSERT_OK(store->SyncLevel(0));
    EXPECT_EQ(Counts(*store, 0), Range(4, 11));
    EXPECT_EQ(store->SyncLevel(1).Message(), "Level index is out of range.");
}

TEST(AlyMemStoreTest, ReadsBetweenSyncsDoNotHideStreamsFromTheNextSync) {
    auto store = Make(OptionsOf(8, 0));
    // At eight samples to a stream, 75 samples complete nine streams and leave three samples in
    // the tenth. The read that follows must not mark those nine as seen, or the later sync would
    // expose just the newer ones.
    Add(*store, 0, 0, 75);
    EXPECT_TRUE(Counts(*store, 0).empty());  // completed streams read before any sync
    Add(*store, 0, 75, 25);
    QV_ASSERT_OK(store->SyncLevel(0));
    EXPECT_EQ(Counts(*store, 0), Range(0, 100));
}

TEST(AlyMemStoreTest, ReadsAcrossStreams) {
    auto store = Make(OptionsOf(4, 0));
    Add(*store, 0, 0, 16);
    QV_ASSERT_OK(store->Sync());
    // Plain ranges and counted reads: the store suite (measlib/tests).
    EXPECT_EQ(Counts(*store, 0, 4 * kMs, 7 * kMs, 1, 1), Range(3, 6));  // neighbours in other streams
    EXPECT_EQ(Counts(*store, 0, 5 * kMs, 6 * kMs, 1, 1), Range(4, 4));  // neighbours inside the stream
    EXPECT_EQ(Counts(*store, 0, 4 * kMs, 7 * kMs, 1, 2), Range(4, 4));  // only 1 counts as set
    // A negative step starts at the newest sample in the range and walks back, so the counts run
    // from 15 and not from 0.
    EXPECT_EQ(Counts(*store, 0, 0, INT64_MAX, -5), (std::vector<std::int32_t>{15, 10, 5, 0}));
    EXPECT_EQ(Counts(*store, 0, 0, INT64_MAX, 3), (std::vector<std::int32_t>{0, 3, 6, 9, 12, 15}));
    // A range whose start lies after its end is no error: the read succeeds and delivers nothing.
    EXPECT_TRUE(Counts(*store, 0, 9, 8).empty());
    // A stride keeps its pace into the next stream when the range starts or
    // ends inside a stream.
    EXPECT_EQ(Counts(*store, 0, kMs, 14 * kMs, 3), (std::vector<std::int32_t>{1, 4, 7, 10, 13}));
    EXPECT_EQ(Counts(*store, 0, 2 * kMs, 9 * kMs, -3), (std::vector<std::int32_t>{9, 6, 3}));
    CollectingSink strided;
    // Here the third argument is a number of samples, not an end time, and the step counts
    // samples: four samples from 5 ms, two apart, end at 11 ms.
    QV_ASSERT_OK(store->ReadSamplesAt(0, 5 * kMs, 4, 2, strided, 0));
    EXPECT_EQ(strided.Times(), (std::vector<std::int64_t>{5 * kMs, 7 * kMs, 9 * kMs, 11 * kMs}));
    CollectingSink back;
    QV_ASSERT_OK(store->ReadSamplesAt(0, 9 * kMs, 3, -3, back, 0));
    EXPECT_EQ(back.Times(), (std::vector<std::int64_t>{9 * kMs, 6 * kMs, 3 * kMs}));

    CollectingSink none;
    // A count of zero and a step of zero both succeed without delivering a sample; the zero step
    // must not loop on one position.
    QV_ASSERT_OK(store->ReadSamplesAt(0, 0, 0, 1, none, 0));
    QV_ASSERT_OK(store->ReadSamplesAt(0, 0, 5, 0, none, 0));
    EXPECT_TRUE(none.samples.empty());

    // Closing a level discards its samples. The level can be used again without an explicit
    // OpenLevel, and after the next sync the new sample 20 stands alone, with none of the earlier
    // 16 returning.
    QV_ASSERT_OK(store->CloseLevel(0));
    EXPECT_TRUE(Counts(*store, 0).empty());
    Add(*store, 0, 20, 1);
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(Counts(*store, 0), Range(20, 1));
}

// Samples of one time that end one stream and start the next, and streams that
// meet between two times (streams of four samples): every range from and to each sample's time, and from and to half a
// cycle before and after them (ranges that start or end between two samples,
// of one stream or of two), gives the samples of that time in both streams,
// forwards and backwards, with one sample before and one after it when asked
// for; counted reads from each time go on from the first sample of that time,
// or back from the last.
TEST(AlyMemStoreTest, SamplesOfOneTimeAcrossStreamsAreAllRead) {
    // In streams of four, the first list splits into 0 1 2 3, 3 3 4 5, 5 6 7 8 and 8 8 8 9, so the
    // times 3, 5 and 8 each straddle a border. The second has borders in the gaps between 7 and 9
    // and between 10 and 12.
    for (const std::vector<int>& ms : std::vector<std::vector<int>>{{0, 1, 2, 3, 3, 3, 4, 5, 5, 6, 7, 8, 8, 8, 8, 9},
                                                                    {0, 1, 2, 3, 4, 5, 6, 7, 9, 9, 9, 10, 12, 13}}) {
        SCOPED_TRACE(testing::Message() << "times of " << ms.size() << " samples");
        const int n = static_cast<int>(ms.size());
        auto store = Make(OptionsOf(4, 0));
        for (int i = 0; i < n; ++i)
            QV_ASSERT_OK(store->AddSample(0, TestSample(ms[i] * kMs, {Image(i * 0.5, i)})));
        QV_ASSERT_OK(store->Sync());
        ASSERT_EQ(store->SampleCount(0), static_cast<std::uint32_t>(n));
        const auto counts = [](const CollectingSink& sink) {
            std::vector<std::int32_t> out;
            for (const Collected& c : sink.samples)
                out.push_back(CountOf(c.buffers.at(0)));
            return out;
        };
        for (int from = 0; from < n; ++from) {
            for (int to = from; to < n; ++to) {
                for (const std::int64_t off : {std::int64_t{0}, kMs / 2}) {
                    // All sample times are whole milliseconds, so with the half-millisecond offset
                    // neither end of the range meets a sample, yet the same samples lie inside.
                    const std::int64_t a = ms[from] * kMs - off;
                    const std::int64_t b = ms[to] * kMs + off;
                    for (const std::uint32_t include : {0u, 1u}) {
                        SCOPED_TRACE(testing::Message() << "from " << a << " to " << b << (include ? ", around" : ""));
                        std::vector<std::int32_t> expected;
                        for (int i = 0; i < n; ++i) {
                            const std::int64_t t = ms[i] * kMs;
                            const bool in = t >= a && t <= b;
                            // The times never decrease, so this picks at most one sample: the last
                            // one before the range. For a range from 4 ms in the first list that
                            // is index 5, the last of the three samples at 3 ms, and not all
                            // three. The line below mirrors it for the first sample after the
                            // range.
                            const bool before = include && i + 1 < n && t < a && ms[i + 1] * kMs >= a;
                            const bool after = include && i > 0 && t > b && ms[i - 1] * kMs <= b;
                            if (in || before || after)
                                expected.push_back(i);
                        }
                        EXPECT_EQ(Counts(*store, 0, a, b, 1, include), expected);
                        // A backward read has to deliver the same set in exact reverse, with the
                        // added neighbours at the opposite ends.
                        std::reverse(expected.begin(), expected.end());
                        EXPECT_EQ(Counts(*store, 0, a, b, -1, include), expected);
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << "counted from sample " << from);
            std::vector<std::int32_t> onward, back;
            // The search goes by time, not by index: starting from index 4, the middle sample at 3
            // ms in the first list, a forward read gives 3, 4, 5 and a backward read 5, 4, 3. Near
            // either end fewer than three samples may be left, and the read then returns those.
            for (int i = 0; i < n && onward.size() < 3; ++i)
                if (ms[i] >= ms[from])
                    onward.push_back(i);
            for (int i = n - 1; i >= 0 && back.size() < 3; --i)
                if (ms[i] <= ms[from])
                    back.push_back(i);
            CollectingSink forward;
            QV_ASSERT_OK(store->ReadSamplesAt(0, ms[from] * kMs, 3, 1, forward, 0));
            EXPECT_EQ(counts(forward), onward);
            CollectingSink backward;
            QV_ASSERT_OK(store->ReadSamplesAt(0, ms[from] * kMs, 3, -1, backward, 0));
            EXPECT_EQ(counts(backward), back);
        }
    }
}

TEST(AlyMemStoreTest, KeysAreDcTimeAndStreamsMayEndAtOneTime) {
    // File-time stamps: the key of a stream ending at the file time of
    // 2000-01-01 is 0.
    auto store = Make(OptionsOf(1, 0, false));
    QV_ASSERT_OK(store->AddSample(0, TestSample(125911584000000000LL, {Image(0, 1)})));
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(store->GetFirstTime(0), 0);
    EXPECT_EQ(store->GetLastTime(0), 0);
    // Streams ending where the one before ended are filed after it, and the
    // store goes on taking samples.
    QV_ASSERT_OK(store->AddSample(0, TestSample(125911584000000000LL, {Image(0, 2)})));
    QV_ASSERT_OK(store->AddSample(0, TestSample(125911584000000000LL, {Image(0, 3)})));
    // File time counts in 100 ns ticks, so 10000 more ticks put this sample 1 ms later, outside
    // the range 0 to 0 read below.
    QV_ASSERT_OK(store->AddSample(0, TestSample(125911584000010000LL, {Image(0, 4)})));
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(store->StreamCount(0), 4u);
    EXPECT_EQ(Counts(*store, 0), Range(1, 4));
    EXPECT_EQ(Counts(*store, 0, 0, 0), Range(1, 3));
    EXPECT_EQ(Counts(*store, 0, 0, INT64_MAX, -1), (std::vector<std::int32_t>{4, 3, 2, 1}));

    // In a ring, the oldest of them goes first.
    auto ring = Make(OptionsOf(2, 2));
    // i / 5 gives samples 0-4 the time 0 and 5-7 the time 1 ms. The streams 0-1 and 2-3 both end
    // at 0, so removal has to tell apart streams with equal keys. The fourth stream is full with
    // sample 7 and counts towards the limit of two, which leaves 4 to 7.
    for (int i = 0; i < 8; ++i)
        QV_ASSERT_OK(ring->AddSample(0, TestSample((i / 5) * kMs, {Image(0, i)})));
    QV_ASSERT_OK(ring->Sync());
    EXPECT_EQ(Counts(*ring, 0), Range(4, 4));

    // A reader's DC times are converted for a file-time stream.
    auto fromReader = Make(OptionsOf(2, 0, false));
    ListReader reader({{0, Image(0, 0)}, {kMs, Image(0, 1)}, {2 * kMs, Image(0, 2)}});
    // AddSample takes stamps in the store's own unit, whereas AddSamples gets DC times from the
    // reader and has to convert them; without that the last time would not read back as 2 ms.
    QV_ASSERT_OK(fromReader->AddSamples(0, reader));
    QV_ASSERT_OK(fromReader->Sync());
    EXPECT_EQ(fromReader->GetLastTime(0), 2 * kMs);
    EXPECT_EQ(Counts(*fromReader, 0), Range(0, 3));
}

TEST(AlyMemStoreTest, PropertiesAndRefusals) {
    AlyMemStoreOptions options = OptionsOf(8, 0, false);
    options.settings.cycleTime = 10000;
    auto store = Make(options);
    EXPECT_EQ(store->GetName(), "Quivane Analytics Memory Store");
    // The cycleTime property is in 100 ns ticks whichever unit the store uses, and cycleTimeNs
    // gives the same span in nanoseconds: 10000 * 100 = 1000000. The second store below is set up
    // in nanoseconds and reports the same pair.
    EXPECT_EQ(*store->GetProperty("cycleTime"), "10000");
    EXPECT_EQ(*store->GetProperty("cycleTimeNs"), "1000000");
    EXPECT_EQ(*store->GetProperty("dcTime"), "false");
    EXPECT_EQ(*store->GetProperty("dataSize"), "12");
    EXPECT_EQ(*store->GetProperty("blockSize"), "16");
    EXPECT_EQ(*store->GetProperty("version"), "1.0.0");
    EXPECT_FALSE(*store->HasProperty("blockCompression"));
    EXPECT_EQ(store->Settings().dataSize, 12u);
    EXPECT_EQ(store->OpenLevel(1).Message(), "Level index is out of range.");
    EXPECT_EQ(store->AddSample(1, TestSample(0, {Image(0, 0)})).Message(), "Level index is out of range.");
    // This store has a fixed cycle time and refuses to widen its covered range; the event-based
    // store in a later test accepts the same call.
    EXPECT_EQ(store->WidenCoveredRange(5).Code(), 0x701u);

    AlyMemStoreOptions dc = OptionsOf(8, 0, true);
    dc.settings.cycleTime = 1000000;
    auto second = Make(dc);
    EXPECT_EQ(*second->GetProperty("cycleTime"), "10000");
    EXPECT_EQ(*second->GetProperty("cycleTimeNs"), "1000000");

    AlyMemStoreOptions empty;
    AlyMemStoreOptions::Init(empty, true);
    auto bare = std::make_shared<AlyMemStore>();
    // Missing symbols are found by the first of the two opening calls, so Make, which expects
    // success, can't be used here.
    EXPECT_EQ(bare->Open(empty, nullptr, nullptr).Message(),
              "Failed to transform input symbols. Data level contains no symbols.");
}

// A memory store whose feature level has symbols of its own.
class TwoLevelMemStore : public AlyMemStore {
  public:
    // The base runs first, and its failure ends the override early. Level 1 then gets the same two
    // symbols that OptionsOf gives the input, so the images written by Add fit both levels.
    Result TransformSymbols(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor,
                            const std::vector<FeatureSymbol>& features, const std::vector<TypeEntryPtr>& types,
                            FeatureProvider* provider) override {
        QV_TRY(AlyMemStore::TransformSymbols(maxLevel, step, factor, features, types, provider));
        const std::vector<Cfg::Symbol> outputs = TwoSymbols();
        QV_TRY(SetSymbols(1, outputs, {}));
        return InitDynamicSymbols(1, outputs);
    }
};

TEST(AlyMemStoreTest, HigherLevelsDivideTheirBuffers) {
    auto store = std::make_shared<TwoLevelMemStore>();
    AlyMemStoreOptions options = OptionsOf(64, 0);
    options.maxLevel = 1;
    QV_ASSERT_OK(store->Open(options, nullptr, nullptr));
    QV_ASSERT_OK(store->Open());
    EXPECT_EQ(store->StepSize(1), static_cast<std::uint64_t>(16 * kMs));
    // A level-1 stream holds 64 / 16 = 4 samples.
    Add(*store, 1, 0, 4, 16 * kMs);
    EXPECT_EQ(store->StreamCount(1), 1u);
    Add(*store, 1, 4, 1, 16 * kMs);
    EXPECT_EQ(store->StreamCount(1), 2u);
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(Counts(*store, 1), Range(0, 5));
    // The samples were written straight to level 1, and nothing of them appears in level 0.
    EXPECT_EQ(store->SampleCount(0), 0u);
}

// Codec streams, with block compression and without, at times on the cycle,
// off it (a clock with jitter) and with no fixed sample rate: every sample at
// its own time (the images' first bytes hold a symbol, not the time).
TEST(AlyMemStoreTest, CodecCompressedStreamsRoundTrip) {
    const struct {
        const char* name;
        std::int64_t cycle;
        std::int64_t jitter;
    } shapes[] = {{"on the cycle", kMs, 0}, {"off the cycle", kMs, 300000}, {"no fixed sample rate", 0, 300000}};
    for (const auto& [name, cycle, jitter] : shapes)
        for (const bool blocks : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (blocks ? ", blocks" : ""));
            // The product is taken before the remainder. A jitter of 0 gives i * 40503 % 1 = 0,
            // exactly on the cycle. With 300000, sample 8 is shifted by 324024 % 300001 = 24023
            // ns. The shift stays below one millisecond, so the times still rise strictly.
            const auto timeOf = [&](int i) { return i * kMs + i * 40503 % (jitter + 1); };
            AlyMemStoreOptions options = OptionsOf(32, 0);
            options.settings.cycleTime = cycle;
            options.imageReader = true;
            Cfg::Type rules;
            // This name hides the one of the outer loop: it is the symbol the rule applies to, not
            // the label of the shape.
            for (const auto& [name, codec] :
                 {std::pair<const char*, const char*>{"value", "Plain"}, {"count", "LinearInt"}}) {
                Cfg::MemberInfo rule;
                rule.Name = name;
                rule.Properties.emplace_back("Codec", codec);
                rules.MemberInfos.push_back(rule);
            }
            options.codecRules = {rules};
            options.settings.blockCompression = blocks;
            options.settings.blockCompressionMethod = blocks ? 1 : 0;
            auto store = Make(options);
            // At 32 samples to a stream, 100 samples fill three streams and leave four in a
            // fourth, so full and partly filled streams are both read back.
            for (int i = 0; i < 100; ++i)
                QV_ASSERT_OK(store->AddSample(0, TestSample(timeOf(i), {Image(i * 0.5, i)})));
            QV_ASSERT_OK(store->Sync());
            EXPECT_EQ(store->SampleCount(0), 100u);
            EXPECT_EQ(store->GetLastTime(0), timeOf(99));
            CollectingSink sink;
            QV_ASSERT_OK(store->ReadSamples(0, 0, INT64_MAX, 1, sink, 0));
            ASSERT_EQ(sink.samples.size(), 100u);
            for (int i = 0; i < 100; ++i) {
                // Times and image bytes are compared exactly, without tolerance, so the codecs
                // have to be lossless even for stamps off the cycle.
                EXPECT_EQ(sink.samples[i].timestamp, timeOf(i));
                EXPECT_EQ(sink.samples[i].buffers[0], Image(i * 0.5, i)) << i;
            }
        }
}

TEST(AlyMemStoreTest, CoveredStopReachesTheNextFullStream) {
    AlyMemStoreOptions options = OptionsOf(2, 0);
    options.settings.cycleTime = 0;
    auto store = Make(options);
    EXPECT_TRUE(store->IsEventBased());
    QV_ASSERT_OK(store->WidenCoveredRange(50 * kMs));  // no stream yet: only recorded
    // These two samples, at 1 ms and 2 ms, fill one stream, which takes over the stop recorded
    // before it existed. The covered stop becomes 50 ms while the last sample time stays at 2 ms.
    Add(*store, 0, 1, 2);
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(store->GetCoveredStop(0), 50 * kMs);
    EXPECT_EQ(store->GetLastTime(0), 2 * kMs);
}

TEST(AlyMemStoreTest, ThreadsShareOneStoreThroughTheWrapper) {
    SynchronizedStore store(Make(OptionsOf(8, 0)));
    constexpr int kSamples = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The destructor sets the flag on every way out of the thread, including the early return
        // of a failed check. Without it the reader would loop forever and its join would hang.
        struct Finish {
            std::atomic<bool>& flag;
            ~Finish() { flag = true; }
        } finish{done};
        for (int i = 0; i < kSamples; ++i) {
            QV_ASSERT_OK(store.AddSample(0, TestSample(i * kMs, {Image(i, i)})));
            // Syncs follow samples 99, 199 and so on. 100 is no multiple of 8, so many of them
            // catch a partly filled stream that the writer goes on filling while the reader reads.
            if (i % 100 == 99) {
                QV_ASSERT_OK(store.SyncLevel(0));
            }
        }
    });
    std::thread reader([&] {
        while (!done) {
            CollectingSink sink;
            QV_ASSERT_OK(store.ReadSamples(0, 0, INT64_MAX, 1, sink, 0));
            // How many samples a read sees depends on timing, so the length is not checked. What
            // it does see must be an unbroken run from sample 0, with count i at position i and no
            // gap, repeat or swap.
            for (std::size_t i = 0; i < sink.samples.size(); ++i)
                ASSERT_EQ(CountOf(sink.samples[i].buffers[0]), static_cast<std::int32_t>(i));
        }
    });
    writer.join();
    reader.join();
    QV_ASSERT_OK(store.Sync());
    EXPECT_EQ(store.SampleCount(0), static_cast<std::uint32_t>(kSamples));
}

}  // namespace aly_mem_store_test
}  // namespace
}  // namespace QvMeasSrv
