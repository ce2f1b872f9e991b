// The writer half of every file format: the folder written into, the data
// file being written, the rule that starts a new file when one is complete,
// the ring that keeps a bounded number of samples on disk, the covered
// interval handed from file to file, and the order in which a buffer is
// written into a file and its header updated. A format supplies the buffer
// (its stream writer), the file names and the bytes through the hooks.
//
// Indexes are signed 64-bit time stamps in the stream's own time base. A
// closed data file is filed under the index of its last sample; the file
// being written under INT64_MAX. A writer is used by one thread at a time.
//
// What reaches the disk when: a committed buffer (a full buffer, or what a
// flush writes) is handed to the operating system at once, so a process
// that ends after the commit loses none of it, but the writer does not wait
// for the device. `Flush`, `FlushFinal` and `Close` put every data file
// written since the last of them, and the folder entries of new files, on
// the device before they return. Memory-mapped data files are synced at
// every commit.
#pragma once

#include <cstdint>
#include <ios>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/com.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/query/meas_buffer.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

class AlyFileWriterBase {
  public:
    static constexpr std::int64_t kNoIndex = INT64_MIN;
    static constexpr std::int64_t kOpenFileKey = INT64_MAX;
    static constexpr std::uint64_t kDefaultMapChunkSize = 0x4000000;

    // One data file of the writer.
    struct File {
        FilePath path;
        std::uint32_t sampleCount = 0;
        // Bytes written into the file by completed commits.
        std::uint64_t length = 0;
        std::unique_ptr<std::streambuf> stream;
        // Commits reach the operating system only; the writer puts them on
        // the device at its next flush or close.
        bool deviceSyncDeferred = false;
        // Bytes were committed since the file was last put on the device.
        bool unsynced = false;
        // The header as a commit last wrote it on its own (empty when not
        // known): an unchanged header is not written again.
        std::vector<std::uint8_t> writtenHead;

        // Writes pending bytes and closes the file; success without a stream.
        Result CloseStream();
    };

    // Told about every data file before the writer removes it from disk.
    class FileDeleter {
      public:
        virtual ~FileDeleter() = default;
        virtual void OnDelete(const std::string& path, std::int64_t lastIndex, bool indexIsDcTime);
    };

    AlyFileWriterBase();
    virtual ~AlyFileWriterBase();
    AlyFileWriterBase(const AlyFileWriterBase&) = delete;
    AlyFileWriterBase& operator=(const AlyFileWriterBase&) = delete;

    // ---- the format's hooks --------------------------------------------------------------
    virtual Result WriteSamples(IDataReader& reader, FileDeleter* deleter);
    virtual std::string DataFileExtension() = 0;
    virtual std::string DataFileName(std::int64_t firstIndex) = 0;
    virtual Result AppendSample(const IDataSample& sample) = 0;
    // False when the buffer did not take the sample.
    virtual ResultOr<bool> AppendImageSample(const IDataImageSample& sample) = 0;
    // A sample image of exactly the data size with its index appended
    // without reading it through a sample, where the buffer takes it as it
    // is; false, with nothing changed, where AppendSample must take it.
    virtual bool AppendPlainImage(const void*, std::uint32_t, std::int64_t) { return false; }
    virtual Result FinishBuffer() = 0;
    virtual bool IsBufferFull() = 0;
    // flag 1: the writer closes or abandons a file start; 0: after a rotation.
    virtual Result ResetStream(std::uint32_t flag) = 0;
    virtual Result ClearBuffer() = 0;
    virtual std::uint32_t BufferSampleCount() = 0;
    virtual std::uint32_t BufferCapacity() = 0;
    virtual std::int64_t BufferFirstIndex() = 0;
    virtual std::int64_t BufferLastIndex() = 0;
    virtual bool IndexIsDcTime() = 0;
    virtual const std::uint8_t* BufferData() = 0;
    virtual std::uint64_t BufferSize() = 0;
    virtual std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() = 0;
    virtual std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() = 0;
    virtual std::uint32_t DataSize() = 0;
    virtual std::uint64_t CycleTime() = 0;
    virtual Result SetCoveredStart(std::int64_t index);
    virtual Result SetCoveredStop(std::int64_t index);
    virtual bool CarriesCoveredInterval() { return false; }
    virtual std::uint32_t HeaderRegionSize() { return 0; }
    virtual bool TruncateOnSync() { return true; }
    virtual bool AppendsSegments() { return false; }
    virtual bool IsSingleFile() { return false; }
    virtual bool IsFilePerBuffer() { return false; }
    // Last work on close, after the final commit.
    virtual Result OnClose() { return Result(); }
    // Bytes that complete a data file with samples when the writer leaves
    // it (at a rotation or at close), written behind its last buffer; none
    // unless the format has some.
    virtual std::vector<std::uint8_t> FileTrailer() { return {}; }

    // ---- operations ----------------------------------------------------------------------
    bool HasPath() const noexcept { return !path_.empty(); }
    const std::string& GetPath() const noexcept { return path_; }
    std::uint32_t BuffersPerFile() const noexcept { return buffersPerFile_; }
    std::uint32_t FilesInRing() const noexcept { return filesInRing_; }
    std::uint32_t FileCount() const noexcept { return static_cast<std::uint32_t>(files_.size()); }
    std::uint32_t SampleCount() const noexcept { return sampleCount_; }
    std::int64_t GetFirstTime() const noexcept { return firstIndex_; }
    std::int64_t GetLastTime() const noexcept { return lastIndex_; }
    std::uint32_t SampleCountInclBuffer();
    std::int64_t FirstTimeInclBuffer();
    std::int64_t LastTimeInclBuffer();
    const std::multimap<std::int64_t, std::shared_ptr<File>>& Files() const noexcept { return files_; }

    Result AddSample(const IDataSample& sample, FileDeleter* deleter);
    // AddSample of a sample image of exactly the data size and its index
    // while a data file is being written and the format's buffer takes the
    // image as it is (AppendPlainImage), committing the buffer when full;
    // false, with nothing changed, where AddSample must take the sample.
    ResultOr<bool> AddImage(const void* image, std::uint32_t size, std::int64_t index, FileDeleter* deleter);
    Result WriteImageSample(const IDataImageSample& sample, FileDeleter* deleter);
    // Writes the buffer into the file when it is full, then puts every
    // committed byte on the device.
    Result Flush(FileDeleter* deleter);
    // Writes the buffer into the file, full or not, then puts every
    // committed byte on the device.
    Result FlushFinal(FileDeleter* deleter);
    // Commits the buffer, puts every committed byte on the device and
    // closes; a failed commit leaves the writer open.
    Result Close();
    Result WidenCoveredInterval(std::int64_t stop);

    // The description text this writer last wrote into its folder (empty
    // when it wrote none since it was opened).
    const std::string& WrittenDescriptionText() const noexcept { return writtenDescription_; }

  protected:
    // ---- shared by the formats' open and sidecar operations ------------------------------
    // Creates the folder of the data files when it is missing ("Failed to
    // create directories." in front of the cause); a failing check is
    // returned.
    static Result EnsureFolder(const std::string& folder);
    // The folder (created when missing; "." for a bare name, "/" for the
    // root) and the file name of a single data file; a path that names no
    // file is refused.
    static ResultOr<std::pair<std::string, std::string>> SingleFileTarget(const std::string& path);
    // The name of a rotating data file: the time of its first sample as a
    // file-name time text (the index is DC time when `dcTime`, else file
    // time), or the index in decimal, then the extension. Empty when the
    // index cannot name a file.
    static std::string RotatingFileName(std::int64_t firstIndex, bool dcTime, bool byTime,
                                        const std::string& extension);
    // Replaces the folder's "Analytics.qsx" with an upload that has types
    // and symbols.
    Result WriteUploadFile(const QvKpw::SymbolAndTypeUpload& upload);
    // The folder's "Analytics.qdx".
    std::string DescriptionFilePath() const;
    // Writes `desc` as the folder's description, with the properties that
    // are no description keys added and the description keys among them
    // (JSON texts) parsed into it.
    Result WriteDescriptionFile(AlyStreamDesc desc, const Cfg::PropertyList& properties);

    // Samples of the file being written, before the buffer now pending.
    std::uint32_t CurrentFileSampleCount() const noexcept { return currentFile_ ? currentFile_->sampleCount : 0; }
    bool IsWritingFile() const noexcept { return static_cast<bool>(currentFile_); }
    // Registers an existing data file (opening a folder for appending).
    bool RegisterFile(std::int64_t lastIndex, const FilePath& path, std::uint32_t sampleCount);
    void ClearFiles() noexcept { files_.clear(); }

    std::string path_;
    std::uint8_t indexMode_ = 0;
    bool hasFirstIndex_ = false;
    std::uint32_t sampleCount_ = 0;
    std::uint32_t buffersPerFile_ = 0;
    std::uint32_t filesInRing_ = 0;
    std::uint32_t useMemoryMap_ = 0;
    std::uint64_t mapChunkSize_ = kDefaultMapChunkSize;
    std::int64_t firstIndex_ = 0;
    std::int64_t lastIndex_ = 0;
    std::int64_t coveredStop_ = kNoIndex;
    std::int64_t nextCoveredStart_ = kNoIndex;
    std::string lastFileName_;
    std::uint32_t nameRepeat_ = 0;
    QvComPtr<IQvMeasBuffer> buffer_;

  private:
    template <class Append>
    Result AddOne(Append&& append, FileDeleter* deleter);
    Result StartFile(std::int64_t firstIndex);
    Result AbortRotation(Result cause);
    Result CommitBuffer(FileDeleter* deleter, bool closing, bool final);
    // The commit of a full buffer during an add. A failed one leaves the
    // samples in the buffer and the writer stopped: the next add writes the
    // buffer again before it takes its sample, and takes none while that
    // fails.
    Result CommitFullBuffer(FileDeleter* deleter);
    Result ResumeAfterFailedCommit(FileDeleter* deleter);
    Result WriteBufferIntoFile(File& file);
    // Writes the format's trailer behind the file's committed bytes.
    Result WriteTrailer(File& file);
    // The file's committed bytes reached the operating system: a file with a
    // deferred device sync is marked for the next flush, any other is synced
    // now (with the folder when the file is new).
    Result CommitWritten(File& file, bool created);
    // Puts the data files written since the last device sync, and the folder
    // entries of new ones, on the device.
    Result SyncToDevice();
    Result Rotate(FileDeleter* deleter);
    Result TrimRing(FileDeleter* deleter);
    std::string NextFileName(std::int64_t firstIndex);

    std::shared_ptr<File> currentFile_;
    // The filed files by the index of their last sample, oldest first (files
    // ending at one index in the order they were written), and the open file
    // under kOpenFileKey.
    std::multimap<std::int64_t, std::shared_ptr<File>> files_;
    // Closed data files whose committed bytes are not yet on the device.
    std::vector<FilePath> unsyncedFiles_;
    // A data file was created since the folder was last put on the device.
    bool folderUnsynced_ = false;
    // The last commit of a full buffer failed (see CommitFullBuffer).
    bool commitFailed_ = false;
    // The description text last written, and where: an unchanged one is not
    // written again.
    std::string writtenDescription_;
    std::string writtenDescriptionPath_;
};

}  // namespace QvMeasSrv
