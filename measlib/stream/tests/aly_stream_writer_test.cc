// The stream writer: settings checks, the fresh head, buffer sequence,
// truncation, the covered interval and appends.
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/stream/codec_sets.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace Testing;

AlyStreamSettings Defaults(std::uint32_t dataSize = 8, std::uint32_t samples = 1) {
    AlyStreamSettings s;
    s.Init(false);
    s.dataSize = dataSize;
    s.samplesPerBuffer = samples;
    return s;
}

template <class T>
T At(const std::uint8_t* p, std::size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

TEST(AlyStreamWriterTest, RefusesContradictingSettings) {
    struct Case {
        const char* message;
        void (*change)(AlyStreamSettings&);
    };
    const std::vector<Case> cases = {
        {"Neither HeadTimeStamp nor SampleTimeStamp is true.", [](AlyStreamSettings& s) { s.SampleTimeStamp = false; }},
        {"For event based data SampleTimeStamp must be true.",
         [](AlyStreamSettings& s) {
             s.SampleTimeStamp = false;
             s.HeadTimeStamp = true;
             s.cycleTime = 0;
             s.versionMinor = 1;
         }},
        {"Event based data with cycle time != 0 is not supported.",
         [](AlyStreamSettings& s) {
             s.versionMinor = 1;
             s.isEvtBsdStream = true;
         }},
        {"SampleDataSize must be true if dynamic size data should be written.",
         [](AlyStreamSettings& s) { s.Offsets = {0}; }},
        {"Block compression is not supported for variable-size samples.",
         [](AlyStreamSettings& s) {
             s.versionMinor = 3;
             s.SampleDataSize = true;
             s.blockCompression = true;
         }},
        {"Block compression does not compose with delta-RLE in this version.",
         [](AlyStreamSettings& s) {
             s.blockCompression = true;
             s.CompWidth = 2;
         }},
        {"Dynamic symbol info at offset 4 reaches past the sample data size 8.",
         [](AlyStreamSettings& s) {
             s.versionMinor = 3;
             s.Offsets = {4};
         }},
    };
    Bytes memory(4096);
    for (const Case& c : cases) {
        AlyStreamSettings s = Defaults();
        c.change(s);
        AlyStreamWriter writer;
        const Result r = writer.Attach(memory.data(), static_cast<std::uint32_t>(memory.size()), s, true);
        EXPECT_EQ(Message(r), c.message);
        EXPECT_FALSE(writer.IsBufferReady());
    }
    AlyStreamSettings accepted = Defaults();
    accepted.isEvtBsdStream = true;
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, accepted, true));
    EXPECT_NE(At<std::uint32_t>(memory.data(), 12) & AlyFlag::EventBased, 0u);

    AlyStreamSettings tooSmall = Defaults(15);
    tooSmall.versionMinor = 3;
    tooSmall.Offsets = {0, 7};
    EXPECT_EQ(Message(writer.Attach(memory.data(), 4096, tooSmall, true)),
              "Sample data size is too small to store dynamic symbol info:15 < 16.");
    tooSmall.dataSize = 16;
    tooSmall.Offsets = {0, 8};
    QV_EXPECT_OK(writer.Attach(memory.data(), 4096, tooSmall, true));
}

TEST(AlyStreamWriterTest, WritesAFreshHeadIntoTheCallersMemory) {
    Bytes memory(100, 0xCC);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(memory.data(), 100, Defaults(), true));
    const std::uint8_t* h = memory.data();
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 2);
    EXPECT_EQ(h[2], 64);
    EXPECT_EQ(h[3], 8);
    EXPECT_EQ(At<std::uint32_t>(h, 4), 8u);
    EXPECT_EQ(At<std::uint32_t>(h, 8), 10000u);
    EXPECT_EQ(At<std::uint32_t>(h, 12), 0x2u);
    EXPECT_EQ(At<std::int64_t>(h, 56), 1000000);
    EXPECT_EQ(At<std::uint16_t>(h, 36), 0);
    EXPECT_EQ(writer.GetStreamSize(), 64u);
    EXPECT_EQ(writer.GetDataBufferSize(), 80u);

    // Ten samples need 224 bytes, which the caller's 100 cannot give.
    AlyStreamWriter tooSmall;
    const Result r = tooSmall.Attach(memory.data(), 100, Defaults(8, 10), true);
    EXPECT_EQ(r.Code(), 0x8005u);
    EXPECT_EQ(Message(r), "Buffer size is too small:0 < 224.");

    // Block compression upgrades the head to 1.4.
    AlyStreamSettings blocks = Defaults();
    blocks.blockCompression = true;
    blocks.blockCompressionMethod = 1;
    Bytes blockMemory(256);
    QV_ASSERT_OK(writer.Attach(blockMemory.data(), 256, blocks, true));
    EXPECT_EQ(blockMemory[1], 4);
    EXPECT_EQ(blockMemory[2], 68);
    EXPECT_EQ(blockMemory[64], 12);
    EXPECT_EQ(At<std::uint32_t>(blockMemory.data(), 12), 0x2u | 0x8u | (1u << 11));
}

TEST(AlyStreamWriterTest, BufferSequenceCountsResets) {
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, Defaults(), true));
    auto sequence = [&] { return At<std::uint16_t>(buffer->Data(), 36); };
    EXPECT_EQ(sequence(), 0);
    std::memcpy(buffer->Data() + 36, "\x05\x00", 2);
    QV_ASSERT_OK(writer.Reset(false));
    EXPECT_EQ(sequence(), 6);
    std::memcpy(buffer->Data() + 36, "\xFF\xFF", 2);
    QV_ASSERT_OK(writer.Reset(false));
    EXPECT_EQ(sequence(), 1);
    QV_ASSERT_OK(writer.Reset(true));
    EXPECT_EQ(sequence(), 0);
}

TEST(AlyStreamWriterTest, AppendsUntilFullAndTruncates) {
    Bytes memory(4096);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, Defaults(8, 3), true));
    for (int i = 0; i < 3; ++i) {
        ResultOr<bool> taken = writer.WriteSample(TestSample(100 + i, {Le<std::uint64_t>(i)}));
        QV_ASSERT_OK(taken);
        EXPECT_TRUE(*taken);
    }
    EXPECT_TRUE(writer.IsFull());
    const Bytes full = Span(writer);
    ResultOr<bool> refused = writer.WriteSample(TestSample(200, {Le<std::uint64_t>(9)}));
    QV_ASSERT_OK(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(Span(writer), full);
    EXPECT_EQ(Message(writer.AddSample(TestSample(200, {Le<std::uint64_t>(9)}))), "Stream buffer is already full.");

    EXPECT_EQ(At<std::uint32_t>(memory.data(), 32), 3u);
    EXPECT_EQ(writer.GetFirstTimestamp(), 100);
    EXPECT_EQ(writer.GetLastTimestamp(), 102);

    EXPECT_EQ(Message(writer.TruncateSamples(4)), "Sample index out of range.");
    QV_ASSERT_OK(writer.TruncateSamples(1));
    EXPECT_EQ(writer.GetSampleCount(), 1u);
    EXPECT_EQ(writer.GetStreamSize(), 64u + 16u);
    EXPECT_EQ(At<std::uint32_t>(memory.data(), 32), 1u);
    EXPECT_EQ(writer.GetLastTimestamp(), 100);

    // Truncating to nothing keeps the head; the next sample does not move the
    // covered start.
    QV_ASSERT_OK(writer.TruncateSamples(0));
    QV_ASSERT_OK(writer.AddSample(TestSample(500, {Le<std::uint64_t>(5)})));
    EXPECT_EQ(writer.GetFirstTimestamp(), 100);
    EXPECT_EQ(writer.GetLastTimestamp(), 500);
}

TEST(AlyStreamWriterTest, RefusesPartialTruncationOfCompressedStreams) {
    Bytes memory(4096);
    AlyStreamWriter writer;
    AlyStreamSettings delta = Defaults(8, 4);
    delta.CompWidth = 2;
    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, delta, true));
    for (int i = 0; i < 3; ++i)
        QV_ASSERT_OK(writer.AddSample(TestSample(i, {Le<std::uint64_t>(i)})));
    EXPECT_EQ(writer.TruncateSamples(1).Code(), 0x701u);
    EXPECT_EQ(writer.GetSampleCount(), 3u);
    QV_EXPECT_OK(writer.TruncateSamples(0));
}

TEST(AlyStreamWriterTest, CoveredInterval) {
    Bytes memory(4096);
    AlyStreamWriter writer;
    AlyStreamSettings v10 = Defaults(8, 4);
    v10.versionMinor = 0;
    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, v10, true));
    EXPECT_EQ(Message(writer.SetStreamStart(1)), "Covered stream interval requires stream version 1.1 or higher.");

    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, Defaults(8, 4), true));
    QV_ASSERT_OK(writer.AddSample(TestSample(50, {Le<std::uint64_t>(1)})));
    EXPECT_EQ(Message(writer.SetStreamStart(100)), "Stream start time 100 is greater than first sample timestamp 50.");
    QV_ASSERT_OK(writer.SetStreamStart(40));
    EXPECT_EQ(At<std::int64_t>(memory.data(), 40), 40);
    EXPECT_EQ(Message(writer.SetStreamStop(10)), "Stream stop time 10 is less than last sample timestamp 50.");
    QV_ASSERT_OK(writer.SetStreamStop(90));
    QV_ASSERT_OK(writer.AddSample(TestSample(60, {Le<std::uint64_t>(2)})));
    EXPECT_EQ(At<std::int64_t>(memory.data(), 48), 90);
    QV_ASSERT_OK(writer.AddSample(TestSample(95, {Le<std::uint64_t>(3)})));
    EXPECT_EQ(At<std::int64_t>(memory.data(), 48), 95);
}

TEST(AlyStreamWriterTest, FailedAppendLeavesTheStreamUnchanged) {
    Bytes memory(4096);
    AlyStreamWriter writer;
    AlyStreamSettings settings = Defaults(16, 4);
    settings.versionMinor = 3;
    settings.Offsets = {8};
    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, settings, true));
    QV_ASSERT_OK(writer.AddSample(TestSample(1, {Bytes(16, 1), Bytes(3, 2)})));
    const Bytes before = Span(writer);
    // Buffer 0 shorter than the fixed part.
    const Result r = writer.AddSample(TestSample(2, {Bytes(7, 1), Bytes(3, 2)}));
    EXPECT_EQ(r.Code(), 0x706u);
    EXPECT_EQ(r.Cause()->Code(), 0x705u);
    EXPECT_EQ(Span(writer), before);
    EXPECT_EQ(writer.GetSampleCount(), 1u);
    EXPECT_EQ(Message(writer.AddSample(TestSample(2, {Bytes(16, 1)}))),
              "Samples does not contain buffer for all dynamic symbols.");

    // The plain layout (no dynamic symbols, no compression) the same way.
    QV_ASSERT_OK(writer.Attach(memory.data(), 4096, Defaults(16, 4), true));
    QV_ASSERT_OK(writer.AddSample(TestSample(1, {Bytes(16, 1)})));
    const Bytes plain = Span(writer);
    const Result shortImage = writer.AddSample(TestSample(2, {Bytes(7, 1)}));
    EXPECT_EQ(shortImage.Code(), 0x706u);
    EXPECT_EQ(shortImage.Cause()->Code(), 0x705u);
    EXPECT_EQ(Message(writer.AddSample(TestSample(2, {}))), "Sample contains no data buffers.");
    EXPECT_EQ(Span(writer), plain);
    EXPECT_EQ(writer.GetSampleCount(), 1u);
    EXPECT_EQ(At<std::uint32_t>(memory.data(), 32), 1u);
    EXPECT_EQ(writer.GetLastTimestamp(), 1);
    QV_ASSERT_OK(writer.AddSample(TestSample(3, {Bytes(16, 3)})));
    EXPECT_EQ(writer.GetSampleCount(), 2u);
    EXPECT_EQ(writer.GetLastTimestamp(), 3);
    EXPECT_EQ(Span(writer).size(), plain.size() + 24u);
}

TEST(AlyStreamWriterTest, CodecEncoderChecks) {
    Bytes memory(1 << 16);
    AlyStreamSettings settings = Defaults(8, 4);
    CodecEncoderSet unprepared;
    settings.encoders = {nullptr};
    settings.SampleDataSize = true;
    AlyStreamWriter writer;
    EXPECT_EQ(Message(writer.Attach(memory.data(), 1 << 16, settings, true)), "Encoder is null.");
    settings.encoders = {&unprepared};
    EXPECT_EQ(Message(writer.Attach(memory.data(), 1 << 16, settings, true)), "Encoder is not built.");
    settings.SampleDataSize = false;
    EXPECT_EQ(Message(writer.Attach(memory.data(), 1 << 16, settings, true)),
              "Codec compression requires SampleDataSize == true.");
}

}  // namespace
}  // namespace QvMeasSrv
