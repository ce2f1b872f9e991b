// Alarms and events of the server: the alarm configuration file, property
// paths, message texts, limit and off-normal alarm evaluation, run-time
// alarms and events from JSON, logbook event data; the alarm and event
// objects run in a real server pass on the OPC UA platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "server/testing/kpw_test_support.h"
#include "server/alarms/ky_ua_ac_configuration.h"
#include "server/alarms/ky_ua_ac_nodemanager.h"
#include "server/alarms/ky_ua_alarm_callback.h"
#include "server/alarms/ky_ua_alarm_property.h"
#include "server/alarms/ky_ua_alarm_types.h"
#include "server/alarms/ky_ua_dynamic_alarm.h"
#include "server/alarms/ky_ua_event_data.h"
#include "server/alarms/ky_ua_json_events.h"
#include "server/base/ky_ua_server_access.h"
#include "server/plc/kpw_device.h"
#include "server/plc/kpw_sum_requests.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each object, deleted with its contents at the end of the scope. The
// process id separates test runs going on at the same time, the counter separates objects within
// one process.
struct TempDir {
  TempDir() {
    path = fs::temp_directory_path() / ("qvalarms_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
  static inline int counter = 0;
};

// The temporary stream is closed at the end of the statement, so the text is complete on disk
// before the next line reads or loads it.
void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// Returns the bytes of the file; one that cannot be opened gives an empty string.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------- configuration file
TEST(AcConfiguration, LoadKeepsValidConditionsAndDropsEmptyControllers) {
  // "Both" names two alarm types and "NoNs" an item without a namespace URI, so both are refused.
  // "Unmonitored" has no item at all and is kept. "Empty" has no Condition element and is dropped,
  // whereas "AllBad" stays although its one condition names no alarm type.
  TempDir dir;
  const fs::path file = dir.path / "QvUaAcConfig.xml";
  write(file, R"(<?xml version="1.0"?>
<QvUaAcConfig>
  <ConditionController Name="Tank">
    <Condition Name="Both" Severity="5"><LimitAlarmType/><OffNormalAlarmType/></Condition>
    <Condition Name="Level" Severity="700">
      <LimitAlarmType LowLowLimit="10" LowLimit="20" HighLimit="0.1" HighHighLimit="90" MessageHigh="3"/>
      <ItemToMonitor SamplingRate="250" NS="urn:plant" NodeId="ns=2;s=Tank.Level"/>
    </Condition>
    <Condition Name="NoNs"><LimitAlarmType/><ItemToMonitor SamplingRate="1" NodeId="i=5"/></Condition>
    <Condition Name="Unmonitored"><OffNormalAlarmType Normal="1" MessageOffNormal="7"/></Condition>
  </ConditionController>
  <ConditionController Name="Empty"/>
  <ConditionController Name="AllBad"><Condition Name="X"/></ConditionController>
</QvUaAcConfig>)");
  // The instance comes with a reference that the last line gives back. The path is set before
  // Load, which reads from it.
  CKyUaAcConfiguration* config = CKyUaAcConfiguration::QueryInstance();
  config->m_configFilePath = file.string();
  ASSERT_EQ(config->Load(), 0);
  std::vector<std::string> controllers;
  // Each step of the iteration hands out a reference, released inside the loop once the name has
  // been copied.
  for (CAcControllerConfig* c = config->GetFirstControllerConfig(); c; c = config->GetNextControllerConfig()) {
    controllers.push_back(c->name);
    c->Release();
  }
  EXPECT_EQ(controllers, (std::vector<std::string>{"Tank", "AllBad"}));
  CAcControllerConfig* tank = config->GetControllerConfig("Tank");
  ASSERT_NE(tank, nullptr);
  EXPECT_EQ(tank->ConditionCount(), 2u);  // "Both" and "NoNs" are refused
  ACConditionDefinition* level = tank->GetConditionDefinition("Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->alarmType, 1);
  EXPECT_EQ(level->severity, 700);
  // Compared exactly, so the text must be read as the double nearest to 0.1. The value lies below
  // LowLimit="20", which shows that Load does not demand ordered limits.
  EXPECT_EQ(level->highLimit, 0.1);
  EXPECT_EQ(level->highMessageId, 3);
  EXPECT_EQ(level->samplingRate, 250);
  // The file says ns=2, but that number belongs to the server that wrote it. Without a running
  // server the URI cannot be turned into an index, so 0xFFFF marks it as open and namespaceName
  // keeps the URI.
  EXPECT_EQ(level->monitoredNodeId.namespaceIndex(), 0xFFFF);
  EXPECT_EQ(level->namespaceName, "urn:plant");
  ACConditionDefinition* unmonitored = tank->GetConditionDefinition("Unmonitored");
  ASSERT_NE(unmonitored, nullptr);
  EXPECT_TRUE(unmonitored->monitoredNodeId.isNull());
  EXPECT_EQ(unmonitored->normalValue, "1");
  // A duplicate name is refused; borrowed iteration does not count.
  EXPECT_EQ(tank->AddConditionConfig(level), static_cast<int32_t>(0x80004005));
  // Deleting an unknown name is an error and not a silent success. The cast turns the unsigned
  // literal into the negative int32_t the methods return, here -2147467259.
  EXPECT_EQ(tank->DeleteConditionDefinition("Nothing"), static_cast<int32_t>(0x80004005));
  // Without a server the namespace cannot be resolved: Save fails and leaves the file.
  const std::string before = read(file);
  // Without a change Save would have nothing to write and could not fail. "Level" stays behind,
  // and its URI is the one that cannot be resolved.
  EXPECT_EQ(tank->DeleteConditionDefinition("Unmonitored"), 0);  // a change to save
  EXPECT_EQ(config->Save(), static_cast<int32_t>(0x80004005));
  EXPECT_EQ(read(file), before);
  // The references from GetConditionDefinition are the test's own, so "unmonitored" is still a
  // valid object here although the controller has already deleted it.
  level->Release();
  unmonitored->Release();
  tank->Release();
  config->Release();
}

// Saves the loaded configuration once with room to spare, then with room for
// 64 bytes per file, as on a nearly full disk: 0 when the second save fails
// and leaves the file as the first one wrote it.
int SaveOnAFullDisk() {
  TempDir dir;
  const fs::path file = dir.path / "QvUaAcConfig.xml";
  write(file, "<QvUaAcConfig/>");
  CKyUaAcConfiguration* config = CKyUaAcConfiguration::QueryInstance();
  config->m_configFilePath = file.string();
  // Controllers without conditions need no server to be written.
  for (const char* name : {"Tank", "Boiler", "Mixer"}) config->CreateControllerConfig(name)->Release();
  // The code 2 tells a failed preparation from the 1 of a failed check; both make the death test
  // fail.
  if (config->Save() != 0) return 2;
  // The file as it stands after a complete save is the yardstick, not the short text written at
  // the start.
  const std::string before = read(file);
  config->CreateControllerConfig("Oven")->Release();  // a change to save
  signal(SIGXFSZ, SIG_IGN);                           // a write past the limit fails instead
  // Soft and hard limit are both 64 bytes, and an ordinary process cannot raise a hard limit
  // again. Nothing after this line could write a larger file.
  const rlimit limit{64, 64};
  setrlimit(RLIMIT_FSIZE, &limit);
  const int32_t saved = config->Save();
  const std::string after = read(file);
  std::fprintf(stderr, "save %08x, file %s\n", static_cast<unsigned>(saved), after == before ? "kept" : "changed");
  // The size check keeps the test honest: had the first save produced 64 bytes or fewer, the limit
  // might never have been reached and an unchanged file would prove little.
  return saved == static_cast<int32_t>(0x80004005) && after == before && before.size() > 64 ? 0 : 1;
}

TEST(AcConfigurationDeathTest, SaveOnAFullDiskFailsAndKeepsTheFile) {
  // The file size limit holds for the whole process: a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the result out of the child process. _exit ends it without running
  // static destructors or exit handlers, which might try to write under the file size limit. The
  // empty pattern accepts whatever was printed.
  EXPECT_EXIT(_exit(SaveOnAFullDisk()), ::testing::ExitedWithCode(0), "");
}

// The result tells a missing file, 0x80070057, from one that exists but is not usable, 0x80004005.
// An empty root element is a valid configuration without controllers.
TEST(AcConfiguration, MissingOrBrokenFilesAreRefused) {
  TempDir dir;
  struct Case {
    const char* text;  // null: no file
    int32_t result;
  };
  const Case cases[] = {{nullptr, static_cast<int32_t>(0x80070057)},
                        {"<not xml", static_cast<int32_t>(0x80004005)},
                        {"<Other/>", static_cast<int32_t>(0x80004005)},
                        {"<QvUaAcConfig/>", 0}};
  for (const Case& c : cases) {
    const fs::path file = dir.path / "ac.xml";
    // The cases share one path, so the text of the case before must be gone first. Removing a file
    // that does not exist is no error.
    fs::remove(file);
    if (c.text) write(file, c.text);
    CKyUaAcConfiguration* config = CKyUaAcConfiguration::QueryInstance();
    config->m_configFilePath = file.string();
    EXPECT_EQ(config->Load(), c.result) << (c.text ? c.text : "no file");
    config->Release();  // the last reference: the next QueryInstance starts empty
  }
}

// ---------------------------------------------------------------- property paths
TEST(AlarmPropertyPath, ParsesComparesAndOrders) {
  // The fields are the path as given, its full form, its names without namespaces and the expected
  // index, where -1 means that no namespace is known.
  struct Case {
    const char* text;
    const char* full;
    const char* names;
    int32_t ns;
  };
  // In the last case the URI contains a slash, which otherwise separates path elements. The prefix
  // must be taken off as a whole: one element "Name" remains, and the unknown URI leaves no
  // namespace.
  const Case cases[] = {{"ns=0|EventId", "ns=0|EventId", "EventId", 0},
                        {"ns=0|EnabledState/ns=0|Id", "ns=0|EnabledState/ns=0|Id", "EnabledState/Id", 0},
                        {"Message", "Message", "Message", -1},
                        {"ConditionNodeId", "ConditionNodeId", "ConditionNodeId", -1},
                        {"ns=urn:unknown/x|Name", "Name", "Name", -1}};
  for (const Case& c : cases) {
    CKyUaAlarmPropertyPath p(c.text);
    EXPECT_EQ(p.toString(), c.full) << c.text;
    EXPECT_EQ(p.toNameString(), c.names) << c.text;
    EXPECT_EQ(p.namespaceIndex(), c.ns) << c.text;
  }
  // A path without a namespace matches one in any namespace, so equality does not carry over:
  // "Message" equals both "ns=0|Message" and "ns=3|Message", yet those two differ.
  EXPECT_TRUE(CKyUaAlarmPropertyPath("Message") == CKyUaAlarmPropertyPath("ns=0|Message"));
  EXPECT_TRUE(CKyUaAlarmPropertyPath("Message") == CKyUaAlarmPropertyPath("ns=3|Message"));
  EXPECT_FALSE(CKyUaAlarmPropertyPath("ns=0|Message") == CKyUaAlarmPropertyPath("ns=3|Message"));
  EXPECT_FALSE(CKyUaAlarmPropertyPath("ns=0|A/ns=0|B") == CKyUaAlarmPropertyPath("ns=0|A"));
  // The name decides before the namespace index: A with index 5 comes before B with index 0.
  EXPECT_TRUE(CKyUaAlarmPropertyPath("ns=5|A") < CKyUaAlarmPropertyPath("ns=0|B"));
}

// ---------------------------------------------------------------- a server pass
class PlantNm : public NodeManagerBase {
 public:
  // A node manager with one folder that the tests hang their alarms under.
  PlantNm() : NodeManagerBase(UaString("urn:test:plant"), OpcUa_True) {}
  // String identifiers in this manager's own namespace, whose index is known once the server has
  // assigned it.
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }
  // Runs while the manager is being started, so the folder exists by the time addNodeManager has
  // returned and a test adds an alarm below it.
  UaStatus afterStartUp() override {
    auto* folder = new UaFolder("Plant", id("Plant"), getDefaultLocale());
    // Bit 0 of the event notifier lets clients subscribe to the events of this folder.
    folder->setEventNotifier(1);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0));
    return OpcUa_Good;
  }
};

// A complete server for one test. The directory is declared before the application and is
// therefore destroyed after it, so files stay available until the server object is gone.
struct Server {
  TempDir dir;
  std::unique_ptr<OpcServer> app;
  PlantNm* plant = nullptr;
  Server() {
    const fs::path file = dir.path / "QvUaServerConfig.xml";
    write(file, R"(<?xml version="1.0"?><OpcServerConfig><UaServerConfig>
      <ServerUri>urn:test:alarms</ServerUri><ServerName>AlarmsTest</ServerName>
      <UaEndpoint><Url>opc.tcp://localhost:0</Url><SecuritySetting>
        <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
        <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>
      </UaServerConfig></OpcServerConfig>)");
    app = std::make_unique<OpcServer>();
    // The same temporary directory serves for all the paths, so the server has no need of
    // directories outside it.
    app->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(dir.path.c_str()),
                                             UaString(dir.path.c_str()), UaString(dir.path.c_str())));
    EXPECT_TRUE(app->start().isGood());
    plant = new PlantNm;
    EXPECT_TRUE(app->addNodeManager(plant).isGood());
  }
  // The alarm and event data managers are reached through static calls and outlive this object.
  // They are emptied while the server still runs, so that the next test does not find alarms or
  // event types of this one.
  ~Server() {
    CKyUaAlarmsManager::Clear();
    CKyUaEventDataManager::Shutdown();
    app->stop(0, UaLocalizedText());
  }
  ServerManager* sm() { return app->getServerManager(); }
};

// A value with good status and one time for both source and server timestamps, so the alarm under
// test has nothing but the number to judge.
UaDataValue good(double v) {
  UaDateTime now = UaDateTime::now();
  return UaDataValue(UaVariant(v), OpcUa_Good, now, now);
}

// The running server as the configuration finds its namespace table.
class RunningServer : public CKyUaServerAccess {
 public:
  // Registers itself in s_pRunning, the place where the configuration looks for the running
  // server, and takes itself out again in the destructor. Declare it after the Server it wraps, so
  // that it disappears first and no pointer to a stopped application remains.
  explicit RunningServer(OpcServer* app) : m_app(app) { s_pRunning = this; }
  ~RunningServer() override { s_pRunning = nullptr; }
  int32_t stop(int32_t, const UaLocalizedText&, uint32_t) override { return 0; }
  void restart() override {}
  bool SetServiceLevel(uint8_t) override { return true; }
  bool SetServiceLevelNoWatchdog(uint8_t) override { return true; }
  OpcUa_ServerState GetServerState() override { return OpcUa_ServerState_Running; }
  // The remaining overrides answer with fixed values; the application and its server manager are
  // the real ones, because namespaces are looked up through them.
  UaStatus UaReadNodeValue(const UaNodeId&, UaDataValue&) override { return OpcUa_BadNotImplemented; }
  bool IsKpwPortSender(const VrlAddr&) override { return false; }
  OpcServer* GetApplication() override { return m_app; }
  ServerManager* GetServerManager() override { return m_app->getServerManager(); }

 private:
  OpcServer* m_app;
};

// A namespace whose URI names this host, as the PLC namespaces do.
class HostNm : public NodeManagerBase {
 public:
  explicit HostNm(const std::string& uri) : NodeManagerBase(UaString(uri.c_str()), OpcUa_True) {}
};

// One byte less than the buffer is offered, so the last one stays zero and the name is terminated
// even if it was cut.
std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST(AcConfiguration, CommitWritesNothingUnchangedAndKeepsCommentsAndPlaceholders) {
  Server s;
  const std::string uri = "urn:" + hostName() + ":plant";
  // The namespace must be in the server's table before Load and Save, because the URI in the file
  // is matched against it once the host name has taken the place of [NodeName].
  auto* hostNm = new HostNm(uri);
  ASSERT_TRUE(s.app->addNodeManager(hostNm).isGood());
  RunningServer running(s.app.get());
  TempDir dir;
  const fs::path file = dir.path / "QvUaAcConfig.xml";
  // Written on another host, whose namespace table had the plant at 7.
  const std::string text = R"(<?xml version="1.0"?>
<!-- The plant's alarms. -->
<QvUaAcConfig>
  <!-- One controller per vessel. -->
  <ConditionController Name="Tank">
    <Condition Name="Level" Severity="700">
      <LimitAlarmType LowLowLimit="10" LowLimit="20" HighLimit="80" HighHighLimit="90"/>
      <ItemToMonitor SamplingRate="250" NS="urn:[NodeName]:plant" NodeId="ns=7;s=Tank.Level"/>
    </Condition>
  </ConditionController>
</QvUaAcConfig>
)";
  write(file, text);
  CKyUaAcConfiguration* config = CKyUaAcConfiguration::QueryInstance();
  config->m_configFilePath = file.string();
  ASSERT_EQ(config->Load(), 0);
  // Load alone must not count as a change, even though the namespace index in the file, 7, need
  // not be the one this server uses.
  EXPECT_EQ(config->Save(), 0);
  EXPECT_EQ(read(file), text) << "nothing changed: nothing written";

  // A new controller: written, the rest as the file had it.
  CAcControllerConfig* boiler = config->CreateControllerConfig("Boiler");
  auto* def = new ACConditionDefinition;
  // The test holds this reference and gives it up after adding the condition, so the definition
  // that Save writes lives on through the controller.
  def->AddRef();
  def->name = "Temp";
  def->alarmType = 2;
  def->monitoredNodeId = UaNodeId(UaString("Boiler.Temp"), hostNm->getNameSpaceIndex());
  ASSERT_EQ(boiler->AddConditionConfig(def), 0);
  def->Release();
  boiler->Release();
  ASSERT_EQ(config->Save(), 0);
  const std::string saved = read(file);
  EXPECT_NE(saved.find("<!-- The plant's alarms. -->"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<!-- One controller per vessel. -->"), std::string::npos) << saved;
  // The entry that was not touched keeps its text exactly, including the index 7 from the other
  // host.
  EXPECT_NE(saved.find(R"(NS="urn:[NodeName]:plant" NodeId="ns=7;s=Tank.Level")"), std::string::npos) << saved;
  // The new entry gets the index of this server, while its URI is written with the placeholder: on
  // a host "h1", "urn:h1:plant" goes to the file as "urn:[NodeName]:plant".
  const std::string added =
      R"(NS="urn:[NodeName]:plant" NodeId="ns=)" + std::to_string(hostNm->getNameSpaceIndex()) + R"(;s=Boiler.Temp")";
  EXPECT_NE(saved.find(added), std::string::npos) << saved;
  // The URI in its expanded form must not reach the file, or the configuration could not be moved
  // to another host.
  EXPECT_EQ(saved.find(hostName() + ":plant"), std::string::npos) << "the host stays a placeholder";
  config->Release();
}

TEST(LimitAlarm, BandsAcknowledgementAndMessages) {
  Server s;
  auto* alarm = new CKyUaLimitAlarmType(s.plant->id("Plant.Level"), "Level", s.plant->getNameSpaceIndex(), s.plant,
                                        s.plant->id("Plant"), "Plant", s.plant->getSharedMutex());
  // The test's own reference keeps the alarm valid for the checks whatever the node manager does
  // with the node; the last line returns it.
  alarm->addReference();
  ASSERT_TRUE(s.plant->addNodeAndReference(s.plant->id("Plant"), alarm, UaNodeId(OpcUaId_HasComponent, 0)).isGood());
  // The four limits divide the range into five bands, with normal between 20 and 80.
  alarm->setLowLowLimit(10);
  alarm->setLowLimit(20);
  alarm->setHighLimit(80);
  alarm->setHighHighLimit(90);
  alarm->m_highHighMessageId = 4, alarm->m_highMessageId = 3, alarm->m_lowMessageId = 2, alarm->m_lowLowMessageId = 1;
  EXPECT_EQ(alarm->typeDefinitionId(), UaNodeId(UaString("KyUaLimitAlarmType"), s.plant->getNameSpaceIndex()));
  // The states are 0 normal, 1 high, 2 high-high, 3 low and 4 low-low.
  struct Step {
    double value;
    int state;
    bool active;
  };
  // A value on a limit does not exceed it: 90 is still high, 80 is normal, 20 is normal and 10 is
  // still low. NaN compares false with each limit and therefore ends as normal, directly after a
  // low-low state.
  const Step steps[] = {{95, 2, true},  {90, 1, true}, {85, 1, true}, {80, 0, false}, {50, 0, false},
                        {20, 0, false}, {15, 3, true}, {10, 3, true}, {5, 4, true},   {NAN, 0, false}};
  for (const Step& st : steps) {
    alarm->dataChange(good(st.value), false);
    EXPECT_EQ(alarm->m_limitState, st.state) << st.value;
    EXPECT_EQ(alarm->getActiveState() != OpcUa_False, st.active) << st.value;
  }
  // Acknowledged in high-high stays acknowledged on the way down to high,
  // not on the way back up.
  alarm->dataChange(good(95), false);
  // From here the severity falls from 95 to 85 and rises again: the acknowledgement covers the
  // milder band but not a fresh step into high-high.
  alarm->setAckedState(OpcUa_True);
  alarm->dataChange(good(85), false);
  EXPECT_TRUE(alarm->getAckedState());
  alarm->dataChange(good(95), false);
  EXPECT_FALSE(alarm->getAckedState());
  // Acknowledged and back to normal: no longer retained.
  alarm->setAckedState(OpcUa_True);
  alarm->dataChange(good(50), false);
  EXPECT_FALSE(alarm->getActiveState());
  // Retain tells clients whether the condition is still of interest; an alarm that is inactive and
  // acknowledged is not.
  EXPECT_FALSE(alarm->getRetain());
  // Values that cannot be evaluated make the alarm active with a text.
  UaDateTime now = UaDateTime::now();
  alarm->dataChange(UaDataValue(UaVariant("abc"), OpcUa_Good, now, now), false);
  EXPECT_TRUE(alarm->getActiveState());
  EXPECT_EQ(alarm->getMessage().toString(), UaString("Error converting process value to double. Check configuration!"));
  // The value 1.0 would be easy to evaluate, yet the bad status counts for more and shows both in
  // the active state and in the last value.
  alarm->dataChange(UaDataValue(UaVariant(1.0), OpcUa_BadCommunicationError, now, now), false);
  EXPECT_EQ(alarm->getActiveStateStatus(), OpcUa_BadCommunicationError);
  EXPECT_EQ(alarm->getLastValue().statusCode(), OpcUa_BadCommunicationError);
  alarm->releaseReference();
}

TEST(OffNormalAlarm, TextOfTheValueAgainstTheNormalValue) {
  Server s;
  auto* alarm = new CKyUaOffNormalAlarmType(s.plant->id("Plant.Valve"), "Valve", s.plant->getNameSpaceIndex(), s.plant,
                                            s.plant->id("Plant"), "Plant", s.plant->getSharedMutex());
  alarm->addReference();
  ASSERT_TRUE(s.plant->addNodeAndReference(s.plant->id("Plant"), alarm, UaNodeId(OpcUaId_HasComponent, 0)).isGood());
  // The normal value is text, so the integer 1 has to be turned into "1" before the comparison.
  alarm->m_normalValue = UaString("1");
  UaDateTime now = UaDateTime::now();
  // Both 0 and 2 are off normal, so being different is what counts and not the direction. The
  // second 1 shows that the alarm goes back to inactive.
  for (auto [v, active] : std::vector<std::pair<OpcUa_Int32, bool>>{{1, false}, {0, true}, {2, true}, {1, false}}) {
    alarm->dataChange(UaDataValue(UaVariant(v), OpcUa_Good, now, now), false);
    EXPECT_EQ(alarm->getActiveState() != OpcUa_False, active) << v;
  }
  alarm->releaseReference();
}

TEST(JsonAlarms, FireByEventTypeAndRefuseIncompleteTexts) {
  Server s;
  // Each firing has to produce an EventId of its own, 16 bytes long, even when the JSON text is
  // the same.
  UaByteString first, second;
  std::string text =
      R"({"baseData": {"eventType": "ns=0;i=2915"}, "customData": {"Message": "Overheated", "Severity": 600}})";
  ASSERT_TRUE(FireDynamicAlarmFromJson(text, s.sm(), true, &first));
  EXPECT_EQ(first.length(), 16);
  ASSERT_TRUE(FireDynamicAlarmFromJson(text, s.sm(), true, &second));
  EXPECT_NE(first, second);
  // The JSON names no alarm object, so the alarm is kept under its event type and is found by that
  // id.
  _shared_ptr<CKyUaDynamicAlarm> alarm = CKyUaAlarmsManager::GetAlarmObject(UaNodeId(OpcUaId_AlarmConditionType, 0));
  ASSERT_TRUE(alarm);
  EXPECT_GT(alarm->propertyCount(), 20u);
  // An alarm without a node forgets its non-static fields after each fire.
  EXPECT_TRUE(alarm->getPropertyValue("ns=0|Message").isEmpty());
  UaNodeId eventType;
  // EventType belongs to the type and not to a single firing, so it is still there after the
  // message has been cleared.
  alarm->getPropertyValue("ns=0|EventType").toNodeId(eventType);
  EXPECT_EQ(eventType, UaNodeId(OpcUaId_AlarmConditionType, 0));
  // A slash leads to a field of a field, here the Id below EnabledState.
  EXPECT_EQ(alarm->setPropertyValue("ns=0|EnabledState/ns=0|Id", UaVariant(true)), OpcUa_Good);

  // One reason per text: no JSON, no event type, an unknown source node, an alarm object that
  // names the Objects folder, a new alarm without a type, a field the type does not have and a
  // callback without its entries. In the last one 0xC3 announces a second byte between 0x80 and
  // 0xBF, and 0x28 is not one.
  const char* refused[] = {
      R"(not json)",
      R"({"baseData": {}})",
      R"({"baseData": {"sourceNode": "ns=0;i=99999999", "eventType": "ns=0;i=2915"}})",
      R"({"baseData": {"alarmObject": "ns=0;i=85", "alarmType": "ns=0;i=2915"}})",
      R"({"baseData": {"alarmObject": "ns=1;s=NewAlarm"}})",
      R"({"baseData": {"eventType": "ns=0;i=2915"}, "customData": {"NoSuchField": 1}})",
      R"({"baseData": {"alarmObject": "ns=1;s=CbAlarm", "alarmType": "ns=0;i=2915"}, "callback": {}})",
      // Texts must be UTF-8.
      "{\"baseData\": {\"eventType\": \"ns=0;i=2915\"}, \"customData\": {\"Message\": \"hot \xC3\x28\"}}",
  };
  for (const char* r : refused) {
    std::string t = r;
    // The null pointer shows that a caller without interest in the EventId may leave it out.
    EXPECT_FALSE(FireDynamicAlarmFromJson(t, s.sm(), true, nullptr)) << r;
  }
  // Texts are bounded: 64 KiB passes, one byte more does not.
  for (std::size_t length : {65536u, 65537u}) {
    // The limit is on the message and not on the JSON text around it: with 65536 characters the
    // whole text is already longer than that and still passes.
    std::string t = R"({"baseData": {"eventType": "ns=0;i=2915"}, "customData": {"Message": ")" +
                    std::string(length, 'x') + R"("}})";
    EXPECT_EQ(FireDynamicAlarmFromJson(t, s.sm(), true, nullptr), length == 65536u) << length;
  }
}

// What the PLC cannot judge is answered without calling it: arguments
// missing, too many or of another type, an EventId of no event the alarm
// fired, a second acknowledgement or confirmation.
TEST(JsonAlarms, ConditionMethodsTheServerAnswersWithoutCallingThePlc) {
  Server s;
  // Both states are fired as already true, so a further Acknowledge or Confirm with a valid
  // EventId has nothing left to do. No simulator is started in this test, so the answers cannot
  // come from a PLC.
  std::string text = R"({"baseData": {"alarmObject": "ns=1;s=AckedAlarm", "alarmType": "ns=0;i=2915"},
      "customData": {"AckedState/Id": true, "ConfirmedState/Id": true},
      "callback": {"KpwSymName": "MAIN.fbAlarm", "VrlNetId": "127.0.0.1.1.1", "KpwPort": 851,
                   "CallbackMethods": {"OnAcknowledge": "OnAcknowledge", "OnConfirm": "OnConfirm"}}})";
  // The alarm is fired twice to have an EventId that is valid but no longer the newest.
  UaByteString older, latest;
  ASSERT_TRUE(FireDynamicAlarmFromJson(text, s.sm(), true, &older));
  ASSERT_TRUE(FireDynamicAlarmFromJson(text, s.sm(), true, &latest));
  UaNode* node = CKyUaAlarmsManager::GetTriggerNode(UaNodeId(UaString("AckedAlarm"), 1));
  ASSERT_NE(node, nullptr);
  // The look-up hands out a reference of its own.
  std::unique_ptr<UaNode, void (*)(UaNode*)> held(node, [](UaNode* n) { n->releaseReference(); });
  const UaByteString unknown(16, reinterpret_cast<const OpcUa_Byte*>("0123456789abcdef"));
  // None, One and Three are numbers of arguments. The others pass two, where TextId puts a string
  // in the place of the EventId and the last three choose which EventId is sent.
  enum Args { None, One, Three, TextId, Unknown, Older, Latest };
  const struct {
    const char* method;
    Args args;
    OpcUa_StatusCode expected;
  } cases[] = {
      {"Acknowledge", None, OpcUa_BadArgumentsMissing},
      {"Confirm", One, OpcUa_BadArgumentsMissing},
      {"AddComment", Three, OpcUa_BadTooManyArguments},
      {"Acknowledge", TextId, OpcUa_BadInvalidArgument},
      {"Acknowledge", Unknown, OpcUa_BadEventIdUnknown},
      {"Confirm", Unknown, OpcUa_BadEventIdUnknown},
      {"AddComment", Unknown, OpcUa_BadEventIdUnknown},
      {"Acknowledge", Older, OpcUa_BadConditionBranchAlreadyAcked},
      {"Acknowledge", Latest, OpcUa_BadConditionBranchAlreadyAcked},
      {"Confirm", Latest, OpcUa_BadConditionBranchAlreadyConfirmed},
  };
  // The expected codes also show the order of the checks: first the number of arguments, then
  // their types, then the EventId and last the state. An older EventId is still recognised, so it
  // gets "already acknowledged" and not "unknown".
  for (const auto& c : cases) {
    const UaVariant comment(UaLocalizedText("en", "checked"));
    std::vector<UaVariant> args;
    switch (c.args) {
      case None: break;
      case One: args = {UaVariant(latest)}; break;
      case Three: args = {UaVariant(latest), comment, comment}; break;
      case TextId: args = {UaVariant(UaString("not an id")), comment}; break;
      default: args = {UaVariant(c.args == Unknown ? unknown : c.args == Older ? older : latest), comment}; break;
    }
    UaVariantArray inputs;
    // The array has exactly as many entries as arguments, because its length is what the check for
    // missing or surplus ones looks at. For None it is empty.
    inputs.create(static_cast<OpcUa_UInt32>(args.size()));
    for (std::size_t i = 0; i < args.size(); ++i) args[i].copyTo(&inputs[static_cast<OpcUa_UInt32>(i)]);
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status;
    // True means that the call was dealt with; whether it succeeded is in status, so a refused
    // call returns true as well.
    EXPECT_TRUE(CallRuntimeAlarmCallback(node, c.method, inputs, results, diagnostics, status));
    EXPECT_EQ(status.statusCode(), c.expected) << c.method << " " << c.args;
    if (c.args == TextId) {
      // A type mismatch is reported per argument: the EventId is at fault and the comment is good.
      ASSERT_EQ(results.length(), 2u);
      EXPECT_EQ(results[0], OpcUa_BadTypeMismatch);
      EXPECT_EQ(results[1], OpcUa_Good);
    }
  }
}

TEST(JsonAlarms, StructuredAndArrayValuesReachTheProperties) {
  Server s;
  // Unlike the alarm fired by event type alone, this one has a node id and is found under it.
  std::string text = R"({"baseData": {"alarmObject": "ns=1;s=Pump7", "alarmType": "ns=0;i=2915"},
    "customData": {"ns=0|Message": "hot"}})";
  ASSERT_TRUE(FireDynamicAlarmFromJson(text, s.sm(), true, nullptr));
  _shared_ptr<CKyUaDynamicAlarm> alarm = CKyUaAlarmsManager::GetAlarmObject(UaNodeId(UaString("Pump7"), 1));
  ASSERT_TRUE(alarm);
  // An alarm with a node keeps its values between fires.
  UaLocalizedText message;
  alarm->getPropertyValue("ns=0|Message").toLocalizedText(message);
  EXPECT_EQ(message.toString(), UaString("hot"));
  rapidjson::Document d;
  // Built-in type 6 is Int32, and 2 times 3 dimensions need exactly the six values given.
  d.Parse(R"({"uaType": 6, "value": [1, 2, 3, 4, 5, 6], "dimensions": [2, 3]})");
  ASSERT_TRUE(setArray("ns=0|Message", d, alarm, s.sm()->getNodeManagerRoot()));
  // Message normally holds a localized text, so accepting an integer matrix shows that setArray
  // does not compare the value with the type of the property.
  EXPECT_TRUE(alarm->getPropertyValue("ns=0|Message").isMatrix());
  EXPECT_EQ(alarm->getPropertyValue("ns=0|Message").noOfMatrixElements(), 6);
  // Five values cannot fill a 2 by 3 matrix.
  d.Parse(R"({"uaType": 6, "value": [1, 2, 3, 4, 5], "dimensions": [2, 3]})");
  EXPECT_FALSE(setArray("ns=0|Message", d, alarm, s.sm()->getNodeManagerRoot()));
  // An empty list of dimensions is refused as well and is not read as a plain array.
  d.Parse(R"({"uaType": 6, "value": [1, 2], "dimensions": []})");
  EXPECT_FALSE(setArray("ns=0|Message", d, alarm, s.sm()->getNodeManagerRoot()));
  // Each key is appended to the parent path, so "ns=0|Id" ends up in "ns=0|EnabledState/ns=0|Id".
  // The second entry is an object with a type and a value of its own, which is accepted as well.
  d.Parse(R"({"ns=0|Id": true, "ns=0|TransitionTime": {"type": "Qv3_JsonXml", "value": {}}})");
  EXPECT_TRUE(setStructSubItems("ns=0|EnabledState", d, alarm, s.sm()->getNodeManagerRoot()));
  EXPECT_EQ(alarm->getPropertyValue("ns=0|EnabledState/ns=0|Id").type(), OpcUaType_Boolean);
  d.Parse(R"({"NoSuchField": 1})");
  EXPECT_FALSE(setStructSubItems("ns=0|EnabledState", d, alarm, s.sm()->getNodeManagerRoot()));
}

TEST(JsonAlarms, RealsReachThePropertiesAsTheirTextSays) {
  // 17 digits (which a parse that is not correctly rounded reads one unit
  // off), a zero with an exponent and a real too small for a double.
  const char* texts[] = {"-765.17143793096375", "192.37756155686634", "0e50", "-0.00E+96", "1e-400", "12"};
  Server s;
  for (const char* number : texts) {
    // The number is put into the text unquoted, so it goes through the JSON parser as it stands.
    // All passes use the same alarm object and overwrite its limit.
    std::string text = std::string(R"({"baseData": {"alarmObject": "ns=1;s=Tank3", "alarmType": "ns=0;i=2955"},
      "customData": {"ns=0|HighLimit": )") +
                       number + "}}";
    ASSERT_TRUE(FireDynamicAlarmFromJson(text, s.sm(), true, nullptr)) << number;
    _shared_ptr<CKyUaDynamicAlarm> alarm = CKyUaAlarmsManager::GetAlarmObject(UaNodeId(UaString("Tank3"), 1));
    ASSERT_TRUE(alarm);
    // Starts at 1, a value none of the texts has, so a limit that was never written cannot pass
    // for one of the zeros.
    OpcUa_Double value = 1;
    ASSERT_TRUE(OpcUa_IsGood(alarm->getPropertyValue("ns=0|HighLimit").toDouble(value))) << number;
    // An exact comparison on purpose: with a tolerance, a result one unit off in the last digit
    // would go unnoticed.
    EXPECT_EQ(value, std::strtod(number, nullptr)) << number;
    // -0.0 and 0.0 compare equal, so the sign of "-0.00E+96" is visible through signbit alone.
    EXPECT_EQ(std::signbit(value), number[0] == '-') << number;
  }
  // A real too large for a double is no JSON number.
  std::string tooLarge = R"({"baseData": {"alarmObject": "ns=1;s=Tank3", "alarmType": "ns=0;i=2955"},
      "customData": {"ns=0|HighLimit": 1e400}})";
  EXPECT_FALSE(FireDynamicAlarmFromJson(tooLarge, s.sm(), true, nullptr));
}

TEST(JsonEvents, BaseAndCustomFieldsOfACachedEventType) {
  Server s;
  // The severity does not fit into 16 bits and keeps its lower part: 70000 - 65536 = 4464, the
  // value checked below.
  std::string text =
      R"({"baseEventData": {"eventType": "ns=0;i=2041", "sourceNode": "ns=0;i=2253", "severity": 70000, "message": "x"}})";
  EXPECT_TRUE(FireDynamicEventFromJson(text, s.sm(), true));
  UaNodeId base(OpcUaId_BaseEventType, 0);
  // The event data is cached per type, so the look-up returns the object that has just been fired,
  // with its fields still set.
  CEventDataDynamicType* e = CKyUaEventDataManager::GetEventdataDynamicType(nullptr, base);
  EXPECT_EQ(e->m_Severity, 4464);
  // The JSON gives no source name; it comes from the source node, ns=0;i=2253, which is the Server
  // object.
  EXPECT_EQ(e->m_SourceName, UaString("Server"));
  // A message must be a plain string, a custom field needs a value beside its type, and the event
  // type is required. 0xFF does not occur in UTF-8 at all.
  const char* refused[] = {
      R"({"baseEventData": {"eventType": "ns=0;i=2041", "sourceNode": "ns=0;i=2253", "message": {"text": "x"}}})",
      R"({"baseEventData": {"eventType": "ns=0;i=2041", "sourceNode": "ns=0;i=2253"}, "customEventData": {"A": {"uaType": 6}}})",
      R"({"baseEventData": {"sourceNode": "ns=0;i=2253"}})",
      "{\"baseEventData\": {\"eventType\": \"ns=0;i=2041\", \"sourceNode\": \"ns=0;i=2253\", \"message\": \"\xFF\"}}",
  };
  for (const char* r : refused) {
    std::string t = r;
    EXPECT_FALSE(FireDynamicEventFromJson(t, s.sm(), true)) << r;
  }
}

TEST(LogbookEvents, WithoutTheEuromapModelSettersAnswerNotFoundAndSendingWorks) {
  Server s;
  CEventDataParameterChangeLogType* e = CKyUaEventDataManager::GetEventDataParameterChangeLogType(nullptr);
  ASSERT_NE(e, nullptr);
  // A second request must return the same cached object; otherwise fields set through one pointer
  // would be missing from the event sent through another.
  EXPECT_EQ(e, CKyUaEventDataManager::GetEventDataParameterChangeLogType(nullptr));
  // The fields come from the information model. As it is not loaded there are none, and a setter
  // has to report that instead of writing somewhere.
  EXPECT_EQ(e->fieldCount(), 0u);
  EXPECT_EQ(e->SetFieldJobCycleCounter(42), OpcUa_BadNotFound);
  // Sending needs an event manager, and the one of the plant's node manager takes the place that
  // the model's would have.
  e->m_pEventManager = s.plant->getEventManagerUaNode();
  e->sendEvent(UaDateTime::now());
  // The EventId is checked after sendEvent, so sending works even with no field defined.
  EXPECT_EQ(e->m_EventId.length(), 16);
  // The event goes out as a base event, not of a type in no namespace.
  EXPECT_EQ(e->getEventType(), UaNodeId(OpcUaId_BaseEventType, 0));
  EXPECT_EQ(CKyUaEventDataManager::GetEventDataLogbookEventType(nullptr)->getEventType(),
            UaNodeId(OpcUaId_BaseEventType, 0));
}

TEST(Controllers, CreateAlarmsFromDefinitionsAndFireEvents) {
  Server s;
  auto* nm = new CKyUaNodeManagerAC;
  ASSERT_TRUE(s.app->addNodeManager(nm).isGood());
  CKyUaAcControllerObj* controller = nullptr;
  // The controller is handed out with a reference for the test, returned shortly before
  // DeleteController.
  ASSERT_TRUE(nm->CreateController("Tank", &controller).isGood());
  ASSERT_NE(controller, nullptr);
  // The second creation is refused because of the name, and it also passes null for the result
  // that nobody needs.
  EXPECT_EQ(nm->CreateController("Tank", nullptr), OpcUa_BadNodeIdExists);
  ACConditionDefinition def;
  // The definition lives on the stack. This reference is never released, so counted use by the
  // controller cannot bring the count to zero.
  def.AddRef();
  def.name = "Level";
  def.alarmType = 1;
  def.namespaceName = "urn:test:plant";
  // Index 0 is not where the variable is sought; namespaceName says which namespace is meant. The
  // namespace exists but the variable does not, so creating the alarm succeeds and the alarm
  // reports the problem itself.
  def.monitoredNodeId = UaNodeId(UaString("Plant.Missing"), 0);
  def.samplingRate = 100;
  EXPECT_TRUE(controller->CreateAlarm(def).isGood());
  EXPECT_EQ(controller->alarmCount(), 1u);
  // A variable that does not exist: the alarm is active and says why.
  UaNode* node = nm->getNode(UaNodeId(UaString("AlarmsConditions|Tank.Level"), nm->getNameSpaceIndex()));
  // Alarm type 1 must yield a limit alarm; for another class the cast gives null and the next
  // check stops the test.
  auto* alarm = dynamic_cast<CKyUaLimitAlarmType*>(node);
  ASSERT_NE(alarm, nullptr);
  EXPECT_TRUE(alarm->getActiveState());
  EXPECT_EQ(alarm->getMessage().toString(), UaString("Failed to add NodeId Plant.Missing to monitoring"));
  // Acknowledged or confirmed once: a second time is refused and fires no event.
  ServiceContext ctx;
  const UaLocalizedText comment(UaString("en"), UaString("seen"));
  UaByteString eventId = alarm->getEventId();
  EXPECT_EQ(alarm->Acknowledge(ctx, eventId, comment).statusCode(), OpcUa_Good);
  // The successful acknowledgement fired an event and with it came a new EventId, so the id has to
  // be fetched again before each further step.
  eventId = alarm->getEventId();
  EXPECT_EQ(alarm->Acknowledge(ctx, eventId, comment).statusCode(), OpcUa_BadConditionBranchAlreadyAcked);
  // Reset on purpose, so that the first Confirm has something to do and the second one can be
  // refused.
  alarm->setConfirmedState(OpcUa_False);
  EXPECT_EQ(alarm->Confirm(ctx, eventId, comment).statusCode(), OpcUa_Good);
  eventId = alarm->getEventId();
  EXPECT_EQ(alarm->Confirm(ctx, eventId, comment).statusCode(), OpcUa_BadConditionBranchAlreadyConfirmed);
  EXPECT_EQ(alarm->getEventId(), eventId) << "no event for the refused calls";
  node->releaseReference();
  def.name = "Other";
  def.namespaceName = "urn:nobody";
  // Here the namespace itself is unknown, and that is an error right away, unlike the missing
  // variable above. No alarm was added, so deleting "Other" fails too.
  EXPECT_EQ(controller->CreateAlarm(def), OpcUa_BadNodeIdInvalid);
  EXPECT_EQ(controller->DeleteAlarm("Other"), OpcUa_Bad);
  EXPECT_TRUE(controller->DeleteAlarm("Level").isGood());
  EXPECT_EQ(controller->alarmCount(), 0u);
  controller->releaseReference();
  EXPECT_TRUE(nm->DeleteController("Tank").isGood());
  EXPECT_EQ(nm->DeleteController("Tank"), OpcUa_Bad);

  // The instance declarations of the namespace's controller event type: its
  // property is found by numeric id; the type itself, the namespace metadata
  // object and unknown ids are not variables.
  UaVariable* declaration = nm->getInstanceDeclarationVariable(456130);
  ASSERT_NE(declaration, nullptr);
  EXPECT_EQ(declaration->nodeId(), UaNodeId(456130, nm->getNameSpaceIndex()));
  EXPECT_EQ(UaString(declaration->browseName().name()), UaString("KyUaSimpleEventType"));
  EXPECT_EQ(nm->getInstanceDeclarationVariable(456120), nullptr);
  EXPECT_EQ(nm->getInstanceDeclarationVariable(1000), nullptr);
  EXPECT_EQ(nm->getInstanceDeclarationVariable(456131), nullptr);
}

// ---------------------------------------------------------------- PLC callbacks
// The method handle a callback keeps belongs to the runtime that issued it,
// and a device of one call keeps none after it (against the simulator).

constexpr VrlNetId kCallbackLoopback{{127, 0, 0, 1, 1, 1}};

// The callbacks' inputs: the EventId and the PLC image of the comment (a
// LocalizedText: 7 bytes of locale, 257 of text).
const char* kCallbackConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "types": [ { "name": "FB_Alarm", "members": [ { "name": "nState", "type": "DINT" } ], "methods": [
    { "name": "OnAcknowledge", "return": "UDINT", "impl": { "kind": "alarmCallback" }, "params": [
        { "name": "EventId", "type": "ARRAY [0..15] OF BYTE", "dir": "in" },
        { "name": "CommentLocale", "type": "STRING(6)", "dir": "in" },
        { "name": "CommentText", "type": "STRING(256)", "dir": "in" } ] },
    { "name": "OnConfirm", "return": "UDINT", "impl": { "kind": "alarmCallback" }, "params": [
        { "name": "EventId", "type": "ARRAY [0..15] OF BYTE", "dir": "in" },
        { "name": "CommentLocale", "type": "STRING(6)", "dir": "in" },
        { "name": "CommentText", "type": "STRING(256)", "dir": "in" } ] } ] } ],
  "targets": [ { "name": "PLC1", "port": 851, "symbols": [ { "name": "MAIN.fbAlarm", "type": "FB_Alarm" } ] } ]
})json";

// A connected client device for one scope. The wrapper is reference counted: the constructor takes
// the first reference and the destructor returns it.
struct CallbackDevice {
  CallbackDevice() : dev(new CKpwDeviceWrapper(32, -1)) {
    dev->AddRef();
    EXPECT_EQ(dev->Connect(kCallbackLoopback, 851, 5000), 0);
  }
  ~CallbackDevice() {
    // A test may have stopped the runtime and lost the link, so Disconnect is called just on a
    // device that still reports a connection.
    if (dev->IsConnected()) dev->Disconnect();
    dev->Release();
  }
  CKpwDeviceWrapper* dev;
};

// The arguments are checked against the data types of a running server.
class AlarmCallbackTest : public kpw_test::KpwSimTest {
 protected:
  // The server comes before the callback because the arguments are checked against its data types.
  // The simulator's type has methods for acknowledging and confirming but none named OnAddComment.
  void SetUp() override {
    m_server = std::make_unique<Server>();
    StartSim(kCallbackConfig);
    std::string confirm = "OnConfirm", acknowledge = "OnAcknowledge", comment = "OnAddComment";
    m_callback = createStaticSyncJobs("MAIN.fbAlarm", confirm, acknowledge, comment);
  }
  // The two inputs of a condition method, a 16-byte EventId and a comment. In the PLC the three
  // parameters take 16 + 7 + 257 = 280 bytes.
  static UaVariantArray Inputs() {
    UaVariantArray in;
    in.create(2);
    UaByteString eventId(16, reinterpret_cast<OpcUa_Byte*>(const_cast<char*>("0123456789abcdef")));
    UaVariant(eventId).copyTo(&in[0]);
    UaVariant(UaLocalizedText("en", "seen")).copyTo(&in[1]);
    return in;
  }
  // Uses the device set with SetKpwDevice, so the method handle can be kept from one call to the
  // next.
  OpcUa_StatusCode Call(const std::string& name) {
    UaVariantArray in = Inputs();
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    return m_callback->TriggerCallbackMethod(name, in, results, diagnostics);
  }
  // The method the (current) runtime ran last.
  std::string LastCalled() {
    // Empty until a method has run. A restarted simulator begins with its own list, so a path
    // found there comes from the new runtime.
    auto calls = m_sim->MethodCalls();
    return calls.empty() ? std::string() : calls.back().path;
  }

  // Takes things down in the reverse order of SetUp: the callback goes while simulator and server
  // still exist, then the simulator, then the server.
  void TearDown() override {
    m_callback = _shared_ptr<CAlarmCallback>();
    kpw_test::KpwSimTest::TearDown();
    m_server.reset();
  }

  std::unique_ptr<Server> m_server;
  _shared_ptr<CAlarmCallback> m_callback;
};

// A restarted runtime hands out the number of the handle the callback holds
// for another method: the callback obtains its handle anew and the PLC runs
// the method the client's acknowledgement is for.
TEST_F(AlarmCallbackTest, AHandleOfARuntimeThatHasGoneIsObtainedAnew) {
  // Lets the test jump ahead in time instead of waiting.
  kpw_test::ShiftedClock clock;
  CallbackDevice d;
  m_callback->SetKpwDevice(d.dev);
  // The first call obtains the handle that the callback then holds on to, which is the starting
  // point for the rest of the test.
  ASSERT_EQ(Call("OnAcknowledge"), OpcUa_Good);
  EXPECT_EQ(LastCalled(), "MAIN.fbAlarm#OnAcknowledge");

  m_sim->Stop();
  StartSim(kCallbackConfig);
  EXPECT_NE(Call("OnAcknowledge"), OpcUa_Good) << "the lost link is reported";
  // One more than the 5000 given to Connect, so the next call tries the link again.
  clock.Shift(5001);
  // Another client of the new runtime asks first: it gets the number the
  // callback's handle had.
  CallbackDevice other;
  std::string name = "MAIN.fbAlarm#OnConfirm";
  uint32_t handle = 0;
  int32_t read = 0;
  // Asks for a handle by name: the name is sent with its closing zero, hence size() + 1, and four
  // bytes come back into handle.
  ASSERT_EQ(other.dev->ReadWrite(static_cast<int32_t>(KPWIGRP_SYM_HNDBYNAME), 0, 4, &handle,
                                 static_cast<int32_t>(name.size() + 1), name.data(), &read),
            0);

  EXPECT_EQ(Call("OnAcknowledge"), OpcUa_Good);
  // The decisive check: had the callback used its old number, the new runtime would have run
  // OnConfirm, to which that number now belongs.
  EXPECT_EQ(LastCalled(), "MAIN.fbAlarm#OnAcknowledge");
  EXPECT_EQ(Call("OnConfirm"), OpcUa_Good);
  EXPECT_EQ(LastCalled(), "MAIN.fbAlarm#OnConfirm");
  // The callback is a member of the fixture and outlives the local device, so the device is
  // detached before it is destroyed.
  m_callback->SetKpwDevice(nullptr);
}

// A callback on a device of one call releases its handle on that device
// before the call returns: nothing is left to release on whatever runtime
// answers at the next call.
TEST_F(AlarmCallbackTest, ADeviceOfOneCallKeepsNoHandle) {
  // This device is passed to the one call and never set on the callback, so the callback has no
  // reason to keep a handle for it.
  CallbackDevice d;
  UaVariantArray in = Inputs();
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  ASSERT_EQ(m_callback->TriggerCallbackMethodOn(d.dev, "OnConfirm", in, results, diagnostics), OpcUa_Good);
  EXPECT_EQ(LastCalled(), "MAIN.fbAlarm#OnConfirm");
  // One request for the handle and one sum write that gives it back. Both are counted while the
  // device is still connected, so the release cannot stem from its clean-up.
  EXPECT_EQ(Requests(KPWIGRP_SYM_HNDBYNAME).size(), 1u);
  EXPECT_EQ(Requests(KPWIGRP_SUMUP_WRITE).size(), 1u) << "released within the call";
}

}  // namespace
