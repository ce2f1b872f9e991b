/*
 * Stores histories in one SQLite database: a table maps a text key to each item's handle, another
 * holds encoded values by handle and source time. Initialize sets the path, then OpenDB or
 * CreateDB opens and checks the file, and GetHAVarHandle registers items before values can be
 * added or read. Insertions share a transaction that is committed per batch, and rows beyond an
 * item's limit are deleted just before that commit. EnumData commits the open batch and copies a
 * range into an enumerator, preferably over a second, read-only connection. m_writeLock guards the
 * write connection, its cached statements and the batch state.
 */
#include "server/history/sqlite_adapter.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "history_internal.h"
#include "opcua/server/uanode.h"
#include "server/base/namespace_lookup.h"
#include "server/history/history_records.h"
#include "server/platform/file_util.h"
#include "server/platform/placeholders.h"
#include "server/platform/thread_pool.h"

namespace {

// A prepared statement finalized at the end of its scope.
class Statement {
 public:
  // A null database or a failed preparation leaves the statement null, so callers test the object
  // before they bind or step.
  Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(m_stmt);
      m_stmt = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return m_stmt != nullptr; }
  sqlite3_stmt* get() const { return m_stmt; }
  int step() { return sqlite3_step(m_stmt); }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// A null text, which SQLite returns for a NULL column, becomes an empty string.
std::string lower(const char* text) {
  std::string s = text ? text : "";
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A result of 0 stands for a time that was not given, both when inserting and when reading.
int64_t ticks(const OpcUa_DateTime& t) { return OpcUa_DateTime_ToInt64(&t); }

}  // namespace

// Every public operation runs inside one: refused once destruction began,
// counted while it runs.
class CSQLiteDbAdater::CallGuard {
 public:
  explicit CallGuard(CSQLiteDbAdater* a) : m_adapter(a) {
    if (a->m_shuttingDown.load()) return;
    // The call is counted first and the flag is read again afterwards. The destructor sets the
    // flag and then waits for the count, so either it sees this call and waits, or this call sees
    // the flag and gives up. Testing just once before counting would leave a gap between the two.
    a->m_callsInProgress.fetch_add(1);
    m_counted = true;
    m_ok = !a->m_shuttingDown.load();
  }
  ~CallGuard() {
    // A call that was refused before it was counted must not lower the count.
    if (m_counted) m_adapter->m_callsInProgress.fetch_sub(1);
  }
  bool ok() const { return m_ok; }

 private:
  CSQLiteDbAdater* m_adapter;
  bool m_counted = false;
  bool m_ok = false;
};

// ---------------------------------------------------------------- enumerator
CSQLiteDbEnum::CSQLiteDbEnum(const KpwEncodingSpec& spec) : m_spec(spec) { OsUserInitializeCriticalSection(&m_lock); }
CSQLiteDbEnum::~CSQLiteDbEnum() { OsUserDeleteCriticalSection(&m_lock); }

// Runs after each added record, so the enumerator has to be filled completely before reading
// starts; a later addition would begin the reading anew.
void CSQLiteDbEnum::ResetCursors() {
  m_forward = 0;
  m_backward = m_records.size();
}

void CSQLiteDbEnum::AddItem(const void* data, int size) {
  if (!data || size <= 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  m_records.emplace_back(p, p + size);
  ResetCursors();
}

// The bounds go to the two ends of the records, which keeps them in ascending time; front is for
// the value before the range.
void CSQLiteDbEnum::AddBoundingItem(const void* data, int size, bool front) {
  if (!data || size <= 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  if (front)
    m_records.emplace_front(p, p + size);
  else
    m_records.emplace_back(p, p + size);
  ResetCursors();
}

// Walks the records from the front or, after SetReverse, from the back, without reordering them.
// The cursor moves before the decoding, so a record that cannot be decoded is passed over by the
// next call.
int32_t CSQLiteDbEnum::MoveNext(UaDataValue& value, bool& atEnd) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
  std::vector<unsigned char>* record = nullptr;
  if (!m_reverse) {
    if (m_forward < m_records.size()) record = &m_records[m_forward++];
  } else if (m_backward > 0) {
    record = &m_records[--m_backward];
  }
  if (!record) {
    atEnd = true;
    return 1;
  }
  atEnd = false;
  RAII::CMemBuffer buffer(static_cast<unsigned long>(record->size()));
  if (!record->empty()) std::memcpy(buffer.data(), record->data(), record->size());
  return ReadOpcUa_DataValue_v2(value, m_spec, buffer) ? 0 : kHaE_FAIL;
}

// ---------------------------------------------------------------- read transaction
ReadTransactionGuard::ReadTransactionGuard(sqlite3* db) : m_db(db) {
  // A read transaction sees one consistent state of the database for its
  // whole length (in WAL mode while the write connection goes on writing);
  // the SQLite of the platform is built without the snapshot interface, so
  // the transaction itself is the snapshot.
  m_began = db && sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ReadTransactionGuard::~ReadTransactionGuard() {
  // SQLite does not nest transactions, so BEGIN fails while another one is open on the connection.
  // Committing only after a successful BEGIN keeps the guard from ending a transaction that it did
  // not start.
  if (m_began) sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- adapter
CSQLiteDbAdater::CSQLiteDbAdater(const HM_AdapterConfig& settings)
    : IHistoryDbAdapter(settings.InsertionQueueSize), m_settings(settings) {
  OsUserInitializeCriticalSection(&m_writeLock);
  OsUserInitializeCriticalSection(&m_readLock);
}

CSQLiteDbAdater::~CSQLiteDbAdater() {
  // The inserter ends before the flag is set, because InsertValue refuses to work from then on.
  ShutDownInserter();
  m_shuttingDown.store(true);
  while (m_callsInProgress.load() > 0) OsUserSleep(1);
  {
    RAII::OsUserCriticalSectionLock g(&m_writeLock);
    if (m_write) {
      // Writes out the last batch even when it is not full; closing the connection with the
      // transaction open would roll it back.
      commitTransactionIfNeeded(true);
      closeWriteConnection();
    }
    if (m_read) sqlite3_close(m_read);
    m_read = nullptr;
  }
  OsUserDeleteCriticalSection(&m_readLock);
  OsUserDeleteCriticalSection(&m_writeLock);
}

// Builds the key under which an item is found again after a restart, from namespace names and not
// from their indexes. With the names urn:a for index 1 and urn:b for the node's namespace, the
// numeric id 42 gives urn:a|urn:b|42. Changing this form would make items already in the database
// look new and give them new handles.
std::string CSQLiteDbAdater::ItemKey(const UaNodeId& nodeId) {
  std::string key = FindNamespaceNameByIndex(1).toStdString();
  key += "|";
  key += FindNamespaceNameByIndex(nodeId.namespaceIndex()).toStdString();
  key += "|";
  switch (nodeId.identifierType()) {
    case OpcUa_IdentifierType_Numeric: key += std::to_string(nodeId.identifierNumeric()); break;
    case OpcUa_IdentifierType_String: key += nodeId.toString().toStdString(); break;
    // GUID and opaque ids are kept in their whole text form (namespace included).
    default: key += nodeId.toXmlString().toStdString(); break;
  }
  return key;
}

// Only stores the path with its placeholders replaced; OpenDB and CreateDB do the opening.
int32_t CSQLiteDbAdater::Initialize(const char* path) {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  if (!path) return kHaE_INVALIDARG;
  m_path = path;
  replacePlaceholders(m_path);
  return 0;
}

bool CSQLiteDbAdater::enableWal(sqlite3* db) {
  if (!m_settings.SQLiteEnableWal) return false;
  Statement s(db, "PRAGMA journal_mode=WAL");
  if (!s || s.step() != SQLITE_ROW) return false;
  return lower(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0))) == "wal";
}

// Durability: in WAL mode the write connection syncs NORMAL, as historians
// do. A commit then reaches the log without waiting for the disk; the log is
// synced when it is checkpointed into the database. The database stays
// consistent whatever happens, and a crash of the server loses nothing that
// was committed; a power failure or a crash of the operating system may lose
// the batches committed since the last checkpoint. (Values still queued or
// in the open batch are lost in any crash.) Without WAL the default FULL
// stays, because NORMAL with a rollback journal may damage the file.
void CSQLiteDbAdater::configureWriteConnection() {
  if (enableWal(m_write)) sqlite3_exec(m_write, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

// Prepares a statement at its first use and keeps it for the life of the write connection. The
// texts must stand in the order of CachedStatement, which is the index. Callers hold the write
// lock and reset the statement after stepping it.
sqlite3_stmt* CSQLiteDbAdater::statement(CachedStatement which) {
  static const char* const kSql[kStatementCount] = {
      "INSERT INTO \"values\"(item_handle,timestamp,data) VALUES(?,?,?);",
      "UPDATE \"values\" SET data=? WHERE item_handle=? AND timestamp=?",
      "INSERT OR REPLACE INTO \"values\"(item_handle,timestamp,data) VALUES(?,?,?);",
      "INSERT OR IGNORE INTO \"values\"(item_handle,timestamp,data) VALUES(?,?,?);",
      "SELECT 1 FROM \"values\" WHERE item_handle=? AND timestamp=? LIMIT 1",
      "SELECT COUNT(*) FROM \"values\" WHERE item_handle=?",
      "DELETE FROM \"values\" WHERE rowid IN (SELECT rowid FROM \"values\" WHERE item_handle=? ORDER BY "
      "timestamp ASC LIMIT ?);",
  };
  if (!m_write) return nullptr;
  // The reference makes the preparation fill the cached slot itself. After a failure the slot is
  // null, and the next call tries again.
  sqlite3_stmt*& stmt = m_statements[which];
  if (!stmt && sqlite3_prepare_v2(m_write, kSql[which], -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  return stmt;
}

void CSQLiteDbAdater::finalizeStatements() {
  for (sqlite3_stmt*& stmt : m_statements) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
}

void CSQLiteDbAdater::closeWriteConnection() {
  // The cached statements go first, because sqlite3_close refuses to close a connection that still
  // has prepared statements.
  finalizeStatements();
  sqlite3_close(m_write);
  m_write = nullptr;
  // No transaction outlives the connection, so the batch state starts afresh with the next one.
  m_txActive = false;
  m_insertsInTx = 0;
}

// A failure here is not an error for the adapter, and the callers ignore the result: EnumData then
// reads over the write connection.
int32_t CSQLiteDbAdater::openReadConnection() {
  if (m_read) return 0;
  if (sqlite3_open_v2(m_path.c_str(), &m_read, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection object even when opening fails, and it has to be
    // closed all the same.
    sqlite3_close(m_read);
    m_read = nullptr;  // reads use the write connection
    return kHaE_FAIL;
  }
  enableWal(m_read);
  return 0;
}

int32_t CSQLiteDbAdater::OpenDB() {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  // Without this test sqlite3_open would create a missing file, and the caller could not tell it
  // from an existing database.
  if (!fileExists(m_path)) return kHaE_FILE_NOT_FOUND;
  RAII::OsUserCriticalSectionLock g(&m_writeLock);
  // When just the read connection is missing, the call goes on with the open write connection and
  // tries to open the other again.
  if (m_write && m_read) return 0;
  if (!m_write && sqlite3_open(m_path.c_str(), &m_write) != SQLITE_OK) {
    sqlite3_close(m_write);
    m_write = nullptr;
    HaTraceError("CSQLiteDbAdater::OpenDB sqlite3_open failed for %s", m_path.c_str());
    return kHaE_FAIL;
  }
  // A database without any schema is one whose creation was stopped (the
  // file exists from the open on, the schema came after it): it holds
  // nothing, so the creation is finished now.
  if (isEmptyDatabase() && createSchema() != 0) {
    HaTraceError("CSQLiteDbAdater::OpenDB failed to create the schema in the empty database %s", m_path.c_str());
    closeWriteConnection();
    return kHaE_FAIL;
  }
  // Runs on the finished schema, and before the journal mode is changed, so a file that fails the
  // check is not reconfigured.
  int32_t r = integrityCheck();
  if (r != 0) {
    HaTraceError("CSQLiteDbAdater::OpenDB integrityCheck failed for %s. Your databse is broken.", m_path.c_str());
    // Nothing may write into a broken file: without a connection every later
    // call fails (CreateDB does, since the file exists).
    closeWriteConnection();
    return r;
  }
  configureWriteConnection();
  openReadConnection();
  return 0;
}

// Creates the database with its directory and refuses to touch a file that exists or an adapter
// that is already open.
int32_t CSQLiteDbAdater::CreateDB() {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  RAII::OsUserCriticalSectionLock g(&m_writeLock);
  if (m_write || m_path.empty() || fileExists(m_path)) return kHaE_FAIL;
  std::string path = m_path;
  makePlatformSpecificPath(path);
  std::size_t slash = path.rfind('/');
  // A path without a slash, or with its last one at position 0 as in /history.db, has no directory
  // to create.
  if (slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    if (!KyUaDirectoryExists(dir) && !KyUaCreateDirectory(dir, true)) return kHaE_FAIL;
  }
  if (sqlite3_open(m_path.c_str(), &m_write) != SQLITE_OK) {
    sqlite3_close(m_write);
    m_write = nullptr;
    HaTraceError("CSQLiteDbAdater::CreateDB sqlite3_open failed for %s", m_path.c_str());
    return kHaE_FAIL;
  }
  if (createSchema() != 0) return kHaE_FAIL;
  int32_t r = integrityCheck();
  if (r != 0) {
    closeWriteConnection();
    return r;
  }
  configureWriteConnection();
  openReadConnection();
  return 0;
}

int32_t CSQLiteDbAdater::createSchema() {
  // One transaction: a creation stopped halfway (a full disk, a crash)
  // leaves no partial schema that a later start would take for damage.
  static const char* const kSchema[] = {
      "BEGIN IMMEDIATE",
      "CREATE TABLE IF NOT EXISTS items (handle INTEGER PRIMARY KEY, expanded_node_id TEXT);",
      "CREATE TABLE IF NOT EXISTS \"values\" (item_handle INTEGER, timestamp INTEGER, data BLOB, PRIMARY "
      "KEY(item_handle, timestamp));",
      "CREATE INDEX IF NOT EXISTS idx_values_item_ts ON \"values\"(item_handle, timestamp);",
      "COMMIT",
  };
  for (const char* sql : kSchema) {
    char* message = nullptr;
    if (sqlite3_exec(m_write, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      sqlite3_free(message);
      // Autocommit is 0 while a transaction is open. The test avoids a ROLLBACK after a failed
      // BEGIN, when there is nothing to roll back.
      if (sqlite3_get_autocommit(m_write) == 0) sqlite3_exec(m_write, "ROLLBACK", nullptr, nullptr, nullptr);
      return kHaE_FAIL;
    }
  }
  return 0;
}

// The master table has one row for each table and index. A failed query counts as not empty, so no
// schema is created in a file that cannot be read.
bool CSQLiteDbAdater::isEmptyDatabase() {
  Statement s(m_write, "SELECT COUNT(*) FROM sqlite_master");
  return s && s.step() == SQLITE_ROW && sqlite3_column_int64(s.get(), 0) == 0;
}

// Checks in three steps, each ending the check at its first failure: the tables and the index
// exist, the columns have the needed names, types and keys, and SQLite finds its own structures in
// order. The last step reads through the whole database, so it takes longer as the history grows.
int32_t CSQLiteDbAdater::integrityCheck() {
  {
    Statement s(m_write, "SELECT name, type FROM sqlite_master WHERE name IN ('items','values','idx_values_item_ts')");
    if (!s) return kHaE_FAIL;
    bool items = false, values = false, index = false, any = false;
    while (s.step() == SQLITE_ROW) {
      any = true;
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      if (name == "items" && type == "table") items = true;
      if (name == "values" && type == "table") values = true;
      if (name == "idx_values_item_ts" && type == "index") index = true;
    }
    if (!any || !items || !values || !index) return kHaE_FAIL;
  }
  struct RequiredCol {
    const char* name;
    const char* type;
    // Tells whether the column must be part of the primary key.
    bool key;
  };
  struct Table {
    const char* pragma;
    std::vector<RequiredCol> columns;
    // The number of key columns that must be found: one in items, two in values, where the handle
    // and the time together identify a row.
    int keyColumns;
  };
  const Table tables[] = {
      {"PRAGMA table_info('items')", {{"handle", "int", true}, {"expanded_node_id", "text", false}}, 1},
      {"PRAGMA table_info('values')",
       {{"item_handle", "int", true}, {"timestamp", "int", true}, {"data", "blob", false}},
       2},
  };
  for (const Table& t : tables) {
    Statement s(m_write, t.pragma);
    if (!s) return kHaE_FAIL;
    std::vector<bool> found(t.columns.size(), false);
    int keys = 0;
    while (s.step() == SQLITE_ROW) {
      // In the rows of table_info, column 1 is the name, column 2 the declared type and column 5
      // the position in the primary key, with 0 for a column outside it.
      std::string name = lower(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
      std::string type = lower(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 2)));
      int pk = sqlite3_column_int(s.get(), 5);
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const RequiredCol& c = t.columns[i];
        // Columns that are not in the list are skipped, so additional ones do not make the check
        // fail.
        if (name != c.name) continue;
        // A part of the declared type is enough: INTEGER in lower case contains int and is
        // accepted.
        if (type.find(c.type) == std::string::npos) return kHaE_FAIL;
        if (c.key && pk == 0) return kHaE_FAIL;
        if (c.key) ++keys;
        found[i] = true;
      }
    }
    if (std::find(found.begin(), found.end(), false) != found.end() || keys != t.keyColumns) return kHaE_FAIL;
  }
  Statement check(m_write, "PRAGMA integrity_check");
  if (!check || check.step() != SQLITE_ROW) return kHaE_FAIL;
  const unsigned char* text = sqlite3_column_text(check.get(), 0);
  if (!text || std::strcmp(reinterpret_cast<const char*>(text), "ok") != 0) return kHaE_FAIL;
  return 0;
}

// Looks the item up by its key and otherwise gives it the next free number, stores that and reads
// it back. The handle therefore stays the same over restarts, as long as the database and the key
// do.
int32_t CSQLiteDbAdater::GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long samplingRate,
                                        unsigned& handle) {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  if (!m_write) {
    HaTraceError("CSQLiteDbAdater::GetHAVarHandle called but database not open");
    return kHaE_FAIL;
  }
  if (!variable) return kHaE_INVALIDARG;
  std::string key = ItemKey(variable->nodeId());
  ItemInfo info;
  info.nodeId = variable->nodeId();
  info.maxSamples = maxSamples;
  info.samplingRate = samplingRate;
  CreateEncodingSpecForVariable(variable, info.spec);

  // From here to the end the lock is held, so no other thread can take the same next number
  // between the query and the insertion.
  RAII::OsUserCriticalSectionLock g(&m_writeLock);
  auto select = [&](int64_t& found) {
    Statement s(m_write, "SELECT handle FROM items WHERE expanded_node_id=? LIMIT 1");
    if (!s) return false;
    sqlite3_bind_text(s.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (s.step() != SQLITE_ROW) return false;
    found = sqlite3_column_int64(s.get(), 0);
    return true;
  };
  int64_t existing = 0;
  if (select(existing)) {
    handle = static_cast<unsigned>(existing);
    // The limit, the encoding and the row count of the first registration stay in force; a later
    // call with another limit does not change them while the adapter lives.
    auto [entry, added] = m_items.emplace(handle, info);  // an entry already present stays as it is
    if (added) entry->second.rows = countRows(handle);
    return 0;
  }
  int64_t next = 0;
  {
    // COALESCE turns the missing maximum of an empty table into 0, so the first handle is 1. Gaps
    // are not filled: after 1, 2 and 5 comes 6.
    Statement s(m_write, "SELECT COALESCE(MAX(handle),0)+1 FROM items");
    bool row = s && s.step() == SQLITE_ROW;
    if (row) next = sqlite3_column_int64(s.get(), 0);
    // The table holds 64-bit numbers but a handle has 32 bits, so a number above 4294967295 must
    // be refused and not cut off.
    if (!row || next < 1 || next > 4294967295LL) {
      HaTraceError("CSQLiteDbAdater::GetHAVarHandle failed to determine next free handle from DB for item %s",
                   key.c_str());
      return kHaE_FAIL;
    }
  }
  unsigned newHandle = static_cast<unsigned>(next);
  m_items[newHandle] = info;
  // Takes the early registration back, so a failed call leaves no item in memory whose handle was
  // never given out. Each message needs exactly one place for the key.
  auto fail = [&](const char* message) {
    m_items.erase(newHandle);
    HaTraceError(message, key.c_str());
    return kHaE_FAIL;
  };
  {
    Statement s(m_write, "INSERT INTO items(handle,expanded_node_id) VALUES(?,?);");
    if (!s) return fail("CSQLiteDbAdater::GetHAVarHandle failed to prepare INSERT handle statement for item %s");
    sqlite3_bind_int64(s.get(), 1, next);
    sqlite3_bind_text(s.get(), 2, key.c_str(), -1, SQLITE_TRANSIENT);
    if (s.step() != SQLITE_DONE) return fail("CSQLiteDbAdater::GetHAVarHandle failed to INSERT handle for item %s");
  }
  {
    Statement s(m_write, "SELECT handle FROM items WHERE expanded_node_id=? LIMIT 1");
    if (!s) return fail("CSQLiteDbAdater::GetHAVarHandle failed to prepare VERIFY handle statement for item %s");
    sqlite3_bind_text(s.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (s.step() != SQLITE_ROW || sqlite3_column_int64(s.get(), 0) != next)
      return fail("CSQLiteDbAdater::GetHAVarHandle failed to VERIFY inserted handle for item %s");
  }
  // The schema does not tie the values to the items, so rows under this number could exist
  // already; they are counted rather than taken as 0.
  m_items[newHandle].rows = countRows(newHandle);
  handle = newHandle;
  return 0;
}

// Encodes the value with the item's encoding and passes the finished record on to the base class,
// together with its time and the item's limit.
int32_t CSQLiteDbAdater::BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE mode) {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  // The source time is part of the primary key. Without this default, values that carry no time
  // would all share the time 0 and collide.
  if (ticks(*static_cast<const OpcUa_DateTime*>(&value.toOpcUaDataValue()->SourceTimestamp)) == 0)
    value.setSourceTimestamp(UaDateTime::now());
  KpwEncodingSpec spec;
  unsigned maxSamples = 0;
  {
    // The encoding is copied under the lock, so the serialising below can run without blocking
    // other users of the database.
    RAII::OsUserCriticalSectionLock g(&m_writeLock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return kHaE_FAIL;  // not registered in this process
    spec = it->second.spec;
    maxSamples = static_cast<unsigned>(it->second.maxSamples);
  }
  RAII::CMemBuffer record;
  if (!WriteOpcUa_DataValue_v2(value, spec, record)) return kHaE_FAIL;
  return IHistoryDbAdapter::BeginInsertValue(handle, value.toOpcUaDataValue()->SourceTimestamp, record, maxSamples,
                                             mode);
}

// Opens the batch transaction unless one is open; the caller holds the write lock.
int32_t CSQLiteDbAdater::beginTransactionIfNeeded() {
  if (!m_write) return kHaE_FAIL;
  if (m_txActive) return 0;
  // IMMEDIATE asks for SQLite's write lock at once, so a database locked by someone else shows
  // here and not in the middle of the batch.
  int rc = sqlite3_exec(m_write, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const char* msg = sqlite3_errmsg(m_write);
    HaTraceError(
        "CSQLiteDbAdater::beginTransactionIfNeeded BEGIN IMMEDIATE failed rc=%d errCode=%d extCode=%d "
        "msg=%s "
        "active=%d insertsInTx=%lu",
        rc, sqlite3_errcode(m_write), sqlite3_extended_errcode(m_write), msg ? msg : "(null)", m_txActive ? 1 : 0,
        m_insertsInTx);
    return kHaE_FAIL;
  }
  m_txActive = true;
  m_insertsInTx = 0;
  return 0;
}

// Ends the batch when it is full, or at once when forced. With the size set to 0 a batch has 20
// insertions: 19 stay open and the twentieth commits. No timer is involved here, so a slow item's
// values wait for further insertions, a read or the destructor.
int32_t CSQLiteDbAdater::commitTransactionIfNeeded(bool force) {
  if (!m_write) return kHaE_FAIL;
  if (!m_txActive) return 0;
  unsigned long batch = m_settings.SQLiteTransactionSize ? m_settings.SQLiteTransactionSize : 20;
  if (!force && m_insertsInTx < batch) return 0;
  // Pruning belongs to the same transaction, so the new rows and the removal of the old ones
  // become visible together.
  pruneDueItems();  // a failed pruning is tried again with the next batch
  int rc = sqlite3_exec(m_write, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const char* msg = sqlite3_errmsg(m_write);
    HaTraceError(
        "CSQLiteDbAdater::commitTransactionIfNeeded COMMIT failed rc=%d errCode=%d extCode=%d msg=%s "
        "active=%d "
        "insertsInTx=%lu",
        rc, sqlite3_errcode(m_write), sqlite3_extended_errcode(m_write), msg ? msg : "(null)", m_txActive ? 1 : 0,
        m_insertsInTx);
    // If the transaction is still open after the failed commit, for instance because the database
    // was busy, the count stays at the limit and the next insertion tries to commit again.
    afterWriteFailure();
    return kHaE_FAIL;
  }
  m_txActive = false;
  m_insertsInTx = 0;
  return 0;
}

// Brings the state in memory back in line with the database after an error; it changes nothing
// while the transaction is still open.
void CSQLiteDbAdater::afterWriteFailure() {
  // Some errors (a full disk, I/O) roll the whole transaction back; a failed
  // statement alone leaves it open and the counts right.
  if (!m_write || !m_txActive || sqlite3_get_autocommit(m_write) == 0) return;
  m_txActive = false;
  m_insertsInTx = 0;
  // The next insertion of each item counts its rows again before pruning.
  for (auto& [handle, item] : m_items) {
    // The rolled-back rows were already included in the counts, so these are marked unknown with
    // -1 instead of being corrected.
    item.rows = -1;
    item.pruneDue = false;
  }
  m_pruneDue.clear();
}

// Returns -1 when the number cannot be determined, which the callers store as unknown.
int64_t CSQLiteDbAdater::countRows(unsigned handle) {
  sqlite3_stmt* s = statement(kCount);
  if (!s) return -1;
  sqlite3_bind_int64(s, 1, handle);
  int64_t count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  // A cached statement that is not reset stays active and could get in the way of a later commit,
  // so this happens on success and failure alike.
  sqlite3_reset(s);
  return count;
}

// Deletes the oldest rows beyond the limit: with 105 rows and a limit of 100, the 5 with the
// smallest times go. The known count is used where there is one, which saves counting the rows
// each time.
int32_t CSQLiteDbAdater::pruneEntries(unsigned handle, unsigned maxSamples) {
  auto item = m_items.find(handle);
  int64_t count = item != m_items.end() && item->second.rows >= 0 ? item->second.rows : countRows(handle);
  if (count < 0) return kHaE_FAIL;
  if (item != m_items.end()) item->second.rows = count;
  int64_t keep = static_cast<int32_t>(maxSamples);
  if (keep >= count) return 0;
  sqlite3_stmt* d = statement(kPrune);
  if (!d) return kHaE_FAIL;
  sqlite3_bind_int64(d, 1, handle);
  sqlite3_bind_int64(d, 2, count - keep);
  int rc = sqlite3_step(d);
  // The number of changes belongs to the last finished statement on the connection, so it is read
  // before anything else runs there.
  int64_t deleted = sqlite3_changes(m_write);
  sqlite3_reset(d);
  if (rc != SQLITE_DONE) {
    afterWriteFailure();
    return kHaE_FAIL;
  }
  // If exactly the expected rows went, the new count is known, such as 105 - 5 = 100. Any other
  // number means that the count was wrong, and -1 makes the next pruning count again.
  if (item != m_items.end()) item->second.rows = deleted == std::min(count - keep, count) ? count - deleted : -1;
  return 0;
}

// Prunes the items noted since the last commit, one statement per item for the whole batch rather
// than one per insertion.
int32_t CSQLiteDbAdater::pruneDueItems() {
  int32_t result = 0;
  std::vector<unsigned> due;
  // Working on a swapped list lets a failed item go back into m_pruneDue for the next batch
  // without being visited again in this loop.
  due.swap(m_pruneDue);
  for (unsigned handle : due) {
    auto item = m_items.find(handle);
    // The flag is tested as well, because a rollback during this loop clears it for the remaining
    // items, whose rows must be counted first.
    if (item == m_items.end() || !item->second.pruneDue) continue;
    item->second.pruneDue = false;
    if (pruneEntries(handle, item->second.pruneLimit) != 0) {
      result = kHaE_FAIL;
      // The flag and the list belong together: an item is put on the list only when its flag is
      // not set, so it does not appear twice.
      if (!item->second.pruneDue) {
        item->second.pruneDue = true;
        m_pruneDue.push_back(handle);
      }
    }
  }
  return result;
}

// Writes one encoded record into the open batch and notes whether the item has grown past its
// limit. It returns 0 once the row is in the transaction, which may be before the commit.
int32_t CSQLiteDbAdater::InsertValue(unsigned handle, const OpcUa_DateTime& time, RAII::CMemBuffer record,
                                     unsigned maxSamples, E_INSERT_MODE mode) {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  // The mode is used as an index into kByMode below, which ends with this value.
  if (mode > INSERT_MODE_IGNORE_EXISTING) return kHaE_NOTIMPL;
  // The whole insertion holds the write lock: a read's forced commit must not
  // meet a statement still running on the same connection.
  RAII::OsUserCriticalSectionLock g(&m_writeLock);
  if (!m_write || beginTransactionIfNeeded() != 0) return kHaE_FAIL;
  const int64_t at = ticks(time);
  // A replacement adds a row only where none was: learn which before.
  bool existed = false;
  if (mode == INSERT_MODE_REPLACE) {
    sqlite3_stmt* e = statement(kExists);
    if (!e) return kHaE_FAIL;
    sqlite3_bind_int64(e, 1, handle);
    sqlite3_bind_int64(e, 2, at);
    int rc = sqlite3_step(e);
    // The query is reset before its result is used, so it is no longer active when the row is
    // written.
    sqlite3_reset(e);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      afterWriteFailure();
      return kHaE_FAIL;
    }
    existed = rc == SQLITE_ROW;
  }
  // The order must match the values of E_INSERT_MODE.
  static const CachedStatement kByMode[] = {kInsert, kUpdate, kReplace, kIgnore};
  sqlite3_stmt* s = statement(kByMode[mode]);
  if (!s) return kHaE_FAIL;
  const void* data = record.data();
  int size = static_cast<int>(record.size());
  // The UPDATE text names the data first and then the handle and the time, so its parameters are
  // numbered differently from the other three.
  if (mode == INSERT_MODE_UPDATE) {
    sqlite3_bind_blob(s, 1, data, size, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, handle);
    sqlite3_bind_int64(s, 3, at);
  } else {
    sqlite3_bind_int64(s, 1, handle);
    sqlite3_bind_int64(s, 2, at);
    sqlite3_bind_blob(s, 3, data, size, SQLITE_TRANSIENT);
  }
  int rc = sqlite3_step(s);
  int changes = sqlite3_changes(m_write);
  sqlite3_reset(s);
  // A reset keeps the bound values, so this frees SQLite's copy of the record until the statement
  // is used again.
  sqlite3_clear_bindings(s);
  // A plain INSERT for a time that the item already has ends here, because the handle and the time
  // form the primary key.
  if (rc != SQLITE_DONE) {
    afterWriteFailure();
    return kHaE_FAIL;
  }
  // An UPDATE that finds no row succeeds for SQLite but is a failure for the caller, who expected
  // the value to exist.
  if (mode == INSERT_MODE_UPDATE && changes < 1) return kHaE_FAIL;
  // An update never adds a row, and an ignored insertion changes nothing, so neither can push the
  // item past its limit.
  bool prune =
      mode == INSERT_MODE_INSERT || mode == INSERT_MODE_REPLACE || (mode == INSERT_MODE_IGNORE_EXISTING && changes > 0);
  if (prune) {
    auto item = m_items.find(handle);
    if (item == m_items.end()) {
      pruneEntries(handle, maxSamples);  // an item of no registration here: counted now
    } else {
      ItemInfo& info = item->second;
      // Replacing an existing row leaves the number as it was. An unknown count stays unknown
      // until pruneEntries counts the rows.
      if (info.rows >= 0 && !(mode == INSERT_MODE_REPLACE && existed)) ++info.rows;
      info.pruneLimit = maxSamples;
      // With a limit of 100 the 101st row puts the item on the list once; the further rows of the
      // batch raise the count, and the commit removes the surplus together.
      if ((info.rows < 0 || info.rows > static_cast<int32_t>(maxSamples)) && !info.pruneDue) {
        info.pruneDue = true;
        m_pruneDue.push_back(handle);
      }
    }
  }
  ++m_insertsInTx;
  return commitTransactionIfNeeded(false) == 0 ? 0 : kHaE_FAIL;
}

// Runs a query with the handle and a time as its two parameters and the data in column 0. The sign
// of where gives the place: below 0 for a bound in front, above 0 for a bound at the end, 0 for
// ordinary values.
bool CSQLiteDbAdater::addRows(sqlite3* db, const char* sql, unsigned handle, int64_t time, CSQLiteDbEnum* e,
                              int where) {
  Statement s(db, sql);
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, handle);
  sqlite3_bind_int64(s.get(), 2, time);
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) {
    // The pointer is valid only until the next step, so the enumerator copies the bytes at once.
    const void* data = sqlite3_column_blob(s.get(), 0);
    int size = sqlite3_column_bytes(s.get(), 0);
    if (where < 0)
      e->AddBoundingItem(data, size, true);
    else if (where > 0)
      e->AddBoundingItem(data, size, false);
    else
      e->AddItem(data, size);
  }
  // A step that ends in an error (damaged pages, I/O) did not reach the end.
  return rc == SQLITE_DONE;
}

// Copies the rows of the range into a new enumerator that the caller owns; reading it later needs
// neither the database nor the locks. On failure the caller gets no enumerator.
int32_t CSQLiteDbAdater::EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end,
                                  bool returnBounds, IHistoryDbEnum** enumerator) {
  CallGuard guard(this);
  if (!guard.ok()) return kHaE_FAIL;
  if (!enumerator) return kHaE_INVALIDARG;
  *enumerator = nullptr;
  // The read lock comes before the write lock. Code that takes both has to keep this order, or two
  // threads could wait for each other.
  RAII::OsUserCriticalSectionLock readLock(&m_readLock);
  RAII::OsUserCriticalSectionLock writeLock(&m_writeLock);
  if (!m_write) return kHaE_FAIL;
  // The read connection sees committed rows only, so the open batch is committed first; otherwise
  // the newest values would be missing from the result.
  commitTransactionIfNeeded(true);
  auto item = m_items.find(handle);
  if (item == m_items.end()) return kHaE_FAIL;  // not registered in this process
  sqlite3* db = m_read ? m_read : m_write;
  // Declared after the locks, so its transaction ends before they are released.
  ReadTransactionGuard transaction(db);

  int64_t from = ticks(start), to = ticks(end);
  bool hasStart = from != 0, hasEnd = to != 0;
  bool reverse = hasStart && hasEnd && to < from;
  int64_t lower = reverse ? to : from, upper = reverse ? from : to;
  bool exact = hasStart && hasEnd && from == to;
  auto* e = new CSQLiteDbEnum(item->second.spec);
  static const char kAt[] = "SELECT data FROM \"values\" WHERE item_handle=? AND timestamp=? LIMIT 1";
  static const char kBefore[] =
      "SELECT data FROM \"values\" WHERE item_handle=? AND timestamp < ? ORDER BY timestamp DESC LIMIT 1";
  static const char kAfter[] =
      "SELECT data FROM \"values\" WHERE item_handle=? AND timestamp > ? ORDER BY timestamp ASC LIMIT 1";
  bool ok = true;
  // One time asked for: with rows at 10, 20 and 30, a read at 20 gives 20, at 25 gives 20 and at 5
  // gives 10. With bounds, the read at 20 gives all three and the one at 25 gives 20 and 30.
  if (exact) {
    ok = addRows(db, kAt, handle, from, e, 0);
    if (ok && e->Count() == 0) {
      ok = addRows(db, kBefore, handle, from, e, 0);
      // The value before stands in for the missing one; it is not added twice as bound.
      bool fallback = e->Count() != 0;
      if (ok && !fallback) ok = addRows(db, kAfter, handle, from, e, 0);
      if (ok && returnBounds) {
        if (!fallback) ok = addRows(db, kBefore, handle, from, e, -1);
        if (ok && fallback) ok = addRows(db, kAfter, handle, from, e, 1);
      }
    } else if (ok && returnBounds) {
      ok = addRows(db, kBefore, handle, from, e, -1) && addRows(db, kAfter, handle, from, e, 1);
    }
  } else {
    // The text gets a condition for each time given, and the binding below follows the same order
    // so that the parameter numbers agree.
    std::string sql = "SELECT data, timestamp FROM \"values\" WHERE item_handle=?";
    if (hasStart) sql += " AND timestamp >= ?";
    if (hasEnd) sql += " AND timestamp <= ?";
    sql += " ORDER BY timestamp ASC";
    Statement s(db, sql.c_str());
    if (!s) {
      delete e;
      return kHaE_FAIL;
    }
    int index = 1;
    sqlite3_bind_int64(s.get(), index++, handle);
    if (hasStart) sqlite3_bind_int64(s.get(), index++, lower);
    if (hasEnd) sqlite3_bind_int64(s.get(), index++, upper);
    int64_t first = 0, last = 0;
    bool any = false;
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(s.get(), 0);
      int size = sqlite3_column_bytes(s.get(), 0);
      int64_t t = sqlite3_column_int64(s.get(), 1);
      // Rows without data are passed over before first and last are set, so the bounds are sought
      // around values that are really delivered.
      if (!data || size <= 0) continue;
      if (!any) first = t;
      last = t;
      any = true;
      e->AddItem(data, size);
    }
    // The rows before an error are not the whole range: the read fails.
    ok = rc == SQLITE_DONE;
    // The neighbours of the first and last value found become bounds: with rows at 10, 20, 30 and
    // 40, a read from 15 to 35 gives 20 and 30 and adds 10 and 40. A side without a given time
    // gets none, and neither does a range without values.
    if (ok && returnBounds && any) {
      if (hasStart) ok = addRows(db, kBefore, handle, first, e, -1);
      if (ok && hasEnd) ok = addRows(db, kAfter, handle, last, e, 1);
    }
  }
  if (!ok) {
    delete e;
    return kHaE_FAIL;
  }
  // The records stay in ascending time and the enumerator walks them from the back, so the example
  // above comes out as 40, 30, 20, 10 when start and end are exchanged.
  e->SetReverse(reverse);
  *enumerator = e;
  return 0;
}
