// libFuzzer target: arbitrary bytes as a NodeSet2 document. Every input must
// be refused or read within the limits, without reading out of bounds,
// unbounded recursion or leaks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/nodeset/uanodesetloader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UaNodeSet::ParseLimits limits;
  limits.maxNodes = 2000;
  limits.maxReferencesPerNode = 200;
  limits.maxValueElements = 20000;
  limits.maxExtensionBytes = 65536;
  std::vector<std::string> table;
  UaNodeSet::ParsedNodeSet out;
  UaNodeSet::ParseNodeSet(
      reinterpret_cast<const char*>(data), size,
      [&table](const UaString& uri) {
        for (std::size_t i = 0; i < table.size(); ++i)
          if (table[i] == uri.toStdString()) return static_cast<OpcUa_UInt16>(i + 1);
        table.push_back(uri.toStdString());
        return static_cast<OpcUa_UInt16>(table.size());
      },
      out, limits);
  UaVariant value;
  UaNodeSet::DecodeValueXml(std::string(reinterpret_cast<const char*>(data), size), {0, 1, 2}, value, limits);
  return 0;
}
