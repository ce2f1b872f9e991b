// The two block compressors of analytics streams: LZ4 (raw LZ4 block format)
// and deflate (one zlib stream). Sizes are 64-bit; the destination size is
// in/out (capacity in, bytes produced out). Compressing nothing yields
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

class Lz4BlockCompressor {
  public:
    Lz4BlockCompressor() = default;
    ~Lz4BlockCompressor();
    Lz4BlockCompressor(const Lz4BlockCompressor&) = delete;
    Lz4BlockCompressor& operator=(const Lz4BlockCompressor&) = delete;

    Result Compress(const void* source, std::uint64_t sourceLength, void* destination,
                    std::uint64_t* destinationLength);
    Result Decompress(const void* source, std::uint64_t sourceLength, void* destination,
                      std::uint64_t* destinationLength) const;

  private:
    void* state_ = nullptr;  // LZ4 stream state, made on first use
};

class DeflateBlockCompressor {
  public:
    explicit DeflateBlockCompressor(std::int32_t level = -1) : level_(level) {}
    ~DeflateBlockCompressor();
    DeflateBlockCompressor(const DeflateBlockCompressor&) = delete;
    DeflateBlockCompressor& operator=(const DeflateBlockCompressor&) = delete;

    Result Compress(const void* source, std::uint64_t sourceLength, void* destination,
                    std::uint64_t* destinationLength) const;
    Result Decompress(const void* source, std::uint64_t sourceLength, void* destination,
                      std::uint64_t* destinationLength) const;

    // zlib's working memory, kept between calls so that a compressor used
    // again allocates nothing.
    struct Pool {
        struct Block {
            void* memory;
            std::size_t size;
            bool used;
        };
        std::vector<Block> blocks;
        void* Take(std::size_t size);
        void Give(void* memory) noexcept;
        ~Pool();
    };

  private:
    std::int32_t level_;
    mutable Pool pool_;
};

// LZ4's worst-case output for an input; 0 above the LZ4 input maximum.
std::uint64_t Lz4CompressBound(std::uint64_t sourceLength) noexcept;
// zlib's compress bound: n + n/4096 + n/16384 + n/33554432 + 13.
std::uint64_t DeflateCompressBound(std::uint64_t sourceLength) noexcept;

inline constexpr std::uint64_t kLz4MaxInput = 0x7E000000;

}  // namespace QvMeasSrv
