// TDMS segments: the metadata bytes of a known setup, the lead-ins of a
// metadata segment and of continuation segments chaining exactly to the end
// of the file, full metadata again when the time line or shape changes, and
// contiguous columns packed gaplessly.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/tdms.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::tdms_test {
namespace {

using namespace FormatTesting;

// Copies with memcpy because the fields read here can sit at odd offsets, such as the group path
// length at byte 45, where a cast pointer would be misaligned. Nothing checks the range: offset +
// sizeof v must lie within b.
template <typename T>
T At(const Bytes& b, std::size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// The setup shared by most tests: channel a in bytes 0-3 and b in bytes 4-7 of an 8-byte sample,
// five samples (40 raw bytes) to a segment. The sizes 184 and 212 in the tests follow from these
// names and types, so a longer group or channel name changes them all.
TdmsWriterSetup TwoInt32(bool interleaved) {
    TdmsWriterSetup setup(true);
    setup.interleaved = interleaved;
    setup.defaultGroupName = "Data";
    setup.sampleSize = 8;
    setup.cycleTime = 10;
    setup.samplesPerSegment = 5;
    setup.channels = {{"a", "", kTdmsInt32, 4, {}}, {"b", "", kTdmsInt32, 4, {}}};
    return setup;
}

// Builds the image TwoInt32 describes, a first and b straight after it. Channel sizes and this
// layout have to change together.
Bytes Sample(std::int32_t a, std::int32_t b) {
    Bytes s(8);
    std::memcpy(s.data(), &a, 4);
    std::memcpy(s.data() + 4, &b, 4);
    return s;
}

// Appends the writer's segment to the file image.
void Flush(TdmsStreamWriter& writer, Bytes& file) {
    // PrepareSegment must run before the spans are taken: it fills in the lead-in, and the head it
    // leaves can be the full 212 bytes or just a 28-byte lead-in. A fatal assertion here returns
    // from Flush alone, so the calling test goes on.
    QV_ASSERT_OK(writer.PrepareSegment());
    auto head = writer.HeadSpan();
    auto data = writer.DataSpan();
    file.insert(file.end(), head.first, head.first + head.second);
    file.insert(file.end(), data.first, data.first + data.second);
}

TEST(TdmsLayout, TimestampsAndPaths) {
    // DC time 0 is the start of 2000, while TDMS seconds count from the start of 1904: 96 years
    // with 24 leap days are 35064 days, times 86400 gives 3029529600.
    TdmsTimestamp t = TdmsTimestampFromDcTime(0);
    EXPECT_EQ(t.seconds, 3029529600);
    EXPECT_EQ(t.fraction, 0u);
    EXPECT_EQ(TdmsTimestampToDcTime(TdmsTimestampFromDcTime(1234567891)), 1234567891);
    // A negative time with a part of a second: -1.5 s has to round down to -2 s plus a fraction of
    // one half, because the fraction is unsigned. Truncating towards zero would come back as a
    // different time.
    EXPECT_EQ(TdmsTimestampToDcTime(TdmsTimestampFromDcTime(-1500000000)), -1500000000);
    // The last seven digits are a part of a second in 100-ns units, so the round trip also fails
    // if the binary fraction loses its last unit.
    EXPECT_EQ(TdmsTimestampToFileTime(TdmsTimestampFromFileTime(132000000001234567)), 132000000001234567);
    // A quote inside a name is doubled, which keeps it apart from the quotes that close the name.
    EXPECT_EQ(TdmsChannelPath("it's", "a"), "/'it''s'/'a'");
    // Text has no fixed width, so its size is reported as 0; callers must not divide by it or use
    // it as a stride.
    EXPECT_EQ(TdmsTypeSize(kTdmsString), 0u);
    EXPECT_EQ(TdmsTypeSize(kTdmsTimeStamp), 16u);
}

TEST(TdmsWriter, SegmentsChainToTheEndOfTheFile) {
    TdmsWriterSetup setup = TwoInt32(true);
    EXPECT_EQ(TdmsMetadataSize(setup), 184u);
    // Exactly one full segment: 28 bytes of lead-in, 184 of metadata and five rows of 8 bytes. The
    // sixth write below therefore finds no room.
    Bytes buffer(212 + 5 * 8);
    TdmsStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(buffer.data(), static_cast<std::uint32_t>(buffer.size()), setup, true));
    EXPECT_EQ(writer.HeadSpan().second, 212u);
    Bytes head(writer.HeadSpan().first, writer.HeadSpan().first + 28);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "TDSm");
    EXPECT_EQ(At<std::uint32_t>(head, 4), 0x2Eu);
    EXPECT_EQ(At<std::uint32_t>(head, 8), 4713u);
    // Until PrepareSegment runs, the next-segment offset is all ones, the mark of a segment that
    // was not finished.
    EXPECT_EQ(At<std::uint64_t>(head, 12), ~0ull);
    EXPECT_EQ(At<std::uint64_t>(head, 20), 184u);

    Bytes file;
    std::int64_t t = 0;
    // Segment 1: five samples from 0; segment 2 continues the time line;
    // segment 3 starts late and carries its metadata again.
    for (int segment = 0; segment < 3; ++segment) {
        // After two segments t stands at 100. The extra 10 moves the third segment's first sample
        // to 110, which breaks the cycle and forces fresh metadata.
        if (segment == 2)
            t += 10;
        for (int i = 0; i < 5; ++i, t += 10) {
            Bytes s = Sample(segment * 10 + i, -i);
            ResultOr<bool> ok = writer.Write(MemSample(s, t));
            ASSERT_TRUE(ok.IsOk() && *ok);
        }
        // A full segment is no error: Write succeeds with the value false and does not keep the
        // sample. The caller has to flush, restart and write that sample again.
        ResultOr<bool> full = writer.Write(MemSample(Sample(0, 0), t));
        QV_ASSERT_OK(full);
        EXPECT_FALSE(*full);
        Flush(writer, file);
        // Restart empties the segment but keeps the writer attached to the same buffer, so the
        // next segment can be compared with this one and may drop its metadata.
        QV_ASSERT_OK(writer.Restart(0));
    }
    // Walk the lead-ins: each next-segment offset leads exactly to the next.
    std::vector<std::uint32_t> flags;
    std::vector<std::uint64_t> rawOffsets;
    std::size_t at = 0;
    while (at < file.size()) {
        // Checked before the lead-in is copied, since a wrong offset in the previous segment would
        // otherwise make the copy run past the end of the file.
        ASSERT_LE(at + 28, file.size());
        Bytes leadIn(file.begin() + at, file.begin() + at + 28);
        EXPECT_EQ(std::string(leadIn.begin(), leadIn.begin() + 4), "TDSm");
        flags.push_back(At<std::uint32_t>(leadIn, 4));
        rawOffsets.push_back(At<std::uint64_t>(leadIn, 20));
        const std::uint64_t next = At<std::uint64_t>(leadIn, 12);
        EXPECT_EQ(next - rawOffsets.back(), 5u * 8u);  // raw bytes = rows x chunk
        // The offset counts from the end of the lead-in, hence the added 28. Segment 1 has 184 +
        // 40 = 224, so the second starts at 252; that one has 40, so the third starts at 320 and
        // ends at 572.
        at += 28 + next;
    }
    EXPECT_EQ(at, file.size());
    // The middle segment lacks the 0x06 bits and has a raw offset of 0 below: it carries no
    // metadata and its rows follow the lead-in directly, described by the segment before it.
    EXPECT_EQ(flags, (std::vector<std::uint32_t>{0x2E, 0x28, 0x2E}));
    EXPECT_EQ(rawOffsets, (std::vector<std::uint64_t>{184, 0, 184}));
    // The first segment's metadata: 4 objects, values counted, start time.
    EXPECT_EQ(At<std::uint32_t>(file, 28), 4u);
    // Skips the lead-in (28), the object count (4), the root's path length (4), its one-character
    // path and its 8 remaining bytes, which gives 45, the group's path length.
    const std::size_t group = 28 + 4 + 4 + 1 + 8;
    EXPECT_EQ(At<std::uint32_t>(file, group), 7u);
    EXPECT_EQ(std::string(file.begin() + group + 4, file.begin() + group + 11), "/'Data'");
    // Third segment: StartTimestamp patched to its own first sample (110).
    const std::size_t third = 212 + 40 + 28 + 40;
    // From the group's start, passes its path (4 + 7) and 8 bytes, then a whole property with a
    // 9-character name and an 8-byte value, then the name and type of the 14-character
    // StartTimestamp. This lands on its value, at 431.
    const std::size_t startValue = third + group + 11 + 8 + (4 + 9 + 4 + 8) + (4 + 14 + 4);
    EXPECT_EQ(At<std::int64_t>(file, startValue), 110);
    // Raw data interleaved: a0 b0 a1 b1 ...
    EXPECT_EQ(At<std::int32_t>(file, 212 + 8), 1);
    EXPECT_EQ(At<std::int32_t>(file, 212 + 12), -1);
}

TEST(TdmsWriter, ContiguousColumnsPackAndUnpack) {
    TdmsWriterSetup setup(true);
    setup.interleaved = false;
    setup.defaultGroupName = "G";
    setup.sampleSize = 4;
    setup.samplesPerSegment = 4;
    setup.channels = {{"x", "", kTdmsInt16, 2, {}}, {"y", "", kTdmsInt16, 2, {}}};
    // Room for the head and four rows of 4 bytes. At full capacity column y starts 8 bytes into
    // the data, behind four values of x.
    Bytes buffer(TdmsMetadataSize(setup) + 28 + 16);
    TdmsStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(buffer.data(), static_cast<std::uint32_t>(buffer.size()), setup, true));
    auto sample = [](std::int16_t x, std::int16_t y) {
        Bytes s(4);
        std::memcpy(s.data(), &x, 2);
        std::memcpy(s.data() + 2, &y, 2);
        return s;
    };
    QV_ASSERT_OK(writer.AppendSample(MemSample(sample(1, 10), 0)));
    QV_ASSERT_OK(writer.AppendSample(MemSample(sample(2, 20), 1)));
    QV_ASSERT_OK(writer.PrepareSegment());
    auto data = writer.DataSpan();
    // Two of the four possible rows are filled, so packing moves y from byte 8 down to byte 4 and
    // the span shrinks to 8 bytes. Without the move, unused x slots would end up in the file.
    ASSERT_EQ(data.second, 8u);
    Bytes raw(data.first, data.first + 8);
    EXPECT_EQ(raw, (Bytes{1, 0, 2, 0, 10, 0, 20, 0}));
    // A third sample moves the second column back first.
    QV_ASSERT_OK(writer.AppendSample(MemSample(sample(3, 30), 2)));
    QV_ASSERT_OK(writer.PrepareSegment());
    raw.assign(writer.DataSpan().first, writer.DataSpan().first + writer.DataSpan().second);
    // Packed again for three rows, y now starts at byte 6. The earlier values 10 and 20 show that
    // both moves kept the data.
    EXPECT_EQ(raw, (Bytes{1, 0, 2, 0, 3, 0, 10, 0, 20, 0, 30, 0}));
}

TEST(TdmsWriter, RefusesBadSetupsAndSamples) {
    TdmsWriterSetup setup = TwoInt32(true);
    TdmsStreamWriter writer;
    // One byte less than the 212-byte head, so not even an empty segment fits.
    Bytes small(211);
    EXPECT_EQ(writer.Attach(small.data(), 211, setup, true).Code(), ErrorCode::InvalidParameter);
    setup.sampleSize = 7;  // smaller than its channels
    Bytes buffer(400);
    EXPECT_EQ(writer.Attach(buffer.data(), 400, setup, true).Code(), ErrorCode::InvalidParameter);
    setup.sampleSize = 8;
    // The same writer attaches normally after two refusals, so a failed Attach does not spoil it.
    QV_ASSERT_OK(writer.Attach(buffer.data(), 400, setup, true));
    // One byte short of the sample size. Unlike a full segment, this is reported as an error and
    // not as the value false.
    Bytes shortSample(7);
    ResultOr<bool> r = writer.Write(static_cast<const IDataImageSample&>(MemSample(shortSample, 0)));
    EXPECT_EQ(r.GetResult().Code(), ErrorCode::InvalidParameter);
    // Contiguous columns without a segment size have nowhere to go.
    setup.interleaved = false;
    setup.samplesPerSegment = 0;
    QV_ASSERT_OK(writer.Attach(buffer.data(), 400, setup, true));
    // Attach accepts this setup, but the segment counts as full from the start: with no row count
    // there is no place where the second column could begin.
    EXPECT_TRUE(writer.IsFull());
}

// A read-only stream over a copy of the bytes, so the vector passed in may change or go away while
// the buffer is in use.
class BytesBuf final : public std::stringbuf {
  public:
    explicit BytesBuf(const Bytes& b)
        : std::stringbuf(std::string(b.begin(), b.end()), std::ios_base::in | std::ios_base::binary) {}
};

// Three interleaved segments of five samples: metadata, continuation, and
// metadata again after a gap in the time line.
Bytes ThreeSegments(bool interleaved) {
    TdmsWriterSetup setup = TwoInt32(interleaved);
    Bytes buffer(212 + 5 * 8);
    TdmsStreamWriter writer;
    // The non-fatal check is used because gtest's fatal assertions need a function that returns
    // void, and this one returns the file.
    QV_EXPECT_OK(writer.Attach(buffer.data(), static_cast<std::uint32_t>(buffer.size()), setup, true));
    Bytes file;
    std::int64_t t = 1000;
    for (int segment = 0; segment < 3; ++segment) {
        // The segments start at 1000, 1050 and, after the gap, 1110 instead of 1100.
        if (segment == 2)
            t += 10;
        for (int i = 0; i < 5; ++i, t += 10)
            QV_EXPECT_OK(writer.AppendSample(MemSample(Sample(segment * 10 + i, -i), t)));
        Flush(writer, file);
        QV_EXPECT_OK(writer.Restart(0));
    }
    return file;
}

TEST(TdmsReader, RoundTripsWrittenSegments) {
    for (bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved);
        Bytes file = ThreeSegments(interleaved);
        BytesBuf buf(file);
        TdmsStreamImageReader reader;
        // Parsing starts at offset 0 and is asked for once; the samples of the later segments are
        // reached from there, including the one without metadata of its own.
        Result r = reader.ParseSegment(&buf, 0);
        QV_ASSERT_OK(r) << r.ToString();
        EXPECT_TRUE(reader.IsDcTime());
        EXPECT_EQ(reader.GetCycleTime(), 10);
        EXPECT_EQ(reader.GetStartTime(), 1000);
        ASSERT_EQ(reader.GetChannelCount(), 2u);
        EXPECT_EQ(reader.GetChannels()[1].path, "/'Data'/'b'");
        std::vector<Collected> samples = ReadAll(reader);
        ASSERT_EQ(samples.size(), 15u);
        for (int k = 0; k < 15; ++k) {
            const int segment = k / 5, i = k % 5;
            // The gap shifts the last five samples: k = 9 gives 1090, k = 10 gives 1000 + 100 + 10
            // = 1110.
            EXPECT_EQ(samples[k].timestamp, 1000 + 10 * k + (segment == 2 ? 10 : 0)) << k;
            // The image is a whole 8-byte row for both layouts, so contiguous columns are put back
            // together sample by sample.
            ASSERT_EQ(samples[k].image.size(), 8u);
            EXPECT_EQ(At<std::int32_t>(samples[k].image, 0), segment * 10 + i);
            EXPECT_EQ(At<std::int32_t>(samples[k].image, 4), -i);
        }
        // Reset starts over at the first segment.
        QV_ASSERT_OK(reader.Reset());
        // Reset goes back before the first sample, so Next has to run before the current timestamp
        // can be read.
        ResultOr<bool> more = reader.Next();
        ASSERT_TRUE(more.IsOk() && *more);
        EXPECT_EQ(reader.CurrentTimestamp(), 1000);
        std::vector<TdmsGroupSetup> groups = reader.ListGroups();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].name, "Data");
    }
}

TEST(TdmsReader, UnfinishedLastSegmentReadsToTheEnd) {
    TdmsWriterSetup setup = TwoInt32(true);
    Bytes buffer(212 + 5 * 8);
    TdmsStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(buffer.data(), static_cast<std::uint32_t>(buffer.size()), setup, true));
    for (int i = 0; i < 3; ++i)
        QV_ASSERT_OK(writer.AppendSample(MemSample(Sample(i, i), 10 * i)));
    // Written without PrepareSegment: the next-segment offset is all ones.
    Bytes file(writer.HeadSpan().first, writer.HeadSpan().first + writer.HeadSpan().second);
    file.insert(file.end(), writer.DataSpan().first, writer.DataSpan().first + writer.DataSpan().second);
    // 24 raw bytes become 21, which holds two whole rows of 8 and 5 bytes of the third. The reader
    // must drop that rest rather than fail or return a partial sample.
    file.resize(file.size() - 3);  // the last sample only partly on disk
    BytesBuf buf(file);
    TdmsStreamImageReader reader;
    QV_ASSERT_OK(reader.ParseSegment(&buf, 0));
    EXPECT_EQ(ReadAll(reader).size(), 2u);
}

// A lead-in and metadata of one channel, edited by the cases below.
Bytes OneChannelSegment(std::uint32_t dataType, std::uint64_t values, std::uint64_t textBytes, const Bytes& raw) {
    Bytes meta;
    // Copies the value in host byte order. The file format and the byte edits further down expect
    // the low byte first, so these helpers need a little-endian host.
    auto u32 = [&](std::uint32_t v) {
        meta.insert(meta.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4);
    };
    auto u64 = [&](std::uint64_t v) {
        meta.insert(meta.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 8);
    };
    auto text = [&](const std::string& t) {
        u32(static_cast<std::uint32_t>(t.size()));
        meta.insert(meta.end(), t.begin(), t.end());
    };
    u32(1);
    text("/'g'/'c'");
    u32(20);
    u32(dataType);
    u32(1);
    u64(values);
    // The total text size is an extra field of text channels; for a fixed-size type the reader
    // derives the size from type and count.
    if (dataType == kTdmsString)
        u64(textBytes);
    u32(0);
    Bytes file = {'T', 'D', 'S', 'm'};
    // This is the writer's 0x2E without the 0x20 bit of interleaved segments, so the values form a
    // contiguous column.
    std::uint32_t flags = 0x0E;
    std::uint32_t version = 4713;
    // Both offsets count from the end of the lead-in, so its 28 bytes are left out. The metadata
    // has to be complete before they are computed.
    const std::uint64_t next = meta.size() + raw.size();
    const std::uint64_t rawOffset = meta.size();
    file.insert(file.end(), reinterpret_cast<std::uint8_t*>(&flags), reinterpret_cast<std::uint8_t*>(&flags) + 4);
    file.insert(file.end(), reinterpret_cast<std::uint8_t*>(&version), reinterpret_cast<std::uint8_t*>(&version) + 4);
    file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(&next),
                reinterpret_cast<const std::uint8_t*>(&next) + 8);
    file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(&rawOffset),
                reinterpret_cast<const std::uint8_t*>(&rawOffset) + 8);
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), raw.begin(), raw.end());
    return file;
}

TEST(TdmsReader, TextColumnsAndHostileSizes) {
    {
        // Two text values "ab" and "cde".
        Bytes raw = {2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
        Bytes file = OneChannelSegment(kTdmsString, 2, raw.size(), raw);
        BytesBuf buf(file);
        TdmsStreamImageReader reader;
        Result r = reader.ParseSegment(&buf, 0);
        QV_ASSERT_OK(r) << r.ToString();
        ASSERT_EQ(reader.SourceCount(), 2u);
        std::string values;
        for (int i = 0; i < 2; ++i) {
            ResultOr<bool> more = reader.Next();
            ASSERT_TRUE(more.IsOk() && *more);
            char out[4] = {};
            // Source 1 is the text column. With room for 3 bytes, "cde" is cut to "cd" so that the
            // terminating zero still fits, while "ab" fits whole.
            QV_ASSERT_OK(reader.Read(out, 3, nullptr, 1));
            values += std::string(out) + "|";
        }
        EXPECT_EQ(values, "ab|cd|");
    }
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes edited = OneChannelSegment(kTdmsInt32, 1, 0, Bytes(4));
    // Byte 8 is the low byte of the version, behind the 4-byte tag and the flags: 0x69 becomes
    // 0x6A.
    edited[8] = 0x6A;  // version 4714
    Bytes hugeName = OneChannelSegment(kTdmsInt32, 1, 0, Bytes(4));
    // Byte 32 follows the lead-in (28) and the object count (4). The path length turns from 8 into
    // 65535, far more than the metadata holds.
    hugeName[32] = 0xFF;  // path length beyond the metadata
    hugeName[33] = 0xFF;
    Bytes rawBeyond = OneChannelSegment(kTdmsInt32, 1, 0, Bytes(4));
    // Byte 20 is the low byte of the raw data offset. It changes from 40 to 240, while the segment
    // has just 44 bytes after its lead-in.
    rawBeyond[20] = 0xF0;  // raw data offset past the segment
    // The two text cases have 16 raw bytes each. The first announces 2^40 bytes of text; the
    // second has a believable size, but 1000 values need a 4000-byte offset table. Both have to
    // fail before memory is reserved for the announced amounts.
    const std::vector<Case> cases = {
        {"2^40 text bytes", OneChannelSegment(kTdmsString, 2, 1ull << 40, Bytes(16))},
        {"offset table beyond its text", OneChannelSegment(kTdmsString, 1000, 16, Bytes(16))},
        {"version", edited},
        {"path length", hugeName},
        {"raw data offset", rawBeyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BytesBuf buf(c.file);
        TdmsStreamImageReader reader;
        Result r = reader.ParseSegment(&buf, 0);
        EXPECT_FALSE(r.IsOk());
    }
    // Text sizes of a segment that has no raw data at all are refused before
    // the offsets they announce are allocated.
    Bytes noRaw = OneChannelSegment(kTdmsString, 4, 24, Bytes());
    BytesBuf noRawBuf(noRaw);
    TdmsStreamImageReader noRawReader;
    Result refused = noRawReader.ParseSegment(&noRawBuf, 0);
    EXPECT_NE(refused.ToString().find("TDMS text data exceeds its segment."), std::string::npos) << refused.ToString();
}

}  // namespace
}  // namespace QvMeasSrv::tdms_test

namespace QvMeasSrv::tdms_test {
namespace {

using namespace FormatTesting;

TEST(TdmsFileWriter, OneFileOfSegmentsReadsBack) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    options.stream = TwoInt32(true);
    // Ten samples then split into segments of 4, 4 and 2, so the file has a full, a continuation
    // and a short segment.
    options.stream.samplesPerSegment = 4;
    TdmsFileWriter writer;
    // Nothing in the test creates the folder "a", so opening the file has to.
    QV_ASSERT_OK(writer.OpenFile(dir / "a/run.tdms", options));
    for (int i = 0; i < 10; ++i)
        QV_ASSERT_OK(writer.AddSample(MemSample(Sample(i, 2 * i), 10 * i), nullptr));
    QV_ASSERT_OK(writer.Close());
    EXPECT_TRUE(std::filesystem::exists(dir / "a/run.tdms_index"));
    // 212 + 32, a continuation segment of 28 + 32, and the short last
    // segment with its metadata again (its shape differs): 212 + 16.
    EXPECT_EQ(std::filesystem::file_size(dir / "a/run.tdms"), 212u + 32u + 60u + 228u);
    FileStreamBuf buf;
    ASSERT_NE(buf.Open((dir / "a/run.tdms").c_str(), std::ios_base::in | std::ios_base::binary), nullptr);
    TdmsStreamImageReader reader;
    QV_ASSERT_OK(reader.ParseSegment(&buf, 0));
    std::vector<Collected> samples = ReadAll(reader);
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_EQ(samples[9].timestamp, 90);
    EXPECT_EQ(At<std::int32_t>(samples[9].image, 4), 18);

    // Empty paths are refused and leave the writer closed.
    TdmsFileWriter empty;
    const Result noFolder = empty.OpenDirectory("", options);
    EXPECT_EQ(noFolder.Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(noFolder.Message(), "Could not open TDMS file writer for an empty path.");
    EXPECT_EQ(empty.OpenFile("", options).Message(), "File path is empty.");
    EXPECT_FALSE(empty.HasPath());
}

// A folder continued by a new writer: settings from its description,
// channels and groups from its first file; new files follow the old ones.
TEST(TdmsFileWriter, AppendContinuesAFolder) {
    ScratchDir dir;
    const std::string folder = dir / "set";
    TdmsFileWriterOptions options(true);
    options.stream = TwoInt32(false);
    options.stream.samplesPerSegment = 4;
    // Files are named by their first sample to the millisecond.
    constexpr std::int64_t kMs = 1000000;
    options.stream.cycleTime = kMs;
    {
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenDirectory(folder, options));
        for (int i = 0; i < 8; ++i)
            QV_ASSERT_OK(writer.AddSample(MemSample(Sample(i, 2 * i), kMs * i), nullptr));
        // The description must be written before the folder is reopened, since OpenForAppend takes
        // its settings from it.
        QV_ASSERT_OK(writer.WriteDescription({}));
        QV_ASSERT_OK(writer.Close());
    }
    {
        TdmsFileWriter writer;
        Result appended = writer.OpenForAppend(folder);
        QV_ASSERT_OK(appended) << appended.ToString();
        // This writer was given no options, so each value checked here was recovered from the
        // folder.
        EXPECT_FALSE(writer.GetOptions().interleaved);
        EXPECT_EQ(writer.GetOptions().defaultGroupName, "Data");
        ASSERT_EQ(writer.GetOptions().channels.size(), 2u);
        EXPECT_EQ(writer.GetOptions().channels[1].name, "b");
        EXPECT_EQ(writer.GetOptions().cycleTime, kMs);
        for (int i = 8; i < 12; ++i)
            QV_ASSERT_OK(writer.AddSample(MemSample(Sample(i, 2 * i), kMs * i), nullptr));
        QV_ASSERT_OK(writer.Close());
    }
    TdmsFileReader reader;
    QV_ASSERT_OK(reader.Open(folder));
    std::vector<Collected> samples = ReadAll(reader);
    // Eight samples from the first writer and four from the second read back as one series, in
    // time order across the files.
    ASSERT_EQ(samples.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(samples[i].timestamp, kMs * i);
        EXPECT_EQ(At<std::int32_t>(samples[i].image, 4), 2 * i);
    }
    // Samples of the same millisecond as an existing file's first sample:
    // the new file takes the next free name instead of truncating it.
    {
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenForAppend(folder));
        // The first timestamp is 8 ms plus 1 ns. To the millisecond that is the same name as the
        // file whose first sample was at exactly 8 ms.
        for (int i = 0; i < 4; ++i)
            QV_ASSERT_OK(writer.AddSample(MemSample(Sample(100 + i, 0), 8 * kMs + 1 + i * kMs), nullptr));
        QV_ASSERT_OK(writer.Close());
        TdmsFileReader again;
        QV_ASSERT_OK(again.Open(folder));
        // 12 old samples plus 4 new ones. Had the existing file been truncated, its samples would
        // be missing from the total.
        EXPECT_EQ(again.TotalSampleCount(), 16u);
    }
    TdmsFileWriter refused;
    EXPECT_FALSE(refused.OpenForAppend(dir / "none").IsOk());
    std::filesystem::create_directories(dir / "empty");
    // With a description but no data file the settings can be read, yet the channels cannot, so
    // this folder gets its own error.
    std::filesystem::copy_file(folder + "/Analytics.qdx", dir / "empty/Analytics.qdx");
    Result empty = refused.OpenForAppend(dir / "empty");
    EXPECT_EQ(empty.Code(), ErrorCode::NotFound);
    EXPECT_NE(empty.ToString().find("No TDMS file with channel metadata found for append mode in "), std::string::npos);
    EXPECT_FALSE(refused.HasPath());
}

// Groups with cycles of their own leave no single cycle in the files, so a
// reopened folder takes its cycle from the description: in nanoseconds for
// DC time (also below 100 ns), in 100-ns units otherwise, and unchanged
// through a further description.
TEST(TdmsFileWriter, AppendTakesTheDescriptionsCycleInItsUnit) {
    // The 250 ns case shows the unit matters: it is 2.5 units of 100 ns, so a description in those
    // units could not give 250 back. For the case without DC time, 10000 units are 1 ms.
    struct Case {
        bool dc;
        std::int64_t cycle;
    } cases[] = {{true, 1000000}, {true, 250}, {false, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dc " << c.dc << " cycle " << c.cycle);
        ScratchDir dir;
        const std::string folder = dir / "set";
        TdmsFileWriterOptions options(c.dc);
        options.stream = TwoInt32(false);
        options.stream.dcTime = c.dc;
        options.stream.cycleTime = c.cycle;
        options.stream.samplesPerSegment = 4;
        options.stream.channels[1].groupName = "Slow";
        // Channel b moves to a group whose cycle is twice the writer's, so the files hold two
        // different cycles and neither stands for the folder.
        options.stream.groups = {{"Slow", {}, true, 2 * c.cycle, false, 0}};
        // Times count in the writer's unit, as its cycle does.
        const std::int64_t step = c.cycle;
        {
            TdmsFileWriter writer;
            QV_ASSERT_OK(writer.OpenDirectory(folder, options));
            for (int i = 0; i < 4; ++i)
                QV_ASSERT_OK(writer.AddSample(MemSample(Sample(i, i), 1000000000 + step * i), nullptr));
            QV_ASSERT_OK(writer.WriteDescription({}));
            QV_ASSERT_OK(writer.Close());
        }
        // The first round reads the original description and writes it anew; the second reads that
        // rewritten one. A cycle scaled on the way out or in would show up there at the latest.
        for (int round = 0; round < 2; ++round) {
            TdmsFileWriter writer;
            QV_ASSERT_OK(writer.OpenForAppend(folder));
            EXPECT_EQ(writer.GetOptions().cycleTime, c.cycle) << round;
            QV_ASSERT_OK(writer.WriteDescription({}));
            QV_ASSERT_OK(writer.Close());
        }
    }
}

// The symbol sidecar of a folder must describe the 8-byte sample image.
TEST(TdmsFileWriter, SidecarMustDescribeTheSampleImage) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    options.stream = TwoInt32(true);
    TdmsFileWriter writer;
    QV_ASSERT_OK(writer.OpenDirectory(dir / "set", options));
    // A 4-byte DINT at 0 and an 8-byte LREAL at 4 end at byte 12, past the 8-byte sample.
    ResultOr<QvKpw::SymbolAndTypeUpload> wide =
        BuildSymbolUpload({Cfg::Symbol("a", TypeId::DINT, 0), Cfg::Symbol("b", TypeId::LREAL, 4)}, nullptr);
    QV_ASSERT_OK(wide);
    Result refused = writer.WriteSymbolUpload(*wide);
    EXPECT_EQ(refused.Code(), ErrorCode::Mismatch);
    EXPECT_NE(refused.ToString().find("Image size of symbol download does not match sample size:12 != 8."),
              std::string::npos)
        << refused.ToString();
    // The size is checked before the file is created, so a refused upload leaves no sidecar
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "set/Analytics.qsx"));
    ResultOr<QvKpw::SymbolAndTypeUpload> fits =
        BuildSymbolUpload({Cfg::Symbol("a", TypeId::DINT, 0), Cfg::Symbol("b", TypeId::DINT, 4)}, nullptr);
    QV_ASSERT_OK(fits);
    QV_EXPECT_OK(writer.WriteSymbolUpload(*fits));
    // Both sidecars read back through the writer, with its settings.
    QvKpw::SymbolAndTypeUpload back;
    QV_ASSERT_OK(writer.ReadSymbolUpload(back));
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(back, symbols));
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[1].Name, "b");
    QV_ASSERT_OK(writer.WriteDescription({}));
    Cfg::PropertyList description;
    QV_ASSERT_OK(writer.ReadDescription(description));
    // The list passed to WriteDescription was empty, so this property comes from the writer's own
    // setup, stored as text.
    const Cfg::Property* interleaved = Cfg::FindProperty(description, "interleaved");
    ASSERT_NE(interleaved, nullptr);
    EXPECT_EQ(interleaved->Value, "true");
    EXPECT_TRUE(writer.UsesTimeStampNames());
    EXPECT_EQ(writer.GetSampleSize(), 8u);
    QV_ASSERT_OK(writer.Close());
    QvKpw::SymbolAndTypeUpload closed;
    // The sidecar still exists on disk, but reading it goes through the writer's open folder,
    // which Close has given up.
    EXPECT_EQ(writer.ReadSymbolUpload(closed).Code(), ErrorCode::InvalidState);
}

TEST(TdmsFileWriter, BufferSizesAreComputedWithoutWrapping) {
    ScratchDir dir;
    TdmsFileWriterOptions options(true);
    options.stream = TwoInt32(true);
    TdmsFileWriter writer;
    options.stream.samplesPerSegment = 0;
    EXPECT_EQ(writer.OpenFile(dir / "x.tdms", options).Code(), ErrorCode::InvalidParameter);
    // 2^29 + 1 samples of 8 bytes wrap to 8 bytes in 32 bits.
    options.stream.samplesPerSegment = (1u << 29) + 1;
    // The true size is 2^32 + 8 bytes. A wrapped size of 8 would pass as a tiny buffer for over
    // 536 million samples, so the product has to be formed in more than 32 bits and refused before
    // anything is allocated.
    EXPECT_EQ(writer.OpenFile(dir / "y.tdms", options).Code(), ErrorCode::OutOfMemory);
}

}  // namespace
}  // namespace QvMeasSrv::tdms_test
