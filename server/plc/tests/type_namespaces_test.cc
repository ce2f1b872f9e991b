/*
 * Checks that a type namespace is created once per name, that its node manager offers a type
 * manager only while started, and that clearing the list makes the next request create a new one.
 * The list and the server's namespace table are shared by the whole process, so the test that
 * clears the list runs in a child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "plc_test_server.h"

namespace {

using namespace plc_test;

// Counts the entries instead of searching for one, so that a namespace registered twice shows up
// as 2.
int CountUri(const UaString& uri) {
  UaStringArray table = PlcTestServer::Get().serverManager()->getNamespaceTable();
  int n = 0;
  for (OpcUa_UInt32 i = 0; i < table.length(); ++i) n += UaString(&table[i]) == uri ? 1 : 0;
  return n;
}

TEST(TypeNamespaces, OneNodeManagerPerExactName) {
  PlcTestServer& server = PlcTestServer::Get();
  CKyUaPlcTypesNodeManager* first =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), server.serverManager());
  CKyUaPlcTypesNodeManager* second =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), server.serverManager());
  EXPECT_EQ(first, second);
  EXPECT_EQ(CountUri(UaString("urn:KyrmontAutomation:Ua:Types:GlobalTypes")), 1);
  ASSERT_NE(first->GetTypeManager(), nullptr);
  EXPECT_EQ(first->GetTypeManager()->getBaseFolder()->browseName().toString(), UaString("GlobalTypes"));
  EXPECT_NE(first->findNode(UaNodeId(UaString("GlobalTypesDictionary"), first->getNameSpaceIndex())), nullptr);
  // Reached by a cast from the node manager of its namespace.
  NodeManager* byIndex =
      server.serverManager()->getNodeManagerRoot()->getNodeManagerByNamespace(first->getNameSpaceIndex());
  // Both sides are brought to IGetTypeManager* before comparing, because the base parts of one
  // object can lie at different addresses.
  EXPECT_EQ(dynamic_cast<IGetTypeManager*>(byIndex), static_cast<IGetTypeManager*>(first));

  CKyUaPlcTypesNodeManager* lower =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("globaltypes"), server.serverManager());
  // Names differing only in case are separate namespaces, each with its own URI.
  EXPECT_NE(lower, first);
  EXPECT_EQ(CountUri(UaString("urn:KyrmontAutomation:Ua:Types:globaltypes")), 1);
}

// This node manager is never handed to a server, so shutting it down has to work without a start
// before it.
TEST(TypeNamespaces, TypeManagerOnlyWhileStarted) {
  CKyUaPlcTypesNodeManager nodeManager(UaString("Detached"));
  EXPECT_EQ(nodeManager.GetTypeManager(), nullptr);
  EXPECT_EQ(nodeManager.beforeShutDown().statusCode(), OpcUa_Good);
  EXPECT_EQ(nodeManager.GetTypeManager(), nullptr);
}

TEST(TypeNamespacesDeathTest, ClearForgetsEveryNamespace) {
  // Run in a process of its own: forgetting the list in the shared test
  // server would leave later tests without their type namespace.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 0 if a different, non-null manager came back. _exit
  // ends it without running static destructors or exit handlers.
  EXPECT_EXIT(
      {
        PlcTestServer& server = PlcTestServer::Get();
        CKyUaPlcTypesNodeManager* before =
            TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), server.serverManager());
        TypeNamespaceList::Clear();
        CKyUaPlcTypesNodeManager* after =
            TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), server.serverManager());
        _exit(before != after && after != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
