// What every store of the library promises through IStore, run against each
// of them: samples written and synced read back in order with their times,
// time ranges and counted reads, reopening what was written, and levels the
// store does not have. What a store does on its own (rings, rotation, file
// layouts, strides, neighbours, published views) stays in its own tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measlib/formats/export_stores.h"
#include "measlib/formats/hrl/hrl_store.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/aly_mem_store.h"
#include "measlib/testing/scratch_dir.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using Testing::Bytes;
using Testing::CollectingSink;
using Testing::ScratchDir;
using Testing::TestSample;

constexpr std::int64_t kT0 = 820540800LL * 1000000000;
constexpr std::int64_t kStep = 10000000;  // 10 ms
constexpr int kSamples = 25;

// An LREAL "value" at 0 and a DINT "count" at 8: 12 bytes, no gaps, so every
// file layout holds it as it stands.
std::vector<Cfg::Symbol> SuiteSymbols() {
    return {Cfg::Symbol("value", TypeId::LREAL, 0), Cfg::Symbol("count", TypeId::DINT, 8)};
}

std::vector<Cfg::QuerySymbol> SuiteQuerySymbols() {
    std::vector<Cfg::QuerySymbol> out;
    for (const Cfg::Symbol& s : SuiteSymbols())
        out.emplace_back(s, 0);
    return out;
}

Bytes SuiteImage(int i) {
    Bytes image(12);
    const double value = 0.25 * i - 3;
    const std::int32_t count = 1000 * i - 7;
    std::memcpy(image.data(), &value, 8);
    std::memcpy(image.data() + 8, &count, 4);
    return image;
}

std::int64_t TimeOf(int i) { return kT0 + i * kStep; }

using StorePtr = std::shared_ptr<IStore>;

// How the suite makes one kind of store. `create` makes a writable, opened
// store under the scratch folder; `reopen` opens what it wrote for reading
// (absent for a store that keeps nothing past its life).
struct StoreKind {
    std::string name;
    std::function<Result(const ScratchDir&, StorePtr&)> create;
    std::function<Result(const ScratchDir&, StorePtr&)> reopen;
    // How far a time read back may lie from the one written: MAT files keep
    // times as real numbers of seconds.
    std::int64_t timeTolerance = 0;
    // Whether a reopened store reads the written image (MAT files hold every
    // number as a real, so the reopened layout is the file's own).
    bool reopenKeepsImage = true;
};

void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

template <class S, class Setup>
Result OpenAs(StorePtr& out, Setup setup) {
    auto store = std::make_shared<S>();
    QV_TRY(setup(*store));
    QV_TRY(store->Open());
    out = store;
    return Result();
}

std::vector<StoreKind> AllStoreKinds() {
    std::vector<StoreKind> kinds;
    kinds.push_back({"Memory",
                     [](const ScratchDir&, StorePtr& out) {
                         return OpenAs<AlyMemStore>(out, [](AlyMemStore& s) {
                             AlyMemStoreOptions options;
                             AlyMemStoreOptions::Init(options, true);
                             options.settings.samplesPerBuffer = 8;
                             options.settings.cycleTime = kStep;
                             for (const Cfg::Symbol& symbol : SuiteSymbols())
                                 options.symbols.emplace_back(symbol, 0);
                             return s.Open(options, nullptr, nullptr);
                         });
                     },
                     nullptr});
    kinds.push_back({"AnalyticsFiles",
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<AlyFileStore>(out, [&](AlyFileStore& s) {
                             AlyFileStoreInfo info;
                             InitAlyFileStoreInfo(info, true);
                             info.settings.samplesPerBuffer = 4;
                             info.settings.cycleTime = kStep;
                             info.buffersPerFile = 2;
                             for (const Cfg::Symbol& symbol : SuiteSymbols())
                                 info.featureSymbols.emplace_back(symbol, 0);
                             return s.CreateWriter(dir / "aly", info, nullptr, nullptr);
                         });
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<AlyFileStore>(
                             out, [&](AlyFileStore& s) { return s.OpenPath(dir / "aly", 0, false); });
                     }});
    kinds.push_back({"Csv",
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<CsvStore>(out, [&](CsvStore& s) {
                             CsvStoreOptions options;
                             options.querySymbols = SuiteQuerySymbols();
                             options.precision = 17;
                             return s.Create(dir / "out.csv", options);
                         });
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<CsvStore>(out, [&](CsvStore& s) { return s.OpenPath(dir / "out.csv"); });
                     }});
    kinds.push_back({"Comtrade",
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<ComtradeStore>(out, [&](ComtradeStore& s) {
                             ComtradeStoreOptions options;
                             options.querySymbols = SuiteQuerySymbols();
                             options.samplesPerBuffer = 3;
                             return s.Create(dir / "rec", options);
                         });
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<ComtradeStore>(out, [&](ComtradeStore& s) { return s.OpenPath(dir / "rec"); });
                     }});
    kinds.push_back({"Diadem",
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<DiademStore>(out, [&](DiademStore& s) {
                             DiademStoreOptions options;
                             options.querySymbols = SuiteQuerySymbols();
                             options.samplesPerBuffer = 3;
                             return s.Create(dir / "set", options);
                         });
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<DiademStore>(out, [&](DiademStore& s) { return s.OpenPath(dir / "set"); });
                     }});
    kinds.push_back({"Mat",
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<MatFileStore>(out, [&](MatFileStore& s) {
                             MatFileStoreOptions options;
                             options.querySymbols = SuiteQuerySymbols();
                             options.samplesPerBuffer = 4;
                             return s.Create(dir / "run.mat", options);
                         });
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<MatFileStore>(out, [&](MatFileStore& s) { return s.OpenPath(dir / "run.mat"); });
                     },
                     1000, false});
    kinds.push_back({"Tdms",
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<TdmsStore>(out, [&](TdmsStore& s) {
                             TdmsStoreOptions options;
                             options.querySymbols = SuiteQuerySymbols();
                             options.samplesPerBuffer = 4;
                             return s.Create(dir / "run.tdms", options);
                         });
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<TdmsStore>(out, [&](TdmsStore& s) { return s.OpenPath(dir / "run.tdms"); });
                     }});
    kinds.push_back({"Hrl",
                     [](const ScratchDir& dir, StorePtr& out) {
                         auto store = std::make_shared<HrlStore>();
                         HrlWriterOptions options;
                         options.path = dir / "run.hrlx";
                         options.symbols = {Cfg::Symbol("value", TypeId::LREAL, 0xFFFFFFFFu),
                                            Cfg::Symbol("count", TypeId::DINT, 0xFFFFFFFFu)};
                         options.sampleTime = kStep;
                         QV_TRY(store->OpenWriter(options));
                         out = store;
                         return Result();
                     },
                     [](const ScratchDir& dir, StorePtr& out) {
                         return OpenAs<HrlStore>(out, [&](HrlStore& s) { return s.OpenRecording(dir / "run.hrlx"); });
                     }});
    return kinds;
}

class StoreSuite : public ::testing::TestWithParam<StoreKind> {
  protected:
    // A writable store of the kind, or a failed assertion.
    StorePtr Create() {
        StorePtr store;
        Result r = GetParam().create(dir_, store);
        EXPECT_TRUE(r.IsOk()) << r.ToString();
        return store;
    }

    static void Fill(IStore& store, int first, int n) {
        for (int i = first; i < first + n; ++i) {
            Result r = store.AddSample(0, TestSample(TimeOf(i), {SuiteImage(i)}));
            ASSERT_TRUE(r.IsOk()) << i << ": " << r.ToString();
        }
    }

    // The sample numbers a read returns, each checked against its time and,
    // unless told otherwise, its image.
    static std::vector<int> Numbers(const CollectingSink& sink, bool images = true) {
        const std::int64_t tolerance = GetParam().timeTolerance;
        std::vector<int> out;
        for (const Testing::Collected& c : sink.samples) {
            const std::int64_t offset = c.timestamp - kT0;
            const int i = static_cast<int>((offset + (offset >= 0 ? kStep / 2 : -kStep / 2)) / kStep);
            EXPECT_LE(std::abs(c.timestamp - TimeOf(i)), tolerance) << "sample " << i;
            if (images) {
                EXPECT_EQ(c.buffers.at(0), SuiteImage(i)) << "sample " << i;
            }
            out.push_back(i);
        }
        return out;
    }

    static void ExpectTime(std::int64_t got, std::int64_t want) {
        EXPECT_LE(std::abs(got - want), GetParam().timeTolerance) << got << " for " << want;
    }

    static std::vector<int> Read(IStore& store, std::int64_t from, std::int64_t to, bool images = true) {
        CollectingSink sink;
        Result r = store.ReadSamples(0, from, to, 1, sink, 0);
        EXPECT_TRUE(r.IsOk()) << r.ToString();
        return Numbers(sink, images);
    }

    static std::vector<int> Seq(int first, int last) {
        std::vector<int> out;
        for (int i = first; i <= last; ++i)
            out.push_back(i);
        return out;
    }

    ScratchDir dir_;
};

TEST_P(StoreSuite, SyncedSamplesReadBackInOrder) {
    StorePtr store = Create();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->IsWritable());
    EXPECT_GE(store->LevelCount(), 1u);
    EXPECT_EQ(store->DataSize(0), 12u);
    Fill(*store, 0, kSamples);
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(store->SampleCount(0), static_cast<std::uint32_t>(kSamples));
    ExpectTime(store->GetFirstTime(0), TimeOf(0));
    ExpectTime(store->GetLastTime(0), TimeOf(kSamples - 1));
    EXPECT_EQ(Read(*store, INT64_MIN, INT64_MAX), Seq(0, kSamples - 1));

    // Samples after a sync join those before it.
    Fill(*store, kSamples, 5);
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(store->SampleCount(0), static_cast<std::uint32_t>(kSamples + 5));
    EXPECT_EQ(Read(*store, INT64_MIN, INT64_MAX), Seq(0, kSamples + 4));
    QV_EXPECT_OK(store->Close());
}

TEST_P(StoreSuite, RangesAndCountedReads) {
    StorePtr store = Create();
    ASSERT_NE(store, nullptr);
    Fill(*store, 0, kSamples);
    QV_ASSERT_OK(store->Sync());

    // Both ends count; ends between samples take the samples inside.
    EXPECT_EQ(Read(*store, TimeOf(5), TimeOf(9)), Seq(5, 9));
    EXPECT_EQ(Read(*store, TimeOf(5) - kStep / 2, TimeOf(9) + kStep / 2), Seq(5, 9));
    EXPECT_EQ(Read(*store, TimeOf(7), TimeOf(7)), Seq(7, 7));
    EXPECT_EQ(Read(*store, TimeOf(20), INT64_MAX), Seq(20, kSamples - 1));
    EXPECT_TRUE(Read(*store, TimeOf(kSamples) + 1, INT64_MAX).empty());
    EXPECT_TRUE(Read(*store, INT64_MIN, TimeOf(0) - kStep / 2).empty());

    CollectingSink at;
    QV_ASSERT_OK(store->ReadSamplesAt(0, TimeOf(3), 6, 1, at, 0));
    EXPECT_EQ(Numbers(at), Seq(3, 8));
    CollectingSink pastTheEnd;
    QV_ASSERT_OK(store->ReadSamplesAt(0, TimeOf(kSamples - 2), 10, 1, pastTheEnd, 0));
    EXPECT_EQ(Numbers(pastTheEnd), Seq(kSamples - 2, kSamples - 1));
    QV_EXPECT_OK(store->Close());
}

// Stores kept past their life and opened again by path (all but the memory store).
class ReopenedStoreSuite : public StoreSuite {};

std::vector<StoreKind> ReopenableStoreKinds() {
    std::vector<StoreKind> kinds;
    for (StoreKind& kind : AllStoreKinds())
        if (kind.reopen)
            kinds.push_back(std::move(kind));
    return kinds;
}

TEST_P(ReopenedStoreSuite, ReopenedStoreHoldsWhatWasClosed) {
    {
        StorePtr store = Create();
        ASSERT_NE(store, nullptr);
        Fill(*store, 0, kSamples);
        QV_ASSERT_OK(store->Sync());
        Fill(*store, kSamples, 3);  // not synced: the close writes them
        QV_ASSERT_OK(store->Close());
    }
    StorePtr reopened;
    Result r = GetParam().reopen(dir_, reopened);
    QV_ASSERT_OK(r) << r.ToString();
    EXPECT_TRUE(reopened->IsReadable());
    EXPECT_EQ(reopened->SampleCount(0), static_cast<std::uint32_t>(kSamples + 3));
    ExpectTime(reopened->GetFirstTime(0), TimeOf(0));
    ExpectTime(reopened->GetLastTime(0), TimeOf(kSamples + 2));
    EXPECT_EQ(reopened->StepSize(0), static_cast<std::uint64_t>(kStep));
    const bool images = GetParam().reopenKeepsImage;
    EXPECT_EQ(Read(*reopened, INT64_MIN, INT64_MAX, images), Seq(0, kSamples + 2));
    EXPECT_EQ(Read(*reopened, TimeOf(20), TimeOf(22), images), Seq(20, 22));
    QV_EXPECT_OK(reopened->Close());
}

TEST_P(StoreSuite, LevelsItDoesNotHaveAreRefused) {
    StorePtr store = Create();
    ASSERT_NE(store, nullptr);
    Fill(*store, 0, 3);
    QV_ASSERT_OK(store->Sync());
    const std::uint32_t missing = store->LevelCount() + 3;
    EXPECT_EQ(store->DataSize(missing), 0u);
    EXPECT_EQ(store->SampleCount(missing), 0u);
    EXPECT_FALSE(store->OpenLevel(missing).IsOk());
    CollectingSink sink;
    // The analytics stores read nothing from a level they do not have and
    // succeed; the Hrl store refuses the level.
    const Result read = store->ReadSamples(missing, INT64_MIN, INT64_MAX, 1, sink, 0);
    EXPECT_EQ(read.IsOk(), GetParam().name != "Hrl") << read.Message();
    EXPECT_TRUE(sink.samples.empty());
    // Nothing of the refusals reached the data.
    EXPECT_EQ(Read(*store, INT64_MIN, INT64_MAX), Seq(0, 2));
    QV_EXPECT_OK(store->Close());
}

// Images shorter or longer than the store's differ per store (the export
// stores fill a short one up with zeros); an empty one no store takes.
TEST_P(StoreSuite, EmptySampleIsRefused) {
    StorePtr store = Create();
    ASSERT_NE(store, nullptr);
    Fill(*store, 0, 3);
    EXPECT_FALSE(store->AddSample(0, TestSample(TimeOf(3), {Bytes()})).IsOk());
    Fill(*store, 3, 2);
    QV_ASSERT_OK(store->Sync());
    EXPECT_EQ(Read(*store, INT64_MIN, INT64_MAX), Seq(0, 4));
    QV_EXPECT_OK(store->Close());
}

TEST_P(ReopenedStoreSuite, MissingStoreIsNotOpened) {
    StorePtr store;
    EXPECT_FALSE(GetParam().reopen(dir_, store).IsOk());
    EXPECT_EQ(store, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreSuite, ::testing::ValuesIn(AllStoreKinds()),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Stores, ReopenedStoreSuite, ::testing::ValuesIn(ReopenableStoreKinds()),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });

}  // namespace
}  // namespace QvMeasSrv
