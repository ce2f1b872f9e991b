// The nodes of one node manager by node id.
//
// An open addressed index (linear probing, removals shift later slots back,
// so no markers pile up) of 32-bit hashes over a dense array of id and node
// entries. A look-up touches one slot and one entry, adding a node allocates
// nothing while the arrays have room, growing rehashes the small slots only,
// and walking the nodes walks one array. Not thread safe: the node manager
// guards it.
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/base/uanodeid.h"

class UaNode;

class UaNodeTable {
 public:
  UaNodeTable() = default;
  UaNodeTable(const UaNodeTable&) = delete;
  UaNodeTable& operator=(const UaNodeTable&) = delete;

  // Room for count nodes without growing.
  void reserve(std::size_t count);
  // The node of an id; null when none.
  UaNode* find(const OpcUa_NodeId& id) const;
  // Brings what the look-ups of count ids and the reads of their nodes touch
  // (slots, entries, stored ids, the first bytes of the nodes) into the
  // cache, the ids' memory fetches overlapping; changes nothing. A batch of
  // look-ups waits for memory once instead of once per id.
  void prefetch(const OpcUa_NodeId* const* ids, std::size_t count) const;
  // Adds a node under its id; false (nothing changed) when the id is taken.
  bool insert(UaNodeId id, UaNode* node);
  // Removes the entry of an id when it holds node (any node when node is
  // null); the node removed, null when none was.
  UaNode* erase(const OpcUa_NodeId& id, const UaNode* node = nullptr);
  std::size_t size() const { return m_entries.size(); }
  template <typename Visitor>
  void forEach(Visitor&& visitor) const {
    for (const Entry& e : m_entries) visitor(e.node);
  }
  void swap(UaNodeTable& other) noexcept;

 private:
  struct Entry {
    UaNodeId id;
    UaNode* node;
    std::uint32_t hash;
  };
  // index: the entry's position + 1; 0 marks a free slot.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t index;
  };
  static constexpr std::size_t kNone = ~std::size_t(0);
  std::size_t home(std::uint32_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> m_shift);
  }
  // The slot that holds the id; kNone when none does.
  std::size_t findSlot(const OpcUa_NodeId& id, std::uint32_t hash) const;
  void rehash(std::size_t slotCount);
  void placeSlot(Slot slot);
  // Frees a slot and shifts the probe sequence behind it back.
  void freeSlot(std::size_t slot);

  std::vector<Slot> m_slots;
  std::vector<Entry> m_entries;
  unsigned m_shift = 64;
};
