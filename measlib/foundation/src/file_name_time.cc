#include "measlib/foundation/file_name_time.h"

#include <cstdio>
#include <cstring>

#include "iso8601_internal.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/iso8601.h"
#include "measlib/foundation/time_base.h"
#include "measlib/foundation/value_text.h"
#include "time_result_internal.h"

namespace QvMeasSrv {

using namespace time_internal;

namespace {

constexpr const char* kFileNameTimeFormat = "%04hu-%02hu-%02huT%02hu-%02hu-%02hu-%03hu";

bool IsEmpty(const char* text, size_t length) { return text == nullptr || length == 0 || text[0] == '\0'; }

Result EmptyInput() { return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Input string is empty."); }

// The text up to `length` or its first NUL, whichever comes first, terminated so
// that the C scanners stop at the given length.
std::string Bounded(const char* text, size_t length) { return std::string(text, strnlen(text, length)); }

TimeFormatOptions StampTextOptions(int32_t bias) {
    TimeFormatOptions options;
    options.prefix = 0;
    options.precision = 9;
    options.bias = bias;
    options.zoneMode = ZoneDesignator::UtcOrOffset;
    options.trim = 1;
    return options;
}

ResultOr<int64_t> ParseCounter(const char* text, size_t length) {
    const std::string bounded = Bounded(text, length);
    int64_t value = 0;
    size_t size = sizeof value;
    QV_TRY(ValueFromString(TypeId::LINT, bounded.c_str(), bounded.size(), &value, &size, nullptr));
    return value;
}

}  // namespace

ResultOr<std::string> FormatFileNameStamp(int64_t value, bool isTime, bool isDc) {
    if (!isTime) {
        return CounterToText(value, nullptr);
    }
    return isDc ? DcTimeToFileNameText(value) : FileTimeToFileNameText(value);
}

ResultOr<std::string> DcTimeToFileNameText(int64_t dcTime) {
    if (dcTime == kInvalidTime) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Invalid dc time.");
    }
    return FileTimeToFileNameText(DcTimeToFileTime(dcTime));
}

ResultOr<std::string> FileTimeToFileNameText(int64_t fileTime, const char* suffix, size_t suffixLength) {
    if (fileTime == kInvalidTime) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Invalid file time.");
    }
    return CallGuarded([&]() -> ResultOr<std::string> {
        CalendarTime c;
        FileTimeToCalendar(fileTime, c);
        const int size = std::snprintf(nullptr, 0, kFileNameTimeFormat, c.year, c.month, c.day, c.hour, c.minute,
                                       c.second, c.milliseconds);
        if (size < 0) {
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Failed to get system time string size.");
        }
        std::string text(static_cast<size_t>(size) + 1, '\0');
        if (std::snprintf(text.data(), text.size(), kFileNameTimeFormat, c.year, c.month, c.day, c.hour, c.minute,
                          c.second, c.milliseconds) < 0) {
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Failed to encode system time from file name.");
        }
        text.resize(static_cast<size_t>(size));
        if (suffix != nullptr && suffixLength != 0) {
            text.append(suffix, suffixLength);
        }
        return text;
    });
}

ResultOr<int64_t> FileNameTextToFileTime(const char* text, size_t length, std::string* rest) {
    if (rest != nullptr) {
        rest->clear();
    }
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    return CallGuarded([&]() -> ResultOr<int64_t> {
        const std::string bounded = Bounded(text, length);
        CalendarTime c{};
        int consumed = 0;
        const int fields = std::sscanf(bounded.c_str(), "%04hu-%02hu-%02huT%02hu-%02hu-%02hu-%03hu%n", &c.year,
                                       &c.month, &c.day, &c.hour, &c.minute, &c.second, &c.milliseconds, &consumed);
        if (fields < 7) {
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Failed to decode system time from file name.");
        }
        if (consumed < 0 || static_cast<size_t>(consumed) > bounded.size()) {
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Invalid timestamp length in file name.");
        }
        if (rest != nullptr) {
            rest->assign(bounded, static_cast<size_t>(consumed));
        }
        return CalendarToFileTime(c);
    });
}

ResultOr<int64_t> FileNameTextToDcTime(const char* text, size_t length) {
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    QV_TRY_ASSIGN(const int64_t fileTime, FileNameTextToFileTime(text, length, nullptr));
    return FileTimeToDcTime(fileTime);
}

ResultOr<int64_t> ParseFileNameStamp(const char* text, size_t length, bool isTime, bool isDc) {
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    if (!isTime) {
        return CallGuarded([&] { return ParseCounter(text, length); });
    }
    return isDc ? FileNameTextToDcTime(text, length) : FileNameTextToFileTime(text, length, nullptr);
}

ResultOr<int64_t> ImageNameToDcTime(const char* text, size_t length) {
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    return CallGuarded([&]() -> ResultOr<int64_t> {
        const std::string path = Bounded(text, length);
        const size_t separator = path.find_last_of("/\\");
        const std::string_view name =
            separator == std::string::npos ? std::string_view(path) : std::string_view(path).substr(separator + 1);

        enum class Kind { FileTime, UnixSeconds, DcTime };
        Kind kind;
        size_t prefix;
        if (name.size() >= 4 && name.substr(0, 3) == "QV_") {
            kind = Kind::FileTime;
            prefix = 3;
        } else if (name.size() > 4 && name.substr(0, 4) == "PLC_") {
            kind = Kind::UnixSeconds;
            prefix = 4;
        } else if (name.size() >= 4 && name.substr(0, 3) == "DC_") {
            kind = Kind::DcTime;
            prefix = 3;
        } else {
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Image name has no QV_, PLC_ or DC_ timestamp prefix.");
        }
        size_t end = prefix;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
            ++end;
        }
        if (end == prefix || (end < name.size() && name[end] != '.')) {
            return QV_TIME_FAIL(ErrorCode::InvalidFormat, "Image name has no valid timestamp digits.");
        }
        ResultOr<uint64_t> digits = ParseULInt(std::string(name.substr(prefix, end - prefix)), nullptr);
        if (!digits.IsOk()) {
            return Result::AddContext(std::move(digits).TakeResult(), "Failed to decode timestamp from image name.",
                                      QV_HERE);
        }
        if (*digits >= (uint64_t{1} << 63)) {
            return QV_TIME_FAIL(ErrorCode::OutOfRange, "Timestamp of image name is out of range.");
        }
        const int64_t value = static_cast<int64_t>(*digits);
        switch (kind) {
            case Kind::FileTime: return FileTimeToDcTime(value);
            case Kind::UnixSeconds: return UnixSecondsToDcTime(value);
            case Kind::DcTime: break;
        }
        return value;
    });
}

ResultOr<std::string> DcTimeToText(int64_t dcTime, int32_t biasMinutes) {
    if (dcTime == kInvalidTime) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Invalid dc time.");
    }
    return DcTimeToIso8601(dcTime, TimeEncoding::DCTIME, StampTextOptions(biasMinutes));
}

ResultOr<std::string> FileTimeToText(int64_t fileTime, int32_t biasMinutes) {
    if (fileTime == kInvalidTime) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Invalid file time.");
    }
    return FileTimeToIso8601(fileTime, TimeEncoding::FILETIME, StampTextOptions(biasMinutes));
}

ResultOr<std::string> FormatStampText(int64_t value, bool isTime, bool isDc) {
    if (!isTime) {
        return CounterToText(value, nullptr);
    }
    return isDc ? DcTimeToText(value, 0) : FileTimeToText(value, 0);
}

ResultOr<int64_t> ParseIso8601ToDcTime(const char* text, size_t length) {
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    return ParseIso8601As(text, length, Iso8601Target::DcTime);
}

ResultOr<int64_t> ParseIso8601ToFileTime(const char* text, size_t length) {
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    return ParseIso8601As(text, length, Iso8601Target::FileTime);
}

ResultOr<int64_t> ParseStampText(const char* text, size_t length, bool isTime, bool isDc) {
    if (IsEmpty(text, length)) {
        return EmptyInput();
    }
    if (!isTime) {
        return CallGuarded([&] { return ParseCounter(text, length); });
    }
    return isDc ? ParseIso8601ToDcTime(text, length) : ParseIso8601ToFileTime(text, length);
}

}  // namespace QvMeasSrv
