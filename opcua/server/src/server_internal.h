// Shared between the server's sources.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "opcua/server/servermanager.h"

// A session with what the service layer keeps for it.
struct ServerManager::SessionEntry {
  Session* session = nullptr;
  struct Pending {
    std::vector<UaAddressSpace::Reference> refs;  // what is left to return
    OpcUa_BrowseDescription description;
    OpcUa_UInt32 maxRefs = 0;
  };
  std::map<std::string, Pending> continuationPoints;
  ~SessionEntry() {
    for (auto& [k, p] : continuationPoints) OpcUa_BrowseDescription_Clear(&p.description);
  }
};

