// Binary encoding of values for code that stores or exchanges them outside
// service messages (configuration blobs, namespace tables read from devices).
#pragma once

#include <vector>

#include "opcua/base/uavariant.h"
#include "opcua/stack/opcua_binarycodec.h"

class UaBinaryDecoder {
 public:
  UaBinaryDecoder(const OpcUa_Byte* data, OpcUa_UInt32 length) : m_decoder(data, length) {}
  explicit UaBinaryDecoder(const UaByteString& bytes);

  // The field names are for diagnostics only (the binary form has none).
  OpcUa_StatusCode readString(const char* fieldName, UaString& value);
  OpcUa_StatusCode readStringArray(const char* fieldName, UaStringArray& values);
  OpcUa_StatusCode readUInt32(const char* fieldName, OpcUa_UInt32& value);
  OpcUa_StatusCode readInt32(const char* fieldName, OpcUa_Int32& value);
  OpcUa_StatusCode readVariant(const char* fieldName, UaVariant& value);
  OpcUa_StatusCode readNodeId(const char* fieldName, UaNodeId& value);
  OpcUa_StatusCode status() const { return m_decoder.status(); }
  OpcUa_UInt32 remaining() const { return static_cast<OpcUa_UInt32>(m_decoder.remaining()); }

 private:
  UaByteString m_copy;  // keeps the bytes alive when built from a byte string
  UaStack::Decoder m_decoder;
};

class UaBinaryEncoder {
 public:
  UaBinaryEncoder() : m_encoder(m_bytes) {}
  OpcUa_StatusCode writeString(const char* fieldName, const UaString& value);
  OpcUa_StatusCode writeStringArray(const char* fieldName, const UaStringArray& values);
  OpcUa_StatusCode writeUInt32(const char* fieldName, OpcUa_UInt32 value);
  OpcUa_StatusCode writeInt32(const char* fieldName, OpcUa_Int32 value);
  OpcUa_StatusCode writeVariant(const char* fieldName, const UaVariant& value);
  OpcUa_StatusCode writeNodeId(const char* fieldName, const UaNodeId& value);
  UaByteString toByteString() const { return UaByteString(static_cast<int>(m_bytes.size()), m_bytes.data()); }

 private:
  std::vector<OpcUa_Byte> m_bytes;
  UaStack::Encoder m_encoder;
};
