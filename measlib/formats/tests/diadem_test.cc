// DIAdem: the header text read and written, and hand-written data sets in
// BLOCK, CHANNEL_WISE and ASCII layout, with byte order, scaling and
// implicit channels, read back; a header cannot name a file outside its
// folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/folder_files.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/export_stores.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::diadem_test {
namespace {

using namespace FormatTesting;

// Checks DIAdem support from the header text up to whole folders that a writer is still filling.
// Header and Bytes make the content of a hand-written header and data file; ReadReals opens the
// pair and gives one row of doubles per sample, one double per channel whatever type is stored.
// DiademFileReader delivers these reals, and the read maps with DiademConvertSample turn them into
// typed images, the form DiademStore hands out. The writer tests go the other way: samples enter
// as typed images and come back from a reader as reals. Expected values are computed from the
// sample number, so a value in the wrong row or column shows.
Result Parse(const std::string& text, DiademFile& file) { return DiademParseHeader(text.data(), text.size(), file); }

// Parses a header, builds text from the result and parses that again, so the last checks rest on
// the built text alone. The first line is spelled DIAEXTENED here and DIAEXTENDED in Header; both
// have to be accepted, here with trailing blanks and a carriage return, while the lower-case form
// further down is refused.
TEST(DiademHeader, ReadsAndWritesTheKeyLines) {
    DiademFile f;
    const std::string text =
        "DIAEXTENED  {@:ENGLISH  \r\n#BEGINGLOBALHEADER\n106,A\n106,B\n102,x\n111,1e30\n112,Low -> High\n"
        "#ENDGLOBALHEADER\n#BEGINCHANNELHEADER\n200,Speed\n214,REAL48\n220,4\n240,12345678901234567\n252,7\n"
        "241,0.5\n#ENDCHANNELHEADER\n#BEGINCHANNELHEADER\n200,Open\n";
    QV_ASSERT_OK(Parse(text, f));
    // A 106 line opens a property and a 102 line gives the value to the one opened last. A
    // therefore counts although no 102 follows it, and x belongs to B: two properties from three
    // lines.
    ASSERT_EQ(f.global.properties.size(), 2u);
    EXPECT_EQ(f.global.properties[0].name, "A");
    EXPECT_EQ(f.global.properties[1].value, "x");
    EXPECT_EQ(f.global.byteOrder, 1u);
    ASSERT_EQ(f.channels.size(), 1u);  // the open block is not taken
    EXPECT_EQ(f.channels[0].dataType, kDiademReal48);
    // The number is odd and above 2^53, where doubles lie 2 apart; through a double it would come
    // back as 12345678901234568. The offset has to be kept as an integer to pass here and in the
    // text search below.
    EXPECT_EQ(f.channels[0].offsetInteger, 12345678901234567);
    // The header says 252,7, yet the field stays 0: the parser does not take this value over.
    EXPECT_EQ(f.channels[0].value252, 0u);
    std::string built;
    QV_ASSERT_OK(DiademBuildHeaderText(f, built));
    // In the parsed text a 252 line stood between 240 and 241. Finding the two next to each other
    // shows that the order of lines comes from the builder and not from the input.
    EXPECT_NE(built.find("240,12345678901234567\n241,0.5\n"), std::string::npos);
    DiademFile again;
    QV_ASSERT_OK(Parse(built, again));
    // at() throws when the rebuilt header has lost its channel, which the test framework reports
    // as a failure; indexing an empty vector would be undefined.
    EXPECT_EQ(again.channels.at(0).factor, 0.5);
    EXPECT_EQ(again.global.noValue, 1e30);

    // Three refusals: a first line in lower case, a text with nothing in it, and a well-formed,
    // closed channel block whose 240 is not a number. The last must not pass as an offset of 0;
    // which error it gives is left open.
    DiademFile bad;
    EXPECT_EQ(Parse("diaextended  {@:english\n", bad).Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(Parse("", bad).Code(), ErrorCode::NoMoreData);
    EXPECT_FALSE(Parse("DIAEXTENDED  {@:ENGLISH\n#BEGINCHANNELHEADER\n240,abc\n#ENDCHANNELHEADER\n", bad).IsOk());
}

// The arrays hold the bytes in the order they have in a data file. DiademValueToDouble gets no
// length, so the array must be as long as the type needs: two, four or six bytes here.
TEST(DiademValues, EveryStoredTypeAndByteOrder) {
    const std::uint8_t int16[2] = {0x01, 0x02};
    // The first byte is the low one: 0x01 + 0x02 * 256 = 513. Read the other way round it would be
    // 258.
    EXPECT_EQ(DiademValueToDouble(int16, kDiademInt16), 513);
    const std::uint8_t twoc12[2] = {0xFF, 0x0F};
    // The two bytes make 0x0FFF, or 4095. Bit 11 is the sign of a 12-bit number, so the value is
    // 4095 - 4096 = -1, although the 16-bit word itself is positive.
    EXPECT_EQ(DiademValueToDouble(twoc12, kDiademTwoC12), -1);
    const std::uint8_t ms[4] = {0, 0, 0, 129};  // 1.0
    // The last byte is the exponent with a bias of 128, and the mantissa, its leading bit implied,
    // starts at 0.5: 0.5 * 2^(129 - 128) = 1. IEEE rules would give another number for the same
    // bytes.
    EXPECT_EQ(DiademValueToDouble(ms, kDiademMsReal32), 1.0);
    const std::uint8_t r48[6] = {130, 0, 0, 0, 0, 0x80};  // -2.0
    // Here the exponent comes first, with a bias of 129, and the sign is the top bit of the last
    // byte: -1.0 * 2^(130 - 129) = -2.
    EXPECT_EQ(DiademValueToDouble(r48, kDiademReal48), -2.0);
    // The decimal character is an argument, so the comma is part of the number; a parser fixed to
    // the point would stop after the 1.
    EXPECT_EQ(DiademParseAsciiDouble("1,5", 3, ','), 1.5);
}

// The closing marker is appended straight after the given lines, so global and each channel text
// must end in a newline. Without it "220,2" and "#ENDCHANNELHEADER" would become one line and the
// block would stay open. Both arguments may be empty.
std::string Header(const std::string& global, const std::vector<std::string>& channels) {
    std::string text = "DIAEXTENDED  {@:ENGLISH\n#BEGINGLOBALHEADER\n" + global + "#ENDGLOBALHEADER\n";
    for (const std::string& c : channels)
        text += "#BEGINCHANNELHEADER\n" + c + "#ENDCHANNELHEADER\n";
    return text;
}

// Copies each value as it lies in memory, without padding and in the byte order of the machine.
// The caller names T because it sets the width on disk: Bytes<double>({1, 2}) is 16 bytes,
// Bytes<std::int16_t>({1, 2}) is 4.
template <class T>
std::string Bytes(std::initializer_list<T> values) {
    std::string out;
    for (T v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// A failed Open is recorded without ending the test and gives no rows, so callers check the row
// count before they index. Time stamps are appended to times when it is given; the vector is not
// cleared first.
std::vector<std::vector<double>> ReadReals(const std::string& path, std::vector<std::int64_t>* times = nullptr) {
    DiademFileReader reader;
    Result opened = reader.Open(path);
    QV_EXPECT_OK(opened) << opened.ToString();
    std::vector<std::vector<double>> rows;
    if (!opened.IsOk())
        return rows;
    for (const Collected& c : ReadAll(reader)) {
        // Each channel takes 8 bytes of the image, INT16 and ASCII channels too, so the size
        // divided by 8 is the channel count. The bytes are copied because a byte buffer promises
        // no alignment for doubles.
        std::vector<double> row(c.image.size() / 8);
        std::memcpy(row.data(), c.image.data(), row.size() * 8);
        rows.push_back(row);
        if (times != nullptr)
            times->push_back(c.timestamp);
    }
    return rows;
}

// A and B share one file in which their values alternate. Key 221 says at which value a channel
// starts, counted from 1, and 222 how many values lie between two of its own, so A reads 1, 2, 3,
// 4 and B reads 10, 20, 30, 40. Time has no file; it is the sample number times its factor.
TEST(DiademFiles, BlockDataWithImplicitTimeAndScaling) {
    ScratchDir dir;
    WriteText(dir / "rec.DAT", Header("106,QvMeasCycleTime\n102,1000000\n106,QvMeasDcTime\n102,true\n",
                                      {"200,Time\n210,IMPLICIT\n214,REAL64\n220,4\n241,0.001\n253,TIME\n",
                                       "200,A\n210,EXPLICIT\n211,rec.r64\n213,BLOCK\n214,REAL64\n220,4\n221,1\n222,2\n"
                                       "300,QvMeasStartTimestamp=5000\n",
                                       "200,B\n210,EXPLICIT\n211,rec.r64\n213,BLOCK\n214,REAL64\n220,4\n221,2\n222,2\n"
                                       "240,1\n241,2\n"}));
    WriteText(dir / "rec.r64", Bytes<double>({1, 10, 2, 20, 3, 30, 4, 40}));
    std::vector<std::int64_t> times;
    const auto rows = ReadReals(dir / "rec.DAT", &times);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // The factor is applied before the offset. Row 2 is {0.002, 3, 61}: B stores 30, and 30 *
        // 2 + 1 = 61, whereas adding first would give 62.
        EXPECT_EQ(rows[i], (std::vector<double>{i * 0.001, i + 1.0, (i + 1) * 10 * 2 + 1.0})) << i;
        // The start comes from the 300 line of channel A and the distance from the cycle time
        // among the global properties: sample 3 is stamped 5000 + 3 * 1000000 = 3005000.
        EXPECT_EQ(times[i], 5000 + i * 1000000);
    }
}

// In the channel-wise file 221 counts values from 1: A takes values 1 to 3 and B starts at value
// 4, which is byte 6. The data holds zero bytes, so its string is built with an explicit length of
// 16; from the literal alone it would end at the first zero.
TEST(DiademFiles, ChannelWiseBigEndianAndAscii) {
    ScratchDir dir;
    WriteText(dir / "cw.dat",
              Header("112,Low -> High\n", {"200,A\n211,cw.i16\n213,CHANNEL_WISE\n214,INT16\n220,3\n221,1\n",
                                           "200,B\n211,cw.i16\n213,CHANNEL_WISE\n214,INT16\n220,5\n221,4\n254,-1\n"}));
    // A: 258, 3, 4 in big-endian; then B: 1..5.
    WriteText(dir / "cw.i16", std::string("\x01\x02\x00\x03\x00\x04\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05", 16));
    auto rows = ReadReals(dir / "cw.dat");
    // The longest channel sets the number of rows: A has 3 values and B has 5.
    ASSERT_EQ(rows.size(), 5u);
    // The bytes 01 02 are 1 * 256 + 2 = 258 because the header says Low -> High; without that line
    // they would be 513.
    EXPECT_EQ(rows[0], (std::vector<double>{258, 1}));
    EXPECT_EQ(rows[2], (std::vector<double>{4, 3}));
    // The -1 in B's 254 line is a fill value for B alone. A has no such line, so its missing
    // values read as 9.9e34.
    EXPECT_EQ(rows[4], (std::vector<double>{9.9e34, 5}));  // A ran out: no value

    // An implicit channel cannot make more samples than the data holds.
    WriteText(dir / "cw.dat", Header("", {"200,T\n210,IMPLICIT\n220,4000000000\n241,1\n",
                                          "200,A\n211,cw.i16\n213,CHANNEL_WISE\n214,INT16\n220,2\n221,1\n"}));
    // T claims four billion values and A holds two, so two rows are expected. If the claimed count
    // were believed, a header of a few lines would keep the reader busy for billions of rows. The
    // header has no 112 line now, so the same bytes give other values; just their number is
    // checked.
    EXPECT_EQ(ReadReals(dir / "cw.dat").size(), 2u);

    ScratchDir ascii;
    // Only X names the separator, in 230, and both name the comma as decimal character in 231. Y
    // still finds its column, so the separator given at one channel holds for the lines both
    // share. Columns follow the order of the channels, as there is no 221.
    WriteText(ascii / "t.dat", Header("", {"200,X\n211,t.asc\n214,ASCII\n220,3\n230,;\n231,,\n",
                                           "200,Y\n211,t.asc\n214,ASCII\n220,3\n231,,\n"}));
    WriteText(ascii / "t.asc", "1,5;2\r\n3;4,25\r\n7\r\n");
    rows = ReadReals(ascii / "t.dat");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<double>{1.5, 2}));
    EXPECT_EQ(rows[1], (std::vector<double>{3, 4.25}));
    // The last line has one column. The missing one reads as 0 here, not as the 9.9e34 that ends a
    // channel-wise channel.
    EXPECT_EQ(rows[2], (std::vector<double>{7, 0}));
}

// Channels of one file stored one after the other, and a block of two
// channels with a stride, longer than what the reader reads ahead at once:
// every value in its place, the ends included.
TEST(DiademFiles, LongChannelWiseAndStridedFilesReadEveryValue) {
    ScratchDir dir;
    constexpr int kA = 9000, kB = 7000;  // INT32: 36,000 and 28,000 bytes
    std::string data;
    // Appends the four bytes in the order of the machine; the header below has no 112 line, so no
    // swapping is asked for.
    auto put = [&data](std::int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
    for (int i = 0; i < kA; ++i)
        put(i * 3 + 1);
    for (int i = 0; i < kB; ++i)
        put(-i * 7);
    WriteText(dir / "long.i32", data);
    // B starts at value 9001, right behind the 9000 values of A, which is byte 36,000. Its 254
    // line gives the -1 expected from row 7000 on, where its 7000 values are used up.
    WriteText(dir / "long.dat",
              Header("", {"200,A\n211,long.i32\n213,CHANNEL_WISE\n214,INT32\n220," + std::to_string(kA) + "\n221,1\n",
                          "200,B\n211,long.i32\n213,CHANNEL_WISE\n214,INT32\n220," + std::to_string(kB) + "\n221," +
                              std::to_string(kA + 1) + "\n254,-1\n"}));
    auto rows = ReadReals(dir / "long.dat");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kA));
    // Stops at the first wrong value; going on would print thousands of failures for one shifted
    // read.
    for (int i = 0; i < kA; ++i) {
        ASSERT_EQ(rows[i][0], i * 3 + 1.0) << i;
        ASSERT_EQ(rows[i][1], i < kB ? -i * 7.0 : -1.0) << i;  // then its fill value
    }

    // Two REAL64 channels interleaved in one block file, read as two files
    // (a second, implicit-free file makes the reader track each channel).
    constexpr int kRows = 5000;
    // The values alternate A, B, A, B, so a row takes 16 bytes and the file 80,000. One wrong step
    // in reading ahead would swap the channels, which the halves in A and the negative even
    // numbers in B make visible.
    std::vector<double> block;
    for (int i = 0; i < kRows; ++i) {
        block.push_back(i + 0.5);
        block.push_back(-2.0 * i);
    }
    WriteText(dir / "blk.r64", std::string(reinterpret_cast<const char*>(block.data()), block.size() * 8));
    std::string other;
    for (int i = 0; i < kRows; ++i) {
        const double v = i * 0.25;
        other.append(reinterpret_cast<const char*>(&v), 8);
    }
    WriteText(dir / "oth.r64", other);
    const std::string n = std::to_string(kRows);
    // A and B start at values 1 and 2 and step by 2 through the shared file. C has no 222 line, so
    // its values follow one another in its own file, and each row joins positions from two files.
    WriteText(dir / "blk.dat", Header("", {"200,A\n211,blk.r64\n213,BLOCK\n214,REAL64\n220," + n + "\n221,1\n222,2\n",
                                           "200,B\n211,blk.r64\n213,BLOCK\n214,REAL64\n220," + n + "\n221,2\n222,2\n",
                                           "200,C\n211,oth.r64\n213,BLOCK\n214,REAL64\n220," + n + "\n221,1\n"}));
    rows = ReadReals(dir / "blk.dat");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i)
        ASSERT_EQ(rows[i], (std::vector<double>{i + 0.5, -2.0 * i, i * 0.25})) << i;
}

// A BLOCK file of mixed value types (rows read whole) and the same values
// CHANNEL_WISE and as ASCII lines (read value by value): range reads from
// the middle, with and without the neighbours, and count reads give the
// values written, stamped one cycle apart, as the reads from the start.
TEST(DiademFiles, RangeAndCountReadsFromTheMiddleGiveTheValuesWritten) {
    constexpr int kRows = 6000;
    constexpr std::int64_t kStart = 5000, kCycle = 1000000;
    // Stays within 16 bits, so the cast changes nothing: from -20000 at sample 0 to 5999 * 7 -
    // 20000 = 21993 at the last one. The largest value of c, 599,917,990, fits 32 bits as well.
    auto a = [](int i) { return static_cast<double>(static_cast<std::int16_t>(i * 7 - 20000)); };
    // Halves are exact in a double and in the six decimals std::to_string writes, so the ASCII
    // layout can be held to exact equality as the binary ones are.
    auto b = [](int i) { return i * 0.5 - 3.0; };
    auto c = [](int i) { return static_cast<double>(i * 100003 - 7); };
    std::string block, wise, ascii;
    for (int i = 0; i < kRows; ++i) {
        const std::int16_t va = static_cast<std::int16_t>(a(i));
        const double vb = b(i);
        const std::int32_t vc = static_cast<std::int32_t>(c(i));
        // A block row is packed, 2 + 8 + 4 = 14 bytes, with no gap in front of the REAL64.
        block.append(reinterpret_cast<const char*>(&va), 2);
        block.append(reinterpret_cast<const char*>(&vb), 8);
        block.append(reinterpret_cast<const char*>(&vc), 4);
        ascii += std::to_string(va) + ";" + std::to_string(vb) + ";" + std::to_string(vc) + "\r\n";
    }
    // Channel-wise data needs one loop per channel, since a channel lies in one piece: 12,000
    // bytes of a, 48,000 of b and 24,000 of c.
    for (int i = 0; i < kRows; ++i) {
        const std::int16_t va = static_cast<std::int16_t>(a(i));
        wise.append(reinterpret_cast<const char*>(&va), 2);
    }
    for (int i = 0; i < kRows; ++i) {
        const double vb = b(i);
        wise.append(reinterpret_cast<const char*>(&vb), 8);
    }
    for (int i = 0; i < kRows; ++i) {
        const std::int32_t vc = static_cast<std::int32_t>(c(i));
        wise.append(reinterpret_cast<const char*>(&vc), 4);
    }
    const std::string n = std::to_string(kRows);
    const std::string global = "106,QvMeasCycleTime\n102," + std::to_string(kCycle) + "\n106,QvMeasDcTime\n102,true\n";
    const std::string start = "300,QvMeasStartTimestamp=" + std::to_string(kStart) + "\n";
    struct Layout {
        const char* name;
        std::string data;
        std::vector<std::string> channels;
    };
    // In the block layout 221 and 222 count the values of a row, 1 to 3 of 3, although these
    // differ in width. In the channel-wise one 221 counts in the channel's own type, so the bytes
    // before it must divide evenly: b starts at 12,000 / 8 + 1 = 1501 and c at 60,000 / 4 + 1 =
    // 15001.
    const std::vector<Layout> layouts = {
        {"block",
         block,
         {"200,A\n210,EXPLICIT\n211,d.bin\n213,BLOCK\n214,INT16\n220," + n + "\n221,1\n222,3\n" + start,
          "200,B\n210,EXPLICIT\n211,d.bin\n213,BLOCK\n214,REAL64\n220," + n + "\n221,2\n222,3\n",
          "200,C\n210,EXPLICIT\n211,d.bin\n213,BLOCK\n214,INT32\n220," + n + "\n221,3\n222,3\n"}},
        {"channel-wise",
         wise,
         {"200,A\n211,d.bin\n213,CHANNEL_WISE\n214,INT16\n220," + n + "\n221,1\n" + start,
          "200,B\n211,d.bin\n213,CHANNEL_WISE\n214,REAL64\n220," + n + "\n221," + std::to_string(2 * kRows / 8 + 1) +
              "\n",
          "200,C\n211,d.bin\n213,CHANNEL_WISE\n214,INT32\n220," + n + "\n221," +
              std::to_string((2 * kRows + 8 * kRows) / 4 + 1) + "\n"}},
        {"ascii",
         ascii,
         {"200,A\n211,d.bin\n214,ASCII\n220," + n + "\n230,;\n" + start, "200,B\n211,d.bin\n214,ASCII\n220," + n + "\n",
          "200,C\n211,d.bin\n214,ASCII\n220," + n + "\n"}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ScratchDir dir;
        WriteText(dir / "d.bin", layout.data);
        WriteText(dir / "d.dat", Header(global, layout.channels));
        // One reader serves all reads of a layout. They jump between the middle, the ends and the
        // start, so a read that relied on the position left by the one before would give wrong
        // samples.
        DiademFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "d.dat"));
        // An assertion that fails in the lambda leaves the lambda, not the test, so the reads
        // after it still run. The image has 24 bytes in each layout, three reals, whatever types
        // the file stores.
        auto expect = [&](const std::vector<Collected>& got, int first, std::size_t count) {
            ASSERT_EQ(got.size(), count);
            for (std::size_t k = 0; k < count; ++k) {
                const int i = first + static_cast<int>(k);
                std::vector<double> row(3);
                ASSERT_EQ(got[k].image.size(), 24u);
                std::memcpy(row.data(), got[k].image.data(), 24);
                ASSERT_EQ(row, (std::vector<double>{a(i), b(i), c(i)})) << i;
                ASSERT_EQ(got[k].timestamp, kStart + i * kCycle) << i;
            }
        };
        struct Read {
            std::int64_t from;
            std::int64_t to;
            bool widen;
            int first;
            std::size_t count;
        };
        auto at = [&](int i) { return kStart + i * kCycle; };
        // Bounds are inclusive. From 4100 to 4109 there are 10 samples, and 12 with the neighbours
        // 4099 and 4110; widening the bounds by a nanosecond changes nothing, as no sample lies
        // there. At the ends one neighbour is missing: after sample 5998 only 5999 is inside, and
        // 5998 is the one before, so 2.
        for (const Read& r : std::vector<Read>{{at(4100), at(4109), false, 4100, 10},
                                               {at(4100), at(4109), true, 4099, 12},
                                               {at(4100) - 1, at(4109) + 1, true, 4099, 12},
                                               {at(1) - 1, at(2), true, 0, 4},
                                               {at(kRows - 2) + 1, INT64_MAX, true, kRows - 2, 2},
                                               {INT64_MIN, at(2), true, 0, 4}}) {
            SCOPED_TRACE(r.from);
            RunCollectingSink sink;
            QV_ASSERT_OK(reader.ReadRange(r.from, r.to, 1, sink, r.widen));
            expect(sink.samples, r.first, r.count);
        }
        // For odd numbers the start is put one nanosecond before the sample; ReadCount then begins
        // at the next sample, the same one an exact start gives. From 5997 just three samples are
        // left of the five asked for, and that is no error.
        for (const int first : {0, 1, 2999, kRows - 3}) {
            RunCollectingSink sink;
            QV_ASSERT_OK(reader.ReadCount(at(first) - (first % 2), 5, 1, sink));
            expect(sink.samples, first, std::min<std::size_t>(5, kRows - first));
            RunCollectingSink stamped;
            QV_ASSERT_OK(reader.ReadAt(at(first), &stamped, 2, 0));
            expect(stamped.samples, first, std::min<std::size_t>(2, kRows - first));
        }
        RunCollectingSink none;
        // ReadAt wants a time stamp that exists. One nanosecond past sample 2999 it reports
        // NotFound, where ReadCount would go on to the next sample.
        EXPECT_EQ(reader.ReadAt(at(2999) + 1, &none, 1, 0).Code(), ErrorCode::NotFound);
    }
}

TEST(DiademFiles, HeadersCannotNameFilesOutsideTheirFolder) {
    ScratchDir root;
    std::filesystem::create_directories(root / "rec");
    WriteText(root / "outside.r64", Bytes<double>({666}));
    WriteText(root / "rec/in.r64", Bytes<double>({1}));
    // Only a file outside: no header of this folder is in use.
    WriteText(root / "rec/a.dat", Header("", {"200,A\n211,../outside.r64\n214,REAL64\n220,1\n"}));
    DiademFileReader reader;
    // Opening the folder passes over the header that points outside and succeeds with no samples.
    // The same reader is then opened on a header file by name, where such a channel is an error.
    QV_EXPECT_OK(reader.Open(root / "rec"));
    EXPECT_EQ(reader.TotalSampleCount(), 0u);
    // A file inside and one outside: refused as a whole.
    WriteText(root / "rec/a.dat",
              Header("", {"200,A\n211,in.r64\n214,REAL64\n220,1\n", "200,B\n211,../outside.r64\n214,REAL64\n220,1\n"}));
    // A reader that cut ../outside.r64 down to its last part would find this empty file and accept
    // the header. The refusal has to rest on the whole name as written.
    WriteText(root / "rec/outside.r64", "");  // a name that exists in the folder as well
    Result refused = reader.Open(root / "rec/a.dat");
    EXPECT_EQ(refused.Code(), ErrorCode::InvalidData);
    EXPECT_NE(refused.ToString().find("is not a file name in the header's folder"), std::string::npos);
    // Channel A of the refused header was fine on its own, but nothing of it stays in the reader.
    EXPECT_EQ(reader.TotalSampleCount(), 0u);
}

// The annotation names the type a channel had before it was stored as something else: "INT"
// becomes the text QvMeas|Type:INT, which the channel map reads. Without one, text301 stays as it
// is and the stored type counts.
DiademChannelInfo Channel(const std::string& name, std::uint32_t type, const std::string& annotation = "") {
    DiademChannelInfo c;
    c.name = name;
    c.dataType = type;
    if (!annotation.empty())
        c.text301 = "QvMeas|Type:" + annotation;
    return c;
}

std::vector<std::uint8_t> Reals(std::initializer_list<double> values) {
    std::vector<std::uint8_t> out(values.size() * 8);
    std::size_t at = 0;
    for (double v : values) {
        std::memcpy(out.data() + at, &v, 8);
        at += 8;
    }
    return out;
}

// A read map says for each value where it lies in the sample of reals, where it goes in the image
// and as which type. The sample has 8 bytes per channel, so y is at 8 there whatever its width in
// the image.
TEST(DiademReadMaps, SymbolsAndChannelsGiveTheImage) {
    const std::vector<DiademChannelInfo> xy = {Channel("x", kDiademReal64), Channel("y", kDiademReal64)};
    // x LREAL at 0, y DINT at 8: y saturates at the type's maximum.
    const DiademReadMap map =
        DiademBuildReadMap(xy, {Cfg::Symbol("x", TypeId::LREAL, 0), Cfg::Symbol("y", TypeId::DINT, 8)}, 12);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[1].sourceOffset, 8u);
    EXPECT_EQ(map[1].targetOffset, 8u);
    EXPECT_EQ(map[1].targetType, TypeId::DINT);
    const std::vector<std::uint8_t> sample = Reals({1.5, 3e10});
    // Filled with 0xAA so that a byte the conversion fails to write cannot pass for a 0.
    std::vector<std::uint8_t> image(12, 0xAA);
    DiademConvertSample(sample.data(), sample.size(), map, image.data(), image.size());
    double x = 0;
    std::int32_t y = 0;
    std::memcpy(&x, image.data(), 8);
    std::memcpy(&y, image.data() + 8, 4);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, 2147483647);
    // A sample shorter than the map leaves the missing values 0.
    DiademConvertSample(sample.data(), 8, map, image.data(), image.size());
    std::memcpy(&y, image.data() + 8, 4);
    // The earlier 2147483647 must be gone: a value the sample does not reach is set to 0, not left
    // from the sample before.
    EXPECT_EQ(y, 0);

    // Reals at the offsets of their channels need no conversion.
    EXPECT_TRUE(
        DiademBuildReadMap(xy, {Cfg::Symbol("x", TypeId::LREAL, 0), Cfg::Symbol("y", TypeId::LREAL, 8)}, 16).empty());
    // A 3-byte DINT is three bytes; more values than channels, or a symbol
    // outside the image: no map.
    Cfg::Symbol odd("o", TypeId::DINT, 0);
    // Three bytes do not make a four-byte DINT, so the symbol is mapped byte by byte, one channel
    // each. The third byte comes from the third real, at offset 16.
    odd.Size = 3;
    const std::vector<DiademChannelInfo> three = {Channel("a", kDiademReal64), Channel("b", kDiademReal64),
                                                  Channel("c", kDiademReal64)};
    const DiademReadMap bytes = DiademBuildReadMap(three, {odd}, 3);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[2].targetType, TypeId::USINT);
    EXPECT_EQ(bytes[2].sourceOffset, 16u);
    // An empty map means no conversion is needed for the two LREAL symbols above, and here that no
    // mapping exists: three bytes need three channels and xy has two. The caller cannot tell these
    // apart by emptiness alone.
    EXPECT_TRUE(DiademBuildReadMap(xy, {odd}, 3).empty());
    // An LREAL at 8 would end at byte 16 of an image of 12.
    EXPECT_TRUE(DiademBuildReadMap(xy, {Cfg::Symbol("x", TypeId::LREAL, 8)}, 12).empty());

    // Implicit and time channels take a real in the sample but no value in
    // the image; names repeated by a merged header end the data channels.
    std::vector<DiademChannelInfo> merged = {Channel("t", kDiademReal64), Channel("a", kDiademReal64, "INT"),
                                             Channel("b", kDiademReal64), Channel("a", kDiademReal64, "INT")};
    merged[0].implicit = 1;
    // Index 0 is implicit and index 3 repeats the name a, so 1 and 2 remain.
    EXPECT_EQ(DiademDataChannels(merged), (std::vector<std::size_t>{1, 2}));
    const DiademReadMap channels = DiademBuildChannelMap(merged);
    ASSERT_EQ(channels.size(), 2u);
    // The implicit t still fills the first real, so a is read at 8 but written at 0. An INT takes
    // two bytes, which puts b at 2 in the image.
    EXPECT_EQ(channels[0].sourceOffset, 8u);
    EXPECT_EQ(channels[0].targetOffset, 0u);
    EXPECT_EQ(channels[0].targetType, TypeId::INT);
    EXPECT_EQ(channels[1].targetOffset, 2u);
    EXPECT_EQ(channels[1].targetType, TypeId::LREAL);
    EXPECT_TRUE(DiademBuildChannelMap(xy).empty());
}

TEST(DiademReadMaps, UploadFromTheChannelsOrTheSidecar) {
    ScratchDir dir;
    // a REAL64, b INT16 annotated DINT, c REAL64 without annotation.
    WriteText(dir / "rec.dat",
              Header("106,QvMeasCycleTime\n102,1000000\n106,QvMeasDcTime\n102,true\n",
                     {"200,a\n211,rec.bin\n213,BLOCK\n214,REAL64\n220,2\n221,1\n222,18\n",
                      "200,b\n211,rec.bin\n213,BLOCK\n214,INT16\n220,2\n221,9\n222,18\n301,QvMeas|Type:DINT\n",
                      "200,c\n211,rec.bin\n213,BLOCK\n214,REAL64\n220,2\n221,11\n222,18\n"}));
    // Each record has 8 + 2 + 8 = 18 bytes. In this header 221 and 222 are byte positions, counted
    // from 1: b starts at 9, c at 11, and the next record 18 further on.
    std::string data;
    for (int i = 0; i < 2; ++i) {
        data += Bytes<double>({1.5 + i});
        data += Bytes<std::int16_t>({static_cast<std::int16_t>(-300 - i)});
        data += Bytes<double>({7.0 * i});
    }
    WriteText(dir / "rec.bin", data);
    DiademFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path()));
    QV_ASSERT_OK(reader.LoadSymbols());
    EXPECT_TRUE(reader.SidecarPath().empty());
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[0].TypeId, TypeId::LREAL);
    EXPECT_EQ(symbols[1].TypeId, TypeId::DINT);
    // b is stored in two bytes, but its annotation makes it a four-byte DINT in the image, so c
    // moves from byte 10 of the record to 12 of the image. The store's 20 bytes per sample below
    // follow from this.
    EXPECT_EQ(symbols[1].IndexOffset, 8u);
    EXPECT_EQ(symbols[2].TypeId, TypeId::LREAL);
    EXPECT_EQ(symbols[2].IndexOffset, 12u);

    // A store over the folder delivers the typed images.
    DiademStore store;
    Result opened = store.OpenPath(dir.Path());
    QV_ASSERT_OK(opened) << opened.ToString();
    QV_ASSERT_OK(store.Open());
    ASSERT_EQ(store.DataSize(0), 20u);
    CollectingSink sink;
    QV_ASSERT_OK(store.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        double a = 0, c = 0;
        std::int32_t b = 0;
        std::memcpy(&a, sink.samples[i].image.data(), 8);
        std::memcpy(&b, sink.samples[i].image.data() + 8, 4);
        std::memcpy(&c, sink.samples[i].image.data() + 12, 8);
        EXPECT_EQ(a, 1.5 + i);
        EXPECT_EQ(b, -300 - i);
        EXPECT_EQ(c, 7.0 * i);
    }

    // A sidecar of 64 bytes or more is the upload; a shorter one is passed over.
    WriteText(dir / "short.qsx", std::string(40, 'x'));
    QV_ASSERT_OK(reader.LoadSymbols());
    EXPECT_TRUE(reader.SidecarPath().empty());
    // Long enough to be taken as the sidecar but not readable as an upload. LoadSymbols then
    // fails; it does not fall back to the channels, as it did for the short file.
    WriteText(dir / "bad.qsx", std::string(300, 'x'));
    Result refused = reader.LoadSymbols();
    EXPECT_FALSE(refused.IsOk());
    EXPECT_NE(refused.ToString().find("Failed to load symbol upload from .qsx sidecar."), std::string::npos);
}

TEST(DiademReadMaps, HeadersWithoutUsableChannels) {
    ScratchDir dir;
    // Its only explicit channel holds the time.
    WriteText(dir / "t.dat",
              Header("", {"200,T\n210,IMPLICIT\n220,2\n241,1\n", "200,X\n211,t.r64\n214,REAL64\n220,2\n253,TIME\n"}));
    WriteText(dir / "t.r64", Bytes<double>({1, 2}));
    DiademFileReader reader;
    // Open succeeds, as a folder without value channels can still be opened; the error comes when
    // symbols are asked for. DiademStore needs them at once, so its OpenPath below already fails.
    QV_ASSERT_OK(reader.Open(dir.Path()));
    Result loaded = reader.LoadSymbols();
    EXPECT_EQ(loaded.Code(), ErrorCode::InvalidData) << loaded.ToString();
    EXPECT_NE(loaded.ToString().find("No valid explicit channels found in .DAT header."), std::string::npos)
        << loaded.ToString();
    // The store says what it was doing.
    DiademStore store;
    Result opened = store.OpenPath(dir.Path());
    EXPECT_FALSE(opened.IsOk());
    EXPECT_NE(opened.ToString().find("Failed to read DIAdem symbols."), std::string::npos) << opened.ToString();
}

TEST(DiademWriter, FoldersRotateWithAHeaderPerDataFile) {
    ScratchDir dir;
    const std::int64_t t0 = 820540800LL * 1000000000;
    const std::int64_t second = 1000000000;
    DiademFileWriterOptions o(true);
    o.cycleTime = second;
    o.samplesPerBuffer = 2;
    o.buffersPerFile = 2;
    o.filesInRing = 2;
    // The two numbers after the type are size and offset: x takes bytes 0 to 7 and n bytes 8 to
    // 11, which makes the image of 12 bytes written below.
    ASSERT_TRUE(DiademAppendChannels(o.channels, "x", TypeId::LREAL, 8, 0, "LREAL", "V"));
    ASSERT_TRUE(DiademAppendChannels(o.channels, "n", TypeId::DINT, 4, 8, "DINT", ""));
    {
        DiademFileWriter writer;
        Result opened = writer.OpenDirectory(dir.Path(), o);
        QV_ASSERT_OK(opened) << opened.ToString();
        for (int i = 0; i < 19; ++i) {
            std::vector<std::uint8_t> image(12);
            const double x = 0.5 * i;
            const std::int32_t n = -i;
            std::memcpy(image.data(), &x, 8);
            std::memcpy(image.data() + 8, &n, 4);
            Result added = writer.WriteImageSample(MemSample(image.data(), 12, t0 + i * second), nullptr);
            QV_ASSERT_OK(added) << added.ToString();
        }
        QV_ASSERT_OK(writer.WriteDescription({}));
        QV_ASSERT_OK(writer.Close());
    }
    // 19 samples in files of 4: the ring removed the oldest data files, and
    // their headers went with them; every data file left has its header.
    const std::vector<std::string> headers = *ListFolderFiles(dir.Path(), ".dat");
    const std::vector<std::string> data = *ListFolderFiles(dir.Path(), ".r64");
    // 19 samples at 4 per file would fill four files and start a fifth. The test asks for fewer
    // than five and at least two, and leaves the exact number the ring keeps open.
    EXPECT_LT(data.size(), 5u);
    EXPECT_GE(data.size(), 2u);
    EXPECT_EQ(headers.size(), data.size());
    for (const std::string& name : data)
        EXPECT_TRUE(std::filesystem::exists(dir / (name.substr(0, name.size() - 4) + ".dat"))) << name;
    EXPECT_TRUE(std::filesystem::exists(dir / "Analytics.qdx"));

    DiademFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path()));
    const std::vector<Collected> rows = ReadAll(reader);
    // Only the newest file is part-filled, with samples 16 to 18. With two files left there are 3
    // + 4 = 7 rows, and the first is sample 19 - 7 = 12.
    ASSERT_EQ(rows.size(), 3u + 4u * (data.size() - 1));
    const int first = 19 - static_cast<int>(rows.size());
    for (int k = 0; k < static_cast<int>(rows.size()); ++k) {
        const int i = first + k;
        // n was written as a DINT of four bytes but is read here as a double at offset 8, because
        // the reader gives reals.
        double x = 0, n = 0;
        std::memcpy(&x, rows[k].image.data(), 8);
        std::memcpy(&n, rows[k].image.data() + 8, 8);
        EXPECT_EQ(rows[k].timestamp, t0 + i * second) << i;
        EXPECT_EQ(x, 0.5 * i);
        EXPECT_EQ(n, -i);
    }
    DiademFileWriter closed;
    EXPECT_EQ(closed.WriteDescription({}).Code(), ErrorCode::InvalidState);
    EXPECT_EQ(closed.OpenDirectory("", o).Code(), ErrorCode::InvalidParameter);
}

// One LREAL channel "x" in files of two buffers of two samples, 1000 apart.
DiademFileWriterOptions GrowingFolderOptions() {
    DiademFileWriterOptions o(true);
    o.cycleTime = 1000;
    o.samplesPerBuffer = 2;
    o.buffersPerFile = 2;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and
    // the options are returned anyway.
    EXPECT_TRUE(DiademAppendChannels(o.channels, "x", TypeId::LREAL, 8, 0, "LREAL", ""));
    return o;
}

// A data file the writer has moved on from reads with its header before any
// synchronisation or close: a writer that stops there (a crash, a full
// device) leaves those samples readable.
TEST(DiademWriter, FilesBehindTheOpenOneHaveTheirHeadersWithoutASync) {
    ScratchDir dir;
    const std::int64_t t0 = 820540800LL * 1000000000;
    const DiademFileWriterOptions o = GrowingFolderOptions();
    DiademFileWriter writer;
    QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
    for (int i = 0; i < 11; ++i) {
        const double x = i;
        QV_ASSERT_OK(writer.WriteImageSample(MemSample(&x, 8, t0 + i * 1000), nullptr));
    }
    DiademFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path()));
    const std::vector<Collected> rows = ReadAll(reader);
    // Samples 0 to 7 fill two files; 8 to 10 belong to the third, still open, and are not seen
    // yet. The writer is closed after the checks, so no header can be owed to Close.
    ASSERT_EQ(rows.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        double x = -1;
        std::memcpy(&x, rows[k].image.data(), 8);
        EXPECT_EQ(rows[k].timestamp, t0 + k * 1000);
        EXPECT_EQ(x, k);
    }
    QV_ASSERT_OK(writer.Close());
}

TEST(DiademWriter, ReadersFollowAGrowingFolder) {
    ScratchDir dir;
    const std::int64_t t0 = 820540800LL * 1000000000;
    const DiademFileWriterOptions o = GrowingFolderOptions();
    DiademFileWriter writer;
    QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
    DiademFileReader reader;
    EXPECT_EQ(reader.Refresh().Code(), ErrorCode::InvalidState);
    // An empty folder opens; the files a writer adds appear at a refresh.
    QV_ASSERT_OK(reader.Open(dir.Path()));
    EXPECT_EQ(reader.TotalSampleCount(), 0u);
    // FlushFinal writes out a part-filled buffer and Rotate ends the file, so that a refresh finds
    // each sample added. Samples 4 to 9 need two files, of four and two, which brings the count to
    // 3.
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const double x = i;
            QV_ASSERT_OK(writer.WriteImageSample(MemSample(&x, 8, t0 + i * 1000), nullptr));
        }
        QV_ASSERT_OK(writer.FlushFinal(nullptr));
        QV_ASSERT_OK(writer.Rotate());
    };
    add(0, 4);
    QV_ASSERT_OK(reader.Refresh());
    EXPECT_EQ(reader.FileCount(), 1u);
    EXPECT_EQ(reader.TotalSampleCount(), 4u);
    // Headers that did not change are not read again: an older header
    // replaced by bytes of the same size and time stays as it was parsed.
    const std::string oldest = dir / ListFolderFiles(dir.Path(), ".dat")->front();
    const auto written = std::filesystem::last_write_time(oldest);
    // The header's bytes become unreadable while its size stays. Writing also changes the file's
    // time, so the time taken before is put back afterwards; either difference would have the
    // header read again, and refused.
    WriteText(oldest, std::string(std::filesystem::file_size(oldest), 'x'));
    std::filesystem::last_write_time(oldest, written);
    add(4, 10);
    Result refreshed = reader.Refresh();
    QV_ASSERT_OK(refreshed) << refreshed.ToString();
    EXPECT_EQ(reader.FileCount(), 3u);
    const std::vector<Collected> rows = ReadAll(reader);
    // Samples 0 to 3 can come only from the file with the overwritten header, so ten rows prove
    // that the parsed form was kept.
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        double x = -1;
        std::memcpy(&x, rows[i].image.data(), 8);
        EXPECT_EQ(x, i);
        EXPECT_EQ(rows[i].timestamp, t0 + i * 1000);
    }
    QV_ASSERT_OK(writer.Close());
}

}  // namespace
}  // namespace QvMeasSrv::diadem_test
