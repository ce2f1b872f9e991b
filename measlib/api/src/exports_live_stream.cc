// Live analytics stream exports: a stream published to or read from an MQTT
// broker, sample by sample, as whole binary messages, or in the background.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "measlib/alymqtt/aly_mqtt_json_reader.h"
#include "measlib/alymqtt/aly_mqtt_json_writer.h"
#include "measlib/alymqtt/aly_mqtt_reader.h"
#include "measlib/alymqtt/aly_mqtt_sp_reader.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/alymqtt/aly_mqtt_writer.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/iot_options.h"
#include "measlib/api/stream_options.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/processes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/foundation/value_text.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/dataset_samples.h"
#include "stream_handle_internal.h"

namespace QvMeasSrv {
namespace {

constexpr const char* kStreamNull = "Live stream is null.";
constexpr const char* kCallbackNull = "Callback is null.";
constexpr const char* kNotReadable = "Stream is not readable.";
constexpr const char* kNotWritable = "Stream is not writable.";
constexpr std::int32_t kCallbackCancel = 4;

// The largest sample image a read prepares for, whatever the broker's
// upload declares.
constexpr std::uint32_t kMaxLiveSampleSize = 64u << 20;

// Hands every received sample to the caller's callback.
class LiveStreamSampleFunction final : public IDataSink {
  public:
    LiveStreamSampleFunction(bool dcTime, void* context, std::uint32_t size, QvQuantix_StreamSampleCallback callback)
        : dcTime_(dcTime), context_(context), buffer_(size, 0), callback_(callback) {}

    ResultOr<bool> Write(const IDataSample& sample) override {
        std::int64_t time = INT64_MIN;
        std::uint32_t size = static_cast<std::uint32_t>(buffer_.size());
        const Result read = sample.Read(buffer_.data(), size, &time, 0);
        if (!read.IsOk()) {
            if (read.Code() != 0x8004)
                return read;
            size = 0;
            time = 0;
        }
        if (!dcTime_)
            time = ApiDcTimeToFileTime(time);
        const std::int32_t answer = callback_(buffer_.data(), size, time, context_);
        if (answer == 0)
            return true;
        if (answer == kCallbackCancel)
            result = Result::FromCodeText(ErrorCode::Canceled, "Stream was canceled by the caller.");
        return false;
    }

    Result result;

  private:
    bool dcTime_;
    void* context_;
    std::vector<std::uint8_t> buffer_;
    QvQuantix_StreamSampleCallback callback_;
};

// A stream's latched read error, or success when there is no reader.
template <class Reader>
std::int32_t CheckReader(Reader* reader) {
    if (reader == nullptr)
        return ApiCode::Success;
    const Result r = reader->GetError(true);
    return r.IsOk() ? ApiCode::Success : ReportResult(r);
}

// Clock information of a stream: no offset, and the time zone's standard name.
std::int32_t ReportClockInfo(const TimeZoneInfo& zone, int64_t* clockOffset, void* context,
                             QvQuantix_KeyValueCallback callback) {
    if (clockOffset != nullptr)
        *clockOffset = 0;
    if (callback == nullptr)
        return ApiCode::Success;
    const std::string name(zone.standardName, strnlen(zone.standardName, sizeof(zone.standardName)));
    return callback("ClockTimezone", name.c_str(), context);
}

}  // namespace
}  // namespace QvMeasSrv

struct QvQuantix_LiveStreamHandle {
    std::uint8_t format = 0;
    std::uint32_t timeout = 0;
    std::uint32_t dataTimeout = 0;
    std::unique_ptr<QvMeasSrv::LiveStreamSampleFunction> sink;
    std::unique_ptr<QvMeasSrv::AlyMqttWriter> writer;
    std::unique_ptr<QvMeasSrv::AlyMqttReader> reader;

    ~QvQuantix_LiveStreamHandle() {
        // The reader goes first: a background read must end before its
        // sink is freed.
        reader.reset();
        writer.reset();
        sink.reset();
    }
};

struct QvQuantix_HistStreamHandle {
    std::uint32_t timeout = 0;
    std::uint32_t dataTimeout = 0;
    std::unique_ptr<QvMeasSrv::LiveStreamSampleFunction> sink;
    std::unique_ptr<QvMeasSrv::AlyMqttSPReader> reader;

    ~QvQuantix_HistStreamHandle() {
        reader.reset();
        sink.reset();
    }
};

namespace QvMeasSrv {
namespace {

constexpr const char* kHistNull = "Historical stream is null.";

// A GUID text (36 characters, or 38 with braces); empty gives all zero.
ResultOr<GUID> OptionalGuid(const char* text, const char* message) {
    if (text == nullptr || text[0] == '\0')
        return GUID{};
    const std::size_t length = std::strlen(text);
    if (length == 36 || (length == 38 && text[0] == '{' && text[37] == '}')) {
        auto id = GuidFromString(text, length);
        if (id.IsOk())
            return id;
    }
    return Result::FromCodeText(0x70E, message);
}

// The symbols an upload names, in entry order.
ResultOr<std::vector<Cfg::Symbol>> SelectedSymbols(const void* data) {
    std::vector<Cfg::Symbol> out;
    if (data == nullptr)
        return out;
    QvKpw::UploadHeader head;
    std::memcpy(&head, data, sizeof head);
    if (head.headerSize < QvKpw::kUploadHeaderSize || head.symbolCount == 0 || head.symbolLength == 0)
        return out;
    UploadAreaWalker walker(static_cast<const std::uint8_t*>(data) + head.headerSize, head.symbolLength);
    for (std::uint32_t left = head.symbolCount; left > 0; --left) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(raw);
        SymbolEntryLayout layout;
        std::uint32_t length = 0;
        std::memcpy(&length, raw, sizeof length);
        if (length < sizeof(KpwSymbolEntry) || !LayoutSymbolEntry(entry, layout))
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol selection contains an invalid entry.");
        if ((entry->indexOffset & 0x40000000u) != 0)
            return Result::FromCodeText(0x70E, "Bitoffsets are not supported.");
        Cfg::Symbol symbol;
        symbol.Name = std::string(EntryText(raw, layout.name, entry->nameLength));
        symbol.TypeName = std::string(EntryText(raw, layout.type, entry->typeLength));
        symbol.Size = entry->size;
        symbol.IndexGroup = entry->indexGroup;
        symbol.IndexOffset = entry->indexOffset & 0xFFFFFF;
        out.push_back(std::move(symbol));
    }
    return out;
}

std::int64_t FileToDcTime(std::int64_t fileTime) {
    return fileTime == 0 ? 0 : (fileTime - kDcTimeFileTimeOffset) * 100;
}

// Rebuilds the sink of a read over the handle's reader for samples of the
// given size; refused while a read runs (its sink in use).
template <class Handle, class SizeOf>
std::int32_t PrepareRead(Handle* stream, const char* nullMessage, void* context,
                         QvQuantix_StreamSampleCallback callback, SizeOf&& sampleSize) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, nullMessage);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kCallbackNull);
    if (stream->reader == nullptr)
        return ReportError(ErrorCode::AccessNotPermitted, kNotReadable);
    if (!stream->reader->IsIdle())
        return ReportError(0x708, "Read is still in progress.");
    const std::uint32_t size = sampleSize(*stream->reader);
    if (size > kMaxLiveSampleSize)
        return ReportError(ErrorCode::InvalidParameter, "Sample size of the stream is too large.");
    stream->sink =
        std::make_unique<LiveStreamSampleFunction>(stream->reader->StreamDescriptionValue(), context, size, callback);
    return ApiCode::Success;
}

// The samples of a live stream carry the stream's whole image (its data
// size, padding included), which may exceed what the symbols add up to.
std::uint32_t LiveSampleSize(AlyMqttReader& reader) {
    std::uint32_t size = UploadSampleSize(reader.SymbolUpload());
    const std::int32_t dataSize = reader.StreamDescription().dataSize;
    if (dataSize > 0 && static_cast<std::uint32_t>(dataSize) > size)
        size = static_cast<std::uint32_t>(dataSize);
    return size;
}

std::uint32_t HistSampleSize(AlyMqttSPReader& reader) { return reader.SampleSize(); }

// Starts a read into the handle's fresh sink: in the background, or (wait)
// until the reader's data wait ends. `what` names the stream in messages.
template <class Handle>
std::int32_t StartRead(Handle& stream, bool wait, const char* what) {
    const std::string beginFailed =
        std::string(wait ? "Failed to read data from " : "Failed to begin reading data from ") + what + ".";
    Result r = stream.reader->BeginRead(stream.sink.get(), stream.timeout);
    if (!r.IsOk())
        return ReportResult(r, beginFailed);
    if (wait) {
        r = stream.reader->WaitData(stream.dataTimeout);
        if (!r.IsOk())
            return ReportResult(r, std::string("Failed to wait for data from ") + what + ".");
    }
    r = stream.reader->GetError(true);
    if (!r.IsOk())
        return ReportResult(r, beginFailed);
    return stream.sink->result.IsOk() ? ApiCode::Success : ReportResult(stream.sink->result);
}

template <class Handle, class SizeOf>
std::int32_t Read(Handle* stream, const char* nullMessage, void* context, QvQuantix_StreamSampleCallback callback,
                  SizeOf&& sampleSize, bool wait, const char* what) {
    return GuardExport([&]() -> std::int32_t {
        const std::int32_t prepared = PrepareRead(stream, nullMessage, context, callback, sampleSize);
        if (prepared != ApiCode::Success)
            return prepared;
        return StartRead(*stream, wait, what);
    });
}

// The symbol upload of the handle's reader, handed to the callback.
template <class Handle>
std::int32_t AnswerSymbols(Handle* stream, const char* nullMessage, void* context, QvQuantix_UploadCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, nullMessage);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kCallbackNull);
    if (stream->reader == nullptr)
        return ReportError(ErrorCode::AccessNotPermitted, kNotReadable);
    return GuardExport([&]() -> std::int32_t {
        const QvKpw::SymbolAndTypeUpload upload = stream->reader->SymbolUpload();
        return callback(upload.Data(), upload.HasData() ? upload.TotalLength() : 0, context);
    });
}

// Ends the read of the handle's reader; `failure` goes in front of an error.
template <class Handle>
std::int32_t StopRead(Handle* stream, const char* nullMessage, const char* failure) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, nullMessage);
    if (stream->reader == nullptr)
        return ReportError(ErrorCode::AccessNotPermitted, kNotReadable);
    return GuardExport([&]() -> std::int32_t {
        const Result r = stream->reader->EndRead();
        if (!r.IsOk())
            return ReportResult(r, failure);
        return ApiCode::Success;
    });
}

}  // namespace
}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

QVQUANTIX_API int32_t QvQuantix_LiveStreamOpen(const QvQuantix_StreamOptions* streamOptions,
                                               const QvQuantix_LiveStreamOptions* liveOptions,
                                               const QvQuantix_IotOptions* mqttOptions, int32_t mode,
                                               QvQuantix_LiveStreamHandle** stream) {
    if (!IsLibraryInitialized())
        return ReportError(ErrorCode::NotInitialized, "Library is not initialized.");
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kStreamNull);
    if (mqttOptions == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Mqtt options are null.");
    if (liveOptions == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Live stream options are null.");
    const bool reading = mode == 1;
    if (!reading) {
        if (streamOptions == nullptr)
            return ReportError(ErrorCode::InvalidParameter, "Iot options are null.");
        if (streamOptions->symbolUpload == nullptr || streamOptions->symbolUploadSize < 64)
            return ReportError(ErrorCode::InvalidParameter, "No symbol upload is provided.");
    }
    return GuardExport([&]() -> std::int32_t {
        auto handle = std::make_unique<QvQuantix_LiveStreamHandle>();
        handle->format = liveOptions->format;
        handle->timeout = liveOptions->timeout;
        handle->dataTimeout = liveOptions->dataTimeout;
        const MqttConfig config = IotOptionsToMqttConfig(*mqttOptions);
        if (reading) {
            Result r;
            if (handle->format == 1) {
                auto json = std::make_unique<AlyMqttJsonReader>();
                r = json->Init(config, "Timestamp");
                handle->reader = std::move(json);
            } else {
                handle->reader = std::make_unique<AlyMqttReader>();
                r = handle->reader->Init(config);
            }
            if (!r.IsOk())
                return ReportResult(r, "Failed to initialize mqtt live stream.");
            r = handle->reader->Connect(handle->timeout);
            if (!r.IsOk())
                return ReportResult(r, "Failed to connect mqtt live stream.");
        } else {
            AlyMqttWriterOptions options;
            options.Settings = StreamOptionsToSettings(*streamOptions);
            options.Mqtt = config;
            options.StreamDescription = liveOptions->streamText != nullptr ? liveOptions->streamText : "";
            if (liveOptions->systemId != nullptr && liveOptions->systemId[0] != '\0') {
                auto id = GuidFromString(liveOptions->systemId, std::strlen(liveOptions->systemId));
                if (!id.IsOk())
                    return ReportResult(id.GetResult());
                options.SystemId = id.Value();
            } else {
                options.SystemId = GetSystemId();
            }
            if (liveOptions->systemIdAlias != nullptr && liveOptions->systemIdAlias[0] != '\0') {
                options.SystemIdAlias = liveOptions->systemIdAlias;
            } else {
                auto host = GetHostName();
                if (host.IsOk())
                    options.SystemIdAlias = host.Value();
            }
            options.Upload.Assign(const_cast<void*>(streamOptions->symbolUpload), streamOptions->symbolUploadSize,
                                  false);
            const QvKpw::UploadHeader* header = options.Upload.Header();
            if (header == nullptr || header->symbolCount == 0 || header->symbolLength == 0)
                return ReportError(ErrorCode::InvalidParameter, "Symbol upload contains no symbols.");
            if (header->datatypeCount == 0 || header->datatypeLength == 0)
                return ReportError(ErrorCode::InvalidParameter, "Symbol upload contains no data types.");
            if (handle->format == 1) {
                auto json = std::make_unique<AlyMqttJsonWriter>();
                const Result r = json->Init(options);
                handle->writer = std::move(json);
                if (!r.IsOk())
                    return ReportResult(r, "Failed to initialize live stream.");
            } else {
                handle->writer = std::make_unique<AlyMqttWriter>();
                const Result r = handle->writer->Init(options);
                if (!r.IsOk())
                    return ReportResult(r, "Failed to initialize live stream.");
            }
            const Result r = handle->writer->Start(handle->timeout);
            if (!r.IsOk())
                return ReportResult(r, "Failed to connect mqtt live stream.");
        }
        *stream = handle.release();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamSymbols(QvQuantix_LiveStreamHandle* stream, void* context,
                                                  QvQuantix_UploadCallback callback) {
    return AnswerSymbols(stream, kStreamNull, context, callback);
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamClose(QvQuantix_LiveStreamHandle* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kStreamNull);
    return GuardExport([&]() -> std::int32_t {
        // A running read ends before the stream goes.
        if (stream->reader != nullptr && !stream->reader->IsIdle())
            (void)stream->reader->EndRead();
        Result r;
        if (stream->writer != nullptr)
            r = stream->writer->Stop(stream->timeout);
        else if (stream->reader != nullptr)
            r = stream->reader->Disconnect(stream->timeout);
        // A stream whose disconnect failed is still released: the caller
        // could never close it otherwise. The failure is reported.
        delete stream;
        if (!r.IsOk())
            return ReportResult(r, "Failed to disconnect live stream.");
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamCheck(QvQuantix_LiveStreamHandle* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kStreamNull);
    return GuardExport([&]() -> std::int32_t { return CheckReader(stream->reader.get()); });
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamGetClockInfo(QvQuantix_LiveStreamHandle* stream, int64_t* clockOffset,
                                                       void* context, QvQuantix_KeyValueCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kStreamNull);
    return GuardExport([&]() -> std::int32_t {
        TimeZoneInfo zone{};
        if (stream->reader != nullptr)
            zone = stream->reader->StreamDescription().timeZoneInfo;
        else if (stream->writer != nullptr)
            zone = stream->writer->GetClockInfo();
        return ReportClockInfo(zone, clockOffset, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamAddSample(QvQuantix_LiveStreamHandle* stream, const void* data, uint32_t size,
                                                    int64_t time) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kStreamNull);
    if (data == nullptr || size == 0)
        return ReportError(ErrorCode::InvalidParameter, "Invalid sample data.");
    if (stream->writer == nullptr)
        return ReportError(ErrorCode::AccessNotPermitted, kNotWritable);
    return GuardExport([&]() -> std::int32_t {
        const Result r = stream->writer->AddSample(MemSample(data, size, time), stream->timeout);
        return r.IsOk() ? ApiCode::Success : ReportResult(r, "Failed to add sample to live stream.");
    });
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamAddMsg(QvQuantix_LiveStreamHandle* stream, const void* data, uint32_t size) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kStreamNull);
    if (data == nullptr || size == 0)
        return ReportError(ErrorCode::InvalidParameter, "Invalid message data.");
    if (stream->writer == nullptr)
        return ReportError(ErrorCode::AccessNotPermitted, kNotWritable);
    return GuardExport([&]() -> std::int32_t {
        QvCppUtils::MemStreamBuf buffer(static_cast<char*>(const_cast<void*>(data)), size, std::ios_base::in);
        AlyStreamOptions options;
        options.Init();
        AlyStreamImageReader reader(options);
        Result r = reader.Attach(&buffer, 0, &options);
        if (!r.IsOk())
            return ReportResult(r);
        if (!reader.AlyReaderIsAttached())
            return ReportError(ErrorCode::InvalidFormat, "Failed to parse input message.");
        r = Detail::CheckMessageComplete(reader);
        if (!r.IsOk())
            return ReportResult(r);
        // The message's samples carry DC time; the writer takes times in the
        // unit of its stream settings.
        const bool dcTime = stream->writer->Settings().dcTime;
        for (;;) {
            auto more = reader.Next();
            if (!more.IsOk())
                return ReportResult(more.GetResult());
            if (!more.Value())
                return ApiCode::Success;
            const std::int64_t dc = reader.CurrentTimestamp();
            const std::int64_t time = dcTime ? dc : ApiDcTimeToFileTime(dc);
            r = stream->writer->AddSample(MemSample(reader.CurrentData(0), reader.CurrentSize(0), time),
                                          stream->timeout);
            if (!r.IsOk())
                return ReportResult(r, "Failed to add sample to live stream.");
        }
    });
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamBeginRead(QvQuantix_LiveStreamHandle* stream, void* context,
                                                    QvQuantix_StreamSampleCallback callback) {
    return Read(stream, kStreamNull, context, callback, LiveSampleSize, false, "live stream");
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamRead(QvQuantix_LiveStreamHandle* stream, void* context,
                                               QvQuantix_StreamSampleCallback callback) {
    return Read(stream, kStreamNull, context, callback, LiveSampleSize, true, "live stream");
}

QVQUANTIX_API int32_t QvQuantix_LiveStreamEndRead(QvQuantix_LiveStreamHandle* stream) {
    return StopRead(stream, kStreamNull, "Failed to stop reading data from live stream.");
}

QVQUANTIX_API int32_t QvQuantix_HistStreamOpen(const void*, const QvQuantix_HistStreamOptions* histOptions,
                                               const QvQuantix_IotOptions* mqttOptions,
                                               QvQuantix_HistStreamHandle** stream) {
    if (!IsLibraryInitialized())
        return ReportError(ErrorCode::NotInitialized, "Library not initialized.");
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kHistNull);
    if (mqttOptions == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Mqtt options are null.");
    if (histOptions == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Stream options are null.");
    return GuardExport([&]() -> std::int32_t {
        auto handle = std::make_unique<QvQuantix_HistStreamHandle>();
        handle->timeout = histOptions->timeout;
        handle->dataTimeout = histOptions->dataTimeout;
        const MqttConfig config = IotOptionsToMqttConfig(*mqttOptions);
        AlyMqttSPReaderOptions request;
        request.MaxSamplesPerFrame = histOptions->maxSamplesPerFrame;
        request.MaxFrameSize = histOptions->maxFrameSize;
        request.MaxFrameOverflow = histOptions->maxFrameOverflow;
        request.StartTime = FileToDcTime(histOptions->startTime);
        request.EndTime = FileToDcTime(histOptions->endTime);
        auto layout = OptionalGuid(histOptions->layout, "Layout contains no valid guid.");
        if (!layout.IsOk())
            return ReportResult(layout.GetResult());
        request.Layout = layout.Value();
        auto origin = OptionalGuid(histOptions->originSystemId, "OriginSystemId contains no valid guid.");
        if (!origin.IsOk())
            return ReportResult(origin.GetResult());
        request.OriginSystemId = origin.Value();
        request.OriginStreamTopic = histOptions->streamTopic != nullptr ? histOptions->streamTopic : "";
        request.StreamAlias = histOptions->streamAlias != nullptr ? histOptions->streamAlias : "";
        auto symbols = SelectedSymbols(histOptions->symbols);
        if (!symbols.IsOk())
            return ReportResult(symbols.GetResult());
        request.Symbols = std::move(symbols).Value();
        handle->reader = std::make_unique<AlyMqttSPReader>();
        Result r = handle->reader->Init(config, request);
        if (!r.IsOk())
            return ReportResult(r, "Failed to initialize mqtt historical stream.");
        r = handle->reader->Connect(handle->timeout);
        if (!r.IsOk())
            return ReportResult(r, "Failed to connect mqtt historical stream.");
        *stream = handle.release();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_HistStreamSymbols(QvQuantix_HistStreamHandle* stream, void* context,
                                                  QvQuantix_UploadCallback callback) {
    return AnswerSymbols(stream, kHistNull, context, callback);
}

QVQUANTIX_API int32_t QvQuantix_HistStreamClose(QvQuantix_HistStreamHandle* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kHistNull);
    return GuardExport([&]() -> std::int32_t {
        if (stream->reader != nullptr && !stream->reader->IsIdle())
            (void)stream->reader->EndRead();
        Result r;
        if (stream->reader != nullptr)
            r = stream->reader->Disconnect(stream->timeout);
        // Released whatever the disconnect answered; its failure is reported.
        delete stream;
        if (!r.IsOk())
            return ReportResult(r, "Failed to disconnect historical stream.");
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_HistStreamCheck(QvQuantix_HistStreamHandle* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kHistNull);
    return GuardExport([&]() -> std::int32_t { return CheckReader(stream->reader.get()); });
}

QVQUANTIX_API int32_t QvQuantix_HistStreamGetClockInfo(QvQuantix_HistStreamHandle* stream, int64_t* clockOffset,
                                                       void* context, QvQuantix_KeyValueCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kHistNull);
    return GuardExport([&]() -> std::int32_t {
        TimeZoneInfo zone{};
        if (stream->reader != nullptr)
            zone = stream->reader->StreamDescription().timeZoneInfo;
        return ReportClockInfo(zone, clockOffset, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_HistStreamBeginRead(QvQuantix_HistStreamHandle* stream, void* context,
                                                    QvQuantix_StreamSampleCallback callback) {
    return Read(stream, kHistNull, context, callback, HistSampleSize, false, "historical stream");
}

QVQUANTIX_API int32_t QvQuantix_HistStreamRead(QvQuantix_HistStreamHandle* stream, void* context,
                                               QvQuantix_StreamSampleCallback callback) {
    return Read(stream, kHistNull, context, callback, HistSampleSize, true, "historical stream");
}

QVQUANTIX_API int32_t QvQuantix_HistStreamEndRead(QvQuantix_HistStreamHandle* stream) {
    return StopRead(stream, kHistNull, "Failed to stop reading data from historical stream.");
}

QVQUANTIX_API int32_t QvQuantix_HistStreamPauseRead(QvQuantix_HistStreamHandle* stream) {
    return StopRead(stream, kHistNull, "Failed to pause read data from historical stream.");
}

QVQUANTIX_API int32_t QvQuantix_HistStreamContinueRead(QvQuantix_HistStreamHandle* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kHistNull);
    if (stream->reader == nullptr)
        return ReportError(ErrorCode::AccessNotPermitted, kNotReadable);
    return GuardExport([&]() -> std::int32_t {
        Result r = stream->reader->Continue(stream->timeout);
        if (r.IsOk())
            r = stream->reader->GetError(true);
        if (!r.IsOk())
            return ReportResult(r, "Failed to continue async read data from historical stream.");
        return ApiCode::Success;
    });
}

}  // extern "C"
