// Builders of derived types: arrays, fixed-length strings, pointers and
// references, named in the IEC 61131-3 form under which the type catalogue
// registers and finds them:
//
//   ARRAY [0..9] OF LREAL     ARRAY [0..2,0..3] OF INT     ARRAY [*] OF LREAL
//   STRING(80)   WSTRING(255)   POINTER TO LREAL   REFERENCE TO MyStruct
//
// The builders only describe; callers register the result (RegisterType) or
// make an entry of it (CreateTypeEntry). A builder that cannot describe the
// type (no element, no dimensions, more than three dimensions, a size that
// does not fit in 32 bits) returns the empty description, whose empty name
// the catalogue refuses.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/model/config_records.h"

namespace QvMeasSrv {

// The core array builder: one to three dimensions of the given element
// counts (0xFFFFFFFF is an unbounded dimension "*"); the size is the element
// size times the counts, held at 0xFFFFFFFF once it reaches it.
Cfg::Type MakeArrayType(const char* elementName, std::uint32_t elementSize, std::uint32_t dimensionCount,
                        const std::uint32_t* elementCounts);
Cfg::Type MakeArrayType(const std::string& elementName, std::uint32_t elementSize, std::uint32_t dimensionCount,
                        std::uint32_t count1, std::uint32_t count2 = 1, std::uint32_t count3 = 1);
Cfg::Type MakeArrayType(TypeId element, std::uint32_t dimensionCount, std::uint32_t count1, std::uint32_t count2 = 1,
                        std::uint32_t count3 = 1);
Cfg::Type MakeArrayType(const Cfg::Type& element, std::uint32_t dimensionCount, std::uint32_t count1,
                        std::uint32_t count2, std::uint32_t count3 = 1);
// One dimension.
Cfg::Type MakeArrayType(const Cfg::Type& element, std::uint32_t elementCount);
Cfg::Type MakeArrayType(const std::string& elementName, std::uint32_t elementSize, std::uint32_t elementCount);

// A one-dimensional array of a basic type; 0xFFFFFFFF elements give the
// unbounded "ARRAY [*] OF ..." of dynamic size.
Cfg::Type MakeBasicArrayType(TypeId element, std::uint32_t elementCount);

// STRING(n) of n + 1 bytes and WSTRING(n) of 2n + 2 bytes; -1 gives the
// unbounded STRING and WSTRING.
Cfg::Type MakeStringType(std::int32_t length);
Cfg::Type MakeWStringType(std::int32_t length);
Cfg::Type MakeUnboundedStringType();
Cfg::Type MakeUnboundedWStringType();
// Gives an existing record the identity of the unbounded string types (Id,
// TypeGuid, Name, BaseTypeName and Size), leaving its other fields.
void SetUnboundedStringType(Cfg::Type& type);
void SetUnboundedWStringType(Cfg::Type& type);

// "POINTER TO x" and "REFERENCE TO x": Flags 0x4, Size 8.
Cfg::Type MakePointerType(const char* targetName);
Cfg::Type MakePointerType(const std::string& targetName);
Cfg::Type MakePointerType(TypeId target);
Cfg::Type MakePointerType(const Cfg::Type& target);
Cfg::Type MakeReferenceType(const char* targetName);
Cfg::Type MakeReferenceType(const std::string& targetName);
Cfg::Type MakeReferenceType(TypeId target);
Cfg::Type MakeReferenceType(const Cfg::Type& target);

}  // namespace QvMeasSrv
