#include "server/platform/ua_helpers.h"

#include <errno.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/platform/platform_settings.h"

namespace {

constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool ScanInt(const std::string& text, long long& out) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = strtoll_l(s, &end, 10, CLocale());
  if (end == s) return false;
  out = v;
  return true;
}

}  // namespace

UaString BuildNamespaceName(const UaString& name, uint32_t mode) {
  if (mode == 0) return name;
  if (mode == 2) return UaString("urn:KyrmontAutomation:Ua:%2").arg(name);
  char host[256] = {};
  int rc = gethostname(host, sizeof host - 1);
  if (rc != 0) {
    QvPlatform::Trace(QvPlatform::kTraceError, "BuildNamespaceName: KyUaGetNodeName failed (%d)", rc);
    std::strcpy(host, "UnknownHost");
  }
  return UaString("urn:%1:KyrmontAutomation:Ua:%2").arg(UaString(host)).arg(name);
}

void CRefMap::PushType(const _GUID& guid) { m_entries.push_back({guid, std::string()}); }

void CRefMap::PushType(const std::string& name) { m_entries.push_back({_GUID{}, name}); }

void CRefMap::PopType() {
  if (!m_entries.empty()) m_entries.pop_back();
}

bool CRefMap::ContainsTYpe(const _GUID& guid) const {
  for (const Entry& e : m_entries)
    if (std::memcmp(&e.guid, &guid, sizeof guid) == 0) return true;
  return false;
}

bool CRefMap::ContainsTYpe(const std::string& name) const {
  for (const Entry& e : m_entries)
    if (e.name == name) return true;
  return false;
}

bool stringIsInt(const std::string& text) {
  long long v;
  return ScanInt(text, v);
}

int32_t stringToInt32(const std::string& text) {
  long long v = 0;
  if (text.empty() || !ScanInt(text, v)) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::string int32ToString(const int32_t& value) { return std::to_string(value); }

double stringToDouble(const std::string& text) {
  if (text.empty()) return 0.0;
  const char* s = text.c_str();
  char* end = nullptr;
  double v = strtod_l(s, &end, CLocale());
  return end == s ? 0.0 : v;
}

std::string longToString(int64_t value, int32_t base) {
  char buf[32];
  int n;
  switch (base) {
    case 16: n = std::snprintf(buf, sizeof buf, "%lX", static_cast<unsigned long>(value)); break;
    case 10: n = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(value)); break;
    case 8: n = std::snprintf(buf, sizeof buf, "%lo", static_cast<unsigned long>(value)); break;
    default: return {};
  }
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

UaGuid Win32GuidToUaGuid(const _GUID& guid) {
  OpcUa_Guid g;
  g.Data1 = guid.Data1;
  g.Data2 = guid.Data2;
  g.Data3 = guid.Data3;
  std::memcpy(g.Data4, guid.Data4, sizeof g.Data4);
  return UaGuid(g);
}

void SetServerAndSourceTimestampInUaDataValue(UaDataValue& value, const UaDateTime& time) {
  value.setServerTimestamp(time);
  value.setSourceTimestamp(time);
}

uint32_t KyrmontPermissionsToUaPermissions(uint32_t mask) {
  constexpr uint32_t kBrowse = 0x1, kReadRolePermissions = 0x2, kWriteAttribute = 0x4, kRead = 0x20, kWrite = 0x40,
                     kReadHistory = 0x80, kInsertHistory = 0x100, kModifyHistory = 0x200, kDeleteHistory = 0x400,
                     kReceiveEvents = 0x800, kCall = 0x1000;
  if ((mask & 0x3FF) == 0x3FF) return 0x1FFFF;
  uint32_t p = 0;
  if (mask & 0x001) p |= kReadRolePermissions;
  if (mask & 0x002) p |= kReadRolePermissions | kRead;
  if (mask & 0x004) p |= kWriteAttribute | kWrite | kCall;
  if (mask & 0x008) p |= kBrowse;
  if (mask & 0x010) p |= kReadHistory;
  if (mask & 0x020) p |= kInsertHistory;
  if (mask & 0x040) p |= kModifyHistory;
  if (mask & 0x080) p |= kDeleteHistory;
  if (mask & 0x100) p |= kReceiveEvents;
  if (mask & 0x200) p |= kWriteAttribute;
  return p;
}

UaStatus JsonValueToVariant(const rapidjson::Value& json, UaVariant& variant) {
  if (json.IsBool()) {
    variant.setBool(json.GetBool());
  } else if (json.IsDouble()) {
    variant.setDouble(json.GetDouble());
  } else if (json.IsInt()) {
    variant.setInt32(json.GetInt());
  } else if (json.IsInt64()) {
    variant.setInt64(json.GetInt64());
  } else if (json.IsString()) {
    variant.setString(UaString(std::string(json.GetString(), json.GetStringLength())));
  } else if (json.IsUint64()) {
    variant.setUInt64(json.GetUint64());
  } else {
    return UaStatus(OpcUa_Bad);
  }
  return UaStatus(OpcUa_Good);
}

int32_t pugiGetAttributeValueAsUInt32(const pugi::xml_attribute& attribute, uint32_t& value) {
  if (!attribute) return kE_FAIL;
  const char* text = attribute.value();
  const char* p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return kE_FAIL;
  if (*p == '-') {
    value = 0;
    return 0;
  }
  unsigned long long v = attribute.as_ullong();
  if (v == ULLONG_MAX) return kE_FAIL;
  value = static_cast<uint32_t>(v);
  return 0;
}

int32_t pugiGetAttributeValueAsString(const pugi::xml_attribute& attribute, std::string& value) {
  if (!attribute || !*attribute.value()) return kE_FAIL;
  value = attribute.value();
  return 0;
}

namespace {

template <class T>
int32_t AppendAttribute(pugi::xml_node node, const std::string& name, T value) {
  if (!node || (node.type() != pugi::node_element && node.type() != pugi::node_declaration)) return kE_FAIL;
  pugi::xml_attribute attribute = node.append_attribute(name.c_str());
  if (!attribute) return kE_FAIL;
  return attribute.set_value(value) ? 0 : kE_FAIL;
}

}  // namespace

int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, const std::string& value) {
  return AppendAttribute(node, name, value.c_str());
}
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, const char* value) {
  if (!value) return kE_FAIL;
  return AppendAttribute(node, name, value);
}
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, uint32_t value) {
  return AppendAttribute(node, name, static_cast<unsigned int>(value));
}
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, bool value) {
  return AppendAttribute(node, name, value);
}

void pugiKeepFileComments(const std::string& file, pugi::xml_document& doc) {
  pugi::xml_document old;
  if (!old.load_file(file.c_str(), pugi::parse_default | pugi::parse_comments)) return;
  pugi::xml_node oldRoot = old.document_element();
  pugi::xml_node root = doc.document_element();
  if (!oldRoot || !root) return;
  for (pugi::xml_node n = old.first_child(); n && n != oldRoot; n = n.next_sibling())
    if (n.type() == pugi::node_comment) doc.insert_copy_before(n, root);
  pugi::xml_node first = root.first_child();
  for (pugi::xml_node n : oldRoot.children())
    if (n.type() == pugi::node_comment) first ? root.insert_copy_before(n, first) : root.append_copy(n);
}
