// The MATLAB files scipy ships with its MAT reader's tests (written by
// MATLAB 4.2c to 7.4 and others), read by scipy's loadmat and by our reader:
// every file scipy opens is read with every numeric value equal to scipy's,
// whole, or refused with a message that says why; a variable that gives no
// channel is named with its reason. Nothing opens with wrong content.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "format_test_support.h"
#include "measlib/formats/mat.h"
#include "measlib/formats/mat_files.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::mat_corpus_test {
namespace {

using namespace FormatTesting;

// One line per file ("F name OK" or "F name ERR why"), per variable
// ("V name kind dims...") and its values ("D v v ...", column-major,
// complex values as real and imaginary part, sparse arrays dense).
const char* const kScipyCorpus = R"(
import sys, os, warnings, numpy as np, scipy.io as sio, scipy.sparse as sp
warnings.simplefilter('ignore')
d = os.path.join(os.path.dirname(sio.matlab.__file__), 'tests', 'data')
print('DIR', d)
def num(x):
    if isinstance(x, (float, np.floating)): return repr(float(x))
    return str(int(x))
for f in sorted(os.listdir(d)):
    if not f.endswith('.mat'): continue
    try:
        m = sio.loadmat(os.path.join(d, f), squeeze_me=False, chars_as_strings=False)
    except Exception as e:
        print('F', f, 'ERR', type(e).__name__, str(e).replace('\n', ' ')[:100]); continue
    print('F', f, 'OK')
    for k, v in m.items():
        if k.startswith('__'): continue
        if sp.issparse(v):
            a = v.toarray(); kind = 'sparse-' + a.dtype.str[1:]
        elif isinstance(v, np.ndarray) and v.dtype.kind in 'biufc':
            a = v; kind = a.dtype.str[1:]
        else:
            print('V', k, 'other'); continue
        print('V', k, kind, *a.shape)
        flat = a.flatten(order='F')
        if a.dtype.kind == 'c':
            print('D', *[num(x) for z in flat for x in (z.real, z.imag)])
        else:
            print('D', *[num(x) for x in flat])
)";

struct PeerVariable {
    std::string name;
    std::string kind;
    std::vector<std::uint64_t> shape;
    std::vector<std::string> values;
    bool Numeric() const { return kind != "other"; }
    bool Complex() const { return kind.find('c') != std::string::npos; }
    std::uint64_t Rows() const { return shape.empty() ? 0 : shape[0]; }
    // The columns of the array seen as Rows x (all other dimensions).
    std::uint64_t Columns() const {
        std::uint64_t c = shape.size() < 2 ? 0 : 1;
        for (std::size_t k = 1; k < shape.size(); ++k)
            c *= shape[k];
        return c;
    }
    std::uint64_t Count() const { return Rows() * Columns(); }
};

struct PeerFile {
    std::string name;
    bool opens = false;
    std::string error;
    std::vector<PeerVariable> variables;
};

std::vector<PeerFile> ParsePeer(const std::string& text, std::string& dir) {
    std::vector<PeerFile> files;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "DIR") {
            words >> dir;
        } else if (tag == "F") {
            PeerFile f;
            std::string status;
            words >> f.name >> status;
            f.opens = status == "OK";
            std::getline(words, f.error);
            files.push_back(std::move(f));
        } else if (tag == "V" && !files.empty()) {
            PeerVariable v;
            words >> v.name >> v.kind;
            std::uint64_t d;
            while (words >> d)
                v.shape.push_back(d);
            files.back().variables.push_back(std::move(v));
        } else if (tag == "D" && !files.empty() && !files.back().variables.empty()) {
            std::string value;
            while (words >> value)
                files.back().variables.back().values.push_back(value);
        }
    }
    return files;
}

// Compares one value of ours (in the channel's type) with scipy's text.
bool SameValue(TypeId type, const std::uint8_t* ours, const std::string& peer) {
    auto sameDouble = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 8) == 0;
    };
    switch (type) {
        case TypeId::LREAL: {
            double v;
            std::memcpy(&v, ours, 8);
            return sameDouble(v, std::strtod(peer.c_str(), nullptr));
        }
        case TypeId::REAL: {
            float v;
            std::memcpy(&v, ours, 4);
            return sameDouble(v, static_cast<float>(std::strtod(peer.c_str(), nullptr)));
        }
        case TypeId::SINT: return static_cast<std::int8_t>(*ours) == std::stoll(peer);
        case TypeId::USINT: return *ours == std::stoull(peer);
        case TypeId::INT: {
            std::int16_t v;
            std::memcpy(&v, ours, 2);
            return v == std::stoll(peer);
        }
        case TypeId::UINT: {
            std::uint16_t v;
            std::memcpy(&v, ours, 2);
            return v == std::stoull(peer);
        }
        case TypeId::DINT: {
            std::int32_t v;
            std::memcpy(&v, ours, 4);
            return v == std::stoll(peer);
        }
        case TypeId::UDINT: {
            std::uint32_t v;
            std::memcpy(&v, ours, 4);
            return v == std::stoull(peer);
        }
        case TypeId::LINT: {
            std::int64_t v;
            std::memcpy(&v, ours, 8);
            return v == std::stoll(peer);
        }
        case TypeId::ULINT: {
            std::uint64_t v;
            std::memcpy(&v, ours, 8);
            return v == std::stoull(peer);
        }
        default: return false;
    }
}

struct Outcome {
    std::size_t read = 0;
    std::size_t refused = 0;
};

// Reads one file scipy opens and checks it against scipy's values.
void CheckFile(const std::string& path, const PeerFile& peer, const std::map<std::string, std::string>& refusals,
               Outcome& outcome) {
    SCOPED_TRACE(peer.name);
    MatFileReader reader;
    Result opened = reader.Open(path);
    const auto expected = refusals.find(peer.name);
    if (!opened.IsOk()) {
        ++outcome.refused;
        const std::string why = opened.ToString();
        if (why.find("MAT v4 format is not supported.") != std::string::npos) {
            // Level 4: a zero among the first four bytes.
            std::ifstream in(path, std::ios::binary);
            char head[4] = {1, 1, 1, 1};
            in.read(head, 4);
            EXPECT_TRUE(head[0] == 0 || head[1] == 0 || head[2] == 0 || head[3] == 0) << why;
        } else if (why.find("has no numeric variable to read as channels; left out: ") != std::string::npos) {
            // Every variable scipy finds is named with its reason.
            for (const PeerVariable& v : peer.variables)
                EXPECT_NE(why.find("'" + v.name + "' ("), std::string::npos) << v.name << ": " << why;
        } else {
            ASSERT_NE(expected, refusals.end()) << "refused: " << why;
            EXPECT_NE(why.find(expected->second), std::string::npos) << why;
        }
        return;
    }
    ASSERT_EQ(expected, refusals.end()) << "opens, but should be refused for: " << expected->second;
    QV_ASSERT_OK(reader.LoadSymbols());
    ++outcome.read;
    const std::vector<MatChannelInfo>& channels = *reader.FirstChannels();
    const std::vector<std::string>& leftOut = *reader.FirstLeftOut();
    std::vector<Collected> samples = ReadAll(reader);
    std::map<std::string, std::uint64_t> covered;
    std::size_t offset = 0;
    for (const MatChannelInfo& c : channels) {
        SCOPED_TRACE(c.Name);
        // The channel's variable: its own name, or name + "_col" + column.
        const PeerVariable* var = nullptr;
        std::uint64_t column = 0;
        for (const PeerVariable& v : peer.variables) {
            if (v.name == c.Name) {
                var = &v;
                column = 0;
                break;
            }
            const std::string prefix = v.name + "_col";
            if (c.Name.rfind(prefix, 0) == 0 && c.Name.size() > prefix.size()) {
                var = &v;
                column = std::stoull(c.Name.substr(prefix.size())) - 1;
            }
        }
        ASSERT_NE(var, nullptr) << "a channel of no variable of scipy's";
        ASSERT_TRUE(var->Numeric()) << var->kind;
        const bool vector = var->Rows() == 1 || var->Columns() == 1;
        const std::uint64_t length = vector ? var->Count() : var->Rows();
        ASSERT_EQ(samples.size(), length) << "samples of a " << var->Rows() << " x " << var->Columns() << " array";
        const bool complex = var->Complex();
        const TypeId part = complex ? (c.Type == TypeId::COMPLEX ? TypeId::REAL : TypeId::LREAL) : c.Type;
        const std::uint32_t partSize = complex ? c.ElementSize / 2 : c.ElementSize;
        for (std::uint64_t i = 0; i < samples.size(); ++i) {
            const std::uint64_t element = vector ? i : var->Rows() * column + i;
            for (int p = 0; p < (complex ? 2 : 1); ++p) {
                const std::uint64_t at = complex ? 2 * element + p : element;
                ASSERT_LT(at, var->values.size());
                ASSERT_TRUE(SameValue(part, samples[i].image.data() + offset + p * partSize, var->values[at]))
                    << "sample " << i << " part " << p << ": scipy " << var->values[at];
            }
        }
        covered[var->name] += samples.size();
        offset += c.ElementSize;
    }
    // Every numeric variable is read whole, is the time line, or is named
    // as left out; never read in part.
    for (const PeerVariable& v : peer.variables) {
        if (!v.Numeric())
            continue;
        SCOPED_TRACE(v.name);
        const bool named = std::any_of(leftOut.begin(), leftOut.end(),
                                       [&](const std::string& s) { return s.rfind("'" + v.name + "' (", 0) == 0; });
        const bool time = v.name == "t" || v.name == "time" || v.name == "Time" || v.name == "timestamps";
        if (covered.count(v.name) != 0)
            EXPECT_EQ(covered[v.name], v.Count()) << "read in part";
        else
            EXPECT_TRUE(named || (time && samples.size() == v.Count())) << "neither read nor named as left out";
    }
}

TEST(MatCorpus, EveryFileScipyOpensReadsAsScipyReadsItOrIsRefusedWithItsReason) {
    // scripts/install-deps.sh installs python3-scipy: without it the setup is broken.
    ASSERT_TRUE(HavePython() && RunPython("import scipy.io\nprint('yes')\n", "").find("yes") != std::string::npos)
        << "scipy is not installed (scripts/install-deps.sh installs python3-scipy)";
    std::string dir;
    const std::vector<PeerFile> files = ParsePeer(RunPython(kScipyCorpus, ""), dir);
    ASSERT_GT(files.size(), 100u) << "scipy's MAT test files were not found in " << dir;
    // The files scipy opens that we refuse other than as a level-4 file or
    // a file without numeric variables, and the reason the refusal gives.
    const std::map<std::string, std::string> refusals = {};
    // The files scipy refuses, and what ours says of them.
    const std::map<std::string, std::string> scipyRefuses = {
        {"bad_miuint32.mat", "'an_array' (a negative dimension)"},
        {"bad_miutf8_array_name.mat", "channel \xC3\xA4ray_name"},
        {"corrupted_zlib_checksum.mat", "'variable 1' (does not inflate: Failed to decompress MAT variable.)"},
        {"corrupted_zlib_data.mat", "'variable 3' (does not inflate: Failed to decompress MAT variable.)"},
        {"malformed1.mat", "Truncated miMATRIX element."},
        {"testhdf5_7.4_GLNX86.mat", "MAT 7.3 (HDF5) files are not supported."},
    };
    Outcome outcome;
    for (const PeerFile& f : files) {
        if (f.opens) {
            CheckFile(dir + "/" + f.name, f, refusals, outcome);
            continue;
        }
        // scipy refuses it: ours says why, or names what it leaves out.
        SCOPED_TRACE(f.name);
        const auto expected = scipyRefuses.find(f.name);
        ASSERT_NE(expected, scipyRefuses.end()) << "scipy: " << f.error;
        MatFileReader reader;
        const Result opened = reader.Open(dir + "/" + f.name);
        std::string said = opened.ToString();
        if (opened.IsOk()) {
            for (const std::string& v : *reader.FirstLeftOut())
                said += " " + v;
            for (const MatChannelInfo& c : *reader.FirstChannels())
                said += " channel " + c.Name;
        }
        EXPECT_NE(said.find(expected->second), std::string::npos) << said;
    }
    std::cout << "read " << outcome.read << ", refused " << outcome.refused << "\n";
}

// A file opened alone is read on from its open: its compressed variables
// are inflated once, at the open, so a file scipy writes anew after it
// still reads as opened; a file removed after the open still reads whole.
TEST(MatCorpus, AFileOpenedAloneReadsAsItWasOpened) {
    ASSERT_TRUE(HavePython() && RunPython("import scipy.io\nprint('yes')\n", "").find("yes") != std::string::npos)
        << "scipy is not installed (scripts/install-deps.sh installs python3-scipy)";
    const char* const kWrite = R"(
import sys, numpy as np, scipy.io as sio
path, scale, compress = sys.argv[1].split(',')
k = np.arange(1000) * float(scale)
sio.savemat(path, {'c0': k, 'c1': k + 1}, do_compression=compress == '1')
print('written')
)";
    for (const char* compress : {"0", "1"}) {
        SCOPED_TRACE(compress);
        Testing::ScratchDir dir;
        const std::string path = dir / "opened.mat";
        ASSERT_NE(RunPython(kWrite, path + ",0.25," + compress).find("written"), std::string::npos);
        MatFileReader reader;
        QV_ASSERT_OK(reader.Open(path));
        ASSERT_NE(RunPython(kWrite, path + ",-3," + compress).find("written"), std::string::npos);
        std::vector<Collected> samples = ReadAll(reader);
        ASSERT_EQ(samples.size(), 1000u);
        // Uncompressed values are read from the file as it is now.
        const double scale = compress[0] == '1' ? 0.25 : -3;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(samples[i].image.size(), 16u);
            double v[2] = {0, 0};
            std::memcpy(v, samples[i].image.data(), sizeof v);
            ASSERT_EQ(v[0], i * scale) << i;
            ASSERT_EQ(v[1], i * scale + 1) << i;
        }
        // Removed after the open: still read whole.
        MatFileReader again;
        QV_ASSERT_OK(again.Open(path));
        std::filesystem::remove(path);
        samples = ReadAll(again);
        ASSERT_EQ(samples.size(), 1000u);
        double last = 0;
        std::memcpy(&last, samples.back().image.data(), 8);
        EXPECT_EQ(last, 999 * -3.0);
    }
}

}  // namespace
}  // namespace QvMeasSrv::mat_corpus_test
