#include "server/descriptions/jqm_symbol.h"

#include <climits>
#include <cstring>
#include <vector>

#include "server/descriptions/jqm_browser.h"
#include "server/platform/os_thread.h"
#include "xml_internal.h"

using namespace QvAtlCom;
using namespace QvDescriptions;

namespace {

// The GUID of the enumeration base type that always stays an enumeration.
constexpr _GUID kEnumBaseGuid = {0x18071995u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x09}};

// How many symbol initialisations are running inside each other on this
// thread: type extensions and alias resolution create symbols while a symbol
// is initialised, and a type that refers to itself would never end.
thread_local int t_nesting = 0;

class NestingGuard {
 public:
  NestingGuard() { ++t_nesting; }
  ~NestingGuard() { --t_nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool TooDeep() const { return t_nesting > CJqmBrowser::kMaxTypeNesting; }
};

template <class T>
void Share(T*& slot, T* value) {
  if (value) value->AddRef();
  slot = value;
}

template <class T>
void Drop(T*& slot) {
  if (slot) slot->Release();
  slot = nullptr;
}

// Type specifications whose child enumeration can yield members.
bool CanEnumerate(TYPESPEC spec) { return spec == TYPESPEC_STRUCT || spec == TYPESPEC_ARRAY || spec == TYPESPEC_ALIAS; }

}  // namespace

// ---- construction ----

CJqmSymbol_Std::CJqmSymbol_Std(const CJqmSymbol_Std& other) : IJqmSymbol(), CJqmFlags(other) {
  m_flags = other.m_flags;
  m_node = other.m_node;
  CJqmRefCount* owner = const_cast<CJqmSymbol_Std&>(other).DocOwner();
  Share(m_keepAlive, owner);
  Share(m_decl, other.m_decl);
  Share(m_arrayInfo, other.m_arrayInfo);
  Share(m_extended, other.m_extended);
  Share(m_typeInfo, other.m_typeInfo);
  Share(m_browser, other.m_browser);
  Share(m_properties, other.m_properties);
  Share(m_elemTemplate, other.m_elemTemplate);
  m_typespec = other.m_typespec;
  m_baseBitOffs = other.m_baseBitOffs;
  m_relBitOffs = other.m_relBitOffs;
  m_pointer = other.m_pointer;
  m_subItems = other.m_subItems;
  m_propertyItems = other.m_propertyItems;
  m_methods = other.m_methods;
  m_arrayIndexText = other.m_arrayIndexText;
  m_comment = other.m_comment;
}

CJqmSymbol_Std::~CJqmSymbol_Std() {
  Drop(m_properties);
  Drop(m_extended);
  Drop(m_decl);
  Drop(m_arrayInfo);
  Drop(m_elemTemplate);
  Drop(m_typeInfo);
  Drop(m_browser);
  m_privateDoc.reset();
  Drop(m_keepAlive);
}

void CJqmSymbol_Std::SetKeepAlive(CJqmRefCount* owner) {
  if (owner == m_keepAlive) return;
  if (owner) owner->AddRef();
  Drop(m_keepAlive);
  m_keepAlive = owner;
}

void CJqmSymbol_Std::TakeBrowser(CJqmBrowser* browser) {
  if (browser == m_browser) return;
  if (browser) browser->AddRef();
  Drop(m_browser);
  m_browser = browser;
}

void CJqmSymbol_Std::CollectChildren(const char* name, std::vector<pugi::xml_node>& list) {
  list = ChildElements(m_node, name);
}

void CJqmSymbol_Std::ApplyPromotions(CJqmTypeDecl* decl) {
  if (!decl) return;
  if (m_typespec == TYPESPEC_ALIAS && decl->Typespec() == TYPESPEC_BASETYPE) {
    m_typespec = TYPESPEC_BASETYPE;
  } else if (m_typespec == TYPESPEC_ENUM && m_browser && m_browser->BigEnumsNumeric() && decl->GetBitSize() >= 32 &&
             !(decl->Guid() == kEnumBaseGuid)) {
    m_typespec = TYPESPEC_BASETYPE;
  }
}

HRESULT CJqmSymbol_Std::Init(pugi::xml_node node, CJqmBrowser* browser, long baseBitOffs) {
  if (!node || !browser) return E_POINTER;
  TakeBrowser(browser);
  m_node = node;
  NestingGuard nesting;
  if (nesting.TooDeep()) {
    browser->ReportNestingLimit("Type references");
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  Drop(m_typeInfo);
  m_typeInfo = new CJqmTypeInfo();
  m_typeInfo->AddRef();
  if (SUCCEEDED(m_typeInfo->ReadBaseTypeInfo(node))) {
    CJqmTypeDecl* decl = nullptr;
    HRESULT found = browser->FindTypeDecl(m_typeInfo, &decl);
    if (SUCCEEDED(found) && decl) {
      Drop(m_decl);
      m_decl = decl;
    }
    hr = found > 0 ? found : S_OK;
  }
  if (m_typeInfo->GetTypename() == "UA_ByteString" && m_typeInfo->GetTypenamespace() == "Qv3_OpcUa") {
    m_typespec = TYPESPEC_BASETYPE;
  } else {
    m_typespec = DetermineTypespec(node);
    if (m_typespec == TYPESPEC_ALIAS && !m_decl) {
      hr = E_FAIL;
    } else {
      ApplyPromotions(m_decl);
      if (m_typespec == TYPESPEC_STRUCT) CollectChildren("SubItem", m_subItems);
    }
  }
  CollectChildren("PropertyItem", m_propertyItems);
  if (SUCCEEDED(hr)) {
    auto* info = new CJqmArrayInfo();
    info->AddRef();
    Drop(m_arrayInfo);
    if (SUCCEEDED(info->FromXml(node, "ArrayInfo"))) {
      m_arrayInfo = info;
    } else {
      info->Release();
      if (m_decl) m_arrayInfo = m_decl->GetArrayInfo();
      hr = S_OK;
    }
    if (m_arrayInfo) SetFlag(JQMFLAG_ARRAY);
  }
  if (m_decl && m_decl->Typespec() == TYPESPEC_ALIAS) ResolveAlias();
  return InitTail(hr, baseBitOffs);
}

void CJqmSymbol_Std::ResolveAlias() {
  IJqmSymbol* child = nullptr;
  if (FAILED(EnumItem(EID_FIRST_CHILD, &child, 0)) || !child) return;
  char name[512] = {};
  size_t len = sizeof name;
  if (SUCCEEDED(child->GetBaseTypeName(name, len)) && name[0]) {
    char nameSpace[512] = {};
    size_t nsLen = sizeof nameSpace;
    if (FAILED(child->GetBaseTypeNamespace(nameSpace, nsLen))) nameSpace[0] = '\0';
    std::string typeName = name;
    std::string typeNamespace = nameSpace;
    CJqmTypeDecl* found = nullptr;
    if (SUCCEEDED(m_browser->FindTypeDeclByTypeName(typeName, typeNamespace, &found)) && found) {
      if (found->Properties() && m_decl->Properties()) *found->Properties() += m_decl->Properties();
      Drop(m_decl);
      m_decl = found;
      if (child->IsPtr()) m_pointer = true;
    }
  }
  child->Release();
}

HRESULT CJqmSymbol_Std::InitTail(HRESULT hr, long baseBitOffs) {
  if (baseBitOffs > 0) m_baseBitOffs = baseBitOffs;
  if (SUCCEEDED(hr)) {
    pugi::xml_node extends = m_node.child("ExtendsType");
    if (extends) {
      auto* info = new CJqmTypeInfo();
      info->AddRef();
      CJqmTypeDecl* decl = nullptr;
      if (SUCCEEDED(info->ConsumeXml(extends)) && SUCCEEDED(m_browser->FindTypeDecl(info, &decl)) && decl) {
        auto* base = new CJqmSymbol_Std();
        base->AddRef();
        Drop(m_extended);
        if (SUCCEEDED(base->Init(decl->Node(), m_browser, baseBitOffs)))
          m_extended = base;
        else
          base->Release();
        decl->Release();
      }
      info->Release();
      hr = S_OK;
    }
  }
  CollectChildren("Method", m_methods);
  return hr;
}

HRESULT CJqmSymbol_Std::Init2(CJqmTypeDecl* decl, CJqmBrowser* browser, long baseBitOffs) {
  if (!decl || !browser) return E_POINTER;
  TakeBrowser(browser);
  NestingGuard nesting;
  if (nesting.TooDeep()) {
    browser->ReportNestingLimit("Type references");
    return E_FAIL;
  }
  m_privateDoc = std::make_unique<pugi::xml_document>();
  pugi::xml_node source = decl->Node();
  m_node = pugi::xml_node();
  if (source && m_privateDoc->append_copy(source)) m_node = m_privateDoc->child(source.name());
  if (!m_node) return E_FAIL;
  HRESULT hr = S_OK;
  Drop(m_typeInfo);
  m_typeInfo = new CJqmTypeInfo();
  m_typeInfo->AddRef();
  if (decl->Typespec() == TYPESPEC_BASETYPE) {
    m_typespec = TYPESPEC_BASETYPE;
  } else {
    if (SUCCEEDED(m_typeInfo->ReadBaseTypeInfo(m_node))) {
      CJqmTypeDecl* own = nullptr;
      if (SUCCEEDED(browser->FindTypeDecl(m_typeInfo, &own)) && own) {
        Drop(m_decl);
        m_decl = own;
      }
    }
    m_typespec = decl->Typespec();
    if (m_typespec == TYPESPEC_ALIAS && !m_decl)
      hr = E_FAIL;
    else
      ApplyPromotions(m_decl);
  }
  if (m_typespec == TYPESPEC_STRUCT) CollectChildren("SubItem", m_subItems);
  CollectChildren("PropertyItem", m_propertyItems);
  if (SUCCEEDED(hr)) {
    Drop(m_arrayInfo);
    m_arrayInfo = decl->GetArrayInfo();
    if (m_arrayInfo) SetFlag(JQMFLAG_ARRAY);
  }
  return InitTail(hr, baseBitOffs);
}

// ---- texts ----

HRESULT CJqmSymbol_Std::GetName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  if (!m_node) return E_UNEXPECTED;
  if (!m_changedName) {
    std::string name = ChildText(m_node, "Name");
    if (name.empty()) return E_FAIL;
    m_changedName = name;
  }
  return CopyOut(*m_changedName, dst, len);
}

HRESULT CJqmSymbol_Std::GetTypeName(char* dst, size_t& len) {
  if (!m_node) return E_UNEXPECTED;
  if (dst && len > 0) dst[0] = '\0';
  if (m_decl && m_typespec != TYPESPEC_ENUM) {
    m_decl->GetName(dst, len);
    return S_OK;
  }
  std::string name = ChildText(m_node, "Name");
  size_t n = name.size() + 1;
  if (dst && n >= len) {
    len = n;
    return E_INVALIDARG;
  }
  if (dst) std::memcpy(dst, name.c_str(), n);
  len = n;
  return S_OK;
}

HRESULT CJqmSymbol_Std::GetBaseTypeName(char* dst, size_t& len) {
  if (dst && len > 0) dst[0] = '\0';
  if (!m_decl) return E_FAIL;
  char* result = m_decl->GetName(dst, len);
  return dst && result ? S_OK : E_FAIL;
}

HRESULT CJqmSymbol_Std::GetBaseTypeNamespace(char* dst, size_t& len) {
  if (dst && len > 0) dst[0] = '\0';
  if (!m_decl) return E_FAIL;
  char* result = m_decl->GetNamespace(dst, len);
  return dst && result ? S_OK : E_FAIL;
}

JQM_DEFTYPE CJqmSymbol_Std::GetType() {
  if (!IsIecBaseType()) return JQM_DEFTYPE_COMPLEX;
  char name[128] = {};
  size_t len = sizeof name;
  if (FAILED(GetTypeName(name, len))) return JQM_DEFTYPE_INVALID;
  return TypenameToDefType(name);
}

HRESULT CJqmSymbol_Std::GetTypeGuid(_GUID* guid) {
  if (!guid) return E_POINTER;
  if (!m_node) return E_UNEXPECTED;
  std::string text;
  if (m_decl && m_typespec != TYPESPEC_ENUM) {
    text = m_decl->GuidText();
  } else {
    pugi::xml_node name = m_node.child("Name");
    if (!name) return E_FAIL;
    text = name.attribute("GUID").value();
  }
  if (text.empty()) return E_FAIL;
  return OsCLSIDFromStringA(text.c_str(), guid);
}

HRESULT CJqmSymbol_Std::GetTypeNamespaceName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  pugi::xml_node node = (m_decl && m_typespec != TYPESPEC_ENUM) ? m_decl->Node() : m_node;
  pugi::xml_node name = node.child("Name");
  if (!node || !name) return E_FAIL;
  std::string value = name.attribute("Namespace").value();
  if (value.empty()) return E_FAIL;
  return CopyOutStrict(value, dst, len, E_FAIL);
}

HRESULT CJqmSymbol_Std::GetComment(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  if (!m_comment) {
    std::string text = ChildText(m_node, "Comment");
    if (text.empty()) return E_FAIL;
    m_comment = text;
  }
  return CopyOutStrict(*m_comment, dst, len, E_INVALIDARG);
}

HRESULT CJqmSymbol_Std::GetArrayIndexString(char* dst, size_t& len) {
  if (dst && len > 0) dst[0] = '\0';
  if (!m_arrayIndexText) {
    len = 0;
    return E_FAIL;
  }
  if (!dst) return E_POINTER;
  size_t n = m_arrayIndexText->size() + 1;
  size_t given = len;
  len = n;
  if (given < n) return E_INVALIDARG;
  std::memcpy(dst, m_arrayIndexText->c_str(), n);
  return S_OK;
}

HRESULT CJqmSymbol_Std::ChangeName(const char* text, size_t length) {
  if (!text) return E_POINTER;
  m_changedName = std::string(text, strnlen(text, length));
  return S_OK;
}

HRESULT CJqmSymbol_Std::SetArrayIndexString(const char* text, size_t length) {
  if (!text) return E_POINTER;
  m_arrayIndexText = std::string(text, strnlen(text, length));
  return S_OK;
}

HRESULT CJqmSymbol_Std::SetComment(const char* text, size_t length) {
  if (!text) return E_POINTER;
  m_comment = std::string(text, strnlen(text, length));
  return S_OK;
}

// ---- sizes and offsets ----

int64_t CJqmSymbol_Std::SizeTimesElements(int64_t size) {
  int64_t dims = m_arrayInfo->GetDims();
  if (dims < 0) return -1;
  int64_t elements = CalcDimSize(static_cast<int>(dims - 1), m_arrayInfo);
  int64_t total = 0;
  if (elements < 0 || !MulChecked(size, elements, total)) return -1;
  return total;
}

int64_t CJqmSymbol_Std::GetBitSize() {
  if (m_decl) {
    if (IsRef()) return m_decl->GetBitSize();
    if (m_arrayInfo && m_arrayInfo->IsRefArray()) {
      int64_t size = m_decl->GetBitSize();
      return size == -1 ? -1 : SizeTimesElements(size);
    }
  }
  pugi::xml_node bitSize = m_node.child("BitSize");
  int64_t value = bitSize.text().as_llong(0);
  if (value != 0 && value != -1) return value;
  if (value == 0 && bitSize.child_value()[0] != '0') return 0;
  if (!m_decl) return -1;
  int64_t size = m_decl->GetBitSize();
  if (size == -1) return -1;
  if (!m_arrayInfo) return size;
  return SizeTimesElements(size);
}

int64_t CJqmSymbol_Std::GetBitOffs() {
  int64_t sum = 0;
  if (m_relBitOffs != -1) return AddChecked(m_baseBitOffs, m_relBitOffs, sum) ? sum : -1;
  const char* text = ChildText(m_node, "BitOffs");
  if (*text) {
    m_relBitOffs = DecimalToInt64(text);
    if (m_relBitOffs != -1) return AddChecked(m_baseBitOffs, m_relBitOffs, sum) ? sum : -1;
  } else {
    m_relBitOffs = m_decl ? m_decl->GetBitOffs() : -1;
  }
  if (m_relBitOffs == -1) return m_baseBitOffs <= 0 ? -1 : m_baseBitOffs;
  return AddChecked(m_baseBitOffs, m_relBitOffs, sum) ? sum : -1;
}

// ---- classification ----

bool CJqmSymbol_Std::IsIecBaseType() {
  return m_typespec == TYPESPEC_BASETYPE ||
         (m_typespec == TYPESPEC_ARRAY && m_decl && m_decl->Typespec() == TYPESPEC_BASETYPE);
}

bool CJqmSymbol_Std::IsArray() {
  if (m_arrayInfo) return true;
  if (!m_decl) return false;
  IJqmArrayInfo* info = m_decl->GetArrayInfo();
  if (!info) return false;
  info->Release();
  return true;
}

bool CJqmSymbol_Std::IsFunctionBlock() {
  IJqmProperties* properties = nullptr;
  if (FAILED(GetProperties(&properties)) || !properties) return false;
  std::string value;
  bool result = SUCCEEDED(properties->GetProperty("PouType", value)) && value == "FunctionBlock";
  properties->Release();
  return result;
}

bool CJqmSymbol_Std::IsPtr() {
  if (m_pointer) return true;
  if (m_arrayInfo && m_arrayInfo->IsPtrArray()) return true;
  if (m_decl && m_decl->IsPointerType()) return true;
  return m_typeInfo && m_typeInfo->IsPtr();
}

bool CJqmSymbol_Std::IsRef() { return m_typeInfo && m_typeInfo->IsRef(); }

bool CJqmSymbol_Std::IsRefArray() { return m_arrayInfo && m_arrayInfo->IsRefArray(); }

bool CJqmSymbol_Std::IsOptionSet() {
  if (m_extended) return m_extended->IsOptionSet();
  char name[16] = {};
  size_t len = sizeof name;
  if (FAILED(GetTypeName(name, len))) return false;
  return EqualsNoCase(name, "UA_OptionSet");
}

bool CJqmSymbol_Std::IsUnionType() {
  if (m_extended) return m_extended->IsUnionType();
  IJqmProperties* properties = nullptr;
  if (FAILED(GetProperties(&properties)) || !properties) return false;
  std::string value;
  bool result = SUCCEEDED(properties->GetProperty("OPC.UA.DA.UnionType", value)) && value == "1";
  properties->Release();
  return result;
}

HRESULT CJqmSymbol_Std::GetArrayInfo(IJqmArrayInfo** out) {
  if (!out) return E_POINTER;
  *out = m_arrayInfo;
  if (!m_arrayInfo) return S_FALSE;
  m_arrayInfo->AddRef();
  return S_OK;
}

bool CJqmSymbol_Std::CreatesUaChildren() {
  if (!m_decl || !m_decl->CreatesNoUaChildren()) return true;
  return m_extended ? m_extended->CreatesUaChildren() : false;
}

void CJqmSymbol_Std::SetCreatesUaChildren(bool creates) {
  if (creates) return;
  if (m_decl) m_decl->SetCreatesNoUaChildren(true);
  if (m_extended) m_extended->SetCreatesUaChildren(false);
}

// ---- enumeration ----

HRESULT CJqmSymbol_Std::EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int flags) {
  if (dir == EID_NONE) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  switch (dir) {
    case EID_FIRST_CHILD:
      if (m_typespec == TYPESPEC_STRUCT) {
        m_childIndex = 0;
        if (m_extended && !(flags & EIF_OWN_MEMBERS_ONLY) && CanEnumerate(m_extended->GetTypeSpec())) {
          HRESULT hr = m_extended->EnumItem(EID_FIRST_CHILD, out, flags);
          if (hr != JQM_E_NO_MORE_ITEMS) return hr;
        }
        return NextChild(out, flags);
      }
      if (m_typespec == TYPESPEC_ALIAS) {
        m_childIndex = 0;
        return NextChild(out, flags);
      }
      if (m_typespec == TYPESPEC_ARRAY) {
        int64_t dims = m_arrayInfo ? m_arrayInfo->GetDims() : -1;
        if (dims <= 0) return JQM_E_NO_MORE_ITEMS;
        m_arrayPos.assign(static_cast<size_t>(dims), 0);
        m_childIndex = 0;
        return NextChild(out, flags);
      }
      return JQM_E_NO_MORE_ITEMS;
    case EID_NEXT_CHILD: return NextChild(out, flags);
    case EID_EXTENDED_TYPE:
      if (!m_extended) return JQM_E_NO_MORE_ITEMS;
      m_extended->AddRef();
      *out = m_extended;
      return S_OK;
    default: return E_NOTIMPL;
  }
}

HRESULT CJqmSymbol_Std::NextChild(IJqmSymbol** out, unsigned int flags) {
  switch (m_typespec) {
    case TYPESPEC_STRUCT: {
      // Inherited members come first. A base that is no structure (malformed
      // file) would answer every call with a failure and never end the walk.
      if (m_extended && !(flags & EIF_OWN_MEMBERS_ONLY) && CanEnumerate(m_extended->GetTypeSpec())) {
        HRESULT hr = m_extended->EnumItem(EID_NEXT_CHILD, out, flags);
        if (hr != JQM_E_NO_MORE_ITEMS) return hr;
      }
      if (m_childIndex < 0 || static_cast<size_t>(m_childIndex) >= m_subItems.size()) return JQM_E_NO_MORE_ITEMS;
      auto* child = new CJqmSymbol_Std();
      child->AddRef();
      child->SetKeepAlive(DocOwner());
      HRESULT hr = child->Init(m_subItems[static_cast<size_t>(m_childIndex)], m_browser, GetBitOffs());
      ++m_childIndex;
      if (FAILED(hr)) {
        child->Release();
        *out = nullptr;
        return hr;
      }
      *out = child;
      return hr;
    }
    case TYPESPEC_METHODS_ONLY:
    case TYPESPEC_BASETYPE: return JQM_E_NO_MORE_ITEMS;
    case TYPESPEC_ALIAS: {
      if (m_childIndex != 0 || !m_decl) return JQM_E_NO_MORE_ITEMS;
      auto* child = new CJqmSymbol_Std();
      child->AddRef();
      if (FAILED(child->Init2(m_decl, m_browser, GetBitOffs()))) {
        child->Release();
        return JQM_E_NO_MORE_ITEMS;
      }
      if (!(flags & EIF_NO_INHERIT)) {
        if (m_properties) child->AddProperties(m_properties);
        char comment[512] = {};
        size_t len = 511;
        if (SUCCEEDED(GetComment(comment, len))) child->SetComment(comment, std::strlen(comment));
      }
      ++m_childIndex;
      *out = child;
      return S_OK;
    }
    case TYPESPEC_ARRAY: return NextArrayElement(out);
    default: return E_FAIL;
  }
}

HRESULT CJqmSymbol_Std::NextArrayElement(IJqmSymbol** out) {
  if (m_arrayPos.empty() || !m_arrayInfo || m_arrayInfo->GetTotalElemCount() <= 0) return JQM_E_NO_MORE_ITEMS;
  if (!m_elemTemplate) {
    auto* element = new CJqmSymbol_Std();
    element->AddRef();
    if (FAILED(element->Init2(m_decl, m_browser, GetBitOffs()))) {
      element->Release();
      return JQM_E_NO_MORE_ITEMS;
    }
    element->SetFlag(JQMFLAG_ARRAY_ELEMENT);
    pugi::xml_node properties = m_node.child("Properties");
    if (properties) element->AddProperties(properties);
    if (m_arrayInfo->IsPtrArray()) element->m_pointer = true;
    m_elemTemplate = element;
  }
  auto* element = new CJqmSymbol_Std(*m_elemTemplate);
  element->AddRef();
  HRESULT hr = S_OK;
  std::vector<char> text;
  size_t nameLength = 0;
  for (size_t c = 64;; c *= 2) {
    text.assign(2 * c + 1, '\0');
    size_t len = c;
    hr = GetName(text.data(), len);
    if (SUCCEEDED(hr)) {
      nameLength = std::strlen(text.data());
      hr = BuildIndexString(m_arrayPos, m_arrayInfo, text.data() + nameLength, text.size() - nameLength);
      if (SUCCEEDED(hr)) break;
    }
    if (c >= 1920) {
      element->Release();
      *out = nullptr;
      // The same position would fail again: end the enumeration.
      m_arrayPos.clear();
      return hr;
    }
  }
  const char* index = text.data() + nameLength;
  element->SetArrayIndexString(index, std::strlen(index));
  element->ChangeName(text.data(), std::strlen(text.data()));
  int64_t relative = 0;
  if (!MulChecked(element->GetBitSize(), m_childIndex, relative)) relative = -1;
  element->m_relBitOffs = relative;
  ++m_childIndex;
  if (IncrementArrayPos(m_arrayInfo, m_arrayPos) != S_OK) m_arrayPos.clear();
  *out = element;
  return S_OK;
}

// ---- methods, properties, enumeration values, property items ----

HRESULT CJqmSymbol_Std::GetMethod(IJqmMethod** out, long index) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index < 0) return E_FAIL;
  long count = static_cast<long>(m_methods.size());
  if (index >= count) return m_extended ? m_extended->GetMethod(out, index - count) : E_FAIL;
  auto* method = new CJqmMethod();
  method->AddRef();
  method->SetKeepAlive(DocOwner());
  HRESULT hr = method->Initialize(m_methods[static_cast<size_t>(index)], m_browser);
  if (FAILED(hr)) {
    method->Release();
    return hr;
  }
  *out = method;
  return hr;
}

HRESULT CJqmSymbol_Std::BuildProperties() {
  if (m_properties) return S_OK;
  auto* list = new CJqmProperties();
  list->AddRef();
  if (m_decl && m_decl->Properties()) *list = m_decl->Properties();
  if (m_extended) {
    IJqmProperties* inherited = nullptr;
    if (SUCCEEDED(m_extended->GetProperties(&inherited)) && inherited) {
      *list += inherited;
      inherited->Release();
    }
  }
  // A symbol without Property elements of its own still has the list of its
  // type; only a malformed Property element makes the list unavailable.
  std::vector<pugi::xml_node> own = JqmPropertyElements(m_node);
  if (!own.empty()) {
    HRESULT hr = list->AddProps(own);
    if (FAILED(hr)) {
      list->Release();
      return hr;
    }
  }
  m_properties = list;
  return S_OK;
}

HRESULT CJqmSymbol_Std::GetProperties(IJqmProperties** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!m_node) return E_FAIL;
  HRESULT hr = BuildProperties();
  if (FAILED(hr)) return hr;
  m_properties->AddRef();
  *out = m_properties;
  return S_OK;
}

HRESULT CJqmSymbol_Std::AddProperties(const CJqmProperties* more) {
  if (!more) return E_POINTER;
  if (FAILED(BuildProperties())) return E_FAIL;
  *m_properties += const_cast<CJqmProperties*>(more);
  return S_OK;
}

HRESULT CJqmSymbol_Std::AddProperties(pugi::xml_node properties) {
  if (!properties) return E_FAIL;
  pugi::xml_node own = m_node.child("Properties");
  if (own) {
    for (pugi::xml_node p = properties.child("Property"); p; p = p.next_sibling("Property")) own.append_copy(p);
  } else {
    m_node.append_copy(properties);
  }
  if (m_properties) (void)m_properties->AddProps(ChildElements(properties, "Property"));
  return S_OK;
}

HRESULT CJqmSymbol_Std::GetPropertiesXml(pugi::xml_node& out) {
  out = m_node.child("Properties");
  return out ? S_OK : E_FAIL;
}

HRESULT CJqmSymbol_Std::GetEnumValue(int index, int* value, std::string& text) {
  if (!value) return E_POINTER;
  if (index < 0) return E_INVALIDARG;
  text.clear();
  *value = 0;
  if (m_typespec != TYPESPEC_ENUM) return E_FAIL;
  if (!m_enumInfosRead) {
    CollectChildren("EnumInfo", m_enumInfos);
    m_enumInfosRead = true;
  }
  if (static_cast<size_t>(index) >= m_enumInfos.size()) return E_FAIL;
  pugi::xml_node entry = m_enumInfos[static_cast<size_t>(index)];
  text = ChildText(entry, "Text");
  int64_t number = DecimalToInt64(ChildText(entry, "Enum"));
  if (number < INT_MIN || number > INT_MAX) return S_FALSE;
  *value = static_cast<int>(number);
  return S_OK;
}

HRESULT CJqmSymbol_Std::GetPropertyItem(int index, IJqmSymbol** out) {
  if (index < 0) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  int count = static_cast<int>(m_propertyItems.size());
  if (index >= count) return m_extended ? m_extended->GetPropertyItem(index - count, out) : JQM_E_NO_MORE_ITEMS;
  auto* item = new CJqmSymbol_Std();
  item->AddRef();
  item->SetKeepAlive(DocOwner());
  HRESULT hr = item->Init(m_propertyItems[static_cast<size_t>(index)], m_browser, 0);
  if (FAILED(hr)) {
    item->Release();
    return hr;
  }
  *out = item;
  return hr;
}
