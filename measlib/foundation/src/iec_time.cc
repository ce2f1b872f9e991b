#include "measlib/foundation/iec_time.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "measlib/foundation/time_base.h"
#include "time_result_internal.h"

namespace QvMeasSrv {

using namespace time_internal;

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
// Digit runs are held at this bound so that reading them never overflows.
constexpr int64_t kDigitCap = 1000000000000000LL;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

struct TypeName {
    std::string_view name;
    IecTimeKind kind;
};

constexpr TypeName kTypeNames[] = {
    {"T", IecTimeKind::Duration},
    {"LT", IecTimeKind::Duration},
    {"TIME", IecTimeKind::Duration},
    {"LTIME", IecTimeKind::Duration},
    {"D", IecTimeKind::Date},
    {"LD", IecTimeKind::Date},
    {"DATE", IecTimeKind::Date},
    {"LDATE", IecTimeKind::Date},
    {"TOD", IecTimeKind::TimeOfDay},
    {"LTOD", IecTimeKind::TimeOfDay},
    {"TIME_OF_DAY", IecTimeKind::TimeOfDay},
    {"LTIME_OF_DAY", IecTimeKind::TimeOfDay},
    {"DT", IecTimeKind::DateAndTime},
    {"LDT", IecTimeKind::DateAndTime},
    {"DATE_AND_TIME", IecTimeKind::DateAndTime},
    {"LDATE_AND_TIME", IecTimeKind::DateAndTime},
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Reads a run of digits at `pos`; 0 when there is none.
int64_t ReadDigits(const char* text, size_t length, size_t& pos) {
    int64_t value = 0;
    while (pos < length && IsDigit(text[pos])) {
        value = std::min(value * 10 + (text[pos] - '0'), kDigitCap);
        ++pos;
    }
    return value;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

Result EmptyInput() { return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Input string is empty."); }

// Copies the finished text into the caller's buffer.
ResultOr<uint32_t> Deliver(const char* scratch, int length, char* buffer, size_t bufferSize) {
    if (static_cast<size_t>(length) >= bufferSize) {
        return QV_TIME_FAIL(ErrorCode::InvalidSize, "Buffer is too small to contain time literal.");
    }
    std::memcpy(buffer, scratch, static_cast<size_t>(length) + 1);
    return static_cast<uint32_t>(length);
}

template <typename... Args>
bool Append(char* scratch, size_t size, int& position, const char* format, Args... args) {
    const size_t room = size - static_cast<size_t>(position);
    const int written = std::snprintf(scratch + position, room, format, args...);
    if (written < 0 || static_cast<size_t>(written) >= room) {
        return false;
    }
    position += written;
    return true;
}

}  // namespace

bool ClassifyIecLiteral(const char* text, size_t length, IecTimeKind& kind) {
    if (text == nullptr) {
        return false;
    }
    const size_t window = std::min<size_t>(length, 16);
    const void* hash = std::memchr(text, '#', window);
    if (hash == nullptr || hash == text) {
        return false;
    }
    const std::string_view name(text, static_cast<size_t>(static_cast<const char*>(hash) - text));
    for (const TypeName& entry : kTypeNames) {
        if (EqualsNoCase(name, entry.name)) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

ResultOr<int64_t> ParseIecLiteral(const char* text, size_t length, IecTimeKind kind) {
    if (text == nullptr || length == 0 || text[0] == '\0') {
        return EmptyInput();
    }
    const char* body = text;
    size_t bodyLength = length;
    if (const void* hash = std::memchr(text, '#', length)) {
        body = static_cast<const char*>(hash) + 1;
        bodyLength = length - static_cast<size_t>(body - text);
    }
    switch (kind) {
        case IecTimeKind::Duration: return ParseIecDuration(body, bodyLength);
        case IecTimeKind::Date: return ParseIecDate(body, bodyLength);
        case IecTimeKind::TimeOfDay: return ParseIecTimeOfDay(body, bodyLength);
        case IecTimeKind::DateAndTime: {
            size_t split = 0;
            int dashes = 0;
            while (split < bodyLength && dashes < 3) {
                if (body[split++] == '-') {
                    ++dashes;
                }
            }
            if (dashes < 3) {
                return ParseIecDate(body, bodyLength);
            }
            ResultOr<int64_t> date = ParseIecDate(body, split - 1);
            if (!date.IsOk()) {
                return date;
            }
            ResultOr<int64_t> time = ParseIecTimeOfDay(body + split, bodyLength - split);
            if (!time.IsOk()) {
                return time;
            }
            return WrapAdd(*date, *time);
        }
    }
    return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Unknown IEC time literal kind.");
}

ResultOr<int64_t> ParseIecDuration(const char* body, size_t length) {
    if (body == nullptr || length == 0 || body[0] == '\0') {
        return EmptyInput();
    }
    size_t pos = 0;
    bool negative = false;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        ++pos;
    }
    // Adds number and fraction/scale of a unit of `unitMs` milliseconds.
    int64_t total = 0;
    auto add = [&total](int64_t number, int64_t fraction, int64_t scale, int64_t unitMs) {
        total = WrapAdd(total, WrapMul(number, unitMs));
        total = WrapAdd(total, fraction * unitMs / scale);
    };
    while (pos < length) {
        if (!IsDigit(body[pos])) {
            ++pos;  // '_' between components, or a character that begins no number
            continue;
        }
        int64_t number = 0;
        for (; pos < length && (IsDigit(body[pos]) || body[pos] == '_'); ++pos) {
            if (body[pos] != '_') {
                number = std::min(number * 10 + (body[pos] - '0'), kDigitCap);
            }
        }
        int64_t fraction = 0;
        int64_t scale = 1;
        if (pos < length && body[pos] == '.') {
            ++pos;
            int digits = 0;
            for (; pos < length && (IsDigit(body[pos]) || body[pos] == '_'); ++pos) {
                if (body[pos] != '_' && digits < 9) {
                    fraction = fraction * 10 + (body[pos] - '0');
                    scale *= 10;
                    ++digits;
                }
            }
        }
        if (pos >= length) {
            add(number, fraction, scale, 1000);  // no unit at the end: seconds
            break;
        }
        const char unit = Lower(body[pos++]);
        const bool sFollows = pos < length && Lower(body[pos]) == 's';
        switch (unit) {
            case 'd': add(number, fraction, scale, kMsPerDay); break;
            case 'h': add(number, fraction, scale, kMsPerHour); break;
            case 'm':
                if (sFollows) {
                    ++pos;
                    add(number, fraction, scale, 1);
                } else {
                    add(number, fraction, scale, kMsPerMinute);
                }
                break;
            case 's': add(number, fraction, scale, 1000); break;
            case 'u':
                pos += sFollows ? 1 : 0;
                total = WrapAdd(total, number / 1000);
                break;
            case 'n':
                pos += sFollows ? 1 : 0;
                total = WrapAdd(total, number / 1000000);
                break;
            default:
                total = WrapAdd(total, number);  // milliseconds; the character is skipped
                break;
        }
    }
    return negative ? WrapSub(0, total) : total;
}

ResultOr<int64_t> ParseIecDate(const char* body, size_t length) {
    if (body == nullptr || length == 0 || body[0] == '\0') {
        return EmptyInput();
    }
    size_t pos = 0;
    const int64_t year = ReadDigits(body, length, pos);
    if (pos < length && body[pos] == '-') {
        ++pos;
    }
    int64_t month = ReadDigits(body, length, pos);
    if (pos < length && body[pos] == '-') {
        ++pos;
    }
    int64_t day = ReadDigits(body, length, pos);
    month = std::max<int64_t>(month, 1);
    day = std::max<int64_t>(day, 1);

    static constexpr int64_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = CivilToDays(year, 1, 1);
    for (int64_t m = 1; m < month && m <= 12; ++m) {
        days += kMonthDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
    }
    days = WrapAdd(days, day - 1);
    return WrapMul(days, kMsPerDay);
}

ResultOr<int64_t> ParseIecTimeOfDay(const char* body, size_t length) {
    if (body == nullptr || length == 0 || body[0] == '\0') {
        return EmptyInput();
    }
    size_t pos = 0;
    const int64_t hour = ReadDigits(body, length, pos);
    if (pos < length && body[pos] == ':') {
        ++pos;
    }
    const int64_t minute = ReadDigits(body, length, pos);
    if (pos < length && body[pos] == ':') {
        ++pos;
    }
    const int64_t second = ReadDigits(body, length, pos);
    int64_t milliseconds = 0;
    if (pos < length && body[pos] == '.') {
        ++pos;
        int64_t unit = 100;
        for (; pos < length && IsDigit(body[pos]); ++pos) {
            milliseconds += (body[pos] - '0') * unit;
            unit /= 10;
        }
    }
    int64_t value = WrapMul(hour, kMsPerHour);
    value = WrapAdd(value, WrapMul(minute, kMsPerMinute));
    value = WrapAdd(value, WrapMul(second, 1000));
    return WrapAdd(value, milliseconds);
}

ResultOr<uint32_t> FormatIecDuration(int64_t milliseconds, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Buffer is null or size is zero.");
    }
    const bool negative = milliseconds < 0;
    if (negative && bufferSize < 2) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Buffer is too small for negative value.");
    }
    const unsigned long long value =
        negative ? 0ull - static_cast<unsigned long long>(milliseconds) : static_cast<unsigned long long>(milliseconds);
    const unsigned long long hours = value / kMsPerHour;
    const unsigned long long minutes = value % kMsPerHour / kMsPerMinute;
    const unsigned long long seconds = value % kMsPerMinute / 1000;
    const unsigned long long ms = value % 1000;

    char scratch[64];
    int position = 0;
    if (!Append(scratch, sizeof scratch, position, negative ? "-T#" : "T#")) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to add time prefix to buffer.");
    }
    if (hours > 0 && !Append(scratch, sizeof scratch, position, "%lluh", hours)) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format hours.");
    }
    if (minutes > 0 && !Append(scratch, sizeof scratch, position, "%llum", minutes)) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format minutes.");
    }
    if ((seconds > 0 || (hours == 0 && minutes == 0 && ms == 0)) &&
        !Append(scratch, sizeof scratch, position, "%llus", seconds)) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format seconds.");
    }
    if (ms > 0 && !Append(scratch, sizeof scratch, position, "%llums", ms)) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format milliseconds.");
    }
    return Deliver(scratch, position, buffer, bufferSize);
}

ResultOr<uint32_t> FormatIecTimeOfDay(int64_t milliseconds, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Buffer is null or size is zero.");
    }
    const long long v = milliseconds;
    char scratch[96];
    int position = 0;
    const bool ok = v % 1000 > 0
                        ? Append(scratch, sizeof scratch, position, "TOD#%02lld:%02lld:%02lld.%03lld", v / kMsPerHour,
                                 v % kMsPerHour / kMsPerMinute, v % kMsPerMinute / 1000, v % 1000)
                        : Append(scratch, sizeof scratch, position, "TOD#%02lld:%02lld:%02lld", v / kMsPerHour,
                                 v % kMsPerHour / kMsPerMinute, v % kMsPerMinute / 1000);
    if (!ok) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format time of day.");
    }
    return Deliver(scratch, position, buffer, bufferSize);
}

ResultOr<uint32_t> FormatIecDate(int64_t milliseconds, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Buffer is null or size is zero.");
    }
    // Floor division: an instant before 1970 lies on the day before, not on day 0.
    const CivilDate date = DaysToCivil(FloorDiv(milliseconds, kMsPerDay));
    char scratch[64];
    int position = 0;
    if (!Append(scratch, sizeof scratch, position, "D#%04lld-%02u-%02u", static_cast<long long>(date.year), date.month,
                date.day)) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format date.");
    }
    return Deliver(scratch, position, buffer, bufferSize);
}

ResultOr<uint32_t> FormatIecDateTime(int64_t milliseconds, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Buffer is null or size is zero.");
    }
    const CivilDate date = DaysToCivil(FloorDiv(milliseconds, kMsPerDay));
    const long long t = FloorMod(milliseconds, kMsPerDay);
    const long long year = date.year;
    char scratch[64];
    int position = 0;
    const bool ok =
        t % 1000 > 0
            ? Append(scratch, sizeof scratch, position, "DT#%04lld-%02u-%02u-%02lld:%02lld:%02lld.%03lld", year,
                     date.month, date.day, t / kMsPerHour, t % kMsPerHour / kMsPerMinute, t % kMsPerMinute / 1000,
                     t % 1000)
            : Append(scratch, sizeof scratch, position, "DT#%04lld-%02u-%02u-%02lld:%02lld:%02lld", year, date.month,
                     date.day, t / kMsPerHour, t % kMsPerHour / kMsPerMinute, t % kMsPerMinute / 1000);
    if (!ok) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format date-time.");
    }
    return Deliver(scratch, position, buffer, bufferSize);
}

}  // namespace QvMeasSrv
