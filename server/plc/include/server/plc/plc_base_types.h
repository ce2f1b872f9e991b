// The PLC base types the value codec knows: the KPW data-type codes of symbol
// and type uploads, extended by codes of our own for PLC types without a KPW
// code (IEC time and date types, text pointers, the fixed PLC layouts of some
// OPC UA types); the parser of type names and the look-ups of byte size and
// OPC UA type.
#pragma once

#include <cstdint>
#include <string>

#include "opcua/base/uastatus.h"

// The KPW library's data-type code as found in symbol and data-type uploads.
enum KpwDataType : uint32_t {
  KPWT_VOID = 0,
  KPWT_INT16 = 2,
  KPWT_INT32 = 3,
  KPWT_REAL32 = 4,
  KPWT_REAL64 = 5,
  KPWT_INT8 = 16,
  KPWT_UINT8 = 17,
  KPWT_UINT16 = 18,
  KPWT_UINT32 = 19,
  KPWT_INT64 = 20,
  KPWT_UINT64 = 21,
  KPWT_STRING = 30,
  KPWT_WSTRING = 31,
  KPWT_REAL80 = 32,
  KPWT_BIT = 33,
  KPWT_BIGTYPE = 65
};

enum KpwUaBaseType : uint32_t {
  KPWUA_VOID = 0,
  KPWUA_INT16 = 2,
  KPWUA_INT32 = 3,
  KPWUA_REAL32 = 4,
  KPWUA_REAL64 = 5,
  KPWUA_INT8 = 16,
  KPWUA_UINT8 = 17,
  KPWUA_UINT16 = 18,
  KPWUA_UINT32 = 19,
  KPWUA_INT64 = 20,
  KPWUA_UINT64 = 21,
  KPWUA_STRING = 30,   // Windows-1252 bytes, zero-terminated
  KPWUA_WSTRING = 31,  // UTF-16 little-endian units, zero-terminated
  KPWUA_REAL80 = 32,
  KPWUA_BIT = 33,
  KPWUA_BIGTYPE = 65,
  KPWUA_TIME = 0xF0B000D1,              // u32 milliseconds
  KPWUA_DATE_AND_TIME = 0xF0B000D2,     // u32 seconds since 1970-01-01 UTC
  KPWUA_LTIME = 0xF0B000D3,             // u64 nanoseconds
  KPWUA_PCCH = 0xF0B000D4,              // pointer to text
  KPWUA_LDATE_AND_TIME = 0xF0B000D5,    // u64 nanoseconds since 1970-01-01 UTC
  KPWUA_TIME_OF_DAY = 0xF0B000D6,       // u32 milliseconds since midnight
  KPWUA_LTIME_OF_DAY = 0xF0B000D7,      // u64 nanoseconds since midnight
  KPWUA_NODEID = 0xF0B000D8,            // node id text, zero-terminated
  KPWUA_BYTESTRING = 0xF0B000D9,        // u32 length and the bytes
  KPWUA_UTF8STRING = 0xF0B000F0,        // STRING whose bytes are UTF-8
  KPWUA_LOCALIZEDTEXT = 0xF0B01001,     // 264 bytes
  KPWUA_TIMEZONEDATATYPE = 0xF0B01002,  // 3 bytes
  KPWUA_RANGE = 0xF0B01003,             // 16 bytes
  KPWUA_EUINFORMATION = 0xF0B01004,     // 613 bytes
  KPWUA_OPTIONSET = 0xF0B01005
};

// Base type of a type name ("DINT", "STRING(80)", "ARRAY [1..10] OF LREAL",
// "UA_Range"): Good and the type; BadTypeMismatch (out KPWUA_VOID) for names
// that are no base type; BadUnexpectedError for an ARRAY name without
// "] OF ". A null name gives Good and leaves out untouched.
UaStatus ParseKpwTypeString(const char* name, KpwUaBaseType& out);
bool IsKpwUaBaseType(const char* name);

// Bytes of the type in PLC memory; -1 variable (from the symbol), 0 unknown.
int GetKpwBaseTypeByteSize(KpwUaBaseType type);
// Numeric data type id in namespace 0; 0 for types without one.
uint32_t KpwUaBaseTypeToUaBaseTypeId(KpwUaBaseType type);
OpcUa_BuiltInType KpwUaBaseTypeToUaBuiltInType(KpwUaBaseType type);

KpwDataType UaTypeToKpwType(OpcUa_BuiltInType type);
OpcUa_BuiltInType getUaTypeFromKpwType(KpwDataType type);
std::string getKpwTypeString(KpwDataType type);
