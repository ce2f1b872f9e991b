// Hexadecimal (Base16) text of byte blocks: two upper-case digits per byte,
// most significant nibble first, no separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Writes the text and a NUL; the size becomes 2 * length. A null destination
// or capacity 0 asks for the size; a capacity of 2 * length or less fails
// with 0x705 (no room for the NUL). Empty data gives the empty text.
Result HexEncode(const void* data, std::size_t length, char* destination, std::size_t* size);
// The text of the data into a string (cleared on failure).
Result HexEncodeToString(const void* data, std::size_t length, std::string& out);
// Two digits of either case per byte; any other character counts as 0. An
// odd length fails with 0x70B; a capacity below length / 2 sets the size and
// fails with 0x705. A null destination or capacity 0 asks for the size.
Result HexDecode(const char* text, std::size_t length, void* destination, std::size_t* size);
// The bytes of the text into a vector (cleared on failure).
Result HexDecodeToVector(const char* text, std::size_t length, std::vector<std::uint8_t>& out);

}  // namespace QvMeasSrv
