// IO mode 1: reads and writes by KPW symbol handle in sum requests.
#include "server/plc/handle_strategy.h"

#include <cstring>
#include <limits>
#include <vector>

#include "opcua/server/opcua_instancenodes.h"
#include "plc_io_internal.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "server/plc/typed_arrays.h"

namespace {

using plc_internal::IsGoodCode;

// Values of up to this many bytes share one block per call.
constexpr uint64_t kSharedSlot = 8;
// Larger values than a KPW request can carry cannot be read or written.
constexpr uint64_t kMaxHandleRequestBytes = 0x7FFFFFFF;

}  // namespace

CKyUaPlcCommIf_ByHnd::CKyUaPlcCommIf_ByHnd(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles)
    : CKyUaPlcCommIf(device, maxSumRequestSize, maxHandles) {}

UaStatus CKyUaPlcCommIf_ByHnd::registerKpwHandles(const UaPointerArray<UaVariable>& variables) {
  PLC_TRACE_INOUT("--> CKyUaPlcCommIf_ByHnd::registerKpwHandles (%d items)", static_cast<int>(variables.length()));
  std::vector<_tagGetHandles> requests;
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i) {
    CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(variables[i]);
    if (!item) continue;
    const int64_t stored = item->kpwHandle.load();
    if (stored != 0) {
      if (!m_pKpwDevice || m_pKpwDevice->IsHandleCurrent(stored)) continue;
      // Obtained from a runtime that has gone since: its number may name another symbol now.
      int64_t expected = stored;
      item->kpwHandle.compare_exchange_strong(expected, 0);
    }
    _tagGetHandles request;
    request.symbolName = item->symbolName;
    request.itemData = item;
    requests.push_back(std::move(request));
  }
  if (requests.empty()) {
    PLC_TRACE_DATA("No items to register. Stop processing.");
    return OpcUa_Good;
  }
  if (!m_pKpwDevice) return OpcUa_BadDeviceFailure;
  PLC_TRACE_IFCALL("CALL m_pKpwDevice->GetHandlesByNameViaSumReq for %i items", static_cast<int>(requests.size()));
  const uint32_t epoch = m_pKpwDevice->HandleEpoch();
  int32_t result = m_pKpwDevice->GetHandlesByNameViaSumReq(requests);
  PLC_TRACE_IFCALL("DONE m_pKpwDevice->GetHandlesByNameViaSumReq with kpwresult 0x%08x", static_cast<unsigned>(result));
  if (result < 0) {
    PLC_TRACE_INOUT("<-- CKyUaPlcCommIf_ByHnd::registerKpwHandles kpwRequest failed [ret=0x%08x]",
                    static_cast<unsigned>(OpcUa_BadDeviceFailure));
    return OpcUa_BadDeviceFailure;
  }
  for (const _tagGetHandles& request : requests) {
    auto* item = static_cast<CKyUaPlcItemData*>(request.itemData);
    if (request.valid) {
      PLC_TRACE_DATA("GetHandle for item %s succeeded", request.symbolName.c_str());
      item->kpwHandle = CKpwDeviceWrapper::StampHandle(request.handle, epoch);
      PLC_TRACE_DATA("Store kpw item handle 0x%08x", request.handle);
    } else {
      PLC_TRACE_ERROR("GetHandle for item %s failed with 0x%08x", request.symbolName.c_str(), request.error);
    }
  }
  return OpcUa_Good;
}

UaStatus CKyUaPlcCommIf_ByHnd::readValues(const UaPointerArray<UaVariable>& variables,
                                          UaObjectArray<UaDataValue>& values, bool noTimestamps) {
  return readValues_internal(variables, values, noTimestamps, false);
}

UaStatus CKyUaPlcCommIf_ByHnd::readValues_internal(const UaPointerArray<UaVariable>& variables,
                                                   UaObjectArray<UaDataValue>& values, bool noTimestamps,
                                                   bool isRetry) {
  const OpcUa_UInt32 n = variables.length();
  if (n == 0) {
    PLC_TRACE_INOUT("<-- CKyUaPlcCommIf_ByHnd::readValues [ret=OpcUa_Good (nothing to do)]");
    return OpcUa_Good;
  }
  values.create(n);
  UaStatus registered = registerKpwHandles(variables);
  if (registered.isBad()) {
    for (OpcUa_UInt32 i = 0; i < n; ++i) values[i].setStatusCode(registered.statusCode());
    PLC_TRACE_DATA("KPW_ERROR : Failed to register KpwHandles");
    return registered;
  }

  RAII::CMemBuffer shared(static_cast<unsigned long>(kSharedSlot * n));
  std::vector<sumReqRdSubCommand> requests;
  requests.reserve(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(variables[i]);
    const int64_t handle = item ? item->kpwHandle.load() : 0;
    if (!item || handle == 0) {
      values[i].setStatusCode(OpcUa_BadDeviceFailure);
      continue;
    }
    const uint64_t size = item->encodingSpec.byteSize;
    sumReqRdSubCommand request;
    request.indexGroup = KPWIGRP_SYM_VALBYHND;
    request.indexOffset = static_cast<uint32_t>(handle);
    request.itemIndex = i;
    if (size <= kSharedSlot) {
      // A size of 0 reads the rest of the shared block from the item's slot.
      request.data = shared.subView(kSharedSlot * i, size);
    } else if (size <= kMaxHandleRequestBytes) {
      request.data = RAII::CMemBuffer(static_cast<unsigned long>(size));
    } else {
      values[i].setStatusCode(OpcUa_BadOutOfMemory);
      continue;
    }
    requests.push_back(std::move(request));
  }

  int32_t result = m_pKpwDevice ? m_pKpwDevice->PerformSumReqRead(requests) : static_cast<int32_t>(0x80004005u);
  const UaDateTime now = plc_internal::WallClockDateTime();
  if (result < 0) {
    PLC_TRACE_ERROR("Perform SumReqRead FAILED (0x%08x)", static_cast<unsigned>(result));
    UaStatus failed = kpwErrorToUaStatusCode(result);
    for (OpcUa_UInt32 i = 0; i < n; ++i) {
      values[i].setStatusCode(failed.statusCode());
      if (!noTimestamps) {
        values[i].setServerTimestamp(now);
        values[i].setSourceTimestamp(now);
      }
    }
    PLC_TRACE_DATA("KPW_ERROR : Failed to send readRequest");
    return failed;
  }

  bool retry = false;
  for (sumReqRdSubCommand& request : requests) {
    const OpcUa_UInt32 i = request.itemIndex;
    UaDataValue& value = values[i];
    CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(variables[i]);
    if (!noTimestamps) {
      value.setServerTimestamp(now);
      value.setSourceTimestamp(now);
    }
    if (!item) {
      value.setStatusCode(OpcUa_BadInternalError);
      continue;
    }
    if (request.result != 0) {
      PLC_TRACE_ERROR("CKyUaPlcCommIf_ByHnd::readValues: Item %s returned error 0x%08x", item->symbolName.c_str(),
                      request.result);
      if (KpwResultIsInvalidHandle(static_cast<int32_t>(request.result))) {
        item->kpwHandle = 0;
        retry = true;
      }
      value.setStatusCode(kpwErrorToUaStatusCode(static_cast<int32_t>(request.result)).statusCode());
      continue;
    }
    // The item's spec is shared by every reader; the decoder fills its cache.
    KpwEncodingSpec spec = item->encodingSpec;
    UaVariant decoded;
    UaStatus status = KpwRaw_Decode::DecodeRaw(spec, request.data, decoded);
    if (status.isGood() && item->isStatusAndValueItem) {
      UaGenericStructureValue structure = UaVariantToGenericStructureValue(decoded);
      decoded = structure.value(UaString("value"));
      UaVariant plcStatus = structure.value(UaString("status"));
      OpcUa_Int32 signedStatus = 0;
      OpcUa_UInt32 unsignedStatus = 0;
      if (OpcUa_IsGood(plcStatus.toInt32(signedStatus))) {
        status = static_cast<OpcUa_StatusCode>(signedStatus);
      } else if (OpcUa_IsGood(plcStatus.toUInt32(unsignedStatus))) {
        status = unsignedStatus;
      } else {
        status = OpcUa_BadDecodingError;
      }
    }
    if (IsGoodCode(status.statusCode()) || !decoded.isEmpty()) value.setValue(decoded);
    value.setStatusCode(status.statusCode());
  }

  if (retry && !isRetry) {
    PLC_TRACE_DATA(" CKyUaPlcCommIf_ByHnd::readValues : do retry");
    return readValues_internal(variables, values, noTimestamps, true);
  }
  return OpcUa_Good;
}

UaStatus CKyUaPlcCommIf_ByHnd::writeValues(const UaPointerArray<UaVariable>& variables,
                                           const UaPointerArray<OpcUa_DataValue>& values,
                                           const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results) {
  if (variables.length() == 0) return OpcUa_Good;
  results.create(variables.length());
  for (OpcUa_UInt32 i = 0; i < results.length(); ++i) results[i] = OpcUa_Good;
  return writeValues_internal(variables, values, ranges, results, false);
}

UaStatus CKyUaPlcCommIf_ByHnd::writeValues_internal(const UaPointerArray<UaVariable>& variables,
                                                    const UaPointerArray<OpcUa_DataValue>& values,
                                                    const UaPointerArray<UaNumericRange>& ranges,
                                                    UaStatusCodeArray& results, bool isRetry) {
  UaStatus registered = registerKpwHandles(variables);
  if (registered.isBad()) return registered;
  CKpwTemporaryHandles temporaryHandles(m_pKpwDevice);
  const OpcUa_UInt32 n = variables.length();
  if (results.length() != n) results.create(n);
  std::vector<sumReqWrSubCommand> requests;
  requests.reserve(n);

  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    results[i] = OpcUa_Good;
    UaVariable* variable = variables[i];
    CKyUaPlcItemData* own = CKyUaPlcItemData::FromNode(variable);
    CKyUaPlcItemData copy = own ? CKyUaPlcItemData(*own) : CKyUaPlcItemData();
    if (!variable || copy.symbolName.empty() || copy.kpwHandle.load() == 0 || copy.encodingSpec.isEmpty() ||
        i >= values.length() || !values[i]) {
      results[i] = OpcUa_BadInternalError;
      continue;
    }
    if (copy.isStatusAndValueItem) {
      // The value element is written through the handle of the whole structure.
      const CKyUaPlcItemData* value = copy.valueItem;
      if (!value) {
        results[i] = OpcUa_BadInternalError;
        continue;
      }
      copy.encodingSpec = value->encodingSpec;
      copy.indexGroup = value->indexGroup;
      copy.indexOffset = value->indexOffset;
      copy.symbolName = value->symbolName;
      copy.analogWriteBehavior = value->analogWriteBehavior;
      copy.isStatusAndValueItem = value->isStatusAndValueItem;
      copy.valueItem = value->valueItem;
    }
    uint64_t size = copy.encodingSpec.byteSize;
    if (size == 0 || size > kMaxHandleRequestBytes) {
      results[i] = OpcUa_BadInternalError;
      continue;
    }
    UaVariant value(values[i]->Value);
    if (!KyUaIsOfType(value, variable->dataType(), variable->valueRank())) {
      results[i] = OpcUa_BadTypeMismatch;
      continue;
    }
    OpcUa_StatusCode remembered = OpcUa_Good;
    if (auto* analog = dynamic_cast<OpcUa::AnalogItemType*>(variable)) {
      remembered = CheckAnalogItemWriteVal(analog, &copy, value);
      if (OpcUa_IsBad(remembered)) {
        results[i] = remembered;
        continue;
      }
    }
    int64_t handle = copy.kpwHandle.load();
    const UaNumericRange* range = i < ranges.length() ? ranges[i] : nullptr;
    if (range) {
      KpwIndexRangeAccessInfo info;
      UaStatus found = GetIndexRangeInfoAndHandle(m_pKpwDevice, &copy, range, info);
      if (found.isBad()) {
        results[i] = found.statusCode();
        continue;
      }
      temporaryHandles.Add(static_cast<int>(info.handle));
      if (info.byteLength <= size) size = info.byteLength;
      UaUInt32Array dims;
      dims.create(1);
      dims[0] = static_cast<OpcUa_UInt32>(info.elementCount);
      copy.encodingSpec.byteSize = size;
      copy.encodingSpec.valueRank = 1;
      copy.encodingSpec.arrayDimensions = dims;
      copy.encodingSpec.arrayLengthCache = 0;
      handle = info.handle;
    }
    RAII::CMemBuffer buffer(static_cast<unsigned long>(size));
    if (size) std::memset(buffer.data(), 0, size);
    UaStatus encoded = KpwRaw_Encode::EncodeRaw(copy.encodingSpec, value, buffer);
    results[i] = encoded.statusCode();
    if (remembered != OpcUa_Good && !encoded.isBad()) results[i] = remembered;
    if (!IsGoodCode(results[i])) continue;
    sumReqWrSubCommand request;
    request.indexGroup = KPWIGRP_SYM_VALBYHND;
    request.indexOffset = static_cast<uint32_t>(handle);
    request.data = buffer;
    request.itemIndex = i;
    requests.push_back(std::move(request));
  }

  int32_t result = m_pKpwDevice ? m_pKpwDevice->PerformSumReqWrite(requests) : static_cast<int32_t>(0x80004005u);
  if (result < 0) {
    PLC_TRACE_ERROR("KpwSumReqWrite failed (0x%08x)", static_cast<unsigned>(result));
    UaStatus failed = kpwErrorToUaStatusCode(result);
    for (const sumReqWrSubCommand& request : requests) results[request.itemIndex] = failed.statusCode();
    return failed;
  }
  bool retry = false;
  for (const sumReqWrSubCommand& request : requests) {
    const OpcUa_UInt32 i = request.itemIndex;
    CKyUaPlcItemData* own = CKyUaPlcItemData::FromNode(variables[i]);
    if (!own) {
      results[i] = OpcUa_BadUnexpectedError;
      continue;
    }
    if (request.result != 0) {
      PLC_TRACE_ERROR("SubItem write failed for %s (0x%08x)", own->symbolName.c_str(), request.result);
      if (KpwResultIsInvalidHandle(static_cast<int32_t>(request.result))) {
        own->kpwHandle = 0;
        retry = true;
      }
      results[i] = kpwErrorToUaStatusCode(static_cast<int32_t>(request.result)).statusCode();
    }
  }
  UaStatus status;
  if (retry && !isRetry) {
    PLC_TRACE_DATA("CKyUaPlcCommIf_ByHnd::write : Errors in write op occurred. Do retry.");
    status = writeValues_internal(variables, values, ranges, results, true);
  }
  PLC_TRACE_INOUT("<-- CKyUaPlcCommIf_ByHnd::write [ret=0x%lx]", static_cast<unsigned long>(status.statusCode()));
  return status;
}

UaStatus GetIndexRangeInfoAndHandle(CKpwDeviceWrapper* device, CKyUaPlcItemData* item, const UaNumericRange* range,
                                    KpwIndexRangeAccessInfo& info) {
  if (!ParseUaIndexRange(item, range, info)) {
    PLC_TRACE_ERROR("Failed to parse index range information ret=OpcUa_BadIndexRangeInvalid");
    return OpcUa_BadIndexRangeInvalid;
  }
  uint8_t answer[4] = {0, 0, 0, 0};
  int32_t bytesRead = 0;
  std::string name = info.symbolName;
  int32_t result = device ? device->ReadWrite(static_cast<int32_t>(KPWIGRP_SYM_HNDBYNAME), 0, 4, answer,
                                              static_cast<int32_t>(name.size()), name.data(), &bytesRead)
                          : static_cast<int32_t>(0x80004005u);
  if (result != 0 || bytesRead != 4) {
    PLC_TRACE_ERROR("Failed to accuire kpw handle to item range (symname=%s)", info.symbolName.c_str());
    return OpcUa_BadIndexRangeNoData;
  }
  info.handle = plc_internal::LoadLE<uint32_t>(answer);
  return OpcUa_Good;
}
