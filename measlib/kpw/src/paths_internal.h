// Fixed runtime paths of the router class library.
#pragma once

#include <string>

namespace QvVrl {

// A fixed path of the runtime (a device node, the router's socket directory),
// placed below the installation root.
std::string RuntimePath(const std::string& fixedPath);

}  // namespace QvVrl
