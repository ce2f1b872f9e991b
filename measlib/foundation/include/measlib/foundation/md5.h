// MD5 message digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace QvMeasSrv {

class Md5 {
  public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5() noexcept { Reset(); }
    // Starts over with the standard initial state.
    void Reset() noexcept;
    void Update(const void* data, std::size_t length) noexcept;
    // Pads, processes the last block and delivers the digest.
    Digest Final() noexcept;
    // The block transform over one 64-byte block.
    static void Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;

    static Digest Of(const void* data, std::size_t length) noexcept {
        Md5 md5;
        md5.Update(data, length);
        return md5.Final();
    }

  private:
    std::uint32_t state_[4];
    std::uint64_t bitCount_;
    std::uint8_t buffer_[64];
};

}  // namespace QvMeasSrv
