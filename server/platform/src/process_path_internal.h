// Full path of the running executable, from the kernel; empty when unknown.
#pragma once

#include <string>

namespace platform_internal {
std::string ExecutablePath();
}  // namespace platform_internal
