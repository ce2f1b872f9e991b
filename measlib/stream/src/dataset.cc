#include "measlib/stream/dataset.h"

#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint64_t kMaxBits = 0x7FFFFFFFFull;

std::string SizeText(MemorySize m) { return std::to_string(m.bytes) + "+b" + std::to_string(m.bits); }

MemorySize End(MemorySize offset, MemorySize size) {
    const std::uint64_t bits = static_cast<std::uint64_t>(offset.bytes) * 8 + offset.bits +
                               static_cast<std::uint64_t>(size.bytes) * 8 + size.bits;
    if (bits > kMaxBits || bits / 8 == 0xFFFFFFFFu)
        return MemorySize::Unset();
    return MemorySize::FromBytes(static_cast<std::uint32_t>(bits / 8), static_cast<std::uint32_t>(bits % 8));
}

Result IndexOutOfRange(std::uint32_t index, std::uint32_t count) {
    return Result::FromCodeString(
        ErrorCode::OutOfRange,
        "Buffer index out of range: " + std::to_string(index) + " >= " + std::to_string(count) + ".", QV_HERE);
}

Result NoData(std::uint32_t index) {
    return Result::FromCodeString(ErrorCode::NoMoreData, "No data available for buffer " + std::to_string(index) + ".",
                                  QV_HERE);
}

}  // namespace

Result SampleRead(const IDataImageSample& sample, void* destination, std::uint32_t destinationSize,
                  std::int64_t* timestamp, std::uint32_t bufferIndex) {
    try {
        const std::uint32_t count = sample.SourceCount();
        if (bufferIndex >= count)
            return IndexOutOfRange(bufferIndex, count);
        if (destination == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination data pointer is null.", QV_HERE);
        const std::uint32_t length = sample.ImageSize(bufferIndex);
        const std::uint8_t* source = sample.ImageData(bufferIndex);
        if (source == nullptr || length == 0)
            return NoData(bufferIndex);
        if (destinationSize < length)
            return Result::FromCodeString(ErrorCode::InvalidSize,
                                          "Destination buffer is too small: " + std::to_string(destinationSize) +
                                              " < " + std::to_string(length) + ".",
                                          QV_HERE);
        if (timestamp != nullptr)
            *timestamp = sample.ImageTimestamp();
        std::memcpy(destination, source, length);
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result SampleReadCopyInfo(const IDataImageSample& sample, DataArea* areas, std::uint32_t areaCount,
                          std::int64_t* timestamp, std::uint32_t bufferIndex) {
    try {
        const std::uint32_t count = sample.SourceCount();
        if (bufferIndex >= count)
            return IndexOutOfRange(bufferIndex, count);
        if (areas == nullptr || areaCount == 0)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "No memory mapping.", QV_HERE);
        if (timestamp != nullptr)
            *timestamp = sample.ImageTimestamp();
        for (std::uint32_t i = 0; i < areaCount; ++i) {
            DataArea& area = areas[i];
            const MemoryMapping& m = area.CopyInfo();
            const auto b = static_cast<std::uint32_t>(area.SourceIndex(static_cast<std::int32_t>(bufferIndex)));
            if (b >= count)
                return IndexOutOfRange(b, count);
            const std::uint32_t u = sample.ImageSize(b);
            const std::uint8_t* s = sample.ImageData(b);
            if (s == nullptr || u == 0)
                return NoData(b);
            const MemorySize size = m.Size();
            if (size.bytes == 0 && size.bits == 0)
                continue;
            if (!area.Buffer() && area.Data() == nullptr)
                return Result::FromCodeString(
                    ErrorCode::InvalidParameter,
                    "Destination data pointer for copy info " + std::to_string(i) + " is null.", QV_HERE);
            const bool whole = !size.IsSet();
            const MemorySize destinationEnd = whole ? MemorySize::FromBytes(u) : End(m.Destination(), size);
            const MemorySize sourceEnd = whole ? MemorySize::FromBytes(u) : End(m.Source(), size);
            const std::uint64_t d = area.Size();
            bool tooSmall = !destinationEnd.IsSet() || d < destinationEnd.bytes ||
                            (d == destinationEnd.bytes && destinationEnd.bits > 0);
            if (whole && d != u)
                tooSmall = true;
            if (tooSmall) {
                if (!area.Buffer())
                    return Result::FromCodeString(ErrorCode::InvalidSize,
                                                  "Destination data buffer is too small:" + std::to_string(d) + " < " +
                                                      SizeText(destinationEnd) + ".",
                                                  QV_HERE);
                if (!destinationEnd.IsSet())
                    return Result::FromCodeText(ErrorCode::Overflow, "Destination end exceeds the buffer limits.",
                                                QV_HERE);
                const std::uint64_t wanted =
                    whole ? u : static_cast<std::uint64_t>(destinationEnd.bytes) + (destinationEnd.bits > 0 ? 1 : 0);
                const std::int32_t status = area.Buffer()->Resize(wanted);
                if (status < 0)
                    return Result::FromHResult(
                        static_cast<std::uint32_t>(status),
                        "Failed to resize destination data buffer to " + std::to_string(wanted) + " bytes.", QV_HERE);
            }
            if (!sourceEnd.IsSet() || u < sourceEnd.bytes || (u == sourceEnd.bytes && sourceEnd.bits > 0))
                return Result::FromCodeString(
                    ErrorCode::OutOfRange,
                    "Source data buffer is too small:" + std::to_string(u) + " < " + SizeText(sourceEnd) + ".",
                    QV_HERE);
            std::uint8_t* data = area.Data();
            if (whole) {
                if (data != nullptr)
                    std::memcpy(data, s, u);
            } else if (m.Kind() == 1) {
                if (data != nullptr && size.bytes != 0)
                    std::memcpy(data + m.Destination().bytes, s + m.Source().bytes, size.bytes);
            } else if (data != nullptr) {
                CallCopyRoutine(m.Kind(), size, data, s, m.Destination(), m.Source());
            }
        }
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result BorrowedImageSample::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                 std::uint32_t bufferIndex) const {
    if (bufferIndex == 0 && destination != nullptr && destinationSize >= size_) {
        if (timestamp != nullptr)
            *timestamp = timestamp_;
        if (size_ != 0)
            std::memcpy(destination, data_, size_);
        return Result();
    }
    return SampleRead(*this, destination, destinationSize, timestamp, bufferIndex);
}

ResultOr<bool> IDataSink::WriteRun(const ImageRun& run, std::uint64_t& taken) {
    taken = 0;
    BorrowedImageSample sample;
    for (std::uint64_t k = 0; k < run.count; ++k) {
        sample.Set(run.data + k * run.stride, run.size, run.Time(k));
        ++taken;
        ResultOr<bool> answer = Write(static_cast<const IDataImageSample&>(sample));
        if (!answer.IsOk() || !*answer)
            return answer;
    }
    return true;
}

}  // namespace QvMeasSrv
