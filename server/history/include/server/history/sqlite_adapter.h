// The SQLite storage adapter: one database file, a row of the table items
// per variable (stable item handle) and a row of "values" per stored value
// (its v2 record). Values are prepared on the caller's thread and written by
// the asynchronous inserter in batched transactions; reads use a read-only
// connection inside a snapshot read transaction. Every value a statement
// carries is a bound parameter.
//
// Writing: the statements of the write connection are prepared once; each
// item's row count is kept in memory (counted once when the item is
// registered), and items beyond their MaxSamples lose their oldest rows
// once per batch, before the batch commits, which leaves the rows every
// committed state shows as pruning after each insert would. In WAL mode the
// write connection syncs NORMAL (see OpenDB).
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/history/ha_configuration.h"
#include "server/history/history_adapter.h"
#include "server/platform/os_sync.h"
#include "server/plc/encoding_spec.h"

struct sqlite3;
struct sqlite3_stmt;

class CSQLiteDbEnum : public IHistoryDbEnum {
 public:
  explicit CSQLiteDbEnum(const KpwEncodingSpec& spec);
  ~CSQLiteDbEnum() override;
  int32_t MoveNext(UaDataValue& value, bool& atEnd) override;
  int32_t MoveNext(unsigned char**, unsigned long*, long*) override { return 1; }

  void AddItem(const void* data, int size);
  // At the front (front true) or the back.
  void AddBoundingItem(const void* data, int size, bool front);
  void SetReverse(bool reverse) { m_reverse = reverse; }
  std::size_t Count() const { return m_records.size(); }

 private:
  void ResetCursors();
  std::deque<std::vector<unsigned char>> m_records;
  std::size_t m_forward = 0;   // next index from the front
  std::size_t m_backward = 0;  // records left from the back
  bool m_reverse = false;
  KpwEncodingSpec m_spec;
  OS_USER_CRITICAL_SECTION m_lock;
};

// A read transaction: one consistent state of the database for a read.
class ReadTransactionGuard {
 public:
  explicit ReadTransactionGuard(sqlite3* db);
  ~ReadTransactionGuard();
  ReadTransactionGuard(const ReadTransactionGuard&) = delete;
  ReadTransactionGuard& operator=(const ReadTransactionGuard&) = delete;

 private:
  sqlite3* m_db;
  bool m_began = false;
};

class CSQLiteDbAdater : public IHistoryDbAdapter {
 public:
  struct ItemInfo {
    UaNodeId nodeId;
    unsigned long maxSamples = 0;
    unsigned long samplingRate = 0;
    KpwEncodingSpec spec;
    // Rows of the item in "values" as the write connection sees them; -1
    // when unknown (counted again before the next pruning).
    int64_t rows = -1;
    // The MaxSamples of its latest insertion, and whether rows beyond it
    // wait for the pruning of this batch.
    unsigned pruneLimit = 0;
    bool pruneDue = false;
  };

  explicit CSQLiteDbAdater(const HM_AdapterConfig& settings);
  ~CSQLiteDbAdater() override;

  int32_t Initialize(const char* path) override;
  int32_t OpenDB() override;
  int32_t CreateDB() override;
  int32_t GetHAVarHandle(const char*, const char*, unsigned&) override { return 1; }
  int32_t GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long samplingRate,
                         unsigned& handle) override;
  int32_t BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE mode) override;
  using IHistoryDbAdapter::BeginInsertValue;
  int32_t EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end, bool returnBounds,
                   IHistoryDbEnum** enumerator) override;
  int32_t InsertValue(unsigned handle, const OpcUa_DateTime& time, RAII::CMemBuffer record, unsigned maxSamples,
                      E_INSERT_MODE mode) override;

  const std::string& DatabasePath() const { return m_path; }
  // The key of a variable in the table items.
  static std::string ItemKey(const UaNodeId& nodeId);

 private:
  class CallGuard;
  // Statements of the write connection, prepared on first use.
  enum CachedStatement { kInsert, kUpdate, kReplace, kIgnore, kExists, kCount, kPrune, kStatementCount };
  sqlite3_stmt* statement(CachedStatement which);
  void finalizeStatements();
  void closeWriteConnection();
  // Rows of the item, counted on the write connection; -1 on failure.
  int64_t countRows(unsigned handle);
  // After a failure that may have undone part of the open transaction:
  // the transaction state follows the connection and the counts are
  // counted again.
  void afterWriteFailure();
  int32_t pruneDueItems();
  int32_t integrityCheck();
  // The tables and the index, created in one transaction.
  int32_t createSchema();
  // Whether the database holds no table, index or view at all.
  bool isEmptyDatabase();
  int32_t beginTransactionIfNeeded();
  int32_t commitTransactionIfNeeded(bool force);
  int32_t pruneEntries(unsigned handle, unsigned maxSamples);
  // WAL mode when configured; true when the connection is in WAL mode.
  bool enableWal(sqlite3* db);
  void configureWriteConnection();
  int32_t openReadConnection();
  // Rows of a statement with the handle and the time bound; the data of
  // each row goes to the enumerator (front or back, or appended in order).
  bool addRows(sqlite3* db, const char* sql, unsigned handle, int64_t time, CSQLiteDbEnum* e, int where);

  HM_AdapterConfig m_settings;
  std::string m_path;
  sqlite3* m_write = nullptr;
  sqlite3* m_read = nullptr;
  OS_USER_CRITICAL_SECTION m_writeLock;
  OS_USER_CRITICAL_SECTION m_readLock;
  std::map<unsigned, ItemInfo> m_items;
  sqlite3_stmt* m_statements[kStatementCount] = {};
  std::vector<unsigned> m_pruneDue;  // items whose pruneDue is set
  bool m_txActive = false;
  unsigned long m_insertsInTx = 0;
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<int> m_callsInProgress{0};
};
