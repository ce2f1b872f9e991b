// File exports: library files, that is analytics file stores on disk, opened
// through an opaque handle that carries its own lock.
#include <syslog.h>

#include <cstring>
#include <memory>
#include <string>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/stream_options.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/lockable.h"
#include "measlib/foundation/value_text.h"
#include "measlib/formats/export_folders.h"
#include "measlib/model/model_log.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stream/dataset_samples.h"
#include "stream_handle_internal.h"

// The file handle: the stream's time unit at the interface, the handle's
// lock and the only shared reference to its store.
struct QvQuantix_FileStream {
    // 0 means the caller's times are file times, which are converted on the way in and out; any
    // other value means DC times, which pass through unchanged. OpenStore sets it once, and the
    // sample and info functions read it under the lock.
    std::uint8_t dcTime = 0;
    // Lives inside the handle it guards, so the handle may be freed only after the hold on this
    // lock has ended, as QvQuantix_FileClose does.
    QvMeasSrv::Detail::HandleLock lock;
    // Filled by OpenStore before a handle reaches the caller. That is why the other exports use it
    // without a null check.
    std::shared_ptr<QvMeasSrv::AlyFileStore> store;
};

namespace QvMeasSrv {

using FileStream = ::QvQuantix_FileStream;

namespace {

constexpr const char* kFileStreamNull = "File stream is null.";
constexpr std::uint32_t kOpenRead = 1;
constexpr std::uint32_t kOpenCreate = 2;
constexpr std::uint32_t kOpenAppend = 3;

// Format numbers of the extra open options and the store's format tags.
std::uint32_t FormatTagOf(std::uint32_t format) {
    // A number outside 1 to 5 is no error and gives the analytics format. This includes the 0 of
    // zero-filled open options, so a caller who asks for nothing gets analytics files.
    switch (format) {
        case 1: return FileFormatTag::Tdms;
        case 2: return FileFormatTag::Csv;
        case 3: return FileFormatTag::Comtrade;
        case 4: return FileFormatTag::Diadem;
        case 5: return FileFormatTag::Mat;
        default: return FileFormatTag::Analytics;
    }
}

// The store options of a new store from the caller's records (mode 2).
ResultOr<AlyFileStoreInfo> CreateOptions(const char* source, const char* systemId,
                                         const QvQuantix_StreamOptions* options,
                                         const QvQuantix_FileOpenOptions& extra) {
    // Options are required in create mode only. Read and append never come here, so they accept a
    // null pointer.
    if (options == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Options are null.");
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload upload,
                  CopyCallerUpload(options->symbolUpload, options->symbolUploadSize));

    AlyFileStoreInfo info;
    InitAlyFileStoreInfo(info, false);
    // Replaces the whole settings object that InitAlyFileStoreInfo prepared, so every single
    // setting below has to be assigned after this line.
    info.settings = StreamOptionsToSettings(*options);
    info.buffersPerFile = options->buffersPerFile;
    info.filesInRing = options->filesInRingBuffer;
    info.settings.samplesPerBuffer = options->samplesPerBuffer;
    info.maxLevel = 0;
    info.levelFactor = 2;
    // The bit can only switch the time stamps on. When it is clear, the value that came from the
    // stream options stays. Example: flags 6 with format 1 sets both this and the TDMS flag below,
    // while flags 6 with format 2 sets this one alone.
    if ((extra.flags & 0x2) != 0)
        info.settings.SampleTimeStamp = true;
    // The defaults of the chosen format go in first and the caller's TDMS flag after them, so that
    // the defaults cannot overwrite it.
    SetExportFormatDefaults(info.format, FormatTagOf(extra.format));
    if (info.format.tag == FileFormatTag::Tdms)
        info.format.tdms.flag = (extra.flags & 0x4) != 0;
    // A null source keeps what the initialised info holds; an empty string is taken as given.
    if (source != nullptr)
        info.source = source;
    // Null and empty both mean the ID of this system. Any other text must parse as a GUID, or the
    // open fails before a store exists.
    if (systemId == nullptr || systemId[0] == '\0') {
        info.systemId = GetSystemId();
    } else {
        QV_TRY_ASSIGN(info.systemId, GuidFromString(systemId, std::strlen(systemId)));
    }

    // The upload is checked and its types resolved before its size is computed, and each failure
    // returns at once. Nothing has been created on disk by this call at that point, since
    // CreateWriter runs only after this function succeeds.
    QV_TRY(CheckUploadHasSymbolsAndTypes(upload));
    QV_TRY(ResolveUploadDataTypes(upload, &info.typeEntries));
    std::vector<Cfg::Symbol> symbols;
    // One call gives two results: the image size that the upload describes, and the symbols that
    // the loop below turns into feature symbols.
    QV_TRY_ASSIGN(const std::uint32_t dataSize, UploadImageDataSize(upload, &symbols));
    // Both sizes must be equal, not merely large enough: an upload that describes 24 bytes is
    // refused with a dataSize of 20 and also with 28. QvQuantix_FileAddSample later holds each
    // sample to the store's data size in the same exact way.
    if (dataSize != options->dataSize)
        return Result::FromCodeText(ErrorCode::Mismatch, "Sample data size does not match image data size.");
    // The store builds its upload from the symbols and their types.
    info.featureSymbols.clear();
    // Each symbol becomes a feature symbol of its own with exactly one input, in upload order. The
    // symbols are moved out, so the vector must not be read after this loop.
    for (Cfg::Symbol& symbol : symbols) {
        FeatureSymbol feature;
        feature.InputSymbols.push_back(std::move(symbol));
        info.featureSymbols.push_back(std::move(feature));
    }
    return info;
}

// Prepares the store for one of the three modes and then opens it. After a failure the handle may
// already own a half-prepared store; the caller's unique_ptr destroys both. The source, systemId
// and options arguments matter only when creating.
Result OpenStore(FileStream& handle, const char* source, const char* systemId, const QvQuantix_StreamOptions* options,
                 const char* path, std::uint32_t mode, const QvQuantix_FileOpenOptions& extra) {
    if (mode == kOpenCreate) {
        // The caller's records are checked before a store object is made, so bad options never
        // reach the path on disk.
        QV_TRY_ASSIGN(AlyFileStoreInfo info, CreateOptions(source, systemId, options, extra));
        handle.store = std::make_shared<AlyFileStore>();
        QV_TRY(handle.store->CreateWriter(path, info, nullptr, nullptr));
        // A new store takes the time unit the caller asked for; an existing one brings its own,
        // read from its settings in the other branch.
        handle.dcTime = options->dcTime;
    } else {
        handle.store = std::make_shared<AlyFileStore>();
        // Mode 1 and mode 3 share this branch. The range check in QvQuantix_FileOpenEx guarantees
        // that no other value arrives here.
        const bool append = mode == kOpenAppend;
        // Flag bit 0x1 counts for reading only. With mode 3 the last argument is false, whatever
        // the flags say.
        QV_TRY(handle.store->OpenPath(path, append ? 1 : 0, !append && (extra.flags & 0x1) != 0));
        // Has to follow OpenPath, because the settings asked for here are those of the store found
        // at the path. The caller's options are not consulted, so a file written with DC times is
        // also read with DC times.
        handle.dcTime = handle.store->Options().settings.dcTime ? 1 : 0;
    }
    // The common last step of all modes; its result decides whether the caller gets a handle.
    return handle.store->Open();
}

}  // namespace

}  // namespace QvMeasSrv

using namespace QvMeasSrv;

namespace {

// The null text is also used for a null output pointer in QvQuantix_FileOpenEx; the other two go
// with failures of QvQuantix_FileSync and QvQuantix_FileClose.
const Detail::HandleTexts kFileTexts{kFileStreamNull, "Failed to sync file stream.", "Failed to close file stream."};

// What the readers of a store's files say of them (a file cut short,
// records, rows or variables they leave out) goes to the library log; while
// a file function opens or reads a store on this thread, its warnings and
// errors reach the caller's loggers as well.
thread_local int t_storeCallDepth = 0;

// The log sink that StoreCallLog installs. Every message goes to syslog, but only warnings and
// errors raised on a thread with an open StoreCallLog also go to the caller's loggers. The same
// warning from another thread reaches syslog alone, because the depth is counted per thread.
void LibraryLogAlsoToCaller(LogLevel level, const std::string& text) {
    if (t_storeCallDepth > 0 && (level == LogLevel::Error || level == LogLevel::Warning))
        CApiLogMessage(text, level == LogLevel::Error ? kApiLogError : kApiLogWarning);
    // Levels other than error, warning and info all end up as LOG_DEBUG.
    const int priority = level == LogLevel::Error     ? LOG_ERR
                         : level == LogLevel::Warning ? LOG_WARNING
                         : level == LogLevel::Info    ? LOG_INFO
                                                      : LOG_DEBUG;
    // The text goes in as an argument, not as the format, so a percent sign in a file or variable
    // name is printed and not read as a conversion.
    syslog(priority, "%s", text.c_str());
}

// Scope object that marks the current thread as being inside a store call. It counts instead of
// setting a flag, so when scopes nest, the end of the inner one does not switch off the outer one.
class StoreCallLog {
  public:
    StoreCallLog() {
        // Set once; a sink set before stays.
        static const bool installed = [] {
            // Setting a sink is the way to learn whether there was one, since the call returns the
            // previous sink. If there was, it is put back straight away. The surrounding static
            // makes this happen once per process, even when several threads open files at the same
            // time.
            const ModelLogTextSink before = SetModelLogTextSink(LibraryLogAlsoToCaller);
            if (before != nullptr)
                SetModelLogTextSink(before);
            // True when the sink of this file stayed in place. When another sink was kept, the
            // depth is still counted but LibraryLogAlsoToCaller is not installed here.
            return before == nullptr;
        }();
        (void)installed;
        ++t_storeCallDepth;
    }
    ~StoreCallLog() { --t_storeCallDepth; }
    // A copy would lower the depth when destroyed without having raised it, so copying is ruled
    // out.
    StoreCallLog(const StoreCallLog&) = delete;
    StoreCallLog& operator=(const StoreCallLog&) = delete;
};

}  // namespace

extern "C" {

// Checks the arguments, builds a handle, opens its store and gives the handle away only when all
// of that worked. On any failure *out is left untouched, so a caller should set it to null
// beforehand and go by the return code.
QVQUANTIX_API int32_t QvQuantix_FileOpenEx(const char* source, const char* systemId,
                                           const QvQuantix_StreamOptions* options, const char* path, int32_t mode,
                                           const QvQuantix_FileOpenOptions* extra, QvQuantix_FileStream** out) {
    if (!IsLibraryInitialized())
        return ReportError(ErrorCode::NotInitialized, "Library is not initialized.");
    if (out == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    if (path == nullptr || path[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "File stream path is empty.");
    // Done on the signed value, before the cast to unsigned below, so negative modes are refused
    // here too.
    if (mode != 1 && mode != 2 && mode != 3)
        return ReportError(ErrorCode::InvalidParameter, "File stream open mode is invalid.");
    return GuardExport([&]() -> std::int32_t {
        // Stands in when extra is null: all flag bits are clear and format 0 selects the analytics
        // format.
        QvQuantix_FileOpenOptions noExtra{};
        noExtra.reservedText = "";
        InstallExportFolderFormats();
        // Declared before the handle and therefore destroyed after it. Warnings raised while a
        // store that failed to open is torn down still reach the caller's loggers.
        const StoreCallLog log;
        auto handle = std::make_unique<FileStream>();
        const Result opened = OpenStore(*handle, source, systemId, options, path, static_cast<std::uint32_t>(mode),
                                        extra != nullptr ? *extra : noExtra);
        // Returning here lets the unique_ptr free the handle together with its store. Past this
        // point ownership goes to the caller, who ends it with QvQuantix_FileClose.
        if (!opened.IsOk())
            return ReportResult(opened);
        *out = handle.release();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_FileOpen(const char* source, const char* systemId,
                                         const QvQuantix_StreamOptions* options, const char* path, int32_t mode,
                                         QvQuantix_FileStream** out) {
    // Zero-filled options make this the plain form of QvQuantix_FileOpenEx: no flags, and
    // analytics files in create mode. All argument checks are left to that function.
    QvQuantix_FileOpenOptions extra{};
    extra.reservedText = "";
    return QvQuantix_FileOpenEx(source, systemId, options, path, mode, &extra, out);
}

QVQUANTIX_API int32_t QvQuantix_FileClose(QvQuantix_FileStream* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    return GuardExport([&]() -> std::int32_t {
        {
            // The inner block ends the hold before the delete below. Without it, the hold would
            // release a lock whose memory is already gone. If the lock cannot be had, the refusal
            // code is returned and the handle stays as it was.
            Detail::HandleHold hold(stream->lock);
            if (!hold)
                return Detail::HandleHold::Refused();
            const Result closed = stream->store->Close();
            // A failed close returns before the delete, so the handle still exists and still
            // belongs to the caller.
            if (!closed.IsOk())
                return ReportResult(closed, kFileTexts.closeFailed);
        }
        // Frees the handle and drops its reference to the store. The pointer must not be used
        // again by any thread.
        delete stream;
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_FileSync(QvQuantix_FileStream* stream) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        // The store's own result is reported together with the sync text, so the caller gets the
        // cause and the failed operation.
        const Result synced = stream->store->Sync();
        return synced.IsOk() ? ApiCode::Success : ReportResult(synced, kFileTexts.syncFailed);
    });
}

// Each output pointer is optional: a null one is skipped, so a caller can ask for the sample count
// alone. All values are read under one hold of the lock, so no other call that takes this lock
// comes in between.
QVQUANTIX_API int32_t QvQuantix_FileInfo(QvQuantix_FileStream* stream, int64_t* first, int64_t* last, uint32_t* count,
                                         QvQuantix_StreamInfo* info) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        const StoreCallLog log;
        AlyFileStore& store = *stream->store;
        // Converts store times, which are DC times, to the unit of the handle. A 0 is passed on as
        // 0 in either unit and never goes through the conversion.
        const auto toApi = [&](std::int64_t time) {
            return time != 0 && stream->dcTime == 0 ? ApiDcTimeToFileTime(time) : time;
        };
        if (first != nullptr)
            *first = toApi(store.GetFirstTime(0));
        if (last != nullptr)
            *last = toApi(store.GetLastTime(0));
        if (count != nullptr)
            *count = store.SampleCount(0);
        if (info != nullptr) {
            const AlyFileStoreInfo& options = store.Options();
            // The unit recorded in the store's settings, whereas the times above follow the
            // handle's own dcTime.
            info->dcTime = options.settings.dcTime ? 1 : 0;
            // No symbol data is handed out here, so there is nothing for the caller to free.
            // QvQuantix_FileSymbols delivers the symbols through a callback.
            info->symbolUpload = nullptr;
            info->symbolUploadSize = 0;
            info->versionMajor = options.settings.versionMajor;
            info->versionMinor = options.settings.versionMinor;
            info->dataSize = options.settings.dataSize;
            info->cycleTime = static_cast<std::uint32_t>(options.settings.cycleTime);
            info->buffersPerFile = options.buffersPerFile;
            info->samplesPerBuffer = options.settings.samplesPerBuffer;
            info->compWidth = options.settings.CompWidth;
            info->filesInRingBuffer = options.filesInRing;
        }
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_FileSymbols(QvQuantix_FileStream* stream, void* context,
                                            QvQuantix_DataCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        // The hold lasts until this call returns, so a callback made from inside it runs with the
        // handle locked. The same goes for the property and sample callbacks below.
        return Detail::StoreSymbols(*stream->store, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileRemProp(QvQuantix_FileStream* stream, const char* name) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreRemoveProperty(*stream->store, name);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileHasProp(QvQuantix_FileStream* stream, const char* name, uint8_t* result) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    // Argument checks like this come before the lock is taken, so a bad call fails without waiting
    // for other users of the handle.
    if (result == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Result is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreHasProperty(*stream->store, name, result);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileGetProp(QvQuantix_FileStream* stream, const char* name, void* context,
                                            QvQuantix_PropertyCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreGetProperty(*stream->store, name, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileAddProp(QvQuantix_FileStream* stream, const char* name, const char* value) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    // Only the name is checked here. The value goes on as given, null included.
    if (name == nullptr || name[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Name is empty.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreAddProperty(*stream->store, name, value);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileForEachProp(QvQuantix_FileStream* stream, void* context,
                                                QvQuantix_PropertyCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreForEachProperty(*stream->store, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileGetClockInfo(QvQuantix_FileStream* stream, int64_t* offset, void* context,
                                                 QvQuantix_PropertyCallback callback) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        // A reference into the store's options, not a copy; it is used only while the hold is
        // alive.
        const TimeZoneInfo& zone = stream->store->Options().timeZone;
        // The length is bounded by the array, so a name that fills the whole array without a
        // closing zero is still read correctly. The sizeof relies on standardName being an array
        // and would be wrong for a pointer.
        const std::string zoneName(zone.standardName, strnlen(zone.standardName, sizeof zone.standardName));
        return Detail::StoreClockInfo(*stream->store, zoneName, offset, context, callback);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileSetClockInfo(QvQuantix_FileStream* stream, int64_t offset, const char* timeZone) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        // The offset is stored as decimal text, for example -1500 as "-1500". It is written first,
        // and a failure here leaves the time zone property untouched.
        const Result set = stream->store->SetProperty("ClockOffset", std::to_string(offset).c_str());
        if (!set.IsOk())
            return ReportResult(set);
        // Null or empty means that only the offset changes; a time zone property set earlier
        // stays.
        if (timeZone != nullptr && timeZone[0] != '\0') {
            const Result zone = stream->store->SetProperty("ClockTimezone", timeZone);
            // The new offset is already set when this fails and is not rolled back.
            if (!zone.IsOk())
                return ReportResult(zone);
        }
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_FileAddMsg(QvQuantix_FileStream* stream, const void* data, uint32_t length) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    // A message must have at least 32 bytes: a length of 31 is refused and 32 is accepted.
    if (data == nullptr || length < 32)
        return ReportError(ErrorCode::InvalidParameter, "Message data is invalid.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        return Detail::StoreAddMessage(*stream->store, data, length);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileAddSample(QvQuantix_FileStream* stream, const void* data, uint32_t size,
                                              int64_t time) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    if (data == nullptr || size == 0)
        return ReportError(ErrorCode::InvalidParameter, "Sample data is invalid.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        IStore& store = *stream->store;
        // A sample must match the store's data size exactly. Neither a shorter nor a longer buffer
        // is accepted.
        if (size != store.DataSize(0))
            return ReportError(ErrorCode::InvalidSize, "Sample size does not match stream data size.");
        // The store works in DC time, so a file time is converted once here and both write paths
        // below use the result.
        const std::int64_t dcTime = stream->dcTime == 0 ? ApiFileTimeToDcTime(time) : time;
        // The short path, with three outcomes: an error ends the call, true means the sample was
        // taken, and false means that it has to go through the general path.
        ResultOr<bool> quick = stream->store->AddImage(0, data, size, dcTime);
        if (!quick.IsOk())
            return ReportResult(std::move(quick).TakeResult());
        if (*quick)
            return ApiCode::Success;
        // Reached only when the short path declined the sample, so no sample is added twice.
        const MemSample sample(data, size, dcTime);
        const Result added = store.AddSample(0, sample);
        return added.IsOk() ? ApiCode::Success : ReportResult(added);
    });
}

QVQUANTIX_API int32_t QvQuantix_FileForEachSample(QvQuantix_FileStream* stream, int64_t from, int64_t to, int32_t step,
                                                  void* context, QvQuantix_SampleCallback callback, int32_t preceding) {
    if (stream == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kFileTexts.nullHandle);
    if (callback == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Callback is null.");
    return GuardExport([&]() -> std::int32_t {
        Detail::HandleHold hold(stream->lock);
        if (!hold)
            return Detail::HandleHold::Refused();
        // One reading of the unit serves both bounds and the callback's times, so they cannot
        // disagree.
        const bool dcTime = stream->dcTime != 0;
        const StoreCallLog log;
        // The two bounds use different conversions, one for a start and one for an end, so they
        // must not be swapped or replaced by the plain conversion used for a single sample. Only a
        // preceding value of exactly 1 switches that option on; 2 counts as off.
        return Detail::StoreForEachSample(*stream->store, dcTime, dcTime ? from : ApiFileTimeStartToDcTime(from),
                                          dcTime ? to : ApiFileTimeEndToDcTime(to), step, context, callback,
                                          preceding == 1);
    });
}

}  // extern "C"
