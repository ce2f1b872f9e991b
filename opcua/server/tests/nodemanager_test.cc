// Node managers end to end: a namespace added while the server runs, nodes
// and references across namespaces, deletion, Write (index ranges, time
// stamps, write masks), TranslateBrowsePathsToNodeIds, RegisterNodes, and
// access information that hides and denies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "opcua/server/historymanager.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/testing/testutil.h"

namespace {
namespace nodemanager_test {

using namespace QvTest;

// The restart test finds two namespaces in a server without added managers, so this URI lands at
// index 2, the third entry of the NamespaceArray.
const char* kUri = "urn:test:plant";

bool contains(const std::vector<UaNodeId>& ids, const UaNodeId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A matrix of Int32 of these dimensions.
UaVariant matrix(OpcUa_Int32 rows, OpcUa_Int32 columns) {
  UaInt32Array elements, dims;
  // Callers compare shapes only, so no element values are filled in here. matrix(2, 3), matrix(3,
  // 2) and matrix(1, 6) hold six elements alike and differ just in their dimensions.
  elements.create(static_cast<OpcUa_UInt32>(rows * columns));
  dims.create(2);
  dims[0] = rows;
  dims[1] = columns;
  UaVariant v;
  v.setInt32Matrix(elements, dims, true);
  return v;
}

// A namespace with a folder below Objects and a few variables.
class PlantNodeManager : public NodeManagerBase {
 public:
  PlantNodeManager() : NodeManagerBase(UaString(kUri)) {}
  // The namespace index is asked of the manager at the time of the call, so ids are built in
  // afterStartUp() and by the tests after addNodeManager(), not in the constructor.
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  // Builds the nodes from the top down: addNodeAndReference() names the source node by id, so the
  // folder has to be there before its variables, and Speed before its Unit property.
  UaStatus afterStartUp() override {
    auto* plant = new UaFolder("Plant", id("Plant"), getDefaultLocale());
    // DisplayName is the one attribute of the folder that clients may write. The write test relies
    // on it twice: the display name is accepted and the description gets BadNotWritable.
    plant->setWriteMask(OpcUa_WriteMask_DisplayName);
    // The source of this reference lies in namespace 0 and its target in this namespace, which
    // gives the tests a reference that crosses node managers and can be browsed from both ends.
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), plant, UaNodeId(OpcUaId_Organizes, 0));
    if (s.isBad()) return s;
    // The last argument is the access level. The write test gets Good for the variables made with
    // 3, and BadNotWritable for ReadOnly, made with 1.
    addVariable("Speed", UaVariant(OpcUa_Double(1.5)), 3);
    UaInt32Array a;
    a.create(4);
    // The elements are 1, 2, 3, 4, so the write test can tell which ones an index range replaced
    // and which it left alone.
    for (OpcUa_UInt32 i = 0; i < 4; ++i) a[i] = static_cast<OpcUa_Int32>(i + 1);
    UaVariant av;
    av.setInt32Array(a, true);
    addVariable("Array", av, 3);
    addVariable("Matrix", matrix(2, 3), 3);
    // addVariable() hands back no pointer, so the node is looked up again by id. The cast is
    // needed because value rank and array dimensions belong to variables, not to nodes in general.
    if (auto* m = dynamic_cast<UaVariableCache*>(findNode(id("Plant.Matrix")))) {
      // Rank 2 with the dimensions 2 and 3 is what later writes are measured against: a 3 by 2 or
      // a 1 by 6 matrix is refused although it has the same six elements.
      m->setValueRank(2);
      UaUInt32Array dims;
      dims.create(2);
      dims[0] = 2;
      dims[1] = 3;
      m->setArrayDimensions(dims);
    }
    addVariable("ReadOnly", UaVariant(OpcUa_Int32(7)), 1);
    // The one variable that also takes a source time stamp from a client; the same kind of write
    // to Speed ends in BadWriteNotSupported.
    addVariable(
        "Stamped", UaVariant(OpcUa_Int32(0)),
        OpcUa_AccessLevels_CurrentReadOrWrite | OpcUa_AccessLevels_TimestampWrite | OpcUa_AccessLevels_StatusWrite);
    // Unit hangs below Speed rather than below the folder, so deleting Plant has to reach two
    // levels down to remove it.
    auto* unit = new UaPropertyCache("Unit", id("Plant.Speed.Unit"), UaVariant("m/s"), 1, getDefaultLocale());
    addNodeAndReference(id("Plant.Speed"), unit, UaNodeId(OpcUaId_HasProperty, 0));
    return OpcUa_Good;
  }
  // The name and the id differ on purpose of lookup: "Speed" becomes the name that browse paths
  // use, while the string id is "Plant.Speed". Variables always go below Plant, which must exist
  // by then.
  void addVariable(const char* name, const UaVariant& v, OpcUa_Byte access) {
    std::string full = std::string("Plant.") + name;
    auto* var = new UaDataVariableCache(name, id(full.c_str()), v, access, getDefaultLocale());
    // A node the manager refuses still belongs to this method, so its creating reference is given
    // back here. An accepted node belongs to the manager and must not be released.
    if (addNodeAndReference(id("Plant"), var, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) var->releaseReference();
  }
};

// A running server with the plant namespace and a client with an active session. Members are
// destroyed in reverse order: the client goes first, then the server, and last the directory the
// server was started in. The raw pointers config and plant are not deleted here and are usable
// only while app lives.
struct Fixture {
  TempDir dir;
  TestConfig* config = nullptr;
  std::unique_ptr<OpcServer> app;
  PlantNodeManager* plant = nullptr;
  std::unique_ptr<TestClient> client;

  // With the default argument the logon callback stays empty. The checks are EXPECT rather than
  // ASSERT because a fatal assertion contains a return statement, which a constructor does not
  // allow, so construction goes on after a failure.
  explicit Fixture(std::function<UaStatus(Session*, UaUserIdentityToken*)> logon = nullptr) {
    app = startServer(dir.path, "", &config);
    // The callback has to be in place before the client activates its session at the end of this
    // constructor, since that is when the user is logged on.
    config->logon = std::move(logon);
    EXPECT_TRUE(app->start().isGood());
    // Added while the server runs: the namespace table grows.
    plant = new PlantNodeManager;
    EXPECT_TRUE(app->addNodeManager(plant).isGood());
    // The port is asked of the running server, so the client can be made only after start().
    client = std::make_unique<TestClient>(app->getServerManager()->endpointPort());
    EXPECT_TRUE(client->open());
    EXPECT_EQ(client->createAndActivate(), OpcUa_Good);
  }
  UaNodeId id(const char* s) const { return plant->id(s); }
};

TEST(NodeManagers, NamespaceAddedAtRunTimeIsBrowsableReadableAndDeletable) {
  Fixture f;
  TestClient& c = *f.client;
  // Indexes 0 and 1 are taken before the plant manager is added. Other tests write the 2 out, for
  // instance in UaQualifiedName("Plant", 2), so they depend on this order too.
  ASSERT_EQ(f.plant->getNameSpaceIndex(), 2);
  UaDataValue ns = read(c, UaNodeId(OpcUaId_Server_NamespaceArray, 0));
  UaStringArray table;
  ASSERT_EQ(ns.variant().toStringArray(table), OpcUa_Good);
  // Fatal, because the next line reads entry 2 and would run past the end of a shorter table.
  ASSERT_EQ(table.length(), 3u);
  EXPECT_EQ(UaString(&table[2]), UaString(kUri));

  // Both directions of the reference across namespaces.
  EXPECT_TRUE(contains(browse(c, UaNodeId(OpcUaId_ObjectsFolder, 0)), f.id("Plant")));
  EXPECT_TRUE(contains(browse(c, f.id("Plant"), OpcUa_BrowseDirection_Inverse), UaNodeId(OpcUaId_ObjectsFolder, 0)));
  EXPECT_TRUE(contains(browse(c, f.id("Plant.Speed")), f.id("Plant.Speed.Unit")));
  // The type definition is not a hierarchical reference, so this also shows that the browse helper
  // returns more than children.
  EXPECT_TRUE(contains(browse(c, f.id("Plant.Speed.Unit")), UaNodeId(OpcUaId_PropertyType, 0)));
  OpcUa_Double speed = 0;
  ASSERT_EQ(read(c, f.id("Plant.Speed")).variant().toDouble(speed), OpcUa_Good);
  EXPECT_EQ(speed, 1.5);
  // Attributes by node class.
  EXPECT_EQ(read(c, f.id("Plant"), OpcUa_Attributes_EventNotifier).statusCode(), OpcUa_Good);
  // Value belongs to variables and EventNotifier to objects and views. Asking the wrong node class
  // gives BadAttributeIdInvalid, not an empty value.
  EXPECT_EQ(read(c, f.id("Plant"), OpcUa_Attributes_Value).statusCode(), OpcUa_BadAttributeIdInvalid);
  EXPECT_EQ(read(c, f.id("Plant.Speed"), OpcUa_Attributes_EventNotifier).statusCode(), OpcUa_BadAttributeIdInvalid);
  UaNodeId dataType;
  read(c, f.id("Plant.Speed"), OpcUa_Attributes_DataType).variant().toNodeId(dataType);
  // addVariable() passes no data type, so the Double reported here follows from the initial value
  // 1.5.
  EXPECT_EQ(dataType, UaNodeId(OpcUaId_Double, 0));

  // The root node manager finds nodes of every namespace.
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ASSERT_NE(root, nullptr);
  UaNode* node = root->getNode(f.id("Plant.Speed"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->nodeClass(), OpcUa_NodeClass_Variable);
  // getNode() hands out a counted reference that the caller must give back. Pointers from
  // findNode() are used throughout these tests without a release.
  node->releaseReference();
  EXPECT_EQ(root->getNodeManagerByNamespace(2), f.plant);

  // Deleting the folder takes its children and the references to it.
  UaNode* plant = f.plant->findNode(f.id("Plant"));
  // The pointer must not be used after this call, as the node may be gone. The checks below go by
  // id only.
  ASSERT_TRUE(f.plant->deleteUaNode(plant, OpcUa_True, OpcUa_True, OpcUa_True).isGood());
  EXPECT_FALSE(contains(browse(c, UaNodeId(OpcUaId_ObjectsFolder, 0)), f.id("Plant")));
  EXPECT_EQ(read(c, f.id("Plant.Speed")).statusCode(), OpcUa_BadNodeIdUnknown);
  EXPECT_EQ(read(c, f.id("Plant.Speed.Unit")).statusCode(), OpcUa_BadNodeIdUnknown);
  // Seven nodes were added: the folder, five variables and the Unit property. A count of zero
  // shows that none stayed behind unreachable, which browsing alone would not reveal.
  EXPECT_EQ(f.plant->nodeCount(), 0u);
}

TEST(NodeManagers, StandardStructuresHaveTheirDataTypeDefinition) {
  Fixture f;
  UaDataValue dv = read(*f.client, UaNodeId(OpcUaId_Range, 0), OpcUa_Attributes_DataTypeDefinition);
  ASSERT_EQ(dv.statusCode(), OpcUa_Good);
  UaExtensionObject e;
  ASSERT_EQ(dv.variant().toExtensionObject(e), OpcUa_Good);
  const auto* sd = static_cast<const OpcUa_StructureDefinition*>(e.object(&OpcUa_StructureDefinition_EncodeableType));
  ASSERT_NE(sd, nullptr);
  // Checked before the fields are touched: Range has Low and High, so High is at index 1.
  ASSERT_EQ(sd->NoOfFields, 2);
  EXPECT_EQ(UaString(&sd->Fields[1].Name), UaString("High"));
  EXPECT_EQ(UaNodeId(sd->DefaultEncodingId), UaNodeId(OpcUaId_Range_Encoding_DefaultBinary, 0));
  // Types that are not structures have none.
  EXPECT_EQ(read(*f.client, UaNodeId(OpcUaId_Int32, 0), OpcUa_Attributes_DataTypeDefinition).statusCode(),
            OpcUa_BadAttributeIdInvalid);
}

TEST(NodeManagers, NothingOfAPassSurvivesARestart) {
  {
    // The braces end the first server before the checks that follow. Without them two servers
    // would exist at once and the root node manager would still be there.
    Fixture f;
    EXPECT_NE(NodeManagerRoot::CreateRootNodeManager()->getNodeManagerByNamespace(2), nullptr);
  }
  // The root node manager is reached through a static function but lives only as long as a server
  // does, so callers outside a running server have to expect null.
  EXPECT_EQ(NodeManagerRoot::CreateRootNodeManager(), nullptr);
  TempDir dir;
  auto app = startServer(dir.path);
  ASSERT_TRUE(app->start().isGood());
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getNodeManagerByNamespace(2), nullptr);
  // The second server gets no plant manager, so its table must be back to two entries; a third
  // would be left over from the first server.
  EXPECT_EQ(app->getServerManager()->getNamespaceTable().length(), 2u);
  EXPECT_NE(app->getServerManager()->getNodeManagerNS1(), nullptr);
  EXPECT_EQ(root->findNode(UaNodeId(UaString("Plant"), 2)), nullptr);
}

TEST(Write, ValuesAttributesRangesAndTimestamps) {
  Fixture f;
  TestClient& c = *f.client;
  // These two values serve four purposes: an array offered to a scalar, a flat array offered to a
  // matrix, a range they fit, and ranges they do not.
  UaInt32Array two;
  two.create(2);
  two[0] = 20;
  two[1] = 30;
  UaVariant twoValues;
  twoValues.setInt32Array(two, true);
  // Fields of spec left out keep their defaults; after the value come the index range, the server
  // time stamp, the source time stamp and the status. The cases run in order against one server
  // and accepted writes stay, so adding a case that succeeds can change what the checks after the
  // loop find.
  struct Case {
    const char* what;
    WriteSpec spec;
    OpcUa_StatusCode expected;
  } cases[] = {
      {"value", {f.id("Plant.Speed"), OpcUa_Attributes_Value, UaVariant(OpcUa_Double(2.5))}, OpcUa_Good},
      {"wrong type", {f.id("Plant.Speed"), OpcUa_Attributes_Value, UaVariant("fast")}, OpcUa_BadTypeMismatch},
      {"array for a scalar", {f.id("Plant.Speed"), OpcUa_Attributes_Value, twoValues}, OpcUa_BadTypeMismatch},
      {"matrix of its dimensions", {f.id("Plant.Matrix"), OpcUa_Attributes_Value, matrix(2, 3)}, OpcUa_Good},
      {"matrix transposed", {f.id("Plant.Matrix"), OpcUa_Attributes_Value, matrix(3, 2)}, OpcUa_BadTypeMismatch},
      {"matrix of one row", {f.id("Plant.Matrix"), OpcUa_Attributes_Value, matrix(1, 6)}, OpcUa_BadTypeMismatch},
      {"flat array for a matrix", {f.id("Plant.Matrix"), OpcUa_Attributes_Value, twoValues}, OpcUa_BadTypeMismatch},
      {"index range", {f.id("Plant.Array"), OpcUa_Attributes_Value, twoValues, "1:2"}, OpcUa_Good},
      {"range of the wrong size",
       {f.id("Plant.Array"), OpcUa_Attributes_Value, twoValues, "0:2"},
       OpcUa_BadIndexRangeDataMismatch},
      {"invalid range", {f.id("Plant.Array"), OpcUa_Attributes_Value, twoValues, "2:1"}, OpcUa_BadIndexRangeInvalid},
      {"range on another attribute",
       {f.id("Plant"), OpcUa_Attributes_DisplayName, UaVariant(UaLocalizedText("", "x")), "1"},
       OpcUa_BadIndexRangeNoData},
      {"server time stamp",
       {f.id("Plant.Speed"), OpcUa_Attributes_Value, UaVariant(OpcUa_Double(3)), nullptr, true},
       OpcUa_BadWriteNotSupported},
      {"source time stamp",
       {f.id("Plant.Speed"), OpcUa_Attributes_Value, UaVariant(OpcUa_Double(3)), nullptr, false, true},
       OpcUa_BadWriteNotSupported},
      {"status",
       {f.id("Plant.Speed"), OpcUa_Attributes_Value, UaVariant(OpcUa_Double(3)), nullptr, false, false,
        OpcUa_UncertainInitialValue},
       OpcUa_BadWriteNotSupported},
      {"time stamps allowed",
       {f.id("Plant.Stamped"), OpcUa_Attributes_Value, UaVariant(OpcUa_Int32(4)), nullptr, false, true},
       OpcUa_Good},
      {"read only", {f.id("Plant.ReadOnly"), OpcUa_Attributes_Value, UaVariant(OpcUa_Int32(1))}, OpcUa_BadNotWritable},
      {"display name under the write mask",
       {f.id("Plant"), OpcUa_Attributes_DisplayName, UaVariant(UaLocalizedText("en", "Works"))},
       OpcUa_Good},
      {"description outside the write mask",
       {f.id("Plant"), OpcUa_Attributes_Description, UaVariant(UaLocalizedText("en", "x"))},
       OpcUa_BadNotWritable},
      {"node id", {f.id("Plant.Speed"), OpcUa_Attributes_NodeId, UaVariant(UaNodeId(1, 2))}, OpcUa_BadNotWritable},
      {"unknown attribute", {f.id("Plant.Speed"), 99, UaVariant(OpcUa_Int32(1))}, OpcUa_BadAttributeIdInvalid},
      {"unknown node", {f.id("Nowhere"), OpcUa_Attributes_Value, UaVariant(OpcUa_Int32(1))}, OpcUa_BadNodeIdUnknown},
      {"server object in namespace 0",
       {UaNodeId(OpcUaId_Server_ServerStatus_State, 0), OpcUa_Attributes_Value, UaVariant(OpcUa_Int32(1))},
       OpcUa_BadNotWritable},
  };
  // Both ends of a range count: "1:2" takes two elements and matches, "0:2" takes three and does
  // not match the two values sent, and "2:1" runs backwards and is invalid as such.
  for (const Case& k : cases) EXPECT_EQ(write(c, k.spec), k.expected) << k.what;

  OpcUa_Double speed = 0;
  read(c, f.id("Plant.Speed")).variant().toDouble(speed);
  // The first case wrote 2.5; the later writes to Speed, among them several of 3, were refused and
  // must not have changed it.
  EXPECT_EQ(speed, 2.5);
  UaInt32Array now;
  ASSERT_EQ(read(c, f.id("Plant.Array")).variant().toInt32Array(now), OpcUa_Good);
  ASSERT_EQ(now.length(), 4u);
  // Of 1, 2, 3, 4 the range "1:2" replaced the second and third elements. The refused ranges left
  // no partial write behind.
  EXPECT_EQ((std::vector<OpcUa_Int32>{now[0], now[1], now[2], now[3]}), (std::vector<OpcUa_Int32>{1, 20, 30, 4}));
  UaLocalizedText name;
  read(c, f.id("Plant"), OpcUa_Attributes_DisplayName).variant().toLocalizedText(name);
  EXPECT_EQ(name.toString(), UaString("Works"));
}

OpcUa_StatusCode translate(TestClient& c, const UaNodeId& start, const std::vector<UaQualifiedName>& names,
                           std::vector<UaNodeId>* targets) {
  // Translates a single path. A failed service call and a failed path both come back as the one
  // return value, so callers cannot tell them apart. Targets are appended to the vector, which
  // callers clear between calls.
  Call<OpcUa_TranslateBrowsePathsToNodeIdsRequest, OpcUa_TranslateBrowsePathsToNodeIdsResponse> r(
      &OpcUa_TranslateBrowsePathsToNodeIdsRequest_EncodeableType,
      &OpcUa_TranslateBrowsePathsToNodeIdsResponse_EncodeableType);
  r.req.NoOfBrowsePaths = 1;
  r.req.BrowsePaths = allocArray<OpcUa_BrowsePath>(&OpcUa_BrowsePath_EncodeableType, 1);
  start.copyTo(&r.req.BrowsePaths[0].StartingNode);
  OpcUa_RelativePath& p = r.req.BrowsePaths[0].RelativePath;
  p.NoOfElements = static_cast<OpcUa_Int32>(names.size());
  // With no names the path has zero elements; the request is still sent, and the server answers
  // BadNothingToDo.
  p.Elements = allocArray<OpcUa_RelativePathElement>(&OpcUa_RelativePathElement_EncodeableType, p.NoOfElements);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // HierarchicalReferences with subtypes covers both Organizes, which leads to Plant, and
    // HasComponent, which leads from Plant to Speed, so one setting fits every step of a path.
    UaNodeId(OpcUaId_HierarchicalReferences, 0).copyTo(&p.Elements[i].ReferenceTypeId);
    p.Elements[i].IncludeSubtypes = OpcUa_True;
    names[i].copyTo(&p.Elements[i].TargetName);
  }
  OpcUa_StatusCode s = r.run(c);
  // A failed call may carry no results, so Results[0] is read only after this check.
  if (OpcUa_IsBad(s)) return s;
  if (targets)
    for (OpcUa_Int32 i = 0; i < r.resp.Results[0].NoOfTargets; ++i)
      targets->emplace_back(r.resp.Results[0].Targets[i].TargetId.NodeId);
  return r.resp.Results[0].StatusCode;
}

// A folder of many children with long names; counts the browses it answers.
class WideFolderNodeManager : public NodeManagerBase {
 public:
  WideFolderNodeManager() : NodeManagerBase(UaString("urn:test:wide")) {}
  UaNodeId folderId() const { return UaNodeId(UaString("Wide"), getNameSpaceIndex()); }
  // Atomic because the server counts up on its own thread while the test reads.
  std::atomic<int> browses{0};

  UaStatus afterStartUp() override {
    auto* wide = new UaFolder("Wide", folderId(), getDefaultLocale());
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), wide, UaNodeId(OpcUaId_Organizes, 0));
    // The padding makes each name more than 2000 characters long, and the number in front keeps
    // the names distinct.
    const std::string pad(2000, 'x');
    // The loop ends at the first node that cannot be added, and its status becomes the result of
    // the start-up. There are 3000 children against the 2000 references the test asks for, so 1000
    // remain for a continuation point.
    for (OpcUa_UInt32 i = 0; s.isGood() && i < 3000; ++i) {
      std::string name = std::to_string(i) + pad;
      auto* child = new UaFolder(name.c_str(), UaNodeId(i + 1, getNameSpaceIndex()), getDefaultLocale());
      s = addNodeAndReference(folderId(), child, UaNodeId(OpcUaId_Organizes, 0));
    }
    return s;
  }
  UaStatus browse(const ServiceContext& context, BrowseContext& browseContext,
                  UaReferenceDescriptions& references) override {
    // Counted before the work is passed on to the base class, so a browse that fails or is cut
    // short counts as well.
    ++browses;
    return NodeManagerBase::browse(context, browseContext, references);
  }
};

// Each browse of the folder answers about 12 MB; a dozen of them in one
// request make an answer no message can carry, which is refused before the
// server has built it all, and leaves no continuation point behind.
TEST(Browse, AnswerTooLargeToSendIsRefusedBeforeItIsBuilt) {
  Fixture f;
  auto* wide = new WideFolderNodeManager;
  ASSERT_TRUE(f.app->addNodeManager(wide).isGood());
  // The same folder is listed twelve times. Fewer than twelve counted browses therefore means that
  // the server gave up on the request before it reached the last entry.
  constexpr OpcUa_Int32 kCopies = 12;
  Call<OpcUa_BrowseRequest, OpcUa_BrowseResponse> r(&OpcUa_BrowseRequest_EncodeableType,
                                                    &OpcUa_BrowseResponse_EncodeableType);
  r.req.NoOfNodesToBrowse = kCopies;
  r.req.NodesToBrowse = allocArray<OpcUa_BrowseDescription>(&OpcUa_BrowseDescription_EncodeableType, kCopies);
  for (OpcUa_Int32 i = 0; i < kCopies; ++i) {
    OpcUa_BrowseDescription& d = r.req.NodesToBrowse[i];
    wide->folderId().copyTo(&d.NodeId);
    d.BrowseDirection = OpcUa_BrowseDirection_Forward;
    d.IncludeSubtypes = OpcUa_True;
    d.ResultMask = OpcUa_BrowseResultMask_All;
  }
  r.req.RequestedMaxReferencesPerNode = 2000;  // the rest of each node behind a continuation point
  // The refusal is the status of the whole service call, not of single nodes.
  EXPECT_EQ(r.run(*f.client), OpcUa_BadResponseTooLarge);
  EXPECT_LT(wide->browses.load(), kCopies) << "browsing stopped once the answer could not be sent";
  // The continuation points made on the way went with the refused answer.
  for (OpcUa_Int32 i = 0; i < 10; ++i) {
    Call<OpcUa_BrowseRequest, OpcUa_BrowseResponse> one(&OpcUa_BrowseRequest_EncodeableType,
                                                        &OpcUa_BrowseResponse_EncodeableType);
    one.req.NoOfNodesToBrowse = 1;
    one.req.NodesToBrowse = allocArray<OpcUa_BrowseDescription>(&OpcUa_BrowseDescription_EncodeableType, 1);
    wide->folderId().copyTo(&one.req.NodesToBrowse[0].NodeId);
    one.req.NodesToBrowse[0].BrowseDirection = OpcUa_BrowseDirection_Forward;
    one.req.RequestedMaxReferencesPerNode = 1;
    ASSERT_EQ(one.run(*f.client), OpcUa_Good);
    EXPECT_EQ(one.resp.Results[0].StatusCode, OpcUa_Good) << "continuation point " << i;
  }
}

// A history without end: every raw read answers as many values of 1 KB as
// asked and a continuation point; counts the reads.
class EndlessHistory : public HistoryManagerBase {
 public:
  // Atomic for the same reason as the browse counter: server threads write it while the test reads
  // and resets it.
  std::atomic<int> reads{0};
  UaStatus readRaw(const ServiceContext&, HistoryVariableHandle* handle, HistoryReadCPUserDataBase*& cp,
                   OpcUa_TimestampsToReturn, OpcUa_UInt32 maxValues, OpcUa_DateTime&, OpcUa_DateTime&, OpcUa_Boolean,
                   OpcUa_HistoryReadValueId*, UaDataValues& out) override {
    ++reads;
    const UaVariant text(UaString(std::string(1000, 'v').c_str()));
    // The time range is ignored and the requested number alone sets the size, so the test controls
    // how large an answer becomes through NumValuesPerNode.
    out.create(maxValues);
    for (OpcUa_UInt32 i = 0; i < maxValues; ++i)
      UaDataValue(text, OpcUa_Good, UaDateTime::now(), UaDateTime::now()).copyTo(&out[i]);
    // A non-null cp on return says that more data is waiting. On a follow-up read cp comes in
    // already set and is kept; making a new one then would lose the old object.
    if (!cp) cp = new HistoryReadCPUserDataBase(handle->m_nodeId, HistoryReadCPUserDataBase::TransactionReadRaw);
    return OpcUa_Good;
  }
};

class EndlessHistoryNodeManager : public NodeManagerBase {
 public:
  EndlessHistoryNodeManager() : NodeManagerBase(UaString("urn:test:endless")) {}
  UaNodeId variableId() const { return UaNodeId(UaString("Log"), getNameSpaceIndex()); }
  // A member, so it lives as long as the node manager whose variable points to it.
  EndlessHistory history;
  UaStatus afterStartUp() override {
    // The variable needs the HistoryRead bit for a client to read its history; the current value
    // stays an empty string, as the tests never look at it.
    auto* v =
        new UaDataVariableCache("Log", variableId(), UaVariant(""),
                                OpcUa_AccessLevels_CurrentRead | OpcUa_AccessLevels_HistoryRead, getDefaultLocale());
    v->setHistorizing(true);
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), v, UaNodeId(OpcUaId_Organizes, 0));
    // Connected only after the node was accepted, since the manager is told about a node it must
    // know.
    if (s.isGood()) setHistoryManagerForUaNode(v, &history);
    return s;
  }
};

// Each node of the read answers about 10 MB; twenty of them make an answer no
// message can carry, refused before the server has read them all.
TEST(HistoryRead, AnswerTooLargeToSendIsRefusedBeforeItIsBuilt) {
  Fixture f;
  auto* endless = new EndlessHistoryNodeManager;
  ASSERT_TRUE(f.app->addNodeManager(endless).isGood());
  auto historyRead = [&](OpcUa_Int32 nodes) {
    Call<OpcUa_HistoryReadRequest, OpcUa_HistoryReadResponse> r(&OpcUa_HistoryReadRequest_EncodeableType,
                                                                &OpcUa_HistoryReadResponse_EncodeableType);
    OpcUa_ReadRawModifiedDetails* details = nullptr;
    // Creates the details inside the extension object of the request and sets the pointer to them.
    // They belong to the request, so they are filled in place and not freed here.
    OpcUa_ExtensionObject_CreateFromType(&r.req.HistoryReadDetails, &OpcUa_ReadRawModifiedDetails_EncodeableType,
                                         reinterpret_cast<OpcUa_Void**>(&details));
    // A raw read needs two of start time, end time and number of values. Start and number are
    // given and the end stays open.
    details->StartTime = UaDateTime::now();
    // At 1000 characters a value this is about 10 MB for one node and about 200 MB for twenty.
    details->NumValuesPerNode = 10000;
    r.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
    r.req.NoOfNodesToRead = nodes;
    r.req.NodesToRead = allocArray<OpcUa_HistoryReadValueId>(&OpcUa_HistoryReadValueId_EncodeableType, nodes);
    for (OpcUa_Int32 i = 0; i < nodes; ++i) endless->variableId().copyTo(&r.req.NodesToRead[i].NodeId);
    OpcUa_StatusCode s = r.run(*f.client);
    // On a refused call there may be no results to look at, so the node status is checked only
    // when the call succeeded.
    if (OpcUa_IsGood(s)) {
      EXPECT_EQ(r.resp.Results[0].StatusCode, OpcUa_Good);
    }
    return s;
  };
  // One node must go through first. It shows that a single answer of this size can be sent, so the
  // refusal below is due to the sum of the nodes.
  ASSERT_EQ(historyRead(1), OpcUa_Good);
  // The read just made must not count towards the twenty.
  endless->history.reads = 0;
  EXPECT_EQ(historyRead(20), OpcUa_BadResponseTooLarge);
  EXPECT_LT(endless->history.reads.load(), 20) << "reading stopped once the answer could not be sent";
}

// One answer asking for more continuation points than a session keeps:
// every one it hands out works, the nodes past the limit say so.
TEST(HistoryRead, ContinuationPointsOfOneAnswerAllWork) {
  Fixture f;
  auto* endless = new EndlessHistoryNodeManager;
  ASSERT_TRUE(f.app->addNodeManager(endless).isGood());
  // Fills a request the caller owns, because the caller needs the response, with its continuation
  // points, after the call returns.
  auto request = [&](Call<OpcUa_HistoryReadRequest, OpcUa_HistoryReadResponse>& r, OpcUa_Int32 nodes) {
    OpcUa_ReadRawModifiedDetails* details = nullptr;
    OpcUa_ExtensionObject_CreateFromType(&r.req.HistoryReadDetails, &OpcUa_ReadRawModifiedDetails_EncodeableType,
                                         reinterpret_cast<OpcUa_Void**>(&details));
    details->StartTime = UaDateTime::now();
    // One small value per node keeps the answer far below the size limit, so the limit on
    // continuation points is the one this test meets.
    details->NumValuesPerNode = 1;
    r.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
    r.req.NoOfNodesToRead = nodes;
    r.req.NodesToRead = allocArray<OpcUa_HistoryReadValueId>(&OpcUa_HistoryReadValueId_EncodeableType, nodes);
    for (OpcUa_Int32 i = 0; i < nodes; ++i) endless->variableId().copyTo(&r.req.NodesToRead[i].NodeId);
  };
  Call<OpcUa_HistoryReadRequest, OpcUa_HistoryReadResponse> first(&OpcUa_HistoryReadRequest_EncodeableType,
                                                                  &OpcUa_HistoryReadResponse_EncodeableType);
  request(first, 12);  // the session keeps 10
  ASSERT_EQ(first.run(*f.client), OpcUa_Good);
  int handedOut = 0;
  for (OpcUa_Int32 i = 0; i < first.resp.NoOfResults; ++i) {
    const OpcUa_HistoryReadResult& result = first.resp.Results[i];
    // Twelve nodes are asked for and ten points fit, so two results are expected to end here. The
    // count after the loop makes sure that it is not more.
    if (result.StatusCode == OpcUa_BadNoContinuationPoints) continue;
    ASSERT_EQ(result.StatusCode, OpcUa_Good) << i;
    ++handedOut;
    // The follow-up read gets a further point of its own, as this history never ends, while the
    // points of the first answer still to be tried must survive it.
    Call<OpcUa_HistoryReadRequest, OpcUa_HistoryReadResponse> next(&OpcUa_HistoryReadRequest_EncodeableType,
                                                                   &OpcUa_HistoryReadResponse_EncodeableType);
    request(next, 1);
    // A deep copy: the original still belongs to the first response, and both are freed
    // separately.
    OpcUa_ByteString_CopyTo(&result.ContinuationPoint, &next.req.NodesToRead[0].ContinuationPoint);
    ASSERT_EQ(next.run(*f.client), OpcUa_Good);
    EXPECT_EQ(next.resp.Results[0].StatusCode, OpcUa_Good) << "continuation point of node " << i;
  }
  EXPECT_EQ(handedOut, 10);
}

TEST(TranslateBrowsePaths, FollowsNamesAcrossNamespaces) {
  Fixture f;
  TestClient& c = *f.client;
  std::vector<UaNodeId> t;
  ASSERT_EQ(
      translate(c, UaNodeId(OpcUaId_ObjectsFolder, 0),
                {UaQualifiedName("Server", 0), UaQualifiedName("ServerStatus", 0), UaQualifiedName("State", 0)}, &t),
      OpcUa_Good);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], UaNodeId(OpcUaId_Server_ServerStatus_State, 0));
  // translate() appends, so without this the size check below would see the target of the path
  // before as well.
  t.clear();
  ASSERT_EQ(
      translate(c, UaNodeId(OpcUaId_ObjectsFolder, 0), {UaQualifiedName("Plant", 2), UaQualifiedName("Speed", 2)}, &t),
      OpcUa_Good);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], f.id("Plant.Speed"));
  // The namespace is part of a browse name: "Plant" exists in namespace 2, so with namespace 0
  // nothing matches. An empty name, in contrast, is refused as invalid.
  EXPECT_EQ(translate(c, UaNodeId(OpcUaId_ObjectsFolder, 0), {UaQualifiedName("Plant", 0)}, nullptr), OpcUa_BadNoMatch);
  EXPECT_EQ(translate(c, UaNodeId(OpcUaId_ObjectsFolder, 0), {UaQualifiedName("", 0)}, nullptr),
            OpcUa_BadBrowseNameInvalid);
  EXPECT_EQ(translate(c, f.id("Nowhere"), {UaQualifiedName("x", 0)}, nullptr), OpcUa_BadNodeIdUnknown);
  EXPECT_EQ(translate(c, UaNodeId(OpcUaId_ObjectsFolder, 0), {}, nullptr), OpcUa_BadNothingToDo);

  Call<OpcUa_RegisterNodesRequest, OpcUa_RegisterNodesResponse> reg(&OpcUa_RegisterNodesRequest_EncodeableType,
                                                                    &OpcUa_RegisterNodesResponse_EncodeableType);
  reg.req.NoOfNodesToRegister = 1;
  // NodeId is a built-in type without an encodeable type, hence the stack's own array function in
  // place of allocArray().
  reg.req.NodesToRegister = static_cast<OpcUa_NodeId*>(OpcUa_BuiltIn_AllocArray(OpcUaType_NodeId, 1));
  f.id("Plant.Speed").copyTo(&reg.req.NodesToRegister[0]);
  ASSERT_EQ(reg.run(c), OpcUa_Good);
  ASSERT_EQ(reg.resp.NoOfRegisteredNodeIds, 1);
  // The server may answer with another id than the one registered, so the test checks that the
  // returned id can be read, not that it is equal.
  EXPECT_EQ(read(c, UaNodeId(reg.resp.RegisteredNodeIds[0])).statusCode(), OpcUa_Good);
  Call<OpcUa_RegisterNodesRequest, OpcUa_RegisterNodesResponse> none(&OpcUa_RegisterNodesRequest_EncodeableType,
                                                                     &OpcUa_RegisterNodesResponse_EncodeableType);
  EXPECT_EQ(none.run(c), OpcUa_BadNothingToDo);
}

TEST(AccessInfo, HidesAndDeniesByRole) {
  // Every session logs on as a user with the Observer role only.
  Fixture f([](Session* s, UaUserIdentityToken*) {
    auto* user = new SessionUserContextBase;
    user->addRole(UaNodeId(OpcUaId_WellKnownRole_Observer, 0));
    s->setUserContext(user);
    // The session keeps a reference of its own from setUserContext(), so the creating one is given
    // back here and the user goes with the session.
    user->releaseReference();
    return UaStatus(OpcUa_Good);
  });
  TestClient& c = *f.client;
  ServerManager* sm = f.app->getServerManager();
  // Namespace default: observers browse and read; operators also write.
  setRoleDefaults(f.plant, sm,
                  {{OpcUa_WellKnownRole_Observer, UaPermissionType_Browse | UaPermissionType_Read},
                   {OpcUa_WellKnownRole_Operator, UaPermissionType_All}});
  // One node only operators see.
  auto* secret = new NodeAccessInfo;
  // Access information on the node takes the place of the namespace default. Observers are not
  // listed in it, so they have no rights on this node at all, Browse included.
  secret->addRolePermission(sm->getIdForWellKnownRole(OpcUa_WellKnownRole_Operator), UaPermissionType_All);
  f.plant->findNode(f.id("Plant.ReadOnly"))->setAccessInfo(secret);
  secret->releaseReference();

  std::vector<UaNodeId> children = browse(c, f.id("Plant"));
  EXPECT_TRUE(contains(children, f.id("Plant.Speed")));
  EXPECT_FALSE(contains(children, f.id("Plant.ReadOnly"))) << "hidden without Browse";
  // Without Browse the answer is the same as for a node that does not exist. Speed may be browsed,
  // so there a forbidden write is openly reported as BadUserAccessDenied.
  EXPECT_EQ(read(c, f.id("Plant.ReadOnly")).statusCode(), OpcUa_BadNodeIdUnknown);
  EXPECT_EQ(read(c, f.id("Plant.Speed")).statusCode(), OpcUa_Good);
  EXPECT_EQ(write(c, {f.id("Plant.Speed"), OpcUa_Attributes_Value, UaVariant(OpcUa_Double(9))}),
            OpcUa_BadUserAccessDenied);
  // UserAccessLevel keeps of the node's access level what the namespace's
  // default grants, its history bits included.
  auto* speed = dynamic_cast<UaVariableCache*>(f.plant->findNode(f.id("Plant.Speed")));
  ASSERT_NE(speed, nullptr);
  // The node itself now allows everything the cases below ask about, so what is missing from
  // UserAccessLevel is missing because of the rights and not because of the node.
  speed->setAccessLevel(OpcUa_AccessLevels_CurrentReadOrWrite | OpcUa_AccessLevels_HistoryRead |
                        OpcUa_AccessLevels_HistoryWrite);
  // For example, Browse, Read and ReadHistory leave CurrentRead and HistoryRead of the four bits
  // set above; both write bits drop out for lack of a matching right.
  struct LevelCase {
    OpcUa_UInt32 observerRights;
    OpcUa_Byte userLevel;
  };
  const LevelCase levels[] = {
      {UaPermissionType_Browse | UaPermissionType_Read, OpcUa_AccessLevels_CurrentRead},
      {UaPermissionType_Browse | UaPermissionType_Read | UaPermissionType_ReadHistory,
       OpcUa_AccessLevels_CurrentRead | OpcUa_AccessLevels_HistoryRead},
      {UaPermissionType_Browse | UaPermissionType_Read | UaPermissionType_InsertHistory |
           UaPermissionType_ModifyHistory,
       OpcUa_AccessLevels_CurrentRead | OpcUa_AccessLevels_HistoryWrite},
  };
  for (const LevelCase& k : levels) {
    // Replaces the defaults instead of adding to them: the third case expects no HistoryRead
    // although the second one granted it.
    setRoleDefaults(f.plant, sm, {{OpcUa_WellKnownRole_Observer, k.observerRights}});
    // A value no case expects, so a read or conversion that fails shows up as a mismatch.
    OpcUa_Byte userLevel = 0xFF;
    read(c, f.id("Plant.Speed"), OpcUa_Attributes_UserAccessLevel).variant().toByte(userLevel);
    // Widened to int so that a failure prints numbers and not characters.
    EXPECT_EQ(int{userLevel}, int{k.userLevel}) << "rights 0x" << std::hex << k.observerRights;
  }
  // The namespace-0 nodes keep their own rules.
  EXPECT_EQ(read(c, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
  // RolePermissions are readable with ReadRolePermissions only.
  EXPECT_EQ(read(c, f.id("Plant.Speed"), OpcUa_Attributes_RolePermissions).statusCode(), OpcUa_BadUserAccessDenied);
  EXPECT_EQ(read(c, f.id("Plant.Speed"), OpcUa_Attributes_UserRolePermissions).statusCode(), OpcUa_Good);
}

// The statuses of the data changes of one Publish response.
std::vector<OpcUa_StatusCode> publishedStatuses(TestClient& c) {
  Call<OpcUa_PublishRequest, OpcUa_PublishResponse> p(&OpcUa_PublishRequest_EncodeableType,
                                                      &OpcUa_PublishResponse_EncodeableType);
  std::vector<OpcUa_StatusCode> out;
  // A failed call becomes a status no caller expects, which keeps it apart from the empty list of
  // a keep-alive.
  if (OpcUa_IsBad(p.run(c))) return {OpcUa_BadCommunicationError};
  const OpcUa_NotificationMessage& m = p.resp.NotificationMessage;
  for (OpcUa_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
    UaExtensionObject x(m.NotificationData[i]);
    // Notification data of another type yields null here and is passed over.
    if (auto* dc =
            static_cast<const OpcUa_DataChangeNotification*>(x.object(&OpcUa_DataChangeNotification_EncodeableType)))
      for (OpcUa_Int32 k = 0; k < dc->NoOfMonitoredItems; ++k) out.push_back(dc->MonitoredItems[k].Value.StatusCode);
  }
  return out;
}

// When the session's user changes, its monitored items are judged by the
// new user's rights: a value the new user may not read is reported as
// BadUserAccessDenied and no longer sent, until a user who may read it
// activates the session again.
TEST(AccessInfo, MonitoredItemsFollowAUserChangeOfTheirSession) {
  // Issued tokens log on as operators, anonymous sessions as observers.
  Fixture f(logonIssuedAsOperator);
  TestClient& c = *f.client;
  ServerManager* sm = f.app->getServerManager();
  // Observers browse; operators also read.
  setRoleDefaults(
      f.plant, sm,
      {{OpcUa_WellKnownRole_Observer, UaPermissionType_Browse}, {OpcUa_WellKnownRole_Operator, UaPermissionType_All}});
  // Before any token is used the session is anonymous. Observers may browse Speed but not read it,
  // so the node is admitted to exist and the value is denied.
  ASSERT_EQ(read(c, f.id("Plant.Speed")).statusCode(), OpcUa_BadUserAccessDenied);
  ASSERT_EQ(activateAs(c, "operator"), OpcUa_Good);

  const OpcUa_UInt32 subscription = createSubscription(c, 50, 1000, 4);
  ASSERT_NE(subscription, 0u);
  ASSERT_EQ(monitorValue(c, subscription, f.id("Plant.Speed"), 10).status, OpcUa_Good);
  // The first sample after creation is consumed here, so that the Publish calls below see only
  // what the user changes and new values cause.
  EXPECT_EQ(publishedStatuses(c), std::vector<OpcUa_StatusCode>{OpcUa_Good});

  auto* speed = dynamic_cast<UaVariableCache*>(f.plant->findNode(f.id("Plant.Speed")));
  ASSERT_NE(speed, nullptr);
  // Sets the value from within the server, with no session involved, so it works whoever is logged
  // on. The values 2.5 and 3.5 differ from the one before, which a data change needs.
  auto change = [&](double v) {
    UaVariant value;
    value.setDouble(v);
    speed->setValue(nullptr, UaDataValue(value, OpcUa_Good, UaDateTime::now(), UaDateTime::now()), OpcUa_False);
  };
  // The observer is told the value is denied, then gets nothing of it.
  ASSERT_EQ(activateAs(c, nullptr), OpcUa_Good);
  EXPECT_EQ(publishedStatuses(c), std::vector<OpcUa_StatusCode>{OpcUa_BadUserAccessDenied});
  change(2.5);
  EXPECT_EQ(publishedStatuses(c), std::vector<OpcUa_StatusCode>{}) << "a keep-alive, no value";
  // An operator again: new values come.
  ASSERT_EQ(activateAs(c, "operator"), OpcUa_Good);
  change(3.5);
  EXPECT_EQ(publishedStatuses(c), std::vector<OpcUa_StatusCode>{OpcUa_Good});
}

// Browse results held in a continuation point for one user are not given to
// the next user of the session: BrowseNext after a user change refuses them.
TEST(AccessInfo, BrowseContinuationPointsEndWithAUserChange) {
  Fixture f(logonIssuedAsOperator);
  TestClient& c = *f.client;
  ServerManager* sm = f.app->getServerManager();
  // Only operators see the plant's nodes.
  setRoleDefaults(f.plant, sm, {{OpcUa_WellKnownRole_Operator, UaPermissionType_All}});
  struct Step {
    const char* user;  // issued token text, or anonymous
    OpcUa_StatusCode next;
  };
  // The second user also logs on with an issued token and so has the same operator rights as the
  // first. Its refusal shows that the point is tied to the user and not to the rights.
  const Step steps[] = {{"operator", OpcUa_Good},
                        {"operator2", OpcUa_BadContinuationPointInvalid},
                        {nullptr, OpcUa_BadContinuationPointInvalid}};
  for (const Step& k : steps) {
    SCOPED_TRACE(k.user ? k.user : "anonymous");
    // All steps begin as the same user, since the step before may have left the session with
    // another one.
    ASSERT_EQ(activateAs(c, "operator"), OpcUa_Good);
    Call<OpcUa_BrowseRequest, OpcUa_BrowseResponse> b(&OpcUa_BrowseRequest_EncodeableType,
                                                      &OpcUa_BrowseResponse_EncodeableType);
    // Plant has five variables, so one reference per answer is certain to leave a continuation
    // point, which the check on its length requires.
    b.req.RequestedMaxReferencesPerNode = 1;
    b.req.NoOfNodesToBrowse = 1;
    b.req.NodesToBrowse = allocArray<OpcUa_BrowseDescription>(&OpcUa_BrowseDescription_EncodeableType, 1);
    f.id("Plant").copyTo(&b.req.NodesToBrowse[0].NodeId);
    b.req.NodesToBrowse[0].BrowseDirection = OpcUa_BrowseDirection_Forward;
    b.req.NodesToBrowse[0].IncludeSubtypes = OpcUa_True;
    b.req.NodesToBrowse[0].ResultMask = OpcUa_BrowseResultMask_All;
    ASSERT_EQ(b.run(c), OpcUa_Good);
    ASSERT_EQ(b.resp.NoOfResults, 1);
    ASSERT_GT(b.resp.Results[0].ContinuationPoint.Length, 0);
    // The step for "operator" skips the second activation and continues as the same user. A null
    // user is turned into an empty string first, because strcmp() must not be given null.
    if (std::strcmp(k.user ? k.user : "", "operator") != 0) {
      ASSERT_EQ(activateAs(c, k.user), OpcUa_Good);
    }
    Call<OpcUa_BrowseNextRequest, OpcUa_BrowseNextResponse> n(&OpcUa_BrowseNextRequest_EncodeableType,
                                                              &OpcUa_BrowseNextResponse_EncodeableType);
    n.req.NoOfContinuationPoints = 1;
    n.req.ContinuationPoints = static_cast<OpcUa_ByteString*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ByteString, 1));
    OpcUa_ByteString_CopyTo(&b.resp.Results[0].ContinuationPoint, &n.req.ContinuationPoints[0]);
    // The call succeeds in all steps; a refused point is reported in its own result.
    ASSERT_EQ(n.run(c), OpcUa_Good);
    ASSERT_EQ(n.resp.NoOfResults, 1);
    EXPECT_EQ(n.resp.Results[0].StatusCode, k.next);
    if (k.next == OpcUa_Good) {
      EXPECT_GT(n.resp.Results[0].NoOfReferences, 0);
    }
  }
}

// Counts its start-ups and shut-downs; optionally adds a further module from
// its own start-up, as type namespaces do while devices load.
class CountingModule : public UaServerApplicationModule {
 public:
  CountingModule(OpcServer* app, int* starts, int* stops, CountingModule* child = nullptr)
      : m_app(app), m_starts(starts), m_stops(stops), m_child(child) {}
  UaStatus startUp(ServerManager*) override {
    ++*m_starts;
    if (m_child) {
      // Adds many modules while the server is still starting the ones it has, so its module list
      // has to grow in the middle of that work. These have no child and add nothing further.
      for (int i = 0; i < 64; ++i) m_app->addModule(new CountingModule(m_app, m_starts, m_stops));
      m_app->addModule(m_child);
      // The child has been handed over, so the pointer is dropped and another start-up would not
      // add it again.
      m_child = nullptr;
    }
    return OpcUa_Good;
  }
  UaStatus shutDown() override {
    ++*m_stops;
    return OpcUa_Good;
  }

 private:
  OpcServer* m_app;
  int* m_starts;
  int* m_stops;
  CountingModule* m_child;
};

TEST(NodeManagers, ModulesAddedDuringStartUpStartAndStopOnce) {
  TempDir dir;
  auto app = startServer(dir.path);
  int starts = 0, stops = 0;
  auto* child = new CountingModule(app.get(), &starts, &stops);
  ASSERT_TRUE(app->addModule(new CountingModule(app.get(), &starts, &stops, child)).isGood());
  ASSERT_TRUE(app->start().isGood());
  // One module added by the test, 64 from its start-up and the child make 66. A higher number
  // would mean that one was started twice, a lower one that a late module was left out.
  EXPECT_EQ(starts, 66);
  ASSERT_TRUE(app->stop(0, UaLocalizedText()).isGood());
  EXPECT_EQ(stops, 66);
}

// A folder with many children keeps each reference once and in order, also
// once removals and additions mix.
TEST(ReferenceLists, LargeFolderKeepsReferencesUniqueAndOrdered) {
  // Stands alone without a node manager, so the test holds the only reference and releases it at
  // the end.
  auto* folder = new UaFolder("Big", UaNodeId(UaString("Big"), 1), UaString("en"));
  const UaNodeId organizes(OpcUaId_Organizes, 0), hasComponent(OpcUaId_HasComponent, 0);
  for (OpcUa_UInt32 i = 0; i < 500; ++i) EXPECT_TRUE(folder->addReferenceEntry(organizes, UaNodeId(i, 1), true));
  // All 500 are offered again and refused. A refusal must leave the list as it is, which the count
  // of 502 below confirms.
  for (OpcUa_UInt32 i = 0; i < 500; ++i) EXPECT_FALSE(folder->addReferenceEntry(organizes, UaNodeId(i, 1), true)) << i;
  // The same target in the other direction or with another type is another reference.
  EXPECT_TRUE(folder->addReferenceEntry(organizes, UaNodeId(7, 1), false));
  EXPECT_TRUE(folder->addReferenceEntry(hasComponent, UaNodeId(7, 1), true));
  EXPECT_TRUE(folder->hasReference(organizes, UaNodeId(499, 1), true));
  EXPECT_FALSE(folder->hasReference(organizes, UaNodeId(500, 1), true));
  // The last reference added of a type and direction, the others not mixed in.
  EXPECT_EQ(folder->lastTargetOf(organizes, true), UaNodeId(499, 1));
  EXPECT_EQ(folder->lastTargetOf(organizes, false), UaNodeId(7, 1));
  EXPECT_EQ(folder->lastTargetOf(hasComponent, true), UaNodeId(7, 1));
  // No HasComponent reference was added in the inverse direction; nothing found is reported as a
  // null id.
  EXPECT_TRUE(folder->lastTargetOf(hasComponent, false).isNull());

  EXPECT_TRUE(folder->removeReferenceEntry(organizes, UaNodeId(250, 1), true));
  EXPECT_FALSE(folder->removeReferenceEntry(organizes, UaNodeId(250, 1), true));
  EXPECT_FALSE(folder->hasReference(organizes, UaNodeId(250, 1), true));
  // Adding a removed reference again must succeed, and puts it at the end and not back in its old
  // place.
  EXPECT_TRUE(folder->addReferenceEntry(organizes, UaNodeId(250, 1), true));
  EXPECT_FALSE(folder->addReferenceEntry(organizes, UaNodeId(250, 1), true));

  std::vector<UaReference> refs = folder->references();
  // 500 organized children, one inverse reference and one HasComponent make 502; removing and
  // adding 250 again leaves the number unchanged.
  ASSERT_EQ(refs.size(), 502u);
  for (OpcUa_UInt32 i = 0; i < 250; ++i) EXPECT_EQ(refs[i].targetNodeId(), UaNodeId(i, 1));
  // The gap left by 250 has closed: 251 moved up to position 250, and the newly added 250 is the
  // last entry.
  EXPECT_EQ(refs[250].targetNodeId(), UaNodeId(251, 1));
  EXPECT_EQ(refs.back().targetNodeId(), UaNodeId(250, 1));
  EXPECT_EQ(folder->lastTargetOf(organizes, true), UaNodeId(250, 1));
  EXPECT_TRUE(folder->removeReferenceEntry(hasComponent, UaNodeId(7, 1), true));
  EXPECT_TRUE(folder->lastTargetOf(hasComponent, true).isNull());

  folder->clearReferences();
  EXPECT_TRUE(folder->references().empty());
  // This target was in the list before clearing, so a lookup index that had not been emptied along
  // with the list would refuse it as a duplicate.
  EXPECT_TRUE(folder->addReferenceEntry(organizes, UaNodeId(1, 1), true));
  folder->releaseReference();
}

// A large folder whose children come and go (each removal leaves a marker in
// the index that later additions and clean-ups must get past) answers right.
TEST(ReferenceLists, LargeFolderStaysRightWhileChildrenComeAndGo) {
  auto* folder = new UaFolder("Churn", UaNodeId(UaString("Churn"), 1), UaString("en"));
  const UaNodeId organizes(OpcUaId_Organizes, 0);
  for (OpcUa_UInt32 k = 0; k < 100; ++k) ASSERT_TRUE(folder->addReferenceEntry(organizes, UaNodeId(k, 1), true));
  // Each round replaces all 100 children by new ones: round 1 removes 0 to 99 and adds 100 to 199.
  // After 60 rounds 6000 references were removed though the list never held more than 100.
  for (OpcUa_UInt32 round = 1; round <= 60; ++round) {
    for (OpcUa_UInt32 k = 0; k < 100; ++k) {
      ASSERT_TRUE(folder->removeReferenceEntry(organizes, UaNodeId((round - 1) * 100 + k, 1), true)) << round;
      ASSERT_TRUE(folder->addReferenceEntry(organizes, UaNodeId(round * 100 + k, 1), true)) << round;
    }
    ASSERT_EQ(folder->references().size(), 100u);
    // In round 2 this asks for 150, which has just been removed, and the next line for 250, which
    // has just been added.
    EXPECT_FALSE(folder->hasReference(organizes, UaNodeId((round - 1) * 100 + 50, 1), true));
    EXPECT_TRUE(folder->hasReference(organizes, UaNodeId(round * 100 + 50, 1), true));
    EXPECT_FALSE(folder->addReferenceEntry(organizes, UaNodeId(round * 100 + 99, 1), true));
  }
  folder->releaseReference();
}

// A handle for a node's own string id shares the node's identifier: it stays
// right while the handle keeps the node (after the node left its node
// manager), and giving the handle another node or releasing it leaves the
// node's identifier alone (the sanitizer build sees a wrong free).
TEST(VariableHandles, HandleSharingItsNodesIdKeepsItWhileItLives) {
  Fixture f;
  const UaNodeId speed = f.id("Plant.Speed");
  // Two handles for one node, so that one can give up the node while the other still depends on
  // it. Each comes with a reference that the test releases.
  auto* a = dynamic_cast<VariableHandleUaNode*>(
      f.plant->getVariableHandle(nullptr, VariableHandle::ServiceRead, speed.toOpcUaNodeId(), OpcUa_Attributes_Value));
  auto* b = dynamic_cast<VariableHandleUaNode*>(
      f.plant->getVariableHandle(nullptr, VariableHandle::ServiceRead, speed.toOpcUaNodeId(), OpcUa_Attributes_Value));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->m_nodeId, speed);
  UaNode* plant = f.plant->findNode(f.id("Plant"));
  // Takes the node away from its manager while both handles exist. From here on the handles alone
  // keep it alive.
  ASSERT_TRUE(f.plant->deleteUaNode(plant, OpcUa_True, OpcUa_True, OpcUa_True).isGood());
  EXPECT_EQ(a->m_nodeId, speed);
  UaNodeId copy = a->m_nodeId;
  a->setUaNode(nullptr);  // another node (none): the shared id is given up, not freed
  EXPECT_TRUE(a->m_nodeId.isNull());
  EXPECT_EQ(b->m_nodeId, speed);
  a->releaseReference();
  b->releaseReference();  // the node's last reference: the node and its id go now
  // The copy was made while the node lived and is compared after it has gone, so it must have an
  // identifier of its own.
  EXPECT_EQ(copy, speed);
}

// A thread keeps the handles of a call (released inside a ReleaseScope) for
// its next call; handles released elsewhere (a monitored item's, when its
// subscription goes) go back to the heap, so they hold no freed memory.
TEST(VariableHandles, OnlyHandlesOfACallStayWithTheThread) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "counts the C library heap's bytes in use";
#else
  // Many handles, so that their memory clearly outweighs whatever else the process allocates in
  // the meantime.
  constexpr std::size_t kHandles = 4000;
  // Returns how many more bytes are in use after making and releasing all handles than before.
  // With inScope the release happens inside a ReleaseScope, otherwise without one.
  auto heldAfterRelease = [&](bool inScope) {
    std::ptrdiff_t held = 0;
    std::thread([&] {  // a thread of its own: its free list starts empty
      std::vector<VariableHandleUaNode*> handles;
      const std::ptrdiff_t before = static_cast<std::ptrdiff_t>(mallinfo2().uordblks);
      for (std::size_t i = 0; i < kHandles; ++i) handles.push_back(new VariableHandleUaNode);
      {
        std::optional<VariableHandleUaNode::ReleaseScope> scope;
        // The optional lets one release loop serve both variants. The scope ends with the block,
        // before the memory is measured.
        if (inScope) scope.emplace();
        for (VariableHandleUaNode* h : handles) h->releaseReference();
      }
      // Swapping with an empty vector frees the pointer array too, which clear() would keep and
      // which would then count as held.
      std::vector<VariableHandleUaNode*>().swap(handles);
      // Measured inside the thread, because what a thread keeps for itself need not outlast it.
      // The difference is signed, since it can fall below zero.
      held = static_cast<std::ptrdiff_t>(mallinfo2().uordblks) - before;
    })
        .join();
    return held;
  };
  const std::ptrdiff_t handleBytes = static_cast<std::ptrdiff_t>(kHandles * sizeof(VariableHandleUaNode));
  // The bounds are a quarter and a half of the handles' own size and not exact values, as the heap
  // adds bytes of its own and other threads allocate too.
  EXPECT_LT(heldAfterRelease(false), handleBytes / 4);
  EXPECT_GT(heldAfterRelease(true), handleBytes / 2);
#endif
}

}  // namespace nodemanager_test
}  // namespace
