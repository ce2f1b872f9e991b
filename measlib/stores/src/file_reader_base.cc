#include "measlib/stores/file_reader_base.h"

#include <algorithm>
#include <string>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "store_internal.h"

namespace QvMeasSrv {

namespace {

Result NotOpened(const SourceLocation& location) {
    return Result::FromCodeText(ErrorCode::AccessNotPermitted, "File reader not opened.", location);
}

// Pushes a file on the keep-open stack for the duration of one file read.
class KeepOpen {
  public:
    KeepOpen(std::vector<AlyReaderFileBase*>& stack, AlyReaderFileBase* file) : stack_(stack) {
        stack_.push_back(file);
    }
    ~KeepOpen() { stack_.pop_back(); }
    KeepOpen(const KeepOpen&) = delete;
    KeepOpen& operator=(const KeepOpen&) = delete;

  private:
    std::vector<AlyReaderFileBase*>& stack_;
};

}  // namespace

AlyFileReaderBase::~AlyFileReaderBase() = default;

std::uint32_t AlyFileReaderBase::SourceCount() { return currentFile_ ? currentFile_->SourceCount() : 1u; }

void AlyFileReaderBase::TakeRun() {
    // A bounded run: taken again after a drop, it costs at most this many
    // time stamps.
    constexpr std::uint64_t kMostInRun = 4096;
    if (currentSample_ == nullptr || !currentFile_ || !currentFile_->CurrentRun(kMostInRun, run_) ||
        run_.data == nullptr || run_.times == nullptr)
        DropRun();
    else
        runAt_ = runSynced_ = 0;
}

Result AlyFileReaderBase::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                               std::uint32_t bufferIndex) {
    if (!currentFile_)
        return Result::FromCodeText(ErrorCode::InvalidState, "No current file for sample read.", QV_HERE);
    SyncRun();
    return currentFile_->Read(destination, destinationSize, timestamp, bufferIndex);
}

Result AlyFileReaderBase::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                       std::uint32_t bufferIndex) {
    if (!currentFile_)
        return Result::FromCodeText(ErrorCode::InvalidState, "No current file for sample read.", QV_HERE);
    SyncRun();
    return currentFile_->ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

bool AlyFileReaderBase::AddToMap(std::int64_t key, std::shared_ptr<AlyReaderFileBase> file) {
    return files_.emplace(key, std::move(file)).second;
}

std::int64_t AlyFileReaderBase::FreeKeyFrom(const FileMap& files, std::int64_t key) noexcept {
    for (auto it = files.find(key); it != files.end() && it->first == key && key != INT64_MAX; ++it)
        ++key;
    return key;
}

AlyFileReaderBase::FileMap::iterator AlyFileReaderBase::Locate(std::int64_t t) {
    if (IsTimeOrdered()) {
        if (!IsFiledByFirstTime())
            return files_.lower_bound(t);
        auto it = files_.upper_bound(t);
        if (it == files_.begin())
            return it;
        --it;
        // Samples of one time may end one file and start the next: the
        // earlier files that end at t come first.
        while (it != files_.begin() && it->second->FirstTime() == t) {
            const auto before = std::prev(it);
            ResultOr<std::int64_t> last = ReadLastTimeOf(before->second);
            if (!last.IsOk() || *last < t)
                break;
            it = before;
        }
        return it;
    }
    SettleFiles();
    for (auto it = files_.begin(); it != files_.end(); ++it)
        if (it->second->LastTime() >= t)
            return it;
    return files_.end();
}

AlyFileReaderBase::FileMap::iterator AlyFileReaderBase::LocateLast(std::int64_t t) {
    // Files after the one found that start at t (samples of one time ending
    // one file and starting the next, or whole files of that time) are in
    // reach too.
    const bool byFirst = IsTimeOrdered() && IsFiledByFirstTime();
    auto it = byFirst ? files_.upper_bound(t) : Locate(t);
    if (!byFirst && it != files_.end())
        ++it;
    while (it != files_.end() && it->second->FirstTime() <= t)
        ++it;
    return it == files_.begin() ? it : std::prev(it);
}

bool AlyFileReaderBase::IsKeptOpen(const AlyReaderFileBase* file) const noexcept {
    return std::find(keepOpen_.begin(), keepOpen_.end(), file) != keepOpen_.end();
}

void AlyFileReaderBase::Release(const std::shared_ptr<AlyReaderFileBase>& file) {
    if (file != currentFile_ && !IsKeptOpen(file.get()))
        (void)file->Close();
}

std::uint32_t AlyFileReaderBase::TotalSampleCount() {
    SettleFiles();
    std::uint32_t total = 0;
    for (const auto& [key, file] : files_)
        total += file->SampleCount();
    return total;
}

std::int64_t AlyFileReaderBase::FirstTime() {
    SettleEnds();
    return files_.empty() ? 0 : files_.begin()->second->FirstTime();
}

std::int64_t AlyFileReaderBase::LastTime() {
    SettleEnds();
    if (files_.empty())
        return 0;
    const std::shared_ptr<AlyReaderFileBase> file = files_.rbegin()->second;
    if (!file->LastTimeIsEstimate())
        return file->LastTime();
    // The newest file's samples tell its last time, read as a range read
    // reads: an iteration goes on where it stood.
    DropRun();
    const IterationMark mark = MarkIteration();
    ResultOr<std::int64_t> read = ReadLastTimeOf(file);
    (void)RestoreIteration(mark);
    return read.IsOk() ? *read : file->LastTime();
}

ResultOr<std::int64_t> AlyFileReaderBase::ReadLastTimeOf(const std::shared_ptr<AlyReaderFileBase>& file) {
    if (!file->LastTimeIsEstimate())
        return file->LastTime();
    QV_TRY(OpenFile(file));
    ResultOr<std::int64_t> read = [&]() {
        KeepOpen keep(keepOpen_, file.get());
        return file->ReadLastTime();
    }();
    Release(file);
    return read;
}

std::int64_t AlyFileReaderBase::CoveredStart() {
    SettleEnds();
    if (files_.empty())
        return 0;
    for (const auto& [key, file] : files_)
        if (file->SampleCount() != 0)
            return file->CoveredStart();
    return files_.begin()->second->FirstTime();
}

std::int64_t AlyFileReaderBase::CoveredStop() {
    SettleEnds();
    if (files_.empty())
        return 0;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
        if (it->second->SampleCount() != 0)
            return it->second->CoveredStop();
    return files_.rbegin()->second->LastTime();
}

Result AlyFileReaderBase::OpenFile(const std::shared_ptr<AlyReaderFileBase>& file) {
    if (!file)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "File is null.", QV_HERE);
    DropRun();
    if (currentFile_ && currentFile_ != file && !IsKeptOpen(currentFile_.get())) {
        Result closed = currentFile_->Close();
        if (!closed.IsOk())
            return Result::AddContext(std::move(closed), "Failed to close current file.", QV_HERE);
    }
    currentFile_ = file;
    Result opened = file->Open();
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to re-open current file.", QV_HERE);
    currentSample_ = imageMode_ ? file->ImageSample() : nullptr;
    return Result();
}

Result AlyFileReaderBase::Reset() {
    ready_ = false;
    currentSample_ = nullptr;
    DropRun();
    if (files_.empty())
        return Result();
    auto first = files_.begin();
    position_ = first->first;
    Result opened = OpenFile(first->second);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open first file for iteration.", QV_HERE);
    Result reset = first->second->Reset();
    if (!reset.IsOk())
        return Result::AddContext(std::move(reset), "Failed to reset reader for first file.", QV_HERE);
    fileTaken_ = 0;
    ready_ = true;
    return Result();
}

ResultOr<bool> AlyFileReaderBase::NextFromFile() {
    DropRun();
    if (!ready_ || files_.empty() || !currentFile_)
        return false;
    QV_TRY_ASSIGN(const bool more, currentFile_->Next());
    if (more) {
        ++fileTaken_;
        TakeRun();
        return true;
    }
    for (;;) {
        auto next = files_.upper_bound(position_);
        if (next == files_.end())
            return false;
        position_ = next->first;
        std::shared_ptr<AlyReaderFileBase> file = next->second;
        Result opened = OpenFile(file);
        if (!opened.IsOk())
            return Result::AddContext(std::move(opened), "Failed to open next file during iteration.", QV_HERE);
        Result reset = file->Reset();
        if (!reset.IsOk())
            return Result::AddContext(std::move(reset), "Failed to reset reader for next file.", QV_HERE);
        fileTaken_ = 0;
        QV_TRY_ASSIGN(const bool got, file->Next());
        if (got) {
            fileTaken_ = 1;
            TakeRun();
            return true;
        }
    }
}

Result AlyFileReaderBase::Close() {
    if (!HasPath())
        return Result();
    ready_ = false;
    currentSample_ = nullptr;
    DropRun();
    OnClose();
    if (currentFile_) {
        Result closed = currentFile_->Close();
        if (!closed.IsOk())
            return Result::AddContext(std::move(closed), "Failed to close current file.", QV_HERE);
    }
    path_.clear();
    currentFile_.reset();
    files_.clear();
    keepOpen_.clear();
    return Result();
}

Result AlyFileReaderBase::RefreshLastFile() {
    DropRun();
    if (files_.empty())
        return Result();
    auto last = std::prev(files_.end());
    std::shared_ptr<AlyReaderFileBase> file = last->second;
    Result refreshed = file->Refresh();
    if (!refreshed.IsOk())
        return Result::AddContext(std::move(refreshed), "Failed to update file.", QV_HERE);
    const std::int64_t key = KeyOf(*file);
    if (key != last->first && files_.find(key) == files_.end()) {
        const std::int64_t old = last->first;
        files_.erase(last);
        files_.emplace(key, file);
        if (ready_ && position_ == old)
            position_ = key;
    }
    return Result();
}

bool AlyFileReaderBase::ForgetFile(const std::string& path, std::int64_t time) {
    DropRun();
    SettleFiles();
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->second->Path() != path || it->second->FirstTime() > time)
            continue;
        if (it->second == currentFile_) {
            (void)currentFile_->Close();
            currentFile_.reset();
            currentSample_ = nullptr;
        }
        files_.erase(it);
        return true;
    }
    return false;
}

AlyFileReaderBase::IterationMark AlyFileReaderBase::MarkIteration() const noexcept {
    IterationMark mark;
    mark.active = ready_ && currentFile_ != nullptr;
    mark.file = currentFile_.get();
    mark.key = position_;
    mark.taken = fileTaken_;
    return mark;
}

Result AlyFileReaderBase::RestoreIteration(const IterationMark& mark) {
    if (!mark.active)
        return Result();
    DropRun();
    ready_ = false;
    auto it = files_.find(mark.key);
    if (it == files_.end() || it->second.get() != mark.file)
        it = std::find_if(files_.begin(), files_.end(),
                          [&](const FileMap::value_type& entry) { return entry.second.get() == mark.file; });
    if (it == files_.end())
        return Result::FromCodeText(ErrorCode::InvalidState, "The file the iteration stood in is gone.", QV_HERE);
    const std::shared_ptr<AlyReaderFileBase> file = it->second;
    position_ = it->first;
    QV_TRY(OpenFile(file));
    QV_TRY(file->Reset());
    fileTaken_ = 0;
    while (fileTaken_ < mark.taken) {
        QV_TRY_ASSIGN(const bool more, file->Next());
        if (!more)
            break;
        ++fileTaken_;
        // Samples decoded together are passed over in one step.
        ImageRun run;
        if (fileTaken_ < mark.taken && file->CurrentRun(mark.taken - fileTaken_ + 1, run) && run.count > 1) {
            const std::uint64_t skip = std::min<std::uint64_t>(run.count - 1, mark.taken - fileTaken_);
            file->AdvanceInRun(skip);
            fileTaken_ += skip;
        }
    }
    ready_ = true;
    if (fileTaken_ != 0)
        TakeRun();
    return Result();
}

Result AlyFileReaderBase::ReadAt(std::int64_t index, IDataSink* sink, std::uint32_t count, std::uint32_t option) {
    DropRun();
    if (sink == nullptr || count == 0)
        return Result();
    const IterationMark mark = MarkIteration();
    Result read = WalkAt(index, *sink, count, option);
    Result restored = RestoreIteration(mark);
    return read.IsOk() ? restored : read;
}

ResultOr<bool> AlyFileReaderBase::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                            bool include) {
    DropRun();
    const IterationMark mark = MarkIteration();
    ResultOr<bool> read = WalkRange(from, to, step, sink, include);
    Result restored = RestoreIteration(mark);
    if (read.IsOk() && !restored.IsOk())
        return restored;
    return read;
}

ResultOr<bool> AlyFileReaderBase::ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                            IDataSink& sink) {
    DropRun();
    const IterationMark mark = MarkIteration();
    ResultOr<bool> read = WalkCount(start, count, step, sink);
    Result restored = RestoreIteration(mark);
    if (read.IsOk() && !restored.IsOk())
        return restored;
    return read;
}

Result AlyFileReaderBase::WalkAt(std::int64_t index, IDataSink& sinkRef, std::uint32_t count, std::uint32_t option) {
    IDataSink* const sink = &sinkRef;
    if (!HasPath())
        return Result::FromCodeText(ErrorCode::InvalidState, "File reader is not valid.", QV_HERE);
    SettleFiles();
    auto it = Locate(index);
    if (it == files_.end() || it->second->FirstTime() > index)
        return Result::FromCodeString(ErrorCode::NotFound,
                                      "No sample with index " + std::to_string(index) + " could be found.", QV_HERE);
    std::shared_ptr<AlyReaderFileBase> file = it->second;
    QV_TRY(OpenFile(file));
    Result read = file->ReadAt(index, *sink, count, option);
    if (read.IsOk())
        return read;
    auto next = std::next(it);
    // Filed by first times, the file found is the only one that may hold the
    // index: a time after its last sample and before the next file lies
    // between samples.
    if (read.Code() == ErrorCode::NotFound && next != files_.end() && !IsFiledByFirstTime()) {
        std::shared_ptr<AlyReaderFileBase> following = next->second;
        const std::int64_t first = following->FirstTime();
        if (index < first)
            index = first;
        QV_TRY(OpenFile(following));
        Result again = following->ReadAt(index, *sink, count, option);
        if (again.IsOk())
            return again;
        return Result::AddContext(std::move(again), "Failed to read sample.", QV_HERE);
    }
    return Result::AddContext(std::move(read), "Failed to read sample.", QV_HERE);
}

ResultOr<bool> AlyFileReaderBase::WalkRange(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                            bool include) {
    if (from > to || step == 0 || files_.empty())
        return true;
    if (!HasPath())
        return NotOpened(QV_HERE);
    if (include)
        SettleFiles();
    auto start = Locate(from);
    if (start == files_.end())
        return true;
    // The sample before from and the one after to: inside the first or last
    // file read, the file widens its own range; in a neighbouring file, the
    // range reaches exactly to that file's last or first sample and that file
    // is not widened.
    AlyReaderFileBase* exactStart = nullptr;
    AlyReaderFileBase* exactEnd = nullptr;
    std::int64_t edgeFrom = from;
    std::int64_t edgeTo = to;
    // The files' last times as their samples tell them.
    if (include && start->second->FirstTime() >= from) {
        if (start != files_.begin()) {
            start = std::prev(start);
            QV_TRY_ASSIGN(edgeFrom, ReadLastTimeOf(start->second));
            exactStart = start->second.get();
        }
    } else if (include) {
        QV_TRY_ASSIGN(const std::int64_t startLast, ReadLastTimeOf(start->second));
        if (startLast < from) {
            // A file found by its first time that ends before the range: the
            // sample before the range is its last.
            edgeFrom = startLast;
            exactStart = start->second.get();
        }
    }
    auto end = LocateLast(to);
    std::int64_t endLast = 0;
    if (include && end != files_.end()) {
        QV_TRY_ASSIGN(endLast, ReadLastTimeOf(end->second));
    }
    if (include && end != files_.end() && endLast <= to) {
        auto next = std::next(end);
        if (next != files_.end()) {
            edgeTo = next->second->FirstTime();
            exactEnd = next->second.get();
        }
        end = next;
    }
    auto last = end == files_.end() ? std::prev(files_.end()) : end;
    std::vector<std::shared_ptr<AlyReaderFileBase>> walk;
    for (auto it = start;; ++it) {
        walk.push_back(it->second);
        if (it == last)
            break;
    }
    if (step < 0)
        std::reverse(walk.begin(), walk.end());
    std::int32_t phase = 0;
    for (const std::shared_ptr<AlyReaderFileBase>& file : walk) {
        const bool edge = file.get() == exactStart || file.get() == exactEnd;
        QV_TRY(OpenFile(file));
        ResultOr<bool> read = [&]() -> ResultOr<bool> {
            KeepOpen keep(keepOpen_, file.get());
            if (!edge)
                return file->ReadRange(from, to, step, phase, sink, include);
            // A neighbouring file gives one sample alone, its last (before
            // the range) or its first (after it), though more samples of that
            // file, or of the files in the range, share its time.
            const bool before = file.get() == exactStart;
            const std::int64_t at = before ? edgeFrom : edgeTo;
            Detail::EdgeSampleSink edgeSample(!before);
            std::int32_t edgePhase = 0;
            QV_TRY(file->ReadRange(at, at, 1, edgePhase, edgeSample, false));
            return edgeSample.HandOn(step, phase, sink);
        }();
        Release(file);
        if (!read.IsOk() || !*read)
            return read;
    }
    return true;
}

ResultOr<bool> AlyFileReaderBase::WalkCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                            IDataSink& sink) {
    if (count == 0 || step == 0 || files_.empty())
        return true;
    if (!HasPath())
        return NotOpened(QV_HERE);
    SettleFiles();
    std::int32_t phase = 0;
    std::uint32_t written = 0;
    auto it = step > 0 ? Locate(start) : LocateLast(start);
    if (step > 0) {
        if (it == files_.end())
            return true;
        for (; it != files_.end(); ++it) {
            std::shared_ptr<AlyReaderFileBase> file = it->second;
            QV_TRY(OpenFile(file));
            std::uint32_t wrote = 0;
            ResultOr<bool> read = [&]() {
                KeepOpen keep(keepOpen_, file.get());
                return file->ReadCount(start, count - written, step, phase, sink, wrote);
            }();
            Release(file);
            if (!read.IsOk() || !*read)
                return read;
            if (std::next(it) == files_.end() || std::uint64_t{written} + wrote >= count)
                return true;
            written += wrote;
        }
        return true;
    }
    if (it == files_.end())
        it = std::prev(files_.end());
    for (;;) {
        std::shared_ptr<AlyReaderFileBase> file = it->second;
        QV_TRY(OpenFile(file));
        std::uint32_t wrote = 0;
        ResultOr<bool> read = [&]() {
            KeepOpen keep(keepOpen_, file.get());
            return file->ReadCount(start, count - written, step, phase, sink, wrote);
        }();
        Release(file);
        if (!read.IsOk() || !*read)
            return read;
        if (std::uint64_t{written} + wrote >= count || it == files_.begin())
            return true;
        written += wrote;
        --it;
    }
}

}  // namespace QvMeasSrv
