// Internal analytics file writer and reader exports: a folder of analytics
// data files written sample by sample and read back through opaque handles
// without locks.
#include <string_view>
#include <rapidjson/document.h>

#include <cstdio>
#include <memory>
#include <string>

#include "QvQuantix.h"
#include "internal_writer_internal.h"
#include "measlib/foundation/json_numbers.h"
#include "measlib/api/capi_core.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_zone.h"
#include "measlib/stores/aly_file_reader.h"
#include "measlib/stores/aly_file_writer.h"
#include "measlib/stores/store_impl.h"

namespace QvMeasSrv {

namespace {

// Callers fill these records on their side of the C interface, so a changed size would make the
// library read the wrong fields. These checks turn such a change into a build error.
static_assert(sizeof(QvQuantix_InternalWriterOptions) == 48, "writer options are 48 bytes");
static_assert(sizeof(QvQuantix_InternalFileWriterOptions) == 16, "file writer options are 16 bytes");

// Everything one open writer needs, kept together because the parts refer to each other. Members
// are destroyed in reverse order of declaration, so moving one can break closing.
struct AlyFileWriterHandle {
    AlyFileWriterOptions options;
    QvKpw::SymbolAndTypeUpload upload;
    Detail::StreamEncoders encoders;
    // A copy of the caller's text; empty means that no description file is written.
    std::string qdxJson;
    // Gathers the buffers of one sample until it is committed. OpenWriter sizes it once the number
    // of buffers is known.
    Detail::PendingSample pending;
    // Last, so that it is destroyed first: closing it still uses the encoders
    // its options point to.
    AlyFileWriter writer;

    // Has the same name and signature as in the CSV, COMTRADE and DIAdem handles, so shared
    // template code can write a sample without knowing the writer.
    Result Write(const IDataImageSample& sample) { return writer.WriteImageSample(sample, nullptr); }
};

// Tests the syntax only; the parsed document is thrown away. An empty text or extra characters
// after the value count as errors.
bool IsJson(const std::string& text) {
    rapidjson::Document document;
    std::string exactScratch;
    // The returned view may point into exactScratch, so that string has to live until the parse is
    // done.
    const std::string_view exactText = JsonTextForExactNumbers(text.data(), text.size(), exactScratch);
    document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

    return !document.HasParseError();
}

Result WriteDescriptionFile(const std::string& folder, const std::string& text) {
    const std::string path = folder + "/" + kAlyDescriptionFileName;
    // A refused access keeps its own code and names the path; every other failure is reported as
    // an internal error. Both carry the original result as the cause.
    Result written = ReplaceFileContent(FilePath(path), text.data(), text.size());
    if (written.Code() == ErrorCode::AccessNotPermitted)
        return Result::FromCodeStringCause(ErrorCode::AccessNotPermitted, "Could not open " + path + " for writing.",
                                           written);
    if (!written.IsOk())
        return Result::FromCodeTextCause(ErrorCode::Internal, "Failed to write .qdx file.", written);
    return Result();
}

// Fills the handle step by step, and the first failure ends it. The order matters: options and
// encoders must be complete before the writer opens, and the upload and description can be written
// only afterwards.
Result OpenWriter(AlyFileWriterHandle& handle, const QvQuantix_InternalWriterOptions& options,
                  const QvQuantix_InternalFileWriterOptions* fileOptions, const std::string& path) {
    QV_TRY_ASSIGN(handle.upload, Detail::CopyInternalUpload(options.SymbolData, options.SymbolDataSize));
    AlyFileWriterOptions::Init(handle.options, false);
    // A reference into the handle's options, so the assignment below changes what the writer is
    // opened with. It must come after Init, which would otherwise reset it.
    AlyStreamSettings& settings = handle.options.settings;
    settings = Detail::InternalWriterSettings(options);
    // Null file options keep the values that Init set for the buffers per file and the files in
    // the ring.
    if (fileOptions != nullptr) {
        handle.options.buffersPerFile = fileOptions->BuffersPerFile;
        handle.options.filesInRing = fileOptions->FilesInRingBuffer;
        if (fileOptions->QdxJson != nullptr && fileOptions->QdxJson[0] != '\0') {
            handle.qdxJson = fileOptions->QdxJson;
            // Checked before the writer opens, so a bad text fails the call before anything is
            // written to the folder.
            if (!IsJson(handle.qdxJson))
                return Result::FromCodeText(ErrorCode::InvalidParameter, "QdxJson is not valid JSON.");
        }
    }
    // Builds the encoders inside the handle, where they stay at a fixed address for as long as the
    // writer points to them.
    QV_TRY(handle.encoders.Build(settings, handle.upload));
    // Must run before Open, which receives the time zone as part of the options.
    ProbeLocalTimeZone(handle.options.timeZone);
    QV_TRY(handle.writer.Open(path, handle.options));
    QV_TRY(handle.writer.WriteSymbolUpload(handle.upload));
    if (!handle.qdxJson.empty())
        QV_TRY(WriteDescriptionFile(path, handle.qdxJson));
    // One slot per buffer, as counted by the encoders built above; AddSample names the slot by its
    // bufferIndex.
    handle.pending.Init(handle.encoders.BufferCount());
    return Result();
}

const QvKpw::SymbolAndTypeUpload& UploadOf(AlyFileReader& reader) { return reader.Upload(); }

// An upload without symbols gives size 0 and skips the size computation.
std::uint32_t SampleSizeOf(AlyFileReader& reader) {
    return reader.Upload().SymbolArea().IsEmpty() ? 0 : UploadDataSize(reader.Upload());
}

}  // namespace

}  // namespace QvMeasSrv

using namespace QvMeasSrv;

extern "C" {

// ---- writer ---------------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterOpen(const QvQuantix_InternalWriterOptions* options,
                                                        const QvQuantix_InternalFileWriterOptions* fileOptions,
                                                        const char* path, void** handle) {
    // The shared template takes care of the handle and calls OpenWriter to fill it.
    return Detail::OpenFileWriter<AlyFileWriterHandle>(options, fileOptions, path, handle, OpenWriter);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                             uint32_t size, int64_t time) {
    // A sample may arrive in several parts, one call per buffer index. It is written as a whole by
    // the commit that follows.
    return Detail::AddBufferSample<AlyFileWriterHandle>(handle, bufferIndex, data, size, time);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterCommitSample(void* handle) {
    return Detail::CommitSampleStrict<AlyFileWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterSync(void* handle) {
    return Detail::SyncWriter<AlyFileWriterHandle>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                           uint32_t* sampleCount) {
    return Detail::WriterInfoWritten<AlyFileWriterHandle>(handle, firstTime, lastTime, sampleCount);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterClose(void* handle) {
    return Detail::CloseWriter<AlyFileWriterHandle>(handle);
}

// ---- reader ---------------------------------------------------------------------------------

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderOpen(const char* path, void** handle) {
    return Detail::OpenFileReader<AlyFileReader>(path, handle, [](AlyFileReader& reader, const char* folder) {
        // Flags aside, opening comes first and the reset last, so reading starts from the
        // beginning with the first MoveNext.
        QV_TRY(reader.Open(folder, true, true));
        return reader.Reset();
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                           uint32_t* sampleCount, uint32_t* sampleSize,
                                                           uint32_t* bufferCount) {
    return Detail::ReaderInfo<AlyFileReader>(handle, firstTime, lastTime, sampleCount, sampleSize, bufferCount,
                                             SampleSizeOf);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetQsx(void* handle, const void** data, uint32_t* size) {
    return Detail::ReaderSymbols<AlyFileReader>(handle, data, size, UploadOf);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetQdx(void* handle, const char** text, uint32_t* length) {
    // No shared template fits this text output, so the function goes through OnHandle directly,
    // which also deals with a null handle using the text given.
    return Detail::OnHandle<AlyFileReader>(handle, Detail::kReaderHandleNull, [&](AlyFileReader& reader) {
        // Both outputs are required, and neither is written if one is missing.
        if (text == nullptr || length == nullptr)
            return ReportError(ErrorCode::InvalidParameter, Detail::kOutputsNull);
        // The caller gets a pointer into the reader's own string: it must not be freed, and it
        // ends with the reader at the latest. The length leaves out the closing zero, so "{}"
        // gives 2.
        const std::string& description = reader.DescriptionText();
        *text = description.c_str();
        *length = static_cast<std::uint32_t>(description.size());
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderMoveNext(void* handle, uint8_t* hasMore) {
    return Detail::ReaderMoveNext<AlyFileReader>(handle, hasMore);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                             uint32_t* size, int64_t* time) {
    return Detail::ReaderSample<AlyFileReader>(handle, bufferIndex, data, size, time);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderReset(void* handle) {
    return Detail::ReaderReset<AlyFileReader>(handle);
}

QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderClose(void* handle) {
    // Ends the reader, and with it the pointers handed out by GetQdx.
    return Detail::CloseReader<AlyFileReader>(handle);
}

}  // extern "C"
