#include "server/admin/ky_ua_secu_config.h"

#include <crypt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include "opcua/server/iomanageruanode.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/admin/admin_namespaces.h"
#include "server/base/ky_ua_serverconfig_base.h"
#include "server/base/namespace_lookup.h"
#include "server/platform/file_util.h"
#include "server/platform/os_users.h"
#include "server/platform/placeholders.h"
#include "server/platform/platform_settings.h"
#include "server/platform/ua_helpers.h"
#include "server/platform/user_authenticator.h"

using QvPlatform::kTraceError;
using QvPlatform::Trace;

struct CKyUaSecuConfig::DKyUaSecuConfig {
  std::map<int32_t, std::unique_ptr<CKyUaSecuConfUserGroup>> groups;
  std::map<int32_t, std::unique_ptr<CKyUaSecuConfUser>> users;
  std::map<std::string, int32_t> nameIds;
  std::vector<std::unique_ptr<CKyUaSecuConfigNodeAccessEntry>> nodeEntries;
  pugi::xml_document document;
  int32_t nextId = 1;
  bool loaded = false;
  bool firstBoot = false;
  bool hasX509User = false;
  bool hasAnonUser = false;
  bool hasStandardUser = false;
  // Guards the memo of the effective default rights (filled on first use by
  // the platform's threads).
  std::mutex memoLock;
};

namespace {
// The configuration in force: an empty one until the first load. A load
// fills a fresh record and puts it in place only when the whole document is
// valid, so a refused file leaves nothing of itself behind.
CKyUaSecuConfig::DKyUaSecuConfig g_initial;
std::unique_ptr<CKyUaSecuConfig::DKyUaSecuConfig> g_live;
// The record a load on this thread is filling: names met in its document get
// their ids there.
thread_local CKyUaSecuConfig::DKyUaSecuConfig* t_loading = nullptr;

CKyUaSecuConfig::DKyUaSecuConfig& NameTable() { return t_loading ? *t_loading : *CKyUaSecuConfig::d; }
}  // namespace

CKyUaSecuConfig::DKyUaSecuConfig* CKyUaSecuConfig::d = &g_initial;

const char* const CKyUaSecuConfig::g_szPreTofuConfig =
    "<QvUaSecurityConfig><Users><User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users></QvUaSecurityConfig>";

const char* const CKyUaSecuConfig::g_szPostTofuConfig =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<QvUaSecurityConfig>\n"
    "\t<Groups>\n"
    "\t\t<Group Name=\"Guests\">\n"
    "\t\t\t<DefaultAccess Namespace=\"http://opcfoundation.org/UA/\" Access=\"0x0000000B\"/>\n"
    "\t\t</Group>\n"
    "\t\t<Group Name=\"Users\" MemberOf=\"Guests\">\n"
    "\t\t\t<DefaultAccess Namespace=\"urn:[NodeName]:KyrmontAutomation:QvOpcUaServer:1\" Access=\"0x0000011B\"/>\n"
    "\t\t\t<DefaultAccess Namespace=\"http://opcfoundation.org/UA/DI/\" Access=\"0x0000011B\"/>\n"
    "\t\t\t<DefaultAccess Namespace=\"http://PLCopen.org/OpcUa/IEC61131-3/\" Access=\"0x0000011B\"/>\n"
    "\t\t\t<DefaultAccess Namespace=\"urn:KyrmontAutomation:Ua:Types:GlobalTypes\" Access=\"0x0000011B\"/>\n"
    "\t\t\t<DefaultAccess Namespace=\"urn:KyrmontAutomation:Ua:AC\" Access=\"0x0000011B\"/>\n"
    "\t\t\t<DefaultAccess Namespace=\"urn:KyrmontAutomation:Ua:ServerConfig\" Access=\"0x0000000B\"/>\n"
    "\t\t\t<DefaultAccess Namespace=\"urn:KyrmontAutomation:Ua:PLC1\" Access=\"0x000003FF\"/>\n"
    "\t\t</Group>\n"
    "\t\t<Group Name=\"Administrators\" MemberOf=\"Users\">\n"
    "\t\t\t<DefaultAccess Namespace=\"*\" Access=\"0x000003FF\"/>\n"
    "\t\t</Group>\n"
    "\t</Groups>\n"
    "\t<Users>\n"
    "\t\t<User Name=\"%1\" MemberOf=\"Administrators\" Auth=\"OS\" IsRoot=\"false\"/>\n"
    "\t</Users>\n"
    "</QvUaSecurityConfig>\n";

const char* const CKyUaSecuConfig::g_szPostTofuConfigFile = "QvUaSecurityConfig.Default.xml";

static_assert(std::char_traits<char>::length(KyUaAdmin::kConfigNamespaceUri) > 0);

namespace {

bool TruthyText(const char* text) {
  return text && (text[0] == '1' || text[0] == 't' || text[0] == 'T' || text[0] == 'y' || text[0] == 'Y');
}

std::string WithNodeName(const char* text) {
  std::string s = text ? text : "";
  ReplaceNodeName(s);
  return s;
}

// "0x" followed by at most eight hexadecimal digits.
bool ParseDefaultAccessMask(const char* text, uint32_t& mask) {
  if (!text || text[0] != '0' || text[1] != 'x' || !std::isxdigit(static_cast<unsigned char>(text[2]))) return false;
  unsigned value = 0;
  if (std::sscanf(text, "0x%08x", &value) != 1) return false;
  mask = value;
  return true;
}

// Hexadecimal with or without "0x"; what does not parse counts as far as it goes.
uint32_t ParseHexMask(const char* text) {
  if (!text) return 0;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

// A signed 64-bit number, decimal or "0x" hexadecimal, with an optional sign,
// saturating at the limits; false when no digit follows.
bool ParseDepth(const char* text, int64_t& value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p)) || (base == 10 && !std::isdigit(static_cast<unsigned char>(*p))))
    return false;
  unsigned __int128 magnitude = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + 1;
  for (; *p; ++p) {
    int digit;
    if (std::isdigit(static_cast<unsigned char>(*p)))
      digit = *p - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(*p)))
      digit = std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
    else
      break;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) magnitude = limit;
  }
  if (negative)
    value = magnitude >= limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  else
    value = magnitude >= limit ? INT64_MAX : static_cast<int64_t>(magnitude);
  return true;
}

std::string HashPassword(const std::string& password, const std::string& setting) {
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting.c_str(), &data, sizeof data);
  if (!hash || hash[0] == '*') return std::string();
  return hash;
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  unsigned char diff = static_cast<unsigned char>(a.size() != b.size());
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The user name goes into an XML attribute: characters with a meaning in XML
// are written as references, so a name cannot change the document.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& marker, const std::string& value) {
  for (std::size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + value.size()))
    text.replace(pos, marker.size(), value);
}

// Every node below node along forward hierarchical references, down to depth
// levels (-1: the whole hierarchy), uses node's access information. A node
// reached twice (references that lead back up) is handed down once.
void HandDownAccessInfo(UaNode* node, int32_t depth) {
  const UaNodeId hierarchical(OpcUaId_HierarchicalReferences, 0);
  std::set<UaNodeId> seen{node->nodeId()};
  // Breadth first: a node is first reached on its shortest path, with the most depth left.
  std::deque<std::pair<UaNode*, int32_t>> pending{{node, depth}};
  while (!pending.empty()) {
    auto [current, left] = pending.front();
    pending.pop_front();
    if (left == 0) continue;
    const int32_t next = left == -1 ? -1 : left - 1;
    for (const UaReference& r : current->forwardReferences()) {
      if (!UaIsReferenceSubtype(r.referenceTypeId(), hierarchical)) continue;
      UaNode* target = r.pTargetNode();
      if (!target || !seen.insert(target->nodeId()).second) continue;
      target->useAccessInfoFrom(node);
      pending.emplace_back(target, next);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- entities

int32_t CKyUaAccessEntity::ConsumeXml(const pugi::xml_node& element) {
  pugi::xml_attribute name = element.attribute("Name");
  if (!name) return CKyUaSecuConfig::kE_FAIL;
  m_name = name.value();
  CKyUaSecuConfig::TranslateNameToID(m_name, m_id);

  if (pugi::xml_attribute memberOf = element.attribute("MemberOf")) {
    std::string list = memberOf.value();
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) {
        int32_t id = -1;
        CKyUaSecuConfig::TranslateNameToID(list.substr(start, end - start), id);
        m_memberOf.push_back(id);
      }
      start = end + 1;
    }
  }
  m_isRoot = TruthyText(element.attribute("IsRoot").value());

  for (pugi::xml_node access : element.children("DefaultAccess")) {
    uint32_t mask = 0;
    if (!ParseDefaultAccessMask(access.attribute("Access").value(), mask)) return CKyUaSecuConfig::kE_FAIL;
    std::string ns = WithNodeName(access.attribute("Namespace").value());
    m_defaultAccessByName.emplace(ns, KyrmontPermissionsToUaPermissions(mask));
  }
  return 0;
}

int32_t CKyUaAccessEntity::TranslateNamespaceNames() {
  if (!CKyUaSecuConfig::IsLoaded()) return CKyUaSecuConfig::kE_FAIL;
  int32_t result = 0;
  for (const auto& [name, mask] : m_defaultAccessByName) {
    int64_t index;
    if (!name.empty() && name[0] == '*') {
      index = -1;
    } else {
      index = FindNamspaceIndexByName(UaString(name.c_str()));
      if (index < 0) {
        Trace(kTraceError, "TranslateNamespaceNames() didnt find namespace name %s; %s", m_name.c_str(), name.c_str());
        result = CKyUaSecuConfig::kE_FAIL;
        continue;
      }
    }
    std::lock_guard<std::mutex> lock(CKyUaSecuConfig::d->memoLock);
    m_defaultAccess.emplace(index, DEF_ACCESS{false, mask});
  }
  m_defaultAccessByName.clear();
  return result;
}

uint32_t CKyUaAccessEntity::DefaultAccess(int64_t namespaceIndex) {
  CKyUaSecuConfig::DKyUaSecuConfig* d = CKyUaSecuConfig::d;
  if (!d->loaded) return 0;
  std::lock_guard<std::mutex> lock(d->memoLock);
  DEF_ACCESS& entry = m_defaultAccess[namespaceIndex];
  if (entry.resolved) return entry.mask;
  // Every group reachable through the member-of lists adds its own entry
  // once; a group that is (indirectly) a member of itself ends the walk.
  uint32_t mask = entry.mask;
  std::set<int32_t> seen{m_id};
  std::vector<int32_t> pending(m_memberOf.rbegin(), m_memberOf.rend());
  while (!pending.empty()) {
    int32_t id = pending.back();
    pending.pop_back();
    if (!seen.insert(id).second) continue;
    CKyUaAccessEntity* group = CKyUaSecuConfig::GetAccessEntity(id);
    if (!group) continue;
    auto own = group->m_defaultAccess.find(namespaceIndex);
    if (own != group->m_defaultAccess.end()) {
      // A resolved entry already holds everything above that group.
      mask |= own->second.mask;
      if (own->second.resolved) continue;
    }
    for (auto it = group->m_memberOf.rbegin(); it != group->m_memberOf.rend(); ++it) pending.push_back(*it);
  }
  entry.mask = mask;
  entry.resolved = true;
  return mask;
}

bool CKyUaAccessEntity::IsMemberOf(int32_t id) const {
  if (!CKyUaSecuConfig::IsLoaded()) return false;
  if (id == m_id) return true;
  std::set<int32_t> seen{m_id};
  std::vector<int32_t> pending(m_memberOf.rbegin(), m_memberOf.rend());
  while (!pending.empty()) {
    int32_t next = pending.back();
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    CKyUaAccessEntity* group = CKyUaSecuConfig::GetAccessEntity(next);
    if (!group) continue;
    if (group->m_id == id) return true;
    for (auto it = group->m_memberOf.rbegin(); it != group->m_memberOf.rend(); ++it) pending.push_back(*it);
  }
  return false;
}

std::unique_ptr<CKyUaSecuConfUserGroup> CKyUaSecuConfUserGroup::FromXml(const pugi::xml_node& element) {
  if (!element || !element.first_attribute()) return nullptr;
  auto group = std::make_unique<CKyUaSecuConfUserGroup>();
  if (group->ConsumeXml(element) != 0) return nullptr;
  return group;
}

std::unique_ptr<CKyUaSecuConfUser> CKyUaSecuConfUser::FromXml(const pugi::xml_node& element) {
  if (!element) return nullptr;
  auto user = std::make_unique<CKyUaSecuConfUser>();
  if (user->ConsumeXml(element) != 0) return nullptr;
  std::string auth = element.attribute("Auth").value();
  if (auth == "Server")
    user->m_auth = AuthServer;
  else if (auth == "OS")
    user->m_auth = AuthOS;
  else if (auth == "None")
    user->m_auth = AuthNone;
  else if (auth == "X509")
    user->m_auth = AuthX509;
  else
    return nullptr;
  // A directory that maps logon names to entries by a search would take
  // filter characters in the name as a pattern (a*@host logging on as
  // another account): such names are refused.
  if (user->m_auth == AuthOS && !IsSafeDirectoryLogonName(user->m_name)) {
    Trace(kTraceError, "User \"%s\": a directory user name must not hold \"*\", \"(\", \")\" or \"\\\"",
          user->m_name.c_str());
    return nullptr;
  }
  if (user->m_auth == AuthServer) {
    std::string password = element.attribute("Password").value();
    if (password.empty()) return nullptr;
    if (password.rfind("$6$", 0) == 0) {
      user->m_passwordHash = password;
    } else {
      user->m_passwordHash = HashPassword(password, "$6$" + UserAuthenticator::generateSalt());
      std::fill(password.begin(), password.end(), '\0');
      if (user->m_passwordHash.empty()) return nullptr;
    }
  }
  return user;
}

bool CKyUaSecuConfUser::LogOnUser(const std::string& password) const {
  if (!CKyUaSecuConfig::IsLoaded()) return false;
  switch (m_auth) {
    case AuthNone: return true;
    case AuthOS: return logonOSUser(m_name.c_str(), password.c_str());
    case AuthServer: {
      if (m_passwordHash.empty()) return false;
      std::string offered = HashPassword(password, m_passwordHash);
      return !offered.empty() && ConstantTimeEquals(offered, m_passwordHash);
    }
    default: return false;
  }
}

// ---------------------------------------------------------------- access information

// The entry's security mode becomes the nodes' access restriction: signing
// required (1) or encryption required (3), checked against the session's channel.
CKyUaNodeAccessInfo::CKyUaNodeAccessInfo(int32_t securityMode) {
  if (securityMode == 1) setAccessRestrictions(0x1);
  if (securityMode == 3) setAccessRestrictions(0x2);
}

void CKyUaNodeAccessInfo::AddAccessTuple(int32_t id, uint32_t mask) {
  std::lock_guard<std::mutex> lock(m_tuplesLock);
  for (auto& tuple : m_tuples) {
    if (tuple.first == id) {
      tuple.second |= mask;
      return;
    }
  }
  m_tuples.emplace_back(id, mask);
}

bool CKyUaNodeAccessInfo::GetAccessTuple(std::size_t index, std::pair<int32_t, uint32_t>& tuple) const {
  std::lock_guard<std::mutex> lock(m_tuplesLock);
  if (index >= m_tuples.size()) return false;
  tuple = m_tuples[index];
  return true;
}

std::size_t CKyUaNodeAccessInfo::GetAccessTupleCount() const {
  std::lock_guard<std::mutex> lock(m_tuplesLock);
  return m_tuples.size();
}

void CKyUaNodeAccessInfo::Merge(const CKyUaNodeAccessInfo& other) {
  std::vector<std::pair<int32_t, uint32_t>> tuples;
  {
    std::lock_guard<std::mutex> lock(other.m_tuplesLock);
    tuples = other.m_tuples;
  }
  for (const auto& [id, mask] : tuples) AddAccessTuple(id, mask);
  // The stricter restriction of the two holds.
  setAccessRestrictions(static_cast<OpcUa_UInt16>(accessRestrictions() | other.accessRestrictions()));
}

bool CKyUaNodeAccessInfo::Grants(const CKyUaSecuConfUser& user, uint32_t permissions) const {
  std::lock_guard<std::mutex> lock(m_tuplesLock);
  for (const auto& [id, mask] : m_tuples)
    if ((permissions & ~mask) == 0 && user.IsMemberOf(id)) return true;
  return false;
}

UaStatus CKyUaNodeAccessInfo::hasAccess(Session* session, OpcUa_UInt32 permissions, OpcUa_UInt16 securityMode,
                                        OpcUa_Byte flags) const {
  // A channel weaker than the entry asks for is refused whoever the user is.
  if (flags & CheckAccessRestrictions) {
    UaStatus restricted = NodeAccessInfo::hasAccess(session, permissions, securityMode, CheckAccessRestrictions);
    if (restricted.isBad()) return restricted;
  }
  SessionUserContextBase* context = session ? session->getUserContext() : nullptr;
  if (!context) return NodeAccessInfo::hasAccess(session, permissions, securityMode, flags);
  UaStatus result;
  if (context->isRoot() || !(flags & CheckPermissions)) {
    result = OpcUa_Good;
  } else if (auto* ours = dynamic_cast<CKyUaSessionUserContext*>(context)) {
    const CKyUaSecuConfUser* user = ours->GetUser();
    result = (user && Grants(*user, permissions)) ? OpcUa_Good : OpcUa_BadUserAccessDenied;
  } else {
    result = NodeAccessInfo::hasAccess(session, permissions, securityMode, flags);
  }
  context->releaseReference();
  return result;
}

// ---------------------------------------------------------------- node access entries

CKyUaSecuConfigNodeAccessEntry::CKyUaSecuConfigNodeAccessEntry() = default;

CKyUaSecuConfigNodeAccessEntry::~CKyUaSecuConfigNodeAccessEntry() {
  if (m_accessInfo) m_accessInfo->releaseReference();
}

std::unique_ptr<CKyUaSecuConfigNodeAccessEntry> CKyUaSecuConfigNodeAccessEntry::FromXml(const pugi::xml_node& element) {
  if (!element) return nullptr;
  int32_t securityMode = 0;
  if (pugi::xml_attribute mode = element.attribute("SecurityMode")) {
    std::string text = mode.value();
    if (text == "NONE")
      securityMode = 0;
    else if (text == "SIGNING_REQUIRED")
      securityMode = 1;
    else if (text == "ENCRYPTION_REQUIRED")
      securityMode = 3;
    else
      return nullptr;
  }
  auto entry = std::make_unique<CKyUaSecuConfigNodeAccessEntry>();
  entry->m_accessInfo = new CKyUaNodeAccessInfo(securityMode);
  for (pugi::xml_node node : element.children("NodeId")) {
    pugi::xml_attribute ns = node.attribute("NS"), id = node.attribute("Id"), depth = node.attribute("Depth");
    if (!ns || !id || !depth) return nullptr;
    NodeEntry nodeEntry;
    nodeEntry.namespaceUri = WithNodeName(ns.value());
    nodeEntry.nodeId = id.value();
    if (!ParseDepth(depth.value(), nodeEntry.depth)) return nullptr;
    entry->m_nodes.push_back(std::move(nodeEntry));
  }
  bool anyGroup = false;
  for (pugi::xml_node group : element.children("Group")) {
    pugi::xml_attribute name = group.attribute("Name");
    if (!name) return nullptr;
    int32_t id = -1;
    CKyUaSecuConfig::TranslateNameToID(name.value(), id);
    entry->m_accessInfo->AddAccessTuple(
        id, KyrmontPermissionsToUaPermissions(ParseHexMask(group.attribute("Access").value())));
    anyGroup = true;
  }
  if (entry->m_nodes.empty() || !anyGroup) return nullptr;
  return entry;
}

int32_t CKyUaSecuConfigNodeAccessEntry::ApplyNodeSecurityConfig(ServerManager* serverManager) {
  NodeManagerRoot* root = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  if (!root) return CKyUaSecuConfig::kE_FAIL;
  int32_t result = 0;
  for (const NodeEntry& entry : m_nodes) {
    int32_t index = FindNamspaceIndexByName(UaString(entry.namespaceUri.c_str()));
    if (index < 0) {
      Trace(kTraceError, "ApplyNodeSecurityConfig() could not finde namespace with name <%s>",
            entry.namespaceUri.c_str());
      result = CKyUaSecuConfig::kE_FAIL;
      continue;
    }
    UaNodeId nodeId = UaNodeId::fromXmlString(UaString(entry.nodeId.c_str()));
    nodeId.setNamespaceIndex(static_cast<OpcUa_UInt16>(index));
    NodeManager* manager = root->getNodeManagerByNamespace(static_cast<OpcUa_UInt16>(index));
    NodeManagerUaNode* store = manager ? manager->getNodeManagerUaNode() : nullptr;
    UaNode* node = (!nodeId.isNull() && store) ? store->getNode(nodeId) : nullptr;
    if (!node) {
      Trace(kTraceError, "ApplyNodeSecurityConfig() did not find configured node id (%s)",
            nodeId.toXmlString().toUtf8());
      result = CKyUaSecuConfig::kE_FAIL;
      continue;
    }
    node->setAccessInfo(m_accessInfo);
    if (entry.depth != 0) {
      int32_t depth = entry.depth < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(entry.depth, INT32_MAX));
      HandDownAccessInfo(node, depth);
    }
    node->releaseReference();
  }
  return result;
}

// ---------------------------------------------------------------- the configuration

namespace {

// Reads the three lists of a document into a record; E_FAIL at the first
// invalid group, user or access entry.
// "DirectoryLogon" "Timeout": how long a directory logon waits for the
// connection and for each answer, in milliseconds (1 to 600000).
bool ReadDirectoryTimeout(const pugi::xml_document& document, uint32_t& timeoutMs) {
  pugi::xml_attribute attribute = document.select_node("QvUaSecurityConfig/DirectoryLogon").node().attribute("Timeout");
  if (!attribute) return true;
  const std::string text = attribute.value();
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end || errno || value < 1 ||
      value > 600000) {
    Trace(kTraceError, "DirectoryLogon Timeout \"%s\" is invalid (1 to 600000 ms)", text.c_str());
    return false;
  }
  timeoutMs = static_cast<uint32_t>(value);
  return true;
}

void SetDirectoryTimeout(uint32_t timeoutMs) {
  UserAuthenticator::Settings settings = UserAuthenticator::GetSettings();
  settings.directoryTimeoutMs = timeoutMs;
  UserAuthenticator::SetSettings(settings);
}

int32_t FillFromXml(CKyUaSecuConfig::DKyUaSecuConfig& record, const pugi::xml_document& document) {
  struct Filling {
    explicit Filling(CKyUaSecuConfig::DKyUaSecuConfig* r) : previous(t_loading) { t_loading = r; }
    ~Filling() { t_loading = previous; }
    CKyUaSecuConfig::DKyUaSecuConfig* previous;
  } filling(&record);
  record.document.reset(document);
  for (pugi::xpath_node node : document.select_nodes("QvUaSecurityConfig/Groups/Group")) {
    auto group = CKyUaSecuConfUserGroup::FromXml(node.node());
    if (!group || record.groups.count(group->GetId())) return CKyUaSecuConfig::kE_FAIL;
    int32_t id = group->GetId();
    record.groups.emplace(id, std::move(group));
  }
  for (pugi::xpath_node node : document.select_nodes("QvUaSecurityConfig/Users/User")) {
    auto user = CKyUaSecuConfUser::FromXml(node.node());
    if (!user || record.users.count(user->GetId())) return CKyUaSecuConfig::kE_FAIL;
    switch (user->GetAuthKind()) {
      case CKyUaSecuConfUser::AuthServer:
      case CKyUaSecuConfUser::AuthOS: record.hasStandardUser = true; break;
      case CKyUaSecuConfUser::AuthNone:
        if (user->GetName() == "Anonymous")
          record.hasAnonUser = true;
        else
          record.hasStandardUser = true;
        break;
      case CKyUaSecuConfUser::AuthX509: record.hasX509User = true; break;
    }
    int32_t id = user->GetId();
    record.users.emplace(id, std::move(user));
  }
  for (pugi::xpath_node node : document.select_nodes("QvUaSecurityConfig/AccessInfos/AccessInfo")) {
    auto entry = CKyUaSecuConfigNodeAccessEntry::FromXml(node.node());
    if (!entry) return CKyUaSecuConfig::kE_FAIL;
    record.nodeEntries.push_back(std::move(entry));
  }
  uint32_t directoryTimeoutMs = UserAuthenticator::kDefaultDirectoryTimeoutMs;
  if (!ReadDirectoryTimeout(document, directoryTimeoutMs)) return CKyUaSecuConfig::kE_FAIL;
  SetDirectoryTimeout(directoryTimeoutMs);
  record.loaded = true;
  return 0;
}

}  // namespace

int32_t CKyUaSecuConfig::LoadFromXml(const pugi::xml_document& document) {
  if (!document.first_child()) return kE_POINTER;
  auto fresh = std::make_unique<DKyUaSecuConfig>();
  int32_t result = FillFromXml(*fresh, document);
  // A refused document leaves an empty configuration in force, not the part
  // read before the fault nor an earlier one: no user logs on, anonymous
  // logon is off and every right is 0.
  if (result < 0) fresh = std::make_unique<DKyUaSecuConfig>();
  std::swap(g_live, fresh);
  d = g_live.get();
  return result;
}

int32_t CKyUaSecuConfig::LoadToTofu() {
  pugi::xml_document document;
  if (!document.load_string(g_szPreTofuConfig)) return kE_FAIL;
  int32_t result = LoadFromXml(document);
  if (result < 0) return result;
  d->loaded = true;
  d->firstBoot = true;
  return 0;
}

int32_t CKyUaSecuConfig::CreatePostTofuConfig(const std::string& user, const std::string& path) {
  std::string defaultFile =
      CKyUaServerconfigBase::GetServerConfigBaseDir().toStdString() + "/" + g_szPostTofuConfigFile;
  std::string text;
  if (fileExists(defaultFile)) {
    int32_t read = KyUaReadTextFile(defaultFile, text);
    if (read != 0) return read;
  } else {
    text = g_szPostTofuConfig;
  }
  ReplaceAll(text, "%1", XmlEscaped(user));
  return KyUaWriteTextFile(path, text);
}

void CKyUaSecuConfig::Unload() {
  SetDirectoryTimeout(UserAuthenticator::kDefaultDirectoryTimeoutMs);
  d->nodeEntries.clear();
  d->users.clear();
  d->groups.clear();
  d->nameIds.clear();
  d->document.reset();
  d->nextId = 1;
  d->loaded = false;
  d->firstBoot = false;
  d->hasX509User = false;
  d->hasAnonUser = false;
  d->hasStandardUser = false;
}

bool CKyUaSecuConfig::IsLoaded() { return d->loaded; }
bool CKyUaSecuConfig::IsInTofuMode() { return d->firstBoot; }
bool CKyUaSecuConfig::GetHasAnonUser() { return d->hasAnonUser; }
bool CKyUaSecuConfig::GetHasX509User() { return d->hasX509User; }
bool CKyUaSecuConfig::GetHasStandardUser() { return d->hasStandardUser; }

int32_t CKyUaSecuConfig::TranslateNameToID(const std::string& name, int32_t& id) {
  DKyUaSecuConfig& table = NameTable();
  auto it = table.nameIds.find(name);
  if (it != table.nameIds.end()) {
    id = it->second;
    return 0;
  }
  if (table.nextId == 0) return kE_FAIL;
  id = table.nextId++;
  table.nameIds.emplace(name, id);
  return 0;
}

CKyUaAccessEntity* CKyUaSecuConfig::GetAccessEntity(int32_t id) {
  auto it = d->groups.find(id);
  return it == d->groups.end() ? nullptr : it->second.get();
}

CKyUaSecuConfUser* CKyUaSecuConfig::GetUser(int32_t id) {
  auto it = d->users.find(id);
  return it == d->users.end() ? nullptr : it->second.get();
}

CKyUaSecuConfUser* CKyUaSecuConfig::GetUser(const std::string& name) {
  for (const auto& [id, user] : d->users)
    if (user->GetName() == name) return user.get();
  return nullptr;
}

int32_t CKyUaSecuConfig::TranslateNamespaceNames() {
  int32_t result = 0;
  for (const auto& [id, group] : d->groups)
    if (group->TranslateNamespaceNames() < 0) result = kE_FAIL;
  for (const auto& [id, user] : d->users)
    if (user->TranslateNamespaceNames() < 0) result = kE_FAIL;
  return result;
}

int32_t CKyUaSecuConfig::ApplyNodeSecurityConfig(ServerManager* serverManager) {
  int32_t result = 0;
  for (const auto& entry : d->nodeEntries)
    if (entry->ApplyNodeSecurityConfig(serverManager) < 0) result = kE_FAIL;
  return result;
}

int32_t CKyUaSecuConfig::ApplyNSLevelSecurityConfig(ServerManager* serverManager) {
  if (!serverManager) return kE_INVALIDARG;
  int32_t translated = TranslateNamespaceNames();
  if (translated < 0) return translated;
  NodeManagerRoot* root = serverManager->getNodeManagerRoot();
  if (!root) return kE_FAIL;
  int32_t result = 0;
  for (uint32_t index = 0; index <= 0xFFFF; ++index) {
    NodeManager* manager = root->getNodeManagerByNamespace(static_cast<OpcUa_UInt16>(index));
    if (!manager) break;
    // Namespace 0 keeps the platform's rules, unless no configuration is in
    // force: then no namespace is left without a (closed) default.
    if (index == 0 && d->loaded) continue;
    NodeManagerUaNode* store = manager->getNodeManagerUaNode();
    if (!store) {
      result = kE_FAIL;
      continue;
    }
    auto* info = new CKyUaNodeAccessInfo;
    for (const auto& [id, group] : d->groups)
      info->AddAccessTuple(id, group->DefaultAccess(index) | group->DefaultAccess(-1));
    for (const auto& [id, user] : d->users)
      info->AddAccessTuple(id, user->DefaultAccess(index) | user->DefaultAccess(-1));
    store->setDefaultPermissions(info);
    if (auto* io = dynamic_cast<IOManagerUaNode*>(store->getIOManager(nullptr, OpcUa_Attributes_Value)))
      io->setIODefaultPermissions(info);
    info->releaseReference();
  }
  return result;
}

// ---------------------------------------------------------------- session user context

bool CKyUaSessionUserContext::isRoot() const { return m_user && m_user->IsRoot(); }

void CKyUaSessionUserContext::setUserId(OpcUa_UInt16 id) {
  m_user = CKyUaSecuConfig::GetUser(static_cast<int32_t>(id));
}

bool CKyUaSessionUserContext::permissionCheck(NodeAccessInfo* info, const UaNodeId& nodeId,
                                              OpcUa_UInt16 permissions) const {
  if (!m_user) return false;
  if (isRoot()) return true;
  if (auto* ours = dynamic_cast<CKyUaNodeAccessInfo*>(info)) return ours->Grants(*m_user, permissions);
  return (permissions & ~m_user->DefaultAccess(nodeId.namespaceIndex())) == 0;
}
