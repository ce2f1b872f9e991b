#include "measlib/formats/hrl/hrl_store.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "hrl_channels.h"
#include "hrl_write_state.h"
#include "measlib/features/feature_provider.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/type_ids.h"
#include "measlib/objects/message_log.h"
#include "measlib/objects/object_server.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

using namespace Hrl;

namespace {
constexpr std::uint32_t kExtFeatureOid = 0x02050012;
// Bytes of level-0 images read together for a sink.
constexpr std::uint32_t kRunBytes = 256 * 1024;

std::uint32_t AreaCopyBytes(const MemoryMapping& m) {
    const MemorySize size = m.Size();
    return size.bytes + (size.bits + 7) / 8;
}

// One sample of a read-mode store: its bytes are read only when asked for.
class HrlSample final : public IDataSample {
  public:
    HrlSample(std::uint32_t size, std::uint32_t level, HrlStore* store, std::int64_t fileTime)
        : size_(size), level_(level), store_(store), time_(fileTime) {}
    std::uint32_t SourceCount() const override { return 1; }
    ResultOr<std::int64_t> Timestamp() const override { return FileToDcTime(time_); }
    ResultOr<std::uint32_t> Size(std::uint32_t) const override { return size_; }
    using IDataSample::Read;
    using IDataSample::ReadCopyInfo;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t) const override {
        DataArea area(static_cast<std::uint8_t*>(destination), destinationSize,
                      MemoryMapping::FromBytes(static_cast<std::int32_t>(std::min(destinationSize, size_)), 0, 0), -1);
        return ReadCopyInfo(&area, 1, timestamp, 0);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t count, std::int64_t* timestamp, std::uint32_t) const override {
        if (store_ == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "Source data pointer is null.");
        if (areas == nullptr || count == 0)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "No memory mapping.");
        if (timestamp != nullptr)
            *timestamp = FileToDcTime(time_);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t copied = 0;
            QV_TRY(store_->ReadCopy(&areas[i], level_, FileToDcTime(time_), copied));
        }
        return Result();
    }

  private:
    std::uint32_t size_;
    std::uint32_t level_;
    HrlStore* store_;
    std::int64_t time_;
};
}  // namespace

HrlStore::HrlStore() : StoreImpl("HrlStore", StoreVersion{1, 0, 0}) {}

HrlStore::~HrlStore() {
    try {
        if (!writeState_) {
            for (std::uint32_t level = 0; level < LevelCount(); ++level) {
                Result closed = CloseLevel(level);
                if (!closed.IsOk())
                    LogResultWithContext(std::move(closed),
                                         "Failed to close HRL store level " + std::to_string(level) + ".");
            }
        }
    } catch (...) {
    }
    channels_.clear();
    buffer_.reset();
    options_.reset();
    writeState_.reset();
}

std::uint64_t HrlStore::StepSize(std::uint32_t level) {
    if (level >= LevelCount() || levelStep0_ <= 0)
        return 0;
    std::int64_t step = levelStep0_;
    for (std::uint32_t k = 0; k < level; ++k) {
        if (!MulFits(step, static_cast<std::int64_t>(levelFactor_), step))
            return 0;
    }
    return static_cast<std::uint64_t>(step);
}

Result HrlStore::SetUpLevels(std::uint32_t levels, std::uint64_t step, std::uint64_t factor,
                             const std::vector<FeatureSymbol>& symbols, const std::vector<TypeEntryPtr>& types,
                             FeatureProvider* provider, IQvComObjectServer* server, const char* noServer) {
    QvComPtr<IQvComObjectServer> own;
    if (server == nullptr) {
        own = ObjectServer::Create();
        server = own.Get();
    }
    if (server == nullptr)
        return Result::FromCodeText(ErrorCode::OutOfMemory, noServer);
    FeatureProvider local(server);
    levelStep0_ = static_cast<std::int64_t>(step);
    levelFactor_ = factor;
    return TransformSymbols(levels - 1, step, factor, symbols, types, provider != nullptr ? provider : &local);
}

// ---- read mode -----------------------------------------------------------------------------------

Result HrlStore::OpenRecording(const std::string& path, std::uint32_t bufferKind, std::uint64_t bufferSize,
                               FeatureProvider* provider, IQvComObjectServer* server) {
    TivvelConfig config;
    Result loaded = config.Load(path);
    if (!loaded.IsOk())
        return Result::AddContext(std::move(loaded), "Failed to read tivvel config from HRLX file.");
    auto groups = config.CreateOptions();
    if (!groups.IsOk())
        return Result::AddContext(std::move(groups).TakeResult(), "Failed to create options from HRLX file.");
    if (groups->empty())
        return Result::FromCodeText(ErrorCode::NotFound, "Hrlx file contains no readable store.");
    return OpenReader(groups->front(), bufferKind, bufferSize, provider, server);
}

ResultOr<std::shared_ptr<HrlStore::ChannelStore>> HrlStore::AddChannel(const Cfg::Symbol& symbol,
                                                                       const ChannelEntry& entry) {
    auto channel = std::make_shared<ChannelStore>();
    QV_TRY(channel->Open(symbol, options_, entry, buffer_));
    channels_.push_back(channel);
    return channel;
}

Result HrlStore::OpenReader(std::shared_ptr<TivvelConfig::Options> options, std::uint32_t bufferKind,
                            std::uint64_t bufferSize, FeatureProvider* provider, IQvComObjectServer* server) {
    if (writeState_)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Cannot replace a write-mode HRL store.");
    if (!options)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Options are null.");
    options_ = std::move(options);
    bufferKind_ = bufferKind;
    bufferSize_ = bufferSize;
    buffer_ = std::make_shared<HrlBuffer>();
    channels_.clear();
    firstFileTimes_.clear();
    lastFileTimes_.clear();
    QV_TRY_ASSIGN(const bool exists, PathExists(options_->path));
    if (!exists)
        return Result::FromCodeString(ErrorCode::NotFound, "Hrl-file " + options_->path + " does not exist.");
    buffer_->SetKind(bufferKind_, bufferSize_);
    if (!buffer_->OpenRead(options_->path).IsOk() || !buffer_->IsOpen())
        return Result::FromCodeString(ErrorCode::Unspecified, "Failed to open Hrl-file " + options_->path + ".");
    struct CloseOnReturn {
        HrlBuffer& buffer;
        ~CloseOnReturn() { (void)buffer.Close(); }
    } closeOnReturn{*buffer_};

    std::uint32_t levels = 0xFFFFFFFFu;
    std::int64_t factor = 0;
    std::int64_t sampleTime = 0;
    for (const FeatureSymbol& feature : options_->featureSymbols) {
        if (feature.InputSymbols.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Feature symbol has no input.");
        if (feature.InputSymbols.size() > 1)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Feature symbol has more than one intput.");
        const Cfg::Symbol& symbol = feature.InputSymbols.front();
        for (const ChannelEntry& entry : options_->channels) {
            const auto handleText = FindSymbolProperty(symbol, "HrlHandle");
            if (!handleText)
                return Result::FromCodeText(ErrorCode::InvalidState, "Symbol does not contain 'HrlHandle' property.");
            std::uint32_t handle = 0;
            std::size_t size = sizeof(handle);
            const std::string text(*handleText);
            Result parsed = ValueFromString(TypeId::UDINT, text.c_str(), text.size(), &handle, &size);
            if (!parsed.IsOk())
                return Result::AddContext(std::move(parsed), "Failed to convert hrl handle to unsigned int.");
            if (handle != entry.fileHandle)
                continue;
            QV_TRY_ASSIGN(const std::shared_ptr<ChannelStore> channel, AddChannel(symbol, entry));
            levels = std::min(levels, channel->levelCount);
            if (symbol.IndexOffset == 0) {
                factor = channel->blockBaseSize;
                sampleTime = channel->sampleTime;
            } else if (factor != channel->blockBaseSize || sampleTime != channel->sampleTime) {
                return Result::FromCodeText(ErrorCode::InvalidFormat, "Invalid Channel Store Parameters at HrlStore.");
            }
            break;
        }
    }
    // A group none of whose channels is in the table has no level structure.
    if (channels_.empty() || levels == 0 || levels == 0xFFFFFFFFu || factor < 1 || sampleTime < 1)
        return Result::FromCodeText(ErrorCode::NotFound, "Hrl-file group has no readable channel.");
    // Levels read in order read ahead: 4 MiB for the whole store, at most
    // 64 KiB for one level.
    std::size_t levelObjects = 0;
    for (const auto& channel : channels_)
        levelObjects += channel->levels.size();
    const auto readAhead = static_cast<std::int64_t>(
        std::min<std::size_t>(65536, (std::size_t{4} << 20) / std::max<std::size_t>(levelObjects, 1)));
    for (const auto& channel : channels_) {
        for (const auto& level : channel->levels)
            level->SetReadAhead(readAhead);
    }
    std::int64_t step0 = 0;
    std::int64_t top = 0;
    if (!MulFits(sampleTime, 100, step0))
        return Result::FromCodeText(ErrorCode::OutOfRange, "Step size of level 0 exceeds the value range.");
    top = step0;
    for (std::uint32_t k = 1; k < levels; ++k) {
        if (!MulFits(top, factor, top))
            return Result::FromCodeString(ErrorCode::OutOfRange,
                                          "Step size of level " + std::to_string(k) + " exceeds the value range.");
    }
    for (FeatureSymbol& feature : options_->featureSymbols)
        feature.FeatureOid = kExtFeatureOid;
    QV_TRY(SetUpLevels(levels, static_cast<std::uint64_t>(step0), static_cast<std::uint64_t>(factor),
                       options_->featureSymbols, options_->typeEntries, provider, server,
                       "Failed to allocate object server."));
    AppendProperty(Cfg::Property(std::string("Path"), options_->path));
    AppendProperty(Cfg::Property(std::string("SampleTime"), std::to_string(options_->sampleTime)));
    for (std::uint32_t level = 0; level < LevelCount(); ++level) {
        firstFileTimes_.push_back(ComputeFirstFileTime(level));
        lastFileTimes_.push_back(ComputeLastFileTime(level));
    }
    return Result();
}

Result HrlStore::OpenLevel(std::uint32_t level) {
    if (writeState_) {
        if (HasLevelData(level))
            return Result();
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "HRL writer cannot be reopened.");
    }
    if (level >= LevelCount())
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    if (!buffer_ || !options_)
        return Result::FromCodeText(ErrorCode::InvalidState, "HRL store is not open.");
    if (!buffer_->IsOpen()) {
        buffer_->SetKind(bufferKind_, bufferSize_);
        if (!buffer_->OpenRead(options_->path).IsOk() || !buffer_->IsOpen())
            return Result::FromCodeString(ErrorCode::Unspecified, "Failed to open Hrl-file " + options_->path + ".");
    }
    for (const auto& channel : channels_)
        QV_TRY(channel->OpenLevel(level));
    return Result();
}

Result HrlStore::CloseLevel(std::uint32_t level) {
    if (writeState_) {
        if (level >= LevelCount())
            return Result::FromCodeText(ErrorCode::OutOfRange, "Invalid HRL close level.");
        return Close();
    }
    if (level >= LevelCount())
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    for (const auto& channel : channels_)
        QV_TRY(channel->CloseLevel(level));
    if (!channels_.empty() && buffer_ && buffer_->IsOpen()) {
        const auto& first = channels_.front();
        const bool anyClosed =
            std::any_of(first->levels.begin(), first->levels.end(), [](const auto& l) { return !l->IsOpen(); });
        if (anyClosed)
            (void)buffer_->Close();
    }
    return Result();
}

Result HrlStore::Close() {
    if (writeState_) {
        Result finished = writeState_->Finish();
        UpdateLevelTable();
        return finished;
    }
    return StoreImpl::Close();
}

Result HrlStore::Sync() {
    if (writeState_) {
        QV_TRY(writeState_->Publish(0xFFFFFFFFu));
        UpdateLevelTable();
        return Result();
    }
    return StoreImpl::Sync();
}

Result HrlStore::SyncLevel(std::uint32_t level) {
    if (writeState_) {
        QV_TRY(writeState_->Publish(level));
        UpdateLevelTable();
        return Result();
    }
    return OpenLevel(level);
}

bool HrlStore::IsReadable() { return writeState_ ? writeState_->Ready() : true; }

bool HrlStore::IsWritable() { return writeState_ ? writeState_->Ready() : false; }

bool HrlStore::HasLevelData(std::uint32_t level) {
    if (writeState_)
        return level < LevelCount() && writeState_->Ready();
    if (level >= LevelCount() || !buffer_ || !buffer_->IsOpen())
        return false;
    for (const auto& channel : channels_) {
        if (level >= channel->levels.size() || !channel->levels[level]->IsOpen())
            return false;
    }
    return true;
}

bool HrlStore::IsLevelReaderOpen(std::uint32_t level) {
    if (writeState_)
        return level < LevelCount() && (writeState_->finished || writeState_->Ready());
    return true;
}

std::int64_t HrlStore::ReadFirstFileTime(std::uint32_t level) {
    return level < firstFileTimes_.size() && level < LevelCount() ? firstFileTimes_[level]
                                                                  : ComputeFirstFileTime(level);
}

std::int64_t HrlStore::ReadLastFileTime(std::uint32_t level) {
    return level < lastFileTimes_.size() && level < LevelCount() ? lastFileTimes_[level] : ComputeLastFileTime(level);
}

std::int64_t HrlStore::ComputeFirstFileTime(std::uint32_t level) {
    if (level >= LevelCount() || channels_.empty())
        return -1;
    std::int64_t first = -1;
    for (const auto& channel : channels_) {
        if (level >= channel->levels.size())
            return -1;
        const std::int64_t t = channel->levels[level]->FirstTime();
        if (t < 0)
            return -1;
        first = std::max(first, t);
    }
    return first;
}

std::int64_t HrlStore::ComputeLastFileTime(std::uint32_t level) {
    if (level >= LevelCount() || channels_.empty())
        return -1;
    std::int64_t last = INT64_MAX;
    for (const auto& channel : channels_) {
        if (level >= channel->levels.size())
            return -1;
        const std::int64_t t = channel->levels[level]->LastTime();
        if (t < 0)
            return -1;
        last = std::min(last, t);
    }
    const std::int64_t u = static_cast<std::int64_t>(StepSize(level) / 100);
    const std::int64_t first = ComputeFirstFileTime(level);
    if (u <= 0 || first < 0 || last < first)
        return -1;
    const std::int64_t r = (last - first) % u;
    if (r != 0) {
        if (last > INT64_MAX - (u - r))
            return -1;
        last += u - r;
    }
    return last;
}

std::int64_t HrlStore::GetFirstTime(std::uint32_t level) {
    if (writeState_) {
        if (level >= LevelCount() || writeState_->published[level] == 0)
            return -1;
        return writeState_->firstTime;
    }
    const std::int64_t t = ReadFirstFileTime(level);
    return t < 0 ? -1 : FileToDcTime(t);
}

std::int64_t HrlStore::GetLastTime(std::uint32_t level) {
    if (writeState_) {
        if (level >= LevelCount() || writeState_->published[level] == 0)
            return -1;
        const std::int64_t step = writeState_->Step(level);
        std::int64_t offset = 0;
        if (step <= 0 || !MulFits(step, static_cast<std::int64_t>(writeState_->published[level]) - 1, offset) ||
            offset > INT64_MAX - writeState_->firstTime)
            return -1;
        return writeState_->firstTime + offset;
    }
    const std::int64_t t = ReadLastFileTime(level);
    return t < 0 ? -1 : FileToDcTime(t);
}

std::uint32_t HrlStore::SampleCount(std::uint32_t level) {
    if (writeState_)
        return level < LevelCount() ? writeState_->published[level] : 0;
    const std::int64_t first = ReadFirstFileTime(level);
    const std::int64_t last = ReadLastFileTime(level);
    const std::int64_t u = static_cast<std::int64_t>(StepSize(level) / 100);
    if (first < 0 || last < first || u <= 0)
        return 0;
    const std::int64_t count = (last - first) / u + 1;
    return count > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

Result HrlStore::AddSample(std::uint32_t level, const IDataSample& sample) {
    if (!writeState_)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Add sample not supported for Hrl-File.");
    return writeState_->AddSample(level, sample);
}

Result HrlStore::AddSamples(std::uint32_t level, IDataReader& reader) {
    if (!writeState_)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Add sample not supported for Hrl-File.");
    for (;;) {
        ResultOr<bool> next = reader.Next();
        if (!next.IsOk())
            return std::move(next).TakeResult();
        if (!*next)
            return Result();
        const DataReaderSample sample(reader);
        QV_TRY(AddSample(level, sample));
    }
}

// ---- queries -------------------------------------------------------------------------------------

Result HrlStore::ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step,
                             IDataSink& sink, std::uint32_t widen) {
    if (writeState_)
        return writeState_->ReadSamples(level, from, to, step, sink, widen);
    return ReadModeSamples(level, from, to, step, sink, widen);
}

Result HrlStore::ReadModeSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t s,
                                 IDataSink& sink, std::uint32_t widen) {
    if (level >= LevelCount())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Level index out of range.");
    if (to < from || s == 0)
        return Result();
    const std::int64_t first = ReadFirstFileTime(level);
    const std::int64_t last = ReadLastFileTime(level);
    const std::int64_t u = static_cast<std::int64_t>(StepSize(level) / 100);
    if (first < 0 || last < first || u <= 0)
        return Result();
    const std::int64_t endTime = DcToFileTime(to);
    std::int64_t end = endTime >= last ? last : endTime <= first ? first : endTime - ((endTime - first) % u);
    const std::int64_t startTime = DcToFileTime(from);
    std::int64_t start = first;
    if (startTime >= last) {
        start = last;
    } else if (startTime > first) {
        const std::int64_t r = (startTime - first) % u;
        start = r == 0 ? startTime : std::min(last, startTime + (u - r));
    }
    const __int128 d = static_cast<__int128>(s < 0 ? -static_cast<std::int64_t>(s) : s) * u;
    if (widen == 1) {
        end = static_cast<std::int64_t>(std::min<__int128>(static_cast<__int128>(end) + d, last));
        start = static_cast<std::int64_t>(std::max<__int128>(static_cast<__int128>(start) - d, first));
    }
    if (!HasLevelData(level))
        QV_TRY(OpenLevel(level));
    const std::uint32_t size = DataSize(level);
    const __int128 increment = static_cast<__int128>(s) * u;
    // Level 0 read forwards goes to the sink in runs of images read together
    // (256 KiB at most); an image a run cannot read goes as a sample alone.
    std::vector<std::uint8_t> run;
    std::vector<std::int64_t> times;
    const std::int64_t dcStep = static_cast<std::int64_t>(std::min<__int128>(increment * 100, INT64_MAX));
    const bool runs = level == 0 && s > 0 && size != 0 && size <= kRunBytes && increment * 100 <= INT64_MAX;
    for (__int128 t = s > 0 ? start : end; t >= start && t <= end; t += increment) {
        if (runs) {
            const auto most = static_cast<std::uint32_t>(
                std::min<__int128>(kRunBytes / size, (static_cast<__int128>(end) - t) / increment + 1));
            run.resize(static_cast<std::size_t>(most) * size);
            times.resize(most);
            const std::int64_t dcTime = FileToDcTime(static_cast<std::int64_t>(t));
            std::uint32_t done = 0;
            QV_TRY(ReadImageRun(dcTime, dcStep, most, run.data(), size, done));
            if (done > 0) {
                for (std::uint32_t k = 0; k < done; ++k)
                    times[k] = FileToDcTime(static_cast<std::int64_t>(t + k * increment));
                std::uint64_t taken = 0;
                ResultOr<bool> more = sink.WriteRun(ImageRun{run.data(), size, size, times.data(), done}, taken);
                if (!more.IsOk())
                    return std::move(more).TakeResult();
                if (!*more)
                    return Result();
                t += (static_cast<__int128>(done) - 1) * increment;
                continue;
            }
        }
        const HrlSample sample(size, level, this, static_cast<std::int64_t>(t));
        ResultOr<bool> more = sink.Write(static_cast<const IDataSample&>(sample));
        if (!more.IsOk())
            return std::move(more).TakeResult();
        if (!*more)
            return Result();
    }
    return Result();
}

Result HrlStore::ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                               IDataSink& sink, std::uint32_t widen) {
    if (writeState_)
        return writeState_->ReadSamplesAt(level, start, count, step, sink, widen);
    if (level >= LevelCount())
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    if (step == 0 || count == 0)
        return Result();
    const __int128 span = static_cast<__int128>(StepSize(level)) * step * static_cast<std::uint32_t>(count - 1);
    const __int128 end = static_cast<__int128>(start) + span;
    if (end > INT64_MAX || end < INT64_MIN)
        return Result::FromCodeText(ErrorCode::OutOfRange, "HRL count query range overflow.");
    const std::int64_t t1 = static_cast<std::int64_t>(end);
    return ReadModeSamples(level, std::min(start, t1), std::max(start, t1), step, sink, widen);
}

Result HrlStore::ReadImageAt(std::uint32_t level, std::int64_t time, void* buffer, std::uint32_t size) {
    DataArea area(static_cast<std::uint8_t*>(buffer), size,
                  MemoryMapping::FromBytes(static_cast<std::int32_t>(size), 0, 0), -1);
    std::uint32_t copied = 0;
    return ReadCopy(&area, level, time, copied);
}

Result HrlStore::ReadImageRun(std::int64_t time, std::int64_t step, std::uint32_t count, std::uint8_t* buffer,
                              std::uint32_t size, std::uint32_t& done) {
    done = 0;
    if (writeState_ || buffer == nullptr || size == 0 || count == 0 || step <= 0 || LevelCount() == 0)
        return Result();
    const std::int64_t first = GetFirstTime(0);
    const std::int64_t last = GetLastTime(0);
    if (first < 0 || time < first || time > last || !HasLevelData(0))
        return Result();
    count = static_cast<std::uint32_t>(std::min<std::int64_t>(count, (last - time) / step + 1));
    // The pieces of an image the channels fill, as ReadLevel0Copy lays them
    // out; the bytes between them read as zero.
    struct Piece {
        HrlSampleLevel* level;
        std::int64_t at;
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Piece> pieces;
    const std::int64_t n = size;
    std::int64_t filled = 0;
    for (const auto& channel : channels_) {
        const std::int64_t o = channel->Offset();
        const std::int64_t v = channel->ValueSize();
        if (filled >= n || n <= o)
            break;
        if (0 >= o + v)
            continue;
        if (!channel->samples || channel->samples->HoldsBits() || filled > o + v)
            return Result();
        filled = std::max(filled, o);
        const auto offset = static_cast<std::uint32_t>(filled - o);
        const auto length = static_cast<std::uint32_t>(std::min(n - filled, v - (filled - o)));
        pieces.push_back(Piece{channel->samples.get(), filled, offset, length});
        filled += length;
    }
    // Only the bytes no piece fills are zeroed: every image the run counts
    // as read has each of its pieces copied whole.
    struct Gap {
        std::size_t at;
        std::size_t length;
    };
    std::vector<Gap> gaps;
    std::int64_t end = 0;
    for (const Piece& piece : pieces) {
        if (piece.at > end)
            gaps.push_back(Gap{static_cast<std::size_t>(end), static_cast<std::size_t>(piece.at - end)});
        end = piece.at + piece.length;
    }
    if (end < n)
        gaps.push_back(Gap{static_cast<std::size_t>(end), static_cast<std::size_t>(n - end)});
    if (gaps.size() == 1 && gaps[0].length == static_cast<std::size_t>(n))
        std::memset(buffer, 0, static_cast<std::size_t>(count) * size);
    else if (!gaps.empty())
        for (std::uint32_t k = 0; k < count; ++k)
            for (const Gap& gap : gaps)
                std::memset(buffer + static_cast<std::size_t>(k) * size + gap.at, 0, gap.length);
    std::uint32_t whole = count;
    // Whole steps of 100 ns from a time at or after 2000 step the file time
    // evenly; other runs are read time by time.
    const bool even = time >= 0 && step % 100 == 0;
    for (const Piece& piece : pieces) {
        if (even) {
            std::uint32_t read = 0;
            if (!piece.level
                     ->ReadRun(buffer + piece.at, size, piece.offset, piece.length, DcToFileTime(time), step / 100,
                               whole, read)
                     .IsOk())
                whole = read;
            continue;
        }
        for (std::uint32_t k = 0; k < whole; ++k) {
            std::uint32_t read = 0;
            const std::int64_t fileTime = DcToFileTime(time + static_cast<std::int64_t>(k) * step);
            if (!piece.level
                     ->Read(buffer + static_cast<std::size_t>(k) * size + piece.at, piece.offset, piece.length,
                            fileTime, read)
                     .IsOk()) {
                whole = k;
                break;
            }
        }
    }
    done = whole;
    return Result();
}

Result HrlStore::ReadCopy(DataArea* area, std::uint32_t level, std::int64_t time, std::uint32_t& copied) {
    copied = 0;
    if (area == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Copy info is null.");
    const MemoryMapping& m = area->CopyInfo();
    const std::uint64_t need = static_cast<std::uint64_t>(m.Destination().bytes) + AreaCopyBytes(m);
    if (area->Data() == nullptr || need > area->Size())
        return Result::FromCodeText(ErrorCode::InvalidSize, "Copy exceeds the data area.");
    if (writeState_) {
        QV_TRY(writeState_->LoadPublishedSample(level, time));
        const std::uint32_t size = level == 0 ? writeState_->imageSize : writeState_->imageSize * 2;
        const MemSample sample(writeState_->queryImage.data(), size, time);
        std::int64_t ignored = 0;
        QV_TRY(sample.ReadCopyInfo(area, 1, &ignored, 0));
        copied = AreaCopyBytes(m);
        return Result();
    }
    if (level >= LevelCount())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Level index exceeds number of available levels:");
    if (time < GetFirstTime(level))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Timestamp is less than first index:");
    if (time > GetLastTime(level))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Timestamp is larger than last index:");
    if (!HasLevelData(level))
        QV_TRY(OpenLevel(level));
    const std::int64_t fileTime = DcToFileTime(time);
    return level == 0 ? ReadLevel0Copy(*area, fileTime, copied) : ReadAggregateCopy(*area, level, fileTime, copied);
}

Result HrlStore::ReadLevel0Copy(DataArea& area, std::int64_t fileTime, std::uint32_t& copied) {
    copied = 0;
    const MemoryMapping& m = area.CopyInfo();
    const std::int64_t n = AreaCopyBytes(m);
    const std::int64_t b = m.Source().bytes;
    std::uint8_t* destination = area.Data() + m.Destination().bytes;
    std::int64_t done = 0;
    for (const auto& channel : channels_) {
        const std::int64_t o = channel->Offset();
        const std::int64_t v = channel->ValueSize();
        if (done >= n || b + n <= o)
            break;
        if (b >= o + v)
            continue;
        if (b + done < o) {  // a gap between channels reads as zero
            std::memset(destination + done, 0, static_cast<std::size_t>(o - b - done));
            done = o - b;
        }
        std::uint32_t read = 0;
        Result r = channel->ReadRaw(destination + done, static_cast<std::uint32_t>(done + b - o),
                                    static_cast<std::uint32_t>(n - done), fileTime, read);
        done += read;
        copied = static_cast<std::uint32_t>(done);
        QV_TRY(r);
    }
    return Result();
}

Result HrlStore::ReadAggregateCopy(DataArea& area, std::uint32_t level, std::int64_t fileTime, std::uint32_t& copied) {
    copied = 0;
    const MemoryMapping& m = area.CopyInfo();
    const std::int64_t n = AreaCopyBytes(m);
    const std::int64_t b = m.Source().bytes;
    std::uint8_t* destination = area.Data() + m.Destination().bytes;
    std::int64_t done = 0;
    for (const auto& channel : channels_) {
        const std::int64_t o = 2 * static_cast<std::int64_t>(channel->Offset());
        const std::int64_t v = channel->ValueSize();
        for (int part = 0; part < 2; ++part) {
            const std::int64_t begin = o + part * v;
            if (done >= n || b + n <= begin)
                return Result();
            if (b >= begin + v)
                continue;
            if (b + done < begin) {
                std::memset(destination + done, 0, static_cast<std::size_t>(begin - b - done));
                done = begin - b;
            }
            std::uint32_t read = 0;
            const auto offset = static_cast<std::uint32_t>(done + b - begin);
            const auto length = static_cast<std::uint32_t>(n - done);
            Result r = part == 0 ? channel->ReadFirst(destination + done, level, offset, length, fileTime, read)
                                 : channel->ReadSecond(destination + done, level, offset, length, fileTime, read);
            done += read;
            copied = static_cast<std::uint32_t>(done);
            QV_TRY(r);
        }
    }
    return Result();
}

// ---- write mode -------------------------------------------------------------------------------------

Result HrlStore::FinishRecording() {
    if (!writeState_)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "HRL writer is not open.");
    return writeState_->Finish();
}

Result HrlStore::OpenWriter(const HrlWriterOptions& o, FeatureProvider* provider, IQvComObjectServer* server) {
    if (writeState_ || options_)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "HRL store is already initialized.");
    if (o.path.empty() || o.path.find('\0') != std::string::npos || o.symbols.empty() ||
        o.symbols.size() > 2147483647u || o.levelCount < 2 || o.levelCount > 64 || o.spoolExtentSize == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid HRL write options.");
    if (o.sampleTime < 101 || o.sampleTime % 100 != 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter,
                                    "HRL sample time must be greater than 100 ns and aligned to 100 ns.");
    const std::int64_t ticks = o.sampleTime / 100;
    if (ticks > 2147483647)
        return Result::FromCodeText(ErrorCode::OutOfRange,
                                    "HRL sample time exceeds the signed 32-bit block offset range.");
    auto state = std::make_unique<HrlWriteState>();
    state->sampleTime = o.sampleTime;
    state->ticks = ticks;
    state->samplesPerBlock = std::min<std::int64_t>(2147483647 / ticks, 15) + 1;
    state->levelCount = o.levelCount;
    {
        std::int64_t step = o.sampleTime;
        for (std::uint32_t k = 0; k < o.levelCount; ++k) {
            if (!MulFits(step, state->samplesPerBlock, step))
                return Result::FromCodeText(ErrorCode::OutOfRange, "HRL level step overflow.");
        }
    }
    auto config = std::make_shared<TivvelConfig::Options>();
    config->path = o.path;
    config->sampleTime = o.sampleTime;
    TivvelDocumentBuilder document;

    std::uint64_t imageOffset = 0;
    std::uint64_t activeState = 0;
    std::vector<BlockSpoolStreamSpec> specs;
    for (std::size_t i = 0; i < o.symbols.size(); ++i) {
        const Cfg::Symbol& s = o.symbols[i];
        if (s.Name.empty() || s.Name.find('\0') != std::string::npos || s.TypeName.find('\0') != std::string::npos)
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "HRL requires named symbols without embedded null characters.");
        if ((s.Flags & 0x2u) != 0 || (s.IndexOffset != 0xFFFFFFFFu && s.IndexOffset != imageOffset))
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "HRL requires byte-aligned symbols in packed sample-image order.");
        for (std::size_t j = 0; j < i; ++j) {
            if (o.symbols[j].Name == s.Name)
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Duplicate HRL channel name.");
        }
        const TypeId element = ElementTypeOf(s);
        const std::string dataType = HrlDataTypeOf(element);
        if (dataType == "VOID")
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Unsupported HRL channel type.");
        const std::uint32_t elementSize = ElementSizeOf(element);
        const bool isArray = s.TypeName.find(" OF ") != std::string::npos;
        if (elementSize < 1 || elementSize > 8 || s.Size == 0 || (s.Size != elementSize && !isArray) ||
            s.Size % elementSize != 0 || s.Size > 2147483647u - imageOffset)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "HRL supports fixed-size numeric and boolean scalar/array channels only.");
        const std::uint32_t arrayLength = isArray ? s.Size / elementSize : 0;
        if (isArray &&
            s.TypeName != "ARRAY [0.." + std::to_string(arrayLength - 1) + "] OF " + HrlDataTypeToIecName(dataType))
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "HRL requires one-dimensional zero-based arrays matching the symbol size.");
        HrlAcquisition a;
        a.Name = s.Name;
        a.DataType = dataType;
        a.FileHandle = static_cast<std::int32_t>(i + 1);
        a.Enabled = true;
        a.BaseSampleTime = static_cast<std::uint32_t>(ticks);
        a.ArrayLength = arrayLength;
        a.VariableSize = s.Size;
        QV_TRY(config->AddAcquisition(a));
        imageOffset += s.Size;
        for (std::uint32_t k = 0; k < o.levelCount; ++k) {
            const std::int64_t stride = k == 0 ? state->samplesPerBlock * (static_cast<std::int64_t>(s.Size) + 4) + 12
                                               : 2 * static_cast<std::int64_t>(s.Size) + 8;
            if (stride < 1 || stride > kMaxBlockBytes)
                return Result::FromCodeText(ErrorCode::InvalidSize, "HRL block stride is outside supported limits.");
            activeState += 4 * static_cast<std::uint64_t>(stride) + 616;
            if (activeState > o.memoryBudget)
                return Result::FromCodeText(ErrorCode::OutOfMemory, "HRL active state exceeds the memory budget.");
            specs.push_back({static_cast<std::uint32_t>(i), k, stride});
        }
        document.AddAcquisition(a);
        HrlWriteState::Channel channel;
        channel.offset = static_cast<std::uint32_t>(imageOffset - s.Size);
        channel.size = s.Size;
        channel.element = element;
        channel.elementSize = elementSize;
        state->channels.push_back(channel);
    }
    state->document = document.Text();
    state->imageSize = static_cast<std::uint32_t>(imageOffset);
    const std::uint64_t total = activeState + 6 * imageOffset + state->document.size();
    if (total > o.memoryBudget || state->document.size() > kMaxConfigSize)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "HRL images and metadata exceed the memory budget.");
    state->working.assign(o.levelCount, 0);
    state->published.assign(o.levelCount, 0);
    state->addImage.assign(2 * imageOffset, 0);
    state->queryImage.assign(2 * imageOffset, 0);
    state->buffers.resize(specs.size());
    for (std::size_t k = 0; k < specs.size(); ++k) {
        const auto stride = static_cast<std::size_t>(specs[k].stride);
        state->buffers[k].working.assign(stride, 0);
        state->buffers[k].published.assign(stride, 0);
        state->buffers[k].cache.assign(stride, 0);
    }
    auto uuid = CreateUuid(false);
    if (!uuid.IsOk())
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to create a temporary HRL recording identity.");
    std::string id = *uuid;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    state->spoolPath = o.path + "." + id + ".spool";
    state->stagingPath = o.path + "." + id + ".tmp";
    state->options = o;
    state->featureSymbols = config->featureSymbols;
    writeState_ = std::move(state);
    options_ = config;

    levelStep0_ = o.sampleTime;
    QV_TRY(SetUpLevels(o.levelCount, static_cast<std::uint64_t>(o.sampleTime),
                       static_cast<std::uint64_t>(writeState_->samplesPerBlock), config->featureSymbols,
                       config->typeEntries, provider, server, "Failed to obtain feature object server."));
    if (DataSize(0) != writeState_->imageSize || DataSize(1) != 2ull * writeState_->imageSize)
        return Result::FromCodeText(ErrorCode::Mismatch, "HRL requires chronological extrema feature output.");
    AppendProperty(Cfg::Property(std::string("Path"), o.path));
    AppendProperty(Cfg::Property(std::string("SpoolPath"), writeState_->spoolPath));
    AppendProperty(Cfg::Property(std::string("StagingPath"), writeState_->stagingPath));

    // Leftovers of a recording killed before it finished go first.
    RemoveStaleRecordingFiles(o.path);
    writeState_->spoolFile.SetKind(o.bufferKind, o.mappingSize);
    if (!writeState_->spoolFile.CreateExclusive(writeState_->spoolPath).IsOk())
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to create HRL spool.");
    writeState_->spool = std::make_unique<BlockSpool>(writeState_->spoolFile);
    Result initialised =
        writeState_->spool->Init(specs, o.spoolExtentSize, o.memoryBudget - total + 512 * specs.size());
    if (!initialised.IsOk()) {
        writeState_->spool.reset();
        (void)writeState_->spoolFile.Close();
        return initialised;
    }
    writeState_->open = true;
    return Result();
}

}  // namespace QvMeasSrv
