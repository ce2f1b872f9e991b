// The standard condition methods the server runs itself: Enable, Disable,
// AddComment, Acknowledge and Confirm on condition objects (called with the
// method ids of the standard types) and ConditionRefresh(2).
#include "eventdispatcher_internal.h"
#include "opcua/server/opcua_conditiontypes.h"
#include "opcua/server/servermanager.h"

namespace {

bool isConditionMethod(const UaNodeId& methodId) {
  if (methodId.namespaceIndex() != 0 || methodId.identifierType() != OpcUa_IdentifierType_Numeric) return false;
  switch (methodId.identifierNumeric()) {
    case OpcUaId_ConditionType_Enable:
    case OpcUaId_ConditionType_Disable:
    case OpcUaId_ConditionType_AddComment:
    case OpcUaId_AcknowledgeableConditionType_Acknowledge:
    case OpcUaId_AcknowledgeableConditionType_Confirm:
    case OpcUaId_ConditionType_ConditionRefresh:
    case OpcUaId_ConditionType_ConditionRefresh2: return true;
    default: return false;
  }
}

class ConditionMethods : public MethodManager {
 public:
  struct Handle : public MethodHandle {
    ServerManager* server = nullptr;
    OpcUa_UInt32 method = 0;
    OpcUa::ConditionType* condition = nullptr;  // one reference (null for the refresh)

   protected:
    ~Handle() override {
      if (condition) condition->releaseReference();
    }
  };

  static ConditionMethods& instance() {
    static ConditionMethods methods;
    return methods;
  }

  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext& context, OpcUa_UInt32 callbackHandle,
                     MethodHandle* methodHandle, const UaVariantArray& in) override {
    auto* h = static_cast<Handle*>(methodHandle);
    UaVariantArray out;
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = call(*h, context, in, results);
    return callback->finishCall(callbackHandle, results, diagnostics, out, status);
  }

 private:
  static UaStatus checkArguments(const UaVariantArray& in, const std::vector<OpcUa_BuiltInType>& types,
                                 UaStatusCodeArray& results) {
    if (in.length() < types.size()) return OpcUa_BadArgumentsMissing;
    if (in.length() > types.size()) return OpcUa_BadTooManyArguments;
    UaStatus status;
    results.create(in.length());
    for (OpcUa_UInt32 i = 0; i < in.length(); ++i) {
      if (in[i].ArrayType != OpcUa_VariantArrayType_Scalar || in[i].Datatype != types[i]) {
        results[i] = OpcUa_BadTypeMismatch;
        status = OpcUa_BadInvalidArgument;
      }
    }
    if (status.isGood()) results.clear();
    return status;
  }

  static UaStatus call(Handle& h, const ServiceContext& context, const UaVariantArray& in, UaStatusCodeArray& results) {
    UaStatus status;
    switch (h.method) {
      case OpcUaId_ConditionType_ConditionRefresh:
      case OpcUaId_ConditionType_ConditionRefresh2: {
        const bool two = h.method == OpcUaId_ConditionType_ConditionRefresh2;
        status = checkArguments(in,
                                two ? std::vector<OpcUa_BuiltInType>{OpcUaType_UInt32, OpcUaType_UInt32}
                                    : std::vector<OpcUa_BuiltInType>{OpcUaType_UInt32},
                                results);
        if (status.isBad()) return status;
        UaServerEvents::Dispatcher* d = h.server->eventDispatcher();
        if (!d) return OpcUa_BadInvalidState;
        return d->refresh(context.pSession(), in[0].Value.UInt32, two ? in[1].Value.UInt32 : 0);
      }
      case OpcUaId_ConditionType_Enable:
        status = checkArguments(in, {}, results);
        return status.isBad() ? status : h.condition->Enable(context);
      case OpcUaId_ConditionType_Disable:
        status = checkArguments(in, {}, results);
        return status.isBad() ? status : h.condition->Disable(context);
      default: break;
    }
    status = checkArguments(in, {OpcUaType_ByteString, OpcUaType_LocalizedText}, results);
    if (status.isBad()) return status;
    UaByteString eventId(in[0].Value.ByteString);
    UaLocalizedText comment(*in[1].Value.LocalizedText);
    if (h.method == OpcUaId_ConditionType_AddComment) return h.condition->AddComment(context, eventId, comment);
    auto* ack = dynamic_cast<OpcUa::AcknowledgeableConditionType*>(h.condition);
    if (!ack) return OpcUa_BadMethodInvalid;
    return h.method == OpcUaId_AcknowledgeableConditionType_Acknowledge ? ack->Acknowledge(context, eventId, comment)
                                                                        : ack->Confirm(context, eventId, comment);
  }
};

}  // namespace

MethodHandle* ServerManager::getConditionMethodHandle(Session* session, const UaNodeId& objectId,
                                                      const UaNodeId& methodId, UaStatus& result) {
  if (!isConditionMethod(methodId)) return nullptr;
  const OpcUa_UInt32 method = methodId.identifierNumeric();
  const bool refresh =
      method == OpcUaId_ConditionType_ConditionRefresh || method == OpcUaId_ConditionType_ConditionRefresh2;
  if (refresh) {
    // Called on the ConditionType (or, by some clients, on the Server object).
    if (objectId != UaNodeId(OpcUaId_ConditionType, 0) && objectId != UaNodeId(OpcUaId_Server, 0)) {
      result = OpcUa_BadMethodInvalid;
      return nullptr;
    }
    auto* h = new ConditionMethods::Handle;
    h->server = this;
    h->method = method;
    h->setMethodManager(&ConditionMethods::instance());
    result = OpcUa_Good;
    return h;
  }
  NodeManager* nm = m_root->getNodeManagerByNamespace(objectId.namespaceIndex());
  NodeManagerUaNode* store = nm ? nm->getNodeManagerUaNode() : nullptr;
  UaNode* object = store ? store->getNode(objectId) : nullptr;
  auto* condition = dynamic_cast<OpcUa::ConditionType*>(object);
  if (!condition) {
    // Not one of ours: the object's node manager decides (for instance a
    // condition of a user nodeset with its own methods).
    if (object) object->releaseReference();
    return nullptr;
  }
  UaNode* methodNode = m_root->getNode(methodId);
  result = store->validateMethodCallPermissions(session, object, methodNode);
  if (methodNode) methodNode->releaseReference();
  if (result.isBad()) {
    object->releaseReference();
    return nullptr;
  }
  auto* h = new ConditionMethods::Handle;
  h->server = this;
  h->method = method;
  h->condition = condition;  // takes the reference of getNode
  h->setMethodManager(&ConditionMethods::instance());
  return h;
}
