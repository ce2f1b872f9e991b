// PubSub configuration model: binary form, namespace mapping, key store and
// the manager's calls into the application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opcua/pubsub/pubsubmanager.h"

namespace {

using PubSubBase::PubSubConfiguration;

// Allocates with the stack's own allocator because the configuration's Clear later releases these
// arrays. The memory comes uninitialized, so each element is initialized through its descriptor;
// type must therefore describe T.
template <class T>
T* NewArray(const OpcUa_EncodeableType* type, int n) {
  auto* p = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(n * sizeof(T))));
  for (int i = 0; i < n; ++i) OpcUa_EncodeableObject_Initialize(type, &p[i]);
  return p;
}

void Set(OpcUa_String& s, const char* text) { OpcUa_String_AttachCopy(&s, text); }

// The created object belongs to the extension object and is released with it. A failed ASSERT
// leaves only this helper, not the calling test.
void SetAddress(OpcUa_ExtensionObject& e, const char* url) {
  OpcUa_Void* object = nullptr;
  ASSERT_EQ(OpcUa_ExtensionObject_CreateFromType(&e, &OpcUa_NetworkAddressUrlDataType_EncodeableType, &object),
            OpcUa_Good);
  Set(static_cast<OpcUa_NetworkAddressUrlDataType*>(object)->Url, url);
}

// One connection with a writer group (two writers) and a reader group (one
// reader), both in security group "SG1", whose role permission names ns=2.
UaPubSubConfiguration2DataType SampleData() {
  // v owns all that is attached below, so nothing is freed by hand. Each array needs its count set
  // as well, because views, copying and encoding all go by the count.
  UaPubSubConfiguration2DataType v;
  OpcUa_PubSubConfiguration2DataType* d = v.data();
  d->Enabled = OpcUa_True;
  d->NoOfConnections = 1;
  d->Connections = NewArray<OpcUa_PubSubConnectionDataType>(&OpcUa_PubSubConnectionDataType_EncodeableType, 1);
  OpcUa_PubSubConnectionDataType& c = d->Connections[0];
  Set(c.Name, "Conn1");
  SetAddress(c.Address, "opc.udp://239.0.0.1:4840");
  c.NoOfWriterGroups = 1;
  c.WriterGroups = NewArray<OpcUa_WriterGroupDataType>(&OpcUa_WriterGroupDataType_EncodeableType, 1);
  Set(c.WriterGroups[0].Name, "WG1");
  c.WriterGroups[0].WriterGroupId = 7;
  Set(c.WriterGroups[0].SecurityGroupId, "SG1");
  // The two writers keep their initialized defaults; the tests look only at how many there are.
  c.WriterGroups[0].NoOfDataSetWriters = 2;
  c.WriterGroups[0].DataSetWriters =
      NewArray<OpcUa_DataSetWriterDataType>(&OpcUa_DataSetWriterDataType_EncodeableType, 2);
  c.NoOfReaderGroups = 1;
  c.ReaderGroups = NewArray<OpcUa_ReaderGroupDataType>(&OpcUa_ReaderGroupDataType_EncodeableType, 1);
  Set(c.ReaderGroups[0].Name, "RG1");
  c.ReaderGroups[0].NoOfDataSetReaders = 1;
  c.ReaderGroups[0].DataSetReaders =
      NewArray<OpcUa_DataSetReaderDataType>(&OpcUa_DataSetReaderDataType_EncodeableType, 1);
  Set(c.ReaderGroups[0].DataSetReaders[0].Name, "R1");
  Set(c.ReaderGroups[0].DataSetReaders[0].SecurityGroupId, "SG1");
  d->NoOfSecurityGroups = 1;
  d->SecurityGroups = NewArray<OpcUa_SecurityGroupDataType>(&OpcUa_SecurityGroupDataType_EncodeableType, 1);
  Set(d->SecurityGroups[0].SecurityGroupId, "SG1");
  d->SecurityGroups[0].KeyLifetime = 60000;
  d->SecurityGroups[0].NoOfRolePermissions = 1;
  d->SecurityGroups[0].RolePermissions =
      NewArray<OpcUa_RolePermissionType>(&OpcUa_RolePermissionType_EncodeableType, 1);
  // Index 2 names the third entry of the namespace tables used below, urn:roles, which the mapping
  // test relies on.
  d->SecurityGroups[0].RolePermissions[0].RoleId.NamespaceIndex = 2;
  d->SecurityGroups[0].RolePermissions[0].RoleId.Identifier.Numeric = 5;
  return v;
}

UaStringArray Strings(const std::vector<const char*>& texts) {
  UaStringArray a;
  a.create(static_cast<OpcUa_UInt32>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) Set(a[static_cast<OpcUa_UInt32>(i)], texts[i]);
  return a;
}

// Holds the creator's reference and releases it at the end of the scope, also when an ASSERT
// leaves the test early. It must not be copied, as both copies would release the same reference.
struct ConfigRef {
  PubSubConfiguration* p = new PubSubConfiguration;
  ~ConfigRef() { p->releaseReference(); }
  PubSubConfiguration* operator->() { return p; }
};

TEST(PubSubConfiguration, BinaryFormRoundTripsAndViewsFollowTheData) {
  ConfigRef a;
  EXPECT_EQ(a.p->referenceCount(), 1) << "the creator's reference is the only one";
  ASSERT_TRUE(a->loadConfiguration(Strings({"http://opcfoundation.org/UA/", "urn:x", "urn:roles"}), SampleData(), false)
                  .isGood());
  EXPECT_TRUE(a->isConfigAvailable());
  ASSERT_EQ(a->connectionCount(), 1u);
  // This value passes through the descriptor check in addressUrl(), so it also shows that the
  // address was stored as a decoded network address.
  EXPECT_EQ(a->getConnection(0)->addressUrl(), UaString("opc.udp://239.0.0.1:4840"));
  EXPECT_EQ(a->getConnection(0)->getWriterGroup(0)->writerGroupId(), 7);
  EXPECT_EQ(a->getConnection(0)->getWriterGroup(0)->dataSetWriterCount(), 2u);
  EXPECT_EQ(a->getConnection(0)->getReaderGroup(0)->getDataSetReader(0)->securityGroupId(), UaString("SG1"));
  EXPECT_EQ(a->getSecurityGroup(0)->keyLifetime(), 60000);

  UaByteString bytes;
  ASSERT_TRUE(a->saveConfiguration(bytes).isGood());
  ConfigRef b;
  ASSERT_TRUE(b->loadConfiguration(bytes, false).isGood());
  // The comparison encodes both sides, so 0 means equal content although all pointers differ.
  EXPECT_EQ(OpcUa_PubSubConfiguration2DataType_Compare(a->pPubSubConfigurationData(), b->pPubSubConfigurationData()),
            0);
  EXPECT_EQ(b->namespaceTable().length(), 3u);
  EXPECT_EQ(UaString(b->namespaceTable()[2]), UaString("urn:roles"));

  // A change shows in the comparison.
  b->pPubSubConfigurationData()->Connections[0].WriterGroups[0].WriterGroupId = 8;
  // Only one group id changed, from 7 to 8. The encodings keep the same length, so the difference
  // is found by the byte comparison.
  EXPECT_NE(OpcUa_PubSubConfiguration2DataType_Compare(a->pPubSubConfigurationData(), b->pPubSubConfigurationData()),
            0);
}

TEST(PubSubConfiguration, MalformedBytesAreRefused) {
  ConfigRef a;
  ASSERT_TRUE(a->loadConfiguration(Strings({"http://opcfoundation.org/UA/"}), SampleData(), false).isGood());
  UaByteString good;
  ASSERT_TRUE(a->saveConfiguration(good).isGood());
  // A valid encoding is the starting point, so the cut and extended variants below are wrong in
  // just that one respect.
  std::vector<OpcUa_Byte> raw(good.data(), good.data() + good.length());

  std::vector<std::vector<OpcUa_Byte>> bad = {
      {},
      std::vector<OpcUa_Byte>(raw.begin(), raw.begin() + static_cast<long>(raw.size() / 2)),  // cut
      [&] {
        auto r = raw;
        r.push_back(0);
        return r;
      }(),  // trailing byte
      std::vector<OpcUa_Byte>(64, 0xFF),
  };
  // A file whose body is no PubSub configuration.
  {
    OpcUa_UABinaryFileDataType file;
    OpcUa_UABinaryFileDataType_Initialize(&file);
    // This file is well formed and decodes without error. It is turned down by the check on the
    // body, which wants an extension object holding a configuration, and not by the decoder.
    file.Body.Datatype = OpcUaType_Int32;
    file.Body.Value.Int32 = 5;
    std::vector<OpcUa_Byte> out;
    UaStack::Encoder e(out);
    ASSERT_EQ(e.writeEncodeable(&OpcUa_UABinaryFileDataType_EncodeableType, &file), OpcUa_Good);
    bad.push_back(out);
  }
  // Each input gets a fresh object, and i is printed on failure to tell which one was accepted.
  for (std::size_t i = 0; i < bad.size(); ++i) {
    ConfigRef c;
    UaByteString bytes(static_cast<int>(bad[i].size()), bad[i].data());
    EXPECT_TRUE(c->loadConfiguration(bytes, false).isBad()) << i;
    EXPECT_FALSE(c->isConfigAvailable()) << i;
  }
}

TEST(PubSubConfiguration, NamespaceIndexesFollowTheServerTable) {
  ConfigRef a;
  ASSERT_TRUE(a->loadConfiguration(Strings({"http://opcfoundation.org/UA/", "urn:x", "urn:roles"}), SampleData(), false)
                  .isGood());
  // The server has urn:roles at 5 and no urn:x.
  ASSERT_TRUE(a->mapNamespaceTable(
                   Strings({"http://opcfoundation.org/UA/", "urn:s1", "urn:s2", "urn:s3", "urn:s4", "urn:roles"}))
                  .isGood());
  // The role had index 2, which named urn:roles in the old table; that URI is at position 5 of the
  // server's table, so the index becomes 5.
  EXPECT_EQ(a->pPubSubConfigurationData()->SecurityGroups[0].RolePermissions[0].RoleId.NamespaceIndex, 5);
  // The configuration has taken over the server's table with its six entries, so the new indexes
  // can be resolved against it.
  EXPECT_EQ(a->namespaceTable().length(), 6u);
}

// Writes each call as text, so one comparison checks the order, the number and the arguments of
// the calls. The context is printed as a number to tell apart registrations that share this one
// callback.
class RecordingConsumer : public PubSubBase::SecurityKeyConsumerCallback {
 public:
  void securityGroupInfoUpdate(void* context, const UaString&, double keyLifetime) override {
    calls.push_back("info " + std::to_string(reinterpret_cast<std::uintptr_t>(context)) + " " +
                    std::to_string(static_cast<long long>(keyLifetime)));
  }
  void securityKeyUpdate(void* context, unsigned tokenId, const UaByteStringArray& keys, double) override {
    // Records how many keys arrived, not their content, which is why the test below can use empty
    // ones.
    calls.push_back("keys " + std::to_string(reinterpret_cast<std::uintptr_t>(context)) + " " +
                    std::to_string(tokenId) + " " + std::to_string(keys.length()));
  }
  std::vector<std::string> calls;
};

TEST(PubSubKeystore, KeysReachTheConsumersOfTheirGroup) {
  PubSubBase::PubSubKeystore store;
  RecordingConsumer consumer;
  EXPECT_TRUE(store.registerKeyConsumer("SG1", "urn:sks", "opc.tcp://sks:4840", reinterpret_cast<void*>(1), &consumer)
                  .isGood());
  // A registration without a group id is refused and adds no entry.
  EXPECT_TRUE(store.registerKeyConsumer("", "", "", nullptr, &consumer).isBad());
  UaByteStringArray keys;
  keys.create(2);
  ASSERT_TRUE(store.setSecurityKeys("SG1", "pol", 3, keys, 1000, 60000).isGood());
  // Nobody is registered for SG2 yet, so this call only stores the keys. The consumer of SG1 must
  // not hear of them.
  ASSERT_TRUE(store.setSecurityKeys("SG2", "pol", 4, keys, 1000, 60000).isGood());
  // Context 1 gets the lifetime of 60000 first, then token 3 with two keys.
  EXPECT_EQ(consumer.calls, (std::vector<std::string>{"info 1 60000", "keys 1 3 2"}));
  // A consumer registered later gets what the store holds at once.
  consumer.calls.clear();
  store.registerKeyConsumer("SG2", "", "", reinterpret_cast<void*>(2), &consumer);
  EXPECT_EQ(consumer.calls, (std::vector<std::string>{"info 2 60000", "keys 2 4 2"}));
  // The same callback is registered for SG1 and SG2; one call removes both entries, so the count
  // drops from 2 to 0.
  store.unregisterKeyConsumers(&consumer);
  EXPECT_EQ(store.consumerCount(), 0u);
}

// Logs the manager's callbacks in the order they arrive. The bool reference parameters are left as
// passed in, since the manager does not act on them.
class RecordingApplication : public PubSubServerApplicationCallback {
 public:
  void startUpPubSub() override { calls.push_back("startUp"); }
  void beforeShutDownPubSub() override { calls.push_back("beforeShutDown"); }
  void shutDownPubSub() override { calls.push_back("shutDown"); }
  void newConnection(PubSubBase::PubSubConnection* c) override {
    calls.push_back("connection " + c->name().toStdString());
  }
  void newWriterGroup(PubSubBase::WriterGroup* g, bool&) override {
    calls.push_back("writerGroup " + g->name().toStdString());
  }
  void newDataSetWriter(PubSubBase::DataSetWriter*, bool&) override { calls.push_back("writer"); }
  void newReaderGroup(PubSubBase::ReaderGroup* g) override {
    calls.push_back("readerGroup " + g->name().toStdString());
  }
  void newDataSetReader(PubSubBase::DataSetReader* r, bool&) override {
    calls.push_back("reader " + r->name().toStdString());
  }
  void pubSubObjectStateChange(PubSubBase::PubSubObject*, PubSubBase::PubSubObject::PubSubObjectType t,
                               OpcUa_PubSubState s) override {
    // Both enumerations are logged as numbers, so the expected texts below contain their values.
    calls.push_back("state " + std::to_string(t) + " " + std::to_string(s));
  }
  void pubSubObjectConfigChange(PubSubBase::PubSubObject*, PubSubBase::PubSubObject::PubSubObjectType t) override {
    calls.push_back("change " + std::to_string(t));
  }
  void registerKeyConsumers(PubSubBase::PubSubKeystore* store) override {
    calls.push_back(store ? "keystore" : "no keystore");
  }
  std::vector<std::string> calls;
};

TEST(PubSubManager, ApplicationHearsOfStartReloadChangeAndStop) {
  // Declared before app and therefore destroyed after it. That works because the manager's
  // destructor makes no call to the application.
  PubSubManager manager(true, false);
  RecordingApplication app;
  manager.setPubSubServerApplicationCallback(&app);
  ASSERT_TRUE(manager.startUpPubSub(nullptr).isGood());
  ASSERT_TRUE(manager.startUpPubSub(nullptr).isGood());  // once only
  EXPECT_EQ(app.calls, (std::vector<std::string>{"startUp", "keystore"}));

  app.calls.clear();
  ConfigRef c;
  ASSERT_TRUE(c->loadConfiguration(Strings({}), SampleData(), false).isGood());
  // With applyNow false the configuration is only copied and marked as modified; the application
  // hears nothing until the reload.
  ASSERT_TRUE(manager.setPubSubConfig(c.p, false).isGood());
  EXPECT_TRUE(app.calls.empty());
  ASSERT_TRUE(manager.reloadPubSubConfig().isGood());
  // A parent comes before its children, and the writer side before the reader side. In the last
  // entry 0 is the configuration object type and 2 the operational state, which follows from
  // Enabled being true.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"connection Conn1", "writerGroup WG1", "writer", "writer",
                                                 "readerGroup RG1", "reader R1", "state 0 2"}));
  // The manager keeps its own copy.
  ConfigRef current;
  ASSERT_TRUE(manager.getPubSubConfig(current.p).isGood());
  // reloadPubSubConfig() changes the state but not the data, so the copy handed out still equals
  // what was set.
  EXPECT_EQ(
      OpcUa_PubSubConfiguration2DataType_Compare(current->pPubSubConfigurationData(), c->pPubSubConfigurationData()),
      0);

  app.calls.clear();
  manager.changePubSubConfig(c.p);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"change 0"}));
  // The state changed on the caller's object itself, because changePubSubConfig() works on the
  // object it is given.
  EXPECT_EQ(c->configurationState(), PubSubBase::ConfigurationState_Modified);

  app.calls.clear();
  manager.shutDownPubSub();
  // The first call reset the started flag, so this one returns before reaching the callback and
  // the log holds just one pair of entries.
  manager.shutDownPubSub();
  EXPECT_EQ(app.calls, (std::vector<std::string>{"beforeShutDown", "shutDown"}));
}

}  // namespace
