// Extension objects and the value classes of the standard structures the
// server uses directly (Range, EUInformation, TimeZoneDataType).
#pragma once

#include "opcua/base/uanodeid.h"
#include "opcua/stack/opcua_types.h"

class UaVariant;

class UaExtensionObject {
 public:
  enum ExtensionObjectEncoding {
    None = OpcUa_ExtensionObjectEncoding_None,
    Binary = OpcUa_ExtensionObjectEncoding_Binary,
    Xml = OpcUa_ExtensionObjectEncoding_Xml,
    EncodeableObject = OpcUa_ExtensionObjectEncoding_EncodeableObject
  };

  UaExtensionObject();
  UaExtensionObject(const OpcUa_ExtensionObject& other);  // NOLINT
  UaExtensionObject(const UaExtensionObject& other);
  ~UaExtensionObject();
  UaExtensionObject& operator=(const UaExtensionObject& other);
  bool operator==(const UaExtensionObject& o) const { return OpcUa_ExtensionObject_Compare(&m_value, &o.m_value) == 0; }
  bool operator!=(const UaExtensionObject& o) const { return !(*this == o); }

  ExtensionObjectEncoding encoding() const { return static_cast<ExtensionObjectEncoding>(m_value.Encoding); }
  // The type id as carried: an encoding id (Binary, Xml) or the binary encoding id of a decoded body.
  UaNodeId encodingTypeId() const { return UaNodeId(m_value.TypeId.NodeId); }
  // The data type of a body whose type is known to the process; null otherwise.
  UaNodeId dataTypeId() const;
  // The decoded body when it is of the given type (a binary body of that type is
  // decoded first); null otherwise. Owned by the extension object.
  const void* object(const OpcUa_EncodeableType* type) const;
  // Body of a binary extension object (null otherwise).
  UaByteString binaryBody() const;

  // Converts the body between its encoded form and its decoded structure.
  // Binary <-> EncodeableObject for types known to the process; a body of an
  // unknown type gives BadDataTypeIdUnknown, a body that does not decode
  // BadDecodingError.
  OpcUa_StatusCode changeEncoding(ExtensionObjectEncoding target);

  // Replaces the content with a copy of a structure of the given type.
  OpcUa_StatusCode setEncodeableObject(const OpcUa_EncodeableType* type, const void* object);
  // Replaces the content with an encoded body.
  void setBinary(const UaNodeId& encodingId, const UaByteString& body);
  void clear();

  operator const OpcUa_ExtensionObject*() const { return &m_value; }
  const OpcUa_ExtensionObject* toOpcUaExtensionObject() const { return &m_value; }
  void copyTo(OpcUa_ExtensionObject* target) const;
  void attach(OpcUa_ExtensionObject* source);
  void detach(OpcUa_ExtensionObject* target);

 private:
  mutable OpcUa_ExtensionObject m_value;
};

class UaRange {
 public:
  UaRange() = default;
  UaRange(OpcUa_Double low, OpcUa_Double high) : m_low(low), m_high(high) {}
  explicit UaRange(const OpcUa_Range& r) : m_low(r.Low), m_high(r.High) {}
  // From an extension object holding a Range; false when it does not.
  bool fromExtensionObject(const UaExtensionObject& e);
  bool fromVariant(const UaVariant& v);
  OpcUa_Double getLow() const { return m_low; }
  OpcUa_Double getHigh() const { return m_high; }
  void setLow(OpcUa_Double v) { m_low = v; }
  void setHigh(OpcUa_Double v) { m_high = v; }
  void setRange(OpcUa_Double low, OpcUa_Double high) {
    m_low = low;
    m_high = high;
  }
  void toExtensionObject(UaExtensionObject& e) const;
  void toVariant(UaVariant& v) const;
  void copyTo(OpcUa_Range* target) const {
    target->Low = m_low;
    target->High = m_high;
  }

 private:
  OpcUa_Double m_low = 0;
  OpcUa_Double m_high = 0;
};

class UaEUInformation {
 public:
  static constexpr const char* kUneceNamespace = "http://www.opcfoundation.org/UA/units/un/cefact";

  UaEUInformation();
  UaEUInformation(const UaString& namespaceUri, OpcUa_Int32 unitId, const UaLocalizedText& displayName,
                  const UaLocalizedText& description);
  // A unit of the UNECE table (CEFACT common code packed into an Int32, e.g.
  // "CEL" = 0x43454C): namespace, display name and description from the
  // platform's unit table; names empty for codes the table does not list.
  explicit UaEUInformation(OpcUa_Int32 unitId);
  explicit UaEUInformation(const OpcUa_EUInformation& other);

  bool fromExtensionObject(const UaExtensionObject& e);
  bool fromVariant(const UaVariant& v);
  // The packed unit id of a CEFACT common code ("CEL").
  static OpcUa_Int32 unitIdFromCode(const char* code);

  UaString getNamespaceUri() const { return m_namespaceUri; }
  OpcUa_Int32 getUnitId() const { return m_unitId; }
  UaLocalizedText getDisplayName() const { return m_displayName; }
  UaLocalizedText getDescription() const { return m_description; }
  void setNamespaceUri(const UaString& v) { m_namespaceUri = v; }
  void setUnitId(OpcUa_Int32 v) { m_unitId = v; }
  void setDisplayName(const UaLocalizedText& v) { m_displayName = v; }
  void setDescription(const UaLocalizedText& v) { m_description = v; }

  void toExtensionObject(UaExtensionObject& e) const;
  void toVariant(UaVariant& v) const;
  void copyTo(OpcUa_EUInformation* target) const;

 private:
  UaString m_namespaceUri;
  OpcUa_Int32 m_unitId = -1;
  UaLocalizedText m_displayName;
  UaLocalizedText m_description;
};

class UaTimeZoneDataType {
 public:
  UaTimeZoneDataType() = default;
  UaTimeZoneDataType(OpcUa_Int16 offset, OpcUa_Boolean daylightSavingInOffset)
      : m_offset(offset), m_daylight(daylightSavingInOffset) {}
  bool fromExtensionObject(const UaExtensionObject& e);
  bool fromVariant(const UaVariant& v);
  OpcUa_Int16 getOffset() const { return m_offset; }
  OpcUa_Boolean getDaylightSavingInOffset() const { return m_daylight; }
  void setOffset(OpcUa_Int16 v) { m_offset = v; }
  void setDaylightSavingInOffset(OpcUa_Boolean v) { m_daylight = v; }
  void toExtensionObject(UaExtensionObject& e) const;
  void toVariant(UaVariant& v) const;

 private:
  OpcUa_Int16 m_offset = 0;
  OpcUa_Boolean m_daylight = OpcUa_False;
};

#include "opcua/base/uaarraytemplates.h"

using UaReadValueIds = UaEncodeableArray<OpcUa_ReadValueId, &OpcUa_ReadValueId_EncodeableType>;
using UaWriteValues = UaEncodeableArray<OpcUa_WriteValue, &OpcUa_WriteValue_EncodeableType>;
using UaBrowseDescriptions = UaEncodeableArray<OpcUa_BrowseDescription, &OpcUa_BrowseDescription_EncodeableType>;
using UaReferenceDescriptions =
    UaEncodeableArray<OpcUa_ReferenceDescription, &OpcUa_ReferenceDescription_EncodeableType>;
using UaBrowseResults = UaEncodeableArray<OpcUa_BrowseResult, &OpcUa_BrowseResult_EncodeableType>;
