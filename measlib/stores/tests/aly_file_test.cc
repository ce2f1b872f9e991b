// The analytics file writer and reader on their own: rotation, the ring,
// names, appending, damaged files, refresh and the cache recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "measlib/foundation/time_base.h"
#include "measlib/stores/aly_file_reader.h"
#include "measlib/stores/aly_file_writer.h"
#include "measlib/testing/test_support.h"
#include "../src/data_file_buf_internal.h"
#include "../src/data_file_read_buf_internal.h"
#include "store_test_support.h"

namespace QvMeasSrv {
namespace {
namespace aly_file_test {

using namespace Testing;
namespace fs = std::filesystem;

constexpr std::int64_t kMs = 1000000;  // ns

struct WriterSetup {
    bool dcTime = true;
    std::uint32_t samplesPerBuffer = 4;
    std::uint32_t buffersPerFile = 2;
    std::uint32_t filesInRing = 0;
    std::uint32_t useMemoryMap = 0;
    std::uint32_t compWidth = 0;
    bool sampleDataSize = false;
    bool blocks = false;
};

AlyFileWriterOptions OptionsOf(const WriterSetup& setup) {
    AlyFileWriterOptions options;
    AlyFileWriterOptions::Init(options, setup.dcTime);
    options.settings.samplesPerBuffer = setup.samplesPerBuffer;
    options.settings.dataSize = 12;
    options.settings.cycleTime = setup.dcTime ? kMs : kMs / 100;
    options.settings.CompWidth = setup.compWidth;
    options.settings.SampleDataSize = setup.sampleDataSize;
    options.settings.blockCompression = setup.blocks;
    options.settings.blockCompressionMethod = setup.blocks ? 1 : 0;
    options.buffersPerFile = setup.buffersPerFile;
    options.filesInRing = setup.filesInRing;
    options.useMemoryMap = setup.useMemoryMap;
    return options;
}

// Opens a writer on the folder with the default symbols and a description.
void OpenWriter(AlyFileWriter& writer, const std::string& folder, const WriterSetup& setup) {
    QV_ASSERT_OK(writer.PrepareBuffer());
    Result opened = writer.Open(folder, OptionsOf(setup));
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(writer.WriteSymbolUpload(UploadOf(TwoSymbols())));
    QV_ASSERT_OK(writer.WriteDescription({}, nullptr));
}

// Samples i = first .. first + n - 1 at i ms (DC time), in the writer's time base.
void AddSamples(AlyFileWriter& writer, int first, int n, bool dcTime) {
    for (int i = first; i < first + n; ++i) {
        const std::int64_t t = dcTime ? i * kMs : DcTimeToFileTime(i * kMs);
        Result r = writer.AddSample(TestSample(t, {Image(i * 0.5, i)}), nullptr);
        QV_ASSERT_OK(r) << r.ToString();
    }
}

std::vector<std::string> DataFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".qbx")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The time of every sample, in the order a reader's iteration gives them
// after a Reset.
void IterateTimes(AlyFileReader& reader, std::vector<std::int64_t>& times) {
    QV_ASSERT_OK(reader.Reset());
    for (;;) {
        ResultOr<bool> more = reader.Next();
        QV_ASSERT_OK(more);
        if (!*more)
            break;
        times.push_back(reader.CurrentTimestamp());
    }
}

std::vector<std::int32_t> Counts(const CollectingSink& sink) {
    std::vector<std::int32_t> out;
    for (const Collected& c : sink.samples)
        out.push_back(CountOf(c.buffers.at(0)));
    return out;
}

// Samples whose times repeat: sample i at msOf(i) ms after 5 s (DC time).
struct TimeShape {
    const char* name;
    int samples;
    int (*msOf)(int);
    std::int64_t TimeOf(int i) const { return (5000 + msOf(i)) * kMs; }
};

// The layouts of a data file's samples.
struct Layout {
    const char* name;
    std::uint32_t compWidth;
    bool sampleDataSize;
    bool blocks;
};
constexpr Layout kLayouts[] = {
    {"plain records", 0, false, false},
    {"delta-coded", 1, false, false},
    {"sizes of their own", 0, true, false},
    {"sample blocks", 0, false, true},
};

WriterSetup SetupOf(const Layout& layout, bool dcTime) {
    WriterSetup setup;
    setup.dcTime = dcTime;
    setup.compWidth = layout.compWidth;
    setup.sampleDataSize = layout.sampleDataSize;
    setup.blocks = layout.blocks;
    return setup;
}

// Samples i = 0 .. n - 1 of (i * 0.5, i) at timeOf(i) (DC time).
template <class TimeOf>
void WriteTimedSamples(const std::string& folder, const WriterSetup& setup, int n, TimeOf timeOf) {
    AlyFileWriter writer;
    OpenWriter(writer, folder, setup);
    for (int i = 0; i < n; ++i) {
        const std::int64_t t = setup.dcTime ? timeOf(i) : DcTimeToFileTime(timeOf(i));
        Result added = writer.AddSample(TestSample(t, {Image(i * 0.5, i)}), nullptr);
        QV_EXPECT_OK(added) << "sample " << i << ": " << added.ToString();
    }
    QV_ASSERT_OK(writer.Close());
}

// Samples whose times do not keep to the stream's cycle (a clock running
// slow or fast), in every layout of data file: each file's last time and the
// stream's is that of its last sample, and a range read from inside a file's
// tail gives every sample of the range.
TEST(AlyFileTest, TimesThatDriftFromTheCycleKeepEverySampleInReach) {
    for (const Layout& layout : kLayouts) {
        for (const std::int64_t gap : {3 * kMs / 2, kMs / 2}) {
            for (const bool dcTime : {true, false}) {
                SCOPED_TRACE(testing::Message() << layout.name << ", gap " << gap << (dcTime ? ", DC time" : ""));
                ScratchDir dir;
                const std::string folder = dir / "stream";
                constexpr int kSamples = 21;  // files of 8, 8 and 5
                const auto timeOf = [gap](int i) { return 5000 * kMs + i * gap; };
                WriteTimedSamples(folder, SetupOf(layout, dcTime), kSamples, timeOf);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                AlyFileReader reader;
                QV_ASSERT_OK(reader.Open(folder, true, 0, 0x4000000, false));
                ASSERT_EQ(reader.FileCount(), 3u);
                EXPECT_EQ(reader.FirstTime(), timeOf(0));
                EXPECT_EQ(reader.LastTime(), timeOf(kSamples - 1));
                for (const auto& [from, to] : {std::pair{7, 8}, std::pair{6, 7}, std::pair{15, 16}, std::pair{0, 20}}) {
                    SCOPED_TRACE(testing::Message() << from << ".." << to);
                    CollectingSink sink;
                    QV_ASSERT_OK(reader.ReadRange(timeOf(from), timeOf(to), 1, sink, false));
                    std::vector<std::int32_t> expected;
                    for (int i = from; i <= to; ++i)
                        expected.push_back(i);
                    EXPECT_EQ(Counts(sink), expected);
                }
                // Three samples from a file's last on, and every sample in
                // order by the iteration.
                CollectingSink counted;
                QV_ASSERT_OK(reader.ReadCount(timeOf(7), 3, 1, counted));
                EXPECT_EQ(Counts(counted), (std::vector<std::int32_t>{7, 8, 9}));
                CollectingSink positioned;
                QV_ASSERT_OK(reader.ReadAt(timeOf(7), &positioned, 1, 0));
                EXPECT_EQ(Counts(positioned), (std::vector<std::int32_t>{7}));
                // Between the last sample of a file and the next file's first: no sample there.
                CollectingSink between;
                EXPECT_EQ(reader.ReadAt(timeOf(7) + gap / 2, &between, 1, 0).Code(), ErrorCode::NotFound);
                std::vector<std::int64_t> times;
                IterateTimes(reader, times);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                ASSERT_EQ(times.size(), static_cast<std::size_t>(kSamples));
                for (int i = 0; i < kSamples; ++i)
                    EXPECT_EQ(times[i], timeOf(i)) << i;
                QV_ASSERT_OK(reader.Close());
            }
        }
    }
}

// Samples of one time stamp (a clock slower than the stream) that fill a
// file, end one file and start the next, or start several files: every
// sample is read, in the order written, by the iteration, by range reads
// from and to each of those times and by counts. A file whose
// samples all share one time is refused its place in the writer's ring but
// stays in the folder, and the reader reads it.
TEST(AlyFileTest, SamplesOfOneTimeInSeveralFilesAreAllRead) {
    const TimeShape shapes[] = {
        {"a file boundary inside a run of one time", 21, [](int i) { return (i + 1) / 2; }},
        {"files that start at one time", 21, [](int i) { return i / 9; }},
        {"whole files at one time", 21, [](int i) { return i < 16 ? 0 : i; }},
        {"thirteen files at one time", 100, [](int) { return 0; }},
    };
    for (const TimeShape& shape : shapes) {
        for (const Layout& layout : kLayouts) {
            for (const bool dcTime : {true, false}) {
                SCOPED_TRACE(testing::Message() << shape.name << ", " << layout.name << (dcTime ? ", DC time" : ""));
                ScratchDir dir;
                const std::string folder = dir / "stream";
                const auto timeOf = [&shape](int i) { return shape.TimeOf(i); };
                WriteTimedSamples(folder, SetupOf(layout, dcTime), shape.samples, timeOf);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                AlyFileReader reader;
                QV_ASSERT_OK(reader.Open(folder, true, 0, 0x4000000, false));
                EXPECT_EQ(reader.FileCount(), DataFiles(folder).size());
                const auto expect = [&](int from, int to) {
                    std::vector<std::int32_t> expected;
                    for (int i = 0; i < shape.samples; ++i)
                        if (timeOf(i) >= timeOf(from) && timeOf(i) <= timeOf(to))
                            expected.push_back(i);
                    return expected;
                };
                CollectingSink all;
                QV_ASSERT_OK(reader.ReadRange(timeOf(0), timeOf(shape.samples - 1), 1, all, false));
                EXPECT_EQ(Counts(all), expect(0, shape.samples - 1));
                std::vector<std::int64_t> times;
                IterateTimes(reader, times);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                EXPECT_EQ(times.size(), static_cast<std::size_t>(shape.samples));
                // From and to the time of every sample at a file's edge.
                for (int i = 0; i < shape.samples; i += 8) {
                    for (const int edge : {i, std::max(i - 1, 0)}) {
                        SCOPED_TRACE(testing::Message() << "sample " << edge);
                        CollectingSink from;
                        QV_ASSERT_OK(reader.ReadRange(timeOf(edge), timeOf(shape.samples - 1), 1, from, false));
                        EXPECT_EQ(Counts(from), expect(edge, shape.samples - 1));
                        CollectingSink to;
                        QV_ASSERT_OK(reader.ReadRange(timeOf(0), timeOf(edge), 1, to, false));
                        EXPECT_EQ(Counts(to), expect(0, edge));
                        const std::vector<std::int32_t> onward = expect(edge, shape.samples - 1);
                        CollectingSink forward;
                        QV_ASSERT_OK(reader.ReadCount(timeOf(edge), 3, 1, forward));
                        EXPECT_EQ(Counts(forward),
                                  std::vector<std::int32_t>(onward.begin(),
                                                            onward.begin() + std::min<std::size_t>(3, onward.size())));
                    }
                }
                QV_ASSERT_OK(reader.Close());
            }
        }
    }
}

// A range read with the samples around it gives one sample before the range
// and one after it, also where several samples share those times (in the file
// of the range, or ending the file before it and starting the file after it);
// a step thins the samples handed on, those two included.
TEST(AlyFileTest, TheSamplesAroundARangeAreOneOnEachSideWhateverTheirTimes) {
    // Four samples a buffer, two buffers a file: files of 8 samples.
    const TimeShape shapes[] = {
        {"runs of three inside the files", 24, [](int i) { return i / 3; }},
        {"a run that ends one file and starts the next", 24, [](int i) { return i < 6    ? i
                                                                                : i < 10 ? 6
                                                                                         : i; }},
        {"whole files at one time", 40, [](int i) { return i < 8    ? 0
                                                           : i < 24 ? 1
                                                                    : i; }},
    };
    for (const TimeShape& shape : shapes) {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(testing::Message() << shape.name << ", " << layout.name);
            ScratchDir dir;
            const std::string folder = dir / "stream";
            const auto timeOf = [&shape](int i) { return shape.TimeOf(i); };
            WriteTimedSamples(folder, SetupOf(layout, true), shape.samples, timeOf);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            AlyFileReader reader;
            QV_ASSERT_OK(reader.Open(folder, true, 0, 0x4000000, false));
            for (int from = 0; from < shape.samples; ++from) {
                for (int to = from; to < shape.samples; to += 5) {
                    // The samples of the range, with the last before it and the first after it.
                    std::vector<std::int32_t> around;
                    for (int i = 0; i < shape.samples; ++i) {
                        const bool in = timeOf(i) >= timeOf(from) && timeOf(i) <= timeOf(to);
                        const bool before =
                            i + 1 < shape.samples && timeOf(i) < timeOf(from) && timeOf(i + 1) >= timeOf(from);
                        const bool after = i > 0 && timeOf(i) > timeOf(to) && timeOf(i - 1) <= timeOf(to);
                        if (in || before || after)
                            around.push_back(i);
                    }
                    for (const std::int32_t step : {1, 2}) {
                        SCOPED_TRACE(testing::Message() << "samples " << from << " to " << to << ", step " << step);
                        std::vector<std::int32_t> expected;
                        for (std::size_t i = 0; i < around.size(); i += step)
                            expected.push_back(around[i]);
                        CollectingSink sink;
                        QV_ASSERT_OK(reader.ReadRange(timeOf(from), timeOf(to), step, sink, true));
                        ASSERT_EQ(Counts(sink), expected);
                    }
                }
            }
            QV_ASSERT_OK(reader.Close());
        }
    }
}

TEST(AlyFileTest, RotatesFilesAndReadsThemBack) {
    for (const std::uint32_t mapped : {0u, 1u}) {
        for (const bool dcTime : {true, false}) {
            ScratchDir dir;
            const std::string folder = dir / "stream";
            {
                AlyFileWriter writer;
                WriterSetup setup;
                setup.dcTime = dcTime;
                setup.useMemoryMap = mapped;
                OpenWriter(writer, folder, setup);
                AddSamples(writer, 0, 18, dcTime);
                EXPECT_EQ(writer.SampleCount(), 16u);  // two full files; the third is pending
                QV_ASSERT_OK(writer.Close());
                EXPECT_EQ(writer.SampleCount(), 18u);
            }
            const std::vector<std::string> files = DataFiles(folder);
            ASSERT_EQ(files.size(), 3u);
            EXPECT_EQ(files[0], "Analytics-2000-01-01T00-00-00-000.qbx");
            EXPECT_EQ(files[1], "Analytics-2000-01-01T00-00-00-008.qbx");

            AlyFileReader reader;
            Result opened = reader.Open(folder, true, mapped, 0x4000000, false);
            QV_ASSERT_OK(opened) << opened.ToString();
            EXPECT_EQ(reader.FileCount(), 3u);
            EXPECT_EQ(reader.TotalSampleCount(), 18u);
            EXPECT_EQ(reader.FirstTime(), 0);
            EXPECT_EQ(reader.LastTime(), 17 * kMs);
            EXPECT_EQ(reader.DataSize(), 12u);
            EXPECT_EQ(reader.IsDcTime(), dcTime);

            // Iteration across the files.
            std::vector<std::int64_t> times;
            IterateTimes(reader, times);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            ASSERT_EQ(times.size(), 18u);
            EXPECT_EQ(times[17], 17 * kMs);

            CollectingSink range;
            QV_ASSERT_OK(reader.ReadRange(6 * kMs, 9 * kMs, 1, range, false));
            EXPECT_EQ(Counts(range), (std::vector<std::int32_t>{6, 7, 8, 9}));
            CollectingSink widened;
            QV_ASSERT_OK(reader.ReadRange(8 * kMs, 15 * kMs, 1, widened, true));
            EXPECT_EQ(Counts(widened).front(), 7);
            EXPECT_EQ(Counts(widened).back(), 16);
            CollectingSink counted;
            QV_ASSERT_OK(reader.ReadCount(2 * kMs, 10, 1, counted));
            EXPECT_EQ(Counts(counted), (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
            CollectingSink stopped(3);
            ResultOr<bool> stop = reader.ReadRange(0, 19 * kMs, 1, stopped, false);
            QV_ASSERT_OK(stop);
            EXPECT_FALSE(*stop);
            EXPECT_EQ(stopped.samples.size(), 3u);
            CollectingSink nothing;
            EXPECT_TRUE(*reader.ReadRange(9, 8, 1, nothing, true));
            EXPECT_TRUE(nothing.samples.empty());
            QV_ASSERT_OK(reader.Close());
        }
    }
}

TEST(AlyFileTest, RingKeepsTheNewestFiles) {
    ScratchDir dir;
    AlyFileWriter writer;
    OpenWriter(writer, dir.Path(), WriterSetup{.buffersPerFile = 1, .filesInRing = 2});
    AddSamples(writer, 0, 24, true);
    // Six files of 4 samples were written; a file goes once the others hold
    // more than the ring's 2 x 1 x 4 samples without it.
    EXPECT_EQ(writer.SampleCount(), 12u);
    EXPECT_EQ(DataFiles(dir.Path()).size(), 3u);
    QV_ASSERT_OK(writer.Close());
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path(), true, false));
    EXPECT_EQ(reader.FirstTime(), 12 * kMs);
    EXPECT_EQ(reader.TotalSampleCount(), 12u);
}

TEST(AlyFileTest, RingRemovesOnlyTheOldestFiles) {
    // A flushed partial buffer makes the first file longer than the later
    // ones; the ring may still only take files from the old end.
    ScratchDir dir;
    AlyFileWriter writer;
    OpenWriter(writer, dir.Path(), WriterSetup{.buffersPerFile = 1, .filesInRing = 2});
    AddSamples(writer, 0, 1, true);
    QV_ASSERT_OK(writer.FlushFinal(nullptr));
    AddSamples(writer, 1, 12, true);
    QV_ASSERT_OK(writer.Close());
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path(), true, false));
    CollectingSink sink;
    QV_ASSERT_OK(reader.ReadRange(0, 20 * kMs, 1, sink, true));
    const std::vector<std::int32_t> counts = Counts(sink);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 12);
    for (std::size_t i = 1; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], counts[i - 1] + 1) << "gap after " << counts[i - 1];
}

// Files that end at the time the file before ended (runs of one time longer
// than a file): every sample is taken without a failure, each file stays in
// the ring (removed from its old end in turn) and in the count of a writer
// that appends.
TEST(AlyFileTest, FilesEndingAtOneTimeAreFiledInTheRing) {
    const auto timeOf = [](int i) { return (i / 10) * kMs; };  // runs of 10
    const auto add = [&](AlyFileWriter& writer, int first, int n) {
        for (int i = first; i < first + n; ++i) {
            Result r = writer.AddSample(TestSample(timeOf(i), {Image(i * 0.5, i)}), nullptr);
            QV_ASSERT_OK(r) << "sample " << i << ": " << r.ToString();
        }
    };
    const auto readAll = [](const std::string& folder) {
        AlyFileReader reader;
        QV_EXPECT_OK(reader.Open(folder, true, false));
        CollectingSink sink;
        QV_EXPECT_OK(reader.ReadRange(0, 100 * kMs, 1, sink, false));
        return Counts(sink);
    };
    std::vector<std::int32_t> expected(48);
    for (int i = 0; i < 48; ++i)
        expected[i] = i;
    {
        SCOPED_TRACE("files of 8, no ring, then appended to");
        ScratchDir dir;
        {
            AlyFileWriter writer;
            OpenWriter(writer, dir.Path(), WriterSetup{});
            add(writer, 0, 40);
            EXPECT_EQ(writer.SampleCount(), 40u);
            QV_ASSERT_OK(writer.Close());
        }
        {
            AlyFileWriter writer;
            QV_ASSERT_OK(writer.PrepareBuffer());
            QV_ASSERT_OK(writer.OpenAppend(dir.Path()));
            EXPECT_EQ(writer.SampleCount(), 40u);
            EXPECT_EQ(writer.FileCount(), DataFiles(dir.Path()).size());
            add(writer, 40, 8);  // 40 .. 47 at 4 ms, where the last file ended
            QV_ASSERT_OK(writer.Close());
        }
        EXPECT_EQ(readAll(dir.Path()), expected);
    }
    {
        SCOPED_TRACE("files of 4 in a ring of 2");
        ScratchDir dir;
        AlyFileWriter writer;
        OpenWriter(writer, dir.Path(), WriterSetup{.buffersPerFile = 1, .filesInRing = 2});
        add(writer, 0, 40);
        // As with times that never repeat: the ring keeps 12 samples in
        // three files, and no other file stays on disk.
        EXPECT_EQ(writer.SampleCount(), 12u);
        EXPECT_EQ(DataFiles(dir.Path()).size(), 3u);
        QV_ASSERT_OK(writer.Close());
        EXPECT_EQ(readAll(dir.Path()), std::vector<std::int32_t>(expected.begin() + 28, expected.begin() + 40));
    }
}

TEST(AlyFileTest, EqualNamesGetSuffixes) {
    ScratchDir dir;
    AlyFileWriter writer;
    WriterSetup setup;
    setup.samplesPerBuffer = 1;
    setup.buffersPerFile = 1;
    OpenWriter(writer, dir.Path(), setup);
    // Three files within one millisecond, then one in the next.
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, kMs})
        QV_ASSERT_OK(writer.AddSample(TestSample(t, {Image(0, 0)}), nullptr));
    QV_ASSERT_OK(writer.Close());
    EXPECT_EQ(
        DataFiles(dir.Path()),
        (std::vector<std::string>{"Analytics-2000-01-01T00-00-00-000.qbx", "Analytics-2000-01-01T00-00-00-000_1.qbx",
                                  "Analytics-2000-01-01T00-00-00-000_2.qbx", "Analytics-2000-01-01T00-00-00-001.qbx"}));
}

TEST(AlyFileTest, AppendContinuesTheStreamAndRefusesOlderSamples) {
    ScratchDir dir;
    {
        AlyFileWriter writer;
        OpenWriter(writer, dir.Path(), WriterSetup{});
        AddSamples(writer, 0, 10, true);
        QV_ASSERT_OK(writer.Close());
    }
    {
        AlyFileWriter writer;
        QV_ASSERT_OK(writer.PrepareBuffer());
        Result opened = writer.OpenAppend(dir.Path());
        QV_ASSERT_OK(opened) << opened.ToString();
        EXPECT_EQ(writer.SampleCount(), 10u);
        EXPECT_EQ(writer.FileCount(), 2u);
        EXPECT_TRUE(writer.Settings().dcTime);
        EXPECT_EQ(writer.Settings().samplesPerBuffer, 4u);
        // Older than the newest file's last sample.
        Result older = writer.AddSample(TestSample(5 * kMs, {Image(0, 0)}), nullptr);
        EXPECT_EQ(older.Message(), "Invalid sample was added.");
        AddSamples(writer, 10, 6, true);
        QV_ASSERT_OK(writer.Close());
    }
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path(), false, false));
    EXPECT_EQ(reader.TotalSampleCount(), 16u);
    CollectingSink all;
    QV_ASSERT_OK(reader.ReadRange(0, 100 * kMs, 1, all, false));
    ASSERT_EQ(all.samples.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(CountOf(all.samples[i].buffers[0]), i);
}

// A folder that holds only a description (no data file yet) takes the stream's
// cycle from it, in the unit of the stream's time base.
TEST(AlyFileTest, AppendToAFolderWithoutDataFilesKeepsTheCycle) {
    for (const bool dcTime : {true, false}) {
        SCOPED_TRACE(dcTime ? "DC time" : "file time");
        ScratchDir dir;
        const WriterSetup setup{.dcTime = dcTime};
        {
            AlyFileWriter writer;
            OpenWriter(writer, dir.Path(), setup);
            QV_ASSERT_OK(writer.Close());
        }
        ASSERT_TRUE(DataFiles(dir.Path()).empty());
        {
            AlyFileWriter writer;
            QV_ASSERT_OK(writer.PrepareBuffer());
            Result opened = writer.OpenAppend(dir.Path());
            QV_ASSERT_OK(opened) << opened.ToString();
            EXPECT_EQ(writer.Settings().dcTime, dcTime);
            EXPECT_EQ(writer.Settings().cycleTime, OptionsOf(setup).settings.cycleTime);
            EXPECT_EQ(writer.Settings().CycleTimeNs(), kMs);
            AddSamples(writer, 0, 6, dcTime);
            QV_ASSERT_OK(writer.Close());
        }
        AlyFileReader reader;
        QV_ASSERT_OK(reader.Open(dir.Path(), false, false));
        EXPECT_EQ(reader.CycleTimeNs(), kMs);
        CollectingSink all;
        QV_ASSERT_OK(reader.ReadRange(0, 100 * kMs, 1, all, false));
        ASSERT_EQ(all.samples.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(CountOf(all.samples[i].buffers[0]), i);
            EXPECT_EQ(all.samples[i].timestamp, i * kMs) << i;  // the reader reports DC time
        }
    }
}

TEST(AlyFileTest, WriterRefusals) {
    ScratchDir dir;
    AlyFileWriter writer;
    QV_ASSERT_OK(writer.PrepareBuffer());
    EXPECT_EQ(writer.Open("", OptionsOf(WriterSetup{})).Message(),
              "Could not open analytics file writer for an empty path.");
    EXPECT_EQ(writer.OpenAppend("").Code(), 0x70Bu);
    EXPECT_EQ(writer.AddSample(TestSample(0, {Image(0, 0)}), nullptr).Message(), "Writer is not open.");
    QV_EXPECT_OK(writer.Close());

    AlyFileWriterOptions options = OptionsOf(WriterSetup{});
    options.settings.dataSize = 16;
    QV_ASSERT_OK(writer.Open(dir / "deep/below", options));
    Result mismatch = writer.WriteSymbolUpload(UploadOf(TwoSymbols()));
    EXPECT_EQ(mismatch.Code(), 0x70Eu);
    EXPECT_EQ(mismatch.Message(), "Image size of symbol download does not match sample size:12 != 16.");
    EXPECT_FALSE(fs::exists(dir / "deep/below/Analytics.qsx"));
    EXPECT_EQ(writer.WidenCoveredInterval(5).Code(), 0u);
}

TEST(AlyFileTest, DamagedAndTruncatedDataFiles) {
    ScratchDir dir;
    {
        AlyFileWriter writer;
        WriterSetup setup;
        setup.buffersPerFile = 1;
        OpenWriter(writer, dir.Path(), setup);
        AddSamples(writer, 0, 8, true);
        QV_ASSERT_OK(writer.Close());
    }
    // A short file is no data file.
    std::ofstream(dir / "Analytics-short.qbx", std::ios::binary) << std::string(31, 'x');
    // The second data file loses the bytes of its last sample.
    const std::string second = dir / DataFiles(dir.Path())[1];
    fs::resize_file(second, fs::file_size(second) - 6);
    {
        AlyFileReader reader;
        QV_ASSERT_OK(reader.Open(dir.Path(), true, false));
        CollectingSink all;
        ResultOr<bool> read = reader.ReadRange(0, 100 * kMs, 1, all, false);
        QV_ASSERT_OK(read) << read.GetResult().ToString();
        EXPECT_EQ(all.samples.size(), 7u);
    }
    // A file whose header does not read makes the open fail and says so.
    std::ofstream(dir / "Analytics-garbage.qbx", std::ios::binary) << std::string(40, '\x7f');
    AlyFileReader reader;
    Result opened = reader.Open(dir.Path(), true, false);
    EXPECT_FALSE(opened.IsOk());
    EXPECT_EQ(opened.Message().rfind("Failed to initialize reader.", 0), 0u) << opened.Message();

    AlyFileReader notFolder;
    EXPECT_EQ(notFolder.Open(second, true, false).Message(), "Specified path is not an directory.");
    ScratchDir empty;
    AlyFileReader noUpload;
    EXPECT_EQ(noUpload.Open(empty.Path(), true, false).Message(),
              "Failed to load symbols. No symbol upload was found in directory " + empty.Path() + ".");
}

// A data file whose tail a writer never completed (its header counts
// samples whose bytes are missing or cut) reports the samples it holds whole
// and reads exactly those; opening the folder for appending cuts the tail
// and the stream goes on from the last whole sample.
TEST(AlyFileTest, IncompleteTailIsNotReportedAndIsCutForAppending) {
    struct Case {
        const char* name;
        WriterSetup setup;
        std::uint64_t cut;  // bytes taken from the end of the file
    };
    WriterSetup fixed;
    fixed.buffersPerFile = 3;
    WriterSetup delta = fixed;
    delta.compWidth = 4;
    WriterSetup sized = fixed;
    sized.sampleDataSize = true;
    WriterSetup blocks = fixed;
    blocks.blocks = true;
    const Case cases[] = {
        {"fixed-size samples, last one cut", fixed, 3},
        {"fixed-size samples, a third cut", fixed, 100},
        {"delta-coded samples", delta, 5},
        {"samples with their own size", sized, 30},
        {"sample blocks", blocks, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        {
            AlyFileWriter writer;
            OpenWriter(writer, dir.Path(), c.setup);
            AddSamples(writer, 0, 12, true);
            QV_ASSERT_OK(writer.Close());
        }
        ASSERT_EQ(DataFiles(dir.Path()).size(), 1u);
        const std::string file = dir / DataFiles(dir.Path())[0];
        fs::resize_file(file, fs::file_size(file) - c.cut);

        const auto readAll = [&](std::uint32_t expected) {
            AlyFileReader reader;
            Result opened = reader.Open(dir.Path(), false, false);
            QV_ASSERT_OK(opened) << opened.ToString();
            CollectingSink all;
            ResultOr<bool> read = reader.ReadRange(0, 100 * kMs, 1, all, false);
            QV_ASSERT_OK(read) << read.GetResult().ToString();
            EXPECT_EQ(reader.TotalSampleCount(), all.samples.size());
            EXPECT_EQ(reader.TotalSampleCount(), expected);
            std::vector<std::int32_t> counts = Counts(all);
            for (std::size_t i = 0; i < counts.size(); ++i)
                EXPECT_EQ(counts[i], static_cast<std::int32_t>(i));
            if (!all.samples.empty()) {
                EXPECT_EQ(reader.LastTime(), all.samples.back().timestamp);
            }
        };
        std::uint32_t whole = 0;
        {
            AlyFileReader reader;
            QV_ASSERT_OK(reader.Open(dir.Path(), false, false));
            whole = reader.TotalSampleCount();
        }
        EXPECT_LT(whole, 12u);
        EXPECT_GT(whole, 0u);
        readAll(whole);

        const std::uint64_t before = fs::file_size(file);
        {
            AlyFileWriter writer;
            QV_ASSERT_OK(writer.PrepareBuffer());
            Result opened = writer.OpenAppend(dir.Path());
            QV_ASSERT_OK(opened) << opened.ToString();
            EXPECT_EQ(writer.SampleCount(), whole);
            AddSamples(writer, static_cast<int>(whole), 5, true);
            QV_ASSERT_OK(writer.Close());
        }
        EXPECT_LE(fs::file_size(file), before);
        readAll(whole + 5);
    }
}

// A model of the device: every data file as it stood when the writer last
// put it on the device, and every path put there, in order.
class DeviceModel {
  public:
    DeviceModel() { Detail::SetDeviceSyncHook(&DeviceModel::Record, this); }
    ~DeviceModel() { Detail::SetDeviceSyncHook(nullptr, nullptr); }
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    std::map<std::string, std::string> files;
    std::vector<std::string> synced;

  private:
    static void Record(const std::string& path, void* context) {
        auto& self = *static_cast<DeviceModel*>(context);
        self.synced.push_back(path);
        if (!fs::is_directory(path)) {
            std::ifstream in(path, std::ios::binary);
            self.files[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
};

// Committed buffers reach the operating system without waiting for the
// device; a flush puts every data file written since the last one, and the
// folder, on the device. A power loss after further commits keeps what the
// device held at the flush (modelled below: the files as they stood at their
// last device sync, alone or with the header of a later commit that reached
// the device ahead of that commit's data): the folder reads every sample up
// to the flush and is continued from there without a gap.
TEST(AlyFileTest, FlushPutsCommitsOnTheDeviceAndAPowerLossKeepsThem) {
    WriterSetup fixed;
    fixed.buffersPerFile = 2;  // files of 8 samples
    WriterSetup delta = fixed;
    delta.compWidth = 4;
    for (const WriterSetup& setup : {fixed, delta}) {
        for (const bool headerAhead : {false, true}) {
            SCOPED_TRACE(std::string(setup.compWidth != 0 ? "delta-coded" : "fixed-size") +
                         (headerAhead ? ", later headers on the device" : ""));
            ScratchDir dir;
            const std::string folder = dir / "stream";
            DeviceModel device;
            AlyFileWriter writer;
            OpenWriter(writer, folder, setup);
            AddSamples(writer, 0, 11, true);  // a complete file and a buffer committed into the next
            EXPECT_EQ(writer.SampleCount(), 8u);
            EXPECT_TRUE(device.synced.empty()) << "commits wait for no device: " << device.synced.front();
            QV_ASSERT_OK(writer.FlushFinal(nullptr));
            const std::vector<std::string> flushed = DataFiles(folder);
            ASSERT_EQ(flushed.size(), 2u);
            EXPECT_EQ(std::set<std::string>(device.synced.begin(), device.synced.end()),
                      (std::set<std::string>{folder, folder + "/" + flushed[0], folder + "/" + flushed[1]}));
            EXPECT_EQ(device.synced.back(), folder) << "the folder after its files";

            device.synced.clear();
            AddSamples(writer, 11, 14, true);  // the second file completes, the third holds a buffer and 2 pending
            EXPECT_TRUE(device.synced.empty());

            // The power loss.
            const std::string lost = dir / "lost";
            fs::create_directories(lost);
            for (const char* name : {"Analytics.qdx", "Analytics.qsx"})
                fs::copy_file(folder + "/" + name, lost + "/" + name);
            for (const auto& [path, bytes] : device.files) {
                std::string image = bytes;
                if (headerAhead) {
                    std::ifstream in(path, std::ios::binary);
                    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    std::copy_n(now.begin(), std::min<std::size_t>({68, now.size(), image.size()}), image.begin());
                }
                std::ofstream(lost + "/" + fs::path(path).filename().string(), std::ios::binary) << image;
            }
            const auto readAll = [&](std::uint32_t expected) {
                AlyFileReader reader;
                Result opened = reader.Open(lost, false, false);
                QV_ASSERT_OK(opened) << opened.ToString();
                CollectingSink all;
                ResultOr<bool> read = reader.ReadRange(0, 100 * kMs, 1, all, false);
                QV_ASSERT_OK(read) << read.GetResult().ToString();
                EXPECT_EQ(reader.TotalSampleCount(), expected);
                const std::vector<std::int32_t> counts = Counts(all);
                ASSERT_EQ(counts.size(), expected);
                for (std::size_t i = 0; i < counts.size(); ++i)
                    EXPECT_EQ(counts[i], static_cast<std::int32_t>(i));
            };
            readAll(11);
            {
                AlyFileWriter appending;
                QV_ASSERT_OK(appending.PrepareBuffer());
                Result opened = appending.OpenAppend(lost);
                QV_ASSERT_OK(opened) << opened.ToString();
                EXPECT_EQ(appending.SampleCount(), 11u);
                AddSamples(appending, 11, 6, true);
                QV_ASSERT_OK(appending.Close());
            }
            readAll(17);

            // Close puts everything on the device: the device model then
            // matches every data file of the folder.
            device.synced.clear();
            QV_ASSERT_OK(writer.Close());
            const std::vector<std::string> written = DataFiles(folder);
            EXPECT_EQ(written.size(), 3u);
            for (const std::string& name : written) {
                std::ifstream in(folder + "/" + name, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(device.files[folder + "/" + name], bytes) << name;
            }
            EXPECT_EQ(device.synced.back(), folder);
        }
    }
}

// A flush after one that left nothing pending writes nothing again and
// waits for no device (a sync per interval with no new samples costs no
// disk flush); a flush after new samples syncs the file again.
TEST(AlyFileTest, AFlushWithNothingNewWaitsForNoDevice) {
    ScratchDir dir;
    const std::string folder = dir / "stream";
    DeviceModel device;
    AlyFileWriter writer;
    WriterSetup setup;
    setup.buffersPerFile = 4;  // the file stays open
    OpenWriter(writer, folder, setup);
    AddSamples(writer, 0, 4, true);  // a full buffer committed, nothing pending
    QV_ASSERT_OK(writer.FlushFinal(nullptr));
    const std::vector<std::string> files = DataFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string file = folder + "/" + files[0];
    EXPECT_EQ(device.synced, (std::vector<std::string>{file, folder}));
    device.synced.clear();
    QV_ASSERT_OK(writer.FlushFinal(nullptr));
    QV_ASSERT_OK(writer.Flush(nullptr));
    EXPECT_TRUE(device.synced.empty()) << device.synced.front();
    AddSamples(writer, 4, 4, true);
    QV_ASSERT_OK(writer.FlushFinal(nullptr));
    EXPECT_EQ(device.synced, std::vector<std::string>{file});
    QV_ASSERT_OK(writer.Close());
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(folder, false, false));
    EXPECT_EQ(reader.TotalSampleCount(), 8u);
}

// A memory-mapped data file is put on the device at every commit.
TEST(AlyFileTest, MemoryMappedFilesAreSyncedAtEveryCommit) {
    ScratchDir dir;
    DeviceModel device;
    AlyFileWriter writer;
    WriterSetup setup;
    setup.useMemoryMap = 1;
    OpenWriter(writer, dir.Path(), setup);
    AddSamples(writer, 0, 8, true);  // two commits, the first of a new file
    const std::vector<std::string> files = DataFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    const std::string file = dir / files[0];
    EXPECT_EQ(device.synced, (std::vector<std::string>{file, dir.Path(), file}));
    QV_ASSERT_OK(writer.Close());
}

TEST(AlyFileTest, RefreshRereadsAGrowingFileLeftOpenByARead) {
    ScratchDir dir;
    AlyFileWriter writer;
    OpenWriter(writer, dir.Path(), WriterSetup{});  // two buffers of 4 per file
    AddSamples(writer, 0, 4, true);
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path(), true, false));
    CollectingSink first;
    QV_ASSERT_OK(reader.ReadRange(0, 100 * kMs, 1, first, false));
    EXPECT_EQ(first.samples.size(), 4u);
    AddSamples(writer, 4, 4, true);
    QV_ASSERT_OK(reader.Refresh(false));
    EXPECT_EQ(reader.TotalSampleCount(), 8u);
    CollectingSink all;
    QV_ASSERT_OK(reader.ReadRange(0, 100 * kMs, 1, all, false));
    EXPECT_EQ(all.samples.size(), 8u);
    QV_ASSERT_OK(writer.Close());
}

// A data file's read buffer reads one state of the file: once its size is
// known, bytes appended later are not read (its reader measured the data
// up to that size); a small file opened for its whole is read by one read.
TEST(AlyFileTest, DataFileReadsStopAtTheSizeFoundAtTheOpen) {
    ScratchDir dir;
    const std::string path = dir / "data.qbx";
    std::string bytes(100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    std::ofstream(path, std::ios::binary) << bytes;
    for (const std::uint64_t wholeUpTo : {std::uint64_t{0}, std::uint64_t{0x10000}}) {
        SCOPED_TRACE(wholeUpTo);
        ResultOr<std::unique_ptr<DataFileReadBuf>> opened = DataFileReadBuf::Open(FilePath(path), 4096, wholeUpTo);
        QV_ASSERT_OK(opened);
        std::streambuf& buffer = **opened;
        EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in), std::streampos(100));
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(50, 'x');
        char got[64] = {};
        EXPECT_EQ(buffer.pubseekpos(90, std::ios_base::in), std::streampos(90));
        EXPECT_EQ(buffer.sgetn(got, sizeof got), 10);
        EXPECT_EQ(std::string(got, 10), bytes.substr(90));
        // A block read straight into the caller's memory stops there too.
        std::string block(8192, '\0');
        EXPECT_EQ(buffer.pubseekpos(0, std::ios_base::in), std::streampos(0));
        EXPECT_EQ(buffer.sgetn(block.data(), static_cast<std::streamsize>(block.size())), 100);
        EXPECT_EQ(block.substr(0, 100), bytes);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
}

// Bytes lent by a data file's read buffer are the file's bytes at the read
// position, from the bytes it holds or a new fill, in any order with reads
// and seeks; what it cannot hold at once, or the file no longer has, it
// does not lend, and the position stays.
TEST(AlyFileTest, DataFileReadBuffersLendTheFilesBytes) {
    ScratchDir dir;
    const std::string path = dir / "data.qbx";
    std::string bytes(10000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    std::ofstream(path, std::ios::binary) << bytes;
    ResultOr<std::unique_ptr<DataFileReadBuf>> opened = DataFileReadBuf::Open(FilePath(path), 4096, 0);
    QV_ASSERT_OK(opened);
    DataFileReadBuf& buffer = **opened;
    const auto position = [&] { return static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::cur)); };
    const auto lent = [&](std::uint64_t count) {
        const std::int64_t at = position();
        const std::uint8_t* p = buffer.Lend(count);
        if (p == nullptr)
            return std::string("none");
        EXPECT_EQ(position(), at + static_cast<std::int64_t>(count));
        return std::string(reinterpret_cast<const char*>(p), count);
    };
    // Steps: a lend of n bytes (n < 0: a read of -n bytes; 0: a seek to `to`).
    struct Step {
        std::int64_t n;
        std::int64_t to;
    };
    const Step steps[] = {
        {100, 0},   {3000, 0},  // from a fill, then from what it holds
        {2000, 0},              // beyond what it holds: a new fill
        {-500, 0},  {4095, 0},  // after a read, a lend of the buffer less one byte
        {0, 9000},  {1000, 0},  // to the end of the file
        {0, 9500},  {501, 0},   // beyond the end: nothing lent
        {500, 0},   {0, 10},    // the last bytes, then back to a place held before
        {4096, 0},  {10, 0},    // the whole buffer is not lent
        {-5000, 0}, {0, 4000},  // a block read, a seek, and lends after them
        {4000, 0},  {2001, 0},
    };
    std::int64_t at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "at " << at << " step " << step.n << " to " << step.to);
        if (step.n == 0) {
            EXPECT_EQ(buffer.pubseekpos(step.to, std::ios_base::in), std::streampos(step.to));
            at = step.to;
        } else if (step.n < 0) {
            std::string read(static_cast<std::size_t>(-step.n), '\0');
            const auto got = buffer.sgetn(read.data(), -step.n);
            EXPECT_EQ(read.substr(0, static_cast<std::size_t>(got)),
                      bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(got)));
            at += got;
        } else {
            const auto count = static_cast<std::uint64_t>(step.n);
            const bool fits = count < 4096 && at + step.n <= static_cast<std::int64_t>(bytes.size());
            EXPECT_EQ(lent(count), fits ? bytes.substr(static_cast<std::size_t>(at), count) : "none");
            if (fits)
                at += step.n;
        }
        EXPECT_EQ(position(), at);
    }
}

// A read buffer larger than a page hands out the file's bytes whatever way
// it is walked: reads that jump forward over a page or more (as a walk over
// the heads of large codec batches does), reads just short of such a jump,
// reads that go on past what a jump's read took, lends after a jump that
// reach beyond it, and seeks back.
TEST(AlyFileTest, DataFileReadBuffersGiveTheFilesBytesAcrossJumps) {
    ScratchDir dir;
    const std::string path = dir / "data.qbx";
    constexpr std::int64_t kPage = 4096;
    constexpr std::int64_t kBuffer = 65536;
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + i / 251);
    std::ofstream(path, std::ios::binary) << bytes;
    ResultOr<std::unique_ptr<DataFileReadBuf>> opened = DataFileReadBuf::Open(FilePath(path), kBuffer, 0);
    QV_ASSERT_OK(opened);
    DataFileReadBuf& buffer = **opened;
    const auto position = [&] { return static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::cur)); };
    // Steps: a seek to `to`, then a read of `read` bytes (0: none) or a lend
    // of `lend` bytes. A jump's read takes 512 bytes, a fill 64 KiB; the
    // comments say what the buffer holds when the step starts.
    struct Step {
        std::int64_t to;
        std::int64_t read;
        std::int64_t lend;
    };
    const Step steps[] = {
        {0, 16, 0},                  // nothing: a fill
        {140000, 16, 0},             // [0, 64 KiB): far past it, a jump
        {140512 + kPage, 8, 0},      // 512 bytes: a page past them, a jump
        {145120 + kPage - 1, 8, 0},  // 512 bytes: a byte short of a page past them, a fill
        {214751 + kPage, 8, 0},      // a buffer: a page past it, a jump
        {225000, 600, 0},            // a jump, then a read beyond what it takes
        {225600, 3000, 0},           // going on in the fill that followed
        {100000, 64, 0},             // back, to bytes read before
        {180000, 8, 0},              // a jump and a head,
        {180008, 0, 1000},           // then a lend beyond what the jump took
        {181008, 0, 20000},          // and a lend going on from it
        {270000, 1, 0},              // one byte after a jump,
        {270001, 32768, 0},          // then half a buffer, to the file's end
        {0, kBuffer - 1, 0},         // back to the start, a buffer less a byte
        {299800, 300, 0},            // a jump to the last 200 bytes: only those
        {98304, 0, kBuffer - 1},     // a lend of the buffer less a byte
    };
    for (const Step& step : steps) {
        std::int64_t at = step.to;
        SCOPED_TRACE(testing::Message() << "at " << at << " read " << step.read << " lend " << step.lend);
        ASSERT_EQ(buffer.pubseekpos(at, std::ios_base::in), std::streampos(at));
        const std::int64_t left = static_cast<std::int64_t>(bytes.size()) - at;
        const auto expected = [&](std::int64_t count) {
            return bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(std::min(count, left)));
        };
        if (step.read != 0) {
            std::string read(static_cast<std::size_t>(step.read), '\0');
            const std::streamsize got = buffer.sgetn(read.data(), step.read);
            EXPECT_EQ(got, std::min(step.read, left));
            EXPECT_EQ(read.substr(0, static_cast<std::size_t>(got)), expected(step.read));
            at += got;
        } else {
            const std::uint8_t* p = buffer.Lend(static_cast<std::uint64_t>(step.lend));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(step.lend)),
                      expected(step.lend));
            at += step.lend;
        }
        EXPECT_EQ(position(), at);
    }
}

TEST(AlyFileTest, RefreshSeesNewFilesAndCacheFilesAreRecovered) {
    ScratchDir dir;
    AlyFileWriter writer;
    WriterSetup setup;
    setup.buffersPerFile = 1;
    OpenWriter(writer, dir.Path(), setup);
    AddSamples(writer, 0, 4, true);
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path(), true, false));
    EXPECT_EQ(reader.TotalSampleCount(), 4u);
    AddSamples(writer, 4, 6, true);
    QV_ASSERT_OK(writer.Flush(nullptr));
    EXPECT_EQ(reader.TotalSampleCount(), 4u);
    QV_ASSERT_OK(reader.Refresh(true));
    EXPECT_EQ(reader.TotalSampleCount(), 8u);
    QV_ASSERT_OK(writer.Close());
    QV_ASSERT_OK(reader.Refresh(false));
    EXPECT_EQ(reader.TotalSampleCount(), 10u);
    EXPECT_EQ(reader.LastTime(), 9 * kMs);
    QV_ASSERT_OK(reader.Close());

    // A data file whose header is not written yet (fewer bytes than a
    // header) is left for a later refresh, at the open and at a refresh, by
    // the file and the memory-mapped reader; once whole, it is read.
    {
        ScratchDir other;
        AlyFileWriter second;
        OpenWriter(second, other.Path(), setup);
        AddSamples(second, 20, 4, true);
        QV_ASSERT_OK(second.Close());
        const std::string whole = other / DataFiles(other.Path()).front();
        std::ifstream in(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::uint32_t mapped : {0u, 1u}) {
            SCOPED_TRACE(mapped);
            const std::string started = dir / "Analytics-started.qbx";
            std::ofstream(started, std::ios::binary | std::ios::trunc) << bytes.substr(0, 20);
            AlyFileReader late;
            QV_ASSERT_OK(late.Open(dir.Path(), true, mapped, 0x4000000, false));
            EXPECT_EQ(late.TotalSampleCount(), 10u);
            QV_ASSERT_OK(late.Refresh(false));
            EXPECT_EQ(late.TotalSampleCount(), 10u);
            std::ofstream(started, std::ios::binary | std::ios::trunc) << bytes;
            QV_ASSERT_OK(late.Refresh(false));
            EXPECT_EQ(late.TotalSampleCount(), 14u);
            EXPECT_EQ(late.LastTime(), 23 * kMs);
            CollectingSink all;
            QV_ASSERT_OK(late.ReadRange(0, 100 * kMs, 1, all, false));
            ASSERT_EQ(all.samples.size(), 14u);
            EXPECT_EQ(all.samples.back().timestamp, 23 * kMs);
            QV_ASSERT_OK(late.Close());
            fs::remove(started);
        }
    }

    // Move the newest data file into ".Cache"; the recovery puts it back
    // under its time name, and leaves a file without samples alone.
    const std::vector<std::string> files = DataFiles(dir.Path());
    fs::create_directory(dir / ".Cache");
    fs::rename(dir / files.back(), dir / ".Cache/pending.bin");
    std::ofstream(dir / ".Cache/empty.bin", std::ios::binary) << std::string(64, '\0');
    AlyFileReader recovering;
    QV_ASSERT_OK(recovering.Open(dir.Path(), true, 0, 0x4000000, true));
    EXPECT_EQ(recovering.TotalSampleCount(), 10u);
    EXPECT_TRUE(fs::exists(dir / files.back()));
    EXPECT_TRUE(fs::exists(dir / ".Cache/empty.bin"));
}

// A device with no room, as the data files' writes see it: every write
// fails with ENOSPC while `full` is set.
class FullDevice {
  public:
    FullDevice() { Detail::SetDataWriteHook(&FullDevice::Write, this); }
    ~FullDevice() { Detail::SetDataWriteHook(nullptr, nullptr); }
    FullDevice(const FullDevice&) = delete;
    FullDevice& operator=(const FullDevice&) = delete;

    bool full = false;

  private:
    static int Write(const std::string&, std::uint64_t, void* context) {
        return static_cast<FullDevice*>(context)->full ? ENOSPC : 0;
    }
};

// A full device is reported as the system says it, the adds after the
// failed commit say that the writer stopped there and how it goes on, and
// once there is room again the writer goes on by itself: every sample the
// adds took is in the files, once and in order.
TEST(AlyFileTest, AFullDeviceIsReportedAndTheWriterGoesOnWhenThereIsRoom) {
    ScratchDir dir;
    const std::string folder = dir / "stream";
    FullDevice device;
    AlyFileWriter writer;
    OpenWriter(writer, folder, WriterSetup{});  // buffers of 4, files of 8
    AddSamples(writer, 0, 6, true);
    device.full = true;
    AddSamples(writer, 6, 1, true);
    // The add that fills the buffer: the commit fails, the sample is taken.
    Result filled = writer.AddSample(TestSample(7 * kMs, {Image(3.5, 7)}), nullptr);
    EXPECT_EQ(filled.Code(), ErrorCode::OsError);
    EXPECT_NE(filled.ToString().find("No space left on device"), std::string::npos) << filled.ToString();
    EXPECT_NE(filled.ToString().find("The sample was taken"), std::string::npos) << filled.ToString();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Result refused = writer.AddSample(TestSample(8 * kMs, {Image(4.0, 8)}), nullptr);
        EXPECT_EQ(refused.Code(), ErrorCode::OsError) << refused.ToString();
        const std::string text = refused.ToString();
        EXPECT_NE(text.find("stopped at an earlier failure to write its data file"), std::string::npos) << text;
        EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
        EXPECT_EQ(text.find("already full"), std::string::npos) << text;
        ResultOr<bool> image = writer.AddImage(Image(4.0, 8).data(), 12, 8 * kMs, nullptr);
        ASSERT_TRUE(image.IsOk());
        EXPECT_FALSE(*image);  // left to AddSample, which says why
    }
    Result flushed = writer.Flush(nullptr);
    EXPECT_NE(flushed.ToString().find("No space left on device"), std::string::npos) << flushed.ToString();

    device.full = false;
    AddSamples(writer, 8, 12, true);
    QV_ASSERT_OK(writer.Close());
    AlyFileReader reader;
    QV_ASSERT_OK(reader.Open(folder, false, false));
    CollectingSink all;
    QV_ASSERT_OK(reader.ReadRange(0, 100 * kMs, 1, all, false));
    std::vector<std::int32_t> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(Counts(all), expected);
}

}  // namespace aly_file_test
}  // namespace
}  // namespace QvMeasSrv
