// Internal cores of the ISO 8601 formatter and parser, shared with the file-name
// stamps and the free-form parser. They work on whole seconds plus a sub-second part
// so that file times outside the range of Unix nanoseconds format and parse exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measlib/foundation/iso8601.h"

namespace QvMeasSrv::time_internal {

ResultOr<uint32_t> FormatTimeParts(int64_t unixSeconds, uint32_t nanoseconds, TimeEncoding encoding,
                                   const TimeFormatOptions& options, char* buffer, size_t bufferSize);

enum class Iso8601Status { Ok, Empty, InvalidDate, MissingSeparator, InvalidTime, InvalidSeconds, OutOfRange };

struct Iso8601Parts {
    __int128 unixSeconds = 0;  // date and time of day, fields carried
    int64_t restNs = 0;        // fraction and zone offset
};

Iso8601Status ParseIso8601Parts(const char* text, size_t length, Iso8601Parts& parts);
Result Iso8601Failure(Iso8601Status status);

enum class Iso8601Target { UnixNs, DcTime, FileTime };

// ParseIso8601 into the given base; a time the base cannot hold fails with 0x734.
ResultOr<int64_t> ParseIso8601As(const char* text, size_t length, Iso8601Target target);

}  // namespace QvMeasSrv::time_internal
