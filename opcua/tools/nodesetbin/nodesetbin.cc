// Makes the binary node set form of a NodeSet2 XML document:
//   qv_opcua_nodesetbin <NodeSet2.xml> <output>
// The output is written beside its final name and renamed into place, so a
// failed run leaves no partial file for the build to embed.
#include <cstdio>
#include <string>
#include <vector>

#include "opcua/nodeset/uanodesetbinary.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <NodeSet2.xml> <output>\n", argv[0]);
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  UaAddressSpace::NodeStore store;
  UaNodeSet::LoadResult r = UaNodeSet::LoadNodeSetFile(input, store);
  if (OpcUa_IsBad(r.status)) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", argv[0], input.c_str(), r.error.c_str());
    return 1;
  }
  std::vector<OpcUa_Byte> bytes;
  r = UaNodeSet::WriteBinaryNodeSet(store, bytes);
  if (OpcUa_IsBad(r.status)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], input.c_str(), r.error.c_str());
    return 1;
  }
  const std::string temporary = output + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
