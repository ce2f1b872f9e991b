// The history manager, the history namespace and the history object in a
// running server: binding of configured variables, sampling, raw reads with
// continuation points, inserts and the methods of the history object.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/core/ky_ua_server.h"
#include "server/history/ha_configuration.h"
#include "server/history/history_manager.h"
#include "server/history/history_nodemanager.h"
#include "server/history/history_object.h"
#include "server/plc/type_namespaces.h"

namespace KyUaNeighbours {
// These two bracket the life of the test server: Prepare runs before the application starts, Close
// after it has stopped.
void InternalSessionPrepare();
void InternalSessionClose();
}  // namespace KyUaNeighbours

namespace {

namespace fs = std::filesystem;

// Must equal the NS attributes in the history configuration written below. Entries are matched by
// this URI, since the index 9 in their node ids is only a placeholder that gets replaced.
const char* kUri = "urn:test:HistoryData";

// Variables to historize: Temp (Double, sampled), Level (Int32), Counter
// (Int32, not writable history), an object Obj.
class DataNodeManager : public NodeManagerBase {
 public:
  DataNodeManager() : NodeManagerBase(UaString(kUri)) {}
  // Built on each call, because the namespace index is known only once the node manager has been
  // added to a server.
  UaNodeId id(const char* name) const { return UaNodeId(UaString(name), getNameSpaceIndex()); }
  UaStatus afterStartUp() override {
    for (const char* name : {"Temp", "Level", "Counter", "Spare"}) {
      // Every variable starts with the value 0, which the sampling test later uses to recognise a
      // starting value that should not have been stored.
      auto* v = new OpcUa::BaseDataVariableType(id(name), UaString(name), getNameSpaceIndex(),
                                                UaVariant(OpcUa_Int32(0)), OpcUa_AccessLevels_CurrentReadOrWrite, this);
      v->setDataType(UaNodeId(std::string(name) == "Temp" ? OpcUaId_Double : OpcUaId_Int32, 0));
      addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), v, UaNodeId(OpcUaId_Organizes, 0));
    }
    // A node that is not a variable. One configuration entry and one AddNodeToHistorize call name
    // it to show that it is not accepted.
    auto* o = new OpcUa::BaseObjectType(id("Obj"), UaString("Obj"), getNameSpaceIndex(), this);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), o, UaNodeId(OpcUaId_Organizes, 0));
    return OpcUa_Good;
  }
};

// The configuration namespace's stand-in: holds the history object.
class ConfigNodeManager : public NodeManagerBase {
 public:
  ConfigNodeManager() : NodeManagerBase(UaString("urn:test:Config")) {}
};

// One server for the whole process, started by the first Get(). The tests share its state and some
// rely on what earlier ones left behind, so they have to run in the order in which they are
// declared.
class HistoryServer {
 public:
  static HistoryServer& Get() {
    // Never deleted: Stop() takes the server down explicitly, so nothing depends on the order in
    // which statics are destroyed.
    static HistoryServer* instance = new HistoryServer;
    s_started = true;
    return *instance;
  }
  // Test programs that ran no server test start none to stop it.
  static void StopIfStarted() {
    if (s_started) Get().Stop();
  }
  static inline bool s_started = false;

  ServerManager* sm() const { return m_server->GetApplication()->getServerManager(); }
  DataNodeManager* data() const { return m_data; }
  CKyUaHistoryNodeManager* history() const { return m_history; }
  // Reads the pointer directly, because GetInstance() takes a reference that each caller would
  // have to give back with ReleaseInstance().
  CKyUaHistoryManager* manager() const { return CKyUaHistoryManager::s_pInstance; }
  CKyUaHistoryObject* object() const { return m_object; }
  std::string configFile() const { return (m_dir / "QvUaHaConfig.xml").string(); }
  // Null when the name is unknown or the node is not a variable. The pointer comes from findNode
  // and is not released by callers, unlike the nodes that other code here gets from getNode.
  UaVariable* variable(const char* name) const {
    UaNode* n = m_data->findNode(m_data->id(name));
    return dynamic_cast<UaVariable*>(n);
  }

  // Undoes the constructor. The order counts: the history object and its children go while
  // m_config is still in a running server, and the history node manager is told before the
  // application stops. A second call returns at once, since m_server is null by then.
  void Stop() {
    if (!m_server) return;
    if (m_object) {
      m_object->deleteAllChildren(m_config);
      // Gives back the extra reference taken in the constructor, which kept m_object valid until
      // this point.
      m_object->releaseReference();
    }
    m_history->OnBeforeServerStop();
    m_server->GetApplication()->stop(0, UaLocalizedText());
    KyUaNeighbours::InternalSessionClose();
    TypeNamespaceList::Clear();
    // The counterpart of CreateInstance in the constructor.
    CKyUaHistoryManager::ReleaseInstance();
    m_server->Release();
    m_server = nullptr;
    std::error_code ignored;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not disturb the end of the run.
    fs::remove_all(m_dir, ignored);
  }

 private:
  HistoryServer() {
    // The process id keeps parallel runs apart. It also separates the death test, whose child
    // process starts a server of its own.
    m_dir = fs::temp_directory_path() / ("qvha_server_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    std::string file = (m_dir / "QvUaServerConfig.xml").string();
    std::ofstream(file) << R"(<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig><UaServerConfig>
  <ServerUri>urn:[NodeName]:HistoryTestServer</ServerUri><ServerName>HistoryTestServer</ServerName>
  <UaEndpoint><Url>opc.tcp://localhost:0</Url><SecuritySetting>
    <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
    <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>
</UaServerConfig></OpcServerConfig>)";
    // Adapter 3 is of a kind that is not built; adapter 1 twice: the second is dropped.
    std::ofstream(configFile()) << R"(<?xml version="1.0"?>
<HistoryConfig><HistoryController>
  <HistoryAdapter Type="Volatile" Id="1"/>
  <HistoryAdapter Type="Volatile" Id="1"/>
  <HistoryAdapter Type="SQL" Id="3"/>
  <HistoryAdapter Type="Volatile" Id="2"/>
</HistoryController><HistoryNodes>
  <HistoryNode SamplingRate="50" MaxSamples="100" AdapterId="1" NS="urn:test:HistoryData" NodeId="ns=9;s=Temp"/>
  <HistoryNode SamplingRate="0" MaxSamples="30000" AdapterId="2" NS="urn:test:HistoryData" NodeId="ns=9;s=Level" HistoryWriteable="true"/>
  <HistoryNode SamplingRate="0" MaxSamples="0" AdapterId="2" NS="urn:test:HistoryData" NodeId="ns=9;s=Counter"/>
  <HistoryNode SamplingRate="0" MaxSamples="0" AdapterId="3" NS="urn:test:HistoryData" NodeId="ns=9;s=Spare"/>
  <HistoryNode SamplingRate="0" MaxSamples="0" AdapterId="1" NS="urn:test:HistoryData" NodeId="ns=9;s=Obj"/>
  <HistoryNode SamplingRate="0" MaxSamples="0" AdapterId="1" NS="urn:test:Unknown" NodeId="ns=9;s=Temp"/>
</HistoryNodes></HistoryConfig>)";
    // The file has to be read before the history manager is created from it. Besides the three
    // usable entries it holds one for an adapter that does not exist (Spare), one for an object
    // (Obj) and one with an unknown namespace. The server must come up in spite of them.
    CKyUaHaConfiguration& config = CKyUaHaConfiguration::GetInstance();
    config.SetFilePath(configFile());
    EXPECT_EQ(config.ReadConfig(), 0);

    KyUaNeighbours::InternalSessionPrepare();
    m_server = new CKyUaServer;
    // This reference is the one that Release() in Stop() gives back.
    m_server->AddRef();
    auto* application = new OpcServer;
    application->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(m_dir.c_str()),
                                                     UaString(m_dir.c_str()), UaString(m_dir.c_str())));
    m_server->SetApplication(application);
    EXPECT_TRUE(application->start().isGood());
    // The data namespace comes first, so the configured URI and its variables exist by the time
    // the history parts look for them.
    m_data = new DataNodeManager;
    EXPECT_TRUE(application->addNodeManager(m_data).isGood());
    EXPECT_NE(CKyUaHistoryManager::CreateInstance(&config), nullptr);
    m_history = new CKyUaHistoryNodeManager(nullptr);
    EXPECT_TRUE(application->addNodeManager(m_history).isGood());
    auto* configNm = new ConfigNodeManager;
    EXPECT_TRUE(application->addNodeManager(configNm).isGood());
    m_config = configNm;
    CKyUaHistoryManager* manager = CKyUaHistoryManager::GetInstance();
    // Only the reference just taken by GetInstance() is returned. The one from CreateInstance
    // stays until Stop() and keeps the object's plain pointer valid.
    CKyUaHistoryManager::ReleaseInstance();  // the object keeps the pointer without a reference
    // The number 16777984 reappears as the prefix of the string ids of the object's children, such
    // as 16777984.Adapter[1], which AddRemoveAndCommit looks up.
    m_object = new CKyUaHistoryObject(UaString("HistoricalAccess"), UaNodeId(16777984, configNm->getNameSpaceIndex()),
                                      m_history, manager, configNm);
    EXPECT_TRUE(
        configNm->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), m_object, UaNodeId(OpcUaId_Organizes, 0))
            .isGood());
    // The node manager owns the node. This second reference lets Stop() still use m_object after
    // its children have been deleted.
    m_object->addReference();
    // Comes last, when the data nodes and the history object are both in place.
    m_history->OnStartupComplete();
  }

  fs::path m_dir;
  CKyUaServer* m_server = nullptr;
  DataNodeManager* m_data = nullptr;
  CKyUaHistoryNodeManager* m_history = nullptr;
  NodeManagerConfig* m_config = nullptr;
  CKyUaHistoryObject* m_object = nullptr;
};

// gtest calls this TearDown once after all tests, which makes it the place to stop a server that
// outlives each single test.
class Environment : public ::testing::Environment {
 public:
  void TearDown() override { HistoryServer::StopIfStarted(); }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The caller owns the returned handle and ends it with releaseReference(). The manager is filled
// in here because the tests call it directly, without the server's own service handling.
HistoryVariableHandle* handleFor(UaVariable* v) {
  auto* h = new HistoryVariableHandle;
  h->m_nodeId = v->nodeId();
  h->setNode(v);
  h->m_pHistoryManager = HistoryServer::Get().manager();
  return h;
}

// Reads raw values in pages of perCall; the sizes of the pages.
std::vector<OpcUa_UInt32> readPages(UaVariable* v, OpcUa_UInt32 perCall, std::vector<double>* values = nullptr,
                                    UaStatus* firstStatus = nullptr) {
  HistoryVariableHandle* h = handleFor(v);
  HistoryReadCPUserDataBase* cp = nullptr;
  std::vector<OpcUa_UInt32> pages;
  ServiceContext ctx;
  // From 1 to the largest Int64, so the range covers every stored value.
  OpcUa_DateTime start = OpcUa_DateTime_FromInt64(1), end = OpcUa_DateTime_FromInt64(0x7FFFFFFFFFFFFFFF);
  // readRaw gets the continuation point by reference: null on the first call, set while values
  // remain, null again after the last page. That ends the loop.
  do {
    UaDataValues out;
    UaStatus s = HistoryServer::Get().manager()->readRaw(ctx, h, cp, OpcUa_TimestampsToReturn_Both, perCall, start, end,
                                                         OpcUa_False, nullptr, out);
    // pages is empty only until the first successful call, so this keeps the status of the first
    // read and not that of a later page.
    if (firstStatus && pages.empty()) *firstStatus = s;
    if (s.isBad()) break;
    pages.push_back(out.length());
    // The conversion to double is skipped when the caller wants only the page sizes. Values are
    // appended, so callers who read repeatedly clear their vector first.
    for (OpcUa_UInt32 i = 0; values && i < out.length(); ++i) {
      UaVariant var(out[i].Value);
      OpcUa_Double d = 0;
      var.toDouble(d);
      values->push_back(d);
    }
  } while (cp);
  h->releaseReference();
  return pages;
}

UaStatus insert(UaVariable* v, const std::vector<OpcUa_Int32>& values, UaStatusCodeArray& results,
                OpcUa_PerformUpdateType type = OpcUa_PerformUpdateType_Insert) {
  UaDataValues in;
  in.create(static_cast<OpcUa_UInt32>(values.size()));
  // Source times run 1000, 1001 and so on, far from the present, so a read that selects by the
  // current time finds these values only by their stored time.
  for (std::size_t i = 0; i < values.size(); ++i)
    UaDataValue(UaVariant(values[i]), 0, UaDateTime::fromInt64(1000 + static_cast<OpcUa_Int64>(i)), UaDateTime())
        .copyTo(&in[static_cast<OpcUa_UInt32>(i)]);
  HistoryVariableHandle* h = handleFor(v);
  UaDiagnosticInfos diagnostics;
  UaStatus s =
      HistoryServer::Get().manager()->updateData(ServiceContext(), h, type, OpcUa_False, in, results, diagnostics);
  h->releaseReference();
  return s;
}

// Has to run before AddRemoveAndCommit, which takes Spare out of the history and clears its
// historizing flag.
TEST(HistoryServerTest, ConfiguredVariablesAreBound) {
  HistoryServer& server = HistoryServer::Get();
  ASSERT_NE(server.manager(), nullptr);
  EXPECT_NE(server.manager()->Adapter(1), nullptr);
  EXPECT_NE(server.manager()->Adapter(2), nullptr);
  EXPECT_EQ(server.manager()->Adapter(3), nullptr);  // kind SQL is not built
  // Spare is in this list although its adapter is missing: the attributes and the history manager
  // are set for all four variables. Only the registration with an adapter fails, which the
  // IsHistorized and read checks below show.
  for (const char* name : {"Temp", "Level", "Counter", "Spare"}) {
    UaVariable* v = server.variable(name);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->historizing()) << name;
    EXPECT_TRUE(v->accessLevel() & OpcUa_AccessLevels_HistoryRead) << name;
    EXPECT_EQ(server.data()->getHistoryManager(v), server.manager()) << name;
  }
  EXPECT_TRUE(server.variable("Level")->accessLevel() & OpcUa_AccessLevels_HistoryWrite);
  // Only the entry for Level carries HistoryWriteable="true"; Counter leaves the attribute out and
  // so must not be writable.
  EXPECT_FALSE(server.variable("Counter")->accessLevel() & OpcUa_AccessLevels_HistoryWrite);
  EXPECT_TRUE(server.manager()->IsHistorized(server.data()->id("Temp")));
  EXPECT_FALSE(server.manager()->IsHistorized(server.data()->id("Spare")));  // its adapter does not exist
  UaStatus s;
  readPages(server.variable("Spare"), 0, nullptr, &s);
  EXPECT_EQ(s.statusCode(), OpcUa_BadNodeIdUnknown);
  // The configured namespace index was replaced by the current one.
  EXPECT_EQ(CKyUaHaConfiguration::GetInstance().GetNodeConfig(0)->NodeId.namespaceIndex(),
            server.data()->getNameSpaceIndex());
  // The folder organizes the historized variables.
  UaFolder* folder = server.history()->HistoryFolder();
  ASSERT_NE(folder, nullptr);
  // The four are Temp, Level, Counter and Spare. Obj lies in the same namespace and would make it
  // five if it had been taken in.
  int organized = 0;
  for (const UaReference& r : folder->forwardReferences())
    if (r.targetNodeId().namespaceIndex() == server.data()->getNameSpaceIndex()) ++organized;
  EXPECT_EQ(organized, 4);
}

TEST(HistoryServerTest, SampledValuesAfterTheFirstAreStored) {
  HistoryServer& server = HistoryServer::Get();
  auto* temp = dynamic_cast<UaVariableCache*>(server.variable("Temp"));
  ASSERT_NE(temp, nullptr);
  std::vector<double> values;
  // The value is set again only after the previous one has shown up in the history. Sampling looks
  // at intervals, so two quick changes could leave only the second one stored.
  for (int i = 1; i <= 5; ++i) {
    temp->setValue(nullptr, UaDataValue(UaVariant(OpcUa_Double(i)), 0, UaDateTime::now(), UaDateTime::now()),
                   OpcUa_False);
    // Each value is sampled and stored before the next one is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      // readPages appends, so without this the result of each poll would pile up on the one
      // before.
      values.clear();
      readPages(temp, 0, &values);
      // An exact comparison works because small whole numbers have exact doubles.
      if (!values.empty() && values.back() == i) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(values.empty()) << i;
    // Reports a value that did not arrive within 30 seconds, when the loop ended through its
    // deadline.
    ASSERT_EQ(values.back(), i);
  }
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 5.0);
  EXPECT_NE(values.front(), 0.0);  // the value at monitoring start was not stored
}

// Counts exact totals, so Level must be empty when this starts. The tests before it store nothing
// there.
TEST(HistoryServerTest, RawReadsComeInPagesOfAtMost10000) {
  HistoryServer& server = HistoryServer::Get();
  UaVariable* level = server.variable("Level");
  // 25000 stays under the limit of 30000 configured for Level, so no value is dropped.
  std::vector<OpcUa_Int32> many(25000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<OpcUa_Int32>(i);
  UaStatusCodeArray results;
  ASSERT_TRUE(insert(level, many, results).isGood());
  ASSERT_EQ(results.length(), 25000u);
  EXPECT_EQ(results[0], OpcUa_Good);
  // A limit of 0 leaves the page size to the server, and 12000 is cut down to 10000 as well. A
  // smaller request is honoured: 9000 + 9000 + 7000 = 25000.
  EXPECT_EQ(readPages(level, 0), (std::vector<OpcUa_UInt32>{10000, 10000, 5000}));
  EXPECT_EQ(readPages(level, 12000), (std::vector<OpcUa_UInt32>{10000, 10000, 5000}));
  EXPECT_EQ(readPages(level, 9000), (std::vector<OpcUa_UInt32>{9000, 9000, 7000}));
}

TEST(HistoryServerTest, UpdateChecks) {
  HistoryServer& server = HistoryServer::Get();
  UaStatusCodeArray results;
  // Level is writable and registered, so only the kind of update can cause this refusal.
  EXPECT_EQ(insert(server.variable("Level"), {1}, results, OpcUa_PerformUpdateType_Replace).statusCode(),
            OpcUa_BadNotSupported);
  // Counter differs from Level only in lacking write permission, which has its own status.
  EXPECT_EQ(insert(server.variable("Counter"), {1}, results).statusCode(), OpcUa_BadNotWritable);
  // Spare has no adapter and no write permission either; the answer shows that the missing
  // registration is reported first.
  EXPECT_EQ(insert(server.variable("Spare"), {1}, results).statusCode(), OpcUa_BadNodeIdUnknown);
  EXPECT_EQ(insert(server.variable("Level"), {}, results).statusCode(), OpcUa_BadInvalidArgument);
  UaDataValues none;
  UaDiagnosticInfos d;
  EXPECT_EQ(server.manager()
                ->updateData(ServiceContext(), nullptr, OpcUa_PerformUpdateType_Insert, OpcUa_False, none, results, d)
                .statusCode(),
            OpcUa_BadInvalidArgument);
}

// A read given only its start goes forward from it; one given only its end
// goes back in time from the end, newest first; both over continuation points.
TEST(HistoryServerTest, AReadWithOneTimeGoesFromThatTime) {
  HistoryServer& server = HistoryServer::Get();
  UaVariable* level = server.variable("Level");
  const OpcUa_DateTime before = OpcUa_DateTime_UtcNow();
  // The pauses on both sides put the stored times of 7, 8 and 9 strictly between before and after.
  // They also keep the 25000 older values of Level out of reads that start at before.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  UaStatusCodeArray results;
  ASSERT_TRUE(insert(level, {7, 8, 9}, results).isGood());
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const OpcUa_DateTime after = OpcUa_DateTime_UtcNow();
  OpcUa_DateTime none;
  // An initialised time stands for one that the client did not give.
  OpcUa_DateTime_Initialize(&none);
  struct Case {
    const char* what;
    OpcUa_DateTime start, end;
    OpcUa_UInt32 perCall;
    std::vector<std::vector<double>> pages;  // the first pages read
  };
  // Values 7, 8 and 9 are read in pages of perCall: from the start, 2 per call give {7, 8} and
  // {9}. The read with only an end goes on into the older values of Level after 9, 8, 7, so only
  // its first page is compared.
  const Case cases[] = {
      {"start only", before, none, 2, {{7, 8}, {9}}},
      {"end only", none, after, 3, {{9, 8, 7}}},
      {"end before start", after, before, 2, {{9, 8}, {7}}},
  };
  for (const Case& c : cases) {
    HistoryVariableHandle* h = handleFor(level);
    HistoryReadCPUserDataBase* cp = nullptr;
    std::vector<std::vector<double>> pages;
    for (std::size_t page = 0; page < c.pages.size(); ++page) {
      // Each page is requested with the case's own times; the position within the range comes from
      // cp alone.
      OpcUa_DateTime start = c.start, end = c.end;
      UaDataValues out;
      ASSERT_TRUE(server.manager()
                      ->readRaw(ServiceContext(), h, cp, OpcUa_TimestampsToReturn_Both, c.perCall, start, end,
                                OpcUa_False, nullptr, out)
                      .isGood())
          << c.what;
      std::vector<double> values;
      for (OpcUa_UInt32 i = 0; i < out.length(); ++i) {
        OpcUa_Double d = 0;
        UaVariant(out[i].Value).toDouble(d);
        values.push_back(d);
      }
      pages.push_back(values);
      // Stops when nothing is left. If that happens too early, pages is shorter than expected and
      // the comparison below fails.
      if (!cp) break;
    }
    // The "end only" case stops with values remaining, so its continuation point is still open and
    // has to be freed here. In the other cases cp is null, and the delete does nothing.
    delete cp;
    h->releaseReference();
    EXPECT_EQ(pages, c.pages) << c.what;
  }
}

// ---------------------------------------------------------------- history object
struct Call {
  UaStatus status;
  UaVariantArray out;
  UaStatusCodeArray results;
};

Call call(const char* method, const std::vector<UaVariant>& args) {
  HistoryServer& server = HistoryServer::Get();
  CKyUaHistoryObject* object = server.object();
  UaMethod* m = nullptr;
  // The method is found by its browse name among the object's references, so the tests need not
  // know its node id. The node class check is what makes the static_cast valid.
  for (const UaReference& r : object->forwardReferences()) {
    UaNode* n = server.sm()->getNodeManagerRoot()->findNode(r.targetNodeId());
    if (n && n->nodeClass() == OpcUa_NodeClass_Method && n->browseName().toString() == UaString(method))
      m = static_cast<UaMethod*>(n);
  }
  Call c;
  EXPECT_NE(m, nullptr) << method;
  // EXPECT lets the function go on, so a missing method has to be caught here before it is used.
  if (!m) return c;
  auto* handle = new MethodHandleUaNode;
  handle->setUaNodes(object, m);
  UaVariantArray in;
  in.create(static_cast<OpcUa_UInt32>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) args[i].copyTo(&in[static_cast<OpcUa_UInt32>(i)]);
  UaDiagnosticInfos d;
  // The object is called directly, without a client or a session, so status, outputs and argument
  // results arrive just as the object sets them.
  c.status = object->call(ServiceContext(), handle, in, c.out, c.results, d);
  handle->releaseReference();
  return c;
}

UaVariant nodeArg(const UaNodeId& id) { return UaVariant(id); }

TEST(HistoryServerTest, AddNodeToHistorizeChecksItsArguments) {
  HistoryServer& server = HistoryServer::Get();
  UaNodeId spare = server.data()->id("Spare");
  // Valid arguments in the order the method takes them: the node first, then the adapter id. The
  // cases below copy this list and change one thing each.
  std::vector<UaVariant> good = {nodeArg(spare), UaVariant(OpcUa_UInt32(1)), UaVariant(OpcUa_UInt32(0)),
                                 UaVariant(OpcUa_UInt32(10)), UaVariant(true)};
  EXPECT_EQ(call("AddNodeToHistorize", {good.begin(), good.begin() + 4}).status.statusCode(),
            OpcUa_BadArgumentsMissing);
  std::vector<UaVariant> six = good;
  six.push_back(UaVariant(true));
  // Too many arguments give the same status as too few.
  EXPECT_EQ(call("AddNodeToHistorize", six).status.statusCode(), OpcUa_BadArgumentsMissing);
  std::vector<UaVariant> wrong = good;
  // The number is still 1 but signed: the type must match exactly and is not converted.
  wrong[1] = UaVariant(OpcUa_Int32(1));
  Call c = call("AddNodeToHistorize", wrong);
  EXPECT_EQ(c.status.statusCode(), OpcUa_BadInvalidArgument);
  ASSERT_EQ(c.results.length(), 5u);
  EXPECT_EQ(c.results[1], OpcUa_BadTypeMismatch);
  EXPECT_EQ(c.results[0], OpcUa_Good);
  // A wrong type ends the call before any output is made. A well-typed but unusable node, as in
  // the next case, does return one output.
  EXPECT_EQ(c.out.length(), 0u);
  std::vector<UaVariant> object = good;
  object[0] = nodeArg(server.data()->id("Obj"));
  c = call("AddNodeToHistorize", object);
  EXPECT_EQ(c.status.statusCode(), OpcUa_BadInvalidArgument);
  ASSERT_EQ(c.out.length(), 1u);
  // The output carries the status code in an Int32, where it is negative; the cast makes it
  // comparable with the unsigned constant.
  EXPECT_EQ(static_cast<OpcUa_UInt32>(c.out[0].Value.Int32), OpcUa_BadInvalidArgument);
  std::vector<UaVariant> noAdapter = good;
  noAdapter[1] = UaVariant(OpcUa_UInt32(77));
  // None of the calls in this test may register Spare, because the next test needs it to be free.
  EXPECT_EQ(call("AddNodeToHistorize", noAdapter).status.statusCode(), OpcUa_Bad);
}

TEST(HistoryServerTest, AddRemoveAndCommit) {
  HistoryServer& server = HistoryServer::Get();
  UaNodeId spare = server.data()->id("Spare");
  // Spare was configured for a missing adapter: registering it now works.
  std::vector<UaVariant> args = {nodeArg(spare), UaVariant(OpcUa_UInt32(1)), UaVariant(OpcUa_UInt32(0)),
                                 UaVariant(OpcUa_UInt32(10)), UaVariant(true)};
  Call c = call("AddNodeToHistorize", args);
  ASSERT_EQ(c.status.statusCode(), OpcUa_Good);
  ASSERT_EQ(c.out.length(), 1u);
  EXPECT_EQ(c.out[0].Value.Int32, 0);
  EXPECT_TRUE(server.manager()->IsHistorized(spare));
  // getNode returns the node with a reference, given back at the end of the test. The adapter is
  // used through this pointer until then.
  UaNode* adapterNode = server.sm()->getNodeManagerRoot()->getNode(
      UaNodeId(UaString("16777984.Adapter[1]"), server.object()->nodeId().namespaceIndex()));
  auto* adapter = dynamic_cast<CKyUaHistoryAdapterObject*>(adapterNode);
  ASSERT_NE(adapter, nullptr);
  // Its Id reads as the UInt32 its DataType says (a client decodes it by that).
  UaNode* idNode = server.sm()->getNodeManagerRoot()->getNode(
      UaNodeId(UaString("16777984.Adapter[1].Id"), server.object()->nodeId().namespaceIndex()));
  ASSERT_NE(idNode, nullptr);
  UaDataValue idValue, idType;
  idNode->getAttributeValue(nullptr, OpcUa_Attributes_Value, nullptr, idValue);
  idNode->getAttributeValue(nullptr, OpcUa_Attributes_DataType, nullptr, idType);
  idNode->releaseReference();
  EXPECT_EQ(idValue.variant().type(), OpcUaType_UInt32);
  UaNodeId idDataType;
  EXPECT_EQ(idType.variant().toNodeId(idDataType), OpcUa_Good);
  EXPECT_EQ(idDataType, UaNodeId(OpcUaType_UInt32, 0));
  // Counts matches instead of only looking for one, so a node listed twice would be noticed. Each
  // comparison adds 0 or 1.
  auto count = [&](const UaNodeId& id) {
    UaNodeIdArray ids = adapter->HistorizedNodes();
    int n = 0;
    for (OpcUa_UInt32 i = 0; i < ids.length(); ++i) n += UaNodeId(ids[i]) == id;
    return n;
  };
  EXPECT_EQ(count(spare), 1);
  // Temp was bound to adapter 1 by the configuration, so nodes added at run time and configured
  // ones share one list.
  EXPECT_EQ(count(server.data()->id("Temp")), 1);
  EXPECT_EQ(call("AddNodeToHistorize", args).status.statusCode(), OpcUa_Bad);  // already historized
  EXPECT_EQ(count(spare), 1);

  UaStatusCodeArray results;
  // The same insert was answered with BadNodeIdUnknown in UpdateChecks. It works now because Spare
  // has an adapter and was added as writable.
  ASSERT_TRUE(insert(server.variable("Spare"), {5, 6}, results).isGood());
  EXPECT_EQ(results.length(), 2u);

  // Counted while both entries for Spare exist, the configured one and the one just added.
  std::size_t entries = CKyUaHaConfiguration::GetInstance().NodeCount();
  c = call("RemoveNodeFromHistorize", {nodeArg(spare)});
  EXPECT_EQ(c.status.statusCode(), OpcUa_Good);
  EXPECT_EQ(count(spare), 0);
  EXPECT_FALSE(server.variable("Spare")->historizing());
  // Removal clears the historizing flag but leaves the HistoryRead bit in the access level.
  EXPECT_TRUE(server.variable("Spare")->accessLevel() & OpcUa_AccessLevels_HistoryRead);
  EXPECT_EQ(CKyUaHaConfiguration::GetInstance().NodeCount(),
            entries - 2);  // the configured and the added entry
  EXPECT_EQ(call("RemoveNodeFromHistorize", {nodeArg(spare)}).status.statusCode(), OpcUa_Bad);
  EXPECT_EQ(call("RemoveNodeFromHistorize", {UaVariant(OpcUa_UInt32(1))}).status.statusCode(),
            OpcUa_BadInvalidArgument);
  adapterNode->releaseReference();

  // With the file gone, its existence afterwards proves that CommitConfig wrote it. The changes to
  // Spare above give it something to write.
  fs::remove(server.configFile());
  EXPECT_EQ(call("CommitConfig", {}).status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(fs::exists(server.configFile()));
}

// CommitConfig with room for 64 bytes per file, as on a nearly full disk:
// 0 when it answers Bad and leaves the configuration file as it was.
int CommitOnAFullDisk() {
  // Get() comes before the file size limit is set, because starting the server writes
  // configuration files longer than 64 bytes.
  HistoryServer& server = HistoryServer::Get();
  const auto read = [&] {
    std::ifstream in(server.configFile(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // A missing file would read as an empty string both times and look unchanged, which is why the
  // result also requires before to be non-empty.
  const std::string before = read();
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  // Soft and hard limit are both 64, so an unprivileged process cannot raise it again.
  const rlimit limit{64, 64};
  setrlimit(RLIMIT_FSIZE, &limit);
  // A change to write (a commit with nothing changed writes nothing).
  CKyUaHaConfiguration::GetInstance().AddNodeConfig(UaNodeId(OpcUaId_Server_ServerStatus_CurrentTime, 0), 1, 1000, 10,
                                                    false);
  const OpcUa_StatusCode status = call("CommitConfig", {}).status.statusCode();
  const std::string after = read();
  // The parent process sees only the exit code, so the reason for a failure is printed here.
  std::fprintf(stderr, "status %08x, file %s\n", status, after == before ? "kept" : "changed");
  return status == OpcUa_Bad && after == before && !before.empty() ? 0 : 1;
}

TEST(HistoryServerDeathTest, CommitConfigOnAFullDiskFailsAndKeepsTheFile) {
  // The file size limit holds for the whole process: a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style gtest starts the program anew for this test and does not fork a
  // process with running server threads. _exit carries the result out as the exit code, without
  // static destructors or the environment's TearDown.
  EXPECT_EXIT(_exit(CommitOnAFullDisk()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
