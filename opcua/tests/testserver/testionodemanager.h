// The test server's IO namespace: variables served by an IO manager that
// answers the way a device would, from a pool thread after a delay, with a
// failure, or never. Folder "IO" below Objects:
//   Counter  Int32, counts up every 100 ms (read-only)
//   Analog   Double, AnalogItemType with EURange 0..200, writable
//   Fast     Int32, answered before the begin call returns
//   Slow     Int32, answered from a pool thread after DelayMs
//   Failing  Int32, answered from a pool thread with BadDeviceFailure
//   Never    Int32, never answered (reads and monitoring time out)
//   DelayMs  UInt32, writable, the delay of pool answers (default 50)
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/servermanager.h"

class TestIOManager;

class TestIoNodeManager : public NodeManagerBase {
 public:
  static constexpr const char* kNamespaceUri = "urn:QvOpcUaTestServer:IO";
  TestIoNodeManager();
  ~TestIoNodeManager() override;
  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  // The Value of the IO variables is the test IO manager's; everything else
  // is served from the nodes.
  IOManager* getIOManager(UaNode* node, OpcUa_Int32 attributeId) const override;

 private:
  std::unique_ptr<TestIOManager> m_io;
};
