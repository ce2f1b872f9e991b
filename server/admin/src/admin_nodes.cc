#include "admin_nodes_internal.h"

#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/opcua_instancenodes.h"

namespace KyUaAdminNodes {

UaNodeId ChildId(const UaNodeId& parent, const std::string& name) {
  return UaNodeId(UaString((parent.toString().toStdString() + "." + name).c_str()), parent.namespaceIndex());
}

UaNodeId MethodIdOf(MethodHandle* handle) {
  if (!handle || handle->getHandleImplementation() != MethodHandle::UA_NODE) return UaNodeId();
  UaMethod* method = static_cast<MethodHandleUaNode*>(handle)->pUaMethod();
  return method ? method->nodeId() : UaNodeId();
}

UaNodeId AddMethod(NodeManagerConfig* config, UaNode* parent, const UaNodeId& methodId, const char* name,
                   const char* argument, const UaNodeId& argumentType, const char* argsSuffix) {
  auto* method = new UaMethodGeneric(UaString(name), methodId, UaString("En"));
  method->addReference();  // kept until the arguments hang below it
  if (OpcUa::addChildNode(config, parent, method, kHasComponent).isBad()) {
    method->releaseReference();
    return UaNodeId();
  }
  if (argument) {
    auto* arguments = new UaPropertyMethodArgument(ChildId(methodId, argsSuffix), OpcUa_AccessLevels_CurrentRead, 1,
                                                   UaPropertyMethodArgument::INARGUMENTS);
    arguments->setArgument(0, UaString(argument), argumentType, -1, UaUInt32Array(), UaLocalizedText("", ""));
    OpcUa::addChildNode(config, method, arguments, kHasProperty);
  }
  method->releaseReference();
  return methodId;
}

bool IsEncryptedCall(const ServiceContext& context) {
  Session* session = context.pSession();
  return !session || session->getSecurityMode() == OpcUa_MessageSecurityMode_SignAndEncrypt;
}

bool IsSignedCall(const ServiceContext& context) {
  Session* session = context.pSession();
  if (!session) return true;
  const OpcUa_MessageSecurityMode mode = session->getSecurityMode();
  return mode == OpcUa_MessageSecurityMode_Sign || mode == OpcUa_MessageSecurityMode_SignAndEncrypt;
}

UaStatus FinishCall(MethodManagerCallback* callback, OpcUa_UInt32 callbackHandle, const UaStatus& status) {
  if (!callback) return status;
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  UaVariantArray outputs;
  return callback->finishCall(callbackHandle, results, diagnostics, outputs, status);
}

std::string BrowseNameOfPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return path;
  return path.substr(slash + 1);
}

}  // namespace KyUaAdminNodes
