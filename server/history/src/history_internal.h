// Shared by the sources of historical access: result codes and trace calls.
#pragma once

#include <cstdint>

#include "opcua/base/uatrace.h"
#include "server/platform/srv_trace.h"

constexpr int32_t kHaS_OK = 0;
constexpr int32_t kHaS_FALSE = 1;
constexpr int32_t kHaE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t kHaE_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t kHaE_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t kHaE_FILE_NOT_FOUND = static_cast<int32_t>(0x80070002u);

// Errors at trace level 1 and up, warnings at 2, information at 3.
#define HaTraceError(...) SRV_TRACE(Errors, sError, __VA_ARGS__)
#define HaTraceWarning(...) SRV_TRACE(Warning, sWarning, __VA_ARGS__)
#define HaTraceInfo(...) SRV_TRACE(Info, sInfo, __VA_ARGS__)

class NodeManagerRoot;

// The root node manager of the running server (null when none runs).
NodeManagerRoot* HaRunningRoot();
