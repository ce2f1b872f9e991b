// The memory storage adapter ("Volatile"): the newest MaxSamples values of
// each item as v1 records, stored on the caller's thread; nothing survives a
// restart.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "server/history/history_adapter.h"
#include "server/platform/os_sync.h"

// Holds its own copies of the records, since Add copies the bytes into m_records. Once filled, it
// does not depend on the adapter's lists, which may drop or gain values while a client is still
// reading.
class CMemoryDbEnum : public IHistoryDbEnum {
 public:
  CMemoryDbEnum();
  ~CMemoryDbEnum() override;
  int32_t MoveNext(UaDataValue& value, bool& atEnd) override;
  int32_t MoveNext(unsigned char**, unsigned long*, long*) override { return 1; }
  void Add(const std::vector<unsigned char>& record) { m_records.push_back(record); }
  std::size_t Count() const { return m_records.size(); }

 private:
  std::vector<std::vector<unsigned char>> m_records;
  std::size_t m_cursor = 0;
  OS_USER_CRITICAL_SECTION m_lock;
};

class CMemoryDbAdapter : public IHistoryDbAdapter {
 public:
  explicit CMemoryDbAdapter(uint32_t insertionQueueSize);
  ~CMemoryDbAdapter() override;

  // Initialize, OpenDB and CreateDB succeed without doing anything, because the values live in
  // m_items and there is no storage to open.
  int32_t Initialize(const char*) override { return 0; }
  int32_t OpenDB() override { return 0; }
  int32_t CreateDB() override { return 0; }
  int32_t GetHAVarHandle(const char*, const char*, unsigned&) override { return 1; }
  int32_t GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long samplingRate,
                         unsigned& handle) override;
  int32_t BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE mode) override;
  using IHistoryDbAdapter::BeginInsertValue;
  int32_t EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end, bool returnBounds,
                   IHistoryDbEnum** enumerator) override;
  // Stores nothing and answers 1, so a prepared record queued through the inherited
  // BeginInsertValue does not reach m_items; the overload that takes a UaDataValue is the way in.
  int32_t InsertValue(unsigned, const OpcUa_DateTime&, RAII::CMemBuffer, unsigned, E_INSERT_MODE) override { return 1; }

 private:
  struct Entry {
    int64_t time;  // the value's server time stamp
    std::vector<unsigned char> record;
  };
  struct Item {
    std::list<Entry> entries;  // oldest first
    std::size_t count = 0;
    unsigned long maxSamples = 0;
    UaNodeId nodeId;
  };
  OS_USER_CRITICAL_SECTION m_lock;
  // Keyed by item handle. A std::map keeps references to an Item valid while other handles are
  // added.
  std::map<unsigned, Item> m_items;
};
