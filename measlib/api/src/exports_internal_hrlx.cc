// Internal Hrlx exports: fixed-rate sample images that a symbol upload
// describes recorded into an Hrl recording file, and the level-0 samples of
// a recording's first sample-time group read back, through opaque handles
// without locks.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QvQuantix.h"
#include "internal_writer_internal.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/stream_options.h"
#include "measlib/formats/hrl/hrl_store.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

static_assert(sizeof(QvQuantix_InternalHrlxWriterOptions) == 40, "Hrlx writer options are 40 bytes");
static_assert(sizeof(QvQuantix_InternalHrlxFileWriterOptions) == 8, "Hrlx file writer options are 8 bytes");

constexpr std::int64_t kFileTimeOf2000 = 125911584000000000;

struct HrlxWriterHandle {
    HrlStore store;
    std::uint8_t dcTime = 0;
    std::vector<std::uint8_t> symbolData;
};

struct HrlxReaderHandle {
    HrlStore store;
    std::vector<std::uint8_t> sample;
    std::int64_t firstTime = -1;
    std::int64_t lastTime = -1;
    std::int64_t step = 0;
    std::int64_t current = -1;
    bool started = false;
    // Images read ahead in one run, `image` among them while the reader
    // steps through it; runLeft counts the run's images after it up to the
    // recording's last time (0 outside a run and after Reset).
    std::vector<std::uint8_t> run;
    std::uint32_t runLeft = 0;
    // The image GetSample hands out: inside the run, or `sample` (the image
    // read alone, or the last one handed out once its run is read over).
    const std::uint8_t* image = nullptr;
    // The size of `sample`, as GetSample answers it.
    std::uint32_t imageSize = 0;

    // The next image of the run at the next time, taken without a copy;
    // false (nothing changed) at the run's end.
    bool StepInRun() noexcept {
        if (runLeft == 0)
            return false;
        --runLeft;
        current += step;
        image += imageSize;
        return true;
    }
};

// Images a reader reads ahead: at most 256 KiB of them.
constexpr std::uint32_t kReadAheadBytes = 256 * 1024;

// The image at reader.current from a new run read ahead (the steps inside
// a run are StepInRun's); an image the run could not read is read alone
// into reader.sample (its error is the reader's).
Result ReadCurrentImage(HrlxReaderHandle& reader) {
    const std::size_t size = reader.sample.size();
    // The run is read over: the image handed out so far stays in `sample`,
    // what GetSample answers when this read fails.
    if (reader.image != reader.sample.data()) {
        if (reader.image != nullptr)
            std::memcpy(reader.sample.data(), reader.image, size);
        reader.image = reader.sample.data();
    }
    reader.runLeft = 0;
    if (size != 0 && size <= kReadAheadBytes) {
        const auto count = static_cast<std::uint32_t>(kReadAheadBytes / size);
        reader.run.resize(count * size);
        std::uint32_t done = 0;
        QV_TRY(reader.store.ReadImageRun(reader.current, reader.step, count, reader.run.data(),
                                         static_cast<std::uint32_t>(size), done));
        if (done > 0) {
            // current <= lastTime and step > 0 here.
            const auto toLast = static_cast<std::uint64_t>((reader.lastTime - reader.current) / reader.step);
            reader.runLeft = static_cast<std::uint32_t>(std::min<std::uint64_t>(done - 1, toLast));
            reader.image = reader.run.data();
            return Result();
        }
    }
    return reader.store.ReadImageAt(0, reader.current, reader.sample.data(), static_cast<std::uint32_t>(size));
}

// The upload's symbols in entry order; every entry must lie inside the bytes
// the caller gave.
Result ReadUploadSymbols(const QvQuantix_InternalHrlxWriterOptions& options, std::vector<Cfg::Symbol>& symbols) {
    if (options.SymbolDataSize < 64)
        return Result::FromCodeText(ErrorCode::InvalidData, "Symbol upload header is truncated.");
    const auto* bytes = static_cast<const std::uint8_t*>(options.SymbolData);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes + 4, 4);
    if (count == 0)
        return Result::FromCodeText(ErrorCode::InvalidData, "Symbol upload contains no symbols.");
    QV_TRY_ASSIGN(const QvKpw::SymbolAndTypeUpload upload,
                  CopyCallerUpload(options.SymbolData, options.SymbolDataSize));
    UploadAreaWalker walker(upload.SymbolArea());
    std::uint64_t imageSize = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        Cfg::Symbol symbol;
        QV_TRY(ReadSymbolEntry(symbol, reinterpret_cast<const KpwSymbolEntry*>(raw)));
        imageSize += symbol.Size;
        if (imageSize > 0xFFFFFFFFull)
            return Result::FromCodeText(ErrorCode::InvalidSize, "HRLX sample image exceeds the supported size.");
        symbols.push_back(std::move(symbol));
    }
    if (symbols.size() < count)
        return Result::FromCodeText(ErrorCode::InvalidData, "Symbol upload is incomplete.");
    if (options.DataSize != 0 && options.DataSize != imageSize)
        return Result::FromCodeText(ErrorCode::InvalidSize, "Sample size does not match the uploaded symbols.");
    return Result();
}

// MoveNext outside a run: the first step, a new run, the end, or a refusal.
[[gnu::noinline]] std::int32_t MoveOn(void* handle, uint8_t* hasMore) {
    return Detail::OnHandle<HrlxReaderHandle>(handle, Detail::kReaderHandleNull, [&](HrlxReaderHandle& reader) {
        if (hasMore == nullptr)
            return ReportError(ErrorCode::InvalidParameter, Detail::kHasMoreNull);
        if (reader.firstTime >= 0 && reader.step > 0) {
            // Past the end the cursor stays put instead of running off the
            // 64-bit range.
            if (!reader.started) {
                reader.current = reader.firstTime;
                reader.started = true;
            } else if (reader.current <= reader.lastTime) {
                reader.current += reader.step;
            }
            if (reader.current <= reader.lastTime) {
                const Result read = ReadCurrentImage(reader);
                if (!read.IsOk())
                    return ReportResult(read);
                *hasMore = 1;
                return ApiCode::Success;
            }
        }
        *hasMore = 0;
        return ApiCode::Success;
    });
}

Result OpenHrlxReader(HrlxReaderHandle& handle, const std::string& path) {
    TivvelConfig config;
    QV_TRY(config.Load(path));
    QV_TRY_ASSIGN(const auto groups, config.CreateOptions());
    if (groups.empty())
        return Result::FromCodeText(ErrorCode::NotFound, "Hrlx file contains no readable store.");
    QV_TRY(handle.store.OpenReader(groups.front()));
    QV_TRY(handle.store.Open());
    handle.firstTime = handle.store.GetFirstTime(0);
    handle.lastTime = handle.store.GetLastTime(0);
    handle.step = static_cast<std::int64_t>(handle.store.StepSize(0));
    handle.current = handle.firstTime;
    handle.started = false;
    // A recording with samples holds every channel's values in the file, so
    // an image larger than the file is a damaged (or hostile) table. Without
    // samples nothing is read and nothing is reserved.
    if (handle.firstTime >= 0) {
        QV_TRY_ASSIGN(const std::uint64_t fileSize, FileSize(path));
        if (handle.store.DataSize(0) > fileSize)
            return Result::FromCodeText(ErrorCode::InvalidFormat, "Hrl-file sample image exceeds the file size.");
        handle.sample.assign(handle.store.DataSize(0), 0);
    }
    handle.image = handle.sample.data();
    handle.imageSize = static_cast<std::uint32_t>(handle.sample.size());
    return Result();
}

Result OpenHrlxWriter(HrlxWriterHandle& writer, const QvQuantix_InternalHrlxWriterOptions& options,
                      const QvQuantix_InternalHrlxFileWriterOptions*, const std::string& path) {
    if (options.SampleTimestamps == 1)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "HRLX writer requires fixed-rate samples.");
    writer.dcTime = options.DcTime;
    const auto* bytes = static_cast<const std::uint8_t*>(options.SymbolData);
    writer.symbolData.assign(bytes, bytes + options.SymbolDataSize);
    HrlWriterOptions o;
    QV_TRY(ReadUploadSymbols(options, o.symbols));
    o.path = path;
    if (options.DcTime == 1) {
        o.sampleTime = options.CycleTime;
    } else if (__builtin_mul_overflow(options.CycleTime, std::int64_t{100}, &o.sampleTime)) {
        return Result::FromCodeText(ErrorCode::OutOfRange,
                                    "HRL sample time exceeds the signed 32-bit block offset range.");
    }
    return writer.store.OpenWriter(o);
}

}  // namespace
}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

QVQUANTIX_API uint32_t QvQuantix_Internal_HrlxWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalHrlxWriterOptions);
}

QVQUANTIX_API uint32_t QvQuantix_Internal_HrlxFileWriterOptionsSize(void) {
    return sizeof(QvQuantix_InternalHrlxFileWriterOptions);
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterOpen(const QvQuantix_InternalHrlxWriterOptions* options,
                                                            const QvQuantix_InternalHrlxFileWriterOptions* fileOptions,
                                                            const char* path, void** handle) {
    return Detail::OpenFileWriter<HrlxWriterHandle>(options, fileOptions, path, handle, OpenHrlxWriter);
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                 uint32_t size, int64_t time) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    if (data == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Sample data is null.");
    if (bufferIndex != 0)
        return ReportError(ErrorCode::InvalidParameter, "Hrlx writer supports only buffer index 0.");
    return Detail::OnHandle<HrlxWriterHandle>(handle, Detail::kWriterHandleNull, [&](HrlxWriterHandle& writer) {
        std::int64_t dcTime = time;
        if (writer.dcTime != 1) {
            const __int128 converted = (static_cast<__int128>(time) - kFileTimeOf2000) * 100;
            if (converted > INT64_MAX || converted < INT64_MIN)
                return ReportError(ErrorCode::InvalidParameter,
                                   "HRL requires contiguous fixed-rate DC timestamps aligned to 100 ns.");
            dcTime = static_cast<std::int64_t>(converted);
        }
        return Detail::Answer(writer.store.AddSample(0, MemSample(data, size, dcTime)));
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterCommitSample(void* handle) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterSync(void* handle) {
    return Detail::OnHandle<HrlxWriterHandle>(handle, Detail::kWriterHandleNull, [](HrlxWriterHandle& writer) {
        if (!writer.store.IsWritable())
            return ReportError(ErrorCode::ServiceNotSupported, "Writing HRLX files is not yet supported.");
        return Detail::Answer(writer.store.SyncLevel(0));
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount) {
    return Detail::WriterInfo<HrlxWriterHandle>(handle, firstTime, lastTime, sampleCount, [](HrlxWriterHandle& w) {
        return Detail::WriterTimes{w.store.GetFirstTime(0), w.store.GetLastTime(0), w.store.SampleCount(0)};
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterClose(void* handle) {
    return Detail::CloseHandle<HrlxWriterHandle>(handle, Detail::kWriterHandleNull,
                                                 [](HrlxWriterHandle& writer) { return writer.store.Close(); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderOpen(const char* path, void** handle) {
    return Detail::OpenFileReader<HrlxReaderHandle>(path, handle, OpenHrlxReader);
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount, uint32_t* sampleSize,
                                                               uint32_t* bufferCount) {
    return Detail::OnHandle<HrlxReaderHandle>(handle, Detail::kReaderHandleNull, [&](HrlxReaderHandle& reader) {
        if (firstTime != nullptr)
            *firstTime = reader.firstTime;
        if (lastTime != nullptr)
            *lastTime = reader.lastTime;
        if (sampleCount != nullptr)
            *sampleCount = reader.store.SampleCount(0);
        if (sampleSize != nullptr)
            *sampleSize = reader.store.DataSize(0);
        if (bufferCount != nullptr)
            *bufferCount = 1;
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    return Detail::ReaderSymbols<HrlxReaderHandle>(
        handle, data, size,
        [](HrlxReaderHandle& reader) -> const QvKpw::SymbolAndTypeUpload& { return *reader.store.GetSymbolUpload(0); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderMoveNext(void* handle, uint8_t* hasMore) {
    // A step inside the run read ahead is taken here, without a frame;
    // everything else (and every refusal) is MoveOn's.
    if (handle != nullptr && hasMore != nullptr) [[likely]] {
        if (static_cast<HrlxReaderHandle*>(handle)->StepInRun()) [[likely]] {
            *hasMore = 1;
            return ApiCode::Success;
        }
    }
    return MoveOn(handle, hasMore);
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                 uint32_t* size, int64_t* time) {
    // The image handed out without a frame; every refusal is the checks'.
    if (handle != nullptr && data != nullptr && size != nullptr && bufferIndex == 0) [[likely]] {
        const auto& reader = *static_cast<const HrlxReaderHandle*>(handle);
        *data = reader.image;
        *size = reader.imageSize;
        if (time != nullptr)
            *time = reader.current;
        return ApiCode::Success;
    }
    return Detail::OnHandle<HrlxReaderHandle>(handle, Detail::kReaderHandleNull, [&](HrlxReaderHandle& reader) {
        if (data == nullptr || size == nullptr)
            return ReportError(ErrorCode::InvalidParameter, Detail::kOutputsNull);
        if (bufferIndex != 0)
            return ReportError(ErrorCode::InvalidParameter, "Hrlx reader supports only buffer index 0.");
        *data = reader.image;
        *size = reader.imageSize;
        if (time != nullptr)
            *time = reader.current;
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderReset(void* handle) {
    return Detail::OnHandle<HrlxReaderHandle>(handle, Detail::kReaderHandleNull, [](HrlxReaderHandle& reader) {
        reader.started = false;
        reader.current = reader.firstTime;
        reader.runLeft = 0;
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderClose(void* handle) {
    return Detail::CloseHandle<HrlxReaderHandle>(handle, Detail::kReaderHandleNull,
                                                 [](HrlxReaderHandle& reader) { return reader.store.Close(); });
}

}  // extern "C"
