// Finding every place of one character in a text, eight characters at a
// time: the readers of text formats split their lines with it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QvMeasSrv::ByteScan {

// Calls found(at) for every position `at` of `c` in text[0, size), in order.
template <class Found>
void ForEach(const char* text, std::size_t size, char c, Found&& found) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The bytes equal to c get their high bit set, exactly those (no
        // carry crosses a byte).
        const std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text + i, 8);
            const std::uint64_t x = word ^ pattern;
            for (std::uint64_t hits = ~(((x & kLow7) + kLow7) | x | kLow7); hits != 0; hits &= hits - 1)
                found(i + static_cast<std::size_t>(std::countr_zero(hits)) / 8);
        }
    }
    for (; i < size; ++i)
        if (text[i] == c)
            found(i);
}

}  // namespace QvMeasSrv::ByteScan
