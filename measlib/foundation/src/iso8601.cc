#include "measlib/foundation/iso8601.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "iso8601_internal.h"
#include "measlib/foundation/time_base.h"
#include "time_result_internal.h"

namespace QvMeasSrv {

using namespace time_internal;

namespace {

enum class TextForm { Iso, DateTime, TimeOfDay, Date };

TextForm FormOf(TimeEncoding encoding) {
    switch (encoding) {
        case TimeEncoding::DT:
        case TimeEncoding::DATE_AND_TIME:
        case TimeEncoding::LDT:
        case TimeEncoding::LDATE_AND_TIME: return TextForm::DateTime;
        case TimeEncoding::TOD:
        case TimeEncoding::TIME_OF_DAY:
        case TimeEncoding::LTOD:
        case TimeEncoding::LTIME_OF_DAY: return TextForm::TimeOfDay;
        case TimeEncoding::DATE:
        case TimeEncoding::LDATE: return TextForm::Date;
        default: return TextForm::Iso;
    }
}

// Appends a formatted piece to the scratch text; false when it fails or is cut.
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int64_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

int DefaultTimePrecision(TimeEncoding encoding) {
    switch (encoding) {
        case TimeEncoding::DATE:
        case TimeEncoding::LDATE: return 0;
        case TimeEncoding::LDT:
        case TimeEncoding::LTOD:
        case TimeEncoding::LDATE_AND_TIME:
        case TimeEncoding::LTIME_OF_DAY: return 9;
        default: return 3;
    }
}

const char* TimeEncodingPrefix(TimeEncoding encoding) {
    switch (encoding) {
        case TimeEncoding::DT:
        case TimeEncoding::DATE_AND_TIME: return "DT#";
        case TimeEncoding::TOD:
        case TimeEncoding::TIME_OF_DAY: return "TOD#";
        case TimeEncoding::DATE: return "D#";
        case TimeEncoding::LDT:
        case TimeEncoding::LDATE_AND_TIME: return "LDT#";
        case TimeEncoding::LTOD:
        case TimeEncoding::LTIME_OF_DAY: return "LTOD#";
        case TimeEncoding::LDATE: return "LDATE#";
        default: return "";
    }
}

int FormatFraction(char* buffer, size_t bufferSize, int position, uint32_t nanoseconds, int digits, bool trim) {
    if (digits <= 0) {
        return position;
    }
    digits = std::min(digits, 9);
    const long long value = static_cast<long long>(nanoseconds % 1000000000u) / kPow10[9 - digits];
    if (trim && value == 0) {
        return position;
    }
    if (buffer == nullptr || position < 0 || static_cast<size_t>(position) >= bufferSize) {
        return -1;
    }
    int end = position;
    if (!Append(buffer, bufferSize, end, ".%0*lld", digits, value)) {
        return -1;
    }
    if (trim) {
        while (end > position + 2 && buffer[end - 1] == '0') {
            --end;
        }
        buffer[end] = '\0';
    }
    return end;
}

namespace time_internal {

ResultOr<uint32_t> FormatTimeParts(int64_t unixSeconds, uint32_t nanoseconds, TimeEncoding encoding,
                                   const TimeFormatOptions& options, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Buffer is null or size is zero.");
    }
    const int64_t bias = options.bias;
    const CivilDateTime local = UnixSecondsToCivil(unixSeconds - bias * 60, nanoseconds);
    const int digits = options.precision < 0 ? DefaultTimePrecision(encoding) : std::min(options.precision, 9);
    const TextForm form = FormOf(encoding);
    const long long year = local.year;

    char scratch[64];
    int position = 0;
    scratch[0] = '\0';
    if (form != TextForm::Iso && options.prefix != 0) {
        if (!Append(scratch, sizeof scratch, position, "%s", TimeEncodingPrefix(encoding))) {
            return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format prefix.");
        }
    }
    const char* failure = nullptr;
    switch (form) {
        case TextForm::DateTime:
            if (!Append(scratch, sizeof scratch, position, "%04lld-%02u-%02u-%02u:%02u:%02u", year, local.month,
                        local.day, local.hour, local.minute, local.second)) {
                failure = "Failed to format date-time.";
            }
            break;
        case TextForm::TimeOfDay:
            if (!Append(scratch, sizeof scratch, position, "%02u:%02u:%02u", local.hour, local.minute, local.second)) {
                failure = "Failed to format time of day.";
            }
            break;
        case TextForm::Date:
            if (!Append(scratch, sizeof scratch, position, "%04lld-%02u-%02u", year, local.month, local.day)) {
                failure = "Failed to format date.";
            }
            break;
        case TextForm::Iso:
            if (!Append(scratch, sizeof scratch, position, "%04lld-%02u-%02uT%02u:%02u:%02u", year, local.month,
                        local.day, local.hour, local.minute, local.second)) {
                failure = "Failed to format ISO date-time.";
            }
            break;
    }
    if (failure == nullptr && form != TextForm::Date) {
        const int end = FormatFraction(scratch, sizeof scratch, position, local.nanosecond, digits, options.trim != 0);
        if (end < 0) {
            failure = form == TextForm::Iso        ? "Failed to format ISO date-time."
                      : form == TextForm::DateTime ? "Failed to format date-time."
                                                   : "Failed to format time of day.";
        } else {
            position = end;
        }
    }
    if (failure != nullptr) {
        return QV_TIME_FAIL(ErrorCode::Unspecified, failure);
    }
    if (form == TextForm::Iso) {
        const ZoneDesignator mode = options.zoneMode;
        if (mode == ZoneDesignator::Utc || (mode == ZoneDesignator::UtcOrOffset && bias == 0)) {
            if (!Append(scratch, sizeof scratch, position, "Z")) {
                return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format UTC indicator.");
            }
        } else if (mode == ZoneDesignator::Offset || mode == ZoneDesignator::UtcOrOffset) {
            const long long magnitude = bias < 0 ? -bias : bias;
            if (!Append(scratch, sizeof scratch, position, "%c%02lld:%02lld", bias > 0 ? '-' : '+', magnitude / 60,
                        magnitude % 60)) {
                return QV_TIME_FAIL(ErrorCode::Unspecified, "Failed to format UTC offset.");
            }
        }
    }
    if (static_cast<size_t>(position) >= bufferSize) {
        return QV_TIME_FAIL(ErrorCode::InvalidSize, "Buffer is too small to contain time string.");
    }
    std::memcpy(buffer, scratch, static_cast<size_t>(position) + 1);
    return static_cast<uint32_t>(position);
}

Iso8601Status ParseIso8601Parts(const char* text, size_t length, Iso8601Parts& parts) {
    size_t pos = 0;
    // One or more digits; values far beyond any field's range are held at a bound
    // that still fails the range check of the caller.
    auto number = [&](int64_t& value) {
        if (pos >= length || !IsDigit(text[pos])) {
            return false;
        }
        value = 0;
        while (pos < length && IsDigit(text[pos])) {
            value = std::min<int64_t>(value * 10 + (text[pos] - '0'), 1000000000000LL);
            ++pos;
        }
        return true;
    };
    auto accept = [&](char c) {
        if (pos < length && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };

    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(year) || !accept('-') || !number(month) || !accept('-') || !number(day)) {
        return Iso8601Status::InvalidDate;
    }
    if (!accept('T') && !accept('t')) {
        return Iso8601Status::MissingSeparator;
    }
    if (!number(hour) || !accept(':') || !number(minute)) {
        return Iso8601Status::InvalidTime;
    }
    if (accept(':') && !number(second)) {
        return Iso8601Status::InvalidSeconds;
    }
    // The rest (fraction and zone) is read from a bounded, terminated copy.
    char rest[23];
    size_t restLength = 0;
    while (restLength < 22 && pos < length && text[pos] != '\0') {
        rest[restLength++] = text[pos++];
    }
    rest[restLength] = '\0';

    const __int128 days = CivilToDays(year, month, day);
    parts.unixSeconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    parts.restNs = ParseFractionAndOffset(rest, kNsPerSecond);
    return Iso8601Status::Ok;
}

Result Iso8601Failure(Iso8601Status status) {
    switch (status) {
        case Iso8601Status::Empty: return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Input string is empty.");
        case Iso8601Status::InvalidDate: return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Invalid ISO 8601 date.");
        case Iso8601Status::MissingSeparator:
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Missing ISO 8601 date/time separator.");
        case Iso8601Status::InvalidTime: return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Invalid ISO 8601 time.");
        case Iso8601Status::InvalidSeconds: return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Invalid ISO 8601 seconds.");
        case Iso8601Status::OutOfRange: return QV_TIME_FAIL(ErrorCode::OutOfRange, "ISO 8601 time is out of range.");
        case Iso8601Status::Ok: break;
    }
    return Result::FromCode(0);
}

ResultOr<int64_t> ParseIso8601As(const char* text, size_t length, Iso8601Target target) {
    if (text == nullptr || length == 0 || text[0] == '\0') {
        return Iso8601Failure(Iso8601Status::Empty);
    }
    Iso8601Parts parts;
    const Iso8601Status status = ParseIso8601Parts(text, length, parts);
    if (status != Iso8601Status::Ok) {
        return Iso8601Failure(status);
    }
    const __int128 unixNs = parts.unixSeconds * kNsPerSecond + parts.restNs;
    __int128 value = unixNs;
    switch (target) {
        case Iso8601Target::UnixNs: break;
        case Iso8601Target::DcTime: value = unixNs - kDcEpochUnixNs; break;
        case Iso8601Target::FileTime: value = unixNs / 100 + kFileTimeOfUnixEpoch; break;
    }
    // The invalid-time marker is no valid answer either.
    if (value <= std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max()) {
        return Iso8601Failure(Iso8601Status::OutOfRange);
    }
    return static_cast<int64_t>(value);
}

}  // namespace time_internal

ResultOr<uint32_t> FormatTimeText(int64_t unixNs, TimeEncoding encoding, const TimeFormatOptions& options, char* buffer,
                                  size_t bufferSize) {
    return FormatTimeParts(FloorDiv(unixNs, kNsPerSecond), static_cast<uint32_t>(FloorMod(unixNs, kNsPerSecond)),
                           encoding, options, buffer, bufferSize);
}

ResultOr<uint32_t> FileTimeToIso8601Buffer(int64_t fileTime, TimeEncoding encoding, const TimeFormatOptions& options,
                                           char* buffer, size_t bufferSize) {
    // Split in file-time units so that every file time formats, also those before
    // 1677 that Unix nanoseconds cannot hold.
    const int64_t seconds =
        FloorDiv(fileTime, kFileTimeUnitsPerSecond) - kFileTimeOfUnixEpoch / kFileTimeUnitsPerSecond;
    const uint32_t nanoseconds = static_cast<uint32_t>(FloorMod(fileTime, kFileTimeUnitsPerSecond) * 100);
    return FormatTimeParts(seconds, nanoseconds, encoding, options, buffer, bufferSize);
}

ResultOr<uint32_t> DcTimeToIso8601Buffer(int64_t dcTime, TimeEncoding encoding, const TimeFormatOptions& options,
                                         char* buffer, size_t bufferSize) {
    const int64_t seconds = FloorDiv(dcTime, kNsPerSecond) + kDcEpochUnixSeconds;
    const uint32_t nanoseconds = static_cast<uint32_t>(FloorMod(dcTime, kNsPerSecond));
    return FormatTimeParts(seconds, nanoseconds, encoding, options, buffer, bufferSize);
}

namespace {

ResultOr<std::string> ToText(ResultOr<uint32_t> length, const char* scratch) {
    if (!length.IsOk()) {
        return length.GetResult();
    }
    try {
        return std::string(scratch, *length);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace

ResultOr<std::string> FileTimeToIso8601(int64_t fileTime, TimeEncoding encoding, const TimeFormatOptions& options) {
    char scratch[96];
    return ToText(FileTimeToIso8601Buffer(fileTime, encoding, options, scratch, sizeof scratch), scratch);
}

ResultOr<std::string> DcTimeToIso8601(int64_t dcTime, TimeEncoding encoding, const TimeFormatOptions& options) {
    char scratch[96];
    return ToText(DcTimeToIso8601Buffer(dcTime, encoding, options, scratch, sizeof scratch), scratch);
}

ResultOr<int64_t> ParseIso8601(const char* text, size_t length) {
    return ParseIso8601As(text, length, Iso8601Target::UnixNs);
}

int64_t ParseFractionAndOffset(const char* text, int64_t unitsPerSecond) {
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    int64_t amount = 0;
    if (*p == '.') {
        ++p;
        int64_t unit = unitsPerSecond;
        for (; IsDigit(*p); ++p) {
            unit /= 10;
            amount = WrapAdd(amount, WrapMul(*p - '0', unit));
        }
    }
    if ((*p == '+' || *p == '-') && IsDigit(p[1])) {
        // '+' marks a zone east of UTC: subtracting its offset gives UTC.
        const int64_t sign = *p == '+' ? -1 : 1;
        const int64_t perSecond = WrapMul(unitsPerSecond, sign);
        ++p;
        amount = WrapAdd(amount, WrapMul(WrapMul(*p - '0', 36000), perSecond));
        ++p;
        if (IsDigit(*p)) {
            amount = WrapAdd(amount, WrapMul(WrapMul(*p - '0', 3600), perSecond));
            ++p;
            if (*p == ':' || *p == '.') {
                ++p;
            }
            if (IsDigit(*p)) {
                amount = WrapAdd(amount, WrapMul(WrapMul(*p - '0', 600), perSecond));
                ++p;
                if (IsDigit(*p)) {
                    amount = WrapAdd(amount, WrapMul(WrapMul(*p - '0', 60), perSecond));
                }
            }
        }
    }
    return amount;
}

}  // namespace QvMeasSrv
