// The library-file storage adapter over the measurement library's file functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QvQuantix.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "runtime/sim/simulator.h"
#include "server/history/quantix_adapter.h"
#include "server/platform/placeholders.h"

namespace {

namespace fs = std::filesystem;

// The library works only beside a runtime: a simulated one on a Unix socket.
class QuantixAdapterTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // array and not a pointer to a literal. Directory, socket path and environment variable come
  // first, because the simulator started below listens on the path that the variable names.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qvhaqXXXXXX";
    const char* dir = ::mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    s_runtimeDir = dir;
    std::string socket = s_runtimeDir + "/router.sock";
    ::setenv("QV_VRL_ROUTER", ("unix:" + socket).c_str(), 1);
    std::string why;
    s_config = qvrt::sim::ParseConfig(R"json({ "router": { "netId": "172.16.17.18.1.1" },
      "system": { "version": [3, 1, 4024] }, "targets": [ { "name": "PLC1", "symbols": [] } ] })json",
                                      "history.json", &why);
    ASSERT_TRUE(s_config) << why;
    qvrt::sim::SimOptions options;
    options.unixPath = socket;
    options.serverCalls = false;
    s_sim = qvrt::sim::Simulator::Start(*s_config, options, &why);
    ASSERT_TRUE(s_sim) << why;
  }
  static void TearDownTestSuite() {
    // The simulator is stopped before the directory that holds its socket is removed.
    s_sim.reset();
    // With an error code argument remove_all reports a failure there instead of throwing, so
    // leftovers in the temporary directory cannot fail the suite.
    std::error_code ignored;
    fs::remove_all(s_runtimeDir, ignored);
  }
  static inline std::string s_runtimeDir;
  static inline std::optional<qvrt::sim::Config> s_config;
  static inline std::unique_ptr<qvrt::sim::Simulator> s_sim;

  // Process id and test name make the folder unique, so tests running in parallel processes do not
  // share files. What an earlier run with the same id left behind is removed first.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("qvha_quantix_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // A zero leaves that part of the ring to the adapter, which derives it from the sample limit
  // given to GetHAVarHandle. With samplesPerBuffer left at 0 the tests below find 32 samples in
  // each buffer.
  HM_AdapterConfig settings(uint32_t buffersPerFile, uint32_t filesInRing, uint32_t samplesPerBuffer = 0) {
    HM_AdapterConfig s;
    s.Type = HISTORY_MODE_QUANTIX;
    s.Id = 4;
    s.StoragePath = m_dir.string();
    s.QuantixBuffersPerFile = buffersPerFile;
    s.QuantixFilesInRingBuffer = filesInRing;
    s.QuantixSamplesPerBuffer = samplesPerBuffer;
    return s;
  }
  // The caller owns the reference that comes with the new node and gives it up with
  // releaseReference.
  static UaDataVariableCache* variable(const char* name, OpcUa_UInt32 dataType) {
    auto* v =
        new UaDataVariableCache(name, UaNodeId(UaString(name), 2), UaVariant(), OpcUa_AccessLevels_CurrentRead, "en");
    v->setDataType(UaNodeId(dataType, 0));
    return v;
  }
  // ReplaceNodeName changes the string in place. For "Temp" the result is the node name followed
  // by "@ns=2_Temp", inside the test's folder.
  std::string storePath(const char* name) const {
    std::string host = "[NodeName]";
    ReplaceNodeName(host);
    return (m_dir / (host + "@ns=2_" + name)).string();
  }
  static QvQuantix_StreamInfo info(const std::string& path) {
    QvQuantix_StreamInfo i;
    // Zeroed first, so that a failed open returns zeros that miss the callers' expectations
    // instead of indeterminate memory.
    std::memset(&i, 0, sizeof(i));
    QvQuantix_FileStream* f = nullptr;
    EXPECT_EQ(QvQuantix_FileOpen(nullptr, nullptr, nullptr, path.c_str(), QVQUANTIX_FILE_MODE_READ, &f), 0);
    if (f) {
      EXPECT_EQ(QvQuantix_FileInfo(f, nullptr, nullptr, nullptr, &i), 0);
      QvQuantix_FileClose(f);
    }
    return i;
  }

  fs::path m_dir;
};

TEST_F(QuantixAdapterTest, UploadDescribesTheSample) {
  std::vector<unsigned char> u = QuantixDbAdapter::BuildUpload(5);  // LREAL
  ASSERT_GE(u.size(), 64u);
  EXPECT_EQ(u[0], 3);
  // The shift binds tighter than the or: two bytes, low one first, give a 16 bit number. The 32
  // bit sizes below are put together the same way from four bytes.
  EXPECT_EQ(u[2] | u[3] << 8, 64);
  EXPECT_EQ(u[4], 4);   // symbols
  EXPECT_EQ(u[12], 3);  // LINT, UDINT and LREAL
  EXPECT_EQ(u[24] | u[25] << 8, 65001);
  EXPECT_EQ(u[28], 0x08);
  uint32_t symbolBytes = u[8] | u[9] << 8 | u[10] << 16 | u[11] << 24;
  uint32_t typeBytes = u[16] | u[17] << 8 | u[18] << 16 | u[19] << 24;
  // The upload is a header of 64 bytes, then the symbols, then the types, with nothing after them.
  // So u[64] below is the first byte of the first symbol entry.
  EXPECT_EQ(u.size(), 64u + symbolBytes + typeBytes);
  // "sourceTimestamp" (15) + "LINT" (4) + 34.
  EXPECT_EQ(u[64], 53);
  EXPECT_EQ(QuantixDbAdapter::BuildUpload(19)[12], 2);  // UDINT needs no third type
  EXPECT_TRUE(QuantixDbAdapter::BuildUpload(30).empty());
}

TEST_F(QuantixAdapterTest, StoresAndReadsValuesWithTheRingDerivedFromMaxSamples) {
  UaDataVariableCache* v = variable("Temp", OpcUaId_Double);
  {
    QuantixDbAdapter a(settings(10, 0));
    unsigned h = 99, again = 99;
    ASSERT_EQ(a.GetHAVarHandle(v, 2000, 100, h), 0);
    EXPECT_EQ(h, 0u);
    // Asking again for a registered variable returns its handle and does not use up a new one.
    ASSERT_EQ(a.GetHAVarHandle(v, 2000, 100, again), 0);
    EXPECT_EQ(again, 0u);
    std::vector<UaDateTime> stored;
    for (int i = 1; i <= 5; ++i) {
      UaDataValue value(UaVariant(OpcUa_Double(i * 0.5)), 0, UaDateTime::now(), UaDateTime());
      ASSERT_EQ(a.BeginInsertValue(h, value, INSERT_MODE_IGNORE_EXISTING), 0);
      stored.push_back(value.serverTimestamp());
      // The pause keeps the timestamps apart, as they serve below as the bounds of the ranges.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    IHistoryDbEnum* e = nullptr;
    // Both bounds are included: stored[1] to stored[3] are the second to fourth values, 2 * 0.5, 3
    // * 0.5 and 4 * 0.5.
    ASSERT_EQ(a.EnumData(h, OpcUa_DateTime_FromInt64(stored[1].toInt64()),
                         OpcUa_DateTime_FromInt64(stored[3].toInt64()), false, &e),
              0);
    std::vector<double> got;
    UaDataValue out;
    // MoveNext sets the flag when no row is left, and the loop tests it before using the value, so
    // the last call adds nothing.
    bool atEnd = false;
    while (e->MoveNext(out, atEnd) == 0 && !atEnd) got.push_back(out.value()->Value.Double);
    delete e;
    EXPECT_EQ(got, (std::vector<double>{1.0, 1.5, 2.0}));

    e = nullptr;
    ASSERT_EQ(a.EnumData(h, OpcUa_DateTime_FromInt64(stored[0].toInt64()), OpcUa_DateTime{}, false, &e), 0);
    int n = 0;
    while (e->MoveNext(out, atEnd) == 0 && !atEnd) ++n;
    EXPECT_EQ(n, 5);  // without an end time up to the newest sample
    delete e;
    e = nullptr;
    ASSERT_EQ(a.EnumData(h, OpcUa_DateTime_FromInt64(stored[3].toInt64()),
                         OpcUa_DateTime_FromInt64(stored[1].toInt64()), false, &e),
              0);
    got.clear();
    while (e->MoveNext(out, atEnd) == 0 && !atEnd) got.push_back(out.value()->Value.Double);
    delete e;
    EXPECT_EQ(got, (std::vector<double>{2.0, 1.5, 1.0}));  // an end before the start: newest first
    e = nullptr;
    // Only handle 0 was given out, so 1 is refused.
    EXPECT_LT(a.EnumData(h + 1, OpcUa_DateTime{}, OpcUa_DateTime{}, false, &e), 0);
  }
  // The adapter is gone at this point, and the test brackets its own look at the file with Init
  // and Deinit.
  QvQuantix_Init(nullptr, 0);
  QvQuantix_StreamInfo i = info(storePath("Temp"));
  QvQuantix_Deinit();
  EXPECT_EQ(i.dataSize, 28u);
  // The interval of 100 passed at registration times 10000, which is 100 ms in units of 100 ns.
  EXPECT_EQ(i.cycleTime, 1000000u);
  EXPECT_EQ(i.samplesPerBuffer, 32u);
  EXPECT_EQ(i.buffersPerFile, 10u);
  EXPECT_EQ(i.filesInRingBuffer, 6u);  // 2000 / (32 * 10)

  // The next run appends when the layout is the same, and refuses a changed one.
  {
    QuantixDbAdapter same(settings(10, 0));
    unsigned h = 99;
    EXPECT_EQ(same.GetHAVarHandle(v, 2000, 100, h), 0);
  }
  {
    QuantixDbAdapter changed(settings(20, 0));
    unsigned h = 99;
    // The file was made with 10 buffers and these settings ask for 20.
    EXPECT_EQ(changed.GetHAVarHandle(v, 2000, 100, h), static_cast<int32_t>(0x80020000u));
  }
  v->releaseReference();
}

TEST_F(QuantixAdapterTest, RefusesTypesWithoutAFixedSampleLayout) {
  // The other way round from the test above: the number of files is given and the buffers in each
  // file are derived.
  QuantixDbAdapter a(settings(0, 4));
  for (OpcUa_UInt32 type : std::vector<OpcUa_UInt32>{OpcUaId_DateTime, OpcUaId_Guid, OpcUaId_String, 3001u}) {
    UaDataVariableCache* v = variable("X", type);
    unsigned h = 0;
    EXPECT_EQ(a.GetHAVarHandle(v, 100, 0, h), static_cast<int32_t>(0x80110000u)) << type;
    v->releaseReference();
  }
  UaDataVariableCache* slow = variable("Slow", OpcUaId_Int32);
  unsigned h = 0;
  // 429497 * 10000 is 4294970000, just above the largest 32 bit number, 4294967295, while 429496
  // would still fit. The cycle time is then stored as 0 and the registration succeeds all the
  // same.
  ASSERT_EQ(a.GetHAVarHandle(slow, 1280, 429497, h), 0);
  slow->releaseReference();
  QvQuantix_StreamInfo i = info(storePath("Slow"));
  EXPECT_EQ(i.cycleTime, 0u);
  EXPECT_EQ(i.buffersPerFile, 10u);  // 1280 / (32 * 4)
  EXPECT_EQ(i.filesInRingBuffer, 4u);
}

}  // namespace
