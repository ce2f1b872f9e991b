// Sizing and filling measurement buffers at offsets. The buffer and the type
// entry are borrowed; the buffer's status answers become results.
#pragma once

#include <cstdint>

#include "measlib/foundation/result.h"
#include "measlib/query/meas_buffer.h"

namespace QvMeasSrv {

class IQvMeasTypeEntry;

// Copies count bytes to offset, growing (never shrinking) the buffer to
// offset + count first.
Result BufferAssign(IQvMeasBuffer* buffer, std::uint64_t offset, const void* data, std::uint64_t count);
// The bytes a value at offset spans: the type's fixed size, else the rest of
// the buffer from offset.
Result BufferDataAt(IQvMeasBuffer* buffer, IQvMeasTypeEntry* type, std::uint64_t offset, std::uint64_t* size);
// Sets the buffer's size to exactly offset + count; no bytes are written.
Result BufferAppend(IQvMeasBuffer* buffer, std::uint64_t offset, std::uint64_t count);

}  // namespace QvMeasSrv
