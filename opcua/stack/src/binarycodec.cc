// OPC UA binary encoding of the built-in types and of structures.
#include "opcua/stack/opcua_binarycodec.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "stack_internal.h"

namespace UaStack {

namespace {

// Encoding masks.
constexpr OpcUa_Byte kNodeIdTwoByte = 0x00;
// The low six bits of a NodeId's first byte select one of these forms. writeNodeIdWithFlags writes
// the byte and readNodeIdBody switches on it, so the two must keep the same mapping.
constexpr OpcUa_Byte kNodeIdFourByte = 0x01;
constexpr OpcUa_Byte kNodeIdNumeric = 0x02;
constexpr OpcUa_Byte kNodeIdString = 0x03;
constexpr OpcUa_Byte kNodeIdGuid = 0x04;
constexpr OpcUa_Byte kNodeIdByteString = 0x05;
// These two flags share the byte with the form code, which stays below 0x40. A string NodeId with
// a namespace URI therefore starts with 0x03 | 0x80 = 0x83.
constexpr OpcUa_Byte kExpandedServerIndex = 0x40;
constexpr OpcUa_Byte kExpandedNamespaceUri = 0x80;

// Both flags sit above the six type bits of a variant's first byte. Dimensions without array
// values is refused on decoding.
constexpr OpcUa_Byte kVariantArrayDimensions = 0x40;
constexpr OpcUa_Byte kVariantArrayValues = 0x80;

// Bit order is not field order: on the wire the source picoseconds (0x10) come before the server
// timestamp (0x08). Reading the fields in bit order would misplace them.
constexpr OpcUa_Byte kDvValue = 0x01;
constexpr OpcUa_Byte kDvStatus = 0x02;
constexpr OpcUa_Byte kDvSourceTimestamp = 0x04;
constexpr OpcUa_Byte kDvServerTimestamp = 0x08;
constexpr OpcUa_Byte kDvSourcePicoseconds = 0x10;
constexpr OpcUa_Byte kDvServerPicoseconds = 0x20;

// Here too the bits do not give the field order: the locale index (0x08) is written before the
// localized text index (0x04).
constexpr OpcUa_Byte kDiSymbolicId = 0x01;
constexpr OpcUa_Byte kDiNamespaceUri = 0x02;
constexpr OpcUa_Byte kDiLocalizedText = 0x04;
constexpr OpcUa_Byte kDiLocale = 0x08;
constexpr OpcUa_Byte kDiAdditionalInfo = 0x10;
constexpr OpcUa_Byte kDiInnerStatusCode = 0x20;
constexpr OpcUa_Byte kDiInnerDiagnosticInfo = 0x40;

constexpr OpcUa_Byte kLtLocale = 0x01;
constexpr OpcUa_Byte kLtText = 0x02;

// Tells for which types a scalar variant stores a pointer to the value instead of the value
// itself. writeVariant follows that pointer and readVariant allocates the value it points to, so a
// type wrongly listed here would have its bits taken for an address. String, ByteString and
// XmlElement are not in the list: their structs lie in the union directly.
bool heldByPointer(OpcUa_Byte type) {
  switch (type) {
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_DiagnosticInfo: return true;
    default: return false;
  }
}

// Size on the wire of a scalar variant of a fixed-size type; 0 for others.
std::size_t fixedScalarSize(const OpcUa_Variant& v) {
  // Zero tells writeDataValue to take the general path, which also covers arrays and matrices.
  if (v.ArrayType != OpcUa_VariantArrayType_Scalar) return 0;
  switch (v.Datatype) {
    case OpcUaType_Boolean:
    case OpcUaType_SByte:
    case OpcUaType_Byte: return 1;
    case OpcUaType_Int16:
    case OpcUaType_UInt16: return 2;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode: return 4;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime: return 8;
    default: return 0;
  }
}

// The bits of a fixed-size scalar as its encoding writes them.
std::uint64_t fixedScalarBits(const OpcUa_Variant& v) {
  const OpcUa_VariantUnion& u = v.Value;
  switch (v.Datatype) {
    // Any nonzero Boolean becomes 1, as in writeBoolean, so both paths of writeDataValue give the
    // same byte.
    case OpcUaType_Boolean: return u.Boolean ? 1 : 0;
    // Signed values go through the unsigned type of their own width first, so the widening adds
    // zeros and not copies of the sign bit: -1 becomes 0xFF.
    case OpcUaType_SByte: return static_cast<OpcUa_Byte>(u.SByte);
    case OpcUaType_Byte: return u.Byte;
    case OpcUaType_Int16: return static_cast<OpcUa_UInt16>(u.Int16);
    case OpcUaType_UInt16: return u.UInt16;
    case OpcUaType_Int32: return static_cast<OpcUa_UInt32>(u.Int32);
    case OpcUaType_UInt32: return u.UInt32;
    case OpcUaType_StatusCode: return u.StatusCode;
    case OpcUaType_Float: {
      // The bit pattern is copied, not the number converted: 1.0f gives 0x3F800000, where a cast
      // would give 1.
      std::uint32_t bits = 0;
      std::memcpy(&bits, &u.Float, sizeof(bits));
      return bits;
    }
    case OpcUaType_Int64: return static_cast<std::uint64_t>(u.Int64);
    case OpcUaType_UInt64: return u.UInt64;
    case OpcUaType_Double: {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &u.Double, sizeof(bits));
      return bits;
    }
    case OpcUaType_DateTime: return static_cast<std::uint64_t>(OpcUa_DateTime_ToInt64(&u.DateTime));
    default: return 0;
  }
}

// N is a compile-time constant, so the copy has a fixed size. With N = 2 and u = 0x0102 the bytes
// are 02 01 on either kind of host.
template <std::size_t N>
void putLowBytes(OpcUa_Byte* b, std::uint64_t u) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(b, &u, N);  // the low bytes come first
  } else {
    for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<OpcUa_Byte>(u >> (8 * i));
  }
}

// Appends the low len (1, 2, 4 or 8) bytes of u, least significant first, at b + n.
std::size_t putBytesLE(OpcUa_Byte* b, std::size_t n, std::uint64_t u, std::size_t len) {
  // The switch turns the run-time length into a template argument. The default branch writes eight
  // bytes whatever len says, so a length outside 1, 2, 4 and 8 would make the returned position
  // disagree with what was written. Appending 4 bytes at n = 2 returns 6.
  switch (len) {
    case 1: b[n] = static_cast<OpcUa_Byte>(u); break;
    case 2: putLowBytes<2>(b + n, u); break;
    case 4: putLowBytes<4>(b + n, u); break;
    default: putLowBytes<8>(b + n, u); break;
  }
  return n + len;
}

// Counts one level of nesting for as long as it lives. It holds a reference to the codec's own
// counter, and the destructor undoes the step on each return path, including the early error
// returns. Callers compare the counter with maxDepth before creating a guard, so a refused level
// is not counted.
struct DepthGuard {
  OpcUa_UInt32& depth;
  explicit DepthGuard(OpcUa_UInt32& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

}  // namespace

// Gives a lower bound on the encoded size of one element. The decoder passes it to readCount,
// which turns down element counts that the remaining input cannot hold. A value here that is too
// high would reject valid arrays, while one that is too low merely lets a bad count get further
// before reading fails.
std::size_t MinEncodedSize(OpcUa_BuiltInType type) {
  switch (type) {
    case OpcUaType_Boolean:
    case OpcUaType_SByte:
    case OpcUaType_Byte: return 1;
    case OpcUaType_Int16:
    case OpcUaType_UInt16: return 2;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode:
    // These consist of at least their Int32 length prefix, which is present for null and empty
    // values as well.
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: return 4;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime: return 8;
    case OpcUaType_Guid: return 16;
    // The shortest form is the two-byte one: the form byte and a one-byte identifier.
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId: return 2;
    // Two bytes of namespace index plus the four-byte length prefix of the name.
    case OpcUaType_QualifiedName: return 6;
    // A two-byte NodeId and the byte that says which kind of body follows, here none.
    case OpcUaType_ExtensionObject: return 3;
    default: return 1;  // masks: LocalizedText, DataValue, Variant, DiagnosticInfo
  }
}

// ================================================================ Encoder

Encoder::Encoder(std::vector<OpcUa_Byte>& out, const EncodingLimits& limits) : m_out(out), m_limits(limits) {}

// Keeps the first error and ignores later ones, so the returned status may differ from s. Once it
// is set, room refuses further output. That is why the write methods can call one another in
// sequence without checking each result and simply return the last status.
OpcUa_StatusCode Encoder::fail(OpcUa_StatusCode s) {
  if (OpcUa_IsGood(m_status)) m_status = s;
  return m_status;
}

// Checks the limit against the whole output vector, which includes bytes that were in it before
// this encoder started. Filling it exactly to maxMessageSize is allowed.
bool Encoder::room(std::size_t n) {
  if (OpcUa_IsBad(m_status)) return false;
  if (m_out.size() + n > m_limits.maxMessageSize) {
    fail(OpcUa_BadEncodingLimitsExceeded);
    return false;
  }
  return true;
}

// The single place where bytes are appended. A block goes in whole or not at all, but blocks
// written before a failure stay in the output, so the caller must discard the output when the
// status is bad.
OpcUa_StatusCode Encoder::writeBytes(const OpcUa_Void* data, std::size_t len) {
  if (!room(len)) return m_status;
  auto* p = static_cast<const OpcUa_Byte*>(data);
  m_out.insert(m_out.end(), p, p + len);
  return OpcUa_Good;
}

namespace {
// Writes a number least significant byte first, independent of the host's byte order, because the
// bytes come from shifts and not from memory. Int16 -2 becomes 0xFFFE and goes out as FE FF.
template <typename T>
OpcUa_StatusCode putLE(Encoder& e, T v) {
  OpcUa_Byte b[sizeof(T)];
  std::uint64_t u = 0;
  // A four-byte float is copied through a 32-bit integer. Copying it straight into the 64-bit u
  // would put the bits in the wrong half on a big-endian host.
  if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(T));
    u = bits;
  } else if constexpr (std::is_floating_point_v<T>) {
    std::memcpy(&u, &v, sizeof(T));
  } else {
    u = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
  }
  for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<OpcUa_Byte>(u >> (8 * i));
  return e.writeBytes(b, sizeof(T));
}
}  // namespace

// Normalizes any nonzero value to 1 on the wire.
OpcUa_StatusCode Encoder::writeBoolean(OpcUa_Boolean v) { return writeByte(v ? 1 : 0); }
OpcUa_StatusCode Encoder::writeSByte(OpcUa_SByte v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeByte(OpcUa_Byte v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeInt16(OpcUa_Int16 v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeUInt16(OpcUa_UInt16 v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeInt32(OpcUa_Int32 v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeUInt32(OpcUa_UInt32 v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeInt64(OpcUa_Int64 v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeUInt64(OpcUa_UInt64 v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeFloat(OpcUa_Float v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeDouble(OpcUa_Double v) { return putLE(*this, v); }
OpcUa_StatusCode Encoder::writeStatusCode(OpcUa_StatusCode v) { return writeUInt32(v); }
// Timestamps travel as one signed 64-bit number. Conversion to and from the struct is left to the
// OpcUa_DateTime helpers.
OpcUa_StatusCode Encoder::writeDateTime(const OpcUa_DateTime& v) { return writeInt64(OpcUa_DateTime_ToInt64(&v)); }

// Null and empty strings stay distinct: without a data pointer the length is -1, while a data
// pointer with length 0 gives the length 0 and no bytes. The limit is checked before the prefix is
// written.
OpcUa_StatusCode Encoder::writeString(const OpcUa_String& v) {
  if (!v.Data) return writeInt32(-1);
  if (v.Length > m_limits.maxStringLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  writeInt32(v.Length);
  return writeBytes(v.Data, static_cast<std::size_t>(v.Length));
}

OpcUa_StatusCode Encoder::writeByteString(const OpcUa_ByteString& v) {
  if (!v.Data) return writeInt32(-1);
  // With data present, a negative length is written as an empty byte string, not as a null one.
  OpcUa_Int32 len = v.Length < 0 ? 0 : v.Length;
  if (len > m_limits.maxByteStringLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  writeInt32(len);
  return writeBytes(v.Data, static_cast<std::size_t>(len));
}

// The three integer fields are written little-endian and the last eight bytes as they stand, which
// makes 16 bytes. Copying the struct as a block would depend on the host's byte order.
OpcUa_StatusCode Encoder::writeGuid(const OpcUa_Guid& v) {
  writeUInt32(v.Data1);
  writeUInt16(v.Data2);
  writeUInt16(v.Data3);
  return writeBytes(v.Data4, 8);
}

namespace {
// Writes the shortest form that can hold the identifier, with the caller's flags merged into the
// form byte. Namespace 0 with id 255 gives 00 FF. Id 256 no longer fits one byte and gives 01 00
// 00 01. Namespace 1 with id 70000 needs the full form, 02 01 00 70 11 01 00.
OpcUa_StatusCode writeNodeIdWithFlags(Encoder& e, const OpcUa_NodeId& v, OpcUa_Byte flags) {
  switch (v.IdentifierType) {
    case OpcUa_IdentifierType_Numeric:
      if (v.NamespaceIndex == 0 && v.Identifier.Numeric <= 0xFF) {
        e.writeByte(kNodeIdTwoByte | flags);
        return e.writeByte(static_cast<OpcUa_Byte>(v.Identifier.Numeric));
      }
      if (v.NamespaceIndex <= 0xFF && v.Identifier.Numeric <= 0xFFFF) {
        e.writeByte(kNodeIdFourByte | flags);
        e.writeByte(static_cast<OpcUa_Byte>(v.NamespaceIndex));
        return e.writeUInt16(static_cast<OpcUa_UInt16>(v.Identifier.Numeric));
      }
      e.writeByte(kNodeIdNumeric | flags);
      e.writeUInt16(v.NamespaceIndex);
      return e.writeUInt32(v.Identifier.Numeric);
    case OpcUa_IdentifierType_String:
      e.writeByte(kNodeIdString | flags);
      e.writeUInt16(v.NamespaceIndex);
      return e.writeString(v.Identifier.String);
    case OpcUa_IdentifierType_Guid: {
      e.writeByte(kNodeIdGuid | flags);
      e.writeUInt16(v.NamespaceIndex);
      OpcUa_Guid zero{};
      // An identifier of Guid type without a Guid is written as 16 zero bytes, so the encoding
      // stays complete.
      return e.writeGuid(v.Identifier.Guid ? *v.Identifier.Guid : zero);
    }
    case OpcUa_IdentifierType_Opaque:
      e.writeByte(kNodeIdByteString | flags);
      e.writeUInt16(v.NamespaceIndex);
      return e.writeByteString(v.Identifier.ByteString);
    // This status is merely returned, not recorded in the encoder. The two callers pass it to fail
    // so that later writes stop too.
    default: return OpcUa_BadNodeIdInvalid;
  }
}
}  // namespace

// A bad result has to go through fail, because an unknown identifier type does not set m_status by
// itself.
OpcUa_StatusCode Encoder::writeNodeId(const OpcUa_NodeId& v) {
  OpcUa_StatusCode s = writeNodeIdWithFlags(*this, v, 0);
  return OpcUa_IsBad(s) ? fail(s) : m_status;
}

OpcUa_StatusCode Encoder::writeExpandedNodeId(const OpcUa_ExpandedNodeId& v) {
  // The flags must be known before the NodeId is written, since they are part of its first byte.
  // The fields they announce follow the identifier: first the URI, then the server index.
  OpcUa_Byte flags = 0;
  if (v.NamespaceUri.Data) flags |= kExpandedNamespaceUri;
  if (v.ServerIndex != 0) flags |= kExpandedServerIndex;
  OpcUa_StatusCode s = writeNodeIdWithFlags(*this, v.NodeId, flags);
  if (OpcUa_IsBad(s)) return fail(s);
  if (flags & kExpandedNamespaceUri) writeString(v.NamespaceUri);
  if (flags & kExpandedServerIndex) writeUInt32(v.ServerIndex);
  return m_status;
}

OpcUa_StatusCode Encoder::writeQualifiedName(const OpcUa_QualifiedName& v) {
  writeUInt16(v.NamespaceIndex);
  return writeString(v.Name);
}

OpcUa_StatusCode Encoder::writeLocalizedText(const OpcUa_LocalizedText& v) {
  // Presence depends on the data pointer, not on the length, so an empty text is still sent with
  // length 0 and a null one is left out.
  OpcUa_Byte mask = 0;
  if (v.Locale.Data) mask |= kLtLocale;
  if (v.Text.Data) mask |= kLtText;
  writeByte(mask);
  if (mask & kLtLocale) writeString(v.Locale);
  if (mask & kLtText) writeString(v.Text);
  return m_status;
}

OpcUa_StatusCode Encoder::writeExtensionObject(const OpcUa_ExtensionObject& v) {
  // Extension objects, data values, variants and structures can contain one another. They share
  // m_depth, so one limit covers any mixture of them and bounds the recursion.
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  switch (v.Encoding) {
    case OpcUa_ExtensionObjectEncoding_Binary:
      // What goes out is the plain NodeId of TypeId. A namespace URI or server index held in the
      // expanded id is not written here.
      writeNodeId(v.TypeId.NodeId);
      writeByte(1);
      return writeByteString(v.Body.Binary);
    case OpcUa_ExtensionObjectEncoding_Xml:
      writeNodeId(v.TypeId.NodeId);
      writeByte(2);
      return writeByteString(v.Body.Xml);
    case OpcUa_ExtensionObjectEncoding_EncodeableObject: {
      const OpcUa_EncodeableType* type = v.Body.EncodeableObject.Type;
      // An object can be encoded only through its type's field table, so both pointers are
      // required. The check comes before the first byte is written.
      if (!type || !v.Body.EncodeableObject.Object) return fail(OpcUa_BadEncodingError);
      // The type id on the wire is the binary encoding id; its namespace index
      // is the one the caller put into TypeId.
      OpcUa_NodeId id;
      // The code sets the numeric identifier without setting the identifier type, so it depends on
      // an initialized id being numeric.
      OpcUa_NodeId_Initialize(&id);
      id.NamespaceIndex = v.TypeId.NodeId.NamespaceIndex;
      id.Identifier.Numeric = type->BinaryEncodingTypeId;
      writeNodeId(id);
      writeByte(1);
      // Length prefix, patched after the body is written.
      std::size_t lengthAt = m_out.size();
      writeInt32(0);
      // Positions are kept as indexes because appending may reallocate the vector, which would
      // leave a pointer to the prefix dangling.
      std::size_t start = m_out.size();
      writeEncodeable(type, v.Body.EncodeableObject.Object);
      // On failure the prefix keeps its placeholder 0. The output is unusable at that point
      // anyway.
      if (OpcUa_IsBad(m_status)) return m_status;
      std::size_t len = m_out.size() - start;
      // The wire length is a signed Int32, where a larger value would read back as negative and so
      // mean a null body.
      if (len > static_cast<std::size_t>(OpcUa_Int32_Max)) return fail(OpcUa_BadEncodingLimitsExceeded);
      auto l = static_cast<OpcUa_UInt32>(len);
      // Overwrites the four placeholder bytes, least significant first. A body of 300 bytes
      // (0x12C) gets the prefix 2C 01 00 00. The vector does not grow, so no new size check is
      // needed.
      for (int i = 0; i < 4; ++i) m_out[lengthAt + i] = static_cast<OpcUa_Byte>(l >> (8 * i));
      return m_status;
    }
    // Without a body, the type id is followed by a zero byte and nothing else. readExtensionObject
    // stops at that byte.
    default: {
      writeNodeId(v.TypeId.NodeId);
      return writeByte(0);
    }
  }
}

OpcUa_StatusCode Encoder::writeDataValue(const OpcUa_DataValue& v) {
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  // The mask goes out first and tells the decoder which fields follow. Fields with their default
  // value are left out, and the decoder leaves them as OpcUa_DataValue_Clear set them.
  OpcUa_Byte mask = 0;
  if (v.Value.Datatype != OpcUaType_Null) mask |= kDvValue;
  // Compares with the exact code Good, so any other status is sent, including one that also counts
  // as good.
  if (v.StatusCode != OpcUa_Good) mask |= kDvStatus;
  if (!OpcUa_DateTime_IsNull(&v.SourceTimestamp)) mask |= kDvSourceTimestamp;
  if (!OpcUa_DateTime_IsNull(&v.ServerTimestamp)) mask |= kDvServerTimestamp;
  // Picoseconds depend on their own value alone and are sent even when the matching timestamp is
  // left out.
  if (v.SourcePicoseconds) mask |= kDvSourcePicoseconds;
  if (v.ServerPicoseconds) mask |= kDvServerPicoseconds;
  // A scalar of fixed size (most values read) goes out with the other
  // fields in one write, byte for byte as the general path writes it.
  const std::size_t fixed = (mask & kDvValue) ? fixedScalarSize(v.Value) : 0;
  // The guard has already raised m_depth, and a variant would need one more level. Right at the
  // limit the general path is taken, so that writeVariant alone decides whether the depth is
  // allowed. With maxDepth 10 and m_depth 9 this test fails, and writeVariant then accepts the
  // value, so the result is the same on both paths.
  if ((fixed || !(mask & kDvValue)) && m_depth + 1 < m_limits.maxDepth) {
    // The largest case, 34 bytes: mask, variant type byte, value, status, source timestamp and
    // picoseconds, server timestamp and picoseconds. A new field in the mask needs its size added
    // here.
    OpcUa_Byte b[1 + 1 + 8 + 4 + 8 + 2 + 8 + 2];
    std::size_t n = 0;
    b[n++] = mask;
    if (mask & kDvValue) {
      // For a scalar the variant's first byte is the bare type number, with no array flags.
      b[n++] = v.Value.Datatype;
      n = putBytesLE(b, n, fixedScalarBits(v.Value), fixed);
    }
    if (mask & kDvStatus) n = putBytesLE(b, n, v.StatusCode, 4);
    if (mask & kDvSourceTimestamp)
      n = putBytesLE(b, n, static_cast<std::uint64_t>(OpcUa_DateTime_ToInt64(&v.SourceTimestamp)), 8);
    if (mask & kDvSourcePicoseconds) n = putBytesLE(b, n, v.SourcePicoseconds, 2);
    if (mask & kDvServerTimestamp)
      n = putBytesLE(b, n, static_cast<std::uint64_t>(OpcUa_DateTime_ToInt64(&v.ServerTimestamp)), 8);
    if (mask & kDvServerPicoseconds) n = putBytesLE(b, n, v.ServerPicoseconds, 2);
    // A single size check covers the whole data value, so when it does not fit, none of it is
    // appended.
    return writeBytes(b, n);
  }
  // General path for strings, arrays, pointer-held values and values at the depth limit. The order
  // of fields must stay the same as in the block above.
  writeByte(mask);
  if (mask & kDvValue) writeVariant(v.Value);
  if (mask & kDvStatus) writeStatusCode(v.StatusCode);
  if (mask & kDvSourceTimestamp) writeDateTime(v.SourceTimestamp);
  if (mask & kDvSourcePicoseconds) writeUInt16(v.SourcePicoseconds);
  if (mask & kDvServerTimestamp) writeDateTime(v.ServerTimestamp);
  if (mask & kDvServerPicoseconds) writeUInt16(v.ServerPicoseconds);
  return m_status;
}

// Writes the elements without a count; the callers, writeVariant and writeArray, put that in
// front. Elements lie next to each other in memory, so the size of the built-in type is the
// stride. The loop stops at the first failing element.
OpcUa_StatusCode Encoder::writeVariantBody(OpcUa_Byte type, const OpcUa_Void* values, OpcUa_Int32 count) {
  std::size_t sz = OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(type));
  for (OpcUa_Int32 i = 0; i < count && OpcUa_IsGood(m_status); ++i)
    writeBuiltIn(static_cast<OpcUa_BuiltInType>(type),
                 static_cast<const OpcUa_Byte*>(values) + static_cast<std::size_t>(i) * sz);
  return m_status;
}

OpcUa_StatusCode Encoder::writeVariant(const OpcUa_Variant& v) {
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  OpcUa_Byte type = v.Datatype;
  if (type > OpcUaType_DiagnosticInfo) return fail(OpcUa_BadEncodingError);
  if (v.ArrayType == OpcUa_VariantArrayType_Scalar) {
    if (type == OpcUaType_Variant) return fail(OpcUa_BadEncodingError);  // a variant cannot hold a variant
    if (type == OpcUaType_Null) return writeByte(0);
    // writeBuiltIn expects the address of the value. For pointer-held types that is the pointer
    // stored in the union, for the others the address of the union itself.
    const void* value = heldByPointer(type) ? *reinterpret_cast<void* const*>(&v.Value) : &v.Value;
    // Reached when a pointer-held type has no value. It fails before the type byte is written,
    // since a type byte promises a value.
    if (!value) return fail(OpcUa_BadEncodingError);
    writeByte(type);
    return writeBuiltIn(static_cast<OpcUa_BuiltInType>(type), value);
  }
  if (v.ArrayType == OpcUa_VariantArrayType_Array) {
    writeByte(type | kVariantArrayValues);
    // An array without an element block is written as null, whatever its Length field says.
    OpcUa_Int32 n = v.Value.Array.Value.Array ? v.Value.Array.Length : -1;
    if (n > m_limits.maxArrayLength) return fail(OpcUa_BadEncodingLimitsExceeded);
    writeInt32(n < 0 ? -1 : n);
    if (n > 0) writeVariantBody(type, v.Value.Array.Value.Array, n);
    return m_status;
  }
  if (v.ArrayType == OpcUa_VariantArrayType_Matrix) {
    const OpcUa_VariantMatrixValue& m = v.Value.Matrix;
    OpcUa_Int32 n = OpcUa_Variant_ElementCount(&v);
    // A matrix needs at least one dimension, and a block whenever it has elements. With zero
    // elements a missing block is accepted, as no element is read.
    if (m.NoOfDimensions <= 0 || !m.Dimensions || (n > 0 && !m.Value.Array)) return fail(OpcUa_BadEncodingError);
    if (n > m_limits.maxArrayLength) return fail(OpcUa_BadEncodingLimitsExceeded);
    // The dimensions follow the elements and do not come before them. A 2 by 3 Int32 matrix is C6,
    // the count 6, 24 bytes of values, then the number of dimensions 2 and the values 2 and 3: 41
    // bytes in total.
    writeByte(type | kVariantArrayValues | kVariantArrayDimensions);
    writeInt32(n);
    writeVariantBody(type, m.Value.Array, n);
    writeInt32(m.NoOfDimensions);
    for (OpcUa_Int32 i = 0; i < m.NoOfDimensions; ++i) writeInt32(m.Dimensions[i]);
    return m_status;
  }
  return fail(OpcUa_BadEncodingError);
}

// Follows the chain of inner infos in a loop instead of by recursion. This works because the inner
// info is the last field, so the outer one is complete when the next starts. The level is counted
// locally from 1 and does not include m_depth.
OpcUa_StatusCode Encoder::writeDiagnosticInfo(const OpcUa_DiagnosticInfo& v) {
  OpcUa_UInt32 level = 0;
  for (const OpcUa_DiagnosticInfo* d = &v; d; d = d->InnerDiagnosticInfo) {
    if (++level > m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
    OpcUa_Byte mask = 0;
    // The index fields use -1 for absent, because 0 is a valid index.
    if (d->SymbolicId != -1) mask |= kDiSymbolicId;
    if (d->NamespaceUri != -1) mask |= kDiNamespaceUri;
    if (d->LocalizedText != -1) mask |= kDiLocalizedText;
    if (d->Locale != -1) mask |= kDiLocale;
    if (d->AdditionalInfo.Data) mask |= kDiAdditionalInfo;
    if (d->InnerStatusCode != OpcUa_Good) mask |= kDiInnerStatusCode;
    if (d->InnerDiagnosticInfo) mask |= kDiInnerDiagnosticInfo;
    writeByte(mask);
    if (mask & kDiSymbolicId) writeInt32(d->SymbolicId);
    if (mask & kDiNamespaceUri) writeInt32(d->NamespaceUri);
    // The locale goes before the localized text although its mask bit is the higher one.
    // readDiagnosticInfo expects this order.
    if (mask & kDiLocale) writeInt32(d->Locale);
    if (mask & kDiLocalizedText) writeInt32(d->LocalizedText);
    if (mask & kDiAdditionalInfo) writeString(d->AdditionalInfo);
    if (mask & kDiInnerStatusCode) writeStatusCode(d->InnerStatusCode);
  }
  return m_status;
}

// Dispatches on the type number; value must point to an object of exactly that type. Variants,
// arrays and structure fields come through here, and container types lead back into the methods
// above, which do the depth check.
OpcUa_StatusCode Encoder::writeBuiltIn(OpcUa_BuiltInType type, const OpcUa_Void* value) {
  switch (type) {
    case OpcUaType_Boolean: return writeBoolean(*static_cast<const OpcUa_Boolean*>(value));
    case OpcUaType_SByte: return writeSByte(*static_cast<const OpcUa_SByte*>(value));
    case OpcUaType_Byte: return writeByte(*static_cast<const OpcUa_Byte*>(value));
    case OpcUaType_Int16: return writeInt16(*static_cast<const OpcUa_Int16*>(value));
    case OpcUaType_UInt16: return writeUInt16(*static_cast<const OpcUa_UInt16*>(value));
    case OpcUaType_Int32: return writeInt32(*static_cast<const OpcUa_Int32*>(value));
    case OpcUaType_UInt32: return writeUInt32(*static_cast<const OpcUa_UInt32*>(value));
    case OpcUaType_Int64: return writeInt64(*static_cast<const OpcUa_Int64*>(value));
    case OpcUaType_UInt64: return writeUInt64(*static_cast<const OpcUa_UInt64*>(value));
    case OpcUaType_Float: return writeFloat(*static_cast<const OpcUa_Float*>(value));
    case OpcUaType_Double: return writeDouble(*static_cast<const OpcUa_Double*>(value));
    case OpcUaType_String: return writeString(*static_cast<const OpcUa_String*>(value));
    case OpcUaType_DateTime: return writeDateTime(*static_cast<const OpcUa_DateTime*>(value));
    case OpcUaType_Guid: return writeGuid(*static_cast<const OpcUa_Guid*>(value));
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: return writeByteString(*static_cast<const OpcUa_ByteString*>(value));
    case OpcUaType_NodeId: return writeNodeId(*static_cast<const OpcUa_NodeId*>(value));
    case OpcUaType_ExpandedNodeId: return writeExpandedNodeId(*static_cast<const OpcUa_ExpandedNodeId*>(value));
    case OpcUaType_StatusCode: return writeStatusCode(*static_cast<const OpcUa_StatusCode*>(value));
    case OpcUaType_QualifiedName: return writeQualifiedName(*static_cast<const OpcUa_QualifiedName*>(value));
    case OpcUaType_LocalizedText: return writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(value));
    case OpcUaType_ExtensionObject: return writeExtensionObject(*static_cast<const OpcUa_ExtensionObject*>(value));
    case OpcUaType_DataValue: return writeDataValue(*static_cast<const OpcUa_DataValue*>(value));
    case OpcUaType_Variant: return writeVariant(*static_cast<const OpcUa_Variant*>(value));
    case OpcUaType_DiagnosticInfo: return writeDiagnosticInfo(*static_cast<const OpcUa_DiagnosticInfo*>(value));
    // Null ends up here as well: it has no encoding of its own outside a variant.
    default: return fail(OpcUa_BadEncodingError);
  }
}

OpcUa_StatusCode Encoder::writeArray(OpcUa_BuiltInType type, const OpcUa_Void* values, OpcUa_Int32 count) {
  // A missing block with a count of zero or less is a null array (-1), while an existing block
  // with count 0 is an empty one (0). A negative count with a block, or a positive count without
  // one, is an error and not silently turned into null.
  if (!values && count <= 0) return writeInt32(-1);
  if (count < 0 || (!values && count > 0)) return fail(OpcUa_BadEncodingError);
  if (count > m_limits.maxArrayLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  writeInt32(count);
  return writeVariantBody(static_cast<OpcUa_Byte>(type), values, count);
}

// Writes one element of a field, with p pointing at the element itself. Apart from the two kinds
// tested first, the field kinds must have the same numbers as the built-in types, as the cast
// relies on it.
OpcUa_StatusCode Encoder::writeField(const OpcUa_FieldDescriptor& f, const OpcUa_Byte* p) {
  if (f.Kind == OpcUa_FieldKind_Structure) return writeEncodeable(f.FieldType, p);
  if (f.Kind == OpcUa_FieldKind_Enum32) return writeInt32(*reinterpret_cast<const OpcUa_Int32*>(p));
  return writeBuiltIn(static_cast<OpcUa_BuiltInType>(f.Kind), p);
}

// Walks the type's field table and writes the fields in table order, so that order is the wire
// format. Neither a type id nor a length is added: the reader must already know the type, or get
// it from a surrounding extension object.
OpcUa_StatusCode Encoder::writeEncodeable(const OpcUa_EncodeableType* type, const OpcUa_Void* object) {
  if (!type || !object) return fail(OpcUa_BadEncodingError);
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  auto* base = static_cast<const OpcUa_Byte*>(object);
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields && OpcUa_IsGood(m_status); ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    if (!f.IsArray) {
      writeField(f, base + f.Offset);
      continue;
    }
    // An array field consists of two members at separate offsets, the Int32 count and the pointer
    // to the block.
    OpcUa_Int32 n = *reinterpret_cast<const OpcUa_Int32*>(base + f.CountOffset);
    const OpcUa_Byte* block = *reinterpret_cast<const OpcUa_Byte* const*>(base + f.Offset);
    if (!block || n <= 0) {
      // The pointer alone decides between empty (0) and null (-1), even when the count is
      // positive.
      writeInt32(block ? 0 : -1);
      continue;
    }
    if (n > m_limits.maxArrayLength) return fail(OpcUa_BadEncodingLimitsExceeded);
    writeInt32(n);
    std::size_t sz = UaStackInternal::fieldElementSize(f);
    for (OpcUa_Int32 k = 0; k < n && OpcUa_IsGood(m_status); ++k)
      writeField(f, block + static_cast<std::size_t>(k) * sz);
  }
  return m_status;
}

OpcUa_StatusCode Encoder::writeEncodeableArray(const OpcUa_EncodeableType* type, const OpcUa_Void* objects,
                                               OpcUa_Int32 count) {
  // Unlike writeArray, a missing block is written as a null array even when count is positive.
  if (!objects || count <= 0) return writeInt32(objects ? 0 : -1);
  if (count > m_limits.maxArrayLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  writeInt32(count);
  // AllocationSize is the distance between neighbouring objects, the same stride
  // readEncodeableArray uses when it builds such a block.
  for (OpcUa_Int32 k = 0; k < count && OpcUa_IsGood(m_status); ++k)
    writeEncodeable(type, static_cast<const OpcUa_Byte*>(objects) + static_cast<std::size_t>(k) * type->AllocationSize);
  return m_status;
}

// ================================================================ Decoder

Decoder::Decoder(const OpcUa_Byte* data, std::size_t len, const EncodingLimits& limits)
    : m_data(data), m_len(data ? len : 0), m_limits(limits) {
  // Sets how much memory decoding may allocate: a fixed allowance plus an amount in proportion to
  // the input. With 100 bytes, a factor of 10 and an allowance of 1000, that is 2000. The division
  // tests for overflow before multiplying and the bound then stays at the maximum; a factor of
  // zero skips the division and leaves just the allowance.
  const std::size_t perByte = limits.decodedBytesPerInputByte;
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  m_allocationLeft = perByte && m_len > (most - limits.decodedBytesAllowance) / perByte
                         ? most
                         : m_len * perByte + limits.decodedBytesAllowance;
}

// Deducts memory from the budget and must be called before the allocation it pays for. A nested
// decoder draws on the outer decoder's budget through the shared pointer. Amounts are not given
// back, even if the memory is freed again, and a refused request deducts nothing.
bool Decoder::charge(std::size_t n) {
  if (OpcUa_IsBad(m_status)) return false;
  std::size_t& left = m_sharedAllocationLeft ? *m_sharedAllocationLeft : m_allocationLeft;
  if (n > left) {
    // The status is the same as for other exceeded limits, so this flag is what lets
    // readExtensionObject tell an exhausted budget from a body that does not fit its type.
    m_allocationRefused = true;
    fail(OpcUa_BadEncodingLimitsExceeded);
    return false;
  }
  left -= n;
  return true;
}

bool Decoder::chargeElements(std::size_t count, std::size_t size) {
  // Tests by division because count * size could wrap around to a small number and pass the budget
  // check.
  if (size && count > std::numeric_limits<std::size_t>::max() / size) {
    m_allocationRefused = true;
    fail(OpcUa_BadEncodingLimitsExceeded);
    return false;
  }
  return charge(count * size);
}

// Works as in the encoder: the first error stays, and need and charge refuse from then on. Later
// reads in a sequence therefore do nothing.
OpcUa_StatusCode Decoder::fail(OpcUa_StatusCode s) {
  if (OpcUa_IsGood(m_status)) m_status = s;
  return m_status;
}

bool Decoder::need(std::size_t n) {
  if (OpcUa_IsBad(m_status)) return false;
  // m_pos never exceeds m_len, so the subtraction cannot wrap, whereas m_pos + n could for a huge
  // n. With 10 bytes and position 8, asking for 3 fails because 2 are left.
  if (n > m_len - m_pos) {
    fail(OpcUa_BadDecodingError);
    return false;
  }
  return true;
}

OpcUa_StatusCode Decoder::readBytes(OpcUa_Void* data, std::size_t len) {
  if (!need(len)) return m_status;
  // A zero length skips the copy, because m_data may be null for an empty input.
  if (len) std::memcpy(data, m_data + m_pos, len);
  m_pos += len;
  return OpcUa_Good;
}

namespace {
// Rebuilds the number from its bytes by shifting, so the host's byte order does not matter: FE FF
// becomes 0xFFFE, which is -2 as an Int16. On failure the target is left untouched, so callers
// that ignore the status of one read still have the initial value there.
template <typename T>
OpcUa_StatusCode getLE(Decoder& d, T* v) {
  OpcUa_Byte b[sizeof(T)] = {};
  OpcUa_StatusCode s = d.readBytes(b, sizeof(T));
  if (OpcUa_IsBad(s)) return s;
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) {
    auto bits = static_cast<std::uint32_t>(u);
    std::memcpy(v, &bits, sizeof(T));
  } else if constexpr (std::is_floating_point_v<T>) {
    std::memcpy(v, &u, sizeof(T));
  } else {
    *v = static_cast<T>(u);
  }
  return OpcUa_Good;
}
}  // namespace

OpcUa_StatusCode Decoder::readBoolean(OpcUa_Boolean* v) {
  OpcUa_Byte b = 0;
  OpcUa_StatusCode s = readByte(&b);
  // Accepts any nonzero byte as true, so writing the value again may give a different byte: 5
  // comes back as 1.
  if (OpcUa_IsGood(s)) *v = b ? OpcUa_True : OpcUa_False;
  return s;
}
OpcUa_StatusCode Decoder::readSByte(OpcUa_SByte* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readByte(OpcUa_Byte* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readInt16(OpcUa_Int16* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readUInt16(OpcUa_UInt16* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readInt32(OpcUa_Int32* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readUInt32(OpcUa_UInt32* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readInt64(OpcUa_Int64* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readUInt64(OpcUa_UInt64* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readFloat(OpcUa_Float* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readDouble(OpcUa_Double* v) { return getLE(*this, v); }
OpcUa_StatusCode Decoder::readStatusCode(OpcUa_StatusCode* v) { return readUInt32(v); }
OpcUa_StatusCode Decoder::readDateTime(OpcUa_DateTime* v) {
  OpcUa_Int64 t = 0;
  OpcUa_StatusCode s = readInt64(&t);
  if (OpcUa_IsGood(s)) *v = OpcUa_DateTime_FromInt64(t);
  return s;
}

OpcUa_StatusCode Decoder::readString(OpcUa_String* v) {
  OpcUa_Int32 len = 0;
  if (OpcUa_IsBad(readInt32(&len))) return m_status;
  // The old content is released before the new one is stored, so v must hold an initialized
  // string. If the length itself cannot be read, v keeps its old content.
  OpcUa_String_Clear(v);
  if (len < 0) return OpcUa_Good;  // null string (any negative length)
  if (len > m_limits.maxStringLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  // The input is checked first, so a length beyond the end of the data is a decoding error and
  // costs no budget. The charge counts one byte more than the string's length.
  if (!need(static_cast<std::size_t>(len)) || !charge(static_cast<std::size_t>(len) + 1)) return m_status;
  OpcUa_StatusCode s = OpcUa_String_SetCopy(v, reinterpret_cast<const OpcUa_CharA*>(m_data + m_pos), len);
  if (OpcUa_IsBad(s)) return fail(s);
  // Moves on only after the copy succeeded, since the bytes were taken straight from the input and
  // not through readBytes.
  m_pos += static_cast<std::size_t>(len);
  return OpcUa_Good;
}

OpcUa_StatusCode Decoder::readByteString(OpcUa_ByteString* v) {
  OpcUa_Int32 len = 0;
  if (OpcUa_IsBad(readInt32(&len))) return m_status;
  // Clears the target first, so callers that reuse union storage must initialize the byte string
  // before calling.
  OpcUa_ByteString_Clear(v);
  if (len < 0) return OpcUa_Good;
  if (len > m_limits.maxByteStringLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  // Same order as for strings: presence in the input, then the budget, then the copy. There is no
  // extra byte here.
  if (!need(static_cast<std::size_t>(len)) || !charge(static_cast<std::size_t>(len))) return m_status;
  OpcUa_StatusCode s = OpcUa_ByteString_SetCopy(v, m_data + m_pos, len);
  if (OpcUa_IsBad(s)) return fail(s);
  m_pos += static_cast<std::size_t>(len);
  return OpcUa_Good;
}

OpcUa_StatusCode Decoder::readGuid(OpcUa_Guid* v) {
  readUInt32(&v->Data1);
  readUInt16(&v->Data2);
  readUInt16(&v->Data3);
  return readBytes(v->Data4, 8);
}

// Reads what follows the form byte, which the caller has already consumed. The mask drops the two
// expanded flags, leaving it to the callers to reject or act on them.
OpcUa_StatusCode Decoder::readNodeIdBody(OpcUa_Byte encoding, OpcUa_NodeId* v) {
  OpcUa_NodeId_Clear(v);
  switch (encoding & 0x3F) {
    case kNodeIdTwoByte: {
      OpcUa_Byte id = 0;
      readByte(&id);
      v->Identifier.Numeric = id;
      return m_status;
    }
    case kNodeIdFourByte: {
      OpcUa_Byte ns = 0;
      OpcUa_UInt16 id = 0;
      readByte(&ns);
      readUInt16(&id);
      // Both values go through narrow locals, since the wire fields are smaller than the members
      // that receive them. If a read fails, the locals still hold zero.
      v->NamespaceIndex = ns;
      v->Identifier.Numeric = id;
      return m_status;
    }
    case kNodeIdNumeric: readUInt16(&v->NamespaceIndex); return readUInt32(&v->Identifier.Numeric);
    case kNodeIdString:
      readUInt16(&v->NamespaceIndex);
      // The type is set before the read, so it already matches the union member in use if reading
      // the string fails.
      v->IdentifierType = OpcUa_IdentifierType_String;
      return readString(&v->Identifier.String);
    case kNodeIdGuid: {
      readUInt16(&v->NamespaceIndex);
      // Checks for all 16 bytes before allocating, so a truncated Guid allocates nothing.
      if (!need(16) || !charge(sizeof(OpcUa_Guid))) return m_status;
      auto* g = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
      if (!g) return fail(OpcUa_BadOutOfMemory);
      OpcUa_Guid_Initialize(g);
      v->IdentifierType = OpcUa_IdentifierType_Guid;
      // The Guid is attached before it is filled in. If a read fails, v still owns the memory and
      // it is released along with v.
      v->Identifier.Guid = g;
      return readGuid(g);
    }
    case kNodeIdByteString:
      readUInt16(&v->NamespaceIndex);
      v->IdentifierType = OpcUa_IdentifierType_Opaque;
      // The union held a numeric identifier until now, and readByteString clears its target, so
      // the member must first be made a valid empty byte string.
      OpcUa_ByteString_Initialize(&v->Identifier.ByteString);
      return readByteString(&v->Identifier.ByteString);
    default: return fail(OpcUa_BadDecodingError);
  }
}

OpcUa_StatusCode Decoder::readNodeId(OpcUa_NodeId* v) {
  OpcUa_Byte enc = 0;
  if (OpcUa_IsBad(readByte(&enc))) return m_status;
  if (enc & 0xC0) return fail(OpcUa_BadDecodingError);  // expanded flags in a plain NodeId
  return readNodeIdBody(enc, v);
}

OpcUa_StatusCode Decoder::readExpandedNodeId(OpcUa_ExpandedNodeId* v) {
  OpcUa_Byte enc = 0;
  if (OpcUa_IsBad(readByte(&enc))) return m_status;
  OpcUa_ExpandedNodeId_Clear(v);
  // The result can be ignored: after a failure the reads below return without consuming input, and
  // m_status carries the error.
  readNodeIdBody(enc, &v->NodeId);
  if (enc & kExpandedNamespaceUri) readString(&v->NamespaceUri);
  if (enc & kExpandedServerIndex) readUInt32(&v->ServerIndex);
  return m_status;
}

OpcUa_StatusCode Decoder::readQualifiedName(OpcUa_QualifiedName* v) {
  readUInt16(&v->NamespaceIndex);
  return readString(&v->Name);
}

OpcUa_StatusCode Decoder::readLocalizedText(OpcUa_LocalizedText* v) {
  OpcUa_Byte mask = 0;
  if (OpcUa_IsBad(readByte(&mask))) return m_status;
  OpcUa_LocalizedText_Clear(v);
  if (mask & kLtLocale) readString(&v->Locale);
  if (mask & kLtText) readString(&v->Text);
  return m_status;
}

// Looks up the structure type for a binary encoding id. Namespace 0 is searched with a null URI.
// Other indexes are first translated through the namespace table, because the type table is keyed
// by URI. A null result is not an error: the caller then keeps the body encoded.
const OpcUa_EncodeableType* Decoder::findType(const OpcUa_NodeId& id) const {
  if (id.IdentifierType != OpcUa_IdentifierType_Numeric) return nullptr;
  if (id.NamespaceIndex == 0) return OpcUa_EncodeableTypeTable_FindByEncodingId(nullptr, id.Identifier.Numeric);
  // Without a table, or with an index beyond its end, the namespace is unknown and so is the type.
  if (!m_namespaceUris || id.NamespaceIndex >= m_namespaceUris->size()) return nullptr;
  return OpcUa_EncodeableTypeTable_FindByEncodingId((*m_namespaceUris)[id.NamespaceIndex].c_str(),
                                                    id.Identifier.Numeric);
}

OpcUa_StatusCode Decoder::readExtensionObject(OpcUa_ExtensionObject* v) {
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  OpcUa_ExtensionObject_Clear(v);
  if (OpcUa_IsBad(readNodeId(&v->TypeId.NodeId))) return m_status;
  OpcUa_Byte enc = 0;
  if (OpcUa_IsBad(readByte(&enc))) return m_status;
  // No body follows, and v stays as the clear left it, with just the type id set.
  if (enc == 0) return OpcUa_Good;
  if (enc != 1 && enc != 2) return fail(OpcUa_BadDecodingError);
  OpcUa_Int32 len = 0;
  if (OpcUa_IsBad(readInt32(&len))) return m_status;
  if (len < 0) {
    // A null body: keep the encoding with a null byte string.
    v->Encoding = enc == 1 ? OpcUa_ExtensionObjectEncoding_Binary : OpcUa_ExtensionObjectEncoding_Xml;
    OpcUa_ByteString_Initialize(&v->Body.Binary);
    return OpcUa_Good;
  }
  if (len > m_limits.maxByteStringLength) return fail(OpcUa_BadEncodingLimitsExceeded);
  // The whole body must be present before anything is allocated for it. This also makes the
  // pointer and length given to the nested decoder valid.
  if (!need(static_cast<std::size_t>(len))) return m_status;
  // Only binary bodies are looked up; XML bodies are kept as bytes.
  const OpcUa_EncodeableType* type = enc == 1 ? findType(v->TypeId.NodeId) : nullptr;
  if (type) {
    // Decode the body on its own bounded view; it must use every byte. What
    // it allocates counts against this input's bound.
    if (!charge(type->AllocationSize)) return m_status;
    Decoder body(m_data + m_pos, static_cast<std::size_t>(len), m_limits);
    // Continues at the current depth. Starting again at zero would let extension objects nested
    // inside one another get around maxDepth.
    body.m_depth = m_depth;
    body.m_namespaceUris = m_namespaceUris;
    // Passes on the outermost budget, so at any nesting depth the whole message draws on one
    // counter. The pointer stays valid because body lives no longer than this call.
    body.m_sharedAllocationLeft = m_sharedAllocationLeft ? m_sharedAllocationLeft : &m_allocationLeft;
    void* obj = OpcUa_EncodeableObject_Create(type);
    if (!obj) return fail(OpcUa_BadOutOfMemory);
    OpcUa_StatusCode s = body.readEncodeable(type, obj);
    // Leftover bytes count as a mismatch, just as a failed read does. Accepting them would lose
    // data when the object is encoded again.
    if (OpcUa_IsGood(s) && body.remaining() == 0) {
      v->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
      v->Body.EncodeableObject.Type = type;
      v->Body.EncodeableObject.Object = obj;
      v->BodySize = len;
      // The nested decoder moved its own position, so this one has to step over the body itself.
      m_pos += static_cast<std::size_t>(len);
      return OpcUa_Good;
    }
    // Errors were recorded in body and not in this decoder, whose status is still good, so the
    // code below can store the same bytes undecoded. The half-filled object is released with its
    // contents.
    OpcUa_EncodeableObject_Delete(type, obj);
    // Beyond the bound the input is refused, not kept encoded.
    if (body.m_allocationRefused) {
      m_allocationRefused = true;
      return fail(OpcUa_BadEncodingLimitsExceeded);
    }
    // A body that does not match its type stays encoded for the receiver to judge.
  }
  // Pays for the raw copy. What a failed decoding attempt charged before remains spent.
  if (!charge(static_cast<std::size_t>(len))) return m_status;
  v->Encoding = enc == 1 ? OpcUa_ExtensionObjectEncoding_Binary : OpcUa_ExtensionObjectEncoding_Xml;
  // XML bodies are stored through Body.Binary as well, while the encoder reads them from Body.Xml,
  // so both members must refer to the same storage.
  OpcUa_ByteString_Initialize(&v->Body.Binary);
  OpcUa_StatusCode s = OpcUa_ByteString_SetCopy(&v->Body.Binary, m_data + m_pos, len);
  if (OpcUa_IsBad(s)) return fail(s);
  v->BodySize = len;
  m_pos += static_cast<std::size_t>(len);
  return OpcUa_Good;
}

OpcUa_StatusCode Decoder::readDataValue(OpcUa_DataValue* v) {
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  OpcUa_Byte mask = 0;
  if (OpcUa_IsBad(readByte(&mask))) return m_status;
  OpcUa_DataValue_Clear(v);
  // The two highest bits announce fields unknown here. Going on would misread the bytes that
  // follow, because their length is not known.
  if (mask & 0xC0) return fail(OpcUa_BadDecodingError);
  // Reads in wire order, which must match writeDataValue. Fields without a mask bit keep their
  // cleared values.
  if (mask & kDvValue) readVariant(&v->Value);
  if (mask & kDvStatus) readStatusCode(&v->StatusCode);
  if (mask & kDvSourceTimestamp) readDateTime(&v->SourceTimestamp);
  if (mask & kDvSourcePicoseconds) readUInt16(&v->SourcePicoseconds);
  if (mask & kDvServerTimestamp) readDateTime(&v->ServerTimestamp);
  if (mask & kDvServerPicoseconds) readUInt16(&v->ServerPicoseconds);
  return m_status;
}

// Reads an array length and checks it before the caller allocates. Negative lengths become -1,
// meaning null. With 20 bytes left and elements of at least 4 bytes, a count of 5 passes and 6 is
// refused. After an error *count may hold the rejected number, so callers must look at the status
// first.
OpcUa_StatusCode Decoder::readCount(OpcUa_Int32* count, std::size_t minElementSize, OpcUa_Int32 limit) {
  if (OpcUa_IsBad(readInt32(count))) return m_status;
  if (*count < 0) {
    *count = -1;
    return OpcUa_Good;
  }
  if (*count > limit) return fail(OpcUa_BadEncodingLimitsExceeded);
  // Every element takes at least minElementSize bytes: a count the remaining
  // input cannot hold is malformed, and nothing is allocated for it.
  if (static_cast<std::size_t>(*count) > remaining() / (minElementSize ? minElementSize : 1))
    return fail(OpcUa_BadDecodingError);
  return OpcUa_Good;
}

OpcUa_StatusCode Decoder::readVariant(OpcUa_Variant* v) {
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  OpcUa_Byte mask = 0;
  if (OpcUa_IsBad(readByte(&mask))) return m_status;
  OpcUa_Variant_Clear(v);
  // Six bits leave room for numbers above the last built-in type, hence the range check before the
  // value is used as a type.
  OpcUa_Byte type = mask & 0x3F;
  if (type > OpcUaType_DiagnosticInfo) return fail(OpcUa_BadDecodingError);
  auto bt = static_cast<OpcUa_BuiltInType>(type);
  if (!(mask & kVariantArrayValues)) {
    // Dimensions make sense only for an array, and a scalar variant may not hold a variant
    // directly. An array of variants is allowed and is bounded by the depth check.
    if (mask & kVariantArrayDimensions) return fail(OpcUa_BadDecodingError);
    if (type == OpcUaType_Variant) return fail(OpcUa_BadDecodingError);
    if (type == OpcUaType_Null) return OpcUa_Good;
    if (heldByPointer(type)) {
      if (!charge(OpcUa_BuiltIn_Size(bt))) return m_status;
      // Allocates an array of one element, because readBuiltIn clears its target for most of these
      // types and so needs an initialized object.
      void* p = OpcUa_BuiltIn_AllocArray(bt, 1);
      if (!p) return fail(OpcUa_BadOutOfMemory);
      // Type and pointer are stored before the value is read, so v owns the memory even if reading
      // fails halfway.
      v->Datatype = type;
      *reinterpret_cast<void**>(&v->Value) = p;
      return readBuiltIn(bt, p);
    }
    v->Datatype = type;
    if (type == OpcUaType_ByteString || type == OpcUaType_XmlElement) OpcUa_ByteString_Initialize(&v->Value.ByteString);
    return readBuiltIn(bt, &v->Value);
  }
  // Elements of type Null have no encoding, so an array of them cannot be read.
  if (type == OpcUaType_Null) return fail(OpcUa_BadDecodingError);
  OpcUa_Int32 n = 0;
  if (OpcUa_IsBad(readCount(&n, MinEncodedSize(bt), m_limits.maxArrayLength))) return m_status;
  void* block = nullptr;
  // Null and empty arrays both end up with length 0 and no block. Encoding such a variant again
  // therefore writes -1 in either case.
  if (n > 0) {
    if (!chargeElements(static_cast<std::size_t>(n), OpcUa_BuiltIn_Size(bt))) return m_status;
    block = OpcUa_BuiltIn_AllocArray(bt, n);
    if (!block) return fail(OpcUa_BadOutOfMemory);
  }
  // The variant takes over the block before its elements are decoded. After an error it holds a
  // full-length array whose later elements are still as allocated.
  v->Datatype = type;
  v->ArrayType = OpcUa_VariantArrayType_Array;
  v->Value.Array.Length = n < 0 ? 0 : n;
  v->Value.Array.Value.Array = block;
  std::size_t sz = OpcUa_BuiltIn_Size(bt);
  for (OpcUa_Int32 i = 0; i < n && OpcUa_IsGood(m_status); ++i)
    readBuiltIn(bt, static_cast<OpcUa_Byte*>(block) + static_cast<std::size_t>(i) * sz);
  if (OpcUa_IsBad(m_status) || !(mask & kVariantArrayDimensions)) return m_status;

  OpcUa_Int32 nd = 0;
  // Checks that four bytes for each dimension are present, so the reads in the loop below do not
  // run out of input.
  if (OpcUa_IsBad(readCount(&nd, 4, m_limits.maxArrayLength))) return m_status;
  if (nd <= 0) return fail(OpcUa_BadDecodingError);
  if (!chargeElements(static_cast<std::size_t>(nd), sizeof(OpcUa_Int32))) return m_status;
  auto* dims = static_cast<OpcUa_Int32*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_Int32)) * static_cast<OpcUa_UInt32>(nd)));
  if (!dims) return fail(OpcUa_BadOutOfMemory);
  OpcUa_Int64 product = 1;
  for (OpcUa_Int32 i = 0; i < nd; ++i) {
    readInt32(&dims[i]);
    // Negative dimensions count as zero, which makes the product zero as well. The element count
    // must then be zero too.
    if (dims[i] < 0) dims[i] = 0;
    // A product already above any element count stays above it unless a later
    // dimension is zero; two Int32 factors never overflow 64 bits.
    if (product <= OpcUa_Int32_Max || dims[i] == 0) product *= dims[i];
  }
  // The dimensions must account for exactly the elements that were read: 2 and 3 match a count of
  // 6 but not 5. A null array counts as zero elements.
  if (OpcUa_IsBad(m_status) || product != (n < 0 ? 0 : n)) {
    // The dimensions do not belong to v yet and must be freed here. The element block already
    // does, since v is still a valid array.
    OpcUa_Memory_Free(dims);
    return fail(OpcUa_BadDecodingError);
  }
  // Turn the array into a matrix over the same element block.
  v->ArrayType = OpcUa_VariantArrayType_Matrix;
  // The matrix members may overlap the array members in the union, so the values come from the
  // locals and not from v->Value.Array.
  v->Value.Matrix.NoOfDimensions = nd;
  v->Value.Matrix.Dimensions = dims;
  v->Value.Matrix.Value.Array = block;
  return OpcUa_Good;
}

// Builds the chain in a loop, as the encoder writes it, so the depth of the chain does not use up
// call stack. The level limit is the same as in writeDiagnosticInfo, and anything one side writes
// within a given limit is accepted by the other.
OpcUa_StatusCode Decoder::readDiagnosticInfo(OpcUa_DiagnosticInfo* v) {
  OpcUa_DiagnosticInfo_Clear(v);
  OpcUa_DiagnosticInfo* d = v;
  for (OpcUa_UInt32 level = 1;; ++level) {
    if (level > m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
    OpcUa_Byte mask = 0;
    if (OpcUa_IsBad(readByte(&mask))) return m_status;
    // The top bit has no field assigned, so what follows could not be interpreted.
    if (mask & 0x80) return fail(OpcUa_BadDecodingError);
    if (mask & kDiSymbolicId) readInt32(&d->SymbolicId);
    if (mask & kDiNamespaceUri) readInt32(&d->NamespaceUri);
    if (mask & kDiLocale) readInt32(&d->Locale);
    if (mask & kDiLocalizedText) readInt32(&d->LocalizedText);
    if (mask & kDiAdditionalInfo) readString(&d->AdditionalInfo);
    if (mask & kDiInnerStatusCode) readStatusCode(&d->InnerStatusCode);
    if (OpcUa_IsBad(m_status) || !(mask & kDiInnerDiagnosticInfo)) return m_status;
    // An inner info takes at least its mask byte. If the input ends here, nothing is allocated.
    if (!need(1) || !charge(sizeof(OpcUa_DiagnosticInfo))) return m_status;
    auto* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
    if (!inner) return fail(OpcUa_BadOutOfMemory);
    OpcUa_DiagnosticInfo_Initialize(inner);
    // Linked in before its fields are read, so that the outer info owns the new one if the next
    // round fails.
    d->InnerDiagnosticInfo = inner;
    d = inner;
  }
}

// Counterpart of writeBuiltIn. The target must be an initialized object of the given type, because
// the readers for strings, ids and containers clear it before storing.
OpcUa_StatusCode Decoder::readBuiltIn(OpcUa_BuiltInType type, OpcUa_Void* value) {
  switch (type) {
    case OpcUaType_Boolean: return readBoolean(static_cast<OpcUa_Boolean*>(value));
    case OpcUaType_SByte: return readSByte(static_cast<OpcUa_SByte*>(value));
    case OpcUaType_Byte: return readByte(static_cast<OpcUa_Byte*>(value));
    case OpcUaType_Int16: return readInt16(static_cast<OpcUa_Int16*>(value));
    case OpcUaType_UInt16: return readUInt16(static_cast<OpcUa_UInt16*>(value));
    case OpcUaType_Int32: return readInt32(static_cast<OpcUa_Int32*>(value));
    case OpcUaType_UInt32: return readUInt32(static_cast<OpcUa_UInt32*>(value));
    case OpcUaType_Int64: return readInt64(static_cast<OpcUa_Int64*>(value));
    case OpcUaType_UInt64: return readUInt64(static_cast<OpcUa_UInt64*>(value));
    case OpcUaType_Float: return readFloat(static_cast<OpcUa_Float*>(value));
    case OpcUaType_Double: return readDouble(static_cast<OpcUa_Double*>(value));
    case OpcUaType_String: return readString(static_cast<OpcUa_String*>(value));
    case OpcUaType_DateTime: return readDateTime(static_cast<OpcUa_DateTime*>(value));
    case OpcUaType_Guid: return readGuid(static_cast<OpcUa_Guid*>(value));
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: return readByteString(static_cast<OpcUa_ByteString*>(value));
    case OpcUaType_NodeId: return readNodeId(static_cast<OpcUa_NodeId*>(value));
    case OpcUaType_ExpandedNodeId: return readExpandedNodeId(static_cast<OpcUa_ExpandedNodeId*>(value));
    case OpcUaType_StatusCode: return readStatusCode(static_cast<OpcUa_StatusCode*>(value));
    case OpcUaType_QualifiedName: return readQualifiedName(static_cast<OpcUa_QualifiedName*>(value));
    case OpcUaType_LocalizedText: return readLocalizedText(static_cast<OpcUa_LocalizedText*>(value));
    case OpcUaType_ExtensionObject: return readExtensionObject(static_cast<OpcUa_ExtensionObject*>(value));
    case OpcUaType_DataValue: return readDataValue(static_cast<OpcUa_DataValue*>(value));
    case OpcUaType_Variant: return readVariant(static_cast<OpcUa_Variant*>(value));
    case OpcUaType_DiagnosticInfo: return readDiagnosticInfo(static_cast<OpcUa_DiagnosticInfo*>(value));
    default: return fail(OpcUa_BadDecodingError);
  }
}

OpcUa_StatusCode Decoder::readArray(OpcUa_BuiltInType type, OpcUa_Void** values, OpcUa_Int32* count) {
  *values = nullptr;
  *count = 0;
  // Must come first: MinEncodedSize has a default result and would not notice an invalid type.
  if (type == OpcUaType_Null || type > OpcUaType_DiagnosticInfo) return fail(OpcUa_BadDecodingError);
  OpcUa_Int32 n = 0;
  if (OpcUa_IsBad(readCount(&n, MinEncodedSize(type), m_limits.maxArrayLength))) return m_status;
  // Null and empty arrays look the same to the caller: a null pointer and count 0.
  if (n <= 0) return OpcUa_Good;
  if (!chargeElements(static_cast<std::size_t>(n), OpcUa_BuiltIn_Size(type))) return m_status;
  void* block = OpcUa_BuiltIn_AllocArray(type, n);
  // Once the block exists it is handed to the caller before the elements are read. On a bad status
  // the caller may therefore still receive a block with count entries and has to release it.
  if (!block) return fail(OpcUa_BadOutOfMemory);
  *values = block;
  *count = n;
  std::size_t sz = OpcUa_BuiltIn_Size(type);
  for (OpcUa_Int32 i = 0; i < n && OpcUa_IsGood(m_status); ++i)
    readBuiltIn(type, static_cast<OpcUa_Byte*>(block) + static_cast<std::size_t>(i) * sz);
  return m_status;
}

// Must distinguish the field kinds exactly as writeField does. Enumerations are stored as read,
// without a check that the value is a known member.
OpcUa_StatusCode Decoder::readField(const OpcUa_FieldDescriptor& f, OpcUa_Byte* p) {
  if (f.Kind == OpcUa_FieldKind_Structure) return readEncodeable(f.FieldType, p);
  if (f.Kind == OpcUa_FieldKind_Enum32) return readInt32(reinterpret_cast<OpcUa_Int32*>(p));
  return readBuiltIn(static_cast<OpcUa_BuiltInType>(f.Kind), p);
}

// Reads the fields in table order into an object that must already be initialized. On failure the
// object is partly filled and still belongs to the caller, as readExtensionObject shows by
// deleting it.
OpcUa_StatusCode Decoder::readEncodeable(const OpcUa_EncodeableType* type, OpcUa_Void* object) {
  if (!type || !object) return fail(OpcUa_BadDecodingError);
  if (m_depth >= m_limits.maxDepth) return fail(OpcUa_BadEncodingLimitsExceeded);
  DepthGuard guard(m_depth);
  auto* base = static_cast<OpcUa_Byte*>(object);
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields && OpcUa_IsGood(m_status); ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    if (!f.IsArray) {
      readField(f, base + f.Offset);
      continue;
    }
    // The smallest possible element size, for readCount. Enumerations take four bytes; for
    // structures one byte is assumed instead of working it out from their fields.
    std::size_t minSize = 1;
    if (f.Kind == OpcUa_FieldKind_Enum32)
      minSize = 4;
    else if (f.Kind != OpcUa_FieldKind_Structure)
      minSize = MinEncodedSize(static_cast<OpcUa_BuiltInType>(f.Kind));
    OpcUa_Int32 n = 0;
    if (OpcUa_IsBad(readCount(&n, minSize, m_limits.maxArrayLength))) return m_status;
    // Leaves pointer and count as the initialized object has them, so null and empty arrays are
    // not told apart.
    if (n <= 0) continue;
    if (!chargeElements(static_cast<std::size_t>(n), UaStackInternal::fieldElementSize(f))) return m_status;
    void* block = UaStackInternal::allocFieldArray(f, n);
    // Pointer and count are stored together right after this check and before any element is read,
    // so that the object's own cleanup covers a partly read array.
    if (!block) return fail(OpcUa_BadOutOfMemory);
    *reinterpret_cast<void**>(base + f.Offset) = block;
    *reinterpret_cast<OpcUa_Int32*>(base + f.CountOffset) = n;
    std::size_t sz = UaStackInternal::fieldElementSize(f);
    for (OpcUa_Int32 k = 0; k < n && OpcUa_IsGood(m_status); ++k)
      readField(f, static_cast<OpcUa_Byte*>(block) + static_cast<std::size_t>(k) * sz);
  }
  return m_status;
}

OpcUa_StatusCode Decoder::readEncodeableArray(const OpcUa_EncodeableType* type, OpcUa_Void** objects,
                                              OpcUa_Int32* count) {
  *objects = nullptr;
  *count = 0;
  if (!type) return fail(OpcUa_BadDecodingError);
  OpcUa_Int32 n = 0;
  if (OpcUa_IsBad(readCount(&n, 1, m_limits.maxArrayLength))) return m_status;
  if (n <= 0) return OpcUa_Good;
  std::size_t total = static_cast<std::size_t>(n) * type->AllocationSize;
  // The allocator takes a 32-bit size, and a larger total would be cut off by the cast below. For
  // example, 70000 objects of 70000 bytes are 4.9 billion bytes, above the limit of 4294967295.
  if (total > 0xFFFFFFFFu) return fail(OpcUa_BadEncodingLimitsExceeded);
  if (!charge(total)) return m_status;
  auto* block = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(total)));
  if (!block) return fail(OpcUa_BadOutOfMemory);
  // Initializes the whole block before the first read. Decoding may stop at any element, and the
  // caller must then be able to release all n objects.
  for (OpcUa_Int32 k = 0; k < n; ++k)
    OpcUa_EncodeableObject_Initialize(type, block + static_cast<std::size_t>(k) * type->AllocationSize);
  *objects = block;
  *count = n;
  // The outputs are already set, so the caller owns the block even when this loop ends early with
  // a bad status.
  for (OpcUa_Int32 k = 0; k < n && OpcUa_IsGood(m_status); ++k)
    readEncodeable(type, block + static_cast<std::size_t>(k) * type->AllocationSize);
  return m_status;
}

}  // namespace UaStack
