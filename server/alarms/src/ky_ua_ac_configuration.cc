#include "server/alarms/ky_ua_ac_configuration.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "opcua/base/uatrace.h"
#include "server/base/namespace_lookup.h"
#include "server/platform/file_util.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/placeholders.h"
#include "server/platform/ua_helpers.h"

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003);

std::mutex g_instanceLock;
CKyUaAcConfiguration* g_instance = nullptr;
std::atomic<uint64_t> g_acRevision{0};

template <typename... A>
void trace(int level, const char* format, A... args) {
  if (UaTrace::getTraceLevel() < level) return;
  if (level <= UaTrace::Errors)
    SrvT::sError(format, args...);
  else if (level == UaTrace::Warning)
    SrvT::sWarning(format, args...);
  else
    SrvT::sInfo(format, args...);
}

int32_t intAttr(const pugi::xml_node& n, const char* name) { return stringToInt32(n.attribute(name).as_string("")); }

double doubleAttr(const pugi::xml_node& n, const char* name) { return stringToDouble(n.attribute(name).as_string("")); }

std::string g17(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.17g", v);
  return buf;
}

void setAttr(pugi::xml_node n, const char* name, const std::string& value) { n.append_attribute(name) = value.c_str(); }

}  // namespace

uint64_t AcConfigurationRevision() { return g_acRevision.load(); }

// ---------------------------------------------------------------- condition
int32_t ACConditionDefinition::FromXml(const pugi::xml_node& node, ACConditionDefinition** out) {
  if (!out) return kPointer;
  *out = nullptr;
  auto* d = new ACConditionDefinition;
  d->AddRef();
  auto fail = [&](int32_t code) {
    d->Release();
    return code;
  };
  pugi::xml_attribute name = node.attribute("Name");
  if (!name) return fail(kFail);
  d->name = name.as_string("");
  d->severity = static_cast<uint16_t>(intAttr(node, "Severity"));
  if (pugi::xml_node l = node.child("LimitAlarmType")) {
    d->alarmType = 1;
    d->lowLowLimit = doubleAttr(l, "LowLowLimit");
    d->lowLimit = doubleAttr(l, "LowLimit");
    d->highLimit = doubleAttr(l, "HighLimit");
    d->highHighLimit = doubleAttr(l, "HighHighLimit");
    d->normalMessageId = intAttr(l, "MessageNormal");
    d->lowLowMessageId = intAttr(l, "MessageLowLow");
    d->lowMessageId = intAttr(l, "MessageLow");
    d->highMessageId = intAttr(l, "MessageHigh");
    d->highHighMessageId = intAttr(l, "MessageHighHigh");
  }
  if (pugi::xml_node o = node.child("OffNormalAlarmType")) {
    if (d->alarmType != 0) return fail(kInvalidArg);
    d->alarmType = 2;
    d->normalValue = o.attribute("Normal").as_string("");
    d->normalMessageId = intAttr(o, "MessageNormal");
    d->highMessageId = intAttr(o, "MessageOffNormal");
  }
  if (d->alarmType == 0) return fail(kFail);
  if (pugi::xml_node item = node.child("ItemToMonitor")) {
    pugi::xml_attribute id = item.attribute("NodeId"), ns = item.attribute("NS"), rate = item.attribute("SamplingRate");
    if (!id || !ns || !rate) return fail(kFail);
    d->monitoredNodeId = UaNodeId::fromXmlString(UaString(id.as_string("")));
    d->monitoredNodeId.setNamespaceIndex(0xFFFF);
    d->nodeIdFileText = id.as_string("");
    d->namespaceFileText = ns.as_string("");
    std::string nsText = ns.as_string("");
    const std::string marker = "[NodeName]";
    std::size_t p = nsText.find(marker);
    if (p != std::string::npos) nsText.replace(p, marker.size(), OsUserGetComputerName());
    d->namespaceName = nsText;
    d->samplingRate = stringToInt32(rate.as_string(""));
  }
  *out = d;
  return 0;
}

int32_t ACConditionDefinition::ToXml(pugi::xml_node parent) {
  if (!parent) return kInvalidArg;
  pugi::xml_node c = parent.append_child("Condition");
  setAttr(c, "Name", name);
  setAttr(c, "Severity", std::to_string(severity));
  if (alarmType == 1) {
    pugi::xml_node l = c.append_child("LimitAlarmType");
    setAttr(l, "LowLowLimit", g17(lowLowLimit));
    setAttr(l, "LowLimit", g17(lowLimit));
    setAttr(l, "HighLimit", g17(highLimit));
    setAttr(l, "HighHighLimit", g17(highHighLimit));
    setAttr(l, "MessageNormal", std::to_string(normalMessageId));
    setAttr(l, "MessageLowLow", std::to_string(lowLowMessageId));
    setAttr(l, "MessageLow", std::to_string(lowMessageId));
    setAttr(l, "MessageHigh", std::to_string(highMessageId));
    setAttr(l, "MessageHighHigh", std::to_string(highHighMessageId));
  } else if (alarmType == 2) {
    pugi::xml_node o = c.append_child("OffNormalAlarmType");
    setAttr(o, "Normal", normalValue);
    setAttr(o, "MessageOffNormal", std::to_string(highMessageId));
    setAttr(o, "MessageNormal", std::to_string(normalMessageId));
  } else {
    return kInvalidArg;
  }
  pugi::xml_node item = c.append_child("ItemToMonitor");
  setAttr(item, "SamplingRate", std::to_string(samplingRate));
  if (namespaceName.empty()) namespaceName = FindNamespaceNameByIndex(monitoredNodeId.namespaceIndex()).toStdString();
  // The file's own texts while they still name this variable (the
  // namespace index of a node id is told by NS), else the host as "[NodeName]".
  std::string resolved = namespaceFileText;
  const std::string marker = "[NodeName]";
  if (std::size_t p = resolved.find(marker); p != std::string::npos)
    resolved.replace(p, marker.size(), OsUserGetComputerName());
  const bool asInFile = !namespaceFileText.empty() && resolved == namespaceName;
  setAttr(item, "NS", asInFile ? namespaceFileText : WithNodeNamePlaceholder(namespaceName));
  int32_t index = FindNamspaceIndexByName(UaString(namespaceName));
  if (index < 0 || index > 0xFFFF) return kFail;
  monitoredNodeId.setNamespaceIndex(static_cast<OpcUa_UInt16>(index));
  UaNodeId inFile = UaNodeId::fromXmlString(UaString(nodeIdFileText.c_str()));
  inFile.setNamespaceIndex(monitoredNodeId.namespaceIndex());
  const bool idAsInFile = asInFile && !nodeIdFileText.empty() && inFile == monitoredNodeId;
  setAttr(item, "NodeId", idAsInFile ? nodeIdFileText : monitoredNodeId.toXmlString().toStdString());
  return 0;
}

// ---------------------------------------------------------------- controller
CAcControllerConfig::CAcControllerConfig(const std::string& n) : name(n) {}

CAcControllerConfig::~CAcControllerConfig() {
  for (ACConditionDefinition* d : m_conditions) d->Release();
}

void CAcControllerConfig::InitIterator() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_iterator = 0;
}

ACConditionDefinition* CAcControllerConfig::GetNextConditionDef() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_iterator < m_conditions.size() ? m_conditions[m_iterator++] : nullptr;
}

std::size_t CAcControllerConfig::ConditionCount() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_conditions.size();
}

int32_t CAcControllerConfig::AddConditionConfig(ACConditionDefinition* def) {
  if (!def) return kPointer;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (ACConditionDefinition* d : m_conditions)
    if (d->name == def->name) return kFail;
  ++g_acRevision;
  def->AddRef();
  m_conditions.push_back(def);
  return 0;
}

ACConditionDefinition* CAcControllerConfig::GetConditionDefinition(std::string n) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (ACConditionDefinition* d : m_conditions)
    if (d->name == n) {
      d->AddRef();
      return d;
    }
  return nullptr;
}

int32_t CAcControllerConfig::DeleteConditionDefinition(std::string n) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (auto it = m_conditions.begin(); it != m_conditions.end(); ++it)
    if ((*it)->name == n) {
      ACConditionDefinition* d = *it;
      std::size_t pos = static_cast<std::size_t>(it - m_conditions.begin());
      ++g_acRevision;
      m_conditions.erase(it);
      if (m_iterator > pos) --m_iterator;
      d->Release();
      return 0;
    }
  return kFail;
}

CAcControllerConfig* CAcControllerConfig::FromXml(const pugi::xml_node& node) {
  auto* c = new CAcControllerConfig(node.attribute("Name").as_string(""));
  c->AddRef();
  pugi::xpath_node_set conditions = node.select_nodes("Condition");
  if (conditions.empty()) {
    c->Release();
    return nullptr;
  }
  for (const pugi::xpath_node& x : conditions) {
    ACConditionDefinition* d = nullptr;
    int32_t r = ACConditionDefinition::FromXml(x.node(), &d);
    if (r == 0) {
      c->AddConditionConfig(d);
      d->Release();
    } else {
      trace(UaTrace::Errors, "CAcControllerConfig : Failed create ConditionDefinition from XML (0x%08x)",
            static_cast<unsigned>(r));
    }
  }
  return c;
}

int32_t CAcControllerConfig::ToXml(pugi::xml_node parent) {
  if (!parent) return kInvalidArg;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  pugi::xml_node n = parent.append_child("ConditionController");
  setAttr(n, "Name", name);
  for (ACConditionDefinition* d : m_conditions) {
    int32_t r = d->ToXml(n);
    if (r != 0) return r;
  }
  return 0;
}

// ---------------------------------------------------------------- configuration
CKyUaAcConfiguration* CKyUaAcConfiguration::QueryInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  if (!g_instance) g_instance = new CKyUaAcConfiguration;
  g_instance->AddRef();
  return g_instance;
}

CKyUaAcConfiguration::~CKyUaAcConfiguration() {
  {
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (g_instance == this) g_instance = nullptr;
  }
  for (CAcControllerConfig* c : m_controllers) c->Release();
}

int32_t CKyUaAcConfiguration::Load() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::error_code ec;
  if (!std::filesystem::exists(m_configFilePath, ec)) {
    trace(UaTrace::Info, "AC config not found (looking for %s)", m_configFilePath.c_str());
    return kInvalidArg;
  }
  pugi::xml_document doc;
  if (!doc.load_file(m_configFilePath.c_str())) {
    trace(UaTrace::Warning, "XML Parser failed on AC config file. Skipping.");
    return kFail;
  }
  pugi::xml_node root = doc.child("QvUaAcConfig");
  if (!root) {
    trace(UaTrace::Warning, "Missing 'QvUaAcConfig' tag in xml. Aborting.");
    return kFail;
  }
  pugi::xpath_node_set controllers = root.select_nodes("ConditionController");
  if (controllers.empty()) {
    trace(UaTrace::Info, "Missing 'ConditionController' tag in xml. Aborting.");
    return 0;
  }
  for (const pugi::xpath_node& x : controllers)
    if (CAcControllerConfig* c = CAcControllerConfig::FromXml(x.node())) m_controllers.push_back(c);
  trace(UaTrace::Info, "Created %i ConditionControllers from XML.", static_cast<int>(m_controllers.size()));
  m_savedRevision = g_acRevision.load();
  return 0;
}

int32_t CKyUaAcConfiguration::Save() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const uint64_t revision = g_acRevision.load();
  std::error_code ec;
  if (revision == m_savedRevision && std::filesystem::exists(m_configFilePath, ec)) return 0;
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("QvUaAcConfig");
  for (CAcControllerConfig* c : m_controllers) {
    int32_t r = c->ToXml(root);
    if (r != 0) return r;
  }
  pugiKeepFileComments(m_configFilePath, doc);
  std::ostringstream text;
  doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
  const std::string bytes = text.str();
  // The file is replaced whole: a failed save leaves the previous one.
  if (KyUaReplaceFileContent(m_configFilePath, bytes.data(), bytes.size()) != 0) return kFail;
  m_savedRevision = revision;
  return 0;
}

CAcControllerConfig* CKyUaAcConfiguration::GetFirstControllerConfig() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_iterator = 0;
  return GetNextControllerConfig();
}

CAcControllerConfig* CKyUaAcConfiguration::GetNextControllerConfig() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_iterator >= m_controllers.size()) return nullptr;
  CAcControllerConfig* c = m_controllers[m_iterator++];
  c->AddRef();
  return c;
}

CAcControllerConfig* CKyUaAcConfiguration::GetControllerConfig(std::string name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (CAcControllerConfig* c : m_controllers)
    if (c->name == name) {
      c->AddRef();
      return c;
    }
  return nullptr;
}

CAcControllerConfig* CKyUaAcConfiguration::CreateControllerConfig(std::string name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ++g_acRevision;
  auto* c = new CAcControllerConfig(name);
  c->AddRef();  // the list's
  m_controllers.push_back(c);
  c->AddRef();  // the caller's
  return c;
}

int32_t CKyUaAcConfiguration::DeleteControllerConfig(std::string name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (auto it = m_controllers.begin(); it != m_controllers.end(); ++it)
    if ((*it)->name == name) {
      CAcControllerConfig* c = *it;
      std::size_t pos = static_cast<std::size_t>(it - m_controllers.begin());
      ++g_acRevision;
      m_controllers.erase(it);
      if (m_iterator > pos) --m_iterator;
      c->Release();
      return 0;
    }
  return kFail;
}

int32_t CKyUaAcConfiguration::DeleteLastControllerConfig(std::string name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (std::size_t i = m_controllers.size(); i-- > 0;)
    if (m_controllers[i]->name == name) {
      CAcControllerConfig* c = m_controllers[i];
      ++g_acRevision;
      m_controllers.erase(m_controllers.begin() + static_cast<std::ptrdiff_t>(i));
      if (m_iterator > i) --m_iterator;
      c->Release();
      return 0;
    }
  return kFail;
}
