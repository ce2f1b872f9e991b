#include "server/plc/plc_base_types.h"

#include <cstring>

namespace {

// One row per base type: byte size (-1 variable) and OPC UA data type id.
struct BaseTypeRow {
  KpwUaBaseType type;
  int byteSize;
  uint32_t dataTypeId;
};

constexpr BaseTypeRow kBaseTypes[] = {
    {KPWUA_INT16, 2, OpcUaType_Int16},
    {KPWUA_INT32, 4, OpcUaType_Int32},
    {KPWUA_REAL32, 4, OpcUaType_Float},
    {KPWUA_REAL64, 8, OpcUaType_Double},
    {KPWUA_INT8, 1, OpcUaType_SByte},
    {KPWUA_UINT8, 1, OpcUaType_Byte},
    {KPWUA_UINT16, 2, OpcUaType_UInt16},
    {KPWUA_UINT32, 4, OpcUaType_UInt32},
    {KPWUA_INT64, 8, OpcUaType_Int64},
    {KPWUA_UINT64, 8, OpcUaType_UInt64},
    {KPWUA_STRING, -1, OpcUaType_String},
    {KPWUA_WSTRING, -1, OpcUaType_String},
    {KPWUA_REAL80, 0, 0},
    {KPWUA_BIT, 1, OpcUaType_Boolean},
    {KPWUA_BIGTYPE, -1, 22},  // Structure
    {KPWUA_TIME, 4, OpcUaType_Int64},
    {KPWUA_DATE_AND_TIME, 4, OpcUaType_DateTime},
    {KPWUA_LTIME, 8, OpcUaType_Int64},
    {KPWUA_PCCH, -1, OpcUaType_String},
    {KPWUA_LDATE_AND_TIME, 8, OpcUaType_Int64},
    {KPWUA_TIME_OF_DAY, 4, OpcUaType_UInt32},
    {KPWUA_LTIME_OF_DAY, 8, OpcUaType_Int64},
    {KPWUA_NODEID, -1, OpcUaType_NodeId},
    {KPWUA_BYTESTRING, -1, OpcUaType_ByteString},
    {KPWUA_UTF8STRING, -1, OpcUaType_String},
    {KPWUA_LOCALIZEDTEXT, 264, OpcUaType_LocalizedText},
    {KPWUA_TIMEZONEDATATYPE, 3, 8912},
    {KPWUA_RANGE, 16, 884},
    {KPWUA_EUINFORMATION, 613, 887},
    {KPWUA_OPTIONSET, -1, 12755},
};

const BaseTypeRow* FindRow(KpwUaBaseType type) {
  for (const BaseTypeRow& row : kBaseTypes)
    if (row.type == type) return &row;
  return nullptr;
}

// Exact names of one first-character group.
struct NameRow {
  const char* name;
  KpwUaBaseType type;
};

template <std::size_t N>
bool Lookup(const char* name, const NameRow (&rows)[N], KpwUaBaseType& out) {
  for (const NameRow& row : rows) {
    if (std::strcmp(name, row.name) == 0) {
      out = row.type;
      return true;
    }
  }
  return false;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool ParseName(const char* name, KpwUaBaseType& out) {
  // A name is looked up only in the group of its first character.
  switch (name[0]) {
    case 'B': {
      if (std::strcmp(name, "BIT") == 0) {
        out = KPWUA_INT8;
        return true;
      }
      static const NameRow rows[] = {
          {"OOL", KPWUA_BIT}, {"ITARR8", KPWUA_UINT8}, {"IT8", KPWUA_UINT8}, {"YTE", KPWUA_UINT8}};
      return Lookup(name + 1, rows, out);
    }
    case 'D': {
      static const NameRow rows[] = {{"DWORD", KPWUA_UINT32},       {"DINT", KPWUA_INT32},
                                     {"DOUBLE", KPWUA_REAL64},      {"DATE_AND_TIME", KPWUA_DATE_AND_TIME},
                                     {"DATE", KPWUA_DATE_AND_TIME}, {"DT", KPWUA_DATE_AND_TIME}};
      return Lookup(name, rows, out);
    }
    case 'E': {
      static const NameRow rows[] = {{"ENUM", KPWUA_INT16}};
      return Lookup(name, rows, out);
    }
    case 'I': {
      static const NameRow rows[] = {
          {"INT16", KPWUA_INT16}, {"INT", KPWUA_INT16}, {"INT32", KPWUA_INT32}, {"INT8", KPWUA_INT8}};
      return Lookup(name, rows, out);
    }
    case 'S': {
      if (StartsWith(name, "STRING")) {
        out = KPWUA_STRING;
        return true;
      }
      static const NameRow rows[] = {{"SINT", KPWUA_INT8}};
      return Lookup(name, rows, out);
    }
    case 'U': {
      static const NameRow rows[] = {{"INT16", KPWUA_UINT16},
                                     {"INT", KPWUA_UINT16},
                                     {"INT32", KPWUA_UINT32},
                                     {"DINT", KPWUA_UINT32},
                                     {"INT8", KPWUA_UINT8},
                                     {"SINT", KPWUA_UINT8},
                                     {"LINT", KPWUA_UINT64},
                                     {"A_LocalizedText", KPWUA_LOCALIZEDTEXT},
                                     {"A_TimeZoneDataType", KPWUA_TIMEZONEDATATYPE},
                                     {"A_NodeId", KPWUA_NODEID},
                                     {"A_Range", KPWUA_RANGE},
                                     {"A_ByteString", KPWUA_BYTESTRING},
                                     {"A_OptionSet", KPWUA_OPTIONSET},
                                     {"A_EUInformation", KPWUA_EUINFORMATION}};
      return Lookup(name + 1, rows, out);
    }
    case 'W': {
      if (std::strcmp(name, "WORD") == 0) {
        out = KPWUA_UINT16;
        return true;
      }
      if (StartsWith(name, "WSTRING")) {
        out = KPWUA_WSTRING;
        return true;
      }
      return false;
    }
    default: {
      static const NameRow rows[] = {{"LREAL", KPWUA_REAL64},       {"TIME", KPWUA_TIME},
                                     {"LTIME", KPWUA_LTIME},        {"TIME_OF_DAY", KPWUA_TIME_OF_DAY},
                                     {"TOD", KPWUA_TIME_OF_DAY},    {"LTIME_OF_DAY", KPWUA_LTIME_OF_DAY},
                                     {"LTOD", KPWUA_LTIME_OF_DAY},  {"LDATE", KPWUA_LDATE_AND_TIME},
                                     {"LDT", KPWUA_LDATE_AND_TIME}, {"LDATE_AND_TIME", KPWUA_LDATE_AND_TIME},
                                     {"FLOAT", KPWUA_REAL32},       {"REAL", KPWUA_REAL32},
                                     {"LWORD", KPWUA_UINT64},       {"LINT", KPWUA_INT64},
                                     {"HRESULT", KPWUA_UINT32},     {"PCCH", KPWUA_PCCH}};
      return Lookup(name, rows, out);
    }
  }
}

}  // namespace

UaStatus ParseKpwTypeString(const char* name, KpwUaBaseType& out) {
  if (!name) return OpcUa_Good;
  out = KPWUA_VOID;
  if (std::strncmp(name, "ARRAY", 5) == 0) {
    const char* of = std::strstr(name, "] OF ");
    if (!of) return OpcUa_BadUnexpectedError;
    name = of + 5;
  }
  KpwUaBaseType type = KPWUA_VOID;
  if (!ParseName(name, type)) return OpcUa_BadTypeMismatch;
  out = type;
  return OpcUa_Good;
}

bool IsKpwUaBaseType(const char* name) {
  KpwUaBaseType type = KPWUA_VOID;
  ParseKpwTypeString(name, type);
  return type != KPWUA_VOID;
}

int GetKpwBaseTypeByteSize(KpwUaBaseType type) {
  const BaseTypeRow* row = FindRow(type);
  return row ? row->byteSize : 0;
}

uint32_t KpwUaBaseTypeToUaBaseTypeId(KpwUaBaseType type) {
  const BaseTypeRow* row = FindRow(type);
  return row ? row->dataTypeId : 0;
}

OpcUa_BuiltInType KpwUaBaseTypeToUaBuiltInType(KpwUaBaseType type) {
  if (type == KPWUA_VOID) return OpcUaType_Null;
  uint32_t id = KpwUaBaseTypeToUaBaseTypeId(type);
  return id < 26 ? static_cast<OpcUa_BuiltInType>(id) : OpcUaType_ExtensionObject;
}

KpwDataType UaTypeToKpwType(OpcUa_BuiltInType type) {
  switch (type) {
    case OpcUaType_Boolean: return KPWT_BIT;
    case OpcUaType_SByte: return KPWT_INT8;
    case OpcUaType_Byte: return KPWT_UINT8;
    case OpcUaType_Int16: return KPWT_INT16;
    case OpcUaType_UInt16: return KPWT_UINT16;
    case OpcUaType_Int32: return KPWT_INT32;
    case OpcUaType_UInt32: return KPWT_UINT32;
    case OpcUaType_Int64: return KPWT_INT64;
    case OpcUaType_UInt64: return KPWT_UINT64;
    case OpcUaType_Float: return KPWT_REAL32;
    case OpcUaType_Double: return KPWT_REAL64;
    case OpcUaType_String: return KPWT_STRING;
    default: return KPWT_VOID;
  }
}

OpcUa_BuiltInType getUaTypeFromKpwType(KpwDataType type) {
  switch (type) {
    case KPWT_INT16: return OpcUaType_Int16;
    case KPWT_INT32: return OpcUaType_Int32;
    case KPWT_REAL32: return OpcUaType_Float;
    case KPWT_REAL64: return OpcUaType_Double;
    case KPWT_INT8: return OpcUaType_SByte;
    case KPWT_UINT8: return OpcUaType_Byte;
    case KPWT_UINT16: return OpcUaType_UInt16;
    case KPWT_UINT32: return OpcUaType_UInt32;
    case KPWT_INT64: return OpcUaType_Int64;
    case KPWT_UINT64: return OpcUaType_UInt64;
    case KPWT_STRING:
    case KPWT_WSTRING: return OpcUaType_String;
    case KPWT_BIT: return OpcUaType_Boolean;
    default: return OpcUaType_Null;
  }
}

std::string getKpwTypeString(KpwDataType type) {
  switch (type) {
    case KPWT_VOID: return "KPWT_VOID";
    case KPWT_INT16: return "INT";
    case KPWT_INT32: return "DINT";
    case KPWT_REAL32: return "REAL";
    case KPWT_REAL64: return "LREAL";
    case KPWT_INT8: return "SINT";
    case KPWT_UINT8: return "USINT";
    case KPWT_UINT16: return "UINT";
    case KPWT_UINT32: return "UDINT";
    case KPWT_INT64: return "LINT";
    case KPWT_UINT64: return "ULINT";
    case KPWT_STRING: return "STRING";
    case KPWT_WSTRING: return "WSTRING";
    case KPWT_REAL80: return "KPWT_REAL80";
    case KPWT_BIT: return "BIT";
    case KPWT_BIGTYPE: return "KPWT_BIGTYPE";
    default: return std::string();
  }
}
