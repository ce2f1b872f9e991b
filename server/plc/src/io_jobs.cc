// The IO jobs of the PLC IO manager: reads and writes through the read/write
// strategy, monitored items through the sampling engine.
#include "server/plc/io_jobs.h"

#include <vector>

#include "plc_io_internal.h"
#include "server/plc/plc_io_manager.h"
#include "server/plc/rw_strategy_base.h"
#include "server/plc/sampling_engine.h"
#include "server/base/ua_node_helpers.h"

namespace {

using plc_internal::IsGoodCode;

// A revised interval as the sampling item keeps it.
uint32_t ItemInterval(OpcUa_Double revised) {
  if (revised < 0) return 0;
  if (revised > 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(revised);
}

}  // namespace

CKyUaPlcIOManagerJob::CKyUaPlcIOManagerJob(KyUaIOTransactionContext* context, CKyUaPlcIOManager* ioManager)
    : m_pContext(context), m_pIOManager(ioManager) {}

CKyUaPlcIOManagerJob::~CKyUaPlcIOManagerJob() { delete m_pContext; }

CKyUaPlcSamplingItem* CKyUaPlcIOManagerJob::CreateSamplingItem(const UaNumericRange* range, double limit) {
  if (range && limit != 0) return new CKyUaPlcSamplingItemPercentDeadbandIndexRange(limit, *range);
  if (range) return new CKyUaPlcSamplingItemIndexRange(*range);
  if (limit != 0) return new CKyUaPlcSamplingItemPercentDeadband(limit);
  return new CKyUaPlcSamplingItem;
}

void CKyUaPlcIOManagerJob::Execute() {
  if (!m_pContext || !m_pIOManager) return;
  switch (m_pContext->transactionType) {
    case IOManager::TransactionRead: executeRead(); break;
    case IOManager::TransactionWrite: executeWrite(); break;
    case IOManager::TransactionMonitorBegin: executeMonitorBegin(); break;
    case IOManager::TransactionMonitorModify: executeMonitorModify(); break;
    case IOManager::TransactionMonitorStop: executeMonitorStop(); break;
    default: break;
  }
}

void CKyUaPlcIOManagerJob::executeRead() {
  KyUaIOTransactionContext& c = *m_pContext;
  const OpcUa_UInt32 n = c.itemCount;
  UaObjectArray<UaDataValue> values;
  UaStatus status = c.strategy ? c.strategy->readValues(c.variables, values, false) : UaStatus(OpcUa_BadNotSupported);
  if (IsGoodCode(status.statusCode()) && values.length() != n) status = OpcUa_BadInternalError;
  if (!IsGoodCode(status.statusCode())) {
    UaDataValue failed;
    failed.setStatusCode(status.statusCode());
    failed.setServerTimestamp(plc_internal::WallClockDateTime());
    for (OpcUa_UInt32 i = 0; i < n; ++i) {
      c.callback->finishRead(c.transactionHandle, c.callbackHandles[i], failed, OpcUa_False, OpcUa_True, nullptr);
    }
    return;
  }
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    UaDataValue& v = values[i];
    UaVariable* variable = c.variables[i];
    if (variable && (variable->valueHandling() & UaVariable_Value_Cache)) variable->setValue(nullptr, v, OpcUa_False);
    // A range of a value that could not be read would only hide the read's error.
    if (UaNumericRange* range = i < c.indexRanges.length() ? c.indexRanges[i] : nullptr) {
      if (IsGoodCode(v.statusCode())) {
        UaVariant part;
        OpcUa_StatusCode rangeStatus = v.variant().getIndexRange(*range, part);
        if (OpcUa_IsBad(rangeStatus)) {
          v.setValue(UaVariant());
          v.setStatusCode(rangeStatus);
        } else {
          v.setValue(part);
        }
      }
    }
    const OpcUa_TimestampsToReturn ts = c.timestampsToReturn;
    if (ts == OpcUa_TimestampsToReturn_Server || ts == OpcUa_TimestampsToReturn_Neither) {
      v.setSourceTimestamp(UaDateTime());
      v.setSourcePicoseconds(0);
    }
    if (ts == OpcUa_TimestampsToReturn_Source || ts == OpcUa_TimestampsToReturn_Neither) {
      v.setServerTimestamp(UaDateTime());
      v.setServerPicoseconds(0);
    }
    const int encoding = i < c.dataEncodings.length() ? c.dataEncodings[i] : 0;
    if (encoding != 0 && IsGoodCode(v.statusCode())) {
      const bool isExtensionObject = v.value()->Datatype == OpcUaType_ExtensionObject;
      if (encoding == 1 && !isExtensionObject) {
        v.setValue(UaVariant());
        v.setStatusCode(OpcUa_BadDataEncodingInvalid);
      } else if (encoding == 2) {
        v.setValue(UaVariant());
        v.setStatusCode(isExtensionObject ? OpcUa_BadDataEncodingUnsupported : OpcUa_BadDataEncodingInvalid);
      }
    }
    c.callback->finishRead(c.transactionHandle, c.callbackHandles[i], v, OpcUa_True, OpcUa_True, nullptr);
  }
}

void CKyUaPlcIOManagerJob::executeWrite() {
  KyUaIOTransactionContext& c = *m_pContext;
  const OpcUa_UInt32 n = c.itemCount;
  UaStatusCodeArray results;
  UaStatus status = c.strategy ? c.strategy->writeValues(c.variables, c.writeValues, c.indexRanges, results)
                               : UaStatus(OpcUa_BadNotSupported);
  if (IsGoodCode(status.statusCode()) && results.length() != n) status = OpcUa_BadInternalError;
  if (!IsGoodCode(status.statusCode())) {
    for (OpcUa_UInt32 i = 0; i < n; ++i) {
      c.callback->finishWrite(c.transactionHandle, c.callbackHandles[i], status, OpcUa_True);
    }
    return;
  }
  CKyUaPlcSamplingEngine_Poll* engine = m_pIOManager->m_pSamplingEngine;
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    const bool hasRange = i < c.indexRanges.length() && c.indexRanges[i];
    if (IsGoodCode(results[i]) && c.writeValues[i]) {
      const UaDateTime now = plc_internal::WallClockDateTime();
      c.writeValues[i]->ServerTimestamp = now;
      c.writeValues[i]->SourceTimestamp = now;
      // Monitored items see the written value at once; a part of an array is
      // no value of the variable and waits for the next sample.
      if (engine && !hasRange) engine->SendVariableUpdate(c.variables[i], UaDataValue(*c.writeValues[i]));
    }
    c.callback->finishWrite(c.transactionHandle, c.callbackHandles[i], UaStatus(results[i]), OpcUa_True);
  }
}

void CKyUaPlcIOManagerJob::executeMonitorBegin() {
  KyUaIOTransactionContext& c = *m_pContext;
  CKyUaPlcSamplingEngine_Poll* engine = m_pIOManager->m_pSamplingEngine;
  std::vector<uint64_t> handles(c.itemCount, 0);
  for (OpcUa_UInt32 i = 0; i < c.itemCount; ++i) {
    const uint32_t interval = ItemInterval(c.samplingIntervals[i]);
    CKyUaPlcSamplingItem* item = CreateSamplingItem(c.indexRanges[i], c.deadbands[i]);
    item->samplingInterval = interval;
    item->callback = c.valueCallbacks[i];
    item->variable = c.variables[i];
    const uint64_t handle = engine->AddItem(item);
    UaStatus status = handle ? UaStatus() : UaStatus(OpcUa_BadInternalError);
    UaStatus taken =
        c.callback->finishStartMonitoring(c.transactionHandle, c.callbackHandles[i], static_cast<OpcUa_UInt32>(handle),
                                          interval, OpcUa_False, UaDataValue(), status);
    if (handle && taken.isBad()) {
      // The platform no longer waits for this item (its call is over): the
      // item must not deliver to a monitored item that does not exist.
      engine->RemoveItem(handle);
      continue;
    }
    handles[i] = handle;
  }
  for (uint64_t handle : handles) {
    if (handle) engine->ActivateItem(handle);
  }
}

void CKyUaPlcIOManagerJob::executeMonitorModify() {
  KyUaIOTransactionContext& c = *m_pContext;
  CKyUaPlcSamplingEngine_Poll* engine = m_pIOManager->m_pSamplingEngine;
  for (OpcUa_UInt32 i = 0; i < c.itemCount; ++i) {
    const uint64_t handle = c.samplingHandles[i];
    const OpcUa_Double requested = ItemInterval(c.samplingIntervals[i]);
    unsigned char isPercent = 0;
    double currentDeadband = 0;
    if (engine->GetItemIsPercentDeadband(handle, isPercent, currentDeadband) != CKyUaPlcSamplingEngineBase::kS_OK) {
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::executeMonitorModify [ret=OpcUa_BadMonitoredItemIdInvalid] - item "
          "already removed");
      c.callback->finishModifyMonitoring(c.transactionHandle, c.callbackHandles[i], requested,
                                         UaStatus(OpcUa_BadMonitoredItemIdInvalid));
      continue;
    }
    UaVariable* variable = c.variables[i];
    const OpcUa_Double revised = m_pIOManager->ReviseSamplingInterval(static_cast<OpcUa_UInt32>(requested), variable);
    UaStatus status;
    const double limit = c.deadbands[i];
    if (limit != 0 && variable) {
      if (!isPercent && variable->typeDefinitionId() != UaNodeId(OpcUaId_AnalogItemType, 0)) {
        PLC_TRACE_INOUT(
            "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadFilterNotAllowed] - relative deadband "
            "only valid on AnalogItem");
        status = OpcUa_BadFilterNotAllowed;
      }
      if (!isNumberType(variable->dataType())) {
        PLC_TRACE_INOUT(
            "<-- IOManagerUaNode::beginStartMonitoring [ret=OpcUa_BadFilterNotAllowed] - deadband only "
            "valid on number data types");
        status = OpcUa_BadFilterNotAllowed;
      }
    }
    CKyUaPlcSamplingItem* item = CreateSamplingItem(c.indexRanges[i], limit);
    item->samplingInterval = ItemInterval(revised);
    item->variable = variable;
    item->active = true;
    if (engine->ReplaceItem(handle, item) != CKyUaPlcSamplingEngineBase::kS_OK) {
      delete item;
      PLC_TRACE_INOUT(
          "<-- IOManagerUaNode::executeMonitorModify [ret=OpcUa_BadMonitoredItemIdInvalid] - item removed "
          "before replace");
      c.callback->finishModifyMonitoring(c.transactionHandle, c.callbackHandles[i], requested,
                                         UaStatus(OpcUa_BadMonitoredItemIdInvalid));
      continue;
    }
    c.callback->finishModifyMonitoring(c.transactionHandle, c.callbackHandles[i], ItemInterval(revised), status);
  }
}

void CKyUaPlcIOManagerJob::executeMonitorStop() {
  KyUaIOTransactionContext& c = *m_pContext;
  CKyUaPlcSamplingEngine_Poll* engine = m_pIOManager->m_pSamplingEngine;
  for (OpcUa_UInt32 i = 0; i < c.itemCount; ++i) {
    UaStatus status;
    if (engine->RemoveItem(c.samplingHandles[i]) != CKyUaPlcSamplingEngineBase::kS_OK) status = OpcUa_BadInternalError;
    c.callback->finishStopMonitoring(c.transactionHandle, c.callbackHandles[i], status);
  }
  if (m_pIOManager->m_bReleaseKpwVarHandles) engine->ReleaseUnusedKpwHandles();
}
