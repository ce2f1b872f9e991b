// The reader half of every file format: the data files of one stream, kept
// in time order (each filed under the time of its last sample, or, for a
// format whose files know only their first time for sure, under that), read as one
// sequence of samples. The base iterates across files as an image reader,
// reads time ranges, counts and single positions across file boundaries
// into data sinks, and answers the sample count and the first and last times
// of the stream. A format finds its files, opens and reads one file, and
// answers a few questions about it. Times are DC time. A reader is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

// One data file of a stream.
class AlyReaderFileBase {
  public:
    explicit AlyReaderFileBase(std::string path) : path_(std::move(path)) {}
    virtual ~AlyReaderFileBase() = default;
    AlyReaderFileBase(const AlyReaderFileBase&) = delete;
    AlyReaderFileBase& operator=(const AlyReaderFileBase&) = delete;

    virtual bool IsEmpty() = 0;
    virtual bool IsOpen() = 0;
    virtual std::uint32_t SampleCount() = 0;
    virtual std::int64_t FirstTime() = 0;
    virtual std::int64_t LastTime() = 0;
    virtual std::int64_t CoveredStart() { return FirstTime(); }
    virtual std::int64_t CoveredStop() { return LastTime(); }
    // LastTime is an estimate that only a read of the file's samples makes
    // exact (ReadLastTime, on the open file).
    virtual bool LastTimeIsEstimate() { return false; }
    virtual ResultOr<std::int64_t> ReadLastTime() { return LastTime(); }
    // Opening an open file succeeds.
    virtual Result Open() = 0;
    virtual Result Close() = 0;
    // Re-reads what the file holds now.
    virtual Result Refresh() = 0;
    // Samples from the one with that index on; code 0x70C when the index is
    // not in the file.
    virtual Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option) = 0;
    virtual ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                                     IDataSink& sink, bool boundary) = 0;
    virtual ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                                     IDataSink& sink, std::uint32_t& written) = 0;
    virtual Result Reset() = 0;
    virtual ResultOr<bool> Next() = 0;
    virtual Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) = 0;
    virtual Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                std::uint32_t bufferIndex) = 0;
    virtual std::uint32_t SourceCount() = 0;
    virtual IDataImageSample* ImageSample() = 0;
    // The current sample and at most `most` - 1 decoded after it, as a run
    // that stays valid until the file is used otherwise than by
    // AdvanceInRun; false when the format keeps no such run.
    virtual bool CurrentRun(std::uint64_t /*most*/, ImageRun& /*run*/) { return false; }
    // Makes the sample n on in the run the current one.
    virtual void AdvanceInRun(std::uint64_t /*n*/) {}

    const std::string& Path() const noexcept { return path_; }

  protected:
    std::string path_;
};

class AlyFileReaderBase : public IDataImageReader {
  public:
    using FileMap = std::map<std::int64_t, std::shared_ptr<AlyReaderFileBase>>;

    AlyFileReaderBase() = default;
    ~AlyFileReaderBase() override;
    AlyFileReaderBase(const AlyFileReaderBase&) = delete;
    AlyFileReaderBase& operator=(const AlyFileReaderBase&) = delete;

    // ---- the image reader ----------------------------------------------------------------
    std::uint32_t SourceCount() override;
    Result Reset() override;
    // A step inside the current run, and the current sample's answers from
    // it, take no call into the format: the file is moved to the sample
    // the reader is at only when it is used otherwise (see DropRun).
    ResultOr<bool> Next() final {
        if (StepInRun())
            return true;
        return NextFromFile();
    }
    // The step of Next inside the current run alone: false (nothing done)
    // at the run's end or without a run.
    bool StepInRun() noexcept {
        if (runAt_ + 1 < run_.count) {
            ++runAt_;
            return true;
        }
        return false;
    }
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() final {
        if (run_.count != 0)
            return run_.times[runAt_];
        return currentSample_ != nullptr ? currentSample_->ImageTimestamp() : 0;
    }
    // The current sample as buffer 0 answers it, when the reader is in a
    // run; false (nothing set) otherwise.
    bool CurrentInRun(const std::uint8_t*& data, std::uint32_t& size, std::int64_t& time) const noexcept {
        if (run_.count == 0)
            return false;
        data = run_.data + runAt_ * run_.stride;
        size = run_.size;
        time = run_.times[runAt_];
        return true;
    }
    // Another buffer than the run's is the file's own: the file is moved
    // to the current sample first.
    std::uint32_t CurrentSize(std::uint32_t bufferIndex) final {
        if (run_.count != 0) {
            if (bufferIndex == 0)
                return run_.size;
            SyncRun();
        }
        return currentSample_ != nullptr ? currentSample_->ImageSize(bufferIndex) : 0;
    }
    const std::uint8_t* CurrentData(std::uint32_t bufferIndex) final {
        if (run_.count != 0) {
            if (bufferIndex == 0)
                return run_.data + runAt_ * run_.stride;
            SyncRun();
        }
        return currentSample_ != nullptr ? currentSample_->ImageData(bufferIndex) : nullptr;
    }

    // ---- hooks ---------------------------------------------------------------------------
    // Called by Close before the data files are closed.
    virtual void OnClose() {}
    // True when files do not overlap in time, so lookups may use the keys.
    virtual bool IsTimeOrdered() { return false; }
    // True when each file is filed under its first time (a time-ordered
    // format whose last times are not known for sure before its data is
    // read): a lookup of a time takes the last file that starts at or
    // before it.
    virtual bool IsFiledByFirstTime() { return false; }
    // Called before counts, times or positions are answered: a format that
    // filed data files by their headers alone makes the map and the files'
    // counts and times those of their whole data. A time-ordered range read
    // without the samples around the range needs no settled map (a key can
    // only be late: a file read for a time it does not reach gives nothing).
    virtual void SettleFiles() {}
    // The same for the first and the last file alone (first and last times).
    virtual void SettleEnds() { SettleFiles(); }

    // ---- operations ----------------------------------------------------------------------
    bool HasPath() const noexcept { return !path_.empty(); }
    const std::string& GetPath() const noexcept { return path_; }
    std::uint32_t FileCount() const noexcept { return static_cast<std::uint32_t>(files_.size()); }
    const FileMap& Files() const noexcept { return files_; }
    std::uint32_t TotalSampleCount();
    std::int64_t FirstTime();
    std::int64_t LastTime();
    std::int64_t CoveredStart();
    std::int64_t CoveredStop();
    Result Close();
    Result OpenFile(const std::shared_ptr<AlyReaderFileBase>& file);
    Result RefreshLastFile();
    bool ForgetFile(const std::string& path, std::int64_t time);
    // The reads below leave an iteration (Reset, Next) where it stands: its
    // next sample is the one it would have given without them.
    // count samples from the one with that index on; a null sink or a count
    // of 0 reads nothing.
    Result ReadAt(std::int64_t index, IDataSink* sink, std::uint32_t count, std::uint32_t option);
    // True when the read ran to its end, false when the sink asked to stop.
    ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink, bool include);
    ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink);

  protected:
    // Where an iteration stands: the key of its file and how many of the
    // file's samples it has taken.
    struct IterationMark {
        bool active = false;
        // The file, in case it was filed again under another key meanwhile.
        const AlyReaderFileBase* file = nullptr;
        std::int64_t key = 0;
        std::uint64_t taken = 0;
    };
    // Called with the run dropped.
    IterationMark MarkIteration() const noexcept;
    // Opens the mark's file again and takes its samples up to the mark.
    Result RestoreIteration(const IterationMark& mark);
    // The file's last time, read from its samples where LastTime is an
    // estimate (the file is opened, and so the iteration left).
    ResultOr<std::int64_t> ReadLastTimeOf(const std::shared_ptr<AlyReaderFileBase>& file);
    Result WalkAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option);
    ResultOr<bool> WalkRange(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink, bool include);
    ResultOr<bool> WalkCount(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink);

    // Files a data file under its key; false when that key is taken.
    bool AddToMap(std::int64_t key, std::shared_ptr<AlyReaderFileBase> file);
    // The first key from `key` on that no file of `files` is filed under
    // (INT64_MAX when none is free).
    static std::int64_t FreeKeyFrom(const FileMap& files, std::int64_t key) noexcept;
    // The key a data file is filed under (its last time, or its first for a
    // reader filed by first times).
    std::int64_t KeyOf(AlyReaderFileBase& file) { return IsFiledByFirstTime() ? file.FirstTime() : file.LastTime(); }
    // The first file (key order) that may hold t or a later time: the first
    // whose last time is at least t, or, filed by first times, the last that
    // starts before t, or the first that starts at t when no earlier file
    // ends at t (the first file when none starts at or before t).
    FileMap::iterator Locate(std::int64_t t);
    // The last file (key order) that may hold t or an earlier time: the last
    // that starts at or before t, from the one Locate finds on (files of one
    // time are filed under keys one after another from it).
    FileMap::iterator LocateLast(std::int64_t t);
    bool IsKeptOpen(const AlyReaderFileBase* file) const noexcept;
    // The run of the current file's samples that Next steps through and the
    // Current* answers read without a call into the file; dropped whenever
    // the file may be used otherwise.
    void TakeRun();
    // Next beyond the current run: the file's next sample, or the next
    // file's first.
    ResultOr<bool> NextFromFile();
    // Moves the current file on to the sample the steps in the run reached,
    // so that it stands where the reader stands; the run is kept.
    void SyncRun() noexcept {
        if (runAt_ != runSynced_ && currentFile_) {
            currentFile_->AdvanceInRun(runAt_ - runSynced_);
            fileTaken_ += runAt_ - runSynced_;
            runSynced_ = runAt_;
        }
    }
    // The file is moved to the current sample first.
    void DropRun() noexcept {
        SyncRun();
        run_ = ImageRun{};
        runAt_ = 0;
        runSynced_ = 0;
    }
    // Closes a file a read no longer needs (unless current or kept open).
    void Release(const std::shared_ptr<AlyReaderFileBase>& file);

    std::string path_;
    FileMap files_;
    std::shared_ptr<AlyReaderFileBase> currentFile_;
    // Key of the file the iteration is in.
    std::int64_t position_ = 0;
    IDataImageSample* currentSample_ = nullptr;
    bool ready_ = false;
    std::vector<AlyReaderFileBase*> keepOpen_;
    bool imageMode_ = false;
    ImageRun run_;
    // The current sample's place in the run, and the place the file stands
    // at (the steps in between are not yet passed on to the file).
    std::uint64_t runAt_ = 0;
    std::uint64_t runSynced_ = 0;
    // The samples of the current file the iteration has moved the file
    // through (the steps in the run not yet passed on excluded).
    std::uint64_t fileTaken_ = 0;
};

}  // namespace QvMeasSrv
