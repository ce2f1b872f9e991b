#include "server/descriptions/jqm_types.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/descriptions/jqm_method.h"
#include "server/platform/os_thread.h"
#include "xml_internal.h"

using namespace QvAtlCom;
using namespace QvDescriptions;

const char gc_jqmTypeNames[kJqmTypeNameCount][16] = {
    "~~FOLDER",    "~~CPP_MODULE", "~~PLC_MODULE",  "~~DATAAREA", "~~SYMBOL",      "~~COMPLEX",      "BYTE",
    "USINT",       "SINT",         "WORD",          "UINT",       "INT",           "DWORD",          "UDINT",
    "DINT",        "LWORD",        "ULINT",         "LINT",       "REAL",          "LREAL",          "BIT",
    "BIT2",        "BIT3",         "BIT4",          "BIT5",       "BIT6",          "BIT7",           "BIT8",
    "UXINT",       "XINT",         "XWORD",         "UINT24",     "INT24",         "UINT40",         "INT40",
    "UINT48",      "INT48",        "UINT56",        "INT56",      "TIME",          "DATE",           "TOD",
    "TIME_OF_DAY", "DT",           "DATE_AND_TIME", "LTIME",      "SLAVE_MESSAGE", "MASTER_MESSAGE", "STRING",
    "WSTRING",     "~~INVALID",
};

JQM_DEFTYPE TypenameToDefType(const char* name) {
  if (!name) return JQM_DEFTYPE_INVALID;
  for (int i = 0; i < JQM_DEFTYPE_INVALID; ++i) {
    if (std::strcmp(gc_jqmTypeNames[i], name) == 0) return static_cast<JQM_DEFTYPE>(i);
  }
  if (StartsWith(name, "STRING(")) return JQM_DEFTYPE_STRING;
  if (StartsWith(name, "WSTRING(")) return JQM_DEFTYPE_WSTRING;
  return JQM_DEFTYPE_INVALID;
}

bool IsTypeNode(pugi::xml_node node) {
  if (!node) return false;
  const char* n = node.name();
  return std::strcmp(n, "Type") == 0 || std::strcmp(n, "BaseType") == 0 || std::strcmp(n, "ExtendsType") == 0 ||
         std::strcmp(n, "ReturnType") == 0;
}

std::string GetPropertyValue(const char* name, pugi::xml_node properties) {
  if (!name) return std::string();
  for (pugi::xml_node p = properties.child("Property"); p; p = p.next_sibling("Property")) {
    if (std::strcmp(ChildText(p, "Name"), name) == 0) return ChildText(p, "Value");
  }
  return std::string();
}

namespace {

bool HasPouTypeFunctionBlock(pugi::xml_node properties) {
  for (pugi::xml_node p = properties.child("Property"); p; p = p.next_sibling("Property")) {
    if (std::strcmp(ChildText(p, "Name"), "PouType") == 0 && std::strcmp(ChildText(p, "Value"), "FunctionBlock") == 0)
      return true;
  }
  return false;
}

}  // namespace

TYPESPEC DetermineTypespec(pugi::xml_node node) {
  if (!node) return TYPESPEC_FUNCTION_POINTER;
  pugi::xml_node baseType = node.child("BaseType");
  if (baseType && std::strcmp(baseType.attribute("GUID").value(), kIecBaseTypeGuidText) == 0) return TYPESPEC_BASETYPE;
  if (std::strcmp(node.name(), "ReturnType") == 0) return TYPESPEC_ALIAS;
  pugi::xml_node name = node.child("Name");
  if (name && EqualsNoCase(name.attribute("IecBaseType").value(), "true") &&
      EqualsNoCase(name.attribute("GlobalType").value(), "true"))
    return TYPESPEC_BASETYPE;
  if (!baseType && !node.child("Type")) {
    if (!node.first_child()) return TYPESPEC_STRUCT;
    if (HasPouTypeFunctionBlock(node.child("Properties"))) return TYPESPEC_STRUCT;
    if (node.child("SubItem")) return TYPESPEC_STRUCT;
    if (node.child("Method")) return TYPESPEC_METHODS_ONLY;
    return TYPESPEC_STRUCT;
  }
  if (node.child("ArrayInfo")) return TYPESPEC_ARRAY;
  if (node.child("EnumInfo")) return TYPESPEC_ENUM;
  if (node.child("FunctionPointer")) return TYPESPEC_FUNCTION_POINTER;
  return TYPESPEC_ALIAS;
}

namespace QvCppUtils::detail {

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0 || !format) return -1;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}

int sscanf_s(const char* text, const char* format, ...) {
  if (!text || !format || std::strstr(format, "%s")) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsscanf(text, format, args);
  va_end(args);
  return n < 0 ? 0 : n;
}

}  // namespace QvCppUtils::detail

// ---- CJqmTypeInfo ----

HRESULT CJqmTypeInfo::ConsumeXml(pugi::xml_node node) {
  m_typeName = node ? node.child_value() : "";
  m_namespace.clear();
  m_guidText.clear();
  m_guid = _GUID{};
  m_pointer = false;
  m_reference = false;
  if (m_typeName.empty()) return E_FAIL;
  m_namespace = node.attribute("Namespace").value();
  m_guidText = node.attribute("GUID").value();
  if (!m_guidText.empty() && OsCLSIDFromStringA(m_guidText.c_str(), &m_guid) < 0) m_guid = _GUID{};
  const char* pointerTo = node.attribute("PointerTo").value();
  m_pointer = DecimalToInt64(pointerTo) > 0 || EqualsNoCase(pointerTo, "true");
  const char* referenceTo = node.attribute("ReferenceTo").value();
  m_reference = std::strcmp(referenceTo, "1") == 0 || EqualsNoCase(referenceTo, "true");
  return S_OK;
}

HRESULT CJqmTypeInfo::ReadTypeInfo(pugi::xml_node node) {
  if (!node) return E_POINTER;
  if (IsTypeNode(node)) return ConsumeXml(node);
  pugi::xml_node name = node.child("Name");
  if (!name) return E_FAIL;
  return ConsumeXml(name);
}

HRESULT CJqmTypeInfo::ReadBaseTypeInfo(pugi::xml_node node) {
  if (!node) return E_POINTER;
  if (IsTypeNode(node)) return ConsumeXml(node);
  pugi::xml_node ref = node.child("Type");
  if (!ref) ref = node.child("DataType");
  if (!ref) ref = node.child("BaseType");
  if (!ref) return E_FAIL;
  return ConsumeXml(ref);
}

// ---- CJqmTypeDecl ----

CJqmTypeDecl::~CJqmTypeDecl() {
  if (m_arrayInfo) m_arrayInfo->Release();
  if (m_properties) m_properties->Release();
}

HRESULT CJqmTypeDecl::Attach(pugi::xml_node dataType) {
  m_guidState = 0;
  m_name.clear();
  if (!dataType) return E_FAIL;
  pugi::xml_node name = dataType.child("Name");
  if (!name) return E_FAIL;
  m_name = name.child_value();
  m_namespace = name.attribute("Namespace").value();
  m_iecBaseType = EqualsNoCase(name.attribute("IecBaseType").value(), "true");
  m_pointerType = static_cast<bool>(dataType.attribute("PointerTo"));
  m_guidText = name.attribute("GUID").value();
  m_guid = _GUID{};
  if (!m_guidText.empty() && OsCLSIDFromStringA(m_guidText.c_str(), &m_guid) < 0) m_guid = _GUID{};
  m_guidState = 1;
  m_node = dataType;
  m_typespec = DetermineTypespec(dataType);
  m_bitSize = -1;
  m_bitOffs = -1;
  if (m_arrayInfo) {
    m_arrayInfo->Release();
    m_arrayInfo = nullptr;
  }
  auto* info = new CJqmArrayInfo();
  info->AddRef();
  if (SUCCEEDED(info->FromXml(dataType, "ArrayInfo")))
    m_arrayInfo = info;
  else
    info->Release();
  if (!m_properties) {
    m_properties = new CJqmProperties();
    m_properties->AddRef();
  }
  (void)m_properties->AddProps(JqmPropertyElements(dataType));
  return S_OK;
}

namespace {

char* CopyDeclText(const std::string& text, char* dst, size_t& len) {
  size_t n = text.size() + 1;
  if (dst) {
    if (len >= n)
      std::memcpy(dst, text.c_str(), n);
    else if (len > 0)
      dst[0] = '\0';
  }
  len = n;
  return dst;
}

// A cached size or offset read from a child text: -1 for an empty text, the
// decimal value when not 0, 0 only when the text really begins with "0".
int64_t ReadCachedBits(pugi::xml_node node, const char* child, int64_t& cache) {
  if (cache != -1) return cache;
  const char* text = ChildText(node, child);
  if (!*text) return -1;
  int64_t value = DecimalToInt64(text);
  if (value != 0) {
    cache = value;
    return value;
  }
  if (text[0] == '0') {
    cache = 0;
    return 0;
  }
  cache = -1;
  return -1;
}

}  // namespace

char* CJqmTypeDecl::GetName(char* dst, size_t& len) {
  if (!m_node) return nullptr;
  return CopyDeclText(m_name, dst, len);
}

char* CJqmTypeDecl::GetNamespace(char* dst, size_t& len) {
  if (!m_node) return nullptr;
  return CopyDeclText(m_namespace, dst, len);
}

char* CJqmTypeDecl::GetGuid(char* dst, size_t& len) {
  if (!dst || !m_node) return nullptr;
  if (len > 0) {
    size_t copy = std::min(len - 1, m_guidText.size());
    std::memcpy(dst, m_guidText.data(), copy);
    dst[copy] = '\0';
  }
  len = m_guidText.empty() ? 0 : m_guidText.size() + 1;
  return dst;
}

int64_t CJqmTypeDecl::GetBitSize() {
  if (!m_node) return 0;
  return ReadCachedBits(m_node, "BitSize", m_bitSize);
}

int64_t CJqmTypeDecl::GetBitOffs() {
  if (!m_node) return -1;
  return ReadCachedBits(m_node, "BitOffs", m_bitOffs);
}

IJqmArrayInfo* CJqmTypeDecl::GetArrayInfo() {
  if (m_arrayInfo) m_arrayInfo->AddRef();
  return m_arrayInfo;
}

HRESULT CJqmTypeDecl::GetBaseTypeName(std::string& name) {
  name = ChildText(m_node, "BaseType");
  return name.empty() ? E_FAIL : S_OK;
}

HRESULT CJqmTypeDecl::GetBaseTypeGuid(std::string& guid) {
  guid = m_node.child("BaseType").attribute("GUID").value();
  return S_OK;
}

// ---- CJqmTypeCache ----

uint64_t CJqmTypeCache::HashFn(const _GUID* guid, const char* name) const {
  uint64_t h = 0;
  if (name) {
    for (const char* p = name; *p; ++p)
      h = h * 65599u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*p)));
  }
  if (guid) {
    uint8_t bytes[16] = {static_cast<uint8_t>(guid->Data1),
                         static_cast<uint8_t>(guid->Data1 >> 8),
                         static_cast<uint8_t>(guid->Data1 >> 16),
                         static_cast<uint8_t>(guid->Data1 >> 24),
                         static_cast<uint8_t>(guid->Data2),
                         static_cast<uint8_t>(guid->Data2 >> 8),
                         static_cast<uint8_t>(guid->Data3),
                         static_cast<uint8_t>(guid->Data3 >> 8),
                         guid->Data4[0],
                         guid->Data4[1],
                         guid->Data4[2],
                         guid->Data4[3],
                         guid->Data4[4],
                         guid->Data4[5],
                         guid->Data4[6],
                         guid->Data4[7]};
    for (uint8_t b : bytes) h = h * 65599u + b;
  }
  return h % m_buckets;
}

HRESULT CJqmTypeCache::Add2Cache(CJqmTypeInfo* info, CJqmTypeDecl* decl) {
  if (!info || !decl) return E_POINTER;
  std::string name = info->GetTypename();
  uint64_t bucket = HashFn(&info->GetGuid(), name.c_str());
  decl->AddRef();
  m_map[bucket].push_back(decl);
  return S_OK;
}

HRESULT CJqmTypeCache::FindCached(CJqmTypeInfo* info, CJqmTypeDecl** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!info) return E_POINTER;
  std::string name = info->GetTypename();
  std::string nameSpace = info->GetTypenamespace();
  std::string guidText = info->GetTypeGuid();
  auto it = m_map.find(HashFn(&info->GetGuid(), name.c_str()));
  if (it == m_map.end() || it->second.empty()) return E_FAIL;
  const std::vector<CJqmTypeDecl*>& list = it->second;
  CJqmTypeDecl* found = nullptr;
  if (list.size() == 1) {
    CJqmTypeDecl* d = list.front();
    if (!guidText.empty() && !d->GuidText().empty()) {
      if (guidText == d->GuidText()) found = d;
    } else if (!name.empty() && name == d->Name() && nameSpace == d->Namespace()) {
      found = d;
    }
  } else {
    for (CJqmTypeDecl* d : list) {
      bool match = guidText.empty() ? (nameSpace == d->Namespace() && name == d->Name()) : guidText == d->GuidText();
      if (match) {
        found = d;
        break;
      }
    }
  }
  if (!found) return E_FAIL;
  found->AddRef();
  *out = found;
  return S_OK;
}

void CJqmTypeCache::Clear() {
  for (auto& [bucket, list] : m_map) {
    for (CJqmTypeDecl* d : list) d->Release();
  }
  m_map.clear();
}
