/*
 * Checks that the static server pointer follows the life of a server object, that namespace
 * lookups work by index and by name, and that PLC type names map to PLCopen data type ids. Each
 * test holds a RunningServer for the scope in which a server has to exist; the pointer and the
 * namespace lookups are also tried before that scope begins. The PLCopen mode is a static that
 * outlives a test, so the test that changes it sets it back to 0 at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/base/ky_ua_plc_open.h"
#include "server/core/ky_ua_server.h"
#include "server/base/namespace_lookup.h"
#include "running_server_fixture.h"

namespace {
namespace server_object_test {

using coretest::RunningServer;

TEST(CKyUaServer, OneInstanceAndItsServerManager) {
  EXPECT_EQ(CKyUaServer::s_pInstance, nullptr);
  {
    RunningServer running;
    EXPECT_EQ(CKyUaServer::s_pInstance, running.server);
    // Without its own field the server manager is the application's.
    ServerManager* fromApplication = running.server->GetApplication()->getServerManager();
    ASSERT_NE(fromApplication, nullptr);
    EXPECT_EQ(running.server->GetServerManager(), fromApplication);
    running.server->SetServerManager(fromApplication);
    EXPECT_EQ(running.server->GetServerManager(), fromApplication);
  }
  EXPECT_EQ(CKyUaServer::s_pInstance, nullptr);
}

TEST(NamespaceLookup, IndexAndNameInTheRunningServer) {
  EXPECT_EQ(FindNamspaceIndexByName(UaString("http://opcfoundation.org/UA/")), -1);  // no server yet
  EXPECT_TRUE(FindNamespaceNameByIndex(0).isEmpty());
  RunningServer running;
  EXPECT_EQ(FindNamspaceIndexByName(UaString("http://opcfoundation.org/UA/")), 0);
  EXPECT_EQ(FindNamspaceIndexByName(nullptr, UaString("urn:CoreTestServer")), 1);
  EXPECT_EQ(FindNamspaceIndexByName(UaString("urn:not:there")), -1);
  EXPECT_EQ(FindNamespaceNameByIndex(1), UaString("urn:CoreTestServer"));
  UaStringArray table = running.server->GetServerManager()->getNamespaceTable();
  // The table length is the first index past the end, so with -1 both borders of the valid range
  // are covered.
  EXPECT_TRUE(FindNamespaceNameByIndex(static_cast<int32_t>(table.length())).isEmpty());
  EXPECT_TRUE(FindNamespaceNameByIndex(-1).isEmpty());
}

TEST(CKyUaPlcOpen, TypeNamesToPlcOpenDataTypes) {
  RunningServer running;
  CKyUaPlcOpen::m_plcOpenMode = 0;
  EXPECT_EQ(CKyUaPlcOpen::GetTypeNamespaceIdx(), 0);
  EXPECT_TRUE(CKyUaPlcOpen::KpwTypeToPlcoType("TIME").isNull());

  // Mode 2 before the PLCopen namespace exists: ids in namespace 0.
  CKyUaPlcOpen::m_plcOpenMode = 2;
  EXPECT_EQ(CKyUaPlcOpen::KpwTypeToPlcoType("TIME"), UaNodeId(3005, 0));
  OpcUa_UInt16 index = running.server->GetServerManager()->registerNamespace(UaString(kPlcOpenNamespaceUri));
  EXPECT_EQ(CKyUaPlcOpen::GetTypeNamespaceIdx(), index);

  // The names pin the matching rules: the length in STRING(80) is ignored, and an array counts as
  // its element type, so ARRAY [1..3] OF TIME gives 3005 while an array without OF gives nothing.
  const struct {
    const char* name;
    OpcUa_UInt32 id;
  } cases[] = {
      {"DATE_AND_TIME", 3010}, {"DT", 3010},   {"DATE", 3007},       {"TIME_OF_DAY", 3008},
      {"LTIME", 3006},         {"TIME", 3005}, {"STRING(80)", 3013}, {"ARRAY [1..3] OF TIME", 3005},
      {"WSTRING", 0},          {"INT", 0},     {"ARRAY [1..3]", 0},  {"TOD", 0},
  };
  for (const auto& c : cases) {
    // Id 0 marks a name without a mapping, for which the null node id is expected.
    UaNodeId expected = c.id ? UaNodeId(c.id, index) : UaNodeId();
    EXPECT_EQ(CKyUaPlcOpen::KpwTypeToPlcoType(c.name), expected) << c.name;
  }
  EXPECT_TRUE(CKyUaPlcOpen::KpwTypeToPlcoType(nullptr).isNull());

  // Mode 1: the built-in PLCopen types give the namespace, but no type mapping.
  CKyUaPlcOpen::m_plcOpenMode = 1;
  EXPECT_EQ(CKyUaPlcOpen::GetTypeNamespaceIdx(), index);
  EXPECT_TRUE(CKyUaPlcOpen::KpwTypeToPlcoType("TIME").isNull());
  CKyUaPlcOpen::m_plcOpenMode = 0;
}

}  // namespace server_object_test
}  // namespace
