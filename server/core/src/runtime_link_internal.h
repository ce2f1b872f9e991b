// A small synchronous KPW connection to the local runtime through the KPW
// library, used by the server-wide nodes: the local VRL address, the route
// enumeration and the runtime's device version.
#pragma once

#include <cstdint>

#include "QvKpwDll.h"

class KyUaRuntimeLink {
 public:
  KyUaRuntimeLink();
  KyUaRuntimeLink(const KyUaRuntimeLink&) = delete;
  KyUaRuntimeLink& operator=(const KyUaRuntimeLink&) = delete;
  ~KyUaRuntimeLink();

  // The local VRL address the library reports for a port of its own; all
  // zero when no port can be had.
  static VrlAddr LocalVrlAddr();

  // Connects a port to the target (a loopback net id is the local system, or
  // the configured loopback override). 0 or the library's result.
  int32_t Connect(const VrlNetId& netId, uint16_t port);
  bool IsConnected() const { return m_sync != nullptr; }
  void Disconnect();

  // E_FAIL (0x80004005) when not connected; otherwise the library's result.
  int32_t ReadEx(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* buffer, uint32_t* bytesRead);
  // The target's device version; the zero record when the read fails.
  int32_t ReadDeviceVersion(KpwVersion* version);

 private:
  IQvKpwSync* m_sync = nullptr;
  QvAtlCom::IUnknown* m_client = nullptr;
};
