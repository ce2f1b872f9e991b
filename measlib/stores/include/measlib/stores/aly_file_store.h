// The analytics file store: the samples of one analytics stream on disk as a
// folder tree, one folder per level ("L0", "L1", ...; a store of one level
// keeps level 0 directly in the root unless level folders are asked for).
// Each level folder holds the description "Analytics.qdx", the symbol upload
// "Analytics.qsx" and rotating data files "Analytics-<UTC time>.qbx"; the
// level-0 description carries the level windows and block ranges.
//
// Use through a shared pointer: construct, then OpenPath (an existing
// folder, read-only or for appending) or CreateWriter (a new store), then
// IStore::Open, add and read, Sync, Close. The store takes no lock of its
// own; wrap it in a SynchronizedStore to share it between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/model/config_records.h"
#include "measlib/model/type_entries.h"
#include "measlib/stores/aly_file_reader.h"
#include "measlib/stores/aly_file_writer.h"
#include "measlib/stores/level_metadata.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

class FeatureProvider;
class FolderSnapshot;
class IQvUnknown;

// Format tags of the file store.
namespace FileFormatTag {
inline constexpr std::uint32_t Mat = 0;
inline constexpr std::uint32_t Diadem = 1;
inline constexpr std::uint32_t Comtrade = 2;
inline constexpr std::uint32_t Csv = 3;
inline constexpr std::uint32_t Tdms = 4;
inline constexpr std::uint32_t Analytics = 5;
}  // namespace FileFormatTag

// The kind of files a folder holds: 0 analytics (any ".qbx" file, or nothing
// recognised), 1 TDMS, 2 CSV, 3 COMTRADE, 4 DIAdem, 5 MAT. Never fails.
std::uint32_t StoreKindFromPath(const std::string& folder);

// The options of the analytics format.
struct AlyStoreOptions {
    bool levelFolders = false;  // level folders even with one level (create)
    bool recoverCache = false;  // level readers recover ".Cache" data files
    bool imageReader = false;   // level readers read data files as sample images
    std::vector<Cfg::Type> types;
};

// The alternatives of the export formats. Opening a folder of a format sets
// its defaults (SetExportFormatDefaults); a store created in that format
// hands them to the format's writer (the writer-option builders of
// measlib/formats).
struct MatFolderOptions {
    bool streaming = true;  // else Batch
    bool compressed = false;
    // In place of the store's own samplesPerBuffer, buffersPerFile and
    // filesInRing.
    std::uint32_t samplesPerBuffer = 10000;
    std::uint32_t buffersPerFile = 100;
    std::uint32_t filesInRing = 10;
};
struct DiademFolderOptions {
    // 11 writes ASCII data, any other value binary REAL64.
    std::uint32_t dataType = 2;
    std::uint32_t decimalChar = 46;
    std::uint32_t precision = 17;
    // ASCII value separator; empty keeps the writer's.
    std::string separator;
};
struct ComtradeFolderOptions {
    // 0 ASCII, 1 BINARY, 2 BINARY32, 3 FLOAT32.
    std::uint32_t dataFileType = 3;
    // 1: one combined ".cff" file, else ".cfg" and ".dat".
    std::uint32_t combinedFile = 1;
    std::string stationName;
    std::uint32_t lineFrequency = 50;
};
struct CsvFolderOptions {
    std::string separator = ";";
    std::string newline = "\n";
    // 0 and 1 quote the values that need it, 2 every value.
    std::uint32_t quoting = 0;
    // Digits after the point of real values; 0xFFFFFFFF (the default): the
    // shortest text that reads back the same value.
    std::uint32_t precision = 0xFFFFFFFFu;
    bool header = true;
};
// A TDMS data type code for the channels of one symbol (0: the default
// type of the symbol's basic type).
struct TdmsChannelType {
    std::string symbol;
    std::uint32_t type = 0;
};
struct TdmsFolderOptions {
    // Set: contiguous raw data; clear: interleaved.
    bool flag = false;
    // The group of the channels; empty counts as "Data".
    std::string groupName = "Data";
    // Text properties of that group.
    Cfg::PropertyList groupProperties;
    // Units by symbol name, in place of the symbols' "Unit" property.
    Cfg::PropertyList units;
    std::vector<TdmsChannelType> channelTypes;
};

struct FileWriterOptions {
    std::uint32_t tag = FileFormatTag::Analytics;
    AlyStoreOptions analytics;
    MatFolderOptions mat;
    DiademFolderOptions diadem;
    ComtradeFolderOptions comtrade;
    CsvFolderOptions csv;
    TdmsFolderOptions tdms;
};

// Sets the tag and resets that format's alternative to its defaults.
void SetExportFormatDefaults(FileWriterOptions& format, std::uint32_t tag);

// The description record of an analytics file store.
struct AlyFileStoreInfo : AlyFileWriterOptions {
    std::uint32_t maxLevel = 0;
    std::uint32_t levelFactor = 16;
    std::uint8_t indexModeOverride = 0;  // 0: derived
    std::vector<FeatureSymbol> featureSymbols;
    std::vector<TypeEntryPtr> typeEntries;
    std::vector<LevelWindow> levelWindows;
    LevelBlockRanges blockRanges;
    FileWriterOptions format;
};

// Defaults: the writer options with the time unit of the flag, one level,
// factor 16, the analytics format and the source "Quivane Analytics File
// Store".
void InitAlyFileStoreInfo(AlyFileStoreInfo& info, bool nanoseconds);

class AlyFileStore : public Detail::StoreImpl {
  public:
    static constexpr std::uint32_t kReadOnly = 1;
    static constexpr std::uint32_t kCreated = 2;
    static constexpr std::uint32_t kAppend = 3;

    // The writer and reader of one level and the codec encoder sets its
    // writer borrows.
    struct AlyFile {
        std::vector<std::unique_ptr<CodecEncoderSet>> encoders;
        std::unique_ptr<AlyFileReader> reader;
        std::unique_ptr<AlyFileWriter> writer;
    };

    // Drops the data files the level writer's ring removes from the level's
    // reader first.
    class Deleter final : public AlyFileWriterBase::FileDeleter {
      public:
        // The level outlives the deleter (one call of its writer).
        explicit Deleter(const std::shared_ptr<AlyFile>& level) : level_(level.get()) {}
        void OnDelete(const std::string& path, std::int64_t lastIndex, bool indexIsDcTime) override;

      private:
        AlyFile* level_;
    };

    AlyFileStore();
    ~AlyFileStore() override;

    // Opens an existing store: appendFlag 1 for appending, else read-only.
    Result OpenPath(const std::string& path, std::uint32_t appendFlag, bool imageReader);
    // Creates a store in the folder; it must hold no store yet.
    Result CreateWriter(const std::string& path, const AlyFileStoreInfo& info, FeatureProvider* provider,
                        IQvUnknown* objectHost);

    const AlyFileStoreInfo& Options() const noexcept { return options_; }
    std::uint32_t OpenMode() const noexcept { return openMode_; }
    const std::vector<std::string>& LevelFolders() const noexcept { return levelFolders_; }
    const std::vector<Cfg::Type>& CodecRules() const noexcept { return codecRules_; }

    // ---- IStore ----------------------------------------------------------------------
    Result OpenLevel(std::uint32_t level) override;
    Result CloseLevel(std::uint32_t level) override;
    Result SyncLevel(std::uint32_t level) override;
    bool IsReadable() override { return true; }
    bool IsWritable() override { return openMode_ != kReadOnly; }
    bool IsEventBased() override;
    QvMeasSrv::IndexMode IndexMode() override;
    bool HasLevelData(std::uint32_t level) override;
    bool IsLevelReaderOpen(std::uint32_t level) override;
    std::uint32_t SampleCount(std::uint32_t level) override;
    std::int64_t GetLastTime(std::uint32_t level) override;
    std::int64_t GetFirstTime(std::uint32_t level) override;
    std::int64_t GetCoveredStart(std::uint32_t level) override;
    std::int64_t GetCoveredStop(std::uint32_t level) override;
    Result WidenCoveredRange(std::int64_t time) override;
    Result AddSample(std::uint32_t level, const IDataSample& sample) override;
    Result AddSamples(std::uint32_t level, IDataReader& reader) override;
    // AddSample of a sample image of exactly the data size and its DC time
    // stamp where the level's writer takes the image as it is (a data file
    // open, the plain stream layout); false, with nothing changed, where
    // AddSample must take the sample.
    ResultOr<bool> AddImage(std::uint32_t level, const void* image, std::uint32_t size, std::int64_t dcTime);
    Result ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                       std::uint32_t includePreceding) override;
    Result ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                         IDataSink& sink, std::uint32_t flag) override;

    // ---- set-up hooks ------------------------------------------------------------------
    Result InitDynamicSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols) override;
    Result SetSymbolUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload) override;
    Result SetSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols,
                      const std::vector<TypeEntryPtr>& typeEntries) override;
    Result SetFeatureSymbols(const std::vector<FeatureSymbol>& featureSymbols) override;
    Result LoadFeatureSymbols(const QvKpw::SymbolAndTypeUpload& dataUpload,
                              const QvKpw::SymbolAndTypeUpload& secondUpload) override;

  private:
    Result ScanFolders(const std::string& root);
    // The snapshot of a level's folder that the open under way took (taken
    // at its first use), or null when listing it failed: the step then lists
    // the folder itself and fails as it would have.
    FolderSnapshot* OpenSnapshot(std::uint32_t level);
    Result MakeLevelObjects(std::size_t count);
    Result ReadLevel0Description(bool& hadCycleTime, std::int64_t& step, std::int64_t& descriptionCycleNs,
                                 std::uint64_t& factor);
    Result OpenCreatedLevel(std::uint32_t level);
    Result FinishLevel0Writer(bool storeProperties);
    Result ExtractCodecRules(const QvKpw::SymbolAndTypeUpload& upload);
    AlyStreamDesc Level0BaseDescription() const;
    Result RefuseExportFormat(std::uint32_t tag) const;
    Result OpenExportFolder(std::uint32_t tag);
    Result CreateExportFolder(const std::string& path, const AlyFileStoreInfo& info);
    // The description "Analytics.qdx" of an export folder: the store's time
    // base, timing and buffering, with the store's properties when asked. It
    // tells a later open the time base the store was created with; the format
    // files themselves are always in DC time.
    Result WriteExportFolderDescription(bool withProperties);

    std::uint32_t openMode_ = kReadOnly;
    AlyFileStoreInfo options_;
    std::vector<Cfg::Type> codecRules_;
    std::vector<std::string> levelFolders_;
    std::vector<std::shared_ptr<AlyFile>> levels_;
    AlyStreamDesc description_;
    // The folder of an export format: a single-level store of that format
    // that serves level 0.
    std::shared_ptr<IStore> exportStore_;
    // Per level folder, what the open found in it (one listing, the upload
    // and description read); dropped once the level's reader is open.
    std::vector<std::shared_ptr<FolderSnapshot>> openSnapshots_;
};

}  // namespace QvMeasSrv
