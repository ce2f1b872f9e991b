// Binary message exports: one analytics stream buffer in memory, filled
// sample by sample and read back in a time window.
#include <cstring>
#include <memory>
#include <vector>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/stream_options.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/guid.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/foundation/value_text.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/stream/dataset_samples.h"

// The message: its buffer, allocated once at its worst-case size, and the
// stream writer attached to all of it.
struct QvQuantix_MsgHandle {
    std::vector<std::uint8_t> buffer;
    QvMeasSrv::AlyStreamWriter writer;
};

namespace QvMeasSrv {

namespace {

constexpr const char* kMessageNull = "Message is null.";
constexpr const char* kResetFailed = "Failed to reset binary writer.";

// A new random id, or the caller's GUID text.
ResultOr<GUID> MessageSystemId(const char* text) {
    if (text != nullptr && text[0] != '\0')
        return GuidFromString(text, std::strlen(text));
    QV_TRY_ASSIGN(const std::string uuid, CreateUuid(false));
    return GuidFromString(uuid.c_str(), uuid.size());
}

std::int64_t ToFileTime(std::int64_t dcTime) { return ApiDcTimeToFileTime(dcTime); }

}  // namespace

}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

QVQUANTIX_API int32_t QvQuantix_MsgOpen(const QvQuantix_StreamOptions* options, const char* systemId,
                                        QvQuantix_MsgHandle** message) {
    if (!IsLibraryInitialized())
        return ReportError(ErrorCode::NotInitialized, "Library not initialized.");
    if (message == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMessageNull);
    if (options == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Options are null.");
    return GuardExport([&]() -> std::int32_t {
        AlyStreamSettings settings = StreamOptionsToSettings(*options);
        auto id = MessageSystemId(systemId);
        if (!id.IsOk())
            return ReportResult(id.GetResult());
        settings.layout = id.Value();
        const std::uint64_t size = settings.MaxBufferSize64(0);
        if (size > 0xFFFFFFFFu)
            return ReportError(ErrorCode::InvalidParameter, "Message buffer does not fit 32 bits.");
        auto handle = std::make_unique<QvQuantix_MsgHandle>();
        handle->buffer.assign(static_cast<std::size_t>(size), 0);
        const Result attached = handle->writer.Attach(
            handle->buffer.data(), static_cast<std::uint32_t>(handle->buffer.size()), settings, true);
        if (!attached.IsOk())
            return ReportResult(attached, kResetFailed);
        if (!handle->writer.IsBufferReady())
            return ReportError(ErrorCode::InvalidParameter, "Message is in invalid state.");
        *message = handle.release();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_MsgInfo(QvQuantix_MsgHandle* message, int64_t* firstTime, int64_t* lastTime,
                                        uint32_t* sampleCount, QvQuantix_StreamInfo* info) {
    if (message == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMessageNull);
    const AlyStreamWriter& writer = message->writer;
    const AlyStreamSettings& settings = writer.GetBufferSettings();
    // The writer answers in the stream's own unit; the caller gets file time.
    const auto toApi = [&](std::int64_t time) { return time != 0 && settings.dcTime ? ToFileTime(time) : time; };
    if (firstTime != nullptr)
        *firstTime = toApi(writer.GetFirstTimestamp());
    if (lastTime != nullptr)
        *lastTime = toApi(writer.GetLastTimestamp());
    if (sampleCount != nullptr)
        *sampleCount = writer.GetSampleCount();
    if (info != nullptr) {
        info->dcTime = settings.dcTime ? 1 : 0;
        info->symbolUpload = nullptr;
        info->symbolUploadSize = 0;
        info->versionMajor = settings.versionMajor;
        info->versionMinor = settings.versionMinor;
        info->dataSize = settings.dataSize;
        info->cycleTime = static_cast<std::uint32_t>(settings.cycleTime);
        info->buffersPerFile = 0;
        info->samplesPerBuffer = settings.samplesPerBuffer;
        info->compWidth = settings.CompWidth;
        info->filesInRingBuffer = 0;
    }
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_MsgClose(QvQuantix_MsgHandle* message) {
    if (message == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMessageNull);
    delete message;
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_MsgData(QvQuantix_MsgHandle* message, void* context, QvQuantix_DataCallback callback) {
    if (message == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMessageNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        const std::vector<std::uint8_t>& buffer = message->buffer;
        return callback(buffer.empty() ? nullptr : buffer.data(), static_cast<std::uint32_t>(buffer.size()), context);
    });
}

QVQUANTIX_API int32_t QvQuantix_MsgAddSample(QvQuantix_MsgHandle* message, const void* data, uint32_t size,
                                             int64_t time, int32_t mode) {
    if (message == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMessageNull);
    return GuardExport([&]() -> std::int32_t {
        AlyStreamWriter& writer = message->writer;
        if (writer.IsFull()) {
            const Result emptied = mode >= 0 ? writer.TruncateSamples(0) : writer.Reset(true);
            if (!emptied.IsOk())
                return ReportResult(emptied, kResetFailed);
        }
        const MemSample sample(data, size, time);
        const Result added = writer.AddSample(sample);
        if (!added.IsOk())
            return ReportResult(added, "Failed to add sample to binary writer.");
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_MsgForEachSample(QvQuantix_MsgHandle* message, int64_t startTime, int64_t stopTime,
                                                 uint32_t /*step*/, void* context, QvQuantix_SampleCallback callback) {
    if (message == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMessageNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        if (message->writer.GetSampleCount() == 0)
            return ApiCode::Success;
        std::vector<std::uint8_t>& buffer = message->buffer;
        QvCppUtils::MemStreamBuf stream(reinterpret_cast<char*>(buffer.data()),
                                        static_cast<std::streamsize>(buffer.size()), std::ios_base::in);
        AlyStreamOptions options;
        options.Init();
        AlyStreamImageReader reader(options);
        Result opened = reader.Attach(&stream, 0, &options);
        if (opened.IsOk())
            opened = reader.Reset();
        if (!opened.IsOk())
            return ReportResult(opened);
        for (;;) {
            auto next = reader.Next();
            // A sample that cannot be decoded is a failure of the read, not
            // its end.
            if (!next.IsOk())
                return ReportResult(next.GetResult());
            if (!next.Value())
                return ApiCode::Success;
            const std::int64_t time = ToFileTime(reader.CurrentTimestamp());
            if (time < startTime)
                continue;
            if (time > stopTime)
                return ApiCode::Success;
            const std::int32_t answer = callback(reader.CurrentData(0), reader.CurrentSize(0), time, context);
            if (answer != 0)
                return answer;
        }
    });
}

}  // extern "C"
