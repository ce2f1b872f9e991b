#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "opcua/base/uaextensionobject.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/uabasenodes.h"
#include "opcua/stack/opcua_identifiers.h"
#include "running_server_fixture.h"
#include "server/base/json_ua_values.h"
#include "server/base/ua_node_helpers.h"

namespace {
namespace ua_node_helpers_test {

using coretest::RunningServer;

UaNodeId Ns0(OpcUa_UInt32 id) { return UaNodeId(id, 0); }

TEST(TypeTree, StructureNumberAndSubtypeQuestions) {
  // Without a server only the fixed answers remain.
  EXPECT_TRUE(isStructureType(Ns0(OpcUaId_BaseDataType)));
  EXPECT_FALSE(isStructureType(Ns0(OpcUaId_Range)));
  EXPECT_FALSE(isSubTypeOf(nullptr, Ns0(OpcUaId_ServerType), Ns0(OpcUaId_BaseObjectType)));
  EXPECT_TRUE(isSubTypeOf(nullptr, Ns0(OpcUaId_ServerType), Ns0(OpcUaId_ServerType)));

  RunningServer running;
  struct Case {
    OpcUa_UInt32 id;
    bool structure;
    bool number;
  };
  for (const Case& c :
       {Case{OpcUaId_Structure, true, false}, Case{OpcUaId_BaseDataType, true, false},
        Case{OpcUaId_String, false, false}, Case{OpcUaId_Boolean, false, false}, Case{OpcUaId_Double, false, true},
        Case{OpcUaId_Number, false, true}, Case{OpcUaId_UInteger, false, true}, Case{OpcUaId_Duration, false, true},
        Case{OpcUaId_Range, true, false}, Case{OpcUaId_EUInformation, true, false}}) {
    EXPECT_EQ(isStructureType(Ns0(c.id)), c.structure) << c.id;
    EXPECT_EQ(isNumberType(Ns0(c.id)), c.number) << c.id;
  }
  EXPECT_FALSE(isStructureType(UaNodeId(UaString("unknown"), 1)));

  ServerManager* serverManager = running.server->GetServerManager();
  // A type below its super type, an instance by its type definition.
  EXPECT_TRUE(isSubTypeOf(serverManager, Ns0(OpcUaId_ServerType), Ns0(OpcUaId_BaseObjectType)));
  EXPECT_TRUE(isSubTypeOf(nullptr, Ns0(OpcUaId_Server), Ns0(OpcUaId_ServerType)));
  EXPECT_TRUE(isSubTypeOf(nullptr, Ns0(OpcUaId_Server), Ns0(OpcUaId_BaseObjectType)));
  EXPECT_FALSE(isSubTypeOf(nullptr, Ns0(OpcUaId_BaseObjectType), Ns0(OpcUaId_ServerType)));
  EXPECT_FALSE(isSubTypeOf(nullptr, Ns0(OpcUaId_Server), Ns0(OpcUaId_FolderType)));
}

TEST(TypeTree, AccessInformationDownTheHierarchy) {
  RunningServer running;
  NodeManagerBase* nm = running.server->GetServerManager()->getNodeManagerNS1();
  ASSERT_NE(nm, nullptr);
  const OpcUa_UInt16 ns = nm->getNameSpaceIndex();
  auto folder = [&](const char* name) {
    return new UaFolder(UaString(name), UaNodeId(UaString(name), ns), UaString("en"));
  };
  UaFolder* top = folder("Top");
  UaFolder* child = folder("Child");
  UaFolder* grandChild = folder("GrandChild");
  ASSERT_TRUE(nm->addNodeAndReference(Ns0(OpcUaId_ObjectsFolder), top, Ns0(OpcUaId_Organizes)).isGood());
  ASSERT_TRUE(nm->addNodeAndReference(top->nodeId(), child, Ns0(OpcUaId_HasComponent)).isGood());
  ASSERT_TRUE(nm->addNodeAndReference(child->nodeId(), grandChild, Ns0(OpcUaId_Organizes)).isGood());

  auto* info = new NodeAccessInfo;
  top->setAccessInfo(info);
  auto accessOf = [](UaNode* node) {
    NodeAccessInfo* held = node->getAccessInfo();
    if (held) held->releaseReference();
    return held;
  };
  NodeAccessInfo* typeInfoBefore = nullptr;
  UaNode* folderType = nm->getNode(Ns0(OpcUaId_FolderType));
  ASSERT_NE(folderType, nullptr);
  typeInfoBefore = accessOf(folderType);

  RecursiveSetAccessInfo(top, nullptr, 0);
  EXPECT_NE(accessOf(child), info);
  RecursiveSetAccessInfo(top, nullptr, 1);
  EXPECT_EQ(accessOf(child), info);
  EXPECT_NE(accessOf(grandChild), info);
  RecursiveSetAccessInfo(top, nullptr, -1);
  EXPECT_EQ(accessOf(grandChild), info);
  // HasTypeDefinition is not hierarchical: the type keeps its own.
  EXPECT_EQ(accessOf(folderType), typeInfoBefore);
  // Parents are not reached through inverse references.
  UaNode* objects = nm->getNode(Ns0(OpcUaId_ObjectsFolder));
  ASSERT_NE(objects, nullptr);
  EXPECT_NE(accessOf(objects), info);
  objects->releaseReference();
  folderType->releaseReference();
  info->releaseReference();
}

rapidjson::Document Parse(const char* text) {
  rapidjson::Document d;
  d.Parse(text);
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

TEST(JsonValues, PlainAndTypedValues) {
  const OpcUa_BuiltInType none = static_cast<OpcUa_BuiltInType>(0);
  struct Case {
    const char* json;
    OpcUa_BuiltInType type;  // 0: refused
  };
  for (const Case& c : {Case{"1", OpcUaType_Int32},
                        Case{"3000000000", OpcUaType_Int64},
                        Case{"18446744073709551615", OpcUaType_UInt64},
                        Case{"1.5", OpcUaType_Double},
                        Case{"\"x\"", OpcUaType_String},
                        Case{"true", OpcUaType_Boolean},
                        Case{R"({"uaType": 3, "value": 1})", OpcUaType_Byte},
                        Case{R"({"uaType": 10, "value": 2})", OpcUaType_Float},
                        Case{R"({"uaType": 21, "value": "hot"})", OpcUaType_LocalizedText},
                        Case{R"({"uaType": 21, "value": {"locale": "de", "text": "heiss"}})", OpcUaType_LocalizedText},
                        Case{R"({"uaType": 884, "value": {"low": -1, "high": 2.5}})", OpcUaType_ExtensionObject},
                        Case{R"({"uaType": 887, "value": 4408652})", OpcUaType_ExtensionObject},
                        Case{R"({"uaType": 887, "value": {"namespaceUri": "u", "unitId": 1, "displayName": "d",
                             "description": "e"}})",
                             OpcUaType_ExtensionObject},
                        Case{"null", none},
                        Case{"[1]", none},
                        Case{R"({"a": 1})", none},
                        Case{R"({"uaType": -1, "value": 1})", none},
                        Case{R"({"uaType": "3", "value": 1})", none},
                        Case{R"({"uaType": 3, "value": 300})", none},
                        Case{R"({"uaType": 21, "value": 5})", none},
                        Case{R"({"uaType": 884, "value": {"low": 1}})", none},
                        Case{R"({"uaType": 887, "value": "C"})", none},
                        Case{R"({"uaType": 3, "value": null})", none}}) {
    rapidjson::Document d = Parse(c.json);
    UaVariant v;
    UaStatus status = JsonValueToVariantEx(d, "field", v, nullptr, none);
    if (c.type == none) {
      EXPECT_EQ(status.statusCode(), static_cast<OpcUa_StatusCode>(OpcUa_BadInternalError)) << c.json;
    } else {
      ASSERT_TRUE(status.isGood()) << c.json;
      EXPECT_EQ(v.type(), c.type) << c.json;
    }
  }

  UaVariant v;
  rapidjson::Document text = Parse(R"({"uaType": 21, "value": "hot"})");
  ASSERT_TRUE(JsonValueToVariantEx(text, "t", v, nullptr, none).isGood());
  UaLocalizedText lt;
  v.toLocalizedText(lt);
  EXPECT_TRUE(UaString(lt.locale()).isEmpty());

  rapidjson::Document range = Parse(R"({"uaType": 884, "value": {"low": -1, "high": 2.5}})");
  ASSERT_TRUE(JsonValueToVariantEx(range, "r", v, nullptr, none).isGood());
  UaRange r;
  ASSERT_TRUE(r.fromVariant(v));
  EXPECT_EQ(r.getLow(), -1);
  EXPECT_EQ(r.getHigh(), 2.5);
}

TEST(JsonValues, NodeIdsFromText) {
  UaNodeId id;
  // Without a server a namespace URI cannot be resolved; an index can.
  EXPECT_FALSE(GetUaNodeFromJsonString("ns=2;i=10", nullptr, id, nullptr));
  EXPECT_EQ(id, UaNodeId(10, 2));
  for (const char* bad : {"i=10", "ns=2", "ns=2;x", "ns=urn:nowhere;i=1"}) {
    EXPECT_FALSE(GetUaNodeFromJsonString(bad, nullptr, id, nullptr)) << bad;
    EXPECT_TRUE(id.isNull()) << bad;
  }
  EXPECT_FALSE(GetUaNodeFromJsonString(nullptr, nullptr, id, nullptr));

  RunningServer running;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ASSERT_NE(root, nullptr);
  UaNode* node = reinterpret_cast<UaNode*>(1);
  EXPECT_TRUE(GetUaNodeFromJsonString("ns=http://opcfoundation.org/UA/;i=85", root, id, &node));
  EXPECT_EQ(id, Ns0(OpcUaId_ObjectsFolder));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->nodeId(), id);
  node->releaseReference();
  EXPECT_TRUE(GetUaNodeFromJsonString("ns=0;i=2253", root, id, nullptr));
  // Parsed but unknown: the id is kept, no node.
  EXPECT_FALSE(GetUaNodeFromJsonString("ns=urn:CoreTestServer;s=missing", root, id, &node));
  EXPECT_EQ(id, UaNodeId(UaString("missing"), 1));
  EXPECT_EQ(node, nullptr);

  // Typed node ids: resolved or null, Good either way.
  UaVariant v;
  UaNodeId out;
  const OpcUa_BuiltInType none = static_cast<OpcUa_BuiltInType>(0);
  rapidjson::Document known = Parse(R"({"uaType": 17, "value": "ns=urn:CoreTestServer;i=10"})");
  ASSERT_TRUE(JsonValueToVariantEx(known, "n", v, root, none).isGood());
  v.toNodeId(out);
  EXPECT_EQ(out, UaNodeId(10, 1));
  rapidjson::Document unknown = Parse(R"({"uaType": 17, "value": "ns=urn:elsewhere;i=10"})");
  ASSERT_TRUE(JsonValueToVariantEx(unknown, "n", v, root, none).isGood());
  v.toNodeId(out);
  EXPECT_TRUE(out.isNull());
}

}  // namespace ua_node_helpers_test
}  // namespace
