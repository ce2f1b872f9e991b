// TDMS files of other writers, built byte by byte from the format
// description, read through the TDMS file reader: every value and time of
// every channel type, in both byte orders and both raw data layouts, over
// the segments an appending logger writes (properties inherited, raw data
// indexes reused, segments without metadata); time stamp channels, groups
// written at their own rates, and DAQmx raw data refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "format_test_support.h"
#include "measlib/formats/export_stores.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"
#include "measlib/testing/tdms_bytes.h"

namespace QvMeasSrv::TdmsInteropTest {

// Declared here, so that names of other tests of a unity batch do not clash.
using FormatTesting::ScratchDir;
using TdmsBytes::Bytes;
using TdmsBytes::Decode;
using TdmsBytes::Int;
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
using TdmsBytes::Object;
using TdmsBytes::Real;
using TdmsBytes::Segment;
using TdmsBytes::Stamp;
using TdmsBytes::Str;
using TdmsBytes::StringBlock;
using TdmsBytes::Writer;

constexpr std::int64_t kT0 = 820540800LL * 1000000000 + 123456789;  // 2026-01-01 plus a fraction
constexpr std::int64_t kStep = 1000000;                             // 1 ms
constexpr std::uint32_t kPerSegment = 60000;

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
    segments.push_back(Segment(kMeta | kRaw | layout, {again, {"/'Log'/'n'", Object::SameAsBefore, 0, 0, 0, {}}},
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

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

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
            if (!text.empty()) {
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(reader.CurrentData(1)), text.size()), text);
            }
        } else {
            ASSERT_EQ(reader.SourceCount(), 1u);
            ASSERT_EQ(Bytes(image, image + size), ValueBytes(c.type, k)) << k;
        }
    }
    ResultOr<bool> end = reader.Next();
    QV_ASSERT_OK(end);
    EXPECT_FALSE(*end);
    // A second pass starts over with the first segment's properties.
    std::vector<FormatTesting::Collected> again = FormatTesting::ReadAll(reader);
    ASSERT_EQ(again.size(), total);
    for (std::uint32_t k = 0; k < total; k += 499)
        EXPECT_EQ(again[k].timestamp, kT0 + static_cast<std::int64_t>(k) * kStep) << k;
}

// Ranges and counts handed to a sink in runs are the samples one by one,
// runs cut by the range, the count and a sink that stops; so are the
// samples stepped through with other calls between the steps.
TEST_P(TdmsOtherWriters, RangesAndCountsInRunsAreTheSamplesOneByOne) {
    const ReadCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "logger.tdms";
    Store(path, LoggerFile(c));
    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    const std::vector<FormatTesting::Collected> all = FormatTesting::ReadAll(reader);
    ASSERT_EQ(all.size(), 3 * kPerSegment);
    FormatTesting::ExpectRunReadsAsOneByOne(reader, all, c.type != kString);
    FormatTesting::ExpectSteppingKeepsItsPlace(reader, all);
}

INSTANTIATE_TEST_SUITE_P(Tdms, TdmsOtherWriters,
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

// A segment whose raw data holds its objects' chunk several times: the
// values of every chunk are samples, one chunk after the other, in both
// layouts and byte orders and for texts (each chunk with its own offsets).
struct ChunkCase {
    const char* name;
    std::uint32_t type;
    bool interleaved;
    bool bigEndian;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }
class TdmsSegmentChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(TdmsSegmentChunks, EveryChunkOfASegmentIsRead) {
    const ChunkCase& c = GetParam();
    constexpr std::uint32_t kPerChunk = 250, kChunks = 4;
    // Texts of the same total length in every chunk, as the index says.
    auto text = [](std::uint32_t k) { return std::string(k % 5, static_cast<char>('a' + k / 5 % 26)); };
    auto stored = [&](const Bytes& v) { return c.bigEndian ? BigEndianOf(v) : v; };
    std::uint64_t textBytes = 4ull * kPerChunk;
    for (std::uint32_t k = 0; k < kPerChunk; ++k)
        textBytes += text(k).size();
    Bytes raw;
    for (std::uint32_t chunk = 0; chunk < kChunks; ++chunk) {
        const std::uint32_t first = chunk * kPerChunk;
        auto counter = [](std::uint32_t k) {
            Writer w(false);
            w.Num(static_cast<std::int32_t>(k));
            return w.out;
        };
        Bytes part;
        auto add = [&](const Bytes& v) { part.insert(part.end(), v.begin(), v.end()); };
        if (c.interleaved) {
            for (std::uint32_t k = first; k < first + kPerChunk; ++k) {
                add(stored(ValueBytes(c.type, k)));
                add(stored(counter(k)));
            }
        } else {
            if (c.type == kString) {
                std::vector<std::string> texts;
                for (std::uint32_t k = first; k < first + kPerChunk; ++k)
                    texts.push_back(text(k));
                add(StringBlock(texts, c.bigEndian));
            } else {
                for (std::uint32_t k = first; k < first + kPerChunk; ++k)
                    add(stored(ValueBytes(c.type, k)));
            }
            for (std::uint32_t k = first; k < first + kPerChunk; ++k)
                add(stored(counter(k)));
        }
        raw.insert(raw.end(), part.begin(), part.end());
    }
    const std::uint32_t layout = (c.interleaved ? kInterleaved : 0) | (c.bigEndian ? kBigEndian : 0);
    const Object v{"/'Log'/'v'",
                   Object::Standard,
                   c.type,
                   kPerChunk,
                   c.type == kString ? textBytes : 0,
                   {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)}};
    const Object n{"/'Log'/'n'", Object::Standard, kI32, kPerChunk, 0, {}};
    ScratchDir dir;
    const std::string path = dir / "chunks.tdms";
    Store(path, {Segment(kMeta | kNewList | kRaw | layout, {{"/'Log'", Object::NoData, 0, 0, 0, {}}, v, n}, raw)});
    // The decoder of the format description sees every chunk too.
    const std::string bytes = FormatTesting::ReadText(path);
    const TdmsBytes::File decoded = Decode(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.channels.size(), 2u);
    ASSERT_EQ(decoded.channels[1].values.size(), kChunks * kPerChunk);

    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    const std::uint32_t total = kChunks * kPerChunk;
    EXPECT_EQ(reader.TotalSampleCount(), total);
    EXPECT_EQ(reader.LastTime(), kT0 + (total - 1) * kStep);
    const std::uint32_t size = TdmsBytes::SizeOf(c.type);
    QV_ASSERT_OK(reader.Reset());
    for (std::uint32_t k = 0; k < total; ++k) {
        ResultOr<bool> more = reader.Next();
        QV_ASSERT_OK(more);
        ASSERT_TRUE(*more) << k;
        ASSERT_EQ(reader.CurrentTimestamp(), kT0 + static_cast<std::int64_t>(k) * kStep) << k;
        const std::uint8_t* image = reader.CurrentData(0);
        std::int32_t counter = 0;
        std::memcpy(&counter, image + size, 4);
        ASSERT_EQ(counter, static_cast<std::int32_t>(k));
        if (c.type == kString) {
            const std::string t = text(k);
            ASSERT_EQ(reader.CurrentSize(1), t.size()) << k;
            if (!t.empty()) {
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(reader.CurrentData(1)), t.size()), t) << k;
            }
        } else {
            ASSERT_EQ(Bytes(image, image + size), ValueBytes(c.type, k)) << k;
        }
    }
    ResultOr<bool> end = reader.Next();
    QV_ASSERT_OK(end);
    EXPECT_FALSE(*end);
}

INSTANTIATE_TEST_SUITE_P(Tdms, TdmsSegmentChunks,
                         ::testing::Values(ChunkCase{"LrealContiguous", kDouble, false, false},
                                           ChunkCase{"DintContiguousBigEndian", kI32, false, true},
                                           ChunkCase{"RealInterleavedBigEndian", kSingle, true, true},
                                           ChunkCase{"StringContiguous", kString, false, false},
                                           ChunkCase{"StringContiguousBigEndian", kString, false, true}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// A channel that joins in a later segment (and segments that list the
// channels in another order): the channels of every segment are read
// whole, by their paths; the late one has no value for the first samples,
// so it is left out of the samples and named.
TEST(TdmsOtherWriterChannels, ChannelJoiningLaterIsNamedAndTheOthersReadWhole) {
    auto doubles = [](std::uint32_t first, double scale) {
        Writer w(false);
        for (std::uint32_t k = first; k < first + kPerSegment; ++k)
            w.Num(scale * k);
        return w.out;
    };
    auto ints = [](std::uint32_t first) {
        Writer w(false);
        for (std::uint32_t k = first; k < first + kPerSegment; ++k)
            w.Num(static_cast<std::int32_t>(k) * -3);
        return w.out;
    };
    auto join = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Object a{"/'G'/'a'", Object::Standard,
                   kDouble,    kPerSegment,
                   0,          {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)}};
    const Object b{"/'G'/'b'", Object::Standard, kI32, kPerSegment, 0, {}};
    const Object late{"/'G'/'late'", Object::Standard, kDouble, kPerSegment, 0, {}};
    ScratchDir dir;
    const std::string path = dir / "late.tdms";
    Store(path, {Segment(kMeta | kNewList | kRaw, {{"/'G'", Object::NoData, 0, 0, 0, {}}, a, b},
                         join({doubles(0, 0.5), ints(0)})),
                 Segment(kMeta | kRaw, {late}, join({doubles(kPerSegment, 0.5), ints(kPerSegment), doubles(0, 7.0)})),
                 Segment(kMeta | kNewList | kRaw, {late, b, a},
                         join({doubles(kPerSegment, 7.0), ints(2 * kPerSegment), doubles(2 * kPerSegment, 0.5)}))});
    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    EXPECT_FALSE(reader.HasMixedCycleTimes());
    EXPECT_EQ(reader.ChannelsOutsideImageText(),
              "Channels left out of the samples: /'G'/'late' (first holds values in a later segment).");
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    ASSERT_EQ(symbols.size(), 2u);
    std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
    ASSERT_EQ(samples.size(), 3 * kPerSegment);
    for (std::uint32_t k = 0; k < samples.size(); ++k) {
        ASSERT_EQ(samples[k].image.size(), 12u);
        double x = 0;
        std::int32_t y = 0;
        std::memcpy(&x, samples[k].image.data(), 8);
        std::memcpy(&y, samples[k].image.data() + 8, 4);
        ASSERT_EQ(x, 0.5 * k) << k;
        ASSERT_EQ(y, static_cast<std::int32_t>(k) * -3) << k;
    }
}

// Segments listing the same channels, one of them holding fewer values in
// some (contiguous raw data): that channel is left out and named, the
// other read whole, whether the short segments follow one another or not.
TEST(TdmsOtherWriterChannels, ChannelHoldingFewerValuesInSomeSegmentsIsNamed) {
    constexpr std::uint32_t kValues = 4;
    auto segment = [](std::uint32_t s, std::uint32_t ofB) {
        Object a{"/'G'/'a'", Object::Standard, kDouble, kValues, 0, {}};
        if (s == 0)
            a.properties = {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)};
        const Object b{"/'G'/'b'", Object::Standard, kDouble, ofB, 0, {}};
        Writer raw(false);
        for (std::uint32_t k = 0; k < kValues; ++k)
            raw.Num(1.0 * (s * kValues + k));
        for (std::uint32_t k = 0; k < ofB; ++k)
            raw.Num(-1.0 * (s * kValues + k));
        return Segment(kMeta | kNewList | kRaw, {{"/'G'", Object::NoData, 0, 0, 0, {}}, a, b}, raw.out);
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ofB;  // values of b in each segment
    };
    const Case cases[] = {
        {"every segment whole", {4, 4, 4, 4}},
        {"one short segment", {4, 4, 2, 4}},
        {"two short segments in a row", {4, 2, 2, 4}},
        {"the last segment short", {4, 4, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> segments;
        for (std::uint32_t s = 0; s < c.ofB.size(); ++s)
            segments.push_back(segment(s, c.ofB[s]));
        ScratchDir dir;
        const std::string path = dir / "short.tdms";
        Store(path, segments);
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const bool whole = std::all_of(c.ofB.begin(), c.ofB.end(), [](std::uint32_t n) { return n == kValues; });
        EXPECT_EQ(reader.ChannelsOutsideImageText(),
                  whole ? std::string()
                        : "Channels left out of the samples: /'G'/'b' (holds fewer values than the others in some "
                          "segments).");
        std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        ASSERT_EQ(samples.size(), kValues * c.ofB.size());
        for (std::uint32_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].image.size(), whole ? 16u : 8u);
            double v[2] = {0, 0};
            std::memcpy(v, samples[k].image.data(), samples[k].image.size());
            EXPECT_EQ(v[0], 1.0 * k) << k;
            if (whole) {
                EXPECT_EQ(v[1], -1.0 * k) << k;
            }
            EXPECT_EQ(samples[k].timestamp, kT0 + kStep * static_cast<std::int64_t>(k)) << k;
        }
    }
}

// Many channels listed anew in every segment in another order (reversed,
// then rejoining with their previous index, odd ones first): every value is
// found by its channel's path, in contiguous chunks read whole.
TEST(TdmsOtherWriterChannels, ManyChannelsListedInOtherOrdersReadByTheirPaths) {
    constexpr std::uint32_t kChannels = 300, kRows = 700;
    auto value = [](std::uint32_t c, std::uint32_t k) { return c * 10000.0 + k; };
    auto segment = [&](std::uint32_t s, const std::vector<std::uint32_t>& order, Object::Index index) {
        std::vector<Object> objects = {{"/'W'", Object::NoData, 0, 0, 0, {}}};
        Writer raw(false);
        for (const std::uint32_t c : order) {
            Object o{"/'W'/'c" + std::to_string(c) + "'", index, kDouble, kRows, 0, {}};
            if (s == 0 && c == 0)
                o.properties = {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)};
            objects.push_back(std::move(o));
            for (std::uint32_t k = 0; k < kRows; ++k)
                raw.Num(value(c, s * kRows + k));
        }
        return Segment(kMeta | kNewList | kRaw, objects, raw.out);
    };
    std::vector<std::uint32_t> ascending(kChannels), reversed, oddFirst;
    for (std::uint32_t c = 0; c < kChannels; ++c)
        ascending[c] = c;
    reversed.assign(ascending.rbegin(), ascending.rend());
    for (const std::uint32_t parity : {1u, 0u})
        for (std::uint32_t c = parity; c < kChannels; c += 2)
            oddFirst.push_back(c);
    ScratchDir dir;
    const std::string path = dir / "wide.tdms";
    Store(path, {segment(0, ascending, Object::Standard), segment(1, reversed, Object::Standard),
                 segment(2, oddFirst, Object::SameAsBefore)});
    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    EXPECT_EQ(reader.ChannelsOutsideImageText(), "");
    EXPECT_EQ(reader.TotalSampleCount(), 3 * kRows);
    const std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
    ASSERT_EQ(samples.size(), 3 * kRows);
    for (std::uint32_t k = 0; k < samples.size(); ++k) {
        ASSERT_EQ(samples[k].timestamp, kT0 + static_cast<std::int64_t>(k) * kStep) << k;
        ASSERT_EQ(samples[k].image.size(), 8u * kChannels);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            double x = 0;
            std::memcpy(&x, samples[k].image.data() + 8 * c, 8);
            ASSERT_EQ(x, value(c, k)) << k << " " << c;
        }
    }
}

// Every segment with a new object list, as loggers write them: the list of
// the segment before again (with new indexes, or reusing them), cut short,
// grown, another channel in the middle, a channel without data in its
// place, a list reordered after its first channel. The channels the image
// holds read as the format description's decoder reads them, every sample
// and time (the waveform properties only in the first segment); the others
// are named.
// Segments after the first extend the object list in effect (no new list).
constexpr std::uint32_t kAppendedLists = 1u << 28;

struct ObjectListCase {
    const char* name;
    std::uint32_t layout;  // kInterleaved, kBigEndian, kAppendedLists
    // Per segment: its rows and its channels (a double, b DINT, c double,
    // d double), each listed with a new index ('+'), reusing its index
    // ('='), or without data ('-').
    std::vector<std::pair<std::uint32_t, std::string>> segments;
    const char* leftOut;
};

void PrintTo(const ObjectListCase& c, std::ostream* os) { *os << c.name; }

class TdmsObjectLists : public ::testing::TestWithParam<ObjectListCase> {};

TEST_P(TdmsObjectLists, ChannelsListedAgainReadAsTheDecoderReadsThem) {
    const ObjectListCase& c = GetParam();
    const bool big = (c.layout & kBigEndian) != 0, interleaved = (c.layout & kInterleaved) != 0;
    std::map<char, std::uint32_t> written, counts;
    Bytes file;
    for (std::size_t s = 0; s < c.segments.size(); ++s) {
        const auto& [rows, list] = c.segments[s];
        std::vector<Object> objects = {{"/'L'", Object::NoData, 0, 0, 0, {}}};
        std::vector<char> data;
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            const char ch = list[i], how = list[i + 1];
            Object o{std::string("/'L'/'") + ch + "'", Object::NoData, ch == 'b' ? kI32 : kDouble, 0, 0, {}};
            if (how == '+') {
                o.index = Object::Standard;
                o.count = counts[ch] = rows;
            } else if (how == '=') {
                o.index = Object::SameAsBefore;
            }
            if (s == 0 && ch == 'a')
                o.properties = {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001), Str("unit_string", "V")};
            if (how != '-')
                data.push_back(ch);
            objects.push_back(std::move(o));
        }
        Writer raw(big);
        auto put = [&](char ch) {
            const std::uint32_t k = written[ch]++;
            if (ch == 'b')
                raw.Num(static_cast<std::int32_t>(k) * -3 - 1);
            else
                raw.Num((ch - 'a') * 1000.0 + 0.25 * k);
        };
        for (std::uint32_t k = 0; k < rows; ++k)
            for (std::size_t i = 0; i < data.size() && interleaved; ++i)
                put(data[i]);
        for (std::size_t i = 0; i < data.size() && !interleaved; ++i)
            for (std::uint32_t k = 0; k < counts[data[i]]; ++k)
                put(data[i]);
        const bool newList = s == 0 || (c.layout & kAppendedLists) == 0;
        const Bytes segment =
            Segment(kMeta | (newList ? kNewList : 0) | kRaw | (c.layout & ~kAppendedLists), objects, raw.out);
        file.insert(file.end(), segment.begin(), segment.end());
    }
    TdmsBytes::File decoded = Decode(file);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const TdmsBytes::Channel* a = decoded.Find("/'L'/'a'");
    ASSERT_NE(a, nullptr);
    const std::vector<std::int64_t> times = TdmsBytes::WaveformTimes(*a);
    ScratchDir dir;
    const std::string path = dir / "lists.tdms";
    FormatTesting::WriteText(path, std::string(file.begin(), file.end()));
    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    EXPECT_EQ(reader.ChannelsOutsideImageText(), c.leftOut);
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    ASSERT_FALSE(symbols.empty());
    const std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
    ASSERT_EQ(samples.size(), times.size());
    for (const Cfg::Symbol& symbol : symbols) {
        const TdmsBytes::Channel* channel = decoded.Find("/'L'/'" + symbol.Name + "'");
        ASSERT_NE(channel, nullptr) << symbol.Name;
        ASSERT_EQ(channel->values.size(), samples.size()) << symbol.Name;
        if (channel == a) {
            const Cfg::Property* unit = Cfg::FindProperty(symbol.Properties, "Unit");
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit->Value, "V");
        }
        for (std::size_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].timestamp, times[k]) << k;
            const Bytes& want = channel->values[k];
            ASSERT_LE(symbol.IndexOffset + want.size(), samples[k].image.size());
            ASSERT_TRUE(std::equal(want.begin(), want.end(), samples[k].image.begin() + symbol.IndexOffset))
                << symbol.Name << " " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tdms, TdmsObjectLists,
    ::testing::Values(
        ObjectListCase{"SameListNewIndexes", 0, {{5, "a+b+c+"}, {7, "a+b+c+"}, {3, "a+b+c+"}}, ""},
        ObjectListCase{"SameListIndexesReused", kInterleaved, {{5, "a+b+c+"}, {5, "a=b=c="}, {4, "a+b+c+"}}, ""},
        ObjectListCase{"BigEndianMixed", kBigEndian, {{6, "a+b+c+"}, {6, "a=b+c="}, {2, "a+b+c+"}}, ""},
        ObjectListCase{"ListCutShortThenWhole",
                       0,
                       {{5, "a+b+c+"}, {4, "a+b+"}, {3, "a+b+c+"}},
                       "Channels left out of the samples: /'L'/'c' (holds fewer values than the others in some "
                       "segments)."},
        ObjectListCase{"ListGrows",
                       kInterleaved,
                       {{5, "a+b+"}, {5, "a=b=c+"}, {3, "a+b+c+"}},
                       "Channels left out of the samples: /'L'/'c' (first holds values in a later segment)."},
        ObjectListCase{"OtherChannelInTheMiddle",
                       0,
                       {{5, "a+b+c+"}, {4, "a+d+b+c+"}, {3, "a+b+c+"}},
                       "Channels left out of the samples: /'L'/'d' (first holds values in a later segment)."},
        ObjectListCase{"ChannelWithoutDataInItsPlace",
                       0,
                       {{5, "a+b+c+"}, {4, "a+b-c+"}, {5, "a+b=c+"}},
                       "Channels left out of the samples: /'L'/'b' (holds fewer values than the others in some "
                       "segments)."},
        ObjectListCase{"ReorderedAfterTheFirst", kInterleaved, {{5, "a+b+c+"}, {5, "a=c=b="}, {3, "a+b+c+"}}, ""},
        ObjectListCase{"DroppedThenListedAgain",
                       0,
                       {{5, "a+b+c+"}, {4, "a+c+"}, {5, "a+b=c+"}},
                       "Channels left out of the samples: /'L'/'b' (holds fewer values than the others in some "
                       "segments)."},
        // Segments repeating the metadata of the one before byte for byte.
        ObjectListCase{"SameMetadataRepeated",
                       0,
                       {{5, "a+b+c+"}, {5, "a+b+c+"}, {5, "a+b+c+"}, {5, "a+b+c+"}, {2, "a+b+c+"}, {2, "a+b+c+"}},
                       ""},
        ObjectListCase{"ReusedIndexesRepeated",
                       kInterleaved | kBigEndian,
                       {{4, "a+b+c+"}, {4, "a=b=c="}, {4, "a=b=c="}, {4, "a+b+c+"}, {4, "a+b+c+"}, {4, "a=b=c="}},
                       ""},
        ObjectListCase{"WithoutDataRepeated",
                       0,
                       {{5, "a+b+c+"}, {4, "a+b-c+"}, {4, "a+b-c+"}, {4, "a+b-c+"}, {5, "a+b=c+"}, {5, "a+b=c+"}},
                       "Channels left out of the samples: /'L'/'b' (holds fewer values than the others in some "
                       "segments)."},
        ObjectListCase{
            "OtherOrderRepeated", 0, {{5, "a+b+c+"}, {5, "c+a+b+"}, {5, "c+a+b+"}, {3, "a+b+c+"}, {3, "a+b+c+"}}, ""},
        ObjectListCase{"AppendedListsRepeated",
                       kAppendedLists,
                       {{5, "a+b+"}, {5, "a+b+"}, {5, "a+b+"}, {5, "a=b+"}, {5, "a=b+"}, {3, "a+b+"}},
                       ""},
        ObjectListCase{"AppendedChannelRepeated",
                       kAppendedLists | kInterleaved,
                       {{5, "a+b+"}, {5, "a=b="}, {5, "a=b=c+"}, {5, "a=b=c+"}, {5, "a=b=c+"}},
                       "Channels left out of the samples: /'L'/'c' (first holds values in a later segment)."},
        // A channel listed without data stays without until listed again.
        ObjectListCase{"AppendedWithoutDataThenNotListed",
                       kAppendedLists,
                       {{5, "a+b+c+"}, {4, "a+b-c+"}, {4, "a+c+"}, {3, "a+c+"}, {3, "a+b+c+"}},
                       "Channels left out of the samples: /'L'/'b' (holds fewer values than the others in some "
                       "segments)."},
        ObjectListCase{"AppendedWithoutDataThenNotListedInterleaved",
                       kAppendedLists | kInterleaved | kBigEndian,
                       {{5, "a+b+c+"}, {5, "a=b-c="}, {5, "a=c="}, {5, "a=b+c="}, {3, "a+b+c+"}},
                       "Channels left out of the samples: /'L'/'b' (holds fewer values than the others in some "
                       "segments)."}),
    [](const ::testing::TestParamInfo<ObjectListCase>& info) { return std::string(info.param.name); });

// Contiguous chunks of channels of mixed value widths (doubles side by side
// in odd and even numbers, 8-byte integers, narrower values between them),
// two chunks to a segment, an odd number of samples to a chunk, more than one
// run of images to a chunk: every value of every sample is the one the
// format description's decoder finds, one sample at a time and in runs.
TEST(TdmsOtherWriterChannels, MixedWidthsInContiguousChunksSpreadIntoEveryImage) {
    using TdmsBytes::kI16;
    using TdmsBytes::kI64;
    using TdmsBytes::kU64;
    using TdmsBytes::kU8;
    const std::vector<std::vector<std::uint32_t>> layouts = {
        {kDouble, kDouble, kDouble},
        {kI32, kDouble, kDouble, kI16, kDouble, kDouble, kDouble, kU8, kSingle, kDouble},
        {kDouble, kI64, kU64, kDouble, kU16},
        {kU8, kDouble},
    };
    constexpr std::uint32_t kRows = 6001, kChunks = 2, kSegments = 2;
    for (const std::vector<std::uint32_t>& types : layouts) {
        SCOPED_TRACE(types.size());
        std::vector<Bytes> segments;
        for (std::uint32_t s = 0; s < kSegments; ++s) {
            std::vector<Object> objects = {{"/'M'", Object::NoData, 0, 0, 0, {}}};
            for (std::uint32_t c = 0; c < types.size(); ++c) {
                Object o{"/'M'/'c" + std::to_string(c) + "'", Object::Standard, types[c], kRows, 0, {}};
                if (s == 0 && c == 0)
                    o.properties = {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)};
                objects.push_back(std::move(o));
            }
            Writer raw(false);
            for (std::uint32_t chunk = 0; chunk < kChunks; ++chunk)
                for (std::uint32_t c = 0; c < types.size(); ++c)
                    for (std::uint32_t k = 0; k < kRows; ++k) {
                        const std::uint64_t n = (s * kChunks + chunk) * kRows + k;
                        switch (types[c]) {
                            case kDouble: raw.Num(c * 1e7 + n + 0.25); break;
                            case kSingle: raw.Num(static_cast<float>(c * 1000 + n % 1000) + 0.5f); break;
                            case kI64: raw.Num(-static_cast<std::int64_t>(n * 977 + c)); break;
                            case kU64: raw.Num(static_cast<std::uint64_t>(n) << 20 | c); break;
                            case kI32: raw.Num(static_cast<std::int32_t>(n * 31 + c)); break;
                            case kI16: raw.Num(static_cast<std::int16_t>(n * 7 + c)); break;
                            case kU16: raw.Num(static_cast<std::uint16_t>(n * 5 + c)); break;
                            default: raw.Num(static_cast<std::uint8_t>(n + c)); break;
                        }
                    }
            segments.push_back(Segment(kMeta | kNewList | kRaw, objects, raw.out));
        }
        ScratchDir dir;
        const std::string path = dir / "mixed.tdms";
        Store(path, segments);
        const std::string bytes = FormatTesting::ReadText(path);
        const TdmsBytes::File decoded = Decode(Bytes(bytes.begin(), bytes.end()));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.channels.size(), types.size());
        const std::uint32_t total = kSegments * kChunks * kRows;

        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        EXPECT_EQ(reader.ChannelsOutsideImageText(), "");
        const std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        ASSERT_EQ(samples.size(), total);
        for (std::uint32_t k = 0; k < total; ++k) {
            ASSERT_EQ(samples[k].timestamp, kT0 + static_cast<std::int64_t>(k) * kStep) << k;
            std::size_t at = 0;
            for (const TdmsBytes::Channel& c : decoded.channels) {
                ASSERT_EQ(c.values.size(), total);
                const Bytes& value = c.values[k];
                ASSERT_LE(at + value.size(), samples[k].image.size());
                ASSERT_EQ(Bytes(samples[k].image.begin() + at, samples[k].image.begin() + at + value.size()), value)
                    << k << " " << c.path;
                at += value.size();
            }
            ASSERT_EQ(at, samples[k].image.size());
        }
        FormatTesting::ExpectRunReadsAsOneByOne(reader, samples);
    }
}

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
        Store(path,
              {Segment(kMeta | kNewList | kRaw | layout,
                       {{"/", Object::NoData, 0, 0, 0, {}}, {"/'Log'", Object::NoData, 0, 0, 0, {}}, t, v}, raw(0)),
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
        // The image is what the symbols describe: the stamps time the
        // samples and take no room.
        std::vector<Cfg::Symbol> symbols;
        QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].IndexOffset, 0u);
        EXPECT_EQ(reader.SampleSize(), 8u);
        for (std::uint32_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].timestamp, stamp(k)) << k;
            ASSERT_EQ(samples[k].image.size(), 8u);
            double value = 0;
            std::memcpy(&value, samples[k].image.data(), 8);
            ASSERT_EQ(value, 0.5 * k);
        }
    }
}

// Text channels are read as sources of their own; channels of no KPW data
// type are left out of the sample image, and the reader says which.
TEST(TdmsOtherWriterTexts, TextChannelsAreSourcesAndLeftOutChannelsNamed) {
    const std::vector<std::string> texts = {"alpha", "", "g\xC3\xA4mma"};
    Writer raw(false);
    for (double d : {1.5, -2.5, 3.5})
        raw.Num(d);
    const Bytes block = StringBlock(texts, false);
    raw.out.insert(raw.out.end(), block.begin(), block.end());
    raw.out.resize(raw.out.size() + 3 * 16, 0x5A);  // extended floats
    const Object v{"/'G'/'v'", Object::Standard, kDouble, 3, 0, {}};
    const Object text{"/'G'/'s'", Object::Standard, kString, 3, block.size(), {}};
    const Object extended{"/'G'/'e'", Object::Standard, 11, 3, 0, {}};
    ScratchDir dir;
    const std::string path = dir / "texts.tdms";
    Store(path, {Segment(kMeta | kNewList | kRaw, {v, text, extended}, raw.out)});
    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    const TdmsStreamImageReader& image =
        static_cast<TdmsFileReader::File&>(*reader.Files().begin()->second).ImageReader();
    EXPECT_EQ(TdmsChannelsOutsideImage(image),
              "Text channels read as sample sources of their own: /'G'/'s' (source 1). Channels left out (no KPW "
              "data type): /'G'/'e' (type 11).");
    QV_ASSERT_OK(reader.Reset());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        ResultOr<bool> more = reader.Next();
        QV_ASSERT_OK(more);
        ASSERT_TRUE(*more);
        ASSERT_EQ(reader.SourceCount(), 2u);
        const std::uint8_t* data = reader.CurrentData(1);
        EXPECT_EQ(std::string(data == nullptr ? "" : reinterpret_cast<const char*>(data), reader.CurrentSize(1)),
                  texts[k]);
    }

    // Text alone gives no sample image: the refusal names what is there.
    const std::string only = dir / "only.tdms";
    Store(only, {Segment(kMeta | kNewList | kRaw, {text}, block)});
    TdmsFileReader none;
    const Result refused = none.Open(only);
    EXPECT_NE(refused.ToString().find(
                  "The TDMS data holds no channels of an KPW data type (text channels: /'G'/'s' (source 1))."),
              std::string::npos)
        << refused.ToString();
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
    segments.push_back(
        Segment(kMeta | kNewList,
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

// ---- our files, read by a decoder of the format description -----------------------------------

struct WriteCase {
    const char* name;
    TypeId type;
    std::uint32_t size;  // bytes of the symbol
    bool interleaved;
    bool eventBased;
    std::uint32_t samples;
};

// Symbol v of the case's type at 0, DINT counter n behind it.
Bytes WrittenImage(const WriteCase& c, std::uint32_t k) {
    Bytes image(c.size + 4, 0);
    if (c.type == TypeId::STRING) {
        const std::string text = "t" + std::to_string(k * 7 % 1000003);
        std::memcpy(image.data(), text.data(), std::min<std::size_t>(text.size(), c.size - 1));
    } else {
        const Bytes v = ValueBytes(c.type == TypeId::LREAL  ? kDouble
                                   : c.type == TypeId::REAL ? kSingle
                                   : c.type == TypeId::DINT ? kI32
                                   : c.type == TypeId::UINT ? kU16
                                                            : kBool,
                                   k);
        std::memcpy(image.data(), v.data(), v.size());
    }
    const std::int32_t n = static_cast<std::int32_t>(k);
    std::memcpy(image.data() + c.size, &n, 4);
    return image;
}

std::int64_t WrittenTime(const WriteCase& c, std::uint32_t k) {
    return kT0 + k * kStep + (c.eventBased ? static_cast<std::int64_t>(k * 7919 % 600000) - 300000 : 0);
}

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class TdmsOurFiles : public ::testing::TestWithParam<WriteCase> {};

// Written through the TDMS export store, 1,000 samples a segment: another
// reader finds every value, and every time from the waveform properties
// (equidistant) or from the time stamp channel (event-based); our reader
// gives the same back.
TEST_P(TdmsOurFiles, OtherReadersSeeEveryValueAndTime) {
    const WriteCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "store.tdms";
    {
        TdmsStore store;
        TdmsStoreOptions options(true);
        Cfg::Symbol v("v", c.type, 0);
        v.Size = c.size;
        if (c.type == TypeId::STRING)
            v.TypeName = "STRING(" + std::to_string(c.size - 1) + ")";
        options.querySymbols = {Cfg::QuerySymbol(v, 0), Cfg::QuerySymbol(Cfg::Symbol("n", TypeId::DINT, c.size), 0)};
        options.interleaved = c.interleaved ? 1 : 0;
        options.samplesPerBuffer = 1000;
        options.eventBased = c.eventBased;
        options.cycleTime = c.eventBased ? 0 : kStep;
        QV_ASSERT_OK(store.Create(path, options));
        QV_ASSERT_OK(store.Open());
        for (std::uint32_t k = 0; k < c.samples; ++k)
            QV_ASSERT_OK(store.AddSample(0, MemSample(WrittenImage(c, k), WrittenTime(c, k))));
        QV_ASSERT_OK(store.Close());
    }
    const std::string text = FormatTesting::ReadText(path);
    TdmsBytes::File file = Decode(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(file.ok) << file.error;
    // Strings are written one byte per channel ("v[0]" ...).
    const std::uint32_t parts = c.type == TypeId::STRING ? c.size : 1;
    ASSERT_EQ(file.channels.size(), parts + 1 + (c.eventBased ? 1 : 0));
    const TdmsBytes::Channel& n = file.channels[parts];
    ASSERT_EQ(n.path, "/'ProcessData'/'n'");
    ASSERT_EQ(n.values.size(), c.samples);
    std::vector<std::int64_t> times;
    if (c.eventBased) {
        const TdmsBytes::Channel& t = file.channels.back();
        EXPECT_EQ(t.path, "/'ProcessData'/'TimeStamp'");
        EXPECT_EQ(n.properties.count("wf_increment"), 0u);
        for (const Bytes& value : t.values)
            times.push_back(TdmsBytes::TimeValue(value));
    } else {
        times = TdmsBytes::WaveformTimes(n);
        ASSERT_EQ(n.properties.count("wf_samples"), 1u);
        EXPECT_EQ(n.properties.at("wf_samples").integer, c.samples);
    }
    ASSERT_EQ(times.size(), c.samples);
    for (std::uint32_t k = 0; k < c.samples; ++k) {
        ASSERT_EQ(times[k], WrittenTime(c, k)) << k;
        const Bytes image = WrittenImage(c, k);
        ASSERT_EQ(TdmsBytes::ValueAs<std::int32_t>(n.values[k]), static_cast<std::int32_t>(k));
        Bytes v;
        for (std::uint32_t p = 0; p < parts; ++p)
            v.insert(v.end(), file.channels[p].values[k].begin(), file.channels[p].values[k].end());
        ASSERT_EQ(v, Bytes(image.begin(), image.begin() + c.size)) << k;
    }

    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    EXPECT_EQ(reader.TotalSampleCount(), c.samples);
    EXPECT_EQ(reader.FirstTime(), WrittenTime(c, 0));
    EXPECT_EQ(reader.LastTime(), WrittenTime(c, c.samples - 1));
    std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
    ASSERT_EQ(samples.size(), c.samples);
    for (std::uint32_t k = 0; k < c.samples; ++k) {
        ASSERT_EQ(samples[k].timestamp, WrittenTime(c, k)) << k;
        const Bytes image = WrittenImage(c, k);
        ASSERT_GE(samples[k].image.size(), image.size());
        ASSERT_EQ(Bytes(samples[k].image.begin(), samples[k].image.begin() + image.size()), image) << k;
    }

    // The store opened on the file reads the same back.
    TdmsStore reopened;
    QV_ASSERT_OK(reopened.OpenPath(path));
    QV_ASSERT_OK(reopened.Open());
    EXPECT_EQ(reopened.IsEventBased(), c.eventBased);
    FormatTesting::CollectingSink sink;
    QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), c.samples);
    for (std::uint32_t k = 0; k < c.samples; ++k) {
        ASSERT_EQ(sink.samples[k].timestamp, WrittenTime(c, k)) << k;
        const Bytes image = WrittenImage(c, k);
        ASSERT_GE(sink.samples[k].image.size(), image.size());
        ASSERT_EQ(Bytes(sink.samples[k].image.begin(), sink.samples[k].image.begin() + image.size()), image) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Tdms, TdmsOurFiles,
                         ::testing::Values(WriteCase{"LrealInterleaved", TypeId::LREAL, 8, true, false, 3000},
                                           WriteCase{"LrealContiguousEvents", TypeId::LREAL, 8, false, true, 3000},
                                           WriteCase{"RealContiguous", TypeId::REAL, 4, false, false, 2500},
                                           WriteCase{"RealInterleavedEvents", TypeId::REAL, 4, true, true, 2500},
                                           WriteCase{"DintInterleaved", TypeId::DINT, 4, true, false, 2500},
                                           WriteCase{"DintContiguousEvents", TypeId::DINT, 4, false, true, 3000},
                                           WriteCase{"UintContiguous", TypeId::UINT, 2, false, false, 3000},
                                           WriteCase{"UintInterleavedEvents", TypeId::UINT, 2, true, true, 3000},
                                           WriteCase{"BoolInterleaved", TypeId::BOOL, 1, true, false, 3000},
                                           WriteCase{"BoolContiguousEvents", TypeId::BOOL, 1, false, true, 2500},
                                           WriteCase{"StringContiguous", TypeId::STRING, 16, false, false, 3000},
                                           WriteCase{"StringInterleavedEvents", TypeId::STRING, 16, true, true, 3000}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// ---- the file writer's index file and group samples -------------------------------------------

TdmsWriterSetup TwoChannelSetup(bool interleaved) {
    TdmsWriterSetup setup(true);
    setup.interleaved = interleaved;
    setup.defaultGroupName = "Data";
    setup.sampleSize = 12;
    setup.cycleTime = 10;
    setup.samplesPerSegment = 4;
    setup.channels = {{"a", "", kI32, 4, {}}, {"b", "", kDouble, 8, {}}};
    return setup;
}

Bytes TwoChannelSample(std::int32_t a, double b) {
    Bytes s(12);
    std::memcpy(s.data(), &a, 4);
    std::memcpy(s.data() + 4, &b, 8);
    return s;
}

// The index file beside a single file is the data file without its raw
// data: every segment's lead-in as it stands (table of contents,
// next-segment and raw data offsets), tagged "TDSh", then its metadata.
// Readers that find it take the segments' places in the data file from it.
TEST(TdmsOurFileWriter, IndexFileIsTheDataFileWithoutRawData) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    options.stream = TwoChannelSetup(true);
    TdmsFileWriter writer;
    QV_ASSERT_OK(writer.OpenFile(dir / "run.tdms", options));
    // Ten samples with a gap after the eighth: metadata, continuation,
    // metadata again.
    for (int i = 0; i < 10; ++i)
        QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), i < 8 ? 10 * i : 10 * i + 5), nullptr));
    QV_ASSERT_OK(writer.Close());
    const std::string data = FormatTesting::ReadText(dir / "run.tdms");
    const std::string index = FormatTesting::ReadText(dir / "run.tdms_index");
    std::string expected;
    std::size_t segments = 0;
    std::vector<std::uint32_t> tocs;
    for (std::size_t at = 0; at + 28 <= data.size(); ++segments) {
        std::uint32_t toc = 0;
        std::uint64_t next = 0, raw = 0;
        std::memcpy(&toc, data.data() + at + 4, 4);
        std::memcpy(&next, data.data() + at + 12, 8);
        std::memcpy(&raw, data.data() + at + 20, 8);
        tocs.push_back(toc);
        expected += "TDSh" + data.substr(at + 4, 24) + data.substr(at + 28, raw);
        at += 28 + next;
    }
    EXPECT_EQ(segments, 3u);
    EXPECT_EQ(index, expected);
    // Walked as a reader of the index does: each entry's raw data lies in
    // the data file at the place its lead-in gives.
    std::uint64_t inData = 0;
    for (std::size_t at = 0, k = 0; at < index.size(); ++k) {
        ASSERT_LT(k, tocs.size());
        ASSERT_EQ(index.substr(at, 4), "TDSh");
        std::uint32_t toc = 0;
        std::uint64_t next = 0, raw = 0;
        std::memcpy(&toc, index.data() + at + 4, 4);
        std::memcpy(&next, index.data() + at + 12, 8);
        std::memcpy(&raw, index.data() + at + 20, 8);
        EXPECT_EQ(toc, tocs[k]);
        EXPECT_NE(toc & kRaw, 0u);
        EXPECT_EQ(data.substr(inData, 4), "TDSm");
        EXPECT_EQ(index.substr(at + 28, raw), data.substr(inData + 28, raw));
        inData += 28 + next;
        at += 28 + raw;
    }
    EXPECT_EQ(inData, data.size());
}

// An index that cannot be written whole fails the close, and leaves no
// partial index behind; a file written anew loses the index of the old one
// at once.
TEST(TdmsOurFileWriter, IndexFileThatCannotBeWrittenFailsTheClose) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    options.stream = TwoChannelSetup(true);
    {
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "run.tdms", options));
        QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(1, 0.5), 0), nullptr));
        QV_ASSERT_OK(writer.Close());
        ASSERT_TRUE(std::filesystem::exists(dir / "run.tdms_index"));
    }
    TdmsFileWriter writer;
    QV_ASSERT_OK(writer.OpenFile(dir / "run.tdms", options));
    EXPECT_FALSE(std::filesystem::exists(dir / "run.tdms_index"));
    // A folder in the index file's place: nothing can be written there.
    std::filesystem::create_directory(dir / "run.tdms_index");
    FormatTesting::WriteText(dir / "run.tdms_index/keep", "x");
    QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(2, 1.5), 0), nullptr));
    const Result closed = writer.Close();
    EXPECT_FALSE(closed.IsOk());
    EXPECT_NE(closed.ToString().find("index"), std::string::npos) << closed.ToString();
    EXPECT_FALSE(std::filesystem::exists(dir / "run.tdms_index.part"));
}

// Without per-sample time stamps a segment times its samples by its start
// and cycle: a sample off that grid (jittered) is refused, never moved onto
// it, in both layouts and for group samples; with per-sample stamps every
// jittered time is kept.
TEST(TdmsOurFileWriter, SamplesOffTheCyclesGridAreRefusedNeverSnapped) {
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "contiguous");
        ScratchDir dir;
        TdmsFileWriterOptions options(true);
        options.stream = TwoChannelSetup(interleaved);
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "grid.tdms", options));
        for (int i = 0; i < 6; ++i)
            QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), 10 * i), nullptr));
        const Result jittered = writer.AddSample(MemSample(TwoChannelSample(6, 3.0), 63), nullptr);
        EXPECT_EQ(jittered.Code(), ErrorCode::InvalidParameter);
        EXPECT_NE(jittered.ToString().find("Sample time 63 is off the cycle's grid (60 expected)"), std::string::npos)
            << jittered.ToString();
        const Bytes image = TwoChannelSample(6, 3.0);
        const ResultOr<bool> imageJittered = [&]() -> ResultOr<bool> {
            Result r = writer.WriteImageSample(MemSample(image, 61), nullptr);
            if (!r.IsOk())
                return r;
            return true;
        }();
        EXPECT_FALSE(imageJittered.IsOk());
        QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(6, 3.0), 60), nullptr));
        QV_ASSERT_OK(writer.Close());
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "grid.tdms"));
        std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        ASSERT_EQ(samples.size(), 7u);
        for (std::size_t k = 0; k < samples.size(); ++k)
            EXPECT_EQ(samples[k].timestamp, 10 * static_cast<std::int64_t>(k));
    }
    // Samples of one group keep to that group's grid.
    {
        ScratchDir dir;
        TdmsFileWriterOptions options(true);
        options.stream = TwoChannelSetup(false);
        options.stream.channels[1].groupName = "Slow";
        options.stream.groups = {{"Slow", {}, true, 40, false, 0}};
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "groups.tdms", options));
        const double b = 1.5;
        QV_ASSERT_OK(writer.AddSampleToGroup("Slow", MemSample(&b, 8, 0), nullptr));
        QV_ASSERT_OK(writer.AddSampleToGroup("Slow", MemSample(&b, 8, 40), nullptr));
        EXPECT_EQ(writer.AddSampleToGroup("Slow", MemSample(&b, 8, 90), nullptr).Code(), ErrorCode::InvalidParameter);
    }
    // Per-sample stamps keep jittered times as they are.
    {
        ScratchDir dir;
        TdmsFileWriterOptions options(true);
        options.stream = TwoChannelSetup(true);
        options.stream.eventBased = true;
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "stamps.tdms", options));
        auto stamp = [](int i) { return 10 * i + (i * 7 % 5) - 2; };
        for (int i = 0; i < 9; ++i)
            QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), stamp(i)), nullptr));
        QV_ASSERT_OK(writer.Close());
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "stamps.tdms"));
        std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        ASSERT_EQ(samples.size(), 9u);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(samples[k].timestamp, stamp(k));
    }
}

TEST(TdmsOurFileWriter, GroupSamplesFillTheirOwnChannels) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    TdmsWriterSetup& s = options.stream;
    s.interleaved = false;
    s.defaultGroupName = "G1";
    s.sampleSize = 7;
    s.cycleTime = 10;
    s.samplesPerSegment = 4;
    s.channels = {{"a", "G1", TdmsBytes::kI16, 2, {}}, {"b", "G2", kI32, 4, {}}, {"c", "G1", TdmsBytes::kI8, 1, {}}};
    TdmsFileWriter writer;
    QV_ASSERT_OK(writer.OpenFile(dir / "groups.tdms", options));
    for (int i = 0; i < 3; ++i) {
        // A G1 sample holds a, then c.
        Bytes g1(3);
        const std::int16_t a = static_cast<std::int16_t>(-100 * i);
        std::memcpy(g1.data(), &a, 2);
        g1[2] = static_cast<std::uint8_t>(i + 1);
        QV_ASSERT_OK(i == 0 ? writer.AddSampleToGroup(0, MemSample(g1, 10 * i), nullptr)
                            : writer.AddSampleToGroup("G1", MemSample(g1, 10 * i), nullptr));
    }
    const std::int32_t b = 123456;
    QV_ASSERT_OK(writer.AddSampleToGroup("G2", MemSample(&b, 4, 5), nullptr));
    const Result missing = writer.AddSampleToGroup("G9", MemSample(&b, 4, 5), nullptr);
    EXPECT_EQ(missing.Code(), ErrorCode::NotFound);
    EXPECT_NE(missing.ToString().find("TDMS group not found: G9."), std::string::npos);
    QV_ASSERT_OK(writer.Close());

    const std::string text = FormatTesting::ReadText(dir / "groups.tdms");
    const TdmsBytes::File file = Decode(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.channels.size(), 3u);
    ASSERT_EQ(file.channels[0].values.size(), 3u);
    ASSERT_EQ(file.channels[1].values.size(), 1u);
    ASSERT_EQ(file.channels[2].values.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TdmsBytes::ValueAs<std::int16_t>(file.channels[0].values[i]), -100 * i);
        EXPECT_EQ(file.channels[2].values[i][0], i + 1);
    }
    EXPECT_EQ(TdmsBytes::ValueAs<std::int32_t>(file.channels[1].values[0]), b);

    // Interleaved rows hold every channel: no group samples there.
    TdmsFileWriterOptions rows(true);
    rows.stream = TwoChannelSetup(true);
    TdmsFileWriter interleaved;
    QV_ASSERT_OK(interleaved.OpenFile(dir / "rows.tdms", rows));
    const Result refused = interleaved.AddSampleToGroup(0, MemSample(TwoChannelSample(1, 1.0), 0), nullptr);
    EXPECT_EQ(refused.Code(), ErrorCode::ServiceNotSupported);
    EXPECT_NE(refused.ToString().find("Group-scoped TDMS writes require contiguous layout."), std::string::npos);
    QV_ASSERT_OK(interleaved.Close());
}

// Every file of a rotating folder, closed at a rotation or at the writer's
// close, ends with waveform properties that fit its own values (its later
// segments carry no metadata): another reader finds each file's first time,
// step and count, in both layouts and in a folder continued by a new writer.
TEST(TdmsOurFileWriter, RotatedFilesCarryTheirOwnWaveform) {
    for (const bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "contiguous");
        ScratchDir dir;
        const std::string folder = dir / "set";
        TdmsFileWriterOptions options(true);
        options.stream = TwoChannelSetup(interleaved);
        options.stream.cycleTime = kStep;
        for (TdmsChannelSetup& c : options.stream.channels)
            c.properties = TdmsWaveformProperties(kStep, true, false, options.stream.samplesPerSegment);
        // Three segments of four samples a file.
        options.BuffersPerFile = 3;
        constexpr int kFirst = 30, kAll = 41;
        {
            TdmsFileWriter writer;
            QV_ASSERT_OK(writer.OpenDirectory(folder, options));
            for (int i = 0; i < kFirst; ++i)
                QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), kT0 + i * kStep), nullptr));
            QV_ASSERT_OK(writer.WriteDescription({}));
            QV_ASSERT_OK(writer.Close());
        }
        {
            TdmsFileWriter writer;
            QV_ASSERT_OK(writer.OpenForAppend(folder));
            for (int i = kFirst; i < kAll; ++i)
                QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), kT0 + i * kStep), nullptr));
            QV_ASSERT_OK(writer.Close());
        }
        std::vector<TdmsBytes::File> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".tdms")
                continue;
            const std::string text = FormatTesting::ReadText(entry.path().string());
            files.push_back(Decode(Bytes(text.begin(), text.end())));
            ASSERT_TRUE(files.back().ok) << entry.path() << ": " << files.back().error;
            ASSERT_EQ(files.back().channels.size(), 2u) << entry.path();
            ASSERT_FALSE(files.back().channels[0].values.empty()) << entry.path();
        }
        // 12, 12 and 6 samples, then the continuing writer's 11 in a file of
        // their own.
        std::sort(files.begin(), files.end(), [](const TdmsBytes::File& x, const TdmsBytes::File& y) {
            return TdmsBytes::ValueAs<std::int32_t>(x.channels[0].values[0]) <
                   TdmsBytes::ValueAs<std::int32_t>(y.channels[0].values[0]);
        });
        ASSERT_EQ(files.size(), 4u);
        int next = 0;
        for (const TdmsBytes::File& file : files) {
            const std::int32_t first = TdmsBytes::ValueAs<std::int32_t>(file.channels[0].values[0]);
            SCOPED_TRACE(testing::Message() << "file from sample " << first);
            EXPECT_EQ(first, next);
            for (const TdmsBytes::Channel& c : file.channels) {
                ASSERT_EQ(c.properties.count("wf_samples"), 1u) << c.path;
                EXPECT_EQ(c.properties.at("wf_samples").integer, static_cast<std::int64_t>(c.values.size())) << c.path;
                ASSERT_EQ(c.properties.count("wf_increment"), 1u) << c.path;
                EXPECT_DOUBLE_EQ(c.properties.at("wf_increment").real, kStep * 1e-9) << c.path;
                const std::vector<std::int64_t> times = TdmsBytes::WaveformTimes(c);
                ASSERT_EQ(times.size(), c.values.size()) << c.path;
                for (std::size_t k = 0; k < times.size(); ++k)
                    EXPECT_EQ(times[k], kT0 + (first + static_cast<std::int64_t>(k)) * kStep) << c.path << " " << k;
            }
            const TdmsBytes::Channel& a = file.channels[0];
            for (std::size_t k = 0; k < a.values.size(); ++k)
                EXPECT_EQ(TdmsBytes::ValueAs<std::int32_t>(a.values[k]), first + static_cast<std::int32_t>(k));
            next = first + static_cast<int>(a.values.size());
        }
        EXPECT_EQ(next, kAll);
    }
}

// A folder of event-based files: every time kept, and the folder's symbol
// sidecar still describes the image (the time stamp channel lies behind it).
TEST(TdmsOurFileWriter, EventBasedFolderKeepsTimesAndItsSidecar) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    options.stream = TwoChannelSetup(true);
    options.stream.eventBased = true;
    options.stream.cycleTime = 0;
    TdmsFileWriter writer;
    QV_ASSERT_OK(writer.OpenDirectory(dir / "events", options));
    Cfg::Symbol a("count", TypeId::DINT, 0);
    a.Size = 4;
    Cfg::Symbol b("speed", TypeId::LREAL, 4);
    b.Size = 8;
    Cfg::Type dint;
    dint.Id = TypeId::DINT;
    dint.Name = "DINT";
    dint.Size = 4;
    Cfg::Type lreal;
    lreal.Id = TypeId::LREAL;
    lreal.Name = "LREAL";
    lreal.Size = 8;
    ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload({a, b}, {dint, lreal});
    QV_ASSERT_OK(upload);
    QV_ASSERT_OK(writer.WriteSymbolUpload(*upload));
    QV_ASSERT_OK(writer.WriteDescription({}));
    auto time = [](int i) { return kT0 + i * kStep + (i % 3) * 1234; };
    for (int i = 0; i < 8; ++i)
        QV_ASSERT_OK(writer.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), time(i)), nullptr));
    QV_ASSERT_OK(writer.Close());
    // Continued by a new writer: the time stamp channel is not taken for
    // one of the image's channels.
    TdmsFileWriter appender;
    QV_ASSERT_OK(appender.OpenForAppend(dir / "events"));
    EXPECT_EQ(appender.GetOptions().channels.size(), 3u);
    for (int i = 8; i < 10; ++i)
        QV_ASSERT_OK(appender.AddSample(MemSample(TwoChannelSample(i, 0.5 * i), time(i)), nullptr));
    QV_ASSERT_OK(appender.Close());

    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "events"));
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[1].Name, "speed");
    EXPECT_TRUE(reader.HasNoCycleTime());
    std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
    ASSERT_EQ(samples.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(samples[i].timestamp, time(i)) << i;
        EXPECT_EQ(Bytes(samples[i].image.begin(), samples[i].image.begin() + 12), TwoChannelSample(i, 0.5 * i));
    }
}

// Segment s of a file of two double channels of 4 values each (the
// waveform in the first segment), contiguous or interleaved: channel c,
// sample k holds 100 s + 10 c + k.
Bytes TwoChannelCutSegment(std::uint32_t s, std::uint32_t layout) {
    std::vector<Object> objects = {{"/'C'", Object::NoData, 0, 0, 0, {}}};
    Writer raw(false);
    for (std::uint32_t c = 0; c < 2; ++c) {
        Object o{"/'C'/'v" + std::to_string(c) + "'", Object::Standard, kDouble, 4, 0, {}};
        if (s == 0)
            o.properties = {Stamp("wf_start_time", kT0), Real("wf_increment", 0.001)};
        objects.push_back(std::move(o));
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t c = layout != 0 ? i % 2 : i / 4, k = layout != 0 ? i / 2 : i % 4;
        raw.Num(100.0 * s + 10.0 * c + k);
    }
    return Segment(kMeta | kNewList | kRaw | layout, objects, raw.out);
}

// A file cut short is named at the open: the segment whose lead-in gives
// more bytes than the file holds, where it starts, what it gives and what
// the file holds after its lead-in (both raw data layouts, a cut in the raw
// data or in the metadata, a file of one segment); a whole file is not.
TEST(TdmsOtherWriterCuts, TheSegmentCutShortIsNamedAtTheOpen) {
    constexpr std::uint64_t kLeadIn = 28;
    const auto segment = TwoChannelCutSegment;
    struct Case {
        const char* name;
        std::uint32_t layout;
        std::uint32_t segments;
        enum { Whole, RawData, Metadata } cut;  // of the last segment
    };
    const Case cases[] = {
        {"whole", 0, 3, Case::Whole},           {"raw data cut", 0, 3, Case::RawData},
        {"metadata cut", 0, 3, Case::Metadata}, {"interleaved raw data cut", kInterleaved, 3, Case::RawData},
        {"one segment", 0, 1, Case::RawData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> segments;
        std::uint64_t before = 0;
        for (std::uint32_t s = 0; s < c.segments; ++s) {
            segments.push_back(segment(s, c.layout));
            if (s + 1 < c.segments)
                before += segments.back().size();
        }
        const std::uint64_t last = segments.back().size();
        // 4 bytes of the last value gone, or all but 10 bytes of the metadata.
        const std::uint64_t kept = c.cut == Case::Whole ? last : c.cut == Case::RawData ? last - 4 : kLeadIn + 10;
        segments.back().resize(kept);
        ScratchDir dir;
        const std::string path = dir / "cut.tdms";
        Store(path, segments);
        const std::string expected =
            c.cut == Case::Whole
                ? std::string()
                : "TDMS file " + path + " is cut short: the segment at byte " + std::to_string(before) + " gives " +
                      std::to_string(last - kLeadIn) + " bytes after its lead-in, the file holds " +
                      std::to_string(kept - kLeadIn) + "; its samples whose values did not all arrive are left out.";
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        EXPECT_EQ(reader.CutShortText(), expected);
        EXPECT_EQ(TdmsCutShortText(path), expected);
        QV_ASSERT_OK(reader.Close());
    }
}

// The bytes after the last whole segment that no read takes are named at
// the open, and the samples of the whole segments read: a lead-in cut short
// (1, 10 or 27 of its bytes), bytes that begin with no segment's tag, a
// segment whose lead-in gives a size the file holds but that does not read
// (a version no reader knows, a raw data offset beyond its segment). A file
// that ends with a whole segment says nothing.
TEST(TdmsOtherWriterCuts, BytesAfterTheWholeSegmentsThatNoReadTakesAreNamed) {
    constexpr std::uint64_t kLeadIn = 28;
    struct Case {
        const char* name;
        std::size_t kept;  // bytes of the third segment kept, 0 all
        std::size_t at;    // a byte of the third segment changed ...
        std::uint8_t to;   // ... to this
        const char* said;  // what the text says after "TDMS file <path> "
    };
    const Case cases[] = {
        {"whole", 0, 0, 0, ""},
        {"one byte of a lead-in", 1, 0, 0, "ends in bytes too few for a segment lead-in"},
        {"ten bytes of a lead-in", 10, 0, 0, "ends in bytes too few for a segment lead-in"},
        {"a lead-in one byte short", kLeadIn - 1, 0, 0, "ends in bytes too few for a segment lead-in"},
        {"no segment tag", 0, 0, 'X', "holds no segment lead-in"},
        {"an unknown version", 0, 9, 0x13, "holds a segment that does not read"},
        {"raw data beyond the segment", 0, 27, 0x10, "holds a segment that does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> segments;
        for (std::uint32_t s = 0; s < 3; ++s)
            segments.push_back(TwoChannelCutSegment(s, 0));
        const std::uint64_t before = segments[0].size() + segments[1].size();
        const std::uint64_t total = before + segments[2].size();
        if (c.kept != 0)
            segments[2].resize(c.kept);
        if (c.to != 0)
            segments[2][c.at] = c.to;
        ScratchDir dir;
        const std::string path = dir / "tail.tdms";
        Store(path, segments);
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        const std::size_t whole = std::string(c.said).empty() ? 12 : 8;
        ASSERT_EQ(samples.size(), whole);
        EXPECT_EQ(reader.TotalSampleCount(), whole);
        for (std::size_t k = 0; k < whole; ++k) {
            double v = 0;
            std::memcpy(&v, samples[k].image.data(), 8);
            EXPECT_EQ(v, 100.0 * (k / 4) + k % 4) << k;
        }
        const std::uint64_t size = c.kept != 0 ? before + c.kept : total;
        EXPECT_EQ(reader.CutShortText(), std::string(c.said).empty()
                                             ? std::string()
                                             : "TDMS file " + path + " " + c.said +
                                                   (std::string(c.said).find("does not read") != std::string::npos
                                                        ? " (its lead-in or metadata is damaged)"
                                                        : "") +
                                                   " at byte " + std::to_string(before) + ": the " +
                                                   std::to_string(size - before) +
                                                   " bytes from there on are left out.");
        QV_ASSERT_OK(reader.Close());
    }
}

// A whole segment whose raw data no whole chunk of its objects fills (an
// object list without data, a value count or data type damaged) is named
// at the open, with the bytes it holds and a chunk's: its whole chunks and
// the rows of a last one whose values all arrived read, as in a segment cut
// short. Whole chunks, in either layout, say nothing.
TEST(TdmsOtherWriterCuts, ASegmentWhoseRawDataItsChunksDoNotFillIsNamed) {
    struct Case {
        const char* name;
        std::uint32_t layout;
        std::uint32_t values;  // per channel, as the third segment's objects give them
        bool dataless;         // the third segment's objects carry no data
        std::uint32_t extra;   // raw data bytes after its 64
        std::size_t read;      // samples of the third segment read
        const char* said;      // after "holds N bytes of raw data, "
    };
    const Case cases[] = {
        {"whole chunks", 0, 4, false, 0, 4, ""},
        {"two whole chunks", 0, 2, false, 0, 4, ""},
        {"interleaved whole chunks", kInterleaved, 4, false, 0, 4, ""},
        {"no object takes the data", 0, 4, true, 0, 0, "which none of its objects takes; they are left out."},
        {"a chunk longer than the data", 0, 5, false, 0, 3, "which chunks of 80 bytes"},
        {"bytes after the last whole chunk", 0, 4, false, 8, 4, "which chunks of 64 bytes"},
        {"interleaved rows after the chunks", kInterleaved, 3, false, 0, 4, "which chunks of 48 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> segments = {TwoChannelCutSegment(0, 0), TwoChannelCutSegment(1, 0)};
        std::vector<Object> objects = {{"/'C'", Object::NoData, 0, 0, 0, {}}};
        if (!c.dataless)
            for (std::uint32_t ch = 0; ch < 2; ++ch)
                objects.push_back({"/'C'/'v" + std::to_string(ch) + "'", Object::Standard, kDouble, c.values, 0, {}});
        Writer raw(false);
        for (std::uint32_t i = 0; i < 8; ++i)
            raw.Num(200.0 + i);
        raw.out.resize(raw.out.size() + c.extra, 0);
        segments.push_back(Segment(kMeta | kNewList | kRaw | c.layout, objects, raw.out));
        const std::uint64_t before = segments[0].size() + segments[1].size();
        ScratchDir dir;
        const std::string path = dir / "unfilled.tdms";
        Store(path, segments);
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const std::vector<FormatTesting::Collected> samples = FormatTesting::ReadAll(reader);
        EXPECT_EQ(samples.size(), 8 + c.read);
        EXPECT_EQ(reader.TotalSampleCount(), 8 + c.read);
        const std::string said = reader.CutShortText();
        if (std::string(c.said).empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find("TDMS file " + path + ": the segment at byte " + std::to_string(before) + " holds " +
                                std::to_string(64 + c.extra) + " bytes of raw data, " + c.said),
                      std::string::npos)
                << said;
        }
        QV_ASSERT_OK(reader.Close());
    }
}

// A file another writer completes while it is read: the segment cut off
// when the walk began (in its raw data, its metadata or its lead-in) and
// the segments written after it are read whole, where the file has grown
// by the time the walk reaches them; a shrunken size is never kept on.
TEST(TdmsOtherWriterCuts, SegmentsWrittenDuringTheReadAreReadWhole) {
    constexpr std::uint32_t kValues = 4;
    const auto segment = TwoChannelCutSegment;
    // Takes the samples; at its first run it lets the rest of the file be
    // written.
    class AppendingSink final : public IDataSink {
      public:
        explicit AppendingSink(std::function<void()> append) : append_(std::move(append)) {}
        ResultOr<bool> Write(const IDataSample& sample) override {
            Grow();
            FormatTesting::Collected c;
            QV_TRY_ASSIGN(c.timestamp, sample.Timestamp());
            QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
            c.image.resize(size);
            QV_TRY(sample.Read(c.image.data(), size, 0));
            samples.push_back(std::move(c));
            return true;
        }
        ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken) override {
            Grow();
            for (taken = 0; taken < run.count; ++taken) {
                const std::uint8_t* image = run.data + taken * run.stride;
                samples.push_back({run.Time(taken), Bytes(image, image + run.size)});
            }
            return true;
        }
        std::vector<FormatTesting::Collected> samples;

      private:
        void Grow() {
            if (append_)
                std::exchange(append_, nullptr)();
        }
        std::function<void()> append_;
    };
    struct Case {
        const char* name;
        std::uint32_t layout;
        std::uint64_t keptOfThird;  // bytes of the third segment there at the open (~0: all but 4)
    };
    const Case cases[] = {
        {"raw data cut", 0, ~0ull},
        {"interleaved raw data cut", kInterleaved, ~0ull},
        {"metadata cut", 0, 40},
        {"lead-in cut", 0, 20},
        {"third segment not yet begun", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> segments;
        for (std::uint32_t s = 0; s < 5; ++s)
            segments.push_back(segment(s, c.layout));
        Bytes whole;
        for (const Bytes& s : segments)
            whole.insert(whole.end(), s.begin(), s.end());
        const std::uint64_t third = segments[0].size() + segments[1].size();
        const std::uint64_t there = third + (c.keptOfThird == ~0ull ? segments[2].size() - 4 : c.keptOfThird);
        ScratchDir dir;
        const std::string path = dir / "growing.tdms";
        FormatTesting::WriteText(path, std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(there)));
        TdmsFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        AppendingSink sink([&] {
            std::FILE* f = std::fopen(path.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(whole.data() + there, 1, whole.size() - there, f), whole.size() - there);
            std::fclose(f);
        });
        ResultOr<bool> read = reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false);
        QV_ASSERT_OK(read);
        ASSERT_EQ(sink.samples.size(), 5 * kValues);
        for (std::uint32_t i = 0; i < sink.samples.size(); ++i) {
            const std::uint32_t s = i / kValues, k = i % kValues;
            ASSERT_EQ(sink.samples[i].image.size(), 16u);
            double v[2] = {0, 0};
            std::memcpy(v, sink.samples[i].image.data(), sizeof v);
            EXPECT_EQ(v[0], 100.0 * s + k) << i;
            EXPECT_EQ(v[1], 100.0 * s + 10 + k) << i;
            EXPECT_EQ(sink.samples[i].timestamp, kT0 + kStep * static_cast<std::int64_t>(i)) << i;
        }
        QV_ASSERT_OK(reader.Close());
    }
}

}  // namespace QvMeasSrv::TdmsInteropTest
