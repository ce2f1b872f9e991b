/*
 * Compresses and decompresses single memory blocks with LZ4 or with zlib's deflate, each call
 * handling one complete, independent block. Both codecs check their arguments first, read the
 * destination length as the capacity on entry and replace it with the bytes produced, and answer
 * an empty source with an empty result without calling the library. The LZ4 side reuses one
 * compression state; the deflate side has zlib draw its working memory from a pool that keeps
 * blocks between calls. Neither the state nor the pool is locked, so calls that use them on one
 * object must not overlap.
 */
#include "measlib/stream/block_compression.h"

#include <lz4.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {

// A null source passes only together with length 0. On failure the destination length is left as
// the caller set it.
Result CheckArguments(const void* source, std::uint64_t sourceLength, const void* destination,
                      const std::uint64_t* destinationLength) {
    if (source == nullptr && sourceLength != 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Source pointer is null.", QV_HERE);
    if (destination == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination pointer is null.", QV_HERE);
    if (destinationLength == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination length pointer is null.", QV_HERE);
    return Result();
}

// Z_OK counts as success here, so a caller whose stream stopped early must replace that code
// before asking for a result.
Result ZlibResult(int code) {
    switch (code) {
        case Z_OK:
        case Z_STREAM_END: return Result();
        case Z_STREAM_ERROR:
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Zlib stream error, invalid compression level.",
                                        QV_HERE);
        case Z_DATA_ERROR: return Result::FromCodeText(ErrorCode::InvalidData, "Zlib input data corrupted.", QV_HERE);
        case Z_MEM_ERROR:
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Zlib memory allocation failed.", QV_HERE);
        case Z_BUF_ERROR: return Result::FromCodeText(ErrorCode::InvalidSize, "Zlib output buffer too small.", QV_HERE);
        default: return Result::FromCodeText(ErrorCode::Unspecified, "Zlib unknown error.", QV_HERE);
    }
}

// The product is widened before multiplying: 65536 items of 65536 bytes would wrap to 0 in 32
// bits.
voidpf PoolAlloc(voidpf opaque, uInt items, uInt size) {
    return static_cast<DeflateBlockCompressor::Pool*>(opaque)->Take(static_cast<std::size_t>(items) * size);
}

void PoolFree(voidpf opaque, voidpf address) { static_cast<DeflateBlockCompressor::Pool*>(opaque)->Give(address); }

}  // namespace

// First fit, not best fit: with free blocks of 300 and 100 bytes in that order, a request for 80
// takes the 300. A reused block still holds its old contents.
void* DeflateBlockCompressor::Pool::Take(std::size_t size) {
    for (Block& block : blocks) {
        if (!block.used && block.size >= size) {
            block.used = true;
            return block.memory;
        }
    }
    void* memory = std::malloc(size);
    if (memory == nullptr)
        return nullptr;
    // An untracked block could never be given back, so it is freed. The exception must stay here
    // because the caller is zlib's C code, which expects null on failure.
    try {
        blocks.push_back(Block{memory, size, true});
    } catch (...) {
        std::free(memory);
        return nullptr;
    }
    return memory;
}

// The memory stays allocated for a later Take; an address the pool does not know is ignored.
void DeflateBlockCompressor::Pool::Give(void* memory) noexcept {
    for (Block& block : blocks) {
        if (block.memory == memory) {
            block.used = false;
            return;
        }
    }
}

// Frees blocks still marked used as well, so no zlib stream may outlive the pool.
DeflateBlockCompressor::Pool::~Pool() {
    for (Block& block : blocks)
        std::free(block.memory);
}

DeflateBlockCompressor::~DeflateBlockCompressor() = default;

Lz4BlockCompressor::~Lz4BlockCompressor() {
    if (state_ != nullptr)
        LZ4_freeStream(static_cast<LZ4_stream_t*>(state_));
}

Result Lz4BlockCompressor::Compress(const void* source, std::uint64_t sourceLength, void* destination,
                                    std::uint64_t* destinationLength) {
    QV_TRY(CheckArguments(source, sourceLength, destination, destinationLength));
    if (sourceLength == 0) {
        *destinationLength = 0;
        return Result();
    }
    // Checked before the length is narrowed to the int that LZ4 takes.
    if (sourceLength > kLz4MaxInput)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Input size exceeds LZ4 maximum.", QV_HERE);
    // Created on the first non-empty Compress and kept, so objects that only decompress never
    // allocate it.
    if (state_ == nullptr) {
        state_ = LZ4_createStream();
        if (state_ == nullptr)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "LZ4 state allocation failed.", QV_HERE);
    }
    const int capacity = *destinationLength > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(*destinationLength);
    // This entry point initialises the state itself, so nothing from the previous block leaks into
    // this one. The final 1 is the acceleration, LZ4's default.
    const int written =
        LZ4_compress_fast_extState(state_, static_cast<const char*>(source), static_cast<char*>(destination),
                                   static_cast<int>(sourceLength), capacity, 1);
    if (written <= 0) {
        *destinationLength = 0;
        return Result::FromCodeText(ErrorCode::InvalidSize, "LZ4 output buffer too small.", QV_HERE);
    }
    *destinationLength = static_cast<std::uint64_t>(written);
    return Result();
}

Result Lz4BlockCompressor::Decompress(const void* source, std::uint64_t sourceLength, void* destination,
                                      std::uint64_t* destinationLength) const {
    QV_TRY(CheckArguments(source, sourceLength, destination, destinationLength));
    if (sourceLength == 0) {
        *destinationLength = 0;
        return Result();
    }
    if (sourceLength > 0x7FFFFFFF) {
        *destinationLength = 0;
        return Result::FromCodeText(ErrorCode::InvalidData, "LZ4 decompression failed, data corrupted.", QV_HERE);
    }
    const int capacity = *destinationLength > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(*destinationLength);
    const int produced = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
                                             static_cast<int>(sourceLength), capacity);
    // A negative value covers both malformed input and a destination that is too small. Zero is a
    // valid, empty result.
    if (produced < 0) {
        *destinationLength = 0;
        return Result::FromCodeText(ErrorCode::InvalidData, "LZ4 decompression failed, data corrupted.", QV_HERE);
    }
    *destinationLength = static_cast<std::uint64_t>(produced);
    return Result();
}

Result DeflateBlockCompressor::Compress(const void* source, std::uint64_t sourceLength, void* destination,
                                        std::uint64_t* destinationLength) const {
    QV_TRY(CheckArguments(source, sourceLength, destination, destinationLength));
    if (sourceLength == 0) {
        *destinationLength = 0;
        return Result();
    }
    // zlib counts both buffers in 32 bits; a length of 0x100000001 would otherwise be cast to 1.
    if (sourceLength > 0xFFFFFFFFu || *destinationLength > 0xFFFFFFFFu)
        return ZlibResult(Z_MEM_ERROR);
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = &PoolAlloc;
    stream.zfree = &PoolFree;
    stream.opaque = &pool_;
    int code = deflateInit(&stream, level_);
    if (code != Z_OK)
        return ZlibResult(code);
    // zlib declares the input pointer non-const by default but only reads through it.
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = static_cast<uInt>(*destinationLength);
    code = deflate(&stream, Z_FINISH);
    *destinationLength = stream.total_out;
    // Hands the working memory back through PoolFree, so the next call finds it in the pool.
    deflateEnd(&stream);
    if (code == Z_STREAM_END)
        return Result();
    // Z_OK after Z_FINISH means the output filled up before the stream ended, which ZlibResult
    // would report as success.
    return ZlibResult(code == Z_OK ? Z_BUF_ERROR : code);
}

Result DeflateBlockCompressor::Decompress(const void* source, std::uint64_t sourceLength, void* destination,
                                          std::uint64_t* destinationLength) const {
    QV_TRY(CheckArguments(source, sourceLength, destination, destinationLength));
    if (sourceLength == 0) {
        *destinationLength = 0;
        return Result();
    }
    if (sourceLength > 0xFFFFFFFFu || *destinationLength > 0xFFFFFFFFu)
        return ZlibResult(Z_MEM_ERROR);
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = &PoolAlloc;
    stream.zfree = &PoolFree;
    stream.opaque = &pool_;
    int code = inflateInit(&stream);
    if (code != Z_OK)
        return ZlibResult(code);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = static_cast<uInt>(*destinationLength);
    code = inflate(&stream, Z_NO_FLUSH);
    *destinationLength = stream.total_out;
    inflateEnd(&stream);
    if (code == Z_STREAM_END)
        return Result();
    // Stopping before the stream's end is reported as bad data, whether the input was cut short or
    // the destination was too small.
    if (code == Z_OK || code == Z_NEED_DICT || code == Z_BUF_ERROR)
        return ZlibResult(Z_DATA_ERROR);
    return ZlibResult(code);
}

// Worst case for incompressible data: 1000 bytes give 1000 + 3 + 16 = 1019. A result of 0 means
// the source is too large for one block.
std::uint64_t Lz4CompressBound(std::uint64_t sourceLength) noexcept {
    if (sourceLength > kLz4MaxInput)
        return 0;
    return sourceLength + sourceLength / 255 + 16;
}

// Matches the settings deflateInit uses: 1,000,000 bytes give 1,000,000 + 244 + 61 + 0 + 13 =
// 1,000,318.
std::uint64_t DeflateCompressBound(std::uint64_t sourceLength) noexcept {
    return sourceLength + sourceLength / 4096 + sourceLength / 16384 + sourceLength / 33554432 + 13;
}

}  // namespace QvMeasSrv
