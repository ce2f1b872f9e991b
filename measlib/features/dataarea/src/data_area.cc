#include "measlib/features/data_area.h"

#include <algorithm>
#include <utility>

namespace QvMeasSrv {

namespace {

constexpr uint64_t kMaxBits = 0x7FFFFFFFFull;
constexpr uint64_t kUnset = ~0ull;

uint64_t ToBits(const MemorySize& m) {
    if (!m.IsSet())
        return kUnset;
    return static_cast<uint64_t>(m.bytes) * 8 + m.bits;
}

MemorySize FromBits(uint64_t bits) {
    if (bits == kUnset || bits > kMaxBits || bits / 8 >= 0xFFFFFFFFull)
        return MemorySize::Unset();
    return MemorySize::FromBytes(static_cast<uint32_t>(bits / 8), static_cast<uint32_t>(bits % 8));
}

DataArea Piece(uint8_t* data, uint32_t total, uint64_t size, uint64_t destination, uint64_t source) {
    return DataArea(data, total, MemoryMapping(FromBits(size), FromBits(destination), FromBits(source)), -1);
}

}  // namespace

DataArea::DataArea(IQvMeasBuffer* buffer, const MemoryMapping& copyInfo, int32_t sourceIndex)
    : sourceIndex_(sourceIndex), copyInfo_(copyInfo) {
    buffer_.Assign(buffer);
}

DataArea::DataArea(uint8_t* data, uint32_t size, const MemoryMapping& copyInfo, int32_t sourceIndex)
    : data_(data), size_(size), sourceIndex_(sourceIndex), copyInfo_(copyInfo) {}

uint8_t* DataArea::Data() const { return buffer_ ? buffer_->Data() : data_; }

uint64_t DataArea::Size() const { return buffer_ ? buffer_->Size() : size_; }

void DataArea::SetBuffer(IQvMeasBuffer* buffer) {
    data_ = nullptr;
    size_ = 0;
    if (buffer != buffer_.Get()) {
        const uint32_t id = buffer_.ObjectId();
        buffer_.Assign(buffer, id);
    }
}

void DataArea::SetData(uint8_t* data, uint32_t size) {
    data_ = data;
    size_ = size;
    buffer_.Reset();
}

std::vector<DataArea> BuildGapDataAreas(std::vector<OccupiedRange>& ranges, uint8_t* data, uint32_t totalBytes,
                                        bool unpack) {
    std::vector<DataArea> result;
    const uint64_t total = static_cast<uint64_t>(totalBytes) * 8;
    if (totalBytes == 0 || ranges.empty()) {
        result.emplace_back(data, totalBytes, MemoryMapping::FromBytes(static_cast<int32_t>(totalBytes), 0, 0), -1);
        return result;
    }

    // Order the ranges by offset through their own links; equal offsets keep
    // their input order.
    OccupiedRange* head = nullptr;
    for (OccupiedRange& r : ranges) {
        r.next = r.previous = nullptr;
        OccupiedRange* after = nullptr;
        for (OccupiedRange* it = head; it != nullptr && ToBits(it->offset) <= ToBits(r.offset); it = it->next) {
            after = it;
        }
        if (after == nullptr) {
            r.next = head;
            if (head != nullptr)
                head->previous = &r;
            head = &r;
        } else {
            r.next = after->next;
            r.previous = after;
            if (after->next != nullptr)
                after->next->previous = &r;
            after->next = &r;
        }
    }
    struct Unlink {
        std::vector<OccupiedRange>& ranges;
        ~Unlink() {
            for (OccupiedRange& r : ranges)
                r.next = r.previous = nullptr;
        }
    } unlink{ranges};

    // Merge into spans (offset, end) in bits. An unset offset places nothing;
    // an unset size covers the rest of the image.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (OccupiedRange* r = head; r != nullptr; r = r->next) {
        const uint64_t offset = ToBits(r->offset);
        if (offset == kUnset)
            continue;
        const uint64_t size = ToBits(r->size);
        const uint64_t end = size == kUnset ? std::max(total, offset) : offset + size;
        if (spans.empty() || spans.back().second < offset) {
            spans.emplace_back(offset, end);
        } else if (end > spans.back().second) {
            spans.back().second = end;
        }
    }

    uint64_t p = 0;  // image position
    uint64_t q = 0;  // packed position
    auto emit = [&](uint64_t size) {
        if (unpack) {
            result.push_back(Piece(data, totalBytes, size, p, q));
        } else {
            result.push_back(Piece(data, totalBytes, size, q, p));
        }
    };
    for (const auto& [offset, end] : spans) {
        if (p < offset) {
            const uint64_t gap = offset - p;
            emit(gap);
            p += gap;
            q += gap;
        }
        if (end > p)
            p = end;
    }
    if (p / 8 < totalBytes)
        emit(total - p);
    if (result.empty())
        result.push_back(Piece(data, totalBytes, 0, 0, 0));
    return result;
}

std::vector<DataArea> CoalesceDataAreas(const std::vector<DataArea>& areas) {
    std::vector<DataArea> result;
    if (areas.empty())
        return result;
    std::vector<DataArea> sorted = areas;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DataArea& a, const DataArea& b) {
        return ToBits(a.CopyInfo().Destination()) < ToBits(b.CopyInfo().Destination());
    });
    auto difference = [](const DataArea& a) {
        return static_cast<int64_t>(ToBits(a.CopyInfo().Destination())) -
               static_cast<int64_t>(ToBits(a.CopyInfo().Source()));
    };
    DataArea current = sorted.front();
    for (size_t i = 1; i < sorted.size(); ++i) {
        const DataArea& next = sorted[i];
        const uint64_t currentSize = ToBits(current.CopyInfo().Size());
        const uint64_t nextSize = ToBits(next.CopyInfo().Size());
        const uint64_t currentDestination = ToBits(current.CopyInfo().Destination());
        const uint64_t nextDestination = ToBits(next.CopyInfo().Destination());
        if (currentSize == kUnset || nextSize == kUnset || difference(current) != difference(next) ||
            currentDestination + currentSize < nextDestination) {
            result.push_back(current);
            current = next;
            continue;
        }
        const uint64_t end = std::max(currentDestination + currentSize, nextDestination + nextSize);
        current.SetCopyInfo(MemoryMapping(FromBits(end - currentDestination), current.CopyInfo().Destination(),
                                          current.CopyInfo().Source()));
    }
    result.push_back(current);
    return result;
}

}  // namespace QvMeasSrv
