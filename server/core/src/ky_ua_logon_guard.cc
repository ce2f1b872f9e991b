#include "server/core/ky_ua_logon_guard.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "server/platform/platform_settings.h"

namespace {

enum Outcome { kNone = 0, kFailed = 1, kSucceeded = 2 };

// Longer texts are kept as a prefix and a hash: a client cannot make the
// books grow with the size of what it sends.
constexpr std::size_t kMaxKeyLength = 256;

// A client's text as the trace shows it: short, one line.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, 64);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text.size() > out.size() ? out + "..." : out;
}

}  // namespace

// ---------------------------------------------------------------- Attempt

CKyUaLogonGuard::Attempt::Attempt(CKyUaLogonGuard* guard, std::string name, std::string address, bool locked,
                                  uint32_t delayMs)
    : m_guard(guard), m_name(std::move(name)), m_address(std::move(address)), m_locked(locked), m_delayMs(delayMs) {}

CKyUaLogonGuard::Attempt::Attempt(Attempt&& other) noexcept
    : m_guard(std::exchange(other.m_guard, nullptr)),
      m_name(std::move(other.m_name)),
      m_address(std::move(other.m_address)),
      m_locked(other.m_locked),
      m_delayMs(other.m_delayMs) {}

CKyUaLogonGuard::Attempt::~Attempt() { End(kNone); }

void CKyUaLogonGuard::Attempt::Failed() { End(kFailed); }
void CKyUaLogonGuard::Attempt::Succeeded() { End(kSucceeded); }

void CKyUaLogonGuard::Attempt::End(int outcome) {
  // A refused attempt was never counted as begun.
  CKyUaLogonGuard* guard = std::exchange(m_guard, nullptr);
  if (guard && !m_locked) guard->Ended(m_name, m_address, outcome);
}

// ---------------------------------------------------------------- the guard

CKyUaLogonGuard::CKyUaLogonGuard(std::function<Clock::time_point()> clock)
    : m_clock(clock ? std::move(clock) : [] { return Clock::now(); }) {}

CKyUaLogonGuard& CKyUaLogonGuard::Instance() {
  static CKyUaLogonGuard guard;
  return guard;
}

void CKyUaLogonGuard::Configure(const Settings& settings) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_settings = settings;
}

CKyUaLogonGuard::Settings CKyUaLogonGuard::GetSettings() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_settings;
}

void CKyUaLogonGuard::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_names.clear();
  m_addresses.clear();
}

std::string CKyUaLogonGuard::KeyOf(const std::string& text) {
  if (text.size() <= kMaxKeyLength) return text;
  char hash[24];
  std::snprintf(hash, sizeof hash, "#%016zx", std::hash<std::string>{}(text));
  return text.substr(0, kMaxKeyLength - 32) + hash;
}

CKyUaLogonGuard::Record& CKyUaLogonGuard::Find(Table& table, const std::string& key, Clock::time_point now) {
  auto found = table.find(key);
  if (found != table.end()) return found->second;
  if (table.size() >= kMaxRecords) {
    // First what no longer matters (no attempt under way, no lock, no
    // failure within the window), then the stalest record.
    const Clock::time_point windowStart = now - std::chrono::seconds(m_settings.failureWindowSec);
    for (auto it = table.begin(); it != table.end();) {
      const Record& r = it->second;
      if (r.pending == 0 && r.lockedUntil <= now && r.lastFailure < windowStart)
        it = table.erase(it);
      else
        ++it;
    }
    if (table.size() >= kMaxRecords) {
      auto stalest = table.end();
      auto lastUse = [](const Record& r) { return std::max(r.lastFailure, r.lockedUntil); };
      for (auto it = table.begin(); it != table.end(); ++it)
        if (it->second.pending == 0 && (stalest == table.end() || lastUse(it->second) < lastUse(stalest->second)))
          stalest = it;
      if (stalest != table.end()) table.erase(stalest);
    }
  }
  return table[key];
}

bool CKyUaLogonGuard::IsLocked(Record& record, Clock::time_point now) const {
  if (record.lockedUntil > now) return true;
  if (m_settings.maxFailures == 0) return false;
  const Clock::time_point windowStart = now - std::chrono::seconds(m_settings.failureWindowSec);
  record.failures.erase(record.failures.begin(),
                        std::lower_bound(record.failures.begin(), record.failures.end(), windowStart));
  // Attempts under way count as failures to come, so parallel guesses cannot
  // run past the limit before their results are in.
  return record.failures.size() + record.pending >= m_settings.maxFailures;
}

bool CKyUaLogonGuard::HasFailedLately(const Record& record, Clock::time_point now) const {
  const Clock::time_point windowStart = now - std::chrono::seconds(m_settings.failureWindowSec);
  return record.pending > 0 || record.lockedUntil > now ||
         (record.lastFailure != Clock::time_point{} && record.lastFailure >= windowStart);
}

CKyUaLogonGuard::Attempt CKyUaLogonGuard::Begin(const std::string& userName, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_lock);
  const Clock::time_point now = m_clock();
  Record& name = Find(m_names, KeyOf(userName), now);
  Record* from = address.empty() ? nullptr : &Find(m_addresses, KeyOf(address), now);
  if (from && IsLocked(*from, now)) return Attempt(this, userName, address, true, 0);
  // A locked name is refused only to clients that have failed themselves (or
  // have an attempt under way): guesses from elsewhere cannot lock the real
  // user out, who still waits the pause the failures of the name ask for.
  if (IsLocked(name, now) && (!from || HasFailedLately(*from, now))) return Attempt(this, userName, address, true, 0);
  ++name.pending;
  uint32_t inARow = name.inARow;
  if (from) {
    ++from->pending;
    inARow = std::max(inARow, from->inARow);
  }
  const uint32_t delay = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{inARow} * kDelayStepMs, kMaxDelayMs));
  return Attempt(this, userName, address, false, delay);
}

bool CKyUaLogonGuard::CountFailure(Record& record, Clock::time_point now) {
  if (record.inARow < UINT32_MAX) ++record.inARow;
  record.lastFailure = now;
  if (m_settings.maxFailures == 0) return false;
  const Clock::time_point windowStart = now - std::chrono::seconds(m_settings.failureWindowSec);
  record.failures.erase(record.failures.begin(),
                        std::lower_bound(record.failures.begin(), record.failures.end(), windowStart));
  record.failures.push_back(now);
  if (record.failures.size() < m_settings.maxFailures) return false;
  record.failures.clear();
  record.lockedUntil = now + std::chrono::seconds(m_settings.lockoutSec);
  return true;
}

void CKyUaLogonGuard::Ended(const std::string& userName, const std::string& address, int outcome) {
  bool nameLocked = false, addressLocked = false;
  Settings settings;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    settings = m_settings;
    const Clock::time_point now = m_clock();
    const std::string nameKey = KeyOf(userName);
    Record& name = Find(m_names, nameKey, now);
    if (name.pending > 0) --name.pending;
    Record* from = nullptr;
    if (!address.empty()) {
      from = &Find(m_addresses, KeyOf(address), now);
      if (from->pending > 0) --from->pending;
    }
    if (outcome == kFailed) {
      nameLocked = CountFailure(name, now);
      addressLocked = from && CountFailure(*from, now);
    } else if (outcome == kSucceeded) {
      name.inARow = 0;
      if (from) from->inARow = 0;
    }
    // A record that holds nothing any more goes.
    auto idle = [now](const Record& r) {
      return r.inARow == 0 && r.pending == 0 && r.failures.empty() && r.lockedUntil <= now;
    };
    if (idle(name)) m_names.erase(nameKey);
    if (from && idle(*from)) m_addresses.erase(KeyOf(address));
  }
  if (nameLocked)
    QvPlatform::Trace(QvPlatform::kTraceWarning, "User-name logons of user \"%s\" locked for %u s after %u failures",
                      Printable(userName).c_str(), settings.lockoutSec, settings.maxFailures);
  if (addressLocked)
    QvPlatform::Trace(QvPlatform::kTraceWarning, "User-name logons from %s locked for %u s after %u failures",
                      Printable(address).c_str(), settings.lockoutSec, settings.maxFailures);
}
