// The user data of PLC variable nodes and the rules a value meets on its way
// between client and PLC: analog write limits, percent deadbands and index
// ranges on PLC arrays.
#include <cmath>
#include <cstdio>

#include "opcua/server/opcua_instancenodes.h"
#include "plc_internal.h"
#include "server/plc/rw_strategy_base.h"

// ---- Item data ---------------------------------------------------------------------------

CKyUaPlcItemData::CKyUaPlcItemData() = default;

CKyUaPlcItemData::CKyUaPlcItemData(const CKyUaPlcItemData& other)
    : UserDataBase(),
      encodingSpec(other.encodingSpec),
      arrayLowerBounds(other.arrayLowerBounds),
      indexGroup(other.indexGroup),
      indexOffset(other.indexOffset),
      symbolName(other.symbolName),
      kpwHandle(other.kpwHandle.load()),
      analogWriteBehavior(other.analogWriteBehavior),
      isStatusAndValueItem(other.isStatusAndValueItem),
      valueItem(other.valueItem) {}

CKyUaPlcItemData::~CKyUaPlcItemData() = default;

CKyUaPlcItemData* CKyUaPlcItemData::FromNode(const UaNode* node) {
  if (!node) return nullptr;
  UserDataBase* data = node->getUserData();
  if (!data || data->getUserDataType() != kUserDataType) return nullptr;
  return static_cast<CKyUaPlcItemData*>(data);
}

// ---- Analog write limits -------------------------------------------------------------------

OpcUa_StatusCode CheckAnalogItemWriteVal(OpcUa::AnalogItemType* item, CKyUaPlcItemData* itemData, UaVariant& value) {
  if (!item) return OpcUa_Good;
  UaRange range = item->getInstrumentRange();
  double high = range.getHigh();
  double low = range.getLow();
  double d = 0;
  OpcUa_StatusCode status = value.toDouble(d);
  if (OpcUa_IsNotGood(status)) return status;
  int32_t behaviour = itemData ? itemData->analogWriteBehavior : 0;
  // NaN compares neither above nor below any limit; where the range is
  // enforced it is out of range rather than a value that slips through.
  if ((behaviour == 1 || behaviour == 2) && std::isnan(d)) return OpcUa_BadOutOfRange;
  switch (behaviour) {
    case 0: return OpcUa_Good;
    case 1: {
      double limit;
      if (d > high) {
        limit = high;
      } else if (d < low) {
        limit = low;
      } else {
        return OpcUa_Good;
      }
      OpcUa_BuiltInType former = value.type();
      UaVariant clamped;
      clamped.setDouble(limit);
      status = clamped.changeType(former, OpcUa_False);
      if (OpcUa_IsBad(status)) return status;
      value = clamped;
      return OpcUa_GoodClamped;
    }
    case 2: return (d > high || d < low) ? OpcUa_BadOutOfRange : OpcUa_Good;
    default: return OpcUa_BadUnexpectedError;
  }
}

// ---- Percent deadband ------------------------------------------------------------------------

UaStatus getAbsoluteChangeValue(UaVariable* variable, double percent, double& absolute) {
  absolute = 0;
  if (!variable) return OpcUa_Good;
  const UaQualifiedName euRange(UaString("EURange"), 0);
  for (const UaReference& reference : variable->forwardReferences()) {
    UaNode* target = reference.pTargetNode();
    if (!target || target->nodeClass() != OpcUa_NodeClass_Variable || !(target->browseName() == euRange)) continue;
    UaDataValue value = static_cast<UaVariable*>(target)->value(nullptr);
    UaVariant v = value.variant();
    UaRange range;
    if (OpcUa_IsGood(value.statusCode()) && v.type() == OpcUaType_ExtensionObject && !v.isArray() && !v.isMatrix() &&
        range.fromVariant(v) && range.getHigh() > range.getLow()) {
      absolute = percent / 100.0 * (range.getHigh() - range.getLow());
    }
    break;
  }
  return OpcUa_Good;
}

// ---- Index ranges on PLC arrays ----------------------------------------------------------------

namespace {

// Lower bounds are kept as unsigned 32-bit values; the PLC's bounds are signed.
int64_t PlcIndex(uint32_t index, const UaUInt32Array& lowerBounds, uint32_t dimension, bool useBound) {
  int64_t i = index;
  if (useBound && dimension < lowerBounds.length()) i += static_cast<int32_t>(lowerBounds[dimension]);
  return i;
}

}  // namespace

bool ParseUaIndexRange(CKyUaPlcItemData* itemData, const UaNumericRange* range, KpwIndexRangeAccessInfo& info) {
  if (!itemData || !range || !range->isValid()) return false;
  KpwEncodingSpec& spec = itemData->encodingSpec;
  const uint32_t n = spec.arrayDimensions.length();
  if (n == 0 || range->dimensions() != n) return false;
  const uint32_t total = spec.arrayLength();
  if (total == 0) return false;

  std::string text;
  char number[48];
  for (uint32_t d = 0; d + 1 < n; ++d) {
    const UaNumericRange::Dimension& dim = range->dimension(d);
    if (dim.isSpan()) return false;
    std::snprintf(number, sizeof(number), "%lld,",
                  static_cast<long long>(PlcIndex(dim.first, itemData->arrayLowerBounds, d, true)));
    text += number;
  }
  const UaNumericRange::Dimension& last = range->dimension(n - 1);
  if (last.last < last.first) return false;
  const bool useBound = itemData->arrayLowerBounds.length() == n;
  const uint64_t elementSize = spec.byteSize / total;
  if (!last.isSpan()) {
    std::snprintf(number, sizeof(number), "%lld",
                  static_cast<long long>(PlcIndex(last.first, itemData->arrayLowerBounds, n - 1, useBound)));
    info.elementCount = 1;
    info.byteLength = elementSize;
  } else {
    std::snprintf(number, sizeof(number), "%lld-%lld",
                  static_cast<long long>(PlcIndex(last.first, itemData->arrayLowerBounds, n - 1, useBound)),
                  static_cast<long long>(PlcIndex(last.last, itemData->arrayLowerBounds, n - 1, useBound)));
    info.elementCount = static_cast<uint64_t>(last.last) - last.first + 1;
    info.byteLength = elementSize * info.elementCount;
  }
  text += number;
  info.symbolName = itemData->symbolName + "[" + text + "]";
  return true;
}
