// Channel records of the FixedPointBitPack family. The zigzag codes of the
// residuals against the delta-context prediction are packed in blocks of up
// to 64: a block is its code count (16 bits), its width (6 bits for REAL, 7
// for LREAL: the bit length of its largest code) and the codes at that
// width. A channel's scratch slice holds its delta table and then the codes
// of its current block.
#pragma once

#include <cstdint>

#include "fixed_point_internal.h"

namespace QvMeasSrv::CodecDetail {

inline constexpr std::uint32_t kBitPackBlockCodes = 64;

template <class U>
inline constexpr std::uint32_t kBitPackWidthField = sizeof(U) == 4 ? 6 : 7;

template <class U>
struct FixedPointBitPackEncoderChannel : DeltaContext<U> {
    static constexpr std::uint32_t kScratchBytes = DeltaContext<U>::kTableBytes + kBitPackBlockCodes * sizeof(U);
    U* block = nullptr;
    std::uint32_t blockCount = 0;  // codes of the open block, below 64 between values
    std::uint32_t blockWidth = 0;  // bit length of its largest code

    void Bind(std::uint8_t* memory) noexcept {
        this->BindTable(memory);
        block = reinterpret_cast<U*>(memory + DeltaContext<U>::kTableBytes);
        blockCount = 0;
        blockWidth = 0;
    }
    void Reset() noexcept {
        this->ClearPredictor();
        blockCount = 0;
        blockWidth = 0;
    }
    bool Bound() const noexcept { return this->deltaTable != nullptr && block != nullptr; }
};

template <class U>
struct FixedPointBitPackDecoderChannel : DeltaContext<U> {
    static constexpr std::uint32_t kScratchBytes = DeltaContext<U>::kTableBytes + kBitPackBlockCodes * sizeof(U);
    U* block = nullptr;
    std::uint32_t blockPos = 0;   // next code of the current block
    std::uint32_t blockLeft = 0;  // codes of it not used yet

    void Bind(std::uint8_t* memory) noexcept {
        this->BindTable(memory);
        block = reinterpret_cast<U*>(memory + DeltaContext<U>::kTableBytes);
        blockPos = 0;
        blockLeft = 0;
    }
    void Reset() noexcept {
        this->ClearPredictor();
        blockPos = 0;
        blockLeft = 0;
    }
    bool Bound() const noexcept { return this->deltaTable != nullptr && block != nullptr; }
};

}  // namespace QvMeasSrv::CodecDetail
