/*
 * Reads the event logger devices from an XML file into objects owned by a list, which callers then
 * walk by index.
 */
#include "server/alarms/ky_ua_evtlog_config.h"

#include <pugixml.hpp>

// The list is emptied first, so an unreadable file leaves no devices.
int CKyUaEvtLogConfig::LoadConfig(const UaString& path) {
  ClearConfig();
  pugi::xml_document doc;
  if (!doc.load_file(path.toUtf8())) return 0;
  pugi::xml_node root = doc.child("QvUaEventLogConfig");
  for (pugi::xml_node device : root.children("EventLoggerDevice")) {
    m_devices.push_back(std::make_unique<CKyUaEvtLogDeviceConfig>(UaString(device.attribute("VrlAddr").value()),
                                                                  UaString(device.attribute("Name").value())));
  }
  return 0;
}

// The pointer is valid until the next LoadConfig or ClearConfig.
CKyUaEvtLogDeviceConfig* CKyUaEvtLogConfig::GetDeviceConfig(unsigned index) {
  return index < m_devices.size() ? m_devices[index].get() : nullptr;
}

void CKyUaEvtLogConfig::ClearConfig() { m_devices.clear(); }
