// The PubSub bridge against the simulated runtime's PubSub driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "runtime/sim/simulator.h"
#include "server/core/ky_ua_pubsub_rt_manager.h"

namespace {
namespace pubsub_bridge_test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvpubsub-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

template <class T>
T* NewArray(const OpcUa_EncodeableType* type, int n) {
  auto* p = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n * sizeof(T))));
  for (int i = 0; i < n; ++i) OpcUa_EncodeableObject_Initialize(type, &p[i]);
  return p;
}

// A connection with one writer group in security group "SG1", whose first
// key service is "urn:sks" at "opc.tcp://sks:4840"; the group's key lifetime
// is `lifetime` ms. The connection's address names `host`.
UaPubSubConfiguration2DataType Config(const char* host, double lifetime) {
  UaPubSubConfiguration2DataType v;
  OpcUa_PubSubConfiguration2DataType* d = v.data();
  d->Enabled = OpcUa_True;
  d->NoOfConnections = 1;
  d->Connections = NewArray<OpcUa_PubSubConnectionDataType>(&OpcUa_PubSubConnectionDataType_EncodeableType, 1);
  OpcUa_PubSubConnectionDataType& c = d->Connections[0];
  OpcUa_String_AttachCopy(&c.Name, "Conn1");
  OpcUa_Void* address = nullptr;
  OpcUa_ExtensionObject_CreateFromType(&c.Address, &OpcUa_NetworkAddressUrlDataType_EncodeableType, &address);
  OpcUa_String_AttachCopy(&static_cast<OpcUa_NetworkAddressUrlDataType*>(address)->Url,
                          (std::string("opc.udp://") + host + ":4840").c_str());
  c.NoOfWriterGroups = 2;
  c.WriterGroups = NewArray<OpcUa_WriterGroupDataType>(&OpcUa_WriterGroupDataType_EncodeableType, 2);
  for (int i = 0; i < 2; ++i) {
    OpcUa_WriterGroupDataType& g = c.WriterGroups[i];
    OpcUa_String_AttachCopy(&g.Name, i == 0 ? "WG1" : "WG2");
    OpcUa_String_AttachCopy(&g.SecurityGroupId, "SG1");
    g.NoOfSecurityKeyServices = 1;
    g.SecurityKeyServices = NewArray<OpcUa_EndpointDescription>(&OpcUa_EndpointDescription_EncodeableType, 1);
    OpcUa_String_AttachCopy(&g.SecurityKeyServices[0].Server.ApplicationUri, i == 0 ? "urn:sks" : "urn:other");
    g.SecurityKeyServices[0].Server.NoOfDiscoveryUrls = 1;
    g.SecurityKeyServices[0].Server.DiscoveryUrls =
        static_cast<OpcUa_String*>(OpcUa_BuiltIn_AllocArray(OpcUaType_String, 1));
    OpcUa_String_AttachCopy(&g.SecurityKeyServices[0].Server.DiscoveryUrls[0], "opc.tcp://sks:4840");
  }
  d->NoOfSecurityGroups = 1;
  d->SecurityGroups = NewArray<OpcUa_SecurityGroupDataType>(&OpcUa_SecurityGroupDataType_EncodeableType, 1);
  OpcUa_String_AttachCopy(&d->SecurityGroups[0].SecurityGroupId, "SG1");
  d->SecurityGroups[0].KeyLifetime = lifetime;
  return v;
}

qvrt::proto::Bytes Saved(const UaPubSubConfiguration2DataType& data) {
  auto* c = new PubSubBase::PubSubConfiguration;
  c->loadConfiguration(UaStringArray(), data, false);
  UaByteString bytes;
  c->saveConfiguration(bytes);
  c->releaseReference();
  return qvrt::proto::Bytes(bytes.data(), bytes.data() + bytes.length());
}

class PubSubBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { CKyUaPubSubRtManager::SetSleepScaleForTesting(0.01); }
  void TearDown() override {
    bridge_.reset();
    if (sim_) sim_->Stop();
    ::unsetenv("QV_VRL_ROUTER");
    CKyUaPubSubRtManager::SetSleepScaleForTesting(1.0);
  }
  void Start(const std::string& pubsub) {
    StartRuntime(pubsub, "172.16.17.18.1.1");
    PubSubSettings settings;
    bridge_ = std::make_unique<CKyUaPubSubRtManager>("", settings);
  }
  // The runtime (router, system service, driver) on the same socket.
  void StartRuntime(const std::string& pubsub, const std::string& netId) {
    std::string json = R"({"router": {"netId": ")" + netId + "\"}" +
                       (pubsub.empty() ? std::string() : ", \"pubsub\": " + pubsub) + "}";
    std::string why;
    auto cfg = qvrt::sim::ParseConfig(json, "test.json", &why);
    ASSERT_TRUE(cfg) << why;
    qvrt::sim::SimOptions opts;
    opts.unixPath = dir_.path() + "/router.sock";
    opts.serverCalls = false;
    sim_ = qvrt::sim::Simulator::Start(*cfg, opts, &why);
    ASSERT_TRUE(sim_) << why;
    ::setenv("QV_VRL_ROUTER", ("unix:" + opts.unixPath).c_str(), 1);
  }
  PubSubManager* manager() { return bridge_->GetPubSubManager(); }

  TempDir dir_;
  std::unique_ptr<qvrt::sim::Simulator> sim_;
  std::unique_ptr<CKyUaPubSubRtManager> bridge_;
};

TEST_F(PubSubBridgeTest, DriverConfigurationIsLoadedAtStartUp) {
  Start(R"({"mode": 1, "namespaces": ["http://opcfoundation.org/UA/", "urn:plc"]})");
  ASSERT_TRUE(sim_->SetPubSubConfiguration(Saved(Config("127.0.0.1", 60000)), nullptr));
  ASSERT_TRUE(manager()->startUpPubSub(nullptr).isGood());

  EXPECT_EQ(bridge_->DriverObjectId(), 0x03130101u);
  EXPECT_EQ(bridge_->DriverConfigMode(), 1);
  EXPECT_EQ(bridge_->DriverNamespaces().length(), 2u);
  qvrt::sim::PubSubDriverState s = sim_->PubSubDriver();
  EXPECT_EQ(s.prepareCommands, 1u);
  EXPECT_EQ(s.commitCommands, 1u);
  // The platform now runs the driver's configuration.
  auto* current = new PubSubBase::PubSubConfiguration;
  ASSERT_TRUE(manager()->getPubSubConfig(current).isGood());
  UaPubSubConfiguration2DataType expected = Config("127.0.0.1", 60000);
  EXPECT_EQ(OpcUa_PubSubConfiguration2DataType_Compare(current->pPubSubConfigurationData(), expected.data()), 0);
  current->releaseReference();
  // A second start does nothing.
  manager()->shutDownPubSub();
  bridge_->startUpPubSub();
  EXPECT_EQ(sim_->PubSubDriver().prepareCommands, 1u);
}

TEST_F(PubSubBridgeTest, ChangedConfigurationGoesToTheDriverAndKeysFollow) {
  Start(R"({"mode": 1})");
  ASSERT_TRUE(manager()->startUpPubSub(nullptr).isGood());

  auto* changed = new PubSubBase::PubSubConfiguration;
  ASSERT_TRUE(changed->loadConfiguration(UaStringArray(), Config("localhost", 30000), false).isGood());
  ASSERT_TRUE(manager()->changePubSubConfig(changed).isGood());
  qvrt::sim::PubSubDriverState s = sim_->PubSubDriver();
  EXPECT_EQ(s.configurationWrites, 1u);
  EXPECT_EQ(s.configuration, Saved(Config("localhost", 30000)));
  // One record for the group named twice, from the first writer group.
  ASSERT_EQ(bridge_->SecurityGroups().size(), 1u);
  EXPECT_EQ(bridge_->SecurityGroups()[0]->applicationUri, UaString("urn:sks"));
  EXPECT_EQ(bridge_->SecurityGroups()[0]->discoveryUrl, UaString("opc.tcp://sks:4840"));
  EXPECT_EQ(bridge_->SecurityGroups()[0]->keyLifetime, 30000u);

  // Keys of the group reach the driver: two of three, time rounded.
  UaByteStringArray keys;
  keys.create(3);
  for (OpcUa_UInt32 i = 0; i < 3; ++i) {
    OpcUa_Byte b[2] = {static_cast<OpcUa_Byte>(i), static_cast<OpcUa_Byte>(i)};
    UaByteString(2, b).copyTo(&keys[i]);
  }
  ASSERT_TRUE(manager()->keystore()->setSecurityKeys("SG1", "pol", 9, keys, 1500.5, 45000).isGood());
  s = sim_->PubSubDriver();
  ASSERT_EQ(s.keyMessages.size(), 1u);
  EXPECT_EQ(s.keyMessages[0].securityGroupId, "SG1");
  EXPECT_EQ(s.keyMessages[0].tokenId, 9u);
  EXPECT_EQ(s.keyMessages[0].timeToNextKeyMs, 1501u);
  EXPECT_EQ(s.keyMessages[0].keyLifetimeMs, 45000u);  // from the group information update
  EXPECT_EQ(s.keyMessages[0].keys.size(), 2u);
  // Keys without content send nothing.
  manager()->keystore()->setSecurityKeys("SG1", "pol", 10, UaByteStringArray(), 1000, 45000);
  EXPECT_EQ(sim_->PubSubDriver().keyMessages.size(), 1u);
  changed->releaseReference();
}

TEST_F(PubSubBridgeTest, DriverOfItsOwnKeepsItsConfiguration) {
  Start(R"({"mode": 0})");
  ASSERT_TRUE(sim_->SetPubSubConfiguration(Saved(Config("127.0.0.1", 60000)), nullptr));
  ASSERT_TRUE(manager()->startUpPubSub(nullptr).isGood());
  EXPECT_EQ(sim_->PubSubDriver().prepareCommands, 0u);
  ASSERT_EQ(bridge_->SecurityGroups().size(), 1u);  // from the driver's configuration
  EXPECT_EQ(bridge_->SecurityGroups()[0]->keyLifetime, 60000u);

  auto* changed = new PubSubBase::PubSubConfiguration;
  ASSERT_TRUE(changed->loadConfiguration(UaStringArray(), Config("localhost", 1000), false).isGood());
  manager()->changePubSubConfig(changed);
  EXPECT_EQ(sim_->PubSubDriver().configurationWrites, 0u);
  changed->releaseReference();
}

// The runtime restarts under a started bridge, on the same address or on
// another one whose driver object has another id, or gets its driver only
// then. The first configuration and the first keys after the restart reach
// the driver that runs now.
TEST_F(PubSubBridgeTest, ARestartedRuntimesDriverGetsConfigurationsAndKeys) {
  struct Case {
    const char* before;  // the driver before the restart
    const char* netId;
    uint32_t objectId;
  };
  for (const Case& c :
       {Case{R"({"mode": 1})", "172.16.17.18.1.1", 0x03130101u},
        Case{R"({"mode": 1})", "172.16.17.19.1.1", 0x03130102u}, Case{"", "172.16.17.18.1.1", 0x03130103u}}) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.netId);
    Start(c.before);
    ASSERT_TRUE(manager()->startUpPubSub(nullptr).isGood());
    sim_->Stop();
    StartRuntime(R"({"mode": 1, "objectId": )" + std::to_string(c.objectId) + "}", c.netId);

    auto* changed = new PubSubBase::PubSubConfiguration;
    ASSERT_TRUE(changed->loadConfiguration(UaStringArray(), Config("localhost", 30000), false).isGood());
    manager()->changePubSubConfig(changed);
    changed->releaseReference();
    EXPECT_EQ(sim_->PubSubDriver().configurationWrites, 1u);
    EXPECT_EQ(bridge_->DriverObjectId(), c.objectId);
    ASSERT_EQ(bridge_->SecurityGroups().size(), 1u);

    UaByteStringArray keys;
    keys.create(1);
    OpcUa_Byte b[2] = {1, 2};
    UaByteString(2, b).copyTo(&keys[0]);
    ASSERT_TRUE(manager()->keystore()->setSecurityKeys("SG1", "pol", 3, keys, 1000, 45000).isGood());
    EXPECT_EQ(sim_->PubSubDriver().keyMessages.size(), 1u);
    bridge_.reset();
    sim_->Stop();
  }
}

// Keys come from two threads at once after the runtime restarted: one of
// them finds the driver again, and every key reaches it.
TEST_F(PubSubBridgeTest, KeysFromTwoThreadsReachARestartedDriver) {
  Start(R"({"mode": 1})");
  ASSERT_TRUE(manager()->startUpPubSub(nullptr).isGood());
  auto* changed = new PubSubBase::PubSubConfiguration;
  ASSERT_TRUE(changed->loadConfiguration(UaStringArray(), Config("localhost", 30000), false).isGood());
  manager()->changePubSubConfig(changed);
  changed->releaseReference();
  sim_->Stop();
  StartRuntime(R"({"mode": 1, "objectId": "0x03130102"})", "172.16.17.19.1.1");

  constexpr int kEach = 20;
  auto send = [&](OpcUa_Byte first) {
    for (int i = 0; i < kEach; ++i) {
      UaByteStringArray keys;
      keys.create(1);
      OpcUa_Byte b[2] = {first, static_cast<OpcUa_Byte>(i)};
      UaByteString(2, b).copyTo(&keys[0]);
      manager()->keystore()->setSecurityKeys("SG1", "pol", static_cast<OpcUa_UInt32>(first * 100 + i), keys, 1000,
                                             45000);
    }
  };
  std::thread a(send, 1), b(send, 2);
  a.join();
  b.join();
  EXPECT_EQ(sim_->PubSubDriver().keyMessages.size(), 2u * kEach);
  EXPECT_EQ(bridge_->DriverObjectId(), 0x03130102u);
}

TEST_F(PubSubBridgeTest, WithoutADriverTheServerCarriesOn) {
  Start("");
  ASSERT_TRUE(manager()->startUpPubSub(nullptr).isGood());
  EXPECT_EQ(bridge_->DriverObjectId(), 0u);
  EXPECT_EQ(bridge_->DriverConfigMode(), 0);
  EXPECT_EQ(bridge_->SecurityGroups().size(), 0u);
}

}  // namespace pubsub_bridge_test
}  // namespace
