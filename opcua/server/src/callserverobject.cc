// The methods of the Server object (ns=0;i=2253) that the server runs
// itself: GetMonitoredItems and RequestServerStateChange.
#include "opcua/server/servermanager.h"
#include "serverio_internal.h"

// Answers at once, on the calling thread. The handle carries the server.
class ServerObjectMethods : public MethodManager {
 public:
  struct Handle : public MethodHandleUaNode {
    ServerManager* server = nullptr;

   protected:
    ~Handle() override = default;
  };

  static ServerObjectMethods& instance() {
    static ServerObjectMethods methods;
    return methods;
  }

  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext& context, OpcUa_UInt32 callbackHandle,
                     MethodHandle* methodHandle, const UaVariantArray& in) override {
    auto* h = static_cast<Handle*>(methodHandle);
    UaVariantArray out;
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = OpcUa_BadMethodInvalid;
    OpcUa_UInt32 method = h->pUaMethod() ? h->pUaMethod()->nodeId().identifierNumeric() : 0;
    if (method == OpcUaId_Server_GetMonitoredItems) {
      status = checkArguments(in, {OpcUaType_UInt32}, results);
      if (status.isGood()) status = getMonitoredItems(h->server, context.pSession(), in[0].Value.UInt32, out);
    } else if (method == OpcUaId_Server_RequestServerStateChange) {
      status = checkArguments(
          in, {OpcUaType_Int32, OpcUaType_DateTime, OpcUaType_UInt32, OpcUaType_LocalizedText, OpcUaType_Boolean},
          results);
      if (status.isGood()) {
        UaApplicationControlCallback* control = h->server->applicationControlCallback();
        status = control ? control->requestServerStateChange(
                               context.pSession(), static_cast<OpcUa_ServerState>(in[0].Value.Int32),
                               UaDateTime(in[1].Value.DateTime), in[2].Value.UInt32,
                               UaLocalizedText(*in[3].Value.LocalizedText), in[4].Value.Boolean)
                         : UaStatus(OpcUa_BadNotSupported);
      }
    }
    return callback->finishCall(callbackHandle, results, diagnostics, out, status);
  }

 private:
  // Count and exact types; per-argument results only when one is wrong.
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

  static UaStatus getMonitoredItems(ServerManager* server, Session* session, OpcUa_UInt32 subscriptionId,
                                    UaVariantArray& out) {
    if (!session || !server->m_io) return OpcUa_BadSubscriptionIdInvalid;
    OpcUa_StatusCode status = OpcUa_Good;
    auto subscription = server->m_io->engine.findSubscription(session->getSessionId(), subscriptionId, status);
    if (!subscription) return status;
    auto items = subscription->items();
    UaUInt32Array serverHandles, clientHandles;
    serverHandles.create(static_cast<OpcUa_UInt32>(items.size()));
    clientHandles.create(static_cast<OpcUa_UInt32>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
      serverHandles[static_cast<OpcUa_UInt32>(i)] = items[i]->id();
      clientHandles[static_cast<OpcUa_UInt32>(i)] = items[i]->parameters().clientHandle;
    }
    out.create(2);
    UaVariant v;
    v.setUInt32Array(serverHandles, true);
    v.copyTo(&out[0]);
    v.setUInt32Array(clientHandles, true);
    v.copyTo(&out[1]);
    return OpcUa_Good;
  }
};

MethodHandle* ServerManager::getServerObjectMethodHandle(const UaNodeId& objectId, const UaNodeId& methodId) {
  if (objectId != UaNodeId(OpcUaId_Server, 0)) return nullptr;
  if (methodId != UaNodeId(OpcUaId_Server_GetMonitoredItems, 0) &&
      methodId != UaNodeId(OpcUaId_Server_RequestServerStateChange, 0))
    return nullptr;
  UaNode* object = m_root->getNode(objectId);
  UaNode* method = m_root->getNode(methodId);
  ServerObjectMethods::Handle* handle = nullptr;
  if (object && method && object->nodeClass() == OpcUa_NodeClass_Object &&
      method->nodeClass() == OpcUa_NodeClass_Method) {
    handle = new ServerObjectMethods::Handle;
    handle->setUaNodes(static_cast<UaObject*>(object), static_cast<UaMethod*>(method));
    handle->setMethodManager(&ServerObjectMethods::instance());
    handle->server = this;
  }
  if (object) object->releaseReference();
  if (method) method->releaseReference();
  return handle;
}
