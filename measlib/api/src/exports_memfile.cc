// Memory-file exports: analytics streams that live only in the library's
// memory, each in a one-level memory store behind a handle with its own lock.
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstring>
#include <memory>
#include <string>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/stream_options.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/lockable.h"
#include "measlib/foundation/value_text.h"
#include "measlib/stores/aly_mem_store.h"
#include "measlib/stream/dataset_samples.h"
#include "stream_handle_internal.h"

// The memory-file handle: its lock and the only reference to its store. The
// stream's time unit is the store's own setting.
struct QvQuantix_MemFileStream {
    QvMeasSrv::Detail::HandleLock lock;
    std::shared_ptr<QvMeasSrv::AlyMemStore> store;
};

namespace QvMeasSrv {

using MemFileStream = ::QvQuantix_MemFileStream;

namespace {

constexpr const char* kMemFileStreamNull = "Memory file stream is null.";

ResultOr<AlyMemStoreOptions> MemOptions(const char* source, const char* systemId, const QvQuantix_StreamOptions& given,
                                        const QvKpw::SymbolAndTypeUpload& upload) {
    AlyMemStoreOptions options;
    AlyMemStoreOptions::Init(options, false);
    options.settings = StreamOptionsToSettings(given);
    options.settings.uncompressedInterval = 0;
    options.maxLevel = 0;
    options.levelFactor = 2;
    options.imageReader = true;
    if (source != nullptr)
        options.source = source;
    if (systemId == nullptr || systemId[0] == '\0') {
        options.systemId = GetSystemId();
    } else {
        QV_TRY_ASSIGN(options.systemId, GuidFromString(systemId, std::strlen(systemId)));
    }

    QV_TRY(CheckUploadHasSymbolsAndTypes(upload));
    QV_TRY(ResolveUploadDataTypes(upload, &options.typeEntries));
    std::vector<Cfg::Symbol> symbols;
    QV_TRY_ASSIGN(const std::uint32_t dataSize, UploadImageDataSize(upload, &symbols));
    options.symbols.clear();
    options.symbols.resize(symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i)
        options.symbols[i].InputSymbols.push_back(std::move(symbols[i]));
    if (dataSize != given.dataSize)
        return Result::FromCodeText(ErrorCode::Mismatch, "Sample data size does not match image data size.");
    options.settings.dataSize = dataSize;
    return options;
}

// The stream's properties as one pretty-printed JSON object of texts.
std::string DescriptionJson(IStore& store) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    PropertiesView properties = store.GetProperties();
    for (const Cfg::Property& property : *properties) {
        writer.Key(property.Name.c_str(), static_cast<rapidjson::SizeType>(property.Name.size()));
        writer.String(property.Value.c_str(), static_cast<rapidjson::SizeType>(property.Value.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

QVQUANTIX_API int32_t QvQuantix_MemFileOpen(const char* source, const char* systemId,
                                            const QvQuantix_StreamOptions* options, QvQuantix_MemFileStream** out) {
    if (!IsLibraryInitialized())
        return ReportError(ErrorCode::NotInitialized, "Library not initialized.");
    if (out == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (options == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Options are null.");
    if (options->symbolUpload == nullptr || options->symbolUploadSize < 64)
        return ReportError(ErrorCode::InvalidParameter, "No symbol upload is provided.");
    return GuardExport([&]() -> std::int32_t {
        auto upload = CopyCallerUpload(options->symbolUpload, options->symbolUploadSize);
        if (!upload.IsOk())
            return ReportResult(upload.GetResult());
        auto memOptions = MemOptions(source, systemId, *options, upload.Value());
        if (!memOptions.IsOk())
            return ReportResult(memOptions.GetResult());
        auto handle = std::make_unique<MemFileStream>();
        handle->store = std::make_shared<AlyMemStore>();
        Result opened = handle->store->Open(memOptions.Value(), nullptr, nullptr);
        if (opened.IsOk())
            opened = static_cast<IStore&>(*handle->store).Open();
        if (!opened.IsOk())
            return ReportResult(opened);
        *out = handle.release();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileClose(QvQuantix_MemFileStream* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    return GuardExport([&]() -> std::int32_t {
        {
            Detail::HandleHold hold(stream->lock);
            if (!hold)
                return Detail::HandleHold::Refused();
            const Result closed = stream->store->Close();
            if (!closed.IsOk())
                return ReportResult(closed, "Failed to close memory stream.");
        }
        delete stream;
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileSync(QvQuantix_MemFileStream* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        const Result synced = stream->store->Sync();
        return synced.IsOk() ? ApiCode::Success : ReportResult(synced, "Failed to sync memory stream.");
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileInfo(QvQuantix_MemFileStream* stream, int64_t* first, int64_t* last,
                                            uint32_t* count, QvQuantix_StreamInfo* info) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        AlyMemStore& store = *stream->store;
        const AlyStreamSettings& settings = store.Settings();
        const auto toApi = [&](std::int64_t time) {
            return time != 0 && !settings.dcTime ? ApiDcTimeToFileTime(time) : time;
        };
        if (first != nullptr)
            *first = toApi(store.GetFirstTime(0));
        if (last != nullptr)
            *last = toApi(store.GetLastTime(0));
        if (count != nullptr)
            *count = store.SampleCount(0);
        if (info != nullptr) {
            info->dcTime = settings.dcTime ? 1 : 0;
            info->symbolUpload = nullptr;
            info->symbolUploadSize = 0;
            info->versionMajor = settings.versionMajor;
            info->versionMinor = settings.versionMinor;
            info->dataSize = store.DataSize(0);
            info->cycleTime = static_cast<std::uint32_t>(settings.cycleTime);
            info->buffersPerFile = 0;
            info->samplesPerBuffer = settings.samplesPerBuffer;
            info->compWidth = settings.CompWidth;
            info->filesInRingBuffer = 0;
        }
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileDesc(QvQuantix_MemFileStream* stream, void* context,
                                            QvQuantix_TextCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        const std::string text = DescriptionJson(*stream->store);
        return callback(text.c_str(), static_cast<std::uint32_t>(text.size()), context);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileSymbols(QvQuantix_MemFileStream* stream, void* context,
                                               QvQuantix_DataCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreSymbols(*stream->store, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileRemProp(QvQuantix_MemFileStream* stream, const char* name) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreRemoveProperty(*stream->store, name);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileHasProp(QvQuantix_MemFileStream* stream, const char* name, uint8_t* result) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (result == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Result is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreHasProperty(*stream->store, name, result);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileGetProp(QvQuantix_MemFileStream* stream, const char* name, void* context,
                                               QvQuantix_PropertyCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreGetProperty(*stream->store, name, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileAddProp(QvQuantix_MemFileStream* stream, const char* name, const char* value) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (name == nullptr || name[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Name is empty.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreAddProperty(*stream->store, name, value);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileForEachProp(QvQuantix_MemFileStream* stream, void* context,
                                                   QvQuantix_PropertyCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreForEachProperty(*stream->store, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileGetClockInfo(QvQuantix_MemFileStream* stream, int64_t* offset, void* context,
                                                    QvQuantix_PropertyCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreClockInfo(*stream->store, std::string(), offset, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileAddMsg(QvQuantix_MemFileStream* stream, const void* data, uint32_t size) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (data == nullptr || size < 32)
        return ReportError(ErrorCode::InvalidParameter, "Message data is invalid.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreAddMessage(*stream->store, data, size);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileAddSample(QvQuantix_MemFileStream* stream, const void* data, uint32_t size,
                                                 int64_t time) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (data == nullptr || size == 0)
        return ReportError(ErrorCode::InvalidParameter, "Sample data is invalid.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        IStore& store = *stream->store;
        if (size != store.DataSize(0))
            return ReportError(ErrorCode::InvalidSize, "Sample size does not match stream data size.");
        // The memory store stamps samples in the stream's own unit.
        const MemSample sample(data, size, time);
        const Result added = store.AddSample(0, sample);
        return added.IsOk() ? ApiCode::Success : ReportResult(added);
    });
}

QVQUANTIX_API int32_t QvQuantix_MemFileForEachSample(QvQuantix_MemFileStream* stream, int64_t from, int64_t to,
                                                     int32_t step, void* context, QvQuantix_SampleCallback callback,
                                                     uint32_t preceding) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kMemFileStreamNull);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        const bool dcTime = stream->store->Settings().dcTime;
        return Detail::StoreForEachSample(*stream->store, dcTime, dcTime ? from : ApiFileTimeStartToDcTime(from),
                                          dcTime ? to : ApiFileTimeEndToDcTime(to), step, context, callback,
                                          preceding == 1);
    });
}

}  // extern "C"
