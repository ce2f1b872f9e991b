// The full dotted path of the symbol a depth-first walk is at (for example
// MAIN.fbMotor.aSpeed[2]), kept as one growing C string. Every appended part
// remembers the length before it, so leaving a level is a truncation: each
// successful push is matched by one PopSymbol when the walk leaves the symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/descriptions/jqm_interfaces.h"

class CJqmSymNameBuilder {
 public:
  CJqmSymNameBuilder();
  CJqmSymNameBuilder(const CJqmSymNameBuilder&) = delete;
  CJqmSymNameBuilder& operator=(const CJqmSymNameBuilder&) = delete;
  ~CJqmSymNameBuilder();

  // Appends raw text as one part; E_INVALIDARG for null, E_OUTOFMEMORY when
  // the buffer cannot grow (nothing changes then).
  QvAtlCom::HRESULT PushText(const char* text);
  // Appends the part for a symbol: "." and its name (the name alone at the
  // start), "(" name ")" for a C++ module, the index text for an array
  // element. E_INVALIDARG for a PLC module; a failing GetName is returned.
  QvAtlCom::HRESULT PushSymbol(IJqmSymbol* symbol);
  // Removes the last part; E_FAIL when there is none.
  QvAtlCom::HRESULT PopSymbol();
  // The current path (valid until the next push).
  operator char*() const { return m_buffer; }
  // E_FAIL when the buffer cannot be reallocated; E_INVALIDARG for a size that
  // would not hold the current path.
  QvAtlCom::HRESULT ResizeBuffer(size_t size);

  size_t Length() const { return m_length; }
  size_t Capacity() const { return m_capacity; }
  size_t Depth() const { return m_lengths.size(); }

 private:
  char* m_buffer;
  size_t m_capacity;
  size_t m_length;
  std::vector<uint64_t> m_lengths;
};
