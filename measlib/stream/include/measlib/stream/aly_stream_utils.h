// Small utilities around analytics streams: the stream state of the status
// messages, format version texts, data file names and their time stamps, the
// cycle-time rule of the stream head, an identifier test and the single-value
// text formatters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

enum class StreamState : std::uint8_t { Run = 0, Stop = 1, Error = 2, Pending = 3 };

// Any non-empty leading part of a name selects it ("St" gives Stop).
Result ParseStreamState(const char* text, std::size_t length, StreamState& out);
// The empty string for values outside the table.
std::string StreamStateToString(StreamState value);

// "1.2" of major 1 and minor 2.
std::string VersionText(std::uint8_t major, std::uint8_t minor);
std::string VersionText(const std::uint8_t (&version)[2]);
// "%d.%d.%d", "%d.%d" or "%d": major | minor << 8 | patch << 16; 0 when none
// reads.
std::uint32_t ParseVersionText(const std::string& text);

// "Analytics-" + time text of the file time + ".qbx"; empty when the time
// text cannot be made.
std::string AlyDataFileName(std::int64_t fileTime);
std::string AlyDataFileNameFromDcTime(std::int64_t dcTime);
// The file time of a data file name, or the minimum 64-bit value; the
// characters between the time text and ".qbx" go to `suffix`.
std::int64_t ParseAlyDataFileName(const std::string& name, std::string* suffix = nullptr);
// The DC time of a data file name; the minimum 64-bit value for a name that
// is no data file name.
std::int64_t DcTimeFromAlyDataFileName(const std::string& name);

struct CycleTimeSpec {
    std::int64_t cycleTimeNs = 0;
    bool eventBased = false;
};
// The cycle time of a stream head: the ns value when positive, else the
// 100-ns value x 100; event based when both are 0.
CycleTimeSpec ResolveCycleTime(std::uint32_t cycleTime100ns, std::int64_t cycleTimeNs, bool eventBased);

// Letters, digits, '_' and '.', not empty.
bool IsValidIdentifier(const char* text) noexcept;

// Single values as text with the type's default format or `format` (which
// may be null); the empty string when formatting fails.
std::string ToString(std::uint8_t value, const char* format);
std::string ToString(std::uint16_t value, const char* format);
std::string ToString(std::int32_t value, const char* format);
std::string ToString(std::uint32_t value, const char* format);
std::string ToString(std::int64_t value, const char* format);
std::string ToString(std::uint64_t value, const char* format);
std::string ToString(float value, const char* format);
std::string ToString(bool value, const char* format);
std::string ToString(const GUID& value, const char* format);

}  // namespace QvMeasSrv
