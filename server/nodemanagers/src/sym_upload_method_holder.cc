// The "Methods" object of a function-block instance of the symbol upload.
#include "server/nodemanagers/sym_upload_method_holder.h"

#include "nm_internal.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_method_call.h"
#include "server/plc/plc_methods.h"

CKyUaSymUploadMethodHolderObjectType::CKyUaSymUploadMethodHolderObjectType(const UaString& browseName,
                                                                           const UaNodeId& nodeId,
                                                                           CKyUaPlcNm_Base* nodeManager,
                                                                           CKpwDeviceWrapper* device,
                                                                           NodeManagerConfig* config)
    : OpcUa::BaseObjectTypeGeneric(nodeId, browseName, nodeManager->getNameSpaceIndex(), config),
      m_pNodeManager(nodeManager),
      m_pKpwDevice(device) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
  setTypeDefinition(UaNodeId(OpcUaId_BaseObjectType, 0));
}

CKyUaSymUploadMethodHolderObjectType::~CKyUaSymUploadMethodHolderObjectType() {
  if (m_pKpwDevice) m_pKpwDevice->Release();
  for (auto& entry : m_methods) {
    entry.second->Release();
    entry.first->releaseReference();
  }
}

void CKyUaSymUploadMethodHolderObjectType::AddMethod(UaMethod* method, MethContext* context) {
  if (!method || !context) return;
  // The map keeps a reference of its own; the builder's goes to the address
  // space with the node.
  method->addReference();
  m_methods[method] = context;
  if (m_pNodeManager->addNodeAndReference(nodeId(), method, UaNodeId(OpcUaId_HasComponent, 0)).isBad())
    method->releaseReference();
}

UaStatus CKyUaSymUploadMethodHolderObjectType::beginCall(MethodManagerCallback* callback, const ServiceContext&,
                                                         OpcUa_UInt32 callbackHandle, MethodHandle* methodHandle,
                                                         const UaVariantArray& inputArguments) {
  UaStatus result;
  UaMethod* method = MethodOfCallHandle(methodHandle, result);
  if (result.isGood()) {
    auto* call = new CPooledMethCall;
    call->AddRef();
    call->holder = this;
    addReference();
    call->method = method;
    method->addReference();
    call->inputArguments = inputArguments;
    call->callback = callback;
    call->callbackHandle = callbackHandle;
    call->device = m_pKpwDevice;
    if (call->device) call->device->AddRef();
    if (CThreadPool::getInstance().QueueCommand(call) != 0) result = OpcUa_BadInternalError;
    call->Release();
  }
  if (result.isBad() && callback) result = AnswerRefusedCall(callback, callbackHandle, inputArguments, result);
  return result;
}

CKyUaSymUploadMethodHolderObjectType::CPooledMethCall::~CPooledMethCall() {
  if (method) method->releaseReference();
  if (device) device->Release();
  if (holder) holder->releaseReference();
}

void CKyUaSymUploadMethodHolderObjectType::CPooledMethCall::Execute() {
  if (!method || !callback || !holder) {
    NM_TRACE_ERROR("MethCall is invalid");
    return;
  }
  UaVariantArray outputs;
  UaStatusCodeArray inputResults;
  UaDiagnosticInfos diagnostics;
  const UaStatus status =
      CallStoredKpwMethod(holder->m_methods, method, device, inputArguments, outputs, inputResults, diagnostics);
  NM_TRACE_IFCALL("CALL m_pCallback->finishCall");
  UaStatus answered = callback->finishCall(callbackHandle, inputResults, diagnostics, outputs, status);
  NM_TRACE_IFCALL("DONE m_pCallback->finishCall (%i)", static_cast<int>(answered.statusCode()));
}
