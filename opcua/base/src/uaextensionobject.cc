#include "opcua/base/uaextensionobject.h"

#include <cstring>
#include <vector>

#include "opcua/base/uavariant.h"
#include "opcua/stack/opcua_binarycodec.h"

UaExtensionObject::UaExtensionObject() { OpcUa_ExtensionObject_Initialize(&m_value); }
UaExtensionObject::UaExtensionObject(const OpcUa_ExtensionObject& other) {
  OpcUa_ExtensionObject_Initialize(&m_value);
  OpcUa_ExtensionObject_CopyTo(&other, &m_value);
}
UaExtensionObject::UaExtensionObject(const UaExtensionObject& other) : UaExtensionObject(other.m_value) {}
UaExtensionObject::~UaExtensionObject() { OpcUa_ExtensionObject_Clear(&m_value); }
UaExtensionObject& UaExtensionObject::operator=(const UaExtensionObject& other) {
  if (this != &other) OpcUa_ExtensionObject_CopyTo(&other.m_value, &m_value);
  return *this;
}

namespace {
const char* uriOf(const OpcUa_ExpandedNodeId& id) {
  return OpcUa_String_IsNull(&id.NamespaceUri) ? nullptr : OpcUa_String_GetRawString(&id.NamespaceUri);
}
const OpcUa_EncodeableType* knownType(const OpcUa_ExtensionObject& e) {
  if (e.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject) return e.Body.EncodeableObject.Type;
  if (e.TypeId.NodeId.IdentifierType != OpcUa_IdentifierType_Numeric) return nullptr;
  // Namespace 0, or a namespace given by URI.
  if (e.TypeId.NodeId.NamespaceIndex != 0 && !uriOf(e.TypeId)) return nullptr;
  return OpcUa_EncodeableTypeTable_FindByEncodingId(uriOf(e.TypeId), e.TypeId.NodeId.Identifier.Numeric);
}
}  // namespace

UaNodeId UaExtensionObject::dataTypeId() const {
  const OpcUa_EncodeableType* t = knownType(m_value);
  if (!t) return UaNodeId();
  return UaNodeId(t->TypeId, t->NamespaceUri ? m_value.TypeId.NodeId.NamespaceIndex : 0);
}

const void* UaExtensionObject::object(const OpcUa_EncodeableType* type) const {
  if (!type) return nullptr;
  if (m_value.Encoding == OpcUa_ExtensionObjectEncoding_Binary && knownType(m_value) == type)
    const_cast<UaExtensionObject*>(this)->changeEncoding(EncodeableObject);
  if (m_value.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && m_value.Body.EncodeableObject.Type == type)
    return m_value.Body.EncodeableObject.Object;
  return nullptr;
}

UaByteString UaExtensionObject::binaryBody() const {
  if (m_value.Encoding != OpcUa_ExtensionObjectEncoding_Binary) return UaByteString();
  return UaByteString(m_value.Body.Binary);
}

OpcUa_StatusCode UaExtensionObject::changeEncoding(ExtensionObjectEncoding target) {
  if (static_cast<int>(m_value.Encoding) == static_cast<int>(target)) return OpcUa_Good;
  if (target == EncodeableObject && m_value.Encoding == OpcUa_ExtensionObjectEncoding_Binary) {
    const OpcUa_EncodeableType* type = knownType(m_value);
    if (!type) return OpcUa_BadDataTypeIdUnknown;
    void* obj = OpcUa_EncodeableObject_Create(type);
    if (!obj) return OpcUa_BadOutOfMemory;
    const OpcUa_ByteString& b = m_value.Body.Binary;
    UaStack::Decoder dec(b.Data, b.Data && b.Length > 0 ? static_cast<std::size_t>(b.Length) : 0);
    OpcUa_StatusCode s = dec.readEncodeable(type, obj);
    if (OpcUa_IsBad(s) || dec.remaining() != 0) {
      OpcUa_EncodeableObject_Delete(type, obj);
      return OpcUa_BadDecodingError;
    }
    OpcUa_ByteString_Clear(&m_value.Body.Binary);
    m_value.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    m_value.Body.EncodeableObject.Type = type;
    m_value.Body.EncodeableObject.Object = obj;
    return OpcUa_Good;
  }
  if (target == Binary && m_value.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject) {
    const OpcUa_EncodeableType* type = m_value.Body.EncodeableObject.Type;
    std::vector<OpcUa_Byte> body;
    UaStack::Encoder enc(body);
    OpcUa_StatusCode s = enc.writeEncodeable(type, m_value.Body.EncodeableObject.Object);
    if (OpcUa_IsBad(s)) return s;
    OpcUa_EncodeableObject_Delete(type, m_value.Body.EncodeableObject.Object);
    m_value.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    OpcUa_ByteString_Initialize(&m_value.Body.Binary);
    OpcUa_ByteString_SetCopy(&m_value.Body.Binary, body.data(), static_cast<OpcUa_Int32>(body.size()));
    m_value.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    m_value.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    m_value.BodySize = static_cast<OpcUa_Int32>(body.size());
    return OpcUa_Good;
  }
  return OpcUa_BadNotSupported;
}

OpcUa_StatusCode UaExtensionObject::setEncodeableObject(const OpcUa_EncodeableType* type, const void* object) {
  void* obj = nullptr;
  OpcUa_StatusCode s = OpcUa_ExtensionObject_CreateFromType(&m_value, type, &obj);
  if (OpcUa_IsBad(s)) return s;
  return object ? OpcUa_EncodeableObject_CopyTo(type, object, obj) : OpcUa_Good;
}

void UaExtensionObject::setBinary(const UaNodeId& encodingId, const UaByteString& body) {
  OpcUa_ExtensionObject_Clear(&m_value);
  encodingId.copyTo(&m_value.TypeId.NodeId);
  m_value.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
  OpcUa_ByteString_Initialize(&m_value.Body.Binary);
  body.copyTo(&m_value.Body.Binary);
  m_value.BodySize = body.length() < 0 ? 0 : body.length();
}

void UaExtensionObject::clear() { OpcUa_ExtensionObject_Clear(&m_value); }
void UaExtensionObject::copyTo(OpcUa_ExtensionObject* target) const {
  if (target) OpcUa_ExtensionObject_CopyTo(&m_value, target);
}
void UaExtensionObject::attach(OpcUa_ExtensionObject* source) {
  OpcUa_ExtensionObject_Clear(&m_value);
  if (!source) return;
  m_value = *source;
  OpcUa_ExtensionObject_Initialize(source);
}
void UaExtensionObject::detach(OpcUa_ExtensionObject* target) {
  if (!target) {
    clear();
    return;
  }
  OpcUa_ExtensionObject_Clear(target);
  *target = m_value;
  OpcUa_ExtensionObject_Initialize(&m_value);
}

// ---------------------------------------------------------------- UaRange
bool UaRange::fromExtensionObject(const UaExtensionObject& e) {
  auto* r = static_cast<const OpcUa_Range*>(e.object(&OpcUa_Range_EncodeableType));
  if (!r) return false;
  m_low = r->Low;
  m_high = r->High;
  return true;
}
bool UaRange::fromVariant(const UaVariant& v) {
  UaExtensionObject e;
  return OpcUa_IsGood(v.toExtensionObject(e)) && fromExtensionObject(e);
}
void UaRange::toExtensionObject(UaExtensionObject& e) const {
  OpcUa_Range r{m_low, m_high};
  e.setEncodeableObject(&OpcUa_Range_EncodeableType, &r);
}
void UaRange::toVariant(UaVariant& v) const {
  UaExtensionObject e;
  toExtensionObject(e);
  v.setExtensionObject(e, true);
}

// ---------------------------------------------------------------- UaEUInformation
namespace {
struct Unit {
  const char* code;
  const char* symbol;
  const char* name;
};
// Common units of UNECE Recommendation 20 (symbol as display name).
const Unit kUnits[] = {
    {"CEL",
     "\xC2\xB0"
     "C",
     "degree Celsius"},
    {"FAH",
     "\xC2\xB0"
     "F",
     "degree Fahrenheit"},
    {"KEL", "K", "kelvin"},
    {"MTR", "m", "metre"},
    {"MMT", "mm", "millimetre"},
    {"CMT", "cm", "centimetre"},
    {"KMT", "km", "kilometre"},
    {"4H", "\xC2\xB5m", "micrometre"},
    {"SEC", "s", "second"},
    {"C26", "ms", "millisecond"},
    {"MIN", "min", "minute"},
    {"HUR", "h", "hour"},
    {"DAY", "d", "day"},
    {"KGM", "kg", "kilogram"},
    {"GRM", "g", "gram"},
    {"TNE", "t", "tonne"},
    {"LTR", "l", "litre"},
    {"MLT", "ml", "millilitre"},
    {"MTQ", "m\xC2\xB3", "cubic metre"},
    {"MTK", "m\xC2\xB2", "square metre"},
    {"MQH", "m\xC2\xB3/h", "cubic metre per hour"},
    {"L2", "l/min", "litre per minute"},
    {"PAL", "Pa", "pascal"},
    {"KPA", "kPa", "kilopascal"},
    {"MPA", "MPa", "megapascal"},
    {"BAR", "bar", "bar"},
    {"MBR", "mbar", "millibar"},
    {"A97", "hPa", "hectopascal"},
    {"NEW", "N", "newton"},
    {"NU", "N\xC2\xB7m", "newton metre"},
    {"WTT", "W", "watt"},
    {"KWT", "kW", "kilowatt"},
    {"MAW", "MW", "megawatt"},
    {"JOU", "J", "joule"},
    {"KWH", "kW\xC2\xB7h", "kilowatt hour"},
    {"AMP", "A", "ampere"},
    {"4K", "mA", "milliampere"},
    {"VLT", "V", "volt"},
    {"2Z", "mV", "millivolt"},
    {"KVT", "kV", "kilovolt"},
    {"OHM", "\xCE\xA9", "ohm"},
    {"HTZ", "Hz", "hertz"},
    {"KHZ", "kHz", "kilohertz"},
    {"P1", "%", "percent"},
    {"MTS", "m/s", "metre per second"},
    {"KMH", "km/h", "kilometre per hour"},
    {"RPM", "r/min", "revolutions per minute"},
    {"LUX", "lx", "lux"},
    {"DD", "\xC2\xB0", "degree [unit of angle]"},
    {"C81", "rad", "radian"},
    {"KGS", "kg/s", "kilogram per second"},
    {"KMQ", "kg/m\xC2\xB3", "kilogram per cubic metre"},
    {"59", "ppm", "part per million"},
};
}  // namespace

OpcUa_Int32 UaEUInformation::unitIdFromCode(const char* code) {
  OpcUa_Int32 id = 0;
  for (const char* c = code; c && *c; ++c) id = (id << 8) | static_cast<unsigned char>(*c);
  return id;
}

UaEUInformation::UaEUInformation() = default;
UaEUInformation::UaEUInformation(const UaString& namespaceUri, OpcUa_Int32 unitId, const UaLocalizedText& displayName,
                                 const UaLocalizedText& description)
    : m_namespaceUri(namespaceUri), m_unitId(unitId), m_displayName(displayName), m_description(description) {}
UaEUInformation::UaEUInformation(OpcUa_Int32 unitId) : m_namespaceUri(kUneceNamespace), m_unitId(unitId) {
  for (const Unit& u : kUnits) {
    if (unitIdFromCode(u.code) == unitId) {
      m_displayName = UaLocalizedText("en", u.symbol);
      m_description = UaLocalizedText("en", u.name);
      return;
    }
  }
  m_displayName = UaLocalizedText("", "");
  m_description = UaLocalizedText("", "");
}
UaEUInformation::UaEUInformation(const OpcUa_EUInformation& o)
    : m_namespaceUri(&o.NamespaceUri), m_unitId(o.UnitId), m_displayName(o.DisplayName), m_description(o.Description) {}

bool UaEUInformation::fromExtensionObject(const UaExtensionObject& e) {
  auto* eu = static_cast<const OpcUa_EUInformation*>(e.object(&OpcUa_EUInformation_EncodeableType));
  if (!eu) return false;
  *this = UaEUInformation(*eu);
  return true;
}
bool UaEUInformation::fromVariant(const UaVariant& v) {
  UaExtensionObject e;
  return OpcUa_IsGood(v.toExtensionObject(e)) && fromExtensionObject(e);
}
void UaEUInformation::copyTo(OpcUa_EUInformation* t) const {
  m_namespaceUri.copyTo(&t->NamespaceUri);
  t->UnitId = m_unitId;
  m_displayName.copyTo(&t->DisplayName);
  m_description.copyTo(&t->Description);
}
void UaEUInformation::toExtensionObject(UaExtensionObject& e) const {
  OpcUa_EUInformation eu;
  OpcUa_EUInformation_Initialize(&eu);
  copyTo(&eu);
  e.setEncodeableObject(&OpcUa_EUInformation_EncodeableType, &eu);
  OpcUa_EUInformation_Clear(&eu);
}
void UaEUInformation::toVariant(UaVariant& v) const {
  UaExtensionObject e;
  toExtensionObject(e);
  v.setExtensionObject(e, true);
}

// ---------------------------------------------------------------- UaTimeZoneDataType
bool UaTimeZoneDataType::fromExtensionObject(const UaExtensionObject& e) {
  auto* tz = static_cast<const OpcUa_TimeZoneDataType*>(e.object(&OpcUa_TimeZoneDataType_EncodeableType));
  if (!tz) return false;
  m_offset = tz->Offset;
  m_daylight = tz->DaylightSavingInOffset;
  return true;
}
bool UaTimeZoneDataType::fromVariant(const UaVariant& v) {
  UaExtensionObject e;
  return OpcUa_IsGood(v.toExtensionObject(e)) && fromExtensionObject(e);
}
void UaTimeZoneDataType::toExtensionObject(UaExtensionObject& e) const {
  OpcUa_TimeZoneDataType tz;
  OpcUa_TimeZoneDataType_Initialize(&tz);
  tz.Offset = m_offset;
  tz.DaylightSavingInOffset = m_daylight;
  e.setEncodeableObject(&OpcUa_TimeZoneDataType_EncodeableType, &tz);
}
void UaTimeZoneDataType::toVariant(UaVariant& v) const {
  UaExtensionObject e;
  toExtensionObject(e);
  v.setExtensionObject(e, true);
}
