#include "measlib/stream/aly_stream_settings.h"

#include <algorithm>

#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint64_t kSaturated = ~0ull;

std::uint64_t Mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? kSaturated : out;
}

std::uint64_t AddSat(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out;
    return __builtin_add_overflow(a, b, &out) ? kSaturated : out;
}

// Worst-case body of a compressed block of `raw` bytes plus its block head.
std::uint64_t BlockBound(std::uint64_t raw, std::uint32_t method) noexcept {
    std::uint64_t body = raw;
    if (method == 2)
        body = AddSat(raw, raw / 4096 + raw / 16384 + raw / 33554432 + 13);
    else if (method == 1)
        body = AddSat(raw, raw / 255 + 16);  // LZ4's compress bound
    return AddSat(body, kAlyBlockHeadSize);
}

}  // namespace

void AlyStreamSettings::Init(bool nanoseconds) {
    *this = AlyStreamSettings{};
    dcTime = nanoseconds;
    cycleTime = nanoseconds ? 1000000 : 10000;
}

std::uint32_t AlyStreamSettings::HeadSize() const noexcept {
    std::uint32_t size;
    if (VersionAtLeast(1, 2))
        size = 64;
    else if (VersionAtLeast(1, 1))
        size = 56;
    else
        size = 32;
    return blockCompression ? size + 4 : size;
}

std::uint32_t AlyStreamSettings::SampleHeadSize() const noexcept {
    std::uint32_t size = SampleTimeStamp ? 8 : 0;
    if (VersionAtLeast(1, 3) && (SampleDataSize || !Offsets.empty()))
        size += 4;
    return size;
}

std::uint32_t AlyStreamSettings::MaxRleOverhead() const noexcept {
    if (dataSize == 0 || CompWidth == 0)
        return 0;
    return (dataSize - 1) / CompWidth * 2 + 2;
}

std::uint32_t AlyStreamSettings::MaxSampleEntrySize() const noexcept {
    return dataSize + MaxRleOverhead() + SampleHeadSize();
}

std::uint32_t AlyStreamSettings::SingleSampleSize() const noexcept {
    return HeadSize() + (HeadTimeStamp ? 8 : 0) + SampleHeadSize() + dataSize;
}

std::uint64_t AlyStreamSettings::MaxBufferSize64(std::uint32_t n) const noexcept {
    const std::uint64_t count = n != 0 ? n : samplesPerBuffer;
    std::uint64_t body;
    if (encoders.empty()) {
        if (blockCompression) {
            body =
                BlockBound(Mul(static_cast<std::uint64_t>(SampleHeadSize()) + dataSize, count), blockCompressionMethod);
        } else {
            const std::uint64_t entry = static_cast<std::uint64_t>(MaxRleOverhead()) + dataSize + SampleHeadSize();
            body = Mul(entry, count);
        }
    } else {
        const std::uint64_t batch = encoders.front() != nullptr ? encoders.front()->BatchSize() : 0;
        const std::uint64_t batches = batch == 0 ? 1 : (count + batch - 1) / batch;
        std::uint64_t perBatch = 0;
        for (const CodecEncoderSet* set : encoders) {
            if (set == nullptr)
                continue;
            perBatch = AddSat(perBatch, AddSat(8, set->MaxEncodedBytes(batch)));
        }
        body = Mul(AddSat(perBatch, SampleHeadSize()), batches);
        if (blockCompression)
            body = BlockBound(body, blockCompressionMethod);
    }
    return AddSat(AddSat(HeadSize(), HeadTimeStamp ? 8 : 0), body);
}

std::uint32_t AlyStreamSettings::MaxBufferSize(std::uint32_t n) const noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxBufferSize64(n), 0xFFFFFFFFu));
}

bool AlyStreamSettings::IsEventBased() const noexcept {
    return (VersionAtLeast(1, 2) && isEvtBsdStream) || cycleTime == 0;
}

std::int64_t AlyStreamSettings::CycleTimeNs() const noexcept {
    return dcTime ? cycleTime : static_cast<std::int64_t>(static_cast<std::uint64_t>(cycleTime) * 100u);
}

void AlyStreamSettings::UpgradeVersion() noexcept {
    if (!encoders.empty()) {
        if (!VersionAtLeast(1, 4)) {
            versionMajor = 1;
            versionMinor = 4;
        }
        CompWidth = ANALYTICS_COMP_WIDTH_0;
        SampleDataSize = true;
    }
    if (blockCompression && !VersionAtLeast(1, 4)) {
        versionMajor = 1;
        versionMinor = 4;
    }
    if ((!Offsets.empty() || SampleDataSize) && !VersionAtLeast(1, 3)) {
        versionMajor = 1;
        versionMinor = 3;
    }
}

void AlyStreamSettings::UpgradeVersionForDataSize() noexcept {
    SampleDataSize = true;
    UpgradeVersion();
}

void AlyStreamOptions::Init() { *this = AlyStreamOptions{}; }

}  // namespace QvMeasSrv
