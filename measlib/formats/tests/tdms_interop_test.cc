// TDMS files of other writers, built byte by byte from the format
// description, read through the TDMS file reader: every value and time of
// every channel type, in both byte orders and both raw data layouts, over
// the segments an appending logger writes (properties inherited, raw data
// indexes reused, segments without metadata); time stamp channels, groups
// written at their own rates, and DAQmx raw data refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"
#include "tdms_bytes.h"

namespace QvMeasSrv::TdmsInteropTest {

// Declared here, so that names of other tests of a unity batch do not clash.
using TdmsBytes::Bytes;
using TdmsBytes::Int;
using TdmsBytes::Object;
using TdmsBytes::Real;
using TdmsBytes::Segment;
using TdmsBytes::Stamp;
using TdmsBytes::Str;
using TdmsBytes::StringBlock;
using TdmsBytes::Writer;
using TdmsBytes::kBigEndian;
using TdmsBytes::kBool;
using TdmsBytes::kDaqmx;
using TdmsBytes::kDouble;
using TdmsBytes::kI32;
using TdmsBytes::kInterleaved;
using TdmsBytes::kMeta;
using TdmsBytes::kNewList;
using TdmsBytes::kRaw;
using TdmsBytes::kSingle;
using TdmsBytes::kString;
using TdmsBytes::kTime;
using TdmsBytes::kU16;
using TdmsBytes::kU32;
using FormatTesting::ScratchDir;

constexpr std::int64_t kT0 = 820540800LL * 1000000000 + 123456789;  // 2026-01-01 plus a fraction
constexpr std::int64_t kStep = 1000000;                              // 1 ms
constexpr std::uint32_t kPerSegment = 1000;

void Store(const std::string& path, const std::vector<Bytes>& segments) {
    Bytes file;
    for (const Bytes& s : segments)
        file.insert(file.end(), s.begin(), s.end());
    FormatTesting::WriteText(path, std::string(file.begin(), file.end()));
}

// The value of channel v at sample k, as little-endian bytes of its type
// (strings: their text).
Bytes ValueBytes(std::uint32_t type, std::uint32_t k) {
    Writer w(false);
    switch (type) {
        case kDouble: w.Num(-150.0 + 0.1 * k + 1e-9 * k * k); break;
        case kSingle: w.Num(static_cast<float>(3.25f - 0.013f * static_cast<float>(k))); break;
        case kI32:
            w.Num(k % 3 == 0   ? std::numeric_limits<std::int32_t>::min()
                  : k % 3 == 1 ? std::numeric_limits<std::int32_t>::max()
                               : static_cast<std::int32_t>(k) * -7);
            break;
        case kU16: w.Num(static_cast<std::uint16_t>(65535 - k * 13)); break;
        case kBool: w.Num(static_cast<std::uint8_t>(k % 3 == 1)); break;
        default: break;
    }
    return w.out;
}
std::string TextValue(std::uint32_t k) { return k % 5 == 0 ? std::string() : "s" + std::to_string(k * 31 % 997); }

Bytes BigEndianOf(const Bytes& v) { return Bytes(v.rbegin(), v.rend()); }

struct ReadCase {
    const char* name;
    std::uint32_t type;
    bool interleaved;
    bool bigEndian;
    bool repeatStart;  // the second segment repeats the unchanged wf_start_time
};

// Raw data of one segment: channel v of the case's type and DINT counter n.
Bytes RawData(const ReadCase& c, std::uint32_t first) {
    Bytes raw;
    auto add = [&](const Bytes& v) {
        const Bytes stored = c.bigEndian ? BigEndianOf(v) : v;
        raw.insert(raw.end(), stored.begin(), stored.end());
    };
    auto counter = [&](std::uint32_t k) {
        Writer w(false);
        w.Num(static_cast<std::int32_t>(k));
        return w.out;
    };
    if (c.interleaved) {
        for (std::uint32_t k = first; k < first + kPerSegment; ++k) {
            add(ValueBytes(c.type, k));
            add(counter(k));
        }
        return raw;
    }
    if (c.type == kString) {
        std::vector<std::string> texts;
        for (std::uint32_t k = first; k < first + kPerSegment; ++k)
            texts.push_back(TextValue(k));
        raw = StringBlock(texts, c.bigEndian);
    } else {
        for (std::uint32_t k = first; k < first + kPerSegment; ++k)
            add(ValueBytes(c.type, k));
    }
    for (std::uint32_t k = first; k < first + kPerSegment; ++k)
        add(counter(k));
    return raw;
}

std::uint64_t TextBytes(std::uint32_t first) {
    std::uint64_t n = 4ull * kPerSegment;
    for (std::uint32_t k = first; k < first + kPerSegment; ++k)
        n += TextValue(k).size();
    return n;
}

// Three segments as an appending logger writes them: the first with the
// whole object list and the waveform properties, the second with metadata
// that reuses the raw data indexes (index word 0) and no properties (or the
// unchanged start time once more), the third raw data only.
std::vector<Bytes> LoggerFile(const ReadCase& c) {
    const std::uint32_t layout = (c.interleaved ? kInterleaved : 0) | (c.bigEndian ? kBigEndian : 0);
    Object v{"/'Log'/'v'", Object::Standard, c.type, kPerSegment, c.type == kString ? TextBytes(0) : 0, {}};
    v.properties = {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001), Real("wf_start_offset", 0.0),
                    Int("wf_samples", kU32, kPerSegment), Str("unit_string", "V")};
    const Object n{"/'Log'/'n'", Object::Standard, kI32, kPerSegment, 0, {}};
    std::vector<Bytes> segments;
    segments.push_back(Segment(kMeta | kNewList | kRaw | layout,
                               {{"/", Object::NoData, 0, 0, 0, {Str("name", "logger")}},
                                {"/'Log'", Object::NoData, 0, 0, 0, {Str("operator", "x")}},
                                v,
                                n},
                               RawData(c, 0)));
    Object again{"/'Log'/'v'", Object::SameAsBefore, 0, 0, 0, {}};
    if (c.repeatStart)
        again.properties = {Stamp("wf_start_time", kT0)};
    // A string channel's index holds its byte count, which differs per segment.
    if (c.type == kString)
        again = {"/'Log'/'v'", Object::Standard, kString, kPerSegment, TextBytes(kPerSegment), again.properties};
    segments.push_back(Segment(kMeta | kRaw | layout,
                               {again, {"/'Log'/'n'", Object::SameAsBefore, 0, 0, 0, {}}},
                               RawData(c, kPerSegment)));
    if (c.type == kString) {
        // Another byte count again: metadata once more, without properties.
        again.textBytes = TextBytes(2 * kPerSegment);
        again.properties.clear();
        segments.push_back(Segment(kMeta | kRaw | layout, {again}, RawData(c, 2 * kPerSegment)));
    } else {
        segments.push_back(Segment(kRaw | layout, {}, RawData(c, 2 * kPerSegment)));
    }
    return segments;
}

class TdmsOtherWriters : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TdmsOtherWriters, EveryValueAndTimeOfThreeSegments) {
    const ReadCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "logger.tdms";
    Store(path, LoggerFile(c));

    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    const std::uint32_t total = 3 * kPerSegment;
    EXPECT_EQ(reader.TotalSampleCount(), total);
    EXPECT_EQ(reader.FirstTime(), kT0);
    EXPECT_EQ(reader.LastTime(), kT0 + (total - 1) * kStep);
    // The image: v (when it has a fixed size), then n.
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    const std::uint32_t size = TdmsBytes::SizeOf(c.type);
    ASSERT_EQ(symbols.size(), c.type == kString ? 1u : 2u);
    EXPECT_EQ(symbols.back().Name, "n");
    EXPECT_EQ(symbols.back().IndexOffset, size);

    QV_ASSERT_OK(reader.Reset());
    for (std::uint32_t k = 0; k < total; ++k) {
        ResultOr<bool> more = reader.Next();
        QV_ASSERT_OK(more);
        ASSERT_TRUE(*more) << k;
        ASSERT_EQ(reader.CurrentTimestamp(), kT0 + static_cast<std::int64_t>(k) * kStep) << k;
        const std::uint8_t* image = reader.CurrentData(0);
        ASSERT_NE(image, nullptr);
        std::int32_t counter = 0;
        std::memcpy(&counter, image + size, 4);
        ASSERT_EQ(counter, static_cast<std::int32_t>(k));
        if (c.type == kString) {
            ASSERT_EQ(reader.SourceCount(), 2u);
            const std::string text = TextValue(k);
            ASSERT_EQ(reader.CurrentSize(1), text.size()) << k;
            if (!text.empty())
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(reader.CurrentData(1)), text.size()), text);
        } else {
            ASSERT_EQ(reader.SourceCount(), 1u);
            ASSERT_EQ(Bytes(image, image + size), ValueBytes(c.type, k)) << k;
        }
    }
    ResultOr<bool> end = reader.Next();
    QV_ASSERT_OK(end);
    EXPECT_FALSE(*end);
}

INSTANTIATE_TEST_SUITE_P(
    Tdms, TdmsOtherWriters,
    ::testing::Values(ReadCase{"LrealInterleaved", kDouble, true, false, false},
                      ReadCase{"LrealContiguousBigEndian", kDouble, false, true, false},
                      ReadCase{"RealContiguous", kSingle, false, false, true},
                      ReadCase{"RealInterleavedBigEndian", kSingle, true, true, true},
                      ReadCase{"DintContiguous", kI32, false, false, false},
                      ReadCase{"DintInterleavedBigEndian", kI32, true, true, false},
                      ReadCase{"UintInterleaved", kU16, true, false, true},
                      ReadCase{"UintContiguousBigEndian", kU16, false, true, false},
                      ReadCase{"BoolContiguous", kBool, false, false, false},
                      ReadCase{"BoolInterleavedBigEndian", kBool, true, true, true},
                      ReadCase{"StringContiguous", kString, false, false, false},
                      ReadCase{"StringContiguousBigEndian", kString, false, true, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Time stamps of a channel of their own (jittered, no waveform properties):
// every sample takes its stamp, also in the segments that reuse the first
// one's layout, and the file's last time is the last stamp.
TEST(TdmsOtherWriterTimes, TimeStampChannelTimesEverySample) {
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "contiguous");
        auto stamp = [](std::uint32_t k) { return kT0 + k * kStep + (k * 7919 % 400000) - 200000; };
        const std::uint32_t layout = interleaved ? kInterleaved : 0;
        auto raw = [&](std::uint32_t first) {
            Writer w(false);
            if (interleaved) {
                for (std::uint32_t k = first; k < first + kPerSegment; ++k) {
                    w.Time(stamp(k));
                    w.Num(0.5 * k);
                }
            } else {
                for (std::uint32_t k = first; k < first + kPerSegment; ++k)
                    w.Time(stamp(k));
                for (std::uint32_t k = first; k < first + kPerSegment; ++k)
                    w.Num(0.5 * k);
            }
            return w.out;
        };
        const Object t{"/'Log'/'TimeStamp'", Object::Standard, kTime, kPerSegment, 0, {}};
        const Object v{"/'Log'/'v'", Object::Standard, kDouble, kPerSegment, 0, {}};
        ScratchDir dir;
        const std::string path = dir / "stamps.tdms";
        Store(path, {Segment(kMeta | kNewList | kRaw | layout,
                             {{"/", Object::NoData, 0, 0, 0, {}}, {"/'Log'", Object::NoData, 0, 0, 0, {}}, t, v},
                             raw(0)),
                     Segment(kMeta | kRaw | layout,
                             {{"/'Log'/'TimeStamp'", Object::SameAsBefore, 0, 0, 0, {}},
                              {"/'Log'/'v'", Object::SameAsBefore, 0, 0, 0, {}}},
                             raw(kPerSegment)),
                     Segment(kRaw | layout, {}, raw(2 * kPerSegment))});
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        EXPECT_EQ(reader.TotalSampleCount(), 3 * kPerSegment);
        EXPECT_EQ(reader.FirstTime(), stamp(0));
        EXPECT_EQ(reader.LastTime(), stamp(3 * kPerSegment - 1));
        std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        ASSERT_EQ(samples.size(), 3 * kPerSegment);
        for (std::uint32_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].timestamp, stamp(k)) << k;
            double value = 0;
            std::memcpy(&value, samples[k].image.data() + 16, 8);
            ASSERT_EQ(value, 0.5 * k);
        }
    }
}

// A logger that sets the properties first (a segment of metadata only,
// channels without raw data) and then writes the raw data group and a
// decimated group in segments of their own, each with a new object list.
std::vector<Bytes> TwoGroupLogger() {
    auto doubles = [](std::uint32_t first, std::uint32_t n, double scale) {
        Writer w(false);
        for (std::uint32_t k = first; k < first + n; ++k)
            w.Num(scale * k);
        return w.out;
    };
    std::vector<Bytes> segments;
    segments.push_back(Segment(
        kMeta | kNewList,
        {{"/", Object::NoData, 0, 0, 0, {}},
         {"/'Raw'", Object::NoData, 0, 0, 0, {}},
         {"/'Raw'/'x'", Object::NoData, 0, 0, 0, {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)}},
         {"/'Level1'", Object::NoData, 0, 0, 0, {}},
         {"/'Level1'/'x'", Object::NoData, 0, 0, 0, {Stamp("wf_start_time", kT0), Real("wf_increment", 0.01)}}},
        {}));
    for (std::uint32_t block = 0; block < 3; ++block) {
        const Object raw = block == 0 ? Object{"/'Raw'/'x'", Object::Standard, kDouble, 100, 0, {}}
                                      : Object{"/'Raw'/'x'", Object::SameAsBefore, 0, 0, 0, {}};
        segments.push_back(Segment(kMeta | kNewList | kRaw, {raw}, doubles(100 * block, 100, 1.0)));
        const Object level = block == 0 ? Object{"/'Level1'/'x'", Object::Standard, kDouble, 10, 0, {}}
                                        : Object{"/'Level1'/'x'", Object::SameAsBefore, 0, 0, 0, {}};
        segments.push_back(Segment(kMeta | kNewList | kRaw, {level}, doubles(10 * block, 10, 10.0)));
    }
    return segments;
}

TEST(TdmsOtherWriterGroups, GroupsWrittenAtTheirOwnRatesReadOneAtATime) {
    ScratchDir dir;
    const std::string path = dir / "levels.tdms";
    Store(path, TwoGroupLogger());
    {
        // No single sample image holds both groups: the reader says so.
        TdmsFileReader all;
        QV_ASSERT_OK(all.Open(path));
        EXPECT_TRUE(all.HasMixedCycleTimes());
        std::vector<std::string> names;
        for (const TdmsGroupSetup& g : all.ListGroups())
            names.push_back(g.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Raw", "Level1"}));
    }
    struct Expect {
        const char* group;
        std::uint32_t count;
        std::int64_t step;
        double scale;
    };
    for (const Expect& e : {Expect{"Raw", 300, kStep, 1.0}, Expect{"Level1", 30, 10 * kStep, 10.0}}) {
        SCOPED_TRACE(e.group);
        TdmsFileReader reader;
        reader.SetGroupName(e.group);
        QV_ASSERT_OK(reader.Open(path));
        EXPECT_FALSE(reader.HasMixedCycleTimes());
        EXPECT_EQ(reader.TotalSampleCount(), e.count);
        EXPECT_EQ(reader.LastTime(), kT0 + (e.count - 1) * e.step);
        std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        ASSERT_EQ(samples.size(), e.count);
        for (std::uint32_t k = 0; k < e.count; ++k) {
            ASSERT_EQ(samples[k].timestamp, kT0 + k * e.step) << k;
            double value = 0;
            ASSERT_EQ(samples[k].image.size(), 8u);
            std::memcpy(&value, samples[k].image.data(), 8);
            ASSERT_EQ(value, e.scale * k) << k;
        }
    }
}

TEST(TdmsOtherWriterRefusals, DaqmxRawDataIsRefusedAsSuch) {
    ScratchDir dir;
    const std::string path = dir / "daqmx.tdms";
    // A DAQmx index: format-changing scaler of a 2-byte raw buffer.
    Writer meta(false);
    meta.Num<std::uint32_t>(1);
    meta.Text("/'Dev'/'ai0'");
    meta.Num<std::uint32_t>(0x69120000);
    meta.Num<std::uint32_t>(0xFFFFFFFF);
    meta.Num<std::uint32_t>(1);
    meta.Num<std::uint64_t>(4);
    meta.Num<std::uint32_t>(1);  // scalers
    for (std::uint32_t v : {3u, 0u, 0u, 0u, 0u})
        meta.Num(v);
    meta.Num<std::uint32_t>(1);  // widths
    meta.Num<std::uint32_t>(2);
    meta.Num<std::uint32_t>(0);  // properties
    Writer lead(false);
    lead.out = {'T', 'D', 'S', 'm'};
    lead.Num<std::uint32_t>(kMeta | kNewList | kRaw | kDaqmx);
    lead.Num<std::uint32_t>(4713);
    lead.Num<std::uint64_t>(meta.out.size() + 8);
    lead.Num<std::uint64_t>(meta.out.size());
    Bytes file = lead.out;
    file.insert(file.end(), meta.out.begin(), meta.out.end());
    file.resize(file.size() + 8, 0x11);
    Store(path, {file});
    TdmsFileReader reader;
    const Result opened = reader.Open(path);
    ASSERT_FALSE(opened.IsOk());
    EXPECT_NE(opened.ToString().find("DAQmx raw data are not supported"), std::string::npos) << opened.ToString();
}

}  // namespace QvMeasSrv::TdmsInteropTest
