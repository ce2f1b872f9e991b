// C++ module objects and their interface objects.
#include "server/nodemanagers/ky_ua_cpp_module.h"

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_method_call.h"
#include "server/plc/type_namespaces.h"

namespace {

const UaNodeId kOrganizes(OpcUaId_Organizes, 0);
const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
constexpr OpcUa_UInt32 kTypesFolderId = 64;

// The shared type namespace of the running server (null without one).
CKyUaPlcTypesNodeManager* GlobalTypes() {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  if (!root || !root->getServerManager()) return nullptr;
  return TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), root->getServerManager());
}

// An object type below BaseObjectType, organized from the types folder.
UaGenericObjectType* CreateObjectType(CKyUaPlcTypesNodeManager* types, OpcUa_UInt32 id, const char* name,
                                      const char* description, UaTypeCleanupFunction cleanup) {
  const OpcUa_UInt16 ns = types->getNameSpaceIndex();
  auto* type = new UaGenericObjectType(UaNodeId(id, ns), UaQualifiedName(UaString(name), ns),
                                       UaLocalizedText(UaString(""), UaString(name)),
                                       UaLocalizedText(UaString(""), UaString(description)), OpcUa_False, cleanup);
  if (types->addNodeAndReference(UaNodeId(kTypesFolderId, ns), type, kOrganizes).isBad()) {
    // No types folder: the type still stands, without the folder's reference.
    if (types->addUaNode(type).isBad()) {
      type->releaseReference();
      return nullptr;
    }
  }
  types->addUaReference(UaNodeId(OpcUaId_BaseObjectType, 0), type->nodeId(), kHasSubtype);
  return type;
}

UaString IdText(const UaNodeId& id, const char* separator, const std::string& name) {
  return UaString((std::string(id.toString().toUtf8()) + separator + name).c_str());
}

}  // namespace

// ---------------------------------------------------------------- CppObjectType
bool CKyUaCppObjectType::s_typeNodesCreated = false;
UaNodeId CKyUaCppObjectType::s_TypeId;
UaFolder* CKyUaCppObjectType::s_pFolderDA = nullptr;
UaFolder* CKyUaCppObjectType::s_pFolderIFs = nullptr;
UaFolder* CKyUaCppObjectType::s_pFolderProperties = nullptr;

void CKyUaCppObjectType::createTypes() {
  if (s_typeNodesCreated) return;
  s_typeNodesCreated = true;
  CKyUaPlcTypesNodeManager* types = GlobalTypes();
  if (!types) return;
  UaGenericObjectType* type = CreateObjectType(types, kTypeId, "CppObjectType", "Instance of a c++ module class",
                                               &CKyUaCppObjectType::clearStaticMembers);
  if (!type) return;
  s_TypeId = type->nodeId();
  const OpcUa_UInt16 ns = types->getNameSpaceIndex();
  struct Declaration {
    OpcUa_UInt32 id;
    const char* name;
    UaFolder** folder;
  };
  for (const Declaration& d : {Declaration{kFolderDataAreasId, "DataAreas", &s_pFolderDA},
                               Declaration{kFolderInterfacesId, "Interfaces", &s_pFolderIFs},
                               Declaration{kFolderPropertiesId, "Properties", &s_pFolderProperties}}) {
    auto* folder = new UaFolder(UaString(d.name), UaNodeId(d.id, ns), UaString(""));
    folder->setBrowseName(UaQualifiedName(UaString(d.name), ns));
    if (types->addNodeAndReference(s_TypeId, folder, kHasComponent).isBad()) {
      folder->releaseReference();
      continue;
    }
    *d.folder = folder;
  }
}

void CKyUaCppObjectType::clearStaticMembers() {
  s_typeNodesCreated = false;
  s_TypeId = UaNodeId();
  s_pFolderDA = nullptr;
  s_pFolderIFs = nullptr;
  s_pFolderProperties = nullptr;
}

CKyUaCppObjectType::CKyUaCppObjectType(CKpwDeviceWrapper* device, IJqmSymbol* moduleSymbol,
                                       CJqmSymNameBuilder& nameBuilder, const UaNodeId& nodeId,
                                       const UaString& browseName, OpcUa_UInt16 namespaceIndex,
                                       CKyUaPlcTypeManager* typeManager, NodeManagerBase* nodeManager,
                                       ServerManager* serverManager, UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectType(nodeId, browseName, namespaceIndex,
                            nodeManager ? nodeManager->getNodeManagerConfig() : nullptr, sharedMutex),
      m_pKpwDevice(device),
      m_pTypeManager(typeManager),
      m_pServerManager(serverManager),
      m_pNodeManager(nodeManager) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
  createTypes();
  m_pFolderDA = AddFolder(s_pFolderDA, "#DataTypes");
  m_pFolderIFs = AddFolder(s_pFolderIFs, "#Interfaces");
  m_pFolderProperties = AddFolder(s_pFolderProperties, "#Properties");
  if (!moduleSymbol) return;

  // Interfaces with remotely callable methods.
  for (long index = 0;; ++index) {
    IJqmSymbol* itf = nullptr;
    if (QvAtlCom::FAILED(moduleSymbol->GetInterface(index, &itf)) || !itf) break;
    char name[512];
    size_t length = sizeof(name) - 1;
    if (QvAtlCom::FAILED(itf->GetName(name, length))) {
      itf->Release();
      continue;
    }
    bool pushed = QvAtlCom::SUCCEEDED(nameBuilder.PushSymbol(itf));
    CKyUaCppInterfaceType* object = nullptr;
    for (long m = 0;; ++m) {
      IJqmMethod* method = nullptr;
      if (QvAtlCom::FAILED(itf->GetMethod(&method, m)) || !method) break;
      if (method->IsRpcEnabled()) {
        if (!object) object = AddInterface(UaString(name), std::string(static_cast<char*>(nameBuilder)));
        if (object) object->AddMethod(method);
      }
      method->Release();
    }
    if (pushed) nameBuilder.PopSymbol();
    itf->Release();
  }
  AddProperties(moduleSymbol);
}

CKyUaCppObjectType::~CKyUaCppObjectType() {
  if (m_pKpwDevice) m_pKpwDevice->Release();
}

UaNodeId CKyUaCppObjectType::typeDefinitionId() const { return s_typeNodesCreated ? s_TypeId : UaNodeId(); }

UaFolder* CKyUaCppObjectType::AddFolder(UaFolder* declaration, const char* suffix) {
  UaQualifiedName name = declaration ? declaration->browseName() : UaQualifiedName(UaString(suffix + 1), 0);
  auto* folder = new UaFolder(UaString(name.name()), UaNodeId(IdText(nodeId(), "", suffix), nodeId().namespaceIndex()),
                              UaString(""), getSharedMutex());
  folder->setBrowseName(name);
  // addChildNode takes the new node's reference, also when it fails.
  if (OpcUa::addChildNode(getNodeManagerConfig(), this, folder, kHasComponent).isBad()) return nullptr;
  return folder;
}

UaFolder* CKyUaCppObjectType::AddDataArea(const UaString& name) {
  if (!m_pFolderDA) return nullptr;
  auto* folder = new UaFolder(name, UaNodeId(IdText(nodeId(), ".", name.toStdString()), nodeId().namespaceIndex()),
                              UaString(""), getSharedMutex());
  if (OpcUa::addChildNode(getNodeManagerConfig(), m_pFolderDA, folder, kOrganizes).isBad()) return nullptr;
  return folder;
}

CKyUaCppInterfaceType* CKyUaCppObjectType::AddInterface(const UaString& name, const std::string& path) {
  if (!m_pFolderIFs) return nullptr;
  auto* object = new CKyUaCppInterfaceType(
      m_pKpwDevice, UaNodeId(IdText(nodeId(), ".", name.toStdString()), nodeId().namespaceIndex()), name, path,
      nodeId().namespaceIndex(), m_pTypeManager, m_pNodeManager, m_pServerManager, getSharedMutex());
  if (OpcUa::addChildNode(getNodeManagerConfig(), m_pFolderIFs, object, kOrganizes).isBad()) return nullptr;
  return object;
}

void CKyUaCppObjectType::AddProperties(IJqmSymbol* moduleSymbol) {
  IJqmProperties* properties = nullptr;
  if (QvAtlCom::FAILED(moduleSymbol->GetProperties(&properties)) || !properties) return;
  for (int index = 0; m_pFolderProperties; ++index) {
    std::string name, value;
    if (QvAtlCom::FAILED(properties->GetProperty(index, name, value))) break;
    UaNodeId id(IdText(m_pFolderProperties->nodeId(), "#", name), nodeId().namespaceIndex());
    auto* property = new OpcUa::PropertyType(id, UaString(name.c_str()), nodeId().namespaceIndex(),
                                             UaVariant(UaString(value.c_str())), OpcUa_AccessLevels_CurrentRead,
                                             getNodeManagerConfig(), getSharedMutex());
    property->setDataType(UaNodeId(OpcUaId_String, 0));
    std::string description;
    if (QvAtlCom::SUCCEEDED(properties->GetPropertyDescription(index, description)))
      property->setDescription(UaLocalizedText(UaString(""), UaString(description.c_str())));
    OpcUa::addChildNode(getNodeManagerConfig(), m_pFolderProperties, property, kOrganizes);
  }
  properties->Release();
}

// ---------------------------------------------------------------- CppInterfaceType
bool CKyUaCppInterfaceType::s_typeNodesCreated = false;
UaNodeId CKyUaCppInterfaceType::s_TypeId;

void CKyUaCppInterfaceType::createTypes() {
  if (s_typeNodesCreated) return;
  s_typeNodesCreated = true;
  CKyUaPlcTypesNodeManager* types = GlobalTypes();
  if (!types) return;
  UaGenericObjectType* type = CreateObjectType(types, kTypeId, "CppInterfaceType", "Interface of a Quivane C++ Module",
                                               &CKyUaCppInterfaceType::clearStaticMembers);
  if (type) s_TypeId = type->nodeId();
}

void CKyUaCppInterfaceType::clearStaticMembers() {
  s_typeNodesCreated = false;
  s_TypeId = UaNodeId();
}

CKyUaCppInterfaceType::CKyUaCppInterfaceType(CKpwDeviceWrapper* device, const UaNodeId& nodeId,
                                             const UaString& browseName, const std::string& path,
                                             OpcUa_UInt16 namespaceIndex, CKyUaPlcTypeManager* typeManager,
                                             NodeManagerBase* nodeManager, ServerManager* serverManager,
                                             UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectType(nodeId, browseName, namespaceIndex,
                            nodeManager ? nodeManager->getNodeManagerConfig() : nullptr, sharedMutex),
      m_pKpwDevice(device),
      m_path(path),
      m_pTypeManager(typeManager),
      m_pServerManager(serverManager),
      m_pNodeManager(nodeManager) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
  createTypes();
}

CKyUaCppInterfaceType::~CKyUaCppInterfaceType() {
  m_methods.Clear();
  if (m_pKpwDevice) m_pKpwDevice->Release();
}

UaNodeId CKyUaCppInterfaceType::typeDefinitionId() const { return s_typeNodesCreated ? s_TypeId : UaNodeId(); }

void CKyUaCppInterfaceType::AddMethod(IJqmMethod* method) {
  if (!method || !method->IsRpcEnabled()) return;
  UaMethodGeneric* node = nullptr;
  MethContext* context = nullptr;
  long result = ParseJqmMethod(method, m_path, m_pTypeManager, m_pNodeManager, m_pServerManager, &node, &context, 0);
  if (result != 0 || !node || !context) {
    if (node) node->releaseReference();
    if (context) context->Release();
    return;
  }
  // A method node whose id is taken (the same method path twice) is dropped.
  UaNodeId id = node->nodeId();
  if (OpcUa::addChildNode(getNodeManagerConfig(), this, node, kHasComponent).isGood()) m_methods.Add(id, context);
  context->Release();
}

UaStatus CKyUaCppInterfaceType::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                          OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                          const UaVariantArray& inputArguments) {
  return OpcUa::BaseObjectType::beginCall(pCallback, serviceContext, callbackHandle, pMethodHandle, inputArguments);
}

UaStatus CKyUaCppInterfaceType::call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle,
                                     const UaVariantArray& inputArguments, UaVariantArray& outputArguments,
                                     UaStatusCodeArray& inputArgumentResults,
                                     UaDiagnosticInfos& inputArgumentDiagnosticInfos) {
  UaMethod* method = nullptr;
  if (pMethodHandle && pMethodHandle->getHandleImplementation() == MethodHandle::UA_NODE)
    method = static_cast<MethodHandleUaNode*>(pMethodHandle)->pUaMethod();
  if (!method) return OpcUa_BadInvalidArgument;
  MethContext* context = m_methods.FindMethod(method->nodeId());
  if (!context)
    return OpcUa::BaseObjectType::call(serviceContext, pMethodHandle, inputArguments, outputArguments,
                                       inputArgumentResults, inputArgumentDiagnosticInfos);
  UaDiagnosticInfos diagnostics;
  UaStatus status =
      CallKpwMethod(m_pKpwDevice, context, inputArguments, outputArguments, inputArgumentResults, diagnostics, false);
  context->Release();
  return status;
}
