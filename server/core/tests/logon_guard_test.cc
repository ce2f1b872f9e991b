// The books of failed user-name logons on a clock of the test's own: the
// pause per name and per client address, the lockout after repeated failures
// (of a name only for the addresses that failed) and its end, and what a
// correct password resets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/ky_ua_logon_guard.h"

namespace {

using Clock = CKyUaLogonGuard::Clock;

enum Outcome { kFail, kSucceed, kOpen };

struct Step {
  int64_t atSec;  // since the start of the case
  const char* name;
  const char* address;
  bool locked;       // expected
  uint32_t delayMs;  // expected
  Outcome outcome;   // of an attempt that was not refused
};

struct Case {
  const char* what;
  CKyUaLogonGuard::Settings settings;
  std::vector<Step> steps;
};

constexpr CKyUaLogonGuard::Settings kNoLockout{0, 600, 300};
constexpr CKyUaLogonGuard::Settings kThreeIn60{3, 60, 120};

TEST(LogonGuardTest, DelaysAndLockoutsPerNameAndAddress) {
  const Case cases[] = {
      {"each failure in a row adds 500 ms for its name",
       kNoLockout,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {1, "op", "10.0.0.2", false, 500, kFail},
        {2, "op", "10.0.0.3", false, 1000, kFail},
        {3, "op", "10.0.0.4", false, 1500, kSucceed},
        {4, "op", "10.0.0.4", false, 0, kSucceed}}},
      {"each failure in a row adds 500 ms for its address",
       kNoLockout,
       {{0, "a", "10.0.0.1", false, 0, kFail},
        {1, "b", "10.0.0.1", false, 500, kFail},
        {2, "c", "10.0.0.1", false, 1000, kFail},
        {3, "d", "10.0.0.2", false, 0, kSucceed}}},
      {"another user elsewhere is not slowed down, nor does his logon reset the row",
       kNoLockout,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {1, "op", "10.0.0.1", false, 500, kFail},
        {2, "admin", "10.0.0.9", false, 0, kSucceed},
        {3, "op", "10.0.0.1", false, 1000, kFail}}},
      {"a correct password ends the row of its name and its address",
       kNoLockout,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {1, "x", "10.0.0.1", false, 500, kFail},
        {2, "op", "10.0.0.1", false, 1000, kSucceed},
        {3, "op", "10.0.0.2", false, 0, kFail},
        {4, "y", "10.0.0.1", false, 0, kFail}}},
      {"the pause stops growing at 6 s",
       kNoLockout,
       {{0, "op", "", false, 0, kFail},
        {0, "op", "", false, 500, kFail},
        {0, "op", "", false, 1000, kFail},
        {0, "op", "", false, 1500, kFail},
        {0, "op", "", false, 2000, kFail},
        {0, "op", "", false, 2500, kFail},
        {0, "op", "", false, 3000, kFail},
        {0, "op", "", false, 3500, kFail},
        {0, "op", "", false, 4000, kFail},
        {0, "op", "", false, 4500, kFail},
        {0, "op", "", false, 5000, kFail},
        {0, "op", "", false, 5500, kFail},
        {0, "op", "", false, 6000, kFail},
        {0, "op", "", false, 6000, kFail}}},
      {"failures of a name from several addresses lock the name for those addresses only",
       kThreeIn60,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {1, "op", "10.0.0.2", false, 500, kFail},
        {2, "op", "10.0.0.3", false, 1000, kFail},
        {3, "op", "10.0.0.1", true, 0, kSucceed},
        {3, "op", "10.0.0.3", true, 0, kSucceed},
        {4, "admin", "10.0.0.4", false, 0, kSucceed},
        {5, "admin", "10.0.0.1", false, 500, kSucceed}}},
      {"guesses from elsewhere never lock the real user out: he waits the pause",
       kThreeIn60,
       {{0, "admin", "10.0.0.9", false, 0, kFail},
        {1, "admin", "10.0.0.9", false, 500, kFail},
        {2, "admin", "10.0.0.8", false, 1000, kFail},
        {3, "admin", "10.0.0.1", false, 1500, kSucceed},
        {4, "admin", "10.0.0.8", true, 0, kFail},
        {5, "admin", "10.0.0.9", true, 0, kFail},
        {6, "admin", "10.0.0.1", false, 0, kSucceed},
        {7, "admin", "10.0.0.1", false, 0, kFail},
        {8, "admin", "10.0.0.1", true, 0, kSucceed},
        {9, "admin", "10.0.0.2", false, 500, kSucceed},
        {130, "admin", "10.0.0.9", false, 1000, kSucceed}}},
      {"a client without an address cannot show failures of its own: a locked name refuses it",
       kThreeIn60,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {0, "op", "10.0.0.2", false, 500, kFail},
        {0, "op", "10.0.0.3", false, 1000, kFail},
        {0, "op", "", true, 0, kSucceed}}},
      {"failures from one address lock the address for every name",
       kThreeIn60,
       {{0, "a", "10.0.0.1", false, 0, kFail},
        {1, "b", "10.0.0.1", false, 500, kFail},
        {2, "c", "10.0.0.1", false, 1000, kFail},
        {3, "op", "10.0.0.1", true, 0, kSucceed},
        {4, "op", "10.0.0.2", false, 0, kSucceed}}},
      {"a lockout ends after its time; the row of failures still counts",
       kThreeIn60,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {0, "op", "10.0.0.1", false, 500, kFail},
        {0, "op", "10.0.0.1", false, 1000, kFail},
        {119, "op", "10.0.0.1", true, 0, kSucceed},
        {120, "op", "10.0.0.1", false, 1500, kSucceed},
        {121, "op", "10.0.0.1", false, 0, kFail}}},
      {"failures older than the window do not lock",
       kThreeIn60,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {30, "op", "10.0.0.2", false, 500, kFail},
        {61, "op", "10.0.0.3", false, 1000, kFail},
        {62, "op", "10.0.0.4", false, 1500, kFail},
        {63, "op", "10.0.0.4", true, 0, kSucceed}}},
      {"no lockout when the limit is 0",
       kNoLockout,
       {{0, "op", "10.0.0.1", false, 0, kFail},
        {0, "op", "10.0.0.1", false, 500, kFail},
        {0, "op", "10.0.0.1", false, 1000, kFail},
        {0, "op", "10.0.0.1", false, 1500, kSucceed}}},
      {"attempts under way count against the limit, so parallel guesses cannot pass it",
       kThreeIn60,
       {{0, "op", "10.0.0.1", false, 0, kOpen},
        {0, "op", "10.0.0.2", false, 0, kOpen},
        {0, "op", "10.0.0.3", false, 0, kOpen},
        {0, "op", "10.0.0.1", true, 0, kSucceed},
        {0, "op", "10.0.0.4", false, 0, kOpen},
        {0, "op", "10.0.0.4", true, 0, kSucceed},
        {0, "admin", "10.0.0.5", false, 0, kSucceed}}},
  };
  for (const Case& c : cases) {
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    CKyUaLogonGuard guard([&now] { return now; });
    guard.Configure(c.settings);
    std::vector<std::unique_ptr<CKyUaLogonGuard::Attempt>> open;
    int index = 0;
    for (const Step& s : c.steps) {
      now = start + std::chrono::seconds(s.atSec);
      auto attempt = std::make_unique<CKyUaLogonGuard::Attempt>(guard.Begin(s.name, s.address));
      EXPECT_EQ(attempt->locked(), s.locked) << c.what << ", step " << index;
      EXPECT_EQ(attempt->delayMs(), s.delayMs) << c.what << ", step " << index;
      if (s.outcome == kFail) attempt->Failed();
      if (s.outcome == kSucceed) attempt->Succeeded();
      if (s.outcome == kOpen) open.push_back(std::move(attempt));
      ++index;
    }
  }
}

TEST(LogonGuardTest, AbandonedAttemptsAndLongNamesLeaveNoTrace) {
  Clock::time_point now = Clock::now();
  CKyUaLogonGuard guard([&now] { return now; });
  guard.Configure({2, 60, 120});
  // An attempt that ends without an outcome (an internal error) is neither
  // a failure nor a success, and no longer under way.
  for (int i = 0; i < 5; ++i) {
    CKyUaLogonGuard::Attempt attempt = guard.Begin("op", "10.0.0.1");
    EXPECT_FALSE(attempt.locked());
  }
  EXPECT_EQ(guard.Begin("op", "10.0.0.1").delayMs(), 0u);
  // Names that differ only beyond what is kept word for word still count apart.
  const std::string a = std::string(5000, 'n') + "a", b = std::string(5000, 'n') + "b";
  guard.Begin(a, "").Failed();
  EXPECT_EQ(guard.Begin(a, "").delayMs(), 500u);
  EXPECT_EQ(guard.Begin(b, "").delayMs(), 0u);
}

}  // namespace
