// Conversions between UTF-8 byte strings, UTF-16 strings of 16-bit units and
// wide strings of 32-bit code points. None of them fails: malformed input is
// replaced by U+FFFD, never reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QvMeasSrv {

inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of a code point (surrogates are encoded like any
// other value); nothing for a value above 0x10FFFF. Returns the bytes added.
std::size_t Utf8Append(std::uint32_t codePoint, std::string& out);
// Appends one unit below 0x10000 or a surrogate pair up to 0x10FFFF; nothing
// for a surrogate code point or a value above 0x10FFFF. Returns the units.
std::size_t Utf16Append(std::uint32_t codePoint, std::u16string& out);

// UTF-8 to UTF-16: each byte that does not start a complete sequence becomes
// one U+FFFD; overlong forms are decoded to their value; a sequence encoding
// a surrogate or a value above 0x10FFFF is dropped. Clears `out` first.
void Utf8ToUtf16(const char* text, std::size_t length, std::u16string& out);
// UTF-16 to UTF-8: units in little-endian order unless the text begins with
// the bytes FE FF (or 00 00 FE FF), then byte-swapped; the mark itself is
// kept. Unpaired surrogates become U+FFFD. Clears `out` first.
void Utf16ToUtf8(const char16_t* units, std::size_t count, std::string& out);
// UTF-8 to 32-bit code points, decoding like Utf8ToUtf16. Clears `out` first.
void Utf8ToWide(const char* text, std::size_t length, std::wstring& out);

}  // namespace QvMeasSrv
