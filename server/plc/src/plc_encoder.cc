// Base types, strings, time types, the fixed layouts and arrays of them.
#include "server/plc/plc_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "plc_internal.h"
#include "server/platform/charset.h"
#include "server/plc/typed_arrays.h"

using plc_internal::StoreLE;

namespace {

// Last 100 ns tick of the first second of 1970: 11644473600 s * 10000000 + 9999999. A test for t
// greater than this lets through times from 1970-01-01 00:00:01 on, so the seconds count derived
// after it is at least 1 and the cast to unsigned cannot wrap.
constexpr int64_t kLastTickBefore1970Plus1s = 116444736009999999LL;
constexpr int64_t kSeconds1601To1970 = 11644473600LL;
// 86400 s * 10000000 ticks. It is the exclusive upper limit for both time-of-day types.
constexpr int64_t kTicksPerDay = 864000000000LL;

// The numbers and booleans: PLC size, the natural OPC UA type, word of the messages.
struct EncodeNumberRow {
  KpwUaBaseType type;
  // Bytes the value takes in the PLC. EncodeNumber demands exactly this size, and EncodeArrayFast
  // compares it with the element size before it copies a block.
  uint32_t size;
  // The OPC UA type whose array elements have the same width as the PLC type. EncodeArrayFast
  // copies a block only when the incoming value has this type; other types go through the
  // conversions of StoreNumber.
  OpcUa_BuiltInType natural;
  const char* word;
};

// StoreNumber needs a case for each type listed here. A row without a case would end in its
// default branch and be refused with BadTypeMismatch.
constexpr EncodeNumberRow kEncodeNumbers[] = {
    {KPWUA_INT16, 2, OpcUaType_Int16, "INT16"},    {KPWUA_INT32, 4, OpcUaType_Int32, "INT32"},
    {KPWUA_REAL32, 4, OpcUaType_Float, "REAL32"},  {KPWUA_REAL64, 8, OpcUaType_Double, "REAL64"},
    {KPWUA_INT8, 1, OpcUaType_SByte, "INT8"},      {KPWUA_UINT8, 1, OpcUaType_Byte, "UINT8"},
    {KPWUA_UINT16, 2, OpcUaType_UInt16, "UINT16"}, {KPWUA_UINT32, 4, OpcUaType_UInt32, "UINT32"},
    {KPWUA_INT64, 8, OpcUaType_Int64, "INT64"},    {KPWUA_UINT64, 8, OpcUaType_UInt64, "UINT64"},
    {KPWUA_BIT, 1, OpcUaType_Boolean, "BOOL"},
};

// The table search doubles as the test for "is this a number": EncodeScalar and EncodeArrayFast
// take nullptr to mean that another encoder has to handle the type.
const EncodeNumberRow* FindEncodeNumber(KpwUaBaseType type) {
  for (const EncodeNumberRow& row : kEncodeNumbers)
    if (row.type == type) return &row;
  return nullptr;
}

// Converts the value to the row's type and stores it little-endian.
OpcUa_StatusCode StoreNumber(const EncodeNumberRow& row, const UaVariant& value, uint8_t* p, bool swapWords) {
  // Start value for a type without a case; every case replaces it with the result of its
  // conversion. The bytes at p are written only after a good conversion, because v is
  // uninitialised until then. A failed conversion therefore leaves the buffer as it was.
  OpcUa_StatusCode status = OpcUa_BadTypeMismatch;
  switch (row.type) {
    case KPWUA_INT16: {
      OpcUa_Int16 v;
      if (OpcUa_IsGood(status = value.toInt16(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_INT32: {
      OpcUa_Int32 v;
      if (OpcUa_IsGood(status = value.toInt32(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_REAL32: {
      OpcUa_Float v;
      if (OpcUa_IsGood(status = value.toFloat(v))) {
        // The float is stored through its bit pattern, so StoreLE fixes the byte order
        // independently of the host. The word swap applies to the two REAL types only; integers
        // ignore swapWords.
        uint32_t bits = std::bit_cast<uint32_t>(v);
        StoreLE(p, swapWords ? plc_internal::SwapWords32(bits) : bits);
      }
      break;
    }
    case KPWUA_REAL64: {
      OpcUa_Double v;
      if (OpcUa_IsGood(status = value.toDouble(v))) {
        uint64_t bits = std::bit_cast<uint64_t>(v);
        StoreLE(p, swapWords ? plc_internal::SwapWords64(bits) : bits);
      }
      break;
    }
    case KPWUA_INT8: {
      OpcUa_SByte v;
      if (OpcUa_IsGood(status = value.toSByte(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_UINT8: {
      OpcUa_Byte v;
      if (OpcUa_IsGood(status = value.toByte(v))) p[0] = v;
      break;
    }
    case KPWUA_UINT16: {
      OpcUa_UInt16 v;
      if (OpcUa_IsGood(status = value.toUInt16(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_UINT32: {
      OpcUa_UInt32 v;
      if (OpcUa_IsGood(status = value.toUInt32(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_INT64: {
      OpcUa_Int64 v;
      if (OpcUa_IsGood(status = value.toInt64(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_UINT64: {
      OpcUa_UInt64 v;
      if (OpcUa_IsGood(status = value.toUInt64(v))) StoreLE(p, v);
      break;
    }
    case KPWUA_BIT: {
      OpcUa_Boolean v;
      // Writes exactly 0 or 1, whatever nonzero value stands for true in the variant.
      if (OpcUa_IsGood(status = value.toBoolean(v))) p[0] = v ? 1 : 0;
      break;
    }
    default: break;
  }
  return status;
}

// Checks the configured size before anything is written: an INT32 mapped to 2 bytes is refused,
// since StoreNumber writes the full width of the type without looking at the size again.
OpcUa_StatusCode EncodeNumber(const EncodeNumberRow& row, const UaVariant& value, uint8_t* p, uint64_t size,
                              bool swapWords) {
  if (size != row.size) {
    PLC_TRACE_ERROR("UaValueToRawData: Invalid mapping data. KPW dev type is %s but byte size is (%i)", row.word,
                    static_cast<int>(size));
    return OpcUa_BadTypeMismatch;
  }
  OpcUa_StatusCode status = StoreNumber(row, value, p, swapWords);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("UaValueToRawData: Convert ua value to %s device data failed with 0x%08x)", row.word, status);
    // UINT8 gets two more trace lines with the type and the text of the value. They change nothing
    // in the result.
    if (row.type == KPWUA_UINT8) {
      PLC_TRACE_ERROR("UaValueToRawData: Datatype given was %i)", static_cast<int>(value.type()));
      PLC_TRACE_ERROR("UaValueToRawData: Value given was %s)", value.toString().toUtf8());
    }
    return status;
  }
  return OpcUa_Good;
}

// Counts "?" in a text: the Windows-1252 conversion writes one for every
// character it cannot hold.
std::size_t CountQuestionMarks(const char* text, std::size_t n) {
  return static_cast<std::size_t>(std::count(text, text + n, '?'));
}

// Handles three text forms. Windows-1252 and UTF-16 are first converted into a temporary string,
// so a failed conversion or a text that is too long leaves the PLC buffer untouched. None of the
// forms truncates: a text that does not fit is an error. Bytes of the buffer behind the written
// text keep their old content.
OpcUa_StatusCode EncodeString(KpwUaBaseType type, const UaVariant& value, uint8_t* p, uint64_t size) {
  UaString text = value.toString();
  // The pointer refers to memory held by text, so text has to live as long as utf8 is used.
  const char* utf8 = text.toUtf8();
  uint64_t length = static_cast<uint64_t>(text.length());
  if (type == KPWUA_STRING) {
    uint64_t needed = 0;
    // First of two calls: with no target buffer it only reports the needed length. The second call
    // then fills a string of that length. A needed length of 0 counts as a failure, as does a true
    // result of the second call.
    OsUserUtf8ToWin1252(utf8, length, nullptr, needed);
    std::string converted(needed, '\0');
    bool failed = needed == 0 || OsUserUtf8ToWin1252(utf8, length, converted.data(), needed);
    // A character that Windows-1252 cannot hold would be written as "?":
    // refuse it rather than write a different text to the PLC.
    if (!failed && CountQuestionMarks(converted.data(), needed) > CountQuestionMarks(utf8, std::strlen(utf8)))
      failed = true;
    if (failed) {
      PLC_TRACE_ERROR("UaValueToRawData: Utf8ToWin1252 failed on '%s')", utf8);
      return OpcUa_BadInternalError;
    }
    if (needed > size) {
      PLC_TRACE_ERROR("UaValueToRawData: device size insufficient to write string value");
      return OpcUa_BadTypeMismatch;
    }
    std::memcpy(p, converted.data(), needed);
    return OpcUa_Good;
  }
  if (type == KPWUA_WSTRING) {
    uint64_t needed = 0;
    OsUserUtf8ToUtf16(utf8, length, nullptr, needed);
    std::u16string converted(needed, u'\0');
    if (needed == 0 || OsUserUtf8ToUtf16(utf8, length, converted.data(), needed)) {
      PLC_TRACE_ERROR("UaValueToRawData: Utf8ToUtf16 failed on '%s')", utf8);
      return OpcUa_BadInternalError;
    }
    // needed counts 16-bit units, size counts bytes: 5 units need 10 bytes.
    if (needed * 2 > size) {
      PLC_TRACE_ERROR("UaValueToRawData: device size insufficient to write string value");
      return OpcUa_BadTypeMismatch;
    }
    // Unit by unit through StoreLE rather than as a block, so the bytes come out little-endian on
    // any host.
    for (uint64_t i = 0; i < needed; ++i) StoreLE<uint16_t>(p + 2 * i, static_cast<uint16_t>(converted[i]));
    return OpcUa_Good;
  }
  // UTF-8 bytes as they are, up to the first zero, and the terminator.
  uint64_t bytes = std::strlen(utf8);
  // The terminator must fit too: "abc" needs 4 bytes and is refused for a size of 3. The copy of
  // bytes + 1 takes the zero from the source text.
  if (bytes + 1 > size) {
    PLC_TRACE_ERROR("UaValueToRawData: device size insufficient to write string value");
    return OpcUa_BadTypeMismatch;
  }
  std::memcpy(p, utf8, bytes + 1);
  return OpcUa_Good;
}

// The IEC time and date types: PLC size and word of the messages.
struct EncodeTimeRow {
  KpwUaBaseType type;
  uint32_t size;
  const char* word;
};

// TicksToTime treats KPWUA_LTIME_OF_DAY as its default case, so a new row here needs a case of its
// own there. Otherwise it would be encoded as a time of day in nanoseconds.
constexpr EncodeTimeRow kEncodeTimes[] = {
    {KPWUA_TIME, 4, "TIME"},       {KPWUA_DATE_AND_TIME, 4, "DATETIME"},
    {KPWUA_LTIME, 8, "LTIME"},     {KPWUA_LDATE_AND_TIME, 8, "LDATETIME"},
    {KPWUA_TIME_OF_DAY, 4, "TOD"}, {KPWUA_LTIME_OF_DAY, 8, "LTOD"},
};

const EncodeTimeRow* FindEncodeTime(KpwUaBaseType type) {
  for (const EncodeTimeRow& row : kEncodeTimes)
    if (row.type == type) return &row;
  return nullptr;
}

// A DateTime (ticks t since 1601) as the raw count of the type; clamped
// values set clamped and warn.
uint64_t TicksToTime(KpwUaBaseType type, int64_t t, bool& clamped) {
  // Shared exit for values out of range: it sets the flag, traces the warning and hands back the
  // limit. The caller still writes that limit and reports it as GoodClamped.
  auto clamp = [&clamped](uint64_t v, const char* warning) {
    clamped = true;
    PLC_TRACE_WARNING("%s", warning);
    return v;
  };
  switch (type) {
    case KPWUA_TIME:
      // The whole duration in milliseconds, the inverse of the decoder's DateTime form.
      if (t < 1) return clamp(0, "UaValueToRawData: UaDateTime to TIME - underflow, clamping to 0 ms");
      if (t / 10000 > 0xFFFFFFFFLL)
        return clamp(0xFFFFFFFFull, "UaValueToRawData: UaDateTime to TIME - overflow, clamping to UINT32_MAX");
      return static_cast<uint64_t>(t / 10000);
    case KPWUA_DATE_AND_TIME: {
      if (t < 1) return clamp(0, "UaValueToRawData: UaDateTime to DATETIME - underflow, clamping to 0 s");
      if (t > kLastTickBefore1970Plus1s) {
        // Whole seconds since 1970, fractions dropped. For one minute past the epoch t is
        // 116444736600000000, t / 10000000 is 11644473660, and s is 60.
        int64_t s = t / 10000000 - kSeconds1601To1970;
        // The limit is 2^32, the first number of seconds that no longer fits the 4-byte field.
        if (s < 4294967296LL) return static_cast<uint64_t>(s);
        return clamp(0xFFFFFFFFull, "UaValueToRawData: UaDateTime to DATETIME - overflow, clamping to UINT32_MAX");
      }
      return clamp(0, "UaValueToRawData: UaDateTime to DATETIME - below Unix epoch, clamping to 0 s");
    }
    case KPWUA_LTIME:
      if (t < 1) return clamp(0, "UaValueToRawData: UaDateTime to LTIME - underflow, clamping to UINT64_MIN");
      // One tick is 100 ns. The largest t let through, 184467440737095516, gives
      // 18446744073709551600, which still fits 64 bits; one tick more would wrap.
      if (t < 184467440737095517LL) return static_cast<uint64_t>(t) * 100;
      return clamp(~0ull, "UaValueToRawData: UaDateTime to LTIME - overflow, clamping to UINT64_MAX");
    case KPWUA_LDATE_AND_TIME: {
      if (t < 1) return clamp(0, "UaValueToRawData: UaDateTime to LDATETIME - underflow, clamping to 0 ns");
      if (t > kLastTickBefore1970Plus1s) {
        int64_t s = t / 10000000 - kSeconds1601To1970;
        // Keeps s * 10^9 within 64 bits: for the largest s, 18446744073, the product is
        // 18446744073000000000. Only the nanoseconds added next can then go over the limit.
        if (s < 18446744074LL) {
          uint64_t whole = static_cast<uint64_t>(s) * 1000000000ull;
          uint64_t sub = static_cast<uint64_t>(t % 10000000) * 100;
          // Compares with the room left instead of adding first, since the sum itself could wrap.
          // In the last second, sub = 709551600 still fits and 709551700 is clamped.
          if (whole / 1000000000ull == static_cast<uint64_t>(s) && whole <= ~0ull - sub) return whole + sub;
          return clamp(~0ull, "UaValueToRawData: UaDateTime to LDATETIME - overflow (subsec), clamping to UINT64_MAX");
        }
        return clamp(~0ull, "UaValueToRawData: UaDateTime to LDATETIME - overflow, clamping to UINT64_MAX");
      }
      return clamp(0, "UaValueToRawData: UaDateTime to LDATETIME - below Unix epoch, clamping to 0 ns");
    }
    case KPWUA_TIME_OF_DAY:
      // The DateTime is taken as the time elapsed since the start of 1601. A value of one day or
      // more is not reduced to its time of day but clamped to the last millisecond of the day. The
      // nanosecond variant below works the same way.
      if (t < 1) return clamp(0, "UaValueToRawData: UaDateTime to TOD - underflow, clamping to 0 ms");
      if (t < kTicksPerDay) return static_cast<uint64_t>(t / 10000);
      return clamp(86399999ull,
                   "UaValueToRawData: UaDateTime to TOD - out of representable range, clamping to 23:59:59.999");
    default:  // KPWUA_LTIME_OF_DAY
      if (t < 1) return clamp(0, "UaValueToRawData: UaDateTime to LTOD - underflow, clamping to 0 ns");
      if (t < kTicksPerDay) return static_cast<uint64_t>(t) * 100;
      return clamp(86399999999999ull,
                   "UaValueToRawData: UaDateTime to LTOD - out of representable range, clamping to 23:59:59.999999999");
  }
}

// Takes two kinds of input. A DateTime is converted from ticks and clamped to the range of the
// type. Any other value is read as an unsigned integer that already holds the raw count in the
// unit of the PLC type, so 1500 written to a TIME means 1500 ms; such a value is not clamped, and
// a failed conversion is an error.
OpcUa_StatusCode EncodeTime(const EncodeTimeRow& row, const UaVariant& value, uint8_t* p, uint64_t size) {
  if (size != row.size) {
    PLC_TRACE_ERROR("UaValueToRawData: Invalid size for %s (%i)", row.word, static_cast<int>(size));
    return OpcUa_BadTypeMismatch;
  }
  uint64_t raw = 0;
  bool clamped = false;
  if (value.type() == OpcUaType_DateTime) {
    UaDateTime time;
    OpcUa_StatusCode status = value.toDateTime(time);
    if (OpcUa_IsNotGood(status)) {
      PLC_TRACE_ERROR("UaValueToRawData: UaDateTime to %s - error decoding UaDateTime value (0x%08x)", row.word,
                      status);
      return status;
    }
    raw = TicksToTime(row.type, time.toInt64(), clamped);
  } else {
    OpcUa_StatusCode status;
    // Converting to the width of the PLC field makes the conversion itself do the range check, so
    // the cast to 32 bits at the end loses nothing.
    if (row.size == 4) {
      OpcUa_UInt32 v = 0;
      status = value.toUInt32(v);
      raw = v;
    } else {
      OpcUa_UInt64 v = 0;
      status = value.toUInt64(v);
      raw = v;
    }
    if (OpcUa_IsNotGood(status)) {
      if (row.type == KPWUA_LDATE_AND_TIME)
        PLC_TRACE_ERROR("UaValueToRawData: Converting Ua data to IEC-61131 LDATETIME failed (0x%08x)", status);
      else
        PLC_TRACE_ERROR("UaValueToRawData: Converting Ua data to IEC-61131 %s failed 0x%08x)", row.word, status);
      return status;
    }
  }
  if (row.size == 4)
    StoreLE(p, static_cast<uint32_t>(raw));
  else
    StoreLE(p, raw);
  // GoodClamped still counts as good, so arrays and structures go on after it. The limit value has
  // been written at this point.
  return clamped ? OpcUa_GoodClamped : OpcUa_Good;
}

// Stores the id in its text form with a closing zero. "ns=2;s=A" has 8 characters and needs 9
// bytes. An id that does not fit is refused, as a shortened one could name another node.
OpcUa_StatusCode EncodeNodeId(const UaVariant& value, uint8_t* p, uint64_t size) {
  UaNodeId id;
  OpcUa_StatusCode status = value.toNodeId(id);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("UaValueToRawData: Converting write value to UaNodeId failed (0x%08x)", status);
    return status;
  }
  UaString text = id.toXmlString();
  uint64_t needed = static_cast<uint64_t>(text.length()) + 1;
  if (needed > size) {
    PLC_TRACE_ERROR("UaValueToRawData: davice data insufficient to write node id data (have %i, need %i)",
                    static_cast<int>(size), static_cast<int>(needed));
    return OpcUa_BadTypeMismatch;
  }
  std::memcpy(p, text.toUtf8(), needed - 1);
  p[needed - 1] = 0;
  return OpcUa_Good;
}

// Layout: a 4-byte little-endian length, then the bytes. Three bytes of data need a size of at
// least 7. Bytes behind the data are not cleared; the length tells a reader where the data ends.
OpcUa_StatusCode EncodeByteString(const UaVariant& value, uint8_t* p, uint64_t size) {
  UaByteString bytes;
  OpcUa_StatusCode status = value.toByteString(bytes);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("UaValueToRawData: Converting write value to UaBytestring failed (0x%08x)", status);
    return status;
  }
  // Has to come before the cast to unsigned, which would turn a negative length into a huge one.
  if (bytes.length() < 0) {
    PLC_TRACE_ERROR("UaValueToRawData: Bytestring is invalid data");
    return OpcUa_BadTypeMismatch;
  }
  uint64_t length = static_cast<uint64_t>(bytes.length());
  if (size < length + 4) {
    PLC_TRACE_ERROR("UaValueToRawData: device size insufficient to write bytestring value");
    return OpcUa_BadTypeMismatch;
  }
  StoreLE(p, static_cast<uint32_t>(length));
  // An empty byte string writes only its length of 0; the test keeps a possible null data pointer
  // away from memcpy.
  if (length) std::memcpy(p + 4, bytes.data(), length);
  return OpcUa_Good;
}

// Writes a text into a zero-filled field of fieldSize bytes: at most
// fieldSize - 1 bytes, the zero after it comes from the fill.
bool PutText(uint8_t* p, std::size_t fieldSize, const OpcUa_String* text) {
  // The caller must have cleared the field, because no terminator is written here. A field of 7
  // bytes takes at most 6; a text of 7 is refused rather than cut.
  UaString s(text);
  if (static_cast<std::size_t>(s.length()) >= fieldSize) return false;
  std::memcpy(p, s.toUtf8(), static_cast<std::size_t>(s.length()));
  return true;
}

OpcUa_StatusCode EncodeLocalizedText(const UaVariant& value, uint8_t* p, uint64_t size) {
  // 264 is 7 bytes for the locale at offset 0 plus 257 bytes for the text at offset 7, each with
  // room for its closing zero.
  if (size != 264) {
    PLC_TRACE_ERROR("UaValueToRawData: devicedata has invalid size when writing localized text (%i)",
                    static_cast<int>(size));
    return OpcUa_BadTypeMismatch;
  }
  // Clears the whole field before the value is looked at, which PutText relies on. A later failure
  // therefore leaves zeros, or the locale alone, in the buffer rather than the old content.
  std::memset(p, 0, 264);
  UaLocalizedText text;
  OpcUa_StatusCode status = value.toLocalizedText(text);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("UaValueToRawData: Converting write value to UaLocalizedText failed (0x%08x)", status);
    return status;
  }
  if (!PutText(p, 7, text.locale())) {
    PLC_TRACE_ERROR("UaValueToRawData: OpcUaType_LocalizedText locale too long (%i)",
                    static_cast<int>(UaString(text.locale()).length()));
    return OpcUa_BadTypeMismatch;
  }
  if (!PutText(p + 7, 257, text.text())) {
    PLC_TRACE_ERROR("UaValueToRawData: OpcUaType_LocalizedText text too long (%i)",
                    static_cast<int>(UaString(text.text()).length()));
    return OpcUa_BadTypeMismatch;
  }
  return OpcUa_Good;
}

// TimeZoneDataType, Range and EUInformation as their fixed PLC layouts.
OpcUa_StatusCode EncodeStructureLayout(KpwUaBaseType type, const UaVariant& value, uint8_t* p, uint64_t size) {
  UaExtensionObject extensionObject;
  OpcUa_StatusCode status = value.toExtensionObject(extensionObject);
  if (OpcUa_IsNotGood(status)) {
    PLC_TRACE_ERROR("UaValueToRawData: Converting value to extension object failed (0x%08x)", status);
    return status;
  }
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  // Asks the root node manager for the data type of the object; without a root, or when it finds
  // none, the id carried by the object itself is used.
  UaNodeId dataType = root ? root->getDataTypeForExtensionObject(extensionObject) : extensionObject.dataTypeId();
  if (dataType.isNull()) dataType = extensionObject.dataTypeId();

  // Data type ids in namespace 0, one for each of the three layouts. Comparing the id first
  // rejects a foreign structure before its content is read.
  OpcUa_UInt32 expectedType = type == KPWUA_TIMEZONEDATATYPE ? 8912 : type == KPWUA_RANGE ? 884 : 887;
  if (dataType != UaNodeId(expectedType, 0)) {
    // The chosen text is used as a format string with one argument, so each variant must contain
    // exactly one %s.
    const char* format = type == KPWUA_TIMEZONEDATATYPE
                             ? "UaValueToRawData: received invalid datatype when trying to write UaTimeZoneDataType %s"
                         : type == KPWUA_RANGE
                             ? "UaValueToRawData: received invalid datatype when trying to write to UaRange %s"
                             : "UaValueToRawData: received invalid datatype when trying to write UaEUInformation %s";
    PLC_TRACE_ERROR(format, dataType.toXmlString().toUtf8());
    return OpcUa_BadTypeMismatch;
  }

  if (type == KPWUA_TIMEZONEDATATYPE) {
    // Offset in bytes 0 and 1, daylight saving flag in byte 2.
    if (size != 3) {
      PLC_TRACE_ERROR("UaValueToRawData: invalid device data size when writing UaTimeZoneDataType");
      return OpcUa_BadTypeMismatch;
    }
    UaTimeZoneDataType zone;
    if (!zone.fromExtensionObject(extensionObject)) return OpcUa_BadTypeMismatch;
    std::memset(p, 0, 3);
    StoreLE(p, zone.getOffset());
    p[2] = zone.getDaylightSavingInOffset() ? 1 : 0;
    return OpcUa_Good;
  }
  if (type == KPWUA_RANGE) {
    // Two doubles of 8 bytes: low at offset 0, high at offset 8.
    if (size != 16) {
      PLC_TRACE_ERROR("UaValueToRawData: invalid device data size when writing UaRang");
      return OpcUa_BadTypeMismatch;
    }
    UaRange range;
    if (!range.fromExtensionObject(extensionObject)) return OpcUa_BadTypeMismatch;
    std::memset(p, 0, 16);
    StoreLE(p, range.getLow());
    StoreLE(p + 8, range.getHigh());
    return OpcUa_Good;
  }
  // Sum of the fields without padding: 81 for the namespace URI, 4 for the unit id, then 7 + 257
  // for the display name and 7 + 257 for the description. They start at 0, 81, 85, 92, 349 and
  // 356. Changing one width moves all offsets after it.
  if (size != 613) {
    PLC_TRACE_ERROR("UaValueToRawData: invalid device data size when writing UaEUInformation");
    return OpcUa_BadInternalError;
  }
  UaEUInformation unit;
  if (!unit.fromExtensionObject(extensionObject)) return OpcUa_BadTypeMismatch;
  std::memset(p, 0, 613);
  UaString namespaceUri = unit.getNamespaceUri();
  // The field has 81 bytes, so 80 is the longest URI that leaves the closing zero from the fill in
  // place.
  if (namespaceUri.length() > 80) {
    PLC_TRACE_ERROR("UaValueToRawData: UaEuInformation::NamespaceUri too long");
    return OpcUa_BadTypeMismatch;
  }
  if (!namespaceUri.isEmpty()) std::memcpy(p, namespaceUri.toUtf8(), static_cast<std::size_t>(namespaceUri.length()));
  StoreLE(p + 81, unit.getUnitId());
  UaLocalizedText displayName = unit.getDisplayName();
  if (!PutText(p + 85, 7, displayName.locale())) {
    PLC_TRACE_ERROR("UaValueToRawData: UaEuInformation::DisplayName locale too long");
    return OpcUa_BadTypeMismatch;
  }
  if (!PutText(p + 92, 257, displayName.text())) {
    PLC_TRACE_ERROR("UaValueToRawData: UaEuInformation::DisplayName text too long");
    return OpcUa_BadTypeMismatch;
  }
  UaLocalizedText description = unit.getDescription();
  if (!PutText(p + 349, 7, description.locale())) {
    PLC_TRACE_ERROR("UaValueToRawData: UaEuInformation::Description locale too long");
    return OpcUa_BadTypeMismatch;
  }
  if (!PutText(p + 356, 257, description.text())) {
    PLC_TRACE_ERROR("UaValueToRawData: OpcUaTypeUaEuInformation::Description text too long");
    return OpcUa_BadTypeMismatch;
  }
  return OpcUa_Good;
}

// Picks the encoder by base type: first the two tables, then the switch for the types with a
// layout of their own. Only numbers receive swapWords. Each encoder checks the size itself,
// because fixed types need an exact match while texts and byte strings only need enough room.
OpcUa_StatusCode EncodeScalar(const UaVariant& value, KpwEncodingSpec& spec, uint8_t* p, uint64_t size,
                              bool swapWords) {
  if (const EncodeNumberRow* number = FindEncodeNumber(spec.baseType))
    return EncodeNumber(*number, value, p, size, swapWords);
  if (const EncodeTimeRow* time = FindEncodeTime(spec.baseType)) return EncodeTime(*time, value, p, size);
  switch (spec.baseType) {
    case KPWUA_STRING:
    case KPWUA_WSTRING:
    case KPWUA_UTF8STRING: return EncodeString(spec.baseType, value, p, size);
    case KPWUA_NODEID: return EncodeNodeId(value, p, size);
    case KPWUA_BYTESTRING: return EncodeByteString(value, p, size);
    case KPWUA_LOCALIZEDTEXT: return EncodeLocalizedText(value, p, size);
    case KPWUA_TIMEZONEDATATYPE:
    case KPWUA_RANGE:
    case KPWUA_EUINFORMATION: return EncodeStructureLayout(spec.baseType, value, p, size);
    default:
      PLC_TRACE_ERROR("UaValueToRawData: Unsupported KpwType (%i)", static_cast<int>(spec.baseType));
      return OpcUa_BadTypeMismatch;
  }
}

// Numbers and booleans given in the element type's own OPC UA type: the same
// bytes as element by element, without a variant per element.
bool EncodeArrayFast(const UaVariant& value, const KpwEncodingSpec& spec, uint8_t* p, uint64_t elementSize,
                     uint32_t count) {
  const EncodeNumberRow* number = FindEncodeNumber(spec.baseType);
  // All three conditions are needed for a plain copy: a number type, values already in its natural
  // type, and a matching width. An Int32 array for an INT16 field fails the second one and is
  // converted per element instead.
  if (!number || number->natural != value.type() || number->size != elementSize) return false;
  const OpcUa_Variant& raw = *value.toOpcUaVariant();
  // Arrays and matrices keep their elements in different members of the variant, but both as one
  // contiguous block.
  const void* block = value.isArray() ? raw.Value.Array.Value.Array : raw.Value.Matrix.Value.Array;
  if (!block) return false;
  // Booleans are normalised to 0 or 1 one by one, since a block copy would carry over other
  // nonzero values.
  if (number->type == KPWUA_BIT) {
    const auto* flags = static_cast<const OpcUa_Boolean*>(block);
    for (uint32_t i = 0; i < count; ++i) p[i] = flags[i] ? 1 : 0;
    return true;
  }
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, block, static_cast<std::size_t>(count) * elementSize);
  } else {
    const auto* source = static_cast<const uint8_t*>(block);
    // On a big-endian host the bytes of each element are reversed: with an element size of 4,
    // target byte 0 comes from source byte 3.
    for (uint64_t i = 0; i < count; ++i)
      for (uint64_t b = 0; b < elementSize; ++b) p[i * elementSize + b] = source[i * elementSize + elementSize - 1 - b];
  }
  return true;
}

OpcUa_StatusCode EncodeArray(const UaVariant& value, KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer) {
  // A matrix is handled as a flat list; only its total number of elements is compared with the
  // spec, not the shape.
  int32_t elements = value.isArray() ? value.arraySize() : value.noOfMatrixElements();
  uint32_t count = elements > 0 ? static_cast<uint32_t>(elements) : 0;
  uint32_t expected = spec.arrayLength();
  // Partial writes are not supported: 9 values for an array of 10 are refused before the buffer is
  // touched.
  if (count != expected) {
    PLC_TRACE_WARNING("UaValueToRawData: array size mismatch elems=%i expected=%i", static_cast<int>(count),
                      static_cast<int>(expected));
    return OpcUa_BadTypeMismatch;
  }
  // Reached when value and spec are both empty. It also protects the division below.
  if (count == 0) {
    PLC_TRACE_ERROR("UaValueToRawData: Encode was called on zero size array");
    return OpcUa_BadTypeMismatch;
  }
  uint64_t elementSize = buffer.size() / count;
  if (EncodeArrayFast(value, spec, buffer.data(), elementSize, count)) return OpcUa_Good;

  UaVariantArray list;
  CreateVariantArrayFromTypedArray(value, list);
  if (list.length() == 0) return OpcUa_BadNotImplemented;

  // Works on a copy, so the caller's spec stays an array spec. Dimensions, rank and cached length
  // are reset to describe a scalar, and byteSize must equal the size of the element's view, or
  // UaValueToRawData refuses it.
  KpwEncodingSpec elementSpec(spec);
  elementSpec.arrayDimensions.clear();
  elementSpec.valueRank = -1;
  elementSpec.arrayLengthCache = 0;
  elementSpec.byteSize = elementSize;
  OpcUa_StatusCode status = OpcUa_Good;
  for (OpcUa_UInt32 i = 0; i < list.length(); ++i) {
    UaVariant element(list[i]);
    // Each element goes through the public entry again and ends in EncodeScalar. Passing false for
    // swapWords matches the fast path, which copies REAL values unswapped.
    status = KpwRaw_Encode::UaValueToRawData(element, elementSpec, buffer.subView(i * elementSize, elementSize), false);
    // Only a bad status stops the loop, so a clamped time does not. Elements before the failing
    // one stay written.
    if (OpcUa_IsBad(status)) {
      PLC_TRACE_ERROR("UaValueToRawData: Encoder failed on array[%i] : 0x%08x", static_cast<int>(i), status);
      return status;
    }
  }
  return status;
}

}  // namespace

namespace KpwRaw_Encode {

// Entry for all base types: it checks the buffer against the spec, then branches to the scalar or
// the array encoder. The buffer must have exactly spec.byteSize bytes; the encoders behind it rely
// on that when they derive offsets and element sizes.
OpcUa_StatusCode UaValueToRawData(const UaVariant& value, KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer,
                                  bool swapWords) {
  if (!buffer.hasData() || buffer.size() != spec.byteSize) return OpcUa_BadInternalError;
  if (value.type() == OpcUaType_ByteString && spec.baseType != KPWUA_BYTESTRING) {
    // A byte string fills an array of bytes (or of any type the bytes convert to).
    UaVariant bytes(value);
    // Turns the byte string into an array of Byte, on a copy because value is const. The call
    // below then sees type Byte and cannot enter this branch again. Four bytes can so fill an
    // array of 4 UINT8 by block copy, or 4 INT16 by conversion.
    OpcUa_StatusCode status = bytes.changeType(OpcUaType_Byte, OpcUa_True);
    if (OpcUa_IsNotGood(status)) return status;
    return UaValueToRawData(bytes, spec, buffer, swapWords);
  }
  if (value.isScalar()) return EncodeScalar(value, spec, buffer.data(), buffer.size(), swapWords);
  if (value.isArray() || value.isMatrix()) return EncodeArray(value, spec, buffer);
  return OpcUa_BadInternalError;
}

// Form used by EncodeRaw and for the switch field of unions; it fixes swapWords to false.
UaStatus EncodeRaw_BaseType(KpwEncodingSpec& spec, const UaVariant& value, const RAII::CMemBuffer& buffer) {
  return UaValueToRawData(value, spec, buffer, false);
}

}  // namespace KpwRaw_Encode
