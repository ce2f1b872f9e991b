// PLCopen function-block objects whose methods run PLC methods over KPW on
// the process-wide thread pool.
#include "server/plc/function_blocks.h"

#include <mutex>

#include "plc_io_internal.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_method_call.h"
#include "server/plc/plc_methods.h"

CKyUaPlcFunctionBlock::CKyUaPlcFunctionBlock(const UaString& name, const UaNodeId& nodeId, const char* instancePath,
                                             const UaString& creatorText, CKyUaPlcTypeManager* typeManager,
                                             NodeManagerBase* nodeManager, ServerManager* serverManager,
                                             CKpwDeviceWrapper* device, NodeManagerConfig* config,
                                             UaMutexRefCounted* sharedMutex)
    : OpcUaPlc::CtrlFunctionBlockType(nodeId, name, nodeManager ? nodeManager->getNameSpaceIndex() : 0, config),
      m_instancePath(instancePath ? instancePath : ""),
      m_pKpwDevice(device),
      m_pTypeManager(typeManager),
      m_pNodeManager(nodeManager),
      m_pServerManager(serverManager),
      m_pSharedMutex(sharedMutex),
      m_creatorText(creatorText),
      m_gate(std::make_shared<CallGate>()) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
  if (m_pSharedMutex) {
    m_pSharedMutex->addReference();
  } else {
    m_pSharedMutex = new UaMutexRefCounted;
  }
  m_gate->functionBlock = this;
  setTypeDefinition(UaNodeId(OpcUaPlc::CtrlFunctionBlockTypeId, CKyUaPlcOpen::GetTypeNamespaceIdx()));
}

CKyUaPlcFunctionBlock::~CKyUaPlcFunctionBlock() {
  {
    // Calls still waiting in the pool find the gate closed; a running call
    // ends first.
    std::unique_lock<std::shared_mutex> lock(m_gate->lock);
    m_gate->functionBlock = nullptr;
  }
  if (m_pKpwDevice) m_pKpwDevice->Release();
  for (auto& [method, context] : m_methods) {
    context->Release();
    method->releaseReference();
  }
  m_methods.clear();
  m_pSharedMutex->releaseReference();
}

void CKyUaPlcFunctionBlock::AddMethod(IJqmMethod* method, unsigned int caseMode) {
  UaMethodGeneric* node = nullptr;
  MethContext* context = nullptr;
  long result = ParseJqmMethod(method, m_instancePath.toUtf8(), m_pTypeManager, m_pNodeManager, m_pServerManager, &node,
                               &context, caseMode);
  if (result != 0 || !node || !context) {
    if (node) node->releaseReference();
    if (context) context->Release();
    return;
  }
  // The object keeps its own reference on the node; the store takes the builder's.
  node->addReference();
  m_methods[node] = context;
  OpcUa::addChildNode(m_pNodeManager, this, node, UaNodeId(OpcUaId_HasComponent, 0));
}

UaStatus CKyUaPlcFunctionBlock::beginCall(MethodManagerCallback* callback, const ServiceContext&,
                                          OpcUa_UInt32 callbackHandle, MethodHandle* methodHandle,
                                          const UaVariantArray& inputArguments) {
  UaStatus result;
  UaMethod* method = MethodOfCallHandle(methodHandle, result);
  if (result.isGood()) {
    auto* call = new CPooledMethCall;
    call->AddRef();
    call->gate = m_gate;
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

CKyUaPlcFunctionBlock::CPooledMethCall::~CPooledMethCall() {
  if (method) method->releaseReference();
  if (device) device->Release();
}

void CKyUaPlcFunctionBlock::CPooledMethCall::Execute() {
  PLC_TRACE_INOUT("--> CPooledMethCall::Execute");
  if (!method || !callback || !gate) {
    PLC_TRACE_ERROR("MethCall is invalid");
    PLC_TRACE_INOUT("<-- CPooledMethCall::Execute");
    return;
  }
  std::shared_lock<std::shared_mutex> open(gate->lock);
  CKyUaPlcFunctionBlock* functionBlock = gate->functionBlock;
  if (!functionBlock) {
    // The object is gone: its queued calls are dropped without an answer.
    PLC_TRACE_ERROR("MethCall is invalid");
    PLC_TRACE_INOUT("<-- CPooledMethCall::Execute");
    return;
  }
  UaVariantArray outputs;
  UaStatusCodeArray inputResults;
  UaDiagnosticInfos diagnostics;
  const UaStatus status =
      CallStoredKpwMethod(functionBlock->m_methods, method, device, inputArguments, outputs, inputResults, diagnostics);
  PLC_TRACE_IFCALL("CALL m_pCallback->finishCall");
  UaStatus answered = callback->finishCall(callbackHandle, inputResults, diagnostics, outputs, status);
  PLC_TRACE_IFCALL("DONE m_pCallback->finishCall (%i)", static_cast<int>(answered.statusCode()));
  PLC_TRACE_INOUT("<-- CPooledMethCall::Execute");
}
