// The analytics format's writer: one analytics stream into one folder, as
// the symbol upload "Analytics.qsx", the stream description "Analytics.qdx"
// and rotating binary data files "Analytics-<UTC time of the first
// sample>.qbx". The rotation, the ring and the order of writing are the file
// writer base's; this class supplies the stream format through the hooks,
// delegating the binary stream to an AlyStreamWriter.
//
// Calling order: construct, PrepareBuffer, then either Open,
// WriteSymbolUpload and WriteDescription (a new stream) or OpenAppend (a
// folder that holds a stream), then the base's sample operations, Flush and
// Close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/time_zone.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/type_entries.h"
#include "measlib/stores/file_writer_base.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

inline constexpr const char* kAlyDescriptionFileName = "Analytics.qdx";
inline constexpr const char* kAlyUploadFileName = "Analytics.qsx";
inline constexpr const char* kAlyDataFileExtension = ".qbx";

struct AlyFileWriterOptions {
    AlyStreamSettings settings;
    // 1 (Increasing): data files named after the UTC time of their first
    // sample; any other value: after the decimal index.
    std::uint8_t indexMode = 1;
    GUID systemId = kZeroGuid;
    std::string source = "Quivane Analytics File Writer";
    std::string systemIdAlias;
    std::uint32_t buffersPerFile = 0;  // 0 acts as 1
    std::uint32_t filesInRing = 0;     // 0 keeps every file
    TimeZoneInfo timeZone{};           // probed from the local zone when its names are empty
    std::uint32_t useMemoryMap = 0;    // 1: memory-mapped data files
    std::uint64_t mapChunkSize = 0x4000000;

    // The defaults; the flag selects nanoseconds (DC time) for the settings.
    static void Init(AlyFileWriterOptions& options, bool nanoseconds);
};

class AlyFileWriter : public AlyFileWriterBase {
  public:
    AlyFileWriter();
    ~AlyFileWriter() override;

    // A fresh stream buffer object attached with the current settings.
    Result PrepareBuffer();
    Result Open(const std::string& path, const AlyFileWriterOptions& options);
    // Continues the stream the folder holds: settings from its data files
    // and description, its data files registered in the ring.
    Result OpenAppend(const std::string& path);
    // Writes "Analytics.qsx"; the image size must match the stream's data size.
    Result WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload);
    Result WriteSymbols(const std::vector<Cfg::Symbol>& symbols, const std::vector<TypeEntryPtr>& types);
    Result ReadSymbolUpload(QvKpw::SymbolAndTypeUpload& upload);
    Result ReadSymbols(std::vector<Cfg::Symbol>& symbols, std::vector<TypeEntryPtr>& types);
    std::string DescriptionPath() const;
    // Writes "Analytics.qdx" from the settings, the writer's texts, the
    // properties (description keys among them are not copied) and, when
    // given, "level", "blockSize", "blockCompression", "fmtVersion",
    // "utcTimeOffs" and "indexMode" of a base description.
    Result WriteDescription(const Cfg::PropertyList& properties, const AlyStreamDesc* base);

    // Hours east of UTC of the writer's time zone (daylight saving included
    // while in effect).
    float UtcTimeOffset() const;
    std::uint8_t IndexMode() const noexcept { return indexMode_; }
    std::uint32_t SettingsDataSize() const noexcept { return settings_.dataSize; }
    const std::string& Source() const noexcept { return source_; }
    const AlyStreamSettings& Settings() const noexcept { return settings_; }
    const AlyStreamWriter& Stream() const noexcept { return stream_; }

    // ---- hooks of the base ---------------------------------------------------------------
    Result WriteSamples(IDataReader& reader, FileDeleter* deleter) override;
    std::string DataFileExtension() override { return kAlyDataFileExtension; }
    std::string DataFileName(std::int64_t firstIndex) override;
    Result AppendSample(const IDataSample& sample) override;
    ResultOr<bool> AppendImageSample(const IDataImageSample& sample) override;
    bool AppendPlainImage(const void* image, std::uint32_t size, std::int64_t index) override {
        return stream_.AppendPlainImage(image, size, index);
    }
    Result FinishBuffer() override { return stream_.FinishBuffer(); }
    bool IsBufferFull() override { return stream_.IsFull(); }
    Result ResetStream(std::uint32_t flag) override;
    Result ClearBuffer() override { return stream_.TruncateSamples(0); }
    std::uint32_t BufferSampleCount() override { return stream_.GetSampleCount(); }
    std::uint32_t BufferCapacity() override { return stream_.GetSampleCapacity(); }
    std::int64_t BufferFirstIndex() override;
    std::int64_t BufferLastIndex() override;
    bool IndexIsDcTime() override { return settings_.dcTime; }
    const std::uint8_t* BufferData() override;
    std::uint64_t BufferSize() override;
    std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() override;
    std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() override;
    std::uint32_t DataSize() override { return settings_.dataSize; }
    std::uint64_t CycleTime() override { return static_cast<std::uint64_t>(settings_.cycleTime); }
    Result SetCoveredStart(std::int64_t index) override { return stream_.SetStreamStart(index); }
    Result SetCoveredStop(std::int64_t index) override { return stream_.SetStreamStop(index); }
    bool CarriesCoveredInterval() override { return stream_.HasHeadExtension(); }
    std::uint32_t HeaderRegionSize() override { return 68; }
    bool TruncateOnSync() override { return false; }

  private:
    Result OpenFolder(const std::string& path);
    Result AttachBuffer(const char* failureText);
    Result ScanDataFiles(const std::string& folder, AlyStreamSettings& settings, bool& codec);

    GUID systemId_ = kZeroGuid;
    std::string source_;
    std::string systemIdAlias_;
    TimeZoneInfo timeZone_{};
    AlyStreamSettings settings_;
    AlyStreamWriter stream_;
    std::vector<std::unique_ptr<CodecEncoderSet>> encoders_;
    std::vector<std::uint8_t> header_;
};

}  // namespace QvMeasSrv
