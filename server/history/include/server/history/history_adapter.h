// The storage adapter interface of historical access, its enumerator, and
// the asynchronous insertion that hands prepared records to an adapter on a
// thread of the server's pool. Results are HRESULT-style codes: 0 success,
// 1 nothing done (end of data, or not offered), negative failures.
#pragma once

#include <cstdint>
#include <deque>

#include "opcua/base/uadatavalue.h"
#include "server/platform/mem_buffer.h"
#include "server/platform/thread_pool.h"
#include "server/platform/timing.h"

class UaVariable;
class IHistoryDbAdapter;

// How an inserted value meets one already stored for the same item and time.
enum E_INSERT_MODE {
  INSERT_MODE_INSERT = 0,          // fails when one exists
  INSERT_MODE_UPDATE = 1,          // replaces only an existing one
  INSERT_MODE_REPLACE = 2,         // inserts or replaces
  INSERT_MODE_IGNORE_EXISTING = 3  // inserts or keeps the existing one
};

// One queued insertion.
struct CQueuedHistoryValue {
  IHistoryDbAdapter* adapter = nullptr;  // not owned
  unsigned handle = 0;
  OpcUa_DateTime time{};
  RAII::CMemBuffer record;
  unsigned maxSamples = 0;
  E_INSERT_MODE mode = INSERT_MODE_REPLACE;
};

// Takes prepared records from a FIFO and inserts them on a pool thread.
class CAsyncHistoryInserter : public CThreadPoolCommand {
 public:
  // queueLimit 0 stands for 2048.
  explicit CAsyncHistoryInserter(uint32_t queueLimit);
  ~CAsyncHistoryInserter() override;

  // True: the inserter took the value (and will insert and delete it); false:
  // refused (shut down, or cooling down after an overflow), the caller keeps it.
  bool PushValue(CQueuedHistoryValue* value);
  void Execute() override;
  // Refuses every later push and drops the queued values without inserting them.
  void ShutDown();

  uint32_t QueueLimit() const { return m_limit; }
  uint32_t QueuedCount();
  bool IsRunning();

 private:
  std::deque<CQueuedHistoryValue*> m_queue;
  uint32_t m_count = 0;
  OS_USER_CRITICAL_SECTION m_lock;
  bool m_running = false;
  bool m_shutDown = false;
  bool m_coolDown = false;
  CMyTimer m_timer;
  uint64_t m_nextCheck = 0;
  uint32_t m_lastCount = 0;
  uint32_t m_growth = 0;
  uint32_t m_limit;
};

// Reads the stored values of one item, oldest first unless said otherwise.
class IHistoryDbEnum {
 public:
  virtual ~IHistoryDbEnum() = default;
  // 0 with the next value; 1 with atEnd set at the end; a failure when the
  // stored record cannot be read.
  virtual int32_t MoveNext(UaDataValue& value, bool& atEnd) = 0;
  // Not offered: 1.
  virtual int32_t MoveNext(unsigned char** data, unsigned long* size, long* time) = 0;
};

class IHistoryDbAdapter {
 public:
  explicit IHistoryDbAdapter(uint32_t insertionQueueSize);
  virtual ~IHistoryDbAdapter();
  IHistoryDbAdapter(const IHistoryDbAdapter&) = delete;
  IHistoryDbAdapter& operator=(const IHistoryDbAdapter&) = delete;

  virtual int32_t Initialize(const char* path) = 0;
  virtual int32_t OpenDB() = 0;
  virtual int32_t CreateDB() = 0;
  // Not offered by any adapter: 1.
  virtual int32_t GetHAVarHandle(const char* name, const char* type, unsigned& handle) = 0;
  // Registers a variable; 0 and its item handle on success.
  virtual int32_t GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long samplingRate,
                                 unsigned& handle) = 0;
  // Queues a prepared record for the inserter: 0, or E_FAIL when refused.
  virtual int32_t BeginInsertValue(unsigned handle, const OpcUa_DateTime& time, RAII::CMemBuffer record,
                                   unsigned maxSamples, E_INSERT_MODE mode);
  // One new value of an item; each adapter prepares and stores it its own way.
  virtual int32_t BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE mode) = 0;
  // An enumerator over the item's values from start to end (0: not given);
  // the caller owns it (also when the call fails).
  virtual int32_t EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end, bool returnBounds,
                           IHistoryDbEnum** enumerator) = 0;
  // Stores one prepared record (called by the inserter).
  virtual int32_t InsertValue(unsigned handle, const OpcUa_DateTime& time, RAII::CMemBuffer record, unsigned maxSamples,
                              E_INSERT_MODE mode) = 0;

  CAsyncHistoryInserter* Inserter() const { return m_inserter; }

 protected:
  // Stops the inserter before the adapter releases the storage it inserts into.
  void ShutDownInserter();

 private:
  CAsyncHistoryInserter* m_inserter;
};
