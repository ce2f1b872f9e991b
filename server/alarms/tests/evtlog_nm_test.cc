// Event-logger node managers in a server pass: the shared folder, one
// namespace and device per logger, conditions that follow the logger's
// alarm reports (through a scripted adapter), acknowledgement and
// confirmation, bounded texts, and a device that finds its connection gone
// and connects again to the simulated runtime without keeping alarms the
// logger let go meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "runtime/sim/simulator.h"
#include "server/alarms/ky_ua_ac_nodemanager.h"
#include "server/alarms/ky_ua_evtlog_config.h"
#include "server/alarms/ky_ua_evtlog_device.h"
#include "server/alarms/ky_ua_evtlog_nm.h"
#include "server/alarms/ky_ua_evtlog_types.h"
#include "server/plc/type_namespaces.h"

namespace {

namespace fs = std::filesystem;

// An adapter whose logger the test plays.
class ScriptedAdapter : public IQvEvtLogAdapter {
 public:
  QvAtlCom::HRESULT Connect(const char* netId, IQvEvtLogCallback* callback) override {
    this->netId = netId ? netId : "";
    this->callback = callback;
    ++connects;
    connected = connectResult >= 0;
    if (connected)
      for (const auto& a : held) callback->OnNewAlarm(a);
    return connectResult;
  }
  void Disconnect() override { connected = false; }
  bool IsConnected() override { return connected; }
  QvAtlCom::HRESULT ConfirmAlarm(unsigned long long handle) override {
    confirmed.push_back(handle);
    return 0;
  }

  QvAtlCom::HRESULT connectResult = 0;
  bool connected = false;
  int connects = 0;
  std::string netId;
  IQvEvtLogCallback* callback = nullptr;
  std::vector<IQvEvtLogCallback::ALARM_DATA> held;  // reported at connection
  std::vector<unsigned long long> confirmed;
};

IQvEvtLogCallback::ALARM_DATA alarm(unsigned long long handle, const std::string& key, bool active = true) {
  IQvEvtLogCallback::ALARM_DATA a;
  a.handle = handle;
  a.eventKey = key;
  a.message = "Alarm " + key;
  a.sourceName = "Oven";
  a.eventId = 4711;
  a.sourceId = 3;
  a.severity = 750;
  a.active = active;
  a.jsonUserData = "{\"limit\":90}";
  return a;
}

struct Server {
  fs::path dir;
  std::unique_ptr<OpcServer> app;
  CKyUaEvtLogConfig config;
  Server() {
    dir = fs::temp_directory_path() / ("qvevtlognm_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(dir);
    std::ofstream(dir / "QvUaServerConfig.xml") << R"(<?xml version="1.0"?><OpcServerConfig><UaServerConfig>
      <ServerUri>urn:test:evtlog</ServerUri><ServerName>EvtLogTest</ServerName>
      <UaEndpoint><Url>opc.tcp://localhost:0</Url><SecuritySetting>
        <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
        <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>
      </UaServerConfig></OpcServerConfig>)";
    std::ofstream(dir / "QvUaEventLogConfig.xml") << R"(<QvUaEventLogConfig>
      <EventLoggerDevice VrlAddr="10.0.0.2.1.1" Name="Line1"/>
      <EventLoggerDevice VrlAddr="10.0.0.3.1.1" Name="Line2"/>
    </QvUaEventLogConfig>)";
    config.LoadConfig(UaString((dir / "QvUaEventLogConfig.xml").c_str()));
    app = std::make_unique<OpcServer>();
    app->setServerConfig(new ServerConfigXml(UaString((dir / "QvUaServerConfig.xml").c_str()), UaString(dir.c_str()),
                                             UaString(dir.c_str()), UaString(dir.c_str())));
    EXPECT_TRUE(app->start().isGood());
  }
  ~Server() {
    app->stop(0, UaLocalizedText());
    app.reset();
    TypeNamespaceList::Clear();
    fs::remove_all(dir);
  }
  ServerManager* sm() { return app->getServerManager(); }
  UaNode* node(const UaNodeId& id) {
    NodeManager* nm = sm()->getNodeManagerRoot()->getNodeManagerByNamespace(id.namespaceIndex());
    return nm ? nm->getNodeManagerUaNode()->getNode(id) : nullptr;
  }
  UaVariant value(const UaNodeId& id) {
    UaNode* n = node(id);
    UaVariant v = n && n->nodeClass() == OpcUa_NodeClass_Variable
                      ? static_cast<UaVariable*>(n)->value(nullptr).variant()
                      : UaVariant();
    if (n) n->releaseReference();
    return v;
  }
  static inline int counter = 0;
};

std::vector<std::string> organized(Server& s, const UaNodeId& id) {
  std::vector<std::string> names;
  UaNode* n = s.node(id);
  if (!n) return names;
  for (const UaReference& r : n->forwardReferences()) {
    if (r.referenceTypeId() != UaNodeId(OpcUaId_Organizes, 0)) continue;
    if (UaNode* t = s.node(r.targetNodeId())) {
      names.push_back(UaString(t->browseName().name()).toStdString());
      t->releaseReference();
    }
  }
  n->releaseReference();
  return names;
}

TEST(EvtLogText, BoundedToValidUtf8) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"Door open", 100, "Door open"},
      {"T\xC3\xBCr offen", 100, "T\xC3\xBCr offen"},                  // two-byte character kept
      {"bad \xFF byte", 100, "bad \xEF\xBF\xBD byte"},                // ill-formed byte replaced
      {"\xED\xA0\x80", 100, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
      {"abcdefghij", 8, "abcde..."},                                  // shortened with an ellipsis
      {"ab\xC3\xBC"
       "cdefgh",
       6, "ab..."},                 // never inside a character
      {"abcdefgh", 8, "abcdefgh"},  // exactly the room
  };
  for (const Case& c : cases) EXPECT_EQ(CKyUaEvtLogDevice::BoundedText(c.in, c.max), c.out) << c.in;
}

TEST(EvtLogNm, DevicesConditionsAcknowledgementAndConfirmation) {
  Server s;
  auto line1 = std::make_shared<ScriptedAdapter>();
  auto line2 = std::make_shared<ScriptedAdapter>();
  line1->held.push_back(alarm(0xF001, "{1}.1267..Oven.3"));
  line2->connectResult = static_cast<QvAtlCom::HRESULT>(0x98110007);
  auto* nm1 = new CKyUaEvtLogNm(s.config.GetDeviceConfig(0), line1);
  auto* nm2 = new CKyUaEvtLogNm(s.config.GetDeviceConfig(1), line2);
  ASSERT_TRUE(s.app->addNodeManager(nm1).isGood());
  ASSERT_TRUE(s.app->addNodeManager(nm2).isGood());

  // Two namespaces, one shared folder with both devices.
  EXPECT_EQ(nm1->getNameSpaceUri(), UaString("urn:KyrmontAutomation:Ua:QvEventLogger:Line1"));
  EXPECT_EQ(nm2->getNameSpaceUri(), UaString("urn:KyrmontAutomation:Ua:QvEventLogger:Line2"));
  const UaNodeId folder(UaString("EventLoggerDevices"), 1);
  EXPECT_EQ(organized(s, folder), (std::vector<std::string>{"Line1", "Line2"}));
  const UaNodeId dev1(UaString("Line1"), nm1->getNameSpaceIndex());
  const UaNodeId dev2(UaString("Line2"), nm2->getNameSpaceIndex());
  EXPECT_EQ(line1->netId, "10.0.0.2.1.1");
  EXPECT_EQ(s.value(UaNodeId(UaString("Line1.Connected"), dev1.namespaceIndex())), UaVariant(true));
  // A logger that cannot be reached still has its device, with the reason.
  EXPECT_EQ(s.value(UaNodeId(UaString("Line2.Connected"), dev2.namespaceIndex())), UaVariant(false));
  OpcUa_UInt32 result = 0;
  s.value(UaNodeId(UaString("Line2.ConnectResult"), dev2.namespaceIndex())).toUInt32(result);
  EXPECT_EQ(result, 0x98110007u);

  // The alarm held at connection is a condition below the device.
  CKyUaEvtLogDevice* device = nm1->device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->conditionCount(), 1u);
  CKyUaEvtLogAlarmConditionType* c1 = device->condition(0xF001);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->nodeId(), UaNodeId(UaString("{1}.1267..Oven.3"), dev1.namespaceIndex()));
  EXPECT_EQ(c1->typeDefinitionId(), CKyUaEvtLogAlarmConditionType::s_TypeId);
  EXPECT_TRUE(c1->getActiveState());
  EXPECT_FALSE(c1->getAckedState());
  EXPECT_TRUE(c1->getRetain());
  EXPECT_EQ(c1->getSeverity(), 750);
  EXPECT_EQ(c1->getMessage().toString(), UaString("Alarm {1}.1267..Oven.3"));
  EXPECT_EQ(c1->getConditionName(), UaString("Alarm {1}.1267..Oven.3")) << "named by its text, not its key";
  EXPECT_EQ(c1->propertyValue(1), UaVariant(UaString("{\"limit\":90}")));
  EXPECT_EQ(c1->propertyValue(2), UaVariant(OpcUa_UInt32(4711)));
  EXPECT_EQ(c1->propertyValue(5), UaVariant(UaString("Oven")));
  EXPECT_EQ(organized(s, dev1), std::vector<std::string>{"{1}.1267..Oven.3"});

  // A second key gives a second condition; raising the first again reuses it.
  line1->callback->OnNewAlarm(alarm(0xF002, "{1}.1268..Oven.3"));
  line1->callback->OnNewAlarm(alarm(0xF001, "{1}.1267..Oven.3"));
  EXPECT_EQ(device->conditionCount(), 2u);

  // Acknowledge stays in the server; a second one is refused and changes nothing.
  ServiceContext ctx;
  UaLocalizedText seen(UaString("en"), UaString("seen"));
  for (int i = 0; i < 2; ++i) {
    UaByteString eventId = c1->getEventId();
    UaLocalizedText comment(UaString("en"), UaString(i ? "again" : "seen"));
    EXPECT_EQ(c1->Acknowledge(ctx, eventId, comment).statusCode(),
              i ? OpcUa_BadConditionBranchAlreadyAcked : OpcUa_Good);
    EXPECT_TRUE(c1->getAckedState());
    EXPECT_EQ(c1->getComment().toString(), seen.toString());
  }
  EXPECT_TRUE(line1->confirmed.empty());

  // Confirm goes to the logger; the state follows the logger's report.
  UaByteString eventId = c1->getEventId();
  EXPECT_TRUE(c1->Confirm(ctx, eventId, UaLocalizedText(UaString("en"), UaString("ok"))).isGood());
  EXPECT_EQ(line1->confirmed, std::vector<unsigned long long>{0xF001});
  EXPECT_FALSE(c1->getConfirmedState());
  auto report = alarm(0xF001, "{1}.1267..Oven.3");
  report.confirmed = true;
  line1->callback->OnConfirmAlarm(report);
  EXPECT_TRUE(c1->getConfirmedState());
  UaByteString wrong;
  EXPECT_EQ(c1->Confirm(ctx, wrong, UaLocalizedText()).statusCode(), OpcUa_BadEventIdUnknown);
  eventId = c1->getEventId();
  EXPECT_EQ(c1->Confirm(ctx, eventId, UaLocalizedText()).statusCode(), OpcUa_BadConditionBranchAlreadyConfirmed);
  EXPECT_EQ(line1->confirmed.size(), 1u);  // a refused confirmation does not reach the logger

  // Shelving and the other condition methods are not offered.
  EXPECT_EQ(nm1->OnTimedShelve(ctx, c1, 1000.0).statusCode(), OpcUa_BadNotImplemented);
  EXPECT_EQ(nm1->OnDisable(ctx, c1).statusCode(), OpcUa_BadNotImplemented);

  // Cleared and kept, raised again: active and unacknowledged once more.
  line1->callback->OnResetAlarm(alarm(0xF001, "{1}.1267..Oven.3", false));
  EXPECT_FALSE(c1->getActiveState());
  line1->callback->OnNewAlarm(alarm(0xF001, "{1}.1267..Oven.3"));
  EXPECT_TRUE(c1->getActiveState());
  EXPECT_FALSE(c1->getAckedState());

  // Cleared with remove: the condition leaves the address space.
  auto removed = alarm(0xF001, "{1}.1267..Oven.3", false);
  removed.removed = true;
  line1->callback->OnResetAlarm(removed);
  EXPECT_EQ(device->conditionCount(), 1u);
  UaNode* gone = s.node(c1->nodeId());
  EXPECT_EQ(gone, nullptr);
  if (gone) gone->releaseReference();
  c1->releaseReference();
  // Clears of alarms without a condition create nothing.
  line1->callback->OnResetAlarm(alarm(0xF0FF, "unknown"));
  EXPECT_EQ(device->conditionCount(), 1u);

  // Texts from the runtime are bounded; a shortened key stays unique.
  auto longOne = alarm(0xF003, std::string(2000, 'k') + "\xFF");
  longOne.message = std::string(10000, 'm') + "\xC3";
  longOne.jsonUserData = std::string(100000, 'j');
  line1->callback->OnNewAlarm(longOne);
  CKyUaEvtLogAlarmConditionType* c3 = device->condition(0xF003);
  ASSERT_NE(c3, nullptr);
  std::string id = c3->nodeId().toString().toStdString();
  EXPECT_LE(id.size(), CKyUaEvtLogDevice::kMaxEventKey + 8);
  EXPECT_EQ(id.substr(id.size() - 5), "~F003");
  EXPECT_LE(c3->getMessage().toString().length(), CKyUaEvtLogDevice::kMaxText);
  EXPECT_LE(c3->propertyValue(1).toString().length(), CKyUaEvtLogDevice::kMaxJson);
  c3->releaseReference();

  // A reconnection keeps the alarms the logger still holds and drops the others.
  // A held alarm the logger reports cleared (it waits for its confirmation) is
  // a condition that is not active.
  line1->held = {alarm(0xF002, "{1}.1268..Oven.3"), alarm(0xF004, "{1}.1269..Door.1", false)};
  device->DisconnectLoggerDevice();
  device->ConnectLoggerDevice();
  EXPECT_EQ(device->conditionCount(), 2u);
  CKyUaEvtLogAlarmConditionType* c2 = device->condition(0xF002);
  EXPECT_NE(c2, nullptr);
  if (c2) c2->releaseReference();
  CKyUaEvtLogAlarmConditionType* c4 = device->condition(0xF004);
  ASSERT_NE(c4, nullptr);
  EXPECT_FALSE(c4->getActiveState());
  EXPECT_TRUE(c4->getRetain());
  c4->releaseReference();

  // A connection that drops shows and is made again.
  const int before = line1->connects;
  line1->connected = false;
  device->CheckConnection();
  EXPECT_EQ(line1->connects, before + 1);
  EXPECT_EQ(s.value(UaNodeId(UaString("Line1.Connected"), dev1.namespaceIndex())), UaVariant(true));
  device->releaseReference();
}

TEST(EvtLogNm, DeviceReconnectsToARuntimeThatCameBack) {
  std::string dir = (fs::temp_directory_path() / "qvevtlognm-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(dir.data()));
  std::string why;
  auto cfg = qvrt::sim::ParseConfig(R"({"router": {"netId": "172.16.17.18.1.1"}})", "t.json", &why);
  ASSERT_TRUE(cfg) << why;
  qvrt::sim::SimOptions opts;
  opts.unixPath = dir + "/router.sock";
  auto sim = qvrt::sim::Simulator::Start(*cfg, opts, &why);
  ASSERT_TRUE(sim) << why;
  ::setenv("QV_VRL_ROUTER", sim->RouterEnvValue().c_str(), 1);
  qvrt::sim::EventLogAlarmConfig door;
  door.eventId = 7;
  door.source = "Door";
  door.text = "Door open";
  ASSERT_TRUE(sim->RaiseEventAlarm(door, true, "", &why));

  {
    Server s;
    CKyUaEvtLogDeviceConfig local(UaString(""), UaString("Local"));
    auto* nm = new CKyUaEvtLogNm(&local);
    ASSERT_TRUE(s.app->addNodeManager(nm).isGood());
    CKyUaEvtLogDevice* device = nm->device();
    ASSERT_NE(device, nullptr);
    const UaNodeId connectedId(UaString("Local.Connected"), nm->getNameSpaceIndex());
    OpcUa_Boolean connected = OpcUa_False;
    s.value(connectedId).toBool(connected);
    EXPECT_TRUE(connected);
    EXPECT_EQ(device->conditionCount(), 1u);  // the open door

    // The runtime goes away: the device says so and has nothing to connect to.
    sim->Stop();
    sim.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      device->CheckConnection();
      s.value(connectedId).toBool(connected);
    } while (connected && std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(connected);

    // It comes back without the door alarm but with another one.
    sim = qvrt::sim::Simulator::Start(*cfg, opts, &why);
    ASSERT_TRUE(sim) << why;
    qvrt::sim::EventLogAlarmConfig oven;
    oven.eventId = 8;
    oven.source = "Oven";
    oven.text = "Oven hot";
    ASSERT_TRUE(sim->RaiseEventAlarm(oven, true, "", &why));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      device->CheckConnection();
      s.value(connectedId).toBool(connected);
    } while (!connected && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(connected);
    EXPECT_EQ(device->conditionCount(), 1u);  // the oven only: the door's condition is gone
    UaNode* oldDoor = s.node(UaNodeId(UaString(".7..Door.0"), nm->getNameSpaceIndex()));
    EXPECT_EQ(oldDoor, nullptr);
    if (oldDoor) oldDoor->releaseReference();
    device->releaseReference();
  }
  sim->Stop();
  fs::remove_all(dir);
}

}  // namespace
