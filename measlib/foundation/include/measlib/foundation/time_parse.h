// Free-form date and time texts as they come from CSV and DIAdem files: IEC 61131-3
// literals, ISO 8601 date-times and common date and time notations, turned into DC
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Reads a date and time text into a DC time. Duration and time-of-day literals
// (T#..., TOD#...) give their milliseconds unchanged. When `format` is given (only
// its presence counts) the IEC literal and ISO 8601 shortcuts are skipped. A text
// without zone designator is local time, converted with the offset in effect at that
// instant, unless `assumeUtc` is set.
ResultOr<int64_t> ParseDateTimeText(const char* text, size_t length, const char* format, bool assumeUtc);

// Recognisers. Each reads at `position` and advances it only on success.
// yyyy-mm-dd with '-', '.' or '/' as separator.
bool ParseIsoDate(const char* text, size_t length, size_t& position, int& day, int& month, int& year);
// dd.mm.yyyy, mm/dd/yy and the like; month first only when that is the only reading.
bool ParseNumericDate(const char* text, size_t length, size_t& position, int& day, int& month, int& year);
// "6 May 2024", "6-May-24", "May 6, 2024".
bool ParseTextualDate(const char* text, size_t length, size_t& position, int& day, int& month, int& year);
// hh:mm:ss with ':', '-' or '.' as separator.
bool ParseClockTime(const char* text, size_t length, size_t& position, int& hour, int& minute, int& second);
// English month name or its three-letter form: 1-12, 0 when none.
int ParseMonthName(const char* text, size_t length, size_t& position);
// am/pm marker after optional blanks: 1 before noon, 2 after noon, 0 none.
int ParseAmPm(const char* text, size_t length, size_t& position);
// Hour of a 12-hour clock with its marker as 24-hour clock hour.
int ApplyAmPm(int marker, int hour);

// Reads between `minimum` and `maximum` digits at `position` (up to `end`); -1 and
// the position unchanged when fewer than `minimum` are there.
int ParseDigits(const char* text, size_t end, size_t& position, int minimum, int maximum);
// 0-29 → 2000-2029, 30-99 → 1930-1999.
int ExpandTwoDigitYear(int year);

}  // namespace QvMeasSrv
