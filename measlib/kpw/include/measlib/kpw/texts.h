// Value and time texts of the KPW layer: net id and address texts, the local
// time stamp of trace and log lines, and typed-number texts. Each returns the
// empty string for a value it cannot format and never throws for it.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/kpw/vrl.h"

namespace QvKpw {

// "%d.%d.%d.%d.%d.%d"
std::string NetIdText(const QvVrl::VrlNetId& netId);
// "%d.%d.%d.%d.%d.%d:%d"
std::string VrlAddrText(const QvVrl::VrlAddr& addr);
// Local time of a system-clock time in microseconds since 1970-01-01 UTC:
// "%Y.%m.%d-%H.%M.%S" followed by "." and the milliseconds in three digits.
std::string FormatTimestamp(int64_t microseconds);
// The value as the library's types UINT, DINT and UDINT, with the given
// printf format or the type's default one ("%hu", "%d", "%u").
std::string ToString(uint16_t value, const char* format = nullptr);
std::string ToString(int32_t value, const char* format = nullptr);
std::string ToString(uint32_t value, const char* format = nullptr);

}  // namespace QvKpw
