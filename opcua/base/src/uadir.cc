#include "opcua/base/uadir.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool UaDir::mkpath(const UaString& path) const {
  if (path.isEmpty()) return false;
  std::error_code ec;
  fs::create_directories(fs::path(fromNativeSeparators(path).toStdString()), ec);
  return fs::is_directory(fs::path(fromNativeSeparators(path).toStdString()), ec);
}

bool UaDir::exists(const UaString& path) const {
  std::error_code ec;
  return fs::exists(fs::path(fromNativeSeparators(path).toStdString()), ec);
}

OpcUa_UInt32 UaDir::recursiveFileCount(const UaString& path) const {
  std::error_code ec;
  OpcUa_UInt32 n = 0;
  fs::recursive_directory_iterator it(fs::path(fromNativeSeparators(path).toStdString()),
                                      fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (const auto& entry : it) {
    std::error_code e2;
    if (entry.is_regular_file(e2)) ++n;
  }
  return n;
}

UaString UaDir::fromNativeSeparators(const UaString& path) {
  std::string s = path.toStdString();
  for (char& c : s)
    if (c == '\\') c = '/';
  return UaString(s);
}
