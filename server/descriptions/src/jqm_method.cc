#include "server/descriptions/jqm_method.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "server/descriptions/jqm_browser.h"
#include "server/descriptions/jqm_symbol.h"
#include "xml_internal.h"

using namespace QvAtlCom;
using namespace QvDescriptions;

// ---- CJqmArrayInfo ----

int64_t CJqmArrayInfo::GetDims() {
  size_t n = m_dims.size();
  return n >= (size_t{1} << 31) ? -1 : static_cast<int64_t>(n);
}

HRESULT CJqmArrayInfo::GetBounds(int dimension, ARRAYBOUNDS& bounds) {
  auto it = m_dims.find(dimension);
  if (it == m_dims.end()) return E_FAIL;
  bounds = it->second;
  return S_OK;
}

HRESULT CJqmArrayInfo::FromXml(pugi::xml_node parent, const char* elementName) {
  const char* name = elementName && *elementName ? elementName : "ArrayInfo";
  m_total = 1;
  pugi::xml_node first = parent.child(name);
  if (!first) return E_FAIL;
  int64_t dimension = 0;
  bool any = false;
  for (pugi::xml_node info = first; info; info = info.next_sibling(name)) {
    if (info != first) ++dimension;
    if (DecimalToInt64(info.attribute("PointerTo").value()) > 0) m_ptrArray = true;
    const char* referenceTo = info.attribute("ReferenceTo").value();
    if (std::strcmp(referenceTo, "1") == 0 || std::strcmp(referenceTo, "true") == 0) m_refArray = true;
    const char* level = info.attribute("Level").value();
    if (*level) {
      dimension = DecimalToInt64(level);
      m_explicitLevelled = true;
    }
    pugi::xml_node lBound = info.child("LBound");
    pugi::xml_node elements = info.child("Elements");
    if (!info.first_child() || !lBound || !elements) return E_UNEXPECTED;
    ARRAYBOUNDS bounds{DecimalToInt32(lBound.child_value()), DecimalToInt32(elements.child_value())};
    // A negative element count, more elements than an OPC UA array can hold
    // (2^31 - 1) or an absurd number of dimensions describe no array.
    int64_t total = 0;
    if (bounds.elements < 0 || !MulChecked(m_total, bounds.elements, total) || total > INT32_MAX) return E_UNEXPECTED;
    if (m_dims.find(dimension) == m_dims.end() && m_dims.size() >= kMaxDimensions) return E_UNEXPECTED;
    m_dims[dimension] = bounds;
    m_total = total;
    any = true;
  }
  return any ? S_OK : E_FAIL;
}

int64_t CalcDimSize(int dimension, IJqmArrayInfo* info) {
  if (!info) return -1;
  ARRAYBOUNDS bounds{};
  if (dimension < 1) return SUCCEEDED(info->GetBounds(dimension, bounds)) ? bounds.elements : -1;
  int64_t product = 1;
  for (int d = dimension; d >= 0; --d) {
    if (FAILED(info->GetBounds(d, bounds))) return -1;
    if (!MulChecked(product, bounds.elements, product)) return -1;
  }
  return product;
}

HRESULT IncrementArrayPos(IJqmArrayInfo* info, std::vector<int>& position) {
  if (!info) return E_POINTER;
  int64_t dims = info->GetDims();
  if (dims <= 0) return -1;
  for (int64_t d = 0; d < dims; ++d) {
    ARRAYBOUNDS bounds{};
    if (d >= static_cast<int64_t>(position.size()) || FAILED(info->GetBounds(static_cast<int>(d), bounds))) return -1;
    int& entry = position[static_cast<size_t>(d)];
    ++entry;
    if (entry < bounds.elements) return S_OK;
    entry = 0;
  }
  return -1;
}

int itoastrlen(int value, int base) {
  if (value <= 0 || base < 2) return 1;
  int digits = 0;
  for (; value > 0; value /= base) ++digits;
  return digits;
}

HRESULT BuildIndexString(std::vector<int>& position, IJqmArrayInfo* info, char* buffer, size_t size) {
  if (!buffer || size <= 2 || !info) return E_INVALIDARG;
  int64_t dims = info->GetDims();
  if (dims < 0 || static_cast<int64_t>(position.size()) != dims) return E_INVALIDARG;
  std::memset(buffer, 0, size);
  buffer[0] = '[';
  size_t written = 1;
  const bool levelled = info->IsExplicitLevelled();
  for (size_t d = 0; d < position.size(); ++d) {
    ARRAYBOUNDS bounds{};
    if (FAILED(info->GetBounds(static_cast<int>(d), bounds))) return E_FAIL;
    if (position[d] >= bounds.elements) return E_FAIL;
    const char* separator = d == 0 ? "" : (levelled ? "][" : ",");
    int64_t index = static_cast<int64_t>(position[d]) + bounds.lBound;
    size_t needed =
        std::strlen(separator) +
        static_cast<size_t>(index >= INT_MIN && index <= INT_MAX ? itoastrlen(static_cast<int>(index), 10) : 1);
    if (written + needed + 1 > size) return E_FAIL;
    int n = std::snprintf(buffer + written, size - written, "%s%lld", separator, static_cast<long long>(index));
    if (n < 0 || static_cast<size_t>(n) >= size - written) return E_FAIL;
    written += static_cast<size_t>(n);
  }
  if (size - written < 2) return E_FAIL;
  buffer[written] = ']';
  buffer[written + 1] = '\0';
  return S_OK;
}

// ---- CJqmProperties ----

HRESULT CJqmProperties::GetProperty(int index, std::string& name, std::string& value) {
  if (index < 0) return E_INVALIDARG;
  if (static_cast<size_t>(index) >= m_entries.size()) return E_FAIL;
  const _TProp& p = m_entries[static_cast<size_t>(index)];
  if (p.name.empty()) {
    name.clear();
    return E_FAIL;
  }
  name = p.name;
  value = p.value;
  return S_OK;
}

HRESULT CJqmProperties::GetProperty(const char* name, std::string& value) {
  value.clear();
  if (!name) return E_FAIL;
  auto it = m_index.find(name);
  if (it == m_index.end()) return E_FAIL;
  value = m_entries[it->second].value;
  return S_OK;
}

HRESULT CJqmProperties::GetPropertyDescription(int index, std::string& description) {
  if (index < 0) return E_INVALIDARG;
  if (static_cast<size_t>(index) >= m_entries.size()) return E_FAIL;
  const _TProp& p = m_entries[static_cast<size_t>(index)];
  if (p.description.empty()) {
    description.clear();
    return E_FAIL;
  }
  description = p.description;
  return S_OK;
}

void CJqmProperties::Merge(const std::string& name, const std::string& value, const std::string& description) {
  auto it = m_index.find(name);
  if (it != m_index.end()) {
    m_entries[it->second].value = value;
    m_entries[it->second].description = description;
    return;
  }
  m_index.emplace(name, m_entries.size());
  m_entries.push_back(_TProp{name, value, description});
}

HRESULT CJqmProperties::AddProps(const std::vector<pugi::xml_node>& properties) {
  if (properties.empty()) return E_INVALIDARG;
  for (pugi::xml_node p : properties) {
    if (!p || !p.first_child()) return E_FAIL;
    std::string name = ChildText(p, "Name");
    if (name.empty()) return E_FAIL;
    Merge(name, ChildText(p, "Value"), ChildText(p, "Desc"));
  }
  return S_OK;
}

HRESULT CJqmProperties::AddProps(IJqmProperties* other) {
  if (!other) return E_POINTER;
  if (other == this) return S_OK;
  std::string name, value, description;
  for (int i = 0; SUCCEEDED(other->GetProperty(i, name, value)); ++i) {
    if (FAILED(other->GetPropertyDescription(i, description))) description.clear();
    Merge(name, value, description);
    value.clear();
  }
  return S_OK;
}

CJqmProperties& CJqmProperties::operator=(const CJqmProperties* other) {
  if (!other || other == this) return *this;
  m_entries = other->m_entries;
  m_index = other->m_index;
  return *this;
}

CJqmProperties& CJqmProperties::operator+=(IJqmProperties* other) {
  if (other) (void)AddProps(other);
  return *this;
}

_TProp* CJqmProperties::GetPropertyPtr(const char* name) {
  if (!name) return nullptr;
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : &m_entries[it->second];
}

std::vector<pugi::xml_node> JqmPropertyElements(pugi::xml_node node) {
  return ChildElements(node, "Properties", "Property");
}

std::vector<pugi::xml_node> JqmFirstPropertyElements(pugi::xml_node node) {
  return ChildElements(node.child("Properties"), "Property");
}

namespace {

void ReplaceKeepAlive(CJqmRefCount*& slot, CJqmRefCount* owner) {
  if (slot == owner) return;
  if (owner) owner->AddRef();
  if (slot) slot->Release();
  slot = owner;
}

}  // namespace

// ---- CJqmMethod ----

CJqmMethod::~CJqmMethod() {
  if (m_properties) m_properties->Release();
  if (m_browser) m_browser->Release();
  if (m_keepAlive) m_keepAlive->Release();
}

void CJqmMethod::SetKeepAlive(CJqmRefCount* owner) { ReplaceKeepAlive(m_keepAlive, owner); }

HRESULT CJqmMethod::Initialize(pugi::xml_node method, CJqmBrowser* browser) {
  if (!method || !browser) return E_FAIL;
  m_node = method;
  if (!m_browser) {
    m_browser = browser;
    m_browser->AddRef();
  }
  pugi::xml_node name = method.child("Name");
  m_name = name.child_value();
  if (m_name.empty()) return E_FAIL;
  m_rpcEnabled = *name.attribute("RpcEnable").value() != '\0';
  if (!m_properties) {
    m_properties = new CJqmProperties();
    m_properties->AddRef();
  }
  (void)m_properties->AddProps(JqmFirstPropertyElements(method));
  m_params = ChildElements(method, "Parameter");
  return S_OK;
}

HRESULT CJqmMethod::GetName(char* dst, size_t& len) {
  if (!dst || m_name.empty()) return E_FAIL;
  return CopyOut(m_name, dst, len);
}

HRESULT CJqmMethod::GetRetVal(IJqmMethodPara** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* para = new CJqmMethodPara();
  para->AddRef();
  para->SetKeepAlive(m_keepAlive);
  HRESULT hr = para->InitializeFromReturnType(m_node, m_browser);
  if (SUCCEEDED(hr))
    *out = para;
  else
    para->Release();
  return hr;
}

HRESULT CJqmMethod::GetParam(long index, IJqmMethodPara** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index < 0 || static_cast<size_t>(index) >= m_params.size()) return E_FAIL;
  auto* para = new CJqmMethodPara();
  para->AddRef();
  para->SetKeepAlive(m_keepAlive);
  HRESULT hr = para->Initialize(m_params[static_cast<size_t>(index)], m_browser);
  if (SUCCEEDED(hr))
    *out = para;
  else
    para->Release();
  return hr;
}

HRESULT CJqmMethod::GetComment(char* dst, size_t& len) {
  pugi::xml_node properties = m_node.child("Properties");
  if (!properties) return E_FAIL;
  std::string text = GetPropertyValue("OPC.UA.DA.Description", properties);
  if (text.empty() || !dst) return E_FAIL;
  return CopyOut(text, dst, len);
}

HRESULT CJqmMethod::GetProperties(IJqmProperties** out) {
  if (!out || !m_properties) return E_FAIL;
  m_properties->AddRef();
  *out = m_properties;
  return S_OK;
}

// ---- CJqmMethodPara ----

CJqmMethodPara::~CJqmMethodPara() {
  if (m_symbolDecl) m_symbolDecl->Release();
  if (m_arrayInfo) m_arrayInfo->Release();
  if (m_browser) m_browser->Release();
  if (m_keepAlive) m_keepAlive->Release();
}

void CJqmMethodPara::SetKeepAlive(CJqmRefCount* owner) { ReplaceKeepAlive(m_keepAlive, owner); }

void CJqmMethodPara::ReadArrayInfo(pugi::xml_node parent, const char* elementName) {
  auto* info = new CJqmArrayInfo();
  info->AddRef();
  if (SUCCEEDED(info->FromXml(parent, elementName))) {
    if (m_arrayInfo) m_arrayInfo->Release();
    m_arrayInfo = info;
  } else {
    info->Release();
  }
}

namespace {

int DirectionOf(pugi::xml_node typeNode) {
  const char* direction = typeNode.attribute("RpcDirection").value();
  if (std::strcmp(direction, "in") == 0) return 1;
  if (std::strcmp(direction, "out") == 0) return 2;
  if (std::strcmp(direction, "inout") == 0) return 3;
  return 0;
}

}  // namespace

HRESULT CJqmMethodPara::Initialize(pugi::xml_node parameter, CJqmBrowser* browser) {
  if (!parameter || !browser) return E_POINTER;
  m_node = parameter;
  if (!m_browser) {
    m_browser = browser;
    m_browser->AddRef();
  }
  pugi::xml_node name = parameter.child("Name");
  m_name = name.child_value();
  if (!name || m_name.empty()) return E_FAIL;
  pugi::xml_node type = parameter.child("Type");
  if (!type) return E_FAIL;
  auto* info = new CJqmTypeInfo();
  info->AddRef();
  HRESULT hr = info->ReadTypeInfo(type);
  if (FAILED(hr)) {
    info->Release();
    return hr;
  }
  m_typeName = info->GetTypename();
  m_typeNamespace = info->GetTypenamespace();
  m_pointer = info->IsPtr();
  m_reference = info->IsRef();
  info->Release();
  m_direction = DirectionOf(type);
  ReadArrayInfo(parameter, "ArrayInfo");
  m_lengthIs = type.attribute("RpcLengthIs").value();

  auto* symbol = new CJqmSymbol_Std();
  symbol->AddRef();
  symbol->SetKeepAlive(m_keepAlive);
  hr = symbol->Init(parameter, browser, 0);
  if (FAILED(hr)) {
    symbol->Release();
    return hr;
  }
  m_symbolDecl = symbol;
  IJqmProperties* properties = nullptr;
  hr = m_symbolDecl->GetProperties(&properties);
  if (SUCCEEDED(hr) && properties) {
    std::string value;
    if (SUCCEEDED(properties->GetProperty("variable_length_array", value)) && !value.empty()) {
      m_anysizeArray = true;
      m_anysizeDims = 1;
      if (SUCCEEDED(properties->GetProperty("Dimensions", value)) && !value.empty())
        m_anysizeDims = DecimalToInt32(value.c_str());
    }
    properties->Release();
  }
  return hr;
}

HRESULT CJqmMethodPara::InitializeFromReturnType(pugi::xml_node method, CJqmBrowser* browser) {
  if (!method || !browser) return E_POINTER;
  if (!m_browser) {
    m_browser = browser;
    m_browser->AddRef();
  }
  pugi::xml_node returnType = method.child("ReturnType");
  if (!returnType) return E_FAIL;
  auto* info = new CJqmTypeInfo();
  info->AddRef();
  HRESULT hr = info->ReadTypeInfo(returnType);
  if (FAILED(hr)) {
    info->Release();
    return hr;
  }
  m_typeName = info->GetTypename();
  m_typeNamespace = info->GetTypenamespace();
  m_pointer = info->IsPtr();
  m_reference = info->IsRef();
  info->Release();
  m_direction = DirectionOf(returnType);
  m_name = "ReturnValue";
  m_returnValue = true;
  auto* symbol = new CJqmSymbol_Std();
  symbol->AddRef();
  symbol->SetKeepAlive(m_keepAlive);
  if (SUCCEEDED(symbol->Init(returnType, browser, 0)))
    m_symbolDecl = symbol;
  else
    symbol->Release();
  ReadArrayInfo(method, "ReturnArrayInfo");
  return S_OK;
}

HRESULT CJqmMethodPara::GetName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  return CopyOut(m_name, dst, len);
}

HRESULT CJqmMethodPara::GetTypeName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  return CopyOut(m_typeName, dst, len);
}

int64_t CJqmMethodPara::GetBitSize() {
  if (!m_browser) return -1;
  CJqmTypeDecl* decl = nullptr;
  std::string name = m_typeName;
  std::string nameSpace = m_typeNamespace;
  if (FAILED(m_browser->FindTypeDeclByTypeName(name, nameSpace, &decl)) || !decl) return -1;
  int64_t size = decl->GetBitSize();
  decl->Release();
  if (!m_arrayInfo || size < 1) return size;
  int64_t dims = m_arrayInfo->GetDims();
  if (dims < 0 || dims > (int64_t{1} << 31) - 2) return size;
  int64_t elements = CalcDimSize(static_cast<int>(dims - 1), m_arrayInfo);
  int64_t total = 0;
  if (elements < 0 || !MulChecked(size, elements, total)) return -1;
  return total;
}

HRESULT CJqmMethodPara::GetArrayInfo(IJqmArrayInfo** out) {
  if (!out) return E_POINTER;
  *out = m_arrayInfo;
  if (!m_arrayInfo) return S_FALSE;
  m_arrayInfo->AddRef();
  return S_OK;
}

HRESULT CJqmMethodPara::GetComment(char* dst, size_t& len) {
  size_t given = len;
  len = 0;
  if (!m_node) return E_FAIL;
  std::string text = ChildText(m_node, "Comment");
  if (text.empty()) return E_FAIL;
  size_t n = text.size() + 1;
  len = n;
  if (given < n) return E_INVALIDARG;
  if (!dst) return E_POINTER;
  std::memcpy(dst, text.c_str(), n);
  return S_OK;
}

HRESULT CJqmMethodPara::RpcLengthIs(char* dst, size_t& len) {
  if (m_lengthIs.empty()) return E_FAIL;
  size_t n = m_lengthIs.size() + 1;
  if (len < n) {
    len = n;
    return E_INVALIDARG;
  }
  if (!dst) return E_POINTER;
  std::memcpy(dst, m_lengthIs.c_str(), n);
  len = n;
  return S_OK;
}

HRESULT CJqmMethodPara::GetSymbolDeclaration(IJqmSymbol** out) {
  if (!out) return E_POINTER;
  *out = m_symbolDecl;
  if (!m_symbolDecl) return E_FAIL;
  m_symbolDecl->AddRef();
  return S_OK;
}
