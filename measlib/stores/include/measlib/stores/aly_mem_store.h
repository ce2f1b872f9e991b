// The memory store: an analytics stream kept in memory. Each level holds a
// ring of memory streams, each one buffer of the analytics binary stream
// format written by an AlyStreamWriter into a measurement buffer and read
// back by a stream reader. A stream that holds its samples per buffer is
// completed and filed under the time of its last sample (streams ending at
// one time in the order they were completed); beyond maxStreams completed
// streams the oldest is dropped.
//
// Samples given to AddSample are in the stream's own time base (DC time with
// dcTime set, else file time); AddSamples takes DC time and converts. Reads,
// queries and stream keys use DC time. What was appended becomes visible to
// queries and reads at the next SyncLevel. Use through a shared pointer:
// construct, Open, IStore::Open, add, sync, read, Close. No lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measlib/foundation/com.h"
#include "measlib/foundation/guid.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/config_records.h"
#include "measlib/model/query_symbols.h"
#include "measlib/model/type_entries.h"
#include "measlib/query/meas_buffer.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stores/stream_decoders.h"
#include "measlib/stream/aly_stream_reader.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

class FeatureProvider;
class IQvUnknown;

struct AlyMemStoreOptions {
    AlyStreamSettings settings;
    bool imageReader = false;  // memory streams read as sample images
    std::uint32_t maxLevel = 0;
    GUID systemId = kZeroGuid;
    std::uint32_t levelFactor = 16;
    std::uint8_t indexModeOverride = 0;
    std::string source = "Quivane Analytics Memory Store";
    std::uint32_t maxStreams = 0;  // completed streams kept per level; 0 keeps all
    std::string systemIdAlias;
    std::vector<Cfg::QuerySymbol> symbols;
    std::vector<TypeEntryPtr> typeEntries;
    std::vector<Cfg::Type> codecRules;  // one per data buffer; empty: no codec compression
    std::vector<LevelWindow> levelWindows;

    static void Init(AlyMemStoreOptions& options, bool dcTime);
};

class AlyMemStore : public Detail::StoreImpl {
  public:
    // One memory stream.
    struct Stream {
        QvComPtr<IQvMeasBuffer> buffer;
        std::shared_ptr<AlyBaseReader> reader;
        std::shared_ptr<AlyStreamWriter> writer;
        std::shared_ptr<QvCppUtils::MemStreamBuf> streamBuffer;
        // Bytes of the stream the reader sees.
        std::uint64_t visibleBytes = 0;
        // DC time of the last sample the reader sees, as the writer took it
        // (the reader's head estimates it where the codec carries the
        // times); INT64_MIN before the first sync of a sample.
        std::int64_t visibleLastTime = INT64_MIN;
        std::int64_t LastTime() const {
            return visibleLastTime != INT64_MIN ? visibleLastTime : reader->GetLastTimestamp();
        }
    };

    struct Level {
        std::shared_ptr<Stream> current;
        std::multimap<std::int64_t, std::shared_ptr<Stream>> streams;
        std::int64_t nextCoveredStart = INT64_MIN;
        std::vector<std::unique_ptr<CodecEncoderSet>> encoderSets;
        DecoderSetList decoderSets;
        std::vector<Cfg::Type> ruleRecords;
    };

    static constexpr std::int64_t kOpenStreamKey = INT64_MAX;

    AlyMemStore();
    ~AlyMemStore() override;

    using StoreImpl::Open;
    Result Open(const AlyMemStoreOptions& options, FeatureProvider* featureProvider, IQvUnknown* objectHost);

    const AlyStreamSettings& Settings() const noexcept { return settings_; }
    std::uint32_t StreamCount(std::uint32_t level) const;

    // ---- IStore ----------------------------------------------------------------------
    Result OpenLevel(std::uint32_t level) override;
    Result CloseLevel(std::uint32_t level) override;
    Result SyncLevel(std::uint32_t level) override;
    bool IsReadable() override { return true; }
    bool IsWritable() override { return openMode_ != 1; }
    bool IsEventBased() override { return settings_.IsEventBased(); }
    QvMeasSrv::IndexMode IndexMode() override;
    bool HasLevelData(std::uint32_t) override { return true; }
    bool IsLevelReaderOpen(std::uint32_t level) override;
    std::uint32_t SampleCount(std::uint32_t level) override;
    std::int64_t GetLastTime(std::uint32_t level) override;
    std::int64_t GetFirstTime(std::uint32_t level) override;
    std::int64_t GetCoveredStart(std::uint32_t level) override;
    std::int64_t GetCoveredStop(std::uint32_t level) override;
    Result WidenCoveredRange(std::int64_t time) override;
    Result AddSample(std::uint32_t level, const IDataSample& sample) override;
    Result AddSamples(std::uint32_t level, IDataReader& reader) override;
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
    Result MakeStream(std::uint32_t level);
    Result BuildCodecSets(std::uint32_t level, AlyStreamSettings& settings);
    const Level* LevelAt(std::uint32_t level) const;

    GUID systemId_ = kZeroGuid;
    bool hasCodecRules_ = false;
    bool imageReader_ = false;
    std::uint32_t openMode_ = 2;
    std::string systemIdAlias_;
    std::uint32_t maxStreams_ = 0;
    AlyStreamSettings settings_;
    std::uint8_t indexModeOverride_ = 0;
    std::int64_t coveredStop_ = INT64_MIN;
    std::vector<Cfg::Type> codecRules_;
    std::vector<Level> levels_;
};

}  // namespace QvMeasSrv
