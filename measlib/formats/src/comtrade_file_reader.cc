/*
 * Reads COMTRADE recordings, either combined CFF files or a configuration with its data files, and
 * hands their records to a sink. Opening a path parses the configuration into config_, builds a
 * File per data file, measures its record count and time range, and enters it in files_ under its
 * first time. Measuring comes first because both the key and the check for overlap with earlier
 * files use the measured times. Range and count reads start again at the first record, since a
 * record's time can depend on those before it. Refreshing measures again and, for a folder, looks
 * for new CFF files.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image_reads.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/mem_map_stream_buf.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/folder_files.h"
#include "measlib/model/model_log.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

constexpr std::streamsize kComtradeReadAheadBytes = 64 << 10;

// The records the stream image reader decodes together, for the range and
// count reads.
Detail::ImageRuns ComtradeRunsOf(ComtradeStreamImageReader& reader) {
    // Both callables hold the reader by reference, so the pair must not outlive it. A run starts
    // at the reader's current record, which is why the scans below advance by run.count - 1: that
    // leaves the reader on the run's last record, and Next() then moves to the one after it.
    return {[&reader](std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run) {
                return reader.CurrentRun(most, from, to, run);
            },
            [&reader](std::uint64_t n) { reader.AdvanceInRun(n); }};
}

// Returns the text from the last dot on, dot included, or nothing when that dot belongs to a
// folder name: in "rec.v2/data" the dot at 3 lies before the slash at 6, so the result is empty.
// Letter case is kept, and the callers compare with lower-case names.
std::string Extension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

// Accepts a dot, a D in either case and two digits: ".D01" and ".d12" match, ".dat" does not
// because 'a' is no digit. The size test comes first, so the indexes 1 to 3 exist, and the casts
// keep negative char values away from isdigit, which is undefined for them.
bool IsMultiPart(const std::string& extension) {
    return extension.size() == 4 && (extension[1] == 'D' || extension[1] == 'd') &&
           std::isdigit(static_cast<unsigned char>(extension[2])) &&
           std::isdigit(static_cast<unsigned char>(extension[3]));
}

// Where the last line of an ASCII data file starts (a line end, a SUB or the
// end of the file ends it); -1 when the tail holds no whole line.
std::int64_t AsciiLastLineOffset(std::streambuf& stream) {
    const std::streamoff size = stream.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (size <= 0)
        return -1;
    // Only the last 65536 bytes are read, so the cost does not grow with the file. A last line
    // longer than that shows no line end in the tail and gives -1.
    const std::streamoff from = std::max<std::streamoff>(0, size - 65536);
    if (stream.pubseekpos(from, std::ios_base::in) != std::streampos(from))
        return -1;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    if (stream.sgetn(tail.data(), static_cast<std::streamsize>(tail.size())) !=
        static_cast<std::streamsize>(tail.size()))
        return -1;
    // Trailing line ends and SUB characters are skipped first, or the search would find the end of
    // the last line instead of its start. For "1,0\r\n2,5\r\n", 10 bytes, `end` drops to 8, the
    // search from 7 finds the line end at 4, and the result is 5, where "2,5" begins.
    std::size_t end = tail.size();
    while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r' || tail[end - 1] == '\x1a'))
        --end;
    const std::size_t newline = tail.rfind('\n', end == 0 ? 0 : end - 1);
    // A file of one line has no line end before that line and gives -1 as well. The callers take
    // -1 as "no shortcut" and read from the start of the data.
    if (newline == std::string::npos || end == 0)
        return -1;
    return static_cast<std::int64_t>(from) + static_cast<std::int64_t>(newline) + 1;
}

}  // namespace

// ---- one data file ----------------------------------------------------------------------------

ComtradeFileReader::File::File(const std::string& path, const ComtradeConfig& config, std::int64_t dataOffset,
                               std::int64_t dataSize, std::uint32_t memoryMapped, std::int64_t windowSize)
    : AlyReaderFileBase(path),
      config_(config),
      view_(std::make_unique<DataImageReaderSample>(reader_)),
      dataOffset_(dataOffset),
      dataSize_(dataSize),
      memoryMapped_(memoryMapped),
      windowSize_(windowSize) {
    // view_ was built over reader_ and shows the record the reader stands on, so the reads pass
    // the same object to the sink for every record they write singly.
    reader_.NameForMessages(path);
}

ComtradeFileReader::File::~File() { stream_.reset(); }

void ComtradeFileReader::File::DateFrom(std::uint64_t count) {
    // count_ has 32 bits, so a larger count is cut to 4294967295, and the reader is held to the
    // same number so that the measured and the delivered records agree.
    count_ = count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count);
    // Records the data holds beyond the count (appended by a writer stopped
    // before it updated the configuration) are not delivered either.
    reader_.LimitRecords(count_);
    // The widest range stands for times not known. Each early return below leaves it so, wholly or
    // at its end, and Enter does not time a file on after one whose last time is still INT64_MAX.
    firstTime_ = INT64_MIN;
    lastTime_ = INT64_MAX;
    if (count_ == 0)
        return;
    // A start time outside the DC time line leaves the range open.
    std::int64_t first = 0;
    if (!ComtradeStartDcTime(config_, first))
        return;
    // Timed on after the file before: the records say when the file starts
    // and ends.
    if (ComtradeHasRates(config_) && (stampAfter_ == INT64_MIN || first > stampAfter_)) {
        // Timed by the rates, as the samples are read.
        firstTime_ = first;
        const double span = std::round(ComtradeRateOffsetNs(config_, count_));
        std::int64_t last = INT64_MAX;
        // A double must fit before it is converted to 64 bits: 9.2e18 lies just below the largest
        // value, about 9.223e18, and a NaN fails the comparison too. The sum with the start is
        // checked separately. When either check fails, the end of the range stays open.
        if (span < 9.2e18 && !__builtin_add_overflow(firstTime_, static_cast<std::int64_t>(span), &last))
            lastTime_ = last;
        // That is the last record's time when it is numbered as counted;
        // numbers that skip or repeat are timed by the records.
        TimeFromRecords(first, true);
        return;
    }
    // Timed by the records' own stamps: the records say when the file
    // starts and ends.
    TimeFromRecords(first, false);
}

ResultOr<std::unique_ptr<std::streambuf>> ComtradeFileReader::File::ReadFromStart() const {
    // A stream held from parsing is given away once: the move empties parsed_, and the next call
    // opens the file anew. Its position is wherever the parse left it, so callers must seek before
    // they read; SetStream and AsciiLastLineOffset are given or find their own offsets.
    if (parsed_)
        return std::move(parsed_);
    ResultOr<std::unique_ptr<FileStreamBuf>> opened =
        MakeFileStreamBuf(FilePath(path_), std::ios_base::in | std::ios_base::binary);
    if (!opened.IsOk())
        return std::move(opened).TakeResult();
    return std::unique_ptr<std::streambuf>(std::move(opened).Value());
}

// Finds the time range by decoding records with a reader of its own, so that reader_ keeps its
// position. With byRates the times are already set from the rates and are replaced only when the
// last record's number disagrees with the count. Otherwise `start` is a fallback for the first
// time until a record is read.
void ComtradeFileReader::File::TimeFromRecords(std::int64_t start, bool byRates) {
    if (!byRates)
        firstTime_ = start;
    ResultOr<std::unique_ptr<std::streambuf>> opened = ReadFromStart();
    if (!opened.IsOk())
        return;
    std::unique_ptr<std::streambuf> stream = std::move(opened).Value();
    ComtradeStreamImageReader reader;
    if (!reader.Configure(config_).IsOk())
        return;
    reader.StampAfter(stampAfter_);
    if (byRates) {
        // The last record alone: its number is the count as a rule.
        const std::uint64_t record =
            ComtradeRecordSize(config_.dataFormat, config_.analog.size(), config_.status.size());
        // Records of fixed size allow a direct jump: with 14 bytes each, offset 0 and 100 records,
        // the last one starts at 14 * 99 = 1386. DateFrom returns early for a count of 0, so
        // count_ - 1 cannot wrap here.
        const std::int64_t at =
            record != 0 ? dataOffset_ + static_cast<std::int64_t>(record * (count_ - 1)) : AsciiLastLineOffset(*stream);
        if (at >= dataOffset_ && reader.SetStream(stream.get(), at).IsOk()) {
            reader.LimitRecords(1);
            const ResultOr<bool> last = reader.Next();
            if (last.IsOk() && *last && reader.SampleNumber() == count_)
                return;
        }
    }
    // The probe above reads one record and gains nothing from a large buffer; the scan that
    // follows goes through the whole file.
    stream->pubsetbuf(nullptr, kComtradeReadAheadBytes);
    if (!reader.SetStream(stream.get(), dataOffset_).IsOk())
        return;
    reader.LimitRecords(count_);
    reader.SetTimesOnly(true);
    // When not even the first record reads, the times stay as they were set before the scan.
    ResultOr<bool> more = reader.Next();
    if (!more.IsOk() || !*more)
        return;
    if (!byRates)
        firstTime_ = reader.CurrentTimestamp();
    // A record's time depends on every one before it: one without a stamp,
    // or with a time not after the one before, is one nanosecond after the
    // record before. So the last time is the one the records give when read
    // in order, as every read reads them.
    std::int64_t last = reader.CurrentTimestamp();
    ImageRun run;
    for (;;) {
        // The records decoded together are passed at once, to their last.
        if (reader.CurrentRun(UINT64_MAX, INT64_MIN, INT64_MAX, run) && run.count > 1) {
            last = run.times[run.count - 1];
            reader.AdvanceInRun(run.count - 1);
        }
        more = reader.Next();
        if (!more.IsOk() || !*more)
            break;
        last = reader.CurrentTimestamp();
    }
    // Set after the loop also when a record failed to decode: the range then ends at the last
    // record that could be read.
    lastTime_ = last;
}

// The ASCII records a read delivers, at most `endsamp`: all of them when
// the data's last line is the counted last record, else those read before
// the first line that is none (the file was cut short).
std::uint64_t ComtradeFileReader::File::AsciiRecordCount(std::uint64_t endsamp) const {
    if (endsamp == 0)
        return 0;
    ResultOr<std::unique_ptr<std::streambuf>> opened = ReadFromStart();
    if (!opened.IsOk())
        return 0;
    std::unique_ptr<std::streambuf> stream = std::move(opened).Value();
    stream->pubsetbuf(nullptr, kComtradeReadAheadBytes);
    ComtradeStreamImageReader reader;
    if (!reader.Configure(config_).IsOk())
        return 0;
    const std::int64_t tail = AsciiLastLineOffset(*stream);
    // When the last line carries the number endsamp, the file is taken as complete without reading
    // the rest. A tail at dataOffset_ itself is no shortcut, since the scan starts there anyway.
    if (tail > dataOffset_ && reader.SetStream(stream.get(), tail).IsOk()) {
        reader.LimitRecords(1);
        ResultOr<bool> last = reader.Next();
        if (last.IsOk() && *last && reader.SampleNumber() == endsamp)
            return endsamp;
    }
    if (!reader.SetStream(stream.get(), dataOffset_).IsOk())
        return 0;
    // The limit keeps lines beyond the configured count out of the result, and the scan needs no
    // channel values. Next() has already counted the current record, so a run of 64 adds 63 more
    // and advances by 63.
    reader.LimitRecords(endsamp);
    reader.SetTimesOnly(true);
    std::uint64_t count = 0;
    ImageRun run;
    for (;;) {
        ResultOr<bool> more = reader.Next();
        if (!more.IsOk() || !*more)
            return count;
        ++count;
        // The records decoded together are counted at once.
        if (reader.CurrentRun(UINT64_MAX, INT64_MIN, INT64_MAX, run) && run.count > 1) {
            count += run.count - 1;
            reader.AdvanceInRun(run.count - 1);
        }
    }
}

void ComtradeFileReader::File::NameMissing(std::uint64_t count, std::uint64_t endsamp) {
    // Said once, not again at every refresh that finds the same.
    std::string text;
    if (count < endsamp)
        text = "COMTRADE file " + path_ + " holds " + std::to_string(count) + " readable records of the " +
               std::to_string(endsamp) + " its configuration counts: record " + std::to_string(count + 1) +
               " does not read or is missing, and the data end there.";
    // The text is stored even when it is empty. A file that is completed later thus clears
    // missing_, and a shortage after that is logged again, as is one whose count has changed.
    if (!text.empty() && text != missing_)
        ModelLogText(LogLevel::Warning, text);
    missing_ = std::move(text);
}

Result ComtradeFileReader::File::Measure() {
    // Cleared first, so that a failure to get the file's size leaves the file marked as not
    // measured. AddCff and AddDat enter valid files only.
    valid_ = false;
    const std::uint64_t record = ComtradeRecordSize(config_.dataFormat, config_.analog.size(), config_.status.size());
    const std::uint64_t endsamp = config_.rates.empty() ? 0 : config_.rates.back().endsamp;
    if (dataSize_ >= 0) {
        // A combined file: the data section the parse measured.
        if (record != 0) {
            // The division drops a record still being written: 1000 bytes of 14-byte records give
            // 71 records, and the last 6 bytes are ignored.
            const std::uint64_t count = static_cast<std::uint64_t>(dataSize_) / record;
            NameMissing(count, endsamp);
            DateFrom(count);
        } else {
            const std::uint64_t count = AsciiRecordCount(endsamp);
            NameMissing(count, endsamp);
            DateFrom(count);
        }
        // Kept only while the file is timed by its own data. A file timed on after another one has
        // a shifted firstTime_, which must not replace the start that Enter compares files by.
        if (stampAfter_ == INT64_MIN)
            writtenFirst_ = firstTime_;
        valid_ = true;
        return Result();
    }
    QV_TRY_ASSIGN(const std::uint64_t size, FileSize(FilePath(path_)));
    // A file shorter than its data offset holds no data; comparing before subtracting keeps the
    // unsigned difference from wrapping.
    const std::uint64_t data = size > static_cast<std::uint64_t>(dataOffset_) ? size - dataOffset_ : 0;
    // ASCII records have no size: the configuration counts them, and the
    // lines that arrived. Binary records beyond the configuration's count
    // are none a writer completed (a memory-mapped writer stopped before it
    // cut its reserved tail).
    std::uint64_t count = record != 0 ? data / record : (data != 0 ? AsciiRecordCount(endsamp) : 0);
    if (record != 0 && endsamp != 0)
        count = std::min(count, endsamp);
    // Binary records fewer than the configuration counts (a file cut
    // short) are named as ASCII ones are.
    NameMissing(count, endsamp);
    DateFrom(count);
    if (stampAfter_ == INT64_MIN)
        writtenFirst_ = firstTime_;
    valid_ = true;
    return Result();
}

Result ComtradeFileReader::File::StampAfter(std::int64_t time) {
    stampAfter_ = time;
    reader_.StampAfter(time);
    // An open stream is set again from the data's start, because records already decoded were
    // timed without the new lower bound.
    if (stream_)
        QV_TRY(reader_.SetStream(stream_.get(), dataOffset_));
    // The written start is put back after measuring, so it is the same before and after the call
    // whatever `time` is.
    const std::int64_t written = writtenFirst_;
    QV_TRY(Measure());
    writtenFirst_ = written;
    return Result();
}

namespace {

// A CFF file parsed from `in`, its failure named after the file.
Result ParseCffThrough(const std::string& path, std::istream& in, ComtradeCff& cff) {
    ResultOr<std::uint64_t> size = FileSize(FilePath(path));
    // A size that cannot be read is passed to the parser as 0, and the parse itself then decides
    // whether the file is usable.
    Result parsed = ParseComtradeCff(cff, in, size.IsOk() ? static_cast<std::int64_t>(*size) : 0);
    if (!parsed.IsOk())
        return Result::AddContext(std::move(parsed), "Failed to parse CFF file: " + path, QV_HERE);
    return Result();
}

Result ParseCffFile(const std::string& path, ComtradeCff& cff) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Could not open CFF file: " + path, QV_HERE);
    return ParseCffThrough(path, in, cff);
}

}  // namespace

Result ComtradeFileReader::File::Refresh() {
    // The header of a combined file is parsed again, since its counts and the size of its data
    // section may have changed. Parsing comes before Close, so a file that does not parse leaves
    // the old configuration and the open stream in place. A separate data file, whose dataSize_ is
    // negative, keeps its configuration and is only measured again.
    if (dataSize_ >= 0) {
        ComtradeCff cff;
        QV_TRY(ParseCffFile(path_, cff));
        const bool wasOpen = static_cast<bool>(stream_);
        (void)Close();
        config_ = cff.config;
        dataOffset_ = cff.dataOffset;
        dataSize_ = cff.binaryDataSize;
        if (wasOpen)
            QV_TRY(Open());
    }
    return Measure();
}

Result ComtradeFileReader::File::Open() {
    std::unique_ptr<std::streambuf> stream;
    if (memoryMapped_ == 1) {
        // A window size of 0 means 0x4000000 bytes, which is 64 MiB.
        ResultOr<std::unique_ptr<MemMapStreamBuf>> mapped =
            MakeMemMapStreamBuf(DefaultFileAccess(), path_.c_str(), std::ios_base::in,
                                windowSize_ == 0 ? 0x4000000 : windowSize_, 0, false);
        if (!mapped.IsOk())
            return std::move(mapped).TakeResult();
        stream = std::move(mapped).Value();
    } else {
        ResultOr<std::unique_ptr<FileStreamBuf>> plain =
            MakeFileStreamBuf(FilePath(path_), std::ios_base::in | std::ios_base::binary);
        if (!plain.IsOk())
            return std::move(plain).TakeResult();
        // Reads ahead in blocks of 64 KiB (the stream's own 512 bytes cost a
        // read call every few records).
        plain.Value()->pubsetbuf(nullptr, kComtradeReadAheadBytes);
        stream = std::move(plain).Value();
    }
    // The reader needs the configuration before the stream, as it cannot decode records without
    // their layout. The stream moves into stream_ only when both calls succeed; the move changes
    // the owner and not the object, so the pointer the reader holds stays good.
    QV_TRY(reader_.Configure(config_));
    QV_TRY(reader_.SetStream(stream.get(), dataOffset_));
    stream_ = std::move(stream);
    return Result();
}

// The reader lets go of the stream before it is destroyed; in the other order it would hold a
// dangling pointer.
Result ComtradeFileReader::File::Close() {
    (void)reader_.SetStream(nullptr, 0);
    stream_.reset();
    return Result();
}

Result ComtradeFileReader::File::ReadAt(std::int64_t, IDataSink&, std::uint32_t, std::uint32_t) {
    return Result::FromCodeText(ErrorCode::Unspecified, "Random access not supported for COMTRADE.", QV_HERE);
}

Result ComtradeFileReader::File::Reset() {
    if (!stream_)
        return Result::FromCodeText(ErrorCode::InvalidState, "File not open.", QV_HERE);
    // Setting the stream again goes back to the first record. ReadRange and ReadCount rely on
    // this, and so does a caller that steps with Next().
    return reader_.SetStream(stream_.get(), dataOffset_);
}

ResultOr<bool> ComtradeFileReader::File::Next() { return reader_.Next(); }

Result ComtradeFileReader::File::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                      std::uint32_t bufferIndex) {
    return reader_.Read(destination, destinationSize, timestamp, bufferIndex);
}

Result ComtradeFileReader::File::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                              std::uint32_t bufferIndex) {
    return reader_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

ResultOr<bool> ComtradeFileReader::File::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                                   std::int32_t& phase, IDataSink& sink, bool widen) {
    if (to < from || step == 0)
        return true;
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not supported for COMTRADE.",
                                    QV_HERE);
    QV_TRY(Reset());
    const Detail::ImageRuns runs = ComtradeRunsOf(reader_);
    Detail::RangeBounds bounds(widen);
    // n counts records since the last one written, and phase carries that count into the next
    // file. With step 3 and phase 0, n starts at 3 and records 1 and 4 are written. If the file
    // ends after record 5, n is 2 and phase becomes 1; the next file starts with n = 2, skips
    // record 6 and writes record 7, as if the files were one.
    std::int64_t n = step - phase;
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader_.Next());
        if (!more)
            break;
        const std::int64_t t = reader_.CurrentTimestamp();
        // Times rise from record to record, so the first one past `to` ends the read. The phase is
        // stored before bounds gets the record it may still have to hand over.
        if (t > to) {
            phase = static_cast<std::int32_t>(step - n);
            return bounds.Leave(*view_, sink);
        }
        if (t < from) {
            QV_TRY(bounds.Pass(*view_, from, &runs));
            continue;
        }
        // Called before any record in range goes to the sink, so that what bounds kept from before
        // `from` comes first. A sink that asks to stop ends the read with false, and phase then
        // keeps the value it came in with.
        QV_TRY_ASSIGN(const bool entered, bounds.WriteKept(sink));
        if (!entered)
            return false;
        if (n >= step && step == 1) {
            // Every record: those decoded with this one go as one run.
            std::uint64_t handed = 0;
            bool used = false;
            QV_TRY_ASSIGN(const bool goOn, Detail::HandRun(runs, from, to, UINT64_MAX, sink, handed, used));
            if (!goOn)
                return false;
            if (used) {
                n = 1;  // as after a record written alone
                continue;
            }
        }
        // Reached with step 1 as well, when no run was handed over: the record then goes alone
        // through view_.
        if (n >= step) {
            QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(*view_)));
            if (!goOn)
                return false;
            n = 0;
        }
        ++n;
    }
    // The records ended before `to`, so the step goes on in the next file. Whatever bounds still
    // holds is written here, for a file without a single record in range.
    phase = static_cast<std::int32_t>(step - n);
    return bounds.WriteKept(sink);
}

ResultOr<bool> ComtradeFileReader::File::ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                                   std::int32_t& phase, IDataSink& sink, std::uint32_t& written) {
    // Set before the early returns, so that the caller gets 0 and not an old value.
    written = 0;
    if (count == 0 || step == 0)
        return true;
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not supported for COMTRADE.",
                                    QV_HERE);
    QV_TRY(Reset());
    const Detail::ImageRuns runs = ComtradeRunsOf(reader_);
    std::int64_t n = step - phase;
    while (written < count) {
        QV_TRY_ASSIGN(const bool more, reader_.Next());
        if (!more)
            break;
        if (reader_.CurrentTimestamp() < start) {
            Detail::PassDecodedBefore(&runs, start);
            continue;
        }
        if (n >= step && step == 1) {
            std::uint64_t handed = 0;
            bool used = false;
            // A run is limited to the records still wanted, count - written, so a long run cannot
            // deliver more than was asked for.
            ResultOr<bool> answer = Detail::HandRun(runs, start, INT64_MAX, count - written, sink, handed, used);
            if (used) {
                // A record the sink stopped at or failed on is not counted.
                const bool goOn = answer.IsOk() && *answer;
                // If the sink stops at the sixth record of a run, handed is 6 and 5 are counted.
                // The single write below keeps the same rule, since it returns before ++written.
                written += static_cast<std::uint32_t>(goOn ? handed : handed - 1);
                if (!goOn)
                    return answer;
                n = 1;
                continue;
            }
        }
        if (n >= step) {
            QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(*view_)));
            if (!goOn)
                return false;
            ++written;
            n = 0;
        }
        ++n;
    }
    phase = static_cast<std::int32_t>(step - n);
    return true;
}

// ---- the reader -------------------------------------------------------------------------------

ComtradeFileReader::ComtradeFileReader() { imageMode_ = true; }

ComtradeFileReader::~ComtradeFileReader() {
    // An exception that left a destructor would end the program, so a failure to close is dropped
    // here.
    try {
        (void)Close();
    } catch (...) {
    }
}

void ComtradeFileReader::Enter(std::shared_ptr<File> file) {
    // A file that starts at or before the last time of a file that starts
    // no later (records of one time that end one file and go on in the next)
    // is timed on after that file, as the records of one file are.
    std::int64_t after = INT64_MIN;
    // The comparison uses the written start times, since a file already timed on after another has
    // a later FirstTime(). The cast holds because Enter itself puts only File objects into files_.
    for (const auto& entry : files_) {
        auto* other = static_cast<File*>(entry.second.get());
        if (other->WrittenFirstTime() <= file->WrittenFirstTime())
            after = std::max(after, other->LastTime());
    }
    // For example, with one file ending at 200 and this one written to start at 150, `after` is
    // 200 and this file is timed from 201. This must happen before the key is taken, because it
    // moves FirstTime(). INT64_MIN means no such file exists, INT64_MAX that its end is unknown.
    if (after != INT64_MIN && after != INT64_MAX && after >= file->FirstTime())
        (void)file->StampAfter(after);
    // Files that start together (several data files of one configuration)
    // are all kept, in name order.
    const std::int64_t key = FreeKeyFrom(files_, file->FirstTime());
    (void)AddToMap(key, std::move(file));
}

Result ComtradeFileReader::LoadCfg(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Could not open CFG file: " + path, QV_HERE);
    ResultOr<ComtradeConfig> parsed = ParseComtradeCfg(in);
    if (!parsed.IsOk())
        return Result::FromCodeStringCause(ErrorCode::Unspecified, "Failed to parse CFG file: " + path,
                                           parsed.GetResult(), QV_HERE);
    // Replaced only after a successful parse, so a broken configuration file leaves the earlier
    // one in place.
    config_ = std::move(parsed).Value();
    return Result();
}

Result ComtradeFileReader::LoadCff(const std::string& path, std::int64_t& dataOffset, std::int64_t& dataSize,
                                   std::unique_ptr<std::streambuf>* parsedThrough) {
    if (parsedThrough == nullptr) {
        ComtradeCff cff;
        QV_TRY(ParseCffFile(path, cff));
        config_ = cff.config;
        dataOffset = cff.dataOffset;
        dataSize = cff.binaryDataSize;
        return Result();
    }
    // Parsed through the stream the file's measure then reads its records
    // with.
    ResultOr<std::unique_ptr<FileStreamBuf>> opened =
        MakeFileStreamBuf(FilePath(path), std::ios_base::in | std::ios_base::binary);
    if (!opened.IsOk())
        return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Could not open CFF file: " + path, QV_HERE);
    std::unique_ptr<FileStreamBuf> stream = std::move(opened).Value();
    ComtradeCff cff;
    {
        // The istream only borrows the buffer and does not own it. The block ends its life before
        // the buffer is handed to the caller.
        std::istream in(stream.get());
        QV_TRY(ParseCffThrough(path, in, cff));
    }
    config_ = cff.config;
    dataOffset = cff.dataOffset;
    dataSize = cff.binaryDataSize;
    *parsedThrough = std::move(stream);
    return Result();
}

Result ComtradeFileReader::AddCff(const std::string& path) {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::unique_ptr<std::streambuf> parsed;
    // config_ is overwritten at each call, so after a folder with several CFF files it describes
    // the one parsed last, and the symbol lists follow that one. Each File keeps a copy of the
    // configuration it was built with.
    QV_TRY(LoadCff(path, offset, size, &parsed));
    auto file = std::make_shared<File>(path, config_, offset, size, memoryMapped_, windowSize_);
    file->HoldParsed(std::move(parsed));
    // A file that parses but cannot be measured is left out without an error; only a failed parse
    // is reported to the caller.
    const bool measured = file->Measure().IsOk();
    // A folder's file is closed once measured.
    file->DropParsed();
    if (measured && file->IsValid())
        Enter(std::move(file));
    return Result();
}

Result ComtradeFileReader::AddDat(const std::string& path) {
    // A data size of -1 marks a separate data file: Measure then takes the size from the file
    // system, and Refresh does not look for a header in it.
    auto file = std::make_shared<File>(path, config_, 0, -1, memoryMapped_, windowSize_);
    QV_TRY(file->Measure());
    if (file->IsValid())
        Enter(std::move(file));
    return Result();
}

Result ComtradeFileReader::Open(const std::string& path, std::uint32_t memoryMapped, std::int64_t windowSize) {
    try {
        if (HasPath())
            QV_TRY(Close());
        files_.clear();
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Path is empty.", QV_HERE);
        memoryMapped_ = memoryMapped;
        windowSize_ = windowSize;
        QV_TRY_ASSIGN(const bool regular, IsRegularFile(FilePath(path)));
        if (regular)
            return OpenFile(path);
        singleFile_ = false;
        QV_TRY_ASSIGN(const std::vector<std::string> names, ListFolderFiles(path, ""));
        std::string cfg;
        std::vector<std::string> data;
        std::vector<std::string> cffs;
        // Sorts the folder's names by extension. The first configuration listed is used, and CFF
        // files that count as unwritten are passed over.
        for (const std::string& name : names) {
            const std::string extension = Extension(name);
            const std::string full = (FilePath(path) / name).Text();
            if (extension == ".cfg") {
                if (cfg.empty())
                    cfg = full;
            } else if (extension == ".dat" || IsMultiPart(extension)) {
                data.push_back(full);
            } else if (extension == ".cff" && !IsUnwrittenFile(full)) {
                cffs.push_back(full);
            }
        }
        // CFF files take precedence: when there is one, configuration and data files beside it are
        // not read. A folder with neither opens without any files, and Refresh can add CFF files
        // to it later.
        if (!cffs.empty()) {
            for (const std::string& cff : cffs) {
                Result added = AddCff(cff);
                if (!added.IsOk()) {
                    files_.clear();
                    return added;
                }
            }
        } else if (!cfg.empty()) {
            QV_TRY(LoadCfg(cfg));
            // A configuration without its data has no samples to give.
            if (data.empty())
                return Result::FromCodeString(
                    ErrorCode::NotFound, "COMTRADE configuration " + cfg + " has no data file beside it.", QV_HERE);
            // A data file that cannot be measured is left out, and the others are still opened.
            for (const std::string& dat : data)
                (void)AddDat(dat);
        }
        path_ = path;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ComtradeFileReader::OpenFile(const std::string& path) {
    try {
        if (HasPath())
            QV_TRY(Close());
        files_.clear();
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "File path is empty.", QV_HERE);
        const std::string extension = Extension(path);
        const std::string stem = extension.empty() ? path : path.substr(0, path.size() - extension.size());
        if (extension == ".cff") {
            std::int64_t offset = 0;
            std::int64_t size = 0;
            QV_TRY(LoadCff(path, offset, size));
        } else if (extension == ".cfg") {
            QV_TRY(LoadCfg(path));
        } else if (extension == ".dat" || IsMultiPart(extension)) {
            // A data file does not describe its own layout, so the configuration of the same name
            // must be there: "run.dat" needs "run.cfg".
            QV_TRY(LoadCfg(stem + ".cfg"));
        } else {
            return Result::FromCodeString(ErrorCode::InvalidParameter, "Cannot determine COMTRADE format for: " + path,
                                          QV_HERE);
        }
        const std::string directory = FolderOfFile(path);
        singleFile_ = true;
        if (extension == ".cff") {
            Result added = AddCff(path);
            if (!added.IsOk()) {
                files_.clear();
                return added;
            }
        } else if (IsMultiPart(extension)) {
            // Opening one part opens the recording: the folder's files with a numbered extension
            // are all entered, save those that cannot be measured.
            ResultOr<std::vector<std::string>> names = ListFolderFiles(directory, "");
            if (names.IsOk())
                for (const std::string& name : *names)
                    if (IsMultiPart(Extension(name)))
                        (void)AddDat((FilePath(directory) / name).Text());
        } else {
            // The data file of a configuration must be there: a missing one
            // would read as a recording of no samples.
            const std::string dat = stem + ".dat";
            ResultOr<bool> exists = PathExists(FilePath(dat));
            if (!exists.IsOk() || !*exists) {
                files_.clear();
                return Result::FromCodeString(
                    ErrorCode::NotFound, "COMTRADE data file " + dat + " of the configuration is missing.", QV_HERE);
            }
            Result added = AddDat(dat);
            if (!added.IsOk()) {
                files_.clear();
                return Result::AddContext(std::move(added), "Failed to read COMTRADE data file " + dat + ".", QV_HERE);
            }
        }
        // path_ names the folder even for a single file; singleFile_ is what keeps Refresh from
        // adding the folder's other files.
        path_ = directory;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ComtradeFileReader::Refresh() {
    if (!HasPath())
        return Result::FromCodeText(ErrorCode::InvalidState, "Not opened.", QV_HERE);
    QV_TRY(RefreshLastFile());
    if (singleFile_)
        return Result();
    ResultOr<std::vector<std::string>> fresh = NewFolderFiles(path_, ".cff", files_);
    if (!fresh.IsOk())
        return Result::AddContext(std::move(fresh).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    // File copies the mapping choice when it is built, so setting it to 0 here makes the files
    // added by a refresh use the plain file stream. Both ways out restore the value for later
    // calls.
    const std::uint32_t mapped = memoryMapped_;
    memoryMapped_ = 0;
    for (const std::string& full : *fresh) {
        if (IsUnwrittenFile(full))
            continue;
        Result added = AddCff(full);
        if (!added.IsOk()) {
            memoryMapped_ = mapped;
            return added;
        }
    }
    memoryMapped_ = mapped;
    return Result();
}

Result ComtradeFileReader::LoadSymbols(QvKpw::SymbolAndTypeUpload& upload) const {
    std::vector<Cfg::Symbol> symbols;
    std::uint32_t offset = 0;
    for (const ComtradeAnalogChannel& a : config_.analog) {
        auto [name, type] = ComtradeSplitChannelId(a.chId);
        // An id without a usable type is described as LREAL. The type decides the size, and with
        // it the offsets of all symbols that follow.
        if (TypeIdByteSize(type) == 0)
            type = TypeId::LREAL;
        if (name.empty())
            name = "Analog_" + std::to_string(a.index);
        Cfg::Symbol s(name, type, offset);
        if (!a.uu.empty())
            s.Properties.emplace_back("Unit", a.uu);
        offset += s.Size;
        symbols.push_back(std::move(s));
    }
    // Status channels become one BOOL byte each only when the whole configuration is annotated;
    // otherwise they are packed sixteen to a word. With two LREAL channels and 17 status channels
    // the words lie at offsets 16 and 18.
    if (ComtradeAllChannelsAnnotated(config_)) {
        for (const ComtradeStatusChannel& st : config_.status) {
            symbols.emplace_back(ComtradeSplitChannelId(st.chId).first, TypeId::BOOL, offset);
            offset += 1;
        }
    } else {
        const std::uint32_t words = ComtradeStatusWordCount(static_cast<std::uint32_t>(config_.status.size()));
        for (std::uint32_t w = 0; w < words; ++w) {
            symbols.emplace_back("Status_" + std::to_string(w), TypeId::UINT, offset);
            offset += 2;
        }
    }
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built, BuildSymbolUpload(symbols, nullptr));
    upload = std::move(built);
    return Result();
}

std::string ComtradeFileReader::RecordsMissingText() const {
    std::string text;
    // Joins the files' messages with line ends, in key order; files that lack nothing add no empty
    // line.
    for (const auto& entry : files_) {
        const std::string& file = static_cast<const File*>(entry.second.get())->RecordsMissingText();
        if (!file.empty())
            text += (text.empty() ? "" : "\n") + file;
    }
    return text;
}

// Describes the decoded image and not the source types: 8 bytes for an analog channel whatever its
// id says, then the status bits in 16-bit words. Offsets must follow this layout even when
// LoadSymbols gives narrower types.
Result ComtradeFileReader::LoadImageSymbols(QvKpw::SymbolAndTypeUpload& upload) const {
    std::vector<Cfg::Symbol> symbols;
    std::uint32_t offset = 0;
    for (const ComtradeAnalogChannel& a : config_.analog) {
        std::string name = ComtradeSplitChannelId(a.chId).first;
        if (name.empty())
            name = "Analog_" + std::to_string(a.index);
        Cfg::Symbol s(name, TypeId::LREAL, offset);
        if (!a.uu.empty())
            s.Properties.emplace_back("Unit", a.uu);
        offset += 8;
        symbols.push_back(std::move(s));
    }
    const std::uint32_t words = ComtradeStatusWordCount(static_cast<std::uint32_t>(config_.status.size()));
    for (std::uint32_t w = 0; w < words; ++w) {
        symbols.emplace_back("Status_" + std::to_string(w), TypeId::UINT, offset);
        offset += 2;
    }
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built, BuildSymbolUpload(symbols, nullptr));
    upload = std::move(built);
    return Result();
}

}  // namespace QvMeasSrv
