// Test fixtures for the time functions: a fixed clock and a fixed local time zone
// for the duration of a scope. The zone is set through the process's TZ variable,
// never on the machine.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "time_internal.h"

namespace QvMeasSrv::testing {

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& tz) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

// Central European rules as a POSIX TZ text: needs no zone files.
inline constexpr const char* kCentralEuropeRules = "CET-1CEST,M3.5.0,M10.5.0/3";

// The TZ text of a zone file of the system's zone database, or empty when the
// machine has no such file.
inline std::string ZoneFile(const std::string& name) {
    const char* dir = std::getenv("TZDIR");
    const std::filesystem::path path = std::filesystem::path(dir != nullptr ? dir : "/usr/share/zoneinfo") / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? ":" + path.string() : std::string();
}

class ScopedClock {
  public:
    explicit ScopedClock(int64_t unixMicros) {
        micros_ = unixMicros;
        time_internal::SetClockForTesting(&Now);
    }
    ~ScopedClock() { time_internal::SetClockForTesting(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    static int64_t Now() { return micros_; }
    static inline int64_t micros_ = 0;
};

// Unix seconds of a UTC calendar time.
inline int64_t UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(::timegm(&t));
}

}  // namespace QvMeasSrv::testing
