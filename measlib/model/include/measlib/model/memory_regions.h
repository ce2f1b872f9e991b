// Memory regions of a symbol list: every symbol occupies the region from its
// memory offset over its size. These operations sort the regions by offset
// and remove or report overlaps by changing symbol offsets in place.
//
// Only regions of valid size (bits at most 7, bytes not 0xFFFFFFFF) take
// part, so dynamic-size symbols are never moved or reported. Regions that
// only touch do not overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvMeasSrv {

struct MemoryRegion {
    std::uint32_t index = 0;  // of the symbol in the symbol vector
    MemorySize offset{};
    MemorySize size{};
    MemoryRegion* next = nullptr;
    MemoryRegion* previous = nullptr;

    MemorySize End() const noexcept;
};

// The regions of a symbol vector, linked in the order offset bytes, offset
// bits, index. The symbol vector is borrowed; its symbols are changed in
// place by the relocating operations.
class MemoryRegions {
  public:
    MemoryRegions() = default;
    MemoryRegions(const MemoryRegions&) = delete;
    MemoryRegions& operator=(const MemoryRegions&) = delete;

    std::vector<Cfg::Symbol>* symbols = nullptr;
    std::vector<MemoryRegion> regions;
    MemoryRegion* head = nullptr;
    MemoryRegion* tail = nullptr;
    std::uint32_t count = 0;

    void Clear() noexcept;
};

// One unlinked region per symbol, in symbol order.
std::vector<MemoryRegion> CollectMemoryRegions(const std::vector<Cfg::Symbol>& symbols);
// Collects the regions of the symbols and links those of valid size.
Result BuildMemoryRegions(MemoryRegions& regions, std::vector<Cfg::Symbol>& symbols);

// Pushes every symbol behind its predecessor in offset order.
Result FixMemoryOffsets(std::vector<Cfg::Symbol>& symbols);
// Relocates the regions that overlap the chain of non-overlapping ones:
// behind everything, or (moveIntoGaps) into the first gap after their anchor
// that holds them.
Result ResolveOverlaps(MemoryRegions& regions, bool moveIntoGaps);
Result AppendOverlappingSymbols(std::vector<Cfg::Symbol>& symbols);
Result MoveOverlappingSymbols(std::vector<Cfg::Symbol>& symbols);
// Reports the first overlap of neighbours in offset order with 0x70E; changes
// nothing.
Result CheckOverlaps(const std::vector<Cfg::Symbol>& symbols);

}  // namespace QvMeasSrv
