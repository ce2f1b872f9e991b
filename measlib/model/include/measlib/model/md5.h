// The MD5 digest (RFC 1321). The type model uses it to give a type without a
// GUID of its own a GUID that depends only on its serialised entry, and the
// symbol-and-type upload stores it as its digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measlib/foundation/guid.h"

namespace QvMeasSrv {

class Md5 {
public:
    Md5() noexcept { Init(); }

    void Init() noexcept;
    void Update(const void* data, std::size_t length) noexcept;
    // Appends the padding and the bit length, leaves the 16 digest bytes in
    // Digest() and clears the working state.
    void Final() noexcept;
    const std::uint8_t* Digest() const noexcept { return digest_; }

    // The block transform of one 64-byte block.
    static void Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;

private:
    std::uint32_t state_[4];
    std::uint64_t count_;  // bytes taken
    std::uint8_t buffer_[64];
    std::uint8_t digest_[16];
};

// The digest of `length` bytes, computed in `state`; also copied to `digest`
// when given.
void Md5Digest(Md5& state, const void* data, std::size_t length, std::uint8_t* digest) noexcept;
// The 16 digest bytes of the data, in digest order, as a GUID.
GUID Md5Guid(const void* data, std::size_t length) noexcept;

}  // namespace QvMeasSrv
