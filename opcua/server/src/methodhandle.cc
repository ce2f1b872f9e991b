// Method handles of UaNode objects and how a UaNode namespace finds the
// method a Call names.
#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/uanode.h"

// ---------------------------------------------------------------- MethodHandleUaNode
void MethodHandleUaNode::setUaNodes(UaObject* pUaObject, UaMethod* pUaMethod) {
  if (pUaObject) pUaObject->addReference();
  if (pUaMethod) pUaMethod->addReference();
  if (m_pUaObject) m_pUaObject->releaseReference();
  if (m_pUaMethod) m_pUaMethod->releaseReference();
  m_pUaObject = pUaObject;
  m_pUaMethod = pUaMethod;
}

MethodHandleUaNode::~MethodHandleUaNode() { setUaNodes(nullptr, nullptr); }

// ---------------------------------------------------------------- NodeManagerUaNode
namespace {

// The default access information of the namespace that serves the node (one
// reference for the caller; null when none).
NodeAccessInfo* namespaceDefaults(const UaNode* node) {
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  NodeManager* nm = root ? root->getNodeManagerByNamespace(node->nodeId().namespaceIndex()) : nullptr;
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  return ua ? ua->getDefaultPermissions() : nullptr;
}

UaStatus callPermission(Session* session, const UaNode* node) {
  NodeAccessInfo* defaults = namespaceDefaults(node);
  UaStatus s = node->isExecutable(session, defaults);
  if (defaults) defaults->releaseReference();
  return s;
}

// True when the object holds the method as a component (HasComponent or a subtype).
bool isComponentOf(const UaNode* object, const UaNodeId& methodId) {
  const UaNodeId hasComponent(OpcUaId_HasComponent, 0);
  for (const UaReference& r : object->forwardReferences())
    if (r.targetNodeId() == methodId && UaIsReferenceSubtype(r.referenceTypeId(), hasComponent)) return true;
  return false;
}

}  // namespace

UaStatus NodeManagerUaNode::validateMethodCallPermissions(Session* session, UaNode* pObject, UaNode* pMethod) const {
  if (!pObject || !pMethod) return OpcUa_BadInvalidArgument;
  if (pMethod->nodeClass() == OpcUa_NodeClass_Method && !static_cast<UaMethod*>(pMethod)->executable())
    return OpcUa_BadNotExecutable;
  UaStatus s = callPermission(session, pObject);
  if (s.isGood()) s = callPermission(session, pMethod);
  return s;
}

MethodHandle* NodeManagerUaNode::getMethodHandle(Session* session, const UaNodeId& objectNodeId,
                                                 const UaNodeId& methodNodeId, UaStatus& result) {
  if (objectNodeId.namespaceIndex() != getNameSpaceIndex()) {
    result = OpcUa_BadNodeIdUnknown;
    return nullptr;
  }
  UaNode* object = getNode(objectNodeId);
  if (!object) {
    result = OpcUa_BadNodeIdUnknown;
    return nullptr;
  }
  UaNode* method = nullptr;
  MethodHandleUaNode* handle = nullptr;
  if (object->nodeClass() != OpcUa_NodeClass_Object) {
    // Calls on object types are not offered.
    result = object->nodeClass() == OpcUa_NodeClass_ObjectType ? OpcUa_BadNotImplemented : OpcUa_BadNodeIdInvalid;
  } else if (!(method = getNode(methodNodeId)) || method->nodeClass() != OpcUa_NodeClass_Method ||
             !isComponentOf(object, methodNodeId)) {
    result = OpcUa_BadMethodInvalid;
  } else if ((result = validateMethodCallPermissions(session, object, method)).isGood()) {
    auto* uaObject = static_cast<UaObject*>(object);
    auto* uaMethod = static_cast<UaMethod*>(method);
    MethodManager* manager = uaObject->getMethodManager(uaMethod);
    if (!manager) {
      result = OpcUa_BadNotImplemented;
    } else {
      handle = new MethodHandleUaNode;
      handle->setUaNodes(uaObject, uaMethod);
      handle->setMethodManager(manager);
    }
  }
  if (method) method->releaseReference();
  object->releaseReference();
  return handle;
}
