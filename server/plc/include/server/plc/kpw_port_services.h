// Services of the server's KPW port on index group 0x1000: PLC code restarts
// or stops the OPC UA server, sets its ServiceLevel with or without the
// service-level watchdog and reads eight diagnostic counters. Each runs on
// the thread pool and answers the requester once.
//
// | offset    | service                              | request data    | answer data |
// | 0x100     | CKpwServiceRestart                   | ignored         | none        |
// | 0x101     | CKpwServiceShutdown                  | ignored         | none        |
// | 0x300     | CKpwServiceGetServerInfo             | ignored         | 36 bytes    |
// | 0x1005000 | CKpwServiceSetServiceLevel           | exactly 1 byte  | none        |
// | 0x1005001 | CKpwServiceSetServiceLevelNoWatchdog | exactly 1 byte  | none        |
#pragma once

#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "server/plc/kpw_server_port.h"

namespace KpwServerPlcServices {

// The server rebuilds itself; answered once requested.
class CKpwServiceRestart : public CKpwReadWriteCommand {
 public:
  void Execute() override;
};

// Stops the server and answers once its worker has ended.
class CKpwServiceShutdown : public CKpwReadWriteCommand {
 public:
  void Execute() override;
};

// Nine little-endian UInt32: 0, then CumulatedSessionCount, CurrentSessionCount,
// RejectedSessionCount, SecurityRejectedSessionCount, SessionTimeoutCount,
// CurrentSubscriptionCount, RejectedRequestsCount, SecurityRejectedRequestsCount.
class CKpwServiceGetServerInfo : public CKpwReadWriteCommand {
 public:
  static constexpr uint32_t kAnswerSize = 36;
  void Execute() override;
  // Good and the value when the node's value reads Good and converts to UInt32;
  // Bad (value unchanged) otherwise.
  UaStatus ReadServerUInt32(const UaNodeId& nodeId, unsigned int& value);
};

class CKpwServiceSetServiceLevel : public CKpwReadWriteCommand {
 public:
  void Execute() override;
};

class CKpwServiceSetServiceLevelNoWatchdog : public CKpwReadWriteCommand {
 public:
  void Execute() override;
};

}  // namespace KpwServerPlcServices
