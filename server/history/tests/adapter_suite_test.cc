// What every storage adapter promises through IHistoryDbAdapter, run
// against the memory and the SQLite adapter: values inserted read back in
// order at the time they were stored, only the newest of an item kept,
// ranges with and without bounds, without a start or an end, and with the end
// before the start (newest first), items kept apart, unknown handles refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "server/history/memory_adapter.h"
#include "server/history/sqlite_adapter.h"

namespace {

namespace fs = std::filesystem;

struct AdapterKind {
  std::string name;
  // A ready adapter storing under `dir` (empty for one that stores nothing on disk).
  std::function<std::unique_ptr<IHistoryDbAdapter>(const fs::path& dir)> make;
  // The time a value was stored at, as the adapter marked it on insertion.
  std::function<int64_t(const UaDataValue&)> storedTime;
};

std::vector<AdapterKind> AllAdapterKinds() {
  return {
      {"Memory",
       [](const fs::path&) -> std::unique_ptr<IHistoryDbAdapter> { return std::make_unique<CMemoryDbAdapter>(0); },
       [](const UaDataValue& v) { return v.serverTimestamp().toInt64(); }},
      {"Sqlite",
       [](const fs::path& dir) -> std::unique_ptr<IHistoryDbAdapter> {
         const std::string path = (dir / "history.db").string();
         HM_AdapterConfig settings;
         settings.Type = HISTORY_MODE_SQLITE;
         settings.Id = 1;
         settings.SQLiteTransactionSize = 20;
         settings.StoragePath = path;
         auto a = std::make_unique<CSQLiteDbAdater>(settings);
         if (a->Initialize(path.c_str()) != 0 || (a->OpenDB() != 0 && a->CreateDB() != 0)) return nullptr;
         return a;
       },
       [](const UaDataValue& v) { return v.sourceTimestamp().toInt64(); }},
  };
}

class AdapterSuite : public ::testing::TestWithParam<AdapterKind> {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("qvha_suite_" + std::to_string(::getpid()) + "_" + GetParam().name + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_adapter = GetParam().make(m_dir);
    ASSERT_NE(m_adapter, nullptr);
  }
  void TearDown() override {
    m_adapter.reset();
    for (UaDataVariableCache* v : m_variables) v->releaseReference();
    fs::remove_all(m_dir);
  }

  unsigned handleOf(const char* name, unsigned long maxSamples) {
    auto* v = new UaDataVariableCache(name, UaNodeId(UaString(name), 2), UaVariant(OpcUa_Int32(0)),
                                      OpcUa_AccessLevels_CurrentRead, "en");
    v->setDataType(UaNodeId(OpcUaId_Int32, 0));
    m_variables.push_back(v);
    unsigned h = 0;
    EXPECT_EQ(m_adapter->GetHAVarHandle(v, maxSamples, 0, h), 0);
    return h;
  }

  // Inserts the values in order, each stored at a later clock reading than
  // the one before, and returns the times they were stored at.
  std::vector<int64_t> insert(unsigned handle, const std::vector<int>& values) {
    std::vector<int64_t> times;
    for (int value : values) {
      if (!times.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (UaDateTime::now().toInt64() <= times.back() && std::chrono::steady_clock::now() < deadline) {
        }
      }
      UaDataValue v(UaVariant(OpcUa_Int32(value)), 0, UaDateTime(), UaDateTime());
      EXPECT_EQ(m_adapter->BeginInsertValue(handle, v, INSERT_MODE_IGNORE_EXISTING), 0) << value;
      times.push_back(GetParam().storedTime(v));
    }
    return times;
  }

  std::vector<int> read(unsigned handle, int64_t start, int64_t end, bool bounds) {
    IHistoryDbEnum* e = nullptr;
    EXPECT_EQ(m_adapter->EnumData(handle, OpcUa_DateTime_FromInt64(start), OpcUa_DateTime_FromInt64(end), bounds, &e),
              0);
    std::vector<int> out;
    UaDataValue v;
    bool atEnd = false;
    while (e && e->MoveNext(v, atEnd) == 0 && !atEnd) out.push_back(v.value()->Value.Int32);
    delete e;
    return out;
  }

  fs::path m_dir;
  std::unique_ptr<IHistoryDbAdapter> m_adapter;
  std::vector<UaDataVariableCache*> m_variables;
};

constexpr int64_t kFarFuture = 0x7FFFFFFFFFFFFFFF;

TEST_P(AdapterSuite, KeepsTheNewestValuesInOrder) {
  const unsigned h = handleOf("A", 3);
  const std::vector<int64_t> t = insert(h, {1, 2, 3, 4, 5});
  EXPECT_EQ(read(h, 1, kFarFuture, false), (std::vector<int>{3, 4, 5}));
  // The stored time comes back with the value.
  IHistoryDbEnum* e = nullptr;
  ASSERT_EQ(m_adapter->EnumData(h, OpcUa_DateTime_FromInt64(t[4]), OpcUa_DateTime_FromInt64(t[4]), false, &e), 0);
  UaDataValue v;
  bool atEnd = false;
  ASSERT_EQ(e->MoveNext(v, atEnd), 0);
  EXPECT_EQ(v.value()->Value.Int32, 5);
  EXPECT_EQ(GetParam().storedTime(v), t[4]);
  delete e;
}

TEST_P(AdapterSuite, RangesAndBounds) {
  const unsigned h = handleOf("A", 100);
  const std::vector<int64_t> t = insert(h, {1, 2, 3, 4});
  struct Case {
    int64_t start, end;
    bool bounds;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {t[1], t[2], false, {2, 3}},
      {t[1], t[2], true, {1, 2, 3, 4}},     // the value before and the one after
      {t[0], t[1], true, {1, 2, 3}},        // nothing before the oldest
      {t[2], kFarFuture, true, {2, 3, 4}},  // nothing after the newest
      {t[0], t[3], false, {1, 2, 3, 4}},
      {t[1], t[1], false, {2}},
      {t[2], t[1], false, {3, 2}},
      {t[2], t[1], true, {4, 3, 2, 1}},  // an end before the start: newest first
      {t[1], 0, false, {2, 3, 4}},
      {t[1], 0, true, {1, 2, 3, 4}},  // no end: up to the newest
      {0, t[1], false, {1, 2}},
      {0, 0, false, {1, 2, 3, 4}},  // no start: from the oldest
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(h, c.start, c.end, c.bounds), c.expected) << c.start - t[0] << ".." << c.end - t[0];
}

TEST_P(AdapterSuite, ItemsAreKeptApartAndUnknownHandlesRefused) {
  const unsigned a = handleOf("A", 10);
  const unsigned b = handleOf("B", 10);
  EXPECT_NE(a, b);
  insert(a, {1, 2});
  insert(b, {7});
  EXPECT_EQ(read(a, 1, kFarFuture, false), (std::vector<int>{1, 2}));
  EXPECT_EQ(read(b, 1, kFarFuture, false), (std::vector<int>{7}));

  const unsigned unknown = a + b + 1000;
  UaDataValue v(UaVariant(OpcUa_Int32(9)), 0, UaDateTime(), UaDateTime());
  EXPECT_LT(m_adapter->BeginInsertValue(unknown, v, INSERT_MODE_IGNORE_EXISTING), 0);
  IHistoryDbEnum* e = nullptr;
  EXPECT_LT(m_adapter->EnumData(unknown, OpcUa_DateTime_FromInt64(1), OpcUa_DateTime_FromInt64(kFarFuture), false, &e),
            0);
  delete e;
  EXPECT_EQ(read(a, 1, kFarFuture, false), (std::vector<int>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterSuite, ::testing::ValuesIn(AllAdapterKinds()),
                         [](const ::testing::TestParamInfo<AdapterKind>& info) { return info.param.name; });

}  // namespace
