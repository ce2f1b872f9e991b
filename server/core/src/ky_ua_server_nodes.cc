#include "server/core/ky_ua_server_nodes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "neighbours_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/opcua_instancenodes.h"
#include "opcua/server/servermanager.h"
#include "opcua/types/uagenericvalues.h"
#include "runtime_link_internal.h"
#include "server/base/ky_ua_server_notify.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/platform_settings.h"
#include "server_nodes_internal.h"

using QvPlatform::kTraceError;
using QvPlatform::Trace;

namespace {

constexpr OpcUa_UInt32 kHardwarePlatformTypeId = 1411;
constexpr OpcUa_UInt16 kThisHardwarePlatform = 40;  // "QV/BSD"
constexpr uint16_t kSystemServicePort = 10000;
constexpr uint32_t kRouteIndexGroup = 0x323;
constexpr uint32_t kRouteBufferSize = 2048;
// The runtime answers an error after its last route; a runtime that never
// does is not asked beyond this many.
constexpr uint32_t kMaxRoutes = 0xFFFF;

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A zero-terminated text in a field of the given byte length.
std::string FieldText(const uint8_t* p, std::size_t length) {
  const void* nul = std::memchr(p, 0, length);
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - p) : length;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string NetIdText(const uint8_t* p) {
  VrlNetId id;
  std::memcpy(id.b, p, 6);
  return VrlNetIdToString(id).toStdString();
}

UaStructureField Field(const char* name, OpcUa_UInt32 builtInType) {
  UaStructureField f;
  f.setName(name);
  f.setDataTypeId(UaNodeId(builtInType, 0));
  f.setValueRank(-1);
  return f;
}

UaStructureDefinition Structure(const char* id, OpcUa_UInt16 ns, const UaString& uri) {
  UaStructureDefinition d;
  d.setName(id);
  d.setNamespace(uri);
  d.setDataTypeId(UaNodeId(UaString(id), ns));
  d.setBinaryEncodingId(UaNodeId(UaString("%1__DefaultBinary").arg(id), ns));
  d.setXmlEncodingId(UaNodeId(UaString("%1__DefaultXml").arg(id), ns));
  return d;
}

class ServerWideNodes {
 public:
  ServerWideNodes(ServerManager* serverManager, UaNode* vendorServerInfo)
      : m_ns1(serverManager ? serverManager->getNodeManagerNS1() : nullptr), m_vendorServerInfo(vendorServerInfo) {}

  // Creates a property below VendorServerInfo; the node comes back (not
  // referenced) through created when it was added.
  UaStatus AddProperty(const char* name, const UaVariant& value, const UaNodeId& dataType, const char* description,
                       const UaDataValue* dataValue = nullptr) {
    if (!m_ns1 || !m_vendorServerInfo) return OpcUa_BadNodeIdUnknown;
    UaNodeId id(UaString("Kyrmont.Quivane.UaServer.%1").arg(name), m_ns1->getNameSpaceIndex());
    auto* property = new OpcUa::PropertyType(id, name, 1, value, OpcUa_AccessLevels_CurrentRead, m_ns1);
    property->setDescription(UaLocalizedText("En", description));
    property->setDataType(dataType);
    if (value.isArray()) {
      UaUInt32Array dims;
      value.arrayDimensions(dims);
      property->setValueRank(1);
      property->setArrayDimensions(dims);
    } else {
      property->setValueRank(-1);
      property->setArrayDimensions(UaUInt32Array());
    }
    if (dataValue) property->setValue(nullptr, *dataValue, OpcUa_False);
    UaStatus s = m_ns1->addNodeAndReference(m_vendorServerInfo, property, UaNodeId(OpcUaId_HasProperty, 0));
    if (s.isBad()) property->releaseReference();
    return s;
  }

 private:
  NodeManagerBase* m_ns1;
  UaNode* m_vendorServerInfo;
};

// The routes of the local runtime, as KpwRouteInfo values.
UaVariant ReadRoutes(KyUaRuntimeLink& link, const UaStructureDefinition& routeType) {
  std::vector<KyUaRouteEntry> entries;
  std::vector<uint8_t> buffer(kRouteBufferSize);
  for (uint32_t i = 0; i < kMaxRoutes; ++i) {
    uint32_t read = 0;
    if (link.ReadEx(kRouteIndexGroup, i, kRouteBufferSize, buffer.data(), &read) != 0) break;
    if (!KyUaParseRouteRecord(buffer.data(), std::min<std::size_t>(read, buffer.size()), entries)) break;
  }
  UaExtensionObjectArray values;
  values.create(static_cast<OpcUa_UInt32>(entries.size()));
  OpcUa_UInt32 n = 0;
  for (const KyUaRouteEntry& e : entries) {
    UaGenericStructureValue v(routeType);
    bool complete = OpcUa_IsGood(v.setField("Name", UaVariant(UaString(e.name)))) &&
                    OpcUa_IsGood(v.setField("NetId", UaVariant(UaString(e.netId)))) &&
                    OpcUa_IsGood(v.setField("Address", UaVariant(UaString(e.address))));
    UaExtensionObject eo;
    v.toExtensionObject(eo);
    eo.copyTo(&values[n++]);
    if (!complete) break;
  }
  values.resize(n);
  UaVariant result;
  result.setExtensionObjectArray(values, true);
  return result;
}

}  // namespace

bool KyUaParseRouteRecord(const uint8_t* data, std::size_t length, std::vector<KyUaRouteEntry>& entries) {
  if (!data || length < 44) return false;
  uint32_t addressLength = GetU32(data + 32);
  uint32_t nameLength = GetU32(data + 36);
  uint32_t extraCount = GetU32(data + 40);
  std::size_t pos = 44;
  if (addressLength > length - pos || nameLength > length - pos - addressLength) return false;
  KyUaRouteEntry route;
  route.netId = NetIdText(data);
  route.address = FieldText(data + pos, addressLength);
  route.name = FieldText(data + pos + addressLength, nameLength);
  pos += addressLength + nameLength;
  entries.push_back(route);
  for (uint32_t k = 0; k < extraCount; ++k) {
    if (length - pos < 24) return false;
    uint32_t textLength = GetU32(data + pos + 20);
    if (textLength > length - pos - 24) return false;
    KyUaRouteEntry extra;
    extra.name =
        UaString("%1/%2").arg(UaString(route.name)).arg(UaString(FieldText(data + pos + 24, textLength))).toStdString();
    extra.netId = NetIdText(data + pos);
    entries.push_back(extra);
    pos += 24 + textLength;
  }
  return true;
}

UaNode* KyUaCreateServerWideNodes(ServerManager* serverManager) {
  const bool tofu = KyUaNeighbours::SecuIsInTofuMode();
  NodeManagerRoot* root = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  UaNode* vendorServerInfo = root ? root->getNode(UaNodeId(OpcUaId_Server_VendorServerInfo, 0)) : nullptr;
  ServerWideNodes nodes(serverManager, vendorServerInfo);
  NodeManagerUaNode* types = serverManager ? KyUaNeighbours::GlobalTypesNamespace(serverManager) : nullptr;
  const OpcUa_UInt16 typesNs = types ? types->getNameSpaceIndex() : 0;
  const UaString typesUri = types ? types->getNameSpaceUri() : UaString();

  UaStatus status = OpcUa_Good;
  if (!tofu) {
    UaEnumDefinition platform;
    platform.setName("HardwarePlatform");
    platform.setNamespace(typesUri);
    platform.setDataTypeId(UaNodeId(kHardwarePlatformTypeId, typesNs));
    static const struct {
      OpcUa_Int32 value;
      const char* name;
    } kPlatforms[] = {{0, "Unknown"},        {1, "Windows 32"},     {2, "Windows 64"},
                      {10, "WindowsCE x86"}, {11, "WindowsCE ARM"}, {30, "RW4417"},
                      {40, "QV/BSD"},        {50, "Linux amd64"},   {51, "Linux arm64"}};
    for (const auto& p : kPlatforms) platform.addChild(UaEnumValue(p.name, p.value));
    if (types) types->addEnumeratedType(platform);
    UaVariant value;
    value.setUInt16(kThisHardwarePlatform);
    status = nodes.AddProperty("HardwarePlatform", value, UaNodeId(kHardwarePlatformTypeId, typesNs),
                               "Hosting systems hardware platform");
  }
  if (!serverManager || !vendorServerInfo || !serverManager->getNodeManagerNS1() || status.statusCode() != OpcUa_Good)
    return vendorServerInfo;

  if (!tofu) {
    VrlAddr local = KyUaRuntimeLink::LocalVrlAddr();
    nodes.AddProperty("VrlNetId", UaVariant(VrlNetIdToString(local.netId)), UaNodeId(OpcUaId_String, 0),
                      "Local systems VrlNetId");

    UaStructureDefinition routeType = Structure("KpwRouteInfoStructureType", typesNs, typesUri);
    routeType.addChild(Field("Name", OpcUaId_String));
    routeType.addChild(Field("NetId", OpcUaId_String));
    routeType.addChild(Field("Address", OpcUaId_String));
    UaStatus s1 = types ? types->addStructuredType(routeType) : UaStatus(OpcUa_BadInvalidState);

    KyUaRuntimeLink link;
    link.Connect(VrlNetId{}, kSystemServicePort);
    if (!s1.isBad())
      nodes.AddProperty("KpwRoutes", ReadRoutes(link, routeType), routeType.dataTypeId(), "Local systems KpwRoutes");

    UaStructureDefinition versionType = Structure("QuivaneVersionType", typesNs, typesUri);
    versionType.addChild(Field("Version", OpcUaId_Byte));
    versionType.addChild(Field("Revision", OpcUaId_Byte));
    versionType.addChild(Field("Build", OpcUaId_Int16));
    UaStatus s2 = types ? types->addStructuredType(versionType) : UaStatus(OpcUa_BadInvalidState);
    UaStatus s3 = OpcUa_BadInvalidState;
    if (!s2.isBad()) {
      KpwVersion version{};
      // A runtime that cannot be reached or answers an error has no version to show.
      OpcUa_StatusCode valueStatus = link.ReadDeviceVersion(&version) < 0 ? OpcUa_BadDeviceFailure : OpcUa_Good;
      UaGenericStructureValue v(versionType);
      UaVariant field;
      field.setByte(version.version);
      if (OpcUa_IsGood(v.setField("Version", field))) {
        field.setByte(version.revision);
        if (OpcUa_IsGood(v.setField("Revision", field))) {
          field.setInt16(static_cast<OpcUa_Int16>(version.build));
          v.setField("Build", field);
        }
      }
      UaExtensionObject encoded;
      v.toExtensionObject(encoded);
      UaVariant variant(encoded);
      UaDateTime now = UaDateTime::now();
      UaDataValue dataValue(variant, valueStatus, now, now);
      s3 = nodes.AddProperty("QuivaneVersion", variant, versionType.dataTypeId(), "Local system Quivane version",
                             &dataValue);
    }
    link.Disconnect();
    if (s2.isBad() || s3.statusCode() != OpcUa_Good) return vendorServerInfo;
  }

  UaStatus buildId = nodes.AddProperty("BuildId", UaVariant(static_cast<OpcUa_UInt64>(KyUaBuildId())),
                                       UaNodeId(OpcUaId_UInt64, 0), "Content derived 64-bit build identifier");
  if (buildId.isBad()) Trace(kTraceError, "Failed to add BuildId property (0x%08x)", buildId.statusCode());
  CKyUaServerNotify::CallNotifyClients(OnStartupComplete);
  return vendorServerInfo;
}
