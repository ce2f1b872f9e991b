// Channel records of the NoisyPeriodicFloat family. A channel's values are
// coded as zigzag words of the differences of their order-preserving images,
// collected in blocks of 64 words in scratch memory; a block is written as
// its 16-bit word count and then its byte planes (byte 0 of every word, then
// byte 1, and so on).
#pragma once

#include <cstdint>

#include "noisy_float_internal.h"

namespace QvMeasSrv::CodecDetail {

inline constexpr std::uint32_t kNoisyPeriodicBlockWords = 64;

template <class U>
struct NoisyPeriodicFloatEncoderChannel {
    static constexpr std::uint32_t kScratchBytes = kNoisyPeriodicBlockWords * sizeof(U);
    U previous = 0;  // +0.0 after a reset
    U* block = nullptr;
    std::uint32_t fill = 0;  // words waiting in the block

    void Bind(std::uint8_t* memory) noexcept {
        block = reinterpret_cast<U*>(memory);
        fill = 0;
    }
    void Reset() noexcept {
        previous = 0;
        fill = 0;
    }
    bool Bound() const noexcept { return block != nullptr; }
};

template <class U>
struct NoisyPeriodicFloatDecoderChannel {
    static constexpr std::uint32_t kScratchBytes = kNoisyPeriodicBlockWords * sizeof(U);
    U previous = 0;
    U* block = nullptr;
    std::uint32_t readIndex = 0;
    std::uint32_t remaining = 0;  // words of the current block not yet used

    void Bind(std::uint8_t* memory) noexcept {
        block = reinterpret_cast<U*>(memory);
        readIndex = 0;
        remaining = 0;
    }
    void Reset() noexcept {
        previous = 0;
        readIndex = 0;
        remaining = 0;
    }
    bool Bound() const noexcept { return block != nullptr; }
};

}  // namespace QvMeasSrv::CodecDetail
