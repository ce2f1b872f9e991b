// TDMS files through the exported functions, checked the way other programs
// read them: a decoder written from the format description (not the
// library's reader) finds the waveform properties of an equidistant file and
// the time stamp channel of an event-based one; the reader functions give
// the right first and last time, count and buffers of logger files.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "measlib/testing/tdms_bytes.h"
#include "QvQuantix.h"
#include "capi/reader_samples.h"
#include "capi/upload_builder.h"
#include "measlib/testing/scratch_dir.h"

namespace capi_tdms_files_test {
namespace {

namespace tb = QvMeasSrv::TdmsBytes;
using capi_test::kKpwInt32;
using capi_test::kKpwReal64;
using capi_test::ReadBackSample;
using capi_test::ReadSamples;
using capi_test::UploadBuilder;

constexpr int64_t kT0 = 820540800LL * 1000000000 + 250000;  // DC time
constexpr int64_t kStep = 1000000;                          // 1 ms
constexpr uint32_t kCount = 3000;

struct Sample {
    double value;
    int32_t count;
};

std::string ReadFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void WriteFile(const std::string& path, const std::vector<tb::Bytes>& segments) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const tb::Bytes& s : segments)
        std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

class TdmsCapiFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        upload_ = UploadBuilder()
                      .Symbol("value", "LREAL", 0, 8, kKpwReal64)
                      .Symbol("count", "DINT", 8, 4, kKpwInt32)
                      .Type("LREAL", 8, kKpwReal64)
                      .Type("DINT", 4, kKpwInt32)
                      .Build();
    }
    // Writes kCount samples through the writer functions.
    void Write(const std::string& path, uint8_t dcTime, uint8_t sampleTimestamps, int64_t cycle,
               int64_t (*time)(uint32_t)) {
        QvQuantix_InternalTdmsWriterOptions options{};
        options.DcTime = dcTime;
        options.SampleTimestamps = sampleTimestamps;
        options.DataSize = 12;
        options.SamplesPerBuffer = 1000;
        options.CycleTime = cycle;
        options.SymbolData = upload_.data();
        options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
        void* writer = nullptr;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterOpen(&options, nullptr, path.c_str(), &writer), 0);
        for (uint32_t k = 0; k < kCount; ++k) {
            uint8_t image[12];
            const double value = -150.0 + 0.1 * k;
            const int32_t count = static_cast<int32_t>(k);
            std::memcpy(image, &value, 8);
            std::memcpy(image + 8, &count, 4);
            ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterAddSample(writer, 0, image, 12, time(k)), 0);
        }
        ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterClose(writer), 0);
    }

    QvMeasSrv::Testing::ScratchDir scratch_;
    std::string dir_ = scratch_.Path();
    std::vector<uint8_t> upload_;
};

// Equidistant files carry the waveform properties other readers build the
// time axis from, in DC time and in file time.
TEST_F(TdmsCapiFiles, EquidistantFilesCarryTheWaveformProperties) {
    struct Case {
        uint8_t dcTime;
        int64_t cycle;
        int64_t (*time)(uint32_t);
    };
    const Case cases[] = {
        {1, kStep, [](uint32_t k) -> int64_t { return kT0 + k * kStep; }},
        // File time: 100-ns units since 1601.
        {0, kStep / 100, [](uint32_t k) -> int64_t { return (kT0 + k * kStep) / 100 + 125911584000000000LL; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dcTime);
        const std::string path = dir_ + "/wave" + std::to_string(c.dcTime) + ".tdms";
        Write(path, c.dcTime, 0, c.cycle, c.time);
        const std::string text = ReadFile(path);
        const tb::File file = tb::Decode(tb::Bytes(text.begin(), text.end()));
        ASSERT_TRUE(file.ok) << file.error;
        ASSERT_EQ(file.channels.size(), 2u);
        for (const tb::Channel& channel : file.channels) {
            SCOPED_TRACE(channel.path);
            ASSERT_EQ(channel.values.size(), kCount);
            ASSERT_EQ(channel.properties.count("wf_increment"), 1u);
            EXPECT_EQ(channel.properties.at("wf_increment").real, 0.001);
            EXPECT_EQ(channel.properties.at("wf_samples").integer, kCount);
            const std::vector<int64_t> times = tb::WaveformTimes(channel);
            ASSERT_EQ(times.size(), kCount);
            for (uint32_t k = 0; k < kCount; ++k)
                ASSERT_EQ(times[k], kT0 + k * kStep) << k;
        }
        EXPECT_EQ(tb::ValueAs<int32_t>(file.channels[1].values[2999]), 2999);
    }
}

// Per-sample time stamps off the fixed grid are kept in a time stamp
// channel (also when no cycle time is given), read back by other readers and
// by the reader functions.
TEST_F(TdmsCapiFiles, SampleTimestampsAreKept) {
    for (const int64_t cycle : {kStep, int64_t{0}}) {
        SCOPED_TRACE(cycle);
        const std::string path = dir_ + "/events" + std::to_string(cycle) + ".tdms";
        auto jittered = [](uint32_t k) -> int64_t {
            return kT0 + k * kStep + static_cast<int64_t>(k * 7919 % 600000) - 300000;
        };
        Write(path, 1, cycle != 0 ? 1 : 0, cycle, jittered);
        const std::string text = ReadFile(path);
        const tb::File file = tb::Decode(tb::Bytes(text.begin(), text.end()));
        ASSERT_TRUE(file.ok) << file.error;
        ASSERT_EQ(file.channels.size(), 3u);
        const tb::Channel& stamps = file.channels[2];
        EXPECT_EQ(stamps.path, "/'Data'/'TimeStamp'");
        ASSERT_EQ(stamps.values.size(), kCount);
        for (uint32_t k = 0; k < kCount; ++k)
            ASSERT_EQ(tb::TimeValue(stamps.values[k]), jittered(k)) << k;

        void* reader = nullptr;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderOpen(path.c_str(), &reader), 0);
        int64_t first = 0, last = 0;
        uint32_t count = 0, size = 0, buffers = 0;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderGetInfo(reader, &first, &last, &count, &size, &buffers), 0);
        EXPECT_EQ(first, jittered(0));
        EXPECT_EQ(last, jittered(kCount - 1));
        EXPECT_EQ(count, kCount);
        EXPECT_EQ(size, 12u);
        EXPECT_EQ(buffers, 1u);
        std::vector<ReadBackSample> samples;
        ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_TdmsFileReaderMoveNext,
                                            QvQuantix_Internal_TdmsFileReaderGetSample, reader, kCount, samples));
        for (uint32_t k = 0; k < kCount; ++k) {
            ASSERT_EQ(samples[k].time, jittered(k)) << k;
            // The image is the one the info and the symbols describe: the
            // time stamp channel times the samples and takes no room.
            ASSERT_EQ(samples[k].bytes.size(), size) << k;
            ASSERT_EQ(samples[k].At<int32_t>(8), static_cast<int32_t>(k));
        }
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderClose(reader), 0);
    }
}

// The index file the writer leaves beside its file is the file without its
// raw data: each segment's lead-in as it stands, tagged "TDSh", and its
// metadata, so that readers that take the segments from it find them all.
TEST_F(TdmsCapiFiles, IndexFileIsTheFileWithoutItsRawData) {
    const std::string path = dir_ + "/indexed.tdms";
    Write(path, 1, 0, kStep, [](uint32_t k) { return kT0 + k * kStep; });
    const std::string data = ReadFile(path);
    const std::string index = ReadFile(path + "_index");
    std::string expected;
    int segments = 0;
    for (std::size_t at = 0; at + 28 <= data.size(); ++segments) {
        uint64_t next = 0, raw = 0;
        std::memcpy(&next, data.data() + at + 12, 8);
        std::memcpy(&raw, data.data() + at + 20, 8);
        expected += "TDSh" + data.substr(at + 4, 24) + data.substr(at + 28, raw);
        at += 28 + next;
    }
    EXPECT_GE(segments, 3);
    EXPECT_EQ(index, expected);
}

// Without per-sample time stamps the file times its samples by start and
// cycle: jittered times are refused with the reason, never written onto the
// grid with success.
TEST_F(TdmsCapiFiles, JitteredTimesWithoutSampleTimestampsAreRefused) {
    QvQuantix_InternalTdmsWriterOptions options{};
    options.DcTime = 1;
    options.DataSize = 12;
    options.SamplesPerBuffer = 1000;
    options.CycleTime = kStep;
    options.SymbolData = upload_.data();
    options.SymbolDataSize = static_cast<uint32_t>(upload_.size());
    void* writer = nullptr;
    const std::string path = dir_ + "/jitter.tdms";
    ASSERT_EQ(QvQuantix_Internal_TdmsFileWriterOpen(&options, nullptr, path.c_str(), &writer), 0);
    int32_t refused = 0;
    for (uint32_t k = 0; k < 10 && refused == 0; ++k) {
        uint8_t image[12] = {};
        refused = QvQuantix_Internal_TdmsFileWriterAddSample(writer, 0, image, 12, kT0 + k * kStep + (k % 3) * 1000);
    }
    if (refused == 0)
        refused = QvQuantix_Internal_TdmsFileWriterClose(writer);
    else
        (void)QvQuantix_Internal_TdmsFileWriterClose(writer);
    EXPECT_NE(refused, 0);
    int32_t code = 0;
    char text[1024] = {};
    int32_t length = sizeof text;
    ASSERT_EQ(QvQuantix_LastError(&code, text, &length), 0);
    EXPECT_NE(std::string(text).find("off the cycle's grid"), std::string::npos) << text;
}

// GetInfo of logger files: three segments (the second reusing the raw data
// index, the third without metadata) with waveform properties, and the same
// with a time stamp channel instead.
TEST_F(TdmsCapiFiles, LoggerFilesReportTheirLastTimeAndBuffers) {
    for (const bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "time stamp channel" : "waveform properties");
        auto raw = [&](uint32_t first) {
            tb::Writer w(false);
            for (uint32_t k = first; k < first + 1000; ++k) {
                if (stamped)
                    w.Time(kT0 + k * kStep + (k % 2 == 0 ? 0 : 400));
                w.Num(0.25 * k);
            }
            return w.out;
        };
        std::vector<tb::Object> objects = {{"/", tb::Object::NoData, 0, 0, 0, {}},
                                           {"/'Log'", tb::Object::NoData, 0, 0, 0, {}}};
        if (stamped)
            objects.push_back({"/'Log'/'Time'", tb::Object::Standard, tb::kTime, 1000, 0, {}});
        objects.push_back(
            {"/'Log'/'v'", tb::Object::Standard, tb::kDouble, 1000, 0,
             stamped ? std::vector<tb::Property>{}
                     : std::vector<tb::Property>{tb::Stamp("wf_start_time", kT0), tb::Real("wf_increment", 0.001)}});
        std::vector<tb::Object> again;
        if (stamped)
            again.push_back({"/'Log'/'Time'", tb::Object::SameAsBefore, 0, 0, 0, {}});
        again.push_back({"/'Log'/'v'", tb::Object::SameAsBefore, 0, 0, 0, {}});
        const uint32_t layout = tb::kInterleaved;
        const std::string path = dir_ + "/logger" + std::to_string(stamped) + ".tdms";
        WriteFile(path, {tb::Segment(tb::kMeta | tb::kNewList | tb::kRaw | layout, objects, raw(0)),
                         tb::Segment(tb::kMeta | tb::kRaw | layout, again, raw(1000)),
                         tb::Segment(tb::kRaw | layout, {}, raw(2000))});
        void* reader = nullptr;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderOpen(path.c_str(), &reader), 0);
        int64_t first = 0, last = 0;
        uint32_t count = 0, size = 0, buffers = 0;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderGetInfo(reader, &first, &last, &count, &size, &buffers), 0);
        EXPECT_EQ(first, kT0);
        EXPECT_EQ(last, kT0 + 2999 * kStep + (stamped ? 400 : 0));
        EXPECT_EQ(count, 3000u);
        // The time stamps time the samples and take no room in the image.
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(buffers, 1u);
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderClose(reader), 0);
    }
}

// A file of a raw data group and a decimated group, each written in
// segments of its own: the reader functions read the first group.
TEST_F(TdmsCapiFiles, GroupsOfDifferentRatesReadTheFirstGroup) {
    auto doubles = [](uint32_t first, uint32_t n, double scale) {
        tb::Writer w(false);
        for (uint32_t k = first; k < first + n; ++k)
            w.Num(scale * k);
        return w.out;
    };
    std::vector<tb::Bytes> segments;
    for (uint32_t block = 0; block < 3; ++block) {
        segments.push_back(tb::Segment(
            tb::kMeta | tb::kNewList | tb::kRaw,
            {{"/'Raw'/'x'", tb::Object::Standard, tb::kDouble, 100, 0,
              block == 0 ? std::vector<tb::Property>{tb::Stamp("wf_start_time", kT0), tb::Real("wf_increment", 0.001)}
                         : std::vector<tb::Property>{}}},
            doubles(100 * block, 100, 1.0)));
        segments.push_back(tb::Segment(
            tb::kMeta | tb::kNewList | tb::kRaw,
            {{"/'Level1'/'x'", tb::Object::Standard, tb::kDouble, 10, 0,
              block == 0 ? std::vector<tb::Property>{tb::Stamp("wf_start_time", kT0), tb::Real("wf_increment", 0.01)}
                         : std::vector<tb::Property>{}}},
            doubles(10 * block, 10, 10.0)));
    }
    const std::string path = dir_ + "/levels.tdms";
    WriteFile(path, segments);
    // The group left out is named to the caller's logger.
    static std::string told;
    told.clear();
    ASSERT_EQ(QvQuantix_RegisterLogger([](const char* text) { told += text; }), 0);
    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderOpen(path.c_str(), &reader), 0);
    (void)QvQuantix_RegisterLogger(nullptr);
    EXPECT_NE(told.find("reading group 'Raw' (not read: 'Level1')"), std::string::npos) << told;
    int64_t first = 0, last = 0;
    uint32_t count = 0;
    ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderGetInfo(reader, &first, &last, &count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(last, kT0 + 299 * kStep);
    std::vector<ReadBackSample> samples;
    ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_TdmsFileReaderMoveNext,
                                        QvQuantix_Internal_TdmsFileReaderGetSample, reader, 300, samples));
    for (uint32_t k = 0; k < 300; ++k) {
        ASSERT_EQ(samples[k].bytes.size(), 8u);
        ASSERT_EQ(samples[k].At<double>(0), 1.0 * k);
        ASSERT_EQ(samples[k].time, kT0 + k * kStep);
    }
    ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderClose(reader), 0);
}

}  // namespace
}  // namespace capi_tdms_files_test
