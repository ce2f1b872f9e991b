// Date and time: 100-ns ticks since 1601-01-01 UTC.
#pragma once

#include "opcua/base/uastring.h"

class UaDateTime {
 public:
  UaDateTime() { OpcUa_DateTime_Initialize(&m_value); }
  UaDateTime(const OpcUa_DateTime& v) : m_value(v) {}  // NOLINT
  static UaDateTime now();
  static UaDateTime fromInt64(OpcUa_Int64 ticks);
  // Seconds since 1970-01-01.
  static UaDateTime fromTime_t(long long seconds);
  // ISO 8601 UTC text "YYYY-MM-DDThh:mm:ss[.fffffff]Z" (offsets accepted); null on bad text.
  static UaDateTime fromString(const UaString& text);

  operator OpcUa_DateTime() const { return m_value; }
  operator OpcUa_Int64() const { return toInt64(); }
  OpcUa_Int64 toInt64() const { return OpcUa_DateTime_ToInt64(&m_value); }
  long long toTime_t() const;
  void copyTo(OpcUa_DateTime* target) const {
    if (target) *target = m_value;
  }
  bool isNull() const { return OpcUa_DateTime_IsNull(&m_value); }
  // "YYYY-MM-DDThh:mm:ss.fffZ".
  UaString toString() const;
  UaString toTimeString() const;
  UaString toDateString() const;

  void addSecs(int secs) { m_value = OpcUa_DateTime_FromInt64(toInt64() + static_cast<OpcUa_Int64>(secs) * 10000000); }
  void addMilliSecs(int msecs) {
    m_value = OpcUa_DateTime_FromInt64(toInt64() + static_cast<OpcUa_Int64>(msecs) * 10000);
  }
  // Milliseconds / seconds from this time to other.
  OpcUa_Int64 msecsTo(const UaDateTime& other) const { return (other.toInt64() - toInt64()) / 10000; }
  int secsTo(const UaDateTime& other) const { return static_cast<int>((other.toInt64() - toInt64()) / 10000000); }

  bool operator==(const UaDateTime& o) const { return toInt64() == o.toInt64(); }
  bool operator!=(const UaDateTime& o) const { return toInt64() != o.toInt64(); }
  bool operator<(const UaDateTime& o) const { return toInt64() < o.toInt64(); }
  bool operator>(const UaDateTime& o) const { return toInt64() > o.toInt64(); }
  bool operator<=(const UaDateTime& o) const { return toInt64() <= o.toInt64(); }
  bool operator>=(const UaDateTime& o) const { return toInt64() >= o.toInt64(); }

 private:
  OpcUa_DateTime m_value;
};
