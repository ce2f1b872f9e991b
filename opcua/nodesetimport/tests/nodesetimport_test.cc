// Importing user nodeset files into a running server: node classes,
// references at both ends, values, data type definitions, extensions and
// the node-manager hooks; malformed files refused as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "opcua/testing/testutil.h"
#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/types/uagenericvalues.h"

namespace {

using namespace QvTest;

// The file's ns=1 is an index into its own NamespaceUris and becomes another number in the server.
// Line.Target names Line, which stands further down, so references have to be linked after all
// nodes exist. Line.Motor.Start has no references of its own and is tied to Motor by Motor's
// forward HasComponent alone. Line.Target holds a structure of the file's own type, given by its
// XML encoding id 5002, while the EURange value uses a standard structure.
const char* kLine = R"(<?xml version="1.0" encoding="utf-8"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <NamespaceUris><Uri>urn:test:line</Uri></NamespaceUris>
  <Extensions><Extension><Plant Name="North"><Cell Id="7"/></Plant></Extension></Extensions>
  <Aliases>
    <Alias Alias="Int32">i=6</Alias><Alias Alias="Double">i=11</Alias>
    <Alias Alias="Organizes">i=35</Alias><Alias Alias="HasComponent">i=47</Alias>
    <Alias Alias="HasProperty">i=46</Alias><Alias Alias="HasTypeDefinition">i=40</Alias>
    <Alias Alias="HasSubtype">i=45</Alias><Alias Alias="HasEncoding">i=38</Alias>
  </Aliases>
  <UAObjectType NodeId="ns=1;i=1000" BrowseName="1:MotorType">
    <DisplayName>MotorType</DisplayName>
    <References><Reference ReferenceType="HasSubtype" IsForward="false">i=58</Reference></References>
  </UAObjectType>
  <UADataType NodeId="ns=1;i=3000" BrowseName="1:Mode">
    <DisplayName>Mode</DisplayName>
    <References><Reference ReferenceType="HasSubtype" IsForward="false">i=29</Reference></References>
    <Definition Name="Mode"><Field Name="Off" Value="0"/><Field Name="Run" Value="1"/><Field Name="Fault" Value="5"/></Definition>
  </UADataType>
  <UADataType NodeId="ns=1;i=3001" BrowseName="1:Setpoint">
    <DisplayName>Setpoint</DisplayName>
    <References>
      <Reference ReferenceType="HasSubtype" IsForward="false">i=22</Reference>
      <Reference ReferenceType="HasEncoding">ns=1;i=5001</Reference>
      <Reference ReferenceType="HasEncoding">ns=1;i=5002</Reference>
    </References>
    <Definition Name="Setpoint">
      <Field Name="Speed" DataType="Double"/><Field Name="Mode" DataType="ns=1;i=3000"/>
      <Field Name="Limits" DataType="Int32" ValueRank="1"/><Field Name="Ramp" DataType="i=290"/>
    </Definition>
  </UADataType>
  <UAObject NodeId="ns=1;i=5001" BrowseName="Default Binary">
    <DisplayName>Default Binary</DisplayName>
    <References><Reference ReferenceType="HasTypeDefinition">i=76</Reference></References>
  </UAObject>
  <UAObject NodeId="ns=1;i=5002" BrowseName="Default XML">
    <DisplayName>Default XML</DisplayName>
    <References><Reference ReferenceType="HasTypeDefinition">i=76</Reference></References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Line.Target" BrowseName="1:Target" DataType="ns=1;i=3001">
    <DisplayName>Target</DisplayName>
    <References><Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line</Reference></References>
    <Value><ExtensionObject xmlns="http://opcfoundation.org/UA/2008/02/Types.xsd">
      <TypeId><Identifier>ns=1;i=5002</Identifier></TypeId>
      <Body><Setpoint><Speed>12.5</Speed><Mode>Fault_5</Mode><Limits><Int32>1</Int32><Int32>2</Int32></Limits><Ramp>250</Ramp></Setpoint></Body>
    </ExtensionObject></Value>
  </UAVariable>
  <UAObject NodeId="ns=1;s=Line" BrowseName="1:Line">
    <DisplayName>Line</DisplayName>
    <References>
      <Reference ReferenceType="Organizes" IsForward="false">i=85</Reference>
      <Reference ReferenceType="HasTypeDefinition">i=61</Reference>
    </References>
  </UAObject>
  <UAObject NodeId="ns=1;s=Line.Motor" BrowseName="1:Motor" ParentNodeId="ns=1;s=Line">
    <DisplayName>Motor</DisplayName>
    <References>
      <Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line</Reference>
      <Reference ReferenceType="HasTypeDefinition">ns=1;i=1000</Reference>
      <Reference ReferenceType="HasComponent">ns=1;s=Line.Motor.Start</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Line.Motor.Speed" BrowseName="1:Speed" DataType="Double" AccessLevel="3">
    <DisplayName>Speed</DisplayName>
    <References>
      <Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line.Motor</Reference>
      <Reference ReferenceType="HasTypeDefinition">i=2368</Reference>
      <Reference ReferenceType="HasProperty">ns=1;s=Line.Motor.Speed.EURange</Reference>
    </References>
    <Extensions><Extension><Binding Symbol="MAIN.fSpeed" Device="plc1"/></Extension></Extensions>
    <Value><Double xmlns="http://opcfoundation.org/UA/2008/02/Types.xsd">12.5</Double></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Line.Motor.Speed.EURange" BrowseName="EURange" DataType="i=884">
    <DisplayName>EURange</DisplayName>
    <References><Reference ReferenceType="HasTypeDefinition">i=68</Reference></References>
    <Value><ExtensionObject xmlns="http://opcfoundation.org/UA/2008/02/Types.xsd">
      <TypeId><Identifier>i=885</Identifier></TypeId>
      <Body><Range><Low>0</Low><High>1500</High></Range></Body>
    </ExtensionObject></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;s=Line.Names" BrowseName="1:Names" DataType="i=21" ValueRank="1" ArrayDimensions="2">
    <DisplayName>Names</DisplayName>
    <References><Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Line</Reference></References>
    <Value><ListOfLocalizedText xmlns="http://opcfoundation.org/UA/2008/02/Types.xsd">
      <LocalizedText><Locale>en</Locale><Text>first</Text></LocalizedText>
      <LocalizedText><Locale>de</Locale><Text>zweite</Text></LocalizedText>
    </ListOfLocalizedText></Value>
  </UAVariable>
  <UAMethod NodeId="ns=1;s=Line.Motor.Start" BrowseName="1:Start">
    <DisplayName>Start</DisplayName>
  </UAMethod>
</UANodeSet>)";

// Records what the hooks see.
class RecordingNodeManager : public NodeManagerNodeSetXml {
 public:
  using NodeManagerNodeSetXml::NodeManagerNodeSetXml;
  // Writes one entry per variable, with a suffix for what stands at the time of the call: Speed
  // gives "var:Speed+child+userdata" when its HasProperty child is linked and its user data is
  // set.
  void variableCreated(UaVariable* node, UaBase::Variable& variable) override {
    std::string entry = "var:" + std::string(UaString(variable.browseName().name()).toUtf8());
    // The variable's children stand already.
    for (const UaReference& r : node->forwardReferences())
      if (r.referenceTypeId() == UaNodeId(OpcUaId_HasProperty, 0)) entry += "+child";
    // Shows that the user data is attached before the hook runs.
    if (node->getUserData()) entry += "+userdata";
    events.push_back(entry);
  }
  // Records the name alone, so the tests can compare the order of objects and variables in one
  // list.
  void objectCreated(UaObject*, UaBase::Object& object) override {
    events.push_back("obj:" + std::string(UaString(object.browseName().name()).toUtf8()));
  }
  // The final entry; anything after it in the list would mean a hook ran too late.
  void allNodesAndReferencesCreated() override { events.push_back("done"); }
  std::vector<std::string> events;
};

// Hands out recording node managers and remembers them, so a test can count how many namespaces
// got one and read their events.
class RecordingCreator : public NodeManagerNodeSetXmlCreator {
 public:
  NodeManagerNodeSetXml* createNodeManager(const UaString& uri) override {
    auto* nm = new RecordingNodeManager(uri);
    created.push_back(nm);
    return nm;
  }
  // Not owned here. The importer that asked for the managers deletes them in its shutDown, so they
  // may be read only while its module is started.
  std::vector<RecordingNodeManager*> created;
};

// Carries the XML text of the extension from the file to the finished server node.
class BindingData : public UserDataBase {
 public:
  explicit BindingData(std::string x) : xml(std::move(x)) {}
  std::string xml;
};

// Variables with a "Binding" extension carry its text as user data.
class BindingVariable : public UaBase::Variable {
 public:
  using UaBase::Variable::Variable;
  // Makes a new object per call, which suits the importer, as it asks once per node and passes the
  // result on. It can see the extension because the importer sets the extensions before it asks.
  // Null leaves the node without user data.
  UserDataBase* userData() override {
    UaString value;
    return extension(UaString("Binding"), value) ? new BindingData(value.toStdString()) : nullptr;
  }
};

// Replaces the class used for variables; the other node classes still come from the base factory.
class BindingFactory : public UaBase::BaseNodeFactory {
 public:
  UaBase::Variable* createVariable(const UaNodeId& id) override { return new BindingVariable(id); }
};

// A running server in a temporary directory. Members are destroyed in reverse order, so app goes
// before dir and its files are still there while the server is torn down.
struct Server {
  TempDir dir;
  std::unique_ptr<OpcServer> app;
  // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  Server() {
    app = startServer(dir.path);
    EXPECT_TRUE(app->start().isGood());
  }
  // Stops the server before the members are destroyed, with a waiting time of 0.
  ~Server() { app->stop(0, UaLocalizedText()); }
  std::string file(const std::string& name, const std::string& content) {
    std::string path = (dir.path / name).string();
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before the path is returned. An existing file of that name is overwritten.
    std::ofstream(path) << content;
    return path;
  }
  NodeManagerRoot* root() { return app->getServerManager()->getNodeManagerRoot(); }
  // Translates a URI to the server's index, because the numbers in a nodeset file count for that
  // file alone. An unknown URI gives 0, which is also the standard namespace, so a test that
  // depends on the index should check for 0 first.
  OpcUa_UInt16 ns(const char* uri) {
    UaStringArray table = app->getServerManager()->getNamespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
      if (UaString(&table[i]) == UaString(uri)) return static_cast<OpcUa_UInt16>(i);
    return 0;
  }
};

// A missing node counts as a missing reference, so the result of findNode can be passed in
// unchecked. The reference type is taken from the standard namespace.
bool hasReference(UaNode* node, OpcUa_UInt32 type, const UaNodeId& target, bool forward) {
  return node && node->hasReference(UaNodeId(type, 0), target, forward);
}

// Loads one file with nearly all features and follows its content through to the server:
// references, values, user data, definitions and the order of the hooks.
TEST(NodesetImport, BuildsNodesReferencesValuesTypesAndRunsTheHooks) {
  Server s;
  auto* creator = new RecordingCreator;
  auto* parser = new UaNodeSetXmlParserUaNode(UaString(s.file("line.xml", kLine).c_str()), creator, new BindingFactory);
  // The parser pointer is kept so the reason for a refusal appears in the failure message.
  ASSERT_EQ(s.app->addModule(parser).statusCode(), OpcUa_Good) << parser->lastError().toUtf8();
  // The file has nodes in one namespace, so the creator is asked once.
  ASSERT_EQ(creator->created.size(), 1u);
  RecordingNodeManager* nm = creator->created[0];
  OpcUa_UInt16 ns = s.ns("urn:test:line");
  // Rules out the value that ns() gives for an unknown URI.
  ASSERT_NE(ns, 0);
  EXPECT_EQ(nm->getNameSpaceIndex(), ns);
  NodeManagerRoot* root = s.root();

  // Both directions, also across namespaces: Objects organizes Line.
  UaNodeId line(UaString("Line"), ns), motor(UaString("Line.Motor"), ns);
  EXPECT_TRUE(hasReference(root->findNode(UaNodeId(OpcUaId_ObjectsFolder, 0)), OpcUaId_Organizes, line, true));
  // The file states this only from Motor's side, as an inverse reference; the forward entry at
  // Line is the one the importer derives, and the next check covers the stated one.
  EXPECT_TRUE(hasReference(root->findNode(line), OpcUaId_HasComponent, motor, true));
  EXPECT_TRUE(hasReference(root->findNode(motor), OpcUaId_HasComponent, line, false));
  EXPECT_TRUE(
      hasReference(root->findNode(UaNodeId(OpcUaId_BaseObjectType, 0)), OpcUaId_HasSubtype, UaNodeId(1000, ns), true));
  UaNode* motorNode = root->findNode(motor);
  ASSERT_NE(motorNode, nullptr);
  // The type is defined in the same file, so its id carries the server's index and not the file's
  // ns=1.
  EXPECT_EQ(motorNode->typeDefinitionId(), UaNodeId(1000, ns));
  EXPECT_EQ(motorNode->browseName(), UaQualifiedName("Motor", ns));
  // The lookup succeeds though the method lists no references, because nodes are added before any
  // linking.
  EXPECT_EQ(root->findNode(UaNodeId(UaString("Line.Motor.Start"), ns))->nodeClass(), OpcUa_NodeClass_Method);

  // Values of several built-in types and of a standard structure.
  auto* speed = dynamic_cast<UaVariable*>(root->findNode(UaNodeId(UaString("Line.Motor.Speed"), ns)));
  ASSERT_NE(speed, nullptr);
  double d = 0;
  ASSERT_EQ(speed->value(nullptr).variant().toDouble(d), OpcUa_Good);
  EXPECT_EQ(d, 12.5);
  // AccessLevel 3 combines the bits for reading (1) and writing (2).
  EXPECT_EQ(speed->accessLevel(), 3);
  // The file gives the type as i=2368, the standard AnalogItemType.
  EXPECT_EQ(speed->typeDefinitionId(), UaNodeId(OpcUaId_AnalogItemType, 0));
  auto* range = dynamic_cast<UaVariable*>(root->findNode(UaNodeId(UaString("Line.Motor.Speed.EURange"), ns)));
  ASSERT_NE(range, nullptr);
  UaExtensionObject eo;
  // The value names i=885, the XML encoding of Range, and must come back as a decoded Range
  // object.
  ASSERT_EQ(range->value(nullptr).variant().toExtensionObject(eo), OpcUa_Good);
  auto* r = static_cast<const OpcUa_Range*>(eo.object(&OpcUa_Range_EncodeableType));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->High, 1500.0);
  auto* names = dynamic_cast<UaVariable*>(root->findNode(UaNodeId(UaString("Line.Names"), ns)));
  ASSERT_NE(names, nullptr);
  // The ListOfLocalizedText in the file has two entries.
  EXPECT_EQ(names->value(nullptr).variant().arraySize(), 2);

  // User data from the factory's node, extensions of the nodeset.
  auto* binding = dynamic_cast<BindingData*>(speed->getUserData());
  // Null here would mean that the factory's variable was not used or that its user data did not
  // reach the server node.
  ASSERT_NE(binding, nullptr);
  // Looks for a part of the text, so the check does not hang on how the XML is written out.
  EXPECT_NE(binding->xml.find("MAIN.fSpeed"), std::string::npos);
  UaString plant;
  // An extension is found by the name of the element inside it, here Plant.
  ASSERT_TRUE(nm->nodesetExtension(UaString("Plant"), plant));
  // The search text stops before the closing of the tag, so either way of ending an empty element
  // would match.
  EXPECT_NE(plant.toStdString().find("<Cell Id=\"7\""), std::string::npos);
  // An unknown name gives false; nothing is read from plant after this.
  EXPECT_FALSE(nm->nodesetExtension(UaString("Other"), plant));

  // Definitions: the structure decodes by its encoding id, the enumeration is known.
  UaStructureDefinition sp = nm->structureDefinition(UaNodeId(5001, ns));
  // The lookup above used 5001, the id of the Default Binary node, and the next check shows that
  // it leads to data type 3001.
  ASSERT_FALSE(sp.isNull());
  EXPECT_EQ(sp.dataTypeId(), UaNodeId(3001, ns));
  ASSERT_EQ(sp.childrenCount(), 4);
  // The Mode field refers to an enumeration: its values are Int32, and the enumeration definition
  // is attached to the field.
  EXPECT_EQ(sp.child(1).valueType(), OpcUaType_Int32);
  EXPECT_FALSE(sp.child(1).enumDefinition().isNull());
  // ValueRank 1 marks Limits as a one-dimensional array.
  EXPECT_EQ(sp.child(2).valueRank(), 1);
  EXPECT_EQ(sp.child(3).valueType(), OpcUaType_Double);  // Duration
  UaEnumDefinition mode = nm->enumDefinition(UaNodeId(3000, ns));
  ASSERT_EQ(mode.childrenCount(), 3);
  // The argument of child is a position and not a value: Fault stands third, at index 2, and has
  // the value 5 given in the file.
  EXPECT_EQ(mode.child(2).value(), 5);
  auto* dt = dynamic_cast<UaDataType*>(root->findNode(UaNodeId(3001, ns)));
  ASSERT_NE(dt, nullptr);
  // The definition must stand at the data type node itself, where clients read it, and not just in
  // the node manager.
  EXPECT_FALSE(dt->dataTypeDefinition().isEmpty());
  // Goes the other way: an empty value built from the definition is packed into an extension
  // object, and the root must find the data type from the object's encoding id.
  EXPECT_EQ(root->getDataTypeForExtensionObject([&] {
    UaGenericStructureValue v;
    v.setStructureDefinition(sp);
    UaExtensionObject e;
    v.toExtensionObject(e);
    return e;
  }()),
            UaNodeId(3001, ns));

  // A value of the file's own structure type, decoded once its definition stood.
  auto* target = dynamic_cast<UaVariable*>(root->findNode(UaNodeId(UaString("Line.Target"), ns)));
  ASSERT_NE(target, nullptr);
  UaExtensionObject te;
  ASSERT_EQ(target->value(nullptr).variant().toExtensionObject(te), OpcUa_Good);
  // The file gives this value as XML, so a binary encoding proves that it was converted after the
  // definitions were registered.
  EXPECT_EQ(te.encoding(), UaExtensionObject::Binary);
  UaGenericStructureValue tv;
  // Decodes the bytes with the definition from above, so a mismatch between encoding and
  // definition would show in the fields below.
  ASSERT_EQ(tv.setGenericValue(te, sp), OpcUa_Good);
  ASSERT_EQ(tv.value(UaString("Speed")).toDouble(d), OpcUa_Good);
  EXPECT_EQ(d, 12.5);
  OpcUa_Int32 m = 0;
  ASSERT_EQ(tv.value(UaString("Mode")).toInt32(m), OpcUa_Good);
  // The file writes Fault_5, the XML form of an enumeration value with its name and number; what
  // remains is the number 5.
  EXPECT_EQ(m, 5);
  EXPECT_EQ(tv.value(UaString("Limits")).arraySize(), 2);
  ASSERT_EQ(tv.value(UaString("Ramp")).toDouble(d), OpcUa_Good);
  // Ramp has the data type i=290, a subtype of Double, and is read like any Double.
  EXPECT_EQ(d, 250.0);

  // Hooks after all nodes: the analog item sees its EURange child.
  std::vector<std::string> expected = {"obj:Default Binary", "obj:Default XML", "var:Target",
                                       "obj:Line",           "obj:Motor",       "var:Speed+child+userdata",
                                       "var:EURange",        "var:Names",       "done"};
  // The order is that of the file. Speed shows its child although EURange stands after it, Target
  // has no property and so no suffix, and types and the method do not appear because the hooks
  // cover objects and variables.
  EXPECT_EQ(nm->events, expected);
}

// Loads two files one after the other: the second uses types of the first and also tries to add
// nodes to namespaces that are served already.
TEST(NodesetImport, UsesTypesOfFilesLoadedBeforeAndLeavesServedNamespacesAlone) {
  Server s;
  ASSERT_EQ(
      s.app->addModule(new UaNodeSetXmlParserUaNode(UaString(s.file("line.xml", kLine).c_str()), nullptr, nullptr))
          .statusCode(),
      OpcUa_Good);
  // Declares both namespaces, so ns=1 is the earlier file's and ns=2 its own. Job has a field of
  // the earlier Setpoint type. The variables 3 and 4 hold Setpoint values, the second with the
  // text "fast" where a number belongs. The last two nodes lie in served namespaces and must be
  // left out.
  const char* second = R"(<UANodeSet>
  <NamespaceUris><Uri>urn:test:line</Uri><Uri>urn:test:cell</Uri></NamespaceUris>
  <UADataType NodeId="ns=2;i=1" BrowseName="2:Job">
    <References><Reference ReferenceType="i=45" IsForward="false">i=22</Reference></References>
    <Definition Name="Job"><Field Name="Target" DataType="ns=1;i=3001"/></Definition>
  </UADataType>
  <UAObject NodeId="ns=2;i=2" BrowseName="2:Motor2">
    <References><Reference ReferenceType="i=40">ns=1;i=1000</Reference></References>
  </UAObject>
  <UAVariable NodeId="ns=2;i=3" BrowseName="2:Target" DataType="ns=1;i=3001">
    <Value><ExtensionObject><TypeId><Identifier>ns=1;i=5002</Identifier></TypeId>
      <Body><Setpoint><Speed>7</Speed></Setpoint></Body></ExtensionObject></Value>
  </UAVariable>
  <UAVariable NodeId="ns=2;i=4" BrowseName="2:Odd" DataType="ns=1;i=3001">
    <Value><ExtensionObject><TypeId><Identifier>ns=1;i=5002</Identifier></TypeId>
      <Body><Setpoint><Speed>fast</Speed></Setpoint></Body></ExtensionObject></Value>
  </UAVariable>
  <UAObject NodeId="ns=1;i=77" BrowseName="1:Intruder"/>
  <UAObject NodeId="i=99999" BrowseName="Intruder0"/>
</UANodeSet>)";
  auto* creator = new RecordingCreator;
  // The load succeeds although two of the nodes are skipped and one value cannot be decoded; none
  // of these refuses the file.
  ASSERT_EQ(
      s.app->addModule(new UaNodeSetXmlParserUaNode(UaString(s.file("cell.xml", second).c_str()), creator, nullptr))
          .statusCode(),
      OpcUa_Good);
  ASSERT_EQ(creator->created.size(), 1u);  // only the new namespace
  OpcUa_UInt16 line = s.ns("urn:test:line"), cell = s.ns("urn:test:cell");
  // Job has no encoding nodes, so its definition is looked up by the data type id itself.
  UaStructureDefinition job = creator->created[0]->structureDefinition(UaNodeId(1, cell));
  ASSERT_EQ(job.childrenCount(), 1);
  // The builder gets only the types of its own file, so resolving this field shows that
  // definitions registered by an earlier file are found as well.
  EXPECT_TRUE(job.child(0).isStructure());
  EXPECT_EQ(job.child(0).structureDefinition().dataTypeId(), UaNodeId(3001, line));
  // The instance lies in the new namespace and its type in the earlier one.
  EXPECT_EQ(s.root()->findNode(UaNodeId(2, cell))->typeDefinitionId(), UaNodeId(1000, line));
  // Values of a type of the earlier file: decoded; a body that does not decode stays XML.
  UaExtensionObject e;
  ASSERT_EQ(
      dynamic_cast<UaVariable*>(s.root()->findNode(UaNodeId(3, cell)))->value(nullptr).variant().toExtensionObject(e),
      OpcUa_Good);
  // The body holds only Speed; the fields left out do not prevent the conversion.
  EXPECT_EQ(e.encoding(), UaExtensionObject::Binary);
  ASSERT_EQ(
      dynamic_cast<UaVariable*>(s.root()->findNode(UaNodeId(4, cell)))->value(nullptr).variant().toExtensionObject(e),
      OpcUa_Good);
  // The value is kept as the file gave it and is not lost or replaced.
  EXPECT_EQ(e.encoding(), UaExtensionObject::Xml);
  // The manager of the first file serves this namespace, so the second file cannot add to it.
  EXPECT_EQ(s.root()->findNode(UaNodeId(77, line)), nullptr);
  // The same holds for the standard namespace, which has its node manager from the server itself.
  EXPECT_EQ(s.root()->findNode(UaNodeId(99999, 0)), nullptr);
}

// Feeds broken files to the importer one by one and checks three things: the module is refused,
// the error text names the cause, and no node manager was created.
TEST(NodesetImport, MalformedFilesAreRefusedAsAWhole) {
  // The name appears in failure messages; errorPart is a piece of text that lastError must
  // contain.
  struct Case {
    const char* name;
    std::string xml;
    const char* errorPart;
  };
  // Puts a valid node before the broken one, so the check after the loop can show that even the
  // good part of a refused file is not added.
  auto node = [](const std::string& body) {
    return "<UANodeSet><NamespaceUris><Uri>urn:bad</Uri></NamespaceUris>"
           "<UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:Good\"/>" +
           body + "</UANodeSet>";
  };
  // Nests 40 Variant and ListOfVariant pairs. The closing tags match the opening ones, so the XML
  // is well formed and the depth is the sole reason to refuse it.
  std::string deep = "<Value><ListOfVariant>";
  for (int i = 0; i < 40; ++i) deep += "<Variant><ListOfVariant>";
  std::string deepEnd;
  for (int i = 0; i < 40; ++i) deepEnd += "</ListOfVariant></Variant>";
  deep += deepEnd + "</ListOfVariant></Value>";
  // Most of these are well-formed XML with one wrong detail: ns=5 with a single declared URI, the
  // unknown id type q, 12x with text after the digits, 300 for a Byte that ends at 255, a
  // reference without a target, and dimensions that end in a comma.
  std::vector<Case> cases = {
      {"not xml", "<UANodeSet><UAObject NodeId=", "does not parse"},
      {"no root", "<Other/>", "No UANodeSet"},
      {"undeclared namespace", node("<UAObject NodeId=\"ns=5;i=2\" BrowseName=\"1:X\"/>"), "not declared"},
      {"bad node id", node("<UAObject NodeId=\"ns=1;q=2\" BrowseName=\"1:X\"/>"), "Malformed node id"},
      {"missing browse name", node("<UAObject NodeId=\"ns=1;i=2\"/>"), "BrowseName"},
      {"bad number",
       node("<UAVariable NodeId=\"ns=1;i=2\" BrowseName=\"1:X\" "
            "DataType=\"i=6\"><Value><Int32>12x</Int32></Value></UAVariable>"),
       "Malformed Int32"},
      {"out of range",
       node("<UAVariable NodeId=\"ns=1;i=2\" BrowseName=\"1:X\"><Value><Byte>300</Byte></Value></UAVariable>"),
       "Malformed Byte"},
      {"bad reference",
       node("<UAObject NodeId=\"ns=1;i=2\" BrowseName=\"1:X\"><References><Reference "
            "ReferenceType=\"i=35\"></Reference></References></UAObject>"),
       "Empty node id"},
      {"deep value", node("<UAVariable NodeId=\"ns=1;i=2\" BrowseName=\"1:X\">" + deep + "</UAVariable>"),
       "nests too deeply"},
      {"bad dimensions", node("<UAVariable NodeId=\"ns=1;i=2\" BrowseName=\"1:X\" ArrayDimensions=\"2,\"/>"),
       "ArrayDimensions"},
  };
  // One server serves all cases, so a refused file must also leave it able to handle the next one.
  Server s;
  for (const Case& c : cases) {
    auto* creator = new RecordingCreator;
    // The file name is reused; file() overwrites the content of the case before.
    auto* parser = new UaNodeSetXmlParserUaNode(UaString(s.file("bad.xml", c.xml).c_str()), creator, nullptr);
    // EXPECT lets the remaining cases run after a failure, and the case name tells which one it
    // was.
    EXPECT_TRUE(s.app->addModule(parser).isBad()) << c.name;
    EXPECT_NE(parser->lastError().toStdString().find(c.errorPart), std::string::npos)
        << c.name << ": " << parser->lastError().toUtf8();
    // An empty list shows that the refusal came before the building started, so there is nothing
    // to undo.
    EXPECT_TRUE(creator->created.empty()) << c.name;
  }
  // The valid node from the wrapper must not be there either.
  EXPECT_EQ(s.root()->findNode(UaNodeId(1, s.ns("urn:bad"))), nullptr);

  auto* missing = new UaNodeSetXmlParserUaNode(UaString((s.dir.path / "none.xml").c_str()), nullptr, nullptr);
  // The path was not written before, so opening it fails, and that status reaches the caller of
  // addModule.
  EXPECT_EQ(s.app->addModule(missing).statusCode(), OpcUa_BadNotFound);
  UaNodeSet::ParseLimits small;
  // kLine is far longer than 100 bytes, while the same content loads under the default limits in
  // the tests above.
  small.maxFileBytes = 100;
  auto* large = new UaNodeSetXmlParserUaNode(UaString(s.file("large.xml", kLine).c_str()), nullptr, nullptr, small);
  EXPECT_EQ(s.app->addModule(large).statusCode(), OpcUa_BadEncodingLimitsExceeded);
}

}  // namespace

namespace {

// A structure subtype, a structure with subtyped fields and a variable type
// whose default value is of the subtype.
const char* kSubtypes = R"(<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <NamespaceUris><Uri>urn:test:sub</Uri></NamespaceUris>
  <UADataType NodeId="ns=1;i=20" BrowseName="1:Derived">
    <References>
      <Reference ReferenceType="i=45" IsForward="false">ns=1;i=10</Reference>
      <Reference ReferenceType="i=38">ns=1;i=21</Reference>
      <Reference ReferenceType="i=38">ns=1;i=22</Reference>
    </References>
    <Definition Name="Derived"><Field Name="B" DataType="i=6"/></Definition>
  </UADataType>
  <UADataType NodeId="ns=1;i=10" BrowseName="1:Base">
    <References>
      <Reference ReferenceType="i=45" IsForward="false">i=22</Reference>
      <Reference ReferenceType="i=38">ns=1;i=11</Reference>
      <Reference ReferenceType="i=38">ns=1;i=12</Reference>
    </References>
    <Definition Name="Base"><Field Name="A" DataType="i=6"/></Definition>
  </UADataType>
  <UAObject NodeId="ns=1;i=11" BrowseName="Default Binary"/>
  <UAObject NodeId="ns=1;i=12" BrowseName="Default XML"/>
  <UAObject NodeId="ns=1;i=21" BrowseName="Default Binary"/>
  <UAObject NodeId="ns=1;i=22" BrowseName="Default XML"/>
  <UADataType NodeId="ns=1;i=30" BrowseName="1:Holder">
    <References>
      <Reference ReferenceType="i=45" IsForward="false">i=22</Reference>
      <Reference ReferenceType="i=38">ns=1;i=31</Reference>
      <Reference ReferenceType="i=38">ns=1;i=32</Reference>
    </References>
    <Definition Name="Holder">
      <Field Name="Item" DataType="ns=1;i=10" AllowSubTypes="true"/>
      <Field Name="Reading" DataType="i=26" AllowSubTypes="true"/>
    </Definition>
  </UADataType>
  <UAObject NodeId="ns=1;i=31" BrowseName="Default Binary"/>
  <UAObject NodeId="ns=1;i=32" BrowseName="Default XML"/>
  <UAVariableType NodeId="ns=1;i=40" BrowseName="1:DerivedVariableType" DataType="ns=1;i=20">
    <References><Reference ReferenceType="i=45" IsForward="false">i=63</Reference></References>
    <Value><ExtensionObject><TypeId><Identifier>ns=1;i=22</Identifier></TypeId>
      <Body><Derived><A>1</A><B>2</B></Derived></Body></ExtensionObject></Value>
  </UAVariableType>
  <UAVariable NodeId="ns=1;i=50" BrowseName="1:Held" DataType="ns=1;i=30">
    <References><Reference ReferenceType="i=35" IsForward="false">i=85</Reference></References>
    <Value><ExtensionObject><TypeId><Identifier>ns=1;i=32</Identifier></TypeId>
      <Body><Holder>
        <Item><TypeId><Identifier>ns=1;i=22</Identifier></TypeId><Body><Derived><A>3</A><B>4</B></Derived></Body></Item>
        <Reading><Value><Double>2.5</Double></Value></Reading>
      </Holder></Body></ExtensionObject></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;i=60" BrowseName="1:Grid" DataType="i=6" ValueRank="2" ArrayDimensions="2,3">
    <References><Reference ReferenceType="i=35" IsForward="false">i=85</Reference></References>
    <Value><Matrix><Dimensions><Int32>2</Int32><Int32>3</Int32></Dimensions>
      <Elements><Int32>1</Int32><Int32>2</Int32><Int32>3</Int32><Int32>4</Int32><Int32>5</Int32><Int32>6</Int32></Elements>
    </Matrix></Value>
  </UAVariable>
</UANodeSet>)";

// Gives two hex digits per byte of the body. It reads the binary member of the body directly, so
// the caller has to make sure first that the encoding is binary.
std::string hexOf(const UaExtensionObject& e) {
  const OpcUa_ExtensionObject* raw = e.toOpcUaExtensionObject();
  std::string out;
  // Room for two digits and the terminating zero.
  char b[3];
  // A length of 0 or less gives an empty string.
  for (OpcUa_Int32 i = 0; i < raw->Body.Binary.Length; ++i) {
    std::snprintf(b, sizeof b, "%02x", raw->Body.Binary.Data[i]);
    out += b;
  }
  return out;
}

// Covers cases where a definition depends on another type: fields inherited from a super type,
// fields that accept subtypes, and the default value of a variable type. A matrix value is checked
// as well.
TEST(NodesetImport, SubtypesCarryInheritedFieldsSubtypedValuesAndMatrices) {
  Server s;
  auto* parser = new UaNodeSetXmlParserUaNode(UaString(s.file("sub.xml", kSubtypes).c_str()), nullptr, nullptr);
  ASSERT_EQ(s.app->addModule(parser).statusCode(), OpcUa_Good) << parser->lastError().toUtf8();
  OpcUa_UInt16 ns = s.ns("urn:test:sub");
  NodeManagerRoot* root = s.root();

  // The subtype's definition lists the super type's field first, although
  // the file names the subtype first.
  {
    auto* dt = dynamic_cast<UaDataType*>(root->findNode(UaNodeId(20, ns)));
    ASSERT_NE(dt, nullptr);
    UaExtensionObject e;
    ASSERT_EQ(dt->dataTypeDefinition().toExtensionObject(e), OpcUa_Good);
    auto* d = static_cast<const OpcUa_StructureDefinition*>(e.object(&OpcUa_StructureDefinition_EncodeableType));
    ASSERT_NE(d, nullptr);
    // The file gives Derived just the field B; the second one is A from Base. The order matters,
    // because the binary encoding writes fields in the order of the definition.
    ASSERT_EQ(d->NoOfFields, 2);
    EXPECT_EQ(UaString(&d->Fields[0].Name), UaString("A"));
    EXPECT_EQ(UaString(&d->Fields[1].Name), UaString("B"));
    // The super type comes from the inverse HasSubtype reference of the file.
    EXPECT_EQ(UaNodeId(d->BaseDataType), UaNodeId(10, ns));
    // Inheriting fields does not make it another kind of structure, unlike the fields with
    // AllowSubTypes checked next.
    EXPECT_EQ(d->StructureType, OpcUa_StructureType_Structure);
  }
  // AllowSubTypes: StructureWithSubtypedValues.
  {
    auto* dt = dynamic_cast<UaDataType*>(root->findNode(UaNodeId(30, ns)));
    ASSERT_NE(dt, nullptr);
    UaExtensionObject e;
    ASSERT_EQ(dt->dataTypeDefinition().toExtensionObject(e), OpcUa_Good);
    auto* d = static_cast<const OpcUa_StructureDefinition*>(e.object(&OpcUa_StructureDefinition_EncodeableType));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->StructureType, OpcUa_StructureType_StructureWithSubtypedValues);
  }

  // The variable type's default value of the subtype: {A=1, B=2} in binary.
  auto* vt = dynamic_cast<UaVariableType*>(root->findNode(UaNodeId(40, ns)));
  ASSERT_NE(vt, nullptr);
  UaExtensionObject dv;
  ASSERT_EQ(vt->value(nullptr).variant().toExtensionObject(dv), OpcUa_Good);
  // hexOf needs a binary body, so the encoding is asserted before it is called.
  ASSERT_EQ(dv.encoding(), UaExtensionObject::Binary);
  // Two Int32 values with the low byte first: 01000000 is A = 1 and 02000000 is B = 2, the
  // inherited field in front.
  EXPECT_EQ(hexOf(dv), "0100000002000000");
  // The file named 22, the XML encoding; after the conversion the value carries 21, the id of the
  // binary one.
  EXPECT_EQ(dv.encodingTypeId(), UaNodeId(21, ns));

  // The holder: the Item field as an extension object of the subtype, the
  // Reading field as a variant of Double.
  auto* held = dynamic_cast<UaVariable*>(root->findNode(UaNodeId(50, ns)));
  ASSERT_NE(held, nullptr);
  UaExtensionObject he;
  ASSERT_EQ(held->value(nullptr).variant().toExtensionObject(he), OpcUa_Good);
  ASSERT_EQ(he.encoding(), UaExtensionObject::Binary);
  // Item: node id ns;i=21 (4-byte form 01 <ns> 15 00), binary body (01) of 8 bytes;
  // Reading: variant of Double 2.5.
  char expected[128];
  // After the node id and encoding byte, 08000000 is the body length 8, then come 03000000 and
  // 04000000 for A = 3 and B = 4. In the Reading field 0b is 11, the type number of Double, and
  // 0000000000000440 is 2.5 with the low byte first. The namespace fills one byte, as the 4-byte
  // node id form allows.
  std::snprintf(expected, sizeof expected, "01%02x1500010800000003000000040000000b0000000000000440", ns);
  EXPECT_EQ(hexOf(he), expected);

  // A matrix value keeps its dimensions.
  auto* grid = dynamic_cast<UaVariable*>(root->findNode(UaNodeId(60, ns)));
  ASSERT_NE(grid, nullptr);
  UaDataValue gridValue = grid->value(nullptr);
  // Kept in a named variable because gv below refers to data inside it; a temporary would be gone
  // by the time the fields are read.
  UaVariant gridVariant = gridValue.variant();
  const OpcUa_Variant& gv = *gridVariant.toOpcUaVariant();
  ASSERT_EQ(gv.ArrayType, OpcUa_VariantArrayType_Matrix);
  // The dimensions 2 and 3 go with six elements, as 2 * 3 = 6.
  ASSERT_EQ(gv.Value.Matrix.NoOfDimensions, 2);
  EXPECT_EQ(gv.Value.Matrix.Dimensions[0], 2);
  EXPECT_EQ(gv.Value.Matrix.Dimensions[1], 3);
  EXPECT_EQ(gv.Datatype, OpcUaType_Int32);
  // The elements lie in one flat array with the last dimension running fastest, so index 5 is row
  // 1, column 2, the last element.
  EXPECT_EQ(gv.Value.Matrix.Value.Int32Array[5], 6);
}

}  // namespace

namespace {

// A file loaded before the file it refers to: the later file's nodes get
// the entries of the earlier file's references when they arrive.
TEST(NodesetImport, ReferencesToFilesLoadedLaterAreCompletedWhenTheyArrive) {
  // Declares the namespace of the other file but has no nodes in it. The index is registered, yet
  // no node manager is started for it, which leaves it open for the file that comes later. All
  // three references point to nodes that do not exist yet.
  const char* scales = R"(<UANodeSet>
  <NamespaceUris><Uri>urn:test:base</Uri><Uri>urn:test:user</Uri></NamespaceUris>
  <UAObject NodeId="ns=2;i=1" BrowseName="2:Scale">
    <References>
      <Reference ReferenceType="i=35" IsForward="false">ns=1;i=1</Reference>
      <Reference ReferenceType="i=40">ns=1;i=2</Reference>
      <Reference ReferenceType="i=47">ns=1;i=3</Reference>
    </References>
  </UAObject>
</UANodeSet>)";
  // Says nothing about the scale, so any entry for it at these nodes must come from the earlier
  // file.
  const char* base = R"(<UANodeSet>
  <NamespaceUris><Uri>urn:test:base</Uri></NamespaceUris>
  <UAObject NodeId="ns=1;i=1" BrowseName="1:Plant">
    <References><Reference ReferenceType="i=35" IsForward="false">i=85</Reference></References>
  </UAObject>
  <UAObjectType NodeId="ns=1;i=2" BrowseName="1:ScaleType">
    <References><Reference ReferenceType="i=45" IsForward="false">i=58</Reference></References>
  </UAObjectType>
  <UAObject NodeId="ns=1;i=3" BrowseName="1:Part"/>
</UANodeSet>)";
  Server s;
  // Missing targets do not make the load fail; their references are put aside.
  ASSERT_TRUE(
      s.app->addModule(new UaNodeSetXmlParserUaNode(UaString(s.file("user.xml", scales).c_str()), nullptr, nullptr))
          .isGood());
  // Loading this file brings the targets, and the references put aside are completed at its nodes.
  ASSERT_TRUE(
      s.app->addModule(new UaNodeSetXmlParserUaNode(UaString(s.file("base.xml", base).c_str()), nullptr, nullptr))
          .isGood());
  OpcUa_UInt16 b = s.ns("urn:test:base"), u = s.ns("urn:test:user");
  UaNodeId scale(1, u);
  // Browsing from the plant reaches the scale; the part knows its parent.
  EXPECT_TRUE(hasReference(s.root()->findNode(UaNodeId(1, b)), OpcUaId_Organizes, scale, true));
  // The earlier file states a forward HasComponent from the scale, so the part gets the inverse
  // entry.
  EXPECT_TRUE(hasReference(s.root()->findNode(UaNodeId(3, b)), OpcUaId_HasComponent, scale, false));
  // This entry is the scale's own; it was made when its file loaded, before the plant existed.
  EXPECT_TRUE(hasReference(s.root()->findNode(scale), OpcUaId_Organizes, UaNodeId(1, b), false));
  // A type keeps no entry for its instances.
  EXPECT_FALSE(hasReference(s.root()->findNode(UaNodeId(2, b)), OpcUaId_HasTypeDefinition, scale, false));
}

}  // namespace

namespace {

// AccessRestrictions of the file: values that need a signed or encrypted
// channel are not served on an unsecured one; browsing is restricted only
// when the file says so.
TEST(NodesetImport, AccessRestrictionsOfTheFileApply) {
  // Secret has the restrictions 3, signing and encryption. Hidden has 11, which adds the bit 8 for
  // browsing. Open has none, and so serves as the comparison on the same channel.
  const char* secured = R"(<UANodeSet>
  <NamespaceUris><Uri>urn:test:secured</Uri></NamespaceUris>
  <UAObject NodeId="ns=1;i=1" BrowseName="1:Vault">
    <References><Reference ReferenceType="i=35" IsForward="false">i=85</Reference></References>
  </UAObject>
  <UAVariable NodeId="ns=1;i=2" BrowseName="1:Secret" DataType="i=6" AccessLevel="3" AccessRestrictions="3">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;i=1</Reference></References>
    <RolePermissions><RolePermission Permissions="59391">i=15704</RolePermission></RolePermissions>
    <Value><Int32>7</Int32></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;i=3" BrowseName="1:Hidden" DataType="i=6" AccessLevel="3" AccessRestrictions="11">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;i=1</Reference></References>
    <Value><Int32>8</Int32></Value>
  </UAVariable>
  <UAVariable NodeId="ns=1;i=4" BrowseName="1:Open" DataType="i=6" AccessLevel="3">
    <References><Reference ReferenceType="i=47" IsForward="false">ns=1;i=1</Reference></References>
    <Value><Int32>9</Int32></Value>
  </UAVariable>
</UANodeSet>)";
  Server s;
  ASSERT_TRUE(
      s.app->addModule(new UaNodeSetXmlParserUaNode(UaString(s.file("secured.xml", secured).c_str()), nullptr, nullptr))
          .isGood());
  OpcUa_UInt16 ns = s.ns("urn:test:secured");
  // A real client is used because the restrictions are checked against the security mode of its
  // channel.
  TestClient c(s.app->getServerManager()->endpointPort());
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.createAndActivate(), OpcUa_Good);
  // The channel has no security, so the signing test already refuses; the role permissions of the
  // node are not reached.
  EXPECT_EQ(read(c, UaNodeId(2, ns)).statusCode(), OpcUa_BadSecurityModeInsufficient);
  // Writing goes through the same check, although the access level 3 would allow it.
  EXPECT_EQ(write(c, WriteSpec{UaNodeId(2, ns), OpcUa_Attributes_Value, UaVariant(OpcUa_Int32(1))}),
            OpcUa_BadSecurityModeInsufficient);
  // Without restrictions or role permissions in the file the node gets no access info of its own,
  // and the same client can read it.
  EXPECT_EQ(read(c, UaNodeId(4, ns)).statusCode(), OpcUa_Good);
  // The attributes of the file: AccessRestrictions and RolePermissions.
  UaDataValue restrictions = read(c, UaNodeId(2, ns), OpcUa_Attributes_AccessRestrictions);
  OpcUa_UInt16 r = 0;
  // This attribute can be read on the unsecured channel although the value of the same node
  // cannot.
  ASSERT_EQ(restrictions.variant().toUInt16(r), OpcUa_Good);
  EXPECT_EQ(r, 3);
  NodeAccessInfo* info = s.root()->findNode(UaNodeId(2, ns))->getAccessInfo();
  ASSERT_NE(info, nullptr);
  // The file lists a single RolePermission for this node.
  EXPECT_EQ(info->getRolePermissions().size(), 1u);
  // getAccessInfo hands out a counted reference, which has to be given back.
  info->releaseReference();
  // Browsing: the secret is listed, the hidden one (ApplyRestrictionsToBrowse) is not.
  std::vector<UaNodeId> children = browse(c, UaNodeId(1, ns));
  // The restrictions 3 lack the bit 8, so browsing skips them.
  EXPECT_NE(std::find(children.begin(), children.end(), UaNodeId(2, ns)), children.end());
  // With the bit 8 set, browsing is held to the signing requirement as well, which this channel
  // does not meet.
  EXPECT_EQ(std::find(children.begin(), children.end(), UaNodeId(3, ns)), children.end());
  EXPECT_NE(std::find(children.begin(), children.end(), UaNodeId(4, ns)), children.end());
}

}  // namespace
