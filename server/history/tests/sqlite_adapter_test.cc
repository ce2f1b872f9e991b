// The SQLite storage adapter: schema and integrity check, item handles,
// insert modes, pruning, batched transactions and range reads.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "server/history/history_records.h"
#include "server/history/sqlite_adapter.h"

namespace {

namespace fs = std::filesystem;

class SqliteAdapterTest : public ::testing::Test {
 protected:
  // The two folders below m_dir are not created here, so a first open has to make them itself.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("qvha_sqlite_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_path = (m_dir / "sub" / "dir" / "history.db").string();
    m_variable = variable("A");
  }
  void TearDown() override {
    m_variable->releaseReference();
    fs::remove_all(m_dir);
  }
  static UaDataVariableCache* variable(const char* name) {
    auto* v = new UaDataVariableCache(name, UaNodeId(UaString(name), 2), UaVariant(OpcUa_Int32(0)),
                                      OpcUa_AccessLevels_CurrentRead, "en");
    v->setDataType(UaNodeId(OpcUaId_Int32, 0));
    return v;
  }
  // The schema is created only when opening fails, so a second call on the same path finds the
  // existing rows and handles. The batch size is the number of insertions that share one
  // transaction. Destroying the returned adapter commits a batch that is still open.
  std::unique_ptr<CSQLiteDbAdater> open(uint32_t batch = 20) {
    HM_AdapterConfig settings;
    settings.Type = HISTORY_MODE_SQLITE;
    settings.Id = 1;
    settings.SQLiteTransactionSize = batch;
    settings.StoragePath = m_path;
    auto a = std::make_unique<CSQLiteDbAdater>(settings);
    EXPECT_EQ(a->Initialize(m_path.c_str()), 0);
    if (a->OpenDB() != 0) {
      EXPECT_EQ(a->CreateDB(), 0);
    }
    return a;
  }
  // Encodes a value the way it lies in the data column. The specification has to match the Int32
  // data type of the variables, since the adapter decodes the rows again when they are read. Both
  // timestamps get the same time.
  static RAII::CMemBuffer record(int value, OpcUa_Int64 time) {
    KpwEncodingSpec spec;
    spec.baseType = KPWUA_INT32;
    spec.byteSize = 4;
    spec.readValueType = OpcUaType_Int32;
    UaDataValue v(UaVariant(OpcUa_Int32(value)), 0, UaDateTime::fromInt64(time), UaDateTime::fromInt64(time));
    RAII::CMemBuffer r;
    EXPECT_TRUE(WriteOpcUa_DataValue_v2(v, spec, r));
    return r;
  }
  // The limit travels with the insertion, so a test can prune at another limit than the one it
  // registered with.
  static int32_t insert(CSQLiteDbAdater& a, unsigned h, int value, OpcUa_Int64 time, E_INSERT_MODE mode,
                        unsigned max = 2000) {
    return a.InsertValue(h, OpcUa_DateTime_FromInt64(time), record(value, time), max, mode);
  }
  // Commits the open batch as a side effect, since the adapter does so before a read. If EnumData
  // gives no enumerator, the loop is skipped and the result is empty.
  static std::vector<int> read(CSQLiteDbAdater& a, unsigned h, OpcUa_Int64 start, OpcUa_Int64 end, bool bounds) {
    IHistoryDbEnum* e = nullptr;
    EXPECT_EQ(a.EnumData(h, OpcUa_DateTime_FromInt64(start), OpcUa_DateTime_FromInt64(end), bounds, &e), 0);
    std::vector<int> out;
    UaDataValue v;
    bool atEnd = false;
    while (e && e->MoveNext(v, atEnd) == 0 && !atEnd) out.push_back(v.value()->Value.Int32);
    delete e;
    return out;
  }
  // Rows of the values table as another connection sees them.
  int64_t committedRows() {
    // A separate connection sees nothing of a transaction that is still open, which is how the
    // batching becomes visible.
    sqlite3* db = nullptr;
    sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    // Stays at -1 when the query cannot run, so a missing table is not mistaken for an empty one.
    int64_t n = -1;
    // VALUES is an SQL keyword, so the table name has to stand in quotes.
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM \"values\"", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }

  fs::path m_dir;
  std::string m_path;
  UaDataVariableCache* m_variable;
};

TEST_F(SqliteAdapterTest, CreatesSchemaInMissingFoldersAndReopensIt) {
  {
    // The inner scope destroys this adapter, so the second open below works from the file alone.
    auto a = open();
    unsigned h = 0;
    ASSERT_EQ(a->GetHAVarHandle(m_variable, 10, 0, h), 0);
    EXPECT_EQ(h, 1u);
  }
  ASSERT_TRUE(fs::exists(m_path));
  auto a = open();
  unsigned h = 0;
  UaDataVariableCache* b = variable("B");
  ASSERT_EQ(a->GetHAVarHandle(m_variable, 10, 0, h), 0);
  EXPECT_EQ(h, 1u);  // the same variable keeps its handle across runs
  ASSERT_EQ(a->GetHAVarHandle(b, 10, 0, h), 0);
  EXPECT_EQ(h, 2u);
  b->releaseReference();
}

TEST_F(SqliteAdapterTest, DamagedDatabasesAreLeftUntouched) {
  // The first schema lacks the data column. The second has its primary key on the item alone,
  // which would allow a single row per item. The third has no values table.
  const char* schemas[] = {
      "CREATE TABLE items (handle INTEGER PRIMARY KEY, expanded_node_id TEXT);"
      "CREATE TABLE \"values\" (item_handle INTEGER, timestamp INTEGER, PRIMARY KEY(item_handle, "
      "timestamp));"
      "CREATE INDEX idx_values_item_ts ON \"values\"(item_handle, timestamp);",
      "CREATE TABLE items (handle INTEGER PRIMARY KEY, expanded_node_id TEXT);"
      "CREATE TABLE \"values\" (item_handle INTEGER PRIMARY KEY, timestamp INTEGER, data BLOB);"
      "CREATE INDEX idx_values_item_ts ON \"values\"(item_handle, timestamp);",
      "CREATE TABLE items (handle INTEGER PRIMARY KEY, expanded_node_id TEXT);",
  };
  fs::create_directories(fs::path(m_path).parent_path());
  for (const char* schema : schemas) {
    fs::remove(m_path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Taken after the connection is closed, so that the test's own writes are already in both
    // figures.
    auto before = fs::last_write_time(m_path);
    auto size = fs::file_size(m_path);
    HM_AdapterConfig settings;
    CSQLiteDbAdater a(settings);
    a.Initialize(m_path.c_str());
    EXPECT_LT(a.OpenDB(), 0) << schema;
    // Creation must not build over a file whose schema was refused, even though open() above goes
    // on to it after any failed OpenDB.
    EXPECT_LT(a.CreateDB(), 0) << schema;
    unsigned h = 0;
    // Without an open database no handle is given out.
    EXPECT_LT(a.GetHAVarHandle(m_variable, 1, 0, h), 0);
    EXPECT_EQ(fs::file_size(m_path), size);
    EXPECT_EQ(fs::last_write_time(m_path), before);
  }
}

// A first start on a full disk leaves the database file behind (it exists
// from the open on) with none or part of its schema: the next start, with
// room again, finishes the creation instead of taking the file for damage.
TEST_F(SqliteAdapterTest, ACreationStoppedByAFullDiskIsFinishedAtTheNextStart) {
  // The limits stand for a disk that is full at once, after 4096 bytes and after 8192 bytes, so
  // that creation stops at different points.
  for (rlim_t room : {rlim_t{0}, rlim_t{4096}, rlim_t{8192}}) {
    fs::remove_all(m_dir);
    fs::create_directories(fs::path(m_path).parent_path());
    // A child process takes the limit, because it holds for the whole process and a lowered hard
    // limit cannot be raised again without privileges.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // A write beyond the limit normally raises SIGXFSZ, which ends the process. With the signal
      // ignored the write fails with an error instead, as on a full disk.
      const rlimit limit{room, room};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      HM_AdapterConfig settings;
      CSQLiteDbAdater a(settings);
      // The child reports 0 only if both opening and creating failed. It leaves through _exit, so
      // that it neither runs the exit handlers nor goes on with the tests inherited from the
      // parent.
      a.Initialize(m_path.c_str());
      ::_exit(a.OpenDB() != 0 && a.CreateDB() != 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << room;
    ASSERT_TRUE(fs::exists(m_path)) << room;
    // This process has no limit, so OpenDB may fail here but CreateDB has to succeed on the
    // leftover file.
    auto a = open();
    unsigned h = 0;
    ASSERT_EQ(a->GetHAVarHandle(m_variable, 10, 0, h), 0) << room;
    ASSERT_EQ(insert(*a, h, 7, 100, INSERT_MODE_INSERT), 0);
    EXPECT_EQ(read(*a, h, 0, 1000, false), std::vector<int>{7}) << room;
  }
}

TEST_F(SqliteAdapterTest, InsertModesAndPruning) {
  // With a batch size of 1 each insertion is a transaction of its own.
  auto a = open(1);
  unsigned h = 0;
  ASSERT_EQ(a->GetHAVarHandle(m_variable, 3, 0, h), 0);
  EXPECT_EQ(insert(*a, h, 1, 100, INSERT_MODE_INSERT), 0);
  EXPECT_LT(insert(*a, h, 2, 100, INSERT_MODE_INSERT), 0);           // the time exists
  EXPECT_EQ(insert(*a, h, 3, 100, INSERT_MODE_IGNORE_EXISTING), 0);  // kept the old one
  EXPECT_EQ(read(*a, h, 100, 100, false), (std::vector<int>{1}));
  EXPECT_EQ(insert(*a, h, 4, 100, INSERT_MODE_UPDATE), 0);
  EXPECT_LT(insert(*a, h, 5, 999, INSERT_MODE_UPDATE), 0);  // nothing to update there
  EXPECT_EQ(insert(*a, h, 6, 200, INSERT_MODE_REPLACE), 0);
  EXPECT_EQ(insert(*a, h, 7, 200, INSERT_MODE_REPLACE), 0);
  // The four modes are 0 to 3, so 4 is the first value outside them. It gets an error code of its
  // own and leaves no row, as the read below shows.
  EXPECT_EQ(a->InsertValue(h, OpcUa_DateTime{}, record(0, 1), 3, static_cast<E_INSERT_MODE>(4)),
            static_cast<int32_t>(0x80004001u));
  // Time 100 holds the 4 of the update and time 200 the 7 of the second replace.
  EXPECT_EQ(read(*a, h, 1, 1000, false), (std::vector<int>{4, 7}));
  // The limit is now 3. Times 100 and 200 are the oldest and go first, then 300 and 301, which
  // leaves the values of 302 to 304.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(insert(*a, h, 10 + i, 300 + i, INSERT_MODE_IGNORE_EXISTING, 3), 0);
  EXPECT_EQ(read(*a, h, 1, 1000, false), (std::vector<int>{12, 13, 14}));  // the oldest rows went
}

// Pruning keeps the newest MaxSamples rows of each item, exactly as if it
// ran after every insertion: a model that does so is compared with the
// database after forced commits (reads), at the end of batches, after
// closing, and after reopening with existing rows (counted again at
// registration, one limit lowered below them).
TEST_F(SqliteAdapterTest, PruningKeepsTheNewestRowsAcrossBatchesAndReopening) {
  using Rows = std::map<OpcUa_Int64, int>;  // time -> value
  struct Item {
    UaDataVariableCache* variable;
    unsigned max;
    unsigned handle = 0;
    Rows rows;
  };
  // The small limits make nearly every new row push out an old one. With a limit of 1 any older
  // time is dropped as soon as it is inserted.
  std::vector<Item> items = {{variable("P1"), 5, 0, {}}, {variable("P2"), 12, 0, {}}, {variable("P3"), 1, 0, {}}};
  // Mirrors the outcome of one insertion on the map. For a replace, added is true even when the
  // time exists; that is harmless, since overwriting does not make the map grow.
  auto modelInsert = [](Item& item, OpcUa_Int64 t, int value, E_INSERT_MODE mode) {
    bool exists = item.rows.count(t) != 0;
    bool added = false;
    switch (mode) {
      case INSERT_MODE_INSERT: added = !exists; break;
      case INSERT_MODE_UPDATE: break;
      case INSERT_MODE_REPLACE: added = true; break;
      case INSERT_MODE_IGNORE_EXISTING: added = !exists; break;
    }
    // The condition reads as exists for an update and as added for the other modes. Pruning is a
    // loop because a lowered limit can leave several rows too many: with 12 rows and a new limit
    // of 4, one more row makes 13 and nine go.
    if (mode == INSERT_MODE_UPDATE ? exists : added) item.rows[t] = value;
    while (added && item.rows.size() > item.max) item.rows.erase(item.rows.begin());
  };
  // Every row of the file, read through a connection of its own.
  auto fileRows = [&](unsigned handle) {
    Rows out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT timestamp, data FROM \"values\" WHERE item_handle=?", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, handle);
    KpwEncodingSpec spec;
    spec.baseType = KPWUA_INT32;
    spec.byteSize = 4;
    spec.readValueType = OpcUaType_Int32;
    while (sqlite3_step(s) == SQLITE_ROW) {
      // The blob belongs to the statement and is valid only until the next step, so it is copied
      // before decoding.
      RAII::CMemBuffer b(static_cast<unsigned long>(sqlite3_column_bytes(s, 1)));
      std::memcpy(b.data(), sqlite3_column_blob(s, 1), b.size());
      UaDataValue v;
      EXPECT_TRUE(ReadOpcUa_DataValue_v2(v, spec, b));
      out[sqlite3_column_int64(s, 0)] = v.value()->Value.Int32;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  };
  // The order matters: read() makes the adapter commit, and only then can the second connection
  // see all the rows. The range from 1 to 1000000 covers every time used here, which start near
  // 1000 and grow by one at most per insertion.
  auto readRows = [&](CSQLiteDbAdater& a, const Item& item) {
    std::vector<int> values;
    for (const auto& [t, v] : item.rows) values.push_back(v);
    return read(a, item.handle, 1, 1000000, false) == values && fileRows(item.handle) == item.rows;
  };
  // The fixed seed gives the same sequence in every run, so a failing step can be repeated.
  std::mt19937 random(7);
  OpcUa_Int64 newest = 1000;
  int value = 0;
  // One step: mostly new times, some old ones (pruned at once or kept),
  // repeated times in every mode.
  auto step = [&](CSQLiteDbAdater& a) {
    Item& item = items[random() % items.size()];
    // One time in four falls among the last 30, from newest down to newest - 29, and may hit an
    // existing row or one already pruned.
    OpcUa_Int64 t = random() % 4 == 0 ? newest - static_cast<OpcUa_Int64>(random() % 30) : ++newest;
    auto mode = static_cast<E_INSERT_MODE>(random() % 4);
    insert(a, item.handle, ++value, t, mode, item.max);
    modelInsert(item, t, value, mode);
  };
  {
    auto a = open(7);
    for (Item& item : items) ASSERT_EQ(a->GetHAVarHandle(item.variable, item.max, 0, item.handle), 0);
    for (int i = 1; i <= 600; ++i) {
      step(*a);
      // Each check commits through its read, so checks are kept rare enough for batches to fill up
      // by themselves in between.
      if (i % 50 != 0) continue;
      for (const Item& item : items) {
        ASSERT_TRUE(readRows(*a, item)) << "item " << item.handle << " after step " << i;
      }
    }
    // Batches commit on their own: fill the open batch with new times.
    for (int i = 0; i < 7; ++i) {
      insert(*a, items[0].handle, ++value, ++newest, INSERT_MODE_IGNORE_EXISTING, items[0].max);
      modelInsert(items[0], newest, value, INSERT_MODE_IGNORE_EXISTING);
    }
    EXPECT_LE(fileRows(items[0].handle).size(), items[0].max);
    // Whatever these steps leave in an unfinished batch has to reach the file when the adapter is
    // destroyed at the end of the scope.
    for (int i = 0; i < 40; ++i) step(*a);
  }
  for (const Item& item : items)
    EXPECT_EQ(fileRows(item.handle), item.rows) << "item " << item.handle << " after closing";

  items[1].max = 4;  // below the rows it has
  auto a = open(5);
  // The handle goes into a variable of its own to be compared with the one from the first run,
  // under which the rows are filed.
  for (Item& item : items) {
    unsigned handle = 0;
    ASSERT_EQ(a->GetHAVarHandle(item.variable, item.max, 0, handle), 0);
    EXPECT_EQ(handle, item.handle);
  }
  for (int i = 1; i <= 300; ++i) {
    step(*a);
    if (i % 30 != 0) continue;
    for (const Item& item : items) {
      ASSERT_TRUE(readRows(*a, item)) << "item " << item.handle << " after reopening, step " << i;
    }
  }
  // Closes the adapter first, so that the last batch is in the file before it is compared and the
  // variables outlive the adapter.
  a.reset();
  for (Item& item : items) {
    EXPECT_EQ(fileRows(item.handle), item.rows) << "item " << item.handle;
    item.variable->releaseReference();
  }
}

TEST_F(SqliteAdapterTest, BatchesWritesUntilTheBatchSizeOrARead) {
  auto a = open(20);
  unsigned h = 0;
  ASSERT_EQ(a->GetHAVarHandle(m_variable, 2000, 0, h), 0);
  // One short of the batch size. The count of 0 below, and not -1, shows that the table is
  // committed while its rows are still pending.
  for (int i = 0; i < 19; ++i) ASSERT_EQ(insert(*a, h, i, 1000 + i, INSERT_MODE_IGNORE_EXISTING), 0);
  EXPECT_EQ(committedRows(), 0);
  ASSERT_EQ(insert(*a, h, 19, 1019, INSERT_MODE_IGNORE_EXISTING), 0);
  EXPECT_EQ(committedRows(), 20);
  // Starts a second batch with a single row, which would stay uncommitted without the read that
  // follows.
  ASSERT_EQ(insert(*a, h, 20, 1020, INSERT_MODE_IGNORE_EXISTING), 0);
  EXPECT_EQ(read(*a, h, 1020, 1020, false), (std::vector<int>{20}));  // a read commits first
  EXPECT_EQ(committedRows(), 21);
}

TEST_F(SqliteAdapterTest, RangeReads) {
  auto a = open(1);
  unsigned h = 0;
  ASSERT_EQ(a->GetHAVarHandle(m_variable, 100, 0, h), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(insert(*a, h, i, 100 * (i + 1), INSERT_MODE_INSERT), 0);  // t0..t4 = 100..500
  // The values 0 to 4 lie at the times 100 to 500, and a start or end of 0 means that none is
  // given. From 400 to 200 with bounds, the rows 1 to 3 are in range, 0 and 4 are added as
  // neighbours on either side, and the whole is returned newest first.
  struct Case {
    OpcUa_Int64 start, end;
    bool bounds;
    std::vector<int> expected;
  };
  // Plain ranges with and without bounds: the adapter suite.
  const Case cases[] = {
      {400, 200, true, {4, 3, 2, 1, 0}},  // end before start: reversed
      {300, 0, true, {1, 2, 3, 4}},       // start without end, bound before the first
      {0, 250, false, {0, 1}},
      {210, 290, true, {}},    // nothing in range: no bounds either
      {250, 250, false, {1}},  // exact read without a row: the value before
      {50, 50, false, {0}},    // none before: the value after
      {300, 300, true, {1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(*a, h, c.start, c.end, c.bounds), c.expected) << c.start << ".." << c.end;
}

// Pages damaged on the disk while the server runs: a read that cannot walk
// its rows fails instead of answering with the rows before the damage.
TEST_F(SqliteAdapterTest, AReadOverDamagedPagesFails) {
  {
    // The scope ends before the file is opened below, so all rows are committed and the adapter's
    // connection is closed.
    auto a = open(500);
    unsigned h = 0;
    ASSERT_EQ(a->GetHAVarHandle(m_variable, 100000, 0, h), 0);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(insert(*a, h, i, 100 * (i + 1), INSERT_MODE_INSERT), 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
  // Moves what the write-ahead log still holds into the main file and empties the log. Otherwise
  // SQLite could take pages from the log and never meet the damage.
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Opened before the damage is done, because opening checks the database and the failure is to
  // come from the read.
  auto a = open();
  unsigned h = 0;
  ASSERT_EQ(a->GetHAVarHandle(m_variable, 100000, 0, h), 0);
  const auto size = fs::file_size(m_path);
  // With more than 16 pages the middle lies at page 8 or later, so the damage spares the header
  // and its four pages end before the file does.
  ASSERT_GT(size, 16u * 4096u);
  {
    // Opening for both input and output keeps the contents, where output alone would truncate the
    // file.
    std::fstream f(m_path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(4096 * 4, '\xA5');
    // The integer division rounds down to the start of a page: a size of 102400 gives 51200 / 4096
    // = 12 and so the offset 49152.
    f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  IHistoryDbEnum* e = nullptr;
  // The error comes from EnumData itself, before any row is handed out, and no enumerator is
  // returned.
  EXPECT_NE(a->EnumData(h, OpcUa_DateTime_FromInt64(1), OpcUa_DateTime_FromInt64(1000000), false, &e), 0);
  EXPECT_EQ(e, nullptr);
  delete e;
}

TEST_F(SqliteAdapterTest, QueuedValuesReachTheDatabase) {
  // The values are written by the pool's threads, so it has to run before the first one is queued.
  // It is stopped only after the adapter is gone.
  CThreadPool::getInstance().Start(2);
  {
    auto a = open(5);
    unsigned h = 0;
    ASSERT_EQ(a->GetHAVarHandle(m_variable, 100, 0, h), 0);
    for (int i = 1; i <= 12; ++i) {
      UaDataValue v(UaVariant(OpcUa_Int32(i)), 0, UaDateTime::fromInt64(1000 + i), UaDateTime());
      ASSERT_EQ(a->BeginInsertValue(h, v, INSERT_MODE_IGNORE_EXISTING), 0);
    }
    std::vector<int> got;
    // Polls for about two seconds at most. Twelve values make two batches of 5 with 2 left over,
    // and the commit that comes with each read brings in those last ones.
    for (int i = 0; i < 200 && got.size() < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = read(*a, h, 1, 5000, false);
    }
    EXPECT_EQ(got.size(), 12u);
    UaDataValue unknown(UaVariant(OpcUa_Int32(1)), 0, UaDateTime::now(), UaDateTime());
    // An unknown handle is refused by the call itself and not later on a pool thread.
    EXPECT_LT(a->BeginInsertValue(h + 100, unknown, INSERT_MODE_IGNORE_EXISTING), 0);
  }
  CThreadPool::getInstance().Stop(-1);
}

TEST(SqliteAdapterKeyTest, GuidAndOpaqueIdsKeepTheirWholeText) {
  UaGuid guid;
  UaNodeId byGuid(guid, 3);
  std::string key = CSQLiteDbAdater::ItemKey(byGuid);
  EXPECT_NE(key.find("|ns=3;g="), std::string::npos) << key;
  // Cuts the key at its last bar. Numeric and string ids end in the bare identifier, while the
  // GUID above keeps its namespace and type prefix.
  EXPECT_EQ(CSQLiteDbAdater::ItemKey(UaNodeId(42, 3)).substr(CSQLiteDbAdater::ItemKey(UaNodeId(42, 3)).rfind('|')),
            "|42");
  EXPECT_EQ(CSQLiteDbAdater::ItemKey(UaNodeId(UaString("MAIN.x"), 3))
                .substr(CSQLiteDbAdater::ItemKey(UaNodeId(UaString("MAIN.x"), 3)).rfind('|')),
            "|MAIN.x");
}

}  // namespace
