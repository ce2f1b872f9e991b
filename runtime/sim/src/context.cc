#include <algorithm>

#include "sim_internal.h"
#include "types_internal.h"

namespace qvrt::sim {

void Journal::Add(JournalEntry e) {
  std::lock_guard<std::mutex> lock(mu_);
  e.seq = ++seq_;
  ring_.push_back(std::move(e));
  while (ring_.size() > capacity_) ring_.pop_front();
}

std::vector<JournalEntry> Journal::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<JournalEntry>(ring_.begin(), ring_.end());
}

void Journal::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  ring_.clear();
}

Scheduler::Scheduler() : thread_(&Scheduler::Run, this) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::After(std::chrono::milliseconds delay, std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  jobs_.push(Job{Clock::now() + delay, ++seq_, std::move(job)});
  cv_.notify_one();
}

void Scheduler::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void Scheduler::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (jobs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto due = jobs_.top().due;
    if (Clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    std::function<void()> fn = std::move(const_cast<Job&>(jobs_.top()).fn);
    jobs_.pop();
    lock.unlock();
    fn();
    lock.lock();
  }
}

bool PathMatches(const std::string& pattern, const std::string& path) {
  if (pattern.size() > path.size()) return false;
  if (!EqualsNoCase(pattern, path.substr(0, pattern.size()))) return false;
  if (pattern.size() == path.size()) return true;
  char next = path[pattern.size()];
  return next == '.' || next == '[' || next == '#';
}

void FaultTable::Add(const FaultSpec& f) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(f);
}

void FaultTable::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

std::optional<FaultAction> FaultTable::Match(const std::string& target, std::uint16_t command, std::uint32_t group,
                                             std::uint32_t offset, const std::string& symbol, bool subItem) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const FaultSpec& f = *it;
    if (!f.target.empty() && !EqualsNoCase(f.target, target)) continue;
    if (subItem) {
      // Inside sum requests only symbol faults apply, item by item.
      if (f.symbol.empty() || f.command) continue;
    } else if (f.command && *f.command != command) {
      continue;
    }
    if (f.group && *f.group != group) continue;
    if (f.offset && *f.offset != offset) continue;
    if (!f.symbol.empty() && (symbol.empty() || !PathMatches(f.symbol, symbol))) continue;
    FaultAction a{f.error, f.delayMs, f.drop};
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return a;
  }
  return std::nullopt;
}

std::uint64_t FileTimeNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return static_cast<std::uint64_t>(ticks) + 116444736000000000ull;
}

}  // namespace qvrt::sim
