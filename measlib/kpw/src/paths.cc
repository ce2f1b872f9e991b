#include "paths_internal.h"

#include "measlib/foundation/environment.h"

namespace QvVrl {

std::string RuntimePath(const std::string& fixedPath) {
    std::string root = QvMeasSrv::GetInstallRoot();
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + fixedPath;
}

}  // namespace QvVrl
