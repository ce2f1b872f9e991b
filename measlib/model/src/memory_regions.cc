/*
 * Treats each symbol as a region of memory with an offset and a size, and finds or removes
 * overlaps between them. The regions are collected from the symbols, sorted by offset and linked
 * into a list that leaves out those of unknown size. One repair pushes regions forward in order,
 * another keeps the first region of each clash and moves the others into gaps or behind the end.
 * New offsets are stored in the symbols at once, so after an error the earlier moves remain. A
 * separate check reports an overlap and changes nothing.
 */
#include "measlib/model/memory_regions.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/symbol_lookup.h"

namespace QvMeasSrv {
namespace {

// Regions at the same offset are ordered by their index, so the symbol that stands first in the
// list is the one that keeps its place.
bool RegionLess(const MemoryRegion& a, const MemoryRegion& b) noexcept {
    if (a.offset != b.offset)
        return a.offset < b.offset;
    return a.index < b.index;
}

// The end is exclusive: offset 0 with size 4 and offset 4 with size 4 touch but do not overlap.
bool Overlap(const MemoryRegion& a, const MemoryRegion& b) noexcept { return a.offset < b.End() && b.offset < a.End(); }

// Moves a region and stores its new offset in its symbol.
Result Relocate(MemoryRegions& regions, MemoryRegion& region, MemorySize offset, const char* context) {
    // The links are left alone, so after a move the list keeps its old order even where the
    // offsets no longer rise. If storing fails, the region already has the new offset.
    region.offset = offset;
    Cfg::Symbol& symbol = (*regions.symbols)[region.index];
    Result stored = StoreMemoryOffset(symbol, offset, kKeepDataArea, true, false);
    if (!stored.IsOk())
        return Result::AddContext(std::move(stored), context + SymbolToString(symbol) + ".", QV_HERE);
    return Result();
}

}  // namespace

MemorySize MemoryRegion::End() const noexcept { return offset + size; }

void MemoryRegions::Clear() noexcept {
    for (MemoryRegion& region : regions) {
        region.next = nullptr;
        region.previous = nullptr;
    }
    regions.clear();
    head = nullptr;
    tail = nullptr;
    count = 0;
    symbols = nullptr;
}

std::vector<MemoryRegion> CollectMemoryRegions(const std::vector<Cfg::Symbol>& symbols) {
    std::vector<MemoryRegion> regions(symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Sorting and linking lose the position in the symbol list, so the index is what leads
        // from a region back to its symbol.
        regions[i].index = static_cast<std::uint32_t>(i);
        regions[i].offset = GetSymbolMemoryOffset(symbols[i]);
        regions[i].size = SymbolMemorySize(symbols[i]);
    }
    return regions;
}

Result BuildMemoryRegions(MemoryRegions& regions, std::vector<Cfg::Symbol>& symbols) {
    regions.Clear();
    // The symbols are borrowed, not copied. The vector must outlive the regions and keep its
    // order, as the indexes refer to it.
    regions.symbols = &symbols;
    if (symbols.empty())
        return Result();
    regions.regions = CollectMemoryRegions(symbols);
    // Linking in sorted order gives the list that inserting one region after
    // the other in list order would give (the order is total).
    std::vector<MemoryRegion*> order;
    // The list consists of pointers to the elements of regions.regions, so that vector must not
    // grow or be reordered once they are taken.
    order.reserve(regions.regions.size());
    for (MemoryRegion& region : regions.regions) {
        if (IsValidMemorySize(region.size))
            order.push_back(&region);
    }
    std::sort(order.begin(), order.end(),
              [](const MemoryRegion* a, const MemoryRegion* b) { return RegionLess(*a, *b); });
    for (MemoryRegion* region : order) {
        // A region with links, or one that is head or tail, is in the list already. The last two
        // tests are needed because a sole region has no links.
        if (region->next != nullptr || region->previous != nullptr || region == regions.head ||
            region == regions.tail) {
            return Result::FromCodeText(ErrorCode::Internal, "Failed to insert memory region.", QV_HERE);
        }
        region->previous = regions.tail;
        if (regions.tail != nullptr)
            regions.tail->next = region;
        else
            regions.head = region;
        regions.tail = region;
        ++regions.count;
    }
    return Result();
}

Result FixMemoryOffsets(std::vector<Cfg::Symbol>& symbols) {
    MemoryRegions regions;
    QV_TRY(BuildMemoryRegions(regions, symbols));
    if (regions.head == nullptr)
        return Result();
    // Starting at the first region's own offset means that it never moves.
    MemorySize end = regions.head->offset;
    for (MemoryRegion* region = regions.head; region != nullptr; region = region->next) {
        if (region->offset < end)
            QV_TRY(Relocate(regions, *region, end, "Failed to fix memory offset for symbol "));
        // Taken after a possible move, so that one shift carries on to the regions behind. Regions
        // at 0, 2 and 5 with sizes 4, 4 and 2 end up at 0, 4 and 8. A gap that is wide enough
        // absorbs the shift.
        end = region->End();
    }
    return Result();
}

Result ResolveOverlaps(MemoryRegions& regions, bool moveIntoGaps) {
    if (regions.head == nullptr || regions.symbols == nullptr || regions.head->next == nullptr)
        return Result();

    // Pass 1: is there an overlap at all, and where does the chain of
    // non-overlapping regions end?
    MemoryRegion* anchor = regions.head;
    MemorySize appendAt{};
    bool overlapping = false;
    for (MemoryRegion* r = regions.head->next; r != nullptr; r = r->next) {
        // The comparison is with the last region that keeps its place, not with the direct
        // neighbour. An overlapping region will be moved away, so it must not count against those
        // after it.
        if (Overlap(*r, *anchor)) {
            overlapping = true;
            continue;
        }
        if (appendAt < anchor->End())
            appendAt = r->End();
        anchor = r;
    }
    if (!overlapping)
        return Result();
    // Appended regions start behind the last one that stays, so they cannot run into it.
    appendAt = std::max(appendAt, anchor->End());

    // Pass 2: relocate the overlapping regions.
    anchor = regions.head;
    // The start of the free space behind the anchor. It moves on as regions are put there, so
    // several can share one gap.
    MemorySize gapStart = regions.head->End();
    for (MemoryRegion* r = regions.head->next; r != nullptr; r = r->next) {
        if (!Overlap(*r, *anchor)) {
            anchor = r;
            gapStart = r->End();
            continue;
        }
        if (moveIntoGaps && IsValidMemorySize(gapStart)) {
            MemoryRegion* after = r->next;
            // The gap ends at the next region that will stay. Those that overlap the anchor are
            // skipped, because they are going to be moved as well.
            while (after != nullptr && Overlap(*after, *anchor))
                after = after->next;
            if (after == nullptr) {
                // Nothing that stays follows, so there is no closed gap. The unset value makes
                // later overlaps with this anchor skip the search.
                gapStart = MemorySize::Unset();
            } else {
                const MemorySize gap = after->offset - gapStart;
                // With regions at 0, 2 and 8 of sizes 4, 2 and 4, the gap runs from 4 to 8 and the
                // second region moves to 4. Without gap filling it would go to 12. A region that
                // does not fit is appended, and the gap stays open for a smaller one.
                if (r->size <= gap) {
                    QV_TRY(Relocate(regions, *r, gapStart, "Failed to move overlapping symbol "));
                    gapStart = r->End();
                    continue;
                }
            }
        }
        QV_TRY(Relocate(regions, *r, appendAt, "Failed to append overlapping symbol "));
        appendAt = r->End();
    }
    return Result();
}

Result AppendOverlappingSymbols(std::vector<Cfg::Symbol>& symbols) {
    MemoryRegions regions;
    QV_TRY(BuildMemoryRegions(regions, symbols));
    // Passing false leaves gaps unfilled, so each overlapping symbol goes behind the last region.
    return ResolveOverlaps(regions, false);
}

Result MoveOverlappingSymbols(std::vector<Cfg::Symbol>& symbols) {
    MemoryRegions regions;
    QV_TRY(BuildMemoryRegions(regions, symbols));
    return ResolveOverlaps(regions, true);
}

Result CheckOverlaps(const std::vector<Cfg::Symbol>& symbols) {
    std::vector<MemoryRegion> regions = CollectMemoryRegions(symbols);
    // Regions of unknown size take no part, also not as neighbours, so they
    // cannot hide an overlap of the regions around them.
    std::erase_if(regions, [](const MemoryRegion& r) { return !IsValidMemorySize(r.size); });
    std::sort(regions.begin(), regions.end(),
              [](const MemoryRegion& a, const MemoryRegion& b) { return a.offset < b.offset; });
    // Comparing neighbours is enough for regions that are not empty: if two overlap, whatever is
    // sorted between them starts inside the first and overlaps it too. The first pair found ends
    // the check.
    for (std::size_t i = 1; i < regions.size(); ++i) {
        const MemoryRegion& p = regions[i - 1];
        const MemoryRegion& c = regions[i];
        if (c.offset < p.End() && p.offset < c.End()) {
            return Result::FromCodeString(ErrorCode::Mismatch,
                                          "Symbols memory regions [" + ToString(c.offset) + "," + ToString(c.size) +
                                              "]" + SymbolToString(symbols[c.index]) + " and [" + ToString(p.offset) +
                                              "," + ToString(p.size) + "]" + SymbolToString(symbols[p.index]) +
                                              " overlap.",
                                          QV_HERE);
        }
    }
    return Result();
}

}  // namespace QvMeasSrv
