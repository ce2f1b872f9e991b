// CSV: the written layouts byte for byte, rows with every type read back
// through every layout, quoting checked by an independent reader (Python's
// csv module), the tokenizer's splitting, malformed input, the header
// dialects, and folders of rotating files read back as one stream.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "format_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/folder_files.h"
#include "measlib/formats/csv_writer.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::csv_test {
namespace {

using namespace FormatTesting;

// A stream buffer over a text, for reading.
class TextInBuf : public std::stringbuf {
  public:
    // std::stringbuf keeps its own copy of the text, so a test may pass a temporary. The buffer is
    // opened for reading, and readers and tokenizers get its address, so it has to outlive them.
    explicit TextInBuf(const std::string& text) : std::stringbuf(text, std::ios::in) {}
};

// Column A carries a unit and B does not, so a header shows a label with the Unit tag and one
// without it. Both symbols start at offset 0 and pass through Packed, since the tests put the two
// values into one 8-byte image: 4 bytes of REAL, 4 of DINT.
std::vector<Cfg::Symbol> TwoColumns() {
    Cfg::Symbol a("A", TypeId::REAL, 0);
    a.Properties.emplace_back("Unit", "V");
    Cfg::Symbol b("B", TypeId::DINT, 0);
    return Packed({a, b});
}

// Runs one writer over the rows and returns its whole output. Failures are recorded with EXPECT,
// because the ASSERT macros need a function returning void; the caller's comparison then fails as
// well.
std::string Written(CsvStreamWriterOptions options, const std::vector<std::pair<std::int64_t, Bytes>>& rows) {
    TextOutBuf out;
    CsvStreamWriter writer;
    Result init = writer.Init(&out, options);
    QV_EXPECT_OK(init) << init.ToString();
    for (const auto& [t, image] : rows) {
        Result r = writer.AddRow(t, image.data(), static_cast<std::uint32_t>(image.size()));
        QV_EXPECT_OK(r) << r.ToString();
    }
    // The text is taken with no closing call on the writer, so the tests count on a row being in
    // the buffer once AddRow has returned.
    return out.Text();
}

// One row is written under each header kind, and the text must be that kind's header followed by
// the same data line. The last part turns the header off and changes the number format.
TEST(CsvWriter, LayoutsAndDataLineAsSpecified) {
    CsvStreamWriterOptions o;
    o.Symbols = TwoColumns();
    Bytes image(8);
    Put(image, o.Symbols[0], 1.25f);
    Put(image, o.Symbols[1], std::int32_t{42});
    const std::vector<std::pair<std::int64_t, Bytes>> rows = {{0, image}};
    // The row's time 0 comes first, then 1.25 in exponent form with four decimals, then the
    // integer without padding.
    const std::string data = "0;1.2500e+00;42\n";
    struct Case {
        std::uint32_t kind;
        std::string header;
    };
    // The time 0 leads the data line in all five kinds, but only kinds 1 and 3 have an Index label
    // for it. Kind 3 is the header of kind 1 with an information line in front, and its
    // HeadLines=2 counts both lines.
    const Case cases[] = {
        {1, "Index|Unit:DcTime|Type:LINT;A|Unit:V|Type:REAL;B|Type:DINT\n"},
        {2, "#Header[#Real#];[#Integer#]\nA;B\n"},
        {3,
         "::CSVInfo#HeadLines=2#Separator=;#TimeColumnIdx=0#CycleTime=0#DcTime=true\n"
         "Index|Unit:DcTime|Type:LINT;A|Unit:V|Type:REAL;B|Type:DINT\n"},
        {4, "A;B\n"},
        {5, ""},
    };
    for (const Case& c : cases) {
        o.HeaderKind = c.kind;
        EXPECT_EQ(Written(o, rows), c.header + data) << "kind " << c.kind;
    }
    o.HeaderKind = 1;
    // WriteHeader 2 leaves the header out although HeaderKind asks for one. With Flags and
    // Precision both 0 the value 2.5 comes out as 2.500000, with six decimals and no exponent, and
    // a negative time is written with its sign.
    o.WriteHeader = 2;
    o.Flags = 0;
    o.Precision = 0;
    Put(image, o.Symbols[0], 2.5f);
    EXPECT_EQ(Written(o, {{-7, image}}), "-7;2.500000;42\n");
}

// Two texts one byte apart fall on either side of a boundary: the 32-byte text is announced as
// DateTime, while the 33-byte text becomes NVarChar_32, its size less the closing zero. In the
// plain layout a name holding the separator has its whole label quoted, with the Type tag inside
// the quotes.
TEST(CsvWriter, MorlekTextEntriesAndQuotedPlainLabels) {
    CsvStreamWriterOptions o;
    o.HeaderKind = 2;
    o.Symbols = Packed({Text("S32", 32), Text("S33", 33)});
    EXPECT_EQ(CsvStreamWriter::HeaderText(o), "#Header[#DateTime#];[#NVarChar_32#]\nS32;S33\n");
    o.HeaderKind = 1;
    o.Symbols = Packed({Cfg::Symbol("a;b", TypeId::REAL, 0)});
    EXPECT_EQ(CsvStreamWriter::HeaderText(o), "Index|Unit:DcTime|Type:LINT;\"a;b|Type:REAL\"\n");
}

// A plain header read back without being told its separator: every name
// and unit comes back as written, whatever it holds (a "|" or backslash of
// the tag syntax, another separator, a quote), with each separator the
// writer takes; the header shows, outside quotes, only its own separator.
TEST(CsvWriter, PlainLabelsReadBackAsWrittenWithEverySeparator) {
    // Every name but the last holds a character that means something to the tag syntax, to a
    // separator or to quoting; "a|Unit:V" even looks like a name with a property. The last name is
    // harmless, and its unit m|s carries the "|" instead.
    const std::string names[] = {"a|b",    "back\\slash", "a|Unit:V", "semi;colon", "com,ma",
                                 "tab\tx", "say \"hi\"",  "pipe\\|",  "plain"};
    for (const char* separator : {";", ",", "\t", "|"}) {
        for (const std::string& name : names) {
            Cfg::Symbol x(name, TypeId::REAL, 0);
            x.Properties.emplace_back("Unit", name == "plain" ? "m|s" : "V");
            CsvStreamWriterOptions o;
            o.Separator = separator;
            o.Symbols = Packed({x, Cfg::Symbol("B", TypeId::DINT, 0)});
            Bytes image(8);
            Put(image, o.Symbols[0], 1.25f);
            Put(image, o.Symbols[1], std::int32_t{-7});
            const std::string text = Written(o, {{5, image}, {6, image}});
            TextInBuf in(text);
            // Default options name no separator, so the reader has to find it in the text. With
            // four separators and nine names, 36 files go through this loop.
            CsvStreamReader reader{CsvFileReaderOptions()};
            const Result init = reader.Init(&in, 0);
            QV_ASSERT_OK(init) << init.ToString() << "\n" << text;
            EXPECT_EQ(reader.Options().Separator, separator) << text;
            const std::vector<Cfg::Symbol>& s = reader.Options().Symbols;
            // Three symbols come back for two written columns, as the reader also lists the Index
            // column. The written columns are therefore found at 1 and 2.
            ASSERT_EQ(s.size(), 3u) << text;
            EXPECT_EQ(s[1].Name, name) << text;
            const Cfg::Property* unit = Cfg::FindProperty(s[1].Properties, "Unit");
            ASSERT_NE(unit, nullptr) << text;
            EXPECT_EQ(unit->Value, name == "plain" ? "m|s" : "V") << text;
            EXPECT_EQ(s[1].TypeId, TypeId::REAL) << text;
            EXPECT_EQ(s[2].Name, "B") << text;
            const std::vector<Collected> rows = ReadAll(reader);
            ASSERT_EQ(rows.size(), 2u) << text;
            float v = 0;
            std::int32_t b = 0;
            // The second row is the one examined, using the offsets of the reader's own symbols.
            // They need not be the writer's, because the reader's list has the time column in
            // front.
            std::memcpy(&v, rows[1].image.data() + s[1].IndexOffset, 4);
            std::memcpy(&b, rows[1].image.data() + s[2].IndexOffset, 4);
            EXPECT_EQ(rows[1].timestamp, 6);
            EXPECT_EQ(v, 1.25f);
            EXPECT_EQ(b, -7);
        }
    }
}

// A text field ends at its first zero byte, whatever follows it in the column. After that the
// quote modes and the guard for formulas are checked on the same 16-byte column.
TEST(CsvWriter, TextsEndAtTheirZeroAndAreQuotedWhenTheyWouldBreakTheRow) {
    CsvStreamWriterOptions o;
    o.HeaderKind = 0;
    const Cfg::Symbol s = Text("T", 16);
    o.Symbols = {s};
    // The image is filled with 'x' so that no stray zero can end the text by accident. The copy
    // takes six bytes, past the zero inside the literal: "ab", the zero and three separators. If
    // the writer looked beyond the zero, the field would grow or be quoted.
    Bytes image(16, 'x');
    std::memcpy(image.data(), "ab\0;;;", 6);  // left-over bytes after the zero
    EXPECT_EQ(Written(o, {{1, image}}), "1;ab\n");
    struct Case {
        std::uint32_t quoteMode;
        std::string text;
        std::string field;
    };
    // Modes 0 and 1 are shown quoting a text that holds a separator, a quote, a line feed or a
    // lone carriage return, with inner quotes doubled. Mode 1 leaves "plain" bare, and mode 2
    // quotes it although nothing in it calls for quotes.
    const Case cases[] = {
        {0, "a;b", "\"a;b\""},
        {1, "say \"hi\"", "\"say \"\"hi\"\"\""},
        {0, "two\nlines", "\"two\nlines\""},
        {0, "cr\ronly", "\"cr\ronly\""},
        {1, "plain", "plain"},
        {2, "plain", "\"plain\""},
    };
    for (const Case& c : cases) {
        o.QuoteMode = c.quoteMode;
        PutText(image, s, c.text);
        EXPECT_EQ(Written(o, {{1, image}}), "1;" + c.field + "\n") << c.text;
    }
    o.QuoteMode = 1;
    // With the guard on, a text that begins with "=" gets an apostrophe in front, so a spreadsheet
    // takes it as text. With the guard off the same text is written unchanged, which makes the
    // file read back exactly.
    o.GuardFormulas = true;
    PutText(image, s, "=SUM(A1)");
    EXPECT_EQ(Written(o, {{1, image}}), "1;'=SUM(A1)\n");
    o.GuardFormulas = false;
    EXPECT_EQ(Written(o, {{1, image}}), "1;=SUM(A1)\n");
}

// A row whose image is too small must leave no trace in the output. The same test covers a writer
// used before Init and the arguments Init refuses.
TEST(CsvWriter, ImageTooShortFailsWithoutPartialRow) {
    CsvStreamWriterOptions o;
    o.HeaderKind = 0;
    o.Symbols = TwoColumns();
    TextOutBuf out;
    CsvStreamWriter writer;
    QV_ASSERT_OK(writer.Init(&out, o));
    // Six bytes hold all of A (0 to 3) but only half of B (4 to 7). The first field could thus be
    // formatted before the lack shows, and the empty output proves that nothing of the row was
    // handed on.
    Bytes shortImage(6);
    Result r = writer.AddRow(1, shortImage.data(), 6);
    EXPECT_EQ(r.Code(), ErrorCode::OutOfRange);
    EXPECT_EQ(out.Text(), "");
    // A null image of size 0 is accepted, in contrast to the six-byte one: an image that is not
    // there at all does not count as too short.
    QV_EXPECT_OK(writer.AddRow(1, nullptr, 0));
    // The writer has no stream yet, so AddRow reports InvalidState. A null stream and an empty
    // column list are refused by Init as InvalidParameter, which keeps them apart from a wrong
    // order of calls.
    CsvStreamWriter unbound;
    EXPECT_EQ(unbound.AddRow(1, shortImage.data(), 6).Code(), ErrorCode::InvalidState);
    EXPECT_EQ(unbound.Init(nullptr, o).Code(), ErrorCode::InvalidParameter);
    o.Symbols.clear();
    EXPECT_EQ(unbound.Init(&out, o).Code(), ErrorCode::InvalidParameter);
}

// A German locale (decimal comma) compiled into a scratch folder; empty when
// the system cannot build one.
std::string GermanLocale(const ScratchDir& dir) {
    // The locale is compiled into the scratch folder under the very name that setlocale asks for
    // below. Both output streams are discarded, as a system without localedef or the German
    // sources only leads to a skipped test.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return std::string();
    ::setenv("LOCPATH", dir.Path().c_str(), 1);
    // LOCPATH has to be set before this call, since the C library looks there for the compiled
    // locale. The change applies to the whole process, so the test sets the "C" locale again.
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    return set != nullptr ? set : std::string();
}

// Writes and reads a number while the process uses a decimal comma. The file must hold a decimal
// point, and the reader must take the value back as 1.25.
TEST(CsvWriter, NumbersIgnoreTheProcessLocale) {
    ScratchDir dir;
    if (GermanLocale(dir).empty())
        GTEST_SKIP() << "no German locale can be built here";
    // Shows that the German locale is really in force. Without this probe the checks below would
    // also pass under the "C" locale and prove nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.25);
    EXPECT_STREQ(probe, "1,25");  // what the C library would have written
    CsvStreamWriterOptions o;
    o.HeaderKind = 1;
    o.Symbols = Packed({Cfg::Symbol("X", TypeId::LREAL, 0)});
    Bytes image(8);
    Put(image, o.Symbols[0], 1.25);
    const std::string text = Written(o, {{5, image}});
    CsvFileReaderOptions ro;
    TextInBuf in(text);
    CsvStreamReader reader(ro);
    QV_ASSERT_OK(reader.Init(&in, 0));
    std::vector<Collected> rows = ReadAll(reader);
    // By now both the text and the rows have been produced under the German locale. The
    // comparisons that follow work on those results and do not need it.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "Index|Unit:DcTime|Type:LINT;X|Type:LREAL\n5;1.2500e+00\n");
    ASSERT_EQ(rows.size(), 1u);
    double x = 0;
    std::memcpy(&x, rows[0].image.data(), 8);
    EXPECT_EQ(x, 1.25);
}

// Every type in one row; texts with separators, quotes and line ends.
struct TypedRow {
    std::vector<Cfg::Symbol> symbols;
    // Each image is laid out by the offsets in symbols, so the two lists belong together and must
    // not be mixed with those of another layout.
    std::vector<Bytes> images;
};

// Builds thirteen columns, one for each type used here, and four rows. The integers lie near the
// ends of their types and the texts hold what CSV must quote, so a value passed through too narrow
// a type or split at the wrong place shows up.
TypedRow Typed() {
    TypedRow t;
    t.symbols = Packed({Cfg::Symbol("Flag", TypeId::BOOL, 0), Cfg::Symbol("S8", TypeId::SINT, 0),
                        Cfg::Symbol("I16", TypeId::INT, 0), Cfg::Symbol("I32", TypeId::DINT, 0),
                        Cfg::Symbol("I64", TypeId::LINT, 0), Cfg::Symbol("U8", TypeId::USINT, 0),
                        Cfg::Symbol("U16", TypeId::UINT, 0), Cfg::Symbol("U32", TypeId::UDINT, 0),
                        Cfg::Symbol("U64", TypeId::ULINT, 0), Cfg::Symbol("R32", TypeId::REAL, 0),
                        Cfg::Symbol("R64", TypeId::LREAL, 0), Text("Txt", 24), WideText("Wide", 16)});
    const std::uint32_t size = ImageSizeOf(t.symbols);
    const char* texts[] = {"plain", "a;b \"q\"", "line\nbreak", ""};
    for (int i = 0; i < 4; ++i) {
        // The zero fill matters, since the round trip compares whole images: the bytes after a
        // short text have to be zero here to match what the reader delivers.
        Bytes image(size, 0);
        const auto& s = t.symbols;
        Put(image, s[0], std::uint8_t(i % 2));
        Put(image, s[1], std::int8_t(-100 + i));
        Put(image, s[2], std::int16_t(-30000 + i));
        Put(image, s[3], std::int32_t(-2000000000 + i));
        Put(image, s[4], std::int64_t(-9000000000000000000LL + i));
        Put(image, s[5], std::uint8_t(250 + i));
        // The row number is added without leaving any type's range: the largest USINT is 253, the
        // largest UINT 65003, and SINT runs from -100 to -97.
        Put(image, s[6], std::uint16_t(65000 + i));
        Put(image, s[7], std::uint32_t(4000000000u + i));
        // 18000000000000000000 lies above the largest signed 64-bit value, about 9.22e18, so this
        // column fails if its value passes through a signed integer on the way.
        Put(image, s[8], std::uint64_t(18000000000000000000ULL + i));
        Put(image, s[9], 1.0f / (3.0f + i));
        // Gives values near 1e-201, whose exponent takes three digits. Row 1, for instance, holds
        // -1/8 * 1e-200, which is -1.25e-201.
        Put(image, s[10], -1.0 / (7.0 + i) * 1e-200);
        PutText(image, s[11], texts[i]);
        // Row 1 has two characters outside ASCII and a separator, so the wide text must be
        // converted to UTF-8 and quoted in the same field.
        PutWide(image, s[12], i == 1 ? u"\u00e4\u20ac;" : u"w");
        t.images.push_back(std::move(image));
    }
    return t;
}

// Writes the typed rows and reads them back with default options. Names, types, sizes and
// separator must all come from the header the writer made.
TEST(CsvRoundTrip, EveryTypeThroughEveryTypedLayout) {
    const TypedRow t = Typed();
    // Both of these layouts label their columns with a Type tag, so widths such as SINT or USINT
    // can be restored. Types guessed from the values could not tell them apart.
    for (std::uint32_t kind : {1u, 3u}) {
        CsvStreamWriterOptions o;
        o.HeaderKind = kind;
        o.Precision = 17;  // enough digits for a double to read back exactly
        o.Symbols = t.symbols;
        std::vector<std::pair<std::int64_t, Bytes>> rows;
        for (std::size_t i = 0; i < t.images.size(); ++i)
            rows.emplace_back(1000 * static_cast<std::int64_t>(i + 1), t.images[i]);
        const std::string text = Written(o, rows);
        TextInBuf in(text);
        CsvStreamReader reader{CsvFileReaderOptions()};
        Result init = reader.Init(&in, 0);
        QV_ASSERT_OK(init) << init.ToString() << "\n" << text;
        const std::vector<Collected> read = ReadAll(reader);
        ASSERT_EQ(read.size(), t.images.size()) << text;
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].timestamp, 1000 * static_cast<std::int64_t>(i + 1));
            // Comparing whole images also checks the layout: the reader must leave the time column
            // out of the image and put the data columns at the writer's offsets.
            EXPECT_EQ(read[i].image, t.images[i]) << "layout " << kind << " row " << i;
        }
    }
}

TEST(CsvRoundTrip, NamesAndMorlekLayoutsReadBackWithTheirLeadingTime) {
    // The writer puts the time in front of columns the header does not name.
    CsvStreamWriterOptions o;
    // Speed comes first, so its value stands at offset 0 of the image. A leading time wrongly
    // counted as a data column would be found in its place.
    o.Symbols = Packed({Cfg::Symbol("Speed", TypeId::LREAL, 0), Cfg::Symbol("Count", TypeId::DINT, 0)});
    o.Precision = 17;
    Bytes image(12);
    std::vector<std::pair<std::int64_t, Bytes>> rows;
    for (int i = 0; i < 3; ++i) {
        Put(image, o.Symbols[0], 0.5 * i);
        Put(image, o.Symbols[1], std::int32_t(10 * i));
        rows.emplace_back(100 + i, image);
    }
    for (std::uint32_t kind : {2u, 4u}) {
        o.HeaderKind = kind;
        const std::string text = Written(o, rows);
        TextInBuf in(text);
        CsvStreamReader reader{CsvFileReaderOptions()};
        Result init = reader.Init(&in, 0);
        QV_ASSERT_OK(init) << init.ToString();
        const std::vector<Collected> read = ReadAll(reader);
        ASSERT_EQ(read.size(), 3u) << text;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(read[i].timestamp, 100 + i);
            // Only Speed is compared, because layout 4 names no types. The width of Count is then
            // inferred from its text and may differ from the DINT that was written.
            double speed = 0;
            std::memcpy(&speed, read[i].image.data(), 8);
            EXPECT_EQ(speed, 0.5 * i);
        }
    }
}

TEST(CsvRoundTrip, PythonCsvModuleReadsTheSameFields) {
    if (!HavePython())
        GTEST_SKIP() << "no system Python";
    const TypedRow t = Typed();
    CsvStreamWriterOptions o;
    o.HeaderKind = 1;
    o.Precision = 17;
    o.Symbols = t.symbols;
    std::vector<std::pair<std::int64_t, Bytes>> rows;
    for (std::size_t i = 0; i < t.images.size(); ++i)
        rows.emplace_back(static_cast<std::int64_t>(i), t.images[i]);
    ScratchDir dir;
    // Goes through a real file, so the fields are split by a program that shares no code with the
    // writer.
    WriteText(dir / "t.csv", Written(o, rows));
    // With newline='' the csv module sees the line ends itself and keeps those inside quotes. The
    // unicode_escape step turns line breaks and non-ASCII characters into ASCII, so each row
    // prints as one line. The slices take fields 1 to 3 and 9 to 13, while the printed length
    // covers all 14, the time included.
    const std::string script = R"PY(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f, delimiter=';'):
        print(len(row), '|'.join(row[1:4] + row[9:]).encode('unicode_escape').decode())
)PY";
    const std::string out = RunPython(script, dir / "t.csv");
    // The header labels contain "|" themselves, so they blend with the "|" of the join. A 24-byte
    // text is labelled STRING(23) and a 16-byte wide text WSTRING(7), each leaving room for the
    // closing zero. 3.33333343267440796e-01 is the REAL nearest to 1/3, written out in 17
    // decimals. The last row's empty text shows as "||".
    const std::string expected =
        "14 Flag|Type:BOOL|S8|Type:SINT|I16|Type:INT|U64|Type:ULINT|R32|Type:REAL|R64|Type:LREAL|Txt|Type:STRING(23)|"
        "Wide|Type:WSTRING(7)\n"
        "14 false|-100|-30000|18000000000000000000|3.33333343267440796e-01|-1.42857142857142839e-201|plain|w\n"
        "14 true|-99|-29999|18000000000000000001|2.50000000000000000e-01|-1.24999999999999998e-201|a;b \"q\"|"
        "\\xe4\\u20ac;\n"
        "14 false|-98|-29998|18000000000000000002|2.00000002980232239e-01|-1.11111111111111099e-201|line\\nbreak|w\n"
        "14 true|-97|-29997|18000000000000000003|1.66666671633720398e-01|-1.00000000000000013e-201||w\n";
    EXPECT_EQ(out, expected);
}

TEST(CsvTokenizer, SplitsFastAndQuotedRows) {
    struct Case {
        std::string text;
        std::string separator;
        std::vector<std::string> fields;
    };
    // A doubled quote inside a quoted field stands for one quote, while a quote in the middle of a
    // bare field is an ordinary character. A byte order mark in front is dropped. A separator may
    // have two characters. An empty line is one empty field, and a last line without its line end
    // is still a row.
    const Case cases[] = {
        {"a;;b\n", ";", {"a", "", "b"}},
        {"\"a;b\"\";c\"\n", ";", {"a;b\";c"}},
        {"1;\"x;y\";3\n", ";", {"1", "x;y", "3"}},
        {"ab\"c;d\n", ";", {"ab\"c", "d"}},
        {"\"two\nlines\";x\n", ";", {"two\nlines", "x"}},
        {"\xEF\xBB\xBFhead;x\n", ";", {"head", "x"}},
        {"a, b, c\n", ", ", {"a", "b", "c"}},
        {"\"a\", b, c\n", ", ", {"a", "b", "c"}},
        {"\n", ";", {""}},
        {"last;line", ";", {"last", "line"}},
    };
    for (const Case& c : cases) {
        TextInBuf in(c.text);
        CsvRowTokenizer tokenizer(&in);
        QV_ASSERT_OK(tokenizer.ReadRow(c.separator, "\n")) << c.text;
        std::vector<std::string> fields;
        for (std::uint32_t i = 0; i < tokenizer.FieldCount(); ++i)
            fields.emplace_back(tokenizer.Field(i));
        EXPECT_EQ(fields, c.fields) << c.text;
        // The first call must have used up the row together with its line end. Were anything left
        // over, this second call would deliver another row and not NoMoreData.
        EXPECT_EQ(tokenizer.ReadRow(c.separator, "\n").Code(), ErrorCode::NoMoreData);
    }
}

TEST(CsvTokenizer, RefusesWhatCannotBeSplitAndRewindsOnFailure) {
    // The line feed falls inside the open quotes and so does not end the row. The tokenizer has to
    // run to the end of the text before it can tell that the closing quote is missing.
    TextInBuf in("x;\"open\nnever closed");
    CsvRowTokenizer tokenizer(&in);
    Result r = tokenizer.ReadRow(";", "\n");
    EXPECT_EQ(r.Code(), ErrorCode::NoMoreData);
    EXPECT_NE(r.ToString().find("Unterminated quoted field at end of stream."), std::string::npos);
    // The position is back at 0, although the whole text was looked at. A caller can therefore try
    // the same row again once more text has arrived.
    EXPECT_EQ(in.pubseekoff(0, std::ios::cur, std::ios::in), 0);
    EXPECT_EQ(tokenizer.ReadRow("", "\n").Code(), ErrorCode::InvalidParameter);
    // A row beyond any real size is refused, also inside quotes.
    for (const std::string& start : {std::string("x"), std::string("\"")}) {
        // 17 MiB is one above the 16 MiB limit. The second start opens a quoted field, where line
        // ends and separators no longer end anything, so the limit must hold there as well.
        TextInBuf huge(start + std::string(17u << 20, 'y') + "\n");
        CsvRowTokenizer big(&huge);
        EXPECT_EQ(big.ReadRow(";", "\n").Code(), ErrorCode::OutOfRange) << start;
    }
    // The longest row: 16 MiB taken with its line end; a character more is
    // refused, whichever way the source hands out its characters.
    for (const std::string newline : {"\n", "\r\n"}) {
        // The first step is larger than the whole text. 4093 does not divide 16 MiB (4093 * 4099
        // is 16777207, nine short), so pieces of that size do not line up with the end of the row.
        for (const std::size_t step : {std::size_t{1} << 30, std::size_t{4093}, std::size_t{0}}) {
            // Makes one number of both loop values: 4103 stands for "\n" with step 4093, and 4113
            // for "\r\n" with the same step.
            SCOPED_TRACE(newline.size() * 10 + step);
            // The line end counts towards the limit of 16777216 characters, so the longest row has
            // 16777215 characters before "\n" and 16777214 before "\r\n".
            const std::size_t longest = (16u << 20) - newline.size();
            for (const std::size_t length : {longest, longest + 1}) {
                TrickleBuf in(std::string(length, 'z') + newline + "next" + newline, step);
                CsvRowTokenizer row(&in);
                const Result read = row.ReadRow(";", newline);
                if (length == longest) {
                    QV_EXPECT_OK(read);
                    EXPECT_EQ(row.Field(0).size(), longest);
                    // Reading "next" shows that the longest row was consumed exactly, with its
                    // line end and nothing beyond.
                    QV_EXPECT_OK(row.ReadRow(";", newline));
                    EXPECT_EQ(row.Field(0), "next");
                } else {
                    EXPECT_EQ(read.Code(), ErrorCode::OutOfRange);
                    // A row over the limit is treated like an unclosed one: the source stands at
                    // the start of the row again.
                    EXPECT_EQ(in.pubseekoff(0, std::ios::cur, std::ios::in), 0);
                }
            }
        }
    }
    EXPECT_EQ(tokenizer.ReadRow(";", "").Code(), ErrorCode::InvalidParameter);
    // A tokenizer made without a stream buffer reports NotInitialized, which is distinct from the
    // InvalidParameter given for an empty separator or line end.
    EXPECT_EQ(CsvRowTokenizer().ReadRow(";", "\n").Code(), ErrorCode::NotInitialized);
}

// A file read through its stream buffer: rows longer than the buffer, then a
// quoted field the file does not close yet. The failed row leaves the file
// where that row begins, and once the writer has ended it, it reads whole.
TEST(CsvTokenizer, AFailedRowInAFileRewindsToItsStart) {
    ScratchDir dir;
    const std::string path = dir / "growing.csv";
    std::string full;
    // The rows grow by one character each and use a letter of their own, so a row mixed with
    // remains of its neighbour differs in length or content. Together the five take 3530 bytes.
    for (int r = 0; r < 5; ++r)
        full += std::to_string(r) + ";" + std::string(700 + r, static_cast<char>('a' + r)) + "\r\n";
    // The row stops inside a quoted field that already holds one line end. A reader that took this
    // "\r\n" for the end of the row would return half a field.
    const std::string open = "5;\"not yet\r\nclosed";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(full.data(), 1, full.size(), f);
        std::fwrite(open.data(), 1, open.size(), f);
        std::fclose(f);
    }
    // Binary mode, as for the writing above, keeps "\r\n" as two characters on every platform. The
    // offsets checked below rely on that.
    auto in = MakeFileStreamBuf(FilePath(path), std::ios::in | std::ios::binary);
    QV_ASSERT_OK(in);
    CsvRowTokenizer tokenizer(in.Value().get());
    for (int r = 0; r < 5; ++r) {
        QV_ASSERT_OK(tokenizer.ReadRow(";", "\r\n"));
        ASSERT_EQ(tokenizer.FieldCount(), 2u);
        EXPECT_EQ(tokenizer.Field(1), std::string(700 + r, static_cast<char>('a' + r)));
    }
    EXPECT_EQ(tokenizer.ReadRow(";", "\r\n").Code(), ErrorCode::NoMoreData);
    // The position is 3530, the end of the five whole rows and the start of the open one, even
    // though the tokenizer had read on to the end of the file.
    EXPECT_EQ(in.Value()->pubseekoff(0, std::ios::cur, std::ios::in), static_cast<std::streamoff>(full.size()));
    // A second attempt fails in the same way, so a failure neither consumes characters nor leaves
    // the tokenizer in the middle of a quoted field.
    EXPECT_EQ(tokenizer.ReadRow(";", "\r\n").Code(), ErrorCode::NoMoreData);
    {
        // Appends the missing quote, a separator and a third field. The tokenizer and its stream
        // buffer stay open meanwhile, so the next read must notice that the file has grown.
        std::FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("\";6\r\n", f);
        std::fclose(f);
    }
    QV_ASSERT_OK(tokenizer.ReadRow(";", "\r\n"));
    ASSERT_EQ(tokenizer.FieldCount(), 3u);
    EXPECT_EQ(tokenizer.Field(1), "not yet\r\nclosed");
    EXPECT_EQ(tokenizer.Field(2), "6");
}

// Reads a whole text and returns its rows. If Init fails, the failure is recorded and an empty
// list returned, so callers that compare sizes or times fail too. The buffer is declared before
// the reader and thus outlives it.
std::vector<Collected> ParseCsv(const std::string& text, CsvFileReaderOptions options = {}) {
    TextInBuf in(text);
    CsvStreamReader reader(options);
    Result init = reader.Init(&in, 0);
    QV_EXPECT_OK(init) << init.ToString();
    return init.IsOk() ? ReadAll(reader) : std::vector<Collected>();
}

// Returns the first error met, whether it comes from Init or from a row; the macros pass it on at
// once. An OK result means that the text was read to its end, so a test expecting an error then
// fails on the code.
Result FirstFailure(const std::string& text, CsvFileReaderOptions options = {}) {
    TextInBuf in(text);
    CsvStreamReader reader(options);
    QV_TRY(reader.Init(&in, 0));
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return Result();
    }
}

// An error must say where it happened. Rows count from 1 after the header and columns from 0, so
// "2:1" is the second column of the second data row.
TEST(CsvReader, MalformedRowsGiveTheirPlace) {
    struct Case {
        std::string text;
        std::uint32_t code;
        std::string message;
    };
    // 300 does not fit a SINT, which ends at 127. A nan, or 1e300 seconds, cannot be a time stamp.
    // An id is multiplied by the cycle time, 1000000 where nothing else is set, so
    // 1444444444444444 gives about 1.4e21 and leaves the 64-bit range. In the last case but one
    // the open quote swallows the row after it, and the error names row 2, where it began.
    const Case cases[] = {
        {"Time;A;B\n1;2;3\n2;3\n", ErrorCode::Mismatch, "Column is missing in row 2: 2 != 3."},
        {"Time|Type:LINT;A|Type:DINT\n1;2\n2;x\n", ErrorCode::InvalidData, "Failed to parse value at 2:1."},
        {"Time|Type:LINT;A|Type:SINT\n1;300\n", ErrorCode::InvalidData, "Failed to parse value at 1:1."},
        {"Time|Type:LREAL;A|Type:DINT\n1.5x;2\n", ErrorCode::InvalidData, "Failed to parse POSIX timestamp at 1:0."},
        {"Time|Type:LREAL;A|Type:DINT\nnan;2\n", ErrorCode::InvalidData, "Failed to parse POSIX timestamp at 1:0."},
        {"Time|Type:LREAL;A|Type:DINT\n1e300;2\n", ErrorCode::InvalidData,
         "POSIX timestamp is outside the DCTIME range at 1:0."},
        {"Index|Type:BOOL;A|Type:DINT\n1;2\n", ErrorCode::Mismatch,
         "Timeline column 'Index' must be int64, float64, or string."},
        {"id;B\n1;1\n1444444444444444;2\n", ErrorCode::InvalidData, "Time stamp is outside the DCTIME range at row 2."},
        {"Time;S\n1;a\n2;\"b\n3;c\n", ErrorCode::InvalidData,
         "Failed to parse row 2. Unterminated quoted field at end of stream."},
        {"", ErrorCode::NoMoreData, ""},
    };
    for (const Case& c : cases) {
        Result r = FirstFailure(c.text);
        EXPECT_EQ(r.Code(), c.code) << c.text << " -> " << r.ToString();
        // An empty message is found in any text, so for the empty file the code alone decides.
        EXPECT_NE(r.ToString().find(c.message), std::string::npos) << r.ToString();
    }
    // Without a header row or given symbols there is nothing to take columns from, and the reader
    // must say so and not guess names.
    CsvFileReaderOptions noHeader;
    noHeader.HeaderRows = 0;
    EXPECT_NE(FirstFailure("1;2\n", noHeader).ToString().find("No symbols and no header to infer from."),
              std::string::npos);
    // Stamps counted from the start time must not wrap either.
    CsvFileReaderOptions longCycle;
    longCycle.StartTime = 5000;
    // Stamps here are the start time plus the row's index times the cycle. The second row still
    // fits, but the third would be 5000 + 9223372036854775806, above the largest 64-bit value by
    // 4999, so the error has to name row 3.
    longCycle.CycleTime = INT64_MAX / 2;
    Result counted = FirstFailure("#Header[#Integer#]\nB\n1\n2\n3\n", longCycle);
    EXPECT_EQ(counted.Code(), ErrorCode::InvalidData) << counted.ToString();
    EXPECT_NE(counted.ToString().find("Time stamp is outside the DCTIME range at row 3."), std::string::npos)
        << counted.ToString();
}

// The blank line is skipped and gives no row, while the empty text in "2;;2" is a value. A text
// too long for its column is cut without an error.
TEST(CsvReader, BlankLinesAndEmptyTextsLoseNothing) {
    const std::vector<Collected> rows =
        ParseCsv("Time|Type:LINT;Name|Type:STRING(7);N|Type:DINT\n1;abc;1\n\n2;;2\n3;longer than seven;3\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[1].image.data())), "");
    // Takes all eight bytes of the STRING(7) column to check the closing zero too: seven
    // characters remain, "longer " with its blank, and the zero stands at index 7.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[2].image.data()), 8), std::string("longer \0", 8));
    EXPECT_EQ(rows[2].timestamp, 3);
}

TEST(CsvReader, TimeStampsFromEveryKindOfTimeColumn) {
    CsvFileReaderOptions fixed;
    // This start time shows which kinds of stamp make use of it. It is added to ids and to stamps
    // counted by the cycle, and the other cases ignore it.
    fixed.StartTime = 5000;
    struct Case {
        std::string text;
        std::vector<std::int64_t> times;
    };
    // File time 125911584000000000 is the start of 2000, which is 0 here, and one tick more is 100
    // ns. A stamp not above the one before is raised to one more, so 7, 7, 3 reads as 7, 8, 9. A
    // real time counts seconds since 1970. Without a time column the row number serves. An id of
    // 10 gives 5000 + 10 * 1000000, and a Morlek header with neither time nor id counts on from
    // the start time.
    const Case cases[] = {
        {"Time|Unit:FileTime|Type:LINT;A|Type:DINT\n125911584000000000;1\n125911584000000001;2\n", {0, 100}},
        {"Time|Type:LINT;A|Type:DINT\n7;1\n7;2\n3;3\n", {7, 8, 9}},
        {"Time|Type:LREAL;A|Type:DINT\n946684800.5;1\n", {500000000}},
        {"Time|Type:STRING(31);A|Type:DINT\n2000-01-01T00:00:01Z;1\n", {1000000000}},
        {"A;B\n1;2\n3;4\n5;6\n", {1, 2, 3}},
        {"id;B\n10;1\n20;2\n", {5000 + 10000000, 5000 + 20000000}},
        {"#Header[#Integer#]\nB\n1\n2\n", {5000, 5000 + 1000000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            [&] {
                std::vector<std::int64_t> t;
                for (const Collected& r : ParseCsv(c.text, fixed))
                    t.push_back(r.timestamp);
                return t;
            }(),
            c.times)
            << c.text;
}

// Types come from the values when the header names none, and one value that does not fit widens
// the whole column.
TEST(CsvReader, InfersColumnTypesFromTheFirstRows) {
    // Value becomes text because of "abc", and Real becomes LREAL because 2.5 follows 1. Flag
    // holds yes and no and is BOOL. Mixed has 1 and true, which agree on no type but text.
    TextInBuf in("Time;Value;Flag;Mixed;Real\n1;2.5;yes;1;1\n2;abc;no;true;2.5\n");
    CsvStreamReader reader{CsvFileReaderOptions()};
    QV_ASSERT_OK(reader.Init(&in, 0));
    const std::vector<Cfg::Symbol>& s = reader.Options().Symbols;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].TypeId, TypeId::LINT);
    EXPECT_EQ(reader.TimeColumn(), 0);
    EXPECT_EQ(s[1].TypeId, TypeId::STRING);
    // The longest text has three characters, yet the column gets 32 bytes: 31 characters and the
    // closing zero.
    EXPECT_EQ(s[1].Size, 32u);
    EXPECT_EQ(s[2].TypeId, TypeId::BOOL);
    EXPECT_EQ(s[3].TypeId, TypeId::STRING);
    EXPECT_EQ(s[4].TypeId, TypeId::LREAL);
    EXPECT_EQ(ReadAll(reader).size(), 2u);
}

// Files as Python's csv module writes them, whose names hold another of
// the separators a header may use: the reader takes the one that splits
// the first row as it splits the header.
TEST(CsvReader, FindsTheSeparatorWhenNamesHoldAnother) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> names;
    };
    // Counting fields in the header alone would mislead. "a,b,c;d" splits into three at commas but
    // two at the semicolon, while the row "1;2" has one field at commas and two at the semicolon,
    // so only the semicolon fits both. In the case with "|" the quoted "a|b" must count as one
    // field.
    const Case cases[] = {
        {"Index\tp,q\tr,s\tv\r\n5\t1.5\tx;y\t7\r\n6\t1.5\tx;y\t7\r\n", "\t", {"Index", "p,q", "r,s", "v"}},
        {"time,semi;colon,x\r\n2026-01-01T00:00:00.250,2.5,a\r\n2026-01-01T00:00:00.500,2.5,a\r\n",
         ",",
         {"time", "semi;colon", "x"}},
        {"a,b,c;d\r\n1;2\r\n1;2\r\n", ";", {"a,b,c", "d"}},
        {"Index|u|w\r\n5|\"a|b\"|3\r\n6|\"a|b\"|3\r\n", "|", {"Index", "u", "w"}},
        {"Index;v\n5;1\n6;2\n", ";", {"Index", "v"}},
    };
    for (const Case& c : cases) {
        TextInBuf in(c.text);
        CsvStreamReader reader{CsvFileReaderOptions()};
        const Result init = reader.Init(&in, 0);
        QV_ASSERT_OK(init) << init.ToString() << "\n" << c.text;
        EXPECT_EQ(reader.Options().Separator, c.separator) << c.text;
        std::vector<std::string> names;
        for (const Cfg::Symbol& s : reader.Options().Symbols)
            names.push_back(s.Name);
        // The names must come back unsplit, so the separator inside "p,q" or "semi;colon" stays
        // part of the name.
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(ReadAll(reader).size(), 2u) << c.text;
    }
}

// Lines ended by carriage returns alone (as Python's csv module writes with
// lineterminator "\r") would read as one header of every line and no row:
// such a file is refused. A carriage return inside a quoted name, or a
// file of CRLF lines, still reads.
TEST(CsvReader, LinesEndedByCarriageReturnsAloneAreRefused) {
    // The third case mixes the two: a lone carriage return ends the header, and later lines end in
    // "\r\n". It is refused as well, since the header would otherwise take in the first row. The
    // fourth has its carriage return inside quotes, where it is part of the name.
    const struct {
        const char* text;
        bool reads;
    } cases[] = {
        {"t,name,v\r0,a0,0.0\r1,a1,0.5\r", false},
        {"t,name,v\r0,a0,0.0\r1,a1,0.5", false},
        {"t;v\r0;1\r\n1;2\r\n", false},
        {"t,\"na\rme\",v\r\n0,a0,0.0\r\n1,a1,0.5\r\n", true},
        {"t,name,v\r\n0,a0,0.0\r\n1,a1,0.5\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TextInBuf in(c.text);
        CsvStreamReader reader{CsvFileReaderOptions()};
        const Result init = reader.Init(&in, 0);
        if (!c.reads) {
            EXPECT_FALSE(init.IsOk());
            EXPECT_NE(init.ToString().find("carriage return that ends no line"), std::string::npos) << init.ToString();
            // Init failed as it should, so there is nothing to read and the next case follows.
            continue;
        }
        QV_ASSERT_OK(init) << init.ToString();
        EXPECT_EQ(reader.Options().Symbols.size(), 3u);
        EXPECT_EQ(ReadAll(reader).size(), 2u);
    }
}

// These stamps are counted and not read from the file. If the count did not start again on the
// second pass, the times would go on from the first pass and differ.
TEST(CsvReader, ResetDeliversTheSameStampsAgain) {
    TextInBuf in("#Header[#Integer#]\nB\n1\n2\n");
    CsvStreamReader reader{CsvFileReaderOptions()};
    QV_ASSERT_OK(reader.Init(&in, 0));
    const std::vector<Collected> first = ReadAll(reader);
    const std::vector<Collected> second = ReadAll(reader);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].timestamp, second[0].timestamp);
    EXPECT_EQ(first[1].timestamp, second[1].timestamp);
}

TEST(CsvDialects, MorlekPendraxAndTivvelHeaders) {
    {
        // The separator and the id column both come from the header lines. nvarchar_20 gives 21
        // bytes, 20 characters and the closing zero.
        TextInBuf in("#Header[#bigint#],[#nvarchar_20#]\nId,Name\n10,x\n");
        CsvStreamReader reader{CsvFileReaderOptions()};
        QV_ASSERT_OK(reader.Init(&in, 0));
        EXPECT_EQ(reader.Options().Separator, ",");
        ASSERT_EQ(reader.Options().Symbols.size(), 2u);
        EXPECT_EQ(reader.Options().Symbols[1].Size, 21u);
        EXPECT_EQ(reader.IdColumn(), 0);
    }
    {
        Result r = FirstFailure("#Header\nA\n");
        EXPECT_NE(r.ToString().find("Failed to parse Morlek type header. Morlek header contains no type entries."),
                  std::string::npos)
            << r.ToString();
    }
    {
        // The separator may be given as the word Comma. With DcTime=false the times are file
        // times, so 125911584000000000 reads as 0, and the cycle of 10000 ticks of 100 ns becomes
        // 1000000 ns.
        TextInBuf in(
            "::CSVInfo#HeadLines=2#Separator=Comma#TimeColumnIdx=0#CycleTime=10000#DcTime=false\n"
            "Time,Value\n125911584000000000,1.5\n");
        CsvStreamReader reader{CsvFileReaderOptions()};
        QV_ASSERT_OK(reader.Init(&in, 0));
        EXPECT_EQ(reader.Options().Separator, ",");
        EXPECT_EQ(reader.Options().CycleTime, 1000000);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].timestamp, 0);
    }
    EXPECT_NE(FirstFailure("::CSVInfo#ENCODING=latin1\nA\n").ToString().find("Unsupported encoding: latin1"),
              std::string::npos);
    {
        // A Tivvel line gives each channel two columns, an unnamed one and then its values, so
        // Speed and Load are symbols 1 and 3. The sample time of 2 ms becomes 2000000 ns.
        TextInBuf in(
            "Name\tA\r\nStarttime of export\t125911584000000000\r\nSampleTime[ms]\t2\r\n"
            "Name\tSpeed\t\tLoad\r\nData-Type\tREAL\t\tDINT\r\n1\t2.5\t2\t7\r\n");
        CsvStreamReader reader{CsvFileReaderOptions()};
        Result init = reader.Init(&in, 0);
        QV_ASSERT_OK(init) << init.ToString();
        ASSERT_EQ(reader.Options().Symbols.size(), 4u);
        EXPECT_EQ(reader.Options().Symbols[1].Name, "Speed");
        EXPECT_EQ(reader.Options().Symbols[3].TypeId, TypeId::DINT);
        EXPECT_EQ(reader.Options().CycleTime, 2000000);
        EXPECT_EQ(ReadAll(reader).size(), 1u);
    }
    EXPECT_NE(FirstFailure("Name\tA\nx\n1\n").ToString().find("Tivvel CSV header: no channel names found."),
              std::string::npos);
}

// The two columns take 20 bytes, 8 for Speed and 12 for Note. A precision of 17 lets the doubles
// read back exactly, which the comparisons of whole images need.
CsvFileWriterOptions FileOptions(std::uint32_t rowsPerFile) {
    CsvFileWriterOptions o;
    o.SamplesPerFile = rowsPerFile;
    o.Precision = 17;
    o.Symbols = Packed({Cfg::Symbol("Speed", TypeId::LREAL, 0), Text("Note", 12)});
    return o;
}

// Fits the layout of FileOptions only: the first symbol must be an LREAL and the second a text.
// The tests call it again with the same arguments to get the image they expect to read.
Bytes Row(const std::vector<Cfg::Symbol>& symbols, double speed, const std::string& note) {
    Bytes image(ImageSizeOf(symbols));
    Put(image, symbols[0], speed);
    PutText(image, symbols[1], note);
    return image;
}

// Seven rows at three per file make files of 3, 3 and 1 rows. The folder is then read twice, with
// the upload sidecar and without it.
TEST(CsvFiles, FolderRotatesByRowsAndReadsBackAsOneStream) {
    ScratchDir dir;
    const CsvFileWriterOptions o = FileOptions(3);
    {
        CsvFileWriter writer;
        QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
        for (int i = 0; i < 7; ++i) {
            // The fourth row, the first of the second file, has a text that needs quoting, so a
            // quoted field also comes right after a file change.
            const Bytes image = Row(o.Symbols, i * 0.25, i == 3 ? "x;\"y\"" : "n");
            MemSample sample(image, 1000000000LL * (i + 1));
            Result r = writer.WriteImageSample(sample, nullptr);
            QV_ASSERT_OK(r) << r.ToString();
        }
        QV_ASSERT_OK(writer.WriteUploadSidecar(*BuildSymbolUpload(o.Symbols, nullptr)));
        QV_ASSERT_OK(writer.Close());
    }
    ResultOr<std::vector<std::string>> names = ListFolderFiles(dir.Path(), ".csv");
    QV_ASSERT_OK(names);
    // A file is named after the time of its first row. Rows 1, 4 and 7 are stamped 1, 4 and 7
    // seconds after the start of 2000, which gives these three names.
    EXPECT_EQ(*names, (std::vector<std::string>{"2000-01-01T00-00-01-000.csv", "2000-01-01T00-00-04-000.csv",
                                                "2000-01-01T00-00-07-000.csv"}));
    const std::string header = "Index|Unit:DcTime|Type:LINT;Speed|Type:LREAL;Note|Type:STRING(11)\n";
    // A later file repeats the header and so can be read alone. Its single row is i = 6, hence 7
    // seconds and 6 * 0.25 = 1.5.
    EXPECT_EQ(FormatTesting::ReadText(dir / (*names)[2]), header + "7000000000;1.50000000000000000e+00;n\n");
    // In the second pass the sidecar is deleted, so the columns have to come from the file
    // headers. The rows and the image size must not change.
    for (bool sidecar : {true, false}) {
        if (!sidecar)
            std::filesystem::remove(dir / "Analytics.qsx");
        CsvFileReader reader;
        Result opened = reader.Open(dir.Path(), CsvFileReaderOptions());
        QV_ASSERT_OK(opened) << opened.ToString();
        EXPECT_EQ(reader.FileCount(), 3u);
        EXPECT_EQ(reader.ImageSize(), 20u);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 7u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rows[i].timestamp, 1000000000LL * (i + 1));
            EXPECT_EQ(rows[i].image, Row(o.Symbols, i * 0.25, i == 3 ? "x;\"y\"" : "n")) << i;
        }
        CollectingSink every3rd;
        // A step of 3 delivers the third and the sixth row and not the first. The count runs on
        // across the files, and the seventh row is left over.
        ResultOr<bool> ranged = reader.ReadRange(0, INT64_MAX, 3, every3rd, false);
        QV_ASSERT_OK(ranged) << ranged.GetResult().ToString();
        EXPECT_EQ(every3rd.Times(), (std::vector<std::int64_t>{3000000000, 6000000000}));
    }
}

// Rows of one time that end one file and start the next (or fill a file and
// go on in the next): the rows read in the order written, stamped rising from
// file to file as within a file, and a range read to or from that time gives
// every row the iteration gives in that range.
TEST(CsvFiles, RowsOfOneTimeAcrossFilesAreAllInRange) {
    for (const std::vector<int>& seconds :
         std::vector<std::vector<int>>{{1, 2, 3, 3, 3, 4, 4, 5, 6, 7},  // files 1 2 3 | 3 3 4 | 4 5 6 | 7
                                       {1, 3, 3, 3, 3, 3, 3},           // files 1 3 3 | 3 3 3 | 3
                                       {3, 3, 3, 3, 3, 3, 3, 3, 4}}) {  // files 3 3 3 | 3 3 3 | 3 3 4
        SCOPED_TRACE(testing::Message() << seconds.size() << " rows");
        ScratchDir dir;
        const CsvFileWriterOptions o = FileOptions(3);
        {
            CsvFileWriter writer;
            QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
            for (std::size_t i = 0; i < seconds.size(); ++i) {
                // Stores the row's index as Speed, because rows with the same time could not
                // otherwise be told apart when their order is checked.
                const Bytes image = Row(o.Symbols, static_cast<double>(i), "n");
                QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, 1000000000LL * seconds[i]), nullptr));
            }
            QV_ASSERT_OK(writer.Close());
        }
        CsvFileReader reader;
        QV_ASSERT_OK(reader.Open(dir.Path(), CsvFileReaderOptions()));
        // Rounds up: 10 rows make 4 files, while 7 and 9 rows make 3.
        EXPECT_EQ(reader.FileCount(), (seconds.size() + 2) / 3);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), seconds.size());
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            EXPECT_EQ(rows[i].image, Row(o.Symbols, static_cast<double>(i), "n")) << i;
            if (i > 0) {
                EXPECT_GT(rows[i].timestamp, rows[i - 1].timestamp) << i;
            }
            // A repeated time is raised just enough to keep the stamps rising, so it stays within
            // 1000 ns of the time written.
            EXPECT_GE(rows[i].timestamp, 1000000000LL * seconds[i]) << i;
            EXPECT_LT(rows[i].timestamp, 1000000000LL * seconds[i] + 1000) << i;
        }
        // The bounds are whole seconds and both belong to the range. A second row written at 3 s
        // reads slightly above 3000000000, so 3..3 leaves it out and 3..9 takes it in. The
        // expected times are picked from the full reading by the same rule.
        for (const auto& [from, to] :
             {std::pair{0, 3}, std::pair{3, 3}, std::pair{3, 9}, std::pair{4, 4}, std::pair{2, 4}, std::pair{0, 9}}) {
            SCOPED_TRACE(testing::Message() << from << ".." << to);
            std::vector<std::int64_t> expected;
            for (const Collected& row : rows)
                if (row.timestamp >= 1000000000LL * from && row.timestamp <= 1000000000LL * to)
                    expected.push_back(row.timestamp);
            CollectingSink sink;
            QV_ASSERT_OK(reader.ReadRange(1000000000LL * from, 1000000000LL * to, 1, sink, false));
            EXPECT_EQ(sink.Times(), expected);
        }
    }
}

TEST(CsvFiles, SingleFileKeepsOneHeaderAndFilesEndingTogetherAreAllKept) {
    ScratchDir dir;
    // Two rows per file are asked for, but a writer opened on a single file must keep its five
    // rows together.
    const CsvFileWriterOptions o = FileOptions(2);
    CsvFileWriter writer;
    QV_ASSERT_OK(writer.OpenFile(dir / "one.csv", o));
    for (int i = 0; i < 5; ++i) {
        const Bytes image = Row(o.Symbols, i, "t");
        QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, 10 + i), nullptr));
    }
    QV_ASSERT_OK(writer.Close());
    const std::string text = FormatTesting::ReadText(dir / "one.csv");
    EXPECT_EQ(text.find("Index|"), 0u);
    // One "Index|" at the very start and none after it: the header was not repeated where a folder
    // would have changed files.
    EXPECT_EQ(text.find("Index|", 1), std::string::npos);
    // A copy ends at the same time as the original: both are read.
    std::filesystem::copy_file(dir / "one.csv", dir / "two.csv");
    CsvFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "one.csv", CsvFileReaderOptions()));
    EXPECT_EQ(reader.TotalSampleCount(), 5u);
    // Opening one.csv reads that file alone, although its copy already lies beside it. The refresh
    // takes in the copy, and its rows count in full even though their times equal those of the
    // original.
    QV_ASSERT_OK(reader.Refresh());
    EXPECT_EQ(reader.FileCount(), 2u);
    EXPECT_EQ(reader.TotalSampleCount(), 10u);
    CsvFileWriter closed;
    // Without an open folder or file there is no place to put a sidecar, which is InvalidState. An
    // empty folder name is a wrong argument.
    EXPECT_EQ(closed.WriteUploadSidecar(QvKpw::SymbolAndTypeUpload()).Code(), ErrorCode::InvalidState);
    EXPECT_EQ(closed.OpenDirectory("", o).Code(), ErrorCode::InvalidParameter);
}

TEST(CsvFiles, TheOpensScanLeavesOutEveryRowThatDoesNotReadAndReadsEveryRealStrtodReads) {
    // The open checks each row without filling its values: every odd real
    // that strtod reads whole reads as strtod reads it (also read from a
    // row inside the file on), every text that does not convert (of every
    // column type) leaves its row out, named, and the rows around it read.
    const std::string header = "Time|Type:LINT;R|Type:LREAL;F|Type:REAL;S|Type:STRING(7);B|Type:BOOL\n";
    // The list goes to the edges of number reading: values too small or too large for a double,
    // signs, blanks around the number, leading zeros and more digits than a double holds. 1e22 is
    // the largest power of ten a double holds exactly, and 1e23 is the first it does not.
    const std::vector<std::string> reals = {".5",
                                            "5.",
                                            "-.5e3",
                                            "1e-400",
                                            "1E400",
                                            "nan",
                                            "-Infinity",
                                            "+7",
                                            "0012.50",
                                            "1.5e+0005",
                                            " 2.5\t",
                                            "4.2e-7",
                                            "-0",
                                            "1e22",
                                            "1e23",
                                            "123456789012345678",
                                            "0.1234567890123456789",
                                            "00000000000000000000001.5",
                                            "-12345678901234567890.12345678901234567890e-5",
                                            "7e0"};
    std::string text = header;
    for (std::size_t i = 0; i < reals.size(); ++i)
        text += std::to_string(i + 1) + ";" + reals[i] + ";" + reals[i] + ";t" + std::to_string(i) + ";true\n";
    ScratchDir dir;
    WriteText(dir / "good.csv", text);
    CsvFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "good.csv", CsvFileReaderOptions()));
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), reals.size());
    for (std::size_t i = 0; i < reals.size(); ++i) {
        const double want = std::strtod(reals[i].c_str(), nullptr);
        double r = 0;
        float f = 0;
        std::memcpy(&r, rows[i].image.data(), 8);
        std::memcpy(&f, rows[i].image.data() + 8, 4);
        // NaN has many bit patterns, so it is only checked to be a NaN. The other values are
        // compared by their bytes, which also tells -0 from 0.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(r) && std::isnan(f)) << reals[i];
            continue;
        }
        EXPECT_EQ(std::memcmp(&r, &want, 8), 0) << reals[i];
        // The REAL column must hold the double rounded to single precision, so the expected value
        // is rounded in the same two steps.
        const float single = static_cast<float>(want);
        EXPECT_EQ(std::memcmp(&f, &single, 4), 0) << reals[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[i].image.data() + 12)), "t" + std::to_string(i));
    }
    // Ranges and counts that start inside the file skip the rows before
    // them unconverted: the rows they hand on are those read one by one.
    ExpectRunReadsAsOneByOne(reader, rows, false);
    struct Bad {
        std::string row;
        std::string message;
    };
    // The bad row is always the second, and the column counts from 0: R is 1, F is 2 and B is 4.
    // An empty real does not convert, whereas an empty text would. Characters after a closing
    // quote spoil the field. In the row of four fields the number of columns is reported and not a
    // single value.
    const Bad bad[] = {
        {"2;1.2.3;1;s;true", "Failed to parse value at 2:1."},
        {"2;1e;1;s;true", "Failed to parse value at 2:1."},
        {"2;--1;1;s;true", "Failed to parse value at 2:1."},
        {"2;;1;s;true", "Failed to parse value at 2:1."},
        {"2;nan(;1;s;true", "Failed to parse value at 2:1."},
        {"2;1;x;s;true", "Failed to parse value at 2:2."},
        {"2;1;1e+;s;true", "Failed to parse value at 2:2."},
        {"2;1;1;s;maybe", "Failed to parse value at 2:4."},
        {"12a;1;1;s;true", "Failed to parse value at 2:0."},
        {"2;1;1;s", "Column is missing in row 2: 4 != 5."},
        {"2;\"1\"x;1;s;true", "Failed to parse value at 2:1."},
        {"2;.;1;s;true", "Failed to parse value at 2:1."},
        {"2;-;1;s;true", "Failed to parse value at 2:1."},
        {"2;+.e1;1;s;true", "Failed to parse value at 2:1."},
        {"2;1e5e5;1;s;true", "Failed to parse value at 2:1."},
        {"2;1;1.5.;s;true", "Failed to parse value at 2:2."},
        {"2;1;1.5e+5x;s;true", "Failed to parse value at 2:2."},
        {"2;1;12345678901234567x;s;true", "Failed to parse value at 2:2."},
    };
    for (const Bad& b : bad) {
        WriteText(dir / "bad.csv", header + "1;1;1;s;true\n" + b.row + "\n3;1;1;s;true\n");
        CsvFileReader around;
        // The open succeeds despite the bad row. What was wrong is told by LeftOutRowsText, and
        // the good rows at 1 and 3 are delivered.
        QV_ASSERT_OK(around.Open(dir / "bad.csv", CsvFileReaderOptions()));
        const std::string said = around.LeftOutRowsText();
        EXPECT_NE(said.find("bad.csv: row 2 does not read and is left out"), std::string::npos)
            << b.row << " -> " << said;
        EXPECT_NE(said.find(b.message), std::string::npos) << b.row << " -> " << said;
        const std::vector<Collected> read = ReadAll(around);
        ASSERT_EQ(read.size(), 2u) << b.row;
        EXPECT_EQ(read[0].timestamp, 1);
        EXPECT_EQ(read[1].timestamp, 3);
        EXPECT_EQ(around.LastTime(), 3);
    }
}

// Ranges read with their neighbours (the row just before the range and the
// one just after it), forwards, backwards and every second row: the rows
// before the range are not converted, only the one handed on, whether it
// was read in place (plain numbers, texts, quoted fields) or as a whole
// (a doubled quote); every row handed on holds the values strtod and
// Python's csv reader give its fields (`a""b` is a"b), the neighbours
// included, and the current row's values stay as read.
TEST(CsvFiles, RangesWithTheirNeighboursConvertOnlyTheRowsHandedOn) {
    const std::string header = "Time|Type:LINT;R|Type:LREAL;S|Type:STRING(7)\n";
    struct Row {
        const char* text;  // after the time
        double real;
        const char* string;
    };
    // The entries mix plain fields, quoted ones and ones with a doubled quote, so neighbouring
    // rows take different ways through the reader. The entry whose real is a quoted text is passed
    // over below, which leaves eight rows per repeat and 24 in all.
    const Row table[] = {{"1.5;a", 1.5, "a"},       {"-2e3;\"b;c\"", -2000, "b;c"},  {"\"x\"\"y\";d", NAN, ""},
                         {" 4.25\t;e", 4.25, "e"},  {"nan;\"f\"\"g\"", NAN, "f\"g"}, {"0.1;h", 0.1, "h"},
                         {"7;\"i\"\"\"", 7, "i\""}, {"1e-5;j", 1e-5, "j"},           {"-0;k", -0.0, "k"}};
    std::string text = header;
    std::vector<Row> rows;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (const Row& r : table) {
            if (std::string(r.text).rfind("\"x", 0) == 0)
                continue;  // a quoted real: no number
            // Times run 5, 15, 25 and so on. The gaps of 10 leave room for a range to begin
            // between two rows.
            text += std::to_string(rows.size() * 10 + 5) + ";" + r.text + "\n";
            rows.push_back(r);
        }
    }
    ScratchDir dir;
    WriteText(dir / "rows.csv", text);
    CsvFileReader reader;
    QV_ASSERT_OK(reader.Open(dir / "rows.csv", CsvFileReaderOptions()));
    const std::vector<Collected> all = ReadAll(reader);
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(all[i].timestamp, static_cast<std::int64_t>(i * 10 + 5));
        double r = 0;
        std::memcpy(&r, all[i].image.data(), 8);
        if (std::isnan(rows[i].real))
            EXPECT_TRUE(std::isnan(r));
        else
            EXPECT_EQ(std::memcmp(&r, &rows[i].real, 8), 0) << r;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[i].image.data() + 8)), rows[i].string);
    }
    const std::size_t n = all.size();
    const struct {
        std::size_t first, last;  // rows of the range
        std::int32_t step;
    } ranges[] = {{0, 3, 1},     {1, 1, 1},    {2, 5, 1},  {3, 4, 1},  {4, 9, 2},
                  {6, n - 1, 1}, {12, 15, -1}, {1, 7, -1}, {3, 11, -3}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range.first) + " to " + std::to_string(range.last) + " by " +
                     std::to_string(range.step));
        // From a time between two rows the row before still neighbours.
        for (const std::int64_t early : {0, 3}) {
            CollectingSink sink;
            // For a range starting at row 2, time 25, the second round begins at 22. That lies
            // between rows 1 and 2, so the same rows and the same neighbour are expected.
            const std::int64_t from = all[range.first].timestamp - early;
            QV_ASSERT_OK(reader.ReadRange(from, all[range.last].timestamp, range.step, sink, true));
            // Every step-th row of the range, the step-th the first; the
            // neighbours never count.
            std::vector<std::size_t> want;
            const std::size_t every = static_cast<std::size_t>(std::abs(range.step));
            if (range.step > 0) {
                // For rows 4 to 9 by 2 this gives 5, 7 and 9, as the count starts at the first row
                // of the range.
                for (std::size_t k = range.first + every - 1; k <= range.last; k += every)
                    want.push_back(k);
            } else {
                // Backwards the count starts at the last row: 3 to 11 by -3 gives 9, 6 and 3. The
                // loop keeps k one step above the row taken, so the unsigned index never drops
                // below zero.
                for (std::size_t k = range.last + 1; k >= range.first + every; k -= every)
                    want.push_back(k - every);
            }
            const bool before = range.first > 0, after = range.last + 1 < n;
            if (range.step > 0) {
                // Neighbours follow the direction of reading. Rows 4 to 9 by 2 come as 3, 5, 7, 9,
                // 10, and 3 to 11 by -3 as 12, 9, 6, 3, 2. The first and last rows of the file
                // have no neighbour on their outer side.
                if (before)
                    want.insert(want.begin(), range.first - 1);
                if (after)
                    want.push_back(range.last + 1);
            } else {
                if (after)
                    want.insert(want.begin(), range.last + 1);
                if (before)
                    want.push_back(range.first - 1);
            }
            ASSERT_EQ(sink.samples.size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(sink.samples[k].timestamp, all[want[k]].timestamp) << k;
                EXPECT_EQ(sink.samples[k].image, all[want[k]].image) << k;
            }
        }
    }
}

// A file's last time is the time its last row reads at, one row read
// after another, whatever its last line holds: whole, without its line
// end, with the "\r" of its CRLF alone, a time cut short, missing or
// before the one above it, too few fields; and in a file of one row. Reads one by one and a range from the file's
// middle with its neighbours deliver the rows counted and end at that time.
TEST(CsvFiles, TheLastTimeIsThatOfTheLastRowRead) {
    // The time is the last column of these files, so a line that breaks off loses its time first.
    constexpr std::int64_t kT = 1000000;
    struct Case {
        const char* name;
        int rows;          // whole rows before the tail
        const char* tail;  // the file's last characters
        int count;         // the rows read
        std::int64_t last;
    };
    // Forty rows end at kT + 39000. A tail whose time is cut to 10 or is 5 still reads, but its
    // time lies below the one before and is raised to kT + 39001. With the time missing or a field
    // too few the row is left out, and the last time is that of row 40.
    const Case cases[] = {
        {"line end", 40, "", 40, kT + 39000},
        {"no line end", 40, "40,20,1040000", 41, kT + 40000},
        {"the CR of CRLF alone", 40, "40,20,1040000\r", 41, kT + 40000},
        {"time cut short", 40, "40,20,10", 41, kT + 39001},
        {"time missing", 40, "40,20,\r\n", 40, kT + 39000},
        {"time before the one above", 40, "40,20,5\r\n", 41, kT + 39001},
        {"too few fields", 40, "40,2", 40, kT + 39000},
        {"one row", 0, "0,0,1000000\r\n", 1, kT},
        {"one row without line end", 0, "0,0,1000000", 1, kT},
        {"one row with its CR alone", 0, "0,0,1000000\r", 1, kT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "a,b,time\r\n";
        for (int k = 0; k < c.rows; ++k)
            text += std::to_string(k) + "," + std::to_string(k * 0.5) + "," + std::to_string(kT + k * 1000) + "\r\n";
        text += c.tail;
        ScratchDir dir;
        WriteText(dir / "rows.csv", text);
        CsvFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "rows.csv", CsvFileReaderOptions()));
        const std::vector<Collected> all = ReadAll(reader);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(all.back().timestamp, c.last);
        EXPECT_EQ(reader.FirstTime(), kT);
        EXPECT_EQ(reader.LastTime(), c.last);
        // The first column reads as 64-bit integers.
        std::int64_t a = -1;
        std::memcpy(&a, all.back().image.data(), 8);
        // The first column holds the row's index, so the last row read must show count - 1. This
        // tells a tail that was read from one that was left out.
        EXPECT_EQ(a, c.count - 1);
        RunCollectingSink half;
        QV_ASSERT_OK(reader.ReadRange(kT + c.count / 2 * 1000, INT64_MAX, 1, half, true));
        ASSERT_FALSE(half.samples.empty());
        EXPECT_EQ(half.samples.back().timestamp, c.last);
        // With 40 rows the range starts at row index 20 and holds 20 rows, plus the neighbour
        // before it: 21. With 41 rows it is 21 + 1. A file of one row has no neighbour.
        EXPECT_EQ(half.samples.size(), static_cast<std::size_t>(c.count - c.count / 2 + (c.count > 1 ? 1 : 0)));
    }
}

// Rows that do not read, anywhere in a file: each is left out and named
// (with its failure), the rows around it read with their values and times,
// forwards, by range and by count, plain or memory-mapped; a time column's
// type is that of most of its fields, so one text among numbered times
// fails its own row only. A file of no row that reads is refused.
TEST(CsvFiles, RowsThatDoNotReadAreLeftOutNamedAndTheOthersRead) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::int64_t> times;  // of the rows read; empty: refused
        std::vector<std::int64_t> values;
        std::vector<std::string> said;
    };
    // A column's type comes from its first 100 rows.
    std::string lateRealLeftOut = "Time;A;B|Type:DINT\n";
    std::vector<std::int64_t> upTo101And103;
    // Column A is settled as integers by these rows. Row 102 then has 2.5 in A but also "x" in the
    // DINT column B, so the row is left out and its real must not turn A into reals.
    for (int i = 1; i <= 101; ++i) {
        lateRealLeftOut += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(i) + "\n";
        upTo101And103.push_back(i);
    }
    lateRealLeftOut += "102;2.5;x\n103;103;103\n";
    upTo101And103.push_back(103);
    // Real times count seconds from 1970, so 0.5 is 946684800 seconds less a half before the start
    // of 2000. Stamps by row number keep their gap: after row 2 is left out, row 3 is still
    // stamped 3. At most ten left-out rows are listed and the others counted, here "and 2 more".
    // An unclosed quote also takes the row after it, so a single row remains.
    const Case cases[] = {
        {"a text time in the last row",
         "Time;A\n1;10\n2;20\n3;30\nabc;40\n",
         {1, 2, 3},
         {10, 20, 30},
         {"row 4 does not read and is left out", "Failed to parse value at 4:0."}},
        {"a text time in the middle",
         "Time;A\n1;10\nnever;20\n3;30\n",
         {1, 3},
         {10, 30},
         {"row 2 does not read and is left out", "Failed to parse value at 2:0."}},
        {"real times, a text among them",
         "time,v\n0.5,1\n1.5,2\nx,3\n2.5,4\n",
         {-946684800LL * 1000000000 + 500000000, -946684800LL * 1000000000 + 1500000000,
          -946684800LL * 1000000000 + 2500000000},
         {1, 2, 4},
         {"row 3 does not read", "Failed to parse POSIX timestamp at 3:0."}},
        {"values, one in the middle and the last",
         "Time|Type:LINT;A|Type:DINT\n1;1\n2;x\n3;3\n4;y\n",
         {1, 3},
         {1, 3},
         {"rows 2, 4 do not read and are left out (row 2: ", "Failed to parse value at 2:1."}},
        {"a row of too few fields", "Time;A\n1;1\n2\n3;3\n", {1, 3}, {1, 3}, {"Column is missing in row 2: 1 != 2."}},
        {"stamps by row number go on over the row left out",
         "A|Type:DINT;B|Type:DINT\n1;1\n2;x\n3;3\n",
         {1, 3},
         {1, 3},
         {"row 2 does not read"}},
        {"rows of twelve left out",
         "Time|Type:LINT;A|Type:DINT\n1;1\n2;a\n3;a\n4;a\n5;a\n6;a\n7;a\n8;a\n9;a\n10;a\n11;a\n12;a\n13;a\n14;14\n",
         {1, 14},
         {1, 14},
         {"rows 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 and 2 more do not read"}},
        {"a quoted field never closed",
         "Time;A\n1;1\n2;\"3\n3;3\n",
         {1},
         {1},
         {"row 2 does not read", "Unterminated quoted field at end of stream."}},
        {"no row reads",
         "Time|Type:LINT;A|Type:DINT\n1;x\n2;y\n",
         {},
         {},
         {"no row reads; row 1 does not read", "Failed to parse value at 1:1."}},
        {"every row reads", "Time;A\n1;1\n2;2\n", {1, 2}, {1, 2}, {}},
        {"a real after the first rows in an integer column, in a row left out, keeps the column integers",
         lateRealLeftOut.c_str(),
         upTo101And103,
         upTo101And103,
         {"row 102 does not read", "Failed to parse value at 102:2."}},
    };
    for (const Case& c : cases) {
        // The third argument of Open chooses between plain reading and a memory-mapped file. Rows
        // and messages must be the same either way.
        for (const std::uint32_t mapped : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + (mapped != 0 ? ", mapped" : ""));
            ScratchDir dir;
            WriteText(dir / "rows.csv", c.text);
            CsvFileReader reader;
            const Result opened = reader.Open(dir / "rows.csv", CsvFileReaderOptions(), mapped);
            // A refused file says why in the result of Open, and an opened one in LeftOutRowsText.
            // The parts looked for are the same in both.
            const std::string said = opened.IsOk() ? reader.LeftOutRowsText() : opened.ToString();
            for (const std::string& part : c.said)
                EXPECT_NE(said.find(part), std::string::npos) << said;
            if (c.said.empty()) {
                EXPECT_EQ(said, "");
            }
            if (c.times.empty()) {
                EXPECT_FALSE(opened.IsOk());
                continue;
            }
            QV_ASSERT_OK(opened);
            if (!said.empty()) {
                EXPECT_NE(said.find("CSV file " + (dir / "rows.csv") + ": "), std::string::npos) << said;
            }
            std::vector<Cfg::Symbol> symbols;
            // The upload lists the data columns without the time, so symbols[0] is the column
            // whose values are compared below.
            QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
            ASSERT_FALSE(symbols.empty());
            const std::vector<Collected> rows = ReadAll(reader);
            ASSERT_EQ(rows.size(), c.times.size());
            for (std::size_t k = 0; k < rows.size(); ++k) {
                EXPECT_EQ(rows[k].timestamp, c.times[k]) << k;
                // The first data column, a 64-bit or 32-bit integer.
                std::int64_t v = 0;
                // An inferred integer column has 8 bytes and a declared DINT has 4. Copying 8
                // bytes from the narrow one would mix in the column after it.
                if (symbols[0].Size == 8) {
                    std::memcpy(&v, rows[k].image.data(), 8);
                } else {
                    std::int32_t narrow = 0;
                    std::memcpy(&narrow, rows[k].image.data(), 4);
                    v = narrow;
                }
                EXPECT_EQ(v, c.values[k]) << k;
            }
            EXPECT_EQ(reader.FirstTime(), c.times.front());
            EXPECT_EQ(reader.LastTime(), c.times.back());
            // A range from the last row with its neighbour, and a count
            // from the first, deliver the same rows.
            CollectingSink range;
            // Starts at the last row's time with neighbours asked for, so the row before comes
            // first and no row follows. If only one row reads, it comes alone.
            QV_ASSERT_OK(reader.ReadRange(c.times.back(), INT64_MAX, 1, range, true));
            ASSERT_EQ(range.samples.size(), rows.size() > 1 ? 2u : 1u);
            EXPECT_EQ(range.samples.back().timestamp, c.times.back());
            EXPECT_EQ(range.samples.back().image, rows.back().image);
            EXPECT_EQ(range.samples.front().image, rows[rows.size() > 1 ? rows.size() - 2 : 0].image);
            CollectingSink counted;
            // The count of 1000 is larger than any of these files, so the read must stop at the
            // last row and give those that read, without gaps.
            QV_ASSERT_OK(reader.ReadCount(INT64_MIN, 1000, 1, counted));
            ASSERT_EQ(counted.samples.size(), rows.size());
            for (std::size_t k = 0; k < rows.size(); ++k)
                EXPECT_EQ(counted.samples[k].image, rows[k].image) << k;
        }
    }
}

// A folder whose files hold integers in a column until a file added later
// holds reals in it: the refresh reads the column as reals in every file,
// in the same layout.
TEST(CsvFiles, AFileAddedLaterWithRealsInAnIntegerColumnRetypesItForEveryFile) {
    ScratchDir dir;
    WriteText(dir / "a.csv", "Time;A;B\n1;10;7\n2;20;8\n");
    CsvFileReader reader;
    QV_ASSERT_OK(reader.Open(dir.Path(), CsvFileReaderOptions()));
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0].TypeId, TypeId::LINT);
    // b.csv puts reals into column A, which was read as integers until now, while B stays
    // integral. The refresh has to change the type for a.csv's rows too.
    WriteText(dir / "b.csv", "Time;A;B\n3;30.25;9\n4;-4e-3;10\n");
    QV_ASSERT_OK(reader.Refresh());
    QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0].TypeId, TypeId::LREAL);
    EXPECT_EQ(symbols[1].TypeId, TypeId::LINT);
    // LINT and LREAL both take 8 bytes, so the change of type leaves the image size and the offset
    // of B as they were.
    EXPECT_EQ(reader.ImageSize(), 16u);
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), 4u);
    // The first two values come from a.csv, where they are written as integers. They must now be
    // stored as doubles, since one symbol describes the column for both files.
    const double a[] = {10, 20, 30.25, -4e-3};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        double v = 0;
        std::int64_t b = 0;
        std::memcpy(&v, rows[k].image.data(), 8);
        std::memcpy(&b, rows[k].image.data() + 8, 8);
        EXPECT_EQ(rows[k].timestamp, static_cast<std::int64_t>(k + 1));
        EXPECT_EQ(v, a[k]) << k;
        EXPECT_EQ(b, static_cast<std::int64_t>(k + 7)) << k;
    }
}

// A text column sized from the first rows takes the size of the longest
// text of every row that reads: no text is cut, and the columns after it
// move on. A folder's file added later does not change the layout: its
// longer texts are cut to the column.
TEST(CsvFiles, ATextLongerThanTheFirstRowsTextsIsReadWhole) {
    ScratchDir dir;
    std::string text = "Time;S;N\n";
    // More than 100 rows of short texts come first, so a size taken from the first rows alone
    // would be too small for the last two.
    for (int i = 1; i <= 120; ++i)
        text += std::to_string(i) + ";t" + std::to_string(i) + ";" + std::to_string(i) + "\n";
    const std::string longer(300, 'x');
    text += "121;" + longer + ";121\n122;\"" + longer + "y\";122\n";
    WriteText(dir / "a.csv", text);
    for (const std::uint32_t mapped : {0u, 1u}) {
        SCOPED_TRACE(mapped);
        CsvFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / "a.csv", CsvFileReaderOptions(), mapped));
        EXPECT_EQ(reader.LeftOutRowsText(), "");
        std::vector<Cfg::Symbol> symbols;
        QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
        ASSERT_EQ(symbols.size(), 2u);
        EXPECT_EQ(symbols[0].TypeId, TypeId::STRING);
        // The longest text has 301 characters, 300 and the "y" of the quoted row, and the closing
        // zero makes 302. N then starts at 302 and takes 8 bytes, which gives an image of 310.
        EXPECT_EQ(symbols[0].Size, 302u);
        EXPECT_EQ(symbols[1].IndexOffset, 302u);
        EXPECT_EQ(reader.ImageSize(), 310u);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 122u);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::string want = k == 120 ? longer : k == 121 ? longer + "y" : "t" + std::to_string(k + 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[k].image.data())), want) << k;
            std::int64_t n = 0;
            std::memcpy(&n, rows[k].image.data() + 302, 8);
            EXPECT_EQ(n, static_cast<std::int64_t>(k + 1)) << k;
        }
    }
    ScratchDir folder;
    WriteText(folder / "a.csv", "Time;S;N\n1;ab;1\n");
    CsvFileReader reader;
    QV_ASSERT_OK(reader.Open(folder.Path(), CsvFileReaderOptions()));
    // The file arrives after the layout was fixed at 32 + 8 = 40 bytes. The refresh keeps that
    // size, so 31 of the 300 characters remain.
    WriteText(folder / "b.csv", "Time;S;N\n2;" + longer + ";2\n");
    QV_ASSERT_OK(reader.Refresh());
    EXPECT_EQ(reader.ImageSize(), 40u);
    const std::vector<Collected> rows = ReadAll(reader);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[1].image.data())), longer.substr(0, 31));
}

TEST(CsvFiles, EveryLayoutReadsBackThroughItsUploadSidecar) {
    // The upload names the data columns only; the header may add a time
    // column in front of them.
    for (std::uint32_t kind : {1u, 2u, 3u, 4u}) {
        ScratchDir dir;
        // Four rows at three per file make two files, so the sidecar has to serve files it was not
        // written for one by one.
        CsvFileWriterOptions o = FileOptions(3);
        o.HeaderKind = kind;
        {
            CsvFileWriter writer;
            QV_ASSERT_OK(writer.OpenDirectory(dir.Path(), o));
            for (int i = 0; i < 4; ++i) {
                const Bytes image = Row(o.Symbols, i * 0.25, "n");
                QV_ASSERT_OK(writer.WriteImageSample(MemSample(image, 1000000000LL * (i + 1)), nullptr));
            }
            QV_ASSERT_OK(writer.WriteUploadSidecar(*BuildSymbolUpload(o.Symbols, nullptr)));
            QV_ASSERT_OK(writer.Close());
        }
        CsvFileReader reader;
        Result opened = reader.Open(dir.Path(), CsvFileReaderOptions());
        QV_ASSERT_OK(opened) << kind << " " << opened.ToString();
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 4u) << "layout " << kind;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rows[i].timestamp, 1000000000LL * (i + 1)) << "layout " << kind;
            // Layout 4 writes names without types, and an inferred text column would take 32
            // bytes. An image equal to the written one, with Note in 12 bytes, shows that the
            // sidecar's types were used.
            EXPECT_EQ(rows[i].image, Row(o.Symbols, i * 0.25, "n")) << "layout " << kind << " row " << i;
        }
    }
}

}  // namespace
}  // namespace QvMeasSrv::csv_test
