#include <limits.h>
#include <unistd.h>

#include "process_path_internal.h"

#if defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace platform_internal {

std::string ExecutablePath() {
#if defined(__FreeBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  char buf[PATH_MAX];
  size_t len = sizeof buf;
  if (sysctl(mib, 4, buf, &len, nullptr, 0) != 0) return {};
  return std::string(buf);
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
#endif
}

}  // namespace platform_internal
