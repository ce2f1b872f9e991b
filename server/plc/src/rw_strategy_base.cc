// The read/write strategy base, the handles of one write, and the structure
// helpers the strategies share.
#include "server/plc/rw_strategy_base.h"

#include <algorithm>

#include "plc_io_internal.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "strategy_internal.h"

// ---- Strategy base ------------------------------------------------------------------------

CKyUaPlcCommIf::CKyUaPlcCommIf(CKpwDeviceWrapper* device, int, int) : m_pKpwDevice(device) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
}

CKyUaPlcCommIf::~CKyUaPlcCommIf() {
  if (!m_pKpwDevice) return;
  m_pKpwDevice->Disconnect();
  m_pKpwDevice->Release();
}

UaStatus CKyUaPlcCommIf::readValues(const UaPointerArray<UaVariable>&, UaObjectArray<UaDataValue>&, bool) {
  return OpcUa_Good;
}

UaStatus CKyUaPlcCommIf::writeValues(const UaPointerArray<UaVariable>&, const UaPointerArray<OpcUa_DataValue>&,
                                     const UaPointerArray<UaNumericRange>&, UaStatusCodeArray&) {
  return OpcUa_Good;
}

// ---- Handles of one write -------------------------------------------------------------------

CKpwTemporaryHandles::CKpwTemporaryHandles(CKpwDeviceWrapper* device) : m_pKpwDevice(device) {
  if (m_pKpwDevice) m_pKpwDevice->AddRef();
}

CKpwTemporaryHandles::~CKpwTemporaryHandles() {
  if (!m_pKpwDevice) return;
  std::vector<uint32_t> results;
  m_pKpwDevice->ReleaseHandlesViaSumReq(m_handles, results);
  m_pKpwDevice->Release();
}

void CKpwTemporaryHandles::Add(int handle) { m_handles.push_back(handle); }

// ---- Structure helpers ------------------------------------------------------------------------

namespace plc_internal {

bool PassesWriteTypeCheck(const KpwEncodingSpec& spec, const UaVariant& value) {
  const OpcUa_BuiltInType t = spec.readValueType;
  if (t == OpcUaType_Null || t == value.type()) return true;
  return t == OpcUaType_Byte && value.type() == OpcUaType_ByteString && spec.valueRank == 1;
}

UaStatus DecodeStructures(const RAII::CMemBuffer& bytes, KpwEncodingSpec& spec, UaVariant& out) {
  if (spec.valueRank == -1) {
    UaGenericStructureValue value;
    UaStatus status = KpwRaw_Decode::RawDataToStructuredType(bytes, spec.dataTypeId, value);
    if (status.isGood()) value.toVariant(out);
    return status;
  }
  const uint32_t count = spec.arrayLength();
  if (count == 0) return OpcUa_BadInternalError;  // no element size without elements
  const uint64_t elementSize = bytes.size() / count;
  UaExtensionObjectArray elements;
  elements.create(count);
  UaStatus status;
  for (uint32_t j = 0; j < count && status.isGood(); ++j) {
    const uint64_t at = j * elementSize;
    RAII::CMemBuffer view;
    // (A view of length 0 would mean the rest of the bytes.)
    if (elementSize > 0 && at < bytes.size())
      view = bytes.subView(at, std::min<uint64_t>(elementSize, bytes.size() - at));
    UaGenericStructureValue value;
    status = KpwRaw_Decode::RawDataToStructuredType(view, spec.dataTypeId, value);
    if (status.isGood()) {
      UaExtensionObject element;
      status = value.toExtensionObject(element);
      if (status.isGood()) element.copyTo(&elements[j]);
    }
  }
  if (status.isNotGood()) return status;
  if (spec.arrayDimensions.length() > 1) {
    UaInt32Array dims;
    dims.create(spec.arrayDimensions.length());
    for (OpcUa_UInt32 d = 0; d < dims.length(); ++d) dims[d] = static_cast<OpcUa_Int32>(spec.arrayDimensions[d]);
    return out.setExtensionObjectMatrix(elements, dims, true);
  }
  out.setExtensionObjectArray(elements, true);
  return OpcUa_Good;
}

UaStatus EncodeStructures(const UaVariant& value, KpwEncodingSpec& spec, const RAII::CMemBuffer& buffer) {
  if (spec.valueRank == -1) {
    UaExtensionObject structure;
    UaStatus status = value.toExtensionObject(structure);
    if (status.isGood()) status = KpwRaw_Encode::StructuredTypeToRawData(structure, buffer);
    return status;
  }
  const uint32_t count = spec.arrayLength();
  if (count == 0) return OpcUa_BadInternalError;
  UaExtensionObjectArray elements;
  OpcUa_StatusCode converted;
  if (value.isMatrix()) {
    UaInt32Array dims;
    converted = value.toExtensionObjectMatrix(elements, dims);
  } else {
    converted = value.toExtensionObjectArray(elements);
  }
  if (OpcUa_IsNotGood(converted)) return converted;
  if (elements.length() != count) return OpcUa_BadTypeMismatch;
  const uint64_t elementSize = buffer.size() / count;
  if (elementSize == 0) return OpcUa_BadInternalError;
  UaStatus status;
  for (uint32_t j = 0; j < count && status.isGood(); ++j) {
    UaExtensionObject element(elements[j]);
    status = KpwRaw_Encode::StructuredTypeToRawData(element, buffer.subView(j * elementSize, elementSize));
  }
  return status;
}

}  // namespace plc_internal
