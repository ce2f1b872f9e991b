// Pieces of the thread and system-information code that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os_internal {

// Stack size actually requested from the system for a thread.
size_t EffectiveStackSize(size_t requested);
// Lowest n bits set, n = online processors limited to 32; 0 when not positive.
uint32_t ActiveProcessorMask(long online);
// Packages x cores from a boot-message file; the last matching line wins.
bool SearchCoresInFile(const char* path, uint32_t* count);
// Major and minor version from a release text such as "13.2-RELEASE".
void ParseReleaseVersion(const char* release, uint32_t* major, uint32_t* minor);

}  // namespace os_internal
