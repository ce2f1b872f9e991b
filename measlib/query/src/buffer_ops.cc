/*
 * Sizes and fills IQvMeasBuffer objects for callers and reports problems as a Result rather than
 * as a raw status or an exception. The functions keep no state of their own: each one works out
 * the needed end position, and both functions that change the size go through one shared helper
 * that puts the old and new sizes into the error text.
 */
#include "measlib/query/buffer_ops.h"

#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/type_entry_queries.h"

namespace QvMeasSrv {

namespace {

Result ResizeTo(IQvMeasBuffer* buffer, std::uint64_t from, std::uint64_t to) {
    const std::int32_t status = buffer->Resize(to);
    if (status >= 0)
        return Result();
    // Building the message allocates memory, so a throw here is reduced to a plain Internal code.
    try {
        return Result::FromHResult(
            static_cast<std::uint32_t>(status),
            "Failed to resize destination buffer from " + std::to_string(from) + " to " + std::to_string(to) + ".",
            QV_HERE);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result NullBuffer() { return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer pointer is null.", QV_HERE); }

}  // namespace

// Grows the buffer when needed but never shrinks it: with size 10, offset 8 and count 4 resize it
// to 12, while offset 2 and count 4 leave it at 10.
Result BufferAssign(IQvMeasBuffer* buffer, std::uint64_t offset, const void* data, std::uint64_t count) {
    if (buffer == nullptr)
        return NullBuffer();
    const std::uint64_t size = buffer->Size();
    const std::uint64_t end = offset + count;
    // Unsigned addition wraps, so a sum below offset proves an overflow.
    if (end < offset)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer offset and count overflow.", QV_HERE);
    if (size < end)
        QV_TRY(ResizeTo(buffer, size, end));
    // A null source is accepted when there is nothing to copy.
    if (count != 0) {
        if (data == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Source data pointer is null.", QV_HERE);
        std::memcpy(buffer->Data() + offset, data, count);
    }
    return Result();
}

Result BufferDataAt(IQvMeasBuffer* buffer, IQvMeasTypeEntry* type, std::uint64_t offset, std::uint64_t* size) {
    // A fixed-size type answers alone; the buffer may then be null and the offset is ignored.
    if (type != nullptr && !HasDynamicSize(type)) {
        *size = GetTypeByteSize(type);
        return Result();
    }
    if (buffer == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Type and buffer pointers are null.", QV_HERE);
    const std::uint64_t s = buffer->Size();
    // An offset equal to the size is valid and gives 0. Testing first keeps the subtraction from
    // wrapping.
    if (s >= offset) {
        *size = s - offset;
        return Result();
    }
    try {
        return Result::FromCodeString(
            ErrorCode::InvalidSize,
            "Buffer size '" + std::to_string(s) + "' is less than offset '" + std::to_string(offset) + "'.", QV_HERE);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Sets the size to exactly offset plus count, cutting the buffer if it is longer: size 10, offset
// 4 and count 2 give 6. It writes no data.
Result BufferAppend(IQvMeasBuffer* buffer, std::uint64_t offset, std::uint64_t count) {
    if (buffer == nullptr)
        return NullBuffer();
    const std::uint64_t size = buffer->Size();
    const std::uint64_t end = offset + count;
    if (end < offset)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer offset and count overflow.", QV_HERE);
    if (size != end)
        QV_TRY(ResizeTo(buffer, size, end));
    return Result();
}

}  // namespace QvMeasSrv
