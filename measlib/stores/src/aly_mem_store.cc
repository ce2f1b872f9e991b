#include "measlib/stores/aly_mem_store.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "measlib/codecs/codec_builders.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/memory_regions.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/objects/message_log.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/buffer_impl.h"
#include "measlib/stream/dataset_samples.h"
#include "store_internal.h"

namespace QvMeasSrv {

namespace {

Result OutOfRange(const SourceLocation& location) {
    return Result::FromCodeText(ErrorCode::OutOfRange, "Level index is out of range.", location);
}

Cfg::Property Typed(const char* name, std::string value, TypeId type) {
    Cfg::Property p(std::string(name), std::move(value));
    p.TypeId = type;
    return p;
}

std::string MemStoreGuidText(const GUID& guid) {
    std::string text;
    (void)GuidToString(guid, text);
    return text;
}

bool HoldsRules(const Cfg::Type& rule) {
    return !rule.Name.empty() || !rule.MemberInfos.empty() || !rule.Properties.empty();
}

// A stream buffer over the bytes the writer has written so far.
ResultOr<std::shared_ptr<QvCppUtils::MemStreamBuf>> SpanOf(const AlyStreamWriter& writer) {
    try {
        const auto [data, size] = writer.GetStreamSpan();
        return std::make_shared<QvCppUtils::MemStreamBuf>(reinterpret_cast<char*>(data),
                                                          static_cast<std::streamsize>(size), std::ios_base::in);
    } catch (...) {
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate stream buffer.", QV_HERE);
    }
}

// Reads the range of one stream.
ResultOr<bool> StreamRange(AlyMemStore::Stream& stream, std::int64_t from, std::int64_t to, std::int32_t step,
                           std::int32_t& phase, IDataSink& sink, bool widen) {
    return stream.reader->ForEachInRange(from, to, step, &phase, sink, widen);
}

}  // namespace

void AlyMemStoreOptions::Init(AlyMemStoreOptions& options, bool dcTime) {
    options = AlyMemStoreOptions{};
    options.settings.Init(dcTime);
}

AlyMemStore::AlyMemStore() : StoreImpl("Quivane Analytics Memory Store", StoreVersion{1, 0, 0}) {
    settings_.Init(false);
}

AlyMemStore::~AlyMemStore() {
    try {
        for (std::uint32_t level = 0; level < levels_.size() && level < LevelCount(); ++level) {
            Result r = CloseLevel(level);
            if (!r.IsOk())
                LogResultWithContext(std::move(r),
                                     StoreText::LevelMessage("Failed to close analytics memory store level ", level));
        }
    } catch (...) {
        LogResultWithContext(ResultFromCurrentException(), "Failed to close analytics memory store.");
    }
}

Result AlyMemStore::Open(const AlyMemStoreOptions& options, FeatureProvider* featureProvider, IQvUnknown*) {
    try {
        systemId_ = options.systemId;
        openMode_ = 2;
        systemIdAlias_ = options.systemIdAlias;
        maxStreams_ = options.maxStreams;
        hasCodecRules_ = !options.codecRules.empty();
        imageReader_ = options.imageReader;
        codecRules_ = options.codecRules;
        indexModeOverride_ = options.indexModeOverride;
        settings_ = options.settings;
        levels_.clear();
        levels_.resize(static_cast<std::size_t>(options.maxLevel) + 1);

        QV_TRY(TransformSymbols(options.maxLevel, static_cast<std::uint64_t>(settings_.CycleTimeNs()),
                                options.levelFactor, options.symbols, options.typeEntries, featureProvider));
        std::uint32_t dataSize = UploadDataSize(uploads_[0]);
        if (dataSize == 0)
            dataSize = 1;
        settings_.dataSize = dataSize;

        const std::int64_t cycleNs = settings_.CycleTimeNs();
        const std::int64_t cycle = settings_.dcTime ? settings_.cycleTime / 100 : settings_.cycleTime;
        GUID layout = kZeroGuid;
        if (const QvKpw::UploadHeader* header = uploads_[0].Header())
            std::memcpy(&layout, header->digest, sizeof(GUID));
        AppendProperty(Typed("source", GetName(), TypeId::STRING));
        AppendProperty(Typed("layout", MemStoreGuidText(layout), TypeId::OBJECT));
        AppendProperty(Typed("cycleTime", std::to_string(cycle), TypeId::LINT));
        AppendProperty(Typed("cycleTimeNs", std::to_string(cycleNs), TypeId::LINT));
        AppendProperty(Typed("dcTime", settings_.dcTime ? "true" : "false", TypeId::BOOL));
        AppendProperty(Typed("dataSize", std::to_string(settings_.dataSize), TypeId::UDINT));
        AppendProperty(Typed("systemId", MemStoreGuidText(systemId_), TypeId::OBJECT));
        AppendProperty(Typed("SystemIdAlias", systemIdAlias_, TypeId::STRING));
        AppendProperty(Typed("compWidth", std::to_string(settings_.CompWidth), TypeId::OBJECT));
        AppendProperty(Typed("samplesPerBuffer", std::to_string(settings_.samplesPerBuffer), TypeId::UDINT));
        if (settings_.blockCompression && settings_.blockCompressionMethod != 0)
            AppendProperty(Typed("blockCompression", std::to_string(settings_.blockCompressionMethod), TypeId::UDINT));
        AppendProperty(Typed("version", GetVersion(), TypeId::STRING));
        AppendProperty(Typed("blockSize", std::to_string(LevelScale(0)), TypeId::LINT));
        SetLevelWindows(options.levelWindows);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::uint32_t AlyMemStore::StreamCount(std::uint32_t level) const {
    const Level* l = LevelAt(level);
    return l != nullptr ? static_cast<std::uint32_t>(l->streams.size()) : 0;
}

const AlyMemStore::Level* AlyMemStore::LevelAt(std::uint32_t level) const {
    return level < levels_.size() && level < levelCount_ ? &levels_[level] : nullptr;
}

QvMeasSrv::IndexMode AlyMemStore::IndexMode() {
    if (indexModeOverride_ != 0)
        return static_cast<QvMeasSrv::IndexMode>(indexModeOverride_);
    return IsEventBased() ? QvMeasSrv::IndexMode::NonDecreasing : QvMeasSrv::IndexMode::Equidistant;
}

Result AlyMemStore::OpenLevel(std::uint32_t level) {
    if (level >= LevelCount())
        return OutOfRange(QV_HERE);
    return Result();
}

Result AlyMemStore::CloseLevel(std::uint32_t level) {
    if (level >= LevelCount() || level >= levels_.size())
        return OutOfRange(QV_HERE);
    Level& l = levels_[level];
    l.streams.clear();
    l.current.reset();
    l.nextCoveredStart = INT64_MIN;
    return Result();
}

bool AlyMemStore::IsLevelReaderOpen(std::uint32_t level) {
    const Level* l = LevelAt(level);
    if (l == nullptr || l->streams.empty())
        return false;
    for (const auto& [key, stream] : l->streams)
        if (!stream->reader || !stream->reader->IsAttached())
            return false;
    return true;
}

std::uint32_t AlyMemStore::SampleCount(std::uint32_t level) {
    const Level* l = LevelAt(level);
    std::uint32_t total = 0;
    if (l != nullptr)
        for (const auto& [key, stream] : l->streams)
            total += stream->reader->GetSampleCount();
    return total;
}

std::int64_t AlyMemStore::GetLastTime(std::uint32_t level) {
    const Level* l = LevelAt(level);
    if (l == nullptr || l->streams.empty())
        return 0;
    return l->streams.rbegin()->second->LastTime();
}

std::int64_t AlyMemStore::GetFirstTime(std::uint32_t level) {
    const Level* l = LevelAt(level);
    if (l == nullptr || l->streams.empty())
        return 0;
    return l->streams.begin()->second->reader->GetFirstTimestamp();
}

std::int64_t AlyMemStore::GetCoveredStart(std::uint32_t level) {
    const Level* l = LevelAt(level);
    if (l == nullptr || l->streams.empty())
        return 0;
    for (const auto& [key, stream] : l->streams)
        if (stream->reader->GetSampleCount() != 0)
            return stream->reader->GetCoveredStart();
    return l->streams.begin()->second->reader->GetFirstTimestamp();
}

std::int64_t AlyMemStore::GetCoveredStop(std::uint32_t level) {
    const Level* l = LevelAt(level);
    if (l == nullptr || l->streams.empty())
        return 0;
    for (auto it = l->streams.rbegin(); it != l->streams.rend(); ++it)
        if (it->second->reader->GetSampleCount() != 0)
            return it->second->reader->GetCoveredStop();
    return l->streams.rbegin()->second->LastTime();
}

Result AlyMemStore::BuildCodecSets(std::uint32_t level, AlyStreamSettings& settings) {
    Level& l = levels_[level];
    if (l.encoderSets.empty()) {
        const QvKpw::SymbolAndTypeUpload& upload = uploads_[KindOf(level)];
        const UploadEntryArea types = upload.HasData() ? upload.DatatypeArea() : UploadEntryArea{};
        UploadTypeResolver resolver(&types);
        const std::uint32_t count = BufferCount(level);
        l.encoderSets.resize(count);
        l.decoderSets.resize(count);
        l.ruleRecords.assign(count, Cfg::Type{});
        const std::uint32_t blockLength = settings.blockCompression ? settings.samplesPerBuffer : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const Cfg::Type* rule = i < codecRules_.size() && HoldsRules(codecRules_[i]) ? &codecRules_[i] : nullptr;
            const std::vector<Cfg::Symbol>& symbols = bufferSymbols_[KindOf(level)][i];
            Result built = BuildEncoderSet(symbols.data(), symbols.size(), &resolver, rule, l.encoderSets[i],
                                           l.ruleRecords[i], 0, blockLength);
            if (!built.IsOk()) {
                l.encoderSets.clear();
                return Result::AddContext(
                    std::move(built), "Failed to build codec encoder for buffer " + std::to_string(i) + ".", QV_HERE);
            }
            built = BuildDecoderSet(symbols.data(), symbols.size(), &resolver, l.ruleRecords[i], l.decoderSets[i], 0);
            if (!built.IsOk()) {
                l.encoderSets.clear();
                return Result::AddContext(
                    std::move(built), "Failed to build codec decoder for buffer " + std::to_string(i) + ".", QV_HERE);
            }
        }
    }
    settings.encoders.clear();
    for (const auto& set : l.encoderSets)
        settings.encoders.push_back(set.get());
    return Result();
}

Result AlyMemStore::MakeStream(std::uint32_t level) {
    Level& l = levels_[level];
    AlyStreamSettings settings = settings_;
    if (const QvKpw::UploadHeader* header = uploads_[0].Header())
        std::memcpy(&settings.layout, header->digest, sizeof(GUID));
    settings.dataSize = DataSize(level);
    for (std::uint32_t n = 0; n < level; ++n) {
        settings.cycleTime = static_cast<std::int64_t>(static_cast<std::uint64_t>(settings.cycleTime) * LevelScale(0));
        settings.samplesPerBuffer = static_cast<std::uint32_t>(settings.samplesPerBuffer / LevelScale(0));
    }
    // A buffer that can hold no sample could never be completed.
    if (settings.samplesPerBuffer == 0)
        settings.samplesPerBuffer = 1;
    Result offsets = AlyInitOffsets(uploads_[KindOf(level)], settings.Offsets);
    if (!offsets.IsOk())
        return Result::AddContext(std::move(offsets), "Unable to initialize dynamic symbol offsets.", QV_HERE);

    auto stream = std::make_shared<Stream>();
    AlyStreamOptions readerOptions;
    readerOptions.Init();
    readerOptions.flags |= AlyStreamOptions::kWideDynamicInfo;
    readerOptions.Offsets = settings.Offsets;
    if (hasCodecRules_) {
        QV_TRY(BuildCodecSets(level, settings));
        for (const auto& set : l.decoderSets)
            readerOptions.decoders.push_back(set.get());
        // The codec's time slot holds each sample's own time, whatever the
        // images' first 8 bytes hold.
        readerOptions.timeFromCodec = 1;
    }
    settings.UpgradeVersion();
    // A memory stream starts empty and its reader is attached before the
    // first sample. A version 1.0 head has no sample count and takes its
    // first time stamp from the bytes after it, so an empty 1.0 stream cannot
    // be attached and no sample could ever be added; the buffers of a memory
    // stream never leave the store, so they are written as 1.1 at least.
    if (!settings.VersionAtLeast(1, 1)) {
        settings.versionMajor = 1;
        settings.versionMinor = 1;
    }

    IQvMeasBuffer* raw = BufferImpl::Create();
    if (raw == nullptr)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate memory buffer.", QV_HERE);
    stream->buffer = QvComPtr<IQvMeasBuffer>(raw);
    const std::uint64_t size = settings.MaxBufferSize64(settings.samplesPerBuffer);
    if (size > 0xFFFFFFFFu)
        return Result::FromCodeString(ErrorCode::Overflow,
                                      "A memory stream of " + std::to_string(size) + " bytes does not fit 32 bits.",
                                      QV_HERE);
    const std::int32_t status = stream->buffer->Resize(size);
    if (status < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(status),
                                   "Failed to resize buffer: " + std::to_string(status), QV_HERE);
    try {
        stream->writer = std::make_shared<AlyStreamWriter>();
    } catch (...) {
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate stream writer.", QV_HERE);
    }
    try {
        if (imageReader_)
            stream->reader = std::make_shared<AlyStreamImageReader>(readerOptions);
        else
            stream->reader = std::make_shared<AlyStreamReader>(readerOptions);
    } catch (...) {
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate stream reader.", QV_HERE);
    }
    Result attached = stream->writer->AttachBuffer(stream->buffer.Get(), 0, settings, true);
    if (!attached.IsOk())
        return Result::AddContext(std::move(attached), "Failed to reset binary writer.", QV_HERE);
    QV_TRY_ASSIGN(stream->streamBuffer, SpanOf(*stream->writer));
    stream->visibleBytes = stream->writer->GetWrittenBytes();
    Result opened = stream->reader->Attach(stream->streamBuffer.get(), 0, &readerOptions);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to reset binary writer.", QV_HERE);
    if (l.nextCoveredStart != INT64_MIN) {
        Result started = stream->writer->SetStreamStart(l.nextCoveredStart);
        if (!started.IsOk())
            return Result::AddContext(std::move(started), "Unable to continue covered range of memory file.", QV_HERE);
    }
    if (l.streams.count(kOpenStreamKey) != 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "Unable to store new analytics memory file.", QV_HERE);
    l.streams.emplace(kOpenStreamKey, stream);
    l.current = std::move(stream);
    return Result();
}

Result AlyMemStore::AddSample(std::uint32_t level, const IDataSample& sample) {
    try {
        if (level >= LevelCount() || level >= levels_.size())
            return OutOfRange(QV_HERE);
        if (openMode_ == 1)
            return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Analytics memory store is not writable.",
                                        QV_HERE);
        Level& l = levels_[level];
        if (!l.current)
            QV_TRY(MakeStream(level));
        AlyStreamWriter& writer = *l.current->writer;
        Result added = writer.AddSample(sample);
        if (!added.IsOk())
            return Result::AddContext(std::move(added), "Unable to write sample to memory file.", QV_HERE);
        if (!writer.IsFull())
            return Result();
        Result finished = writer.FinishBuffer();
        if (!finished.IsOk())
            return Result::AddContext(std::move(finished), "Unable to flush full memory file.", QV_HERE);
        const bool extension = writer.HasHeadExtension();
        if (coveredStop_ != INT64_MIN && extension && coveredStop_ > writer.GetCoveredStop()) {
            Result widened = writer.SetStreamStop(coveredStop_);
            if (!widened.IsOk())
                return Result::AddContext(std::move(widened), "Unable to widen covered range of full memory file.",
                                          QV_HERE);
        }
        // The time of the last sample, in the stream's own base.
        const std::int64_t last = writer.GetCoveredStop();
        l.nextCoveredStart = coveredStop_ != INT64_MIN && extension ? last : INT64_MIN;
        const std::int64_t key = writer.IsDcTime() ? last : AlyFileTimeToDcTime(last);
        // A stream ending where the one before ended (samples sharing one
        // time across the border) is filed after it.
        l.streams.emplace(key, l.current);
        l.streams.erase(kOpenStreamKey);
        l.current.reset();
        if (maxStreams_ != 0 && l.streams.size() > maxStreams_)
            l.streams.erase(l.streams.begin());
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyMemStore::AddSamples(std::uint32_t level, IDataReader& reader) {
    DcDataReader wrapped(reader, settings_.dcTime);
    QV_TRY(wrapped.Reset());
    DataReaderSample current(wrapped);
    for (;;) {
        ResultOr<bool> more = wrapped.Next();
        if (!more.IsOk())
            return std::move(more).TakeResult();
        if (!*more)
            return Result();
        QV_TRY(AddSample(level, current));
    }
}

Result AlyMemStore::SyncLevel(std::uint32_t level) {
    try {
        if (level >= LevelCount() || level >= levels_.size())
            return OutOfRange(QV_HERE);
        for (auto& [key, stream] : levels_[level].streams) {
            AlyStreamWriter& writer = *stream->writer;
            // A completed stream whose reader sees all of it is up to date.
            if (writer.IsFull() && stream->visibleBytes == writer.GetWrittenBytes())
                continue;
            if (!stream->streamBuffer)
                return Result::FromCodeText(ErrorCode::InvalidState, "Stream buffer is null.", QV_HERE);
            Result finished = writer.FinishBuffer();
            if (!finished.IsOk())
                return Result::AddContext(std::move(finished), "Failed to flush stream writer.", QV_HERE);
            QV_TRY_ASSIGN(std::shared_ptr<QvCppUtils::MemStreamBuf> span, SpanOf(writer));
            stream->reader->Detach();
            stream->streamBuffer = std::move(span);
            stream->visibleBytes = writer.GetWrittenBytes();
            if (writer.GetSampleCount() != 0) {
                const std::int64_t last = writer.GetCoveredStop();
                stream->visibleLastTime = writer.IsDcTime() ? last : AlyFileTimeToDcTime(last);
            }
            QV_TRY(stream->reader->Attach(stream->streamBuffer.get(), 0, nullptr));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyMemStore::WidenCoveredRange(std::int64_t time) {
    if (!IsEventBased())
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "A covered index range only applies to event based stores.", QV_HERE);
    coveredStop_ = time;
    for (std::uint32_t level = 0; level < levels_.size() && level < LevelCount(); ++level) {
        const std::shared_ptr<Stream>& current = levels_[level].current;
        if (!current || coveredStop_ == INT64_MIN || !current->writer->HasHeadExtension() ||
            current->writer->GetCoveredStop() >= coveredStop_)
            continue;
        Result r = current->writer->SetStreamStop(coveredStop_);
        if (!r.IsOk())
            return Result::AddContext(
                std::move(r), StoreText::LevelMessage("Failed to widen covered range of level ", level), QV_HERE);
    }
    return Result();
}

Result AlyMemStore::ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step,
                                IDataSink& sink, std::uint32_t includePreceding) {
    try {
        if (to < from || step == 0 || level >= LevelCount() || level >= levels_.size())
            return Result();
        auto& streams = levels_[level].streams;
        if (streams.empty())
            return Result();
        auto first = streams.lower_bound(from);
        if (first == streams.end())
            return Result();
        const bool include = includePreceding == 1;
        // The sample before from and the one after to: inside the first or
        // last stream read, that stream widens its own range; in a
        // neighbouring stream, the range reaches exactly to its last or
        // first sample and that stream is not widened.
        const Stream* exactStart = nullptr;
        const Stream* exactEnd = nullptr;
        std::int64_t edgeFrom = from;
        std::int64_t edgeTo = to;
        if (include && first != streams.begin() && first->second->reader->GetFirstTimestamp() >= from) {
            first = std::prev(first);
            edgeFrom = first->second->LastTime();
            exactStart = first->second.get();
        }
        auto last = streams.lower_bound(to);
        // Streams after the one that reaches to may start at to (samples of
        // one time that end one stream and start the next): the range ends
        // with the last of them.
        while (last != streams.end() && std::next(last) != streams.end() &&
               std::next(last)->second->reader->GetFirstTimestamp() <= to)
            ++last;
        if (last == streams.end()) {
            last = std::prev(streams.end());
        } else if (include && last->second->reader->GetFirstTimestamp() > to) {
            // The range ends before this stream (between two streams): its
            // first sample is the one after the range.
            edgeTo = last->second->reader->GetFirstTimestamp();
            exactEnd = last->second.get();
        } else if (include && to >= last->second->LastTime()) {
            auto next = std::next(last);
            if (next != streams.end()) {
                edgeTo = next->second->reader->GetFirstTimestamp();
                exactEnd = next->second.get();
                last = next;
            }
        }
        std::vector<Stream*> walk;
        for (auto it = first;; ++it) {
            walk.push_back(it->second.get());
            if (it == last)
                break;
        }
        if (step < 0)
            std::reverse(walk.begin(), walk.end());
        std::int32_t phase = 0;
        for (Stream* stream : walk) {
            ResultOr<bool> read = true;
            if (stream == exactStart || stream == exactEnd) {
                // A neighbouring stream gives one sample alone, its last
                // (before the range) or its first (after it), though more of
                // its samples, or of the streams in the range, share its time.
                const bool before = stream == exactStart;
                const std::int64_t at = before ? edgeFrom : edgeTo;
                Detail::EdgeSampleSink edgeSample(!before);
                std::int32_t edgePhase = 0;
                QV_TRY(StreamRange(*stream, at, at, 1, edgePhase, edgeSample, false));
                read = edgeSample.HandOn(step, phase, sink);
            } else {
                read = StreamRange(*stream, from, to, step, phase, sink, include);
            }
            if (!read.IsOk())
                return std::move(read).TakeResult();
            if (!*read)
                return Result();
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyMemStore::ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                                  IDataSink& sink, std::uint32_t) {
    try {
        if (count <= 0 || step == 0 || level >= LevelCount() || level >= levels_.size())
            return Result();
        auto& streams = levels_[level].streams;
        if (streams.empty())
            return Result();
        std::int32_t phase = 0;
        std::uint32_t remaining = static_cast<std::uint32_t>(count);
        auto it = streams.lower_bound(start);
        auto readOne = [&](Stream& stream) -> ResultOr<bool> {
            std::uint32_t delivered = 0;
            QV_TRY_ASSIGN(const bool more,
                          stream.reader->ForEachFrom(start, remaining, step, &phase, sink, &delivered));
            remaining = delivered >= remaining ? 0 : remaining - delivered;
            return more && remaining != 0;
        };
        if (step > 0) {
            for (; it != streams.end(); ++it) {
                QV_TRY_ASSIGN(const bool goOn, readOne(*it->second));
                if (!goOn)
                    break;
            }
            return Result();
        }
        if (it == streams.end())
            it = std::prev(streams.end());
        // A read backwards begins with the last stream that starts at or
        // before the start time.
        while (std::next(it) != streams.end() && std::next(it)->second->reader->GetFirstTimestamp() <= start)
            ++it;
        for (;;) {
            QV_TRY_ASSIGN(const bool goOn, readOne(*it->second));
            if (!goOn || it == streams.begin())
                break;
            --it;
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// ---- set-up hooks ---------------------------------------------------------------------------

Result AlyMemStore::InitDynamicSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols) {
    std::vector<Cfg::Symbol> copy = symbols;
    QV_TRY(AlyRestoreDynamicSymbols(copy, nullptr));
    return StoreImpl::InitDynamicSymbols(kind, copy);
}

Result AlyMemStore::SetSymbolUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload) {
    QV_TRY(StoreImpl::SetSymbolUpload(kind, upload));
    std::vector<std::uint32_t> offsets;
    QV_TRY(AlyInitOffsets(uploads_[KindOf(kind)], offsets));
    SetSymbolOffsets(kind, offsets);
    return Result();
}

Result AlyMemStore::SetSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols,
                               const std::vector<TypeEntryPtr>& typeEntries) {
    std::vector<Cfg::Symbol> copy = symbols;
    QV_TRY(AlyReplaceDynamicSymbols(copy, nullptr));
    QV_TRY(FixMemoryOffsets(copy));
    return StoreImpl::SetSymbols(kind, copy, typeEntries);
}

Result AlyMemStore::SetFeatureSymbols(const std::vector<FeatureSymbol>& featureSymbols) {
    QV_TRY(StoreImpl::SetFeatureSymbols(featureSymbols));
    return RestoreFeatureInputSymbols(featureSymbols_);
}

Result AlyMemStore::LoadFeatureSymbols(const QvKpw::SymbolAndTypeUpload& dataUpload,
                                       const QvKpw::SymbolAndTypeUpload& secondUpload) {
    QV_TRY(StoreImpl::LoadFeatureSymbols(dataUpload, secondUpload));
    return RestoreFeatureInputSymbols(featureSymbols_);
}

}  // namespace QvMeasSrv
