// Small JSON helpers shared inside the simulator.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

namespace qvrt::sim {

// Compact JSON text of a value.
std::string JsonText(const rapidjson::Value& v);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional) into the GUID's
// memory layout (first three fields little-endian).
bool ParseGuid(const std::string& text, std::array<std::uint8_t, 16>& out);

}  // namespace qvrt::sim
