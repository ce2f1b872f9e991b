// Shared by the device node managers: trace calls that format only when the
// trace level wants them, and small text helpers.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "opcua/base/uatrace.h"
#include "server/platform/srv_trace.h"

#define NM_TRACE_ERROR(...) SRV_TRACE(Errors, sError, __VA_ARGS__)
#define NM_TRACE_WARNING(...) SRV_TRACE(Warning, sWarning, __VA_ARGS__)
#define NM_TRACE_INFO(...) SRV_TRACE(Info, sInfo, __VA_ARGS__)
#define NM_TRACE_IFCALL(...) SRV_TRACE(InterfaceCall, sIfCall, __VA_ARGS__)
#define NM_TRACE_INOUT(...) SRV_TRACE(ProgramFlow, sInOut, __VA_ARGS__)

namespace nm_internal {

// ForceCase of the device settings: 1 upper case, 2 lower case, else as is.
inline void ApplyForceCase(std::string& text, uint32_t forceCase) {
  if (forceCase == 1)
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  else if (forceCase == 2)
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

inline bool IsGoodOrUncertain(OpcUa_StatusCode code) { return (code & 0x80000000u) == 0; }

}  // namespace nm_internal
