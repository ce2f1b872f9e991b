// COMTRADE: configuration text read and written (with the standard's worked
// forms), hostile configurations refused with bounded memory, records of all
// four data formats written and read back through single files, combined
// files and folders, and the channels of typed symbols.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/comtrade.h"
#include "measlib/model/model_log.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::comtrade_test {
namespace {

using namespace FormatTesting;

// Every record of the file set of `cfg`, which is to open.
std::vector<Collected> OpenAndReadAll(ComtradeFileReader& reader, const std::string& cfg) {
    const Result opened = reader.OpenFile(cfg);
    EXPECT_TRUE(opened.IsOk()) << opened.ToString();
    return opened.IsOk() ? ReadAll(reader) : std::vector<Collected>();
}

ResultOr<ComtradeConfig> Parse(const std::string& text) {
    std::istringstream in(text);
    return ParseComtradeCfg(in);
}

TEST(ComtradeCfg, ReadsTheStandardForms) {
    const std::string text =
        "Station,Device,1999\r\n3,2A,1D\r\n1,Va,A,,kV,0.5,1,0,-32767,32767,1,1,P\r\n"
        "2,Vb,B,,kV,1,0,0,-32767,32767,1,1,S\r\n1,Trip,,,0\r\n50\r\n1\r\n1000,100\r\n"
        "01/02/2020,03:04:05.5\r\n01/02/2020,03:04:05.000001\r\nbinary32\r\n1\r\n\x1a\x1a";
    ResultOr<ComtradeConfig> c = Parse(text);
    QV_ASSERT_OK(c) << c.GetResult().ToString();
    EXPECT_EQ(c->revYear, 1999u);
    ASSERT_EQ(c->analog.size(), 2u);
    ASSERT_EQ(c->status.size(), 1u);
    EXPECT_EQ(c->analog[0].a, 0.5);
    EXPECT_EQ(c->analog[1].ps, 'S');
    EXPECT_EQ(c->startTime, (ComtradeDateTime{1, 2, 2020, 3, 4, 5, 500000}));
    EXPECT_EQ(c->dataFormat, kComtradeBinary32);
    EXPECT_EQ(c->rates.at(0).endsamp, 100u);
    for (const char* counts : {"3,2,1", "3 , 2a , 1d"}) {
        std::string variant = text;
        variant.replace(variant.find("3,2A,1D"), 7, counts);
        ResultOr<ComtradeConfig> v = Parse(variant);
        QV_ASSERT_OK(v) << counts;
        EXPECT_EQ(v->analog.size(), 2u);
        EXPECT_EQ(v->status.size(), 1u);
    }
    const std::string minimal =
        "S,D\r\n0,0A,0D\r\n50\r\n0\r\n0,0\r\n01/01/2000,00:00:00\r\n01/01/2000,00:00:00\r\nASCII\r\n";
    EXPECT_EQ(Parse(minimal).Value().revYear, 1991u);
    // A configuration cut anywhere before its whole file type line is
    // refused: its times and type would be guesses.
    for (std::size_t cut : {std::size_t{14}, minimal.size() - 20, minimal.size() - 5})
        EXPECT_NE(Parse(minimal.substr(0, cut)).GetResult().ToString().find("CFG: missing or unknown data file type"),
                  std::string::npos)
            << cut;
    EXPECT_EQ(
        Parse("S,D\r\n3,2A\r\n").GetResult().ToString().find("CFG: invalid channel count line") != std::string::npos,
        true);
    EXPECT_EQ(Parse("\r\n").GetResult().Code(), ErrorCode::Unspecified);
    EXPECT_EQ(ComtradeParseDateTime("01/02/2020,03:04:05.5", 1991), (ComtradeDateTime{2, 1, 2020, 3, 4, 5, 500000}));
    EXPECT_EQ(ComtradeParseDateTime("01/02/2020", 1999), ComtradeDateTime());
    EXPECT_EQ(ParseComtradeDataFormat("BINARY32 "), kComtradeAscii);
}

TEST(ComtradeCfg, WrittenTextReadsBackAndTemplatesPatchInPlace) {
    ComtradeConfig c;
    c.stationName = "S";
    c.recDevId = "D";
    c.revYear = 2013;
    c.analog.resize(1);
    c.analog[0].chId = "V";
    c.analog[0].a = 0.1234567891234;  // more digits than six
    c.status.resize(1);
    c.status[0].chId = "T";
    c.rates = {{4000, 12}};
    c.startTime = {17, 12, 2026, 8, 1, 2, 345678};
    c.triggerTime = c.startTime;
    c.dataFormat = kComtradeFloat32;
    c.timeMultiplier = 0.5;
    c.timeCode = "-5h30";
    c.localCode = "0";
    c.tmqCode = "A";
    c.leapSecond = 1;
    std::ostringstream out;
    QV_ASSERT_OK(WriteComtradeCfg(out, c));
    ResultOr<ComtradeConfig> back = Parse(out.str());
    QV_ASSERT_OK(back);
    EXPECT_EQ(back->analog[0].a, c.analog[0].a);
    EXPECT_EQ(back->startTime, c.startTime);
    EXPECT_EQ(back->timeMultiplier, 0.5);
    EXPECT_EQ(back->timeCode, "-5h30");
    EXPECT_EQ(back->leapSecond, 1u);
    EXPECT_EQ(back->dataFormat, kComtradeFloat32);

    std::ostringstream templ;
    ResultOr<ComtradeCfgPositions> positions = WriteComtradeCfgTemplate(templ, c);
    QV_ASSERT_OK(positions);
    std::stringstream patched(templ.str(), std::ios::in | std::ios::out);
    QV_ASSERT_OK(PatchComtradeCfg(patched, *positions, 12345, c.startTime, c.startTime, c.revYear));
    EXPECT_EQ(patched.str().size(), templ.str().size());
    EXPECT_NE(patched.str().find("4000,0000012345\r\n17/12/2026,08:01:02.345678\r\n"), std::string::npos);
    EXPECT_FALSE(PatchComtradeCfg(patched, *positions, 10000000000ull, c.startTime, c.startTime, 2013).IsOk());
}

TEST(ComtradeCfg, HostileCountsAreRefusedWithBoundedWork) {
    const auto started = std::chrono::steady_clock::now();
    for (const char* text : {"S,D,1999\n4000000000,4000000000A,0D\n", "S,D,1999\n1,0A,4000000000D\n1,a\n",
                             "S,D,1999\n0,0A,0D\n50\n4000000000\n"}) {
        ResultOr<ComtradeConfig> c = Parse(text);
        EXPECT_FALSE(c.IsOk()) << text;
    }
    // A combined file whose configuration claims more data than the file has.
    ScratchDir dir;
    std::ostringstream cff;
    cff << "--- file type: CFG ---\r\nS,D,1999\r\n1,1A,0D\r\n1,V,,,,1,0,0,-32767,32767,1,1,P\r\n50\r\n1\r\n"
           "1000,18446744073709551615\r\n01/01/2020,00:00:00\r\n01/01/2020,00:00:00\r\nBINARY\r\n1\r\n"
           "--- file type: DAT BINARY ---\r\n";
    std::string data(10 * 3, '\0');
    WriteText(dir / "big.cff", cff.str() + data + "--- file type: INF ---\r\nnote\r\n");
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "big.cff"));
    // At most the records the rest of the file can hold.
    EXPECT_EQ(reader.TotalSampleCount(), 6u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ComtradeStream, AsciiRecordsAsTheStandardShowsThem) {
    ComtradeConfig c;
    c.analog.resize(1);
    c.analog[0].a = 0.5;
    c.analog[0].b = 1;
    c.status.resize(1);
    c.rates = {{1000, 100}};
    ComtradeStreamImageReader reader;
    QV_ASSERT_OK(reader.Configure(c));
    std::stringbuf in("5,1000,10,20\r\n11, ,99999,0\r\n\r\n6,1,1,1\r\n", std::ios::in);
    QV_ASSERT_OK(reader.SetStream(&in, 0));
    ASSERT_TRUE(*reader.Next());
    double v = 0;
    std::memcpy(&v, reader.CurrentData(0), 8);
    EXPECT_EQ(v, 6.0);
    EXPECT_EQ(reader.CurrentData(0)[8], 1);
    const std::int64_t base = (ComtradeDateTimeToFileTime(c.startTime) - kFileTimeOfDcEpoch) * 100;
    EXPECT_EQ(reader.CurrentTimestamp(), base + 4000000);  // sample 5 at 1 kHz: the rate times it, not the stamp
    ASSERT_TRUE(*reader.Next());
    EXPECT_TRUE(reader.HasMissingValue());
    EXPECT_EQ(reader.CurrentTimestamp(), base + 10000000);  // sample 11 at 1 kHz
    EXPECT_FALSE(*reader.Next());                           // the empty line ends the data
    ASSERT_TRUE(*reader.Next());                            // and a later call reads on after it
    EXPECT_EQ(reader.SampleNumber(), 6u);
    EXPECT_FALSE(*reader.Next());
    // Carriage returns anywhere are left out; an end-of-file mark ends the
    // record before it, and the data.
    std::stringbuf odd("1,0,4\r\r\n2,1000,\r5\n3,2000,6\x1a\n4,3000,7\r\n", std::ios::in);
    QV_ASSERT_OK(reader.SetStream(&odd, 0));
    for (const double expected : {3.0, 3.5, 4.0}) {
        ASSERT_TRUE(*reader.Next());
        std::memcpy(&v, reader.CurrentData(0), 8);
        EXPECT_EQ(v, expected) << reader.SampleNumber();
    }
    EXPECT_EQ(reader.SampleNumber(), 3u);
    EXPECT_FALSE(*reader.Next());
    c.timeCode = "24";
    EXPECT_EQ(reader.Configure(c).Code(), ErrorCode::InvalidData);
}

// ASCII records of every shape a writer may give its fields: each reads as
// the published rule says (a * raw + b, 99999 the missing value's NaN, a
// status field other than 0 sets its bit, the stamp in microseconds),
// whether the line holds plain numbers alone or anything else (blanks,
// exponents, long digit runs, fields too many or too few).
TEST(ComtradeStream, AsciiFieldsOfEveryShapeReadAsTheRuleSays) {
    ComtradeConfig c;
    c.analog.resize(2);
    c.analog[0].a = 0.5;
    c.analog[0].b = 1;
    c.analog[1].a = 0.25;
    c.analog[1].b = -2;
    c.status.resize(2);
    c.rates = {{0, 20}};
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Line {
        std::string text;
        std::uint32_t number;
        double raw0, raw1;  // NaN: the missing value
        std::uint8_t bits;
    };
    const std::vector<Line> lines = {
        {"1,0,10,-20,0,1", 1, 10, -20, 2},
        {"2,1000,+10,-0,1,0", 2, 10, -0.0, 1},
        {"3,2000,1.5,0.125,0,0", 3, 1.5, 0.125, 0},
        {"4,3000,99999,5,1,1", 4, none, 5, 3},
        {"5,4000,+99999,99999.0,0,0", 5, 99999, 99999, 0},
        {"6,5000, 7,8 ,0,0", 6, 7, 8, 0},
        {"7,6000,1e2,-0.5E1,0,0", 7, 100, -5, 0},
        {"0000000008,7000,1,2,0,0", 8, 1, 2, 0},
        {"9,8000,123456789012345,1,0,0", 9, 123456789012345.0, 1, 0},
        {"10,9000,1234567890123456,1,0,0", 10, 1234567890123456.0, 1, 0},
        {"11,10000,1,2,0,0,5", 11, 1, 2, 0},
        {"12,11000,3,4", 12, 3, 4, 0},
        {"13,12000,1,2,0,7", 13, 1, 2, 2},
        {"14,13000,1.,2,0,0", 14, 1, 2, 0},
        {"15,014000,0.0000000000001,1,0,0", 15, 1e-13, 1, 0},
    };
    std::string text;
    for (const Line& line : lines)
        text += line.text + "\r\n";
    ComtradeStreamImageReader reader;
    QV_ASSERT_OK(reader.Configure(c));
    std::stringbuf in(text, std::ios::in);
    QV_ASSERT_OK(reader.SetStream(&in, 0));
    const std::int64_t base = (ComtradeDateTimeToFileTime(c.startTime) - kFileTimeOfDcEpoch) * 100;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Line& line = lines[k];
        SCOPED_TRACE(line.text);
        ResultOr<bool> more = reader.Next();
        QV_ASSERT_OK(more);
        ASSERT_TRUE(*more);
        EXPECT_EQ(reader.SampleNumber(), line.number);
        EXPECT_EQ(reader.CurrentTimestamp(), base + static_cast<std::int64_t>(k) * 1000000);
        EXPECT_EQ(reader.HasMissingValue(), std::isnan(line.raw0));
        ASSERT_EQ(reader.CurrentSize(0), 18u);
        double v[2] = {};
        std::memcpy(v, reader.CurrentData(0), 16);
        if (std::isnan(line.raw0))
            EXPECT_TRUE(std::isnan(v[0]));
        else
            EXPECT_EQ(v[0], line.raw0 * 0.5 + 1);
        EXPECT_EQ(v[1], line.raw1 * 0.25 - 2);
        EXPECT_EQ(std::signbit(v[1]), std::signbit(line.raw1 * 0.25 - 2));
        EXPECT_EQ(reader.CurrentData(0)[16], line.bits);
        EXPECT_EQ(reader.CurrentData(0)[17], 0);
    }
    EXPECT_FALSE(*reader.Next());
}

// A binary record's number, its offset from the first sample and whether
// it holds a missing value are those its bytes give, record by record over
// several runs decoded together, timed by rates or by stamps, taken one by
// one or passed over within a run; after the end they stay the last
// record's, also once a later Next has read the part of a record that ends
// the data into the run's buffer.
TEST(ComtradeStream, BinaryRecordHeadsAcrossRuns) {
    constexpr std::uint32_t kRecords = 8194;  // two runs of 4096 and one of 2
    auto numberOf = [](std::uint32_t k) { return k == 5000 ? k + 3 : k + 1; };
    auto stampOf = [](std::uint32_t k) { return k == 6000 ? 0xFFFFFFFFu : k * 700; };
    std::string records;
    for (std::uint32_t k = 0; k < kRecords; ++k) {
        const std::uint32_t head[2] = {numberOf(k), stampOf(k)};
        const std::int16_t values[2] = {static_cast<std::int16_t>(k % 60000 - 30000),
                                        static_cast<std::int16_t>(k % 1001 == 0 ? -32768 : 7)};
        records.append(reinterpret_cast<const char*>(head), 8);
        records.append(reinterpret_cast<const char*>(values), 4);
    }
    records.append("\x09\x09\x09\x09\x09", 5);  // part of a record
    for (const bool byRates : {true, false}) {
        SCOPED_TRACE(byRates ? "rates" : "stamps");
        ComtradeConfig c;
        c.dataFormat = kComtradeBinary;
        c.analog.resize(2);
        c.rates = byRates ? std::vector<ComtradeSamplingRate>{{1000, 3000}, {500, 9000}}
                          : std::vector<ComtradeSamplingRate>{{0, kRecords}};
        // The offset in microseconds the record's number (by rates) or
        // stamp gives.
        auto offsetOf = [&](std::uint32_t k) {
            if (!byRates)
                return stampOf(k) == 0xFFFFFFFFu ? 0.0 : static_cast<double>(stampOf(k));
            const double before = numberOf(k) - 1;
            return before < 3000 ? before * 1000.0 : 3000 * 1000.0 + (before - 3000) * 2000.0;
        };
        for (const std::uint64_t pass : {std::uint64_t{1}, std::uint64_t{777}}) {
            SCOPED_TRACE(pass);
            ComtradeStreamImageReader reader;
            QV_ASSERT_OK(reader.Configure(c));
            std::stringbuf in(records, std::ios::in);
            QV_ASSERT_OK(reader.SetStream(&in, 0));
            auto check = [&](std::uint32_t k) {
                ASSERT_EQ(reader.SampleNumber(), numberOf(k)) << k;
                ASSERT_EQ(reader.TimeOffset(), offsetOf(k)) << k;
                ASSERT_EQ(reader.HasMissingValue(), k % 1001 == 0) << k;
            };
            std::uint32_t k = 0;
            for (;; ++k) {
                ResultOr<bool> more = reader.Next();
                QV_ASSERT_OK(more);
                if (!*more)
                    break;
                ASSERT_LT(k, kRecords);
                check(k);
                ImageRun run;
                // Within a run: the record `pass` - 1 on becomes current.
                if (pass > 1 && reader.CurrentRun(pass, INT64_MIN, INT64_MAX, run) && run.count > 1) {
                    reader.AdvanceInRun(run.count - 1);
                    k += static_cast<std::uint32_t>(run.count - 1);
                    check(k);
                }
            }
            EXPECT_EQ(k, kRecords);
            check(kRecords - 1);
            // A later Next reads on from the end, over the run's buffer.
            ResultOr<bool> later = reader.Next();
            QV_ASSERT_OK(later);
            EXPECT_FALSE(*later);
            check(kRecords - 1);
        }
    }
}

// A recording without channels has samples of 0 bytes: they are counted and
// timed, and reading one is refused.
TEST(ComtradeStream, RecordingWithoutChannels) {
    for (const std::uint32_t format : {kComtradeAscii, kComtradeBinary}) {
        SCOPED_TRACE(format);
        ComtradeConfig c;
        c.rates = {{1000, 2}};
        c.dataFormat = format;
        ComtradeStreamImageReader reader;
        QV_ASSERT_OK(reader.Configure(c));
        const std::string records = format == kComtradeAscii ? std::string("1,0\r\n2,1000\r\n")
                                                             : std::string("\1\0\0\0\0\0\0\0\2\0\0\0\xe8\3\0\0", 16);
        std::stringbuf in(records, std::ios::in);
        QV_ASSERT_OK(reader.SetStream(&in, 0));
        for (std::uint32_t n = 1; n <= 2; ++n) {
            ResultOr<bool> more = reader.Next();
            ASSERT_TRUE(more.IsOk() && *more);
            EXPECT_EQ(reader.SampleNumber(), n);
            EXPECT_EQ(reader.CurrentSize(0), 0u);
        }
        std::uint8_t byte = 0;
        EXPECT_EQ(reader.Read(&byte, 1, nullptr, 0).Code(), ErrorCode::InvalidState);
        EXPECT_FALSE(*reader.Next());
    }
}

// Dates and time offsets a text may give beyond the 64-bit time line: the
// start is refused, offsets stay at the line's end.
TEST(ComtradeStream, TimesBeyondTheTimeLine) {
    ComtradeDateTime far;
    far.year = 4000000000u;
    EXPECT_EQ(ComtradeDateTimeToFileTime(far), INT64_MAX);
    ComtradeConfig c;
    c.rates = {{1000, 2}};
    ComtradeStreamImageReader reader;
    for (const std::uint32_t year : {1600u, 2300u, 9999u}) {
        c.startTime.year = year;
        const Result r = reader.Configure(c);
        EXPECT_EQ(r.Code(), ErrorCode::InvalidData) << year;
        EXPECT_EQ(r.Message(), "COMTRADE start time is out of range.");
    }
    c.startTime.year = 2020;
    c.rates = {{0, 2}};  // timed by the stamps
    QV_ASSERT_OK(reader.Configure(c));
    std::stringbuf in("1,9200000000000000\r\n2,9200000000000001\r\n", std::ios::in);
    QV_ASSERT_OK(reader.SetStream(&in, 0));
    ASSERT_TRUE(*reader.Next());
    EXPECT_EQ(reader.CurrentTimestamp(), INT64_MAX);
    ASSERT_TRUE(*reader.Next());
    EXPECT_EQ(reader.CurrentTimestamp(), INT64_MAX);
}

TEST(ComtradeStream, WriterOffsetsAndLimits) {
    ComtradeStreamWriterSettings s(true);
    s.samplesPerBuffer = 8;
    s.sampleSize = 8;
    s.analogCount = 1;
    s.dataFormat = kComtradeAscii;
    std::vector<std::uint8_t> buffer(1024);
    ComtradeStreamWriter writer;
    QV_ASSERT_OK(writer.Configure(buffer.data(), 1024, s, true));
    auto write = [&](std::int64_t t, double x) {
        Bytes image(8);
        std::memcpy(image.data(), &x, 8);
        return writer.WriteSample(MemSample(image, t));
    };
    QV_ASSERT_OK(write(1000, 2.0));
    QV_ASSERT_OK(write(2500, std::nan("")));
    // A value that is none is written as the missing-value marker.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), writer.DataSize()), "1,0,2\r\n2,2,99999\r\n");
    EXPECT_NE(write(999, 1).ToString().find("COMTRADE timestamp precedes the first sample"), std::string::npos);
    EXPECT_NE(write(1000 + 4295000000000LL, 1).ToString().find("exceeds the uint32 microsecond range"),
              std::string::npos);
    s.timeMultiplier = 0;
    EXPECT_EQ(writer.Configure(buffer.data(), 1024, s, true).Code(), ErrorCode::InvalidParameter);
}

TEST(ComtradeStream, AsciiValuesTheirFieldsCannotHoldAreRefused) {
    // An ASCII field holds an integer x with the value a·x + b; a measured
    // value that would be written as the missing-value marker, or one beyond
    // the channel's range, is refused instead of being read back as another.
    struct Case {
        double a, low, high, value;
        const char* field;  // null: refused
    };
    const Case cases[] = {
        {1, -2147483648.0, 2147483647.0, 99999, nullptr},  // a DINT of 99999
        {1, -2147483648.0, 2147483647.0, -99999, "-99999"},
        {1, -2147483648.0, 2147483647.0, 99998, "99998"},
        // A real at the marker is written at the nearer step beside it.
        {1e-6, -9007199254740991.0, 9007199254740991.0, 0.099999, "100000"},
        {1e-6, -9007199254740991.0, 9007199254740991.0, 0.0999992, "100000"},
        {1e-6, -9007199254740991.0, 9007199254740991.0, 0.0999987, "99998"},
        {1e-6, -9007199254740991.0, 9007199254740991.0, 0.0999984, "99998"},
        {1e-6, -9007199254740991.0, 9007199254740991.0, 12345678901.5, nullptr},
        {1e-6, -9007199254740991.0, 9007199254740991.0, -1e300, nullptr},
        {1e-6, -9007199254740991.0, 9007199254740991.0, INFINITY, nullptr},
        {1e-6, -9007199254740991.0, 9007199254740991.0, -2.5, "-2500000"},
        {1, 0, 18446744073709551615.0, 18446744073709551615.0, "18446744073709551615"},  // ULINT's largest
        {1, 0, 18446744073709551615.0, 12e18, "12000000000000000000"},
        {1, -9223372036854775808.0, 9223372036854775807.0, -9223372036854775808.0, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ComtradeStreamWriterSettings s(true);
        s.samplesPerBuffer = 8;
        s.sampleSize = 8;
        s.analogCount = 1;
        s.dataFormat = kComtradeAscii;
        s.multipliers = {c.a};
        s.minimums = {c.low};
        s.maximums = {c.high};
        std::vector<std::uint8_t> buffer(1024);
        ComtradeStreamWriter writer;
        QV_ASSERT_OK(writer.Configure(buffer.data(), 1024, s, true));
        Bytes image(8);
        std::memcpy(image.data(), &c.value, 8);
        const Result r = writer.WriteSample(MemSample(image, 1000));
        if (c.field == nullptr) {
            EXPECT_EQ(r.Code(), ErrorCode::OutOfRange);
            EXPECT_NE(r.ToString().find("analog channel 1"), std::string::npos) << r.ToString();
            EXPECT_EQ(writer.DataSize(), 0u);
            continue;
        }
        QV_ASSERT_OK(r);
        const std::string line = std::string("1,0,") + c.field + "\r\n";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), writer.DataSize()), line);
        // Read back as the value written.
        ComtradeConfig config;
        config.analog.resize(1);
        config.analog[0].a = c.a;
        config.rates = {{1000, 1}};
        ComtradeStreamImageReader reader;
        QV_ASSERT_OK(reader.Configure(config));
        std::stringbuf in(line, std::ios::in);
        QV_ASSERT_OK(reader.SetStream(&in, 0));
        ASSERT_TRUE(*reader.Next());
        double v = 0;
        std::memcpy(&v, reader.CurrentData(0), 8);
        EXPECT_DOUBLE_EQ(v, c.a * std::strtod(c.field, nullptr));
    }
}

TEST(ComtradeStream, BinaryValuesTheirFieldsCannotHoldAreRefused) {
    // A binary record's field holds x with the value a·x + b (FLOAT32: the
    // value itself); a value beyond the field, or one that would be written
    // as the format's missing-value marker, is refused naming the channel
    // instead of being read back as another value or as none. The record's
    // bytes are checked against the field as C37.111 lays it out.
    const double fmax = std::numeric_limits<float>::max();
    struct Case {
        std::uint32_t format;
        double value;
        bool written;
    };
    const Case cases[] = {
        {kComtradeFloat32, 1e39, false},  // beyond the largest float: no infinity
        {kComtradeFloat32, -1e300, false},
        {kComtradeFloat32, -fmax, false},  // the FLOAT32 missing-value marker
        {kComtradeFloat32, fmax, true},
        {kComtradeFloat32, -3.4028232635611926e38, true},  // the float next to the marker
        {kComtradeFloat32, INFINITY, true},
        {kComtradeFloat32, -INFINITY, true},
        {kComtradeFloat32, 1.5e-45, true},
        {kComtradeBinary, 32767, true},
        {kComtradeBinary, -32767, true},
        {kComtradeBinary, -32768, false},  // the BINARY marker
        {kComtradeBinary, 40000, false},
        {kComtradeBinary32, 2147483647, true},
        {kComtradeBinary32, -2147483648.0, false},  // the BINARY32 marker
        {kComtradeBinary32, 3e9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.value));
        ComtradeStreamWriterSettings s(true);
        s.samplesPerBuffer = 8;
        s.sampleSize = 8;
        s.analogCount = 1;
        s.dataFormat = c.format;
        std::vector<std::uint8_t> buffer(1024);
        ComtradeStreamWriter writer;
        QV_ASSERT_OK(writer.Configure(buffer.data(), 1024, s, true));
        Bytes image(8);
        std::memcpy(image.data(), &c.value, 8);
        const Result r = writer.WriteSample(MemSample(image, 1000));
        if (!c.written) {
            EXPECT_EQ(r.Code(), ErrorCode::OutOfRange);
            EXPECT_NE(r.ToString().find("analog channel 1"), std::string::npos) << r.ToString();
            EXPECT_EQ(writer.DataSize(), 0u);
            continue;
        }
        QV_ASSERT_OK(r);
        const std::size_t width = c.format == kComtradeBinary ? 2 : 4;
        ASSERT_EQ(writer.DataSize(), 8 + width);
        double field = 0;
        if (c.format == kComtradeBinary) {
            std::int16_t x = 0;
            std::memcpy(&x, buffer.data() + 8, 2);
            field = x;
        } else if (c.format == kComtradeBinary32) {
            std::int32_t x = 0;
            std::memcpy(&x, buffer.data() + 8, 4);
            field = x;
        } else {
            float x = 0;
            std::memcpy(&x, buffer.data() + 8, 4);
            field = x;
        }
        EXPECT_EQ(field, c.format == kComtradeFloat32 ? static_cast<double>(static_cast<float>(c.value)) : c.value);
        // Read back as the value written.
        ComtradeConfig config;
        config.analog.resize(1);
        config.dataFormat = c.format;
        config.rates = {{1000, 1}};
        ComtradeStreamImageReader reader;
        QV_ASSERT_OK(reader.Configure(config));
        std::stringbuf in(std::string(reinterpret_cast<const char*>(buffer.data()), writer.DataSize()), std::ios::in);
        QV_ASSERT_OK(reader.SetStream(&in, 0));
        ASSERT_TRUE(*reader.Next());
        double v = 0;
        std::memcpy(&v, reader.CurrentData(0), 8);
        EXPECT_EQ(v, field);
    }
}

// Samples timed by their own stamps: a record's offset counts from the
// start time as written (whole microseconds), so start plus offset lies
// within half a microsecond of the sample's time, whatever the first
// sample's fraction of a microsecond.
TEST(ComtradeStream, StampOffsetsCountFromTheWrittenStart) {
    const std::int64_t t0 = 820540800LL * 1000000000 + 123456;  // .123 456 ms into a second
    const std::int64_t times[] = {t0 + 900, t0 + 900 + 1000400, t0 + 900 + 2000600, t0 + 900 + 2999499};
    ComtradeStreamWriterSettings s(true);
    s.samplesPerBuffer = 8;
    s.sampleSize = 8;
    s.analogCount = 1;
    s.dataFormat = kComtradeBinary32;
    s.event = true;
    std::vector<std::uint8_t> buffer(1024);
    ComtradeStreamWriter writer;
    QV_ASSERT_OK(writer.Configure(buffer.data(), 1024, s, true));
    Bytes image(8);
    for (const std::int64_t t : times)
        QV_ASSERT_OK(writer.WriteSample(MemSample(image, t)));
    const std::int64_t start = (t0 + 900) / 1000 * 1000;  // the first sample cut to microseconds
    for (std::size_t k = 0; k < std::size(times); ++k) {
        std::uint32_t offset = 0;
        std::memcpy(&offset, buffer.data() + k * 12 + 4, 4);
        const std::int64_t read = start + std::int64_t{offset} * 1000;
        EXPECT_LE(std::llabs(read - times[k]), 500) << k << ": offset " << offset;
    }
}

struct FormatCase {
    std::uint32_t format;
    std::uint32_t cff;
};

ComtradeFileWriterOptions TwoChannels(const FormatCase& f, bool dc = true) {
    ComtradeFileWriterOptions o;
    o.config.stationName = "Station";
    o.config.recDevId = "Rec";
    o.config.rates = {{1000, 0}};
    EXPECT_TRUE(ComtradeAppendChannels(o.config, "Current", TypeId::LREAL, 8, "LREAL", "A", nullptr));
    EXPECT_TRUE(ComtradeAppendChannels(o.config, "Trip", TypeId::BOOL, 1, "BOOL", "", nullptr));
    o.DataFileType = f.format;
    o.CffMode = f.cff;
    o.SamplesPerBuffer = 3;
    o.settings = ComtradeStreamWriterSettings(dc);
    o.settings.analogCount = 1;
    o.settings.statusCount = 1;
    o.settings.sampleSize = 10;
    if (f.format == kComtradeAscii || f.format == kComtradeBinary || f.format == kComtradeBinary32) {
        o.config.analog[0].a = 0.25;  // raw steps of a quarter
        o.settings.multipliers = {0.25};
        o.settings.minimums = {-1e9};
        o.settings.maximums = {1e9};
    }
    return o;
}

Bytes Sample(double current, bool trip) {
    Bytes image(10, 0);
    std::memcpy(image.data(), &current, 8);
    image[8] = trip ? 1 : 0;
    return image;
}

TEST(ComtradeFiles, CyclicRecordingsRunPastTheOffsetRange) {
    // Offsets are 32-bit microseconds: past 4295 s a cyclic recording's
    // records carry the missing time stamp and are timed by the rate; an
    // event-based one, timed by its stamps alone, is refused.
    const std::int64_t t0 = 820540800LL * 1000000000;
    const std::int64_t step = 1000LL * 1000000000;  // 1000 s
    for (const FormatCase f : {FormatCase{kComtradeAscii, 0}, FormatCase{kComtradeBinary, 1}}) {
        ScratchDir dir;
        const std::string path = dir / (f.cff == 1 ? "rec.cff" : "rec.dat");
        ComtradeFileWriterOptions o = TwoChannels(f);
        o.config.rates = {{0.001, 0}};
        o.settings.cycleTime = static_cast<std::uint64_t>(step);
        {
            ComtradeFileWriter writer;
            QV_ASSERT_OK(writer.OpenFile(path, o));
            for (int i = 0; i < 8; ++i) {
                Result r = writer.WriteImageSample(MemSample(Sample(i, i % 2 == 1), t0 + i * step), nullptr);
                QV_ASSERT_OK(r) << r.ToString();
            }
            QV_ASSERT_OK(writer.Close());
        }
        ComtradeFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 8u) << f.format;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(rows[i].timestamp, t0 + i * step) << f.format << " row " << i;
            EXPECT_EQ(rows[i].image, Sample(i, i % 2 == 1)) << f.format << " row " << i;
        }
    }
    ComtradeStreamWriterSettings s(true);
    s.samplesPerBuffer = 8;
    s.sampleSize = 8;
    s.analogCount = 1;
    s.event = true;
    std::vector<std::uint8_t> buffer(1024);
    ComtradeStreamWriter writer;
    QV_ASSERT_OK(writer.Configure(buffer.data(), 1024, s, true));
    Bytes image(8);
    QV_ASSERT_OK(writer.WriteSample(MemSample(image, 0)));
    EXPECT_NE(writer.WriteSample(MemSample(image, 4295000000000LL)).ToString().find("exceeds the uint32"),
              std::string::npos);
}

// Every data format written and read back; a value that is none (NaN)
// travels as the format's missing-value marker and reads back as NaN.
TEST(ComtradeFiles, EveryDataFormatWrittenAndReadBack) {
    const std::int64_t t0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
    auto value = [](int i) { return i == 3 ? std::numeric_limits<double>::quiet_NaN() : i * 1.25 - 2; };
    for (const FormatCase f :
         {FormatCase{kComtradeAscii, 0}, FormatCase{kComtradeBinary, 0}, FormatCase{kComtradeBinary32, 1},
          FormatCase{kComtradeFloat32, 1}, FormatCase{kComtradeAscii, 1}, FormatCase{kComtradeBinary, 1}}) {
        ScratchDir dir;
        const std::string path = dir / (f.cff == 1 ? "rec.cff" : "rec.dat");
        {
            ComtradeFileWriter writer;
            Result opened = writer.OpenFile(path, TwoChannels(f));
            QV_ASSERT_OK(opened) << opened.ToString();
            for (int i = 0; i < 7; ++i) {
                const Bytes image = Sample(value(i), i % 2 == 1);
                Result r = writer.WriteImageSample(MemSample(image, t0 + i * 1000000LL), nullptr);
                QV_ASSERT_OK(r) << r.ToString();
            }
            QV_ASSERT_OK(writer.Close());
        }
        ComtradeFileReader reader;
        Result opened = reader.Open(path);
        QV_ASSERT_OK(opened) << opened.ToString();
        EXPECT_EQ(reader.GetConfig().dataFormat, f.format);
        EXPECT_EQ(reader.GetConfig().rates.back().endsamp, 7u);
        EXPECT_EQ(reader.GetConfig().startTime, (ComtradeDateTime{1, 1, 2026, 0, 0, 0, 0}));
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 7u) << "format " << f.format << " cff " << f.cff;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rows[i].timestamp, t0 + i * 1000000LL);
            EXPECT_EQ(rows[i].image, Sample(value(i), i % 2 == 1)) << "format " << f.format << " row " << i;
        }
        if (f.cff == 0 && f.format != kComtradeAscii) {
            // The marker itself, byte by byte: record 3 of 8 + 2 (or 4) + 2 bytes.
            const std::string dat = ReadText(dir / "rec.dat");
            const std::size_t record = f.format == kComtradeBinary ? 12 : 14;
            const std::string marker =
                f.format == kComtradeBinary ? std::string("\x00\x80", 2) : std::string("\x00\x00\x00\x80", 4);
            EXPECT_EQ(dat.substr(3 * record + 8, marker.size()), marker);
        }
        QvKpw::SymbolAndTypeUpload upload;
        QV_ASSERT_OK(reader.LoadSymbols(upload));
        EXPECT_EQ(upload.Header()->symbolCount, 2u);
    }
}

// Hand-written files longer than the readers' read-ahead and their runs of
// decoded records (records straddle both), in every data format and with as
// many channels as fill whole vector steps and more: every record read one
// by one and in ranges gives the values the published record layout holds
// (raw * a + b, NaN for the format's missing-value marker, wherever the
// channel lies), the status bit and the time of its sample number.
TEST(ComtradeFiles, LongFilesReadEveryRecordAcrossReadAheadBlocks) {
    constexpr int kRecords = 12000;
    const std::int64_t t0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
    auto raw = [](int k, int c) { return (k * 37 + c * 1000) % 60000 - 30000; };
    auto missing = [](int k, int c) { return (c == 2 && k % 997 == 5) || (c == 9 && k % 991 == 7); };
    auto a = [](int c) { return 0.001 * (c + 1); };
    auto b = [](int c) { return c - 2.5; };
    const struct {
        const char* format;
        int analog;
    } cases[] = {{"BINARY", 5}, {"BINARY", 11}, {"BINARY", 16}, {"BINARY32", 11}, {"FLOAT32", 11}, {"ASCII", 5}};
    for (const auto& f : cases) {
        SCOPED_TRACE(std::string(f.format) + " " + std::to_string(f.analog));
        const int kAnalog = f.analog;
        const std::string format = f.format;
        const bool binary = format != "ASCII";
        ScratchDir dir;
        std::ostringstream cfg;
        cfg << "Station,Recorder,1999\r\n" << kAnalog + 1 << "," << kAnalog << "A,1D\r\n";
        cfg.precision(17);
        for (int c = 0; c < kAnalog; ++c)
            cfg << c + 1 << ",a" << c << ",,,V," << a(c) << "," << b(c) << ",0,-32767,32767,1,1,P\r\n";
        cfg << "1,trip,,,0\r\n50\r\n1\r\n1000," << kRecords << "\r\n01/01/2026,00:00:00.000000\r\n"
            << "01/01/2026,00:00:00.000000\r\n"
            << format << "\r\n1\r\n";
        WriteText(dir / "rec.cfg", cfg.str());
        std::string dat;
        for (int k = 0; k < kRecords; ++k) {
            if (binary) {
                const std::uint32_t head[2] = {static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(k * 1000)};
                dat.append(reinterpret_cast<const char*>(head), 8);
                for (int c = 0; c < kAnalog; ++c) {
                    if (format == "BINARY") {
                        const std::int16_t v = static_cast<std::int16_t>(missing(k, c) ? -32768 : raw(k, c));
                        dat.append(reinterpret_cast<const char*>(&v), 2);
                    } else if (format == "BINARY32") {
                        const std::int32_t v = missing(k, c) ? INT32_MIN : raw(k, c);
                        dat.append(reinterpret_cast<const char*>(&v), 4);
                    } else {
                        const float v = missing(k, c) ? -std::numeric_limits<float>::max() : raw(k, c);
                        dat.append(reinterpret_cast<const char*>(&v), 4);
                    }
                }
                const std::uint16_t word = k % 3 == 0 ? 1 : 0;
                dat.append(reinterpret_cast<const char*>(&word), 2);
            } else {
                dat += std::to_string(k + 1) + "," + std::to_string(k * 1000);
                for (int c = 0; c < kAnalog; ++c)
                    dat += "," + (missing(k, c) ? std::string("99999") : std::to_string(raw(k, c)));
                dat += k % 3 == 0 ? ",1\r\n" : ",0\r\n";
            }
        }
        ASSERT_GT(dat.size(), 3u << 16);
        WriteText(dir / "rec.dat", dat);
        ComtradeFileReader reader;
        const std::vector<Collected> all = OpenAndReadAll(reader, dir / "rec.cfg");
        ASSERT_EQ(all.size(), static_cast<std::size_t>(kRecords));
        for (int k = 0; k < kRecords; ++k) {
            Bytes expected(8 * kAnalog + 2, 0);
            for (int c = 0; c < kAnalog; ++c) {
                const double v = missing(k, c) ? std::numeric_limits<double>::quiet_NaN() : raw(k, c) * a(c) + b(c);
                std::memcpy(expected.data() + 8 * c, &v, 8);
            }
            expected[8 * kAnalog] = k % 3 == 0 ? 1 : 0;
            ASSERT_EQ(all[k].image, expected) << k;
            ASSERT_EQ(all[k].timestamp, t0 + k * 1000000LL) << k;
        }
        // Ranges and counts hand on the records decoded together as runs;
        // the records stepped through are the same with other calls
        // between the steps.
        ExpectRunReadsAsOneByOne(reader, all);
        ExpectSteppingKeepsItsPlace(reader, all);
    }
}

// A BINARY recording at three sampling rates whose records name their
// sample numbers out of step (jumps within and across the rates' stretches,
// past the last endsamp, one back): each is timed as the published
// description says, by the rates from the first sample to its number, and
// one that would go back in time comes a nanosecond after the one before.
TEST(ComtradeFiles, SampleNumbersAreTimedByTheirRate) {
    const std::int64_t t0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
    struct Rate {
        double samp;
        std::uint64_t endsamp;
    };
    const Rate rates[] = {{4000, 400}, {1000, 700}, {200, 760}};
    // Offset of sample n from the first one: every sample before n takes
    // the period of the rate whose stretch holds it (the last rate beyond).
    auto offsetNs = [&](std::uint64_t n) {
        std::int64_t ns = 0;
        for (std::uint64_t k = 1; k < n; ++k) {
            const Rate* rate = &rates[2];
            for (const Rate& r : rates) {
                if (k <= r.endsamp) {
                    rate = &r;
                    break;
                }
            }
            ns += static_cast<std::int64_t>(1e9 / rate->samp);
        }
        return ns;
    };
    const std::uint32_t numbers[] = {1,   2,   3,   399, 400, 401, 402,  650,  700, 701, 702, 759,
                                     760, 761, 762, 900, 3,   901, 1500, 1501, 401, 402, 2000};
    ScratchDir dir;
    WriteText(dir / "rec.cfg",
              "Station,Recorder,1999\r\n1,1A,0D\r\n1,a,,,V,0.5,1,0,-32767,32767,1,1,P\r\n50\r\n3\r\n"
              "4000,400\r\n1000,700\r\n200,760\r\n01/01/2026,00:00:00.000000\r\n01/01/2026,00:00:00.000000\r\n"
              "BINARY\r\n1\r\n");
    std::string dat;
    for (const std::uint32_t n : numbers) {
        const std::uint32_t head[2] = {n, 0};
        dat.append(reinterpret_cast<const char*>(head), 8);
        const std::int16_t v = static_cast<std::int16_t>(n);
        dat.append(reinterpret_cast<const char*>(&v), 2);
    }
    WriteText(dir / "rec.dat", dat);
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.OpenFile(dir / "rec.cfg"));
    const std::vector<Collected> all = ReadAll(reader);
    ASSERT_EQ(all.size(), std::size(numbers));
    std::int64_t previous = INT64_MIN;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(numbers[i]);
        std::int64_t expected = t0 + offsetNs(numbers[i]);
        if (previous != INT64_MIN && expected <= previous)
            expected = previous + 1;
        EXPECT_EQ(all[i].timestamp, expected);
        previous = all[i].timestamp;
        Bytes image(8);
        const double value = numbers[i] * 0.5 + 1;
        std::memcpy(image.data(), &value, 8);
        EXPECT_EQ(all[i].image, image);
    }
}

// Long BINARY recordings timed by rates whose periods are no whole number
// of nanoseconds (4800 and 1200 Hz: a third of one), by a rate of 3 Hz, and
// by their stamps alone (nrates 0, samp 0) with a time multiplier of 1.5 and
// a start with nanosecond digits: every record across the read-ahead blocks
// lies where the published rule puts it, worked out here in whole numbers
// (the sum of the periods before the sample's number, or the stamp times
// the multiplier, rounded to the nearest nanosecond, halves away from zero;
// a time that would not come after the one before comes a nanosecond after
// it). Numbers jump ahead, repeat and fall back; a stamp of all ones is none.
TEST(ComtradeFiles, LongRecordingsAreTimedByTheRuleInWholeNanoseconds) {
    constexpr std::uint32_t kRecords = 10000;
    const std::int64_t t0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
    struct Rate {
        std::int64_t samp;
        std::uint64_t endsamp;
    };
    // Stamps of the stamp-timed files: every 1000th missing; the first and
    // the last ten missing; the last five the same as the one before them.
    enum Stamps { kSomeMissing, kEndsMissing, kEndRepeats };
    const struct {
        const char* name;
        std::vector<Rate> rates;  // none: timed by the stamps
        Stamps kind;
        bool ascii;
    } cases[] = {{"4800 and 1200 Hz", {{4800, 3000}, {1200, kRecords}}, kSomeMissing, false},
                 {"3 Hz", {{3, kRecords}}, kSomeMissing, false},
                 {"stamps", {}, kSomeMissing, false},
                 {"stamps, the ends missing", {}, kEndsMissing, false},
                 {"stamps, the ends missing, ASCII", {}, kEndsMissing, true},
                 {"stamps, the end repeating", {}, kEndRepeats, false},
                 {"stamps, the end repeating, ASCII", {}, kEndRepeats, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool stamps = c.rates.empty();
        std::vector<std::uint32_t> numbers(kRecords);
        for (std::uint32_t k = 0; k < kRecords; ++k)
            numbers[k] = k < 6000 ? k + 1 : k + 400;  // a jump ahead at 6000
        numbers[2999] = numbers[2998];                // a repeat at the rates' border
        numbers[5000] = 17;                           // one far back
        if (stamps)
            numbers.back() = kRecords;  // the last line numbered as counted
        auto stampOf = [&](std::uint32_t k) {
            if (c.kind == kEndsMissing && (k == 0 || k >= kRecords - 10))
                return 0xFFFFFFFFu;
            if (c.kind == kEndRepeats && k >= kRecords - 5)
                k = kRecords - 6;
            return k % 1000 == 998 ? 0xFFFFFFFFu : k * 7 + k % 3;
        };
        // Twice the offset in ns, as a fraction numerator / denominator
        // over the rates' common denominator.
        auto offsetNs = [&](std::uint32_t k) -> std::int64_t {
            __int128 numerator = 0;
            __int128 denominator = 2;
            if (stamps) {
                if (stampOf(k) == 0xFFFFFFFFu)
                    return 0;
                numerator = static_cast<__int128>(stampOf(k)) * 3;  // 1.5 ns each, twice
            } else {
                denominator = 1;
                for (const Rate& r : c.rates)
                    denominator *= r.samp;
                std::uint64_t counted = 0;
                const std::uint64_t before = numbers[k] - 1;
                for (std::size_t i = 0; i < c.rates.size() && counted < before; ++i) {
                    const Rate& r = c.rates[i];
                    const std::uint64_t upTo = i + 1 == c.rates.size() ? before : std::min(before, r.endsamp);
                    numerator += static_cast<__int128>(upTo - counted) * 1000000000 * (denominator / r.samp);
                    counted = upTo;
                }
            }
            // Rounded half away from zero (the offsets are not negative).
            return static_cast<std::int64_t>((2 * numerator + denominator) / (2 * denominator));
        };
        ScratchDir dir;
        std::string cfg = std::string("Station,Recorder,") + (stamps ? "2013" : "1999") +
                          "\r\n1,1A,0D\r\n1,a,,,V,0.5,1,0,-32767,32767,1,1,P\r\n50\r\n";
        if (stamps) {
            cfg += "0\r\n0," + std::to_string(kRecords) + "\r\n";
        } else {
            cfg += std::to_string(c.rates.size()) + "\r\n";
            for (const Rate& r : c.rates)
                cfg += std::to_string(r.samp) + "," + std::to_string(r.endsamp) + "\r\n";
        }
        const std::string start = stamps ? "01/01/2026,00:00:00.000000123" : "01/01/2026,00:00:00.000000";
        cfg +=
            start + "\r\n" + start + (c.ascii ? "\r\nASCII\r\n" : "\r\nBINARY\r\n") + (stamps ? "1.5" : "1") + "\r\n";
        WriteText(dir / "rec.cfg", cfg);
        std::string dat;
        for (std::uint32_t k = 0; k < kRecords; ++k) {
            const std::int16_t v = static_cast<std::int16_t>(k % 30000);
            if (c.ascii) {
                // A missing stamp is an empty field.
                const std::uint32_t stamp = stampOf(k);
                dat += std::to_string(numbers[k]) + "," + (stamp == 0xFFFFFFFFu ? "" : std::to_string(stamp)) + "," +
                       std::to_string(v) + "\r\n";
                continue;
            }
            const std::uint32_t head[2] = {numbers[k], stampOf(k)};
            dat.append(reinterpret_cast<const char*>(head), 8);
            dat.append(reinterpret_cast<const char*>(&v), 2);
        }
        WriteText(dir / "rec.dat", dat);
        ComtradeFileReader reader;
        const std::vector<Collected> all = OpenAndReadAll(reader, dir / "rec.cfg");
        ASSERT_EQ(all.size(), static_cast<std::size_t>(kRecords));
        std::int64_t previous = INT64_MIN;
        for (std::uint32_t k = 0; k < kRecords; ++k) {
            std::int64_t expected = t0 + (stamps ? 123 : 0) + offsetNs(k);
            if (previous != INT64_MIN && expected <= previous)
                expected = previous + 1;
            ASSERT_EQ(all[k].timestamp, expected) << "record " << k << " number " << numbers[k];
            previous = expected;
            Bytes image(8);
            const double value = (k % 30000) * 0.5 + 1;
            std::memcpy(image.data(), &value, 8);
            ASSERT_EQ(all[k].image, image) << k;
        }
        // The file's ends and count, as the C API's reader reports them.
        EXPECT_EQ(reader.FirstTime(), all.front().timestamp);
        EXPECT_EQ(reader.LastTime(), all.back().timestamp);
        EXPECT_EQ(reader.TotalSampleCount(), kRecords);
        ExpectRunReadsAsOneByOne(reader, all);
    }
}

// A configuration whose data file is missing is refused, naming the file.
// ASCII data whose readable records end before the configuration's count
// (a file cut short, or whose last line is no record): the records before
// read and are counted, and the file names the counts and the record where
// the data end. A file of every record says nothing.
TEST(ComtradeFiles, AsciiDataEndingBeforeTheirCountAreNamed) {
    const struct {
        const char* name;
        int bad;    // the record (from 1) written as no record, 0 none
        int lines;  // the records written
        int read;   // the records read
    } cases[] = {
        {"every record", 0, 10, 10},
        {"the last record of one field", 10, 10, 9},
        {"an empty last line", 10, 10, 9},
        {"cut after seven", 0, 7, 7},
    };
    for (const auto& c : cases) {
        for (const bool combined : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (combined ? ", combined" : ""));
            ScratchDir dir;
            const std::string cfg =
                "Station,Recorder,1999\r\n2,1A,1D\r\n1,a0,,,V,1,0,0,-32767,32767,1,1,P\r\n"
                "1,trip,,,0\r\n50\r\n1\r\n1000,10\r\n01/01/2026,00:00:00.000000\r\n"
                "01/01/2026,00:00:00.000000\r\nASCII\r\n1\r\n";
            std::string dat;
            for (int k = 1; k <= c.lines; ++k)
                dat += k == c.bad ? (std::string(c.name) == "an empty last line" ? std::string("\r\n")
                                                                                 : std::to_string(k) + "\r\n")
                                  : std::to_string(k) + "," + std::to_string((k - 1) * 1000) + "," +
                                        std::to_string(k * 10) + ",0\r\n";
            const std::string path = dir / (combined ? "rec.cff" : "rec.cfg");
            if (combined) {
                WriteText(path, "--- file type: CFG ---\r\n" + cfg + "--- file type: DAT ASCII ---\r\n" + dat);
            } else {
                WriteText(path, cfg);
                WriteText(dir / "rec.dat", dat);
            }
            ComtradeFileReader reader;
            QV_ASSERT_OK(reader.OpenFile(path));
            std::vector<Collected> all;
            QV_ASSERT_OK(reader.Reset());
            all = ReadAll(reader);
            ASSERT_EQ(all.size(), static_cast<std::size_t>(c.read));
            for (int k = 0; k < c.read; ++k) {
                double v = 0;
                std::memcpy(&v, all[k].image.data(), 8);
                EXPECT_EQ(v, (k + 1) * 10.0) << k;
            }
            EXPECT_EQ(reader.TotalSampleCount(), static_cast<std::uint32_t>(c.read));
            const std::string said = reader.RecordsMissingText();
            if (c.read == 10) {
                EXPECT_EQ(said, "");
                continue;
            }
            const std::string data = combined ? path : dir / "rec.dat";
            EXPECT_NE(said.find("COMTRADE file " + data + " holds " + std::to_string(c.read) +
                                " readable records of the 10 its configuration counts: record " +
                                std::to_string(c.read + 1) + " does not read or is missing"),
                      std::string::npos)
                << said;
        }
    }
}

// Binary data holding fewer whole records than the configuration counts (a
// file cut short, in a record or at a record's end) are named as ASCII data
// are: the whole records read and are counted, and the file names the
// counts. Every binary format, a data file and a combined file; records
// beyond the count (a writer stopped before its configuration caught up)
// are not read and not named.
TEST(ComtradeFiles, BinaryDataEndingBeforeTheirCountAreNamed) {
    struct Format {
        const char* name;
        std::uint32_t valueBytes;
    };
    const Format formats[] = {{"BINARY", 2}, {"BINARY32", 4}, {"FLOAT32", 4}};
    const struct {
        const char* name;
        int records;  // whole records kept
        int extra;    // bytes of the next record kept (-1: the records beyond the count)
    } cuts[] = {
        {"every record", 10, 0},     {"one byte short", 9, -2}, {"in a record", 7, 5},
        {"at a record's end", 3, 0}, {"no record", 0, 0},       {"records beyond the count", 10, -1},
    };
    for (const Format& f : formats) {
        const std::uint32_t record = 8 + f.valueBytes + 2;
        std::string all;
        for (std::uint32_t k = 1; k <= 12; ++k) {
            std::string r(record, '\0');
            const std::uint32_t stamp = (k - 1) * 1000;
            std::memcpy(r.data(), &k, 4);
            std::memcpy(r.data() + 4, &stamp, 4);
            if (std::string(f.name) == "FLOAT32") {
                const float v = static_cast<float>(k * 10);
                std::memcpy(r.data() + 8, &v, 4);
            } else if (f.valueBytes == 4) {
                const std::int32_t v = static_cast<std::int32_t>(k * 10);
                std::memcpy(r.data() + 8, &v, 4);
            } else {
                const std::int16_t v = static_cast<std::int16_t>(k * 10);
                std::memcpy(r.data() + 8, &v, 2);
            }
            all += r;
        }
        const std::string cfg = std::string(
                                    "Station,Recorder,2013\r\n2,1A,1D\r\n1,a0,,,V,1,0,0,-32767,32767,1,1,P\r\n"
                                    "1,trip,,,0\r\n50\r\n1\r\n1000,10\r\n01/01/2026,00:00:00.000000\r\n"
                                    "01/01/2026,00:00:00.000000\r\n") +
                                f.name + "\r\n1\r\n0,0\r\n0,0\r\n";
        for (const auto& c : cuts) {
            for (const bool combined : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + ", " + c.name + (combined ? ", combined" : ""));
                const std::size_t kept = c.extra == -1   ? all.size()
                                         : c.extra == -2 ? static_cast<std::size_t>(record) * 10 - 1
                                                         : static_cast<std::size_t>(record) * c.records + c.extra;
                const std::string dat = all.substr(0, kept);
                ScratchDir dir;
                const std::string path = dir / (combined ? "rec.cff" : "rec.cfg");
                if (combined) {
                    WriteText(path, "--- file type: CFG ---\r\n" + cfg + "--- file type: DAT " + f.name +
                                        (f.valueBytes == 4 ? " : 4" : "") + " ---\r\n" + dat);
                } else {
                    WriteText(path, cfg);
                    WriteText(dir / "rec.dat", dat);
                }
                ComtradeFileReader reader;
                QV_ASSERT_OK(reader.OpenFile(path));
                QV_ASSERT_OK(reader.Reset());
                const std::vector<Collected> got = ReadAll(reader);
                ASSERT_EQ(got.size(), static_cast<std::size_t>(c.records));
                for (int k = 0; k < c.records; ++k) {
                    double v = 0;
                    std::memcpy(&v, got[k].image.data(), 8);
                    EXPECT_EQ(v, (k + 1) * 10.0) << k;
                }
                EXPECT_EQ(reader.TotalSampleCount(), static_cast<std::uint32_t>(c.records));
                const std::string said = reader.RecordsMissingText();
                if (c.records == 10) {
                    EXPECT_EQ(said, "");
                    continue;
                }
                EXPECT_NE(said.find("COMTRADE file " + (combined ? path : dir / "rec.dat") + " holds " +
                                    std::to_string(c.records) + " readable records of the 10 its configuration counts"),
                          std::string::npos)
                    << said;
            }
        }
    }
}

std::vector<std::string>& LoggedTexts() {
    static std::vector<std::string> texts;
    return texts;
}

// A line that is no record before a whole last record ends the reads there
// (as a record that does not decode ends the data); the file's count, found
// from its last record, is that record's number, and the reader names the
// record where the data end in the library log, once.
TEST(ComtradeFiles, AsciiDataEndingAtARecordBeforeTheCountAreNamedAtTheRead) {
    const ModelLogTextSink previous =
        SetModelLogTextSink([](LogLevel, const std::string& text) { LoggedTexts().push_back(text); });
    LoggedTexts().clear();
    ScratchDir dir;
    WriteText(dir / "rec.cfg",
              "Station,Recorder,1999\r\n2,1A,1D\r\n1,a0,,,V,1,0,0,-32767,32767,1,1,P\r\n"
              "1,trip,,,0\r\n50\r\n1\r\n1000,10\r\n01/01/2026,00:00:00.000000\r\n"
              "01/01/2026,00:00:00.000000\r\nASCII\r\n1\r\n");
    std::string dat;
    for (int k = 1; k <= 10; ++k)
        dat += k == 5
                   ? std::string("5\r\n")
                   : std::to_string(k) + "," + std::to_string((k - 1) * 1000) + "," + std::to_string(k * 10) + ",0\r\n";
    WriteText(dir / "rec.dat", dat);
    ComtradeFileReader reader;
    const std::vector<Collected> all = OpenAndReadAll(reader, dir / "rec.cfg");
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(ReadAll(reader).size(), 4u);
    SetModelLogTextSink(previous);
    const std::string want = "COMTRADE file " + (dir / "rec.dat") +
                             ": record 5 does not read; the data end there, before the 10 records counted.";
    EXPECT_EQ(std::count(LoggedTexts().begin(), LoggedTexts().end(), want), 1)
        << ::testing::PrintToString(LoggedTexts());
}

TEST(ComtradeFiles, AConfigurationWithoutItsDataIsRefused) {
    ScratchDir dir;
    {
        ComtradeFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "rec.dat", TwoChannels({kComtradeBinary, 0})));
        QV_ASSERT_OK(writer.WriteImageSample(MemSample(Sample(1, true), 1000000), nullptr));
        QV_ASSERT_OK(writer.Close());
    }
    std::filesystem::remove(dir / "rec.dat");
    for (const std::string& path : {dir / "rec.cfg", dir.Path()}) {
        SCOPED_TRACE(path);
        ComtradeFileReader reader;
        const Result opened = reader.Open(path);
        EXPECT_EQ(opened.Code(), ErrorCode::NotFound);
        EXPECT_NE(opened.ToString().find(path == dir.Path() ? "rec.cfg has no data file" : "rec.dat"),
                  std::string::npos)
            << opened.ToString();
        EXPECT_EQ(reader.TotalSampleCount(), 0u);
    }
}

// Records of one time that end one file of a folder and go on in the next:
// the later file is timed on after the earlier one (a time not after the one
// before is one nanosecond after it, across files as within one), so the
// folder reads in the order written with rising times and every range holds
// every record of its times.
TEST(ComtradeFiles, RecordsOfOneTimeAcrossFilesReadInOrder) {
    const std::int64_t t0 = 820540800LL * 1000000000;
    const std::int64_t ms = 1000000;
    for (const FormatCase f : {FormatCase{kComtradeBinary, 1}, FormatCase{kComtradeAscii, 1}}) {
        for (const std::vector<int>& steps :
             std::vector<std::vector<int>>{{1, 2, 3, 3, 3, 4, 4, 5, 6, 7},  // files 1 2 3 | 3 3 4 | 4 5 6 | 7
                                           {1, 3, 3, 3, 3, 3, 3},           // files 1 3 3 | 3 3 3 | 3
                                           {3, 3, 3, 3, 3, 3, 3, 3, 4}}) {  // files 3 3 3 | 3 3 3 | 3 3 4
            SCOPED_TRACE(testing::Message() << "format " << f.format << ", " << steps.size() << " records");
            ScratchDir dir;
            {
                ComtradeFileWriter writer;
                const ComtradeFileWriterOptions o = TwoChannels(f);
                QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
                for (std::size_t i = 0; i < steps.size(); ++i)
                    QV_ASSERT_OK(writer.WriteImageSample(
                        MemSample(Sample(static_cast<double>(i), i % 2 == 1), t0 + steps[i] * ms), nullptr));
                QV_ASSERT_OK(writer.Close());
            }
            ComtradeFileReader reader;
            QV_ASSERT_OK(reader.Open(dir.Path()));
            const std::vector<Collected> rows = ReadAll(reader);
            ASSERT_EQ(rows.size(), steps.size());
            for (std::size_t i = 0; i < steps.size(); ++i) {
                EXPECT_EQ(rows[i].image, Sample(static_cast<double>(i), i % 2 == 1)) << i;
                if (i > 0) {
                    EXPECT_GT(rows[i].timestamp, rows[i - 1].timestamp) << i;
                }
                EXPECT_GE(rows[i].timestamp, t0 + steps[i] * ms) << i;
                EXPECT_LT(rows[i].timestamp, t0 + steps[i] * ms + 1000) << i;
            }
            for (const auto& [from, to] : {std::pair{0, 3}, std::pair{3, 3}, std::pair{3, 9}, std::pair{4, 4},
                                           std::pair{2, 4}, std::pair{0, 9}}) {
                SCOPED_TRACE(testing::Message() << from << ".." << to);
                std::vector<std::int64_t> expected;
                for (const Collected& row : rows)
                    if (row.timestamp >= t0 + from * ms && row.timestamp <= t0 + to * ms)
                        expected.push_back(row.timestamp);
                CollectingSink sink;
                QV_ASSERT_OK(reader.ReadRange(t0 + from * ms, t0 + to * ms, 1, sink, false));
                EXPECT_EQ(sink.Times(), expected);
            }
        }
    }
}

TEST(ComtradeFiles, FoldersContinueWhereTheyEnded) {
    ScratchDir dir;
    const std::int64_t t0 = 820540800LL * 1000000000;
    const std::int64_t second = 1000000000;
    {
        ComtradeFileWriter writer;
        ComtradeFileWriterOptions o = TwoChannels({kComtradeFloat32, 1});
        o.config.rates = {{1, 0}};  // one sample a second
        QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
        for (int i = 0; i < 4; ++i)
            QV_ASSERT_OK(writer.WriteImageSample(MemSample(Sample(i * 0.5, i % 2 == 1), t0 + i * second), nullptr));
        QV_ASSERT_OK(writer.WriteDescription({}));
        QV_ASSERT_OK(writer.Close());
    }
    {
        ComtradeFileWriter writer;
        Result opened = writer.OpenForAppend(dir.Path());
        QV_ASSERT_OK(opened) << opened.ToString();
        EXPECT_EQ(writer.GetOptions().DataFileType, static_cast<std::uint32_t>(kComtradeFloat32));
        EXPECT_EQ(writer.GetOptions().SamplesPerBuffer, 3u);
        EXPECT_EQ(writer.GetOptions().CffMode, 1u);
        for (int i = 4; i < 7; ++i)
            QV_ASSERT_OK(writer.WriteImageSample(MemSample(Sample(i * 0.5, i % 2 == 1), t0 + i * second), nullptr));
        QV_ASSERT_OK(writer.Close());
    }
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path()));
    EXPECT_EQ(reader.FileCount(), 3u);
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rows[i].timestamp, t0 + i * second) << i;
        EXPECT_EQ(rows[i].image, Sample(i * 0.5, i % 2 == 1)) << i;
    }

    // Without its description, or without files, a folder is not continued.
    ScratchDir bare;
    std::filesystem::copy_file(dir / "Analytics.qdx", bare / "Analytics.qdx");
    for (const auto& [folder, text] : {std::pair{std::string(dir / "none"), "Failed to load COMTRADE sidecar."},
                                       std::pair{bare.Path(), "only supports CFF file mode"}}) {
        std::filesystem::create_directories(folder);
        ComtradeFileWriter writer;
        Result refused = writer.OpenForAppend(folder);
        EXPECT_FALSE(refused.IsOk()) << folder;
        EXPECT_NE(refused.ToString().find(text), std::string::npos) << refused.ToString();
        EXPECT_FALSE(writer.HasPath());
    }
}

TEST(ComtradeFiles, FoldersRotateAndEveryDataFileIsKept) {
    ScratchDir dir;
    const std::int64_t t0 = 820540800LL * 1000000000;
    {
        ComtradeFileWriter writer;
        QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), TwoChannels({kComtradeBinary32, 1})));
        for (int i = 0; i < 7; ++i) {
            const Bytes image = Sample(i, false);
            QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, t0 + i * 1000000000LL), nullptr));
        }
        QV_ASSERT_OK(writer.Close());
    }
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path()));
    EXPECT_EQ(reader.FileCount(), 3u);
    EXPECT_EQ(reader.TotalSampleCount(), 7u);
    CollectingSink every3rd;
    QV_ASSERT_OK(reader.ReadRange(0, INT64_MAX, 3, every3rd, false));
    EXPECT_EQ(every3rd.Times(), (std::vector<std::int64_t>{t0, t0 + 3000000000LL, t0 + 6000000000LL}));

    // Two DAT files of one configuration start at the same time: both count.
    ScratchDir dats;
    {
        ComtradeFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dats / "a.dat", TwoChannels({kComtradeBinary, 0})));
        const Bytes image = Sample(1, true);
        QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, t0), nullptr));
        QV_ASSERT_OK(writer.Close());
    }
    std::filesystem::copy_file(dats / "a.dat", dats / "b.dat");
    ComtradeFileReader both;
    QV_ASSERT_OK(both.Open(dats.Path()));
    EXPECT_EQ(both.FileCount(), 2u);
    // Upper-case names are not taken for COMTRADE files.
    std::filesystem::rename(dats / "a.cfg", dats / "UP.CFG");
    std::filesystem::rename(dats / "a.dat", dats / "UP.DAT");
    ComtradeFileReader upper;
    EXPECT_NE(upper.OpenFile(dats / "UP.DAT").ToString().find("Cannot determine COMTRADE format for: "),
              std::string::npos);
    QV_ASSERT_OK(upper.Open(dats.Path()));
    EXPECT_EQ(upper.FileCount(), 0u);
}

TEST(ComtradeChannels, SymbolsBecomeTaggedChannels) {
    ComtradeConfig c;
    EXPECT_TRUE(ComtradeAppendChannels(c, "Voltage", TypeId::LREAL, 8, "LREAL", "V", nullptr));
    std::vector<ComtradeChannelElement> elements;
    EXPECT_TRUE(ComtradeAppendChannels(c, "Arr", TypeId::INT, 6, "ARRAY", "",
                                       [&](const ComtradeChannelElement& e) { elements.push_back(e); }));
    EXPECT_TRUE(ComtradeAppendChannels(c, "Flags", TypeId::BOOL, 20, "", "", nullptr));
    EXPECT_FALSE(ComtradeAppendChannels(c, std::string(60, 'n'), TypeId::REAL, 4, "REAL", "", nullptr));
    EXPECT_FALSE(ComtradeAppendChannels(c, "a,b", TypeId::REAL, 4, "REAL", "", nullptr));
    ASSERT_EQ(c.analog.size(), 6u);
    EXPECT_EQ(c.analog[0].chId, "Voltage|Type:LREAL");
    EXPECT_EQ(c.analog[0].uu, "V");
    EXPECT_EQ(c.analog[2].chId, "Arr[1]|Type:INT");
    EXPECT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[2].offset, 4u);
    EXPECT_EQ(c.status.size(), 20u);
    EXPECT_EQ(c.analog[4].chId, std::string(60, 'n'));
    EXPECT_EQ(ComtradeSplitChannelId("x|Type:INT"), std::make_pair(std::string("x"), TypeId::INT));
    static std::vector<std::string> warnings;
    warnings.clear();
    const ModelLogTextSink previous =
        SetModelLogTextSink([](LogLevel, const std::string& text) { warnings.push_back(text); });
    ComtradeReconcileWithSidecar(c, {{0, 8, TypeId::LREAL}, {8, 4, TypeId::DINT}}, "rec");
    ComtradeReconcileWithSidecar(c, {{0, 8, TypeId::LREAL}}, "same");
    SetModelLogTextSink(previous);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("of 1 channel(s) of the COMTRADE configuration, first 'Arr[0]'"), std::string::npos);
    EXPECT_EQ(ComtradeSelectDataFormat(kComtradeBinary, TypeId::INT), kComtradeBinary32);
    EXPECT_EQ(ComtradeSelectDataFormat(kComtradeBinary, TypeId::USINT), kComtradeBinary);
    EXPECT_EQ(ComtradeSelectDataFormat(kComtradeBinary32, TypeId::DINT), kComtradeFloat32);
    EXPECT_EQ(ComtradeSelectDataFormat(kComtradeAscii, TypeId::LREAL), kComtradeAscii);
    std::uint8_t u8 = 0;
    StoreValueAsType(&u8, TypeId::USINT, 300.7);
    EXPECT_EQ(u8, 255);
    std::int64_t i64 = 0;
    StoreValueAsType(&i64, TypeId::LINT, 1e20);
    EXPECT_EQ(i64, INT64_MAX);
    std::int32_t i32 = 5;
    StoreValueAsType(&i32, TypeId::DINT, std::nan(""));
    EXPECT_EQ(i32, 0);
}

}  // namespace
}  // namespace QvMeasSrv::comtrade_test
