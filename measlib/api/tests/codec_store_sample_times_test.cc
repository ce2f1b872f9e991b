// A codec-compressed store read through the file functions' sample loop:
// every sample with its image and its time, in DC time and in file time,
// for times on either side of the start of DC time and cycles of any
// length, across batches and data files, stopped anywhere and stepped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_upload.h"
#include "measlib/api/stream_options.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/foundation/time_base.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/stream_decoders.h"
#include "measlib/testing/scratch_dir.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"
#include "stream_handle_internal.h"

namespace QvMeasSrv {
namespace {

struct Image {
    std::int32_t counter;
    std::int32_t pad;
    double value;
};
static_assert(sizeof(Image) == 16);

// A codec store of an upload: batches of `samplesPerBuffer`, data files of
// `buffersPerFile` batches, the cycle `cycle` (0: none).
AlyFileStoreInfo StoreInfoOf(const QvKpw::SymbolAndTypeUpload& upload, std::uint32_t samplesPerBuffer,
                             std::uint32_t buffersPerFile, std::int64_t cycle, bool dcTime = true) {
    AlyFileStoreInfo info;
    InitAlyFileStoreInfo(info, dcTime);
    info.settings.samplesPerBuffer = samplesPerBuffer;
    info.settings.cycleTime = cycle;
    info.buffersPerFile = buffersPerFile;
    // The types as the file functions resolve a caller's upload: nothing
    // enters the process's type catalogue.
    std::vector<Cfg::Symbol> symbols;
    QV_EXPECT_OK(ResolveUploadDataTypes(upload, &info.typeEntries));
    QV_EXPECT_OK(UploadImageDataSize(upload, &symbols));
    for (const Cfg::Symbol& s : symbols)
        info.featureSymbols.emplace_back(s, 0);
    return info;
}

// The counter LinearInt, the value SmoothFloat; the counter lies in the
// first 8 bytes, which the images' times do not take.
AlyFileStoreInfo CodecStoreInfo(std::int64_t cycle) {
    return StoreInfoOf(Testing::CodecUpload("LinearInt", "SmoothFloat"), 1000, 3, cycle);
}

// An image whose first 8 bytes no symbol holds: the store keeps each
// sample's time there, from the codec.
struct Timed {
    std::int64_t time;  // left to the reader
    std::int32_t counter;
    std::int32_t pad;
    double value;
};
static_assert(sizeof(Timed) == 24);

// The upload of `Timed`: the counter NoisyInt, the value SmoothFloat.
QvKpw::SymbolAndTypeUpload TimedUpload() {
    Cfg::Type rules;
    for (const char* name : {"counter", "value"}) {
        Cfg::MemberInfo rule;
        rule.Name = name;
        rule.Properties.emplace_back("Codec", name[0] == 'c' ? "NoisyInt" : "SmoothFloat");
        rules.MemberInfos.push_back(rule);
    }
    auto plain = BuildSymbolUpload({Cfg::Symbol("counter", TypeId::DINT, 8), Cfg::Symbol("value", TypeId::LREAL, 16)},
                                   static_cast<ITypeResolver*>(nullptr));
    QvKpw::SymbolAndTypeUpload upload;
    QV_EXPECT_OK(plain);
    if (plain.IsOk()) {
        QV_EXPECT_OK(AugmentUploadWithCodecRules(*plain, {rules}, upload));
    }
    return upload;
}

// Writes sample i of n at timeOf(i) (DC time) with the counter i and the
// value i / 4.
template <typename TimeOf>
void WriteCounted(const std::string& path, const AlyFileStoreInfo& info, int n, TimeOf timeOf) {
    auto writer = std::make_shared<AlyFileStore>();
    QV_ASSERT_OK(writer->CreateWriter(path, info, nullptr, nullptr));
    QV_ASSERT_OK(writer->Open());
    for (int i = 0; i < n; ++i) {
        const Image image{i, 0, i * 0.25};
        Testing::Bytes bytes(sizeof image);
        std::memcpy(bytes.data(), &image, sizeof image);
        QV_ASSERT_OK(writer->AddSample(0, Testing::TestSample(timeOf(i), std::vector<Testing::Bytes>{bytes})));
    }
    QV_ASSERT_OK(writer->Close());
}

// Writes sample i at dcTimes[i] with the counter counterOf(i) and the value i / 4.
template <typename CounterOf>
void WriteTimed(const std::string& path, const AlyFileStoreInfo& info, const std::vector<std::int64_t>& dcTimes,
                CounterOf counterOf) {
    auto writer = std::make_shared<AlyFileStore>();
    QV_ASSERT_OK(writer->CreateWriter(path, info, nullptr, nullptr));
    QV_ASSERT_OK(writer->Open());
    for (std::size_t i = 0; i < dcTimes.size(); ++i) {
        const int n = static_cast<int>(i);
        const Timed image{0, counterOf(n), 0, n * 0.25};
        Testing::Bytes bytes(sizeof image);
        std::memcpy(bytes.data(), &image, sizeof image);
        QV_ASSERT_OK(writer->AddSample(0, Testing::TestSample(dcTimes[i], std::vector<Testing::Bytes>{bytes})));
    }
    QV_ASSERT_OK(writer->Close());
}

struct Read {
    std::vector<std::int32_t> counters;
    std::vector<std::int64_t> times;
    bool valuesMatch = true;
    std::size_t stopAfter = 0;
};

std::int32_t Collect(const void* data, std::uint32_t size, std::int64_t time, void* context) {
    auto& read = *static_cast<Read*>(context);
    Image image{};
    if (size == sizeof image)
        std::memcpy(&image, data, sizeof image);
    read.valuesMatch = read.valuesMatch && size == sizeof image && image.value == image.counter * 0.25;
    read.counters.push_back(image.counter);
    read.times.push_back(time);
    return read.stopAfter != 0 && read.counters.size() >= read.stopAfter ? 1 : 0;
}

// File time of a DC time as the file functions give it: a hundredth of it,
// rounded towards zero, after the start of DC time.
std::int64_t FileTimeOf(std::int64_t dcTime) { return dcTime / 100 + 125911584000000000; }

TEST(CodecStoreSampleTimes, EverySampleAtItsTimeInEitherTimeBase) {
    struct Shape {
        const char* name;
        std::int64_t first;  // DC time
        std::int64_t cycle;
    };
    const Shape shapes[] = {
        {"a millisecond from 5 s on", 5000000000, 1000000},
        {"a millisecond from a time of no whole hundred", 5000000037, 1000000},
        {"from before the start of DC time to after it", -3000000037, 1000000},
        {"all before the start of DC time", -9000000000, 1000000},
        {"a cycle of no whole hundred", 1000000000, 150},
    };
    constexpr int kSamples = 7000;  // data files of 3,000, 3,000 and 1,000; batches of 1,000
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Testing::ScratchDir dir;
        WriteCounted(dir.Path(), CodecStoreInfo(shape.cycle), kSamples,
                     [&](int i) { return shape.first + i * shape.cycle; });
        if (testing::Test::HasFatalFailure())
            return;
        auto reader = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
        QV_ASSERT_OK(reader->Open());
        ASSERT_EQ(reader->SampleCount(0), static_cast<std::uint64_t>(kSamples));
        const auto dcTimeOf = [&](int i) { return shape.first + i * shape.cycle; };
        struct Case {
            int from;
            int to;
            std::int32_t step;
            std::size_t stopAfter;
        };
        const Case cases[] = {
            {0, kSamples - 1, 1, 0},    {0, kSamples - 1, 1, 1},    {0, kSamples - 1, 1, 999},
            {0, kSamples - 1, 1, 1000}, {0, kSamples - 1, 1, 1001}, {0, kSamples - 1, 1, 3001},
            {0, kSamples - 1, 1, 6999}, {1500, 4500, 1, 0},         {7, kSamples - 1, 3, 0},
            {2999, 3000, 1, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.from << ".." << c.to << " step " << c.step << " stop after " << c.stopAfter);
            // The samples asked for, each step-th from the first.
            std::vector<std::int32_t> counters;
            std::vector<std::int64_t> dcTimes;
            std::vector<std::int64_t> fileTimes;
            for (int i = c.from; i <= c.to; i += c.step) {
                if (c.stopAfter != 0 && counters.size() == c.stopAfter)
                    break;
                counters.push_back(i);
                dcTimes.push_back(dcTimeOf(i));
                fileTimes.push_back(FileTimeOf(dcTimeOf(i)));
            }
            for (const bool dcTime : {true, false}) {
                SCOPED_TRACE(dcTime ? "DC time" : "file time");
                Read read;
                read.stopAfter = c.stopAfter;
                ASSERT_EQ(Detail::StoreForEachSample(*reader, dcTime, dcTimeOf(c.from), dcTimeOf(c.to), c.step, &read,
                                                     &Collect, false),
                          0);
                ASSERT_EQ(read.counters, counters);
                EXPECT_TRUE(read.valuesMatch);
                EXPECT_EQ(read.times, dcTime ? dcTimes : fileTimes);
            }
        }
        QV_ASSERT_OK(reader->Close());
    }
}

// A store of a 1 ms cycle whose samples lie one cycle apart but for one
// step in each batch, 100 ns (a unit of file time) longer than the cycle, at
// a place of its own: the first steps of a batch, its middle, its last ones.
// Reads from the start and from the fourth sample of every batch give each
// sample at the time it was written; the batches of no longer step (the
// last two) come on the cycle's grid.
TEST(CodecStoreSampleTimes, OneStepOffTheCycleAnywhereInABatchKeepsItsTime) {
    constexpr std::int64_t kCycle = 1000000;
    constexpr int kBatch = 1000;
    const int offAt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 500, 996, 997, 998, 999};
    constexpr int kBatches = static_cast<int>(std::size(offAt)) + 2;
    constexpr int kSamples = kBatches * kBatch;  // data files of 3,000
    std::vector<std::int64_t> dcTimes(kSamples);
    std::int64_t late = 0;
    for (int i = 0; i < kSamples; ++i) {
        const int b = i / kBatch;
        if (b < static_cast<int>(std::size(offAt)) && i % kBatch == offAt[b])
            late += 100;
        dcTimes[i] = 5000000000 + i * kCycle + late;
    }
    for (const bool storeDc : {true, false}) {
        SCOPED_TRACE(storeDc ? "a DC time store" : "a file time store");
        Testing::ScratchDir dir;
        WriteCounted(dir.Path(),
                     StoreInfoOf(Testing::CodecUpload("LinearInt", "SmoothFloat"), kBatch, 3,
                                 storeDc ? kCycle : kCycle / 100, storeDc),
                     kSamples, [&](int i) { return dcTimes[i]; });
        if (testing::Test::HasFatalFailure())
            return;
        auto reader = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
        QV_ASSERT_OK(reader->Open());
        ASSERT_EQ(reader->SampleCount(0), static_cast<std::uint64_t>(kSamples));
        std::vector<int> starts = {0};
        for (int b = 0; b < kBatches; ++b)
            starts.push_back(b * kBatch + 3);
        for (const int from : starts) {
            SCOPED_TRACE(testing::Message() << "from sample " << from);
            Read read;
            ASSERT_EQ(Detail::StoreForEachSample(*reader, true, dcTimes[from], dcTimes[kSamples - 1], 1, &read,
                                                 &Collect, false),
                      0);
            ASSERT_EQ(read.counters.size(), static_cast<std::size_t>(kSamples - from));
            EXPECT_TRUE(read.valuesMatch);
            for (int i = from; i < kSamples; ++i) {
                ASSERT_EQ(read.counters[i - from], i);
                ASSERT_EQ(read.times[i - from], dcTimes[i]) << "sample " << i;
            }
        }
        QV_ASSERT_OK(reader->Close());
    }
}

// Whether the images a decoder set makes get every byte from a slot: the
// reader hands on images it did not zero only then. The time slot covers
// the first 8 bytes, the counter and the value their own; a byte between
// or after the slots, or a slot at or beyond the bytes handed on, leaves
// bytes unwritten.
TEST(CodecStoreSampleTimes, ImagesOfDecodedSlotsAreWholeOnlyWhereTheSlotsCoverThem) {
    struct Case {
        const char* name;
        bool timed;  // the counter at 8, the value at 16: 12..16 written by none
        std::uint64_t size;
        std::uint64_t stride;
        bool whole;
    };
    const Case cases[] = {
        {"time, counter and value back to back", false, 16, 16, true},
        {"a stride beyond the last slot", false, 16, 24, false},
        {"the value at the end of the bytes handed on", false, 8, 16, false},
        {"a gap between the counter and the value", true, 24, 24, false},
        {"the bytes handed on end before the gap", true, 12, 12, true},
        {"the bytes handed on end in the gap", true, 14, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QvKpw::SymbolAndTypeUpload upload =
            c.timed ? TimedUpload() : Testing::CodecUpload("LinearInt", "SmoothFloat");
        StreamDecoderContext context;
        DecoderSetList sets;
        QV_ASSERT_OK(BuildStreamDecoders(context, upload, sets));
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_TRUE(sets.front()->Prepare(1000));
        EXPECT_EQ(sets.front()->FillsImages(c.size, c.stride), c.whole);
    }
}

// Data files of every size a fresh reader meets: smaller than a page, a few
// pages, larger than the read buffer; many of them or a few. Each is read
// for its header at the open and for its samples later; every sample comes
// once, in order, at its time.
TEST(CodecStoreSampleTimes, DataFilesOfEverySizeGiveEverySampleOnce) {
    struct Layout {
        const char* name;
        std::uint32_t samplesPerBuffer;
        std::uint32_t buffersPerFile;
    };
    const Layout layouts[] = {
        {"files of 200 samples", 100, 2},
        {"files of 3,000 samples", 1000, 3},
        {"files of 40,000 samples", 1000, 40},
        {"one file", 5000, 12},
    };
    constexpr int kSamples = 60000;
    constexpr std::int64_t kCycle = 1000000;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Testing::ScratchDir dir;
        AlyFileStoreInfo info = CodecStoreInfo(kCycle);
        info.settings.samplesPerBuffer = layout.samplesPerBuffer;
        info.buffersPerFile = layout.buffersPerFile;
        WriteCounted(dir.Path(), info, kSamples, [](int i) { return i * kCycle; });
        if (testing::Test::HasFatalFailure())
            return;
        const int perFile = static_cast<int>(layout.samplesPerBuffer * layout.buffersPerFile);
        struct Case {
            int from;
            int to;
            std::size_t stopAfter;
        };
        const Case cases[] = {
            {0, kSamples - 1, 0},
            {perFile - 1, kSamples - 1, 0},
            {perFile / 2, perFile + 1, 0},
            {1, kSamples - 1, static_cast<std::size_t>(perFile)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " stop after " << c.stopAfter);
            // A fresh reader for each read: nothing read before.
            auto reader = std::make_shared<AlyFileStore>();
            QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
            QV_ASSERT_OK(reader->Open());
            Read read;
            read.stopAfter = c.stopAfter;
            ASSERT_EQ(
                Detail::StoreForEachSample(*reader, false, c.from * kCycle, c.to * kCycle, 1, &read, &Collect, false),
                0);
            const int last =
                std::min(c.stopAfter != 0 ? c.from + static_cast<int>(c.stopAfter) - 1 : c.to, kSamples - 1);
            ASSERT_EQ(read.counters.size(), static_cast<std::size_t>(last - c.from + 1));
            EXPECT_TRUE(read.valuesMatch);
            for (int i = c.from; i <= last; ++i) {
                ASSERT_EQ(read.counters[i - c.from], i);
                ASSERT_EQ(read.times[i - c.from], FileTimeOf(i * kCycle)) << i;
            }
            EXPECT_EQ(reader->SampleCount(0), static_cast<std::uint64_t>(kSamples));
            QV_ASSERT_OK(reader->Close());
        }
    }
}

// A store being written: a fresh reader reads what the writer's last sync
// put down, the partial batch of the sync included, and after more samples
// and another sync all of them.
TEST(CodecStoreSampleTimes, AStoreBeingWrittenReadsUpToItsLastSync) {
    constexpr std::int64_t kCycle = 1000000;
    Testing::ScratchDir dir;
    auto writer = std::make_shared<AlyFileStore>();
    QV_ASSERT_OK(writer->CreateWriter(dir.Path(), CodecStoreInfo(kCycle), nullptr, nullptr));
    QV_ASSERT_OK(writer->Open());
    int written = 0;
    for (const int upTo : {2500, 3700, 3701}) {
        SCOPED_TRACE(upTo);
        for (; written < upTo; ++written) {
            const Image image{written, 0, written * 0.25};
            Testing::Bytes bytes(sizeof image);
            std::memcpy(bytes.data(), &image, sizeof image);
            QV_ASSERT_OK(
                writer->AddSample(0, Testing::TestSample(written * kCycle, std::vector<Testing::Bytes>{bytes})));
        }
        QV_ASSERT_OK(writer->Sync());
        auto reader = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
        QV_ASSERT_OK(reader->Open());
        for (const bool dcTime : {true, false}) {
            Read read;
            ASSERT_EQ(Detail::StoreForEachSample(*reader, dcTime, 0, INT64_MAX, 1, &read, &Collect, false), 0);
            ASSERT_EQ(read.counters.size(), static_cast<std::size_t>(upTo));
            EXPECT_TRUE(read.valuesMatch);
            for (int i = 0; i < upTo; ++i) {
                ASSERT_EQ(read.counters[i], i);
                ASSERT_EQ(read.times[i], dcTime ? i * kCycle : FileTimeOf(i * kCycle)) << i;
            }
        }
        QV_ASSERT_OK(reader->Close());
    }
    QV_ASSERT_OK(writer->Close());
}

// A store of one symbol: its decoded values are the images, handed on
// where they lie; what the callback gets is what the writer was given,
// sample after sample, across batches and data files, stopped anywhere.
TEST(CodecStoreSampleTimes, StoresOfOneSymbolHandOnTheImagesTheyWereGiven) {
    struct Shape {
        const char* name;
        TypeId type;
        std::uint32_t width;
        const char* codec;
    };
    const Shape shapes[] = {
        {"LREAL", TypeId::LREAL, 8, "SmoothFloat"},
        {"DINT", TypeId::DINT, 4, "NoisyInt"},
        {"INT", TypeId::INT, 2, "StatusInt"},
        {"LINT", TypeId::LINT, 8, "QuantizedInt"},
    };
    constexpr int kSamples = 7000;
    constexpr std::int64_t kCycle = 1000000;
    // Sample i's image: its value in the symbol's type.
    const auto imageOf = [](const Shape& shape, int i) {
        Testing::Bytes bytes(shape.width);
        if (shape.type == TypeId::LREAL) {
            const double v = i * 0.5 + (i % 7) * 1e-3;
            std::memcpy(bytes.data(), &v, 8);
        } else {
            const std::int64_t v = shape.type == TypeId::INT ? i / 100 % 5 : i * 3 + (i % 11);
            std::memcpy(bytes.data(), &v, shape.width);
        }
        return bytes;
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Testing::ScratchDir dir;
        AlyFileStoreInfo info;
        InitAlyFileStoreInfo(info, true);
        info.settings.samplesPerBuffer = 1000;
        info.settings.cycleTime = kCycle;
        info.buffersPerFile = 3;
        Cfg::Type rules;
        Cfg::MemberInfo rule;
        rule.Name = "x";
        rule.Properties.emplace_back("Codec", shape.codec);
        rules.MemberInfos.push_back(rule);
        auto plain = BuildSymbolUpload({Cfg::Symbol("x", shape.type, 0)}, static_cast<ITypeResolver*>(nullptr));
        QV_ASSERT_OK(plain);
        QvKpw::SymbolAndTypeUpload upload;
        QV_ASSERT_OK(AugmentUploadWithCodecRules(*plain, {rules}, upload));
        std::vector<Cfg::Symbol> symbols;
        QV_ASSERT_OK(ResolveUploadDataTypes(upload, &info.typeEntries));
        QV_ASSERT_OK(UploadImageDataSize(upload, &symbols));
        for (const Cfg::Symbol& symbol : symbols)
            info.featureSymbols.emplace_back(symbol, 0);
        {
            auto writer = std::make_shared<AlyFileStore>();
            QV_ASSERT_OK(writer->CreateWriter(dir.Path(), info, nullptr, nullptr));
            QV_ASSERT_OK(writer->Open());
            for (int i = 0; i < kSamples; ++i)
                QV_ASSERT_OK(writer->AddSample(
                    0, Testing::TestSample(i * kCycle, std::vector<Testing::Bytes>{imageOf(shape, i)})));
            QV_ASSERT_OK(writer->Close());
        }
        auto reader = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
        QV_ASSERT_OK(reader->Open());
        ASSERT_EQ(reader->DataSize(0), shape.width);
        struct Images {
            std::vector<Testing::Bytes> images;
            std::vector<std::int64_t> times;
            std::size_t stopAfter = 0;
        };
        const auto collect = [](const void* data, std::uint32_t size, std::int64_t time,
                                void* context) -> std::int32_t {
            auto& read = *static_cast<Images*>(context);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            read.images.emplace_back(bytes, bytes + size);
            read.times.push_back(time);
            return read.stopAfter != 0 && read.images.size() >= read.stopAfter ? 1 : 0;
        };
        for (const std::size_t stop : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{3001}}) {
            SCOPED_TRACE(testing::Message() << "stop after " << stop);
            Images read;
            read.stopAfter = stop;
            ASSERT_EQ(Detail::StoreForEachSample(*reader, true, 0, (kSamples - 1) * kCycle, 1, &read, collect, false),
                      0);
            const std::size_t expected = stop != 0 ? stop : kSamples;
            ASSERT_EQ(read.images.size(), expected);
            for (std::size_t i = 0; i < expected; ++i) {
                ASSERT_EQ(read.images[i], imageOf(shape, static_cast<int>(i))) << i;
                ASSERT_EQ(read.times[i], static_cast<std::int64_t>(i) * kCycle) << i;
            }
        }
        QV_ASSERT_OK(reader->Close());
    }
}

// A store whose images leave their first 8 bytes to the time: the codec
// carries each sample's own time, whatever the gaps, and the reader hands
// every sample on at that time, for stores of either time base read in
// either, across batches and data files, stopped anywhere and stepped. The
// images' first 8 bytes hold the time in the store's own base.
TEST(CodecStoreSampleTimes, StoresTimedByTheirCodecHandOnEachSampleAtItsOwnTime) {
    struct Shape {
        const char* name;
        std::int64_t first;   // DC time
        std::int64_t jitter;  // largest extra gap, in steps of 100
        std::int64_t cycle;   // 0: no fixed sample rate
    };
    const Shape shapes[] = {
        {"gaps of a millisecond and more", 5000000000, 999, 0},
        {"from before the start of DC time to after it, times of no whole hundred", -3000000037, 997, 0},
        {"one cycle apart", 1000000000, 0, 1000000},
    };
    constexpr int kSamples = 7000;  // data files of 3,000, 3,000 and 1,000; batches of 1,000
    const QvKpw::SymbolAndTypeUpload upload = TimedUpload();
    for (const auto& [shape, storeDc] :
         {std::pair{shapes[0], true}, std::pair{shapes[1], true}, std::pair{shapes[2], true},
          std::pair{shapes[0], false}, std::pair{shapes[1], false}, std::pair{shapes[2], false}}) {
        SCOPED_TRACE(testing::Message() << shape.name << (storeDc ? ", a DC time store" : ", a file time store"));
        // A file time store keeps each time to 100 ns, in file time.
        const auto kept = [&](std::int64_t dc) { return storeDc ? dc : FileTimeToDcTime(DcTimeToFileTime(dc)); };
        const auto raw = [&](std::int64_t dc) { return storeDc ? dc : DcTimeToFileTime(dc); };
        std::vector<std::int64_t> dcTimes(kSamples);
        for (int i = 0; i < kSamples; ++i)
            dcTimes[i] =
                i == 0 ? shape.first
                       : dcTimes[i - 1] + 1000000 + (static_cast<std::int64_t>(i) * 7919 % (shape.jitter + 1)) * 100;
        Testing::ScratchDir dir;
        WriteTimed(dir.Path(), StoreInfoOf(upload, 1000, 3, storeDc ? shape.cycle : shape.cycle / 100, storeDc),
                   dcTimes, [](int i) { return i * 3 + i % 5; });
        if (testing::Test::HasFatalFailure())
            return;
        auto reader = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
        QV_ASSERT_OK(reader->Open());
        ASSERT_EQ(reader->SampleCount(0), static_cast<std::uint64_t>(kSamples));
        ASSERT_EQ(reader->DataSize(0), sizeof(Timed));
        struct Seen {
            std::vector<int> samples;          // by the counter and value
            std::vector<std::int64_t> stamps;  // the images' first 8 bytes
            std::vector<std::int64_t> times;
            std::size_t stopAfter = 0;
            bool valuesMatch = true;
        };
        const auto collect = [](const void* data, std::uint32_t size, std::int64_t time,
                                void* context) -> std::int32_t {
            auto& seen = *static_cast<Seen*>(context);
            Timed image{};
            if (size == sizeof image)
                std::memcpy(&image, data, sizeof image);
            const int i = static_cast<int>(image.value * 4);
            seen.valuesMatch = seen.valuesMatch && size == sizeof image && image.counter == i * 3 + i % 5;
            seen.samples.push_back(i);
            seen.stamps.push_back(image.time);
            seen.times.push_back(time);
            return seen.stopAfter != 0 && seen.samples.size() >= seen.stopAfter ? 1 : 0;
        };
        struct Case {
            int from;
            int to;
            std::int32_t step;
            std::size_t stopAfter;
        };
        const Case cases[] = {
            {0, kSamples - 1, 1, 0},    {0, kSamples - 1, 1, 1},    {0, kSamples - 1, 1, 999},
            {0, kSamples - 1, 1, 1000}, {0, kSamples - 1, 1, 1001}, {0, kSamples - 1, 1, 3001},
            {0, kSamples - 1, 1, 6999}, {1500, 4500, 1, 0},         {7, kSamples - 1, 3, 0},
            {2999, 3000, 1, 0},         {999, 1000, 1, 0},          {1001, 5998, 7, 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.from << ".." << c.to << " step " << c.step << " stop after " << c.stopAfter);
            std::vector<int> samples;
            for (int i = c.from; i <= c.to; i += c.step) {
                if (c.stopAfter != 0 && samples.size() == c.stopAfter)
                    break;
                samples.push_back(i);
            }
            for (const bool dcTime : {true, false}) {
                SCOPED_TRACE(dcTime ? "DC time" : "file time");
                Seen seen;
                seen.stopAfter = c.stopAfter;
                ASSERT_EQ(Detail::StoreForEachSample(*reader, dcTime, kept(dcTimes[c.from]), kept(dcTimes[c.to]),
                                                     c.step, &seen, collect, false),
                          0);
                ASSERT_EQ(seen.samples, samples);
                EXPECT_TRUE(seen.valuesMatch);
                for (std::size_t k = 0; k < samples.size(); ++k) {
                    const std::int64_t dc = kept(dcTimes[samples[k]]);
                    ASSERT_EQ(seen.times[k], dcTime ? dc : FileTimeOf(dc)) << samples[k];
                    ASSERT_EQ(seen.stamps[k], raw(dcTimes[samples[k]])) << samples[k];
                }
            }
        }
        QV_ASSERT_OK(reader->Close());
    }
}

// A store with a cycle whose samples do not lie one cycle apart (a clock
// that runs fast or slow): each data file holds its samples at their own
// times, so a file's last time is not its first plus its count of cycles.
// Range reads from anywhere, a file's tail and its boundaries included, and
// a whole read give every sample once, in order, at its time.
TEST(CodecStoreSampleTimes, StoresWhoseTimesDriftFromTheirCycleLoseNoSample) {
    struct Shape {
        const char* name;
        std::int64_t gap;  // between samples; the cycle is 1 ms
        std::uint32_t samplesPerBuffer;
        std::uint32_t buffersPerFile;
        int samples;
    };
    const Shape shapes[] = {
        {"a clock 10% slow, files of 3,000", 1100000, 1000, 3, 7000},
        {"a clock 10% fast, files of 3,000", 900000, 1000, 3, 7000},
        {"a clock 3% fast, files of 30 and one of 1", 970000, 10, 3, 61},
        {"a clock 50% slow, one sample per file", 1500000, 1, 1, 9},
        {"a clock 50% fast, one sample per file", 500000, 1, 1, 9},
        {"a clock 10% fast, files of 30 and one of 1", 900000, 10, 3, 31},
    };
    constexpr std::int64_t kCycle = 1000000;
    const QvKpw::SymbolAndTypeUpload upload = TimedUpload();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const int n = shape.samples;
        const int perFile = static_cast<int>(shape.samplesPerBuffer * shape.buffersPerFile);
        std::vector<std::int64_t> dcTimes(n);
        for (int i = 0; i < n; ++i)
            dcTimes[i] = 5000000000 + i * shape.gap;
        Testing::ScratchDir dir;
        WriteTimed(dir.Path(), StoreInfoOf(upload, shape.samplesPerBuffer, shape.buffersPerFile, kCycle), dcTimes,
                   [](int i) { return i * 3; });
        if (testing::Test::HasFatalFailure())
            return;
        struct Seen {
            std::vector<int> samples;
            std::vector<std::int64_t> times;
        };
        const auto collect = [](const void* data, std::uint32_t size, std::int64_t time,
                                void* context) -> std::int32_t {
            auto& seen = *static_cast<Seen*>(context);
            Timed image{};
            if (size == sizeof image)
                std::memcpy(&image, data, sizeof image);
            seen.samples.push_back(static_cast<int>(image.value * 4));
            seen.times.push_back(time);
            return 0;
        };
        // Ranges by sample: the tail of a file, a boundary of two files,
        // exactly one file, and the whole store; each also between times.
        struct Case {
            int from;
            int to;
            bool between;  // from half a gap before the first, to half a gap after the last
        };
        std::vector<Case> cases = {{0, n - 1, false}, {n - 1, n - 1, false}, {0, 0, false}};
        for (int edge = perFile; edge < n; edge += perFile) {
            cases.push_back({edge - 1, edge, false});
            cases.push_back({edge - 1, edge - 1, false});
            cases.push_back({edge, edge, false});
            cases.push_back({edge - perFile, edge - 1, false});
            cases.push_back({edge - 1, edge, true});
            cases.push_back({std::max(0, edge - 3), std::min(n - 1, edge + 2), true});
        }
        // A fresh reader for each range (files filed by their headers), and
        // one reader for every range.
        auto kept = std::make_shared<AlyFileStore>();
        QV_ASSERT_OK(kept->OpenPath(dir.Path(), 0, false));
        QV_ASSERT_OK(kept->Open());
        EXPECT_EQ(kept->SampleCount(0), static_cast<std::uint64_t>(n));
        EXPECT_EQ(kept->GetFirstTime(0), dcTimes.front());
        EXPECT_EQ(kept->GetLastTime(0), dcTimes.back());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << (c.between ? " between times" : ""));
            const std::int64_t from = c.between ? dcTimes[c.from] - shape.gap / 2 : dcTimes[c.from];
            const std::int64_t to = c.between ? dcTimes[c.to] + shape.gap / 2 : dcTimes[c.to];
            std::vector<int> samples;
            for (int i = c.from; i <= c.to; ++i)
                samples.push_back(i);
            // With the samples around the range: the one before and the one after.
            std::vector<int> around;
            for (int i = std::max(0, c.from - 1); i <= std::min(n - 1, c.to + 1); ++i)
                around.push_back(i);
            for (const bool fresh : {true, false}) {
                std::shared_ptr<AlyFileStore> reader = kept;
                if (fresh) {
                    reader = std::make_shared<AlyFileStore>();
                    QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
                    QV_ASSERT_OK(reader->Open());
                }
                for (const bool dcTime : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << (fresh ? "fresh reader, " : "") << (dcTime ? "DC time" : "file time"));
                    for (const bool include : {false, true}) {
                        SCOPED_TRACE(include ? "with the samples around" : "the range alone");
                        const std::vector<int>& expected = include ? around : samples;
                        Seen seen;
                        ASSERT_EQ(Detail::StoreForEachSample(*reader, dcTime, from, to, 1, &seen, collect, include), 0);
                        ASSERT_EQ(seen.samples, expected);
                        for (std::size_t k = 0; k < expected.size(); ++k)
                            ASSERT_EQ(seen.times[k], dcTime ? dcTimes[expected[k]] : FileTimeOf(dcTimes[expected[k]]));
                    }
                }
                if (fresh) {
                    QV_ASSERT_OK(reader->Close());
                }
            }
        }
        QV_ASSERT_OK(kept->Close());
    }
}

// A store whose images hold a symbol in their first 8 bytes, written at times
// off its cycle (samples further apart than the cycle, a clock with jitter):
// the codec carries each sample's time, and every sample is read at the time
// it was written, in a store of either time base; the last time and range
// reads across batches and files follow those times.
TEST(CodecStoreSampleTimes, StoresWithASymbolInTheFirstBytesKeepEachSampleAtItsWrittenTime) {
    constexpr std::int64_t kCycle = 1000000;
    constexpr int kSamples = 7000;  // data files of 3,000, 3,000 and 1,000; batches of 1,000
    const struct {
        const char* name;
        std::int64_t (*timeOf)(int);
        std::int64_t cycle;  // 0: no fixed sample rate
    } shapes[] = {
        {"1.1 cycles apart", [](int i) { return 5000000000 + i * std::int64_t{1100000}; }, kCycle},
        {"a cycle apart with up to 0.3 of jitter",
         [](int i) { return 5000000000 + i * kCycle + (static_cast<std::int64_t>(i) * 40503 % 3000) * 100; }, kCycle},
        {"no fixed sample rate",
         [](int i) { return 5000000000 + i * kCycle + (static_cast<std::int64_t>(i) * 40503 % 3000) * 100; }, 0},
    };
    for (const auto& shape : shapes) {
        for (const auto& [storeDc, blocks] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
            SCOPED_TRACE(testing::Message() << shape.name << (storeDc ? ", a DC time store" : ", a file time store")
                                            << (blocks ? " of sample blocks" : ""));
            Testing::ScratchDir dir;
            AlyFileStoreInfo info = StoreInfoOf(Testing::CodecUpload("LinearInt", "SmoothFloat"), 1000, 3,
                                                storeDc ? shape.cycle : shape.cycle / 100, storeDc);
            info.settings.blockCompression = blocks;
            info.settings.blockCompressionMethod = blocks ? 1 : 0;
            WriteCounted(dir.Path(), info, kSamples, shape.timeOf);
            if (testing::Test::HasFatalFailure())
                return;
            struct Case {
                int from;
                int to;
            };
            const Case cases[] = {{0, kSamples - 1}, {2999, 3000}, {2990, 2999}, {3000, 3000},
                                  {5999, 6001},      {6999, 6999}, {1234, 1235}};
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
                auto reader = std::make_shared<AlyFileStore>();
                QV_ASSERT_OK(reader->OpenPath(dir.Path(), 0, false));
                QV_ASSERT_OK(reader->Open());
                EXPECT_EQ(reader->GetLastTime(0), shape.timeOf(kSamples - 1));
                Read read;
                ASSERT_EQ(Detail::StoreForEachSample(*reader, true, shape.timeOf(c.from), shape.timeOf(c.to), 1, &read,
                                                     &Collect, false),
                          0);
                std::vector<std::int32_t> counters;
                std::vector<std::int64_t> times;
                for (int i = c.from; i <= c.to; ++i) {
                    counters.push_back(i);
                    times.push_back(shape.timeOf(i));
                }
                ASSERT_EQ(read.counters, counters);
                EXPECT_EQ(read.times, times);
                EXPECT_TRUE(read.valuesMatch);
                QV_ASSERT_OK(reader->Close());
            }
        }
    }
}

}  // namespace
}  // namespace QvMeasSrv
