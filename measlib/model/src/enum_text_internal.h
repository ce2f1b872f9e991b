// Shared steps of the enumeration text parsers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measlib/foundation/result.h"

namespace QvMeasSrv::EnumText {

// True for a null text, a length of 0 or a first byte 0.
inline bool IsEmptyText(const char* text, std::size_t length) noexcept {
    return text == nullptr || length == 0 || text[0] == '\0';
}

// True when every one of the `length` bytes is a decimal digit (length > 0).
bool IsAllDigits(const char* text, std::size_t length) noexcept;

// The unsigned 32-bit number of an all-digit text. A number beyond 32 bits
// fails with 0x734.
ResultOr<std::uint32_t> ParseUdintDigits(const char* text, std::size_t length);

// True when the text is exactly (length and bytes) the name.
bool TextEquals(const char* text, std::size_t length, const char* name) noexcept;

}  // namespace QvMeasSrv::EnumText
