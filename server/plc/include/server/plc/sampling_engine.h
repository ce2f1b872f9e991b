// Monitored PLC variables: the sampling items the IO manager makes of the
// platform's monitored items, and the polling sampling engine whose worker
// thread reads every due variable with one call of the namespace's
// read/write strategy, stamps each sample, applies the item's index range and
// deadband and hands it to the item's `IOVariableCallback`.
//
// Times are milliseconds of the wall clock since 1970-01-01 UTC as
// `CMyTimer` reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "opcua/server/uanode.h"
#include "server/platform/os_sync.h"
#include "server/platform/timing.h"

class CKyUaPlcCommIf;
class CKyUaPlcItemData;

// One monitored item as the engine sees it. Owned by the engine from
// AddItem/ReplaceItem on; deleted through the virtual destructor.
class CKyUaPlcSamplingItem {
 public:
  CKyUaPlcSamplingItem();
  CKyUaPlcSamplingItem(const CKyUaPlcSamplingItem&) = delete;
  CKyUaPlcSamplingItem& operator=(const CKyUaPlcSamplingItem&) = delete;
  virtual ~CKyUaPlcSamplingItem();

  // True for the deadband kinds; deadband then receives the absolute change limit.
  virtual bool isPercentDeadband(double& deadband) const;
  // False for the kinds without deadband; the others store it.
  virtual bool setPercentDeadband(double deadband);
  // Stores the sample (moved out of value when detach, else copied); the item
  // counts as sent from now on.
  virtual void SetLastSentValue(UaDataValue& value, bool detach);
  // The last delivered sample, null while nothing was delivered.
  virtual const OpcUa_DataValue* GetLastSentValue() const;
  virtual void SetNextSampleTime(const uint64_t& time);
  // Moves the next sample time to the first point of the item's grid after
  // now (one interval on when exactly on time); nothing while not yet due.
  virtual void IncrementNextSampleTime();
  virtual const uint64_t& GetNextSampleTime() const;
  // The item's index range, null when it has none.
  virtual const UaNumericRange* getIndexRange() const;

  // Set by the creator: interval in ms, the platform's item, the variable
  // (not owned). Samples go only to active items.
  uint32_t samplingInterval = 0;
  IOVariableCallback* callback = nullptr;
  UaVariable* variable = nullptr;
  bool active = false;

 private:
  bool m_lastSentValid = false;
  OpcUa_DataValue* m_pLastSentValue;
  uint64_t m_nextSampleTime = 0;
};

// An item with a deadband: an absolute change limit in the variable's units.
class CKyUaPlcSamplingItemPercentDeadband : public CKyUaPlcSamplingItem {
 public:
  explicit CKyUaPlcSamplingItemPercentDeadband(double deadband) : m_deadband(deadband) {}
  bool isPercentDeadband(double& deadband) const override;
  bool setPercentDeadband(double deadband) override;

 private:
  double m_deadband;
};

class CKyUaPlcSamplingItemIndexRange : public CKyUaPlcSamplingItem {
 public:
  explicit CKyUaPlcSamplingItemIndexRange(const UaNumericRange& range) : m_indexRange(range) {}
  const UaNumericRange* getIndexRange() const override { return &m_indexRange; }

 private:
  UaNumericRange m_indexRange;
};

class CKyUaPlcSamplingItemPercentDeadbandIndexRange : public CKyUaPlcSamplingItem {
 public:
  CKyUaPlcSamplingItemPercentDeadbandIndexRange(double deadband, const UaNumericRange& range)
      : m_deadband(deadband), m_indexRange(range) {}
  bool isPercentDeadband(double& deadband) const override;
  bool setPercentDeadband(double deadband) override;
  const UaNumericRange* getIndexRange() const override { return &m_indexRange; }

 private:
  double m_deadband;
  UaNumericRange m_indexRange;
};

// Results of the engine operations: 0 (S_OK), 1 (S_FALSE), 0x80004005 (E_FAIL).
class CKyUaPlcSamplingEngineBase {
 public:
  static constexpr int32_t kS_OK = 0;
  static constexpr int32_t kS_FALSE = 1;
  static constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);

  CKyUaPlcSamplingEngineBase() = default;
  CKyUaPlcSamplingEngineBase(const CKyUaPlcSamplingEngineBase&) = delete;
  CKyUaPlcSamplingEngineBase& operator=(const CKyUaPlcSamplingEngineBase&) = delete;
  virtual ~CKyUaPlcSamplingEngineBase() = default;

  // Takes the item and returns its handle; the item stays inactive.
  virtual uint64_t AddItem(CKyUaPlcSamplingItem* item) = 0;
  virtual int32_t ActivateItem(uint64_t handle) = 0;
  virtual int32_t GetItemIsPercentDeadband(uint64_t handle, unsigned char& flag, double& deadband) = 0;
  virtual int32_t GetItemVariable(uint64_t handle, UaVariable*& variable) = 0;
  // Puts the new item (of the same variable) in place of the old one, which
  // is deleted; on E_FAIL the caller keeps the new item.
  virtual int32_t ReplaceItem(uint64_t handle, CKyUaPlcSamplingItem* item) = 0;
  virtual int32_t RemoveItem(uint64_t handle) = 0;
  // A value obtained elsewhere (a write) for the items of the variable;
  // S_FALSE when the variable has no items.
  virtual int32_t SendVariableUpdate(UaVariable* variable, const UaDataValue& value) = 0;
  // The variable that counts exceeded cycles (not owned; null: none).
  virtual void SetFrameExceedCounterVar(UaVariable* variable) = 0;
  // Releases the KPW handles of variables that lost their last item.
  virtual void ReleaseUnusedKpwHandles() = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;

  void SetStrategy(CKyUaPlcCommIf* strategy) { m_pStrategy = strategy; }
  CKyUaPlcCommIf* GetStrategy() const { return m_pStrategy; }

  // The next handle of the process (never 0); all engines draw from one counter.
  static uint64_t getNextFreeHandle();

 protected:
  CKyUaPlcCommIf* m_pStrategy = nullptr;  // not owned

 private:
  static std::atomic<uint64_t> s_nextFreeHdl;
};

class CKyUaPlcSamplingEngine_Poll : public CKyUaPlcSamplingEngineBase {
 public:
  CKyUaPlcSamplingEngine_Poll();
  // Requires a stopped engine (the owner calls Stop first).
  ~CKyUaPlcSamplingEngine_Poll() override;

  uint64_t AddItem(CKyUaPlcSamplingItem* item) override;
  int32_t ActivateItem(uint64_t handle) override;
  int32_t GetItemIsPercentDeadband(uint64_t handle, unsigned char& flag, double& deadband) override;
  int32_t GetItemVariable(uint64_t handle, UaVariable*& variable) override;
  int32_t ReplaceItem(uint64_t handle, CKyUaPlcSamplingItem* item) override;
  int32_t RemoveItem(uint64_t handle) override;
  int32_t SendVariableUpdate(UaVariable* variable, const UaDataValue& value) override;
  void SetFrameExceedCounterVar(UaVariable* variable) override { m_pFrameExceedCounterVar = variable; }
  void ReleaseUnusedKpwHandles() override;
  // E_FAIL without strategy; otherwise 0 (also when the thread cannot start).
  int32_t Start() override;
  // Ends and joins the worker; 0.
  int32_t Stop() override;

  // Number of items and of sampled variables (for diagnostics and tests).
  std::size_t ItemCount();
  std::size_t VariableCount();

 private:
  struct _tagSamplingEntry {
    UaVariable* variable = nullptr;  // one platform reference held
    std::map<uint64_t, CKyUaPlcSamplingItem*> items;
    OS_USER_CRITICAL_SECTION* lock = nullptr;  // owned
  };

  static uint32_t sWorkerProc(void* engine);
  void WorkerProc();
  void SetWakeFlag();
  // The first sample time of a new item with the interval, phase-aligned to
  // items whose intervals divide one another.
  uint64_t FindLinkedSamplingFrame(uint32_t interval);
  void ReadCompleteList(std::vector<_tagSamplingEntry*>& due);
  void SendVariableUpdate(_tagSamplingEntry* entry, const UaDataValue& value, const UaDateTime& sampleTime);

  OS_USER_CRITICAL_SECTION m_itemsLock;
  UaVariable* m_pFrameExceedCounterVar = nullptr;
  std::map<uint64_t, CKyUaPlcSamplingItem*> m_items;
  std::map<UaVariable*, _tagSamplingEntry> m_entries;
  OS_USER_THREAD_HANDLE m_hWorker = nullptr;
  bool m_wake = false;
  std::atomic<bool> m_stop{false};
  OS_USER_CRITICAL_SECTION m_readLock;
  CMyTimer m_timer;
  OS_USER_CRITICAL_SECTION m_releaseLock;
  // A KPW handle waiting for release, with the item data to clear and its
  // variable (one platform reference held, so the item data stays valid).
  struct PendingRelease {
    CKyUaPlcItemData* itemData = nullptr;
    UaVariable* variable = nullptr;
  };
  std::map<int64_t, PendingRelease> m_handlesToRelease;
};
