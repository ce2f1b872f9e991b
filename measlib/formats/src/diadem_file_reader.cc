/*
 * Reads a folder of DIAdem headers, and the data files they name, as a set of timed samples. Open
 * splits the given path into a folder and an optional stem. Discover then merges the matching
 * headers into current_ and derives the timing, and OpenDataFiles turns both into File objects
 * kept in files_. Refresh takes the same path again to pick up growth and new files. The symbol
 * loaders take their channels from current_, so they are of use after Open. A File opens its
 * streams on demand and finds the row for a time from its start, cycle and count alone.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "format_streams.h"
#include "image_reads.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/foundation/time_parse.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/folder_files.h"
#include "measlib/formats/diadem.h"
#include "measlib/model/upload_builder.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

// A header file larger than this is no header.
constexpr std::uint64_t kMaxHeaderBytes = 16u << 20;

// Data files are named by bare file names in the header's folder: anything
// that could lead elsewhere is refused.
bool IsBareFileName(const std::string& name) {
    // Both kinds of slash are refused on every platform. A NUL is refused too, because a C string
    // ends there and the name checked could differ from the name opened.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The data files the explicit channels name, each once, in channel order.
std::vector<std::string> DiademDataFileNames(const std::vector<DiademChannelInfo>& channels) {
    // The order matters: a side-by-side data set takes its start time from the first name.
    std::vector<std::string> names;
    for (const DiademChannelInfo& c : channels)
        if (c.implicit != 1 && !c.fileName.empty() && std::find(names.begin(), names.end(), c.fileName) == names.end())
            names.push_back(c.fileName);
    return names;
}

// The last dot decides: "run.1.dat" gives "run.1", and a name without a dot is its own stem.
std::string StemOf(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// One data set: one data file, or several files that hold different
// channels side by side.
class DiademFileReader::File final : public AlyReaderFileBase {
  public:
    // The base is initialised before paths_, so paths.front() is read while the vector still holds
    // its names; there must be at least one. The cycle is raised to 1 or more because IndexFrom
    // divides by it.
    File(std::vector<std::string> paths, DiademFile header, std::int64_t start, std::int64_t cycle,
         std::int32_t accessMode, std::uint64_t windowSize)
        : AlyReaderFileBase(paths.front()),
          paths_(std::move(paths)),
          header_(std::move(header)),
          start_(start),
          cycle_(cycle < 1 ? 1 : cycle),
          accessMode_(accessMode),
          windowSize_(windowSize),
          view_(reader_) {}

    // Opens the data just long enough to learn the row count and closes them again on success, so
    // the times can be asked for without holding a stream. The later reads open the file
    // themselves.
    Result Measure() {
        QV_TRY(Open());
        count_ = reader_.SampleCount();
        // Rows of BLOCK data in one file: a file that holds fewer rows than
        // its header gives is cut short.
        const DiademChannelInfo& first = DiademLeadChannel(header_.channels);
        // The check needs rows of a fixed width in one file. Text rows vary in length, and
        // channel-wise data do not lie in rows.
        if (paths_.size() == 1 && first.channelWise != 1 && first.dataType != kDiademAscii) {
            // Implicit channels take no bytes in the file. An 8-byte and a 2-byte channel give a
            // row of 10; a file of 95 bytes then holds 95 / 10 = 9 whole rows, so a header count
            // of 10 is refused and 9 passes.
            std::uint64_t row = 0;
            for (const DiademChannelInfo& c : header_.channels)
                if (c.implicit != 1)
                    row += DiademDataTypeSize(c.dataType);
            ResultOr<std::uint64_t> size = FileSize(FilePath(paths_.front()));
            // A size that cannot be read skips the check, and a row of 0 would divide by zero. A
            // file with more rows than the header gives is accepted, and the header's count holds.
            if (row != 0 && size.IsOk() && *size / row < count_) {
                (void)Close();
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "DIAdem data file " + paths_.front() + " holds " +
                                                  std::to_string(*size / row) + " of the " + std::to_string(count_) +
                                                  " rows its header gives.",
                                              QV_HERE);
            }
        }
        return Close();
    }

    bool IsEmpty() override { return count_ == 0; }
    bool IsOpen() override { return !streams_.empty(); }
    std::uint32_t SampleCount() override { return count_; }
    std::int64_t FirstTime() override { return start_; }
    // The empty case is split off because count_ is unsigned and 0 - 1 would wrap. With start
    // 1000, cycle 10 and 5 rows the last time is 1040.
    std::int64_t LastTime() override { return count_ == 0 ? start_ : start_ + cycle_ * (count_ - 1); }
    // Does nothing when already open. The order is buffers, header, timing, then a reset to the
    // first sample.
    Result Open() override {
        if (!streams_.empty())
            return Result();
        std::vector<DiademBufferEntry> entries;
        for (const std::string& path : paths_) {
            ResultOr<std::unique_ptr<std::streambuf>> opened =
                Detail::OpenFormatStream(path, accessMode_, windowSize_, 0);
            if (!opened.IsOk()) {
                // A partly filled streams_ would pass for an open file, so the streams opened so
                // far are dropped.
                streams_.clear();
                return std::move(opened).TakeResult();
            }
            // The entry borrows the buffer, while streams_ owns it. Moving the unique_ptr below
            // does not move the buffer, so the pointer taken here stays good.
            entries.push_back({opened->get(), 0});
            streams_.push_back(std::move(opened).Value());
        }
        QV_TRY(reader_.SetBuffers(entries.data(), static_cast<std::uint32_t>(entries.size())));
        QV_TRY(reader_.SetHeader(header_, false));
        reader_.SetStartTime(start_);
        reader_.SetTimeStep(cycle_);
        return reader_.Reset();
    }
    Result Close() override {
        streams_.clear();
        return Result();
    }
    Result Refresh() override { return Measure(); }
    // A data file that grows gets a newer header with a larger count.
    void TakeHeader(DiademFile header) {
        // Without this the next Open would return at once and go on reading by the old header.
        streams_.clear();
        header_ = std::move(header);
    }
    bool IsSideBySide() const noexcept { return paths_.size() > 1; }
    // `index` is a time stamp, not a row number. Delivery starts at the exact match and goes on
    // with the samples after it. With start 0 and cycle 10, index 25 skips to the sample at 30,
    // finds no match in the rest of the file and ends as NotFound.
    Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t) override {
        QV_TRY(Reset());
        (void)reader_.Skip(static_cast<std::uint32_t>(IndexFrom(index)));
        std::uint32_t delivered = 0;
        for (;;) {
            QV_TRY_ASSIGN(const bool more, NextNamed());
            if (!more)
                break;
            if (delivered == 0 && reader_.CurrentTimestamp() != index)
                continue;
            QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(view_)));
            if (!goOn || ++delivered >= count)
                return Result();
        }
        if (delivered == 0)
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "Sample with index " + std::to_string(index) + " not found.", QV_HERE);
        return Result();
    }
    // Writes one sample in `step` from those stamped `from` to `to`, both included. `phase`
    // carries the thinning from one file to the next. A result of false means that the sink wants
    // no more; `phase` is then left as it was.
    ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                             IDataSink& sink, bool widen) override {
        if (to < from || step == 0)
            return true;
        if (step < 0)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "DIAdem files are read forwards.", QV_HERE);
        QV_TRY(Reset());
        Detail::RangeBounds bounds(widen);
        // The samples are timed start + k * cycle: those before the last
        // one before `from` are passed unread where the data allows.
        const std::uint64_t before = IndexFrom(from);
        // One sample fewer than `before` is skipped, so that the last one ahead of the range is
        // still read. With start 0, cycle 10 and `from` 35, `before` is 4, three are skipped and
        // the sample at 30 is read as the fourth.
        std::uint64_t k = before == 0 ? 0 : reader_.Skip(static_cast<std::uint32_t>(before - 1));
        // n counts the samples since the last one written, and a phase of 0 writes the first. With
        // step 3, five samples write the 1st and 4th and end with n = 2, so phase = 1. The next
        // file starts at n = 2 and writes its second sample, the 7th overall.
        std::int64_t n = step - phase;
        for (;;) {
            QV_TRY_ASSIGN(const bool more, NextNamed());
            if (!more)
                break;
            ++k;
            // The stamps rise, so the first one past the end finishes the range. The phase is
            // stored before `bounds` deals with that sample.
            if (reader_.CurrentTimestamp() > to) {
                phase = static_cast<std::int32_t>(step - n);
                return bounds.Leave(view_, sink);
            }
            if (reader_.CurrentTimestamp() < from) {
                // Only the last sample before the range is kept.
                if (k >= before || k >= reader_.SampleCount())
                    QV_TRY(bounds.Pass(view_));
                continue;
            }
            // The sample kept from before the range must reach the sink ahead of the first one
            // inside, or the times would run backwards.
            QV_TRY_ASSIGN(const bool entered, bounds.WriteKept(sink));
            if (!entered)
                return false;
            if (n >= step) {
                QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(view_)));
                if (!goOn)
                    return false;
                n = 0;
            }
            ++n;
        }
        // Reached when the data end before the range does. If no sample fell inside the range, the
        // kept one has not been written yet and goes out below.
        phase = static_cast<std::int32_t>(step - n);
        return bounds.WriteKept(sink);
    }
    // `count` limits the samples written, not the rows read: with step 3, phase 0 and count 2,
    // four rows are read. `written` is set to 0 before the early returns, so the caller can rely
    // on it there too.
    ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                             IDataSink& sink, std::uint32_t& written) override {
        written = 0;
        if (count == 0 || step == 0)
            return true;
        if (step < 0)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "DIAdem files are read forwards.", QV_HERE);
        QV_TRY(Reset());
        (void)reader_.Skip(static_cast<std::uint32_t>(IndexFrom(start)));
        std::int64_t n = step - phase;
        while (written < count) {
            QV_TRY_ASSIGN(const bool more, NextNamed());
            if (!more)
                break;
            // Skip may pass fewer samples than asked for. Those still before `start` are dropped
            // here and do not count for the thinning.
            if (reader_.CurrentTimestamp() < start)
                continue;
            if (n >= step) {
                QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(view_)));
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
    // The reads by time or count start here, so they open a closed file and do not depend on where
    // an earlier read stopped.
    Result Reset() override {
        QV_TRY(Open());
        return reader_.Reset();
    }
    // The number of samples stamped before `time` (at most the count).
    std::uint64_t IndexFrom(std::int64_t time) const noexcept {
        if (time <= start_)
            return 0;
        // Unsigned arithmetic keeps the difference right even where a signed subtraction would
        // overflow, such as a far negative start and a large time.
        const std::uint64_t span = static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(start_);
        // Rounds up, so that a sample stamped exactly `time` is not counted. With start 100 and
        // cycle 10, time 125 gives 24 / 10 + 1 = 3 (100, 110, 120) and time 120 gives 19 / 10 + 1
        // = 2.
        const std::uint64_t steps = (span - 1) / static_cast<std::uint64_t>(cycle_) + 1;
        // The limit also makes the result fit the 32 bits that the callers cast it to for Skip.
        return std::min<std::uint64_t>(steps, count_);
    }
    // Unlike the reads by time, this does not open the file: a closed one simply has no next
    // sample.
    ResultOr<bool> Next() override { return streams_.empty() ? ResultOr<bool>(false) : NextNamed(); }
    // The next sample; a failure names the data file.
    ResultOr<bool> NextNamed() {
        ResultOr<bool> more = reader_.Next();
        if (more.IsOk())
            return more;
        std::string names;
        for (const std::string& p : paths_)
            names += (names.empty() ? "" : ", ") + p;
        return Result::AddContext(std::move(more).TakeResult(), "Failed to read DIAdem data file " + names + ".",
                                  QV_HERE);
    }
    Result Read(void* destination, std::uint32_t size, std::int64_t* timestamp, std::uint32_t index) override {
        return reader_.Read(destination, size, timestamp, index);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t count, std::int64_t* timestamp, std::uint32_t index) override {
        return reader_.ReadCopyInfo(areas, count, timestamp, index);
    }
    std::uint32_t SourceCount() override { return 1; }
    IDataImageSample* ImageSample() override { return &view_; }

  private:
    std::vector<std::string> paths_;
    DiademFile header_;
    std::int64_t start_;
    std::int64_t cycle_;
    // The count found by the last Measure. Until then it is 0 and the file reports itself as
    // empty.
    std::uint32_t count_ = 0;
    std::int32_t accessMode_ = 0;
    std::uint64_t windowSize_ = 0x4000000;
    // Owns the buffers that reader_ works on; not being empty is what marks the file as open.
    // Declared before reader_, so it is destroyed after it.
    std::vector<std::unique_ptr<std::streambuf>> streams_;
    DiademStreamImageReader reader_;
    // Constructed from reader_, so it has to stay declared after it.
    DataImageReaderSample view_;
};

DiademFileReader::DiademFileReader() : upload_(QvKpw::SymbolAndTypeUpload::Create()) { imageMode_ = true; }

// Close may throw, and an exception that leaves a destructor ends the program.
DiademFileReader::~DiademFileReader() {
    try {
        (void)Close();
    } catch (...) {
    }
}

// Gives the parsed header of `path`, or a null pointer if the file is gone. The pointer leads into
// headerCache_ and is good until that entry is replaced or erased. `newest` forces a fresh read
// even when size and time match.
ResultOr<const DiademFile*> DiademFileReader::CachedOrParsed(const std::string& path, bool newest) {
    // Size and time are taken before the contents. If the file changes in between, the entry
    // carries the older stamp, and the next call sees a difference and reads again.
    ResultOr<std::uint64_t> size = FileSize(FilePath(path));
    ResultOr<std::uint64_t> lastWrite = LastWriteTime(FilePath(path));
    const std::uint64_t sizeNow = size.IsOk() ? *size : 0;
    const std::uint64_t lastWriteNow = lastWrite.IsOk() ? *lastWrite : 0;
    const auto cached = headerCache_.find(path);
    // A size or time that could not be read is stored as 0. Without the tests for 0, two failed
    // queries would look like an unchanged file.
    if (!newest && cached != headerCache_.end() && sizeNow != 0 && lastWriteNow != 0 &&
        cached->second.size == sizeNow && cached->second.lastWrite == lastWriteNow)
        return &cached->second.header;
    ResultOr<std::vector<std::uint8_t>> bytes = ReadFileBytes(FilePath(path), kMaxHeaderBytes);
    if (!bytes.IsOk()) {
        // A file can vanish between the folder listing and the read. That is no error, but a file
        // that exists and cannot be read is.
        ResultOr<bool> exists = PathExists(FilePath(path));
        if (exists.IsOk() && !*exists) {
            headerCache_.erase(path);
            return static_cast<const DiademFile*>(nullptr);
        }
        return Result::AddContext(std::move(bytes).TakeResult(), "Unable to open " + path + " for reading.", QV_HERE);
    }
    DiademFile header;
    Result parsed = DiademParseHeader(reinterpret_cast<const char*>(bytes->data()), bytes->size(), header);
    if (!parsed.IsOk())
        return Result::AddContext(std::move(parsed), "Failed to parse .DAT header.", QV_HERE);
    // The entry is replaced after a successful parse, so a failed one leaves the cache as it was.
    CachedHeader& entry = headerCache_[path];
    entry = CachedHeader{sizeNow, lastWriteNow, std::move(header)};
    return &entry.header;
}

// Lists the folder, parses the headers that match `stem` (all of them when it is empty) and merges
// those with data present into current_. Ends with NotFound when none is left.
Result DiademFileReader::Discover(const std::string& stem) {
    QV_TRY_ASSIGN(const std::vector<std::string> names, ListFolderFiles(path_, ""));
    std::vector<std::string> headers;
    std::vector<std::string> present;
    for (const std::string& name : names) {
        const std::size_t dot = name.find_last_of('.');
        // The two spellings are compared exactly, so "x.Dat" counts as a data file.
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        if ((extension == ".dat" || extension == ".DAT") && (stem.empty() || StemOf(name) == stem))
            headers.push_back((FilePath(path_) / name).Text());
        else
            present.push_back(name);
    }
    // Headers that left the folder leave the cache.
    for (auto it = headerCache_.begin(); it != headerCache_.end();)
        it = std::find(headers.begin(), headers.end(), it->first) == headers.end() ? headerCache_.erase(it)
                                                                                   : std::next(it);
    // The newest header (last in name order) may still be growing: it is
    // read on every discovery.
    DiademFile merged;
    bool inUse = false;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string& path = headers[i];
        QV_TRY_ASSIGN(const DiademFile* header, CachedOrParsed(path, i + 1 == headers.size()));
        if (header == nullptr)
            continue;
        // One explicit channel whose file is present is enough to use the header. Files still
        // missing are dealt with in OpenDataFiles.
        bool uses = false;
        for (const DiademChannelInfo& c : header->channels)
            uses = uses || (c.implicit != 1 && std::find(present.begin(), present.end(), c.fileName) != present.end());
        if (!uses) {
            // A header opened by its name whose data are gone has nothing
            // to give: it is refused, naming the missing file.
            for (const DiademChannelInfo& c : header->channels)
                if (!stem.empty() && c.implicit != 1)
                    return Result::FromCodeString(
                        ErrorCode::NotFound,
                        "DIAdem data file " + (FilePath(path_) / c.fileName).Text() + " of " + path + " is missing.",
                        QV_HERE);
            continue;
        }
        // Checked after the test for use, so a bad name in a header without data does not stop the
        // discovery.
        for (const DiademChannelInfo& c : header->channels)
            if (c.implicit != 1 && !IsBareFileName(c.fileName))
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Data file '" + c.fileName + "' of channel '" + c.name + "' in " + path +
                                                  " is not a file name in the header's folder.",
                                              QV_HERE);
        // The global part comes from the first header in use; later headers add just their
        // channels.
        if (!inUse) {
            merged = *header;
            inUse = true;
        } else {
            merged.channels.insert(merged.channels.end(), header->channels.begin(), header->channels.end());
        }
    }
    if (!inUse)
        return Result::FromCodeString(ErrorCode::NotFound, "No .dat header file found in " + path_, QV_HERE);
    // From here on no step returns an error, so a failed discovery leaves the former header and
    // timing in place.
    current_ = std::move(merged);
    // Timing: the library's own keys, else the standard date, time and the
    // step of an implicit channel.
    cycleTime_ = 0;
    dcTime_ = false;
    // INT64_MIN stands for "no start time in the header" and sends StartOf on to the file name.
    startTime_ = INT64_MIN;
    bool custom = false;
    for (const DiademProperty& p : current_.global.properties) {
        std::int64_t v = 0;
        if (p.name == "QvMeasCycleTime" && FormatText::ParseInt(p.value.data(), p.value.size(), v)) {
            custom = true;
            cycleTime_ = v;
        } else if (p.name == "QvMeasDcTime") {
            custom = true;
            dcTime_ = p.value == "true" || p.value == "1";
        }
    }
    // Scaled after the loop, so the two keys may come in either order. Without DC time the value
    // counts 100 ns: 10000 becomes 1000000 ns, or 1 ms. An overflow leaves a wrapped number
    // behind, so it is replaced by 0, which means untimed.
    if (!dcTime_ && __builtin_mul_overflow(cycleTime_, 100, &cycleTime_))
        cycleTime_ = 0;
    // QvMeasDcTime alone already counts as custom and turns the standard timing off.
    if (!custom) {
        const std::string when = current_.global.text104 + " " + current_.global.text105;
        ResultOr<std::int64_t> start = ParseDateTimeText(when.data(), when.size(), nullptr, true);
        for (const DiademChannelInfo& c : current_.channels) {
            if (c.implicit == 1 && c.factor > 0 && start.IsOk()) {
                startTime_ = *start;
                // The step is in seconds and the cycle in nanoseconds: 0.001 gives 1000000. The
                // first implicit channel with a positive step decides.
                cycleTime_ = std::llround(c.factor * 1e9);
                dcTime_ = true;
                break;
            }
        }
    }
    return Result();
}

// Tries the start stamp in the text of the file's first explicit channel, then the header's start
// time, then the time in the file name, and falls back to 0. The stamp is a file time unless
// dcTime_ is set, hence the conversion.
std::int64_t DiademFileReader::StartOf(const std::string& dataFile) const {
    for (const DiademChannelInfo& c : current_.channels) {
        if (c.implicit == 1 || c.fileName != dataFile)
            continue;
        const std::string prefix = "QvMeasStartTimestamp=";
        std::int64_t v = 0;
        if (c.text300.size() > prefix.size() && c.text300.compare(0, prefix.size(), prefix) == 0 &&
            FormatText::ParseInt(c.text300.data() + prefix.size(), c.text300.size() - prefix.size(), v))
            return dcTime_ ? v : FileTimeToDcTime(v);
        break;
    }
    if (startTime_ != INT64_MIN)
        return startTime_;
    ResultOr<std::int64_t> named = FileNameTextToDcTime(dataFile.data(), dataFile.size());
    return named.IsOk() ? *named : 0;
}

// Implicit channels name no file and go with every data file. With an implicit T, A in a.r64 and B
// in b.r64, the header of a.r64 holds T and A.
DiademFile DiademFileReader::HeaderOf(const std::string& dataFile) const {
    DiademFile header;
    header.global = current_.global;
    for (const DiademChannelInfo& c : current_.channels)
        if (c.implicit == 1 || c.fileName == dataFile)
            header.channels.push_back(c);
    return header;
}

// Builds and measures the File objects for current_. With `refresh` set, files already in the map
// are passed over and a file that fails to measure is no error.
Result DiademFileReader::OpenDataFiles(bool refresh) {
    if (current_.channels.empty())
        return Result::FromCodeText(ErrorCode::InvalidData, "No channels found in .DAT header.", QV_HERE);
    const std::vector<std::string> names = DiademDataFileNames(current_.channels);
    if (names.empty())
        return Result::FromCodeText(ErrorCode::InvalidData, "No data files referenced in .DAT header.", QV_HERE);
    // Files of one header with different channels lie side by side; the
    // headers of a writer's successive files each name their own file.
    const bool sideBySide =
        DiademFilesSideBySide(current_.channels, names, DiademLeadChannel(current_.channels).channelWise);
    if (sideBySide) {
        std::vector<std::string> paths;
        // The files together make up the rows, so a single missing one fails the whole set.
        for (const std::string& name : names) {
            const std::string path = (FilePath(path_) / name).Text();
            ResultOr<bool> exists = PathExists(FilePath(path));
            if (!exists.IsOk() || !*exists)
                return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Per-channel data file not found: " + path,
                                              QV_HERE);
            paths.push_back(path);
        }
        // The data set is timed as one by the header: its start and cycle.
        const std::int64_t start = cycleTime_ > 0 ? StartOf(names.front()) : 0;
        // The header is copied, since the symbol loaders and Refresh still need current_.
        auto file = std::make_shared<File>(std::move(paths), current_, start, cycleTime_ > 0 ? cycleTime_ : 1,
                                           accessMode_, windowSize_);
        QV_TRY(file->Measure());
        (void)AddToMap(1, std::move(file));
        return Result();
    }
    for (const std::string& name : names) {
        const std::string path = (FilePath(path_) / name).Text();
        if (refresh &&
            std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.second->Path() == path; }))
            continue;
        ResultOr<bool> exists = PathExists(FilePath(path));
        if (!exists.IsOk() || !*exists)
            continue;
        DiademFile header = HeaderOf(name);
        const std::int64_t start = cycleTime_ > 0 ? StartOf(name) : 0;
        auto file = std::make_shared<File>(std::vector<std::string>{path}, std::move(header), start,
                                           cycleTime_ > 0 ? cycleTime_ : 1, accessMode_, windowSize_);
        Result measured = file->Measure();
        // In a refresh the file may still be in the middle of being written. It is not added to
        // files_, so the next refresh tries it again.
        if (!measured.IsOk()) {
            if (refresh)
                continue;
            return measured;
        }
        // The last time alone may not be unique: two untimed files of 100 rows both end at 99.
        // Refresh relies on the order of these keys to find the newest file.
        const std::int64_t key = FreeKeyFrom(files_, file->LastTime());
        (void)AddToMap(key, std::move(file));
    }
    if (files_.empty() && !refresh)
        return Result::FromCodeText(ErrorCode::InvalidData, "No data files could be opened.", QV_HERE);
    return Result();
}

// Discovers again, measures the newest file again and adds the files that are new. A folder
// without usable headers at the moment is no error, and what was open stays open.
Result DiademFileReader::Refresh() {
    try {
        if (!HasPath())
            return Result::FromCodeText(ErrorCode::InvalidState, "Not opened.", QV_HERE);
        // Side-by-side files of one data set do not grow by new files.
        if (!files_.empty() && !current_.channels.empty() && DiademLeadChannel(current_.channels).channelWise == 1)
            return Result();
        if (files_.size() == 1 && static_cast<File*>(files_.begin()->second.get())->IsSideBySide())
            return Result();
        // Kept so that a failed discovery can be undone and the open files still match their
        // header and timing.
        const DiademFile header = current_;
        const std::int64_t cycle = cycleTime_;
        const bool dc = dcTime_;
        const std::int64_t start = startTime_;
        Result found = Discover(stem_);
        if (!found.IsOk()) {
            current_ = header;
            cycleTime_ = cycle;
            dcTime_ = dc;
            startTime_ = start;
            return found.Code() == ErrorCode::NotFound ? Result() : found;
        }
        // The newest data file may have grown since it was measured: it is
        // measured again with the count its header holds now, before the
        // files that appeared since are added after it.
        if (!files_.empty()) {
            // files_ is ordered by last time, so its last entry is the newest. The cast holds
            // because OpenDataFiles puts File objects into the map.
            auto* newest = static_cast<File*>(std::prev(files_.end())->second.get());
            if (!newest->IsSideBySide()) {
                const std::string name = FilePath(newest->Path()).Filename().Text();
                DiademFile header = HeaderOf(name);
                if (header.channels.size() > 1 || (!header.channels.empty() && header.channels[0].implicit != 1))
                    newest->TakeHeader(std::move(header));
            }
            QV_TRY(RefreshLastFile());
        }
        const bool sideBySide = !current_.channels.empty() &&
                                DiademFilesSideBySide(current_.channels, DiademDataFileNames(current_.channels),
                                                      DiademLeadChannel(current_.channels).channelWise);
        // The result is dropped: a side-by-side set may not have all its files yet, and files_
        // stays empty for the next refresh to try again.
        if (sideBySide && files_.empty())
            (void)OpenDataFiles(false);
        else if (!sideBySide)
            QV_TRY(OpenDataFiles(true));
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Takes a folder or a single file. An earlier path is closed first. On failure path_ is cleared,
// so the reader counts as not opened.
Result DiademFileReader::Open(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    try {
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Path is empty.", QV_HERE);
        if (HasPath())
            QV_TRY(Close());
        accessMode_ = accessMode;
        windowSize_ = windowSize != 0 ? windowSize : 0x4000000;
        std::string stem;
        ResultOr<bool> regular = IsRegularFile(FilePath(path));
        if (regular.IsOk() && *regular) {
            path_ = FolderOfFile(path);
            // A file stands for the header with the same stem, so "run.dat" and a data file
            // "run.r64" both lead to run.dat.
            stem = StemOf(FilePath(path).Filename().Text());
        } else {
            path_ = path;
        }
        stem_ = stem;
        headerCache_.clear();
        Result found = Discover(stem);
        if (!found.IsOk()) {
            ResultOr<bool> directory = IsDirectory(FilePath(path));
            // A folder without headers yet opens as empty. path_ stays set, so Refresh can find
            // the files once they appear.
            if (found.Code() == ErrorCode::NotFound && directory.IsOk() && *directory)
                return Result();
            path_.clear();
            return found;
        }
        Result opened = OpenDataFiles();
        if (!opened.IsOk()) {
            // Files added before the failure are dropped with the path, so no half-opened set
            // remains.
            files_.clear();
            path_.clear();
        }
        return opened;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Describes each channel, implicit ones included, as an 8-byte LREAL, so the offsets are 0, 8, 16
// and so on. upload_ is replaced only once the new one is built.
Result DiademFileReader::LoadRealSymbols() {
    sidecar_.clear();
    std::vector<Cfg::Symbol> symbols;
    std::uint32_t offset = 0;
    for (const DiademChannelInfo& c : current_.channels) {
        Cfg::Symbol s(c.name.empty() ? "Channel_" + std::to_string(symbols.size()) : c.name, TypeId::LREAL, offset);
        if (!c.unit.empty())
            s.Properties.emplace_back("Unit", c.unit);
        offset += 8;
        symbols.push_back(std::move(s));
    }
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built, BuildSymbolUpload(symbols, nullptr));
    upload_ = std::move(built);
    return Result();
}

// A sidecar file takes precedence over the header. If one is found but cannot be read, that is an
// error and the channels are not used in its place.
Result DiademFileReader::LoadSymbols() {
    sidecar_.clear();
    if (HasPath()) {
        ResultOr<std::string> sidecar = FindUploadSidecar(path_);
        if (sidecar.IsOk() && !sidecar->empty()) {
            ResultOr<QvKpw::SymbolAndTypeUpload> read = ReadSymbolUploadFile(*sidecar);
            if (!read.IsOk())
                return Result::AddContext(std::move(read).TakeResult(),
                                          "Failed to load symbol upload from .qsx sidecar.", QV_HERE);
            upload_ = std::move(read).Value();
            sidecar_ = *sidecar;
            return Result();
        }
    }
    if (current_.channels.empty())
        return Result::FromCodeText(ErrorCode::InvalidData, "No channels found in .DAT header.", QV_HERE);
    std::vector<Cfg::Symbol> symbols;
    std::uint32_t offset = 0;
    // Symbols are laid out in the order of the data channels, each in its own type and without
    // padding: sizes 2, 8 and 4 give offsets 0, 2 and 10.
    for (const std::size_t i : DiademDataChannels(current_.channels)) {
        const DiademChannelInfo& c = current_.channels[i];
        const TypeId type = DiademChannelTypeId(c);
        // An unnamed channel is named by its place among the symbols, counted from 0, so the third
        // one becomes "Channel_2".
        Cfg::Symbol s(c.name.empty() ? "Channel_" + std::to_string(symbols.size()) : c.name, type, offset);
        if (!c.unit.empty())
            s.Properties.emplace_back("Unit", c.unit);
        offset += TypeIdByteSize(type);
        symbols.push_back(std::move(s));
    }
    if (symbols.empty())
        return Result::FromCodeText(ErrorCode::InvalidData, "No valid explicit channels found in .DAT header.",
                                    QV_HERE);
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built, BuildSymbolUpload(symbols, nullptr));
    upload_ = std::move(built);
    return Result();
}

}  // namespace QvMeasSrv
