#include "server/platform/kpw_helpers.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "server/platform/platform_settings.h"

namespace {

VrlNetId s_loopbackOverrideNetId{};
std::atomic<bool> s_loopbackOverrideSet{false};

constexpr VrlNetId kLoopback = {{127, 0, 0, 1, 1, 1}};

bool Equal(const VrlNetId& a, const VrlNetId& b) {
  for (int i = 0; i < 6; ++i)
    if (a.b[i] != b.b[i]) return false;
  return true;
}

bool ReadSix(const char* text, VrlNetId& id) {
  if (!text) return false;
  int v[6];
  if (std::sscanf(text, "%d.%d.%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) id.b[i] = static_cast<uint8_t>(v[i] & 0xFF);
  return true;
}

}  // namespace

UaStatus kpwErrorToUaStatusCode(int32_t kpwError) {
  if (kpwError == 0) return UaStatus(OpcUa_Good);
  const uint32_t low = static_cast<uint32_t>(kpwError) & 0xFFFFu;
  if (low == 0) return UaStatus(OpcUa_Bad);  // a wrapped "no error"
  OpcUa_StatusCode code;
  switch (low) {
    case 0x0006:
    case 0x0007:
    case 0x000D:
    case 0x0012:
    case 0x0702:
    case 0x0703:
    case 0x0711:
    case 0x0745: code = OpcUa_BadDeviceFailure; break;
    case 0x0704: code = OpcUa_BadNotWritable; break;
    case 0x0705: code = OpcUa_BadTypeMismatch; break;
    case 0x0706:
    case 0x070B: code = OpcUa_BadOutOfRange; break;
    case 0x0710:
    case 0x0721: code = OpcUa_BadNodeIdInvalid; break;
    default: code = OpcUa_Bad; break;
  }
  UaStatus status(code);
  status.setDiagnosticInfo(UaString(kKpwResultNamespaceUri), kpwError, UaLocalizedText("", ""));
  return status;
}

bool KpwResultIsInvalidHandle(int32_t kpwError) {
  switch (static_cast<uint32_t>(kpwError) & 0xFFFFu) {
    case 0x0703:
    case 0x0710:
    case 0x0711:
    case 0x0722: return true;
    default: return false;
  }
}

UaLocalizedText GetKpwErrorVerbose(int32_t kpwError) {
  const uint32_t low = static_cast<uint32_t>(kpwError) & 0xFFFFu;
  const char* text = nullptr;
  switch (low) {
    case 6: text = "KPW Error : Target port not found"; break;
    case 7: text = "KPW Error : target machine not found"; break;
    case 13: text = "KPW Error : Port not connected"; break;
    case 18: text = "KPW Error : Port disabled"; break;
    case 24: text = "KPW Error : Invalid KPW port"; break;
    case 27: text = "KPW Error : Host unreachable"; break;
    case 0x0707: text = "KPW Error : Device is not in a ready state"; break;
    case 0x0708: text = "KPW Error : Device is busy"; break;
    default: break;
  }
  if (text) return UaLocalizedText("En", text);
  char buf[32];
  std::snprintf(buf, sizeof buf, "KpwError : %u", low);
  return UaLocalizedText("En", buf);
}

UaString VrlNetIdToString(const VrlNetId& id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%i.%i.%i.%i.%i.%i", id.b[0], id.b[1], id.b[2], id.b[3], id.b[4], id.b[5]);
  return UaString(buf);
}

bool VrlNetIdFromString(const char* text, VrlNetId& id) {
  VrlNetId read{};
  if (!ReadSix(text, read)) return false;
  id = read;
  return true;
}

void SetLoopbackKpwNetIdOverride(const VrlNetId& id) {
  s_loopbackOverrideNetId = id;
  s_loopbackOverrideSet.store(true, std::memory_order_release);
  QvPlatform::Trace(QvPlatform::kTraceInfo, "Loopback KpwNetId override set to %s", VrlNetIdToString(id).toUtf8());
}

void ClearLoopbackKpwNetIdOverride() { s_loopbackOverrideSet.store(false, std::memory_order_release); }

bool IsLoopbackKpwNetId(const VrlNetId& id) {
  static constexpr VrlNetId kZero{};
  return Equal(id, kLoopback) || Equal(id, kZero);
}

bool TranslateLoopbackKpwNetId(VrlNetId& id) {
  if (!s_loopbackOverrideSet.load(std::memory_order_acquire) || !IsLoopbackKpwNetId(id)) return false;
  id = s_loopbackOverrideNetId;
  return true;
}

VrlNetId ResolveConfiguredKpwNetId(const std::string& text) {
  VrlNetId id = kLoopback;
  if (!text.empty()) ReadSix(text.c_str(), id);  // unreadable text keeps 127.0.0.1.1.1
  TranslateLoopbackKpwNetId(id);
  return id;
}

KyUaServerVersion GetVersionInfo() { return KyUaServerVersion{4, 5, 30, 0}; }

std::string OsUserGetComputerName() {
  char host[260] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

int32_t RegSetPriorityClass() { return 0; }
