// The server configuration of one pass. Process-wide settings read across
// the server are static members.
#pragma once

#include <cstdint>

class CKyUaServerconfig {
 public:
  // The largest PLC structure (bytes) the type system turns into an OPC UA
  // structure; "QvUaDaConfig/MaxStructureSize", default 16384.
  static uint64_t m_sMaxStructureSize;
};
