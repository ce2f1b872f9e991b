// OPC UA binary encoding (IEC 62541-6, 5.2) of every built-in type, of arrays
// and of structures described by field tables.
//
// The encoder appends to a byte vector and refuses to grow past its size
// limit. The decoder reads from a bounded buffer, never past its end; every
// length, array count and nesting depth taken from the input is checked
// against the limits and against the bytes left before anything is allocated,
// and what one input may make the decoder allocate in all is bounded by the
// input's size (see EncodingLimits). Both keep the first error: once a call failed, all later calls return it.
#pragma once

#include <string>
#include <vector>

#include "opcua/stack/opcua_encodeable.h"

namespace UaStack {

struct EncodingLimits {
  OpcUa_Int32 maxStringLength = 16 * 1024 * 1024;
  OpcUa_Int32 maxByteStringLength = 16 * 1024 * 1024;
  OpcUa_Int32 maxArrayLength = 1024 * 1024;
  OpcUa_UInt32 maxDepth = 100;
  std::size_t maxMessageSize = 64 * 1024 * 1024;
  // What decoding one input may allocate in all: decodedBytesPerInputByte
  // times the input's size plus decodedBytesAllowance. Honest input needs a
  // few bytes of memory per byte on the wire (an item of a Read or a Write,
  // a string, a node id); elements that take one byte on the wire and a
  // whole structure in memory (empty data values, variants, texts) would
  // multiply it. Beyond the bound decoding stops with
  // BadEncodingLimitsExceeded before the block is allocated.
  std::size_t decodedBytesPerInputByte = 8;
  std::size_t decodedBytesAllowance = 1024 * 1024;
};

class Encoder {
 public:
  explicit Encoder(std::vector<OpcUa_Byte>& out, const EncodingLimits& limits = EncodingLimits());

  OpcUa_StatusCode status() const { return m_status; }
  std::size_t size() const { return m_out.size(); }

  OpcUa_StatusCode writeBoolean(OpcUa_Boolean v);
  OpcUa_StatusCode writeSByte(OpcUa_SByte v);
  OpcUa_StatusCode writeByte(OpcUa_Byte v);
  OpcUa_StatusCode writeInt16(OpcUa_Int16 v);
  OpcUa_StatusCode writeUInt16(OpcUa_UInt16 v);
  OpcUa_StatusCode writeInt32(OpcUa_Int32 v);
  OpcUa_StatusCode writeUInt32(OpcUa_UInt32 v);
  OpcUa_StatusCode writeInt64(OpcUa_Int64 v);
  OpcUa_StatusCode writeUInt64(OpcUa_UInt64 v);
  OpcUa_StatusCode writeFloat(OpcUa_Float v);
  OpcUa_StatusCode writeDouble(OpcUa_Double v);
  OpcUa_StatusCode writeString(const OpcUa_String& v);
  OpcUa_StatusCode writeDateTime(const OpcUa_DateTime& v);
  OpcUa_StatusCode writeGuid(const OpcUa_Guid& v);
  OpcUa_StatusCode writeByteString(const OpcUa_ByteString& v);
  OpcUa_StatusCode writeNodeId(const OpcUa_NodeId& v);
  OpcUa_StatusCode writeExpandedNodeId(const OpcUa_ExpandedNodeId& v);
  OpcUa_StatusCode writeStatusCode(OpcUa_StatusCode v);
  OpcUa_StatusCode writeQualifiedName(const OpcUa_QualifiedName& v);
  OpcUa_StatusCode writeLocalizedText(const OpcUa_LocalizedText& v);
  OpcUa_StatusCode writeExtensionObject(const OpcUa_ExtensionObject& v);
  OpcUa_StatusCode writeDataValue(const OpcUa_DataValue& v);
  OpcUa_StatusCode writeVariant(const OpcUa_Variant& v);
  OpcUa_StatusCode writeDiagnosticInfo(const OpcUa_DiagnosticInfo& v);

  // One value of a built-in type; value points to the type's C struct.
  OpcUa_StatusCode writeBuiltIn(OpcUa_BuiltInType type, const OpcUa_Void* value);
  // Int32 count followed by the values; a null block is written as count -1.
  OpcUa_StatusCode writeArray(OpcUa_BuiltInType type, const OpcUa_Void* values, OpcUa_Int32 count);
  // The fields of a structure, in table order.
  OpcUa_StatusCode writeEncodeable(const OpcUa_EncodeableType* type, const OpcUa_Void* object);
  OpcUa_StatusCode writeEncodeableArray(const OpcUa_EncodeableType* type, const OpcUa_Void* objects, OpcUa_Int32 count);
  // Raw bytes.
  OpcUa_StatusCode writeBytes(const OpcUa_Void* data, std::size_t len);

 private:
  OpcUa_StatusCode fail(OpcUa_StatusCode s);
  bool room(std::size_t n);
  OpcUa_StatusCode writeField(const OpcUa_FieldDescriptor& f, const OpcUa_Byte* base);
  OpcUa_StatusCode writeVariantBody(OpcUa_Byte type, const OpcUa_Void* values, OpcUa_Int32 count);

  std::vector<OpcUa_Byte>& m_out;
  EncodingLimits m_limits;
  OpcUa_StatusCode m_status = OpcUa_Good;
  OpcUa_UInt32 m_depth = 0;
};

class Decoder {
 public:
  Decoder(const OpcUa_Byte* data, std::size_t len, const EncodingLimits& limits = EncodingLimits());

  OpcUa_StatusCode status() const { return m_status; }
  std::size_t position() const { return m_pos; }
  std::size_t remaining() const { return m_len - m_pos; }
  // Bytes the decoder may still allocate (see EncodingLimits).
  std::size_t allocationLeft() const { return m_sharedAllocationLeft ? *m_sharedAllocationLeft : m_allocationLeft; }
  // Namespace URIs by index, used to find the types of extension objects
  // outside namespace 0. Not owned; may be null.
  void setNamespaceUris(const std::vector<std::string>* uris) { m_namespaceUris = uris; }

  // Outputs must be initialised; on failure they hold what was decoded so far
  // and still only need their _Clear.
  OpcUa_StatusCode readBoolean(OpcUa_Boolean* v);
  OpcUa_StatusCode readSByte(OpcUa_SByte* v);
  OpcUa_StatusCode readByte(OpcUa_Byte* v);
  OpcUa_StatusCode readInt16(OpcUa_Int16* v);
  OpcUa_StatusCode readUInt16(OpcUa_UInt16* v);
  OpcUa_StatusCode readInt32(OpcUa_Int32* v);
  OpcUa_StatusCode readUInt32(OpcUa_UInt32* v);
  OpcUa_StatusCode readInt64(OpcUa_Int64* v);
  OpcUa_StatusCode readUInt64(OpcUa_UInt64* v);
  OpcUa_StatusCode readFloat(OpcUa_Float* v);
  OpcUa_StatusCode readDouble(OpcUa_Double* v);
  OpcUa_StatusCode readString(OpcUa_String* v);
  OpcUa_StatusCode readDateTime(OpcUa_DateTime* v);
  OpcUa_StatusCode readGuid(OpcUa_Guid* v);
  OpcUa_StatusCode readByteString(OpcUa_ByteString* v);
  OpcUa_StatusCode readNodeId(OpcUa_NodeId* v);
  OpcUa_StatusCode readExpandedNodeId(OpcUa_ExpandedNodeId* v);
  OpcUa_StatusCode readStatusCode(OpcUa_StatusCode* v);
  OpcUa_StatusCode readQualifiedName(OpcUa_QualifiedName* v);
  OpcUa_StatusCode readLocalizedText(OpcUa_LocalizedText* v);
  // Bodies of known types are decoded into their structure; others stay encoded.
  OpcUa_StatusCode readExtensionObject(OpcUa_ExtensionObject* v);
  OpcUa_StatusCode readDataValue(OpcUa_DataValue* v);
  OpcUa_StatusCode readVariant(OpcUa_Variant* v);
  OpcUa_StatusCode readDiagnosticInfo(OpcUa_DiagnosticInfo* v);

  OpcUa_StatusCode readBuiltIn(OpcUa_BuiltInType type, OpcUa_Void* value);
  // Allocates the block; *values is null for an empty or null array.
  OpcUa_StatusCode readArray(OpcUa_BuiltInType type, OpcUa_Void** values, OpcUa_Int32* count);
  OpcUa_StatusCode readEncodeable(const OpcUa_EncodeableType* type, OpcUa_Void* object);
  OpcUa_StatusCode readEncodeableArray(const OpcUa_EncodeableType* type, OpcUa_Void** objects, OpcUa_Int32* count);
  OpcUa_StatusCode readBytes(OpcUa_Void* data, std::size_t len);
  // A ReadRequest (object: an initialised OpcUa_ReadRequest), decoded as
  // readEncodeable decodes it. When *pooled comes back true, the strings of
  // its items (string node ids, index ranges, encoding names) live in the
  // block of NodesToRead, not in blocks of their own, and the request must
  // be cleared with ClearPooledReadRequest (never field by field): a large
  // Read costs two allocations instead of one per item. Items of other
  // shapes (Guid and opaque node ids) and input the general decoder would
  // refuse are decoded by the general decoder (*pooled false).
  OpcUa_StatusCode readReadRequest(OpcUa_Void* object, bool* pooled);

 private:
  OpcUa_StatusCode fail(OpcUa_StatusCode s);
  bool need(std::size_t n);
  // Takes n bytes from what the decoder may allocate; false (and the
  // decoder failed) when they are not there.
  bool charge(std::size_t n);
  bool chargeElements(std::size_t count, std::size_t size);
  OpcUa_StatusCode readCount(OpcUa_Int32* count, std::size_t minElementSize, OpcUa_Int32 limit);
  OpcUa_StatusCode readField(const OpcUa_FieldDescriptor& f, OpcUa_Byte* base);
  OpcUa_StatusCode readNodeIdBody(OpcUa_Byte encoding, OpcUa_NodeId* v);
  const OpcUa_EncodeableType* findType(const OpcUa_NodeId& encodingId) const;

  const OpcUa_Byte* m_data;
  std::size_t m_len;
  std::size_t m_pos = 0;
  EncodingLimits m_limits;
  OpcUa_StatusCode m_status = OpcUa_Good;
  OpcUa_UInt32 m_depth = 0;
  const std::vector<std::string>* m_namespaceUris = nullptr;
  std::size_t m_allocationLeft = 0;
  // A nested extension object body's decoder takes from its parent's.
  std::size_t* m_sharedAllocationLeft = nullptr;
  bool m_allocationRefused = false;
};

// Smallest number of bytes one value of a built-in type takes on the wire.
std::size_t MinEncodedSize(OpcUa_BuiltInType type);

// Clears a ReadRequest that Decoder::readReadRequest decoded pooled,
// leaving it initialised.
void ClearPooledReadRequest(OpcUa_Void* object);

}  // namespace UaStack
