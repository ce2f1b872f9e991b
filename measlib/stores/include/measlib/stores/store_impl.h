// The base of every store: the members all stores share, the store
// operations that do not touch the medium, and the set-up hooks through
// which a concrete store installs its levels, symbols and properties while
// it is created or opened. The operations that open, close, sync, read and
// write one level, and the level state, counts and times, are left to the
// concrete store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/lockable.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/stores/store.h"

namespace QvMeasSrv {

class FeatureProvider;

// Major, minor, build; every store of the library reports 1.0.0.
struct StoreVersion {
    std::uint8_t major = 1;
    std::uint8_t minor = 0;
    std::uint16_t build = 0;
};

// An upload of the 64-byte default header alone: no symbols, no types.
QvKpw::SymbolAndTypeUpload MakeEmptyUpload();
// A copy of an upload record: own bytes are copied, an upload that refers
// to bytes it does not own is copied as a reference to the same bytes.
QvKpw::SymbolAndTypeUpload CopyUpload(const QvKpw::SymbolAndTypeUpload& upload);
// The byte size of the sample image an upload describes (not packed, a
// dynamic-size symbol counting 8 bytes, remaining bits rounded up).
std::uint32_t UploadDataSize(const QvKpw::SymbolAndTypeUpload& upload);

namespace Detail {

class StoreImpl : public IStore {
  public:
    StoreImpl(std::string name, StoreVersion version);
    ~StoreImpl() override;
    StoreImpl(const StoreImpl&) = delete;
    StoreImpl& operator=(const StoreImpl&) = delete;

    // ---- IStore ----------------------------------------------------------------------
    std::uint32_t LevelCount() override { return levelCount_; }
    std::uint32_t DataSize(std::uint32_t level) override;
    std::uint64_t StepSize(std::uint32_t level) override;
    std::uint64_t LevelScale(std::uint32_t level) override;
    std::string GetName() override { return name_; }
    std::string GetVersion() override { return version_; }
    ResultOr<bool> HasProperty(const char* name) override;
    ResultOr<std::string> GetProperty(const char* name) override;
    Result RemoveProperty(const char* name) override;
    Result SetProperty(const char* name, const char* value) override;
    PropertiesView GetProperties() override;
    LevelTableView GetLevelTable() override;
    UploadView GetSymbolUpload(std::uint32_t kind) override;
    ResultOr<const KpwDatatypeEntry*> FindDataType(std::uint32_t kind, const char* name, std::uint32_t length) override;
    ResultOr<QvComRef<IQvMeasSymbolEntry>> GetSymbolInfo(std::uint32_t kind, const char* name,
                                                         std::uint32_t length) override;
    Result Open() override;
    Result Close() override;
    Result Sync() override;
    bool HasData() override;
    bool IsReaderOpen() override;
    bool IsEventBased() override { return false; }
    QvMeasSrv::IndexMode IndexMode() override;
    std::uint32_t TotalSampleCount() override;
    std::int64_t GetCoveredStart(std::uint32_t level) override { return GetFirstTime(level); }
    std::int64_t GetCoveredStop(std::uint32_t level) override { return GetLastTime(level); }
    Result WidenCoveredRange(std::int64_t time) override;
    ResultOr<std::uint32_t> FindSymbolBuffer(std::uint32_t level, const char* name, std::uint32_t length) override;
    std::uint32_t BufferCount(std::uint32_t level) override;
    FeatureSymbolsView GetFeatureSymbols() override;
    SymbolsView GetBufferSymbols(std::uint32_t level, std::uint32_t bufferIndex) override;
    OffsetsView GetSymbolOffsets(std::uint32_t kind) override;
    LevelWindowsView GetLevelWindows() override;
    BlockRangesView GetBlockRanges() override;
    void SetLevelWindows(const std::vector<LevelWindow>& windows) override;
    void SetBlockRanges(const LevelBlockRanges& ranges) override;

    // ---- set-up hooks ------------------------------------------------------------------
    virtual Result InitLevels(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor);
    // Opening existing data: levels, feature symbols and both uploads.
    virtual Result Setup(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor,
                         const QvKpw::SymbolAndTypeUpload& dataUpload, const QvKpw::SymbolAndTypeUpload& secondUpload);
    // Creating new data from feature symbols.
    virtual Result TransformSymbols(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor,
                                    const std::vector<FeatureSymbol>& featureSymbols,
                                    const std::vector<TypeEntryPtr>& typeEntries, FeatureProvider* provider);
    virtual void SetLevelCount(std::uint32_t maxLevel);
    virtual void SetName(const std::string& name);
    virtual void SetStepSize(std::uint64_t step);
    virtual void SetLevelFactor(std::uint64_t factor);
    virtual void SetVersion(const std::string& version);
    virtual void SetProperties(const Cfg::PropertyList& properties);
    virtual void SetSymbolOffsets(std::uint32_t kind, const std::vector<std::uint32_t>& offsets);
    virtual void UpdateLevelTable();
    virtual void AppendProperty(const Cfg::Property& property);
    virtual Result InitDynamicSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols);
    virtual Result InitDynamicSymbolsFromUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload);
    virtual Result SetSymbolUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload);
    virtual Result SetSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols,
                              const std::vector<TypeEntryPtr>& typeEntries);
    virtual Result SetFeatureSymbols(const std::vector<FeatureSymbol>& featureSymbols);
    virtual Result LoadFeatureSymbols(const QvKpw::SymbolAndTypeUpload& dataUpload,
                                      const QvKpw::SymbolAndTypeUpload& secondUpload);

    // The lock every view of this store takes (it locks nothing).
    ISharedLockable& ViewLock() noexcept { return lock_; }
    std::uint64_t LevelFactor() const noexcept { return factor_; }

  protected:
    static std::uint32_t KindOf(std::uint32_t levelOrKind) noexcept { return levelOrKind == 0 ? 0 : 1; }

    FakeMutex lock_;
    std::uint32_t levelCount_ = 0;
    std::uint32_t dataSize0_ = 0;
    std::uint32_t dataSizeN_ = 0;
    std::uint64_t step_ = 0;
    std::uint64_t factor_ = 16;
    std::string name_;
    std::string version_;
    Cfg::PropertyList properties_;
    QvKpw::SymbolAndTypeUpload uploads_[2];
    std::vector<LevelInfo> levelTable_;
    std::vector<FeatureSymbol> featureSymbols_;
    std::vector<std::vector<Cfg::Symbol>> bufferSymbols_[2];
    std::vector<std::uint32_t> symbolOffsets_[2];
    std::vector<LevelWindow> levelWindows_;
    LevelBlockRanges blockRanges_;
};

}  // namespace Detail

// The type resolver of GetSymbolInfo: a store's own uploads first (kind 0,
// then kind 1; a found raw entry is registered in the global type catalogue
// and the catalogue's entry answered), then the global catalogue. Lives no
// longer than its store; with no store it answers nothing.
class StoreTypeResolver final : public ITypeResolver {
  public:
    explicit StoreTypeResolver(IStore* store) noexcept : store_(store) {}
    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;

  private:
    IStore* store_;
};

}  // namespace QvMeasSrv
