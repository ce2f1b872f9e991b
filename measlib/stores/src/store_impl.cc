#include "measlib/stores/store_impl.h"

#include <cstring>
#include <string>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/dynamic_symbols.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/upload_builder.h"
#include "measlib/model/upload_records.h"
#include "store_internal.h"

namespace QvMeasSrv {

QvKpw::SymbolAndTypeUpload MakeEmptyUpload() { return QvKpw::SymbolAndTypeUpload::Create(); }

QvKpw::SymbolAndTypeUpload CopyUpload(const QvKpw::SymbolAndTypeUpload& upload) {
    QvKpw::SymbolAndTypeUpload copy;
    if (!upload.HasData())
        return copy;
    if (upload.IsBorrowed()) {
        copy.Assign(const_cast<std::uint8_t*>(upload.Data()), upload.TotalLength(), true);
        return copy;
    }
    if (!copy.Assign(const_cast<std::uint8_t*>(upload.Data()), upload.TotalLength(), false))
        copy = QvKpw::SymbolAndTypeUpload::Create(upload.Options());
    return copy;
}

std::uint32_t UploadDataSize(const QvKpw::SymbolAndTypeUpload& upload) {
    if (!upload.HasData())
        return 0;
    return MemorySizeWholeBytes(GetImageSize(upload, false, false, 8));
}

namespace {

bool HeaderHasSymbols(const QvKpw::UploadHeader& header) noexcept {
    return header.symbolCount != 0 && header.symbolLength != 0;
}

bool HeaderHasTypes(const QvKpw::UploadHeader& header) noexcept {
    return header.datatypeCount != 0 && header.datatypeLength != 0;
}

std::uint64_t Power(std::uint64_t base, std::uint32_t exponent) noexcept {
    std::uint64_t value = 1;
    for (std::uint32_t i = 0; i < exponent; ++i)
        value *= base;
    return value;
}

const std::vector<Cfg::Symbol>& NoSymbols() {
    static const std::vector<Cfg::Symbol> empty;
    return empty;
}

}  // namespace

namespace Detail {

StoreImpl::StoreImpl(std::string name, StoreVersion version)
    : name_(std::move(name)),
      version_(std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
               std::to_string(version.build)) {
    uploads_[0] = MakeEmptyUpload();
    uploads_[1] = MakeEmptyUpload();
}

StoreImpl::~StoreImpl() = default;

std::uint32_t StoreImpl::DataSize(std::uint32_t level) {
    if (level >= levelCount_)
        return 0;
    return level == 0 ? dataSize0_ : dataSizeN_;
}

std::uint64_t StoreImpl::StepSize(std::uint32_t level) {
    if (level >= levelCount_)
        return 0;
    return step_ * Power(factor_, level);
}

std::uint64_t StoreImpl::LevelScale(std::uint32_t level) {
    if (level >= levelCount_)
        return 0;
    return Power(factor_, level + 1);
}

ResultOr<bool> StoreImpl::HasProperty(const char* name) {
    if (name == nullptr || *name == '\0')
        return false;
    return Cfg::FindProperty(properties_, name) != nullptr;
}

ResultOr<std::string> StoreImpl::GetProperty(const char* name) {
    try {
        if (name == nullptr || *name == '\0')
            return std::string();
        const Cfg::Property* property = Cfg::FindProperty(properties_, name);
        return property != nullptr ? property->Value : std::string();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result StoreImpl::RemoveProperty(const char* name) {
    Cfg::RemoveProperty(properties_, name);
    return Result();
}

Result StoreImpl::SetProperty(const char* name, const char* value) {
    try {
        if (name == nullptr || *name == '\0')
            return Result();
        if (Cfg::Property* existing = Cfg::FindProperty(properties_, name)) {
            existing->Value = value != nullptr ? value : "";
            return Result();
        }
        properties_.emplace_back(std::string(name), value);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

PropertiesView StoreImpl::GetProperties() { return PropertiesView(&properties_, &lock_); }

LevelTableView StoreImpl::GetLevelTable() { return LevelTableView(&levelTable_, &lock_); }

UploadView StoreImpl::GetSymbolUpload(std::uint32_t kind) { return UploadView(&uploads_[KindOf(kind)], &lock_); }

ResultOr<const KpwDatatypeEntry*> StoreImpl::FindDataType(std::uint32_t kind, const char* name, std::uint32_t length) {
    const KpwDatatypeEntry* none = nullptr;
    if (name == nullptr || *name == '\0' || length == 0)
        return none;
    // The name counts up to its terminating zero byte.
    const std::size_t wanted = ::strnlen(name, length);
    const QvKpw::SymbolAndTypeUpload& upload = uploads_[KindOf(kind)];
    if (!upload.HasData())
        return none;
    const UploadEntryArea area = upload.DatatypeArea();
    UploadAreaWalker walker(area);
    while (const std::uint8_t* raw = walker.Next()) {
        const std::uint32_t entryLength = EntryLength(raw);
        if (entryLength < QvKpw::kDatatypeEntryHeadSize)
            continue;
        const std::uint16_t nameLength = LoadU16(raw + 32);
        if (nameLength != wanted || QvKpw::kDatatypeEntryHeadSize + std::uint64_t{nameLength} > entryLength)
            continue;
        if (std::memcmp(raw + QvKpw::kDatatypeEntryHeadSize, name, wanted) == 0)
            return reinterpret_cast<const KpwDatatypeEntry*>(raw);
    }
    return none;
}

ResultOr<QvComRef<IQvMeasSymbolEntry>> StoreImpl::GetSymbolInfo(std::uint32_t kind, const char* name,
                                                                std::uint32_t length) {
    if (name == nullptr || *name == '\0' || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol name is invalid.", QV_HERE);
    StoreTypeResolver resolver(this);
    return FindSymbolEntryByName(uploads_[KindOf(kind)], name, length, &resolver, false);
}

Result StoreImpl::Open() {
    const std::uint32_t count = LevelCount();
    for (std::uint32_t level = 0; level < count; ++level) {
        Result r = OpenLevel(level);
        if (!r.IsOk())
            return Result::AddContext(std::move(r), StoreText::LevelMessage("Failed to open store level ", level),
                                      QV_HERE);
    }
    UpdateLevelTable();
    return Result();
}

Result StoreImpl::Close() {
    const std::uint32_t count = LevelCount();
    for (std::uint32_t level = 0; level < count; ++level) {
        Result r = CloseLevel(level);
        if (!r.IsOk())
            return Result::AddContext(std::move(r), StoreText::LevelMessage("Failed to close store level ", level),
                                      QV_HERE);
    }
    return Result();
}

Result StoreImpl::Sync() {
    const std::uint32_t count = LevelCount();
    for (std::uint32_t level = 0; level < count; ++level) {
        Result r = SyncLevel(level);
        if (!r.IsOk())
            return Result::AddContext(std::move(r), StoreText::LevelMessage("Failed to sync store level ", level),
                                      QV_HERE);
    }
    UpdateLevelTable();
    return Result();
}

bool StoreImpl::HasData() {
    const std::uint32_t count = LevelCount();
    for (std::uint32_t level = 0; level < count; ++level)
        if (!HasLevelData(level))
            return false;
    return true;
}

bool StoreImpl::IsReaderOpen() {
    const std::uint32_t count = LevelCount();
    for (std::uint32_t level = 0; level < count; ++level)
        if (HasLevelData(level) && !IsLevelReaderOpen(level))
            return false;
    return true;
}

QvMeasSrv::IndexMode StoreImpl::IndexMode() {
    return IsEventBased() ? QvMeasSrv::IndexMode::NonDecreasing : QvMeasSrv::IndexMode::Equidistant;
}

std::uint32_t StoreImpl::TotalSampleCount() {
    std::uint32_t total = 0;
    const std::uint32_t count = LevelCount();
    for (std::uint32_t level = 0; level < count; ++level)
        total += SampleCount(level);
    return total;
}

Result StoreImpl::WidenCoveredRange(std::int64_t) {
    return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Store does not track a covered index range.", QV_HERE);
}

ResultOr<std::uint32_t> StoreImpl::FindSymbolBuffer(std::uint32_t level, const char* name, std::uint32_t length) {
    if (name == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol name is empty.", QV_HERE);
    const std::uint32_t buffers = BufferCount(level);
    const auto& lists = bufferSymbols_[KindOf(level)];
    for (std::uint32_t b = 0; b < buffers && b < lists.size(); ++b) {
        for (const Cfg::Symbol& symbol : lists[b]) {
            if (symbol.Name.size() == length && std::memcmp(symbol.Name.data(), name, length) == 0)
                return b;
        }
    }
    return std::uint32_t{0};
}

std::uint32_t StoreImpl::BufferCount(std::uint32_t level) {
    if (level >= LevelCount())
        return 0;
    return static_cast<std::uint32_t>(bufferSymbols_[KindOf(level)].size());
}

FeatureSymbolsView StoreImpl::GetFeatureSymbols() { return FeatureSymbolsView(&featureSymbols_, &lock_); }

SymbolsView StoreImpl::GetBufferSymbols(std::uint32_t level, std::uint32_t bufferIndex) {
    const auto& lists = bufferSymbols_[KindOf(level)];
    // A buffer index at or above BufferCount is a caller's mistake; it sees an
    // empty list rather than memory outside the store.
    if (bufferIndex >= lists.size())
        return SymbolsView(&NoSymbols(), &lock_);
    return SymbolsView(&lists[bufferIndex], &lock_);
}

OffsetsView StoreImpl::GetSymbolOffsets(std::uint32_t kind) {
    return OffsetsView(&symbolOffsets_[KindOf(kind)], &lock_);
}

LevelWindowsView StoreImpl::GetLevelWindows() { return LevelWindowsView(&levelWindows_, &lock_); }

BlockRangesView StoreImpl::GetBlockRanges() { return BlockRangesView(&blockRanges_, &lock_); }

void StoreImpl::SetLevelWindows(const std::vector<LevelWindow>& windows) { levelWindows_ = windows; }

void StoreImpl::SetBlockRanges(const LevelBlockRanges& ranges) { blockRanges_ = ranges; }

// ---- set-up hooks --------------------------------------------------------------------------

Result StoreImpl::InitLevels(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor) {
    SetLevelCount(maxLevel);
    SetStepSize(step);
    SetLevelFactor(factor);
    UpdateLevelTable();
    return Result();
}

Result StoreImpl::Setup(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor,
                        const QvKpw::SymbolAndTypeUpload& dataUpload, const QvKpw::SymbolAndTypeUpload& secondUpload) {
    try {
        QV_TRY(InitLevels(maxLevel, step, factor));
        QV_TRY(LoadFeatureSymbols(dataUpload, secondUpload));
        QV_TRY(SetSymbolUpload(0, dataUpload));
        QV_TRY(InitDynamicSymbolsFromUpload(0, dataUpload));
        if (LevelCount() < 2)
            return Result();
        QV_TRY(SetSymbolUpload(1, secondUpload));
        QV_TRY(InitDynamicSymbolsFromUpload(1, secondUpload));
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result StoreImpl::TransformSymbols(std::uint32_t maxLevel, std::uint64_t step, std::uint64_t factor,
                                   const std::vector<FeatureSymbol>& featureSymbols,
                                   const std::vector<TypeEntryPtr>& typeEntries, FeatureProvider* provider) {
    try {
        QV_TRY(InitLevels(maxLevel, step, factor));
        Result r = SetFeatureSymbols(featureSymbols);
        if (!r.IsOk())
            return Result::AddContext(std::move(r), "Failed to transform feature symbols.", QV_HERE);
        std::vector<Cfg::Symbol> inputs;
        std::vector<Cfg::Symbol> outputs;
        QV_TRY(ResolveStoreFeatureSymbols(featureSymbols_, provider, typeEntries, inputs, outputs));
        r = SetSymbols(0, inputs, typeEntries);
        if (!r.IsOk())
            return Result::AddContext(std::move(r), "Failed to transform input symbols.", QV_HERE);
        QV_TRY(InitDynamicSymbols(0, inputs));
        r = SetSymbols(1, outputs, typeEntries);
        if (!r.IsOk())
            return Result::AddContext(std::move(r), "Failed to transform output symbols.", QV_HERE);
        QV_TRY(InitDynamicSymbols(1, outputs));
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

void StoreImpl::SetLevelCount(std::uint32_t maxLevel) { levelCount_ = maxLevel + 1; }

void StoreImpl::SetName(const std::string& name) { name_ = name; }

void StoreImpl::SetStepSize(std::uint64_t step) { step_ = step == 0 ? 1 : step; }

void StoreImpl::SetLevelFactor(std::uint64_t factor) { factor_ = factor == 0 ? 16 : factor; }

void StoreImpl::SetVersion(const std::string& version) { version_ = version; }

void StoreImpl::SetProperties(const Cfg::PropertyList& properties) { properties_ = properties; }

void StoreImpl::SetSymbolOffsets(std::uint32_t kind, const std::vector<std::uint32_t>& offsets) {
    symbolOffsets_[KindOf(kind)] = offsets;
}

void StoreImpl::UpdateLevelTable() {
    const std::uint32_t count = LevelCount();
    levelTable_.resize(count);
    for (std::uint32_t level = 0; level < count; ++level) {
        LevelInfo& info = levelTable_[level];
        info.scale = LevelScale(level);
        info.step = StepSize(level);
        info.firstTime = GetFirstTime(level);
        info.lastTime = GetLastTime(level);
    }
}

void StoreImpl::AppendProperty(const Cfg::Property& property) { properties_.push_back(property); }

Result StoreImpl::InitDynamicSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols) {
    try {
        auto& lists = bufferSymbols_[KindOf(kind)];
        // Buffer 0 starts empty as well, so that setting a store up again does
        // not list its fixed-size symbols twice.
        lists.resize(1);
        lists.front().clear();
        for (const Cfg::Symbol& symbol : symbols) {
            ResultOr<bool> dynamic = IsDynamicSymbol(symbol);
            if (!dynamic.IsOk())
                return Result::AddContext(std::move(dynamic).TakeResult(),
                                          "Invalid dynamic symbol detected " + SymbolToString(symbol) + ".", QV_HERE);
            if (*dynamic)
                lists.push_back(std::vector<Cfg::Symbol>{symbol});
            else
                lists.front().push_back(symbol);
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result StoreImpl::InitDynamicSymbolsFromUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<Cfg::Symbol> symbols;
    QV_TRY(UploadToSymbols(upload, symbols));
    return InitDynamicSymbols(kind, symbols);
}

Result StoreImpl::SetSymbolUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload) {
    try {
        const QvKpw::UploadHeader* header = upload.Header();
        if (header == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid symbol upload provided.", QV_HERE);
        const std::uint32_t k = KindOf(kind);
        const bool symbols = HeaderHasSymbols(*header);
        if (k != 0 && !symbols) {
            uploads_[1] = MakeEmptyUpload();
            dataSizeN_ = 0;
            return Result();
        }
        if (!symbols)
            return Result::FromCodeText(ErrorCode::SymbolNotFound, "Data level contains no symbols.", QV_HERE);
        if (!HeaderHasTypes(*header))
            return Result::FromCodeText(ErrorCode::NotFound, "Data level contains no types.", QV_HERE);
        uploads_[k] = CopyUpload(upload);
        const std::uint32_t size = UploadDataSize(uploads_[k]);
        (k == 0 ? dataSize0_ : dataSizeN_) = size;
        if (size == 0)
            return Result::FromCodeText(ErrorCode::InvalidSize, "Data level contains no data. Image size is zero.",
                                        QV_HERE);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result StoreImpl::SetSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols,
                             const std::vector<TypeEntryPtr>& typeEntries) {
    if (symbols.empty())
        return SetSymbolUpload(kind, MakeEmptyUpload());
    ResultOr<QvKpw::SymbolAndTypeUpload> built = typeEntries.empty()
                                                     ? BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr))
                                                     : BuildSymbolUpload(symbols, typeEntries);
    if (!built.IsOk())
        return std::move(built).TakeResult();
    return SetSymbolUpload(kind, *built);
}

Result StoreImpl::SetFeatureSymbols(const std::vector<FeatureSymbol>& featureSymbols) {
    try {
        if (&featureSymbols != &featureSymbols_)
            featureSymbols_ = featureSymbols;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result StoreImpl::LoadFeatureSymbols(const QvKpw::SymbolAndTypeUpload& dataUpload,
                                     const QvKpw::SymbolAndTypeUpload& secondUpload) {
    try {
        return UploadToQuerySymbols(dataUpload, secondUpload, featureSymbols_);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace Detail

// ---- StoreTypeResolver ---------------------------------------------------------------------

QvComRef<IQvMeasTypeEntry> StoreTypeResolver::Resolve(const char* name, std::uint32_t length, const GUID*) {
    if (store_ == nullptr)
        return QvComRef<IQvMeasTypeEntry>();
    const KpwDatatypeEntry* entry = nullptr;
    ResultOr<const KpwDatatypeEntry*> found = store_->FindDataType(0, name, length);
    if (found.IsOk())
        entry = *found;
    if (entry == nullptr) {
        found = store_->FindDataType(1, name, length);
        if (found.IsOk())
            entry = *found;
    }
    if (entry != nullptr) {
        ResultOr<TypeEntryPtr> own = CataloguedOrOwnEntry(entry);
        return own.IsOk() ? std::move(own).Value() : QvComRef<IQvMeasTypeEntry>();
    }
    if (name == nullptr || length == 0)
        return QvComRef<IQvMeasTypeEntry>();
    return ResolveType(name, length, nullptr);
}

}  // namespace QvMeasSrv
