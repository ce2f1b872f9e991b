// The ToString / FromString overload families through which generic code
// (archives, configuration records, message builders) turns values into UTF-8
// text and back, and the number texts used in messages.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// --- FromString: text (pointer, length in bytes) into a value -------------

// A copy of the bytes; a null text or length 0 clears the output.
Result FromString(const char* text, std::size_t length, std::string& out);
// UTF-8 to UTF-16; a length of 0 or an empty text clears the output.
Result FromString(const char* text, std::size_t length, std::u16string& out);
// UTF-8 to 32-bit code points; a length of 0 or an empty text clears it.
Result FromString(const char* text, std::size_t length, std::wstring& out);
// ParseBool.
Result FromString(const char* text, std::size_t length, bool& out);
// ParseGuidInto.
Result FromString(const char* text, std::size_t length, GUID& out);

// --- ToString: a value into a UTF-8 string (replaced) ---------------------

Result ToString(const std::string& value, std::string& out);
// The units before the first 0.
Result ToString(const char16_t* value, std::string& out);
// Each element as UTF-8; elements of 0x110000 or more and surrogates become
// U+FFFD.
Result ToString(const std::wstring& value, std::string& out);
Result ToString(const wchar_t* value, std::string& out);
Result ToString(const char* value, std::string& out);
// The "%p" text of the pointer.
Result ToString(const void* value, std::string& out);
Result ToString(const Result& value, std::string& out);
Result ToString(MemorySize value, std::string& out);
Result ToString(const GUID& value, std::string& out);
// "true" or "false" (a bool only; other types do not convert to it).
template <class T>
requires std::same_as<T, bool> Result ToString(T value, std::string& out) {
    out = value ? "true" : "false";
    return Result();
}

// "%p" text of a pointer; fails with 0x8007 when it cannot be printed.
Result PointerToString(const void* pointer, std::string& out);
ResultOr<std::string> PointerToString(const void* pointer);
// Bytes, "+b", bits in decimal: 5 bytes and 3 bits give "5+b3".
Result MemorySizeToString(MemorySize size, std::string& out);

// The LREAL text of the value with the format (null or empty: "%.15g"); the
// empty string when the conversion fails.
std::string FormatLreal(const double* value, const char* format);
std::string FormatLreal(double value, const char* format = nullptr);

// --- number texts for messages (empty on failure) -------------------------

// Decimal text of an unsigned 32-bit value ("%u" unless a format is given).
std::string UInt32ToString(std::uint32_t value, const char* format = nullptr);
// Decimal text of any integer; "true" / "false" for a bool.
template <class T>
requires std::integral<T> std::string ToString(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else {
        return std::to_string(value);
    }
}

}  // namespace QvMeasSrv
