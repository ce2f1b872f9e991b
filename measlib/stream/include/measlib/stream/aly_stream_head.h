// Reading and validating the head of an analytics stream, and the delta-RLE
// coding of sample images.
#pragma once

#include <cstdint>
#include <streambuf>

#include "measlib/foundation/result.h"
#include "measlib/stream/aly_stream_settings.h"

namespace QvMeasSrv {

// What a reader knows of a stream after its head was read. Covered start and
// stop and the time stamps are DC time.
struct AlyStreamHead {
    AlyStreamHeader header{};
    AlyStreamHeaderExt ext{};
    std::int64_t cycleTime = 0;  // ns
    std::int64_t firstTimestamp = kAlyNoTime;
    std::int64_t lastTimestamp = kAlyNoTime;
    std::uint8_t sampleBlockHeadSize = 0;

    void Clear() noexcept { *this = AlyStreamHead{}; }
    bool VersionAtLeast(std::uint8_t major, std::uint8_t minor) const noexcept {
        return AlyVersionAtLeast(header.versionMajor, header.versionMinor, major, minor);
    }
    bool HasFlag(std::uint32_t flag) const noexcept { return (header.flags & flag) != 0; }
    bool HasHeaderExtension() const noexcept { return VersionAtLeast(1, 1); }
    bool IsCompressed() const noexcept { return (header.flags & AlyFlag::CompressionMask) != 0; }
    std::uint32_t Compression() const noexcept { return (header.flags & AlyFlag::CompressionMask) >> 4; }
    bool HasSampleBlocks() const noexcept { return VersionAtLeast(1, 4) && HasFlag(AlyFlag::SampleBlocks); }
    bool HasSampleDataSize() const noexcept { return VersionAtLeast(1, 3) && HasFlag(AlyFlag::SampleDataSize); }
    bool HasUncompressedInterval() const noexcept {
        return VersionAtLeast(1, 2) && HasFlag(AlyFlag::UncompressedInterval);
    }
    bool IsEventBased() const noexcept {
        return cycleTime == 0 || (VersionAtLeast(1, 2) && HasFlag(AlyFlag::EventBased));
    }
    std::uint32_t BlockCompressionMethod() const noexcept {
        const std::uint32_t bits = (header.flags & AlyFlag::BlockMethodMask) >> AlyFlag::BlockMethodShift;
        return bits == 0 ? 0 : (bits == 1 ? 1 : 2);
    }
    // Offset of the first sample entry or block from the stream start.
    std::uint64_t FirstSampleOffset() const noexcept {
        return static_cast<std::uint64_t>(header.headSize) + (HasFlag(AlyFlag::HeadTimeStamp) ? 8 : 0);
    }
    // A stream time stamp in DC time.
    std::int64_t ToDcTime(std::int64_t t) const noexcept {
        return HasFlag(AlyFlag::DcTime) ? t : AlyFileTimeToDcTime(t);
    }
};

// Reads and checks the head at `start` (every violation: code 0x8007 with the
// message of the failed check). The head keeps what was read up to a
// failure.
Result ReadAlyStreamHead(std::streambuf& buffer, std::uint32_t start, const AlyStreamOptions& options,
                         AlyStreamHead& head);

// The part of a stream's data that is whole. A head can count samples whose
// bytes never reached the buffer: a writer stopped after its header update
// reached the file but before all of its data did, or a file was cut short.
struct AlyStreamData {
    // Whole samples, at most the head's count.
    std::uint32_t sampleCount = 0;
    // Position just after the last whole sample entry or block.
    std::uint64_t end = 0;
    // Time stamp (DC time) of the last whole sample: exact for entries with
    // their own time stamp, the first sample of the last batch for codec
    // batches, kAlyNoTime when the entries carry none.
    std::int64_t lastTimestamp = kAlyNoTime;
    bool lastTimestampExact = false;
    // Codec batches read straight from the stream: where the last whole
    // batch's entry starts, and its samples (0 when not known).
    std::uint64_t lastEntry = 0;
    std::uint32_t lastBatch = 0;
};

// Walks the data of the stream whose head was read from `buffer` at `start`
// and tells how much of it is whole: fixed-size entries by their count,
// others entry by entry (delta-RLE control words, per-sample sizes, codec
// batches, blocks). False when the buffer cannot tell where its data ends;
// entries that contradict the stream end the whole part. The read position
// is restored. Version 1.0 streams derive their count from the data already
// and are answered as they are.
bool MeasureAlyStreamData(std::streambuf& buffer, std::uint32_t start, const AlyStreamHead& head, AlyStreamData& data);

// Lowers the head's sample count, last time stamp and covered stop to the
// whole data, when the data holds fewer samples than the head counts. True
// when the head changed.
bool FitAlyStreamHeadToData(AlyStreamHead& head, const AlyStreamData& data);

// Output of DeltaRleEncode.
struct DeltaRleOutput {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t position = 0;
};

// Writes the delta-RLE control words of `current` against `previous` (n
// bytes each), comparing units of the width that `compWidth` selects (2, 4,
// 8, 16, 32, 64; any other non-zero value compares byte by byte). Nothing is
// written when n is 0 or the output has less than n + 2 bytes of room.
void DeltaRleEncode(const std::uint8_t* current, const std::uint8_t* previous, std::uint32_t n, DeltaRleOutput& output,
                    std::uint32_t compWidth) noexcept;

// Decodes one delta-RLE entry from the stream into the previous image
// (`size` bytes), in place. A run that reaches past the image fails with
// 0x8007; a short read sets `complete` to false (the image then holds what
// was read).
Result DeltaRleDecode(std::streambuf& buffer, std::uint8_t* image, std::uint32_t size, bool& complete);

}  // namespace QvMeasSrv
