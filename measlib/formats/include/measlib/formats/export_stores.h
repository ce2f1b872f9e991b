// Stores over export formats: the common frame of a single-level store that
// writes one format through its file writer and reads it back through its
// file reader, and the CSV and COMTRADE stores built on it.
//
// A store is created for writing (the first two samples fix the cycle time
// unless the options give one; a single sample is written at close) or
// opened on existing files for reading. After a sync the samples written so
// far are readable. Times crossing the store interface are DC time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measlib/formats/comtrade.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/csv_writer.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/export_writer_options.h"
#include "measlib/formats/mat_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/query_symbols.h"
#include "measlib/stores/store_impl.h"

namespace QvMeasSrv {

// The settings every export store shares.
struct ExportStoreOptions {
    explicit ExportStoreOptions(bool dc, std::uint32_t samples, std::string source)
        : dcTime(dc), samplesPerBuffer(samples), sourceName(std::move(source)) {}
    bool dcTime = true;
    bool eventBased = false;
    // In the store's time unit (ns with DC time, else 100 ns); 0: the first
    // two samples fix it.
    std::int64_t cycleTime = 0;
    std::uint32_t samplesPerBuffer = 64;
    std::vector<TypeEntryPtr> types;
    std::vector<Cfg::QuerySymbol> querySymbols;
    std::string sourceName;
    std::uint32_t memoryMapped = 0;
    std::uint64_t mapWindowSize = 0x4000000;
    // A folder of rotating data files (the file store's folders): a data
    // file takes buffersPerFile (0 counts as 1) x samplesPerBuffer samples
    // and the ring keeps filesInRing of them (0: all). Both 0: one data
    // file that grows. COMTRADE rotates combined files only; a DAT and CFG
    // pair stays one recording.
    std::uint32_t buffersPerFile = 0;
    std::uint32_t filesInRing = 0;
};

class ExportStore : public Detail::StoreImpl {
  public:
    ~ExportStore() override;

    Result OpenLevel(std::uint32_t level) override;
    Result CloseLevel(std::uint32_t level) override;
    Result SyncLevel(std::uint32_t level) override;
    bool IsReadable() override { return true; }
    bool IsWritable() override { return mode_ != kRead; }
    bool IsEventBased() override { return eventBased_; }
    QvMeasSrv::IndexMode IndexMode() override;
    bool HasLevelData(std::uint32_t level) override;
    bool IsLevelReaderOpen(std::uint32_t level) override;
    std::uint32_t SampleCount(std::uint32_t level) override;
    std::int64_t GetLastTime(std::uint32_t level) override;
    std::int64_t GetFirstTime(std::uint32_t level) override;
    Result AddSample(std::uint32_t level, const IDataSample& sample) override;
    Result AddSamples(std::uint32_t level, IDataReader& reader) override;
    Result ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                       std::uint32_t includePreceding) override;
    Result ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                         IDataSink& sink, std::uint32_t flag) override;

    const std::string& Path() const noexcept { return path_; }

    // Makes a created store the folder of an analytics file store: its
    // writer options are built from the file store's options (the builders
    // of export_writer_options.h) instead of the store's own. Called before
    // level 0 opens.
    void UseFileStoreOptions(const AlyFileStoreInfo& options) { fileStore_ = options; }
    // The file store's options with the time base, step and event flag this
    // store writes with (the samples reach the writer in the store's time
    // unit; the first two samples may fix the step); nothing for a store of
    // its own.
    std::optional<AlyFileStoreInfo> FileStoreOptionsAt(std::int64_t cycleTime) const;
    std::int64_t OptionsCycle() const noexcept { return optionsCycle_; }
    // Level 0 as its writer sees it: the store's symbols and image size.
    virtual ResultOr<ExportLevel> WriterLevel();

    // A piece of a sample image moved from one offset to another.
    struct Piece {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        std::uint32_t size = 0;
    };

  protected:
    static constexpr std::uint32_t kRead = 1;
    static constexpr std::uint32_t kWrite = 2;

    ExportStore(std::string name, const char* levelText);

    // A store is created or opened on a path that names something.
    static Result CheckPath(const std::string& path);
    // OpenPath's first step: the store reads `path` with the reader's access
    // mode and map window.
    Result BeginRead(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize);
    // Create's common part: path, flags, name, symbols, upload, levels.
    Result CreateFrame(const std::string& path, const ExportStoreOptions& options,
                       const QvKpw::SymbolAndTypeUpload* ownUpload);
    // OpenPath's common part after the reader opened.
    Result SetupFromReader(std::int64_t cycleTime, const QvKpw::SymbolAndTypeUpload& upload);
    // Makes a store opened on a folder writable for appending: it writes
    // the symbols and step the folder's files have, into new data files
    // beside them (the reader stays open and follows them after a sync).
    // A folder without a fixed cycle time cannot be continued.
    Result ContinueFolder(std::uint32_t buffersPerFile, std::uint32_t filesInRing);
    bool LevelOpen() const noexcept { return mode_ == kWrite ? writerOpen_ : readerOpen_; }

    // ---- the format ----------------------------------------------------------------------
    virtual AlyFileWriterBase& Writer() = 0;
    virtual AlyFileReaderBase& Reader() = 0;
    // Opens the reader on the store path (the context message in front).
    virtual Result OpenReader() = 0;
    virtual Result RefreshReader() = 0;
    virtual Result OpenWriter(std::int64_t cycleTime) = 0;
    // Work before level 0 opens for writing.
    virtual Result PrepareWriting() { return Result(); }
    // Completes the data on disk after a flush (the COMTRADE pattern).
    virtual Result CompleteOnDisk() { return Result(); }
    virtual bool SyncOpensReaderFirst() const { return false; }
    virtual ResultOr<bool> ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                         bool include);
    virtual ResultOr<bool> ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink);

    std::uint32_t mode_ = kRead;
    bool eventBased_ = false;
    bool dcTime_ = true;
    std::string path_;
    std::int64_t optionsCycle_ = 0;
    std::int32_t readerAccess_ = 0;
    std::uint64_t readerWindow_ = 0x4000000;
    std::vector<Cfg::Symbol> symbols_;
    std::vector<std::uint8_t> sampleBuffer_;
    std::vector<std::uint8_t> held_;
    std::int64_t heldTime_ = 0;
    bool holding_ = false;
    bool writerOpen_ = false;
    bool readerOpen_ = false;
    // Writing continues a folder of existing files.
    bool appending_ = false;

    // Hands one store image to the writer; formats whose files hold the
    // values packed pack it first.
    virtual Result WriteBuffer(std::int64_t time, const std::vector<std::uint8_t>& image);
    // Told about the data files the writer's ring removes: the reader lets
    // them go too.
    AlyFileWriterBase::FileDeleter* RingDeleter() noexcept { return &ringDeleter_; }
    bool Rotates() const noexcept { return buffersPerFile_ != 0 || filesInRing_ != 0; }
    std::uint32_t buffersPerFile_ = 0;
    std::uint32_t filesInRing_ = 0;

  private:
    class ReaderForgets final : public AlyFileWriterBase::FileDeleter {
      public:
        explicit ReaderForgets(ExportStore& store) : store_(store) {}
        void OnDelete(const std::string& path, std::int64_t lastIndex, bool indexIsDcTime) override;

      private:
        ExportStore& store_;
    };
    ReaderForgets ringDeleter_{*this};

    Result WriteHeldSample(std::int64_t cycleTime);
    const char* levelText_;
    std::optional<AlyFileStoreInfo> fileStore_;
};

// Hands each sample on with its pieces moved from one offset to another
// into an image of the given size (zero where no piece lands).
class ExportRemapSink final : public IDataSink {
  public:
    ExportRemapSink(IDataSink& target, const std::vector<ExportStore::Piece>& pieces, std::uint32_t size)
        : target_(target), pieces_(pieces), out_(size) {}
    ResultOr<bool> Write(const IDataSample& sample) override;

  private:
    IDataSink& target_;
    const std::vector<ExportStore::Piece>& pieces_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
};

// ---- CSV --------------------------------------------------------------------------------------

struct CsvStoreOptions : ExportStoreOptions {
    explicit CsvStoreOptions(bool dc = true) : ExportStoreOptions(dc, 64, "Quivane CSV File Store") {}
    std::string separator = ";";
    std::string newline = "\n";
    std::uint32_t quoting = 1;
    // Digits after the point of REAL and LREAL values; by default the
    // shortest text that reads back the same value.
    std::uint32_t precision = kCsvShortestReals;
    std::uint8_t header = 1;
};

// One CSV file with the Pendrax header.
class CsvStore final : public ExportStore {
  public:
    CsvStore();
    ~CsvStore() override;

    Result Create(const std::string& path, const CsvStoreOptions& options);
    Result OpenPath(const std::string& path, const CsvFileReaderOptions& readerOptions = CsvFileReaderOptions(),
                    std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000);
    // A folder of CSV files continued: new rotating files beside the
    // existing ones with their symbols and step, written as the file store's
    // options say. A symbol sidecar that does not name the columns of the
    // files is refused.
    Result OpenAppend(const std::string& folder, const CsvFileReaderOptions& readerOptions,
                      const AlyFileStoreInfo& store);

  protected:
    AlyFileWriterBase& Writer() override { return writer_; }
    AlyFileReaderBase& Reader() override { return reader_; }
    Result OpenReader() override;
    Result RefreshReader() override { return reader_.Refresh(); }
    Result OpenWriter(std::int64_t cycleTime) override;
    ResultOr<bool> ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                 bool include) override;
    ResultOr<bool> ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) override;

  private:
    // Whether every data file's header names the sidecar's symbols.
    Result CheckSidecarColumns();

    std::vector<Piece> remap_;
    CsvStoreOptions options_;
    CsvFileReaderOptions readerOptions_;
    CsvFileWriter writer_;
    CsvFileReader reader_;
};

// ---- COMTRADE ---------------------------------------------------------------------------------

struct ComtradeStoreOptions : ExportStoreOptions {
    explicit ComtradeStoreOptions(bool dc = true) : ExportStoreOptions(dc, 4096, "Quivane COMTRADE File Store") {}
    std::uint32_t dataFileType = kComtradeBinary;
    std::uint32_t combinedFile = 1;
    double lineFrequency = 50.0;
    std::string stationName;
    std::string recDevId;
};

// A folder with one COMTRADE recording written by the store, or any folder
// of COMTRADE files for reading.
class ComtradeStore final : public ExportStore {
  public:
    ComtradeStore();
    ~ComtradeStore() override;

    Result Create(const std::string& path, const ComtradeStoreOptions& options);
    Result OpenPath(const std::string& path, std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000);
    // A folder of combined COMTRADE files continued: new rotating files
    // beside the existing ones with the configuration of the last one and
    // the buffer sizes and time base of its "Analytics.qdx" description. A
    // symbol sidecar that does not give the channels of the files is
    // refused.
    Result OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing);
    void BuildReadMap(const QvKpw::SymbolAndTypeUpload& upload);
    // The writer options of a store of its own.
    ResultOr<ComtradeFileWriterOptions> BuildWriterOptions(std::int64_t cycleTimeNs);
    // The channels come from the store's own upload.
    ResultOr<ExportLevel> WriterLevel() override;

  protected:
    AlyFileWriterBase& Writer() override { return writer_; }
    AlyFileReaderBase& Reader() override { return reader_; }
    Result OpenReader() override;
    Result RefreshReader() override { return reader_.Refresh(); }
    Result OpenWriter(std::int64_t cycleTime) override;
    Result PrepareWriting() override;
    Result CompleteOnDisk() override { return writer_.WriteCfgFile(); }
    // A continued folder takes COMTRADE records: the store's image is
    // turned back into reals and status words as the read map lays it out.
    Result WriteBuffer(std::int64_t time, const std::vector<std::uint8_t>& image) override;
    ResultOr<bool> ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                 bool include) override;
    ResultOr<bool> ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) override;

  private:
    // Whether the symbol sidecar gives the channels of the files.
    Result CheckSidecarChannels(const QvKpw::SymbolAndTypeUpload& sidecar) const;

    ComtradeStoreOptions options_;
    QvKpw::SymbolAndTypeUpload ownUpload_;
    ComtradeFileWriter writer_;
    ComtradeFileReader reader_;
    std::vector<ComtradeChannelSlot> readMap_;
    // Image offsets of BOOL values, fed from the status channels in order.
    std::vector<std::uint32_t> statusSlots_;
    std::uint32_t imageSize_ = 0;
    std::uint32_t rawStatusBytes_ = 0;
    std::uint32_t statusCount_ = 0;
    // The channels of the records written to a continued folder.
    std::uint32_t recordAnalog_ = 0;
    std::uint32_t recordStatus_ = 0;
    std::vector<std::uint8_t> record_;
};

// ---- DIAdem -----------------------------------------------------------------------------------

struct DiademStoreOptions : ExportStoreOptions {
    explicit DiademStoreOptions(bool dc = true) : ExportStoreOptions(dc, 64, "Quivane DIAdem File Store") {}
    // 11 writes ASCII data, every other value binary REAL64.
    std::uint32_t dataType = kDiademReal64;
    std::string separator = ";";
    char decimalChar = '.';
    std::uint32_t precision = 17;
    // The writer's text (key 101 of its headers); none when empty.
    std::string writerText;
    // 1: the data file is written through a memory mapping of this window.
    std::uint32_t memoryMapped = 0;
    std::uint64_t mapWindowSize = 0x4000000;
};

// A folder with one DIAdem data file ("Analytics.r64" or "Analytics.asc")
// and its header written by the store, or any folder or header of DIAdem
// data sets for reading (one real per channel).
class DiademStore final : public ExportStore {
  public:
    DiademStore();
    ~DiademStore() override;

    Result Create(const std::string& path, const DiademStoreOptions& options);
    // A folder, or a ".dat" header file; accessMode 1 reads the data files
    // through a memory mapping of the window size.
    Result OpenPath(const std::string& path);
    Result OpenPath(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize);
    // A folder of DIAdem data sets continued: new rotating data files with
    // their headers beside the existing ones, in their data type.
    Result OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing);

  protected:
    AlyFileWriterBase& Writer() override { return writer_; }
    AlyFileReaderBase& Reader() override { return reader_; }
    Result OpenReader() override;
    Result RefreshReader() override { return reader_.Refresh(); }
    Result OpenWriter(std::int64_t cycleTime) override;
    Result CompleteOnDisk() override { return writer_.Rotate(); }
    ResultOr<bool> ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                 bool include) override;
    ResultOr<bool> ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) override;

  private:
    DiademStoreOptions options_;
    std::vector<DiademChannelInfo> channels_;
    DiademReadMap readMap_;
    DiademFileWriter writer_;
    DiademFileReader reader_;
};

// ---- MAT and TDMS -----------------------------------------------------------------------------

// The store's symbols as the format's channels: one channel per scalar
// element, the values packed in channel order in the files, and the pieces
// that move them between the store's image and the packed one.
class PackedExportStore : public ExportStore {
  protected:
    using ExportStore::ExportStore;

    Result WriteBuffer(std::int64_t time, const std::vector<std::uint8_t>& image) override;
    ResultOr<bool> ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                 bool include) override;
    ResultOr<bool> ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) override;
    // After the pieces are known: whether reads must be laid out again.
    void FinishPieces();
    // Reads the files' channels (of these sizes, packed; or doubles) as the
    // symbols of a sidecar when the sidecar's scalar elements match them
    // one to one; false leaves the reads as they are.
    bool MapSidecarOnto(const QvKpw::SymbolAndTypeUpload& upload, const std::vector<std::uint32_t>& channelSizes,
                        bool reals, const std::function<std::uint32_t(TypeId)>& elementSize);

    // Store image offset -> packed offset, per channel.
    std::vector<Piece> pack_;
    // Packed offset -> store image offset; empty when both layouts agree.
    std::vector<Piece> unpack_;
    // Files that hold every value as a real: each turned back into its type
    // at its place in the store's image (used instead of unpack_).
    DiademReadMap convert_;
    std::vector<std::uint8_t> packed_;
};

struct MatFileStoreOptions : ExportStoreOptions {
    explicit MatFileStoreOptions(bool dc = true) : ExportStoreOptions(dc, 10000, "Quivane MAT File Store") {}
    MatLayout layout = MatLayout::Streaming;
    std::uint8_t secondFlag = 0;
};

// One ".mat" file written by the store, or any MAT file or folder of MAT
// files for reading. A symbol's unit travels in its channel name.
class MatFileStore final : public PackedExportStore {
  public:
    MatFileStore();
    ~MatFileStore() override;

    Result Create(const std::string& path, const MatFileStoreOptions& options);
    Result OpenPath(const std::string& path, std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000);
    // A folder of MAT files continued: new rotating files beside the
    // existing ones, in the Streaming layout when those hold doubles, else
    // in the Directory layout.
    Result OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing);
    const std::vector<MatChannel>& Channels() const noexcept { return channels_; }

  protected:
    AlyFileWriterBase& Writer() override { return writer_; }
    AlyFileReaderBase& Reader() override { return reader_; }
    Result OpenReader() override;
    Result RefreshReader() override { return reader_.Refresh(); }
    Result OpenWriter(std::int64_t cycleTime) override;
    Result PrepareWriting() override;

  private:
    // Lays the files' channels out as the symbols of a sidecar when they
    // match one to one.
    bool MapSidecar(const QvKpw::SymbolAndTypeUpload& upload);

    MatFileStoreOptions options_;
    std::vector<MatChannel> channels_;
    MatFileWriter writer_;
    MatFileReader reader_;
};

struct TdmsStoreOptions : ExportStoreOptions {
    explicit TdmsStoreOptions(bool dc = true) : ExportStoreOptions(dc, 64, "Quivane TDMS File Store") {}
    std::uint8_t interleaved = 1;
};

// One ".tdms" file written by the store (group "ProcessData", or the one
// the file store's options name for its folder; waveform properties in
// front of every channel's), or any TDMS file or folder for
// reading, narrowed to one group when a name is given. Data whose groups
// run at different cycle times is refused unless one group is chosen.
class TdmsStore final : public PackedExportStore {
  public:
    TdmsStore();
    ~TdmsStore() override;

    Result Create(const std::string& path, const TdmsStoreOptions& options);
    Result OpenPath(const std::string& path, std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000,
                    const std::string& groupName = std::string());
    // A folder of TDMS files continued: new rotating files beside the
    // existing ones with the channels, groups and layout of its first file
    // (which must be the store's symbols, one channel per scalar element),
    // and its "Analytics.qdx" description.
    Result OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing);
    const std::vector<TdmsChannelSetup>& Channels() const noexcept { return channels_; }

  protected:
    AlyFileWriterBase& Writer() override { return writer_; }
    AlyFileReaderBase& Reader() override { return reader_; }
    Result OpenReader() override;
    Result RefreshReader() override { return reader_.Refresh(); }
    Result OpenWriter(std::int64_t cycleTime) override;
    Result PrepareWriting() override;

  private:
    TdmsStoreOptions options_;
    std::vector<TdmsChannelSetup> channels_;
    // The writer set-up of a continued folder: its channels and groups.
    TdmsWriterSetup appendSetup_;
    TdmsFileWriter writer_;
    TdmsFileReader reader_;
};

}  // namespace QvMeasSrv
