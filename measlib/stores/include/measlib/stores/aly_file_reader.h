// The analytics format's reader: the stream kept in one folder. It finds the
// folder's symbol upload (".qsx"), description (".qdx") and data files
// (".qbx"), checks that the data files belong to one stream (one layout),
// and hands them to the multi-file reader base, which orders them by time.
// Each data file is read through an AlyStreamReader or AlyStreamImageReader.
// Before scanning it can move data files left in the folder's ".Cache"
// subfolder back into the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/guid.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stores/stream_decoders.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/aly_stream_reader.h"

namespace QvMeasSrv {

class FolderSnapshot;

class AlyFileReader : public AlyFileReaderBase {
  public:
    // One data file.
    class File final : public AlyReaderFileBase {
      public:
        File() : AlyReaderFileBase(std::string()) {}
        ~File() override;

        // Makes the stream reader (an image reader when asked for, or when
        // the stream needs one) and reads the header. `size`: the file's
        // size as just found by the caller (0: not known, asked for here;
        // kListedSize: the caller just listed the file, whose size the open
        // for the header tells; a file shorter than a header then is left
        // unread, as a file whose writer has not written its header yet).
        // With `measureLater`, data that must be walked to tell how much of
        // it is whole (codec batches, blocks, per-sample sizes) is walked
        // when the file's count or times are first asked for or its samples
        // first read, not at this header read.
        Result Init(const std::string& path, bool imageReader, const StreamDecoderContext& context,
                    std::uint64_t size = 0, bool measureLater = false);
        static constexpr std::uint64_t kListedSize = UINT64_MAX;
        // Data files shorter than this hold no header yet.
        static constexpr std::uint64_t kMinHeaderBytes = 32;

        bool IsEmpty() override;
        bool IsOpen() override;
        std::uint32_t SampleCount() override;
        std::int64_t FirstTime() override;
        std::int64_t LastTime() override;
        std::int64_t CoveredStart() override;
        std::int64_t CoveredStop() override;
        bool LastTimeIsEstimate() override;
        ResultOr<std::int64_t> ReadLastTime() override;
        Result Open() override;
        Result Close() override;
        Result Refresh() override;
        Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option) override;
        ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, bool boundary) override;
        ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, std::uint32_t& written) override;
        Result Reset() override;
        ResultOr<bool> Next() override;
        Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                    std::uint32_t bufferIndex) override;
        Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                            std::uint32_t bufferIndex) override;
        std::uint32_t SourceCount() override;
        IDataImageSample* ImageSample() override;

        IAlyReader* Reader() const noexcept { return reader_.get(); }
        // The header counts samples, whether or not the data holds any whole.
        bool HeadCountsSamples() const noexcept { return reader_ && reader_->HeadSampleCount() != 0; }
        // The data's walk was left for later (Init with measureLater).
        bool MeasurePending() const noexcept { return reader_ && reader_->MeasurePending(); }
        // Walks the data left for later; the count and times then are
        // those of the whole data.
        void Settle();
        // The first time as the header read last tells it (without the
        // walk left for later).
        std::int64_t StatedFirstTime() const { return reader_ ? reader_->GetFirstTimestamp() : 0; }

        // Data files up to this size are read into memory for reading samples.
        static constexpr std::uint64_t kInMemoryFileLimit = 0x4000000;
        // A file read for its header alone is read whole up to this size.
        static constexpr std::uint64_t kInMemoryHeadLimit = 0x10000;
        // The read buffer of a data file the image reader reads.
        static constexpr std::uint64_t kImageReadBufferBytes = 0x10000;

      private:
        Result MakeReader(bool image, const StreamDecoderContext& context);
        // forData: the samples are read next (not the header alone).
        Result OpenStream(bool forData);
        // The header read of Init.
        Result ReadHeader(bool measureLater);

        std::unique_ptr<std::streambuf> stream_;
        std::shared_ptr<AlyBaseReader> reader_;
        std::unique_ptr<IDataImageSample> imageView_;
        std::uint32_t useMemoryMap_ = 0;
        std::uint64_t mapChunkSize_ = 0x4000000;
        // The size the caller found, for the next header read.
        std::uint64_t sizeHint_ = 0;
        // The listed file was too short to hold a header at its open.
        bool tooShort_ = false;
        // An image stream's header read at which the data's walk is left
        // for the data read: the header's page alone is read.
        bool headAlone_ = false;
        // The file's size when its header was read last (0: no header read
        // since the reader was made): a data read of a file of that size
        // takes the header as read.
        std::uint64_t headFileSize_ = 0;
    };

    AlyFileReader();
    ~AlyFileReader() override;

    // With a snapshot of the folder that the caller's open just took (not
    // with recoverCache), its listing and the files read from it serve.
    Result Open(const std::string& path, bool imageReader, std::uint32_t useMemoryMap, std::uint64_t mapChunkSize,
                bool recoverCache, FolderSnapshot* snapshot = nullptr);
    // Keeps the current file access settings.
    Result Open(const std::string& path, bool imageReader, bool recoverCache, FolderSnapshot* snapshot = nullptr);
    // Picks up data files added since the open (and forgets those removed);
    // with reloadDescription the description is read again.
    Result Refresh(bool reloadDescription);
    // Takes the text of the folder's description as its writer wrote it,
    // instead of reading the file again.
    Result UseDescriptionText(std::string text);
    // Moves complete data files of the ".Cache" subfolder into the folder;
    // never fails.
    Result RecoverCacheFiles();
    Result LoadSymbolUpload();
    Result ReadUploadFile(const std::string& path);
    // Takes an upload read from the file at path when it holds symbols and types.
    Result UseUpload(const std::string& path, QvKpw::SymbolAndTypeUpload upload);
    Result FindSymbolUpload();
    bool AddFile(const std::string& path, std::int64_t key);

    const QvKpw::SymbolAndTypeUpload& Upload() const noexcept { return upload_; }
    const std::string& DescriptionText() const noexcept { return descriptionText_; }
    const Cfg::PropertyList& Properties() const noexcept { return properties_; }
    const AlyStreamDesc& Description() const noexcept { return description_; }
    const GUID& LayoutId() const noexcept { return layoutId_; }
    std::uint32_t DataSize() const;
    const KpwSymbolEntry* FindSymbolEntry(const std::string& name) const;
    const KpwDatatypeEntry* FindTypeEntry(const std::string& name) const;

    // Facts of the stream in the first data file; 0 or false without files.
    std::uint8_t VersionMajor() const;
    std::uint8_t VersionMinor() const;
    std::int64_t CycleTimeNs() const;
    bool IsDcTime() const;
    bool HasSampleTimestamps() const;
    std::uint32_t BlockCompressionMethod() const;

    void OnClose() override;
    bool IsTimeOrdered() override { return true; }
    // A data file's last time is the first's plus its cycles where its
    // samples carry no time of their own that the header reads (codec
    // batches, blocks, delta-coded entries), which the samples' own times
    // need not keep to: each file is filed under its first time.
    bool IsFiledByFirstTime() override { return true; }
    // Walks the data files whose walk the open left for later (a file
    // without whole samples is dropped), as an open that walks every file
    // would have.
    void SettleFiles() override;
    void SettleEnds() override;

  private:
    IAlyReader* FirstReader() const;
    Result LoadDescription(const FilePath& path);
    Result ScanFolder(bool initial, bool reloadDescription);
    // Opens a data file found in the folder and keeps it when it holds
    // samples; at the open, its layout must match the reference.
    // `size`: the file's size as just found.
    Result AddScannedFile(const std::string& path, bool initial, bool* haveReference, GUID* reference,
                          std::uint64_t size);
    // Settles the first (front) or the last file of the map until one with
    // whole samples is filed under its last time.
    void SettleEnd(bool front);
    // Takes a file that holds no whole sample out of an iteration.
    void LeaveFile(const std::shared_ptr<AlyReaderFileBase>& file);
    // At the open, every data file's layout must be the first one's.
    Result CheckLayout(File& file, bool initial, bool* haveReference, GUID* reference);
    // The folder's path with a separator: the front of a listed entry's path.
    std::string EntryPrefix() const;

    GUID layoutId_ = kZeroGuid;
    QvKpw::SymbolAndTypeUpload upload_;
    Cfg::PropertyList properties_;
    AlyStreamDesc description_;
    std::string descriptionText_;
    bool haveDescription_ = false;
    StreamDecoderContext decoderContext_;
    DecoderSetList decoders_;
    std::uint32_t useMemoryMap_ = 0;
    std::uint64_t mapChunkSize_ = 0x4000000;
    // Some data file was filed by its header alone (SettleFiles).
    bool unsettled_ = false;
    // The folder as the caller's open found it, during Open.
    FolderSnapshot* snapshot_ = nullptr;
};

}  // namespace QvMeasSrv
