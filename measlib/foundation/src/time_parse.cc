#include "measlib/foundation/time_parse.h"

#include <cctype>
#include <cstring>
#include <string>

#include "iso8601_internal.h"
#include "measlib/foundation/iec_time.h"
#include "measlib/foundation/iso8601.h"
#include "measlib/foundation/time_base.h"
#include "measlib/foundation/time_zone.h"
#include "time_result_internal.h"

namespace QvMeasSrv {

using namespace time_internal;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsOneOf(const char* text, size_t length, size_t position, const char* set) {
    return position < length && text[position] != '\0' && std::strchr(set, text[position]) != nullptr;
}

void SkipBlanks(const char* text, size_t length, size_t& position) {
    while (position < length && IsBlank(text[position])) {
        ++position;
    }
}

constexpr const char* kMonthNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};

bool MatchesNoCase(const char* text, size_t length, size_t position, const char* word, size_t wordLength) {
    if (length - position < wordLength) {
        return false;
    }
    for (size_t i = 0; i < wordLength; ++i) {
        if (Lower(text[position + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// Year of a textual date: one or two digits are expanded.
int TextualYear(int year, size_t digits) {
    if (digits > 2) {
        return year;
    }
    return year < 30 ? year + 2000 : year + 1900;
}

bool ValidDate(int day, int month) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }

Result CannotParse() { return QV_TIME_FAIL(ErrorCode::Mismatch, "Cannot parse date from datetime string."); }

// Collects an optional fraction ('.' and digits).
void CollectFraction(const char* text, size_t length, size_t& position, std::string& collected) {
    if (position < length && text[position] == '.') {
        collected += '.';
        ++position;
        while (position < length && IsDigit(text[position])) {
            collected += text[position++];
        }
    }
}

// A zone designator follows the fraction digits.
bool CarriesZone(const std::string& collected) {
    for (const char c : collected) {
        if (IsDigit(c) || c == '.') {
            continue;
        }
        return c == '+' || c == '-' || c == 'Z' || c == 'z';
    }
    return false;
}

ResultOr<int64_t> ParseDateTimeTextImpl(const char* text, size_t length, const char* format, bool assumeUtc) {
    if (text == nullptr || length == 0) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Input string is empty.");
    }
    length = strnlen(text, length);  // a NUL ends the text
    size_t start = 0;
    SkipBlanks(text, length, start);
    if (start >= length) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Input string is empty.");
    }
    const char* rest = text + start;
    const size_t restLength = length - start;

    if (format == nullptr) {
        IecTimeKind kind;
        if (ClassifyIecLiteral(rest, restLength, kind)) {
            ResultOr<int64_t> literal = ParseIecLiteral(rest, restLength, kind);
            if (!literal.IsOk()) {
                return literal;
            }
            if (kind == IecTimeKind::Date || kind == IecTimeKind::DateAndTime) {
                return WrapSub(WrapMul(*literal, 1000000), kDcEpochUnixNs);
            }
            return literal;
        }
        if (restLength >= 19 && IsDigit(rest[0]) && rest[4] == '-' && rest[10] == 'T') {
            ResultOr<int64_t> iso = ParseIso8601As(rest, restLength, Iso8601Target::DcTime);
            if (iso.IsOk()) {
                return iso;
            }
        }
    }

    int day = 0, month = 0, year = 0;
    int hour = 0, minute = 0, second = 0;
    std::string collected;
    size_t pos = 0;
    bool haveDate = false;
    if (restLength >= 5 && IsDigit(rest[0]) && IsDigit(rest[2]) && IsDigit(rest[3]) &&
        IsOneOf(rest, restLength, 4, "-./")) {
        haveDate = ParseIsoDate(rest, restLength, pos, day, month, year);
    }
    haveDate = haveDate || ParseNumericDate(rest, restLength, pos, day, month, year) ||
               ParseTextualDate(rest, restLength, pos, day, month, year);
    if (haveDate) {
        if (IsOneOf(rest, restLength, pos, " Tt")) {
            ++pos;
        }
        if (ParseClockTime(rest, restLength, pos, hour, minute, second)) {
            CollectFraction(rest, restLength, pos, collected);
            hour = ApplyAmPm(ParseAmPm(rest, restLength, pos), hour);
        }
    } else {
        if (!ParseClockTime(rest, restLength, pos, hour, minute, second)) {
            return CannotParse();
        }
        hour = ApplyAmPm(ParseAmPm(rest, restLength, pos), hour);
        CollectFraction(rest, restLength, pos, collected);
        // Today's date in UTC.
        const CivilDate today = DaysToCivil(FloorDiv(CurrentUnixMicroseconds(), kSecondsPerDay * 1000000));
        year = static_cast<int>(today.year);
        month = static_cast<int>(today.month);
        day = static_cast<int>(today.day);
    }
    SkipBlanks(rest, restLength, pos);
    collected.append(rest + pos, restLength - pos);

    int64_t value = WrapAdd(CivilToDcTime(year, month, day, hour, minute, second),
                            ParseFractionAndOffset(collected.c_str(), kNsPerSecond));
    if (!CarriesZone(collected) && !assumeUtc) {
        value = LocalTimeToUtc(value, NsTimeBase::DcTime);
    }
    return value;
}

}  // namespace

ResultOr<int64_t> ParseDateTimeText(const char* text, size_t length, const char* format, bool assumeUtc) {
    try {
        return ParseDateTimeTextImpl(text, length, format, assumeUtc);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

int ParseDigits(const char* text, size_t end, size_t& position, int minimum, int maximum) {
    if (text == nullptr) {
        return -1;
    }
    size_t p = position;
    int value = 0;
    int count = 0;
    while (count < maximum && p < end && IsDigit(text[p])) {
        value = value * 10 + (text[p] - '0');
        ++p;
        ++count;
    }
    if (count < minimum) {
        return -1;
    }
    position = p;
    return value;
}

int ExpandTwoDigitYear(int year) { return year < 30 ? year + 2000 : year + 1900; }

bool ParseIsoDate(const char* text, size_t length, size_t& position, int& day, int& month, int& year) {
    size_t p = position;
    const int y = ParseDigits(text, length, p, 4, 4);
    if (y < 0 || !IsOneOf(text, length, p, "-./")) {
        return false;
    }
    const char separator = text[p++];
    const int m = ParseDigits(text, length, p, 2, 2);
    if (m < 0 || p >= length || text[p] != separator) {
        return false;
    }
    ++p;
    const int d = ParseDigits(text, length, p, 2, 2);
    if (d < 0 || !ValidDate(d, m)) {
        return false;
    }
    day = d;
    month = m;
    year = y;
    position = p;
    return true;
}

bool ParseNumericDate(const char* text, size_t length, size_t& position, int& day, int& month, int& year) {
    size_t p = position;
    const int first = ParseDigits(text, length, p, 2, 2);
    if (first < 0 || !IsOneOf(text, length, p, "-./")) {
        return false;
    }
    const char separator = text[p++];
    const int second = ParseDigits(text, length, p, 2, 2);
    if (second < 0 || p >= length || text[p] != separator) {
        return false;
    }
    ++p;
    int y = ParseDigits(text, length, p, 4, 4);
    if (y < 0) {
        y = ParseDigits(text, length, p, 2, 2);
        if (y < 0) {
            return false;
        }
        y = ExpandTwoDigitYear(y);
    }
    const bool monthFirst = first <= 12 && second > 12;
    const int d = monthFirst ? second : first;
    const int m = monthFirst ? first : second;
    if (!ValidDate(d, m)) {
        return false;
    }
    day = d;
    month = m;
    year = y;
    position = p;
    return true;
}

bool ParseTextualDate(const char* text, size_t length, size_t& position, int& day, int& month, int& year) {
    if (text == nullptr) {
        return false;
    }
    auto readYear = [&](size_t& p, int& y) {
        const size_t begin = p;
        const int value = ParseDigits(text, length, p, 1, 4);
        if (value < 0) {
            return false;
        }
        y = TextualYear(value, p - begin);
        return true;
    };
    // Day first: "6 May 2024", "6-May-24", "06.May.2024".
    {
        size_t p = position;
        const int d = ParseDigits(text, length, p, 1, 2);
        if (d >= 1 && d <= 31) {
            if (IsOneOf(text, length, p, " -.")) {
                ++p;
            }
            const int m = ParseMonthName(text, length, p);
            if (m != 0) {
                if (IsOneOf(text, length, p, " ,-.")) {
                    ++p;
                }
                SkipBlanks(text, length, p);
                int y = 0;
                if (readYear(p, y)) {
                    day = d;
                    month = m;
                    year = y;
                    position = p;
                    return true;
                }
            }
        }
    }
    // Month first: "May 6, 2024", "May-6 2024".
    {
        size_t p = position;
        const int m = ParseMonthName(text, length, p);
        if (m == 0) {
            return false;
        }
        if (IsOneOf(text, length, p, "- ")) {
            ++p;
        }
        const int d = ParseDigits(text, length, p, 1, 2);
        if (d < 1 || d > 31) {
            return false;
        }
        if (IsOneOf(text, length, p, ",")) {
            ++p;
        }
        SkipBlanks(text, length, p);
        int y = 0;
        if (!readYear(p, y)) {
            return false;
        }
        day = d;
        month = m;
        year = y;
        position = p;
        return true;
    }
}

int ParseMonthName(const char* text, size_t length, size_t& position) {
    if (text == nullptr || position >= length) {
        return 0;
    }
    auto letterAt = [&](size_t p) { return p < length && IsLetter(text[p]); };
    for (int i = 0; i < 12; ++i) {
        const size_t n = std::strlen(kMonthNames[i]);
        if (MatchesNoCase(text, length, position, kMonthNames[i], n) && !letterAt(position + n)) {
            position += n;
            return i + 1;
        }
    }
    for (int i = 0; i < 12; ++i) {
        if (MatchesNoCase(text, length, position, kMonthNames[i], 3) && !letterAt(position + 3)) {
            position += 3;
            if (position < length && text[position] == '.') {
                ++position;
            }
            return i + 1;
        }
    }
    return 0;
}

int ParseAmPm(const char* text, size_t length, size_t& position) {
    if (text == nullptr) {
        return 0;
    }
    size_t p = position;
    SkipBlanks(text, length, p);
    if (p >= length) {
        return 0;
    }
    const char marker = Lower(text[p]);
    if (marker != 'a' && marker != 'p') {
        return 0;
    }
    if (p + 1 < length && Lower(text[p + 1]) == 'm') {
        p += 2;
        if (p < length && text[p] == '.') {
            ++p;
        }
    } else if (p + 3 < length && text[p + 1] == '.' && Lower(text[p + 2]) == 'm' && text[p + 3] == '.') {
        p += 4;
    } else {
        return 0;
    }
    position = p;
    return marker == 'a' ? 1 : 2;
}

int ApplyAmPm(int marker, int hour) {
    if (marker == 1 && hour == 12) {
        return 0;
    }
    if (marker == 2 && hour < 12) {
        return hour + 12;
    }
    return hour;
}

bool ParseClockTime(const char* text, size_t length, size_t& position, int& hour, int& minute, int& second) {
    size_t p = position;
    const int h = ParseDigits(text, length, p, 2, 2);
    if (h < 0 || !IsOneOf(text, length, p, "-.:")) {
        return false;
    }
    const char separator = text[p++];
    const int m = ParseDigits(text, length, p, 2, 2);
    if (m < 0 || p >= length || text[p] != separator) {
        return false;
    }
    ++p;
    const int s = ParseDigits(text, length, p, 2, 2);
    if (s < 0 || h >= 24 || m >= 60 || s > 60) {
        return false;
    }
    hour = h;
    minute = m;
    second = s;
    position = p;
    return true;
}

}  // namespace QvMeasSrv
