// User nodesets bound to PLC symbols: the binding records read from the
// extensions, and a nodeset namespace against the PLC runtime simulator
// (reads, writes and PLC job calls through the node manager and a client;
// event types, condition objects and condition-method calls through the
// alarm services, here a recording stand-in).
#include <gtest/gtest.h>

#include <cstring>

#include "opcua/testing/testutil.h"
#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"
#include "opcua/server/nodemanagerroot.h"
#include "runtime/sim/simulator.h"
#include "server/nodemanagers/ky_ua_nodeset_bindings.h"
#include "server/nodemanagers/ky_ua_nodeset_nm.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_jobs.h"

namespace {
namespace nodeset_nm_test {

using namespace QvTest;

std::string VariableInfo(const std::string& attributes) { return "<QvUaVariableInfo " + attributes + "/>"; }

// ---------------------------------------------------------------- binding records

TEST(NodesetBindings, ArrayDimensionTexts) {
  struct Case {
    const char* text;  // null: no attribute
    bool good;
    std::vector<OpcUa_UInt32> dims;
  };
  const Case cases[] = {
      {nullptr, true, {}},  {"2,3", true, {2, 3}}, {"2 0", true, {2, 0}}, {" 4\t5 , 6", true, {4, 5, 6}},
      {"2, 3,", false, {}}, {"", false, {}},       {"2x", false, {}},     {"-1", false, {}},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("Arg");
    if (c.text) e.append_attribute("ArrayDimensions") = c.text;
    UaUInt32Array dims;
    UaStatus s = ParseKpwArrayInfo(e, dims);
    EXPECT_EQ(s.isGood(), c.good) << (c.text ? c.text : "(none)");
    std::vector<OpcUa_UInt32> got;
    for (OpcUa_UInt32 i = 0; i < dims.length(); ++i) got.push_back(dims[i]);
    EXPECT_EQ(got, c.dims) << (c.text ? c.text : "(none)");
  }
}

TEST(NodesetBindings, VariableExtensionsAcceptedAndRefused) {
  struct Case {
    std::string attributes;
    bool good;
  };
  const std::string base = "KpwSymbolName=\"MAIN.n\" KpwDevice=\"plc1\" ";
  const Case cases[] = {
      {base + "KpwType=\"DINT\"", true},
      {"KpwType=\"DINT\" KpwDevice=\"plc1\"", false},                       // no symbol
      {"KpwSymbolName=\"\" KpwType=\"DINT\" KpwDevice=\"plc1\"", false},    // empty symbol
      {base, false},                                                        // no type
      {base + "KpwType=\"ST_Unknown\"", false},                             // no base type
      {"KpwSymbolName=\"MAIN.n\" KpwType=\"DINT\"", false},                 // no device
      {"KpwSymbolName=\"MAIN.n\" KpwType=\"DINT\" KpwDevice=\"\"", false},  // empty device
      {base + "KpwType=\"STRING(80)\"", false},                             // string length unknown
      {base + "KpwType=\"STRING(80)\" KpwByteLength=\"81\"", true},
      {base + "KpwType=\"STRING(80)\" KpwByteLength=\"many\"", false},  // falls back to an unknown size
      {base + "KpwType=\"DINT\" KpwByteLength=\"many\"", true},         // falls back to 4
      {base + "KpwType=\"INT\" AnalogItemWriteMode=\"clamp\"", true},
      {base + "KpwType=\"INT\" AnalogItemWriteMode=\"sometimes\"", false},
      {base + "KpwType=\"INT\" IndexGroup=\"16416\" IndexOffset=\"8\"", true},
      {base + "KpwType=\"INT\" IndexGroup=\"group\"", false},
      {base + "KpwType=\"INT\" UaReadValueType=\"NoSuchType\"", true},  // traced, not refused
      {base + "KpwType=\"INT\" ArrayDimensions=\"2, 3,\"", false},
      {base + "KpwType=\"BIGTYPE\"", false},  // no structure layout
      {"not xml", false},
  };
  for (const Case& c : cases) {
    std::string xml = c.attributes == "not xml" ? std::string("<QvUaVariableInfo") : VariableInfo(c.attributes);
    CKyUaPlcItemDataNodeSetXml item(UaString(xml.c_str()), UaNodeId(OpcUaId_Int32, 0));
    EXPECT_EQ(item.m_status.isGood(), c.good) << c.attributes;
  }
}

TEST(NodesetBindings, VariableEncodingFromTheExtension) {
  const std::string base = "KpwSymbolName=\"MAIN.a\" KpwDevice=\"plc1\" ";
  CKyUaPlcItemDataNodeSetXml array(UaString(VariableInfo(base + "KpwType=\"INT\" ArrayDimensions=\"2,3\"").c_str()),
                                   UaNodeId());
  ASSERT_TRUE(array.m_status.isGood());
  EXPECT_EQ(array.symbolName, "MAIN.a");
  EXPECT_EQ(array.m_deviceId, "plc1");
  EXPECT_EQ(array.encodingSpec.valueRank, 2);
  EXPECT_EQ(array.encodingSpec.byteSize, 2u * 6u);
  EXPECT_EQ(array.encodingSpec.readValueType, OpcUaType_Int16);

  CKyUaPlcItemDataNodeSetXml zero(UaString(VariableInfo(base + "KpwType=\"INT\" ArrayDimensions=\"2 0\"").c_str()),
                                  UaNodeId());
  EXPECT_EQ(zero.encodingSpec.byteSize, 2u);  // one element's length

  CKyUaPlcItemDataNodeSetXml utf8(
      UaString(VariableInfo(base + "KpwType=\"STRING(80)\" KpwByteLength=\"81\" QvEncoding=\"UTF-8\"").c_str()),
      UaNodeId());
  EXPECT_EQ(utf8.encodingSpec.baseType, KPWUA_UTF8STRING);
  CKyUaPlcItemDataNodeSetXml lower(
      UaString(VariableInfo(base + "KpwType=\"STRING(80)\" KpwByteLength=\"81\" QvEncoding=\"utf-8\"").c_str()),
      UaNodeId());
  EXPECT_EQ(lower.encodingSpec.baseType, KPWUA_STRING);

  CKyUaPlcItemDataNodeSetXml options(
      UaString(
          VariableInfo(base + "KpwType=\"ua_optionset\" KpwByteLength=\"4\" AnalogItemWriteMode=\"Reject\"").c_str()),
      UaNodeId(3001, 2));
  ASSERT_TRUE(options.m_status.isGood());
  EXPECT_TRUE(options.encodingSpec.isOptionSet);
  EXPECT_EQ(options.encodingSpec.readValueType, OpcUaType_ExtensionObject);
  EXPECT_EQ(options.encodingSpec.dataTypeId, UaNodeId(3001, 2));
  EXPECT_EQ(options.analogWriteBehavior, 2);

  CKyUaPlcItemDataNodeSetXml presented(
      UaString(VariableInfo(base + "KpwType=\"DINT\" UaReadValueType=\"Double\" IndexOffset=\"12\"").c_str()),
      UaNodeId());
  EXPECT_EQ(presented.encodingSpec.readValueType, OpcUaType_Double);
  EXPECT_EQ(presented.indexOffset, 12u);
}

TEST(NodesetBindings, MethodExtensions) {
  CKyUaPlcMethodDataNodeSetXml job(UaString(
      "<QvUaMethodInfo KpwDevice=\"\" KpwSymbolName=\"MAIN.fbJob\">"
      "<InputArguments Count=\"2\"><Arg KpwType=\"DINT\" UaArgumentIndex=\"0\"/><Arg KpwType=\"INT\"/></InputArguments>"
      "<OutputArguments Count=\"1\"><Arg KpwType=\"LREAL\" UaArgumentIndex=\"0\"/></OutputArguments>"
      "</QvUaMethodInfo>"));
  EXPECT_TRUE(job.m_status.isGood());  // an empty device identifier is accepted
  ASSERT_NE(job.m_pJob, nullptr);
  EXPECT_EQ(job.m_pJob->JobPath(), "MAIN.fbJob");

  CKyUaPlcMethodDataNodeSetXml noDevice(UaString("<QvUaMethodInfo KpwSymbolName=\"MAIN.fbJob\"/>"));
  EXPECT_TRUE(noDevice.m_status.isBad());
  EXPECT_EQ(noDevice.m_pJob, nullptr);
  CKyUaPlcMethodDataNodeSetXml noSymbol(UaString("<QvUaMethodInfo KpwDevice=\"plc1\"/>"));
  EXPECT_TRUE(noSymbol.m_status.isBad());

  TMethPara p;
  pugi::xml_document doc;
  doc.load_string("<Arg KpwType=\"INT\" UaArgumentIndex=\"3\" ArrayDimensions=\"4\"/>");
  ASSERT_TRUE(ParseXmlArg(doc.first_child(), p));
  EXPECT_EQ(p.argumentIndex, 3);
  EXPECT_EQ(p.encodingSpec.valueRank, 1);
  EXPECT_EQ(p.encodingSpec.byteSize, 8u);
  EXPECT_EQ(p.valueDataType, UaNodeId(OpcUaId_Int16, 0));
  doc.load_string("<Arg KpwType=\"INT\"/>");
  EXPECT_FALSE(ParseXmlArg(doc.first_child(), p));  // no argument index
  doc.load_string("<Arg KpwType=\"INT\" UaArgumentIndex=\"0\" UaStructureDefinition=\"ns=4;i=3005\"/>");
  ASSERT_TRUE(ParseXmlArg(doc.first_child(), p));
  EXPECT_TRUE(p.encodingSpec.isStructure);
  EXPECT_EQ(p.valueDataType, UaNodeId(3005, 4));
}

// ---------------------------------------------------------------- against the simulator

const char* kSimConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "targets": [
    { "name": "PLC1", "port": 851, "cycleMs": 10, "areas": { "0x4020": 4096 },
      "symbols": [
        { "name": "MAIN.nA", "type": "DINT", "group": "0x4020", "offset": 0, "value": 11 },
        { "name": "MAIN.rC", "type": "LREAL", "group": "0x4020", "offset": 8, "value": 3.5 },
        { "name": "MAIN.sE", "type": "STRING(20)", "group": "0x4020", "offset": 16, "value": "hello" },
        { "name": "MAIN.aD", "type": "ARRAY [0..2] OF INT", "group": "0x4020", "offset": 40, "value": [1, 2, 3] },
        { "name": "MAIN.nHigh", "type": "DINT", "group": "0x4020", "offset": 48, "value": 1500 }
      ],
      "jobs": [
        { "path": "MAIN.fbJob", "durationMs": 150,
          "inputs": [ { "name": "nRecipe", "type": "DINT" } ],
          "results": [ { "type": "DINT", "value": 7 }, { "type": "INT", "value": 3 } ] }
      ] }
  ]
})json";

const char* kModel = R"xml(<?xml version="1.0" encoding="utf-8"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <NamespaceUris><Uri>urn:test:plcmodel</Uri></NamespaceUris>
  <Extensions><Extension><Quivane><KpwDevices>
    <KpwDevice Id="plc1" NetId="127.0.0.1.1.1" Port="851" Timeout="2000"/>
    <KpwDevice Id="plc1b" NetId="127.0.0.1.1.1" Port="851"/>
    <KpwDevice Id="plc1" NetId="10.9.8.7.1.1" Port="999"/>
  </KpwDevices></Quivane></Extension></Extensions>
  <UAObject NodeId="ns=1;s=Machine" BrowseName="1:Machine">
    <References>
      <Reference ReferenceType="i=35" IsForward="false">i=85</Reference>
      <Reference ReferenceType="i=47">ns=1;s=Machine.RunJob</Reference>
      <Reference ReferenceType="i=47">ns=1;s=Machine.Plain</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Machine.Count" BrowseName="1:Count" DataType="i=6" AccessLevel="3">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;s=Machine</Reference></References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.nA" KpwType="DINT" KpwDevice="plc1"/></Extension></Extensions>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Machine.Temp" BrowseName="1:Temp" DataType="i=11" AccessLevel="3">
    <References>
      <Reference ReferenceType="i=47" IsForward="false">ns=1;s=Machine</Reference>
      <Reference ReferenceType="i=40">i=2368</Reference>
      <Reference ReferenceType="i=46">ns=1;s=Machine.Temp.EURange</Reference>
    </References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.rC" KpwType="LREAL" KpwDevice="plc1b"/></Extension></Extensions>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Machine.Temp.EURange" BrowseName="EURange" DataType="i=6">
    <References><Reference ReferenceType="i=40">i=68</Reference></References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.nHigh" KpwType="DINT" KpwDevice="plc1"/></Extension></Extensions>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Machine.Text" BrowseName="1:Text" DataType="i=12" AccessLevel="3">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;s=Machine</Reference></References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.sE" KpwType="STRING(20)" KpwByteLength="21" KpwDevice="plc1"/></Extension></Extensions>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Machine.Array" BrowseName="1:Array" DataType="i=4" ValueRank="1" ArrayDimensions="3">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;s=Machine</Reference></References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.aD" KpwType="INT" ArrayDimensions="3" KpwDevice="plc1"/></Extension></Extensions>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Machine.Lost" BrowseName="1:Lost" DataType="i=6" AccessLevel="3">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;s=Machine</Reference></References>
    <Extensions><Extension><QvUaVariableInfo KpwSymbolName="MAIN.nA" KpwType="DINT" KpwDevice="nodev"/></Extension></Extensions>
    <Value><Int32>5</Int32></Value>
  </UAVariable>
  <UAMethod NodeId="ns=1;s=Machine.RunJob" BrowseName="1:RunJob">
    <Extensions><Extension><QvUaMethodInfo KpwDevice="plc1" KpwSymbolName="MAIN.fbJob">
      <InputArguments Count="1"><Arg KpwType="DINT" UaArgumentIndex="0"/></InputArguments>
      <OutputArguments Count="2"><Arg KpwType="DINT" UaArgumentIndex="0"/><Arg KpwType="INT" UaArgumentIndex="1"/></OutputArguments>
    </QvUaMethodInfo></Extension></Extensions>
  </UAMethod>
  <UAMethod NodeId="ns=1;s=Machine.Plain" BrowseName="1:Plain"/>
  <UAObjectType NodeId="ns=1;s=BatchEventType" BrowseName="1:BatchEventType">
    <References>
      <Reference ReferenceType="i=45" IsForward="false">i=2041</Reference>
      <Reference ReferenceType="i=46">ns=1;s=BatchEventType.Batch</Reference>
      <Reference ReferenceType="i=47">ns=1;s=BatchEventType.Info</Reference>
    </References>
  </UAObjectType>
  <UAVariable NodeId="ns=1;s=BatchEventType.Batch" BrowseName="1:Batch" DataType="i=12">
    <References><Reference ReferenceType="i=40">i=68</Reference></References>
  </UAVariable>
  <UAObject NodeId="ns=1;s=BatchEventType.Info" BrowseName="1:Info">
    <References>
      <Reference ReferenceType="i=40">i=58</Reference>
      <Reference ReferenceType="i=46">ns=1;s=BatchEventType.Info.Operator</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=BatchEventType.Info.Operator" BrowseName="1:Operator" DataType="i=12">
    <References><Reference ReferenceType="i=40">i=68</Reference></References>
  </UAVariable>
  <UAObjectType NodeId="ns=1;s=LotEventType" BrowseName="1:LotEventType">
    <References><Reference ReferenceType="i=45" IsForward="false">ns=1;s=BatchEventType</Reference></References>
  </UAObjectType>
  <UAObject NodeId="ns=1;s=Machine.TempAlarm" BrowseName="1:TempAlarm">
    <References>
      <Reference ReferenceType="i=47" IsForward="false">ns=1;s=Machine</Reference>
      <Reference ReferenceType="i=40">i=9482</Reference>
    </References>
  </UAObject>
</UANodeSet>)xml";

// Records what the node managers ask of the alarm services; condition
// objects get a marker as user data, and calls on marked objects succeed.
class RecordingAlarms : public IKyUaNodesetAlarms {
 public:
  class Marker : public UserDataBase {};

  bool RegisterEventType(const UaNodeId& typeId) override {
    std::lock_guard<std::mutex> g(lock);
    eventTypes.push_back(typeId.toXmlString().toUtf8());
    return true;
  }
  void AddEventField(const UaNodeId& typeId, const std::list<UaString>& path) override {
    std::string text = std::string(typeId.toXmlString().toUtf8()) + ":";
    for (const UaString& element : path) text += std::string("/") + element.toUtf8();
    std::lock_guard<std::mutex> g(lock);
    fields.push_back(text);
  }
  void AddRuntimeAlarm(ServerManager*, UaObject* object) override {
    object->setUserData(new Marker);
    std::lock_guard<std::mutex> g(lock);
    alarms.push_back(object->nodeId().toXmlString().toUtf8());
  }
  UaNode* TriggerNode(const UaNodeId&) override { return nullptr; }
  bool CallAlarmMethod(UaNode* object, const UaString& methodName, const UaVariantArray& inputs,
                       UaStatusCodeArray& inputResults, UaDiagnosticInfos&, UaStatus& status) override {
    if (!dynamic_cast<Marker*>(object->getUserData())) return false;
    inputResults.create(inputs.length());
    status = OpcUa_Good;
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(methodName.toUtf8());
    return true;
  }

  std::mutex lock;
  std::vector<std::string> eventTypes, fields, alarms, calls;
};

class CountingCallback : public MethodManagerCallback {
 public:
  UaStatus finishCall(OpcUa_UInt32, UaStatusCodeArray&, UaDiagnosticInfos&, UaVariantArray&, const UaStatus&) override {
    ++calls;
    return OpcUa_Good;
  }
  int calls = 0;
};

class NodesetPlcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s = new Shared;
    std::string why;
    auto config = qvrt::sim::ParseConfig(kSimConfig, "nodeset_sim.json", &why);
    ASSERT_TRUE(config) << why;
    qvrt::sim::SimOptions options;
    options.unixPath = (s->dir.path / "router.sock").string();
    options.serverCalls = false;
    s->sim = qvrt::sim::Simulator::Start(*config, options, &why);
    ASSERT_TRUE(s->sim) << why;
    ::setenv("QV_VRL_ROUTER", s->sim->RouterEnvValue().c_str(), 1);
    CThreadPool::getInstance().Start(12);
    s->app = startServer(s->dir.path);
    ASSERT_TRUE(s->app->start().isGood());
    std::string file = (s->dir.path / "model.xml").string();
    std::ofstream(file) << kModel;
    auto* parser = new UaNodeSetXmlParserUaNode(UaString(file.c_str()),
                                                new CKyUaNodeManagerNodeSetXmlCreator(nullptr, true, s->alarms),
                                                new CKyUaNodesetXmlBaseNodeFactory);
    ASSERT_TRUE(s->app->addModule(parser).isGood()) << parser->lastError().toUtf8();
    ASSERT_EQ(parser->nodeManagers().size(), 1u);
    s->nm = dynamic_cast<CKyUaNodeManagerNodeSetXml*>(parser->nodeManagers()[0]);
    ASSERT_NE(s->nm, nullptr);
    s->client = std::make_unique<TestClient>(s->app->getServerManager()->endpointPort());
    ASSERT_TRUE(s->client->open());
    ASSERT_EQ(s->client->createAndActivate(), OpcUa_Good);
  }
  static void TearDownTestSuite() {
    s->client.reset();
    if (s->app) s->app->stop(0, UaLocalizedText());
    s->app.reset();
    CThreadPool::getInstance().Stop(20000);
    if (s->sim) s->sim->Stop();
    ::unsetenv("QV_VRL_ROUTER");
    delete s;
    s = nullptr;
  }

  UaNodeId id(const char* name) const { return UaNodeId(UaString(name), s->nm->getNameSpaceIndex()); }
  UaVariable* variable(const char* name) const { return dynamic_cast<UaVariable*>(s->nm->findNode(id(name))); }
  CKyUaPlcItemDataNodeSetXml* item(const char* name) const {
    return dynamic_cast<CKyUaPlcItemDataNodeSetXml*>(variable(name)->getUserData());
  }

  struct Shared {
    TempDir dir;
    std::unique_ptr<qvrt::sim::Simulator> sim;
    std::unique_ptr<OpcServer> app;
    CKyUaNodeManagerNodeSetXml* nm = nullptr;
    std::unique_ptr<TestClient> client;
    std::shared_ptr<RecordingAlarms> alarms = std::make_shared<RecordingAlarms>();
  };
  static inline Shared* s = nullptr;
};

TEST_F(NodesetPlcTest, BindingsAndDevices) {
  for (const char* name : {"Machine.Count", "Machine.Temp", "Machine.Temp.EURange", "Machine.Text", "Machine.Array"}) {
    ASSERT_NE(item(name), nullptr) << name;
    EXPECT_NE(item(name)->m_pCommIf, nullptr) << name;
    EXPECT_TRUE(item(name)->m_deviceId.empty()) << name;
    EXPECT_EQ(variable(name)->valueHandling(), UaVariable_Value_Cache) << name;
  }
  // Two devices of the list, one interface each; the first "plc1" entry wins.
  EXPECT_NE(item("Machine.Count")->m_pCommIf, item("Machine.Temp")->m_pCommIf);
  EXPECT_EQ(item("Machine.Count")->m_pCommIf, s->nm->FindKpwDevice("plc1"));
  // A device the nodeset does not list: unbound, the value stays the file's.
  ASSERT_NE(item("Machine.Lost"), nullptr);
  EXPECT_EQ(item("Machine.Lost")->m_pCommIf, nullptr);
  EXPECT_NE(variable("Machine.Lost")->valueHandling(), UaVariable_Value_Cache);
  EXPECT_EQ(s->nm->FindKpwDevice("nodev"), nullptr);
}

TEST_F(NodesetPlcTest, ReadsAndWritesGroupedByDevice) {
  UaPointerArray<UaVariable> vars;
  const char* names[] = {"Machine.Count", "Machine.Temp", "Machine.Text", "Machine.Array", "Machine.Lost"};
  vars.create(5);
  for (OpcUa_UInt32 i = 0; i < 5; ++i) vars[i] = variable(names[i]);
  UaObjectArray<UaDataValue> values;
  ASSERT_TRUE(s->nm->readValues(vars, values).isGood());
  ASSERT_EQ(values.length(), 5u);
  OpcUa_Int32 n = 0;
  ASSERT_EQ(values[0].variant().toInt32(n), OpcUa_Good);
  EXPECT_EQ(n, 11);
  double d = 0;
  ASSERT_EQ(values[1].variant().toDouble(d), OpcUa_Good);
  EXPECT_EQ(d, 3.5);
  EXPECT_STREQ(values[2].variant().toString().toUtf8(), "hello");
  EXPECT_EQ(values[3].variant().arraySize(), 3);
  EXPECT_TRUE(values[4].variant().isEmpty());

  // Through a client: the platform reads value handling 1 through the node manager.
  UaDataValue count = read(*s->client, id("Machine.Count"));
  ASSERT_EQ(count.statusCode(), OpcUa_Good);
  ASSERT_EQ(count.variant().toInt32(n), OpcUa_Good);
  EXPECT_EQ(n, 11);

  UaPointerArray<OpcUa_DataValue> writes;
  writes.create(2);
  UaDataValue newCount(UaVariant(static_cast<OpcUa_Int32>(99)), OpcUa_Good, UaDateTime(), UaDateTime());
  UaDataValue newLost(UaVariant(static_cast<OpcUa_Int32>(1)), OpcUa_Good, UaDateTime(), UaDateTime());
  writes[0] = const_cast<OpcUa_DataValue*>(static_cast<const OpcUa_DataValue*>(newCount));
  writes[1] = const_cast<OpcUa_DataValue*>(static_cast<const OpcUa_DataValue*>(newLost));
  UaPointerArray<UaVariable> targets;
  targets.create(2);
  targets[0] = variable("Machine.Count");
  targets[1] = variable("Machine.Lost");
  UaStatusCodeArray results;
  ASSERT_TRUE(s->nm->writeValues(targets, writes, results).isGood());
  ASSERT_EQ(results.length(), 2u);
  EXPECT_EQ(results[0], OpcUa_Good);
  EXPECT_EQ(results[1], OpcUa_Good);
  std::string error;
  EXPECT_EQ(s->sim->GetValue("PLC1", "MAIN.nA", &error).value_or(error), "99");
  EXPECT_EQ(s->sim->SetValue("PLC1", "MAIN.nA", "11", &error), true) << error;
}

// A Call request of one method; its status, and the outputs when good.
OpcUa_StatusCode CallMethod(TestClient& c, const UaNodeId& object, const UaNodeId& method, const UaVariantArray& inputs,
                            UaVariantArray& outputs) {
  Call<OpcUa_CallRequest, OpcUa_CallResponse> r(&OpcUa_CallRequest_EncodeableType, &OpcUa_CallResponse_EncodeableType);
  r.req.NoOfMethodsToCall = 1;
  r.req.MethodsToCall = allocArray<OpcUa_CallMethodRequest>(&OpcUa_CallMethodRequest_EncodeableType, 1);
  object.copyTo(&r.req.MethodsToCall[0].ObjectId);
  method.copyTo(&r.req.MethodsToCall[0].MethodId);
  r.req.MethodsToCall[0].NoOfInputArguments = static_cast<OpcUa_Int32>(inputs.length());
  r.req.MethodsToCall[0].InputArguments = static_cast<OpcUa_Variant*>(
      OpcUa_BuiltIn_AllocArray(OpcUaType_Variant, static_cast<OpcUa_Int32>(inputs.length())));
  for (OpcUa_UInt32 i = 0; i < inputs.length(); ++i)
    OpcUa_Variant_CopyTo(&inputs[i], &r.req.MethodsToCall[0].InputArguments[i]);
  OpcUa_StatusCode s = r.run(c);
  if (OpcUa_IsBad(s)) return s;
  if (r.resp.NoOfResults != 1) return OpcUa_BadUnexpectedError;
  const OpcUa_CallMethodResult& result = r.resp.Results[0];
  outputs.create(static_cast<OpcUa_UInt32>(result.NoOfOutputArguments));
  for (OpcUa_Int32 i = 0; i < result.NoOfOutputArguments; ++i)
    OpcUa_Variant_CopyTo(&result.OutputArguments[i], &outputs[static_cast<OpcUa_UInt32>(i)]);
  return result.StatusCode;
}

TEST_F(NodesetPlcTest, MethodCallsRunOnThePool) {
  UaVariantArray inputs, outputs;
  inputs.create(1);
  UaVariant(static_cast<OpcUa_Int32>(5)).copyTo(&inputs[0]);
  // A bound method: the PLC job's results after the state query's state and busy flag.
  ASSERT_EQ(CallMethod(*s->client, id("Machine"), id("Machine.RunJob"), inputs, outputs), OpcUa_Good);
  ASSERT_EQ(outputs.length(), 2u);
  OpcUa_Int32 first = 0, second = 0;
  ASSERT_EQ(UaVariant(outputs[0]).toInt32(first), OpcUa_Good);
  ASSERT_EQ(UaVariant(outputs[1]).toInt32(second), OpcUa_Good);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 3);
  // Neither bound nor an alarm object.
  UaVariantArray none;
  EXPECT_EQ(CallMethod(*s->client, id("Machine"), id("Machine.Plain"), none, outputs), OpcUa_BadInternalError);
}

TEST_F(NodesetPlcTest, MethodHandlesAndRefusedCalls) {
  // A namespace-0 condition method on an object of the nodeset reaches this node manager.
  UaStatus status;
  MethodHandle* handle = s->nm->getMethodHandle(nullptr, id("Machine"),
                                                UaNodeId(OpcUaId_AcknowledgeableConditionType_Acknowledge, 0), status);
  ASSERT_NE(handle, nullptr) << std::hex << status.statusCode();
  EXPECT_EQ(handle->pMethodManager(), static_cast<MethodManager*>(s->nm));
  // With the pool stopped the call is refused once, by beginCall's status only.
  CThreadPool::getInstance().Stop(20000);
  CountingCallback callback;
  UaVariantArray inputs;
  EXPECT_EQ(s->nm->beginCall(&callback, ServiceContext(), 1, handle, inputs).statusCode(), OpcUa_BadInternalError);
  EXPECT_EQ(callback.calls, 0);
  CThreadPool::getInstance().Start(12);
  EXPECT_EQ(s->nm->beginCall(nullptr, ServiceContext(), 2, handle, inputs).statusCode(), OpcUa_BadInternalError);
  handle->releaseReference();

  MethodHandle* unknown = s->nm->getMethodHandle(nullptr, id("Nothing"), id("Machine.RunJob"), status);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_TRUE(status.isBad());
}

TEST_F(NodesetPlcTest, EventTypesAndConditionObjectsGoToTheAlarms) {
  const std::string ns = "ns=" + std::to_string(s->nm->getNameSpaceIndex()) + ";s=";
  std::lock_guard<std::mutex> g(s->alarms->lock);
  // Both event types of the namespace, the subtype found below the first one.
  EXPECT_EQ(s->alarms->eventTypes, (std::vector<std::string>{ns + "BatchEventType", ns + "LotEventType"}));
  // Every instance declaration at any depth is a field; the subtype is none.
  EXPECT_EQ(s->alarms->fields, (std::vector<std::string>{ns + "BatchEventType:/Batch", ns + "BatchEventType:/Info",
                                                         ns + "BatchEventType:/Info/Operator"}));
  // Only the ConditionType instance becomes a run-time alarm.
  EXPECT_EQ(s->alarms->alarms, (std::vector<std::string>{ns + "Machine.TempAlarm"}));
}

TEST_F(NodesetPlcTest, ConditionMethodsOnAlarmObjectsReachTheAlarms) {
  // Acknowledge of namespace 0 on the nodeset's alarm object: dispatched by its browse name.
  UaVariantArray inputs, outputs;
  inputs.create(2);
  UaVariant(UaByteString()).copyTo(&inputs[0]);
  UaVariant(UaLocalizedText(UaString("en"), UaString("seen"))).copyTo(&inputs[1]);
  EXPECT_EQ(CallMethod(*s->client, id("Machine.TempAlarm"),
                       UaNodeId(OpcUaId_AcknowledgeableConditionType_Acknowledge, 0), inputs, outputs),
            OpcUa_Good);
  {
    std::lock_guard<std::mutex> g(s->alarms->lock);
    EXPECT_EQ(s->alarms->calls, (std::vector<std::string>{"Acknowledge"}));
  }
  // The same method on an object without a run-time alarm is not dispatched.
  EXPECT_EQ(CallMethod(*s->client, id("Machine"), UaNodeId(OpcUaId_AcknowledgeableConditionType_Acknowledge, 0), inputs,
                       outputs),
            OpcUa_BadInternalError);
  std::lock_guard<std::mutex> g(s->alarms->lock);
  EXPECT_EQ(s->alarms->calls.size(), 1u);
}

}  // namespace nodeset_nm_test
}  // namespace
