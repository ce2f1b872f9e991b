// IO mode 2: one plain KPW read or write per variable at its index group
// and offset.
#include "server/plc/direct_strategy.h"

#include <cstring>

#include "opcua/server/opcua_instancenodes.h"
#include "plc_io_internal.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "strategy_internal.h"

namespace {

// A KPW request carries at most this many bytes.
constexpr uint64_t kMaxDirectRequestBytes = 0x7FFFFFFF;

OpcUa_StatusCode MappedLow16(int32_t result) { return kpwErrorToUaStatusCode(result & 0xFFFF).statusCode(); }

}  // namespace

CKyUaPlcCommIf_Direct::CKyUaPlcCommIf_Direct(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles)
    : CKyUaPlcCommIf(device, maxSumRequestSize, maxHandles) {}

UaStatus CKyUaPlcCommIf_Direct::readValues(const UaPointerArray<UaVariable>& variables,
                                           UaObjectArray<UaDataValue>& values, bool noTimestamps) {
  const OpcUa_UInt32 n = variables.length();
  values.create(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    UaDataValue& value = values[i];
    CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(variables[i]);
    OpcUa_StatusCode s = OpcUa_Good;
    RAII::CMemBuffer buffer;
    int32_t bytesRead = 0;
    if (!item || !m_pKpwDevice) {
      // A variable without item data has no address to read.
      s = OpcUa_BadInternalError;
    } else if (item->encodingSpec.byteSize > kMaxDirectRequestBytes) {
      s = OpcUa_BadOutOfMemory;
    } else {
      const uint64_t size = item->encodingSpec.byteSize;
      buffer = RAII::CMemBuffer(static_cast<unsigned long>(size));
      int32_t result =
          m_pKpwDevice->ReadEx(static_cast<int32_t>(item->indexGroup), static_cast<int32_t>(item->indexOffset),
                               static_cast<int32_t>(size), buffer.data(), &bytesRead);
      if (result == 0) {
        if (bytesRead < 0 || static_cast<uint64_t>(bytesRead) != size) s = OpcUa_BadUnexpectedError;
      } else {
        s = MappedLow16(result);
      }
    }
    if (!noTimestamps) {
      const UaDateTime now = plc_internal::WallClockDateTime();
      value.setServerTimestamp(now);
      value.setSourceTimestamp(now);
    }
    value.setStatusCode(s);
    if (OpcUa_IsNotGood(s)) continue;

    KpwEncodingSpec spec = item->encodingSpec;
    RAII::CMemBuffer bytes = buffer.subView(0, static_cast<uint64_t>(bytesRead));
    UaVariant decoded;
    UaStatus status;
    if (spec.isStructure) {
      status = plc_internal::DecodeStructures(bytes, spec, decoded);
    } else if (spec.isUnion) {
      status = KpwRaw_Decode::RawDataToUnion(bytes, spec.dataTypeId, decoded, spec.arrayDimensions);
    } else {
      status = KpwRaw_Decode::RawDataToUaValue(bytes, spec, decoded, false);
    }
    if (status.isNotBad()) {
      value.setValue(decoded);
      value.setStatusCode(OpcUa_Good);
    } else {
      value.setStatusCode(status.statusCode());
    }
  }
  return OpcUa_Good;
}

UaStatus CKyUaPlcCommIf_Direct::writeValues(const UaPointerArray<UaVariable>& variables,
                                            const UaPointerArray<OpcUa_DataValue>& values,
                                            const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results) {
  const OpcUa_UInt32 n = variables.length();
  results.create(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    results[i] = OpcUa_Good;
    CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(variables[i]);
    if (!item || i >= values.length() || !values[i] || !m_pKpwDevice) {
      results[i] = OpcUa_BadInternalError;
      continue;
    }
    if (i < ranges.length() && ranges[i]) {
      PLC_TRACE_ERROR("IndexRange access not supported in KPW Direct mode");
      results[i] = OpcUa_BadIndexRangeNoData;
      continue;
    }
    const uint64_t size = item->encodingSpec.byteSize;
    if (size >= 0x100000000ull || size > kMaxDirectRequestBytes) {
      results[i] = OpcUa_BadOutOfMemory;
      continue;
    }
    RAII::CMemBuffer buffer(static_cast<unsigned long>(size));
    if (size) std::memset(buffer.data(), 0, size);
    UaVariant value(values[i]->Value);
    KpwEncodingSpec spec = item->encodingSpec;
    if (!plc_internal::PassesWriteTypeCheck(spec, value)) return OpcUa_BadTypeMismatch;

    UaStatus s;
    if (spec.isStructure) {
      s = plc_internal::EncodeStructures(value, spec, buffer);
    } else {
      if (auto* analog = dynamic_cast<OpcUa::AnalogItemType*>(variables[i])) {
        results[i] = CheckAnalogItemWriteVal(analog, item, value);
        // The clamped value is what the monitored items see.
        OpcUa_Variant_Clear(&values[i]->Value);
        value.copyTo(&values[i]->Value);
        if (OpcUa_IsBad(results[i])) continue;
      }
      s = KpwRaw_Encode::UaValueToRawData(value, spec, buffer, false);
    }
    if (s.isBad()) {
      results[i] = s.statusCode();
      continue;
    }
    int32_t result =
        m_pKpwDevice->Write(static_cast<int32_t>(item->indexGroup), static_cast<int32_t>(item->indexOffset),
                            static_cast<int32_t>(size), buffer.data());
    if (result != 0) results[i] = MappedLow16(result);
  }
  return OpcUa_Good;
}
