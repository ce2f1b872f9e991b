// Time stamps in file names and stamp texts.
//
// A stamp is a plain counter, a DC time or a file time (flags is-time and is-DC).
// In file names a time reads "2024-05-17T13-45-30-123" (UTC, milliseconds); in
// texts it is ISO 8601 with "Z", as in "2000-01-01T00:00:01.5Z". Image files carry
// their time stamp in their names: "QV_<file time>", "PLC_<Unix seconds>" or
// "DC_<DC time>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

ResultOr<std::string> FormatFileNameStamp(int64_t value, bool isTime, bool isDc);
ResultOr<std::string> DcTimeToFileNameText(int64_t dcTime);
ResultOr<std::string> FileTimeToFileNameText(int64_t fileTime, const char* suffix = nullptr, size_t suffixLength = 0);

// Reads a file-name time text at the start of the text; `rest`, when given,
// receives the characters after it up to `length`. Nothing beyond `length` is read.
ResultOr<int64_t> FileNameTextToFileTime(const char* text, size_t length, std::string* rest = nullptr);
ResultOr<int64_t> FileNameTextToDcTime(const char* text, size_t length);
ResultOr<int64_t> ParseFileNameStamp(const char* text, size_t length, bool isTime, bool isDc);

// The DC time of an image file name (the part after the last '/' or '\').
ResultOr<int64_t> ImageNameToDcTime(const char* text, size_t length);

// ISO 8601 stamp texts; a bias (minutes, UTC = local + bias) other than 0 writes
// local time with its numeric offset instead of "Z".
ResultOr<std::string> DcTimeToText(int64_t dcTime, int32_t biasMinutes = 0);
ResultOr<std::string> FileTimeToText(int64_t fileTime, int32_t biasMinutes = 0);
ResultOr<std::string> FormatStampText(int64_t value, bool isTime, bool isDc);

ResultOr<int64_t> ParseIso8601ToDcTime(const char* text, size_t length);
ResultOr<int64_t> ParseIso8601ToFileTime(const char* text, size_t length);
ResultOr<int64_t> ParseStampText(const char* text, size_t length, bool isTime, bool isDc);

}  // namespace QvMeasSrv
