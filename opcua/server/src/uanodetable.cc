/*
 * Maps node ids to node pointers with an open-addressing hash index over a dense entry array. A
 * slot holds the hash and the entry's position plus one, so index 0 marks a free slot. Lookups
 * walk linearly from the hash's home slot to a match or a free slot. Insertion grows the index
 * before it is more than half full, and erasing closes gaps in both arrays, so a chain never has a
 * hole that would end a search early.
 */
#include "opcua/server/uanodetable.h"

#include <algorithm>
#include <utility>

void UaNodeTable::reserve(std::size_t count) {
  m_entries.reserve(count);
  // A count of 100 doubles 16 up to 256, as 128 is still below 200. The index is never shrunk
  // here.
  std::size_t slots = 16;
  // At most half the slots in use keeps probe sequences short.
  while (slots < count * 2) slots *= 2;
  if (slots > m_slots.size()) rehash(slots);
}

std::size_t UaNodeTable::findSlot(const OpcUa_NodeId& id, std::uint32_t hash) const {
  if (m_slots.empty()) return kNone;
  const std::size_t mask = m_slots.size() - 1;
  // The loop ends because at least half the slots are free. Comparing the stored hash first spares
  // most full id comparisons.
  for (std::size_t i = home(hash);; i = (i + 1) & mask) {
    const Slot& s = m_slots[i];
    if (s.index == 0) return kNone;
    if (s.hash == hash && OpcUa_NodeId_Compare(m_entries[s.index - 1].id.toOpcUaNodeId(), &id) == 0) return i;
  }
}

UaNode* UaNodeTable::find(const OpcUa_NodeId& id) const {
  const std::size_t slot = findSlot(id, OpcUa_NodeId_Hash(&id));
  return slot == kNone ? nullptr : m_entries[m_slots[slot].index - 1].node;
}

void UaNodeTable::prefetch(const OpcUa_NodeId* const* ids, std::size_t count) const {
  if (m_slots.empty()) return;
  constexpr std::size_t kBatch = 32;
  // A node's identity, access and value fields lie in its first lines.
  constexpr std::size_t kNodeLines = 8;
  const std::size_t mask = m_slots.size() - 1;
  std::uint32_t hashes[kBatch];
  std::size_t entries[kBatch];
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t n = std::min(kBatch, count - first);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = OpcUa_NodeId_Hash(ids[first + i]);
      __builtin_prefetch(&m_slots[home(hashes[i])]);
    }
    // Matches by hash alone, so a collision may load the wrong entry; that costs time but changes
    // no result.
    for (std::size_t i = 0; i < n; ++i) {
      entries[i] = kNone;
      for (std::size_t k = home(hashes[i]);; k = (k + 1) & mask) {
        const Slot& s = m_slots[k];
        if (s.index == 0) break;
        if (s.hash == hashes[i]) {
          entries[i] = s.index - 1;
          __builtin_prefetch(&m_entries[entries[i]]);
          break;
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (entries[i] == kNone) continue;
      const Entry& e = m_entries[entries[i]];
      const OpcUa_NodeId* id = e.id.toOpcUaNodeId();
      if (id->IdentifierType == OpcUa_IdentifierType_String && id->Identifier.String.Data)
        __builtin_prefetch(id->Identifier.String.Data);
      const char* node = reinterpret_cast<const char*>(e.node);
      for (std::size_t line = 0; line < kNodeLines; ++line) __builtin_prefetch(node + 64 * line);
    }
  }
}

void UaNodeTable::placeSlot(Slot slot) {
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = home(slot.hash);
  while (m_slots[i].index != 0) i = (i + 1) & mask;
  m_slots[i] = slot;
}

void UaNodeTable::rehash(std::size_t slotCount) {
  m_slots.assign(slotCount, Slot{0, 0});
  // Ends as 64 minus log2(slotCount): 16 slots give 60.
  m_shift = 64;
  for (std::size_t n = slotCount; n > 1; n /= 2) --m_shift;
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    placeSlot(Slot{m_entries[i].hash, static_cast<std::uint32_t>(i + 1)});
}

bool UaNodeTable::insert(UaNodeId id, UaNode* node) {
  const std::uint32_t hash = OpcUa_NodeId_Hash(id.toOpcUaNodeId());
  if (findSlot(*id.toOpcUaNodeId(), hash) != kNone) return false;
  // With 16 slots the ninth entry makes 18 > 16 and doubles them. This precedes push_back, because
  // rehash places all entries and would otherwise give the new one two slots.
  if ((m_entries.size() + 1) * 2 > m_slots.size()) rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
  m_entries.push_back(Entry{std::move(id), node, hash});
  placeSlot(Slot{hash, static_cast<std::uint32_t>(m_entries.size())});
  return true;
}

void UaNodeTable::freeSlot(std::size_t slot) {
  const std::size_t mask = m_slots.size() - 1;
  std::size_t hole = slot;
  for (std::size_t i = (hole + 1) & mask; m_slots[i].index != 0; i = (i + 1) & mask) {
    // A slot moves into the hole unless its home lies cyclically in (hole, i].
    const std::size_t h = home(m_slots[i].hash);
    // With 16 slots, hole 14 and i 1, a slot with home 15 stays, while one with home 14 moves
    // back.
    const bool homeAfterHole = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
    if (homeAfterHole) continue;
    m_slots[hole] = m_slots[i];
    hole = i;
  }
  m_slots[hole] = Slot{0, 0};
}

UaNode* UaNodeTable::erase(const OpcUa_NodeId& id, const UaNode* node) {
  const std::size_t slot = findSlot(id, OpcUa_NodeId_Hash(&id));
  if (slot == kNone) return nullptr;
  const std::size_t index = m_slots[slot].index - 1;
  UaNode* removed = m_entries[index].node;
  if (node && removed != node) return nullptr;
  freeSlot(slot);
  // The last entry fills the gap; its slot follows it.
  const std::size_t last = m_entries.size() - 1;
  // Positions of entries are not stable across an erase. The last entry's slot is searched only
  // now, since freeSlot may have moved it.
  if (index != last) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = home(m_entries[last].hash);
    while (m_slots[i].index != last + 1) i = (i + 1) & mask;
    m_slots[i].index = static_cast<std::uint32_t>(index + 1);
    m_entries[index] = std::move(m_entries[last]);
  }
  m_entries.pop_back();
  return removed;
}

void UaNodeTable::swap(UaNodeTable& other) noexcept {
  m_slots.swap(other.m_slots);
  m_entries.swap(other.m_entries);
  std::swap(m_shift, other.m_shift);
}
