// The IO manager of a PLC device namespace: settings, transactions, the
// checks of every begun item and the answers a node gives itself.
#include "server/plc/plc_io_manager.h"

#include <cmath>

#include "plc_io_internal.h"
#include "server/platform/thread_pool.h"
#include "server/plc/direct_strategy.h"
#include "server/plc/handle_strategy.h"
#include "server/plc/io_jobs.h"
#include "server/plc/kpw_device.h"
#include "server/plc/process_image_strategy.h"
#include "server/plc/rw_strategy_base.h"
#include "server/plc/sampling_engine.h"
#include "server/base/ua_node_helpers.h"

namespace {

using plc_internal::IsGoodCode;

bool HeldInNode(OpcUa_Byte handling) {
  return (handling & UaVariable_Value_CacheIsSource) && !(handling & UaVariable_Value_CacheIsUpdatedOnRequest);
}

// 0 no encoding, 1 "Default Binary", 2 any other.
int DataEncodingMode(const OpcUa_QualifiedName& encoding) {
  if (OpcUa_String_IsEmpty(&encoding.Name)) return 0;
  if (encoding.NamespaceIndex != 0) return 2;
  return UaString(&encoding.Name) == UaString("Default Binary") ? 1 : 2;
}

bool IsDefaultBinary(const UaQualifiedName& encoding) {
  return encoding.namespaceIndex() == 0 && UaString(encoding.name()) == UaString("Default Binary");
}

bool HasEncoding(const UaQualifiedName& encoding) { return !OpcUa_String_IsEmpty(encoding.name()); }

// A requested interval cut to whole milliseconds.
OpcUa_UInt32 WholeMs(OpcUa_Double interval) {
  if (!(interval > 0)) return 0;
  if (interval >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<OpcUa_UInt32>(interval);
}

// Whether the node has access information of its own or the session a user
// context: then the permission check decides, else the user access level.
bool UsesPermissions(UaNode* node, Session* session) {
  bool uses = false;
  if (NodeAccessInfo* own = node->getAccessInfo()) {
    own->releaseReference();
    uses = true;
  }
  if (session) {
    if (SessionUserContextBase* user = session->getUserContext()) {
      user->releaseReference();
      uses = true;
    }
  }
  return uses;
}

template <typename Array>
void EnsureCapacity(Array& array, OpcUa_UInt32 hint) {
  if (array.length() == 0 && hint > 0) array.create(hint);
}

// The index range of a monitored item: `range` stays null without one; a
// range that does not parse is BadIndexRangeInvalid (and `range` null).
UaStatus ParseMonitoringIndexRange(const UaString& indexRange, UaNumericRange*& range) {
  range = nullptr;
  if (indexRange.isEmpty()) return OpcUa_Good;
  range = new UaNumericRange;
  if (!range->setNumericRange(indexRange)) {
    delete range;
    range = nullptr;
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadIndexRangeInvalid] - invalid index "
        "range");
    return OpcUa_BadIndexRangeInvalid;
  }
  return OpcUa_Good;
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------------------

CKyUaPlcNmSettingsBase::CKyUaPlcNmSettingsBase() = default;
CKyUaPlcNmSettingsBase::CKyUaPlcNmSettingsBase(const CKyUaPlcNmSettingsBase& other) = default;
CKyUaPlcNmSettingsBase& CKyUaPlcNmSettingsBase::operator=(const CKyUaPlcNmSettingsBase& other) = default;
CKyUaPlcNmSettingsBase::~CKyUaPlcNmSettingsBase() = default;

// ---- Transaction context --------------------------------------------------------------------

KyUaIOTransactionContext::~KyUaIOTransactionContext() {
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i) {
    if (variables[i]) variables[i]->releaseReference();
  }
  for (OpcUa_UInt32 i = 0; i < indexRanges.length(); ++i) delete indexRanges[i];
  for (OpcUa_UInt32 i = 0; i < writeValues.length(); ++i) {
    if (!writeValues[i]) continue;
    OpcUa_DataValue_Clear(writeValues[i]);
    delete writeValues[i];
  }
  if (session) session->releaseReference();
}

void KyUaIOTransactionContext::shrinkToItemCount() {
  if (callbackHandles.length() > itemCount) callbackHandles.resize(itemCount);
  if (variables.length() > itemCount) variables.resize(itemCount);
  if (writeValues.length() > itemCount) writeValues.resize(itemCount);
  if (samplingHandles.length() > itemCount) samplingHandles.resize(itemCount);
  if (indexRanges.length() > itemCount) indexRanges.resize(itemCount);
}

bool KyUaIOTransactionContext::isSamplingHandleQueued(OpcUa_UInt32 handle) const {
  for (OpcUa_UInt32 i = 0; i < itemCount && i < samplingHandles.length(); ++i) {
    if (samplingHandles[i] == handle) return true;
  }
  return false;
}

// ---- Construction -----------------------------------------------------------------------------

CKyUaPlcIOManager::CKyUaPlcIOManager(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config,
                                     CKpwDeviceWrapper* device)
    : m_pKpwDevice(device),
      m_pSamplingEngine(new CKyUaPlcSamplingEngine_Poll),
      m_pSettings(new CKyUaPlcNmSettingsBase(settings)),
      m_pServerConfig(config),
      m_bReleaseKpwVarHandles(settings.releaseKpwVarHandles) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
  switch (settings.ioMode) {
    case 1: m_pStrategy = new CKyUaPlcCommIf_ByHnd(device, settings.maxSumReqSize, settings.maxGetHandle); break;
    case 2: m_pStrategy = new CKyUaPlcCommIf_Direct(device, settings.maxSumReqSize, -1); break;
    case 3: m_pStrategy = new CKyUaPlcCommIf_JrMq(device, settings.maxSumReqSize, -1); break;
    default:
      PLC_TRACE_ERROR("Requested IO mode is not supprted (%i)", static_cast<int>(settings.ioMode));
      PLC_TRACE_INOUT("<-- CKyUaPlcNm_Base::Initialize [ret=OpcUa_BadNotSupported]");
      break;
  }
  m_pSamplingEngine->SetStrategy(m_pStrategy);
}

CKyUaPlcIOManager::~CKyUaPlcIOManager() {
  // The owner normally shuts IO down first; the worker must not outlive the engine.
  if (m_bIOStarted) shutDownIO();
  delete m_pSamplingEngine;
  delete m_pStrategy;
  delete m_pSettings;
  if (m_pKpwDevice) m_pKpwDevice->Release();
}

// ---- Start, stop, synchronous IO ------------------------------------------------------------

UaStatus CKyUaPlcIOManager::startUpIO(ServerManager* pServerManager) {
  if (m_bIOStarted) return OpcUa_BadInternalError;
  m_bIOStarted = true;
  m_pSamplingEngine->Start();
  return IOManagerUaNode::startUpIO(pServerManager);
}

UaStatus CKyUaPlcIOManager::shutDownIO() {
  if (!m_bIOStarted) return OpcUa_BadInternalError;
  m_bIOStarted = false;
  m_pSamplingEngine->Stop();
  return IOManagerUaNode::shutDownIO();
}

UaStatus CKyUaPlcIOManager::readValues(const UaPointerArray<UaVariable>& arrUaVariables,
                                       UaObjectArray<UaDataValue>& arrDataValues) {
  PLC_TRACE_INOUT("--> CKyUaPlcNm_Base::readValues");
  UaStatus status;
  if (m_pStrategy) {
    status = m_pStrategy->readValues(arrUaVariables, arrDataValues, false);
  } else {
    // Without strategy (an unknown IO mode) no value can be read.
    status = OpcUa_BadNotSupported;
    arrDataValues.create(arrUaVariables.length());
    UaDateTime now = plc_internal::WallClockDateTime();
    for (OpcUa_UInt32 i = 0; i < arrDataValues.length(); ++i) {
      arrDataValues[i].setStatusCode(OpcUa_BadNotSupported);
      arrDataValues[i].setServerTimestamp(now);
    }
  }
  PLC_TRACE_INOUT("<-- CKyUaPlcNm_Base::readValues [s=0x%08x]", status.statusCode());
  return status;
}

UaStatus CKyUaPlcIOManager::writeValues(const UaPointerArray<UaVariable>&, const UaPointerArray<OpcUa_DataValue>&,
                                        UaStatusCodeArray&) {
  return OpcUa_BadNotImplemented;
}

// ---- Transactions -----------------------------------------------------------------------------

UaStatus CKyUaPlcIOManager::beginTransaction(IOManagerCallback* pCallback, const ServiceContext& serviceContext,
                                             OpcUa_UInt32 hTransaction, OpcUa_UInt32 totalItemCountHint,
                                             OpcUa_Double maxAge, OpcUa_TimestampsToReturn timestampsToReturn,
                                             TransactionType transactionType, OpcUa_Handle& hIOManagerContext) {
  auto* context = new KyUaIOTransactionContext;
  context->callback = pCallback;
  context->transactionHandle = hTransaction;
  context->itemCountHint = totalItemCountHint;
  context->maxAge = maxAge;
  context->timestampsToReturn = timestampsToReturn;
  context->transactionType = transactionType;
  context->strategy = m_pStrategy;
  context->returnDiagnostics = serviceContext.returnDiagnostics();
  if (Session* session = serviceContext.pSession()) {
    session->addReference();
    context->session = session;
  }
  hIOManagerContext = context;
  return OpcUa_Good;
}

UaStatus CKyUaPlcIOManager::finishTransaction(OpcUa_Handle hIOManagerContext) {
  auto* context = static_cast<KyUaIOTransactionContext*>(hIOManagerContext);
  if (!context) return OpcUa_Good;
  if (context->itemCount == 0) {
    delete context;
    return OpcUa_Good;
  }
  if (context->itemCount < context->itemCountHint) context->shrinkToItemCount();
  auto* job = new CKyUaPlcIOManagerJob(context, this);
  job->AddRef();
  if (CThreadPool::getInstance().QueueCommand(job) != 0) {
    // The pool is stopped or full: the job runs here, nothing is lost.
    job->Execute();
  }
  job->Release();
  return OpcUa_Good;
}

UaStatus CKyUaPlcIOManager::ReadFromNode(KyUaIOTransactionContext* context, OpcUa_UInt32 callbackHandle,
                                         VariableHandle* pVariableHandle, OpcUa_ReadValueId* pReadValueId,
                                         int encodingMode) {
  Session* session = context->session;
  UaDataValue value;
  UaStatus status = getAttributeValue(session, pVariableHandle, value);
  if (status.statusCode() > 0x3FFFFFFFu) return status;
  const OpcUa_Int32 attributeId = pVariableHandle->m_AttributeID;
  afterGetAttributeValue(session, pVariableHandle->m_pNode, attributeId, value);

  if (pReadValueId && !OpcUa_String_IsEmpty(&pReadValueId->IndexRange) && IsGoodCode(value.statusCode())) {
    if (attributeId == OpcUa_Attributes_Value || attributeId == OpcUa_Attributes_ArrayDimensions) {
      UaVariant part;
      OpcUa_StatusCode rangeStatus = value.variant().getIndexRange(UaString(&pReadValueId->IndexRange), part);
      if (OpcUa_IsBad(rangeStatus)) {
        value.setValue(UaVariant());
        value.setStatusCode(rangeStatus);
      } else {
        value.setValue(part);
      }
    } else {
      value.setValue(UaVariant());
      value.setStatusCode(OpcUa_BadIndexRangeNoData);
    }
  }

  const OpcUa_TimestampsToReturn ts = context->timestampsToReturn;
  if (ts == OpcUa_TimestampsToReturn_Server || ts == OpcUa_TimestampsToReturn_Neither) {
    value.setSourceTimestamp(UaDateTime());
    value.setSourcePicoseconds(0);
  }
  if (ts == OpcUa_TimestampsToReturn_Source || ts == OpcUa_TimestampsToReturn_Neither) {
    value.setServerTimestamp(UaDateTime());
    value.setServerPicoseconds(0);
  }

  if (encodingMode != 0 && IsGoodCode(value.statusCode())) {
    const bool isExtensionObject = value.value()->Datatype == OpcUaType_ExtensionObject;
    if (encodingMode == 1 && !isExtensionObject) {
      value.setValue(UaVariant());
      value.setStatusCode(OpcUa_BadDataEncodingInvalid);
    } else if (encodingMode == 2) {
      value.setValue(UaVariant());
      value.setStatusCode(isExtensionObject ? OpcUa_BadDataEncodingUnsupported : OpcUa_BadDataEncodingInvalid);
    }
  }

  UaDiagnosticInfo* diagnostic = const_cast<UaDiagnosticInfo*>(status.pDiagnosticInfo());
  context->callback->finishRead(context->transactionHandle, callbackHandle, value, OpcUa_True, OpcUa_False, diagnostic);
  return OpcUa_Good;
}

UaStatus CKyUaPlcIOManager::beginRead(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                      VariableHandle* pVariableHandle, OpcUa_ReadValueId* pReadValueId) {
  auto* context = static_cast<KyUaIOTransactionContext*>(hIOManagerContext);
  if (!context) return OpcUa_BadInvalidArgument;
  const int encodingMode = pReadValueId ? DataEncodingMode(pReadValueId->DataEncoding) : 0;
  if (encodingMode != 0 && pReadValueId->AttributeId != OpcUa_Attributes_Value) return OpcUa_BadDataEncodingInvalid;
  if (!pVariableHandle || pVariableHandle->m_AttributeID != OpcUa_Attributes_Value) return OpcUa_BadAttributeIdInvalid;
  UaNode* node = pVariableHandle->m_pNode;
  if (!node) return OpcUa_BadNodeIdUnknown;
  if (node->nodeClass() != OpcUa_NodeClass_Variable) {
    return ReadFromNode(context, callbackHandle, pVariableHandle, pReadValueId, encodingMode);
  }
  auto* variable = static_cast<UaVariable*>(node);
  Session* session = context->session;
  if (!(variable->accessLevel() & OpcUa_AccessLevels_CurrentRead)) return OpcUa_BadNotReadable;
  NodeAccessInfo* defaults = getIODefaultPermissions(pVariableHandle->m_nodeId.namespaceIndex());
  UaStatus readable = node->isReadable(session, defaults);
  if (readable.isNotGood()) return readable;
  if (!(variable->userAccessLevel(session) & OpcUa_AccessLevels_CurrentRead)) return OpcUa_BadUserAccessDenied;

  const OpcUa_Byte handling = variable->valueHandling();
  if (HeldInNode(handling)) return ReadFromNode(context, callbackHandle, pVariableHandle, pReadValueId, encodingMode);
  if ((handling & (UaVariable_Value_Cache | UaVariable_Value_CacheIsUpdatedOnRequest)) && context->maxAge > 0) {
    UaDataValue current = variable->value(session);
    UaDateTime stamp = current.serverTimestamp();
    if (IsGoodCode(current.statusCode()) && !stamp.isNull() &&
        static_cast<OpcUa_Double>(stamp.msecsTo(plc_internal::WallClockDateTime())) < context->maxAge) {
      return ReadFromNode(context, callbackHandle, pVariableHandle, pReadValueId, encodingMode);
    }
  }

  // From the PLC.
  if (!context->strategy) return OpcUa_BadNotSupported;
  const OpcUa_UInt32 i = context->itemCount;
  if (i >= context->itemCountHint) return OpcUa_BadInternalError;
  UaNumericRange* range = nullptr;
  if (pReadValueId && !OpcUa_String_IsEmpty(&pReadValueId->IndexRange)) {
    range = new UaNumericRange(UaString(&pReadValueId->IndexRange));
    if (!range->isValid()) {
      delete range;
      return OpcUa_BadIndexRangeInvalid;
    }
  }
  if (encodingMode != 0 && context->dataEncodings.length() == 0) {
    context->dataEncodings.create(context->itemCountHint);
    for (OpcUa_UInt32 k = 0; k < context->dataEncodings.length(); ++k) context->dataEncodings[k] = 0;
  }
  if (context->dataEncodings.length() > i) context->dataEncodings[i] = encodingMode;
  EnsureCapacity(context->callbackHandles, context->itemCountHint);
  EnsureCapacity(context->variables, context->itemCountHint);
  EnsureCapacity(context->indexRanges, context->itemCountHint);
  context->callbackHandles[i] = callbackHandle;
  variable->addReference();
  context->variables[i] = variable;
  context->indexRanges[i] = range;
  context->itemCount = i + 1;
  return OpcUa_Good;
}

UaStatus CKyUaPlcIOManager::beginWrite(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                       VariableHandle* pVariableHandle, OpcUa_WriteValue* pWriteValue) {
  auto* context = static_cast<KyUaIOTransactionContext*>(hIOManagerContext);
  if (!context || !pWriteValue) return OpcUa_BadInvalidArgument;
  if (!pVariableHandle || !pVariableHandle->m_pNode) return OpcUa_BadNodeIdUnknown;
  UaNode* node = pVariableHandle->m_pNode;
  Session* session = context->session;
  const OpcUa_Int32 attributeId = static_cast<OpcUa_Int32>(pWriteValue->AttributeId);
  const bool isValue = attributeId == OpcUa_Attributes_Value;
  UaVariable* variable = node->nodeClass() == OpcUa_NodeClass_Variable ? static_cast<UaVariable*>(node) : nullptr;
  const OpcUa_DataValue& written = pWriteValue->Value;
  NodeAccessInfo* defaults = getIODefaultPermissions(pVariableHandle->m_nodeId.namespaceIndex());

  const bool hasTimestamp =
      !OpcUa_DateTime_IsNull(&written.SourceTimestamp) || !OpcUa_DateTime_IsNull(&written.ServerTimestamp);
  if (hasTimestamp && !(isValue && variable && (variable->accessLevel() & OpcUa_AccessLevels_TimestampWrite))) {
    return OpcUa_BadWriteNotSupported;
  }
  if (written.StatusCode != 0 && !(isValue && variable && (variable->accessLevel() & OpcUa_AccessLevels_StatusWrite))) {
    return OpcUa_BadWriteNotSupported;
  }
  if (attributeId < 1 || attributeId > 22) return OpcUa_BadAttributeIdInvalid;
  if (isValue) {
    if (!variable) return OpcUa_BadAttributeIdInvalid;
    if (!(variable->accessLevel() & OpcUa_AccessLevels_CurrentWrite)) return OpcUa_BadNotWritable;
    if (UsesPermissions(node, session)) {
      if (node->isWritable(session, defaults).isNotGood()) return OpcUa_BadUserAccessDenied;
    } else if (!(variable->userAccessLevel(session) & OpcUa_AccessLevels_CurrentWrite)) {
      return OpcUa_BadUserAccessDenied;
    }
  } else {
    if (node->writeMask() == 0) return OpcUa_BadNotWritable;
    if (node->isAttributeWritable(session, defaults).isNotGood() || node->userWriteMask(session) == 0) {
      return OpcUa_BadUserAccessDenied;
    }
  }
  const bool hasRange = !OpcUa_String_IsEmpty(&pWriteValue->IndexRange);
  if (hasRange && !isValue && attributeId != OpcUa_Attributes_ArrayDimensions) return OpcUa_BadIndexRangeNoData;
  if (isValue && !hasRange) {
    // The value has the variable's shape (a byte string may fill a byte array).
    UaVariant value(written.Value);
    UaUInt32Array dims;
    variable->arrayDimensions(dims);
    const bool bytes = value.isScalar() && value.type() == OpcUaType_ByteString;
    if (!value.isEmpty() && !bytes && !UaValueShapeFits(value, variable->valueRank(), dims))
      return OpcUa_BadTypeMismatch;
  }

  UaDataValue copy(written);
  const bool fromPlc = isValue && variable && !HeldInNode(variable->valueHandling());
  UaNumericRange* range = nullptr;
  if (hasRange) {
    range = new UaNumericRange(UaString(&pWriteValue->IndexRange));
    if (!range->isValid()) {
      delete range;
      return OpcUa_BadIndexRangeInvalid;
    }
    UaDataValue current;
    UaStatus read = getAttributeValue(session, pVariableHandle, current);
    if (read.isBad()) {
      delete range;
      return read;
    }
    afterGetAttributeValue(session, node, attributeId, current);
    if (!fromPlc) {
      UaVariant merged = current.variant();
      OpcUa_StatusCode applied = merged.applyIndexRange(*range, UaVariant(written.Value));
      delete range;
      range = nullptr;
      if (OpcUa_IsBad(applied)) return applied;
      copy.setValue(merged);
    }
  }

  OpcUa_Boolean checkWriteMask = OpcUa_True;
  if (!beforeSetAttributeValue(session, node, attributeId, copy, checkWriteMask)) {
    delete range;
    context->callback->finishWrite(context->transactionHandle, callbackHandle, UaStatus(OpcUa_BadUserAccessDenied),
                                   OpcUa_False);
    return OpcUa_Good;
  }

  if (fromPlc) {
    if (!context->strategy) {
      delete range;
      return OpcUa_BadNotSupported;
    }
    const OpcUa_UInt32 i = context->itemCount;
    if (i >= context->itemCountHint) {
      delete range;
      return OpcUa_BadInternalError;
    }
    EnsureCapacity(context->callbackHandles, context->itemCountHint);
    EnsureCapacity(context->variables, context->itemCountHint);
    EnsureCapacity(context->writeValues, context->itemCountHint);
    EnsureCapacity(context->indexRanges, context->itemCountHint);
    auto* value = new OpcUa_DataValue;
    OpcUa_DataValue_Initialize(value);
    OpcUa_DataValue_CopyTo(&written, value);
    context->callbackHandles[i] = callbackHandle;
    variable->addReference();
    context->variables[i] = variable;
    context->writeValues[i] = value;
    context->indexRanges[i] = range;
    context->itemCount = i + 1;
    return OpcUa_Good;
  }

  UaStatus set = node->setAttributeValue(session, attributeId, copy, defaults, checkWriteMask);
  if (set.isGood()) afterSetAttributeValue(session, node, attributeId, copy);
  context->callback->finishWrite(context->transactionHandle, callbackHandle, set, OpcUa_False);
  return OpcUa_Good;
}

// ---- Monitoring -------------------------------------------------------------------------------

OpcUa_Double CKyUaPlcIOManager::ReviseSamplingInterval(OpcUa_UInt32 requested, UaVariable* variable) const {
  OpcUa_UInt32 r = requested;
  if (variable) {
    OpcUa_Double minimum = variable->minimumSamplingInterval();
    if (minimum > r) r = WholeMs(std::ceil(minimum));
  }
  // The server manager offers the rates of the server configuration it runs with.
  UaUInt32Array rates;
  ServerManager* serverManager = getServerManager();
  if (!serverManager) serverManager = plc_internal::ServerManagerOfServer();
  if (serverManager) serverManager->getAvailableSamplingRates(rates);
  if (rates.length() == 0) return 4294967295.0;
  bool haveBelow = false, haveAbove = false;
  OpcUa_UInt32 below = 0, above = 0;
  for (OpcUa_UInt32 i = 0; i < rates.length(); ++i) {
    const OpcUa_UInt32 rate = rates[i];
    if (rate <= r) {
      if (!haveBelow || rate > below) below = rate;
      haveBelow = true;
    } else {
      if (!haveAbove || rate < above) above = rate;
      haveAbove = true;
    }
  }
  return haveBelow ? below : above;
}

UaStatus CKyUaPlcIOManager::beginStartMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                                 IOVariableCallback* pIOVariableCallback,
                                                 VariableHandle* pVariableHandle,
                                                 MonitoringContext& monitoringContext) {
  const OpcUa_UInt32 requested = WholeMs(monitoringContext.samplingInterval);
  // The platform applies absolute deadbands itself; percent ones are ours.
  monitoringContext.sdkMustHandleAbsoluteDeadband = monitoringContext.isAbsoluteDeadband;
  {
    UaMutexLocker lock(&m_mutex);
    if (!m_pSamplingEngine) return OpcUa_BadInvalidState;
    if (!m_bIOStarted) {
      lock.unlock();
      ServerManager* serverManager = getServerManager();
      startUpIO(serverManager ? serverManager : plc_internal::ServerManagerOfServer());
      lock.relock();
    }
  }
  auto* context = static_cast<KyUaIOTransactionContext*>(hIOManagerContext);
  if (!context) return OpcUa_Good;
  Session* session = context->session;

  if (!pVariableHandle || !pVariableHandle->m_pNode) {
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadNodeIdUnknown] - VariableHandle contains "
        "NULL node");
    return OpcUa_BadNodeIdUnknown;
  }
  UaNode* node = pVariableHandle->m_pNode;
  NodeAccessInfo* defaults = getIODefaultPermissions(pVariableHandle->m_nodeId.namespaceIndex());
  if (HasEncoding(monitoringContext.dataEncoding)) {
    if (pVariableHandle->m_AttributeID != OpcUa_Attributes_Value) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadDataEncodingInvalid] - AttributeID is "
          "not Value");
      return OpcUa_BadDataEncodingInvalid;
    }
    if (isStructureType(session, pVariableHandle, defaults)) {
      if (!IsDefaultBinary(monitoringContext.dataEncoding)) {
        PLC_TRACE_INOUT(
            "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadDataEncodingUnsupported] - We "
            "support only Default Binary encoding at the moment");
        return OpcUa_BadDataEncodingUnsupported;
      }
    } else {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadDataEncodingInvalid] - Value data type "
          "is not a structure");
      return OpcUa_BadDataEncodingInvalid;
    }
  }
  if (node->nodeClass() != OpcUa_NodeClass_Variable) {
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadAttributeIdInvalid] - invalid NodeClass "
        "for Value attribute");
    return OpcUa_BadAttributeIdInvalid;
  }
  auto* variable = static_cast<UaVariable*>(node);
  if (!(variable->accessLevel() & OpcUa_AccessLevels_CurrentRead)) {
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadNotReadable] - Value attribute not "
        "readable.");
    return OpcUa_BadNotReadable;
  }
  if (UsesPermissions(node, session) && node->isReadable(session, defaults).isNotGood()) {
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadUserAccessDenied] - no rights to read "
        "Value attribute.");
    return OpcUa_BadUserAccessDenied;
  }
  if (!(variable->userAccessLevel(session) & OpcUa_AccessLevels_CurrentRead)) {
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadUserAccessDenied] - Value attribute not "
        "readable for user.");
    return OpcUa_BadUserAccessDenied;
  }

  const OpcUa_Double revised = ReviseSamplingInterval(requested, variable);

  double limit = 0;
  if (monitoringContext.deadband != 0) {
    const bool isAnalog = variable->typeDefinitionId() == UaNodeId(OpcUaId_AnalogItemType, 0);
    if (!monitoringContext.isAbsoluteDeadband) {
      if (monitoringContext.deadband < 0 || monitoringContext.deadband > 100) {
        PLC_TRACE_INOUT(
            "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadDeadbandFilterInvalid] - invalid "
            "deadband value");
        return OpcUa_BadDeadbandFilterInvalid;
      }
      if (!isAnalog) {
        PLC_TRACE_INOUT(
            "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadFilterNotAllowed] - relative "
            "deadband only valid on AnalogItem");
        return OpcUa_BadFilterNotAllowed;
      }
    }
    if (!isNumberType(variable->dataType())) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadFilterNotAllowed] - deadband only valid "
          "on number data types");
      return OpcUa_BadFilterNotAllowed;
    }
    if (!monitoringContext.isAbsoluteDeadband && monitoringContext.deadband > 0 && isAnalog) {
      getAbsoluteChangeValue(variable, monitoringContext.deadband, limit);
    }
  }

  UaNumericRange* range = nullptr;
  const UaStatus rangeStatus = ParseMonitoringIndexRange(monitoringContext.indexRange, range);
  if (rangeStatus.isBad()) return rangeStatus;
  // Without strategy (an unknown IO mode) nothing could ever be sampled.
  if (!context->strategy) {
    delete range;
    return OpcUa_BadNotSupported;
  }
  const OpcUa_UInt32 i = context->itemCount;
  if (i >= context->itemCountHint) {
    delete range;
    return OpcUa_BadInternalError;
  }
  EnsureCapacity(context->callbackHandles, context->itemCountHint);
  EnsureCapacity(context->variables, context->itemCountHint);
  EnsureCapacity(context->samplingIntervals, context->itemCountHint);
  EnsureCapacity(context->indexRanges, context->itemCountHint);
  EnsureCapacity(context->deadbands, context->itemCountHint);
  EnsureCapacity(context->valueCallbacks, context->itemCountHint);
  context->callbackHandles[i] = callbackHandle;
  variable->addReference();
  context->variables[i] = variable;
  context->samplingIntervals[i] = revised;
  context->indexRanges[i] = range;
  context->deadbands[i] = limit;
  context->valueCallbacks[i] = pIOVariableCallback;
  context->itemCount = i + 1;
  PLC_TRACE_INOUT("<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_Good] - continue async");
  return OpcUa_Good;
}

UaStatus CKyUaPlcIOManager::beginModifyMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                                  OpcUa_UInt32 hIOVariable, MonitoringContext& monitoringContext) {
  if (!m_pSamplingEngine) {
    PLC_TRACE_INOUT(
        "<-- IOManagerUaNode::beginModifyMonitoring [ret=OpcUa_BadInternalError] - Sampling engine is NULL");
    return OpcUa_BadInternalError;
  }
  monitoringContext.sdkMustHandleAbsoluteDeadband = monitoringContext.isAbsoluteDeadband;
  auto* context = static_cast<KyUaIOTransactionContext*>(hIOManagerContext);
  if (!context) return OpcUa_BadInvalidArgument;
  const OpcUa_UInt32 requested = WholeMs(monitoringContext.samplingInterval);
  UaVariable* variable = nullptr;
  {
    UaMutexLocker lock(&m_mutex);
    if (m_pSamplingEngine->GetItemVariable(hIOVariable, variable) != CKyUaPlcSamplingEngineBase::kS_OK) {
      return OpcUa_BadInternalError;
    }
  }
  if (HasEncoding(monitoringContext.dataEncoding)) {
    if (!variable) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginModifyMonitoring [ret=OpcUa_BadInternalError] - variable pointer NULL");
      return OpcUa_BadInternalError;
    }
    if (!isStructureType(variable->dataType())) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginModifyMonitoring [ret=OpcUa_BadDataEncodingInvalid] - data type is "
          "not a structure");
      return OpcUa_BadDataEncodingInvalid;
    }
    if (!IsDefaultBinary(monitoringContext.dataEncoding)) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginModifyMonitoring [ret=OpcUa_BadDataEncodingUnsupported] - we support "
          "only Default Binary encoding at the moment");
      return OpcUa_BadDataEncodingUnsupported;
    }
  }
  if (context->isSamplingHandleQueued(hIOVariable)) {
    context->callback->finishModifyMonitoring(context->transactionHandle, callbackHandle, requested, UaStatus());
    return OpcUa_Good;
  }
  double limit = 0;
  if (monitoringContext.deadband != 0) {
    if (!variable) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginModifyMonitoring [ret=OpcUa_BadInternalError] - variable is NULL - "
          "case DEVICE");
      return OpcUa_BadInternalError;
    }
    if (!isNumberType(variable->dataType())) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::beginModifyMonitoring [ret=OpcUa_BadFilterNotAllowed] - deadband invalid - "
          "data type is not a number - case DEVICE");
      return OpcUa_BadFilterNotAllowed;
    }
    if (!monitoringContext.isAbsoluteDeadband && monitoringContext.deadband > 0) {
      getAbsoluteChangeValue(variable, monitoringContext.deadband, limit);
    }
  }
  UaNumericRange* range = nullptr;
  const UaStatus rangeStatus = ParseMonitoringIndexRange(monitoringContext.indexRange, range);
  if (rangeStatus.isBad()) return rangeStatus;
  const OpcUa_UInt32 i = context->itemCount;
  if (i >= context->itemCountHint) {
    delete range;
    return OpcUa_BadInternalError;
  }
  EnsureCapacity(context->callbackHandles, context->itemCountHint);
  EnsureCapacity(context->samplingHandles, context->itemCountHint);
  EnsureCapacity(context->samplingIntervals, context->itemCountHint);
  EnsureCapacity(context->deadbands, context->itemCountHint);
  EnsureCapacity(context->indexRanges, context->itemCountHint);
  EnsureCapacity(context->variables, context->itemCountHint);
  context->callbackHandles[i] = callbackHandle;
  context->samplingHandles[i] = hIOVariable;
  context->samplingIntervals[i] = monitoringContext.samplingInterval;
  context->deadbands[i] = limit;
  context->indexRanges[i] = range;
  if (variable) variable->addReference();
  context->variables[i] = variable;
  context->itemCount = i + 1;
  return OpcUa_Good;
}

UaStatus CKyUaPlcIOManager::beginStopMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                                OpcUa_UInt32 hIOVariable) {
  if (!m_pSamplingEngine) {
    PLC_TRACE_INOUT("<-- IOManagerUaNode::beginStopMonitoring [ret=OpcUa_BadInternalError] - Sampling engine NULL");
    return OpcUa_BadInternalError;
  }
  auto* context = static_cast<KyUaIOTransactionContext*>(hIOManagerContext);
  if (!context) return OpcUa_BadInvalidArgument;
  if (context->isSamplingHandleQueued(hIOVariable)) {
    context->callback->finishStopMonitoring(context->transactionHandle, callbackHandle,
                                            UaStatus(OpcUa_BadInvalidArgument));
    return OpcUa_Good;
  }
  const OpcUa_UInt32 i = context->itemCount;
  if (i >= context->itemCountHint) return OpcUa_BadInternalError;
  EnsureCapacity(context->callbackHandles, context->itemCountHint);
  EnsureCapacity(context->samplingHandles, context->itemCountHint);
  context->callbackHandles[i] = callbackHandle;
  context->samplingHandles[i] = hIOVariable;
  context->itemCount = i + 1;
  return OpcUa_Good;
}
