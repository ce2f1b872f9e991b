/*
 * Delivers values to item callbacks, either pushed by a source or read when an item's interval
 * comes round. push() queues a value once per source, and process(), called in a loop by run(),
 * fans it out to the source's active items before it does the reads that are due. m_lock guards
 * the tables and queues and is not held during callbacks or reads; m_deliver is held around
 * callbacks and is taken before m_lock where both are needed. An item gets nothing until
 * activate() is called after add(). Removal waits for a delivery on another thread, and is
 * deferred to the end of the round when a callback of that round asks for it.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "sampler_internal.h"

namespace UaServerIO {

namespace {
// Status info bits of a value that follows dropped ones (InfoType DataValue, Overflow).
constexpr OpcUa_StatusCode kOverflowInfoBits = 0x00000480;

// The result is at least 1 because process() divides by it; fractions round up, so 0.4 gives 1 and
// 1.2 gives 2. The upper bound keeps huge or infinite values within what the cast can hold.
OpcUa_Int64 toMs(OpcUa_Double interval) {
  if (!(interval >= 1)) return 1;  // also NaN
  if (interval > 4294967295.0) return 4294967295LL;
  return static_cast<OpcUa_Int64>(std::ceil(interval));
}
}  // namespace

Sampler::Sampler(Clock clock) : m_clock(std::move(clock)) {}

// The thread ends first so that no round still uses the queues. ItemQueue's destructor frees
// nothing, so each waiting ring has to be cleared while m_memory still exists.
Sampler::~Sampler() {
  stop();
  std::lock_guard<std::mutex> g(m_lock);
  m_bySource.forEach([this](Source& s) { s.pending.clear(m_memory); });
}

void Sampler::start() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_thread.joinable()) return;
  m_stop = false;
  m_thread = std::thread([this] { run(); });
}

// m_stop changes under the lock, so run() cannot miss it between testing its condition and going
// to sleep. Called from the sampler's own thread, this only sets the flag, as a thread cannot join
// itself.
void Sampler::stop() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void Sampler::wake() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_woken = true;
  }
  m_wake.notify_all();
}

void Sampler::run() {
  std::unique_lock<std::mutex> g(m_lock);
  while (!m_stop) {
    // Cleared before the round, not after it: a wake during process() then leaves m_woken set and
    // the next round starts without a wait.
    m_woken = false;
    g.unlock();
    OpcUa_Int64 next = process();
    g.lock();
    if (m_stop) break;
    if (m_woken || !m_pushedOrder.empty()) continue;
    // Sleeps at most a second at a time. With the next item due in 5000 ms, it wakes after 1000,
    // finds nothing due and waits again; a point already past gives 0.
    OpcUa_Int64 wait = next == LLONG_MAX ? 1000 : std::clamp<OpcUa_Int64>(next - m_clock(), 0, 1000);
    m_wake.wait_for(g, std::chrono::milliseconds(wait), [this] { return m_stop || m_woken; });
  }
}

// The item is registered inactive. `keep` is how many values its callback's queue can take, at
// least 1, and is asked for before m_lock is taken.
OpcUa_UInt32 Sampler::add(OpcUa_Double intervalMs, Read read, Shape shape, IOVariableCallback* callback,
                          const void* source, bool* firstOfSource, void* subject, OpcUa_Int32 tag) {
  // A new item's queue is empty: what remains of it is its size.
  const std::uint32_t keep = std::max<std::uint32_t>(1, callback ? callback->getRemainingQueueSize() : 1);
  std::lock_guard<std::mutex> g(m_lock);
  // Handle 0 is never given out, and after the counter wraps, handles still in m_items are
  // skipped.
  do {
    ++m_nextHandle;
  } while (m_nextHandle == 0 || m_items.count(m_nextHandle));
  Item& item = m_items[m_nextHandle];
  item.handle = m_nextHandle;
  item.interval = toMs(intervalMs);
  if (read || shape) {
    item.fn = std::make_unique<Functions>();
    item.fn->read = std::move(read);
    item.fn->shape = std::move(shape);
  }
  item.callback = callback;
  item.source = source;
  item.subject = subject;
  item.tag = tag;
  item.keep = keep;
  if (source) {
    Source& s = m_bySource[source];
    item.slot = static_cast<std::uint32_t>(s.items.size());
    // Member holds pointers to the item and its shape; they stay valid because map nodes do not
    // move and Functions is a separate heap object.
    s.items.push_back(Member{&item, callback, item.fn && item.fn->shape ? &item.fn->shape : nullptr, false});
    if (s.live == 0) {
      s.keep = keep;
    } else if (s.keeps || keep != s.keep) {
      // The count per queue size exists only once sizes differ. Three items of size 1 followed by
      // one of 10 give {1:3}, then {1:3, 10:1}, and s.keep becomes 10.
      if (!s.keeps)
        s.keeps = std::make_unique<std::map<std::uint32_t, std::uint32_t>>(
            std::map<std::uint32_t, std::uint32_t>{{s.keep, s.live}});
      ++(*s.keeps)[keep];
      s.keep = std::max(s.keep, keep);
    }
    ++s.live;
    // `kept` leaves out items whose removal is deferred, while `live` still counts them, so an
    // item added after such a removal can be the source's first again.
    if (firstOfSource) *firstOfSource = s.kept == 0;
    ++s.kept;
  }
  return m_nextHandle;
}

bool Sampler::activate(OpcUa_UInt32 handle, Read first) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return false;
    it->second.active = true;
    if (Source* s = it->second.source ? m_bySource.find(it->second.source) : nullptr)
      s->items[it->second.slot].active = true;
    it->second.firstDue = true;
    if (first) {
      if (!it->second.fn) it->second.fn = std::make_unique<Functions>();
      it->second.fn->first = std::move(first);
    }
    it->second.next = m_clock() + it->second.interval;
    // Zero makes the next round look through all items, which is where firstDue is noticed.
    m_nextDue = 0;
    m_woken = true;
  }
  m_wake.notify_all();
  return true;
}

bool Sampler::modify(OpcUa_UInt32 handle, OpcUa_Double intervalMs) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return false;
    it->second.interval = toMs(intervalMs);
    // A shorter interval pulls the next point in, a longer one leaves it. With 900 ms to go, a
    // change to 100 makes it 100; with 40 to go, a change to 1000 keeps the 40.
    it->second.next = std::min(it->second.next, m_clock() + it->second.interval);
    m_nextDue = std::min(m_nextDue, it->second.next);
    m_woken = true;
  }
  m_wake.notify_all();
  return true;
}

// Needs m_lock. The slot is only blanked, so the other items' slot numbers stay right until the
// list is compacted.
void Sampler::eraseLocked(std::map<OpcUa_UInt32, Item>::iterator it) {
  Item* item = &it->second;
  if (const void* source = item->source) {
    if (Source* s = m_bySource.find(source)) {
      auto& list = s->items;
      list[item->slot] = Member{};
      if (--s->live == 0) {
        // The ring must go back to m_memory before the table drops the source, since destroying
        // the queue would not return it.
        s->pending.clear(m_memory);
        m_bySource.erase(source);
      } else {
        if (s->keeps) {
          auto k = s->keeps->find(item->keep);
          if (k != s->keeps->end() && --k->second == 0) s->keeps->erase(k);
          s->keep = s->keeps->rbegin()->first;
          if (s->keeps->size() == 1) s->keeps.reset();  // the sizes are the same again
        }
        // Compacts once more than half the slots are blank, for example 7 slots with 3 live items,
        // and then renumbers the items' slots.
        if (list.size() > 2 * s->live) {
          list.erase(std::remove_if(list.begin(), list.end(), [](const Member& m) { return !m.item; }), list.end());
          for (std::size_t i = 0; i < list.size(); ++i) list[i].item->slot = static_cast<std::uint32_t>(i);
        }
      }
    }
  }
  m_items.erase(it);
}

// Taking m_deliver first makes other threads wait until a running delivery ends. The mutex is
// recursive, so a callback can still remove items, its own included.
bool Sampler::remove(OpcUa_UInt32 handle, bool* lastOfSource, Note* note) {
  std::lock_guard<std::recursive_mutex> d(m_deliver);
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_items.find(handle);
  if (it == m_items.end() || it->second.removed) return false;
  if (note) *note = Note{it->second.subject, it->second.tag, it->second.source};
  if (Source* s = it->second.source ? m_bySource.find(it->second.source) : nullptr) {
    --s->kept;
    if (lastOfSource) *lastOfSource = s->kept == 0;
  }
  if (m_delivering) {
    // A callback of this round: the round still refers to the item.
    it->second.removed = true;
    // Clearing `active` keeps the item out of later parts of the round; clearing the callback in
    // m_targets skips it in the part being delivered.
    it->second.active = false;
    for (Member& m : m_targets)
      if (m.item == &it->second) m.callback = nullptr;
    if (Source* s = it->second.source ? m_bySource.find(it->second.source) : nullptr)
      s->items[it->second.slot].active = false;
    m_removeLater.push_back(handle);
    return true;
  }
  eraseLocked(it);
  return true;
}

std::vector<std::pair<Sampler::Note, bool>> Sampler::removeAll() {
  std::vector<OpcUa_UInt32> handles;
  {
    std::lock_guard<std::mutex> g(m_lock);
    handles.reserve(m_items.size());
    for (auto& [h, item] : m_items)
      if (!item.removed) handles.push_back(h);
  }
  std::vector<std::pair<Note, bool>> removed;
  removed.reserve(handles.size());
  // remove() takes m_lock itself, so it runs on a list of handles gathered beforehand; one removed
  // in the meantime is just left out of the result.
  for (OpcUa_UInt32 h : handles) {
    Note note;
    bool last = false;
    if (remove(h, &last, &note)) removed.emplace_back(note, last);
  }
  return removed;
}

bool Sampler::contains(OpcUa_UInt32 handle) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_items.find(handle);
  return it != m_items.end() && !it->second.removed;
}

std::size_t Sampler::size() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Items with a deferred removal are still in m_items, each listed once in m_removeLater.
  return m_items.size() - m_removeLater.size();
}

std::size_t Sampler::waitingBytesReserved() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_memory.reservedBytes();
}

std::size_t Sampler::countOf(const void* source) const {
  std::lock_guard<std::mutex> g(m_lock);
  const Source* s = m_bySource.find(source);
  return s ? s->live : 0;
}

void Sampler::push(const void* source, const UaDataValue& value) {
  if (!source) return;
  {
    std::lock_guard<std::mutex> g(m_lock);
    Source* found = m_bySource.find(source);
    if (!found) return;  // no item takes it
    Source& s = *found;
    const std::size_t keep = s.keep;
    Pending& p = s.pending;
    // With room for one value, the newest simply replaces it and no overflow bits are set.
    if (p.size() >= keep && p.size() == 1) {
      p.front() = value;  // the newest takes the place of the only one waiting
    } else {
      if (p.size() >= keep) {
        // Delivery lags: what no queue of the source's items could hold gives way.
        p.pop_front(m_memory);
        p.front().setStatusCode(p.front().statusCode() | kOverflowInfoBits);
      }
      // With keep 3 and a, b, c waiting, pushing d drops a, marks b and leaves b, c, d. The limit
      // may exceed keep because removing an item can lower keep below what already waits.
      p.push_back(value, std::max(keep, p.size() + 1), m_memory);
    }
    if (!s.listed) {
      s.listed = true;
      m_pushedOrder.push_back(source);
    }
    // The sampler is woken once per round, not once per value.
    if (m_woken) return;
    m_woken = true;
  }
  m_wake.notify_all();
}

// Callback and shape are copied out under m_lock and used after it is released, so the callback
// may call the sampler again. The caller holds m_deliver.
void Sampler::deliver(OpcUa_UInt32 handle, UaDataValue& value) {
  IOVariableCallback* cb = nullptr;
  Shape shape;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return;  // removed meanwhile
    cb = it->second.callback;
    if (it->second.fn) shape = it->second.fn->shape;
  }
  if (shape) shape(value);
  cb->dataChange(value, false);
}

// Linear probing: the search ends at the key or at an empty slot. The load limit in operator[]
// guarantees an empty slot, and the mask needs a power-of-two size.
Sampler::Source* Sampler::SourceTable::find(const void* key) {
  if (m_size == 0) return nullptr;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    Slot& slot = m_slots[i];
    if (slot.key == key) return &slot.source;
    if (!slot.key) return nullptr;
  }
}

Sampler::Source& Sampler::SourceTable::operator[](const void* key) {
  if (Source* s = find(key)) return *s;
  // Grows beyond three quarters full: 16 slots take 12 sources and the 13th makes it 32. Growing
  // moves the sources, so references obtained earlier no longer hold.
  if ((m_size + 1) * 4 > m_slots.size() * 3) rehash(std::max<std::size_t>(16, m_slots.size() * 2));
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = home(key);
  while (m_slots[i].key) i = (i + 1) & mask;
  m_slots[i].key = key;
  ++m_size;
  return m_slots[i].source;
}

void Sampler::SourceTable::erase(const void* key) {
  if (m_size == 0) return;
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = home(key);
  while (m_slots[i].key != key) {
    if (!m_slots[i].key) return;
    i = (i + 1) & mask;
  }
  // Later slots of the run move up where their home allows it (no tombstones).
  for (std::size_t j = (i + 1) & mask; m_slots[j].key; j = (j + 1) & mask) {
    // With a gap at slot 15 of 16, an entry in slot 0 whose home is 15 moves into it, while one
    // whose home is 0 stays, as a search for it never passes 15.
    const std::size_t h = home(m_slots[j].key);
    // Slot j may fill slot i when its home is not in (i, j] (cyclically).
    if (i <= j ? (h > i && h <= j) : (h > i || h <= j)) continue;
    m_slots[i].key = m_slots[j].key;
    m_slots[i].source = std::move(m_slots[j].source);
    i = j;
  }
  m_slots[i].key = nullptr;
  m_slots[i].source = Source();
  --m_size;
  // Few sources left in a large table: a smaller one (none when empty).
  if (m_size == 0)
    rehash(0);
  else if (m_slots.size() > 16 && m_size * 8 < m_slots.size())
    rehash(m_slots.size() / 2);
}

// m_shift ends as 64 minus log2 of the capacity, 60 for 16 slots. With capacity 0 the mask wraps,
// but it goes unused because no old slot holds a key.
void Sampler::SourceTable::rehash(std::size_t capacity) {
  std::vector<Slot> old;
  old.swap(m_slots);
  m_shift = 64;
  if (capacity) {
    m_slots.resize(capacity);
    for (std::size_t c = capacity; c > 1; c >>= 1) --m_shift;
  }
  const std::size_t mask = capacity - 1;
  for (Slot& slot : old) {
    if (!slot.key) continue;
    std::size_t i = home(slot.key);
    while (m_slots[i].key) i = (i + 1) & mask;
    m_slots[i].key = slot.key;
    m_slots[i].source = std::move(slot.source);
  }
}

// Returns when the next round is due: `now` if more values were pushed meanwhile, LLONG_MAX if
// nothing is scheduled.
OpcUa_Int64 Sampler::process() {
  OpcUa_Int64 now = m_clock();
  // Pushed values first: they are newer than anything read now.
  auto& order = m_roundOrder;
  auto& pushed = m_pushed;
  auto& targets = m_targets;
  struct Due {
    OpcUa_UInt32 handle;
    Read read;
  };
  std::vector<Due> due;
  bool scan;
  // Held from taking the round's targets to their delivery: no item of the
  // round goes meanwhile (remove() waits, a callback's removal is deferred).
  std::unique_lock<std::recursive_mutex> delivering(m_deliver);
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_pushedOrder.empty()) {
      // No values came: what the last rounds delivered need not stay reserved.
      decltype(m_roundOrder)().swap(order);
      decltype(m_pushed)().swap(pushed);
      decltype(m_targets)().swap(targets);
      m_memory.releaseIfUnused();
    }
    // Values pushed from now on for sources of this round wait for their
    // source's turn (or the next round once it was taken).
    order.swap(m_pushedOrder);
    // Only when an item may be due: pushes alone need no look at every item.
    scan = now >= m_nextDue;
    for (auto it = m_items.begin(); scan && it != m_items.end(); ++it) {
      OpcUa_UInt32 h = it->first;
      Item& item = it->second;
      if (!item.active) continue;
      if (item.firstDue) {
        item.firstDue = false;
        if (!item.fn) continue;
        // The read given to activate() is used once and then dropped; without one, the item's
        // regular read supplies the first value.
        Read first = item.fn->first ? std::move(item.fn->first) : item.fn->read;
        item.fn->first = nullptr;
        if (!item.fn->read && !item.fn->shape) item.fn.reset();  // pushed values alone from now on
        if (first) due.push_back({h, std::move(first)});
        continue;
      }
      if (!item.sampled() || item.next > now) continue;
      due.push_back({h, item.fn->read});
      // Next point of the item's grid after now.
      OpcUa_Int64 late = now - item.next;
      // Missed points are skipped, not made up: with interval 100, next 1000 and now 1250, there
      // is one read and next becomes 1300.
      item.next += (late / item.interval + 1) * item.interval;
    }
    m_delivering = !order.empty();
  }
  // Sources are taken in parts, so m_lock is released between them and the rings of one part are
  // returned before the next is taken.
  for (std::size_t at = 0; at < order.size(); at += kSourcesPerTake) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (Pushed& p : pushed) p.values.clear(m_memory);  // the last part's
      pushed.clear();
      targets.clear();
      const std::size_t end = std::min(order.size(), at + kSourcesPerTake);
      for (std::size_t i = at; i < end; ++i) {
        Source* found = m_bySource.find(order[i]);
        if (!found) continue;  // its items went
        Source& s = *found;
        s.listed = false;
        Pushed& p = pushed.emplace_back();
        p.firstTarget = static_cast<std::uint32_t>(targets.size());
        for (const Member& m : s.items)
          if (m.active) targets.push_back(m);
        p.targetCount = static_cast<std::uint32_t>(targets.size() - p.firstTarget);
        // The move swaps rings, leaving the source an empty queue; with `listed` already cleared,
        // a later push lists it for the next round.
        p.values = std::move(s.pending);
      }
    }
    // Runs under m_deliver but without m_lock, so callbacks may push, add or remove. Each item
    // gets a source's values oldest first.
    for (Pushed& p : pushed)
      for (std::size_t i = 0; i < p.values.size(); ++i)
        for (std::size_t t = 0; t < p.targetCount; ++t) {
          const Member& m = targets[p.firstTarget + t];
          if (!m.callback) continue;  // removed by a callback of this round
          if (!m.shape) {
            m.callback->dataChange(p.values[i], false);  // taken as it is: no copy
            continue;
          }
          // The last item of the value may shape the value itself.
          UaDataValue v = t + 1 == p.targetCount ? std::move(p.values[i]) : UaDataValue(p.values[i]);
          (*m.shape)(v);
          m.callback->dataChange(v, false);
        }
  }
  if (m_delivering) {
    std::lock_guard<std::mutex> g(m_lock);
    for (Pushed& p : pushed) p.values.clear(m_memory);
    pushed.clear();
    targets.clear();
    m_delivering = false;
    // Only now does nothing in the round point to these items any more.
    for (OpcUa_UInt32 h : m_removeLater) {
      auto it = m_items.find(h);
      if (it != m_items.end()) eraseLocked(it);
    }
    m_removeLater.clear();
  }
  order.clear();
  delivering.unlock();
  // Reads run without the sampler's locks (they may take node locks).
  for (Due& d : due) {
    UaDataValue v = d.read();
    // The item may have gone during the read, so deliver() looks the handle up again, and
    // m_deliver makes a remove() on another thread wait for the callback.
    std::lock_guard<std::recursive_mutex> dl(m_deliver);
    deliver(d.handle, v);
  }
  std::lock_guard<std::mutex> g(m_lock);
  // Without a scan no item's time advanced, so m_nextDue stands, including any earlier time set by
  // activate() or modify() during the round.
  if (scan) {
    OpcUa_Int64 next = LLONG_MAX;
    for (auto& [h, item] : m_items)
      if (item.active && (item.sampled() || item.firstDue)) next = std::min(next, item.firstDue ? now : item.next);
    m_nextDue = next;
  }
  if (!m_pushedOrder.empty()) return now;
  return m_nextDue;
}

}  // namespace UaServerIO
