// Base types, strings, time types, the fixed layouts and arrays of them.
#include "server/plc/plc_decoder.h"

#include <bit>
#include <cstring>
#include <string>

#include "plc_internal.h"
#include "server/platform/charset.h"
#include "server/plc/typed_arrays.h"

using plc_internal::LoadLE;

namespace {

constexpr int64_t kTicks1601To1970 = 116444736000000000LL;

// The numbers and booleans: PLC size, natural OPC UA type, word of the messages.
struct NumberRow {
  KpwUaBaseType type;
  uint32_t size;
  OpcUa_BuiltInType natural;
  const char* word;
};

constexpr NumberRow kNumbers[] = {
    {KPWUA_INT16, 2, OpcUaType_Int16, "INT"},    {KPWUA_INT32, 4, OpcUaType_Int32, "DINT"},
    {KPWUA_REAL32, 4, OpcUaType_Float, "REAL"},  {KPWUA_REAL64, 8, OpcUaType_Double, "LREAL"},
    {KPWUA_INT8, 1, OpcUaType_SByte, "SINT"},    {KPWUA_UINT8, 1, OpcUaType_Byte, "USINT"},
    {KPWUA_UINT16, 2, OpcUaType_UInt16, "UINT"}, {KPWUA_UINT32, 4, OpcUaType_UInt32, "UDINT"},
    {KPWUA_INT64, 8, OpcUaType_Int64, "LINT"},   {KPWUA_UINT64, 8, OpcUaType_UInt64, "ULINT"},
    {KPWUA_BIT, 1, OpcUaType_Boolean, "BOOL"},
};

const NumberRow* FindNumber(KpwUaBaseType type) {
  for (const NumberRow& row : kNumbers)
    if (row.type == type) return &row;
  return nullptr;
}

// The IEC time and date types: PLC size, default OPC UA type, carrier type
// of the raw count, word of the messages.
struct TimeRow {
  KpwUaBaseType type;
  uint32_t size;
  OpcUa_BuiltInType defaultType;
  OpcUa_BuiltInType carrier;
  const char* word;
};

constexpr TimeRow kTimes[] = {
    {KPWUA_TIME, 4, OpcUaType_Int64, OpcUaType_UInt64, "TIME"},
    {KPWUA_DATE_AND_TIME, 4, OpcUaType_DateTime, OpcUaType_UInt32, "DATETIME"},
    {KPWUA_LTIME, 8, OpcUaType_Int64, OpcUaType_UInt64, "LTIME"},
    {KPWUA_LDATE_AND_TIME, 8, OpcUaType_Int64, OpcUaType_UInt64, "LDATE"},
    {KPWUA_TIME_OF_DAY, 4, OpcUaType_UInt32, OpcUaType_UInt32, "TIME"},
    {KPWUA_LTIME_OF_DAY, 8, OpcUaType_Int64, OpcUaType_UInt64, "LTOD"},
};

const TimeRow* FindTime(KpwUaBaseType type) {
  for (const TimeRow& row : kTimes)
    if (row.type == type) return &row;
  return nullptr;
}

// The raw count as DateTime ticks.
int64_t TimeToTicks(KpwUaBaseType type, uint64_t raw) {
  switch (type) {
    case KPWUA_TIME:
    case KPWUA_TIME_OF_DAY: return static_cast<int64_t>(raw) * 10000;
    case KPWUA_DATE_AND_TIME:
      if (raw == 0) return 0;
      if (raw == 0xFFFFFFFFull) return -1;
      return static_cast<int64_t>(raw) * 10000000 + kTicks1601To1970;
    case KPWUA_LTIME:
    case KPWUA_LTIME_OF_DAY: return static_cast<int64_t>(raw / 100);
    case KPWUA_LDATE_AND_TIME:
      if (raw == 0) return 0;
      if (raw == ~0ull) return -1;
      return static_cast<int64_t>(raw / 100) + kTicks1601To1970;
    default: return 0;
  }
}

// Text of a zero-terminated field: up to its first zero byte, never beyond it.
UaString FieldText(const uint8_t* p, std::size_t fieldSize) {
  const void* zero = std::memchr(p, 0, fieldSize);
  std::size_t n = zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - p) : fieldSize;
  return UaString(std::string(reinterpret_cast<const char*>(p), n));
}

UaLocalizedText FieldLocalizedText(const uint8_t* p) { return UaLocalizedText(FieldText(p, 7), FieldText(p + 7, 257)); }

void SetNatural(UaVariant& out, const NumberRow& row, const uint8_t* p, bool swapWords) {
  switch (row.type) {
    case KPWUA_INT16: out.setInt16(LoadLE<int16_t>(p)); break;
    case KPWUA_INT32: out.setInt32(LoadLE<int32_t>(p)); break;
    case KPWUA_REAL32: {
      uint32_t bits = LoadLE<uint32_t>(p);
      if (swapWords) bits = plc_internal::SwapWords32(bits);
      float f;
      std::memcpy(&f, &bits, 4);
      out.setFloat(f);
      break;
    }
    case KPWUA_REAL64: {
      uint64_t bits = LoadLE<uint64_t>(p);
      if (swapWords) bits = plc_internal::SwapWords64(bits);
      double d;
      std::memcpy(&d, &bits, 8);
      out.setDouble(d);
      break;
    }
    case KPWUA_INT8: out.setSByte(LoadLE<int8_t>(p)); break;
    case KPWUA_UINT8: out.setByte(p[0]); break;
    case KPWUA_UINT16: out.setUInt16(LoadLE<uint16_t>(p)); break;
    case KPWUA_UINT32: out.setUInt32(LoadLE<uint32_t>(p)); break;
    case KPWUA_INT64: out.setInt64(LoadLE<int64_t>(p)); break;
    case KPWUA_UINT64: out.setUInt64(LoadLE<uint64_t>(p)); break;
    case KPWUA_BIT: out.setBool(p[0] != 0); break;
    default: break;
  }
}

OpcUa_StatusCode DecodeNumber(const NumberRow& row, const uint8_t* p, uint64_t size, KpwEncodingSpec& spec,
                              UaVariant& out, bool swapWords) {
  if (size != row.size) return OpcUa_BadInvalidArgument;
  SetNatural(out, row, p, swapWords);
  if (spec.readValueType == OpcUaType_Null) return OpcUa_Good;
  OpcUa_StatusCode status = out.changeType(spec.readValueType, OpcUa_False);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("RawDataToUaValue: changeType() failed, converting %s to ReadValueType 0x%x (ret=0x%08x)", row.word,
                    static_cast<unsigned>(spec.readValueType), status);
    return OpcUa_BadTypeMismatch;
  }
  return OpcUa_Good;
}

OpcUa_StatusCode DecodeString(KpwUaBaseType type, const uint8_t* p, uint64_t size, KpwEncodingSpec& spec,
                              UaVariant& out) {
  std::string utf8;
  if (type == KPWUA_WSTRING) {
    // Little-endian units up to the first zero unit; an odd last byte is ignored.
    std::u16string units;
    for (uint64_t i = 0; i + 1 < size; i += 2) {
      char16_t unit = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    uint64_t needed = 0;
    OsUserUtf16ToUtf8(units.c_str(), units.size(), nullptr, needed);
    if (needed == 0) return OpcUa_BadTypeMismatch;
    utf8.resize(needed);
    if (OsUserUtf16ToUtf8(units.c_str(), units.size(), utf8.data(), needed)) return OpcUa_BadTypeMismatch;
    utf8.resize(needed - 1);
  } else {
    const void* zero = std::memchr(p, 0, size);
    std::size_t n = zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - p) : size;
    std::string bytes(reinterpret_cast<const char*>(p), n);
    if (type == KPWUA_STRING) {
      uint64_t needed = 0;
      OsUserWin1252ToUtf8(bytes.c_str(), bytes.size(), nullptr, needed);
      if (needed == 0) return OpcUa_BadTypeMismatch;
      utf8.resize(needed);
      if (OsUserWin1252ToUtf8(bytes.c_str(), bytes.size(), utf8.data(), needed)) return OpcUa_BadTypeMismatch;
      utf8.resize(needed - 1);
    } else {
      utf8 = std::move(bytes);
    }
  }
  out.setString(UaString(utf8));
  OpcUa_BuiltInType target = spec.readValueType == OpcUaType_Null ? OpcUaType_String : spec.readValueType;
  OpcUa_StatusCode status = out.changeType(target, OpcUa_False);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("RawDataToUaValue: Converting UTF8STRING  to ReadValueType failed, 0x%x (ret=0x%08x)",
                    static_cast<unsigned>(spec.readValueType), status);
    return OpcUa_BadTypeMismatch;
  }
  return OpcUa_Good;
}

OpcUa_StatusCode DecodeTime(const TimeRow& row, const uint8_t* p, uint64_t size, KpwEncodingSpec& spec,
                            UaVariant& out) {
  if (size != row.size) return OpcUa_BadInvalidArgument;
  uint64_t raw = row.size == 4 ? LoadLE<uint32_t>(p) : LoadLE<uint64_t>(p);
  OpcUa_BuiltInType effective = spec.readValueType == OpcUaType_Null ? row.defaultType : spec.readValueType;
  if (effective == OpcUaType_DateTime) {
    out.setDateTime(UaDateTime::fromInt64(TimeToTicks(row.type, raw)));
    return OpcUa_Good;
  }
  if (row.carrier == OpcUaType_UInt32)
    out.setUInt32(static_cast<uint32_t>(raw));
  else
    out.setUInt64(raw);
  OpcUa_StatusCode status = out.changeType(effective, OpcUa_False);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("RawDataToUaValue: changeType() failed, converting %s to ReadValueType 0x%x (ret=0x%08x)", row.word,
                    static_cast<unsigned>(effective), status);
    return OpcUa_BadTypeMismatch;
  }
  return status;
}

OpcUa_StatusCode DecodeNodeId(const uint8_t* p, uint64_t size, UaVariant& out) {
  // The view's last byte is the terminator whatever it holds.
  std::size_t room = size > 0 ? static_cast<std::size_t>(size - 1) : 0;
  UaString text = FieldText(p, room);
  UaNodeId id = UaNodeId::fromXmlString(text);
  out.setNodeId(id);
  if (id.isNull() && !text.isEmpty() && text != UaString("i=0")) {
    PLC_TRACE_ERROR("RawDataToUaValue: UaNodeId::fromXmlString() failed to parse uaNodeId xml string (%s)",
                    text.toUtf8());
    return OpcUa_BadTypeMismatch;
  }
  return OpcUa_Good;
}

OpcUa_StatusCode DecodeByteString(const uint8_t* p, uint64_t size, UaVariant& out) {
  if (size < 4 || size > 0x7FFFFFFFull) return OpcUa_BadTypeMismatch;
  uint64_t length = LoadLE<uint32_t>(p);
  if (size < length + 4) return OpcUa_BadTypeMismatch;
  UaByteString bytes(static_cast<int>(length), p + 4);
  out.setByteString(bytes, false);
  return OpcUa_Good;
}

OpcUa_StatusCode DecodeFixedLayout(KpwUaBaseType type, const uint8_t* p, uint64_t size, UaVariant& out) {
  const char* what = nullptr;
  switch (type) {
    case KPWUA_LOCALIZEDTEXT:
      if (size < 264) {
        PLC_TRACE_ERROR("RawDataToUaValue: received wrong device data size when encoding LocalizedText");
        return OpcUa_BadInternalError;
      }
      out.setLocalizedText(FieldLocalizedText(p));
      what = "LocalizedText";
      break;
    case KPWUA_TIMEZONEDATATYPE: {
      if (size != 3) {
        PLC_TRACE_ERROR("RawDataToUaValue: received wrong device data size when encoding TimeZoneDataType");
        return OpcUa_BadInternalError;
      }
      UaTimeZoneDataType zone(LoadLE<int16_t>(p), p[2] != 0 ? OpcUa_True : OpcUa_False);
      zone.toVariant(out);
      what = "TimeZoneDataType";
      break;
    }
    case KPWUA_RANGE: {
      if (size != 16) {
        PLC_TRACE_ERROR("RawDataToUaValue: received wrong device data size when encoding UaRange");
        return OpcUa_BadInternalError;
      }
      UaRange range(LoadLE<double>(p), LoadLE<double>(p + 8));
      range.toVariant(out);
      break;
    }
    default: {  // KPWUA_EUINFORMATION
      if (size != 613) {
        PLC_TRACE_ERROR("RawDataToUaValue: received wrong device data size when encoding EUInformation");
        return OpcUa_BadInternalError;
      }
      UaString namespaceUri = FieldText(p, 81);
      int32_t unitId = LoadLE<int32_t>(p + 81);
      if (namespaceUri.isEmpty()) {
        UaEUInformation(unitId).toVariant(out);
      } else {
        UaEUInformation(namespaceUri, unitId, FieldLocalizedText(p + 85), FieldLocalizedText(p + 349)).toVariant(out);
      }
      what = "EUInformation";
      break;
    }
  }
  if (out.isEmpty()) {
    if (what) PLC_TRACE_ERROR("RawDataToUaValue: toVariant() returned null value when encoding %s", what);
    return OpcUa_BadInternalError;
  }
  return OpcUa_Good;
}

OpcUa_StatusCode DecodeScalar(const uint8_t* p, uint64_t size, KpwEncodingSpec& spec, UaVariant& out, bool swapWords) {
  if (const NumberRow* number = FindNumber(spec.baseType)) return DecodeNumber(*number, p, size, spec, out, swapWords);
  if (const TimeRow* time = FindTime(spec.baseType)) return DecodeTime(*time, p, size, spec, out);
  switch (spec.baseType) {
    case KPWUA_STRING:
    case KPWUA_WSTRING:
    case KPWUA_UTF8STRING: return DecodeString(spec.baseType, p, size, spec, out);
    case KPWUA_NODEID: return DecodeNodeId(p, size, out);
    case KPWUA_BYTESTRING: return DecodeByteString(p, size, out);
    case KPWUA_LOCALIZEDTEXT:
    case KPWUA_TIMEZONEDATATYPE:
    case KPWUA_RANGE:
    case KPWUA_EUINFORMATION: return DecodeFixedLayout(spec.baseType, p, size, out);
    case KPWUA_PCCH: return OpcUa_BadNotImplemented;
    case KPWUA_OPTIONSET:
      PLC_TRACE_ERROR("RawDataToUaValue: Invalid path for encode UaOptionSet");
      return OpcUa_BadInternalError;
    default:
      PLC_TRACE_ERROR("RawDataToUaValue: Unknown KPW type 0x%x", static_cast<unsigned>(spec.baseType));
      return OpcUa_BadTypeMismatch;
  }
}

// Element types of the element-by-element array path.
bool HasElementPath(KpwUaBaseType type) {
  if (FindNumber(type) || FindTime(type)) return true;
  switch (type) {
    case KPWUA_STRING:
    case KPWUA_WSTRING:
    case KPWUA_UTF8STRING:
    case KPWUA_NODEID:
    case KPWUA_BYTESTRING:
    case KPWUA_LOCALIZEDTEXT:
    case KPWUA_TIMEZONEDATATYPE:
    case KPWUA_RANGE:
    case KPWUA_EUINFORMATION: return true;
    default: return false;
  }
}

// count little-endian values of PLC memory into host order.
template <typename T>
void CopyFromLE(const uint8_t* p, void* block, uint64_t count) {
  T* target = static_cast<T*>(block);
  for (uint64_t i = 0; i < count; ++i) target[i] = LoadLE<T>(p + i * sizeof(T));
}

// Numbers and booleans in their natural type: the bytes are the array's
// elements (trailing bytes of an incomplete element are not used).
OpcUa_StatusCode DecodeArrayFast(const NumberRow& row, const uint8_t* p, uint64_t size, KpwEncodingSpec& spec,
                                 UaVariant& out) {
  uint64_t count = size / row.size;
  // The platform's arrays count in signed 32 bits.
  if (count >= 0xFFFFFFFFull || count > static_cast<uint64_t>(OpcUa_Int32_Max)) {
    PLC_TRACE_ERROR("RawDataToUaValue: Array length out of bounds (%i)", static_cast<int>(count));
    return OpcUa_BadOutOfRange;
  }
  void* block = nullptr;
  if (count > 0) {
    block = OpcUa_BuiltIn_AllocArray(row.natural, static_cast<OpcUa_Int32>(count));
    if (!block) return OpcUa_BadOutOfMemory;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(block, p, count * row.size);
    } else {
      switch (row.size) {
        case 1: std::memcpy(block, p, count); break;
        case 2: CopyFromLE<uint16_t>(p, block, count); break;
        case 4: CopyFromLE<uint32_t>(p, block, count); break;
        default: CopyFromLE<uint64_t>(p, block, count); break;
      }
    }
  }
  OpcUa_Variant raw;
  OpcUa_Variant_Initialize(&raw);
  raw.Datatype = static_cast<OpcUa_Byte>(row.natural);
  if (spec.valueRank == 1) {
    raw.ArrayType = OpcUa_VariantArrayType_Array;
    raw.Value.Array.Length = static_cast<OpcUa_Int32>(count);
    raw.Value.Array.Value.Array = block;
    out.attach(&raw);
    return OpcUa_Good;
  }
  // A matrix whose dimensions do not match the element count is refused.
  uint64_t product = 1;
  bool valid = spec.arrayDimensions.length() > 0;
  for (OpcUa_UInt32 i = 0; i < spec.arrayDimensions.length() && valid; ++i) {
    product *= spec.arrayDimensions[i];
    if (product > static_cast<uint64_t>(OpcUa_Int32_Max)) valid = false;
  }
  if (!valid || product != count) {
    PLC_TRACE_ERROR("RawDataToUaValue: array dimensions do not match the %u elements of the device data",
                    static_cast<unsigned>(count));
    OpcUa_BuiltIn_FreeArray(row.natural, block, static_cast<OpcUa_Int32>(count));
    return OpcUa_BadInvalidArgument;
  }
  auto* dims = static_cast<OpcUa_Int32*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_Int32) * spec.arrayDimensions.length())));
  if (!dims) {
    OpcUa_BuiltIn_FreeArray(row.natural, block, static_cast<OpcUa_Int32>(count));
    return OpcUa_BadOutOfMemory;
  }
  for (OpcUa_UInt32 i = 0; i < spec.arrayDimensions.length(); ++i)
    dims[i] = static_cast<OpcUa_Int32>(spec.arrayDimensions[i]);
  raw.ArrayType = OpcUa_VariantArrayType_Matrix;
  raw.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(spec.arrayDimensions.length());
  raw.Value.Matrix.Dimensions = dims;
  raw.Value.Matrix.Value.Array = block;
  out.attach(&raw);
  return OpcUa_Good;
}

OpcUa_StatusCode DecodeArray(const RAII::CMemBuffer& buffer, KpwEncodingSpec& spec, UaVariant& out, bool swapWords) {
  uint32_t count = spec.arrayLength();
  if (count == 0) {
    out.clear();
    return OpcUa_Good;
  }
  const NumberRow* number = FindNumber(spec.baseType);
  if (number && (spec.readValueType == OpcUaType_Null || spec.readValueType == number->natural))
    return DecodeArrayFast(*number, buffer.data(), buffer.size(), spec, out);
  if (!HasElementPath(spec.baseType)) return OpcUa_BadNotSupported;

  UaVariantArray elements;
  OpcUa_StatusCode status = CreateVariantArrayFromBlob(buffer.data(), buffer.size(), spec.baseType, out,
                                                       spec.readValueType, count, swapWords, spec.dataTypeId, elements);
  if (OpcUa_IsNotGood(status)) return status;
  // The fixed layouts of OPC UA structures are arrays of ExtensionObjects.
  unsigned long type = spec.readValueType != OpcUaType_Null
                           ? static_cast<unsigned long>(spec.readValueType)
                           : static_cast<unsigned long>(KpwUaBaseTypeToUaBuiltInType(spec.baseType));
  return UaVariantToTypedArray(elements, type, spec.valueRank, spec.arrayDimensions, out).statusCode();
}

}  // namespace

namespace KpwRaw_Decode {

OpcUa_StatusCode RawDataToUaValue(const RAII::CMemBuffer& buffer, KpwEncodingSpec& spec, UaVariant& out,
                                  bool swapWords) {
  if (!buffer.hasData()) return OpcUa_BadInternalError;
  if (spec.valueRank == -1) return DecodeScalar(buffer.data(), buffer.size(), spec, out, swapWords);
  if (spec.valueRank >= 1) return DecodeArray(buffer, spec, out, swapWords);
  PLC_TRACE_ERROR("RawDataToUaValue: unsupported value rank (%d)", spec.valueRank);
  return OpcUa_BadNotSupported;
}

UaStatus DecodeRaw_BaseType(KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer, UaVariant& out) {
  if (spec.isStructure || spec.isUnion || spec.isOptionSet) return OpcUa_BadTypeMismatch;
  return RawDataToUaValue(buffer, spec, out, false);
}

}  // namespace KpwRaw_Decode
