// DIAdem files as other programs read them: what the writer puts on disk is
// decoded here byte by byte from the header description (the ".DAT" key
// lines, BLOCK rows of REAL64 values or ASCII rows), not by our reader, and
// compared value by value and time by time; the single-value conversions,
// side-by-side data files, memory-mapped writing and reading, and the
// writer's and store's options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/export_stores.h"
#include "measlib/model/model_log.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::diadem_files_test {
namespace {

using namespace FormatTesting;

// ---- a decoder written from the header description -----------------------------------------

struct DatBlock {
    // The global header repeats keys 106 and 102, one pair per property. A multimap keeps equal
    // keys in the order they were inserted, which DatDecode needs to match names with values.
    std::multimap<int, std::string> keys;
    // A missing key gives an empty string. Callers that hand the result straight to std::stoul
    // therefore rely on the key being there, since stoul throws on empty text.
    std::string Get(int key) const {
        const auto found = keys.find(key);
        return found == keys.end() ? std::string() : found->second;
    }
};

// Channels stay in header order, implicit ones included; DatDecode filters them by key 210.
struct DatSet {
    DatBlock global;
    std::vector<DatBlock> channels;
};

// Binary mode keeps the '\r' of ASCII rows and the raw REAL64 bytes unchanged on platforms that
// translate line ends. A file that can't be opened reads as an empty string.
std::string DatReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Key lines "key,value" between the block markers; the first line is the
// magic line.
DatSet DatParse(const std::string& text) {
    DatSet set;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "DIAEXTENDED  {@:ENGLISH");
    // Null outside a header block, so lines between blocks are skipped instead of landing in the
    // block before them.
    DatBlock* block = nullptr;
    while (std::getline(lines, line)) {
        if (line == "#BEGINGLOBALHEADER") {
            block = &set.global;
        } else if (line == "#BEGINCHANNELHEADER") {
            // Growing the vector may move its elements, so the pointer is taken again right after
            // the append and the previous one is not used any more.
            set.channels.emplace_back();
            block = &set.channels.back();
        } else if (line == "#ENDGLOBALHEADER" || line == "#ENDCHANNELHEADER") {
            block = nullptr;
        } else if (block != nullptr) {
            const std::size_t comma = line.find(',');
            if (comma != std::string::npos)
                block->keys.emplace(std::stoi(line.substr(0, comma)), line.substr(comma + 1));
        }
    }
    return set;
}

// Values of every explicit channel and the sample times, from the header
// and its data file.
struct DatDecoded {
    // Indexed as values[channel][sample], where the channel index counts explicit channels and
    // skips implicit ones.
    std::vector<std::vector<double>> values;
    // Computed from the header's start, cycle and count, not from the stored rows, so its length
    // is the count of key 220.
    std::vector<std::int64_t> times;
};

// Takes the file name, start time, sample count and data type from the first explicit channel and
// applies them to the others, so it suits headers whose explicit channels share one data file.
// Position, stride and text format still come from the channel's own keys.
DatDecoded DatDecode(const std::string& folder, const DatSet& set) {
    DatDecoded out;
    std::int64_t cycle = 0;
    // Key 106 holds property names and key 102 their values in separate lines. The nth name
    // belongs to the nth value, so both ranges advance together until one runs out.
    const auto property = set.global.keys.equal_range(106);
    const auto value = set.global.keys.equal_range(102);
    for (auto n = property.first, v = value.first; n != property.second && v != value.second; ++n, ++v)
        if (n->second == "QvMeasCycleTime")
            cycle = std::stoll(v->second);
    std::int64_t start = 0;
    // These pointers refer into the caller's set, which stays unchanged while they are used.
    std::vector<const DatBlock*> explicitChannels;
    for (const DatBlock& c : set.channels)
        if (c.Get(210) == "EXPLICIT")
            explicitChannels.push_back(&c);
    if (explicitChannels.empty())
        return out;
    const std::string startText = explicitChannels.front()->Get(300);
    // rfind with position 0 tests for a prefix. The prefix is 21 characters long, so substr(21)
    // begins at the first digit. Without it the start stays 0 and the times count from zero.
    if (startText.rfind("QvMeasStartTimestamp=", 0) == 0)
        start = std::stoll(startText.substr(21));
    const std::string bytes = DatReadText(folder + "/" + explicitChannels.front()->Get(211));
    const std::size_t count = std::stoul(explicitChannels.front()->Get(220));
    out.values.assign(explicitChannels.size(), {});
    if (explicitChannels.front()->Get(214) == "REAL64") {
        for (std::size_t c = 0; c < explicitChannels.size(); ++c) {
            const std::size_t first = std::stoul(explicitChannels[c]->Get(221));
            const std::size_t stride = std::stoul(explicitChannels[c]->Get(222));
            for (std::size_t k = 0; k < count; ++k) {
                double v = 0;
                // Key 221 is a one-based position and key 222 a distance, both counted in values.
                // With first 2 and stride 6, sample 1 lies at ((2 - 1) + 1 * 6) * 8 = byte 56.
                const std::size_t at = ((first - 1) + k * stride) * 8;
                // A value beyond the end of the file stays 0, so a file that is too short shows up
                // as wrong values and not as a read past the buffer.
                if (at + 8 <= bytes.size())
                    std::memcpy(&v, bytes.data() + at, 8);
                out.values[c].push_back(v);
            }
        }
    } else {
        EXPECT_EQ(explicitChannels.front()->Get(214), "ASCII");
        // Each channel is read by its own keys: its separator (230), its field
        // in the row (221), its decimal and exponent characters (231, 232).
        std::istringstream rows(bytes);
        std::string row;
        // Stops at the header's count or at the last row, whichever comes first. With too few rows
        // the value lists end up shorter than the count, while the times do not.
        for (std::size_t k = 0; k < count && std::getline(rows, row); ++k) {
            EXPECT_FALSE(row.empty());
            // getline removes the '\n', so a row that ends in CR LF still carries its '\r', which
            // has to go before the last field is parsed.
            EXPECT_EQ(row.back(), '\r');
            row.pop_back();
            for (std::size_t c = 0; c < explicitChannels.size(); ++c) {
                const std::string separator = explicitChannels[c]->Get(230);
                EXPECT_FALSE(separator.empty()) << explicitChannels[c]->Get(200);
                // The leading "0" turns a missing key into field 0 instead of an exception, and
                // "3" still reads as 3. Fields 0 and 1 both start at the beginning of the row.
                const std::size_t field = std::stoul("0" + explicitChannels[c]->Get(221));
                std::size_t from = 0;
                // Skips field - 1 separators: field 3 of "1;2;3" moves from 0 to 2 to 4. In a row
                // with too few fields the position stops at the row's end, and the empty text then
                // parses as 0.
                for (std::size_t f = 1; f < field && !separator.empty(); ++f) {
                    const std::size_t end = row.find(separator, from);
                    from = end == std::string::npos ? row.size() : end + separator.size();
                }
                const std::size_t end = separator.empty() ? std::string::npos : row.find(separator, from);
                std::string text = row.substr(from, end == std::string::npos ? std::string::npos : end - from);
                const std::string decimal = explicitChannels[c]->Get(231);
                const std::string exponent = explicitChannels[c]->Get(232);
                // strtod expects '.' and 'e' in the usual locale, so the channel's own characters
                // are mapped first: "-2,5D-07" becomes "-2.5e-07". A missing key leaves the text
                // as it stands.
                for (char& ch : text) {
                    if (!decimal.empty() && ch == decimal[0])
                        ch = '.';
                    else if (!exponent.empty() && ch == exponent[0])
                        ch = 'e';
                }
                out.values[c].push_back(std::strtod(text.c_str(), nullptr));
            }
        }
    }
    // Sample k gets start + k * cycle, as the format stores no time per sample.
    for (std::size_t k = 0; k < count; ++k)
        out.times.push_back(start + static_cast<std::int64_t>(k) * cycle);
    return out;
}

// ---- every channel type, binary and ASCII ---------------------------------------------------

constexpr std::int64_t kDatT0 = 820540800LL * 1000000000;
// One millisecond, as times are in nanoseconds. It also serves as the writer's cycleTime, so
// sample i at kDatT0 + i * kDatStep falls exactly on the cycle's grid.
constexpr std::int64_t kDatStep = 1000000;
// More than one buffer of samples: with 64 per buffer, 300 samples give four full buffers and a
// rest of 44 that must reach the file too.
constexpr int kDatSamples = 300;

// One column of the test data. Writer set-up, input image and expected values are derived from the
// same entry, so a new type needs an entry in DatChannels and nothing else.
struct DatChannel {
    const char* name;
    TypeId type;
    std::uint32_t size;
    // The value of sample i, as the channel's type holds it.
    std::function<double(int)> value;
};

// The list's order is the order of the fields in the input image and of the channels in the file.
// The values are representable in their channel's type, extremes included (f is rounded to float
// first), so the tests can compare with == and need no tolerance.
const std::vector<DatChannel>& DatChannels() {
    static const std::vector<DatChannel> channels = {
        {"d", TypeId::LREAL, 8, [](int i) { return i == 7 ? 1e-300 : std::sin(i) * 1e6 / 3.0; }},
        {"f", TypeId::REAL, 4, [](int i) { return static_cast<double>(static_cast<float>(i / 7.0f)); }},
        {"n", TypeId::DINT, 4,
         [](int i) { return i == 0   ? -2147483648.0
                            : i == 1 ? 2147483647.0
                                     : static_cast<double>(i * 1000 - 150000); }},
        {"u", TypeId::UINT, 2, [](int i) { return i == 2 ? 65535.0 : static_cast<double>(i); }},
        {"b", TypeId::BOOL, 1, [](int i) { return i % 2; }},
        {"s", TypeId::SINT, 1, [](int i) { return i % 2 == 0 ? -128.0 : 127.0; }},
    };
    return channels;
}

// Builds the packed input of sample i without padding: the fields start at 0, 8, 12, 16, 18 and
// 19, for 20 bytes in total.
std::vector<std::uint8_t> DatImage(int i) {
    std::vector<std::uint8_t> image;
    for (const DatChannel& c : DatChannels()) {
        // Room for the widest type; just the channel's own size is copied to the image afterwards.
        std::uint8_t bytes[8] = {};
        EncodeDiademValue(bytes, DiademDataTypeOf(c.type), c.value(i));
        image.insert(image.end(), bytes, bytes + c.size);
    }
    return image;
}

struct DatCase {
    const char* name;
    std::uint32_t dataType;
    std::string separator;
    char decimal;
    char exponent;
    // Used twice: it switches on mapping in the writer's options and is passed to the reader when
    // the file is read back.
    std::uint32_t memoryMapped;
    // Jittered times of samples that carry their own: refused.
    bool eventBased;
};

TEST(DiademFileBytes, EveryChannelTypeReadsBackByTheHeaderDescription) {
    const std::vector<DatCase> cases = {
        {"binary", kDiademReal64, ";", '.', 'E', 0, false},
        {"binary memory-mapped", kDiademReal64, ";", '.', 'E', 1, false},
        {"ascii", kDiademAscii, ";", '.', 'E', 0, false},
        {"ascii comma tab D", kDiademAscii, "\t", ',', 'D', 0, false},
        {"ascii memory-mapped", kDiademAscii, ";", '.', 'e', 1, false},
        {"event based", kDiademReal64, ";", '.', 'E', 0, true},
    };
    // The cases run the same samples through the writer and then check the files twice, first with
    // the decoder above and then with DiademFileReader. A fault shared by writer and reader would
    // still show in the first check.
    for (const DatCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        DiademFileWriterOptions o(true);
        o.cycleTime = kDatStep;
        o.samplesPerBuffer = 64;
        o.dataType = c.dataType;
        o.separator = c.separator;
        o.decimalChar = c.decimal;
        o.exponentChar = c.exponent;
        o.memoryMapped = c.memoryMapped;
        // Smaller than the data, so mapped access has to move its window: the binary file holds
        // 300 rows of 6 * 8 bytes, 14400 bytes in total.
        o.memMapWindowSize = 4096;
        o.eventBased = c.eventBased;
        // The comma is there on purpose: the text must come back whole from a "key,value" line.
        o.description = "bench 7, line 2";
        // Advances by the channel sizes without alignment, which must match the packing of
        // DatImage.
        std::uint32_t offset = 0;
        for (const DatChannel& channel : DatChannels()) {
            ASSERT_TRUE(DiademAppendChannels(o.channels, channel.name, channel.type, channel.size, offset, "", ""));
            offset += channel.size;
        }
        const std::string data = c.dataType == kDiademAscii ? "run.asc" : "run.r64";
        DiademFileWriter writer;
        const Result opened = writer.OpenFile(dir / data, o);
        // The refusal must come from OpenFile itself, before a data file is created. Nothing has
        // been written, so the remaining checks are skipped.
        if (c.eventBased) {
            EXPECT_EQ(opened.Code(), ErrorCode::InvalidParameter);
            EXPECT_NE(opened.ToString().find("no per-sample time stamps"), std::string::npos) << opened.ToString();
            EXPECT_FALSE(std::filesystem::exists(dir / data));
            continue;
        }
        QV_ASSERT_OK(opened) << opened.ToString();
        for (int i = 0; i < kDatSamples; ++i) {
            const std::vector<std::uint8_t> image = DatImage(i);
            QV_ASSERT_OK(writer.WriteImageSample(
                MemSample(image.data(), static_cast<std::uint32_t>(image.size()), kDatT0 + i * kDatStep), nullptr));
        }
        // The description is written before Close and read back after it. The header run.dat,
        // which lies next to the data file under the same stem, is decoded only once the writer is
        // closed.
        QV_ASSERT_OK(writer.WriteDescription({}));
        QV_ASSERT_OK(writer.Close());
        std::string json;
        QV_ASSERT_OK(writer.ReadDescription(json));
        EXPECT_NE(json.find("\"cycleTime\""), std::string::npos) << json;

        const DatSet set = DatParse(DatReadText(dir / "run.dat"));
        EXPECT_EQ(set.global.Get(101), "bench 7, line 2");
        ASSERT_EQ(set.channels.size(), DatChannels().size());
        // Key 232 is written just for an exponent character other than E or e. Where it is absent
        // DatDecode leaves the text alone, since strtod accepts both letters.
        if (c.exponent != 'E' && c.exponent != 'e')
            EXPECT_EQ(set.channels[0].Get(232), std::string(1, c.exponent));
        else
            EXPECT_EQ(set.channels[0].keys.count(232), 0u);
        const DatDecoded decoded = DatDecode(dir.Path(), set);
        ASSERT_EQ(decoded.values.size(), DatChannels().size());
        // The lengths must be asserted first, because the loops below index the lists up to
        // kDatSamples.
        ASSERT_EQ(decoded.times.size(), static_cast<std::size_t>(kDatSamples));
        for (int i = 0; i < kDatSamples; ++i) {
            EXPECT_EQ(decoded.times[i], kDatT0 + i * kDatStep);
            // Exact comparison also holds for the ASCII cases, where 17 significant digits are
            // enough to bring a double back unchanged.
            for (std::size_t k = 0; k < DatChannels().size(); ++k)
                EXPECT_EQ(decoded.values[k][i], DatChannels()[k].value(i)) << DatChannels()[k].name << " " << i;
        }
        // Our own reader, through a memory mapping when the case maps.
        DiademFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "run.dat", static_cast<std::int32_t>(c.memoryMapped), 4096));
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDatSamples));
        for (int i = 0; i < kDatSamples; ++i) {
            EXPECT_EQ(rows[i].timestamp, kDatT0 + i * kDatStep);
            for (std::size_t k = 0; k < DatChannels().size(); ++k) {
                double v = 0;
                // The reader delivers a channel as an 8-byte double whatever its original type, so
                // channel k lies at 8 * k and not at its offset in the written image.
                std::memcpy(&v, rows[i].image.data() + 8 * k, 8);
                EXPECT_EQ(v, DatChannels()[k].value(i)) << DatChannels()[k].name << " " << i;
            }
        }
    }
}

// ---- single values ---------------------------------------------------------------------------

TEST(DiademValueCodes, EncodeSaturatesAndTruncates) {
    // A value x is encoded with the type code and decoded again; expected is what is left of it
    // after the round trip.
    struct Case {
        std::uint32_t code;
        double x;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values outside the type's range clamp to its nearest limit: 70000 becomes 65535 as WORD16,
    // and -1.5 becomes 0. Fractions are cut towards zero, so -2.9 gives -2 and not -3. NaN becomes
    // 0 in an integer type.
    for (const Case& c : std::vector<Case>{{kDiademInt32, 1e10, 2147483647.0},
                                           {kDiademInt32, -1e10, -2147483648.0},
                                           {kDiademWord16, -1.5, 0},
                                           {kDiademWord16, 70000, 65535},
                                           {kDiademInt16, 2.9, 2},
                                           {kDiademInt16, -2.9, -2},
                                           {kDiademTwoC16, 40000, 32767},
                                           {kDiademWord8, nan, 0},
                                           {kDiademWord8, 300, 255},
                                           {kDiademWord32, 5e9, 4294967295.0},
                                           {kDiademTwoC12, -1, -1},
                                           {kDiademTwoC12, 2047, 2047},
                                           {12, -200, -128},
                                           {12, 1.99, 1},
                                           {13, -3e19, -9223372036854775808.0},
                                           {14, -5, 0},
                                           {kDiademReal32, 0.1, static_cast<double>(0.1f)},
                                           {kDiademReal64, 0.1, 0.1}}) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.x));
        std::uint8_t bytes[8] = {};
        EncodeDiademValue(bytes, c.code, c.x);
        // REAL32 returns the nearest float, so 0.1 is expected as 0.1f widened to double, which
        // differs from the double 0.1.
        EXPECT_EQ(DiademValueToDouble(bytes, c.code), c.expected);
    }
    // Types without an encoding leave the bytes alone.
    for (std::uint32_t code : std::vector<std::uint32_t>{kDiademReal48, kDiademMsReal32, kDiademAscii, 15u, 99u}) {
        // A non-zero pattern makes a stray write visible, even one that just clears the bytes.
        std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EncodeDiademValue(bytes, code, 42.0);
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(bytes[7], 8);
    }
}

TEST(DiademValueCodes, AsciiTextWithDecimalAndExponentCharacters) {
    struct Case {
        double x;
        // Counts significant digits, not decimals, and trailing zeros are dropped: 1234.5 with 17
        // digits is still "1234,5".
        std::uint32_t precision;
        char decimal;
        char exponent;
        const char* text;
    };
    // 'D' replaces the exponent letter in the text, while 'E' leaves the lower-case e as
    // formatted. The exponent keeps its sign and at least two digits, as in "-2,5D-07".
    for (const Case& c : std::vector<Case>{{1234.5, 17, ',', 'E', "1234,5"},
                                           {1e-20, 6, '.', 'D', "1D-20"},
                                           {1e-20, 6, '.', 'E', "1e-20"},
                                           {1e20, 17, '.', 'E', "1e+20"},
                                           {-2.5e-7, 3, ',', 'D', "-2,5D-07"}}) {
        char buffer[64];
        const std::size_t n = FormatDiademAsciiDouble(buffer, sizeof buffer, c.precision, c.decimal, c.exponent, c.x);
        // The string is built from the returned length, so the check does not depend on a
        // terminating zero.
        EXPECT_EQ(std::string(buffer, n), c.text);
    }
    // "1234.5" needs six characters and four are offered. The result is length 0, not a shortened
    // number that would still parse.
    char small[4];
    EXPECT_EQ(FormatDiademAsciiDouble(small, sizeof small, 17, '.', 'E', 1234.5), 0u);

    EXPECT_EQ(DiademParseAsciiDouble("3,25", 4, ','), 3.25);
    // Static storage lets the sink use the list without a capture. It outlives one run of the
    // test, hence the clear before use.
    static std::vector<std::string> logged;
    logged.clear();
    // The sink is global state. It is put back right after the one call under test and before the
    // assertions, so a failing assertion can't leave it installed for later tests.
    const ModelLogTextSink previous = SetModelLogTextSink([](LogLevel level, const std::string& text) {
        if (level == LogLevel::Error)
            logged.push_back(text);
    });
    // Text that is no number gives 0.0 and exactly one error in the log; the return value alone
    // can't be told from a real zero.
    EXPECT_EQ(DiademParseAsciiDouble("abc", 3, '.'), 0.0);
    SetModelLogTextSink(previous);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Failed to parse DIAdem ASCII double value 'abc'."), std::string::npos) << logged[0];
}

TEST(DiademValueCodes, SymbolsWithoutElementTypeSplitIntoBytes) {
    std::vector<DiademChannelInfo> channels;
    // The false result tells the caller that the symbol was split into bytes. STRING(10) takes 11
    // bytes, which become s[0] to s[10].
    EXPECT_FALSE(DiademAppendChannels(channels, "s", TypeId::STRING, 11, 4, "STRING(10)", "V"));
    ASSERT_EQ(channels.size(), 11u);
    EXPECT_EQ(channels[0].name, "s[0]");
    EXPECT_EQ(channels[10].name, "s[10]");
    // The symbol's offset plus the byte's index: 4 + 10 = 14.
    EXPECT_EQ(channels[10].inputOffset, 14);
    for (const DiademChannelInfo& c : channels) {
        EXPECT_EQ(c.dataType, kDiademWord8);
        EXPECT_TRUE(c.typeAnnotation.empty());
        EXPECT_EQ(c.unit, "V");
    }
    channels.clear();
    // Six bytes are not a whole number of 4-byte DINT values, so this symbol is split into bytes
    // as well.
    EXPECT_FALSE(DiademAppendChannels(channels, "n", TypeId::DINT, 6, 0, "", ""));
    EXPECT_EQ(channels.size(), 6u);
    channels.clear();
    // A size that is a multiple of the element size makes an array: 80 / 8 = 10 channels. They are
    // annotated with the element type LREAL and not with the declared name "MyReal".
    EXPECT_TRUE(DiademAppendChannels(channels, "a", TypeId::LREAL, 80, 0, "MyReal", ""));
    ASSERT_EQ(channels.size(), 10u);
    EXPECT_EQ(channels[9].name, "a[9]");
    EXPECT_EQ(channels[9].typeAnnotation, "LREAL");
}

// ---- side-by-side data files ------------------------------------------------------------------

DiademChannelInfo DatExplicit(const std::string& name, const std::string& file) {
    // Leaves the implicit member at its default, which the checks below treat as explicit.
    DiademChannelInfo c;
    c.name = name;
    c.fileName = file;
    return c;
}

TEST(DiademSideBySide, FilesOfDifferentChannelsAreOneSampleSource) {
    const std::vector<std::string> two = {"x.r64", "y.r64"};
    // Carries the name of an explicit channel and no file. The result must stay true, so implicit
    // channels don't count as duplicates.
    DiademChannelInfo implicitTime;
    implicitTime.implicit = 1;
    implicitTime.name = "x";
    EXPECT_TRUE(DiademFilesSideBySide({DatExplicit("x", "x.r64"), DatExplicit("y", "y.r64"), implicitTime}, two, 0));
    // The same channel in two files speaks against side by side when the last argument is 0, while
    // 1 accepts it. A single file is not side by side even with 1.
    EXPECT_FALSE(DiademFilesSideBySide({DatExplicit("x", "x.r64"), DatExplicit("x", "y.r64")}, two, 0));
    EXPECT_TRUE(DiademFilesSideBySide({DatExplicit("x", "x.r64"), DatExplicit("x", "y.r64")}, two, 1));
    EXPECT_FALSE(DiademFilesSideBySide({DatExplicit("x", "x.r64")}, {"x.r64"}, 1));

    // Two BLOCK files of one header, one channel each: samples of x and y
    // together, stamped with their positions.
    ScratchDir dir;
    // Written by hand, without time keys, so the reader is tested apart from our writer and
    // without a start or cycle to go by.
    std::string header = "DIAEXTENDED  {@:ENGLISH\n#BEGINGLOBALHEADER\n1,WINDOWS 32Bit\n#ENDGLOBALHEADER\n";
    for (const char* name : {"x", "y"})
        header += std::string("#BEGINCHANNELHEADER\n200,") + name + "\n210,EXPLICIT\n211," + name +
                  ".r64\n213,BLOCK\n214,REAL64\n220,4\n221,1\n222,1\n#ENDCHANNELHEADER\n";
    WriteText(dir / "set.dat", header);
    for (int f = 0; f < 2; ++f) {
        // x holds 0 to 3 and y holds 100 to 103, so swapped or mixed files would show in the
        // values.
        std::vector<double> values;
        for (int k = 0; k < 4; ++k)
            values.push_back(f * 100 + k);
        std::ofstream out(dir / (f == 0 ? "x.r64" : "y.r64"), std::ios::binary);
        // Four doubles of 8 bytes. The stream closes at the end of the iteration, before the
        // reader opens the folder.
        out.write(reinterpret_cast<const char*>(values.data()), 32);
    }
    DiademFileReader reader;
    // The folder is opened rather than the header file, so the reader has to find set.dat and both
    // data files itself.
    QV_ASSERT_OK(reader.Open(dir.Path()));
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(rows[k].image.size(), 16u);
        double v[2];
        std::memcpy(v, rows[k].image.data(), 16);
        EXPECT_EQ(v[0], k);
        EXPECT_EQ(v[1], 100 + k);
    }
    // With nothing changed on disk, a refresh must not add the same samples again: four rows, not
    // eight.
    QV_ASSERT_OK(reader.Refresh());
    EXPECT_EQ(ReadAll(reader).size(), 4u);

    // Timed by the header, by the standard date, time and implicit step or
    // by the library's own keys, side-by-side files give the header's times.
    const std::string timings[] = {
        "104,2026-01-01\n105,00:00:01\n#ENDGLOBALHEADER\n#BEGINCHANNELHEADER\n200,t\n210,IMPLICIT\n213,BLOCK\n"
        "214,REAL64\n220,4\n240,0\n241,0.25\n#ENDCHANNELHEADER\n",
        "106,QvMeasCycleTime\n102,250000000\n106,QvMeasDcTime\n102,true\n#ENDGLOBALHEADER\n",
    };
    for (const std::string& timing : timings) {
        SCOPED_TRACE(timing);
        // The fragment closes the global header itself, and the first one also adds the implicit
        // time channel, so the explicit channels can follow directly.
        std::string timed = "DIAEXTENDED  {@:ENGLISH\n#BEGINGLOBALHEADER\n1,WINDOWS 32Bit\n" + timing;
        // Only the library's own keys need a start in key 300, and it is given on x alone; y must
        // get the same times without it. In the other fragment the start comes from keys 104 and
        // 105.
        for (const char* name : {"x", "y"})
            timed += std::string("#BEGINCHANNELHEADER\n200,") + name + "\n210,EXPLICIT\n211," + name +
                     ".r64\n213,BLOCK\n214,REAL64\n220,4\n221,1\n222,1\n" +
                     (name[0] == 'x' && timing.find("QvMeas") != std::string::npos
                          ? "300,QvMeasStartTimestamp=820540801000000000\n"
                          : "") +
                     "#ENDCHANNELHEADER\n";
        WriteText(dir / "set.dat", timed);
        DiademFileReader timedReader;
        QV_ASSERT_OK(timedReader.Open(dir.Path()));
        const std::vector<Collected> timedRows = ReadAll(timedReader);
        ASSERT_EQ(timedRows.size(), 4u);
        // Both fragments describe the same times. Timestamps count nanoseconds from 2000-01-01:
        // 2026-01-01 is 9497 days later, 9497 * 86400 = 820540800 s, plus one second from key 105.
        // A step of 0.25 s equals the cycle of 250000000.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(timedRows[k].timestamp, 820540801000000000LL + k * 250000000LL) << k;
    }
}

// A header that lists an implicit time channel first (stored nowhere, as
// BLOCK REAL64 by its keys) and then its explicit channels: the stored
// values are read by the explicit channels' own layout, type and separator.
TEST(DiademFileBytes, AnImplicitChannelListedFirstDoesNotDescribeTheStoredValues) {
    const std::string head =
        "DIAEXTENDED  {@:ENGLISH\n#BEGINGLOBALHEADER\n1,WINDOWS 32Bit\n#ENDGLOBALHEADER\n"
        "#BEGINCHANNELHEADER\n200,Time\n210,IMPLICIT\n213,BLOCK\n214,REAL64\n220,3\n240,0\n241,0.001\n"
        "#ENDCHANNELHEADER\n";
    struct Case {
        const char* name;
        std::string channels;  // the explicit channels' header blocks
        std::string file;      // the data file "d.bin"
        // Expected values row by row: with two channels, the first two entries are v and w of
        // sample 0.
        std::vector<double> values;
    };
    const std::int16_t ints[] = {0, 0, 0, 32767, -32768, 12};  // three values before the first
    const std::uint8_t bytes[] = {9, 255, 0, 7};               // one value before the first
    // The implicit channel in front claims BLOCK REAL64 from value 0, which fits none of these
    // files. In the first case key 221 = 4 skips three INT16 values, and keys 240 and 241 scale
    // the rest: 1.5 + 0.5 * 12 = 7.5. In the second, key 221 = 2 skips the byte 9.
    const Case cases[] = {
        {"CHANNEL INT16 scaled",
         "#BEGINCHANNELHEADER\n200,v\n210,EXPLICIT\n211,d.bin\n213,CHANNEL\n214,INT16\n220,3\n221,4\n240,1.5\n"
         "241,0.5\n#ENDCHANNELHEADER\n",
         std::string(reinterpret_cast<const char*>(ints), sizeof ints),
         {1.5 + 0.5 * 32767, 1.5 - 0.5 * 32768, 1.5 + 6}},
        {"BLOCK WORD8",
         "#BEGINCHANNELHEADER\n200,v\n210,EXPLICIT\n211,d.bin\n213,BLOCK\n214,WORD8\n220,3\n221,2\n222,1\n"
         "#ENDCHANNELHEADER\n",
         std::string(reinterpret_cast<const char*>(bytes), sizeof bytes),
         {255, 0, 7}},
        {"ASCII rows",
         "#BEGINCHANNELHEADER\n200,v\n210,EXPLICIT\n211,d.bin\n213,BLOCK\n214,ASCII\n220,3\n221,1\n222,2\n230,;\n"
         "#ENDCHANNELHEADER\n"
         "#BEGINCHANNELHEADER\n200,w\n210,EXPLICIT\n211,d.bin\n213,BLOCK\n214,ASCII\n220,3\n221,2\n222,2\n230,;\n"
         "#ENDCHANNELHEADER\n",
         "1.5;-2\r\n2.5;-3\r\n3.5;-4\r\n",
         {1.5, -2, 2.5, -3, 3.5, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteText(dir / "set.dat", head + c.channels);
        WriteText(dir / "d.bin", c.file);
        DiademFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "set.dat"));
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 3u);
        // The number of explicit channels in the case, as there are three samples: 3 / 3 = 1 or 6
        // / 3 = 2.
        const std::size_t perRow = c.values.size() / 3;
        for (std::size_t k = 0; k < 3; ++k) {
            // The implicit time channel takes the first 8 bytes of the row, because it comes first
            // in the header. The explicit values start at byte 8, hence j + 1 below.
            ASSERT_EQ(rows[k].image.size(), 8 * (perRow + 1));
            for (std::size_t j = 0; j < perRow; ++j) {
                double v = 0;
                std::memcpy(&v, rows[k].image.data() + 8 * (j + 1), 8);
                EXPECT_EQ(v, c.values[k * perRow + j]) << k << " " << j;
            }
        }
    }
}

// ---- the store -------------------------------------------------------------------------------

// A STRING symbol has no DIAdem data type: it is written byte by byte, one
// WORD8 channel per byte, and every byte reads back from the data file.
TEST(DiademStoreOptions, TextSymbolsAreWrittenByteByByte) {
    ScratchDir dir;
    DiademStoreOptions o(true);
    // Must equal the spacing of the samples added below, since the file keeps a start and a cycle
    // instead of single times.
    o.cycleTime = kDatStep;
    Cfg::Symbol text("tag", TypeId::STRING, 8);
    // Four bytes at offset 8, directly behind the LREAL, give an input image of 12 bytes.
    text.Size = 4;
    o.querySymbols = {Cfg::QuerySymbol(Cfg::Symbol("x", TypeId::LREAL, 0), 0), Cfg::QuerySymbol(text, 0)};
    {
        DiademStore store;
        QV_ASSERT_OK(store.Create(dir.Path(), o));
        QV_ASSERT_OK(store.Open());
        for (int i = 0; i < 3; ++i) {
            std::uint8_t image[12] = {};
            const double x = i + 0.25;
            std::memcpy(image, &x, 8);
            // The last two bytes lie above 0x7F, so they tell unsigned from signed storage: 0xC3
            // must read back as 195, not as -61.
            const char tag[4] = {'a', static_cast<char>('0' + i), '\xC3', '\xA4'};
            std::memcpy(image + 8, tag, 4);
            QV_ASSERT_OK(store.AddSample(0, MemSample(image, 12, kDatT0 + i * kDatStep)));
        }
        QV_ASSERT_OK(store.Close());
    }
    const DatSet set = DatParse(DatReadText(dir / "Analytics.dat"));
    const DatDecoded decoded = DatDecode(dir.Path(), set);
    // One channel for x and one for each of the four bytes of the tag.
    ASSERT_EQ(decoded.values.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded.values[0][i], i + 0.25);
        EXPECT_EQ(decoded.values[1][i], 'a');
        EXPECT_EQ(decoded.values[2][i], '0' + i);
        EXPECT_EQ(decoded.values[3][i], 0xC3);
        EXPECT_EQ(decoded.values[4][i], 0xA4);
    }
}

TEST(DiademStoreOptions, TextMappingAndStreamProperties) {
    ScratchDir dir;
    DiademStoreOptions o(true);
    o.cycleTime = kDatStep;
    o.writerText = "store text";
    // Turns on mapping for writing, with a window far larger than the 80 bytes of ten samples. The
    // header's count and the decoded values must still be exact.
    o.memoryMapped = 1;
    o.mapWindowSize = 8192;
    o.querySymbols = {Cfg::QuerySymbol(Cfg::Symbol("x", TypeId::LREAL, 0), 0)};
    {
        DiademStore store;
        QV_ASSERT_OK(store.Create(dir.Path(), o));
        QV_ASSERT_OK(store.Open());
        for (int i = 0; i < 10; ++i) {
            const double x = i * 0.5;
            QV_ASSERT_OK(store.AddSample(0, MemSample(&x, 8, kDatT0 + i * kDatStep)));
        }
        QV_ASSERT_OK(store.Close());
    }
    // Besides the header and its data, the closed store leaves this file in the folder.
    EXPECT_TRUE(std::filesystem::exists(dir / "Analytics.qdx"));
    const DatSet set = DatParse(DatReadText(dir / "Analytics.dat"));
    // The store's writerText ends up in the same key 101 as the description of a single file
    // writer.
    EXPECT_EQ(set.global.Get(101), "store text");
    const DatDecoded decoded = DatDecode(dir.Path(), set);
    ASSERT_EQ(decoded.values.size(), 1u);
    ASSERT_EQ(decoded.values[0].size(), 10u);
    EXPECT_EQ(decoded.values[0][9], 4.5);
    EXPECT_EQ(decoded.times[9], kDatT0 + 9 * kDatStep);

    DiademStore reading;
    // The store is opened again by its path alone, without the options it was created with and
    // with another window size than for writing. OpenPath comes first, then Open, then the count
    // is available.
    QV_ASSERT_OK(reading.OpenPath(dir.Path(), 1, 4096));
    QV_ASSERT_OK(reading.Open());
    EXPECT_EQ(reading.SampleCount(0), 10u);

    DiademStoreOptions eventBased(true);
    eventBased.eventBased = true;
    eventBased.querySymbols = o.querySymbols;
    DiademStore refused;
    // Create already refuses the options, so a caller learns of it before adding a sample.
    const Result created = refused.Create((dir / "events"), eventBased);
    EXPECT_EQ(created.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(created.ToString().find("no per-sample time stamps"), std::string::npos) << created.ToString();
}

}  // namespace
}  // namespace QvMeasSrv::diadem_files_test

namespace QvMeasSrv::diadem_files_test {
namespace {

// ---- the stream writer -----------------------------------------------------------------------

DiademFileWriterOptions DatStreamOptions(std::uint32_t dataType, const std::string& separator) {
    DiademFileWriterOptions o(true);
    o.dataType = dataType;
    o.separator = separator;
    // With 0 no sample count is set, so in the tests using these options unchanged the size of the
    // buffer decides when it is full.
    o.samplesPerBuffer = 0;
    // The helper returns a value, and gtest's ASSERT macros need a void function, so EXPECT is
    // used here.
    EXPECT_TRUE(DiademAppendChannels(o.channels, "a", TypeId::LREAL, 8, 0, "", ""));
    EXPECT_TRUE(DiademAppendChannels(o.channels, "b", TypeId::LREAL, 8, 8, "", ""));
    return o;
}

// The layout matches DatStreamOptions: a at byte 0 and b at byte 8.
Bytes DatPair(double a, double b) {
    Bytes image(16);
    std::memcpy(image.data(), &a, 8);
    std::memcpy(image.data() + 8, &b, 8);
    return image;
}

TEST(DiademStreamWriter, RowsThatDoNotFitLeaveTheBufferAsItWas) {
    DiademStreamWriter writer;
    // Before Init, a write is an error. A row that doesn't fit is none: the call succeeds and
    // returns false, so the two must be checked separately.
    EXPECT_EQ(writer.Write(MemSample(DatPair(1, 2), 5)).GetResult().Code(), ErrorCode::NotInitialized);
    std::uint8_t buffer[64] = {};
    // The writer is told of 10 bytes although the array has 64. One row needs 16, so even the
    // first is refused, and DataSize stays 0 with no half row counted.
    QV_ASSERT_OK(writer.Init(DatStreamOptions(kDiademReal64, ";"), buffer, 10));
    ResultOr<bool> written = writer.Write(MemSample(DatPair(1, 2), 5));
    QV_ASSERT_OK(written);
    EXPECT_FALSE(*written);
    EXPECT_EQ(writer.DataSize(), 0u);

    // Three samples fill a buffer of three.
    DiademFileWriterOptions three = DatStreamOptions(kDiademReal64, ";");
    three.samplesPerBuffer = 3;
    // The same writer is used again; Init starts it afresh on the buffer.
    QV_ASSERT_OK(writer.Init(three, buffer, sizeof buffer));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(*writer.Write(MemSample(DatPair(i, -i), 100 + i)));
    EXPECT_TRUE(writer.IsFull());
    // Three rows take 48 of 64 bytes, so a fourth would still fit by size; it is refused by the
    // sample count. The count and the last timestamp stay those of the third row.
    EXPECT_FALSE(*writer.Write(MemSample(DatPair(9, 9), 200)));
    EXPECT_EQ(writer.SampleCount(), 3u);
    EXPECT_EQ(writer.FirstTimestamp(), 100);
    EXPECT_EQ(writer.LastTimestamp(), 102);
    EXPECT_EQ(writer.DataSize(), 48u);

    // A short input writes 0 for the missing value and leaves its count.
    QV_ASSERT_OK(writer.Init(DatStreamOptions(kDiademReal64, ";"), buffer, sizeof buffer));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A length of 8 covers just the first value, so the 4 in the pair is ignored and b is stored
    // as 0.
    EXPECT_TRUE(*writer.Write(MemSample(DatPair(nan, 4).data(), 8, 1)));
    EXPECT_TRUE(*writer.Write(MemSample(DatPair(2, 4), 2)));
    double row[2];
    std::memcpy(row, buffer, 16);
    EXPECT_TRUE(std::isnan(row[0]));
    EXPECT_EQ(row[1], 0.0);
    ASSERT_EQ(writer.GetStatistics().size(), 2u);
    // The NaN in the first row counts as a value of a but doesn't enter the minimum, which is 2
    // from the second row. For b the filled-in 0 is not counted, leaving one value.
    EXPECT_EQ(writer.GetStatistics()[0].valueCount, 2u);
    EXPECT_EQ(writer.GetStatistics()[0].minimum, 2.0);
    EXPECT_EQ(writer.GetStatistics()[1].valueCount, 1u);

    // ASCII: one value per line, or a separated row.
    QV_ASSERT_OK(writer.Init(DatStreamOptions(kDiademAscii, "CRLF"), buffer, sizeof buffer));
    EXPECT_TRUE(*writer.Write(MemSample(DatPair(1.5, 2), 1)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), writer.DataSize()), "1.5\r\n2\r\n");
    DiademFileWriterOptions comma = DatStreamOptions(kDiademAscii, ";");
    comma.decimalChar = ',';
    // The row "1,5;0,25" and its CR LF take 3 + 1 + 4 + 2 = 10 bytes. Nine must refuse it whole
    // and ten must be enough, so no room is needed for a terminating zero.
    QV_ASSERT_OK(writer.Init(comma, buffer, 9));
    EXPECT_FALSE(*writer.Write(MemSample(DatPair(1.5, 0.25), 1)));
    EXPECT_EQ(writer.DataSize(), 0u);
    QV_ASSERT_OK(writer.Init(comma, buffer, 10));
    EXPECT_TRUE(*writer.Write(MemSample(DatPair(1.5, 0.25), 1)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), writer.DataSize()), "1,5;0,25\r\n");
    DiademFileWriterOptions exponent = DatStreamOptions(kDiademAscii, ";");
    exponent.exponentChar = 'D';
    QV_ASSERT_OK(writer.Init(exponent, buffer, sizeof buffer));
    // The exponent character is applied to both values of the row. The second shows the 17 digits
    // used by default.
    EXPECT_TRUE(*writer.Write(MemSample(DatPair(1e20, -1e-5), 1)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), writer.DataSize()),
              "1D+20;-1.0000000000000001D-05\r\n");
}

}  // namespace
}  // namespace QvMeasSrv::diadem_files_test

namespace QvMeasSrv::diadem_files_test {
namespace {

// A data file times its samples by its start and cycle: a sample off that
// grid (jittered) is refused, never moved onto it; the samples before it
// read back at their own times.
TEST(DiademFileWriterTimes, SamplesOffTheCyclesGridAreRefused) {
    ScratchDir dir;
    DiademFileWriterOptions o = DatStreamOptions(kDiademReal64, ";");
    // Six samples cross a buffer boundary before the refusal, four in the first buffer and two in
    // the next, so both must survive it.
    o.samplesPerBuffer = 4;
    o.cycleTime = 1000;
    DiademFileWriter writer;
    QV_ASSERT_OK(writer.OpenFile(dir / "run.r64", o));
    for (int i = 0; i < 6; ++i)
        QV_ASSERT_OK(writer.AddSample(MemSample(DatPair(i, -i), 5000 + 1000 * i), nullptr));
    // The seventh sample is due at 5000 + 6 * 1000 = 11000 and arrives at 11137, 137 too late.
    const Result jittered = writer.AddSample(MemSample(DatPair(6, -6), 5000 + 6000 + 137), nullptr);
    EXPECT_EQ(jittered.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(jittered.ToString().find("Sample time 11137 is off the cycle's grid (11000 expected)"), std::string::npos)
        << jittered.ToString();
    // The refusal doesn't use up the place on the grid or disable the writer: the same values at
    // 11000 are accepted.
    QV_ASSERT_OK(writer.AddSample(MemSample(DatPair(6, -6), 11000), nullptr));
    // WriteDescription isn't called in this test, yet the header is there to open after Close.
    QV_ASSERT_OK(writer.Close());
    DiademFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "run.dat"));
    std::vector<Collected> samples = ReadAll(reader);
    // The six samples before the refusal and the corrected one; the jittered sample must have left
    // no row.
    ASSERT_EQ(samples.size(), 7u);
    for (std::size_t k = 0; k < samples.size(); ++k)
        EXPECT_EQ(samples[k].timestamp, 5000 + 1000 * static_cast<std::int64_t>(k));
}

}  // namespace
}  // namespace QvMeasSrv::diadem_files_test
