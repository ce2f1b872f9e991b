// A stream buffer that lends the bytes it holds instead of copying them.
#pragma once

#include <cstdint>
#include <streambuf>

namespace QvMeasSrv {

// The stream readers take a codec batch's bytes where such a buffer holds
// them (AlyStreamImageReader); every other stream buffer is read into the
// reader's own memory.
class LendingStreamBuf : public std::streambuf {
  public:
    // The next `count` bytes where the buffer holds them, the read position
    // moved past them; valid until the next call on the buffer. Null, with
    // the position where it was, when the buffer cannot hold that many bytes
    // at once or the stream has fewer.
    virtual const std::uint8_t* Lend(std::uint64_t count) noexcept = 0;
};

}  // namespace QvMeasSrv
