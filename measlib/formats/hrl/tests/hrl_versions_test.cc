// Recordings of the older format versions, built byte by byte: version 0
// with its computed extremes level, version 2 with packed BOOL bits, and
// version 4 level headers stored in ascending order; randomly damaged files
// end in errors, never in a crash.
#include <gtest/gtest.h>

#include <random>

#include "hrl_test_support.h"
#include "measlib/formats/hrl/hrl_layout.h"
#include "measlib/formats/hrl/tivvel_config.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace HrlTesting;
using namespace Hrl;

constexpr std::int64_t kStart = kFileTimeOf2000 + 10000000;  // 1 s after 2000-01-01
constexpr std::int64_t kTick = 10000;                        // 1 ms in 100 ns

// One channel of one level: `blocks` are the level-0 blocks as stored.
Bytes OneChannelFile(const char* version, const char* dataType, std::uint32_t size, std::uint32_t base,
                     std::int64_t blockBytes, const std::vector<Bytes>& blocks) {
    HrlAcquisition a;
    a.Name = "x";
    a.DataType = dataType;
    a.Enabled = true;
    a.FileHandle = 1;
    a.BaseSampleTime = static_cast<std::uint32_t>(kTick);
    a.VariableSize = size;
    TivvelDocumentBuilder document;
    document.AddAcquisition(a);
    const std::string xml = document.Text();

    const std::uint64_t area = 40;
    const std::uint64_t channelSize = 67 + 56 + blocks.size() * static_cast<std::uint64_t>(blockBytes);
    Bytes f(area + channelSize);
    Put<std::uint64_t>(f, 0, area + channelSize);
    Put<std::uint64_t>(f, 8, xml.size());
    Put<std::uint32_t>(f, 16, 1);
    ChannelEntry{area, channelSize, 1}.Encode(f.data() + 20);
    ChannelHeader h;
    std::memcpy(h.formatVersion, version, 11);
    h.startTime = kStart;
    h.recordLevels = 1;
    h.blockSize = base;
    h.recordSampleTime = kTick;
    h.Encode(f.data() + area);
    LevelHeader l;
    l.blockCount = static_cast<std::int64_t>(blocks.size());
    l.capacity = l.blockCount;
    l.ringOffset = 67 + 56;
    l.endIndex = l.blockCount;
    l.blockBaseSize = base;
    l.Encode(f.data() + area + 67);
    std::size_t at = area + 67 + 56;
    for (const Bytes& b : blocks) {
        EXPECT_EQ(b.size(), static_cast<std::size_t>(blockBytes));
        std::copy(b.begin(), b.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
        at += b.size();
    }
    f.insert(f.end(), xml.begin(), xml.end());
    return f;
}

// A standard-layout block of LREAL values (entries stride 12).
Bytes LrealBlock(std::size_t entries, std::int64_t time, const std::vector<double>& values) {
    Bytes b(entries * 12 + 12);
    Put<std::int64_t>(b, 0, time);
    Put<std::uint32_t>(b, 8, static_cast<std::uint32_t>(values.size()));
    for (std::size_t k = 0; k < values.size(); ++k) {
        Put<std::int32_t>(b, 12 + k * 12, static_cast<std::int32_t>(k * kTick));
        Put<double>(b, 16 + k * 12, values[k]);
    }
    return b;
}

TEST(HrlVersionsTest, VersionZeroComputesItsExtremes) {
    ScratchDir dir;
    // Base 4: version-0 blocks hold 5 entries of 12 bytes plus 12.
    const Bytes file = OneChannelFile("01.00.00.00", "REAL64", 8, 4, 72,
                                      {LrealBlock(5, kStart, {5, 8, 3, 4}), LrealBlock(5, kStart + 4 * kTick, {1, 2})});
    WriteBytes(dir / "v0.hrl", file);
    HrlStore store;
    const Result opened = store.OpenRecording(dir / "v0.hrl");
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    EXPECT_EQ(store.LevelCount(), 2u);
    EXPECT_EQ(store.SampleCount(0), 6u);
    KeepSink raw;
    QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, raw, 0));
    ASSERT_EQ(raw.images.size(), 6u);
    EXPECT_EQ(Get<double>(raw.images[1], 0), 8.0);
    EXPECT_EQ(Get<double>(raw.images[5], 0), 2.0);
    KeepSink extremes;
    QV_ASSERT_OK(store.ReadSamples(1, INT64_MIN, INT64_MAX, 1, extremes, 0));
    ASSERT_EQ(extremes.images.size(), 2u);
    EXPECT_EQ(Get<double>(extremes.images[0], 0), 8.0);
    EXPECT_EQ(Get<double>(extremes.images[0], 8), 3.0);
    EXPECT_EQ(Get<double>(extremes.images[1], 0), 1.0);
    EXPECT_EQ(Get<double>(extremes.images[1], 8), 2.0);
    EXPECT_EQ(extremes.times[1] - extremes.times[0], 4 * kTick * 100);
}

// A channel start so far before the samples that their distance leaves the
// 64-bit range: the extremes still fall on the intervals of the start.
TEST(HrlVersionsTest, ExtremesOfAChannelStartedFarBefore) {
    ScratchDir dir;
    Bytes file = OneChannelFile("01.00.00.00", "REAL64", 8, 4, 72,
                                {LrealBlock(5, kStart, {5, 8, 3, 4}), LrealBlock(5, kStart + 4 * kTick, {1, 2})});
    // Intervals of 4 ticks; the start is a whole number of them before kStart.
    const std::int64_t intervals = INT64_MAX / (4 * kTick) + 1;
    Put<std::int64_t>(file, 40 + 11, static_cast<std::int64_t>(kStart - static_cast<__int128>(intervals) * 4 * kTick));
    WriteBytes(dir / "far.hrl", file);
    HrlStore store;
    const Result opened = store.OpenRecording(dir / "far.hrl");
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    EXPECT_EQ(store.GetLastTime(1) - store.GetFirstTime(1), 4 * kTick * 100);
    KeepSink extremes;
    QV_ASSERT_OK(store.ReadSamples(1, INT64_MIN, INT64_MAX, 1, extremes, 0));
    ASSERT_EQ(extremes.images.size(), 2u);
    EXPECT_EQ(Get<double>(extremes.images[0], 0), 8.0);
    EXPECT_EQ(Get<double>(extremes.images[1], 8), 2.0);
    EXPECT_EQ(extremes.times[1] - extremes.times[0], 4 * kTick * 100);
}

// A ring of 5 blocks holding blocks 7 to 11, block 7 in slot 3: read in
// order, the blocks come from slots 3, 4, 0, 1, 2 (reading ahead stops at
// the ring's end).
TEST(HrlVersionsTest, RingsReadInOrderAcrossTheirEnd) {
    ScratchDir dir;
    std::vector<Bytes> slots(5);
    for (std::int64_t b = 7; b < 12; ++b) {
        std::vector<double> values;
        for (int k = 0; k < 4; ++k)
            values.push_back(static_cast<double>(4 * b + k));
        slots[static_cast<std::size_t>((b + 3 - 7) % 5)] = LrealBlock(4, kStart + 4 * b * kTick, values);
    }
    Bytes file = OneChannelFile("01.00.00.10", "REAL64", 8, 4, 60, slots);
    Put<std::int64_t>(file, 40 + 67 + 28, 3);   // FirstSlot
    Put<std::int64_t>(file, 40 + 67 + 36, 12);  // EndIndex
    Put<std::int64_t>(file, 40 + 67 + 48, 7);   // FirstIndex
    WriteBytes(dir / "ring.hrl", file);
    HrlStore store;
    const Result opened = store.OpenRecording(dir / "ring.hrl");
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    for (int pass = 0; pass < 2; ++pass) {
        KeepSink raw;
        QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, raw, 0));
        ASSERT_EQ(raw.images.size(), 20u);
        for (std::size_t n = 0; n < 20; ++n) {
            EXPECT_EQ(Get<double>(raw.images[n], 0), 28.0 + static_cast<double>(n)) << n;
            EXPECT_EQ(raw.times[n] - raw.times[0], static_cast<std::int64_t>(n) * kTick * 100);
        }
    }
    // A run across the ring's end reads what the samples one by one read.
    Bytes run(20 * 8);
    std::uint32_t done = 0;
    QV_ASSERT_OK(store.ReadImageRun(store.GetFirstTime(0), kTick * 100, 20, run.data(), 8, done));
    ASSERT_EQ(done, 20u);
    for (std::size_t n = 0; n < 20; ++n)
        EXPECT_EQ(Get<double>(Bytes(run.begin() + n * 8, run.begin() + n * 8 + 8), 0), 28.0 + n) << n;
    KeepSink backwards;
    QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, -3, backwards, 0));
    ASSERT_EQ(backwards.images.size(), 7u);
    EXPECT_EQ(Get<double>(backwards.images[0], 0), 47.0);
    EXPECT_EQ(Get<double>(backwards.images[6], 0), 29.0);
}

TEST(HrlVersionsTest, VersionTwoReadsPackedBits) {
    ScratchDir dir;
    // Base 10: ceil(10 / 8) + 16 = 18 bytes.
    Bytes block(18);
    Put<std::int64_t>(block, 0, kStart);
    Put<std::uint32_t>(block, 8, 10);
    Put<std::int32_t>(block, 12, static_cast<std::int32_t>(kTick));
    const int bits[10] = {1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    for (int k = 0; k < 10; ++k)
        block[16 + k / 8] |= static_cast<std::uint8_t>(bits[k] << (k % 8));
    WriteBytes(dir / "v2.hrl", OneChannelFile("01.00.00.20", "BIT", 1, 10, 18, {block}));
    HrlStore store;
    const Result opened = store.OpenRecording(dir / "v2.hrl");
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    KeepSink raw;
    QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, raw, 0));
    ASSERT_EQ(raw.images.size(), 10u);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(raw.images[k], Bytes{static_cast<std::uint8_t>(bits[k])}) << k;
}

TEST(HrlVersionsTest, AscendingLevelHeadersGetTheirRingsRecomputed) {
    ScratchDir dir;
    const std::string path = dir / "asc.hrlx";
    {
        HrlStore store;
        QV_ASSERT_OK(store.OpenWriter(WriterOptions(path, {Scalar("x", TypeId::DINT)}, 1000000, 3)));
        for (int n = 0; n < 40; ++n) {
            Bytes image(4);
            Put<std::int32_t>(image, 0, n * n - 30 * n);
            QV_ASSERT_OK(store.AddSample(0, MemSample(image, 1000000000 + n * 1000000)));
        }
        QV_ASSERT_OK(store.Close());
    }
    auto readAll = [&](std::vector<std::vector<Bytes>>& out) {
        HrlStore store;
        QV_TRY(store.OpenRecording(path));
        for (std::uint32_t level = 0; level < store.LevelCount(); ++level) {
            KeepSink sink;
            QV_TRY(store.ReadSamples(level, INT64_MIN, INT64_MAX, 1, sink, 0));
            out.push_back(sink.images);
        }
        return Result();
    };
    std::vector<std::vector<Bytes>> before;
    QV_ASSERT_OK(readAll(before));
    ASSERT_EQ(before.size(), 3u);
    // Stored order is stage 2, 1, 0; write it as 0, 1, 2 with wrong ring
    // offsets, which version 4 recomputes from the layout.
    Bytes f = ReadBytes(path);
    const std::size_t headers = 40 + 67;
    Bytes swapped(f.begin() + headers, f.begin() + headers + 3 * 56);
    for (int i = 0; i < 3; ++i) {
        std::copy(swapped.begin() + (2 - i) * 56, swapped.begin() + (3 - i) * 56, f.begin() + headers + i * 56);
        Put<std::int64_t>(f, headers + i * 56 + 20, 12345);
    }
    WriteBytes(path, f);
    std::vector<std::vector<Bytes>> after;
    const Result r = readAll(after);
    QV_ASSERT_OK(r) << r.ToString();
    EXPECT_EQ(after, before);
}

TEST(HrlVersionsTest, RandomlyDamagedFilesEndInErrorsOrData) {
    ScratchDir dir;
    const std::string path = dir / "good.hrlx";
    {
        HrlStore store;
        QV_ASSERT_OK(store.OpenWriter(
            WriterOptions(path, {Scalar("x", TypeId::LREAL), Array("v", TypeId::UINT, 2)}, 1000000, 3)));
        for (int n = 0; n < 40; ++n)
            QV_ASSERT_OK(
                store.AddSample(0, MemSample(Bytes(12, static_cast<std::uint8_t>(n)), 1000000000 + n * 1000000)));
        QV_ASSERT_OK(store.Close());
    }
    const Bytes good = ReadBytes(path);
    std::mt19937_64 random(20261217);
    const std::uint64_t extremes[] = {0,
                                      1,
                                      0x7FFFFFFFFFFFFFFFull,
                                      0x8000000000000000ull,
                                      0xFFFFFFFFFFFFFFFFull,
                                      0xFFFFFFFFull,
                                      0x100000ull,
                                      0x10000000ull};
    int opened = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes f = good;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // Mostly the header part, where counts and offsets live.
            const std::size_t limit = random() % 4 == 0 ? f.size() : std::min<std::size_t>(f.size(), 700);
            const std::size_t at = random() % (limit - 8);
            if (random() % 2 == 0)
                Put<std::uint64_t>(f, at, extremes[random() % std::size(extremes)]);
            else
                f[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        WriteBytes(dir / "bad.hrlx", f);
        HrlStore store;
        if (!store.OpenRecording(dir / "bad.hrlx").IsOk() || !store.Open().IsOk())
            continue;
        ++opened;
        for (std::uint32_t level = 0; level < store.LevelCount(); ++level) {
            KeepSink sink(100);
            (void)store.ReadSamples(level, INT64_MIN, INT64_MAX, 1, sink, 0);
        }
    }
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace QvMeasSrv
