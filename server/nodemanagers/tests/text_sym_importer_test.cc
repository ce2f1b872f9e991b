// Devices from text symbol files: the line format, and the namespace in a
// whole server pass whose values are read through the process image of the
// runtime simulator.
#include "nm_test_support.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/text_sym_importer_nm.h"
#include "server/plc/rw_strategy_base.h"

namespace {
namespace text_sym_importer_test {

TEST(TextSymFileTest, LinesAndAreas) {
  struct Case {
    const char* line;
    bool valid;
    const char* name;
    int32_t area, offset, size;
  };
  const Case cases[] = {
      {"MAIN.bStart:BOOL:0:10:0:x:16#00000000", true, "MAIN.bStart", 0, 10, 0},
      {"MAIN.nVal:INT:1:4:2:x:16#1A\r", true, "MAIN.nVal", 1, 4, 2},
      {"MAIN.nVal:INT:1:4:2:x:16#1A:more:fields", true, "MAIN.nVal", 1, 4, 2},
      {"; a comment", false, "", 0, 0, 0},
      {"", false, "", 0, 0, 0},
      {"MAIN.nVal:INT:1:4:2:x", false, "", 0, 0, 0},
      {"MAIN.nVal:INT:1:4:2:x:x12", false, "", 0, 0, 0},
      {"MAIN.nVal:INT:1:4:2:x:16#", false, "", 0, 0, 0},
      {"MAIN.n:INT:abc:-3:2:x:16#0", true, "MAIN.n", 0, -3, 2},
  };
  for (const Case& c : cases) {
    SYM_ENTRY e;
    EXPECT_EQ(CKyUaPlcNm_SymImporter::ParseLine(c.line, 0, e), c.valid) << c.line;
    if (!c.valid) continue;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.area, c.area);
    EXPECT_EQ(e.offset, c.offset);
    EXPECT_EQ(e.size, c.size);
  }
  SYM_ENTRY lower;
  ASSERT_TRUE(CKyUaPlcNm_SymImporter::ParseLine("MAIN.bStart:BOOL:0:10:0:x:16#0", 2, lower));
  EXPECT_EQ(lower.name, "main.bstart");
  EXPECT_EQ(lower.typeName, "BOOL");

  struct Area {
    int32_t area;
    bool bit;
    uint32_t group;
  };
  const Area areas[] = {{0, false, 0x4020}, {0, true, 0x4021},  {1, false, 0xF020},
                        {1, true, 0xF021},  {2, false, 0xF030}, {2, true, 0xF031},
                        {3, true, 0x4030},  {7, false, 0x4040}, {-1, true, 0x4040}};
  for (const Area& a : areas) EXPECT_EQ(CKyUaPlcNm_SymImporter::RefIdToIndexOffset(a.area, a.bit), a.group) << a.area;
}

const char* kSim = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "targets": [ { "name": "PLC1", "port": 851, "areas": { "0x4020": 4096, "0xF020": 256 },
    "symbols": [
      { "name": "IO.nIn", "type": "INT", "group": "0xF020", "offset": 4, "value": 1234 },
      { "name": "IO.bRun", "type": "BOOL", "group": "0xF021", "offset": 83, "value": true },
      { "name": "MAIN.aRaw", "type": "ARRAY [0..3] OF INT", "group": "0x4020", "offset": 16, "value": [1, 2, 3, 4] }
    ] } ]
})json";

class TextSymImporterTest : public nmtest::ServerWithPlc {};

TEST_F(TextSymImporterTest, EveryLineIsOneVariableAddressedByAreaAndOffset) {
  StartSimulator(kSim);
  nmtest::WriteFile(configDir + "/IO.sym",
                    "; process image\n"
                    "IO.nIn:INT:1:4:2:input:16#1A\n"
                    "IO.bRun:BOOL:1:83:0:run:16#0\n"
                    "MAIN.aRaw:ARRAY [0..3] OF INT:0:16:8:raw:16#0\n"
                    "MAIN.eMode:ENUM:0:40:2:mode:16#0\n"
                    "MAIN.st.x.y:INT:0:44:2:deep:16#0\n"
                    "broken line\n");
  StartServer(
      nmtest::Device("IO", 1, 851, "<IoMode>2</IoMode><AutoCfgSymFile>" + configDir + "/IO.sym</AutoCfgSymFile>"));
  OpcUa_UInt16 ns = Ns("IO");
  ASSERT_NE(ns, 0);

  auto* nIn = dynamic_cast<UaVariable*>(Node("IO.nIn", ns));
  ASSERT_NE(nIn, nullptr);
  EXPECT_EQ(UaString(nIn->browseName().name()), UaString("nIn"));
  EXPECT_EQ(nIn->dataType(), UaNodeId(OpcUaType_Int16, 0));
  EXPECT_TRUE(Refers(Node("IO", ns), nIn->nodeId(), OpcUaId_HasComponent));
  CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(nIn);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->indexGroup, 0xF020u);
  EXPECT_EQ(item->indexOffset, 4u);
  UaDataValue value = Read(nIn->nodeId());
  OpcUa_Int16 n = 0;
  UaVariant(*value.value()).toInt16(n);
  EXPECT_EQ(n, 1234);

  auto* bRun = dynamic_cast<UaVariable*>(Node("IO.bRun", ns));
  ASSERT_NE(bRun, nullptr);
  EXPECT_EQ(bRun->dataType(), UaNodeId(OpcUaType_Boolean, 0));
  EXPECT_EQ(CKyUaPlcItemData::FromNode(bRun)->indexGroup, 0xF021u);

  auto* raw = dynamic_cast<UaVariable*>(Node("MAIN.aRaw", ns));
  ASSERT_NE(raw, nullptr);
  value = Read(raw->nodeId());
  EXPECT_EQ(value.statusCode(), OpcUa_Good);
  EXPECT_EQ(UaVariant(*value.value()).arraySize(), 8) << "the raw bytes of the whole array";

  auto* mode = dynamic_cast<UaVariable*>(Node("MAIN.eMode", ns));
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->dataType(), UaNodeId(OpcUaType_Int16, 0));

  // Folders from the dotted prefixes; the browse name keeps everything after the first dot.
  UaNode* deep = Node("MAIN.st.x.y", ns);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(UaString(deep->browseName().name()), UaString("st.x.y"));
  EXPECT_TRUE(Refers(Node("MAIN.st.x", ns), deep->nodeId(), OpcUaId_HasComponent));
  EXPECT_TRUE(Refers(Node("MAIN.st", ns), UaNodeId(UaString("MAIN.st.x"), ns), OpcUaId_Organizes));
  EXPECT_TRUE(Refers(Node("IO", 1), UaNodeId(UaString("MAIN"), ns), OpcUaId_Organizes));
}

}  // namespace text_sym_importer_test
}  // namespace
