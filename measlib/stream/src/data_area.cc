#include "measlib/stream/data_area.h"

#include <algorithm>

namespace QvMeasSrv {

namespace {

constexpr std::uint64_t kMaxBits = 0x7FFFFFFFFull;

std::uint64_t Bits(MemorySize m) noexcept {
    return static_cast<std::uint64_t>(m.bytes) * 8 + m.bits;
}

MemorySize FromBits(std::uint64_t bits) noexcept {
    if (bits > kMaxBits)
        return MemorySize::Unset();
    const MemorySize m = MemorySize::FromBytes(static_cast<std::uint32_t>(bits / 8), static_cast<std::uint32_t>(bits % 8));
    return m.bytes == 0xFFFFFFFFu ? MemorySize::Unset() : m;
}

}  // namespace

std::vector<DataArea> BuildGapDataAreas(const std::vector<OccupiedRange>& ranges, void* data,
                                        std::uint32_t totalBytes, bool unpack) {
    std::vector<DataArea> result;
    if (totalBytes == 0 || ranges.empty()) {
        result.emplace_back(data, totalBytes, MemoryMapping::FromBytes(static_cast<std::int32_t>(totalBytes), 0, 0),
                            -1);
        return result;
    }
    // Order by offset; equal offsets keep their input order.
    std::vector<const OccupiedRange*> ordered;
    ordered.reserve(ranges.size());
    for (const OccupiedRange& r : ranges)
        ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const OccupiedRange* a, const OccupiedRange* b) { return Bits(a->offset) < Bits(b->offset); });
    struct Span {
        std::uint64_t offset;
        std::uint64_t size;
    };
    std::vector<Span> spans;
    for (const OccupiedRange* r : ordered) {
        const std::uint64_t offset = Bits(r->offset);
        const std::uint64_t size = Bits(r->size);
        if (spans.empty() || spans.back().offset + spans.back().size < offset) {
            spans.push_back(Span{offset, size});
        } else if (offset + size > spans.back().offset + spans.back().size) {
            spans.back().size = offset + size - spans.back().offset;
        }
    }
    std::uint64_t p = 0;
    std::uint64_t q = 0;
    auto emit = [&](std::uint64_t size) {
        const MemorySize destination = FromBits(unpack ? p : q);
        const MemorySize source = FromBits(unpack ? q : p);
        result.emplace_back(data, totalBytes, MemoryMapping(FromBits(size), destination, source), -1);
    };
    for (const Span& span : spans) {
        if (p < span.offset) {
            const std::uint64_t gap = span.offset - p;
            emit(gap);
            p += gap;
            q += gap;
        }
        p += span.size;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(totalBytes) * 8;
    if (p / 8 < totalBytes)
        emit(total - p);
    if (result.empty())
        result.emplace_back(data, totalBytes, MemoryMapping(MemorySize{}, MemorySize{}, MemorySize{}), -1);
    return result;
}

std::vector<DataArea> CoalesceDataAreas(const std::vector<DataArea>& areas) {
    std::vector<DataArea> result;
    if (areas.empty())
        return result;
    std::vector<DataArea> sorted = areas;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DataArea& a, const DataArea& b) {
        return Bits(a.CopyInfo().Destination()) < Bits(b.CopyInfo().Destination());
    });
    auto difference = [](const DataArea& a) {
        return static_cast<std::int64_t>(Bits(a.CopyInfo().Destination())) -
               static_cast<std::int64_t>(Bits(a.CopyInfo().Source()));
    };
    DataArea current = sorted.front();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const DataArea& next = sorted[i];
        const MemoryMapping& c = current.CopyInfo();
        const MemoryMapping& n = next.CopyInfo();
        const std::uint64_t currentEnd = Bits(c.Destination()) + Bits(c.Size());
        if (!c.Size().IsSet() || !n.Size().IsSet() || difference(current) != difference(next) ||
            currentEnd < Bits(n.Destination())) {
            result.push_back(current);
            current = next;
            continue;
        }
        const std::uint64_t end = std::max(currentEnd, Bits(n.Destination()) + Bits(n.Size()));
        current.SetCopyInfo(MemoryMapping(FromBits(end - Bits(c.Destination())), c.Destination(), c.Source()));
    }
    result.push_back(current);
    return result;
}

}  // namespace QvMeasSrv
