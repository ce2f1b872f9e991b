// Companion models and standard instance classes in a running server: the DI
// namespace loaded from its nodeset, the hand-made PLCopen model, a device as
// the PLC node managers build it, analog items, namespace metadata, and type
// nodes whose clean-up function runs when the pass ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "opcua/companion/opcuadi.h"
#include "opcua/companion/opcuaplc.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace {

namespace fs = std::filesystem;

// One server life: the constructor starts a server with both companion managers and the destructor
// takes it down. Tests create one as a local, so its scope decides when shutdown work runs.
struct Pass {
  fs::path dir;
  std::unique_ptr<OpcServer> app;
  Pass() {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir = fs::temp_directory_path() / ("qvcomp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "QvUaServerConfig.xml").string();
    std::ofstream(file)
        << "<OpcServerConfig><UaServerConfig><ServerUri>urn:test:server</ServerUri><ServerName>T</ServerName>"
           "<UaEndpoint><Url>opc.tcp://localhost:0</Url></UaEndpoint></UaServerConfig></OpcServerConfig>";
    app = std::make_unique<OpcServer>();
    app->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()),
                                             UaString(dir.c_str())));
    // EXPECT does not stop the constructor, so a server that failed to start shows up as further
    // failures in the test body.
    EXPECT_TRUE(app->start().isGood());
    // DI goes before PLCopen, because the PLCopen manager looks for DeviceType while it starts.
    // Swapped, CtrlResourceType would sit below BaseObjectType and the subtype check would fail.
    EXPECT_TRUE(app->addNodeManager(new OpcUaDi::NodeManagerDevices(0, 0, 0, 10007)).isGood());
    EXPECT_TRUE(app->addNodeManager(new OpcUaPlc::NodeManagerPLCopen(0, 10007)).isGood());
  }
  ~Pass() {
    // The server goes first, so that nothing is still using the directory when it is removed.
    app.reset();
    fs::remove_all(dir);
  }
  NodeManagerRoot* root() const { return NodeManagerRoot::CreateRootNodeManager(); }
  NodeManagerConfig* ns1() const { return app->getServerManager()->getNodeManagerNS1()->getNodeManagerConfig(); }
};

// Accepts a null node, so a failed lookup becomes a failed expectation and not a crash.
bool hasForward(UaNode* node, const UaNodeId& type, const UaNodeId& target) {
  return node && node->hasReference(type, target, true);
}

// The DI data types describe themselves (DataTypeDefinition) and their
// values decode, as those of any imported nodeset.
TEST(Companion, DeviceIntegrationDataTypesHaveDefinitions) {
  Pass p;
  OpcUa_UInt16 di = OpcUaDi::NodeManagerDevices::getTypeNamespace();
  // 0 is the OPC UA namespace and 1 the server's own, so a loaded companion model has to lie above
  // both.
  ASSERT_GT(di, 1);
  // Fetches a type's definition and checks on the way that it exists. If the node is missing, the
  // result is an empty extension object, which the ASSERT_NE calls below catch.
  auto definition = [&](OpcUa_UInt32 id) {
    auto* dt = dynamic_cast<UaDataType*>(p.root()->findNode(UaNodeId(id, di)));
    EXPECT_NE(dt, nullptr) << id;
    UaExtensionObject e;
    if (dt) {
      EXPECT_EQ(dt->dataTypeDefinition().toExtensionObject(e), OpcUa_Good) << id;
    }
    return e;
  };
  UaExtensionObject parameters = definition(6525);  // ParameterResultDataType
  auto* sd =
      static_cast<const OpcUa_StructureDefinition*>(parameters.object(&OpcUa_StructureDefinition_EncodeableType));
  ASSERT_NE(sd, nullptr);
  ASSERT_EQ(sd->NoOfFields, 3);
  EXPECT_EQ(UaString(&sd->Fields[0].Name), UaString("NodePath"));
  // Value rank 1 is a one-dimensional array: NodePath is a list of strings, not a single one.
  EXPECT_EQ(sd->Fields[0].ValueRank, 1);
  UaExtensionObject health = definition(6244);  // DeviceHealthEnumeration
  auto* ed = static_cast<const OpcUa_EnumDefinition*>(health.object(&OpcUa_EnumDefinition_EncodeableType));
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->NoOfFields, 5);
  // The results are dropped on purpose; the expectations inside the lambda are the check.
  for (OpcUa_UInt32 id : {15888u, 15889u, 408u}) definition(id);
  // The node manager knows the structure, so its values decode.
  auto* devices = dynamic_cast<NodeManagerUaNode*>(p.root()->getNodeManagerByNamespace(di));
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->structureDefinition(UaNodeId(15889, di)).childrenCount(), 3);
}

// Shared by the tests of this process. The device test leaves it changed when its server ends, so
// a test that counts must set it to 0 first.
int g_cleanups = 0;
void countCleanup() { ++g_cleanups; }

TEST(Companion, DeviceIntegrationAndPLCopenTypes) {
  Pass p;
  OpcUa_UInt16 di = OpcUaDi::NodeManagerDevices::getTypeNamespace();
  OpcUa_UInt16 plc = OpcUaPlc::NodeManagerPLCopenBase::getTypeNamespace();
  ASSERT_GT(di, 1);
  // The two managers register their namespaces in start order, so the PLCopen index follows the DI
  // one.
  ASSERT_GT(plc, di);
  UaNode* objects = p.root()->findNode(UaNodeId(OpcUaId_ObjectsFolder, 0));
  EXPECT_TRUE(hasForward(objects, UaNodeId(OpcUaId_Organizes, 0), UaNodeId(OpcUaDi::DeviceSet, di)))
      << "DeviceSet is reachable from Objects";
  UaNode* deviceSet = p.root()->findNode(UaNodeId(OpcUaDi::DeviceSet, di));
  ASSERT_NE(deviceSet, nullptr);
  EXPECT_EQ(deviceSet->browseName(), UaQualifiedName("DeviceSet", di));
  // Holds just because the DI model was already running when the PLCopen types were built.
  EXPECT_TRUE(p.root()->isSubtypeOf(UaNodeId(OpcUaPlc::CtrlResourceTypeId, plc), UaNodeId(OpcUaDi::DeviceType, di)));
  EXPECT_TRUE(
      p.root()->isSubtypeOf(UaNodeId(OpcUaPlc::CtrlFunctionBlockTypeId, plc), UaNodeId(OpcUaId_BaseObjectType, 0)));
  EXPECT_TRUE(p.root()->isSubtypeOf(UaNodeId(OpcUaPlc::HasInputVarId, plc), UaNodeId(OpcUaId_HasComponent, 0)));
  EXPECT_TRUE(p.root()->isSubtypeOf(UaNodeId(OpcUaPlc::LTimeOfDayId, plc), UaNodeId(OpcUaId_Int64, 0)));
  UaNode* folder = p.root()->findNode(UaNodeId(OpcUaPlc::CtrlTypesFolderId, plc));
  EXPECT_TRUE(hasForward(folder, UaNodeId(OpcUaId_Organizes, 0), UaNodeId(OpcUaPlc::CtrlFunctionBlockTypeId, plc)));
}

TEST(Companion, DeviceBuiltLikeThePlcNodeManagers) {
  Pass p;
  NodeManagerConfig* ns1 = p.ns1();
  OpcUa_UInt16 di = OpcUaDi::NodeManagerDevices::getTypeNamespace();
  OpcUa_UInt16 plc = OpcUaPlc::NodeManagerPLCopenBase::getTypeNamespace();
  // A device type with a clean-up function, a configuration below DeviceSet, a device in it.
  auto* plcType =
      new OpcUa::GenericObjectType(UaNodeId(1000, 1), UaQualifiedName("PlcType", 1), UaLocalizedText("", "PlcType"),
                                   UaLocalizedText("", "PlcType"), OpcUa_False, &countCleanup);
  // The device type goes below CtrlResourceType, which makes a PLC1 of this type a DI device
  // through two levels of subtyping.
  ASSERT_TRUE(
      ns1->addNodeAndReference(UaNodeId(OpcUaPlc::CtrlResourceTypeId, plc), plcType, UaNodeId(OpcUaId_HasSubtype, 0))
          .isGood());
  auto* config = new OpcUaPlc::CtrlConfigurationType(UaNodeId(UaString("DefaultConfiguration"), 1),
                                                     "DefaultConfiguration", 1, ns1);
  ASSERT_TRUE(
      ns1->addNodeAndReference(UaNodeId(OpcUaDi::DeviceSet, di), config, UaNodeId(OpcUaId_Organizes, 0)).isGood());
  // The type node already exists in ns1; this adds an Organizes reference from SupportedTypes to
  // it.
  EXPECT_TRUE(config->addResourceType(UaNodeId(1000, 1)).isGood());
  auto* device = new OpcUaPlc::CtrlResourceType(UaNodeId(UaString("PLC1"), 1), "PLC1", 1, ns1);
  device->setTypeDefinition(UaNodeId(1000, 1));
  // The setters work before the device is added to the address space, because the constructor has
  // already stored the property nodes through ns1.
  device->setManufacturer(UaLocalizedText("", "Maker"));
  device->setRevisionCounter(3);
  ASSERT_TRUE(config->addResourceInstance(device).isGood());
  // The device gets a second parent. It is a component of Resources and is organized by Objects as
  // well, so clients reach it by both ways.
  ASSERT_TRUE(ns1->addUaReference(UaNodeId(OpcUaId_ObjectsFolder, 0), device->nodeId(), UaNodeId(OpcUaId_Organizes, 0))
                  .isGood());
  EXPECT_EQ(device->getManufacturer().toString(), UaString("Maker"));
  EXPECT_EQ(device->getRevisionCounter(), 3);
  EXPECT_TRUE(hasForward(device, UaNodeId(OpcUaId_HasTypeDefinition, 0), UaNodeId(1000, 1)));
  UaNode* manufacturer = p.root()->findNode(OpcUa::childNodeId(device->nodeId(), "Manufacturer"));
  ASSERT_NE(manufacturer, nullptr);
  // The id is derived from the device, but the browse name must carry the DI index, as DI clients
  // look for the property under that name.
  EXPECT_EQ(manufacturer->browseName(), UaQualifiedName("Manufacturer", di));

  auto* program = new OpcUaPlc::CtrlProgramType(UaNodeId(UaString("MAIN"), 1), "MAIN", 1, ns1);
  EXPECT_TRUE(device->addProgramInstance(program).isGood());
  // The program hangs below the Programs object, not below the device itself.
  EXPECT_TRUE(
      hasForward(p.root()->findNode(device->programsNodeId()), UaNodeId(OpcUaId_HasComponent, 0), program->nodeId()));
  auto* fb = new OpcUaPlc::CtrlFunctionBlockType(UaNodeId(UaString("MAIN.fb"), 1), "fb", 1, ns1);
  EXPECT_EQ(fb->typeDefinitionId(), UaNodeId(OpcUaPlc::CtrlFunctionBlockTypeId, plc));
  ASSERT_TRUE(ns1->addNodeAndReference(program->nodeId(), fb, UaNodeId(OpcUaPlc::HasLocalVarId, plc)).isGood());
  // No node FB_Type is created in this test; the type definition is a reference by id and can be
  // set without its target.
  fb->setTypeDefinition(UaNodeId(UaString("FB_Type"), 1));
  EXPECT_TRUE(hasForward(fb, UaNodeId(OpcUaId_HasTypeDefinition, 0), UaNodeId(UaString("FB_Type"), 1)));
  // The new type has to replace the one from the constructor. Two type definitions on one object
  // would be invalid in OPC UA.
  EXPECT_FALSE(
      hasForward(fb, UaNodeId(OpcUaId_HasTypeDefinition, 0), UaNodeId(OpcUaPlc::CtrlFunctionBlockTypeId, plc)));

  // Analog item: EURange at once, the optional properties when set.
  auto* analog =
      new OpcUa::AnalogItemType(UaNodeId(UaString("MAIN.speed"), 1), "speed", 1, UaVariant(OpcUa_Double(1)), 3, ns1);
  ASSERT_TRUE(ns1->addNodeAndReference(program->nodeId(), analog, UaNodeId(OpcUaId_HasComponent, 0)).isGood());
  ASSERT_NE(analog->getEURangeNode(), nullptr);
  // Null until a range is set; setInstrumentRange() below makes the node appear.
  EXPECT_EQ(analog->getInstrumentRangeNode(), nullptr);
  analog->setInstrumentRange(UaRange(-10, 10));
  analog->setEngineeringUnits(UaEUInformation(UaString("http://www.opcfoundation.org/UA/units/un/cefact"), 4408652,
                                              UaLocalizedText("", "°C"), UaLocalizedText("", "degree Celsius")));
  EXPECT_EQ(analog->getInstrumentRange().getHigh(), 10);
  EXPECT_EQ(analog->getEngineeringUnits().getUnitId(), 4408652);
  // The properties of analog items belong to the OPC UA standard, hence index 0, unlike the DI
  // properties of the device.
  EXPECT_EQ(analog->getInstrumentRangeNode()->browseName(), UaQualifiedName("InstrumentRange", 0));
  EXPECT_TRUE(
      hasForward(analog->getEURangeNode(), UaNodeId(OpcUaId_HasTypeDefinition, 0), UaNodeId(OpcUaId_PropertyType, 0)));

  // Namespace metadata below Server/Namespaces.
  auto* meta = new OpcUa::NamespaceMetadataType(UaNodeId(1400, 1), "urn:test:server", 1, ns1);
  // The standard Namespaces object lies in namespace 0, yet the new child is stored in ns1; the
  // reference crosses between the two managers.
  ASSERT_TRUE(ns1->addNodeAndReference(UaNodeId(OpcUaId_Server_Namespaces, 0), meta, UaNodeId(OpcUaId_HasComponent, 0))
                  .isGood());
  meta->setNamespaceUri("urn:test:server");
  UaStringArray ranges;
  ranges.create(1);
  // copyTo() makes a copy that the array owns, so the temporary string may go away. The text spans
  // the full 32-bit range, 0 to 2^32 - 1.
  UaString("0:4294967295").copyTo(&ranges[0]);
  meta->setStaticNumericNodeIdRange(ranges);
  EXPECT_EQ(meta->getNamespaceUri(), UaString("urn:test:server"));
  UaNode* range = p.root()->findNode(OpcUa::childNodeId(UaNodeId(1400, 1), "StaticNumericNodeIdRange"));
  ASSERT_NE(range, nullptr);
  UaStringArray back;
  static_cast<UaVariable*>(range)->value(nullptr).variant().toStringArray(back);
  // The value went in through the typed setter and is read back through the plain variable, so
  // this checks what a client would get.
  ASSERT_EQ(back.length(), 1u);

  // Deleting the program takes its children; the device stays.
  EXPECT_TRUE(ns1->deleteUaNode(program, OpcUa_True, OpcUa_True, OpcUa_True).isGood());
  // MAIN.speed was attached to the program through HasComponent, so it goes along with it. PLC1 is
  // a parent further up and is left alone.
  EXPECT_EQ(p.root()->findNode(UaNodeId(UaString("MAIN.speed"), 1)), nullptr);
  EXPECT_NE(p.root()->findNode(UaNodeId(UaString("PLC1"), 1)), nullptr);
  // Deleting instances does not touch type nodes: PlcType still exists, and its clean-up function
  // runs when the server goes down at the end of the scope.
  EXPECT_EQ(g_cleanups, 0);
}

TEST(Companion, TypeCleanupRunsWhenThePassEnds) {
  // The device test above ends with its own clean-up call, so the count may already be 1 here.
  g_cleanups = 0;
  {
    Pass p;
    auto* type = new OpcUa::GenericObjectType(UaNodeId(2000, 1), UaQualifiedName("T", 1), UaLocalizedText("", "T"),
                                              UaLocalizedText(), OpcUa_False, &countCleanup);
    ASSERT_TRUE(p.ns1()
                    ->addNodeAndReference(UaNodeId(OpcUaId_BaseObjectType, 0), type, UaNodeId(OpcUaId_HasSubtype, 0))
                    .isGood());
    // Adding the type must not trigger the function; the count moves when p leaves the scope.
    EXPECT_EQ(g_cleanups, 0);
  }
  EXPECT_EQ(g_cleanups, 1);
  // Both managers reset their index in beforeShutDown(), so a next pass starts as if no model had
  // ever run.
  EXPECT_EQ(OpcUaDi::NodeManagerDevices::getTypeNamespace(), 0);
  EXPECT_EQ(OpcUaPlc::NodeManagerPLCopenBase::getTypeNamespace(), 0);
}

}  // namespace
