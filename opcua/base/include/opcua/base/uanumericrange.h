// Index ranges ("2", "1:3", "0:1,2:4"), one entry per dimension.
#pragma once

#include <vector>

#include "opcua/base/uastring.h"

class UaNumericRange {
 public:
  struct Dimension {
    OpcUa_UInt32 first = 0;
    OpcUa_UInt32 last = 0;  // equal to first for a single index
    bool isSpan() const { return last != first; }
  };

  UaNumericRange() = default;
  explicit UaNumericRange(const UaString& text) { setNumericRange(text); }
  // Parses the text; false (and an invalid range) on bad syntax, a span whose
  // end is not above its start, or an empty text.
  bool setNumericRange(const UaString& text);
  bool isValid() const { return m_valid; }
  bool isEmpty() const { return m_dims.empty(); }
  OpcUa_UInt32 dimensions() const { return static_cast<OpcUa_UInt32>(m_dims.size()); }
  const Dimension& dimension(OpcUa_UInt32 i) const { return m_dims[i]; }
  UaString toString() const;

 private:
  bool m_valid = false;
  std::vector<Dimension> m_dims;
};
