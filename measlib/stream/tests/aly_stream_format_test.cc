// Stream settings, head parsing, delta-RLE coding and block compression.
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/stream/aly_stream_head.h"
#include "measlib/stream/block_compression.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace Testing;

// The expected sizes follow from the layout. Ten samples of 100 data bytes with an 8-byte sample
// head each take 1080 bytes, and the 64-byte stream head brings the total to 1144.
TEST(AlyStreamSettingsTest, SizesAndUpgrades) {
    AlyStreamSettings s;
    s.Init(true);
    EXPECT_EQ(s.cycleTime, 1000000);
    s.dataSize = 100;
    EXPECT_EQ(s.HeadSize(), 64u);
    EXPECT_EQ(s.SampleHeadSize(), 8u);
    EXPECT_EQ(s.MaxBufferSize(10), 1144u);
    s.blockCompression = true;
    s.blockCompressionMethod = 2;
    // The version is picked from the fields set so far, so the compression fields have to be
    // filled in first. With minor version 4 the head takes 68 bytes, and the bound of 1173 is 68 +
    // 1080 + 25 bytes of room beyond the records.
    s.UpgradeVersion();
    EXPECT_EQ(s.versionMinor, 4);
    EXPECT_EQ(s.HeadSize(), 68u);
    EXPECT_EQ(s.MaxBufferSize(10), 1173u);

    AlyStreamSettings offsets;
    offsets.Init(false);
    // One entry is enough to need minor version 3, whose sample head is 12 bytes instead of 8. The
    // head parser enforces the same minimum, see the "sample head 8 with size" case below.
    offsets.Offsets = {0};
    offsets.UpgradeVersion();
    EXPECT_EQ(offsets.versionMinor, 3);
    EXPECT_EQ(offsets.SampleHeadSize(), 12u);

    AlyStreamSettings delta;
    delta.Init(false);
    delta.dataSize = 10;
    delta.CompWidth = 4;
    // The division is an integer one: 9 / 4 gives 2, so ten bytes in units of four may cost 2 * 2
    // + 2 = 6 bytes of control words on top of the data.
    EXPECT_EQ(delta.MaxRleOverhead(), (10u - 1) / 4 * 2 + 2);

    // Sizes that do not fit 32 bits saturate instead of wrapping.
    AlyStreamSettings huge;
    huge.Init(false);
    huge.dataSize = 0xFFFFFF00u;
    // Sixteen samples of nearly 4 GiB need about 64 GiB. The 64-bit variant still reports a value
    // above the 32-bit limit, so it can tell a saturated result from a real size.
    huge.samplesPerBuffer = 16;
    EXPECT_EQ(huge.MaxBufferSize(), 0xFFFFFFFFu);
    EXPECT_GT(huge.MaxBufferSize64(), 0xFFFFFFFFull);
}

// Writes a head by hand.
Bytes Head(std::uint8_t major, std::uint8_t minor, std::uint8_t headSize, std::uint8_t sampleHead,
           std::uint32_t dataSize, std::uint32_t cycle, std::uint32_t flags) {
    // At least 32 bytes are allocated whatever headSize says, so the field writes below stay in
    // bounds and a head can claim a size of 31 while the bytes for the fixed part are present.
    Bytes b(std::max<std::size_t>(headSize, 32), 0);
    b[0] = major;
    b[1] = minor;
    b[2] = headSize;
    b[3] = sampleHead;
    std::memcpy(&b[4], &dataSize, 4);
    std::memcpy(&b[8], &cycle, 4);
    std::memcpy(&b[12], &flags, 4);
    return b;
}

// The stream is taken by value because the buffer wants a non-const char pointer. The copy lives
// until the call returns, which covers the whole parse.
Result ParseHead(Bytes stream, AlyStreamHead& head, const AlyStreamOptions& options = {}) {
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()),
                                    std::ios_base::in);
    return ReadAlyStreamHead(buffer, 0, options, head);
}

TEST(AlyStreamHeadTest, RejectsMalformedHeads) {
    // The name labels a failing case and also selects the one case that the loop shortens before
    // parsing.
    struct Case {
        const char* name;
        Bytes stream;
        const char* message;
    };
    // Minor version 2 needs the 24-byte extension behind the 32-byte fixed part, so a head size of
    // 32 falls short of 56.
    Bytes v12 = Head(1, 2, 32, 8, 8, 10000, 0x6);
    Bytes sampleHead7 = Head(1, 2, 64, 7, 8, 10000, 0x6);
    Bytes sizeField8 = Head(1, 3, 64, 8, 8, 10000, 0x406);
    const std::vector<Case> cases = {
        {"short", Bytes(20, 1), "Could not read stream header: 20 < 32."},
        {"no stamps", Head(1, 2, 64, 8, 8, 10000, 0x4), "Stream has neither sample timestamp nor header timestamp."},
        {"data size 0", Head(1, 2, 64, 8, 0, 10000, 0x6), "Data size is zero."},
        {"head size", Head(1, 0, 31, 8, 8, 10000, 0x6), "Invalid stream headsize: 31 < 32."},
        {"sample head 7", sampleHead7, "Sample head size is too small: 7 < 8."},
        {"sample head 8 with size", sizeField8, "Sample head size is too small: 8 < 12."},
        {"extension missing", v12, "Stream header extension is missing. Invalid stream headsize: 32 < 56."},
        {"extension short", Head(1, 1, 56, 8, 8, 10000, 0x6), "Could not read stream header extension: 24 < 24."},
    };
    for (const Case& c : cases) {
        AlyStreamHead head;
        Bytes stream = c.stream;
        // The name is a plain char pointer, so it is turned into a string to compare text and not
        // addresses. Cutting the 56-byte head to 40 leaves 40 - 32 = 8 of the 24 extension bytes,
        // while the head size field still says 56.
        if (std::string(c.name) == "extension short")
            stream.resize(40);
        const Result r = ParseHead(stream, head);
        // These refusals share one code, so the message is what shows which check fired.
        EXPECT_EQ(r.Code(), 0x8007u) << c.name;
        if (std::string(c.name) == "extension short")
            EXPECT_EQ(Message(r), "Could not read stream header extension: 8 < 24.") << c.name;
        else
            EXPECT_EQ(Message(r), c.message) << c.name;
    }
}

TEST(AlyStreamHeadTest, Version10CountsWholeRecordsAndSkipsTrailingBytes) {
    // Head size 32, sample head 8, data 8: 100 bytes after the head hold six
    // records and four trailing bytes.
    Bytes stream = Head(1, 0, 32, 8, 8, 10, 0x6);
    for (int i = 0; i < 6; ++i) {
        const Bytes t = Le<std::int64_t>(1000 + i * 1000);
        stream.insert(stream.end(), t.begin(), t.end());
        stream.insert(stream.end(), 8, 0);
    }
    stream.insert(stream.end(), 4, 0xEE);
    AlyStreamHead head;
    QV_ASSERT_OK(ParseHead(stream, head));
    // Each record takes 8 + 8 = 16 bytes, so the 100 bytes hold 100 / 16 = 6 whole records, and
    // the last four bytes must not count as a seventh.
    EXPECT_EQ(head.ext.sampleCount, 6u);
    EXPECT_EQ(head.firstTimestamp, 1000);
    EXPECT_EQ(head.lastTimestamp, 6000);
    EXPECT_EQ(head.header.versionMinor, 0);

    // A version 1.1 head of 32 bytes reads as 1.0.
    stream[1] = 1;
    QV_ASSERT_OK(ParseHead(stream, head));
    EXPECT_EQ(head.header.versionMinor, 0);

    // Less than one record after the head is refused, not counted negative.
    Bytes shortStream = Head(1, 0, 32, 8, 8, 10, 0x6);
    const Bytes t = Le<std::int64_t>(5);
    shortStream.insert(shortStream.end(), t.begin(), t.end());
    const Result r = ParseHead(shortStream, head);
    EXPECT_EQ(r.Code(), 0x8007u);
    EXPECT_EQ(Message(r), "Stream data is shorter than one sample: 8 < 16.");
}

TEST(AlyStreamHeadTest, UnboundedVersion10AndFileTime) {
    Bytes stream = Head(1, 0, 32, 8, 8, 10000, 0x16);  // delta-free plain? 0x10 marks compression: use plain
    stream = Head(1, 0, 32, 8, 8, 10000, 0x6);
    const Bytes t = Le<std::int64_t>(0);
    stream.insert(stream.end(), t.begin(), t.end());
    stream.insert(stream.end(), 8, 0);
    AlyStreamOptions options;
    // One record follows the head, yet the count becomes the largest 32-bit value instead of 1.
    // The last time stamp is then computed: index 0xFFFFFFFE times the cycle, where 10000 in the
    // head stands for 1000000 ns.
    options.flags = AlyStreamOptions::kUnbounded;
    AlyStreamHead head;
    QV_ASSERT_OK(ParseHead(stream, head, options));
    EXPECT_EQ(head.ext.sampleCount, 0xFFFFFFFFu);
    EXPECT_EQ(head.lastTimestamp, static_cast<std::int64_t>(0xFFFFFFFEull * 1000000));

    // The first value is the origin of the DC time scale. One file time tick is 100 ns, so the
    // next tick has to give 100 and not 1.
    EXPECT_EQ(AlyFileTimeToDcTime(125911584000000000LL), 0);
    EXPECT_EQ(AlyFileTimeToDcTime(125911584000000001LL), 100);
}

// Width is the unit in bytes by which the encoder compares the two images, and length is the whole
// encoded size, control words and literals together.
struct DeltaCase {
    const char* name;
    std::uint32_t width;
    Bytes previous;
    Bytes current;
    std::vector<std::int16_t> words;  // control words in order (literals skipped)
    std::size_t length;
};

// Walks an encoded entry without decoding it. A positive word has no bytes behind it, a negative
// word -n is followed by n literals, and 0 announces the complete plain image, so nothing after it
// may be read as a control word.
std::vector<std::int16_t> ControlWords(const Bytes& out) {
    std::vector<std::int16_t> words;
    std::size_t i = 0;
    while (i + 2 <= out.size()) {
        std::int16_t w;
        std::memcpy(&w, &out[i], 2);
        words.push_back(w);
        i += 2;
        if (w == 0)
            break;
        if (w < 0)
            i += static_cast<std::size_t>(-w);
    }
    return words;
}

TEST(DeltaRleTest, EncodesRunsByUnitWidth) {
    Bytes hundred = Pattern(100, 1);
    // 40000 bytes exceed the largest 16-bit run of 32767, so the encoder has to split the run into
    // 32767 + 7233.
    Bytes big = Pattern(40000, 2);
    Bytes different = hundred;
    for (auto& b : different)
        b = static_cast<std::uint8_t>(b ^ 0xFF);
    // With every second byte changed, 50 one-byte literal runs and 50 one-byte unchanged runs
    // would cost 50 * 3 + 50 * 2 = 250 bytes. The plain form behind a 0 word takes 102, so the
    // encoder is expected to fall back to it.
    Bytes alternating = hundred;
    for (std::size_t i = 0; i < alternating.size(); i += 2)
        alternating[i] ^= 0x55;
    Bytes ten = Pattern(10, 3);
    Bytes tenChanged = ten;
    tenChanged[9] ^= 1;
    const std::vector<DeltaCase> cases = {
        {"unchanged", 1, hundred, hundred, {100}, 2},
        {"unchanged two-byte units", 2, hundred, hundred, {100}, 2},
        {"long unchanged", 1, big, big, {32767, 7233}, 4},
        {"all different", 1, hundred, different, {-100}, 102},
        {"every second byte", 1, hundred, alternating, {0}, 102},
        {"width 4 tail", 4, ten, tenChanged, {8, 1, -1}, 7},
        {"odd width is bytewise", 3, ten, tenChanged, {9, -1}, 5},
    };
    for (const DeltaCase& c : cases) {
        // Two bytes more than the image is the size of the plain form, 0 word included, and the
        // encoder has to get by with that capacity in each case. For width 4 the ten bytes split
        // into two equal units (8), then a tail compared byte by byte: one equal, one literal, 2 +
        // 2 + 2 + 1 = 7 bytes.
        Bytes out(c.current.size() + 2);
        DeltaRleOutput output{out.data(), static_cast<std::uint32_t>(out.size()), 0};
        DeltaRleEncode(c.current.data(), c.previous.data(), static_cast<std::uint32_t>(c.current.size()), output,
                       c.width);
        out.resize(output.position);
        EXPECT_EQ(out.size(), c.length) << c.name;
        EXPECT_EQ(ControlWords(out), c.words) << c.name;

        // The reader rebuilds the image.
        Bytes image = c.previous;
        QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()),
                                        std::ios_base::in);
        bool complete = false;
        QV_ASSERT_OK(DeltaRleDecode(buffer, image.data(), static_cast<std::uint32_t>(image.size()), complete));
        EXPECT_TRUE(complete) << c.name;
        EXPECT_EQ(image, c.current) << c.name;
    }
}

TEST(DeltaRleTest, DecodingRefusesRunsOutsideTheImage) {
    // Each word claims more than the 6-byte image holds, 7 by just one byte. The 40000 bytes
    // appended below supply enough literals even for -32768, so the refusal comes from the image
    // bound and not from the end of the stream.
    for (std::int16_t word : {std::int16_t(7), std::int16_t(-7), std::int16_t(-32768)}) {
        Bytes entry = Le<std::int16_t>(word);
        entry.insert(entry.end(), 40000, 0xAB);
        Bytes image(6, 0);
        QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(entry.data()),
                                        static_cast<std::streamsize>(entry.size()), std::ios_base::in);
        bool complete = true;
        const Result r = DeltaRleDecode(buffer, image.data(), 6, complete);
        EXPECT_EQ(r.Code(), 0x8007u) << word;
        // A refused run must not have written part of its literals.
        EXPECT_EQ(image, Bytes(6, 0)) << word;
    }
    // Four unchanged bytes and two literals (the example of the format).
    Bytes entry = {4, 0, 0xFE, 0xFF, 0x11, 0x22};
    Bytes image = {1, 2, 3, 4, 5, 6};
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(entry.data()), 6, std::ios_base::in);
    bool complete = false;
    QV_ASSERT_OK(DeltaRleDecode(buffer, image.data(), 6, complete));
    EXPECT_EQ(image, (Bytes{1, 2, 3, 4, 0x11, 0x22}));
}

TEST(BlockCompressionTest, RoundTripsAndRefusals) {
    const Bytes input = [] {
        Bytes b = Pattern(4096, 7);
        b.insert(b.end(), 4096, 0);
        return b;
    }();
    Lz4BlockCompressor lz4;
    DeflateBlockCompressor deflate;
    for (int method = 1; method <= 2; ++method) {
        Bytes packed(method == 1 ? Lz4CompressBound(input.size()) : DeflateCompressBound(input.size()));
        // In and out value: the capacity of the destination before the call, the bytes produced
        // after it. The vector is cut to that length below, so that decompression sees the
        // compressed bytes without the unused rest of the bound.
        std::uint64_t length = packed.size();
        const Result c = method == 1 ? lz4.Compress(input.data(), input.size(), packed.data(), &length)
                                     : deflate.Compress(input.data(), input.size(), packed.data(), &length);
        QV_ASSERT_OK(c) << c.ToString();
        packed.resize(length);
        Bytes unpacked(input.size());
        std::uint64_t produced = unpacked.size();
        const Result d = method == 1 ? lz4.Decompress(packed.data(), packed.size(), unpacked.data(), &produced)
                                     : deflate.Decompress(packed.data(), packed.size(), unpacked.data(), &produced);
        QV_ASSERT_OK(d) << d.ToString();
        EXPECT_EQ(unpacked, input);
        // One byte too small to decompress into is corrupt data for both.
        Bytes small(input.size() - 1);
        std::uint64_t smallSize = small.size();
        const Result tooSmall = method == 1
                                    ? lz4.Decompress(packed.data(), packed.size(), small.data(), &smallSize)
                                    : deflate.Decompress(packed.data(), packed.size(), small.data(), &smallSize);
        EXPECT_EQ(tooSmall.Code(), 0x706u) << method;
    }
    std::uint64_t length = 4;
    std::uint8_t out[4];
    // Empty input may come with a null source and gives zero bytes, but the destination is still
    // checked, as the next call shows.
    QV_EXPECT_OK(lz4.Compress(nullptr, 0, out, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Message(lz4.Compress(nullptr, 0, nullptr, &length)), "Destination pointer is null.");
    EXPECT_EQ(Message(deflate.Compress(input.data(), 1, out, nullptr)), "Destination length pointer is null.");
    // The stated size is far beyond the 8192 bytes that input really has, so the limit must be
    // checked before any of the source is read.
    EXPECT_EQ(Message(lz4.Compress(input.data(), kLz4MaxInput + 1, out, &length)), "Input size exceeds LZ4 maximum.");
    // A destination too small to compress into has its own code, 0x705, apart from the 0x706 of
    // failed decompression.
    length = 2;
    EXPECT_EQ(deflate.Compress(input.data(), input.size(), out, &length).Code(), 0x705u);
    EXPECT_EQ(DeflateCompressBound(0), 13u);
    // The bound is the size plus 13 plus small shares of the size: 100000 / 4096 = 24 and 100000 /
    // 16384 = 6, together 100043.
    EXPECT_EQ(DeflateCompressBound(100000), 100043u);
}

}  // namespace
}  // namespace QvMeasSrv
