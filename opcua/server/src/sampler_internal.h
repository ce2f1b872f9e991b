// Sampling for the platform's own IO managers: each item reads its value at
// its interval and hands it to its IOVariableCallback; values set elsewhere
// are pushed to the items of their source. Reads happen without the
// sampler's locks; values are delivered on the sampler's thread only, so a
// caller that pushes while holding its own locks never waits for delivery.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "iomanagertransaction_internal.h"
#include "queuememory_internal.h"

namespace UaServerIO {

class Sampler {
 public:
  // Reads the raw value of an item.
  using Read = std::function<UaDataValue()>;
  // Turns a raw value (read or pushed) into the value delivered (index range).
  using Shape = std::function<void(UaDataValue&)>;

  // What the owner of an item keeps with it (handed back, never used here).
  struct Note {
    void* subject = nullptr;
    OpcUa_Int32 tag = 0;
    const void* source = nullptr;  // the item's source
  };

  explicit Sampler(Clock clock = steadyClock());
  // Stops the thread; items left are dropped without a call.
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // The sampling thread (tests call process() instead).
  void start();
  void stop();

  // A new item, inactive until activate(). Without read it is not sampled
  // periodically (pushed values and the first value only). source groups
  // items for push(); firstOfSource, when given, says whether the source
  // had no item before. subject and tag: the owner's note. Returns its
  // handle (never 0).
  OpcUa_UInt32 add(OpcUa_Double intervalMs, Read read, Shape shape, IOVariableCallback* callback,
                   const void* source = nullptr, bool* firstOfSource = nullptr, void* subject = nullptr,
                   OpcUa_Int32 tag = 0);
  // The item samples from now on, the first time at once (a first read is
  // made even for items without periodic sampling).
  bool activate(OpcUa_UInt32 handle, Read first = nullptr);
  bool modify(OpcUa_UInt32 handle, OpcUa_Double intervalMs);
  // After it returns the item's callback is not called again (a callback may
  // remove items, its own included). lastOfSource, when given, says whether
  // the item was the last of its source; note receives its note. False (and
  // nothing changed) when there is no such item: one caller removes it.
  bool remove(OpcUa_UInt32 handle, bool* lastOfSource = nullptr, Note* note = nullptr);
  // Removes every item (the sampler stopped): their notes, each with
  // whether it was the last of its source.
  std::vector<std::pair<Note, bool>> removeAll();
  // Calls f(const Note&) under the sampler's lock (the item stays meanwhile);
  // false when there is no such item.
  template <class F>
  bool withNote(OpcUa_UInt32 handle, F f) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_items.find(handle);
    if (it == m_items.end() || it->second.removed) return false;
    f(Note{it->second.subject, it->second.tag, it->second.source});
    return true;
  }
  bool contains(OpcUa_UInt32 handle) const;
  std::size_t size() const;
  // Items of a source.
  std::size_t countOf(const void* source) const;
  // Bytes of the pages the sampler holds for values waiting for delivery;
  // given back once a round finds no values to deliver.
  std::size_t waitingBytesReserved() const;

  // Queues a value for every active item of source; delivered by the next
  // process() (on the sampler thread). While delivery lags, a source keeps
  // as many values as the largest queue of its items holds (the client's
  // queue size): the oldest give way, and the oldest kept carries the
  // overflow bits, as in the item's own queue.
  void push(const void* source, const UaDataValue& value);
  // Delivers pushed values and samples the items that are due; returns the
  // time of the next one (INT64_MAX when none).
  OpcUa_Int64 process();

 private:
  // What an item calls besides its receiver; items of pushed values alone
  // have none once their first value was read.
  struct Functions {
    Read read;
    Shape shape;
    Read first;  // until the first value was read
  };
  struct Item {
    OpcUa_UInt32 handle = 0;
    std::uint32_t keep = 1;  // values its queue holds
    OpcUa_Int64 interval = 1;
    OpcUa_Int64 next = 0;
    IOVariableCallback* callback = nullptr;
    const void* source = nullptr;
    std::unique_ptr<Functions> fn;
    void* subject = nullptr;  // the owner's note
    OpcUa_Int32 tag = 0;
    std::uint32_t slot = 0;  // its place in its source's items
    bool active = false;
    bool firstDue = false;
    bool removed = false;  // removed by a callback while values are delivered
    bool sampled() const { return fn && fn->read; }
  };
  // Values waiting for delivery, oldest first, in the sampler's own memory
  // (a source without values holds none).
  using Pending = UaSubscriptions::ItemQueue<UaDataValue, true>;
  // An item of a source with what delivery needs of it, so that a round
  // reads its sources' lists and the items' receivers only (the map's nodes
  // stay where they are).
  struct Member {
    Item* item = nullptr;
    IOVariableCallback* callback = nullptr;  // null: removed during the round
    const Shape* shape = nullptr;            // null: values go as they are
    bool active = false;
  };
  // The items of a source and the values pushed for them, not delivered yet.
  // Removing an item empties its slot (the list keeps its order); the empty
  // slots go once they outnumber the items, so removal does not depend on
  // how many items watch the source.
  struct Source {
    std::vector<Member> items;  // empty slots have no item
    std::uint32_t live = 0;     // items in the list
    std::uint32_t kept = 0;     // of those, items not removed meanwhile
    std::uint32_t keep = 1;     // the largest queue of its items
    bool listed = false;        // in m_pushedOrder
    // Queue size -> items with it, only while the items' sizes differ
    // (else every item's is keep).
    std::unique_ptr<std::map<std::uint32_t, std::uint32_t>> keeps;
    Pending pending;
  };
  // Sources by address: open addressing with the source in its slot, so a
  // push finds it with one memory access in the usual case (pushes come
  // for every value set, from any thread, under m_lock).
  class SourceTable {
   public:
    SourceTable() = default;
    SourceTable(const SourceTable&) = delete;
    SourceTable& operator=(const SourceTable&) = delete;
    Source* find(const void* key);
    const Source* find(const void* key) const { return const_cast<SourceTable*>(this)->find(key); }
    Source& operator[](const void* key);
    void erase(const void* key);
    std::size_t size() const { return m_size; }
    template <class F>
    void forEach(F f) {
      for (Slot& slot : m_slots)
        if (slot.key) f(slot.source);
    }

   private:
    struct Slot {
      const void* key = nullptr;
      Source source;
    };
    std::size_t home(const void* key) const {
      return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> m_shift);
    }
    void rehash(std::size_t capacity);
    std::vector<Slot> m_slots;  // a power of two, at most 3/4 used
    std::size_t m_size = 0;
    unsigned m_shift = 64;
  };
  // Pushed values of one source taken for delivery, with its active items
  // (m_targets[firstTarget .. firstTarget + targetCount]).
  struct Pushed {
    std::uint32_t firstTarget = 0;
    std::uint32_t targetCount = 0;
    Pending values;
  };
  // Sources whose values a round takes at once (under m_lock): what one
  // round holds for delivery stays small however many sources had values.
  static constexpr std::size_t kSourcesPerTake = 256;
  void run();
  void wake();
  // Delivers one value to an item if it is still there.
  void deliver(OpcUa_UInt32 handle, UaDataValue& value);
  // Erases an item (under m_lock) from the map and its source.
  void eraseLocked(std::map<OpcUa_UInt32, Item>::iterator it);

  Clock m_clock;
  mutable std::mutex m_lock;
  std::map<OpcUa_UInt32, Item> m_items;
  SourceTable m_bySource;
  std::vector<const void*> m_pushedOrder;  // sources with pending values, in the order they came
  OpcUa_UInt32 m_nextHandle = 0;
  // No item is due before this time (pushes alone need no scan of the items).
  OpcUa_Int64 m_nextDue = 0;
  // Held while callbacks run, so remove() waits for a delivery in progress.
  std::recursive_mutex m_deliver;
  // What process() delivers, kept between calls (process() runs on one thread
  // at a time): the sources of the round and, taken a part at a time, their
  // values and items; a round allocates nothing for them, and the lists are
  // let go once a round finds no pushed values.
  std::vector<const void*> m_roundOrder;
  std::vector<Pushed> m_pushed;
  std::vector<Member> m_targets;
  // While pushed values are delivered (under m_lock and m_deliver), the
  // items of m_targets stay in the map: an item a callback removes then is
  // only marked and erased after the round.
  bool m_delivering = false;
  std::vector<OpcUa_UInt32> m_removeLater;
  // The waiting values (under m_lock), given back to the system once a
  // round finds none.
  UaSubscriptions::QueueMemory m_memory;

  std::thread m_thread;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_woken = false;
};

}  // namespace UaServerIO
