#include "opcua/base/uadatavalue.h"

#include <cmath>

UaDataValue::UaDataValue() { OpcUa_DataValue_Initialize(&m_value); }
UaDataValue::UaDataValue(const OpcUa_DataValue& other) {
  OpcUa_DataValue_Initialize(&m_value);
  OpcUa_DataValue_CopyTo(&other, &m_value);
}
UaDataValue::UaDataValue(const UaDataValue& other) : UaDataValue(other.m_value) {}
UaDataValue::UaDataValue(UaDataValue&& other) noexcept : m_value(other.m_value) {
  OpcUa_DataValue_Initialize(&other.m_value);
}
UaDataValue::UaDataValue(const UaVariant& value, OpcUa_StatusCode status, const UaDateTime& sourceTime,
                         const UaDateTime& serverTime) {
  OpcUa_DataValue_Initialize(&m_value);
  setDataValue(value, status, sourceTime, serverTime);
}
UaDataValue::~UaDataValue() { OpcUa_DataValue_Clear(&m_value); }
UaDataValue& UaDataValue::operator=(const UaDataValue& other) {
  if (this != &other) OpcUa_DataValue_CopyTo(&other.m_value, &m_value);
  return *this;
}
UaDataValue& UaDataValue::operator=(UaDataValue&& other) noexcept {
  if (this != &other) {
    OpcUa_DataValue_Clear(&m_value);
    m_value = other.m_value;
    OpcUa_DataValue_Initialize(&other.m_value);
  }
  return *this;
}
UaDataValue& UaDataValue::operator=(const OpcUa_DataValue& other) {
  if (&other != &m_value) OpcUa_DataValue_CopyTo(&other, &m_value);
  return *this;
}
void UaDataValue::setDataValue(UaVariant& value, OpcUa_Boolean detach, OpcUa_StatusCode status,
                               const OpcUa_DateTime& sourceTime, const OpcUa_DateTime& serverTime) {
  setValue(value, detach);
  m_value.StatusCode = status;
  m_value.SourceTimestamp = sourceTime;
  m_value.ServerTimestamp = serverTime;
  m_value.SourcePicoseconds = 0;
  m_value.ServerPicoseconds = 0;
}
void UaDataValue::setDataValue(const UaVariant& value, OpcUa_StatusCode status, const OpcUa_DateTime& sourceTime,
                               const OpcUa_DateTime& serverTime) {
  UaVariant copy(value);
  setDataValue(copy, OpcUa_True, status, sourceTime, serverTime);
}
void UaDataValue::setValue(UaVariant& value, OpcUa_Boolean detach) {
  if (detach)
    value.detach(&m_value.Value);
  else
    value.copyTo(&m_value.Value);
}
void UaDataValue::copyTo(OpcUa_DataValue* target) const {
  if (target) OpcUa_DataValue_CopyTo(&m_value, target);
}
void UaDataValue::attach(OpcUa_DataValue* source) {
  OpcUa_DataValue_Clear(&m_value);
  if (!source) return;
  m_value = *source;
  OpcUa_DataValue_Initialize(source);
}
void UaDataValue::attach(const OpcUa_DataValue* source) {
  OpcUa_DataValue_Clear(&m_value);
  if (source) OpcUa_DataValue_CopyTo(source, &m_value);
}
void UaDataValue::detach(OpcUa_DataValue* target) {
  if (!target) {
    clear();
    return;
  }
  OpcUa_DataValue_Clear(target);
  *target = m_value;
  OpcUa_DataValue_Initialize(&m_value);
}

bool UaDataValue::compare(const OpcUa_DataValue& a, const OpcUa_DataValue& b, bool withTimestamps) {
  if (a.StatusCode != b.StatusCode) return false;
  if (withTimestamps && (OpcUa_DateTime_Compare(&a.SourceTimestamp, &b.SourceTimestamp) != 0 ||
                         OpcUa_DateTime_Compare(&a.ServerTimestamp, &b.ServerTimestamp) != 0 ||
                         a.SourcePicoseconds != b.SourcePicoseconds || a.ServerPicoseconds != b.ServerPicoseconds))
    return false;
  return OpcUa_Variant_Compare(&a.Value, &b.Value) == 0;
}

OpcUa_StatusCode UaDataValue::checkDeadbandExceeded(const OpcUa_DataValue& last, const OpcUa_DataValue& current,
                                                    OpcUa_Double deadband, OpcUa_Boolean& exceeded) {
  exceeded = OpcUa_True;
  if (last.StatusCode != current.StatusCode) return OpcUa_Good;
  const OpcUa_Variant& a = last.Value;
  const OpcUa_Variant& b = current.Value;
  if (a.Datatype != b.Datatype || a.ArrayType != b.ArrayType) return OpcUa_Good;
  if (a.Datatype < OpcUaType_SByte || a.Datatype > OpcUaType_Double) {
    exceeded = OpcUa_Variant_Compare(&a, &b) != 0;
    return OpcUa_BadDeadbandFilterInvalid;
  }
  OpcUa_Int32 n = OpcUa_Variant_ElementCount(&a);
  if (n != OpcUa_Variant_ElementCount(&b)) return OpcUa_Good;
  UaVariant va(a), vb(b);
  UaDoubleArray da, db;
  if (va.isScalar()) {
    OpcUa_Double x = 0, y = 0;
    va.toDouble(x);
    vb.toDouble(y);
    exceeded = std::fabs(x - y) > deadband;
    return OpcUa_Good;
  }
  if (OpcUa_IsBad(va.toDoubleArray(da)) || OpcUa_IsBad(vb.toDoubleArray(db))) return OpcUa_Good;
  exceeded = OpcUa_False;
  for (OpcUa_UInt32 i = 0; i < da.length(); ++i)
    if (std::fabs(da[i] - db[i]) > deadband) exceeded = OpcUa_True;
  return OpcUa_Good;
}
