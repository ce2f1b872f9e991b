// The recording store: recordings written sample by sample, finished and read
// back level by level; the published view while writing; the writer's
// refusals of options, symbols and samples.
#include <gtest/gtest.h>

#include <cmath>

#include "hrl_channels.h"
#include "hrl_test_support.h"
#include "hrl_write_state.h"
#include "measlib/formats/hrl/hrl_layout.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace HrlTesting;

constexpr std::int64_t kT0 = 5000000000;  // 5 s after 2000-01-01
// One millisecond in nanoseconds. The file counts in units of 100 ns, so this sample time appears
// there as 10000.
constexpr std::int64_t kMs = 1000000;

// LREAL "speed" and ARRAY [0..2] OF INT "axes": image of 14 bytes.
std::vector<Cfg::Symbol> TwoChannels() { return {Scalar("speed", TypeId::LREAL), Array("axes", TypeId::INT, 3)}; }

// The image is a pure function of n, so the tests can compute what any sample must read back as.
// "speed" takes bytes 0 to 7 and the three "axes" elements bytes 8, 10 and 12.
Bytes Image(int n) {
    Bytes image(14);
    // speed rises, then falls below its start: extremes order matters.
    Put<double>(image, 0, n < 20 ? 100.0 + n : 100.0 - n);
    // The elements rise, fall and cycle. n and -n must fit 16 bits, which holds up to the largest
    // index used here, 12000.
    Put<std::int16_t>(image, 8, static_cast<std::int16_t>(n));
    Put<std::int16_t>(image, 10, static_cast<std::int16_t>(-n));
    Put<std::int16_t>(image, 12, static_cast<std::int16_t>(n % 5));
    return image;
}

// Samples are written without gaps, since the writer refuses any other spacing. A failed assertion
// returns from this helper only, so the calling test runs on and fails at its next step.
void WriteRecording(const std::string& path, int samples, std::uint32_t levels = 3) {
    HrlStore store;
    QV_ASSERT_OK(store.OpenWriter(WriterOptions(path, TwoChannels(), kMs, levels)));
    for (int n = 0; n < samples; ++n) {
        const Bytes image = Image(n);
        QV_ASSERT_OK(store.AddSample(0, MemSample(image, kT0 + n * kMs))) << n;
    }
    const Result closed = store.Close();
    QV_ASSERT_OK(closed) << closed.ToString();
}

TEST(HrlStoreTest, RecordingReadsBackEveryLevel) {
    ScratchDir dir;
    const std::string path = dir / "run.hrlx";
    WriteRecording(path, 35);
    // Only the recording is left: the spool and the staging file are gone.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"run.hrlx"});

    HrlStore store;
    const Result opened = store.OpenRecording(path);
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    EXPECT_EQ(store.LevelCount(), 3u);
    EXPECT_EQ(store.DataSize(0), 14u);
    // An aggregate image keeps two extremes for each value, hence twice the raw 14 bytes.
    EXPECT_EQ(store.DataSize(1), 28u);
    EXPECT_EQ(store.StepSize(0), static_cast<std::uint64_t>(kMs));
    EXPECT_EQ(store.StepSize(1), static_cast<std::uint64_t>(16 * kMs));
    EXPECT_EQ(store.GetFirstTime(0), kT0);
    EXPECT_EQ(store.GetLastTime(0), kT0 + 34 * kMs);
    EXPECT_EQ(store.SampleCount(0), 35u);
    // Each level condenses up to 16 entries of the one below and counts a partial group too:
    // ceil(35 / 16) = 3, then ceil(3 / 16) = 1.
    EXPECT_EQ(store.SampleCount(1), 3u);
    EXPECT_EQ(store.SampleCount(2), 1u);
    EXPECT_FALSE(store.IsWritable());

    KeepSink all;
    // The range may reach past the recording; the read ends with sample 34.
    QV_ASSERT_OK(store.ReadSamples(0, kT0, kT0 + 100 * kMs, 1, all, 0));
    ASSERT_EQ(all.images.size(), 35u);
    for (int n = 0; n < 35; ++n) {
        EXPECT_EQ(all.images[n], Image(n)) << n;
        EXPECT_EQ(all.times[n], kT0 + n * kMs);
    }

    // Level 1 entry 0 covers samples 0..15 (speed rises: 100 then 115);
    // entry 1 covers 16..31 (116..119 then falls to 69): max first, min later.
    KeepSink level1;
    QV_ASSERT_OK(store.ReadSamples(1, 0, INT64_MAX, 1, level1, 0));
    ASSERT_EQ(level1.images.size(), 3u);
    EXPECT_EQ(Get<double>(level1.images[0], 0), 100.0);
    EXPECT_EQ(Get<double>(level1.images[0], 8), 115.0);
    EXPECT_EQ(Get<double>(level1.images[1], 0), 119.0);
    EXPECT_EQ(Get<double>(level1.images[1], 8), 69.0);
    // Entry 2 covers samples 32..34 only.
    EXPECT_EQ(Get<double>(level1.images[2], 0), 68.0);
    EXPECT_EQ(Get<double>(level1.images[2], 8), 66.0);
    // "axes" sits at 2 * 8 = 16: first extremes of the three elements, then
    // the second extremes.
    EXPECT_EQ(Get<std::int16_t>(level1.images[0], 16), 0);
    // Element i has its first extreme at 16 + 2 * i and its second at 22 + 2 * i, because the
    // three first extremes come before the three second ones.
    EXPECT_EQ(Get<std::int16_t>(level1.images[0], 22), 15);
    EXPECT_EQ(Get<std::int16_t>(level1.images[0], 18), 0);
    EXPECT_EQ(Get<std::int16_t>(level1.images[0], 24), -15);
    // An entry carries the time of the first sample it covers, here sample 16.
    EXPECT_EQ(level1.times[1], kT0 + 16 * kMs);

    KeepSink level2;
    QV_ASSERT_OK(store.ReadSamples(2, 0, INT64_MAX, 1, level2, 0));
    ASSERT_EQ(level2.images.size(), 1u);
    // Level 2 folds the pairs of level 1 in order: 100, 115, 119, 69, 68, 66. The maximum 119
    // comes before the minimum 66, so it takes the first place.
    EXPECT_EQ(Get<double>(level2.images[0], 0), 119.0);
    EXPECT_EQ(Get<double>(level2.images[0], 8), 66.0);

    // Strides, direction, widening and an early stop.
    KeepSink every2;
    // Both ends of a range count. Stride 2 from sample 0 therefore yields 0, 2, 4, 6 and 8, and 9
    // is skipped.
    QV_ASSERT_OK(store.ReadSamples(0, kT0, kT0 + 9 * kMs, 2, every2, 0));
    EXPECT_EQ(every2.times,
              (std::vector<std::int64_t>{kT0, kT0 + 2 * kMs, kT0 + 4 * kMs, kT0 + 6 * kMs, kT0 + 8 * kMs}));
    KeepSink backwards;
    // A negative step starts at the upper end of the range and walks down; the bounds are still
    // given in ascending order.
    QV_ASSERT_OK(store.ReadSamples(0, kT0 + 2 * kMs, kT0 + 4 * kMs, -1, backwards, 0));
    EXPECT_EQ(backwards.times, (std::vector<std::int64_t>{kT0 + 4 * kMs, kT0 + 3 * kMs, kT0 + 2 * kMs}));
    KeepSink widened;
    // The last argument widens the range by that many entries on both sides: 2 to 3 becomes 1 to
    // 4.
    QV_ASSERT_OK(store.ReadSamples(0, kT0 + 2 * kMs, kT0 + 3 * kMs, 1, widened, 1));
    EXPECT_EQ(widened.times.front(), kT0 + kMs);
    EXPECT_EQ(widened.times.back(), kT0 + 4 * kMs);
    // This sink keeps one image and then asks to stop. That counts as a normal end of the read,
    // not as an error.
    KeepSink one(1);
    QV_ASSERT_OK(store.ReadSamples(0, kT0, kT0 + 9 * kMs, 1, one, 0));
    EXPECT_EQ(one.times.size(), 1u);
    KeepSink beyond;
    QV_ASSERT_OK(store.ReadSamples(0, kT0 + 99 * kMs, kT0 + 100 * kMs, 1, beyond, 0));
    // A range wholly behind the recording is not empty: it delivers the last sample, number 34.
    EXPECT_EQ(beyond.times, std::vector<std::int64_t>{kT0 + 34 * kMs});
    KeepSink counted;
    // Here the read is bounded by a number of samples instead of an end time.
    QV_ASSERT_OK(store.ReadSamplesAt(0, kT0 + kMs, 3, 1, counted, 0));
    EXPECT_EQ(counted.times.size(), 3u);

    // A copy across two channels: the last byte of "speed", the first of "axes".
    Bytes two(2);
    // The mapping takes 2 bytes from offset 7 of the image to offset 0 of the area. Bytes 7 and 8
    // belong to different channels, so the copy has to be put together from two channel areas.
    DataArea area(two.data(), 2, MemoryMapping::FromBytes(2, 0, 7), -1);
    std::uint32_t copied = 0;
    QV_ASSERT_OK(store.ReadCopy(&area, 0, kT0 + 3 * kMs, copied));
    EXPECT_EQ(copied, 2u);
    EXPECT_EQ(two[0], Image(3)[7]);
    EXPECT_EQ(two[1], Image(3)[8]);
    Bytes image(14);
    QV_EXPECT_OK(store.ReadImageAt(0, kT0 + 34 * kMs, image.data(), 14));
    // The last sample's own time is still readable, but one nanosecond later is already an error.
    // Unlike the range read above, a single image read doesn't fall back to the last sample.
    const Result late = store.ReadImageAt(0, kT0 + 34 * kMs + 1, image.data(), 14);
    EXPECT_EQ(late.Message(), "Timestamp is larger than last index:");
    // A copy larger than its area is refused, not written past it.
    DataArea small(two.data(), 2, MemoryMapping::FromBytes(14, 0, 0), -1);
    EXPECT_FALSE(store.ReadCopy(&small, 0, kT0, copied).IsOk());

    // A recording opened for reading takes no samples, whatever their time or size. Closing it is
    // still fine.
    EXPECT_EQ(store.AddSample(0, MemSample(image, kT0)).Message(), "Add sample not supported for Hrl-File.");
    QV_EXPECT_OK(store.Close());
}

// Runs of images read channel by channel, in place from each block, are the
// images read one by one: across block ends, at either end of the recording,
// with steps that skip entries or fall between samples.
TEST(HrlStoreTest, ImageRunsReadWhatOneByOneReads) {
    ScratchDir dir;
    const std::string path = dir / "run.hrlx";
    WriteRecording(path, 35);
    HrlStore store;
    QV_ASSERT_OK(store.OpenRecording(path));
    QV_ASSERT_OK(store.Open());
    // With 16 samples in a block, 15, 16 and 31 sit at block edges; 0 and 34 are the ends of the
    // recording.
    for (const int from : {0, 5, 15, 16, 31, 34}) {
        // 1.5 ms falls between samples every other time, and 1 ms + 50 ns drifts slowly away from
        // them.
        for (const std::int64_t step : {kMs, 2 * kMs, 7 * kMs, kMs * 3 / 2, kMs + 50}) {
            for (const std::uint32_t count : {1u, 3u, 17u, 100u}) {
                const std::int64_t time = kT0 + from * kMs;
                // The 0xEE filler exposes bytes that the run claims to have read but didn't write.
                Bytes run(count * 14u, 0xEE);
                std::uint32_t done = 0;
                QV_ASSERT_OK(store.ReadImageRun(time, step, count, run.data(), 14, done));
                // Times up to sample 34 count, the start included. From sample 5 with 7 ms, 29 / 7
                // = 4 steps fit, so 5 images. From 0 with 1 ms + 50 ns only 33 steps fit: the 34th
                // would land 1700 ns behind the last sample.
                const std::int64_t inRecording = (34 - from) * kMs / step + 1;
                ASSERT_EQ(done, std::min<std::int64_t>(count, inRecording)) << from << " " << step << " " << count;
                for (std::uint32_t k = 0; k < done; ++k) {
                    Bytes one(14);
                    // The single read at the same time is the reference, so both paths must agree
                    // on which sample answers for a time between two samples.
                    QV_ASSERT_OK(store.ReadImageAt(0, time + k * step, one.data(), 14));
                    EXPECT_EQ(Bytes(run.begin() + k * 14, run.begin() + (k + 1) * 14), one)
                        << from << " " << step << " " << count << " " << k;
                }
            }
        }
    }
    // Range and count reads of level 0 hand the sink runs of those images
    // with their times; a sink that stops takes no more.
    struct RunSink final : public IDataSink {
        // Counts how often a whole run is offered, then lets the base class hand the images on one
        // at a time through Write. The inner sink keeps them and decides when to stop.
        explicit RunSink(std::size_t stop) : keep(stop) {}
        ResultOr<bool> Write(const IDataSample& sample) override { return keep.Write(sample); }
        ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken) override {
            ++runs;
            return IDataSink::WriteRun(run, taken);
        }
        KeepSink keep;
        int runs = 0;
    };
    // The limits cover a stop at the first image, at 16 and 17 images, and no stop at all, since
    // at most 33 images are in range.
    for (const std::size_t stop : {1u, 16u, 17u, 100u}) {
        for (const std::int32_t step : {1, 3}) {
            RunSink sink(stop);
            QV_ASSERT_OK(store.ReadSamples(0, kT0 + 2 * kMs, kT0 + 100 * kMs, step, sink, 0));
            // One call carries the whole range even though it crosses block ends.
            EXPECT_EQ(sink.runs, 1);
            // Samples 2 to 34 are in range: 33 images with step 1, and 32 / 3 + 1 = 11 with step
            // 3, from 2 up to 32.
            const std::size_t all = static_cast<std::size_t>(32 / step + 1);
            ASSERT_EQ(sink.keep.images.size(), std::min(stop, all)) << stop << " " << step;
            for (std::size_t k = 0; k < sink.keep.images.size(); ++k) {
                EXPECT_EQ(sink.keep.images[k], Image(static_cast<int>(2 + k * step))) << k;
                EXPECT_EQ(sink.keep.times[k], kT0 + static_cast<std::int64_t>(2 + k * step) * kMs);
            }
        }
    }
    RunSink counted(100);
    // Five samples backwards in steps of two: 34, 32, 30, 28 and 26.
    QV_ASSERT_OK(store.ReadSamplesAt(0, kT0 + 34 * kMs, 5, -2, counted, 0));
    ASSERT_EQ(counted.keep.images.size(), 5u);
    EXPECT_EQ(counted.keep.images[0], Image(34));
    EXPECT_EQ(counted.keep.images[4], Image(26));
    EXPECT_EQ(counted.runs, 0);  // backwards: sample by sample
    // Outside the recording nothing is read: one by one reads answer there.
    Bytes image(14);
    // Starts at a value other than zero, so that the call has to reset it itself.
    std::uint32_t done = 1;
    QV_ASSERT_OK(store.ReadImageRun(kT0 - kMs, kMs, 3, image.data(), 14, done));
    EXPECT_EQ(done, 0u);
    // Sample 34 is the last, so 35 is the first time behind the recording. Like the time before
    // the start, it gives success with no images.
    QV_ASSERT_OK(store.ReadImageRun(kT0 + 35 * kMs, kMs, 1, image.data(), 14, done));
    EXPECT_EQ(done, 0u);
}

// Runs over a recording longer than a level's read-ahead: the blocks read
// ahead in one piece are stepped through in place, across the ends of those
// pieces, in runs that start anywhere, after a jump back to the start, and
// with images wider than the recording's (their tail reads as zero) or cut
// inside a channel.
TEST(HrlStoreTest, ImageRunsAcrossReadAheadPieces) {
    ScratchDir dir;
    const std::string path = dir / "long.hrlx";
    constexpr int kSamples = 12001;
    WriteRecording(path, kSamples, 2);
    HrlStore store;
    QV_ASSERT_OK(store.OpenRecording(path));
    QV_ASSERT_OK(store.Open());
    struct Case {
        int from;
        std::uint32_t count;
        std::uint32_t size;
    };
    // The cases share one open store, so each starts from the reading state the previous one left.
    // Three runs follow each other and the third is cut short: 12001 - 8192 = 3809 images. Later,
    // 11990 leaves just 11. Size 9 ends one byte into "axes"; sizes 16 and 20 ask for 2 and 6
    // bytes more than an image has.
    const Case cases[] = {{0, 4096, 14},   {4096, 4096, 14}, {8192, 4096, 14}, {0, 777, 14},
                          {777, 6000, 16}, {0, 12001, 9},    {11990, 100, 14}, {3, 5000, 20}};
    for (const Case& c : cases) {
        Bytes run(static_cast<std::size_t>(c.count) * c.size, 0xEE);
        std::uint32_t done = 0;
        QV_ASSERT_OK(store.ReadImageRun(kT0 + c.from * kMs, kMs, c.count, run.data(), c.size, done));
        ASSERT_EQ(done, std::min<std::uint32_t>(c.count, kSamples - c.from)) << c.from;
        for (std::uint32_t k = 0; k < done; ++k) {
            Bytes expected = Image(c.from + static_cast<int>(k));
            // Cuts the expected image or pads it with zeros. Since the buffer was filled with
            // 0xEE, a zero tail shows that the read wrote it.
            expected.resize(c.size, 0);
            ASSERT_EQ(Bytes(run.begin() + k * c.size, run.begin() + (k + 1) * c.size), expected)
                << c.from << " " << c.size << " " << k;
        }
    }
}

TEST(HrlStoreTest, EmptyRecordingHasHeadersOnly) {
    ScratchDir dir;
    const std::string path = dir / "empty.hrlx";
    WriteRecording(path, 0, 2);
    const Bytes file = ReadBytes(path);
    ASSERT_GE(file.size(), 20u + 40u);
    const std::uint64_t configStart = Get<std::uint64_t>(file, 0);
    // The header, two table entries and two channel areas with two level headers each come to 20 +
    // 40 + 2 * 179 = 418 bytes. No sample blocks lie between, so the configuration follows at
    // once.
    EXPECT_EQ(configStart, 20u + 40u + 2 * (67u + 2 * 56u));
    // The configuration reaches to the very end of the file.
    EXPECT_EQ(Get<std::uint64_t>(file, 8), file.size() - configStart);
    const std::size_t channel = 60;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + channel), 11), "01.00.00.40");
    // The version text takes 11 bytes without a terminator, and the time base follows directly.
    EXPECT_EQ(Get<std::int64_t>(file, channel + 11), Hrl::kFileTimeOf2000);
    // Level headers: stage 1 first, then 0; no blocks, capacity 1.
    EXPECT_EQ(Get<std::int32_t>(file, channel + 67 + 16), 1);
    // The capacity is 1 even with no blocks, because a capacity of 0 is refused when the file is
    // opened.
    EXPECT_EQ(Get<std::int64_t>(file, channel + 67 + 8), 1);
    EXPECT_EQ(Get<std::int64_t>(file, channel + 67), 0);
    const std::string xml(reinterpret_cast<const char*>(file.data() + configStart), file.size() - configStart);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?><TivvelProject AssemblyName=", 0), 0u) << xml;
    // The sample time is in units of 100 ns, so 1 ms reads 10000. The variable size is 3 elements
    // of 2 bytes.
    EXPECT_NE(
        xml.find("<Name>axes</Name><DataType>INT16</DataType><Enabled>true</Enabled><FileHandle>2</FileHandle>"
                 "<BaseSampleTime>10000</BaseSampleTime><ArrayLength>3</ArrayLength><VariableSize>6</VariableSize>"),
        std::string::npos)
        << xml;

    HrlStore store;
    QV_ASSERT_OK(store.OpenRecording(path));
    QV_ASSERT_OK(store.Open());
    // -1 stands for "no first sample". Reading such a level succeeds and delivers nothing.
    EXPECT_EQ(store.GetFirstTime(0), -1);
    EXPECT_EQ(store.SampleCount(0), 0u);
    KeepSink none;
    QV_EXPECT_OK(store.ReadSamples(0, 0, INT64_MAX, 1, none, 0));
    EXPECT_TRUE(none.images.empty());
}

TEST(HrlStoreTest, WriterPublishesOnSync) {
    ScratchDir dir;
    HrlStore store;
    QV_ASSERT_OK(store.OpenWriter(WriterOptions(dir / "live.hrlx", TwoChannels())));
    EXPECT_TRUE(store.IsWritable());
    EXPECT_EQ(store.DataSize(0), 14u);
    for (int n = 0; n < 20; ++n)
        QV_ASSERT_OK(store.AddSample(0, MemSample(Image(n), kT0 + n * kMs)));
    // Samples already accepted stay invisible to readers until Sync; count and first time answer
    // as for an empty recording.
    EXPECT_EQ(store.SampleCount(0), 0u);
    EXPECT_EQ(store.GetFirstTime(0), -1);
    QV_ASSERT_OK(store.Sync());
    EXPECT_EQ(store.SampleCount(0), 20u);
    EXPECT_EQ(store.GetFirstTime(0), kT0);
    EXPECT_EQ(store.GetLastTime(0), kT0 + 19 * kMs);
    // The spool holds block 0 complete and block 1 pending.
    const BlockSpool& spool = *store.WriteState()->spool;
    // Samples 0 to 15 fill the first block; 16 to 19 wait in the pending one.
    EXPECT_EQ(spool.Stream(0).blockCount, 1u);
    EXPECT_TRUE(spool.Stream(0).HasPending());

    KeepSink all;
    QV_ASSERT_OK(store.ReadSamples(0, 0, INT64_MAX, 1, all, 0));
    ASSERT_EQ(all.images.size(), 20u);
    // Sample 19 comes from the pending block and sample 3 from the complete one, so both sources
    // are read.
    EXPECT_EQ(all.images[19], Image(19));
    EXPECT_EQ(all.images[3], Image(3));
    KeepSink down;
    // Downwards from 9 in steps of two gives 9, 7, 5, 3 and 1.
    QV_ASSERT_OK(store.ReadSamples(0, kT0, kT0 + 9 * kMs, -2, down, 0));
    EXPECT_EQ(down.times.size(), 5u);
    EXPECT_EQ(down.times.front(), kT0 + 9 * kMs);
    Bytes image(14);
    // Sample 20 was never added. The writer's view ends at the last published sample and reports
    // this in its own words, not with the text used for finished files.
    EXPECT_EQ(store.ReadImageAt(0, kT0 + 20 * kMs, image.data(), 14).Message(),
              "Sample is outside the published HRL view.");
    // Count times step is about 4.6e18 and still fits int64, but multiplied by the sample time of
    // 1e6 ns it doesn't. The query is refused before anything is read.
    KeepSink huge;
    EXPECT_EQ(store.ReadSamplesAt(0, kT0, 2147483647, 2147483647, huge, 0).Message(),
              "HRL count query range overflow.");
    EXPECT_EQ(store.SyncLevel(5).Message(), "Invalid HRL sync level.");
}

TEST(HrlStoreTest, WriterRefusesBadOptionsAndSymbols) {
    ScratchDir dir;
    const std::string path = dir / "x.hrlx";
    struct Case {
        HrlWriterOptions options;
        const char* message;
    };
    // Starts from options that are valid and applies a single change, so a refusal can come only
    // from that change.
    auto with = [&](auto change) {
        HrlWriterOptions o = WriterOptions(path, {Scalar("a", TypeId::LREAL)});
        change(o);
        return o;
    };
    Cfg::Symbol string("s", TypeId::STRING, 0xFFFFFFFFu);
    string.Size = 81;
    // A scalar must have the size of its type: 16 bytes don't suit an LREAL of 8.
    Cfg::Symbol wide = Scalar("w", TypeId::LREAL);
    wide.Size = 16;
    Cfg::Symbol oneBased = Array("o", TypeId::LREAL, 10);
    oneBased.TypeName = "ARRAY [1..10] OF LREAL";
    // The type name is matched strictly; a missing blank after ARRAY is enough for a refusal.
    Cfg::Symbol noBlank = Array("o", TypeId::LREAL, 10);
    noBlank.TypeName = "ARRAY[0..9] OF LREAL";
    Cfg::Symbol half = Array("o", TypeId::LREAL, 10);
    // Ten LREAL elements need 80 bytes, so the declared bounds and the size disagree.
    half.Size = 40;
    Cfg::Symbol gapA = Scalar("a", TypeId::LREAL);
    gapA.IndexOffset = 0;
    Cfg::Symbol gapB = Scalar("b", TypeId::LREAL);
    // "a" ends at byte 8, so packed order wants "b" there. Offset 12 leaves a hole of 4 bytes.
    gapB.IndexOffset = 12;
    // The sample times probe the limits: 100 ns is itself excluded, 250 is no multiple of 100, and
    // 214748364800 ns is 2^31 units of 100 ns, one more than a signed 32-bit offset can hold.
    const Case cases[] = {
        {with([](HrlWriterOptions& o) { o.sampleTime = 100; }),
         "HRL sample time must be greater than 100 ns and aligned to 100 ns."},
        {with([](HrlWriterOptions& o) { o.sampleTime = 250; }),
         "HRL sample time must be greater than 100 ns and aligned to 100 ns."},
        {with([](HrlWriterOptions& o) { o.sampleTime = 214748364800; }),
         "HRL sample time exceeds the signed 32-bit block offset range."},
        {with([](HrlWriterOptions& o) { o.levelCount = 1; }), "Invalid HRL write options."},
        {with([](HrlWriterOptions& o) { o.levelCount = 65; }), "Invalid HRL write options."},
        {with([](HrlWriterOptions& o) { o.path.clear(); }), "Invalid HRL write options."},
        {with([](HrlWriterOptions& o) {
             // With 14 levels the top step is 200 * 16^13 ns, about 9.0e17. That alone fits int64,
             // but 16 such steps, about 1.4e19, don't.
             o.sampleTime = 200;
             o.levelCount = 14;
         }),
         "HRL level step overflow."},
        {with([&](HrlWriterOptions& o) { o.symbols = {string}; }), "Unsupported HRL channel type."},
        {with([&](HrlWriterOptions& o) { o.symbols = {wide}; }),
         "HRL supports fixed-size numeric and boolean scalar/array channels only."},
        {with([&](HrlWriterOptions& o) { o.symbols = {oneBased}; }),
         "HRL requires one-dimensional zero-based arrays matching the symbol size."},
        {with([&](HrlWriterOptions& o) { o.symbols = {noBlank}; }),
         "HRL requires one-dimensional zero-based arrays matching the symbol size."},
        {with([&](HrlWriterOptions& o) { o.symbols = {half}; }),
         "HRL requires one-dimensional zero-based arrays matching the symbol size."},
        {with([&](HrlWriterOptions& o) {
             o.symbols = {gapA, gapB};
         }),
         "HRL requires byte-aligned symbols in packed sample-image order."},
        {with([&](HrlWriterOptions& o) {
             o.symbols = {Scalar("a", TypeId::INT), Scalar("a", TypeId::INT)};
         }),
         "Duplicate HRL channel name."},
        {with([&](HrlWriterOptions& o) { o.memoryBudget = 1000; }), "HRL active state exceeds the memory budget."},
    };
    for (const Case& c : cases) {
        HrlStore store;
        // The whole message is compared, so the order of the writer's checks matters wherever a
        // change could break two rules.
        EXPECT_EQ(store.OpenWriter(c.options).Message(), c.message) << c.message;
    }
    // A refusal comes without any trace on disk, not even a spool.
    EXPECT_TRUE(dir.Names().empty());

    // Accepted layouts: 13 levels at 200 ns, an LREAL array of 10.
    HrlStore deep;
    QV_EXPECT_OK(deep.OpenWriter(with([](HrlWriterOptions& o) {
        o.sampleTime = 200;
        o.levelCount = 13;
    })));
    // A store takes one OpenWriter call. The second is refused even though its options are valid.
    EXPECT_EQ(deep.OpenWriter(WriterOptions(path, {Scalar("a", TypeId::LREAL)})).Message(),
              "HRL store is already initialized.");
    HrlStore array;
    QV_EXPECT_OK(array.OpenWriter(WriterOptions(dir / "y.hrlx", {Array("v", TypeId::LREAL, 10)})));
}

TEST(HrlStoreTest, SamplesPerBlockFollowTheSampleTime) {
    ScratchDir dir;
    // A block holds at most 16 samples, and the last one's offset must fit 31 bits in units of 100
    // ns. At 20 s an offset grows by 2e8 per sample: ten steps make 2.0e9 and fit, eleven don't,
    // hence 11 samples. At the longest allowed time just one step fits, hence 2.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {200, 16}, {1000000000, 16}, {20000000000, 11}, {150000000000, 2}, {214748364700, 2}};
    for (const auto& [sampleTime, perBlock] : cases) {
        HrlStore store;
        QV_ASSERT_OK(store.OpenWriter(WriterOptions(dir / "a.hrlx", {Scalar("a", TypeId::LREAL)}, sampleTime)));
        EXPECT_EQ(store.WriteState()->samplesPerBlock, perBlock) << sampleTime;
    }
}

TEST(HrlStoreTest, WriterRefusesSamplesOffTheTimeLine) {
    ScratchDir dir;
    HrlStore store;
    QV_ASSERT_OK(
        store.OpenWriter(WriterOptions(dir / "t.hrlx", {Scalar("b", TypeId::BOOL), Scalar("i", TypeId::INT)})));
    const Bytes ok = {1, 0, 0};
    const char* misaligned = "HRL requires contiguous fixed-rate DC timestamps aligned to 100 ns.";
    // There are no raw samples yet that an aggregate could summarise.
    EXPECT_EQ(store.AddSample(1, MemSample(Bytes(6), kT0)).Message(), misaligned);
    // The first raw sample fixes the time line; from here on the only time accepted is one sample
    // time after the last. The next three calls try the same time again, a skipped sample and one
    // 50 ns late.
    QV_ASSERT_OK(store.AddSample(0, MemSample(ok, kT0)));
    EXPECT_EQ(store.AddSample(0, MemSample(ok, kT0)).Message(), misaligned);
    EXPECT_EQ(store.AddSample(0, MemSample(ok, kT0 + 2 * kMs)).Message(), misaligned);
    EXPECT_EQ(store.AddSample(0, MemSample(ok, kT0 + kMs + 50)).Message(), misaligned);
    EXPECT_EQ(store.AddSample(0, MemSample(Bytes{2, 0, 0}, kT0 + kMs)).Message(),
              "HRL boolean values must be encoded as zero or one.");
    // A raw image here has 3 bytes, 1 for the BOOL and 2 for the INT. The refused samples leave no
    // mark: the loop below goes on with sample 1 as the expected next one.
    EXPECT_EQ(store.AddSample(0, MemSample(Bytes(4), kT0 + kMs)).Message(),
              "Invalid HRL sample size or sample count limit reached.");
    // Level-1 sample 0 needs 16 raw samples.
    for (int n = 1; n < 15; ++n)
        QV_ASSERT_OK(store.AddSample(0, MemSample(ok, kT0 + n * kMs)));
    EXPECT_EQ(store.AddSample(1, MemSample(Bytes(6), kT0)).Message(),
              "HRL aggregate extends beyond recorded raw samples.");
    // 15 samples are in and the block is still open; the 16th completes it.
    EXPECT_EQ(store.WriteState()->spool->Stream(0).blockCount, 0u);
    QV_ASSERT_OK(store.AddSample(0, MemSample(ok, kT0 + 15 * kMs)));
    EXPECT_EQ(store.WriteState()->spool->Stream(0).blockCount, 1u);
    // A level-1 sample given by the caller is kept as it is.
    const Bytes pair = {0, 1, 0x34, 0x12, 0x78, 0x56};
    // The raw samples would give 1, 1 for "b" and 0, 0 for "i". These bytes differ from that, so
    // reading them back shows that Close didn't replace them with its own aggregate.
    QV_ASSERT_OK(store.AddSample(1, MemSample(pair, kT0)));
    QV_ASSERT_OK(store.Close());

    HrlStore reader;
    QV_ASSERT_OK(reader.OpenRecording(dir / "t.hrlx"));
    KeepSink level1;
    QV_ASSERT_OK(reader.ReadSamples(1, 0, INT64_MAX, 1, level1, 0));
    ASSERT_EQ(level1.images.size(), 1u);
    EXPECT_EQ(level1.images[0], pair);
}

TEST(HrlStoreTest, ExtremaKeepTheirChronologicalOrder) {
    // Each case lists the values and the pair they must leave. For 1, 9, 2, 0 the pair goes from
    // (1, 9) to (9, 0): 2 lies inside and changes nothing, then the new minimum 0 drops the old
    // one and takes the later place.
    const std::pair<std::vector<double>, std::pair<double, double>> cases[] = {
        {{5, 8, 3}, {8, 3}}, {{5, 3, 8}, {3, 8}}, {{4, 4, 4}, {4, 4}}, {{1, 9, 2, 0}, {9, 0}}};
    for (const auto& [values, expected] : cases) {
        // The pair starts with both halves on the first value, so equal values leave it as it is.
        double a = values[0], b = values[0];
        for (std::size_t i = 1; i < values.size(); ++i) {
            ASSERT_TRUE(FoldExtremaElement(TypeId::LREAL, reinterpret_cast<std::uint8_t*>(&a),
                                           reinterpret_cast<std::uint8_t*>(&b),
                                           reinterpret_cast<const std::uint8_t*>(&values[i])));
        }
        EXPECT_EQ(a, expected.first);
        EXPECT_EQ(b, expected.second);
    }
    // NaN leaves the pair; a NaN pair stays.
    float a = 1, b = 2, nan = std::nanf("");
    // A NaN sample must not displace an extreme that was already found.
    FoldExtremaElement(TypeId::REAL, reinterpret_cast<std::uint8_t*>(&a), reinterpret_cast<std::uint8_t*>(&b),
                       reinterpret_cast<const std::uint8_t*>(&nan));
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 2.0f);
    // A type without extremes is turned down before the pointers are used, which is why null will
    // do here.
    EXPECT_FALSE(FoldExtremaElement(TypeId::STRING, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace QvMeasSrv
