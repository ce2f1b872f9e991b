// Localized message texts of configured alarms: numeric text ids with a
// text per language, read from the resource files (every "*.xml" of the
// server's resource directory) once per server run.
//
//   <Texts Lang="de"><Text ID="5">Tür offen</Text>...</Texts>
//
// A lookup falls back to English, then (for a request other than English)
// to the lowest language of the id, then to fixed notices.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "opcua/base/uanodeid.h"

class CKyUaResourceManager {
 public:
  CKyUaResourceManager() = default;
  ~CKyUaResourceManager() = default;

  // Reads all resource files, once until ClearResources.
  static void LoadResource();
  // Forgets the texts; the next use reads the files again.
  static void ClearResources();
  static UaLocalizedText GetLocalizedText(long id, const std::string& locale);

 private:
  struct Store {
    std::map<int64_t, std::map<std::string, std::string>> texts;
    bool loaded = false;
  };
  static void LoadLocked();

  static std::unique_ptr<Store> d;
  // Lookups come from client threads while a run starts or ends; one lock
  // keeps them away from loading and clearing.
  static std::recursive_mutex s_lock;
};
