#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "sampler_internal.h"

namespace UaServerIO {

namespace {
// Status info bits of a value that follows dropped ones (InfoType DataValue, Overflow).
constexpr OpcUa_StatusCode kOverflowInfoBits = 0x00000480;

OpcUa_Int64 toMs(OpcUa_Double interval) {
  if (!(interval >= 1)) return 1;  // also NaN
  if (interval > 4294967295.0) return 4294967295LL;
  return static_cast<OpcUa_Int64>(std::ceil(interval));
}
}  // namespace

Sampler::Sampler(Clock clock) : m_clock(std::move(clock)) {}

Sampler::~Sampler() {
  stop();
  std::lock_guard<std::mutex> g(m_lock);
  for (auto& [source, s] : m_bySource) s.pending.clear(m_memory);
}

void Sampler::start() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_thread.joinable()) return;
  m_stop = false;
  m_thread = std::thread([this] { run(); });
}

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
    m_woken = false;
    g.unlock();
    OpcUa_Int64 next = process();
    g.lock();
    if (m_stop) break;
    if (m_woken || !m_pushedOrder.empty()) continue;
    OpcUa_Int64 wait = next == LLONG_MAX ? 1000 : std::clamp<OpcUa_Int64>(next - m_clock(), 0, 1000);
    m_wake.wait_for(g, std::chrono::milliseconds(wait), [this] { return m_stop || m_woken; });
  }
}

OpcUa_UInt32 Sampler::add(OpcUa_Double intervalMs, Read read, Shape shape, IOVariableCallback* callback,
                          const void* source) {
  // A new item's queue is empty: what remains of it is its size.
  const std::size_t keep = std::max<std::size_t>(1, callback ? callback->getRemainingQueueSize() : 1);
  std::lock_guard<std::mutex> g(m_lock);
  do {
    ++m_nextHandle;
  } while (m_nextHandle == 0 || m_items.count(m_nextHandle));
  Item& item = m_items[m_nextHandle];
  item.interval = toMs(intervalMs);
  item.read = std::move(read);
  item.shape = std::move(shape);
  item.callback = callback;
  item.source = source;
  item.keep = keep;
  if (source) m_bySource[source].items.push_back(m_nextHandle);
  return m_nextHandle;
}

bool Sampler::activate(OpcUa_UInt32 handle, Read first) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return false;
    it->second.active = true;
    it->second.firstDue = true;
    it->second.first = std::move(first);
    it->second.next = m_clock() + it->second.interval;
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
    it->second.next = std::min(it->second.next, m_clock() + it->second.interval);
    m_nextDue = std::min(m_nextDue, it->second.next);
    m_woken = true;
  }
  m_wake.notify_all();
  return true;
}

bool Sampler::remove(OpcUa_UInt32 handle) {
  std::lock_guard<std::recursive_mutex> d(m_deliver);
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_items.find(handle);
  if (it == m_items.end()) return false;
  if (const void* source = it->second.source) {
    auto s = m_bySource.find(source);
    if (s != m_bySource.end()) {
      auto& list = s->second.items;
      list.erase(std::remove(list.begin(), list.end(), handle), list.end());
      if (list.empty()) {
        s->second.pending.clear(m_memory);
        m_bySource.erase(s);
      }
    }
  }
  m_items.erase(it);
  return true;
}

bool Sampler::contains(OpcUa_UInt32 handle) const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_items.count(handle) != 0;
}

std::size_t Sampler::size() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_items.size();
}

std::size_t Sampler::waitingBytesReserved() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_memory.reservedBytes();
}

std::size_t Sampler::countOf(const void* source) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_bySource.find(source);
  return it == m_bySource.end() ? 0 : it->second.items.size();
}

void Sampler::push(const void* source, const UaDataValue& value) {
  if (!source) return;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_bySource.find(source);
    if (it == m_bySource.end()) return;  // no item takes it
    Source& s = it->second;
    std::size_t keep = 1;
    for (OpcUa_UInt32 h : s.items) {
      auto item = m_items.find(h);
      if (item != m_items.end()) keep = std::max(keep, item->second.keep);
    }
    Pending& p = s.pending;
    if (p.size() >= keep && p.size() == 1) {
      p.front() = value;  // the newest takes the place of the only one waiting
    } else {
      if (p.size() >= keep) {
        // Delivery lags: what no queue of the source's items could hold gives way.
        p.pop_front(m_memory);
        p.front().setStatusCode(p.front().statusCode() | kOverflowInfoBits);
      }
      p.push_back(value, std::max(keep, p.size() + 1), m_memory);
    }
    if (!s.listed) {
      s.listed = true;
      m_pushedOrder.push_back(source);
    }
    m_woken = true;
  }
  m_wake.notify_all();
}

void Sampler::deliver(OpcUa_UInt32 handle, UaDataValue& value) {
  IOVariableCallback* cb = nullptr;
  Shape shape;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_items.find(handle);
    if (it == m_items.end()) return;  // removed meanwhile
    cb = it->second.callback;
    shape = it->second.shape;
  }
  if (shape) shape(value);
  cb->dataChange(value, false);
}

OpcUa_Int64 Sampler::process() {
  OpcUa_Int64 now = m_clock();
  // Pushed values first: they are newer than anything read now.
  auto& pushed = m_pushed;
  auto& targets = m_targets;
  struct Due {
    OpcUa_UInt32 handle;
    Read read;
  };
  std::vector<Due> due;
  bool scan;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_pushedOrder.empty()) {
      // No values came: what the last rounds delivered need not stay reserved.
      decltype(m_pushed)().swap(pushed);
      decltype(m_targets)().swap(targets);
      m_memory.releaseIfUnused();
    }
    pushed.reserve(m_pushedOrder.size());
    for (const void* source : m_pushedOrder) {
      auto it = m_bySource.find(source);
      if (it == m_bySource.end()) continue;  // its items went
      Source& s = it->second;
      s.listed = false;
      Pushed& p = pushed.emplace_back();
      p.firstTarget = targets.size();
      for (OpcUa_UInt32 h : s.items)
        if (m_items[h].active) targets.push_back(h);
      p.targetCount = targets.size() - p.firstTarget;
      p.values = std::move(s.pending);
    }
    m_pushedOrder.clear();
    // Only when an item may be due: pushes alone need no look at every item.
    scan = now >= m_nextDue;
    for (auto it = m_items.begin(); scan && it != m_items.end(); ++it) {
      OpcUa_UInt32 h = it->first;
      Item& item = it->second;
      if (!item.active) continue;
      if (item.firstDue) {
        item.firstDue = false;
        Read first = item.first ? std::move(item.first) : item.read;
        item.first = nullptr;
        if (first) due.push_back({h, first});
        continue;
      }
      if (!item.read || item.next > now) continue;
      due.push_back({h, item.read});
      // Next point of the item's grid after now.
      OpcUa_Int64 late = now - item.next;
      item.next += (late / item.interval + 1) * item.interval;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> d(m_deliver);
    for (Pushed& p : pushed)
      for (std::size_t i = 0; i < p.values.size(); ++i)
        for (std::size_t t = 0; t < p.targetCount; ++t) {
          UaDataValue v = p.values[i];
          deliver(targets[p.firstTarget + t], v);
        }
  }
  // Reads run without the sampler's locks (they may take node locks).
  for (Due& d : due) {
    UaDataValue v = d.read();
    std::lock_guard<std::recursive_mutex> dl(m_deliver);
    deliver(d.handle, v);
  }
  std::lock_guard<std::mutex> g(m_lock);
  for (Pushed& p : pushed) p.values.clear(m_memory);
  pushed.clear();
  targets.clear();
  if (scan) {
    OpcUa_Int64 next = LLONG_MAX;
    for (auto& [h, item] : m_items)
      if (item.active && (item.read || item.firstDue)) next = std::min(next, item.firstDue ? now : item.next);
    m_nextDue = next;
  }
  if (!m_pushedOrder.empty()) return now;
  return m_nextDue;
}

}  // namespace UaServerIO
