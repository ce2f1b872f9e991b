// Pieces of the server-wide nodes that tests look at on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QvKpwDll.h"

// One entry of the KpwRoutes property.
struct KyUaRouteEntry {
  std::string name;
  std::string netId;
  std::string address;
};

// Appends the entries of one route record (the route, then one entry per
// additional address) as the runtime's route enumeration answers it. False
// when the record is cut short or a length points beyond the bytes read
// (the entries that were complete are appended all the same).
bool KyUaParseRouteRecord(const uint8_t* data, std::size_t length, std::vector<KyUaRouteEntry>& entries);

// The program's 64-bit build identifier (0 when the program carries none).
uint64_t KyUaBuildId();
