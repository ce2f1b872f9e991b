// JSON forms of the records an analytics stream description keeps as JSON
// texts: lists of strings ("namespaces", "tags"), relates-to lists of
// {"format", "topic"} records ("relatesTo") and the time-zone record
// ("timeZoneInfo"); written through a JsonWriteArchive and read back through
// a JsonDomReader. Also the guarded call that turns exceptions into results
// and the float text of the description file's pretty writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/time_zone.h"
#include "measlib/model/json_dom_reader.h"
#include "measlib/model/json_write_archive.h"

namespace QvMeasSrv {

struct RelatesToEntry {
    std::string format;
    std::string topic;

    bool operator==(const RelatesToEntry&) const = default;
};

// --- writing (nothing happens once the archive holds an error) ---------------------------

// The current node as an array of strings.
void WriteStringList(JsonWriteArchive& archive, const std::vector<std::string>& list);
// The current node as an array of {"format": ..., "topic": ...} objects.
void WriteRelatesToList(JsonWriteArchive& archive, const std::vector<RelatesToEntry>& list);
// The members "bias", "standardName", "standardDate", "standardBias",
// "daylightName", "daylightDate", "daylightBias", "dwOperationRange".
void WriteTimeZone(JsonWriteArchive& archive, const TimeZoneInfo& zone);
// The members "wYear", "wMonth", "wDay", "wDayOfWeek", "wHour", "wMinute",
// "wSecond", "wMilliseconds" (day of month before day of week).
void WriteSystemTime(JsonWriteArchive& archive, const CalendarTime& time);

// --- reading ---------------------------------------------------------------------------

// A list from a JSON text whose root is the list; the name is not used.
Result ReadStringListJson(const char* name, std::vector<std::string>& list, const char* text, std::size_t length,
                          std::uint16_t version);
Result ReadRelatesToJson(const char* name, std::vector<RelatesToEntry>& list, const char* text, std::size_t length,
                         std::uint16_t version);

// The array at the reader's current node into the list (resized to the
// array's length; an element that is no string reads as the empty string).
void ReadStringList(JsonDomReader& reader, std::vector<std::string>& list);
void ReadRelatesToList(JsonDomReader& reader, std::vector<RelatesToEntry>& list);
// "format" and "topic" of the object at the current node; a missing member
// leaves its field as it was.
void ReadRelatesToEntry(JsonDomReader& reader, RelatesToEntry& entry);
// The list held as the member `name` of the current object.
void ReadStringListMember(JsonDomReader& reader, const char* name, std::vector<std::string>& list);
void ReadRelatesToListMember(JsonDomReader& reader, const char* name, std::vector<RelatesToEntry>& list);

// --- guarded calls ------------------------------------------------------------------------

// Runs the body (returning a Result) and turns an escaping exception into a
// Result: the library's exceptions and standard exceptions by their
// conversions, anything else as 0x72C "<context>. Unknown exception was
// thrown."
template <class Body>
Result GuardedCall(Body&& body, const char* context) noexcept {
    try {
        return body();
    } catch (const std::exception&) {
        return ResultFromCurrentException();
    } catch (...) {
        try {
            return Result::FromCodeString(0x72C, std::string(context) + ". Unknown exception was thrown.");
        } catch (...) {
            return Result::FromCode(0x8000);
        }
    }
}

// --- numbers of the description file -------------------------------------------------------

// A float as the description file writes it with `precision` decimal places:
// "0.0" (or "-0.0") for zero; "%.*g" from 2^31 on; otherwise rounded to
// seven significant digits, then to min(precision, 8) decimals, trailing
// zeros removed down to one. The caller writes NaN and infinities as null.
std::string FloatToJsonText(std::int32_t precision, float value);

}  // namespace QvMeasSrv
