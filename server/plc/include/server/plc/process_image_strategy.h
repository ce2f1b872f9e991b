// The read/write strategy of IO mode 3, for the small controllers' process
// images: variables are addressed by the index group and offset of their
// item data; neighbouring variables of one index group (within 1024 bytes)
// are read together in pieces of at most 1024 bytes, and every variable is
// cut out of its range. Writes go per variable, also in pieces of at most
// 1024 bytes. REAL and LREAL base-type values have their 16-bit words
// exchanged in PLC memory. BIT variables of the bit-addressed groups 0xF021,
// 0xF031 and 0x4021 are read through the byte group beside them.
#pragma once

#include "server/plc/rw_strategy_base.h"

class CKyUaPlcCommIf_JrMq : public CKyUaPlcCommIf {
 public:
  // Largest request: reads and writes go in pieces of this size, and
  // variables are merged into one range while it stays below it.
  static constexpr uint64_t kMaxRequestBytes = 1024;

  CKyUaPlcCommIf_JrMq(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles);

  // Always Good; every variable's status is in its value.
  UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values,
                      bool noTimestamps) override;
  // Good, or BadTypeMismatch for the whole call (as the direct strategy).
  UaStatus writeValues(const UaPointerArray<UaVariable>& variables, const UaPointerArray<OpcUa_DataValue>& values,
                       const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results) override;

  // The bit-addressed index groups and the byte group each is read through
  // (0 for other groups).
  static bool IsBitBoolAccess(uint32_t indexGroup);
  static uint32_t ByteGroupOfBitGroup(uint32_t indexGroup);
};
