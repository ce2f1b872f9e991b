// The read/write strategy of IO mode 2: every PLC variable is addressed by
// the index group and index offset of its item data, one plain KPW read or
// write per variable. For few variables at fixed addresses. Index ranges are
// not written; reads get them from the IO job, which cuts the range out of
// the whole value.
#pragma once

#include "server/plc/rw_strategy_base.h"

class CKyUaPlcCommIf_Direct : public CKyUaPlcCommIf {
 public:
  CKyUaPlcCommIf_Direct(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles);

  // Good; every variable's status is in its value.
  UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values,
                      bool noTimestamps) override;
  // Good, or BadTypeMismatch for the whole call when a value is not of its
  // variable's type (the variables before it have been written). A clamped
  // analog value replaces the value in `values`.
  UaStatus writeValues(const UaPointerArray<UaVariable>& variables, const UaPointerArray<OpcUa_DataValue>& values,
                       const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results) override;
};
