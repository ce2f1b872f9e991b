// Block compression exports over the stream format's block compressors, and
// the option-size exports of the internal file writer.
#include <cstdint>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/stream/block_compression.h"

using namespace QvMeasSrv;

namespace {

// Byte sizes of the writer-options and file-writer-options records of the
// internal file writer.
constexpr std::int32_t kWriterOptionsSize = sizeof(QvQuantix_InternalWriterOptions);
constexpr std::int32_t kFileWriterOptionsSize = sizeof(QvQuantix_InternalFileWriterOptions);

template <class Compressor>
std::int32_t CompressBlock(Compressor& compressor, const void* source, std::uint32_t sourceSize, void* destination,
                           std::uint32_t destinationCapacity, std::uint32_t* compressedSize) {
    if (compressedSize == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Compressed size pointer is null.");
    return GuardExport([&]() -> std::int32_t {
        std::uint64_t size = destinationCapacity;
        const Result result = compressor.Compress(source, sourceSize, destination, &size);
        if (!result.IsOk())
            return ReportResult(result);
        *compressedSize = static_cast<std::uint32_t>(size);
        return ApiCode::Success;
    });
}

template <class Compressor>
std::int32_t DecompressBlock(Compressor& compressor, const void* source, std::uint32_t sourceSize, void* destination,
                             std::uint32_t destinationCapacity) {
    return GuardExport([&]() -> std::int32_t {
        std::uint64_t size = destinationCapacity;
        const Result result = compressor.Decompress(source, sourceSize, destination, &size);
        if (!result.IsOk())
            return ReportResult(result);
        return ApiCode::Success;
    });
}

}  // namespace

extern "C" {

QVQUANTIX_API int32_t QvQuantix_Internal_Lz4Compress(const void* source, uint32_t sourceSize, void* destination,
                                                     uint32_t destinationCapacity, uint32_t* compressedSize) {
    return GuardExport([&] {
        Lz4BlockCompressor compressor;
        return CompressBlock(compressor, source, sourceSize, destination, destinationCapacity, compressedSize);
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_Lz4Decompress(const void* source, uint32_t sourceSize, void* destination,
                                                       uint32_t destinationCapacity) {
    return GuardExport([&] {
        Lz4BlockCompressor compressor;
        return DecompressBlock(compressor, source, sourceSize, destination, destinationCapacity);
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_Lz4CompressBound(uint32_t sourceSize, uint32_t* bound) {
    if (bound == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Bound pointer is null.");
    *bound = static_cast<std::uint32_t>(Lz4CompressBound(sourceSize));
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_DeflateCompress(const void* source, uint32_t sourceSize, void* destination,
                                                         uint32_t destinationCapacity, uint32_t* compressedSize) {
    return GuardExport([&] {
        DeflateBlockCompressor compressor(-1);
        return CompressBlock(compressor, source, sourceSize, destination, destinationCapacity, compressedSize);
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_DeflateDecompress(const void* source, uint32_t sourceSize, void* destination,
                                                           uint32_t destinationCapacity) {
    return GuardExport([&] {
        DeflateBlockCompressor compressor(-1);
        return DecompressBlock(compressor, source, sourceSize, destination, destinationCapacity);
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_DeflateCompressBound(uint32_t sourceSize, uint32_t* bound) {
    if (bound == nullptr)
        return ReportError(ErrorCode::InvalidParameter, "Bound pointer is null.");
    // zlib's compress bound; a bound that does not fit in 32 bits is answered
    // as 0 (no destination of this interface can hold it), as the LZ4 bound
    // does for inputs above its maximum.
    const std::uint64_t full = DeflateCompressBound(sourceSize);
    *bound = full > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(full);
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Internal_WriterOptionsSize(void) { return kWriterOptionsSize; }

QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterOptionsSize(void) { return kFileWriterOptionsSize; }

}  // extern "C"
