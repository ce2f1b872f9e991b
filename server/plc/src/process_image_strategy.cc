// IO mode 3: the process images of the small controllers, read in merged
// ranges of at most 1024 bytes per request.
#include "server/plc/process_image_strategy.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "opcua/server/opcua_instancenodes.h"
#include "plc_io_internal.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "strategy_internal.h"

namespace {

// One merged address range of an index group.
struct _tagIoRequest {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t length = 0;
  RAII::CMemBuffer buffer;
  std::vector<CKyUaPlcItemData*> items;
  std::vector<UaDataValue*> values;
};

// The requests of one index group, in creation order.
struct _tagIoRange {
  std::vector<_tagIoRequest> requests;
};

OpcUa_StatusCode ImageMappedLow16(int32_t result) { return kpwErrorToUaStatusCode(result & 0xFFFF).statusCode(); }

// Decodes one variable of a range; the status of its value.
OpcUa_StatusCode DecodeVariable(CKyUaPlcItemData* item, const _tagIoRequest& request, UaVariant& decoded) {
  KpwEncodingSpec spec = item->encodingSpec;
  const uint64_t readEnd = request.start + request.buffer.size();
  RAII::CMemBuffer source;
  if (CKyUaPlcCommIf_JrMq::IsBitBoolAccess(item->indexGroup)) {
    const uint64_t byte = item->indexOffset / 8;
    if (byte < request.start || byte >= readEnd) return OpcUa_BadInternalError;
    RAII::CMemBuffer bit(1);
    bit.data()[0] = static_cast<uint8_t>((1u << (item->indexOffset % 8)) & request.buffer.data()[byte - request.start]);
    source = bit;
  } else {
    const uint64_t offset = item->indexOffset;
    if (offset < request.start || offset >= readEnd) return OpcUa_BadInternalError;
    source = request.buffer.subView(offset - request.start, 0);
  }
  UaStatus status;
  if (spec.isStructure && spec.valueRank == -1) {
    UaGenericStructureValue value;
    status = KpwRaw_Decode::RawDataToStructuredType(source, spec.dataTypeId, value);
    if (status.isGood()) value.toVariant(decoded);
  } else if (spec.isStructure) {
    if (spec.byteSize > source.size()) return OpcUa_BadInternalError;
    status = plc_internal::DecodeStructures(source.subView(0, spec.byteSize), spec, decoded);
  } else {
    // A copy of the variable's bytes (fewer when the range ends earlier).
    const uint64_t size = std::min<uint64_t>(spec.byteSize, source.size());
    RAII::CMemBuffer bytes(static_cast<unsigned long>(size));
    if (size) std::memcpy(bytes.data(), source.data(), size);
    status = KpwRaw_Decode::RawDataToUaValue(bytes, spec, decoded, true);
  }
  return status.isNotBad() ? OpcUa_Good : status.statusCode();
}

}  // namespace

CKyUaPlcCommIf_JrMq::CKyUaPlcCommIf_JrMq(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles)
    : CKyUaPlcCommIf(device, maxSumRequestSize, maxHandles) {}

bool CKyUaPlcCommIf_JrMq::IsBitBoolAccess(uint32_t indexGroup) { return ByteGroupOfBitGroup(indexGroup) != 0; }

uint32_t CKyUaPlcCommIf_JrMq::ByteGroupOfBitGroup(uint32_t indexGroup) {
  switch (indexGroup) {
    case 0xF021: return 0xF020;
    case 0xF031: return 0xF030;
    case 0x4021: return 0x4020;
    default: return 0;
  }
}

UaStatus CKyUaPlcCommIf_JrMq::readValues(const UaPointerArray<UaVariable>& variables,
                                         UaObjectArray<UaDataValue>& values, bool noTimestamps) {
  const OpcUa_UInt32 n = variables.length();
  values.create(n);
  std::map<uint32_t, _tagIoRange> groups;
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(variables[i]);
    if (!item) {
      // A variable without item data has no address to read.
      values[i].setStatusCode(OpcUa_BadInternalError);
      continue;
    }
    uint32_t group = item->indexGroup;
    uint64_t offset = item->indexOffset;
    uint64_t end = offset + item->encodingSpec.byteSize;
    if (IsBitBoolAccess(group) && item->encodingSpec.baseType == KPWUA_BIT && item->encodingSpec.byteSize == 1) {
      group = ByteGroupOfBitGroup(group);
      offset = item->indexOffset / 8;
      end = offset + 1;
    }
    _tagIoRange& range = groups[group];
    _tagIoRequest* target = nullptr;
    for (_tagIoRequest& request : range.requests) {
      if (std::max(request.end, end) - std::min(request.start, offset) < kMaxRequestBytes) {
        target = &request;
        break;
      }
    }
    if (target) {
      target->start = std::min(target->start, offset);
      target->end = std::max(target->end, end);
    } else {
      range.requests.emplace_back();
      target = &range.requests.back();
      target->start = offset;
      target->end = end;
    }
    target->items.push_back(item);
    target->values.push_back(&values[i]);
  }

  for (auto& [group, range] : groups) {
    for (_tagIoRequest& request : range.requests) {
      request.length = request.end - request.start;
      RAII::CMemBuffer buffer(static_cast<unsigned long>(request.length));
      uint64_t read = 0;
      int32_t error = 0;
      int32_t last = 0;
      bool failed = false;
      while (read < request.length && m_pKpwDevice) {
        const uint64_t chunk = std::min<uint64_t>(request.length - read, kMaxRequestBytes);
        int32_t bytes = 0;
        last = m_pKpwDevice->ReadEx(static_cast<int32_t>(group), static_cast<int32_t>(request.start + read),
                                    static_cast<int32_t>(chunk), buffer.data() + read, &bytes);
        if (last < 0 || bytes <= 0) {
          error = last < 0 ? last : -1;
          failed = true;
          break;
        }
        read += std::min<uint64_t>(static_cast<uint64_t>(bytes), chunk);
      }
      if (!m_pKpwDevice) {
        error = -1;
        failed = true;
      }
      request.end = request.start + read;
      request.buffer = buffer.subView(0, read);
      if (read == 0) request.buffer = RAII::CMemBuffer();
      OpcUa_StatusCode s;
      if (failed) {
        s = ImageMappedLow16(error);
      } else if (last == 0) {
        s = read == request.length ? OpcUa_Good : OpcUa_BadUnexpectedError;
      } else {
        s = ImageMappedLow16(last);
      }
      const UaDateTime now = plc_internal::WallClockDateTime();
      for (std::size_t k = 0; k < request.items.size(); ++k) {
        CKyUaPlcItemData* item = request.items[k];
        UaDataValue& value = *request.values[k];
        if (!noTimestamps) {
          value.setServerTimestamp(now);
          value.setSourceTimestamp(now);
        }
        value.setStatusCode(s);
        if (OpcUa_IsNotGood(s)) continue;
        UaVariant decoded;
        OpcUa_StatusCode decodedStatus = DecodeVariable(item, request, decoded);
        if (OpcUa_IsGood(decodedStatus)) value.setValue(decoded);
        value.setStatusCode(decodedStatus);
      }
    }
  }
  return OpcUa_Good;
}

UaStatus CKyUaPlcCommIf_JrMq::writeValues(const UaPointerArray<UaVariable>& variables,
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
      PLC_TRACE_ERROR("IndexRange access not supported in KPW JrMq mode");
      results[i] = OpcUa_BadIndexRangeNoData;
      continue;
    }
    const uint64_t size = item->encodingSpec.byteSize;
    if (size >= 0x100000000ull) {
      results[i] = OpcUa_BadOutOfMemory;
      continue;
    }
    RAII::CMemBuffer buffer(static_cast<unsigned long>(size));
    if (size) std::memset(buffer.data(), 0, size);
    UaVariant value(values[i]->Value);
    KpwEncodingSpec spec = item->encodingSpec;
    if (!plc_internal::PassesWriteTypeCheck(spec, value)) return OpcUa_BadTypeMismatch;

    UaStatus s;
    if (!spec.isStructure) {
      if (auto* analog = dynamic_cast<OpcUa::AnalogItemType*>(variables[i])) {
        results[i] = CheckAnalogItemWriteVal(analog, item, value);
        OpcUa_Variant_Clear(&values[i]->Value);
        value.copyTo(&values[i]->Value);
        if (OpcUa_IsBad(results[i])) continue;
      }
      s = KpwRaw_Encode::UaValueToRawData(value, spec, buffer, true);
    } else {
      s = plc_internal::EncodeStructures(value, spec, buffer);
    }
    if (s.isBad()) {
      results[i] = s.statusCode();
      continue;
    }
    int32_t last = 0;
    for (uint64_t written = 0; written < size;) {
      const uint64_t chunk = std::min<uint64_t>(size - written, kMaxRequestBytes);
      last =
          m_pKpwDevice->Write(static_cast<int32_t>(item->indexGroup), static_cast<int32_t>(item->indexOffset + written),
                              static_cast<int32_t>(chunk), buffer.data() + written);
      if (last < 0) break;
      written += chunk;
    }
    if (last != 0) results[i] = ImageMappedLow16(last);
  }
  return OpcUa_Good;
}
