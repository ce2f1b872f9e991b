// The stream reader and the stream image reader over streams the writer
// made: round trips of every encoding, lookups by time and ranges.
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace Testing;

// One way of encoding a stream. The fields after the name are copied into the settings of the same
// meaning; a width, method or interval of 0 leaves that feature out.
struct StreamCase {
    const char* name;
    std::uint32_t compWidth;
    bool blocks;
    std::uint32_t method;
    std::uint32_t interval;
};

// Writes the samples through a real AlyStreamWriter and returns the finished bytes. The owner is
// declared before the writer, so the writer is destroyed first and does not outlive its buffer.
// Failures are reported without leaving the function, since gtest's fatal assertions need a void
// return type.
Bytes WriteStream(const AlyStreamSettings& settings, const std::vector<TestSample>& samples) {
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_EXPECT_OK(writer.AttachBuffer(buffer, 0, settings, true));
    for (const TestSample& s : samples) {
        const Result r = writer.AddSample(s);
        QV_EXPECT_OK(r) << r.ToString();
    }
    // The bytes are taken after FinishBuffer, so that the stream is complete before a reader sees
    // it.
    QV_EXPECT_OK(writer.FinishBuffer());
    return Span(writer);
}

// Each sample starts from the image of the one before and changes at most two bytes, which gives
// the delta encodings long unchanged runs. Time stamps advance by 10 from 1000, so callers with a
// cyclic stream must set a cycle time of 10.
std::vector<TestSample> Signal(std::size_t count, std::uint32_t dataSize) {
    std::vector<TestSample> samples;
    Bytes image = Pattern(dataSize, 9);
    for (std::size_t i = 0; i < count; ++i) {
        image[i % dataSize] ^= static_cast<std::uint8_t>(i + 1);  // a few bytes change per sample
        image[(i * 7) % dataSize] = static_cast<std::uint8_t>(i);
        samples.emplace_back(static_cast<std::int64_t>(1000 + 10 * i), std::vector<Bytes>{image});
    }
    return samples;
}

class StreamRoundTrip : public ::testing::TestWithParam<StreamCase> {};

// The image reader has to handle every encoding, while AlyStreamReader handles the ones without
// block compression. Both are compared with the samples that were written, not with each other.
TEST_P(StreamRoundTrip, BothReadersGiveBackEverySample) {
    const StreamCase& c = GetParam();
    AlyStreamSettings settings;
    settings.Init(true);
    settings.cycleTime = 10;
    settings.dataSize = 40;
    settings.samplesPerBuffer = 50;
    settings.CompWidth = c.compWidth;
    settings.blockCompression = c.blocks;
    settings.blockCompressionMethod = c.method;
    settings.uncompressedInterval = c.interval;
    const std::vector<TestSample> samples = Signal(50, 40);
    const Bytes stream = WriteStream(settings, samples);

    ResultOr<std::vector<Collected>> images = ReadAllImages(stream, AlyStreamOptions{});
    QV_ASSERT_OK(images) << images.GetResult().ToString();
    ASSERT_EQ(images->size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ((*images)[i].timestamp, samples[i].ImageTimestamp()) << i;
        EXPECT_EQ((*images)[i].buffers.at(0), Bytes(samples[i].ImageData(0), samples[i].ImageData(0) + 40)) << i;
    }

    // The buffer wants a non-const pointer, and the stream is const here.
    Bytes copy = stream;
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(copy.data()), static_cast<std::streamsize>(copy.size()),
                                    std::ios_base::in);
    AlyStreamReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr));
    // Attach accepts a block-compressed stream; the refusal comes from Reset. The rest of the test
    // would have nothing to read, so it ends here.
    if (c.blocks) {
        EXPECT_EQ(Message(reader.Reset()), "Cannot parse block-compressed analytics stream with AlyStreamReader.");
        return;
    }
    QV_ASSERT_OK(reader.Reset());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Next moves to a sample and Read copies the current one, so the first Next has to come
        // before the first Read.
        ResultOr<bool> more = reader.Next();
        ASSERT_TRUE(more.IsOk() && *more) << i;
        Bytes image(40);
        std::int64_t t = 0;
        QV_ASSERT_OK(reader.Read(image.data(), 40, &t, 0)) << i;
        EXPECT_EQ(t, samples[i].ImageTimestamp());
        EXPECT_EQ(image, Bytes(samples[i].ImageData(0), samples[i].ImageData(0) + 40)) << i;
    }
    // Running off the end is a successful result holding false, not an error.
    ResultOr<bool> end = reader.Next();
    QV_ASSERT_OK(end);
    EXPECT_FALSE(*end);
}

// A stream with a head and no records must open and end normally in each encoding. Counting
// samples must give 0 here and must not fail for lack of a first record.
TEST_P(StreamRoundTrip, EmptyStreamHasNoSamples) {
    const StreamCase& c = GetParam();
    AlyStreamSettings settings;
    settings.Init(true);
    settings.cycleTime = 10;
    settings.dataSize = 40;
    settings.CompWidth = c.compWidth;
    settings.blockCompression = c.blocks;
    settings.blockCompressionMethod = c.method;
    settings.uncompressedInterval = c.interval;
    Bytes stream = WriteStream(settings, {});
    ResultOr<std::vector<Collected>> images = ReadAllImages(stream, AlyStreamOptions{});
    QV_ASSERT_OK(images) << images.GetResult().ToString();
    EXPECT_TRUE(images->empty());

    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                    std::ios_base::in);
    AlyStreamReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr));
    // Reset would refuse the block-compressed stream, as the round trip test checks.
    if (c.blocks)
        return;
    const Result reset = reader.Reset();
    QV_ASSERT_OK(reset) << reset.ToString();
    ResultOr<bool> more = reader.Next();
    QV_ASSERT_OK(more);
    EXPECT_FALSE(*more);
    EXPECT_EQ(reader.GetSampleCount(), 0u);
}

// Widths 1, 2 and 4 cover byte-wise and unit-wise comparison, and the interval of 5 adds plain
// samples between delta ones. Method 0 with blocks keeps the data stored, 1 is LZ4 and 2 is
// deflate. The names become part of the test names, for which gtest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Encodings, StreamRoundTrip,
                         ::testing::Values(StreamCase{"Plain", 0, false, 0, 0}, StreamCase{"Delta", 2, false, 0, 0},
                                           StreamCase{"DeltaBytes", 1, false, 0, 0},
                                           StreamCase{"DeltaKeyframes", 4, false, 0, 5},
                                           StreamCase{"Stored", 0, true, 0, 0}, StreamCase{"Lz4", 0, true, 1, 0},
                                           StreamCase{"Deflate", 0, true, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each sample carries its own index as data, at time index * 100, so a value read back tells which
// sample was found.
TEST(AlyStreamReaderTest, LookupsByTime) {
    AlyStreamSettings settings;
    settings.Init(true);
    settings.cycleTime = 100;
    settings.dataSize = 8;
    settings.samplesPerBuffer = 5;
    std::vector<TestSample> samples;
    for (int i = 0; i < 5; ++i)
        samples.emplace_back(i * 100, std::vector<Bytes>{Le<std::uint64_t>(i)});
    Bytes stream = WriteStream(settings, samples);
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                    std::ios_base::in);
    AlyStreamReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr));
    // Attached but not reset: nothing indexed yet.
    EXPECT_FALSE(*reader.Next());

    std::uint64_t value = 0;
    // Lookups by time work straight after Attach, without a Reset.
    QV_ASSERT_OK(reader.ReadAt(100, &value, 8, 0));
    EXPECT_EQ(value, 1u);
    // A cyclic stream wants an exact time stamp. 101 lies in the range but falls on the sample at
    // 100, so it is a mismatch; 401 is past the last sample and fails the range check.
    EXPECT_EQ(Message(reader.ReadAt(101, &value, 8, 0)), "Sample index and requested index do not match:100 != 101.");
    EXPECT_EQ(Message(reader.ReadAt(401, &value, 8, 0)), "Index 401 not in range [0,400].");

    auto indexes = [](const CollectingSink& sink) {
        std::vector<std::uint64_t> out;
        for (const Collected& c : sink.samples) {
            std::uint64_t v;
            std::memcpy(&v, c.buffers[0].data(), 8);
            out.push_back(v);
        }
        return out;
    };
    // The phase carries a stride across calls: it is the number of samples to skip before the next
    // delivery. After 0, 2 and 4 the next would be index 6, one past the five samples here, so 1
    // remains.
    std::int32_t phase = 0;
    CollectingSink forward;
    QV_ASSERT_OK(reader.ForEachInRange(0, 1000, 2, &phase, forward, false));
    EXPECT_EQ(indexes(forward), (std::vector<std::uint64_t>{0, 2, 4}));
    EXPECT_EQ(phase, 1);
    phase = 0;
    CollectingSink backward;
    // A negative step walks from the end of the range to its start. After index 0 the next would
    // be -2, again one sample beyond the end, hence phase 1.
    QV_ASSERT_OK(reader.ForEachInRange(0, 1000, -2, &phase, backward, false));
    EXPECT_EQ(indexes(backward), (std::vector<std::uint64_t>{4, 2, 0}));
    EXPECT_EQ(phase, 1);
    phase = 0;
    CollectingSink widened;
    // No sample lies between 150 and 160. Widening takes in the neighbours on both sides, at 100
    // and 200.
    QV_ASSERT_OK(reader.ForEachInRange(150, 160, 1, &phase, widened, true));
    EXPECT_EQ(indexes(widened), (std::vector<std::uint64_t>{1, 2}));
    phase = 0;
    CollectingSink from;
    std::uint32_t delivered = 0;
    // Starts at the first sample at or after 150, which is the one at 200, and ends after two
    // deliveries.
    QV_ASSERT_OK(reader.ForEachFrom(150, 2, 1, &phase, from, &delivered));
    EXPECT_EQ(indexes(from), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(delivered, 2u);
    // A callback that stops ends the iteration; the phase stays as it was.
    phase = 1;
    CollectingSink stopper(1);
    ResultOr<bool> stopped = reader.ForEachInRange(0, 1000, 2, &phase, stopper, false);
    QV_ASSERT_OK(stopped);
    // Stopping is not a failure: the result is OK and holds false.
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(phase, 1);
}

TEST(AlyStreamReaderTest, EventBasedLookup) {
    AlyStreamSettings settings;
    settings.Init(true);
    // A cycle time of 0 makes the stream event based, so a lookup cannot compute the index from
    // the time.
    settings.cycleTime = 0;
    settings.dataSize = 8;
    settings.samplesPerBuffer = 3;
    std::vector<TestSample> samples;
    for (int i = 1; i <= 3; ++i)
        samples.emplace_back(i * 10, std::vector<Bytes>{Le<std::uint64_t>(i)});
    Bytes stream = WriteStream(settings, samples);
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                    std::ios_base::in);
    AlyStreamReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr));
    std::uint64_t value = 0;
    // Unlike in the cyclic stream, a time between two samples is no mismatch: 15 gives the next
    // sample, at 20. Times before the first or after the last sample are still refused.
    QV_ASSERT_OK(reader.ReadAt(15, &value, 8, 0));
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(reader.ReadAt(31, &value, 8, 0).Code(), 0x70Cu);
    EXPECT_EQ(reader.ReadAt(5, &value, 8, 0).Code(), 0x70Cu);
}

// Plain streams are read a block of records at a time without an index:
// over streams of many blocks, with time stamps of their own (uneven) and
// cyclic, every lookup gives what the delta-coded stream of the same
// samples gives (whose reader indexes every sample), and the reader holds
// nothing per sample.
TEST(AlyStreamReaderTest, PlainStreamsOfManyBlocksReadAsIndexedOnes) {
    for (const bool event : {true, false}) {
        SCOPED_TRACE(event ? "time stamps of their own" : "cyclic");
        constexpr std::uint32_t kCount = 20000;  // 480 KB of 24-byte records
        AlyStreamSettings settings;
        settings.Init(true);
        settings.cycleTime = event ? 0 : 10;
        settings.dataSize = 16;
        settings.samplesPerBuffer = kCount;
        std::vector<TestSample> samples;
        std::int64_t t = 1000;
        for (std::uint32_t i = 0; i < kCount; ++i) {
            Bytes image = Le<std::uint64_t>(i);
            // The second half of the image also depends on the index, so mixing up bytes of two
            // records shows in the comparison.
            const Bytes more = Le<std::uint64_t>(i * 7919u);
            image.insert(image.end(), more.begin(), more.end());
            samples.emplace_back(t, std::vector<Bytes>{image});
            // The uneven steps run through 1 to 7 and add up to 28 for every seven samples. The
            // last stamp is thus 1000 + 2857 * 28 = 80996, against 200990 for the cyclic stream.
            t += event ? 1 + (i * 13) % 7 : 10;
        }
        const Bytes plain = WriteStream(settings, samples);
        // Changing the width alone gives a delta-coded twin with the same samples and time stamps.
        settings.CompWidth = 2;
        const Bytes delta = WriteStream(settings, samples);
        Bytes plainCopy = plain, deltaCopy = delta;
        QvCppUtils::MemStreamBuf plainBuffer(reinterpret_cast<char*>(plainCopy.data()),
                                             static_cast<std::streamsize>(plainCopy.size()), std::ios_base::in);
        QvCppUtils::MemStreamBuf deltaBuffer(reinterpret_cast<char*>(deltaCopy.data()),
                                             static_cast<std::streamsize>(deltaCopy.size()), std::ios_base::in);
        AlyStreamReader ours(AlyStreamOptions{});
        AlyStreamReader indexed(AlyStreamOptions{});
        QV_ASSERT_OK(ours.Attach(&plainBuffer, 0, nullptr));
        QV_ASSERT_OK(indexed.Attach(&deltaBuffer, 0, nullptr));

        const auto summary = [](const CollectingSink& sink) {
            std::vector<std::pair<std::int64_t, Bytes>> out;
            for (const Collected& c : sink.samples)
                out.emplace_back(c.timestamp, c.buffers.at(0));
            return out;
        };
        const std::int64_t last = samples.back().ImageTimestamp();
        struct Range {
            std::int64_t from, to;
            std::int32_t step, phase;
            bool widen;
        };
        // The ranges start before, on and after the first stamp and partly end past the last one;
        // for the event stream 90000 and 150000 do. 2000 hits a cyclic sample exactly but falls
        // between 1999 and 2003 in the event stream, where widening has to bring in both
        // neighbours.
        const Range ranges[] = {{0, last, 1, 0, false},
                                {1000, last, 1, 0, true},
                                {5000, 90000, 1, 0, true},
                                {5003, 5003 + 40000, 3, 2, false},
                                {0, last, -1, 0, false},
                                {20000, 150000, -4, 1, true},
                                {last + 1, last + 100, 1, 0, true},
                                {2000, 2000, 1, 0, true}};
        for (const Range& r : ranges) {
            SCOPED_TRACE(std::to_string(r.from) + ".." + std::to_string(r.to) + " step " + std::to_string(r.step));
            // Each reader gets its own copy of the phase, because the call updates it and the two
            // results are compared afterwards.
            std::int32_t phaseOurs = r.phase, phaseIndexed = r.phase;
            CollectingSink a, b;
            QV_ASSERT_OK(ours.ForEachInRange(r.from, r.to, r.step, &phaseOurs, a, r.widen));
            QV_ASSERT_OK(indexed.ForEachInRange(r.from, r.to, r.step, &phaseIndexed, b, r.widen));
            EXPECT_EQ(a.samples.size(), b.samples.size());
            // Comparing inside EXPECT_TRUE keeps gtest from printing the long sample lists when
            // they differ.
            EXPECT_TRUE(summary(a) == summary(b));
            EXPECT_EQ(phaseOurs, phaseIndexed);
            // The range calls have changed both phases, so they go back to the start value before
            // the next pair of calls.
            phaseOurs = phaseIndexed = r.phase;
            std::uint32_t deliveredOurs = 0, deliveredIndexed = 0;
            CollectingSink c, d;
            QV_ASSERT_OK(ours.ForEachFrom(r.from, 9000, r.step, &phaseOurs, c, &deliveredOurs));
            QV_ASSERT_OK(indexed.ForEachFrom(r.from, 9000, r.step, &phaseIndexed, d, &deliveredIndexed));
            EXPECT_TRUE(summary(c) == summary(d));
            EXPECT_EQ(deliveredOurs, deliveredIndexed);
            EXPECT_EQ(phaseOurs, phaseIndexed);
        }
        // A sink that stops at the 6000th sample of a run.
        CollectingSink stopAt(6000);
        std::int32_t phase = 0;
        ResultOr<bool> stopped = ours.ForEachInRange(0, last, 1, &phase, stopAt, false);
        QV_ASSERT_OK(stopped);
        EXPECT_FALSE(*stopped);
        ASSERT_EQ(stopAt.samples.size(), 6000u);
        EXPECT_EQ(stopAt.samples.back().timestamp, samples[5999].ImageTimestamp());

        // Covers both ends and places inside the stream. Asking one nanosecond later may be a
        // mismatch, a hit or out of range depending on the stream, so only equal codes are asked
        // for; for the last sample it lies past the end.
        for (const std::uint32_t i : {0u, 1u, 5460u, 5461u, 12345u, kCount - 1}) {
            Bytes a(16), b(16);
            const std::int64_t at = samples[i].ImageTimestamp();
            QV_ASSERT_OK(ours.ReadAt(at, a.data(), 16, 0)) << i;
            QV_ASSERT_OK(indexed.ReadAt(at, b.data(), 16, 0)) << i;
            EXPECT_EQ(a, b) << i;
            EXPECT_EQ(ours.ReadAt(at + 1, a.data(), 16, 0).Code(), indexed.ReadAt(at + 1, b.data(), 16, 0).Code());
        }
        QV_ASSERT_OK(ours.Reset());
        for (std::uint32_t i = 0; i < kCount; i += 997) {
            // The first round moves once, onto sample 0, and each later round moves 997 times, so
            // the reader stands on sample i when Read is called.
            for (std::uint32_t k = 0; k < (i == 0 ? 1u : 997u); ++k)
                ASSERT_TRUE(*ours.Next());
            Bytes image(16);
            std::int64_t stamp = 0;
            QV_ASSERT_OK(ours.Read(image.data(), 16, &stamp, 0));
            EXPECT_EQ(stamp, samples[i].ImageTimestamp());
            EXPECT_EQ(image, Bytes(samples[i].ImageData(0), samples[i].ImageData(0) + 16));
        }
        EXPECT_EQ(ours.GetFirstTimestamp(), indexed.GetFirstTimestamp());
        EXPECT_EQ(ours.GetLastTimestamp(), indexed.GetLastTimestamp());
        // Nothing kept per sample.
        EXPECT_TRUE(ours.Samples().empty());
    }
}

TEST(AlyStreamReaderTest, DeltaRunsPointIntoThePreviousSample) {
    // Version 1.2 delta stream by hand: data size 6, sample 0 plain, sample 1
    // the control words 4 and -2 with two literals.
    AlyStreamSettings settings;
    // The default cycle of 1000000 stays in force, which is why the second sample is stamped
    // 1000000.
    settings.Init(true);
    settings.dataSize = 6;
    settings.samplesPerBuffer = 2;
    settings.CompWidth = 1;
    Bytes stream = WriteStream(
        settings, {TestSample(0, {Bytes{1, 2, 3, 4, 5, 6}}), TestSample(1000000, {Bytes{1, 2, 3, 4, 9, 8}})});
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                    std::ios_base::in);
    AlyStreamReader reader(AlyStreamOptions{});
    // With the last argument true the samples are indexed during Attach, so the test can look at
    // them without a Reset.
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr, true));
    ASSERT_EQ(reader.Samples().size(), 2u);
    const std::vector<SampleEntry>& runs = reader.Samples()[1].GetEntries();
    ASSERT_EQ(runs.size(), 2u);
    // The unchanged run refers to the bytes of sample 0 in the stream instead of holding a copy,
    // so reading sample 1 needs the earlier record too.
    EXPECT_EQ(runs[0].position, reader.Samples()[0].GetPosition());
    EXPECT_EQ(runs[0].offset, 0u);
    EXPECT_EQ(runs[0].size, 4u);
    EXPECT_EQ(runs[1].offset, 4u);
    EXPECT_EQ(runs[1].size, 2u);
    // A piece that starts in one run and ends in the next.
    Bytes piece(3);
    // Asks for three bytes from image offset 3. Byte 3 is the last of the unchanged run and comes
    // from sample 0, bytes 4 and 5 are the literals 9 and 8.
    DataArea area(piece.data(), 3, MemoryMapping::FromBytes(3, 0, 3), -1);
    QV_ASSERT_OK(reader.Samples()[1].ReadCopyInfo(&area, 1, 0));
    EXPECT_EQ(piece, (Bytes{4, 9, 8}));
}

TEST(AlyStreamImageReaderTest, DynamicBuffersRoundTrip) {
    AlyStreamSettings settings;
    settings.Init(true);
    settings.dataSize = 24;
    settings.samplesPerBuffer = 3;
    // The 24-byte image has 8 fixed bytes and two 8-byte slots, at 8 and 16, one for each buffer
    // of varying size. The version is upgraded after this line because the offsets call for a
    // newer one.
    settings.Offsets = {8, 16};
    settings.UpgradeVersionForDataSize();
    std::vector<TestSample> samples;
    for (int i = 0; i < 3; ++i) {
        Bytes fixed = Pattern(8, i);
        // The sizes grow with i, so the last buffer is empty in the first sample and has to come
        // back as an empty buffer, not as a missing one.
        samples.emplace_back(i * 1000000, std::vector<Bytes>{fixed, Pattern(5 + i, 10 + i), Pattern(i, 20 + i)});
    }
    const Bytes stream = WriteStream(settings, samples);
    AlyStreamOptions options;
    // The reader is given the slot positions through its options, the same ones the writer used.
    options.Offsets = settings.Offsets;
    options.flags = AlyStreamOptions::kWideDynamicInfo;
    ResultOr<std::vector<Collected>> images = ReadAllImages(stream, options);
    QV_ASSERT_OK(images) << images.GetResult().ToString();
    ASSERT_EQ(images->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Collected& c = (*images)[i];
        ASSERT_EQ(c.buffers.size(), 3u);
        // Only the first 8 bytes are compared, since the rest of the image holds the slots that
        // the reader fills in.
        EXPECT_EQ(Bytes(c.buffers[0].begin(), c.buffers[0].begin() + 8), Pattern(8, i));
        EXPECT_EQ(c.buffers[1], Pattern(5 + i, 10 + i));
        EXPECT_EQ(c.buffers[2], Pattern(i, 20 + i));
        std::uint64_t slot;
        std::memcpy(&slot, c.buffers[0].data() + 8, 8);
        // The slot holds the offset in the upper 32 bits and the size in the lower. The first
        // varying buffer follows the 24-byte image, so sample 1 gives offset 24 and size 6.
        EXPECT_EQ(slot, (24ull << 32) | (5u + i));
    }
}

TEST(AlyStreamImageReaderTest, ReadsAgainAfterMissingBytesArrive) {
    AlyStreamSettings settings;
    settings.Init(true);
    settings.dataSize = 8;
    settings.samplesPerBuffer = 2;
    const Bytes stream =
        WriteStream(settings, {TestSample(5, {Le<std::uint64_t>(1)}), TestSample(6, {Le<std::uint64_t>(2)})});
    // Open for writing as well, since the test appends to the stream while the reader is attached
    // to it.
    QvCppUtils::VecStreamBuf buffer(std::ios_base::in | std::ios_base::out);
    buffer.Write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size() - 4));
    AlyStreamImageReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr));
    ASSERT_TRUE(*reader.Next());
    EXPECT_EQ(reader.CurrentTimestamp(), 5);
    // The second record takes 8 + 8 bytes and lacks its last four. That is reported as no sample
    // yet, not as an error, so the caller can try again once more data has arrived.
    ResultOr<bool> cut = reader.Next();
    QV_ASSERT_OK(cut);
    EXPECT_FALSE(*cut);
    EXPECT_EQ(reader.CurrentTimestamp(), 5);  // rolled back with the position
    buffer.Write(reinterpret_cast<const char*>(stream.data() + stream.size() - 4), 4);
    ResultOr<bool> again = reader.Next();
    QV_ASSERT_OK(again);
    ASSERT_TRUE(*again);
    EXPECT_EQ(reader.CurrentTimestamp(), 6);
    std::uint64_t value = 0;
    std::memcpy(&value, reader.CurrentData(0), 8);
    EXPECT_EQ(value, 2u);
    // Asking for a buffer that the sample does not have gives size 0 and null instead of a
    // failure.
    EXPECT_EQ(reader.CurrentSize(1), 0u);
    EXPECT_EQ(reader.CurrentData(1), nullptr);
}

TEST(AlyStreamImageReaderTest, RangeWithStrideKeepsThePhase) {
    AlyStreamSettings settings;
    settings.Init(true);
    settings.cycleTime = 10;
    settings.dataSize = 8;
    settings.samplesPerBuffer = 10;
    std::vector<TestSample> samples;
    for (int i = 0; i < 10; ++i)
        samples.emplace_back(1000 + 10 * i, std::vector<Bytes>{Le<std::uint64_t>(i)});
    Bytes stream = WriteStream(settings, samples);
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                    std::ios_base::in);
    AlyStreamImageReader reader(AlyStreamOptions{});
    QV_ASSERT_OK(reader.Attach(&buffer, 0, nullptr));
    std::int32_t phase = 0;
    CollectingSink sink;
    QV_ASSERT_OK(reader.ForEachInRange(0, 5000, 3, &phase, sink, false));
    std::vector<std::int64_t> times;
    for (const Collected& c : sink.samples)
        times.push_back(c.timestamp);
    EXPECT_EQ(times, (std::vector<std::int64_t>{1000, 1030, 1060, 1090}));
    // The next sample in the stride would be index 12, two past the ten samples here, so two skips
    // are left over for a following stream.
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(Message(reader.ForEachInRange(0, 10, -1, &phase, sink, false).GetResult()),
              "Reverse streaming not allow from Image reader.");

    std::uint64_t value = 0;
    // The range pass has moved the reader through the stream, so it is set back and put on the
    // first sample before the lookups.
    QV_ASSERT_OK(reader.Reset());
    ASSERT_TRUE(*reader.Next());
    QV_ASSERT_OK(reader.ReadAt(1030, &value, 8, 0));
    EXPECT_EQ(value, 3u);
    // The stream is cyclic, so a time between two samples is refused, and the message names the
    // sample before it.
    EXPECT_EQ(Message(reader.ReadAt(1035, &value, 8, 0)),
              "Sample index and requested index do not match:1030 != 1035.");
}

}  // namespace
}  // namespace QvMeasSrv
