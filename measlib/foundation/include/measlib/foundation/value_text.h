// The one text form of typed values: a value of a basic type (TypeId) in a raw
// buffer to text and back, with the type's default printf/scanf format or a
// caller's own.
//
// Buffer convention: the destination and its capacity in bytes come with an
// in/out size. A null destination or a capacity of 0 asks for the size only;
// on success with a destination the size holds what was written (numbers
// printed to text report the whole length of the text, also when cut).
//
// Raw layouts (native byte order): BOOL one byte; SINT..ULINT 1, 2, 4, 8-byte
// integers; REAL/LREAL IEEE single/double; COMPLEX/LCOMPLEX two REAL/LREAL
// (real part first); STRING 8-bit text of the given length; WSTRING UTF-16
// units (length in bytes); every other type opaque bytes written as Base64.
//
// A caller's own format must hold the numeric conversions of the type (one,
// two for the complex types) and nothing that reads or writes through a
// pointer (%s, %c, %[, %n, %p); any other format is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {

// Reads `length` bytes of text (at most up to a NUL) into the destination.
// Numbers: leading white space is skipped and trailing characters ignored
// ("12abc" gives 12); an empty text fills the destination with zeros.
Result ValueFromString(TypeId type, const char* text, std::size_t length, void* destination, std::size_t* size,
                       const char* format = nullptr);
// Writes the value of `sourceLength` bytes as text into the destination.
Result ValueToString(TypeId type, const void* source, std::size_t sourceLength, char* destination, std::size_t* size,
                     const char* format = nullptr);
// ValueToString into a string.
Result ValueToStdString(TypeId type, const void* source, std::size_t sourceLength, std::string& out,
                        const char* format = nullptr);

// False exactly for "false", "False", "FALSE", "NO", "no" and "0"; every other
// non-empty text is true. Writes one byte 0 or 1.
Result ParseBoolText(const char* text, std::size_t length, void* destination, std::size_t* size);
Result ParseBool(const char* text, std::size_t length, bool& out);
// "true" when the value is true, else "false".
Result BoolToString(bool value, std::string& out);

// 36 characters, upper-case: Data1, Data2, Data3 as numbers, then the Data4
// bytes: 33221100-5544-7766-8899-AABBCCDDEEFF.
Result GuidToString(const GUID& guid, std::string& out);
// Reads the 38-character form with braces or the 36-character form without.
// A null or empty text gives the zero GUID; any other text fails with 0x70B.
Result ParseGuidInto(const char* text, std::size_t length, GUID& out);
ResultOr<GUID> GuidFromString(const char* text, std::size_t length);
ResultOr<GUID> GuidFromString(const std::string& text);

// LINT text of a counter (default "%lld").
ResultOr<std::string> CounterToText(std::int64_t value, const char* format = nullptr);
// ULINT value of the text up to its NUL (default "%llu").
ResultOr<std::uint64_t> ParseULInt(const std::string& text, const char* format = nullptr);

}  // namespace QvMeasSrv
