/*
 * Copies the bytes of one sample out of a stream buffer, either as a whole image (Read) or as the
 * byte ranges a set of data areas asks for (ReadCopyInfo). With an empty entry list the sample
 * lies in one piece at position_; otherwise each entry maps a run at a stream position to an
 * offset inside the image. Both methods check their arguments, set the time stamp and then fetch
 * data through ReadRun. That helper seeks before it reads, so the result does not depend on where
 * the stream stood before, but the stream is left moved.
 */
#include "measlib/stream/aly_sample.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

Result OutOfRange() { return Result::FromCodeText(ErrorCode::OutOfRange, "Stream is out of range.", QV_HERE); }

Result ShortRead(std::uint64_t got, std::uint64_t asked) {
    return Result::FromCodeString(ErrorCode::InvalidSize,
                                  "Failed to read requested number of bytes from stream:" + std::to_string(got) +
                                      " != " + std::to_string(asked) + ".",
                                  QV_HERE);
}

// Seeks to `position` and reads `count` bytes.
Result ReadRun(std::streambuf& stream, std::uint64_t position, std::uint8_t* destination, std::uint64_t count) {
    if (StreamIo::SeekTo(stream, position) < 0)
        return OutOfRange();
    const std::uint64_t got = StreamIo::Read(stream, destination, count);
    // A short read is an error although the bytes that did arrive are already in the destination,
    // so its content must not be used after a failure.
    if (got != count)
        return ShortRead(got, count);
    return Result();
}

}  // namespace

// Compares the two ends of the run list with the image: the first run starts at offset 0 and the
// last ends at size_. The sum is made in 64 bits so that it cannot wrap. A sample without entries
// gives false here, while Read and ReadCopyInfo still serve one from position_.
bool AlySample::IsValid() const noexcept {
    return stream_ != nullptr && !entries_.empty() && entries_.front().offset == 0 &&
           static_cast<std::uint64_t>(entries_.back().offset) + entries_.back().size == size_;
}

Result AlySample::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp, std::uint32_t) const {
    try {
        if (destination == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination data pointer is null.", QV_HERE);
        if (stream_ == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "Source stream pointer is null.", QV_HERE);
        // Checked before anything is written, so a caller with too small a buffer gets neither
        // data nor time stamp.
        if (size_ > destinationSize)
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "Destination buffer is too small: " + std::to_string(destinationSize) +
                                              " < " + std::to_string(size_) + ".",
                                          QV_HERE);
        if (timestamp != nullptr)
            *timestamp = timestamp_;
        auto* out = static_cast<std::uint8_t*>(destination);
        if (entries_.empty())
            return ReadRun(*stream_, position_, out, size_);
        for (const SampleEntry& entry : entries_) {
            // Runs are built inside the image; keep it so for any run list.
            if (static_cast<std::uint64_t>(entry.offset) + entry.size > size_)
                return Result::FromCodeText(ErrorCode::InvalidData, "Sample entry data is not valid.", QV_HERE);
            QV_TRY(ReadRun(*stream_, entry.position, out + entry.offset, entry.size));
        }
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result AlySample::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp, std::uint32_t) const {
    try {
        if (stream_ == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "Source stream pointer is null.", QV_HERE);
        if (areas == nullptr || areaCount == 0)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "No memory mapping.", QV_HERE);
        if (timestamp != nullptr)
            *timestamp = timestamp_;
        for (std::uint32_t a = 0; a < areaCount; ++a) {
            const DataArea& area = areas[a];
            const MemoryMapping& m = area.CopyInfo();
            const MemorySize size = m.Size();
            // An empty mapping is passed over before the pointer test, so an area that wants
            // nothing may have a null data pointer.
            if (size.bytes == 0 && size.bits == 0)
                continue;
            std::uint8_t* data = area.Data();
            if (data == nullptr)
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination data pointer is null.", QV_HERE);
            // Counted in bits because size and destination may both end inside a byte. A size of 2
            // bytes 3 bits at destination 1 byte 6 bits makes 33 bits, so 5 bytes are needed.
            const std::uint64_t bits =
                8 * (static_cast<std::uint64_t>(size.bytes) + m.Destination().bytes) + size.bits + m.Destination().bits;
            const std::uint64_t needed = std::min<std::uint64_t>((bits + 7) / 8, 0xFFFFFFFFu);
            if (area.Size() < needed)
                return Result::FromCodeText(ErrorCode::OutOfRange, "Destination data buffer is too small.", QV_HERE);
            const std::uint64_t count = static_cast<std::uint64_t>(size.bytes) + (size.bits + 7) / 8;
            std::uint8_t* destination = data + m.Destination().bytes;
            if (entries_.empty()) {
                QV_TRY(ReadRun(*stream_, position_ + m.Source().bytes, destination, count));
                continue;
            }
            // The cursor is the image offset wanted next, and done counts the bytes delivered; one
            // request may span several entries. With two entries of 100 bytes at offsets 0 and
            // 100, a source of 90 and a count of 20 take 10 bytes from the end of the first and 10
            // from the start of the second.
            std::uint64_t cursor = m.Source().bytes;
            std::uint64_t done = 0;
            for (const SampleEntry& entry : entries_) {
                const std::uint64_t entryEnd = static_cast<std::uint64_t>(entry.offset) + entry.size;
                if (entryEnd <= cursor)
                    continue;
                const std::uint64_t skip = cursor > entry.offset ? cursor - entry.offset : 0;
                const std::uint64_t chunk = std::min<std::uint64_t>(entry.size - skip, count - done);
                QV_TRY(ReadRun(*stream_, entry.position + skip, destination + done, chunk));
                cursor += chunk;
                done += chunk;
                if (done > count)
                    return Result::FromCodeText(ErrorCode::InvalidData, "Sample entry data is not valid.", QV_HERE);
                if (done == count)
                    break;
            }
        }
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv
