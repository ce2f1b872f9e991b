// Where a PLC variable's value lies and how it gets there: the user data of
// every PLC variable node (`CKyUaPlcItemData`), the interface of the
// read/write strategies that turn lists of such variables into KPW requests
// (`CKyUaPlcCommIf`), the handles a write keeps alive until it is over, and
// the rules a value meets on its way: analog write limits, percent deadbands
// and index ranges on PLC arrays.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/base/uamutex.h"
#include "opcua/base/uanumericrange.h"
#include "opcua/server/uanode.h"
#include "server/plc/encoding_spec.h"

class CKpwDeviceWrapper;
namespace OpcUa {
class AnalogItemType;
}

// The user data of a PLC variable node. Filled by the node manager that
// builds the node; the handle strategy and the sampling engine change the
// KPW handle afterwards, from any thread.
class CKyUaPlcItemData : public UserDataBase {
 public:
  static constexpr OpcUa_UInt32 kUserDataType = 0x7D00F001;

  CKyUaPlcItemData();
  // Copies every field (the array lower bounds included).
  CKyUaPlcItemData(const CKyUaPlcItemData& other);
  CKyUaPlcItemData& operator=(const CKyUaPlcItemData&) = delete;
  ~CKyUaPlcItemData() override;

  OpcUa_UInt32 getUserDataType() const override { return kUserDataType; }
  // The item data a node carries; null when it carries none.
  static CKyUaPlcItemData* FromNode(const UaNode* node);

  // How the value lies in PLC memory.
  KpwEncodingSpec encodingSpec;
  // Per array dimension, the PLC's lower index bound.
  UaUInt32Array arrayLowerBounds;
  // KPW address for the direct and process-image strategies; index group
  // 0xFFFFFFFF for variables addressed by symbol name. In the bit groups of
  // the process image the offset counts bits.
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  // PLC symbol name for the handle strategy.
  std::string symbolName;
  // KPW variable handle of the symbol (an unsigned 32-bit handle); 0 while
  // there is none. A thread that reads 0 registers the handle again.
  std::atomic<int64_t> kpwHandle{0};
  // Analog items: 0 any value is written, 1 clamped to the instrument range,
  // 2 values outside it are rejected.
  int32_t analogWriteBehavior = 0;
  // The node shows a PLC structure with a value and a status element as one
  // variable; valueItem is the item data of the value element (not owned).
  bool isStatusAndValueItem = false;
  CKyUaPlcItemData* valueItem = nullptr;
};

// A read/write strategy: reads and writes lists of PLC variables through the
// namespace's KPW device. Used by many threads at once; keeps no per-call
// state.
class CKyUaPlcCommIf {
 public:
  // Takes a reference on the device (which was built with the two limits;
  // the strategy does not keep them). A null device is allowed for
  // strategies that never reach a device.
  CKyUaPlcCommIf(CKpwDeviceWrapper* device, int maxSumRequestSize, int maxHandles);
  CKyUaPlcCommIf(const CKyUaPlcCommIf&) = delete;
  CKyUaPlcCommIf& operator=(const CKyUaPlcCommIf&) = delete;
  // Disconnects the device and releases the reference.
  virtual ~CKyUaPlcCommIf();

  // One data value per variable, in order, each with its own status and,
  // when read, its value; unless noTimestamps, server and source time stamp
  // of the read. Good unless the whole call failed.
  virtual UaStatus readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values,
                              bool noTimestamps);
  // Value and index range (null when none) at a position belong to the
  // variable at that position; one result per variable. Good unless the
  // whole call failed (the caller then takes that status for every item).
  virtual UaStatus writeValues(const UaPointerArray<UaVariable>& variables,
                               const UaPointerArray<OpcUa_DataValue>& values,
                               const UaPointerArray<UaNumericRange>& ranges, UaStatusCodeArray& results);

  CKpwDeviceWrapper* getDevice() const { return m_pKpwDevice; }

 protected:
  CKpwDeviceWrapper* m_pKpwDevice;
  UaMutex m_mutex;
};

// Handles taken for one write (index ranges): released together, in one sum
// request, when the object goes.
class CKpwTemporaryHandles {
 public:
  explicit CKpwTemporaryHandles(CKpwDeviceWrapper* device);
  CKpwTemporaryHandles(const CKpwTemporaryHandles&) = delete;
  CKpwTemporaryHandles& operator=(const CKpwTemporaryHandles&) = delete;
  ~CKpwTemporaryHandles();
  void Add(int handle);

 private:
  CKpwDeviceWrapper* m_pKpwDevice;
  std::vector<int32_t> m_handles;
};

// The KPW access to a part of a PLC array.
struct KpwIndexRangeAccessInfo {
  // The variable's symbol name followed by the PLC indices in brackets.
  std::string symbolName;
  // Elements addressed in the last dimension.
  uint64_t elementCount = 0;
  // Bytes to read or write.
  uint64_t byteLength = 0;
  // Handle of the name, filled in by the handle strategy.
  uint32_t handle = 0;
};

// Checks (and in clamp mode limits) a value written to an analog item
// against its instrument range, by the item data's analog write behaviour:
// Good, GoodClamped, BadOutOfRange, the conversion's status, or
// BadUnexpectedError for an unknown behaviour. Good without item.
OpcUa_StatusCode CheckAnalogItemWriteVal(OpcUa::AnalogItemType* item, CKyUaPlcItemData* itemData, UaVariant& value);
// The absolute change a percent deadband means on the variable's EURange;
// 0 when the variable has no usable EURange. Always Good.
UaStatus getAbsoluteChangeValue(UaVariable* variable, double percent, double& absolute);
// The symbol name, element count and byte length of the part of the item's
// array that an OPC UA index range addresses; false when the range does not
// fit the array's shape.
bool ParseUaIndexRange(CKyUaPlcItemData* itemData, const UaNumericRange* range, KpwIndexRangeAccessInfo& info);
