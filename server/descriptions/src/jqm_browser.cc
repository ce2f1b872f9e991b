#include "server/descriptions/jqm_browser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/descriptions/jqm_symbol.h"
#include "server/platform/os_thread.h"
#include "server/platform/platform_settings.h"
#include "xml_internal.h"

using namespace QvAtlCom;
using namespace QvDescriptions;

namespace {

// Declaration of a string type of a given length that no file declares.
constexpr const char* sXmlBaseTypeFormat =
    "<DataType><Name GUID=\"%s\" GlobalType=\"true\" IecBaseType=\"true\" CName=\"%s\">%s(%i)</Name>"
    "<BitSize>%i</BitSize><BaseType GUID=\"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}\"/></DataType>";

// Longest string length whose bit size still fits the declaration's 32-bit
// number (wide strings take 16 bits per character).
constexpr long long kMaxStringLength = 0x7FFFFFFF / 16 - 1;

bool IsAllBytes(const _GUID& g, uint8_t b) {
  uint32_t d1 = b * 0x01010101u;
  uint16_t d2 = static_cast<uint16_t>(b * 0x0101u);
  if (g.Data1 != d1 || g.Data2 != d2 || g.Data3 != d2) return false;
  for (uint8_t x : g.Data4)
    if (x != b) return false;
  return true;
}

// The length of "STRING(<n>)": the number as a "%i" conversion reads it.
bool ReadStringLength(const char* text, long long& length) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  char* end = nullptr;
  length = std::strtoll(p, &end, 0);
  if (end == p || errno == ERANGE) return false;
  return true;
}

}  // namespace

IJqmBrowser* NewJqmBrowser() {
  auto* browser = new (std::nothrow) CJqmBrowser();
  if (browser) browser->AddRef();
  return browser;
}

CJqmBrowser::CJqmBrowser() : m_cache(new CJqmTypeCache(1000)) {}

CJqmBrowser::~CJqmBrowser() {
  m_cache->Clear();
  delete m_cache;
  m_modules.clear();
}

bool CJqmBrowser::LoadDocument(const char* path, bool trace) {
  auto doc = std::make_unique<pugi::xml_document>();
  std::string error;
  bool ok = LoadXmlFile(*doc, path, kMaxFileSize, error);
  // Symbols made from the previous document may still point into it.
  if (m_doc && m_doc->first_child()) m_retiredDocs.push_back(std::move(m_doc));
  m_doc = std::move(doc);
  m_cache->Clear();
  m_modules.clear();
  m_typesNode = pugi::xml_node();
  m_loaded = ok;
  m_path = path ? path : "";
  if (!ok && trace)
    QvPlatform::Trace(QvPlatform::kTraceError, "Xml parser failed to load file (%s -> %s)", m_path.c_str(),
                      error.c_str());
  return ok;
}

HRESULT CJqmBrowser::ParseJqmFile(const char* path, const char* typesPath) {
  if (!LoadDocument(path, true)) return E_FAIL;
  pugi::xml_node root = m_doc->child("QvModuleClass");
  m_modules = ChildElements(root, "Modules", "Module");
  m_typesNode = root.child("DataTypes");
  (void)AddJqmTypeDeclarations(typesPath);
  if (!m_typesNode) {
    QvPlatform::Trace(QvPlatform::kTraceError, "Module-class file %s has no DataTypes element", m_path.c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CJqmBrowser::ParseWqjFile(const char* instancePath, const char* classPath) {
  if (!LoadDocument(instancePath, true)) return E_FAIL;
  pugi::xml_document classDoc;
  std::string error;
  if (!LoadXmlFile(classDoc, classPath, kMaxFileSize, error)) {
    QvPlatform::Trace(QvPlatform::kTraceError, "Xml parser failed to load file (%s -> %s)", classPath ? classPath : "",
                      error.c_str());
    return E_FAIL;
  }
  pugi::xml_node classTypes = classDoc.child("QvModuleClass").child("DataTypes");
  pugi::xml_node root = m_doc->child("QvModuleInstance");
  pugi::xml_node types = root.child("DataTypes");
  if (!root || !types) {
    QvPlatform::Trace(QvPlatform::kTraceError, "Module-instance file %s has no QvModuleInstance/DataTypes element",
                      m_path.c_str());
    return E_FAIL;
  }
  for (pugi::xml_node d = classTypes.child("DataType"); d; d = d.next_sibling("DataType")) types.append_copy(d);
  m_modules = ChildElements(root, "Module");
  m_typesNode = types;
  return S_OK;
}

HRESULT CJqmBrowser::AddJqmTypeDeclarations(const char* path) {
  pugi::xml_document extra;
  std::string error;
  bool ok = LoadXmlFile(extra, path, kMaxFileSize, error);
  if (!ok && path && *path)
    QvPlatform::Trace(QvPlatform::kTraceWarning, "Xml parser failed to load file (%s -> %s)", path, error.c_str());
  pugi::xml_node own = m_doc ? m_doc->child("QvModuleClass").child("DataTypes") : pugi::xml_node();
  if (!ok || !own) return E_FAIL;
  pugi::xml_node types = extra.child("QvModuleClass").child("DataTypes");
  for (pugi::xml_node d = types.child("DataType"); d; d = d.next_sibling("DataType")) own.append_copy(d);
  return S_OK;
}

IJqmSymbol* CJqmBrowser::GetFirstModule() {
  if (!m_loaded || m_modules.empty()) return nullptr;
  auto* module = new (std::nothrow) CJqmSymbol_Module();
  if (!module) return nullptr;
  module->AddRef();
  if (FAILED(module->Init(m_modules.front(), this))) {
    module->Release();
    return nullptr;
  }
  return module;
}

bool CJqmBrowser::GetDocumentHash(_GUID& hash) {
  if (!m_loaded || !m_doc) return false;
  pugi::xml_node root = m_doc->document_element();
  if (std::strcmp(root.name(), "QvModuleClass") != 0) return false;
  pugi::xml_attribute attr = root.attribute("Hash");
  if (!attr) return false;
  return OsCLSIDFromStringA(attr.value(), &hash) >= 0;
}

HRESULT CJqmBrowser::SetOption(PARSER_OPTIONS option, long value) {
  if (option != PARSER_OPTION_BIG_ENUMS_NUMERIC) return E_FAIL;
  m_bigEnumsNumeric = value != 0;
  return S_OK;
}

HRESULT CJqmBrowser::FindTypeDecl(CJqmTypeInfo* info, CJqmTypeDecl** out) {
  if (!info || !out) return E_POINTER;
  *out = nullptr;
  const _GUID& guid = info->GetGuid();
  if (IsAllBytes(guid, 0xFF)) return E_FAIL;
  if (SUCCEEDED(m_cache->FindCached(info, out))) return S_OK;
  if (!IsAllBytes(guid, 0)) {
    std::string guidText = info->GetTypeGuid();
    if (SUCCEEDED(FindTypeDeclByGuid(guidText, out)) && *out) {
      m_cache->Add2Cache(info, *out);
      return S_OK;
    }
  }
  std::string name = info->GetTypename();
  std::string nameSpace = info->GetTypenamespace();
  HRESULT hr = FindTypeDeclByTypeName(name, nameSpace, out);
  if (SUCCEEDED(hr) && *out) m_cache->Add2Cache(info, *out);
  return hr;
}

namespace {

HRESULT AttachNew(pugi::xml_node dataType, CJqmTypeDecl** out) {
  auto* decl = new (std::nothrow) CJqmTypeDecl();
  if (!decl) return E_OUTOFMEMORY;
  decl->AddRef();
  HRESULT hr = decl->Attach(dataType);
  if (FAILED(hr)) {
    decl->Release();
    return hr;
  }
  *out = decl;
  return S_OK;
}

bool GuidAttributeMatches(const char* attribute, const std::string& upperText) {
  size_t i = 0;
  for (; attribute[i]; ++i) {
    char c = attribute[i];
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (i >= upperText.size() || c != upperText[i]) return false;
  }
  return i == upperText.size();
}

}  // namespace

HRESULT CJqmBrowser::FindTypeDeclByGuid(std::string& guidText, CJqmTypeDecl** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (char& c : guidText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (guidText.find('\'') != std::string::npos) return E_FAIL;
  for (pugi::xml_node d = m_typesNode.child("DataType"); d; d = d.next_sibling("DataType")) {
    for (pugi::xml_node name = d.child("Name"); name; name = name.next_sibling("Name")) {
      pugi::xml_attribute guid = name.attribute("GUID");
      if (guid && GuidAttributeMatches(guid.value(), guidText)) return AttachNew(d, out);
    }
  }
  return E_FAIL;
}

HRESULT CJqmBrowser::FindTypeDeclByTypeName(std::string& name, std::string& nameSpace, CJqmTypeDecl** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (m_typesNode) {
    for (pugi::xml_node d = m_typesNode.first_child(); d; d = d.next_sibling()) {
      pugi::xml_node n = d.child("Name");
      if (!n || name != n.child_value()) continue;
      pugi::xml_attribute ns = n.attribute("Namespace");
      if (nameSpace.empty() ? !ns : (ns && nameSpace == ns.value())) return AttachNew(d, out);
    }
  }
  const char* text = name.c_str();
  const char* guidFormat = nullptr;
  const char* cName = nullptr;
  const char* typeName = nullptr;
  long long bitsPerChar = 0;
  const char* number = nullptr;
  if (StartsWith(text, "STRING(")) {
    number = text + 7;
    guidFormat = "{18071995-0000-0000-0000-0001%08X}";
    cName = "string";
    typeName = "STRING";
    bitsPerChar = 8;
  } else if (StartsWith(text, "WSTRING(")) {
    number = text + 8;
    guidFormat = "{18071995-0000-0000-0000-0002%08X}";
    cName = "wstring";
    typeName = "WSTRING";
    bitsPerChar = 16;
  } else {
    return E_FAIL;
  }
  long long length = 0;
  if (!ReadStringLength(number, length) || length < 0 || length > kMaxStringLength) return E_FAIL;
  char guid[64];
  if (QvCppUtils::detail::sprintf_s(guid, sizeof guid, guidFormat, static_cast<unsigned>(length)) < 0) return E_FAIL;
  char xml[241];
  int bitSize = static_cast<int>((length + 1) * bitsPerChar);
  if (QvCppUtils::detail::sprintf_s(xml, sizeof xml, sXmlBaseTypeFormat, guid, cName, typeName,
                                    static_cast<int>(length), bitSize) < 0)
    return E_FAIL;
  std::string declaration = xml;
  pugi::xml_node injected;
  HRESULT hr = InjectTypeDeclXml(declaration, injected);
  if (FAILED(hr)) return hr;
  return AttachNew(injected, out);
}

HRESULT CJqmBrowser::InjectTypeDeclXml(std::string& xml, pugi::xml_node& result) {
  result = pugi::xml_node();
  if (xml.empty()) return E_INVALIDARG;
  pugi::xml_document temp;
  if (!temp.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return E_FAIL;
  if (!m_typesNode) return E_FAIL;
  result = m_typesNode.append_copy(temp.first_child());
  return result ? S_OK : E_FAIL;
}

HRESULT CJqmBrowser::InjectTypeDeclXml(std::string& xml) {
  pugi::xml_node ignored;
  return InjectTypeDeclXml(xml, ignored);
}

void CJqmBrowser::ReportNestingLimit(const char* what) {
  if (m_nestingReported) return;
  m_nestingReported = true;
  QvPlatform::Trace(QvPlatform::kTraceError,
                    "Description file %s: %s nested more deeply than %d levels (a type that refers to itself?); "
                    "the deeper levels are left out",
                    m_path.c_str(), what ? what : "type", kMaxTypeNesting);
}
