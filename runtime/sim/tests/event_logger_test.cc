// The simulated event logger on port 110: notifications of messages and
// alarm changes, the active-alarm list, confirmations, symbol rules, the
// control commands and configuration errors.
#include "runtime/proto/eventlog.h"
#include "runtime/testing/sim_fixture.h"

namespace qvrt::sim::testing {
namespace {

namespace kpw = proto::kpw;
namespace err = proto::err;
namespace el = proto::eventlog;

const char* kConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "remoteSystems": [ { "name": "Line2", "netId": "10.0.0.2.1.1" } ],
  "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.rTemp", "type": "LREAL", "value": 20 } ] } ],
  "eventLogger": {
    "rules": [ { "when": "MAIN.rTemp > 90",
                 "alarm": { "eventId": 4711, "source": "Oven", "text": "Temperature high", "severity": 3,
                            "json": { "limit": 90 } } } ],
    "script": [ { "at": "60s", "message": { "text": "never within a test" } } ] }
})json";

class EventLoggerTest : public SimTest {
 protected:
  void SetUp() override {
    StartSim(kConfig);
    ep_ = Client();
  }

  proto::VrlAddress Logger() const { return {sim_->LocalNetId(), el::kPort}; }

  std::uint32_t Subscribe() {
    kpw::NotificationAttrib onChange{0, kpw::kTransServerOnChange, 0, 0, {}};
    auto r = ep_->Call(Logger(), kpw::kAddNotification,
                       kpw::EncodeAddNotificationRequest(el::kNotifications, 0, onChange), 10s);
    EXPECT_EQ(r.response.result, 0u);
    return r.response.handle;
  }

  // Records received so far, in order.
  std::vector<el::Record> Records() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<el::Record> out;
    for (const auto& r : received_) {
      if (r.command != kpw::kDeviceNotification) continue;
      kpw::ForEachNotificationSample(r.data, [&](std::uint64_t, std::uint32_t, ByteView d) {
        if (auto rec = el::DecodeRecord(d)) out.push_back(*rec);
      });
    }
    return out;
  }
  bool WaitForRecords(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (Records().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<el::Record> ActiveAlarms() {
    auto r = Read(*ep_, el::kActiveAlarms, 0, 65536, Logger());
    EXPECT_EQ(r.response.result, 0u);
    auto list = el::DecodeRecordList(r.response.data);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<el::Record>();
  }

  std::unique_ptr<link::KpwEndpoint> ep_;
};

TEST_F(EventLoggerTest, DeviceInfoAndUnknownGroups) {
  auto info = ep_->Call(Logger(), kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.result, 0u);
  EXPECT_EQ(info.response.name, "QvEventLogger");
  EXPECT_EQ(Read(*ep_, 0xE1FF, 0, 4, Logger()).response.result, err::kInvalidGroup);
  EXPECT_EQ(Read(*ep_, el::kActiveAlarms, 0, 0, Logger()).response.result, 0u);  // empty list fits
  kpw::NotificationAttrib a{0, kpw::kTransServerOnChange, 0, 0, {}};
  EXPECT_EQ(
      ep_->Call(Logger(), kpw::kAddNotification, kpw::EncodeAddNotificationRequest(0xE100, 0, a), 10s).response.result,
      err::kInvalidGroup);
  // Remote systems have their own logger.
  auto remote = ep_->Call({*proto::NetId::Parse("10.0.0.2.1.1"), el::kPort}, kpw::kReadDeviceInfo,
                          kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(remote.response.name, "QvEventLogger");
}

TEST_F(EventLoggerTest, MessagesAndAlarmLifeReachSubscribers) {
  std::uint32_t handle = Subscribe();
  std::string why;
  EventLogMessageConfig m;
  m.text = "Batch started";
  m.severity = 1;
  m.source = "Line";
  ASSERT_TRUE(sim_->LogEventMessage(m, "", &why)) << why;

  EventLogAlarmConfig a;
  a.eventId = 10;
  a.source = "Door";
  a.text = "Door open";
  a.severity = 2;
  auto id = sim_->RaiseEventAlarm(a, true, "", &why);
  ASSERT_TRUE(id) << why;
  EXPECT_EQ(sim_->RaiseEventAlarm(a, true, "", &why), id);  // the same alarm raised again
  ASSERT_EQ(ActiveAlarms().size(), 1u);
  EXPECT_EQ(ActiveAlarms()[0].instanceId, *id);

  ASSERT_TRUE(sim_->ClearEventAlarm(*id, "", &why));
  // Cleared but waiting for confirmation: still held.
  ASSERT_EQ(ActiveAlarms().size(), 1u);
  EXPECT_FALSE(ActiveAlarms()[0].raised);
  // A client confirms by writing the instance id as offset.
  auto w = ep_->Call(Logger(), kpw::kWrite, kpw::EncodeWriteRequest(el::kConfirm, *id, {}), 10s);
  EXPECT_EQ(w.response.result, 0u);
  EXPECT_TRUE(ActiveAlarms().empty());
  EXPECT_EQ(ep_->Call(Logger(), kpw::kWrite, kpw::EncodeWriteRequest(el::kConfirm, *id, {}), 10s).response.result,
            err::kNotFound);

  ASSERT_TRUE(WaitForRecords(5));
  auto recs = Records();
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].kind, el::kMessage);
  EXPECT_EQ(recs[0].text, "Batch started");
  EXPECT_EQ(recs[1].kind, el::kRaised);
  EXPECT_EQ(recs[1].confirmationState, el::kWaitForConfirmation);
  EXPECT_TRUE(recs[1].raised);
  EXPECT_EQ(recs[2].kind, el::kRaised);
  EXPECT_EQ(recs[3].kind, el::kCleared);
  EXPECT_FALSE(recs[3].remove);
  EXPECT_EQ(recs[4].kind, el::kConfirmed);
  EXPECT_TRUE(recs[4].remove);
  EXPECT_EQ(recs[4].confirmationState, el::kConfirmedState);
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& r : received_)
      if (r.command == kpw::kDeviceNotification)
        kpw::ForEachNotificationSample(r.data, [&](std::uint64_t, std::uint32_t h, ByteView) { EXPECT_EQ(h, handle); });
  }

  // After the subscription ends nothing more arrives.
  EXPECT_EQ(ep_->Call(Logger(), kpw::kDelNotification, kpw::EncodeDelNotificationRequest(handle), 10s).response.result,
            0u);
  EXPECT_EQ(ep_->Call(Logger(), kpw::kDelNotification, kpw::EncodeDelNotificationRequest(handle), 10s).response.result,
            err::kNotificationHandle);
  ASSERT_TRUE(sim_->LogEventMessage(m, "", &why));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Records().size(), 5u);
}

TEST_F(EventLoggerTest, AlarmsWithoutConfirmationLeaveWhenCleared) {
  struct Case {
    bool confirm;
    bool removeWhenCleared;
    bool removedAtClear;
  } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
  std::string why;
  std::uint32_t n = 0;
  for (const auto& c : cases) {
    EventLogAlarmConfig a;
    a.eventId = 100 + n++;
    a.confirm = c.confirm;
    auto id = sim_->RaiseEventAlarm(a, c.removeWhenCleared, "", &why);
    ASSERT_TRUE(id);
    ASSERT_TRUE(sim_->ClearEventAlarm(*id, "", &why));
    bool held = false;
    for (const auto& s : sim_->EventAlarms("")) held = held || s.instanceId == *id;
    EXPECT_EQ(held, !c.removedAtClear) << a.eventId;
    if (held) {
      ASSERT_TRUE(sim_->ConfirmEventAlarm(*id, "", &why));
      held = false;
      for (const auto& s : sim_->EventAlarms("")) held = held || s.instanceId == *id;
      EXPECT_EQ(held, !c.removeWhenCleared) << a.eventId;
    }
  }
  EXPECT_FALSE(sim_->ClearEventAlarm(9999, "", &why));
  EXPECT_FALSE(sim_->RaiseEventAlarm(EventLogAlarmConfig{}, true, "Nowhere", &why));
  EXPECT_NE(why.find("no system"), std::string::npos);
  EXPECT_TRUE(sim_->RaiseEventAlarm(EventLogAlarmConfig{}, true, "Line2", &why));
  EXPECT_EQ(sim_->EventAlarms("Line2").size(), 1u);
}

TEST_F(EventLoggerTest, RulesRaiseAndClearWithTheSymbol) {
  Subscribe();
  std::string why;
  ASSERT_TRUE(sim_->SetValue("PLC1", "MAIN.rTemp", "95", &why)) << why;
  ASSERT_TRUE(WaitForRecords(1));
  auto raised = Records()[0];
  EXPECT_EQ(raised.kind, el::kRaised);
  EXPECT_EQ(raised.eventId, 4711u);
  EXPECT_EQ(raised.sourceName, "Oven");
  EXPECT_EQ(raised.severity, 3u);
  ASSERT_TRUE(raised.json);
  EXPECT_EQ(*raised.json, R"({"limit":90})");
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(Records().size(), 1u);  // raised once while the condition holds

  ASSERT_TRUE(sim_->SetValue("PLC1", "MAIN.rTemp", "50", &why));
  ASSERT_TRUE(WaitForRecords(2));
  EXPECT_EQ(Records()[1].kind, el::kCleared);
  ASSERT_TRUE(sim_->ConfirmEventAlarm(raised.instanceId, "", &why));
  ASSERT_TRUE(WaitForRecords(3));
  EXPECT_TRUE(Records()[2].remove);
}

TEST_F(EventLoggerTest, ControlCommands) {
  std::string r = sim_->Control(R"({"cmd":"raise-alarm","eventId":5,"source":"Pump","text":"Dry run","severity":4})");
  ASSERT_NE(r.find("\"instance\":"), std::string::npos) << r;
  auto alarms = sim_->EventAlarms("");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].text, "Dry run");
  std::string id = std::to_string(alarms[0].instanceId);
  EXPECT_EQ(sim_->Control(R"({"cmd":"clear-alarm","instance":)" + id + "}"), R"({"ok":true})");
  EXPECT_EQ(sim_->Control(R"({"cmd":"confirm-alarm","instance":)" + id + "}"), R"({"ok":true})");
  EXPECT_TRUE(sim_->EventAlarms("").empty());
  EXPECT_NE(sim_->Control(R"({"cmd":"confirm-alarm","instance":)" + id + "}").find("holds no alarm"),
            std::string::npos);
  EXPECT_NE(sim_->Control(R"({"cmd":"clear-alarm"})").find("needs the alarm's instance id"), std::string::npos);
  EXPECT_EQ(sim_->Control(R"({"cmd":"log-message","text":"hello","system":"Line2"})"), R"({"ok":true})");
  EXPECT_NE(sim_->Control(R"({"cmd":"log-message","severity":9})").find("severity: must be at most 4"),
            std::string::npos);
  EXPECT_NE(sim_->Control(R"({"cmd":"raise-alarm","colour":"red"})").find("colour: unknown key"), std::string::npos);
}

TEST(EventLoggerConfigTest, ErrorsNameTheKey) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"eventLogger": {"rules": [{"when": "MAIN.x >> 3", "alarm": {}}]}})",
       "eventLogger.rules[0].when: \"MAIN.x >> 3\""},
      {R"({"eventLogger": {"rules": [{"when": "MAIN.x > hot", "alarm": {}}]}})", "eventLogger.rules[0].when"},
      {R"({"eventLogger": {"rules": [{"when": "MAIN.x > 3"}]}})", "eventLogger.rules[0].alarm: is missing"},
      {R"({"eventLogger": {"rules": [{"when": "MAIN.x > 3", "target": "X", "alarm": {}}]}})",
       "eventLogger.rules[0].target: no target is named \"X\""},
      {R"({"targets": [{"name": "P"}], "eventLogger": {"rules": [{"when": "MAIN.x > 3", "alarm": {}}]}})",
       "eventLogger.rules[0].when: P has no symbol \"MAIN.x\""},
      {R"({"eventLogger": {"rules": [{"when": "MAIN.x > 3", "alarm": {}}]}})",
       "eventLogger.rules[0].target: there is no target on the local system"},
      {R"({"eventLogger": {"script": [{"every": "1s"}]}})",
       "eventLogger.script[0]: needs exactly one of message, alarm"},
      {R"({"eventLogger": {"script": [{"message": {}, "clearAfter": "1s"}]}})",
       "eventLogger.script[0].clearAfter: applies to alarms only"},
      {R"({"eventLogger": {"script": [{"alarm": {"eventClass": "nope"}}]}})",
       "eventLogger.script[0].alarm.eventClass: \"nope\" is not a GUID"},
      {R"({"eventLogger": {"script": [{"alarm": {"severity": 5}}]}})",
       "eventLogger.script[0].alarm.severity: must be at most 4"},
      {R"({"eventLogger": {"rulez": []}})", "eventLogger.rulez: unknown key"},
      {R"({"targets": [{"name": "P", "port": 110}]})", "targets[0].port: 110 is reserved"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto cfg = ParseConfig(c.json, "bad.json", &why);
    std::unique_ptr<Simulator> sim;
    if (cfg) {
      TempDir dir;
      SimOptions opts;
      opts.unixPath = dir.path() + "/r.sock";
      sim = Simulator::Start(*cfg, opts, &why);
    }
    EXPECT_FALSE(sim) << c.json;
    EXPECT_NE(why.find(c.expected), std::string::npos) << "got: " << why;
  }
}

}  // namespace
}  // namespace qvrt::sim::testing
