// Reading one device element of the data-access configuration
// "QvUaDaConfig.xml" into the device settings.
#include <pugixml.hpp>

#include <cstring>

#include "nm_internal.h"
#include "server/platform/placeholders.h"
#include "server/platform/ua_helpers.h"
#include "server/plc/plc_io_manager.h"

namespace {

// The first element of that name below the device element (null when absent).
pugi::xml_node Child(const pugi::xml_node& device, const char* name) {
  try {
    return device.select_node(name).node();
  } catch (const pugi::xpath_exception&) {
    return pugi::xml_node();
  }
}

// The element's first text or CDATA content ("" when there is none).
std::string Text(const pugi::xml_node& node) { return node ? std::string(node.child_value()) : std::string(); }

bool BeginsWithOne(const pugi::xml_node& node) { return node && Text(node).rfind('1', 0) == 0; }

bool Missing(const pugi::xml_node& node, const std::string& name, const char* what) {
  if (node) return false;
  NM_TRACE_ERROR("%s: %s", name.c_str(), what);
  NM_TRACE_INOUT("<-- CKyNodeMgrFactory::CreateFromXml [ret=OpcUa_BadConfigurationError]");
  return true;
}

}  // namespace

bool CKyUaPlcNmSettingsBase::FromXML(pugi::xml_node* deviceElement) {
  if (!deviceElement || !*deviceElement) return false;
  const pugi::xml_node& device = *deviceElement;

  pugi::xml_node nName = Child(device, "Name");
  name = nName ? Text(nName) : std::string("QvIo");

  pugi::xml_node nPort = Child(device, "KpwPort");
  if (Missing(nPort, name, "Port number not configured")) return false;
  pugi::xml_node nAutoCfg = Child(device, "AutoCfg");
  if (Missing(nAutoCfg, name, "Config mode not configured")) return false;
  pugi::xml_node nSymFile = Child(device, "AutoCfgSymFile");
  if (Missing(nSymFile, name, "XmlSymFile not configured")) return false;

  kpwPort = static_cast<uint16_t>(nPort.text().as_uint());
  pugi::xml_node n = Child(device, "KpwTimeout");
  kpwTimeout = n ? n.text().as_uint() : 5000u;
  n = Child(device, "KpwTimeSuspend");
  kpwTimeSuspend = n ? n.text().as_int() : 0;
  autoCfg = nAutoCfg.text().as_int();

  arraySubItemLegacySupport = BeginsWithOne(Child(device, "ArraySubItemLegacySupport"));
  n = Child(device, "MaxSumReqSize");
  maxSumReqSize = n ? n.text().as_int() : 65536;
  n = Child(device, "MaxGetHandle");
  maxGetHandle = n ? n.text().as_int() : 0;
  if (maxGetHandle == 0) maxGetHandle = 100;
  releaseKpwVarHandles = BeginsWithOne(Child(device, "ReleaseKpwVarHandles"));

  n = Child(device, "KpwNetId");
  kpwNetId = UaString(n ? Text(n).c_str() : "127.0.0.1.1.1");

  n = Child(device, "IoMode");
  ioMode = n ? n.text().as_uint() : 1u;
  if (ioMode < 1 || ioMode > 3) {
    NM_TRACE_ERROR("I%s: Invalid IO mode. (%i)", name.c_str(), static_cast<int>(ioMode));
    NM_TRACE_INOUT("<-- CKyNodeMgrFactory::CreateFromXml [ret=OpcUa_BadInvalidArgument]");
    return false;
  }

  autoCfgSymFile = Text(nSymFile);
  replacePlaceholders(autoCfgSymFile);

  forceCase = 0;
  if ((n = Child(device, "ForceCase"))) {
    std::string text = Text(n);
    if (text == "upper" || stringToInt32(text) == 1)
      forceCase = 1;
    else if (text == "lower" || stringToInt32(text) == 2)
      forceCase = 2;
  }

  pugi::xml_node legacy = Child(device, "LegacyUriFormat");
  if (legacy && legacy.text().as_ullong() != 0) {
    namespaceNameVersion = 0;
  } else if ((n = Child(device, "NamespaceNameVersion"))) {
    namespaceNameVersion = static_cast<int32_t>(n.text().as_uint());
  } else {
    namespaceNameVersion = 1;
  }

  n = Child(device, "ImportPerformanceWarning");
  importPerformanceWarning = n ? n.text().as_uint() : 60u;

  cacheFileMode = 0;
  if ((n = Child(device, "CacheFileMode"))) {
    std::string text = Text(n);
    int32_t number = stringToInt32(text);
    if (text == "dont_update" || number == 1)
      cacheFileMode = 1;
    else if (text == "no_cache" || number == 2)
      cacheFileMode = 2;
    else if (text == "always_create" || number == 3)
      cacheFileMode = 3;
  }

  n = Child(device, "ImportPlcProperties");
  importPlcProperties = !(n && (Text(n) == "false" || Text(n) == "0"));
  n = Child(device, "ImportBigEnumsNumeric");
  importBigEnumsNumeric = n && (Text(n) == "true" || Text(n) == "1");

  if (pugi::xml_node di = Child(device, "DiComponent")) {
    struct Field {
      const char* attribute;
      std::string CKyUaPlcNmSettingsBase::*field;
    };
    static const Field kFields[] = {
        {"SerialNumber", &CKyUaPlcNmSettingsBase::serialNumber},
        {"Manufacturer", &CKyUaPlcNmSettingsBase::manufacturer},
        {"Model", &CKyUaPlcNmSettingsBase::model},
        {"SoftwareRevision", &CKyUaPlcNmSettingsBase::softwareRevision},
        {"DeviceManual", &CKyUaPlcNmSettingsBase::deviceManual},
        {"DeviceRevision", &CKyUaPlcNmSettingsBase::deviceRevision},
        {"HardwareRevision", &CKyUaPlcNmSettingsBase::hardwareRevision},
        {"RevisionCounter", &CKyUaPlcNmSettingsBase::revisionCounter},
    };
    for (const Field& f : kFields) {
      pugi::xml_attribute a = di.attribute(f.attribute);
      this->*f.field = a ? a.value() : "";
    }
  }
  return true;
}
