#include "opcua/base/uabinarycodec.h"

UaBinaryDecoder::UaBinaryDecoder(const UaByteString& bytes)
    : m_copy(bytes), m_decoder(m_copy.data(), m_copy.length() < 0 ? 0 : static_cast<std::size_t>(m_copy.length())) {}

OpcUa_StatusCode UaBinaryDecoder::readString(const char*, UaString& value) {
  OpcUa_String s;
  OpcUa_String_Initialize(&s);
  OpcUa_StatusCode r = m_decoder.readString(&s);
  if (OpcUa_IsGood(r)) value.attach(&s);
  OpcUa_String_Clear(&s);
  return r;
}

OpcUa_StatusCode UaBinaryDecoder::readStringArray(const char*, UaStringArray& values) {
  void* block = nullptr;
  OpcUa_Int32 n = 0;
  OpcUa_StatusCode r = m_decoder.readArray(OpcUaType_String, &block, &n);
  if (OpcUa_IsBad(r)) {
    OpcUa_BuiltIn_FreeArray(OpcUaType_String, block, n);
    return r;
  }
  values.attach(n, static_cast<OpcUa_String*>(block));
  return r;
}

OpcUa_StatusCode UaBinaryDecoder::readUInt32(const char*, OpcUa_UInt32& value) { return m_decoder.readUInt32(&value); }
OpcUa_StatusCode UaBinaryDecoder::readInt32(const char*, OpcUa_Int32& value) { return m_decoder.readInt32(&value); }

OpcUa_StatusCode UaBinaryDecoder::readVariant(const char*, UaVariant& value) {
  OpcUa_Variant v;
  OpcUa_Variant_Initialize(&v);
  OpcUa_StatusCode r = m_decoder.readVariant(&v);
  if (OpcUa_IsGood(r)) value.attach(&v);
  OpcUa_Variant_Clear(&v);
  return r;
}

OpcUa_StatusCode UaBinaryDecoder::readNodeId(const char*, UaNodeId& value) {
  OpcUa_NodeId n;
  OpcUa_NodeId_Initialize(&n);
  OpcUa_StatusCode r = m_decoder.readNodeId(&n);
  if (OpcUa_IsGood(r)) value.attach(&n);
  OpcUa_NodeId_Clear(&n);
  return r;
}

OpcUa_StatusCode UaBinaryEncoder::writeString(const char*, const UaString& value) {
  return m_encoder.writeString(*value.toOpcUaString());
}
OpcUa_StatusCode UaBinaryEncoder::writeStringArray(const char*, const UaStringArray& values) {
  return m_encoder.writeArray(OpcUaType_String, values.data(), static_cast<OpcUa_Int32>(values.length()));
}
OpcUa_StatusCode UaBinaryEncoder::writeUInt32(const char*, OpcUa_UInt32 value) { return m_encoder.writeUInt32(value); }
OpcUa_StatusCode UaBinaryEncoder::writeInt32(const char*, OpcUa_Int32 value) { return m_encoder.writeInt32(value); }
OpcUa_StatusCode UaBinaryEncoder::writeVariant(const char*, const UaVariant& value) {
  return m_encoder.writeVariant(*value.toOpcUaVariant());
}
OpcUa_StatusCode UaBinaryEncoder::writeNodeId(const char*, const UaNodeId& value) {
  return m_encoder.writeNodeId(*value.toOpcUaNodeId());
}
