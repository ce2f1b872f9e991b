#include "internal_writer_internal.h"

#include <string>

#include "measlib/api/stream_options.h"
#include "measlib/codecs/codec_setup.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_properties.h"

namespace QvMeasSrv::Detail {

AlyStreamSettings InternalWriterSettings(const QvQuantix_InternalWriterOptions& options) {
    AlyStreamSettings settings;
    settings.Init(false);
    settings.dcTime = options.DcTime != 0;
    settings.SampleTimeStamp = options.SampleTimestamps != 0;
    settings.samplesPerBuffer = options.SamplesPerBuffer;
    settings.dataSize = options.DataSize;
    settings.cycleTime = options.CycleTime;
    settings.versionMajor = 1;
    settings.versionMinor = 4;
    settings.blockCompression = true;
    settings.blockCompressionMethod = options.BlockCompression <= 1 ? options.BlockCompression : 2;
    return settings;
}

Result StreamEncoders::Build(AlyStreamSettings& settings, QvKpw::SymbolAndTypeUpload& upload) {
    sets.clear();
    rules.clear();
    return SetupCodecEncoders(settings, upload, sets, rules, {});
}

void PendingSample::Init(std::uint32_t bufferCount) {
    count_ = bufferCount;
    spans_.assign(bufferCount, SampleSpan{});
    copies_.assign(bufferCount, {});
    added_.assign(bufferCount, 0);
    pending_ = false;
    time_ = 0;
}

void PendingSample::Store(std::uint32_t index, const void* data, std::uint32_t size, std::int64_t time) {
    std::vector<std::uint8_t>& copy = copies_[index];
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    copy.assign(bytes, bytes + size);
    spans_[index] = SampleSpan{size, copy.data()};
    added_[index] = 1;
    pending_ = true;
    time_ = time;
}

void PendingSample::Drop() noexcept {
    pending_ = false;
    time_ = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
        spans_[i] = SampleSpan{};
        copies_[i].clear();
        added_[i] = 0;
    }
}

Result PendingSample::CheckComplete() const {
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (added_[i] == 0)
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "Missing buffer index " + std::to_string(i) + " for commit.");
    }
    return Result();
}

Result CheckPendingBuffer(const PendingSample& pending, std::uint32_t index, const void* data) {
    if (data == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Sample data is null.");
    if (pending.BufferCount() == 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "Writer has no buffer indices configured.");
    if (index >= pending.BufferCount())
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Buffer index " + std::to_string(index) + " out of range (max " +
                                          std::to_string(pending.BufferCount() - 1) + ").");
    return Result();
}

Result NoPendingSample() { return Result::FromCodeText(ErrorCode::InvalidState, "No pending sample to commit."); }

ResultOr<QvKpw::SymbolAndTypeUpload> CopyInternalUpload(const void* data, std::uint32_t size) {
    if (data == nullptr || size == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol data is null or empty.");
    return CopyCallerUpload(data, size);
}

std::int32_t FileReaderInfo(AlyFileReaderBase& reader, std::uint32_t sampleSize, int64_t* firstTime, int64_t* lastTime,
                            uint32_t* sampleCount, uint32_t* sampleSizeOut, uint32_t* bufferCount) {
    if (firstTime != nullptr)
        *firstTime = reader.FileCount() != 0 ? reader.FirstTime() : 0;
    if (lastTime != nullptr)
        *lastTime = reader.FileCount() != 0 ? reader.LastTime() : 0;
    if (sampleCount != nullptr)
        *sampleCount = reader.TotalSampleCount();
    if (sampleSizeOut != nullptr)
        *sampleSizeOut = sampleSize;
    if (bufferCount != nullptr)
        *bufferCount = reader.SourceCount();
    return ApiCode::Success;
}

std::int32_t FileReaderMoveNext(AlyFileReaderBase& reader, uint8_t* hasMore) {
    ResultOr<bool> next = reader.Next();
    if (!next.IsOk())
        return ReportResult(next.GetResult());
    *hasMore = next.Value() ? 1 : 0;
    return ApiCode::Success;
}

void FileReaderSampleOfFile(AlyFileReaderBase& reader, uint32_t bufferIndex, const void** data, uint32_t* size,
                            int64_t* time) {
    *data = reader.CurrentData(bufferIndex);
    *size = *data != nullptr ? reader.CurrentSize(bufferIndex) : 0;
    if (time != nullptr)
        *time = reader.CurrentTimestamp();
}

ResultOr<ImageLayout> LayoutOf(const QvKpw::SymbolAndTypeUpload& upload, std::uint32_t dataSize) {
    ImageLayout layout;
    QV_TRY_ASSIGN(const std::uint32_t recorded, UploadImageDataSize(upload, &layout.symbols));
    if (layout.symbols.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload contains no symbols.");
    std::uint64_t packed = 0;
    for (const Cfg::Symbol& s : layout.symbols)
        packed += s.Size;
    if (packed > 0x40000000u)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload describes a too large sample image.");
    if (dataSize != 0 && dataSize == recorded && dataSize != packed) {
        for (Cfg::Symbol& s : layout.symbols)
            s.IndexOffset = SymbolByteOffset(s);
        layout.size = recorded;
        return layout;
    }
    if (dataSize != 0 && dataSize != packed)
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Data size " + std::to_string(dataSize) +
                                          " matches neither the symbol offsets of the upload (" +
                                          std::to_string(recorded) + " bytes) nor its symbols back to back (" +
                                          std::to_string(packed) + " bytes).");
    std::uint32_t offset = 0;
    for (Cfg::Symbol& s : layout.symbols) {
        s.IndexOffset = offset;
        offset += s.Size;
    }
    layout.size = offset;
    return layout;
}

Result CheckSampleSize(std::uint32_t size, std::uint32_t expected) {
    if (size != expected)
        return Result::FromCodeString(ErrorCode::InvalidParameter, "Sample data of " + std::to_string(size) +
                                                                       " bytes does not match the sample image of " +
                                                                       std::to_string(expected) + " bytes.");
    return Result();
}

}  // namespace QvMeasSrv::Detail
