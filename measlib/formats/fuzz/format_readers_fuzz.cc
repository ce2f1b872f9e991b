// libFuzzer target: arbitrary bytes through the readers of the export
// formats. The first byte chooses the reader and its options:
//   0 CSV text (dialect detection or a given dialect, separator), read
//     again with the rows before a time read unconverted and the last
//     of them kept;
//   1 COMTRADE: a configuration text, then its data records (ASCII or
//     binary, as the configuration says); the whole input also as a
//     combined file;
//   2 DIAdem: a header text, then the data it describes;
//   3 MAT (version 4 and 5 files, compressed variables included);
//   4 TDMS segments.
// Inputs made of two parts give the length of the first in the two bytes
// after the selector (little endian). Every sample a reader delivers is read
// whole; refused input must come back as a result, never as a crash, a read
// outside a buffer or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "measlib/formats/comtrade.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/mat.h"
#include "measlib/formats/tdms.h"
#include "measlib/foundation/stream_bufs.h"

namespace {

using namespace QvMeasSrv;

// Bounds the work per input: a small file may describe many samples.
constexpr int kMaxSamples = 2000;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
    std::string& Bytes() { return bytes_; }
    // Splits off the first part, whose length the first two bytes give.
    std::string TakeFirstPart() {
        if (bytes_.size() < 2)
            return std::string();
        std::size_t n = static_cast<std::uint8_t>(bytes_[0]) | (static_cast<std::size_t>(bytes_[1]) << 8);
        bytes_.erase(0, 2);
        if (n > bytes_.size())
            n = bytes_.size();
        std::string first = bytes_.substr(0, n);
        bytes_.erase(0, n);
        return first;
    }

  private:
    std::string bytes_;
};

QvCppUtils::MemStreamBuf Buffer(std::string& bytes) {
    return QvCppUtils::MemStreamBuf(bytes.data(), static_cast<std::streamsize>(bytes.size()), std::ios_base::in);
}

// Reads every sample the reader delivers, each source whole, then starts
// over once.
void Drain(IDataImageReader& reader) {
    std::vector<std::uint8_t> copy;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass > 0 && !reader.Reset().IsOk())
            return;
        for (int n = 0; n < kMaxSamples; ++n) {
            ResultOr<bool> more = reader.Next();
            if (!more.IsOk() || !*more)
                break;
            for (std::uint32_t source = 0; source < reader.SourceCount(); ++source) {
                const std::uint32_t size = reader.CurrentSize(source);
                const std::uint8_t* data = reader.CurrentData(source);
                volatile std::uint8_t sum = 0;
                if (data != nullptr)
                    for (std::uint32_t i = 0; i < size; ++i)
                        sum = static_cast<std::uint8_t>(sum + data[i]);
                copy.assign(size + 1, 0);
                std::int64_t time = 0;
                (void)reader.Read(copy.data(), size, &time, source);
            }
            (void)reader.CurrentTimestamp();
        }
    }
}

void Csv(std::uint8_t options, Input& in) {
    CsvFileReaderOptions o;
    o.Dialect = options % 6;
    static const char* const separators[] = {";", ",", "\t", "||"};
    o.Separator = separators[(options / 6) % 4];
    o.Newline = (options / 24) % 2 != 0 ? "\r\n" : "\n";
    o.HeaderRows = 1 + options / 48;
    QvCppUtils::MemStreamBuf buffer = Buffer(in.Bytes());
    CsvStreamReader reader(o);
    if (!reader.Init(&buffer, 0).IsOk())
        return;
    Drain(reader);
    // Again with the rows stamped before a time read unconverted, the last
    // of them kept and converted when asked for.
    if (!reader.Reset().IsOk())
        return;
    reader.ValuesFrom(static_cast<std::int64_t>(options % 7) * 2, true);
    Drain(reader);
    std::vector<std::uint8_t> kept;
    (void)reader.KeptRowImage(kept);
    reader.ValuesFrom(INT64_MIN);
}

template <class Reader>
void DrainRuns(Reader& reader);

void Comtrade(Input& in) {
    {
        // The whole input as a combined file.
        std::istringstream whole(in.Bytes());
        ComtradeCff cff;
        (void)ParseComtradeCff(cff, whole, static_cast<std::int64_t>(in.Bytes().size()));
    }
    std::istringstream cfgText(in.TakeFirstPart());
    ResultOr<ComtradeConfig> config = ParseComtradeCfg(cfgText);
    if (!config.IsOk())
        return;
    ComtradeStreamImageReader reader;
    if (!reader.Configure(*config).IsOk())
        return;
    QvCppUtils::MemStreamBuf buffer = Buffer(in.Bytes());
    if (!reader.SetStream(&buffer, 0).IsOk())
        return;
    Drain(reader);
    DrainRuns(reader);
    // A limit inside the records decoded together.
    reader.LimitRecords(static_cast<std::uint64_t>(in.Bytes().size() % 11));
    DrainRuns(reader);
}

void Diadem(std::uint8_t options, Input& in) {
    const std::string header = in.TakeFirstPart();
    DiademFile file;
    if (!DiademParseHeader(header.data(), header.size(), file).IsOk())
        return;
    DiademStreamImageReader reader;
    QvCppUtils::MemStreamBuf buffer = Buffer(in.Bytes());
    if (!reader.SetBuffer(&buffer, 0).IsOk() || !reader.SetHeader(file, (options & 1) != 0).IsOk())
        return;
    Drain(reader);
}

// Touches every byte and time of the runs a range read hands over.
// (stopping after `most` samples).
class RunTouchingSink final : public IDataSink {
  public:
    explicit RunTouchingSink(int most = INT32_MAX) : left_(most) {}
    ResultOr<bool> Write(const IDataSample& sample) override {
        QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
        copy_.assign(size + 1, 0);
        return sample.Read(copy_.data(), size, 0).IsOk() && --left_ > 0;
    }
    ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken) override {
        volatile std::uint8_t sum = 0;
        for (taken = 0; taken < run.count;) {
            const std::uint8_t* image = run.data + taken * run.stride;
            for (std::uint32_t i = 0; i < run.size; ++i)
                sum = static_cast<std::uint8_t>(sum + image[i]);
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(run.Time(taken)));
            ++taken;
            if (--left_ <= 0)
                return false;
        }
        return true;
    }

  private:
    int left_;
    std::vector<std::uint8_t> copy_;
};

// The runs of a stream image reader walked as its range reads walk them.
template <class Reader>
void DrainRuns(Reader& reader) {
    if (!reader.Reset().IsOk())
        return;
    RunTouchingSink sink;
    for (int n = 0; n < kMaxSamples; ++n) {
        ResultOr<bool> more = reader.Next();
        if (!more.IsOk() || !*more)
            return;
        ImageRun run;
        if (!reader.CurrentRun(1 + static_cast<std::uint64_t>(n % 7) * 50, INT64_MIN, INT64_MAX, run))
            continue;
        std::uint64_t taken = 0;
        (void)sink.WriteRun(run, taken);
        reader.AdvanceInRun(run.count - 1);
    }
}

void Mat(Input& in) {
    QvCppUtils::MemStreamBuf buffer = Buffer(in.Bytes());
    MatStreamImageReader reader;
    // A small input must not make the reader inflate more than a few MiB.
    reader.SetTotalInflateLimit(std::uint64_t{1} << 24);
    if (!reader.Open(&buffer, 0).IsOk())
        return;
    std::vector<std::uint8_t> bytes;
    std::vector<double> values;
    const auto count = static_cast<std::uint32_t>(reader.GetVariables().size());
    for (std::uint32_t i = 0; i < count && i < 16; ++i) {
        (void)reader.ReadVariableData(i, bytes);
        (void)reader.ReadVariableDenseData(i, values);
    }
    Drain(reader);
    DrainRuns(reader);
}

void Tdms(Input& in) {
    QvCppUtils::MemStreamBuf buffer = Buffer(in.Bytes());
    TdmsStreamImageReader reader;
    if (!reader.ParseSegment(&buffer, 0).IsOk())
        return;
    (void)reader.ListGroups();
    Drain(reader);
    DrainRuns(reader);
    // A range and a count, each of a bounded number of samples (a segment
    // may claim billions).
    RunTouchingSink sink;
    std::int32_t skip = 0;
    std::uint32_t count = 0;
    (void)reader.ReadCount(INT64_MIN, kMaxSamples, 1, skip, sink, count);
    RunTouchingSink stopping(kMaxSamples);
    (void)reader.ReadRange(INT64_MIN + 1, INT64_MAX - 1, 1, skip, stopping, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t selector = data[0];
    Input in(data + 1, size - 1);
    switch (selector % 5) {
        case 0: Csv(static_cast<std::uint8_t>(selector / 5), in); break;
        case 1: Comtrade(in); break;
        case 2: Diadem(static_cast<std::uint8_t>(selector / 5), in); break;
        case 3: Mat(in); break;
        default: Tdms(in); break;
    }
    return 0;
}
