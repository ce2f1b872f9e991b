// What the server's modules may ask of the running server object: its
// application and server manager, restart and stop, the service level and
// server state, the senders admitted on the KPW port and reads of single node
// values. The server object (`CKyUaServer` of server/core) implements it, so
// that the modules below the core reach it without depending on the core.
#pragma once

#include <cstdint>

#include "QvKpwDll.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "server/platform/ref_counter.h"

class CKyUaServerAccess : public _tagTRefCounter {
 public:
  // The running server object; null while none exists. It is set and cleared
  // with `CKyUaServer::s_pInstance`.
  static CKyUaServerAccess* Running() { return s_pRunning; }

  virtual int32_t stop(int32_t seconds, const UaLocalizedText& reason, uint32_t timeoutMs) = 0;
  virtual void restart() = 0;
  virtual bool SetServiceLevel(uint8_t level) = 0;
  virtual bool SetServiceLevelNoWatchdog(uint8_t level) = 0;
  virtual OpcUa_ServerState GetServerState() = 0;
  virtual UaStatus UaReadNodeValue(const UaNodeId& nodeId, UaDataValue& value) = 0;
  virtual bool IsKpwPortSender(const VrlAddr& requester) = 0;
  // True once the senders the KPW port admits are known (the configuration
  // is loaded); waits up to timeoutMs for that.
  virtual bool WaitKpwPortSenders(uint32_t /*timeoutMs*/) { return true; }
  // A device namespace tells whether its device answers (its device check);
  // while one does not, the ServiceLevel says the server lacks data. A
  // device that goes away reports itself reachable.
  virtual void SetDeviceReachable(const void* /*device*/, bool /*reachable*/) {}
  virtual OpcServer* GetApplication() = 0;
  virtual ServerManager* GetServerManager() = 0;

 protected:
  static CKyUaServerAccess* s_pRunning;
};

// The running server's server manager; null without a server or before a
// pass has one.
inline ServerManager* RunningServerManager() {
  CKyUaServerAccess* server = CKyUaServerAccess::Running();
  return server ? server->GetServerManager() : nullptr;
}
