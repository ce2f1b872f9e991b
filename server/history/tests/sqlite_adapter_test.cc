// The SQLite storage adapter: schema and integrity check, item handles,
// insert modes, pruning, batched transactions and range reads.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "server/history/history_records.h"
#include "server/history/sqlite_adapter.h"

namespace {

namespace fs = std::filesystem;

class SqliteAdapterTest : public ::testing::Test {
  protected:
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
    static RAII::CMemBuffer record(int value, OpcUa_Int64 time) {
        KpwEncodingSpec spec;
        spec.baseType = KPWUA_INT32;
        spec.byteSize = 4;
        spec.readValueType = OpcUaType_Int32;
        UaDataValue v(UaVariant(OpcUa_Int32(value)), 0, UaDateTime::fromInt64(time),
                      UaDateTime::fromInt64(time));
        RAII::CMemBuffer r;
        EXPECT_TRUE(WriteOpcUa_DataValue_v2(v, spec, r));
        return r;
    }
    static int32_t insert(CSQLiteDbAdater& a, unsigned h, int value, OpcUa_Int64 time, E_INSERT_MODE mode,
                          unsigned max = 2000) {
        return a.InsertValue(h, OpcUa_DateTime_FromInt64(time), record(value, time), max, mode);
    }
    static std::vector<int> read(CSQLiteDbAdater& a, unsigned h, OpcUa_Int64 start, OpcUa_Int64 end,
                                 bool bounds) {
        IHistoryDbEnum* e = nullptr;
        EXPECT_EQ(a.EnumData(h, OpcUa_DateTime_FromInt64(start), OpcUa_DateTime_FromInt64(end), bounds, &e),
                  0);
        std::vector<int> out;
        UaDataValue v;
        bool atEnd = false;
        while (e && e->MoveNext(v, atEnd) == 0 && !atEnd)
            out.push_back(v.value()->Value.Int32);
        delete e;
        return out;
    }
    // Rows of the values table as another connection sees them.
    int64_t committedRows() {
        sqlite3* db = nullptr;
        sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        int64_t n = -1;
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
        auto before = fs::last_write_time(m_path);
        auto size = fs::file_size(m_path);
        HM_AdapterConfig settings;
        CSQLiteDbAdater a(settings);
        a.Initialize(m_path.c_str());
        EXPECT_LT(a.OpenDB(), 0) << schema;
        EXPECT_LT(a.CreateDB(), 0) << schema;
        unsigned h = 0;
        EXPECT_LT(a.GetHAVarHandle(m_variable, 1, 0, h), 0);
        EXPECT_EQ(fs::file_size(m_path), size);
        EXPECT_EQ(fs::last_write_time(m_path), before);
    }
}

TEST_F(SqliteAdapterTest, InsertModesAndPruning) {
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
    EXPECT_EQ(a->InsertValue(h, OpcUa_DateTime{}, record(0, 1), 3, static_cast<E_INSERT_MODE>(4)),
              static_cast<int32_t>(0x80004001u));
    EXPECT_EQ(read(*a, h, 1, 1000, false), (std::vector<int>{4, 7}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(insert(*a, h, 10 + i, 300 + i, INSERT_MODE_IGNORE_EXISTING, 3), 0);
    EXPECT_EQ(read(*a, h, 1, 1000, false), (std::vector<int>{12, 13, 14}));  // the oldest rows went
}

TEST_F(SqliteAdapterTest, BatchesWritesUntilTheBatchSizeOrARead) {
    auto a = open(20);
    unsigned h = 0;
    ASSERT_EQ(a->GetHAVarHandle(m_variable, 2000, 0, h), 0);
    for (int i = 0; i < 19; ++i)
        ASSERT_EQ(insert(*a, h, i, 1000 + i, INSERT_MODE_IGNORE_EXISTING), 0);
    EXPECT_EQ(committedRows(), 0);
    ASSERT_EQ(insert(*a, h, 19, 1019, INSERT_MODE_IGNORE_EXISTING), 0);
    EXPECT_EQ(committedRows(), 20);
    ASSERT_EQ(insert(*a, h, 20, 1020, INSERT_MODE_IGNORE_EXISTING), 0);
    EXPECT_EQ(read(*a, h, 1020, 1020, false), (std::vector<int>{20}));  // a read commits first
    EXPECT_EQ(committedRows(), 21);
}

TEST_F(SqliteAdapterTest, RangeReads) {
    auto a = open(1);
    unsigned h = 0;
    ASSERT_EQ(a->GetHAVarHandle(m_variable, 100, 0, h), 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(insert(*a, h, i, 100 * (i + 1), INSERT_MODE_INSERT), 0);  // t0..t4 = 100..500
    struct Case {
        OpcUa_Int64 start, end;
        bool bounds;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {200, 400, false, {1, 2, 3}},
        {200, 400, true, {0, 1, 2, 3, 4}},
        {400, 200, true, {4, 3, 2, 1, 0}},  // end before start: reversed
        {300, 0, true, {1, 2, 3, 4}},       // start without end, bound before the first
        {0, 250, false, {0, 1}},
        {210, 290, true, {}},    // nothing in range: no bounds either
        {250, 250, false, {1}},  // exact read without a row: the value before
        {50, 50, false, {0}},    // none before: the value after
        {300, 300, true, {1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(*a, h, c.start, c.end, c.bounds), c.expected) << c.start << ".." << c.end;
}

TEST_F(SqliteAdapterTest, QueuedValuesReachTheDatabase) {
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
        for (int i = 0; i < 200 && got.size() < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = read(*a, h, 1, 5000, false);
        }
        EXPECT_EQ(got.size(), 12u);
        UaDataValue unknown(UaVariant(OpcUa_Int32(1)), 0, UaDateTime::now(), UaDateTime());
        EXPECT_LT(a->BeginInsertValue(h + 100, unknown, INSERT_MODE_IGNORE_EXISTING), 0);
    }
    CThreadPool::getInstance().Stop(-1);
}

TEST(SqliteAdapterKeyTest, GuidAndOpaqueIdsKeepTheirWholeText) {
    UaGuid guid;
    UaNodeId byGuid(guid, 3);
    std::string key = CSQLiteDbAdater::ItemKey(byGuid);
    EXPECT_NE(key.find("|ns=3;g="), std::string::npos) << key;
    EXPECT_EQ(CSQLiteDbAdater::ItemKey(UaNodeId(42, 3))
                  .substr(CSQLiteDbAdater::ItemKey(UaNodeId(42, 3)).rfind('|')),
              "|42");
    EXPECT_EQ(CSQLiteDbAdater::ItemKey(UaNodeId(UaString("MAIN.x"), 3))
                  .substr(CSQLiteDbAdater::ItemKey(UaNodeId(UaString("MAIN.x"), 3)).rfind('|')),
              "|MAIN.x");
}

}  // namespace
