// Server notifications and the PLCopen type mapping.
#include <gtest/gtest.h>

#include "server/core/ky_ua_plc_open.h"
#include "server/core/ky_ua_server_notify.h"

namespace {

struct Receiver : IKyUaServerNotify {
  int started = 0, stopping = 0;
  IKyUaServerNotify* removeOnStart = nullptr;
  void OnStartupComplete() override {
    ++started;
    if (removeOnStart) CKyUaServerNotify::DelServerNotificationsReceiver(removeOnStart);
  }
  void OnBeforeServerStop() override { ++stopping; }
};

TEST(ServerNotifyTest, EachReceiverOnceUntilItUnregisters) {
  Receiver a, b;
  CKyUaServerNotify::AddServerNotificationsReceiver(&a);
  CKyUaServerNotify::AddServerNotificationsReceiver(&a);
  CKyUaServerNotify::AddServerNotificationsReceiver(&b);
  EXPECT_TRUE(CKyUaServerNotify::CallNotifyClients(ENotificationMsg::OnStartupComplete));
  EXPECT_TRUE(CKyUaServerNotify::CallNotifyClients(ENotificationMsg::OnBeforeServerStop));
  EXPECT_FALSE(CKyUaServerNotify::CallNotifyClients(2));
  EXPECT_EQ(a.started, 1);
  EXPECT_EQ(a.stopping, 1);
  EXPECT_EQ(b.started, 1);

  CKyUaServerNotify::DelServerNotificationsReceiver(&a);
  CKyUaServerNotify::DelServerNotificationsReceiver(&a);
  CKyUaServerNotify::CallNotifyClients(ENotificationMsg::OnStartupComplete);
  EXPECT_EQ(a.started, 1);
  EXPECT_EQ(b.started, 2);
  CKyUaServerNotify::DelServerNotificationsReceiver(&b);
}

TEST(ServerNotifyTest, ReceiverRemovedDuringANotificationIsNotCalledAfterwards) {
  Receiver a, b;
  a.removeOnStart = &b;
  b.removeOnStart = &a;
  CKyUaServerNotify::AddServerNotificationsReceiver(&a);
  CKyUaServerNotify::AddServerNotificationsReceiver(&b);
  CKyUaServerNotify::CallNotifyClients(ENotificationMsg::OnStartupComplete);
  EXPECT_EQ(a.started + b.started, 1);
  CKyUaServerNotify::DelServerNotificationsReceiver(&a);
  CKyUaServerNotify::DelServerNotificationsReceiver(&b);
}

TEST(PlcOpenTest, TypeNamesMapOnlyWhenTheNodesetFileProvidesTheTypes) {
  CKyUaPlcOpen::m_plcOpenMode = 1;
  EXPECT_TRUE(CKyUaPlcOpen::KpwTypeToPlcoType("TIME").isNull());
  CKyUaPlcOpen::m_plcOpenMode = 2;
  struct Case {
    const char* name;
    OpcUa_UInt32 id;  // 0: the null id
  };
  for (const Case& c : {Case{"ARRAY [0..3] OF TIME", 3005}, Case{"STRING(80)", 3013}, Case{"DT", 3010},
                        Case{"DATE_AND_TIME", 3010}, Case{"DATE", 3007}, Case{"TIME_OF_DAY", 3008},
                        Case{"LTIME", 3006}, Case{"WSTRING", 0}, Case{"INT", 0}, Case{"ARRAY OF TIME", 0}}) {
    UaNodeId id = CKyUaPlcOpen::KpwTypeToPlcoType(c.name);
    if (c.id == 0) {
      EXPECT_TRUE(id.isNull()) << c.name;
    } else {
      EXPECT_EQ(id.identifierNumeric(), c.id) << c.name;
      EXPECT_EQ(id.namespaceIndex(), 0) << c.name;  // no server: no PLCopen namespace yet
    }
  }
  EXPECT_TRUE(CKyUaPlcOpen::KpwTypeToPlcoType(nullptr).isNull());
  CKyUaPlcOpen::m_plcOpenMode = 0;
}

}  // namespace
