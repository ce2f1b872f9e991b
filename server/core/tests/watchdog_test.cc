// The service-level watchdog on a clock the test moves: the fail level comes
// when the clock passes the time-out after the last armed update, never from
// real time passing alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core_test_support.h"
#include "opcua/base/uaplatformlayer.h"
#include "opcua/server/servermanager.h"
#include "server/core/ky_ua_service_level_watchdog.h"

namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> g_now{1000000};
uint64_t FakeClock() { return g_now.load(); }

class WatchdogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UaPlatformLayer::init();
    s_config = new ServerConfigXml("/nonexistent/QvUaServerConfig.xml", "/", "/", "/");
    s_manager = new ServerManager(s_config, s_config);
    ASSERT_TRUE(s_manager->initialize().isGood());
  }
  static void TearDownTestSuite() {
    delete s_manager;
    delete s_config;
    UaPlatformLayer::cleanup();
  }
  void SetUp() override {
    g_now = 1000000;
    s_manager->changeServiceLevel(255);
  }

  static int Level() {
    UaReadValueIds ids;
    ids.create(1);
    UaNodeId(OpcUaId_Server_ServiceLevel, 0).copyTo(&ids[0].NodeId);
    ids[0].AttributeId = OpcUa_Attributes_Value;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    if (s_manager->read(nullptr, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isBad()) return -1;
    UaVariant v(values[0].Value);
    OpcUa_Byte b = 0;
    return v.toByte(b) == OpcUa_Good ? b : -1;
  }
  // Real time passes while the clock stands still: the level must not change.
  static void ExpectLevelStays(int level) {
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Level(), level);
  }
  static bool WaitForLevel(int level) {
    return coretest::WaitUntil([&] { return Level() == level; }, 20s);
  }

  static ServerConfigXml* s_config;
  static ServerManager* s_manager;
};

ServerConfigXml* WatchdogTest::s_config = nullptr;
ServerManager* WatchdogTest::s_manager = nullptr;

TEST_F(WatchdogTest, FailLevelFollowsTheTimeOutFromTheLastArmedUpdate) {
  CKyUaServiceLevelWatchdog watchdog(&FakeClock);
  watchdog.Start(100, 7);
  ASSERT_TRUE(watchdog.Update(s_manager, 200, true));
  EXPECT_EQ(Level(), 200);
  ExpectLevelStays(200);  // the clock has not moved

  // Updates every 60 ms of the clock keep the level, however long it runs.
  for (int i = 0; i < 5; ++i) {
    g_now += 60;
    ASSERT_TRUE(watchdog.Update(s_manager, 200, true));
  }
  g_now += 99;  // 99 ms after the last update, 399 after the first
  ExpectLevelStays(200);
  EXPECT_FALSE(watchdog.CheckTimeout());
  EXPECT_EQ(watchdog.GetWaitTime(), 1u);

  g_now += 1;
  EXPECT_TRUE(WaitForLevel(7));
  // The watch has ended: the level the PLC sets next sticks until it is re-armed.
  EXPECT_EQ(watchdog.GetWaitTime(), 0u);
  ASSERT_TRUE(watchdog.Update(s_manager, 150, false));
  g_now += 1000;
  ExpectLevelStays(150);
}

TEST_F(WatchdogTest, UpdateWithoutWatchAndStopEndTheWatch) {
  CKyUaServiceLevelWatchdog watchdog(&FakeClock);
  watchdog.Start(100, 3);
  ASSERT_TRUE(watchdog.Update(s_manager, 210, true));
  ASSERT_TRUE(watchdog.Update(s_manager, 220, false));
  g_now += 500;
  ExpectLevelStays(220);

  ASSERT_TRUE(watchdog.Update(s_manager, 230, true));
  watchdog.Stop(OS_USER_INFINITE);
  g_now += 500;
  ExpectLevelStays(230);
}

TEST_F(WatchdogTest, WatchRunsAgainAfterAnExpiry) {
  CKyUaServiceLevelWatchdog watchdog(&FakeClock);
  watchdog.Start(50, 9);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(watchdog.Update(s_manager, 100, true));
    EXPECT_EQ(Level(), 100);
    g_now += 50;
    ASSERT_TRUE(WaitForLevel(9)) << "round " << round;
  }
}

TEST_F(WatchdogTest, ClockBehindTheLastUpdateCountsAsNoTimePassed) {
  CKyUaServiceLevelWatchdog watchdog(&FakeClock);
  watchdog.Start(100, 4);
  ASSERT_TRUE(watchdog.Update(s_manager, 120, true));
  g_now -= 10000;
  EXPECT_FALSE(watchdog.CheckTimeout());
  EXPECT_EQ(watchdog.GetWaitTime(), 100u);
  ExpectLevelStays(120);
  watchdog.Stop(OS_USER_INFINITE);
}

TEST_F(WatchdogTest, UpdateWithoutServerManagerChangesNothing) {
  CKyUaServiceLevelWatchdog watchdog(&FakeClock);
  watchdog.Start(100, 4);
  EXPECT_FALSE(watchdog.Update(nullptr, 50, true));
  EXPECT_FALSE(watchdog.CheckTimeout());
  EXPECT_EQ(watchdog.GetWaitTime(), 0u);
  EXPECT_EQ(Level(), 255);
}

// While a PLC device does not answer the level is at most the fail level;
// the level the PLC set last comes back with the device.
TEST_F(WatchdogTest, DeviceOutageHoldsTheLevelAtTheFailLevel) {
  CKyUaServiceLevelWatchdog watchdog(&FakeClock);
  watchdog.Start(100, 3);
  watchdog.SetDevicesDown(true);  // reported before the pass has its server manager
  EXPECT_EQ(Level(), 255);
  watchdog.Attach(s_manager);
  EXPECT_EQ(Level(), 3);
  ASSERT_TRUE(watchdog.Update(s_manager, 200, false));
  EXPECT_EQ(Level(), 3);
  watchdog.SetDevicesDown(false);
  EXPECT_EQ(Level(), 200);
  ASSERT_TRUE(watchdog.Update(s_manager, 2, false));  // below the fail level: kept as set
  watchdog.SetDevicesDown(true);
  EXPECT_EQ(Level(), 2);
  watchdog.SetDevicesDown(false);
  ASSERT_TRUE(watchdog.Update(s_manager, 180, false));
  EXPECT_EQ(Level(), 180);

  // An expired watch leaves the fail level also after the device is back.
  ASSERT_TRUE(watchdog.Update(s_manager, 190, true));
  watchdog.SetDevicesDown(true);
  EXPECT_EQ(Level(), 3);
  g_now += 100;
  ASSERT_TRUE(coretest::WaitUntil([&] { return !watchdog.CheckTimeout(); }, 20s));  // expired: disarmed
  watchdog.SetDevicesDown(false);
  EXPECT_EQ(Level(), 3);

  // A stopped pass forgets its server manager.
  watchdog.Stop(OS_USER_INFINITE);
  s_manager->changeServiceLevel(255);
  watchdog.SetDevicesDown(true);
  EXPECT_EQ(Level(), 255);
}

TEST_F(WatchdogTest, RealClockWatchExpires) {
  CKyUaServiceLevelWatchdog watchdog;
  watchdog.Start(50, 11);
  ASSERT_TRUE(watchdog.Update(s_manager, 180, true));
  EXPECT_TRUE(WaitForLevel(11));
}

}  // namespace
