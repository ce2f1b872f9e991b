#include "opcua/base/uaplatformlayer.h"

#include <csignal>
#include <mutex>

#include "opcua/stack/opcua_encodeable.h"

namespace {
std::mutex g_lock;
int g_initCount = 0;
}  // namespace

int UaPlatformLayer::init() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_initCount++ == 0) {
    // A peer closing its socket must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Loads the standard type table.
    OpcUa_EncodeableTypeTable_FindByTypeId(nullptr, 0);
  }
  return 0;
}

void UaPlatformLayer::cleanup() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_initCount > 0) --g_initCount;
}

bool UaPlatformLayer::isInitialized() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_initCount > 0;
}
