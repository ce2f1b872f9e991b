// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Formats into target (emptied first). Fails with 0x700 when the formatter
// reports a negative size ("Failed to compute formatted string size.") or a
// negative result ("Failed to format string."); target is then empty or cut.
Result FormatString(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
Result FormatStringV(std::string& target, const char* format, va_list args);

// The formatted text, or the empty text when formatting fails.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace QvMeasSrv
