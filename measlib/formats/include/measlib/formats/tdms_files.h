// TDMS files on disk: the file writer, as one growing file of segments (with
// its index file ".tdms_index" written at close) or a folder of rotating
// files with the "Analytics.qsx" and "Analytics.qdx" sidecars, and the
// reader of one file or a folder of them. The reader finds every segment by
// the lead-ins of the file itself.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/formats/image_reader_file.h"
#include "measlib/formats/stream_file_writer.h"
#include "measlib/formats/tdms.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stores/file_writer_base.h"

namespace QvMeasSrv {

struct TdmsFileWriterOptions {
    explicit TdmsFileWriterOptions(bool dc = true) : stream(dc) {}
    TdmsWriterSetup stream;
    std::uint8_t TimeStampFileNames = 1;
    std::uint32_t BuffersPerFile = 1;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t MemoryMapped = 0;
    std::int64_t MemMapWindowSize = 0x4000000;
};

class TdmsFileWriter : public StreamFileWriter<TdmsStreamWriter, TdmsFileWriterOptions> {
  public:
    // Largest buffer (lead-in, metadata and one segment's raw data).
    static constexpr std::uint64_t kMaxBufferSize = 0x40000000;

    TdmsFileWriter() = default;
    ~TdmsFileWriter() override;

    Result OpenFile(const std::string& path, const TdmsFileWriterOptions& options);
    Result OpenDirectory(const std::string& directory, const TdmsFileWriterOptions& options);
    // Continues a folder of rotating files: settings from its
    // "Analytics.qdx", channels, groups and version from its first TDMS file
    // with channel metadata; new samples go into new files.
    Result OpenForAppend(const std::string& directory);
    Result WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload);
    Result WriteDescription(const Cfg::PropertyList& properties);
    // The folder's "Analytics.qsx" (refused when it holds no symbols or no
    // types) and "Analytics.qdx" as name/value properties.
    Result ReadSymbolUpload(QvKpw::SymbolAndTypeUpload& upload);
    Result ReadDescription(Cfg::PropertyList& properties);
    const TdmsWriterSetup& GetOptions() const noexcept { return writer_.Setup(); }
    // Rotating files are named by the time text of their first sample.
    bool UsesTimeStampNames() const noexcept { return options_.TimeStampFileNames != 0; }
    // Bytes of one input sample image.
    std::uint32_t GetSampleSize() const noexcept { return writer_.Setup().sampleSize; }
    // One sample holding the values of one group's channels only (contiguous
    // layout), the group by its index or its name.
    Result AddSampleToGroup(std::uint32_t group, const IDataSample& sample, FileDeleter* deleter);
    Result AddSampleToGroup(const std::string& group, const IDataSample& sample, FileDeleter* deleter);

    // ---- the format's hooks --------------------------------------------------------------
    std::string DataFileExtension() override { return ".tdms"; }
    Result AppendSample(const IDataSample& sample) override {
        return groupWrite_ ? writer_.WriteGroupSample(groupIndex_, sample) : writer_.AppendSample(sample);
    }
    Result FinishBuffer() override { return writer_.PrepareSegment(); }
    std::uint32_t BufferCapacity() override { return writer_.Setup().samplesPerSegment; }
    bool IndexIsDcTime() override { return writer_.Setup().dcTime; }
    const std::uint8_t* BufferData() override { return writer_.HeadSpan().first; }
    std::uint64_t BufferSize() override { return writer_.HeadSpan().second + writer_.DataSpan().second; }
    std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() override {
        return {writer_.HeadSpan().first, writer_.HeadSpan().second};
    }
    std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() override {
        return {writer_.DataSpan().first, writer_.DataSpan().second};
    }
    std::uint32_t DataSize() override { return writer_.Setup().sampleSize; }
    std::uint64_t CycleTime() override { return static_cast<std::uint64_t>(writer_.Setup().cycleTime); }
    bool AppendsSegments() override { return true; }
    // The metadata-only segment that brings the waveform properties of the
    // file's channels up to date, when segments without metadata ended it.
    std::vector<std::uint8_t> FileTrailer() override { return writer_.ClosingSegment(); }
    Result OnClose() override;

  private:
    Result Start(const TdmsFileWriterOptions& options, bool single);

    std::uint32_t groupIndex_ = 0;
    bool groupWrite_ = false;
};

// What the sample image of a parsed reader leaves to sources of their own
// (text channels, with their source index) or out (channels of no KPW data
// type), as a sentence; empty when every channel is in the image.
std::string TdmsChannelsOutsideImage(const TdmsStreamImageReader& reader);

// Writes the index file of a TDMS file (its path with "_index" appended):
// each segment's lead-in, tagged "TDSh", and its metadata.
Result WriteTdmsIndexFile(const std::string& path);

// When the file at path is cut short (a segment's lead-in gives more bytes
// than the file holds), says so: where, and that the samples whose values
// did not all arrive are left out. So for bytes after the last whole
// segment that no read takes: fewer than a lead-in, or no segment's tag.
// Empty for a whole file. `from`, the end of segments already found whole
// (by the open's walk), is where the check of the lead-ins starts; a whole
// segment there is one the walk could not read, and is named too.
std::string TdmsCutShortText(const std::string& path, std::uint64_t from = 0);
// The same over the file's bytes as a stream already open on them holds
// (`size` of them; the stream is left positioned wherever the check ends).
std::string TdmsCutShortTextOf(const std::string& path, std::streambuf& bytes, std::uint64_t size, std::uint64_t from);

// One TDMS file, or every ".tdms" file of a folder, read as one sequence of
// samples in time order, optionally narrowed to one group. A folder's symbol
// upload comes from its ".qsx" sidecar (re-based onto the group when one is
// set, and only when it describes the files' sample image), else from the
// channels of its first readable file; a single file always describes
// itself. Files ending at the same time are all kept, in name order.
class TdmsFileReader : public AlyFileReaderBase {
  public:
    class File final : public ImageReaderFile<TdmsStreamImageReader> {
      public:
        explicit File(std::string path);
        ~File() override;

        Result Init(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize,
                    const std::string& group);

        // A closed file answers from its last segment walk.
        bool IsEmpty() override { return !valid_ || SampleCount() == 0; }
        std::uint32_t SampleCount() override;
        std::int64_t LastTime() override;
        Result Open() override;
        Result Close() override;
        Result Refresh() override;
        Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option) override;
        ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, bool boundary) override;
        ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, std::uint32_t& written) override;
        std::uint32_t SourceCount() override { return reader_.SourceCount(); }

        bool HasMixedCycleTimes() const noexcept { return mixed_; }
        const std::vector<TdmsGroupSetup>& Groups() const noexcept { return groups_; }
        // TdmsCutShortText of the file, found at Init.
        const std::string& CutShortText() const noexcept { return cutShort_; }

      private:
        void Walk();
        // TdmsCutShortText of the file through the stream its open opened.
        std::string CutShortOfOpenFile(const std::string& path);

        bool mixed_ = false;
        bool layoutChecked_ = false;
        bool splitGroups_ = false;
        std::vector<std::string> writtenGroups_;
        std::vector<TdmsGroupSetup> groups_;
        std::string cutShort_;
    };

    TdmsFileReader();
    ~TdmsFileReader() override;

    // Takes effect for files opened afterwards.
    void SetGroupName(const std::string& name) { group_ = name; }
    const std::string& GroupName() const noexcept { return group_; }
    // A ".tdms" file or a folder of them. A reader that is open refuses a
    // second Open; Close it first.
    Result Open(const std::string& path, std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000);
    Result Refresh();
    // The symbols of a folder (sidecar or the files' metadata).
    Result LoadSymbols();
    Result DiscoverSymbols(bool select);
    ResultOr<QvKpw::SymbolAndTypeUpload> SelectGroupSymbols(const QvKpw::SymbolAndTypeUpload& upload,
                                                            const TdmsStreamImageReader& reader) const;
    static ResultOr<QvKpw::SymbolAndTypeUpload> SymbolsFromMetadata(const TdmsStreamImageReader& reader);
    const QvKpw::SymbolAndTypeUpload& GetSymbolUpload() const noexcept { return upload_; }
    // The folder's "Analytics.qsx" as the open's LoadSymbols read it (the
    // sidecar it found), whether it describes the files' image or not; null
    // when it read none or another.
    const QvKpw::SymbolAndTypeUpload* SidecarAsRead() const noexcept { return sidecarRead_ ? &sidecar_ : nullptr; }
    // Bytes of the sample image the upload describes; 0 without symbols.
    std::uint32_t SampleSize() const;
    std::int64_t CommonCycleTime();
    bool HasNoCycleTime();
    bool HasMixedCycleTimes();
    std::vector<TdmsGroupSetup> ListGroups();
    bool IsTimeOrdered() override { return true; }
    // What the sample image of the files' metadata leaves to sources of
    // their own or out (`TdmsChannelsOutsideImage`); empty when nothing.
    const std::string& ChannelsOutsideImageText() const noexcept { return notice_; }
    // For a single file, TdmsCutShortText of it as its open found it; empty
    // for a folder.
    const std::string& CutShortText() const noexcept { return cutShort_; }

  private:
    Result OpenSingleFile(const std::string& path);
    Result AddFile(const std::string& path, const char* failure);
    // Files an initialized file under its last time (an empty one is left
    // out).
    Result AddInitialized(std::shared_ptr<File> file);
    // DiscoverSymbols with the reader of a probe already open on the file at
    // `openedPath` (null: none), which serves in place of opening it again.
    Result DiscoverSymbols(bool select, const TdmsStreamImageReader* opened, const std::string& openedPath);

    QvKpw::SymbolAndTypeUpload upload_;
    QvKpw::SymbolAndTypeUpload sidecar_;
    bool sidecarRead_ = false;
    std::string notice_;
    std::string cutShort_;
    std::string group_;
    std::int32_t accessMode_ = 0;
    std::uint64_t windowSize_ = 0x4000000;
};

}  // namespace QvMeasSrv
