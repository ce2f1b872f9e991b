// What the internal writer and reader exports share: the stream settings of
// the caller's writer options, the sample assembled buffer by buffer before
// it is written, and the checks and texts every family uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/codec_sets.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv::Detail {

inline constexpr const char* kWriterHandleNull = "Writer handle is null.";
inline constexpr const char* kReaderHandleNull = "Reader handle is null.";
inline constexpr const char* kOutputsNull = "Data or size pointer is null.";
inline constexpr const char* kHasMoreNull = "HasMore pointer is null.";

// Settings of file time with the options' fields: format 1.4, block
// compression on with 0 stored, 1 LZ4 and any other value deflate.
AlyStreamSettings InternalWriterSettings(const QvQuantix_InternalWriterOptions& options);

// The codec encoders of a new stream: one set per compressed buffer, owned
// here and borrowed by the settings. The upload gains the codec rules the
// sets were built with, which a reader needs to decode the stream.
struct StreamEncoders {
    std::vector<std::unique_ptr<CodecEncoderSet>> sets;
    std::vector<Cfg::Type> rules;

    Result Build(AlyStreamSettings& settings, QvKpw::SymbolAndTypeUpload& upload);
    // Buffers of one sample: the buffers the upload's symbols were split into.
    std::uint32_t BufferCount() const noexcept { return sets.empty() ? 1u : static_cast<std::uint32_t>(sets.size()); }
};

// The sample being assembled: one copied buffer per buffer index, written as
// one image sample once every index was added.
class PendingSample {
  public:
    void Init(std::uint32_t bufferCount);
    std::uint32_t BufferCount() const noexcept { return count_; }
    bool IsPending() const noexcept { return pending_; }
    std::int64_t Time() const noexcept { return time_; }

    // Copies one buffer (replacing an earlier copy of that index).
    void Store(std::uint32_t index, const void* data, std::uint32_t size, std::int64_t time);
    // Nothing pending: success. A missing index fails with 0x712 and keeps
    // the sample; otherwise the sample goes to `write` and is dropped
    // whatever the write answered.
    template <class Write>
    Result Commit(Write&& write) {
        if (!pending_)
            return Result();
        QV_TRY(CheckComplete());
        const MemSample sample(spans_, time_);
        Result written = write(static_cast<const IDataImageSample&>(sample));
        Drop();
        return written;
    }
    // Forgets the pending sample; the copies keep their capacity.
    void Drop() noexcept;

  private:
    Result CheckComplete() const;

    std::uint32_t count_ = 0;
    bool pending_ = false;
    std::int64_t time_ = 0;
    std::vector<SampleSpan> spans_;
    std::vector<std::vector<std::uint8_t>> copies_;
    std::vector<std::uint8_t> added_;
};

// 0x70B "Sample data is null.", 0x712 "Writer has no buffer indices
// configured." and 0x70B "Buffer index <i> out of range (max <n>).".
Result CheckPendingBuffer(const PendingSample& pending, std::uint32_t index, const void* data);
Result NoPendingSample();

// The checks of AddSample after the handle's: data, buffer count, index. On
// success the sample before a new time stamp is committed, the buffer
// stored, and a one-buffer sample committed at once.
template <class Write>
std::int32_t AddPendingBuffer(PendingSample& pending, std::uint32_t index, const void* data, std::uint32_t size,
                              std::int64_t time, Write&& write) {
    Result checked = CheckPendingBuffer(pending, index, data);
    if (!checked.IsOk())
        return ReportResult(checked);
    if (pending.IsPending() && pending.Time() != time) {
        const Result committed = pending.Commit(write);
        if (!committed.IsOk())
            return ReportResult(committed);
    }
    pending.Store(index, data, size, time);
    if (pending.BufferCount() == 1) {
        const Result committed = pending.Commit(write);
        if (!committed.IsOk())
            return ReportResult(committed);
    }
    return ApiCode::Success;
}

// CommitSample: 0x712 "No pending sample to commit." when nothing is pending.
template <class Write>
std::int32_t CommitPendingSample(PendingSample& pending, Write&& write) {
    if (!pending.IsPending())
        return ReportResult(NoPendingSample());
    const Result committed = pending.Commit(write);
    return committed.IsOk() ? ApiCode::Success : ReportResult(committed);
}

// A copy of the caller's upload for a writer or reader: 0x70B "Symbol data
// is null or empty." without bytes.
ResultOr<QvKpw::SymbolAndTypeUpload> CopyInternalUpload(const void* data, std::uint32_t size);

// The upload's bytes as a reader or writer hands them out.
inline void UploadBytes(const QvKpw::SymbolAndTypeUpload& upload, const void** data, std::uint32_t* size) {
    *data = upload.Data();
    *size = upload.Data() != nullptr ? upload.TotalLength() : 0;
}

// The reader exports over a file reader of the stores' base: the info
// (sampleSize as the format counts it), one step of the iteration (a failure
// is reported) and the current sample of a buffer.
std::int32_t FileReaderInfo(AlyFileReaderBase& reader, std::uint32_t sampleSize, int64_t* firstTime, int64_t* lastTime,
                            uint32_t* sampleCount, uint32_t* sampleSizeOut, uint32_t* bufferCount);
std::int32_t FileReaderMoveNext(AlyFileReaderBase& reader, uint8_t* hasMore);
// The current sample outside a run, or another buffer than 0: the file's
// own answers.
void FileReaderSampleOfFile(AlyFileReaderBase& reader, uint32_t bufferIndex, const void** data, uint32_t* size,
                            int64_t* time);
// Buffer 0 inside a run is answered here, in the export itself, without a
// call: the common case of every sample read in order.
[[gnu::always_inline]] inline void FileReaderSample(AlyFileReaderBase& reader, uint32_t bufferIndex, const void** data,
                                                    uint32_t* size, int64_t* time) {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    std::int64_t stamp = 0;
    if (bufferIndex == 0 && reader.CurrentInRun(bytes, length, stamp)) [[likely]] {
        *data = bytes;
        *size = length;
        if (time != nullptr)
            *time = stamp;
        return;
    }
    FileReaderSampleOfFile(reader, bufferIndex, data, size, time);
}

// The symbols of a caller's sample image: at the offsets the upload gives
// them when the caller's data size says the image is laid out that way, else
// back to back in upload order. A data size that fits neither is refused, so
// that no value is read from the wrong bytes.
struct ImageLayout {
    std::vector<Cfg::Symbol> symbols;
    std::uint32_t size = 0;
};
ResultOr<ImageLayout> LayoutOf(const QvKpw::SymbolAndTypeUpload& upload, std::uint32_t dataSize);

// A sample of another size than the image is refused: its values would be
// read from the wrong bytes.
Result CheckSampleSize(std::uint32_t size, std::uint32_t expected);

// ---- the frame of the handle exports ------------------------------------------------------
// Every family checks its arguments in the same order with the same texts,
// runs its work inside the exception boundary and reports a failed result.

// Success, or the failed result reported.
inline std::int32_t Answer(const Result& result) { return result.IsOk() ? ApiCode::Success : ReportResult(result); }

// The first checks of every writer open: options, handle pointer, symbol data.
template <class Options>
std::int32_t CheckWriterOptions(const Options* options, void** handle) {
    if (options == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Writer options are null.");
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Writer handle pointer is null.");
    if (options->SymbolData == nullptr || options->SymbolDataSize == 0)
        return ReportError(ErrorCode::InvalidParameter, "Symbol data is null or empty.");
    return ApiCode::Success;
}

inline std::int32_t CheckPath(const char* path) {
    if (path == nullptr || path[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Path is null or empty.");
    return ApiCode::Success;
}

// A new handle prepared by `open` (Result(H&)) and handed out; after a failed
// open nothing is handed out and the handle is destroyed.
template <class H, class Open>
std::int32_t CreateHandle(void** handle, Open&& open) {
    return GuardExport([&]() -> std::int32_t {
        auto created = std::make_unique<H>();
        const Result opened = open(*created);
        if (!opened.IsOk())
            return ReportResult(opened);
        *handle = created.release();
        return ApiCode::Success;
    });
}

// A writer opened on a path: `open(handle, options, fileOptions, path)`.
template <class H, class Options, class FileOptions, class Open>
std::int32_t OpenFileWriter(const Options* options, const FileOptions* fileOptions, const char* path, void** handle,
                            Open&& open) {
    if (const std::int32_t code = CheckWriterOptions(options, handle); code != ApiCode::Success)
        return code;
    if (const std::int32_t code = CheckPath(path); code != ApiCode::Success)
        return code;
    return CreateHandle<H>(handle, [&](H& created) { return open(created, *options, fileOptions, std::string(path)); });
}

// A reader opened on a path: `open(handle, path)`.
template <class H, class Open>
std::int32_t OpenFileReader(const char* path, void** handle, Open&& open) {
    if (const std::int32_t code = CheckPath(path); code != ApiCode::Success)
        return code;
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Reader handle pointer is null.");
    return CreateHandle<H>(handle, [&](H& created) { return open(created, path); });
}

// `body(H&)` on a live handle inside the exception boundary; a null handle is
// refused with `nullText`.
template <class H, class Body>
std::int32_t OnHandle(void* handle, const char* nullText, Body&& body) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, nullText);
    return GuardExport([&]() -> std::int32_t { return body(*static_cast<H*>(handle)); });
}

// The handle is destroyed whatever `close(H&)` (a Result) answers.
template <class H, class Close>
std::int32_t CloseHandle(void* handle, const char* nullText, Close&& close) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, nullText);
    std::unique_ptr<H> owned(static_cast<H*>(handle));
    return GuardExport([&]() -> std::int32_t { return Answer(close(*owned)); });
}

// ---- writer handles: a `pending` sample, `Write(sample)` and a format `writer` -----------

template <class H>
Result CommitPending(H& handle) {
    return handle.pending.Commit([&](const IDataImageSample& sample) { return handle.Write(sample); });
}

// The writer info outputs, each of which may be null.
struct WriterTimes {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::uint32_t count = 0;
};

template <class H, class Times>
std::int32_t WriterInfo(void* handle, int64_t* firstTime, int64_t* lastTime, uint32_t* sampleCount, Times&& times) {
    return OnHandle<H>(handle, kWriterHandleNull, [&](H& writer) -> std::int32_t {
        const WriterTimes t = times(writer);
        if (firstTime != nullptr)
            *firstTime = t.first;
        if (lastTime != nullptr)
            *lastTime = t.last;
        if (sampleCount != nullptr)
            *sampleCount = t.count;
        return ApiCode::Success;
    });
}

// Times of the samples written, the unwritten buffer included.
template <class H>
std::int32_t WriterInfoInclBuffer(void* handle, int64_t* firstTime, int64_t* lastTime, uint32_t* sampleCount) {
    return WriterInfo<H>(handle, firstTime, lastTime, sampleCount, [](H& h) {
        return WriterTimes{h.writer.FirstTimeInclBuffer(), h.writer.LastTimeInclBuffer(),
                           h.writer.SampleCountInclBuffer()};
    });
}

// Times of the samples the writer holds.
template <class H>
std::int32_t WriterInfoWritten(void* handle, int64_t* firstTime, int64_t* lastTime, uint32_t* sampleCount) {
    return WriterInfo<H>(handle, firstTime, lastTime, sampleCount, [](H& h) {
        return WriterTimes{h.writer.GetFirstTime(), h.writer.GetLastTime(), h.writer.SampleCount()};
    });
}

// AddSample of the one-buffer writers: data, index 0 only (`onlyIndexZero`)
// and a sample of a size `accepts` takes (else the image size is named).
template <class H, class Accepts>
std::int32_t AddOneBufferSample(void* handle, uint32_t bufferIndex, const void* data, uint32_t size, int64_t time,
                                const char* onlyIndexZero, Accepts&& accepts) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, kWriterHandleNull);
    if (data == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Sample data is null.");
    if (bufferIndex != 0)
        return ReportError(ErrorCode::InvalidParameter, onlyIndexZero);
    return GuardExport([&]() -> std::int32_t {
        H& writer = *static_cast<H*>(handle);
        if (!accepts(writer, size))
            return ReportResult(CheckSampleSize(size, writer.imageSize));
        return AddPendingBuffer(writer.pending, 0, data, size, time,
                                [&](const IDataImageSample& sample) { return writer.Write(sample); });
    });
}

template <class H>
std::int32_t AddOneBufferSample(void* handle, uint32_t bufferIndex, const void* data, uint32_t size, int64_t time,
                                const char* onlyIndexZero) {
    return AddOneBufferSample<H>(handle, bufferIndex, data, size, time, onlyIndexZero,
                                 [](const H& writer, std::uint32_t n) { return n == writer.imageSize; });
}

// AddSample of the writers of several buffers per sample.
template <class H>
std::int32_t AddBufferSample(void* handle, uint32_t bufferIndex, const void* data, uint32_t size, int64_t time) {
    return OnHandle<H>(handle, kWriterHandleNull, [&](H& writer) {
        return AddPendingBuffer(writer.pending, bufferIndex, data, size, time,
                                [&](const IDataImageSample& sample) { return writer.Write(sample); });
    });
}

// CommitSample that fails when nothing is pending.
template <class H>
std::int32_t CommitSampleStrict(void* handle) {
    return OnHandle<H>(handle, kWriterHandleNull, [](H& writer) {
        return CommitPendingSample(writer.pending,
                                   [&](const IDataImageSample& sample) { return writer.Write(sample); });
    });
}

// CommitSample that succeeds when nothing is pending.
template <class H>
std::int32_t CommitSample(void* handle) {
    return OnHandle<H>(handle, kWriterHandleNull, [](H& writer) { return Answer(CommitPending(writer)); });
}

// Sync: the pending sample committed, then `flush(H&)`.
template <class H, class Flush>
std::int32_t SyncWriter(void* handle, Flush&& flush) {
    return OnHandle<H>(handle, kWriterHandleNull, [&](H& writer) {
        Result result = CommitPending(writer);
        if (result.IsOk())
            result = flush(writer);
        return Answer(result);
    });
}

template <class H>
std::int32_t SyncWriter(void* handle) {
    return SyncWriter<H>(handle, [](H& writer) { return writer.writer.Flush(nullptr); });
}

// Close: the writer is closed also when the pending sample is incomplete, so
// that what was written before reaches the files; a failed commit is
// reported before a failed close.
template <class H>
std::int32_t CloseWriter(void* handle) {
    return CloseHandle<H>(handle, kWriterHandleNull, [](H& writer) {
        const Result committed = CommitPending(writer);
        Result closed = writer.writer.Close();
        return committed.IsOk() ? closed : committed;
    });
}

// ---- reader handles over a file reader of the stores' base -------------------------------
// The handle is the reader itself or holds it as `reader`.

// The reader keeps its own type, so that its own Reset and Close are called.
template <class H>
auto& FileReaderOf(H& handle) {
    if constexpr (std::is_base_of_v<AlyFileReaderBase, H>)
        return handle;
    else
        return handle.reader;
}

// Info with the sample size `sampleSize(H&)` answers.
template <class H, class SampleSize>
std::int32_t ReaderInfo(void* handle, int64_t* firstTime, int64_t* lastTime, uint32_t* sampleCount,
                        uint32_t* sampleSize, uint32_t* bufferCount, SampleSize&& sizeOf) {
    return OnHandle<H>(handle, kReaderHandleNull, [&](H& reader) {
        return FileReaderInfo(FileReaderOf(reader), sampleSize != nullptr ? sizeOf(reader) : 0, firstTime, lastTime,
                              sampleCount, sampleSize, bufferCount);
    });
}

// The symbol upload `uploadOf(H&)` hands out.
template <class H, class UploadOf>
std::int32_t ReaderSymbols(void* handle, const void** data, uint32_t* size, UploadOf&& uploadOf) {
    return OnHandle<H>(handle, kReaderHandleNull, [&](H& reader) {
        if (data == nullptr || size == nullptr)
            return ReportError(ErrorCode::InvalidParameter, kOutputsNull);
        UploadBytes(uploadOf(reader), data, size);
        return ApiCode::Success;
    });
}

template <class H>
std::int32_t ReaderMoveNext(void* handle, uint8_t* hasMore) {
    return OnHandle<H>(handle, kReaderHandleNull, [&](H& reader) {
        if (hasMore == nullptr)
            return ReportError(ErrorCode::InvalidParameter, kHasMoreNull);
        // A step inside the samples the format decoded together is taken
        // here; the others go through the reader's Next.
        if (FileReaderOf(reader).StepInRun()) {
            *hasMore = 1;
            return ApiCode::Success;
        }
        return FileReaderMoveNext(FileReaderOf(reader), hasMore);
    });
}

template <class H>
std::int32_t ReaderSample(void* handle, uint32_t bufferIndex, const void** data, uint32_t* size, int64_t* time) {
    return OnHandle<H>(handle, kReaderHandleNull, [&](H& reader) {
        if (data == nullptr || size == nullptr)
            return ReportError(ErrorCode::InvalidParameter, kOutputsNull);
        FileReaderSample(FileReaderOf(reader), bufferIndex, data, size, time);
        return ApiCode::Success;
    });
}

template <class H>
std::int32_t ReaderReset(void* handle) {
    return OnHandle<H>(handle, kReaderHandleNull, [](H& reader) { return Answer(FileReaderOf(reader).Reset()); });
}

template <class H>
std::int32_t CloseReader(void* handle) {
    return CloseHandle<H>(handle, kReaderHandleNull, [](H& reader) { return FileReaderOf(reader).Close(); });
}

}  // namespace QvMeasSrv::Detail
