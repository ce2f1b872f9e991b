// Helpers shared by the file-system units of the foundation.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "measlib/foundation/result.h"

namespace QvMeasSrv::Detail {

// Distance between 1601-01-01 and 1970-01-01 in seconds.
inline constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;
inline constexpr std::int64_t kUnixEpochFileTime = 116444736000000000LL;

// Nanoseconds since 1970-01-01 UTC of a stat time stamp.
inline __int128 UnixNanoseconds(const struct timespec& ts) {
    return static_cast<__int128>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// File time (100-ns units since 1601-01-01 UTC) of a time given in
// nanoseconds since 1970-01-01 UTC, truncated toward zero.
inline std::uint64_t FileTimeFromUnixNanoseconds(__int128 ns) {
    const __int128 shifted = ns + static_cast<__int128>(kUnixEpochInFileTimeSeconds) * 1000000000;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(shifted / 100));
}

// The path text with every backslash turned into a slash.
std::string ToGenericPathText(const char* path);

// The operating system's error as a result (code from the errno table, the
// system's text as message).
inline Result ErrnoResult(int error) { return Result::FromErrorCode(std::error_code(error, std::generic_category())); }

// Creates the parent directory of a path (with its ancestors) when it does
// not exist; an existing parent of any kind is left alone.
Result EnsureParentDirectory(const std::string& path);

// The result of an exception of no known kind at an entry or operation
// boundary: code 0x72C, the boundary's text followed by
// ". Unknown exception was thrown."; the bare code 0x8000 when even that
// cannot be built.
Result OtherExceptionResult(const char* text) noexcept;

}  // namespace QvMeasSrv::Detail
