// CSV files against Python's csv module as the independent peer: files the
// CSV store writes are read by Python with every real value and time stamp
// compared exactly, and files Python writes in its common dialects (comma
// or tab separated, CRLF or LF line ends) are read by the library with
// exact values and times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/export_folders.h"
#include "measlib/formats/export_stores.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace csv_peer {
namespace {

using namespace FormatTesting;

constexpr std::int64_t kStart = 820540800LL * 1000000000;  // 2026-01-01 in DC time
constexpr int kRows = 300;

double RealOf(int i) { return (i - 150) / 7.0; }
float SingleOf(int i) { return static_cast<float>((i - 150) / 3.0); }
std::int32_t IntegerOf(int i) { return i == 0 ? INT32_MIN : i == 1 ? INT32_MAX : i * 1000 - 7; }

// Python recomputes every value and compares the text it reads exactly.
const char* const kStoreCheck = R"PY(
import csv, struct, sys
def single(x):
    return struct.pack('<f', x)
bad = []
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, delimiter=';'))
data = rows[2:]
for i, row in enumerate(data):
    if int(row[0]) != 820540800 * 1000000000 + i * 1000000:
        bad.append('time %d %s' % (i, row[0]))
    if float(row[1]) != (i - 150) / 7.0:
        bad.append('d %d %s' % (i, row[1]))
    if single(float(row[2])) != single((i - 150) / 3.0):
        bad.append('f %d %s' % (i, row[2]))
    n = -2147483648 if i == 0 else 2147483647 if i == 1 else i * 1000 - 7
    if int(row[3]) != n:
        bad.append('n %d %s' % (i, row[3]))
print('ROWS', len(data), 'BAD', len(bad), ' '.join(bad[:3]))
)PY";

TEST(CsvPeer, StoreFilesReadBackExactlyInPython) {
    ScratchDir dir;
    const std::string path = dir / "store.csv";
    const std::vector<Cfg::QuerySymbol> symbols = {Cfg::QuerySymbol(Cfg::Symbol("d", TypeId::LREAL, 0), 0),
                                                   Cfg::QuerySymbol(Cfg::Symbol("f", TypeId::REAL, 8), 0),
                                                   Cfg::QuerySymbol(Cfg::Symbol("n", TypeId::DINT, 12), 0)};
    {
        CsvStore store;
        CsvStoreOptions options;  // no precision chosen
        options.querySymbols = symbols;
        QV_ASSERT_OK(store.Create(path, options));
        QV_ASSERT_OK(store.Open());
        for (int i = 0; i < kRows; ++i) {
            Bytes image(16, 0);
            const double d = RealOf(i);
            const float f = SingleOf(i);
            const std::int32_t n = IntegerOf(i);
            std::memcpy(image.data(), &d, 8);
            std::memcpy(image.data() + 8, &f, 4);
            std::memcpy(image.data() + 12, &n, 4);
            QV_ASSERT_OK(store.AddSample(0, MemSample(image, kStart + i * 1000000LL)));
        }
        QV_ASSERT_OK(store.Close());
    }
    // The library's own reader gets the same values back.
    CsvStore reopened;
    QV_ASSERT_OK(reopened.OpenPath(path));
    QV_ASSERT_OK(reopened.Open());
    CollectingSink sink;
    QV_ASSERT_OK(reopened.ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0));
    ASSERT_EQ(sink.samples.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
        double d = 0;
        float f = 0;
        std::int32_t n = 0;
        std::memcpy(&d, sink.samples[i].image.data(), 8);
        std::memcpy(&f, sink.samples[i].image.data() + 8, 4);
        std::memcpy(&n, sink.samples[i].image.data() + 12, 4);
        EXPECT_EQ(d, RealOf(i)) << i;
        EXPECT_EQ(f, SingleOf(i)) << i;
        EXPECT_EQ(n, IntegerOf(i)) << i;
        EXPECT_EQ(sink.samples[i].timestamp, kStart + i * 1000000LL) << i;
    }
    // The test command installs python3; a missing one is a failure, not a skip.
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    EXPECT_EQ(RunPython(kStoreCheck, path), "ROWS 300 BAD 0 \n");
}

// Python reads every file of a folder, sorts the rows by time and compares
// each value exactly.
const char* const kFolderCheck = R"PY(
import csv, glob, os, sys
rows = []
for name in glob.glob(os.path.join(sys.argv[1], '*.csv')):
    with open(name, newline='') as f:
        rows += list(csv.reader(f, delimiter=';'))[2:]
rows.sort(key=lambda r: int(r[0]))
bad = []
for i, row in enumerate(rows):
    if int(row[0]) != 820540800 * 1000000000 + i * 10000000:
        bad.append('time %d %s' % (i, row[0]))
    if float(row[1]) != (i - 150) / 7.0:
        bad.append('d %d %s' % (i, row[1]))
    if int(row[2]) != i * 1000 - 7:
        bad.append('n %d %s' % (i, row[2]))
print('ROWS', len(rows), 'BAD', len(bad), ' '.join(bad[:3]))
)PY";

// A CSV folder of the analytics file store continued: the old and the new
// files together hold every row once, with its time and exact values.
TEST(CsvPeer, AContinuedFolderReadsWholeInPython) {
    InstallExportFolderFormats();
    const std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("d", TypeId::LREAL, 0), Cfg::Symbol("n", TypeId::DINT, 8)};
    auto image = [](int i) {
        Bytes out(12, 0);
        const double d = RealOf(i);
        const std::int32_t n = i * 1000 - 7;
        std::memcpy(out.data(), &d, 8);
        std::memcpy(out.data() + 8, &n, 4);
        return out;
    };
    ScratchDir dir;
    const std::string root = dir / "store";
    constexpr std::int64_t step = 10000000;
    constexpr int first = 7;
    constexpr int total = 23;
    {
        AlyFileStoreInfo info;
        InitAlyFileStoreInfo(info, true);
        info.settings.cycleTime = step;
        info.settings.samplesPerBuffer = 5;
        SetExportFormatDefaults(info.format, FileFormatTag::Csv);
        for (const Cfg::Symbol& s : symbols)
            info.featureSymbols.emplace_back(s, 0);
        AlyFileStore store;
        QV_ASSERT_OK(store.CreateWriter(root, info, nullptr, nullptr));
        QV_ASSERT_OK(store.Open());
        for (int i = 0; i < first; ++i)
            QV_ASSERT_OK(store.AddSample(0, MemSample(image(i), kStart + i * step)));
        QV_ASSERT_OK(store.Close());
    }
    {
        AlyFileStore store;
        QV_ASSERT_OK(store.OpenPath(root, 1, false));
        QV_ASSERT_OK(store.Open());
        for (int i = first; i < total; ++i)
            QV_ASSERT_OK(store.AddSample(0, MemSample(image(i), kStart + i * step)));
        QV_ASSERT_OK(store.Close());
    }
    // The test command installs python3; a missing one is a failure, not a skip.
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    EXPECT_EQ(RunPython(kFolderCheck, root), "ROWS 23 BAD 0 \n");
}

// Python reads every file of a folder ("<n>_<delimiter>_<line end>.csv", in
// name order) and prints its rows: fields joined by 0x1F, rows ended by
// 0x1E, files by 0x1D. Bytes are read one to one (latin-1).
const char* const kRowsOfFiles = R"PY(
import csv, glob, os, sys
out = []
for name in sorted(glob.glob(os.path.join(sys.argv[1], '*.csv'))):
    delimiter = {'comma': ',', 'semicolon': ';', 'tab': '\t', 'bar': '|'}[os.path.basename(name).split('_')[1]]
    with open(name, newline='', encoding='latin-1') as f:
        for row in csv.reader(f, delimiter=delimiter):
            out.append('\x1f'.join(row) + '\x1e')
    out.append('\x1d')
sys.stdout.buffer.write(''.join(out).encode('latin-1'))
)PY";

// Rows of every shape the tokenizer splits: fields of 0 to 20 characters
// (so separators fall anywhere in the words it scans), texts with bytes
// above 0x7F, quoted fields holding separators, quotes and line ends, both
// line ends, files with and without a line end after their last row (or
// with the first half of a CRLF line end alone). They
// are read whole from memory, a few characters at a time and without any
// buffer, and must give the rows Python's csv module gives.
TEST(CsvPeer, RowsSplitAsPythonSplitsThem) {
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    struct Dialect {
        const char* name;
        char separator;
    };
    const Dialect dialects[] = {{"comma", ','}, {"semicolon", ';'}, {"tab", '\t'}, {"bar", '|'}};
    std::mt19937 random(11);
    ScratchDir dir;
    struct File {
        std::string text, separator, newline;
    };
    std::vector<File> files;
    for (int f = 0; f < 16; ++f) {
        const Dialect& dialect = dialects[f % 4];
        const std::string newline = (f / 4) % 2 == 0 ? "\r\n" : "\n";
        const std::string separator(1, dialect.separator);
        std::string text;
        for (int r = 0; r < 60; ++r) {
            const int fields = 2 + static_cast<int>(random() % 11);
            for (int c = 0; c < fields; ++c) {
                if (c != 0)
                    text += separator;
                const unsigned kind = random() % 8;
                const std::size_t length = random() % 21;
                if (kind == 0)
                    continue;  // an empty field
                if (kind == 1) {
                    // Quoted, holding the separator, a quote and a line end.
                    text += "\"a" + separator + "\"\"b" + newline + std::string(length, 'q') + "\"";
                    continue;
                }
                for (std::size_t i = 0; i < length; ++i) {
                    if (kind == 2)
                        text += i % 2 == 0 ? "\xC3\xA4" : "\xE2\x82\xAC";
                    else if (kind == 3 && i == length / 2 && i != 0)
                        text += '"';  // a quote inside an unquoted field is kept
                    else
                        text += static_cast<char>(kind == 4 ? '-' + static_cast<char>(random() % 13)
                                                            : 'a' + static_cast<char>(random() % 26));
                }
            }
            // The last row ends with its line end, without one, or (in
            // CRLF files) with its "\r" alone, the "\n" cut off.
            if (r != 59 || f % 3 == 2)
                text += newline;
            else if (f % 3 == 1)
                text += newline.substr(0, 1);
        }
        WriteText(
            dir / (std::to_string(10 + f) + "_" + dialect.name + "_" + (newline == "\n" ? "lf" : "crlf") + ".csv"),
            text);
        files.push_back({text, separator, newline});
    }
    const std::string expected = RunPython(kRowsOfFiles, dir.Path());
    for (const std::size_t step :
         {std::size_t{1} << 30, std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, std::size_t{0}}) {
        SCOPED_TRACE(step);
        std::string ours;
        for (const File& file : files) {
            TrickleBuf in(file.text, step);
            CsvRowTokenizer tokenizer(&in);
            for (;;) {
                const Result read = tokenizer.ReadRow(file.separator, file.newline);
                if (read.Code() == ErrorCode::NoMoreData)
                    break;
                QV_ASSERT_OK(read);
                for (std::uint32_t i = 0; i < tokenizer.FieldCount(); ++i)
                    ours += std::string(i == 0 ? "" : "\x1f") + std::string(tokenizer.Field(i));
                ours += '\x1e';
            }
            ours += '\x1d';
        }
        EXPECT_EQ(ours, expected);
    }
}

// Python's csv module reads each file as strictly as it can: the rows up to
// the first it refuses (a quoted field the file ends in without closing
// it), and the number of that row; "ALL" when it reads every row.
const char* const kRowsBeforeTheFirstRefused = R"PY(
import csv, glob, os, sys
out = []
for name in sorted(glob.glob(os.path.join(sys.argv[1], '*.csv'))):
    rows = []
    with open(name, newline='', encoding='latin-1') as f:
        reader = csv.reader(f, delimiter=';', strict=True)
        try:
            for row in reader:
                rows.append(row)
            refused = 'ALL'
        except csv.Error:
            refused = str(len(rows))  # data rows: the header is the first read
    out.append(os.path.basename(name) + ' ' + refused + '\x1e' +
               '\x1e'.join('\x1f'.join(r) for r in rows[1:]) + '\x1d')
sys.stdout.buffer.write(''.join(out).encode('latin-1'))
)PY";

// A quoted field opened and never closed: in the last row (with or without
// its line end, the quote at the field's start or holding a line end), or
// in a row with rows after it, which its field would take in. The file
// reader delivers the rows Python reads before the row it refuses, and
// names that row; the stream reader fails on that row with its number.
TEST(CsvPeer, AQuotedFieldNeverClosedLeavesItsRowOutAsPythonRefusesIt) {
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    struct Case {
        const char* name;
        const char* tail;  // after rows 1 to 3
    };
    const Case cases[] = {
        {"last row, line end", "4;\"open\n"},
        {"last row, no line end", "4;\"open"},
        {"last row, only the quote", "4;\""},
        {"last row, a line end inside", "4;\"two\nlines"},
        {"last row, CRLF inside", "4;\"two\r\nlines\r\n"},
        {"last row, a doubled quote inside", "4;\"say \"\"hi\"\"\n"},
        {"rows after it", "4;\"open\n5;x\n6;y\n"},
        {"closed quotes only", "4;\"a;b\"\n5;\"c\nd\"\n"},
    };
    ScratchDir dir;
    for (std::size_t k = 0; k < std::size(cases); ++k)
        WriteText(dir / (std::to_string(10 + k) + ".csv"),
                  std::string("Time|Type:LINT;S|Type:STRING(15)\n1;a\n2;\"b;c\"\n3;\"d\ne\"\n") + cases[k].tail);
    const std::string python = RunPython(kRowsBeforeTheFirstRefused, dir.Path());
    std::string ours;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::string name = std::to_string(10 + k) + ".csv";
        CsvFileReader reader;
        QV_ASSERT_OK(reader.Open(dir / name, CsvFileReaderOptions()));
        const std::vector<Collected> rows = ReadAll(reader);
        const std::string said = reader.LeftOutRowsText();
        const bool refused = !said.empty();
        ours += name + " " + (refused ? std::to_string(rows.size() + 1) : std::string("ALL")) + "\x1e";
        for (std::size_t r = 0; r < rows.size(); ++r)
            ours += (r == 0 ? "" : "\x1e") + std::to_string(rows[r].timestamp) + "\x1f" +
                    std::string(reinterpret_cast<const char*>(rows[r].image.data()));
        ours += "\x1d";
        if (refused) {
            EXPECT_NE(said.find("row " + std::to_string(rows.size() + 1) + " does not read and is left out"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("Unterminated quoted field at end of stream."), std::string::npos) << said;
            EXPECT_EQ(reader.LastTime(), rows.back().timestamp);
            // The stream reader alone fails on that row, once, then ends.
            std::stringbuf in(ReadText(dir / name), std::ios::in);
            CsvStreamReader stream{CsvFileReaderOptions()};
            QV_ASSERT_OK(stream.Init(&in, 0));
            for (std::size_t r = 0; r < rows.size(); ++r)
                QV_ASSERT_OK(stream.Next());
            const ResultOr<bool> failed = stream.Next();
            ASSERT_FALSE(failed.IsOk());
            EXPECT_NE(failed.GetResult().ToString().find("Failed to parse row " + std::to_string(rows.size() + 1) +
                                                         ". Unterminated quoted field at end of stream."),
                      std::string::npos)
                << failed.GetResult().ToString();
            const ResultOr<bool> after = stream.Next();
            QV_ASSERT_OK(after);
            EXPECT_FALSE(*after);
        }
    }
    EXPECT_EQ(ours, python);
}

// Python writes a file in a dialect given as "delimiter|line end".
const char* const kPeerWrite = R"PY(
import csv, sys
path, delimiter, ending = sys.argv[1].split('|')
ending = {'crlf': '\r\n', 'lf': '\n'}[ending]
delimiter = {'comma': ',', 'tab': '\t', 'semicolon': ';'}[delimiter]
with open(path, 'w', newline='') as f:
    w = csv.writer(f, delimiter=delimiter, lineterminator=ending)
    w.writerow(['time', 'd', 'n', 'label'])
    for i in range(200):
        w.writerow([820540800 * 1000000000 + i * 1000000 + (i % 7) * 13, repr((i - 100) / 7.0),
                    i * 1000 - 7, 'row %d' % i])
print('WROTE')
)PY";

TEST(CsvPeer, FilesOfCommonToolsReadWithTheirDialect) {
    // The test command installs python3; a missing one is a failure, not a skip.
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    const std::vector<std::string> dialects = {"comma|crlf", "comma|lf", "tab|crlf", "semicolon|crlf"};
    for (const std::string& dialect : dialects) {
        SCOPED_TRACE(dialect);
        ScratchDir dir;
        const std::string path = dir / "peer.csv";
        ASSERT_EQ(RunPython(kPeerWrite, path + "|" + dialect), "WROTE\n");
        CsvFileReader reader;
        QV_ASSERT_OK(reader.Open(path, CsvFileReaderOptions(), 0, 0));
        std::vector<Cfg::Symbol> symbols;
        QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
        ASSERT_EQ(symbols.size(), 3u);
        EXPECT_EQ(symbols[0].Name, "d");
        EXPECT_EQ(symbols[0].TypeId, TypeId::LREAL);
        EXPECT_EQ(symbols[1].Name, "n");
        EXPECT_EQ(symbols[1].TypeId, TypeId::LINT);
        EXPECT_EQ(symbols[2].Name, "label");
        EXPECT_EQ(symbols[2].TypeId, TypeId::STRING);
        const std::vector<Collected> rows = ReadAll(reader);
        ASSERT_EQ(rows.size(), 200u);
        for (int i = 0; i < 200; ++i) {
            SCOPED_TRACE(i);
            double d = 0;
            std::int64_t n = 0;
            std::memcpy(&d, rows[i].image.data() + symbols[0].IndexOffset, 8);
            std::memcpy(&n, rows[i].image.data() + symbols[1].IndexOffset, 8);
            const std::string label(reinterpret_cast<const char*>(rows[i].image.data() + symbols[2].IndexOffset));
            EXPECT_EQ(d, (i - 100) / 7.0);
            EXPECT_EQ(n, i * 1000 - 7);
            EXPECT_EQ(label, "row " + std::to_string(i));
            EXPECT_EQ(rows[i].timestamp, kStart + i * 1000000LL + (i % 7) * 13);
        }
    }
}

// Python writes numbers in the forms programs write them (fixed, shortest,
// exponent, signed, zero-padded, whole, more than 15 digits, 64-bit
// integers of every length) into narrow, wide and integer files, with the
// value it reads from each text as a hex float beside; a mixed file holds
// reals, texts with separators, quotes, blanks, line ends and non-ASCII
// characters, booleans and integers, quoted as Python quotes them in each
// of its quoting modes, beside what Python's csv reads back from it. Every
// value and time the library reads is that value bit for bit, through plain
// and mapped input and rows that straddle the input's blocks.
const char* const kNumberForms = R"PY(
import csv, struct, sys
path, delimiter, ending, shape = sys.argv[1].split('|')
ending = {'crlf': '\r\n', 'lf': '\n'}[ending]
delimiter = {'comma': ',', 'tab': '\t', 'semicolon': ';'}[delimiter]
def real(i, c):
    x = (i - 1500) / 7.0 + c * 0.25
    forms = ['%.3f' % x, repr(x), '%.6g' % x, '%+.2f' % x, '%.3e' % x, '%.0f' % x, '%010.4f' % x,
             '%.15g' % x, '%.1E' % x, str(int(x)), '-0.000', '%.20f' % x, '0.%s' % ('1' * 14)]
    return forms[(i * 31 + c * 17) % len(forms)]
def integer(i, c):
    n = (i * 7919 + c * 104729) % 19 + 1
    v = int('9' * n) if n < 19 else 9223372036854775807
    v = v - i if v > i else v
    return ('-' if (i + c) % 3 == 0 else '+' if (i + c) % 5 == 0 else '') + str(v)
typed = [('SINT', -128, 127), ('INT', -32768, 32767), ('DINT', -2**31, 2**31 - 1), ('USINT', 0, 255),
         ('UINT', 0, 65535), ('UDINT', 0, 2**32 - 1), ('ULINT', 0, 10**18 - 1), ('REAL', 0, 0)]
def typed_text(i, c):
    name, low, high = typed[c]
    if name == 'REAL':
        return real(i, c)
    v = [low, high, 0, low + i, high - i, (low + high) // 2 + i * 7][i % 6]
    v = max(low, min(high, v))
    return ('+' if i % 11 == 0 and v >= 0 else '') + str(v)
def single(x):
    return struct.unpack('<f', struct.pack('<f', float(x)))[0].hex()
pieces = ['plain', 'a,b', 'say "hi"', '  padded ', '\u00e4\u20ac', 'semi;colon', 'tab\there', 'x', '"quoted"', 'end"',
          'line\nend']
def mixed(i):
    label = pieces[(i * 7) % len(pieces)] + str(i % 10)
    return [real(i, 0), label, i % 3 == 0, (i * 7919) % 2**31 - 2**30]
if shape == 'mixed':
    quoting = {',': csv.QUOTE_MINIMAL, '\t': csv.QUOTE_ALL, ';': csv.QUOTE_NONNUMERIC}[delimiter]
    with open(path, 'w', newline='', encoding='utf-8') as f:
        w = csv.writer(f, delimiter=delimiter, lineterminator=ending, quoting=quoting)
        w.writerow(['time|Type:LINT', 'v|Type:LREAL', 'label|Type:STRING(40)', 'on|Type:BOOL', 'n|Type:DINT'])
        for i in range(3000):
            w.writerow([820540800 * 1000000000 + i * 1000000] + mixed(i))
    with open(path, newline='', encoding='utf-8') as f, open(path + '.expected', 'w') as e:
        for r in list(csv.reader(f, delimiter=delimiter))[1:]:
            e.write(' '.join([r[0], float(r[1]).hex(), r[2].encode('utf-8').hex(), '1' if r[3] == 'True' else '0',
                              str(int(r[4]))]) + '\n')
    print('WROTE')
    sys.exit(0)
columns = {'narrow': 1, 'wide': 40, 'ints': 4, 'typed': len(typed)}[shape]
with open(path, 'w', newline='') as f, open(path + '.expected', 'w') as e:
    w = csv.writer(f, delimiter=delimiter, lineterminator=ending)
    if shape == 'typed':
        w.writerow(['time|Type:LINT'] + ['c%d|Type:%s' % (c, typed[c][0]) for c in range(columns)])
    else:
        w.writerow(['time'] + ['c%d' % c for c in range(columns)])
    for i in range(3000):
        t = 820540800 * 1000000000 + i * 1000000 + (i % 7) * 13
        make = typed_text if shape == 'typed' else integer if shape == 'ints' else real
        texts = [make(i, c) for c in range(columns)]
        w.writerow([t] + texts)
        if shape == 'typed':
            values = [single(x) if typed[c][0] == 'REAL' else str(int(x)) for c, x in enumerate(texts)]
        else:
            values = [str(int(x)) if shape == 'ints' else float(x).hex() for x in texts]
        e.write(' '.join([str(t)] + values) + '\n')
print('WROTE')
)PY";

TEST(CsvPeer, NumbersOfEveryFormReadAsPythonReadsThem) {
    // The test command installs python3; a missing one is a failure, not a skip.
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    for (const char* shape : {"narrow", "wide", "ints", "typed", "mixed"}) {
        for (const char* dialect : {"comma|crlf", "tab|lf", "semicolon|crlf"}) {
            ScratchDir dir;
            const std::string path = dir / "forms.csv";
            ASSERT_EQ(RunPython(kNumberForms, path + "|" + dialect + "|" + shape), "WROTE\n");
            std::vector<std::vector<std::string>> expected;
            {
                std::istringstream lines(ReadText(path + ".expected"));
                for (std::string line; std::getline(lines, line);) {
                    std::istringstream words(line);
                    expected.emplace_back(std::istream_iterator<std::string>(words),
                                          std::istream_iterator<std::string>());
                }
            }
            ASSERT_EQ(expected.size(), 3000u);
            const bool integers = std::string(shape) == "ints";
            const bool typed = std::string(shape) == "typed";
            const bool mixed = std::string(shape) == "mixed";
            for (const std::uint32_t mapped : {0u, 1u}) {
                SCOPED_TRACE(std::string(shape) + " " + dialect + (mapped != 0 ? " mapped" : " plain"));
                CsvFileReader reader;
                QV_ASSERT_OK(reader.Open(path, CsvFileReaderOptions(), mapped, 0));
                std::vector<Cfg::Symbol> symbols;
                QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
                ASSERT_EQ(symbols.size() + 1, expected[0].size());
                const std::vector<Collected> rows = ReadAll(reader);
                ASSERT_EQ(rows.size(), expected.size());
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    if (rows[i].timestamp != std::strtoll(expected[i][0].c_str(), nullptr, 10))
                        ++wrong;
                    for (std::size_t c = 0; c < symbols.size(); ++c) {
                        const TypeId type = symbols[c].TypeId;
                        static const TypeId kTyped[] = {TypeId::SINT, TypeId::INT,   TypeId::DINT,  TypeId::USINT,
                                                        TypeId::UINT, TypeId::UDINT, TypeId::ULINT, TypeId::REAL};
                        static const TypeId kMixed[] = {TypeId::LREAL, TypeId::STRING, TypeId::BOOL, TypeId::DINT};
                        ASSERT_EQ(type, mixed      ? kMixed[c]
                                        : typed    ? kTyped[c]
                                        : integers ? TypeId::LINT
                                                   : TypeId::LREAL);
                        const std::string& text = expected[i][c + 1];
                        const std::uint8_t* slot = rows[i].image.data() + symbols[c].IndexOffset;
                        if (type == TypeId::STRING) {
                            // Python's text, its UTF-8 bytes in hex; ours ends at its NUL.
                            std::string want;
                            for (std::size_t k = 0; k + 1 < text.size(); k += 2)
                                want += static_cast<char>(std::stoi(text.substr(k, 2), nullptr, 16));
                            if (std::string(reinterpret_cast<const char*>(slot)) != want && ++wrong <= 3)
                                ADD_FAILURE() << "row " << i << " column " << c << ": " << want;
                            continue;
                        }
                        if (type == TypeId::BOOL) {
                            if (slot[0] != (text == "1" ? 1 : 0) && ++wrong <= 3)
                                ADD_FAILURE() << "row " << i << " column " << c << ": " << text;
                            continue;
                        }
                        // The value's bytes as the type stores them (little-endian).
                        std::uint64_t want = 0, got = 0;
                        const std::size_t bytes = TypeIdSize(type);
                        if (type == TypeId::REAL) {
                            const float v = static_cast<float>(std::strtod(text.c_str(), nullptr));
                            std::memcpy(&want, &v, 4);
                        } else if (type == TypeId::LREAL) {
                            const double v = std::strtod(text.c_str(), nullptr);
                            std::memcpy(&want, &v, 8);
                        } else {
                            const std::int64_t v = std::strtoll(text.c_str(), nullptr, 10);
                            std::memcpy(&want, &v, bytes);
                        }
                        std::memcpy(&got, slot, bytes);
                        if (got != want && ++wrong <= 3)
                            ADD_FAILURE() << "row " << i << " column " << c << ": " << text;
                    }
                }
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}

// Python writes files whose first rows hold only integers in some columns
// and later rows reals (as "%.6g" prints them), integers beyond 64 bits, or
// a row with a text, and reads every row back with float(): a row that
// reads there reads here, each column is a real when any row that reads
// holds a real in it (or an integer beyond 64 bits), and every value is
// Python's, bit for bit. The case "folder" writes two files, the second
// holding the reals, read as one folder.
const char* const kLaterReals = R"PY(
import csv, os, sys
path, delimiter, ending, shape = sys.argv[1].split('|')
ending = {'crlf': '\r\n', 'lf': '\n'}[ending]
delimiter = {'comma': ',', 'tab': '\t', 'semicolon': ';'}[delimiter]
rows = 1000
def field(i, c):
    x = (i - 400) * 1.37 + c
    n = (i * 7919 + c * 104729) % 200001 - 100000
    if c == 0:  # integers up to row 150, then reals
        return str(n) if i < 150 else '%.6g' % x
    if c == 1:  # integers only
        return str(n)
    if c == 2:  # reals only
        return '%.6g' % (x / 3.0)
    if c == 3:  # integers for exactly the first rows typed from, then reals
        return str(n) if i < 100 else '%.6g' % (x * 1000.0)
    if c == 4:  # one integer beyond 64 bits late, as far as the shape puts it
        late = {'early': 3, 'folder': 10**9}.get(shape, 600)
        return '123456789012345678901' if i == late else str(n)
    if c == 5:  # one real in the last row only
        return '%.6g' % (x + 0.5) if i == rows - 1 else str(n)
    return str(n)
def text(i, c):
    if shape == 'text' and c == 1 and i in (120, 700):
        return 'n/a'
    if shape == 'text' and c == 0 and i == 300:
        return 'x1.5'
    return field(i, c)
columns = 7
header = ['time'] + ['c%d' % c for c in range(columns)]
table = [[str(820540800 * 1000000000 + i * 1000000)] + [text(i, c) for c in range(columns)] for i in range(rows)]
if shape == 'folder':
    os.mkdir(path)
    parts = [(os.path.join(path, 'a.csv'), table[:500]), (os.path.join(path, 'b.csv'), table[500:])]
    # The reals of column 0 in the second file only.
    for r in table[:500]:
        r[1] = str(int(float(r[1])))
else:
    parts = [(path, table)]
for name, part in parts:
    with open(name, 'w', newline='') as f:
        w = csv.writer(f, delimiter=delimiter, lineterminator=ending)
        w.writerow(header)
        w.writerows(part)
read = []
left = []
n = 0
for name, _ in parts:
    with open(name, newline='') as f:
        for r in list(csv.reader(f, delimiter=delimiter))[1:]:
            n += 1
            try:
                [float(x) for x in r[1:]]
                read.append(r)
            except ValueError:
                left.append(str(n))
def whole(x):
    try:
        return -2**63 <= int(x) < 2**63
    except ValueError:
        return False
kinds = ['i' if all(whole(r[c]) for r in read) else 'r' for c in range(1, columns + 1)]
with open(path.rstrip('/') + '.expected', 'w') as e:
    e.write(' '.join(['KINDS'] + kinds) + '\n')
    e.write(' '.join(['LEFT'] + left) + '\n')
    for r in read:
        e.write(' '.join([r[0]] + [str(int(r[c + 1])) if k == 'i' else float(r[c + 1]).hex()
                                   for c, k in enumerate(kinds)]) + '\n')
print('WROTE')
)PY";

TEST(CsvPeer, AColumnOfIntegersInItsFirstRowsHoldingRealsLaterReadsAsRealsAsPythonReadsIt) {
    // The test command installs python3; a missing one is a failure, not a skip.
    ASSERT_TRUE(HavePython()) << "python3 is missing: run scripts/install-deps.sh";
    struct Case {
        const char* shape;
        const char* dialect;
    };
    const Case cases[] = {
        {"late", "tab|lf"},   {"late", "comma|crlf"}, {"early", "semicolon|lf"},
        {"text", "tab|crlf"}, {"folder", "tab|lf"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = dir / (std::string(c.shape) == "folder" ? "parts" : "later.csv");
        ASSERT_EQ(RunPython(kLaterReals, path + "|" + c.dialect + "|" + c.shape), "WROTE\n");
        std::vector<std::vector<std::string>> expected;
        {
            std::istringstream lines(ReadText(path + ".expected"));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                expected.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
            }
        }
        ASSERT_GE(expected.size(), 3u);
        const std::vector<std::string> kinds(expected[0].begin() + 1, expected[0].end());
        const std::vector<std::string> left(expected[1].begin() + 1, expected[1].end());
        expected.erase(expected.begin(), expected.begin() + 2);
        for (const std::uint32_t mapped : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.shape) + " " + c.dialect + (mapped != 0 ? " mapped" : " plain"));
            CsvFileReader reader;
            QV_ASSERT_OK(reader.Open(path, CsvFileReaderOptions(), mapped, 0));
            const std::string said = reader.LeftOutRowsText();
            if (left.empty()) {
                EXPECT_EQ(said, "");
            } else {
                std::string rows;
                for (std::size_t k = 0; k < left.size(); ++k)
                    rows += (k == 0 ? "" : ", ") + left[k];
                EXPECT_NE(said.find((left.size() == 1 ? "row " : "rows ") + rows), std::string::npos) << said;
            }
            std::vector<Cfg::Symbol> symbols;
            QV_ASSERT_OK(UploadToSymbols(reader.GetSymbolUpload(), symbols));
            ASSERT_EQ(symbols.size(), kinds.size());
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                EXPECT_EQ(symbols[k].TypeId, kinds[k] == "i" ? TypeId::LINT : TypeId::LREAL) << symbols[k].Name;
                EXPECT_EQ(symbols[k].IndexOffset, 8 * k);
            }
            const std::vector<Collected> rows = ReadAll(reader);
            ASSERT_EQ(rows.size(), expected.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].timestamp != std::strtoll(expected[i][0].c_str(), nullptr, 10) && ++wrong <= 3)
                    ADD_FAILURE() << "row " << i << " time";
                for (std::size_t k = 0; k < kinds.size(); ++k) {
                    const std::string& text = expected[i][k + 1];
                    std::uint64_t want = 0, got = 0;
                    if (kinds[k] == "i") {
                        const std::int64_t v = std::strtoll(text.c_str(), nullptr, 10);
                        std::memcpy(&want, &v, 8);
                    } else {
                        const double v = std::strtod(text.c_str(), nullptr);
                        std::memcpy(&want, &v, 8);
                    }
                    std::memcpy(&got, rows[i].image.data() + 8 * k, 8);
                    if (got != want && ++wrong <= 3)
                        ADD_FAILURE() << "row " << i << " column " << k << ": " << text;
                }
            }
            EXPECT_EQ(wrong, 0u);
            // A count from the first row and a range from the last row with
            // its neighbour deliver the same images.
            CollectingSink counted;
            QV_ASSERT_OK(reader.ReadCount(INT64_MIN, static_cast<std::uint32_t>(rows.size()), 1, counted));
            ASSERT_EQ(counted.samples.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (counted.samples[i].image != rows[i].image && ++wrong <= 3)
                    ADD_FAILURE() << "counted row " << i;
            CollectingSink range;
            QV_ASSERT_OK(reader.ReadRange(rows.back().timestamp, INT64_MAX, 1, range, true));
            ASSERT_EQ(range.samples.size(), 2u);
            EXPECT_EQ(range.samples.front().image, rows[rows.size() - 2].image);
            EXPECT_EQ(range.samples.back().image, rows.back().image);
        }
    }
}

}  // namespace
}  // namespace csv_peer
}  // namespace QvMeasSrv
