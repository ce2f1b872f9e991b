// The analytics binary stream: head records, flag bits, the settings record
// from which writers build a head and size buffers, and the options record of
// the readers.
//
// Layout (all integers little-endian, offsets from the stream start): a
// 32-byte header; from version 1.1 a 24-byte extension (sample count, buffer
// sequence, covered interval); from 1.2 the 64-bit cycle time in ns; from 1.4
// with sample blocks the block head size byte and 3 reserved bytes; then,
// with flag bit 0, the 8-byte head time stamp at offset "head size"; then the
// sample entries (sample head + data) or blocks of them.
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/foundation/guid.h"

namespace QvMeasSrv {

class CodecEncoderSet;
class CodecDecoderSet;

#pragma pack(push, 1)
struct AlyStreamHeader {
    std::uint8_t versionMajor;
    std::uint8_t versionMinor;
    std::uint8_t headSize;        // bytes before the head time stamp
    std::uint8_t sampleHeadSize;  // bytes of every sample head
    std::uint32_t dataSize;       // bytes of one sample image
    std::uint32_t cycleTime;      // 100-ns units; 0 = event based
    std::uint32_t flags;
    GUID layout;
};
struct AlyStreamHeaderExt {
    std::uint32_t sampleCount;
    std::uint16_t bufferSequence;
    std::uint16_t reserved;
    std::int64_t coveredStart;
    std::int64_t coveredStop;
};
#pragma pack(pop)
static_assert(sizeof(AlyStreamHeader) == 32);
static_assert(sizeof(AlyStreamHeaderExt) == 24);

// Flag bits of the header (offset 12).
namespace AlyFlag {
inline constexpr std::uint32_t HeadTimeStamp = 0x1;
inline constexpr std::uint32_t SampleTimeStamp = 0x2;
inline constexpr std::uint32_t DcTime = 0x4;
inline constexpr std::uint32_t SampleBlocks = 0x8;
inline constexpr std::uint32_t CompressionMask = 0x70;
inline constexpr std::uint32_t DeltaRle = 0x10;
inline constexpr std::uint32_t Codec = 0x20;
inline constexpr std::uint32_t UncompressedInterval = 0x100;
inline constexpr std::uint32_t EventBased = 0x200;
inline constexpr std::uint32_t SampleDataSize = 0x400;
inline constexpr std::uint32_t BlockMethodMask = 0x3800;
inline constexpr std::uint32_t BlockMethodShift = 11;
}  // namespace AlyFlag

// Fixed positions and sizes of the head.
inline constexpr std::uint32_t kAlyHeaderSize = 32;
inline constexpr std::uint32_t kAlyExtOffset = 32;
inline constexpr std::uint32_t kAlyCycleTimeNsOffset = 56;
inline constexpr std::uint32_t kAlyBlockHeadSizeOffset = 64;
inline constexpr std::uint32_t kAlyBlockHeadSize = 12;
// The largest blob a sample may carry in a codec batch (64 MiB).
inline constexpr std::uint64_t kAlyBlobLimit = 0x4000000;
// File time of 2000-01-01 UTC, the start of DC time.
inline constexpr std::int64_t kAlyDcEpochFileTime = 125911584000000000LL;
inline constexpr std::int64_t kAlyNoTime = INT64_MIN;

// Delta-RLE units ("ANALYTICS_COMP_WIDTH_0" is no delta-RLE).
inline constexpr std::uint32_t ANALYTICS_COMP_WIDTH_0 = 0;

// File time (100 ns since 1601) to DC time (ns since 2000), wrapping.
constexpr std::int64_t AlyFileTimeToDcTime(std::int64_t fileTime) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(fileTime) * 100u + 0x5143382561530000ull);
}

// Versions compare by major, then minor; any major above 1 is later than every 1.x.
constexpr bool AlyVersionAtLeast(std::uint8_t major, std::uint8_t minor, std::uint8_t wantMajor,
                                 std::uint8_t wantMinor) noexcept {
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

struct AlyStreamSettings {
    bool dcTime = false;
    bool isEvtBsdStream = false;
    bool HeadTimeStamp = false;
    bool SampleTimeStamp = true;
    bool SampleDataSize = false;
    std::uint32_t samplesPerBuffer = 1;
    std::uint32_t dataSize = 1;
    std::int64_t cycleTime = 10000;
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 2;
    std::uint32_t CompWidth = ANALYTICS_COMP_WIDTH_0;
    GUID layout = kZeroGuid;
    std::uint32_t uncompressedInterval = 0;
    bool blockCompression = false;
    std::uint32_t blockCompressionMethod = 0;  // 0 stored, 1 LZ4, 2 deflate
    std::vector<std::uint32_t> Offsets;
    std::vector<CodecEncoderSet*> encoders;  // borrowed
    std::uint32_t BlobBufferCount = 0;

    // Defaults; the cycle time is 1 ms in the chosen time base.
    void Init(bool nanoseconds);
    bool VersionAtLeast(std::uint8_t major, std::uint8_t minor) const noexcept {
        return AlyVersionAtLeast(versionMajor, versionMinor, major, minor);
    }
    // 32 (1.0), 56 (1.1), 64 (1.2 and later), plus 4 with block compression.
    std::uint32_t HeadSize() const noexcept;
    // 8 with sample time stamps, plus 4 from 1.3 with per-sample sizes.
    std::uint32_t SampleHeadSize() const noexcept;
    std::uint32_t MaxRleOverhead() const noexcept;
    std::uint32_t MaxSampleEntrySize() const noexcept;
    std::uint32_t SingleSampleSize() const noexcept;
    // Worst-case bytes of a stream of n samples (n = 0: samplesPerBuffer).
    // MaxBufferSize saturates at 0xFFFFFFFF; MaxBufferSize64 gives the whole
    // figure so that callers can refuse what does not fit 32 bits.
    std::uint32_t MaxBufferSize(std::uint32_t n = 0) const noexcept;
    std::uint64_t MaxBufferSize64(std::uint32_t n = 0) const noexcept;
    bool HasEncoders() const noexcept { return !encoders.empty(); }
    bool HasBlockCompression() const noexcept { return blockCompression; }
    bool IsEventBased() const noexcept;
    std::int64_t CycleTimeNs() const noexcept;
    void UpgradeVersion() noexcept;
    void UpgradeVersionForDataSize() noexcept;
};

// Options of the stream readers, copied into each reader.
struct AlyStreamOptions {
    // Mode flags.
    static constexpr std::uint32_t kUnbounded = 0x1;        // version 1.0: count samples from the cycle time
    static constexpr std::uint32_t kWideDynamicInfo = 0x2;  // 8-byte dynamic info slots

    std::uint32_t flags = 0;
    std::vector<std::uint32_t> Offsets;      // dynamic info slots, ascending
    std::vector<CodecDecoderSet*> decoders;  // borrowed, one per codec buffer
    std::uint32_t BlobBufferCount = 0;
    std::uint8_t timeFromCodec = 1;
    std::uint8_t reserved[8] = {};
    std::uint64_t blobLimit = kAlyBlobLimit;

    void Init();
};

}  // namespace QvMeasSrv
