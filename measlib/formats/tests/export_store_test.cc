// The export stores: written through the store interface, synced, read back
// with the same image layout, reopened by path; the cycle time fixed by the
// first two samples; booleans and alignment gaps kept.
#include <gtest/gtest.h>

#include <cstring>

#include "format_test_support.h"
#include "gapped_image.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/export_stores.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::export_store_test {
namespace {

using namespace FormatTesting;

constexpr std::int64_t kT0 = kGappedT0;
constexpr std::int64_t kStep = kGappedStep;

// The writer lives in an inner scope so that it is closed and destroyed before a second store
// opens the same path. That second store gets no options, so the count, step and values checked on
// it have to come from what is on disk.
TEST(CsvStore, WritesSyncsAndReopensByPath) {
    ScratchDir dir;
    const std::string path = dir / "out.csv";
    {
        CsvStore store;
        CsvStoreOptions options;
        options.querySymbols = GappedSymbols();
        // Seventeen significant decimal digits identify every double, so values can be compared
        // exactly after the trip through text.
        options.precision = 17;
        {
            Result created = store.Create(path, options);
            QV_ASSERT_OK(created) << created.ToString();
        }
        QV_ASSERT_OK(store.Open());
        EXPECT_TRUE(store.IsWritable());
        FillGapped(store, 5);
        // Added samples are not counted until a sync: the count is still 0 after five adds and
        // becomes 5 once Sync succeeds.
        EXPECT_EQ(store.SampleCount(0), 0u);
        QV_ASSERT_OK(store.Sync());
        EXPECT_EQ(store.SampleCount(0), 5u);
        // Reads back through the writing store while it is still open, so reading must not depend
        // on Close.
        ExpectGappedImages(store, 5);
        QV_ASSERT_OK(store.Close());
    }
    CsvStore reopened;
    Result opened = reopened.OpenPath(path);
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(reopened.Open());
    EXPECT_FALSE(reopened.IsWritable());
    EXPECT_EQ(reopened.SampleCount(0), 5u);
    EXPECT_EQ(reopened.StepSize(0), 10000000u);
    CollectingSink sink;
    QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), 5u);
    double speed = 0;
    // Speed fills the first eight bytes of the image and is half the sample number, so sample 4
    // holds 0.5 * 4 = 2.0. The bytes are copied out because the buffer carries no alignment
    // guarantee for a double.
    std::memcpy(&speed, sink.samples[4].image.data(), 8);
    EXPECT_EQ(speed, 2.0);
    // A store opened by path refuses new samples with an error code. The temporary image lives
    // until the end of the full expression, so it outlasts the call.
    EXPECT_EQ(reopened.AddSample(0, MemSample(GappedImage(0), 0)).Code(), ErrorCode::AccessNotPermitted);
}

// No cycle time is set in the options, so it has to come from the distance between the first two
// samples. A second sample at the same time gives no distance and is refused, with a message that
// names both indexes.
TEST(CsvStore, FirstSamplesFixTheCycleTime) {
    ScratchDir dir;
    CsvStore store;
    CsvStoreOptions options;
    options.querySymbols = GappedSymbols();
    QV_ASSERT_OK(store.Create(dir / "c.csv", options));
    QV_ASSERT_OK(store.Open());
    const Bytes image = GappedImage(1);
    QV_ASSERT_OK(store.AddSample(0, MemSample(image, 5)));
    Result same = store.AddSample(0, MemSample(image, 5));
    EXPECT_EQ(same.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(same.ToString().find("Sample index 5 does not follow the first sample index 5."), std::string::npos);
    EXPECT_EQ(store.OpenLevel(1).Code(), ErrorCode::OutOfRange);
    // Level 1 cannot be opened, yet adding to it reports success. The sample leaves the cycle time
    // alone: had it counted, 9 - 5 would have given a step of 4, but the file below still says 0.
    QV_EXPECT_OK(store.AddSample(1, MemSample(image, 9)));
    // The level is closed before the file is read as text. Only one sample was accepted on level
    // 0, so the cycle time is written as 0.
    QV_ASSERT_OK(store.CloseLevel(0));
    EXPECT_NE(ReadText(dir / "c.csv").find("#CycleTime=0#"), std::string::npos);
}

// Runs each of the four data types both as one combined file and as separate files, eight folders
// in all, each in its own scratch directory.
TEST(ComtradeStore, EveryDataFileTypeKeepsTheImage) {
    for (std::uint32_t type : {kComtradeAscii, kComtradeBinary, kComtradeBinary32, kComtradeFloat32}) {
        for (std::uint32_t combined : {0u, 1u}) {
            ScratchDir dir;
            const std::string path = dir / "rec";
            {
                ComtradeStore store;
                ComtradeStoreOptions options;
                options.querySymbols = GappedSymbols();
                options.dataFileType = type;
                options.combinedFile = combined;
                // Seven samples with three to a buffer make two full buffers and a rest of one, so
                // the sync also has to bring out a partly filled buffer.
                options.samplesPerBuffer = 3;
                {
                    Result created = store.Create(path, options);
                    QV_ASSERT_OK(created) << created.ToString();
                }
                QV_ASSERT_OK(store.Open());
                FillGapped(store, 7);
                Result synced = store.Sync();
                QV_ASSERT_OK(synced) << synced.ToString();
                // The writing store still knows the queried symbols and returns the gapped layout;
                // the store reopened below returns a packed one.
                ExpectGappedImages(store, 7);
                QV_ASSERT_OK(store.Close());
            }
            EXPECT_TRUE(std::filesystem::exists(path + (combined ? "/Analytics.cff" : "/Analytics.cfg")));
            ComtradeStore reopened;
            Result opened = reopened.OpenPath(path);
            QV_ASSERT_OK(opened) << opened.ToString();
            QV_ASSERT_OK(reopened.Open());
            EXPECT_EQ(reopened.StepSize(0), 10000000u);
            EXPECT_EQ(reopened.SampleCount(0), 7u) << type;
            // Without the symbol sidecar the symbols come from the channel
            // tags: the analog channels in order, then the booleans.
            CollectingSink sink;
            QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
            ASSERT_EQ(sink.samples.size(), 7u);
            for (int i = 0; i < 7; ++i) {
                const Bytes& got = sink.samples[i].image;
                const Bytes want = GappedImage(i);
                // 8 bytes of Speed, 4 of Count, 2 of Level and 1 of On make 15; the three gap
                // bytes at offsets 9 to 11 are gone.
                ASSERT_EQ(got.size(), 15u);
                EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), Bytes(want.begin(), want.begin() + 8)) << type;
                // Count and Level move together from offsets 12 to 17 down to 8 to 13, and On
                // moves from offset 8 to the end at 14.
                EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 14), Bytes(want.begin() + 12, want.begin() + 18));
                EXPECT_EQ(got[14], want[8]);
                EXPECT_EQ(sink.samples[i].timestamp, kT0 + i * kStep);
            }
        }
    }
    ComtradeStore refused;
    ComtradeStoreOptions zero;
    zero.samplesPerBuffer = 0;
    EXPECT_EQ(refused.Create("x", zero).Code(), ErrorCode::InvalidParameter);
}

TEST(DiademStore, BinaryAndAsciiKeepTheImageAndReopen) {
    // The casts give both constants one type, which the braced list needs for the loop to compile.
    for (std::uint32_t type : {static_cast<std::uint32_t>(kDiademReal64), static_cast<std::uint32_t>(kDiademAscii)}) {
        ScratchDir dir;
        const std::string path = dir / "set";
        {
            DiademStore store;
            DiademStoreOptions options;
            options.querySymbols = GappedSymbols();
            options.dataType = type;
            options.samplesPerBuffer = 3;
            {
                Result created = store.Create(path, options);
                QV_ASSERT_OK(created) << created.ToString();
            }
            QV_ASSERT_OK(store.Open());
            FillGapped(store, 7);
            Result synced = store.Sync();
            QV_ASSERT_OK(synced) << synced.ToString();
            ExpectGappedImages(store, 7);
            QV_ASSERT_OK(store.Close());
        }
        const std::string data = type == kDiademAscii ? "/Analytics.asc" : "/Analytics.r64";
        EXPECT_TRUE(std::filesystem::exists(path + data));
        EXPECT_NE(ReadText(path + "/Analytics.dat").find("220,7\n"), std::string::npos);
        DiademStore reopened;
        // Opened here through the header file; the sync test below opens a set through its folder,
        // so both forms have to work.
        Result opened = reopened.OpenPath(path + "/Analytics.dat");
        QV_ASSERT_OK(opened) << opened.ToString();
        QV_ASSERT_OK(reopened.Open());
        EXPECT_EQ(reopened.SampleCount(0), 7u);
        EXPECT_EQ(reopened.StepSize(0), 10000000u);
        CollectingSink sink;
        QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
        ASSERT_EQ(sink.samples.size(), 7u);
        // Without a sidecar the channels come back in their annotated types,
        // packed: LREAL, BOOL, DINT, INT.
        ASSERT_EQ(reopened.DataSize(0), 15u);
        for (int i = 0; i < 7; ++i) {
            const Bytes& image = sink.samples[i].image;
            ASSERT_EQ(image.size(), 15u);
            double speed = 0;
            std::int32_t count = 0;
            std::int16_t level = 0;
            std::memcpy(&speed, image.data(), 8);
            // Packing puts On at 8, Count at 9 and Level at 13, so the last two are unaligned and
            // have to be copied out. Sample 3, for example, holds 1.5, 1, 2993 and -9.
            std::memcpy(&count, image.data() + 9, 4);
            std::memcpy(&level, image.data() + 13, 2);
            EXPECT_EQ(speed, 0.5 * i) << type;
            EXPECT_EQ(image[8], i % 2) << type;
            EXPECT_EQ(count, 1000 * i - 7) << type;
            EXPECT_EQ(level, -3 * i) << type;
            EXPECT_EQ(sink.samples[i].timestamp, kT0 + i * kStep);
        }
    }
}

// A writer and a reader are open on the same folder at once, and the reader learns of new samples
// through its own Sync.
TEST(DiademStore, SyncFollowsTheFolderAndAFailedOneKeepsWhatWasRead) {
    ScratchDir dir;
    const std::string path = dir / "set";
    DiademStore store;
    DiademStoreOptions options;
    options.querySymbols = GappedSymbols();
    options.samplesPerBuffer = 3;
    QV_ASSERT_OK(store.Create(path, options));
    QV_ASSERT_OK(store.Open());
    FillGapped(store, 4);
    QV_ASSERT_OK(store.Sync());
    EXPECT_EQ(store.SampleCount(0), 4u);
    DiademStore reader;
    QV_ASSERT_OK(reader.OpenPath(path));
    QV_ASSERT_OK(reader.Open());
    // Numbering goes on at 4 so that the time stamps continue the existing series without a gap or
    // repeat.
    for (int i = 4; i < 7; ++i) {
        const Bytes image = GappedImage(i);
        QV_ASSERT_OK(store.AddSample(0, MemSample(image, kT0 + i * kStep)));
    }
    // The order matters: the writer has to sync first, or the reader's sync might not find samples
    // 4 to 6 in the folder.
    QV_ASSERT_OK(store.Sync());
    QV_ASSERT_OK(reader.Sync());
    EXPECT_EQ(reader.SampleCount(0), 7u);
    // A header that cannot be parsed appears: the sync says so, and the
    // samples read so far stay readable.
    WriteText(path + "/zz.dat", "not a header");
    EXPECT_FALSE(reader.Sync().IsOk());
    // The failed sync must leave the reader's earlier state in place, so both the count and an
    // actual read are checked against 7.
    EXPECT_EQ(reader.SampleCount(0), 7u);
    CollectingSink sink;
    QV_EXPECT_OK(reader.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    EXPECT_EQ(sink.samples.size(), 7u);
    QV_ASSERT_OK(store.Close());
}

}  // namespace
}  // namespace QvMeasSrv::export_store_test
