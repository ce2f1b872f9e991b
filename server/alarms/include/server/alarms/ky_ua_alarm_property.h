// Properties of run-time alarms: one per event field of the alarm's type,
// keyed by the field's browse path ("ns=0|EnabledState/ns=0|Id"; an element
// without "ns=N|" matches that name in any namespace).
#pragma once

#include <string>

#include "opcua/base/uamutex.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uavariant.h"
#include "server/platform/shared_ptr.h"

class ServerManager;

// One element of a property path; the rest of the path is its child.
class CKyUaAlarmPropertyPath {
 public:
  CKyUaAlarmPropertyPath();
  explicit CKyUaAlarmPropertyPath(const char* text);
  explicit CKyUaAlarmPropertyPath(const std::string& text);

  // Elements with their namespaces ("ns=3|Name", the bare name without one), joined by "/".
  std::string toString() const;
  // The names alone, joined by "/".
  std::string toNameString() const;
  // Equal names at every level; namespaces equal or either of them without one.
  bool operator==(const CKyUaAlarmPropertyPath& other) const;
  // By toNameString (namespaces play no part).
  bool operator<(const CKyUaAlarmPropertyPath& other) const;

  // A decimal text as index; otherwise the index of that namespace URI (-1 when unknown).
  static int32_t getNamespaceIndex(const std::string& text);

  const std::string& name() const { return m_name; }
  int32_t namespaceIndex() const { return m_namespaceIndex; }
  const _shared_ptr<CKyUaAlarmPropertyPath>& child() const { return m_child; }

 private:
  void createDataFromString(const std::string& text);

  _shared_ptr<CKyUaAlarmPropertyPath> m_child;
  std::string m_name;
  int32_t m_namespaceIndex = -1;
};

// The current value of one event field of an alarm, converted to the
// field's data type and, for alarms with an object, written through to the
// instance variable of the field (its field source).
class CKyUaAlarmProperty {
 public:
  CKyUaAlarmProperty(ServerManager* serverManager, const std::string& name, const UaNodeId& declaration,
                     const UaNodeId& fieldSource);

  UaStatus setValue(const UaVariant& value);
  UaVariant getValue() const;
  std::string getName() const;
  // ConditionNodeId, ConditionName, EventType, SourceNode, SourceName: kept
  // when an alarm without a node is reset after firing.
  bool isStatic() const;
  UaNodeId getDataType() const;

 private:
  void setPropertyInfo();

  ServerManager* m_serverManager;
  UaNodeId m_fieldSource;
  UaNodeId m_declaration;
  UaNodeId m_dataType;
  UaVariant m_value;
  std::string m_name;
  mutable UaMutex m_lock;
};
