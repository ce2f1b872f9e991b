// Failed user-name logons, counted per user name and per client address.
//
// Each failure in a row slows the next logon of that name, and the next
// logon from that address, by 500 ms (at most 6 s); a correct password ends
// the row of its name and address. An address with too many failures within
// a window is locked for a while: its logons are refused without looking at
// the password. A name with too many failures within the window is locked the
// same way, but only for clients that failed themselves within the window
// (or have an attempt under way): a client from an address without failures
// of its own is let through after the pause, so guesses from elsewhere cannot
// lock the real user out. Logons of other names from other addresses are
// never slowed down or refused for them.
//
// The guard only keeps the books; the caller waits the delay it is given, on
// its own thread and without holding any lock of the guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CKyUaLogonGuard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    // Failures within the window that lock a name or an address; 0: never lock.
    uint32_t maxFailures = 10;
    uint32_t failureWindowSec = 600;
    uint32_t lockoutSec = 300;
  };

  static constexpr uint32_t kDelayStepMs = 500;
  static constexpr uint32_t kMaxDelayMs = 6000;
  // Names and addresses kept at most, each; the stalest make room first.
  static constexpr std::size_t kMaxRecords = 10000;

  // One logon attempt between Begin and its outcome. An attempt that ends
  // without Failed or Succeeded (an internal error) counts as neither.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    // Refused without a check: the name or the address is locked.
    bool locked() const { return m_locked; }
    // How long to wait before checking the password.
    uint32_t delayMs() const { return m_delayMs; }
    void Failed();
    void Succeeded();

   private:
    friend class CKyUaLogonGuard;
    Attempt(CKyUaLogonGuard* guard, std::string name, std::string address, bool locked, uint32_t delayMs);
    void End(int outcome);
    CKyUaLogonGuard* m_guard;
    std::string m_name;
    std::string m_address;
    bool m_locked;
    uint32_t m_delayMs;
  };

  // clock: the time source (null: the steady clock).
  explicit CKyUaLogonGuard(std::function<Clock::time_point()> clock = nullptr);

  // The guard of the process's logons.
  static CKyUaLogonGuard& Instance();

  void Configure(const Settings& settings);
  Settings GetSettings() const;
  // Starts a logon of a user name from a client address (empty: unknown,
  // only the name counts).
  Attempt Begin(const std::string& userName, const std::string& address);
  // Forgets every failure and lock.
  void Reset();

 private:
  struct Record {
    uint32_t inARow = 0;                      // failures since the last success
    std::vector<Clock::time_point> failures;  // within the window, oldest first
    Clock::time_point lockedUntil{};
    Clock::time_point lastFailure{};
    uint32_t pending = 0;  // attempts begun and not yet ended
  };
  using Table = std::map<std::string, Record>;

  static std::string KeyOf(const std::string& text);
  Record& Find(Table& table, const std::string& key, Clock::time_point now);
  bool IsLocked(Record& record, Clock::time_point now) const;
  // A failure within the window, a lock or an attempt under way.
  bool HasFailedLately(const Record& record, Clock::time_point now) const;
  void Ended(const std::string& name, const std::string& address, int outcome);
  // Counts a failure; true when it locks the record.
  bool CountFailure(Record& record, Clock::time_point now);

  std::function<Clock::time_point()> m_clock;
  mutable std::mutex m_lock;
  Settings m_settings;
  Table m_names;
  Table m_addresses;
};
