// Status codes: every code of the standard as OpcUa_<Name>, severity tests and
// the symbolic name of a code. The values come from opcua_statuscodes.def.
#pragma once

#include "opcua/stack/opcua_platformdefs.h"

#define OPCUA_STATUSCODE(name, value) inline constexpr OpcUa_StatusCode OpcUa_##name = value;
#include "opcua/stack/opcua_statuscodes.def"
#undef OPCUA_STATUSCODE

// Severity is in the two top bits: 00 good, 01 uncertain, 10 bad.
inline constexpr bool OpcUa_IsGood(OpcUa_StatusCode c) { return (c & 0xC0000000u) == 0; }
inline constexpr bool OpcUa_IsNotGood(OpcUa_StatusCode c) { return (c & 0xC0000000u) != 0; }
inline constexpr bool OpcUa_IsUncertain(OpcUa_StatusCode c) { return (c & 0xC0000000u) == 0x40000000u; }
inline constexpr bool OpcUa_IsNotUncertain(OpcUa_StatusCode c) { return (c & 0xC0000000u) != 0x40000000u; }
inline constexpr bool OpcUa_IsBad(OpcUa_StatusCode c) { return (c & 0x80000000u) != 0; }
inline constexpr bool OpcUa_IsNotBad(OpcUa_StatusCode c) { return (c & 0x80000000u) == 0; }
// The code without its info bits (the low 16 bits).
inline constexpr OpcUa_StatusCode OpcUa_StatusCode_Base(OpcUa_StatusCode c) { return c & 0xFFFF0000u; }

// Symbolic name of a code ("BadTypeMismatch"); the info bits are ignored.
// Null for a code the table does not know.
const char* OpcUa_StatusCode_Name(OpcUa_StatusCode code);
// Looks a code up by its symbolic name; false when the name is unknown.
bool OpcUa_StatusCode_FromName(const char* name, OpcUa_StatusCode* code);
