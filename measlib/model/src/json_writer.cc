/*
 * Writes JSON as a stream of calls, each handed to an engine that appends to a text buffer owned
 * by the writer. Callers open an object or array, add keys and values in document order, close
 * what they opened, and then borrow the text or copy it out. Times come in three encodings, are
 * brought to Unix nanoseconds and go through one shared formatter that yields a JSON string. The
 * Add helpers write a key and then its value, and stop at the first error. An error does not take
 * back text that was already written.
 */
#include "measlib/model/json_writer.h"

#include <cstring>
#include <limits>
#include <string>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/iso8601.h"

namespace QvMeasSrv {
namespace {

constexpr std::int64_t kDcTimeEpochNs = 946684800000000000;       // 2000-01-01 in Unix nanoseconds
constexpr std::int64_t kFileTimeEpochUnits = 116444736000000000;  // 1970-01-01 in file time

// The offset in minutes of a time-zone record now: bias plus the bias of the
// period in effect.
std::int32_t ZoneOffset(const TimeZoneInfo& zone) {
    // The sum is built in 64 bits and narrowed at the end. A state other than 1 or 2 leaves the
    // plain bias. With bias -60, daylightBias -60 and state 2 the result is -120.
    std::int64_t offset = zone.bias;
    if (zone.zoneState == 1)
        offset += zone.standardBias;
    else if (zone.zoneState == 2)
        offset += zone.daylightBias;
    return static_cast<std::int32_t>(offset);
}

}  // namespace

// Gives two upper-case digits per byte, high half first, so 0x3A 0x0F becomes "3A0F". With a count
// of 0 the bytes are not read and the text is empty.
std::string BytesToHex(const void* bytes, std::uint32_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * static_cast<std::size_t>(count), '0');
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[p[i] >> 4];
        text[2 * i + 1] = kDigits[p[i] & 0xF];
    }
    return text;
}

// Works on a buffer and an engine of its own, so one number can be formatted without touching a
// document that is being written.
std::string DoubleToJsonText(double value, int maxDecimalPlaces) {
    JsonStringBuffer buffer;
    JsonEngine engine(buffer);
    engine.SetMaxDecimalPlaces(maxDecimalPlaces);
    engine.Double(value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Makes room for n more characters behind size_, which must not exceed the size of text_ or the
// subtraction would wrap. Doubling plus 64 keeps the number of reallocations low, also from an
// empty buffer. With 100 characters held, 90 used and n = 20, the 10 free ones are too few and the
// text grows to max(110, 264) = 264. Growing can move the text, so older pointers into it become
// invalid.
void JsonStringBuffer::Grow(std::size_t n) {
    Sync();
    if (text_.size() - size_ < n)
        text_.resize(std::max(size_ + n, 2 * text_.size() + 64));
}

JsonSaxWriter::JsonSaxWriter() : writer_(document_) {}

Result JsonSaxWriter::Refused(const char* message) {
    return Result::FromCodeText(ErrorCode::InvalidFormat, message, QV_HERE);
}

Result JsonSaxWriter::Reset() {
    // The text is emptied first and the engine is then bound to the buffer again, so that the next
    // document starts afresh. Text borrowed through GetJson must not be used after this.
    document_.Clear();
    writer_.Reset(document_);
    return Result();
}

Result JsonSaxWriter::StartObject() { return Check(writer_.StartObject(), "Failed to start json object."); }
// Reports success whatever the engine returns, so pairing the call with StartObject is up to the
// caller. EndArray follows the same rule.
Result JsonSaxWriter::EndObject() {
    writer_.EndObject();
    return Result();
}
Result JsonSaxWriter::StartArray() { return Check(writer_.StartArray(), "Failed to start json array."); }
Result JsonSaxWriter::EndArray() {
    writer_.EndArray();
    return Result();
}
// strlen must not be given a null pointer, so a null name is passed on with length 0.
Result JsonSaxWriter::Key(const char* name) {
    return Key(name, static_cast<std::uint32_t>(name != nullptr ? std::strlen(name) : 0));
}
Result JsonSaxWriter::String(const char* text) {
    return String(text, static_cast<std::uint32_t>(text != nullptr ? std::strlen(text) : 0));
}

Result JsonSaxWriter::Base64(const void* bytes, std::uint32_t count) {
    // No bytes, or a null pointer whatever the count, become an empty string value, so a key
    // written before still gets its value.
    if (count == 0 || bytes == nullptr)
        return String("", 0);
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8. The
    // count is widened before the addition.
    std::string text((static_cast<std::size_t>(count) + 2) / 3 * 4, '\0');
    const std::size_t written = Base64Encode(bytes, count, text.data(), text.size());
    return String(text.data(), static_cast<std::uint32_t>(written));
}

Result JsonSaxWriter::Hex(const void* bytes, std::uint32_t count) {
    const std::string text = BytesToHex(bytes, count);
    return String(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Common end of the time methods. It takes Unix nanoseconds, and the caller's message tells in the
// error which kind of time failed. The fraction flag selects nine decimal places or none, and the
// zone flag decides whether a designator is written at all.
Result JsonSaxWriter::WriteTime(std::int64_t unixNs, bool fraction, bool zone, std::int32_t offset,
                                const char* message) {
    TimeFormatOptions options;
    options.precision = fraction ? 9 : 0;
    options.trim = 1;
    options.bias = offset;
    options.zoneMode = zone ? ZoneDesignator::UtcOrOffset : ZoneDesignator::None;
    char buffer[96];
    // Formatting happens in a local buffer before anything is written, so a failure here adds no
    // value to the document.
    const ResultOr<std::uint32_t> length = FormatTimeText(unixNs, TimeEncoding::NONE, options, buffer, sizeof buffer);
    if (!length.IsOk())
        return Result::FromCodeText(ErrorCode::InvalidFormat, message, QV_HERE);
    return String(buffer, *length);
}

Result JsonSaxWriter::DateTime(std::uint32_t seconds) {
    // Zero counts as "no time" and becomes an empty string, not 1970. The other time methods treat
    // zero and negative values alike.
    if (seconds == 0)
        return String("", 0);
    // The widening must come before the multiplication. The largest input, 4294967295, then gives
    // about 4.29e18, which fits in 64 bits, so no range check is needed here.
    return WriteTime(static_cast<std::int64_t>(seconds) * 1000000000, false, false, 0,
                     "Failed to encode json date time.");
}

Result JsonSaxWriter::DcTime(std::int64_t dcTime) {
    if (dcTime <= 0)
        return String("", 0);
    // The epoch is subtracted from the limit, not added to the value, so the test itself cannot
    // overflow. The largest accepted value is 8276687236854775807.
    if (dcTime > std::numeric_limits<std::int64_t>::max() - kDcTimeEpochNs)
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode json dc time.", QV_HERE);
    return WriteTime(dcTime + kDcTimeEpochNs, true, true, 0, "Failed to encode json dc time.");
}

Result JsonSaxWriter::DcTime(std::int64_t dcTime, const TimeZoneInfo& zone) {
    if (dcTime <= 0)
        return String("", 0);
    if (dcTime > std::numeric_limits<std::int64_t>::max() - kDcTimeEpochNs)
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode json dc time.", QV_HERE);
    // The instant is the same as in the overload without a zone. The offset travels separately and
    // is not added to the time here.
    return WriteTime(dcTime + kDcTimeEpochNs, true, true, ZoneOffset(zone), "Failed to encode json dc time.");
}

Result JsonSaxWriter::FileTime(std::int64_t fileTime) {
    if (fileTime <= 0)
        return String("", 0);
    if (fileTime - kFileTimeEpochUnits > std::numeric_limits<std::int64_t>::max() / 100)
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode json file time.", QV_HERE);
    // File time counts units of 100 ns, hence the factor. The value 116444736010000000 lies
    // 10000000 units after the epoch and gives 1000000000 ns, one second into 1970.
    return WriteTime((fileTime - kFileTimeEpochUnits) * 100, true, true, 0, "Failed to encode json file time.");
}

Result JsonSaxWriter::FileTime(std::int64_t fileTime, const TimeZoneInfo& zone) {
    if (fileTime <= 0)
        return String("", 0);
    if (fileTime - kFileTimeEpochUnits > std::numeric_limits<std::int64_t>::max() / 100)
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode json file time.", QV_HERE);
    return WriteTime((fileTime - kFileTimeEpochUnits) * 100, true, true, ZoneOffset(zone),
                     "Failed to encode json file time.");
}

Result JsonSaxWriter::TimeZone(const TimeZoneInfo& zone) {
    // Writes one calendar date as a key with a nested object, for both switch dates below. An
    // error ends the lambda and, through QV_TRY, the whole method, leaving the objects opened so
    // far unclosed.
    auto date = [this](const char* key, const CalendarTime& t) -> Result {
        QV_TRY(Key(key));
        QV_TRY(StartObject());
        QV_TRY(AddInt("wYear", t.year));
        QV_TRY(AddInt("wMonth", t.month));
        QV_TRY(AddInt("wDayOfWeek", t.dayOfWeek));
        QV_TRY(AddInt("wDay", t.day));
        QV_TRY(AddInt("wHour", t.hour));
        QV_TRY(AddInt("wMinute", t.minute));
        QV_TRY(AddInt("wSecond", t.second));
        QV_TRY(AddInt("wMilliseconds", t.milliseconds));
        return EndObject();
    };
    QV_TRY(StartObject());
    QV_TRY(AddInt("bias", zone.bias));
    // The names are fixed-size arrays that may be filled to the last byte, so the search for the
    // NUL is bounded by the array size.
    QV_TRY(AddString("standardName", zone.standardName,
                     static_cast<std::uint32_t>(::strnlen(zone.standardName, sizeof zone.standardName))));
    QV_TRY(date("standardDate", zone.standardDate));
    QV_TRY(AddInt("standardBias", zone.standardBias));
    QV_TRY(AddString("daylightName", zone.daylightName,
                     static_cast<std::uint32_t>(::strnlen(zone.daylightName, sizeof zone.daylightName))));
    QV_TRY(date("daylightDate", zone.daylightDate));
    QV_TRY(AddInt("daylightBias", zone.daylightBias));
    return EndObject();
}

Result JsonSaxWriter::AddInt(const char* key, std::int32_t value) {
    QV_TRY(Key(key));
    return Int(value);
}
Result JsonSaxWriter::AddString(const char* key, const char* text) {
    QV_TRY(Key(key));
    return String(text);
}
Result JsonSaxWriter::AddString(const char* key, const char* text, std::uint32_t length) {
    QV_TRY(Key(key));
    return String(text, length);
}
// Both lengths are given, so neither text has to be measured with strlen here.
Result JsonSaxWriter::AddString(const char* key, std::uint32_t keyLength, const char* text, std::uint32_t length) {
    QV_TRY(Key(key, keyLength));
    return String(text, length);
}
Result JsonSaxWriter::AddDouble(const char* key, double value) {
    QV_TRY(Key(key));
    return Double(value);
}
Result JsonSaxWriter::AddBool(const char* key, bool value) {
    QV_TRY(Key(key));
    return Bool(value);
}
Result JsonSaxWriter::AddNull(const char* key) {
    QV_TRY(Key(key));
    return Null();
}
Result JsonSaxWriter::AddDateTime(const char* key, std::uint32_t seconds) {
    QV_TRY(Key(key));
    return DateTime(seconds);
}
// The key is written before the value is checked. If DcTime refuses a value that is too large, the
// key stays in the document without a value, so the caller should give up this document or reset
// it.
Result JsonSaxWriter::AddDcTime(const char* key, std::int64_t dcTime) {
    QV_TRY(Key(key));
    return DcTime(dcTime);
}
Result JsonSaxWriter::AddDcTime(const char* key, std::int64_t dcTime, const TimeZoneInfo& zone) {
    QV_TRY(Key(key));
    return DcTime(dcTime, zone);
}
Result JsonSaxWriter::AddFileTime(const char* key, std::int64_t fileTime) {
    QV_TRY(Key(key));
    return FileTime(fileTime);
}
Result JsonSaxWriter::AddFileTime(const char* key, std::int64_t fileTime, const TimeZoneInfo& zone) {
    QV_TRY(Key(key));
    return FileTime(fileTime, zone);
}
Result JsonSaxWriter::AddTimeZone(const char* key, const TimeZoneInfo& zone) {
    QV_TRY(Key(key));
    return TimeZone(zone);
}

Result JsonSaxWriter::RawValue(const char* json) {
    const std::size_t length = json != nullptr ? std::strlen(json) : 0;
    // The text goes to the engine as it is, with no check in this method, so the caller must
    // supply one complete JSON object. Null is replaced by an empty text to keep a null pointer
    // from the engine. RawArray differs in the type it announces.
    writer_.RawValue(json != nullptr ? json : "", length, rapidjson::kObjectType);
    return Result();
}

Result JsonSaxWriter::RawArray(const char* json) {
    const std::size_t length = json != nullptr ? std::strlen(json) : 0;
    writer_.RawValue(json != nullptr ? json : "", length, rapidjson::kArrayType);
    return Result();
}

// Lends the buffer without copying. The pointer holds until the next write, Reset or the end of
// the writer. Either output may be null if it is not wanted.
Result JsonSaxWriter::GetJson(const char** text, std::uint32_t* length) {
    if (text != nullptr)
        *text = document_.GetString();
    if (length != nullptr)
        *length = static_cast<std::uint32_t>(document_.GetSize());
    return Result();
}

Result JsonSaxWriter::CopyJson(char* buffer, std::uint32_t* length) {
    const std::size_t size = document_.GetSize();
    if (length == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Length is null.", QV_HERE);
    // A null buffer asks for the size. The length reported leaves out the NUL, so the caller must
    // allocate one more: a document of 10 characters reports 10 and needs a buffer of 11.
    if (buffer == nullptr) {
        *length = static_cast<std::uint32_t>(size);
        return Result();
    }
    if (static_cast<std::size_t>(*length) < size + 1) {
        // *length is left as the caller set it, so the size needed has to be asked for with a null
        // buffer.
        return Result::FromCodeText(ErrorCode::InvalidSize, "Buffer is too small to contain json document.", QV_HERE);
    }
    std::memcpy(buffer, document_.GetString(), size);
    buffer[size] = '\0';
    *length = static_cast<std::uint32_t>(size);
    return Result();
}

}  // namespace QvMeasSrv
