// Small helpers shared by the codec tests: byte views, specs and a trace
// hook that keeps the server trace's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/base/uatrace.h"
#include "server/plc/encoding_spec.h"

namespace plc_test {

using Bytes = std::vector<uint8_t>;

inline RAII::CMemBuffer View(const Bytes& bytes) {
  RAII::CMemBuffer view(bytes.size());
  if (!bytes.empty()) std::memcpy(view.data(), bytes.data(), bytes.size());
  return view;
}

// A view of n bytes, every byte set to fill.
inline RAII::CMemBuffer Filled(std::size_t n, uint8_t fill = 0xEE) {
  RAII::CMemBuffer view(n);
  if (n) std::memset(view.data(), fill, n);
  return view;
}

inline Bytes Content(const RAII::CMemBuffer& view) {
  return view.hasData() ? Bytes(view.data(), view.data() + view.size()) : Bytes();
}

inline KpwEncodingSpec Scalar(KpwUaBaseType type, uint64_t byteSize, OpcUa_BuiltInType readValueType = OpcUaType_Null) {
  KpwEncodingSpec spec;
  spec.baseType = type;
  spec.byteSize = byteSize;
  spec.readValueType = readValueType;
  return spec;
}

inline KpwEncodingSpec Array(KpwUaBaseType type, uint64_t byteSize, std::initializer_list<uint32_t> dims,
                             OpcUa_BuiltInType readValueType = OpcUaType_Null) {
  KpwEncodingSpec spec = Scalar(type, byteSize, readValueType);
  spec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
  OpcUa_UInt32 i = 0;
  for (uint32_t d : dims) spec.arrayDimensions[i++] = d;
  spec.valueRank = static_cast<int32_t>(dims.size());
  return spec;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keeps the server trace's entries while it lives (trace level: warnings).
class TraceCapture : public UaTraceHook {
 public:
  TraceCapture() {
    m_level = UaTrace::getTraceLevel();
    m_active = SrvT::isTraceActive();
    UaTrace::setTraceLevel(UaTrace::Warning);
    SrvT::setTraceActive(true);
    UaTrace::setTraceHook(this);
  }
  ~TraceCapture() override {
    UaTrace::setTraceHook(nullptr);
    UaTrace::setTraceLevel(m_level);
    SrvT::setTraceActive(m_active);
  }
  void traceOutput(UaTrace::TraceLevel, const char* text, int) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.emplace_back(text);
  }
  bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const std::string& e : m_entries)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_entries;
  UaTrace::TraceLevel m_level;
  bool m_active;
};

}  // namespace plc_test
