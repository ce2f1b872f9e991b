// libFuzzer target: arbitrary bytes as a binary node set. Every input must be
// refused whole or loaded, without reading out of bounds or leaking; what
// loads must write back and load again to the same nodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opcua/nodeset/uanodesetbinary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UaAddressSpace::NodeStore store;
  const UaNodeSet::LoadResult loaded = UaNodeSet::LoadBinaryNodeSet(reinterpret_cast<const char*>(data), size, store);
  if (OpcUa_IsBad(loaded.status)) {
    // Refused input adds nothing.
    if (store.nodeCount() != 0) std::abort();
    return 0;
  }
  std::vector<OpcUa_Byte> written;
  if (OpcUa_IsBad(UaNodeSet::WriteBinaryNodeSet(store, written).status)) std::abort();
  UaAddressSpace::NodeStore again;
  const UaNodeSet::LoadResult reloaded =
      UaNodeSet::LoadBinaryNodeSet(reinterpret_cast<const char*>(written.data()), written.size(), again);
  if (OpcUa_IsBad(reloaded.status) || again.nodeCount() != store.nodeCount() ||
      again.namespaceArray() != store.namespaceArray())
    std::abort();
  return 0;
}
