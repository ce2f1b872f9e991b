// Copy descriptors between sample images. A MemoryMapping describes one copy
// of a bit-addressed range from a source image to a destination image (start
// in each image and length, in bytes plus bits) and picks the copy routine
// that suits the alignment. Bit position p is bit p mod 8 (least significant
// first) of byte p div 8.
#pragma once

#include <cstdint>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// (size, destination image, source image, destination offset, source offset).
// Routines check no bounds and do nothing for a length of 0 bits or a null
// image.
using CopyRoutine = void (*)(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                             MemorySize sourceOffset);

// Kind 1: whole bytes (a size of exactly 8 bits and 0 bytes counts as one
// byte; otherwise the bit parts are ignored).
void CopyBytes(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
               MemorySize sourceOffset);
// Kind 2: a bit range whose start has the same bit offset in both images.
void CopyBitsAligned(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                     MemorySize sourceOffset);
// Kind 3: a bit range between any two bit offsets.
void CopyBitsShifted(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                     MemorySize sourceOffset);
// Kind 4: every source bit becomes one destination byte of 0 or 1, starting
// at the destination offset's whole bytes.
void ExpandBitsToBytes(MemorySize size, void* destination, const void* source, MemorySize destinationOffset,
                       MemorySize sourceOffset);

// The routine of kind 1 to 4; null for any other kind.
CopyRoutine CopyRoutineForKind(std::uint32_t kind) noexcept;
// Calls the routine of kind 1 to 4; any other kind copies nothing.
void CallCopyRoutine(std::uint32_t kind, MemorySize size, void* destination, const void* source,
                     MemorySize destinationOffset, MemorySize sourceOffset);
// 1 when all three bit parts are 0, else 2 when destination and source bit
// parts are equal, else 3.
std::uint32_t MappingKindFor(std::uint32_t sizeBits, std::uint32_t destinationBits, std::uint32_t sourceBits) noexcept;
CopyRoutine CopyRoutineFor(std::uint32_t sizeBits, std::uint32_t destinationBits, std::uint32_t sourceBits) noexcept;

class MemoryMapping {
  public:
    MemoryMapping() noexcept { Reset(); }
    MemoryMapping(MemorySize size, MemorySize destination, MemorySize source) noexcept;

    // Kind 1, size and offsets 0.
    void Reset() noexcept;
    // Byte counts; -1 gives the unset value. Kind 1.
    static MemoryMapping FromBytes(std::int32_t sizeBytes, std::int32_t destinationBytes,
                                   std::int32_t sourceBytes) noexcept;
    // Byte counts with 0 bits; kind 3 with `general`, else kind 1. Returns
    // the kind.
    std::uint32_t SetBytes(std::int32_t sizeBytes, std::int32_t destinationBytes, std::int32_t sourceBytes,
                           bool general) noexcept;
    // Kind 3 with `general`, else by the kind rule. Returns the kind.
    std::uint32_t Set(MemorySize size, MemorySize destination, MemorySize source, bool general) noexcept;

    std::uint32_t Kind() const noexcept { return kind_; }
    MemorySize Size() const noexcept { return size_; }
    MemorySize Destination() const noexcept { return destination_; }
    MemorySize Source() const noexcept { return source_; }

    // Checks both images and both bounds (capacities in bytes) before it
    // writes anything, then copies.
    Result Copy(void* destination, std::uint32_t destinationCapacity, const void* source,
                std::uint32_t sourceCapacity) const;

  private:
    std::uint32_t kind_;
    MemorySize size_;
    MemorySize destination_;
    MemorySize source_;
    CopyRoutine routine_;
};

// Returns a block of the system allocator; null is ignored.
void FreeMemory(void* pointer) noexcept;

}  // namespace QvMeasSrv
