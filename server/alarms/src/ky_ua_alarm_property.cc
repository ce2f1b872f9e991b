/*
 * Parses alarm property paths such as "ns=2|A/B" into a chain of elements, and holds property
 * values converted to the data type of their declaration. A path element owns the rest of the path
 * as its child, so parsing, printing and comparing recurse along the chain. A property reads its
 * data type from the server's address space on construction; setting a value converts it to that
 * type and can pass it on to a field variable. A lock in each property guards its value and type.
 */
#include "server/alarms/ky_ua_alarm_property.h"

#include "ky_ua_browse_internal.h"
#include "opcua/server/servermanager.h"
#include "server/base/namespace_lookup.h"
#include "server/platform/ua_helpers.h"

// ---------------------------------------------------------------- paths
CKyUaAlarmPropertyPath::CKyUaAlarmPropertyPath() = default;
CKyUaAlarmPropertyPath::CKyUaAlarmPropertyPath(const char* text) { createDataFromString(text ? text : ""); }
CKyUaAlarmPropertyPath::CKyUaAlarmPropertyPath(const std::string& text) { createDataFromString(text); }

// Accepts an index or a namespace name: "2" is used as a number, other text is looked up.
int32_t CKyUaAlarmPropertyPath::getNamespaceIndex(const std::string& text) {
  if (stringIsInt(text)) return stringToInt32(text);
  return FindNamspaceIndexByName(UaString(text));
}

// Takes one element off the front and leaves the rest to the child. "ns=2|A/ns=3|B" gives name "A"
// with index 2 and a child parsed from "ns=3|B".
void CKyUaAlarmPropertyPath::createDataFromString(const std::string& s) {
  const std::size_t t = s.size() < 3 ? std::string::npos : s.find("ns=");
  const std::size_t c = s.find('|');
  // The search starts behind the "|", so slashes inside a namespace URI do not end the element.
  const std::size_t m = s.find('/', c == std::string::npos ? 0 : c + 1);
  const bool noNamespace =
      (t == std::string::npos && c == std::string::npos) ||
      (m != std::string::npos && (t == std::string::npos || m < t) && (c == std::string::npos || m < c));
  if (noNamespace || c == std::string::npos) {
    // Without a "|" the element has no namespace part (also for a lone "ns=").
    const std::size_t end = s.find('/');
    m_name = s.substr(0, end);
    m_namespaceIndex = -1;
    if (end != std::string::npos)
      m_child = _shared_ptr<CKyUaAlarmPropertyPath>(new CKyUaAlarmPropertyPath(s.substr(end + 1)));
    return;
  }
  m_name = s.substr(c + 1, m == std::string::npos ? std::string::npos : m - c - 1);
  if (t != std::string::npos && t < c)
    m_namespaceIndex = getNamespaceIndex(s.substr(t + 3, c - t - 3));
  else
    m_namespaceIndex = -1;  // "|" without "ns=": the name alone counts
  if (m != std::string::npos)
    m_child = _shared_ptr<CKyUaAlarmPropertyPath>(new CKyUaAlarmPropertyPath(s.substr(m + 1)));
}

std::string CKyUaAlarmPropertyPath::toString() const {
  std::string out;
  if (m_namespaceIndex != -1) out = "ns=" + std::to_string(m_namespaceIndex) + "|";
  out += m_name;
  if (m_child) out += "/" + m_child->toString();
  return out;
}

std::string CKyUaAlarmPropertyPath::toNameString() const {
  std::string out = m_name;
  if (m_child) out += "/" + m_child->toNameString();
  return out;
}

// An index of -1 matches any namespace, so "A" equals both "ns=2|A" and "ns=3|A", though these two
// differ from each other. Both paths must have the same number of elements.
bool CKyUaAlarmPropertyPath::operator==(const CKyUaAlarmPropertyPath& o) const {
  if (static_cast<bool>(m_child) != static_cast<bool>(o.m_child)) return false;
  if (m_child && !(*m_child == *o.m_child)) return false;
  if (m_name != o.m_name) return false;
  return m_namespaceIndex == o.m_namespaceIndex || m_namespaceIndex == -1 || o.m_namespaceIndex == -1;
}

// Orders by names alone, because an element without a namespace can equal one that has it. In an
// ordered container "ns=2|A" and "ns=3|A" therefore share one key.
bool CKyUaAlarmPropertyPath::operator<(const CKyUaAlarmPropertyPath& o) const {
  return toNameString() < o.toNameString();
}

// ---------------------------------------------------------------- properties
namespace {
// Compared as whole strings with the property name, so the "ns=0|" prefix is part of the match.
const char* const kStatic[] = {"ConditionNodeId", "ns=0|ConditionName", "ns=0|EventType", "ns=0|SourceNode",
                               "ns=0|SourceName"};
}

CKyUaAlarmProperty::CKyUaAlarmProperty(ServerManager* serverManager, const std::string& name,
                                       const UaNodeId& declaration, const UaNodeId& fieldSource)
    : m_serverManager(serverManager), m_fieldSource(fieldSource), m_declaration(declaration), m_name(name) {
  setPropertyInfo();
}

// If the declaration is not found or is no variable, the data type stays null and setValue keeps
// values unconverted.
void CKyUaAlarmProperty::setPropertyInfo() {
  UaMutexLocker l(&m_lock);
  NodeManagerRoot* root = m_serverManager ? m_serverManager->getNodeManagerRoot() : nullptr;
  UaNode* node = KyUaAlarmsBrowse::GetNode(root, m_declaration);
  if (!node) return;
  if (node->nodeClass() == OpcUa_NodeClass_Variable) m_dataType = static_cast<UaVariable*>(node)->dataType();
  node->releaseReference();
}

// Converts the value by climbing from the declared type through its supertypes until a built-in
// type accepts it. A Duration (i=290) is no built-in type, so the climb goes on to Double (i=11),
// and an Int32 5 is stored as 5.0.
UaStatus CKyUaAlarmProperty::setValue(const UaVariant& value) {
  UaMutexLocker l(&m_lock);
  // Stored before the conversion, so the new value is readable even when browsing the types fails.
  m_value = value;
  if (m_dataType.isNull() || m_value.isEmpty()) return OpcUa_Good;
  NodeManagerRoot* root = m_serverManager ? m_serverManager->getNodeManagerRoot() : nullptr;
  UaNodeId t = m_dataType;
  // The limit ends the climb should the type hierarchy contain a loop.
  for (int depth = 0; depth < 32; ++depth) {
    if (t == UaNodeId(OpcUaId_BaseDataType, 0)) break;
    // In namespace 0 the numeric ids of the built-in data types equal their built-in type numbers,
    // which lets the id be used directly as the conversion target.
    if (t.namespaceIndex() == 0 && t.identifierType() == OpcUa_IdentifierType_Numeric &&
        t.identifierNumeric() <= OpcUaType_DiagnosticInfo) {
      // Works on a copy, so a failed attempt leaves m_value intact for the next supertype.
      UaVariant converted = m_value;
      if (OpcUa_IsGood(converted.changeType(static_cast<OpcUa_BuiltInType>(t.identifierNumeric()), false))) {
        m_value = converted;
        break;
      }
    }
    std::vector<KyUaAlarmsBrowse::Target> supers;
    UaStatus s =
        KyUaAlarmsBrowse::Browse(root, t, UaNodeId(OpcUaId_HasSubtype, 0), false, OpcUa_NodeClass_DataType, supers);
    if (s.isBad()) return s;
    if (supers.size() != 1) return OpcUa_Good;  // nothing further to convert to; kept as given
    t = supers[0].nodeId;
  }
  if (m_fieldSource.isNull()) return OpcUa_Good;
  UaNode* node = KyUaAlarmsBrowse::GetNode(root, m_fieldSource);
  if (!node) return OpcUa_Good;
  UaStatus s = OpcUa_Good;
  if (node->nodeClass() == OpcUa_NodeClass_Variable && !m_value.isEmpty()) {
    UaDateTime now = UaDateTime::now();
    // Written on behalf of the server: there is no session, and the access level check is turned
    // off.
    s = static_cast<UaVariable*>(node)->setValue(nullptr, UaDataValue(m_value, OpcUa_Good, now, now), OpcUa_False);
  }
  // Gives back the reference obtained from GetNode, also when the node was not a variable.
  node->releaseReference();
  return s;
}

UaVariant CKyUaAlarmProperty::getValue() const {
  UaMutexLocker l(&m_lock);
  return m_value;
}

std::string CKyUaAlarmProperty::getName() const {
  UaMutexLocker l(&m_lock);
  return m_name;
}

UaNodeId CKyUaAlarmProperty::getDataType() const {
  UaMutexLocker l(&m_lock);
  return m_dataType;
}

bool CKyUaAlarmProperty::isStatic() const {
  UaMutexLocker l(&m_lock);
  for (const char* s : kStatic)
    if (m_name == s) return true;
  return false;
}
