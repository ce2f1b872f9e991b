// The read/write strategy of IO mode 1: every PLC variable is addressed by
// its symbol name. The KPW variable handle of the name is obtained once (in
// a sum request with the handles of all variables that have none) and kept
// in the variable's item data; values are read and written by handle in sum
// requests. When the PLC reports a handle stale (a new PLC program), the
// handle is forgotten and the whole call is repeated once with fresh ones.
#pragma once

#include "server/plc/rw_strategy_base.h"

class CKyUaPlcCommIf_ByHnd : public CKyUaPlcCommIf {
 public:
  CKyUaPlcCommIf_ByHnd(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles);

  UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values,
                      bool noTimestamps) override;
  // Good without variables; otherwise one result per variable (each starting
  // Good) and writeValues_internal.
  UaStatus writeValues(const UaPointerArray<UaVariable>& variables, const UaPointerArray<OpcUa_DataValue>& values,
                       const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results) override;
  virtual UaStatus readValues_internal(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values,
                                       bool noTimestamps, bool isRetry);
  UaStatus writeValues_internal(const UaPointerArray<UaVariable>& variables,
                                const UaPointerArray<OpcUa_DataValue>& values,
                                const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results, bool isRetry);
  // Obtains the handles of the variables whose item data has none; names
  // without handle keep 0 (answered per item). BadDeviceFailure when the
  // handle request failed as a whole.
  UaStatus registerKpwHandles(const UaPointerArray<UaVariable>& variables);
};

// The sub-range symbol of an index range on the item's array with its KPW
// handle: BadIndexRangeInvalid when the range does not fit the array,
// BadIndexRangeNoData when the PLC gives no handle for the sub-range.
UaStatus GetIndexRangeInfoAndHandle(CKpwDeviceWrapper* device, CKyUaPlcItemData* item, const UaNumericRange* range,
                                    KpwIndexRangeAccessInfo& info);
