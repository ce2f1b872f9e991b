// Device namespaces built from the runtime's symbol upload, in whole server
// passes against the runtime simulator: the device object and its state,
// variables, folders, structures, strings, arrays, import marks, methods,
// an unreachable device and a restart.
#include <future>

#include "nm_test_support.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/types/uagenericvalues.h"
#include "opcua/companion/opcuaplc.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/opcua_instancenodes.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/device_state_object.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/nodemanagers/sym_upload_method_holder.h"
#include "server/plc/struct_dictionary.h"

namespace {
namespace sym_upload_nm_test {

using nmtest::Device;

const char* kSim = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "types": [
    { "name": "ST_Inner", "members": [ { "name": "a", "type": "INT" }, { "name": "b", "type": "REAL" } ] },
    { "name": "FB_Calc", "members": [ { "name": "nState", "type": "DINT" } ],
      "methods": [ { "name": "Add", "return": "DINT",
                     "params": [ { "name": "nA", "type": "DINT", "dir": "in" }, { "name": "nB", "type": "DINT", "dir": "in" } ],
                     "impl": { "kind": "add" } } ] }
  ],
  "targets": [
    { "name": "PLC1", "port": 851,
      "symbols": [
        { "name": "MAIN.nA", "type": "DINT", "value": 11 },
        { "name": "MAIN.sE", "type": "STRING(20)", "value": "hello" },
        { "name": "MAIN.wsE", "type": "WSTRING(10)" },
        { "name": "MAIN.aD", "type": "ARRAY [1..4] OF INT", "value": [1, 2, 3, 4] },
        { "name": "MAIN.aM", "type": "ARRAY [1..2,0..2] OF INT" },
        { "name": "MAIN.st", "type": "ST_Inner", "value": { "a": 5, "b": 1.5 } },
        { "name": "MAIN.stOnly", "type": "ST_Inner", "attributes": { "OPC.UA.DA": "2" } },
        { "name": "MAIN.fbCalc", "type": "FB_Calc" },
        { "name": "MAIN.nAlias", "type": "INT",
          "attributes": { "OPC.UA.DA.Alias": "Speed", "OPC.UA.DA.Access": "1", "OPC.UA.DA.Description": "Belt speed" } },
        { "name": "MAIN.nMarked", "type": "DINT", "value": 7, "attributes": { "OPC.UA.DA": "1" } },
        { "name": "MAIN.nHidden", "type": "DINT", "attributes": { "OPC.UA.DA": "0" } },
        { "name": "GVL.nTop", "type": "UDINT" }
      ] }
  ]
})json";

class SymUploadTest : public nmtest::ServerWithPlc {};

OpcUa_Int32 Int32Of(const UaDataValue& v) {
  OpcUa_Int32 n = -1;
  UaVariant(*v.value()).toInt32(n);
  return n;
}

TEST_F(SymUploadTest, ModeFivePublishesEverySymbolBelowTheDeviceObject) {
  StartSimulator(kSim);
  StartServer(Device("PLC1", 5, 851));
  OpcUa_UInt16 ns = Ns("PLC1");
  ASSERT_NE(ns, 0);

  // The device object in namespace 1, below Objects, of type KyrmontPlcType.
  UaNode* device = Node("PLC1", 1);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->typeDefinitionId(), UaNodeId(1000, 1));
  EXPECT_EQ(device->browseName().namespaceIndex(), ns);
  EXPECT_TRUE(Refers(Node(UaNodeId(OpcUaId_ObjectsFolder, 0)), device->nodeId(), OpcUaId_Organizes));
  EXPECT_NE(Node(UaNodeId(1400, ns)), nullptr) << "namespace metadata";

  // The device state object and the device check.
  UaNode* state = Node(UaNodeId(20737, ns));
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(Refers(device, state->nodeId(), OpcUaId_Organizes));
  EXPECT_TRUE(nmtest::WaitUntil([&] { return Int32Of(Read(UaNodeId(1301, ns))) == UaDeviceState_CONNECTED; }));
  EXPECT_EQ(Int32Of(Read(UaNodeId(1302, ns))), 0);

  // Folders from the dotted path; variables by symbol name.
  UaNode* main = Node("MAIN", ns);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(Refers(device, main->nodeId(), OpcUaId_Organizes));
  auto* nA = dynamic_cast<UaVariable*>(Node("MAIN.nA", ns));
  ASSERT_NE(nA, nullptr);
  EXPECT_TRUE(Refers(main, nA->nodeId(), OpcUaId_Organizes));
  EXPECT_EQ(nA->dataType(), UaNodeId(OpcUaType_Int32, 0));
  EXPECT_EQ(nA->typeDefinitionId(), UaNodeId(OpcUaId_DataItemType, 0));
  UaDataValue value = Read(nA->nodeId());
  EXPECT_EQ(value.statusCode(), OpcUa_Good);
  EXPECT_EQ(Int32Of(value), 11);
  EXPECT_NE(Node("GVL.nTop", ns), nullptr);

  // Structures: one variable of the PLC type's structured data type (a
  // Structure), read as a structure, with its members below it; with mark 2
  // without them.
  auto* st = dynamic_cast<UaVariable*>(Node("MAIN.st", ns));
  ASSERT_NE(st, nullptr);
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  EXPECT_NE(st->dataType(), UaNodeId(OpcUaType_ExtensionObject, 0));
  EXPECT_TRUE(root->isSubtypeOf(st->dataType(), UaNodeId(OpcUaId_Structure, 0)));
  {
    UaDataValue whole = Read(st->nodeId());
    ASSERT_EQ(whole.statusCode(), OpcUa_Good);
    UaExtensionObject e;
    ASSERT_EQ(UaVariant(*whole.value()).toExtensionObject(e), OpcUa_Good);
    UaStructureDefinition definition =
        root->getNodeManagerByNamespace(ns)->getNodeManagerUaNode()->structureDefinition(st->dataType());
    UaGenericStructureValue structure;
    ASSERT_EQ(structure.setGenericValue(e, definition), OpcUa_Good);
    OpcUa_Int16 member = 0;
    EXPECT_EQ(structure.value(UaString("a")).toInt16(member), OpcUa_Good);
    EXPECT_EQ(member, 5);
  }
  UaNode* stA = Node("MAIN.st.a", ns);
  ASSERT_NE(stA, nullptr);
  EXPECT_TRUE(Refers(st, stA->nodeId(), OpcUaId_Organizes));
  value = Read(stA->nodeId());
  OpcUa_Int16 a = 0;
  UaVariant(*value.value()).toInt16(a);
  EXPECT_EQ(a, 5);
  EXPECT_NE(Node("MAIN.stOnly", ns), nullptr);
  EXPECT_EQ(Node("MAIN.stOnly.a", ns), nullptr);

  // Strings carry their maximum length.
  for (const char* s : {"MAIN.sE", "MAIN.wsE"}) {
    UaDataValue max = Read(UaNodeId(UaString("%1.MaxStringLength").arg(s), ns));
    OpcUa_UInt32 n = 0;
    UaVariant(*max.value()).toUInt32(n);
    EXPECT_EQ(n, s[5] == 's' ? 20u : 10u) << s;
  }

  // Arrays of base types are one variable with their dimensions.
  auto* aM = dynamic_cast<UaVariable*>(Node("MAIN.aM", ns));
  ASSERT_NE(aM, nullptr);
  UaUInt32Array dims;
  aM->arrayDimensions(dims);
  EXPECT_EQ(aM->valueRank(), 2);
  ASSERT_EQ(dims.length(), 2u);
  EXPECT_EQ(dims[0], 2u);
  EXPECT_EQ(dims[1], 3u);
  auto* aD = dynamic_cast<UaVariable*>(Node("MAIN.aD", ns));
  ASSERT_NE(aD, nullptr);
  EXPECT_EQ(aD->valueRank(), 1);
  value = Read(aD->nodeId());
  EXPECT_EQ(value.statusCode(), OpcUa_Good);
  EXPECT_EQ(UaVariant(*value.value()).arraySize(), 4);
  EXPECT_TRUE(aD->forwardReferences().size() <= 2) << "no element nodes";

  // Alias, access level and description from the symbol's attributes; mark 0 hides.
  auto* speed = dynamic_cast<UaVariable*>(Node("MAIN.Speed", ns));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->accessLevel(), 1);
  EXPECT_EQ(UaString(speed->description(nullptr).toString()), UaString("Belt speed"));
  EXPECT_EQ(Node("MAIN.nAlias", ns), nullptr);
  EXPECT_EQ(Node("MAIN.nHidden", ns), nullptr);

  // The function block's methods in its "Methods" object.
  UaNode* holder = Node("MAIN.fbCalc.Methods", ns);
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(Refers(Node("MAIN.fbCalc", ns), holder->nodeId(), OpcUaId_Organizes));
  EXPECT_NE(Node("MAIN.fbCalc.nState", ns), nullptr);
}

// Receives the result of one method call.
struct CallResult : MethodManagerCallback {
  std::promise<std::pair<OpcUa_StatusCode, OpcUa_Int32>> done;
  UaStatus finishCall(OpcUa_UInt32, UaStatusCodeArray&, UaDiagnosticInfos&, UaVariantArray& outputs,
                      const UaStatus& status) override {
    OpcUa_Int32 n = 0;
    if (outputs.length()) UaVariant(outputs[0]).toInt32(n);
    done.set_value({status.statusCode(), n});
    return OpcUa_Good;
  }
};

TEST_F(SymUploadTest, MethodCallsRunThePlcMethodOnThePool) {
  StartSimulator(kSim);
  StartServer(Device("PLC1", 5, 851));
  OpcUa_UInt16 ns = Ns("PLC1");
  auto* holder = dynamic_cast<CKyUaSymUploadMethodHolderObjectType*>(Node("MAIN.fbCalc.Methods", ns));
  ASSERT_NE(holder, nullptr);
  UaMethod* add = nullptr;
  for (const UaReference& r : holder->forwardReferences())
    if (r.referenceTypeId() == UaNodeId(OpcUaId_HasComponent, 0))
      if (auto* m = dynamic_cast<UaMethod*>(r.pTargetNode())) add = m;
  ASSERT_NE(add, nullptr);
  EXPECT_STREQ(UaString(add->browseName().name()).toUtf8(), "Add");

  auto* handle = new MethodHandleUaNode;
  handle->setUaNodes(holder, add);
  UaVariantArray inputs;
  inputs.create(2);
  UaVariant(static_cast<OpcUa_Int32>(40)).copyTo(&inputs[0]);
  UaVariant(static_cast<OpcUa_Int32>(2)).copyTo(&inputs[1]);
  CallResult result;
  auto answer = result.done.get_future();
  EXPECT_TRUE(holder->beginCall(&result, ServiceContext(), 1, handle, inputs).isGood());
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [status, sum] = answer.get();
  EXPECT_EQ(status, OpcUa_Good);
  EXPECT_EQ(sum, 42);

  // Without a method handle the call is answered at once.
  CallResult refused;
  auto refusedAnswer = refused.done.get_future();
  EXPECT_EQ(holder->beginCall(&refused, ServiceContext(), 2, nullptr, inputs).statusCode(), OpcUa_Good);
  EXPECT_EQ(refusedAnswer.get().first, OpcUa_BadInvalidArgument);
  handle->releaseReference();
}

TEST_F(SymUploadTest, MarkedSymbolsOnlyAndAnUnreachableDeviceShareTheTypes) {
  StartSimulator(kSim);
  StartServer(Device("PLC1", 6, 851) + Device("PLCX", 5, 852));
  OpcUa_UInt16 ns = Ns("PLC1");
  ASSERT_NE(ns, 0);
  EXPECT_NE(Node("MAIN.nMarked", ns), nullptr);
  EXPECT_EQ(Int32Of(Read(UaNodeId(UaString("MAIN.nMarked"), ns))), 7);
  EXPECT_NE(Node("MAIN.stOnly", ns), nullptr);
  EXPECT_EQ(Node("MAIN.nA", ns), nullptr);
  EXPECT_EQ(Node("MAIN.st", ns), nullptr);
  EXPECT_EQ(Node("MAIN.st.a", ns), nullptr);
  // Methods are imported whatever the marks, below a folder of the path.
  EXPECT_NE(Node("MAIN.fbCalc.Methods", ns), nullptr);

  // The second device has no target behind its port: its upload fails, so
  // it stays STARTING without IO and device check.
  OpcUa_UInt16 nsX = Ns("PLCX");
  ASSERT_NE(nsX, 0);
  EXPECT_NE(Node("PLCX", 1), nullptr);
  ASSERT_NE(Node(UaNodeId(20737, nsX)), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Int32Of(Read(UaNodeId(1301, nsX))), UaDeviceState_STARTING);
  EXPECT_EQ(Node("MAIN", nsX), nullptr);

  // Both state objects use the one object type of "GlobalTypes".
  OpcUa_UInt16 types = Ns("urn:KyrmontAutomation:Ua:Types:GlobalTypes");
  ASSERT_NE(types, 0);
  EXPECT_EQ(Node(UaNodeId(20737, ns))->typeDefinitionId(), UaNodeId(1300, types));
  EXPECT_EQ(Node(UaNodeId(20737, nsX))->typeDefinitionId(), UaNodeId(1300, types));
  EXPECT_NE(Node(UaNodeId(1350, types)), nullptr) << "KpwDeviceState";
  EXPECT_NE(Node("DefaultConfiguration", 1), nullptr);
}

TEST_F(SymUploadTest, ARestartBuildsTheSharedTypesAndTheNamespaceAgain) {
  StartSimulator(kSim);
  StartServer(Device("PLC1", 5, 851));
  ASSERT_NE(Node(UaNodeId(1000, 1)), nullptr);
  server->restart();
  ASSERT_TRUE(WaitForPass(2));
  OpcUa_UInt16 ns = Ns("PLC1");
  EXPECT_NE(Node(UaNodeId(1000, 1)), nullptr) << "KyrmontPlcType";
  EXPECT_NE(Node("PLC1", 1), nullptr);
  EXPECT_EQ(Int32Of(Read(UaNodeId(UaString("MAIN.nA"), ns))), 11);
  EXPECT_TRUE(nmtest::WaitUntil([&] { return Int32Of(Read(UaNodeId(1301, ns))) == UaDeviceState_CONNECTED; }));
}

// Arrays of structures and structures holding them: the upload's type entries
// for each kind of member a structure value is made of.
const char* kSimStructArrays = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "types": [
    { "name": "ST_Item", "members": [ { "name": "a", "type": "INT" }, { "name": "b", "type": "REAL" } ] },
    { "name": "ST_Line", "members": [ { "name": "nId", "type": "DINT" },
                                      { "name": "aItems", "type": "ARRAY [0..1] OF ST_Item" } ] },
    { "name": "ST_Plant", "members": [ { "name": "stLine", "type": "ST_Line" }, { "name": "nCount", "type": "INT" } ] },
    { "name": "ST_Grid", "members": [ { "name": "aCells", "type": "ARRAY [0..1,0..1] OF ST_Item" } ] }
  ],
  "targets": [
    { "name": "PLC1", "port": 851,
      "symbols": [
        { "name": "MAIN.aItems", "type": "ARRAY [0..2] OF ST_Item", "value": [ { "a": 1 }, { "a": 2 }, { "a": 3 } ] },
        { "name": "MAIN.aGrid", "type": "ARRAY [1..2,0..1] OF ST_Item",
          "value": [ { "a": 1 }, { "a": 2 }, { "a": 3 }, { "a": 4 } ] },
        { "name": "MAIN.stLine", "type": "ST_Line", "value": { "nId": 7, "aItems": [ { "a": 4 }, { "a": 5 } ] } },
        { "name": "MAIN.stPlant", "type": "ST_Plant",
          "value": { "stLine": { "nId": 8, "aItems": [ { "a": 6 }, { "a": 9 } ] }, "nCount": 2 } },
        { "name": "MAIN.stGrid", "type": "ST_Grid" }
      ] }
  ]
})json";

// The values of every member named "a" in a structure value, its nested
// structures and its arrays of structures, in order; false when an
// ExtensionObject does not parse as a structure of its PLC type.
bool CollectItemMembers(const UaVariant& value, std::vector<OpcUa_Int16>& out) {
  if (value.type() != OpcUaType_ExtensionObject) return true;
  UaExtensionObjectArray elements;
  if (value.isArray() || value.isMatrix()) {
    UaInt32Array dims;
    if ((value.isMatrix() ? value.toExtensionObjectMatrix(elements, dims) : value.toExtensionObjectArray(elements)) !=
        OpcUa_Good)
      return false;
  } else {
    elements.create(1);
    UaExtensionObject e;
    if (value.toExtensionObject(e) != OpcUa_Good) return false;
    e.copyTo(&elements[0]);
  }
  for (OpcUa_UInt32 i = 0; i < elements.length(); ++i) {
    UaVariant element;
    element.setExtensionObject(UaExtensionObject(elements[i]), false);
    UaGenericStructureValue structure;
    if (ParseStructureFromVariant(element, structure) != OpcUa_Good) return false;
    for (int f = 0; f < structure.definition().childrenCount(); ++f) {
      UaString name = structure.definition().child(f).name();
      UaVariant field = structure.value(name);
      OpcUa_Int16 a = 0;
      if (name == UaString("a")) {
        if (field.toInt16(a) != OpcUa_Good) return false;
        out.push_back(a);
      } else if (!CollectItemMembers(field, out)) {
        return false;
      }
    }
  }
  return true;
}

TEST_F(SymUploadTest, ArraysOfStructuresReadAsArraysOfTheirStructures) {
  StartSimulator(kSimStructArrays);
  StartServer(Device("PLC1", 5, 851));
  OpcUa_UInt16 ns = Ns("PLC1");
  ASSERT_NE(ns, 0);
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  struct Case {
    const char* symbol;
    OpcUa_Int32 valueRank;
    std::vector<OpcUa_UInt32> dimensions;
    std::vector<OpcUa_Int16> items;  // the "a" members, in order
  };
  const Case cases[] = {
      {"MAIN.aItems", 1, {3}, {1, 2, 3}},       // array of structures
      {"MAIN.aGrid", 2, {2, 2}, {1, 2, 3, 4}},  // two-dimensional array of structures
      {"MAIN.stLine", -1, {}, {4, 5}},          // structure with an array-of-structure member
      {"MAIN.stPlant", -1, {}, {6, 9}},         // nested structure holding an array of structures
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto* variable = dynamic_cast<UaVariable*>(Node(c.symbol, ns));
    ASSERT_NE(variable, nullptr);
    EXPECT_NE(variable->dataType(), UaNodeId(OpcUaType_ExtensionObject, 0));
    EXPECT_TRUE(root->isSubtypeOf(variable->dataType(), UaNodeId(OpcUaId_Structure, 0)));
    EXPECT_EQ(variable->valueRank(), c.valueRank);
    UaUInt32Array dimensions;
    variable->arrayDimensions(dimensions);
    EXPECT_EQ(std::vector<OpcUa_UInt32>(dimensions.data(), dimensions.data() + dimensions.length()), c.dimensions);
    UaDataValue read = Read(variable->nodeId());
    ASSERT_EQ(read.statusCode(), OpcUa_Good) << UaStatus(read.statusCode()).toString().toUtf8();
    std::vector<OpcUa_Int16> items;
    EXPECT_TRUE(CollectItemMembers(UaVariant(*read.value()), items));
    EXPECT_EQ(items, c.items);
  }
  // The elements of an array of structures keep their own nodes.
  EXPECT_NE(Node("MAIN.aItems.aItems[1]", ns), nullptr);
  // A member array of several dimensions is not described: the structure
  // stays of data type Structure.
  auto* grid = dynamic_cast<UaVariable*>(Node("MAIN.stGrid", ns));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->dataType(), UaNodeId(OpcUaType_ExtensionObject, 0));
}

}  // namespace sym_upload_nm_test
}  // namespace
