// COMTRADE files against a peer written in this test from IEEE C37.111
// (1999 and 2013), not from the library's reader or writer: files the
// library writes are decoded byte by byte (channel values as a·x + b in
// every data format, times from the sampling rate when the configuration
// gives one, else from the stamps in µs or, with a nanosecond start time,
// ns, times the time multiplier, corrected by the time code), and files the
// peer encodes are read through the library. One table per direction with
// exact values and times; the paths and channel types the format cannot
// carry are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/export_folders.h"
#include "measlib/formats/export_writer_options.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stream/dataset_samples.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace comtrade_peer {
namespace {

using namespace FormatTesting;

// ---- the peer ---------------------------------------------------------------------------------

std::vector<std::string> SplitBy(const std::string& text, const std::string& separator) {
    // Cuts on the whole separator and keeps empty fields, so positions stay fixed: "1,s,,,0" gives
    // five fields. Text that ends in the separator yields a final empty string, and empty text
    // yields one empty string. The separator must not be empty, or the search would stop
    // advancing.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + separator.size();
    }
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year is counted from March, so that the leap day falls at its end and the month lengths
    // follow one formula. For 2000-01-01 y becomes 1999, doy 306, yoe 399 and doe 146037, which
    // gives 4 * 146097 + 146037 - 719468 = 10957 days.
    y -= m <= 2;
    // The shift by 399 makes the division round down for negative years too, which keeps yoe
    // within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in a 400-year cycle, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + doe - 719468;
}

// Nanoseconds since 2000-01-01 of "dd/mm/yyyy,hh:mm:ss.ffffff[fff]".
std::int64_t PeerTimeNs(const std::string& text, bool& nanoDigits) {
    // The fraction is read as text, because its number of digits decides the unit of the stamps
    // and its leading zeros count. At most 15 digits are taken, which leaves room for the
    // terminator in the 16-byte buffer.
    int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
    char fraction[16] = {0};
    EXPECT_EQ(std::sscanf(text.c_str(), "%d/%d/%d,%d:%d:%d.%15[0-9]", &d, &mo, &y, &h, &mi, &s, fraction), 7) << text;
    std::string digits = fraction;
    // More than six digits mark a start time in nanoseconds, and PeerDecode then takes the sample
    // stamps as nanoseconds as well.
    nanoDigits = digits.size() > 6;
    // Padding on the right scales the digits to nanoseconds: "000001" becomes "000001000", which
    // is 1000 ns. Digits after the ninth are cut off.
    digits.resize(9, '0');
    const std::int64_t seconds = (DaysFromCivil(y, mo, d) - DaysFromCivil(2000, 1, 1)) * 86400 + h * 3600 + mi * 60 + s;
    return seconds * 1000000000 + std::stoll(digits);
}

// Offset of a time code ("+1", "-5h30", "0") in ns: local time minus UTC.
std::int64_t PeerZoneNs(const std::string& code) {
    // Recordings of revisions before 2013 have no time code, and their times are taken as they
    // stand.
    if (code.empty())
        return 0;
    // The sign is held apart and applied to the sum, so that it covers the minutes too: "-5h30" is
    // -(5 * 3600 + 30 * 60) s = -19800 s, not -5 h plus 30 min.
    const bool negative = code[0] == '-';
    const std::string body = code[0] == '-' || code[0] == '+' ? code.substr(1) : code;
    // Without a separator h is npos, the whole body is the hours and the minutes are zero.
    const std::size_t h = body.find_first_of("h:");
    const std::int64_t hours = std::stoll(body.substr(0, h));
    const std::int64_t minutes = h == std::string::npos ? 0 : std::stoll(body.substr(h + 1));
    const std::int64_t ns = (hours * 3600 + minutes * 60) * 1000000000;
    return negative ? -ns : ns;
}

// What the peer makes of one recording. The vectors ids, a and b run in parallel over the analog
// channels, and values, status and times in parallel over the records, so one index names the same
// channel or the same sample in each group.
struct PeerRecording {
    std::string revision;
    std::vector<std::string> ids;
    std::vector<double> a;
    std::vector<double> b;
    std::size_t statusCount = 0;
    // Samples per second from the first rate line; 0 means that the samples are timed by their
    // stamps.
    double rate = 0;
    std::size_t nrates = 0;
    std::uint64_t endsamp = 0;  // of the last rate line
    std::string format;
    double timeMultiplier = 1;
    // Stays empty unless the revision is 2013.
    std::string timeCode;
    std::int64_t startNs = 0;  // UTC
    std::vector<std::vector<double>> values;
    std::vector<std::vector<int>> status;
    std::vector<std::int64_t> times;  // UTC, ns since 2000
};

// Walks the configuration line by line with one cursor, then decodes the data in the layout it
// found. The lines have no tags and are known by their order alone, so a line skipped or read
// twice would shift the meaning of those after it. Missing fields and unreadable numbers throw
// from at() and the number conversions, which fails the running test.
PeerRecording PeerDecode(const std::string& cfg, const std::string& dat) {
    PeerRecording r;
    std::vector<std::string> lines = SplitBy(cfg, "\r\n");
    std::size_t at = 0;
    // Past the last line this returns a single empty field instead of reading out of range.
    auto next = [&]() { return SplitBy(at < lines.size() ? lines[at++] : std::string(), ","); };
    const std::vector<std::string> station = next();
    // A 1991 configuration has no third field in its first line.
    r.revision = station.size() > 2 ? station[2] : "1991";
    const std::vector<std::string> counts = next();
    // The counts carry a letter, as in "40A,70D"; the conversion stops at it.
    const std::size_t nA = std::stoul(counts.at(1));
    r.statusCount = std::stoul(counts.at(2));
    for (std::size_t i = 0; i < nA; ++i) {
        const std::vector<std::string> f = next();
        r.ids.push_back(f.at(1));
        r.a.push_back(std::stod(f.at(5)));
        r.b.push_back(std::stod(f.at(6)));
    }
    // The status lines hold nothing the peer needs, but the cursor must pass them to reach the
    // line frequency.
    for (std::size_t i = 0; i < r.statusCount; ++i)
        next();
    next();  // line frequency
    const std::size_t nrates = std::stoul(next().at(0));
    r.nrates = nrates;
    // With nrates 0 there is still one line, "0," and the sample count, so at least one is read.
    // Otherwise that line would be taken for the start time.
    for (std::size_t i = 0; i < std::max<std::size_t>(nrates, 1); ++i) {
        const std::vector<std::string> line = next();
        const double samp = std::stod(line.at(0));
        r.endsamp = std::stoull(line.at(1));
        if (i == 0)
            r.rate = samp;
    }
    // Taken whole and not through next(), which would cut the date from the time at the comma.
    const std::string start = lines.at(at++);
    next();  // trigger
    r.format = next().at(0);
    // The two lines that follow the format depend on the revision: 1991 has neither, 1999 has the
    // time multiplier, and 2013 has the multiplier and then the time code.
    if (r.revision != "1991")
        r.timeMultiplier = std::stod(next().at(0));
    if (r.revision == "2013")
        r.timeCode = next().at(0);
    bool nanoDigits = false;
    // The time code is local time minus UTC, so it is subtracted: 10:20:30 with "-5h30" is
    // 15:50:30 UTC.
    r.startNs = PeerTimeNs(start, nanoDigits) - PeerZoneNs(r.timeCode);
    // Nanoseconds per stamp unit, so microsecond stamps with a multiplier of 2 count 2000 ns each.
    const double unitNs = r.timeMultiplier * (nanoDigits ? 1 : 1000);
    // Sample numbers start at 1, hence n - 1: at 100 samples per second, sample 3 lies 2 * 1e9 /
    // 100 = 20000000 ns after the start. Without a rate the number plays no part, and a stamp of 7
    // with a unit of 2000 ns lies 14000 ns after it.
    auto addTime = [&](std::uint64_t n, std::uint64_t stamp) {
        if (r.rate > 0)
            r.times.push_back(r.startNs + std::llround(static_cast<double>(n - 1) * 1e9 / r.rate));
        else
            r.times.push_back(r.startNs + std::llround(static_cast<double>(stamp) * unitNs));
    };
    // Sixteen status channels share one word, rounded up: 16 channels need one word, 17 need two,
    // and none need none.
    const std::size_t words = (r.statusCount + 15) / 16;
    if (r.format == "ASCII") {
        // The line end after the last record yields one more, empty line, which is no record.
        for (const std::string& line : SplitBy(dat, "\r\n")) {
            if (line.empty())
                continue;
            const std::vector<std::string> f = SplitBy(line, ",");
            // An empty stamp counts as 0. That matters only without a rate, since addTime()
            // ignores the stamp when there is one.
            addTime(std::stoull(f.at(0)), f.at(1).empty() ? 0 : std::stoull(f.at(1)));
            std::vector<double> v;
            for (std::size_t i = 0; i < nA; ++i)
                v.push_back(r.a[i] * std::stod(f.at(2 + i)) + r.b[i]);
            // In ASCII each status channel is a field of its own after the analog ones, not a bit
            // in a shared word.
            std::vector<int> s;
            for (std::size_t i = 0; i < r.statusCount; ++i)
                s.push_back(std::stoi(f.at(2 + nA + i)));
            r.values.push_back(v);
            r.status.push_back(s);
        }
        return r;
    }
    const std::size_t width = r.format == "BINARY" ? 2 : 4;
    // Sample number and stamp take 8 bytes, then come the analog values and the status words
    // without padding. Thirteen BINARY channels with 17 status channels give 8 + 26 + 4 = 38
    // bytes.
    const std::size_t record = 8 + width * nA + 2 * words;
    // Bytes at the end that do not fill a record are not decoded. The callers find a short file by
    // comparing the number of records.
    for (std::size_t p = 0; p + record <= dat.size(); p += record) {
        std::uint32_t n = 0;
        std::uint32_t stamp = 0;
        // Copied instead of read through a pointer, because records need not be aligned: one
        // BINARY channel without status makes them 10 bytes long. The bytes are taken in host
        // order, which matches the format's low byte first on a little-endian machine.
        std::memcpy(&n, dat.data() + p, 4);
        std::memcpy(&stamp, dat.data() + p + 4, 4);
        addTime(n, stamp);
        std::vector<double> v;
        for (std::size_t i = 0; i < nA; ++i) {
            const char* x = dat.data() + p + 8 + width * i;
            double raw = 0;
            if (r.format == "BINARY") {
                std::int16_t q;
                std::memcpy(&q, x, 2);
                raw = q;
            } else if (r.format == "BINARY32") {
                std::int32_t q;
                std::memcpy(&q, x, 4);
                raw = q;
            } else {
                float q;
                std::memcpy(&q, x, 4);
                raw = q;
            }
            v.push_back(r.a[i] * raw + r.b[i]);
        }
        std::vector<int> s;
        for (std::size_t i = 0; i < r.statusCount; ++i) {
            std::uint16_t w = 0;
            std::memcpy(&w, dat.data() + p + 8 + width * nA + 2 * (i / 16), 2);
            // Status channel i is bit i % 16 of word i / 16, lowest bit first, so channel 16 is
            // bit 0 of the second word.
            s.push_back((w >> (i % 16)) & 1);
        }
        r.values.push_back(v);
        r.status.push_back(s);
    }
    return r;
}

// A combined file cut into its configuration and data sections.
PeerRecording PeerDecodeCff(const std::string& file) {
    // The configuration section has to open the file, as its text is taken from directly behind
    // this marker.
    const std::string cfgMarker = "--- file type: CFG ---\r\n";
    EXPECT_EQ(file.compare(0, cfgMarker.size(), cfgMarker), 0);
    const std::size_t dat = file.find("--- file type: DAT");
    // The marker line of the data section also names the format and may give a size, so the data
    // begin after its line end and not at a fixed distance from the marker.
    const std::size_t data = file.find("\r\n", dat) + 2;
    return PeerDecode(file.substr(cfgMarker.size(), dat - cfgMarker.size()), file.substr(data));
}

// ---- files the library writes -----------------------------------------------------------------

struct WriteCase {
    // One run of the write test: the data file type asked for, whether the recording is one
    // combined file, how the rows are timed, and the format the file is expected to name, which
    // can differ from the one asked for.
    const char* name;
    std::uint32_t requested;
    std::uint32_t cff;
    bool stamped;  // no sampling rate: every sample carries its own time
    std::string expectedFormat;
    bool gap = false;  // a cyclic recording that misses one sample
};

// 2026-01-01 is 9497 days after 2000-01-01, and 9497 * 86400 = 820540800 seconds.
constexpr std::int64_t kT0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
constexpr int kRows = 300;

// Rows are 1 ms apart. Stamped rows add up to 78 µs of jitter, which breaks the even spacing yet
// keeps the times rising and in whole microseconds: row 8 lies at 8.013 ms. With a gap, row 99
// lies at 99 ms and row 100 at 101 ms.
std::int64_t RowTime(int i, const WriteCase& c) {
    return kT0 + i * 1000000LL + (c.stamped ? (i % 7) * 13000 : 0) + (c.gap && i >= 100 ? 1000000 : 0);
}

// Writes the same 300 rows in each case, decodes the files with the peer, compares them with the
// images that were written, and then checks that the library's own reader arrives at the same
// times.
TEST(ComtradePeer, FilesTheLibraryWritesDecodeAsWritten) {
    // LREAL, REAL, DINT (its extremes where the format carries them), UINT, BOOL.
    const std::vector<Cfg::Symbol> symbols = Packed(
        {Cfg::Symbol("d", TypeId::LREAL, 0), Cfg::Symbol("f", TypeId::REAL, 0), Cfg::Symbol("n", TypeId::DINT, 0),
         Cfg::Symbol("u", TypeId::UINT, 0), Cfg::Symbol("b", TypeId::BOOL, 0)});
    // BINARY and BINARY32 are expected to come out as FLOAT32 for this set of symbols, which holds
    // reals. The stamped and gap cases are expected without a rate.
    const std::vector<WriteCase> cases = {
        {"ASCII DAT", kComtradeAscii, 0, false, "ASCII"},
        {"ASCII CFF", kComtradeAscii, 1, false, "ASCII"},
        {"BINARY widened CFF", kComtradeBinary, 1, false, "FLOAT32"},
        {"BINARY32 widened DAT", kComtradeBinary32, 0, false, "FLOAT32"},
        {"FLOAT32 CFF", kComtradeFloat32, 1, false, "FLOAT32"},
        {"ASCII stamped", kComtradeAscii, 1, true, "ASCII"},
        {"FLOAT32 stamped", kComtradeFloat32, 0, true, "FLOAT32"},
        // A sample missing from a cyclic recording: the rate would put the
        // later samples a cycle early, so the file is timed by its stamps.
        {"FLOAT32 with a gap", kComtradeFloat32, 1, false, "FLOAT32", true},
        {"ASCII with a gap", kComtradeAscii, 0, false, "ASCII", true},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ascii = c.requested == kComtradeAscii;
        ScratchDir dir;
        ComtradeFileWriterOptions o;
        o.DataFileType = c.requested;
        o.CffMode = c.cff;
        // The cycle time of 1000000 ns is the source of the 1000 samples per second expected
        // below. A stamped recording passes 0, as it has no cycle.
        QV_ASSERT_OK(CompleteComtradeWriterOptions(o, {symbols, ImageSizeOf(symbols)}, true, c.stamped,
                                                   c.stamped ? 0 : 1000000, 64));
        const std::string path = dir / (c.cff == 1 ? "rec.cff" : "rec.dat");
        // The written images are kept, so that the decoded values are compared with the bytes
        // handed to the writer.
        std::vector<Bytes> images;
        {
            // The inner scope ends the writer's life before the files are read back.
            ComtradeFileWriter writer;
            QV_ASSERT_OK(writer.OpenFile(path, o));
            for (int i = 0; i < kRows; ++i) {
                Bytes image(ImageSizeOf(symbols), 0);
                // Steps of a quarter here and of a half in the next symbol are exact in single
                // precision, so FLOAT32 files can be compared without a tolerance.
                Put(image, symbols[0], (i - 150) * 0.25);
                Put(image, symbols[1], static_cast<float>(i - 150) * 0.5f);
                // The values reach 298993, well within the 2^24 up to which a float holds whole
                // numbers exactly. The two extremes go into ASCII files alone: a float would turn
                // 2147483647 into 2147483648.
                std::int32_t n = i * 1000 - 7;
                if (ascii && i == 0)
                    n = std::numeric_limits<std::int32_t>::min();
                if (ascii && i == 1)
                    n = std::numeric_limits<std::int32_t>::max();
                Put(image, symbols[2], n);
                // From row 164 on (32800) the values exceed a signed 16-bit number, so reading
                // them as signed would show. The last one, 59800, still fits.
                Put(image, symbols[3], static_cast<std::uint16_t>(i * 200));
                Put(image, symbols[4], static_cast<std::uint8_t>(i % 3 == 0));
                QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, RowTime(i, c)), nullptr));
                images.push_back(image);
            }
            QV_ASSERT_OK(writer.Close());
        }
        const PeerRecording r = c.cff == 1 ? PeerDecodeCff(ReadText(path))
                                           : PeerDecode(ReadText(dir / "rec.cfg"), ReadText(dir / "rec.dat"));
        EXPECT_EQ(r.format, c.expectedFormat);
        // A file timed by its stamps has no rate: nrates 0, samp 0 and the
        // sample count as endsamp; a cyclic one its rate.
        EXPECT_EQ(r.nrates, c.stamped || c.gap ? 0u : 1u);
        EXPECT_EQ(r.rate, c.stamped || c.gap ? 0.0 : 1000.0);
        EXPECT_EQ(r.endsamp, static_cast<std::uint64_t>(kRows));
        // Combined files, BINARY32 and FLOAT32 exist from revision 2013 on;
        // FLOAT32 values are the values themselves.
        EXPECT_EQ(r.revision, c.expectedFormat == "ASCII" && c.cff == 0 ? "1999" : "2013");
        if (c.expectedFormat == "FLOAT32") {
            for (std::size_t i = 0; i < r.a.size(); ++i)
                EXPECT_TRUE(r.a[i] == 1 && r.b[i] == 0) << r.ids[i];
        }
        // The rows are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(r.values.size(), static_cast<std::size_t>(kRows));
        for (int i = 0; i < kRows; ++i) {
            SCOPED_TRACE(i);
            double d = 0;
            float f = 0;
            std::int32_t n = 0;
            std::uint16_t u = 0;
            std::memcpy(&d, images[i].data() + symbols[0].IndexOffset, 8);
            std::memcpy(&f, images[i].data() + symbols[1].IndexOffset, 4);
            std::memcpy(&n, images[i].data() + symbols[2].IndexOffset, 4);
            std::memcpy(&u, images[i].data() + symbols[3].IndexOffset, 2);
            // Four of the five symbols are analog channels; the BOOL becomes the status channel.
            ASSERT_EQ(r.values[i].size(), 4u);
            if (ascii) {
                // Reals are written as integer millionths.
                EXPECT_NEAR(r.values[i][0], d, 5e-7);
                // The tolerance is half a millionth, the largest error that rounding to whole
                // millionths can make.
                EXPECT_NEAR(r.values[i][1], f, 5e-7);
            } else {
                EXPECT_EQ(r.values[i][0], d);
                EXPECT_EQ(r.values[i][1], f);
            }
            EXPECT_EQ(r.values[i][2], n);
            EXPECT_EQ(r.values[i][3], u);
            EXPECT_EQ(r.status[i], std::vector<int>{i % 3 == 0});
            EXPECT_EQ(r.times[i], RowTime(i, c));
        }
        // The library's reader times the samples alike.
        ComtradeFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
        for (int i = 0; i < kRows; ++i)
            EXPECT_EQ(rows[i].timestamp, RowTime(i, c)) << i;
        EXPECT_EQ(reader.FirstTime(), RowTime(0, c));
        EXPECT_EQ(reader.LastTime(), RowTime(kRows - 1, c));
    }
}

// A folder of combined files continued by the analytics file store: every
// file, old and new, decodes with the same channels, and together they hold
// each sample once, in order, with its values and time.
TEST(ComtradePeer, AContinuedFolderDecodesAsOneRecording) {
    InstallExportFolderFormats();
    const std::vector<Cfg::Symbol> symbols = Packed(
        {Cfg::Symbol("x", TypeId::LREAL, 0), Cfg::Symbol("n", TypeId::DINT, 0), Cfg::Symbol("b", TypeId::BOOL, 0)});
    constexpr std::int64_t start = 820540800LL * 1000000000;
    // One sample every 10 ms.
    constexpr std::int64_t step = 10000000;
    // The image depends on the index alone, so both sessions write one continuous series. The
    // reals are multiples of an eighth and the integers stay small, so FLOAT32 holds them exactly.
    auto image = [&](int i) {
        Bytes out(ImageSizeOf(symbols), 0);
        Put(out, symbols[0], 0.125 * i - 2);
        Put(out, symbols[1], static_cast<std::int32_t>(i * 1000 - 7));
        Put(out, symbols[2], static_cast<std::uint8_t>(i % 3 == 0));
        return out;
    };
    ScratchDir dir;
    const std::string root = dir / "store";
    // With four samples per buffer, five samples end the first session one sample past a full
    // buffer, and the second session adds the other nine.
    constexpr int first = 5;
    constexpr int total = 14;
    {
        AlyFileStoreInfo info;
        InitAlyFileStoreInfo(info, true);
        info.settings.cycleTime = step;
        info.settings.samplesPerBuffer = 4;
        // The defaults are set before the data file type, so that the choice of FLOAT32 stands.
        SetExportFormatDefaults(info.format, FileFormatTag::Comtrade);
        info.format.comtrade.dataFileType = kComtradeFloat32;
        for (const Cfg::Symbol& s : symbols)
            info.featureSymbols.emplace_back(s, 0);
        AlyFileStore store;
        QV_ASSERT_OK(store.CreateWriter(root, info, nullptr, nullptr));
        QV_ASSERT_OK(store.Open());
        for (int i = 0; i < first; ++i)
            QV_ASSERT_OK(store.AddSample(0, MemSample(image(i), start + i * step)));
        QV_ASSERT_OK(store.Close());
    }
    {
        // The second session gets just the folder: symbols, cycle time and format are not passed
        // again, so they have to come from what the first one left there.
        AlyFileStore store;
        QV_ASSERT_OK(store.OpenPath(root, 1, false));
        QV_ASSERT_OK(store.Open());
        for (int i = first; i < total; ++i)
            QV_ASSERT_OK(store.AddSample(0, MemSample(image(i), start + i * step)));
        QV_ASSERT_OK(store.Close());
    }
    // Keyed by time, because a directory is listed in no particular order. The map sorts the
    // samples of all files into one recording, and a sample held twice fails on insertion.
    std::map<std::int64_t, std::pair<std::vector<double>, std::vector<int>>> rows;
    std::vector<std::string> ids;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path().extension() != ".cff")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        const PeerRecording r = PeerDecodeCff(ReadText(entry.path().string()));
        // The first file listed sets the channel names that the others must match.
        if (ids.empty())
            ids = r.ids;
        EXPECT_EQ(r.ids, ids);
        EXPECT_EQ(r.format, "FLOAT32");
        ASSERT_EQ(r.times.size(), r.values.size());
        for (std::size_t k = 0; k < r.times.size(); ++k)
            EXPECT_TRUE(rows.emplace(r.times[k], std::make_pair(r.values[k], r.status[k])).second) << r.times[k];
    }
    // A single file would leave the join between files untested.
    EXPECT_GT(files, 1u);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(total));
    int i = 0;
    // The map runs in rising time, so the i-th entry must be the i-th sample written. A lost
    // sample would shift the later ones.
    for (const auto& [time, row] : rows) {
        SCOPED_TRACE(i);
        EXPECT_EQ(time, start + i * step);
        EXPECT_EQ(row.first, (std::vector<double>{0.125 * i - 2, i * 1000.0 - 7}));
        EXPECT_EQ(row.second, std::vector<int>{i % 3 == 0});
        ++i;
    }
}

TEST(ComtradePeer, AGappedRecordingBeyondTheStampsKeepsItsRate) {
    // One sample a second with a gap, for longer than 32-bit microsecond
    // stamps reach: the later records carry no stamp, so the file must keep
    // the rate that times them instead of being timed by stamps it lacks.
    const std::vector<Cfg::Symbol> symbols = Packed({Cfg::Symbol("d", TypeId::LREAL, 0)});
    ComtradeFileWriterOptions o;
    o.DataFileType = kComtradeFloat32;
    o.CffMode = 1;
    // A cycle time of 1000000000 ns is one sample per second.
    QV_ASSERT_OK(CompleteComtradeWriterOptions(o, {symbols, ImageSizeOf(symbols)}, true, false, 1000000000, 8192));
    ScratchDir dir;
    const std::string path = dir / "rec.cff";
    // 2^32 µs are about 4295 s, so 4400 rows of one second run past the reach of the stamps by
    // roughly a hundred rows.
    constexpr int kLong = 4400;
    {
        ComtradeFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(path, o));
        for (int i = 0; i < kLong; ++i) {
            Bytes image(ImageSizeOf(symbols), 0);
            Put(image, symbols[0], i * 0.5);
            // Row 9 lies at 9 s and row 10 at 11 s; the sample at 10 s is missing.
            const std::int64_t t = kT0 + (i + (i >= 10 ? 1 : 0)) * 1000000000LL;
            QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, t), nullptr));
        }
        QV_ASSERT_OK(writer.Close());
    }
    const PeerRecording r = PeerDecodeCff(ReadText(path));
    EXPECT_EQ(r.rate, 1.0);
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.Open(path));
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kLong));
    // Timed by the rate, the last sample lies 4399 s after the first, one second earlier than it
    // was written, because the rate does not know of the gap.
    EXPECT_EQ(rows.back().timestamp, kT0 + (kLong - 1) * 1000000000LL);
}

// ---- files the peer writes --------------------------------------------------------------------

struct PeerFile {
    // What PeerCfg() and PeerDat() encode. The read cases fill this struct by position, so a new
    // field belongs at the end, or those lists must change with it.
    std::string revision = "2013";
    std::string format = "BINARY";
    double a = 1;
    double b = 0;
    double rate = 0;  // 0: no sampling rate
    std::string start = "17/12/2026,10:20:30.000000";
    double timeMultiplier = 1;
    std::string timeCode;
    bool cff = false;
};

// Describes one analog channel x and one status channel s, with the same text for start and
// trigger time. The multiplier line is written for whatever revision is given, so the layout fits
// 1999 and 2013 but not 1991.
std::string PeerCfg(const PeerFile& p, std::size_t rows) {
    // The stream prints doubles with six significant digits, which is enough for the short factors
    // and rates of the cases. A longer value would reach the file rounded.
    std::ostringstream cfg;
    cfg << "Peer,Dev," << p.revision << "\r\n2,1A,1D\r\n";
    cfg << "1,x,,,V," << p.a << ',' << p.b << ",0,-2147483647,2147483647,1,1,P\r\n";
    cfg << "1,s,,,0\r\n50\r\n";
    if (p.rate > 0)
        cfg << "1\r\n" << p.rate << ',' << rows << "\r\n";
    else
        cfg << "0\r\n0," << rows << "\r\n";
    cfg << p.start << "\r\n" << p.start << "\r\n" << p.format << "\r\n" << p.timeMultiplier << "\r\n";
    // Revision 2013 adds the line of time code and local code and the line of time quality. An
    // empty code is written as "0", which is UTC.
    if (p.revision == "2013")
        cfg << (p.timeCode.empty() ? "0" : p.timeCode) << ',' << (p.timeCode.empty() ? "0" : p.timeCode)
            << "\r\n0,0\r\n";
    return cfg.str();
}

// Encodes one record per raw value, with stamps[i] as its time, so stamps must be at least as long
// as raw. Sample numbers count from 1, and the status channel alternates 0, 1, 0, 1.
std::string PeerDat(const PeerFile& p, const std::vector<double>& raw, const std::vector<std::uint32_t>& stamps) {
    std::string dat;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::uint32_t n = static_cast<std::uint32_t>(i + 1);
        const std::uint16_t word = static_cast<std::uint16_t>(i % 2);
        if (p.format == "ASCII") {
            // The conversion to an integer drops a fraction, so ASCII cases need whole raw values.
            dat += std::to_string(n) + "," + std::to_string(stamps[i]) + "," +
                   std::to_string(static_cast<std::int64_t>(raw[i])) + "," + std::to_string(word) + "\r\n";
            continue;
        }
        // The longest record takes 8 + 4 + 2 = 14 bytes and a BINARY one 12, so 16 are enough.
        char record[16];
        std::memcpy(record, &n, 4);
        std::memcpy(record + 4, &stamps[i], 4);
        std::size_t width = 4;
        if (p.format == "BINARY") {
            // Raw values of BINARY cases have to lie within the 16-bit range.
            const std::int16_t q = static_cast<std::int16_t>(raw[i]);
            std::memcpy(record + 8, &q, 2);
            width = 2;
        } else if (p.format == "BINARY32") {
            const std::int32_t q = static_cast<std::int32_t>(raw[i]);
            std::memcpy(record + 8, &q, 4);
        } else {
            const float q = static_cast<float>(raw[i]);
            std::memcpy(record + 8, &q, 4);
        }
        // The status word follows the value directly, at byte 10 for BINARY and at byte 12 for the
        // 4-byte formats.
        std::memcpy(record + 8 + width, &word, 2);
        dat.append(record, 8 + width + 2);
    }
    return dat;
}

struct ReadCase {
    // A file to encode, its number of rows, and two functions that give the raw value and the
    // stamp of a row. These are plain function pointers, so the lambdas in the table cannot
    // capture anything.
    const char* name;
    PeerFile file;
    std::size_t rows;
    // Raw value and stamp of row i.
    double (*raw)(std::size_t);
    std::uint32_t (*stamp)(std::size_t);
};

TEST(ComtradePeer, FilesOfOtherWritersReadAsTheStandardSays) {
    // In "stamps times 2" the first stamp of 7 counts 2 µs units, so the sample lies 14 µs after
    // the start and the next ones follow at 1 ms. In "rate and nanosecond start" the rate of 100
    // puts samples 10 ms apart although their stamps are 10 µs apart, so a reader that used the
    // stamps would fail.
    const std::vector<ReadCase> cases = {
        // FLOAT32 values are scaled by a and b like every other format.
        {"FLOAT32 scaled",
         {"2013", "FLOAT32", 2.0, 0.5, 1000, "17/12/2026,10:20:30.000000", 1, "", false},
         50,
         [](std::size_t i) { return i * 0.75 - 3; },
         [](std::size_t i) { return static_cast<std::uint32_t>(i * 1000); }},
        // With a rate the rate times the samples, whatever the stamps say
        // (here nanosecond stamps of a nanosecond start time: 10 µs apart).
        {"rate and nanosecond start",
         {"2013", "BINARY", 0.5, 1, 100, "17/12/2026,10:20:30.123456789", 1, "", true},
         301,
         [](std::size_t i) { return static_cast<double>(i) - 100; },
         [](std::size_t i) { return static_cast<std::uint32_t>(i * 10000); }},
        // Without a rate: nanosecond stamps of a nanosecond start time.
        {"stamps in ns",
         {"2013", "BINARY32", 1, 0, 0, "17/12/2026,10:20:30.000000250", 1, "", false},
         40,
         [](std::size_t i) { return static_cast<double>(i) * 100000; },
         [](std::size_t i) { return static_cast<std::uint32_t>(i * 1000 + i % 3); }},
        // Without a rate: microsecond stamps times the time multiplier.
        {"stamps times 2",
         {"1999", "BINARY", 1, 0, 0, "17/12/2026,10:20:30.000001", 2.0, "", false},
         40,
         [](std::size_t i) { return static_cast<double>(i); },
         [](std::size_t i) { return static_cast<std::uint32_t>(7 + i * 500); }},
        {"ASCII stamps",
         {"1999", "ASCII", 0.5, 0, 0, "17/12/2026,10:20:30.000001", 1, "", false},
         30,
         [](std::size_t i) { return static_cast<double>(i) * 3 - 40; },
         [](std::size_t i) { return static_cast<std::uint32_t>(11 + i * 997); }},
        // Local times of a device 5 h 30 min west of UTC.
        {"time code",
         {"2013", "ASCII", 1, 0, 1000, "17/12/2026,10:20:30.000000", 1, "-5h30", true},
         20,
         [](std::size_t i) { return static_cast<double>(i) * 3; },
         [](std::size_t i) { return static_cast<std::uint32_t>(i * 1000); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<double> raw;
        std::vector<std::uint32_t> stamps;
        for (std::size_t i = 0; i < c.rows; ++i) {
            raw.push_back(c.raw(i));
            stamps.push_back(c.stamp(i));
        }
        const std::string cfg = PeerCfg(c.file, c.rows);
        const std::string dat = PeerDat(c.file, raw, stamps);
        std::string path;
        if (c.file.cff) {
            path = dir / "peer.cff";
            WriteText(path, "--- file type: CFG ---\r\n" + cfg + "--- file type: DAT " + c.file.format +
                                (c.file.format == "ASCII" || c.file.format == "BINARY" ? "" : " : 4") + " ---\r\n" +
                                dat);
        } else {
            path = dir / "peer.cfg";
            WriteText(path, cfg);
            WriteText(dir / "peer.dat", dat);
        }
        // The peer decodes the same text and bytes that the library reads, so both start from
        // identical input.
        const PeerRecording expected = PeerDecode(cfg, dat);
        ComtradeFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), c.rows);
        // The recording's extent is that of its samples.
        EXPECT_EQ(reader.TotalSampleCount(), c.rows);
        EXPECT_EQ(reader.FirstTime(), expected.times.front());
        EXPECT_EQ(reader.LastTime(), expected.times.back());
        for (std::size_t i = 0; i < c.rows; ++i) {
            SCOPED_TRACE(i);
            double v = 0;
            std::uint16_t word = 0;
            // An image holds the analog value as an 8-byte real and then the 2-byte status word.
            ASSERT_EQ(rows[i].image.size(), 10u);
            std::memcpy(&v, rows[i].image.data(), 8);
            std::memcpy(&word, rows[i].image.data() + 8, 2);
            EXPECT_EQ(v, expected.values[i][0]);
            // A second check straight from the table, which does not pass through PeerDecode().
            // The detour through float changes nothing here, because the raw values of these cases
            // are exact in single precision.
            EXPECT_EQ(v, c.file.a * static_cast<double>(static_cast<float>(raw[i])) + c.file.b);
            EXPECT_EQ(word, expected.status[i][0]);
            EXPECT_EQ(rows[i].timestamp, expected.times[i]);
        }
    }
}

// Data files of many records of every width (and ASCII lines): each value a·x + b of its
// channel's own a and b, a missing-value marker NaN wherever it stands
// (in the first channels, the last ones, every record of one channel, or
// many records of the first runs and none later), every status word and
// every time as the peer decodes them; read one by one and as a range.
// A file timed by its stamps, whose last stamps step back, ends at the
// time its last record reads at.
struct WideCase {
    // One file of the width test: its format and revision, the numbers of analog and status
    // channels, how it is timed, and the function that places the missing-value markers.
    const char* name;
    std::string format;
    std::string revision;
    std::size_t analog;
    std::size_t status;
    bool stamped;
    // Whether the value of channel c in row r is the missing-value marker.
    bool (*missing)(std::size_t r, std::size_t c, std::size_t analog);
};

bool NoneMissing(std::size_t, std::size_t, std::size_t) { return false; }
// Counts the values through the whole file and marks one in 97, starting with number 5. With three
// channels the first marker falls in row 1, channel 2, and later ones move across the channels.
bool SparseMissing(std::size_t r, std::size_t c, std::size_t analog) { return (r * analog + c) % 97 == 5; }
// One channel holds nothing but markers. With a single analog channel that is the whole file.
bool LastChannelMissing(std::size_t, std::size_t c, std::size_t analog) { return c + 1 == analog; }
// A third of the values in the first 5000 rows are markers and none in the rows after, so a reader
// has to handle both stretches in one file.
bool EarlyRowsMissing(std::size_t r, std::size_t c, std::size_t) { return r < 5000 && (r + c) % 3 == 0; }

// Builds each file in memory, reads it through the library sample by sample and as a range, and
// compares both results with the peer. The whole table runs twice, once for each scaling setting.
TEST(ComtradePeer, RecordsOfEveryWidthReadValueForValue) {
    // The status counts cover the edges of a word: 0, 16 and 17 channels take none, one and two
    // words, and 70 take five.
    const std::vector<WideCase> cases = {
        {"BINARY 1", "BINARY", "1999", 1, 0, false, SparseMissing},
        {"BINARY 3 with a status word", "BINARY", "1999", 3, 5, false, LastChannelMissing},
        {"BINARY 4", "BINARY", "2013", 4, 0, true, EarlyRowsMissing},
        {"BINARY 7", "BINARY", "1999", 7, 16, false, SparseMissing},
        {"BINARY 8", "BINARY", "1999", 8, 0, false, NoneMissing},
        {"BINARY 8, markers early", "BINARY", "1999", 8, 1, false, EarlyRowsMissing},
        {"BINARY 13", "BINARY", "2013", 13, 17, true, SparseMissing},
        {"BINARY 40", "BINARY", "1999", 40, 70, false, LastChannelMissing},
        {"BINARY 1991", "BINARY", "1991", 12, 3, false, SparseMissing},
        {"BINARY32 1", "BINARY32", "2013", 1, 1, false, LastChannelMissing},
        {"BINARY32 5", "BINARY32", "2013", 5, 0, true, SparseMissing},
        {"BINARY32 8", "BINARY32", "2013", 8, 33, false, EarlyRowsMissing},
        {"BINARY32 40", "BINARY32", "2013", 40, 5, false, SparseMissing},
        {"FLOAT32 3", "FLOAT32", "2013", 3, 20, true, SparseMissing},
        {"FLOAT32 9", "FLOAT32", "2013", 9, 0, false, EarlyRowsMissing},
        {"FLOAT32 12", "FLOAT32", "2013", 12, 2, false, NoneMissing},
        {"ASCII 3", "ASCII", "1999", 3, 5, true, SparseMissing},
        {"ASCII 9", "ASCII", "2013", 9, 17, false, EarlyRowsMissing},
    };
    // Must stay above the 5000 rows of EarlyRowsMissing(), or there would be no rows free of
    // markers after them.
    constexpr std::size_t kWideRows = 9000;
    // The binary values scaled with the widest vector instructions the
    // processor runs and with those every processor of the build runs.
    struct Restore {
        // What the first call returns is kept and handed back by the destructor, so the setting is
        // put back for later tests even when an ASSERT leaves this one early.
        bool wide = ComtradeWideScaling(true);
        ~Restore() { ComtradeWideScaling(wide); }
    } restore;
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide scaling" : "baseline scaling");
        ComtradeWideScaling(wide);
        for (const WideCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::ostringstream cfg;
            cfg << "Peer,Dev" << (c.revision == "1991" ? "" : "," + c.revision) << "\r\n"
                << c.analog + c.status << ',' << c.analog << "A," << c.status << "D\r\n";
            // Each channel has its own a and b, channel 2 for example 0.75 and -1.25, so a value
            // scaled with a neighbour's factors comes out wrong. The numbers are exact both as
            // printed and in binary.
            for (std::size_t i = 0; i < c.analog; ++i)
                cfg << i + 1 << ",x" << i << ",,,V," << 0.5 + 0.125 * i << ',' << i - 3.25 << ",0,-1,1,1,1,P\r\n";
            for (std::size_t i = 0; i < c.status; ++i)
                cfg << i + 1 << ",s" << i << ",,,0\r\n";
            // A rate of 4000 puts the samples 250 µs apart, close to the spacing of the stamped
            // files. The date 12/12 written next is the same with day or month first, so
            // PeerTimeNs() can read the 1991 file too.
            cfg << "50\r\n" << (c.stamped ? "0\r\n0," : "1\r\n4000,") << kWideRows << "\r\n";
            // (a 1991 configuration writes the month first)
            cfg << "12/12/2026,10:20:30.000000\r\n12/12/2026,10:20:30.000000\r\n" << c.format << "\r\n";
            if (c.revision != "1991")
                cfg << "1\r\n";
            if (c.revision == "2013")
                cfg << "0,0\r\n0,0\r\n";
            const std::size_t words = (c.status + 15) / 16;
            std::string dat;
            for (std::size_t r = 0; r < kWideRows; ++r) {
                // Rows up to 8994 are stamped about 250 µs apart and rising. The last five, 8995
                // to 8999, carry the stamps 1000, 999, 998, 997 and 996.
                const std::uint32_t n = static_cast<std::uint32_t>(r + 1);
                // The last stamps step back: each of those records is one
                // nanosecond after the one before.
                const std::uint32_t stamp =
                    static_cast<std::uint32_t>(r + 5 < kWideRows ? r * 250 + r % 3 : 1000 - r % 7);
                // Spreads a changing bit pattern over the words and clears the bits that have no
                // channel: with 17 status channels the second word keeps just bit 0, and with 5
                // channels the mask is 31.
                auto statusWord = [&](std::size_t w) {
                    const std::uint16_t bits = static_cast<std::uint16_t>((r * 40503u + w * 977u) & 0xFFFFu);
                    const std::uint16_t held =
                        static_cast<std::uint16_t>(c.status - 16 * w >= 16 ? 0xFFFFu : (1u << (c.status - 16 * w)) - 1);
                    return static_cast<std::uint16_t>(bits & held);
                };
                // Whole numbers from -30000 to 30000. They fit 16 bits and cannot equal the
                // markers -32768 or 99999.
                auto raw = [&](std::size_t i) {
                    return static_cast<std::int64_t>((r * 7919 + i * 104729) % 60001) - 30000;
                };
                if (c.format == "ASCII") {
                    dat += std::to_string(n) + "," + std::to_string(stamp);
                    // In ASCII the marker is the text 99999.
                    for (std::size_t i = 0; i < c.analog; ++i)
                        dat += "," + (c.missing(r, i, c.analog) ? std::string("99999") : std::to_string(raw(i)));
                    for (std::size_t i = 0; i < c.status; ++i)
                        dat += (statusWord(i / 16) >> (i % 16)) & 1 ? ",1" : ",0";
                    dat += "\r\n";
                    continue;
                }
                dat.append(reinterpret_cast<const char*>(&n), 4);
                dat.append(reinterpret_cast<const char*>(&stamp), 4);
                for (std::size_t i = 0; i < c.analog; ++i) {
                    const bool none = c.missing(r, i, c.analog);
                    const std::int64_t x = raw(i);
                    if (c.format == "BINARY") {
                        // The marker is -32768, but -1 in a 1991 file. A regular raw value of -1
                        // is therefore written as 1 there, or it would be read as missing.
                        const std::int16_t q = none
                                                   ? static_cast<std::int16_t>(c.revision == "1991" ? -1 : -32768)
                                                   : static_cast<std::int16_t>(x == -1 && c.revision == "1991" ? 1 : x);
                        dat.append(reinterpret_cast<const char*>(&q), 2);
                    } else if (c.format == "BINARY32") {
                        // The factor 65537 fills both halves of the 32-bit value, and 30000 *
                        // 65537 = 1966110000 still fits. The smallest 32-bit number is left for
                        // the marker.
                        const std::int32_t q =
                            none ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(x * 65537);
                        dat.append(reinterpret_cast<const char*>(&q), 4);
                    } else {
                        // The marker is the most negative finite float. The factor 0.375 gives the
                        // values a fraction that a float still holds exactly.
                        const float q = none ? -std::numeric_limits<float>::max() : static_cast<float>(x) * 0.375f;
                        dat.append(reinterpret_cast<const char*>(&q), 4);
                    }
                }
                for (std::size_t w = 0; w < words; ++w) {
                    const std::uint16_t word = statusWord(w);
                    dat.append(reinterpret_cast<const char*>(&word), 2);
                }
            }
            ScratchDir dir;
            WriteText(dir / "wide.cfg", cfg.str());
            WriteText(dir / "wide.dat", dat);
            // The peer knows nothing of markers and scales them like values, so its result is not
            // used where missing() holds.
            const PeerRecording expected = PeerDecode(cfg.str(), dat);
            ASSERT_EQ(expected.values.size(), kWideRows);
            ComtradeFileReader reader;
            QV_ASSERT_OK(reader.Open(dir / "wide.cfg"));
            const std::vector<Collected> rows = ReadAll(reader);
            RunCollectingSink runs;
            QV_ASSERT_OK(reader.ReadRange(INT64_MIN, INT64_MAX, 1, runs, false));
            ASSERT_EQ(rows.size(), kWideRows);
            ASSERT_EQ(runs.samples.size(), kWideRows);
            EXPECT_EQ(reader.LastTime(), rows.back().timestamp);
            // Starts one below the first value the sum below can give, so the first record keeps
            // its own time.
            std::int64_t before = INT64_MIN;
            for (std::size_t r = 0; r < kWideRows; ++r) {
                SCOPED_TRACE(r);
                // Stamps that do not step on put a record one nanosecond on.
                const std::int64_t time = std::max(expected.times[r], before + 1);
                // The adjusted time is carried on, not the decoded one. Row 8994 lies 2248500 µs
                // after the start, and the five records whose stamps step back are expected 1, 2,
                // 3, 4 and 5 ns after it.
                before = time;
                ASSERT_EQ(rows[r].timestamp, time);
                ASSERT_EQ(runs.samples[r].timestamp, time);
                // Images are compared as bytes, so a NaN matches itself here, which it would not
                // as a number.
                ASSERT_EQ(rows[r].image, runs.samples[r].image);
                // Each analog channel takes 8 bytes whatever its width in the file, and each
                // status word 2: 13 channels with 17 status channels give 104 + 4 = 108 bytes.
                ASSERT_EQ(rows[r].image.size(), 8 * c.analog + 2 * words);
                for (std::size_t i = 0; i < c.analog; ++i) {
                    double v = 0;
                    std::memcpy(&v, rows[r].image.data() + 8 * i, 8);
                    if (c.missing(r, i, c.analog))
                        ASSERT_TRUE(std::isnan(v)) << "channel " << i;
                    else
                        ASSERT_EQ(v, expected.values[r][i]) << "channel " << i;
                }
                for (std::size_t i = 0; i < c.status; ++i) {
                    std::uint16_t w = 0;
                    std::memcpy(&w, rows[r].image.data() + 8 * c.analog + 2 * (i / 16), 2);
                    ASSERT_EQ((w >> (i % 16)) & 1, expected.status[r][i]) << "status " << i;
                }
            }
        }
    }
}

// ---- paths and channels -----------------------------------------------------------------------

ComtradeFileWriterOptions OneChannel(std::uint32_t cff) {
    // Completed options for a single INT channel, where the image is just its 2 bytes. The check
    // is an EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    ComtradeFileWriterOptions o;
    o.DataFileType = kComtradeBinary32;
    o.CffMode = cff;
    const std::vector<Cfg::Symbol> symbols = Packed({Cfg::Symbol("n", TypeId::INT, 0)});
    EXPECT_TRUE(CompleteComtradeWriterOptions(o, {symbols, 2}, true, false, 1000000, 16).IsOk());
    return o;
}

TEST(ComtradePeer, TheWriterNamesItsDataFileOrRefusesThePath) {
    ScratchDir dir;
    {
        // A path naming the configuration: the data go to ".dat" beside it.
        ComtradeFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "rec.cfg", OneChannel(0)));
        for (std::int16_t i = 0; i < 5; ++i) {
            Bytes image(2);
            std::memcpy(image.data(), &i, 2);
            QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, kT0 + i * 1000000LL), nullptr));
        }
        QV_ASSERT_OK(writer.Close());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "rec.dat"));
    const PeerRecording r = PeerDecode(ReadText(dir / "rec.cfg"), ReadText(dir / "rec.dat"));
    ASSERT_EQ(r.values.size(), 5u);
    // The fifth sample was written as 4 and has to come back as 4 after scaling with the a and b
    // the writer chose.
    EXPECT_EQ(r.values[4][0], 4);
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "rec.cfg"));
    EXPECT_EQ(ReadAll(reader).size(), 5u);

    // A combined file named ".cfg", or a DAT file without extension, is refused.
    ComtradeFileWriter writer;
    // The extension is in capitals, so the refusal has to ignore case.
    Result refused = writer.OpenFile(dir / "other.CFG", OneChannel(1));
    EXPECT_EQ(refused.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(refused.Message().find("cannot be named"), std::string::npos) << refused.ToString();
    refused = writer.OpenFile(dir / "bare", OneChannel(0));
    EXPECT_EQ(refused.Message(), "COMTRADE data file has no extension.");
    // A refused path must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.CFG"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bare"));
}

TEST(ComtradePeer, TypesWithoutChannelAreRefused) {
    // Each refused type follows an LREAL that has a channel, so the message must name the second
    // symbol and not simply the first.
    for (const Cfg::Symbol& symbol : {Text("s", 16), WideText("w", 16), Cfg::Symbol("c", TypeId::LCOMPLEX, 0)}) {
        ComtradeFileWriterOptions o;
        const std::vector<Cfg::Symbol> symbols = Packed({Cfg::Symbol("x", TypeId::LREAL, 0), symbol});
        const Result r = CompleteComtradeWriterOptions(o, {symbols, ImageSizeOf(symbols)}, true, false, 1000000, 16);
        EXPECT_EQ(r.Code(), ErrorCode::InvalidParameter);
        EXPECT_EQ(r.Message(), "Symbol '" + symbol.Name + "' has no COMTRADE data type.");
    }
}

TEST(ComtradePeer, TheImageSymbolsDescribeTheSamplesRead) {
    ScratchDir dir;
    ComtradeFileWriterOptions o;
    o.CffMode = 1;
    const std::vector<Cfg::Symbol> symbols =
        Packed({Cfg::Symbol("d", TypeId::LREAL, 0), Cfg::Symbol("f", TypeId::REAL, 0),
                Cfg::Symbol("n", TypeId::DINT, 0), Cfg::Symbol("b", TypeId::BOOL, 0)});
    QV_ASSERT_OK(CompleteComtradeWriterOptions(o, {symbols, ImageSizeOf(symbols)}, true, false, 1000000, 16));
    {
        ComtradeFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(dir / "rec.cff", o));
        Bytes image(ImageSizeOf(symbols), 0);
        // The LREAL and the BOOL stay zero; the REAL and the DINT carry values that can be
        // recognised when read back.
        Put(image, symbols[1], 2.5f);
        Put(image, symbols[2], std::int32_t{-7});
        QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, kT0), nullptr));
        QV_ASSERT_OK(writer.Close());
    }
    ComtradeFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "rec.cff"));
    QvKpw::SymbolAndTypeUpload upload;
    QV_ASSERT_OK(reader.LoadImageSymbols(upload));
    std::vector<Cfg::Symbol> described;
    QV_ASSERT_OK(UploadToSymbols(upload, described));
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(described.size(), 4u);  // three reals, one status word
    // The size the description claims has to match the bytes a sample really has.
    EXPECT_EQ(UploadDataSize(upload), rows[0].image.size());
    const std::vector<std::pair<std::string, TypeId>> names = {
        {"d", TypeId::LREAL}, {"f", TypeId::LREAL}, {"n", TypeId::LREAL}, {"Status_0", TypeId::UINT}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(described[i].Name, names[i].first);
        EXPECT_EQ(described[i].TypeId, names[i].second);
        // The reader widens reals and integers alike to 8-byte reals, so the offsets are 0, 8 and
        // 16, and the status word follows at 24.
        EXPECT_EQ(described[i].IndexOffset, 8 * i);
    }
    double f = 0;
    double n = 0;
    // The values are fetched through the described offsets, which ties the description to the
    // data: the REAL and the DINT both come back as LREAL.
    std::memcpy(&f, rows[0].image.data() + described[1].IndexOffset, 8);
    std::memcpy(&n, rows[0].image.data() + described[2].IndexOffset, 8);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(n, -7);
}

}  // namespace
}  // namespace comtrade_peer
}  // namespace QvMeasSrv
