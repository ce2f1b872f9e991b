// KPW error mapping and texts, VRL net ids and the loopback override, the
// server's own version, the host name.
#pragma once

#include <cstdint>
#include <string>

#include "QvKpwDll.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"

// Namespace of the diagnostic information attached to statuses mapped from KPW
// errors; the diagnostic code is the whole KPW error.
inline constexpr const char* kKpwResultNamespaceUri = "urn:KyrmontAutomation:Ua:KpwResultCodes";

// The server's version: revision 4, version 5, build 30 (texts 5.4 and 30).
struct KyUaServerVersion {
  uint16_t revision;
  uint16_t version;
  uint16_t build;
  uint16_t reserved;
};

// KPW errors are compared by their low 16 bits (also in the 0x9811xxxx form).
UaStatus kpwErrorToUaStatusCode(int32_t kpwError);
// True for errors that mean a symbol handle went stale.
bool KpwResultIsInvalidHandle(int32_t kpwError);
UaLocalizedText GetKpwErrorVerbose(int32_t kpwError);

// "%i.%i.%i.%i.%i.%i".
UaString VrlNetIdToString(const VrlNetId& id);
// True when six dotted numbers were read (each reduced to 8 bits); id is
// unchanged otherwise.
bool VrlNetIdFromString(const char* text, VrlNetId& id);

// The loopback net id given on the command line; set once at start-up.
void SetLoopbackKpwNetIdOverride(const VrlNetId& id);
// No override any more (for tests that set one in a process they share).
void ClearLoopbackKpwNetIdOverride();
// 127.0.0.1.1.1 and the all-zero net id.
bool IsLoopbackKpwNetId(const VrlNetId& id);
// Replaces a loopback id by the override when one is set.
bool TranslateLoopbackKpwNetId(VrlNetId& id);
// A configured net id text: empty or malformed gives 127.0.0.1.1.1; loopback
// results give the override when one is set.
VrlNetId ResolveConfiguredKpwNetId(const std::string& text);

KyUaServerVersion GetVersionInfo();
std::string OsUserGetComputerName();
int32_t RegSetPriorityClass();
