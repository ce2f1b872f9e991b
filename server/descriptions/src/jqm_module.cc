#include <algorithm>
#include <cstring>

#include "server/descriptions/jqm_browser.h"
#include "server/descriptions/jqm_symbol.h"
#include "xml_internal.h"

using namespace QvAtlCom;
using namespace QvDescriptions;

namespace {

void HoldBrowser(CJqmBrowser*& slot, CJqmBrowser* browser) {
  if (slot == browser) return;
  if (browser) browser->AddRef();
  if (slot) slot->Release();
  slot = browser;
}

}  // namespace

// ---- CJqmSymbol_Module ----

CJqmSymbol_Module::~CJqmSymbol_Module() {
  if (m_browser) m_browser->Release();
}

HRESULT CJqmSymbol_Module::Init(pugi::xml_node module, CJqmBrowser* browser) {
  if (!module || !browser) return E_INVALIDARG;
  m_node = module;
  // Held, so that the document the module points into cannot go away first.
  HoldBrowser(m_browser, browser);
  return S_OK;
}

HRESULT CJqmSymbol_Module::GetName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  if (!m_node) return E_UNEXPECTED;
  pugi::xml_node name = m_node.child("InstanceName");
  if (!name) return E_FAIL;
  return CopyOut(name.child_value(), dst, len);
}

HRESULT CJqmSymbol_Module::GetTypeName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  return CopyOutStrict(gc_jqmTypeNames[GetType()], dst, len, E_FAIL);
}

JQM_DEFTYPE CJqmSymbol_Module::GetType() {
  if (!m_node) return JQM_DEFTYPE_INVALID;
  return std::strcmp(m_node.attribute("QvSmClass").value(), "QvComPlcObjDef") == 0 ? JQM_DEFTYPE_PLC_MODULE
                                                                                   : JQM_DEFTYPE_CPP_MODULE;
}

HRESULT CJqmSymbol_Module::EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int /*flags*/) {
  if (!out || dir < EID_FIRST_CHILD) return E_INVALIDARG;
  if (dir == EID_FIRST_CHILD) {
    m_childIndex = 0;
    dir = EID_NEXT_CHILD;
  }
  if (dir != EID_NEXT_CHILD) return E_NOTIMPL;
  *out = nullptr;
  std::vector<pugi::xml_node> areas = ChildElements(m_node, "DataAreas", "DataArea");
  if (areas.empty()) return JQM_E_NO_MORE_ITEMS;
  auto* area = new CJqmSymbol_DataArea();
  area->AddRef();
  HRESULT hr = area->Init(areas, m_childIndex, m_browser);
  ++m_childIndex;
  if (FAILED(hr)) {
    area->Release();
    return JQM_E_NO_MORE_ITEMS;
  }
  *out = area;
  return hr;
}

HRESULT CJqmSymbol_Module::GetArrayInfo(IJqmArrayInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT CJqmSymbol_Module::GetProperties(IJqmProperties** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!m_node) return E_FAIL;
  auto* list = new CJqmProperties();
  list->AddRef();
  HRESULT hr = list->AddProps(JqmFirstPropertyElements(m_node));
  if (FAILED(hr)) {
    list->Release();
    return hr;
  }
  *out = list;
  return S_OK;
}

HRESULT CJqmSymbol_Module::GetInterface(long index, IJqmSymbol** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index < 0 || !m_browser) return E_FAIL;
  std::vector<pugi::xml_node> interfaces = ChildElements(m_node, "Interfaces", "Interface");
  if (static_cast<size_t>(index) >= interfaces.size()) return E_FAIL;
  pugi::xml_node type = interfaces[static_cast<size_t>(index)].child("Type");
  if (!type) return E_FAIL;
  auto* info = new CJqmTypeInfo();
  info->AddRef();
  HRESULT hr = info->ReadTypeInfo(type);
  CJqmTypeDecl* decl = nullptr;
  if (SUCCEEDED(hr)) hr = m_browser->FindTypeDecl(info, &decl);
  info->Release();
  if (FAILED(hr) || !decl) return FAILED(hr) ? hr : E_FAIL;
  auto* symbol = new CJqmSymbol_Std();
  symbol->AddRef();
  hr = symbol->Init2(decl, m_browser, 0);
  decl->Release();
  if (FAILED(hr)) {
    symbol->Release();
    return hr;
  }
  *out = symbol;
  return S_OK;
}

// ---- CJqmSymbol_DataArea ----

CJqmSymbol_DataArea::~CJqmSymbol_DataArea() {
  if (m_browser) m_browser->Release();
}

HRESULT CJqmSymbol_DataArea::Init(const std::vector<pugi::xml_node>& areas, long index, CJqmBrowser* browser) {
  if (index < 0) return E_FAIL;
  m_areaIndex = index;
  m_areas = areas;
  HoldBrowser(m_browser, browser);
  if (static_cast<size_t>(index) >= m_areas.size()) return E_FAIL;
  pugi::xml_node node = m_areas[static_cast<size_t>(index)];
  if (node.type() != pugi::node_element) return E_FAIL;
  m_node = node;
  m_areaKind = -1;
  pugi::xml_node areaNo = node.child("AreaNo");
  if (areaNo) {
    const char* type = areaNo.attribute("AreaType").value();
    if (std::strcmp(type, "InputDst") == 0)
      m_areaKind = 0;
    else if (std::strcmp(type, "OutputSrc") == 0)
      m_areaKind = 1;
    else if (std::strcmp(type, "Internal") == 0)
      m_areaKind = 2;
  }
  m_symbols = ChildElements(node, "Symbol");
  return S_OK;
}

HRESULT CJqmSymbol_DataArea::GetName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  if (!m_node) return E_UNEXPECTED;
  pugi::xml_node name = m_node.child("Name");
  if (!name) return E_FAIL;
  return CopyOut(name.child_value(), dst, len);
}

HRESULT CJqmSymbol_DataArea::GetTypeName(char* dst, size_t& len) {
  if (!dst) return E_POINTER;
  return CopyOutStrict(gc_jqmTypeNames[JQM_DEFTYPE_DATAAREA], dst, len, E_FAIL);
}

int64_t CJqmSymbol_DataArea::GetBitSize() {
  if (!m_node) return static_cast<int64_t>(E_UNEXPECTED);
  pugi::xml_node byteSize = m_node.child("ByteSize");
  if (!byteSize) return static_cast<int64_t>(E_FAIL);
  int64_t bits = 0;
  return MulChecked(DecimalToInt64(byteSize.child_value()), 8, bits) ? bits : -1;
}

HRESULT CJqmSymbol_DataArea::EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int flags) {
  switch (dir) {
    case EID_NONE: return E_INVALIDARG;
    case EID_FIRST_SIBLING: return GetSibling(0, out);
    case EID_NEXT_SIBLING: return GetSibling(m_areaIndex + 1, out);
    case EID_PREV_SIBLING: return m_areaIndex > 0 ? GetSibling(m_areaIndex - 1, out) : E_INVALIDARG;
    case EID_FIRST_CHILD: m_childIndex = 0; return GetChild(out, flags, m_childIndex);
    case EID_NEXT_CHILD: ++m_childIndex; return GetChild(out, flags, m_childIndex);
    default: return E_NOTIMPL;
  }
}

HRESULT CJqmSymbol_DataArea::GetSibling(long index, IJqmSymbol** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* area = new CJqmSymbol_DataArea();
  area->AddRef();
  HRESULT hr = area->Init(m_areas, index, m_browser);
  if (FAILED(hr)) {
    area->Release();
    return hr;
  }
  *out = area;
  return hr;
}

HRESULT CJqmSymbol_DataArea::GetChild(IJqmSymbol** out, unsigned int /*flags*/, long index) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index < 0) return E_FAIL;
  m_childIndex = index;
  for (;;) {
    if (static_cast<size_t>(m_childIndex) >= m_symbols.size()) return JQM_E_NO_MORE_ITEMS;
    pugi::xml_node symbol = m_symbols[static_cast<size_t>(m_childIndex)];
    pugi::xml_node name = symbol.child("Name");
    if (!name) return E_FAIL;
    // Input and output areas leave out names with two or more dots.
    const char* text = name.child_value();
    if ((m_areaKind == 0 || m_areaKind == 1) && std::count(text, text + std::strlen(text), '.') >= 2) {
      ++m_childIndex;
      continue;
    }
    auto* child = new CJqmSymbol_Std();
    child->AddRef();
    HRESULT hr = child->Init(symbol, m_browser, 0);
    if (FAILED(hr)) {
      child->Release();
      return hr;
    }
    *out = child;
    return hr;
  }
}
