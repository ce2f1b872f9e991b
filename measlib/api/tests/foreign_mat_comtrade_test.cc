// MAT files written by GNU Octave and C37.111 files written by hand, kept in
// the formats' test data with what the writing program (or the named peer)
// reads back (`<file>.expected.json`, see the folder's README), read through
// the C API: every value and time equals the peer's, a variable the samples
// do not hold is named to the caller's logger, and a file the library cannot
// read is refused with the reason. The JSON is flattened by the system's
// Python (its json module only).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QvQuantix.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/scratch_dir.h"

namespace foreign_mat_comtrade_test {
namespace {

namespace fs = std::filesystem;

// Flatten puts this path between single quotes in a shell command, so a folder whose name holds a
// single quote would break that command. The tests append "/mat/" or "/comtrade/" and a file name
// to it.
const std::string kFolder = QV_FOREIGN_FILES_DIR;

// One line per item: "M file" then "V name class dims..." and "D values"
// (column-major, complex as real and imaginary part, NaN as nan); "C cfg
// analogs statuses samples", "T" DC times in ns (UTC, since 2000), "A" and
// "S" the values of each analog and status channel.
const char* const kFlatten = R"PY(
import json, os, sys, datetime, re
root = sys.argv[1]
def num(x):
    if x == 'NaN': return 'nan'
    if isinstance(x, float): return repr(x)
    return str(x)
def vals(v):
    assert len(v['values']) == v['count'], 'values are not all listed'
    return v['values']
for name in sorted(os.listdir(os.path.join(root, 'mat'))):
    if not name.endswith('.expected.json'): continue
    j = json.load(open(os.path.join(root, 'mat', name), encoding='utf-8'))
    print('M', j['file'], j['format'].replace(' ', '_'))
    for v in j['variables']:
        print('V', v['name'], v['class'], *v['shape'])
        if 'values' in v:
            flat = []
            for x in vals(v['values']):
                flat += x if isinstance(x, list) else [x]
            print('D', *[num(x) for x in flat])
epoch = datetime.datetime(2000, 1, 1)
def zone(code):
    code = str(code)
    m = re.fullmatch(r'([+-]?)(\d+)(?:h(\d+))?', code.strip())
    if not m or code.strip() in ('', 'x'): return 0
    s = -1 if m.group(1) == '-' else 1
    return s * (int(m.group(2)) * 3600 + int(m.group(3) or 0) * 60)
for name in sorted(os.listdir(os.path.join(root, 'comtrade'))):
    if not name.endswith('.expected.json'): continue
    j = json.load(open(os.path.join(root, 'comtrade', name), encoding='utf-8'))
    cfg = [f for f in j['files'] if f.endswith('.cfg')][0]
    start = datetime.datetime.fromisoformat(j['start_timestamp'])
    start_ns = ((start - epoch) // datetime.timedelta(microseconds=1)) * 1000
    if any('nanoseconds' in w for w in j['reader_warnings']):
        # The peer truncates a nine-digit start to microseconds (README):
        # the digits below the microsecond come from the configuration.
        lines = open(os.path.join(root, 'comtrade', cfg), encoding='ascii').read().splitlines()
        frac = [l for l in lines if re.match(r'\d\d/\d\d/\d{4},', l)][0].split('.')[-1]
        start_ns += int(frac[6:9])
    start_ns -= zone(j['time_code']) * 1000000000
    if j['nrates'] > 1:
        # The peer does not accumulate the times across rates (README): the
        # stamps written, in microseconds, do.
        rel = [t * 1000 for t in vals(j['as_written']['dat_timestamps'])]
    else:
        rel = [round(t * 1e9) for t in vals(j['time_s'])]
    print('C', cfg, len(j['analog']), len(j['status']), j['total_samples'])
    print('T', *[start_ns + r for r in rel])
    for a in j['analog']:
        print('A', *[num(x) for x in vals(a['values'])])
    for s in j['status']:
        print('S', *[num(x) for x in vals(s['values'])])
print('END')
)PY";

// Writes kFlatten to a temporary script, runs it over kFolder and returns what it prints. The
// process id in the script's name keeps test processes that run side by side from overwriting each
// other's script. If the script cannot be written or started the result is empty, which SetUp
// detects by the missing END line.
std::string Flatten() {
    fs::path script = fs::temp_directory_path() / ("qv_foreign_flatten_" + std::to_string(::getpid()) + ".py");
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        if (f == nullptr)
            return std::string();
        std::fputs(kFlatten, f);
        // Closing flushes the buffered text; without it the interpreter could open an incomplete
        // script.
        std::fclose(f);
    }
    // Standard error joins the output, so a Python traceback lands in the returned text and SetUp
    // can show it.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + kFolder + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) != 0)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    // The script can go now: pclose has waited for the interpreter to end.
    fs::remove(script);
    return out;
}

// Splits at white space, so a field with a blank inside would become two. That is why kFlatten
// turns the blanks of the format name into underscores and the MAT test compares with
// "MAT_level_4".
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// "nan" is the spelling that num() in kFlatten prints. Other floats are printed with repr, whose
// digits strtod turns back into the same double, so values can be compared without a tolerance.
double Real(const std::string& text) { return text == "nan" ? std::nan("") : std::strtod(text.c_str(), nullptr); }

// NaN compares unequal to itself, so two NaNs need their own case; other values must match
// exactly.
bool SameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// What the caller's logger receives while a file opens.
std::mutex g_logLock;
std::string g_log;
// The lock keeps a text and its newline together should two threads log at once.
void CaptureLog(const char* text) {
    std::lock_guard<std::mutex> hold(g_logLock);
    g_log += text;
    g_log += "\n";
}

// length goes in as the capacity of the buffer. The buffer starts zeroed, so the result is an
// empty string if nothing is written to it.
std::string LastError() {
    int32_t code = 0;
    char text[2048] = {};
    int32_t length = sizeof text;
    QvQuantix_LastError(&code, text, &length);
    return text;
}

// One V line with the D line that may follow it. The values stay text until SameValue knows the
// channel's type, which keeps 64-bit integers exact. They are empty if the expectations list no
// values for the variable.
struct MatVar {
    std::string name;
    std::string cls;
    std::vector<std::uint64_t> shape;
    std::vector<std::string> values;
    std::uint64_t Rows() const { return shape.empty() ? 0 : shape[0]; }
    // Folds the dimensions after the first into one count: a shape of 4 x 3 x 2 has 4 rows and 6
    // columns. With one dimension the product is empty and the result is 1.
    std::uint64_t Columns() const {
        std::uint64_t c = 1;
        for (std::size_t k = 1; k < shape.size(); ++k)
            c *= shape[k];
        return c;
    }
};

struct MatFile {
    std::string name;
    std::string format;
    std::vector<MatVar> vars;
};

// One C line and the T, A and S lines after it. analog and status are indexed by channel first and
// by sample second, so analog[2][5] is the sixth sample of the third analog channel.
struct ComtradeFile {
    std::string cfg;
    std::size_t analogs = 0;
    std::size_t statuses = 0;
    std::size_t samples = 0;
    std::vector<std::int64_t> times;
    std::vector<std::vector<std::string>> analog;
    std::vector<std::vector<std::string>> status;
};

// Rebuilds the files from the flattened lines. A line belongs to the item opened last: V to the
// last M, D to the last V, and T, A and S to the last C. The script must therefore print them in
// that order, since back() needs an element to be there.
void Parse(const std::string& text, std::vector<MatFile>& mats, std::vector<ComtradeFile>& cts) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> w = Words(line);
        if (w.empty())
            continue;
        // With the tag gone, w holds just the fields, so D, A and S lines can be moved into place
        // whole.
        w.erase(w.begin());
        const char tag = line[0];
        // Skips the closing END line, and also a tag without fields: the lone "D" of an empty
        // variable leaves its values empty.
        if (line.size() < 2 || line[1] != ' ')
            continue;
        if (tag == 'M') {
            // at() throws when a field is missing, which fails the test instead of reading past
            // the end.
            mats.push_back({w.at(0), w.at(1), {}});
        } else if (tag == 'V') {
            MatVar v{w.at(0), w.at(1), {}, {}};
            // The first two fields are the name and the class; the dimensions start at the third.
            for (std::size_t k = 2; k < w.size(); ++k)
                v.shape.push_back(std::stoull(w[k]));
            mats.back().vars.push_back(std::move(v));
        } else if (tag == 'D') {
            mats.back().vars.back().values = std::move(w);
        } else if (tag == 'C') {
            ComtradeFile c;
            c.cfg = w.at(0);
            c.analogs = std::stoul(w.at(1));
            c.statuses = std::stoul(w.at(2));
            c.samples = std::stoul(w.at(3));
            cts.push_back(std::move(c));
        } else if (tag == 'T') {
            for (const std::string& t : w)
                cts.back().times.push_back(std::stoll(t));
        } else if (tag == 'A') {
            cts.back().analog.push_back(std::move(w));
        } else if (tag == 'S') {
            cts.back().status.push_back(std::move(w));
        }
    }
}

// A value of the channel's type as the peer's text would give it.
bool SameValue(QvMeasSrv::TypeId type, const std::uint8_t* p, const std::string& peer) {
    using QvMeasSrv::TypeId;
    // The argument serves just to select the type; its value is overwritten from the image. memcpy
    // is used because p need not be aligned for that type.
    auto integer = [&](auto v) {
        std::memcpy(&v, p, sizeof v);
        // Signed and unsigned values are parsed apart because 18446744073709551615, the largest
        // ULINT, is out of range for stoll, which would throw.
        if constexpr (std::is_signed_v<decltype(v)>)
            return static_cast<long long>(v) == std::stoll(peer);
        else
            return static_cast<unsigned long long>(v) == std::stoull(peer);
    };
    switch (type) {
        case TypeId::LREAL: {
            double v;
            std::memcpy(&v, p, 8);
            return SameReal(v, Real(peer));
        }
        case TypeId::REAL: {
            float v;
            std::memcpy(&v, p, 4);
            // The peer's number is narrowed to float first. A stored 0.1f widens to
            // 0.10000000149011612, which differs from the double 0.1, while both narrow to the
            // same float.
            return SameReal(v, static_cast<float>(Real(peer)));
        }
        case TypeId::SINT: return integer(std::int8_t{});
        case TypeId::USINT: return integer(std::uint8_t{});
        case TypeId::INT: return integer(std::int16_t{});
        case TypeId::UINT: return integer(std::uint16_t{});
        case TypeId::DINT: return integer(std::int32_t{});
        case TypeId::UDINT: return integer(std::uint32_t{});
        case TypeId::LINT: return integer(std::int64_t{});
        case TypeId::ULINT: return integer(std::uint64_t{});
        // A type without a case counts as a mismatch, so it fails the test instead of passing
        // unchecked. Complex channels get here as LREAL, one part at a time.
        default: return false;
    }
}

// Runs the script and parses its output anew for each test, so both tests start from the full
// lists of expectations.
class ForeignFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // scripts/install-deps.sh installs python3: without it the setup is broken.
        ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "python3 is not installed (scripts/install-deps.sh)";
        const std::string flat = Flatten();
        // END is the last thing the script prints. If it is missing the script stopped early, and
        // the start of its output, traceback included, becomes the failure message. A failed
        // ASSERT here keeps the test body from running on partial lists.
        ASSERT_NE(flat.find("\nEND"), std::string::npos) << flat.substr(0, 2000);
        Parse(flat, mats_, cts_);
        QvQuantix_RegisterLogger(CaptureLog);
    }
    void TearDown() override { QvQuantix_RegisterLogger(nullptr); }

    std::vector<MatFile> mats_;
    std::vector<ComtradeFile> cts_;
};

// Reads each file to its end and closes the reader first, then matches the channels with Octave's
// variables, and last checks that a variable was either read in full or named in the log.
TEST_F(ForeignFilesTest, OctaveMatFilesReadAsOctaveWroteThemOrNameWhatTheyLeaveOut) {
    // The fixed count makes a lost file fail; a loop over an empty list would pass without
    // checking anything.
    ASSERT_EQ(mats_.size(), 5u);
    for (const MatFile& m : mats_) {
        SCOPED_TRACE(m.name);
        // Otherwise a name logged for an earlier file could satisfy the search at the end of this
        // one.
        g_log.clear();
        void* reader = nullptr;
        const int32_t opened = QvQuantix_Internal_MatFileReaderOpen((kFolder + "/mat/" + m.name).c_str(), &reader);
        if (m.format == "MAT_level_4") {
            // Level 4 is not read (formats README): refused as such.
            EXPECT_NE(opened, 0);
            EXPECT_NE(LastError().find("MAT v4 format is not supported."), std::string::npos) << LastError();
            continue;
        }
        ASSERT_EQ(opened, 0) << LastError();
        const void* qsx = nullptr;
        uint32_t qsxSize = 0;
        ASSERT_EQ(QvQuantix_Internal_MatFileReaderGetQsx(reader, &qsx, &qsxSize), 0);
        // The copy lives until the end of the loop body, past the closing of the reader.
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(qsx),
                                       static_cast<const std::uint8_t*>(qsx) + qsxSize);
        QvKpw::SymbolAndTypeUpload upload;
        ASSERT_TRUE(upload.Assign(copy.data(), copy.size(), true));
        std::vector<QvMeasSrv::Cfg::Symbol> symbols;
        ASSERT_TRUE(QvMeasSrv::UploadToSymbols(upload, symbols).IsOk());
        std::vector<std::vector<std::uint8_t>> images;
        std::vector<int64_t> times;
        uint8_t more = 0;
        // An error code ends the loop just as the end of the file does. The number of samples
        // checked further down reveals a read that stopped early.
        while (QvQuantix_Internal_MatFileReaderMoveNext(reader, &more) == 0 && more != 0) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            int64_t t = 0;
            ASSERT_EQ(QvQuantix_Internal_MatFileReaderGetSample(reader, 0, &data, &bytes, &t), 0);
            // The bytes are copied because they are compared after the reader has moved on and
            // been closed.
            images.emplace_back(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
            times.push_back(t);
        }
        ASSERT_EQ(QvQuantix_Internal_MatFileReaderClose(reader), 0);
        // Elements compared so far for each variable, summed over the channels it was split into.
        std::map<std::string, std::uint64_t> covered;
        for (const QvMeasSrv::Cfg::Symbol& s : symbols) {
            SCOPED_TRACE(s.Name);
            const MatVar* var = nullptr;
            std::uint64_t column = 0;
            for (const MatVar& v : m.vars) {
                if (v.name == s.Name)
                    var = &v;
                else if (s.Name.rfind(v.name + "_col", 0) == 0) {
                    // A matrix column is a channel named with a number from 1: "m_col3" belongs to
                    // variable "m", and the text after the four characters of "_col" gives column
                    // index 2.
                    var = &v;
                    column = std::stoull(s.Name.substr(v.name.size() + 4)) - 1;
                }
                if (var != nullptr)
                    break;
            }
            ASSERT_NE(var, nullptr) << "a channel of no variable";
            // In a row or column vector each element is a sample; in a matrix each row is one. So
            // 1 x 5 and 5 x 1 give 5 samples on one channel, and 5 x 3 gives 5 samples on three
            // channels.
            const bool isVector = var->Rows() == 1 || var->Columns() == 1;
            ASSERT_EQ(images.size(), isVector ? var->Rows() * var->Columns() : var->Rows()) << "read in part";
            const std::uint32_t at = QvMeasSrv::SymbolByteOffset(s);
            const bool isComplex = s.TypeId == QvMeasSrv::TypeId::LCOMPLEX;
            for (std::size_t i = 0; i < images.size(); ++i) {
                // The values are listed column by column: with 4 rows, column index 2 and sample 1
                // the element is 4 * 2 + 1 = 9.
                const std::uint64_t element = isVector ? i : var->Rows() * column + i;
                for (int part = 0; part < (isComplex ? 2 : 1); ++part) {
                    // A complex element takes two entries, real then imaginary: element 9 is at 18
                    // and 19. In the image the imaginary part lies 8 bytes after the real one.
                    const std::uint64_t k = isComplex ? 2 * element + part : element;
                    ASSERT_LT(k, var->values.size());
                    ASSERT_TRUE(SameValue(isComplex ? QvMeasSrv::TypeId::LREAL : s.TypeId,
                                          images[i].data() + at + 8 * part, var->values[k]))
                        << "sample " << i << ": Octave " << var->values[k];
                }
            }
            // Each column adds its rows, so the three channels of a 5 x 3 matrix sum to the 15
            // elements expected below.
            covered[var->name] += images.size();
        }
        // A time line of seconds ("t") times the samples.
        for (const MatVar& v : m.vars) {
            if (v.name != "t")
                continue;
            ASSERT_EQ(times.size(), v.values.size());
            for (std::size_t i = 0; i < times.size(); ++i) {
                const double seconds = Real(v.values[i]);
                // Seconds since 1970 are cut to whole steps of 100 ns and then moved to the year
                // 2000. 0.5 s gives 5000000 steps, or 500000000 ns, less the 946684800 s between
                // the two epochs.
                EXPECT_EQ(times[i], static_cast<int64_t>(seconds * 1e7) * 100 - 946684800000000000LL) << i;
            }
            // Counts as read although it is no channel; otherwise the loop below would demand a
            // log entry for it.
            covered["t"] = v.values.size();
        }
        // Every other variable is named to the caller's logger.
        for (const MatVar& v : m.vars) {
            SCOPED_TRACE(v.name);
            // count() comes first because operator[] would insert a missing name with 0.
            if (covered.count(v.name) != 0)
                EXPECT_EQ(covered[v.name], v.Rows() * v.Columns()) << "read in part";
            else
                EXPECT_NE(g_log.find("'" + v.name + "' ("), std::string::npos) << g_log;
        }
    }
}

// Compares while reading, sample by sample, since the image has a fixed layout: the analog values
// as doubles, then the status bits packed into 16-bit words.
TEST_F(ForeignFilesTest, ComtradeFilesReadAsTheirPeerReadsThem) {
    ASSERT_EQ(cts_.size(), 8u);
    for (const ComtradeFile& c : cts_) {
        SCOPED_TRACE(c.cfg);
        void* reader = nullptr;
        ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderOpen((kFolder + "/comtrade/" + c.cfg).c_str(), &reader), 0)
            << LastError();
        std::size_t n = 0;
        uint8_t more = 0;
        // Rounds up to whole words: 16 statuses need one word, 17 need two, none need none.
        const std::size_t words = (c.statuses + 15) / 16;
        while (QvQuantix_Internal_ComtradeFileReaderMoveNext(reader, &more) == 0 && more != 0) {
            const void* data = nullptr;
            uint32_t bytes = 0;
            int64_t t = 0;
            ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderGetSample(reader, 0, &data, &bytes, &t), 0);
            // With 3 analogs and 17 statuses a sample has 24 + 4 = 28 bytes. The offsets used
            // below rely on this size.
            ASSERT_EQ(bytes, 8 * c.analogs + 2 * words);
            // Stops at a surplus sample before n runs past the peer's lists; the check after the
            // loop finds missing samples.
            ASSERT_LT(n, c.samples);
            EXPECT_EQ(t, c.times[n]) << "sample " << n;
            const auto* p = static_cast<const std::uint8_t*>(data);
            for (std::size_t a = 0; a < c.analogs; ++a) {
                double v;
                std::memcpy(&v, p + 8 * a, 8);
                // A missing value is NaN, never a measured 0.
                EXPECT_TRUE(SameReal(v, Real(c.analog[a][n])))
                    << "analog " << a << " sample " << n << ": " << v << " where the peer reads " << c.analog[a][n];
            }
            for (std::size_t s = 0; s < c.statuses; ++s) {
                std::uint16_t w;
                // Status 18 is bit 2 of the second word: 18 / 16 = 1 and 18 % 16 = 2. The bit is
                // compared as the text "0" or "1", the way the peer's value was flattened.
                std::memcpy(&w, p + 8 * c.analogs + 2 * (s / 16), 2);
                EXPECT_EQ(std::to_string((w >> (s % 16)) & 1u), c.status[s][n]) << "status " << s << " sample " << n;
            }
            ++n;
        }
        EXPECT_EQ(n, c.samples);
        ASSERT_EQ(QvQuantix_Internal_ComtradeFileReaderClose(reader), 0);
    }
}

}  // namespace
}  // namespace foreign_mat_comtrade_test
