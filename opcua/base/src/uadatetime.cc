#include "opcua/base/uadatetime.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {
constexpr OpcUa_Int64 kTicksPerSecond = 10000000;
constexpr OpcUa_Int64 kEpochDelta = 116444736000000000LL;  // 1601 -> 1970 in ticks

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
void civilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

void split(OpcUa_Int64 ticks, long long* y, unsigned* mo, unsigned* d, int* h, int* mi, int* s, int* ms) {
  OpcUa_Int64 unixTicks = ticks - kEpochDelta;
  long long secs = unixTicks / kTicksPerSecond;
  long long rem = unixTicks % kTicksPerSecond;
  if (rem < 0) {
    rem += kTicksPerSecond;
    --secs;
  }
  long long days = secs / 86400;
  long long sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  civilFromDays(days, y, mo, d);
  *h = static_cast<int>(sod / 3600);
  *mi = static_cast<int>((sod / 60) % 60);
  *s = static_cast<int>(sod % 60);
  *ms = static_cast<int>(rem / 10000);
}
}  // namespace

UaDateTime UaDateTime::now() { return UaDateTime(OpcUa_DateTime_UtcNow()); }
UaDateTime UaDateTime::fromInt64(OpcUa_Int64 ticks) { return UaDateTime(OpcUa_DateTime_FromInt64(ticks)); }
UaDateTime UaDateTime::fromTime_t(long long seconds) { return fromInt64(kEpochDelta + seconds * kTicksPerSecond); }
long long UaDateTime::toTime_t() const { return (toInt64() - kEpochDelta) / kTicksPerSecond; }

UaString UaDateTime::toString() const {
  long long y;
  unsigned mo, d;
  int h, mi, s, ms;
  split(toInt64(), &y, &mo, &d, &h, &mi, &s, &ms);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", y, mo, d, h, mi, s, ms);
  return UaString(buf);
}
UaString UaDateTime::toTimeString() const {
  long long y;
  unsigned mo, d;
  int h, mi, s, ms;
  split(toInt64(), &y, &mo, &d, &h, &mi, &s, &ms);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", h, mi, s, ms);
  return UaString(buf);
}
UaString UaDateTime::toDateString() const {
  long long y;
  unsigned mo, d;
  int h, mi, s, ms;
  split(toInt64(), &y, &mo, &d, &h, &mi, &s, &ms);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04lld-%02u-%02u", y, mo, d);
  return UaString(buf);
}

UaDateTime UaDateTime::fromString(const UaString& text) {
  std::string t = text.toStdString();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return UaDateTime();
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return UaDateTime();
  std::size_t i = static_cast<std::size_t>(n);
  OpcUa_Int64 frac = 0;
  if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
    ++i;
    OpcUa_Int64 scale = 1000000;  // first digit is 10^6 ticks
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      frac += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  long long offsetSecs = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(t.c_str() + i + 1, "%2d:%2d", &oh, &om) < 1) return UaDateTime();
    offsetSecs = (oh * 3600 + om * 60) * (t[i] == '+' ? 1 : -1);
  } else if (i < t.size() && t[i] != 'Z') {
    return UaDateTime();
  }
  long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  long long secs = days * 86400 + h * 3600 + mi * 60 + s - offsetSecs;
  return fromInt64(kEpochDelta + secs * kTicksPerSecond + frac);
}
