// Device namespaces of C++ module instances from WQJ module-instance files,
// in whole server passes against the runtime simulator: every symbol (4020),
// only marked ones (4021) and files no namespace is built from.
#include "nm_test_support.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/plc/rw_strategy_base.h"

namespace {
namespace wqj_importer_test {

const char* kSim = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "types": [ { "name": "ST_Setup", "members": [ { "name": "nA", "type": "INT" }, { "name": "nB", "type": "DINT" } ] } ],
  "targets": [ { "name": "Drive", "port": 350,
    "symbols": [
      { "name": "Drive1.Parameters.nSpeed", "type": "INT", "value": 5 },
      { "name": "Drive1.Parameters.rTorque", "type": "REAL", "value": 12.5 },
      { "name": "Drive1.Parameters.aValues", "type": "ARRAY [1..3] OF INT", "value": [7, 8, 9] },
      { "name": "Drive1.Parameters.stSetup", "type": "ST_Setup", "value": { "nA": 3, "nB": 4 } },
      { "name": "Drive1.Parameters.stMarked", "type": "ST_Setup", "value": { "nA": 1, "nB": 2 } }
    ] } ]
})json";

std::string Data(const char* file) { return std::string(QV_NODEMANAGERS_TEST_DATA) + "/" + file; }

std::string WqjDevice(const char* name, int autoCfg, const std::string& file) {
  return nmtest::Device(name, autoCfg, 350, "<AutoCfgSymFile>" + file + "</AutoCfgSymFile>");
}

class WqjImporterTest : public nmtest::ServerWithPlc {
 protected:
  OpcUa_Int32 ReadInt(const char* id, OpcUa_UInt16 ns) {
    UaDataValue v = Read(UaNodeId(UaString(id), ns));
    OpcUa_Int32 n = -1;
    if (v.value()) UaVariant(*v.value()).toInt32(n);
    return n;
  }
  OpcUa_NodeClass ClassOf(const char* id, OpcUa_UInt16 ns) {
    UaNode* node = Node(id, ns);
    return node ? node->nodeClass() : OpcUa_NodeClass_Unspecified;
  }
};

TEST_F(WqjImporterTest, EverySymbolOfTheModuleWithAutoCfg4020) {
  StartSimulator(kSim);
  StartServer(WqjDevice("DRIVE", 4020, Data("drive_instance.wqj")));
  OpcUa_UInt16 ns = Ns("DRIVE");
  ASSERT_NE(ns, 0);

  // The module object below the device object, its data area as a folder.
  ASSERT_NE(Node("Drive1", ns), nullptr);
  EXPECT_TRUE(Refers(Node("DRIVE", 1), UaNodeId(UaString("Drive1"), ns), OpcUaId_Organizes));
  UaNode* area = Node("Drive1.Parameters", ns);
  ASSERT_NE(area, nullptr);

  // A plain variable, read over KPW by its dotted symbol path.
  auto* speed = dynamic_cast<UaVariable*>(Node("Drive1.Parameters.nSpeed", ns));
  ASSERT_NE(speed, nullptr);
  EXPECT_TRUE(Refers(area, speed->nodeId(), OpcUaId_Organizes));
  EXPECT_EQ(speed->dataType(), UaNodeId(OpcUaType_Int16, 0));
  EXPECT_EQ(UaString(speed->description(nullptr).toString()), UaString("Set speed"));
  ASSERT_NE(CKyUaPlcItemData::FromNode(speed), nullptr);
  EXPECT_EQ(CKyUaPlcItemData::FromNode(speed)->symbolName, "Drive1.Parameters.nSpeed");
  EXPECT_EQ(CKyUaPlcItemData::FromNode(speed)->indexGroup, 0xFFFFFFFFu);
  EXPECT_EQ(ReadInt("Drive1.Parameters.nSpeed", ns), 5);

  // An analog item with its range and write behaviour.
  auto* torque = dynamic_cast<OpcUa::AnalogItemType*>(Node("Drive1.Parameters.rTorque", ns));
  ASSERT_NE(torque, nullptr);
  EXPECT_EQ(torque->getEURange().getHigh(), 50.0);
  EXPECT_EQ(CKyUaPlcItemData::FromNode(torque)->analogWriteBehavior, 2);

  // An array of a base type is one variable without element nodes.
  auto* values = dynamic_cast<UaVariable*>(Node("Drive1.Parameters.aValues", ns));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->valueRank(), 1);
  UaDataValue array = Read(values->nodeId());
  EXPECT_EQ(array.statusCode(), OpcUa_Good);
  EXPECT_EQ(UaVariant(*array.value()).arraySize(), 3);
  EXPECT_EQ(Node("Drive1.Parameters.aValues[1]", ns), nullptr);

  // A structure without the structured-type mark gets no node; its members
  // hang below a folder made from their path. A marked one is one variable.
  EXPECT_EQ(ClassOf("Drive1.Parameters.stSetup", ns), OpcUa_NodeClass_Object);
  EXPECT_TRUE(Refers(area, UaNodeId(UaString("Drive1.Parameters.stSetup"), ns), OpcUaId_Organizes));
  EXPECT_NE(Node("Drive1.Parameters.stSetup.nA", ns), nullptr);
  EXPECT_EQ(ReadInt("Drive1.Parameters.stSetup.nB", ns), 4);
  auto* marked = dynamic_cast<UaVariable*>(Node("Drive1.Parameters.stMarked", ns));
  ASSERT_NE(marked, nullptr);
  EXPECT_FALSE(marked->dataType().isNull());
  EXPECT_TRUE(CKyUaPlcItemData::FromNode(marked)->encodingSpec.isStructure);

  EXPECT_EQ(Node("Drive1.Parameters.nHidden", ns), nullptr) << "mark 0 hides the symbol";

  // The interface with a remotely callable method is an object of the module.
  UaNode* interfaces = Node("Drive1#Interfaces", ns);
  ASSERT_NE(interfaces, nullptr);
  bool object = false;
  for (const UaReference& r : interfaces->forwardReferences())
    if (r.pTargetNode() && r.pTargetNode()->nodeClass() == OpcUa_NodeClass_Object) object = true;
  EXPECT_TRUE(object);
}

TEST_F(WqjImporterTest, OnlyMarkedSymbolsWithAutoCfg4021) {
  StartSimulator(kSim);
  StartServer(WqjDevice("DRIVE", 4021, Data("drive_instance.wqj")));
  OpcUa_UInt16 ns = Ns("DRIVE");
  ASSERT_NE(ns, 0);
  struct Case {
    const char* id;
    OpcUa_NodeClass expected;
  };
  const Case cases[] = {
      {"Drive1.Parameters.rTorque", OpcUa_NodeClass_Variable},     // marked 1
      {"Drive1.Parameters.nSpeed", OpcUa_NodeClass_Unspecified},   // unmarked
      {"Drive1.Parameters.aValues", OpcUa_NodeClass_Unspecified},  // unmarked
      {"Drive1.Parameters.stSetup", OpcUa_NodeClass_Object},       // folder of a marked member
      {"Drive1.Parameters.stSetup.nA", OpcUa_NodeClass_Variable},  // member marked in its type
      {"Drive1.Parameters.stSetup.nB", OpcUa_NodeClass_Unspecified},
      {"Drive1.Parameters.stMarked.nA", OpcUa_NodeClass_Variable},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassOf(c.id, ns), c.expected) << c.id;
  EXPECT_EQ(ReadInt("Drive1.Parameters.stSetup.nA", ns), 3);
}

TEST_F(WqjImporterTest, FilesNoModuleNamespaceIsBuiltFrom) {
  StartSimulator(kSim);
  StartServer(WqjDevice("PLCOBJ", 4020, Data("plc_object.wqj")) + WqjDevice("BAD", 4020, "/nonexistent/module.wqj"));
  // A PLC object definition is no C++ module: the namespace stays empty.
  OpcUa_UInt16 plc = Ns("PLCOBJ");
  ASSERT_NE(plc, 0);
  EXPECT_EQ(Node("PlcTask", plc), nullptr);
  EXPECT_EQ(Node("PlcTask.Globals.nCounter", plc), nullptr);

  // A file that cannot be read: the device is registered and shows the error.
  OpcUa_UInt16 bad = Ns("BAD");
  ASSERT_NE(bad, 0);
  EXPECT_EQ(DeviceState(bad), UaDeviceState_ERROR);
  EXPECT_EQ(DeviceErrorCode(bad), 0x80EB0012u);
}

}  // namespace wqj_importer_test
}  // namespace
