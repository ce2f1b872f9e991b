// Internal message writer and reader exports: analytics stream messages
// (one stream buffer each) built in memory and taken apart again, through
// opaque handles without locks.
#include <memory>
#include <vector>

#include "QvQuantix.h"
#include "internal_writer_internal.h"
#include "measlib/api/capi_core.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/stores/stream_decoders.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"
#include "stream_handle_internal.h"

namespace QvMeasSrv {

namespace {

// State of one message under construction. The writer encodes straight into message, to which
// Attach ties it, so that vector must not be resized while the handle lives. Reset reuses the same
// memory and settings for the next message.
struct MsgWriterHandle {
    // Used for the encoders, the buffer size and each Attach, so it must not change after
    // creation.
    AlyStreamSettings settings;
    AlyStreamWriter writer;
    // Allocated once at its worst-case size; never moved.
    std::vector<std::uint8_t> message;
    // Kept for the life of the handle; MsgWriterGetSymbols answers from it.
    QvKpw::SymbolAndTypeUpload upload;
    // Also tells how many buffers one sample has, which sets the number of pending slots.
    Detail::StreamEncoders encoders;
    Detail::PendingSample pending;

    Result Write(const IDataImageSample& sample) { return writer.AddSample(sample); }
    // Starts a message at the front of the buffer, both at creation and on reset. The cast to 32
    // bits loses nothing because CreateWriter refuses larger sizes.
    Result Attach() {
        return writer.Attach(message.data(), static_cast<std::uint32_t>(message.size()), settings, true);
    }
};

// State for reading messages of one symbol upload. Decoders and reader are made once; each Parse
// then swaps the message. The reader uses stream, which lies over the bytes in message, so a
// change has to start by detaching the reader.
struct MsgReaderHandle {
    StreamDecoderContext context;
    DecoderSetList decoders;
    AlyStreamOptions options;
    // Created by CreateReader, so exports can use it without a null test on a handle that was
    // created successfully.
    std::unique_ptr<AlyStreamImageReader> reader;
    QvKpw::SymbolAndTypeUpload upload;
    // A copy of the caller's bytes, so the caller may release its buffer once Parse has returned.
    std::vector<char> message;
    // Bound to the address and length of message, and therefore replaced whenever the bytes are.
    std::unique_ptr<QvCppUtils::MemStreamBuf> stream;
    // Samples delivered since the message was attached: the reader stops
    // quietly where the bytes end, so a message cut short is told apart
    // from one read to its end by the count its head announces.
    std::uint32_t delivered = 0;
};

// The steps depend on each other: settings and upload feed the encoders, the settings give the
// buffer size, and the writer can be attached only once that buffer exists.
Result CreateWriter(MsgWriterHandle& handle, const QvQuantix_InternalWriterOptions& options) {
    QV_TRY_ASSIGN(handle.upload, Detail::CopyInternalUpload(options.SymbolData, options.SymbolDataSize));
    handle.settings = Detail::InternalWriterSettings(options);
    QV_TRY(handle.encoders.Build(handle.settings, handle.upload));
    // The worst case for a full buffer of samples, computed in 64 bits so that an excess shows. A
    // need of 5,000,000,000 bytes would otherwise wrap to 705,032,704 and look acceptable.
    const std::uint64_t size = handle.settings.MaxBufferSize64(handle.settings.samplesPerBuffer);
    // Attach takes a 32-bit size; exactly 0xFFFFFFFF still passes.
    if (size > 0xFFFFFFFFu)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Message buffer does not fit 32 bits.");
    handle.message.assign(static_cast<std::size_t>(size), 0);
    QV_TRY(handle.Attach());
    // Comes after Build, because the number of buffers is asked of the finished encoders.
    handle.pending.Init(handle.encoders.BufferCount());
    return Result();
}

// Prepares everything that depends on the symbols alone. No message is attached afterwards, and
// the exports treat that state as an empty message, not as an error.
Result CreateReader(MsgReaderHandle& handle, const void* data, std::uint32_t size) {
    QV_TRY_ASSIGN(handle.upload, Detail::CopyInternalUpload(data, size));
    QV_TRY(BuildStreamDecoders(handle.context, handle.upload, handle.decoders));
    // Taken from the context after the decoders are built with it, and passed again to each
    // Attach.
    handle.options = handle.context.ToStreamOptions();
    handle.reader = std::make_unique<AlyStreamImageReader>(handle.options);
    return Result();
}

// Replaces the current message. The old one is given up before the new one is tried, so a failed
// attach does not bring it back.
Result Parse(MsgReaderHandle& handle, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // Must come first: the reader holds a raw pointer to the stream that the next line destroys.
    handle.reader->Detach();
    handle.stream.reset();
    // Otherwise samples counted for the previous message could hide that this one is cut short.
    handle.delivered = 0;
    // May move the vector's memory, which is why the stream is created anew after this line.
    handle.message.assign(bytes, bytes + size);
    handle.stream = std::make_unique<QvCppUtils::MemStreamBuf>(
        handle.message.data(), static_cast<std::streamsize>(handle.message.size()), std::ios_base::in);
    // The reader gets a bare pointer; the handle goes on owning the stream.
    return handle.reader->Attach(handle.stream.get(), 0, &handle.options);
}

// A plain cast without a check: callers test for null beforehand, and the pointer has to come from
// MsgWriterCreate.
MsgWriterHandle* Writer(void* handle) { return static_cast<MsgWriterHandle*>(handle); }

// The same for handles from MsgReaderCreate; a writer handle must not be passed here.
MsgReaderHandle* Reader(void* handle) { return static_cast<MsgReaderHandle*>(handle); }

}  // namespace

}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

// ---- writer ---------------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterCreate(const QvQuantix_InternalWriterOptions* options,
                                                         void** handle) {
    // Has to run before the lambda below, which dereferences options.
    if (const std::int32_t code = Detail::CheckWriterOptions(options, handle); code != ApiCode::Success)
        return code;
    return Detail::CreateHandle<MsgWriterHandle>(
        handle, [&](MsgWriterHandle& writer) { return CreateWriter(writer, *options); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                            uint32_t size, int64_t time) {
    return Detail::AddBufferSample<MsgWriterHandle>(handle, bufferIndex, data, size, time);
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterCommitSample(void* handle) {
    return Detail::CommitSampleStrict<MsgWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterFlush(void* handle) {
    // With no file behind the writer, the extra step here is to finish the buffer, which completes
    // the message in memory.
    return Detail::SyncWriter<MsgWriterHandle>(handle,
                                               [](MsgWriterHandle& writer) { return writer.writer.FinishBuffer(); });
}

// Asks the writer alone; a sample still being put together in pending does not count.
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterIsFull(void* handle, uint8_t* full) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    if (full == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Full pointer is null.");
    *full = Writer(handle)->writer.IsFull() ? 1 : 0;
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterGetData(void* handle, const void** data, uint32_t* size) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    if (data == nullptr || size == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kOutputsNull);
    // Pointer and size are the writer's own, without a copy, so the bytes should be taken before
    // Reset starts the next message in the same memory.
    const AlyStreamWriter& writer = Writer(handle)->writer;
    *data = writer.GetStreamData();
    *size = writer.GetStreamSize();
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                          uint32_t* sampleCount, uint32_t* bufferSize) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    const MsgWriterHandle& writer = *Writer(handle);
    // Each output may be null on its own, so a caller can ask for a single value.
    if (firstTime != nullptr)
        *firstTime = writer.writer.GetFirstTimestamp();
    if (lastTime != nullptr)
        *lastTime = writer.writer.GetLastTimestamp();
    if (sampleCount != nullptr)
        *sampleCount = writer.writer.GetSampleCount();
    // The allocated worst-case size, not the bytes used so far; MsgWriterGetData gives those.
    if (bufferSize != nullptr)
        *bufferSize = static_cast<std::uint32_t>(writer.message.size());
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterGetSymbols(void* handle, const void** data, uint32_t* size) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    if (data == nullptr || size == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kOutputsNull);
    Detail::UploadBytes(Writer(handle)->upload, data, size);
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterReset(void* handle) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kWriterHandleNull);
    return GuardExport([&]() -> std::int32_t {
        MsgWriterHandle& writer = *Writer(handle);
        // Dropped before attaching, so that buffers added for an uncommitted sample do not end up
        // in the new message.
        writer.pending.Drop();
        return Detail::Answer(writer.Attach());
    });
}

// Needs the options alone, neither a handle nor symbols, so a caller can plan its receive buffer
// before creating a writer.
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterMaxStreamSize(const QvQuantix_InternalWriterOptions* options,
                                                                uint32_t* size) {
    if (options == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Writer options are null.");
    if (size == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Size pointer is null.");
    const AlyStreamSettings settings = Detail::InternalWriterSettings(*options);
    *size = settings.MaxBufferSize(settings.samplesPerBuffer);
    return ApiCode::Success;
}

// The closing step does nothing: there is no file to finish, and a message not fetched by now is
// gone with the handle.
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterClose(void* handle) {
    return Detail::CloseHandle<MsgWriterHandle>(handle, Detail::kWriterHandleNull,
                                                [](MsgWriterHandle&) { return Result(); });
}

// ---- reader ---------------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderCreate(const void* symbolData, uint32_t size, void** handle) {
    if (symbolData == nullptr || size == 0)
        return ReportError(ErrorCode::InvalidParameter, "Symbol data is null or empty.");
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Reader handle pointer is null.");
    return Detail::CreateHandle<MsgReaderHandle>(
        handle, [&](MsgReaderHandle& reader) { return CreateReader(reader, symbolData, size); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderParse(void* handle, const void* message, uint32_t size) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kReaderHandleNull);
    if (message == nullptr || size == 0)
        return ReportError(ErrorCode::InvalidParameter, "Data is null or empty.");
    // An error from attaching is returned here, before any sample is asked for.
    return GuardExport([&]() -> std::int32_t { return Detail::Answer(Parse(*Reader(handle), message, size)); });
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                          uint32_t* sampleCount, uint32_t* bufferSize,
                                                          uint32_t* bufferCount) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kReaderHandleNull);
    AlyStreamImageReader& reader = *Reader(handle)->reader;
    // Before a message is attached, the times and the count are reported as 0 and the call still
    // succeeds.
    const bool attached = reader.AlyReaderIsAttached();
    if (firstTime != nullptr)
        *firstTime = attached ? reader.GetFirstTimestamp() : 0;
    if (lastTime != nullptr)
        *lastTime = attached ? reader.GetLastTimestamp() : 0;
    if (sampleCount != nullptr)
        *sampleCount = attached ? reader.GetSampleCount() : 0;
    // Size of buffer 0 of the current sample, or 0 while that buffer has no data; the other
    // buffers are reached through MsgReaderGetSample.
    if (bufferSize != nullptr)
        *bufferSize = reader.CurrentData(0) != nullptr ? reader.CurrentSize(0) : 0;
    // Answered without an attached message too, as the source count is asked of the reader in
    // either state.
    if (bufferCount != nullptr)
        *bufferCount = reader.SourceCount();
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderMoveNext(void* handle, uint8_t* hasMore) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kReaderHandleNull);
    if (hasMore == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kHasMoreNull);
    return GuardExport([&]() -> std::int32_t {
        AlyStreamImageReader& reader = *Reader(handle)->reader;
        // Having no message is a normal end: hasMore becomes 0 and the call succeeds.
        if (!reader.AlyReaderIsAttached()) {
            *hasMore = 0;
            return ApiCode::Success;
        }
        auto next = reader.Next();
        // On a decoding error hasMore is left unwritten, so callers must look at the return code
        // first.
        if (!next.IsOk())
            return ReportResult(next.GetResult());
        *hasMore = next.Value() ? 1 : 0;
        // Counts delivered samples and checks the total at the end. If the head announces 10 and
        // the bytes end after 7, the eighth call sets hasMore to 0 and returns the cut-short
        // error; with all 10 delivered, the eleventh call just succeeds.
        MsgReaderHandle& state = *Reader(handle);
        if (next.Value())
            ++state.delivered;
        else if (state.delivered < reader.GetSampleCount())
            return ReportResult(Detail::MessageCutShort(state.delivered, reader.GetSampleCount()));
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                            uint32_t* size, int64_t* time) {
    // The lambda's handle is the typed object and hides the untyped outer parameter of the same
    // name.
    return Detail::OnHandle<MsgReaderHandle>(handle, Detail::kReaderHandleNull, [&](MsgReaderHandle& handle) {
        if (data == nullptr || size == nullptr)
            return ReportError(ErrorCode::InvalidParameter, Detail::kOutputsNull);
        // A buffer without data gives a null pointer with size 0 and still counts as success, so
        // callers have to test the pointer.
        AlyStreamImageReader& reader = *handle.reader;
        *data = reader.CurrentData(bufferIndex);
        *size = *data != nullptr ? reader.CurrentSize(bufferIndex) : 0;
        if (time != nullptr)
            *time = reader.CurrentTimestamp();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderReset(void* handle) {
    if (handle == nullptr)
        return ReportError(ErrorCode::InvalidParameter, Detail::kReaderHandleNull);
    return GuardExport([&]() -> std::int32_t {
        AlyStreamImageReader& reader = *Reader(handle)->reader;
        // Without a message there is nothing to rewind, and the call succeeds.
        if (!reader.AlyReaderIsAttached())
            return ApiCode::Success;
        // Goes back to 0 with the reader. Otherwise a second pass over 7 of 10 samples would end
        // at 14 and the missing ones would go unreported.
        Reader(handle)->delivered = 0;
        return Detail::Answer(reader.Reset());
    });
}

// No extra step is needed before the handle is destroyed, since message and stream belong to it.
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderClose(void* handle) {
    return Detail::CloseHandle<MsgReaderHandle>(handle, Detail::kReaderHandleNull,
                                                [](MsgReaderHandle&) { return Result(); });
}

}  // extern "C"
