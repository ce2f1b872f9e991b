// Shared by the device node managers: trace calls that format only when the
// trace level wants them, and small text helpers.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "opcua/base/uatrace.h"

#define NM_TRACE_ERROR(...)                                                         \
  do {                                                                              \
    if (UaTrace::getTraceLevel() >= UaTrace::Errors) SrvT::sError(__VA_ARGS__);     \
  } while (0)
#define NM_TRACE_WARNING(...)                                                       \
  do {                                                                              \
    if (UaTrace::getTraceLevel() >= UaTrace::Warning) SrvT::sWarning(__VA_ARGS__);  \
  } while (0)
#define NM_TRACE_INFO(...)                                                          \
  do {                                                                              \
    if (UaTrace::getTraceLevel() >= UaTrace::Info) SrvT::sInfo(__VA_ARGS__);        \
  } while (0)
#define NM_TRACE_IFCALL(...)                                                        \
  do {                                                                              \
    if (UaTrace::getTraceLevel() >= UaTrace::InterfaceCall) SrvT::sIfCall(__VA_ARGS__); \
  } while (0)
#define NM_TRACE_INOUT(...)                                                         \
  do {                                                                              \
    if (UaTrace::getTraceLevel() >= UaTrace::ProgramFlow) SrvT::sInOut(__VA_ARGS__); \
  } while (0)

namespace nm_internal {

// ForceCase of the device settings: 1 upper case, 2 lower case, else as is.
inline void ApplyForceCase(std::string& text, uint32_t forceCase) {
  if (forceCase == 1)
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  else if (forceCase == 2)
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

inline bool IsGoodOrUncertain(OpcUa_StatusCode code) { return (code & 0x80000000u) == 0; }

}  // namespace nm_internal
