// MAT files: the three layouts written and read by independent readers
// (scipy's loadmat and matio's matdump when installed) and read back by our
// reader; files written by scipy read through our reader; hostile files end
// in errors with bounded memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/formats/column_spread.h"
#include "measlib/formats/export_writer_options.h"
#include "measlib/formats/mat.h"
#include "measlib/model/upload_builder.h"
#include "measlib/formats/mat_files.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::mat_test {
namespace {

using namespace FormatTesting;

// The columns the MAT and TDMS readers spread into their images, in every
// grouping the spread takes (8-byte and 4-byte columns side by side in
// pairs and runs, odd runs of them, other sizes, gaps, many pairs) and row
// counts odd and across its blocks, land byte for byte where a plain copy
// puts them, and nothing else in the images changes: with the widest
// vector path the processor runs and with the one every processor runs.
TEST(ColumnSpread, EveryLayoutLandsAsAPlainCopy) {
    // One way of placing columns in a row image. Each pair gives the byte offset a column starts
    // at and its size, and the order of the pairs is the order in which the spread gets the
    // columns. That order need not follow the offsets: one layout below lists them from 32 down to
    // 0.
    struct Layout {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> columns;  // to, size
        // Bytes from one row of the image to the next. It may be larger than the end of the last
        // column: with columns from 8 to 56 and a stride of 60, bytes 0 to 7 and 56 to 59 of each
        // row belong to no column and must keep their fill.
        std::size_t stride;
    };
    // Seventy 8-byte columns from offset 8 up to byte 568. The layout that uses them has a stride
    // of 572, so each row has 8 unowned bytes in front and 4 behind.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wide;
    for (std::uint32_t c = 0; c < 70; ++c)
        wide.push_back({8 + 8 * c, 8});
    // The layouts differ in what lies next to what: runs of equal size, a size change in the
    // middle of a run, holes, and offsets that are no multiple of the column size, such as the
    // 8-byte column at 15. Most strides are no power of two, so the alignment of a column shifts
    // from row to row.
    const Layout layouts[] = {
        {{{0, 8}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}, {56, 8}, {64, 8}}, 72},
        {{{8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}}, 60},
        {{{0, 8}, {8, 8}, {24, 8}, {32, 8}, {40, 8}}, 48},
        {{{0, 8}, {8, 4}, {12, 2}, {14, 1}, {15, 8}, {23, 8}, {31, 8}, {39, 8}, {47, 8}, {55, 3}}, 61},
        {{{32, 8}, {24, 8}, {16, 8}, {8, 8}, {0, 8}}, 40},
        {wide, 8 + 8 * 70 + 4},
        {{{0, 8}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 2}}, 30},
        {{{0, 8}, {8, 4}, {12, 4}, {16, 8}, {24, 4}, {32, 4}, {36, 4}}, 41},
        {{{8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}, {56, 8}, {64, 8}}, 72},
        {{{8, 8}, {16, 8}, {24, 8}, {32, 8}, {48, 8}, {56, 8}, {64, 8}, {72, 8}, {80, 8}}, 93},
        {{{8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}, {40, 4}}, 44},
        {{{8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 2}, {26, 2}, {28, 2}}, 30},
        {{{3, 2}, {5, 2}, {7, 2}, {9, 2}, {11, 1}, {12, 2}, {14, 2}, {16, 2}}, 19},
    };
    // The switch outlives this test, so the setting it returns is kept and put back at the end. A
    // test that left it at false would make the tests after it run without the wide path.
    const bool wideBefore = Detail::WideColumnReads(true);
    for (const bool wide : {true, false})
        for (std::size_t l = 0; l < std::size(layouts); ++l) {
            const Layout& layout = layouts[l];
            // Set again for each layout, so the path in use is the one the trace names whichever
            // layout fails.
            Detail::WideColumnReads(wide);
            // Small odd counts end in the middle of a group of rows, while 229 and 1001 run
            // through whole groups and still leave a remainder. A spread that handles rows in
            // groups has to finish such remainders without writing past the last row.
            for (const std::uint64_t rows : {1u, 2u, 3u, 5u, 7u, 9u, 229u, 1001u}) {
                SCOPED_TRACE(testing::Message()
                             << (wide ? "wide" : "baseline") << " layout " << l << ", " << rows << " rows");
                // Owns the source bytes. The column list holds plain pointers into these vectors.
                // They stay good while the outer vector grows, because growing moves the inner
                // vectors and a moved vector keeps its heap block.
                std::vector<std::vector<std::uint8_t>> values;
                std::vector<Detail::SpreadColumn> columns;
                for (std::size_t c = 0; c < layout.columns.size(); ++c) {
                    const auto [to, size] = layout.columns[c];
                    std::vector<std::uint8_t>& v = values.emplace_back(rows * size);
                    // Each byte differs from its neighbour by 37 modulo 256 and each column starts
                    // 101 further on: column 0 begins 1, 38, 75 and column 1 begins 102, 139. As
                    // 37 is odd, a column's pattern repeats after 256 bytes, so values put into
                    // the wrong row or column show up.
                    for (std::size_t b = 0; b < v.size(); ++b)
                        v[b] = static_cast<std::uint8_t>(b * 37 + c * 101 + 1);
                    columns.push_back({v.data(), to, size});
                }
                // Both images start with the same fill, and the declarators run from left to
                // right, so the second copies the finished first. Whatever the spread writes into
                // a gap then differs from the plain copy, where the gap keeps 0xA5.
                std::vector<std::uint8_t> got(rows * layout.stride, 0xA5), want = got;
                // The reference result: row k of a column is read at k times the column size and
                // written at k times the stride plus the column's offset. With stride 60 and
                // offset 16, row 2 goes to bytes 136 to 143.
                for (std::uint64_t k = 0; k < rows; ++k)
                    for (const Detail::SpreadColumn& c : columns)
                        std::memcpy(want.data() + k * layout.stride + c.to, c.from + k * c.size, c.size);
                Detail::SpreadColumns(columns.data(), columns.size(), rows, got.data(), layout.stride);
                // Compared as one truth value. The trace names the path, layout and row count of a
                // failure, and the images, up to about 572 KB each, are not part of the message.
                EXPECT_TRUE(got == want);
            }
        }
    Detail::WideColumnReads(wideBefore);
}

// A run of stamps one step apart is cut where a walk stamp by stamp cuts
// it: climbing, wrapping past the largest stamp, standing still, falling,
// with the range around, inside, before or after it, and empty.
TEST(ColumnSpread, StepStampsAreCutWhereTheWalkCutsThem) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A run given by its first stamp, the step between stamps and its length, with the closed
    // range it is cut to.
    struct Row {
        std::int64_t first, step;
        std::uint64_t count;
        std::int64_t from, to;
    };
    // Some rows traced: stamps 100, 110, 120 and so on cut to 110..394 give 30, as the one at
    // index 29 is 390 and the next is 400. Cut to 115..395 they give 1, because 110 already lies
    // before the range. From kMax - 50 in steps of 1, the range kMax - 60..kMax gives 51, while
    // the full range gives all 100, the stamps wrapping to the smallest value on the way.
    const Row rows[] = {
        {1, 1, 0, kMin, kMax},
        {1, 1, 1, 5, 4},
        {1, 1, 14563, kMin, kMax},
        {1, 1, 14563, 1, 100},
        {1, 1, 14563, 200, 300},
        {1, 1, 14563, 2, 2},
        {1, 1, 14563, 3, 14563},
        {1, 1, 14563, 3, 14564},
        {100, 10, 50, 115, 395},
        {100, 10, 50, 110, 394},
        {100, 10, 50, 0, 50},
        {-1000, 7, 400, -995, 1000},
        {kMax - 50, 1, 100, kMin, kMax},
        {kMax - 50, 1, 100, kMax - 60, kMax},
        {kMax - 5000, 1000, 10, kMax - 4000, kMax},
        {kMin, kMax, 5, kMin, kMax},
        {7, 0, 20, 7, 7},
        {7, 0, 20, 8, 9},
        {7, -1, 20, 0, 7},
        {7, -1, 20, kMin, kMax},
        {0, 1000000, 1u << 20, 0, 5000000},
        {0, 1000000, 1u << 20, kMin, 999999},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " step " << r.step << " x" << r.count << " in [" << r.from << ", "
                                        << r.to << "]");
        // The first stamp counts whether or not it lies in the range, so a run that is not empty
        // gives at least 1. The row with the single stamp 1 and the inverted range 5..4 therefore
        // expects 1, and the row with count 0 expects 0.
        std::uint64_t want = r.count != 0 ? 1 : 0;
        // Steps are added in unsigned arithmetic, where passing the largest value wraps by
        // definition; the same addition on signed values would be undefined. Each stamp is turned
        // back to signed for the comparison with the range.
        for (auto t = static_cast<std::uint64_t>(r.first) + static_cast<std::uint64_t>(r.step); want < r.count;
             ++want, t += static_cast<std::uint64_t>(r.step)) {
            const auto time = static_cast<std::int64_t>(t);
            if (time < r.from || time > r.to)
                break;
        }
        EXPECT_EQ(Detail::StepStampsInRange(r.first, r.step, r.count, r.from, r.to), want);
    }
}

// Runs a command line through the shell and returns all it prints, with its error output mixed in
// so that failure messages show it. The exit status is not handed on, so callers judge by the
// text. An empty string stands for a pipe that could not be opened as well as for a silent
// command.
std::string RunCommand(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    std::string out;
    char chunk[4096];
    std::size_t n;
    // A short read is appended like a full one; the loop ends at a read of 0 bytes, which is the
    // end of the output or an error.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) != 0)
        out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

// Tries the import instead of looking for files, so a scipy that is present but cannot be loaded
// counts as absent. The check for Python comes first and spares the script where there is no
// interpreter. Each call with Python present starts a new process, so the result is worth keeping
// in a loop.
bool HaveScipy() {
    return HavePython() && RunPython("import scipy.io\nprint('yes')\n", "").find("yes") != std::string::npos;
}

// Appends the four bytes in the order of the machine running the test. The hand-made files below
// carry the little-endian mark in their header, so their numbers agree with it on a little-endian
// machine.
void Put32(Bytes& b, std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}

// The values of one sample in four different types. The struct itself has padding between its
// fields, so it is not the byte image of a sample; the function below packs the image field by
// field.
struct Row {
    double speed;
    std::int16_t count;
    std::uint32_t flags;
    std::int64_t big;
};

// The order and sizes must match the packed image: offsets 0, 8, 10 and 14, together 22 bytes.
// Changing a channel here means changing the image, the sample size in the writer options and the
// Python check as well.
const std::vector<MatChannel> kChannels = {
    {"Speed", mxDOUBLE_CLASS, 8}, {"Count", mxINT16_CLASS, 2}, {"Flags", mxUINT32_CLASS, 4}, {"Big", mxINT64_CLASS, 8}};

// Packs a sample without padding, so the fields after the second one are not aligned. They are
// copied with memcpy for that reason, and tests read them back the same way.
Bytes Image(const Row& r) {
    Bytes b(22);
    std::memcpy(b.data(), &r.speed, 8);
    std::memcpy(b.data() + 8, &r.count, 2);
    std::memcpy(b.data() + 10, &r.flags, 4);
    std::memcpy(b.data() + 14, &r.big, 8);
    return b;
}

// Sample 0 is -2, -300, 4000000000 and 1000. The flags exceed the largest signed 32-bit value,
// which shows a reader that mixes up signed and unsigned. All values are exact as doubles, so the
// Streaming layout can be compared for equality. In long runs the 16-bit count wraps, and tests
// compare with the stored field, not with the formula.
std::vector<Row> Rows(int n) {
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({1.5 * i - 2, static_cast<std::int16_t>(-300 + i), 4000000000u + i, 1000 + i});
    return rows;
}

// DC time of sample i: one second after 2020-01-01 per sample.
std::int64_t TimeOf(int i) { return 631152000000000000LL + i * 1000000000LL; }

// Writes one file of the layout with every row; returns its bytes.
Bytes WriteFile(MatLayout layout, const std::vector<Row>& rows, std::uint32_t capacity = 100) {
    MatWriterOptions options;
    options.layout = layout;
    options.dcTime = true;
    // The writer is not restarted here, so the capacity must be at least the number of rows; a row
    // beyond it fails the check in the loop.
    options.sampleCapacity = capacity;
    options.sampleSize = 22;
    options.cycleTime = 1000000000;
    options.channels = kChannels;
    MatStreamWriter writer;
    // A Streaming sample takes 40 bytes, the time and four channels each as a double, behind a
    // head of 184 bytes. In the other layouts values keep their own types, so a sample takes 8
    // bytes of time and the 22 of the image.
    Bytes buffer(layout == MatLayout::Streaming ? 184 + capacity * 40 : capacity * 30);
    Result init = writer.Init(options, buffer.data(), static_cast<std::uint32_t>(buffer.size()), true);
    QV_EXPECT_OK(init) << init.ToString();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Bytes image = Image(rows[i]);
        MemSample sample(image, TimeOf(static_cast<int>(i)));
        // The result has two parts: an error, or a flag that is false when the buffer is full and
        // the sample was not taken. Both must be checked to know that the row is in the file.
        ResultOr<bool> ok = writer.Write(sample);
        EXPECT_TRUE(ok.IsOk() && *ok) << ok.GetResult().ToString();
    }
    QV_EXPECT_OK(writer.Finish());
    // Head and samples are handed out as two ranges of memory, and the file is one followed by the
    // other.
    auto head = writer.GetHeaderBytes();
    auto data = writer.GetBufferBytes();
    Bytes file(head.first, head.first + head.second);
    if (data.first != nullptr)
        file.insert(file.end(), data.first, data.first + data.second);
    return file;
}

// The stream is closed when it goes out of scope at the end, so the bytes are in the file before a
// caller starts another program or a reader on it.
void Save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A read-only stream over a copy of the bytes, so the source may change or go away. The object
// itself must stay alive for as long as a reader takes samples from it.
class StringBuf final : public std::stringbuf {
  public:
    explicit StringBuf(const Bytes& b)
        : std::stringbuf(std::string(b.begin(), b.end()), std::ios_base::in | std::ios_base::binary) {}
};

TEST(MatTables, TypesClassesAndMatrixHead) {
    // The mapping between types and classes is not symmetric: BOOL is written as the int8 class,
    // and the int8 class reads as SINT. A BOOL channel therefore comes back as an integer.
    EXPECT_EQ(MatClassOfType(TypeId::BOOL), mxINT8_CLASS);
    EXPECT_EQ(MatTypeOfClass(mxINT8_CLASS), TypeId::SINT);
    EXPECT_EQ(MatClassElementSize(mxSPARSE_CLASS), -1);
    EXPECT_STREQ(MatClassName(mxSPARSE_CLASS), "unknown");
    EXPECT_STREQ(MatClassName(mxINT16_CLASS), "int16");
    // The part before the name is 40 bytes: the matrix tag, the flags element and the dimensions
    // element. A name of up to 4 characters sits inside an 8-byte small element, giving 48. A
    // longer one takes an 8-byte tag and its characters padded to 8: 5 characters give 56, and 10
    // characters, padded to 16, give 64.
    EXPECT_EQ(MatMatrixHeaderSize(4), 48u);
    EXPECT_EQ(MatMatrixHeaderSize(5), 56u);
    EXPECT_EQ(MatMatrixHeaderSize(10), 64u);
    EXPECT_EQ(MatDataTypeSize(8), -1);
    std::uint8_t head[64];
    // Filled with a value other than 0, so that zero bytes found later must have been written by
    // the function and were not there before.
    std::memset(head, 0xAA, sizeof head);
    EXPECT_EQ(WriteMatMatrixHeader(head, 0, mxDOUBLE_CLASS, 1, 1, "data", 4), 48u);
    std::uint32_t tag;
    std::memcpy(&tag, head + 40, 4);
    // A small element has its length in the upper half of the tag and the data type in the lower
    // half: length 4, type 1. The characters follow directly at byte 44.
    EXPECT_EQ(tag, 0x00040001u);
    EXPECT_EQ(std::memcmp(head + 44, "data", 4), 0);
    // The fifth character moves the name into a full element: tag at 40, characters at 48 to 52,
    // padding at 53 to 55. The next two checks look at the padding, which has to be cleared, not
    // skipped.
    EXPECT_EQ(WriteMatMatrixHeader(head, 0, mxDOUBLE_CLASS, 1, 1, "abcde", 5), 56u);
    EXPECT_EQ(head[53], 0);
    EXPECT_EQ(head[55], 0);
    // A short stream leaves the missing upper bytes 0.
    std::stringbuf two(std::string("\x01\x02", 2));
    // The first byte of the stream is the lowest one of the result, as no byte swapping is asked
    // for.
    EXPECT_EQ(MatReadUInt32(&two, false), 0x0201u);
}

TEST(MatWriter, StreamingHeadCountsEveryColumn) {
    MatWriterOptions options;
    options.channels = {{"a", mxINT16_CLASS, 2}, {"b", mxUINT32_CLASS, 4}};
    options.dcTime = true;
    MatStreamWriter writer;
    // Room for the 184-byte head and ten samples of 24 bytes: the time and both channels, widened
    // to doubles.
    Bytes buffer(184 + 10 * 24);
    QV_ASSERT_OK(writer.Init(options, buffer.data(), static_cast<std::uint32_t>(buffer.size()), true));
    for (int i = 0; i < 3; ++i) {
        Bytes image(6);
        const std::int16_t a = static_cast<std::int16_t>(-i);
        const std::uint32_t b = 7u + i;
        std::memcpy(image.data(), &a, 2);
        std::memcpy(image.data() + 2, &b, 4);
        // The first sample gets DC time 0 and the others come from 2020, so the first stored time
        // can be checked against the epoch itself.
        QV_ASSERT_OK(writer.WriteSample(MemSample(image, i == 0 ? 0 : TimeOf(i))));
    }
    QV_ASSERT_OK(writer.Finish());
    auto head = writer.GetHeaderBytes();
    ASSERT_EQ(head.second, 184u);
    // Reads from the writer's own head memory, not from a copy. The later checks rely on this: the
    // count at 164 changes with each sample written, without the head being fetched again.
    auto word = [&](std::uint32_t at) {
        std::uint32_t v;
        std::memcpy(&v, head.first + at, 4);
        return v;
    };
    // Where the numbers lie: the matrix tag is at 128, with its byte count at 132; the dimensions
    // are at 160 and 164, and the byte count of the values is at 180. The matrix holds 48 bytes of
    // its own head behind the tag and 3 samples of 24 bytes, hence 48 + 72.
    EXPECT_EQ(word(132), 48u + 72u);
    // Rows are the time and the two channels; columns are samples. A reader that walks the values
    // in column order so gets one whole sample after the other.
    EXPECT_EQ(word(160), 3u);
    EXPECT_EQ(word(164), 3u);
    EXPECT_EQ(word(180), 72u);
    EXPECT_EQ(writer.GetBufferBytes().second, 72u);
    double firstTime, secondValue;
    std::memcpy(&firstTime, writer.GetBufferBytes().first, 8);
    // Skips the 24 bytes of sample 0 and the time of sample 1, and lands on the first channel,
    // whose value -1 was stored as a 16-bit integer in the image and as a double here.
    std::memcpy(&secondValue, writer.GetBufferBytes().first + 24 + 8, 8);
    EXPECT_EQ(firstTime, 946684800.0);  // DC time 0 is 2000-01-01
    EXPECT_EQ(secondValue, -1.0);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(head.first), 116).find("QvMeas Streaming-DC CycleTime=0"),
              std::string::npos);
    // The next buffer of the same file goes on counting.
    QV_ASSERT_OK(writer.Restart(0));
    QV_ASSERT_OK(writer.WriteSample(MemSample(Bytes(6), 5)));
    EXPECT_EQ(word(164), 4u);
    // Unlike the restart above, which kept the three earlier samples in the count, this begins a
    // new file: the next sample is number 1 again.
    QV_ASSERT_OK(writer.Reset(false));
    QV_ASSERT_OK(writer.WriteSample(MemSample(Bytes(6), 5)));
    EXPECT_EQ(word(164), 1u);
}

TEST(MatWriter, RefusesWhatItCannotWrite) {
    MatWriterOptions options;
    options.channels = {{"s", mxCHAR_CLASS, 10}};
    MatStreamWriter writer;
    Bytes buffer(1000);
    // A text channel has no place in a matrix of doubles, and Init turns it down before a sample
    // is written.
    EXPECT_EQ(writer.Init(options, buffer.data(), 1000, true).Code(), ErrorCode::InvalidParameter);
    options.channels = {{"x", mxDOUBLE_CLASS, 8}};
    // 100 bytes do not even hold the head of 184 bytes, so this fails whatever the capacity is.
    EXPECT_EQ(writer.Init(options, buffer.data(), 100, true).Code(), ErrorCode::InvalidParameter);
    options.sampleCapacity = 0;
    QV_ASSERT_OK(writer.Init(options, buffer.data(), 1000, true));
    // With capacity 0 the limit comes from the format. The byte count in the matrix tag has 32
    // bits and covers 48 bytes of head plus 16 per sample, so the largest number that fits is
    // (4294967295 - 48) / 16, rounded down to 268435452.
    EXPECT_EQ(writer.GetSampleCapacity(), (0xFFFFFFFFu - 48) / 16);
    // The buffer, not the capacity, runs out here: refused, never overrun.
    for (int i = 0; i < 51; ++i)
        QV_ASSERT_OK(writer.WriteSample(MemSample(Bytes(8), i)));
    // 1000 bytes less the head of 184 leave 816, which is exactly 51 samples of 16 bytes. Sample
    // 52 must be refused although the capacity would allow it.
    EXPECT_EQ(writer.WriteSample(MemSample(Bytes(8), 1)).Code(), ErrorCode::OutOfMemory);
    options.layout = MatLayout::Directory;
    options.sampleCapacity = 1;
    QV_ASSERT_OK(writer.Init(options, buffer.data(), 1000, true));
    QV_ASSERT_OK(writer.WriteSample(MemSample(Bytes(8), 1)));
    // The same full buffer is told in two ways: Write succeeds with the answer false, so a caller
    // can flush and try again, while WriteSample reports OutOfMemory.
    ResultOr<bool> more = writer.Write(MemSample(Bytes(8), 2));
    QV_ASSERT_OK(more);
    EXPECT_FALSE(*more);
    EXPECT_EQ(writer.WriteSample(MemSample(Bytes(8), 2)).Code(), ErrorCode::OutOfMemory);
}

// Checks one file of five samples with scipy. The path and layout come in one argument, split at
// the bar. The expected values repeat the formulas of the C++ rows, so both must change together.
// The last line is reached when every assertion holds, so its mark in the output means success; an
// exception ends the script before it.
const char* const kLayoutCheck = R"(
import sys, numpy as np, scipy.io as sio
path, layout = sys.argv[1].split('|')
m = sio.loadmat(path)
n = 5
speed = np.array([1.5*i-2 for i in range(n)])
count = np.array([-300+i for i in range(n)])
flags = np.array([4000000000+i for i in range(n)])
big = np.array([1000+i for i in range(n)])
secs = np.array([1577836800.0 + i for i in range(n)])
if layout == 'Streaming':
    d = m['data']
    assert d.dtype == np.float64 and d.shape == (5, n), d.shape
    assert np.allclose(d[0], secs) and np.allclose(d[1], speed) and np.allclose(d[2], count)
    assert np.allclose(d[3], flags) and np.allclose(d[4], big)
else:
    ts = m['timestamps']
    if layout == 'Directory':
        assert ts.dtype == np.int64 and ts.shape == (n, 1)
        assert list(ts[:, 0]) == [631152000000000000 + i*1000000000 for i in range(n)]
    else:
        assert ts.dtype == np.float64 and ts.shape == (n, 1) and np.allclose(ts[:, 0], secs)
    for name, dt, v in (('Speed', np.float64, speed), ('Count', np.int16, count),
                        ('Flags', np.uint32, flags), ('Big', np.int64, big)):
        a = m[name]
        assert a.dtype == dt and a.shape == (n, 1), (name, a.dtype, a.shape)
        assert list(a[:, 0]) == list(v.astype(dt)), name
print('MATOK')
)";

TEST(MatWriter, LayoutsLoadInIndependentReaders) {
    // Asked once and kept, as each question starts Python.
    const bool scipy = HaveScipy();
    const bool matio = std::filesystem::exists("/usr/bin/matdump");
    // The test is skipped when neither reader is there. With one of them present it runs and
    // checks with that one.
    if (!scipy && !matio)
        GTEST_SKIP() << "neither scipy nor matdump is installed";
    ScratchDir dir;
    for (auto [layout, name] : {std::pair{MatLayout::Streaming, "Streaming"},
                                std::pair{MatLayout::Directory, "Directory"}, std::pair{MatLayout::Batch, "Batch"}}) {
        SCOPED_TRACE(name);
        const std::string path = dir / (std::string(name) + ".mat");
        Save(path, WriteFile(layout, Rows(5)));
        if (scipy) {
            // The message runs the script a second time to show its output. It is evaluated on
            // failure alone, so a passing check costs one run.
            EXPECT_NE(RunPython(kLayoutCheck, path + "|" + name).find("MATOK"), std::string::npos)
                << RunPython(kLayoutCheck, path + "|" + name);
        }
        if (matio) {
            const std::string whos = RunCommand("/usr/bin/matdump -f whos '" + path + "'");
            if (layout == MatLayout::Streaming) {
                // Five rows, the time and four channels, by five samples. Both numbers are the
                // same here, so the shape does not tell rows from columns; the scipy script does,
                // by comparing each row with its channel.
                EXPECT_NE(whos.find("5x5"), std::string::npos) << whos;
                EXPECT_NE(whos.find("mxDOUBLE_CLASS"), std::string::npos) << whos;
            } else {
                // In the other layouts each channel is a variable of its own class, a column of
                // five samples, beside the time stamps.
                for (const char* v : {"timestamps", "Speed", "Count", "Flags", "Big", "mxINT16_CLASS", "mxUINT32_CLASS",
                                      "mxINT64_CLASS", "5x1"})
                    EXPECT_NE(whos.find(v), std::string::npos) << v << "\n" << whos;
                const std::string count = RunCommand("/usr/bin/matdump -d '" + path + "' Count");
                // The dump of a single variable starts with its first value, here the count of
                // sample 0.
                EXPECT_EQ(count.substr(0, 4), "-300") << count;
            }
        }
    }
}

// Every layout read back; 70,000 samples read through several read windows
// of every channel (the Directory layout's rows lie strided).
TEST(MatReader, ReadsEveryLayoutBack) {
    for (const int n : {7, 70000})
        for (MatLayout layout : {MatLayout::Streaming, MatLayout::Directory, MatLayout::Batch}) {
            SCOPED_TRACE(static_cast<int>(layout));
            SCOPED_TRACE(n);
            const std::vector<Row> rows = Rows(n);
            // The capacity equals the number of samples, so everything fits one buffer and one
            // file even at 70,000.
            Bytes file = WriteFile(layout, rows, static_cast<std::uint32_t>(n));
            StringBuf buf(file);
            MatStreamImageReader reader;
            Result open = reader.Open(&buf, 0);
            QV_ASSERT_OK(open) << open.ToString();
            EXPECT_TRUE(reader.IsDcTime());
            EXPECT_EQ(reader.GetCycleTime(), 1000000000);
            EXPECT_EQ(reader.GetSampleCount(), static_cast<std::uint32_t>(n));
            ASSERT_EQ(reader.GetChannels().size(), 4u);
            std::int64_t t = 0;
            // Data can be read after the first step to a sample. Before that there is no current
            // sample, and the call must say so without touching the variable.
            EXPECT_EQ(reader.Read(&t, 8, &t, 0).Code(), ErrorCode::InvalidState);
            std::vector<Collected> samples = ReadAll(reader);
            ASSERT_EQ(samples.size(), static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(samples[i].timestamp, TimeOf(i));
                const Bytes& b = samples[i].image;
                if (layout == MatLayout::Streaming) {
                    // The Streaming matrix no longer knows the original types, so a sample comes
                    // back as four doubles, 32 bytes. The other layouts give back the very 22
                    // bytes that were written.
                    ASSERT_EQ(b.size(), 32u);
                    double v[4];
                    std::memcpy(v, b.data(), 32);
                    EXPECT_EQ(v[0], rows[i].speed);
                    EXPECT_EQ(v[1], rows[i].count);
                    EXPECT_EQ(v[2], rows[i].flags);
                    EXPECT_EQ(v[3], rows[i].big);
                } else {
                    ASSERT_EQ(b.size(), 22u);
                    EXPECT_EQ(b, Image(rows[i]));
                    EXPECT_EQ(reader.GetChannels()[1].Type, TypeId::INT);
                    EXPECT_EQ(reader.GetChannels()[1].Name, "Count");
                }
            }
            // The strategy is what the reader chose from the file; reading right values by another
            // path would otherwise go unnoticed.
            EXPECT_EQ(reader.GetStrategy(), layout == MatLayout::Streaming   ? MatReadStrategy::Streaming
                                            : layout == MatLayout::Directory ? MatReadStrategy::Directory
                                                                             : MatReadStrategy::Batch);
            // Asking again after the end keeps answering false without an error, and the current
            // time stays that of the last sample.
            ResultOr<bool> more = reader.Next();
            QV_ASSERT_OK(more);
            EXPECT_FALSE(*more);
            EXPECT_EQ(reader.CurrentTimestamp(), TimeOf(n - 1));
        }
}

// Ranges and counts handed to a sink in runs are the samples one by one,
// for every layout and for the files of other writers (a matrix, a vector
// stored in a narrower type, big-endian, compressed); so are the samples
// stepped through with other calls between the steps.
TEST(MatFileReader, RangesAndCountsInRunsAreTheSamplesOneByOne) {
    ScratchDir dir;
    for (MatLayout layout : {MatLayout::Streaming, MatLayout::Directory, MatLayout::Batch}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const std::string path = dir / ("layout" + std::to_string(static_cast<int>(layout)) + ".mat");
        Save(path, WriteFile(layout, Rows(70000), 70000));
        // One reader serves the plain read, the runs and the stepping in turn, so each helper also
        // shows that the reader can start over after the one before it.
        MatFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const std::vector<Collected> all = ReadAll(reader);
        ASSERT_EQ(all.size(), 70000u);
        ExpectRunReadsAsOneByOne(reader, all);
        ExpectSteppingKeepsItsPlace(reader, all);
    }
}

// A time vector of 100,000 stamps, ordered but for the one at sample
// 60,000 (in the second run of samples the reader decodes): far later, far
// earlier, NaN, beyond the years a stamp holds.
const char* const kOutOfOrderStamps = R"(
import sys, numpy as np, scipy.io as sio
n = 100000
for name, value in (('later', 946684800.0 + 1e6), ('earlier', 946684800.0 - 1e3), ('nan', float('nan')),
                    ('beyond', 1e300)):
    t = np.arange(n) * 0.001 + 946684800.0
    t[60000] = value
    sio.savemat(sys.argv[1] + '/' + name + '.mat', {'t': t.reshape(n, 1), 'x': np.arange(n, dtype=np.float64).reshape(n, 1),
                                                     'y': -np.arange(n, dtype=np.float64).reshape(n, 1)})
print('WROTE')
)";

// A range read in runs takes what the walk one sample at a time takes: the
// samples before the range passed over, the read ending at the first one
// after it, wherever the range starts and ends against the out-of-order
// stamp and the runs.
TEST(MatFileReader, RangesOverStampsOutOfOrderEndWhereTheWalkEnds) {
    // scripts/install-deps.sh installs python3-scipy: without it the setup is broken.
    ASSERT_TRUE(HaveScipy()) << "scipy is not installed (scripts/install-deps.sh installs python3-scipy)";
    ScratchDir dir;
    const std::string made = RunPython(kOutOfOrderStamps, dir.Path());
    ASSERT_NE(made.find("WROTE"), std::string::npos) << made;
    // The same four values as in the Python script, under the same names. The names are also the
    // file names.
    const std::pair<const char*, double> odd[] = {{"later", 946684800.0 + 1e6},
                                                  {"earlier", 946684800.0 - 1e3},
                                                  {"nan", std::numeric_limits<double>::quiet_NaN()},
                                                  {"beyond", 1e300}};
    for (const auto& [name, value] : odd) {
        SCOPED_TRACE(name);
        MatFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / (std::string(name) + ".mat")));
        const std::vector<Collected> all = ReadAll(reader);
        ASSERT_EQ(all.size(), 100000u);
        // Each stamp as the seconds are turned one at a time, the odd one
        // and those of its run around it too.
        for (std::size_t k : {0u, 43689u, 43690u, 59999u, 60001u, 99999u})
            EXPECT_EQ(all[k].timestamp, MatSecondsToDcTime(static_cast<double>(k) * 0.001 + 946684800.0)) << k;
        EXPECT_EQ(all[60000].timestamp, MatSecondsToDcTime(value));
        const auto at = [&](std::size_t k) { return all[k].timestamp; };
        // Some ranges end before sample 60,000, some begin after it and some hold it. The
        // narrowest, 59,999 to 60,002, shows the difference: with the later stamp the read ends
        // after one sample, with the earlier one it gives samples 59,999, 60,001 and 60,002.
        const std::pair<std::int64_t, std::int64_t> ranges[] = {
            {INT64_MIN, INT64_MAX}, {at(100), at(50000)},   {at(100), at(90000)}, {at(45000), at(99999)},
            {at(60001), INT64_MAX}, {INT64_MIN, at(43000)}, {at(0), at(99999)},   {at(59999), at(60002)}};
        for (const auto& [from, to] : ranges) {
            SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
            std::vector<Collected> expected;
            // The two sides of the range are not treated alike: a stamp before it is passed over,
            // one after it ends the read, even when later samples would lie inside. For samples
            // 100 to 90,000, a far later stamp at 60,000 leaves 59,900 samples, a far earlier one
            // leaves 89,900.
            for (const Collected& c : all) {
                if (c.timestamp < from)
                    continue;
                if (c.timestamp > to)
                    break;
                expected.push_back(c);
            }
            RunCollectingSink sink;
            QV_ASSERT_OK(reader.ReadRange(from, to, 1, sink, false));
            // Stops here on a difference in length, since the loop below indexes both lists with
            // the same number.
            ASSERT_EQ(sink.samples.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(sink.samples[k].timestamp, expected[k].timestamp) << k;
                ASSERT_EQ(sink.samples[k].image, expected[k].image) << k;
            }
        }
    }
}

// Writes each set of variables twice, plain and compressed, with 0 or 1 at the end of the name.
// The first element of most integer arrays fails to survive a wrong type: 255 read as a signed
// byte is -1, and 2^63 does not fit a signed 64-bit integer. The last file is in the older version
// 4 format.
const char* const kScipyWrite = R"(
import sys, numpy as np, scipy.io as sio, scipy.sparse as sp
d = sys.argv[1]
t = np.arange(1000, dtype=np.float64).reshape(1000, 1) + 946684800.0
M = np.arange(3000, dtype=np.float64).reshape(1000, 3)
for comp in (False, True):
    sio.savemat(d + '/matrix_%d.mat' % comp, {'t': t, 'M': M}, do_compression=comp)
    mixed = {
        'i8': np.array([[-1, 2, 3]], dtype=np.int8), 'u8': np.array([[255, 1, 2]], dtype=np.uint8),
        'i16': np.array([[-300, 2, 3]], dtype=np.int16), 'u16': np.array([[65535, 1, 2]], dtype=np.uint16),
        'i32': np.array([[-70000, 2, 3]], dtype=np.int32), 'u32': np.array([[4000000000, 1, 2]], dtype=np.uint32),
        'i64': np.array([[-(2**40), 2, 3]], dtype=np.int64), 'u64': np.array([[2**63, 1, 2]], dtype=np.uint64),
        'text': 'hello',
        'cell': np.array([[np.array([[1.0]]), 'x']], dtype=object),
        'st': {'a': np.array([[1.0, 2.0]]), 'b': 'xyz'},
        'sparse': sp.csc_matrix(np.array([[1.0, 0, 0], [0, 0, 3.0], [2.0, 0, 0]])),
    }
    sio.savemat(d + '/mixed_%d.mat' % comp, mixed, do_compression=comp)
    sio.savemat(d + '/zeros_%d.mat' % comp, {'zeros': np.zeros((1, 20000)), 'short': np.ones((1, 9))},
                do_compression=comp)
sio.savemat(d + '/v4.mat', {'x': np.array([[1.0, 2.0]])}, format='4')
print('WROTE')
)";

TEST(MatReader, ReadsFilesWrittenByScipy) {
    // scripts/install-deps.sh installs python3-scipy: without it the setup is broken.
    ASSERT_TRUE(HaveScipy()) << "scipy is not installed (scripts/install-deps.sh installs python3-scipy)";
    ScratchDir dir;
    ASSERT_NE(RunPython(kScipyWrite, dir.Path()).find("WROTE"), std::string::npos)
        << RunPython(kScipyWrite, dir.Path());
    for (int comp = 0; comp < 2; ++comp) {
        SCOPED_TRACE(comp);
        {
            // This stream and its reader live in their own block, so the names can be used again
            // for the mixed file below.
            FileStreamBuf buf;
            ASSERT_NE(buf.Open((dir / ("matrix_" + std::to_string(comp) + ".mat")).c_str(),
                               std::ios_base::in | std::ios_base::binary),
                      nullptr);
            MatStreamImageReader reader;
            Result open = reader.Open(&buf, 0);
            QV_ASSERT_OK(open) << open.ToString();
            // The vector t gives the times and is not counted as a channel. The matrix gives one
            // channel per column, named after the variable with the column number from 1.
            EXPECT_EQ(reader.GetStrategy(), MatReadStrategy::Matrix);
            ASSERT_EQ(reader.GetChannels().size(), 3u);
            EXPECT_EQ(reader.GetChannels()[2].Name, "M_col3");
            EXPECT_EQ(reader.GetSampleCount(), 1000u);
            std::vector<Collected> samples = ReadAll(reader);
            ASSERT_EQ(samples.size(), 1000u);
            // t holds seconds since 1970 and starts at 946684800, which is 2000-01-01. Row 10 is
            // therefore 10 seconds after the DC epoch, given in nanoseconds.
            EXPECT_EQ(samples[10].timestamp, 10000000000LL);
            double v[3];
            std::memcpy(v, samples[10].image.data(), 24);
            // Row 10 of the matrix is 30, 31, 32. The file stores the matrix column by column, so
            // a reader that took neighbouring values would get 10, 11, 12.
            EXPECT_EQ(v[0], 30.0);
            EXPECT_EQ(v[2], 32.0);
        }
        FileStreamBuf buf;
        ASSERT_NE(buf.Open((dir / ("mixed_" + std::to_string(comp) + ".mat")).c_str(),
                           std::ios_base::in | std::ios_base::binary),
                  nullptr);
        MatStreamImageReader reader;
        Result open = reader.Open(&buf, 0);
        QV_ASSERT_OK(open) << open.ToString();
        // Finds a variable by name, so the checks do not depend on the order in which the file
        // holds them. An unknown name marks the test as failed and gives index 0.
        auto index = [&](const std::string& name) {
            const auto& vars = reader.GetVariables();
            for (std::uint32_t i = 0; i < vars.size(); ++i)
                if (vars[i].Name == name)
                    return i;
            ADD_FAILURE() << "no variable " << name;
            return 0u;
        };
        struct Expect {
            const char* name;
            std::uint8_t cls;
            double first;
        };
        for (const Expect& e :
             {Expect{"i8", mxINT8_CLASS, -1}, Expect{"u8", mxUINT8_CLASS, 255}, Expect{"i16", mxINT16_CLASS, -300},
              Expect{"u16", mxUINT16_CLASS, 65535}, Expect{"i32", mxINT32_CLASS, -70000},
              Expect{"u32", mxUINT32_CLASS, 4e9}, Expect{"i64", mxINT64_CLASS, -1099511627776.0},
              Expect{"u64", mxUINT64_CLASS, 9223372036854775808.0}}) {
            SCOPED_TRACE(e.name);
            const std::uint32_t i = index(e.name);
            const MatVariable& v = reader.GetVariables()[i];
            EXPECT_EQ(v.Class, e.cls);
            EXPECT_EQ(v.Rows, 1);
            EXPECT_EQ(v.Columns, 3);
            Bytes bytes;
            QV_ASSERT_OK(reader.ReadVariableData(i, bytes));
            // The size is taken from the type the values are stored in, not from the class of the
            // array, as the two may differ when a writer narrows the values.
            ASSERT_EQ(bytes.size(), 3u * MatDataTypeSize(v.DataType));
        }
        // Batch over the vectors: every integer class read in its own type.
        EXPECT_EQ(reader.GetStrategy(), MatReadStrategy::Batch);
        std::vector<Collected> samples = ReadAll(reader);
        ASSERT_GE(samples.size(), 1u);
        std::int16_t i16 = 0;
        std::uint64_t u64 = 0;
        // A sample image holds the channels in list order without gaps, so the offset of a channel
        // is the sum of the element sizes before it. It must grow for every channel, wanted or
        // not.
        for (std::size_t c = 0, offset = 0; c < reader.GetChannels().size(); ++c) {
            if (reader.GetChannels()[c].Name == "i16")
                std::memcpy(&i16, samples[0].image.data() + offset, 2);
            if (reader.GetChannels()[c].Name == "u64")
                std::memcpy(&u64, samples[0].image.data() + offset, 8);
            offset += reader.GetChannels()[c].ElementSize;
        }
        EXPECT_EQ(i16, -300);
        EXPECT_EQ(u64, 9223372036854775808ull);
        EXPECT_EQ(reader.VariableText(index("text")), "hello");
        const MatVariable& cell = reader.GetVariables()[index("cell")];
        ASSERT_EQ(cell.SubVariables.size(), 2u);
        EXPECT_EQ(cell.SubVariables[1].Text, "x");
        const MatVariable& st = reader.GetVariables()[index("st")];
        EXPECT_EQ(st.FieldNames, (std::vector<std::string>{"a", "b"}));
        ASSERT_EQ(st.SubVariables.size(), 2u);
        Bytes field;
        QV_ASSERT_OK(reader.ReadSubVariableData(index("st"), 0, field));
        // Field 0 is the row vector with two doubles.
        ASSERT_EQ(field.size(), 16u);
        std::vector<double> dense;
        QV_ASSERT_OK(reader.ReadVariableDenseData(index("sparse"), dense));
        // Dense data comes column by column. The matrix has rows 1 0 0, 0 0 3 and 2 0 0, so its
        // columns are 1 0 2, then 0 0 0, then 0 3 0.
        EXPECT_EQ(dense, (std::vector<double>{1, 0, 2, 0, 0, 0, 0, 3, 0}));
        // An array that is not sparse is refused, not copied.
        EXPECT_EQ(reader.ReadVariableDenseData(index("i8"), dense).Code(), ErrorCode::InvalidParameter);
        // Highly compressible data inflates whole; a vector of another
        // length is left out and named, not cut to the samples.
        FileStreamBuf zerosFile;
        ASSERT_NE(zerosFile.Open((dir / ("zeros_" + std::to_string(comp) + ".mat")).c_str(),
                                 std::ios_base::in | std::ios_base::binary),
                  nullptr);
        MatStreamImageReader zerosReader;
        QV_ASSERT_OK(zerosReader.Open(&zerosFile, 0));
        Bytes zeros;
        QV_ASSERT_OK(zerosReader.ReadVariableData(0, zeros));
        // 20,000 doubles of 8 bytes, in the compressed file as well as in the plain one.
        EXPECT_EQ(zeros.size(), 160000u);
        EXPECT_EQ(zerosReader.GetSampleCount(), 20000u);
        ASSERT_EQ(zerosReader.GetChannels().size(), 1u);
        // Vectors of 20,000 and 9 elements cannot share one list of samples. The reason in the
        // text gives both lengths, so a user can see which one set the number.
        EXPECT_EQ(zerosReader.LeftOutVariables(),
                  (std::vector<std::string>{"'short' (9 samples where the file's channels have 20000)"}));
    }
    FileStreamBuf v4;
    ASSERT_NE(v4.Open((dir / "v4.mat").c_str(), std::ios_base::in | std::ios_base::binary), nullptr);
    MatStreamImageReader reader;
    Result open = reader.Open(&v4, 0);
    EXPECT_EQ(open.Code(), ErrorCode::ServiceNotSupported);
    EXPECT_NE(open.ToString().find("MAT v4 format is not supported."), std::string::npos);
    // A refused open leaves a reader that can still be asked: it has no samples and says so
    // without an error.
    ResultOr<bool> more = reader.Next();
    QV_ASSERT_OK(more);
    EXPECT_FALSE(*more);
}

// Reads the text variable as one string per sample. scipy gives an array of n strings for a char
// matrix of n rows; a variable per byte would fail on the missing name. The bool channel is
// expected as int8, the class it is written with.
const char* const kTextCheck = R"(
import sys, numpy as np, scipy.io as sio
path, layout = sys.argv[1].split('|')
m = sio.loadmat(path)
n = 4
texts = ['', 'v1_\u00e4', '\u20ac \u00df x', 'fifteen chars!!']
s = m['s']
assert s.dtype.kind == 'U' and s.shape == (n,), (s.dtype, s.shape)
assert list(s) == texts, list(s)
assert list(m['d'][:, 0]) == [0.25 * i - 1 for i in range(n)]
assert list(m['b'][:, 0]) == [i % 2 for i in range(n)] and m['b'].dtype == np.int8
print('TEXTOK')
)";

// A STRING symbol becomes one char matrix of one row per sample (not one
// variable per byte, whose names MATLAB cannot load); the Streaming layout,
// a matrix of doubles, refuses it and says why.
TEST(MatWriter, TextChannelsAreCharMatrices) {
    // Symbol offsets are in bits here, so the channels start at bytes 0, 8 and 9. With the 16
    // bytes of text a sample takes 25 bytes.
    std::vector<Cfg::Symbol> symbols;
    Cfg::Symbol d("d", TypeId::LREAL, 0);
    d.Size = 8;
    Cfg::Symbol b("b", TypeId::BOOL, 8 * 8);
    b.Size = 1;
    Cfg::Symbol text("s", TypeId::STRING, 9 * 8);
    text.Size = 16;
    symbols = {d, b, text};
    MatFileWriterOptions o;
    o.stream.dcTime = true;
    o.stream.sampleCapacity = 10;
    ForEachMatVariable(symbols, [&](MatChannel&& c, const ScalarElement&, std::uint32_t) {
        o.stream.channels.push_back(std::move(c));
    });
    ASSERT_EQ(o.stream.channels.size(), 3u);
    EXPECT_EQ(o.stream.channels[2].name, "s");
    EXPECT_EQ(o.stream.channels[2].cls, mxCHAR_CLASS);
    // 16 bytes are room for 15 characters and the terminating zero; the last of the texts below
    // fills it to the end.
    EXPECT_EQ(o.stream.channels[2].size, 16u);
    o.stream.sampleSize = 25;
    // Characters beyond ASCII reach scipy as the same characters: stored
    // as 16-bit units, not one byte per cell.
    const std::vector<std::string> texts = {"", "v1_\xC3\xA4", "\xE2\x82\xAC \xC3\x9F x", "fifteen chars!!"};
    ScratchDir dir;
    for (MatLayout layout : {MatLayout::Batch, MatLayout::Directory}) {
        o.stream.layout = layout;
        // The Directory layout treats the path as a folder even when a single file is asked for,
        // so it gets a name without extension.
        const std::string name = layout == MatLayout::Batch ? "batch.mat" : "folder";
        MatFileWriter w;
        QV_ASSERT_OK(w.OpenSingleFile(dir / name, o));
        for (int i = 0; i < 4; ++i) {
            Bytes image(25, 0);
            const double v = 0.25 * i - 1;
            std::memcpy(image.data(), &v, 8);
            image[8] = static_cast<std::uint8_t>(i % 2);
            // Copies the text without its terminator. The image starts out zeroed, so the byte
            // after the text is already 0.
            std::memcpy(image.data() + 9, texts[i].data(), texts[i].size());
            // Bytes behind the terminating zero are no part of the text.
            if (texts[i].size() < 15)
                image[9 + 15] = 'Z';
            QV_ASSERT_OK(w.AddSample(MemSample(image, 1000LL * i), nullptr));
        }
        QV_ASSERT_OK(w.Close());
        std::string file = dir / name;
        // The name of the file within the folder is chosen by the writer, so it is looked up by
        // its extension.
        if (layout == MatLayout::Directory)
            for (const auto& e : std::filesystem::directory_iterator(dir / name))
                if (e.path().extension() == ".mat")
                    file = e.path().string();
        if (HaveScipy()) {
            // The script splits its argument at the bar and needs a second part.
            const std::string out = RunPython(kTextCheck, file + "|x");
            EXPECT_NE(out.find("TEXTOK"), std::string::npos) << out;
        }
        // Our reader gives the text channel back as STRING bytes.
        MatFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / name));
        QV_ASSERT_OK(reader.LoadSymbols());
        const std::vector<MatChannelInfo>* channels = reader.FirstChannels();
        ASSERT_NE(channels, nullptr);
        ASSERT_EQ(channels->size(), 3u);
        EXPECT_EQ((*channels)[2].Name, "s");
        EXPECT_EQ((*channels)[2].Type, TypeId::STRING);
        EXPECT_EQ((*channels)[2].ElementSize, 16u);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(rows[i].image.size(), 25u);
            // The string ends at the first zero, as a STRING does. The text has gone from UTF-8 to
            // 16-bit units and back, so equality here covers both conversions.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[i].image.data() + 9)), texts[i]);
            EXPECT_EQ(rows[i].timestamp, 1000LL * i);
        }
    }
    o.stream.layout = MatLayout::Streaming;
    MatFileWriter w;
    const Result refused = w.OpenSingleFile(dir / "stream.mat", o);
    EXPECT_EQ(refused.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(refused.ToString().find("Streaming layout requires numeric channel types."), std::string::npos)
        << refused.ToString();
    // After the refusal the writer has no path and counts as closed.
    EXPECT_FALSE(w.HasPath());
}

// MAT files as other programs write them: scipy's savemat in both byte
// orders (the big-endian files made by turning every element of the
// little-endian ones around), compressed and not, and files written the way
// MATLAB writes them (integer-valued doubles stored in small integer types,
// short values in small elements); scipy's loadmat checks each file before
// our reader reads it. A MAT 7.3 file is an HDF5 file behind a MAT head.
const char* const kOtherWriters = R"(import sys, struct, zlib, numpy as np, scipy.io as sio, scipy.sparse as sp
d = sys.argv[1]
SIZES = {1:1, 2:1, 3:2, 4:2, 5:4, 6:4, 7:4, 9:8, 12:8, 13:8, 16:1, 17:2, 18:4}
def swap_elements(b):
    out = bytearray(); i = 0
    while i + 4 <= len(b):
        (t,) = struct.unpack_from('<I', b, i)
        if t >> 16:
            n, ty = t >> 16, t & 0xFFFF
            data = b[i + 4:i + 8]
            out += struct.pack('>I', t) + swap_values(ty, data[:n]) + data[n:]
            i += 8
            continue
        if i + 8 > len(b):
            break
        ty, n = struct.unpack_from('<II', b, i)
        data = b[i + 8:i + 8 + n]
        pad = (8 - n % 8) % 8 if ty != 15 else 0
        sw = swap_values(ty, data)
        out += struct.pack('>II', ty, len(sw)) + sw + b[i + 8 + n:i + 8 + n + pad]
        i += 8 + n + pad
    return bytes(out)
def swap_values(ty, data):
    if ty == 14:
        return swap_elements(data)
    if ty == 15:
        return zlib.compress(swap_elements(zlib.decompress(data)))
    s = SIZES.get(ty, 1)
    if s == 1:
        return bytes(data)
    a = np.frombuffer(bytes(data), dtype='<u%d' % s)
    return a.astype('>u%d' % s).tobytes()
def to_big_endian(path, out):
    b = open(path, 'rb').read()
    head = b[:124] + b'\x01\x00' + b'MI'
    body = swap_elements(b[128:])
    open(out, 'wb').write(head + body)
n = 100
x = np.arange(1, n + 1, dtype=np.float64).reshape(1, n) * 0.5
y = (np.arange(n, dtype=np.int32) - 50).reshape(n, 1) * 1000
# Longer than one run of samples the reader decodes at once.
nl = 20000
variants = {
    'two': {'x': x, 'y': y},
    'long': {'x': np.arange(1, nl + 1, dtype=np.float64).reshape(1, nl) * 0.5,
             'y': (np.arange(nl, dtype=np.int32) - 50).reshape(nl, 1) * 1000},
    'sparse_column': {'s': sp.csc_matrix(np.where(np.arange(n) % 7 == 0, np.arange(n) * 1.25, 0.0).reshape(n, 1))},
    'sparse_matrix': {'m': sp.csc_matrix(np.where(np.arange(3 * n).reshape(n, 3) % 5 == 0, np.arange(3 * n).reshape(n, 3) * -2.0, 0.0))},
    'only_char': {'s': 'hello'},
    'only_cell': {'c': np.array([[np.array([[1.0]]), 'x']], dtype=object)},
    'only_struct': {'st': {'a': np.array([[1.0, 2.0]]), 'b': 'xyz'}},
    'only_object': {'o': sio.matlab.MatlabObject(np.array([[(np.array([[3.0]]),)]], dtype=[('v', object)]), 'myclass')},
    'char_and_sparse_logical': {'s': 'abc', 'b': sp.csc_matrix(np.array([[True], [False], [True]]))},
    # Time stamps as seconds since 1970 (clamped at the ends of the 64-bit
    # range, whole 100-ns units cut toward zero) and as 100-ns units since
    # 1601.
    'seconds': {'t': np.array([-1e300, -1.5e-7, 0.0] + [946684800.0 + 0.25 * k for k in range(94)]
                              + [9199999900.0, 9.2e9, 1e300]).reshape(n, 1),
                'x': x},
    'filetimes': {'t': (np.int64(125911584000000000) + np.arange(n, dtype=np.int64) * 10000001).reshape(n, 1),
                  'x': x},
}
for name, data in variants.items():
    for comp in (0, 1):
        le = '%s/%s_c%d_le.mat' % (d, name, comp)
        sio.savemat(le, data, do_compression=bool(comp), oned_as='row')
        be = '%s/%s_c%d_be.mat' % (d, name, comp)
        to_big_endian(le, be)
        a, b = sio.loadmat(le), sio.loadmat(be)
        for k in data:
            va, vb = a[k], b[k]
            if sp.issparse(va):
                va, vb = va.toarray(), vb.toarray()
            if va.dtype == object or va.dtype.names:
                ok = str(va) == str(vb)
            else:
                ok = np.array_equal(va, vb)
            if not ok:
                print('MISMATCH', be, k); sys.exit(1)
print('WROTE')
# Written as MATLAB writes: integer-valued doubles stored in the smallest
# integer type, values of at most 4 bytes in small elements.
def pad8(b):
    return b + bytes((8 - len(b) % 8) % 8)
def element(mitype, raw):
    if len(raw) <= 4:
        return struct.pack('<I', (len(raw) << 16) | mitype) + raw.ljust(4, b'\0')
    return struct.pack('<II', mitype, len(raw)) + pad8(raw)
def matrix(name, cls, dims, mitype, raw):
    body = struct.pack('<IIII', 6, 8, cls, 0)
    body += struct.pack('<II', 5, 4 * len(dims)) + pad8(struct.pack('<%di' % len(dims), *dims))
    body += element(1, name.encode())
    body += element(mitype, raw)
    return struct.pack('<II', 14, len(body)) + body
def matlab_file(path, variables, compress):
    head = b'MATLAB 5.0 MAT-file, Platform: GLNXA64, Created on: Mon Jan  7 10:00:00 2008'.ljust(116)
    out = head + bytes(8) + struct.pack('<H', 0x0100) + b'IM'
    for v in variables:
        m = matrix(*v)
        if compress:
            z = zlib.compress(m)
            out += struct.pack('<II', 15, len(z)) + z
        else:
            out += m
    open(path, 'wb').write(out)
compact = [('x', 6, [1, n], 2, np.arange(1, n + 1, dtype=np.uint8).tobytes()),
           ('y', 6, [n, 1], 3, ((np.arange(n) - 50) * 100).astype('<i2').tobytes()),
           ('k', 12, [1, 1], 5, struct.pack('<i', -7))]
for comp in (0, 1):
    le = '%s/compact_c%d_le.mat' % (d, comp)
    matlab_file(le, compact, comp)
    be = '%s/compact_c%d_be.mat' % (d, comp)
    to_big_endian(le, be)
    for p in (le, be):
        m = sio.loadmat(p, mat_dtype=True)
        assert np.array_equal(m['x'], np.arange(1, n + 1).reshape(1, n)) and m['x'].dtype.kind == 'f' and m['x'].dtype.itemsize == 8, p
        assert np.array_equal(m['y'], ((np.arange(n) - 50) * 100).reshape(n, 1)), p
        assert m['k'][0, 0] == -7, p
# A matrix and a row vector, in either order.
M = np.arange(2 * n, dtype='<f8')
xr = np.arange(n, dtype='<f8') * 0.5
mixed = {'matrix_vec': [('M', 6, [n, 2], 9, M.tobytes()), ('x', 6, [1, n], 9, xr.tobytes())],
         'vec_matrix': [('x', 6, [1, n], 9, xr.tobytes()), ('M', 6, [n, 2], 9, M.tobytes())]}
for name, vs in mixed.items():
    for comp in (0, 1):
        le = '%s/%s_c%d_le.mat' % (d, name, comp)
        matlab_file(le, vs, comp)
        be = '%s/%s_c%d_be.mat' % (d, name, comp)
        to_big_endian(le, be)
        for p in (le, be):
            m = sio.loadmat(p)
            assert np.array_equal(m['M'], M.reshape(2, n).T) and np.array_equal(m['x'], xr.reshape(1, n)), p
try:
    import h5py
    p = d + '/v73.mat'
    with h5py.File(p, 'w', userblock_size=512) as f:
        f.create_dataset('x', data=np.arange(10.0))
    head = b'MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  7 10:00:00 2008 HDF5 schema 1.00 .'.ljust(116)
    with open(p, 'r+b') as f:
        f.write(head + bytes(8) + struct.pack('<H', 0x0200) + b'IM')
    with h5py.File(p, 'r') as f:
        assert np.array_equal(f['x'][:], np.arange(10.0))
    print('V73')
except ImportError:
    pass
print('DONE')
)";

TEST(MatReader, ReadsFilesOfOtherWriters) {
    // scripts/install-deps.sh installs python3-scipy: without it the setup is broken.
    ASSERT_TRUE(HaveScipy()) << "scipy is not installed (scripts/install-deps.sh installs python3-scipy)";
    ScratchDir dir;
    const std::string made = RunPython(kOtherWriters, dir.Path());
    ASSERT_NE(made.find("DONE"), std::string::npos) << made;
    constexpr int n = 100;
    // A channel as it must come back: name, type and the value at sample i, which is compared as a
    // double whatever the type.
    struct Channel {
        const char* name;
        TypeId type;
        std::function<double(int)> value;
    };
    // One set of files, named by its stem, with what each of its four variants must give. Where no
    // time function is set, the file has no time variable and the samples are numbered from 1.
    struct Case {
        const char* stem;
        std::vector<Channel> channels;
        std::uint32_t samples;
        std::function<std::int64_t(int)> time = nullptr;  // else the sample's number
    };
    // The start of 1970 in nanoseconds from 2000-01-01; it is negative, as 1970 lies before the DC
    // epoch.
    constexpr std::int64_t kUnixInDc = -946684800000000000LL;
    // In the compact files y is stored as 16-bit integers but belongs to the double class, so it
    // is expected as LREAL. In the sparse matrix the element in row i and column j was 3i + j,
    // kept and multiplied by -2 where it divides by 5: row 5 has 15 in the first column, which
    // gives -30, and 0 in the other two.
    const std::vector<Case> cases = {
        {"two",
         {{"x", TypeId::LREAL, [](int i) { return 0.5 * (i + 1); }},
          {"y", TypeId::DINT, [](int i) { return (i - 50) * 1000.0; }}},
         n},
        {"long",
         {{"x", TypeId::LREAL, [](int i) { return 0.5 * (i + 1); }},
          {"y", TypeId::DINT, [](int i) { return (i - 50) * 1000.0; }}},
         20000},
        // The single value k is a parameter beside the channels.
        {"compact",
         {{"x", TypeId::LREAL, [](int i) { return i + 1.0; }},
          {"y", TypeId::LREAL, [](int i) { return (i - 50) * 100.0; }}},
         n},
        {"matrix_vec",
         {{"M_col1", TypeId::LREAL, [](int i) { return i; }},
          {"M_col2", TypeId::LREAL, [](int i) { return i + 100.0; }},
          {"x", TypeId::LREAL, [](int i) { return 0.5 * i; }}},
         n},
        {"vec_matrix",
         {{"x", TypeId::LREAL, [](int i) { return 0.5 * i; }},
          {"M_col1", TypeId::LREAL, [](int i) { return i; }},
          {"M_col2", TypeId::LREAL, [](int i) { return i + 100.0; }}},
         n},
        {"sparse_column", {{"s", TypeId::LREAL, [](int i) { return i % 7 == 0 ? i * 1.25 : 0.0; }}}, n},
        {"sparse_matrix",
         {{"m_col1", TypeId::LREAL, [](int i) { return (3 * i) % 5 == 0 ? 3 * i * -2.0 : 0.0; }},
          {"m_col2", TypeId::LREAL, [](int i) { return (3 * i + 1) % 5 == 0 ? (3 * i + 1) * -2.0 : 0.0; }},
          {"m_col3", TypeId::LREAL, [](int i) { return (3 * i + 2) % 5 == 0 ? (3 * i + 2) * -2.0 : 0.0; }}},
         n},
        {"char_and_sparse_logical", {{"b", TypeId::LREAL, [](int i) { return i == 1 ? 0.0 : 1.0; }}}, 3},
        {"seconds",
         {{"x", TypeId::LREAL, [](int i) { return 0.5 * (i + 1); }}},
         n,
         [&](int i) -> std::int64_t {
             // The three odd values at the start: a second count far out of range is clamped to
             // one above the smallest value, -1.5e-7 s is cut to one whole unit of 100 ns before
             // 1970, and 0 is 1970 itself.
             const std::int64_t ends[] = {INT64_MIN + 1, kUnixInDc - 100, kUnixInDc};
             if (i < 3)
                 return ends[i];
             // 94 stamps from 2000 on, a quarter of a second apart: sample 3 is 0 and sample 7 is
             // one second.
             if (i < 97)
                 return (i - 3) * 250000000LL;
             // Sample 97 is the last one that can still be turned; the two after it are clamped to
             // the largest value.
             return i == 97 ? 9199999900000000000LL + kUnixInDc : INT64_MAX;
         }},
        {"filetimes",
         {{"x", TypeId::LREAL, [](int i) { return 0.5 * (i + 1); }}},
         n,
         [](int i) { return i * 1000000100LL; }},
    };
    for (const Case& c : cases) {
        // Plain and compressed, each in both byte orders. All four must give the same channels,
        // times and values, so the expectations are not repeated per variant.
        for (const char* variant : {"_c0_le", "_c1_le", "_c0_be", "_c1_be"}) {
            const std::string path = dir / (std::string(c.stem) + variant + ".mat");
            SCOPED_TRACE(path);
            MatFileReader reader;
            Result opened = reader.Open(path);
            QV_ASSERT_OK(opened) << opened.ToString();
            QV_ASSERT_OK(reader.LoadSymbols());
            const std::vector<MatChannelInfo>* channels = reader.FirstChannels();
            ASSERT_NE(channels, nullptr);
            ASSERT_EQ(channels->size(), c.channels.size());
            for (std::size_t k = 0; k < c.channels.size(); ++k) {
                EXPECT_EQ((*channels)[k].Name, c.channels[k].name);
                EXPECT_EQ((*channels)[k].Type, c.channels[k].type);
            }
            std::vector<Collected> samples = ReadAll(reader);
            ASSERT_EQ(samples.size(), c.samples);
            // The sparse logical file has just 3 samples and is left out of the comparison with
            // reads in runs.
            if (c.samples > 10)
                ExpectRunReadsAsOneByOne(reader, samples);
            for (std::uint32_t i = 0; i < c.samples; ++i) {
                EXPECT_EQ(samples[i].timestamp, c.time ? c.time(static_cast<int>(i)) : i + 1) << i;
                std::size_t offset = 0;
                // Walks the channels through the packed image. DINT takes 4 bytes and the other
                // channels 8, and the offset moves on by that amount; an added case with another
                // type needs its own branch here.
                for (std::size_t k = 0; k < c.channels.size(); ++k) {
                    double got = 0;
                    if (c.channels[k].type == TypeId::DINT) {
                        std::int32_t v = 0;
                        std::memcpy(&v, samples[i].image.data() + offset, 4);
                        got = v;
                        offset += 4;
                    } else {
                        std::memcpy(&got, samples[i].image.data() + offset, 8);
                        offset += 8;
                    }
                    EXPECT_EQ(got, c.channels[k].value(static_cast<int>(i))) << c.channels[k].name << " " << i;
                }
            }
        }
    }
    // Nothing to read as channels: said so, not "no files".
    for (const char* stem : {"only_char", "only_cell", "only_struct", "only_object"}) {
        // Two of the four variants stand for the rest, differing in both compression and byte
        // order.
        for (const char* variant : {"_c0_le", "_c1_be"}) {
            const std::string path = dir / (std::string(stem) + variant + ".mat");
            SCOPED_TRACE(path);
            MatFileReader reader;
            Result opened = reader.Open(path);
            // A path to a single file fails at the open itself. A folder with the same file,
            // further down, opens and reports the same reason when its symbols are loaded.
            EXPECT_EQ(opened.Code(), ErrorCode::InvalidFormat);
            EXPECT_NE(opened.ToString().find("has no numeric variable to read as channels"), std::string::npos)
                << opened.ToString();
        }
    }
    ScratchDir folder;
    std::filesystem::copy_file(dir / "only_struct_c0_le.mat", folder / "a.mat");
    MatFileReader reader;
    QV_ASSERT_OK(reader.Open(folder.Path()));
    const Result symbols = reader.LoadSymbols();
    EXPECT_EQ(symbols.Code(), ErrorCode::InvalidFormat);
    EXPECT_NE(symbols.ToString().find("has no numeric variable"), std::string::npos) << symbols.ToString();
    // The script makes this file and prints the mark when h5py can be imported; without it the
    // rest of the test still counts.
    if (made.find("V73") != std::string::npos) {
        MatFileReader v73;
        const Result refused = v73.Open(dir / "v73.mat");
        EXPECT_EQ(refused.Code(), ErrorCode::ServiceNotSupported);
        EXPECT_NE(refused.ToString().find("MAT 7.3 (HDF5) files are not supported"), std::string::npos)
            << refused.ToString();
    }
}

// One variable of each kind to describe: a struct, a struct with a complex field, a cell, text, a
// sparse array, a complex array, a single value and a vector.
const char* const kScipyTypes = R"(
import sys, numpy as np, scipy.io as sio, scipy.sparse as sp
d = sys.argv[1]
v = {
    'st': {'a': np.array([[1, 2, 3, 4]], dtype=np.float32), 'b': 'abc'},
    'sc': {'c': np.array([[1 + 2j, 3 - 4j]])},
    'cell': np.array([[np.array([[1.0]]), 'x']], dtype=object),
    'txt': 'hello',
    'sp': sp.csc_matrix(np.array([[1.0, 0], [0, 2.0]])),
    'z': np.array([[1 + 2j, 3 - 4j, 5j]], dtype=np.complex64),
    'i': np.array([[7]], dtype=np.int16),
    'v': np.array([[1, 2, 3]], dtype=np.uint32),
}
sio.savemat(d + '/types.mat', v)
print('WROTE')
)";

// Whole variables described as types, and the imaginary parts of fields.
TEST(MatReader, VariableTypesAndImaginaryFields) {
    // scripts/install-deps.sh installs python3-scipy: without it the setup is broken.
    ASSERT_TRUE(HaveScipy()) << "scipy is not installed (scripts/install-deps.sh installs python3-scipy)";
    ScratchDir dir;
    ASSERT_NE(RunPython(kScipyTypes, dir.Path()).find("WROTE"), std::string::npos);
    FileStreamBuf buf;
    ASSERT_NE(buf.Open((dir / "types.mat").c_str(), std::ios_base::in | std::ios_base::binary), nullptr);
    MatStreamImageReader reader;
    QV_ASSERT_OK(reader.Open(&buf, 0));
    auto index = [&](const std::string& name) {
        for (std::uint32_t i = 0; i < reader.GetVariables().size(); ++i)
            if (reader.GetVariables()[i].Name == name)
                return i;
        ADD_FAILURE() << "no variable " << name;
        return 0u;
    };
    const Cfg::Type st = reader.VariableType(index("st"));
    EXPECT_EQ(st.Id, TypeId::OBJECT);
    EXPECT_EQ(st.Name, "st");
    ASSERT_EQ(st.MemberInfos.size(), 2u);
    // The first field is a row of 4 singles, 16 bytes at offset 0. The text of 3 characters
    // follows at 16 without padding, which makes the whole type 19 bytes.
    EXPECT_EQ(st.MemberInfos[0].Name, "a");
    EXPECT_EQ(st.MemberInfos[0].Id, TypeId::REAL);
    EXPECT_EQ(st.MemberInfos[0].Size, 16u);
    EXPECT_EQ(st.MemberInfos[0].Offset, 0u);
    EXPECT_EQ(st.MemberInfos[1].Id, TypeId::STRING);
    EXPECT_EQ(st.MemberInfos[1].Size, 3u);
    EXPECT_EQ(st.MemberInfos[1].Offset, 16u);
    EXPECT_EQ(st.Size, 19u);
    EXPECT_EQ(reader.VariableType(index("cell")).Name, "cell");
    EXPECT_TRUE(reader.VariableType(index("txt")).IsString());
    const Cfg::Type z = reader.VariableType(index("z"));
    EXPECT_TRUE(z.IsArray());
    // Three complex singles; each takes 8 bytes, 4 for the real and 4 for the imaginary part.
    EXPECT_EQ(z.Size, 3u * 8u);
    EXPECT_EQ(reader.VariableType(index("v")).Size, 12u);
    EXPECT_EQ(reader.VariableType(index("i")).Id, TypeId::INT);
    // The sparse array is 2 by 2 with two values stored. Its size is that of the stored values, 16
    // bytes, not the 32 of the full matrix.
    EXPECT_EQ(reader.VariableType(index("sp")).Size, 16u);
    // An index beyond the variables gives a default type, no error.
    EXPECT_EQ(reader.VariableType(999).Id, Cfg::Type().Id);
    // The imaginary part of a complex field.
    Bytes imag;
    QV_ASSERT_OK(reader.ReadSubVariableImagData(index("sc"), 0, imag));
    ASSERT_EQ(imag.size(), 16u);
    double parts[2];
    std::memcpy(parts, imag.data(), 16);
    // The field holds 1+2j and 3-4j, and this call gives the imaginary parts alone, in order.
    EXPECT_EQ(parts[0], 2.0);
    EXPECT_EQ(parts[1], -4.0);
    // Three refusals with a text each: a field that is real, a field number out of range, and a
    // variable number out of range. The struct index is checked before the field, as the last call
    // has a valid field number.
    EXPECT_EQ(reader.ReadSubVariableImagData(index("st"), 0, imag).Message(), "Sub-variable has no imaginary data.");
    EXPECT_EQ(reader.ReadSubVariableImagData(index("sc"), 5, imag).Message(), "Sub-variable index out of range.");
    EXPECT_EQ(reader.ReadSubVariableImagData(999, 0, imag).Message(), "Variable index out of range.");
}

// ---- hostile files ----------------------------------------------------------------------------

Bytes Header() {
    // The first 116 bytes of a MAT header are free text, so blanks will do. The version 0x0100 is
    // stored low byte first, and the two letters after it are the little-endian mark.
    Bytes b(128, ' ');
    b[124] = 0;
    b[125] = 1;
    b[126] = 'I';
    b[127] = 'M';
    return b;
}

// The head of a miMATRIX (flags, 2 dims, 1-char name) with the given class.
Bytes MatrixHead(std::uint8_t cls, std::int32_t rows, std::int32_t cols, std::uint32_t bodyBytes) {
    // Gives exactly 48 bytes, and other helpers and tests patch it at fixed places: the number of
    // stored values of a sparse array at 20, the byte count of the dimensions at 28, the name tag
    // at 40 and the name at 44. Adding or moving a part here means changing all of them.
    Bytes b;
    Put32(b, miMATRIX);
    // The matrix tag does not count its own 8 bytes, hence 40 for the rest of the head. The caller
    // passes the size of what it will append, tags and padding included, and nothing here checks
    // that it does.
    Put32(b, 40 + bodyBytes);
    Put32(b, miUINT32);
    Put32(b, 8);
    Put32(b, cls);
    Put32(b, 0);
    Put32(b, miINT32);
    Put32(b, 8);
    Put32(b, static_cast<std::uint32_t>(rows));
    Put32(b, static_cast<std::uint32_t>(cols));
    // The one-character name fits a small element: length 1 in the upper half, type in the lower,
    // then the character and three bytes of padding.
    Put32(b, (1u << 16) | miINT8);
    b.push_back('x');
    b.insert(b.end(), 3, 0);
    return b;
}

// The stream ends with this function. Afterwards a test may ask for what the reader keeps itself,
// such as the variables, the names left out or data already inflated; whoever reads samples from
// the file keeps its own stream.
Result OpenBytes(const Bytes& file, MatStreamImageReader& reader) {
    StringBuf buf(file);
    return reader.Open(&buf, 0);
}

TEST(MatReader, HostileFilesEndInErrors) {
    {
        // Cells nested 100000 deep.
        const int depth = 100000;
        Bytes body;
        std::vector<Bytes> levels;
        // The innermost matrix is an empty array of doubles: the head and one tag for 0 bytes of
        // values, 56 bytes in all.
        Bytes inner = MatrixHead(mxDOUBLE_CLASS, 0, 0, 8);
        Put32(inner, miDOUBLE);
        Put32(inner, 0);
        Bytes file = Header();
        // Sizes from the inside out: every level adds one 48-byte head.
        std::vector<std::uint32_t> sizes(depth);
        // Each cell has to state the size of all it holds, so the sizes are found from the inside
        // out: the innermost cell holds 56 bytes, the one around it 104, and so on by 48. The
        // heads are then written from the outside in.
        std::uint32_t size = static_cast<std::uint32_t>(inner.size());
        for (int i = depth - 1; i >= 0; --i) {
            sizes[i] = size;
            size += 48;
        }
        file.reserve(128 + size);
        for (int i = 0; i < depth; ++i) {
            Bytes head = MatrixHead(mxCELL_CLASS, 1, 1, sizes[i]);
            file.insert(file.end(), head.begin(), head.end());
        }
        file.insert(file.end(), inner.begin(), inner.end());
        MatStreamImageReader reader;
        Result r = OpenBytes(file, reader);
        // Every size in this file is consistent, so nothing but the depth can make it fail. A
        // reader that called itself once per level without a limit would use up its stack on
        // 100,000 levels.
        EXPECT_EQ(r.Code(), ErrorCode::InvalidData);
        EXPECT_NE(r.ToString().find("Failed to parse miMATRIX subelements."), std::string::npos) << r.ToString();
    }
    {
        // Counts beyond their element: dimensions, a name, char data.
        for (int which = 0; which < 3; ++which) {
            Bytes file = Header();
            // A text of 1 by 5 characters. Its body is 16 bytes: the tag and 5 characters padded
            // to 8. Each of the three rounds then spoils one count.
            Bytes m = MatrixHead(mxCHAR_CLASS, 1, 5, 16);
            if (which == 0)
                std::memcpy(m.data() + 28, "\xFF\xFF\xFF\x7F", 4);
            if (which == 1) {
                // The small name element claims 65535 bytes, where the form has room for 4.
                const std::uint32_t bad = (0xFFFFu << 16) | miINT8;
                std::memcpy(m.data() + 40, &bad, 4);
            }
            Put32(m, miUTF8);
            // In the last round the text claims 2^31 bytes in an element of 16; used as a signed
            // number the count would be negative.
            Put32(m, which == 2 ? 0x80000000u : 5);
            m.insert(m.end(), {'h', 'e', 'l', 'l', 'o', 0, 0, 0});
            file.insert(file.end(), m.begin(), m.end());
            MatStreamImageReader reader;
            EXPECT_EQ(OpenBytes(file, reader).Code(), ErrorCode::InvalidData) << which;
        }
    }
    {
        // A top-level element that claims more bytes than the file has.
        Bytes file = Header();
        Put32(file, miMATRIX);
        // The size is close to the top of 32 bits, so adding a tag or padding to it in 32 bits
        // would wrap to a small number. Only 40 bytes follow.
        Put32(file, 0xFFFFFFF0u);
        file.insert(file.end(), 40, 0);
        MatStreamImageReader reader;
        Result r = OpenBytes(file, reader);
        EXPECT_NE(r.ToString().find("Truncated miMATRIX element."), std::string::npos) << r.ToString();
    }
}

// A file whose header names the layout, then the given variables.
Bytes LayoutFile(const char* layout, std::initializer_list<Bytes> variables) {
    // The layout is named in the free text of the header, which is where the library's own files
    // carry it. With an empty name the text stays valid and the file is read as one of another
    // program. The copy has no terminator, so the blanks of the header follow.
    Bytes file = Header();
    const std::string text = std::string("MATLAB 5.0 MAT-file, QvMeas ") + layout;
    std::memcpy(file.data(), text.data(), text.size());
    for (const Bytes& v : variables)
        file.insert(file.end(), v.begin(), v.end());
    return file;
}

// A real matrix, named "x" unless told, whose values are stored as the given
// type and bytes.
Bytes MatrixVariable(std::int32_t rows, std::int32_t cols, std::uint32_t type, const Bytes& values, char name = 'x') {
    // Rounds up to the next multiple of 8: 6 bytes of values take 8, and 48 stay 48. The tag of
    // the values states the true count, and the matrix tag the padded one.
    const std::uint32_t padded = (static_cast<std::uint32_t>(values.size()) + 7) & ~7u;
    // The class is double whatever type the values are stored in. This makes files such as a
    // matrix of doubles stored as single bytes, the way other writers narrow values.
    Bytes m = MatrixHead(mxDOUBLE_CLASS, rows, cols, 8 + padded);
    m[44] = static_cast<std::uint8_t>(name);
    Put32(m, type);
    Put32(m, static_cast<std::uint32_t>(values.size()));
    m.insert(m.end(), values.begin(), values.end());
    m.resize(m.size() + padded - values.size(), 0);
    return m;
}

Bytes Compressed(const Bytes& variable) {
    // compressBound gives the most the result can take; compress2 then sets the size to what was
    // used, and the buffer is cut to it. The whole variable is packed with its own tag, and the
    // outer tag counts the packed bytes, with no padding behind them.
    uLongf size = compressBound(variable.size());
    Bytes packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, variable.data(), variable.size(), 6), Z_OK);
    packed.resize(size);
    Bytes out;
    Put32(out, miCOMPRESSED);
    Put32(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// A text channel of the library's Batch files, as older files hold it (one
// byte per character) and as they are written now (UTF-16 units): the same
// UTF-8 texts.
TEST(MatReader, TextChannelsOfOneByteAndOfUtf16Characters) {
    Bytes values(16);
    const double v[2] = {1.5, 2.5};
    std::memcpy(values.data(), v, 16);
    // Builds a char matrix of 2 rows by 3 columns named "s", with the characters stored in the
    // given type. The byte count of the values is 6 for single bytes and 12 for 16-bit units, so
    // the padding differs while the dimensions are the same.
    auto text = [](std::uint32_t type, const Bytes& chars) {
        const std::uint32_t padded = (static_cast<std::uint32_t>(chars.size()) + 7) & ~7u;
        Bytes m = MatrixHead(mxCHAR_CLASS, 2, 3, 8 + padded);
        m[44] = 's';
        Put32(m, type);
        Put32(m, static_cast<std::uint32_t>(chars.size()));
        m.insert(m.end(), chars.begin(), chars.end());
        m.resize(m.size() + padded - chars.size(), 0);
        return m;
    };
    // Rows "abc" and "d\xE4" (column by column); in UTF-16 the second row
    // is "d", U+00E4 and a zero.
    const Bytes oneByte = text(miUTF8, {'a', 'd', 'b', 'e', 'c', 'f'});
    const Bytes utf16 = text(miUTF16, {'a', 0, 'd', 0, 'b', 0, 0xE4, 0, 'c', 0, 0, 0});
    for (const auto& [file, second] :
         {std::pair{LayoutFile("Batch", {MatrixVariable(2, 1, miDOUBLE, values, 'v'), oneByte}), std::string("def")},
          std::pair{LayoutFile("Batch", {MatrixVariable(2, 1, miDOUBLE, values, 'v'), utf16}),
                    std::string("d\xC3\xA4")}}) {
        SCOPED_TRACE(second);
        StringBuf buf(file);
        MatStreamImageReader reader;
        QV_ASSERT_OK(reader.Open(&buf, 0));
        ASSERT_EQ(reader.GetChannels().size(), 2u);
        EXPECT_EQ(reader.GetChannels()[1].Type, TypeId::STRING);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 2u);
        // The double takes the first 8 bytes of a sample and the text starts behind it. Three
        // bytes are compared, which is also the length in UTF-8 of the second text, a letter and a
        // character of two bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[0].image.data() + 8), 3), "abc");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[1].image.data() + 8), 3), second);
    }
}

// Dimensions cost a few bytes to declare: a file is refused at opening when
// they claim more than it stores, before channels or images are made from
// them (a 240-byte file used to enumerate a million channels).
TEST(MatReader, DeclaredDimensionsMustBeStored) {
    const Bytes sixDoubles(48, 0);
    // More than 3 million doubles declared, about 25 MB, with room for six. The check must use the
    // product of the dimensions, as the 3 rows alone would be covered.
    const Bytes hostile = MatrixVariable(3, 1048578, miDOUBLE, sixDoubles);
    // Empty matrices store everything they declare, namely nothing, so the check of sizes lets
    // them pass. What stops them is the limit on channels or the rule that an empty array gives
    // none.
    const Bytes noData = MatrixHead(mxDOUBLE_CLASS, 0, 500000, 0);
    const Bytes noSamples = MatrixVariable(200000, 0, miDOUBLE, {});
    Bytes data = noSamples;
    // Renames the variable to "data", the name the Streaming layout uses. The tag is changed too,
    // to length 4 in its upper half; the four characters take up the padding, so the size of the
    // head stays the same.
    std::memcpy(data.data() + 44, "data", 4);
    std::memcpy(data.data() + 40, "\x01\x00\x04\x00", 4);  // 4-byte name
    // A cell array named as the time variable, with a million elements declared and no content.
    Bytes cellTime = MatrixHead(mxCELL_CLASS, 1, 1000000, 0);
    cellTime[44] = 't';
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"3 x 1048578 doubles in 48 bytes", LayoutFile("", {hostile}), "declares 3 x 1048578 elements"},
        {"the same, compressed", LayoutFile("", {Compressed(hostile)}), "declares 3 x 1048578 elements"},
        {"1000000 x 2 doubles in 8 bytes", LayoutFile("", {MatrixVariable(1000000, 2, miDOUBLE, Bytes(8, 0))}),
         "stores only 8 data bytes"},
        {"500000 empty columns", LayoutFile("", {noData}), nullptr},
        {"200000 empty streaming rows", LayoutFile("Streaming", {data}), "too many channels"},
        {"200000 empty directory rows",
         LayoutFile("Directory", {MatrixVariable(1, 1, miDOUBLE, Bytes(8, 0), 't'), noSamples}), "too many channels"},
        {"a million samples counted from an empty cell", LayoutFile("Directory", {cellTime}),
         "declares more samples than it stores"},
        // Empty arrays give no channel (and no samples): named as left out.
        {"2000000000 samples of an empty matrix", LayoutFile("", {MatrixVariable(2000000000, 0, miDOUBLE, {})}),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatStreamImageReader reader;
        Result r = OpenBytes(c.file, reader);
        // No message means that the open must succeed: the array is named as left out, and there
        // are no channels and no samples.
        if (c.message == nullptr) {
            QV_EXPECT_OK(r) << r.ToString();
            EXPECT_EQ(reader.GetSampleCount(), 0u);
            ASSERT_EQ(reader.LeftOutVariables().size(), 1u);
            EXPECT_NE(reader.LeftOutVariables()[0].find("(no elements)"), std::string::npos);
            EXPECT_TRUE(reader.GetChannels().empty());
            continue;
        }
        EXPECT_EQ(r.Code(), ErrorCode::InvalidData);
        EXPECT_NE(r.ToString().find(c.message), std::string::npos) << r.ToString();
        // A refused file leaves no channels behind from the part that was read.
        EXPECT_TRUE(reader.GetChannels().empty());
    }
}

// Matrices whose data covers their dimensions read as one channel per
// column, also when the writer narrowed the values to a smaller type.
TEST(MatReader, StoredMatricesReadAsColumns) {
    Bytes doubles(48);
    for (int i = 0; i < 6; ++i) {
        const double v = i + 1;
        std::memcpy(doubles.data() + 8 * i, &v, 8);
    }
    // The same values 1 to 6, one byte each. Class and dimensions are those of the doubles, so the
    // samples must come back as doubles too.
    const Bytes narrowed = {1, 2, 3, 4, 5, 6};
    for (const Bytes& m : {MatrixVariable(3, 2, miDOUBLE, doubles), MatrixVariable(3, 2, miUINT8, narrowed),
                           Compressed(MatrixVariable(3, 2, miDOUBLE, doubles))}) {
        const Bytes file = LayoutFile("", {m});
        StringBuf buf(file);
        MatStreamImageReader reader;
        QV_ASSERT_OK(reader.Open(&buf, 0));
        EXPECT_EQ(reader.GetStrategy(), MatReadStrategy::Matrix);
        ASSERT_EQ(reader.GetChannels().size(), 2u);
        EXPECT_EQ(reader.GetChannels()[1].Name, "x_col2");
        std::vector<Collected> samples = ReadAll(reader);
        ASSERT_EQ(samples.size(), 3u);
        double v[2];
        ASSERT_EQ(samples[2].image.size(), 16u);
        std::memcpy(v, samples[2].image.data(), 16);
        // The columns are 1 2 3 and 4 5 6, so the last sample is 3 and 6.
        EXPECT_EQ(v[0], 3.0);
        EXPECT_EQ(v[1], 6.0);
    }
}

// A file of one sparse array ("x") with the given parts; nzmax is the
// number of values.
Bytes SparseFile(std::int32_t rows, std::int32_t cols, const std::vector<std::int32_t>& ir,
                 const std::vector<std::int32_t>& jc, const std::vector<double>& pr) {
    Bytes body;
    // Appends one element: type, byte count, data and padding to 8 bytes. The count leaves the
    // padding out. The second modulo keeps data that already fill a multiple of 8 from getting 8
    // more bytes.
    auto part = [&](std::uint32_t type, const void* data, std::size_t bytes) {
        Put32(body, type);
        Put32(body, static_cast<std::uint32_t>(bytes));
        const auto* p = static_cast<const std::uint8_t*>(data);
        body.insert(body.end(), p, p + bytes);
        body.insert(body.end(), (8 - bytes % 8) % 8, 0);
    };
    // The order is fixed by the format: row numbers, column starts, values.
    part(miINT32, ir.data(), ir.size() * 4);
    part(miINT32, jc.data(), jc.size() * 4);
    part(miDOUBLE, pr.data(), pr.size() * 8);
    Bytes m = MatrixHead(mxSPARSE_CLASS, rows, cols, static_cast<std::uint32_t>(body.size()));
    const auto nzmax = static_cast<std::uint32_t>(pr.size());
    // For a sparse array the second flags word holds how many values there is room for; the head
    // function has left it at 0.
    std::memcpy(m.data() + 20, &nzmax, 4);
    m.insert(m.end(), body.begin(), body.end());
    Bytes file = Header();
    file.insert(file.end(), m.begin(), m.end());
    return file;
}

// A dense expansion must be in proportion to what the sparse array stores:
// a square array with a value per column expands, a tiny file that claims
// 8000 x 8000 elements (512 MB of doubles) is refused.
TEST(MatReader, DenseExpansionFollowsTheStoredData) {
    {
        constexpr std::int32_t n = 2000;
        // One value per column on the diagonal. The row numbers have one entry per value. The
        // column starts have one more entry than there are columns: column i holds the values from
        // jc[i] up to jc[i + 1], so the first is 0 and the last is the total.
        std::vector<std::int32_t> ir(n), jc(n + 1);
        std::vector<double> pr(n);
        for (std::int32_t i = 0; i < n; ++i) {
            ir[i] = i;
            jc[i + 1] = i + 1;
            pr[i] = i + 0.5;
        }
        const Bytes file = SparseFile(n, n, ir, jc, pr);
        StringBuf buf(file);
        MatStreamImageReader reader;
        QV_ASSERT_OK(reader.Open(&buf, 0));
        std::vector<double> dense;
        QV_ASSERT_OK(reader.ReadVariableDenseData(0, dense));
        // 2,000 stored values become 4,000,000 doubles, 32 MB. The size alone is thus no ground
        // for refusal; what counts is its relation to the stored data.
        ASSERT_EQ(dense.size(), std::size_t{n} * n);
        EXPECT_EQ(dense[0], 0.5);
        EXPECT_EQ(dense[1], 0.0);
        EXPECT_EQ(dense[std::size_t{n} * n - 1], n - 0.5);
    }
    {
        const Bytes file = SparseFile(8000, 8000, {0}, {0, 1}, {1.0});
        StringBuf buf(file);
        MatStreamImageReader reader;
        QV_ASSERT_OK(reader.Open(&buf, 0));
        // Holds a value beforehand to show that the refusal leaves the caller's vector as it was.
        std::vector<double> dense{7.0};
        Result r = reader.ReadVariableDenseData(0, dense);
        EXPECT_EQ(r.Code(), ErrorCode::InvalidData) << r.ToString();
        EXPECT_EQ(dense, std::vector<double>{7.0});
    }
}

// A compressed variable inflates into the room its element's tag gives,
// and a stream holding more than the tag says (bytes after the element) or
// less is read as before: the element read whole, the tail left alone, or
// the variable left out as cut short.
TEST(MatReader, InflatedVariablesReadWhateverTheirTagsSay) {
    constexpr std::uint32_t kValues = 1000;
    struct Case {
        const char* name;
        std::uint32_t tail;     // bytes after the element in the stream
        std::uint32_t claimed;  // bytes the element's tag claims beyond its own
        bool inflated;
    };
    const Case cases[] = {
        {"exact", 0, 0, true},
        {"tail", 40000, 0, true},
        {"short", 0, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag inside the compressed stream claims the value tag, 8,000 bytes of values and, in
        // the last case, 8 bytes that the stream does not have.
        Bytes raw = MatrixHead(mxDOUBLE_CLASS, 1, kValues, 8 + kValues * 8 + c.claimed);
        Put32(raw, miDOUBLE);
        Put32(raw, kValues * 8);
        for (std::uint32_t k = 0; k < kValues; ++k) {
            const double v = 0.5 * k - 7;
            const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
            raw.insert(raw.end(), p, p + 8);
        }
        // Bytes behind the element inside the same compressed stream; the element's tag does not
        // count them.
        raw.resize(raw.size() + c.tail, 0);
        uLongf packedSize = compressBound(raw.size());
        Bytes packed(packedSize);
        ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), raw.size(), 6), Z_OK);
        packed.resize(packedSize);
        Bytes file = Header();
        Put32(file, miCOMPRESSED);
        Put32(file, static_cast<std::uint32_t>(packed.size()));
        file.insert(file.end(), packed.begin(), packed.end());
        MatStreamImageReader reader;
        (void)OpenBytes(file, reader);
        ASSERT_EQ(reader.GetVariables().size(), 1u);
        // The flag is cleared when the variable has been inflated. A variable that failed stays in
        // the list with the flag set, which is why the number of variables is 1 in every case.
        EXPECT_EQ(!reader.GetVariables()[0].Compressed, c.inflated);
        if (!c.inflated)
            continue;
        std::vector<std::uint8_t> bytes;
        QV_ASSERT_OK(reader.ReadVariableData(0, bytes));
        ASSERT_EQ(bytes.size(), kValues * 8u);
        for (std::uint32_t k = 0; k < kValues; ++k) {
            double v = 0;
            std::memcpy(&v, bytes.data() + 8 * k, 8);
            ASSERT_EQ(v, 0.5 * k - 7) << k;
        }
    }
}

TEST(MatReader, InflatedImagesAreBoundedInTotal) {
    // Ten compressed vectors against a total: those that fit are held
    // whole; a vector the held ones leave no room for is inflated as it is
    // read, holding only its buffers; what does not fit even so is left out
    // instead of growing memory without end (the same rule holds at the
    // default total of 1 GiB). 2 MiB each against 8 MiB: three held, one
    // read as it inflates, the rest left out; 16 MiB each against 64 MiB:
    // three held, the other seven read as they inflate.
    struct Row {
        std::uint32_t values;  // doubles
        std::uint32_t limit;
        int opened;
    };
    // The first pair is 262,144 doubles, 2 MiB, under a limit of 8 MiB; the second is 2,097,152
    // doubles, 16 MiB, under 64 MiB. The last number is how many of the ten vectors can be read.
    for (const Row row : {Row{256u << 10, 8u << 20, 4}, Row{2u << 20, 64u << 20, 10}}) {
        const std::uint32_t values = row.values;
        SCOPED_TRACE(values);
        Bytes raw = MatrixHead(mxDOUBLE_CLASS, 1, static_cast<std::int32_t>(values), 8 + values * 8);
        Put32(raw, miDOUBLE);
        Put32(raw, values * 8);
        // All values are 0, so each vector packs to a small fraction of its size and the file
        // stays small while the inflated total does not.
        raw.resize(raw.size() + values * 8ull, 0);
        uLongf packedSize = compressBound(raw.size());
        Bytes packed(packedSize);
        ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), raw.size(), 1), Z_OK);
        packed.resize(packedSize);
        // Swapping with an empty vector gives the memory back at once; clear would keep the block.
        Bytes().swap(raw);
        Bytes file = Header();
        for (int i = 0; i < 10; ++i) {
            Put32(file, miCOMPRESSED);
            Put32(file, static_cast<std::uint32_t>(packed.size()));
            file.insert(file.end(), packed.begin(), packed.end());
        }
        MatStreamImageReader reader;
        // Set before the open, because that is when the variables are inflated and the total is
        // used up.
        reader.SetTotalInflateLimit(row.limit);
        StringBuf buf(file);
        QV_ASSERT_OK(reader.Open(&buf, 0));
        int inflated = 0;
        for (const MatVariable& v : reader.GetVariables())
            inflated += v.Compressed ? 0 : 1;
        EXPECT_EQ(inflated, row.opened);
        std::vector<std::uint8_t> bytes;
        // Takes the last vector that opened, one that is not held in memory, and so inflates it
        // now from the file. The stream must still be alive for this.
        QV_ASSERT_OK(reader.ReadVariableData(static_cast<std::uint32_t>(row.opened - 1), bytes));
        EXPECT_EQ(bytes, Bytes(values * 8ull, 0));
        // A stream cut short is refused at the open as a whole, not read in
        // part later.
        Bytes cut = Header();
        // The tag states the halved size, so the file itself is consistent and the fault lies
        // within the compressed stream, which stops before its end.
        Put32(cut, miCOMPRESSED);
        Put32(cut, static_cast<std::uint32_t>(packed.size() / 2));
        cut.insert(cut.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
        MatStreamImageReader refused;
        StringBuf cutBuf(cut);
        (void)refused.Open(&cutBuf, 0);
        ASSERT_EQ(refused.GetVariables().size(), 1u);
        EXPECT_TRUE(refused.GetVariables()[0].Compressed);
        EXPECT_TRUE(refused.GetChannels().empty());
    }
}

// A file of another program cut after its first variables, in the tag of
// the next (1, 4 or 7 of its 8 bytes), or ending in a tag whose data the
// file does not hold, reads the whole variables and names the tail among
// the variables left out, plain or compressed; one that ends with a whole
// variable names nothing. A file of the library's Streaming layout, whose
// stopped writer leaves such a tail by design, names nothing either. A
// top-level element that is no matrix is named too.
TEST(MatReader, BytesAfterTheLastWholeVariableAreNamed) {
    Bytes values;
    for (const double v : {1.0, 2.0, 3.0, 4.0})
        values.insert(values.end(), reinterpret_cast<const std::uint8_t*>(&v),
                      reinterpret_cast<const std::uint8_t*>(&v) + 8);
    const Bytes x = MatrixVariable(1, 4, miDOUBLE, values, 'x');
    const Bytes y = MatrixVariable(1, 4, miDOUBLE, values, 'y');
    // A tag that claims 1,000 bytes with 4 behind it, 12 bytes altogether.
    Bytes otherTag;
    Put32(otherTag, miINT8);
    Put32(otherTag, 1000);
    otherTag.resize(12, 0);
    for (const bool compressed : {false, true}) {
        const Bytes z = compressed ? Compressed(MatrixVariable(1, 4, miDOUBLE, values, 'z'))
                                   : MatrixVariable(1, 4, miDOUBLE, values, 'z');
        struct Case {
            const char* name;
            Bytes tail;
        };
        // The tails are the first bytes of a real third variable, so the type and size they begin
        // with are those of a plain or a compressed element, depending on the round.
        const Case cases[] = {
            {"whole", {}},
            {"one byte of a tag", Bytes(z.begin(), z.begin() + 1)},
            {"half a tag", Bytes(z.begin(), z.begin() + 4)},
            {"a tag one byte short", Bytes(z.begin(), z.begin() + 7)},
            {"a tag whose data are missing", otherTag},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed" : ""));
            Bytes file = Header();
            for (const Bytes* v : {&x, &y})
                file.insert(file.end(), v->begin(), v->end());
            // The position where the tail starts, which the message repeats: 128 for the header
            // and 88 for each variable, so 304.
            const std::size_t at = file.size();
            file.insert(file.end(), c.tail.begin(), c.tail.end());
            MatStreamImageReader reader;
            QV_ASSERT_OK(OpenBytes(file, reader));
            ASSERT_EQ(reader.GetChannels().size(), 2u);
            EXPECT_EQ(reader.GetSampleCount(), 4u);
            const std::vector<std::string> want =
                c.tail.empty()
                    ? std::vector<std::string>()
                    : std::vector<std::string>{"'the " + std::to_string(c.tail.size()) + " bytes at byte " +
                                               std::to_string(at) + "' (no whole element: the file is cut short)"};
            EXPECT_EQ(reader.LeftOutVariables(), want);
        }
    }
    Bytes streaming = WriteFile(MatLayout::Streaming, Rows(5));
    streaming.insert(streaming.end(), 5, 0x11);
    MatStreamImageReader reader;
    QV_ASSERT_OK(OpenBytes(streaming, reader));
    EXPECT_EQ(reader.GetSampleCount(), 5u);
    EXPECT_TRUE(reader.LeftOutVariables().empty());
    // A top-level element of another type than a matrix (its tag damaged)
    // holds no variable: the others read, and it is named.
    Bytes file = Header();
    for (const Bytes* v : {&x, &y})
        file.insert(file.end(), v->begin(), v->end());
    // Changes the type in the tag of the first variable from a matrix to 0 and leaves its size
    // alone. The reader can therefore step over it and find the second one.
    file[128] = 0;
    MatStreamImageReader damaged;
    QV_ASSERT_OK(OpenBytes(file, damaged));
    EXPECT_EQ(damaged.GetChannels().size(), 1u);
    EXPECT_EQ(damaged.LeftOutVariables(),
              std::vector<std::string>{"'the element at byte 128' (of MAT data type 0, which holds no variable)"});
}

// Time stamps are read from doubles (seconds) and 64-bit integers; a time
// variable stored in another type (as other writers narrow integer-valued
// arrays, or save single or integer times) is not read as times, and the
// reader says so among the variables left out instead of numbering the
// samples without a word.
TEST(MatReader, TimeStampsStoredInAnotherTypeAreNamed) {
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes values;  // 0, 1, 2, 3 in that type
        bool read;
    };
    // Gives 0, 1, 2, 3 as bytes of the argument's type, so the type of the zero passed in selects
    // how the values are stored.
    const auto as = [](auto zero) {
        Bytes b;
        for (int i = 0; i < 4; ++i) {
            const decltype(zero) v = static_cast<decltype(zero)>(i);
            b.insert(b.end(), reinterpret_cast<const std::uint8_t*>(&v),
                     reinterpret_cast<const std::uint8_t*>(&v) + sizeof v);
        }
        return b;
    };
    const Case cases[] = {
        {"doubles", miDOUBLE, as(0.0), true},
        {"32-bit integers", miINT32, as(std::int32_t{0}), false},
        {"bytes", miUINT8, as(std::uint8_t{0}), false},
        {"singles", miSINGLE, as(0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Header();
        for (const Bytes& v :
             {MatrixVariable(4, 1, c.type, c.values, 't'), MatrixVariable(4, 1, miDOUBLE, as(0.0), 'x')})
            file.insert(file.end(), v.begin(), v.end());
        MatStreamImageReader reader;
        StringBuf buf(file);
        QV_ASSERT_OK(reader.Open(&buf, 0));
        ASSERT_EQ(reader.GetChannels().size(), 1u);
        ASSERT_EQ(reader.GetSampleCount(), 4u);
        QV_ASSERT_OK(reader.Reset());
        std::vector<std::int64_t> times;
        while (true) {
            const ResultOr<bool> more = reader.Next();
            QV_ASSERT_OK(more.GetResult());
            if (!*more)
                break;
            times.push_back(reader.CurrentTimestamp());
        }
        ASSERT_EQ(times.size(), 4u);
        if (c.read) {
            // Seconds become nanoseconds, so neighbours are 1,000,000,000 apart.
            EXPECT_EQ(times[1] - times[0], 1000000000);
            EXPECT_TRUE(reader.LeftOutVariables().empty());
            continue;
        }
        // Without times the samples are numbered from 1, which differs from the stored 0, 1, 2, 3
        // and so shows that the variable was not used.
        EXPECT_EQ(times, (std::vector<std::int64_t>{1, 2, 3, 4}));
        ASSERT_EQ(reader.LeftOutVariables().size(), 1u);
        // Searching backwards from position 0 finds the text at the very start or not at all, so
        // this tests the beginning and leaves the rest of the message open.
        EXPECT_EQ(reader.LeftOutVariables()[0].rfind("'t' (time stamps of class double stored as MAT data type " +
                                                         std::to_string(c.type) + ", which are not read as times",
                                                     0),
                  0u)
            << reader.LeftOutVariables()[0];
    }
}

// A time vector of seconds is turned into the stamps MatSecondsToDcTime
// gives each value alone, with the widest vector path and without, the
// odd values (fractions to cut toward zero on either side of 1970, NaN,
// infinities, values at and beyond the years a stamp holds) among the
// first values or the last few; and a range read takes a run's samples up
// to the first stamped outside it, as one by one.
TEST(MatReader, TimeVectorsOfSecondsTurnAsEachValueAlone) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Each value is computed from its index, so rounding errors do not add up along the vector.
    const auto climbing = [](std::size_t n, double first, double step) {
        std::vector<double> t;
        for (std::size_t k = 0; k < n; ++k)
            t.push_back(first + step * static_cast<double>(k));
        return t;
    };
    // Works on its own copy, so the vector passed in can serve for the next case.
    const auto with = [](std::vector<double> t, std::size_t at, double value) {
        t[at] = value;
        return t;
    };
    // 37 is odd, so vector paths that take 2, 4 or 8 values at a time leave a last one over. The
    // cases below put odd values at index 36, which is that remainder, and at 34 and 35 close to
    // it, as well as near the start.
    const std::vector<double> year = climbing(37, 1767225600.123456789, 0.001);
    const std::vector<double> cases[] = {
        year,
        climbing(3, 1767225600.5, 1.0),
        climbing(1, -3.25, 0.0),
        {0.12345678, -1.5e-7, -0.5e-7, 1e-9, -0.0, 4.9e-324, -12.34567891, 3.999999999e-7, 1.0, -1.0, 0.0},
        {-8199999900.0, 9199999900.0, -8.19e9, 9.19e9, 1e5, -1e5, 7.0, -7.0},
        with(year, 2, kNaN),
        with(year, 36, kNaN),
        with(year, 34, kInf),
        with(year, 5, -kInf),
        with(year, 0, 9.2e9),
        with(year, 35, -8.2e9),
        with(year, 9, -8.2766e9),
        with(year, 20, 1e300),
        climbing(13, 1767225600.0, -0.25),
    };
    const bool wideBefore = Detail::WideColumnReads(true);
    for (const bool wide : {true, false}) {
        Detail::WideColumnReads(wide);
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            SCOPED_TRACE(testing::Message() << (wide ? "wide" : "baseline") << ", case " << c);
            const std::vector<double>& seconds = cases[c];
            const auto n = static_cast<std::int32_t>(seconds.size());
            Bytes t(seconds.size() * 8), x(seconds.size() * 8);
            std::memcpy(t.data(), seconds.data(), t.size());
            for (std::size_t k = 0; k < seconds.size(); ++k) {
                // The channel is ten times the sample number, so a stamp paired with the wrong
                // sample is noticed even where stamps are equal.
                const double v = 10.0 * static_cast<double>(k);
                std::memcpy(x.data() + 8 * k, &v, 8);
            }
            Bytes file = Header();
            for (const Bytes& v : {MatrixVariable(n, 1, miDOUBLE, t, 't'), MatrixVariable(n, 1, miDOUBLE, x, 'x')})
                file.insert(file.end(), v.begin(), v.end());
            MatStreamImageReader reader;
            StringBuf buf(file);
            QV_ASSERT_OK(reader.Open(&buf, 0));
            ASSERT_EQ(reader.GetSampleCount(), seconds.size());
            std::vector<std::int64_t> want;
            // The expected stamps come from the conversion of single values, whose own results are
            // checked against fixed numbers in a separate test.
            for (const double s : seconds)
                want.push_back(MatSecondsToDcTime(s));
            QV_ASSERT_OK(reader.Reset());
            for (std::size_t k = 0; k < seconds.size(); ++k) {
                const ResultOr<bool> more = reader.Next();
                QV_ASSERT_OK(more.GetResult());
                ASSERT_TRUE(*more);
                EXPECT_EQ(reader.CurrentTimestamp(), want[k]) << "sample " << k << ", " << seconds[k] << " s";
                double value;
                std::memcpy(&value, reader.CurrentData(0), 8);
                EXPECT_EQ(value, 10.0 * static_cast<double>(k));
            }
            // Ranges that start right after the smallest stamp or end right before the largest cut
            // out exactly the odd values. With a single sample, or stamps that are all equal, they
            // are inverted and hold nothing.
            const auto [low, high] = std::minmax_element(want.begin(), want.end());
            const std::pair<std::int64_t, std::int64_t> ranges[] = {{INT64_MIN, INT64_MAX}, {*low, *high},
                                                                    {*low + 1, *high},      {*low, *high - 1},
                                                                    {want[0], want[0]},     {want.back(), want.back()}};
            for (const auto& [from, to] : ranges) {
                SCOPED_TRACE(testing::Message() << "range " << from << ".." << to);
                // Starts at 1 because the current sample belongs to the run whether or not it lies
                // in the range; the range decides about the samples after it.
                std::uint64_t walk = 1;
                while (walk < want.size() && want[walk] >= from && want[walk] <= to)
                    ++walk;
                QV_ASSERT_OK(reader.Reset());
                // A run begins at the current sample, so the reader has to be rewound and stepped
                // once before each range.
                ASSERT_TRUE(*reader.Next());
                ImageRun run;
                // Asks for all samples, so the length of the run is decided by the range and not
                // by the number wanted.
                ASSERT_TRUE(reader.CurrentRun(want.size(), from, to, run));
                EXPECT_EQ(run.count, walk);
                for (std::uint64_t k = 0; k < run.count; ++k)
                    EXPECT_EQ(run.times[k], want[k]) << k;
            }
        }
    }
    Detail::WideColumnReads(wideBefore);
}

TEST(MatTime, ConversionsClampInsteadOfWrapping) {
    EXPECT_EQ(MatSecondsToDcTime(946684800.0), 0);
    // A value that is no number becomes the mark for no time. Infinite and far too large values
    // are clamped to the ends, the lower end being one above the smallest integer.
    EXPECT_EQ(MatSecondsToDcTime(std::nan("")), kNoTimestamp);
    EXPECT_EQ(MatSecondsToDcTime(1e300), INT64_MAX);
    EXPECT_EQ(MatSecondsToDcTime(-1e300), INT64_MIN + 1);
    // Whole 100-ns units, the fraction cut off toward zero on either side
    // of 1970; the clamp begins exactly at its limit.
    constexpr std::int64_t kUnix = 946684800000000000LL;
    // 150 ns are one and a half units of 100 ns, so one unit is left. The same holds before 1970,
    // where rounding down would give -200.
    EXPECT_EQ(MatSecondsToDcTime(1.5e-7), 100 - kUnix);
    EXPECT_EQ(MatSecondsToDcTime(-1.5e-7), -100 - kUnix);
    EXPECT_EQ(MatSecondsToDcTime(-0.5e-7), -kUnix);
    EXPECT_EQ(MatSecondsToDcTime(9199999900.0), 9199999900000000000LL - kUnix);
    EXPECT_EQ(MatSecondsToDcTime(9.2e9), INT64_MAX);
    EXPECT_EQ(MatSecondsToDcTime(-9.2e9), INT64_MIN + 1);
    // Far before 1970 the nanoseconds from 2000 leave the range first.
    EXPECT_EQ(MatSecondsToDcTime(-8199999900.0), -8199999900000000000LL - kUnix);
    EXPECT_EQ(MatSecondsToDcTime(-8.2e9), -8200000000000000000LL - kUnix);
    // In seconds from 2000 this is -9223284800, just inside the range that ends near -9223372037.
    // The next value is 100,000 seconds earlier and falls outside, so it is clamped.
    EXPECT_EQ(MatSecondsToDcTime(-8.2766e9), -8276600000000000000LL - kUnix);
    EXPECT_EQ(MatSecondsToDcTime(-8.2767e9), INT64_MIN + 1);
    EXPECT_EQ(MatSecondsToDcTime(std::numeric_limits<double>::infinity()), INT64_MAX);
    EXPECT_EQ(MatSecondsToDcTime(-std::numeric_limits<double>::infinity()), INT64_MIN + 1);
    // The way back, with DC time 0 as seconds since 1970.
    EXPECT_EQ(MatTimeToSeconds(0, true), 946684800.0);
}

}  // namespace
}  // namespace QvMeasSrv::mat_test

namespace QvMeasSrv::mat_test {
namespace {

using namespace FormatTesting;

// Opens the file, reads all samples once and returns a copy of its variables. The stream ends
// here, so afterwards the caller can ask the reader for what it keeps, such as the strategy and
// the sample count, but not read on.
std::vector<MatVariable> VariablesOf(const std::string& path, MatStreamImageReader& reader) {
    FileStreamBuf buf;
    EXPECT_NE(buf.Open(path.c_str(), std::ios_base::in | std::ios_base::binary), nullptr);
    Result open = reader.Open(&buf, 0);
    QV_EXPECT_OK(open) << open.ToString();
    ReadAll(reader);
    return reader.GetVariables();
}

TEST(MatFileWriter, SingleFilesAndFolders) {
    ScratchDir dir;
    // One channel of doubles, so a Streaming sample takes 16 bytes. The cycle time of 1000 ns
    // agrees with the stamps made below.
    auto options = [](MatLayout layout, std::uint32_t capacity) {
        MatFileWriterOptions o;
        o.stream.layout = layout;
        o.stream.dcTime = true;
        o.stream.sampleCapacity = capacity;
        o.stream.sampleSize = 8;
        o.stream.cycleTime = 1000;
        o.stream.channels = {{"x", mxDOUBLE_CLASS, 8}};
        return o;
    };
    auto feed = [](MatFileWriter& w, int n) {
        for (int i = 0; i < n; ++i) {
            const double v = i;
            Bytes b(8);
            std::memcpy(b.data(), &v, 8);
            Result r = w.AddSample(MemSample(b, 1000LL * i), nullptr);
            QV_ASSERT_OK(r) << i << " " << r.ToString();
        }
    };
    {
        // One Streaming file over three buffers: one head counting 2500.
        MatFileWriter w;
        // 2,500 samples with room for 1,000 in the buffer: two full buffers and one of 500 at the
        // close.
        QV_ASSERT_OK(w.OpenSingleFile(dir / "run1.mat", options(MatLayout::Streaming, 1000)));
        feed(w, 2500);
        QV_ASSERT_OK(w.Close());
        MatStreamImageReader reader;
        FileStreamBuf buf;
        ASSERT_NE(buf.Open((dir / "run1.mat").c_str(), std::ios_base::in | std::ios_base::binary), nullptr);
        QV_ASSERT_OK(reader.Open(&buf, 0));
        EXPECT_EQ(reader.GetSampleCount(), 2500u);
        std::vector<Collected> s = ReadAll(reader);
        ASSERT_EQ(s.size(), 2500u);
        EXPECT_EQ(s[2499].timestamp, 2499000);
        // One head and 2,500 samples of 16 bytes, 40,184 bytes. A head per buffer would make the
        // file longer.
        EXPECT_EQ(std::filesystem::file_size(dir / "run1.mat"), 184u + 2500u * 16u);
    }
    {
        // A single Batch file holds everything written until Close.
        MatFileWriter w;
        // The capacity of 100 does not split a single Batch file: all 250 samples must end up in
        // it. The folder "sub" is not made by the test.
        QV_ASSERT_OK(w.OpenSingleFile(dir / "sub/batch.mat", options(MatLayout::Batch, 100)));
        feed(w, 250);
        // Before the close the file is not there or is still empty, so a reader never meets a
        // Batch file that is half written.
        EXPECT_FALSE(std::filesystem::exists(dir / "sub/batch.mat") &&
                     std::filesystem::file_size(dir / "sub/batch.mat") != 0);
        QV_ASSERT_OK(w.Close());
        MatStreamImageReader reader;
        VariablesOf(dir / "sub/batch.mat", reader);
        EXPECT_EQ(reader.GetStrategy(), MatReadStrategy::Batch);
        EXPECT_EQ(reader.GetSampleCount(), 250u);
    }
    {
        // A folder of Batch files, one per full buffer.
        MatFileWriter w;
        QV_ASSERT_OK(w.Open(dir / "folder", options(MatLayout::Batch, 100)));
        feed(w, 250);
        QV_ASSERT_OK(w.Close());
        std::vector<std::uintmax_t> counts;
        for (const auto& e : std::filesystem::directory_iterator(dir / "folder")) {
            MatStreamImageReader reader;
            VariablesOf(e.path().string(), reader);
            counts.push_back(reader.GetSampleCount());
        }
        // A folder is listed in no particular order, so the counts are sorted before they are
        // compared.
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(counts, (std::vector<std::uintmax_t>{50, 100, 100}));
    }
    {
        // Empty paths are refused and leave the writer closed; the
        // Directory layout opens a single file's path as a folder.
        MatFileWriter w;
        const Result noFolder = w.Open("", options(MatLayout::Batch, 100));
        EXPECT_EQ(noFolder.Code(), ErrorCode::InvalidParameter);
        EXPECT_EQ(noFolder.Message(), "Could not open MAT file writer for an empty path.");
        for (MatLayout layout : {MatLayout::Streaming, MatLayout::Directory})
            EXPECT_EQ(w.OpenSingleFile("", options(layout, 100)).Message(), "File path is empty.");
        // Checked after all three refusals; the same writer then opens normally.
        EXPECT_FALSE(w.HasPath());
        QV_ASSERT_OK(w.OpenSingleFile(dir / "dir.mat", options(MatLayout::Directory, 100)));
        EXPECT_FALSE(w.IsSingleFile());
        EXPECT_TRUE(std::filesystem::is_directory(dir / "dir.mat"));
        QV_ASSERT_OK(w.Close());
    }
}

// The values of two classes lie in two matrices, one row per channel and one column per sample.
// The names come in the order of those rows, so "c", the second double, stands before "b",
// although "b" was declared first.
const char* const kPreallocatedCheck = R"(
import sys, scipy.io as sio
m = sio.loadmat(sys.argv[1])
assert m['timestamps'].shape == (8, 1), m['timestamps'].shape
assert m['data_double'].shape == (2, 8), m['data_double'].shape
assert m['data_int16'].shape == (1, 8)
assert list(m['data_double'][0]) == [1.5 * k for k in range(8)]
assert list(m['data_double'][1]) == [100.0 + k for k in range(8)]
assert list(m['data_int16'][0]) == [-k for k in range(8)]
assert [n.strip() for n in m['names']] == ['aaa', 'c', 'b'], m['names']
print('PREOK')
)";

// A file sized in advance: channels grouped by class, each buffer placed by
// in-place writes; the sample counts and value byte counts follow the
// samples written, so scipy's strict reader loads it after every buffer.
TEST(MatWriter, PreallocatedDirectoryImage) {
    MatWriterOptions options;
    options.layout = MatLayout::Directory;
    options.dcTime = true;
    options.sampleCapacity = 4;
    options.sampleSize = 18;
    // The two double channels are separated by a 16-bit one in the sample, so grouping by class
    // has to change the order.
    options.channels = {{"aaa", mxDOUBLE_CLASS, 8}, {"b", mxINT16_CLASS, 2}, {"c", mxDOUBLE_CLASS, 8}};
    Bytes buffer(4 * 30);
    MatStreamWriter writer;
    QV_ASSERT_OK(writer.Init(options, buffer.data(), static_cast<std::uint32_t>(buffer.size()), true));
    EXPECT_EQ(writer.PrepareDirectoryImage(0).Code(), ErrorCode::InvalidParameter);
    // 2^29 time stamps of 8 bytes are exactly 2^32 bytes, one more than a 32-bit byte count can
    // state.
    EXPECT_EQ(writer.PrepareDirectoryImage(1u << 29).Code(), ErrorCode::InvalidParameter);
    QV_ASSERT_OK(writer.PrepareDirectoryImage(10));
    const auto [head, headSize] = writer.GetHeaderBytes();
    ASSERT_EQ(headSize, writer.GetPreallocatedSize());
    // Stands for the file on disk. It is written once in full size and from then on changed by the
    // updates alone.
    Bytes file(head, head + headSize);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 40), "MATLAB 5.0 MAT-file, QvMeas Directory-DC");
    // One round of the writer's work: take four samples, build the updates, place them in the file
    // and empty the buffer. The updates are copied before the buffer is emptied, and without
    // emptying it the next four samples would not fit the capacity of 4.
    auto fill = [&](int from) {
        for (int k = from; k < from + 4; ++k) {
            Bytes image(18);
            const double a = 1.5 * k, c = 100.0 + k;
            const std::int16_t b = static_cast<std::int16_t>(-k);
            std::memcpy(image.data(), &a, 8);
            std::memcpy(image.data() + 8, &b, 2);
            std::memcpy(image.data() + 10, &c, 8);
            ResultOr<bool> ok = writer.Write(MemSample(image, TimeOf(k)));
            ASSERT_TRUE(ok.IsOk() && *ok);
        }
        QV_ASSERT_OK(writer.BuildImageUpdates());
        for (const MatStreamWriter::ImageUpdate& u : writer.GetImageUpdates()) {
            // An update must stay within the size reserved at the start, since the file does not
            // grow.
            ASSERT_LE(u.offset + u.length, file.size());
            std::memcpy(file.data() + u.offset, u.data, u.length);
        }
        QV_ASSERT_OK(writer.TruncateSamples());
    };
    fill(0);
    fill(4);
    // The second buffer's time stamps follow the first's at 200 + 32.
    std::int64_t t4 = 0;
    // The matrix "timestamps" starts at 128. Its head takes 64 bytes because of the 10-character
    // name, and the tag of the values 8, so the stamps begin at 200 and the fifth one lies 32
    // bytes on.
    std::memcpy(&t4, file.data() + 232, 8);
    EXPECT_EQ(t4, TimeOf(4));
    std::uint32_t rows = 0;
    // The number of rows, which follows the samples written and not the ten reserved.
    std::memcpy(&rows, file.data() + 160, 4);
    EXPECT_EQ(rows, 8u);
    // A third buffer would pass the ten reserved samples.
    for (int k = 8; k < 11; ++k)
        QV_ASSERT_OK(writer.Write(MemSample(Bytes(18), TimeOf(k))));
    // Eight samples are in the file and three in the buffer, eleven for ten places. The refusal
    // changes nothing in the file, which is read below with its eight samples.
    EXPECT_EQ(writer.BuildImageUpdates().Code(), ErrorCode::InvalidParameter);

    StringBuf buf(file);
    MatStreamImageReader reader;
    Result opened = reader.Open(&buf, 0);
    QV_ASSERT_OK(opened) << opened.ToString();
    EXPECT_EQ(reader.GetStrategy(), MatReadStrategy::Directory);
    EXPECT_EQ(reader.GetSampleCount(), 8u);
    ASSERT_EQ(reader.GetChannels().size(), 3u);
    EXPECT_EQ(reader.GetChannels()[0].Name, "aaa");
    EXPECT_EQ(reader.GetChannels()[1].Name, "c");
    EXPECT_EQ(reader.GetChannels()[2].Name, "b");
    std::vector<Collected> samples = ReadAll(reader);
    ASSERT_EQ(samples.size(), 8u);
    double c7 = 0;
    // The reader lists the channels in the order of the matrices, so in its image "c" takes bytes
    // 8 to 15, where the written sample had it at 10.
    std::memcpy(&c7, samples[7].image.data() + 8, 8);
    EXPECT_EQ(c7, 107.0);
    EXPECT_EQ(samples[7].timestamp, TimeOf(7));
    if (HaveScipy()) {
        ScratchDir dir;
        Save(dir / "pre.mat", file);
        EXPECT_NE(RunPython(kPreallocatedCheck, dir / "pre.mat").find("PREOK"), std::string::npos)
            << RunPython(kPreallocatedCheck, dir / "pre.mat");
    }

    // One 3-character double channel and ten samples: "timestamps" at 128
    // with 144 bytes, data_double at 280.
    MatWriterOptions one = options;
    one.channels = {{"abc", mxDOUBLE_CLASS, 8}};
    one.sampleSize = 8;
    MatStreamWriter single;
    QV_ASSERT_OK(single.Init(one, buffer.data(), static_cast<std::uint32_t>(buffer.size()), true));
    QV_ASSERT_OK(single.PrepareDirectoryImage(10));
    const std::uint8_t* image = single.GetHeaderBytes().first;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, image + 132, 4);
    // The 144 bytes are 56 of the head behind the matrix tag, 8 for the tag of the values and 80
    // for ten stamps. With the tag itself the next variable starts at 128 + 8 + 144 = 280.
    EXPECT_EQ(bytes, 144u);
    std::uint32_t type = 0;
    std::memcpy(&type, image + 280, 4);
    EXPECT_EQ(type, miMATRIX);
}

// A folder continued by a new writer keeps its layout and channels, taken
// from its description and symbol sidecars; one without symbols is refused.
// A folder whose files end at the time the file before ended (runs of one
// time longer than a file): every sample is taken without a failure and read
// back in order.
TEST(MatFileWriter, FilesEndingAtOneTimeAreAllTaken) {
    for (const MatLayout layout : {MatLayout::Batch, MatLayout::Streaming}) {
        SCOPED_TRACE(layout == MatLayout::Batch ? "Batch" : "Streaming");
        ScratchDir dir;
        MatFileWriterOptions options;
        options.stream.layout = layout;
        options.stream.dcTime = true;
        options.stream.sampleCapacity = 4;
        options.stream.sampleSize = 8;
        options.stream.cycleTime = 1000;
        options.stream.channels = {{"x", mxDOUBLE_CLASS, 8}};
        // Sample 0 has time 0, samples 1 to 10 have 1000, samples 11 to 20 have 2000. With four
        // samples to a file, the first file ends at 1000 and the second, samples 4 to 7, lies at
        // 1000 altogether, so start and end times do not tell the files apart.
        const auto timeOf = [](int i) { return 1000LL * ((i + 9) / 10); };  // 0, then runs of 10
        {
            MatFileWriter w;
            QV_ASSERT_OK(w.Open(dir / "folder", options));
            for (int i = 0; i < 30; ++i) {
                const double v = i;
                Bytes b(8);
                std::memcpy(b.data(), &v, 8);
                Result r = w.AddSample(MemSample(b, timeOf(i)), nullptr);
                QV_ASSERT_OK(r) << "sample " << i << ": " << r.ToString();
            }
            QV_ASSERT_OK(w.Close());
        }
        // The values count the samples, so equality below shows that no file was lost or replaced
        // by one of the same time, and that the files are read in the order they were written.
        MatFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "folder"));
        const std::vector<Collected> all = ReadAll(reader);
        ASSERT_EQ(all.size(), 30u);
        for (int i = 0; i < 30; ++i) {
            double v = -1;
            std::memcpy(&v, all[i].image.data(), 8);
            EXPECT_EQ(v, i);
            EXPECT_EQ(all[i].timestamp, timeOf(i));
        }
    }
}

TEST(MatFileWriter, AppendContinuesAFolderWithItsChannels) {
    ScratchDir dir;
    const std::string folder = dir / "set";
    MatFileWriterOptions o;
    o.stream.layout = MatLayout::Batch;
    o.stream.dcTime = true;
    // Four samples to a file: the first writer fills two files with 8 samples, and the one that
    // continues adds a full file and one with the remaining two.
    o.stream.sampleCapacity = 4;
    o.stream.sampleSize = 22;
    o.stream.cycleTime = 1000000000;
    o.stream.channels = kChannels;
    const std::vector<Row> rows = Rows(14);
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("Speed", TypeId::LREAL, 0), Cfg::Symbol("Count", TypeId::INT, 8),
                                        Cfg::Symbol("Flags", TypeId::UDINT, 10), Cfg::Symbol("Big", TypeId::LINT, 14)};
    // The symbols describe the same four channels in the form of an upload, which is what the
    // sidecar holds and what a later append takes the channels from.
    ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload(symbols, nullptr);
    QV_ASSERT_OK(upload);
    auto feed = [&](MatFileWriter& w, int from, int to) {
        for (int i = from; i < to; ++i) {
            Result r = w.AddSample(MemSample(Image(rows[i]), TimeOf(i)), nullptr);
            QV_ASSERT_OK(r) << i << " " << r.ToString();
        }
    };
    {
        MatFileWriter w;
        QV_ASSERT_OK(w.Open(folder, o));
        feed(w, 0, 8);
        QV_ASSERT_OK(w.WriteSymbolUpload(*upload));
        // Called with no properties of its own; the cycle time and the samples per buffer found
        // further down are added by the writer.
        QV_ASSERT_OK(w.WriteDescription({}));
        // The sidecars read back through the writer.
        QvKpw::SymbolAndTypeUpload loaded;
        QV_ASSERT_OK(w.LoadSymbolUpload(loaded));
        // Lengths first, since the comparison of the bytes runs over the length of the loaded one.
        ASSERT_EQ(loaded.TotalLength(), upload->TotalLength());
        EXPECT_EQ(std::memcmp(loaded.Data(), upload->Data(), loaded.TotalLength()), 0);
        Cfg::PropertyList described;
        QV_ASSERT_OK(w.ReadDescription(described));
        const Cfg::Property* cycle = Cfg::FindProperty(described, "cycleTime");
        ASSERT_NE(cycle, nullptr);
        EXPECT_FALSE(cycle->Value.empty());
        ASSERT_NE(Cfg::FindProperty(described, "samplesPerBuffer"), nullptr);
        QV_ASSERT_OK(w.Close());
        // The sidecar is still on disk, but the writer answers for its folder only while it is
        // open.
        EXPECT_EQ(w.LoadSymbolUpload(loaded).Message(), "Writer is not open.");
    }
    {
        // A sidecar without symbols is refused.
        MatFileWriter w;
        QV_ASSERT_OK(w.Open(dir / "empty", o));
        const QvKpw::SymbolAndTypeUpload none = QvKpw::SymbolAndTypeUpload::Create();
        // Writes the sidecar by hand with the first 64 bytes of an upload that has no symbols, so
        // the file exists and the refusal must come from its content.
        WriteText(dir / "empty/Analytics.qsx", std::string(reinterpret_cast<const char*>(none.Data()), 64));
        QvKpw::SymbolAndTypeUpload loaded;
        const Result refused = w.LoadSymbolUpload(loaded);
        EXPECT_FALSE(refused.IsOk());
        QV_ASSERT_OK(w.Close());
    }
    {
        MatFileWriter w;
        // Takes no options: layout, cycle time, capacity and channels have to come from the
        // folder.
        Result appended = w.OpenAppend(folder);
        QV_ASSERT_OK(appended) << appended.ToString();
        EXPECT_EQ(w.GetStreamOptions().layout, MatLayout::Batch);
        // The DC cycle in nanoseconds, not the description's 100-ns units.
        EXPECT_EQ(w.GetStreamOptions().cycleTime, o.stream.cycleTime);
        ASSERT_EQ(w.GetStreamOptions().channels.size(), 4u);
        EXPECT_EQ(w.GetStreamOptions().channels[1].cls, mxINT16_CLASS);
        feed(w, 8, 14);
        QV_ASSERT_OK(w.Close());
    }
    MatFileReader reader;
    QV_ASSERT_OK(reader.Open(folder));
    std::vector<Collected> samples = ReadAll(reader);
    // Both parts read as one series, across the point where the second writer took over.
    ASSERT_EQ(samples.size(), 14u);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(samples[i].timestamp, TimeOf(i));
        EXPECT_EQ(samples[i].image, Image(rows[i])) << i;
    }
    // Without this sidecar the channels are unknown. The append must then fail and leave the
    // writer without a path, so nothing can be written into the folder with a guessed layout.
    std::filesystem::remove(folder + "/Analytics.qsx");
    MatFileWriter refused;
    EXPECT_EQ(refused.OpenAppend(folder).Code(), ErrorCode::NotFound);
    EXPECT_FALSE(refused.HasPath());
    EXPECT_FALSE(MatFileWriter().OpenAppend(dir / "none").IsOk());
}

}  // namespace
}  // namespace QvMeasSrv::mat_test
