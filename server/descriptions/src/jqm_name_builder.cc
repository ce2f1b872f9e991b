#include "server/descriptions/jqm_name_builder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace QvAtlCom;

namespace {

constexpr size_t kInitialCapacity = 512;

// The trailing index of an element name: from its last "[" back over
// directly preceding bracket groups ("aGrid[1][2]" gives "[1][2]").
std::string TrailingIndex(const char* name) {
  const char* last = std::strrchr(name, '[');
  if (!last) return std::string();
  const char* start = last;
  while (start > name && start[-1] == ']') {
    const char* open = start - 1;
    while (open > name && *open != '[') --open;
    if (*open != '[') break;
    start = open;
  }
  return std::string(start);
}

}  // namespace

CJqmSymNameBuilder::CJqmSymNameBuilder()
    : m_buffer(static_cast<char*>(std::calloc(kInitialCapacity, 1))), m_capacity(kInitialCapacity), m_length(0) {
  if (!m_buffer) throw std::bad_alloc();
}

CJqmSymNameBuilder::~CJqmSymNameBuilder() { std::free(m_buffer); }

HRESULT CJqmSymNameBuilder::ResizeBuffer(size_t size) {
  if (size < m_length + 1) return E_INVALIDARG;
  char* grown = static_cast<char*>(std::realloc(m_buffer, size));
  if (!grown) return E_FAIL;
  m_buffer = grown;
  m_capacity = size;
  return S_OK;
}

HRESULT CJqmSymNameBuilder::PushText(const char* text) {
  if (!text) return E_INVALIDARG;
  size_t add = std::strlen(text);
  if (m_length + add >= m_capacity && FAILED(ResizeBuffer(m_length + add + 1))) return E_OUTOFMEMORY;
  m_lengths.push_back(m_length);
  std::memcpy(m_buffer + m_length, text, add + 1);
  m_length += add;
  return S_OK;
}

HRESULT CJqmSymNameBuilder::PushSymbol(IJqmSymbol* symbol) {
  if (!symbol) return E_INVALIDARG;
  char part[512] = {};
  uint64_t flags = symbol->GetFlags();
  JQM_DEFTYPE type = symbol->GetType();
  if (type == JQM_DEFTYPE_PLC_MODULE) return E_INVALIDARG;
  std::string text;
  if (type == JQM_DEFTYPE_CPP_MODULE) {
    size_t len = 510;
    HRESULT hr = symbol->GetName(part + 1, len);
    if (FAILED(hr)) return hr;
    text = std::string("(") + (part + 1) + ")";
  } else if (!(flags & JQMFLAG_ARRAY_ELEMENT)) {
    if (m_length == 0) {
      size_t len = sizeof part;
      HRESULT hr = symbol->GetName(part, len);
      if (FAILED(hr)) return hr;
      text = part;
    } else {
      size_t len = sizeof part - 1;
      HRESULT hr = symbol->GetName(part + 1, len);
      if (FAILED(hr)) return hr;
      text = std::string(".") + (part + 1);
    }
  } else {
    size_t len = sizeof part;
    if (SUCCEEDED(symbol->GetArrayIndexString(part, len))) {
      text = part;
    } else {
      len = sizeof part;
      part[0] = '\0';
      HRESULT hr = symbol->GetName(part, len);
      if (FAILED(hr)) return hr;
      // A name without "[" adds an empty part, so the following pop stays paired.
      text = TrailingIndex(part);
    }
  }
  (void)PushText(text.c_str());
  return S_OK;
}

HRESULT CJqmSymNameBuilder::PopSymbol() {
  if (m_lengths.empty()) return E_FAIL;
  uint64_t top = m_lengths.back();
  if (top > m_length) return E_UNEXPECTED;
  m_buffer[top] = '\0';
  m_lengths.pop_back();
  m_length = static_cast<size_t>(top);
  return S_OK;
}
