// The 16-byte GUID: 32-bit Data1, 16-bit Data2 and Data3 (little-endian), then
// eight bytes Data4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QvMeasSrv {

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) noexcept { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
    friend bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }
};
static_assert(sizeof(GUID) == 16, "GUID layout");

inline constexpr GUID kZeroGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Reads the 38-character form with braces or the 36-character form without
// (8-4-4-4-12 hexadecimal digits of either case). A null or empty text gives
// the zero GUID. Returns false for any other text and leaves `out` unchanged.
bool ParseGuid(const char* text, std::size_t length, GUID& out) noexcept;

}  // namespace QvMeasSrv
