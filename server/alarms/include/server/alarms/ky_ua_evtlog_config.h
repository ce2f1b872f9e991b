// The event-logger configuration "QvUaEventLogConfig.xml": the event loggers
// whose messages and alarms the server publishes, one device entry each.
//
//   <QvUaEventLogConfig>
//     <EventLoggerDevice VrlAddr="172.16.17.18.1.1" Name="Line1"/>
//   </QvUaEventLogConfig>
//
// "VrlAddr" is the net id of the logger's system (empty or unparsable: the
// local runtime); "Name" names the device object and the node manager's
// namespace. A missing or malformed file gives no entries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "opcua/base/uastring.h"

class CKyUaEvtLogDeviceConfig {
 public:
  CKyUaEvtLogDeviceConfig(const UaString& vrlAddress, const UaString& name)
      : m_sVrlAddress(vrlAddress), m_sName(name) {}

  const UaString& GetVrlAddress() const { return m_sVrlAddress; }
  const UaString& GetName() const { return m_sName; }

 private:
  UaString m_sVrlAddress;
  UaString m_sName;
};

class CKyUaEvtLogConfig {
 public:
  // Empties the list and reads the file; always 0.
  int LoadConfig(const UaString& path);
  // The entry at the index, or null. Valid until the next LoadConfig or
  // ClearConfig.
  CKyUaEvtLogDeviceConfig* GetDeviceConfig(unsigned index);
  unsigned GetDeviceCount() const { return static_cast<unsigned>(m_devices.size()); }
  void ClearConfig();

 private:
  std::vector<std::unique_ptr<CKyUaEvtLogDeviceConfig>> m_devices;
};
