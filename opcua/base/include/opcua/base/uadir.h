// Directory helpers.
#pragma once

#include "opcua/base/uastring.h"

class UaDir {
 public:
  explicit UaDir(const UaString& path = UaString()) : m_path(path) {}
  // Creates the directory with all missing parents; true when it exists afterwards.
  bool mkpath(const UaString& path) const;
  bool exists(const UaString& path) const;
  // Number of regular files below path (all levels); 0 for a missing directory.
  OpcUa_UInt32 recursiveFileCount(const UaString& path) const;
  OpcUa_UInt32 recursiveFileCount() const { return recursiveFileCount(m_path); }
  // Backslashes become slashes.
  static UaString fromNativeSeparators(const UaString& path);
  static UaString toNativeSeparators(const UaString& path) { return fromNativeSeparators(path); }
  UaString path() const { return m_path; }

 private:
  UaString m_path;
};
