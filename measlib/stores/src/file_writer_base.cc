/*
 * Collects samples in the format's buffer and commits them to a ring of data files in one folder.
 * An add appends, starts a file when none is open, and commits once the buffer is full;
 * CommitBuffer then clears the buffer or rotates to a new file and trims old ones. files_ orders
 * files by last index, with the open one under kOpenFileKey and in currentFile_. For plain files a
 * commit only marks what is unsynced, and Flush, FlushFinal and Close bring it to the device. A
 * full buffer whose write failed is held and written before another sample is taken.
 */
#include "measlib/stores/file_writer_base.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "data_file_buf_internal.h"
#include "file_scan_internal.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/mem_map_stream_buf.h"
#include "measlib/foundation/time_base.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

namespace {

Result WriterBaseNotOpen(const SourceLocation& location) {
    return Result::FromCodeText(ErrorCode::InvalidState, "Writer is not open.", location);
}

// What the system said about the data file's last failed write or sync
// ("No space left on device"), where its stream knows.
Result WriteFailed(const FilePath& path, const std::streambuf* stream, const SourceLocation& location) {
    std::string text = "Failed to write data file '" + path.Text() + "'";
    // A stream of another type, or a null one, makes the cast null, and the message then goes
    // without the system's reason.
    const auto* data = dynamic_cast<const DataFileBuf*>(stream);
    if (data != nullptr && data->LastError() != 0)
        text += ": " + std::system_category().message(data->LastError());
    return Result::FromCodeString(ErrorCode::OsError, text + ".", location);
}

// Writes all bytes at the stream's position.
bool WriteAll(std::streambuf& stream, const std::uint8_t* data, std::uint64_t size) {
    while (size != 0) {
        // Passed on in pieces of at most 1 GiB: 2.5 GiB go out as 1, 1 and 0.5. A short write
        // returns false with part of the bytes already handed over, so callers must not count them
        // as written.
        const std::streamsize chunk = static_cast<std::streamsize>(size > 0x40000000u ? 0x40000000u : size);
        const std::streamsize written = stream.sputn(reinterpret_cast<const char*>(data), chunk);
        if (written != chunk)
            return false;
        data += chunk;
        size -= static_cast<std::uint64_t>(chunk);
    }
    return true;
}

bool SeekTo(std::streambuf& stream, std::uint64_t position) {
    // A failed seek returns position -1, which never equals the one asked for.
    return stream.pubseekpos(static_cast<std::streamoff>(position), std::ios_base::out) ==
           std::streampos(static_cast<std::streamoff>(position));
}

}  // namespace

Result AlyFileWriterBase::File::CloseStream() {
    if (!stream)
        return Result();
    // The stream leaves the file before it is closed, so a second call finds none and succeeds,
    // and a failed close is not repeated. The streambuf is destroyed when this method returns.
    std::unique_ptr<std::streambuf> owned = std::move(stream);
    // The closing call and its way of reporting failure depend on the concrete stream type, so the
    // types are tried in turn.
    if (auto* mapped = dynamic_cast<MemMapStreamBuf*>(owned.get())) {
        Result r = mapped->Close();
        if (!r.IsOk())
            return Result::AddContext(std::move(r), "Failed to close data file '" + path.Text() + "'.", QV_HERE);
        return Result();
    }
    if (auto* data = dynamic_cast<DataFileBuf*>(owned.get())) {
        Result r = data->Close();
        if (!r.IsOk())
            return Result::AddContext(std::move(r), "Failed to close data file '" + path.Text() + "'.", QV_HERE);
        return Result();
    }
    if (auto* plain = dynamic_cast<FileStreamBuf*>(owned.get())) {
        if (plain->IsOpen() && plain->Close() == nullptr)
            return Result::FromCodeString(ErrorCode::OsError, "Failed to close data file '" + path.Text() + "'.",
                                          QV_HERE);
    }
    return Result();
}

void AlyFileWriterBase::FileDeleter::OnDelete(const std::string&, std::int64_t, bool) {}

AlyFileWriterBase::AlyFileWriterBase() = default;

AlyFileWriterBase::~AlyFileWriterBase() {
    // Closing an open stream here does not commit the pending buffer.
    if (currentFile_)
        (void)currentFile_->CloseStream();
}

Result AlyFileWriterBase::SetCoveredStart(std::int64_t) {
    // The answer for formats without a covered interval. WidenCoveredInterval asks
    // CarriesCoveredInterval first and refuses with the same text.
    return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Format does not carry a covered interval.", QV_HERE);
}

Result AlyFileWriterBase::SetCoveredStop(std::int64_t) {
    return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Format does not carry a covered interval.", QV_HERE);
}

// sampleCount_ grows when a buffer is written or a file is registered, so samples still waiting in
// the buffer are added here.
std::uint32_t AlyFileWriterBase::SampleCountInclBuffer() { return sampleCount_ + BufferSampleCount(); }

std::int64_t AlyFileWriterBase::FirstTimeInclBuffer() {
    // Once a first index was committed it stands; before that the oldest sample is the first one
    // in the buffer, if there is one.
    if (hasFirstIndex_ || BufferSampleCount() == 0)
        return firstIndex_;
    return BufferFirstIndex();
}

std::int64_t AlyFileWriterBase::LastTimeInclBuffer() {
    return BufferSampleCount() != 0 ? BufferLastIndex() : lastIndex_;
}

// Enters a file that already exists into the ring and counts its samples. Nothing is read from the
// file: index and count are taken as the caller gives them.
bool AlyFileWriterBase::RegisterFile(std::int64_t lastIndex, const FilePath& path, std::uint32_t sampleCount) {
    auto file = std::make_shared<File>();
    file->path = path;
    file->sampleCount = sampleCount;
    // Files ending at one index are kept in the order they were started.
    const auto startOrder = [](const FilePath& of) {
        const std::string name = of.Filename().Text();
        const auto [stem, number] = NameAndRunningNumber(name);
        // The number is compared as a number, so "a_10" sorts after "a_9", which plain text order
        // would reverse.
        return std::pair<std::string, std::uint64_t>(stem, number);
    };
    // Starts behind the files with this last index and steps back over those started later. With
    // "a_1" and "a_3" filed at one index, "a_2" goes between them, which keeps the trimming order
    // right.
    auto at = files_.upper_bound(lastIndex);
    const auto started = startOrder(path);
    while (at != files_.begin() && std::prev(at)->first == lastIndex &&
           startOrder(std::prev(at)->second->path) > started)
        --at;
    files_.emplace_hint(at, lastIndex, std::move(file));
    sampleCount_ += sampleCount;
    return true;
}

Result AlyFileWriterBase::WriteSamples(IDataReader& reader, FileDeleter* deleter) {
    if (!HasPath())
        return WriterBaseNotOpen(QV_HERE);
    QV_TRY(reader.Reset());
    // One view over the reader serves the whole loop: each Next moves the reader on, and the view
    // is then added as the current sample. A failure ends the loop, and samples added before it
    // stay with the writer.
    DataReaderSample current(reader);
    for (;;) {
        ResultOr<bool> more = reader.Next();
        if (!more.IsOk())
            return std::move(more).TakeResult();
        if (!*more)
            return Result();
        QV_TRY(AddSample(current, deleter));
    }
}

// The path shared by samples and images, where `append` puts one item into the buffer. A held
// buffer is written first, because the new item needs room in it.
template <class Append>
Result AlyFileWriterBase::AddOne(Append&& append, FileDeleter* deleter) {
    if (!HasPath())
        return WriterBaseNotOpen(QV_HERE);
    QV_TRY(ResumeAfterFailedCommit(deleter));
    if (currentFile_) {
        QV_TRY(append());
    } else {
        // Without an open file the buffer must be empty, or its first index would name the new
        // file after an older sample.
        if (BufferSampleCount() != 0)
            return Result::FromCodeText(ErrorCode::InvalidState, "Sample count is not zero.", QV_HERE);
        // Set before the append, so that the new file's interval begins where the last file ended.
        if (nextCoveredStart_ != kNoIndex)
            QV_TRY(SetCoveredStart(nextCoveredStart_));
        QV_TRY(append());
        // The file is started after the append because its name comes from the index of the first
        // buffered sample. If that fails, the writer is reset and left without an open file.
        Result started = StartFile(BufferFirstIndex());
        if (!started.IsOk())
            return AbortRotation(std::move(started));
    }
    return CommitFullBuffer(deleter);
}

Result AlyFileWriterBase::CommitFullBuffer(FileDeleter* deleter) {
    if (!IsBufferFull())
        return Result();
    // Neither closing nor final: a full buffer is written, then cleared, or the file is rotated.
    Result committed = CommitBuffer(deleter, false, false);
    if (committed.IsOk())
        return Result();
    // A failed write leaves the file open and the buffer full, and that state can be tried again.
    // When rotation had already dropped the file, nothing is held and the failure is returned as
    // it is.
    commitFailed_ = currentFile_ != nullptr && IsBufferFull();
    if (!commitFailed_)
        return committed;
    // The count includes the sample just added: with 100 in the buffer the text speaks of it and
    // the 99 before it.
    committed.AddMessage("The sample was taken: it and the " + std::to_string(BufferSampleCount() - 1) +
                             " samples before it are kept in memory and written by the next add or sync that can "
                             "write the file.",
                         false);
    return committed;
}

Result AlyFileWriterBase::ResumeAfterFailedCommit(FileDeleter* deleter) {
    if (!commitFailed_)
        return Result();
    // Another call, such as FlushFinal, may have written the buffer in the meantime; then only the
    // flag is left to clear.
    if (!currentFile_ || !IsBufferFull()) {
        commitFailed_ = false;
        return Result();
    }
    // On failure the caller returns before its append, so the new sample is refused while the held
    // ones stay in the buffer.
    Result again = CommitBuffer(deleter, false, false);
    if (again.IsOk()) {
        commitFailed_ = false;
        return Result();
    }
    again.AddMessage(
        "Sample not added: the store stopped at an earlier failure to write its data file, and "
        "writing the " +
            std::to_string(BufferSampleCount()) + " samples it holds failed again.",
        true);
    again.AddMessage(
        "They are kept in memory; once the file can be written, the next add or sync writes them and "
        "the store takes samples again.",
        false);
    return again;
}

Result AlyFileWriterBase::AddSample(const IDataSample& sample, FileDeleter* deleter) {
    try {
        return AddOne(
            [&]() -> Result {
                Result r = AppendSample(sample);
                // The code of the format's failure is kept and the failure itself attached as
                // cause, so callers can still tell cases apart by code.
                if (!r.IsOk())
                    return Result::FromCodeTextCause(r.Code(), "Failed to add sample.", r, QV_HERE);
                return Result();
            },
            deleter);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// A short way for images that returns false, not an error, when it does not apply: no open file, a
// held buffer, or an image the format does not take this way. Nothing is committed then, and the
// caller can use the full path.
ResultOr<bool> AlyFileWriterBase::AddImage(const void* image, std::uint32_t size, std::int64_t index,
                                           FileDeleter* deleter) {
    try {
        // As AddOne with a data file open.
        if (!currentFile_ || !HasPath() || commitFailed_ || !AppendPlainImage(image, size, index))
            return false;
        // A failure here comes after the image was taken. It may therefore still be in the held
        // buffer, and adding it again could store it twice.
        QV_TRY(CommitFullBuffer(deleter));
        return true;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyFileWriterBase::WriteImageSample(const IDataImageSample& sample, FileDeleter* deleter) {
    try {
        return AddOne(
            [&]() -> Result {
                ResultOr<bool> taken = AppendImageSample(sample);
                if (!taken.IsOk()) {
                    const Result& r = taken.GetResult();
                    return Result::FromCodeTextCause(r.Code(), "Failed to write image sample.", r, QV_HERE);
                }
                // The format reports a full buffer as "not taken" and not as a failure, so it is
                // turned into an error here; otherwise the image would be lost unnoticed.
                if (!*taken)
                    return Result::FromCodeText(ErrorCode::InvalidState,
                                                "Stream writer is full \xE2\x80\x94 image sample not written.",
                                                QV_HERE);
                return Result();
            },
            deleter);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::string AlyFileWriterBase::NextFileName(std::int64_t firstIndex) {
    std::string name = DataFileName(firstIndex);
    // A single file keeps its name without a search for a free one. An empty name means that none
    // could be made, and StartFile reports it.
    if (IsSingleFile() || name.empty())
        return name;
    // Three files in a row with the name "n.qbx" become "n.qbx", "n_1.qbx" and "n_2.qbx". A
    // different name starts again without a number. NameAndRunningNumber reads this form back, so
    // the two must change together.
    if (name != lastFileName_) {
        lastFileName_ = name;
        nameRepeat_ = 0;
    } else {
        ++nameRepeat_;
    }
    const std::string extension = DataFileExtension();
    // The number goes in front of the extension, because the folder walks select files by it. A
    // name without the format's extension gets the number at its end.
    const bool hasExtension = name.size() > extension.size() &&
                              name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    const std::string stem = hasExtension ? name.substr(0, name.size() - extension.size()) : name;
    // A file already in the folder (left by an earlier writer that this one
    // continues, or by a clock set back) is never truncated: the name takes
    // the next free running number.
    for (;;) {
        const std::string candidate =
            nameRepeat_ == 0 ? name
                             : stem + "_" + std::to_string(nameRepeat_) + (hasExtension ? extension : std::string());
        ResultOr<bool> exists = PathExists(FilePath(path_) / candidate);
        // When the query itself fails, the candidate is used and the open that follows meets the
        // trouble, if it lasts.
        if (!exists.IsOk() || !*exists || nameRepeat_ == UINT32_MAX)
            return candidate;
        ++nameRepeat_;
    }
}

Result AlyFileWriterBase::StartFile(std::int64_t firstIndex) {
    // An index equal to the newest file's last one is accepted, since samples of one time may lie
    // on both sides of a file border. A smaller one would break the order of the ring.
    if (!files_.empty() && firstIndex < files_.rbegin()->first)
        return Result::FromCodeText(ErrorCode::InvalidData, "Invalid sample was added.", QV_HERE);
    const std::string name = NextFileName(firstIndex);
    if (name.empty())
        return Result::FromCodeString(ErrorCode::InvalidData,
                                      "No data file name for index " + std::to_string(firstIndex) + ".", QV_HERE);
    std::shared_ptr<File> file = std::make_shared<File>();
    file->path = FilePath(path_) / name;
    // Set before the stream is opened, so that AbortRotation finds and drops the file when a later
    // step fails.
    currentFile_ = file;
    // The two kinds of stream differ in when they sync: a mapped file syncs in its commits, a
    // plain one defers that to SyncToDevice.
    if (useMemoryMap_ == 1) {
        ResultOr<std::unique_ptr<MemMapStreamBuf>> mapped = MakeMemMapStreamBuf(
            DefaultFileAccess(), file->path.CStr(), std::ios_base::in | std::ios_base::out | std::ios_base::trunc,
            static_cast<std::int64_t>(mapChunkSize_ == 0 ? kDefaultMapChunkSize : mapChunkSize_), HeaderRegionSize(),
            TruncateOnSync());
        if (!mapped.IsOk())
            return std::move(mapped).TakeResult();
        file->stream = std::move(mapped).Value();
    } else {
        ResultOr<std::unique_ptr<DataFileBuf>> plain = DataFileBuf::Create(file->path);
        if (!plain.IsOk())
            return std::move(plain).TakeResult();
        file->stream = std::move(plain).Value();
        file->deviceSyncDeferred = true;
    }
    // Only one file may be filed as open, as Rotate and AbortRotation erase by this key.
    if (files_.count(kOpenFileKey) != 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "Unable to store new file.", QV_HERE);
    files_.emplace(kOpenFileKey, file);
    return Result();
}

// Undoes a start that failed: the stream is closed, the open entry removed and the buffer's writer
// reset. The given cause is returned unless the reset fails too, in which case the reset's failure
// takes its place. A file already created stays on disk.
Result AlyFileWriterBase::AbortRotation(Result cause) {
    if (currentFile_) {
        (void)currentFile_->CloseStream();
        currentFile_.reset();
    }
    files_.erase(kOpenFileKey);
    Result reset = ResetStream(1);
    if (!reset.IsOk())
        return Result::FromCodeTextCause(reset.Code(), "Failed to reset writer after aborted file rotation.", reset,
                                         QV_HERE);
    return cause;
}

Result AlyFileWriterBase::Flush(FileDeleter* deleter) {
    try {
        // What the commits before handed over reaches the device also when
        // this commit fails.
        Result committed = CommitBuffer(deleter, false, false);
        if (committed.IsOk())
            commitFailed_ = false;
        Result synced = SyncToDevice();
        // Both steps have run by now; if both failed, the commit's failure is the one returned.
        return committed.IsOk() ? synced : committed;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyFileWriterBase::FlushFinal(FileDeleter* deleter) {
    try {
        // The final flag also writes a part-filled buffer, which is then cleared, or its file is
        // rotated, just as for a full one.
        Result committed = CommitBuffer(deleter, false, true);
        Result synced = SyncToDevice();
        return committed.IsOk() ? synced : committed;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Ends a write into the file. `created` tells that this was the first write, whose folder entry
// has to reach the device as well.
Result AlyFileWriterBase::CommitWritten(File& file, bool created) {
    if (file.deviceSyncDeferred) {
        // No device access here: the marks tell SyncToDevice what to do. The folder mark is only
        // ever added here, so an earlier file's need is not lost.
        file.unsynced = true;
        folderUnsynced_ = folderUnsynced_ || created;
        return Result();
    }
    Detail::NotifyDeviceSync(file.path.Text());
    if (file.stream->pubsync() != 0)
        return WriteFailed(file.path, file.stream.get(), QV_HERE);
    // A new data file is durable only with its entry in the folder.
    if (created) {
        Detail::NotifyDeviceSync(path_);
        Result synced = SyncDirectory(FilePath(path_));
        if (!synced.IsOk())
            return Result::AddContext(std::move(synced), "Failed to write data file '" + file.path.Text() + "'.",
                                      QV_HERE);
    }
    return Result();
}

// Syncs the open file, then closed files by path, then the folder. Each mark is cleared only after
// its step succeeded, so a call after a failure takes up what is left.
Result AlyFileWriterBase::SyncToDevice() {
    if (currentFile_ && currentFile_->stream && currentFile_->unsynced) {
        if (currentFile_->stream->pubsync() != 0)
            return WriteFailed(currentFile_->path, currentFile_->stream.get(), QV_HERE);
        currentFile_->unsynced = false;
    }
    while (!unsyncedFiles_.empty()) {
        // Closed files have no stream any more and are synced by path. An entry leaves the list
        // only after success, so a failing file is met first by the next call.
        Result synced = SyncFileData(unsyncedFiles_.back());
        if (!synced.IsOk())
            return Result::AddContext(std::move(synced),
                                      "Failed to write data file '" + unsyncedFiles_.back().Text() + "'.", QV_HERE);
        unsyncedFiles_.pop_back();
    }
    if (folderUnsynced_ && HasPath()) {
        Detail::NotifyDeviceSync(path_);
        QV_TRY(SyncDirectory(FilePath(path_)));
        folderUnsynced_ = false;
    }
    return Result();
}

// Three cases: an empty buffer renews the header of a file with samples, the first buffer is
// written whole at offset 0, and later ones are appended. The file's length and the counts move
// only after everything was written, so a failed call can be repeated from the same place.
Result AlyFileWriterBase::WriteBufferIntoFile(File& file) {
    std::streambuf& stream = *file.stream;
    const std::uint32_t n = BufferSampleCount();
    std::uint64_t end = file.length;
    if (n == 0 && file.sampleCount != 0) {
        // No samples to write; the header is rewritten all the same, so that
        // a covered interval widened since the last commit reaches the file.
        if (AppendsSegments())
            return Result();
        const auto [head, headSize] = HeaderBytes();
        // The header is compared with the one last written, so repeated flushes without a change
        // do not touch a plain file.
        if (file.deviceSyncDeferred && file.writtenHead.size() == headSize &&
            std::equal(head, head + headSize, file.writtenHead.begin()))
            return Result();
        if (!SeekTo(stream, 0))
            return Result::FromCodeText(ErrorCode::OutOfRange, "Failed to seek to beginning of file for header update.",
                                        QV_HERE);
        // Forgotten before the write: after a write that failed halfway the bytes on disk are
        // unknown, and a stale copy could make the next call skip a needed rewrite.
        file.writtenHead.clear();
        if (!WriteAll(stream, head, headSize))
            return WriteFailed(file.path, file.stream.get(), QV_HERE);
        file.writtenHead.assign(head, head + headSize);
        return CommitWritten(file, false);
    }
    // This also holds for a file whose first write failed: its count is still 0, so the next
    // attempt starts at offset 0 again.
    if (file.sampleCount == 0) {
        // The first buffer of a file is written whole at its start.
        if (!SeekTo(stream, 0))
            return Result::FromCodeText(ErrorCode::OutOfRange, "Failed to seek to the start of the data file.",
                                        QV_HERE);
        const std::uint8_t* data = BufferData();
        const std::uint64_t size = BufferSize();
        // Left empty after this write, so the next header does not match and is written.
        file.writtenHead.clear();
        if (!WriteAll(stream, data, size))
            return WriteFailed(file.path, file.stream.get(), QV_HERE);
        end = size;
    } else {
        // Appended after the bytes of the completed commits (the end of the
        // file, unless an earlier commit failed halfway).
        if (!SeekTo(stream, file.length))
            return Result::FromCodeText(ErrorCode::OutOfRange,
                                        AppendsSegments() ? "Failed to seek to end of file for segment append."
                                                          : "Failed to seek to end of file for sample append.",
                                        QV_HERE);
        // Formats with segments put a header before each appended payload; the others keep one
        // header at the start. From length 1000, with a 100-byte header and a 400-byte payload,
        // the end becomes 1500 with segments and 1400 without.
        if (AppendsSegments()) {
            const auto [head, headSize] = HeaderBytes();
            if (!WriteAll(stream, head, headSize))
                return WriteFailed(file.path, file.stream.get(), QV_HERE);
            end += headSize;
        }
        const auto [payload, payloadSize] = PayloadBytes();
        if (!WriteAll(stream, payload, payloadSize))
            return WriteFailed(file.path, file.stream.get(), QV_HERE);
        end += payloadSize;
        // The header is rewritten after the payload, so a payload that fails to be written leaves
        // the old header, which still describes the samples before it.
        if (!AppendsSegments()) {
            if (!SeekTo(stream, 0))
                return Result::FromCodeText(ErrorCode::OutOfRange,
                                            "Failed to seek to beginning of file for header update.", QV_HERE);
            const auto [head, headSize] = HeaderBytes();
            file.writtenHead.clear();
            if (!WriteAll(stream, head, headSize))
                return WriteFailed(file.path, file.stream.get(), QV_HERE);
            file.writtenHead.assign(head, head + headSize);
        }
    }
    // The count still has its old value here, so 0 marks the file's first commit. It must not be
    // raised before this line.
    QV_TRY(CommitWritten(file, file.sampleCount == 0));
    file.length = end;
    file.sampleCount += n;
    sampleCount_ += n;
    if (!hasFirstIndex_ && n != 0) {
        firstIndex_ = BufferFirstIndex();
        hasFirstIndex_ = true;
    }
    if (n != 0)
        lastIndex_ = BufferLastIndex();
    return Result();
}

Result AlyFileWriterBase::WriteTrailer(File& file) {
    // A file without a stream or without samples gets no closing bytes.
    if (!file.stream || file.sampleCount == 0)
        return Result();
    const std::vector<std::uint8_t> trailer = FileTrailer();
    if (trailer.empty())
        return Result();
    // Written at the end of the completed commits, over whatever a failed commit may have left
    // there.
    if (!SeekTo(*file.stream, file.length))
        return Result::FromCodeText(ErrorCode::OutOfRange, "Failed to seek to end of file for its closing bytes.",
                                    QV_HERE);
    if (!WriteAll(*file.stream, trailer.data(), trailer.size()))
        return WriteFailed(file.path, file.stream.get(), QV_HERE);
    QV_TRY(CommitWritten(file, false));
    file.length += trailer.size();
    return Result();
}

// `closing` writes the buffer whatever its fill and leaves the rest to Close. `final` writes it
// too but then clears or rotates as for a full buffer. With neither, only a full buffer is
// written.
Result AlyFileWriterBase::CommitBuffer(FileDeleter* deleter, bool closing, bool final) {
    if (!HasPath())
        return WriterBaseNotOpen(QV_HERE);
    // A single file made of one buffer is written when the writer closes; until then a commit
    // succeeds without writing.
    if (!closing && IsFilePerBuffer() && IsSingleFile())
        return Result();
    // The buffer is completed before its bytes are taken for writing below.
    Result finished = FinishBuffer();
    if (!finished.IsOk())
        return Result::AddContext(std::move(finished), "Failed to flush stream writer.", QV_HERE);
    // When the samples end before the requested stop, the header is widened to it before it is
    // written. Samples that reach past the stop need no widening.
    if (coveredStop_ != kNoIndex && currentFile_ && BufferLastIndex() < coveredStop_) {
        Result widened = SetCoveredStop(coveredStop_);
        if (!widened.IsOk())
            return Result::AddContext(std::move(widened), "Failed to widen covered interval.", QV_HERE);
    }
    // With no file open there is nowhere to write, and that is no failure: it is the state after a
    // rotation until the next add.
    if (!currentFile_)
        return Result();
    if (!currentFile_->stream)
        return Result::FromCodeText(ErrorCode::InvalidState, "The data file being written is closed.", QV_HERE);
    if (IsBufferFull() || closing || final)
        QV_TRY(WriteBufferIntoFile(*currentFile_));
    if (closing)
        return Result();
    if (!IsBufferFull() && !final)
        return Result();
    // An empty buffer must not rotate, as its last index would become the key of the finished
    // file.
    if (BufferSampleCount() == 0)
        return Result();
    // With 4 buffers per file and a capacity of 1000, the file stays open at 3000 samples and the
    // buffer is cleared; at 4000 it is rotated. A file per buffer skips the count and rotates at
    // once.
    if (IsSingleFile() || (!IsFilePerBuffer() && currentFile_->sampleCount < buffersPerFile_ * BufferCapacity())) {
        Result cleared = ClearBuffer();
        if (!cleared.IsOk())
            return Result::FromCodeTextCause(cleared.Code(), "Failed to reset binary file writer.", cleared, QV_HERE);
        return Result();
    }
    return Rotate(deleter);
}

// Finishes the open file and leaves the writer ready for the next one. Failures of the trailer and
// the close are kept until the end, so that ring and buffer come into a consistent state first.
Result AlyFileWriterBase::Rotate(FileDeleter* deleter) {
    std::shared_ptr<File> file = currentFile_;
    // Read before ResetStream, which gives up the buffer's contents.
    const std::int64_t key = BufferLastIndex();
    Result trailed = WriteTrailer(*file);
    Result closed = file->CloseStream();
    // Checked after the trailer, whose commit may set the mark. With the stream closed, the path
    // is all that SyncToDevice needs.
    if (file->unsynced)
        unsyncedFiles_.push_back(file->path);
    // The next file's interval starts at this file's last index, so the two meet without a gap.
    nextCoveredStart_ = coveredStop_ != kNoIndex ? key : kNoIndex;
    files_.erase(kOpenFileKey);
    currentFile_.reset();
    // A file ending where the one before ended (samples sharing one time
    // across the border) is filed after it and stays in the ring.
    files_.emplace(key, file);
    Result trimmed = TrimRing(deleter);
    Result reset = ResetStream(0);
    if (!reset.IsOk())
        return Result::FromCodeTextCause(reset.Code(), "Failed to reset binary file writer.", reset, QV_HERE);
    // Reported in the order the steps ran: trailer, close, trimming.
    QV_TRY(trailed);
    QV_TRY(closed);
    return trimmed;
}

// Deletes the oldest files while the samples in the rest exceed the limit. A ring size of 0 means
// no limit.
Result AlyFileWriterBase::TrimRing(FileDeleter* deleter) {
    if (filesInRing_ == 0)
        return Result();
    // Counted in samples, not files: 3 files of 4 buffers of 1000 give 12000. The 64-bit factor in
    // front keeps the product from being computed in 32 bits.
    const std::uint64_t limit = std::uint64_t{filesInRing_} * buffersPerFile_ * BufferCapacity();
    // Files leave from the old end only: once a file with samples stays,
    // every newer one stays too (a shorter newer file must not leave a gap).
    // Empty files go wherever they are.
    bool keeping = false;
    for (auto it = files_.begin(); it != files_.end();) {
        const std::shared_ptr<File>& file = it->second;
        const std::int64_t without =
            static_cast<std::int64_t>(std::uint64_t{sampleCount_}) - static_cast<std::int64_t>(file->sampleCount);
        // A file goes only if the others alone hold more than the limit. With 12000 and files of
        // 4000, a total of 16000 stays as it is, since 12000 remain without the oldest; at 20000
        // the oldest goes.
        if (it->first == kOpenFileKey ||
            (file->sampleCount != 0 && (keeping || without <= static_cast<std::int64_t>(limit)))) {
            keeping = keeping || file->sampleCount != 0;
            ++it;
            continue;
        }
        // Told before the removal, while the file is still on disk. If the removal fails, the file
        // stays in the ring and a later trim announces it again.
        if (deleter != nullptr)
            deleter->OnDelete(file->path.Text(), it->first, IndexIsDcTime());
        Result removed = RemoveFile(file->path);
        if (!removed.IsOk())
            return Result::AddContext(std::move(removed), "Failed to remove file from disk.", QV_HERE);
        // A deleted file must leave this list too, or SyncToDevice would fail on its path.
        unsyncedFiles_.erase(std::remove(unsyncedFiles_.begin(), unsyncedFiles_.end(), file->path),
                             unsyncedFiles_.end());
        // Held at 0, since the count is unsigned and would wrap below it.
        sampleCount_ = sampleCount_ >= file->sampleCount ? sampleCount_ - file->sampleCount : 0;
        it = files_.erase(it);
    }
    return Result();
}

// Records up to where the data counts as covered, even past the last sample. CommitBuffer applies
// the stored value again to later buffers; kNoIndex ends this.
Result AlyFileWriterBase::WidenCoveredInterval(std::int64_t stop) {
    if (!CarriesCoveredInterval())
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Format does not carry a covered interval.",
                                    QV_HERE);
    const std::int64_t old = coveredStop_;
    coveredStop_ = stop;
    if (stop != kNoIndex && currentFile_ && BufferLastIndex() < stop) {
        Result r = SetCoveredStop(stop);
        if (!r.IsOk()) {
            // The old stop is restored, so a refused value is not applied again by the next
            // commit.
            coveredStop_ = old;
            return r;
        }
    }
    return Result();
}

// Writes what is buffered, closes the file and returns the writer to its unopened state. Without a
// path it does nothing and succeeds, so it can be called twice.
Result AlyFileWriterBase::Close() {
    try {
        if (!HasPath())
            return Result();
        // A failure here returns before anything is cleared, so samples and file are kept and
        // Close can be called again.
        QV_TRY(CommitBuffer(nullptr, true, false));
        // From here on failures are collected and do not stop the sequence. The trailer goes
        // first, so that the sync covers it, and the sync runs while the stream is still open.
        Result trailed = currentFile_ ? WriteTrailer(*currentFile_) : Result();
        Result synced = SyncToDevice();
        Result closed;
        if (currentFile_)
            closed = currentFile_->CloseStream();
        Result onClose = OnClose();
        path_.clear();
        files_.clear();
        currentFile_.reset();
        unsyncedFiles_.clear();
        folderUnsynced_ = false;
        writtenDescription_.clear();
        writtenDescriptionPath_.clear();
        coveredStop_ = kNoIndex;
        nextCoveredStart_ = kNoIndex;
        lastFileName_.clear();
        nameRepeat_ = 0;
        Result reset = ResetStream(1);
        if (!reset.IsOk())
            return Result::FromCodeTextCause(reset.Code(), "Failed to reset binary file writer.", reset, QV_HERE);
        // The earliest failure is returned, and by now the state is cleared whatever the outcome.
        QV_TRY(trailed);
        QV_TRY(synced);
        QV_TRY(closed);
        return onClose;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// ---- shared by the formats -----------------------------------------------------------------

Result AlyFileWriterBase::EnsureFolder(const std::string& folder) {
    QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(folder)));
    if (exists)
        return Result();
    Result created = CreateDirectories(FilePath(folder));
    if (!created.IsOk())
        return Result::AddContext(std::move(created), "Failed to create directories.", QV_HERE);
    return Result();
}

// Splits a path into folder and name and creates the folder if needed. "a/b/c.qbx" gives {"a/b",
// "c.qbx"}, "c.qbx" gives {".", "c.qbx"}, and "/c.qbx" gives {"/", "c.qbx"}. A backslash separates
// as well.
ResultOr<std::pair<std::string, std::string>> AlyFileWriterBase::SingleFileTarget(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (folder.empty())
        folder = "/";
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Checked before the folder is created, so a refused path such as "a/" leaves nothing behind.
    if (name.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "File path names no file.", QV_HERE);
    QV_TRY(EnsureFolder(folder));
    return std::make_pair(std::move(folder), std::move(name));
}

std::string AlyFileWriterBase::RotatingFileName(std::int64_t firstIndex, bool dcTime, bool byTime,
                                                const std::string& extension) {
    // An empty name stands for "no name possible", here and when the time cannot be turned into
    // text; StartFile makes an error of it.
    if (firstIndex == kNoIndex)
        return std::string();
    // Named by the plain index: 42 with ".qbx" gives "42.qbx".
    if (!byTime)
        return std::to_string(firstIndex) + extension;
    ResultOr<std::string> text = FileTimeToFileNameText(dcTime ? DcTimeToFileTime(firstIndex) : firstIndex);
    return text.IsOk() ? *text + extension : std::string();
}

Result AlyFileWriterBase::WriteUploadFile(const QvKpw::SymbolAndTypeUpload& upload) {
    if (!HasPath())
        return WriterBaseNotOpen(QV_HERE);
    const QvKpw::UploadHeader* header = upload.Header();
    // An upload without types or symbols is refused before the file is replaced, so the one
    // already in the folder stays.
    if (header == nullptr || header->datatypeCount == 0 || header->datatypeLength == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload contains no types.", QV_HERE);
    if (header->symbolCount == 0 || header->symbolLength == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload contains no symbols.", QV_HERE);
    Result written = ReplaceFileContent(FilePath(path_) / "Analytics.qsx", upload.Data(), upload.TotalLength());
    if (!written.IsOk())
        return Result::AddContext(std::move(written), "Failed to write symbol upload.", QV_HERE);
    return Result();
}

std::string AlyFileWriterBase::DescriptionFilePath() const { return (FilePath(path_) / "Analytics.qdx").Text(); }

Result AlyFileWriterBase::WriteDescriptionFile(AlyStreamDesc desc, const Cfg::PropertyList& properties) {
    if (!HasPath())
        return WriterBaseNotOpen(QV_HERE);
    // Properties under keys that are neither core nor extended are carried over as they are; the
    // list as a whole then goes to the parser, which fills in the description.
    for (const Cfg::Property& p : properties)
        if (!IsCoreDescriptionKey(p.Name.c_str()) && !IsExtendedDescriptionKey(p.Name.c_str()))
            desc.properties.push_back(p);
    QV_TRY(ParseDescriptionJsonProperties(properties, desc));
    // A description that has not changed since this writer last wrote it is
    // on the device already.
    std::string text;
    QV_TRY(StreamDescriptionText(desc, text));
    const std::string target = DescriptionFilePath();
    // The target is compared too, so the same text for another folder is still written.
    if (target == writtenDescriptionPath_ && text == writtenDescription_)
        return Result();
    // Cleared before the write and set again after it: if the write fails, the next call does not
    // take the old text for the file's content.
    writtenDescriptionPath_.clear();
    QV_TRY(WriteStreamDescriptionFile(target, desc));
    writtenDescription_ = std::move(text);
    writtenDescriptionPath_ = target;
    return Result();
}

}  // namespace QvMeasSrv
