// Device namespaces from a ZQX project information file, in a whole server
// pass against the runtime simulator; values are read by index group and
// offset (IO mode 2).
#include "nm_test_support.h"
#include "opcua/companion/opcuaplc.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/plc/rw_strategy_base.h"

namespace {
namespace zqx_importer_test {

const char* kSim = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "targets": [ { "name": "PLC1", "port": 851, "areas": { "0x4020": 1024 },
    "symbols": [
      { "name": "MAIN.nVal", "type": "INT", "group": "0x4020", "offset": 0, "value": 21 },
      { "name": "MAIN.aInt", "type": "ARRAY [0..2] OF INT", "group": "0x4020", "offset": 4, "value": [1, 2, 3] },
      { "name": "gVar", "type": "DINT", "group": "0x4020", "offset": 60, "value": 99 }
    ] } ]
})json";

class ZqxImporterTest : public nmtest::ServerWithPlc {
 protected:
  OpcUa_Int32 ReadInt(const char* id, OpcUa_UInt16 ns) {
    UaDataValue v = Read(UaNodeId(UaString(id), ns));
    OpcUa_Int32 n = -1;
    UaVariant(*v.value()).toInt32(n);
    return n;
  }
};

TEST_F(ZqxImporterTest, MarkedSymbolsOfTheProject) {
  StartSimulator(kSim);
  std::string file = std::string(QV_NODEMANAGERS_TEST_DATA) + "/plc_project.zqx";
  StartServer(nmtest::Device("PLC1", 8, 851, "<IoMode>2</IoMode><AutoCfgSymFile>" + file + "</AutoCfgSymFile>") +
              nmtest::Device("MISSING", 7, 851, "<AutoCfgSymFile>/nonexistent.zqx</AutoCfgSymFile>"));
  OpcUa_UInt16 ns = Ns("PLC1");
  ASSERT_NE(ns, 0);

  // The program acts as the folder of its symbols.
  UaNode* program = Node("MAIN", ns);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->typeDefinitionId(), UaNodeId(OpcUaPlc::CtrlProgramTypeId, Ns(OpcUaPlc::kNamespaceUri)));
  auto* nVal = dynamic_cast<UaVariable*>(Node("MAIN.nVal", ns));
  ASSERT_NE(nVal, nullptr);
  EXPECT_TRUE(Refers(program, nVal->nodeId(), OpcUaId_HasComponent));
  EXPECT_EQ(CKyUaPlcItemData::FromNode(nVal)->indexGroup, 0x4020u);
  EXPECT_EQ(ReadInt("MAIN.nVal", ns), 21);

  // An array: one variable and one per element at its own offset.
  auto* array = dynamic_cast<UaVariable*>(Node("MAIN.aInt", ns));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->valueRank(), 1);
  for (int i = 0; i < 3; ++i) {
    std::string id = "MAIN.aInt[" + std::to_string(i) + "]";
    UaNode* element = Node(id.c_str(), ns);
    ASSERT_NE(element, nullptr) << id;
    EXPECT_EQ(CKyUaPlcItemData::FromNode(element)->indexOffset, 4u + 2u * i);
    EXPECT_EQ(ReadInt(id.c_str(), ns), i + 1);
  }

  // A structure marked 2: one variable of raw bytes, no members.
  EXPECT_NE(Node("MAIN.pt", ns), nullptr);
  EXPECT_EQ(Node("MAIN.pt.x", ns), nullptr);

  // Name property and access property; 0 and unmarked symbols are left out.
  auto* speed = dynamic_cast<UaVariable*>(Node("MAIN.Speed", ns));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->accessLevel(), 1);
  EXPECT_EQ(Node("MAIN.nSkip", ns), nullptr);
  EXPECT_EQ(Node("MAIN.nUnmarked", ns), nullptr);

  // The function block: an instance of an object type below CtrlFunctionBlockType.
  UaNode* pump = Node("MAIN.pump", ns);
  ASSERT_NE(pump, nullptr);
  EXPECT_EQ(pump->typeDefinitionId(), UaNodeId(UaString("FB_Pump"), ns));
  EXPECT_NE(Node("FB_Pump", ns), nullptr);
  EXPECT_NE(Node("MAIN.pump.nSpeed", ns), nullptr);

  // A global without a dot lies below the device object.
  EXPECT_NE(Node(".gVar", ns), nullptr);
  EXPECT_EQ(ReadInt(".gVar", ns), 99);

  // A file that cannot be loaded shows as the device's error.
  OpcUa_UInt16 missing = Ns("MISSING");
  ASSERT_NE(missing, 0);
  UaDataValue code = Read(UaNodeId(1302, missing));
  OpcUa_UInt32 c = 0;
  UaVariant(*code.value()).toUInt32(c);
  EXPECT_EQ(c, 0x80EB0012u);
}

}  // namespace zqx_importer_test
}  // namespace
