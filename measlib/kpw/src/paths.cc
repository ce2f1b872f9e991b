#include "paths_internal.h"

namespace QvVrl {

std::string RuntimePath(const std::string& fixedPath) { return fixedPath; }

}  // namespace QvVrl
