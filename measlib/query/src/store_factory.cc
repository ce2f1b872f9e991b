#include "measlib/query/store_factory.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/formats/export_folders.h"
#include "measlib/formats/export_stores.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_ids.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/aly_mem_store.h"

namespace QvMeasSrv {

namespace {

constexpr const char* kClockOffset = "ClockOffset";
constexpr const char* kClockTimezone = "ClockTimezone";

Result NotInitialized() {
    return Result::FromCodeText(ErrorCode::NotInitialized, "Dataset store is not initialized", QV_HERE);
}

// The failure's code without its message.
Result CodeOnly(const Result& result) { return Result::FromCode(result.Code()); }

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// Leading blanks and a sign, then digits up to the first non-digit; no
// digits give 0. Saturates instead of overflowing.
std::int64_t ParseDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

bool IsDirectoryPath(const std::string& path) {
    ResultOr<bool> directory = IsDirectory(TextPath(path));
    return directory.IsOk() && *directory;
}

void BuildStoreUpload(const DatasetLayout& symbols, std::vector<Cfg::QuerySymbol>& querySymbols,
                      std::vector<TypeEntryPtr>& typeEntries) {
    querySymbols.reserve(symbols.size());
    typeEntries.reserve(symbols.size());
    std::set<std::string> seen;
    for (const DatasetSymbolInfo& info : symbols) {
        querySymbols.emplace_back(info.symbol, 0);
        const std::string name = info.symbol.TypeName.empty() ? TypeIdName(info.symbol.TypeId) : info.symbol.TypeName;
        if (name.empty() || !seen.insert(name).second)
            continue;
        Cfg::Type type;
        MakeBasicType(type, name);
        if (TypeEntryPtr entry = CreateTypeEntry(type))
            typeEntries.push_back(std::move(entry));
    }
}

std::uint32_t FileFormatTagOf(DatasetFormat format) {
    switch (format) {
        case DatasetFormat::Tdms: return FileFormatTag::Tdms;
        case DatasetFormat::Csv: return FileFormatTag::Csv;
        case DatasetFormat::Comtrade: return FileFormatTag::Comtrade;
        case DatasetFormat::Diadem: return FileFormatTag::Diadem;
        case DatasetFormat::Mat: return FileFormatTag::Mat;
        default: return FileFormatTag::Analytics;
    }
}

ResultOr<DatasetStore> Finish(std::shared_ptr<IStore> store) {
    QV_TRY(store->Open());
    return DatasetStore::FromStore(std::move(store));
}

// A ".dat" file with a ".cfg" of the same stem beside it is COMTRADE data,
// not a DIAdem header.
bool HasComtradeConfig(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    ResultOr<bool> exists = PathExists(FilePath(path.substr(0, dot) + ".cfg"));
    return exists.IsOk() && *exists;
}

template <class Store, class... Args>
ResultOr<DatasetStore> OpenExportStore(const std::string& path, Args&&... args) {
    auto store = std::make_shared<Store>();
    Result opened = store->OpenPath(path, std::forward<Args>(args)...);
    if (!opened.IsOk())
        return CodeOnly(opened);
    return Finish(std::move(store));
}

// A single export file of the kind, with the symbols and the step.
template <class Store, class Options>
ResultOr<DatasetStore> CreateSingleFile(const std::string& path, Options& options, const DatasetLayout& symbols,
                                        std::int64_t step) {
    options.cycleTime = step;
    BuildStoreUpload(symbols, options.querySymbols, options.types);
    auto store = std::make_shared<Store>();
    Result created = store->Create(path, options);
    if (!created.IsOk())
        return CodeOnly(created);
    return Finish(std::move(store));
}

}  // namespace

// ---- DatasetStore ------------------------------------------------------------------

ResultOr<DatasetStore> DatasetStore::FromStore(std::shared_ptr<IStore> store) {
    DatasetStore handle;
    handle.store_ = std::move(store);
    QV_TRY(handle.Reload());
    return handle;
}

Result DatasetStore::Reload() {
    if (!store_)
        return NotInitialized();
    try {
        symbols_.clear();
        {
            SymbolsView window = store_->GetBufferSymbols(0, 0);
            OffsetsView offsets = store_->GetSymbolOffsets(0);
            for (const Cfg::Symbol& symbol : *window) {
                DatasetSymbolInfo info;
                info.symbol = symbol;
                info.offset = SymbolByteOffset(symbol);
                const auto found = std::find(offsets->begin(), offsets->end(), info.offset);
                info.bufferIndex =
                    found == offsets->end() ? 0 : static_cast<std::uint32_t>(found - offsets->begin()) + 1;
                symbols_.push_back(std::move(info));
            }
        }
        if (ResultOr<bool> has = store_->HasProperty(kClockOffset); has.IsOk() && *has)
            if (ResultOr<std::string> value = store_->GetProperty(kClockOffset); value.IsOk())
                clock_.offset = ParseDecimal(*value);
        if (ResultOr<bool> has = store_->HasProperty(kClockTimezone); has.IsOk() && *has)
            if (ResultOr<std::string> value = store_->GetProperty(kClockTimezone); value.IsOk())
                clock_.timeZone = *value;
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result DatasetStore::SetClock(const DatasetClock& clock) {
    if (!store_)
        return NotInitialized();
    clock_ = clock;
    QV_TRY(store_->SetProperty(kClockOffset, std::to_string(clock.offset).c_str()));
    if (clock.timeZone.empty())
        return Result();
    return store_->SetProperty(kClockTimezone, clock.timeZone.c_str());
}

ResultOr<std::optional<std::string>> DatasetStore::GetProperty(const std::string& name) {
    if (!store_)
        return NotInitialized();
    QV_TRY_ASSIGN(const bool has, store_->HasProperty(name.c_str()));
    if (!has)
        return std::optional<std::string>();
    QV_TRY_ASSIGN(std::string value, store_->GetProperty(name.c_str()));
    return std::optional<std::string>(std::move(value));
}

Result DatasetStore::SetProperty(const std::string& name, const std::string& value) {
    if (!store_)
        return NotInitialized();
    return store_->SetProperty(name.c_str(), value.c_str());
}

std::unique_ptr<StoreIterator> DatasetStore::CreateIterator(std::uint32_t level) const {
    if (!store_)
        return nullptr;
    return std::make_unique<StoreIterator>(store_, StoreIteratorOptions{1000, level});
}

Result DatasetStore::ExportTo(const std::string& path, DatasetFormat format) {
    if (!store_)
        return NotInitialized();
    ResultOr<DatasetStore> target =
        CreateDatasetStore(path, format, symbols_, IndexMode() != 0, static_cast<std::int64_t>(StepSize(0)));
    if (!target.IsOk())
        return CodeOnly(target.GetResult());
    StoreIterator iterator(store_, StoreIteratorOptions{1000, 0});
    QV_TRY(target->Store()->AddSamples(0, iterator));
    return target->Store()->Sync();
}

std::string DatasetStore::GetName() const { return store_ ? store_->GetName() : std::string(); }
std::uint32_t DatasetStore::LevelCount() const { return store_ ? store_->LevelCount() : 0; }
std::uint64_t DatasetStore::StepSize(std::uint32_t level) const { return store_ ? store_->StepSize(level) : 0; }
std::uint32_t DatasetStore::SampleCount(std::uint32_t level) const { return store_ ? store_->SampleCount(level) : 0; }
std::uint32_t DatasetStore::TotalSampleCount() const { return store_ ? store_->TotalSampleCount() : 0; }
std::int64_t DatasetStore::GetFirstTime(std::uint32_t level) const { return store_ ? store_->GetFirstTime(level) : 0; }
std::int64_t DatasetStore::GetLastTime(std::uint32_t level) const { return store_ ? store_->GetLastTime(level) : 0; }
std::uint32_t DatasetStore::IndexMode() const { return store_ ? static_cast<std::uint32_t>(store_->IndexMode()) : 1; }
std::uint32_t DatasetStore::SourceCount(std::uint32_t level) const { return store_ ? store_->BufferCount(level) : 0; }
bool DatasetStore::IsReaderOpen() const { return store_ ? store_->IsReaderOpen() : false; }

// ---- factory -----------------------------------------------------------------------

ResultOr<DatasetStore> OpenDatasetStore(const std::string& path) {
    try {
        InstallExportFolderFormats();
        const std::string extension = LowerAscii(PathExtensionOf(path));
        const bool singleFile = extension == ".tdms" || extension == ".csv" || extension == ".cff" ||
                                extension == ".cfg" || extension == ".dat" || extension == ".mat";
        if (singleFile && !IsDirectoryPath(path)) {
            if (extension == ".csv")
                return OpenExportStore<CsvStore>(path);
            if (extension == ".cff" || extension == ".cfg" || (extension == ".dat" && HasComtradeConfig(path)))
                return OpenExportStore<ComtradeStore>(path);
            if (extension == ".dat")
                return OpenExportStore<DiademStore>(path);
            if (extension == ".mat")
                return OpenExportStore<MatFileStore>(path);
            return OpenExportStore<TdmsStore>(path);
        }
        const bool imageReader = StoreKindFromPath(path) == 0;
        auto store = std::make_shared<AlyFileStore>();
        QV_TRY(store->OpenPath(path, 0, imageReader));
        return Finish(std::move(store));
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

ResultOr<DatasetStore> CreateDatasetStore(const std::string& path, DatasetFormat format, const DatasetLayout& symbols,
                                          bool eventBased, std::int64_t step) {
    try {
        InstallExportFolderFormats();
        const bool singleFileFormat =
            format == DatasetFormat::Tdms || format == DatasetFormat::Csv || format == DatasetFormat::Mat;
        if (singleFileFormat && !PathExtensionOf(path).empty()) {
            if (format == DatasetFormat::Csv) {
                CsvStoreOptions options(true);
                return CreateSingleFile<CsvStore>(path, options, symbols, step);
            }
            if (format == DatasetFormat::Mat) {
                MatFileStoreOptions options(true);
                return CreateSingleFile<MatFileStore>(path, options, symbols, step);
            }
            TdmsStoreOptions options(true);
            options.eventBased = eventBased;
            return CreateSingleFile<TdmsStore>(path, options, symbols, step);
        }

        AlyFileStoreInfo info;
        InitAlyFileStoreInfo(info, true);
        info.settings.samplesPerBuffer = 1000;
        info.settings.cycleTime = step;
        info.settings.isEvtBsdStream = eventBased;
        info.buffersPerFile = 100;
        info.maxLevel = 0;
        info.levelFactor = 1000;
        info.format.tag = FileFormatTagOf(format);
        BuildStoreUpload(symbols, info.featureSymbols, info.typeEntries);
        auto store = std::make_shared<AlyFileStore>();
        QV_TRY(store->CreateWriter(path, info, nullptr, nullptr));
        return Finish(std::move(store));
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

std::unique_ptr<StoreIterator> MakeStoreIterator(const DatasetStore& store) { return store.CreateIterator(0); }

Result WriteReaderToStore(IDataReader& reader, const std::string& path, DatasetFormat format,
                          const DatasetLayout& symbols, bool eventBased, std::int64_t step) {
    ResultOr<DatasetStore> target = CreateDatasetStore(path, format, symbols, eventBased, step);
    if (!target.IsOk())
        return CodeOnly(target.GetResult());
    QV_TRY(target->Store()->AddSamples(0, reader));
    return target->Store()->Sync();
}

ResultOr<std::shared_ptr<IStore>> CreateMemoryStoreFromReader(IDataReader& reader, const DatasetLayout& symbols,
                                                              bool eventBased, std::int64_t step) {
    try {
        AlyMemStoreOptions options;
        AlyMemStoreOptions::Init(options, true);
        options.settings.cycleTime = step;
        options.settings.isEvtBsdStream = eventBased;
        options.levelFactor = 16;
        options.imageReader = true;
        options.maxStreams = 0;
        for (const DatasetSymbolInfo& info : symbols)
            options.symbols.emplace_back(info.symbol, 0);
        auto store = std::make_shared<AlyMemStore>();
        QV_TRY(store->Open(options, nullptr, nullptr));
        QV_TRY(store->Open());
        QV_TRY(store->AddSamples(0, reader));
        QV_TRY(store->Sync());
        return std::shared_ptr<IStore>(std::move(store));
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

ResultOr<std::uint32_t> CountRemainingSamples(IDataReader& reader) {
    std::uint32_t count = 0;
    for (;;) {
        ResultOr<bool> next = reader.Next();
        if (!next.IsOk())
            return CodeOnly(next.GetResult());
        if (!*next)
            return count;
        ++count;
    }
}

ResultOr<std::vector<std::unique_ptr<BufSample>>> ReadSampleBatch(IDataReader& reader, std::uint32_t count) {
    std::vector<std::unique_ptr<BufSample>> batch;
    try {
        batch.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            ResultOr<bool> next = reader.Next();
            if (!next.IsOk())
                return CodeOnly(next.GetResult());
            if (!*next)
                break;
            auto sample = std::make_unique<BufSample>();
            DataReaderSample current(reader);
            QV_TRY(sample->CopyFrom(current));
            batch.push_back(std::move(sample));
        }
    } catch (...) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
    return batch;
}

// ---- StoreIterator -----------------------------------------------------------------

namespace {

// Copies every delivered sample into the batch.
class PrefetchSink final : public IDataSink {
  public:
    explicit PrefetchSink(std::vector<std::unique_ptr<BufSample>>& batch) : batch_(batch) {}
    ResultOr<bool> Write(const IDataSample& sample) override {
        auto copy = std::make_unique<BufSample>();
        QV_TRY(copy->CopyFrom(sample));
        batch_.push_back(std::move(copy));
        return true;
    }
    ResultOr<bool> Write(const IDataImageSample& sample) override {
        return Write(static_cast<const IDataSample&>(sample));
    }

  private:
    std::vector<std::unique_ptr<BufSample>>& batch_;
};

}  // namespace

StoreIterator::StoreIterator(std::shared_ptr<IStore> store, const StoreIteratorOptions& options)
    : store_(std::move(store)), options_(options) {
    TakeLevelFigures();
}

StoreIterator::~StoreIterator() {
    ClearBatch();
    store_.reset();
}

void StoreIterator::TakeLevelFigures() {
    deliveredAtStart_ = 0;
    if (store_ && store_->HasLevelData(options_.Level)) {
        remaining_ = store_->SampleCount(options_.Level);
        nextStart_ = store_->GetFirstTime(options_.Level);
    }
}

void StoreIterator::ClearBatch() {
    while (!batch_.empty())
        batch_.pop_back();
    position_ = 0;
}

const BufSample* StoreIterator::CurrentSample() const {
    return position_ < batch_.size() ? batch_[position_].get() : nullptr;
}

std::uint32_t StoreIterator::SourceCount() { return store_ ? store_->BufferCount(options_.Level) : 1; }

Result StoreIterator::Fetch() {
    ClearBatch();
    if (!store_ || remaining_ == 0)
        return Result();
    // A batch size of 0 would never make progress.
    const std::uint32_t n = std::min(remaining_, std::max<std::uint32_t>(options_.BatchSize, 1));
    // A batch starts at the last time delivered, not after it: samples of
    // that time the earlier batches did not reach are delivered, those they
    // did are passed over.
    const std::uint64_t asked = std::uint64_t{n} + deliveredAtStart_;
    batch_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(asked, INT32_MAX)));
    PrefetchSink sink(batch_);
    const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(asked, INT32_MAX));
    QV_TRY(store_->ReadSamplesAt(options_.Level, nextStart_, count, 1, sink, 0));
    std::size_t passed = 0;
    while (passed < batch_.size() && passed < deliveredAtStart_ && batch_[passed]->ImageTimestamp() == nextStart_)
        ++passed;
    batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(passed));
    const auto fetched = static_cast<std::uint32_t>(batch_.size());
    remaining_ -= std::min(remaining_, fetched);
    if (fetched != 0) {
        const std::int64_t last = batch_.back()->ImageTimestamp();
        std::uint32_t atLast = 0;
        for (auto it = batch_.rbegin(); it != batch_.rend() && (*it)->ImageTimestamp() == last; ++it)
            ++atLast;
        deliveredAtStart_ = last == nextStart_ && atLast == fetched ? deliveredAtStart_ + atLast : atLast;
        nextStart_ = last;
    }
    return Result();
}

ResultOr<bool> StoreIterator::Next() {
    if (finished_)
        return false;
    ++position_;
    if (position_ < batch_.size())
        return true;
    QV_TRY(Fetch());
    if (batch_.empty()) {
        finished_ = true;
        return false;
    }
    return true;
}

Result StoreIterator::Reset() {
    ClearBatch();
    finished_ = false;
    TakeLevelFigures();
    return Result();
}

Result StoreIterator::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                           std::uint32_t bufferIndex) {
    const BufSample* sample = CurrentSample();
    if (sample == nullptr)
        return Result::FromCodeText(ErrorCode::OutOfRange, "Batch position out of range", QV_HERE);
    if (timestamp != nullptr)
        *timestamp = sample->ImageTimestamp();
    const std::uint8_t* data = sample->ImageData(bufferIndex);
    const std::uint32_t n = std::min(sample->ImageSize(bufferIndex), destinationSize);
    if (data != nullptr && n != 0 && destination != nullptr)
        std::memcpy(destination, data, n);
    return Result();
}

Result StoreIterator::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                   std::uint32_t bufferIndex) {
    const BufSample* sample = CurrentSample();
    if (sample == nullptr)
        return Result::FromCodeText(ErrorCode::OutOfRange, "Batch position out of range", QV_HERE);
    if (timestamp != nullptr)
        *timestamp = sample->ImageTimestamp();
    const std::uint8_t* data = sample->ImageData(bufferIndex);
    const std::uint32_t size = sample->ImageSize(bufferIndex);
    for (std::uint32_t i = 0; i < areaCount && areas != nullptr; ++i) {
        DataArea& area = areas[i];
        const MemorySize pieceSize = area.CopyInfo().Size();
        if (pieceSize.bytes == 0 && pieceSize.bits == 0)
            continue;
        const std::uint64_t areaSize = area.Size();
        QV_TRY(area.CopyInfo().Copy(
            area.Data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(areaSize, UINT32_MAX)), data, size));
    }
    return Result();
}

std::int64_t StoreIterator::CurrentTimestamp() {
    const BufSample* sample = CurrentSample();
    return sample != nullptr ? sample->ImageTimestamp() : 0;
}

std::uint32_t StoreIterator::CurrentSize(std::uint32_t bufferIndex) {
    const BufSample* sample = CurrentSample();
    return sample != nullptr ? sample->ImageSize(bufferIndex) : 0;
}

const std::uint8_t* StoreIterator::CurrentData(std::uint32_t bufferIndex) {
    const BufSample* sample = CurrentSample();
    return sample != nullptr ? sample->ImageData(bufferIndex) : nullptr;
}

}  // namespace QvMeasSrv
