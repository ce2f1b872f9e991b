// The configured ("static") alarms: the alarm configuration file
// "QvUaAcConfig.xml" as a model of condition controllers and their limit and
// off-normal conditions, loaded once per server run and written back by the
// configuration methods. Results are HRESULT-style codes: 0 success,
// 0x80004005 failure, 0x80070057 invalid argument, 0x80004003 null pointer.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/base/uanodeid.h"
#include "server/platform/ref_counter.h"

// One condition: a limit alarm (type 1) or an off-normal alarm (type 2) on
// one monitored variable.
class ACConditionDefinition : public _tagTRefCounter {
 public:
  std::string name;
  int32_t alarmType = 0;  // 0 none, 1 limit alarm, 2 off-normal alarm
  std::string namespaceName;
  UaNodeId monitoredNodeId;  // namespace 65535 until the namespace name is resolved
  int64_t samplingRate = 0;
  uint16_t severity = 0;
  double lowLimit = 0;
  double lowLowLimit = 0;
  double highLimit = 0;
  double highHighLimit = 0;
  std::string normalValue;
  int64_t normalMessageId = 0;
  int64_t highMessageId = 0;  // limit alarm: high; off-normal alarm: off normal
  int64_t highHighMessageId = 0;
  int64_t lowMessageId = 0;
  int64_t lowLowMessageId = 0;
  // NS and NodeId of "ItemToMonitor" as the file gave them ("[NodeName]"
  // and the file's namespace index kept), written back while the
  // definition still names them.
  std::string namespaceFileText;
  std::string nodeIdFileText;

  // A new definition (count 1) from a "Condition" element.
  static int32_t FromXml(const pugi::xml_node& node, ACConditionDefinition** out);
  int32_t ToXml(pugi::xml_node parent);
};

class CAcControllerConfig : public _tagTRefCounter {
 public:
  explicit CAcControllerConfig(const std::string& name = std::string());
  ~CAcControllerConfig() override;

  std::string name;

  void InitIterator();
  // Borrowed (count not raised); null at the end.
  ACConditionDefinition* GetNextConditionDef();
  // 0x80004003 for null, 0x80004005 when the name exists.
  int32_t AddConditionConfig(ACConditionDefinition* def);
  // Count raised.
  ACConditionDefinition* GetConditionDefinition(std::string name);
  int32_t DeleteConditionDefinition(std::string name);
  std::size_t ConditionCount();

  // Null for an element without conditions (such a controller is dropped).
  static CAcControllerConfig* FromXml(const pugi::xml_node& node);
  int32_t ToXml(pugi::xml_node parent);

 private:
  std::recursive_mutex m_lock;
  std::vector<ACConditionDefinition*> m_conditions;  // one reference each
  std::size_t m_iterator = 0;
};

class CKyUaAcConfiguration : public _tagTRefCounter {
 public:
  // The single instance (created on first use) with one reference for the caller.
  static CKyUaAcConfiguration* QueryInstance();
  ~CKyUaAcConfiguration() override;

  std::string m_configFilePath;

  int32_t Load();
  // Writes the model; nothing when it did not change since it was loaded or
  // saved (a file that is there). The file's comments and placeholders are kept.
  int32_t Save();
  // Count raised; null at the end.
  CAcControllerConfig* GetFirstControllerConfig();
  CAcControllerConfig* GetNextControllerConfig();
  CAcControllerConfig* GetControllerConfig(std::string name);
  // Appended; a second reference for the caller.
  CAcControllerConfig* CreateControllerConfig(std::string name);
  int32_t DeleteControllerConfig(std::string name);
  // Removes the last controller of that name (undoes CreateControllerConfig).
  int32_t DeleteLastControllerConfig(std::string name);

  // Serialises edits of the model by concurrent configuration methods.
  std::recursive_mutex& lock() { return m_lock; }

 private:
  CKyUaAcConfiguration() = default;
  std::recursive_mutex m_lock;
  std::vector<CAcControllerConfig*> m_controllers;  // one reference each
  std::size_t m_iterator = 0;
  uint64_t m_savedRevision = 0;  // the model's revision the file holds
};

// Counts the edits of alarm configuration models (controllers and their
// conditions added or removed).
uint64_t AcConfigurationRevision();
