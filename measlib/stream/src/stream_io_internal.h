// Positioning and reading helpers over the library's stream buffers, with the
// analytics readers' conventions: positions are absolute, a failed seek gives
// -1, reads give the count actually read.
#pragma once

#include <cstdint>
#include <cstring>
#include <ios>
#include <streambuf>

namespace QvMeasSrv::StreamIo {

// A value of the stream's (little-endian, host) byte order at p, which need
// not be aligned.
template <class T>
T LoadLe(const std::uint8_t* p) noexcept {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

inline std::int64_t SeekTo(std::streambuf& buffer, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return -1;
    return static_cast<std::int64_t>(
        buffer.pubseekoff(static_cast<std::streamoff>(position), std::ios_base::beg, std::ios_base::in));
}

inline std::int64_t SeekBy(std::streambuf& buffer, std::int64_t offset) {
    return static_cast<std::int64_t>(
        buffer.pubseekoff(static_cast<std::streamoff>(offset), std::ios_base::cur, std::ios_base::in));
}

inline std::int64_t Tell(std::streambuf& buffer) {
    return static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

// The end of the data (the position of the last byte plus one); the read
// position is kept. -1 when the buffer cannot tell.
inline std::int64_t EndPosition(std::streambuf& buffer) {
    const std::int64_t here = Tell(buffer);
    if (here < 0)
        return -1;
    const auto end = static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in));
    SeekTo(buffer, static_cast<std::uint64_t>(here));
    return end;
}

inline std::uint64_t Read(std::streambuf& buffer, void* destination, std::uint64_t count) {
    std::uint64_t done = 0;
    auto* out = static_cast<char*>(destination);
    while (done < count) {
        const std::uint64_t chunk = count - done > 0x40000000u ? 0x40000000u : count - done;
        const std::streamsize got = buffer.sgetn(out + done, static_cast<std::streamsize>(chunk));
        if (got <= 0)
            break;
        done += static_cast<std::uint64_t>(got);
        if (static_cast<std::uint64_t>(got) < chunk)
            break;
    }
    return done;
}

template <class T>
inline bool ReadValue(std::streambuf& buffer, T& value) {
    return Read(buffer, &value, sizeof(T)) == sizeof(T);
}

}  // namespace QvMeasSrv::StreamIo
