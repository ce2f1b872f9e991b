// Node managers of user nodeset files: PLC bindings, value access through
// the devices of the nodeset, method calls on the thread pool.
#include "server/nodemanagers/ky_ua_nodeset_nm.h"

#include <pugixml.hpp>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/nodemanagers/ky_ua_nodeset_bindings.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/srv_trace.h"
#include "server/plc/handle_strategy.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_jobs.h"

namespace {

#define NS_TRACE_ERROR(...) SRV_TRACE(Errors, sError, __VA_ARGS__)
#define NS_TRACE_INFO(...) SRV_TRACE(Info, sInfo, __VA_ARGS__)
#define NS_TRACE_INOUT(...) SRV_TRACE(ProgramFlow, sInOut, __VA_ARGS__)

const UaNodeId kNodesetHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
const UaNodeId kHierarchical(OpcUaId_HierarchicalReferences, 0);
// Deeper type trees or instance declarations are taken for loops.
constexpr int kMaxDepth = 64;

CKyUaPlcItemDataNodeSetXml* boundItem(UaVariable* variable) {
  auto* item = variable ? dynamic_cast<CKyUaPlcItemDataNodeSetXml*>(variable->getUserData()) : nullptr;
  return item && item->m_pCommIf ? item : nullptr;
}

// Children of a type's instances whose values may come from the PLC too.
struct BoundChildren {
  OpcUa_UInt32 typeId;
  std::vector<const char*> names;
};
const BoundChildren kBoundChildren[] = {
    {OpcUaId_AnalogItemType, {"EURange", "InstrumentRange", "EngineeringUnits"}},
    {OpcUaId_AnalogUnitRangeType, {"EURange", "InstrumentRange"}},
    {OpcUaId_FiniteStateVariableType, {"EffectiveDisplayName", "Id", "Name", "Number"}},
    {OpcUaId_MultiStateValueDiscreteType, {"EnumValues", "ValueAsText"}},
};

}  // namespace

// ---------------------------------------------------------------- creator
CKyUaNodeManagerNodeSetXmlCreator::CKyUaNodeManagerNodeSetXmlCreator(_tagTRefCounter* nodesetConfiguration,
                                                                     bool createInverseTypeReferences,
                                                                     std::shared_ptr<IKyUaNodesetAlarms> alarms)
    : m_pNodesetConfiguration(nodesetConfiguration),
      m_createInverseTypeReferences(createInverseTypeReferences),
      m_alarms(std::move(alarms)) {
  if (m_pNodesetConfiguration) m_pNodesetConfiguration->AddRef();
}

CKyUaNodeManagerNodeSetXmlCreator::~CKyUaNodeManagerNodeSetXmlCreator() {
  if (m_pNodesetConfiguration) m_pNodesetConfiguration->Release();
}

NodeManagerNodeSetXml* CKyUaNodeManagerNodeSetXmlCreator::createNodeManager(const UaString& namespaceUri) {
  return new CKyUaNodeManagerNodeSetXml(namespaceUri, m_createInverseTypeReferences, m_alarms);
}

// ---------------------------------------------------------------- node manager
CKyUaNodeManagerNodeSetXml::CKyUaNodeManagerNodeSetXml(const UaString& namespaceUri, bool createInverseTypeReferences,
                                                       std::shared_ptr<IKyUaNodesetAlarms> alarms)
    : NodeManagerNodeSetXml(namespaceUri, 10007),
      m_createInverseTypeReferences(createInverseTypeReferences),
      m_alarms(std::move(alarms)) {}

CKyUaNodeManagerNodeSetXml::~CKyUaNodeManagerNodeSetXml() {
  // Nodes (and the bindings that point at the interfaces) go first.
  if (getServerManager()) shutDown();
  std::lock_guard<std::mutex> g(m_devicesLock);
  for (auto& [id, commIf] : m_devices) delete commIf;
  m_devices.clear();
}

UaStatus CKyUaNodeManagerNodeSetXml::startUp(ServerManager* pServerManager) {
  return NodeManagerBase::startUp(pServerManager);
}

CKyUaPlcCommIf* CKyUaNodeManagerNodeSetXml::FindKpwDevice(const std::string& deviceId) {
  std::lock_guard<std::mutex> g(m_devicesLock);
  CKyUaPlcCommIf*& entry = m_devices[deviceId];
  if (entry) return entry;
  UaString xml;
  if (!nodesetExtension(UaString("Quivane"), xml)) return nullptr;
  pugi::xml_document doc;
  if (!doc.load_string(xml.toUtf8())) return nullptr;
  pugi::xml_node devices = doc.document_element().child("KpwDevices");
  for (pugi::xml_node d = devices.child("KpwDevice"); d; d = d.next_sibling("KpwDevice")) {
    if (deviceId != d.attribute("Id").value()) continue;
    VrlNetId netId{};
    uint16_t port = 0;
    int32_t timeout = 5000;
    // An entry without "Id" matches only the empty identifier; its address is not used then.
    if (d.attribute("Id")) {
      if (VrlNetIdFromString(d.attribute("NetId").value(), netId)) {
        port = static_cast<uint16_t>(d.attribute("Port").as_uint(0));
        if (pugi::xml_attribute t = d.attribute("Timeout")) timeout = t.as_int(5000);
      } else {
        netId = VrlNetId{};
      }
    }
    auto* device = new CKpwDeviceWrapper(0x10000, 100);
    device->AddRef();
    device->Connect(netId, port, timeout);  // a failed connect is retried by the requests
    entry = new CKyUaPlcCommIf_ByHnd(device, 0x10000, 100);
    device->Release();  // the interface holds its own reference
    return entry;
  }
  return nullptr;
}

bool CKyUaNodeManagerNodeSetXml::SetKpwDeviceInUserData(UserDataBase* userData) {
  auto* item = dynamic_cast<CKyUaPlcItemDataNodeSetXml*>(userData);
  if (!item) {
    NS_TRACE_ERROR("Error setting KPW Device for node extension: UserData was unset.");
    return false;
  }
  CKyUaPlcCommIf* commIf = FindKpwDevice(item->m_deviceId);
  if (!commIf) {
    NS_TRACE_ERROR("Error setting KPW Device for node extension: Device with ID=%s does not exist.",
                   item->m_deviceId.c_str());
    return false;
  }
  item->m_pCommIf = commIf;
  item->m_deviceId.clear();
  return true;
}

void CKyUaNodeManagerNodeSetXml::bindVariable(UaVariable* variable) {
  if (variable->getUserData() && SetKpwDeviceInUserData(variable->getUserData()))
    variable->setValueHandling(UaVariable_Value_Cache);
}

void CKyUaNodeManagerNodeSetXml::variableCreated(UaVariable* pNewNode, UaBase::Variable&) {
  if (!pNewNode) return;
  bindVariable(pNewNode);
  const UaNodeId type = pNewNode->typeDefinitionId();
  for (const BoundChildren& b : kBoundChildren) {
    if (type != UaNodeId(b.typeId, 0)) continue;
    for (const UaReference& r : pNewNode->forwardReferences()) {
      auto* child = dynamic_cast<UaVariable*>(findNode(r.targetNodeId()));
      if (!child) continue;
      UaString name(child->browseName().name());
      for (const char* wanted : b.names)
        if (name == UaString(wanted) && child->getUserData()) bindVariable(child);
    }
  }
}

void CKyUaNodeManagerNodeSetXml::objectCreated(UaObject* pNewNode, UaBase::Object&) {
  if (pNewNode) m_createdObjects.push_back(pNewNode);
}

void CKyUaNodeManagerNodeSetXml::allNodesAndReferencesCreated() {
  registerEventTypes(UaNodeId(OpcUaId_BaseEventType, 0));
  bindDeferredMethodJobs();
  if (m_createInverseTypeReferences) {
    UaMutexLocker lock(getSharedMutex());
    std::vector<UaNode*> nodes;
    forEachNode([&nodes](UaNode* n) {
      if (n->nodeClass() == OpcUa_NodeClass_Object || n->nodeClass() == OpcUa_NodeClass_Variable) nodes.push_back(n);
    });
    for (UaNode* n : nodes) {
      UaNodeId type = n->typeDefinitionId();
      if (type.isNull() || type.namespaceIndex() == 0) continue;
      if (addUaReference(n->nodeId(), type, kHasTypeDefinition).isBad())
        NS_TRACE_ERROR("Error: Failed to add inverse HasTypeDefinition reference for node '%s'",
                       n->nodeId().toXmlString().toUtf8());
    }
  }
  // Condition objects become run-time alarms that PLC code fires.
  NodeManagerRoot* root = getServerManager() ? getServerManager()->getNodeManagerRoot() : nullptr;
  if (!root) return;
  for (UaObject* o : m_createdObjects) {
    if (!root->isSubtypeOf(o->typeDefinitionId(), UaNodeId(OpcUaId_ConditionType, 0))) continue;
    if (m_alarms)
      m_alarms->AddRuntimeAlarm(getServerManager(), o);
    else
      NS_TRACE_ERROR("The condition object %s stays a plain object: no run-time alarms in this server",
                     o->nodeId().toXmlString().toUtf8());
  }
}

void CKyUaNodeManagerNodeSetXml::bindDeferredMethodJobs() {
  UaMutexLocker lock(getSharedMutex());
  std::vector<UaNode*> methods;
  forEachNode([&methods](UaNode* n) {
    if (n->nodeClass() == OpcUa_NodeClass_Method) methods.push_back(n);
  });
  for (UaNode* m : methods) {
    auto* binding = dynamic_cast<CKyUaPlcMethodDataNodeSetXml*>(m->getUserData());
    if (!binding) continue;
    CKyUaPlcCommIf* commIf = FindKpwDevice(binding->m_deviceId);
    if (!commIf) {
      NS_TRACE_ERROR("Error setting KPW Device for method extension: Device with ID=%s does not exist.",
                     binding->m_deviceId.c_str());
      continue;
    }
    binding->m_deviceId.clear();
    binding->m_pCommIf = commIf;
    if (binding->m_pJob) binding->m_pJob->SetKpwDevice(commIf->getDevice());
  }
}

UaStatus CKyUaNodeManagerNodeSetXml::registerEventTypes(const UaNodeId& typeId) {
  return registerEventTypes(typeId, 0);
}

UaStatus CKyUaNodeManagerNodeSetXml::registerEventTypes(const UaNodeId& typeId, int depth) {
  NodeManagerRoot* root = getServerManager() ? getServerManager()->getNodeManagerRoot() : nullptr;
  if (!root || depth > kMaxDepth) return OpcUa_BadInternalError;
  UaNode* type = root->findNode(typeId);
  if (!type) return OpcUa_BadNodeIdUnknown;
  for (const UaReference& r : type->forwardReferences()) {
    if (r.referenceTypeId() != kNodesetHasSubtype) continue;
    const UaNodeId subtype = r.targetNodeId();
    if (subtype.namespaceIndex() == getNameSpaceIndex()) {
      const bool eventData = m_alarms && m_alarms->RegisterEventType(subtype);
      EventManagerBase::registerEventType(typeId, subtype);
      if (eventData) {
        std::list<UaString> path;
        registerEventFields(subtype, subtype, path);
      }
    }
    registerEventTypes(subtype, depth + 1);  // a failing subtree does not stop the others
  }
  return OpcUa_Good;
}

// Every instance declaration below the event type, at any depth, is a field.
void CKyUaNodeManagerNodeSetXml::registerEventFields(const UaNodeId& eventTypeId, const UaNodeId& nodeId,
                                                     std::list<UaString>& path) {
  NodeManagerRoot* root = getServerManager() ? getServerManager()->getNodeManagerRoot() : nullptr;
  UaNode* node = root ? root->findNode(nodeId) : nullptr;
  if (!node || path.size() >= static_cast<std::size_t>(kMaxDepth)) return;
  for (const UaReference& r : node->forwardReferences()) {
    // Subtypes are types of their own, not fields of this one.
    if (r.referenceTypeId() == kNodesetHasSubtype || !UaIsReferenceSubtype(r.referenceTypeId(), kHierarchical))
      continue;
    UaNode* target = root->findNode(r.targetNodeId());
    if (!target) continue;
    path.push_back(UaString(target->browseName().name()));
    m_alarms->AddEventField(eventTypeId, path);
    std::list<UaString> copy = path;
    registerEventFields(eventTypeId, target->nodeId(), copy);
    path.pop_back();
  }
}

UaStatus CKyUaNodeManagerNodeSetXml::readValues(const UaPointerArray<UaVariable>& variables,
                                                UaObjectArray<UaDataValue>& values) {
  NS_TRACE_INOUT("--> CKyUaNodeManagerNodeSetXml::readValues");
  values.create(variables.length());
  std::map<CKyUaPlcCommIf*, std::vector<OpcUa_UInt32>> groups;
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i)
    if (CKyUaPlcItemDataNodeSetXml* item = boundItem(variables[i])) groups[item->m_pCommIf].push_back(i);
  for (auto& [commIf, positions] : groups) {
    UaPointerArray<UaVariable> group;
    group.create(static_cast<OpcUa_UInt32>(positions.size()));
    for (std::size_t k = 0; k < positions.size(); ++k) group[static_cast<OpcUa_UInt32>(k)] = variables[positions[k]];
    UaObjectArray<UaDataValue> read;
    UaStatus s = commIf->readValues(group, read, false);
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (s.isBad())
        values[positions[k]].setStatusCode(s.statusCode());
      else if (k < read.length())
        values[positions[k]] = read[static_cast<OpcUa_UInt32>(k)];
    }
  }
  NS_TRACE_INOUT("<-- CKyUaNodeManagerNodeSetXml::readValues [s=0x%08x]", 0u);
  return OpcUa_Good;
}

UaStatus CKyUaNodeManagerNodeSetXml::writeValues(const UaPointerArray<UaVariable>& variables,
                                                 const UaPointerArray<OpcUa_DataValue>& values,
                                                 UaStatusCodeArray& statusCodes) {
  NS_TRACE_INOUT("--> CKyUaNodeManagerNodeSetXml::writeValues");
  statusCodes.create(variables.length());
  std::map<CKyUaPlcCommIf*, std::vector<OpcUa_UInt32>> groups;
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i) {
    statusCodes[i] = OpcUa_Good;
    if (CKyUaPlcItemDataNodeSetXml* item = boundItem(variables[i])) groups[item->m_pCommIf].push_back(i);
  }
  for (auto& [commIf, positions] : groups) {
    const auto n = static_cast<OpcUa_UInt32>(positions.size());
    UaPointerArray<UaVariable> group;
    UaPointerArray<OpcUa_DataValue> groupValues;
    UaPointerArray<UaNumericRange> ranges;  // no index ranges
    group.create(n);
    groupValues.create(n);
    ranges.create(n);
    for (OpcUa_UInt32 k = 0; k < n; ++k) {
      group[k] = variables[positions[k]];
      groupValues[k] = positions[k] < values.length() ? values[positions[k]] : nullptr;
    }
    UaStatusCodeArray results;
    UaStatus s = commIf->writeValues(group, groupValues, ranges, results);
    for (OpcUa_UInt32 k = 0; k < n; ++k)
      statusCodes[positions[k]] =
          s.isBad() ? s.statusCode() : (k < results.length() ? results[k] : OpcUa_BadInternalError);
  }
  NS_TRACE_INOUT("<-- CKyUaNodeManagerNodeSetXml::writeValues [s=0x%08x]", 0u);
  return OpcUa_Good;
}

MethodHandle* CKyUaNodeManagerNodeSetXml::getMethodHandle(Session* session, const UaNodeId& objectNodeId,
                                                          const UaNodeId& methodNodeId, UaStatus& result) {
  UaMutexLocker lock(getSharedMutex());
  // An object of this namespace, else the trigger node of a run-time alarm
  // registered under the id.
  UaNode* object = objectNodeId.namespaceIndex() == getNameSpaceIndex() ? findNode(objectNodeId) : nullptr;
  UaNode* trigger = nullptr;
  if (!object && m_alarms) object = trigger = m_alarms->TriggerNode(objectNodeId);
  struct TriggerRelease {
    UaNode* node;
    ~TriggerRelease() {
      if (node) node->releaseReference();
    }
  } triggerRelease{trigger};
  UaNode* method = methodNodeId.namespaceIndex() == getNameSpaceIndex() ? findNode(methodNodeId) : nullptr;
  auto* uaObject = dynamic_cast<UaObject*>(object);

  // Variant 1: an object with user data of its own.
  if (uaObject && method && method->nodeClass() == OpcUa_NodeClass_Method && object->getUserData()) {
    result = validateMethodCallPermissions(session, object, method);
    if (result.isBad()) {
      NS_TRACE_ERROR(
          "CKyUaNodeManagerNodeSetXml::getMethodHandle: variant1 permissions failed objectId=%s methodId=%s "
          "status=0x%08x",
          objectNodeId.toXmlString().toUtf8(), methodNodeId.toXmlString().toUtf8(), result.statusCode());
      return nullptr;
    }
    auto* handle = new MethodHandleUaNode;
    handle->setUaNodes(uaObject, static_cast<UaMethod*>(method));
    handle->setMethodManager(this);
    return handle;
  }
  // Variant 2: the platform's handle for a method of the object.
  if (MethodHandle* handle = NodeManagerBase::getMethodHandle(session, objectNodeId, methodNodeId, result)) {
    handle->setMethodManager(this);
    return handle;
  }
  // Variant 3: a method declared in another namespace (the condition methods
  // of namespace 0, for example) called on an object of this namespace.
  NodeManagerRoot* root = getServerManager() ? getServerManager()->getNodeManagerRoot() : nullptr;
  UaNode* declared = nullptr;
  if (root) {
    NodeManager* owner = root->getNodeManagerByNamespace(methodNodeId.namespaceIndex());
    if (NodeManagerUaNode* ua = owner ? owner->getNodeManagerUaNode() : nullptr) declared = ua->findNode(methodNodeId);
  }
  if (uaObject && declared && declared->nodeClass() == OpcUa_NodeClass_Method) {
    UaStatus permitted = validateMethodCallPermissions(session, object, declared);
    if (permitted.isBad()) {
      result = permitted;
      NS_TRACE_ERROR(
          "CKyUaNodeManagerNodeSetXml::getMethodHandle: variant3 permissions failed objectId=%s methodId=%s "
          "status=0x%08x",
          objectNodeId.toXmlString().toUtf8(), methodNodeId.toXmlString().toUtf8(), result.statusCode());
      return nullptr;
    }
    auto* generic = new UaMethodGeneric(UaString(declared->browseName().name()), methodNodeId, UaString("placeholder"));
    auto* handle = new MethodHandleUaNode;
    handle->setUaNodes(uaObject, generic);
    generic->releaseReference();
    handle->setMethodManager(this);
    result = OpcUa_Good;
    return handle;
  }
  if (!result.isBad()) result = OpcUa_BadUnexpectedError;
  return nullptr;
}

UaStatus CKyUaNodeManagerNodeSetXml::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                               OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                               const UaVariantArray& inputArguments) {
  auto* command = new CKyUaNodesetCallCommand;
  command->AddRef();
  command->SetAlarms(m_alarms);
  UaStatus status = command->SetContext(pCallback, serviceContext, callbackHandle, pMethodHandle, inputArguments);
  if (status.isBad()) {
    command->Disarm();
    command->Release();
    return OpcUa_BadInternalError;
  }
  if (CThreadPool::getInstance().QueueCommand(command) != 0) {
    // The call is answered by this status alone, not also by the command's release.
    command->Disarm();
    status = OpcUa_BadInternalError;
  } else {
    status = OpcUa_Good;
  }
  command->Release();
  return status;
}

// ---------------------------------------------------------------- call command
CKyUaNodesetCallCommand::~CKyUaNodesetCallCommand() {
  bool pending;
  {
    std::lock_guard<std::mutex> g(m_lock);
    pending = m_pCallback != nullptr;
  }
  if (pending) FinishCall(UaStatus(OpcUa_BadInternalError));
  if (m_pMethodHandle) m_pMethodHandle->releaseReference();
}

UaStatus CKyUaNodesetCallCommand::SetContext(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                             OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                             const UaVariantArray& inputArguments) {
  if (!pCallback || !pMethodHandle) return OpcUa_BadInvalidArgument;
  std::lock_guard<std::mutex> g(m_lock);
  if (m_pMethodHandle && m_pMethodHandle != pMethodHandle) return OpcUa_BadInvalidState;
  if (!m_pMethodHandle) {
    pMethodHandle->addReference();
    m_pMethodHandle = pMethodHandle;
  }
  m_pCallback = pCallback;
  m_serviceContext = serviceContext;
  m_callbackHandle = callbackHandle;
  m_inputArguments = inputArguments;
  return OpcUa_Good;
}

void CKyUaNodesetCallCommand::Disarm() {
  std::lock_guard<std::mutex> g(m_lock);
  m_pCallback = nullptr;
}

void CKyUaNodesetCallCommand::Execute() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pCallback) {
      NS_TRACE_ERROR("CKyUaNodesetCallCommand: Callback not initialized, can't send response!");
      return;
    }
  }
  if (!m_pMethodHandle || m_pMethodHandle->getHandleImplementation() != MethodHandle::UA_NODE) {
    NS_TRACE_ERROR("CKyUaNodesetCallCommand: MethodHandle not initialized");
    FinishCall(UaStatus(OpcUa_BadInternalError));
    return;
  }
  auto* handle = static_cast<MethodHandleUaNode*>(m_pMethodHandle);
  UaMethod* method = handle->pUaMethod();
  if (!method) {
    NS_TRACE_ERROR("CKyUaNodesetCallCommand: pMethod not initialized");
    FinishCall(UaStatus(OpcUa_BadInternalError));
    return;
  }
  // A method bound to a PLC job.
  auto* binding = dynamic_cast<CKyUaPlcMethodDataNodeSetXml*>(method->getUserData());
  if (binding && binding->m_pJob) {
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    results.create(m_inputArguments.length());
    diagnostics.create(m_inputArguments.length());
    UaVariantArray outputs;
    UaStatus status = binding->m_pJob->DoJob(m_inputArguments, results, diagnostics, outputs, 0xFFFFFFFF);
    FinishCall(results, diagnostics, outputs, status);
    return;
  }
  // A condition method on a run-time alarm object goes to the alarm's PLC callback.
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  UaStatus status;
  UaObject* object = handle->pUaObject();
  if (m_alarms && object &&
      m_alarms->CallAlarmMethod(object, UaString(method->browseName().name()), m_inputArguments, results, diagnostics,
                                status)) {
    UaVariantArray outputs;
    FinishCall(results, diagnostics, outputs, status);
    return;
  }
  NS_TRACE_ERROR("CKyUaNodesetCallCommand::Execute: no dispatch branch matched");
  FinishCall(UaStatus(OpcUa_BadInternalError));
}

UaStatus CKyUaNodesetCallCommand::FinishCall(const UaStatus& status) {
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  UaVariantArray outputs;
  return FinishCall(results, diagnostics, outputs, status);
}

UaStatus CKyUaNodesetCallCommand::FinishCall(UaStatusCodeArray& inputArgumentResults,
                                             UaDiagnosticInfos& inputArgumentDiagnostics,
                                             UaVariantArray& outputArguments, const UaStatus& status) {
  MethodManagerCallback* callback;
  OpcUa_UInt32 handle;
  {
    // Taken under the lock: a call is answered at most once.
    std::lock_guard<std::mutex> g(m_lock);
    callback = m_pCallback;
    handle = m_callbackHandle;
    m_pCallback = nullptr;
  }
  if (!callback) {
    NS_TRACE_ERROR("CKyUaNodesetCallCommand::FinishCall: callback is null or already finished");
    return OpcUa_BadInvalidState;
  }
  UaStatus result =
      callback->finishCall(handle, inputArgumentResults, inputArgumentDiagnostics, outputArguments, status);
  if (result.isBad()) NS_TRACE_ERROR("CKyUaNodesetCallCommand::finishCall failed: 0x%08X", result.statusCode());
  return result;
}
