// A value with its status and time stamps.
#pragma once

#include "opcua/base/uavariant.h"

class UaDataValue {
 public:
  UaDataValue();
  UaDataValue(const OpcUa_DataValue& other);  // NOLINT
  UaDataValue(const UaDataValue& other);
  UaDataValue(UaDataValue&& other) noexcept;
  UaDataValue(const UaVariant& value, OpcUa_StatusCode status, const UaDateTime& sourceTime,
              const UaDateTime& serverTime);
  ~UaDataValue();
  UaDataValue& operator=(const UaDataValue& other);
  UaDataValue& operator=(UaDataValue&& other) noexcept;
  UaDataValue& operator=(const OpcUa_DataValue& other);

  // Sets all parts; with detach the variant's content is moved in (it is left empty).
  void setDataValue(UaVariant& value, OpcUa_Boolean detach, OpcUa_StatusCode status, const OpcUa_DateTime& sourceTime,
                    const OpcUa_DateTime& serverTime);
  void setDataValue(const UaVariant& value, OpcUa_StatusCode status, const OpcUa_DateTime& sourceTime,
                    const OpcUa_DateTime& serverTime);
  void setValue(const UaVariant& value) { value.copyTo(&m_value.Value); }
  void setValue(UaVariant& value, OpcUa_Boolean detach);
  void setStatusCode(OpcUa_StatusCode s) { m_value.StatusCode = s; }
  void setSourceTimestamp(const OpcUa_DateTime& t) { m_value.SourceTimestamp = t; }
  void setServerTimestamp(const OpcUa_DateTime& t) { m_value.ServerTimestamp = t; }
  void setSourcePicoseconds(OpcUa_UInt16 p) { m_value.SourcePicoseconds = p; }
  void setServerPicoseconds(OpcUa_UInt16 p) { m_value.ServerPicoseconds = p; }

  const OpcUa_Variant* value() const { return &m_value.Value; }
  UaVariant variant() const { return UaVariant(m_value.Value); }
  OpcUa_StatusCode statusCode() const { return m_value.StatusCode; }
  UaDateTime sourceTimestamp() const { return UaDateTime(m_value.SourceTimestamp); }
  UaDateTime serverTimestamp() const { return UaDateTime(m_value.ServerTimestamp); }
  OpcUa_UInt16 sourcePicoseconds() const { return m_value.SourcePicoseconds; }
  OpcUa_UInt16 serverPicoseconds() const { return m_value.ServerPicoseconds; }
  bool isNull() const { return m_value.Value.Datatype == OpcUaType_Null; }
  void clear() { OpcUa_DataValue_Clear(&m_value); }

  operator const OpcUa_DataValue*() const { return &m_value; }
  const OpcUa_DataValue* toOpcUaDataValue() const { return &m_value; }
  void copyTo(OpcUa_DataValue* target) const;
  void attach(OpcUa_DataValue* source);
  void attach(const OpcUa_DataValue* source);
  void detach(OpcUa_DataValue* target);

  bool operator==(const UaDataValue& o) const { return compare(m_value, o.m_value, true); }
  bool operator!=(const UaDataValue& o) const { return !(*this == o); }

  // True when both have the same value and status code; with
  // withTimestamps the time stamps and picoseconds must also be equal.
  static bool compare(const OpcUa_DataValue& a, const OpcUa_DataValue& b, bool withTimestamps = false);
  // Absolute deadband between the last reported value and a new one: exceeded
  // is true when the status differs, the shape or type differs, or any
  // numeric element moved by more than deadband. Non-numeric values give
  // BadDeadbandFilterInvalid (and exceeded true when they differ).
  static OpcUa_StatusCode checkDeadbandExceeded(const OpcUa_DataValue& last, const OpcUa_DataValue& current,
                                                OpcUa_Double deadband, OpcUa_Boolean& exceeded);

 private:
  OpcUa_DataValue m_value;
};
