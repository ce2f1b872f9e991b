// The COMTRADE writer and reader functions as a new user calls them: a
// writer path that names the configuration file, a channel type the format
// cannot carry, and the reader's symbol description checked against the
// samples it hands out.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "measlib/testing/scratch_dir.h"

#include "capi_test_support.h"
#include "reader_samples.h"
#include "upload_builder.h"

namespace capi_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// 820540800 seconds are 9497 days after 2000-01-01. The LL suffix makes the product 64 bits wide;
// it would overflow an int.
constexpr int64_t kStartNs = 820540800LL * 1000000000;  // 2026-01-01 in DC time

// A real, an integer, a flag: an image of 13 bytes.
struct Row {
    double value;
    int32_t count;
    uint8_t flag;
    uint8_t pad[3];
};
// 8 + 4 + 1 bytes, the three values without the padding. sizeof(Row) is 16, so the calls below
// pass this size instead.
constexpr uint32_t kRowImage = 13;

struct QsxSymbol {
    std::string name;
    uint32_t offset;
    uint32_t size;
    uint32_t dataType;
};

// The symbol entries of an upload (the layout the upload builder writes).
std::vector<QsxSymbol> QsxSymbols(const void* data, uint32_t size) {
    // Fields are little-endian and read byte by byte, so alignment does not matter. The header
    // holds the position of the first entry at byte 2 and the entry count at byte 4. An entry
    // holds its own length at 0, the data offset at 8, the data size at 12, the type at 16, the
    // name length at 24 and the name from 30 on.
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto u16 = [&](std::size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<QsxSymbol> out;
    std::size_t at = u16(2);
    // Stops when fewer than the 30 fixed bytes of an entry are left, even if the count promises
    // more.
    for (uint32_t i = 0; i < u32(4) && at + 30 <= size; ++i) {
        const uint32_t length = u32(at);
        // With a zero length the loop would read the same entry again until the count is used up.
        if (length == 0)
            break;
        out.push_back({std::string(reinterpret_cast<const char*>(bytes + at + 30), u16(at + 24)), u32(at + 8),
                       u32(at + 12), u32(at + 16)});
        at += length;
    }
    return out;
}

class ComtradePathsTest : public CapiTest {
  protected:
    // The offsets are those of Row. The text channel adds 16 bytes at offset 16, which makes the
    // image 32 bytes long, the size the refusal test passes.
    std::vector<uint8_t> Upload(bool withText) const {
        UploadBuilder b;
        b.Symbol("value", "LREAL", 0, 8, kKpwReal64)
            .Symbol("count", "DINT", 8, 4, kKpwInt32)
            .Symbol("flag", "BOOL", 12, 1, kKpwBit);
        if (withText)
            b.Symbol("text", "STRING(15)", 16, 16, 30);
        return b.Type("LREAL", 8, kKpwReal64).Type("DINT", 4, kKpwInt32).Type("BOOL", 1, kKpwBit).Build();
    }
    // The result points into the upload, so the vector must stay alive and unchanged at least
    // until the open call has returned.
    QvQuantix_InternalComtradeWriterOptions Options(const std::vector<uint8_t>& upload, uint32_t dataSize) const {
        QvQuantix_InternalComtradeWriterOptions o{};
        o.DcTime = 1;
        o.DataSize = dataSize;
        // The same step as between the time stamps of the samples, 1000000 ns.
        o.CycleTime = 1000000;
        o.DataFileType = 0;  // ASCII
        o.FileMode = 0;      // ".cfg" and ".dat"
        o.LineFrequency = 50;
        o.SymbolData = upload.data();
        o.SymbolDataSize = static_cast<uint32_t>(upload.size());
        return o;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    QvMeasSrv::Testing::ScratchDir scratch_;
    // Initialised from scratch_, so it must stay declared after it.
    std::string dir_ = scratch_.Path();
};

TEST_F(ComtradePathsTest, AConfigurationPathWritesItsDataFileBeside) {
    const std::vector<uint8_t> upload = Upload(false);
    const QvQuantix_InternalComtradeWriterOptions options = Options(upload, kRowImage);
    void* writer = nullptr;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, Path("rec.cfg").c_str(), &writer), 0)
        << LastErrorText();
    for (int32_t i = 0; i < 20; ++i) {
        const Row row{0.5 * i - 3, i * 1000 - 7, static_cast<uint8_t>(i % 2), {}};
        ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterAddSample(writer, 0, &row, kRowImage, kStartNs + i * 1000000LL),
                  0)
            << LastErrorText();
    }
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileWriterClose(writer), 0) << LastErrorText();
    EXPECT_TRUE(fs::exists(Path("rec.dat")));

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderOpen(Path("rec.cfg").c_str(), &reader), 0) << LastErrorText();
    uint32_t count = 0;
    uint32_t size = 0;
    int64_t first = 0;
    int64_t last = 0;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderGetInfo(reader, &first, &last, &count, &size, nullptr), 0);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(first, kStartNs);
    EXPECT_EQ(last, kStartNs + 19 * 1000000LL);

    // The description fits the samples: two reals, then one status word.
    const void* qsx = nullptr;
    uint32_t qsxSize = 0;
    ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderGetQsx(reader, &qsx, &qsxSize), 0);
    const std::vector<QsxSymbol> symbols = QsxSymbols(qsx, qsxSize);
    ASSERT_EQ(symbols.size(), 3u);
    // The written image had 13 bytes, the one read back has 8 + 8 + 2 = 18: the integer returns as
    // a real and the flag as a 16-bit status word.
    EXPECT_EQ(size, 18u);
    for (const QsxSymbol& s : symbols)
        EXPECT_LE(s.offset + s.size, size) << s.name;
    EXPECT_EQ(symbols[0].name, "value");
    EXPECT_EQ(symbols[1].name, "count");
    EXPECT_EQ(symbols[1].offset, 8u);
    EXPECT_EQ(symbols[1].size, 8u);
    EXPECT_EQ(symbols[1].dataType, kKpwReal64);
    EXPECT_EQ(symbols[2].offset, 16u);
    EXPECT_EQ(symbols[2].size, 2u);
    std::vector<ReadBackSample> samples;
    // A fatal assertion inside ReadSamples leaves only that function; the wrapper ends the test as
    // well, before the loop below indexes samples that may be missing.
    ASSERT_NO_FATAL_FAILURE(ReadSamples(QvQuantix_Internal_ComtradeFileReaderMoveNext,
                                        QvQuantix_Internal_ComtradeFileReaderGetSample, reader, 20, samples));
    for (int32_t i = 0; i < 20; ++i) {
        const ReadBackSample& sample = samples[i];
        ASSERT_EQ(sample.bytes.size(), size);
        // The exact comparison is deliberate: the values run from -3 to 6.5 in steps of 0.5, which
        // a double holds exactly, so the ASCII data file must not change them.
        EXPECT_EQ(sample.At<double>(symbols[0].offset), 0.5 * i - 3);
        EXPECT_EQ(sample.At<double>(symbols[1].offset), i * 1000 - 7);
        EXPECT_EQ(sample.At<uint16_t>(symbols[2].offset), i % 2);
        EXPECT_EQ(sample.time, kStartNs + i * 1000000LL);
    }
    EXPECT_EQ(QvQuantix_Internal_ComtradeFileReaderClose(reader), 0);
}

TEST_F(ComtradePathsTest, TextChannelsAndCombinedConfigurationPathsAreRefused) {
    const std::vector<uint8_t> upload = Upload(true);
    QvQuantix_InternalComtradeWriterOptions options = Options(upload, 32);
    void* writer = nullptr;
    EXPECT_NE(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, Path("rec.cff").c_str(), &writer), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Symbol 'text' has no COMTRADE data type."));
    EXPECT_EQ(writer, nullptr);

    const std::vector<uint8_t> numbers = Upload(false);
    // These symbols are the ones the first test writes successfully, so the refusal that follows
    // comes from FileMode 1 together with a .cfg name.
    options = Options(numbers, kRowImage);
    options.FileMode = 1;
    EXPECT_NE(QvQuantix_Internal_ComtradeFileWriterOpen(&options, nullptr, Path("rec.cfg").c_str(), &writer), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("cannot be named"));
    EXPECT_EQ(writer, nullptr);
    EXPECT_FALSE(fs::exists(Path("rec.cfg")));
}

}  // namespace
}  // namespace capi_test
