#include "measlib/stores/synchronized_store.h"

#include <utility>

namespace QvMeasSrv {

namespace {

// Holds the lock for one forwarded call; unlocks also when the call throws.
class Hold {
  public:
    explicit Hold(ILockable& lock) : lock_(lock) { lock_.Lock(); }
    ~Hold() { lock_.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    ILockable& lock_;
};

}  // namespace

SynchronizedStore::SynchronizedStore(std::shared_ptr<IStore> store) : store_(std::move(store)) {}

SynchronizedStore::~SynchronizedStore() = default;

template <class T>
LockedView<T> SynchronizedStore::Rewrap(LockedView<T>&& inner) {
    LockedView<T> outer(inner.Get(), &mutex_);
    inner.Release();
    return outer;
}

#define QV_FORWARD(call) \
    Hold hold(mutex_);   \
    return store_->call

std::uint32_t SynchronizedStore::LevelCount() { QV_FORWARD(LevelCount()); }
std::uint32_t SynchronizedStore::DataSize(std::uint32_t level) { QV_FORWARD(DataSize(level)); }
std::uint64_t SynchronizedStore::StepSize(std::uint32_t level) { QV_FORWARD(StepSize(level)); }
std::uint64_t SynchronizedStore::LevelScale(std::uint32_t level) { QV_FORWARD(LevelScale(level)); }
std::string SynchronizedStore::GetName() { QV_FORWARD(GetName()); }
std::string SynchronizedStore::GetVersion() { QV_FORWARD(GetVersion()); }
ResultOr<bool> SynchronizedStore::HasProperty(const char* name) { QV_FORWARD(HasProperty(name)); }
ResultOr<std::string> SynchronizedStore::GetProperty(const char* name) { QV_FORWARD(GetProperty(name)); }
Result SynchronizedStore::RemoveProperty(const char* name) { QV_FORWARD(RemoveProperty(name)); }
Result SynchronizedStore::SetProperty(const char* name, const char* value) { QV_FORWARD(SetProperty(name, value)); }
PropertiesView SynchronizedStore::GetProperties() {
    Hold hold(mutex_);
    return Rewrap(store_->GetProperties());
}
LevelTableView SynchronizedStore::GetLevelTable() {
    Hold hold(mutex_);
    return Rewrap(store_->GetLevelTable());
}
UploadView SynchronizedStore::GetSymbolUpload(std::uint32_t kind) {
    Hold hold(mutex_);
    return Rewrap(store_->GetSymbolUpload(kind));
}
ResultOr<const KpwDatatypeEntry*> SynchronizedStore::FindDataType(std::uint32_t kind, const char* name,
                                                                  std::uint32_t length) {
    QV_FORWARD(FindDataType(kind, name, length));
}
ResultOr<QvComRef<IQvMeasSymbolEntry>> SynchronizedStore::GetSymbolInfo(std::uint32_t kind, const char* name,
                                                                        std::uint32_t length) {
    QV_FORWARD(GetSymbolInfo(kind, name, length));
}
Result SynchronizedStore::Open() { QV_FORWARD(Open()); }
Result SynchronizedStore::OpenLevel(std::uint32_t level) { QV_FORWARD(OpenLevel(level)); }
Result SynchronizedStore::Close() { QV_FORWARD(Close()); }
Result SynchronizedStore::CloseLevel(std::uint32_t level) { QV_FORWARD(CloseLevel(level)); }
Result SynchronizedStore::Sync() { QV_FORWARD(Sync()); }
Result SynchronizedStore::SyncLevel(std::uint32_t level) { QV_FORWARD(SyncLevel(level)); }
bool SynchronizedStore::HasData() { QV_FORWARD(HasData()); }
bool SynchronizedStore::IsReaderOpen() { QV_FORWARD(IsReaderOpen()); }
bool SynchronizedStore::IsReadable() { QV_FORWARD(IsReadable()); }
bool SynchronizedStore::IsWritable() { QV_FORWARD(IsWritable()); }
bool SynchronizedStore::IsEventBased() { QV_FORWARD(IsEventBased()); }
QvMeasSrv::IndexMode SynchronizedStore::IndexMode() { QV_FORWARD(IndexMode()); }
bool SynchronizedStore::HasLevelData(std::uint32_t level) { QV_FORWARD(HasLevelData(level)); }
bool SynchronizedStore::IsLevelReaderOpen(std::uint32_t level) { QV_FORWARD(IsLevelReaderOpen(level)); }
std::uint32_t SynchronizedStore::TotalSampleCount() { QV_FORWARD(TotalSampleCount()); }
std::uint32_t SynchronizedStore::SampleCount(std::uint32_t level) { QV_FORWARD(SampleCount(level)); }
std::int64_t SynchronizedStore::GetLastTime(std::uint32_t level) { QV_FORWARD(GetLastTime(level)); }
std::int64_t SynchronizedStore::GetFirstTime(std::uint32_t level) { QV_FORWARD(GetFirstTime(level)); }
std::int64_t SynchronizedStore::GetCoveredStart(std::uint32_t level) { QV_FORWARD(GetCoveredStart(level)); }
std::int64_t SynchronizedStore::GetCoveredStop(std::uint32_t level) { QV_FORWARD(GetCoveredStop(level)); }
Result SynchronizedStore::WidenCoveredRange(std::int64_t time) { QV_FORWARD(WidenCoveredRange(time)); }
Result SynchronizedStore::AddSample(std::uint32_t level, const IDataSample& sample) {
    QV_FORWARD(AddSample(level, sample));
}
Result SynchronizedStore::AddSamples(std::uint32_t level, IDataReader& reader) {
    QV_FORWARD(AddSamples(level, reader));
}
Result SynchronizedStore::ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step,
                                      IDataSink& sink, std::uint32_t includePreceding) {
    QV_FORWARD(ReadSamples(level, from, to, step, sink, includePreceding));
}
Result SynchronizedStore::ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                                        IDataSink& sink, std::uint32_t flag) {
    QV_FORWARD(ReadSamplesAt(level, start, count, step, sink, flag));
}
ResultOr<std::uint32_t> SynchronizedStore::FindSymbolBuffer(std::uint32_t level, const char* name,
                                                            std::uint32_t length) {
    QV_FORWARD(FindSymbolBuffer(level, name, length));
}
std::uint32_t SynchronizedStore::BufferCount(std::uint32_t level) { QV_FORWARD(BufferCount(level)); }
FeatureSymbolsView SynchronizedStore::GetFeatureSymbols() {
    Hold hold(mutex_);
    return Rewrap(store_->GetFeatureSymbols());
}
SymbolsView SynchronizedStore::GetBufferSymbols(std::uint32_t level, std::uint32_t bufferIndex) {
    Hold hold(mutex_);
    return Rewrap(store_->GetBufferSymbols(level, bufferIndex));
}
OffsetsView SynchronizedStore::GetSymbolOffsets(std::uint32_t kind) {
    Hold hold(mutex_);
    return Rewrap(store_->GetSymbolOffsets(kind));
}
LevelWindowsView SynchronizedStore::GetLevelWindows() {
    Hold hold(mutex_);
    return Rewrap(store_->GetLevelWindows());
}
BlockRangesView SynchronizedStore::GetBlockRanges() {
    Hold hold(mutex_);
    return Rewrap(store_->GetBlockRanges());
}
void SynchronizedStore::SetLevelWindows(const std::vector<LevelWindow>& windows) {
    Hold hold(mutex_);
    store_->SetLevelWindows(windows);
}
void SynchronizedStore::SetBlockRanges(const LevelBlockRanges& ranges) {
    Hold hold(mutex_);
    store_->SetBlockRanges(ranges);
}

#undef QV_FORWARD

}  // namespace QvMeasSrv
