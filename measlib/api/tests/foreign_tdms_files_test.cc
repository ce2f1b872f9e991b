// TDMS files of another TDMS library (kept in measlib/formats/tests/data/
// foreign/tdms with what that library reads back, `<file>.expected.json`)
// read through the exported reader functions: every value and time of every
// channel the samples hold equals the other library's, and every channel or
// group the samples leave out is named to the caller's logger.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "measlib/foundation/utf.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/upload_builder.h"

#ifndef QV_FOREIGN_TDMS_DIR
#error "QV_FOREIGN_TDMS_DIR names the folder of the foreign TDMS files"
#endif

namespace capi_foreign_tdms_test {
namespace {

// ---- a small JSON reader (numbers keep their text: 64-bit values exact) ---------------------

struct Json {
    // One struct serves all kinds, and kind tells which of the members below is filled. A value
    // made by default is Null with all of them empty.
    enum Kind { Null, Bool, Number, Text, Array, Object } kind = Null;
    bool flag = false;
    std::string text;  // a number's digits or a string's UTF-8
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // A missing name yields a shared empty value instead of throwing or inserting, so lookups can
    // be chained. The price is that a misspelt name reads as 0 or as an empty list; use Has where
    // absence must be noticed.
    const Json& operator[](const std::string& name) const {
        static const Json none;
        const auto it = fields.find(name);
        return it == fields.end() ? none : it->second;
    }
    bool Has(const std::string& name) const { return fields.count(name) != 0; }
    // JSON has no number for NaN, so the expectations hold it as the string "NaN", which lands in
    // the same text member as a number's digits.
    double Real() const { return text == "NaN" ? std::nan("") : std::strtod(text.c_str(), nullptr); }
    // Parsed from the digits, not through a double, which would turn 9007199254740993 into
    // 9007199254740992. Values above the signed 64-bit range need Unsigned, as strtoll stops at
    // its maximum.
    std::int64_t Int() const { return std::strtoll(text.c_str(), nullptr, 10); }
    std::uint64_t Unsigned() const { return std::strtoull(text.c_str(), nullptr, 10); }
};

// Recursive descent over the text: Value calls itself for nested items, and at_ marks the next
// character to read. An error is not thrown but clears ok_, which is not set again, so callers
// must check ok() before they use the result.
class JsonParser {
  public:
    // Keeps a reference, so the text must outlive the parser; a temporary string would not.
    explicit JsonParser(const std::string& s) : s_(s) {}
    // One value must fill the whole text, apart from white space around it. Anything left over
    // counts as an error.
    Json Parse() {
        Json v = Value();
        Space();
        if (at_ != s_.size())
            ok_ = false;
        return v;
    }
    bool ok() const { return ok_; }

  private:
    void Space() {
        // The cast matters because isspace is undefined for negative values, which bytes of UTF-8
        // can be where char is signed.
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    // Skips white space even when the character does not match, and consumes the character when it
    // does. A false result is not an error by itself; the caller decides.
    bool Take(char c) {
        Space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::uint32_t Hex4() {
        // With fewer than four characters left the position stays where it is and the text is
        // marked as malformed.
        if (at_ + 4 > s_.size()) {
            ok_ = false;
            return 0;
        }
        const std::uint32_t v = static_cast<std::uint32_t>(std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16));
        at_ += 4;
        return v;
    }
    // Starts just after the opening quote and ends just after the closing one. Bytes other than
    // escapes are copied as they are, so UTF-8 passes through unchanged.
    std::string String() {
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size())
                break;
            c = s_[at_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    std::uint32_t cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && at_ + 6 <= s_.size() && s_[at_] == '\\' && s_[at_ + 1] == 'u') {
                        at_ += 2;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
                    }
                    QvMeasSrv::Utf8Append(cp, out);
                    break;
                }
                // Covers the quote, the backslash and the slash, which stand for themselves after
                // a backslash.
                default: out += c; break;
            }
        }
        // Steps over the closing quote. If the text ended without one, at_ is now one past the
        // size, so Parse finds that it differs from the size and reports an error.
        ++at_;
        return out;
    }
    // The first character after white space decides the kind. On an error the value built so far
    // is returned, and the loops of the enclosing objects and arrays stop because ok_ is false.
    Json Value() {
        Json v;
        Space();
        if (at_ >= s_.size()) {
            ok_ = false;
            return v;
        }
        const char c = s_[at_];
        if (c == '{') {
            ++at_;
            v.kind = Json::Object;
            // An empty object has to leave here, since the loop below insists on a name.
            if (Take('}'))
                return v;
            do {
                Space();
                if (!Take('"')) {
                    ok_ = false;
                    return v;
                }
                const std::string name = String();
                if (!Take(':'))
                    ok_ = false;
                // If a name occurs twice, the later value replaces the earlier one.
                v.fields[name] = Value();
            } while (ok_ && Take(','));
            if (!Take('}'))
                ok_ = false;
        } else if (c == '[') {
            ++at_;
            v.kind = Json::Array;
            if (Take(']'))
                return v;
            do
                v.items.push_back(Value());
            while (ok_ && Take(','));
            if (!Take(']'))
                ok_ = false;
        } else if (c == '"') {
            ++at_;
            v.kind = Json::Text;
            v.text = String();
        } else if (s_.compare(at_, 4, "true") == 0 || s_.compare(at_, 5, "false") == 0) {
            v.kind = Json::Bool;
            // The first letter tells the two words apart, and with them how far to advance.
            v.flag = c == 't';
            at_ += v.flag ? 4 : 5;
        } else if (s_.compare(at_, 4, "null") == 0) {
            // kind is Null from the start, so only the position changes.
            at_ += 4;
        } else {
            v.kind = Json::Number;
            const std::size_t from = at_;
            while (at_ < s_.size() && std::strchr("+-0123456789.eE", s_[at_]) != nullptr)
                ++at_;
            v.text = s_.substr(from, at_ - from);
            // A character that starts no value ends up here with no digits taken and at_ unmoved.
            // Clearing ok_ is what stops an enclosing loop; "[x]" fails this way.
            if (v.text.empty())
                ok_ = false;
        }
        return v;
    }

    const std::string& s_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// A file that cannot be opened gives an empty string, which the test reports with its path. Binary
// mode keeps the bytes as stored.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the caller's logger ----------------------------------------------------------------------

std::string& LoggedTexts() {
    // Being local, the string is built on first use, whatever the order in which other static
    // objects are set up.
    static std::string texts;
    return texts;
}
void Logger(const char* text) { LoggedTexts() += std::string(text) + "\n"; }

// ---- the files --------------------------------------------------------------------------------

constexpr std::int64_t kNsFrom1970To2000 = 946684800LL * 1000000000;

// One test case: the file, the group to expect in the samples, and what the reader must leave out
// and say. The expected values themselves come from the JSON beside the file.
struct ForeignFile {
    const char* name;
    // The group the samples hold (the first one when groups of different
    // lengths or rates share the file) and the texts the caller is told.
    const char* group;
    // The test fails if one of these does turn up among the symbols, so the list has to shrink
    // when the reader learns to hold such a channel.
    std::vector<const char*> leftOut;  // channel names the samples leave out
    // Searched for as parts of the log, so the reader may say more around them.
    std::vector<const char*> told;     // texts the logger must receive
};

// googletest calls this to print the parameter; without it the struct would show as raw bytes.
void PrintTo(const ForeignFile& f, std::ostream* os) { *os << f.name; }

const std::vector<ForeignFile>& Files() {
    static const std::vector<ForeignFile> files = {
        {"nptdms_types_3segments.tdms", "Measurements", {}, {}},
        {"nptdms_repeated_metadata.tdms", "G", {}, {}},
        {"nptdms_multichunk.tdms", "Chunked", {}, {}},
        {"nptdms_two_groups_v4713.tdms", "Fast", {}, {"reading group 'Fast' (not read: 'Slow')"}},
        {"nptdms_waveform.tdms",
         "Waveforms",
         {"wave_2khz"},
         {"/'Waveforms'/'wave_2khz' (its wf_increment is not the samples' step)"}},
        {"nptdms_timestamps.tdms", "Log", {}, {}},
        {"nptdms_late_channel.tdms", "Late", {"c"}, {"/'Late'/'c' (first holds values in a later segment)"}},
        {"nptdms_strings.tdms", "Mixed", {}, {"Text channels read as sample sources of their own: /'Mixed'/'label'"}},
    };
    return files;
}

class ForeignTdmsFiles : public ::testing::TestWithParam<ForeignFile> {
  protected:
    void SetUp() override {
        // Cleared before the logger is registered, so that the texts looked for come from this
        // file and not from the one before.
        LoggedTexts().clear();
        ASSERT_EQ(QvQuantix_RegisterLogger(&Logger), 0);
    }
    void TearDown() override { (void)QvQuantix_RegisterLogger(nullptr); }
};

// Compares one value of the image with the other library's.
void ExpectValue(const Json& expected, const std::string& type, const std::uint8_t* at, std::size_t k,
                 const std::string& channel) {
    SCOPED_TRACE(channel + " value " + std::to_string(k));
    // The argument gives the type and size to read; memcpy copes with an offset that is not
    // aligned for it.
    auto take = [&](auto v) {
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    if (type == "DoubleFloat") {
        const double v = take(0.0);
        // EXPECT_EQ would fail on two NaNs, so they are checked on their own.
        if (std::isnan(expected.Real()))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_EQ(v, expected.Real());
    } else if (type == "SingleFloat") {
        // The expectation is narrowed to float, since a double such as 0.1 has no equal among the
        // floats.
        EXPECT_EQ(take(0.0f), static_cast<float>(expected.Real()));
    } else if (type == "Int8") {
        EXPECT_EQ(take(std::int8_t{}), expected.Int());
    } else if (type == "Int16") {
        EXPECT_EQ(take(std::int16_t{}), expected.Int());
    } else if (type == "Int32") {
        EXPECT_EQ(take(std::int32_t{}), expected.Int());
    } else if (type == "Int64") {
        EXPECT_EQ(take(std::int64_t{}), expected.Int());
    } else if (type == "Uint8") {
        EXPECT_EQ(take(std::uint8_t{}), expected.Unsigned());
    } else if (type == "Uint16") {
        EXPECT_EQ(take(std::uint16_t{}), expected.Unsigned());
    } else if (type == "Uint32") {
        EXPECT_EQ(take(std::uint32_t{}), expected.Unsigned());
    } else if (type == "Uint64") {
        EXPECT_EQ(take(std::uint64_t{}), expected.Unsigned());
    } else if (type == "Boolean") {
        // The image holds a byte and the JSON a true or false, so any nonzero byte counts as true.
        EXPECT_EQ(take(std::uint8_t{}) != 0, expected.flag);
    } else {
        // A data type without a branch fails the test, so a new file cannot pass with values
        // nobody compared.
        ADD_FAILURE() << "no comparison for " << type;
    }
}

// Loads the expectations, opens the file, assigns each channel of the group a role (value in the
// image, text source, time stamp or left out), then steps through the samples once and compares
// them all together.
TEST_P(ForeignTdmsFiles, EveryValueAndTimeAsTheWritingLibraryReadsThem) {
    const ForeignFile& f = GetParam();
    const std::string path = std::string(QV_FOREIGN_TDMS_DIR) + "/" + f.name;
    const std::string text = ReadWhole(path + ".expected.json");
    ASSERT_FALSE(text.empty()) << path;
    JsonParser parser(text);
    const Json expected = parser.Parse();
    // Must come before the first lookup: after an error the tree is incomplete, and its gaps would
    // read as empty values.
    ASSERT_TRUE(parser.ok());
    const Json* group = nullptr;
    for (const Json& g : expected["groups"].items)
        if (g["name"].text == f.group)
            group = &g;
    // group points into expected, as do the channel pointers below, so expected has to live until
    // the end of the test.
    ASSERT_NE(group, nullptr);

    void* reader = nullptr;
    ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderOpen(path.c_str(), &reader), 0) << LoggedTexts();
    for (const char* said : f.told)
        EXPECT_NE(LoggedTexts().find(said), std::string::npos) << LoggedTexts();
    const void* qsx = nullptr;
    uint32_t qsxSize = 0;
    ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderGetQsx(reader, &qsx, &qsxSize), 0);
    std::vector<std::uint8_t> uploadBytes(static_cast<const std::uint8_t*>(qsx),
                                          static_cast<const std::uint8_t*>(qsx) + qsxSize);
    QvKpw::SymbolAndTypeUpload upload;
    ASSERT_TRUE(upload.Assign(uploadBytes.data(), uploadBytes.size(), true));
    std::vector<QvMeasSrv::Cfg::Symbol> symbols;
    ASSERT_TRUE(QvMeasSrv::UploadToSymbols(upload, symbols).IsOk());

    // Every channel of the group is in the image (by its name) or a text
    // source, unless it is one the caller was told about.
    struct Slot {
        const Json* channel;
        std::uint32_t offset;
    };
    std::vector<Slot> slots;
    // The order counts: the text channel at index t is read as source t + 1 below, source 0 being
    // the image.
    std::vector<const Json*> texts;
    const Json* timeChannel = nullptr;
    // The first channel with a time track of its own. It times the samples when the group has no
    // time stamp channel.
    const Json* timedBy = nullptr;
    for (const Json& c : (*group)["channels"].items) {
        const std::string& name = c["name"].text;
        bool leftOut = false;
        for (const char* l : f.leftOut)
            leftOut = leftOut || name == l;
        const QvMeasSrv::Cfg::Symbol* symbol = nullptr;
        for (const QvMeasSrv::Cfg::Symbol& s : symbols)
            if (s.Name == name || s.Name == std::string(f.group) + "." + name)
                symbol = &s;
        if (leftOut) {
            EXPECT_EQ(symbol, nullptr) << name;
            continue;
        }
        if (c["data_type"].text == "String") {
            texts.push_back(&c);
            continue;
        }
        // A time stamp channel times the samples.
        if (c["data_type"].text == "TimeStamp") {
            timeChannel = &c;
            continue;
        }
        ASSERT_NE(symbol, nullptr) << name;
        slots.push_back({&c, symbol->IndexOffset});
        if (c.Has("time_track_absolute_ns_since_1970") && timedBy == nullptr)
            timedBy = &c;
    }
    // The loop went from channels to symbols; equal numbers show that no symbol is left without a
    // channel, for instance one made from a text or time stamp channel.
    EXPECT_EQ(slots.size(), symbols.size());

    std::uint64_t count = 0;
    std::uint8_t more = 0;
    // A failing call ends the loop like the end of the file; the counts compared after it reveal
    // samples that were not delivered.
    while (QvQuantix_Internal_TdmsFileReaderMoveNext(reader, &more) == 0 && more != 0) {
        const void* data = nullptr;
        uint32_t size = 0;
        int64_t time = 0;
        ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderGetSample(reader, 0, &data, &size, &time), 0);
        const auto* image = static_cast<const std::uint8_t*>(data);
        for (const Slot& s : slots) {
            const Json& values = (*s.channel)["values"];
            // Asked for explicitly because a missing list would look like an empty one.
            ASSERT_TRUE(values.Has("values")) << "the expectations list every value";
            // Guards the index below and stops at a sample beyond those the other library read.
            ASSERT_LT(count, values["values"].items.size()) << (*s.channel)["name"].text;
            const std::string type = (*s.channel)["data_type"].text;
            ExpectValue(values["values"].items[count], type, image + s.offset, count, (*s.channel)["name"].text);
        }
        // The samples' times: the stamps of the time stamp channel (its raw
        // seconds and 2^-64 fractions to the nearest nanosecond), or the
        // waveform's start and step. The other library truncates the stamps
        // and adds up its time track in floating point: it may lie 1 ns
        // below.
        if (timeChannel != nullptr) {
            const std::int64_t seconds = (*timeChannel)["raw_seconds_since_1904"]["values"].items[count].Int();
            const std::uint64_t fraction =
                (*timeChannel)["raw_second_fractions_2^-64"]["values"].items[count].Unsigned();
            // Turns 2^-64 fractions into nanoseconds. The product needs up to 94 bits, hence the
            // 128-bit type, and adding 2^63 before the shift rounds to the nearest. A fraction of
            // 2^63, half a second, gives 500000000.
            const auto part = static_cast<std::int64_t>(
                (static_cast<unsigned __int128>(fraction) * 1000000000u + (static_cast<unsigned __int128>(1) << 63)) >>
                64);
            // 3029529600 is the number of seconds from 1904 to 2000. Raw seconds of 3029529601
            // with half a second of fraction give 1500000000 ns.
            EXPECT_EQ(time, (seconds - 3029529600LL) * 1000000000 + part) << count;
            const std::int64_t other = (*timeChannel)["values"]["values"].items[count].Int() - kNsFrom1970To2000;
            EXPECT_LE(std::llabs(time - other), 1) << count;
        } else if (timedBy != nullptr) {
            const Json& p = (*timedBy)["properties"];
            const std::int64_t start = p["wf_start_time"]["value"]["timestamp_ns_since_1970"].Int() - kNsFrom1970To2000;
            // Rounded, because the product may fall just below the whole number and a cut would
            // lose 1 ns on each step. An increment of 0.001 s becomes 1000000 ns, and sample 3
            // lies exactly 3000000 ns after the start.
            const auto step = static_cast<std::int64_t>(std::llround(p["wf_increment"]["value"].Real() * 1e9));
            EXPECT_EQ(time, start + static_cast<std::int64_t>(count) * step) << count;
            const std::int64_t other =
                (*timedBy)["time_track_absolute_ns_since_1970"]["values"].items[count].Int() - kNsFrom1970To2000;
            EXPECT_LE(std::llabs(time - other), 1) << count;
        }
        for (std::size_t t = 0; t < texts.size(); ++t) {
            const void* textData = nullptr;
            uint32_t textSize = 0;
            int64_t textTime = 0;
            ASSERT_EQ(QvQuantix_Internal_TdmsFileReaderGetSample(reader, static_cast<uint32_t>(t + 1), &textData,
                                                                 &textSize, &textTime),
                      0);
            // Built from pointer and size, so the text needs no terminating zero.
            const std::string got(static_cast<const char*>(textData), textSize);
            EXPECT_EQ(got, (*texts[t])["values"]["values"].items[count].text) << count;
        }
        ++count;
    }
    // Inside the loop only surplus samples are caught; this catches a read that ended too soon.
    for (const Slot& s : slots)
        EXPECT_EQ(count, (*s.channel)["values"]["count"].Unsigned()) << (*s.channel)["name"].text;
    for (const Json* t : texts)
        EXPECT_EQ(count, (*t)["values"]["count"].Unsigned());
    EXPECT_EQ(QvQuantix_Internal_TdmsFileReaderClose(reader), 0);
}

// Adds one test for each entry of Files(). The last argument makes its name, because googletest
// does not accept a dot in a test name and requires the names to be unique.
INSTANTIATE_TEST_SUITE_P(Tdms, ForeignTdmsFiles, ::testing::ValuesIn(Files()),
                         [](const ::testing::TestParamInfo<ForeignFile>& info) {
                             // nptdms_late_channel.tdms: NptdmsLateChannel.
                             std::string name;
                             bool upper = true;
                             // Stops at the first dot, which drops the extension.
                             for (const char* c = info.param.name; *c != '\0' && *c != '.'; ++c) {
                                 if (*c == '_') {
                                     upper = true;
                                     continue;
                                 }
                                 // The first letter and each letter after an underscore become
                                 // capitals. A digit uses up the capital unchanged:
                                 // "types_3segments" becomes "Types3segments".
                                 name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                                 upper = false;
                             }
                             return name;
                         });

}  // namespace
}  // namespace capi_foreign_tdms_test
