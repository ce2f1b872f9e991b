// The conversion rules between built-in types (OPC UA data type casting),
// implemented once for every element conversion of UaVariant.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "base_internal.h"
#include "opcua/base/uadatetime.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"

namespace UaBaseInternal {

namespace {

// Holds any number on its way from a source element to a target type. Readers set kind and the one
// field that goes with it, i, u or d; the other two keep their defaults, so code must look at kind
// before it reads a field. Keeping 64-bit integers apart from d avoids rounding them through a
// double.
struct Num {
  enum Kind { Signed, Unsigned, Real } kind = Signed;
  OpcUa_Int64 i = 0;
  OpcUa_UInt64 u = 0;
  OpcUa_Double d = 0;
};

// Relies on the built-in type ids from Boolean to Double being consecutive, with String following
// them. StatusCode lies outside this range, which is why convertElement tests for it separately.
bool isNumeric(OpcUa_Byte t) { return t >= OpcUaType_Boolean && t <= OpcUaType_Double; }

// Text made only of white space gives an empty string, because the second loop stops once e meets
// b. The cast to unsigned char matters: isspace has undefined behaviour for negative char values,
// which UTF-8 bytes can produce.
std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The number of type T at p, filed under its kind.
template <typename T>
bool numberAt(const void* p, Num* n) {
  const T x = *static_cast<const T*>(p);
  if constexpr (std::is_floating_point_v<T>) {
    n->kind = Num::Real;
    n->d = x;
  } else if constexpr (std::is_signed_v<T>) {
    n->kind = Num::Signed;
    n->i = x;
  } else {
    n->kind = Num::Unsigned;
    n->u = x;
  }
  return true;
}

// Number held by a numeric, Boolean or StatusCode value.
bool numberOf(OpcUa_Byte t, const void* p, Num* n) {
  // The pointer must address a value of exactly type t, since each case reads that C type
  // directly. Boolean is normalised to 0 or 1, so any non-zero byte counts as 1.
  switch (t) {
    case OpcUaType_Boolean:
      n->kind = Num::Signed;
      n->i = *static_cast<const OpcUa_Boolean*>(p) ? 1 : 0;
      return true;
    case OpcUaType_SByte: return numberAt<OpcUa_SByte>(p, n);
    case OpcUaType_Int16: return numberAt<OpcUa_Int16>(p, n);
    case OpcUaType_Int32: return numberAt<OpcUa_Int32>(p, n);
    case OpcUaType_Int64: return numberAt<OpcUa_Int64>(p, n);
    case OpcUaType_Byte: return numberAt<OpcUa_Byte>(p, n);
    case OpcUaType_UInt16: return numberAt<OpcUa_UInt16>(p, n);
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode: return numberAt<OpcUa_UInt32>(p, n);
    case OpcUaType_UInt64: return numberAt<OpcUa_UInt64>(p, n);
    case OpcUaType_Float: return numberAt<OpcUa_Float>(p, n);
    case OpcUaType_Double: return numberAt<OpcUa_Double>(p, n);
    default: return false;
  }
}

// Text to number: an integer when the whole text is one, else a real number.
OpcUa_StatusCode parseNumber(const std::string& text, Num* n) {
  std::string s = trim(text);
  // Blank text is a type mismatch, not zero.
  if (s.empty()) return OpcUa_BadTypeMismatch;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars accepts no leading plus sign, so it is skipped here.
  const char* digits = (*b == '+') ? b + 1 : b;
  // Text without a minus sign is read as unsigned, so values up to 18446744073709551615 stay
  // exact; text with one is read as a signed 64-bit integer.
  if (*b != '-') {
    OpcUa_UInt64 u = 0;
    auto r = std::from_chars(digits, e, u);
    // The whole text must be consumed. For "12.5" the integer parse stops at the point, so r.ptr
    // differs from e and the text goes on to the floating-point parse below.
    if (r.ec == std::errc() && r.ptr == e) {
      n->kind = Num::Unsigned;
      n->u = u;
      return OpcUa_Good;
    }
    // An integer too long for 64 bits, such as 18446744073709551616, is refused here. Without this
    // check it would reach the floating-point parse and come back as a rounded value.
    if (r.ec == std::errc::result_out_of_range && r.ptr == e) return OpcUa_BadOutOfRange;
  } else {
    OpcUa_Int64 i = 0;
    auto r = std::from_chars(b, e, i);
    if (r.ec == std::errc() && r.ptr == e) {
      n->kind = Num::Signed;
      n->i = i;
      return OpcUa_Good;
    }
    if (r.ec == std::errc::result_out_of_range && r.ptr == e) return OpcUa_BadOutOfRange;
  }
  double d = 0;
  auto r = std::from_chars(digits, e, d);
  // Leftover characters, as in "12abc", are a type mismatch. Text that is well formed but too
  // large, such as "1e400", passes this test so that the next line can report it as out of range.
  if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return OpcUa_BadTypeMismatch;
  if (r.ec == std::errc::result_out_of_range) return OpcUa_BadOutOfRange;
  n->kind = Num::Real;
  n->d = (*b == '-') ? -d : d;
  return OpcUa_Good;
}

// Writes to out only after the range check has passed, so a refused value leaves the target
// untouched.
template <typename T>
OpcUa_StatusCode storeInteger(const Num& n, void* out) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Num::Signed:
      // For unsigned targets the minimum is 0, so this line refuses every negative number.
      if (n.i < static_cast<OpcUa_Int64>(L::min())) return OpcUa_BadOutOfRange;
      // The comparison is done unsigned because the maximum of UInt64 does not fit a signed 64-bit
      // integer. The test for n.i > 0 keeps negatives out of it: -5 cast to unsigned would be huge
      // and wrongly refused for SByte.
      if (n.i > 0 && static_cast<OpcUa_UInt64>(n.i) > static_cast<OpcUa_UInt64>(L::max())) return OpcUa_BadOutOfRange;
      *static_cast<T*>(out) = static_cast<T>(n.i);
      return OpcUa_Good;
    case Num::Unsigned:
      if (n.u > static_cast<OpcUa_UInt64>(L::max())) return OpcUa_BadOutOfRange;
      *static_cast<T*>(out) = static_cast<T>(n.u);
      return OpcUa_Good;
    case Num::Real: {
      // NaN needs its own test, since both range comparisons below are false for it and the cast
      // to an integer would be undefined. Infinities are caught by the range check.
      if (std::isnan(n.d)) return OpcUa_BadOutOfRange;
      // Rounded to the nearest integer, halves away from zero.
      long double r = std::round(static_cast<long double>(n.d));
      // The limits apply to the rounded value. For SByte, 127.4 becomes 127 and fits, while 127.5
      // becomes 128 and is refused; for Byte, -0.4 becomes 0 and -0.5 becomes -1, which is
      // refused.
      if (r < static_cast<long double>(L::min()) || r > static_cast<long double>(L::max())) return OpcUa_BadOutOfRange;
      *static_cast<T*>(out) = static_cast<T>(r);
      return OpcUa_Good;
    }
  }
  return OpcUa_BadTypeMismatch;
}

// Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992. Integer
// targets therefore go through storeInteger and do not use this function.
double asDouble(const Num& n) {
  switch (n.kind) {
    case Num::Signed: return static_cast<double>(n.i);
    case Num::Unsigned: return static_cast<double>(n.u);
    default: return n.d;
  }
}

// The last step of each conversion to a number, Boolean or StatusCode. For Boolean, anything
// unequal to zero is true, and that includes NaN.
OpcUa_StatusCode storeNumber(const Num& n, OpcUa_Byte t, void* out) {
  switch (t) {
    case OpcUaType_Boolean:
      *static_cast<OpcUa_Boolean*>(out) = asDouble(n) != 0 ? OpcUa_True : OpcUa_False;
      return OpcUa_Good;
    case OpcUaType_SByte: return storeInteger<OpcUa_SByte>(n, out);
    case OpcUaType_Byte: return storeInteger<OpcUa_Byte>(n, out);
    case OpcUaType_Int16: return storeInteger<OpcUa_Int16>(n, out);
    case OpcUaType_UInt16: return storeInteger<OpcUa_UInt16>(n, out);
    case OpcUaType_Int32: return storeInteger<OpcUa_Int32>(n, out);
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode:
      // Stops text such as "1.5" from being rounded into a status code. Float and Double sources
      // are already turned away in convertElement, but the kind of a parsed text is known only
      // here.
      if (n.kind == Num::Real && t == OpcUaType_StatusCode) return OpcUa_BadTypeMismatch;
      return storeInteger<OpcUa_UInt32>(n, out);
    case OpcUaType_Int64: return storeInteger<OpcUa_Int64>(n, out);
    case OpcUaType_UInt64: return storeInteger<OpcUa_UInt64>(n, out);
    case OpcUaType_Float: {
      double d = asDouble(n);
      // Only finite values are checked, so infinities and NaN pass through to the float unchanged
      // in kind, while 1e39 is refused.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return OpcUa_BadOutOfRange;
      *static_cast<OpcUa_Float*>(out) = static_cast<OpcUa_Float>(d);
      return OpcUa_Good;
    }
    case OpcUaType_Double: *static_cast<OpcUa_Double*>(out) = asDouble(n); return OpcUa_Good;
    default: return OpcUa_BadTypeMismatch;
  }
}

// to_chars without a precision gives the shortest text that reads back to the same value, which
// fits easily in 64 characters. A float must be narrowed again first: 0.1f printed as a double
// would give 0.10000000149011612 instead of 0.1.
std::string realText(double d, bool isFloat) {
  char buf[64];
  std::to_chars_result r =
      isFloat ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(d)) : std::to_chars(buf, buf + sizeof(buf), d);
  return std::string(buf, r.ptr);
}

std::string bytesText(const OpcUa_ByteString& b) {
  return b.Data && b.Length > 0 ? std::string(reinterpret_cast<const char*>(b.Data), static_cast<std::size_t>(b.Length))
                                : std::string();
}

}  // namespace

// Types without a text form, such as ByteString, ExtensionObject and Variant, return
// BadTypeMismatch and leave out unchanged.
OpcUa_StatusCode textOf(OpcUa_Byte t, const void* p, std::string* out) {
  switch (t) {
    case OpcUaType_Boolean: *out = *static_cast<const OpcUa_Boolean*>(p) ? "true" : "false"; return OpcUa_Good;
    case OpcUaType_SByte: *out = std::to_string(*static_cast<const OpcUa_SByte*>(p)); return OpcUa_Good;
    case OpcUaType_Byte: *out = std::to_string(*static_cast<const OpcUa_Byte*>(p)); return OpcUa_Good;
    case OpcUaType_Int16: *out = std::to_string(*static_cast<const OpcUa_Int16*>(p)); return OpcUa_Good;
    case OpcUaType_UInt16: *out = std::to_string(*static_cast<const OpcUa_UInt16*>(p)); return OpcUa_Good;
    case OpcUaType_Int32: *out = std::to_string(*static_cast<const OpcUa_Int32*>(p)); return OpcUa_Good;
    case OpcUaType_UInt32: *out = std::to_string(*static_cast<const OpcUa_UInt32*>(p)); return OpcUa_Good;
    case OpcUaType_Int64: *out = std::to_string(*static_cast<const OpcUa_Int64*>(p)); return OpcUa_Good;
    case OpcUaType_UInt64: *out = std::to_string(*static_cast<const OpcUa_UInt64*>(p)); return OpcUa_Good;
    case OpcUaType_Float: *out = realText(*static_cast<const OpcUa_Float*>(p), true); return OpcUa_Good;
    case OpcUaType_Double: *out = realText(*static_cast<const OpcUa_Double*>(p), false); return OpcUa_Good;
    case OpcUaType_String: {
      auto* s = static_cast<const OpcUa_String*>(p);
      *out = std::string(OpcUa_String_GetRawString(s), OpcUa_String_StrLen(s));
      return OpcUa_Good;
    }
    case OpcUaType_DateTime:
      *out = UaDateTime(*static_cast<const OpcUa_DateTime*>(p)).toString().toStdString();
      return OpcUa_Good;
    case OpcUaType_Guid: *out = UaGuid(*static_cast<const OpcUa_Guid*>(p)).toString().toStdString(); return OpcUa_Good;
    case OpcUaType_XmlElement: *out = bytesText(*static_cast<const OpcUa_ByteString*>(p)); return OpcUa_Good;
    case OpcUaType_NodeId:
      *out = UaNodeId(*static_cast<const OpcUa_NodeId*>(p)).toXmlString().toStdString();
      return OpcUa_Good;
    case OpcUaType_ExpandedNodeId:
      *out = UaExpandedNodeId(*static_cast<const OpcUa_ExpandedNodeId*>(p)).toString().toStdString();
      return OpcUa_Good;
    case OpcUaType_StatusCode:
      *out = UaStatusCode(*static_cast<const OpcUa_StatusCode*>(p)).toString().toStdString();
      return OpcUa_Good;
    // Only the name is written. The namespace index is dropped, so converting the text back gives
    // index 0.
    case OpcUaType_QualifiedName: {
      auto* q = static_cast<const OpcUa_QualifiedName*>(p);
      *out = std::string(OpcUa_String_GetRawString(&q->Name), OpcUa_String_StrLen(&q->Name));
      return OpcUa_Good;
    }
    // The locale is dropped; only the text is kept.
    case OpcUaType_LocalizedText: {
      auto* l = static_cast<const OpcUa_LocalizedText*>(p);
      *out = std::string(OpcUa_String_GetRawString(&l->Text), OpcUa_String_StrLen(&l->Text));
      return OpcUa_Good;
    }
    default: return OpcUa_BadTypeMismatch;
  }
}

// The listed types are held in the variant through a pointer, the others directly inside Value, so
// the two need different addresses. The result points into v and is valid only as long as v is.
// Call it only for scalar variants, as convertElement makes sure before using it.
const void* scalarPointer(const OpcUa_Variant& v) {
  switch (v.Datatype) {
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_DiagnosticInfo: return *reinterpret_cast<void* const*>(&v.Value);
    case OpcUaType_Null: return nullptr;
    default: return &v.Value;
  }
}

OpcUa_StatusCode makeScalar(OpcUa_Byte t, const void* element, OpcUa_Variant* out) {
  OpcUa_Variant_Clear(out);
  // A null type or a missing element gives an empty variant and counts as success.
  if (t == OpcUaType_Null || !element) return OpcUa_Good;
  // A variant is copied as it is, not wrapped in a second one.
  if (t == OpcUaType_Variant) return OpcUa_Variant_CopyTo(static_cast<const OpcUa_Variant*>(element), out);
  auto bt = static_cast<OpcUa_BuiltInType>(t);
  // The value is built in tmp and handed to out by plain assignment at the end, so tmp must not be
  // cleared after that. If a step fails, out stays the empty variant it was cleared to.
  OpcUa_Variant tmp;
  OpcUa_Variant_Initialize(&tmp);
  tmp.Datatype = t;
  switch (t) {
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_DiagnosticInfo: {
      // These types need storage of their own, allocated as an array of one. Its pointer goes into
      // tmp before the copy starts, so that clearing tmp on failure releases it too.
      void* p = OpcUa_BuiltIn_AllocArray(bt, 1);
      if (!p) return OpcUa_BadOutOfMemory;
      *reinterpret_cast<void**>(&tmp.Value) = p;
      OpcUa_StatusCode s = OpcUa_BuiltIn_CopyArray(bt, element, p, 1);
      if (OpcUa_IsBad(s)) {
        OpcUa_Variant_Clear(&tmp);
        return s;
      }
      break;
    }
    default: {
      // Here the value lives inside Value itself, which is initialised for its type before the
      // copy writes into it.
      OpcUa_BuiltIn_InitializeArray(bt, &tmp.Value, 1);
      OpcUa_StatusCode s = OpcUa_BuiltIn_CopyArray(bt, element, &tmp.Value, 1);
      if (OpcUa_IsBad(s)) {
        OpcUa_Variant_Clear(&tmp);
        return s;
      }
      break;
    }
  }
  *out = tmp;
  return OpcUa_Good;
}

// Converts one element at s, of type st, into the element at d, of type dt. The caller must pass
// an initialised element at d, because some cases change only part of it or clear a member in
// place. The early tests depend on their order: equal types are copied first, so the Variant
// branches below see a Variant on one side only.
OpcUa_StatusCode convertElement(OpcUa_Byte st, const void* s, OpcUa_Byte dt, void* d) {
  if (!s) return OpcUa_BadTypeMismatch;
  if (st == dt) return OpcUa_BuiltIn_CopyArray(static_cast<OpcUa_BuiltInType>(dt), s, d, 1);
  if (st == OpcUaType_Variant) {
    auto* v = static_cast<const OpcUa_Variant*>(s);
    // An array or an empty variant has no single value to convert. Otherwise the call repeats with
    // the type and address of the value inside.
    if (v->ArrayType != OpcUa_VariantArrayType_Scalar || v->Datatype == OpcUaType_Null) return OpcUa_BadTypeMismatch;
    return convertElement(v->Datatype, scalarPointer(*v), dt, d);
  }
  if (dt == OpcUaType_Variant) return makeScalar(st, s, static_cast<OpcUa_Variant*>(d));

  std::string text;
  switch (dt) {
    case OpcUaType_Boolean:
      // Text for a Boolean must be true, false, 1 or 0 in any letter case. "2" is refused,
      // although the number 2 converts to true by the numeric path that other sources fall through
      // to.
      if (st == OpcUaType_String) {
        std::string t = lower(trim(std::string(OpcUa_String_GetRawString(static_cast<const OpcUa_String*>(s)))));
        if (t == "true" || t == "1")
          *static_cast<OpcUa_Boolean*>(d) = OpcUa_True;
        else if (t == "false" || t == "0")
          *static_cast<OpcUa_Boolean*>(d) = OpcUa_False;
        else
          return OpcUa_BadTypeMismatch;
        return OpcUa_Good;
      }
      [[fallthrough]];
    case OpcUaType_SByte:
    case OpcUaType_Byte:
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Float:
    case OpcUaType_Double:
    case OpcUaType_StatusCode: {
      Num n;
      if (st == OpcUaType_String) {
        auto* str = static_cast<const OpcUa_String*>(s);
        OpcUa_StatusCode ps = parseNumber(std::string(OpcUa_String_GetRawString(str), OpcUa_String_StrLen(str)), &n);
        if (OpcUa_IsBad(ps)) return ps;
      } else if (isNumeric(st) || st == OpcUaType_StatusCode) {
        // A status code can be made from integers or text, but not from Boolean or real values.
        if (dt == OpcUaType_StatusCode && (st == OpcUaType_Boolean || st == OpcUaType_Float || st == OpcUaType_Double))
          return OpcUa_BadTypeMismatch;
        // Status codes convert only to 32-bit and 64-bit integers. Codes with the top bit set,
        // from 2147483648 up, still fail for Int32 in the range check of storeInteger.
        if (st == OpcUaType_StatusCode &&
            !(dt == OpcUaType_UInt32 || dt == OpcUaType_Int32 || dt == OpcUaType_Int64 || dt == OpcUaType_UInt64))
          return OpcUa_BadTypeMismatch;
        // The result needs no check, because the condition of this branch admits just the types
        // that numberOf handles.
        numberOf(st, s, &n);
      } else {
        return OpcUa_BadTypeMismatch;
      }
      return storeNumber(n, dt, d);
    }
    case OpcUaType_String: {
      OpcUa_StatusCode ts = textOf(st, s, &text);
      if (OpcUa_IsBad(ts)) return ts;
      return OpcUa_String_SetCopy(static_cast<OpcUa_String*>(d), text.data(), static_cast<OpcUa_Int32>(text.size()));
    }
    case OpcUaType_DateTime: {
      if (st != OpcUaType_String) return OpcUa_BadTypeMismatch;
      textOf(st, s, &text);
      UaDateTime t = UaDateTime::fromString(UaString(text));
      // A null date is taken as a failed parse, unless the text itself names the start of the
      // DateTime range in exactly this form.
      if (t.isNull() && trim(text) != "1601-01-01T00:00:00Z") return OpcUa_BadTypeMismatch;
      *static_cast<OpcUa_DateTime*>(d) = t;
      return OpcUa_Good;
    }
    case OpcUaType_Guid: {
      UaGuid g;
      if (st == OpcUaType_String) {
        textOf(st, s, &text);
        if (!g.fromString(UaString(trim(text)))) return OpcUa_BadTypeMismatch;
      } else if (st == OpcUaType_ByteString) {
        auto* b = static_cast<const OpcUa_ByteString*>(s);
        // A Guid is exactly 16 bytes, and the reads below depend on this check.
        if (!b->Data || b->Length != 16) return OpcUa_BadTypeMismatch;
        OpcUa_Guid v;
        // The first three fields are stored low byte first: bytes 01 02 03 04 give Data1 =
        // 0x04030201. The fourth byte is cast before its shift, since shifting a value of 0x80 or
        // more by 24 as an int would run into the sign bit.
        v.Data1 = static_cast<OpcUa_UInt32>(b->Data[0] | (b->Data[1] << 8) | (b->Data[2] << 16)) |
                  (static_cast<OpcUa_UInt32>(b->Data[3]) << 24);
        v.Data2 = static_cast<OpcUa_UInt16>(b->Data[4] | (b->Data[5] << 8));
        v.Data3 = static_cast<OpcUa_UInt16>(b->Data[6] | (b->Data[7] << 8));
        std::memcpy(v.Data4, b->Data + 8, 8);
        g = UaGuid(v);
      } else {
        return OpcUa_BadTypeMismatch;
      }
      *static_cast<OpcUa_Guid*>(d) = g.value();
      return OpcUa_Good;
    }
    // The reverse of the Guid case above, with the same byte order: Data1 = 0x04030201 is written
    // as 01 02 03 04.
    case OpcUaType_ByteString: {
      if (st != OpcUaType_Guid) return OpcUa_BadTypeMismatch;
      auto* g = static_cast<const OpcUa_Guid*>(s);
      OpcUa_Byte b[16];
      for (int i = 0; i < 4; ++i) b[i] = static_cast<OpcUa_Byte>(g->Data1 >> (8 * i));
      b[4] = static_cast<OpcUa_Byte>(g->Data2);
      b[5] = static_cast<OpcUa_Byte>(g->Data2 >> 8);
      b[6] = static_cast<OpcUa_Byte>(g->Data3);
      b[7] = static_cast<OpcUa_Byte>(g->Data3 >> 8);
      std::memcpy(b + 8, g->Data4, 8);
      return OpcUa_ByteString_SetCopy(static_cast<OpcUa_ByteString*>(d), b, 16);
    }
    case OpcUaType_XmlElement: {
      if (st != OpcUaType_String) return OpcUa_BadTypeMismatch;
      textOf(st, s, &text);
      return OpcUa_ByteString_SetCopy(static_cast<OpcUa_ByteString*>(d),
                                      reinterpret_cast<const OpcUa_Byte*>(text.data()),
                                      static_cast<OpcUa_Int32>(text.size()));
    }
    case OpcUaType_NodeId: {
      if (st == OpcUaType_String) {
        textOf(st, s, &text);
        text = trim(text);
        UaNodeId id = UaNodeId::fromXmlString(UaString(text));
        // A null id normally means that the text could not be parsed. Empty text and the two
        // spellings of the null id are the exceptions, and they succeed with a null NodeId.
        if (id.isNull() && !text.empty() && text != "i=0" && text != "ns=0;i=0") return OpcUa_BadTypeMismatch;
        id.copyTo(static_cast<OpcUa_NodeId*>(d));
        return OpcUa_Good;
      }
      if (st == OpcUaType_ExpandedNodeId) {
        auto* e = static_cast<const OpcUa_ExpandedNodeId*>(s);
        // A plain NodeId has no room for a server index or a namespace URI, so an id that uses
        // either is refused rather than shortened.
        if (e->ServerIndex != 0 || !OpcUa_String_IsNull(&e->NamespaceUri)) return OpcUa_BadTypeMismatch;
        return OpcUa_NodeId_CopyTo(&e->NodeId, static_cast<OpcUa_NodeId*>(d));
      }
      return OpcUa_BadTypeMismatch;
    }
    case OpcUaType_ExpandedNodeId: {
      auto* e = static_cast<OpcUa_ExpandedNodeId*>(d);
      // Only the inner NodeId is written; NamespaceUri and ServerIndex keep the values the caller
      // initialised.
      if (st == OpcUaType_NodeId) return OpcUa_NodeId_CopyTo(static_cast<const OpcUa_NodeId*>(s), &e->NodeId);
      if (st == OpcUaType_String) {
        // Text follows the same rules as for a NodeId target. The temporary is cleared on success
        // and on failure, and d is not touched if the parse fails.
        OpcUa_NodeId tmp;
        OpcUa_NodeId_Initialize(&tmp);
        OpcUa_StatusCode r = convertElement(OpcUaType_String, s, OpcUaType_NodeId, &tmp);
        if (OpcUa_IsGood(r)) r = OpcUa_NodeId_CopyTo(&tmp, &e->NodeId);
        OpcUa_NodeId_Clear(&tmp);
        return r;
      }
      return OpcUa_BadTypeMismatch;
    }
    case OpcUaType_QualifiedName: {
      if (st != OpcUaType_String) return OpcUa_BadTypeMismatch;
      auto* q = static_cast<OpcUa_QualifiedName*>(d);
      // The text is not searched for a namespace prefix: "2:Pump" becomes the name "2:Pump" in
      // namespace 0.
      q->NamespaceIndex = 0;
      return OpcUa_String_CopyTo(static_cast<const OpcUa_String*>(s), &q->Name);
    }
    case OpcUaType_LocalizedText: {
      if (st != OpcUaType_String) return OpcUa_BadTypeMismatch;
      auto* l = static_cast<OpcUa_LocalizedText*>(d);
      // Plain text carries no locale, so one left in the target from earlier is removed.
      OpcUa_String_Clear(&l->Locale);
      return OpcUa_String_CopyTo(static_cast<const OpcUa_String*>(s), &l->Text);
    }
    default: return OpcUa_BadTypeMismatch;
  }
}

}  // namespace UaBaseInternal
